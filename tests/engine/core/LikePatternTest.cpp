/*
 * Checks LIKE matching in three forms: the ANSI function, the wide function and the matcher object
 * built once from a pattern. A table of hand-written cases comes first. Random patterns are then
 * judged by python3's regular expressions, and "%text%" patterns by a direct search through the
 * collation. The last tests swap the compare functions in the text entries for counting ones, to
 * bound the work done and to check the single-character shortcut against the real comparison.
 */
#include "engine/core/LikePattern.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/TextEntries.h"
#include "platform/locale/Collation.h"
#include "platform/locale/WideText.h"
#include "tests/support/PythonOracle.h"

namespace qor {
namespace {

constexpr auto Sensitive = TQorLikeCase::CaseSensitive;
constexpr auto Insensitive = TQorLikeCase::CaseInsensitive;

// One row of the table. The escape character counts only when useEscape is set; one row passes a
// backslash with the flag off and expects it to match literally.
struct LikeCase {
  const char* value;
  const char* pattern;
  bool useEscape;
  char escape;
  TQorLikeCase caseOption;
  bool matches;
};

// UTF-8 in the table; the ANSI run takes the Windows-1252 bytes of it.
const LikeCase kCases[] = {
    {"a", "a%", false, 0, Sensitive, true},
    {"", "%", false, 0, Sensitive, true},
    {"", "%%", false, 0, Sensitive, true},  // runs of "%" match empty too
    {"a", "a%%", false, 0, Sensitive, true},
    {"ab", "a%%", false, 0, Sensitive, true},
    {"", "", false, 0, Sensitive, true},
    {"a", "", false, 0, Sensitive, false},
    {"", "a", false, 0, Sensitive, false},
    {"", "_", false, 0, Sensitive, false},
    {"abc", "a_c", false, 0, Sensitive, true},
    {"ac", "a_c", false, 0, Sensitive, false},
    {"abc", "%b%", false, 0, Sensitive, true},
    {"abc", "%%c", false, 0, Sensitive, true},
    {"abc", "%c%", false, 0, Sensitive, true},
    {"abxbyd", "%b_d", false, 0, Sensitive, true},
    {"abcbd", "%b_d", false, 0, Sensitive, false},
    {"abcbe", "%b_d", false, 0, Sensitive, false},
    {"aaa", "a%a%a", false, 0, Sensitive, true},
    {"aa", "a%a%a", false, 0, Sensitive, false},
    {"mississippi", "m%iss%ppi", false, 0, Sensitive, true},
    {"mississippi", "m%is_ip%", false, 0, Sensitive, true},
    {"50%", "50\\%", true, '\\', Sensitive, true},
    {"500", "50\\%", true, '\\', Sensitive, false},
    {"a_b", "a\\_b", true, '\\', Sensitive, true},
    {"axb", "a\\_b", true, '\\', Sensitive, false},
    {"a\\b", "a\\\\b", true, '\\', Sensitive, true},
    {"ab", "a\\", true, '\\', Sensitive, false},  // a trailing escape matches nothing
    {"a", "a\\", true, '\\', Sensitive, false},
    {"a%b", "a!%b", true, '!', Sensitive, true},
    {"ab", "a%b", true, '%', Sensitive, true},  // "%" stays a wildcard
    {"axxb", "a%b", true, '%', Sensitive, true},
    {"a\\b", "a\\b", false, '\\', Sensitive, true},  // no escape without useEscape
    {"ABC", "a%", false, 0, Insensitive, true},
    {"ABC", "a%", false, 0, Sensitive, false},
    {"AÇÃO", "aç_o", false, 0, Insensitive, true},
    {"acao", "aç_o", false, 0, Insensitive, false},  // accents still count
    {"São Paulo", "s_o p%", false, 0, Insensitive, true},
    {"x-y", "x_y", false, 0, Sensitive, true},
    {"x-y", "xy", false, 0, Sensitive, false},
};

TEST(LikePattern, AnsiAndWideAgree) {
  for (const LikeCase& c : kCases) {
    SCOPED_TRACE(std::string(c.value) + " LIKE " + c.pattern);
    // The conversion matters for "_": a letter such as Ç takes two bytes in UTF-8 but one in
    // Windows-1252, where it is a single character to the matcher.
    const std::string v = locale::Utf16ToCp1252(locale::Utf8ToUtf16(c.value));
    const std::string p = locale::Utf16ToCp1252(locale::Utf8ToUtf16(c.pattern));
    EXPECT_EQ(MatchesLikePattern(v.c_str(), p.c_str(), c.useEscape, c.escape, c.caseOption),
              c.matches);
    // The matcher takes the value by pointer and length, unlike the function above, which reads up
    // to the terminating zero.
    EXPECT_EQ(
        TQorLikeMatcher(p.c_str(), c.useEscape, c.escape, c.caseOption).Matches(v.data(), v.size()),
        c.matches);
    const std::u16string wv = locale::Utf8ToUtf16(c.value), wp = locale::Utf8ToUtf16(c.pattern);
    EXPECT_EQ(MatchesLikePatternWide(wv.c_str(), wp.c_str(), c.useEscape, char16_t(c.escape),
                                     c.caseOption),
              c.matches);
  }
  // A null value counts as empty text, which "%" matches. A null pattern does not match "a".
  EXPECT_TRUE(MatchesLikePattern(nullptr, "%", false, 0, Sensitive));
  EXPECT_FALSE(MatchesLikePattern("a", nullptr, false, 0, Sensitive));
}

// Random short values and patterns against python3's regular expressions ("%" as ".*", "_" as
// ".", "!" escaping the next pattern character).
TEST(LikePattern, AgreesWithPythonRegularExpressions) {
  std::mt19937 rnd(42);
  std::vector<std::pair<std::string, std::string>> pairs;
  std::ostringstream input;
  for (int i = 0; i < 3000; ++i) {
    std::string v, p;
    // Values and patterns have 0 to 6 characters from a tiny alphabet, so that matches, empty
    // strings and trailing escapes all turn up often.
    for (int n = int(rnd() % 7); n > 0; --n) v += "ab!"[rnd() % 3];
    for (int n = int(rnd() % 7); n > 0; --n) p += "ab%_!"[rnd() % 5];
    pairs.emplace_back(v, p);
    // The brackets keep empty strings visible on the line. Neither alphabet contains a bracket, so
    // python can split at "][" without doubt.
    input << '[' << v << "][" << p << "]\n";
  }
  // "(?!)" is an expression that never matches, which mirrors the rule that a pattern ending in a
  // lone escape matches nothing.
  const std::string out = testsupport::RunPython(R"(
import re, sys
for line in sys.stdin:
    v, p = line.rstrip('\n')[1:-1].split('][')
    rx, i = '', 0
    while i < len(p):
        c = p[i]
        if c == '%': rx += '.*'
        elif c == '_': rx += '.'
        elif c == '!':
            if i + 1 == len(p): rx += '(?!)'
            else: i += 1; rx += re.escape(p[i])
        else: rx += re.escape(c)
        i += 1
    print(1 if re.fullmatch(rx, v, re.S) else 0)
)",
                                                 input.str());
  const auto answers = testsupport::Lines(out);
  ASSERT_EQ(answers.size(), pairs.size());
  for (size_t i = 0; i < pairs.size(); ++i) {
    const auto& [v, p] = pairs[i];
    EXPECT_EQ(MatchesLikePattern(v.c_str(), p.c_str(), true, '!', Sensitive), answers[i] == "1")
        << "'" << v << "' LIKE '" << p << "'";
    EXPECT_EQ(TQorLikeMatcher(p.c_str(), true, '!', Sensitive).Matches(v.data(), v.size()),
              answers[i] == "1")
        << "'" << v << "' LIKE '" << p << "', ready";
  }
}

// "%text%" against its definition, character by character through the collation: random
// values over a few random Windows-1252 characters per round (letters whose case partners or
// collation equals may be among them), under both case rules.
TEST(LikePattern, InnerTextAgreesWithTheCollationCharacterByCharacter) {
  std::mt19937 rnd(5601);
  int matched = 0, rounds = 0;
  for (int round = 0; round < 6000; ++round) {
    char alphabet[4];
    for (char& c : alphabet) c = static_cast<char>(1 + rnd() % 255);
    // Flipping bit 0x20 changes the case of a letter, as from 'a' 0x61 to 'A' 0x41. Left to
    // chance, such pairs would be rare and the two case rules would seldom differ.
    if (round % 3 == 0) alphabet[1] = static_cast<char>(alphabet[0] ^ 0x20);  // a case partner
    std::string value, text;
    for (int n = int(rnd() % 7); n > 0; --n) value += alphabet[rnd() % 4];
    for (int n = 1 + int(rnd() % 3); n > 0; --n) text += alphabet[rnd() % 4];
    // A wildcard inside the text would make the pattern more than a plain search, and the expected
    // value below would not apply.
    if (text.find_first_of("%_") != std::string::npos) continue;
    for (const TQorLikeCase rule : {Sensitive, Insensitive}) {
      const uint32_t flags = rule == Insensitive ? locale::cfIgnoreCase : 0;
      bool expected = false;
      // Adding on the left avoids subtracting unsigned sizes: with a value shorter than the text,
      // value.size() - text.size() would wrap to a huge number and read past the end.
      for (size_t i = 0; i + text.size() <= value.size() && !expected; ++i) {
        bool all = true;
        for (size_t k = 0; k < text.size() && all; ++k)
          all = locale::CompareAnsi(locale::UserDefaultLocale, flags, &value[i + k], 1, &text[k],
                                    1) == locale::crEqual;
        expected = all;
      }
      const std::string pattern = "%" + text + "%";
      EXPECT_EQ(MatchesLikePattern(value.c_str(), pattern.c_str(), false, 0, rule), expected)
          << "'" << value << "' LIKE '" << pattern << "' rule " << int(rule);
      EXPECT_EQ(
          TQorLikeMatcher(pattern.c_str(), false, 0, rule).Matches(value.data(), value.size()),
          expected)
          << "'" << value << "' LIKE '" << pattern << "' rule " << int(rule) << ", ready";
      matched += expected ? 1 : 0;
      ++rounds;
    }
  }
  // Guards against an empty proof: if hardly any round matched, a matcher that always answers
  // false would nearly pass.
  EXPECT_GT(matched, rounds / 10);
}

// Shared by the two counting functions below, which forward to the real collation and so leave the
// answers unchanged. It has to be reset before each measured call.
int comparisons = 0;

int CountingAnsi(uint32_t loc, uint32_t flags, const char* a, int la, const char* b, int lb) {
  ++comparisons;
  return locale::CompareAnsi(loc, flags, a, la, b, lb);
}

int CountingWide(uint32_t loc, uint32_t flags, const char16_t* a, int la, const char16_t* b,
                 int lb) {
  ++comparisons;
  return locale::CompareWide(loc, flags, a, la, b, lb);
}

// Patterns that make naive backtracking exponential stay within one comparison per pair of
// positions.
TEST(LikePattern, ComparisonsStayWithinTheProductOfLengths) {
  // Starting from a copy of the current entries keeps the others as they are and replaces just the
  // two compare functions.
  TQorTextEntries counting = TextEntries();
  counting.AnsiCompareEntry = CountingAnsi;
  counting.WideCompareEntry = CountingWide;
  ScopedTextEntries swap(counting);
  const std::string pattern = "%a%a%a%a%a%a%a%a%b";
  for (const std::string& value :
       {std::string(2000, 'a'), std::string(1999, 'a') + "b", std::string(2000, 'b'),
        std::string(1000, 'a') + std::string(1000, 'c')}) {
    // The pattern needs eight times 'a' and a final 'b', so of the four values only the 1999 'a'
    // with a 'b' behind them matches. The 2000 plain 'a' are the hard case, since they offer
    // countless ways to place the eight before the match fails.
    const bool expected = value.back() == 'b' && value.size() > 8 && value[0] == 'a';
    // With 2000 characters and a pattern of 18 the bound is 2001 * 19 = 38019 comparisons.
    const double bound = double(value.size() + 1) * double(pattern.size() + 1);
    comparisons = 0;
    EXPECT_EQ(MatchesLikePattern(value.c_str(), pattern.c_str(), false, 0, Sensitive), expected);
    EXPECT_LE(comparisons, bound) << value.size();
    std::printf("value of %zu characters: %d comparisons, bound %.0f\n", value.size(), comparisons,
                bound);
    // A count of zero would mean the swapped function was never reached, and the upper bound would
    // say nothing.
    EXPECT_GT(comparisons, 0);
    const std::u16string wv = locale::Cp1252ToUtf16(value), wp = locale::Cp1252ToUtf16(pattern);
    comparisons = 0;
    EXPECT_EQ(MatchesLikePatternWide(wv.c_str(), wp.c_str(), false, 0, Sensitive), expected);
    EXPECT_LE(comparisons, bound);
  }
}

// A pattern longer than the tokens kept on the stack matches as a short one does.
TEST(LikePattern, LongPatternsMatchAsShortOnesDo) {
  const std::string pattern = std::string(60, 'a') + "%" + std::string(30, '_') + "b";
  // Against the 92-character pattern, "%" takes "xyz", the 30 "_" take the 'c' run and the final
  // 'b' matches itself. The capital 'A' run makes this value fit only without regard to case.
  const std::string fits = std::string(60, 'A') + "xyz" + std::string(30, 'c') + "b";
  const struct {
    std::string value;
    bool sensitive, insensitive;
  } cases[] = {
      {std::string(60, 'a') + "xyz" + std::string(30, 'c') + "b", true, true},
      {fits, false, true},
      {std::string(59, 'a') + "xyz" + std::string(30, 'c') + "b", false, false},
      {std::string(60, 'a') + std::string(29, 'c') + "b", false, false},
      {std::string(60, 'a') + std::string(30, 'c') + "bc", false, false},
  };
  // The last three rows each miss by one character: 59 'a' instead of 60, 29 'c' where 30 "_" must
  // be filled, and one character left over after the 'b'.
  for (const auto& c : cases) {
    EXPECT_EQ(MatchesLikePattern(c.value.c_str(), pattern.c_str(), false, 0, Sensitive),
              c.sensitive)
        << c.value;
    EXPECT_EQ(MatchesLikePattern(c.value.c_str(), pattern.c_str(), false, 0, Insensitive),
              c.insensitive)
        << c.value;
    const std::u16string wv = locale::Cp1252ToUtf16(c.value), wp = locale::Cp1252ToUtf16(pattern);
    EXPECT_EQ(MatchesLikePatternWide(wv.c_str(), wp.c_str(), false, 0, Sensitive), c.sensitive);
  }
}

// Single ANSI characters are matched through a table made from the collation; with the
// comparison entry swapped for one that calls it, every pair answers the same.
TEST(LikePattern, EveryPairOfAnsiCharactersMatchesAsTheComparisonSays) {
  for (TQorLikeCase rule : {Sensitive, Insensitive}) {
    // The first pass must run before the entry is swapped, as it records the answers of the table:
    // 255 * 255 = 65025 for each case rule.
    std::vector<bool> byTable;
    for (int x = 1; x < 256; ++x)
      for (int y = 1; y < 256; ++y) {
        // Characters start at 1 because a zero would end the string and test an empty one. The
        // patterns "%" and "_" are among them and act as wildcards in both passes.
        const char value[] = {static_cast<char>(x), 0}, pattern[] = {static_cast<char>(y), 0};
        byTable.push_back(MatchesLikePattern(value, pattern, false, 0, rule));
      }
    TQorTextEntries counting = TextEntries();
    counting.AnsiCompareEntry = CountingAnsi;
    ScopedTextEntries swap(counting);
    // The index runs through the pairs in the same order as the first pass, so each answer meets
    // the one recorded for the same two characters.
    size_t k = 0;
    for (int x = 1; x < 256; ++x)
      for (int y = 1; y < 256; ++y, ++k) {
        const char value[] = {static_cast<char>(x), 0}, pattern[] = {static_cast<char>(y), 0};
        ASSERT_EQ(MatchesLikePattern(value, pattern, false, 0, rule), byTable[k]) << x << " " << y;
      }
  }
}

}  // namespace
}  // namespace qor
