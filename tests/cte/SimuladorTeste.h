// What the tests of the CT-e services against the tax-authority simulator share: a component
// that signs with the test PKI's certificate and talks to a simulator of its own, signed road
// documents the simulator may know, and the official schemas and xmlsec1 as judges.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CTeTeste.h"
#include "cte/Conhecimentos.h"
#include "cte/ZefoCTe.h"
#include "fiscal/DFeException.h"
#include "tests/fiscal/CTeWExemplos.h"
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

// xmlsec1's verdict on the signature of the infCte of a file.
inline bool AssinaturaConfere(const std::string& arquivo, std::string& saida) {
  const auto r = testsupport::RunCommand("xmlsec1 --verify --id-attr:Id infCte --trusted-pem " +
                                         testsupport::Quote(PastaPki() + "/ca.crt") + " " +
                                         testsupport::Quote(arquivo));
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

inline size_t Ocorrencias(const std::string& texto, const std::string& parte) {
  size_t n = 0;
  for (size_t p = texto.find(parte); p != std::string::npos; p = texto.find(parte, p + 1)) ++n;
  return n;
}

// The message of what f raises; "no exception" when it returns.
inline std::string Erro(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no exception";
}

// Signing with the test PKI, road CT-e 3.00 in homologation, documents saved.
inline void ConfigurarAssinante(Componente& comp) {
  TConfiguracoesCTe& c = comp.Conf();
  c.Geral().SetSSLCryptLib(dfe::cryOpenSSL);
  c.Geral().SetSSLHttpLib(dfe::httpOpenSSL);
  c.Geral().SetSSLXmlSignLib(dfe::xsLibXml2);
  c.Geral().SetVersaoDF(fiscal::ve300);
  c.Geral().Salvar = false;
  c.Geral().ValidarDigest = true;
  c.Certificados().SetArquivoPFX(PastaPki() + "/ee_san_nopass.pfx");
  c.Certificados().SetSenha("");
  c.WebServices().SetUF("SP");
  c.WebServices().Ambiente = fiscal::taHomologacao;
  c.WebServices().SetTimeOut(20000);
  c.Arquivos().SetPathSchemas(Schemas());
  c.Arquivos().Salvar = true;
  c.Arquivos().SalvarApenasCTeProcessados = false;
}

struct ComSimulador : ::testing::Test {
  std::unique_ptr<testsupport::SimuladorSefaz> sim;
  Componente comp;
  std::vector<std::string> log;

  void SetUp() override {
    EXIGIR_COMPARTILHADO(Schemas());
    const std::string pki = PastaPki();
    sim = std::make_unique<testsupport::SimuladorSefaz>(
        testsupport::SimuladorSefazOpcoes{pki + "/ca.crt", pki + "/ca.key", Schemas()});
    ConfigurarAssinante(comp);
    comp.Conf().Arquivos().SetIniServicos(sim->GravarIniServicos());
    comp.cte->OnGerarLog = [this](const std::string& linha, bool&) { log.push_back(linha); };
  }

  // A road CT-e of number nCT issued in state cUF, in homologation (signed when asked).
  Conhecimento& Novo(int nCT, int cUF = 35, bool assinar = true) {
    Conhecimento& c = comp.cte->Conhecimentos().Add();
    fiscal::test::PreencherCTeRodo(c.CTe());
    c.CTe().ide().tpAmb = fiscal::taHomologacao;
    c.CTe().ide().nCT = nCT;
    c.CTe().ide().cUF = cUF;
    if (assinar) c.Assinar();
    return c;
  }

  std::string Salvo(Conhecimento& c) {
    return testsupport::ReadFile(c.CalcularNomeArquivoCompleto());
  }
};

// A simulator and a component that signs and presents the password-protected PFX (whose
// serial the status tests check), with its log lines (Tratado as `tratar` says) and its status
// changes recorded.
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
    ConfigurarAssinante(comp);
    comp.Conf().Certificados().SetArquivoPFX(pki + "/ee_cn_aes.pfx");
    comp.Conf().Certificados().SetSenha("senha123");
    comp.Conf().Arquivos().SetIniServicos(sim->GravarIniServicos());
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

// A service of class S whose answer is the test's text instead of a server's.
template <class S>
class Roteirizado : public S {
 public:
  using S::S;
  std::string Resposta;

 protected:
  void TransmitirDados() override { this->RetornoWS = Resposta; }
};

// A component that finds a service without a server: a table whose lines (INI text) give the
// address and a schema folder holding the empty request schema that fixes the version.
inline void ConfigurarSemServidor(Componente& comp, const std::string& tabela,
                                  const std::string& schemaPedido) {
  const std::string ini = comp.pasta / "servicos.ini";
  testsupport::WriteFile(ini, tabela);
  comp.Conf().Arquivos().SetIniServicos(ini);
  std::filesystem::create_directories(comp.pasta / "xsd");
  testsupport::WriteFile(comp.pasta / ("xsd/" + schemaPedido), "");
  comp.Conf().Arquivos().SetPathSchemas(comp.pasta / "xsd");
  comp.Conf().Arquivos().Salvar = false;
  comp.Conf().Geral().SetVersaoDF(fiscal::ve300);
}

// A component that consults a protocol without a server.
inline void ConfigurarConsultaSemServidor(Componente& comp) {
  ConfigurarSemServidor(comp,
                        "[CTe_SP_P]\nCTeConsultaProtocolo_3.00=https://127.0.0.1:1/x\n"
                        "[CTe_SP_H]\nCTeConsultaProtocolo_3.00=https://127.0.0.1:1/x\n",
                        "consSitCTe_v3.00.xsd");
}

}  // namespace cte::teste
