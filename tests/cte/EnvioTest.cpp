// Sending documents end to end against the local tax-authority simulator: batch reception,
// receipt polling with waits recorded instead of slept, protocols attached and processed files
// saved (judged by the official schemas and xmlsec1), denials and rejections, the CT-e OS, the
// size and batch-number limits, hostile receipt numbers and printing of confirmed documents.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "SimuladorTeste.h"
#include "cte/CTeProcessado.h"
#include "cte/CTeWebServices.h"
#include "cte/Recepcao.h"
#include "cte/ZefoCTe.h"
#include "fiscal/XmlText.h"
#include "platform/rtl/Clock.h"
#include "platform/rtl/DateTime.h"
#include "tests/fiscal/CTeWExemplos.h"

namespace cte {
namespace {

namespace fs = std::filesystem;
using teste::Erro;
using teste::Ocorrencias;
using teste::ValidaNoSchema;
using testsupport::Json;

// Records every wait instead of sleeping; installed for the life of the object.
class SonoGravado {
 public:
  struct Gravador : rtl::ISleeper {
    explicit Gravador(std::vector<unsigned>& e) : esperas(e) {}
    void Sleep(unsigned ms) override { esperas.push_back(ms); }
    std::vector<unsigned>& esperas;
  };
  SonoGravado() : anterior_(rtl::SetSleeper(std::make_unique<Gravador>(esperas))) {}
  ~SonoGravado() { rtl::SetSleeper(std::move(anterior_)); }
  std::vector<unsigned> esperas;

 private:
  std::unique_ptr<rtl::ISleeper> anterior_;
};

class ImpressoraGravando : public TZefoCTeDACTEClass {
 public:
  void ImprimirDACTE(fiscal::TCTe* cte) override { impressos.push_back(cte); }
  std::vector<fiscal::TCTe*> impressos;
};

struct Envio : teste::ComSimulador {
  SonoGravado sono;

  void SetUp() override {
    teste::ComSimulador::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    comp.Conf().Arquivos().SetPathSalvar(comp.pasta / "salvos");
  }

  // Services of the requests the simulator answered, in order.
  std::vector<std::string> Servicos() {
    std::vector<std::string> s;
    for (const Json& r : sim->Registro()) s.push_back(r["servico"].text);
    return s;
  }
  std::string NProt(const std::string& chave) {
    return sim->Controlar("/estado")["protocolos"][chave]["nProt"].text;
  }
  TCTeRetRecepcao& Retorno() { return comp.cte->WebServices().Retorno(); }
};

TEST_F(Envio, ABatchIsPolledThroughTwoProcessingAnswersAndSavedAsProcessed) {
  comp.Conf().WebServices().AguardarConsultaRet = 700;
  comp.Conf().Geral().Salvar = true;
  Novo(1, 35, false);
  Novo(2, 35, false);
  sim->Controlar("/falhas", R"({"tipo": "processando", "n": 2})");
  std::vector<fiscal::TStatusZefoCTe> estados;
  comp.cte->OnStatusChange = [&] { estados.push_back(comp.cte->Status()); };
  ASSERT_TRUE(comp.cte->Enviar("5", false));
  // The polling keeps its status across the waits and the three queries.
  EXPECT_EQ(estados, (std::vector{fiscal::stCTeRecepcao, fiscal::stCTeIdle,
                                  fiscal::stCTeRetRecepcao, fiscal::stCTeIdle}));

  EXPECT_EQ(sono.esperas, (std::vector<unsigned>{700, 1000, 1000}));
  EXPECT_EQ(Servicos(), (std::vector<std::string>{"CteRecepcao", "CteRetRecepcao", "CteRetRecepcao",
                                                  "CteRetRecepcao"}));
  EXPECT_EQ(Retorno().cStat, 100);
  EXPECT_EQ(comp.cte->Status(), fiscal::stCTeIdle);
  for (int i = 0; i < 2; ++i) {
    Conhecimento& c = comp.cte->Conhecimentos().Items(i);
    SCOPED_TRACE(c.NumID());
    EXPECT_TRUE(c.Confirmado());
    EXPECT_EQ(c.CTe().procCTe().nProt, NProt(c.NumID()));
    const std::string arquivo = c.CalcularNomeArquivoCompleto();
    EXPECT_EQ(fs::path(arquivo).filename(), c.NumID() + "-cte.xml");
    const std::string salvo = testsupport::ReadFile(arquivo);
    EXPECT_EQ(Ocorrencias(salvo, "<cteProc"), 1u);
    EXPECT_NE(salvo.find("<nProt>" + NProt(c.NumID()) + "</nProt>"), std::string::npos);
    std::string saida;
    EXPECT_TRUE(ValidaNoSchema(salvo, "procCTe_v3.00.xsd", saida)) << saida;
    EXPECT_TRUE(teste::AssinaturaConfere(arquivo, saida)) << saida;
  }
  // The requests and answers, named by the batch and the receipt numbers.
  const fs::path salvos = comp.pasta / "salvos";
  const std::string nRec = Retorno().CTeRetorno().nRec;
  for (const std::string& nome : {std::string("5-env-lot.xml"), std::string("5-rec.xml"),
                                  nRec + "-ped-rec.xml", nRec + "-pro-rec.xml"})
    EXPECT_TRUE(fs::exists(salvos / nome)) << nome;
  EXPECT_NE(testsupport::ReadFile(salvos / "5-env-lot.xml").find("<idLote>5</idLote>"),
            std::string::npos);

  // The single receipt query answers the processed batch and touches no document.
  TCTeRecibo& recibo = comp.cte->WebServices().Recibo();
  recibo.Recibo = nRec;
  Conhecimento& primeiro = comp.cte->Conhecimentos().Items(0);
  const std::string xml = primeiro.XMLOriginal();
  EXPECT_TRUE(recibo.Executar());
  EXPECT_EQ(recibo.cStat, 104);
  EXPECT_EQ(recibo.CTeRetorno().ProtCTe.Count(), 2);
  EXPECT_EQ(primeiro.XMLOriginal(), xml);

  // A new poll first empties what the earlier answer gave the documents.
  Retorno().Clear();
  EXPECT_EQ(primeiro.CTe().procCTe().cStat, 0);
  EXPECT_EQ(primeiro.CTe().procCTe().nProt, "");
  EXPECT_EQ(primeiro.CTe().procCTe().tpAmb, fiscal::taHomologacao);
}

TEST_F(Envio, TheNumberOfAttemptsBoundsThePolling) {
  // Tentativas 0 cannot be configured: the configuration stores it as 5.
  struct Caso {
    int tentativas;
    unsigned intervalo;
    size_t consultas, esperas;
    unsigned espera;
  } casos[] = {{1, 1001, 2, 1, 1001}, {5, 0, 6, 5, 1000}};
  int n = 0;
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.tentativas);
    comp.cte->Conhecimentos().Clear();
    sono.esperas.clear();
    const size_t antes = sim->Registro().size();
    comp.Conf().WebServices().SetTentativas(caso.tentativas);
    comp.Conf().WebServices().SetIntervaloTentativas(caso.intervalo);
    Novo(++n, 35, false);
    sim->Controlar("/falhas", R"({"tipo": "processando", "n": 100})");
    EXPECT_EQ(Erro([&] { comp.cte->Enviar(std::to_string(n), false); }), "Lote em processamento");
    EXPECT_EQ(sim->Registro().size() - antes, 1 + caso.consultas);
    EXPECT_EQ(sono.esperas, std::vector<unsigned>(caso.esperas, caso.espera));
    EXPECT_EQ(comp.cte->Status(), fiscal::stCTeIdle);
  }
}

TEST_F(Envio, RejectedBatchesAndDeniedDocuments) {
  // A rejected batch: the authority's reason, and the documents keep their signed XML.
  Conhecimento& a = Novo(1, 35, false);
  sim->Controlar("/falhas", R"({"tipo": "cStat", "servico": "CteRecepcao", "cStat": 999,)"
                            R"( "xMotivo": "Rejeição: Erro não catalogado"})");
  EXPECT_EQ(Erro([&] { comp.cte->Enviar("1", false); }), "Rejeição: Erro não catalogado");
  EXPECT_FALSE(a.XMLAssinado().empty());
  EXPECT_EQ(Ocorrencias(a.XMLOriginal(), "<cteProc"), 0u);
  EXPECT_EQ(a.CTe().procCTe().cStat, 0);

  // One authorised and one denied: true; the denied one has its protocol but no processed
  // file, and the message lists it.
  comp.cte->Conhecimentos().Clear();
  Conhecimento& ok = Novo(2);
  Conhecimento& negado = Novo(3);
  sim->Controlar("/estado", R"({"negados": [")" + negado.NumID() + "\"]}");
  auto impressora = std::make_unique<ImpressoraGravando>();
  comp.cte->SetDACTE(impressora.get());
  ASSERT_TRUE(comp.cte->Enviar("2", true));
  EXPECT_TRUE(ok.Confirmado());
  EXPECT_EQ(negado.CTe().procCTe().cStat, 302);
  EXPECT_EQ(negado.CTe().procCTe().nProt, NProt(negado.NumID()));
  EXPECT_EQ(negado.CTe().procCTe().xMotivo, "Uso Denegado: Irregularidade fiscal do remetente");
  EXPECT_EQ(Ocorrencias(negado.XMLOriginal(), "<cteProc"), 0u);
  EXPECT_EQ(Ocorrencias(Salvo(negado), "<cteProc"), 0u);
  EXPECT_EQ(Ocorrencias(Salvo(ok), "<cteProc"), 1u);
  EXPECT_EQ(Retorno().Msg,
            "Conhecimento(s) não confirmados:\r\n3->Uso Denegado: Irregularidade fiscal do "
            "remetente\r\n");
  // Only the confirmed document was printed.
  EXPECT_EQ(impressora->impressos, (std::vector<fiscal::TCTe*>{&ok.CTe()}));

  // Without Imprimir, or without a printer, nothing is printed and nothing raises.
  comp.cte->Conhecimentos().Clear();
  Novo(4);
  impressora->impressos.clear();
  ASSERT_TRUE(comp.cte->Enviar("3", false));
  EXPECT_TRUE(impressora->impressos.empty());
  comp.cte->SetDACTE(nullptr);
  comp.cte->Conhecimentos().Clear();
  Novo(5);
  EXPECT_TRUE(comp.cte->Enviar("4", true));
}

TEST_F(Envio, ACTeOSIsAuthorisedAtOnce) {
  comp.Conf().Geral().SetModeloDF(fiscal::moCTeOS);
  comp.Conf().Geral().Salvar = true;
  const auto novoOS = [&](int nCT) -> Conhecimento& {
    Conhecimento& c = comp.cte->Conhecimentos().Add();
    fiscal::test::PreencherCTeOS(c.CTe());
    c.CTe().ide().tpAmb = fiscal::taHomologacao;
    c.CTe().ide().nCT = nCT;
    return c;
  };
  Conhecimento& c = novoOS(1);
  ASSERT_TRUE(comp.cte->Enviar("7", false)) << Retorno().Msg;
  EXPECT_EQ(Servicos(), (std::vector<std::string>{"CteRecepcaoOS"}));
  EXPECT_TRUE(c.Confirmado());
  EXPECT_EQ(c.CTe().procCTe().nProt, NProt(c.NumID()));
  const std::string salvo = Salvo(c);
  EXPECT_EQ(Ocorrencias(salvo, "<cteOSProc"), 1u);
  std::string saida;
  EXPECT_TRUE(ValidaNoSchema(salvo, "procCTeOS_v3.00.xsd", saida)) << saida;
  const fs::path salvos = comp.pasta / "salvos";
  EXPECT_TRUE(fs::exists(salvos / "7-env-lot.xml"));
  EXPECT_TRUE(fs::exists(salvos / "7-pro-lot.xml"));

  // Two CT-e OS are refused; a digest that differs raises and leaves the document alone.
  comp.cte->Conhecimentos().Clear();
  novoOS(2);
  novoOS(3);
  EXPECT_EQ(Erro([&] { comp.cte->Enviar("8", false); }),
            "ERRO: Conjunto de CT-e OS transmitidos (máximo de 1 CT-e OS) excedido. Quantidade "
            "atual: 2");
  comp.cte->Conhecimentos().Clear();
  Conhecimento& d = novoOS(4);
  sim->Controlar("/falhas", R"({"tipo": "digval_errado"})");
  const std::string erro = Erro([&] { comp.cte->Enviar("9", false); });
  EXPECT_EQ(erro, "DigestValue do documento " + d.NumID() + " não confere.");
  EXPECT_EQ(d.CTe().procCTe().cStat, 0);
}

// A CT-e OS is answered by the reception itself: the receipt answer of an earlier batch belongs
// to other documents and must not be left to read as this send's, whether the send succeeds or
// fails.
TEST_F(Envio, ACTeOSSendLeavesNoEarlierReceiptAnswer) {
  int numero = 1;
  for (const bool falha : {false, true}) {
    SCOPED_TRACE(falha);
    comp.Conf().Geral().SetModeloDF(fiscal::moCTe);
    comp.cte->Conhecimentos().Clear();
    Novo(numero++);
    ASSERT_TRUE(comp.cte->Enviar("5", false));
    ASSERT_EQ(Retorno().cStat, 100);
    ASSERT_FALSE(Retorno().Recibo.empty());
    ASSERT_FALSE(Retorno().RetWS.empty());

    comp.Conf().Geral().SetModeloDF(fiscal::moCTeOS);
    comp.cte->Conhecimentos().Clear();
    Conhecimento& os = comp.cte->Conhecimentos().Add();
    fiscal::test::PreencherCTeOS(os.CTe());
    os.CTe().ide().tpAmb = fiscal::taHomologacao;
    os.CTe().ide().nCT = numero++;
    if (falha) {
      sim->Controlar("/falhas", R"({"tipo": "digval_errado"})");
      EXPECT_FALSE(Erro([&] { comp.cte->Enviar("6", false); }).empty());
    } else {
      ASSERT_TRUE(comp.cte->Enviar("6", false));
      EXPECT_TRUE(os.Confirmado());
    }
    EXPECT_EQ(Retorno().cStat, 0);
    EXPECT_EQ(Retorno().Recibo, "");
    EXPECT_EQ(Retorno().RetWS, "");
    EXPECT_EQ(Retorno().Protocolo, "");
  }
}

TEST_F(Envio, SizeEnvironmentAndBatchNumberAreCheckedBeforeSending) {
  // A request of exactly the limit is sent (the simulator refuses its content); one character
  // more is refused here.
  Conhecimento& c = comp.cte->Conhecimentos().Add();
  c.CTe().ide().cUF = 35;
  c.CTe().ide().tpAmb = fiscal::taHomologacao;
  c.CTe().ide().modelo = 57;
  c.CTe().infCTe().versao = 3;
  const std::string inicio =
      "<enviCTe xmlns=\"http://www.portalfiscal.inf.br/cte\" versao=\"3.00\"><idLote>1</idLote>";
  const std::string documento = "<CTe xmlns=\"http://www.portalfiscal.inf.br/cte\"><Signature/>";
  const std::string fim = "</CTe></enviCTe>";
  for (size_t extra : {0, 1}) {
    SCOPED_TRACE(extra);
    const size_t resto = kMaxDadosRecepcao + extra - inicio.size() - documento.size() - fim.size();
    // A two-byte character counts once.
    c.SetXMLAssinado(documento + "é" + std::string(resto - 1, 'a') + "</CTe>");
    const size_t antes = sim->Servidor().Requests().size();
    const std::string erro = Erro([&] { comp.cte->WebServices().Envia("1"); });
    if (extra == 0) {
      EXPECT_EQ(sim->Servidor().Requests(antes + 1).size(), antes + 1);
      EXPECT_EQ(erro.find("Tamanho do XML"), std::string::npos) << erro;
    } else {
      EXPECT_EQ(erro, "Tamanho do XML de Dados superior a 500 Kbytes. Tamanho atual: 500 Kbytes");
      EXPECT_EQ(sim->Servidor().Requests().size(), antes);
    }
  }

  // Another environment in the document: raised before anything is sent.
  comp.cte->Conhecimentos().Clear();
  Conhecimento& producao = Novo(1, 35, false);
  producao.CTe().ide().tpAmb = fiscal::taProducao;
  const size_t pedidos = sim->Servidor().Requests().size();
  EXPECT_EQ(Erro([&] { comp.cte->Enviar("1", false); }),
            "Ambiente do XML (tpAmb) é diferente do configurado no Componente "
            "(Configuracoes.WebServices.Ambiente)");
  EXPECT_EQ(sim->Servidor().Requests().size(), pedidos);

  // The batch number is trimmed; anything but 1 to 15 digits is refused before signing.
  comp.cte->Conhecimentos().Clear();
  Conhecimento& d = Novo(2, 35, false);
  for (const char* lote : {"12a", "", " ", "1234567890123456", "../1", "1 2"}) {
    SCOPED_TRACE(lote);
    EXPECT_EQ(Erro([&] { comp.cte->Enviar(lote, false); }),
              std::string("Número do lote inválido: \"") + lote + "\". Informe de 1 a 15 dígitos.");
    EXPECT_TRUE(d.CTe().signature().DigestValue.empty());
    EXPECT_EQ(sim->Servidor().Requests().size(), pedidos);
  }
  ASSERT_TRUE(comp.cte->Enviar(" 12 ", false));
  const Json lotes = sim->Controlar("/estado")["lotes"];
  ASSERT_EQ(lotes.fields.size(), 1u);
  EXPECT_EQ(lotes.fields.begin()->second["idLote"].text, "12");
}

TEST_F(Envio, AHostileReceiptNumberNamesNoFileOutsideTheFolder) {
  comp.Conf().Geral().Salvar = true;
  Novo(1, 35, false);
  sim->Controlar("/falhas", R"({"tipo": "nrec", "nRec": "../x"})");
  // The simulator refuses the query of a number that is no number.
  EXPECT_NE(Erro([&] { comp.cte->Enviar("3", false); }), "no exception");
  const fs::path salvos = comp.pasta / "salvos";
  EXPECT_FALSE(fs::exists(comp.pasta / "x-ped-rec.xml"));
  EXPECT_FALSE(fs::exists(comp.pasta / "x-pro-rec.xml"));
  size_t pedidosDeRecibo = 0;
  for (const auto& e : fs::recursive_directory_iterator(comp.pasta.Path())) {
    const std::string nome = e.path().filename();
    if (nome.find("-ped-rec") == std::string::npos) continue;
    ++pedidosDeRecibo;
    EXPECT_EQ(e.path().parent_path(), salvos);
    EXPECT_EQ(nome.size(), std::string("yyyymmddhhnnss-ped-rec.xml").size()) << nome;
  }
  EXPECT_EQ(pedidosDeRecibo, 1u);
}

// A batch received (103) with its receipt number missing or blank: the sending fails saying so,
// and no query of an empty number is sent.
TEST_F(Envio, ABatchReceivedWithoutAReceiptNumberIsNotPolled) {
  int n = 0;
  for (const char* nrec : {"", "   "}) {
    SCOPED_TRACE(std::string("[") + nrec + "]");
    comp.cte->Conhecimentos().Clear();
    Novo(++n, 35, false);
    sim->Controlar("/falhas", std::string(R"({"tipo": "nrec", "nRec": ")") + nrec + "\"}");
    EXPECT_EQ(Erro([&] { comp.cte->Enviar(std::to_string(n), false); }),
              "Lote recebido sem o número do recibo (nRec): consulte a situação de cada CT-e pela "
              "chave.");
    EXPECT_FALSE(comp.cte->Conhecimentos().Items(0).Confirmado());
    EXPECT_EQ(comp.cte->Status(), fiscal::stCTeIdle);
  }
  for (const Json& r : sim->Registro()) EXPECT_NE(r["servico"].text, "CteRetRecepcao");
}

TEST_F(Envio, BatchSizeLimits) {
  EXPECT_EQ(Erro([&] { comp.cte->Enviar("1", false); }), "ERRO: Nenhum CT-e adicionado ao Lote");
  for (int i = 1; i <= 51; ++i) Novo(i, 35, false);
  EXPECT_EQ(Erro([&] { comp.cte->Enviar("1", false); }),
            "ERRO: Conjunto de CT-e transmitidos (máximo de 50 CT-e) excedido. Quantidade atual: "
            "51");
  EXPECT_TRUE(sim->Registro().empty());
  comp.cte->Conhecimentos().Clear();
  for (int i = 1; i <= 50; ++i) Novo(i, 35, false);
  // The time-out bounds the whole exchange, and the simulator checks fifty documents (schema
  // and signature, by other programs) before it answers.
  comp.Conf().WebServices().SetTimeOut(120000);
  ASSERT_TRUE(comp.cte->Enviar("2", false));
  for (int i = 0; i < 50; ++i) EXPECT_TRUE(comp.cte->Conhecimentos().Items(i).Confirmado()) << i;
}

}  // namespace
}  // namespace cte

namespace cte {
namespace {

// Protocols whose receipt time is written in another form: every protocol of the answer is
// read, with the time when it can be made out and none when it cannot, instead of the whole
// answer being lost with the authorisations it carries.
TEST(EnvioSemServidor, ProtocolTimesInOtherFormsKeepTheReceiptAnswer) {
  const std::string chave = "35261211222333000181570010000000101000000107";
  const auto protocolo = [&](const std::string& dhRecbto, const std::string& nProt) {
    return "<protCTe versao=\"3.00\"><infProt><tpAmb>2</tpAmb><verAplic>SP</verAplic><chCTe>" +
           chave + "</chCTe><dhRecbto>" + dhRecbto + "</dhRecbto><nProt>" + nProt +
           "</nProt><digVal>ZGln</digVal><cStat>100</cStat><xMotivo>Autorizado o uso do CT-e"
           "</xMotivo></infProt></protCTe>";
  };
  TRetConsReciCTe r;
  r.Leitor.Arquivo =
      "<retConsReciCTe versao=\"3.00\"><tpAmb>2</tpAmb><verAplic>SP</verAplic><nRec>"
      "351000000000001</nRec><cStat>104</cStat><xMotivo>Lote processado</xMotivo><cUF>35</cUF>" +
      protocolo("2026-12-15T10:30:05-03:00", "135260000000001") +
      protocolo("15/12/2026 10:30:05", "135260000000002") +
      protocolo("2026-12-15", "135260000000003") + protocolo("ontem", "135260000000004") +
      "</retConsReciCTe>";
  ASSERT_TRUE(r.LerXML());
  const rtl::TDateTime dia = rtl::EncodeDate(2026, 12, 15);
  const rtl::TDateTime hora = dia + rtl::EncodeTime(10, 30, 5, 0);
  const rtl::TDateTime lidos[] = {hora, hora, dia, 0};
  ASSERT_EQ(r.ProtCTe.Count(), 4);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(r.ProtCTe[i].nProt, "13526000000000" + std::to_string(i + 1));
    EXPECT_EQ(r.ProtCTe[i].cStat, 100);
    EXPECT_DOUBLE_EQ(r.ProtCTe[i].dhRecbto, lidos[i]);
  }
}

// A component sending CT-e OS in SP's homologation environment to no server (its answers are
// scripted), holding one CT-e OS of the key given (none when empty) signed as the text given.
struct EnvioOS {
  teste::Componente comp;
  Conhecimento& c;
  std::unique_ptr<teste::Roteirizado<TCTeRecepcao>> s;

  EnvioOS(const std::string& chave, const std::string& assinado)
      : c((Configurar(comp), comp.cte->Conhecimentos().Add())) {
    c.CTe().ide().cUF = 35;
    c.CTe().ide().modelo = 67;
    c.CTe().ide().tpAmb = fiscal::taHomologacao;
    c.CTe().infCTe().versao = 3;
    if (!chave.empty()) {
      c.CTe().infCTe().Id = "CTe" + chave;
      c.CTe().signature().DigestValue = "ZGln";
    }
    c.SetXMLAssinado(assinado);
    s = CriarServico<teste::Roteirizado<TCTeRecepcao>>(*comp.cte, comp.cte->Conhecimentos());
    s->SetLote("1");
  }
  static void Configurar(teste::Componente& comp) {
    teste::ConfigurarSemServidor(comp, "[CTeOS_SP_H]\nCTeRecepcaoOS_3.00=https://127.0.0.1:1/x\n",
                                 "cteOS_v3.00.xsd");
    comp.Conf().Geral().SetModeloDF(fiscal::moCTeOS);
    comp.Conf().WebServices().SetUF("SP");
    comp.Conf().WebServices().Ambiente = fiscal::taHomologacao;
  }
};

constexpr char kAutorizado[] = "<cStat>100</cStat><xMotivo>Autorizado o uso do CT-e</xMotivo>";

// The synchronous answer to a CT-e OS: its own status, then the protocol of the key given with
// the protocol's status.
std::string RespostaOS(const std::string& status, const std::string& chave,
                       const std::string& statusDoProtocolo) {
  return "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body>"
         "<cteOSRecepcaoResult><retCTeOS versao=\"3.00\"><tpAmb>2</tpAmb><cUF>35</cUF>"
         "<verAplic>v</verAplic>" +
         status +
         "<protCTe versao=\"3.00\"><infProt><tpAmb>2</tpAmb><verAplic>v</verAplic><chCTe>" + chave +
         "</chCTe><dhRecbto>2026-12-10T10:01:00-03:00</dhRecbto><nProt>135260000000001</nProt>"
         "<digVal>ZGln</digVal>" +
         statusDoProtocolo +
         "</infProt></protCTe></retCTeOS></cteOSRecepcaoResult></soap:Body>"
         "</soap:Envelope>";
}

// The CT-e OS answer is read by the situation reader under any of its roots; only the root's tags
// take that reader's name, and the answer's texts stay as written.
TEST(EnvioSemServidor, TheCTeOSAnswerRootIsRenamedForTheSituationReader) {
  EnvioOS envio("", "<CTeOS xmlns=\"http://www.portalfiscal.inf.br/cte\"><Signature/></CTeOS>");
  auto& s = envio.s;

  struct Caso {
    const char* raiz;
    bool lido;
  } casos[] = {
      {"retCTeOS", true},
      {"retEnviOS", true},
      {"retConsReciCTe", true},
      {"retConsSitCTe", true},
      {"ns2:retCTeOS", true},
      // Element names are matched as written.
      {"RETCTEOS", false},
  };
  // The reason mentions the roots, as text and quoted as markup in a CDATA section: the root was
  // renamed wherever its name appeared, in any case, so the reason came back changed.
  const std::string motivo =
      "Rejeição: retCTeOS, RetEnviOS e retConsReciCTe <![CDATA[<retCTeOS>]]> inválidos";
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.raiz);
    const std::string raiz = caso.raiz;
    s->Resposta =
        "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body>"
        "<cteOSRecepcaoResult><" +
        raiz +
        " versao=\"3.00\"><tpAmb>2</tpAmb><verAplic>v</verAplic><cStat>999</cStat><xMotivo>" +
        motivo + "</xMotivo><cUF>35</cUF></" + raiz +
        "></cteOSRecepcaoResult></soap:Body></soap:Envelope>";
    if (!caso.lido) {
      // An answer without a message it can read is a failure that says so.
      EXPECT_EQ(Erro([&] { s->Executar(); }),
                "WebService Recepção de CT-e OS:\r\nresposta sem o elemento retCTeOS");
      EXPECT_EQ(s->cStat, 0);
      continue;
    }
    EXPECT_FALSE(s->Executar());
    EXPECT_EQ(s->cStat, 999);
    EXPECT_EQ(s->Msg, "Rejeição: retCTeOS, RetEnviOS e retConsReciCTe <retCTeOS> inválidos");
    EXPECT_EQ(s->CTeRetornoOS().versao, "3.00");
  }
}

// A CT-e OS answered at once with a protocol that names another document: the call fails
// naming that key, and the document sent stays unconfirmed and unsaved (the authorisation of
// the document sent is the simulator test's). So does an answer without its own status, though
// its protocol names the document sent: the protocol's status is not the answer's.
TEST(EnvioSemServidor, ACTeOSProtocolOfAnotherKeyFailsTheCall) {
  const std::string chave = "35261211222333000181670010000000101000000103";
  const std::string outra = "35261211222333000181670010000000111000000114";
  EnvioOS envio(chave, "<CTeOS xmlns=\"http://www.portalfiscal.inf.br/cte\"><infCte Id=\"CTe" +
                           chave + "\" versao=\"3.00\"/><Signature/></CTeOS>");
  envio.comp.Conf().Arquivos().Salvar = true;
  envio.comp.Conf().Arquivos().SalvarApenasCTeProcessados = false;
  Conhecimento& c = envio.c;
  auto& s = envio.s;
  const auto resposta = [](const std::string& k, const std::string& status = kAutorizado) {
    return RespostaOS(status, k, kAutorizado);
  };
  s->Resposta = resposta(outra);
  EXPECT_FALSE(s->Executar());
  EXPECT_NE(s->Msg.find("Protocolo para chave que não pertence ao lote: " + outra),
            std::string::npos)
      << s->Msg;
  EXPECT_FALSE(c.Confirmado());
  EXPECT_EQ(c.CTe().procCTe().nProt, "");
  EXPECT_FALSE(std::filesystem::exists(c.CalcularNomeArquivoCompleto()));

  s->Resposta = resposta(chave, "");
  EXPECT_FALSE(s->Executar());
  EXPECT_EQ(s->cStat, 0);
  EXPECT_FALSE(c.Confirmado());
  EXPECT_EQ(c.CTe().procCTe().nProt, "");
  EXPECT_FALSE(std::filesystem::exists(c.CalcularNomeArquivoCompleto()));

  // The protocol of this key in the production environment, for a homologation document.
  std::string producao = resposta(chave);
  const std::string ambiente = "<infProt><tpAmb>2</tpAmb>";
  producao.replace(producao.find(ambiente), ambiente.size(), "<infProt><tpAmb>1</tpAmb>");
  s->Resposta = producao;
  EXPECT_FALSE(s->Executar());
  EXPECT_NE(s->Msg.find("Protocolo de outro ambiente para a chave " + chave), std::string::npos)
      << s->Msg;
  EXPECT_FALSE(c.Confirmado());
  EXPECT_EQ(c.CTe().procCTe().nProt, "");
  EXPECT_FALSE(std::filesystem::exists(c.CalcularNomeArquivoCompleto()));
}

// A CT-e OS answered at once with the status of its protocol at the answer's root as well: a
// late authorisation (150) and a denial (302) are processed answers, whose protocol the
// document receives.
TEST(EnvioSemServidor, ACTeOSAuthorisedLateOrDeniedReceivesItsProtocol) {
  const struct {
    int cStat;
    const char* xMotivo;
    bool confirmado;
  } casos[] = {
      {100, "Autorizado o uso do CT-e", true},
      {150, "Autorizado o uso do CT-e, autorizacao fora de prazo", true},
      {302, "Uso Denegado: Irregularidade fiscal do remetente", false},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.cStat);
    const std::string chave = "35261211222333000181670010000000101000000106";
    EnvioOS envio(chave,
                  "<CTeOS xmlns=\"http://www.portalfiscal.inf.br/cte\" versao=\"3.00\"><infCte "
                  "Id=\"CTe" +
                      chave + "\" versao=\"3.00\"/><Signature/></CTeOS>");
    Conhecimento& c = envio.c;
    auto& s = envio.s;
    const std::string status =
        "<cStat>" + std::to_string(caso.cStat) + "</cStat><xMotivo>" + caso.xMotivo + "</xMotivo>";
    s->Resposta = RespostaOS(status, chave, status);
    EXPECT_TRUE(s->Executar()) << s->Msg;
    EXPECT_EQ(s->cStat, caso.cStat);
    EXPECT_EQ(c.CTe().procCTe().cStat, caso.cStat);
    EXPECT_EQ(c.CTe().procCTe().nProt, "135260000000001");
    EXPECT_EQ(c.Confirmado(), caso.confirmado);
    EXPECT_NE(c.XMLOriginal().find("<cteOSProc "), std::string::npos);
  }
}

// A text of the answer that quotes markup, escaped as XML asks, stays that text: the answer was
// read with its entities expanded, so a refused CT-e OS whose protocol's reason quoted an
// authorisation was confirmed with that protocol. An answer sent escaped, as text, is still read.
TEST(EnvioSemServidor, ACTeOSRefusalQuotingAnAuthorisationIsARefusal) {
  const std::string chave = "35261211222333000181670010000000101000000106";
  const std::string recusa =
      "<xMotivo>Rejeição: esperado &lt;cStat&gt;100&lt;/cStat&gt;</xMotivo><cStat>999</cStat>";
  const struct {
    const char* nome;
    std::string resposta;
    bool confirmado;
  } casos[] = {
      {"refused", RespostaOS(recusa, chave, recusa), false},
      {"authorised, sent escaped", RespostaOS(kAutorizado, chave, kAutorizado), true},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    EnvioOS envio(chave,
                  "<CTeOS xmlns=\"http://www.portalfiscal.inf.br/cte\" versao=\"3.00\"><infCte "
                  "Id=\"CTe" +
                      chave + "\" versao=\"3.00\"/><Signature/></CTeOS>");
    std::string resposta = caso.resposta;
    if (caso.confirmado) {
      // The message escaped inside its result element.
      const size_t de = resposta.find("<retCTeOS");
      const size_t ate = resposta.find("</cteOSRecepcaoResult>");
      resposta.replace(de, ate - de,
                       fiscal::TratarEntidadesXML(resposta.substr(de, ate - de), false));
    }
    envio.s->Resposta = resposta;
    EXPECT_EQ(envio.s->Executar(), caso.confirmado) << envio.s->Msg;
    EXPECT_EQ(envio.s->cStat, caso.confirmado ? 100 : 999);
    EXPECT_EQ(envio.c.Confirmado(), caso.confirmado);
    EXPECT_EQ(envio.c.CTe().procCTe().nProt, caso.confirmado ? "135260000000001" : "");
  }
}

// A CT-e OS written and signed by another system, its root carrying the version before the
// namespace and its key in single quotes, is authorised at once: it receives its protocol and
// is kept as a processed document holding the element as it was signed.
TEST(EnvioSemServidor, ACTeOSOfAnotherWriterReceivesItsProtocol) {
  const std::string chave = "35261211222333000181670010000000101000000106";
  const std::string documento =
      "<CTeOS versao=\"3.00\"\r\n xmlns=\"http://www.portalfiscal.inf.br/cte\"><infCte Id='CTe" +
      chave + "' versao='3.00'/><Signature/></CTeOS>";
  EnvioOS envio(chave, documento);
  Conhecimento& c = envio.c;
  auto& s = envio.s;
  s->Resposta = RespostaOS(kAutorizado, chave, kAutorizado);
  EXPECT_TRUE(s->Executar()) << s->Msg;
  EXPECT_TRUE(c.Confirmado());
  EXPECT_EQ(c.CTe().procCTe().nProt, "135260000000001");
  EXPECT_NE(c.XMLOriginal().find("<cteOSProc versao=\"3.00\""), std::string::npos)
      << c.XMLOriginal();
  EXPECT_NE(c.XMLOriginal().find(documento + "<protCTe"), std::string::npos) << c.XMLOriginal();
}

}  // namespace
}  // namespace cte
