/*
 * Checks the conversion of doubles to text and back: general, fixed, grouped, exponent and mask
 * output, then the parser. Hand-written tables pin the edge cases, while a repeatable spread of
 * values is sent to python as text, one per line, and the answers are compared by index. Calls
 * without a settings argument use the process settings, which these tests expect to hold a decimal
 * comma; one test swaps them for its own length. The last test joins both directions by parsing
 * what the writer produced.
 */
#include "platform/rtl/NumberFormat.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>

#include "platform/rtl/Clock.h"
#include "platform/rtl/Exception.h"
#include "tests/support/PythonOracle.h"

namespace {

using rtl::TFormatSettings;

// Both separators are set because the defaults are the reverse, comma for decimals and point for
// thousands. Changing the decimal alone would leave a point in both roles.
TFormatSettings DotSettings() {
  TFormatSettings fs;
  fs.DecimalSeparator = '.';
  fs.ThousandSeparator = ',';
  return fs;
}

// Without a precision argument, to_chars writes the shortest text that reads back as the same
// double, so python's float() gets the identical value. It adds no terminating null, hence the
// string is built up to r.ptr.
std::string Shortest(double v) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// Values spread over many magnitudes, with exact binary ties and decimal near-ties among them.
std::vector<double> SpreadOfValues() {
  // The fixed seed gives the same values on each run, so a failure can be repeated. The draws are
  // made in the order mantissa, exponent, sign; reordering them changes the whole set.
  rtl::LcgRandom rnd(20180305);
  std::vector<double> out;
  for (int i = 0; i < 400; ++i) {
    const double mantissa = rnd.RandomFloat() * 10;
    const int exp10 = static_cast<int>(rnd.Random(30)) - 12;
    double v = mantissa * std::pow(10.0, exp10);
    if (rnd.Random(2)) v = -v;
    out.push_back(v);
  }
  // Eighths are exact in binary, so 0.125 is a true tie at two decimals and 0.5 at none. The range
  // also takes in zero.
  for (int k = -40; k <= 40; ++k) out.push_back(k / 8.0);
  // Mostly near-ties at two decimals, such as 0.015, which a double can't hold exactly and so lies
  // a little above or below.
  for (int k = 0; k < 60; ++k) out.push_back(k / 100.0 + 0.005);
  // The same at three decimals, with thousands to group: k = 2 gives 2000.0025.
  for (int k = 0; k < 30; ++k) out.push_back(1000.0 * k + k / 1000.0 + 0.0005);
  return out;
}

TEST(FloatToStr, GeneralFormatSpelling) {
  struct Case {
    double value;
    const char* comma;
  };
  // The general format keeps 15 significant digits, which turns 0.1 + 0.2 (0.30000000000000004)
  // into 0,3. It changes to an exponent when more than 15 digits would stand before the separator,
  // as in 1E15, and for small values between 0.0001 and 0.00001.
  const Case cases[] = {
      {0.0, "0"},
      {-0.0, "0"},
      {1.5, "1,5"},
      {-1234.5, "-1234,5"},
      {0.1 + 0.2, "0,3"},
      {1.0 / 3, "0,333333333333333"},
      {999999999999999.0, "999999999999999"},
      {1e15, "1E15"},
      {1.5e20, "1,5E20"},
      {123456789012345678.0, "1,23456789012346E17"},
      {0.0001, "0,0001"},
      {0.00012345, "0,00012345"},
      {0.00001, "1E-5"},
      {1e-6, "1E-6"},
      {-2.5e-10, "-2,5E-10"},
      {std::numeric_limits<double>::quiet_NaN(), "NAN"},
      {std::numeric_limits<double>::infinity(), "INF"},
      {-std::numeric_limits<double>::infinity(), "-INF"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rtl::FloatToStr(c.value), c.comma) << Shortest(c.value);
    // A plain replacement is enough, since the general format writes no thousands separators and a
    // comma can stand for nothing but the decimal.
    std::string dot = c.comma;
    for (char& ch : dot)
      if (ch == ',') ch = '.';
    EXPECT_EQ(rtl::FloatToStr(c.value, DotSettings()), dot) << Shortest(c.value);
  }
}

TEST(FloatToStr, AgreesWithPythonOverASpread) {
  const auto values = SpreadOfValues();
  std::string input;
  for (double v : values) input += Shortest(v) + "\n";
  // The script's '.14e' yields 15 significant digits, and e + 1 is the place of the decimal point.
  // For 0.0001 that is -3, still written plainly; for 0.00001 it is -4, which takes an exponent.
  // Zero is answered first so that a negative zero prints no sign.
  const auto expected = testsupport::Lines(testsupport::RunPython(R"(
import sys
from decimal import Decimal
for line in sys.stdin:
    v = float(line)
    if v == 0:
        print('0')
        continue
    m, e = format(abs(v), '.14e').split('e')
    e = int(e)
    sign = '-' if v < 0 else ''
    digits = m.replace('.', '').rstrip('0')
    if e + 1 > 15 or e + 1 < -3:
        mant = digits[0] + (',' + digits[1:] if len(digits) > 1 else '')
        print(sign + mant + 'E' + str(e))
    else:
        print(sign + format(Decimal(m + 'e' + str(e)).normalize(), 'f').replace('.', ','))
)",
                                                                  input));
  // This must stop the test on a mismatch, because the loop below indexes expected by the
  // positions in values.
  ASSERT_EQ(expected.size(), values.size());
  for (size_t i = 0; i < values.size(); ++i)
    EXPECT_EQ(rtl::FloatToStr(values[i]), expected[i]) << Shortest(values[i]);
}

TEST(FormatFloat, MaskLanguage) {
  struct Case {
    const char* mask;
    double value;
    const char* comma;  // under "," decimal and "." thousands
    const char* dot;    // under "." decimal and "," thousands
  };
  // In a mask the comma asks for grouping and the point marks the decimals, whatever characters
  // the settings then write. Semicolons part the positive, negative and zero sections. A negative
  // section replaces the minus sign, so -5 gives (5,00), but an empty one falls back to the first
  // section with the sign. The zero section is chosen after rounding, which is why -0.001 gives
  // "zero". With ##0.0E+0 three digits stand before the separator: 12345 is 123.45E+2, rounded to
  // 123,5E+2.
  const Case cases[] = {
      {"#,##0.00", 1234567.891, "1.234.567,89", "1,234,567.89"},
      {"#,##0.00", -1234.5, "-1.234,50", "-1,234.50"},
      {"#,##0.00", 0.5, "0,50", "0.50"},
      {"#,##0.00", 0, "0,00", "0.00"},
      {",0.00", 1234.5, "1.234,50", "1,234.50"},
      {"0,000", 5, "0.005", "0,005"},  // padded zeros are grouped too
      {"0.00", 1234.5, "1234,50", "1234.50"},
      {"0.00", 0.125, "0,13", "0.13"},  // exact tie: away from zero
      {"0.00", -0.125, "-0,13", "-0.13"},
      {"0.00", 1.005, "1,00", "1.00"},  // the double lies below 1.005
      {"0.00", 2.675, "2,67", "2.67"},
      {"0.00", -0.001, "0,00", "0.00"},  // rounds to zero: no sign
      {"0.00", 999.999, "1000,00", "1000.00"},
      {"0", 2.5, "3", "3"},
      {"0", -2.5, "-3", "-3"},
      {"#.##", 0, "", ""},
      {"#.##", 0.5, ",5", ".5"},
      {"#.##", 12, "12", "12"},
      {"0.0#", 1.5, "1,5", "1.5"},
      {"0.0#", 1.256, "1,26", "1.26"},
      {"0.0#", 1, "1,0", "1.0"},
      {".00", 12.5, "12,50", "12.50"},
      {"#00%", 5, "05%", "05%"},  // no scaling by 100
      {"#00%", 123.4, "123%", "123%"},
      {"0#", 5, "05", "05"},
      {"\"R$ \"#,##0.00", -1234.5, "-R$ 1.234,50", "-R$ 1,234.50"},
      {"'#'0", 7, "#7", "#7"},
      {"0-00", 12345, "123-45", "123-45"},
      {"0.00;(0.00)", -5, "(5,00)", "(5.00)"},
      {"0.00;(0.00);\"zero\"", 0, "zero", "zero"},
      {"0.00;(0.00);\"zero\"", -0.001, "zero", "zero"},
      {"0.00;;\"zero\"", -5, "-5,00", "-5.00"},
      {"0.00;\"neg\";", 0, "0,00", "0.00"},
      // An empty positive section writes the general format, as an empty mask does, wherever
      // it is the section used.
      {";", 5.5, "5,5", "5.5"},
      {";", -1234.5, "-1234,5", "-1234.5"},
      {";;", 0, "0", "0"},
      {";0.00", 0.25, "0,25", "0.25"},
      {";0.00", -5.5, "5,50", "5.50"},
      {";;\"zero\"", 0, "zero", "zero"},
      {"\"a;b\"0", 3, "a;b3", "a;b3"},
      {"0.00E+00", 12345, "1,23E+04", "1.23E+04"},
      {"0.00E+00", 0.00012345, "1,23E-04", "1.23E-04"},
      {"0.00E-00", 12345, "1,23E04", "1.23E04"},
      {"0.00e+0", -0.5, "-5,00e-1", "-5.00e-1"},
      {"##0.0E+0", 12345, "123,5E+2", "123.5E+2"},
      {"0.00E+00", 0, "0,00E+00", "0.00E+00"},
      {"0E", 7, "7E", "7E"},  // an E without a sign is literal text
      {"0.00", 1e20, "1E20", "1E20"},
      {"", 1.5, "1,5", "1.5"},
      {"0.00", std::numeric_limits<double>::quiet_NaN(), "NAN", "NAN"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rtl::FormatFloat(c.mask, c.value), c.comma) << c.mask << " " << Shortest(c.value);
    EXPECT_EQ(rtl::FormatFloat(c.mask, c.value, DotSettings()), c.dot)
        << c.mask << " " << Shortest(c.value);
  }
}

TEST(FormatFloat, ProcessSettingsAreUsed) {
  // The object needs its name: an unnamed temporary would be destroyed at the end of this line,
  // before the calls below read the settings.
  rtl::ScopedFormatSettings swap(DotSettings());
  EXPECT_EQ(rtl::FormatFloat("#,##0.00", 1234.5), "1,234.50");
  EXPECT_EQ(rtl::FloatToStr(1.5), "1.5");
}

TEST(FormatFloat, FixedMasksAgreeWithPythonDecimal) {
  struct MaskCase {
    const char* mask;
    int decimals;
    bool grouped;
  };
  const MaskCase masks[] = {{"0.00", 2, false},
                            {"#,##0.00", 2, true},
                            {"0.000", 3, false},
                            {",0.0000", 4, true},
                            {"0", 0, false}};
  std::vector<double> values;
  std::string input;
  for (double v : SpreadOfValues()) {
    // Large values are left out because a fixed mask gives way to the general format for them, as
    // the table above shows for 1e20, and the script has no such branch.
    if (std::fabs(v) >= 1e15) continue;
    // The kept values and the input lines grow together, so index i means the same number in both.
    values.push_back(v);
    input += Shortest(v) + "\n";
  }
  for (const MaskCase& m : masks) {
    // Rounding happens twice, as the masks do it: '.17e' gives 18 significant digits, then half
    // goes away from zero at the wanted decimals. So 1.005 becomes 1.00499999999999989 and then
    // 1.00. The separators are exchanged in one translate call, since two replacements in a row
    // would merge them.
    const std::string script = "import sys\nfrom decimal import Decimal, ROUND_HALF_UP\ndec = " +
                               std::to_string(m.decimals) +
                               "\ngrouped = " + (m.grouped ? "True" : "False") + R"(
for line in sys.stdin:
    v = float(line)
    q = Decimal(format(v, '.17e')).quantize(Decimal(1).scaleb(-dec), rounding=ROUND_HALF_UP)
    if q == 0:
        q = abs(q)
    s = format(q, (',' if grouped else '') + '.' + str(dec) + 'f')
    print(s.translate(str.maketrans(',.', '.,')))
)";
    const auto expected = testsupport::Lines(testsupport::RunPython(script, input));
    ASSERT_EQ(expected.size(), values.size());
    for (size_t i = 0; i < values.size(); ++i)
      EXPECT_EQ(rtl::FormatFloat(m.mask, values[i]), expected[i])
          << m.mask << " " << Shortest(values[i]);
  }
}

TEST(FloatToStrFixed, FixedNumberAndExponentForms) {
  const TFormatSettings fs;
  EXPECT_EQ(rtl::FloatToStrFixed(2.5, 0, fs), "3");
  EXPECT_EQ(rtl::FloatToStrFixed(-0.004, 2, fs), "0,00");
  EXPECT_EQ(rtl::FloatToStrFixed(1234567.125, 2, fs), "1234567,13");
  EXPECT_EQ(rtl::FloatToStrNumber(1234567.125, 2, fs), "1.234.567,13");
  // Grouping follows rounding: 999.5 becomes 1000 and gains a separator.
  EXPECT_EQ(rtl::FloatToStrNumber(-999.5, 0, fs), "-1.000");
  // The arguments after the value are the significant digits and the least number of exponent
  // digits. With 0 the exponent is as long as it needs to be, as in E-4 below.
  EXPECT_EQ(rtl::FloatToStrExponent(1234.5, 15, 3, fs), "1,23450000000000E+003");
  EXPECT_EQ(rtl::FloatToStrExponent(-0.00012, 3, 0, fs), "-1,20E-4");
  EXPECT_EQ(rtl::FloatToStrExponent(0, 2, 2, fs), "0,0E+00");
  // Three digits can't hold the six before the separator, so the exponent form is used.
  EXPECT_EQ(rtl::FloatToStrGeneral(123456, 3, 0, fs), "1,23E5");
  EXPECT_EQ(rtl::FloatToStrGeneral(0.000012, 15, 2, fs), "1,2E-05");
}

TEST(StrToFloat, ReadsTheClassLibrarySyntax) {
  struct Case {
    const char* text;
    double value;
  };
  // Outer spaces are skipped, and digits may be missing on one side of the separator. Too small a
  // number reads as zero, and a zero mantissa stays zero under an exponent that would otherwise
  // overflow.
  const Case valid[] = {
      {"1,5", 1.5},       {"  -1,5  ", -1.5},
      {"+2", 2},          {",5", 0.5},
      {"5,", 5},          {"1E3", 1000},
      {"1,5e-3", 0.0015}, {"-,5E+1", -5},
      {"007", 7},         {"1e-400", 0},
      {"0,000e999", 0},   {"123456789012345678901234567890", 1.2345678901234568e29}};
  for (const Case& c : valid) {
    // No expected value is -1, so a call that reported success without storing a result would be
    // noticed.
    double v = -1;
    EXPECT_TRUE(rtl::TryStrToFloat(c.text, v, TFormatSettings())) << c.text;
    EXPECT_DOUBLE_EQ(v, c.value) << c.text;
    EXPECT_DOUBLE_EQ(rtl::StrToFloat(c.text), c.value) << c.text;
  }
  // Thousands separators are refused, so grouped output can't be read back, and neither can INF.
  // Overflow is an error, unlike underflow, and a leading tab isn't skipped as a space is.
  const char* invalid[] = {"",    " ", "1.5", "1.234,5", "1,2,3", "abc",  "1E",  "1e+", "1e400",
                           "--1", ",", "1 5", "E5",      "1,5x",  "0x10", "INF", "\t1"};
  for (const char* text : invalid) {
    // A refused text must leave the caller's variable as it was.
    double v = 42;
    EXPECT_FALSE(rtl::TryStrToFloat(text, v, TFormatSettings())) << text;
    EXPECT_EQ(v, 42) << text;
    try {
      rtl::StrToFloat(text);
      ADD_FAILURE() << "no error for '" << text << "'";
    } catch (const rtl::EConvertError& e) {
      // The message quotes the text as given, spaces included.
      EXPECT_EQ(e.Message(), "'" + std::string(text) + "' is not a valid floating point value");
    }
  }
  EXPECT_DOUBLE_EQ(rtl::StrToFloat("1.5", DotSettings()), 1.5);
  EXPECT_THROW(rtl::StrToFloat("1,5", DotSettings()), rtl::EConvertError);
  EXPECT_EQ(rtl::StrToFloatDef("x", 7), 7);
}

// An exponent that outweighs the count of mantissa digits decides between an overflow (refused)
// and an underflow (zero) even when it has more digits than any mantissa is long.
TEST(StrToFloat, LongMantissasAgainstLongExponents) {
  const std::string zeros(200000, '0');
  const std::string ones = "1" + zeros;
  double v = 42;
  // The 1 stands 200001 places after the separator, so the value is 1E799999, an overflow. The
  // next exponent doesn't fit in 64 bits and must be refused too.
  EXPECT_FALSE(rtl::TryStrToFloat("0," + zeros + "1e1000000", v, TFormatSettings()));
  EXPECT_FALSE(rtl::TryStrToFloat("0," + zeros + "1e99999999999999999999", v, TFormatSettings()));
  EXPECT_EQ(v, 42);
  // Here the mantissa is 1E200000, and the exponent brings it down to 1E-800000, which is zero.
  ASSERT_TRUE(rtl::TryStrToFloat(ones + "e-1000000", v, TFormatSettings()));
  EXPECT_EQ(v, 0);
  ASSERT_TRUE(rtl::TryStrToFloat("-" + ones + "e-99999999999999999999", v, TFormatSettings()));
  EXPECT_EQ(v, 0);
  // An underflow keeps the minus sign, which comparing with 0 can't show.
  EXPECT_TRUE(std::signbit(v));
  // Two huge parts may cancel: 1.5E-200001 times 1E200300 is 1.5E299, an ordinary double.
  ASSERT_TRUE(rtl::TryStrToFloat("0," + zeros + "15e200300", v, TFormatSettings()));
  EXPECT_DOUBLE_EQ(v, 1.5e299);
}

TEST(StrToFloat, ReadsBackWhatFloatToStrWrites) {
  for (double v : SpreadOfValues()) {
    const std::string text = rtl::FloatToStr(v);
    const double back = rtl::StrToFloat(text);
    // Fifteen digits don't identify a double, so the value may come back slightly changed, by at
    // most about 5e-15 of its size. Its text must not change, since a double in this range
    // preserves 15 decimal digits.
    EXPECT_NEAR(back, v, std::fabs(v) * 1e-14) << text;
    EXPECT_EQ(rtl::FloatToStr(back), text);
  }
}

}  // namespace
