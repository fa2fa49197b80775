// ROUND's nine modes against python3's decimal module on values of up to six decimals, and
// TOSTRING and TODATE giving back random date-times.
#include <charconv>
#include <random>
#include <span>
#include <sstream>

#include "tests/engine/expr/ExprTestSupport.h"
#include "tests/support/PythonOracle.h"

namespace exprtest {
namespace {

const char* const kModes[] = {"HALFEVEN", "HALFPOS", "HALFNEG", "HALFDOWN", "HALFUP",
                              "RNDNEG",   "RNDPOS",  "RNDDOWN", "RNDUP"};

TEST(RoundTest, NineModesEqualPythonDecimal) {
  std::mt19937_64 rng(20240611);
  std::ostringstream input;
  std::vector<std::string> exprs;
  for (int i = 0; i < 1500; ++i) {
    const int decimals = static_cast<int>(rng() % 7);
    const int64_t whole = static_cast<int64_t>(rng() % 100000000);
    std::string x = std::to_string(whole);
    if (decimals > 0) {
      std::string frac = std::to_string(rng() % 1000000 + 1000000).substr(1, decimals);
      // Halves at the rounding place come often enough to matter.
      if (rng() % 3 == 0) frac[static_cast<size_t>(decimals - 1)] = '5';
      x += "." + frac;
    }
    const bool negative = rng() % 2 == 0;
    const int n = static_cast<int>(rng() % 10) - 3;  // -3 to 6
    for (const char* mode : kModes) {
      input << (negative ? "-" : "") << x << ' ' << n << ' ' << mode << '\n';
      exprs.push_back(std::string("ROUND(") + (negative ? "-" : "") + x + ", " + std::to_string(n) +
                      ", " + mode + ")");
    }
  }
  const std::string script = R"(
import sys
from decimal import Decimal, ROUND_HALF_EVEN, ROUND_HALF_UP, ROUND_HALF_DOWN, ROUND_FLOOR, \
    ROUND_CEILING, ROUND_DOWN, ROUND_UP, getcontext
getcontext().prec = 60
for line in sys.stdin:
    x, n, mode = line.split()
    d = Decimal(x)
    neg = d < 0
    m = {'HALFEVEN': ROUND_HALF_EVEN,
         'HALFPOS': ROUND_HALF_DOWN if neg else ROUND_HALF_UP,
         'HALFNEG': ROUND_HALF_UP if neg else ROUND_HALF_DOWN,
         'HALFDOWN': ROUND_HALF_DOWN, 'HALFUP': ROUND_HALF_UP,
         'RNDNEG': ROUND_FLOOR, 'RNDPOS': ROUND_CEILING,
         'RNDDOWN': ROUND_DOWN, 'RNDUP': ROUND_UP}[mode]
    print(repr(float(d.quantize(Decimal(1).scaleb(-int(n)), rounding=m))))
)";
  const std::vector<std::string> expected =
      testsupport::Lines(testsupport::RunPython(script, input.str()));
  ASSERT_EQ(expected.size(), exprs.size());
  int failures = 0;
  for (size_t i = 0; i < exprs.size() && failures < 10; ++i) {
    double want = 0;
    std::from_chars(expected[i].data(), expected[i].data() + expected[i].size(), want);
    const std::string got = EvalValue(exprs[i]);
    double have = 0;
    std::from_chars(got.data(), got.data() + got.size(), have);
    if (have != want) {
      ++failures;
      ADD_FAILURE() << exprs[i] << " gives " << got << ", decimal gives " << expected[i];
    }
  }
}

// A double too large to hold digits at the rounding place is already rounded, in every mode;
// one that holds a few there rounds to a neighbour, never further (0.1 * 3 is the double of the
// half 0.30000000000000005, which goes to the even neighbour).
TEST(RoundTest, LargeValuesStayWithinOneUnitOfThePlaceKept) {
  const struct {
    const char* x;
    int n;
    double want;
    int modes;
  } cases[] = {
      {"123456789012345678.0", 2, 123456789012345678.0, 9},
      {"123456789012345678.0", 0, 123456789012345678.0, 9},
      {"-123456789012345678.0", 0, -123456789012345678.0, 9},
      {"1e20", -2, 1e20, 9},
      {"1.7e308", 2, 1.7e308, 9},
      {"-1.7e308", -2, -1.7e308, 9},
      {"0.1 * 3", 16, 0.3, 1},
  };
  for (const auto& c : cases)
    for (const char* mode : std::span(kModes, static_cast<size_t>(c.modes))) {
      const std::string text =
          std::string("ROUND(") + c.x + ", " + std::to_string(c.n) + ", " + mode + ")";
      const std::string got = EvalValue(text);
      double have = 0;
      std::from_chars(got.data(), got.data() + got.size(), have);
      EXPECT_EQ(have, c.want) << text << " gives " << got;
    }
}

// A picture of a date alone gives a date, also the first day of the calendar (30/12/1899, and
// what a picture of zeros reads): day zero is no time of day, and a day added to it is the next
// day. A picture of a time alone gives a time of day.
TEST(PictureFunctionsTest, ADatePictureGivesADateOnDayZero) {
  const struct {
    const char* text;
    const char* value;
  } cases[] = {
      {"TODATE('30/12/1899', 'DD/MM/YYYY')", "DATE(1899-12-30)"},
      {"TODATE('00/00/0000', 'DD/MM/YYYY')", "DATE(1899-12-30)"},
      {"TODATE('30/12/1899', 'DD/MM/YYYY') + 1", "DATE(1899-12-31)"},
      {"TOSTRING(TODATE('30/12/1899', 'DD/MM/YYYY') + 1, 'DD/MM/YYYY')", "'31/12/1899'"},
      {"TODATE('31/12/1899', 'DD/MM/YYYY')", "DATE(1899-12-31)"},
      {"TODATE('00', 'HH24')", "TIME(00:00:00)"},
      {"TODATE('10:30', 'HH24:NN')", "TIME(10:30:00)"},
  };
  for (const auto& c : cases) EXPECT_EQ(EvalValue(c.text), c.value) << c.text;
}

TEST(PictureFunctionsTest, ToStringAndToDateGiveBackRandomDateTimes) {
  std::mt19937 rng(7);
  const char* const pictures[] = {"DD/MM/YYYY HH24:NN:SS", "YYYYMMDDHH24NNSS",
                                  "DD-MM-YYYY MONTH HH12:NN:SS AMPM", "DD.MM.YYYY DY HH24.NN.SS",
                                  "DAY, DD MON MM YYYY H24:N:S"};
  TQorSQLParams params;
  TQorSQLParam& p = params.AddCreated();
  p.Name = "d";
  for (int i = 0; i < 10000; ++i) {
    const int year = 1 + static_cast<int>(rng() % 9999), month = 1 + static_cast<int>(rng() % 12);
    const int day =
        1 + static_cast<int>(rng() % static_cast<unsigned>(rtl::DaysInMonth(year, month)));
    const int hour = static_cast<int>(rng() % 24), minute = static_cast<int>(rng() % 60),
              second = static_cast<int>(rng() % 60);
    p.Clear(bftDateTime);
    p.SetAsTDateTime(rtl::EncodeDateTime(year, month, day, hour, minute, second, 0));
    const std::string picture = pictures[i % 5];
    const std::string text = "TODATE(TOSTRING(:d, '" + picture + "'), '" + picture + "')";
    char want[48];
    std::snprintf(want, sizeof want, "TS(%04d-%02d-%02d %02d:%02d:%02d)", year, month, day, hour,
                  minute, second);
    std::string w = want;
    if (hour == 0 && minute == 0 && second == 0) {
      std::snprintf(want, sizeof want, "DATE(%04d-%02d-%02d)", year, month, day);
      w = want;
    }
    ASSERT_EQ(EvalValue(text, nullptr, &params), w) << picture;
  }
}

}  // namespace
}  // namespace exprtest
