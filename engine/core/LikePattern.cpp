#include "engine/core/LikePattern.h"

#include <bitset>
#include <cstring>
#include <vector>

#include "engine/core/TextEntries.h"
#include "platform/locale/Collation.h"

namespace qor {

namespace {

enum class TTokenKind : uint8_t { AnyRun, One, Literal, Never };

template <class Unit>
struct TToken {
  TTokenKind kind;
  Unit unit;
};

// The tokens of a pattern; short patterns stay on the stack, as LIKE runs once per row.
template <class Unit>
class TTokens {
 public:
  void push_back(const TToken<Unit>& t) {
    if (size_ < kInline)
      inline_[size_] = t;
    else {
      if (size_ == kInline) more_.assign(inline_, inline_ + kInline);
      more_.push_back(t);
    }
    ++size_;
  }
  bool empty() const { return size_ == 0; }
  size_t size() const { return size_; }
  const TToken<Unit>& back() const { return (*this)[size_ - 1]; }
  const TToken<Unit>& operator[](size_t i) const {
    return size_ <= kInline ? inline_[i] : more_[i];
  }

 private:
  static constexpr size_t kInline = 48;
  TToken<Unit> inline_[kInline]{};
  std::vector<TToken<Unit>> more_;
  size_t size_ = 0;
};

template <class Unit>
TTokens<Unit> Tokens(const Unit* pattern, bool useEscape, Unit escapeChar) {
  TTokens<Unit> out;
  for (const Unit* p = pattern; p && *p; ++p) {
    if (*p == Unit('%')) {
      // A run of "%" means the same as one.
      if (out.empty() || out.back().kind != TTokenKind::AnyRun)
        out.push_back({TTokenKind::AnyRun, 0});
    } else if (*p == Unit('_')) {
      out.push_back({TTokenKind::One, 0});
    } else if (useEscape && *p == escapeChar) {
      if (!p[1]) {
        out.push_back({TTokenKind::Never, 0});
        break;
      }
      out.push_back({TTokenKind::Literal, *++p});
    } else {
      out.push_back({TTokenKind::Literal, *p});
    }
  }
  return out;
}

// Which pairs of single Windows-1252 characters the collation takes as equal, for each case
// rule: LIKE compares a character at a time, and a row at a time.
struct TAnsiEqualPairs {
  std::bitset<256> equal[2][256];
  std::bitset<256> alone[2];  // the characters equal to themselves only
};

const TAnsiEqualPairs& AnsiEqualPairs() {
  static const TAnsiEqualPairs pairs = [] {
    TAnsiEqualPairs p;
    for (int rule = 0; rule < 2; ++rule)
      for (int x = 0; x < 256; ++x)
        for (int y = 0; y < 256; ++y) {
          const char a = static_cast<char>(x), b = static_cast<char>(y);
          p.equal[rule][x][y] =
              locale::CompareAnsi(locale::UserDefaultLocale, rule != 0 ? locale::cfIgnoreCase : 0,
                                  &a, 1, &b, 1) == locale::crEqual;
        }
    for (int rule = 0; rule < 2; ++rule)
      for (int x = 0; x < 256; ++x)
        p.alone[rule][x] = p.equal[rule][x].count() == 1 && p.equal[rule][x][x];
    return p;
  }();
  return pairs;
}

// Whether two characters are the same for LIKE, the comparison entry looked up once per match.
class TSameChar {
 public:
  explicit TSameChar(uint32_t flags) : flags_(flags) {
    if (TextEntries().AnsiCompareEntry == &locale::CompareAnsi &&
        (flags & ~locale::cfIgnoreCase) == 0) {
      pairs_ = AnsiEqualPairs().equal[flags != 0 ? 1 : 0];
      alone_ = &AnsiEqualPairs().alone[flags != 0 ? 1 : 0];
    }
  }
  bool operator()(char a, char b) const {
    if (pairs_ != nullptr)
      return pairs_[static_cast<unsigned char>(a)][static_cast<unsigned char>(b)];
    return TextEntries().AnsiCompareEntry(locale::UserDefaultLocale, flags_, &a, 1, &b, 1) ==
           locale::crEqual;
  }
  // Whether a pattern character matches that very byte and no other.
  bool Alone(char c) const { return alone_ != nullptr && (*alone_)[static_cast<unsigned char>(c)]; }
  bool Alone(char16_t) const { return false; }
  bool operator()(char16_t a, char16_t b) const {
    return TextEntries().WideCompareEntry(locale::UserDefaultLocale, flags_, &a, 1, &b, 1) ==
           locale::crEqual;
  }

 private:
  uint32_t flags_;
  const std::bitset<256>* pairs_ = nullptr;
  const std::bitset<256>* alone_ = nullptr;
};

// A pattern "%text%" whose characters each match only themselves is a search for those bytes;
// returns false (and leaves found alone) for any other pattern.
bool MatchesAsInnerText(const char* value, const TTokens<char>& tokens, const TSameChar& same,
                        bool& found) {
  const size_t m = tokens.size();
  if (m < 3 || tokens[0].kind != TTokenKind::AnyRun || tokens[m - 1].kind != TTokenKind::AnyRun)
    return false;
  char text[64];
  if (m - 2 >= sizeof text) return false;
  for (size_t i = 1; i + 1 < m; ++i) {
    if (tokens[i].kind != TTokenKind::Literal || tokens[i].unit == 0 || !same.Alone(tokens[i].unit))
      return false;
    text[i - 1] = tokens[i].unit;
  }
  text[m - 2] = 0;
  found = std::strstr(value ? value : "", text) != nullptr;
  return true;
}
bool MatchesAsInnerText(const char16_t*, const TTokens<char16_t>&, const TSameChar&, bool&) {
  return false;
}

// Greedy matching with a return to the last "%": when a later part fails, the last "%" takes
// one more value character and matching goes on after it. Earlier "%"s never need to take more,
// so each value position is tried at most once per pattern position.
template <class Unit>
bool Match(const Unit* value, const Unit* pattern, bool useEscape, Unit escapeChar,
           TQorLikeCase caseOption) {
  const TTokens<Unit> tokens = Tokens(pattern, useEscape, escapeChar);
  const uint32_t flags = caseOption == TQorLikeCase::CaseInsensitive ? locale::cfIgnoreCase : 0;
  const TSameChar same(flags);
  if (bool found = false; MatchesAsInnerText(value, tokens, same, found)) return found;
  const Unit empty = 0;
  const Unit* v = value ? value : &empty;
  const size_t m = tokens.size();
  size_t j = 0;
  size_t star = m;  // none yet
  const Unit* resume = nullptr;
  while (*v) {
    if (j < m && tokens[j].kind == TTokenKind::AnyRun) {
      star = j++;
      resume = v;
      continue;
    }
    if (j < m && (tokens[j].kind == TTokenKind::One ||
                  (tokens[j].kind == TTokenKind::Literal && same(*v, tokens[j].unit)))) {
      ++v;
      ++j;
      continue;
    }
    if (star == m) return false;
    j = star + 1;
    v = ++resume;
  }
  while (j < m && tokens[j].kind == TTokenKind::AnyRun) ++j;
  return j == m;
}

}  // namespace

bool MatchesLikePattern(const char* value, const char* pattern, bool useEscape, char escapeChar,
                        TQorLikeCase caseOption) {
  return Match(value, pattern, useEscape, escapeChar, caseOption);
}

bool MatchesLikePatternWide(const char16_t* value, const char16_t* pattern, bool useEscape,
                            char16_t escapeChar, TQorLikeCase caseOption) {
  return Match(value, pattern, useEscape, escapeChar, caseOption);
}

}  // namespace qor
