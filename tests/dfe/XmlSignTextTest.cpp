/*
 * Exercises the text side of XML signing: where the signature template goes, how signed text is
 * normalised, how the digest is read back from a signature, and how line breaks come out. The
 * first three tests build a TDFeSSL and a Textos on it and hand strings straight to the routines,
 * so no certificate or key is loaded. The last one calls free functions and uses another text
 * routine as its reference.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"

#include "dfe/DFeSSL.h"
#include "dfe/XmlSignText.h"
#include "fiscal/DFeException.h"
#include "fiscal/DFeUtil.h"
#include "fiscal/TextUtil.h"

namespace dfe {
namespace {

using fiscal::EZefoDFeException;

// The using-declarations make these routines callable from the tests whatever their access in the
// base, so each step is checked without a whole signing.
class Textos : public TDFeSSLXmlSignClass {
 public:
  using TDFeSSLXmlSignClass::AjustarXMLAssinado;
  using TDFeSSLXmlSignClass::InserirModeloAssinatura;
  using TDFeSSLXmlSignClass::ObterDigestDoXML;
  using TDFeSSLXmlSignClass::TDFeSSLXmlSignClass;
};

using teste::Mensagem;

TEST(SignatureText, TemplateGoesBeforeTheLastEndTagOfTheRoot) {
  TDFeSSL ssl;
  Textos t(ssl);
  // No digest has been set on ssl yet, so comparing with a SHA-1 template also pins the digest a
  // new TDFeSSL starts with.
  const std::string modelo = fiscal::MontarModeloAssinatura("NFe1", true, "", dgstSHA1);
  // The root's end tag twice (the second inside a comment) and text after it.
  std::string xml = "<CTe><infCte Id=\"NFe1\"/></CTe><!-- </CTe> -->\r\n  ";
  // The template goes before the last "</CTe>", even though that one sits in the comment, and what
  // follows it (" -->" and the blanks) is cut off.
  EXPECT_EQ(t.InserirModeloAssinatura(xml, true, "CTe", "", ""),
            "<CTe><infCte Id=\"NFe1\"/></CTe><!-- " + modelo + "</CTe>");

  // The digest is taken from ssl at each call, so the Textos made earlier follows the change. The
  // identifier X9 is found through the attribute named in the last argument.
  ssl.SetSSLDgst(dgstSHA256);
  EXPECT_EQ(t.InserirModeloAssinatura("<a><b Chave=\"X9\"/></a>", false, "a", " Id=\"S\"", "Chave"),
            "<a><b Chave=\"X9\"/>" +
                fiscal::MontarModeloAssinatura("X9", false, " Id=\"S\"", dgstSHA256) + "</a>");

  // The text has an identifier but no "</CTe>", so the missing end tag is what gets reported.
  EXPECT_EQ(Mensagem([&] { t.InserirModeloAssinatura("<a Id=\"1\"/>", true, "CTe", "", ""); }),
            "Não encontrei final do elemento: </CTe>");
}

TEST(SignatureText, SignedTextIsNormalised) {
  TDFeSSL ssl;
  Textos t(ssl);
  // Blanks and line breaks leave SignatureValue but a tab stays: "\r\nAB CD\r\nEF\t" becomes
  // "ABCDEF\t". Elsewhere only line breaks go, so " y " keeps its blanks.
  struct Caso {
    const char* nome;
    std::string entrada, certificado, esperado;
  } casos[] = {
      {"certificate replaces every one in X509Data",
       "<a><SignatureValue>AB\n CD</SignatureValue><KeyInfo><X509Data><X509Certificate>C1"
       "</X509Certificate><X509Certificate>C2</X509Certificate></X509Data></KeyInfo></a>",
       "MEU",
       "<a><SignatureValue>ABCD</SignatureValue><KeyInfo><X509Data><X509Certificate>MEU"
       "</X509Certificate></X509Data></KeyInfo></a>"},
      {"KeyInfo without X509Data gets one",
       "<a><SignatureValue>AB</SignatureValue><KeyInfo><KeyName>k</KeyName></KeyInfo></a>", "MEU",
       "<a><SignatureValue>AB</SignatureValue><KeyInfo><X509Data><X509Certificate>MEU"
       "</X509Certificate></X509Data></KeyInfo></a>"},
      {"no KeyInfo: unchanged", "<a><SignatureValue>AB</SignatureValue></a>", "MEU",
       "<a><SignatureValue>AB</SignatureValue></a>"},
      {"without a certificate only the last one stays",
       "<a><SignatureValue>AB</SignatureValue><KeyInfo><X509Data><X509Certificate>C1"
       "</X509Certificate><X509Certificate>C2</X509Certificate></X509Data></KeyInfo></a>",
       "",
       "<a><SignatureValue>AB</SignatureValue><KeyInfo><X509Data><X509Certificate>C2"
       "</X509Certificate></X509Data></KeyInfo></a>"},
      {"value broken over lines with blanks, tabs kept",
       "<a>\r\n<x> y </x><SignatureValue>\r\nAB CD\r\nEF\t</SignatureValue>\n<KeyInfo> </KeyInfo> "
       "z</a>",
       "", "<a><x> y </x><SignatureValue>ABCDEF\t</SignatureValue><KeyInfo></KeyInfo> z</a>"},
      {"ISO-8859-1 declaration removed", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<a/>",
       "", "<a/>"},
      {"UTF-8 declaration kept", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<a/>", "",
       "<?xml version=\"1.0\" encoding=\"utf-8\"?><a/>"},
      {"no signature: only line breaks go", "<a>\n<b> c </b>\n</a>", "MEU", "<a><b> c </b></a>"},
  };
  for (const auto& c : casos)
    EXPECT_EQ(t.AjustarXMLAssinado(c.entrada, c.certificado), c.esperado) << c.nome;
}

TEST(SignatureText, DigestOfASignedText) {
  TDFeSSL ssl;
  Textos t(ssl);
  // The fragment never closes Signature, so the digest has to be found by text search; a parser
  // would reject it.
  auto metodo = [](const std::string& uri) {
    return "<Signature><SignedInfo><SignatureMethod Algorithm=\"" + uri + "\" /></SignedInfo>";
  };
  struct Caso {
    std::string uri;
    TSSLDgst digest;
  } casos[] = {
      {"http://www.w3.org/2000/09/xmldsig#rsa-sha1", dgstSHA1},
      {"http://www.w3.org/2000/09/xmldsig#RSA-SHA1", dgstSHA1},
      {"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256", dgstSHA256},
      {"http://www.w3.org/2001/04/xmldsig-more#rsa-sha512", dgstSHA512},
      // Names only matter, not which of the two namespaces carries them.
      {"http://www.w3.org/2000/09/xmldsig#rsa-sha256", dgstSHA256},
  };
  // The name after "#" is compared without regard to case: RSA-SHA1 gives dgstSHA1 as rsa-sha1
  // does.
  for (const auto& c : casos) EXPECT_EQ(t.ObterDigestDoXML(metodo(c.uri)), c.digest) << c.uri;

  // A known namespace with an unknown method names that method in the error; an unknown namespace,
  // or no signature at all, gives the general message.
  EXPECT_EQ(Mensagem([&] {
              t.ObterDigestDoXML(metodo("http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha256"));
            }),
            "Digest Algorithm, \"ecdsa-sha256\" não suportado");
  EXPECT_EQ(Mensagem([&] { t.ObterDigestDoXML(metodo("urn:outro#rsa-sha1")); }),
            "Não foi possivel recuperar o \"Digest Algorithm\" do XML");
  EXPECT_EQ(Mensagem([&] { t.ObterDigestDoXML("<a/>"); }),
            "Não foi possivel recuperar o \"Digest Algorithm\" do XML");
}

}  // namespace
}  // namespace dfe

namespace dfe {
namespace {

// The signers take line breaks out in place; the result is what the text routine gives.
TEST(SignatureText, LineBreaksOutInPlaceAsTheTextRoutine) {
  // The texts cover the empty string, breaks only, lone CR, CRLF and runs of breaks. Blanks and
  // tabs must survive: " \r\n\t" leaves " \t".
  for (const std::string texto :
       {"", "\n", " \r\n\t", "<a/>", "<a>\n</a>\n", "\r\n<a>x\r\ry\n\nz</a>\r",
        "<?xml version=\"1.0\"?>\n<a>\r\n</a>", "a\n\n\n\nb\rc"}) {
    std::string local = texto;
    RemoverQuebrasDeLinha(local);
    EXPECT_EQ(local, fiscal::TrocarQuebrasDeLinha(texto, "")) << texto;
    std::string copia;
    CopiarSemQuebrasDeLinha(texto, copia, 16);
    // The in-place result was just checked against the text routine, so this makes all three
    // agree.
    EXPECT_EQ(copia, local) << texto;
  }
}

}  // namespace
}  // namespace dfe
