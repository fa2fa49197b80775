// Field conversions of the CT-e reader, one function per kind of value the model holds, each
// reading the first element of that name in the reader's current group; and the walk over the
// items of a repeated group.
#pragma once

#include <string>
#include <string_view>

#include "fiscal/Leitor.h"
#include "platform/rtl/DateTime.h"

namespace fiscal::LerCampo {

// Trimmed, entities decoded; empty when missing. With a stop tag, only an element that stands
// before the stop tag's element counts.
std::string Texto(TLeitor& leitor, const std::string& tag, const std::string& parada = "");
// Trimmed, entities kept as written.
std::string TextoBruto(TLeitor& leitor, const std::string& tag);
// The digits of the text alone; 0 when missing or too long for 32 bits.
int Inteiro(TLeitor& leitor, const std::string& tag);
// The whole text as a number; a missing, empty or non-numeric text raises rtl::EConvertError.
int InteiroEstrito(TLeitor& leitor, const std::string& tag);
// YYYY-MM-DD; 0 when missing; rtl::EConvertError when malformed.
rtl::TDateTime Data(TLeitor& leitor, const std::string& tag);
// YYYY-MM-DDThh:mm:ss, any fraction or offset behind it ignored; 0 when missing.
rtl::TDateTime DataHora(TLeitor& leitor, const std::string& tag);
// The UTC offset that ends a date-time text ("2026-12-10T10:00:00-05:00" gives "-05:00"); empty
// when the text ends in none of the form [+-]hh:mm.
std::string FusoDaDataHora(const std::string& texto);
// A time of day by the process's settings; missing or malformed raises rtl::EConvertError.
rtl::TDateTime Hora(TLeitor& leitor, const std::string& tag);
// "." or "," as the decimal mark, 0 when missing or unreadable, rounded to four decimals as
// money is held; a value beyond the money range raises rtl::EConvertError.
double Valor(TLeitor& leitor, const std::string& tag);
double ValorDeTexto(const std::string& texto);
// As Valor, without rounding.
double Real(TLeitor& leitor, const std::string& tag);

// Where the tag whose name starts at `p` begins ("<" of "<tag", "<ns:tag", or with `fim` of
// "</tag", "</ns:tag"); npos when the name at `p` stands in no such tag.
size_t InicioDaMarca(std::string_view texto, size_t p, bool fim);
// Position of the first end tag of `tag` from `inicio` on, written plainly ("</tag>") or under a
// namespace prefix ("</ns:tag>"), as the reader finds groups either way; `tamanho` is its length.
// npos when there is none.
size_t FimDoGrupo(std::string_view texto, std::string_view tag, size_t inicio, size_t& tamanho);

// Where the first start tag of `tag` from `inicio` on stands when it is an empty element ("<tag/>",
// "<ns:tag a=\"1\" />"), its whole length in `tamanho`; npos when the first one is a full
// element's start tag or there is none.
size_t GrupoVazio(std::string_view texto, std::string_view tag, size_t inicio, size_t& tamanho);

// Calls ler(item) for the 1st, 2nd, ... group `tag` of the parent text, as rExtrai numbers them,
// until one is missing. `item` is a reader of its own holding the group at level 1 (and as
// Grupo), so the item's sub-groups are at levels 2 and up. Each group is cut from where the
// previous one ended, so walking n items costs the parent's length once, not n times over.
template <class F>
void ParaCadaGrupo(std::string pai, const std::string& tag, F&& ler) {
  TLeitor item;
  size_t p = std::string::npos;
  size_t tamanhoFim = 0;
  bool buscarFim = true;
  for (size_t inicio = 0; inicio <= pai.size();) {
    // rExtrai finds the n-th group before the first end tag left after skipping n - 1 of them,
    // so that stretch of the parent is all it needs. The end tag found stays the first one while
    // empty items before it are taken.
    if (buscarFim || (p != std::string::npos && p < inicio)) {
      p = FimDoGrupo(pai, tag, inicio, tamanhoFim);
      buscarFim = false;
    }
    // An item written as an empty element is one item, cut alone: the items behind it are read
    // from where it ends.
    size_t tamanhoVazio = 0;
    const size_t vazio =
        GrupoVazio(std::string_view(pai).substr(0, p == std::string::npos ? pai.size() : p), tag,
                   inicio, tamanhoVazio);
    if (vazio != std::string::npos) {
      item.Arquivo = pai.substr(vazio, tamanhoVazio);
      if (item.rExtrai(1, tag).empty()) return;
      ler(item);
      inicio = vazio + tamanhoVazio;
      continue;
    }
    item.Arquivo =
        p == std::string::npos ? pai.substr(inicio) : pai.substr(inicio, p + tamanhoFim - inicio);
    if (item.rExtrai(1, tag).empty()) return;
    ler(item);
    if (p == std::string::npos) return;
    inicio = p + tamanhoFim;
  }
}

}  // namespace fiscal::LerCampo
