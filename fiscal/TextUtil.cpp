/*
 * Gathers the text, number and date helpers that other code builds on: padding and cutting,
 * character filters, line break and tag handling, list search, splitting and conversions. Padding
 * measures length in characters, while the filters and searches work on bytes. Number and date
 * conversions start from the regional settings; where a fixed notation is wanted, they copy the
 * settings and change only the copy. TextoParaNumero and TextoParaDataHora raise EConvertError on
 * unreadable text, whereas TextoParaNumeroOuPadrao and TextoCompactoParaDataHora answer with a
 * fallback value.
 */
#include "fiscal/TextUtil.h"

#include <algorithm>
#include <array>

#include "platform/rtl/DateFormat.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/NumberFormat.h"
#include "platform/rtl/Text.h"

namespace fiscal {
namespace {

// The character is encoded once and its bytes repeated, so a fill character outside ASCII also
// works. A count of zero or less gives an empty text.
std::string Repeat(char32_t c, int count) {
  std::string one;
  rtl::Utf8Append(one, c);
  std::string out;
  for (int i = 0; i < count; ++i) out += one;
  return out;
}

// Works byte by byte, so `from` should be an ASCII character; a larger byte value could hit part
// of a multi-byte character.
void ReplaceChar(std::string& text, char from, char to) {
  for (char& c : text)
    if (c == from) c = to;
}

// Two-digit field of a compact date; -1 when it is not made of digits only.
int DigitsField(std::string_view text, size_t start, size_t length) {
  // The bounds are checked first so that a field cut short reads as -1 and is never taken for a
  // smaller number.
  if (start + length > text.size()) return -1;
  int n = 0;
  for (char c : text.substr(start, length)) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

}  // namespace

void CopiarFormatoRegional(const rtl::TFormatSettings& origem, rtl::TFormatSettings& destino) {
  destino = origem;
}

rtl::TFormatSettings CopiarFormatoRegional() {
  return rtl::FormatSettings();
}

// Fill, cut and trim -----------------------------------------------------------------------------

std::string CompletarADireita(std::string_view texto, int tamanho, char32_t caractere) {
  // Lengths are characters, not bytes: "São" takes four bytes but counts as 3, so a width of 5
  // adds two fill characters. A longer text is cut to its first characters.
  if (tamanho <= 0) return {};
  const auto len = static_cast<int>(rtl::Utf8Length(texto));
  if (len >= tamanho) return rtl::Utf8Substr(texto, 0, static_cast<size_t>(tamanho));
  return std::string(texto) + Repeat(caractere, tamanho - len);
}

// The fill goes on the left, but a text that is too long still keeps its first characters: "12345"
// at width 3 gives "123", not "345".
std::string CompletarAEsquerda(std::string_view texto, int tamanho, char32_t caractere) {
  if (tamanho <= 0) return {};
  const auto len = static_cast<int>(rtl::Utf8Length(texto));
  if (len >= tamanho) return rtl::Utf8Substr(texto, 0, static_cast<size_t>(tamanho));
  return Repeat(caractere, tamanho - len) + std::string(texto);
}

// Blanks are trimmed before measuring, so " 7 " at width 3 gives "007".
std::string PreencherComZeros(std::string_view texto, int tamanho) {
  return CompletarAEsquerda(rtl::Trim(texto), tamanho, U'0');
}

std::string InteiroComZeros(int64_t valor, int tamanho) {
  return PreencherComZeros(std::to_string(valor), tamanho);
}

std::string RemoverZerosAEsquerda(std::string_view texto) {
  // Stopping one short of the end keeps the last character, so "000" becomes "0"; an empty text
  // stays empty.
  size_t i = 0;
  while (i + 1 < texto.size() && texto[i] == '0') ++i;
  return std::string(texto.substr(i));
}

std::string Espacos(int quantidade) {
  return quantidade <= 0 ? std::string() : std::string(static_cast<size_t>(quantidade), ' ');
}

std::string TextoOuPadrao(std::string_view texto, std::string_view padrao, bool aparar) {
  // Trimming affects only the emptiness test; a text that passes is returned with its blanks.
  const bool vazio = aparar ? rtl::Trim(texto).empty() : texto.empty();
  return std::string(vazio ? padrao : texto);
}

// Tests and filters ------------------------------------------------------------------------------

bool EhLetra(char32_t c) {
  return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z');
}
bool EhDigito(char32_t c) {
  return c >= U'0' && c <= U'9';
}
bool EhLetraOuDigito(char32_t c) {
  return EhLetra(c) || EhDigito(c);
}
bool EhHexadecimal(char32_t c) {
  return EhDigito(c) || (c >= U'A' && c <= U'F') || (c >= U'a' && c <= U'f');
}

// Bytes of a multi-byte UTF-8 character are all above 127, so byte tests see no member there.
bool TextoEhNumerico(std::string_view texto) {
  if (texto.empty()) return false;
  for (char c : texto)
    if (!EhDigito(static_cast<unsigned char>(c))) return false;
  return true;
}

// An empty text passes here, unlike in TextoEhNumerico.
bool TextoEhHexadecimal(std::string_view texto) {
  for (char c : texto)
    if (!EhHexadecimal(static_cast<unsigned char>(c))) return false;
  return true;
}

std::string ExtrairDigitos(std::string_view texto) {
  // Short texts (keys, documents, phones) gather their digits on the stack in one pass; longer
  // ones are counted first, so the digits are written in place with a single allocation.
  char curto[64];
  if (texto.size() <= sizeof curto) {
    size_t n = 0;
    for (const char c : texto) {
      // Every character is written, but the index advances only past a digit, so the next
      // character overwrites anything else: in "12.3" the '3' replaces the '.'. The index never
      // exceeds the number of characters already read, which keeps it inside the 64 bytes.
      curto[n] = c;
      n += EhDigito(static_cast<unsigned char>(c)) ? 1 : 0;
    }
    return std::string(curto, n);
  }
  size_t quantos = 0;
  for (char c : texto)
    if (EhDigito(static_cast<unsigned char>(c))) ++quantos;
  std::string out(quantos, '0');
  size_t n = 0;
  for (char c : texto)
    if (EhDigito(static_cast<unsigned char>(c))) out[n++] = c;
  return out;
}

std::string ExtrairAlfanumericos(std::string_view texto) {
  std::string out;
  for (char c : texto)
    if (EhLetraOuDigito(static_cast<unsigned char>(c))) out.push_back(c);
  return out;
}

bool TextoVazio(std::string_view texto) {
  return texto.empty();
}
bool TextoPreenchido(std::string_view texto) {
  return !texto.empty();
}
// An exact comparison without tolerance: -0.0 counts as zero, a tiny rounding residue does not.
// NaN compares unequal to everything, so ValorNaoZero reports it as non-zero.
bool ValorZero(double valor) {
  return valor == 0.0;
}
bool ValorNaoZero(double valor) {
  return valor != 0.0;
}
bool InteiroZero(int64_t valor) {
  return valor == 0;
}

// Text transformations ---------------------------------------------------------------------------

std::string TextoNativo(std::string_view texto) {
  return std::string(texto);
}

std::string TrocarQuebrasDeLinha(std::string_view texto, std::string_view quebra) {
  // A text made only of blanks and line breaks comes back unchanged, with its original breaks.
  if (rtl::Trim(texto).empty()) return std::string(texto);
  // The pair must be reduced before lone '\r' characters are converted; otherwise each "\r\n"
  // would turn into two breaks. "a\r\nb\rc" becomes "a\nb\nc" and only then receives the requested
  // break.
  std::string out = rtl::StringReplace(texto, "\r\n", "\n");
  ReplaceChar(out, '\r', '\n');
  if (quebra != "\n") out = rtl::StringReplace(out, "\n", quebra);
  return out;
}

std::string RemoverOcorrencias(std::string_view padrao, std::string_view texto) {
  return rtl::StringReplace(texto, padrao, "");
}

// Returns a byte position counted from 1, or 0 when the pattern does not occur. Each search
// resumes one byte after the last hit, so overlapping occurrences count: "aa" in "aaa" gives 2.
int UltimaPosicao(std::string_view padrao, std::string_view bytes) {
  size_t last = 0;
  for (size_t p = rtl::Pos(padrao, bytes, 1); p != 0; p = rtl::Pos(padrao, bytes, p + 1)) last = p;
  return static_cast<int>(last);
}

std::string RemoverTags(std::string_view texto) {
  std::string out(texto);
  size_t open = out.find('<');
  while (open != std::string::npos) {
    // A '<' with no '>' after it ends the loop and stays in the text. Otherwise the removal runs
    // from the nearest '<' before the '>', so "a<b<c>d" becomes "a<bd".
    const size_t close = out.find('>', open + 1);
    if (close == std::string::npos) break;
    const size_t start = out.rfind('<', close);  // the innermost '<' before that '>'
    out.erase(start, close - start + 1);
    open = out.find('<', start);
  }
  return out;
}

std::string RemoverAcentuacao(std::string_view texto) {
  // Windows-1252 holds one byte per character, which lets the loop below replace each letter in
  // place.
  std::string out = rtl::Utf8ToCp1252(texto);
  for (char& ch : out) ch = LetraSemAcento(static_cast<unsigned char>(ch));
  return out;  // plain ASCII now, so valid UTF-8 as it is
}

// The order of the candidates decides, not their position in the text: for "a,b;c" with candidates
// ";," the answer is ';'. Candidates outside ASCII are skipped, since a single byte of them could
// match part of another character. A blank means none was found.
char DetectarDelimitador(std::string_view texto, std::string_view candidatos) {
  for (char c : candidatos)
    if (static_cast<unsigned char>(c) < 0x80 && texto.find(c) != std::string_view::npos) return c;
  return ' ';
}

// The result is the index of the frame before the entry, so the entry itself starts one further:
// "AL" in ".AC.AL." gives 3. CodigoDaSiglaUF relies on this to read the code at the same place in
// the parallel list.
size_t PosicaoNaListaEmoldurada(std::string_view lista, std::string_view entrada, char moldura) {
  // Without this test "AC.AL" would match across two neighbouring entries. The search below starts
  // at index 1 so that a byte before the hit always exists.
  if (entrada.find(moldura) != std::string_view::npos) return std::string_view::npos;
  // The first occurrence of the entry with a frame on each side, where the framed entry begins.
  for (size_t p = lista.find(entrada, 1); p != std::string_view::npos;
       p = lista.find(entrada, p + 1)) {
    const size_t fim = p + entrada.size();
    if (lista[p - 1] == moldura && fim < lista.size() && lista[fim] == moldura) return p - 1;
  }
  return std::string_view::npos;
}

// Splitting plainly keeps every field as written: quotes inside a field stay, and blanks neither
// split nor get trimmed.
int DividirTextoDelimitado(std::string_view texto, char delimitador, rtl::TStringList& lista) {
  // Fields are appended to whatever the list already holds, and the return value counts only the
  // new ones. An empty text adds none, but adjacent or trailing delimiters do give empty fields:
  // "a;;b;" split at ';' yields four.
  if (texto.empty()) return 0;
  int count = 0;
  size_t start = 0;
  while (true) {
    const size_t hit = texto.find(delimitador, start);
    lista.Add(std::string(
        texto.substr(start, hit == std::string_view::npos ? std::string_view::npos : hit - start)));
    ++count;
    if (hit == std::string_view::npos) break;
    start = hit + 1;
  }
  return count;
}

// Numbers ----------------------------------------------------------------------------------------

double TextoParaNumero(std::string_view texto) {
  const rtl::TFormatSettings& fs = rtl::FormatSettings();
  std::string t = rtl::Trim(texto);
  // Both '.' and ',' become the regional decimal separator, so "1.5" and "1,5" read alike in any
  // region. A text using one for thousands and the other for decimals therefore ends up with two
  // decimal separators.
  if (fs.DecimalSeparator != '.') ReplaceChar(t, '.', fs.DecimalSeparator);
  if (fs.DecimalSeparator != ',') ReplaceChar(t, ',', fs.DecimalSeparator);
  double valor = 0;
  if (!rtl::TryStrToFloat(t, valor, fs))
    throw rtl::EConvertError("'" + std::string(texto) + "' is not a valid floating point value");
  return valor;
}

// Only conversion errors lead to the default value; any other exception passes through to the
// caller.
double TextoParaNumeroOuPadrao(std::string_view texto, double padrao) {
  if (texto.empty()) return padrao;
  try {
    return TextoParaNumero(texto);
  } catch (const rtl::EConvertError&) {
    return padrao;
  }
}

std::string NumeroParaTexto(double valor, char separadorDecimal, std::string_view mascara) {
  const rtl::TFormatSettings& fs = rtl::FormatSettings();
  std::string out =
      mascara.empty() ? rtl::FloatToStr(valor, fs) : rtl::FormatFloat(mascara, valor, fs);
  // The general form goes scientific only below 0.00001 here: values from 0.00001 up to
  // 0.0001, which the class library writes as "1E-5", stay in fixed notation ("0.00001").
  if (mascara.empty() && out.size() > 3 && out.compare(out.size() - 3, 3, "E-5") == 0) {
    // Rebuilds the number from its sign and mantissa digits: "1.5E-5" leaves "15", and four zeros
    // after the separator give "0.000015".
    const bool negativo = out[0] == '-';
    std::string digitos;
    for (const char c : std::string_view(out).substr(0, out.size() - 3))
      if (c >= '0' && c <= '9') digitos.push_back(c);
    out = std::string(negativo ? "-0" : "0") + fs.DecimalSeparator + "0000" + digitos;
  }
  // Thousand separators must go before the decimal one is swapped. With '.' for thousands and ','
  // for decimals, "1.234,5" becomes "1234,5" and then "1234.5"; in the reverse order the new
  // decimal point would be erased too.
  if (fs.ThousandSeparator != fs.DecimalSeparator)
    out.erase(std::remove(out.begin(), out.end(), fs.ThousandSeparator), out.end());
  if (separadorDecimal != fs.DecimalSeparator)
    ReplaceChar(out, fs.DecimalSeparator, separadorDecimal);
  return out;
}

// The separators are set on a local copy, so the output is the same in every region and the shared
// settings stay untouched. With the default mask 1234.5 gives "1.234,50".
std::string FormatarNumeroNacional(double valor, std::string_view mascara) {
  rtl::TFormatSettings fs;
  CopiarFormatoRegional(rtl::FormatSettings(), fs);
  fs.DecimalSeparator = ',';
  fs.ThousandSeparator = '.';
  return rtl::FormatFloat(mascara.empty() ? std::string_view(",0.00") : mascara, valor, fs);
}

std::string MascaraDecimais(int decimais, bool agruparMilhares) {
  // Without decimals the mask is "0" even when grouping is requested. With two decimals and
  // grouping it is ",0.00".
  if (decimais < 1) return "0";
  return std::string(agruparMilhares ? "," : "") + "0." +
         std::string(static_cast<size_t>(decimais), '0');
}

std::string FormatarComMascaraPadrao(int indice, double valor) {
  static constexpr std::array<std::string_view, 9> kMascaras = {"#,##0.00",
                                                                "#,###,##0.00",
                                                                "###,###,##0.00",
                                                                "#,###,###,##0.00",
                                                                "#,###,###,###,##0.00",
                                                                "###,###,###,###,##0.00",
                                                                ",0.000",
                                                                ",0.0000",
                                                                "#00%"};
  // Valid indexes are 0 to 8; anything else falls back to the plain two-decimal mask instead of
  // reading outside the table.
  const bool valido = indice >= 0 && indice < static_cast<int>(kMascaras.size());
  return FormatarNumeroNacional(valor, valido ? kMascaras[static_cast<size_t>(indice)] : ",0.00");
}

// Dates ------------------------------------------------------------------------------------------

std::string DataParaTexto(rtl::TDateTime valor, std::string_view padrao) {
  rtl::TFormatSettings fs;
  CopiarFormatoRegional(rtl::FormatSettings(), fs);
  // In a date pattern '/' and ':' stand for the configured separators, so fixing them here keeps
  // the region from changing the output.
  fs.DateSeparator = '/';
  fs.TimeSeparator = ':';
  // The time of day is dropped first, so time fields in the pattern come out as midnight.
  // DataHoraParaTexto differs by keeping it.
  return rtl::FormatDateTime(padrao, rtl::DateOf(valor), fs);
}

std::string DataHoraParaTexto(rtl::TDateTime valor, std::string_view padrao) {
  rtl::TFormatSettings fs;
  CopiarFormatoRegional(rtl::FormatSettings(), fs);
  fs.DateSeparator = '/';
  fs.TimeSeparator = ':';
  return rtl::FormatDateTime(padrao, valor, fs);
}

rtl::TDateTime TextoParaDataHora(std::string_view texto, std::string_view padraoData) {
  // Empty text and "0" mean no date and give 0 without raising an error.
  if (texto.empty() || texto == "0") return 0;
  rtl::TFormatSettings fs;
  CopiarFormatoRegional(rtl::FormatSettings(), fs);
  // The date pattern tells the parser the order of day, month and year; without one the regional
  // order applies.
  if (!padraoData.empty()) fs.ShortDateFormat = std::string(padraoData);
  std::string t(texto);
  // Callers may write '/' and ':' in any region: both are turned into the separators the parser
  // will look for.
  ReplaceChar(t, '/', fs.DateSeparator);
  t = rtl::Trim(t);
  ReplaceChar(t, ':', fs.TimeSeparator);
  rtl::TDateTime valor = 0;
  if (!rtl::TryStrToDateTime(t, valor, fs))
    throw rtl::EConvertError("'" + std::string(texto) + "' is not a valid date and time");
  return valor;
}

rtl::TDateTime TextoCompactoParaDataHora(std::string_view texto) {
  const std::string t = rtl::Trim(texto);
  // Expects year, month, day, hour, minute and second run together, so "20240315103000" is 15
  // March 2024 at 10:30:00. Shorter texts give 0, and characters after the fourteenth are ignored.
  if (t.size() < 14) return 0;
  // An unreadable field reads as 0, which no valid year, month or day accepts.
  auto field = [&](size_t start, size_t length) {
    const int n = DigitsField(t, start, length);
    return n < 0 ? 0 : n;
  };
  rtl::TDateTime valor = 0;
  if (!rtl::TryEncodeDateTime(field(0, 4), field(4, 2), field(6, 2), field(8, 2), field(10, 2),
                              field(12, 2), 0, valor))
    return 0;
  return valor;
}

}  // namespace fiscal
