// Voiding number ranges against the simulator: the signed request and the processed pair judged
// by the official schemas and xmlsec1; the writer and the readers without a server.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "SimuladorTeste.h"
#include "cte/CTeWebServices.h"
#include "cte/Inutilizacao.h"
#include "cte/ZefoCTe.h"
#include "fiscal/XmlText.h"
#include "platform/files/FileUtil.h"
#include "platform/rtl/Exception.h"

namespace cte {
namespace {

using teste::AssinaturaConfere;
using teste::ValidaNoSchema;

constexpr char kCNPJ[] = "11222333000181";
constexpr char kJustificativa[] = "Numeracao pulada por falha no sistema";

struct Inutilizacao : teste::ServicoSimulado {
  TCTeInutilizacao& Inu() { return comp.cte->WebServices().Inutilizacao(); }
  // Voids 5 to 5 of series 2 while the authority refuses it (682); the error raised.
  std::string Recusada() {
    Falha(R"({"tipo": "cStat", "servico": "CteInutilizacao", "cStat": 682})");
    return Erro(
        [&] { comp.cte->WebServices().Inutiliza(kCNPJ, kJustificativa, 2026, 57, 2, 5, 5); });
  }
};

TEST_F(Inutilizacao, AVoidedRangeIsSignedSentAndItsPairSaved) {
  comp.Conf().Geral().Salvar = true;
  ASSERT_TRUE(comp.cte->Inutilizar("11.222.333/0001-81", kJustificativa, 2018, 1, 10, 12));

  TCTeInutilizacao& s = Inu();
  // "ID", state 35, the CNPJ, model 57, series 001 and both numbers in nine digits.
  EXPECT_EQ(s.ID,
            "ID3511222333000181570010000000100000000"
            "12");
  EXPECT_EQ(s.ID.size(), 41u);
  EXPECT_EQ(s.cStat, 102);
  EXPECT_EQ(s.xMotivo, "Inutilização de número homologado");
  EXPECT_EQ(s.Msg, s.xMotivo);
  EXPECT_EQ(s.versao, "3.00");
  EXPECT_EQ(s.TpAmb, fiscal::taHomologacao);
  EXPECT_EQ(s.cUF, 35);
  EXPECT_EQ(s.Protocolo.size(), 15u);
  EXPECT_GT(s.dhRecbto, 0);
  EXPECT_EQ(sim->Registro(1).back()["resultado"].text, "atendido");
  EXPECT_EQ(estados,
            (std::vector<fiscal::TStatusZefoCTe>{fiscal::stCTeInutilizacao, fiscal::stCTeIdle}));

  // The request as sent: schema, signature, the year in two digits.
  const std::string digitos = s.ID.substr(2);
  const std::string pasta = files::CaminhoComBarra(s.PastaInutilizacao());
  const std::string pedido = testsupport::ReadFile(pasta + digitos + "-ped-inu.xml");
  std::string saida;
  EXPECT_TRUE(ValidaNoSchema(pedido, "inutCTe_v3.00.xsd", saida)) << saida;
  EXPECT_TRUE(AssinaturaConfere(pedido, "infInut", saida)) << saida;
  EXPECT_NE(pedido.find("<ano>18</ano>"), std::string::npos);
  EXPECT_NE(pedido.find("<xJust>" + std::string(kJustificativa) + "</xJust>"), std::string::npos);
  // Saved twice with the general switch on: in the service folder too.
  EXPECT_EQ(testsupport::ReadFile(comp.pasta.File("docs/" + digitos + "-ped-inu.xml")), pedido);
  EXPECT_FALSE(testsupport::ReadFile(pasta + digitos + "-inu.xml").empty());

  // The pair: its own schema, the request's signature still verifies inside it.
  EXPECT_EQ(s.NomeArquivo, pasta + digitos + "-procInutCTe.xml");
  const std::string par = testsupport::ReadFile(s.NomeArquivo);
  EXPECT_EQ(par, s.XML_procInutCTe);
  EXPECT_TRUE(ValidaNoSchema(par, "procInutCTe_v3.00.xsd", saida)) << saida;
  EXPECT_TRUE(AssinaturaConfere(par, "infInut", saida)) << saida;

  // The pair read back, as the inutilização report reads it.
  TinutCTe& lido = comp.cte->InutCTe();
  ASSERT_TRUE(lido.LerXML(s.NomeArquivo));
  EXPECT_EQ(lido.ID, s.ID);
  EXPECT_EQ(lido.ano, 18);
  EXPECT_EQ(lido.CNPJ, kCNPJ);
  EXPECT_EQ(lido.modelo, 57);
  EXPECT_EQ(lido.serie, 1);
  EXPECT_EQ(lido.nCTIni, 10);
  EXPECT_EQ(lido.nCTFin, 12);
  EXPECT_EQ(lido.xJust, kJustificativa);
  EXPECT_EQ(lido.signature.URI, "#" + s.ID);
  EXPECT_FALSE(lido.signature.X509Certificate.empty());
  EXPECT_EQ(lido.RetInutCTe.cStat, 102);
  EXPECT_EQ(lido.RetInutCTe.nProt, s.Protocolo);
  EXPECT_EQ(lido.RetInutCTe.nCTFin, 12);
  EXPECT_EQ(lido.RetInutCTe.xJust, kJustificativa);

  // The same range again: the authority refuses it, and the component raises its text.
  const std::string erro =
      Erro([&] { comp.cte->Inutilizar(kCNPJ, kJustificativa, 18, 1, 11, 11); });
  EXPECT_EQ(erro, "Rejeição: Uma numeração da faixa já está inutilizada na Base de dados da SEFAZ");
  EXPECT_EQ(Inu().cStat, 256);
}

TEST_F(Inutilizacao, Status682SavesThePairButFails) {
  Falha(R"({"tipo": "cStat", "servico": "CteInutilizacao", "cStat": 682,)"
        R"( "xMotivo": "Rejeição: Inutilização em duplicidade com nProt"})");
  const std::string erro =
      Erro([&] { comp.cte->WebServices().Inutiliza(kCNPJ, kJustificativa, 2026, 57, 2, 5, 5); });
  EXPECT_EQ(erro, "Rejeição: Inutilização em duplicidade com nProt");
  EXPECT_EQ(log.back(), "ERRO: " + erro);
  EXPECT_EQ(Inu().cStat, 682);
  ASSERT_FALSE(Inu().NomeArquivo.empty());
  EXPECT_EQ(testsupport::ReadFile(Inu().NomeArquivo), Inu().XML_procInutCTe);
  EXPECT_NE(Inu().XML_procInutCTe.find("<cStat>682</cStat>"), std::string::npos);

  // Handled by the log: Executar's own answer is false.
  tratar = true;
  Falha(R"({"tipo": "cStat", "servico": "CteInutilizacao", "cStat": 682})");
  EXPECT_FALSE(Inu().Executar());
}

// The authority's record that a range was voided, kept under the pair's name, is not replaced by
// a later refusal of the same range, also when its answer was written under a namespace prefix
// ("<ns2:cStat>102</ns2:cStat>", as some authorities write every element): the status was looked
// for by its plain tag only, so the record was overwritten. A status inside a comment or a CDATA
// section is no record's: the first status written anywhere was taken, so a record holding a
// commented-out 102 was kept in place of the new one, and one holding a commented-out refusal
// before its 102 was overwritten.
TEST_F(Inutilizacao, AVoidedRecordWrittenUnderAPrefixIsNotReplacedByARefusal) {
  Recusada();
  const std::string nome = Inu().NomeArquivo;
  ASSERT_FALSE(nome.empty());
  const std::string ns = "http://www.portalfiscal.inf.br/cte";
  const auto par = [&](const std::string& p, const std::string& cStat) {
    const std::string q = p.empty() ? "" : p + ":";
    const std::string decl =
        p.empty() ? " xmlns=\"" + ns + "\"" : " xmlns:" + p + "=\"" + ns + "\"";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><procInutCTe versao=\"3.00\" xmlns=\"" + ns +
           "\"><inutCTe versao=\"3.00\"><infInut Id=\"ID1\"><tpAmb>2</tpAmb></infInut></inutCTe><" +
           q + "retInutCTe" + decl + " versao=\"3.00\"><" + q + "infInut><" + q + "tpAmb>2</" + q +
           "tpAmb><" + q + "cStat>" + cStat + "</" + q + "cStat><" + q + "nProt>135260000000001</" +
           q + "nProt></" + q + "infInut></" + q + "retInutCTe></procInutCTe>";
  };
  const auto antesDaResposta = [](std::string par, const std::string& texto) {
    return par.insert(par.find("<retInutCTe"), texto);
  };
  const struct {
    const char* caso;
    std::string guardado;
    bool mantido;
  } casos[] = {
      {"voided, plain", par("", "102"), true},
      {"voided, under ns2", par("ns2", "102"), true},
      {"voided, under cte", par("cte", "102"), true},
      {"refused, under ns2", par("ns2", "682"), false},
      // Another writer's form of the same tags, blanks in front of their '>'.
      {"voided, blanks before '>'",
       std::regex_replace(par("", "102"), std::regex("(</?cStat)>"), "$1\t>"), true},
      // A status commented out, or quoted as text in a CDATA section, is none.
      {"refused, a voided status commented out before",
       antesDaResposta(par("", "682"), "<!-- <cStat>102</cStat> -->"), false},
      {"voided, a refused status commented out before",
       antesDaResposta(par("", "102"), "<!--<retInutCTe><infInut><cStat>682</cStat>-->"), true},
      {"refused, a voided status quoted in CDATA before",
       antesDaResposta(par("", "682"), "<![CDATA[<cStat>102</cStat>]]>"), false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.caso);
    testsupport::WriteFile(nome, c.guardado);
    Recusada();
    EXPECT_EQ(testsupport::ReadFile(nome) == c.guardado, c.mantido);
  }
}

// With the log handler taking the failures, the component's voiding answered true whatever
// happened: a range the authority refused read as voided. It answers what the authority said.
TEST_F(Inutilizacao, AFailureTheLogTakesIsNoVoiding) {
  tratar = true;
  EXPECT_TRUE(comp.cte->Inutilizar(kCNPJ, kJustificativa, 26, 3, 40, 41));
  const struct {
    const char* caso;
    const char* falha;  // of the simulator; null for none
    int ini, fin;
  } casos[] = {
      {"refused as already voided", nullptr, 40, 41},
      {"refused, 682", R"({"tipo": "cStat", "servico": "CteInutilizacao", "cStat": 682})", 50, 51},
      {"no answer", R"({"tipo": "http500", "servico": "CteInutilizacao"})", 60, 61},
      {"refused before it goes", nullptr, 71, 70},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.caso);
    if (c.falha != nullptr) Falha(c.falha);
    EXPECT_FALSE(comp.cte->Inutilizar(kCNPJ, kJustificativa, 26, 3, c.ini, c.fin));
  }
  EXPECT_TRUE(comp.cte->Inutilizar(kCNPJ, kJustificativa, 26, 3, 80, 80));
}

TEST_F(Inutilizacao, APipeUnderThePairsNameIsNoRecordToKeepNorAPlaceToSaveIt) {
  Recusada();
  const std::string nome = Inu().NomeArquivo;
  ASSERT_FALSE(nome.empty());
  // The pipe has a writer, so that it opens for reading at once and then waits for data.
  std::filesystem::remove(nome);
  ASSERT_EQ(mkfifo(nome.c_str(), 0600), 0);
  const int escritor = ::open(nome.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(escritor, 0);
  const std::string erro = Recusada();
  ::close(escritor);
  EXPECT_NE(erro.find("Erro ao salvar."), std::string::npos) << erro;
  EXPECT_NE(erro.find(nome), std::string::npos) << erro;
  EXPECT_TRUE(std::filesystem::is_fifo(nome));
}

TEST_F(Inutilizacao, InputsAreRefusedBeforeAnythingIsSent) {
  struct Caso {
    const char* nome;
    std::string cnpj, justificativa;
    int modelo;
    std::string erro;
  } casos[] = {
      {"invalid CNPJ", "11.222.333/0001-82", kJustificativa, 57, "CNPJ: 11222333000182, inválido."},
      {"no CNPJ", "", kJustificativa, 57, "CNPJ: , inválido."},
      {"14 characters after trimming", kCNPJ, "               abcdefghijklmn   ", 57,
       "A Justificativa para Inutilização de numeração do Conhecimento Eletronico deve ter no "
       "minimo 15 caracteres"},
      {"15 typed, 12 once the request collapses its blanks", kCNPJ, "Valor    errado", 57,
       "A Justificativa para Inutilização de numeração do Conhecimento Eletronico deve ter no "
       "minimo 15 caracteres"},
      {"blank justification", kCNPJ, "   ", 57,
       "Informar uma Justificativa para Inutilização de numeração do Conhecimento Eletronico"},
      {"model 55", kCNPJ, kJustificativa, 55, "Modelo Inválido: 55"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    EXPECT_EQ(Erro([&] {
                comp.cte->WebServices().Inutiliza(c.cnpj, c.justificativa, 26, c.modelo, 1, 1, 2);
              }),
              c.erro);
  }
  EXPECT_TRUE(sim->Registro().empty());
  // Fifteen characters, counted as characters, pass.
  Inu().SetJustificativa("ÇÃÕÉÍÓÚçãõéíóúà");
  EXPECT_EQ(Inu().Justificativa(), "ÇÃÕÉÍÓÚçãõéíóúà");
}

// A range the layout cannot hold was signed and sent, and only the authority's refusal told
// the operator; it is refused with its own text before anything is signed or sent, whoever
// calls.
TEST_F(Inutilizacao, ARangeOutsideTheLayoutIsRefusedBeforeAnythingIsSent) {
  const std::string longa(256, 'j');
  struct Caso {
    const char* nome;
    int ano, serie, ini, fin;
    std::string justificativa;
    std::string erro;
  } casos[] = {
      {"backwards", 26, 1, 9, 3, kJustificativa, "O numero final não pode ser menor que o inicial"},
      {"first number zero", 26, 1, 0, 3, kJustificativa, "Número Inicial Inválido: 0"},
      {"first number negative", 26, 1, -4, 3, kJustificativa, "Número Inicial Inválido: -4"},
      {"last number of ten digits", 26, 1, 1, 1000000000, kJustificativa,
       "Número Final Inválido: 1000000000"},
      {"last number negative", 26, 1, 1, -1, kJustificativa, "Número Final Inválido: -1"},
      {"series negative", 26, -1, 1, 2, kJustificativa, "Série Inválida: -1"},
      {"series of four digits", 26, 1000, 1, 2, kJustificativa, "Série Inválida: 1000"},
      {"year of three digits", 126, 1, 1, 2, kJustificativa, "Ano Inválido: 126"},
      {"year negative", -1, 1, 1, 2, kJustificativa, "Ano Inválido: -1"},
      {"year 2000", 2000, 1, 1, 2, kJustificativa, "Ano Inválido: 2000"},
      {"year 2100", 2100, 1, 1, 2, kJustificativa, "Ano Inválido: 2100"},
      {"justification of 256 characters", 26, 1, 1, 2, longa,
       "A Justificativa para Inutilização de numeração do Conhecimento Eletronico deve ter no "
       "maximo 255 caracteres"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    EXPECT_EQ(Erro([&] {
                comp.cte->WebServices().Inutiliza(kCNPJ, c.justificativa, c.ano, 57, c.serie, c.ini,
                                                  c.fin);
              }),
              c.erro);
    // Through the component too.
    EXPECT_EQ(
        Erro([&] { comp.cte->Inutilizar(kCNPJ, c.justificativa, c.ano, c.serie, c.ini, c.fin); }),
        c.erro);
  }
  // A justification taken by the log handler is no licence to send the range: the service
  // itself refuses it and answers false.
  tratar = true;
  Inu().Ano = 26;
  Inu().Serie = 1;
  Inu().NumeroInicial = 9;
  Inu().NumeroFinal = 3;
  Inu().SetJustificativa(kJustificativa);
  EXPECT_FALSE(Inu().Executar());
  EXPECT_EQ(Inu().Msg, "O numero final não pode ser menor que o inicial");
  EXPECT_EQ(log.back(), "ERRO: O numero final não pode ser menor que o inicial");
  Inu().NumeroFinal = 9;
  Inu().SetJustificativa(longa);
  EXPECT_FALSE(Inu().Executar());
  EXPECT_TRUE(sim->Registro().empty());
  EXPECT_TRUE(estados.empty());

  // The edges the layout holds go out: 255 characters counted as characters, not bytes.
  tratar = false;
  const std::string justa = [] {
    std::string j;
    for (int i = 0; i < 255; ++i) j += "ç";
    return j;
  }();
  Erro([&] {
    comp.cte->WebServices().Inutiliza(kCNPJ, justa, 2099, 57, 999, 999999999, 999999999);
  });
  Erro([&] { comp.cte->WebServices().Inutiliza(kCNPJ, kJustificativa, 0, 57, 0, 1, 1); });
  EXPECT_EQ(sim->Registro(2).size(), 2u);
}

// ---- without a server ----

TEST(InutilizacaoSemServidor, TheWriterBuildsTheIdAndReportsItsAlerts) {
  struct Caso {
    int cUF, ano, ini, fin;
    std::string cnpj;
    int anoEscrito;
    size_t alertas;
  } casos[] = {
      {35, 2018, 1, 2, kCNPJ, 18, 0},
      {35, 18, 1, 2, kCNPJ, 18, 0},
      {99, 26, 1, 2, kCNPJ, 26, 1},
      {35, 26, 5, 2, kCNPJ, 26, 1},
      {35, 26, 1, 2, "11222333000182", 26, 1},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(std::to_string(c.cUF) + " " + std::to_string(c.ano) + " " + c.cnpj);
    TinutCTe i;
    i.cUF = c.cUF;
    i.ano = c.ano;
    i.CNPJ = c.cnpj;
    i.modelo = 67;
    i.serie = 3;
    i.nCTIni = c.ini;
    i.nCTFin = c.fin;
    i.xJust = "Linha um\r\nlinha   dois & tres";
    i.Versao = "3.00";
    EXPECT_EQ(i.GerarXML(), c.alertas == 0) << i.Gerador.ListaDeAlertas.Text();
    EXPECT_EQ(i.Gerador.ListaDeAlertas.Count(), c.alertas);
    EXPECT_EQ(i.ano, c.anoEscrito);
    EXPECT_EQ(i.ID.size(), 41u);
    const std::string& x = i.Gerador.ArquivoFormatoXML;
    EXPECT_NE(x.find("<ano>" + std::to_string(c.anoEscrito) + "</ano>"), std::string::npos);
    EXPECT_NE(x.find("<xJust>Linha um;linha dois &amp; tres</xJust>"), std::string::npos) << x;
  }
  // A short CNPJ makes a short ID, reported.
  TinutCTe curto;
  curto.CNPJ = "123";
  curto.cUF = 35;
  curto.xJust = kJustificativa;
  EXPECT_FALSE(curto.GerarXML());
  EXPECT_NE(curto.Gerador.ListaDeAlertas.Text().find("ID de inutilização inválido"),
            std::string::npos);
}

TEST(InutilizacaoSemServidor, TheAnswerReaderTakesTheRangeOnlyWhenVoided) {
  const std::string corpo =
      "<tpAmb>2</tpAmb><verAplic>V</verAplic><cStat>%d</cStat><xMotivo>M</xMotivo><cUF>35</cUF>"
      "<ano>18</ano><CNPJ>11222333000181</CNPJ><mod>57</mod><serie>1</serie><nCTIni>1</nCTIni>"
      "<nCTFin>2</nCTFin><dhRecbto>2026-12-12T10:00:00-03:00</dhRecbto><nProt>1</nProt>";
  for (int cStat : {102, 241}) {
    std::string c = corpo;
    c.replace(c.find("%d"), 2, std::to_string(cStat));
    TRetInutCTe r;
    r.Leitor.Arquivo = "<retInutCTe versao=\"3.00\"><infInut>" + c + "</infInut></retInutCTe>";
    ASSERT_TRUE(r.LerXml());
    EXPECT_EQ(r.versao, "3.00");
    EXPECT_EQ(r.cStat, cStat);
    EXPECT_EQ(r.nCTFin, cStat == 102 ? 2 : 0);
    EXPECT_EQ(r.nProt, cStat == 102 ? "1" : "");
  }
  TRetInutCTe nada;
  nada.Leitor.Arquivo = "<outro/>";
  EXPECT_FALSE(nada.LerXml());
  // A text holding no voiding, read after one that held one, leaves none.
  TinutCTe i;
  ASSERT_TRUE(i.LerXMLFromString(
      "<procInutCTe versao=\"3.00\"><inutCTe versao=\"3.00\"><infInut "
      "Id=\"ID351122233300018157001000000010000000020\"><tpAmb>2</tpAmb><cUF>35</cUF>"
      "<nCTIni>10</nCTIni><nCTFin>20</nCTFin><xJust>" +
      std::string(kJustificativa) +
      "</xJust></infInut><Signature><SignatureValue>c2ln</SignatureValue></Signature></inutCTe>"
      "<retInutCTe versao=\"3.00\"><infInut>" +
      [&] {
        std::string c = corpo;
        return c.replace(c.find("%d"), 2, "102");
      }() +
      "</infInut></retInutCTe></procInutCTe>"));
  EXPECT_EQ(i.RetInutCTe.nProt, "1");
  EXPECT_FALSE(i.LerXMLFromString("<outro/>"));
  EXPECT_EQ(i.ID, "");
  EXPECT_EQ(i.nCTIni, 0);
  EXPECT_EQ(i.xJust, "");
  EXPECT_EQ(i.Versao, "");
  EXPECT_EQ(i.signature.SignatureValue, "");
  EXPECT_EQ(i.RetInutCTe.nProt, "");
  EXPECT_EQ(i.RetInutCTe.nCTFin, 0);
  EXPECT_THROW(i.LerXML("/nonexistent/x.xml"), rtl::EInOutError);
  // A name that opens but fails when read (a folder; a file whose first page reads as an I/O
  // error) raises too instead of reading as an empty message.
  EXPECT_THROW(i.LerXML(std::filesystem::temp_directory_path().string()), rtl::EInOutError);
  EXPECT_THROW(LerArquivoMensagem("/proc/self/mem"), rtl::EInOutError);
}

TEST(InutilizacaoSemServidor, ASignedRequestReadIsWrittenAgainUnderAReferenceToItself) {
  teste::Componente a;
  a.Conf().Geral().SetSSLCryptLib(dfe::cryOpenSSL);
  a.Conf().Geral().SetSSLXmlSignLib(dfe::xsLibXml2);
  a.Conf().Certificados().SetArquivoPFX(teste::PastaPki() + "/ee_cn_aes.pfx");
  a.Conf().Certificados().SetSenha("senha123");
  // Another system's justification keeps its accents and characters beyond the code page.
  for (const std::string just :
       {"Numeracao pulada por falha no sistema", "Numeração pulada: São João, nº 2 &amp; ç",
        "Falha no sistema Ω αβγ 😀 ℃ — número 10"}) {
    SCOPED_TRACE(just);
    const std::string pedido = fiscal::XMLSemDeclaracao(a.cte->SSL().Assinar(
        "<inutCTe xmlns=\"http://www.portalfiscal.inf.br/cte\" versao=\"3.00\"><infInut "
        "Id=\"ID351122233300018157001000000010000000020\"><tpAmb>2</tpAmb><xServ>INUTILIZAR"
        "</xServ><cUF>35</cUF><ano>26</ano><CNPJ>11222333000181</CNPJ><mod>57</mod><serie>1"
        "</serie><nCTIni>10</nCTIni><nCTFin>20</nCTFin><xJust>" +
            just + "</xJust></infInut></inutCTe>",
        "inutCTe", "infInut"));
    TinutCTe lido;
    lido.LerXMLFromString(pedido);
    EXPECT_EQ(lido.Versao, "3.00");
    lido.GerarXML();
    const std::string& escrito = lido.Gerador.ArquivoFormatoXML;
    EXPECT_EQ(escrito.substr(0, escrito.find('>') + 1), pedido.substr(0, pedido.find('>') + 1));
    EXPECT_EQ(fiscal::TextoEntre(escrito, "<infInut", "</infInut>"),
              fiscal::TextoEntre(pedido, "<infInut", "</infInut>"));
    std::string erro;
    EXPECT_TRUE(a.cte->SSL().VerificarAssinatura(escrito, erro, "infInut")) << erro;

    // A justification given afterwards is cleaned as one typed here.
    lido.xJust = "Numeração  pulada\r\nde novo";
    lido.GerarXML();
    EXPECT_NE(lido.Gerador.ArquivoFormatoXML.find("<xJust>Numeracao pulada;de novo</xJust>"),
              std::string::npos)
        << lido.Gerador.ArquivoFormatoXML;
  }
}

// Answers of other forms, without a server: a range counts as voided only by a 102 with its
// protocol number, and an answer without a status fails saying so.
TEST(InutilizacaoSemServidor, AVoidingWithoutItsProtocolOrAnAnswerWithoutStatusFails) {
  teste::Componente comp;
  teste::ConfigurarAssinante(comp);
  teste::ConfigurarSemServidor(comp, "[CTe_SP_H]\nCTeInutilizacao_3.00=https://127.0.0.1:1/x\n",
                               "inutCTe_v3.00.xsd");
  comp.Conf().Arquivos().Salvar = true;
  comp.Conf().Arquivos().PathInu = comp.pasta / "inu";
  auto s = CriarServico<teste::Roteirizado<TCTeInutilizacao>>(*comp.cte);
  s->CNPJ = kCNPJ;
  s->Modelo = 57;
  s->Serie = 1;
  s->Ano = 26;
  s->NumeroInicial = 10;
  s->NumeroFinal = 20;
  s->SetJustificativa(kJustificativa);
  const std::string comum = "<tpAmb>2</tpAmb><verAplic>V</verAplic>";
  const std::string faixa =
      "<cUF>35</cUF><ano>26</ano><CNPJ>11222333000181</CNPJ><mod>57</mod><serie>1</serie>"
      "<nCTIni>10</nCTIni><nCTFin>20</nCTFin><dhRecbto>2026-12-12T10:00:00-02:00</dhRecbto>";
  struct Caso {
    const char* nome;
    std::string infInut;
    const char* erro;  // null: the call returns
    bool sucesso;
    bool brancos = false;   // the answer's tags written with a blank in front of their '>'
    bool escapado = false;  // the answer sent escaped, as text
  } casos[] = {
      {"voided",
       comum + "<cStat>102</cStat><xMotivo>Inutilizado</xMotivo>" + faixa +
           "<nProt>135260000000009</nProt>",
       nullptr, true},
      // The time written in another form is no reason to lose the voiding.
      {"voided, its receipt time in another form",
       comum + "<cStat>102</cStat><xMotivo>Inutilizado</xMotivo>" +
           std::string(faixa).replace(faixa.find("2026-12-12T10:00:00-02:00"), 25,
                                      "12/12/2026 10:00:00") +
           "<nProt>135260000000009</nProt>",
       nullptr, true},
      {"voided without protocol",
       comum + "<cStat>102</cStat><xMotivo>Inutilizado</xMotivo>" + faixa + "<nProt/>",
       "resposta sem o protocolo da inutilização", false},
      {"no status", comum + "<xMotivo>x</xMotivo>" + faixa, "resposta sem o status", false},
      {"refused",
       comum + "<cStat>241</cStat><xMotivo>Rejeição: Um número da faixa já foi "
               "utilizado</xMotivo><cUF>35</cUF>",
       nullptr, false},
      // Markup a text quotes, escaped as XML asks, is that text: read with the answer's entities
      // expanded, a refusal whose version and reason quoted a voiding was taken as the voiding.
      {"refused, its texts quoting a voiding",
       "<tpAmb>2</tpAmb><verAplic>V &lt;cStat&gt;102&lt;/cStat&gt;</verAplic><cStat>241</cStat>"
       "<xMotivo>Rejeição: já usado &lt;nProt&gt;135260000000009&lt;/nProt&gt;</xMotivo>"
       "<cUF>35</cUF>",
       nullptr, false},
      // The range's fields are optional: a voiding that leaves them out names no other range.
      {"voided, without the range",
       comum + "<cStat>102</cStat><xMotivo>Inutilizado</xMotivo><cUF>35</cUF>"
               "<nProt>135260000000009</nProt>",
       nullptr, true},
  };
  // A voiding that names another range or environment is no voiding of this one.
  const struct {
    const char* nome;
    std::string de, para;
  } outras[] = {
      {"another series", "<serie>1</serie>", "<serie>2</serie>"},
      {"another first number", "<nCTIni>10</nCTIni>", "<nCTIni>11</nCTIni>"},
      {"another last number", "<nCTFin>20</nCTFin>", "<nCTFin>19</nCTFin>"},
      {"another year", "<ano>26</ano>", "<ano>25</ano>"},
      {"another model", "<mod>57</mod>", "<mod>67</mod>"},
      {"another CNPJ", "<CNPJ>11222333000181</CNPJ>", "<CNPJ>11222333000262</CNPJ>"},
      {"another environment", "<tpAmb>2</tpAmb>", "<tpAmb>1</tpAmb>"},
  };
  std::vector<Caso> todos(std::begin(casos), std::end(casos));
  for (const auto& o : outras) {
    std::string texto = comum + "<cStat>102</cStat><xMotivo>Inutilizado</xMotivo>" + faixa +
                        "<nProt>135260000000009</nProt>";
    texto.replace(texto.find(o.de), o.de.size(), o.para);
    todos.push_back({o.nome, texto, "resposta de inutilização de outra numeração", false});
    todos.push_back({o.nome, texto, "resposta de inutilização de outra numeração", false, true});
  }
  // Another writer's form of the tags ("</cStat >") voids the range as the plain one does.
  todos.push_back({"voided, blanks before '>'", casos[0].infInut, nullptr, true, true});
  todos.push_back({"voided, sent escaped", casos[0].infInut, nullptr, true, false, true});
  todos.push_back(
      {"another series, sent escaped",
       std::string(casos[0].infInut).replace(casos[0].infInut.find("<serie>1"), 8, "<serie>2"),
       "resposta de inutilização de outra numeração", false, false, true});
  for (const Caso& caso : todos) {
    SCOPED_TRACE(caso.nome);
    std::filesystem::remove_all(comp.pasta / "inu");
    std::string ret = "<infInut>" + caso.infInut + "</infInut></retInutCTe>";
    if (caso.brancos) ret = std::regex_replace(ret, std::regex(">"), " >");
    SCOPED_TRACE(ret);
    ret = "<retInutCTe xmlns=\"http://www.portalfiscal.inf.br/cte\" versao=\"3.00\">" + ret;
    if (caso.escapado) ret = fiscal::TratarEntidadesXML(ret, false);
    s->Resposta =
        "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body>"
        "<cteInutilizacaoCTResult>" +
        ret + "</cteInutilizacaoCTResult></soap:Body></soap:Envelope>";
    if (caso.erro) {
      EXPECT_NE(teste::Erro([&] { s->Executar(); }).find(caso.erro), std::string::npos);
    } else {
      EXPECT_EQ(s->Executar(), caso.sucesso);
      EXPECT_FALSE(s->Msg.empty());
    }
    // The processed pair is kept only for a range voided with its protocol, and holds the
    // answer's elements also when the answer came escaped.
    EXPECT_EQ(std::filesystem::exists(s->NomeArquivo), caso.sucesso) << s->NomeArquivo;
    if (caso.sucesso && caso.escapado)
      EXPECT_NE(testsupport::ReadFile(s->NomeArquivo).find("<nProt>135260000000009</nProt>"),
                std::string::npos);
  }
}

}  // namespace
}  // namespace cte
