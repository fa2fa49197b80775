// The consultation of a document against the local tax-authority simulator: the protocol given
// to the loaded document and its processed form saved (judged by the official schemas), events,
// cancellations, a digest that differs, files shared by several documents; and, without a
// server, the key setter and mutated answers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "SimuladorTeste.h"
#include "cte/CTeProcessado.h"
#include "cte/CTeWebServices.h"
#include "cte/Consulta.h"
#include "cte/Recepcao.h"
#include "cte/StatusServico.h"
#include "cte/ZefoCTe.h"
#include "fiscal/DFeException.h"
#include "fiscal/DFeUtil.h"
#include "fiscal/StateCodes.h"
#include "fiscal/XmlText.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Text.h"
#include "tests/fiscal/CTeWExemplos.h"
#include "tests/support/SimuladorSefaz.h"
#include "tests/support/TestSupport.h"

namespace cte {
namespace {

// The consultation without a server, saving every document it touches (processed or not).
void ConfigurarSalvandoTudo(teste::Componente& comp) {
  teste::ConfigurarConsultaSemServidor(comp);
  comp.Conf().Arquivos().Salvar = true;
  comp.Conf().Arquivos().SalvarApenasCTeProcessados = false;
}

namespace fs = std::filesystem;
using testsupport::Json;

using teste::Erro;
using teste::Ocorrencias;
using teste::ValidaNoSchema;

struct Consulta : teste::ComSimulador {
  TCTeConsulta& Servico() { return comp.cte->WebServices().Consulta(); }

  Conhecimento& NovoAssinado(int nCT, int cUF = 35) { return Novo(nCT, cUF); }

  // The simulator knows the document as authorised (with its digest), plus `extra` fields.
  void Autorizar(Conhecimento& c, const std::string& extra = "") {
    sim->Controlar("/estado", R"({"protocolos": {")" + c.NumID() + R"(": {"digVal": ")" +
                                  c.CTe().signature().DigestValue + "\"" + extra + "}}}");
  }
  std::string NProt(const std::string& chave) {
    return sim->Controlar("/estado")["protocolos"][chave]["nProt"].text;
  }
  std::string NProtEvento(const std::string& chave, size_t i) {
    return sim->Controlar("/estado")["eventos"][chave].items.at(i)["nProt"].text;
  }
};

TEST_F(Consulta, AnAuthorisedKeyGivesTheDocumentItsProtocolAndASavedProcessedFile) {
  Conhecimento& c = NovoAssinado(1);
  const std::string chave = c.NumID();
  const std::string assinado = c.XMLAssinado();
  Autorizar(c);
  ASSERT_TRUE(comp.cte->Consultar());
  EXPECT_EQ(Servico().cStat, 100);
  EXPECT_EQ(Servico().Protocolo, NProt(c.NumID()));
  EXPECT_EQ(Servico().Msg, "Autorizado o uso do CT-e");
  EXPECT_EQ(Servico().RetCTeDFe, "");
  const fiscal::TProcCTe& proc = c.CTe().procCTe();
  EXPECT_EQ(proc.cStat, 100);
  EXPECT_EQ(proc.nProt, Servico().Protocolo);
  EXPECT_EQ(proc.chCTe, c.NumID());
  EXPECT_EQ(proc.digVal, c.CTe().signature().DigestValue);
  EXPECT_EQ(proc.Id, "CTe" + Servico().Protocolo);
  EXPECT_TRUE(c.Confirmado());

  // The saved file is the processed document, valid, and its signed part is the one signed.
  const std::string salvo = Salvo(c);
  EXPECT_EQ(salvo, c.XMLOriginal());
  std::string saida;
  EXPECT_TRUE(ValidaNoSchema(salvo, "procCTe_v3.00.xsd", saida)) << saida;
  EXPECT_NE(salvo.find(ExtrairElementoCTe(assinado)), std::string::npos);
  EXPECT_NE(salvo.find("<nProt>" + Servico().Protocolo + "</nProt>"), std::string::npos);
  const auto verif =
      testsupport::RunCommand("xmlsec1 --verify --id-attr:Id infCte --trusted-pem " +
                              testsupport::Quote(teste::PastaPki() + "/ca.crt") + " " +
                              testsupport::Quote(c.CalcularNomeArquivoCompleto()));
  EXPECT_EQ(verif.status, 0) << verif.output;
  EXPECT_FALSE(fs::exists(fs::path(c.CalcularNomeArquivoCompleto()).parent_path() /
                          (c.NumID() + "-CTeDFe.xml")));

  // Consulted again, and loaded back from its saved file and consulted: one level deep.
  ASSERT_TRUE(comp.cte->Consultar());
  EXPECT_EQ(Ocorrencias(Salvo(c), "<cteProc"), 1u);
  const std::string arquivo = c.CalcularNomeArquivoCompleto();
  comp.cte->Conhecimentos().Clear();
  ASSERT_TRUE(comp.cte->Conhecimentos().LoadFromFile(arquivo));
  ASSERT_TRUE(comp.cte->Consultar());
  Conhecimento& lido = comp.cte->Conhecimentos().Items(0);
  EXPECT_EQ(lido.NomeArq(), arquivo);
  const std::string deNovo = testsupport::ReadFile(arquivo);
  EXPECT_EQ(Ocorrencias(deNovo, "<cteProc"), 1u);
  EXPECT_EQ(Ocorrencias(deNovo, "<protCTe"), 1u);
  EXPECT_TRUE(ValidaNoSchema(deNovo, "procCTe_v3.00.xsd", saida)) << saida;

  // Every request passed the simulator's checks (schema included); the summary was logged.
  const std::vector<Json> reg = sim->Registro(3);
  ASSERT_EQ(reg.size(), 3u);
  for (const Json& r : reg) {
    EXPECT_EQ(r["servico"].text, "CteConsulta");
    EXPECT_EQ(r["resultado"].text, "atendido");
  }
  bool resumo = false;
  for (const std::string& l : log)
    resumo |= l.rfind("Versão Layout: 3.00 \r\nIdentificador: " + chave, 0) == 0;
  EXPECT_TRUE(resumo);
}

TEST_F(Consulta, EventsAreCopiedAndSavedWithTheProcessedDocument) {
  Conhecimento& c = NovoAssinado(2);
  Autorizar(c, R"(, "eventos": [{"tpEvento": "110110", "valor": "Primeira"},)"
               R"( {"tpEvento": "110110", "nSeqEvento": 2, "valor": "Segunda"},)"
               R"( {"tpEvento": "110110", "nSeqEvento": 3, "valor": "Terceira"}])");
  ASSERT_TRUE(comp.cte->Consultar());
  TRetEventoCTeCollection& eventos = Servico().procEventoCTe();
  ASSERT_EQ(eventos.Count(), 3);
  const char* valores[] = {"Primeira", "Segunda", "Terceira"};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const TRetEventoCTe& e = eventos[i].RetEventoCTe();
    EXPECT_EQ(e.InfEvento.tpEvento, fiscal::teCCe);
    EXPECT_EQ(e.InfEvento.chCTe, c.NumID());
    EXPECT_EQ(e.InfEvento.nSeqEvento, i + 1);
    ASSERT_EQ(e.InfEvento.detEvento().infCorrecao().Count(), 1);
    EXPECT_EQ(e.InfEvento.detEvento().infCorrecao()[0].valorAlterado, valores[i]);
    EXPECT_EQ(e.InfEvento.detEvento().xCondUso(), XCondUsoCCe());
    ASSERT_EQ(e.retEvento.Count(), 1);
    EXPECT_EQ(e.retEvento[0].RetInfEvento().nProt, NProtEvento(c.NumID(), static_cast<size_t>(i)));
    EXPECT_EQ(e.cStat, 135);
  }
  // A correction does not cancel: the protocol is the authorisation's.
  EXPECT_EQ(Servico().Protocolo, NProt(c.NumID()));
  EXPECT_EQ(c.CTe().procCTe().cStat, 100);

  const fs::path pasta = fs::path(c.CalcularNomeArquivoCompleto()).parent_path();
  const std::string dfe = testsupport::ReadFile(pasta / (c.NumID() + "-CTeDFe.xml"));
  EXPECT_EQ(dfe.find("<CTeDFe><procCTe versao=\"3.00\"><CTe xmlns="), dfe.find("<CTeDFe>"));
  EXPECT_EQ(Ocorrencias(dfe, "<evCCeCTe>"), 3u);
  EXPECT_NE(dfe.find("</protCTe></procCTe><procEventoCTe versao=\"3.00\"><procEventoCTe"),
            std::string::npos);
  const auto bemFormado = testsupport::RunCommand(
      "xmllint --noout " + testsupport::Quote(pasta / (c.NumID() + "-CTeDFe.xml")));
  EXPECT_EQ(bemFormado.status, 0) << bemFormado.output;
  std::string saida;
  EXPECT_TRUE(ValidaNoSchema(Salvo(c), "procCTe_v3.00.xsd", saida)) << saida;
}

// A CT-e OS consulted with its events: the combined file holds the processed CT-e OS, not an
// empty processed group.
TEST_F(Consulta, EventsOfACTeOSAreSavedWithItsProcessedDocument) {
  comp.Conf().Geral().SetModeloDF(fiscal::moCTeOS);
  Conhecimento& c = comp.cte->Conhecimentos().Add();
  fiscal::test::PreencherCTeOS(c.CTe());
  c.CTe().ide().tpAmb = fiscal::taHomologacao;
  c.CTe().ide().nCT = 7;
  c.Assinar();
  const std::string elemento = ExtrairElementoCTe(c.XMLAssinado());
  ASSERT_NE(elemento.find("<CTeOS "), std::string::npos);
  Autorizar(c, R"(, "eventos": [{"tpEvento": "110110", "valor": "Primeira"}])");
  ASSERT_TRUE(comp.cte->Consultar());
  EXPECT_TRUE(c.Confirmado());
  EXPECT_EQ(Ocorrencias(c.XMLOriginal(), "<cteOSProc"), 1u);

  const fs::path pasta = fs::path(c.CalcularNomeArquivoCompleto()).parent_path();
  const std::string dfe = testsupport::ReadFile(pasta / (c.NumID() + "-CTeDFe.xml"));
  const std::string& combinado = Servico().RetCTeDFe;
  EXPECT_EQ(dfe.find(combinado), dfe.size() - combinado.size());
  EXPECT_EQ(combinado.find("<CTeDFe><procCTe versao=\"3.00\">" + elemento + "<protCTe"), 0u)
      << combinado;
  EXPECT_NE(dfe.find("</protCTe></procCTe><procEventoCTe versao=\"3.00\"><procEventoCTe"),
            std::string::npos)
      << dfe;
  EXPECT_EQ(Ocorrencias(dfe, "<evCCeCTe>"), 1u);
  const auto bemFormado = testsupport::RunCommand(
      "xmllint --noout " + testsupport::Quote(pasta / (c.NumID() + "-CTeDFe.xml")));
  EXPECT_EQ(bemFormado.status, 0) << bemFormado.output;

  // Opened again, the combined file gives the document with its authorisation.
  const std::string chave = c.NumID();
  const std::string nProt = c.CTe().procCTe().nProt;
  ASSERT_FALSE(nProt.empty());
  comp.cte->Conhecimentos().Clear();
  ASSERT_TRUE(comp.cte->Conhecimentos().LoadFromFile((pasta / (chave + "-CTeDFe.xml")).string()));
  ASSERT_EQ(comp.cte->Conhecimentos().Count(), 1);
  Conhecimento& lido = comp.cte->Conhecimentos().Items(0);
  EXPECT_EQ(lido.NumID(), chave);
  EXPECT_EQ(lido.CTe().procCTe().nProt, nProt);
  EXPECT_TRUE(lido.Confirmado());
  EXPECT_TRUE(lido.VerificarAssinatura()) << lido.ErroValidacao();
  // Shared with the events, the file is not the document's own to replace.
  EXPECT_TRUE(lido.NomeArqCompartilhado());
}

TEST_F(Consulta, CancelledDocumentsTakeTheCancellationProtocolAndOnlyTheStatus) {
  struct Caso {
    const char* nome;
    int cUF;
    const char* extra;
    bool porEvento, carregaProtocolo;
  } casos[] = {
      {"cancelled by an event", 35,
       R"(, "eventos": [{"tpEvento": "110111", "xJust": "Valor do frete errado"}])", true, false},
      {"cancelled in the old form", 35,
       R"(, "cStat": 101, "xMotivo": "Cancelamento de CT-e homologado",)"
       R"( "cancelamento": "antigo")",
       false, false},
      {"cancelled by an event in state 51", 51,
       R"(, "eventos": [{"tpEvento": "110111", "xJust": "Valor do frete errado"}])", true, true},
  };
  int n = 10;
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nome);
    comp.cte->Conhecimentos().Clear();
    Conhecimento& c = NovoAssinado(++n, caso.cUF);
    const std::string assinado = c.XMLOriginal();
    Autorizar(c, caso.extra);
    ASSERT_TRUE(comp.cte->Consultar());
    EXPECT_EQ(Servico().cStat, 101);
    const Json estado = sim->Controlar("/estado");
    const std::string protocoloCancelamento =
        caso.porEvento ? NProtEvento(c.NumID(), 0)
                       : estado["protocolos"][c.NumID()]["nProtCanc"].text;
    EXPECT_FALSE(protocoloCancelamento.empty());
    if (!caso.porEvento) {
      EXPECT_EQ(Servico().retCancCTe().nProt, protocoloCancelamento);
    }
    EXPECT_EQ(Servico().Protocolo, protocoloCancelamento);
    EXPECT_EQ(c.CTe().procCTe().cStat, 101);
    EXPECT_TRUE(c.Cancelado());
    if (caso.carregaProtocolo) {
      EXPECT_EQ(c.CTe().procCTe().nProt, Servico().Protocolo);
      EXPECT_EQ(Ocorrencias(c.XMLOriginal(), "<cteProc"), 1u);
      EXPECT_EQ(Salvo(c), c.XMLOriginal());
    } else {
      EXPECT_EQ(c.CTe().procCTe().nProt, "");
      EXPECT_EQ(c.XMLOriginal(), assinado);
    }
  }
}

TEST_F(Consulta, ADigestThatDiffersRaisesAndLeavesTheDocumentAlone) {
  Conhecimento& c = NovoAssinado(3);
  const std::string assinado = c.XMLOriginal();
  Autorizar(c);
  sim->Controlar("/falhas", R"({"tipo": "digval_errado"})");
  const std::string erro = Erro([&] { comp.cte->Consultar(); });
  EXPECT_EQ(erro, "DigestValue do documento " + c.NumID() + " não confere.");
  EXPECT_EQ(c.CTe().procCTe().cStat, 0);
  EXPECT_EQ(c.CTe().procCTe().nProt, "");
  EXPECT_EQ(c.XMLOriginal(), assinado);
  // Without the check the protocol is taken.
  comp.Conf().Geral().ValidarDigest = false;
  sim->Controlar("/falhas", R"({"tipo": "digval_errado"})");
  EXPECT_TRUE(comp.cte->Consultar());
  EXPECT_EQ(c.CTe().procCTe().cStat, 100);
}

TEST_F(Consulta, ConsultarRunsPerDocumentOrForOneKey) {
  // Neither documents nor key.
  EXPECT_EQ(Erro([&] { comp.cte->Consultar(); }), "ERRO: Nenhum CT-e ou Chave Informada!");
  EXPECT_EQ(log.back(), "ERRO: ERRO: Nenhum CT-e ou Chave Informada!");

  Conhecimento& a = NovoAssinado(4);
  Conhecimento& b = NovoAssinado(5);
  Autorizar(a);
  const std::string chaveB = b.NumID();
  ASSERT_TRUE(comp.cte->Consultar());
  std::vector<Json> reg = sim->Registro(2);
  ASSERT_EQ(reg.size(), 2u);
  // The second key is unknown: answered, not raised, and the collection is kept.
  EXPECT_EQ(reg[1]["cStat"].number, 217);
  EXPECT_EQ(Servico().cStat, 217);
  EXPECT_EQ(comp.cte->Conhecimentos().Count(), 2);
  EXPECT_EQ(a.CTe().procCTe().cStat, 100);

  // With a key the collection is emptied first, even when the consultation fails.
  ASSERT_TRUE(comp.cte->Consultar(chaveB));
  EXPECT_EQ(comp.cte->Conhecimentos().Count(), 0);
  EXPECT_FALSE(Servico().Executar());
  EXPECT_EQ(Servico().Msg, "Rejeição: CT-e não consta na base de dados da SEFAZ");
  EXPECT_EQ(sim->Registro(4).size(), 4u);
}

TEST_F(Consulta, AFileHoldingTwoDocumentsIsNotOverwrittenByEither) {
  Conhecimento& a = NovoAssinado(6);
  Conhecimento& b = NovoAssinado(7);
  Autorizar(a);
  Autorizar(b);
  const std::string dois = a.XMLOriginal() + "\r\n" + b.XMLOriginal();
  const std::string arquivo = comp.pasta / "dois.xml";
  testsupport::WriteFile(arquivo, dois);
  comp.cte->Conhecimentos().Clear();
  ASSERT_TRUE(comp.cte->Conhecimentos().LoadFromFile(arquivo));
  ASSERT_EQ(comp.cte->Conhecimentos().Count(), 2);
  ASSERT_TRUE(comp.cte->Consultar());
  EXPECT_EQ(testsupport::ReadFile(arquivo), dois);
  for (int i = 0; i < 2; ++i) {
    Conhecimento& c = comp.cte->Conhecimentos().Items(i);
    SCOPED_TRACE(c.NumID());
    EXPECT_EQ(c.CTe().procCTe().cStat, 100);
    EXPECT_EQ(c.NomeArq(), c.CalcularNomeArquivoCompleto());
    std::string saida;
    EXPECT_TRUE(ValidaNoSchema(Salvo(c), "procCTe_v3.00.xsd", saida)) << saida;
  }
}

// Signed again (sent again), documents loaded from one shared file (a batch of two, a file that
// holds a document and more) leave that file as it was, as their processed forms do: each
// signed document goes to its own name. Written over the file, each signature dropped the other
// document from it, and a refused one was left on disk nowhere.
TEST_F(Consulta, SigningAgainLeavesASharedFileAsItWas) {
  Conhecimento& a = NovoAssinado(9);
  Conhecimento& b = NovoAssinado(10);
  const struct {
    const char* nome;
    std::string texto;
    int documentos;
  } casos[] = {
      {"two documents", a.XMLOriginal() + "\r\n" + b.XMLOriginal(), 2},
      {"a document and more", "<lote>" + ExtrairElementoCTe(a.XMLOriginal()) + "<outro/></lote>",
       1},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.nome);
    const std::string arquivo = comp.pasta / "lote.xml";
    testsupport::WriteFile(arquivo, k.texto);
    comp.cte->Conhecimentos().Clear();
    ASSERT_TRUE(comp.cte->Conhecimentos().LoadFromFile(arquivo));
    ASSERT_EQ(comp.cte->Conhecimentos().Count(), k.documentos);
    for (int i = 0; i < k.documentos; ++i) {
      Conhecimento& c = comp.cte->Conhecimentos().Items(i);
      const std::string proprio = c.CalcularNomeArquivoCompleto();
      fs::remove(proprio);
      c.Assinar();
      // Compared whole, not printed: each text is a signed document or two.
      EXPECT_TRUE(testsupport::ReadFile(arquivo) == k.texto) << "the shared file was rewritten";
      EXPECT_TRUE(fs::exists(proprio) && testsupport::ReadFile(proprio) == c.XMLAssinado())
          << "the signed document is not under its own name";
      EXPECT_EQ(c.NomeArq(), arquivo);
    }
  }
}

// The consultation keeps a document's events in "<key>-CTeDFe.xml" beside it. That file, loaded
// and consulted again, holds more than the document: it is not replaced by the processed
// document alone, which dropped every event it kept.
TEST_F(Consulta, AFileHoldingTheDocumentWithItsEventsKeepsThem) {
  Conhecimento& c = NovoAssinado(8);
  Autorizar(c, R"(, "eventos": [{"tpEvento": "110110", "valor": "Primeira"},)"
               R"( {"tpEvento": "110110", "nSeqEvento": 2, "valor": "Segunda"}])");
  ASSERT_TRUE(comp.cte->Consultar());
  const std::string processado = c.CalcularNomeArquivoCompleto();
  const std::string dfe =
      (fs::path(processado).parent_path() / (c.NumID() + "-CTeDFe.xml")).string();
  ASSERT_EQ(Ocorrencias(testsupport::ReadFile(dfe), "<evCCeCTe>"), 2u);

  comp.cte->Conhecimentos().Clear();
  ASSERT_TRUE(comp.cte->Conhecimentos().LoadFromFile(dfe));
  ASSERT_EQ(comp.cte->Conhecimentos().Count(), 1);
  Conhecimento& lido = comp.cte->Conhecimentos().Items(0);
  // Opened, it is the authorised document, before any consultation.
  EXPECT_TRUE(lido.Confirmado());
  EXPECT_FALSE(lido.CTe().procCTe().nProt.empty());
  ASSERT_TRUE(comp.cte->Consultar());
  EXPECT_EQ(lido.CTe().procCTe().cStat, 100);
  const std::string depois = testsupport::ReadFile(dfe);
  EXPECT_EQ(Ocorrencias(depois, "<evCCeCTe>"), 2u);
  EXPECT_NE(depois.find("<CTeDFe>"), std::string::npos);
  EXPECT_EQ(Ocorrencias(depois, "<cteProc"), 0u);
  // The processed document went to its own name.
  EXPECT_EQ(lido.NomeArq(), processado);
  std::string saida;
  EXPECT_TRUE(ValidaNoSchema(testsupport::ReadFile(processado), "procCTe_v3.00.xsd", saida))
      << saida;
}

// ---- without a server ----

std::string ChaveExemplo() {
  return fiscal::ComporChaveAcesso(35, fiscal::test::kCnpjEmit, 1, rtl::EncodeDate(2018, 12, 1),
                                   123, 1, 12345678, 57);
}

TEST(ConsultaSemServidor, TheKeySetterKeepsTheDigitsAndRefusesInvalidKeys) {
  teste::Componente comp;
  TCTeConsulta& s = comp.cte->WebServices().Consulta();
  const std::string chave = ChaveExemplo();
  ASSERT_TRUE(fiscal::ChaveAcessoEhValida(chave)) << "example key";
  for (const std::string& v :
       {chave, fiscal::AgruparChaveAcesso(chave), std::string("CTe") + chave,
        chave.substr(0, 2) + "." + chave.substr(2, 20) + "-" + chave.substr(22)}) {
    s.SetCTeChave(v);
    EXPECT_EQ(s.CTeChave(), chave) << v;
  }
  for (const std::string& v :
       {std::string(""), chave.substr(0, 43), chave.substr(0, 43) + "1", std::string("abc")}) {
    for (int vez = 0; vez < 2; ++vez)
      EXPECT_EQ(Erro([&] { s.SetCTeChave(v); }), "Chave \"" + v + "\" inválida.") << v;
    EXPECT_EQ(s.CTeChave(), chave);
  }
}

TEST(ConsultaSemServidor, RequestAndOldCancellationReaders) {
  TConsSitCTe cons;
  cons.tpAmb = fiscal::taHomologacao;
  cons.Versao = "3.00";
  cons.chCTe = ChaveExemplo();
  EXPECT_TRUE(cons.GerarXML());
  EXPECT_EQ(cons.Gerador.ArquivoFormatoXML,
            "<consSitCTe xmlns=\"http://www.portalfiscal.inf.br/cte\" versao=\"3.00\"><tpAmb>2"
            "</tpAmb><xServ>CONSULTAR</xServ><chCTe>" +
                ChaveExemplo() + "</chCTe></consSitCTe>");
  cons.chCTe = ChaveExemplo().substr(0, 43) + "9";
  EXPECT_FALSE(cons.GerarXML());
  EXPECT_NE(cons.Gerador.ListaDeAlertas.Text().find("Chave do CTe inválida"), std::string::npos);

  struct Caso {
    const char* texto;
    bool lido;
    int cStat;
    const char* nProt;
  } casos[] = {
      {"<retCancCTe versao=\"2.00\"><infCanc Id=\"ID1\"><cStat>101</cStat><chCTe>35</chCTe>"
       "<nProt>9</nProt></infCanc></retCancCTe>",
       true, 101, "9"},
      // The key and protocol count only for a cancellation.
      {"<retCancCTe><infCanc><cStat>220</cStat><nProt>9</nProt></infCanc></retCancCTe>", true, 220,
       ""},
      {"<retCancCTe versao=\"2.00\"></retCancCTe>", false, 0, ""},
      // A time that does not read is none; the cancellation is still read.
      {"<retCancCTe><infCanc><cStat>101</cStat><dhRecbto>xx</dhRecbto><nProt>9</nProt></infCanc>"
       "</retCancCTe>",
       true, 101, "9"},
  };
  for (const Caso& c : casos) {
    TRetCancCTe r;
    r.Leitor.Arquivo = c.texto;
    EXPECT_EQ(r.LerXml(), c.lido) << c.texto;
    EXPECT_EQ(r.cStat, c.cStat) << c.texto;
    EXPECT_EQ(r.nProt, c.nProt) << c.texto;
  }
}

// A consultation of `chave` with the component holding one document of that key, whose digest
// is "ZGln" (the test's protocols carry it).
auto ConsultaDoDocumento(teste::Componente& comp, const std::string& chave) {
  Conhecimento& c = comp.cte->Conhecimentos().Add();
  c.CTe().infCTe().Id = "CTe" + chave;
  c.CTe().signature().DigestValue = "ZGln";
  auto s = CriarServico<teste::Roteirizado<TCTeConsulta>>(*comp.cte, comp.cte->Conhecimentos());
  s->SetCTeChave(chave);
  return s;
}

// A protocol in the answer that names another document, or none, is not attached to the one
// consulted, whatever its digest: the document and its file stay as they were.
TEST(ConsultaSemServidor, AProtocolOfAnotherKeyIsNotAttached) {
  teste::Componente comp;
  ConfigurarSalvandoTudo(comp);
  const std::string chave = ChaveExemplo();
  const std::string outra = fiscal::ComporChaveAcesso(
      35, fiscal::test::kCnpjEmit, 1, rtl::EncodeDate(2018, 12, 1), 124, 1, 12345678, 57);
  const std::string original =
      "<CTe xmlns=\"http://www.portalfiscal.inf.br/cte\"><infCte Id=\"CTe" + chave +
      "\" versao=\"3.00\"/></CTe>";
  auto s = ConsultaDoDocumento(comp, chave);
  Conhecimento& c = comp.cte->Conhecimentos().Items(0);
  const auto resposta = [](const std::string& chCTe, const std::string& digVal) {
    return "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body>"
           "<cteConsultaCTResult><retConsSitCTe versao=\"3.00\"><tpAmb>2</tpAmb><verAplic>x"
           "</verAplic><cStat>100</cStat><xMotivo>Autorizado o uso do CT-e</xMotivo><cUF>35</cUF>"
           "<protCTe versao=\"3.00\"><infProt><tpAmb>2</tpAmb>" +
           chCTe + "<dhRecbto>2020-01-01T00:00:00</dhRecbto><nProt>135200000000001</nProt>" +
           digVal +
           "<cStat>100</cStat><xMotivo>Autorizado o uso do CT-e</xMotivo></infProt></protCTe>"
           "</retConsSitCTe></cteConsultaCTResult></soap:Body></soap:Envelope>";
  };
  struct Caso {
    const char* nome;
    std::string chCTe, digVal;
  } casos[] = {
      {"another key, same digest", "<chCTe>" + outra + "</chCTe>", "<digVal>ZGln</digVal>"},
      {"another key, no digest", "<chCTe>" + outra + "</chCTe>", ""},
      {"no key", "", "<digVal>ZGln</digVal>"},
      {"key with more", "<chCTe>" + chave + "0</chCTe>", "<digVal>ZGln</digVal>"},
  };
  for (const Caso& k : casos) {
    SCOPED_TRACE(k.nome);
    c.SetXMLOriginal(original);
    const std::string antes = c.XMLOriginal();
    s->Resposta = resposta(k.chCTe, k.digVal);
    EXPECT_EQ(teste::Erro([&] { s->Executar(); }).rfind("Protocolo da resposta para a chave ", 0),
              0u);
    EXPECT_EQ(c.CTe().procCTe().cStat, 0);
    EXPECT_EQ(c.CTe().procCTe().nProt, "");
    EXPECT_EQ(c.XMLOriginal(), antes);
    EXPECT_FALSE(std::filesystem::exists(c.CalcularNomeArquivoCompleto()));
  }
  // Its own protocol is attached.
  s->Resposta = resposta("<chCTe>" + chave + "</chCTe>", "<digVal>ZGln</digVal>");
  ASSERT_TRUE(s->Executar());
  EXPECT_EQ(c.CTe().procCTe().nProt, "135200000000001");
  EXPECT_NE(testsupport::ReadFile(c.CalcularNomeArquivoCompleto()).find("<cteProc"),
            std::string::npos);
}

// A protocol of the document's key from the other environment than the one asked is not the
// document's: the call fails saying so, and the document and its file stay as they were.
TEST(ConsultaSemServidor, AProtocolOfTheOtherEnvironmentIsNotAttached) {
  teste::Componente comp;
  ConfigurarSalvandoTudo(comp);
  const std::string chave = ChaveExemplo();
  auto s = ConsultaDoDocumento(comp, chave);
  Conhecimento& c = comp.cte->Conhecimentos().Items(0);
  c.CTe().ide().tpAmb = fiscal::taHomologacao;
  c.SetXMLOriginal("<CTe xmlns=\"http://www.portalfiscal.inf.br/cte\"><infCte Id=\"CTe" + chave +
                   "\" versao=\"3.00\"/></CTe>");
  const std::string antes = c.XMLOriginal();
  const auto resposta = [&](const std::string& tpAmbProtocolo) {
    return "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body>"
           "<cteConsultaCTResult><retConsSitCTe versao=\"3.00\"><tpAmb>2</tpAmb><verAplic>x"
           "</verAplic><cStat>100</cStat><xMotivo>Autorizado o uso do CT-e</xMotivo><cUF>35</cUF>"
           "<protCTe versao=\"3.00\"><infProt><tpAmb>" +
           tpAmbProtocolo + "</tpAmb><verAplic>x</verAplic><chCTe>" + chave +
           "</chCTe><dhRecbto>2020-01-01T00:00:00</dhRecbto><nProt>135200000000001</nProt>"
           "<digVal>ZGln</digVal><cStat>100</cStat><xMotivo>Autorizado o uso do CT-e</xMotivo>"
           "</infProt></protCTe></retConsSitCTe></cteConsultaCTResult></soap:Body>"
           "</soap:Envelope>";
  };
  s->Resposta = resposta("1");
  EXPECT_NE(teste::Erro([&] { s->Executar(); }).find("resposta com protocolo de outro ambiente"),
            std::string::npos);
  EXPECT_EQ(c.CTe().procCTe().nProt, "");
  EXPECT_EQ(c.XMLOriginal(), antes);
  EXPECT_FALSE(std::filesystem::exists(c.CalcularNomeArquivoCompleto()));
  // The protocol of the environment asked is attached.
  s->Resposta = resposta("2");
  ASSERT_TRUE(s->Executar());
  EXPECT_EQ(c.CTe().procCTe().nProt, "135200000000001");
}

// An answer holding the cancellation, an event or the protocol of another document: the call
// fails naming that key, and nothing of it becomes the consulted document's protocol or
// status, with the document loaded or consulted by its key alone.
TEST(ConsultaSemServidor, AnAnswerAboutAnotherDocumentIsNotTaken) {
  const std::string chave = ChaveExemplo();
  const std::string outra = fiscal::ComporChaveAcesso(
      35, fiscal::test::kCnpjEmit, 1, rtl::EncodeDate(2018, 12, 1), 124, 1, 12345678, 57);
  const auto protocolo = [](const std::string& k) {
    return "<protCTe versao=\"3.00\"><infProt><tpAmb>2</tpAmb><verAplic>x</verAplic><chCTe>" + k +
           "</chCTe><dhRecbto>2020-01-01T00:00:00</dhRecbto><nProt>135200000000001</nProt>"
           "<digVal>ZGln</digVal><cStat>100</cStat><xMotivo>Autorizado o uso do CT-e</xMotivo>"
           "</infProt></protCTe>";
  };
  const auto evento = [](const std::string& k, const std::string& kRet) {
    return "<procEventoCTe versao=\"3.00\"><eventoCTe versao=\"3.00\"><infEvento Id=\"ID110111" +
           k + "01\"><cOrgao>35</cOrgao><tpAmb>2</tpAmb><CNPJ>11222333000181</CNPJ><chCTe>" + k +
           "</chCTe><dhEvento>2020-01-02T00:00:00-03:00</dhEvento><tpEvento>110111</tpEvento>"
           "<nSeqEvento>1</nSeqEvento><detEvento versaoEvento=\"3.00\"><evCancCTe>"
           "<descEvento>Cancelamento</descEvento><nProt>135200000000001</nProt><xJust>Erro de "
           "digitacao</xJust></evCancCTe></detEvento></infEvento></eventoCTe><retEventoCTe "
           "versao=\"3.00\"><infEvento><tpAmb>2</tpAmb><verAplic>x</verAplic><cOrgao>35</cOrgao>"
           "<cStat>135</cStat><xMotivo>Evento registrado</xMotivo><chCTe>" +
           kRet +
           "</chCTe><tpEvento>110111</tpEvento><nSeqEvento>1</nSeqEvento><dhRegEvento>"
           "2020-01-02T00:00:00-03:00</dhRegEvento><nProt>135200000000777</nProt></infEvento>"
           "</retEventoCTe></procEventoCTe>";
  };
  const auto cancelamento = [](const std::string& k) {
    return "<retCancCTe versao=\"2.00\"><infCanc Id=\"ID1\"><tpAmb>2</tpAmb><cStat>101</cStat>"
           "<xMotivo>Cancelamento homologado</xMotivo><chCTe>" +
           k + "</chCTe><nProt>135200000000888</nProt></infCanc></retCancCTe>";
  };
  const auto resposta = [](int cStat, const std::string& corpo) {
    return "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body>"
           "<cteConsultaCTResult><retConsSitCTe versao=\"3.00\"><tpAmb>2</tpAmb><verAplic>x"
           "</verAplic><cStat>" +
           std::to_string(cStat) + "</cStat><xMotivo>x</xMotivo><cUF>35</cUF>" + corpo +
           "</retConsSitCTe></cteConsultaCTResult></soap:Body></soap:Envelope>";
  };
  struct Caso {
    const char* nome;
    std::string resposta;
  } casos[] = {
      {"another document's cancellation event",
       resposta(101, protocolo(chave) + evento(outra, outra))},
      {"a cancellation event whose registration names another document",
       resposta(101, protocolo(chave) + evento(chave, outra))},
      {"another document's old cancellation",
       resposta(101, protocolo(chave) + cancelamento(outra))},
      {"another document's protocol", resposta(100, protocolo(outra))},
  };
  for (const bool carregado : {true, false}) {
    for (const Caso& k : casos) {
      SCOPED_TRACE(std::string(k.nome) + (carregado ? ", loaded" : ", by key"));
      teste::Componente comp;
      ConfigurarSalvandoTudo(comp);
      auto s = carregado ? ConsultaDoDocumento(comp, chave)
                         : CriarServico<teste::Roteirizado<TCTeConsulta>>(
                               *comp.cte, comp.cte->Conhecimentos());
      s->SetCTeChave(chave);
      s->Resposta = k.resposta;
      const std::string erro = teste::Erro([&] { s->Executar(); });
      EXPECT_NE(erro.find("chave \"" + outra + "\""), std::string::npos) << erro;
      EXPECT_EQ(s->Protocolo.find("135200000000"), std::string::npos) << s->Protocolo;
      if (carregado) {
        Conhecimento& c = comp.cte->Conhecimentos().Items(0);
        EXPECT_EQ(c.CTe().procCTe().cStat, 0);
        EXPECT_EQ(c.CTe().procCTe().nProt, "");
        EXPECT_FALSE(std::filesystem::exists(c.CalcularNomeArquivoCompleto()));
      }
    }
  }
}

// A situation answered for the other environment than the one asked, without a protocol: its
// status (a cancellation here) is not the document's. The call fails saying so.
TEST(ConsultaSemServidor, TheSituationInTheOtherEnvironmentIsNotTheDocuments) {
  teste::Componente comp;
  teste::ConfigurarConsultaSemServidor(comp);
  const std::string chave = ChaveExemplo();
  auto s = ConsultaDoDocumento(comp, chave);
  Conhecimento& c = comp.cte->Conhecimentos().Items(0);
  c.CTe().ide().tpAmb = fiscal::taHomologacao;
  const auto resposta = [](const std::string& tpAmb) {
    return "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body>"
           "<cteConsultaCTResult><retConsSitCTe versao=\"3.00\"><tpAmb>" +
           tpAmb +
           "</tpAmb><verAplic>x</verAplic><cStat>101</cStat><xMotivo>Cancelamento de CT-e "
           "homologado</xMotivo><cUF>35</cUF></retConsSitCTe></cteConsultaCTResult></soap:Body>"
           "</soap:Envelope>";
  };
  s->Resposta = resposta("1");
  const std::string erro = teste::Erro([&] { s->Executar(); });
  EXPECT_NE(erro.find("resposta de outro ambiente (tpAmb 1, pedido 2)"), std::string::npos) << erro;
  EXPECT_EQ(c.CTe().procCTe().cStat, 0);
  // The environment asked.
  s->Resposta = resposta("2");
  EXPECT_TRUE(s->Executar());
  EXPECT_EQ(c.CTe().procCTe().cStat, 101);
}

// The consultation of a document authorised late, or denied: the answer's status is a
// processed one and its protocol goes to the document as any authorisation's does.
TEST(ConsultaSemServidor, ALateAuthorisationOrADenialGivesTheDocumentItsProtocol) {
  for (const int status : {150, 302}) {
    SCOPED_TRACE(status);
    teste::Componente comp;
    ConfigurarSalvandoTudo(comp);
    const std::string chave = ChaveExemplo();
    auto s = ConsultaDoDocumento(comp, chave);
    Conhecimento& c = comp.cte->Conhecimentos().Items(0);
    c.SetXMLOriginal("<CTe xmlns=\"http://www.portalfiscal.inf.br/cte\"><infCte Id=\"CTe" + chave +
                     "\" versao=\"3.00\"/></CTe>");
    const std::string cStat = "<cStat>" + std::to_string(status) + "</cStat><xMotivo>m</xMotivo>";
    s->Resposta =
        "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body>"
        "<cteConsultaCTResult><retConsSitCTe versao=\"3.00\"><tpAmb>2</tpAmb><verAplic>x"
        "</verAplic>" +
        cStat + "<cUF>35</cUF><protCTe versao=\"3.00\"><infProt><tpAmb>2</tpAmb><chCTe>" + chave +
        "</chCTe><dhRecbto>2020-01-01T00:00:00</dhRecbto><nProt>135200000000001</nProt>"
        "<digVal>ZGln</digVal>" +
        cStat +
        "</infProt></protCTe></retConsSitCTe></cteConsultaCTResult></soap:Body>"
        "</soap:Envelope>";
    ASSERT_TRUE(s->Executar());
    EXPECT_EQ(s->Protocolo, "135200000000001");
    EXPECT_EQ(c.CTe().procCTe().cStat, status);
    EXPECT_EQ(c.CTe().procCTe().nProt, "135200000000001");
    EXPECT_NE(testsupport::ReadFile(c.CalcularNomeArquivoCompleto()).find("<cteProc"),
              std::string::npos);
  }
}

// A document of layout 2.00, written by another system and loaded from its processed file,
// consulted through the 3.00 service: its processed form keeps the document's own layout
// version, which the schemas of either layout demand of an envelope around that document.
// A 3.00 document consulted the same way keeps 3.00.
TEST(ConsultaSemServidor, AProcessedDocumentKeepsTheLayoutVersionOfItsDocument) {
  for (const std::string versao : {"2.00", "3.00"}) {
    SCOPED_TRACE(versao);
    teste::Componente comp;
    ConfigurarSalvandoTudo(comp);
    const std::string chave = ChaveExemplo();
    const std::string documento =
        "<cte:CTe xmlns:cte=\"http://www.portalfiscal.inf.br/cte\"><cte:infCte versao=\"" + versao +
        "\" Id=\"CTe" + chave + "\"></cte:infCte></cte:CTe>";
    ASSERT_TRUE(comp.cte->Conhecimentos().LoadFromString(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><cteProc versao=\"" + versao +
        "\" xmlns=\"http://www.portalfiscal.inf.br/cte\">" + documento + "<protCTe versao=\"" +
        versao + "\"><infProt><tpAmb>2</tpAmb><chCTe>" + chave +
        "</chCTe><dhRecbto>2019-01-01T00:00:00</dhRecbto><nProt>135000000000009</nProt>"
        "<cStat>100</cStat></infProt></protCTe>"
        "</cteProc>"));
    Conhecimento& c = comp.cte->Conhecimentos().Items(0);
    auto s = CriarServico<teste::Roteirizado<TCTeConsulta>>(*comp.cte, comp.cte->Conhecimentos());
    s->SetCTeChave(chave);
    s->Resposta =
        "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body>"
        "<cteConsultaCTResult><retConsSitCTe versao=\"3.00\"><tpAmb>2</tpAmb><verAplic>x"
        "</verAplic><cStat>100</cStat><xMotivo>Autorizado o uso do CT-e</xMotivo><cUF>35</cUF>"
        "<protCTe versao=\"" +
        versao + "\"><infProt><tpAmb>2</tpAmb><chCTe>" + chave +
        "</chCTe><dhRecbto>2020-01-01T00:00:00</dhRecbto><nProt>135200000000001</nProt>"
        "<cStat>100</cStat><xMotivo>Autorizado o uso do CT-e</xMotivo></infProt></protCTe>"
        "</retConsSitCTe></cteConsultaCTResult></soap:Body></soap:Envelope>";
    ASSERT_TRUE(s->Executar());
    EXPECT_EQ(c.CTe().procCTe().nProt, "135200000000001");
    for (const std::string& processado :
         {c.XMLOriginal(), testsupport::ReadFile(c.CalcularNomeArquivoCompleto())}) {
      // Written under the document's prefix ("<cte:cteProc").
      EXPECT_NE(processado.find("cteProc versao=\"" + versao + "\""), std::string::npos)
          << processado;
      EXPECT_EQ(Ocorrencias(processado, "cteProc versao="), 1u);
      EXPECT_NE(processado.find(documento.substr(0, documento.find('>'))), std::string::npos);
    }
  }
}
// Answers of servers that write every element under a namespace prefix, declared on the
// answer's root or inherited from the envelope (the answer cut out of it then declares
// nothing): the status, the consultation and the receipt answers read into the same fields as
// the bare ones.
TEST(ConsultaSemServidor, AnswersUnderANamespacePrefixAreReadIntoTheirFields) {
  const std::string chave = ChaveExemplo();
  const auto protocolo = [&](const std::string& nProt) {
    return "<protCTe versao=\"3.00\"><infProt Id=\"CTe" + nProt +
           "\"><tpAmb>2</tpAmb><verAplic>SP-3</verAplic><chCTe>" + chave +
           "</chCTe><dhRecbto>2026-12-15T10:30:05-03:00</dhRecbto><nProt>" + nProt +
           "</nProt><digVal>ZGln</digVal><cStat>100</cStat><xMotivo>Autorizado o uso do CT-e"
           "</xMotivo></infProt></protCTe>";
  };
  const std::string status =
      "<retConsStatServCte versao=\"3.00\"><tpAmb>2</tpAmb><verAplic>SP-3</verAplic>"
      "<cStat>107</cStat><xMotivo>Serviço em Operação</xMotivo><cUF>35</cUF><dhRecbto>"
      "2026-12-15T10:30:05-03:00</dhRecbto><tMed>3</tMed><xObs>Sem avisos</xObs>"
      "</retConsStatServCte>";
  const std::string situacao =
      "<retConsSitCTe versao=\"3.00\"><tpAmb>2</tpAmb><verAplic>SP-3</verAplic><cStat>100"
      "</cStat><xMotivo>Autorizado o uso do CT-e</xMotivo><cUF>35</cUF>" +
      protocolo("135260000000001") + "</retConsSitCTe>";
  const std::string recibo =
      "<retConsReciCTe versao=\"3.00\"><tpAmb>2</tpAmb><verAplic>SP-3</verAplic><nRec>"
      "351000000000001</nRec><cStat>104</cStat><xMotivo>Lote processado</xMotivo><cUF>35</cUF>" +
      protocolo("135260000000001") + "\r\n" + protocolo("135260000000002") + "</retConsReciCTe>";
  const rtl::TDateTime recebido = rtl::EncodeDateTime(2026, 12, 15, 10, 30, 5, 0);

  struct Caso {
    std::string prefixo;
    bool declarado;
  } casos[] = {{"", false}, {"ns2", true}, {"cte", false}, {"a.b-c_1", true}};
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.prefixo);
    const auto escrever = [&c](const std::string& texto) {
      if (c.prefixo.empty()) return texto;
      std::string t = testsupport::UnderPrefix(texto, c.prefixo);
      if (c.declarado)
        t.insert(t.find(' '), " xmlns:" + c.prefixo + "=\"http://www.portalfiscal.inf.br/cte\"");
      return t;
    };

    TRetConsStatServ st;
    st.Leitor.Arquivo = escrever(status);
    ASSERT_TRUE(st.LerXml()) << st.Leitor.Arquivo;
    EXPECT_EQ(st.versao, "3.00");
    EXPECT_EQ(st.tpAmb, fiscal::taHomologacao);
    EXPECT_EQ(st.verAplic, "SP-3");
    EXPECT_EQ(st.cStat, 107);
    EXPECT_EQ(st.xMotivo, "Serviço em Operação");
    EXPECT_EQ(st.cUF, 35);
    EXPECT_DOUBLE_EQ(st.dhRecbto, recebido);
    EXPECT_EQ(st.tMed, 3);
    EXPECT_EQ(st.xObs, "Sem avisos");

    TRetConsSitCTe sit;
    sit.Leitor.Arquivo = escrever(situacao);
    ASSERT_TRUE(sit.LerXml()) << sit.Leitor.Arquivo;
    EXPECT_EQ(sit.versao, "3.00");
    EXPECT_EQ(sit.cStat, 100);
    EXPECT_EQ(sit.xMotivo, "Autorizado o uso do CT-e");
    EXPECT_EQ(sit.cUF, 35);
    EXPECT_EQ(sit.chCTe, chave);
    EXPECT_EQ(sit.protCTe().Id, "CTe135260000000001");
    EXPECT_EQ(sit.protCTe().nProt, "135260000000001");
    EXPECT_EQ(sit.protCTe().digVal, "ZGln");
    EXPECT_EQ(sit.protCTe().cStat, 100);
    EXPECT_DOUBLE_EQ(sit.protCTe().dhRecbto, recebido);
    EXPECT_EQ(sit.XMLprotCTe.rfind(escrever(protocolo("1")).substr(0, 10), 0), 0u);

    TRetConsReciCTe rec;
    rec.Leitor.Arquivo = escrever(recibo);
    ASSERT_TRUE(rec.LerXML()) << rec.Leitor.Arquivo;
    EXPECT_EQ(rec.versao, "3.00");
    EXPECT_EQ(rec.nRec, "351000000000001");
    EXPECT_EQ(rec.cStat, 104);
    EXPECT_EQ(rec.xMotivo, "Lote processado");
    ASSERT_EQ(rec.ProtCTe.Count(), 2);
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(rec.ProtCTe[i].chCTe, chave);
      EXPECT_EQ(rec.ProtCTe[i].nProt, "13526000000000" + std::to_string(i + 1));
      EXPECT_EQ(rec.ProtCTe[i].cStat, 100);
      EXPECT_EQ(rec.ProtCTe[i].xMotivo, "Autorizado o uso do CT-e");
    }
  }
}

// The answer's own status, reason and application are its own: an answer that lacks them is not
// read as the protocol or the events it carries, whose fields have the same names, and so is no
// authorisation; one that writes them after what it carries is read all the same. Bare, under a
// namespace prefix and in a default namespace.
TEST(ConsultaSemServidor, AnAnswerWithoutItsOwnStatusIsNotTakenAsItsProtocols) {
  teste::Componente comp;
  teste::ConfigurarConsultaSemServidor(comp);
  const std::string chave = ChaveExemplo();
  auto s = ConsultaDoDocumento(comp, chave);
  Conhecimento& c = comp.cte->Conhecimentos().Items(0);

  const std::string ns = "http://www.portalfiscal.inf.br/cte";
  const std::string protocolo =
      "<protCTe versao=\"3.00\"><infProt Id=\"CTe135200000000001\"><tpAmb>2</tpAmb>"
      "<verAplic>SP-PROT</verAplic><chCTe>" +
      chave +
      "</chCTe><dhRecbto>2020-01-01T00:00:00</dhRecbto><nProt>135200000000001</nProt>"
      "<digVal>ZGln</digVal><cStat>100</cStat><xMotivo>Autorizado o uso do CT-e</xMotivo>"
      "<cUF>35</cUF></infProt></protCTe>";
  const std::string evento =
      "<procEventoCTe versao=\"3.00\"><procEventoCTe><eventoCTe><infEvento Id=\"ID1\"><chCTe>" +
      chave +
      "</chCTe><tpEvento>110110</tpEvento></infEvento></eventoCTe><retEventoCTe><infEvento>"
      "<verAplic>SP-EV</verAplic><cStat>100</cStat><xMotivo>Evento</xMotivo><tpEvento>110110"
      "</tpEvento><nProt>2</nProt></infEvento></retEventoCTe></procEventoCTe></procEventoCTe>";
  const std::string proprios =
      "<tpAmb>2</tpAmb><verAplic>SP-RET</verAplic><cStat>100</cStat><xMotivo>Autorizado o uso do "
      "CT-e</xMotivo><cUF>35</cUF>";
  const std::string semStatus = "<tpAmb>2</tpAmb><verAplic>SP-RET</verAplic><cUF>35</cUF>";
  struct Caso {
    const char* nome;
    std::string corpo;
    int cStat;
    std::string verAplic;
  } casos[] = {
      {"no status of its own", semStatus + protocolo, 0, "SP-RET"},
      {"nothing of its own", protocolo, 0, ""},
      {"no status, with events", semStatus + evento + protocolo, 0, "SP-RET"},
      {"own fields after the protocol", protocolo + proprios, 100, "SP-RET"},
      {"own fields after the events", protocolo + evento + proprios, 100, "SP-RET"},
  };
  const auto envelope = [](const std::string& m) {
    return "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body>"
           "<cteConsultaCTResult>" +
           m + "</cteConsultaCTResult></soap:Body></soap:Envelope>";
  };
  for (const std::string prefixo : {"", "ns2", "default"}) {
    for (const Caso& k : casos) {
      SCOPED_TRACE(prefixo + ": " + k.nome);
      std::string resposta = "<retConsSitCTe versao=\"3.00\">" + k.corpo + "</retConsSitCTe>";
      if (prefixo == "default") {
        resposta.insert(resposta.find(' '), " xmlns=\"" + ns + "\"");
      } else if (!prefixo.empty()) {
        resposta = testsupport::UnderPrefix(resposta, prefixo);
        resposta.insert(resposta.find(' '), " xmlns:" + prefixo + "=\"" + ns + "\"");
      }
      c.SetXMLOriginal("<CTe xmlns=\"" + ns + "\"><infCte Id=\"CTe" + chave +
                       "\" versao=\"3.00\"/></CTe>");
      c.CTe().procCTe().nProt.clear();
      c.CTe().procCTe().cStat = 0;
      s->Resposta = envelope(resposta);
      EXPECT_EQ(s->Executar(), k.cStat == 100);
      EXPECT_EQ(s->cStat, k.cStat);
      EXPECT_EQ(s->verAplic, k.verAplic);
      EXPECT_EQ(s->XMotivo, k.cStat == 100 ? "Autorizado o uso do CT-e" : "");
      EXPECT_EQ(c.CTe().procCTe().nProt, k.cStat == 100 ? "135200000000001" : "");
    }
  }
}

// A receipt answer's own version, status, reason and application are its own too: one that lacks
// them is not read as its first protocol's, and the protocols of a processed batch are read
// whether its own fields come before them or after. Bare, under a prefix and in a default
// namespace.
TEST(ConsultaSemServidor, AReceiptAnswerWithoutItsOwnStatusIsNotTakenAsItsFirstProtocol) {
  const std::string chave = ChaveExemplo();
  const auto protocolo = [&](const std::string& nProt) {
    return "<protCTe versao=\"3.00\"><infProt Id=\"CTe" + nProt +
           "\"><tpAmb>2</tpAmb><verAplic>SP-PROT</verAplic><chCTe>" + chave +
           "</chCTe><dhRecbto>2026-12-15T10:30:05-03:00</dhRecbto><nProt>" + nProt +
           "</nProt><digVal>ZGln</digVal><cStat>100</cStat><xMotivo>Autorizado o uso do CT-e"
           "</xMotivo></infProt></protCTe>";
  };
  const std::string protocolos = protocolo("135260000000001") + protocolo("135260000000002");
  const std::string proprios =
      "<tpAmb>2</tpAmb><verAplic>SP-RET</verAplic><nRec>351000000000001</nRec><cStat>104</cStat>"
      "<xMotivo>Lote processado</xMotivo><cUF>35</cUF>";
  const std::string semStatus =
      "<tpAmb>2</tpAmb><verAplic>SP-RET</verAplic><nRec>351000000000001</nRec><cUF>35</cUF>";
  struct Caso {
    const char* nome;
    std::string versao, corpo;
    int cStat;
    std::string verAplic, xMotivo;
    int protocolos;
  } casos[] = {
      {"no status of its own", "3.00", semStatus + protocolos, 0, "SP-RET", "", 0},
      {"nothing of its own", "", protocolos, 0, "", "", 0},
      {"own fields first", "3.00", proprios + protocolos, 104, "SP-RET", "Lote processado", 2},
      {"own fields last", "3.00", protocolos + proprios, 104, "SP-RET", "Lote processado", 2},
  };
  const std::string ns = "http://www.portalfiscal.inf.br/cte";
  for (const std::string prefixo : {"", "ns2", "default"}) {
    for (const Caso& k : casos) {
      SCOPED_TRACE(prefixo + ": " + k.nome);
      std::string resposta = "<retConsReciCTe" +
                             (k.versao.empty() ? "" : " versao=\"" + k.versao + "\"") + ">" +
                             k.corpo + "</retConsReciCTe>";
      const size_t fimRaiz = std::string("<retConsReciCTe").size();
      if (prefixo == "default") {
        resposta.insert(fimRaiz, " xmlns=\"" + ns + "\"");
      } else if (!prefixo.empty()) {
        resposta = testsupport::UnderPrefix(resposta, prefixo);
        resposta.insert(fimRaiz + prefixo.size() + 1, " xmlns:" + prefixo + "=\"" + ns + "\"");
      }
      TRetConsReciCTe rec;
      rec.Leitor.Arquivo = resposta;
      ASSERT_TRUE(rec.LerXML()) << resposta;
      EXPECT_EQ(rec.versao, k.versao);
      EXPECT_EQ(rec.cStat, k.cStat);
      EXPECT_EQ(rec.verAplic, k.verAplic);
      EXPECT_EQ(rec.xMotivo, k.xMotivo);
      EXPECT_EQ(rec.nRec, k.versao.empty() ? "" : "351000000000001");
      EXPECT_EQ(rec.ProtCTe.Count(), k.protocolos);
      for (int i = 0; i < std::min(rec.ProtCTe.Count(), k.protocolos); ++i) {
        EXPECT_EQ(rec.ProtCTe[i].nProt, "13526000000000" + std::to_string(i + 1));
        EXPECT_EQ(rec.ProtCTe[i].cStat, 100);
        EXPECT_EQ(rec.ProtCTe[i].verAplic, "SP-PROT");
      }
    }
  }
}

// A document authorised by an answer written under a namespace prefix, declared on the
// envelope, on the answer's root or on the protocol itself: its processed file declares the
// prefix of the protocol it holds, so that any XML reader takes it, and counts as the
// authority's record that signing the document again must not replace.
TEST(ConsultaSemServidor, AProtocolUnderAPrefixGivesAWellFormedProcessedFile) {
  teste::Componente comp;
  ConfigurarSalvandoTudo(comp);
  const std::string chave = ChaveExemplo();
  auto s = ConsultaDoDocumento(comp, chave);
  Conhecimento& c = comp.cte->Conhecimentos().Items(0);

  const std::string ns = "http://www.portalfiscal.inf.br/cte";
  const std::string situacao = testsupport::UnderPrefix(
      "<retConsSitCTe versao=\"3.00\"><tpAmb>2</tpAmb><verAplic>x</verAplic><cStat>100</cStat>"
      "<xMotivo>Autorizado o uso do CT-e</xMotivo><cUF>35</cUF><protCTe versao=\"3.00\">"
      "<infProt Id=\"CTe135200000000001\"><tpAmb>2</tpAmb><chCTe>" +
          chave +
          "</chCTe><dhRecbto>2020-01-01T00:00:00</dhRecbto><nProt>135200000000001</nProt>"
          "<digVal>ZGln</digVal><cStat>100</cStat><xMotivo>Autorizado o uso do CT-e</xMotivo>"
          "</infProt></protCTe></retConsSitCTe>",
      "ns2");
  const auto declarar = [&](std::string t, const std::string& tag) {
    return t.insert(t.find(tag) + tag.size(), " xmlns:ns2=\"" + ns + "\"");
  };
  const std::string envelope =
      "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"";
  const std::string corpo = "><soap:Body><cteConsultaCTResult>";
  const std::string fim = "</cteConsultaCTResult></soap:Body></soap:Envelope>";
  const std::string respostas[] = {
      envelope + " xmlns:ns2=\"" + ns + "\"" + corpo + situacao + fim,
      envelope + corpo + declarar(situacao, "<ns2:retConsSitCTe") + fim,
      envelope + corpo + declarar(situacao, "<ns2:protCTe") + fim,
  };
  for (const std::string& resposta : respostas) {
    SCOPED_TRACE(resposta);
    c.SetXMLOriginal("<CTe xmlns=\"" + ns + "\"><infCte Id=\"CTe" + chave +
                     "\" versao=\"3.00\"/></CTe>");
    c.CTe().procCTe().nProt.clear();
    s->Resposta = resposta;
    ASSERT_TRUE(s->Executar());
    EXPECT_EQ(c.CTe().procCTe().nProt, "135200000000001");
    const std::string arquivo = c.CalcularNomeArquivoCompleto();
    const std::string salvo = testsupport::ReadFile(arquivo);
    EXPECT_EQ(Ocorrencias(salvo, "xmlns:ns2="), 1u) << salvo;
    EXPECT_NE(salvo.find("<ns2:nProt>135200000000001</ns2:nProt>"), std::string::npos);
    // python3's parser refuses a prefix never declared (xmllint only warns).
    const auto bemFormado = testsupport::RunCommand(
        "python3 -c 'import sys, xml.etree.ElementTree as E; E.parse(sys.argv[1])' " +
        testsupport::Quote(arquivo));
    EXPECT_EQ(bemFormado.status, 0) << bemFormado.output;
    EXPECT_TRUE(GuardaCTeProcessado(arquivo));
    fs::remove(arquivo);
  }
}

// Texts of the answer that quote markup or hold escaped characters stay those texts. The answer
// was read with its entities expanded: a refusal whose version text quoted an authorisation gave
// the document that protocol, and a protocol's reason holding "&amp;" went into the processed
// file as a bare "&", which no XML reader opens. An answer the server sends escaped, as text, is
// still read.
TEST(ConsultaSemServidor, MarkupQuotedInTheAnswersTextsStaysText) {
  teste::Componente comp;
  ConfigurarSalvandoTudo(comp);
  const std::string chave = ChaveExemplo();
  auto s = ConsultaDoDocumento(comp, chave);
  Conhecimento& c = comp.cte->Conhecimentos().Items(0);
  const std::string ns = "http://www.portalfiscal.inf.br/cte";
  const auto situacao = [&](const std::string& verAplic, const std::string& status,
                            const std::string& motivoProtocolo) {
    return "<retConsSitCTe xmlns=\"" + ns + "\" versao=\"3.00\"><tpAmb>2</tpAmb><verAplic>" +
           verAplic + "</verAplic>" + status + "<cUF>35</cUF>" +
           (motivoProtocolo.empty()
                ? std::string()
                : "<protCTe versao=\"3.00\"><infProt><tpAmb>2</tpAmb><chCTe>" + chave +
                      "</chCTe><dhRecbto>2020-01-01T00:00:00</dhRecbto><nProt>135200000000001"
                      "</nProt><digVal>ZGln</digVal><cStat>100</cStat><xMotivo>" +
                      motivoProtocolo + "</xMotivo></infProt></protCTe>") +
           "</retConsSitCTe>";
  };
  const std::string autorizado = "<cStat>100</cStat><xMotivo>Autorizado o uso do CT-e</xMotivo>";
  const std::string citado =
      "SP &lt;cStat&gt;100&lt;/cStat&gt;&lt;protCTe versao=&quot;3.00&quot;&gt;&lt;infProt&gt;"
      "&lt;chCTe&gt;" +
      chave +
      "&lt;/chCTe&gt;&lt;nProt&gt;135200000000003&lt;/nProt&gt;&lt;digVal&gt;ZGln&lt;/digVal&gt;"
      "&lt;cStat&gt;100&lt;/cStat&gt;&lt;/infProt&gt;&lt;/protCTe&gt;";
  const struct {
    const char* nome;
    std::string resposta;
    std::string nProt;  // empty: a refusal
    std::string xMotivo;
  } casos[] = {
      {"a refusal whose version quotes an authorisation",
       situacao(citado, "<cStat>217</cStat><xMotivo>Rejeição: CT-e não consta</xMotivo>", ""), "",
       ""},
      {"an authorisation whose reason holds escaped characters",
       situacao("SP", autorizado, "Autorizado o uso do CT-e &amp; &lt;ok&gt;"), "135200000000001",
       "Autorizado o uso do CT-e & <ok>"},
      {"an authorisation sent escaped",
       fiscal::TratarEntidadesXML(situacao("SP", autorizado, "Autorizado o uso do CT-e &amp; ok"),
                                  false),
       "135200000000001", "Autorizado o uso do CT-e & ok"},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    c.SetXMLOriginal("<CTe xmlns=\"" + ns + "\"><infCte Id=\"CTe" + chave +
                     "\" versao=\"3.00\"/></CTe>");
    c.CTe().procCTe().nProt.clear();
    const std::string arquivo = c.CalcularNomeArquivoCompleto();
    fs::remove(arquivo);
    s->Resposta =
        "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body>"
        "<cteConsultaCTResult>" +
        caso.resposta + "</cteConsultaCTResult></soap:Body></soap:Envelope>";
    EXPECT_EQ(s->Executar(), !caso.nProt.empty()) << s->Msg;
    EXPECT_EQ(c.CTe().procCTe().nProt, caso.nProt);
    EXPECT_EQ(s->Protocolo, caso.nProt);
    if (caso.nProt.empty()) {
      EXPECT_EQ(s->cStat, 217);
      EXPECT_NE(s->verAplic.find("<nProt>135200000000003</nProt>"), std::string::npos);
      EXPECT_FALSE(fs::exists(arquivo));
      continue;
    }
    EXPECT_EQ(s->Msg, caso.xMotivo);
    // The processed file is one well-formed document whose protocol reads back as received.
    ASSERT_TRUE(fs::exists(arquivo));
    const auto bemFormado = testsupport::RunCommand(
        "python3 -c 'import sys, xml.etree.ElementTree as E; E.parse(sys.argv[1])' " +
        testsupport::Quote(arquivo));
    EXPECT_EQ(bemFormado.status, 0) << bemFormado.output;
    EXPECT_TRUE(GuardaCTeProcessado(arquivo));
  }
}

// An answer whose tags have blanks in front of their '>' ("</protCTe >", "</retConsSitCTe\r\n>",
// as other writers give them) gives the document its protocol as the plain answer does. The
// answer's groups were looked for by their plain tags only, so it was refused ("resposta sem o
// elemento retConsSitCTe") or read without its protocol.
TEST(ConsultaSemServidor, AnAnswerWithBlanksBeforeTheEndOfItsTagsGivesTheProtocol) {
  const std::string ns = "http://www.portalfiscal.inf.br/cte";
  const std::string chave = ChaveExemplo();
  const std::string plano =
      "<retConsSitCTe versao=\"3.00\" xmlns=\"" + ns +
      "\"><tpAmb>2</tpAmb><verAplic>x</verAplic><cStat>100</cStat><xMotivo>Autorizado o uso do "
      "CT-e</xMotivo><cUF>35</cUF><protCTe versao=\"3.00\"><infProt Id=\"CTe135200000000001\">"
      "<tpAmb>2</tpAmb><chCTe>" +
      chave +
      "</chCTe><dhRecbto>2020-01-01T00:00:00</dhRecbto><nProt>135200000000001</nProt>"
      "<digVal>ZGln</digVal><cStat>100</cStat><xMotivo>Autorizado o uso do CT-e</xMotivo>"
      "</infProt></protCTe></retConsSitCTe>";
  const struct {
    const char* nome;
    std::string de, para;
  } casos[] = {
      {"the protocol's end tag", "</protCTe>", "</protCTe >"},
      {"the answer's end tag", "</retConsSitCTe>", "</retConsSitCTe\r\n>"},
      {"a field's tags", "<nProt>135200000000001</nProt>", "<nProt >135200000000001</nProt\t>"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    teste::Componente comp;
    ConfigurarSalvandoTudo(comp);
    auto s = ConsultaDoDocumento(comp, chave);
    Conhecimento& doc = comp.cte->Conhecimentos().Items(0);
    doc.SetXMLOriginal("<CTe xmlns=\"" + ns + "\"><infCte Id=\"CTe" + chave +
                       "\" versao=\"3.00\"/></CTe>");
    s->Resposta =
        "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body>"
        "<cteConsultaCTResult>" +
        rtl::StringReplace(plano, c.de, c.para) +
        "</cteConsultaCTResult></soap:Body></soap:Envelope>";
    bool ok = false;
    EXPECT_NO_THROW(ok = s->Executar());
    EXPECT_TRUE(ok);
    EXPECT_EQ(s->Protocolo, "135200000000001");
    EXPECT_EQ(doc.CTe().procCTe().nProt, "135200000000001");
    EXPECT_TRUE(GuardaCTeProcessado(doc.CalcularNomeArquivoCompleto()));
  }
}

// The events of an answer written under a namespace prefix, declared on the answer's root, are
// kept beside the document in its "<key>-CTeDFe.xml" as the bare answer's are, in a file that
// parses. They were looked for by their plain tag only, so the file was never written.
TEST(ConsultaSemServidor, EventsOfAnAnswerUnderAPrefixAreKept) {
  const std::string ns = "http://www.portalfiscal.inf.br/cte";
  for (const std::string prefixo : {"", "ns2"}) {
    SCOPED_TRACE(prefixo);
    teste::Componente comp;
    ConfigurarSalvandoTudo(comp);
    const std::string chave = ChaveExemplo();
    auto s = ConsultaDoDocumento(comp, chave);
    Conhecimento& c = comp.cte->Conhecimentos().Items(0);
    const std::string evento =
        "<procEventoCTe versao=\"3.00\"><procEventoCTe versao=\"3.00\"><eventoCTe "
        "versao=\"3.00\"><infEvento Id=\"ID110110" +
        chave + "01\"><chCTe>" + chave +
        "</chCTe><tpEvento>110110</tpEvento><nSeqEvento>1</nSeqEvento></infEvento></eventoCTe>"
        "<retEventoCTe versao=\"3.00\"><infEvento><cStat>135</cStat><chCTe>" +
        chave +
        "</chCTe><tpEvento>110110</tpEvento><nProt>135200000000009</nProt></infEvento>"
        "</retEventoCTe></procEventoCTe></procEventoCTe>";
    std::string situacao =
        "<retConsSitCTe versao=\"3.00\"><tpAmb>2</tpAmb><verAplic>x</verAplic><cStat>100</cStat>"
        "<xMotivo>Autorizado o uso do CT-e</xMotivo><cUF>35</cUF><protCTe versao=\"3.00\">"
        "<infProt Id=\"CTe135200000000001\"><tpAmb>2</tpAmb><chCTe>" +
        chave +
        "</chCTe><dhRecbto>2020-01-01T00:00:00</dhRecbto><nProt>135200000000001</nProt>"
        "<digVal>ZGln</digVal><cStat>100</cStat><xMotivo>Autorizado o uso do CT-e</xMotivo>"
        "</infProt></protCTe>" +
        evento + "</retConsSitCTe>";
    if (!prefixo.empty()) {
      situacao = testsupport::UnderPrefix(situacao, prefixo);
      situacao.insert(situacao.find(' '), " xmlns:" + prefixo + "=\"" + ns + "\"");
    }
    c.SetXMLOriginal("<CTe xmlns=\"" + ns + "\"><infCte Id=\"CTe" + chave +
                     "\" versao=\"3.00\"/></CTe>");
    s->Resposta =
        "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body>"
        "<cteConsultaCTResult>" +
        situacao + "</cteConsultaCTResult></soap:Body></soap:Envelope>";
    ASSERT_TRUE(s->Executar());
    EXPECT_EQ(c.CTe().procCTe().nProt, "135200000000001");
    EXPECT_NE(s->RetCTeDFe.find("135200000000009</"), std::string::npos) << s->RetCTeDFe;
    const std::string arquivo =
        (fs::path(c.CalcularNomeArquivoCompleto()).parent_path() / (chave + "-CTeDFe.xml"))
            .string();
    ASSERT_TRUE(fs::exists(arquivo));
    EXPECT_NE(testsupport::ReadFile(arquivo).find(s->RetCTeDFe), std::string::npos);
    const auto bemFormado = testsupport::RunCommand(
        "python3 -c 'import sys, xml.etree.ElementTree as E; E.parse(sys.argv[1])' " +
        testsupport::Quote(arquivo));
    EXPECT_EQ(bemFormado.status, 0) << bemFormado.output << s->RetCTeDFe;
  }
}

// The events kept beside the document are those the answer was read with: an event commented
// out before them (another document's, left by a server or a proxy) is none, and an answer
// without comments has its events copied as written. In an answer sent as one CDATA section the
// comments reach the consultation, and the events were cut from it by position, the commented
// one with them. An answer sent whole escaped, as text, keeps the events of the message it
// carried: they were looked for in the escaped text, and none was kept.
TEST(ConsultaSemServidor, TheKeptEventsAreThoseReadNotACommentedOutOne) {
  const std::string ns = "http://www.portalfiscal.inf.br/cte";
  const std::string chave = ChaveExemplo();
  const auto evento = [&](const std::string& nProt, const std::string& xMotivo) {
    return "<procEventoCTe versao=\"3.00\"><procEventoCTe versao=\"3.00\"><eventoCTe "
           "versao=\"3.00\"><infEvento Id=\"ID110110" +
           chave + "01\"><chCTe>" + chave +
           "</chCTe><tpEvento>110110</tpEvento><nSeqEvento>1</nSeqEvento></infEvento></eventoCTe>"
           "<retEventoCTe versao=\"3.00\"><infEvento><cStat>135</cStat><xMotivo>" +
           xMotivo + "</xMotivo><chCTe>" + chave + "</chCTe><tpEvento>110110</tpEvento><nProt>" +
           nProt + "</nProt></infEvento></retEventoCTe></procEventoCTe></procEventoCTe>";
  };
  const std::string nosso = evento("135200000000009", "Evento registrado");
  const std::string outro = evento("135200000000077", "Evento registrado");
  const std::string comCDATA = evento("135200000000009", "<![CDATA[Evento & registrado]]>");
  // Markup a CDATA section holds is text: the answer's end tag found in one cut the events short.
  const std::string comMarcacao =
      evento("135200000000009", "<![CDATA[Igual a </retConsSitCTe> <procEventoCTe> anterior]]>");
  const auto situacao = [&](const std::string& eventos) {
    return "<retConsSitCTe versao=\"3.00\"><tpAmb>2</tpAmb><verAplic>x</verAplic>"
           "<cStat>100</cStat><xMotivo>Autorizado o uso do CT-e</xMotivo><cUF>35</cUF>"
           "<protCTe versao=\"3.00\"><infProt Id=\"CTe135200000000001\"><tpAmb>2</tpAmb><chCTe>" +
           chave +
           "</chCTe><dhRecbto>2020-01-01T00:00:00</dhRecbto><nProt>135200000000001</nProt>"
           "<digVal>ZGln</digVal><cStat>100</cStat><xMotivo>Autorizado o uso do CT-e</xMotivo>"
           "</infProt></protCTe>" +
           eventos + "</retConsSitCTe>";
  };
  const struct {
    const char* nome;
    std::string resposta;
    bool cdata;
    std::string esperado;
  } casos[] = {
      {"plain", situacao(nosso), false, nosso},
      {"plain in CDATA", situacao(nosso), true, nosso},
      {"text in CDATA inside the event", situacao(comCDATA), false, comCDATA},
      {"markup in CDATA inside the event", situacao(comMarcacao), false, comMarcacao},
      {"commented event before", situacao("<!-- " + outro + " -->" + nosso), false, nosso},
      {"commented event before, in CDATA", situacao("<!-- " + outro + " -->" + nosso), true, nosso},
      {"commented event after, in CDATA", situacao(nosso + "<!-- " + outro + " -->"), true, nosso},
      // The whole answer sent escaped, as text: its events were looked for in the escaped text.
      {"sent escaped", fiscal::TratarEntidadesXML(situacao(nosso), false), false, nosso},
      {"text in CDATA inside the event, sent escaped",
       fiscal::TratarEntidadesXML(situacao(comCDATA), false), false, comCDATA},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    teste::Componente comp;
    ConfigurarSalvandoTudo(comp);
    auto s = ConsultaDoDocumento(comp, chave);
    Conhecimento& c = comp.cte->Conhecimentos().Items(0);
    c.SetXMLOriginal("<CTe xmlns=\"" + ns + "\"><infCte Id=\"CTe" + chave +
                     "\" versao=\"3.00\"/></CTe>");
    s->Resposta =
        "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body>"
        "<cteConsultaCTResult>" +
        (caso.cdata ? "<![CDATA[" + caso.resposta + "]]>" : caso.resposta) +
        "</cteConsultaCTResult></soap:Body></soap:Envelope>";
    ASSERT_TRUE(s->Executar()) << s->Msg;
    EXPECT_EQ(c.CTe().procCTe().nProt, "135200000000001");
    ASSERT_EQ(s->procEventoCTe().Count(), 1);
    EXPECT_NE(s->RetCTeDFe.find("<procEventoCTe versao=\"3.00\">" + caso.esperado +
                                "</procEventoCTe></CTeDFe>"),
              std::string::npos)
        << s->RetCTeDFe;
    EXPECT_EQ(s->RetCTeDFe.find("135200000000077"), std::string::npos) << s->RetCTeDFe;
    const std::string arquivo =
        (fs::path(c.CalcularNomeArquivoCompleto()).parent_path() / (chave + "-CTeDFe.xml"))
            .string();
    ASSERT_TRUE(fs::exists(arquivo));
    EXPECT_EQ(testsupport::ReadFile(arquivo).find("135200000000077"), std::string::npos);
  }
}

// The events a consultation copies keep what they were read as: one of a type not known here
// keeps the code it carried, and only a correction letter carries the conditions of use.
TEST(ConsultaSemServidor, CopiedEventsKeepTheirTypeCodeAndConditionsOfUse) {
  const std::string chave = ChaveExemplo();
  const struct {
    const char* codigo;
    fiscal::TpcnTpEvento tipo;
    const char* codigoLido;
    bool condicoes;
  } casos[] = {
      {"110180", fiscal::teNaoConhecido, "110180", false},
      {"110110", fiscal::teCCe, "", true},
      {"110111", fiscal::teCancelamento, "", false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.codigo);
    TRetEventoCTe lido;
    lido.Leitor.Arquivo =
        std::string(
            "<procEventoCTe versao=\"3.00\"><eventoCTe versao=\"3.00\"><infEvento Id=\"ID") +
        c.codigo + chave + "01\"><chCTe>" + chave + "</chCTe><tpEvento>" + c.codigo +
        "</tpEvento><nSeqEvento>1</nSeqEvento><detEvento versaoEvento=\"3.00\"><evX>"
        "<descEvento>Evento</descEvento></evX></detEvento></infEvento></eventoCTe>"
        "<retEventoCTe versao=\"3.00\"><infEvento><cStat>135</cStat><chCTe>" +
        chave + "</chCTe><nProt>135200000000009</nProt></infEvento></retEventoCTe></procEventoCTe>";
    ASSERT_TRUE(lido.LerXml());
    TRetEventoCTe copia;
    CopiarRetEventoCTe(lido, copia);
    EXPECT_EQ(copia.InfEvento.tpEvento, c.tipo);
    EXPECT_EQ(copia.InfEvento.codigoTpEvento, c.codigoLido);
    EXPECT_EQ(copia.InfEvento.detEvento().xCondUso(), c.condicoes ? XCondUsoCCe() : "");
    ASSERT_EQ(copia.retEvento.Count(), 1);
    EXPECT_EQ(copia.retEvento[0].RetInfEvento().nProt, "135200000000009");
  }
}

// A file larger than any XML text read is no processed record, however it starts, and is not
// read whole.
TEST(ConsultaSemServidor, AFileLargerThanAnyDocumentHoldsNoProcessedRecord) {
  testsupport::ScratchDir pasta;
  const std::string arquivo = pasta / "grande-cte.xml";
  const std::string registro =
      "<cteProc><protCTe><infProt><cStat>100</cStat></infProt></protCTe></cteProc>";
  testsupport::WriteFile(arquivo, registro);
  ASSERT_TRUE(GuardaCTeProcessado(arquivo));
  fs::resize_file(arquivo, (64u << 20) + 1);
  EXPECT_FALSE(GuardaCTeProcessado(arquivo));
}

// A processed record written with blanks in front of the '>' of its tags ("</protCTe >",
// "<cStat\r\n>", another system's form) is a processed record: a document signed again leaves
// it as it is. Its protocol was not found, so the record was overwritten by the signed document.
TEST(ConsultaSemServidor, AProcessedRecordWithBlanksBeforeTheEndOfItsTagsIsKept) {
  testsupport::ScratchDir pasta;
  const std::string arquivo = pasta / "outro-cte.xml";
  for (const std::string registro :
       {"<cteProc><protCTe><infProt><cStat>100</cStat></infProt></protCTe ></cteProc>",
        "<cteProc><protCTe\t><infProt><cStat\r\n>100</cStat\r\n></infProt></protCTe\t>"
        "</cteProc>",
        "<cte:cteProc xmlns:cte=\"http://www.portalfiscal.inf.br/cte\"><cte:protCTe><cte:infProt>"
        "<cte:cStat>100</cte:cStat ></cte:infProt></cte:protCTe ></cte:cteProc>"}) {
    SCOPED_TRACE(registro);
    testsupport::WriteFile(arquivo, registro);
    EXPECT_TRUE(GuardaCTeProcessado(arquivo));
  }
}

// A protocol commented out (a record another system left in, a comment holding '>') is no
// processed record: the document signed again replaces a file that holds none.
TEST(ConsultaSemServidor, AProtocolCommentedOutIsNoProcessedRecord) {
  testsupport::ScratchDir pasta;
  const std::string arquivo = pasta / "comentado-cte.xml";
  const std::string antigo =
      "<!-- a > b <protCTe><infProt><cStat>100</cStat></infProt></protCTe> -->";
  const struct {
    std::string texto;
    bool processado;
  } casos[] = {
      {"<CTe><infCte Id=\"CTe1\"/>" + antigo + "</CTe>", false},
      {"<cteProc><CTe/>" + antigo +
           "<protCTe><infProt><cStat>204</cStat></infProt></protCTe>"
           "</cteProc>",
       false},
      {"<cteProc><CTe/><protCTe>" + antigo +
           "<infProt><cStat>100</cStat></infProt></protCTe>"
           "</cteProc>",
       true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    testsupport::WriteFile(arquivo, c.texto);
    EXPECT_EQ(GuardaCTeProcessado(arquivo), c.processado);
  }
}

TEST(ConsultaSemServidor, APipeUnderTheDocumentsNameHoldsNoProcessedRecord) {
  testsupport::ScratchDir pasta;
  const std::string fila = pasta / "fila-cte.xml";
  ASSERT_EQ(mkfifo(fila.c_str(), 0600), 0);
  // With a writer the pipe opens for reading at once and then waits for data.
  const int escritor = ::open(fila.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(escritor, 0);
  EXPECT_FALSE(GuardaCTeProcessado(fila));
  EXPECT_FALSE(GuardaCTeProcessado(pasta.Path().string()));
  ::close(escritor);
}

TEST(ConsultaSemServidor, MutatedAnswersRaiseOnlyTheDocumentedErrors) {
  teste::Componente comp;
  teste::ConfigurarConsultaSemServidor(comp);
  const std::string chave = ChaveExemplo();
  auto s = ConsultaDoDocumento(comp, chave);
  Conhecimento& c = comp.cte->Conhecimentos().Items(0);
  c.SetXMLOriginal("<CTe xmlns=\"http://www.portalfiscal.inf.br/cte\"><infCte Id=\"CTe" + chave +
                   "\" versao=\"3.00\"/></CTe>");

  const std::string evento =
      "<procEventoCTe versao=\"3.00\"><procEventoCTe><eventoCTe><infEvento Id=\"ID1\"><chCTe>" +
      chave +
      "</chCTe><tpEvento>110111</tpEvento></infEvento></eventoCTe><retEventoCTe><infEvento>"
      "<cStat>135</cStat><tpEvento>110111</tpEvento><nProt>2</nProt><dhRegEvento>"
      "2020-01-01T00:00:00</dhRegEvento></infEvento></retEventoCTe></procEventoCTe>"
      "</procEventoCTe>";
  const std::string resposta =
      "<retConsSitCTe versao=\"3.00\"><tpAmb>2</tpAmb><verAplic>x</verAplic><cStat>100</cStat>"
      "<xMotivo>ok</xMotivo><cUF>35</cUF><protCTe versao=\"3.00\"><infProt Id=\"CTe1\">"
      "<tpAmb>2</tpAmb><chCTe>" +
      chave +
      "</chCTe><dhRecbto>2020-01-01T00:00:00</dhRecbto><nProt>1</nProt><digVal>ZGln</digVal>"
      "<cStat>100</cStat><xMotivo>ok</xMotivo></infProt></protCTe>" +
      evento + evento + "</retConsSitCTe>";
  const auto envelope = [](const std::string& m) {
    return "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body>"
           "<cteConsultaCTResult>" +
           m + "</cteConsultaCTResult></soap:Body></soap:Envelope>";
  };
  s->Resposta = envelope(resposta);
  ASSERT_TRUE(s->Executar());
  EXPECT_EQ(s->procEventoCTe().Count(), 2);
  EXPECT_EQ(s->Protocolo, "2");
  EXPECT_EQ(c.CTe().procCTe().cStat, 100);

  std::mt19937 gerador(1212);
  const std::string alfabeto = "<>/\"= 0123456789-T:abc&;";
  int digest = 0;
  for (int i = 0; i < 400; ++i) {
    std::string t = resposta;
    for (int m = 0, n = 1 + static_cast<int>(gerador() % 5); m < n; ++m) {
      const size_t pos = gerador() % t.size();
      if (gerador() % 2)
        t[pos] = alfabeto[gerador() % alfabeto.size()];
      else
        t.erase(pos, 1 + gerador() % 30);
      if (t.empty()) t = "<";
    }
    c.SetXMLOriginal("<CTe xmlns=\"http://www.portalfiscal.inf.br/cte\"><infCte Id=\"CTe" + chave +
                     "\" versao=\"3.00\"/></CTe>");
    s->Resposta = envelope(t.substr(0, gerador() % (t.size() + 1)));
    try {
      s->Executar();
    } catch (const EZefoCTeException& e) {
      const std::string m = e.what();
      digest += m.find("DigestValue do documento") == 0;
      EXPECT_TRUE(m.find("DigestValue do documento " + chave + " não confere.") == 0 ||
                  m.find("Protocolo da resposta para a chave ") == 0 ||
                  m.find("CT-e processado") != std::string::npos)
          << m;
    } catch (const fiscal::EZefoDFeException& e) {
      // An answer without a message it can read says so, naming the service.
      EXPECT_EQ(
          std::string(e.what()).rfind("WebService Consulta Situação do CT-e:\r\nresposta ", 0), 0u)
          << e.what();
    }
  }
  (void)digest;
}

}  // namespace
}  // namespace cte
