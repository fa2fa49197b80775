#include "platform/locale/Collation.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/locale/WideText.h"
#include "platform/rtl/Text.h"

namespace locale {
namespace {

std::vector<std::string> ReadLines(const std::string& name) {
  std::ifstream in(std::string(TRELM_TEST_DIR) + "/fixtures/" + name);
  EXPECT_TRUE(in) << name;
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

int Wide(const std::string& a, const std::string& b, uint32_t flags = 0) {
  const std::u16string x = Utf8ToUtf16(a), y = Utf8ToUtf16(b);
  return CompareWide(UserDefaultLocale, flags, x.c_str(), -1, y.c_str(), -1);
}

int Ansi(const std::string& a, const std::string& b, uint32_t flags = 0) {
  const std::string x = Utf16ToCp1252(Utf8ToUtf16(a)), y = Utf16ToCp1252(Utf8ToUtf16(b));
  return CompareAnsi(UserDefaultLocale, flags, x.c_str(), -1, y.c_str(), -1);
}

// The word list (accents, case, hyphens, blanks, digits, ordinals) sorts into the order the
// table was generated from, ANSI and wide alike.
TEST(Collation, PortugueseWordListSortsToItsCommittedOrder) {
  std::vector<std::string> words = ReadLines("palavras.txt");
  const std::vector<std::string> expected = ReadLines("palavras_ordenadas.txt");
  ASSERT_EQ(words.size(), 87u);
  ASSERT_NE(words, expected);
  std::vector<std::string> wide = words, ansi = words;
  std::stable_sort(wide.begin(), wide.end(),
                   [](const auto& a, const auto& b) { return Wide(a, b) == crLessThan; });
  std::stable_sort(ansi.begin(), ansi.end(),
                   [](const auto& a, const auto& b) { return Ansi(a, b) == crLessThan; });
  EXPECT_EQ(wide, expected);
  EXPECT_EQ(ansi, expected);
  // A total order: neighbours differ, and swapping them swaps the answer.
  for (size_t i = 1; i < expected.size(); ++i) {
    EXPECT_EQ(Wide(expected[i - 1], expected[i]), crLessThan) << expected[i];
    EXPECT_EQ(Wide(expected[i], expected[i - 1]), crGreaterThan) << expected[i];
  }
}

TEST(Collation, TableIsPinnedAndNoIcuIsLoaded) {
  EXPECT_EQ(CollationTableChecksum(), 0xf3d7eefe77e6e6dbull)
      << std::hex << CollationTableChecksum();
  std::ifstream maps("/proc/self/maps");
  std::stringstream text;
  text << maps.rdbuf();
  EXPECT_EQ(text.str().find("libicu"), std::string::npos);
}

TEST(Collation, LevelsCaseAndLengths) {
  struct Case {
    const char* a;
    const char* b;
    uint32_t flags;
    int answer;
  } cases[] = {
      {"abc", "ABC", 0, crLessThan},  // lower before upper
      {"abc", "ABC", cfIgnoreCase, crEqual},
      {"ação", "AÇÃO", cfIgnoreCase, crEqual},
      {"a", "á", cfIgnoreCase, crLessThan},  // accents still count
      {"áb", "ac", 0, crLessThan},           // base letters decide before accents
      {"a-b", "ab", 0, crLessThan},          // punctuation is significant
      {"a\x01"
       "b",
       "ab", 0, crEqual},  // controls are ignorable
      {"", "", 0, crEqual},
      {"", "a", 0, crLessThan},
      {"z", "α", 0, crLessThan},  // outside the table: after it, by code point
      {"α", "β", 0, crLessThan},
      {"Ω", "ω", cfIgnoreCase, crEqual},
      {"ÿ", "Ÿ", cfIgnoreCase, crEqual},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Wide(c.a, c.b, c.flags), c.answer) << c.a << " " << c.b;
    const int mirrored = c.answer == crEqual ? crEqual : 4 - c.answer;
    EXPECT_EQ(Wide(c.b, c.a, c.flags), mirrored) << c.b << " " << c.a;
  }
  EXPECT_EQ(Ansi("ação", "AÇÃO", cfIgnoreCase), crEqual);
  EXPECT_EQ(Ansi("œ", "Œ", cfIgnoreCase), crEqual);
  // Explicit lengths cut the texts.
  EXPECT_EQ(CompareAnsi(UserDefaultLocale, 0, "abX", 2, "abY", 2), crEqual);
  EXPECT_EQ(CompareAnsi(UserDefaultLocale, 0, "abX", 3, "abY", -1), crLessThan);
  EXPECT_EQ(CompareWide(UserDefaultLocale, cfIgnoreCase, u"ABc", 2, u"abD", 2), crEqual);
  // Unknown locales, flags and lengths fail.
  EXPECT_EQ(CompareAnsi(0x0409, 0, "a", -1, "b", -1), crFailed);
  EXPECT_EQ(CompareWide(UserDefaultLocale, 0x10, u"a", -1, u"b", -1), crFailed);
  EXPECT_EQ(CompareWide(UserDefaultLocale, 0, u"a", -2, u"b", -1), crFailed);
}

// Texts of ASCII characters take a table of their weights; the answer is the one the walk over
// the collation elements gives (the wide comparison always walks), for every pair and both case
// rules.
TEST(Collation, AsciiTextsCompareAsTheElementWalkDoes) {
  std::mt19937 rng(1252);
  const std::string alphabet =
      std::string("aAbBcCzZ09 -_.,'/") + '\t' + '\x01' + '\x7f' + "~{}" + "ae" + "AE";
  auto text = [&] {
    std::string t;
    for (size_t i = 0, n = rng() % 7; i < n; ++i) t += alphabet[rng() % alphabet.size()];
    return t;
  };
  for (int k = 0; k < 20000; ++k) {
    const std::string a = text(), b = rng() % 4 == 0 ? a + text() : text();
    const std::u16string wa(a.begin(), a.end()), wb(b.begin(), b.end());
    for (uint32_t flags : {0u, locale::cfIgnoreCase}) {
      ASSERT_EQ(
          locale::CompareAnsi(locale::PortugueseBrazilLocale, flags, a.data(),
                              static_cast<int>(a.size()), b.data(), static_cast<int>(b.size())),
          locale::CompareWide(locale::PortugueseBrazilLocale, flags, wa.data(),
                              static_cast<int>(wa.size()), wb.data(), static_cast<int>(wb.size())))
          << "'" << a << "' '" << b << "' " << flags;
    }
  }
}

// Sort keys order texts as the comparison does, equal keys for equal texts: random texts over
// ASCII (the table's quick way), accented and other Windows-1252 bytes, ignorables, expansions
// and bytes no character stands for, and texts that begin one another.
TEST(Collation, AnsiSortKeysOrderAsTheComparisonDoes) {
  std::mt19937 rng(5656);
  const std::string alphabet = std::string("aAbBeEzZ09 -.'") + '\x01' + '\x7f' + "\xe1\xc1\xe7" +
                               "\xc7\xe6\xc6\xdf\x81\x9d\xa0\xff\x80\x8c\x9c";
  auto text = [&] {
    std::string t;
    for (size_t i = 0, n = rng() % 6; i < n; ++i)
      t += rng() % 8 == 0 ? static_cast<char>(rng() % 256) : alphabet[rng() % alphabet.size()];
    return t;
  };
  auto sign = [](const std::string& x, const std::string& y) {
    const int c = x.compare(y);
    return c < 0 ? crLessThan : c > 0 ? crGreaterThan : crEqual;
  };
  for (int k = 0; k < 20000; ++k) {
    // A zero byte ends a text that is read up to it.
    std::string a = text(), b = rng() % 4 == 0 ? a + text() : text();
    a.erase(std::find(a.begin(), a.end(), '\0'), a.end());
    b.erase(std::find(b.begin(), b.end(), '\0'), b.end());
    for (uint32_t flags : {0u, cfIgnoreCase}) {
      std::string ka = "kept", kb;
      ASSERT_TRUE(AppendSortKeyAnsi(flags, a.c_str(), -1, ka));
      ASSERT_TRUE(AppendSortKeyAnsi(flags, b.data(), static_cast<int>(b.size()), kb));
      ASSERT_EQ(ka.substr(0, 4), "kept");
      ASSERT_EQ(sign(ka.substr(4), kb),
                CompareAnsi(UserDefaultLocale, flags, a.c_str(), -1, b.c_str(), -1))
          << "'" << a << "' '" << b << "' " << flags;
    }
  }
  // The word list sorts by its keys into the committed order.
  std::vector<std::pair<std::string, std::string>> keyed;
  for (const std::string& w : ReadLines("palavras.txt")) {
    std::string key;
    const std::string ansi = Utf16ToCp1252(Utf8ToUtf16(w));
    ASSERT_TRUE(AppendSortKeyAnsi(0, ansi.c_str(), -1, key));
    keyed.emplace_back(key, w);
  }
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& x, const auto& y) { return x.first < y.first; });
  std::vector<std::string> sorted;
  for (const auto& [key, w] : keyed) sorted.push_back(w);
  EXPECT_EQ(sorted, ReadLines("palavras_ordenadas.txt"));
  std::string unchanged = "x";
  EXPECT_FALSE(AppendSortKeyAnsi(0x10, "a", -1, unchanged));
  EXPECT_EQ(unchanged, "x");
}

// The keys are stored in index pages: not a byte of them may change. The keys of a fixed corpus
// (every byte alone, and random texts of ASCII, accented letters, ignorables, expansions and
// bytes no character stands for, both case rules) fold into the value the keys had when indexes
// were first written with them.
TEST(Collation, AnsiSortKeysKeepTheirBytes) {
  std::mt19937 rng(1252056);
  const std::string alphabet = std::string("aAbBcCeEoOzZ09 -.,'/\x01\x7f\t") +
                               "\xe1\xc1\xe9\xc9\xe3\xc3\xf5\xd5\xe7\xc7\xea\xca\xf4\xd4\xfc" +
                               "\xe6\xc6\xdf\x9c\x8c\x81\x9d\xa0\xff\x80\x99";
  std::vector<std::string> texts;
  for (int c = 1; c < 256; ++c) texts.emplace_back(1, static_cast<char>(c));
  // Half of ASCII alone, which takes the quick way.
  const std::string ascii = "aAbBcCeEoOzZ09 -.,'/\x01\x7f\t~{}_";
  for (int k = 0; k < 20000; ++k) {
    std::string t;
    for (size_t i = 0, n = rng() % 48; i < n; ++i)
      t += k % 2 == 0       ? ascii[rng() % ascii.size()]
           : rng() % 6 == 0 ? static_cast<char>(1 + rng() % 255)
                            : alphabet[rng() % alphabet.size()];
    texts.push_back(t);
  }
  uint64_t h = 0xCBF29CE484222325ull;
  auto mix = [&](unsigned char c) {
    h ^= c;
    h *= 0x100000001B3ull;
  };
  for (const std::string& t : texts)
    for (uint32_t flags : {0u, locale::cfIgnoreCase}) {
      std::string key;
      if (!locale::AppendSortKeyAnsi(flags, t.data(), static_cast<int>(t.size()), key)) key = "-";
      for (int b = 0; b < 4; ++b) mix(static_cast<unsigned char>(key.size() >> (8 * b)));
      for (char c : key) mix(static_cast<unsigned char>(c));
    }
  EXPECT_EQ(h, 0xb7f55a4000cf5a92ull);
}

// The start of a key is the start of the whole key, byte for byte, for every length asked:
// plain and accented names, case variants, blanks and ignorables, expansions, bytes no
// character stands for, long texts, texts ended by a zero byte, and random texts.
TEST(Collation, AnsiSortKeyStartsAreTheWholeKeysStart) {
  std::vector<std::string> texts = {"",
                                    "a",
                                    "Transportes Xavier 12345",
                                    "TRANSPORTES xavier 12345",
                                    "  Silva   Souza  ",
                                    "Jos\xe9 Ant\xf4nio da Concei\xe7\xe3o",
                                    "\xc1GUA \xc9 \xd3TIMA \xc7",
                                    std::string("\xc6sir \x9c\x8cuvre Stra\xdf") + "e",
                                    std::string("a\x01") + "b\x7f\tc",
                                    "\x81\x8d\x8f\x90\x9d",
                                    "caf\xe9 cafe CAF\xc9",
                                    std::string(300, 'Z') + "\xe1" + std::string(40, ' '),
                                    std::string(120, 'q')};
  std::mt19937 rng(2056);
  for (int k = 0; k < 600; ++k) {
    std::string t;
    for (size_t i = 0, n = rng() % 40; i < n; ++i)
      t += rng() % 3 == 0 ? static_cast<char>(rng() % 256) : "aAeE zZ09-.\xe1"[rng() % 13];
    texts.push_back(t);
  }
  for (const std::string& text : texts) {
    for (uint32_t flags : {0u, cfIgnoreCase}) {
      // A text is read up to its first zero byte, or as long as it is given.
      for (const int length : {-1, static_cast<int>(text.size())}) {
        std::string whole;
        const bool made = AppendSortKeyAnsi(flags, text.c_str(), length, whole);
        // The whole key written in place: where it fits it is written, else its length is
        // given; nothing is written past the room either way.
        const int wholeSize = made ? static_cast<int>(whole.size()) : 0;
        for (const int room :
             {0, wholeSize - 1, wholeSize, wholeSize + 5, 4 * static_cast<int>(text.size()) + 4}) {
          if (room < 0) continue;
          std::string out(static_cast<size_t>(room) + 1, '#');
          const int size = SortKeyAnsi(flags, text.c_str(), length, out.data(), room);
          ASSERT_EQ(size, made ? wholeSize : -1) << "'" << text << "' " << flags << " " << room;
          if (made && size <= room)
            ASSERT_EQ(out.substr(0, static_cast<size_t>(size)), whole) << "'" << text << "'";
          ASSERT_EQ(out[static_cast<size_t>(room)], '#')
              << "'" << text << "' written past the room";
        }
        for (int most = 0; most <= static_cast<int>(whole.size()) + 2; ++most) {
          std::string start(static_cast<size_t>(most) + 1, '#');
          const int written = SortKeyStartAnsi(flags, text.c_str(), length, start.data(), most);
          if (!made) {
            ASSERT_EQ(written, -1) << "'" << text << "'";
            continue;
          }
          ASSERT_EQ(written, std::min(most, static_cast<int>(whole.size())))
              << "'" << text << "' " << flags << " " << most;
          ASSERT_EQ(start.substr(0, static_cast<size_t>(written)),
                    whole.substr(0, static_cast<size_t>(written)))
              << "'" << text << "' " << flags << " " << most;
          ASSERT_EQ(start[static_cast<size_t>(written)], '#') << "written past what it said";
        }
      }
    }
  }
  // Every byte has a key, alone and after others, so that a start made without reading the
  // whole text never hides a text without one.
  for (int c = 1; c < 256; ++c) {
    const std::string text = std::string("Transportes Xavier ") + static_cast<char>(c);
    for (uint32_t flags : {0u, cfIgnoreCase}) {
      std::string key;
      EXPECT_TRUE(AppendSortKeyAnsi(flags, text.c_str() + 19, -1, key)) << c;
      EXPECT_TRUE(AppendSortKeyAnsi(flags, text.c_str(), -1, key)) << c;
    }
  }
  char out[4];
  EXPECT_EQ(SortKeyStartAnsi(0x10, "a", -1, out, 4), -1);
  EXPECT_EQ(SortKeyStartAnsi(0, "a", -2, out, 4), -1);
  EXPECT_EQ(SortKeyStartAnsi(0, "a", -1, out, -1), -1);
  EXPECT_EQ(SortKeyAnsi(0x10, "a", -1, out, 4), -1);
  EXPECT_EQ(SortKeyAnsi(0, "a", -2, out, 4), -1);
  EXPECT_EQ(SortKeyAnsi(0, "a", -1, out, -1), -1);
}

TEST(Collation, SimpleCaseMaps) {
  std::u16string text = Utf8ToUtf16("ação ÿ ǆ ß ω straße 𐐨");
  const size_t n = text.size();
  EXPECT_EQ(UpperBuffWide(text.data(), uint32_t(n)), n);
  EXPECT_EQ(Utf16ToUtf8(text), "AÇÃO Ÿ Ǆ ß Ω STRAßE 𐐨");  // one-to-one only; surrogates stay
  EXPECT_EQ(LowerBuffWide(text.data(), uint32_t(n)), n);
  EXPECT_EQ(Utf16ToUtf8(text), "ação ÿ ǆ ß ω straße 𐐨");
  EXPECT_EQ(SimpleLower(U'Ǆ'), U'ǆ');
  EXPECT_EQ(SimpleUpper(U'ǅ'), U'Ǆ');
}

TEST(WideText, Conversions) {
  EXPECT_EQ(Utf16ToCp1252(Utf8ToUtf16("ação € Œ ™ α")), "a\xE7\xE3o \x80 \x8C \x99 ?");
  EXPECT_EQ(Utf16ToUtf8(Cp1252ToUtf16("a\xE7\xE3o \x80")), "ação €");
  EXPECT_EQ(Utf8ToUtf16("𐐨"), std::u16string(u"\xD801\xDC28"));
  // A letter pasted decomposed is stored as the code page's letter, whichever road the text
  // comes by: the same bytes from UTF-16 as from UTF-8.
  for (const std::string text :
       {"Sa\u0303o Joa\u0303o", "c\u0327 C\u0327 e\u0301 Y\u0308 n\u0303 s\u030C",
        "x\u0301 a\u0301\u0301 \u0301a 😀a\u0303 ã\u0303", "ação € Œ"}) {
    EXPECT_EQ(Utf16ToCp1252(Utf8ToUtf16(text)), rtl::Utf8ToCp1252(text)) << text;
  }
  EXPECT_EQ(Utf16ToCp1252(Utf8ToUtf16("Sa\u0303o c\u0327 x\u0301")), "S\xE3o \xE7 x?");
  EXPECT_EQ(Utf16ToCp1252(std::u16string(u"a\u0303\xD800")), "\xE3?");
  EXPECT_EQ(Utf16ToUtf8(std::u16string(u"a\xD801"
                                       "b")),
            "a\xEF\xBF\xBD"
            "b");
}

}  // namespace
}  // namespace locale
