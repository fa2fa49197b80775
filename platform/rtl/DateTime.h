// Date-time values: days since 1899-12-30 as a double, the time of day as the fraction.
// 0 means "no date".
#pragma once

#include <cstdint>

namespace rtl {

using TDateTime = double;

constexpr double kMSecsPerDay = 86400000.0;
constexpr double kSecsPerDay = 86400.0;
constexpr int kDateDelta = 693594;  // days from 0001-01-01 to 1899-12-31

bool IsLeapYear(int year);
int DaysInMonth(int year, int month);

// Raise EConvertError "Invalid argument to date encode" / "... time encode".
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int min, int sec, int msec);
[[nodiscard]] bool TryEncodeDate(int year, int month, int day, TDateTime& out);
[[nodiscard]] bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& out);
TDateTime EncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec);
[[nodiscard]] bool TryEncodeDateTime(int year, int month, int day, int hour, int min, int sec,
                                     int msec, TDateTime& out);

struct DateParts {
  int year = 0, month = 0, day = 0;
};
struct TimeParts {
  int hour = 0, min = 0, sec = 0, msec = 0;
};

// Negative values decode like the class library: the date from the whole-day part (toward zero),
// the time from the absolute fraction. The time is rounded to the millisecond.
DateParts DecodeDate(TDateTime value);
TimeParts DecodeTime(TDateTime value);
void DecodeDateTime(TDateTime value, DateParts& date, TimeParts& time);
void DecodeDate(TDateTime value, int& year, int& month, int& day);
void DecodeTime(TDateTime value, int& hour, int& min, int& sec, int& msec);

// 1 = Sunday ... 7 = Saturday.
int DayOfWeek(TDateTime value);
TDateTime DateOf(TDateTime value);
TDateTime TimeOf(TDateTime value);
TDateTime IncMonth(TDateTime value, int months);

// Clock-based (see Clock.h).
TDateTime Now();
TDateTime Date();

}  // namespace rtl
