#include "platform/rtl/TextView.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/rtl/Text.h"

namespace rtl {
namespace {

constexpr size_t npos = std::string_view::npos;

TEST(TextView, FindIgnoreCase) {
  const struct {
    std::string_view text, needle;
    size_t from, expected;
  } cases[] = {
      {"<infCte><IDE>", "<ide>", 0, 8},
      {"<infCte><IDE>", "<INFCTE>", 0, 0},
      {"abcABC", "C", 0, 2},
      {"abcABC", "C", 3, 5},  // upper case found after a lower-case one
      {"xxAbC", "abc", 0, 2},
      {"aab", "ab", 0, 1},  // a partial match at the first candidate
      {"abc", "abcd", 0, npos},
      {"abc", "", 1, 1},
      {"abc", "", 4, npos},
      {"abc", "c", 4, npos},
      {"ação<Á>", "<á>", 0, npos},  // only ASCII letters fold
      {"ação<Á>", "<Á>", 0, 6},
      {"a[b", "[B", 0, 1},
      {"@`[{", "`", 0, 1},      // neighbours of the letter ranges do not fold
      {"<a<Ab>", "<AB", 0, 2},  // looked up by its letter: the '<' before it is checked too
      {"b<ab", "<ab", 1, 1},
      {"<ab", "<ab", 1, npos},
      {"xab", "<ab", 0, npos},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FindIgnoreCase(c.text, c.needle, c.from), c.expected) << c.text << " " << c.needle;
  EXPECT_TRUE(StartsWithIgnoreCase("Content-Type: x", "content-type"));
  EXPECT_FALSE(StartsWithIgnoreCase("Content", "content-type"));
}

TEST(TextView, AgreesWithPosOfUpperCasedText) {
  // Every needle against every text built of a few letters in both cases, some other bytes.
  const std::string alphabet = "aAbB<>\xC3";
  std::vector<std::string> words{""};
  for (int len = 1; len <= 4; ++len) {
    std::vector<std::string> longer;
    for (const auto& w : words)
      if (w.size() == static_cast<size_t>(len - 1))
        for (char ch : alphabet) longer.push_back(w + ch);
    words.insert(words.end(), longer.begin(), longer.end());
  }
  for (const auto& text : words)
    for (const auto& needle : words) {
      // Up to three bytes, so that markup needles are looked up by a letter after the '<'.
      if (needle.empty() || needle.size() > 3) continue;
      for (size_t from : {0, 1}) {
        if (from > text.size()) continue;
        const size_t pos = Pos(UpperCase(needle), UpperCase(text.substr(from)));
        EXPECT_EQ(FindIgnoreCase(text, needle, from), pos == 0 ? npos : pos - 1 + from)
            << text << "|" << needle << "|" << from;
      }
    }
}

TEST(TextView, TrimsLikeTrim) {
  for (std::string_view s :
       {"", " ", "\t\r\n", " a ", "a", "\x01x y\x1f", "  x", "x  ", "\xC2\xA0x"}) {
    EXPECT_EQ(std::string(TrimView(s)), Trim(s)) << s;
    EXPECT_EQ(std::string(TrimLeftView(s)), TrimLeft(s)) << s;
    EXPECT_EQ(std::string(TrimRightView(s)), TrimRight(s)) << s;
  }
  const std::string_view text = "  abc ";
  EXPECT_EQ(TrimView(text).data(), text.data() + 2);  // a view, not a copy
}

}  // namespace
}  // namespace rtl
