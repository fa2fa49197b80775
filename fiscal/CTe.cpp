/*
 * Turns the layout version into a finished XML attribute and defines the root document's
 * constructor and destructor.
 */
#include "fiscal/CTe.h"

#include "fiscal/TextUtil.h"

namespace fiscal {

std::string TInfCTe::VersaoStr() const {
  if (versao <= 0) return "versao=\"2.00\"";
  return "versao=\"" + NumeroParaTexto(versao, '.', "#0.00") + "\"";
}

TCTe::TCTe() = default;
TCTe::~TCTe() = default;

}  // namespace fiscal
