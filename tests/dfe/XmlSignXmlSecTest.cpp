// The xmlsec signer on documents of less usual shapes: what it signs must verify with the xmlsec1
// command (which canonicalises and resolves identifiers its own way) and, where the libxml2
// signer builds the same signature, come out byte for byte as that signer's; what the command
// signs with the other methods the layouts allow must verify here.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "dfe/DFeSSL.h"
#include "fiscal/DFeException.h"
#include "fiscal/XmlText.h"
#include "platform/rtl/Base64.h"

namespace dfe {
namespace {

using teste::ArquivoPki;
using teste::Aspas;
using teste::Executar;
using teste::GravarArquivo;
using teste::LerArquivo;

constexpr char kCTeNs[] = "http://www.portalfiscal.inf.br/cte";

void Preparar(TDFeSSL& ssl, TSSLXmlSignLib lib) {
  ssl.SetSSLCryptLib(cryOpenSSL);
  ssl.SetSSLXmlSignLib(lib);
  ssl.SetArquivoPFX(ArquivoPki("ee_cn_aes.pfx"));
  ssl.SetSenha("senha123");
}

std::string Trocar(std::string texto, const std::string& de, const std::string& para) {
  size_t p = texto.find(de);
  EXPECT_NE(p, std::string::npos) << de;
  if (p != std::string::npos) texto.replace(p, de.size(), para);
  return texto;
}

// xmlsec1 checks the signature with the document's certificate, trusting the test CA.
int VerificarComXmlsec1(const std::string& xml, const std::string& idAttr,
                        const std::string& elemento) {
  testsupport::ScratchDir scratch;
  const std::string pasta = scratch.Path().string();
  GravarArquivo(pasta + "/doc.xml", xml);
  return Executar("xmlsec1 --verify --id-attr:" + idAttr + " " + elemento + " --trusted-pem " +
                  Aspas(ArquivoPki("ca.crt")) + " " + Aspas(pasta + "/doc.xml") + " 2>&1")
      .status;
}

struct Documento {
  std::string nome;
  std::string xml;
  std::string docElement = "CTe";
  std::string infElement = "infCte";
  std::string idAttr;
  // What the xmlsec1 command is told (empty: not asked, the names cannot be given to it).
  std::string elementoXmlsec1 = "infCte";
  // Whether the libxml2 signer builds the same signature (it knows no enveloped signature).
  bool comoLibXml2 = true;
  // A change the signature must not see (a comment), and one it must.
  std::string indiferente;
  std::string de = "<cUF>35<";
  std::string para = "<cUF>36<";
  // Why verification refuses it (empty: accepted): signed documents of the layouts carry no
  // comments or instructions, and their signature sits beside the signed element.
  std::string recusa;
};

std::vector<Documento> Documentos() {
  const std::string cte = std::string("<CTe xmlns=\"") + kCTeNs + "\"";
  std::vector<Documento> d;
  auto novo = [&](const char* nome, std::string xml) -> Documento& {
    d.emplace_back();
    d.back().nome = nome;
    d.back().xml = std::move(xml);
    return d.back();
  };
  novo("comments, instructions, CDATA, namespaces and xml attributes",
       cte + " xml:lang=\"pt-BR\"><!-- antes --><?antes x?><infCte versao=\"3.00\" Id=\"CTe1\" " +
           "xmlns:x=\"urn:x\"><!-- dentro --><ide><cUF>35</cUF><?proc y?><x:a x:b=\"1\" " +
           "c=\"2\">t<![CDATA[<dado> & ]]>u</x:a></ide><obs xml:space=\"preserve\">  a  b  " +
           "</obs><q xmlns=\"urn:outro\"><r a=\"1\" b=\"&lt;&amp;&quot;\"></r></q></infCte></CTe>")
      .recusa = "Erro: Documento assinado com comentário";
  d.back().indiferente = "<!-- dentro -->";
  novo("declaration, indentation and line breaks",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n" + cte +
           ">\r\n  <infCte versao=\"3.00\" Id=\"CTe2\">\n    <ide><cUF>35</cUF></ide>\r\n"
           "  </infCte>\n</CTe>\n");
  novo("an instruction in front of the root and no declaration",
       "<?antes x?>" + cte +
           "><infCte versao=\"3.00\" Id=\"CTe3\"><ide><cUF>35</cUF></ide></infCte></CTe>");
  // xml:id takes part in the identifiers: the DOCTYPE way is kept for such documents.
  novo("xml:id in the document",
       cte + "><infCte versao=\"3.00\" Id=\"CTe4\"><ide xml:id=\"i1\"><cUF>35</cUF></ide>" +
           "</infCte></CTe>");
  // The first of two equal identifiers is the one referenced, as the DOCTYPE declares them in
  // document order (the command registers xml:id first and is not asked).
  novo("an xml:id with the identifier's value",
       cte + "><infCte versao=\"3.00\" Id=\"CTe9\"><ide><cUF>35</cUF></ide>" +
           "<obs xml:id=\"CTe9\">x</obs></infCte></CTe>")
      .elementoXmlsec1.clear();
  // Two elements of that identifier: the reference could name either.
  d.back().recusa = "Erro: Falha na verificação da Assinatura";
  Documento& prefixado =
      novo("prefixed elements and an identifier of another name",
           "<d:Doc xmlns:d=\"urn:doc\"><d:infDoc Chave=\"D1\"><d:v>1</d:v></d:infDoc></d:Doc>");
  prefixado.docElement = "d:Doc";
  prefixado.infElement = "d:infDoc";
  prefixado.idAttr = "Chave";
  prefixado.elementoXmlsec1.clear();
  prefixado.de = "<d:v>1<";
  prefixado.para = "<d:v>2<";
  Documento& dentro =
      novo("the signature inside the signed element",
           std::string("<infCte xmlns=\"") + kCTeNs +
               "\" versao=\"3.00\" Id=\"CTe5\"><!-- c --><ide><cUF>35</cUF></ide></infCte>");
  dentro.docElement = "infCte";
  dentro.comoLibXml2 = false;
  dentro.indiferente = "<!-- c -->";
  dentro.recusa = "Erro: Documento assinado com comentário";
  return d;
}

TEST(XmlSecSignerShapes, SignedAsTheCommandChecksAndAsTheLibXml2SignerWrites) {
  TDFeSSL xmlsec, libxml2;
  Preparar(xmlsec, xsXmlSec);
  Preparar(libxml2, xsLibXml2);
  for (const Documento& doc : Documentos()) {
    SCOPED_TRACE(doc.nome);
    const std::string idAttr = doc.idAttr.empty() ? "Id" : doc.idAttr;
    // The command's answer: true when it accepts the signature, or when it is not asked.
    auto comando = [&](const std::string& xml, bool esperado) {
      return doc.elementoXmlsec1.empty()
                 ? esperado
                 : VerificarComXmlsec1(xml, idAttr, doc.elementoXmlsec1) == 0;
    };
    auto verificar = [&](const std::string& xml) {
      std::string msg = "x";
      bool ok = xmlsec.VerificarAssinatura(xml, msg, doc.infElement, "", "", "", doc.idAttr);
      EXPECT_EQ(msg.empty(), ok) << msg;
      if (!doc.recusa.empty() && msg == doc.recusa) return true;
      return ok;
    };

    std::string assinado;
    ASSERT_NO_THROW(
        assinado = xmlsec.Assinar(doc.xml, doc.docElement, doc.infElement, "", "", "", doc.idAttr));
    EXPECT_EQ(assinado.find("DOCTYPE"), std::string::npos);
    EXPECT_TRUE(comando(assinado, true)) << assinado;
    if (doc.comoLibXml2) {
      EXPECT_EQ(assinado,
                libxml2.Assinar(doc.xml, doc.docElement, doc.infElement, "", "", "", doc.idAttr));
    }
    EXPECT_TRUE(verificar(assinado));
    // Signing the signed text again fills the same element (with the same values, unless the
    // text lost an instruction taken for a declaration, as with the other signer).
    std::string reassinado =
        xmlsec.Assinar(assinado, doc.docElement, doc.infElement, "", "", "", doc.idAttr);
    EXPECT_EQ(reassinado, doc.comoLibXml2 ? libxml2.Assinar(assinado, doc.docElement,
                                                            doc.infElement, "", "", "", doc.idAttr)
                                          : assinado);

    if (!doc.indiferente.empty()) {
      std::string outro = Trocar(assinado, doc.indiferente, "<!-- outro comentário -->");
      EXPECT_TRUE(comando(outro, true));
      EXPECT_TRUE(verificar(outro));
    }
    std::string alterado = Trocar(assinado, doc.de, doc.para);
    EXPECT_FALSE(comando(alterado, false));
    std::string msg;
    EXPECT_FALSE(xmlsec.VerificarAssinatura(alterado, msg, doc.infElement, "", "", "", doc.idAttr));
  }
}

// A signed text without declaration holding an instruction: the DOCTYPE that declares the
// identifiers (needed here, the document has xml:id too) goes in front of the root, not behind
// the first "?>" of the text, in the middle of the document. Verification refuses instructions.
TEST(XmlSecSignerShapes, InstructionsInsideATextWithoutDeclarationDoNotSpoilTheVerification) {
  TDFeSSL ssl;
  Preparar(ssl, xsXmlSec);
  const std::string declaracao = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
  for (const std::string& corpo :
       {std::string("<ide xml:id=\"i1\"><cUF>35</cUF><?proc y?></ide>"),
        std::string("<ide><cUF>35</cUF><?proc y?><obs>a?>b</obs></ide>")}) {
    SCOPED_TRACE(corpo);
    std::string assinado =
        ssl.Assinar(declaracao + "<CTe xmlns=\"" + kCTeNs +
                        "\"><infCte versao=\"3.00\" Id=\"CTe8\">" + corpo + "</infCte></CTe>",
                    "CTe", "infCte");
    ASSERT_EQ(assinado.rfind(declaracao, 0), 0u);
    std::string semDeclaracao = assinado.substr(declaracao.size());
    EXPECT_EQ(VerificarComXmlsec1(semDeclaracao, "Id", "infCte"), 0);
    std::string msg = "x";
    EXPECT_FALSE(ssl.VerificarAssinatura(semDeclaracao, msg, "infCte"));
    EXPECT_EQ(msg, "Erro: Documento assinado com instrução de processamento");
  }
}

// A certificate back end handing over whatever PFX data the test puts in, without checking it,
// so that the signer's own key loading is what meets it.
class PfxDoTeste : public TDFeSSLCryptClass {
 public:
  PfxDoTeste(TDFeSSL& ssl, const std::string& pfx) : TDFeSSLCryptClass(ssl), pfx_(pfx) {}
  std::string CertPFXData() override { return pfx_; }
  void CarregarCertificado() override {
    DadosCertificado().SetDERBase64(rtl::CodificarBase64(LerArquivo(ArquivoPki("ee_cn.der"))));
    certificadoLido_ = true;
  }

 private:
  const std::string& pfx_;
};

// The signer keeps the key it read from the PFX data; other data or another password is read
// again, and a failure is not covered up by the key kept.
TEST(XmlSecSignerShapes, TheKeyFollowsThePfxDataAndThePassword) {
  std::string pfx = LerArquivo(ArquivoPki("ee_cn_aes.pfx"));
  TFabricaCrypt anterior = RegistrarSSLCryptLib(cryCapicom, [&](TDFeSSL& s, TSSLCryptLib) {
    return std::unique_ptr<TDFeSSLCryptClass>(std::make_unique<PfxDoTeste>(s, pfx));
  });
  {
    TDFeSSL ssl;
    ssl.SetSSLCryptLib(cryCapicom);
    ssl.SetSSLXmlSignLib(xsXmlSec);
    ssl.SetSenha("senha123");
    const std::string xml = std::string("<CTe xmlns=\"") + kCTeNs +
                            "\"><infCte versao=\"3.00\" Id=\"CTe11\"><ide/></infCte></CTe>";
    const std::string semChave = "Erro: Falha ao ler a Chave Privada de DadosPFX";
    auto assinar = [&]() -> std::string {
      try {
        std::string assinado = ssl.Assinar(xml, "CTe", "infCte");
        return VerificarComXmlsec1(assinado, "Id", "infCte") == 0 ? "válida" : "inválida";
      } catch (const fiscal::EZefoDFeException& e) {
        return e.what();
      }
    };
    EXPECT_EQ(assinar(), "válida");
    pfx = LerArquivo(ArquivoPki("ee_cn_nokey.pfx"));
    EXPECT_EQ(assinar(), semChave);
    pfx = LerArquivo(ArquivoPki("ee_cn_legacy.pfx"));
    EXPECT_EQ(assinar(), "válida");
    ssl.SetSenha("errada");
    EXPECT_EQ(assinar(), semChave);
    ssl.SetSenha("senha123");
    EXPECT_EQ(assinar(), "válida");
  }
  RegistrarSSLCryptLib(cryCapicom, anterior);
}

// Every PFX the certificate back end reads signs with this signer too, as with the libxml2 one:
// files exported without a MAC, with a password, with none, or with nothing encrypted at all.
TEST(XmlSecSignerShapes, SignsWithEveryPfxTheCertificateBackEndReads) {
  testsupport::ScratchDir scratch;
  const std::string arquivo = scratch / "certificado.pfx";
  const std::string xml = std::string("<CTe xmlns=\"") + kCTeNs +
                          "\"><infCte versao=\"3.00\" Id=\"CTe12\"><ide/></infCte></CTe>";
  const struct {
    const char* nome;
    const char* opcoes;
    const char* senha;
  } casos[] = {
      {"no MAC", "-nomac -passout pass:senha123", "senha123"},
      {"no MAC, legacy ciphers", "-nomac -legacy -passout pass:senha123", "senha123"},
      {"no MAC, empty password", "-nomac -passout pass:", ""},
      {"nothing encrypted, no MAC", "-nomac -keypbe NONE -certpbe NONE -passout pass:", "senha123"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    ASSERT_EQ(Executar("OPENSSL_CONF=/dev/null openssl pkcs12 -export " + std::string(c.opcoes) +
                       " -in " + Aspas(ArquivoPki("ee_cn.crt")) + " -inkey " +
                       Aspas(ArquivoPki("ee.key")) + " -out " + Aspas(arquivo))
                  .status,
              0);
    std::string assinados[2];
    for (TSSLXmlSignLib lib : {xsXmlSec, xsLibXml2}) {
      TDFeSSL ssl;
      ssl.SetSSLCryptLib(cryOpenSSL);
      ssl.SetSSLXmlSignLib(lib);
      ssl.SetArquivoPFX(arquivo);
      ssl.SetSenha(c.senha);
      EXPECT_EQ(ssl.CertCNPJ(), "11222333000181");
      std::string& assinado = assinados[lib == xsXmlSec ? 0 : 1];
      try {
        assinado = ssl.Assinar(xml, "CTe", "infCte");
      } catch (const fiscal::EZefoDFeException& e) {
        ADD_FAILURE() << lib << ": " << e.what();
      }
    }
    EXPECT_EQ(VerificarComXmlsec1(assinados[0], "Id", "infCte"), 0);
    EXPECT_EQ(assinados[0], assinados[1]);
  }
}

// The key checked is the one of the certificate each document carries, whatever the document
// verified before carried.
TEST(XmlSecSignerShapes, EachDocumentIsCheckedWithItsOwnCertificate) {
  TDFeSSL ssl;
  Preparar(ssl, xsXmlSec);
  std::string assinado = ssl.Assinar(std::string("<CTe xmlns=\"") + kCTeNs +
                                         "\"><infCte versao=\"3.00\" Id=\"CTe12\"><ide/>"
                                         "</infCte></CTe>",
                                     "CTe", "infCte");
  std::string certificado = fiscal::ExtrairConteudoTag(assinado, "X509Certificate");
  std::string deOutro =
      Trocar(assinado, certificado, rtl::CodificarBase64(LerArquivo(ArquivoPki("ee_outro.der"))));
  // The same certificate written another way (line breaks in the Base64 text).
  std::string quebrado = certificado;
  quebrado.insert(64, "\n");
  std::string mesmoEmOutroTexto = Trocar(assinado, certificado, quebrado);
  std::string msg;
  for (int volta = 0; volta < 2; ++volta) {
    EXPECT_TRUE(ssl.VerificarAssinatura(assinado, msg, "infCte")) << msg;
    EXPECT_FALSE(ssl.VerificarAssinatura(deOutro, msg, "infCte"));
    EXPECT_TRUE(ssl.VerificarAssinatura(mesmoEmOutroTexto, msg, "infCte")) << msg;
    EXPECT_FALSE(ssl.VerificarAssinatura(deOutro, msg, "infCte"));
  }
}

// A DOCTYPE of the document's own cannot stand beside the one that declares the identifiers.
TEST(XmlSecSignerShapes, ADocumentWithADoctypeOfItsOwnStaysRefused) {
  TDFeSSL ssl;
  Preparar(ssl, xsXmlSec);
  const std::string xml = std::string("<!DOCTYPE CTe [<!ENTITY e \"x\">]><CTe xmlns=\"") + kCTeNs +
                          "\"><infCte versao=\"3.00\" Id=\"CTe6\"><ide>&e;</ide>" +
                          "</infCte></CTe>";
  EXPECT_THROW(ssl.Assinar(xml, "CTe", "infCte"), fiscal::EZefoDFeException);
}

// The identifier attribute must be the reference's, as the reader reads it: blanks at its ends
// (which a declared ID would drop) make it another.
TEST(XmlSecSignerShapes, TheIdentifierIsReadAsADeclaredId) {
  TDFeSSL ssl;
  Preparar(ssl, xsXmlSec);
  std::string assinado = ssl.Assinar(std::string("<CTe xmlns=\"") + kCTeNs +
                                         "\"><infCte versao=\"3.00\" Id=\"CTe10\"><ide>"
                                         "<cUF>35</cUF></ide></infCte></CTe>",
                                     "CTe", "infCte");
  std::string msg;
  EXPECT_TRUE(ssl.VerificarAssinatura(assinado, msg, "infCte")) << msg;
  EXPECT_FALSE(
      ssl.VerificarAssinatura(Trocar(assinado, "Id=\"CTe10\"", "Id=\" CTe10 \""), msg, "infCte"));
  EXPECT_EQ(msg, "Erro: A referência da assinatura não aponta para o elemento infCte");
}

// Templates signed by the command with the other canonicalisations and references: only the
// layouts' inclusive canonicalisation is taken, by identifier or for the whole document, and a
// comment is refused whatever the method would make of it.
TEST(XmlSecSignerShapes, VerifiesWhatTheCommandSignsWithTheOtherMethods) {
  const std::string dsig = "http://www.w3.org/2000/09/xmldsig#";
  struct Caso {
    const char* nome;
    std::string c14n;
    std::string uri;
    std::string comentario;
    std::string recusa;
  } casos[] = {
      {"inclusive with comments", "http://www.w3.org/TR/2001/REC-xml-c14n-20010315#WithComments",
       "#CTe7", "", "Erro: Algoritmo de assinatura não suportado"},
      {"exclusive", "http://www.w3.org/2001/10/xml-exc-c14n#", "#CTe7", "",
       "Erro: Algoritmo de assinatura não suportado"},
      {"the whole document", "http://www.w3.org/TR/2001/REC-xml-c14n-20010315", "", "", ""},
      {"by identifier", "http://www.w3.org/TR/2001/REC-xml-c14n-20010315", "#CTe7", "", ""},
      {"a comment", "http://www.w3.org/TR/2001/REC-xml-c14n-20010315", "#CTe7", "<!-- dentro -->",
       "Erro: Documento assinado com comentário"},
  };
  TDFeSSL ssl;
  Preparar(ssl, xsXmlSec);
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    std::string modelo =
        std::string("<CTe xmlns=\"") + kCTeNs + "\"><infCte versao=\"3.00\" Id=\"CTe7\">" +
        c.comentario + "<ide><cUF>35</cUF></ide></infCte><Signature xmlns=\"" + dsig +
        "\"><SignedInfo><CanonicalizationMethod Algorithm=\"" + c.c14n +
        "\"/><SignatureMethod Algorithm=\"" + dsig + "rsa-sha1\"/><Reference URI=\"" + c.uri +
        "\"><Transforms><Transform Algorithm=\"" + dsig +
        "enveloped-signature\"/><Transform Algorithm=\"" + c.c14n +
        "\"/></Transforms><DigestMethod Algorithm=\"" + dsig +
        "sha1\"/><DigestValue></DigestValue></Reference></SignedInfo><SignatureValue>"
        "</SignatureValue><KeyInfo><X509Data><X509Certificate></X509Certificate></X509Data>"
        "</KeyInfo></Signature></CTe>";
    testsupport::ScratchDir scratch;
    const std::string pasta = scratch.Path().string();
    GravarArquivo(pasta + "/modelo.xml", modelo);
    std::string assinado = teste::ExecutarOk(
        "xmlsec1 --sign --id-attr:Id infCte --privkey-pem " + Aspas(ArquivoPki("ee.key")) + "," +
        Aspas(ArquivoPki("ee_cn.crt")) + " --output - " + Aspas(pasta + "/modelo.xml"));
    std::string msg = "x";
    EXPECT_EQ(ssl.VerificarAssinatura(assinado, msg, "infCte"), c.recusa.empty()) << msg;
    EXPECT_EQ(msg, c.recusa);
    EXPECT_FALSE(ssl.VerificarAssinatura(Trocar(assinado, "<cUF>35<", "<cUF>36<"), msg, "infCte"));
  }
}

}  // namespace
}  // namespace dfe
