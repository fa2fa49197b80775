// Date format pictures ("DD.MM.YYYY HH24:NN"): a picture parsed once into tokens, then used to
// write date-times as text (TOSTRING) and to read them back (TODATE). Month and day names are
// those of the process format settings (rtl::FormatSettings()) at the moment of each call.
//
// Text is UTF-8. Values are rtl::TDateTime; only years 1 to 9999 are written or read.
// Threads: a formatter is immutable after construction; the format settings must not change
// while another thread uses it.
// Errors: ToString raises EQorException 40002 for a value outside years 1 to 9999; ToDate raises
// EQorException 30129 for a missing AM/PM word and rtl::EConvertError for text that is not
// digits where a number stands and for a date or time outside the calendar.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/FieldTypes.h"
#include "platform/rtl/DateTime.h"

namespace qor {

// The picture tokens, in the order their texts are tried (a longer text before its prefixes
// wherever both could match at one place: MONTH is tried before MON and MM).
enum TDateFormatType : std::uint8_t {
  dfYYYY,   // year, 4 digits
  dfYY,     // year, last 2 digits; read 00..29 as 2000..2029, 30..99 as 1930..1999
  dfYEAR,   // year, 4 digits
  dfQ,      // quarter 1..4; read as the quarter's first month
  dfMONTH,  // full month name
  dfMON,    // short month name
  dfMM,     // month, 2 digits
  dfM,      // month, 1 or 2 digits
  dfRM,     // month in Roman numerals I..XII
  dfDDD,    // short day name
  dfDD,     // day, 2 digits
  dfDAY,    // full day name
  dfDY,     // day of the year, from 1
  dfDW,     // day of the week, 1 (Monday) to 7 (Sunday)
  dfD,      // day, 1 or 2 digits
  dfHH12,   // hour modulo 12, 2 digits
  dfHH24,   // hour 00..23
  dfHH,     // hour modulo 12, 2 digits
  dfH12,    // hour modulo 12, 0..11
  dfH24,    // hour 0..23
  dfH,      // hour modulo 12, 0..11
  dfNN,     // minutes, 2 digits
  dfN,      // minutes, 1 or 2 digits
  dfSS,     // seconds, 2 digits
  dfS,      // seconds, 1 or 2 digits
  dfAMPM,   // "AM" or "PM"; read ignoring case: 12 AM is 0h, "PM" adds 12 to the hour
  dfText,   // any other text, written as it stands
};

// The token's text as a picture spells it ("YYYY"); "Text" for dfText.
std::string_view DateFormatTypeText(TDateFormatType type);

struct TDateFormatToken {
  TDateFormatType TokenType = dfText;
  std::string Text;  // as it stood in the picture, or the literal text
};

class TDateFormater {
 public:
  // Parses the picture: the longest token text (ignoring case) wins at each place; text in
  // single or double quotes, and anything that starts no token, is literal.
  explicit TDateFormater(std::string_view dateFormat);

  const std::vector<TDateFormatToken>& Tokens() const { return tokens_; }

  // The value written token by token.
  std::string ToString(rtl::TDateTime dt) const;
  // Text read token by token. Names, Roman months, days of the year and of the week are skipped
  // as the writer wrote them; a year, month or day that stays 0 makes the date 1899-12-30.
  rtl::TDateTime ToDate(std::string_view str) const;
  // The most characters ToString writes under the current format settings.
  std::int32_t GetStringMaxSize() const;
  // aftTime for time tokens only, aftDate for date tokens only, otherwise aftDateTime.
  TQorAdvancedFieldType GetDataType() const;
  // One line per token: "1 <dfYYYY> = 'yyyy'" and CR LF.
  std::string DebugGetTotenList() const;

 private:
  std::vector<TDateFormatToken> tokens_;
};

}  // namespace qor
