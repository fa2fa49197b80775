// The LIKE matcher: "%" matches any run of characters, the empty one included, "_" exactly one
// character; any other pattern character matches a value character that the text comparison
// (string sort, optionally ignoring case) reports equal. With useEscape, the escape character
// makes the pattern character after it literal; "%" and "_" are wildcards before they are
// escapes, and an escape at the end of the pattern matches nothing.
//
// Matching takes at most (|value| + 1) x (|pattern| + 1) character comparisons and no memory
// beyond the pattern's length. Texts are zero-terminated; a null pointer is the empty text.
#pragma once

#include <cstdint>

namespace qor {

// A type of its own, so that it cannot be passed where the escape character goes.
enum class TQorLikeCase : uint8_t { CaseSensitive, CaseInsensitive };

// Windows-1252 texts.
bool MatchesLikePattern(const char* value, const char* pattern, bool useEscape, char escapeChar,
                        TQorLikeCase caseOption);
// UTF-16 texts; characters are 16-bit units.
bool MatchesLikePatternWide(const char16_t* value, const char16_t* pattern, bool useEscape,
                            char16_t escapeChar, TQorLikeCase caseOption);

}  // namespace qor
