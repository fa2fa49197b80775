/*
 * Signs a CT-e fixture with the libxml2 and xmlsec back ends of the facade and checks the result
 * against the xmlsec1 command, against the other back end and against the facade's own
 * verification. The parameterized tests run the same demands over both signers, and the later ones
 * cover what is particular to each. A typical test signs a good document, changes one thing in the
 * text and expects a refusal with its message. Several then use the same facade again, because a
 * failed call must not spoil the next one.
 */
#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cctype>
#include <cstring>

#include "TestSupport.h"
#include "dfe/DFeSSL.h"
#include "fiscal/DFeException.h"
#include "fiscal/XmlText.h"
#include "platform/rtl/Base64.h"

namespace dfe {
namespace {

using fiscal::EZefoDFeException;
using teste::ArquivoPki;
using teste::Aspas;
using teste::Executar;
using teste::ExecutarOk;
using teste::GravarArquivo;
using teste::LerArquivo;

// The Id of infCte in the unsigned fixture. The expected reference URI, the rebuilt canonical text
// and one of the replacements depend on it, so it must change together with that file.
const char kChave[] = "CTe35180511222333000181570010000001231123456781";

using teste::Mensagem;
using teste::Ocorrencias;
using teste::VerificarComXmlsec1;
using teste::XPath;

// Accepts only padded Base64 without breaks: a length that is a multiple of four, at most two "="
// and those at the end. A 20-byte digest, for example, gives 28 characters, the last of them "=".
bool Base64Padrao(const std::string& s) {
  if (s.empty() || s.size() % 4 != 0) return false;
  size_t fim = s.find_last_not_of('=');
  // For a text made only of "=", find_last_not_of gives npos and the unsigned arithmetic wraps
  // round: "====" gives 4 - npos - 1 = 4, which is over 2 and refused. The loop below therefore
  // never runs up to npos.
  if (s.size() - fim - 1 > 2) return false;
  // The loop stops at the last character that is not padding, so an "=" further inside counts as a
  // foreign character: "ab=c" fails at index 2. Spaces and line breaks fail in the same way.
  for (size_t i = 0; i <= fim; ++i) {
    char c = s[i];
    // isalnum is undefined for negative values, which a plain char can hold, hence the cast.
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '/') return false;
  }
  return true;
}

// Replaces the first occurrence only and returns the text unchanged when there is none. Unlike a
// failed assertion this is silent, so the pattern must be one that the document is known to hold.
std::string Substituir(std::string texto, const std::string& de, const std::string& para) {
  size_t p = texto.find(de);
  if (p != std::string::npos) texto.replace(p, de.size(), para);
  return texto;
}

std::string CTe() {
  return LerArquivo(teste::Fixture("cte-unsigned.xml"));
}

std::string Tag(const std::string& xml, const std::string& nome) {
  return fiscal::ExtrairConteudoTag(xml, nome);
}

// Gives the suffix of the test names. Any library other than xsLibXml2 is called XmlSec, so a
// third value in the suite needs a name here first, as the names must be distinct.
std::string NomeSigner(TSSLXmlSignLib lib) {
  return lib == xsLibXml2 ? "LibXml2" : "XmlSec";
}

// Runs the tests for one signer at a time. GoogleTest builds a new fixture for each test, so
// certificate, digest choice and any state of the facade start fresh.
class Signer : public ::testing::TestWithParam<TSSLXmlSignLib> {
 protected:
  // Leaves the digest at its default, which the tests that do not set one rely on.
  void SetUp() override {
    ssl.SetSSLCryptLib(cryOpenSSL);
    ssl.SetSSLXmlSignLib(GetParam());
    ssl.SetArquivoPFX(ArquivoPki("ee_cn_legacy.pfx"));
    ssl.SetSenha("senha123");
  }
  std::string Assinar(const std::string& xml, const std::string& inf = "infCte") {
    return ssl.Assinar(xml, "CTe", inf);
  }
  bool Verificar(const std::string& xml, std::string& msg) {
    return ssl.VerificarAssinatura(xml, msg, "infCte");
  }
  TDFeSSL ssl;
};

TEST_P(Signer, SignedCTeVerifiesWithXmlsec1AndHasTheExpectedShape) {
  std::string assinado = Assinar(CTe());
  teste::Saida oraculo = VerificarComXmlsec1(assinado);
  EXPECT_EQ(oraculo.status, 0) << oraculo.texto;

  // Line breaks anywhere would include those that an encoder puts into long Base64, so these two
  // checks cover the layout of the values as well.
  EXPECT_EQ(assinado.find('\n'), std::string::npos);
  EXPECT_EQ(assinado.find('\r'), std::string::npos);
  EXPECT_EQ(assinado.find("DOCTYPE"), std::string::npos);
  // Empty elements (those of the template) come out as start and end tags.
  EXPECT_EQ(assinado.find("/>"), std::string::npos);
  // rfind with position 0 is a prefix test: nothing, not even an XML declaration, may stand before
  // the root element.
  EXPECT_EQ(assinado.rfind("<CTe xmlns=\"http://www.portalfiscal.inf.br/cte\">", 0), 0u)
      << "input without declaration, output without one";
  // The signature must be the last child of the root element, whatever the signed part holds.
  EXPECT_EQ(XPath(assinado, "local-name(/*/*[last()])"), "Signature");
  EXPECT_EQ(XPath(assinado, "string(//*[local-name()='Reference']/@URI)"),
            std::string("#") + kChave);
  EXPECT_EQ(Ocorrencias(assinado, "<X509Certificate>"), 1);
  // The certificate in the document must be the one the facade loaded, in the same one-piece
  // Base64.
  EXPECT_EQ(Tag(assinado, "X509Certificate"), ssl.DadosCertificado().DERBase64());
  // Standard Base64 in one piece.
  EXPECT_TRUE(Base64Padrao(Tag(assinado, "DigestValue")));
  EXPECT_TRUE(Base64Padrao(Tag(assinado, "SignatureValue")));
  // Escaped and accented content survives.
  EXPECT_NE(assinado.find("&amp; nao empilhar &lt;3 caixas&gt;. Acentuação: São João"),
            std::string::npos);

  // The message starts with a text so that the empty result proves that an accepted document
  // clears it.
  std::string msg = "x";
  EXPECT_TRUE(Verificar(assinado, msg)) << msg;
  EXPECT_EQ(msg, "");
}

TEST_P(Signer, DeclarationAndDigestChoices) {
  const std::string decl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
  // The UTF-8 declaration must come back once, in front of the root: neither lost nor doubled.
  std::string assinado = Assinar(decl + CTe());
  EXPECT_EQ(assinado.rfind(decl + "<CTe", 0), 0u);
  EXPECT_EQ(Ocorrencias(assinado, "<?xml"), 1);
  EXPECT_EQ(VerificarComXmlsec1(assinado).status, 0);

  // Another encoding is declared away: the text is UTF-8.
  assinado = Assinar("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + CTe());
  EXPECT_EQ(assinado.rfind("<CTe", 0), 0u);
  EXPECT_EQ(VerificarComXmlsec1(assinado).status, 0);

  // The method name is looked for in the output, which shows that the digest choice reached the
  // signature and did not quietly stay at the default.
  for (auto [digest, metodo] : {std::pair{dgstSHA256, "xmldsig-more#rsa-sha256"},
                                std::pair{dgstSHA512, "xmldsig-more#rsa-sha512"}}) {
    ssl.SetSSLDgst(digest);
    assinado = Assinar(CTe());
    EXPECT_NE(assinado.find(metodo), std::string::npos);
    EXPECT_EQ(VerificarComXmlsec1(assinado).status, 0) << metodo;
    // Verification takes only the layouts' methods: RSA-SHA1 and RSA-SHA256.
    std::string msg;
    // The same call signs with SHA-512, and the command accepts the document, but the facade's
    // verification must refuse it. Signing and verification do not accept the same set of methods.
    EXPECT_EQ(Verificar(assinado, msg), digest == dgstSHA256) << msg;
    if (digest == dgstSHA512) {
      EXPECT_EQ(msg, "Erro: Algoritmo de assinatura não suportado");
    }
  }
}

TEST_P(Signer, TamperingIsCaught) {
  std::string assinado = Assinar(CTe());
  std::string msg;

  std::string alterado = assinado;
  // 16 is the length of "<vTPrest>1500.00": nine characters of tag and seven of value. The
  // replacement is as long, so only one digit of the signed content changes.
  alterado.replace(alterado.find("<vTPrest>1500.00"), 16, "<vTPrest>1501.00");
  EXPECT_NE(VerificarComXmlsec1(alterado).status, 0);
  EXPECT_FALSE(Verificar(alterado, msg));
  // The libxml2 signer compares the digest in a step of its own and can name the changed element,
  // while the xmlsec one has a single text for any signature that does not hold.
  EXPECT_EQ(msg, GetParam() == xsLibXml2
                     ? "DigestValue não confere. Conteúdo de \"infCte\" foi alterado"
                     : "Erro: Assinatura é inválida");

  std::string valor = Tag(assinado, "SignatureValue");
  std::string outroValor = valor;
  // Swapping one Base64 letter for another keeps the value decodable, so the mathematical check
  // must fail rather than the decoding.
  outroValor[5] = outroValor[5] == 'A' ? 'B' : 'A';
  alterado = assinado;
  alterado.replace(alterado.find(valor), valor.size(), outroValor);
  EXPECT_NE(VerificarComXmlsec1(alterado).status, 0);
  msg = "x";
  EXPECT_FALSE(Verificar(alterado, msg));
  // The content is untouched here and its digest still agrees, so the libxml2 signer has only the
  // signature value to refuse. It does that with false and an empty message, which is why msg was
  // set to "x" before the call.
  EXPECT_EQ(msg, GetParam() == xsLibXml2 ? "" : "Erro: Assinatura é inválida");

  // The signed part swapped for a forged one in front of the signed one.
  size_t ini = assinado.find("<infCte"), fim = assinado.find("</infCte>") + 9;
  // The + 9 above is the length of "</infCte>", so this is the whole signed element with both its
  // tags.
  std::string inf = assinado.substr(ini, fim - ini);
  std::string falso = inf;
  falso.replace(falso.find("1500.00"), 7, "9999.99");
  // The document now holds two elements with the same Id, the forged one first and the original
  // behind it. Accepting it would mean that the amount a reader meets first was never signed.
  alterado = assinado.substr(0, ini) + falso + inf + assinado.substr(fim);
  EXPECT_FALSE(Verificar(alterado, msg));

  // The forged part's digest put in the signature ahead of the signed information, where
  // nothing signs it: the digest that counts is the one the signature covers.
  auto canonico = [](const std::string& xml) {
    // Rebuilds what the digest covers: the namespace that infCte inherits from the root is written
    // on its own start tag, ahead of the attributes, which come in alphabetical order. The content
    // between the tags is taken as it stands in the signed text.
    size_t a = xml.find("<infCte"), b = xml.find('>', a) + 1, c = xml.find("</infCte>");
    return "<infCte xmlns=\"http://www.portalfiscal.inf.br/cte\" Id=\"" + std::string(kChave) +
           "\" versao=\"3.00\">" + xml.substr(b, c - b) + "</infCte>";
  };
  // Proves that the rebuilt text really gives the digest in the document. Without this the forged
  // digest below could simply be wrong, and the refusal would show nothing.
  ASSERT_EQ(ssl.CalcHash(canonico(assinado), dgstSHA1, outBase64), Tag(assinado, "DigestValue"));
  alterado = Substituir(assinado, "<vTPrest>1500.00", "<vTPrest>1501.00");
  // The first DigestValue of the text now agrees with the changed amount, while the one inside
  // SignedInfo does not. A verifier that takes the first element of that name would accept the
  // document.
  alterado.insert(alterado.find("<SignedInfo>"),
                  "<Object><DigestValue>" + ssl.CalcHash(canonico(alterado), dgstSHA1, outBase64) +
                      "</DigestValue></Object>");
  EXPECT_FALSE(Verificar(alterado, msg));
  EXPECT_NE(msg, "");
}

TEST_P(Signer, AnAlreadyPresentSignatureElementIsFilledInPlace) {
  std::string assinado = Assinar(CTe());
  std::string reassinado = Assinar(assinado);
  // The blank after the name keeps SignatureMethod and SignatureValue out of the count.
  EXPECT_EQ(Ocorrencias(reassinado, "<Signature "), 1);
  EXPECT_EQ(Ocorrencias(reassinado, "<X509Certificate>"), 1);
  EXPECT_EQ(VerificarComXmlsec1(reassinado).status, 0);
  // The signature lies outside infCte, so filling it again does not change what is digested.
  EXPECT_EQ(Tag(reassinado, "DigestValue"), Tag(assinado, "DigestValue"));
}

// A document written with indentation: what is signed is what comes out.
TEST_P(Signer, IndentedInputComesOutSignedAsItIsDelivered) {
  // The indentation is made from the fixture itself, so the document differs from the usual one
  // only in the space between its tags.
  std::string xml = CTe();
  std::string indentado;
  for (size_t i = 0; i < xml.size(); ++i) {
    // A break goes in only where one tag directly follows another, so text inside an element is
    // not touched.
    if (xml[i] == '<' && i > 0 && xml[i - 1] == '>') indentado += "\r\n  ";
    indentado += xml[i];
  }
  std::string assinado = Assinar(indentado);
  // The breaks are gone from the output and the command still verifies it, so they must have been
  // removed before the digest was taken. Removing them from a finished signature would break it.
  EXPECT_EQ(assinado.find('\n'), std::string::npos);
  EXPECT_EQ(VerificarComXmlsec1(assinado).status, 0);
  std::string msg;
  EXPECT_TRUE(Verificar(assinado, msg)) << msg;
}

TEST_P(Signer, FailuresRaiseTheirTexts) {
  struct Caso {
    // Each case is a call of its own, because the cases differ in the root name, in the signed
    // element or in the text: a missing end tag, an element that is not in the document, and an
    // entity without a declaration.
    std::function<std::string()> f;
    std::string mensagem;
  } casos[] = {
      {[&] { return ssl.Assinar(CTe(), "NFe", "infCte"); },
       "Não encontrei final do elemento: </NFe>"},
      {[&] { return Assinar(CTe(), "infMDFe"); }, "Erro: Falha ao localizar o nó Raiz"},
      {[&] { return Assinar("<CTe><infCte Id=\"CTe1\">&naoDeclarada;</infCte></CTe>"); },
       "Erro: Falha ao interpretar o XML \"xmlParseDoc\""},
  };
  // All the failures run on one facade, one after the other, which gives the signature after the
  // loop its meaning.
  for (const auto& c : casos) EXPECT_EQ(Mensagem([&] { c.f(); }), c.mensagem);
  // The failures left nothing behind that spoils the next signature.
  EXPECT_EQ(VerificarComXmlsec1(Assinar(CTe())).status, 0);
}

TEST_P(Signer, ExternalEntitiesAreNeverExpanded) {
  testsupport::ScratchDir scratch;
  const std::string pasta = scratch.Path().string();
  const std::string segredo = "SEGREDO-DO-SERVIDOR";
  GravarArquivo(pasta + "/segredo.txt", segredo);
  // The secret sits in the declaration of an entity here, so merely loading this DTD would be
  // enough to make it available to the document.
  GravarArquivo(pasta + "/externo.dtd", "<!ENTITY interno \"" + segredo + "\">");
  const std::string arquivo = "file://" + pasta + "/segredo.txt";
  // Signed before the DOCTYPE is added. The output has no XML declaration, so a DOCTYPE can go
  // straight in front of it and the text stays well formed.
  const std::string assinado = Assinar(CTe());
  const size_t corpo = assinado.find("<CTe");

  const std::string documentos[] = {
      // A general entity naming a local file.
      "<!DOCTYPE CTe [<!ENTITY xxe SYSTEM \"" + arquivo + "\">]>" +
          Substituir(assinado, "<xObs>", "<xObs>&xxe;"),
      // A parameter entity pulling declarations from a local file.
      "<!DOCTYPE CTe [<!ENTITY % ext SYSTEM \"file://" + pasta + "/externo.dtd\"> %ext;]>" +
          Substituir(assinado, "<xObs>", "<xObs>&interno;"),
      // An external subset.
      "<!DOCTYPE CTe SYSTEM \"file://" + pasta + "/externo.dtd\">" +
          Substituir(assinado, "<xObs>", "<xObs>&interno;"),
  };
  ASSERT_NE(corpo, std::string::npos);
  // Each document goes through verification and through signing, since both parse text that comes
  // from outside.
  for (const auto& doc : documentos) {
    std::string msg;
    bool ok = false;
    // A refusal may come as false or as an exception. The text of the exception goes into msg, so
    // one check covers both ways the secret could reach the caller.
    try {
      ok = Verificar(doc, msg);
    } catch (const EZefoDFeException& e) {
      msg = e.what();
    }
    EXPECT_FALSE(ok) << doc.substr(0, 120);
    EXPECT_EQ(msg.find(segredo), std::string::npos);

    // Signing may fail or deliver a document, and either is accepted. What counts is that neither
    // the document nor the error text contains the content of the file.
    std::string saida;
    try {
      saida = Assinar(doc);
    } catch (const EZefoDFeException& e) {
      saida = e.what();
    }
    EXPECT_EQ(saida.find(segredo), std::string::npos) << saida.substr(0, 200);
  }
}

INSTANTIATE_TEST_SUITE_P(Both, Signer, ::testing::Values(xsLibXml2, xsXmlSec),
                         [](const auto& info) { return NomeSigner(info.param); });

// Both signers and the xmlsec1 command give the same values for the same text and key.
TEST(Signers, AgreeWithEachOtherAndWithTheXmlsec1Command) {
  // Both results are kept for comparison after the loop, in the order of the libraries: index 0 is
  // libxml2 and index 1 is xmlsec.
  std::string saidas[2];
  int i = 0;
  std::string comModelo;
  for (auto lib : {xsLibXml2, xsXmlSec}) {
    TDFeSSL ssl;
    ssl.SetSSLCryptLib(cryOpenSSL);
    ssl.SetSSLXmlSignLib(lib);
    ssl.SetArquivoPFX(ArquivoPki("ee_cn_aes.pfx"));
    ssl.SetSenha("senha123");
    saidas[i++] = ssl.Assinar(CTe(), "CTe", "infCte");
  }
  EXPECT_EQ(Tag(saidas[0], "DigestValue"), Tag(saidas[1], "DigestValue"));
  EXPECT_EQ(Tag(saidas[0], "SignatureValue"), Tag(saidas[1], "SignatureValue"));
  // The whole texts must be equal and not just the values, so either back end can replace the
  // other without a change in what is sent.
  EXPECT_EQ(saidas[0], saidas[1]);

  // The same template signed by the command.
  testsupport::ScratchDir scratch;
  const std::string pasta = scratch.Path().string();
  std::string modelo = saidas[0];
  // Empties the three values that the command has to fill in and leaves their elements in place.
  // Algorithms, reference and content stay as the facade wrote them.
  for (const char* tag : {"DigestValue", "SignatureValue", "X509Certificate"}) {
    std::string valor = Tag(modelo, tag);
    modelo.replace(modelo.find(valor), valor.size(), "");
  }
  GravarArquivo(pasta + "/modelo.xml", modelo);
  // The certificate after the comma goes with the key, so that the command can fill in
  // X509Certificate. --id-attr declares Id as the identifier of infCte, without which "#CTe..."
  // could not be resolved.
  std::string doComando = ExecutarOk(
      "xmlsec1 --sign --id-attr:Id infCte --privkey-pem " + Aspas(ArquivoPki("ee.key")) + "," +
      Aspas(ArquivoPki("ee_cn.crt")) + " --output - " + Aspas(pasta + "/modelo.xml"));
  EXPECT_EQ(Tag(doComando, "DigestValue"), Tag(saidas[0], "DigestValue"));
  std::string valorComando = Tag(doComando, "SignatureValue");
  // The command may break a long Base64 value into lines, while the facade writes it in one piece.
  // Only the breaks are taken out before the comparison.
  valorComando.erase(std::remove(valorComando.begin(), valorComando.end(), '\n'),
                     valorComando.end());
  EXPECT_EQ(valorComando, Tag(saidas[0], "SignatureValue"));
}

// Every signature method written here is RSA: a certificate with an EC key signs nothing,
// whatever the back ends, rather than give a document whose signature is not what it says.
TEST(Signers, AKeyOtherThanRsaSignsNothing) {
  testsupport::ScratchDir scratch;
  const std::string pasta = scratch.Path().string();
  // The key and its self-signed certificate are made on the spot. The && chain stops at the first
  // command that fails, so a missing PFX shows up here and not as an expected exception further
  // down.
  ExecutarOk("cd " + Aspas(pasta) +
             " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2"
             " -subj /CN=EC:11222333000181 -keyout ec.key -out ec.crt 2>/dev/null"
             " && openssl pkcs12 -export -passout pass:senha123 -inkey ec.key -in ec.crt"
             " -out ec.pfx");
  // Three certificate back ends times four signers give twelve combinations, and the trace line
  // tells which of them failed.
  for (auto cripto : {cryOpenSSL, cryWinCrypt, cryCapicom}) {
    for (auto assinador : {xsLibXml2, xsXmlSec, xsMsXml, xsMsXmlCapicom}) {
      SCOPED_TRACE(std::to_string(cripto) + "/" + std::to_string(assinador));
      TDFeSSL ssl;
      ssl.SetSSLCryptLib(cripto);
      ssl.SetSSLXmlSignLib(assinador);
      ssl.SetArquivoPFX(pasta + "/ec.pfx");
      ssl.SetSenha("senha123");
      // Only the refusal is required, not its text, because the combinations do not share one
      // message.
      EXPECT_ANY_THROW(ssl.Assinar(CTe(), "CTe", "infCte"));
      EXPECT_ANY_THROW(ssl.CalcHash(std::string("abc"), dgstSHA1, outBase64, true));
    }
  }
}

TEST(LibXml2Signer, SignatureElementIsAlwaysTheXmlSignatureOne) {
  TDFeSSL ssl;
  ssl.SetSSLCryptLib(cryOpenSSL);
  ssl.SetSSLXmlSignLib(xsLibXml2);
  ssl.SetArquivoPFX(ArquivoPki("ee_cn_aes.pfx"));
  ssl.SetSenha("senha123");
  // The document signed with the default arguments is the measure for the calls below: their
  // different names must give exactly the same text.
  std::string referencia = ssl.Assinar(CTe(), "CTe", "infCte");

  // Whatever name and namespace the caller passes.
  EXPECT_EQ(ssl.Assinar(CTe(), "CTe", "infCte", "ds:Signature",
                        "xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"", "", ""),
            referencia);
  EXPECT_EQ(ssl.Assinar(CTe(), "CTe", "cte:infCte", "Outro", "urn:outro", "", ""), referencia);

  // A Signature element outside the XML-Signature namespace is no signature: a real one is
  // added and signed.
  std::string xml = CTe();
  // The foreign element goes inside infCte, so it is part of the signed content and must come out
  // unchanged while the real signature is added after it.
  xml.insert(xml.find("</infCte>"), "<Signature>nota</Signature>");
  std::string assinado = ssl.Assinar(xml, "CTe", "infCte");
  EXPECT_EQ(Ocorrencias(assinado, "<Signature>nota</Signature>"), 1);
  EXPECT_EQ(Ocorrencias(assinado, "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\">"), 1);
  EXPECT_EQ(VerificarComXmlsec1(assinado).status, 0);

  // Every verification leaves the facade without a certificate.
  std::string msg;
  // The certificate is loaded again before each verification, since otherwise CertificadoLido
  // would be false from the call before and prove nothing. The three calls end in three ways:
  // accepted, refused as malformed, and stopped by an exception for a missing signature.
  ssl.CarregarCertificado();
  EXPECT_TRUE(ssl.VerificarAssinatura(referencia, msg, "infCte"));
  EXPECT_FALSE(ssl.CertificadoLido());
  ssl.CarregarCertificado();
  EXPECT_FALSE(ssl.VerificarAssinatura("<a>", msg, "infCte"));
  EXPECT_FALSE(ssl.CertificadoLido());
  ssl.CarregarCertificado();
  EXPECT_THROW(ssl.VerificarAssinatura("<a/>", msg, "infCte"), EZefoDFeException);
  EXPECT_FALSE(ssl.CertificadoLido());
}

TEST(LibXml2Signer, VerificationFailuresAreReported) {
  TDFeSSL ssl;
  ssl.SetSSLCryptLib(cryOpenSSL);
  ssl.SetSSLXmlSignLib(xsLibXml2);
  ssl.SetArquivoPFX(ArquivoPki("ee_cn_aes.pfx"));
  ssl.SetSenha("senha123");
  std::string assinado = ssl.Assinar(CTe(), "CTe", "infCte");
  std::string msg;
  EXPECT_FALSE(ssl.VerificarAssinatura("<CTe><infCte>", msg, "infCte"));
  EXPECT_EQ(msg, "Erro: Falha ao interpretar o XML \"xmlParseDoc\"");

  std::string semCertificado = assinado;
  std::string cert = Tag(assinado, "X509Certificate");
  // Only the content goes and the empty element stays, so the failure is about reading the key and
  // not about the shape of the signature.
  semCertificado.replace(semCertificado.find(cert), cert.size(), "");
  EXPECT_FALSE(ssl.VerificarAssinatura(semCertificado, msg, "infCte"));
  EXPECT_EQ(msg, "Erro: Falha ao ler a Chave Publica do Certificado");

  // Signed by someone else: the document's own certificate decides.
  std::string outro = assinado;
  // -w0 keeps the Base64 in one line, the form in which the document holds its certificate.
  std::string certOutro = teste::ExecutarOk("base64 -w0 " + Aspas(ArquivoPki("ee_outro.der")));
  outro.replace(outro.find(cert), cert.size(), certOutro);
  EXPECT_FALSE(ssl.VerificarAssinatura(outro, msg, "infCte"));

  // With this signer a document without a signature raises an exception. The xmlsec signer reports
  // the same text through msg and returns false, so callers must be ready for both.
  EXPECT_EQ(Mensagem([&] { ssl.VerificarAssinatura(CTe(), msg, "infCte"); }),
            "Erro: Falha ao localizar o nó de Assinatura");
}

TEST(XmlSecSigner, IdentifierAttributeOfAnotherName) {
  TDFeSSL ssl;
  ssl.SetSSLCryptLib(cryOpenSSL);
  ssl.SetSSLXmlSignLib(xsXmlSec);
  ssl.SetArquivoPFX(ArquivoPki("ee_cn_aes.pfx"));
  ssl.SetSenha("senha123");
  std::string xml = "<Doc><infDoc Chave=\"D1\"><v>1</v></infDoc></Doc>";
  // The last argument names the identifier attribute, and the empty ones before it take their
  // defaults. The reference must then be built from Chave, which gives "#D1".
  std::string assinado = ssl.Assinar(xml, "Doc", "infDoc", "", "", "", "Chave");
  EXPECT_NE(assinado.find("URI=\"#D1\""), std::string::npos);
  // No document type declaration may be left in the output, however the attribute was made known
  // as an identifier.
  EXPECT_EQ(assinado.find("DOCTYPE"), std::string::npos);
  testsupport::ScratchDir scratch;
  const std::string pasta = scratch.Path().string();
  GravarArquivo(pasta + "/doc.xml", assinado);
  // The command has to be told about the attribute as well, since nothing in the document itself
  // marks Chave as an identifier.
  EXPECT_EQ(Executar("xmlsec1 --verify --id-attr:Chave infDoc --trusted-pem " +
                     Aspas(ArquivoPki("ca.crt")) + " " + Aspas(pasta + "/doc.xml"))
                .status,
            0);
  std::string msg;
  // Verification needs the same attribute name as signing, or the reference "#D1" would have no
  // target.
  EXPECT_TRUE(ssl.VerificarAssinatura(assinado, msg, "infDoc", "", "", "", "Chave")) << msg;
}

TEST(XmlSecSigner, AReferenceXmlsecCannotResolveFailsTheSignature) {
  TDFeSSL ssl;
  ssl.SetSSLCryptLib(cryOpenSSL);
  ssl.SetSSLXmlSignLib(xsXmlSec);
  ssl.SetArquivoPFX(ArquivoPki("ee_cn_aes.pfx"));
  ssl.SetSenha("senha123");
  // The reference takes the first Id of the text (infA's), but only infB's is declared an ID.
  std::string m =
      Mensagem([&] { ssl.Assinar("<Doc><infA Id=\"A\"/><infB Id=\"B\"/></Doc>", "Doc", "infB"); });
  // The start and the middle of the message are checked separately, which leaves the part between
  // them open.
  EXPECT_EQ(m.rfind("Erro -", 0), 0u) << m;
  EXPECT_NE(m.find(": Falha ao assinar o Documento\r\n"), std::string::npos) << m;
  // Nothing of the failed call is left behind.
  EXPECT_EQ(VerificarComXmlsec1(ssl.Assinar(CTe(), "CTe", "infCte")).status, 0);
}

// A text that already holds its signature element is signed as it was read, but its references
// stay inside the document: one naming a file or an address fails the signature, and nothing of
// what it names is read, digested or fetched.
TEST(XmlSecSigner, ReferencesOutsideTheDocumentAreNeverResolved) {
  testsupport::ScratchDir scratch;
  const std::string pasta = scratch.Path().string();
  GravarArquivo(pasta + "/segredo.txt", "SEGREDO");
  TDFeSSL ssl;
  ssl.SetSSLCryptLib(cryOpenSSL);
  ssl.SetSSLXmlSignLib(xsXmlSec);
  ssl.SetArquivoPFX(ArquivoPki("ee_cn_legacy.pfx"));
  ssl.SetSenha("senha123");
  const std::string ds = "http://www.w3.org/2000/09/xmldsig#";
  // The digest of the file, were it read.
  const std::string digestDoArquivo = "tAVAfZmco6AjuIeUEum9Rog2fIE=";
  // The same file is named as a URL and as a bare path, and the third form is a network address on
  // the local machine. All three must fail in the same way.
  for (const std::string& uri : {"file://" + pasta + "/segredo.txt", pasta + "/segredo.txt",
                                 std::string("http://127.0.0.1:1/segredo.txt")}) {
    // The signature element is put in before signing, with its own Reference. The signer fills
    // such an element in place, so the URI it works with comes from the caller's text.
    std::string xml = CTe();
    xml.insert(
        xml.rfind("</CTe>"),
        "<Signature xmlns=\"" + ds +
            "\"><SignedInfo><CanonicalizationMethod "
            "Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/><SignatureMethod "
            "Algorithm=\"" +
            ds + "rsa-sha1\"/><Reference URI=\"" + uri + "\"><DigestMethod Algorithm=\"" + ds +
            "sha1\"/><DigestValue></DigestValue></Reference></SignedInfo><SignatureValue>"
            "</SignatureValue><KeyInfo><X509Data><X509Certificate></X509Certificate>"
            "</X509Data></KeyInfo></Signature>");
    std::string saida;
    // saida stays empty when the call throws. It gets a document only if the signature went
    // through, and then the check for the file's digest would show that the file had been read.
    const std::string m = Mensagem([&] { saida = ssl.Assinar(xml, "CTe", "infCte"); });
    EXPECT_NE(m.find(": Falha ao assinar o Documento"), std::string::npos) << uri << ": " << m;
    EXPECT_EQ(saida.find(digestDoArquivo), std::string::npos) << uri;
  }
}

// Documents of many issuers, each with a certificate of its own: the keys manager that holds
// them is renewed on the way, and every document still checks.
TEST(XmlSecSigner, DocumentsOfManyCertificatesKeepVerifying) {
  TDFeSSL ssl;
  ssl.SetSSLCryptLib(cryOpenSSL);
  ssl.SetSSLXmlSignLib(xsXmlSec);
  ssl.SetArquivoPFX(ArquivoPki("ee_cn_aes.pfx"));
  ssl.SetSenha("senha123");
  std::string assinado = ssl.Assinar(CTe(), "CTe", "infCte");
  std::string cert = Tag(assinado, "X509Certificate");
  // The certificate is taken back from the document to its binary form, so that the copies made
  // below differ from the real one only where the loop changes them.
  std::string der = rtl::DecodificarBase64(cert);
  // d2i_X509 moves the pointer it is given past the bytes it reads, so it gets a separate
  // variable.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  X509* original = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  ASSERT_NE(original, nullptr);
  // The private key that belongs to the certificate is needed to sign the altered copies.
  FILE* arquivo = std::fopen(ArquivoPki("ee.key").c_str(), "r");
  ASSERT_NE(arquivo, nullptr);
  EVP_PKEY* chave = PEM_read_PrivateKey(arquivo, nullptr, nullptr, nullptr);
  std::fclose(arquivo);
  ASSERT_NE(chave, nullptr);

  std::string msg;
  // A single facade checks all the documents, since the point is what piles up in it from one call
  // to the next.
  for (int i = 0; i < 300; ++i) {
    // The signer's key in a certificate of another serial number.
    X509* outro = X509_dup(original);
    // The serial numbers run from 5000 to 5299, so no certificate repeats. Because the content has
    // changed, the certificate is signed again on the next line.
    ASN1_INTEGER_set(X509_get_serialNumber(outro), 5000 + i);
    X509_sign(outro, chave, EVP_sha256());
    // With a null pointer i2d_X509 allocates the buffer itself and returns its length. The buffer
    // then belongs to the caller and has to go back through OPENSSL_free.
    unsigned char* bytes = nullptr;
    int n = i2d_X509(outro, &bytes);
    std::string base64 = rtl::CodificarBase64(std::string(reinterpret_cast<char*>(bytes), n));
    OPENSSL_free(bytes);
    X509_free(outro);
    // The certificate is not part of what is signed, and its public key is still the same, so the
    // document stays valid with the new certificate in it.
    std::string documento = Substituir(assinado, cert, base64);
    ASSERT_TRUE(ssl.VerificarAssinatura(documento, msg, "infCte")) << i << ": " << msg;
    // Six times on the way, at 0, 50 and so on up to 250, a changed amount must still be refused.
    // A verification that had begun to accept everything would otherwise pass unnoticed.
    if (i % 50 == 0) {
      std::string alterado = Substituir(documento, "<vTPrest>1500.00", "<vTPrest>1501.00");
      EXPECT_FALSE(ssl.VerificarAssinatura(alterado, msg, "infCte")) << i;
    }
  }
  EVP_PKEY_free(chave);
  X509_free(original);
  // The first certificate must still work after all the others.
  EXPECT_TRUE(ssl.VerificarAssinatura(assinado, msg, "infCte")) << msg;
}

// Every reference goes over the document again: thousands of them in a forged signature would
// cost the square of its size before the signature is found wrong.
TEST(XmlSecSigner, ASignatureOfThousandsOfReferencesIsRefusedAtOnce) {
  TDFeSSL ssl;
  ssl.SetSSLCryptLib(cryOpenSSL);
  ssl.SetSSLXmlSignLib(xsXmlSec);
  ssl.SetArquivoPFX(ArquivoPki("ee_cn_aes.pfx"));
  ssl.SetSenha("senha123");
  std::string assinado = ssl.Assinar(CTe(), "CTe", "infCte");
  // The + 12 is the length of "</Reference>", so the piece that is copied is a complete element.
  size_t ini = assinado.find("<Reference"), fim = assinado.find("</Reference>") + 12;
  std::string referencia = assinado.substr(ini, fim - ini);
  std::string msg;
  // Two is the smallest number over the limit, and 3000 is one where the cost would be felt. Both
  // must get the same message. The copies replace the original reference, so the signature has
  // exactly that many.
  for (int vezes : {2, 3000}) {
    std::string copias;
    for (int i = 0; i < vezes; ++i) copias += referencia;
    std::string forjado = assinado.substr(0, ini) + copias + assinado.substr(fim);
    EXPECT_FALSE(ssl.VerificarAssinatura(forjado, msg, "infCte"));
    // More than the one reference of the layouts is refused before any is checked.
    EXPECT_EQ(msg, "Erro: Assinatura fora do padrão");
  }
  // The genuine document passes on the same facade, so the refusals came from the number of
  // references and left nothing behind.
  EXPECT_TRUE(ssl.VerificarAssinatura(assinado, msg, "infCte")) << msg;
}

TEST(XmlSecSigner, VerificationFailuresAreReported) {
  TDFeSSL ssl;
  ssl.SetSSLCryptLib(cryOpenSSL);
  ssl.SetSSLXmlSignLib(xsXmlSec);
  ssl.SetArquivoPFX(ArquivoPki("ee_cn_aes.pfx"));
  ssl.SetSenha("senha123");
  std::string assinado = ssl.Assinar(CTe(), "CTe", "infCte");
  std::string cert = Tag(assinado, "X509Certificate");
  std::string msg;

  std::string semCertificado = assinado;
  // The element stays and only its content goes, so the signature still has its usual shape and
  // the failure comes from the missing key.
  semCertificado.replace(semCertificado.find(cert), cert.size(), "");
  EXPECT_FALSE(ssl.VerificarAssinatura(semCertificado, msg, "infCte"));
  EXPECT_EQ(msg, "Erro: Falha ao ler a Chave Publica do Certificado");

  // With this signer a missing signature is an answer of false with a message, not an exception.
  EXPECT_FALSE(ssl.VerificarAssinatura(CTe(), msg, "infCte"));
  EXPECT_EQ(msg, "Erro: Falha ao localizar o nó de Assinatura");

  // A reference to a file instead of the document itself is not followed.
  std::string fora = assinado;
  // The 6 covers URI="# and kChave is the rest of the value. The closing quote is not replaced, so
  // the new text leaves it out.
  fora.replace(fora.find(std::string("URI=\"#") + kChave), 6 + std::strlen(kChave),
               "URI=\"file:///etc/hostname");
  EXPECT_FALSE(ssl.VerificarAssinatura(fora, msg, "infCte"));
  // The message repeats the URI, which shows that the refusal is about where the reference points
  // and not about a digest that failed to match.
  EXPECT_EQ(msg, "Erro: URI de referência não suportada: file:///etc/hostname");
}

}  // namespace
}  // namespace dfe
