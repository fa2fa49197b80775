// State codes and abbreviations, access-key checks, municipality codes and taxpayer-number
// checks. None of these raises: a failed conversion inside gives false, 0 or an empty text.
#pragma once

#include <string>
#include <string_view>

namespace fiscal {

// "SP" for 35; "DF" for 53, 90 and 91; empty for any other code.
std::string SiglaDoCodigoUF(int codigo);
// 35 for "SP"; 0 for "EX" and anything that is not one of the 27 abbreviations (case counts).
int CodigoDaSiglaUF(std::string_view sigla);
// The 27 state codes, 90 and 91.
bool CodigoUFEhValido(int codigo);
// The 27 abbreviations and "EX" (case counts).
bool SiglaUFEhValida(std::string_view sigla);

// The key routines take the key with or without other characters around or between its digits
// (for example the "CTe" prefix of an Id); they work on its digits only.

// Check digit of the first 43 digits; true only when the text holds exactly 43 digits. Fewer
// digits give false with digit 0; more give the digit of the first 43 with false.
[[nodiscard]] bool CalcularDigitoChave(std::string_view chave, int& digito);
// 44 digits, the check digit, state code, year-month and issuer's CNPJ all valid.
bool ChaveAcessoEhValida(std::string_view chave);
// Four characters, the last two a month 01-12; the year is not examined.
bool AnoMesEhValido(std::string_view anoMes);
// Digits 21-22 of a valid key, otherwise empty.
std::string ModeloDaChave(std::string_view chave);
// Digits 1-2 (0 when there are none).
int CodigoUFDaChave(std::string_view chave);
// Digits 36-43, or 38-43 for model "59" (0 when there are none).
int CodigoNumericoDaChave(std::string_view chave);
// The last digit; 0 for a text without digits.
int DigitoDaChave(std::string_view chave);

// A seven-digit IBGE municipality code, with the codes accepted as they stand.
bool CodigoMunicipioEhValido(long long codigo);

bool CNPJEhValido(std::string_view cnpj);
bool CPFEhValido(std::string_view cpf);
bool InscricaoEstadualEhValida(std::string_view inscricao, std::string_view uf);
bool InscricaoSuframaEhValida(std::string_view inscricao);
// A non-empty text of the digits 0-9 only.
bool ValorEhNumerico(std::string_view valor);

}  // namespace fiscal
