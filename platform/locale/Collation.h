// Text comparison and case mapping by one collation of our own: the three-level weights of the
// root collation for Latin text (Brazilian Portuguese needs no tailoring), generated once and
// committed in CollationTable.inc. The order never depends on the installed system, so index
// keys written to disk keep their order for the life of the files. No ICU is linked.
//
// Comparison is always a string sort: punctuation and symbols are significant; control
// characters are ignorable. Letters compare by base letter first, then accents, then case
// (lower before upper). Characters outside the table sort after it by code point.
// All functions are pure and safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace locale {

// Locale identifiers the layer accepts; all of them use the one Brazilian collation.
inline constexpr uint32_t UserDefaultLocale = 0x0400;
inline constexpr uint32_t SystemDefaultLocale = 0x0800;
inline constexpr uint32_t PortugueseBrazilLocale = 0x0416;

// Comparison flags.
inline constexpr uint32_t cfIgnoreCase = 0x0001;

// Answers of the comparisons; crFailed for a locale or flags the layer does not know.
enum TCompareAnswer : int { crFailed = 0, crLessThan = 1, crEqual = 2, crGreaterThan = 3 };

// Compares UTF-16 texts of the given lengths in 16-bit units; -1 means up to the first zero.
int CompareWide(uint32_t locale, uint32_t flags, const char16_t* a, int lengthA, const char16_t* b,
                int lengthB);
// Compares Windows-1252 texts (bytes); -1 means up to the first zero byte.
int CompareAnsi(uint32_t locale, uint32_t flags, const char* a, int lengthA, const char* b,
                int lengthB);

// Appends the sort key of a Windows-1252 text (-1: up to the first zero byte) under flags 0 or
// cfIgnoreCase: two keys compared bytewise, the shorter first where one begins the other, give
// the order of CompareAnsi with the same flags, and texts it takes as equal have equal keys.
// False, with out as it was, for flags it does not know or a weight the key cannot hold.
bool AppendSortKeyAnsi(uint32_t flags, const char* text, int length, std::string& out);
// The start of that same key: its first `most` bytes (all of it when it is shorter) written to
// out; the number written, or -1 where AppendSortKeyAnsi answers false. A text of ASCII
// characters is read only as far as the bytes asked for need.
int SortKeyStartAnsi(uint32_t flags, const char* text, int length, char* out, int most);
// The same whole key written to out where it fits in `room` bytes: its length (more than room
// when it did not fit, out then holding no meaning), or -1 where AppendSortKeyAnsi answers false.
// The key of a text of n characters of ASCII fits in 4 * n + 4 bytes and is then made in place
// in one pass.
int SortKeyAnsi(uint32_t flags, const char* text, int length, char* out, int room);

// Maps `length` UTF-16 units in place by the simple one-to-one case maps (surrogates stay);
// answers the number of units processed.
uint32_t UpperBuffWide(char16_t* text, uint32_t length);
uint32_t LowerBuffWide(char16_t* text, uint32_t length);
char32_t SimpleUpper(char32_t cp);
char32_t SimpleLower(char32_t cp);

// FNV-1a 64 over the committed table, so a change to the order is seen.
uint64_t CollationTableChecksum();

}  // namespace locale
