// Text, number and date helpers shared by every fiscal component. Plain functions without state;
// all are reentrant (routines that need other separators work on a private copy of the
// settings record). Texts are UTF-8; lengths and "characters" are code points.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/rtl/DateTime.h"
#include "platform/rtl/FormatSettings.h"
#include "platform/rtl/StringList.h"
#include "platform/rtl/Text.h"

namespace fiscal {

// Regional settings ------------------------------------------------------------------------------

// Copies every field of a settings record into the caller's own record, so separators can be
// changed there without touching the process-wide one.
void CopiarFormatoRegional(const rtl::TFormatSettings& origem, rtl::TFormatSettings& destino);
// A copy of the process-wide record.
rtl::TFormatSettings CopiarFormatoRegional();

// Fill, cut and trim -----------------------------------------------------------------------------

// Shorter texts are filled up to `tamanho`; longer ones keep their first `tamanho` characters.
std::string CompletarADireita(std::string_view texto, int tamanho, char32_t caractere = U' ');
// The fill goes to the left, but a longer text still keeps its FIRST characters.
std::string CompletarAEsquerda(std::string_view texto, int tamanho, char32_t caractere = U' ');
// Trimmed of blanks and control characters, then filled with '0' to the left (or cut).
std::string PreencherComZeros(std::string_view texto, int tamanho);
// -5 to length 3 gives "0-5"; 12345 to length 3 gives "123".
std::string InteiroComZeros(int64_t valor, int tamanho);
// "000" gives "0", "" gives "".
std::string RemoverZerosAEsquerda(std::string_view texto);
std::string Espacos(int quantidade);
// The text itself unless it is empty (after trimming, when asked), then the default.
std::string TextoOuPadrao(std::string_view texto, std::string_view padrao, bool aparar = true);

// Tests and filters ------------------------------------------------------------------------------

// ASCII classes only: accented letters and any character above 255 belong to none.
bool EhLetra(char32_t c);
bool EhDigito(char32_t c);
bool EhLetraOuDigito(char32_t c);
bool EhHexadecimal(char32_t c);
// True only for a non-empty text of digits 0-9.
bool TextoEhNumerico(std::string_view texto);
// True when every character is a hexadecimal digit; true for an empty text.
bool TextoEhHexadecimal(std::string_view texto);
std::string ExtrairDigitos(std::string_view texto);
std::string ExtrairAlfanumericos(std::string_view texto);
// No trimming: a blank counts as filled.
bool TextoVazio(std::string_view texto);
bool TextoPreenchido(std::string_view texto);
bool ValorZero(double valor);
bool ValorNaoZero(double valor);
bool InteiroZero(int64_t valor);

// Text transformations ---------------------------------------------------------------------------

// Every message literal of the fiscal family passes through here.
std::string TextoNativo(std::string_view texto);
// CR LF and lone CR become LF, then every LF becomes `quebra`. A text that is empty after
// trimming blanks and control characters comes back unchanged.
std::string TrocarQuebrasDeLinha(std::string_view texto, std::string_view quebra);
// Deletes every (case-sensitive) occurrence of the pattern.
std::string RemoverOcorrencias(std::string_view padrao, std::string_view texto);
// 1-based byte position of the last occurrence, overlaps included ("aa" in "aaa" gives 2);
// 0 when there is none. Takes a byte string.
int UltimaPosicao(std::string_view padrao, std::string_view bytes);
// Deletes markup tags, innermost first; a '<' without a later '>' stays.
std::string RemoverTags(std::string_view texto);
// Through Windows-1252: accented letters become plain ones, characters the code page lacks
// become '?', and everything outside BS, LF, CR and 32-126 becomes a space.
std::string RemoverAcentuacao(std::string_view texto);
// What RemoverAcentuacao writes for one byte of the code page.
constexpr char LetraSemAcento(unsigned char byte) {
  // Windows-1252 bytes 192..255.
  constexpr std::string_view kPlain =
      "AAAAAAACEEEEIIIIDNOOOOOx0UUUUYbBaaaaaaaceeeeiiiionooooo/0uuuuyby";
  static_assert(kPlain.size() == 64);
  if (byte >= 192) byte = static_cast<unsigned char>(kPlain[byte - 192]);
  const bool keep = byte == 8 || byte == 10 || byte == 13 || (byte >= 32 && byte <= 126);
  return keep ? static_cast<char>(byte) : ' ';
}
// Names control and non-ASCII bytes of a byte string; it lives with the runtime's text helpers.
using rtl::NomearCaracteresDeControle;
// The first of the (ASCII) candidates, in their order, found anywhere in the text; ' ' if none.
char DetectarDelimitador(std::string_view texto, std::string_view candidatos = ";,|");
// 0-based position of the entry in a list whose entries are each framed by `moldura`
// (".AC.AL."), so that only a whole entry matches; npos when absent. An entry holding the frame
// itself would match across two entries ("AC.AL"), so it is never found.
size_t PosicaoNaListaEmoldurada(std::string_view lista, std::string_view entrada, char moldura);
// Appends the fields of the text, split plainly at every delimiter, to the list (not cleared
// first) and returns how many there were; an empty text gives 0 fields.
int DividirTextoDelimitado(std::string_view texto, char delimitador, rtl::TStringList& lista);

// Numbers ----------------------------------------------------------------------------------------

// Accepts '.' or ',' as decimal character (so no thousands separators); raises
// rtl::EConvertError "'<text>' is not a valid floating point value" quoting the text given.
double TextoParaNumero(std::string_view texto);
double TextoParaNumeroOuPadrao(std::string_view texto, double padrao);
// The value by the mask (or in the general form when the mask is empty), without thousands
// separators and with `separadorDecimal`, whatever the regional settings.
std::string NumeroParaTexto(double valor, char separadorDecimal, std::string_view mascara = "");
// By the mask with ',' as decimal and '.' as thousands separator; an empty mask means ",0.00".
std::string FormatarNumeroNacional(double valor, std::string_view mascara = ",0.00");
// "0" for fewer than 1 decimal; otherwise [","] "0." and one '0' per decimal.
std::string MascaraDecimais(int decimais, bool agruparMilhares = false);
// Display masks: 0 "#,##0.00" ... 8 "#00%"; any other index uses ",0.00".
std::string FormatarComMascaraPadrao(int indice, double valor);

// Dates ------------------------------------------------------------------------------------------

// The whole-day part by the pattern, with '/' and ':' as separators.
std::string DataParaTexto(rtl::TDateTime valor, std::string_view padrao = "DD/MM/YYYY");
// With '/' and ':' as separators whatever the regional settings.
std::string DataHoraParaTexto(rtl::TDateTime valor,
                              std::string_view padrao = "DD/MM/YYYY hh:nn:ss");
// 0 for "" or "0"; otherwise a date in the field order of `padraoData` (the process's short
// date format when empty) and an optional time, read by rtl::StrToDateTime (see DateFormat.h
// for the accepted forms: "05/03/2018", "5/3/18 14:07", "05/03/2018 2:07:09 PM", a time alone;
// not ISO forms such as "2018-03-05T14:07:09"). Raises rtl::EConvertError
// "'<text>' is not a valid date and time" quoting the text given.
rtl::TDateTime TextoParaDataHora(std::string_view texto, std::string_view padraoData = "");
// YYYYMMDDhhnnss (after trimming); 0 when the text is shorter or the fields do not form a
// valid date and time.
rtl::TDateTime TextoCompactoParaDataHora(std::string_view texto);

}  // namespace fiscal
