// The LIKE matcher: "%" matches any run of characters, the empty one included, "_" exactly one
// character; any other pattern character matches a value character that the text comparison
// (string sort, optionally ignoring case) reports equal. With useEscape, the escape character
// makes the pattern character after it literal; "%" and "_" are wildcards before they are
// escapes, and an escape at the end of the pattern matches nothing.
//
// Matching takes at most (|value| + 1) x (|pattern| + 1) character comparisons and no memory
// beyond the pattern's length. Texts are zero-terminated; a null pointer is the empty text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/TextEntries.h"

namespace qor {

// A type of its own, so that it cannot be passed where the escape character goes.
enum class TQorLikeCase : uint8_t { CaseSensitive, CaseInsensitive };

// Windows-1252 texts.
bool MatchesLikePattern(const char* value, const char* pattern, bool useEscape, char escapeChar,
                        TQorLikeCase caseOption);
// UTF-16 texts; characters are 16-bit units.
bool MatchesLikePatternWide(const char16_t* value, const char16_t* pattern, bool useEscape,
                            char16_t escapeChar, TQorLikeCase caseOption);

// One Windows-1252 pattern made ready once for many values (a filter tests each row): the
// answers of MatchesLikePattern, without reading the pattern again per value. Values are given
// with their length and hold no zero byte. Built under one comparison entry; under another it
// matches as MatchesLikePattern does.
class TQorLikeMatcher {
 public:
  // The pattern ends at its first zero, as a zero-terminated text.
  TQorLikeMatcher(const char* pattern, bool useEscape, char escapeChar, TQorLikeCase caseOption);
  bool Matches(const char* value, size_t length) const;

  // What it was built from, for a holder that checks whether it still fits.
  const std::string& Pattern() const { return pattern_; }
  bool UseEscape() const { return useEscape_; }
  char EscapeChar() const { return escapeChar_; }
  TQorLikeCase CaseOption() const { return caseOption_; }

 private:
  struct TToken {
    uint8_t kind;
    char unit;
  };
  std::string pattern_;
  bool useEscape_;
  char escapeChar_;
  TQorLikeCase caseOption_;
  TAnsiCompareEntry entry_;     // the comparison entry it was built under
  bool inner_ = false;          // "%text%" of characters equal to themselves only, whose text
  std::string innerText_;       // is searched for as bytes
  std::vector<TToken> tokens_;  // otherwise the pattern's tokens
};

}  // namespace qor
