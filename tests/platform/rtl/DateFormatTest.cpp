/*
 * Pins how date-times are written by pattern and read back from text, with Brazilian defaults and
 * with explicit settings. A fixture replaces the process clock for the length of a test, because
 * reading a date with a short or missing year depends on the current year. Tables of pattern or
 * text and expected result carry most of the cases. Refused text is checked through both the Try
 * function, which must leave its output alone, and the throwing functions, whose messages are
 * compared in full.
 */
#include "platform/rtl/DateFormat.h"

#include <gtest/gtest.h>

#include "platform/rtl/Clock.h"
#include "platform/rtl/Exception.h"

namespace {

using rtl::EncodeDate;
using rtl::EncodeDateTime;
using rtl::EncodeTime;
using rtl::TDateTime;
using rtl::TFormatSettings;

// The clock stands at 2025-06-01 so two-digit and missing years are predictable.
class DateTextTest : public ::testing::Test {
 protected:
  // SetClock hands back the clock it replaces. The fixture owns that one until TearDown reinstalls
  // it, so later tests do not inherit the fixed date.
  void SetUp() override {
    saved_ =
        rtl::SetClock(std::make_unique<rtl::FixedClock>(EncodeDateTime(2025, 6, 1, 9, 0, 0, 0)));
  }
  void TearDown() override { rtl::SetClock(std::move(saved_)); }
  std::unique_ptr<rtl::IClock> saved_;
};

TEST_F(DateTextTest, PatternLetters) {
  // Day, month, hour, minute and second include one-digit values, so padded and unpadded letters
  // give different text: "d" writes 5 and "dd" writes 05. The 45 milliseconds do the same for "z"
  // and "zzz".
  const TDateTime monday = EncodeDateTime(2018, 3, 5, 14, 7, 9, 45);
  struct Case {
    const char* pattern;
    TDateTime value;
    const char* expected;
  };
  // The letter m depends on its place: in "mm hh" it comes before the hour and is the month, 03,
  // while in "hh:mm" it is the minute, 07. For -1.25 the whole part -1 is 29/12/1899 and the
  // fraction 0.25, taken without its sign, is 06:00.
  const Case cases[] = {
      {"dd/mm/yyyy hh:nn:ss", monday, "05/03/2018 14:07:09"},
      {"DD/MM/YYYY hh:nn:ss", monday, "05/03/2018 14:07:09"},
      {"d/m/yy h:n:s", monday, "5/3/18 14:7:9"},
      {"y yyy", monday, "18 2018"},
      {"z zz zzz zzzz", monday, "45 45 045 045"},
      {"hh:mm", monday, "14:07"},  // m after h is the minute
      {"mm hh", monday, "03 14"},
      {"dddd, d 'de' mmmm 'de' yyyy", monday, "segunda-feira, 5 de março de 2018"},
      {"ddd mmm", monday, "seg mar"},
      {"ddddd", monday, "05/03/2018"},
      {"dddddd", monday, "segunda-feira, 5 de março de 2018"},
      {"t | tt", monday, "14:07 | 14:07:09"},
      {"c", monday, "05/03/2018 14:07:09"},
      {"", monday, "05/03/2018 14:07:09"},
      {"c", EncodeDate(2018, 3, 5), "05/03/2018"},
      {"hh:nn am/pm", monday, "02:07 pm"},
      {"hh:nn AM/PM", monday, "02:07 PM"},
      {"h a/p", monday, "2 p"},
      {"h:nn am/pm", EncodeDateTime(2018, 3, 5, 0, 5, 0, 0), "12:05 am"},
      {"h:nn A/P", EncodeDateTime(2018, 3, 5, 12, 5, 0, 0), "12:05 P"},
      {"yyyymmddhhnnss", monday, "20180305140709"},
      {"\"dd\" 'mm' dd", monday, "dd mm 05"},
      {"x-q", monday, "x-q"},
      {"dd/mm/yyyy", 0, "30/12/1899"},
      {"dd/mm/yyyy hh:nn", -1.25, "29/12/1899 06:00"},
      {"dd/mm/yyyy hh:nn:ss,zzz", EncodeDateTime(9999, 12, 31, 23, 59, 59, 999),
       "31/12/9999 23:59:59,999"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(rtl::FormatDateTime(c.pattern, c.value), c.expected) << c.pattern;

  TFormatSettings fs;
  fs.DateSeparator = '-';
  fs.TimeSeparator = '.';
  // With explicit settings the "/" and ":" of a pattern stand for the configured separators and
  // are not copied literally.
  EXPECT_EQ(rtl::FormatDateTime("dd/mm/yyyy hh:nn", monday, fs), "05-03-2018 14.07");
  fs.ShortDateFormat = "c";  // a format that names itself stops instead of looping
  EXPECT_EQ(rtl::FormatDateTime("c", EncodeDate(2018, 3, 5), fs), "");
  // These calls take no settings, so the dash and dot put into fs above must not show up in their
  // results.
  EXPECT_EQ(rtl::DateTimeToStr(monday), "05/03/2018 14:07:09");
  EXPECT_EQ(rtl::DateToStr(monday), "05/03/2018");
  EXPECT_EQ(rtl::TimeToStr(monday), "14:07:09");
}

// The hour looks ahead for an am/pm marker past quoted literals, which end at the quote that
// opened them: the other quote inside one is text, so the hour and the marker agree.
TEST_F(DateTextTest, TwelveHourClockLooksPastQuotedText) {
  const TDateTime afternoon = EncodeDateTime(2018, 3, 5, 15, 4, 0, 0);
  struct Case {
    const char* pattern;
    const char* expected;
  };
  // A quoted marker does not switch the clock, so "hh 'am/pm' nn" keeps 15. In the last pattern
  // the marker governs just the hour nearest before it: the first h writes 15, the second 3, and
  // "ampm" itself adds no text under the default settings.
  const Case cases[] = {
      {"h \"o'clock\" am/pm", "3 o'clock pm"},
      {"hh:nn 'x\"y' AM/PM", "03:04 x\"y PM"},
      {"h 'h' a/p", "3 h p"},
      {"hh 'am/pm' nn", "15 am/pm 04"},
      {"hh 'am/pm", "15 am/pm"},
      {"h \"'\" h 'a' ampm", "15 ' 3 a "},
  };
  for (const Case& c : cases)
    EXPECT_EQ(rtl::FormatDateTime(c.pattern, afternoon), c.expected) << c.pattern;
}

TEST_F(DateTextTest, ReadsDatesAndTimes) {
  struct Case {
    const char* text;
    TDateTime expected;
  };
  // Missing parts are filled in: no year means the clock's 2025, and no minutes means zero. On the
  // twelve-hour clock 12 counts as 0 before the marker is applied, so "12:30 am" is 00:30 and "pm
  // 12:30" stays 12:30; the marker may stand on either side of the time.
  const Case cases[] = {
      {"05/03/2018", EncodeDate(2018, 3, 5)},
      {"5/3/2018 14:07:09", EncodeDateTime(2018, 3, 5, 14, 7, 9, 0)},
      {" 05 / 03 / 2018   14 : 07 ", EncodeDateTime(2018, 3, 5, 14, 7, 0, 0)},
      {"05/03/2018 14", EncodeDateTime(2018, 3, 5, 14, 0, 0, 0)},
      {"05/03/2018 14:07:09,123", EncodeDateTime(2018, 3, 5, 14, 7, 9, 123)},
      {"05/03/18", EncodeDate(2018, 3, 5)},
      {"05/03/75", EncodeDate(1975, 3, 5)},  // window of 50 years back from 2025
      {"05/03/74", EncodeDate(2074, 3, 5)},
      {"05/03", EncodeDate(2025, 3, 5)},
      {"29/02/2024", EncodeDate(2024, 2, 29)},
      {"14:07", EncodeTime(14, 7, 0, 0)},
      {"0", 0},  // a time of hour 0
      {"05/03/2018 2:07 PM", EncodeDateTime(2018, 3, 5, 14, 7, 0, 0)},
      {"05/03/2018 12:30 am", EncodeDateTime(2018, 3, 5, 0, 30, 0, 0)},
      {"pm 12:30", EncodeTime(12, 30, 0, 0)},
      {"01/01/0001", EncodeDate(1, 1, 1)},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(rtl::StrToDateTime(c.text), c.expected) << c.text;

  // The order of day, month and year is taken from ShortDateFormat, so "03/05/2018" is 5 March
  // here but would be 3 May under the default.
  TFormatSettings mdy;
  mdy.ShortDateFormat = "mm/dd/yyyy";
  EXPECT_DOUBLE_EQ(rtl::StrToDate("03/05/2018", mdy), EncodeDate(2018, 3, 5));
  TFormatSettings ymd;
  ymd.ShortDateFormat = "yyyy/mm/dd";
  EXPECT_DOUBLE_EQ(rtl::StrToDate("2018/03/05", ymd), EncodeDate(2018, 3, 5));
  EXPECT_DOUBLE_EQ(rtl::StrToDate("18/03/05", ymd), EncodeDate(2018, 3, 5));
  TFormatSettings dashes;
  dashes.DateSeparator = '-';
  dashes.TimeSeparator = '.';
  EXPECT_DOUBLE_EQ(rtl::StrToDateTime("05-03-2018 14.07", dashes),
                   EncodeDateTime(2018, 3, 5, 14, 7, 0, 0));
  EXPECT_DOUBLE_EQ(rtl::StrToTime("14:07:09"), EncodeTime(14, 7, 9, 0));
}

// A number longer than four digits is no number ("05/03/20181": its fifth digit was taken for
// the hour of a time).
TEST_F(DateTextTest, RefusesUnreadableText) {
  // Besides impossible dates, the list holds near misses: a separator with no number after it, ISO
  // text with a "T", and hours 13 and 0 beside an am/pm marker, which needs 1 to 12.
  const char* bad[] = {"",
                       "abc",
                       "31/02/2018",
                       "32/01/2018",
                       "05/13/2018",
                       "0/0/0",
                       "05/03/2018x",
                       "05-03-2018",
                       "2018-03-05T10:00:00",
                       "05/03/2018T10:00",
                       "05/03/2018 25:00",
                       "05/03/2018 10:60",
                       "05/03/2018 13:00 PM",
                       "05/03/2018 0:30 AM",
                       "05/03/2018 14:07:09 garbage",
                       "05/03/2018 14:",
                       "05/03/",
                       "12345/03/2018",
                       "05/03/20181",
                       "05/03/12345",
                       "05/03/2018 14:07:09,12345"};
  for (const char* text : bad) {
    // The 42 is a sentinel: after a refusal it must still be there, so callers can preset a
    // default and ignore the result.
    TDateTime v = 42;
    EXPECT_FALSE(rtl::TryStrToDateTime(text, v, TFormatSettings())) << text;
    EXPECT_EQ(v, 42) << text;
    try {
      rtl::StrToDateTime(text);
      // Without this line a call that raised nothing would pass unnoticed, as the comparison sits
      // in the catch block.
      ADD_FAILURE() << "no error for '" << text << "'";
    } catch (const rtl::EConvertError& e) {
      EXPECT_EQ(e.Message(), "'" + std::string(text) + "' is not a valid date and time");
    }
  }
  try {
    // The text is a valid date-time, so this shows that the date-only reader refuses a time part
    // and words its message differently.
    rtl::StrToDate("05/03/2018 10:00");
    ADD_FAILURE() << "a time is not a date";
  } catch (const rtl::EConvertError& e) {
    EXPECT_EQ(e.Message(), "'05/03/2018 10:00' is not a valid date");
  }
  try {
    rtl::StrToTime("10:00:00 x");
    ADD_FAILURE() << "trailing text accepted";
  } catch (const rtl::EConvertError& e) {
    EXPECT_EQ(e.Message(), "'10:00:00 x' is not a valid time");
  }
}

}  // namespace
