// Signed documents shaped by an attacker, checked by both signers together with the tag reader:
// each is either refused with a message, or the reader's values equal those of the document as
// it was signed. Most attacks keep a signature that a naive check would accept.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "dfe/DFeSSL.h"
#include "fiscal/CTe.h"
#include "fiscal/CTeR.h"
#include "fiscal/CTeW.h"
#include "fiscal/XmlText.h"
#include "platform/rtl/Base64.h"
#include "platform/rtl/Format.h"

namespace dfe {
namespace {

using teste::ArquivoPki;
using teste::Aspas;
using teste::ExecutarOk;
using teste::GravarArquivo;
using teste::LerArquivo;

const std::string kDSig = "http://www.w3.org/2000/09/xmldsig#";
const std::string kC14N = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315";

std::string Trocar(std::string texto, const std::string& de, const std::string& para) {
  size_t p = texto.find(de);
  EXPECT_NE(p, std::string::npos) << de;
  if (p != std::string::npos) texto.replace(p, de.size(), para);
  return texto;
}

std::string Entre(const std::string& texto, const std::string& inicio, const std::string& fim) {
  size_t a = texto.find(inicio);
  size_t b = texto.find(fim, a);
  return a == std::string::npos || b == std::string::npos ? std::string()
                                                          : texto.substr(a, b + fim.size() - a);
}

// What the reader makes of a text, written back out by the writer: equal texts, equal values.
std::string Lido(const std::string& xml) {
  try {
    fiscal::TCTe cte;
    fiscal::TCTeR leitor(cte);
    leitor.Leitor().Arquivo = xml;
    leitor.LerXml();
    fiscal::TCTeW escritor(cte);
    escritor.GerarXml();
    return Entre(escritor.Gerador().ArquivoFormatoXML, "<infCte", "</infCte>");
  } catch (const std::exception& e) {
    return std::string("(unreadable) ") + e.what();
  }
}

// A template signed by the xmlsec1 command with the key and certificate given (PEM files).
std::string AssinadoPeloComando(const std::string& modelo, const std::string& chave,
                                const std::string& certificado) {
  testsupport::ScratchDir scratch;
  const std::string pasta = scratch.Path().string();
  GravarArquivo(pasta + "/modelo.xml", modelo);
  return ExecutarOk("xmlsec1 --sign --id-attr:Id infCte --privkey-pem " + Aspas(chave) + "," +
                    Aspas(certificado) + " --output - " + Aspas(pasta + "/modelo.xml"));
}

std::string Modelo(const std::string& antes, const std::string& infCte, const std::string& uri,
                   const std::string& metodo = kDSig + "rsa-sha1",
                   const std::string& transformacao = kC14N) {
  return antes + infCte + "<Signature xmlns=\"" + kDSig +
         "\"><SignedInfo><CanonicalizationMethod Algorithm=\"" + kC14N +
         "\"/><SignatureMethod Algorithm=\"" + metodo + "\"/><Reference URI=\"" + uri +
         "\"><Transforms><Transform Algorithm=\"" + kDSig +
         "enveloped-signature\"/><Transform Algorithm=\"" + transformacao +
         "\"/></Transforms><DigestMethod Algorithm=\"" + kDSig +
         "sha1\"/><DigestValue></DigestValue></Reference></SignedInfo><SignatureValue>"
         "</SignatureValue><KeyInfo><X509Data><X509Certificate></X509Certificate></X509Data>"
         "</KeyInfo></Signature></CTe>";
}

struct Ataque {
  std::string nome;
  std::string xml;
  // Empty: any refusal with a message will do; else the message expected.
  std::string mensagem;
};

class SignedDocumentAttacks : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    TDFeSSL ssl;
    ssl.SetSSLCryptLib(cryOpenSSL);
    ssl.SetSSLXmlSignLib(xsLibXml2);
    ssl.SetArquivoPFX(ArquivoPki("ee_cn_legacy.pfx"));
    ssl.SetSenha("senha123");
    sCTe = new std::string(LerArquivo(teste::Fixture("cte-unsigned.xml")));
    sAssinado = new std::string(ssl.Assinar(*sCTe, "CTe", "infCte"));
  }
  static void TearDownTestSuite() {
    delete sCTe;
    delete sAssinado;
  }
  static std::string* sCTe;
  static std::string* sAssinado;
};
std::string* SignedDocumentAttacks::sCTe = nullptr;
std::string* SignedDocumentAttacks::sAssinado = nullptr;

TEST_F(SignedDocumentAttacks, EachIsRefusedOrReadsAsSigned) {
  const std::string& assinado = *sAssinado;
  const std::string infCte = Entre(assinado, "<infCte", "</infCte>");
  const std::string abertura = "<CTe xmlns=\"http://www.portalfiscal.inf.br/cte\">";
  const std::string id = "CTe35180511222333000181570010000001231123456781";
  // The signed element with other values and another key, for the tag search to find first.
  const std::string forjado =
      Trocar(Trocar(Trocar(infCte, id, "CTe35180511222333000181570010000009991123456789"),
                    "<vTPrest>1500.00", "<vTPrest>9.00"),
             "<cUF>35<", "<cUF>33<");
  const std::string certificado = fiscal::ExtrairConteudoTag(assinado, "X509Certificate");
  const std::string digest = fiscal::ExtrairConteudoTag(assinado, "DigestValue");
  const std::string valor = fiscal::ExtrairConteudoTag(assinado, "SignatureValue");
  const std::string depoisDaAbertura = assinado.substr(abertura.size());

  std::vector<Ataque> ataques = {
      {"forged element in a comment before the signed one",
       abertura + "<!--" + forjado + "-->" + depoisDaAbertura,
       "Erro: Documento assinado com comentário"},
      {"forged element in a processing instruction",
       abertura + "<?x " + forjado + "?>" + depoisDaAbertura,
       "Erro: Documento assinado com instrução de processamento"},
      {"forged element in an entity of an internal DTD subset",
       "<!DOCTYPE CTe [<!ENTITY f \"" + fiscal::ExtrairConteudoTag(forjado, "ide") + "\">]>" +
           assinado,
       "Erro: Documento assinado com DOCTYPE"},
      {"forged element before the signed one under a prefix",
       Trocar(assinado, abertura + "<infCte",
              "<CTe xmlns=\"http://www.portalfiscal.inf.br/cte\" xmlns:f=\"urn:f\">" +
                  Trocar(Trocar(forjado, "<infCte", "<f:infCte"), "</infCte>", "</f:infCte>") +
                  "<infCte"),
       "Erro: O documento deve ter exatamente um elemento infCte"},
      {"forged element first, the signed one (which the reference names) after it",
       abertura + forjado + depoisDaAbertura,
       "Erro: O documento deve ter exatamente um elemento infCte"},
      {"the signed element moved into an unsigned wrapper, a forged one in its place",
       Trocar(assinado, infCte, forjado + "<Object>" + infCte + "</Object>"),
       "Erro: O documento deve ter exatamente um elemento infCte"},
      {"forged groups in front of the signed element",
       abertura + "<ide><cUF>33</cUF></ide>" + depoisDaAbertura,
       "Erro: Documento assinado com conteúdo antes do elemento assinado"},
      {"forged key in an attribute of the root",
       Trocar(assinado, abertura,
              "<CTe xmlns=\"http://www.portalfiscal.inf.br/cte\" x='infCte Id=\"CTe9\"'>"),
       "Erro: Documento assinado com conteúdo antes do elemento assinado"},
      {"forged text in a CDATA section before the signed element",
       abertura + "<![CDATA[" + forjado + "]]>" + depoisDaAbertura,
       "Erro: Documento assinado com conteúdo antes do elemento assinado"},
      {"unsigned groups in an Object of the signature",
       Trocar(assinado, "</KeyInfo>",
              "</KeyInfo><Object><compl><xObs>forjado</xObs></compl></Object>"),
       "Erro: Assinatura fora do padrão"},
      {"a second signature",
       Trocar(assinado, "</CTe>", Entre(assinado, "<Signature", "</Signature>") + "</CTe>"),
       "Erro: Documento com mais de uma assinatura"},
      {"a certificate outside KeyInfo",
       Trocar(assinado, "</KeyInfo>",
              "</KeyInfo><Object><X509Certificate>" + certificado + "</X509Certificate></Object>"),
       "Erro: Assinatura fora do padrão"},
      {"two certificates in X509Data",
       Trocar(assinado, "</X509Certificate>",
              "</X509Certificate><X509Certificate>" + certificado + "</X509Certificate>"),
       "Erro: Falha ao ler a Chave Publica do Certificado"},
      {"bytes after the Base64 of DigestValue", Trocar(assinado, digest, digest + "QUFB"),
       "Erro: DigestValue inválido"},
      {"text after the padding of SignatureValue", Trocar(assinado, valor, valor + "x"),
       "Erro: SignatureValue inválido"},
      {"padding inside DigestValue",
       Trocar(assinado, digest, digest.substr(0, 4) + "=" + digest.substr(5)),
       "Erro: DigestValue inválido"},
      {"three paddings in DigestValue",
       Trocar(assinado, digest, digest.substr(0, digest.size() - 3) + "==="),
       "Erro: DigestValue inválido"},
      {"a letter after the padding and a blank", Trocar(assinado, digest, digest + " A"),
       "Erro: DigestValue inválido"},
      {"a character outside the alphabet", Trocar(assinado, digest, "-" + digest.substr(1)),
       "Erro: DigestValue inválido"},
      {"an empty DigestValue", Trocar(assinado, digest, ""), "Erro: DigestValue inválido"},
      {"an XPointer reference",
       Trocar(assinado, "URI=\"#" + id + "\"", "URI=\"#xpointer(id('" + id + "'))\""),
       "Erro: URI de referência não suportada: #xpointer(id('" + id + "'))"},
      {"a reference to another document",
       Trocar(assinado, "URI=\"#" + id + "\"", "URI=\"file:///etc/passwd\""),
       "Erro: URI de referência não suportada: file:///etc/passwd"},
      {"an XPath transform",
       Trocar(assinado, "<Transform Algorithm=\"" + kC14N + "\"></Transform>",
              "<Transform "
              "Algorithm=\"http://www.w3.org/TR/1999/REC-xpath-19991116\"><XPath>1</XPath></"
              "Transform>"),
       "Erro: Transformação não suportada na assinatura"},
      {"an HMAC signature method", Trocar(assinado, kDSig + "rsa-sha1", kDSig + "hmac-sha1"),
       "Erro: Algoritmo de assinatura não suportado"},
      {"an MD5 digest",
       Trocar(assinado, kDSig + "sha1\"", "http://www.w3.org/2001/04/xmldsig-more#md5\""),
       "Erro: Algoritmo de digest não suportado"},
      {"the signature inside the signed element",
       Trocar(Trocar(assinado, "</infCte>",
                     Entre(assinado, "<Signature", "</Signature>") + "</infCte>"),
              "</infCte>" + Entre(assinado, "<Signature", "</Signature>"), "</infCte>"),
       "Erro: Assinatura fora do lugar"},
      // Forms canonicalisation writes the same way, which the tag reader reads otherwise: the
      // signature stays valid.
      {"a blank inside an end tag", Trocar(assinado, "</xMunIni>", "</xMunIni >"),
       "Erro: Elemento assinado fora da forma canônica"},
      {"a blank inside a start tag", Trocar(assinado, "<cUF>", "<cUF >"),
       "Erro: Elemento assinado fora da forma canônica"},
      {"a CDATA section",
       Trocar(assinado, "<natOp>PRESTACAO DE SERVICO DE TRANSPORTE<",
              "<natOp><![CDATA[PRESTACAO DE SERVICO DE TRANSPORTE]]><"),
       "Erro: Elemento assinado fora da forma canônica"},
      {"a decimal character reference, which the reader keeps as it stands",
       Trocar(assinado, "São", "S&#227;o"), "Erro: Elemento assinado fora da forma canônica"},
      {"a character reference for a markup character",
       Trocar(assinado, "&lt;3 caixas", "&#60;3 caixas"),
       "Erro: Elemento assinado fora da forma canônica"},
      // Accepted: what the signature covers is what is read.

      {"the certificate wrapped in lines",
       Trocar(assinado, certificado, certificado.substr(0, 64) + "\n" + certificado.substr(64)),
       ""},
      {"blanks between the signed element and the signature",
       Trocar(assinado, "</infCte><Signature", "</infCte>\n  <Signature"), ""},
  };

  for (TSSLXmlSignLib lib : {xsLibXml2, xsXmlSec}) {
    TDFeSSL ssl;
    ssl.SetSSLCryptLib(cryOpenSSL);
    ssl.SetSSLXmlSignLib(lib);
    const std::string esperado = Lido(assinado);
    ASSERT_EQ(esperado.rfind("<infCte", 0), 0u) << esperado;
    std::string msg;
    ASSERT_TRUE(ssl.VerificarAssinatura(assinado, msg, "infCte")) << msg;
    for (const Ataque& a : ataques) {
      SCOPED_TRACE(a.nome + (lib == xsLibXml2 ? " (libxml2)" : " (xmlsec)"));
      msg.clear();
      bool aceito = false;
      try {
        aceito = ssl.VerificarAssinatura(a.xml, msg, "infCte");
      } catch (const std::exception& e) {
        msg = e.what();
      }
      if (aceito) {
        EXPECT_TRUE(a.mensagem.empty()) << "accepted";
        EXPECT_EQ(Lido(a.xml), esperado);
      } else {
        EXPECT_FALSE(msg.empty());
        if (a.mensagem.empty()) {
          ADD_FAILURE() << "refused: " << msg;
        } else {
          EXPECT_EQ(msg, a.mensagem);
        }
      }
    }
  }
}

// Documents signed validly (by the xmlsec1 command) in shapes the layouts do not have: a
// forged element the reference skips, a key too short, an internal entity inside what is signed.
// Both signers judge each the same way.
TEST_F(SignedDocumentAttacks, ValidSignaturesOverWrongShapesAreRefusedByBoth) {
  const std::string infCte = Entre(*sCTe, "<infCte", "</infCte>");
  const std::string id = "CTe35180511222333000181570010000001231123456781";
  const std::string abertura = "<CTe xmlns=\"http://www.portalfiscal.inf.br/cte\">";
  const std::string forjado =
      Trocar(Trocar(infCte, id, "CTe35180511222333000181570010000009991123456789"), "<cUF>35<",
             "<cUF>33<");
  testsupport::ScratchDir scratch;
  const std::string pasta = scratch.Path().string();
  ExecutarOk("openssl req -x509 -newkey rsa:1024 -nodes -keyout " + Aspas(pasta + "/k.pem") +
             " -out " + Aspas(pasta + "/c.pem") +
             " -subj /CN=curta -days 2 2>/dev/null && echo ok");
  const std::string chave = ArquivoPki("ee.key"), cert = ArquivoPki("ee_cn.crt");
  // The libxml2 signer signs it with the entity replaced, keeping the DOCTYPE.
  TDFeSSL assinador;
  assinador.SetSSLCryptLib(cryOpenSSL);
  assinador.SetSSLXmlSignLib(xsLibXml2);
  assinador.SetArquivoPFX(ArquivoPki("ee_cn_legacy.pfx"));
  assinador.SetSenha("senha123");
  const std::string comEntidade =
      assinador.Assinar("<!DOCTYPE CTe [<!ENTITY e \"SAO PAULO\">]>" +
                            Trocar(*sCTe, "<xMunEnv>SAO PAULO<", "<xMunEnv>&e;<"),
                        "CTe", "infCte");
  ASSERT_NE(comEntidade.find("<!ENTITY"), std::string::npos);
  struct Caso {
    std::string nome;
    std::string xml;
    std::string mensagem;
  } casos[] = {
      {"a forged element ahead of the one the reference names",
       AssinadoPeloComando(Modelo(abertura + forjado, infCte, "#" + id), chave, cert),
       "Erro: O documento deve ter exatamente um elemento infCte"},
      {"an RSA key of 1024 bits",
       AssinadoPeloComando(Modelo(abertura, infCte, "#" + id), pasta + "/k.pem", pasta + "/c.pem"),
       "Erro: Certificado sem chave RSA de pelo menos 2048 bits"},
      {"an internal entity inside the signed element", comEntidade,
       "Erro: Documento assinado com DOCTYPE"},
      {"RSA-SHA512",
       AssinadoPeloComando(
           Modelo(abertura, infCte, "#" + id, "http://www.w3.org/2001/04/xmldsig-more#rsa-sha512"),
           chave, cert),
       "Erro: Algoritmo de assinatura não suportado"},
  };
  for (const Caso& c : casos) {
    for (TSSLXmlSignLib lib : {xsLibXml2, xsXmlSec}) {
      SCOPED_TRACE(c.nome + (lib == xsLibXml2 ? " (libxml2)" : " (xmlsec)"));
      TDFeSSL ssl;
      ssl.SetSSLCryptLib(cryOpenSSL);
      ssl.SetSSLXmlSignLib(lib);
      std::string msg;
      EXPECT_FALSE(ssl.VerificarAssinatura(c.xml, msg, "infCte"));
      EXPECT_EQ(msg, c.mensagem);
    }
  }
  // The same document in the layouts' shape is accepted by both.
  std::string bom = AssinadoPeloComando(Modelo(abertura, infCte, "#" + id), chave, cert);
  for (TSSLXmlSignLib lib : {xsLibXml2, xsXmlSec}) {
    TDFeSSL ssl;
    ssl.SetSSLCryptLib(cryOpenSSL);
    ssl.SetSSLXmlSignLib(lib);
    std::string msg;
    EXPECT_TRUE(ssl.VerificarAssinatura(bom, msg, "infCte")) << msg;
  }
}

// Elements of very many attributes or namespace declarations make the parse cost the square of
// their count: beyond the limit the text is refused before it is parsed, by verification and
// schema validation alike, and a text just within it still goes through.
TEST_F(SignedDocumentAttacks, ParsingLimits) {
  auto atributos = [](size_t n, const char* forma) {
    std::string t;
    for (size_t i = 0; i < n; ++i) t += " " + rtl::Format(forma, {static_cast<int>(i)});
    return t;
  };
  const std::string assinado = *sAssinado;
  const std::string abertura = "<CTe xmlns=\"http://www.portalfiscal.inf.br/cte\"";
  const std::string excesso = "Erro: Elemento com mais de 256 atributos";
  const struct {
    const char* nome;
    std::string xml;
    std::string mensagem;
  } casos[] = {
      {"attributes", Trocar(assinado, "<ide>", "<ide" + atributos(300'000, "a%d=\"1\"") + ">"),
       excesso},
      {"namespace declarations",
       Trocar(assinado, "<ide>", "<ide" + atributos(300'000, "xmlns:n%d=\"urn:x\"") + ">"),
       excesso},
      {"a text beyond the size limit", assinado + std::string(33u << 20, ' '),
       "Erro: XML maior que o limite de 33554432 bytes"},
      // Within the limit: parsed, then refused by the digest (inclusive canonicalisation takes
      // the declarations in), whatever the signer's words for it.
      {"256 attributes on the root",
       Trocar(assinado, abertura, abertura + atributos(255, "xmlns:n%d=\"urn:x\"")), ""},
  };
  for (TSSLXmlSignLib lib : {xsLibXml2, xsXmlSec}) {
    TDFeSSL ssl;
    ssl.SetSSLCryptLib(cryOpenSSL);
    ssl.SetSSLXmlSignLib(lib);
    for (const auto& c : casos) {
      SCOPED_TRACE(std::string(c.nome) + (lib == xsLibXml2 ? " (libxml2)" : " (xmlsec)"));
      std::string msg;
      EXPECT_FALSE(ssl.VerificarAssinatura(c.xml, msg, "infCte"));
      if (c.mensagem.empty()) {
        EXPECT_TRUE(msg.find("foi alterado") != std::string::npos ||
                    msg == "Erro: Assinatura é inválida")
            << msg;
      } else {
        EXPECT_EQ(msg, c.mensagem);
      }
      if (c.mensagem == excesso) {
        EXPECT_FALSE(ssl.Validar(c.xml, teste::Fixture("pedido.xsd"), msg));
        EXPECT_EQ(msg, c.mensagem);
      }
    }
  }
}

}  // namespace
}  // namespace dfe
