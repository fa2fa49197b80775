// UTF-16 text ("wide text") and its conversions to UTF-8 and to Windows-1252 bytes.
#pragma once

#include <string>
#include <string_view>

namespace locale {

// Invalid UTF-8 yields U+FFFD per offending byte.
std::u16string Utf8ToUtf16(std::string_view utf8);
// An unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);
// Windows-1252 bytes to UTF-16, one unit per byte.
std::u16string Cp1252ToUtf16(std::string_view bytes);
// UTF-16 to Windows-1252 as rtl::Utf8ToCp1252 converts the same text: a letter followed by a
// combining accent becomes the code page's one letter for both when it has one; any other
// character the code page cannot hold becomes '?'.
std::string Utf16ToCp1252(std::u16string_view text);

}  // namespace locale
