/*
 * Converts between calendar fields and day-count doubles, and shifts dates by months. Encoding
 * counts the days since year 1, takes off kDateDelta and adds the time as a fraction of a day;
 * decoding goes through Split, which yields a day number and milliseconds. Below zero the fraction
 * is subtracted when encoding and read as an absolute value when decoding, and both sides must
 * keep to that. Fields out of range make the Try functions return false and the other encoders
 * throw EConvertError.
 */
#include "platform/rtl/DateTime.h"

#include <cmath>

#include "platform/rtl/Clock.h"
#include "platform/rtl/Exception.h"

namespace rtl {

bool IsLeapYear(int year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

// Gives 0 for a month outside 1 to 12, so that no day fits into it.
int DaysInMonth(int year, int month) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return kDays[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
}

// Leaves out untouched when it returns false.
bool TryEncodeDate(int year, int month, int day, TDateTime& out) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > DaysInMonth(year, month))
    return false;
  long long days = day;
  for (int m = 1; m < month; ++m) days += DaysInMonth(year, m);
  const long long y = year - 1;
  // Adds the years already completed and their leap days. For 1900-01-01, 1899 years give 693135 +
  // 474 - 18 + 4 = 693595; day 1 makes 693596, and taking off 693594 leaves 2.
  days += y * 365 + y / 4 - y / 100 + y / 400;
  out = static_cast<double>(days - kDateDelta);
  return true;
}

TDateTime EncodeDate(int year, int month, int day) {
  TDateTime d = 0;
  if (!TryEncodeDate(year, month, day, d)) throw EConvertError("Invalid argument to date encode");
  return d;
}

bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& out) {
  if (hour < 0 || hour >= 24 || min < 0 || min >= 60 || sec < 0 || sec >= 60 || msec < 0 ||
      msec >= 1000)
    return false;
  out =
      (static_cast<double>(hour) * 3600000.0 + min * 60000.0 + sec * 1000.0 + msec) / kMSecsPerDay;
  return true;
}

TDateTime EncodeTime(int hour, int min, int sec, int msec) {
  TDateTime t = 0;
  if (!TryEncodeTime(hour, min, sec, msec, t))
    throw EConvertError("Invalid argument to time encode");
  return t;
}

bool TryEncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec,
                       TDateTime& out) {
  TDateTime d = 0;
  TDateTime t = 0;
  if (!TryEncodeDate(year, month, day, d) || !TryEncodeTime(hour, min, sec, msec, t)) return false;
  // The time moves away from zero on both sides: 1899-12-29 06:00 is day -1 and becomes -1.25.
  // Adding would give -0.75, which decodes as 18:00 on 1899-12-30.
  out = d >= 0 ? d + t : d - t;
  return true;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec) {
  const TDateTime d = EncodeDate(year, month, day);
  const TDateTime t = EncodeTime(hour, min, sec, msec);
  return d >= 0 ? d + t : d - t;
}

namespace {

// Milliseconds since 0001-01-01 00:00, the time rounded to the millisecond.
void Split(TDateTime value, long long& dayNumber, long long& msOfDay) {
  // Far outside the calendar (or not a number) nothing decodes; this also keeps the
  // conversions below within range.
  if (!std::isfinite(value) || std::fabs(value) > 1e9) {
    // Day number 0 marks a value that does not decode: DecodeDate returns zeros for it and
    // DecodeTime gives midnight.
    dayNumber = 0;
    msOfDay = 0;
    return;
  }
  const double whole = std::trunc(value);
  double frac = std::fabs(value - whole);
  long long ms = std::llround(frac * kMSecsPerDay);
  long long days = static_cast<long long>(whole);
  if (ms >= 86400000) {
    // Rounding reached the next calendar day. Before 1899-12-30 the fraction is still the time
    // after that day's midnight, so the next day is one day nearer zero, as it is after it.
    ms -= 86400000;
    ++days;
  }
  dayNumber = days + kDateDelta;
  msOfDay = ms;
}

}  // namespace

DateParts DecodeDate(TDateTime value) {
  long long dayNumber = 0;
  long long ms = 0;
  Split(value, dayNumber, ms);
  DateParts p;
  if (dayNumber <= 0) return p;  // before 0001-01-01: nothing to decode
  long long t = dayNumber - 1;
  long long y = 1;
  const long long d400 = 146097, d100 = 36524, d4 = 1461;
  y += (t / d400) * 400;
  t %= d400;
  long long i = t / d100;
  long long rem = t % d100;
  // The last day of a 400-year cycle lies past four centuries of 36524 days: t = 146096 gives i =
  // 4 and rem = 0. It still belongs to the fourth century, so i goes back to 3 and rem to 36524;
  // otherwise 0400-12-31 would land in year 401.
  if (i == 4) {
    i = 3;
    rem += d100;
  }
  y += i * 100;
  t = rem;
  y += (t / d4) * 4;
  t %= d4;
  i = t / 365;
  rem = t % 365;
  // The same correction for 31 December of a leap year: day 1460 of a four-year cycle gives i = 4,
  // yet it is day 365, from zero, of the fourth year.
  if (i == 4) {
    i = 3;
    rem += 365;
  }
  y += i;
  t = rem;
  int month = 1;
  // Here t is less than the length of the year, so the loop ends by December. Past it DaysInMonth
  // returns 0 and the loop would not stop.
  while (t >= DaysInMonth(static_cast<int>(y), month)) {
    t -= DaysInMonth(static_cast<int>(y), month);
    ++month;
  }
  p.year = static_cast<int>(y);
  p.month = month;
  p.day = static_cast<int>(t) + 1;
  return p;
}

TimeParts DecodeTime(TDateTime value) {
  long long dayNumber = 0;
  long long ms = 0;
  Split(value, dayNumber, ms);
  TimeParts p;
  p.hour = static_cast<int>(ms / 3600000);
  p.min = static_cast<int>(ms / 60000 % 60);
  p.sec = static_cast<int>(ms / 1000 % 60);
  p.msec = static_cast<int>(ms % 1000);
  return p;
}

void DecodeDateTime(TDateTime value, DateParts& date, TimeParts& time) {
  date = DecodeDate(value);
  time = DecodeTime(value);
}

void DecodeDate(TDateTime value, int& year, int& month, int& day) {
  const DateParts p = DecodeDate(value);
  year = p.year, month = p.month, day = p.day;
}

void DecodeTime(TDateTime value, int& hour, int& min, int& sec, int& msec) {
  const TimeParts p = DecodeTime(value);
  hour = p.hour, min = p.min, sec = p.sec, msec = p.msec;
}

int DayOfWeek(TDateTime value) {
  long long dayNumber = 0;
  long long ms = 0;
  Split(value, dayNumber, ms);
  return static_cast<int>(dayNumber % 7) + 1;
}

// Cuts toward zero: -1.25 belongs to day -1, while floor would give -2.
TDateTime DateOf(TDateTime value) {
  return std::trunc(value);
}
TDateTime TimeOf(TDateTime value) {
  return std::fabs(value - std::trunc(value));
}

TDateTime IncMonth(TDateTime value, int months) {
  const DateParts d = DecodeDate(value);
  // Counted in 64 bits, so that a count of months near the limits of int is refused by the
  // calendar's range instead of overflowing.
  const long long total = static_cast<long long>(d.year) * 12 + (d.month - 1) + months;
  // Month 12 of this count is January of year 1, and 119999 is December 9999.
  if (total < 12 || total >= 10000LL * 12) throw EConvertError("Invalid argument to date encode");
  const int year = static_cast<int>(total / 12);
  const int month = static_cast<int>(total % 12) + 1;
  // 2024-01-31 plus one month gives total 24289, which is February 2024, and day 31 is cut to 29.
  const int day = d.day > DaysInMonth(year, month) ? DaysInMonth(year, month) : d.day;
  // A value that did not decode arrives with day 0, which EncodeDate refuses.
  const TDateTime date = EncodeDate(year, month, day);
  // Before 1899-12-30 the time of day counts away from zero, as EncodeDateTime puts it.
  return date >= 0 ? date + TimeOf(value) : date - TimeOf(value);
}

TDateTime Now() {
  return GetClock().Now();
}
TDateTime Date() {
  return DateOf(GetClock().Now());
}

}  // namespace rtl
