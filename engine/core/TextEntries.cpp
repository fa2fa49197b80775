/*
 * Holds the process-wide table of text functions and maps the case of whole strings through it, so
 * a swapped table takes effect on the next call.
 */
#include "engine/core/TextEntries.h"

#include "platform/locale/Collation.h"

namespace qor {

TQorTextEntries& TextEntries() {
  static TQorTextEntries entries{locale::CompareWide, locale::UpperBuffWide, locale::LowerBuffWide,
                                 locale::CompareAnsi};
  return entries;
}

namespace {

std::u16string Mapped(const std::u16string& s, TWideCaseEntry entry) {
  std::u16string out = s;
  // The entry maps in place on the copy; empty text never reaches it.
  if (!out.empty()) entry(out.data(), uint32_t(out.size()));
  return out;
}

}  // namespace

std::u16string WideStringUpperCase(const std::u16string& s) {
  return Mapped(s, TextEntries().WideUpperEntry);
}

std::u16string WideStringLowerCase(const std::u16string& s) {
  return Mapped(s, TextEntries().WideLowerEntry);
}

}  // namespace qor
