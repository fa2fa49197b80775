// The service-status query against the local tax-authority simulator over mutual TLS, with the
// client certificate read from a PFX file; requests and answers judged by the official schemas.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "CTeTeste.h"
#include "SimuladorTeste.h"
#include "cte/CTeWebServices.h"
#include "cte/EnvioWebService.h"
#include "cte/StatusServico.h"
#include "cte/ZefoCTe.h"
#include "fiscal/DFeException.h"
#include "fiscal/XmlText.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Text.h"
#include "tests/support/SimuladorSefaz.h"
#include "tests/support/TestSupport.h"

namespace cte {
namespace {

namespace fs = std::filesystem;
using testsupport::Json;

const std::string kTextoErro =
    "WebService Consulta Status serviço:\r\n- Inativo ou Inoperante tente novamente.";

using teste::ValidaNoSchema;

struct StatusServico : teste::ServicoSimulado {
  TCTeStatusServico& Status() { return comp.cte->WebServices().StatusServico(); }
};

TEST_F(StatusServico, MutualTlsReadsEveryFieldAndTunesTheFirstReceiptWait) {
  comp.Conf().WebServices().AjustaAguardaConsultaRet = true;
  sim->Controlar("/estado", R"({"tMed": 3, "xObs": "Contingência prevista às 20h",)"
                            R"( "dhRetorno": "2026-12-12T20:00:00-03:00"})");
  ASSERT_TRUE(Status().Executar()) << Status().Msg;

  TCTeStatusServico& s = Status();
  EXPECT_EQ(s.versao, "3.00");
  EXPECT_EQ(s.tpAmb, fiscal::taHomologacao);
  EXPECT_EQ(s.verAplic, "SIMULADOR-1.0");
  EXPECT_EQ(s.cStat, 107);
  EXPECT_EQ(s.xMotivo, "Serviço em Operação");
  EXPECT_EQ(s.cUF, 35);
  EXPECT_GT(s.dhRecbto, rtl::EncodeDate(2020, 1, 1));
  EXPECT_EQ(s.TMed, 3);
  EXPECT_EQ(s.dhRetorno, rtl::EncodeDateTime(2026, 12, 12, 20, 0, 0, 0));
  EXPECT_EQ(s.xObs, "Contingência prevista às 20h");
  EXPECT_EQ(s.Msg, "Serviço em Operação\r\nContingência prevista às 20h");
  EXPECT_EQ(comp.Conf().WebServices().AguardarConsultaRet, 3000u);

  // The simulator passed every check of the request (envelope, header, cUF, versaoDados,
  // content type and action, schema) and saw the PFX's certificate over TLS 1.2 or later.
  const std::vector<Json> reg = sim->Registro(1);
  ASSERT_EQ(reg.size(), 1u);
  EXPECT_EQ(reg[0]["resultado"].text, "atendido");
  EXPECT_EQ(reg[0]["servico"].text, "CteStatusServico");
  EXPECT_EQ(reg[0]["cStat"].number, 107);
  const auto pedidos = sim->Servidor().Requests(1);
  ASSERT_EQ(pedidos.size(), 1u);
  EXPECT_TRUE(pedidos[0].clientCert);
  EXPECT_EQ(pedidos[0].certSerial, "1200AB");
  EXPECT_TRUE(pedidos[0].tlsVersion == "TLSv1.2" || pedidos[0].tlsVersion == "TLSv1.3")
      << pedidos[0].tlsVersion;

  // The log summary, field by field.
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log.front(), "Inicio TCTeStatusServico");
  const std::string& resumo = log.back();
  EXPECT_EQ(resumo.rfind("Versão Layout: 3.00 \r\nAmbiente: 2\r\nVersão Aplicativo: SIMULADOR-1.0 "
                         "\r\nStatus Código: 107\r\nStatus Descrição: Serviço em Operação\r\n"
                         "UF: SP\r\nRecebimento: ",
                         0),
            0u)
      << resumo;
  EXPECT_NE(resumo.find("\r\nTempo Médio: 3\r\nRetorno: 12/12/2026 20:00:00\r\nObservação: "
                        "Contingência prevista às 20h\r\n"),
            std::string::npos)
      << resumo;
  EXPECT_EQ(estados,
            (std::vector<fiscal::TStatusZefoCTe>{fiscal::stCTeStatusServico, fiscal::stCTeIdle}));

  // A garbled average time sets no wait at all, whatever its size.
  for (const char* tMed : {"-1", "2147483647"}) {
    SCOPED_TRACE(tMed);
    Falha(std::string(R"({"tipo": "tMed", "tMed": )") + tMed + "}");
    EXPECT_TRUE(Status().Executar());
    EXPECT_EQ(Status().TMed, std::stoi(tMed));
    EXPECT_EQ(comp.Conf().WebServices().AguardarConsultaRet,
              Status().TMed < 0 ? 0u : kMaxAguardarConsultaRet);
  }
}

TEST_F(StatusServico, EveryHttpBackEndPresentsThePfxCertificate) {
  const dfe::TSSLHttpLib libs[] = {dfe::httpOpenSSL, dfe::httpWinINet, dfe::httpWinHttp,
                                   dfe::httpIndy};
  size_t n = 0;
  for (dfe::TSSLHttpLib lib : libs) {
    SCOPED_TRACE(lib);
    comp.Conf().Geral().SetSSLHttpLib(lib);
    EXPECT_TRUE(Status().Executar()) << Status().Msg;
    EXPECT_EQ(Status().cStat, 107);
    const auto pedidos = sim->Servidor().Requests(++n);
    ASSERT_EQ(pedidos.size(), n);
    EXPECT_EQ(pedidos.back().certSerial, "1200AB");
    EXPECT_EQ(sim->Registro(n).back()["resultado"].text, "atendido");
  }
}

TEST_F(StatusServico, SavesRequestAndAnswerByTheTwoSwitches) {
  const testsupport::ScopedClock relogio(rtl::EncodeDateTime(2026, 12, 12, 10, 11, 12, 0));
  const std::string p = "20261212101112";
  struct Caso {
    bool geral, webServices;
    std::set<std::string> arquivos;
  } casos[] = {
      {false, false, {}},
      {true, false, {p + "-ped-sta.xml", p + "-sta.xml"}},
      {false, true, {p + "-ped-sta-soap.xml", p + "-sta-soap.xml"}},
      {true,
       true,
       {p + "-ped-sta.xml", p + "-sta.xml", p + "-ped-sta-soap.xml", p + "-sta-soap.xml"}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(std::to_string(c.geral) + std::to_string(c.webServices));
    const fs::path pasta =
        comp.pasta.Path() / ("salvos" + std::to_string(c.geral) + std::to_string(c.webServices));
    comp.Conf().Arquivos().SetPathSalvar(pasta.string());
    comp.Conf().Geral().Salvar = c.geral;
    comp.Conf().WebServices().Salvar = c.webServices;
    ASSERT_TRUE(Status().Executar());
    std::set<std::string> vistos;
    if (fs::exists(pasta))
      for (const auto& e : fs::directory_iterator(pasta)) vistos.insert(e.path().filename());
    EXPECT_EQ(vistos, c.arquivos);
    if (c.geral) {
      // What was saved is what travelled, and each passes its schema.
      std::string saida;
      const std::string pedido = testsupport::ReadFile(pasta / (p + "-ped-sta.xml"));
      EXPECT_TRUE(ValidaNoSchema(pedido, "consStatServCTe_v3.00.xsd", saida)) << saida;
      EXPECT_NE(pedido.find("<consStatServCte xmlns=\"http://www.portalfiscal.inf.br/cte\" "
                            "versao=\"3.00\"><tpAmb>2</tpAmb><xServ>STATUS</xServ>"
                            "</consStatServCte>"),
                std::string::npos)
          << pedido;
      const std::string resposta = testsupport::ReadFile(pasta / (p + "-sta.xml"));
      EXPECT_TRUE(ValidaNoSchema(resposta, "retConsStatServCTe_v3.00.xsd", saida)) << saida;
    }
  }
}

TEST_F(StatusServico, AnswersWithoutSuccessReturnFalseWithoutRaising) {
  struct Caso {
    const char* nome;
    const char* falha;
    int cStat;
    const char* xMotivo;
  } casos[] = {
      {"another cStat", R"({"tipo": "cStat", "cStat": 108, "xMotivo": "Serviço Paralisado"})", 108,
       "Serviço Paralisado"},
      // Answers without a readable message raise instead: the fault table of FalhasTest.
  };
  comp.Conf().WebServices().AjustaAguardaConsultaRet = true;
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    comp.Conf().WebServices().AguardarConsultaRet = 777;
    Falha(c.falha);
    EXPECT_FALSE(Status().Executar());
    EXPECT_EQ(Status().cStat, c.cStat);
    EXPECT_EQ(Status().xMotivo, c.xMotivo);
    EXPECT_EQ(Status().Msg, std::string(c.xMotivo) + "\r\n");
    if (c.cStat == 0) {
      // Nothing of an earlier answer survives a call whose answer holds none.
      EXPECT_EQ(Status().versao, "");
      EXPECT_EQ(Status().verAplic, "");
      EXPECT_EQ(Status().TMed, 0);
      EXPECT_EQ(Status().dhRecbto, 0);
      EXPECT_EQ(Status().cUF, 0);
    } else {
      EXPECT_EQ(Status().verAplic, "SIMULADOR-1.0");
      EXPECT_EQ(Status().cUF, 35);
    }
    EXPECT_EQ(comp.Conf().WebServices().AguardarConsultaRet, c.cStat ? 1000u : 0u);
    // A successful call in between restores every field.
    EXPECT_TRUE(Status().Executar());
    EXPECT_EQ(Status().cStat, 107);
  }
}

TEST_F(StatusServico, TransportFailuresRaiseTheServiceTextAndTheTransports) {
  struct Caso {
    const char* nome;
    const char* falha;
  } casos[] = {
      {"HTTP 500 with a SOAP fault", R"({"tipo": "http500"})"},
      {"dropped connection", R"({"tipo": "queda"})"},
      {"a delay beyond TimeOut", R"({"tipo": "atraso", "segundos": 4})"},
  };
  comp.Conf().WebServices().SetTimeOut(1500);
  size_t pedidos = 0;
  // The socket-library client and a Windows-shaped one (the class library's SOAP object hands
  // a SOAP fault back as an answer, which then holds no status).
  for (dfe::TSSLHttpLib lib : {dfe::httpOpenSSL, dfe::httpWinINet}) {
    comp.Conf().Geral().SetSSLHttpLib(lib);
    for (const Caso& c : casos) {
      SCOPED_TRACE(std::string(c.nome) + " " + std::to_string(lib));
      estados.clear();
      log.clear();
      Falha(c.falha);
      const std::string erro = Erro([&] { Status().Executar(); });
      // The request reached the simulator, which failed it as asked.
      EXPECT_EQ(sim->Servidor().Requests(++pedidos).size(), pedidos);
      EXPECT_EQ(erro.rfind(kTextoErro + "\r\n", 0), 0u) << erro;
      EXPECT_GT(erro.size(), kTextoErro.size() + 2) << "the transport's own text is missing";
      ASSERT_FALSE(log.empty());
      EXPECT_EQ(log.back(), "ERRO: " + erro);
      EXPECT_EQ(estados, (std::vector<fiscal::TStatusZefoCTe>{fiscal::stCTeStatusServico,
                                                              fiscal::stCTeIdle}));
      EXPECT_EQ(comp.cte->Status(), fiscal::stCTeIdle);
    }
  }

  // The log handler takes the failure: false, and the component is idle again.
  tratar = true;
  Falha(R"({"tipo": "http500"})");
  EXPECT_FALSE(Status().Executar());
  EXPECT_EQ(log.back().rfind("ERRO: " + kTextoErro, 0), 0u);
  EXPECT_EQ(comp.cte->Status(), fiscal::stCTeIdle);
}

TEST_F(StatusServico, APreparationFailureRaisesBeforeTheStatusChanges) {
  // A table without the service: the address look-up raises before the call starts.
  testsupport::WriteFile(comp.pasta / "vazia.ini", "[CTe_SP_H]\nCTeRecepcao_3.00=x\n");
  comp.Conf().Arquivos().SetIniServicos(comp.pasta / "vazia.ini");
  EXPECT_NE(Erro([&] { Status().Executar(); }), "no exception");
  EXPECT_TRUE(estados.empty());
  EXPECT_TRUE(sim->Registro().empty());
}

// ---- without a server ----

TEST(StatusServicoSemServidor, TheAverageTimeGivesABoundedWait) {
  struct Caso {
    int64_t tMed;
    uint32_t espera;
  } casos[] = {
      {3, 3000},
      {0, 0},
      {-1, 0},
      {INT32_MIN, 0},
      {kMaxAguardarConsultaRet / 1000 - 1, kMaxAguardarConsultaRet - 1000},
      {kMaxAguardarConsultaRet / 1000, kMaxAguardarConsultaRet},
      // The schema allows four digits; a number of that size would wrap 32 bits as milliseconds.
      {9999, kMaxAguardarConsultaRet},
      {4294968, kMaxAguardarConsultaRet},
      {INT32_MAX, kMaxAguardarConsultaRet},
  };
  for (const Caso& c : casos) EXPECT_EQ(AguardarConsultaRetDeTMed(c.tMed), c.espera) << c.tMed;
}

TEST(StatusServicoSemServidor, TheAnswerReaderKeepsTheSignOfTMedAndBoundsIt) {
  struct Caso {
    const char* tMed;
    int32_t lido;
  } casos[] = {
      {"<tMed>3</tMed>", 3},
      {"<tMed>-1</tMed>", -1},
      {"<tMed> 12 </tMed>", 12},
      {"<tMed>99999999999</tMed>", INT32_MAX},
      {"<tMed>-99999999999</tMed>", INT32_MIN},
      {"<tMed>1e3</tMed>", 0},
      {"<tMed>abc</tMed>", 0},
      {"<tMed>-</tMed>", 0},
      {"", 0},
  };
  for (const Caso& c : casos) {
    TRetConsStatServ r;
    r.Leitor.Arquivo = std::string(
                           "<retConsStatServCte versao=\"3.00\"><tpAmb>2</tpAmb>"
                           "<cStat>107</cStat>") +
                       c.tMed + "</retConsStatServCte>";
    EXPECT_TRUE(r.LerXml()) << c.tMed;
    EXPECT_EQ(r.tMed, c.lido) << c.tMed;
    EXPECT_EQ(r.cStat, 107);
    EXPECT_EQ(r.versao, "3.00");
  }
  TRetConsStatServ semGrupo;
  semGrupo.Leitor.Arquivo = "<outro><cStat>107</cStat></outro>";
  EXPECT_FALSE(semGrupo.LerXml());
  EXPECT_EQ(semGrupo.cStat, 0);
}

// The return forecast and the receipt time as other servers write them: the answer is read
// whatever their form, a date it cannot make out being no date.
TEST(StatusServicoSemServidor, DatesInOtherFormsDoNotMakeTheAnswerUnreadable) {
  const rtl::TDateTime dia = rtl::EncodeDate(2026, 12, 15);
  const rtl::TDateTime dezHoras = dia + rtl::EncodeTime(10, 30, 5, 0);
  struct Caso {
    const char* dhRetorno;
    rtl::TDateTime lido;
  } casos[] = {
      {"2026-12-15T10:30:05-03:00", dezHoras},
      {"2026-12-15T10:30:05.123Z", dezHoras},
      {"2026-12-15 10:30:05", dezHoras},
      {"15/12/2026 10:30:05", dezHoras},
      {"15/12/2026", dia},
      {"2026-12-15", dia},
      {"2026-12-15T25:99:00", dia},
      {"31/02/2026", 0},
      {"amanhã", 0},
      {"", 0},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.dhRetorno);
    TRetConsStatServ r;
    r.Leitor.Arquivo = std::string(
                           "<retConsStatServCte versao=\"3.00\"><tpAmb>2</tpAmb><cStat>108</cStat>"
                           "<xMotivo>Paralisado</xMotivo><dhRecbto>") +
                       c.dhRetorno + "</dhRecbto><tMed>5</tMed><dhRetorno>" + c.dhRetorno +
                       "</dhRetorno><xObs>Manutenção</xObs></retConsStatServCte>";
    ASSERT_TRUE(r.LerXml());
    EXPECT_EQ(r.cStat, 108);
    EXPECT_EQ(r.tMed, 5);
    EXPECT_EQ(r.xObs, "Manutenção");
    EXPECT_DOUBLE_EQ(r.dhRetorno, c.lido);
    EXPECT_DOUBLE_EQ(r.dhRecbto, c.lido);
  }
}

// The status of the other environment's service is no status of the one configured: the call
// fails saying so; an answer that leaves its environment out names no other.
TEST(StatusServicoSemServidor, TheStatusOfTheOtherEnvironmentIsNotThisOnes) {
  teste::Componente comp;
  teste::ConfigurarSemServidor(comp, "[CTe_SP_H]\nCTeStatusServico_3.00=https://127.0.0.1:1/x\n",
                               "consStatServCte_v3.00.xsd");
  comp.Conf().WebServices().SetUF("SP");
  comp.Conf().WebServices().Ambiente = fiscal::taHomologacao;
  auto s = CriarServico<teste::Roteirizado<TCTeStatusServico>>(*comp.cte);
  const auto resposta = [](const std::string& tpAmb) {
    return "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body>"
           "<cteStatusServicoCTResult><retConsStatServCte xmlns=\"http://www.portalfiscal.inf.br/"
           "cte\" versao=\"3.00\">" +
           tpAmb +
           "<verAplic>SP-3</verAplic><cStat>107</cStat><xMotivo>Serviço em Operação</xMotivo>"
           "<cUF>35</cUF></retConsStatServCte></cteStatusServicoCTResult></soap:Body>"
           "</soap:Envelope>";
  };
  s->Resposta = resposta("<tpAmb>1</tpAmb>");
  const std::string erro = teste::Erro([&] { s->Executar(); });
  EXPECT_NE(erro.find("resposta de outro ambiente (tpAmb 1, pedido 2)"), std::string::npos) << erro;
  EXPECT_NE(s->cStat, 107);
  // A long environment of accented letters is quoted whole characters only: the message stays
  // UTF-8 (the quote of ten bytes ended inside the fifth "ç").
  s->Resposta = resposta("<tpAmb>aççççççç</tpAmb>");
  const std::string longo = teste::Erro([&] { s->Executar(); });
  EXPECT_NE(longo.find("(tpAmb açççç, pedido 2)"), std::string::npos) << longo;
  EXPECT_TRUE(rtl::IsValidUtf8(longo));
  for (const char* proprio : {"<tpAmb>2</tpAmb>", ""}) {
    SCOPED_TRACE(proprio);
    s->Resposta = resposta(proprio);
    EXPECT_TRUE(s->Executar());
    EXPECT_EQ(s->cStat, 107);
  }
}

// A text of the answer that quotes markup, escaped as XML asks, stays that text: the answer was
// read with its entities expanded, so a version text quoting a status stood for the answer's
// own, and a stopped service was taken as running. An answer the server sends escaped, as text,
// and the named entities of accented letters still read as before.
TEST(StatusServicoSemServidor, MarkupQuotedInATextIsNoStatus) {
  teste::Componente comp;
  teste::ConfigurarSemServidor(comp, "[CTe_SP_H]\nCTeStatusServico_3.00=https://127.0.0.1:1/x\n",
                               "consStatServCte_v3.00.xsd");
  comp.Conf().WebServices().SetUF("SP");
  comp.Conf().WebServices().Ambiente = fiscal::taHomologacao;
  auto s = CriarServico<teste::Roteirizado<TCTeStatusServico>>(*comp.cte);
  const auto ret = [](const std::string& verAplic, const std::string& status) {
    return "<retConsStatServCte xmlns=\"http://www.portalfiscal.inf.br/cte\" versao=\"3.00\">"
           "<tpAmb>2</tpAmb><verAplic>" +
           verAplic + "</verAplic>" + status + "<cUF>35</cUF></retConsStatServCte>";
  };
  const std::string parado = "<cStat>108</cStat><xMotivo>Servi&ccedil;o Paralisado</xMotivo>";
  const std::string ativo =
      "<cStat>107</cStat><xMotivo>Servi&ccedil;o em Opera&ccedil;&atilde;o</xMotivo>";
  const struct {
    const char* nome;
    std::string resposta;
    int cStat;
    std::string verAplic;
    std::string xMotivo;
  } casos[] = {
      {"a status quoted before the answer's own",
       ret("SP-3 &lt;cStat&gt;107&lt;/cStat&gt;", parado), 108, "SP-3 <cStat>107</cStat>",
       "Serviço Paralisado"},
      {"a status quoted in a reason of no status",
       ret("SP-3", "<xMotivo>Falha &lt;cStat&gt;107&lt;/cStat&gt;</xMotivo>"), 0, "SP-3",
       "Falha <cStat>107</cStat>"},
      {"plain", ret("SP-3", ativo), 107, "SP-3", "Serviço em Operação"},
      {"sent escaped",
       fiscal::TratarEntidadesXML(
           ret("SP-3 &amp; 4", "<cStat>107</cStat><xMotivo>Em operacao</xMotivo>"), false),
       107, "SP-3 & 4", "Em operacao"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    s->Resposta =
        "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body>"
        "<cteStatusServicoCTResult>" +
        c.resposta + "</cteStatusServicoCTResult></soap:Body></soap:Envelope>";
    EXPECT_EQ(s->Executar(), c.cStat == 107);
    EXPECT_EQ(s->cStat, c.cStat);
    EXPECT_EQ(s->verAplic, c.verAplic);
    EXPECT_EQ(s->xMotivo, c.xMotivo);
  }
}

// Envelopes as other servers write them: the SOAP prefix of their choice or none, and the
// result element bare, under "ns2:" or under a prefix of their own. Each is the same answer.
TEST(StatusServicoSemServidor, TheResultIsReadUnderAnyPrefix) {
  teste::Componente comp;
  teste::ConfigurarSemServidor(comp, "[CTe_SP_H]\nCTeStatusServico_3.00=https://127.0.0.1:1/x\n",
                               "consStatServCte_v3.00.xsd");
  comp.Conf().WebServices().SetUF("SP");
  comp.Conf().WebServices().Ambiente = fiscal::taHomologacao;
  auto s = CriarServico<teste::Roteirizado<TCTeStatusServico>>(*comp.cte);
  const std::string ret =
      "<retConsStatServCte xmlns=\"http://www.portalfiscal.inf.br/cte\" versao=\"3.00\">"
      "<tpAmb>2</tpAmb><verAplic>SP-3</verAplic><cStat>107</cStat><xMotivo>Serviço em "
      "Operação</xMotivo><cUF>35</cUF></retConsStatServCte>";
  const std::string ns = "http://www.portalfiscal.inf.br/cte/wsdl/CteStatusServico";
  const auto envelope = [&](const std::string& soap, const std::string& res) {
    const std::string p = soap.empty() ? "" : soap + ":";
    const std::string decl = soap.empty() ? "xmlns" : "xmlns:" + soap;
    const std::string r = res.empty() ? "" : res + ":";
    const std::string declRes = res.empty() ? "xmlns" : "xmlns:" + res;
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><" + p + "Envelope " + decl +
           "=\"http://www.w3.org/2003/05/soap-envelope\"><" + p + "Header/><" + p + "Body><" + r +
           "cteStatusServicoCTResult " + declRes + "=\"" + ns + "\">" + ret + "</" + r +
           "cteStatusServicoCTResult></" + p + "Body></" + p + "Envelope>";
  };
  const std::pair<const char*, const char*> casos[] = {
      {"soap", ""}, {"env", ""},  {"S", ""},          {"", ""},
      {"S", "ns2"}, {"S", "ns3"}, {"soapenv", "tns"}, {"", "m"},
  };
  for (const auto& [soap, res] : casos) {
    const std::string resposta = envelope(soap, res);
    SCOPED_TRACE(resposta);
    s->Resposta = resposta;
    EXPECT_TRUE(s->Executar());
    EXPECT_EQ(s->cStat, 107);
    EXPECT_EQ(s->verAplic, "SP-3");
    EXPECT_EQ(s->xMotivo, "Serviço em Operação");
  }
  // A result element of another prefix, empty, before the filled one; and one never closed.
  s->Resposta =
      "<S:Envelope xmlns:S=\"x\"><S:Body><a:cteStatusServicoCTResult xmlns:a=\"y\"/>"
      "<b:cteStatusServicoCTResult xmlns:b=\"y\">" +
      ret + "</b:cteStatusServicoCTResult></S:Body></S:Envelope>";
  EXPECT_TRUE(s->Executar());
  s->Resposta = "<S:Envelope xmlns:S=\"x\"><S:Body><b:cteStatusServicoCTResult>" + ret;
  EXPECT_NE(teste::Erro([&] { s->Executar(); }).find("cteStatusServicoCTResult"),
            std::string::npos);

  // Many start tags of the element left open before one self-closing end: read in one pass
  // (each tag scanned again would hold the caller for hours), and no message found.
  std::string aberturas;
  for (int i = 0; i < 100000; ++i) aberturas += "<a:cteStatusServicoCTResult ";
  s->Resposta = "<S:Envelope><S:Body>" + aberturas + "/></S:Body></S:Envelope>";
  EXPECT_NE(teste::Erro([&] { s->Executar(); }).find("cteStatusServicoCTResult"),
            std::string::npos);

  // The generic sender's body, under another SOAP prefix or none.
  auto gr = CriarServico<teste::Roteirizado<TCTeEnvioWebService>>(*comp.cte);
  gr->XMLEnvio = "<msg versao=\"1.00\"/>";
  gr->URLEnvio = "https://127.0.0.1:1/ws";
  gr->SoapActionEnvio = "urn:x/qualquer";
  for (const char* soap : {"soap", "env", ""}) {
    const std::string p = *soap ? std::string(soap) + ":" : "";
    gr->Resposta = "<" + p + "Envelope><" + p + "Body><r>1</r></" + p + "Body></" + p + "Envelope>";
    SCOPED_TRACE(gr->Resposta);
    EXPECT_TRUE(gr->Executar());
    EXPECT_EQ(gr->RetWS, "<r>1</r>");
  }
}

TEST(StatusServicoSemServidor, ServicesStartOnTheStatusLayoutWithTheCTeHeader) {
  teste::Componente comp;
  TCTeStatusServico& s = comp.cte->WebServices().StatusServico();
  EXPECT_EQ(s.Layout, fiscal::LayCTeStatusServico);
  EXPECT_EQ(s.HeaderElement, "cteCabecMsg");
  EXPECT_EQ(s.BodyElement, "cteDadosMsg");
  EXPECT_EQ(s.ArqEnv, "ped-sta");
  EXPECT_EQ(s.ArqResp, "sta");
  EXPECT_EQ(s.Status, fiscal::stCTeStatusServico);
  EXPECT_EQ(&comp.cte->WebServices().ZefoCTe(), comp.cte.get());
}

}  // namespace
}  // namespace cte
