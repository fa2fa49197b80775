/*
 * Looks up values, codes and positions by walking lists that the caller owns. The two lookups over
 * pairs read to the end and keep the last match, while BuscarIndicePorCodigo stops at the first.
 * Texts are returned as copies, so they do not depend on the list afterwards.
 */
#include "fiscal/Conversions.h"

#include "platform/rtl/Text.h"

namespace fiscal {

std::string BuscarCodigoPorValor(int valor, std::span<const ParCodigo> lista) {
  std::string_view resultado;
  for (const ParCodigo& par : lista) {
    if (par.valor == valor) resultado = par.texto;
  }
  return std::string(resultado);
}

int BuscarValorPorCodigo(std::string_view texto, std::span<const ParCodigo> lista, bool& ok) {
  constexpr int kNaoEncontrado = -1;
  int resultado = kNaoEncontrado;
  for (const ParCodigo& par : lista) {
    if (rtl::AnsiSameText(par.texto, texto)) resultado = par.valor;
  }
  // A miss is told by the marker -1, so a list must not pair a text with the value -1.
  ok = resultado != kNaoEncontrado;
  if (!ok && !lista.empty()) resultado = lista.front().valor;
  return resultado;
}

int BuscarIndicePorCodigo(std::string_view texto, std::span<const std::string_view> lista,
                          bool& ok) {
  ok = false;
  for (size_t i = 0; i < lista.size(); ++i) {
    if (rtl::AnsiSameText(lista[i], texto)) {
      ok = true;
      return static_cast<int>(i);
    }
  }
  return 0;
}

std::string CodigoPorIndice(int indice, std::span<const std::string_view> lista) {
  if (indice < 0 || static_cast<size_t>(indice) >= lista.size()) return {};
  return std::string(lista[static_cast<size_t>(indice)]);
}

}  // namespace fiscal
