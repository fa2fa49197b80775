// Paired-list lookups between enumeration values and the short codes (or printed texts) that
// the fiscal layouts, INI texts and settings carry. Every converter is one call of one of these.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace fiscal {

// One entry of a converter list: a text (code or printed text) and the ordinal it belongs to.
struct ParCodigo {
  std::string_view texto;
  int valor;
};

// A converter's list, named after the converter that uses it. Lets tools and tests dump every
// table the converters rely on.
struct ListaConversao {
  std::string_view conversor;
  std::span<const ParCodigo> pares;
};

// Text paired with the value; empty when the value is not listed. The whole list is scanned,
// so a value listed twice would give its last text.
std::string BuscarCodigoPorValor(int valor, std::span<const ParCodigo> lista);

// Value paired with the text, letter case ignored, nothing trimmed; the last match wins. When
// the text is not listed, ok is false and the result is the list's first value (-1 for an empty
// list).
int BuscarValorPorCodigo(std::string_view texto, std::span<const ParCodigo> lista, bool& ok);

// Position of the first entry equal to the text, letter case ignored; 0 and ok false when absent.
int BuscarIndicePorCodigo(std::string_view texto, std::span<const std::string_view> lista,
                          bool& ok);

// Entry at the position; empty text for a position outside the list.
std::string CodigoPorIndice(int indice, std::span<const std::string_view> lista);

namespace conversao {
// The enumeration value of a code, typed for the converters of each enumeration.
template <class E>
E Ler(std::string_view codigo, std::span<const ParCodigo> lista, bool& ok) {
  return static_cast<E>(BuscarValorPorCodigo(codigo, lista, ok));
}
}  // namespace conversao

}  // namespace fiscal
