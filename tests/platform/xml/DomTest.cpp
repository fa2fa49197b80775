/*
 * Exercises the DOM wrapper and the signature object built on it, then the limits applied to raw
 * XML text. A TDOMDocument takes its settings as fields before loadXML, reports the outcome
 * through parseError, and needs SelectionNamespaces set before an XPath can use a prefix. The
 * signature tests follow that order: load a template, declare the ds prefix, select the Signature
 * node, hand it to TMXDigitalSignature, then sign or verify. Signing writes into the loaded tree,
 * so the signed text is read back from the document. The limit checks at the end need no document,
 * as they scan the string itself.
 */
#include "platform/xml/Dom.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cctype>
#include <cstdio>
#include <string>

#include "platform/xml/AssinaturaDigital.h"
#include "tests/support/TestSupport.h"

namespace xml {
namespace {

TEST(Dom, LoadingReportsWhereAndWhyATextIsRefused) {
  const struct {
    const char* nome;
    const char* xml;
    int linha;  // 0: loads
  } casos[] = {
      {"well-formed", "<a><b>x</b></a>", 0},    {"unclosed", "<a>\n<b>", 2},
      {"mismatched end tag", "<a>\n\n</b>", 3}, {"two roots", "<a/><b/>", 1},
      {"undeclared prefix", "<p:a/>", 0},  // a namespace warning only, as libxml2 reads it
  };
  for (const auto& c : casos) {
    // A new document per row ensures that the error read below belongs to this load.
    TDOMDocument doc;
    const bool carregou = doc.loadXML(c.xml);
    EXPECT_EQ(carregou, c.linha == 0) << c.nome;
    if (c.linha == 0) {
      EXPECT_EQ(doc.parseError().errorCode, 0) << c.nome;
      continue;
    }
    EXPECT_NE(doc.parseError().errorCode, 0) << c.nome;
    EXPECT_EQ(doc.parseError().line, c.linha) << c.nome;
    EXPECT_GT(doc.parseError().linepos, 0) << c.nome;
    EXPECT_FALSE(doc.parseError().reason.empty()) << c.nome;
    // A refused text leaves no partial tree behind; documento() is null.
    EXPECT_EQ(doc.documento(), nullptr) << c.nome;
  }
  TDOMDocument vazio;
  // Empty text is an error with a code of its own, not an empty document.
  EXPECT_FALSE(vazio.loadXML(""));
  EXPECT_NE(vazio.parseError().errorCode, 0);
}

// One document is reused throughout, so a setting stays in force for later loads until it is
// changed: preserveWhiteSpace remains true from the second load on.
TEST(Dom, SettingsOfTheLoad) {
  testsupport::ScratchDir pasta;
  testsupport::WriteFile(pasta / "segredo.txt", "SEGREDO");
  TDOMDocument doc;
  doc.preserveWhiteSpace = false;
  ASSERT_TRUE(doc.loadXML("<a>\n  <b>x</b>\n</a>"));
  // The whitespace-only nodes between tags are gone, while the line feed at the end is added by
  // xml() and is expected in both modes.
  EXPECT_EQ(doc.xml(), "<a><b>x</b></a>\n");
  doc.preserveWhiteSpace = true;
  ASSERT_TRUE(doc.loadXML("<a>\n  <b>é</b>\n</a>"));
  EXPECT_EQ(doc.xml(), "<a>\n  <b>é</b>\n</a>\n");
  // Validation on parse against the internal DTD; never anything external, whatever is asked.
  const std::string dtd = "<!DOCTYPE a [<!ELEMENT a (b)><!ELEMENT b (#PCDATA)>]>";
  // With validation on, <b/> is valid because #PCDATA admits empty content, whereas <c/> is
  // neither declared nor allowed by the model of a. The same text with <c/> loads again once
  // validation is off, being well-formed.
  doc.validateOnParse = true;
  EXPECT_TRUE(doc.loadXML(dtd + "<a><b/></a>"));
  EXPECT_FALSE(doc.loadXML(dtd + "<a><c/></a>"));
  EXPECT_NE(doc.parseError().errorCode, 0);
  doc.validateOnParse = false;
  EXPECT_TRUE(doc.loadXML(dtd + "<a><c/></a>"));
  doc.resolveExternals = true;
  // The entity points at a file that really exists, so the refusal cannot be put down to a missing
  // file.
  const std::string xxe =
      "<!DOCTYPE a [<!ENTITY x SYSTEM \"file://" + (pasta / "segredo.txt") + "\">]><a>&x;</a>";
  // A reference to an external entity makes the text unreadable.
  EXPECT_FALSE(doc.loadXML(xxe));
  // The error text must not quote the content of the file either.
  EXPECT_EQ(doc.parseError().reason.find("SEGREDO"), std::string::npos);
}

// Validation on parse checks the internal subset alone, also when the DOCTYPE names an external
// DTD: the file it names is never read, whether it exists or not.
TEST(Dom, ValidationNeverLoadsTheExternalDtd) {
  testsupport::ScratchDir pasta;
  const std::string externo = pasta / "a.dtd";
  // This declaration would make <a>x</a> valid. The first two rows expect a refusal, so they would
  // fail if the file were read.
  testsupport::WriteFile(externo, "<!ELEMENT a (#PCDATA)>");
  // This path is never written to; the row that uses it must load without the file.
  const std::string ausente = pasta / "ausente.dtd";
  const struct {
    const char* nome;
    std::string xml;
    bool valido;
  } casos[] = {
      // Valid only by the declarations of the file: no declaration of a is at hand.
      {"declared in the file only", "<!DOCTYPE a SYSTEM \"" + externo + "\"><a>x</a>", false},
      {"public identifier", "<!DOCTYPE a PUBLIC \"-//X//A\" \"" + externo + "\"><a>x</a>", false},
      {"internal subset enough, file absent",
       "<!DOCTYPE a SYSTEM \"" + ausente + "\" [<!ELEMENT a (#PCDATA)>]><a>x</a>", true},
      {"internal subset enough, file present",
       "<!DOCTYPE a SYSTEM \"" + externo + "\" [<!ELEMENT a (b)><!ELEMENT b EMPTY>]><a><b/></a>",
       true},
      {"invalid by the internal subset",
       "<!DOCTYPE a SYSTEM \"" + externo + "\" [<!ELEMENT a (b)><!ELEMENT b EMPTY>]><a>x</a>",
       false},
  };
  for (const auto& c : casos) {
    TDOMDocument doc;
    doc.validateOnParse = true;
    EXPECT_EQ(doc.loadXML(c.xml), c.valido) << c.nome << ": " << doc.parseError().reason;
    EXPECT_EQ(doc.parseError().errorCode == 0, c.valido) << c.nome;
    // The reason must not speak of the external subset, which would show that loading it had been
    // attempted.
    EXPECT_EQ(doc.parseError().reason.find("external subset"), std::string::npos) << c.nome;
  }
}

TEST(Dom, SelectionByXPathWithTheDeclaredPrefixes) {
  TDOMDocument doc;
  ASSERT_TRUE(doc.loadXML("<r xmlns=\"urn:r\"><s xmlns=\"urn:d\"><t>1</t><t>2</t></s></r>"));
  EXPECT_THROW(doc.selectSingleNode("//d:t"), EErroDom);  // prefix not declared yet
  // Declarations may be separated by more than one space and use either kind of quote.
  doc.setProperty("SelectionNamespaces", "xmlns:d=\"urn:d\"  xmlns:r='urn:r'");
  xmlNode* t = doc.selectSingleNode("/r:r/d:s/d:t[2]");
  ASSERT_NE(t, nullptr);
  xmlChar* conteudo = xmlNodeGetContent(t);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(conteudo)), "2");
  // xmlNodeGetContent returns an allocated copy that the caller must free. The check before it is
  // an EXPECT, which does not leave the test, so this line is reached even on a mismatch.
  xmlFree(conteudo);
  // With a context node the expression is relative to it: starting from s, the first match is the
  // t holding "1".
  EXPECT_EQ(doc.selectSingleNode(".//d:t", t->parent), t->parent->children);
  // No match gives null, whereas an expression that cannot be evaluated, such as the unclosed one
  // below, throws.
  EXPECT_EQ(doc.selectSingleNode("//d:nada"), nullptr);
  EXPECT_THROW(doc.selectSingleNode("//d:t["), EErroDom);
  // This property is refused even though XPath is the language in use; the next line shows that a
  // namespace value without quotes is refused too.
  EXPECT_THROW(doc.setProperty("SelectionLanguage", "XPath"), EErroDom);
  EXPECT_THROW(doc.setProperty("SelectionNamespaces", "xmlns:d=urn:d"), EErroDom);
}

// A prefix of SelectionNamespaces is a name of ASCII letters, digits and "_-." whatever the
// process's locale: under an 8-bit desktop one, bytes of accented letters were taken as letters
// and such prefixes, Windows-1252 bytes among them, were handed to the XPath engine.
TEST(Dom, SelectionPrefixesAreCheckedAlikeInEveryLocale) {
  testsupport::ScopedLatin1Ctype latin1;
  TRELM_REQUIRE_LATIN1_CTYPE(latin1);
  // Byte 0xEA is a letter in Latin-1, so a prefix check relying on isalpha would accept it here.
  // Without this condition the refusals below would prove nothing about the locale.
  ASSERT_NE(std::isalpha(0xEA), 0);  // the locale is in force
  TDOMDocument doc;
  ASSERT_TRUE(doc.loadXML("<r xmlns=\"urn:r\"><t>1</t></r>"));
  // The samples cover a lone 8-bit letter, the two UTF-8 bytes of an accented one, a bad byte
  // after a valid first letter, and a byte that is a letter in Latin-1 though not an accented one.
  for (const char* prefixo : {"\xEA", "\xC3\xAA", "a\xBA", "\xB5"})
    EXPECT_THROW(
        doc.setProperty("SelectionNamespaces", std::string("xmlns:") + prefixo + "='urn:r'"),
        EErroDom)
        << prefixo;
  // This prefix mixes all the permitted kinds of character, and it is accepted after the refusals
  // above on the same document.
  doc.setProperty("SelectionNamespaces", "xmlns:a_B-9.z='urn:r'");
  EXPECT_NE(doc.selectSingleNode("/a_B-9.z:r/a_B-9.z:t"), nullptr);
}

// Signatures made by the signature object verify with the xmlsec1 command, for each kind of
// reference, canonicalisation and algorithm the object supports; a change is caught by both.
TEST(AssinaturaDigital, SignaturesVerifyWithXmlsec1AndChangesAreCaught) {
  testsupport::ScratchDir pasta;
  auto chave = std::make_shared<TXMLDSigKey>();
  // The key pair is generated on each run and owned by chave; only its public half is written out
  // for xmlsec1.
  chave->chave.reset(EVP_RSA_gen(2048));
  ASSERT_TRUE(chave->chave);
  if (FILE* f = std::fopen((pasta / "pub.pem").c_str(), "w")) {
    PEM_write_PUBKEY(f, chave->chave.get());
    std::fclose(f);
  }
  const std::string ds = "http://www.w3.org/2000/09/xmldsig#";
  // An empty uri refers to the whole document, which contains the signature itself; "#d1" refers
  // to the dado element by its Id.
  const struct {
    const char* nome;
    std::string uri, c14n, digest, metodo;
  } casos[] = {
      {"whole document", "", "http://www.w3.org/TR/2001/REC-xml-c14n-20010315", ds + "sha1",
       ds + "rsa-sha1"},
      {"by Id, SHA-256", "#d1", "http://www.w3.org/TR/2001/REC-xml-c14n-20010315",
       "http://www.w3.org/2001/04/xmlenc#sha256",
       "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256"},
      {"exclusive, with comments", "#d1", "http://www.w3.org/2001/10/xml-exc-c14n#WithComments",
       "http://www.w3.org/2001/04/xmlenc#sha512",
       "http://www.w3.org/2001/04/xmldsig-more#rsa-sha512"},
  };
  for (const auto& c : casos) {
    // The template leaves DigestValue and SignatureValue empty for sign to fill in. The
    // enveloped-signature transform takes the Signature element out of the digested data, without
    // which a whole-document digest would depend on its own value.
    const std::string xml =
        "<doc xmlns=\"urn:doc\" xmlns:x=\"urn:x\"><dado Id=\"d1\"><!-- nota --><v>1</v></dado>"
        "<Signature xmlns=\"" +
        ds + "\"><SignedInfo><CanonicalizationMethod Algorithm=\"" + c.c14n +
        "\"/><SignatureMethod Algorithm=\"" + c.metodo + "\"/><Reference URI=\"" + c.uri +
        "\"><Transforms><Transform Algorithm=\"" + ds +
        "enveloped-signature\"/><Transform Algorithm=\"" + c.c14n +
        "\"/></Transforms><DigestMethod Algorithm=\"" + c.digest +
        "\"/><DigestValue/></Reference></SignedInfo><SignatureValue/><KeyInfo/></Signature>"
        "</doc>";
    TDOMDocument doc;
    doc.preserveWhiteSpace = true;
    ASSERT_TRUE(doc.loadXML(xml)) << c.nome;
    doc.setProperty("SelectionNamespaces", "xmlns:ds=\"" + ds + "\"");
    TMXDigitalSignature assinatura;
    // An element that is not a Signature is refused, and the same object can then be given the
    // right node.
    EXPECT_THROW(assinatura.setSignature(xmlDocGetRootElement(doc.documento())), EErroDom);
    assinatura.setSignature(doc.selectSingleNode("//ds:Signature"));
    // Success is reported by returning the key that was passed in.
    ASSERT_EQ(assinatura.sign(chave, kNoInfo), chave) << c.nome;
    // The text is taken after sign, when the tree already holds the computed values.
    const std::string assinado = doc.xml();
    testsupport::WriteFile(pasta / "doc.xml", assinado);
    // No DTD declares Id as an ID attribute, so xmlsec1 has to be told that Id on dado is one;
    // otherwise "#d1" could not be resolved.
    const auto r = testsupport::RunCommand("xmlsec1 --verify --id-attr:Id dado --pubkey-pem " +
                                           testsupport::Quote(pasta / "pub.pem") + " " +
                                           testsupport::Quote(pasta / "doc.xml"));
    EXPECT_EQ(r.status, 0) << c.nome << "\n" << r.output;
    EXPECT_EQ(assinatura.verify(chave), chave) << c.nome;

    // The signed value changed.
    TDOMDocument alterado;
    alterado.preserveWhiteSpace = true;
    // The "<v>1" found is four characters long, hence the + 4: the result reads "<v>2</v>" and all
    // else, signature included, stays as signed.
    ASSERT_TRUE(alterado.loadXML(assinado.substr(0, assinado.find("<v>1")) + "<v>2" +
                                 assinado.substr(assinado.find("<v>1") + 4)));
    // Prefix declarations belong to one document, so the altered copy needs its own.
    alterado.setProperty("SelectionNamespaces", "xmlns:ds=\"" + ds + "\"");
    TMXDigitalSignature outra;
    outra.setSignature(alterado.selectSingleNode("//ds:Signature"));
    // A signature that does not match makes verify throw.
    EXPECT_THROW(outra.verify(chave), EErroDom) << c.nome;
  }
}

// The exclusive form's InclusiveNamespaces list changes what is canonicalised: a template that
// carries one, in a transform or in SignedInfo, is refused rather than signed as if it had none
// (a signature nobody else would verify), and so is such a signature to verify.
TEST(AssinaturaDigital, CanonicalisationParametersAreRefused) {
  auto chave = std::make_shared<TXMLDSigKey>();
  chave->chave.reset(EVP_RSA_gen(2048));
  ASSERT_TRUE(chave->chave);
  const std::string ds = "http://www.w3.org/2000/09/xmldsig#";
  const std::string exc = "http://www.w3.org/2001/10/xml-exc-c14n#";
  // The list is well-formed and names x, a prefix that is in scope in the document, so it is an
  // ordinary parameter and not a malformed one.
  const std::string lista = "<ec:InclusiveNamespaces xmlns:ec=\"" + exc + "\" PrefixList=\"x\"/>";
  // Each pass places the list in exactly one spot: true puts it in CanonicalizationMethod, false
  // in the Transform.
  for (const bool noMetodo : {true, false}) {
    const std::string xml =
        "<doc xmlns=\"urn:doc\" xmlns:x=\"urn:x\"><dado Id=\"d1\"><v>1</v></dado><Signature "
        "xmlns=\"" +
        ds + "\"><SignedInfo><CanonicalizationMethod Algorithm=\"" + exc + "\">" +
        (noMetodo ? lista : "") + "</CanonicalizationMethod><SignatureMethod Algorithm=\"" + ds +
        "rsa-sha1\"/><Reference URI=\"#d1\"><Transforms><Transform Algorithm=\"" + exc + "\">" +
        (noMetodo ? "" : lista) + "</Transform></Transforms><DigestMethod Algorithm=\"" + ds +
        "sha1\"/><DigestValue>AAAA</DigestValue></Reference></SignedInfo><SignatureValue>AAAA"
        "</SignatureValue><KeyInfo/></Signature></doc>";
    TDOMDocument doc;
    ASSERT_TRUE(doc.loadXML(xml));
    doc.setProperty("SelectionNamespaces", "xmlns:ds=\"" + ds + "\"");
    TMXDigitalSignature assinatura;
    assinatura.setSignature(doc.selectSingleNode("//ds:Signature"));
    // Signing and verifying are tried on the same object, and both must refuse before the
    // placeholder AAAA values matter.
    for (const bool assinar : {true, false}) {
      try {
        if (assinar)
          assinatura.sign(chave, kNoInfo);
        else
          assinatura.verify(chave);
        ADD_FAILURE() << "accepted, list in the " << (noMetodo ? "method" : "transform");
      } catch (const EErroDom& e) {
        // Checking the message keeps another EErroDom, such as one for a digest that does not
        // match, from passing as the expected refusal.
        EXPECT_NE(std::string(e.what()).find("com parâmetros não suportada"), std::string::npos)
            << e.what();
      }
    }
  }
}

}  // namespace
}  // namespace xml

namespace xml {
namespace {

// Builds one empty element with n distinct attributes, a0, a1 and so on; distinct names keep the
// text well-formed at any count.
std::string Atributos(size_t n, const std::string& valor = "v") {
  std::string s = "<a";
  for (size_t i = 0; i < n; ++i) s += " a" + std::to_string(i) + "=\"" + valor + "\"";
  return s + "/>";
}

// Attributes are counted by their "=" outside quotes inside start tags only.
TEST(Limites, AttributesPerElementCountedWhereTheyAre) {
  const std::string excesso = "Erro: Elemento com mais de 256 atributos";
  // With the value "a=b=c=d", 200 attributes hold 800 equals signs but count as 200. In the
  // unclosed-quote row the stray quote pairs with the next one, so each later "=" falls inside
  // quotes and a single attribute is counted; the text is accepted here although it is not
  // well-formed. The last row shows that the scan goes on past an element that is within the
  // limit.
  const struct {
    const char* nome;
    std::string xml;
    bool aceito;
  } casos[] = {
      {"at the limit", Atributos(kAtributosPorElemento), true},
      {"one beyond", Atributos(kAtributosPorElemento + 1), false},
      {"'=' inside values", Atributos(200, "a=b=c=d"), true},
      {"single quotes", "<a x='1=2=3'" + std::string(300, ' ') + "/>", true},
      {"in text and comments", "<a>" + std::string(400, '=') + "<!--" + Atributos(300) + "--></a>",
       true},
      {"in CDATA", "<a><![CDATA[" + Atributos(300) + "]]></a>", true},
      {"unclosed quote", "<a x=\"" + Atributos(300), true},
      {"on the next element", "<r>" + Atributos(10) + Atributos(kAtributosPorElemento + 1) + "</r>",
       false},
  };
  // An empty result means accepted; otherwise the message itself is returned.
  for (const auto& c : casos)
    EXPECT_EQ(ConferirLimitesXml(c.xml), c.aceito ? "" : excesso) << c.nome;
  // Size has its own limit: one byte beyond it is refused, here with spaces alone so that no
  // attribute plays a part.
  EXPECT_NE(ConferirLimitesXml(std::string(kTamanhoMaximoXml + 1, ' ')), "");
}

}  // namespace
}  // namespace xml
