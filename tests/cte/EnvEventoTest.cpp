// The event service against the simulator: a cancellation end to end, each event of a batch
// sent as its own request with its own answer, the addresses by event type and emission form,
// the envelope's prefix, and the batch limits.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "PrefixoTeste.h"
#include "SimuladorTeste.h"
#include "cte/CTeWebServices.h"
#include "cte/Conhecimentos.h"
#include "cte/EnvEvento.h"
#include "cte/EventoCTe.h"
#include "cte/ZefoCTe.h"
#include "fiscal/DFeUtil.h"
#include "fiscal/TextUtil.h"
#include "fiscal/XmlText.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/Text.h"
#include "tests/fiscal/CTeWExemplos.h"

namespace cte {
namespace {

namespace fs = std::filesystem;

constexpr char kCNPJ[] = "11222333000181";
constexpr char kJust[] = "Erro na digitação do valor";

std::string Chave(int numero, int uf = 35) {
  return fiscal::ComporChaveAcesso(uf, kCNPJ, 1, rtl::EncodeDate(2026, 12, 1), numero, 1, 12345678,
                                   57);
}

struct EnvEvento : teste::ServicoSimulado {
  TCTeEnvEvento& Servico() { return comp.cte->WebServices().EnvEvento(); }
  TEventoCTe& Eventos() { return comp.cte->EventoCTe(); }

  void Autorizar(const std::string& chave, const std::string& extra = "") {
    sim->Controlar("/estado", R"({"protocolos": {")" + chave + R"(": {)" + extra + "}}}");
  }
  std::string NProtEvento(const std::string& chave, size_t i = 0) {
    return sim->Controlar("/estado")["eventos"][chave].items.at(i)["nProt"].text;
  }
  TInfEvento& Evento(const std::string& chave, fiscal::TpcnTpEvento tipo) {
    TInfEvento& e = Eventos().Evento.Add().InfEvento;
    e.CNPJ = kCNPJ;
    e.chCTe = chave;
    e.dhEvento = rtl::EncodeDateTime(2026, 12, 12, 10, 0, 0, 0);
    e.tpEvento = tipo;
    e.detEvento().nProt = "135260000000001";
    e.detEvento().xJust = kJust;
    return e;
  }
  // The last path each request was posted to.
  std::vector<std::string> Caminhos(size_t n) {
    std::vector<std::string> p;
    for (const auto& r : sim->Servidor().Requests(n)) p.push_back(r.path);
    return p;
  }
};

TEST_F(EnvEvento, ACancellationEndToEnd) {
  Conhecimento& c = comp.cte->Conhecimentos().Add();
  fiscal::test::PreencherCTeRodo(c.CTe());
  c.CTe().ide().tpAmb = fiscal::taHomologacao;
  c.CTe().ide().nCT = 1;
  c.CTe().ide().cUF = 35;
  c.Assinar();
  Autorizar(c.NumID(), R"("digVal": ")" + c.CTe().signature().DigestValue + "\"");
  comp.Conf().Arquivos().Salvar = true;

  ASSERT_TRUE(comp.cte->Cancelamento(kJust, 5)) << Servico().Msg;
  EXPECT_EQ(Servico().cStat, 135);
  EXPECT_EQ(Servico().Msg, "Evento registrado e vinculado a CT-e");
  const auto reg = sim->Registro(2);
  ASSERT_EQ(reg.size(), 2u);
  EXPECT_EQ(reg[0]["servico"].text, "CteConsulta");
  EXPECT_EQ(reg[1]["servico"].text, "CteRecepcaoEvento");
  EXPECT_EQ(reg[1]["resultado"].text, "atendido");

  ASSERT_EQ(Eventos().Evento.Count(), 1);
  const TInfEventoCollectionItem& item = Eventos().Evento.Items(0);
  EXPECT_EQ(item.InfEvento.Id, "ID110111" + c.NumID() + "01");
  EXPECT_EQ(item.InfEvento.CNPJ, c.NumID().substr(6, 14));
  EXPECT_EQ(item.InfEvento.detEvento().nProt, c.CTe().procCTe().nProt);
  EXPECT_EQ(item.RetInfEvento.cStat, 135);
  EXPECT_EQ(item.RetInfEvento.nProt, NProtEvento(c.NumID()));
  EXPECT_EQ(Eventos().idLote, 5);

  // The processed event: named by the Id's digits, valid, and its signature verifies.
  const std::string& nome = item.RetInfEvento.NomeArquivo;
  EXPECT_EQ(fs::path(nome).filename().string(), "110111" + c.NumID() + "01-procEventoCTe.xml");
  const std::string proc = testsupport::ReadFile(nome);
  EXPECT_EQ(proc.substr(proc.find("<procEventoCTe")), item.RetInfEvento.XML);
  std::string saida;
  EXPECT_TRUE(teste::ValidaNoSchema(proc, "procEventoCTe_v3.00.xsd", saida)) << saida;
  EXPECT_TRUE(teste::AssinaturaConfere(proc, "infEvento", saida)) << saida;
  EXPECT_NE(proc.find("<xJust>Erro na digitação do valor</xJust>"), std::string::npos);

  // The same cancellation again: the authority refuses it as a duplicate, and the event it
  // holds registered is the one adopted; nothing new is registered.
  ASSERT_TRUE(comp.cte->Cancelamento(kJust, 6)) << Servico().Msg;
  EXPECT_EQ(Servico().cStat, 135);
  EXPECT_EQ(Eventos().Evento.Items(0).RetInfEvento.nProt, NProtEvento(c.NumID()));
  EXPECT_EQ(sim->Controlar("/estado")["eventos"][c.NumID()].items.size(), 1u);
}

// A justification typed with characters beyond the 8-bit code page (Greek, a symbol, a four-byte
// character) went out as typed, and the authority refused the cancellation for its schema. It
// goes through the code page, as a voiding's does: those characters become '?', the accented
// letters stay, and the cancellation is registered.
TEST_F(EnvEvento, AJustificationBeyondTheCodePageIsCancelledWithQuestionMarks) {
  Conhecimento& c = comp.cte->Conhecimentos().Add();
  fiscal::test::PreencherCTeRodo(c.CTe());
  c.CTe().ide().tpAmb = fiscal::taHomologacao;
  c.CTe().ide().nCT = 1;
  c.CTe().ide().cUF = 35;
  c.Assinar();
  Autorizar(c.NumID(), R"("digVal": ")" + c.CTe().signature().DigestValue + "\"");
  comp.Conf().Arquivos().Salvar = true;

  ASSERT_TRUE(comp.cte->Cancelamento("Erro na digitação: Ω αβγ ℃ 😀 nº 2", 5)) << Servico().Msg;
  EXPECT_EQ(Servico().cStat, 135);
  const TInfEventoCollectionItem& item = Eventos().Evento.Items(0);
  const std::string proc = testsupport::ReadFile(item.RetInfEvento.NomeArquivo);
  EXPECT_NE(proc.find("<xJust>Erro na digitação: ? ??? ? ? nº 2</xJust>"), std::string::npos)
      << proc;
  std::string saida;
  EXPECT_TRUE(teste::ValidaNoSchema(proc, "procEventoCTe_v3.00.xsd", saida)) << saida;
  EXPECT_TRUE(teste::AssinaturaConfere(proc, "infEvento", saida)) << saida;
}

// A cancellation refused as a duplicate (631) takes the event the authority holds from the
// document's consultation. That event's procEventoCTe declares the namespace in another
// system's form, or inherits it: the saved file declares it exactly once and parses.
TEST_F(EnvEvento, AnAdoptedEventIsSavedWithOneNamespaceDeclaration) {
  const struct {
    const char* nome;
    std::string declaracao;  // JSON text
  } casos[] = {
      {"blanks around =", R"(xmlns = \"http://www.portalfiscal.inf.br/cte\")"},
      {"tab and line break", R"(xmlns\t=\n\"http://www.portalfiscal.inf.br/cte\")"},
      {"inherited from the answer", ""},
  };
  int n = 20;
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    const std::string chave = Chave(++n);
    Autorizar(chave, R"("eventos": [{"tpEvento": "110111", "xJust": "Valor errado", )"
                     R"("declaracao": ")" +
                         caso.declaracao + "\"}]");
    Eventos().Evento.Clear();
    TInfEvento& e = Evento(chave, fiscal::teCancelamento);
    e.tpAmb = fiscal::taHomologacao;
    e.nSeqEvento = 1;
    auto s = CriarServico<teste::Roteirizado<TCTeEnvEvento>>(*comp.cte, Eventos());
    s->Resposta =
        "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body>"
        "<cteRecepcaoEventoResult><retEventoCTe xmlns=\"http://www.portalfiscal.inf.br/cte\" "
        "versao=\"3.00\"><infEvento><tpAmb>2</tpAmb><verAplic>V</verAplic><cOrgao>35</cOrgao>"
        "<cStat>631</cStat><xMotivo>Rejeição: Duplicidade de evento</xMotivo><chCTe>" +
        chave +
        "</chCTe></infEvento></retEventoCTe></cteRecepcaoEventoResult></soap:Body>"
        "</soap:Envelope>";
    ASSERT_TRUE(s->Executar()) << s->Msg;
    EXPECT_EQ(s->cStat, 135);
    const TRetInfEvento& r = Eventos().Evento.Items(0).RetInfEvento;
    EXPECT_EQ(r.nProt, NProtEvento(chave));
    ASSERT_FALSE(r.NomeArquivo.empty());
    const std::string salvo = testsupport::ReadFile(r.NomeArquivo);
    const size_t abre = salvo.find("<procEventoCTe");
    ASSERT_NE(abre, std::string::npos) << salvo;
    const std::string tag = salvo.substr(abre, salvo.find('>', abre) - abre);
    EXPECT_EQ(teste::Ocorrencias(tag, "xmlns"), 1u) << tag;
    const auto bemFormado = testsupport::RunCommand(
        "python3 -c 'import sys, xml.etree.ElementTree as E; E.parse(sys.argv[1])' " +
        testsupport::Quote(r.NomeArquivo));
    EXPECT_EQ(bemFormado.status, 0) << bemFormado.output << salvo;
  }
}

TEST_F(EnvEvento, EachEventIsItsOwnRequestWithItsOwnAnswer) {
  comp.Conf().Geral().Salvar = true;
  comp.Conf().Arquivos().Salvar = true;
  const std::string a = Chave(21), b = Chave(22);
  Autorizar(a);
  Autorizar(b);
  Evento(a, fiscal::teCancelamento);
  Evento(b, fiscal::teCancelamento);
  ASSERT_TRUE(comp.cte->EnviarEvento(3)) << Servico().Msg;

  const auto reg = sim->Registro(2);
  ASSERT_EQ(reg.size(), 2u);
  std::set<std::string> protocolos;
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const TInfEventoCollectionItem& item = Eventos().Evento.Items(i);
    const std::string& chave = i == 0 ? a : b;
    EXPECT_EQ(reg[i]["cStat"].number, 135);
    EXPECT_EQ(item.InfEvento.nSeqEvento, 1);
    EXPECT_EQ(item.InfEvento.tpAmb, fiscal::taHomologacao);
    EXPECT_EQ(item.InfEvento.Id, "ID110111" + chave + "01");
    EXPECT_EQ(item.RetInfEvento.chCTe, chave);
    EXPECT_EQ(item.RetInfEvento.nProt, NProtEvento(chave));
    protocolos.insert(item.RetInfEvento.nProt);
    EXPECT_TRUE(fs::exists(item.RetInfEvento.NomeArquivo));
  }
  EXPECT_EQ(protocolos.size(), 2u);
  // Neither request's files overwrote the other's.
  const std::string pasta = Servico().PastaEvento(fiscal::teCancelamento, kCNPJ);
  for (const char* f : {"3-ped-eve.xml", "3-eve.xml", "3-2-ped-eve.xml", "3-2-eve.xml"})
    EXPECT_TRUE(fs::exists(fs::path(pasta) / f)) << f;
  EXPECT_NE(testsupport::ReadFile(fs::path(pasta) / "3-2-ped-eve.xml").find(b), std::string::npos);

  // The first refused event stops the batch: the next one is never sent.
  Eventos().Evento.Clear();
  Evento(Chave(99), fiscal::teCancelamento);
  Evento(Chave(23), fiscal::teCancelamento);
  EXPECT_EQ(Erro([&] { comp.cte->EnviarEvento(4); }),
            "Rejeição: CT-e não consta na base de dados da SEFAZ");
  EXPECT_EQ(sim->Registro(3).size(), 3u);
  EXPECT_EQ(Eventos().Evento.Items(1).RetInfEvento.nProt, "");
  EXPECT_EQ(Eventos().Evento.Items(1).InfEvento.Id, "");
}

TEST_F(EnvEvento, AddressesByTypeAndThePrefixOfState51) {
  Autorizar(Chave(31));
  Evento(Chave(31), fiscal::teCancelamento);
  ASSERT_TRUE(comp.cte->EnviarEvento(1));
  EXPECT_EQ(
      Servico().EnvelopeSoap.find("<?xml version=\"1.0\" encoding=\"UTF-8\"?><soap12:Envelope"),
      0u);

  // An EPEC goes to the national address of the same section.
  Eventos().Evento.Clear();
  TInfEvento& epec = Evento(Chave(32), fiscal::teEPEC);
  epec.detEvento().xJust = kJust;
  epec.detEvento().UF = "SP";
  epec.detEvento().CNPJCPF = kCNPJ;
  epec.detEvento().UFIni = "SP";
  epec.detEvento().UFFim = "RJ";
  epec.detEvento().dhEmi = rtl::EncodeDateTime(2026, 12, 12, 9, 0, 0, 0);
  ASSERT_TRUE(comp.cte->EnviarEvento(2)) << Servico().Msg;
  EXPECT_EQ(Servico().Layout, fiscal::LayCTeEventoAN);
  EXPECT_EQ(Servico().cStat, 136);
  EXPECT_EQ(Eventos().Evento.Items(0).RetInfEvento.nProt, NProtEvento(Chave(32)));

  // A correction letter, checked against its detail schema by the authority.
  Eventos().Evento.Clear();
  TInfEvento& cce = Evento(Chave(31), fiscal::teCCe);
  TInfCorrecaoCollectionItem& cor = cce.detEvento().infCorrecao().Add();
  cor.grupoAlterado = "compl";
  cor.campoAlterado = "xObs";
  cor.valorAlterado = "Entrega pela manhã";
  ASSERT_TRUE(comp.cte->EnviarEvento(3)) << Servico().Msg;
  EXPECT_EQ(Servico().cStat, 135);

  // Configured in MT (51): the envelope's prefix is "soap", and the authority takes it.
  comp.Conf().WebServices().SetUF("MT");
  Eventos().Evento.Clear();
  Autorizar(Chave(33));
  Evento(Chave(33), fiscal::teCancelamento);
  ASSERT_TRUE(comp.cte->EnviarEvento(3)) << Servico().Msg;
  EXPECT_EQ(
      Servico().EnvelopeSoap.find("<?xml version=\"1.0\" encoding=\"UTF-8\"?><soap:Envelope "), 0u)
      << Servico().EnvelopeSoap;
  EXPECT_NE(Servico().EnvelopeSoap.find("<soap:Header><cteCabecMsg"), std::string::npos);

  const auto caminhos = Caminhos(4);
  EXPECT_EQ(caminhos, (std::vector<std::string>{"/ws/RecepcaoEvento", "/ws/RecepcaoEventoAN",
                                                "/ws/RecepcaoEvento", "/ws/RecepcaoEvento"}));
}

TEST_F(EnvEvento, UnderSvcSpAnEpecFindsNoAddressAndNothingIsSent) {
  // The contingency sections hold no national address, as the real table.
  std::string ini;
  bool svc = false;
  std::istringstream tabela(testsupport::ReadFile(comp.Conf().Arquivos().IniServicos()));
  for (std::string linha; std::getline(tabela, linha);) {
    if (!linha.empty() && linha[0] == '[') svc = linha.find("SVC-") != std::string::npos;
    if (svc && linha.rfind("RecepcaoEventoAN", 0) == 0) continue;
    ini += linha + "\n";
  }
  testsupport::WriteFile(comp.pasta / "servicos.ini", ini);
  comp.Conf().Arquivos().SetIniServicos(comp.pasta / "servicos.ini");
  comp.Conf().Geral().FormaEmissao = fiscal::teSVCSP;

  Evento(Chave(41), fiscal::teEPEC);
  EXPECT_NE(Erro([&] { comp.cte->EnviarEvento(1); }), "no exception");
  EXPECT_TRUE(sim->Registro().empty());
  EXPECT_EQ(comp.cte->Status(), fiscal::stCTeIdle);

  // A cancellation still has its address there.
  Eventos().Evento.Clear();
  Autorizar(Chave(42));
  Evento(Chave(42), fiscal::teCancelamento);
  EXPECT_TRUE(comp.cte->EnviarEvento(2)) << Servico().Msg;
}

// A justification the authority refuses for its length was signed and sent (after a
// consultation, for a cancellation) and only the refusal told the operator; it is refused with
// its own text before anything goes out, whoever calls.
TEST_F(EnvEvento, AJustificationOfALengthTheAuthorityRefusesGoesNowhere) {
  const std::string curta = "   Erro no valor";  // 13 characters after trimming
  const std::string longa(256, 'x');
  const std::string minimo =
      "A Justificativa do Cancelamento do Conhecimento Eletronico deve ter no minimo 15 "
      "caracteres";
  const std::string maximo =
      "A Justificativa do Cancelamento do Conhecimento Eletronico deve ter no maximo 255 "
      "caracteres";
  Conhecimento& c = comp.cte->Conhecimentos().Add();
  fiscal::test::PreencherCTeRodo(c.CTe());
  c.CTe().ide().tpAmb = fiscal::taHomologacao;
  c.CTe().ide().nCT = 1;
  c.CTe().ide().cUF = 35;
  c.Assinar();
  Autorizar(c.NumID(), R"("digVal": ")" + c.CTe().signature().DigestValue + "\"");
  const struct {
    const char* nome;
    fiscal::TpcnTpEvento tipo;
    std::string xJust, erro;
  } casos[] = {
      {"cancellation, blank", fiscal::teCancelamento, "   ", minimo},
      {"cancellation, short once trimmed", fiscal::teCancelamento, curta, minimo},
      {"cancellation, 256 characters", fiscal::teCancelamento, longa, maximo},
      {"EPEC, short", fiscal::teEPEC, curta,
       "A Justificativa do EPEC do Conhecimento Eletronico deve ter no minimo 15 caracteres"},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    if (caso.tipo == fiscal::teCancelamento)
      EXPECT_EQ(Erro([&] { comp.cte->Cancelamento(caso.xJust, 1); }), caso.erro);
    Eventos().Evento.Clear();
    Evento(c.NumID(), caso.tipo).detEvento().xJust = caso.xJust;
    EXPECT_EQ(Erro([&] { comp.cte->EnviarEvento(1); }), caso.erro);
    EXPECT_EQ(Erro([&] { Servico().Executar(); }), caso.erro);
  }
  // Taken by the log handler: the calls answer false, still without sending.
  tratar = true;
  EXPECT_FALSE(comp.cte->Cancelamento(curta, 1));
  EXPECT_FALSE(comp.cte->EnviarEvento(1));
  EXPECT_FALSE(Servico().Executar());
  EXPECT_EQ(Servico().Msg,
            "A Justificativa do EPEC do Conhecimento Eletronico deve ter no minimo 15 caracteres");
  EXPECT_TRUE(sim->Registro().empty());

  // The edges the layout holds, counted in characters after trimming; events without a
  // justification are not judged by it.
  std::string cedilhas;
  for (int i = 0; i < 255; ++i) cedilhas += "ç";
  for (bool retirar : {true, false}) {
    EXPECT_EQ(ErroNaJustificativa(fiscal::teCancelamento, cedilhas, retirar), "");
    EXPECT_EQ(ErroNaJustificativa(fiscal::teCancelamento, "  Erro no valor!!  ", retirar), "");
    EXPECT_EQ(ErroNaJustificativa(fiscal::teCCe, "", retirar), "");
  }
  // Counted as the writer sends it: runs of blanks collapsed when it collapses them, each line
  // break one ";", a reserved character one character whatever its entity.
  const std::string comEspacos = "Valor    errado";  // 12 sent
  const std::string longaComEspacos = std::string(125, 'x') + "     " + longa.substr(0, 126);
  const struct {
    const char* nome;
    std::string xJust;
    bool retirarEspacos;
    std::string erro;
  } contagens[] = {
      {"15 typed, 12 once the blanks collapse", comEspacos, true, minimo},
      {"15 typed, sent whole", comEspacos, false, ""},
      {"256 typed, 252 once the blanks collapse", longaComEspacos, true, ""},
      {"256 typed, sent whole", longaComEspacos, false, maximo},
      {"16 typed, two line breaks sent as 2 characters", "Valor\r\n\r\nerrado!", true, minimo},
      {"15 characters, 5 of them reserved", "<ab> & \"c\" 1234", true, ""},
  };
  for (const auto& c : contagens) {
    SCOPED_TRACE(c.nome);
    EXPECT_EQ(ErroNaJustificativa(fiscal::teCancelamento, c.xJust, c.retirarEspacos), c.erro);
  }
  tratar = false;
  // The component counts as its writer is configured.
  ASSERT_TRUE(comp.cte->Configuracoes().Geral().RetirarEspacos);
  EXPECT_EQ(Erro([&] { comp.cte->Cancelamento(comEspacos, 1); }), minimo);
  EXPECT_TRUE(sim->Registro().empty());
  // A fitting one still goes out.
  ASSERT_TRUE(comp.cte->Cancelamento("  " + std::string(kJust) + "  ", 2)) << Servico().Msg;
  EXPECT_EQ(sim->Registro(2).size(), 2u);
}

TEST_F(EnvEvento, BatchLimitsAndKeysWithoutADocument) {
  struct Caso {
    int eventos;
    std::string erro;
  } casos[] = {
      {0, "ERRO: Nenhum Evento adicionado ao Lote"},
      {21, "ERRO: Conjunto de Eventos transmitidos (máximo de 20) excedido. Quantidade atual: 21"},
  };
  for (const Caso& c : casos) {
    Eventos().Evento.Clear();
    for (int i = 0; i < c.eventos; ++i) Evento(Chave(50 + i), fiscal::teCancelamento);
    EXPECT_EQ(Erro([&] { comp.cte->EnviarEvento(1); }), c.erro);
  }
  EXPECT_TRUE(sim->Registro().empty());

  // A key that no loaded document has: reported; taken by the log, the bounds check raises.
  Conhecimento& c = comp.cte->Conhecimentos().Add();
  fiscal::test::PreencherCTeRodo(c.CTe());
  Eventos().Evento.Clear();
  Evento(Chave(77), fiscal::teCancelamento);
  const std::string k = fiscal::ExtrairDigitos(Chave(77));
  EXPECT_EQ(Erro([&] { comp.cte->EnviarEvento(1); }),
            "Não existe CTe com a chave [" + k + "] carregado");
  tratar = true;
  EXPECT_THROW(comp.cte->EnviarEvento(1), rtl::EListError);
  EXPECT_TRUE(sim->Registro().empty());
}

}  // namespace
}  // namespace cte

namespace cte {
namespace {

TEST_F(EnvEvento, WithoutTheSchemaFilesNothingIsSent) {
  comp.Conf().Arquivos().SetPathSchemas(comp.pasta.File("sem-schemas"));
  Autorizar(Chave(61));
  Evento(Chave(61), fiscal::teCancelamento);
  EXPECT_NE(Erro([&] {
              try {
                comp.cte->EnviarEvento(1);
              } catch (const rtl::Exception& e) {
                throw fiscal::EZefoDFeException(e.what());
              }
            }),
            "no exception");
  EXPECT_TRUE(sim->Registro().empty());
  EXPECT_EQ(comp.cte->Status(), fiscal::stCTeIdle);
}

}  // namespace
}  // namespace cte

namespace cte {
namespace {

// The component's event list holding one cancellation of the key.
TEventoCTe& UmCancelamento(teste::Componente& comp, const std::string& chave) {
  TEventoCTe& eventos = comp.cte->EventoCTe();
  eventos.Evento.Clear();
  TInfEvento& e = eventos.Evento.Add().InfEvento;
  e.CNPJ = kCNPJ;
  e.chCTe = chave;
  e.dhEvento = rtl::EncodeDateTime(2026, 12, 12, 10, 0, 0, 0);
  e.tpEvento = fiscal::teCancelamento;
  e.tpAmb = fiscal::taHomologacao;
  e.nSeqEvento = 1;
  e.detEvento().nProt = "135260000000001";
  e.detEvento().xJust = kJust;
  return eventos;
}

// The SOAP envelope the event service's answer comes in.
std::string RespostaSoap(const std::string& resposta) {
  return "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body>"
         "<cteRecepcaoEventoResult>" +
         resposta + "</cteRecepcaoEventoResult></soap:Body></soap:Envelope>";
}

// The text with the first `de` replaced by `para`.
// A component that signs and sends events to an address nobody answers: the tests give it
// the answers themselves.
void SemServidorDeEventos(teste::Componente& comp) {
  teste::ConfigurarAssinante(comp);
  teste::ConfigurarSemServidor(comp, "[CTe_SP_H]\nRecepcaoEvento_3.00=https://127.0.0.1:1/x\n",
                               "eventoCTe_v3.00.xsd");
  testsupport::WriteFile(comp.pasta / "xsd/evCancCTe_v3.00.xsd", "");
}

std::string Trocar(std::string texto, const std::string& de, const std::string& para) {
  return texto.replace(texto.find(de), de.size(), para);
}

// Answers of other authorities, without a server: the event counts as registered only by an
// item of its own key, type, sequence number and environment holding a registration and its
// protocol number.
TEST(EnvEventoSemServidor, OnlyARegistrationOfTheEventsKeyWithItsProtocolIsSuccess) {
  teste::Componente comp;
  SemServidorDeEventos(comp);
  const std::string chave = Chave(10);
  const std::string item = "<infEvento><tpAmb>2</tpAmb><verAplic>V</verAplic><cOrgao>35</cOrgao>";
  const auto registro = [&](const std::string& k, const std::string& nProt) {
    return item + "<cStat>135</cStat><xMotivo>Evento registrado e vinculado a CT-e</xMotivo>" +
           (k.empty() ? "" : "<chCTe>" + k + "</chCTe>") +
           "<tpEvento>110111</tpEvento><nSeqEvento>1</nSeqEvento><dhRegEvento>"
           "2026-12-12T10:21:00-02:00</dhRegEvento>" +
           (nProt.empty() ? "" : "<nProt>" + nProt + "</nProt>") + "</infEvento>";
  };
  const auto ret = [](const std::string& corpo) {
    return "<retEventoCTe xmlns=\"http://www.portalfiscal.inf.br/cte\" versao=\"3.00\">" + corpo +
           "</retEventoCTe>";
  };
  enum Resultado { Sucesso, Recusa, Falha };
  struct Caso {
    const char* nome;
    std::string resposta;
    Resultado esperado;
    int cStat;
  } casos[] = {
      {"registered", ret(registro(chave, "135260000000009")), Sucesso, 135},
      {"registered, namespace and Id on the item",
       "<retEventoCTe versao=\"3.00\"><infEvento Id=\"ID135260000000009\" "
       "xmlns=\"http://www.portalfiscal.inf.br/cte\">" +
           registro(chave, "135260000000009").substr(11) + "</retEventoCTe>",
       Sucesso, 135},
      {"registered, its time in another form",
       ret(Trocar(registro(chave, "135260000000009"), "2026-12-12T10:21:00-02:00",
                  "12/12/2026 10:21:00")),
       Sucesso, 135},
      {"a refusal, then the registration",
       "<retEnvEvento versao=\"3.00\"><retEvento>" + item +
           "<cStat>630</cStat><xMotivo>Rejeição</xMotivo><chCTe>" + chave +
           "</chCTe></infEvento></retEvento><retEvento>" + registro(chave, "135260000000009") +
           "</retEvento></retEnvEvento>",
       Sucesso, 135},
      {"registered without key or protocol", ret(registro("", "")), Falha, 135},
      {"registered without protocol", ret(registro(chave, "")), Falha, 135},
      {"the registration of another CT-e", ret(registro(Chave(11), "135260000000009")), Falha, 135},
      {"the registration of another event type",
       ret(Trocar(registro(chave, "135260000000009"), "<tpEvento>110111", "<tpEvento>110110")),
       Falha, 135},
      {"the registration of another sequence number",
       ret(Trocar(registro(chave, "135260000000009"), "<nSeqEvento>1", "<nSeqEvento>2")), Falha,
       135},
      {"the registration in another environment",
       ret(Trocar(registro(chave, "135260000000009"), "<tpAmb>2", "<tpAmb>1")), Falha, 135},
      {"another event's registration, then this one's",
       "<retEnvEvento versao=\"3.00\"><retEvento>" +
           Trocar(registro(chave, "135260000000008"), "<nSeqEvento>1", "<nSeqEvento>2") +
           "</retEvento><retEvento>" + registro(chave, "135260000000009") +
           "</retEvento></retEnvEvento>",
       Sucesso, 135},
      {"no status", ret(item + "<xMotivo>x</xMotivo><chCTe>" + chave + "</chCTe></infEvento>"),
       Falha, 0},
      {"an empty item", ret("<infEvento/>"), Falha, 0},
      {"no item", "<retEventoCTe versao=\"3.00\"/>", Falha, 0},
      {"a batch refused as a whole",
       "<retEnvEvento versao=\"3.00\"><idLote>1</idLote><tpAmb>2</tpAmb><cStat>215</cStat>"
       "<xMotivo>Rejeição: Falha no schema XML</xMotivo></retEnvEvento>",
       Recusa, 215},
      {"a status of no meaning here",
       ret(item + "<cStat>999</cStat><xMotivo>x</xMotivo><chCTe>" + chave +
           "</chCTe><nProt>135260000000009</nProt></infEvento>"),
       Recusa, 999},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nome);
    TEventoCTe& eventos = UmCancelamento(comp, chave);
    auto s = CriarServico<teste::Roteirizado<TCTeEnvEvento>>(*comp.cte, eventos);
    s->Resposta = RespostaSoap(caso.resposta);
    const TRetInfEvento& r = eventos.Evento.Items(0).RetInfEvento;
    switch (caso.esperado) {
      case Sucesso:
        EXPECT_TRUE(s->Executar());
        EXPECT_EQ(r.nProt, "135260000000009");
        EXPECT_EQ(r.cStat, 135);
        break;
      case Recusa:
        EXPECT_FALSE(s->Executar());
        EXPECT_TRUE(r.nProt.empty());
        EXPECT_FALSE(s->Msg.empty());
        break;
      case Falha:
        EXPECT_NE(teste::Erro([&] { s->Executar(); }).find("resposta sem o "), std::string::npos);
        EXPECT_TRUE(r.nProt.empty());
        break;
    }
    EXPECT_EQ(s->cStat, caso.cStat);
  }
}

// Texts of the answer that quote markup, escaped as XML asks, stay those texts. The answer was
// read with its entities expanded: a refusal whose reason quoted a registration was taken as that
// registration (and its fake protocol number kept), and a registration whose reason quoted an
// item's tags was cut there and lost. The processed event holds the item read, also when the
// server sends the answer escaped, as text: the item was then looked for in the escaped text and
// the processed event went without it.
TEST(EnvEventoSemServidor, MarkupQuotedInTheAnswersTextsStaysText) {
  teste::Componente comp;
  SemServidorDeEventos(comp);
  const std::string chave = Chave(10);
  const auto item = [&](const std::string& cStat, const std::string& xMotivo,
                        const std::string& nProt) {
    return "<infEvento><tpAmb>2</tpAmb><verAplic>V</verAplic><cOrgao>35</cOrgao><cStat>" + cStat +
           "</cStat><xMotivo>" + xMotivo + "</xMotivo><chCTe>" + chave +
           "</chCTe><tpEvento>110111</tpEvento><nSeqEvento>1</nSeqEvento><dhRegEvento>"
           "2026-12-12T10:21:00-03:00</dhRegEvento>" +
           (nProt.empty() ? "" : "<nProt>" + nProt + "</nProt>") + "</infEvento>";
  };
  const auto ret = [](const std::string& corpo) {
    return "<retEventoCTe xmlns=\"http://www.portalfiscal.inf.br/cte\" versao=\"3.00\">" + corpo +
           "</retEventoCTe>";
  };
  const std::string registroCitado =
      "Rejeição: Duplicidade de evento &lt;/infEvento&gt;&lt;infEvento&gt;&lt;tpAmb&gt;2"
      "&lt;/tpAmb&gt;&lt;cStat&gt;135&lt;/cStat&gt;&lt;chCTe&gt;" +
      chave +
      "&lt;/chCTe&gt;&lt;tpEvento&gt;110111&lt;/tpEvento&gt;&lt;nSeqEvento&gt;1&lt;/nSeqEvento&gt;"
      "&lt;nProt&gt;135260000000077&lt;/nProt&gt;";
  const std::string registrado =
      item("135", "Evento registrado &amp; vinculado &lt;infEvento&gt;", "135260000000009");
  const struct {
    const char* nome;
    std::string resposta;
    int cStat;
    std::string nProt;  // empty: not registered
  } casos[] = {
      {"a refusal quoting a registration", ret(item("630", registroCitado, "")), 630, ""},
      {"a registration quoting an item's tag", ret(registrado), 135, "135260000000009"},
      {"a registration sent escaped", fiscal::TratarEntidadesXML(ret(registrado), false), 135,
       "135260000000009"},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    TEventoCTe& eventos = UmCancelamento(comp, chave);
    auto s = CriarServico<teste::Roteirizado<TCTeEnvEvento>>(*comp.cte, eventos);
    s->Resposta = RespostaSoap(caso.resposta);
    const TRetInfEvento& r = eventos.Evento.Items(0).RetInfEvento;
    EXPECT_EQ(s->Executar(), !caso.nProt.empty()) << s->Msg;
    EXPECT_EQ(s->cStat, caso.cStat);
    EXPECT_EQ(r.nProt, caso.nProt);
    if (caso.nProt.empty()) {
      EXPECT_NE(s->xMotivo.find("<nProt>135260000000077</nProt>"), std::string::npos) << s->xMotivo;
      continue;
    }
    EXPECT_EQ(r.xMotivo, "Evento registrado & vinculado <infEvento>");
    // The processed event holds the item, its reason still escaped, and reads back registered.
    EXPECT_NE(r.XML.find("<retEventoCTe versao=\"3.00\">" + registrado + "</retEventoCTe>"),
              std::string::npos)
        << r.XML;
    TEventoCTe lido;
    lido.LerXMLFromString(r.XML);
    ASSERT_EQ(lido.Evento.Count(), 1);
    EXPECT_EQ(lido.Evento.Items(0).RetInfEvento.nProt, "135260000000009");
    EXPECT_EQ(lido.Evento.Items(0).RetInfEvento.xMotivo,
              "Evento registrado & vinculado <infEvento>");
  }
}

// The processed event holds the answer's item the answer was judged by: an item commented out
// before it (another event's protocol, left by a server or a proxy) is none, and an answer
// without comments has its item copied as written. In an answer sent as one CDATA section the
// comments reach the event's reader, and the commented item was copied in place of the one read.
TEST(EnvEventoSemServidor, TheProcessedEventHoldsTheItemReadNotACommentedOutOne) {
  teste::Componente comp;
  SemServidorDeEventos(comp);
  const std::string chave = Chave(10);
  const auto item = [](const std::string& k, const std::string& nProt) {
    return "<infEvento Id=\"ID" + nProt +
           "\"><tpAmb>2</tpAmb><verAplic>V</verAplic><cOrgao>35</cOrgao><cStat>135</cStat>"
           "<xMotivo>Evento registrado</xMotivo><chCTe>" +
           k +
           "</chCTe><tpEvento>110111</tpEvento><nSeqEvento>1</nSeqEvento>"
           "<dhRegEvento>2026-12-12T10:21:00-03:00</dhRegEvento><nProt>" +
           nProt + "</nProt></infEvento>";
  };
  const std::string nosso = item(chave, "135260000000009");
  const std::string outro = item(Chave(11), "135260000000077");
  const std::string raiz =
      "<retEventoCTe xmlns=\"http://www.portalfiscal.inf.br/cte\" versao=\"3.00\">";
  const std::string comentado = raiz + "<!-- " + outro + " -->" + nosso + "</retEventoCTe>";
  const std::string respostaComentada = "<!-- <retEventoCTe versao=\"3.00\">" + outro +
                                        "</retEventoCTe> -->" + raiz + nosso + "</retEventoCTe>";
  const struct {
    const char* nome;
    std::string resposta;
    bool cdata;
  } casos[] = {
      {"plain", raiz + nosso + "</retEventoCTe>", false},
      {"plain in CDATA", raiz + nosso + "</retEventoCTe>", true},
      {"commented item before", comentado, false},
      {"commented item before, in CDATA", comentado, true},
      {"commented answer before", respostaComentada, false},
      {"commented answer before, in CDATA", respostaComentada, true},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    TEventoCTe& eventos = UmCancelamento(comp, chave);
    auto s = CriarServico<teste::Roteirizado<TCTeEnvEvento>>(*comp.cte, eventos);
    s->Resposta = RespostaSoap(caso.cdata ? "<![CDATA[" + caso.resposta + "]]>" : caso.resposta);
    ASSERT_TRUE(s->Executar()) << s->Msg;
    const std::string& proc = eventos.Evento.Items(0).RetInfEvento.XML;
    EXPECT_NE(proc.find("<retEventoCTe versao=\"3.00\">" + nosso + "</retEventoCTe>"),
              std::string::npos)
        << proc;
    EXPECT_EQ(proc.find("135260000000077"), std::string::npos) << proc;
    TEventoCTe lido;
    lido.LerXMLFromString(proc);
    ASSERT_EQ(lido.Evento.Count(), 1);
    EXPECT_EQ(lido.Evento.Items(0).RetInfEvento.nProt, "135260000000009");
  }
}

// An authority that writes every element of its answer under a prefix ("<ns2:infEvento>"): the
// processed event made of the request and the answer's item is one well-formed document whose
// item still reads as registered. The item was copied with its prefix and without the prefix's
// declaration, which stayed on the answer's root: the processed event saved did not parse.
TEST(EnvEventoSemServidor, AProcessedEventOfAPrefixedAnswerIsWellFormed) {
  teste::Componente comp;
  SemServidorDeEventos(comp);
  const std::string chave = Chave(10);
  // Also with blanks in front of the '>' of its tags ("</ns2:infEvento\t>", another writer's
  // form): the item was not found in the answer, and the processed event went without it.
  const struct { std::string prefixo, b; } formas[] = {{"ns2", ""}, {"cte", ""}, {"ns2", "\t"}};
  for (const auto& forma : formas) {
    const std::string& prefixo = forma.prefixo;
    const std::string& b = forma.b;
    SCOPED_TRACE(prefixo + b);
    const std::string p = prefixo + ":";
    const auto campo = [&p, &b](const std::string& tag, const std::string& valor) {
      return "<" + p + tag + b + ">" + valor + "</" + p + tag + b + ">";
    };
    const std::string resposta =
        "<" + p + "retEventoCTe xmlns:" + prefixo +
        "=\"http://www.portalfiscal.inf.br/cte\" versao=\"3.00\"><" + p + "infEvento" + b + ">" +
        campo("tpAmb", "2") + campo("verAplic", "V") + campo("cOrgao", "35") +
        campo("cStat", "135") + campo("xMotivo", "Evento registrado") + campo("chCTe", chave) +
        campo("tpEvento", "110111") + campo("nSeqEvento", "1") +
        campo("dhRegEvento", "2026-12-12T10:21:00-03:00") + campo("nProt", "135260000000009") +
        "</" + p + "infEvento" + b + "></" + p + "retEventoCTe" + b + ">";
    TEventoCTe& eventos = UmCancelamento(comp, chave);
    auto s = CriarServico<teste::Roteirizado<TCTeEnvEvento>>(*comp.cte, eventos);
    s->Resposta = RespostaSoap(resposta);
    ASSERT_TRUE(s->Executar()) << s->Msg;
    const std::string& proc = eventos.Evento.Items(0).RetInfEvento.XML;
    testsupport::WriteFile(comp.pasta / "proc.xml", proc);
    const auto bemFormado = testsupport::RunCommand(
        "python3 -c 'import sys, xml.etree.ElementTree as E; E.parse(sys.argv[1])' " +
        testsupport::Quote(comp.pasta / "proc.xml"));
    EXPECT_EQ(bemFormado.status, 0) << bemFormado.output << proc;
    TEventoCTe lido;
    lido.LerXMLFromString(proc);
    ASSERT_EQ(lido.Evento.Count(), 1);
    EXPECT_EQ(lido.Evento.Items(0).RetInfEvento.nProt, "135260000000009");
    EXPECT_EQ(lido.Evento.Items(0).RetInfEvento.cStat, 135);
  }
}

// An event the authority refused as a duplicate is taken from the document's consultation. An
// answer that writes every element under a namespace prefix declared on its root only
// ("<ns2:procEventoCTe>") gives the processed event the bare answer gives: the registration's own
// event, whole, parsing on its own with its prefix declared, its author's signature verifying.
// It was cut out by the plain tags, so a prefixed answer gave none and the takeover failed.
TEST(EnvEventoSemServidor, TheProcessedEventOfAPrefixedConsultationIsTakenAsTheBareOne) {
  const std::string ns = teste::kNamespaceCTe;
  const std::string pki = teste::PastaPki() + "/";
  const std::string chave = Chave(30);
  const std::string assinatura =
      "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo>"
      "<CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>"
      "<SignatureMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#rsa-sha1\"/>"
      "<Reference URI=\"#ID110111" +
      chave +
      "01\"><Transforms>"
      "<Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/>"
      "<Transform Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>"
      "</Transforms><DigestMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\"/>"
      "<DigestValue/></Reference></SignedInfo><SignatureValue/><KeyInfo><X509Data>"
      "<X509Certificate/></X509Data></KeyInfo></Signature>";
  const auto retorno = [&](const std::string& tpEvento, const std::string& nProt) {
    return "<retEventoCTe versao=\"3.00\"><infEvento><tpAmb>2</tpAmb><verAplic>SP</verAplic>"
           "<cOrgao>35</cOrgao><cStat>135</cStat><xMotivo>Evento registrado e vinculado a CT-e"
           "</xMotivo><chCTe>" +
           chave + "</chCTe><tpEvento>" + tpEvento +
           "</tpEvento><nSeqEvento>1</nSeqEvento><dhRegEvento>2026-12-12T10:21:00-03:00"
           "</dhRegEvento><nProt>" +
           nProt + "</nProt></infEvento></retEventoCTe>";
  };
  struct Lido {
    std::string id, chCTe, xJust, nProt;
    int cStat = 0;
    bool operator==(const Lido&) const = default;
  };
  std::vector<Lido> lidos;
  for (const std::string prefixo : {"", "ns2", "cte"}) {
    SCOPED_TRACE(prefixo.empty() ? "bare" : prefixo);
    testsupport::ScratchDir d;
    const auto sob = [&prefixo](const std::string& xml) {
      return prefixo.empty() ? xml : teste::Prefixado(xml, prefixo);
    };
    const std::string p = prefixo.empty() ? "" : prefixo + ":";
    const std::string declaracao =
        prefixo.empty() ? " xmlns=\"" + ns + "\"" : " xmlns:" + prefixo + "=\"" + ns + "\"";

    // The cancellation as its author wrote and signed it (xmlsec1, with the test PKI).
    std::string evento =
        sob("<eventoCTe xmlns=\"" + ns + "\" versao=\"3.00\"><infEvento Id=\"ID110111" + chave +
            "01\"><cOrgao>35</cOrgao><tpAmb>2</tpAmb><CNPJ>" + kCNPJ + "</CNPJ><chCTe>" + chave +
            "</chCTe><dhEvento>2026-12-12T10:00:00-03:00</dhEvento><tpEvento>110111</tpEvento>"
            "<nSeqEvento>1</nSeqEvento><detEvento versaoEvento=\"3.00\"><evCancCTe><descEvento>"
            "Cancelamento</descEvento><nProt>135260000000002</nProt><xJust>" +
            kJust + "</xJust></evCancCTe></detEvento></infEvento></eventoCTe>");
    evento.insert(evento.rfind("</"), assinatura);
    testsupport::WriteFile(d / "modelo.xml", evento);
    const auto assinado = testsupport::RunCommand(
        "xmlsec1 --sign --id-attr:Id " + testsupport::Quote(ns + ":infEvento") + " --privkey-pem " +
        testsupport::Quote(pki + "ee.key," + pki + "ee_san.crt") + " --output " +
        testsupport::Quote(d / "assinado.xml") + " " + testsupport::Quote(d / "modelo.xml"));
    ASSERT_EQ(assinado.status, 0) << assinado.output;
    evento = testsupport::ReadFile(d / "assinado.xml");
    evento = rtl::Trim(evento.substr(evento.find("<" + p + "eventoCTe")));
    // In the answer its namespace is declared on the root only.
    const size_t fimTag = evento.find('>');
    ASSERT_LT(evento.find(declaracao), fimTag) << evento;
    evento.erase(evento.find(declaracao), declaracao.size());

    // The document's protocol, an earlier event (a correction) and then the cancellation.
    const std::string resposta =
        sob("<retConsSitCTe xmlns=\"" + ns +
            "\" versao=\"3.00\"><tpAmb>2</tpAmb><verAplic>SP</verAplic><cStat>101</cStat>"
            "<xMotivo>Cancelamento de CT-e homologado</xMotivo><cUF>35</cUF>"
            "<protCTe versao=\"3.00\"><infProt><tpAmb>2</tpAmb><chCTe>" +
            chave +
            "</chCTe><dhRecbto>2026-12-01T09:00:00-03:00</dhRecbto><nProt>135260000000002"
            "</nProt><digVal>ZGln</digVal><cStat>100</cStat><xMotivo>Autorizado o uso do CT-e"
            "</xMotivo></infProt></protCTe><procEventoCTe versao=\"3.00\"><procEventoCTe "
            "versao=\"3.00\"><eventoCTe versao=\"3.00\"><infEvento Id=\"ID110110" +
            chave + "01\"><chCTe>" + chave +
            "</chCTe><tpEvento>110110</tpEvento><nSeqEvento>1</nSeqEvento></infEvento>"
            "</eventoCTe>" +
            retorno("110110", "135260000000005") +
            "</procEventoCTe></procEventoCTe><procEventoCTe versao=\"3.00\"><procEventoCTe "
            "versao=\"3.00\">") +
        evento +
        sob(retorno("110111", "135260000000007") +
            "</procEventoCTe></procEventoCTe></retConsSitCTe>");

    EXPECT_EQ(ProcEventoDaConsulta(resposta, "135260000000099"), "");
    const std::string proc = ProcEventoDaConsulta(resposta, "135260000000007");
    ASSERT_TRUE(proc.starts_with("<" + p + "procEventoCTe ")) << proc << "\n" << resposta;
    EXPECT_TRUE(proc.ends_with("</" + p + "procEventoCTe>")) << proc;
    EXPECT_EQ(teste::Ocorrencias(proc, "<" + p + "eventoCTe "), 1u) << proc;
    EXPECT_EQ(teste::Ocorrencias(proc.substr(0, proc.find('>')), declaracao), 1u) << proc;
    testsupport::WriteFile(d / "proc.xml", proc);
    const auto bemFormado = testsupport::RunCommand(
        "python3 -c 'import sys, xml.etree.ElementTree as E; E.parse(sys.argv[1])' " +
        testsupport::Quote(d / "proc.xml"));
    EXPECT_EQ(bemFormado.status, 0) << bemFormado.output << proc;
    std::string saida;
    EXPECT_TRUE(teste::AssinaturaConfere(proc, "infEvento", saida)) << saida << proc;

    TEventoCTe lido;
    lido.LerXMLFromString(proc);
    ASSERT_EQ(lido.Evento.Count(), 1);
    const TInfEventoCollectionItem& item = lido.Evento.Items(0);
    lidos.push_back({item.InfEvento.Id, item.InfEvento.chCTe, item.InfEvento.detEvento().xJust,
                     item.RetInfEvento.nProt, item.RetInfEvento.cStat});
  }
  ASSERT_EQ(lidos.size(), 3u);
  for (const Lido& l : lidos) EXPECT_EQ(l, lidos[0]);
  EXPECT_EQ(lidos[0].id, "ID110111" + chave + "01");
  EXPECT_EQ(lidos[0].xJust, kJust);
  EXPECT_EQ(lidos[0].nProt, "135260000000007");
  EXPECT_EQ(lidos[0].cStat, 135);
}

// The processed event taken from a consultation is the one the consultation read: an event
// commented out before it, with the same protocol number, is none, and an answer without
// comments gives its event as written. In an answer sent as one CDATA section the comments reach
// this search, which took the commented event's text. An answer sent whole escaped, as text, gives
// the event of the message it carried: it was looked for in the escaped text, and not found.
TEST(EnvEventoSemServidor, TheProcessedEventOfAConsultationIsNotACommentedOutOne) {
  const std::string ns = teste::kNamespaceCTe;
  const std::string chave = Chave(31);
  const auto evento = [&](const std::string& xJust) {
    return "<procEventoCTe versao=\"3.00\" xmlns=\"" + ns +
           "\"><eventoCTe versao=\"3.00\"><infEvento Id=\"ID110111" + chave + "01\"><chCTe>" +
           chave +
           "</chCTe><tpEvento>110111</tpEvento><nSeqEvento>1</nSeqEvento><detEvento "
           "versaoEvento=\"3.00\"><evCancCTe><xJust>" +
           xJust +
           "</xJust></evCancCTe></detEvento></infEvento></eventoCTe><retEventoCTe "
           "versao=\"3.00\"><infEvento><cStat>135</cStat><chCTe>" +
           chave +
           "</chCTe><tpEvento>110111</tpEvento><nSeqEvento>1</nSeqEvento>"
           "<nProt>135260000000007</nProt></infEvento></retEventoCTe></procEventoCTe>";
  };
  const std::string nosso = evento("Justificativa do cancelamento");
  const std::string outro = evento("Comentada por outro sistema");
  const std::string comCDATA = evento("<![CDATA[Justificativa & <cancelamento>]]>");
  const std::string comEscape = evento("Justificativa &amp; &lt;cancelamento&gt;");
  // Markup a CDATA section holds is text: the event's start found in one cut the event there.
  const std::string comMarcacao =
      evento("<![CDATA[Igual ao <procEventoCTe><eventoCTe> anterior]]>");
  const auto resposta = [&](const std::string& eventos) {
    return "<retConsSitCTe xmlns=\"" + ns +
           "\" versao=\"3.00\"><tpAmb>2</tpAmb><cStat>101</cStat><protCTe versao=\"3.00\">"
           "<infProt><chCTe>" +
           chave + "</chCTe><nProt>135260000000002</nProt><cStat>100</cStat></infProt></protCTe>" +
           eventos + "</retConsSitCTe>";
  };
  const std::string abre = "<procEventoCTe versao=\"3.00\">";
  const std::string fecha = "</procEventoCTe>";
  const struct {
    const char* nome;
    std::string resposta;
    std::string esperado;
  } casos[] = {
      {"plain", resposta(abre + nosso + fecha), nosso},
      {"text in CDATA", resposta(abre + comCDATA + fecha), comCDATA},
      {"markup in CDATA", resposta(abre + comMarcacao + fecha), comMarcacao},
      {"commented event before",
       resposta("<!-- " + abre + outro + fecha + " -->" + abre + nosso + fecha), nosso},
      {"commented event inside", resposta(abre + "<!-- " + outro + " -->" + nosso + fecha), nosso},
      // The whole answer sent escaped, as text: the event was looked for in the escaped text.
      {"sent escaped", fiscal::TratarEntidadesXML(resposta(abre + nosso + fecha), false), nosso},
      {"sent escaped, an escaped character in the event",
       fiscal::TratarEntidadesXML(resposta(abre + comEscape + fecha), false), comEscape},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    EXPECT_EQ(ProcEventoDaConsulta(caso.resposta, "135260000000007"), caso.esperado);
  }
}

}  // namespace
}  // namespace cte
