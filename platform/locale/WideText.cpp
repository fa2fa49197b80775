#include "platform/locale/WideText.h"

#include <algorithm>

#include "platform/rtl/Text.h"

namespace locale {

namespace {

void AppendUtf16(std::u16string& out, char32_t cp) {
  if (cp >= 0x10000) {
    cp -= 0x10000;
    out += char16_t(0xD800 + (cp >> 10));
    out += char16_t(0xDC00 + (cp & 0x3FF));
  } else {
    out += char16_t(cp);
  }
}

// Code points of UTF-16 text; an unpaired surrogate is U+FFFD.
template <class F>
void ForEachCodePoint(std::u16string_view text, F&& f) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char32_t u = text[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      f(0x10000 + ((u - 0xD800) << 10) + (char32_t(text[++i]) - 0xDC00));
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      f(0xFFFD);
    } else {
      f(u);
    }
  }
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  for (char32_t cp : rtl::Utf8Decode(utf8)) AppendUtf16(out, cp);
  return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  ForEachCodePoint(text, [&](char32_t cp) { rtl::Utf8Append(out, cp); });
  return out;
}

std::u16string Cp1252ToUtf16(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  for (unsigned char b : bytes) out += char16_t(rtl::Cp1252ToUnicode(b));
  return out;
}

std::string Utf16ToCp1252(std::u16string_view text) {
  // A letter followed by a combining accent is the code page's one letter for both, as it is
  // read from UTF-8; a text without such an accent is converted here a character at a time.
  if (std::any_of(text.begin(), text.end(), [](char16_t u) { return u >= 0x300 && u <= 0x36F; }))
    return rtl::Utf8ToCp1252(Utf16ToUtf8(text));
  std::string out;
  ForEachCodePoint(text, [&](char32_t cp) {
    const int b = rtl::UnicodeToCp1252(cp);
    out += b < 0 ? '?' : char(b);
  });
  return out;
}

}  // namespace locale
