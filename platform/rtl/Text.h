// UTF-8 text helpers and the Windows-1252 codec.
// Texts are UTF-8 in std::string; lengths a layout counts in characters are code points.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace rtl {

// Decodes UTF-8; an invalid sequence yields U+FFFD for each offending byte.
std::u32string Utf8Decode(std::string_view text);
// Encodes code points as UTF-8; surrogates and values above U+10FFFF become U+FFFD.
std::string Utf8Encode(std::u32string_view text);
void Utf8Append(std::string& out, char32_t cp);
bool IsValidUtf8(std::string_view text);

// Number of code points.
size_t Utf8Length(std::string_view text);
// Code points [start, start+count) (0-based), clipped to the text.
std::string Utf8Substr(std::string_view text, size_t start, size_t count = std::string::npos);
// The text's start of at most maxBytes bytes, cut between characters: a cut never leaves the
// first bytes of a UTF-8 sequence at its end.
std::string Utf8Cut(std::string_view text, size_t maxBytes);

// Windows-1252, "the system's 8-bit code page". A letter followed by a combining accent becomes
// the code page's one letter for both when it has one (Accents.h); any other character it cannot
// hold becomes '?'.
std::string Utf8ToCp1252(std::string_view utf8);
// Bytes 0x81, 0x8D, 0x8F, 0x90 and 0x9D map to the C1 controls of the same value.
std::string Cp1252ToUtf8(std::string_view bytes);
char32_t Cp1252ToUnicode(unsigned char byte);
// -1 when the character has no byte in the code page.
int UnicodeToCp1252(char32_t cp);

// Trimming as the class library does it: every character up to and including ' ' goes.
std::string Trim(std::string_view text);
std::string TrimLeft(std::string_view text);
std::string TrimRight(std::string_view text);

// ASCII-only case mapping.
std::string UpperCase(std::string_view text);
std::string LowerCase(std::string_view text);
// Case mapping of every letter of Latin-1 and Latin Extended-A as well.
std::string AnsiUpperCase(std::string_view text);
std::string AnsiLowerCase(std::string_view text);
bool SameText(std::string_view a, std::string_view b);  // ASCII case-insensitive
bool AnsiSameText(std::string_view a, std::string_view b);
int CompareText(std::string_view a, std::string_view b);  // ASCII case-insensitive order

// Replaces every occurrence (or the first one); case-insensitive when asked (ASCII).
std::string StringReplace(std::string_view text, std::string_view from, std::string_view to,
                          bool all = true, bool ignoreCase = false);

// 1-based byte position of needle in text from byte position `from`; 0 when absent.
size_t Pos(std::string_view needle, std::string_view text, size_t from = 1);
// 1-based byte substring, clipped like the class library's Copy.
std::string Copy(std::string_view text, long long index, long long count);

std::string IntToStr(long long value);
// Raises EConvertError "'<text>' is not a valid integer value". Accepts blanks around, a sign,
// decimal digits or '$'/'0x' hexadecimal.
long long StrToInt64(std::string_view text);
int StrToInt(std::string_view text);
[[nodiscard]] bool TryStrToInt64(std::string_view text, long long& value);
long long StrToInt64Def(std::string_view text, long long def);
int StrToIntDef(std::string_view text, int def);
std::string IntToHex(unsigned long long value, int digits);

// Takes a byte string; control and non-ASCII bytes are named ("[CR]", "[7]", "[200]").
std::string NomearCaracteresDeControle(std::string_view bytes);

}  // namespace rtl
