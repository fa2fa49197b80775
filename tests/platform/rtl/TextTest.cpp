/*
 * Tests the text routines: UTF-8 decoding and cutting, the Windows-1252 code page, accents, case,
 * trimming, searching and number parsing. Tables of inputs cover broken and boundary cases, while
 * Python supplies the expected code page, accent and case mappings as lines of numbers that the
 * tests parse. AnsiSameText is judged against AnsiUpperCase instead, so its result means something
 * only while the case test holds. The tests share no state and can run in any order.
 */
#include "platform/rtl/Text.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/rtl/Accents.h"
#include "tests/support/PythonOracle.h"

namespace {

TEST(Text, Utf8DecodingOfBrokenInput) {
  struct Case {
    std::string bytes;
    std::u32string decoded;
  };
  // In the overlong, surrogate and out-of-range cases each byte gives a replacement of its own, so
  // three surrogate bytes become three U+FFFD. A byte that fails to continue a sequence is not
  // swallowed with it: the '(' after C3 is decoded as itself.
  const Case cases[] = {
      {"aç😀", U"aç😀"},
      {"\xC3", U"\uFFFD"},                                // cut short
      {"\xC3(", U"\uFFFD("},                              // bad continuation
      {"\xC0\xAF", U"\uFFFD\uFFFD"},                      // overlong
      {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},            // surrogate
      {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xFF", U"\uFFFD"},
      {"\xEF\xBF\xBD", U"\uFFFD"},  // a genuine replacement character
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rtl::Utf8Decode(c.bytes), c.decoded);
    EXPECT_EQ(rtl::Utf8Length(c.bytes), c.decoded.size());
  }
  // A real U+FFFD is valid input, so finding one in decoded text does not prove that the bytes
  // were broken.
  EXPECT_TRUE(rtl::IsValidUtf8("aç😀\xEF\xBF\xBD"));
  EXPECT_FALSE(rtl::IsValidUtf8("a\xC3"));
  EXPECT_EQ(rtl::Utf8Encode(U"a\U0001F600"), "a😀");
  EXPECT_EQ(rtl::Utf8Encode(std::u32string(1, char32_t(0xD800))), "\xEF\xBF\xBD");
  // Start and count are in characters, from zero: "çã" is characters 1 and 2 but bytes 1 to 4.
  EXPECT_EQ(rtl::Utf8Substr("açãob", 1, 2), "çã");
  EXPECT_EQ(rtl::Utf8Substr("açãob", 4, 10), "b");
  EXPECT_EQ(rtl::Utf8Substr("açãob", 9), "");
}

TEST(Text, Utf8CutEndsBetweenCharacters) {
  // The limit is in bytes, and a character that does not fit is dropped whole: the emoji in "a😀b"
  // ends at byte 5, so a limit of 4 leaves "a" and 5 keeps it. A text within the limit comes back
  // as it is, even a lone C3.
  const struct {
    const char* text;
    size_t max;
    const char* cut;
  } casos[] = {
      {"abc", 5, "abc"},
      {"abc", 3, "abc"},
      {"abc", 2, "ab"},
      {"aç", 2, "a"},
      {"aç", 3, "aç"},
      {"a😀b", 4, "a"},
      {"a😀b", 5, "a😀"},
      {"😀", 0, ""},
      {"\x80\x80"
       "a",
       1, ""},
      {"\xC3", 1, "\xC3"},
      {"ção", 1, ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.text) + " " + std::to_string(c.max));
    EXPECT_EQ(rtl::Utf8Cut(c.text, c.max), c.cut);
  }
}

TEST(Text, Cp1252CodecAgreesWithPython) {
  // Every character python's codec places in the code page, both ways.
  const auto lines = testsupport::Lines(testsupport::RunPython(R"(
for b in range(256):
    try:
        print(b, ord(bytes([b]).decode('cp1252')))
    except UnicodeDecodeError:
        print(b, -1)
)"));
  ASSERT_EQ(lines.size(), 256u);
  std::string all;
  std::string expectedUtf8;
  for (const std::string& line : lines) {
    std::istringstream in(line);
    int byte = 0, cp = 0;
    in >> byte >> cp;
    if (cp < 0) cp = byte;  // undefined bytes travel as the C1 control of the same value
    all.push_back(static_cast<char>(byte));
    rtl::Utf8Append(expectedUtf8, static_cast<char32_t>(cp));
    EXPECT_EQ(rtl::UnicodeToCp1252(static_cast<char32_t>(cp)), byte);
  }
  EXPECT_EQ(rtl::Cp1252ToUtf8(all), expectedUtf8);
  EXPECT_EQ(rtl::Utf8ToCp1252(expectedUtf8), all);
  // One '?' stands for each character, however many bytes it took, and one for the broken byte at
  // the end.
  EXPECT_EQ(rtl::Utf8ToCp1252("ŝ中😀\xC3"), "????");
  EXPECT_EQ(rtl::UnicodeToCp1252(0x0100), -1);
}

TEST(Text, DecomposedLettersBecomeTheCodePagesOwnLetters) {
  // Every character of the code page that python's NFD writes as a letter and one combining
  // accent: its NFD text gives its byte, and composes back to its NFC text.
  const auto lines = testsupport::Lines(testsupport::RunPython(R"(
import unicodedata
for b in range(256):
    try:
        c = bytes([b]).decode('cp1252')
    except UnicodeDecodeError:
        continue
    d = unicodedata.normalize('NFD', c)
    if len(d) == 2:
        print(b, ' '.join(str(ord(x)) for x in d))
)"));
  // Pins the number of letters found, as the loop would pass without checking anything if the
  // script printed nothing.
  ASSERT_EQ(lines.size(), 58u);
  for (const std::string& line : lines) {
    std::istringstream in(line);
    int byte = 0, base = 0, mark = 0;
    in >> byte >> base >> mark;
    // The letters on either side show that the pair is replaced without touching its neighbours.
    std::string nfd = "x";
    rtl::Utf8Append(nfd, static_cast<char32_t>(base));
    rtl::Utf8Append(nfd, static_cast<char32_t>(mark));
    nfd += "y";
    SCOPED_TRACE(nfd);
    EXPECT_EQ(rtl::Utf8ToCp1252(nfd), std::string("x") + static_cast<char>(byte) + "y");
    EXPECT_EQ(rtl::ComposeAccents(nfd),
              rtl::Cp1252ToUtf8(std::string("x") + static_cast<char>(byte) + "y"));
  }
  // What has no letter of its own keeps its place: a mark alone, after a letter without that
  // accented form, after a letter already accented, or a second mark.
  const struct {
    const char* text;
    const char* cp1252;  // as UTF-8 for reading
    const char* composed;
  } cases[] = {
      {"\xCC\x83"
       "a",
       "?a",
       "\xCC\x83"
       "a"},
      {"q\xCC\x83", "q?", "q\xCC\x83"},
      {"\xC3\xA3\xCC\x81", "ã?", "\xC3\xA3\xCC\x81"},
      {"a\xCC\x83\xCC\x81", "ã?", "\xC3\xA3\xCC\x81"},
      {" \xCC\x83", " ?", " \xCC\x83"},
      {"n\xCC\x83o\xCC\x88😀", "ñö?", "ñö😀"},
      {"S\xCC\x8C"
       "e\xCC\x81",
       "Šé", "Šé"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(rtl::Cp1252ToUtf8(rtl::Utf8ToCp1252(c.text)), c.cp1252);
    EXPECT_EQ(rtl::ComposeAccents(c.text), c.composed);
  }
}

TEST(Text, CaseMappingAgreesWithPythonForLatinLetters) {
  // Covers U+00C0 to U+017F. A mapping that gives several characters or leaves that range is
  // expected to change nothing: ß stays ß although Python makes it "SS", and ı stays although its
  // upper case is the ASCII I.
  const auto lines = testsupport::Lines(testsupport::RunPython(R"(
for c in range(0xC0, 0x180):
    ch = chr(c)
    up, low = ch.upper(), ch.lower()
    ok = lambda s: len(s) == 1 and 0xC0 <= ord(s) < 0x180 or s == 'Ÿ' or s == 'ÿ'
    print(c, ord(up) if ok(up) else c, ord(low) if ok(low) else c)
)"));
  for (const std::string& line : lines) {
    std::istringstream in(line);
    int c = 0, up = 0, low = 0;
    in >> c >> up >> low;
    std::string text, upper, lower;
    rtl::Utf8Append(text, static_cast<char32_t>(c));
    rtl::Utf8Append(upper, static_cast<char32_t>(up));
    rtl::Utf8Append(lower, static_cast<char32_t>(low));
    EXPECT_EQ(rtl::AnsiUpperCase(text), upper) << c;
    EXPECT_EQ(rtl::AnsiLowerCase(text), lower) << c;
  }
  EXPECT_EQ(rtl::AnsiUpperCase("ação x\xFF"), "AÇÃO X\xFF");  // broken bytes stay
  EXPECT_EQ(rtl::UpperCase("ação"), "AçãO");
  EXPECT_TRUE(rtl::AnsiSameText("Seção", "SEÇÃO"));
  EXPECT_FALSE(rtl::SameText("Seção", "SEÇÃO"));
  EXPECT_TRUE(rtl::SameText("abc", "ABC"));
  EXPECT_LT(rtl::CompareText("abc", "ABD"), 0);
  EXPECT_GT(rtl::CompareText("abcd", "ABC"), 0);
}

TEST(Text, AnsiSameTextAgreesWithComparingUpperCases) {
  // Pieces of plain ASCII, letters of two bytes, a lone broken byte and a dotless i whose upper
  // case is left alone: every pair of short texts made of them.
  const std::vector<std::string> pieces = {"a", "A", "z",    "[", "ç", "Ç",
                                           "ÿ", "Ÿ", "\xFF", "ı", "I"};
  std::vector<std::string> texts = {""};
  for (size_t from = 0, level = 0; level < 3; ++level) {
    // Fixed before the vector grows, so each round extends only the texts of the previous length:
    // 1, 11, 121 and 1331 texts, 1464 in all.
    const size_t to = texts.size();
    for (size_t i = from; i < to; ++i)
      for (const std::string& p : pieces) texts.push_back(texts[i] + p);
    from = to;
  }
  int disagreements = 0, equal = 0;
  // The strides of 3 and 2 thin the full square to 488 by 732, or 357216 pairs.
  for (size_t i = 0; i < texts.size(); i += 3)
    for (size_t j = 0; j < texts.size(); j += 2) {
      const bool expected = rtl::AnsiUpperCase(texts[i]) == rtl::AnsiUpperCase(texts[j]);
      if (rtl::AnsiSameText(texts[i], texts[j]) != expected) ++disagreements;
      if (expected) ++equal;
    }
  EXPECT_EQ(disagreements, 0);
  EXPECT_GT(equal, 100);
}

TEST(Text, TrimReplacePosCopy) {
  EXPECT_EQ(rtl::Trim(" \t\r\nabc \x01"), "abc");
  EXPECT_EQ(rtl::TrimLeft("  a "), "a ");
  EXPECT_EQ(rtl::TrimRight("  a \n"), "  a");
  EXPECT_EQ(rtl::Trim(" ção "), "ção");
  // By default case matters and all matches are replaced; the fourth argument set to false stops
  // after the first, and the fifth ignores case. The search resumes behind each match and does not
  // look at its own output, so "aaaa" becomes "aa", not "a".
  EXPECT_EQ(rtl::StringReplace("aXbxc", "x", "-"), "aXb-c");
  EXPECT_EQ(rtl::StringReplace("aXbxc", "x", "-", true, true), "a-b-c");
  EXPECT_EQ(rtl::StringReplace("aaa", "a", "b", false), "baa");
  EXPECT_EQ(rtl::StringReplace("aaaa", "aa", "a"), "aa");
  EXPECT_EQ(rtl::StringReplace("abc", "", "x"), "abc");
  // Positions count from 1, which leaves 0 free to mean not found. Copy counts the same way and
  // takes index 0 as 1.
  EXPECT_EQ(rtl::Pos("b", "abcb"), 2u);
  EXPECT_EQ(rtl::Pos("b", "abcb", 3), 4u);
  EXPECT_EQ(rtl::Pos("b", "abcb", 5), 0u);
  EXPECT_EQ(rtl::Pos("", "abc"), 0u);
  EXPECT_EQ(rtl::Copy("abcdef", 2, 3), "bcd");
  EXPECT_EQ(rtl::Copy("abcdef", 0, 2), "ab");
  EXPECT_EQ(rtl::Copy("abcdef", 5, 100), "ef");
  EXPECT_EQ(rtl::Copy("abcdef", 7, 1), "");
  EXPECT_EQ(rtl::Copy("abcdef", 2, -1), "");
}

TEST(Text, IntegerText) {
  struct Case {
    const char* text;
    bool ok;
    long long value;
  };
  // The lowest value is written as a subtraction because 9223372036854775808 does not fit a long
  // long literal; as input without its minus sign it is refused, not wrapped.
  const Case cases[] = {
      {"42", true, 42},
      {"  -42 ", true, -42},
      {"+7", true, 7},
      {"$1F", true, 31},
      {"0x1f", true, 31},
      {"-$10", true, -16},
      {"9223372036854775807", true, 9223372036854775807LL},
      {"-9223372036854775808", true, -9223372036854775807LL - 1},
      {"9223372036854775808", false, 0},
      {"", false, 0},
      {"-", false, 0},
      {"$", false, 0},
      {"0x", false, 0},
      {"1 2", false, 0},
      {"1.0", false, 0},
      {"12a", false, 0},
  };
  for (const Case& c : cases) {
    long long v = -99;
    EXPECT_EQ(rtl::TryStrToInt64(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
    EXPECT_EQ(rtl::StrToInt64Def(c.text, -99), c.ok ? c.value : -99) << c.text;
  }
  // Fits 64 bits but not 32, so the default comes back.
  EXPECT_EQ(rtl::StrToIntDef("3000000000", 5), 5);
  EXPECT_EQ(rtl::StrToInt("-2147483648"), -2147483647 - 1);
  EXPECT_EQ(rtl::IntToStr(-5), "-5");
  // The second argument is a minimum width: short numbers get leading zeros, longer ones keep all
  // their digits.
  EXPECT_EQ(rtl::IntToHex(255, 4), "00FF");
  EXPECT_EQ(rtl::IntToHex(0, 0), "0");
  EXPECT_EQ(rtl::IntToHex(0xABCDEF, 2), "ABCDEF");
}

}  // namespace
