// The entry points through which the engine compares and case-maps text: chosen once, on first
// use, from the locale layer. Tests may swap them for a scope (ScopedTextEntries), e.g. to count
// the comparisons a routine makes.
#pragma once

#include <cstdint>
#include <string>

namespace qor {

using TWideCompareEntry = int (*)(uint32_t locale, uint32_t flags, const char16_t* a, int lengthA,
                                  const char16_t* b, int lengthB);
using TAnsiCompareEntry = int (*)(uint32_t locale, uint32_t flags, const char* a, int lengthA,
                                  const char* b, int lengthB);
using TWideCaseEntry = uint32_t (*)(char16_t* text, uint32_t length);

// Answers of the compare entries: 0 failure, 1 less, 2 equal, 3 greater. Flags: 1 ignore case.
struct TQorTextEntries {
  TWideCompareEntry WideCompareEntry;
  TWideCaseEntry WideUpperEntry;
  TWideCaseEntry WideLowerEntry;
  TAnsiCompareEntry AnsiCompareEntry;
};

// The process-wide entries. Not to be changed while other threads compare.
TQorTextEntries& TextEntries();

class ScopedTextEntries {
 public:
  explicit ScopedTextEntries(const TQorTextEntries& replacement) : saved_(TextEntries()) {
    TextEntries() = replacement;
  }
  ~ScopedTextEntries() { TextEntries() = saved_; }
  ScopedTextEntries(const ScopedTextEntries&) = delete;
  ScopedTextEntries& operator=(const ScopedTextEntries&) = delete;

 private:
  TQorTextEntries saved_;
};

// A copy of s with every unit mapped by the upper- or lower-case entry; the length is kept.
std::u16string WideStringUpperCase(const std::u16string& s);
std::u16string WideStringLowerCase(const std::u16string& s);

}  // namespace qor
