/*
 * Compares the calendar arithmetic with Python's datetime and calendar modules, then pins the
 * corners Python has no counterpart for. A date-time is a double whose whole part counts days from
 * 1899-12-30 and whose fraction is the time of day. Before that date the number is negative while
 * the fraction still runs forward from midnight, and much of the testing turns on this. Expected
 * results are often compared as formatted text, so these tests lean on FormatDateTime as well.
 */
#include "platform/rtl/DateTime.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <sstream>

#include "platform/rtl/Clock.h"
#include "platform/rtl/DateFormat.h"
#include "platform/rtl/Exception.h"
#include "tests/support/PythonOracle.h"

namespace {

using rtl::TDateTime;

struct Moment {
  int year, month, day, hour, min, sec, msec;
};

// Dates over the whole range (with the calendar's corners), times over the whole day.
std::vector<Moment> SpreadOfMoments() {
  // The constant seed makes the sample the same on each run, so a failing label can be reproduced.
  // The fixed entries add both ends of the range, leap days and the days around the epoch.
  rtl::LcgRandom rnd(1899);
  std::vector<Moment> out = {{1, 1, 1, 0, 0, 0, 0},          {9999, 12, 31, 23, 59, 59, 999},
                             {1899, 12, 30, 0, 0, 0, 0},     {1899, 12, 29, 6, 0, 0, 0},
                             {1900, 2, 28, 12, 0, 0, 0},     {1900, 3, 1, 0, 0, 0, 1},
                             {2000, 2, 29, 23, 59, 59, 999}, {1600, 2, 29, 0, 0, 0, 0},
                             {2018, 3, 5, 14, 7, 9, 0},      {1582, 10, 10, 0, 0, 0, 0}};
  for (int i = 0; i < 600; ++i) {
    Moment m{};
    m.year = 1 + static_cast<int>(rnd.Random(9999));
    m.month = 1 + static_cast<int>(rnd.Random(12));
    // The day is drawn last because its range depends on the year and month already chosen: in
    // February 2023 it falls in 1 to 28, so each random moment can be encoded.
    m.day =
        1 + static_cast<int>(rnd.Random(static_cast<uint32_t>(rtl::DaysInMonth(m.year, m.month))));
    m.hour = static_cast<int>(rnd.Random(24));
    m.min = static_cast<int>(rnd.Random(60));
    m.sec = static_cast<int>(rnd.Random(60));
    m.msec = static_cast<int>(rnd.Random(1000));
    out.push_back(m);
  }
  return out;
}

TEST(DateTime, EncodeAndDecodeAgreeWithPythonDatetime) {
  const auto moments = SpreadOfMoments();
  std::string input;
  for (const Moment& m : moments)
    input +=
        std::to_string(m.year) + " " + std::to_string(m.month) + " " + std::to_string(m.day) + "\n";
  // Day number from 1899-12-30 and the day of the week (1 = Sunday) of every date.
  const auto lines = testsupport::Lines(testsupport::RunPython(R"(
import sys, datetime
base = datetime.date(1899, 12, 30)
for line in sys.stdin:
    y, m, d = map(int, line.split())
    day = datetime.date(y, m, d)
    print((day - base).days, day.isoweekday() % 7 + 1)
)",
                                                               input));
  // Lines and moments are paired by index below, so a short answer from Python has to stop the
  // test here.
  ASSERT_EQ(lines.size(), moments.size());
  for (size_t i = 0; i < moments.size(); ++i) {
    const Moment& m = moments[i];
    // Python's isoweekday() gives Monday 1 and Sunday 7, so the script's "% 7 + 1" turns Sunday
    // into 1 and Saturday into 7, the numbering DayOfWeek uses.
    std::istringstream in(lines[i]);
    long long days = 0;
    int dow = 0;
    in >> days >> dow;
    const std::string label = rtl::FormatDateTime(
        "yyyy-mm-dd hh:nn:ss.zzz",
        rtl::EncodeDateTime(m.year, m.month, m.day, m.hour, m.min, m.sec, m.msec));
    // Exact comparison is right here, as whole day numbers of this size have an exact double.
    ASSERT_EQ(rtl::EncodeDate(m.year, m.month, m.day), static_cast<double>(days)) << label;
    const TDateTime v = rtl::EncodeDateTime(m.year, m.month, m.day, m.hour, m.min, m.sec, m.msec);
    const rtl::DateParts d = rtl::DecodeDate(v);
    const rtl::TimeParts t = rtl::DecodeTime(v);
    EXPECT_EQ(d.year, m.year) << label;
    EXPECT_EQ(d.month, m.month) << label;
    EXPECT_EQ(d.day, m.day) << label;
    EXPECT_EQ(t.hour, m.hour) << label;
    EXPECT_EQ(t.min, m.min) << label;
    EXPECT_EQ(t.sec, m.sec) << label;
    EXPECT_EQ(t.msec, m.msec) << label;
    EXPECT_EQ(rtl::DayOfWeek(v), dow) << label;
    // The time must be cut off toward zero, not by rounding down: 1899-12-29 06:00 is -1.25 and
    // its date is -1, where a floor would give -2.
    EXPECT_EQ(rtl::DateOf(v), static_cast<double>(days)) << label;
  }
}

TEST(DateTime, CalendarRulesAgreeWithPython) {
  const auto lines = testsupport::Lines(testsupport::RunPython(R"(
import calendar
for y in range(1, 10000):
    print(int(calendar.isleap(y)), calendar.monthrange(y, 2)[1])
)"));
  // Python's range leaves out its end, hence 9999 lines, with year 1 at index 0.
  ASSERT_EQ(lines.size(), 9999u);
  for (int y = 1; y <= 9999; ++y) {
    std::istringstream in(lines[static_cast<size_t>(y - 1)]);
    int leap = 0, feb = 0;
    in >> leap >> feb;
    ASSERT_EQ(rtl::IsLeapYear(y), leap == 1) << y;
    ASSERT_EQ(rtl::DaysInMonth(y, 2), feb) << y;
  }
  // A month outside 1 to 12 has zero days and raises nothing.
  EXPECT_EQ(rtl::DaysInMonth(2018, 0), 0);
  EXPECT_EQ(rtl::DaysInMonth(2018, 13), 0);
}

TEST(DateTime, NegativeValuesAndRounding) {
  // Before 1899-12-30 the whole-day part counts back and the fraction is still the time.
  const TDateTime v = -1.25;
  EXPECT_EQ(rtl::FormatDateTime("yyyy-mm-dd hh:nn", v), "1899-12-29 06:00");
  EXPECT_DOUBLE_EQ(rtl::EncodeDateTime(1899, 12, 29, 6, 0, 0, 0), -1.25);
  EXPECT_DOUBLE_EQ(rtl::TimeOf(v), 0.25);
  EXPECT_DOUBLE_EQ(rtl::DateOf(v), -1);
  // A fraction a hair below midnight rounds to the next day, not to 24:00.
  const TDateTime almost = rtl::EncodeDate(2018, 3, 5) + 0.99999999999;
  EXPECT_EQ(rtl::FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", almost), "2018-03-06 00:00:00.000");
  // Nothing before year 1 decodes.
  for (TDateTime far : {-700000.0, 1e300, -1e300, std::nan("")}) {
    // Day -693593 is 0001-01-01, so -700000 lies before the calendar. Such values,
    // infinite-looking ones and NaN decode to zeros instead of raising, and a zero month cannot be
    // mistaken for a real date.
    const rtl::DateParts none = rtl::DecodeDate(far);
    EXPECT_EQ(none.year, 0) << far;
    EXPECT_EQ(none.month, 0) << far;
    EXPECT_EQ(rtl::DecodeTime(far).hour, 0) << far;
  }
}

// Before 1899-12-30 the fraction is the time after the day's midnight, so a time that rounds
// up to midnight is the start of the next calendar day there too (the day nearer zero), with
// that day's weekday.
TEST(DateTime, RoundingUpToMidnightBeforeTheEpochGivesTheNextDay) {
  // In -1.9999999999 the whole part is the 29th and the fraction rounds up to a full day, giving
  // the 30th. The last case is 0.864 ms short of midnight and so rounds to 23:59:59.999 of the
  // same day.
  const struct {
    TDateTime value;
    const char* text;
    int dayOfWeek;  // 1 = Sunday
  } cases[] = {
      {-1.9999999999, "1899-12-30 00:00:00.000", 7},
      {-0.9999999999, "1899-12-31 00:00:00.000", 1},
      {-2.99999999999, "1899-12-29 00:00:00.000", 6},
      {-693593.9999999999, "0001-01-02 00:00:00.000", 3},
      {-1.99999999, "1899-12-29 23:59:59.999", 6},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rtl::FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", c.value), c.text) << c.value;
    EXPECT_EQ(rtl::DayOfWeek(c.value), c.dayOfWeek) << c.value;
  }
}

TEST(DateTime, IncMonthClampsTheDay) {
  struct Case {
    TDateTime from;
    int months;
    TDateTime expected;
  };
  // The day is cut to the length of the target month, as in 31 January to 28 February, or 29 in a
  // leap year. Thirteen months back from January 2018 crosses two year ends and lands in December
  // 2016.
  const Case cases[] = {
      {rtl::EncodeDate(2018, 1, 31), 1, rtl::EncodeDate(2018, 2, 28)},
      {rtl::EncodeDate(2020, 1, 31), 1, rtl::EncodeDate(2020, 2, 29)},
      {rtl::EncodeDate(2018, 3, 31), -1, rtl::EncodeDate(2018, 2, 28)},
      {rtl::EncodeDate(2018, 12, 15), 1, rtl::EncodeDate(2019, 1, 15)},
      {rtl::EncodeDate(2018, 1, 15), -13, rtl::EncodeDate(2016, 12, 15)},
      {rtl::EncodeDateTime(2018, 5, 31, 10, 30, 0, 0), 1,
       rtl::EncodeDateTime(2018, 6, 30, 10, 30, 0, 0)},
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(rtl::IncMonth(c.from, c.months), c.expected)
        << rtl::FormatDateTime("yyyy-mm-dd", c.from) << " " << c.months;
}

// Before 1899-12-30 a date-time holds its time of day away from zero (-1.25 is 1899-12-29
// 06:00): the month moves, the day and the time stay.
TEST(DateTime, IncMonthKeepsTheTimeBeforeTheEpochAndRefusesFarCounts) {
  struct Case {
    Moment from;
    int months;
    const char* expected;
  };
  // Adding a difference in days would fail across the epoch. 1900-01-29 18:30 is about 30.7708;
  // taking off 31 gives -0.2292, which reads as 1899-12-30 05:30, whereas the right value is about
  // -1.7708.
  const Case cases[] = {
      {{1899, 11, 20, 12, 0, 0, 0}, 1, "1899-12-20 12:00"},
      {{1899, 12, 29, 6, 0, 0, 0}, 0, "1899-12-29 06:00"},
      {{1900, 1, 29, 18, 30, 0, 0}, -1, "1899-12-29 18:30"},
      {{1899, 12, 29, 6, 0, 0, 0}, 1, "1900-01-29 06:00"},
      {{1, 3, 31, 23, 59, 0, 0}, -1, "0001-02-28 23:59"},
      {{1899, 12, 30, 12, 0, 0, 0}, -1, "1899-11-30 12:00"},
  };
  for (const Case& c : cases) {
    const Moment& m = c.from;
    const TDateTime from =
        rtl::EncodeDateTime(m.year, m.month, m.day, m.hour, m.min, m.sec, m.msec);
    EXPECT_EQ(rtl::FormatDateTime("yyyy-mm-dd hh:nn", rtl::IncMonth(from, c.months)), c.expected)
        << rtl::FormatDateTime("yyyy-mm-dd hh:nn", from) << " " << c.months;
  }
  // Past either end of the calendar, however far, the date cannot be encoded.
  const TDateTime y2000 = rtl::EncodeDate(2000, 1, 1);
  // The values near INT_MAX and INT_MIN would overflow a plain int sum of months. The last two
  // just leave the calendar: 96000 months are 8000 years, reaching year 10000, and -24000 months
  // reach year 0.
  for (int months : {INT_MAX, INT_MIN, INT_MAX - 10, 96000, -24000})
    EXPECT_THROW(rtl::IncMonth(y2000, months), rtl::EConvertError) << months;
}

}  // namespace
