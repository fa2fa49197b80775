// The appending form of the field-text cleanup: the text already in the destination is left as
// it is, and what is appended is what LimparTextoParaXML returns.
#include <gtest/gtest.h>

#include <string>

#include "fiscal/FieldText.h"

namespace fiscal {
namespace {

TEST(AcrescentarTextoParaXML, AppendsTheCleanTextAndLeavesTheDestinationAlone) {
  const char* destinos[] = {"", "<x>", "a ", " \r\n", "&amp; "};
  const char* textos[] = {"",       "  ",          " a  b ", "\r\nA\r\n", "Ação & <b>",
                          "x\t\ty", "€ Ω \xC3 中", "'\"'",   " ; ",       "a\nb"};
  for (const char* destino : destinos)
    for (const char* texto : textos)
      for (int opcoes = 0; opcoes < 8; ++opcoes) {
        const bool acentos = opcoes & 1;
        const bool espacos = opcoes & 2;
        const bool quebras = opcoes & 4;
        std::string obtido = destino;
        AcrescentarTextoParaXML(obtido, texto, acentos, espacos, quebras, ";");
        EXPECT_EQ(obtido, destino + LimparTextoParaXML(texto, acentos, espacos, quebras, ";"))
            << "'" << destino << "' + '" << texto << "' options " << opcoes;
      }
}

}  // namespace
}  // namespace fiscal
