/*
 * Drives the builders TSignature and TProcCTe through their public fields and reads back the XML,
 * the protocol and the alerts they leave. A test sets the fields, calls GerarXMLCTe or GerarXML,
 * then checks the returned flag against Gerador().ArquivoFormatoXML and ListaDeAlertas. TProcCTe
 * is fed in two ways: document and protocol as text in XML_CTe and XML_prot, or as saved files
 * named by PathCTe and the two reply paths, where XML_prot becomes a result. Small string builders
 * make the least XML a case needs, a scratch directory holds the files, and xmllint gives a
 * verdict on the output that does not depend on the code under test.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fiscal/CTe.h"
#include "fiscal/Gerador.h"
#include "fiscal/ProcCTe.h"
#include "fiscal/Signature.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/Text.h"
#include "platform/xml/Documento.h"
#include "tests/support/TestSupport.h"

namespace fiscal {
namespace {

namespace fs = std::filesystem;

// Valid keys of one issuer (CNPJ 12345678000195, May 2018, series 1, number 123), models 57 and
// 67; check digits computed outside this code.
const char kChave57[] = "35180512345678000195570010000001231123456782";
// Differs from kChave57 in the model, the two digits after the issuer's fourteen, and so in the
// last digit, the check digit. The tests need both because the model in the key, 57 or 67, decides
// between cteProc and cteOSProc.
const char kChave67[] = "35180512345678000195670010000001231123456785";

// Gives the tests short names over the scratch directory: one call that makes a file and one that
// only names it.
class TempDir : public testsupport::ScratchDir {
 public:
  // Returns the full path of the file written, so that a call can be assigned straight to a Path
  // field or stand in a table of cases.
  std::string Write(const std::string& name, const std::string& content) const {
    testsupport::WriteFile(File(name), content);
    return File(name);
  }
  // Names a file without creating it, which is how the tests get a path that is certain to be
  // missing.
  std::string Path(const std::string& name) const { return File(name); }
};

// Well-formedness by libxml2's own checker.
bool XmllintAccepts(const std::string& xml) {
  // The directory belongs to this call alone, so a doc.xml from an earlier check is not read by
  // mistake.
  TempDir dir;
  const std::string file = dir.Write("doc.xml", xml);
  // --noout drops the printed tree and the redirection drops the messages; only the exit status
  // counts. The single quotes keep a path with blanks as one argument.
  const std::string cmd = "xmllint --noout '" + file + "' 2>/dev/null";
  // Zero means that the shell ran and xmllint accepted the file. A machine without xmllint also
  // gives a nonzero status, so there the tests fail as if the XML were malformed.
  return std::system(cmd.c_str()) == 0;
}

// Counts matches, overlapping ones included, because the search resumes one character after the
// last hit: "aa" is found three times in "aaaa". An empty `what` still ends, with a count of the
// text's length plus one.
size_t Occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// Builds the smallest document the builder accepts: a root in the default namespace and an infCte
// whose Id is "CTe" plus the key. The root name and the key are not checked against each other, so
// a test can pair them wrongly on purpose, as with a CTe root and a key of model 67.
std::string Documento(const char* raiz, const std::string& chave) {
  return std::string("<") + raiz +
         " xmlns=\"http://www.portalfiscal.inf.br/cte\"><infCte versao=\"3.00\" Id=\"CTe" + chave +
         "\"><ide><cUF>35</cUF></ide></infCte></" + raiz + ">";
}

// Builds a bare protocol that declares no namespace, as it would stand inside an answer. The
// values go in unescaped, which lets a test plant a broken character reference. Tests below also
// rely on the text starting with "<protCTe " when they insert a namespace there.
std::string Protocolo(const std::string& chave, const std::string& nProt) {
  return "<protCTe versao=\"3.00\"><infProt><tpAmb>2</tpAmb><chCTe>" + chave + "</chCTe><nProt>" +
         nProt + "</nProt><cStat>100</cStat></infProt></protCTe>";
}

// The situation answer of a document of kChave57 cancelled under protocol 222.
std::string SituacaoCancelada() {
  // The two groups carry different numbers, 111 in the protocol and 222 in the cancellation, so
  // taking the first nProt of the answer gives the wrong one and shows up in the tests.
  return "<retConsSitCTe versao=\"3.00\"><cStat>101</cStat><xMotivo>Cancelamento homologado"
         "</xMotivo><protCTe versao=\"3.00\"><infProt Id=\"CTe1\"><nProt>111</nProt></infProt>"
         "</protCTe><retCancCTe><infCanc Id=\"ID222\"><tpAmb>2</tpAmb><verAplic>SP-1</verAplic>"
         "<cStat>101</cStat><xMotivo>Cancelamento de CT-e homologado</xMotivo><chCTe>" +
         std::string(kChave57) +
         "</chCTe><dhRecbto>2018-05-10T14:30:00</dhRecbto><nProt>222</nProt></infCanc>"
         "</retCancCTe></retConsSitCTe>";
}

// With only the URI set, the signature is still complete and raises no alert. The same
// expectations are run with and without indentation, so layout must not change how empty elements
// are written.
TEST(Signature, EmptyValuesGiveACompleteWellFormedElement) {
  for (bool identar : {false, true}) {
    SCOPED_TRACE(identar);
    TSignature signature;
    signature.Gerador().Opcoes().IdentarXML = identar;
    signature.URI = kChave57;
    EXPECT_TRUE(signature.GerarXMLCTe());
    const std::string& xml = signature.Gerador().ArquivoFormatoXML;
    EXPECT_TRUE(XmllintAccepts(xml)) << xml;
    // The URI field holds the bare key; the writer puts "#CTe" in front of it, which matches the
    // Id that the document's infCte carries.
    EXPECT_NE(xml.find("<Reference URI=\"#CTe" + std::string(kChave57) + "\">"), std::string::npos);
    for (const char* tag : {"DigestValue", "SignatureValue", "X509Certificate"})
      EXPECT_NE(xml.find(std::string("<") + tag + "></" + tag + ">"), std::string::npos) << tag;
    // The empty values are written as a start and an end tag, as checked above, and exactly five
    // other elements use the short form. The next line rules out a blank before the slash, so the
    // form is pinned to "/>".
    EXPECT_EQ(Occurrences(xml, "/>"), 5u);
    EXPECT_EQ(Occurrences(xml, " />"), 0u);
    EXPECT_EQ(signature.Gerador().ListaDeAlertas.Count(), 0);
  }
}

TEST(Signature, WrappedBase64IsWrittenWithoutBreaks) {
  TSignature signature;
  signature.URI = kChave57;
  // Blanks stand at the start, in the middle and at the end. All of them go, while '+', '/' and
  // '=' stay because they belong to base64: the result is "AbCdEfGh+/==".
  signature.DigestValue = "  AbCd\r\nEfGh+/==\n";
  signature.SignatureValue = "QUJD\nREVG\r\nR0hJ";
  signature.X509Certificate = "TUlJ Q2Fq\tQ0NB";
  EXPECT_TRUE(signature.GerarXMLCTe());
  const std::string& xml = signature.Gerador().ArquivoFormatoXML;
  EXPECT_NE(xml.find("<DigestValue>AbCdEfGh+/==</DigestValue>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<SignatureValue>QUJDREVGR0hJ</SignatureValue>"), std::string::npos);
  EXPECT_NE(xml.find("<X509Certificate>TUlJQ2FqQ0NB</X509Certificate>"), std::string::npos);
  // A line break kept as a character reference would end in a semicolon, as in "&#13;". No
  // semicolon in the output means that no break survived in that form either.
  EXPECT_EQ(xml.find(';'), std::string::npos);
}

TEST(Signature, LongCertificateIsWrittenInFullAndReported) {
  TSignature signature;
  signature.X509Certificate = std::string(1500, 'A');
  // False reports that there is an alert, not that nothing was written: the lines below find the
  // whole certificate in a well-formed output.
  EXPECT_FALSE(signature.GerarXMLCTe());
  const std::string& xml = signature.Gerador().ArquivoFormatoXML;
  EXPECT_TRUE(XmllintAccepts(xml));
  EXPECT_NE(xml.find(std::string(1500, 'A')), std::string::npos);
  // Asserted rather than expected, because the next check reads entry 0. The single entry also
  // shows that the empty URI, digest and signature value raise no alert of their own.
  ASSERT_EQ(signature.Gerador().ListaDeAlertas.Count(), 1);
  EXPECT_NE(signature.Gerador().ListaDeAlertas[0].find("Tamanho maior que o máximo permitido"),
            std::string::npos);

  // The writer keeps its alerts between calls; only the output starts over.
  signature.X509Certificate.clear();
  // The certificate is empty now and raises nothing new, so this false comes from the alert still
  // held from the first call. One "<Signature " in the output shows that the second signature
  // replaced the first instead of being added to it.
  EXPECT_FALSE(signature.GerarXMLCTe());
  EXPECT_EQ(Occurrences(signature.Gerador().ArquivoFormatoXML, "<Signature "), 1u);
}

// Key and root agree in both cases: model 57 with CTe gives cteProc, model 67 with CTeOS gives
// cteOSProc.
TEST(ProcCTe, TextModeWrapsTheDocumentByTheModelOfItsKey) {
  const struct {
    const char* raiz;
    const char* chave;
    const char* processado;
  } cases[] = {{"CTe", kChave57, "cteProc"}, {"CTeOS", kChave67, "cteOSProc"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.processado);
    TProcCTe proc;
    proc.Versao = "3.00";
    // As the services hand it over: no declaration; anything around the element is dropped.
    proc.XML_CTe = "<!-- x -->" + Documento(c.raiz, c.chave) + "\r\n";
    proc.XML_prot = Protocolo(c.chave, "135180000000001");
    EXPECT_TRUE(proc.GerarXML());
    const std::string& xml = proc.Gerador().ArquivoFormatoXML;
    // The whole output is compared, so the comment before the document and the line end after it
    // must both be gone. Versao goes on the envelope, and the protocol follows the document
    // unchanged.
    EXPECT_EQ(xml, std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><") + c.processado +
                       " versao=\"3.00\" xmlns=\"http://www.portalfiscal.inf.br/cte\">" +
                       Documento(c.raiz, c.chave) + proc.XML_prot + "</" + c.processado + ">");
    EXPECT_TRUE(XmllintAccepts(xml));
  }
}

// Documents written by other systems: the root's attributes in another order or on other lines,
// another namespace declared before the default one, the key's attribute in single quotes. The
// element is copied as it stands and wrapped by the model of its key; one written under a prefix
// in an envelope of that prefix, whose protocol then declares the namespace it is in.
TEST(ProcCTe, DocumentsOfOtherWritersAreWrappedAsTheyStand) {
  const std::string ns = "xmlns=\"http://www.portalfiscal.inf.br/cte\"";
  // Writes a document in the style of another system. `atributos` follows the root's name
  // directly, so the caller supplies the blank, tab or line end that separates them. `aspas` and
  // `igual` change only the Id attribute, the one the key is read from.
  const auto doc = [&](const std::string& raiz, const std::string& atributos,
                       const std::string& chave, char aspas = '"', const std::string& igual = "=") {
    return "<" + raiz + atributos + "><infCte versao=\"3.00\" Id" + igual + aspas + "CTe" + chave +
           aspas + "><ide><cUF>35</cUF></ide></infCte></" + raiz + ">";
  };
  const struct {
    const char* name;
    std::string cte;
    const char* processado;
    // Stays empty for the documents in the default namespace, so their rows can leave it out; only
    // the two prefixed rows fill it.
    const char* prefixo = "";
  } cases[] = {
      {"CT-e OS with its version first", doc("CTeOS", " versao=\"3.00\" " + ns, kChave67),
       "cteOSProc"},
      {"CT-e OS with its attributes on other lines",
       doc("CTeOS", "\r\n  " + ns + "\r\n  versao=\"3.00\"", kChave67), "cteOSProc"},
      {"CT-e OS with the key in single quotes",
       doc("CTeOS", " " + ns + " versao=\"3.00\"", kChave67, '\''), "cteOSProc"},
      {"CT-e OS with blanks around the '=' of its key",
       doc("CTeOS", " " + ns + " versao=\"3.00\"", kChave67, '"', " =\r\n  "), "cteOSProc"},
      {"CT-e OS with blanks before the '>' of its end tag",
       rtl::StringReplace(doc("CTeOS", " " + ns, kChave67), "</CTeOS>", "</CTeOS\r\n>", false),
       "cteOSProc"},
      {"CT-e declaring another namespace first",
       doc("CTe", " xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\" " + ns, kChave57), "cteProc"},
      {"CT-e with a tab before its namespace", doc("CTe", "\t" + ns, kChave57), "cteProc"},
      // Every element under a namespace prefix, declared on the root.
      {"CT-e under a prefix",
       "<cte:CTe xmlns:cte=\"http://www.portalfiscal.inf.br/cte\"><cte:infCte versao=\"3.00\" "
       "Id=\"CTe" +
           std::string(kChave57) +
           "\"><cte:ide><cte:cUF>35</cte:cUF></cte:ide></cte:infCte></cte:CTe>",
       "cteProc", "cte"},
      {"CT-e OS under a prefix",
       "<ns2:CTeOS versao=\"3.00\" xmlns:ns2=\"http://www.portalfiscal.inf.br/cte\"><ns2:infCte "
       "versao=\"3.00\" Id=\"CTe" +
           std::string(kChave67) +
           "\"><ns2:ide><ns2:cUF>35</ns2:cUF></ns2:ide></ns2:infCte></ns2:CTeOS>",
       "cteOSProc", "ns2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TProcCTe proc;
    proc.Versao = "3.00";
    proc.XML_CTe = c.cte;
    // The protocol must be of the document's own key, and the expected envelope tells which one
    // that is. The std::string makes this a comparison of text; two plain literals would be
    // compared by address.
    proc.XML_prot = Protocolo(c.processado == std::string("cteOSProc") ? kChave67 : kChave57, "1");
    EXPECT_TRUE(proc.GerarXML()) << proc.Gerador().ListaDeAlertas.Text();
    const std::string& xml = proc.Gerador().ArquivoFormatoXML;
    const std::string prefixo = c.prefixo;
    // An envelope takes the prefix of the document it wraps: "cte" and cteProc give "cte:cteProc",
    // while an empty prefix leaves the bare name.
    const std::string envelope = prefixo.empty() ? c.processado : prefixo + ":" + c.processado;
    std::string protocolo = proc.XML_prot;
    // "<protCTe" is eight characters long, so the declaration lands right after the name and
    // before versao. It is expected only under a prefixed envelope, since that envelope declares
    // no default namespace for the protocol to inherit.
    if (!prefixo.empty()) protocolo.insert(8, " " + ns);
    // For a prefixed document the envelope's own declaration changes from "xmlns=" to "xmlns:cte="
    // or "xmlns:ns2=". The document is compared exactly as given, with its line ends, quotes and
    // blanks.
    EXPECT_EQ(xml,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><" + envelope + " versao=\"3.00\" " +
                  (prefixo.empty() ? ns : rtl::StringReplace(ns, "xmlns", "xmlns:" + prefixo)) +
                  ">" + c.cte + protocolo + "</" + envelope + ">");
    EXPECT_TRUE(XmllintAccepts(xml));
  }
}

// Under the envelope of a prefixed document the protocol keeps the namespace it had: one that
// inherited the default namespace from its answer declares it; one that declares it already, or
// is written under a prefix of its own, stands as it is.
TEST(ProcCTe, TheProtocolInAPrefixedEnvelopeKeepsItsNamespace) {
  // Here `ns` is the bare address, whereas in the test before it holds the whole xmlns attribute.
  const std::string ns = "http://www.portalfiscal.inf.br/cte";
  const std::string documento = "<cte:CTe xmlns:cte=\"" + ns +
                                "\"><cte:infCte versao=\"3.00\" Id=\"CTe" + kChave57 +
                                "\"/></cte:CTe>";
  const std::string plano = Protocolo(kChave57, "1");
  const std::string declarado =
      rtl::StringReplace(plano, "<protCTe ", "<protCTe xmlns=\"" + ns + "\" ", false);
  // The prefix ns2 differs from the document's cte though both name the same namespace. The
  // protocol brings its own declaration, so it needs nothing from the envelope.
  const std::string prefixado = "<ns2:protCTe versao=\"3.00\" xmlns:ns2=\"" + ns +
                                "\"><ns2:infProt><ns2:nProt>1</ns2:nProt></ns2:infProt>"
                                "</ns2:protCTe>";
  const struct {
    // `escrito` is the form expected in the output. Only the bare protocol changes, gaining the
    // declaration after its name; the other two are expected character for character, so a second
    // declaration would fail the test.
    std::string protocolo, escrito;
  } casos[] = {
      {plano, rtl::StringReplace(plano, "<protCTe ", "<protCTe xmlns=\"" + ns + "\" ", false)},
      {declarado, declarado},
      {prefixado, prefixado},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.protocolo);
    TProcCTe proc;
    proc.Versao = "3.00";
    proc.XML_CTe = documento;
    proc.XML_prot = c.protocolo;
    EXPECT_TRUE(proc.GerarXML()) << proc.Gerador().ListaDeAlertas.Text();
    EXPECT_EQ(proc.Gerador().ArquivoFormatoXML,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><cte:cteProc versao=\"3.00\" "
              "xmlns:cte=\"" +
                  ns + "\">" + documento + c.escrito + "</cte:cteProc>");
    EXPECT_TRUE(XmllintAccepts(proc.Gerador().ArquivoFormatoXML));
  }
}

TEST(ProcCTe, IncompleteInputBuildsNothingAndAnswersFalse) {
  // The rows cover one half missing, no usable document element, and a root that does not fit. In
  // the row of model 67 the XML itself is sound, but the key asks for a CTeOS root. In the last
  // two rows the root lacks the declaration its own name needs.
  const struct {
    const char* name;
    std::string cte;
    std::string prot;
  } cases[] = {
      {"no protocol", Documento("CTe", kChave57), ""},
      {"no document", "", Protocolo(kChave57, "1")},
      {"no CTe element", "<NFe xmlns=\"x\" Id=\"CTe" + std::string(kChave57) + "\"></NFe>",
       Protocolo(kChave57, "1")},
      {"CTe element never closed", "<CTe xmlns=\"x\"><infCte Id=\"CTe" + std::string(kChave57),
       Protocolo(kChave57, "1")},
      {"model 67 holding a CTe element", Documento("CTe", kChave67), Protocolo(kChave67, "1")},
      {"root under a prefix it does not declare",
       "<cte:CTe xmlns=\"http://www.portalfiscal.inf.br/cte\"><cte:infCte Id=\"CTe" +
           std::string(kChave57) + "\"></cte:infCte></cte:CTe>",
       Protocolo(kChave57, "1")},
      {"root without the default namespace",
       "<CTeOS versao=\"3.00\"><infCte Id=\"CTe" + std::string(kChave67) + "\"></infCte></CTeOS>",
       Protocolo(kChave67, "1")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TProcCTe proc;
    proc.Versao = "3.00";
    // A document built before must not pass for this one.
    proc.XML_CTe = Documento("CTe", kChave57);
    proc.XML_prot = Protocolo(kChave57, "1");
    // The first build has to succeed, otherwise the empty output checked below would prove nothing
    // about clearing an earlier result.
    ASSERT_TRUE(proc.GerarXML());

    proc.XML_CTe = c.cte;
    proc.XML_prot = c.prot;
    EXPECT_FALSE(proc.GerarXML());
    // On refusal the output is emptied, not left at the document built above, so a caller that
    // overlooks the false cannot pick up the previous one.
    EXPECT_EQ(proc.Gerador().ArquivoFormatoXML, "");
    EXPECT_GT(proc.Gerador().ListaDeAlertas.Count(), 0);
  }
}

// In file mode the key is read from the document, and the protocol carrying that key is searched
// for in the receipt's answer.
TEST(ProcCTe, ReceiptReplyGivesTheProtocolOfTheDocument) {
  TempDir dir;
  TProcCTe proc;
  proc.Versao = "3.00";
  proc.PathCTe = dir.Write("cte.xml", Documento("CTe", kChave57));
  // The same issuer and month, but document number 999 instead of 123, so this protocol must be
  // passed over although it comes first.
  const std::string other = "35180512345678000195570010000009991123456781";
  // Four protocols stand in a row. The first is of another document; the second has a character
  // reference in its key that is never ended by a semicolon; the third has the right key, but its
  // number "&#xZZ;" is no hexadecimal reference. Only the fourth fits in both key and number.
  proc.PathRetConsReciCTe =
      dir.Write("rec.xml", "<retConsReciCTe versao=\"3.00\"><cStat>104</cStat>" +
                               Protocolo(other, "135000000000111") +
                               // A group whose fields do not decode is passed over.
                               Protocolo("&#x" + std::string(kChave57), "135000000000333") +
                               Protocolo(kChave57, "&#xZZ;") +
                               Protocolo(kChave57, "135000000000222") + "</retConsReciCTe>");
  // A number left from earlier use must give way to the one found in the answer.
  proc.nProt = "stale";
  EXPECT_TRUE(proc.GerarXML());
  EXPECT_EQ(proc.chCTe, kChave57);
  EXPECT_EQ(proc.nProt, "135000000000222");
  // From a receipt the protocol is copied as written, not rebuilt from its fields. The alert count
  // below stays zero, so the groups passed over are not reported.
  EXPECT_EQ(proc.XML_prot, Protocolo(kChave57, "135000000000222"));
  const std::string& xml = proc.Gerador().ArquivoFormatoXML;
  EXPECT_NE(xml.find("135000000000222"), std::string::npos);
  EXPECT_EQ(xml.find("135000000000111"), std::string::npos);
  EXPECT_EQ(proc.Gerador().ListaDeAlertas.Count(), 0);
  EXPECT_TRUE(XmllintAccepts(xml));
}

// A protocol written as one empty tag is an item of its own: the document's protocol behind it,
// before the next end tag, is still found.
TEST(ProcCTe, AnEmptyProtocolBeforeTheDocumentsIsPassedOver) {
  TempDir dir;
  // The two spellings end the tag's name differently, once at the slash and once at a blank. If
  // the empty tag were paired with the next "</protCTe>", XML_prot would start at the empty tag
  // and hold both.
  for (const std::string vazio : {"<protCTe/>", "<protCTe versao=\"3.00\"/>"}) {
    SCOPED_TRACE(vazio);
    TProcCTe proc;
    proc.Versao = "3.00";
    proc.PathCTe = dir.Write("cte.xml", Documento("CTe", kChave57));
    proc.PathRetConsReciCTe =
        dir.Write("rec.xml", "<retConsReciCTe versao=\"3.00\"><cStat>104</cStat>" + vazio +
                                 Protocolo(kChave57, "135000000000222") + "</retConsReciCTe>");
    EXPECT_TRUE(proc.GerarXML());
    EXPECT_EQ(proc.nProt, "135000000000222");
    EXPECT_EQ(proc.XML_prot, Protocolo(kChave57, "135000000000222"));
  }
}

// Every element of `xml` under the prefix `p`, declared on its root.
std::string SobPrefixo(const std::string& xml, const std::string& p) {
  // The declaration is inserted at the first blank or '>', the end of the root's name, giving for
  // instance "<ns2:protCTe xmlns:ns2=... versao=...". So `xml` must begin with its root element,
  // with no declaration or comment before it, and the root must not be a short empty tag.
  std::string r = testsupport::UnderPrefix(xml, p);
  r.insert(r.find_first_of(" >"), " xmlns:" + p + "=\"http://www.portalfiscal.inf.br/cte\"");
  return r;
}

// Saved answers of an authority that writes every element under a prefix give the processed
// document the protocol the bare answers give: the receipt's protocol of the document (not the
// first one), declaring its prefix, and the situation's protocol or cancellation with every
// field. The situation's fields were looked for by their plain tags, so an empty protocol was
// made and reported as success; of the receipt only the first protocol was looked at.
TEST(ProcCTe, RepliesWrittenUnderAPrefixGiveTheSameProtocol) {
  TempDir dir;
  const std::string outro = "35180512345678000195570010000009991123456781";
  const std::string recibo = "<retConsReciCTe versao=\"3.00\"><cStat>104</cStat>" +
                             Protocolo(outro, "135000000000111") +
                             Protocolo(kChave57, "135000000000222") + "</retConsReciCTe>";
  const std::string situacao = SituacaoCancelada();
  // The status text holds "&amp;", so this row also shows that a field read from the answer and
  // written again is escaped once, neither left bare nor doubled.
  const std::string autorizado =
      "<retConsSitCTe versao=\"3.00\"><cStat>100</cStat><protCTe versao=\"3.00\"><infProt "
      "Id=\"CTe333\"><tpAmb>2</tpAmb><chCTe>" +
      std::string(kChave57) +
      "</chCTe><nProt>333</nProt><cStat>100</cStat><xMotivo>Autorizado &amp; ok</xMotivo>"
      "</infProt></protCTe></retConsSitCTe>";
  const struct {
    const char* nome;
    std::string recibo, situacao;
  } casos[] = {
      {"receipt", recibo, ""},
      {"situation of a cancelled document", "", situacao},
      {"situation of an authorised document", "", autorizado},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    // Fills the caller's object, whose fields are inspected afterwards, and returns GerarXML's
    // answer. Only the reply is put under the prefix; the document stays in the default namespace.
    // A row sets one of the two replies, and the other path stays empty.
    const auto gerar = [&](const std::string& prefixo, TProcCTe& proc) {
      proc.Versao = "3.00";
      proc.PathCTe = dir.Write("cte.xml", Documento("CTe", kChave57));
      const auto escrito = [&](const std::string& t) {
        return prefixo.empty() ? t : SobPrefixo(t, prefixo);
      };
      if (!c.recibo.empty()) proc.PathRetConsReciCTe = dir.Write("rec.xml", escrito(c.recibo));
      if (!c.situacao.empty()) proc.PathRetConsSitCTe = dir.Write("sit.xml", escrito(c.situacao));
      return proc.GerarXML();
    };
    // The run on the bare answer is the yardstick for the prefixed ones, so it is asserted:
    // comparing against a failed run would mean nothing.
    TProcCTe plano;
    ASSERT_TRUE(gerar("", plano));
    for (const std::string prefixo : {"ns2", "cte"}) {
      SCOPED_TRACE(prefixo);
      TProcCTe proc;
      EXPECT_TRUE(gerar(prefixo, proc)) << proc.Gerador().ListaDeAlertas.Text();
      EXPECT_EQ(proc.nProt, plano.nProt);
      // The two replies are treated differently. A situation's protocol is rebuilt from its fields
      // and comes out bare whatever prefix the answer had. A receipt's protocol is copied with its
      // prefix, and since the prefix was declared on the answer's root, the copy must now declare
      // it itself.
      if (c.recibo.empty())
        EXPECT_EQ(proc.XML_prot, plano.XML_prot);
      else
        EXPECT_EQ(proc.XML_prot, SobPrefixo(Protocolo(kChave57, "135000000000222"), prefixo));
      EXPECT_TRUE(XmllintAccepts(proc.Gerador().ArquivoFormatoXML))
          << proc.Gerador().ArquivoFormatoXML;
    }
  }
}

// A saved receipt answer of another writer, with blanks in front of the '>' of its end tags
// ("</protCTe >", "</chCTe\r\n>"), gives the document its protocol as the plain answer does.
// The protocol's end tag was looked for in its plain form only, so none was found and the
// processed document was refused for want of a protocol number.
TEST(ProcCTe, ReceiptReplyWithBlanksBeforeTheEndOfItsTagsGivesTheProtocol) {
  TempDir dir;
  const std::string outro = "35180512345678000195570010000009991123456781";
  const std::string plano = "<retConsReciCTe versao=\"3.00\"><cStat>104</cStat>" +
                            Protocolo(outro, "135000000000111") +
                            Protocolo(kChave57, "135000000000222") + "</retConsReciCTe>";
  const struct {
    const char* nome;
    // The text to replace and its replacement. Equal strings mark the row that the loop below
    // handles instead.
    std::string de, para;
  } casos[] = {
      {"space", "</protCTe>", "</protCTe >"},
      {"line end", "</protCTe>", "</protCTe\r\n>"},
      {"every end tag", "</", "</"},  // every end tag below gets a tab
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    std::string resposta = rtl::StringReplace(plano, c.de, c.para);
    if (c.de == c.para)
      for (size_t p = resposta.find("</"); p != std::string::npos; p = resposta.find("</", p + 2))
        resposta.insert(resposta.find('>', p), "\t");
    // Guards the test itself: if the replacement matched nothing, the checks below would pass on
    // the plain answer.
    ASSERT_NE(resposta, plano);
    TProcCTe proc;
    proc.Versao = "3.00";
    proc.PathCTe = dir.Write("cte.xml", Documento("CTe", kChave57));
    proc.PathRetConsReciCTe = dir.Write("rec.xml", resposta);
    EXPECT_TRUE(proc.GerarXML()) << proc.Gerador().ListaDeAlertas.Text();
    EXPECT_EQ(proc.nProt, "135000000000222");
    // Counts are used instead of a full comparison, which leaves open how the blanks in the end
    // tags are written. One number and one start tag are enough to show that the slice holds the
    // right protocol and did not begin at the one before it.
    EXPECT_EQ(Occurrences(proc.XML_prot, "135000000000222"), 1u) << proc.XML_prot;
    EXPECT_EQ(Occurrences(proc.XML_prot, "<protCTe"), 1u) << proc.XML_prot;
    EXPECT_EQ(Occurrences(proc.Gerador().ArquivoFormatoXML, "135000000000111"), 0u);
    EXPECT_TRUE(XmllintAccepts(proc.Gerador().ArquivoFormatoXML))
        << proc.Gerador().ArquivoFormatoXML;
  }
}

// An answer of thirty thousand protocols, the document's last: found in one pass over it.
TEST(ProcCTe, ReceiptReplyOfManyProtocolsIsReadInOnePass) {
  TempDir dir;
  TProcCTe proc;
  proc.Versao = "3.00";
  proc.PathCTe = dir.Write("cte.xml", Documento("CTe", kChave57));
  const std::string outro =
      Protocolo("35180512345678000195570010000009991123456781", "135000000000111");
  std::string resposta = "<retConsReciCTe versao=\"3.00\"><cStat>104</cStat>";
  // One protocol is 175 characters long, so thirty thousand make about 5.25 million. Reserving
  // first spares the loop repeated copying of the growing string.
  resposta.reserve(outro.size() * 30'001);
  for (int i = 0; i < 30'000; ++i) resposta += outro;
  resposta += Protocolo(kChave57, "135000000000222") + "</retConsReciCTe>";
  proc.PathRetConsReciCTe = dir.Write("rec.xml", resposta);
  // No time is measured here. A search that started over for each protocol would show only as a
  // very slow test, while the checks below confirm that the last one is found.
  EXPECT_TRUE(proc.GerarXML());
  EXPECT_EQ(proc.nProt, "135000000000222");
  EXPECT_EQ(proc.XML_prot, Protocolo(kChave57, "135000000000222"));
  EXPECT_EQ(proc.Gerador().ListaDeAlertas.Count(), 0);
}

TEST(ProcCTe, FileModeFailuresAreReported) {
  TempDir dir;
  const std::string cte = dir.Write("cte.xml", Documento("CTe", kChave57));
  // The files are written while this table is built, so they exist before the loop runs; the paths
  // from dir.Path stay missing. `alerta` is a fragment to be found in the text of all alerts. In
  // the row with both replies the receipt holds a fitting protocol, yet the situation reply
  // without a protCTe still makes the call fail.
  const struct {
    const char* name;
    std::string pathCTe;
    std::string recibo;
    std::string situacao;
    const char* alerta;
  } cases[] = {
      {"missing document", dir.Path("none.xml"), dir.Write("r1.xml", Protocolo(kChave57, "9")), "",
       "/CTe(CTe) - Arquivo não encontrado"},
      {"missing receipt reply", cte, dir.Path("none.xml"), "", "PROTOCOLO"},
      {"missing situation reply", cte, "", dir.Path("none.xml"), "SITUAÇÃO"},
      {"reply without protCTe", cte, dir.Write("r2.xml", "<retConsReciCTe/>"), "", "protCTe"},
      {"reply for another document", cte,
       dir.Write("r3.xml", Protocolo("35180512345678000195570010000009991123456781", "7")), "",
       "Numero do protocolo"},
      {"both replies", cte, dir.Write("r4.xml", Protocolo(kChave57, "9")),
       dir.Write("s4.xml", "<cStat>100</cStat>"), "protCTe"},
      {"document without key", dir.Write("nokey.xml", "<CTe xmlns=\"x\"></CTe>"), "", "",
       "Numero da chave do CTe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TProcCTe proc;
    proc.PathCTe = c.pathCTe;
    proc.PathRetConsReciCTe = c.recibo;
    proc.PathRetConsSitCTe = c.situacao;
    // These failures are answered with false and an alert, not with an exception, and leave no
    // output.
    EXPECT_FALSE(proc.GerarXML());
    EXPECT_EQ(proc.Gerador().ArquivoFormatoXML, "");
    const std::string alertas = proc.Gerador().ListaDeAlertas.Text();
    EXPECT_NE(alertas.find(c.alerta), std::string::npos) << alertas;
  }
}

TEST(ProcCTe, FilesPastTheXmlBoundAreRefusedNamingThem) {
  TempDir dir;
  const std::string cte = dir.Write("cte.xml", Documento("CTe", kChave57));
  const std::string grande = dir.Write("grande.xml", Protocolo(kChave57, "9"));
  // Growing the file fills it with zero bytes to one past the bound, which avoids writing that
  // much content. The same file then takes the place of the document and of either reply.
  fs::resize_file(grande, xml::kTamanhoMaximoXml + 1);
  const struct {
    const char* name;
    std::string pathCTe, recibo, situacao;
  } cases[] = {
      {"document", grande, "", ""},
      {"receipt reply", cte, grande, ""},
      {"situation reply", cte, "", grande},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TProcCTe proc;
    proc.PathCTe = c.pathCTe;
    proc.PathRetConsReciCTe = c.recibo;
    proc.PathRetConsSitCTe = c.situacao;
    try {
      proc.GerarXML();
      // Reached only when GerarXML returns. Unlike a missing file, one past the bound raises an
      // EInOutError, and its message has to contain the path so that the user knows which of the
      // files is meant.
      ADD_FAILURE() << "no exception";
    } catch (const rtl::EInOutError& e) {
      EXPECT_NE(std::string(e.what()).find(grande), std::string::npos) << e.what();
    }
  }
}

TEST(ProcCTe, SituationReplyOfACancelledDocumentCarriesTheCancellation) {
  TempDir dir;
  TProcCTe proc;
  proc.Versao = "3.00";
  proc.PathCTe = dir.Write("cte.xml", Documento("CTe", kChave57));
  proc.PathRetConsSitCTe = dir.Write("sit.xml", SituacaoCancelada());
  EXPECT_TRUE(proc.GerarXML());
  // The protocol is made from the cancellation group, not from the authorisation: Id ID222 and
  // number 222 instead of 111. The fields follow the protocol's own order, so cStat and xMotivo,
  // which come early in the answer, move to the end. digVal has no source in that group and is
  // written empty.
  EXPECT_EQ(proc.XML_prot,
            "<protCTe versao=\"3.00\"><infProt Id=\"ID222\"><tpAmb>2</tpAmb><verAplic>SP-1"
            "</verAplic><chCTe>" +
                std::string(kChave57) +
                "</chCTe><dhRecbto>2018-05-10T14:30:00</dhRecbto><nProt>222</nProt><digVal>"
                "</digVal><cStat>101</cStat><xMotivo>Cancelamento de CT-e homologado</xMotivo>"
                "</infProt></protCTe>");
  EXPECT_TRUE(XmllintAccepts(proc.Gerador().ArquivoFormatoXML));
}

// The protocol rebuilt from a saved situation answer keeps the Id of the authority's group in
// whatever form another writer gave the attribute: single quotes, blanks around "=", other
// attributes after it, blanks before the tag's '>'. Only `Id="..."` closing the tag was found,
// so the Id was lost or swallowed the attributes that follow it.
TEST(ProcCTe, SituationReplyKeepsTheProtocolIdInEveryForm) {
  TempDir dir;
  const std::string plano = SituacaoCancelada();
  // Must match the tag in SituacaoCancelada character for character; otherwise the replacement
  // changes nothing and every row tests the plain form.
  const std::string escrito = "<infCanc Id=\"ID222\">";
  // Two rows are easy to misread. Inside single quotes a double quote is plain text, but the
  // protocol is written with double quotes, so it becomes "&quot;". And xId ends in the same
  // letters as Id, so ID9 must not be taken for it.
  const struct {
    const char* forma;
    std::string infCanc;
    std::string id;  // as written in the protocol made
  } casos[] = {
      {"single quotes", "<infCanc Id='ID222'>", "ID222"},
      {"blanks around =", "<infCanc Id = \"ID222\">", "ID222"},
      {"blank before >", "<infCanc Id=\"ID222\" >", "ID222"},
      {"another attribute after it", "<infCanc Id=\"ID222\" versao=\"3.00\">", "ID222"},
      {"another attribute before it", "<infCanc versao=\"3.00\"\r\n Id=\"ID222\">", "ID222"},
      {"a quote inside single quotes", "<infCanc Id='ID\"222'>", "ID&quot;222"},
      {"no Id", "<infCanc versao=\"3.00\">", ""},
      {"an attribute ending in Id", "<infCanc xId=\"ID9\" Id=\"ID222\">", "ID222"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.forma);
    TProcCTe proc;
    proc.Versao = "3.00";
    proc.PathCTe = dir.Write("cte.xml", Documento("CTe", kChave57));
    proc.PathRetConsSitCTe = dir.Write("sit.xml", rtl::StringReplace(plano, escrito, c.infCanc));
    EXPECT_TRUE(proc.GerarXML()) << proc.Gerador().ListaDeAlertas.Text();
    // Without an Id the attribute is left out, not written empty. With one, the text right after
    // it is checked too, which shows that the value stopped at its own quote and took in no
    // following attribute.
    const std::string inicio =
        c.id.empty() ? "<infProt>" : "<infProt Id=\"" + c.id + "\"><tpAmb>2</tpAmb>";
    EXPECT_NE(proc.XML_prot.find("<protCTe versao=\"3.00\">" + inicio), std::string::npos)
        << proc.XML_prot;
    EXPECT_NE(proc.XML_prot.find("<nProt>222</nProt>"), std::string::npos) << proc.XML_prot;
    EXPECT_TRUE(XmllintAccepts(proc.Gerador().ArquivoFormatoXML))
        << proc.Gerador().ArquivoFormatoXML;
  }
}

// With neither reply path set, the fields of the object itself become the protocol. The key is not
// among the fields set here: it comes from the document in the file.
TEST(ProcCTe, FileModeWithoutReplyBuildsTheProtocolFromTheProperties) {
  TempDir dir;
  TProcCTe proc;
  proc.Versao = "3.00";
  proc.PathCTe = dir.Write("cte.xml", Documento("CTe", kChave57));
  proc.tpAmb = taHomologacao;
  proc.verAplic = "RS<1>";
  proc.dhRecbto = rtl::EncodeDateTime(2018, 5, 2, 10, 15, 0, 0);
  proc.nProt = "143180000012345";
  proc.cStat = 100;
  proc.xMotivo = "Autorizado o uso do CT-e & cia";
  EXPECT_TRUE(proc.GerarXML());
  // Text values are escaped, so "RS<1>" is written "RS&lt;1&gt;". The time is written without a
  // zone offset. Id and digVal were left empty: the first loses its attribute, the second keeps an
  // empty element.
  EXPECT_EQ(proc.XML_prot,
            "<protCTe versao=\"3.00\"><infProt><tpAmb>2</tpAmb><verAplic>RS&lt;1&gt;</verAplic>"
            "<chCTe>" +
                std::string(kChave57) +
                "</chCTe><dhRecbto>2018-05-02T10:15:00</dhRecbto><nProt>143180000012345"
                "</nProt><digVal></digVal><cStat>100</cStat><xMotivo>Autorizado o uso do CT-e "
                "&amp; cia</xMotivo></infProt></protCTe>");
  EXPECT_TRUE(XmllintAccepts(proc.Gerador().ArquivoFormatoXML));
}

// The protocol's identifier is an attribute value: read from an answer it holds decoded text, so
// a quote or an ampersand in it made the processed document unreadable.
TEST(ProcCTe, FileModeWritesTheProtocolIdentifierEscaped) {
  TempDir dir;
  TProcCTe proc;
  proc.Versao = "3.00";
  proc.PathCTe = dir.Write("cte.xml", Documento("CTe", kChave57));
  // The field holds the plain text, and the escaping is done on writing: a quote, an ampersand and
  // both angle brackets come out as "&quot;", "&amp;", "&lt;" and "&gt;".
  proc.Id = "ID\"1&2<3>";
  proc.nProt = "143180000012345";
  proc.cStat = 100;
  EXPECT_TRUE(proc.GerarXML());
  EXPECT_NE(proc.XML_prot.find("<infProt Id=\"ID&quot;1&amp;2&lt;3&gt;\">"), std::string::npos)
      << proc.XML_prot;
  EXPECT_TRUE(XmllintAccepts(proc.Gerador().ArquivoFormatoXML));
}

TEST(ProcCTe, ModelOwnsItsBuilders) {
  TCTe cte;
  // The fields are set through separate calls on purpose. procCTe() has to hand out the same
  // object every time, or GerarXML would run on one without a document. The same holds for
  // signature() below.
  cte.procCTe().XML_CTe = Documento("CTe", kChave57);
  cte.procCTe().XML_prot = Protocolo(kChave57, "1");
  cte.procCTe().Versao = "3.00";
  EXPECT_TRUE(cte.procCTe().GerarXML());
  cte.signature().URI = kChave57;
  EXPECT_TRUE(cte.signature().GerarXMLCTe());
}

TEST(Signature, AlertPathDoesNotGrowFromOneSignatureToTheNext) {
  TSignature signature;
  signature.X509Certificate = std::string(1500, 'A');
  signature.GerarXMLCTe();
  signature.GerarXMLCTe();
  const auto& alertas = signature.Gerador().ListaDeAlertas;
  ASSERT_EQ(alertas.Count(), 2);
  // An alert names the group being written. If the second signature were counted as lying inside
  // the first, its path would be longer and the two texts would differ. Two entries are expected
  // because the list is kept between calls.
  EXPECT_EQ(alertas[0], alertas[1]);
  EXPECT_NE(alertas[0].find("<X509Data>"), std::string::npos) << alertas[0];
  EXPECT_EQ(alertas[0].find("<Signature "), std::string::npos) << alertas[0];
}

TEST(ProcCTe, AlertsOfALaterCallShowNoGroupOfAnEarlierDocument) {
  TempDir dir;
  TProcCTe proc;
  proc.Versao = "3.00";
  proc.XML_CTe = Documento("CTe", kChave57);
  proc.XML_prot = Protocolo(kChave57, "1");
  ASSERT_TRUE(proc.GerarXML());
  // The same object used again, in the file mode with no document: its alerts stand at the top.
  proc.XML_CTe.clear();
  proc.XML_prot.clear();
  proc.PathCTe = dir.Path("missing.xml");
  EXPECT_FALSE(proc.GerarXML());
  const auto& alertas = proc.Gerador().ListaDeAlertas;
  ASSERT_GT(alertas.Count(), 0);
  // The complete text is compared: a group left open by the first document would show up in front
  // of the tag.
  EXPECT_EQ(alertas[0], "TAG: ID:XR04/CTe(CTe) - Arquivo não encontrado.");
}

TEST(ProcCTe, TextModeTakesTheKeyOfTheDocument) {
  TProcCTe proc;
  proc.Versao = "3.00";
  // The key found in the document replaces whatever the field held, in text mode as in file mode.
  proc.chCTe = "stale";
  proc.XML_CTe = Documento("CTeOS", kChave67);
  proc.XML_prot = Protocolo(kChave67, "1");
  ASSERT_TRUE(proc.GerarXML());
  EXPECT_EQ(proc.chCTe, kChave67);
}

// Documents and replies of another system holding an old document, protocol or status commented
// out before the real one (the comment holding '>' and tags): the real ones are wrapped.
TEST(ProcCTe, CommentedOutElementsAreNotTheDocumentNorItsProtocol) {
  const std::string velho = "35180512345678000195570010000009991123456781";
  // The '>' in "a > b" stands before the tags, so a reader that took the first '>' as the end of
  // the comment would go on inside it and find the old element there.
  const auto comentado = [](const std::string& s) { return "<!-- antigo: a > b, " + s + " -->"; };
  {
    SCOPED_TRACE("text mode");
    TProcCTe proc;
    proc.Versao = "3.00";
    // The element commented out is of the other model. Taking it would change both results checked
    // below: the key would be kChave67 and the envelope cteOSProc.
    proc.XML_CTe = comentado(Documento("CTeOS", kChave67)) + Documento("CTe", kChave57);
    proc.XML_prot = Protocolo(kChave57, "135180000000001");
    ASSERT_TRUE(proc.GerarXML());
    EXPECT_EQ(proc.chCTe, kChave57);
    const std::string& xml = proc.Gerador().ArquivoFormatoXML;
    EXPECT_EQ(xml,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><cteProc versao=\"3.00\" "
              "xmlns=\"http://www.portalfiscal.inf.br/cte\">" +
                  Documento("CTe", kChave57) + proc.XML_prot + "</cteProc>");
  }
  TempDir dir;
  // Shared by the two file-mode blocks below. The document commented out carries another key, so
  // reading it would make the search for the protocol fail or yield the wrong chCTe.
  const std::string documento = dir.Write(
      "cte.xml", comentado("<CTe xmlns=\"http://www.portalfiscal.inf.br/cte\"><infCte Id=\"CTe" +
                           velho + "\"/></CTe>") +
                     Documento("CTe", kChave57));
  {
    SCOPED_TRACE("receipt reply");
    TProcCTe proc;
    proc.Versao = "3.00";
    proc.PathCTe = documento;
    // Both protocols have the right key, so only the comment around the first tells them apart;
    // matching by key alone would give 135000000000111.
    proc.PathRetConsReciCTe =
        dir.Write("rec.xml", "<retConsReciCTe versao=\"3.00\"><cStat>104</cStat>" +
                                 comentado(Protocolo(kChave57, "135000000000111")) +
                                 Protocolo(kChave57, "135000000000222") + "</retConsReciCTe>");
    ASSERT_TRUE(proc.GerarXML());
    EXPECT_EQ(proc.chCTe, kChave57);
    EXPECT_EQ(proc.nProt, "135000000000222");
    EXPECT_EQ(proc.XML_prot, Protocolo(kChave57, "135000000000222"));
    EXPECT_TRUE(XmllintAccepts(proc.Gerador().ArquivoFormatoXML));
  }
  {
    SCOPED_TRACE("situation reply");
    TProcCTe proc;
    proc.Versao = "3.00";
    proc.PathCTe = documento;
    // The 101 in the comment is the status of the cancelled answer used above, while the real
    // status is 100. Inside protCTe an old infProt is commented out as well, so the group must be
    // told apart at that depth too.
    proc.PathRetConsSitCTe =
        dir.Write("sit.xml", "<retConsSitCTe versao=\"3.00\">" + comentado("<cStat>101</cStat>") +
                                 "<cStat>100</cStat><protCTe versao=\"3.00\">" +
                                 comentado("<infProt Id=\"ID1\"><nProt>111</nProt></infProt>") +
                                 "<infProt Id=\"ID2\"><chCTe>" + kChave57 +
                                 "</chCTe><nProt>222</nProt><cStat>100</cStat></infProt></protCTe>"
                                 "</retConsSitCTe>");
    ASSERT_TRUE(proc.GerarXML());
    EXPECT_EQ(proc.chCTe, kChave57);
    EXPECT_NE(proc.XML_prot.find("<infProt Id=\"ID2\">"), std::string::npos) << proc.XML_prot;
    EXPECT_NE(proc.XML_prot.find("<nProt>222</nProt>"), std::string::npos) << proc.XML_prot;
    // The key itself has no run of three ones, so finding "111" here could only mean that the
    // number from the comment got through.
    EXPECT_EQ(proc.XML_prot.find("111"), std::string::npos) << proc.XML_prot;
    EXPECT_TRUE(XmllintAccepts(proc.Gerador().ArquivoFormatoXML));
  }
}

}  // namespace
}  // namespace fiscal
