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
#include "fiscal/Leitor.h"
#include "fiscal/XmlText.h"
#include "fuzz/CTeDeTeste.h"
#include "fuzz/FormasEquivalentes.h"
#include "platform/rtl/Base64.h"
#include "platform/rtl/Format.h"
#include "tests/fiscal/CTeWExemplos.h"

namespace dfe {
namespace {

using teste::ArquivoPki;
using teste::Aspas;
using teste::ExecutarOk;
using teste::GravarArquivo;
using teste::LerArquivo;

// Ends in '#', so an algorithm's address is made by appending its short name, as in kDSig +
// "rsa-sha1".
const std::string kDSig = "http://www.w3.org/2000/09/xmldsig#";
const std::string kC14N = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315";

// Replaces the first occurrence only, so callers pick a text whose first match is the one they
// mean. A text that is not found fails the test, which stops a case from silently running on an
// unchanged document.
std::string Trocar(std::string texto, const std::string& de, const std::string& para) {
  size_t p = texto.find(de);
  EXPECT_NE(p, std::string::npos) << de;
  if (p != std::string::npos) texto.replace(p, de.size(), para);
  return texto;
}

// Returns the stretch from the first inicio to the next fim, both included, or an empty string
// when one is missing. With "x<a>1</a>y", "<a" and "</a>", a is 1 and b is 5, so 8 characters are
// taken: "<a>1</a>".
std::string Entre(const std::string& texto, const std::string& inicio, const std::string& fim) {
  size_t a = texto.find(inicio);
  size_t b = texto.find(fim, a);
  return a == std::string::npos || b == std::string::npos ? std::string()
                                                          : texto.substr(a, b + fim.size() - a);
}

using ctedeteste::Lido;

// A template signed by the xmlsec1 command with the key and certificate given (PEM files).
std::string AssinadoPeloComando(const std::string& modelo, const std::string& chave,
                                const std::string& certificado) {
  // The folder has to outlive the command, which reads the template from it. The signed document
  // comes back through standard output, so no result file is needed.
  testsupport::ScratchDir scratch;
  const std::string pasta = scratch.Path().string();
  GravarArquivo(pasta + "/modelo.xml", modelo);
  // The --id-attr option declares Id of infCte as an identifier. Without a DTD the parser would
  // not know it as one, and the reference "#CTe..." in the template would find no element.
  return ExecutarOk("xmlsec1 --sign --id-attr:Id infCte --privkey-pem " + Aspas(chave) + "," +
                    Aspas(certificado) + " --output - " + Aspas(pasta + "/modelo.xml"));
}

// Builds an unsigned document with an empty signature for xmlsec1 to fill in: DigestValue,
// SignatureValue and X509Certificate are left blank. The parameter antes must open the CTe root,
// since the text ends by closing it, and uri must name the Id of the element to be signed. The two
// defaults give the shape that is expected to verify; a case overrides one to get another
// algorithm.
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

// The three verifiers: over libxml2, over xmlsec, and the MSXML-shaped one.
constexpr TSSLXmlSignLib kVerificadores[] = {xsLibXml2, xsXmlSec, xsMsXml};

// Gives the suffix for the trace of a failure, so that a case run under several verifiers shows
// which one disagreed.
std::string NomeDe(TSSLXmlSignLib lib) {
  return lib == xsLibXml2 ? " (libxml2)" : lib == xsXmlSec ? " (xmlsec)" : " (MSXML)";
}

// One altered document and the outcome wanted. In the loop that runs these cases a filled mensagem
// is the exact refusal expected, while an empty one marks a document that must be accepted and
// read as signed.
struct Ataque {
  std::string nome;
  std::string xml;
  // Empty: any refusal with a message will do; else the message expected.
  std::string mensagem;
};

// Keeps one CT-e in its unsigned and its signed form for the whole suite, so that the tests do not
// sign it again. Tests share these strings and work on copies or const references; a change made
// in place would reach the tests that run after it.
class SignedDocumentAttacks : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    TDFeSSL ssl;
    ssl.SetSSLCryptLib(cryOpenSSL);
    ssl.SetSSLXmlSignLib(xsLibXml2);
    // The certificate and its password must be in place before Assinar below, which signs with
    // them.
    ssl.SetArquivoPFX(ArquivoPki("ee_cn_legacy.pfx"));
    ssl.SetSenha("senha123");
    sCTe = new std::string(LerArquivo(teste::Fixture("cte-unsigned.xml")));
    sAssinado = new std::string(ssl.Assinar(*sCTe, "CTe", "infCte"));
  }
  static void TearDownTestSuite() {
    // Deleting a null pointer is harmless, so this also holds when the set-up stopped before
    // creating the strings.
    delete sCTe;
    delete sAssinado;
  }
  static std::string* sCTe;
  static std::string* sAssinado;
};
// Both stay null until SetUpTestSuite has run, so they cannot be used to initialise other globals.
std::string* SignedDocumentAttacks::sCTe = nullptr;
std::string* SignedDocumentAttacks::sAssinado = nullptr;

// Runs a table of changed copies of the signed CT-e through the three verifiers. A case passes in
// one of two ways: refused with the very message in the table, or accepted with the tag reader
// returning the same values as from the untouched document.
TEST_F(SignedDocumentAttacks, EachIsRefusedOrReadsAsSigned) {
  const std::string& assinado = *sAssinado;
  // Taken from the signed text with its tags, so it can be found and replaced there as one piece.
  const std::string infCte = Entre(assinado, "<infCte", "</infCte>");
  const std::string abertura = "<CTe xmlns=\"http://www.portalfiscal.inf.br/cte\">";
  // Must equal the Id in the fixture, as Trocar looks for it both in the element and in the
  // reference of the signature.
  const std::string id = "CTe35180511222333000181570010000001231123456781";
  // The signed element with other values and another key, for the tag search to find first.
  const std::string forjado =
      Trocar(Trocar(Trocar(infCte, id, "CTe35180511222333000181570010000009991123456789"),
                    "<vTPrest>1500.00", "<vTPrest>9.00"),
             "<cUF>35<", "<cUF>33<");
  // These three values come from the signed document itself, so the edits below hit it exactly and
  // damage one value at a time.
  const std::string certificado = fiscal::ExtrairConteudoTag(assinado, "X509Certificate");
  // A SHA-1 digest of 20 bytes takes 28 Base64 characters, the last of them one '='. The cases
  // below put padding in the fifth place, make it three long, or add characters after it.
  const std::string digest = fiscal::ExtrairConteudoTag(assinado, "DigestValue");
  const std::string valor = fiscal::ExtrairConteudoTag(assinado, "SignatureValue");
  // Cuts by length and not by search, so it relies on the signed text starting with exactly
  // abertura. If it started otherwise, the documents put together from the two pieces would be
  // malformed.
  const std::string depoisDaAbertura = assinado.substr(abertura.size());

  // The first groups place forged content where a search for tags would meet it before the signed
  // element. The next ones change the structure, values or algorithms of the signature, then come
  // other spellings of signed content, and at the end the forms that must be accepted. Most edits
  // leave the signed bytes alone, so a refusal has to come from a check of the document's shape
  // and not from the digest.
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
      {"a character reference for a markup character, which text fields read as another "
       "text",
       Trocar(assinado, "&lt;3 caixas", "&#60;3 caixas"),
       "Erro: Elemento assinado fora da forma canônica"},
      {"characters after the padding of DigestValue", Trocar(assinado, digest, digest + "JUNKJUNK"),
       "Erro: DigestValue inválido"},
      // Accepted: what the signature covers is what is read. The reader decodes a character
      // reference to a letter, a decimal one too, into the letter.
      {"a decimal character reference", Trocar(assinado, "São", "S&#227;o"), ""},
      {"the certificate wrapped in lines",
       Trocar(assinado, certificado, certificado.substr(0, 64) + "\n" + certificado.substr(64)),
       ""},
      {"blanks between the signed element and the signature",
       Trocar(assinado, "</infCte><Signature", "</infCte>\n  <Signature"), ""},
  };

  // The whole table is run per verifier, with the same messages expected from all three, so a new
  // wording has to be introduced in each of them together.
  for (TSSLXmlSignLib lib : kVerificadores) {
    TDFeSSL ssl;
    ssl.SetSSLCryptLib(cryOpenSSL);
    ssl.SetSSLXmlSignLib(lib);
    const std::string esperado = Lido(assinado);
    // rfind from position 0 can match only at the start, so 0 means the reading begins with
    // "<infCte". Without this check, two readings that failed alike could pass as equal further
    // down.
    ASSERT_EQ(esperado.rfind("<infCte", 0), 0u) << esperado;
    std::string msg;
    // The untouched document must verify first. If it did not, the refusals below would say
    // nothing about the changes made.
    ASSERT_TRUE(ssl.VerificarAssinatura(assinado, msg, "infCte")) << msg;
    for (const Ataque& a : ataques) {
      SCOPED_TRACE(a.nome + NomeDe(lib));
      // Emptied so that a message left by the case before cannot stand in for a missing one.
      msg.clear();
      // Stays false when VerificarAssinatura throws, so an exception counts as a refusal and its
      // text as the message.
      bool aceito = false;
      try {
        aceito = ssl.VerificarAssinatura(a.xml, msg, "infCte");
      } catch (const std::exception& e) {
        msg = e.what();
      }
      if (aceito) {
        EXPECT_TRUE(a.mensagem.empty()) << "accepted";
        // Acceptance is not enough: what the tag reader takes from the changed text must equal
        // what it takes from the signed one.
        EXPECT_EQ(Lido(a.xml), esperado);
      } else {
        // A refusal without a reason fails for any case, including those that should have been
        // accepted.
        EXPECT_FALSE(msg.empty());
        if (a.mensagem.empty()) {
          // Reached when a document that had to be accepted was refused; the message is printed to
          // show which check stopped it.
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
  // Starts from the unsigned CT-e, because these documents get their signature after the change
  // and not before it.
  const std::string infCte = Entre(*sCTe, "<infCte", "</infCte>");
  const std::string id = "CTe35180511222333000181570010000001231123456781";
  const std::string abertura = "<CTe xmlns=\"http://www.portalfiscal.inf.br/cte\">";
  const std::string forjado =
      Trocar(Trocar(infCte, id, "CTe35180511222333000181570010000009991123456789"), "<cUF>35<",
             "<cUF>33<");
  testsupport::ScratchDir scratch;
  const std::string pasta = scratch.Path().string();
  // Makes a self-signed certificate with a 1024-bit key, below the 2048 bits that the verifiers
  // ask for. Progress text is discarded, and "ok" is printed only if openssl succeeded.
  ExecutarOk("openssl req -x509 -newkey rsa:1024 -nodes -keyout " + Aspas(pasta + "/k.pem") +
             " -out " + Aspas(pasta + "/c.pem") +
             " -subj /CN=curta -days 2 2>/dev/null && echo ok");
  // The usual test key and its certificate. They also sign the good document at the end, so their
  // key must meet the same 2048-bit minimum.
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
  // Confirms that the signer kept the DOCTYPE in its output. Without it the case would be an
  // ordinary signed CT-e and its expected refusal would make no sense.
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
  // The signatures here are made over the wrong shape itself, so the digest gives no ground for
  // refusal. The verifiers must reach the same verdict with the same message from the shape, key
  // or algorithm.
  for (const Caso& c : casos) {
    for (TSSLXmlSignLib lib : kVerificadores) {
      SCOPED_TRACE(c.nome + NomeDe(lib));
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
  // The counterpart of the refusals: the same template, key and certificate with nothing odd in
  // them must pass. This shows that the cases above fail for the change each one makes and not for
  // how xmlsec1 signs.
  for (TSSLXmlSignLib lib : kVerificadores) {
    TDFeSSL ssl;
    ssl.SetSSLCryptLib(cryOpenSSL);
    ssl.SetSSLXmlSignLib(lib);
    std::string msg;
    EXPECT_TRUE(ssl.VerificarAssinatura(bom, msg, "infCte")) << msg << NomeDe(lib);
  }
}

// Elements of very many attributes or namespace declarations make the parse cost the square of
// their count: beyond the limit the text is refused before it is parsed, by verification and
// schema validation alike, and a text just within it still goes through.
TEST_F(SignedDocumentAttacks, ParsingLimits) {
  // Numbers the names, since an element may not repeat an attribute. For n = 2 and the form
  // a%d="1" the result is a0="1" a1="1", each with a blank before it, so it can follow a tag's
  // name directly.
  auto atributos = [](size_t n, const char* forma) {
    std::string t;
    for (size_t i = 0; i < n; ++i) t += " " + rtl::Format(forma, {static_cast<int>(i)});
    return t;
  };
  const std::string assinado = *sAssinado;
  // Left without the closing '>', so that more declarations can be added inside the root's start
  // tag.
  const std::string abertura = "<CTe xmlns=\"http://www.portalfiscal.inf.br/cte\"";
  const std::string excesso = "Erro: Elemento com mais de 256 atributos";
  // The blanks of the third case alone are 33 x 1048576 = 34603008 bytes, above the limit of
  // 33554432. In the last case the root's own xmlns and 255 added declarations make 256, the
  // highest count still let through to the parser.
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
  // Only the verifiers over libxml2 and xmlsec run here; the MSXML-shaped one is left out of this
  // test.
  for (TSSLXmlSignLib lib : {xsLibXml2, xsXmlSec}) {
    TDFeSSL ssl;
    ssl.SetSSLCryptLib(cryOpenSSL);
    ssl.SetSSLXmlSignLib(lib);
    for (const auto& c : casos) {
      SCOPED_TRACE(std::string(c.nome) + (lib == xsLibXml2 ? " (libxml2)" : " (xmlsec)"));
      std::string msg;
      EXPECT_FALSE(ssl.VerificarAssinatura(c.xml, msg, "infCte"));
      if (c.mensagem.empty()) {
        // The two libraries word a failed digest differently, so either text will do. A message
        // about the limit would match neither, which proves that 256 attributes did get past it.
        EXPECT_TRUE(msg.find("foi alterado") != std::string::npos ||
                    msg == "Erro: Assinatura é inválida")
            << msg;
      } else {
        EXPECT_EQ(msg, c.mensagem);
      }
      // The same text must be stopped by schema validation as well. The schema named does not have
      // to fit the document, because the refusal comes before the text is compared with it.
      if (c.mensagem == excesso) {
        EXPECT_FALSE(ssl.Validar(c.xml, teste::Fixture("pedido.xsd"), msg));
        EXPECT_EQ(msg, c.mensagem);
      }
    }
  }
}

// The namespace shared by the builders below. They write it as a declaration in one exact
// spelling, which Envelope and the consultation test search for as plain text.
const std::string kCTeNs = "http://www.portalfiscal.inf.br/cte";

// A CT-e OS of our writer, with accented text, before its signature.
std::string CTeOS() {
  fiscal::TCTe cte;
  fiscal::test::PreencherCTeOS(cte);
  // Replaces the sample's name with accented capitals and an ordinal sign, so that signing and
  // rewriting meet characters of more than one byte.
  cte.emit().xNome = "VIAÇÃO SÃO JOÃO Nº 1";
  fiscal::TCTeW escritor(cte);
  escritor.GerarXml();
  const std::string& xml = escritor.Gerador().ArquivoFormatoXML;
  // Drops whatever the writer puts ahead of the root. If the root is not found, the full text is
  // returned, and the failure then shows where the document is used.
  const size_t inicio = xml.find("<CTeOS");
  return inicio == std::string::npos ? xml : xml.substr(inicio);
}

// A cancellation event as issuers send it, before its signature.
std::string Evento() {
  // Later tests depend on details of this text. The "nº 5" in xJust is what they change to tell
  // events apart or to break a signature, and the empty xObs gives the rewriting of empty elements
  // something to act on. The Id joins the event type 110111, the key in chCTe and the sequence
  // number as 01.
  return "<eventoCTe xmlns=\"" + kCTeNs +
         "\" versao=\"3.00\"><infEvento "
         "Id=\"ID1101113518051122233300018157001000000123112345678101\"><cOrgao>35</cOrgao>"
         "<tpAmb>2</tpAmb><CNPJ>11222333000181</CNPJ>"
         "<chCTe>35180511222333000181570010000001231123456781</chCTe>"
         "<dhEvento>2018-05-10T11:00:00-03:00</dhEvento><tpEvento>110111</tpEvento>"
         "<nSeqEvento>1</nSeqEvento><detEvento versaoEvento=\"3.00\"><evCancCTe>"
         "<descEvento>Cancelamento</descEvento><nProt>135180000000001</nProt>"
         "<xJust>Cancelamento por erro de digitação: São João, nº 5</xJust><xObs></xObs>"
         "</evCancCTe></detEvento></infEvento></eventoCTe>";
}

// The authority's answers, before their signatures.
std::string RetornoEvento() {
  // Its signed element is called infEvento just like the issuer's, so a processed event holds two
  // of that name. The Id starting with ID135 and the protocol number ending in 2, where the
  // issuer's event has 1, let tests change this one alone.
  return "<retEventoCTe versao=\"3.00\" xmlns=\"" + kCTeNs +
         "\"><infEvento Id=\"ID135180000000002\"><tpAmb>2</tpAmb><verAplic>SP-CTe</verAplic>"
         "<cOrgao>35</cOrgao><cStat>135</cStat><xMotivo>Evento registrado e vinculado a "
         "CT-e</xMotivo><chCTe>35180511222333000181570010000001231123456781</chCTe>"
         "<tpEvento>110111</tpEvento><xEvento>Cancelamento</xEvento><nSeqEvento>1</nSeqEvento>"
         "<dhRegEvento>2018-05-10T11:00:05-03:00</dhRegEvento><nProt>135180000000002</nProt>"
         "</infEvento></retEventoCTe>";
}
std::string Protocolo() {
  // The digVal is a plain x and not the digest of a CT-e. Processed documents carrying this
  // protocol are still expected to verify, so the tests do not tie the field to the document
  // beside it.
  return "<protCTe versao=\"3.00\" xmlns=\"" + kCTeNs +
         "\"><infProt Id=\"CTe135180000000001\"><tpAmb>2</tpAmb><verAplic>SP-CTe</verAplic>"
         "<chCTe>35180511222333000181570010000001231123456781</chCTe>"
         "<dhRecbto>2018-05-10T10:00:05-03:00</dhRecbto><nProt>135180000000001</nProt>"
         "<digVal>x</digVal><cStat>100</cStat><xMotivo>Autorizado o uso do CT-e</xMotivo>"
         "</infProt></protCTe>";
}

// The document's own element without the namespace declaration it inherits from the envelope
// (`raiz`, with that namespace), before the authority's answer.
std::string Envelope(const std::string& raiz, const std::string& assinado,
                     const std::string& resposta) {
  // Removes the declaration only when it stands before the first '>', that is, inside the first
  // tag of the text. The 9 added to the length of the namespace covers the blank, xmlns=, and the
  // two quotes.
  std::string sem = assinado;
  const size_t decl = sem.find(" xmlns=\"" + kCTeNs + "\"");
  if (decl != std::string::npos && decl < sem.find('>')) sem.erase(decl, kCTeNs.size() + 9);
  // An XML declaration is allowed only at the very start of a document, so the body is taken from
  // the first '<' after the last "?>", or from the first '<' when there is none.
  const std::string corpo =
      sem.substr(sem.find('<', sem.rfind("?>") == std::string::npos ? 0 : sem.rfind("?>")));
  // Declares the namespace on the envelope, from where the body inherits it. The body's canonical
  // form, and with it the digest, stays as it was when signed.
  return "<" + raiz + " xmlns=\"" + kCTeNs + "\" versao=\"3.00\">" + corpo + resposta + "</" +
         raiz + ">";
}

// What the tag reader reads of an event, as the event readers look it up.
std::string LidoEvento(const std::string& xml) {
  // Joins the values into one string with '|', so that a single comparison covers all of them and
  // a value moved to another field shows up. A missing group ends the reading with a mark that
  // names it.
  try {
    fiscal::TLeitor l;
    l.Arquivo = fiscal::TratarEntidadesXML(xml);
    std::string lido;
    // The groups are extracted from the outside in, infEvento, then detEvento, then evCancCTe, and
    // the fields of each are read before going one level deeper.
    if (l.rExtrai(1, "infEvento").empty()) return "(no infEvento)";
    lido += l.rAtributo("Id", "infEvento").AsString();
    for (const char* c : {"cOrgao", "tpAmb", "CNPJ", "chCTe", "dhEvento", "tpEvento", "nSeqEvento"})
      lido += "|" + l.rCampo(fiscal::tcStr, c).AsString();
    if (l.rExtrai(2, "detEvento").empty()) return lido + "(no detEvento)";
    lido += "|" + l.rAtributo("versaoEvento", "detEvento").AsString();
    if (l.rExtrai(3, "evCancCTe").empty()) return lido + "(no evCancCTe)";
    for (const char* c : {"descEvento", "nProt", "xJust", "xObs"})
      lido += "|" + l.rCampo(fiscal::tcStr, c).AsString();
    return lido;
  } catch (const std::exception& e) {
    // Turns a failure into text so that it takes part in comparisons. The tests recognise it by
    // searching for "(un".
    return std::string("(unreadable) ") + e.what();
  }
}

TDFeSSL* Assinador() {
  // The lambda runs on the first call, and later calls get the same configured signer. It is kept
  // until the process ends and shared between tests, so a setting changed through the pointer
  // would stay changed for the others.
  static TDFeSSL* ssl = [] {
    auto* s = new TDFeSSL;
    s->SetSSLCryptLib(cryOpenSSL);
    s->SetSSLXmlSignLib(xsLibXml2);
    s->SetArquivoPFX(ArquivoPki("ee_cn_legacy.pfx"));
    s->SetSenha("senha123");
    return s;
  }();
  return ssl;
}

// Verifies with the xmlsec1 command as an independent judge. The certificate in the document must
// chain to the test authority, and elemento tells the command which element's Id the reference may
// name. Status 0 means the signature holds; error output is merged into the text so a failing test
// can print it.
teste::Saida Xmlsec1(const std::string& xml, const std::string& elemento) {
  testsupport::ScratchDir scratch;
  const std::string arquivo = scratch.Path().string() + "/doc.xml";
  GravarArquivo(arquivo, xml);
  return teste::Executar("xmlsec1 --verify --id-attr:Id " + elemento + " --trusted-pem " +
                         Aspas(ArquivoPki("ca.crt")) + " " + Aspas(arquivo) + " 2>&1");
}

// One signed document for the rewriting test, with the name of its signed element and the function
// that reads its values, because a CT-e and an event are read by different functions.
struct Assinado {
  std::string nome, xml, elemento;
  std::function<std::string(const std::string&)> lido;
};

// Documents signed by us and by the xmlsec1 command, each then rewritten into the forms other
// issuers write: xmlsec1 --verify and our three verifiers accept every one, and the tag reader
// reads the same values as from the document as it was signed.
TEST_F(SignedDocumentAttacks, GenuineFormsVerifyAndReadAsSigned) {
  // Signs four documents, writes each in the ten forms below and in an envelope, and asks three
  // things of every result: that xmlsec1 verifies it, that our three verifiers accept it, and that
  // its values read as before.
  const std::string infCte = Entre(*sCTe, "<infCte", "</infCte>");
  const std::string id = "CTe35180511222333000181570010000001231123456781";
  // Line ends between the groups, kept in what is signed.
  std::string indentado = infCte;
  // The line ends go inside infCte before it is signed, so they are part of what the digest covers
  // and a verifier that dropped them would fail.
  for (const char* fim : {"</ide>", "</compl>", "</emit>", "</rem>", "</dest>", "</vPrest>"})
    indentado = Trocar(indentado, fim, std::string(fim) + "\n  ");
  // Adds an element with no content, so that the three spellings of an empty element have
  // something to change in the CT-e too.
  const std::string comVazio = Trocar(*sCTe, "<compl>", "<compl><xCaracAd></xCaracAd>");
  // The second document has line ends around infCte as well as inside it. Those outside are not
  // covered by the reference and must not disturb verification.
  const std::vector<Assinado> documentos = {
      {"CT-e signed here", Assinador()->Assinar(comVazio, "CTe", "infCte"), "infCte", Lido},
      {"CT-e with line ends signed by xmlsec1",
       AssinadoPeloComando(Modelo("<CTe xmlns=\"" + kCTeNs + "\">\n", indentado + "\n", "#" + id),
                           ArquivoPki("ee.key"), ArquivoPki("ee_cn.crt")),
       "infCte", Lido},
      {"CT-e OS signed here", Assinador()->Assinar(CTeOS(), "CTeOS", "infCte"), "infCte", Lido},
      {"event signed here", Assinador()->Assinar(Evento(), "eventoCTe", "infEvento"), "infEvento",
       LidoEvento},
  };
  // Each entry but the last switches on one option, so a failure names the form that caused it;
  // the last catches forms that work alone but not together. Canonicalisation evens out all of
  // these spellings, which is why the signature made before the rewriting still holds.
  const struct {
    const char* nome;
    std::function<void(formas::Opcoes&)> escolher;
  } reescritas[] = {
      {"attributes in another order", [](formas::Opcoes& o) { o.ordem = true; }},
      {"single quotes", [](formas::Opcoes& o) { o.aspasSimples = true; }},
      {"blanks and line ends inside tags", [](formas::Opcoes& o) { o.brancos = true; }},
      {"character references", [](formas::Opcoes& o) { o.referencias = true; }},
      {"CR LF line ends", [](formas::Opcoes& o) { o.crlf = true; }},
      {"empty elements as <x/>", [](formas::Opcoes& o) { o.vazias = 1; }},
      {"empty elements as <x />", [](formas::Opcoes& o) { o.vazias = 2; }},
      {"empty elements as <x></x>", [](formas::Opcoes& o) { o.vazias = 3; }},
      {"a redundant namespace declaration",
       [](formas::Opcoes& o) { o.namespaceRedundante = kCTeNs; }},
      {"all at once",
       [](formas::Opcoes& o) {
         o.ordem = o.aspasSimples = o.brancos = o.referencias = o.crlf = true;
         // The spelling of an empty element is a single choice among three, so the combined form
         // has to settle on one of them.
         o.vazias = 2;
         o.namespaceRedundante = kCTeNs;
       }},
  };
  // A constant answer in place of a random one, so that each run of the test produces the same
  // documents.
  const formas::Escolha sempre = [] { return true; };
  for (const Assinado& d : documentos) {
    const std::string esperado = d.lido(d.xml);
    // An event that cannot be read gives "(unreadable)", which this search finds. If it went
    // unnoticed, the original and the rewritten text could fail in the same way and compare as
    // equal.
    ASSERT_EQ(esperado.find("(un"), std::string::npos) << esperado;
    std::vector<std::pair<std::string, std::string>> casos;
    for (const auto& r : reescritas) {
      formas::Opcoes opcoes;
      r.escolher(opcoes);
      casos.emplace_back(r.nome, formas::Reescrever(d.xml, opcoes, sempre));
      // Stops at an empty rewriting, which would otherwise surface below as a puzzling parse
      // error.
      ASSERT_FALSE(casos.back().second.empty()) << r.nome;
    }
    // Inherited from the envelope of a processed document, as the authority returns it.
    const bool evento = d.elemento == "infEvento";
    // The envelope's name follows the document: procEventoCTe for an event, cteOSProc for a CT-e
    // OS and cteProc for the other CT-e. The authority's part is left unsigned, so the issuer's
    // signature is the one being tested.
    casos.emplace_back("the namespace inherited from the envelope",
                       Envelope(evento                                      ? "procEventoCTe"
                                : d.xml.find("<CTeOS") != std::string::npos ? "cteOSProc"
                                                                            : "cteProc",
                                d.xml, evento ? RetornoEvento() : Protocolo()));
    for (const auto& [nome, xml] : casos) {
      SCOPED_TRACE(d.nome + ", " + nome);
      // The outside check comes first and prints the document. If it fails together with ours, the
      // rewriting itself has probably changed signed content.
      const teste::Saida x = Xmlsec1(xml, d.elemento);
      EXPECT_EQ(x.status, 0) << x.texto << "\n" << xml;
      for (TSSLXmlSignLib lib : kVerificadores) {
        // A new object for each verifier, so nothing kept from an earlier document can influence
        // the result.
        TDFeSSL ssl;
        ssl.SetSSLCryptLib(cryOpenSSL);
        ssl.SetSSLXmlSignLib(lib);
        std::string msg;
        EXPECT_TRUE(ssl.VerificarAssinatura(xml, msg, d.elemento)) << msg << NomeDe(lib);
      }
      EXPECT_EQ(d.lido(xml), esperado);
    }
  }
}

// The text without its leading declaration.
std::string SemDeclaracao(const std::string& x) {
  // The authority's signed answers go into the middle of a document, where a declaration is not
  // allowed. In the usual <?xml version="1.0" encoding="UTF-8"?> the "?>" is at position 36 and
  // the text is kept from 38 on. One found beyond 60 is not taken for the end of a leading
  // declaration.
  const size_t p = x.find("?>");
  return p == std::string::npos || p > 60 ? x : x.substr(p + 2);
}

// Each of our three verifiers accepts or refuses the document, a refusal with its reason.
void VerificadoPorTodos(const std::string& xml, const std::string& elemento, bool aceito) {
  // Unlike the loop over the table of altered documents, this one catches no exception: a verifier
  // that throws fails the test instead of counting as a refusal.
  for (TSSLXmlSignLib lib : kVerificadores) {
    TDFeSSL ssl;
    ssl.SetSSLCryptLib(cryOpenSSL);
    ssl.SetSSLXmlSignLib(lib);
    std::string msg;
    EXPECT_EQ(ssl.VerificarAssinatura(xml, msg, elemento), aceito) << msg << NomeDe(lib);
    if (!aceito) {
      EXPECT_FALSE(msg.empty()) << NomeDe(lib);
    }
  }
}

// A processed event holds the issuer's signed infEvento and the authority's, signed by the
// authority or not at all; a processed CT-e, the authority's signed protocol after it. Each
// verifies by the issuer's signature, and a change in what the issuer signed is refused.
TEST_F(SignedDocumentAttacks, ProcessedDocumentsVerifyByTheIssuersSignature) {
  // Signs the issuer's event and both of the authority's answers with the same test certificate;
  // the cases differ in how these parts are combined and changed.
  const std::string evento = Assinador()->Assinar(Evento(), "eventoCTe", "infEvento");
  const std::string retorno = Assinador()->Assinar(RetornoEvento(), "retEventoCTe", "infEvento");
  const std::string protocolo = Assinador()->Assinar(Protocolo(), "protCTe", "infProt");
  // Without a signature in the answer, the cases named as signed would repeat the unsigned one,
  // and the change to the signed answer could go unnoticed.
  ASSERT_NE(retorno.find("<Signature"), std::string::npos);
  // Trocar changes the first match, and the texts are chosen with that in mind. The first
  // versao="3.00"> is the envelope's own tag, the protocol number ending in 2 occurs only in the
  // answer, and ID135 tells the answer's infEvento from the issuer's, whose Id starts with ID110.
  const struct {
    std::string nome, xml, elemento;
    bool aceito;
  } casos[] = {
      {"processed event, answer unsigned", Envelope("procEventoCTe", evento, RetornoEvento()),
       "infEvento", true},
      {"processed event, answer signed", Envelope("procEventoCTe", evento, SemDeclaracao(retorno)),
       "infEvento", true},
      {"processed CT-e, protocol signed", Envelope("cteProc", *sAssinado, SemDeclaracao(protocolo)),
       "infCte", true},
      // The envelope as the authority writes it now: the transmitter's address, port and time.
      {"processed event with the connection's attributes",
       Trocar(Envelope("procEventoCTe", evento, SemDeclaracao(retorno)), "versao=\"3.00\">",
              "versao=\"3.00\" ipTransmissor=\"200.201.202.203\" nPortaCon=\"54321\" "
              "dhConexao=\"2018-05-10T10:20:30-03:00\">"),
       "infEvento", true},
      {"processed CT-e with the connection's attributes",
       Trocar(Envelope("cteProc", *sAssinado, SemDeclaracao(protocolo)), "versao=\"3.00\">",
              "ipTransmissor=\"10.0.0.1\" versao=\"3.00\" dhConexao=\"2018-05-10T13:20:30Z\">"),
       "infCte", true},
      {"processed event with markup in an envelope attribute",
       Trocar(Envelope("procEventoCTe", evento, SemDeclaracao(retorno)), "versao=\"3.00\">",
              "versao=\"3.00\" dhConexao=\"&lt;infEvento Id=&quot;ID1&quot;&gt;\">"),
       "infEvento", false},
      {"processed event whose event was changed",
       Trocar(Envelope("procEventoCTe", evento, SemDeclaracao(retorno)), "nº 5</xJust>",
              "nº 6</xJust>"),
       "infEvento", false},
      {"processed event whose signed answer was changed",
       Trocar(Envelope("procEventoCTe", evento, SemDeclaracao(retorno)),
              "<nProt>135180000000002</nProt>", "<nProt>135180000000003</nProt>"),
       "infEvento", false},
      // The event's own element is outside what its signature covers: renamed, the event
      // readers would pass it by and take an unsigned event put in the answer.
      {"processed event whose event element was renamed, another event in the answer",
       Trocar(Trocar(Trocar(Envelope("procEventoCTe", evento, RetornoEvento()), "<eventoCTe",
                            "<eventoCTeX"),
                     "</eventoCTe>", "</eventoCTeX>"),
              "\"><infEvento Id=\"ID135",
              "\"><eventoCTe versao=\"3.00\">" +
                  Trocar(Entre(Evento(), "<infEvento", "</infEvento>"), "nº 5", "nº 9") +
                  "</eventoCTe><infEvento Id=\"ID135"),
       "infEvento", false},
      {"processed event whose event was changed, the answer's left alone",
       Trocar(Envelope("procEventoCTe", evento, RetornoEvento()), "<tpEvento>110111</tpEvento>",
              "<tpEvento>110110</tpEvento>"),
       "infEvento", false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    VerificadoPorTodos(c.xml, c.elemento, c.aceito);
    // xmlsec1 checks the first signature only: the answer's, after it, is ours alone to check,
    // as is what the tag reader could take for markup.
    if (c.nome != "processed event whose signed answer was changed" &&
        c.nome != "processed event with markup in an envelope attribute" &&
        c.nome.find("renamed") == std::string::npos) {
      // Compares two truth values, so xmlsec1 must refuse what our verifiers refuse as well as
      // accept what they accept. The condition above goes by the names of the cases, so changing a
      // name there can bring a case into this check by mistake.
      EXPECT_EQ(Xmlsec1(c.xml, c.elemento).status == 0, c.aceito);
    }
  }
}

// A consultation answer carries the protocol and the processed events of the CT-e, each signed
// by its issuer (the protocol and the events' answers by the authority, or not at all) and all
// inheriting the answer's namespace. Verifying the answer verifies every one of them; a change
// in any signed part, an event without its signature, or markup hidden in the answer's own
// fields is refused.
TEST_F(SignedDocumentAttacks, AConsultationAnswerVerifiesEachProcessedEvent) {
  // The first event; its answer stays unsigned in the combined list, while the second event gets
  // the signed one, so both kinds occur in the same consultation.
  const std::string cancelamento = Assinador()->Assinar(Evento(), "eventoCTe", "infEvento");
  // Differs from the first event only in xJust, so both carry the same Id. The answer must verify
  // even so, and "nº 7" lets a case change the second event alone.
  const std::string outro =
      Assinador()->Assinar(Trocar(Evento(), "nº 5", "nº 7"), "eventoCTe", "infEvento");
  const std::string retorno = Assinador()->Assinar(RetornoEvento(), "retEventoCTe", "infEvento");
  const std::string protocolo = Assinador()->Assinar(Protocolo(), "protCTe", "infProt");
  // Includes the leading blank, so taking it out leaves a well-formed tag and putting it in after
  // a name needs no separator.
  const std::string declaracaoNs = " xmlns=\"" + kCTeNs + "\"";
  // A processed event as the answer carries it: its namespace inherited.
  auto embutido = [&](const std::string& ev, const std::string& ret) {
    // Removes the first declaration, which is the envelope's. Envelope has already taken out the
    // event's own where it stood in the first tag, so the event now inherits from the consultation
    // answer; the declaration on retEventoCTe stays.
    return Trocar(Envelope("procEventoCTe", ev, ret), declaracaoNs, "");
  };
  auto resposta = [&](const std::string& xMotivo, const std::string& prot,
                      const std::string& eventos) {
    // The parts are inserted as they are, without escaping, so a caller must pass xMotivo already
    // written as XML text.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><retConsSitCTe versao=\"3.00\"" +
           declaracaoNs +
           "><tpAmb>2</tpAmb><verAplic>SP-CTe</verAplic><cStat>101</cStat><xMotivo>" + xMotivo +
           "</xMotivo><cUF>35</cUF>" + prot + eventos + "</retConsSitCTe>";
  };
  const std::string eventos =
      embutido(cancelamento, RetornoEvento()) + "\n" + embutido(outro, SemDeclaracao(retorno));
  const std::string protSemNs = Trocar(Protocolo(), declaracaoNs, "");
  // Holds an escaped ampersand on purpose: an ordinary reference in the answer's own text has to
  // be accepted, while the last case, with escaped tags in the same place, has to be refused.
  const std::string motivo = "Cancelamento de CT-e homologado &amp; registrado";
  std::string muitos;
  // All 1001 copies are the valid cancellation, so no single event gives a reason to refuse and
  // the count alone must.
  for (int i = 0; i < 1001; ++i) muitos += embutido(cancelamento, RetornoEvento());
  // The second event's answer is the signed one.
  std::string retornoMudado = eventos;
  // Searches from the end, since Trocar would change the first event's answer, which is unsigned.
  // The 22 characters replaced are the 7 of <nProt> and the 15 digits, and the new text has the
  // same length.
  retornoMudado.replace(eventos.rfind("<nProt>135180000000002"), 22, "<nProt>135180000000009");
  const struct {
    std::string nome, xml;
    bool aceito;
  } casos[] = {
      {"two processed events, protocol unsigned", resposta(motivo, protSemNs, eventos), true},
      {"two processed events, protocol signed", resposta(motivo, SemDeclaracao(protocolo), eventos),
       true},
      {"an event's infEvento changed",
       resposta(motivo, protSemNs, Trocar(eventos, "nº 7</xJust>", "nº 8</xJust>")), false},
      {"an event's signed answer changed", resposta(motivo, protSemNs, retornoMudado), false},
      {"the signed protocol changed",
       resposta(motivo, Trocar(SemDeclaracao(protocolo), "<cStat>100", "<cStat>101"), eventos),
       false},
      {"an event without its signature",
       resposta(motivo, protSemNs, eventos + embutido(Evento(), RetornoEvento())), false},
      {"more events than an answer carries", resposta(motivo, protSemNs, muitos), false},
      {"an event hidden in the answer's own text",
       resposta("&lt;procEventoCTe&gt;&lt;eventoCTe&gt;&lt;infEvento Id=\"ID1\"&gt;", protSemNs,
                eventos),
       false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    // The element asked for is the events' infEvento, although the document's root is the
    // consultation answer and it also holds a protocol; the verifier has to look at all the parts
    // from that one call.
    VerificadoPorTodos(c.xml, "infEvento", c.aceito);
  }
  // Each event taken out of the answer, its namespace written in, verifies with xmlsec1 too.
  const std::string aceito = casos[1].xml;
  // Walks through the events of the accepted answer with the signed protocol, which is taken by
  // its index, so that case must keep its place in the table. Starting one character further each
  // time moves the search on to the next event.
  for (size_t p = aceito.find("<procEventoCTe"); p != std::string::npos;
       p = aceito.find("<procEventoCTe", p + 1)) {
    // 16 is the length of </procEventoCTe>, so the closing tag is part of the piece cut out.
    const size_t fim = aceito.find("</procEventoCTe>", p) + 16;
    // Once cut out, the event has lost the namespace it inherited. It is declared again on its
    // root, as elements without it would have another canonical form and the digest would not
    // match.
    const std::string extraido =
        Trocar(aceito.substr(p, fim - p), "<procEventoCTe", "<procEventoCTe" + declaracaoNs);
    const teste::Saida x = Xmlsec1(extraido, "infEvento");
    EXPECT_EQ(x.status, 0) << x.texto << "\n" << extraido;
    // The extracted event must also be readable by the tag reader, not just verifiable: "(un"
    // would show that reading it threw an exception.
    EXPECT_EQ(LidoEvento(extraido).find("(un"), std::string::npos);
  }
}

}  // namespace
}  // namespace dfe
