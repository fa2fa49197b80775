// A CT-e of another system whose names carry accented letters, "º", "€" and a character of four
// UTF-8 bytes, loaded by every road with its declaration in either case or none: every name comes
// out byte for byte in the model, the printed DACTE (poppler's pdftotext), the saved file and the
// mailed attachment (python3's parsers), and after signing it again.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "CTeTeste.h"
#include "cte/Conhecimentos.h"
#include "cte/EventoCTe.h"
#include "cte/Inutilizacao.h"
#include "dfe/ZefoMail.h"
#include "fiscal/CodePageUtil.h"
#include "fiscal/DFeUtil.h"
#include "fiscal/XmlText.h"
#include "platform/report/Printer.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Text.h"
#include "reports/ZefoCTeDACTeRL.h"
#include "tests/fiscal/CTeWExemplos.h"
#include "tests/support/PythonOracle.h"

namespace cte {
namespace {

namespace fs = std::filesystem;
using testsupport::Quote;
using testsupport::RunCommand;

// The names and where each stands; the printed DACTE shows the first four.
struct Nome {
  const char* caminho;  // for python3: the path under infCte
  std::string valor;
};

const std::vector<Nome>& Nomes() {
  static const std::vector<Nome> nomes = {
      {"emit/xNome", "TRANSP BRASÍLIA Nº 7 € 😀"},
      {"rem/xNome", "CONCEIÇÃO E SÃO JOÃO"},
      {"dest/xNome", "Água º € 😀"},
      {"ide/xMunIni", "BRASÍLIA"},
      {"compl/xObs", "Entrega no 2º andar: São João, € 10, 😀"},
  };
  return nomes;
}

std::vector<std::string> Esperados() {
  std::vector<std::string> v;
  for (const Nome& n : Nomes()) v.push_back(n.valor);
  return v;
}

// Our writer keeps only what the code page holds, so the names go in after it, as another
// system writes them.
std::string Marcador(size_t i) {
  return "NOME" + std::to_string(i) + "X";
}

std::string DocumentoDeOutroSistema(const std::vector<std::string>& nomes) {
  teste::Componente gerador;
  Conhecimento& c = gerador.cte->Conhecimentos().Add();
  fiscal::TCTe& cte = c.CTe();
  fiscal::test::PreencherCTeRodo(cte);
  cte.emit().xNome = Marcador(0);
  cte.rem().xNome = Marcador(1);
  cte.dest().xNome = Marcador(2);
  cte.ide().xMunIni = Marcador(3);
  cte.Compl().xObs = Marcador(4);
  std::string xml = c.GerarXML();
  for (size_t i = 0; i < nomes.size(); ++i) {
    const size_t p = xml.find(Marcador(i));
    EXPECT_NE(p, std::string::npos) << Marcador(i);
    if (p != std::string::npos) xml.replace(p, Marcador(i).size(), nomes[i]);
  }
  return xml;
}

std::vector<std::string> NomesDoModelo(fiscal::TCTe& cte) {
  return {cte.emit().xNome, cte.rem().xNome, cte.dest().xNome, cte.ide().xMunIni, cte.Compl().xObs};
}

// The names of an XML file, read by python3's own parser (which honours the declaration).
constexpr char kNomesDoArquivo[] = R"PY(
import sys, xml.etree.ElementTree as ET
caminho, *nomes = sys.stdin.read().split("\n")
raiz = ET.parse(caminho).getroot()
ns = {"c": "http://www.portalfiscal.inf.br/cte"}
inf = raiz.find(".//c:infCte", ns)
for n in nomes:
    if n:
        e = inf.find("/".join("c:" + p for p in n.split("/")), ns)
        sys.stdout.buffer.write((e.text if e is not None else "(none)").encode("utf-8") + b"\n")
)PY";

std::vector<std::string> NomesDoArquivo(const std::string& caminho) {
  std::string entrada = caminho;
  for (const Nome& n : Nomes()) entrada += std::string("\n") + n.caminho;
  return testsupport::Lines(testsupport::RunPython(kNomesDoArquivo, entrada));
}

// The attached XML of a received message, saved beside it.
constexpr char kAnexoXml[] = R"PY(
import sys, email
from email import policy
eml = sys.stdin.read().strip()
msg = email.message_from_binary_file(open(eml, "rb"), policy=policy.default)
for part in msg.iter_attachments():
    if part.get_filename().endswith(".xml"):
        open(eml + ".xml", "wb").write(part.get_payload(decode=True))
        print(eml + ".xml")
)PY";

struct Assinante : teste::Componente {
  Assinante() {
    // Signed again as the user keeps it: with its accents.
    Conf().Geral().RetirarAcentos = false;
    Conf().Geral().SetSSLCryptLib(dfe::cryOpenSSL);
    Conf().Geral().SetSSLXmlSignLib(dfe::xsLibXml2);
    Conf().Certificados().SetArquivoPFX(teste::PastaPki() + "/ee_san_nopass.pfx");
    Conf().Certificados().SetSenha("");
  }
};

TEST(TextoAcentuado, EveryLoadRoadKeepsTheNamesThroughPrintingSavingSigningAndMailing) {
  // The document as another system writes it: UTF-8 with the declaration in upper case.
  const std::string original = DocumentoDeOutroSistema(Esperados());
  const std::string declaracao = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
  ASSERT_EQ(original.rfind(declaracao, 0), 0u) << original.substr(0, 60);
  const std::string corpo = original.substr(declaracao.size());
  for (const Nome& n : Nomes())
    ASSERT_NE(corpo.find(n.valor), std::string::npos) << n.valor << corpo;

  const struct {
    const char* nome;
    std::string bytes;
  } formas[] = {
      {"declaration in upper case", original},
      {"declaration in lower case", "<?xml version=\"1.0\" encoding=\"utf-8\"?>" + corpo},
      {"declaration in single quotes", "<?xml version='1.0' encoding='UTF-8'?>\r\n" + corpo},
      {"no declaration", corpo},
      {"byte-order mark, no declaration", "\xEF\xBB\xBF" + corpo},
  };
  enum class Via { Arquivo, Texto, Fluxo };

  testsupport::ScratchDir caixa;
  testsupport::LocalServer smtp(testsupport::SmtpServerArgs(caixa.Path()));
  auto mail = std::make_unique<dfe::TZefoMail>();
  mail->Host = "127.0.0.1";
  mail->Port = std::to_string(smtp.Port());
  mail->From = "cte@transportes.example";
  int mensagens = 0;

  for (const auto& forma : formas) {
    for (Via via : {Via::Arquivo, Via::Texto, Via::Fluxo}) {
      const std::string caso = std::string(forma.nome) + (via == Via::Arquivo ? " (file)"
                                                          : via == Via::Texto ? " (string)"
                                                                              : " (stream)");
      SCOPED_TRACE(caso);
      Assinante comp;
      comp.Conf().Arquivos().Salvar = false;
      comp.cte->SetMAIL(mail.get());
      reports::TZefoCTeDACTeRL impressora;
      impressora.SetPathPDF(comp.pasta / "pdf");
      fs::create_directories(comp.pasta / "pdf");
      impressora.MostrarPreview = false;
      impressora.PrintDialog = false;
      comp.cte->SetDACTE(&impressora);

      TConhecimentos& lista = comp.cte->Conhecimentos();
      if (via == Via::Arquivo) {
        const std::string arquivo = comp.pasta / "entrada.xml";
        testsupport::WriteFile(arquivo, forma.bytes);
        ASSERT_TRUE(lista.LoadFromFile(arquivo));
      } else if (via == Via::Texto) {
        ASSERT_TRUE(lista.LoadFromString(forma.bytes));
      } else {
        std::stringstream fluxo(forma.bytes);
        ASSERT_TRUE(lista.LoadFromStream(fluxo));
      }
      ASSERT_EQ(lista.Count(), 1);
      Conhecimento& c = lista.Items(0);
      EXPECT_EQ(NomesDoModelo(c.CTe()), Esperados());

      // Saved: the file python3 reads holds the same names.
      const std::string salvo = comp.pasta / "salvo.xml";
      ASSERT_TRUE(c.GravarXML(salvo));
      EXPECT_EQ(NomesDoArquivo(salvo), Esperados());

      // Printed: pdftotext finds each name on the DACTE.
      c.ImprimirPDF();
      const std::string pdf = comp.pasta / ("pdf/" + c.NumID() + "-cte.pdf");
      const std::string texto =
          RunCommand("pdftotext " + Quote(pdf) + " -", testsupport::Stderr::Discard).output;
      for (size_t i = 0; i < 4; ++i)
        EXPECT_NE(texto.find(Nomes()[i].valor), std::string::npos) << Nomes()[i].valor << "\n"
                                                                   << texto;

      // Mailed: the attachment python3 takes out of the message holds them too.
      comp.cte->SetDACTE(nullptr);
      c.EnviarEmail("destino@cliente.example", "CT-e", nullptr, false);
      ++mensagens;
      const auto anexo = testsupport::Lines(
          testsupport::RunPython(kAnexoXml, caixa.File(std::to_string(mensagens) + ".eml")));
      ASSERT_EQ(anexo.size(), 1u);
      EXPECT_EQ(testsupport::ReadFile(anexo[0]), c.XMLOriginal());
      EXPECT_EQ(NomesDoArquivo(anexo[0]), Esperados());
      // Signed again: the model keeps the names, the signed text verifies.
      c.Assinar();
      EXPECT_TRUE(c.VerificarAssinatura()) << c.ErroValidacao();
      EXPECT_EQ(NomesDoModelo(c.CTe()), Esperados());
      // Signing writes the document anew, and our writer keeps what the code page holds.
      std::vector<std::string> escritos;
      for (const std::string& n : Esperados()) escritos.push_back(fiscal::NormalizarParaAnsi(n));
      const std::string assinado = comp.pasta / "assinado.xml";
      testsupport::WriteFile(assinado, c.XMLAssinado());
      EXPECT_EQ(NomesDoArquivo(assinado), escritos);
    }
  }
  smtp.Stop();
}

// A file of an old system: Windows-1252 bytes without a declaration, or declaring ISO-8859-1,
// is read in the code page once, and what is kept afterwards is UTF-8 that says so.
TEST(TextoAcentuado, CodePageFilesAreReadInTheCodePage) {
  const std::vector<std::string> nomes = {"TRANSP BRASÍLIA Nº 7 €", "CONCEIÇÃO", "Água º €",
                                          "BRASÍLIA", "São João"};
  const std::string original = DocumentoDeOutroSistema(nomes);
  const std::string corpo = original.substr(original.find("?>") + 2);
  const std::string cp1252 = rtl::Utf8ToCp1252(corpo);
  ASSERT_NE(cp1252, corpo);
  for (const std::string& bytes :
       {cp1252, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + cp1252,
        "<?xml version=\"1.0\" encoding=\"windows-1252\" ?>" + cp1252}) {
    SCOPED_TRACE(bytes.substr(0, 50));
    teste::Componente comp;
    ASSERT_TRUE(comp.cte->Conhecimentos().LoadFromString(bytes));
    Conhecimento& c = comp.cte->Conhecimentos().Items(0);
    EXPECT_EQ(NomesDoModelo(c.CTe()), nomes);
    EXPECT_EQ(c.XMLOriginal(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + corpo);
  }
}

// A processed event and a processed voiding of another system, by text and by file, in UTF-8
// with the declaration in either case or none, behind a byte-order mark, or in the code page of
// old systems: the justification and the authority's reason come out as written.
TEST(TextoAcentuado, EventsAndVoidingsReadByTextOrFileKeepTheNames) {
  const std::string nome = "Cancelamento: BRASÍLIA, São João, nº 2, ç € 10 😀";
  const std::string nomeCp = "Cancelamento: BRASÍLIA, São João, nº 2, ç € 10";
  const std::string chave = fiscal::ComporChaveAcesso(
      35, "11222333000181", 1, rtl::EncodeDate(2026, 12, 1), 10, 1, 12345678, 57);
  const std::string marcador = "JUSTIFICATIVAX";

  // Our writer for the event itself; the names go in after it, as another system writes them.
  TEventoCTe modelo;
  modelo.Versao = "3.00";
  TInfEvento& e = modelo.Evento.Add().InfEvento;
  e.tpAmb = fiscal::taHomologacao;
  e.CNPJ = "11222333000181";
  e.chCTe = chave;
  e.dhEvento = rtl::EncodeDateTime(2026, 12, 12, 10, 20, 30, 0);
  e.tpEvento = fiscal::teCancelamento;
  e.nSeqEvento = 1;
  e.SetcOrgao(0);
  e.detEvento().nProt = "135260000000001";
  e.detEvento().xJust = marcador;
  modelo.GerarXML();
  const std::string eventoModelo = fiscal::XMLSemDeclaracao(modelo.Gerador.ArquivoFormatoXML);
  ASSERT_NE(eventoModelo.find(marcador), std::string::npos) << eventoModelo;
  const auto evento = [&](const std::string& n) {
    std::string ev = eventoModelo;
    ev.replace(ev.find(marcador), marcador.size(), n);
    return "<procEventoCTe xmlns=\"http://www.portalfiscal.inf.br/cte\" versao=\"3.00\">" + ev +
           "<retEventoCTe versao=\"3.00\"><infEvento><tpAmb>2</tpAmb><verAplic>V</verAplic>"
           "<cOrgao>35</cOrgao><cStat>135</cStat><xMotivo>" +
           n + "</xMotivo><chCTe>" + chave +
           "</chCTe><tpEvento>110111</tpEvento><nSeqEvento>1</nSeqEvento><nProt>1352600000009"
           "</nProt></infEvento></retEventoCTe></procEventoCTe>";
  };
  const auto inutilizacao = [](const std::string& n) {
    return "<procInutCTe xmlns=\"http://www.portalfiscal.inf.br/cte\" versao=\"3.00\">"
           "<inutCTe versao=\"3.00\"><infInut Id=\"ID351122233300018157001000000001000000002\">"
           "<tpAmb>2</tpAmb><xServ>INUTILIZAR</xServ><cUF>35</cUF><ano>26</ano>"
           "<CNPJ>11222333000181</CNPJ><mod>57</mod><serie>1</serie><nCTIni>1</nCTIni>"
           "<nCTFin>2</nCTFin><xJust>" +
           n +
           "</xJust></infInut></inutCTe><retInutCTe versao=\"3.00\"><infInut><tpAmb>2</tpAmb>"
           "<verAplic>V</verAplic><cStat>102</cStat><xMotivo>" +
           n + "</xMotivo><cUF>35</cUF></infInut></retInutCTe></procInutCTe>";
  };

  const auto formas = [&](const auto& documento) {
    const std::string utf8 = documento(nome);
    const std::string cp = rtl::Utf8ToCp1252(documento(nomeCp));
    EXPECT_NE(cp, documento(nomeCp));
    return std::vector<std::pair<std::string, std::string>>{
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + utf8, nome},
        {"<?xml version='1.0' encoding='utf-8'?>\r\n" + utf8, nome},
        {utf8, nome},
        {"\xEF\xBB\xBF" + utf8, nome},
        {cp, nomeCp},
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + cp, nomeCp},
    };
  };

  testsupport::ScratchDir pasta;
  const std::string arquivo = pasta.File("lido.xml");
  for (bool porArquivo : {false, true}) {
    auto carregar = [&](auto& lido, const std::string& bytes) {
      if (!porArquivo) return lido.LerXMLFromString(bytes);
      testsupport::WriteFile(arquivo, bytes);
      return lido.LerXML(arquivo);
    };
    for (const auto& [bytes, esperado] : formas(evento)) {
      SCOPED_TRACE((porArquivo ? "event by file: " : "event by text: ") + bytes.substr(0, 45));
      TEventoCTe lido;
      ASSERT_TRUE(carregar(lido, bytes));
      ASSERT_EQ(lido.Evento.Count(), 1);
      EXPECT_EQ(lido.Evento.Items(0).InfEvento.detEvento().xJust, esperado);
      EXPECT_EQ(lido.Evento.Items(0).RetInfEvento.xMotivo, esperado);
      EXPECT_TRUE(rtl::IsValidUtf8(lido.XML));
      EXPECT_NE(lido.XML.find("<xJust>" + esperado + "</xJust>"), std::string::npos);
    }
    for (const auto& [bytes, esperado] : formas(inutilizacao)) {
      SCOPED_TRACE((porArquivo ? "voiding by file: " : "voiding by text: ") + bytes.substr(0, 45));
      TinutCTe lido;
      ASSERT_TRUE(carregar(lido, bytes));
      EXPECT_EQ(lido.xJust, esperado);
      EXPECT_EQ(lido.RetInutCTe.xMotivo, esperado);
      EXPECT_EQ(lido.nCTFin, 2);
    }
  }
}

}  // namespace
}  // namespace cte
