/*
 * Checks date pictures such as "DD/MM/YY" in both directions: a picture is split into tokens, a
 * date is written through those tokens as text, and text is read back through them into a date.
 * Two helpers turn token lists and dates into plain strings, so that tables of cases compare text
 * with text. The tables fix the rules and the refusals case by case; the last two tests then check
 * over many dates that written text fits the announced size and reads back unchanged. The expected
 * names are Portuguese and come from the format settings, which one test replaces for its own
 * checks.
 */
#include "engine/expr/DateFormater.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "engine/core/QorErrors.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/FormatSettings.h"
#include "platform/rtl/Text.h"

namespace qor {
namespace {

// The picture's tokens as "TYPE:text" joined by "|".
std::string TokensOf(std::string_view picture) {
  std::string out;
  // A named object keeps the formater alive through the loop. As a temporary inside the range
  // expression it could be destroyed before the first pass, and a reference to its tokens would
  // dangle.
  const TDateFormater formater(picture);
  for (const TDateFormatToken& t : formater.Tokens()) {
    // Every entry holds at least a type and a colon, so the result is empty only before the first
    // token. An empty quoted part thus still shows, as "Text:".
    if (!out.empty()) out += '|';
    out += std::string(DateFormatTypeText(t.TokenType)) + ":" + t.Text;
  }
  return out;
}

// Writes a date in one fixed form down to the millisecond, so that expected values read as text
// and floating-point noise below a millisecond does not fail a comparison.
std::string Stamp(rtl::TDateTime dt) {
  rtl::DateParts d;
  rtl::TimeParts t;
  rtl::DecodeDateTime(dt, d, t);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d.%03d", d.year, d.month, d.day,
                t.hour, t.min, t.sec, t.msec);
  return buffer;
}

// A Tuesday in the second quarter. It is day 128 of a leap year: 31 + 29 + 31 + 30 + 7.
const rtl::TDateTime kSample = rtl::EncodeDateTime(2024, 5, 7, 14, 3, 9, 0);

// The longest token that fits at a place wins, in either case of letters: "DDDDAYDYDWD" gives DDD
// first, then DAY, DY, DW and a lone D. The token keeps the spelling of the picture, while its
// type is shown in capitals.
TEST(DateFormaterTest, ParsesPictures) {
  const struct {
    const char* picture;
    const char* tokens;
  } cases[] = {
      {"YYYY-MM-DD", "YYYY:YYYY|Text:-|MM:MM|Text:-|DD:DD"},
      {"MONTH", "MONTH:MONTH"},
      {"MONDAY", "MON:MON|DAY:DAY"},
      {"mm/dd", "MM:mm|Text:/|DD:dd"},
      {"'Year: 'YYYY", "Text:Year: |YYYY:YYYY"},
      {"\"Q\"Q", "Text:Q|Q:Q"},
      {"''YY", "Text:|YY:YY"},         // an empty quoted part still counts
      {"\"it's\"", "Text:it's"},       // a quote of the other kind is literal
      {"YY'open", "YY:YY|Text:open"},  // an unclosed part runs to the end
      {"HH24:NN:SS AMPM", "HH24:HH24|Text::|NN:NN|Text::|SS:SS|Text: |AMPM:AMPM"},
      {"hh12h24h12hh", "HH12:hh12|H24:h24|H12:h12|HH:hh"},
      {"DDDDAYDYDWD", "DDD:DDD|DAY:DAY|DY:DY|DW:DW|D:D"},
      {"RMyearMMM", "RM:RM|YEAR:year|MM:MM|M:M"},
      {"à ç", "Text:à ç"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(TokensOf(c.picture), c.tokens) << c.picture;
  // The list counts from 1 and ends each line with CR LF. The bare blank and the quoted x stay two
  // Text tokens, though they stand side by side.
  EXPECT_EQ(TDateFormater("YYYY 'x'").DebugGetTotenList(),
            "1 <dfYYYY> = 'YYYY'\r\n2 <dfText> = ' '\r\n3 <dfText> = 'x'\r\n");
}

// With AMPM in the picture, H and HH also write the hour modulo 12, so 14 becomes 02 and noon
// becomes 00 PM, not 12 PM. DW counts from Monday as 1, which makes the sample 2 and a Sunday 7.
TEST(DateFormaterTest, WritesEachToken) {
  const struct {
    const char* picture;
    rtl::TDateTime value;
    const char* text;
  } cases[] = {
      {"DD/MM/YY HH12:NN:SS AMPM", kSample, "07/05/24 02:03:09 PM"},
      {"Q", kSample, "2"},
      {"RM", kSample, "V"},
      {"DY", kSample, "128"},
      {"DW", kSample, "2"},
      {"DAY, D 'de' MONTH 'de' YEAR", kSample, "terça-feira, 7 de maio de 2024"},
      {"DDD MON", kSample, "ter mai"},
      {"M/D H24:N:S H HH HH24", rtl::EncodeDateTime(2024, 1, 2, 3, 4, 5, 0), "1/2 3:4:5 3 03 03"},
      {"HH12 AMPM|H AMPM", rtl::EncodeDateTime(2024, 1, 2, 12, 0, 0, 0), "00 PM|0 PM"},
      {"HH AMPM", rtl::EncodeDateTime(2024, 1, 2, 0, 30, 0, 0), "00 AM"},
      {"DW DAY", rtl::EncodeDate(2024, 5, 12), "7 domingo"},
      {"DY RM", rtl::EncodeDate(2024, 12, 31), "366 XII"},
      {"YYYY-MM-DD", rtl::EncodeDate(1, 1, 1), "0001-01-01"},
      {"YYYY-MM-DD HH24:NN:SS", rtl::EncodeDateTime(9999, 12, 31, 23, 59, 59, 0),
       "9999-12-31 23:59:59"},
      {"YY", rtl::EncodeDate(1905, 1, 1), "05"},
      {"YYYY-MM-DD HH24:NN", rtl::EncodeDateTime(1800, 1, 1, 12, 30, 0, 0), "1800-01-01 12:30"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TDateFormater(c.picture).ToString(c.value), c.text) << c.picture;
  }
}

// Names, day of year and weekday are passed over without a check against the date: "128/2" stands
// before 1 August and is accepted. A quarter does count when no month is given: quarter 2 yields
// April, (2 - 1) * 3 + 1. Two-digit years turn at 30, so 29 is 2029 and 30 is 1930. A date lacking
// its year or month, or with year 0, falls back to 1899-12-30 instead of failing.
TEST(DateFormaterTest, ReadsEachToken) {
  const struct {
    const char* picture;
    const char* text;
    const char* value;
  } cases[] = {
      {"DD/MM/YY HH12:NN:SS AMPM", "07/05/24 02:03:09 PM", "2024-05-07 14:03:09.000"},
      {"DD/MM/YY HH12:NN:SS AMPM", "07/05/24 02:03:09 am", "2024-05-07 02:03:09.000"},
      {"DD", "31", "1899-12-30 00:00:00.000"},  // year and month missing
      {"Q/YYYY/DD", "2/2024/15", "2024-04-15 00:00:00.000"},
      {"H24:N", "5:7", "1899-12-30 05:07:00.000"},
      {"HH AMPM", "00 PM", "1899-12-30 12:00:00.000"},
      // Other systems write 12 for midnight and noon, and the word may stand before the hour.
      {"HH12:NN AMPM", "12:30 AM", "1899-12-30 00:30:00.000"},
      {"HH12:NN AMPM", "12:30 PM", "1899-12-30 12:30:00.000"},
      {"AMPM HH:NN", "PM 03:30", "1899-12-30 15:30:00.000"},
      {"YYYY-MM-DD AMPM H", "2024-05-07 am 12", "2024-05-07 00:00:00.000"},
      {"YY-M-D", "29-1-2", "2029-01-02 00:00:00.000"},
      {"YY-M-D", "30-12-31", "1930-12-31 00:00:00.000"},
      // Skipped tokens move past what the writer wrote, of whatever length.
      {"DAY, DD/MM MONTH YYYY", "segunda-feira, 06/02 fevereiro 2023", "2023-02-06 00:00:00.000"},
      {"DDD DD MON MM YYYY", "SÁB 04 MAR 03 2023", "2023-03-04 00:00:00.000"},
      {"DY/DW YYYY-RM-MM-DD", "128/2 2024-VIII-08-01", "2024-08-01 00:00:00.000"},
      {"DY YYYY MM DD", "7 2024 05 07", "2024-05-07 00:00:00.000"},
      // A skipped token with nothing of its kind there moves by its own length, as ever.
      {"MON/YYYY/MM/DD", "xyz/2024/05/07", "2024-05-07 00:00:00.000"},
      // Before 1899-12-30 the time still adds to the day.
      {"YYYY-MM-DD HH24:NN", "1800-01-01 12:30", "1800-01-01 12:30:00.000"},
      {"YYYY-MM-DD", "0001-01-01", "0001-01-01 00:00:00.000"},
      {"YYYY-MM-DD", "0000-01-01", "1899-12-30 00:00:00.000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Stamp(TDateFormater(c.picture).ToDate(c.text)), c.value) << c.picture;
  }
}

TEST(DateFormaterTest, RefusesWhatIsNoDate) {
  // Two-letter number tokens take exactly two characters, so HH24 sees "5:" in "5:7", where H24
  // would read the 5 alone. The later cases are well-formed numbers that give no real date or
  // time, such as 29 February 2023.
  const struct {
    const char* picture;
    const char* text;
  } conversions[] = {
      {"HH24:NN", "5:7"},  // "5:" is not a number
      {"DD", "+5"},        // digits only: no sign,
      {"DD", " 5"},        // no blank,
      {"YYYY", "$7E8"},    // no hexadecimal
      {"MM", ""},          // the text ends before the number
      {"YYYY-MM-DD", "2024-02"},
      {"DD.MM.YYYY", "5.5.2024"},  // "5." is no number
      {"D", "x"},
      {"YYYY-MM-DD", "2023-02-29"},
      {"YYYY-MM-DD", "2024-13-01"},
      {"HH24:NN", "24:00"},
      {"HH12 AMPM", "13 PM"},
      {"NN", "60"},
  };
  for (const auto& c : conversions) {
    EXPECT_THROW(TDateFormater(c.picture).ToDate(c.text), rtl::EConvertError)
        << c.picture << " " << c.text;
  }
  // A wrong AM/PM word raises the engine's own exception with a native code, unlike the conversion
  // errors above. The cases are a wrong word, a cut one and none.
  for (const char* text : {"07 XM", "07 P", "07"}) {
    try {
      TDateFormater("HH AMPM").ToDate(text);
      ADD_FAILURE() << text;
    } catch (const EQorException& e) {
      EXPECT_EQ(e.NativeError(), 30129);
      // The word starts after "07 ". The length test matters for "07", where substr(3) would start
      // past the end and throw.
      const std::string word = std::string(text).size() > 3 ? std::string(text).substr(3) : "";
      EXPECT_EQ(std::string(e.what()).rfind("AM/PM word expected, but '" + word + "' found", 0), 0u)
          << e.what();
    }
  }
}

TEST(DateFormaterTest, WritesOnlyYearsOneTo9999) {
  const TDateFormater formater("YYYY-MM-DD HH24:NN:SS");
  // The first two values lie just outside either end of the range. 1e-6 of a day is 86.4 ms, more
  // than the single millisecond left of year 9999. The rest are far out or not finite, and must be
  // refused before they are taken apart into date fields.
  const rtl::TDateTime outside[] = {
      rtl::EncodeDate(1, 1, 1) - 1,
      rtl::EncodeDateTime(9999, 12, 31, 23, 59, 59, 999) + 1e-6,  // rounds into year 10000
      1e7,
      -1e7,
      1e300,
      std::numeric_limits<double>::infinity(),
      std::numeric_limits<double>::quiet_NaN(),
  };
  for (rtl::TDateTime dt : outside) {
    try {
      formater.ToString(dt);
      ADD_FAILURE() << dt;
    } catch (const EQorException& e) {
      EXPECT_EQ(e.NativeError(), err::DateTimeOutOfRange) << dt;
    }
  }
}

// Only time tokens make a time and only date tokens a date; both together, or neither, make a date
// with time.
TEST(DateFormaterTest, TellsTypeAndSize) {
  EXPECT_EQ(TDateFormater("HH24:NN").GetDataType(), aftTime);
  EXPECT_EQ(TDateFormater("AMPM").GetDataType(), aftTime);
  EXPECT_EQ(TDateFormater("DD.MM.YYYY").GetDataType(), aftDate);
  EXPECT_EQ(TDateFormater("DW").GetDataType(), aftDate);
  EXPECT_EQ(TDateFormater("DD.MM.YYYY HH24:NN").GetDataType(), aftDateTime);
  EXPECT_EQ(TDateFormater("'x'").GetDataType(), aftDateTime);
  EXPECT_EQ(TDateFormater("").GetDataType(), aftDateTime);

  EXPECT_EQ(TDateFormater("DD.MM.YYYY").GetStringMaxSize(), 10);
  // The terms follow the picture, with 1 for each blank. RM needs 4 for "VIII" and DY needs 3 for
  // 366.
  EXPECT_EQ(TDateFormater("YEAR RM Q MON DDD DY HH24 AMPM").GetStringMaxSize(),
            4 + 1 + 4 + 1 + 1 + 1 + 3 + 1 + 3 + 1 + 3 + 1 + 2 + 1 + 2);
  // Sizes count characters, not bytes: "à" takes two bytes in UTF-8 but adds 1.
  EXPECT_EQ(TDateFormater("'às'").GetStringMaxSize(), 2);
  // "segunda-feira" has 13 characters and "fevereiro" 9.
  EXPECT_EQ(TDateFormater("DAY").GetStringMaxSize(), 13);
  EXPECT_EQ(TDateFormater("MONTH").GetStringMaxSize(), 9);

  // Other names size by their own longest, never below the sizes of old.
  rtl::TFormatSettings english;
  // "Wednesday" has only 9 characters, yet DAY stays at its lower limit of 12. The odd "Sunday!"
  // lifts DDD from 3 to 7.
  english.LongDayNames = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                          "Thursday", "Friday", "Saturday"};
  english.LongMonthNames = {"January", "February", "March",     "April",   "May",      "June",
                            "July",    "August",   "September", "October", "November", "December"};
  english.ShortDayNames = {"Sunday!", "M", "T", "W", "T", "F", "S"};
  rtl::ScopedFormatSettings scope(english);
  EXPECT_EQ(TDateFormater("DAY").GetStringMaxSize(), 12);
  EXPECT_EQ(TDateFormater("MONTH").GetStringMaxSize(), 9);
  EXPECT_EQ(TDateFormater("DDD").GetStringMaxSize(), 7);
}

// Every text a picture of all tokens writes over a year fits its size.
TEST(DateFormaterTest, SizeBoundsEveryTextOfAYear) {
  const TDateFormater formater(
      "YYYY YY YEAR Q MONTH MON MM M RM DDD DD DAY DY DW D HH12 HH24 HH H12 H24 H NN N SS S AMPM "
      "'à'");
  const std::int32_t size = formater.GetStringMaxSize();
  std::int32_t longest = 0;
  const rtl::TDateTime first = rtl::EncodeDate(2024, 1, 1);
  for (int day = 0; day < 366; ++day) {
    // These hours are the first and last of each half of the day, so both AM and PM and one- and
    // two-digit hours occur.
    for (int hour : {0, 11, 12, 23}) {
      const std::string text =
          formater.ToString(first + day + rtl::EncodeTime(hour, day % 60, (day * 7) % 60, 0));
      longest = std::max(longest, static_cast<std::int32_t>(rtl::Utf8Length(text)));
    }
  }
  EXPECT_LE(longest, size);
  // The longest texts cannot all meet on one date: "fevereiro" and "VIII" belong to different
  // months.
  EXPECT_GE(longest, size - 12);  // the bound is not loose beyond the number tokens' slack
}

// What ToString writes, ToDate reads back, names and all, over the whole calendar.
TEST(DateFormaterTest, RoundTripsRandomDateTimes) {
  // The fixed seed repeats the same dates on each run, so a failure can be reproduced.
  std::mt19937_64 random(20240507);
  const rtl::TDateTime low = rtl::EncodeDate(1, 1, 1);
  const rtl::TDateTime high = rtl::EncodeDate(9999, 12, 31);
  std::uniform_int_distribution<int> days(static_cast<int>(low), static_cast<int>(high));
  std::uniform_int_distribution<int> seconds(0, 86399);
  // Each picture carries the full year, the month and day in digits, and either a 24-hour field or
  // an hour with AMPM. A picture lacking one of these, or with YY for the year, could not give
  // every date back.
  const TDateFormater pictures[] = {
      TDateFormater("DAY, DD/MM 'de' MONTH 'de' YYYY HH24:NN:SS"),
      TDateFormater("DDD DY DW RM D/M/YEAR H12:N:S AMPM"),
      TDateFormater("Q MON-MM-DD-YYYY HH:NN:SS AMPM"),
  };
  for (int i = 0; i < 10000; ++i) {
    const int s = seconds(random);
    rtl::DateParts date;
    rtl::DecodeDate(static_cast<rtl::TDateTime>(days(random)), date.year, date.month, date.day);
    // The second of the day is split into its fields: 86399 gives 23, 59 and 59. Milliseconds stay
    // 0 because no token writes them.
    const rtl::TDateTime dt =
        rtl::EncodeDateTime(date.year, date.month, date.day, s / 3600, s / 60 % 60, s % 60, 0);
    const TDateFormater& formater = pictures[i % 3];
    const std::string text = formater.ToString(dt);
    ASSERT_EQ(Stamp(formater.ToDate(text)), Stamp(dt)) << text;
  }
}

}  // namespace
}  // namespace qor
