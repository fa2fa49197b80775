// A document family as small as the component base allows: its own configuration class with
// an INI section and the CT-e table's resource name, and a model name and namespace.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "dfe/Configuracoes.h"
#include "dfe/ZefoDFe.h"
#include "platform/rtl/DataRoot.h"
#include "tests/support/TestSupport.h"

namespace dfe::teste {

class ConfTeste : public TConfiguracoes {
 public:
  explicit ConfTeste(fiscal::TZefoComponent* owner) : TConfiguracoes(owner) { sessaoIni_ = "CTe"; }

 protected:
  std::unique_ptr<TWebServicesConf> CriarWebServicesConf() override {
    auto ws = TConfiguracoes::CriarWebServicesConf();
    ws->ResourceName = "ZefoCTeServicos";
    return ws;
  }
};

class DFeTeste : public TZefoDFe {
 public:
  std::string ClassName() const override { return "DFeTeste"; }
  std::string GetNomeModeloDFe() const override { return "CTe"; }
  std::string GetNameSpaceURI() const override { return "http://www.portalfiscal.inf.br/cte"; }
  std::string NomeServicoToNomeSchema(const std::string& nome) const override {
    return nome == schemaDoServico.first ? schemaDoServico.second : "";
  }
  // Service name and the schema name it maps to.
  std::pair<std::string, std::string> schemaDoServico;

 protected:
  std::unique_ptr<TConfiguracoes> InstanciarConfiguracoes() override {
    return CriarConfiguracoes<ConfTeste>(this);
  }
};

// Points the data root at a folder for the life of the object.
class PastaDeDadosTemporaria {
 public:
  explicit PastaDeDadosTemporaria(const std::string& pasta) { rtl::DefinirPastaDeDados(pasta); }
  ~PastaDeDadosTemporaria() { rtl::DefinirPastaDeDados(""); }
};

// Reference data shared beside the repository; under CI=true its absence fails the test.
inline std::string Compartilhado(const std::string& relativo) {
  return std::string(TRELM_SHARED_DIR) + "/" + relativo;
}
#define EXIGIR_COMPARTILHADO(caminho) TRELM_REQUIRE_SHARED(caminho, "shared reference data")

}  // namespace dfe::teste
