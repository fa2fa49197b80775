// The process-wide regional settings record. Fixed Brazilian defaults, never read from the
// environment; tests may swap it with ScopedFormatSettings.
#pragma once

#include <array>
#include <string>

namespace rtl {

// Separators, patterns and names that the formatting code takes as a parameter or from
// FormatSettings(). A default-constructed record carries the Brazilian conventions, so a caller
// can copy one, change a field and pass it on.
struct TFormatSettings {
  std::string CurrencyString = "R$";
  unsigned char CurrencyFormat = 2;  // "R$ 1"
  unsigned char NegCurrFormat = 9;   // "-R$ 1"
  char ThousandSeparator = '.';
  char DecimalSeparator = ',';
  // Also the number of decimals that %m uses when its directive gives no precision.
  unsigned char CurrencyDecimals = 2;
  char DateSeparator = '/';
  std::string ShortDateFormat = "dd/mm/yyyy";
  std::string LongDateFormat = "dddd, d' de 'mmmm' de 'yyyy";
  char TimeSeparator = ':';
  std::string TimeAMString = "";
  std::string TimePMString = "";
  std::string ShortTimeFormat = "hh:nn";
  std::string LongTimeFormat = "hh:nn:ss";
  unsigned short TwoDigitYearCenturyWindow = 50;
  char ListSeparator = ';';
  // Index 0 is January, so a month number needs 1 taken off.
  std::array<std::string, 12> ShortMonthNames = {"jan", "fev", "mar", "abr", "mai", "jun",
                                                 "jul", "ago", "set", "out", "nov", "dez"};
  std::array<std::string, 12> LongMonthNames = {"janeiro",  "fevereiro", "março",    "abril",
                                                "maio",     "junho",     "julho",    "agosto",
                                                "setembro", "outubro",   "novembro", "dezembro"};
  // Starts on Sunday, so DayOfWeek(value) - 1 is the index here.
  std::array<std::string, 7> ShortDayNames = {"dom", "seg", "ter", "qua", "qui", "sex", "sáb"};
  std::array<std::string, 7> LongDayNames = {"domingo",      "segunda-feira", "terça-feira",
                                             "quarta-feira", "quinta-feira",  "sexta-feira",
                                             "sábado"};
};

// The process-wide record.
TFormatSettings& FormatSettings();

// Replaces the process-wide record for a scope and restores it afterwards.
class ScopedFormatSettings {
 public:
  // The old record is copied in the initializer list, before the body overwrites it. The swap is
  // seen by the whole process, so no other thread may be using the record meanwhile.
  explicit ScopedFormatSettings(const TFormatSettings& replacement) : saved_(FormatSettings()) {
    FormatSettings() = replacement;
  }
  // Nested scopes must end in reverse order, as local objects do, for the first record to come
  // back.
  ~ScopedFormatSettings() { FormatSettings() = saved_; }
  ScopedFormatSettings(const ScopedFormatSettings&) = delete;
  ScopedFormatSettings& operator=(const ScopedFormatSettings&) = delete;

 private:
  TFormatSettings saved_;
};

}  // namespace rtl
