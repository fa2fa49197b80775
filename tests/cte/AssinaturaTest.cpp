// Generating, signing and validating whole documents with the test PKI and the official schemas;
// xmlsec1, xmllint and python3 are the judges.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>

#include "CTeTeste.h"
#include "cte/Conhecimentos.h"
#include "platform/rtl/Text.h"
#include "tests/fiscal/CTeWExemplos.h"
#include "tests/support/PythonOracle.h"

namespace cte {
namespace {

using testsupport::Quote;
using testsupport::RunCommand;

struct Documento {
  const char* nome;
  fiscal::TModeloCTe modelo;
  fiscal::TVersaoCTe versao;
  const char* pacote;  // schema folder under the shared schemas
  const char* schemaDocumento;
  const char* elementoModal;
  const char* schemaModal;
  std::function<void(fiscal::TCTe&)> preencher;
};

// Layout 2.00 wants the registration of every party; "ISENTO" where the example has none.
void PreencherRodo200(fiscal::TCTe& c) {
  fiscal::test::PreencherCTeRodo200(c);
  for (std::string* ie : {&c.rem().IE, &c.exped().IE, &c.receb().IE, &c.dest().IE})
    if (ie->empty()) *ie = "ISENTO";
}

const Documento kDocumentos[] = {
    {"road CT-e", fiscal::moCTe, fiscal::ve300, "PL_CTe_300", "cte_v3.00.xsd", "rodo",
     "cteModalRodoviario_v3.00.xsd", fiscal::test::PreencherCTeRodo},
    {"CT-e OS", fiscal::moCTeOS, fiscal::ve300, "PL_CTe_300", "cteOS_v3.00.xsd", "rodoOS",
     "cteModalRodoviarioOS_v3.00.xsd", fiscal::test::PreencherCTeOS},
    {"CT-e 2.00", fiscal::moCTe, fiscal::ve200, "PL_CTe_200", "cte_v2.00.xsd", "rodo",
     "cteModalRodoviario_v2.00.xsd", PreencherRodo200},
};

struct Assinante : teste::Componente {
  explicit Assinante(const Documento& d, const std::string& pfx = "ee_san_nopass.pfx",
                     const std::string& senha = "") {
    Conf().Geral().SetSSLCryptLib(dfe::cryOpenSSL);
    Conf().Geral().SetSSLXmlSignLib(dfe::xsLibXml2);
    Conf().Geral().SetModeloDF(d.modelo);
    Conf().Geral().SetVersaoDF(d.versao);
    Conf().Certificados().SetArquivoPFX(teste::PastaPki() + "/" + pfx);
    Conf().Certificados().SetSenha(senha);
    Conf().Arquivos().SetPathSchemas(teste::Compartilhado(std::string("schemas/") + d.pacote));
  }
};

// The modal element alone, in the CT-e namespace, taken out by python3's own parser.
constexpr char kExtrairModal[] = R"PY(
import sys, xml.etree.ElementTree as ET
NS = "http://www.portalfiscal.inf.br/cte"
ET.register_namespace("", NS)
arquivo, elemento = sys.stdin.read().split()
raiz = ET.parse(arquivo).getroot()
achado = raiz.find(".//{%s}infModal/{%s}%s" % (NS, NS, elemento))
sys.stdout.write(ET.tostring(achado, encoding="unicode") if achado is not None else "")
)PY";

// What xmllint says of the document and of its modal, each against its schema.
bool XmllintAceita(const testsupport::ScratchDir& pasta, const Documento& d,
                   const std::string& xml) {
  const std::string esquemas = teste::Compartilhado(std::string("schemas/") + d.pacote) + "/";
  testsupport::WriteFile(pasta / "doc.xml", xml);
  const bool documento =
      RunCommand("xmllint --noout --nonet --schema " + Quote(esquemas + d.schemaDocumento) + " " +
                     Quote(pasta / "doc.xml"),
                 testsupport::Stderr::Discard)
          .status == 0;
  testsupport::WriteFile(
      pasta / "modal.xml",
      testsupport::RunPython(kExtrairModal, pasta / "doc.xml" + " " + d.elementoModal));
  const bool modal =
      RunCommand("xmllint --noout --nonet --schema " + Quote(esquemas + d.schemaModal) + " " +
                     Quote(pasta / "modal.xml"),
                 testsupport::Stderr::Discard)
          .status == 0;
  return documento && modal;
}

class Assinatura : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    EXIGIR_COMPARTILHADO(teste::Compartilhado("schemas/PL_CTe_300"));
    ASSERT_TRUE(std::filesystem::exists(teste::PastaPki() + "/pronto")) << "test PKI not made";
  }
  const Documento& Doc() const { return kDocumentos[GetParam()]; }
};

TEST_P(Assinatura, GeneratedSignedAndValidatedAsTheOraclesSay) {
  Assinante a(Doc());
  Conhecimento& c = a.cte->Conhecimentos().Add();
  Doc().preencher(c.CTe());
  c.Assinar();
  const std::string assinado = c.XMLAssinado();
  EXPECT_EQ(c.XMLOriginal(), assinado);
  EXPECT_EQ(c.CTe().signature().URI, "#CTe" + c.NumID());
  EXPECT_FALSE(c.CTe().signature().DigestValue.empty());
  EXPECT_FALSE(c.CTe().signature().X509Certificate.empty());

  // Saved at signing, under the default name.
  const std::string salvo = c.CalcularNomeArquivoCompleto();
  EXPECT_EQ(testsupport::ReadFile(salvo), assinado);

  testsupport::WriteFile(a.pasta / "assinado.xml", assinado);
  const auto xmlsec =
      RunCommand("xmlsec1 --verify --id-attr:Id infCte --trusted-pem " +
                 Quote(teste::PastaPki() + "/ca.crt") + " " + Quote(a.pasta / "assinado.xml"));
  EXPECT_EQ(xmlsec.status, 0) << xmlsec.output;
  EXPECT_TRUE(c.VerificarAssinatura()) << c.ErroValidacao();

  EXPECT_TRUE(XmllintAceita(a.pasta, Doc(), assinado));
  EXPECT_NO_THROW(c.Validar());

  // A changed byte inside the signed part.
  const std::string alterado = std::string(assinado).replace(assinado.find("<xNome>") + 7, 1, "#");
  c.SetXMLAssinado(alterado);
  EXPECT_FALSE(c.VerificarAssinatura());
  EXPECT_EQ(c.ErroValidacao().rfind("Falha na validação da assinatura do Conhecimento: " +
                                        std::to_string(c.CTe().ide().nCT) + "\r\n",
                                    0),
            0u);
}

TEST_P(Assinatura, BrokenDocumentsAreRefusedAsXmllintRefusesThem) {
  const struct {
    const char* nome;
    std::function<void(fiscal::TCTe&)> estragar;
    const char* prefixo;
  } casos[] = {
      {"bad CFOP", [](fiscal::TCTe& c) { c.ide().CFOP = 99; },
       "Falha na validação dos dados do Conhecimento: "},
      {"bad modal",
       [](fiscal::TCTe& c) {
         if (c.ide().modelo == 67)
           c.infCTeNorm().rodoOS().TAF = "12";
         else
           c.infCTeNorm().rodo().RNTRC = "ABC";
       },
       "Falha na validação do Modal do Conhecimento: "},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    Assinante a(Doc());
    a.Conf().Geral().ExibirErroSchema = true;
    Conhecimento& c = a.cte->Conhecimentos().Add();
    Doc().preencher(c.CTe());
    caso.estragar(c.CTe());
    c.Assinar();
    EXPECT_FALSE(XmllintAceita(a.pasta, Doc(), c.XMLAssinado()));
    try {
      c.Validar();
      ADD_FAILURE() << "accepted";
    } catch (const EZefoCTeException& e) {
      const std::string esperado = caso.prefixo + std::to_string(c.CTe().ide().nCT);
      EXPECT_EQ(std::string(e.what()).rfind(esperado, 0), 0u) << e.what();
      EXPECT_EQ(c.ErroValidacaoCompleto(), e.what());
      EXPECT_EQ(c.ErroValidacaoCompleto().rfind(c.ErroValidacao(), 0), 0u);
    }
  }
}

TEST_P(Assinatura, ACertificateOfAnotherCompanyRaisesBeforeAnyXml) {
  Assinante a(Doc(), "ee_cn_aes.pfx", "senha123");
  Conhecimento& c = a.cte->Conhecimentos().Add();
  Doc().preencher(c.CTe());
  c.CTe().emit().CNPJ = fiscal::test::kCnpjOutro;
  EXPECT_THROW(c.Assinar(), rtl::Exception);
  EXPECT_TRUE(c.XMLOriginal().empty());
  EXPECT_TRUE(c.CTe().infCTe().Id.empty());

  // With a before-signing handler the comparison is the caller's.
  a.cte->SetOnAntesDeAssinar([](std::string&, const std::string&, const std::string&,
                                const std::string&, const std::string&, const std::string&) {});
  EXPECT_NO_THROW(c.Assinar());
}

// A signed document another system wrote with blanks in front of every tag's '>' ("<xNome >",
// "</CTe\n>"): the same XML to xmllint and xmlsec1. It loads with every field and validates as
// its plain form does; the signature check keeps refusing that form (the tag reader's own view
// of it is not the canonical text).
TEST(AssinaturaBrancos, TagsWithBlanksBeforeTheirEndLoadAndValidate) {
  EXIGIR_COMPARTILHADO(teste::Compartilhado("schemas/PL_CTe_300"));
  ASSERT_TRUE(std::filesystem::exists(teste::PastaPki() + "/pronto")) << "test PKI not made";
  const Documento& d = kDocumentos[0];
  Assinante a(d);
  Conhecimento& c = a.cte->Conhecimentos().Add();
  d.preencher(c.CTe());
  c.Assinar();
  const std::string assinado = c.XMLAssinado();
  const std::string xNome = c.CTe().emit().xNome;
  std::string outro;
  const char* const brancos[] = {" ", "\n", " \t\r\n"};
  size_t n = 0;
  for (size_t i = 0; i < assinado.size(); ++i) {
    if (assinado[i] == '>' && i > 0 && assinado[i - 1] != '/' && assinado[i - 1] != '?')
      outro += brancos[n++ % std::size(brancos)];
    outro += assinado[i];
  }
  ASSERT_NE(outro.find("</CTe"), outro.find("</CTe>"));

  EXPECT_TRUE(XmllintAceita(a.pasta, d, outro));
  testsupport::WriteFile(a.pasta / "outro.xml", outro);
  const auto xmlsec =
      RunCommand("xmlsec1 --verify --id-attr:Id infCte --trusted-pem " +
                 Quote(teste::PastaPki() + "/ca.crt") + " " + Quote(a.pasta / "outro.xml"));
  EXPECT_EQ(xmlsec.status, 0) << xmlsec.output;

  TConhecimentos& col = a.cte->Conhecimentos();
  col.Clear();
  ASSERT_TRUE(col.LoadFromString(outro));
  ASSERT_EQ(col.Count(), 1);
  Conhecimento& lido = col.Items(0);
  EXPECT_EQ(lido.NumID().size(), 44u);
  EXPECT_EQ(lido.CTe().emit().xNome, xNome);
  EXPECT_FALSE(lido.CTe().signature().DigestValue.empty());
  EXPECT_NO_THROW(lido.Validar()) << lido.ErroValidacaoCompleto();
  EXPECT_FALSE(lido.VerificarAssinatura());
}

// Which documents have their modal checked: a CT-e OS carrying valuables is checked whole only
// (its layout skips the modal's contents), and a modal element of no known kind names a schema
// file that does not exist, which the validator refuses.
TEST(AssinaturaModal, ValuablesSkipTheModalAndAnUnknownModalIsRefused) {
  EXIGIR_COMPARTILHADO(teste::Compartilhado("schemas/PL_CTe_300"));
  {
    Assinante a(kDocumentos[1]);
    Conhecimento& c = a.cte->Conhecimentos().Add();
    kDocumentos[1].preencher(c.CTe());
    c.CTe().infCTeNorm().rodoOS().TAF = "12";
    c.CTe().ide().tpServ = fiscal::tsTranspValores;
    c.Assinar();
    EXPECT_NO_THROW(c.Validar());
    c.CTe().ide().tpServ = fiscal::tsTranspPessoas;
    c.Assinar();
    EXPECT_THROW(c.Validar(), EZefoCTeException);
  }
  Assinante a(kDocumentos[0]);
  Conhecimento& c = a.cte->Conhecimentos().Add();
  kDocumentos[0].preencher(c.CTe());
  c.Assinar();
  std::string x = c.XMLAssinado();
  x.replace(x.find("<rodo>"), 6, "<rodx>");
  x.replace(x.find("</rodo>"), 7, "</rodx>");
  c.SetXMLAssinado(x);
  EXPECT_EQ(a.cte->IdentificaSchemaModal(x), fiscal::schErro);
  try {
    c.Validar();
    ADD_FAILURE() << "accepted";
  } catch (const rtl::Exception& e) {
    EXPECT_EQ(std::string(e.what()).find("Falha na valida"), std::string::npos) << e.what();
  }
}

// A modal element written by another system with attributes of its own, the namespace declared
// again above all (which the canonical form, and so the signature, leaves out) or blanks before
// its '>': the document verifies and validates as written without them. The modal was cut out
// by its bare start tag only, so such a document failed validation, its modal taken for none.
TEST_P(Assinatura, AModalElementWithAttributesValidates) {
  Assinante a(Doc());
  Conhecimento& c = a.cte->Conhecimentos().Add();
  Doc().preencher(c.CTe());
  c.Assinar();
  const std::string assinado = c.XMLAssinado();
  const std::string inicio = std::string("<") + Doc().elementoModal + ">";
  ASSERT_NE(assinado.find(inicio), std::string::npos);
  for (const std::string& escrito :
       {std::string("<") + Doc().elementoModal + " xmlns=\"http://www.portalfiscal.inf.br/cte\">",
        std::string("<") + Doc().elementoModal +
            "\n  xmlns = 'http://www.portalfiscal.inf.br/cte'>"}) {
    SCOPED_TRACE(escrito);
    std::string outro = assinado;
    outro.replace(outro.find(inicio), inicio.size(), escrito);
    Assinante b(Doc());
    TConhecimentos& docs = b.cte->Conhecimentos();
    ASSERT_TRUE(docs.LoadFromString(outro));
    Conhecimento& d = docs.Items(0);
    EXPECT_TRUE(d.VerificarAssinatura()) << d.ErroValidacao();
    EXPECT_EQ(b.cte->IdentificaSchemaModal(outro), a.cte->IdentificaSchemaModal(assinado));
    EXPECT_NO_THROW(d.Validar()) << d.ErroValidacaoCompleto();
  }
}

// Another system's document with an old modal left commented out in front of its own: the
// canonical form, and so the signature, leaves comments out, and the schema takes the document
// as it takes it without them. The modal was cut out of the text at the first start tag of its
// name, the one inside the comment, so the document failed validation on that old content.
// (Our own signature check refuses any signed document with a comment.)
TEST_P(Assinatura, AModalCommentedOutIsNoModal) {
  Assinante a(Doc());
  Conhecimento& c = a.cte->Conhecimentos().Add();
  Doc().preencher(c.CTe());
  c.Assinar();
  std::string outro = c.XMLAssinado();
  const std::string inicio = std::string("<") + Doc().elementoModal + ">";
  ASSERT_NE(outro.find(inicio), std::string::npos);
  outro.insert(outro.find(inicio),
               "<!-- " + inicio + "<RNTRC>1</RNTRC><TAF>1</TAF></" + Doc().elementoModal + "> -->");
  testsupport::WriteFile(a.pasta / "comentado.xml", outro);
  const auto xmlsec =
      RunCommand("xmlsec1 --verify --id-attr:Id infCte --trusted-pem " +
                 Quote(teste::PastaPki() + "/ca.crt") + " " + Quote(a.pasta / "comentado.xml"));
  EXPECT_EQ(xmlsec.status, 0) << xmlsec.output;
  EXPECT_TRUE(XmllintAceita(a.pasta, Doc(), outro));

  Assinante b(Doc());
  TConhecimentos& docs = b.cte->Conhecimentos();
  ASSERT_TRUE(docs.LoadFromString(outro));
  Conhecimento& d = docs.Items(0);
  EXPECT_NO_THROW(d.Validar()) << d.ErroValidacaoCompleto();
}

// A processed document as the authority or another system hands it over: the signed CT-e inside
// its envelope, declaring the namespace again or inheriting it from the envelope (its canonical
// form is the same either way). Each verifies and validates as the document alone does, and a
// changed byte of the signed part is still refused.
TEST_P(Assinatura, AProcessedDocumentVerifiesWhetherItsDocumentDeclaresTheNamespaceOrNot) {
  Assinante a(Doc());
  Conhecimento& c = a.cte->Conhecimentos().Add();
  Doc().preencher(c.CTe());
  c.Assinar();
  const std::string assinado = c.XMLAssinado();
  const std::string ns = "http://www.portalfiscal.inf.br/cte";
  const std::string raiz = c.CTe().ide().modelo == 67 ? "CTeOS" : "CTe";
  const std::string envelope = c.CTe().ide().modelo == 67 ? "cteOSProc" : "cteProc";
  const size_t inicio = assinado.find("<" + raiz + " ");
  ASSERT_NE(inicio, std::string::npos) << assinado;
  const std::string documento = assinado.substr(inicio);
  const std::string declaracao = " xmlns=\"" + ns + "\"";
  std::string herdado = documento;
  ASSERT_EQ(herdado.compare(raiz.size() + 1, declaracao.size(), declaracao), 0) << herdado;
  herdado.erase(raiz.size() + 1, declaracao.size());
  const std::string versao = Doc().versao == fiscal::ve200 ? "2.00" : "3.00";
  const std::string protocolo =
      "<protCTe versao=\"" + versao +
      "\"><infProt><tpAmb>2</tpAmb><verAplic>SP-CTe-1</verAplic><chCTe>" + c.NumID() +
      "</chCTe><dhRecbto>2018-05-10T10:20:30-03:00</dhRecbto><nProt>135180000000001</nProt>"
      "<digVal>" +
      c.CTe().signature().DigestValue +
      "</digVal><cStat>100</cStat>"
      "<xMotivo>Autorizado o uso do CT-e</xMotivo></infProt></protCTe>";
  for (const auto& [nome, corpo] : {std::pair{"declared again", documento},
                                    std::pair{"inherited from the envelope", herdado}}) {
    SCOPED_TRACE(nome);
    const std::string processado = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><" + envelope +
                                   declaracao + " versao=\"" + versao + "\">" + corpo + protocolo +
                                   "</" + envelope + ">";
    Assinante b(Doc());
    TConhecimentos& docs = b.cte->Conhecimentos();
    ASSERT_TRUE(docs.LoadFromString(processado));
    Conhecimento& d = docs.Items(0);
    EXPECT_TRUE(d.VerificarAssinatura()) << d.ErroValidacao();
    EXPECT_NO_THROW(d.Validar());
    std::string alterado = processado;
    alterado.replace(alterado.find("<xNome>") + 7, 1, "#");
    d.SetXMLAssinado(alterado);
    EXPECT_FALSE(d.VerificarAssinatura());
  }
}

// The values of a loaded document are read from its whole text, the envelope of a processed one
// included, while the signature covers the document alone: a group in front of the document,
// which the reader would take first, or one it would add from anywhere else around it, is
// refused, not reported as carrying a valid signature. The envelope's protocol stays.
TEST(AssinaturaEnvelope, UnsignedGroupsAroundTheSignedDocumentAreRefused) {
  ASSERT_TRUE(std::filesystem::exists(teste::PastaPki() + "/pronto")) << "test PKI not made";
  Assinante a(kDocumentos[0]);
  Conhecimento& c = a.cte->Conhecimentos().Add();
  kDocumentos[0].preencher(c.CTe());
  c.Assinar();
  const std::string assinado = c.XMLAssinado();
  const std::string documento = assinado.substr(assinado.find("<CTe "));
  const size_t ide = assinado.find("<ide>");
  std::string forjado = assinado.substr(ide, assinado.find("</ide>") + 6 - ide);
  forjado.replace(forjado.find("<nCT>"), 5, "<nCT>9");
  const std::string ns = "xmlns=\"http://www.portalfiscal.inf.br/cte\"";
  const std::string escapado =
      rtl::StringReplace(rtl::StringReplace(forjado, "<", "&lt;", true), ">", "&gt;", true);
  const std::string recusa = "Erro: Documento assinado com conteúdo ";
  const std::string autorizado = "<autXML><CNPJ>11444777000161</CNPJ></autXML>";
  const std::string escapadoAut =
      "&lt;autXML&gt;&lt;CNPJ&gt;11444777000161&lt;/CNPJ&gt;&lt;/autXML&gt;";
  const std::string protocolo =
      "<protCTe versao=\"3.00\"><infProt Id=\"CTe135180000000001\"><tpAmb>2</tpAmb>"
      "<verAplic>SP-CTe-1</verAplic><chCTe>" +
      c.NumID() +
      "</chCTe><dhRecbto>2018-05-10T10:20:30-03:00</dhRecbto><nProt>135180000000001</nProt>"
      "<digVal>" +
      c.CTe().signature().DigestValue +
      "</digVal><cStat>100</cStat><xMotivo>Autorizado o uso do CT-e</xMotivo></infProt>"
      "</protCTe>";
  const struct {
    const char* nome;
    std::string xml;
    bool aceito;
  } casos[] = {
      {"the envelope alone", "<cteProc " + ns + " versao=\"3.00\">" + documento + "</cteProc>",
       true},
      {"a forged group in the envelope, before the document",
       "<cteProc " + ns + " versao=\"3.00\">" + forjado + documento + "</cteProc>", false},
      {"a forged group before the envelope's document, in a wrapper",
       "<cteProc " + ns + " versao=\"3.00\"><x>" + forjado + "</x>" + documento + "</cteProc>",
       false},
      {"a forged group escaped in an attribute of the envelope",
       "<cteProc " + ns + " versao=\"3.00\" x=\"" + escapado + "\">" + documento + "</cteProc>",
       false},
      {"the envelope with its protocol",
       "<cteProc " + ns + " versao=\"3.00\">" + documento + protocolo + "</cteProc>", true},
      {"one more authorised party, after the document",
       "<cteProc " + ns + " versao=\"3.00\">" + documento + autorizado + protocolo + "</cteProc>",
       false},
      {"one more authorised party, inside the protocol",
       "<cteProc " + ns + " versao=\"3.00\">" + documento +
           rtl::StringReplace(protocolo, "</infProt>", "</infProt>" + autorizado, false) +
           "</cteProc>",
       false},
      {"one more authorised party, escaped in the protocol",
       "<cteProc " + ns + " versao=\"3.00\">" + documento +
           rtl::StringReplace(protocolo, "Autorizado", "Autorizado" + escapadoAut, false) +
           "</cteProc>",
       false},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    Assinante b(kDocumentos[0]);
    TConhecimentos& docs = b.cte->Conhecimentos();
    ASSERT_TRUE(docs.LoadFromString(caso.xml));
    Conhecimento& d = docs.Items(0);
    EXPECT_EQ(d.VerificarAssinatura(), caso.aceito) << d.ErroValidacao();
    if (caso.aceito) {
      EXPECT_EQ(d.CTe().ide().nCT, c.CTe().ide().nCT);
      EXPECT_EQ(d.CTe().autXML().Count(), c.CTe().autXML().Count());
    } else {
      EXPECT_NE(d.ErroValidacao().find(recusa), std::string::npos) << d.ErroValidacao();
    }
  }
}

std::string NomeDoCaso(const ::testing::TestParamInfo<int>& info) {
  static const char* const kNomes[] = {"Rodo", "OS", "Rodo200"};
  return kNomes[info.param];
}

INSTANTIATE_TEST_SUITE_P(Documentos, Assinatura, ::testing::Values(0, 1, 2), NomeDoCaso);

// A document signed where the clock is at -05:00 or -02:00 and taken up again on a workstation at
// -03:00: saved, streamed for mail and signed again (sent again after its answer was lost) it
// keeps the emission time and offset it was signed with, so the same signature; made again from
// its model it keeps them too.
TEST(AssinaturaFuso, ADocumentOfAnotherOffsetKeepsItsOwnWhenWrittenAgain) {
  ASSERT_TRUE(std::filesystem::exists(teste::PastaPki() + "/pronto")) << "test PKI not made";
  for (const std::string fuso : {"-05:00", "-02:00"}) {
    SCOPED_TRACE(fuso);
    std::string original;
    {
      Assinante a(kDocumentos[0]);
      a.Conf().WebServices().TimeZoneConf().SetModoDeteccao(fiscal::tzManual);
      a.Conf().WebServices().TimeZoneConf().SetTimeZoneStr(fuso);
      Conhecimento& c = a.cte->Conhecimentos().Add();
      kDocumentos[0].preencher(c.CTe());
      c.Assinar();
      original = c.XMLAssinado();
    }
    ASSERT_NE(original.find(fuso + "</dhEmi>"), std::string::npos) << original;

    Assinante b(kDocumentos[0]);
    b.Conf().WebServices().TimeZoneConf().SetModoDeteccao(fiscal::tzManual);
    b.Conf().WebServices().TimeZoneConf().SetTimeZoneStr("-03:00");
    TConhecimentos& docs = b.cte->Conhecimentos();
    ASSERT_TRUE(docs.LoadFromString(original));
    Conhecimento& d = docs.Items(0);
    std::stringstream anexo;
    d.GravarStream(anexo);
    EXPECT_EQ(anexo.str(), original);
    d.GravarXML("salvo-cte.xml", b.pasta.Path());
    EXPECT_EQ(testsupport::ReadFile(b.pasta.Path() / "salvo-cte.xml"), original);
    d.Assinar();
    EXPECT_EQ(d.XMLAssinado(), original);

    docs.Clear();
    ASSERT_TRUE(docs.LoadFromString(original, true));
    EXPECT_NE(docs.Items(0).XMLOriginal().find(fuso + "</dhEmi>"), std::string::npos)
        << docs.Items(0).XMLOriginal();
    // A document made here takes the workstation's offset.
    Conhecimento& novo = docs.Add();
    kDocumentos[0].preencher(novo.CTe());
    EXPECT_NE(novo.GerarXML().find("-03:00</dhEmi>"), std::string::npos);
  }
}

}  // namespace
}  // namespace cte
