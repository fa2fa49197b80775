// Date-time text as the class library writes and reads it.
#pragma once

#include <string>
#include <string_view>

#include "platform/rtl/DateTime.h"
#include "platform/rtl/FormatSettings.h"

namespace rtl {

// Pattern letters (case-insensitive):
//   d dd (day), ddd dddd (short/long day name), ddddd dddddd (short/long date format),
//   m mm (month; the minute right after h or hh), mmm mmmm (short/long month name),
//   yy yyyy (year: two letters or fewer give two digits), h hh, n nn, s ss, z zzz,
//   t tt (short/long time format), c (short date, then the long time unless it is midnight),
//   am/pm a/p (12-hour clock, written in the pattern's case), ampm (the settings' markers),
//   '/' and ':' (the settings' date and time separators), '...' and "..." (literal text).
// Any other character stands for itself. An empty pattern means "c".
std::string FormatDateTime(std::string_view pattern, TDateTime value);
std::string FormatDateTime(std::string_view pattern, TDateTime value, const TFormatSettings& fs);
std::string DateToStr(TDateTime value);      // short date format
std::string TimeToStr(TDateTime value);      // long time format
std::string DateTimeToStr(TDateTime value);  // "c"

// Reading. A date is two or three numbers separated by the settings' date separator, in the
// field order of the short date format (its first d, m or y decides: DMY, MDY or YMD; MDY when
// it has none). A year of one or two digits falls in the century window around the clock's
// year; a missing year is the clock's year. A time is h[:n[:s[<decimal separator>zzz]]] with an
// optional AM/PM marker before or after it. A date-time is a date, optionally followed by a time
// after blanks, or a time alone. Blanks (spaces) may surround every field; anything else left
// over makes the text unreadable.
// Failures raise EConvertError "'<text>' is not a valid date and time" / "... date" / "... time".
TDateTime StrToDateTime(std::string_view text);
TDateTime StrToDateTime(std::string_view text, const TFormatSettings& fs);
[[nodiscard]] bool TryStrToDateTime(std::string_view text, TDateTime& value,
                                    const TFormatSettings& fs);
TDateTime StrToDate(std::string_view text);
TDateTime StrToDate(std::string_view text, const TFormatSettings& fs);
[[nodiscard]] bool TryStrToDate(std::string_view text, TDateTime& value, const TFormatSettings& fs);
TDateTime StrToTime(std::string_view text);
TDateTime StrToTime(std::string_view text, const TFormatSettings& fs);
[[nodiscard]] bool TryStrToTime(std::string_view text, TDateTime& value, const TFormatSettings& fs);

}  // namespace rtl
