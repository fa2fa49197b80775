/*
 * Pins the text Format produces for its directives, with a decimal comma, a thousands point and
 * the R$ sign as defaults. Tables pair a finished result with the expected text, covering integers
 * of both widths, strings, floating-point values and money. Separate tests deal with unsigned
 * output, with rounding of Currency against double, and with other separators, passed in or
 * swapped for the defaults.
 */
#include "platform/rtl/Format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>

namespace {

TEST(Format, Directives) {
  struct Case {
    // The results are computed while the table is built, so an exception from one call ends the
    // test before the comparisons; the index in the failure text tells which entry differed.
    std::string got, expected;
  };
  // Precision means different things: for integers it is the least number of digits, for strings
  // the most characters, and for "%e" the significant digits, so "%.3e" writes two after the
  // comma. An indexed directive also moves the position for the next plain one: after "%0:s" comes
  // index 1, hence "b a b". A result that rounds to zero loses its minus sign.
  const Case cases[] = {
      {rtl::Format("%d", {5}), "5"},
      {rtl::Format("%d", {-9223372036854775807LL - 1}), "-9223372036854775808"},
      {rtl::Format("[%5d]", {42}), "[   42]"},
      {rtl::Format("[%-5d]", {42}), "[42   ]"},
      {rtl::Format("%.5d", {42}), "00042"},
      {rtl::Format("%.5d", {-42}), "-00042"},
      {rtl::Format("%.2d", {12345}), "12345"},
      {rtl::Format("[%*d]", {4, 7}), "[   7]"},
      {rtl::Format("[%*d]", {-4, 7}), "[7   ]"},
      {rtl::Format("%u", {-1}), "4294967295"},
      {rtl::Format("%x", {255}), "FF"},
      {rtl::Format("%.4x", {255}), "00FF"},
      // A negative integer in hexadecimal is the two's complement of its own width.
      {rtl::Format("%x", {-1}), "FFFFFFFF"},
      {rtl::Format("%x", {-2147483647 - 1}), "80000000"},
      {rtl::Format("%.10x", {-16}), "00FFFFFFF0"},
      {rtl::Format("%x", {static_cast<int64_t>(-1)}), "FFFFFFFFFFFFFFFF"},
      {rtl::Format("%x", {-1LL}), "FFFFFFFFFFFFFFFF"},
      {rtl::Format("%x", {0xFFFFFFFFFFFFFFFFULL}), "FFFFFFFFFFFFFFFF"},
      {rtl::Format("%x", {4294967295u}), "FFFFFFFF"},
      {rtl::Format("%s-%s", {"a", std::string("b")}), "a-b"},
      {rtl::Format("[%6s]", {"ação"}), "[  ação]"},  // widths count characters
      {rtl::Format("[%-6s]", {"ação"}), "[ação  ]"},
      {rtl::Format("%.2s", {"ação"}), "aç"},
      {rtl::Format("%s", {'c'}), "c"},
      {rtl::Format("%1:s %0:s %s", {"a", "b"}), "b a b"},
      {rtl::Format("100%%", {}), "100%"},
      {rtl::Format("%f", {1234.5}), "1234,50"},
      {rtl::Format("%.3f", {0.0005}), "0,001"},
      {rtl::Format("%.0f", {2.5}), "3"},
      {rtl::Format("%.2f", {-0.001}), "0,00"},
      {rtl::Format("%.2f", {rtl::Currency::FromRaw(12345)}), "1,23"},
      {rtl::Format("%n", {1234567.891}), "1.234.567,89"},
      {rtl::Format("%.0n", {-1234.5}), "-1.235"},
      {rtl::Format("%m", {-5.0}), "-R$ 5,00"},
      {rtl::Format("%m", {1234.5}), "R$ 1.234,50"},
      // Values no amount can hold are written as such, the sign of an infinity kept.
      {rtl::Format("%m", {-HUGE_VAL}), "-R$ INF"},
      {rtl::Format("%m", {HUGE_VAL}), "R$ INF"},
      {rtl::Format("%m", {std::nan("")}), "R$ NAN"},
      {rtl::Format("%n|%f", {-HUGE_VAL, -HUGE_VAL}), "-INF|-INF"},
      {rtl::Format("%e", {1234.5}), "1,23450000000000E+003"},
      {rtl::Format("%.3e", {-0.00012}), "-1,20E-004"},
      {rtl::Format("%g", {0.00001}), "1E-5"},
      {rtl::Format("%g", {1.5e20}), "1,5E20"},
      {rtl::Format("%.3g", {1234.5}), "1,23E3"},
      {rtl::Format("%g", {0.1 + 0.2}), "0,3"},
      {rtl::Format("[%8.2f]", {3.14159}), "[    3,14]"},
      {rtl::Format("%D %S", {1, "x"}), "1 x"},
      {rtl::Format("%.*d", {100000, 7}), std::string(99999, '0') + "7"},
      {rtl::Format("%.100000x", {255}), std::string(99998, '0') + "FF"},
  };
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(cases[i].got, cases[i].expected) << "case " << i;
}

// %u reads a negative integer as the unsigned number of its own width: the 64-bit ones (and an
// unsigned 64-bit value past the signed range) with all their bits, not only the low 32.
TEST(Format, UnsignedOfItsOwnWidth) {
  struct Case {
    std::string got, expected;
  };
  // The bracketed case combines both paddings: -2 as unsigned 64-bit has 20 digits, precision 21
  // puts one zero in front, and width 22 adds one space.
  const Case cases[] = {
      {rtl::Format("%u", {-1}), "4294967295"},
      {rtl::Format("%u", {-2147483647 - 1}), "2147483648"},
      {rtl::Format("%u", {4294967295u}), "4294967295"},
      {rtl::Format("%u", {-1LL}), "18446744073709551615"},
      {rtl::Format("%u", {int64_t{-9223372036854775807LL - 1}}), "9223372036854775808"},
      {rtl::Format("%u", {0xFFFFFFFFFFFFFFFFULL}), "18446744073709551615"},
      {rtl::Format("%u", {0x8000000000000001ULL}), "9223372036854775809"},
      {rtl::Format("%u", {9223372036854775807LL}), "9223372036854775807"},
      {rtl::Format("[%22.21u]", {-2LL}), "[ 018446744073709551614]"},
      {rtl::Format("%d", {-1LL}), "-1"},
  };
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(cases[i].got, cases[i].expected) << "case " << i;
}

// An amount of money is rounded from its own digits, a half away from zero; a double from
// the digits of its binary value (1.005 is 1.00499999999999989).
TEST(Format, MoneyRoundsFromItsOwnDigits) {
  // A raw amount counts ten-thousandths, so 10050 is 1,0050.
  const auto money = [](int64_t raw) { return rtl::Currency::FromRaw(raw); };
  struct Case {
    std::string got, expected;
  };
  // The raw amount 10050 is exactly halfway between 1,00 and 1,01 and goes up, while the double
  // 1.005 lies just below the half and gives 1,00. In the same way -26750 is -2,675 and becomes
  // -2,68. The INT64_MIN row has no positive counterpart in 64 bits, so its sign cannot be handled
  // by simply negating it.
  const Case cases[] = {
      {rtl::Format("%m", {money(10050)}), "R$ 1,01"},
      {rtl::Format("%m", {money(-26750)}), "-R$ 2,68"},
      {rtl::Format("%m", {money(-49)}), "R$ 0,00"},
      {rtl::Format("%m", {money(INT64_MIN)}), "-R$ 922.337.203.685.477,58"},
      {rtl::Format("%.2f", {money(10150)}), "1,02"},
      {rtl::Format("%.0f", {money(-25000)}), "-3"},
      {rtl::Format("%n", {money(12345678950)}), "1.234.567,90"},
      {rtl::Format("%.6n", {money(10050)}), "1,005000"},
      {rtl::Format("%m", {1.005}), "R$ 1,00"},
      {rtl::Format("%.2f", {1.015}), "1,01"},
  };
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(cases[i].got, cases[i].expected) << "case " << i;
}

TEST(Format, ExplicitSettings) {
  rtl::TFormatSettings fs;
  fs.DecimalSeparator = '.';
  fs.ThousandSeparator = ',';
  EXPECT_EQ(rtl::Format("%n|%f|%g", {1234567.891, 0.5, 1.5}, fs), "1,234,567.89|0.50|1.5");
  // From here on, a call without settings takes the point from fs. 2.25 has an exact double, so
  // this is a true half and rounds away from zero to 2.3.
  rtl::ScopedFormatSettings swap(fs);
  EXPECT_EQ(rtl::Format("%.1f", {2.25}), "2.3");
}

}  // namespace
