// Header of an integration program's answer: the session it answers and the program's own code
// and text for the outcome.
#pragma once

#include <string>

namespace dfe {

class TIntegradorResposta {
 public:
  TIntegradorResposta() = default;

  // Reads, from an Integrador root, the session number of Identificador and Codigo and Valor of
  // IntegradorResposta; what is absent keeps its value (nothing is cleared first).
  void LerResposta(const std::string& XML);
  void Clear();

  int Identificador = 0;
  std::string Codigo;
  std::string Valor;
};

}  // namespace dfe
