/*
 * Parses a date picture into a list of tokens and then interprets that list for each job: writing
 * a date-time, reading one back, bounding the written length and deciding whether the result is a
 * date, a time or both. The constructor does the parsing, and the other methods walk the finished
 * tokens in order without changing them. Reading works by position: each token consumes its share
 * of the text and moves a common offset, so a token that takes the wrong length shifts those after
 * it. The tables and range tests at the top rely on the order of TDateFormatType.
 */
#include "engine/expr/DateFormater.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>

#include "engine/core/QorErrors.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/FormatSettings.h"
#include "platform/rtl/Text.h"

namespace qor {

namespace {

// The index of a text is the value of its token type, so the order must stay that of the
// enumeration; the constructor casts the index straight to TDateFormatType.
constexpr std::array<std::string_view, dfText> kTokenTexts = {
    "YYYY", "YY", "YEAR", "Q",    "MONTH", "MON", "MM",  "M", "RM", "DDD", "DD", "DAY", "DY",
    "DW",   "D",  "HH12", "HH24", "HH",    "H12", "H24", "H", "NN", "N",   "SS", "S",   "AMPM"};

// The longest token text, the longest match tried while parsing a picture.
constexpr std::size_t kLongestTokenText = [] {
  std::size_t longest = 0;
  for (std::string_view text : kTokenTexts) longest = std::max(longest, text.size());
  return longest;
}();
static_assert(kLongestTokenText == 5);

// Entry 0 is January. ToString indexes it by month - 1 and ToDate looks for the longest entry at
// the current place.
constexpr std::array<std::string_view, 12> kRomanMonths = {"I",   "II",   "III", "IV", "V",  "VI",
                                                           "VII", "VIII", "IX",  "X",  "XI", "XII"};

// Works by enumeration order: the date tokens run from dfYYYY to dfD without a gap, so a new date
// token belongs inside that range.
bool IsDateToken(TDateFormatType type) {
  return type <= dfD;
}
bool IsTimeToken(TDateFormatType type) {
  return type >= dfHH12 && type <= dfAMPM;
}

// The width is a minimum, filled with zeros on the left: 7 in width 2 gives "07", while a longer
// number is written in full.
std::string Padded(int value, int width) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%0*d", width, value);
  return buffer;
}

// Changes ASCII letters alone, so the bytes of a multi-byte UTF-8 character pass through
// unchanged.
char UpperAscii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

template <std::size_t N>
std::int32_t LongestName(const std::array<std::string, N>& names) {
  std::size_t longest = 0;
  for (const std::string& name : names) longest = std::max(longest, rtl::Utf8Length(name));
  return static_cast<std::int32_t>(longest);
}

// Reads a number from text at pos: count characters (fewer where the text ends), all digits.
// Raises the class library's conversion error otherwise, as StrToInt would.
int ReadNumber(std::string_view text, std::size_t& pos, std::size_t count) {
  // The offset may already lie past the end, because earlier tokens advance it by their full
  // width; the clamp keeps substr from throwing and leads to the conversion error below.
  const std::string_view digits = text.substr(std::min(pos, text.size()), count);
  pos += count;
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), IsDigit)) {
    throw rtl::EConvertError("'" + std::string(digits) + "' is not a valid integer value");
  }
  // The callers here ask for at most four digits, so the value cannot overflow an int.
  int value = 0;
  for (char c : digits) value = value * 10 + (c - '0');
  return value;
}

// One or two digits: two when the character after the first is a digit.
int ReadShortNumber(std::string_view text, std::size_t& pos) {
  // Only the second character is looked at; ReadNumber checks the first. "7.3" gives 7 and moves
  // one place, "12.3" gives 12 and moves two.
  const bool two = pos + 1 < text.size() && IsDigit(text[pos + 1]);
  return ReadNumber(text, pos, two ? 2 : 1);
}

// The byte length of the longest of names standing at pos (ignoring case), or 0.
template <typename Names>
std::size_t MatchName(std::string_view text, std::size_t pos, const Names& names) {
  std::size_t best = 0;
  if (pos >= text.size()) return 0;
  const std::string_view rest = text.substr(pos);
  for (const auto& name : names) {
    const std::string_view n(name);
    // Only a name longer than the best so far is compared, so the order of the names does not
    // matter: at "VIII" the matches V, VI and VII give way to VIII, and the result is 4.
    if (n.empty() || n.size() > rest.size() || n.size() <= best) continue;
    if (rtl::AnsiSameText(rest.substr(0, n.size()), n)) best = n.size();
  }
  return best;
}

// The length of the run of digits at pos, at most max.
std::size_t DigitRun(std::string_view text, std::size_t pos, std::size_t max) {
  std::size_t n = 0;
  while (n < max && pos + n < text.size() && IsDigit(text[pos + n])) ++n;
  return n;
}

}  // namespace

// A value past dfText gives an empty view.
std::string_view DateFormatTypeText(TDateFormatType type) {
  if (type < dfText) return kTokenTexts[type];
  return type == dfText ? std::string_view("Text") : std::string_view();
}

TDateFormater::TDateFormater(std::string_view dateFormat) {
  std::string literal;
  // Characters that start no token gather in one literal, which must be stored before the next
  // token or quoted part to keep the order of the picture.
  auto flushLiteral = [&] {
    if (!literal.empty()) tokens_.push_back({dfText, literal});
    literal.clear();
  };
  std::size_t pos = 0;
  while (pos < dateFormat.size()) {
    const char c = dateFormat[pos];
    if (c == '\'' || c == '"') {
      flushLiteral();
      // A quoted part ends at the same kind of quote that opened it, so the other kind may stand
      // inside it as plain text.
      const std::size_t end = dateFormat.find(c, pos + 1);
      const std::size_t stop = end == std::string_view::npos ? dateFormat.size() : end;
      tokens_.push_back({dfText, std::string(dateFormat.substr(pos + 1, stop - pos - 1))});
      // An unclosed quoted part runs to the end; a closed one that is empty still counts.
      if (end == std::string_view::npos && tokens_.back().Text.empty()) tokens_.pop_back();
      pos = end == std::string_view::npos ? dateFormat.size() : end + 1;
      continue;
    }
    bool found = false;
    // Trying the longest piece first makes "HH24" one token instead of HH followed by "24". For
    // "HH24:NN" the five characters "HH24:" match nothing, then the four of "HH24" do. A letter
    // that spells a token has to be quoted to stay literal.
    for (std::size_t len = std::min(kLongestTokenText, dateFormat.size() - pos); len > 0; --len) {
      std::string upper(dateFormat.substr(pos, len));
      for (char& ch : upper) ch = UpperAscii(ch);
      const auto it = std::find(kTokenTexts.begin(), kTokenTexts.end(), upper);
      if (it == kTokenTexts.end()) continue;
      flushLiteral();
      // The token keeps the spelling of the picture, whose length ToDate uses when it cannot find
      // a name to skip.
      tokens_.push_back({static_cast<TDateFormatType>(it - kTokenTexts.begin()),
                         std::string(dateFormat.substr(pos, len))});
      pos += len;
      found = true;
      break;
    }
    if (!found) literal += dateFormat[pos++];
  }
  flushLiteral();
}

std::string TDateFormater::ToString(rtl::TDateTime dt) const {
  rtl::DateParts date;
  rtl::TimeParts time;
  rtl::DecodeDateTime(dt, date, time);
  // Four digits hold every year of the calendar the picture writes; outside it nothing decodes.
  if (date.year < 1 || date.year > 9999) {
    throw EQorException(err::DateTimeOutOfRange, msg::DateTimeOutOfRange, {dt});
  }
  const rtl::TFormatSettings& settings = rtl::FormatSettings();
  const int dayOfWeek = rtl::DayOfWeek(dt);  // 1 = Sunday
  std::string out;
  for (const TDateFormatToken& token : tokens_) {
    switch (token.TokenType) {
      case dfYYYY:
      case dfYEAR:
        out += Padded(date.year, 4);
        break;
      case dfYY:
        out += Padded(date.year % 100, 2);
        break;
      case dfQ:
        // Months 1 to 3 give 1 and months 10 to 12 give 4; for May, (5 - 1) / 3 + 1 is 2.
        out += std::to_string((date.month - 1) / 3 + 1);
        break;
      case dfMONTH:
        out += settings.LongMonthNames[static_cast<std::size_t>(date.month - 1)];
        break;
      case dfMON:
        out += settings.ShortMonthNames[static_cast<std::size_t>(date.month - 1)];
        break;
      case dfMM:
        out += Padded(date.month, 2);
        break;
      case dfM:
        out += std::to_string(date.month);
        break;
      case dfRM:
        out += kRomanMonths[static_cast<std::size_t>(date.month - 1)];
        break;
      case dfDDD:
        out += settings.ShortDayNames[static_cast<std::size_t>(dayOfWeek - 1)];
        break;
      case dfDD:
        out += Padded(date.day, 2);
        break;
      case dfDAY:
        out += settings.LongDayNames[static_cast<std::size_t>(dayOfWeek - 1)];
        break;
      case dfDY: {
        // Subtracting the first of January counts leap days by itself; the 1 added makes that day
        // number 1, and 1 February number 32.
        const double first = rtl::EncodeDate(date.year, 1, 1);
        const double day = rtl::EncodeDate(date.year, date.month, date.day);
        out += std::to_string(static_cast<int>(day - first) + 1);
        break;
      }
      case dfDW:
        // Turns the Sunday-first number into a Monday-first one: Sunday 1 becomes 6 % 7 + 1 = 7,
        // Monday 2 becomes 7 % 7 + 1 = 1.
        out += std::to_string((dayOfWeek + 5) % 7 + 1);
        break;
      case dfD:
        out += std::to_string(date.day);
        break;
      case dfHH12:
      case dfHH:
        // Midnight and noon are both written as 00, and 13 as 01; the AMPM token tells the halves
        // of the day apart.
        out += Padded(time.hour % 12, 2);
        break;
      case dfHH24:
        out += Padded(time.hour, 2);
        break;
      case dfH12:
      case dfH:
        out += std::to_string(time.hour % 12);
        break;
      case dfH24:
        out += std::to_string(time.hour);
        break;
      case dfNN:
        out += Padded(time.min, 2);
        break;
      case dfN:
        out += std::to_string(time.min);
        break;
      case dfSS:
        out += Padded(time.sec, 2);
        break;
      case dfS:
        out += std::to_string(time.sec);
        break;
      case dfAMPM:
        out += time.hour > 11 ? "PM" : "AM";
        break;
      case dfText:
        out += token.Text;
        break;
      default:
        throw rtl::Exception("Unknown DateFormatType");
    }
  }
  return out;
}

// Reads the text in step with the tokens and builds the date-time at the end, since parts may come
// in any order. A later token for the same part replaces the earlier value, and text left over
// after the last token is not looked at.
rtl::TDateTime TDateFormater::ToDate(std::string_view str) const {
  const rtl::TFormatSettings& settings = rtl::FormatSettings();
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  bool amPm = false, pm = false;  // applied once the hour is read, wherever the word stands
  std::size_t pos = 0;
  for (const TDateFormatToken& token : tokens_) {
    // A skipped token moves past what the writer wrote there; where that is not found, past
    // as many characters as the token's own text.
    auto skip = [&](std::size_t written) { pos += written > 0 ? written : token.Text.size(); };
    switch (token.TokenType) {
      case dfYYYY:
      case dfYEAR:
        year = ReadNumber(str, pos, 4);
        break;
      case dfYY: {
        const int yy = ReadNumber(str, pos, 2);
        year = yy < 30 ? 2000 + yy : 1900 + yy;
        break;
      }
      case dfQ:
        // The first month of the quarter: 2 gives 3 * 2 - 2 = 4, April.
        month = 3 * ReadNumber(str, pos, 1) - 2;
        break;
      case dfMM:
        month = ReadNumber(str, pos, 2);
        break;
      case dfM:
        month = ReadShortNumber(str, pos);
        break;
      case dfDD:
        day = ReadNumber(str, pos, 2);
        break;
      case dfD:
        day = ReadShortNumber(str, pos);
        break;
      case dfHH24:
        hour = ReadNumber(str, pos, 2);
        break;
      case dfHH12:
      case dfHH:
      case dfH12:
      case dfH24:
      case dfH:
        // These hours are accepted with one digit or two, even for the tokens that are written
        // with two.
        hour = ReadShortNumber(str, pos);
        break;
      case dfNN:
        minute = ReadNumber(str, pos, 2);
        break;
      case dfN:
        minute = ReadShortNumber(str, pos);
        break;
      case dfSS:
        second = ReadNumber(str, pos, 2);
        break;
      case dfS:
        second = ReadShortNumber(str, pos);
        break;
      case dfAMPM: {
        // Near the end of the text the word comes out shorter than two characters, matches neither
        // form and raises the error with what was found.
        const std::string word(str.substr(std::min(pos, str.size()), 2));
        pos += 2;
        if (!rtl::SameText(word, "PM") && !rtl::SameText(word, "AM"))
          throw EQorException(err::DatePictureAmPmExpected, msg::AmPmExpected, {word});
        amPm = true;
        pm = rtl::SameText(word, "PM");
        break;
      }
      case dfMONTH:
        // The name is stepped over without setting the month, so the month has to come from a
        // numeric or quarter token of the same picture.
        skip(MatchName(str, pos, settings.LongMonthNames));
        break;
      case dfMON:
        skip(MatchName(str, pos, settings.ShortMonthNames));
        break;
      case dfRM:
        skip(MatchName(str, pos, kRomanMonths));
        break;
      case dfDDD:
        skip(MatchName(str, pos, settings.ShortDayNames));
        break;
      case dfDAY:
        skip(MatchName(str, pos, settings.LongDayNames));
        break;
      case dfDY:
        skip(DigitRun(str, pos, 3));
        break;
      case dfDW:
        skip(DigitRun(str, pos, 1));
        break;
      case dfText:
        // A literal is not compared with the text, only its length in bytes is skipped: the
        // picture "DD.MM" reads "05/12" as well.
        pos += token.Text.size();
        break;
      default:
        throw rtl::Exception("Unknown DateFormatType");
    }
  }
  // On a 12-hour clock 12 AM is midnight and 12 PM noon; the writer's 0 reads the same.
  if (amPm) {
    // 12 is folded to 0 before the afternoon's 12 is added: 12 PM gives 0 + 12 = 12, 3 PM gives 15
    // and 12 AM stays 0.
    if (hour == 12) hour = 0;
    if (pm) hour += 12;
  }
  // A picture of a time alone ends here: "10:30" read by "HH24:NN" becomes 10:30 on day zero of
  // the date-time form.
  if (year == 0 || month == 0 || day == 0) {
    year = 1899;
    month = 12;
    day = 30;
  }
  // Before 1899-12-30 the time of day counts away from zero, as the date-time form has it.
  return rtl::EncodeDateTime(year, month, day, hour, minute, second, 0);
}

std::int32_t TDateFormater::GetStringMaxSize() const {
  const rtl::TFormatSettings& settings = rtl::FormatSettings();
  // Summed in 64 bits and capped at the return, so a very long picture cannot wrap to a negative
  // size.
  std::int64_t size = 0;
  for (const TDateFormatToken& token : tokens_) {
    switch (token.TokenType) {
      case dfYYYY:
      case dfYEAR:
      case dfRM:
        // Four characters also cover the longest Roman month, VIII.
        size += 4;
        break;
      case dfQ:
        size += 1;
        break;
      // Names take the longest of the settings' names, never less than the sizes of old.
      case dfMONTH:
        size += std::max(9, LongestName(settings.LongMonthNames));
        break;
      case dfMON:
        size += std::max(3, LongestName(settings.ShortMonthNames));
        break;
      case dfDDD:
        size += std::max(3, LongestName(settings.ShortDayNames));
        break;
      case dfDAY:
        size += std::max(12, LongestName(settings.LongDayNames));
        break;
      case dfDY:
        size += 3;
        break;
      case dfText:
        size += static_cast<std::int64_t>(rtl::Utf8Length(token.Text));
        break;
      default:
        if (token.TokenType > dfText) throw rtl::Exception("Unknown DateFormatType");
        // The other numbers and AM/PM take at most two characters; a one-digit weekday is counted
        // as two, which keeps the sum an upper bound.
        size += 2;
        break;
    }
  }
  return static_cast<std::int32_t>(std::min<std::int64_t>(size, INT32_MAX));
}

TQorAdvancedFieldType TDateFormater::GetDataType() const {
  bool hasDate = false, hasTime = false;
  for (const TDateFormatToken& token : tokens_) {
    hasDate = hasDate || IsDateToken(token.TokenType);
    hasTime = hasTime || IsTimeToken(token.TokenType);
  }
  if (hasTime && !hasDate) return aftTime;
  if (hasDate && !hasTime) return aftDate;
  // A picture of literals alone also comes here, as neither flag is set.
  return aftDateTime;
}

std::string TDateFormater::DebugGetTotenList() const {
  std::string out;
  for (std::size_t i = 0; i < tokens_.size(); ++i) {
    out += std::to_string(i + 1) + " <df";
    out += DateFormatTypeText(tokens_[i].TokenType);
    out += "> = '" + tokens_[i].Text + "'\r\n";
  }
  return out;
}

}  // namespace qor
