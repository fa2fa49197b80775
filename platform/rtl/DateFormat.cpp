/*
 * Writes date-times from patterns and reads them back from text, both guided by TFormatSettings.
 * Writing walks the pattern one token at a time in AppendFormat, which calls itself for tokens
 * that stand for a whole format from the settings. Reading moves a Scanner over the text; the Try
 * functions demand that nothing is left over and set their result only on success. The StrTo
 * functions wrap them and turn a false into EConvertError.
 */
#include "platform/rtl/DateFormat.h"

#include "platform/rtl/Exception.h"

namespace rtl {
namespace {

char Upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}

bool StartsWithNoCase(std::string_view text, size_t at, std::string_view word) {
  if (at + word.size() > text.size()) return false;
  for (size_t k = 0; k < word.size(); ++k)
    if (Upper(text[at + k]) != Upper(word[k])) return false;
  return true;
}

void AppendNumber(std::string& out, int value, int minDigits) {
  std::string s = std::to_string(value);
  // Pads but never cuts: 7 with two digits gives "07", while 123 with one digit stays "123".
  if (static_cast<int>(s.size()) < minDigits)
    s.insert(0, static_cast<size_t>(minDigits) - s.size(), '0');
  out += s;
}

// A 12-hour clock is used when an am/pm marker follows the hour before the next hour letter.
// A quoted literal ends at the same quote that opened it, as the writer below reads it: the
// other quote inside it ("o'clock") is a letter of the literal.
bool TwelveHourAhead(std::string_view fmt, size_t from) {
  for (size_t p = from; p < fmt.size(); ++p) {
    const char c = fmt[p];
    if (c == '\'' || c == '"') {
      const size_t close = fmt.find(c, p + 1);
      // An unclosed quote makes the rest of the pattern literal, so no marker can follow.
      if (close == std::string_view::npos) return false;
      p = close;
    } else if (c == 'a' || c == 'A') {
      return StartsWithNoCase(fmt, p, "am/pm") || StartsWithNoCase(fmt, p, "a/p") ||
             StartsWithNoCase(fmt, p, "ampm");
    } else if (c == 'h' || c == 'H') {
      return false;
    }
  }
  return false;
}

void AppendFormat(std::string& out, std::string_view fmt, TDateTime value,
                  const TFormatSettings& fs, int level) {
  // The caller's pattern runs at level 0 and a format from the settings at level 1, so a format
  // that refers to another format from there adds nothing.
  if (level >= 2) return;  // a nested format naming itself stops here
  const DateParts date = DecodeDate(value);
  const TimeParts time = DecodeTime(value);
  bool twelveHour = false;
  char lastToken = ' ';
  size_t i = 0;
  while (i < fmt.size()) {
    const char starter = fmt[i++];
    int count = 1;
    // Repeats must match the first letter's case: "dD" is two one-letter tokens, not one "dd".
    auto takeCount = [&] {
      while (i < fmt.size() && fmt[i] == starter) ++i, ++count;
    };
    char token = Upper(starter);
    if (token >= 'A' && token <= 'Z') {
      // Only letters update lastToken, so the separator in "hh:mm" does not hide the hour. In
      // "hh:mm dd/mm" the first mm is minutes and the second, coming after D, is the month.
      if (token == 'M' && lastToken == 'H') token = 'N';
      lastToken = token;
    }
    switch (token) {
      case 'Y':
        takeCount();
        if (count <= 2)
          AppendNumber(out, date.year % 100, 2);
        else
          AppendNumber(out, date.year, 4);
        break;
      case 'M':
        takeCount();
        if (count <= 2)
          AppendNumber(out, date.month, count);
        else if (date.month >= 1)
          out += count == 3 ? fs.ShortMonthNames[static_cast<size_t>(date.month - 1)]
                            : fs.LongMonthNames[static_cast<size_t>(date.month - 1)];
        break;
      case 'D': {
        takeCount();
        // Makes the day number a zero-based index; the unsigned modulo keeps it within 0 to 6.
        const auto dow = static_cast<size_t>(DayOfWeek(value) - 1) % 7;
        if (count <= 2)
          AppendNumber(out, date.day, count);
        else if (count == 3)
          out += fs.ShortDayNames[dow];
        else if (count == 4)
          out += fs.LongDayNames[dow];
        else
          AppendFormat(out, count == 5 ? fs.ShortDateFormat : fs.LongDateFormat, value, fs,
                       level + 1);
        break;
      }
      case 'H': {
        takeCount();
        // Once on, the 12-hour clock stays on for the rest of this pattern, so later hour tokens
        // need no marker of their own. Hour 0 is written as 12, 12 stays 12 and 15 becomes 3.
        twelveHour = twelveHour || TwelveHourAhead(fmt, i);
        int h = time.hour;
        if (twelveHour) h = h == 0 ? 12 : h > 12 ? h - 12 : h;
        AppendNumber(out, h, count > 2 ? 2 : count);
        break;
      }
      case 'N':
        takeCount();
        AppendNumber(out, time.min, count > 2 ? 2 : count);
        break;
      case 'S':
        takeCount();
        AppendNumber(out, time.sec, count > 2 ? 2 : count);
        break;
      case 'Z':
        takeCount();
        AppendNumber(out, time.msec, count > 3 ? 3 : count);
        break;
      case 'T':
        takeCount();
        AppendFormat(out, count == 1 ? fs.ShortTimeFormat : fs.LongTimeFormat, value, fs,
                     level + 1);
        break;
      case 'C':
        takeCount();
        AppendFormat(out, fs.ShortDateFormat, value, fs, level + 1);
        // Milliseconds do not count here: half a second past midnight is written as the date
        // alone.
        if (time.hour != 0 || time.min != 0 || time.sec != 0) {
          out.push_back(' ');
          AppendFormat(out, fs.LongTimeFormat, value, fs, level + 1);
        }
        break;
      case 'A': {
        // The index has already passed the starting letter, so the marker begins one back. For
        // "am/pm" the afternoon half starts 3 characters in, and all 5 are then skipped. A marker
        // also switches the hours after it to the 12-hour clock.
        const size_t at = i - 1;
        const bool pm = time.hour >= 12;
        if (StartsWithNoCase(fmt, at, "am/pm")) {
          out.append(fmt.substr(pm ? at + 3 : at, 2));  // keeps the pattern's letter case
          i = at + 5;
          twelveHour = true;
        } else if (StartsWithNoCase(fmt, at, "a/p")) {
          out.push_back(fmt[pm ? at + 2 : at]);
          i = at + 3;
          twelveHour = true;
        } else if (StartsWithNoCase(fmt, at, "ampm")) {
          out += pm ? fs.TimePMString : fs.TimeAMString;
          i = at + 4;
          twelveHour = true;
        } else {
          out.push_back(starter);
        }
        break;
      }
      case '/':
        // A separator of 0 means none is set, so nothing is written in its place.
        if (fs.DateSeparator) out.push_back(fs.DateSeparator);
        break;
      case ':':
        if (fs.TimeSeparator) out.push_back(fs.TimeSeparator);
        break;
      case '\'':
      case '"': {
        const size_t close = fmt.find(starter, i);
        // Without a closing quote the literal runs to the end of the pattern; otherwise the index
        // steps past the closing quote.
        const size_t end = close == std::string_view::npos ? fmt.size() : close;
        out.append(fmt.substr(i, end - i));
        i = end == fmt.size() ? end : end + 1;
        break;
      }
      default:
        out.push_back(starter);
    }
  }
}

enum class DateOrder { MDY, DMY, YMD };

DateOrder GetDateOrder(std::string_view shortDateFormat) {
  for (char c : shortDateFormat) {
    switch (Upper(c)) {
      case 'Y':
        return DateOrder::YMD;
      case 'M':
        return DateOrder::MDY;
      case 'D':
        return DateOrder::DMY;
      default:
        break;
    }
  }
  return DateOrder::MDY;
}

// Reads the fields of a date or time text from left to right; blanks are spaces.
class Scanner {
 public:
  // Keeps a view of the text and a reference to the settings, so both must outlive the scanner. A
  // failed Number, Char or Word consumes at most blanks, but a failed Date or Time may leave the
  // position midway.
  Scanner(std::string_view text, const TFormatSettings& fs) : s_(text), fs_(fs) {}

  bool AtEnd() {
    SkipBlanks();
    return pos_ >= s_.size();
  }
  size_t Pos() const { return pos_; }
  void SetPos(size_t p) { pos_ = p; }

  void SkipBlanks() {
    while (pos_ < s_.size() && s_[pos_] == ' ') ++pos_;
  }

  // Up to four digits are read into one number, as the class library does. A longer run is no
  // number: what is left of it would be read as the next field ("1/1/20201" as 2020 at 01:00).
  bool Number(int& value, int& length) {
    SkipBlanks();
    size_t i = pos_;
    // Reading stops once the value reaches four digits, and leading zeros do not count towards
    // that: "00012" gives 12 with length 5. The length lets Date tell a short year from a padded
    // one.
    int n = 0;
    while (i < s_.size() && s_[i] >= '0' && s_[i] <= '9' && n < 1000) n = n * 10 + (s_[i++] - '0');
    if (i == pos_ || (i < s_.size() && s_[i] >= '0' && s_[i] <= '9')) return false;
    length = static_cast<int>(i - pos_);
    pos_ = i;
    value = n;
    return true;
  }

  bool Char(char c) {
    SkipBlanks();
    // An unset separator (0) matches nothing, not even a zero byte in the text.
    if (c == 0 || pos_ >= s_.size() || s_[pos_] != c) return false;
    ++pos_;
    return true;
  }

  bool Word(std::string_view word) {
    // An empty marker would match everywhere and turn every time into a morning one.
    if (word.empty()) return false;
    SkipBlanks();
    if (!StartsWithNoCase(s_, pos_, word)) return false;
    pos_ += word.size();
    return true;
  }

  bool Date(TDateTime& out) {
    int n1 = 0, n2 = 0, n3 = 0, l1 = 0, l2 = 0, l3 = 0;
    if (!(Number(n1, l1) && Char(fs_.DateSeparator) && Number(n2, l2))) return false;
    const DateOrder order = GetDateOrder(fs_.ShortDateFormat);
    int y = 0, m = 0, d = 0;
    const int currentYear = DecodeDate(Now()).year;
    if (Char(fs_.DateSeparator)) {
      if (!Number(n3, l3)) return false;
      int yearLength = l3;
      switch (order) {
        case DateOrder::MDY:
          y = n3, m = n1, d = n2;
          break;
        case DateOrder::DMY:
          y = n3, m = n2, d = n1;
          break;
        case DateOrder::YMD:
          y = n1, m = n2, d = n3, yearLength = l1;
          break;
      }
      // Goes by the digits written, not the value, so "0020" stays the year 20. With the clock in
      // 2024 and a window of 50, base is 1974: 80 becomes 1980, while 30 first becomes 1930, lies
      // before base and moves to 2030. A window of 0 keeps the clock's own century.
      if (yearLength <= 2) {
        const int window = fs_.TwoDigitYearCenturyWindow;
        const int base = currentYear - window;
        y += base / 100 * 100;
        if (window > 0 && y < base) y += 100;
      }
    } else {
      // With two numbers the year is missing, so YMD order reads them as month and day, just as
      // MDY does.
      y = currentYear;
      if (order == DateOrder::DMY)
        d = n1, m = n2;
      else
        m = n1, d = n2;
    }
    return TryEncodeDate(y, m, d, out);
  }

  bool Time(TDateTime& out) {
    // -1 means no marker seen yet. A marker found in front stops the search behind the time, so in
    // "AM 10 PM" the PM is left over and the caller's AtEnd check refuses the text.
    int baseHour = -1;
    if (Word(fs_.TimeAMString) || Word("AM"))
      baseHour = 0;
    else if (Word(fs_.TimePMString) || Word("PM"))
      baseHour = 12;
    int hour = 0, min = 0, sec = 0, msec = 0, len = 0;
    if (!Number(hour, len)) return false;
    if (Char(fs_.TimeSeparator)) {
      if (!Number(min, len)) return false;
      if (Char(fs_.TimeSeparator)) {
        if (!Number(sec, len)) return false;
        // The digits are a count of milliseconds, not a decimal fraction: a 5 here means 5 ms.
        if (Char(fs_.DecimalSeparator) && !Number(msec, len)) return false;
      }
    }
    if (baseHour < 0) {
      if (Word(fs_.TimeAMString) || Word("AM"))
        baseHour = 0;
      else if (Word(fs_.TimePMString) || Word("PM"))
        baseHour = 12;
    }
    if (baseHour >= 0) {
      // With a marker only hours 1 to 12 are accepted. Taking 12 as 0 before adding the base makes
      // 12 AM hour 0, 12 PM hour 12 and 1 PM hour 13.
      if (hour == 0 || hour > 12) return false;
      if (hour == 12) hour = 0;
      hour += baseHour;
    }
    return TryEncodeTime(hour, min, sec, msec, out);
  }

 private:
  std::string_view s_;
  const TFormatSettings& fs_;
  size_t pos_ = 0;
};

[[noreturn]] void NotValid(std::string_view text, const char* what) {
  throw EConvertError("'" + std::string(text) + "' is not a valid " + what);
}

}  // namespace

std::string FormatDateTime(std::string_view pattern, TDateTime value) {
  return FormatDateTime(pattern, value, FormatSettings());
}

std::string FormatDateTime(std::string_view pattern, TDateTime value, const TFormatSettings& fs) {
  std::string out;
  AppendFormat(out, pattern.empty() ? std::string_view("c") : pattern, value, fs, 0);
  return out;
}

std::string DateToStr(TDateTime value) {
  return FormatDateTime("ddddd", value);
}
std::string TimeToStr(TDateTime value) {
  return FormatDateTime("tt", value);
}
std::string DateTimeToStr(TDateTime value) {
  return FormatDateTime("c", value);
}

bool TryStrToDate(std::string_view text, TDateTime& value, const TFormatSettings& fs) {
  Scanner sc(text, fs);
  TDateTime d = 0;
  if (!sc.Date(d) || !sc.AtEnd()) return false;
  value = d;
  return true;
}

bool TryStrToTime(std::string_view text, TDateTime& value, const TFormatSettings& fs) {
  Scanner sc(text, fs);
  TDateTime t = 0;
  if (!sc.Time(t) || !sc.AtEnd()) return false;
  value = t;
  return true;
}

bool TryStrToDateTime(std::string_view text, TDateTime& value, const TFormatSettings& fs) {
  Scanner sc(text, fs);
  TDateTime d = 0;
  TDateTime t = 0;
  // The time is tried on the whole text with a fresh scanner, because the failed date may already
  // have consumed the first number, as it does with the 10 of "10:30".
  if (!sc.Date(d)) return TryStrToTime(text, value, fs);
  if (!sc.AtEnd() && (!sc.Time(t) || !sc.AtEnd())) return false;
  // The time part counts away from zero for negative dates: day -2 at 06:00 is -2.25, so adding
  // the time would give a different moment.
  value = d >= 0 ? d + t : d - t;
  return true;
}

TDateTime StrToDateTime(std::string_view text) {
  return StrToDateTime(text, FormatSettings());
}

TDateTime StrToDateTime(std::string_view text, const TFormatSettings& fs) {
  TDateTime v = 0;
  if (!TryStrToDateTime(text, v, fs)) NotValid(text, "date and time");
  return v;
}

TDateTime StrToDate(std::string_view text) {
  return StrToDate(text, FormatSettings());
}

TDateTime StrToDate(std::string_view text, const TFormatSettings& fs) {
  TDateTime v = 0;
  if (!TryStrToDate(text, v, fs)) NotValid(text, "date");
  return v;
}

TDateTime StrToTime(std::string_view text) {
  return StrToTime(text, FormatSettings());
}

TDateTime StrToTime(std::string_view text, const TFormatSettings& fs) {
  TDateTime v = 0;
  if (!TryStrToTime(text, v, fs)) NotValid(text, "time");
  return v;
}

}  // namespace rtl
