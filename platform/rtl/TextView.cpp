#include "platform/rtl/TextView.h"

#include <cstring>

namespace rtl {

size_t FindIgnoreCase(std::string_view text, std::string_view needle, size_t from) {
  if (from > text.size() || needle.size() > text.size() - from) return std::string_view::npos;
  if (needle.empty()) return from;
  // Candidates are found by memchr on one byte of the needle. Markup needles start with '<' or
  // "</", which stand every few bytes in a document; their first letter is far rarer, so it is
  // the one looked for when the needle does not start with a letter.
  auto letra = [](char c) { return AsciiLower(c) >= 'a' && AsciiLower(c) <= 'z'; };
  size_t k = 0;
  if (!letra(needle[0]))
    for (size_t j = 1; j < needle.size(); ++j)
      if (letra(needle[j])) {
        k = j;
        break;
      }
  const char first = AsciiLower(needle[k]);
  const char other = first >= 'a' && first <= 'z' ? static_cast<char>(first - ('a' - 'A')) : first;
  const size_t last = text.size() - needle.size();
  const char* base = text.data() + k;
  size_t i = from;
  while (i <= last) {
    // memchr finds the candidates; a letter is looked up in both cases.
    const size_t span = last - i + 1;
    const void* p = std::memchr(base + i, first, span);
    size_t at =
        p ? static_cast<size_t>(static_cast<const char*>(p) - base) : std::string_view::npos;
    if (other != first) {
      const void* q = std::memchr(base + i, other, at == std::string_view::npos ? span : at - i);
      if (q) at = static_cast<size_t>(static_cast<const char*>(q) - base);
    }
    if (at == std::string_view::npos) return at;
    size_t j = 0;
    while (j < needle.size() && AsciiEqualIgnoreCase(text[at + j], needle[j])) ++j;
    if (j == needle.size()) return at;
    i = at + 1;
  }
  return std::string_view::npos;
}

}  // namespace rtl
