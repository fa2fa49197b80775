#include "dfe/ZefoIntegradorResposta.h"

#include "fiscal/Leitor.h"
#include "fiscal/XmlText.h"

namespace dfe {

void TIntegradorResposta::Clear() {
  Identificador = 0;
  Codigo.clear();
  Valor.clear();
}

void TIntegradorResposta::LerResposta(const std::string& XML) {
  fiscal::TLeitor leitor;
  // A comment is no content, though an element commented out inside one is a tag to the reader.
  leitor.Arquivo = fiscal::SemComentariosXML(XML);
  if (leitor.rExtrai(1, "Integrador").empty()) return;
  if (!leitor.rExtrai(2, "Identificador").empty())
    Identificador = leitor.rCampo(fiscal::tcInt, "Valor").AsInteger();
  if (!leitor.rExtrai(2, "IntegradorResposta").empty()) {
    Codigo = leitor.rCampo(fiscal::tcStr, "Codigo").AsString();
    Valor = leitor.rCampo(fiscal::tcStr, "Valor").AsString();
  }
}

}  // namespace dfe
