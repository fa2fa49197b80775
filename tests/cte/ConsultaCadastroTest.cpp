// The taxpayer-registry query against the simulator (its NF-e envelope, the identification
// written, the entries read) and the generic sender.
#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "SimuladorTeste.h"
#include "cte/CTeWebServices.h"
#include "cte/ConsultaCadastro.h"
#include "cte/EnvioWebService.h"
#include "cte/ZefoCTe.h"
#include "fiscal/XmlText.h"
#include "platform/rtl/DateTime.h"

namespace cte {
namespace {

constexpr char kNS_NFe[] = "http://www.portalfiscal.inf.br/nfe/wsdl/CadConsultaCadastro2";

struct ConsultaCadastro : teste::ServicoSimulado {
  TCTeConsultaCadastro& Cad() { return comp.cte->WebServices().ConsultaCadastro(); }
};

TEST_F(ConsultaCadastro, ACpfIsAskedInTheNFeEnvelopeAndItsEntryRead) {
  sim->Controlar("/estado", R"({"cadastros": {"12345678909": {"IE": "110042490114", )"
                            R"("CPF": "12345678909", "UF": "SP", "cSit": "1", "indCredNFe": "2", )"
                            R"("indCredCTe": "4", "xNome": "João da Silva & Filhos", )"
                            R"("xRegApur": "NORMAL", "CNAE": "4930202", )"
                            R"("dIniAtiv": "2001-05-02", "xLgr": "Rua A", "nro": "10", )"
                            R"("cMun": "3550308", "xMun": "SAO PAULO", "CEP": "01001000"}}})");
  Cad().SetCPF("12345678909");
  Cad().UF.clear();
  ASSERT_TRUE(Cad().Executar()) << Cad().Msg;

  // The configured state was asked and kept; the header carries its code.
  EXPECT_EQ(Cad().UF, "SP");
  EXPECT_EQ(sim->Registro(1).back()["resultado"].text, "atendido");
  const std::string& env = Cad().EnvelopeSoap;
  EXPECT_EQ(env.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?><soap12:Envelope ", 0), 0u);
  EXPECT_NE(env.find("<soap12:Header><nfeCabecMsg xmlns=\"" + std::string(kNS_NFe) +
                     "\"><cUF>35</cUF><versaoDados>2.00</versaoDados></nfeCabecMsg>"),
            std::string::npos)
      << env;
  EXPECT_NE(env.find("<soap12:Body><nfeDadosMsg xmlns=\"" + std::string(kNS_NFe) + "\">"),
            std::string::npos);
  EXPECT_NE(Cad().DadosMsg.find("<infCons><xServ>CONS-CAD</xServ><UF>SP</UF>"
                                "<CPF>12345678909</CPF></infCons>"),
            std::string::npos)
      << Cad().DadosMsg;
  const auto pedidos = sim->Servidor().Requests(1);
  ASSERT_EQ(pedidos.size(), 1u);

  EXPECT_EQ(Cad().cStat, 111);
  EXPECT_EQ(Cad().versao, "2.00");
  EXPECT_EQ(Cad().cUF, 35);
  EXPECT_GT(Cad().DhCons, 0);
  const TRetConsCad& r = Cad().RetConsCad();
  ASSERT_EQ(r.InfCad.Count(), 1u);
  const TInfCadCollectionItem& e = r.InfCad.Items(0);
  EXPECT_EQ(e.CPF, "12345678909");
  EXPECT_EQ(e.IE, "110042490114");
  EXPECT_EQ(e.cSit, 1);
  EXPECT_EQ(e.indCredCTe, 4);
  EXPECT_EQ(e.xNome, "João da Silva & Filhos");
  EXPECT_EQ(e.CNAE, 4930202);
  EXPECT_EQ(e.dIniAtiv, rtl::EncodeDate(2001, 5, 2));
  EXPECT_EQ(e.cMun, 3550308);
  EXPECT_EQ(e.CEP, 1001000);
  EXPECT_EQ(estados,
            (std::vector<fiscal::TStatusZefoCTe>{fiscal::stCTeCadastro, fiscal::stCTeIdle}));
}

TEST_F(ConsultaCadastro, AnswersWithoutEntriesAndUnknownStates) {
  // Sections for a foreign and an unknown state, so that the call reaches the authority.
  std::string ini = testsupport::ReadFile(comp.Conf().Arquivos().IniServicos());
  for (const char* uf : {"EX", "XX"})
    ini += std::string("[CTe_") + uf +
           "_H]\nCTeConsultaCadastro_2.00=" + sim->Url("CadConsultaCadastro2") + "\n";
  testsupport::WriteFile(comp.pasta / "servicos.ini", ini);
  comp.Conf().Arquivos().SetIniServicos(comp.pasta / "servicos.ini");
  // 111 without any infCad: one empty entry.
  Falha(R"({"tipo": "cStat", "servico": "CadConsultaCadastro2", "cStat": 111})");
  Cad().SetCNPJ("11222333000181");
  EXPECT_TRUE(Cad().Executar());
  ASSERT_EQ(Cad().RetConsCad().InfCad.Count(), 1u);
  EXPECT_EQ(Cad().RetConsCad().InfCad.Items(0).xNome, "");
  EXPECT_NE(Cad().DadosMsg.find("<CNPJ>11222333000181</CNPJ>"), std::string::npos);

  // Not registered: false, no exception, the authority's text.
  EXPECT_FALSE(Cad().Executar());
  EXPECT_EQ(Cad().cStat, 259);
  EXPECT_EQ(Cad().Msg, Cad().xMotivo);

  // A state outside the table: code 0 in the header, which the authority refuses.
  for (const char* uf : {"EX", "XX"}) {
    SCOPED_TRACE(uf);
    Cad().UF = uf;
    EXPECT_FALSE(Cad().Executar());
    EXPECT_NE(Cad().EnvelopeSoap.find("<cUF>0</cUF>"), std::string::npos);
    EXPECT_EQ(Cad().cStat, 409);
  }
}

// An answer that echoes another state or taxpayer than the one asked is no registry of this
// one: the call fails naming what differs, and the entries it brings are not taken as found.
// An echo of what was asked, in another letter case or with the punctuation of a formatted
// number, is this taxpayer's.
TEST_F(ConsultaCadastro, TheRegistryOfAnotherTaxpayerIsNotTakenAsTheOneAsked) {
  sim->Controlar("/estado", R"({"cadastros": {"11222333000181": {"CNPJ": "11222333000181", )"
                            R"("UF": "SP", "cSit": "1", "xNome": "Transportes Andrade"}}})");
  struct Caso {
    const char* nome;
    std::string eco;
    const char* erro;  // null: the registry is this taxpayer's
  } casos[] = {
      {"another CNPJ", R"("CNPJ": "99888777000166")", "(CNPJ 99888777000166, pedido"},
      {"another state", R"("UF": "RJ")", "(UF RJ, pedida SP)"},
      {"the CNPJ asked", R"("CNPJ": "11222333000181")", nullptr},
      {"the CNPJ asked, formatted", R"("CNPJ": "11.222.333/0001-81")", nullptr},
      {"the state asked, in lower case", R"("UF": "sp")", nullptr},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nome);
    Falha(R"({"tipo": "outro_contribuinte", "servico": "CadConsultaCadastro2", )" + caso.eco + "}");
    Cad().SetCNPJ("11222333000181");
    Cad().UF = "SP";
    if (caso.erro) {
      const std::string erro = Erro([&] { Cad().Executar(); });
      EXPECT_NE(erro.find(std::string("resposta de outro contribuinte ") + caso.erro),
                std::string::npos)
          << erro;
      EXPECT_NE(Cad().cStat, 111);
    } else {
      EXPECT_TRUE(Cad().Executar()) << Cad().Msg;
      EXPECT_EQ(Cad().RetConsCad().InfCad.Items(0).xNome, "Transportes Andrade");
    }
  }
}

// A text of the answer that quotes markup, escaped as XML asks, stays that text: the answer was
// read with its entities expanded, so a refusal whose version text quoted a status of a registry
// found was taken as one. An answer the server sends escaped, as text, is still read.
TEST(ConsultaCadastroSemServidor, MarkupQuotedInATextIsNoStatus) {
  teste::Componente comp;
  teste::ConfigurarSemServidor(comp, "[CTe_SP_H]\nCTeConsultaCadastro_2.00=https://127.0.0.1:1/x\n",
                               "consCad_v2.00.xsd");
  comp.Conf().WebServices().SetUF("SP");
  comp.Conf().WebServices().Ambiente = fiscal::taHomologacao;
  auto s = CriarServico<teste::Roteirizado<TCTeConsultaCadastro>>(*comp.cte);
  const auto ret = [](const std::string& verAplic, const std::string& status,
                      const std::string& entrada) {
    return "<retConsCad xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"2.00\"><infCons>"
           "<verAplic>" +
           verAplic + "</verAplic>" + status +
           "<UF>SP</UF><CNPJ>11222333000181</CNPJ><cUF>35</cUF>" + entrada +
           "</infCons></retConsCad>";
  };
  const std::string entrada =
      "<infCad><IE>110042490114</IE><CNPJ>11222333000181</CNPJ><UF>SP</UF><cSit>1</cSit>"
      "<xNome>Transportes A &amp;amp; B</xNome></infCad>";
  const struct {
    const char* nome;
    std::string resposta;
    int cStat;
    std::string xNome;
  } casos[] = {
      {"a refusal quoting a registry found",
       ret("SP &lt;cStat&gt;111&lt;/cStat&gt;", "<cStat>259</cStat><xMotivo>Rejeição</xMotivo>",
           ""),
       259, ""},
      {"a registry whose name holds an escape", ret("SP", "<cStat>111</cStat>", entrada), 111,
       "Transportes A &amp; B"},
      {"a registry sent escaped",
       fiscal::TratarEntidadesXML(ret("SP", "<cStat>111</cStat>", entrada), false), 111,
       "Transportes A &amp; B"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    s->SetCNPJ("11222333000181");
    s->UF = "SP";
    s->Resposta =
        "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body>"
        "<consultaCadastro2Result>" +
        c.resposta + "</consultaCadastro2Result></soap:Body></soap:Envelope>";
    EXPECT_EQ(s->Executar(), c.cStat == 111) << s->Msg;
    EXPECT_EQ(s->cStat, c.cStat);
    ASSERT_EQ(s->RetConsCad().InfCad.Count(), 1u);
    EXPECT_EQ(s->RetConsCad().InfCad.Items(0).xNome, c.xNome);
  }
}

TEST(ConsultaCadastroSemServidor, OneIdentificationAtATime) {
  teste::Componente comp;
  TCTeConsultaCadastro& c = comp.cte->WebServices().ConsultaCadastro();
  c.SetCNPJ("11222333000181");
  c.SetIE("110042490114");
  EXPECT_EQ(c.IE(), "110042490114");
  EXPECT_EQ(c.CNPJ(), "");
  c.SetCPF("12345678909");
  EXPECT_EQ(c.IE(), "");
  EXPECT_EQ(c.CPF(), "12345678909");
  c.SetCNPJ("");
  EXPECT_EQ(c.CPF(), "12345678909");

  struct Caso {
    const char *ie, *cnpj, *cpf, *escrito;
  } casos[] = {
      {"110042490114", "11222333000181", "", "<IE>110042490114</IE>"},
      {"", "11222333000181", "12345678909", "<CNPJ>11222333000181</CNPJ>"},
      {"", "", "12345678909", "<CPF>12345678909</CPF>"},
      {"", "", "", "<UF>SP</UF></infCons>"},
  };
  for (const Caso& k : casos) {
    TConsCad w;
    w.UF = "SP";
    w.IE = k.ie;
    w.CNPJ = k.cnpj;
    w.CPF = k.cpf;
    w.Versao = "2.00";
    w.GerarXML();
    EXPECT_NE(w.Gerador.ArquivoFormatoXML.find(k.escrito), std::string::npos)
        << w.Gerador.ArquivoFormatoXML;
  }

  TRetConsCad semInfCons;
  semInfCons.Leitor.Arquivo = "<retConsCad versao=\"2.00\"><cStat>111</cStat></retConsCad>";
  EXPECT_FALSE(semInfCons.LerXML());
  EXPECT_EQ(semInfCons.InfCad.Count(), 0u);

  // A hostile count of entries is read only up to the bound.
  std::string muitos = "<retConsCad versao=\"2.00\"><infCons><cStat>112</cStat>";
  for (size_t i = 0; i < kMaxInfCad + 5; ++i) muitos += "<infCad><IE>1</IE></infCad>";
  TRetConsCad r;
  r.Leitor.Arquivo = muitos + "</infCons></retConsCad>";
  EXPECT_TRUE(r.LerXML());
  EXPECT_EQ(r.InfCad.Count(), kMaxInfCad);
}

// Rows as the states' registries write them: dates in the Brazilian form, with a time, bare
// or unreadable, and rows without an address. Every row is read; an unreadable date is none.
TEST(ConsultaCadastroSemServidor, RowsWithDatesInOtherFormsAreAllRead) {
  struct Linha {
    const char* dIniAtiv;
    rtl::TDateTime lido;
  } linhas[] = {
      {"2010-03-15", rtl::EncodeDate(2010, 3, 15)},
      {"15/03/2010", rtl::EncodeDate(2010, 3, 15)},
      {"2010-03-15T00:00:00-03:00", rtl::EncodeDate(2010, 3, 15)},
      {"", 0},
      {"15.03.2010", 0},
      {"30/02/2010", 0},
  };
  std::string texto =
      "<retConsCad xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"2.00\"><infCons>"
      "<verAplic>SP</verAplic><cStat>112</cStat><xMotivo>Consulta cadastro com mais de uma "
      "ocorrência</xMotivo><UF>SP</UF><CNPJ>11222333000181</CNPJ><dhCons>15/12/2026 10:00:00"
      "</dhCons><cUF>35</cUF>";
  for (size_t i = 0; i < std::size(linhas); ++i)
    texto += "<infCad><IE>11004249011" + std::to_string(i) + "</IE><UF>SP</UF><cSit>1</cSit>" +
             "<xNome>Transportes Ltda</xNome><dIniAtiv>" + linhas[i].dIniAtiv +
             "</dIniAtiv><dUltSit>" + linhas[i].dIniAtiv + "</dUltSit>" +
             (i % 2 ? "" : "<ender><xLgr>Rua A</xLgr><CEP>01001000</CEP></ender>") + "</infCad>";
  TRetConsCad r;
  r.Leitor.Arquivo = texto + "</infCons></retConsCad>";
  ASSERT_TRUE(r.LerXML());
  EXPECT_EQ(r.cStat, 112);
  EXPECT_DOUBLE_EQ(r.dhCons, rtl::EncodeDate(2026, 12, 15) + rtl::EncodeTime(10, 0, 0, 0));
  ASSERT_EQ(r.InfCad.Count(), std::size(linhas));
  for (size_t i = 0; i < std::size(linhas); ++i) {
    SCOPED_TRACE(linhas[i].dIniAtiv);
    const TInfCadCollectionItem& c = r.InfCad.Items(i);
    EXPECT_EQ(c.IE, "11004249011" + std::to_string(i));
    EXPECT_EQ(c.xNome, "Transportes Ltda");
    EXPECT_DOUBLE_EQ(c.dIniAtiv, linhas[i].lido);
    EXPECT_DOUBLE_EQ(c.dUltSit, linhas[i].lido);
    EXPECT_EQ(c.CEP, i % 2 ? 0 : 1001000);
  }
}

// The identification the answer repeats is the one of infCons itself: asked by CNPJ, the answer
// has no IE of its own, and the first establishment's IE (or CNPJ, asked by IE) is not it; nor is
// a missing state of infCons the first establishment's. Also under a namespace prefix, with
// the entries declaring their namespace again, and with infCons's fields after its entries.
TEST(ConsultaCadastroSemServidor, TheAnswersOwnIdentificationIsNotTakenFromItsEntries) {
  struct Caso {
    const char* nome;
    std::string identificacao;  // infCons's own, before dhCons
    bool comUF;
    std::string ie, cnpj, cpf, uf;
  } casos[] = {
      {"by CNPJ", "<CNPJ>11222333000181</CNPJ>", true, "", "11222333000181", "", "SP"},
      {"by IE", "<IE>110042490114</IE>", true, "110042490114", "", "", "SP"},
      {"by CPF", "<CPF>12345678909</CPF>", true, "", "", "12345678909", "SP"},
      {"no identification, no state", "", false, "", "", "", ""},
  };
  const std::string kNFe = "http://www.portalfiscal.inf.br/nfe";
  for (const auto& [ns, atributos] : {std::pair<std::string, std::string>{"", ""},
                                      {"ns2:", ""},
                                      {"", " xmlns=\"" + kNFe + "\""}}) {
    for (const bool entradasPrimeiro : {false, true}) {
      for (const Caso& k : casos) {
        SCOPED_TRACE(ns + atributos + k.nome + (entradasPrimeiro ? ", entries first" : ""));
        const std::string n = ns;
        auto el = [&n](const std::string& tag, const std::string& v) {
          return "<" + n + tag + ">" + v + "</" + n + tag + ">";
        };
        std::string proprios = el("verAplic", "SP") + el("cStat", "112") +
                               el("xMotivo", "Consulta cadastro com mais de uma ocorrência") +
                               (k.comUF ? el("UF", "SP") : "");
        std::string id = k.identificacao;
        if (!n.empty() && !id.empty()) {
          id.insert(id.rfind("</") + 2, n);
          id.insert(1, n);
        }
        proprios += id + el("dhCons", "2026-12-15T10:00:00-03:00") + el("cUF", "35");
        std::string entradas;
        for (const char* ie : {"110042490115", "110042490116"})
          entradas += "<" + n + "infCad" + atributos + ">" + el("IE", ie) +
                      el("CNPJ", "99888777000100") + el("CPF", "98765432100") + el("UF", "MG") +
                      el("cSit", "1") + el("xNome", "Filial Ltda") + "</" + n + "infCad>";
        TRetConsCad r;
        r.Leitor.Arquivo = "<" + n + "retConsCad xmlns" + (n.empty() ? "" : ":ns2") +
                           "=\"http://www.portalfiscal.inf.br/nfe\" versao=\"2.00\"><" + n +
                           "infCons>" +
                           (entradasPrimeiro ? entradas + proprios : proprios + entradas) + "</" +
                           n + "infCons></" + n + "retConsCad>";
        ASSERT_TRUE(r.LerXML());
        EXPECT_EQ(r.cStat, 112);
        EXPECT_EQ(r.cUF, 35);
        EXPECT_EQ(r.IE, k.ie);
        EXPECT_EQ(r.CNPJ, k.cnpj);
        EXPECT_EQ(r.CPF, k.cpf);
        EXPECT_EQ(r.UF, k.uf);
        ASSERT_EQ(r.InfCad.Count(), 2u);
        EXPECT_EQ(r.InfCad.Items(0).IE, "110042490115");
        EXPECT_EQ(r.InfCad.Items(1).IE, "110042490116");
        EXPECT_EQ(r.InfCad.Items(1).CNPJ, "99888777000100");
        EXPECT_EQ(r.InfCad.Items(1).UF, "MG");
      }
    }
  }
}

TEST_F(ConsultaCadastro, TheGenericSenderPostsAMessageAndReturnsTheBody) {
  // A server of its own that answers one fixed envelope, on the simulator's certificate.
  testsupport::HttpsServerOptions o;
  o.cert = sim->Pasta() + "/srv.crt";
  o.key = sim->Pasta() + "/srv.key";
  o.ca = teste::PastaPki() + "/ca.crt";
  o.answers = {
      R"({"body": "<?xml version=\"1.0\"?><soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body><qualquerResult xmlns=\"urn:x\"><ret versao=\"9.99\"><cStat>1</cStat></ret></qualquerResult></soap:Body></soap:Envelope>"})"};
  testsupport::HttpsServer servidor(o);

  TCTeEnvioWebService& g = comp.cte->WebServices().EnvioWebService();
  g.XMLEnvio = "<msg xmlns=\"urn:m\" versao=\"4.01\"><a>1</a></msg>";
  g.URLEnvio = servidor.Url("/qualquer");
  g.SoapActionEnvio = "urn:x/qualquer";
  ASSERT_TRUE(g.Executar());
  EXPECT_EQ(g.Versao, "4.01");
  EXPECT_EQ(g.RetWS,
            "<qualquerResult xmlns=\"urn:x\"><ret versao=\"9.99\"><cStat>1</cStat></ret>"
            "</qualquerResult>");
  const auto pedidos = servidor.Requests(1);
  ASSERT_EQ(pedidos.size(), 1u);
  EXPECT_NE(pedidos[0].body.find("<cteCabecMsg xmlns=\"urn:x/qualquer\"><cUF>35</cUF>"
                                 "<versaoDados>4.01</versaoDados></cteCabecMsg>"),
            std::string::npos)
      << pedidos[0].body;
  EXPECT_NE(pedidos[0].body.find("<cteDadosMsg xmlns=\"urn:x/qualquer\">" + g.XMLEnvio +
                                 "</cteDadosMsg>"),
            std::string::npos);
  EXPECT_NE(
      (pedidos[0].Header("Content-Type") + pedidos[0].Header("SOAPAction")).find("urn:x/qualquer"),
      std::string::npos);
  // Nothing saved, whatever the switches say.
  EXPECT_TRUE(Arquivos(comp.pasta.Path()).empty());

  // A dead address: the action named in the error.
  g.URLEnvio = "https://127.0.0.1:1/ws";
  const std::string erro = Erro([&] { g.Executar(); });
  EXPECT_EQ(erro.rfind("WebService: urn:x/qualquer\r\n- Inativo ou Inoperante tente novamente.", 0),
            0u)
      << erro;
}

}  // namespace
}  // namespace cte
