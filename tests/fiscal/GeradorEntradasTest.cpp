// The view entries of the XML writer (wCampoTexto, wCampoValor) against wCampo: the same text,
// the same alerts and the same exceptions for every field type.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fiscal/Gerador.h"
#include "platform/rtl/Exception.h"

namespace fiscal {
namespace {

// Holds what one writer call leaves behind. The defaulted comparison covers all three members, so
// two runs match only if text, alerts and exception message agree.
struct Saida {
  std::string xml;
  std::string alertas;
  std::string excecao;
  bool operator==(const Saida&) const = default;
};

// Runs the callable on a new generator each time, so alerts and text from one case cannot leak
// into the next.
template <typename Escrever>
Saida Escrito(Escrever escrever) {
  TGerador g;
  g.wGrupo("grupo");
  Saida s;
  try {
    escrever(g);
  } catch (const rtl::Exception& e) {
    // Only rtl exceptions are recorded; others escape to the test framework. Text and alerts are
    // read after the catch, so whatever was written before a throw is compared too.
    s.excecao = e.what();
  }
  s.xml = g.ArquivoFormatoXML;
  // The line end after each alert keeps the alerts "a", "b" distinct from a single "ab".
  for (const std::string& linha : g.ListaDeAlertas.Items()) s.alertas += linha + "\n";
  return s;
}

// Both tests loop over this list, so a new field type is covered only once it is added here.
const TpcnTipoCampo kTipos[] = {tcStr,    tcInt,    tcDat,     tcHor,    tcEsp,       tcDe2,
                                tcDe3,    tcDe4,    tcDe10,    tcDatHor, tcDe6,       tcStrOrig,
                                tcNumStr, tcDatCFe, tcDatVcto, tcHorCFe, tcDatHorCFe, tcBoolStr};

// Compares 18 types x 15 texts x 2 occurrence values, 540 pairs of runs. The padded id, tag and
// description must also be treated alike by both calls.
TEST(GeradorEntradas, TextValueAsWCampoWithTheSameTextInAVariant) {
  const char* textos[] = {"",      "  ",     " abc ", "12",    "0012",
                          "1e30",  "1234,5", "-2,5",  "abc",   "05/03/2018",
                          "07:08", "true",   "pão",   "A & B", "123456789012345678901234567890"};
  for (const TpcnTipoCampo tipo : kTipos)
    for (const char* texto : textos)
      for (const int ocorrencias : {0, 1}) {
        const Saida esperado = Escrito([&](TGerador& g) {
          g.wCampo(tipo, " #1 ", " x ", 3, 6, ocorrencias, std::string(texto), " D ");
        });
        const Saida obtido = Escrito([&](TGerador& g) {
          g.wCampoTexto(tipo, " #1 ", " x ", 3, 6, ocorrencias, texto, " D ");
        });
        EXPECT_EQ(obtido, esperado)
            << "type " << tipo << " text '" << texto << "' occurrences " << ocorrencias << ": "
            << obtido.xml << " | " << obtido.alertas << obtido.excecao;
      }
}

TEST(GeradorEntradas, VariantValueAsWCampo) {
  // 1.005 has no exact binary form and is stored slightly below, so rounding to two decimals could
  // expose a difference between the two calls.
  const std::vector<rtl::Variant> valores = {
      rtl::Variant(),      rtl::Variant(0),
      rtl::Variant(5),     rtl::Variant(12345678),
      rtl::Variant(1.005), rtl::Variant(-2.5),
      rtl::Variant(true),  rtl::Variant::FromDateTime(43164.5),
      rtl::Variant("7"),   rtl::Variant(1e20),
      rtl::Variant(0.001), rtl::Variant::FromDateTime(0)};
  for (const TpcnTipoCampo tipo : kTipos)
    for (size_t i = 0; i < valores.size(); ++i)
      for (const int ocorrencias : {0, 1}) {
        const Saida esperado = Escrito(
            [&](TGerador& g) { g.wCampo(tipo, "#1", "x", 1, 5, ocorrencias, valores[i], "D"); });
        const Saida obtido = Escrito([&](TGerador& g) {
          g.wCampoValor(tipo, "#1", "x", 1, 5, ocorrencias, valores[i], "D");
        });
        // The message gives the value's index in the list: value 4 is 1.005.
        EXPECT_EQ(obtido, esperado)
            << "type " << tipo << " value " << i << " occurrences " << ocorrencias << ": "
            << obtido.xml << " | " << obtido.alertas << obtido.excecao;
      }
}

}  // namespace
}  // namespace fiscal
