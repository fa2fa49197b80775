// Small routines the fiscal XML writers and readers share for field texts.
// Texts are UTF-8; positions are 1-based byte positions, as rtl::Pos counts them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/rtl/DateTime.h"

namespace fiscal {

// "2018-03-05T07:08:09": no fraction of a second (dropped, not rounded) and no offset.
std::string DataHoraParaISO(rtl::TDateTime dataHora);

// The last `largura` characters of the value zero-filled: (5, 2) "05", (2018, 2) "18".
std::string InteiroComLargura(long long valor, int largura);

// The address number trimmed; when adjusting, a purely numeric one gets at least three digits.
std::string AjustarNumeroEndereco(bool ajustar, std::string_view numero);

// The text to write into an XML field: optionally without accents, through the 8-bit code page,
// with the reserved characters as entities, optionally with runs of spaces collapsed and line
// breaks replaced, trimmed. Without `paginaDeCodigo` (and without the accent removal, which
// works on the code page) a valid UTF-8 text keeps every character, those the code page lacks
// included.
std::string LimparTextoParaXML(std::string_view texto, bool removerAcentos, bool removerEspacos,
                               bool trocarQuebras, std::string_view quebraDeLinha,
                               bool paginaDeCodigo = true);
// How many characters a field's text keeps once LimparTextoParaXML has cleaned it (without the
// code page, which keeps the count): blanks collapsed on request, line breaks made ";", stray
// control characters made blanks, trimmed; each reserved character counts once, as the reader of
// the XML counts it. A length the layout limits is judged on this count: it is what goes out.
size_t TamanhoDoTextoParaXML(std::string_view texto, bool removerEspacos);
// The same text appended to `destino`, for writers that build a document in one string.
void AcrescentarTextoParaXML(std::string& destino, std::string_view texto, bool removerAcentos,
                             bool removerEspacos, bool trocarQuebras,
                             std::string_view quebraDeLinha, bool paginaDeCodigo = true);

// A field text read from XML with the five named entities and "&#x...;" and "&#...;" references
// decoded and each closed CDATA section taken as the characters it holds, in a single pass,
// trimmed. Raises rtl::EConvertError for a hexadecimal reference whose
// digits are not hexadecimal, or a reference that names no Unicode character (0, a surrogate or
// above U+10FFFF). A decimal one not closed by ";" stays as it stands.
std::string DecodificarEntidadesXML(std::string_view texto);
// The same with the character references only (named entities stay as they stand).
std::string DecodificarReferenciasXML(std::string_view texto);

// Raises rtl::EConvertError for an empty text, a non-hexadecimal character or an overflow.
long long HexParaInteiro(std::string_view texto);

// True when the tag text begins with one of the entries of a "|a|b|" list; an entry that no "|"
// closes is never tested.
bool TagNaLista(std::string_view tag, std::string_view lista);

// Position of the first occurrence of the pattern at or after `inicio` (taken as at least 1);
// 0 when absent or when the pattern is empty.
size_t PosicaoAPartirDe(std::string_view padrao, std::string_view texto, long long inicio);

template <typename T>
T EscolherValor(bool condicao, T primeiro, T segundo) {
  return condicao ? primeiro : segundo;
}

}  // namespace fiscal
