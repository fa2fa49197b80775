// Turning the texts of the window's edits into numbers, amounts, dates and times, checking CPF
// and CNPJ numbers and helping the operator type dates. All of it keeps no state.
//
// A conversion of an empty text gives 0 (the zero date-time for dates and times) silently. A text
// that does not convert under rtl::FormatSettings() shows one information box naming the edit
// (its object name) and its hint (tool tip), then ends the current action with a silent
// rtl::EAbort: going on with 0 would put a mistyped amount, number or date into the document.
#pragma once

#include <string>
#include <string_view>

#include "platform/rtl/Currency.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/FormatSettings.h"

class QLineEdit;

namespace app {

int Trelm_StrToInt(const QLineEdit* P_Str);
double Trelm_StrToFloat(const QLineEdit* P_Str);
// An amount: thousand separators are allowed where they group the whole part by three
// ("1.234,56"), and an amount past the four-decimal currency's range does not convert.
// Trelm_StrToValor gives it as typed, Trelm_StrToCurr rounded to four decimals.
double Trelm_StrToValor(const QLineEdit* P_Str);
rtl::Currency Trelm_StrToCurr(const QLineEdit* P_Str);
rtl::TDateTime Trelm_StrToDate(const QLineEdit* P_Str);
rtl::TDateTime Trelm_StrToTime(const QLineEdit* P_Str);

// An amount typed with thousand separators ("1.234,56") as `saida` without them; false, with
// `saida` unspecified, when a separator stands where it groups no three digits of the whole part,
// or after a first group that is not one to three digits without a leading zero ("0.500").
bool SemMilhares(const std::string& texto, const rtl::TFormatSettings& fs, std::string& saida);

// The text without any of the characters . - / ; _ = : (blanks and letters stay).
std::string RetirarPontuacao(std::string_view texto);

// False for an empty number. A number that has not 11, 14 or 18 characters once punctuation and
// blanks are removed shows the digit-count message naming P_Campo and aborts silently; a wrong
// check digit shows "CPF "/"CNPJ " with the number and gives false.
bool CNPJValido(const std::string& P_Doc, const std::string& P_Campo);

// False for an empty edit, true for a date of the short date format. Otherwise, with
// P_MudaFoco, says "Data inválida: ", puts the focus back on the edit and aborts silently;
// without it gives false.
bool ValidarData(QLineEdit* P_Edit, bool P_MudaFoco);

// Run on every change of a date edit: adds the slash after the day and the month as they are
// typed, and empties an edit deleted back to "//".
void FacilitaDigitacaoCampoData(QLineEdit* Sender);

}  // namespace app
