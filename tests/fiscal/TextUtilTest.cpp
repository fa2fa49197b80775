/*
 * Checks the fiscal text helpers: filling and cutting, character filters, line breaks and tags,
 * accents, splitting, number and date conversion, and copying of regional settings. Most tests
 * walk a table of inputs and expected results; two take their expectations from a Python run
 * instead, so the helpers are not judged by their own tables. The number and date tests repeat
 * their checks while different format settings are in force, because results must follow the
 * arguments and not the process-wide settings. Python must be available for the two oracle tests.
 */
#include "fiscal/TextUtil.h"

#include <gtest/gtest.h>

#include <limits>
#include <sstream>

#include "platform/rtl/Exception.h"
#include "platform/rtl/Text.h"
#include "tests/support/PythonOracle.h"

namespace {

using namespace fiscal;
using rtl::EncodeDate;
using rtl::EncodeDateTime;

// Sets only the two separators; the other fields stay as a default-constructed TFormatSettings
// leaves them.
rtl::TFormatSettings DotSettings() {
  rtl::TFormatSettings fs;
  fs.DecimalSeparator = '.';
  fs.ThousandSeparator = ',';
  return fs;
}

std::vector<std::string> Items(const rtl::TStringList& list) {
  return list.Items();
}

// Widths count characters, not bytes: "ação" is six bytes in UTF-8 but four characters, so width 6
// still adds two asterisks and width 2 leaves "aç". A width of zero or less gives an empty text.
TEST(TextUtilFill, FillAndCutCountCharacters) {
  struct Case {
    std::string got, expected;
  };
  // Both fill directions cut from the right when the text is too long, so a number loses its low
  // digits: 12345 at width 3 becomes "123". The integer form fills ahead of the sign, hence "0-5"
  // for -5. The smallest int64_t takes 20 characters with its sign, so width 21 shows one zero and
  // proves that the value is never negated into overflow.
  const Case cases[] = {
      {CompletarADireita("ação", 6, U'*'), "ação**"},
      {CompletarADireita("ação", 2, U'*'), "aç"},
      {CompletarADireita("abc", 3, U' '), "abc"},
      {CompletarADireita("abc", 0, U' '), ""},
      {CompletarADireita("abc", -1, U' '), ""},
      {CompletarADireita("", 2), "  "},
      {CompletarAEsquerda("12345", 3, U'0'), "123"},  // the left part remains
      {CompletarAEsquerda("7", 3, U'0'), "007"},
      {CompletarAEsquerda("ação", 6, U'ç'), "ççação"},
      {CompletarAEsquerda("ação", 3, U'0'), "açã"},
      {PreencherComZeros(" \t12\r\n", 5), "00012"},
      {PreencherComZeros("123456", 3), "123"},
      {PreencherComZeros("", 2), "00"},
      {InteiroComZeros(-5, 3), "0-5"},
      {InteiroComZeros(12345, 3), "123"},
      {InteiroComZeros(42, 6), "000042"},
      {InteiroComZeros(std::numeric_limits<int64_t>::min(), 21), "0-9223372036854775808"},
      {RemoverZerosAEsquerda("000"), "0"},
      {RemoverZerosAEsquerda(""), ""},
      {RemoverZerosAEsquerda("00120"), "120"},
      {RemoverZerosAEsquerda("0"), "0"},
      {RemoverZerosAEsquerda(" 01"), " 01"},
      {Espacos(3), "   "},
      {Espacos(0), ""},
      {Espacos(-2), ""},
      {TextoOuPadrao("  ", "def", true), "def"},
      {TextoOuPadrao("  ", "def", false), "  "},
      {TextoOuPadrao(" x ", "def", true), " x "},  // returned untrimmed
      {TextoOuPadrao("", "def", false), "def"},
  };
  // The texts are already computed when the table is built, so a failure can only be traced back
  // by its index.
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(cases[i].got, cases[i].expected) << "case " << i;
}

// Going up to 299 passes the end of Latin-1, so accented letters and other non-ASCII characters
// are shown to belong to none of the classes.
TEST(TextUtilTests, CharacterClassesMatchPythonAsciiSets) {
  const auto lines = testsupport::Lines(testsupport::RunPython(R"(
import string
for c in range(300):
    ch = chr(c)
    print(int(ch in string.ascii_letters), int(ch in string.digits), int(ch in string.hexdigits))
)"));
  // Must be an ASSERT: the loop below indexes the lines by code, and a short answer from Python
  // would make it read past the end.
  ASSERT_EQ(lines.size(), 300u);
  for (char32_t c = 0; c < 300; ++c) {
    std::istringstream in(lines[c]);
    int letter = 0, digit = 0, hex = 0;
    in >> letter >> digit >> hex;
    EXPECT_EQ(EhLetra(c), letter == 1) << static_cast<int>(c);
    EXPECT_EQ(EhDigito(c), digit == 1) << static_cast<int>(c);
    EXPECT_EQ(EhLetraOuDigito(c), letter == 1 || digit == 1) << static_cast<int>(c);
    EXPECT_EQ(EhHexadecimal(c), hex == 1) << static_cast<int>(c);
  }
}

TEST(TextUtilTests, TextTestsAndFilters) {
  // The two whole-text tests differ on empty input: it is not numeric, yet it counts as
  // hexadecimal. Code that needs at least one hexadecimal digit has to check for emptiness itself.
  EXPECT_TRUE(TextoEhNumerico("0123"));
  EXPECT_FALSE(TextoEhNumerico(""));
  EXPECT_FALSE(TextoEhNumerico("12 "));
  EXPECT_FALSE(TextoEhNumerico("-1"));
  EXPECT_FALSE(TextoEhNumerico("１"));  // a full-width digit is no digit here
  EXPECT_TRUE(TextoEhHexadecimal(""));
  EXPECT_TRUE(TextoEhHexadecimal("09afAF"));
  EXPECT_FALSE(TextoEhHexadecimal("0x1"));
  // Only ASCII characters pass the filters: the superscript two is dropped here, and "Ação"
  // shrinks to "Ao" below because its accented letters are removed, not replaced.
  EXPECT_EQ(ExtrairDigitos("CNPJ: 12.345/0001-99 ²"), "12345000199");
  EXPECT_EQ(ExtrairAlfanumericos("Ação-12 b_C"), "Ao12bC");
  EXPECT_TRUE(TextoVazio(""));
  // Emptiness is literal, with no trimming, so a single blank counts as filled.
  EXPECT_FALSE(TextoVazio(" "));
  EXPECT_TRUE(TextoPreenchido(" "));
  // Zero is compared exactly, without a tolerance: negative zero passes, while a value as small as
  // 1e-300 does not.
  EXPECT_TRUE(ValorZero(0.0));
  EXPECT_TRUE(ValorZero(-0.0));
  EXPECT_FALSE(ValorZero(1e-300));
  EXPECT_TRUE(ValorNaoZero(1e-300));
  EXPECT_TRUE(InteiroZero(0));
  EXPECT_FALSE(InteiroZero(-1));
}

TEST(TextUtilTransform, LineBreaksOccurrencesAndTags) {
  struct Case {
    std::string got, expected;
  };
  // CR LF counts as one break but a lone CR counts too, so "a\r\r\nb" holds two breaks and gives
  // "a;;b". A tag runs from the nearest "<" before a ">", which is why "a<<b>>c" loses only "<b>"
  // and the outer pair remains. A "<" or ">" without its partner stays.
  const Case cases[] = {
      {TrocarQuebrasDeLinha("a\r\nb\rc\nd", "|"), "a|b|c|d"},
      {TrocarQuebrasDeLinha("a\r\r\nb", ";"), "a;;b"},
      {TrocarQuebrasDeLinha("a\r\nb", "\n"), "a\nb"},
      {TrocarQuebrasDeLinha("a\nb", "\r\n"), "a\r\nb"},
      {TrocarQuebrasDeLinha(" \r\n\t ", "|"), " \r\n\t "},  // blank: unchanged
      {TrocarQuebrasDeLinha("", "|"), ""},
      {RemoverOcorrencias("ab", "xabyab"), "xy"},
      {RemoverOcorrencias("AB", "xab"), "xab"},
      {RemoverOcorrencias("", "abc"), "abc"},
      {RemoverOcorrencias("ção", "açãoção"), "a"},
      {RemoverTags("a<b>c"), "ac"},
      {RemoverTags("x <y <z>"), "x <y "},
      {RemoverTags("1 < 2"), "1 < 2"},
      {RemoverTags("a > b"), "a > b"},
      {RemoverTags("<p>Olá <b>mundo</b></p>"), "Olá mundo"},
      {RemoverTags("<a>"), ""},
      {RemoverTags("a<<b>>c"), "a<>c"},
      {TextoNativo("ção"), "ção"},
  };
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(cases[i].got, cases[i].expected) << "case " << i;

  // Positions are one-based and 0 means not found, also for an empty search text. Matches may
  // overlap: in "aaa" the last "aa" starts at 2.
  EXPECT_EQ(UltimaPosicao("aa", "aaa"), 2);
  EXPECT_EQ(UltimaPosicao("c", "abcabc"), 6);
  EXPECT_EQ(UltimaPosicao("x", "abc"), 0);
  EXPECT_EQ(UltimaPosicao("", "abc"), 0);
  EXPECT_EQ(UltimaPosicao("abcd", "abc"), 0);
  // "ã" takes two bytes in UTF-8, so "b" is at 3, where a count of characters would give 2.
  EXPECT_EQ(UltimaPosicao("b", "ãb"), 3);  // byte positions
}

TEST(TextUtilTransform, RemoverAcentuacaoExample) {
  EXPECT_EQ(RemoverAcentuacao("Ação São Paulo\tº"), "Acao Sao Paulo  ");
  // Backspace, line feed and carriage return survive, while 0x7F becomes a blank. The literal is
  // split because "e" is a hexadecimal digit and would otherwise be read as part of the \x7F
  // escape.
  EXPECT_EQ(RemoverAcentuacao("a\bb\nc\rd\x7F"
                              "e"),
            "a\bb\nc\rd e");
  // Characters the code page lacks become its substitute; broken UTF-8 does too.
  EXPECT_EQ(RemoverAcentuacao("ŝ中😀"), "???");
  // 0xC3 opens a two-byte sequence that "(" cannot complete. Only the broken lead byte turns into
  // "?"; the "(" after it must not be swallowed.
  EXPECT_EQ(RemoverAcentuacao("a\xC3(b"), "a?(b");
  // These three exist in the code page, below byte 192, so they become blanks and not the "?"
  // given to characters the page lacks.
  EXPECT_EQ(RemoverAcentuacao("€ŒŸ"), "   ");
}

TEST(TextUtilTransform, RemoverAcentuacaoOverEveryCodePageByte) {
  // python's cp1252 codec places the characters; NFD takes the accents off independently of our
  // table; the letters without a decomposition follow the house table.
  const auto lines = testsupport::Lines(testsupport::RunPython(R"(
import unicodedata
special = {'Æ': 'A', 'Ð': 'D', '×': 'x', 'Ø': '0', 'Þ': 'b', 'ß': 'B',
           'æ': 'a', 'ð': 'o', '÷': '/', 'ø': '0', 'þ': 'b'}
for b in range(256):
    try:
        ch = bytes([b]).decode('cp1252')
    except UnicodeDecodeError:
        ch = chr(b)  # undefined byte: the C1 control of the same value
    if b >= 192:
        out = special.get(ch) or unicodedata.normalize('NFD', ch)[0]
    else:
        out = ch if b in (8, 10, 13) or 32 <= b <= 126 else ' '
    assert len(out) == 1 and 32 <= ord(out) <= 126 or out in '\b\n\r'
    print(b, ord(ch), ord(out))
)"));
  // Guards against a script that failed or stopped early, which would otherwise let the loop pass
  // with few or no checks.
  ASSERT_EQ(lines.size(), 256u);
  for (const std::string& line : lines) {
    std::istringstream in(line);
    int byte = 0, cp = 0, out = 0;
    in >> byte >> cp >> out;
    // Checking the decoding of the byte first tells a wrong code page table apart from a wrong
    // accent replacement when the next check fails.
    EXPECT_EQ(rtl::Cp1252ToUnicode(static_cast<unsigned char>(byte)), static_cast<char32_t>(cp))
        << byte;
    std::string text;
    // The function takes UTF-8, so the code point is encoded first; a raw byte of 128 or more
    // would be treated as broken text.
    rtl::Utf8Append(text, static_cast<char32_t>(cp));
    EXPECT_EQ(RemoverAcentuacao(text), std::string(1, static_cast<char>(out))) << "byte " << byte;
  }
}

TEST(TextUtilTransform, NomearCaracteresDeControle) {
  const char raw[] =
      "\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x11\x15\x1B\x1C\x1D\x1E\x1F"
      " A~\x7F\x80\xC3\xFF";
  // The length is given explicitly because the data starts with a NUL, at which a pointer-only
  // constructor would stop and yield an empty string. The minus one drops the literal's own
  // terminator.
  const std::string bytes(raw, sizeof raw - 1);
  // Input is handled byte by byte, not as UTF-8: 0xC3 appears as [195], and 0xFF as [255] rather
  // than a negative number. Control bytes without a name here show their decimal value, such as
  // [4], and the range from blank to "~" passes unchanged.
  EXPECT_EQ(NomearCaracteresDeControle(bytes),
            "[NUL][SOH][STX][ETX][4][ENQ][ACK][7][BS][TAB][LF][11][FF][CR][14][WAK][NAK][ESC]"
            "[FS][GS][30][31] A~[127][128][195][255]");
  EXPECT_EQ(NomearCaracteresDeControle(""), "");
}

TEST(TextUtilTransform, DelimiterDetectionAndPlainSplitting) {
  EXPECT_EQ(DetectarDelimitador("a|b;c"), ';');  // the candidates' order decides
  EXPECT_EQ(DetectarDelimitador("a,b|c"), ',');
  EXPECT_EQ(DetectarDelimitador("a|b"), '|');
  // A blank is the answer when no candidate occurs, so a caller cannot take it as proof that the
  // text contains one.
  EXPECT_EQ(DetectarDelimitador("abc"), ' ');
  EXPECT_EQ(DetectarDelimitador(""), ' ');
  EXPECT_EQ(DetectarDelimitador("a\tb;c", "\t;"), '\t');

  struct Case {
    const char* text;
    char delimiter;
    std::vector<std::string> fields;
  };
  const Case cases[] = {
      {"a;b;c", ';', {"a", "b", "c"}},
      {"a", ';', {"a"}},
      {"a;;b;", ';', {"a", "", "b", ""}},
      {";", ';', {"", ""}},
      {" x y ;z", ';', {" x y ", "z"}},                         // blanks neither split nor vanish
      {"a\"b;\"c\";d\"\"e", ';', {"a\"b", "\"c\"", "d\"\"e"}},  // quotes kept as written
      {"\"a;b\"", ';', {"\"a", "b\""}},
      {"1,2|3", '|', {"1,2", "3"}},
  };
  for (const Case& c : cases) {
    rtl::TStringList list;
    // An entry placed beforehand shows that splitting appends to the list without clearing it, and
    // that the returned count covers the new fields only.
    list.Add("kept");
    EXPECT_EQ(DividirTextoDelimitado(c.text, c.delimiter, list), static_cast<int>(c.fields.size()))
        << c.text;
    std::vector<std::string> expected = {"kept"};
    expected.insert(expected.end(), c.fields.begin(), c.fields.end());
    EXPECT_EQ(Items(list), expected) << c.text;
  }
  // Empty text gives no field at all, unlike "a", which gives one, and ";", which gives two empty
  // ones.
  rtl::TStringList list;
  EXPECT_EQ(DividirTextoDelimitado("", ';', list), 0);
  EXPECT_EQ(list.Count(), 0);
}

TEST(TextUtilTransform, WholeEntriesOfAFramedList) {
  constexpr std::string_view lista = ".AC.AL.SP.";
  // The result is the zero-based offset of the delimiter in front of the entry: ".AC.AL" fills
  // offsets 0 to 5, so SP is found at 6. "AC.AL" is refused although it stands in the list between
  // delimiters, since an entry may not contain the delimiter. An empty entry and a different
  // letter case are not found either.
  const std::pair<const char*, size_t> casos[] = {
      {"AC", 0},
      {"SP", 6},
      {"A", std::string_view::npos},
      {"C.A", std::string_view::npos},
      {"AC.AL", std::string_view::npos},
      {"", std::string_view::npos},
      {"sp", std::string_view::npos},
  };
  for (const auto& [entrada, posicao] : casos)
    EXPECT_EQ(PosicaoNaListaEmoldurada(lista, entrada, '.'), posicao) << entrada;
  EXPECT_EQ(PosicaoNaListaEmoldurada("|a|b|", "b", '|'), 2u);
}

TEST(TextUtilNumbers, TextoParaNumeroUnderBothSettings) {
  for (const rtl::TFormatSettings& fs : {rtl::TFormatSettings(), DotSettings()}) {
    rtl::ScopedFormatSettings swap(fs);
    const std::string label = std::string("decimal ") + fs.DecimalSeparator;
    EXPECT_DOUBLE_EQ(TextoParaNumero("1,5"), 1.5) << label;
    EXPECT_DOUBLE_EQ(TextoParaNumero("1.5"), 1.5) << label;
    EXPECT_DOUBLE_EQ(TextoParaNumero(" \t-0,25\r\n"), -0.25) << label;
    EXPECT_DOUBLE_EQ(TextoParaNumero("1.5e3"), 1500) << label;
    EXPECT_DOUBLE_EQ(TextoParaNumero("42"), 42) << label;
    // A text with both separators is refused under either setting; "1.234,5" is not read as a
    // grouped number. The error must quote the text as it was given.
    for (const char* bad : {"1.234,5", "1,2.3", "abc", "", "1 000"}) {
      try {
        TextoParaNumero(bad);
        ADD_FAILURE() << label << ": no error for '" << bad << "'";
      } catch (const rtl::EConvertError& e) {
        EXPECT_EQ(e.Message(), "'" + std::string(bad) + "' is not a valid floating point value");
      }
    }
    // The fallback replaces the exception for the same kinds of input, including empty text.
    EXPECT_EQ(TextoParaNumeroOuPadrao("1.234,5", 7), 7) << label;
    EXPECT_EQ(TextoParaNumeroOuPadrao("", 7), 7) << label;
    EXPECT_EQ(TextoParaNumeroOuPadrao("x", -1), -1) << label;
    EXPECT_DOUBLE_EQ(TextoParaNumeroOuPadrao("3,25", 7), 3.25) << label;
  }
}

TEST(TextUtilNumbers, WritingDoesNotDependOnTheSettings) {
  struct Case {
    double value;
    char decimal;
    const char* mask;
    const char* expected;
  };
  // Grouping in the mask is ignored here, so "#,##0.00" still gives "1234,50". An empty mask
  // writes the shortest form, which hides binary noise: 0.1 + 0.2 comes out as "0.3". 0.125 is an
  // exact tie and becomes "0.13", so halves round away from zero and not to the even digit. A
  // negative value that rounds to zero loses its sign.
  const Case numeroParaTexto[] = {
      {1234.5, ',', "#,##0.00", "1234,50"},
      {1234.5, '.', "0.00", "1234.50"},
      {1234.5, '.', "", "1234.5"},
      {12.5, ',', "", "12,5"},
      {3, '.', "#0.00", "3.00"},
      {1e20, '.', "", "1E20"},
      {1.5e-7, '.', "", "1.5E-7"},
      // Scientific only below 0.00001: the band up to 0.0001 stays fixed.
      {0.00001, '.', "", "0.00001"},
      {-1.25e-5, ',', "", "-0,0000125"},
      {9.87654321012345e-5, '.', "", "0.0000987654321012345"},
      {9.99999999999999999e-5, '.', "", "0.0001"},
      {9.5e-6, '.', "", "9.5E-6"},
      {0.1 + 0.2, '.', "", "0.3"},
      {-1234567.891, '.', "#,##0.000", "-1234567.891"},
      {0.125, '.', "0.00", "0.13"},
      {-0.004, '.', "0.00", "0.00"},
      {7.5, '.', "0", "8"},
  };
  // In these masks the comma asks for grouping and the point marks the decimals, while the output
  // uses a point for thousands and a comma for decimals. An empty mask acts as grouping with two
  // decimals.
  const struct {
    double value;
    const char* mask;
    const char* expected;
  } nacional[] = {
      {1234.5, ",0.00", "1.234,50"},
      {1234.5, "", "1.234,50"},
      {0.5, "#,##0.00", "0,50"},
      {-1234567.8, ",0.000", "-1.234.567,800"},
      {1234567.891, "###,###,###,##0.00", "1.234.567,89"},
  };
  for (const rtl::TFormatSettings& fs : {rtl::TFormatSettings(), DotSettings()}) {
    rtl::ScopedFormatSettings swap(fs);
    for (const Case& c : numeroParaTexto)
      EXPECT_EQ(NumeroParaTexto(c.value, c.decimal, c.mask), c.expected)
          << c.mask << " under decimal " << fs.DecimalSeparator;
    for (const auto& c : nacional)
      EXPECT_EQ(FormatarNumeroNacional(c.value, c.mask), c.expected)
          << c.mask << " under decimal " << fs.DecimalSeparator;
    EXPECT_EQ(FormatarNumeroNacional(1234.5), "1.234,50");
    EXPECT_EQ(NumeroParaTexto(2.5, '.', MascaraDecimais(3)), "2.500");
  }
}

TEST(TextUtilNumbers, MasksOfDecimalsAndDisplay) {
  // With zero or negative decimals the mask is a plain "0", even when grouping is asked for.
  EXPECT_EQ(MascaraDecimais(0, true), "0");
  EXPECT_EQ(MascaraDecimais(-1, false), "0");
  EXPECT_EQ(MascaraDecimais(1, false), "0.0");
  EXPECT_EQ(MascaraDecimais(3, false), "0.000");
  EXPECT_EQ(MascaraDecimais(2, true), ",0.00");
  EXPECT_EQ(MascaraDecimais(10, false), "0.0000000000");

  const double v = 1234567.891;
  // The position in this array is the mask index. Only 6 and 7 differ from two decimals, with
  // three and four; the fourth decimal of 1234567.891 is filled with a zero.
  const char* expected[] = {"1.234.567,89", "1.234.567,89", "1.234.567,89",  "1.234.567,89",
                            "1.234.567,89", "1.234.567,89", "1.234.567,891", "1.234.567,8910"};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(FormatarComMascaraPadrao(i, v), expected[i]) << i;
  EXPECT_EQ(FormatarComMascaraPadrao(8, 5), "05%");  // not multiplied by 100
  EXPECT_EQ(FormatarComMascaraPadrao(8, 123.6), "124%");
  // An index outside the table, above or below, falls back to grouping with two decimals instead
  // of failing.
  EXPECT_EQ(FormatarComMascaraPadrao(9, v), "1.234.567,89");
  EXPECT_EQ(FormatarComMascaraPadrao(-1, 0.5), "0,50");
  EXPECT_EQ(FormatarComMascaraPadrao(0, -0.001), "0,00");
}

TEST(TextUtilDates, WritersUseFixedSeparators) {
  // The 500 milliseconds show that seconds are cut, not rounded: the text ends in 09, not 10.
  const rtl::TDateTime v = EncodeDateTime(2018, 3, 5, 14, 7, 9, 500);
  rtl::TFormatSettings odd;
  odd.DateSeparator = '-';
  odd.TimeSeparator = '.';
  for (const rtl::TFormatSettings& fs : {rtl::TFormatSettings(), odd}) {
    rtl::ScopedFormatSettings swap(fs);
    EXPECT_EQ(DataParaTexto(v), "05/03/2018");
    EXPECT_EQ(DataHoraParaTexto(v), "05/03/2018 14:07:09");
    EXPECT_EQ(DataParaTexto(v, "DD/MM/YYYY hh:nn"), "05/03/2018 00:00");  // whole-day part only
    EXPECT_EQ(DataParaTexto(v, "YYYY-MM-DD"), "2018-03-05");
    EXPECT_EQ(DataHoraParaTexto(EncodeDateTime(2018, 12, 31, 23, 59, 59, 0)),
              "31/12/2018 23:59:59");
  }
}

TEST(TextUtilDates, TextoParaDataHora) {
  // Both empty text and "0" stand for the zero date and raise no error, while a lone blank is
  // among the refused texts below.
  EXPECT_EQ(TextoParaDataHora(""), 0);
  EXPECT_EQ(TextoParaDataHora("0"), 0);
  EXPECT_EQ(TextoParaDataHora("05/03/2018"), EncodeDate(2018, 3, 5));
  EXPECT_EQ(TextoParaDataHora(" 05/03/2018 14:07:09 "), EncodeDateTime(2018, 3, 5, 14, 7, 9, 0));
  EXPECT_EQ(TextoParaDataHora("03/05/2018", "MM/DD/YYYY"), EncodeDate(2018, 3, 5));
  // The mask describes only the date; a time after it is still read.
  EXPECT_EQ(TextoParaDataHora("2018/03/05 10:00", "YYYY/MM/DD"),
            EncodeDateTime(2018, 3, 5, 10, 0, 0, 0));
  {
    // The text keeps "/" and ":" while the settings say otherwise.
    rtl::TFormatSettings odd;
    odd.DateSeparator = '-';
    odd.TimeSeparator = '.';
    rtl::ScopedFormatSettings swap(odd);
    EXPECT_EQ(TextoParaDataHora("05/03/2018 14:07"), EncodeDateTime(2018, 3, 5, 14, 7, 0, 0));
  }
  // Refused texts raise an error and are quoted untrimmed, so the blank appears between the
  // quotes. An impossible day such as 31 February is not carried over into March.
  for (const char* bad : {"31/02/2018", "2018-03-05T10:00:00", "abc", " ", "05/03/2018 10:00 x"}) {
    try {
      TextoParaDataHora(bad);
      ADD_FAILURE() << "no error for '" << bad << "'";
    } catch (const rtl::EConvertError& e) {
      EXPECT_EQ(e.Message(), "'" + std::string(bad) + "' is not a valid date and time");
    }
  }
}

TEST(TextUtilDates, TextoCompactoParaDataHora) {
  struct Case {
    const char* text;
    rtl::TDateTime expected;
  };
  // After trimming, exactly 14 digits are needed. Anything else gives 0 instead of an exception,
  // so callers must test for 0. "2018-3-5140709" is 14 characters long and fails only because of
  // its hyphens; year 0000 and hour 24 are refused too.
  const Case cases[] = {
      {"20180305140709", EncodeDateTime(2018, 3, 5, 14, 7, 9, 0)},
      {" 20180305140709\r\n", EncodeDateTime(2018, 3, 5, 14, 7, 9, 0)},
      {"20240229000000", EncodeDate(2024, 2, 29)},
      {"20180230101010", 0},  // 30 February
      {"20181305000000", 0},
      {"20180032000000", 0},
      {"20180305240000", 0},
      {"20180305146000", 0},
      {"20180305140760", 0},
      {"2018030514070", 0},  // short
      {"", 0},
      {"2018AB05140709", 0},
      {"00000305140709", 0},
      {"2018-3-5140709", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(TextoCompactoParaDataHora(c.text), c.expected) << c.text;
}

TEST(TextUtilSettings, CopiarFormatoRegionalCopiesEveryField) {
  rtl::TFormatSettings source = DotSettings();
  source.ShortDateFormat = "yyyy-mm-dd";
  source.TimeAMString = "AM";
  source.LongMonthNames[2] = "March";
  rtl::TFormatSettings target;
  // The fields checked cover separators, texts and an array element, each set to a known value in
  // the source beforehand.
  CopiarFormatoRegional(source, target);
  EXPECT_EQ(target.DecimalSeparator, '.');
  EXPECT_EQ(target.ThousandSeparator, ',');
  EXPECT_EQ(target.ShortDateFormat, "yyyy-mm-dd");
  EXPECT_EQ(target.TimeAMString, "AM");
  EXPECT_EQ(target.LongMonthNames[2], "March");
  // Without arguments the function returns a copy of the settings in force, so the source has to
  // be installed first.
  rtl::ScopedFormatSettings swap(source);
  EXPECT_EQ(CopiarFormatoRegional().ShortDateFormat, "yyyy-mm-dd");
}

}  // namespace
