// Service outcomes against the simulator's faults: every service the component calls under
// every fault of the answer fails with a text that names the service and the fault, reports no
// success, saves no processed document and leaves the next call working; answers lost after
// the authority acted are recovered from its records; an authority's acceptance on disk is
// never replaced by a refusal; and reports the log handler takes stop the call.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "SimuladorTeste.h"
#include "cte/CTeWebServices.h"
#include "cte/Conhecimentos.h"
#include "cte/ConsultaCadastro.h"
#include "cte/EnvEvento.h"
#include "cte/EventoCTe.h"
#include "cte/Inutilizacao.h"
#include "cte/Recepcao.h"
#include "cte/StatusServico.h"
#include "cte/ZefoCTe.h"
#include "tests/fiscal/CTeWExemplos.h"

namespace cte {
namespace {

namespace fs = std::filesystem;
using teste::Ocorrencias;
using teste::ValidaNoSchema;
using testsupport::Json;

constexpr char kCNPJInut[] = "11222333000181";
constexpr char kJustificativa[] = "Numeracao pulada por falha no sistema";
constexpr char kJustCancelamento[] = "Erro na digitação do valor";

struct Falhas : teste::ComSimulador {
  int proximoNumero = 1;

  void SetUp() override {
    teste::ComSimulador::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    comp.Conf().WebServices().AguardarConsultaRet = 0;
  }

  void Falha(const std::string& json) { sim->Controlar("/falhas", json); }

  // A fresh road CT-e alone in the collection (signed when asked), with a number of its own.
  Conhecimento& Unico(bool assinar) {
    comp.cte->Conhecimentos().Clear();
    return Novo(proximoNumero++, 35, assinar);
  }
  // The simulator knows the document authorized, with its digest.
  void Autorizado(Conhecimento& c) {
    sim->Controlar("/estado", R"({"protocolos": {")" + c.NumID() + R"(": {"digVal": ")" +
                                  c.CTe().signature().DigestValue + "\"}}}");
  }

  // Every file under the component's folder that holds an authority's record (of the root
  // `raiz` only, when given), with its bytes.
  std::map<std::string, std::string> Processados(const std::string& raiz = "") {
    std::map<std::string, std::string> saida;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(comp.pasta.Path(), ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (!it->is_regular_file()) continue;
      const std::string t = testsupport::ReadFile(it->path());
      for (const char* r : {"<cteProc", "<procInutCTe", "<procEventoCTe"})
        if ((raiz.empty() || raiz == r) && t.find(r) != std::string::npos)
          saida[it->path().string()] = t;
    }
    return saida;
  }
  // Requests the simulator logged for one service.
  size_t Pedidos(const std::string& servico) {
    size_t n = 0;
    for (const Json& r : sim->Registro())
      if (r["servico"].text == servico) ++n;
    return n;
  }
};

// What one call of a service does: prepares its input, then calls; true when it reported
// success (a raised failure is taken by the caller).
struct ServicoCaso {
  const char* nome;
  // The service's name in the simulator's log.
  const char* servicoSimulador;
  // How the failure text starts.
  std::string prefixo;
  // The result element of its answer.
  const char* elemento;
  // The root of the records the call saves; empty: any.
  const char* registro;
  std::function<void(Falhas&)> preparar;
  std::function<bool(Falhas&)> chamar;
};

std::vector<ServicoCaso> Servicos() {
  const std::string inativo = "\r\n- Inativo ou Inoperante tente novamente.";
  return {
      {"status", "CteStatusServico", "WebService Consulta Status serviço:" + inativo + "\r\n",
       "cteStatusServicoCTResult", "", [](Falhas&) {},
       [](Falhas& f) { return f.comp.cte->WebServices().StatusServico().Executar(); }},
      {"reception", "CteRecepcao", "WebService Recepção de Lote:\r\n", "cteRecepcaoLoteResult", "",
       [](Falhas& f) { f.Unico(false); }, [](Falhas& f) { return f.comp.cte->Enviar("7", false); }},
      {"receipt", "CteRetRecepcao", "WebService Retorno de Recepção:\r\n", "cteRetRecepcaoResult",
       "", [](Falhas& f) { f.Unico(false); },
       [](Falhas& f) { return f.comp.cte->Enviar("8", false); }},
      {"consultation", "CteConsulta", "WebService Consulta Situação do CT-e:\r\n",
       "cteConsultaCTResult", "", [](Falhas& f) { f.Autorizado(f.Unico(true)); },
       [](Falhas& f) { return f.comp.cte->Consultar(); }},
      {"inutilização", "CteInutilizacao", "WebService Inutilização:\r\n", "cteInutilizacaoCTResult",
       "", [](Falhas&) {},
       [](Falhas& f) {
         const int n = f.proximoNumero++;
         return f.comp.cte->Inutilizar(kCNPJInut, kJustificativa, 2026, 1, 100 + n, 100 + n);
       }},
      {"cancellation event", "CteRecepcaoEvento", "WebService Recepção de Evento:\r\n",
       // The consultation that comes first saves the authorized CT-e, as it should.
       "cteRecepcaoEventoResult", "<procEventoCTe", [](Falhas& f) { f.Autorizado(f.Unico(true)); },
       [](Falhas& f) { return f.comp.cte->Cancelamento(kJustCancelamento, 3); }},
      {"distribution", "CTeDistribuicaoDFe", "WebService Distribuição de DFe:" + inativo + "\r\n",
       "cteDistDFeInteresseResult", "", [](Falhas&) {},
       [](Falhas& f) {
         return f.comp.cte->DistribuicaoDFePorUltNSU(35, kCNPJInut, "000000000000000");
       }},
      {"registry", "CadConsultaCadastro2", "WebService Consulta Cadastro:\r\n",
       "consultaCadastro2Result", "",
       [](Falhas& f) {
         f.sim->Controlar("/estado", R"({"cadastros": {"11222333000181": {"IE": "1", )"
                                     R"("CNPJ": "11222333000181", "UF": "SP"}}})");
         f.comp.cte->WebServices().ConsultaCadastro().SetCNPJ(kCNPJInut);
       },
       [](Falhas& f) { return f.comp.cte->WebServices().ConsultaCadastro().Executar(); }},
  };
}

TEST_F(Falhas, EveryServiceUnderEveryAnswerFaultFailsNamingBoth) {
  struct Modo {
    const char* falha;
    // What the text says after the service's part; {e} stands for the result element.
    std::string defeito;
  } modos[] = {
      {"http500", "Erro HTTP: 500\r\nSOAP Fault: Erro interno do servidor"},
      {"queda", "Erro Interno: "},
      {"sem_resultado", "resposta sem o elemento {e}"},
      {"resultado_vazio", "resposta com o elemento {e} vazio (HTTP 200)"},
      {"html", "resposta não é XML (HTTP 200)"},
      {"corpo_vazio", "resposta vazia (HTTP 200)"},
  };
  for (const ServicoCaso& s : Servicos()) {
    for (const Modo& m : modos) {
      SCOPED_TRACE(std::string(s.nome) + " / " + m.falha);
      s.preparar(*this);
      const auto antes = Processados(s.registro);
      const size_t pedidosAntes = Pedidos(s.servicoSimulador);
      Falha(std::string(R"({"tipo": ")") + m.falha + R"(", "servico": ")" + s.servicoSimulador +
            "\"}");
      bool resultado = false;
      const std::string erro = teste::Erro([&] { resultado = s.chamar(*this); });
      EXPECT_FALSE(resultado);
      EXPECT_EQ(erro.rfind(s.prefixo, 0), 0u) << erro;
      std::string defeito = m.defeito;
      if (const size_t p = defeito.find("{e}"); p != std::string::npos)
        defeito.replace(p, 3, s.elemento);
      EXPECT_NE(erro.find(defeito), std::string::npos) << erro;
      const auto depois = Processados(s.registro);
      EXPECT_TRUE(depois == antes) << depois.size() << " records, " << antes.size() << " before";
      EXPECT_EQ(Pedidos(s.servicoSimulador), pedidosAntes + 1);
      // The fault was used; the same call now goes through.
      EXPECT_TRUE(s.chamar(*this));
    }
  }
}

TEST_F(Falhas, ANewCallClearsTheAnswersOfTheLastOne) {
  comp.Conf().WebServices().Ambiente = fiscal::taHomologacao;
  Unico(false);
  ASSERT_TRUE(comp.cte->Enviar("1", false));
  TCTeRetRecepcao& retorno = comp.cte->WebServices().Retorno();
  ASSERT_EQ(retorno.cStat, 100);
  ASSERT_FALSE(retorno.Protocolo.empty());

  // The next batch's reception is answered without its result: nothing of the batch before is
  // on show, and the log does not report an environment it never read.
  Unico(false);
  log.clear();
  Falha(R"({"tipo": "sem_resultado", "servico": "CteRecepcao"})");
  EXPECT_NE(teste::Erro([&] { comp.cte->Enviar("2", false); }), "no exception");
  EXPECT_EQ(retorno.cStat, 0);
  EXPECT_EQ(retorno.Protocolo, "");
  EXPECT_EQ(retorno.ChaveCTe, "");
  EXPECT_EQ(retorno.Recibo, "");
  EXPECT_EQ(comp.cte->WebServices().Enviar().cStat, 0);
  EXPECT_EQ(comp.cte->WebServices().Enviar().Recibo, "");
  for (const std::string& linha : log) EXPECT_EQ(linha.find("Ambiente: 1"), std::string::npos);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(
      log.back(),
      "ERRO: WebService Recepção de Lote:\r\nresposta sem o elemento cteRecepcaoLoteResult ou "
      "cteRecepcaoOSResult ou cteOSRecepcaoResult ou cteRecepcaoOSCTResult (HTTP 200)");
}

TEST_F(Falhas, FailuresTakenByTheLogHandlerReportNoSuccess) {
  comp.cte->OnGerarLog = [this](const std::string& linha, bool& tratado) {
    log.push_back(linha);
    tratado = true;
  };
  // No document, and more than a batch holds: nothing is signed or sent.
  comp.cte->Conhecimentos().Clear();
  EXPECT_FALSE(comp.cte->Enviar("1", false));
  for (int i = 1; i <= 51; ++i) Novo(i, 35, false);
  EXPECT_FALSE(comp.cte->Enviar("1", false));
  EXPECT_TRUE(sim->Registro().empty());
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], "ERRO: ERRO: Nenhum CT-e adicionado ao Lote");

  // A consultation whose answer could not be read is no consultation, and Msg says why.
  Conhecimento& c = Unico(true);
  Autorizado(c);
  Falha(R"({"tipo": "html", "servico": "CteConsulta"})");
  EXPECT_FALSE(comp.cte->Consultar());
  EXPECT_EQ(comp.cte->WebServices().Consulta().Msg,
            "WebService Consulta Situação do CT-e:\r\nresposta não é XML (HTTP 200)");
  EXPECT_TRUE(comp.cte->Consultar());
  EXPECT_TRUE(c.Confirmado());

  // A batch whose receipt answer could not be read, and a CT-e OS the reception could not
  // answer, are no documents sent.
  Conhecimento& lote = Unico(false);
  Falha(R"({"tipo": "html", "servico": "CteRetRecepcao"})");
  EXPECT_FALSE(comp.cte->Enviar("3", false));
  EXPECT_FALSE(lote.Confirmado());
  comp.Conf().Geral().SetModeloDF(fiscal::moCTeOS);
  comp.cte->Conhecimentos().Clear();
  Conhecimento& os = comp.cte->Conhecimentos().Add();
  fiscal::test::PreencherCTeOS(os.CTe());
  os.CTe().ide().tpAmb = fiscal::taHomologacao;
  os.CTe().ide().nCT = proximoNumero++;
  Falha(R"({"tipo": "html", "servico": "CteRecepcaoOS"})");
  EXPECT_FALSE(comp.cte->Enviar("4", false));
  EXPECT_FALSE(os.Confirmado());
  comp.Conf().Geral().SetModeloDF(fiscal::moCTe);
}

// The saved processed CT-e of a document: one cteProc with the authority's protocol, valid and
// signed as the oracles judge.
void ConferirCTeProcessado(Conhecimento& c, const std::string& nProt) {
  const std::string arquivo = c.CalcularNomeArquivoCompleto();
  const std::string salvo = testsupport::ReadFile(arquivo);
  EXPECT_EQ(Ocorrencias(salvo, "<cteProc"), 1u) << salvo;
  EXPECT_NE(salvo.find("<nProt>" + nProt + "</nProt>"), std::string::npos) << salvo;
  std::string saida;
  EXPECT_TRUE(ValidaNoSchema(salvo, "procCTe_v3.00.xsd", saida)) << saida;
  EXPECT_TRUE(teste::AssinaturaConfere(arquivo, saida)) << saida;
}

TEST_F(Falhas, AnswersLostAfterTheAuthorityActedAreRecoveredByTheNextCall) {
  struct Caso {
    const char* nome;
    const char* servico;
  } casos[] = {
      {"reception dropped after the batch was stored", "CteRecepcao"},
      {"receipt answer dropped after the protocol was issued", "CteRetRecepcao"},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nome);
    Conhecimento& c = Unico(false);
    Falha(std::string(R"({"tipo": "resposta_perdida", "servico": ")") + caso.servico + "\"}");
    EXPECT_NE(teste::Erro([&] { comp.cte->Enviar("1", false); }), "no exception");
    EXPECT_FALSE(c.Confirmado());
    const Json antes = sim->Controlar("/estado")["protocolos"][c.NumID()];
    ASSERT_EQ(antes["cStat"].number, 100) << "the authority authorized it";

    // Sent again: refused as a duplicate, and the authority's protocol is adopted.
    ASSERT_TRUE(comp.cte->Enviar("2", false));
    EXPECT_TRUE(c.Confirmado());
    EXPECT_EQ(c.CTe().procCTe().cStat, 100);
    EXPECT_EQ(c.CTe().procCTe().nProt, antes["nProt"].text);
    ConferirCTeProcessado(c, antes["nProt"].text);
    // Signed once more, the document does not replace the authority's record on disk.
    c.Assinar();
    ConferirCTeProcessado(c, antes["nProt"].text);
    // No second document: the one protocol of the key is the first.
    const Json depois = sim->Controlar("/estado")["protocolos"];
    EXPECT_EQ(depois[c.NumID()]["nProt"].text, antes["nProt"].text);
    EXPECT_EQ(depois.fields.size(), static_cast<size_t>(proximoNumero - 1));
  }

  // The cancellation's answer dropped after the event was registered.
  Conhecimento& c = Unico(false);
  ASSERT_TRUE(comp.cte->Enviar("3", false));
  Falha(R"({"tipo": "resposta_perdida", "servico": "CteRecepcaoEvento"})");
  EXPECT_NE(teste::Erro([&] { comp.cte->Cancelamento(kJustCancelamento, 4); }), "no exception");
  const Json eventos = sim->Controlar("/estado")["eventos"][c.NumID()];
  ASSERT_EQ(eventos.items.size(), 1u);
  ASSERT_TRUE(comp.cte->Cancelamento(kJustCancelamento, 5))
      << comp.cte->WebServices().EnvEvento().Msg;
  EXPECT_TRUE(c.Cancelado());
  const TInfEventoCollectionItem& item = comp.cte->EventoCTe().Evento.Items(0);
  EXPECT_EQ(item.RetInfEvento.cStat, 135);
  EXPECT_EQ(item.RetInfEvento.nProt, eventos.items[0]["nProt"].text);
  const std::string& nome = item.RetInfEvento.NomeArquivo;
  EXPECT_EQ(fs::path(nome).filename().string(), "110111" + c.NumID() + "01-procEventoCTe.xml");
  const std::string proc = testsupport::ReadFile(nome);
  std::string saida;
  EXPECT_TRUE(ValidaNoSchema(proc, "procEventoCTe_v3.00.xsd", saida)) << saida << proc;
  EXPECT_TRUE(teste::AssinaturaConfere(proc, "infEvento", saida)) << saida;
  EXPECT_NE(proc.find("<nProt>" + eventos.items[0]["nProt"].text + "</nProt>"), std::string::npos);
  // Nothing registered twice.
  EXPECT_EQ(sim->Controlar("/estado")["eventos"][c.NumID()].items.size(), 1u);
}

TEST_F(Falhas, ARefusalForADuplicateWithAnotherKeyIsAdoptedOnlyWhenItNamesThisOne) {
  struct Caso {
    const char* nome;
    bool mesmaChave;
  } casos[] = {{"the key named is the document's", true}, {"the key named is another", false}};
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nome);
    Conhecimento& c = Unico(false);
    Falha(R"({"tipo": "resposta_perdida", "servico": "CteRetRecepcao"})");
    EXPECT_NE(teste::Erro([&] { comp.cte->Enviar("1", false); }), "no exception");
    const std::string chave =
        caso.mesmaChave ? std::string("{chave}") : "35180511222333000181570010000009991123456780";
    Falha(R"({"tipo": "duplicidade", "cStat": 539, "xMotivo": "Rejeição: Duplicidade de CT-e )"
          R"(com diferença na Chave de Acesso [chCTe: )" +
          chave + R"(][nProt:350000000000001][dhAut:2026-12-01T10:00:00-03:00]"})");
    const size_t consultas = Pedidos("CteConsulta");
    const std::string erro = teste::Erro([&] { comp.cte->Enviar("2", false); });
    EXPECT_EQ(c.Confirmado(), caso.mesmaChave) << erro;
    EXPECT_EQ(Pedidos("CteConsulta"), consultas + (caso.mesmaChave ? 1 : 0));
    if (caso.mesmaChave) {
      EXPECT_EQ(erro, "no exception");
      ConferirCTeProcessado(c, c.CTe().procCTe().nProt);
    } else {
      EXPECT_NE(erro.find("Duplicidade de CT-e com diferença na Chave de Acesso"),
                std::string::npos)
          << erro;
    }
  }
}

TEST_F(Falhas, AVoidedRangeRefusedLaterKeepsItsPairOnDisk) {
  ASSERT_TRUE(comp.cte->Inutilizar(kCNPJInut, kJustificativa, 2026, 1, 40, 42));
  const std::string arquivo = comp.cte->WebServices().Inutilizacao().NomeArquivo;
  const std::string aceito = testsupport::ReadFile(arquivo);
  ASSERT_NE(aceito.find("<cStat>102</cStat>"), std::string::npos) << aceito;

  Falha(R"({"tipo": "cStat", "cStat": 682, "servico": "CteInutilizacao", )"
        R"("xMotivo": "Rejeição: Já existe pedido de inutilização com a mesma faixa"})");
  EXPECT_NE(teste::Erro([&] { comp.cte->Inutilizar(kCNPJInut, kJustificativa, 2026, 1, 40, 42); }),
            "no exception");
  EXPECT_EQ(comp.cte->WebServices().Inutilizacao().cStat, 682);
  EXPECT_EQ(comp.cte->WebServices().Inutilizacao().NomeArquivo, arquivo);
  EXPECT_EQ(testsupport::ReadFile(arquivo), aceito);
}

}  // namespace
}  // namespace cte
