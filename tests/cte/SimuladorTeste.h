// What the tests of the CT-e services against the local tax-authority simulator share: a
// component that signs with the test PKI's PFX, posts over mutual TLS and saves under its own
// scratch folder, its log lines and status changes, and the oracles on the official schemas.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CTeTeste.h"
#include "cte/ZefoCTe.h"
#include "fiscal/DFeException.h"
#include "tests/support/SimuladorSefaz.h"
#include "tests/support/TestSupport.h"

namespace cte::teste {

inline std::string Schemas() {
  return Compartilhado("schemas/PL_CTe_300a");
}

// xmllint's verdict on a text against one schema of the official package.
inline bool ValidaNoSchema(const std::string& xml, const std::string& schema, std::string& saida) {
  testsupport::ScratchDir d;
  testsupport::WriteFile(d / "m.xml", xml);
  const auto r = testsupport::RunCommand("xmllint --noout --nonet --schema " +
                                         testsupport::Quote(Schemas() + "/" + schema) + " " +
                                         testsupport::Quote(d / "m.xml"));
  saida = r.output;
  return r.status == 0;
}

// xmlsec1's verdict on the first signature of a text, whose signed element carries `Id`, with
// the test CA as the only trusted root.
inline bool AssinaturaConfere(const std::string& xml, const std::string& elementoAssinado,
                              std::string& saida) {
  testsupport::ScratchDir d;
  testsupport::WriteFile(d / "a.xml", xml);
  const auto r = testsupport::RunCommand(
      "xmlsec1 --verify --id-attr:Id " + elementoAssinado + " --trusted-pem " +
      testsupport::Quote(PastaPki() + "/ca.crt") + " " + testsupport::Quote(d / "a.xml"));
  saida = r.output;
  return r.status == 0;
}

struct ServicoSimulado : ::testing::Test {
  std::unique_ptr<testsupport::SimuladorSefaz> sim;
  Componente comp;
  std::vector<std::string> log;
  std::vector<fiscal::TStatusZefoCTe> estados;
  bool tratar = false;

  void SetUp() override {
    EXIGIR_COMPARTILHADO(Schemas());
    const std::string pki = PastaPki();
    sim = std::make_unique<testsupport::SimuladorSefaz>(
        testsupport::SimuladorSefazOpcoes{pki + "/ca.crt", pki + "/ca.key", Schemas()});
    TConfiguracoesCTe& c = comp.Conf();
    c.Geral().SetSSLCryptLib(dfe::cryOpenSSL);
    c.Geral().SetSSLHttpLib(dfe::httpOpenSSL);
    c.Geral().SetSSLXmlSignLib(dfe::xsLibXml2);
    c.Geral().SetVersaoDF(fiscal::ve300);
    c.Geral().Salvar = false;
    c.Certificados().SetArquivoPFX(pki + "/ee_cn_aes.pfx");
    c.Certificados().SetSenha("senha123");
    c.WebServices().SetUF("SP");
    c.WebServices().Ambiente = fiscal::taHomologacao;
    c.WebServices().SetTimeOut(20000);
    c.Arquivos().SetIniServicos(sim->GravarIniServicos());
    c.Arquivos().SetPathSchemas(Schemas());
    comp.cte->OnGerarLog = [this](const std::string& linha, bool& tratado) {
      log.push_back(linha);
      tratado = tratar;
    };
    comp.cte->OnStatusChange = [this] { estados.push_back(comp.cte->Status()); };
  }

  void Falha(const std::string& json) { sim->Controlar("/falhas", json); }
  // The text of the fiscal exception f raises; "no exception" when it raises none.
  static std::string Erro(const std::function<void()>& f) {
    try {
      f();
    } catch (const fiscal::EZefoDFeException& e) {
      return e.what();
    }
    return "no exception";
  }
  // Every file under a folder, by its path relative to it.
  static std::vector<std::string> Arquivos(const std::filesystem::path& pasta) {
    std::vector<std::string> saida;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(pasta, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
      if (it->is_regular_file()) saida.push_back(it->path().lexically_relative(pasta).string());
    std::sort(saida.begin(), saida.end());
    return saida;
  }
};

}  // namespace cte::teste
