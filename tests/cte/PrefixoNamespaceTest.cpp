// Documents of other systems whose elements carry a namespace prefix ("<cte:CTe
// xmlns:cte=...>", "<ns2:cteProc>") load as their plain forms do.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "CTeTeste.h"
#include "PrefixoTeste.h"
#include "SimuladorTeste.h"
#include "cte/CTeProcessado.h"
#include "cte/CTeWebServices.h"
#include "cte/Conhecimentos.h"
#include "cte/Consulta.h"
#include "platform/rtl/Text.h"
#include "tests/fiscal/CTeWExemplos.h"
#include "tests/support/TestSupport.h"

namespace cte {
namespace {

using teste::kNamespaceCTe;
using teste::Prefixado;

struct Emissor : teste::Componente {
  explicit Emissor(fiscal::TModeloCTe modelo = fiscal::moCTe) {
    Conf().WebServices().Ambiente = fiscal::taProducao;
    Conf().WebServices().SetUF("SP");
    Conf().Geral().SetVersaoDF(fiscal::ve300);
    Conf().Geral().SetModeloDF(modelo);
  }
  // A document written here, processed when nProt is given.
  std::string Texto(bool os, int nCT, const std::string& nProt = "") {
    Conhecimento& c = cte->Conhecimentos().Add();
    if (os)
      fiscal::test::PreencherCTeOS(c.CTe());
    else
      fiscal::test::PreencherCTeRodo(c.CTe());
    c.CTe().ide().nCT = nCT;
    if (!nProt.empty()) {
      c.GerarXML();
      c.CTe().procCTe().nProt = nProt;
      c.CTe().procCTe().cStat = 100;
      c.CTe().procCTe().xMotivo = "Autorizado o uso do CT-e";
      c.CTe().procCTe().chCTe = c.NumID();
      c.CTe().procCTe().tpAmb = fiscal::taProducao;
    }
    std::string xml = c.GerarXML();
    cte->Conhecimentos().Clear();
    return xml;
  }
};

// The text with the root's declaration of `prefixo` taken away, so that the root inherits it
// from the envelope of a processed document.
std::string SemDeclaracaoNaRaiz(const std::string& xml, const std::string& prefixo,
                                const std::string& raiz) {
  const std::string declaracao = " xmlns:" + prefixo + "=\"" + kNamespaceCTe + "\"";
  std::string saida = xml;
  const size_t inicio = saida.find("<" + prefixo + ":" + raiz + " ");
  const size_t p = saida.find(declaracao, inicio);
  if (inicio != std::string::npos && p != std::string::npos && p < saida.find('>', inicio))
    saida.erase(p, declaracao.size());
  return saida;
}

// What a loaded document holds, compared between its plain and prefixed forms.
struct Lido {
  int nCT = 0;
  int modelo = 0;
  std::string chave, emitente, protocolo, xml;
  bool confirmado = false;
  bool operator==(const Lido&) const = default;
};

std::vector<Lido> Carregar(const std::string& texto) {
  Emissor k;
  TConhecimentos& col = k.cte->Conhecimentos();
  EXPECT_TRUE(col.LoadFromString(texto));
  std::vector<Lido> lidos;
  for (int i = 0; i < col.Count(); ++i) {
    Conhecimento& c = col.Items(i);
    Lido l{c.CTe().ide().nCT,    c.CTe().ide().modelo,    c.NumID(),
           c.CTe().emit().xNome, c.CTe().procCTe().nProt, "",
           c.Confirmado()};
    // Made again from what was read: the same document, in our own form.
    l.xml = c.GerarXML();
    lidos.push_back(l);
  }
  return lidos;
}

// CT-e and CT-e OS documents, alone or processed, with every element under a prefix declared on
// the root (or, in a processed one, only on its envelope): each loads with every part and is
// made again as its plain form is. Loading looked for the plain end tag, so none loaded.
TEST(PrefixoNamespace, PrefixedDocumentsLoadAsTheirPlainForms) {
  Emissor e;
  const struct {
    const char* nome;
    std::string texto;
    const char* raiz;
  } documentos[] = {
      {"CT-e", e.Texto(false, 3), "CTe"},
      {"processed CT-e", e.Texto(false, 4, "135180000000004"), "CTe"},
      {"CT-e OS", e.Texto(true, 5), "CTeOS"},
      {"processed CT-e OS", e.Texto(true, 6, "135180000000006"), "CTeOS"},
  };
  for (const auto& d : documentos) {
    const std::vector<Lido> esperados = Carregar(d.texto);
    ASSERT_EQ(esperados.size(), 1u) << d.nome;
    EXPECT_FALSE(esperados[0].emitente.empty());
    for (const std::string prefixo : {"cte", "ns2"}) {
      const std::string prefixado = Prefixado(d.texto, prefixo);
      const std::vector<std::pair<std::string, std::string>> formas = {
          {"declared on the root", prefixado},
          {"declared on the envelope", SemDeclaracaoNaRaiz(prefixado, prefixo, d.raiz)},
      };
      for (const auto& [forma, texto] : formas) {
        SCOPED_TRACE(std::string(d.nome) + ", " + prefixo + ", " + forma);
        ASSERT_NE(texto.find("</" + prefixo + ":" + d.raiz + ">"), std::string::npos);
        EXPECT_EQ(Carregar(texto), esperados);
      }
    }
  }
  // Two of them in one text, each read whole.
  const std::string dois =
      Prefixado(documentos[1].texto, "cte") + "\n" + Prefixado(documentos[2].texto, "ns2");
  const std::vector<Lido> lidos = Carregar(dois);
  ASSERT_EQ(lidos.size(), 2u);
  EXPECT_EQ(lidos[0], Carregar(documentos[1].texto)[0]);
  EXPECT_EQ(lidos[1], Carregar(documentos[2].texto)[0]);
}

// A document of another system: every element under the prefix "cte", signed by xmlsec1 with
// the test PKI (nothing of ours wrote its signature). `uri` is left with its reference. With
// `prefixoNaRaiz`, the signature's prefix is declared on the root rather than on the signature.
std::string AssinadoPeloXmlsec(Emissor& e, bool os, int nCT, std::string& uri,
                               const std::string& prefixoAssinatura = "",
                               bool prefixoNaRaiz = false) {
  const std::string pki = teste::PastaPki() + "/";
  const std::string raiz = os ? "CTeOS" : "CTe";
  const std::string plano = e.Texto(os, nCT);
  const size_t id = plano.find("Id=\"") + 4;
  uri = "#" + plano.substr(id, plano.find('"', id) - id);
  std::string modelo = Prefixado(plano, "cte");
  const std::string fim = "</cte:" + raiz + ">";
  std::string modeloAssinatura =
      "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo>"
      "<CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>"
      "<SignatureMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#rsa-sha1\"/>"
      "<Reference URI=\"" +
      uri +
      "\"><Transforms>"
      "<Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/>"
      "<Transform Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>"
      "</Transforms><DigestMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\"/>"
      "<DigestValue/></Reference></SignedInfo><SignatureValue/><KeyInfo><X509Data>"
      "<X509Certificate/></X509Data></KeyInfo></Signature>";
  // The signature's elements under a prefix of their own ("<ds:Signature xmlns:ds=...>").
  if (!prefixoAssinatura.empty()) {
    modeloAssinatura =
        rtl::StringReplace(modeloAssinatura, "<", "<" + prefixoAssinatura + ":", true);
    modeloAssinatura = rtl::StringReplace(modeloAssinatura, "<" + prefixoAssinatura + ":/",
                                          "</" + prefixoAssinatura + ":", true);
    modeloAssinatura =
        rtl::StringReplace(modeloAssinatura, " xmlns=", " xmlns:" + prefixoAssinatura + "=", false);
    if (prefixoNaRaiz) {
      const std::string declaracao =
          " xmlns:" + prefixoAssinatura + "=\"http://www.w3.org/2000/09/xmldsig#\"";
      modeloAssinatura = rtl::StringReplace(modeloAssinatura, declaracao, "", false);
      modelo.insert(modelo.find("<cte:" + raiz) + 5 + raiz.size(), declaracao);
    }
  }
  modelo.insert(modelo.find(fim), modeloAssinatura);
  testsupport::WriteFile(e.pasta / "modelo.xml", modelo);
  const std::string idAttr =
      " --id-attr:Id " + testsupport::Quote(std::string(kNamespaceCTe) + ":infCte") + " ";
  const auto assinatura =
      testsupport::RunCommand("xmlsec1 --sign" + idAttr + "--privkey-pem " +
                              testsupport::Quote(pki + "ee.key," + pki + "ee_san.crt") +
                              " --output " + testsupport::Quote(e.pasta / "assinado.xml") + " " +
                              testsupport::Quote(e.pasta / "modelo.xml"));
  EXPECT_EQ(assinatura.status, 0) << assinatura.output;
  const auto conferida = testsupport::RunCommand("xmlsec1 --verify" + idAttr + "--trusted-pem " +
                                                 testsupport::Quote(pki + "ca.crt") + " " +
                                                 testsupport::Quote(e.pasta / "assinado.xml"));
  EXPECT_EQ(conferida.status, 0) << conferida.output;
  return testsupport::ReadFile(e.pasta / "assinado.xml");
}

// The signed document inside a processed document whose envelope alone declares the prefix.
std::string NoEnvelope(const std::string& assinado, bool os, const std::string& protocolo = "") {
  const std::string raiz = os ? "CTeOS" : "CTe";
  const std::string envelope = os ? "cteOSProc" : "cteProc";
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><cte:" + envelope + " xmlns:cte=\"" +
         kNamespaceCTe + "\" versao=\"3.00\">" +
         SemDeclaracaoNaRaiz(assinado.substr(assinado.find("<cte:" + raiz)), "cte", raiz) +
         protocolo + "</cte:" + envelope + ">";
}

// A component that verifies signatures and validates against the official schemas.
struct Conferente : Emissor {
  explicit Conferente(bool os) : Emissor(os ? fiscal::moCTeOS : fiscal::moCTe) {
    Conf().Geral().SetSSLCryptLib(dfe::cryOpenSSL);
    Conf().Geral().SetSSLXmlSignLib(dfe::xsLibXml2);
    Conf().Arquivos().SetPathSchemas(teste::Compartilhado("schemas/PL_CTe_300"));
  }
};

// A prefixed document signed by xmlsec1, alone and inside a processed document whose envelope
// declares the prefix: it loads, its signature verifies as xmlsec1's does, it validates against
// the official schemas, and a changed byte of the signed part is still refused.
TEST(PrefixoNamespace, APrefixedDocumentSignedByXmlsecVerifiesAndValidates) {
  EXIGIR_COMPARTILHADO(teste::Compartilhado("schemas/PL_CTe_300"));
  ASSERT_TRUE(std::filesystem::exists(teste::PastaPki() + "/pronto")) << "test PKI not made";
  for (const bool os : {false, true}) {
    SCOPED_TRACE(os ? "CT-e OS" : "CT-e");
    Emissor e(os ? fiscal::moCTeOS : fiscal::moCTe);
    std::string uri;
    const std::string assinado = AssinadoPeloXmlsec(e, os, 7, uri);
    const std::string processado = NoEnvelope(assinado, os);
    for (const std::string& texto : {assinado, processado}) {
      SCOPED_TRACE(texto.substr(0, 120));
      Conferente k(os);
      TConhecimentos& col = k.cte->Conhecimentos();
      ASSERT_TRUE(col.LoadFromString(texto));
      ASSERT_EQ(col.Count(), 1);
      Conhecimento& c = col.Items(0);
      EXPECT_EQ(c.CTe().ide().nCT, 7);
      EXPECT_EQ(c.CTe().signature().URI, uri);
      EXPECT_TRUE(c.VerificarAssinatura()) << c.ErroValidacao();
      EXPECT_NO_THROW(c.Validar()) << c.ErroValidacaoCompleto();
      std::string alterado = texto;
      alterado.replace(alterado.find("<cte:xNome>") + 11, 1, "#");
      c.SetXMLAssinado(alterado);
      EXPECT_FALSE(c.VerificarAssinatura());
    }
  }
}

// The authority's protocol joined to a loaded prefixed document (as the consultation of a
// document of another system does): the processed document holds the document as it was signed,
// its prefix declared, and loads back authorised with a signature that verifies. The document
// was not found by its plain tag, so no processed document was made.
TEST(PrefixoNamespace, APrefixedDocumentJoinsItsProtocol) {
  ASSERT_TRUE(std::filesystem::exists(teste::PastaPki() + "/pronto")) << "test PKI not made";
  for (const bool os : {false, true}) {
    SCOPED_TRACE(os ? "CT-e OS" : "CT-e");
    Emissor e(os ? fiscal::moCTeOS : fiscal::moCTe);
    std::string uri;
    const std::string assinado = AssinadoPeloXmlsec(e, os, 8, uri);
    const std::string chave = uri.substr(4);
    const std::string protocolo =
        "<protCTe versao=\"3.00\"><infProt><tpAmb>1</tpAmb><verAplic>SP-CTe-1</verAplic><chCTe>" +
        chave +
        "</chCTe><dhRecbto>2018-05-10T10:20:30-03:00</dhRecbto><nProt>135180000000008</nProt>"
        "<digVal>x</digVal><cStat>100</cStat><xMotivo>Autorizado o uso do CT-e</xMotivo>"
        "</infProt></protCTe>";
    const std::string raiz = os ? "CTeOS" : "CTe";
    for (const std::string& texto : {assinado, NoEnvelope(assinado, os)}) {
      SCOPED_TRACE(texto.substr(0, 120));
      const std::string processado = GerarCTeProcessado(texto, protocolo, "3.00");
      const std::string elemento = assinado.substr(assinado.find("<cte:" + raiz));
      EXPECT_NE(processado.find(elemento.substr(0, elemento.find("</cte:" + raiz + ">"))),
                std::string::npos)
          << processado;
      Conferente k(os);
      TConhecimentos& col = k.cte->Conhecimentos();
      ASSERT_TRUE(col.LoadFromString(processado));
      ASSERT_EQ(col.Count(), 1);
      Conhecimento& c = col.Items(0);
      EXPECT_TRUE(c.Confirmado());
      EXPECT_EQ(c.CTe().procCTe().nProt, "135180000000008");
      EXPECT_TRUE(c.VerificarAssinatura()) << c.ErroValidacao();
    }
  }
}

// xmlsec1's check, made where the document stands in the file (as other tools make it).
void VerificadoNoLugarPeloXmlsec(const Emissor& e, const std::string& texto) {
  const std::string arquivo = e.pasta / "no_lugar.xml";
  testsupport::WriteFile(arquivo, texto);
  const auto conferida = testsupport::RunCommand(
      "xmlsec1 --verify --id-attr:Id " +
      testsupport::Quote(std::string(kNamespaceCTe) + ":infCte") + " --trusted-pem " +
      testsupport::Quote(teste::PastaPki() + "/ca.crt") + " " + testsupport::Quote(arquivo));
  EXPECT_EQ(conferida.status, 0) << conferida.output << "\n" << texto;
  // Every part of the processed document in the document's namespace, the protocol included.
  const auto partes = testsupport::RunCommand(
      "python3 -c 'import sys, xml.etree.ElementTree as E\n"
      "n = \"{" +
      std::string(kNamespaceCTe) +
      "}\"\n"
      "r = E.parse(sys.argv[1]).getroot()\n"
      "assert r.tag in (n + \"cteProc\", n + \"cteOSProc\"), r.tag\n"
      "assert len(r) == 2 and r[0].tag in (n + \"CTe\", n + \"CTeOS\"), [c.tag for c in r]\n"
      "print(r.find(n + \"protCTe/\" + n + \"infProt/\" + n + \"nProt\").text)' " +
      testsupport::Quote(arquivo));
  EXPECT_EQ(partes.status, 0) << partes.output;
  EXPECT_NE(partes.output.find("1351800000"), std::string::npos) << partes.output;
}

// A prefixed document signed by xmlsec1 and joined to its protocol, from the signed file or
// from a processed one: the processed document made verifies where it stands by xmlsec1, holds
// its protocol in the document's namespace, and loads back authorised, as the mail and the
// print take it. The envelope declared the default namespace, which entered the canonical form
// of the signed part where it stood, so a check in place failed.
TEST(PrefixoNamespace, AJoinedPrefixedDocumentVerifiesWhereItStands) {
  ASSERT_TRUE(std::filesystem::exists(teste::PastaPki() + "/pronto")) << "test PKI not made";
  for (const bool os : {false, true}) {
    SCOPED_TRACE(os ? "CT-e OS" : "CT-e");
    Emissor e(os ? fiscal::moCTeOS : fiscal::moCTe);
    std::string uri;
    const std::string assinado = AssinadoPeloXmlsec(e, os, 12, uri);
    const std::string protocolo =
        "<protCTe versao=\"3.00\"><infProt><tpAmb>1</tpAmb><verAplic>SP-CTe-1</verAplic><chCTe>" +
        uri.substr(4) +
        "</chCTe><dhRecbto>2018-05-10T10:20:30-03:00</dhRecbto><nProt>135180000000012</nProt>"
        "<digVal>x</digVal><cStat>100</cStat><xMotivo>Autorizado o uso do CT-e</xMotivo>"
        "</infProt></protCTe>";
    for (const std::string& texto : {assinado, NoEnvelope(assinado, os)}) {
      SCOPED_TRACE(texto.substr(0, 120));
      const std::string processado = GerarCTeProcessado(texto, protocolo, "3.00");
      VerificadoNoLugarPeloXmlsec(e, processado);
      // Joined again from the processed document, it is the same.
      EXPECT_EQ(GerarCTeProcessado(processado, protocolo, "3.00"), processado);
      Conferente k(os);
      TConhecimentos& col = k.cte->Conhecimentos();
      ASSERT_TRUE(col.LoadFromString(processado));
      ASSERT_EQ(col.Count(), 1);
      Conhecimento& c = col.Items(0);
      EXPECT_TRUE(c.Confirmado());
      EXPECT_EQ(c.CTe().ide().nCT, 12);
      EXPECT_FALSE(c.CTe().emit().xNome.empty());
      EXPECT_EQ(c.CTe().procCTe().nProt, "135180000000012");
      EXPECT_TRUE(c.VerificarAssinatura()) << c.ErroValidacao();
      std::stringstream anexo;
      ASSERT_TRUE(c.GravarStream(anexo));
      EXPECT_EQ(anexo.str(), c.XMLOriginal());
      VerificadoNoLugarPeloXmlsec(e, anexo.str());
    }
  }
}

// A prefixed document of another system loaded and consulted, the answer carrying an event:
// the processed file saved verifies where it stands by xmlsec1, and the file that keeps the
// events beside it holds the document and its protocol and loads back authorised. Its envelope
// was looked for by the plain tag only, so that file kept an empty processed group.
TEST(PrefixoNamespace, AConsultedPrefixedDocumentIsSavedWhole) {
  ASSERT_TRUE(std::filesystem::exists(teste::PastaPki() + "/pronto")) << "test PKI not made";
  for (const bool os : {false, true}) {
    SCOPED_TRACE(os ? "CT-e OS" : "CT-e");
    Emissor e(os ? fiscal::moCTeOS : fiscal::moCTe);
    std::string uri;
    const std::string assinado = AssinadoPeloXmlsec(e, os, 13, uri);
    const std::string chave = uri.substr(4);

    Emissor k(os ? fiscal::moCTeOS : fiscal::moCTe);
    teste::ConfigurarSemServidor(k,
                                 "[CTe_SP_P]\nCTeConsultaProtocolo_3.00=https://127.0.0.1:1/x\n"
                                 "[CTeOS_SP_P]\nCTeConsultaProtocolo_3.00=https://127.0.0.1:1/x\n",
                                 "consSitCTe_v3.00.xsd");
    k.Conf().WebServices().Ambiente = fiscal::taProducao;
    k.Conf().Arquivos().Salvar = true;
    k.Conf().Arquivos().SalvarApenasCTeProcessados = false;
    ASSERT_TRUE(k.cte->Conhecimentos().LoadFromString(assinado));
    Conhecimento& c = k.cte->Conhecimentos().Items(0);
    const std::string digest = c.CTe().signature().DigestValue;
    ASSERT_FALSE(digest.empty());
    auto s = CriarServico<teste::Roteirizado<TCTeConsulta>>(*k.cte, k.cte->Conhecimentos());
    s->SetCTeChave(chave);
    s->Resposta =
        "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body>"
        "<cteConsultaCTResult><retConsSitCTe versao=\"3.00\" xmlns=\"" +
        std::string(kNamespaceCTe) +
        "\"><tpAmb>1</tpAmb><verAplic>SP</verAplic><cStat>100</cStat><xMotivo>Autorizado o uso "
        "do CT-e</xMotivo><cUF>35</cUF><protCTe versao=\"3.00\"><infProt Id=\"CTe135180000000013"
        "\"><tpAmb>1</tpAmb><verAplic>SP</verAplic><chCTe>" +
        chave +
        "</chCTe><dhRecbto>2018-05-10T10:20:30-03:00</dhRecbto><nProt>135180000000013</nProt>"
        "<digVal>" +
        digest +
        "</digVal><cStat>100</cStat><xMotivo>Autorizado o uso do CT-e</xMotivo></infProt>"
        "</protCTe><procEventoCTe versao=\"3.00\"><eventoCTe versao=\"3.00\"><infEvento "
        "Id=\"ID110110" +
        chave + "01\"><chCTe>" + chave +
        "</chCTe><tpEvento>110110</tpEvento><nSeqEvento>1</nSeqEvento></infEvento></eventoCTe>"
        "<retEventoCTe versao=\"3.00\"><infEvento><cStat>135</cStat><chCTe>" +
        chave +
        "</chCTe><tpEvento>110110</tpEvento><nProt>135180000000099</nProt></infEvento>"
        "</retEventoCTe></procEventoCTe></retConsSitCTe></cteConsultaCTResult></soap:Body>"
        "</soap:Envelope>";
    ASSERT_TRUE(s->Executar());
    EXPECT_EQ(c.CTe().procCTe().nProt, "135180000000013");
    const std::string salvo = testsupport::ReadFile(c.CalcularNomeArquivoCompleto());
    VerificadoNoLugarPeloXmlsec(e, salvo);

    const std::string raiz = os ? "CTeOS" : "CTe";
    const std::string documento = assinado.substr(assinado.find("<cte:" + raiz));
    EXPECT_NE(s->RetCTeDFe.find(documento.substr(0, documento.find("</cte:" + raiz + ">"))),
              std::string::npos)
        << s->RetCTeDFe;
    EXPECT_NE(s->RetCTeDFe.find("<nProt>135180000000013</nProt>"), std::string::npos);
    const std::string arquivo =
        (std::filesystem::path(c.CalcularNomeArquivoCompleto()).parent_path() /
         (chave + "-CTeDFe.xml"))
            .string();
    ASSERT_TRUE(std::filesystem::exists(arquivo));
    Conferente l(os);
    ASSERT_TRUE(l.cte->Conhecimentos().LoadFromFile(arquivo));
    Conhecimento& lido = l.cte->Conhecimentos().Items(0);
    EXPECT_TRUE(lido.Confirmado());
    EXPECT_EQ(lido.CTe().procCTe().nProt, "135180000000013");
    EXPECT_EQ(lido.CTe().ide().nCT, 13);
  }
}

// A prefixed document whose signature's elements carry a prefix of their own ("<ds:Signature>"):
// loaded, it counts as signed, so verifying it checks the signature it carries instead of
// signing it again with this workstation's certificate.
TEST(PrefixoNamespace, APrefixedSignatureCountsAsTheDocumentsOwn) {
  ASSERT_TRUE(std::filesystem::exists(teste::PastaPki() + "/pronto")) << "test PKI not made";
  Emissor e;
  std::string uri;
  const std::string assinado = AssinadoPeloXmlsec(e, false, 9, uri, "ds");
  ASSERT_NE(assinado.find("<ds:SignatureValue>"), std::string::npos) << assinado;
  Conferente k(false);
  TConhecimentos& col = k.cte->Conhecimentos();
  ASSERT_TRUE(col.LoadFromString(assinado));
  Conhecimento& c = col.Items(0);
  EXPECT_EQ(c.CTe().signature().URI, uri);
  EXPECT_FALSE(c.CTe().signature().SignatureValue.empty());
  bool ok = false;
  EXPECT_NO_THROW(ok = c.VerificarAssinatura()) << c.ErroValidacao();
  EXPECT_TRUE(ok) << c.ErroValidacao();
  EXPECT_EQ(c.XMLAssinado(), c.XMLOriginal());
  EXPECT_NE(c.XMLAssinado().find("<ds:SignatureValue>"), std::string::npos);
}

// A processed document written the way some serialisers write it: every namespace, the
// signature's prefix included, declared on the envelope alone. The document signed with those
// declarations in scope loads, verifies, validates and joins its protocol as xmlsec1 verifies
// it; cut out of the envelope it kept only its own prefix's declaration, leaving the
// signature's prefix undeclared, so its signature was refused and the processed document made
// from it was no namespace-well-formed XML.
TEST(PrefixoNamespace, ASignaturePrefixDeclaredOnTheEnvelopeIsKept) {
  EXIGIR_COMPARTILHADO(teste::Compartilhado("schemas/PL_CTe_300"));
  ASSERT_TRUE(std::filesystem::exists(teste::PastaPki() + "/pronto")) << "test PKI not made";
  const std::string dsig = "http://www.w3.org/2000/09/xmldsig#";
  for (const bool os : {false, true}) {
    SCOPED_TRACE(os ? "CT-e OS" : "CT-e");
    Emissor e(os ? fiscal::moCTeOS : fiscal::moCTe);
    std::string uri;
    const std::string assinado = AssinadoPeloXmlsec(e, os, 10, uri, "ds", true);
    const std::string raiz = os ? "CTeOS" : "CTe";
    const std::string envelope = os ? "cteOSProc" : "cteProc";
    const std::string declaracaoDs = " xmlns:ds=\"" + dsig + "\"";
    std::string documento = assinado.substr(assinado.find("<cte:" + raiz));
    const size_t p = documento.find(declaracaoDs);
    ASSERT_LT(p, documento.find('>'));
    documento.erase(p, declaracaoDs.size());
    documento = SemDeclaracaoNaRaiz(documento, "cte", raiz);
    const std::string protocolo =
        "<cte:protCTe versao=\"3.00\"><cte:infProt><cte:tpAmb>1</cte:tpAmb><cte:verAplic>SP"
        "</cte:verAplic><cte:chCTe>" +
        uri.substr(4) +
        "</cte:chCTe><cte:dhRecbto>2018-05-10T10:20:30-03:00</cte:dhRecbto><cte:nProt>"
        "135180000000010</cte:nProt><cte:digVal>x</cte:digVal><cte:cStat>100</cte:cStat>"
        "<cte:xMotivo>Autorizado o uso do CT-e</cte:xMotivo></cte:infProt></cte:protCTe>";
    const std::string processado = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><cte:" + envelope +
                                   " xmlns:cte=\"" + kNamespaceCTe + "\"" + declaracaoDs +
                                   " versao=\"3.00\">" + documento + protocolo +
                                   "</cte:" + envelope + ">";
    // The oracle: xmlsec1 verifies the document where it stands.
    const std::string pki = teste::PastaPki() + "/";
    testsupport::WriteFile(e.pasta / "processado.xml", processado);
    const auto conferida = testsupport::RunCommand(
        "xmlsec1 --verify --id-attr:Id " +
        testsupport::Quote(std::string(kNamespaceCTe) + ":infCte") + " --trusted-pem " +
        testsupport::Quote(pki + "ca.crt") + " " + testsupport::Quote(e.pasta / "processado.xml"));
    ASSERT_EQ(conferida.status, 0) << conferida.output;

    Conferente k(os);
    TConhecimentos& col = k.cte->Conhecimentos();
    ASSERT_TRUE(col.LoadFromString(processado));
    ASSERT_EQ(col.Count(), 1);
    Conhecimento& c = col.Items(0);
    EXPECT_EQ(c.CTe().ide().nCT, 10);
    EXPECT_TRUE(c.Confirmado());
    EXPECT_TRUE(c.VerificarAssinatura()) << c.ErroValidacao();
    EXPECT_NO_THROW(c.Validar()) << c.ErroValidacaoCompleto();

    // Joined to its protocol again, as a consultation does: the signature's prefix is declared
    // in what is made (a namespace-aware parser reads it), which loads and verifies again.
    const std::string novo = GerarCTeProcessado(c.XMLOriginal(), protocolo, "3.00");
    EXPECT_NE(novo.find(declaracaoDs), std::string::npos) << novo;
    testsupport::WriteFile(e.pasta / "novo.xml", novo);
    const auto bemFormado = testsupport::RunCommand(
        "python3 -c 'import sys, xml.dom.minidom; xml.dom.minidom.parse(sys.argv[1])' " +
        testsupport::Quote(e.pasta / "novo.xml"));
    EXPECT_EQ(bemFormado.status, 0) << bemFormado.output;
    Conferente k2(os);
    ASSERT_TRUE(k2.cte->Conhecimentos().LoadFromString(novo));
    EXPECT_TRUE(k2.cte->Conhecimentos().Items(0).VerificarAssinatura())
        << k2.cte->Conhecimentos().Items(0).ErroValidacao();
  }
}

// The authority's protocol of a processed document whose envelope alone declares the prefix of
// the protocol's signature: the document made again from its model keeps the protocol as read,
// with that prefix declared, so what is made is namespace-well-formed XML.
TEST(PrefixoNamespace, TheProtocolKeepsThePrefixesItInheritsFromTheEnvelope) {
  Emissor e;
  std::string texto = e.Texto(false, 11, "135180000000011");
  const size_t raiz = texto.find("<cteProc");
  ASSERT_NE(raiz, std::string::npos) << texto;
  texto.insert(raiz + 8, " xmlns:ns2=\"http://www.w3.org/2000/09/xmldsig#\"");
  const size_t fimProt = texto.find("</protCTe>");
  ASSERT_NE(fimProt, std::string::npos) << texto;
  texto.insert(fimProt,
               "<ns2:Signature><ns2:SignedInfo/><ns2:SignatureValue>eA==</ns2:SignatureValue>"
               "</ns2:Signature>");
  Emissor k;
  TConhecimentos& col = k.cte->Conhecimentos();
  ASSERT_TRUE(col.LoadFromString(texto));
  Conhecimento& c = col.Items(0);
  EXPECT_EQ(c.CTe().procCTe().nProt, "135180000000011");
  const std::string feito = c.GerarXML();
  ASSERT_NE(feito.find("<ns2:SignatureValue>eA==</ns2:SignatureValue>"), std::string::npos)
      << feito;
  testsupport::WriteFile(k.pasta / "feito.xml", feito);
  const auto bemFormado = testsupport::RunCommand(
      "python3 -c 'import sys, xml.dom.minidom; xml.dom.minidom.parse(sys.argv[1])' " +
      testsupport::Quote(k.pasta / "feito.xml"));
  EXPECT_EQ(bemFormado.status, 0) << bemFormado.output << "\n" << feito;
}

// The content of an answer's element is found alike whatever the process's locale: under an
// 8-bit desktop one, bytes of accented letters before a colon were taken for a prefix.
TEST(PrefixoNamespace, ContentUnderAPrefixIsFoundAlikeInEveryLocale) {
  struct Caso {
    std::string xml;
    std::string esperado;
  };
  const Caso casos[] = {
      {"<soap:Envelope><soap:Body>ok</soap:Body></soap:Envelope>", "ok"},
      {"<\xEA:Envelope><\xEA:Body>x</\xEA:Body></\xEA:Envelope>", ""},
      {"<\xC3\xAA:Body>x</\xC3\xAA:Body>", ""},
      {"<a\xBA:Body>x</a\xBA:Body>", ""},
  };
  for (const Caso& c : casos) EXPECT_EQ(ConteudoSobQualquerPrefixo(c.xml, "soap:Body"), c.esperado);
  testsupport::ScopedLatin1Ctype latin1;
  TRELM_REQUIRE_LATIN1_CTYPE(latin1);
  ASSERT_NE(std::isalpha(0xEA), 0);  // the locale is in force
  for (const Caso& c : casos)
    EXPECT_EQ(ConteudoSobQualquerPrefixo(c.xml, "soap:Body"), c.esperado) << c.xml;
}

}  // namespace
}  // namespace cte
