// Searching and trimming of string views without copies. ASCII only: bytes of UTF-8 sequences
// are never letters here, so positions stay byte positions of the original text.
#pragma once

#include <cstddef>
#include <string_view>

namespace rtl {

constexpr char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

constexpr bool AsciiEqualIgnoreCase(char a, char b) {
  return AsciiLower(a) == AsciiLower(b);
}

// A letter or digit of ASCII. Unlike std::isalnum it does not depend on the process's locale,
// under an 8-bit one of which bytes of UTF-8 or Windows-1252 text count as letters.
constexpr bool IsAsciiAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Byte position (0-based) of the first match of `needle` at or after `from`, ignoring ASCII case;
// std::string_view::npos when absent. An empty needle matches at `from` (when within the text).
size_t FindIgnoreCase(std::string_view text, std::string_view needle, size_t from = 0);

inline bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix) {
  if (prefix.size() > text.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (!AsciiEqualIgnoreCase(text[i], prefix[i])) return false;
  return true;
}

// Trimming as rtl::Trim does it (every byte up to and including ' ' goes), as a view into the
// same text.
constexpr std::string_view TrimLeftView(std::string_view text) {
  size_t b = 0;
  while (b < text.size() && static_cast<unsigned char>(text[b]) <= ' ') ++b;
  return text.substr(b);
}

constexpr std::string_view TrimRightView(std::string_view text) {
  size_t e = text.size();
  while (e > 0 && static_cast<unsigned char>(text[e - 1]) <= ' ') --e;
  return text.substr(0, e);
}

constexpr std::string_view TrimView(std::string_view text) {
  return TrimRightView(TrimLeftView(text));
}

}  // namespace rtl
