// What the answer readers of the CT-e services that start alike share.
#pragma once

#include <cstdint>
#include <string>

#include "fiscal/FiscalEnums.h"
#include "fiscal/Leitor.h"

namespace cte {

// The reader over an answer's text (Leitor.Arquivo) and the fields that head it.
class TRetornoCTe {
 public:
  fiscal::TLeitor Leitor;
  std::string versao;
  fiscal::TpcnTipoAmbiente tpAmb = fiscal::taProducao;
  std::string verAplic;
  int32_t cStat = 0;
  std::string xMotivo;
  int32_t cUF = 0;
};

}  // namespace cte
