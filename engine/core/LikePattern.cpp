#include "engine/core/LikePattern.h"

#include <atomic>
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
};

bool AnsiCharsEqual(int rule, char a, char b) {
  return locale::CompareAnsi(locale::UserDefaultLocale, rule != 0 ? locale::cfIgnoreCase : 0, &a, 1,
                             &b, 1) == locale::crEqual;
}

const TAnsiEqualPairs& AnsiEqualPairs() {
  static const TAnsiEqualPairs pairs = [] {
    TAnsiEqualPairs p;
    for (int rule = 0; rule < 2; ++rule)
      for (int x = 0; x < 256; ++x)
        for (int y = 0; y < 256; ++y)
          p.equal[rule][x][y] = AnsiCharsEqual(rule, static_cast<char>(x), static_cast<char>(y));
    return p;
  }();
  return pairs;
}

// Whether the character is equal to itself only under the rule. Asked per character and kept:
// a "%text%" pattern needs its own characters only, not the whole table of pairs (the first
// search of a run would pay for all of it). Threads that ask at once find the same answer.
bool IsAnsiCharAlone(int rule, unsigned char x) {
  static std::atomic<uint8_t> known[2][256];  // 0 not asked yet, 1 alone, 2 not alone
  uint8_t k = known[rule][x].load(std::memory_order_relaxed);
  if (k == 0) {
    bool alone = true;
    for (int y = 0; y < 256 && alone; ++y)
      alone = AnsiCharsEqual(rule, static_cast<char>(x), static_cast<char>(y)) == (y == x);
    k = alone ? 1 : 2;
    known[rule][x].store(k, std::memory_order_relaxed);
  }
  return k == 1;
}

// Whether two characters are the same for LIKE, the comparison entry looked up once per match.
class TSameChar {
 public:
  explicit TSameChar(uint32_t flags) : flags_(flags) {
    if (TextEntries().AnsiCompareEntry == &locale::CompareAnsi &&
        (flags & ~locale::cfIgnoreCase) == 0)
      pairs_ = AnsiEqualPairs().equal[flags != 0 ? 1 : 0];
  }
  bool operator()(char a, char b) const {
    if (pairs_ != nullptr)
      return pairs_[static_cast<unsigned char>(a)][static_cast<unsigned char>(b)];
    return TextEntries().AnsiCompareEntry(locale::UserDefaultLocale, flags_, &a, 1, &b, 1) ==
           locale::crEqual;
  }
  bool operator()(char16_t a, char16_t b) const {
    return TextEntries().WideCompareEntry(locale::UserDefaultLocale, flags_, &a, 1, &b, 1) ==
           locale::crEqual;
  }

 private:
  uint32_t flags_;
  const std::bitset<256>* pairs_ = nullptr;
};

// A pattern "%text%" whose characters each match only themselves (no wildcard or escape
// among them) is a search for those bytes: their count (text holds them and a zero), or 0 for
// any other pattern.
constexpr size_t kInnerTextSize = 64;
size_t InnerText(const char* pattern, bool useEscape, char escapeChar, uint32_t flags,
                 char (&text)[kInnerTextSize]) {
  if (pattern == nullptr || pattern[0] != '%' ||
      TextEntries().AnsiCompareEntry != &locale::CompareAnsi ||
      (flags & ~locale::cfIgnoreCase) != 0)
    return 0;
  const int rule = flags != 0 ? 1 : 0;
  size_t n = 0;
  const char* p = pattern + 1;
  for (; *p != 0 && *p != '%'; ++p) {
    if (*p == '_' || (useEscape && *p == escapeChar) || n + 1 >= kInnerTextSize ||
        !IsAnsiCharAlone(rule, static_cast<unsigned char>(*p)))
      return 0;
    text[n++] = *p;
  }
  // One closing "%" (a run of them means the same) and nothing after it.
  if (n == 0 || *p != '%') return 0;
  while (*p == '%') ++p;
  if (*p != 0) return 0;
  text[n] = 0;
  return n;
}

// The answer of a search for the inner text, or -1 for any other pattern.
int MatchAsInnerText(const char* value, const char* pattern, bool useEscape, char escapeChar,
                     uint32_t flags) {
  char text[kInnerTextSize];
  if (InnerText(pattern, useEscape, escapeChar, flags, text) == 0) return -1;
  return std::strstr(value != nullptr ? value : "", text) != nullptr ? 1 : 0;
}
int MatchAsInnerText(const char16_t*, const char16_t*, bool, char16_t, uint32_t) {
  return -1;
}

template <class Unit>
const Unit* EndOf(const Unit* v) {
  while (*v) ++v;
  return v;
}

// Greedy matching with a return to the last "%": when a later part fails, the last "%" takes
// one more value character and matching goes on after it. Earlier "%"s never need to take more,
// so each value position is tried at most once per pattern position. The value is [v, end).
template <class Unit, class Tokens>
bool MatchTokens(const Unit* v, const Unit* end, const Tokens& tokens, const TSameChar& same) {
  const size_t m = tokens.size();
  auto kind = [&](size_t j) { return static_cast<TTokenKind>(tokens[j].kind); };
  size_t j = 0;
  size_t star = m;  // none yet
  const Unit* resume = nullptr;
  while (v != end) {
    if (j < m && kind(j) == TTokenKind::AnyRun) {
      star = j++;
      resume = v;
      continue;
    }
    if (j < m && (kind(j) == TTokenKind::One ||
                  (kind(j) == TTokenKind::Literal && same(*v, tokens[j].unit)))) {
      ++v;
      ++j;
      continue;
    }
    if (star == m) return false;
    j = star + 1;
    v = ++resume;
  }
  while (j < m && kind(j) == TTokenKind::AnyRun) ++j;
  return j == m;
}

template <class Unit>
bool Match(const Unit* value, const Unit* pattern, bool useEscape, Unit escapeChar,
           TQorLikeCase caseOption) {
  const uint32_t flags = caseOption == TQorLikeCase::CaseInsensitive ? locale::cfIgnoreCase : 0;
  if (const int inner = MatchAsInnerText(value, pattern, useEscape, escapeChar, flags); inner >= 0)
    return inner == 1;
  const Unit empty = 0;
  const Unit* v = value ? value : &empty;
  return MatchTokens(v, EndOf(v), Tokens(pattern, useEscape, escapeChar), TSameChar(flags));
}

// Whether text occurs in the value's bytes: the first character sought with memchr, the rest
// compared where it stands (values are short: a name, a code).
bool ContainsText(const char* value, size_t length, const std::string& text) {
  const size_t n = text.size();
  if (n == 0) return true;
  if (length < n) return false;
  const char first = text[0];
  const char* const last = value + (length - n);  // the last place the text can start
  for (const char* p = value; p <= last; ++p) {
    p = static_cast<const char*>(std::memchr(p, first, static_cast<size_t>(last - p) + 1));
    if (p == nullptr) return false;
    if (std::memcmp(p + 1, text.data() + 1, n - 1) == 0) return true;
  }
  return false;
}

uint32_t CaseFlags(TQorLikeCase caseOption) {
  return caseOption == TQorLikeCase::CaseInsensitive ? locale::cfIgnoreCase : 0;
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

TQorLikeMatcher::TQorLikeMatcher(const char* pattern, bool useEscape, char escapeChar,
                                 TQorLikeCase caseOption)
    : pattern_(pattern != nullptr ? pattern : ""),
      useEscape_(useEscape),
      escapeChar_(escapeChar),
      caseOption_(caseOption),
      entry_(TextEntries().AnsiCompareEntry) {
  char text[kInnerTextSize];
  if (const size_t n =
          InnerText(pattern_.c_str(), useEscape, escapeChar, CaseFlags(caseOption), text);
      n > 0) {
    inner_ = true;
    innerText_.assign(text, n);
    return;
  }
  const TTokens<char> tokens = Tokens(pattern_.c_str(), useEscape, escapeChar);
  tokens_.reserve(tokens.size());
  for (size_t i = 0; i < tokens.size(); ++i)
    tokens_.push_back({static_cast<uint8_t>(tokens[i].kind), tokens[i].unit});
}

bool TQorLikeMatcher::Matches(const char* value, size_t length) const {
  if (TextEntries().AnsiCompareEntry != entry_) {
    // Another comparison entry than the one this was built under: as a text, from the start.
    const std::string v = value != nullptr ? std::string(value, length) : std::string();
    return MatchesLikePattern(v.c_str(), pattern_.c_str(), useEscape_, escapeChar_, caseOption_);
  }
  if (inner_) return ContainsText(value, length, innerText_);
  return MatchTokens(value, value + length, tokens_, TSameChar(CaseFlags(caseOption_)));
}

}  // namespace qor
