// The DOM-object signers: the same digests and signature values as the libxml2 signer, checked
// by the xmlsec1 command, verification with messages, the provider-type retry, the CAPICOM
// variant's certificate object and store (folder store and SoftHSM2 token), and validation
// against xmllint.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "dfe/DFeCapicom.h"
#include "dfe/DFeSSL.h"
#include "dfe/XmlSignMsXml.h"
#include "fiscal/DFeException.h"
#include "fiscal/XmlText.h"
#include "platform/crypto/CertStore.h"
#include "platform/crypto/Interacao.h"
#include "platform/crypto/Pkcs11.h"
#include "platform/rtl/DataRoot.h"
#include "tests/platform/crypto/TokenTeste.h"
#include "tests/support/HttpsServer.h"

namespace dfe {
namespace {

using fiscal::EZefoDFeException;
using teste::ArquivoPki;
using teste::Aspas;
using teste::Executar;
using teste::GravarArquivo;
using teste::LerArquivo;

using teste::Mensagem;
using teste::Ocorrencias;
using teste::VerificarComXmlsec1;
using teste::XPath;

// Returns the text held by the element of that name. The tests use it to compare single values, so
// a difference elsewhere in two documents does not disturb the comparison.
std::string Tag(const std::string& xml, const std::string& nome) {
  return fiscal::ExtrairConteudoTag(xml, nome);
}

// Replaces the first occurrence only. A text that does not hold the pattern fails the test here
// and comes back unchanged, so a changed fixture cannot turn a tampering case into a check of the
// untouched document.
std::string Substituir(std::string texto, const std::string& de, const std::string& para) {
  const size_t p = texto.find(de);
  EXPECT_NE(p, std::string::npos) << de;
  if (p != std::string::npos) texto.replace(p, de.size(), para);
  return texto;
}

// Characters outside Windows-1252 in a text field.
std::string CTe() {
  // The pattern takes in the start tag and the "<" that closes the value, so only a field holding
  // exactly SAO PAULO is replaced.
  return Substituir(LerArquivo(teste::Fixture("cte-unsigned.xml")), "<xMunEnv>SAO PAULO<",
                    "<xMunEnv>SÃO PAULO ŝ 日<");
}

// Builds a facade ready to sign with a PFX file. The signer is already created when this returns:
// the provider-type retry test registers its own factory only around this call and still gets its
// signer.
std::unique_ptr<TDFeSSL> Facade(TSSLXmlSignLib lib, TSSLDgst digest,
                                TSSLCryptLib crypt = cryOpenSSL) {
  auto ssl = std::make_unique<TDFeSSL>();
  ssl->SetSSLCryptLib(crypt);
  ssl->SetSSLXmlSignLib(lib);
  ssl->SetSSLDgst(digest);
  ssl->SetArquivoPFX(ArquivoPki("ee_cn_aes.pfx"));
  ssl->SetSenha("senha123");
  return ssl;
}

// What every signer of this family must deliver for a CT-e.
void ConferirForma(const std::string& assinado, const std::string& nome) {
  // These are EXPECT checks, so one run reports every broken property of the document, and the
  // label tells which digest it was.
  EXPECT_EQ(Ocorrencias(assinado, "</Signature>"), 1) << nome;
  EXPECT_EQ(Ocorrencias(assinado, "<X509Certificate>"), 1) << nome;
  // No line break anywhere in the text also means that the Base64 values come out in one piece.
  EXPECT_EQ(assinado.find_first_of("\r\n"), std::string::npos) << nome;
  // The signature must be the last element child of the root, after the signed part and not inside
  // it.
  EXPECT_EQ(XPath(assinado, "local-name(/*[local-name()='CTe']/*[last()])"), "Signature") << nome;
  EXPECT_NE(assinado.find("SÃO PAULO ŝ 日"), std::string::npos) << nome;
  // The command is an implementation independent of the signers under test, so a mistake that
  // signing and verification shared would still show here.
  const teste::Saida xmlsec1 = VerificarComXmlsec1(assinado);
  EXPECT_EQ(xmlsec1.status, 0) << nome << ": " << xmlsec1.texto;
}

TEST(MsXmlSigner, SameValuesAsTheLibXml2SignerAndXmlsec1Agrees) {
  for (TSSLDgst digest : {dgstSHA1, dgstSHA256}) {
    // Both facades load the same PFX. RSA signatures of these methods have no random part, so
    // equal input, key and digest must give equal SignatureValue texts, and a plain string
    // comparison is enough.
    auto referencia = Facade(xsLibXml2, digest);
    const std::string esperado = referencia->Assinar(CTe(), "CTe", "infCte");
    auto ssl = Facade(xsMsXml, digest);
    // Makes sure that the comparison is between two different implementations and not the
    // reference signer against itself.
    EXPECT_EQ(ssl->SSLXmlSignClass().ClassName(), "TDFeSSLXmlSignMsXml");
    const std::string assinado = ssl->Assinar(CTe(), "CTe", "infCte");
    const std::string nome = digest == dgstSHA1 ? "SHA-1" : "SHA-256";
    ConferirForma(assinado, nome);
    EXPECT_EQ(Tag(assinado, "DigestValue"), Tag(esperado, "DigestValue")) << nome;
    EXPECT_EQ(Tag(assinado, "SignatureValue"), Tag(esperado, "SignatureValue")) << nome;
    EXPECT_EQ(Tag(assinado, "X509Certificate"), ssl->DadosCertificado().DERBase64()) << nome;
    // Each signer's verification accepts the other's document.
    std::string msg;
    EXPECT_TRUE(ssl->VerificarAssinatura(esperado, msg, "infCte")) << msg;
    EXPECT_TRUE(referencia->VerificarAssinatura(assinado, msg, "infCte")) << msg;
  }
}

TEST(MsXmlSigner, VerificationAcceptsTheDocumentAndRejectsChangesWithAMessage) {
  auto ssl = Facade(xsMsXml, dgstSHA256);
  const std::string assinado = ssl->Assinar(CTe(), "CTe", "infCte");
  const std::string valor = Tag(assinado, "SignatureValue");
  std::string outroValor = valor;
  // One character is exchanged for another of the Base64 alphabet, so the value still decodes and
  // has the same length. What must fail is the signature check, not the reading of the value.
  outroValor[10] = outroValor[10] == 'A' ? 'B' : 'A';
  const struct {
    const char* nome;
    std::string xml;
    const char* mensagem;  // empty: accepted
  } casos[] = {
      {"as signed", assinado, ""},
      {"infCte changed", Substituir(assinado, "<nCT>123<", "<nCT>124<"),
       "Erro ao verificar assinatura do arquivo: O digest da referência"},
      {"SignatureValue changed", Substituir(assinado, valor, outroValor),
       "Erro ao verificar assinatura do arquivo: O valor da assinatura não confere"},
      {"not XML", "<CTe>", "Não foi possível carregar o arquivo."},
      {"no signature", CTe(), "Erro: Falha ao localizar o nó de Assinatura"},
  };
  // An empty expected message stands for acceptance, and the first check of the loop derives the
  // expected answer from it. For the refused documents rfind(text, 0) == 0 is a prefix test, which
  // leaves the rest of the message free.
  for (const auto& c : casos) {
    std::string msg = "x";
    const bool aceito = ssl->VerificarAssinatura(c.xml, msg, "infCte");
    EXPECT_EQ(aceito, std::string(c.mensagem).empty()) << c.nome << ": " << msg;
    EXPECT_EQ(msg.rfind(c.mensagem, 0), 0u) << c.nome << ": " << msg;
  }
}

TEST(MsXmlSigner, DefaultsOfTheSearchParameters) {
  const std::string ds = kDeclaracaoDSig;
  // The expected values below are built from the constant itself and would agree with a wrong one.
  // The length is the check that does not depend on it.
  ASSERT_EQ(ds.size(), 45u);
  // An empty node expression becomes ".//ds:Signature", and one that is given stays as it is. A
  // namespace text without the ds declaration gets it in front, separated by a space:
  // xmlns:x="urn:x" becomes the declaration, a space and xmlns:x="urn:x". A text that already has
  // it is not given a second one.
  const struct {
    std::string no, ns, noEsperado, nsEsperado;
  } casos[] = {
      {"", "", ".//ds:Signature", ds},
      {"//x:Signature", ds, "//x:Signature", ds},
      {"", ds + " xmlns:x=\"urn:x\"", ".//ds:Signature", ds + " xmlns:x=\"urn:x\""},
      {"", "xmlns:x=\"urn:x\"", ".//ds:Signature", ds + " xmlns:x=\"urn:x\""},
  };
  for (const auto& c : casos) {
    // DefinirPadroesMsXml changes its arguments in place, so each case works on copies and keeps
    // its own input for the comparison.
    std::string no = c.no, ns = c.ns;
    DefinirPadroesMsXml(no, ns);
    EXPECT_EQ(no, c.noEsperado);
    EXPECT_EQ(ns, c.nsEsperado);
  }
}

TEST(MsXmlSigner, AnotherSignatureNodeAlwaysAddsATemplate) {
  // The document starts with one signature. Signing it again with the default expression leaves
  // one, while any other expression leaves two, even though this one would have matched the
  // signature already there.
  auto ssl = Facade(xsMsXml, dgstSHA1);
  const std::string assinado = ssl->Assinar(CTe(), "CTe", "infCte");
  // The default node: the signature in place is signed again.
  EXPECT_EQ(Ocorrencias(ssl->Assinar(assinado, "CTe", "infCte"), "</Signature>"), 1);
  // Another expression: a new template goes in whatever the document holds.
  const std::string dois =
      ssl->Assinar(assinado, "CTe", "infCte", "(//ds:Signature)[last()]", "", "", "");
  // The expression uses the ds prefix while the namespace argument is empty, so the call also
  // depends on the default declaration being filled in.
  EXPECT_EQ(Ocorrencias(dois, "</Signature>"), 2);
}

// A signer whose provider refuses the first key type asked for, as some providers do.
class TSignerRecusaTipo : public TDFeSSLXmlSignMsXml {
 public:
  // The list belongs to the test, and the signer only keeps the pointer. It must outlive the
  // signer, which the test ensures by declaring it before the facade.
  TSignerRecusaTipo(TDFeSSL& ssl, std::vector<std::string>* pedidos, bool recusarTudo)
      : TDFeSSLXmlSignMsXml(ssl), pedidos_(pedidos), recusarTudo_(recusarTudo) {}

 protected:
  // Stands in for the provider at the point where the signer asks for a key. With recusarTudo
  // false the first request throws and the second goes on to the real implementation; with
  // recusarTudo true all requests throw.
  xml::TXMLDSigKeyPtr CriarChaveDoCSP(xml::TMXDigitalSignature& assinatura, uint32_t tipo,
                                      const std::string& provedor,
                                      const std::string& recipiente) override {
    // The request is recorded before the decision, so refused requests are counted too and a size
    // of 1 means that this is the first one.
    pedidos_->push_back(std::to_string(tipo) + " " + provedor);
    if (recusarTudo_ || pedidos_->size() == 1)
      throw xml::EErroDom("CSP: Provider Type Not Supported (" + std::to_string(tipo) + ")");
    return TDFeSSLXmlSignMsXml::CriarChaveDoCSP(assinatura, tipo, provedor, recipiente);
  }

 private:
  std::vector<std::string>* pedidos_;
  bool recusarTudo_;
};

TEST(MsXmlSigner, ARefusedProviderTypeIsRetriedOnceAsTheFullRsaProvider) {
  // The first pass lets the second request succeed and expects a valid signature. The second pass
  // refuses everything and shows that the signer gives up after two requests instead of trying on.
  for (bool recusarTudo : {false, true}) {
    std::vector<std::string> pedidos;
    // The registration is global and returns the factory it replaces, which is kept to be put
    // back. The lambda captures the locals of this pass by reference, so it must not stay
    // registered after the pass ends.
    auto anterior = RegistrarSSLXmlSignLib(xsMsXml, [&](TDFeSSL& ssl, TSSLXmlSignLib) {
      return std::unique_ptr<TDFeSSLXmlSignClass>(
          std::make_unique<TSignerRecusaTipo>(ssl, &pedidos, recusarTudo));
    });
    auto ssl = Facade(xsMsXml, dgstSHA1);
    // The facade already holds its signer, so the standard factory can return at once, before any
    // check could leave the test early. Later tests then get the ordinary signer.
    RegistrarSSLXmlSignLib(xsMsXml, anterior);
    // When both requests fail, the caller gets the signer's own text and not the provider's
    // exception.
    if (recusarTudo) {
      EXPECT_EQ(Mensagem([&] { ssl->Assinar(CTe(), "CTe", "infCte"); }),
                "Falha ao obter a Chave Privada do Certificado para Assinatura.");
    } else {
      EXPECT_EQ(VerificarComXmlsec1(ssl->Assinar(CTe(), "CTe", "infCte")).status, 0);
    }
    // This stops the test on a wrong count, because the lines below index both entries.
    ASSERT_EQ(pedidos.size(), 2u) << recusarTudo;
    // An entry is the type, a space and the provider name. The first request goes out as type 24
    // with the software provider's name, and the retry changes both the type and the name.
    EXPECT_EQ(pedidos[0], "24 " + std::string(crypto::kNomeProvedorSoftware));
    EXPECT_EQ(pedidos[1], "1 Microsoft Enhanced Cryptographic Provider v1.0");
  }
}

TEST(MsXmlCapicomSigner, OtherCertificateBackEndsAreAConfigurationError) {
  for (TSSLCryptLib lib : {cryOpenSSL, cryWinCrypt}) {
    // The facade is built outside Mensagem: choosing this pair of libraries and setting the
    // certificate raises nothing, and the error belongs to the call that signs.
    auto ssl = Facade(xsMsXmlCapicom, dgstSHA1, lib);
    EXPECT_EQ(Mensagem([&] { ssl->Assinar(CTe(), "CTe", "infCte"); }),
              "Erro de configuração. SSLCryptClass não é TDFeCapicom");
  }
}

TEST(MsXmlSigner, FailuresRaiseTheirTexts) {
  auto ssl = Facade(xsMsXml, dgstSHA1);
  // This text has no </CTe> at all and is refused for the missing end tag. The next one has it but
  // leaves <a> open, so it gets as far as the parser, whose details follow the line break and are
  // not compared.
  EXPECT_EQ(Mensagem([&] { ssl->Assinar("<CTe><infCte Id=\"CTe1\">", "CTe", "infCte"); }),
            "Não encontrei final do elemento: </CTe>");
  EXPECT_EQ(Mensagem([&] {
              ssl->Assinar("<CTe><a></CTe>", "CTe", "infCte");
            }).rfind("Não foi possível carregar XML\r\n", 0),
            0u);
  // The expression is valid and selects nothing, which must be an error of its own and not a
  // document returned unsigned.
  EXPECT_EQ(Mensagem([&] { ssl->Assinar(CTe(), "CTe", "infCte", "//ds:Nada", "", "", ""); }),
            "Erro ao encontrar nó para Assinatura");
}

// Validation: a text that does not load gives the parse error's code, line and position; the
// answers of the documents agree with xmllint.
TEST(MsXmlSigner, ValidationReportsTheLoadingErrorAndAgreesWithXmllint) {
  auto ssl = Facade(xsMsXml, dgstSHA1);
  const std::string schema = teste::Fixture("pedido.xsd");
  std::string msg;
  // The text breaks off on its second line, which is why the message must say Lin: 2. The code,
  // the position and the parser's wording are left open.
  EXPECT_FALSE(ssl->Validar("<pedido>\n  <aberto>", schema, msg));
  EXPECT_EQ(msg.rfind("Não foi possível carregar o arquivo.\r\nErr: ", 0), 0u) << msg;
  EXPECT_NE(msg.find(", Lin: 2, Pos: "), std::string::npos) << msg;
  EXPECT_NE(msg.find(" - "), std::string::npos) << msg;

  // The expected answer comes from xmllint for each document instead of a table, so the lists of
  // documents can grow without touching this code. The name of the document only labels a failure.
  auto conferir = [&](const std::vector<std::pair<std::string, std::string>>& documentos,
                      const std::string& arquivo) {
    for (const auto& [nome, xml] : documentos) {
      const bool xmllint = teste::ValidoParaXmllint(xml, arquivo);
      // A starting value that is not empty shows that Validar clears the message for a valid
      // document; an invalid one must leave a message.
      msg = "x";
      EXPECT_EQ(ssl->Validar(xml, arquivo, msg), xmllint) << nome << ": " << msg;
      EXPECT_EQ(msg.empty(), xmllint) << nome << ": " << msg;
    }
  };
  conferir(teste::DocumentosPedido(), schema);

  // The checks against the fixture schema come first, so they run whether or not the official
  // schemas are available.
  const std::string cte = std::string(TRELM_SHARED_DIR) + "/schemas/PL_CTe_300/cte_v3.00.xsd";
  TRELM_REQUIRE_SHARED(cte, "official CT-e schemas");
  const std::string semAssinatura = LerArquivo(teste::Fixture("cte-unsigned.xml"));
  conferir(teste::DocumentosCTe(ssl->Assinar(semAssinatura, "CTe", "infCte"), semAssinatura), cte);
}

}  // namespace
}  // namespace dfe

namespace dfe {
namespace {

// The workstation's road with each configuration choice of this family: the certificate chosen
// by serial number in the personal store (a folder entry, then a SoftHSM2 token), the CT-e
// signed, valid for the official schema, posted over HTTPS with the client certificate, and the
// document the server received verified by xmlsec1. libCapicom: the COM-shaped certificate back
// end, its signer and WinINet; libWinCrypt: the Windows-shaped one, its signer and WinHTTP.
struct TEscolha {
  // Becomes the last part of the test's name, so it must be unique and made of letters and digits.
  const char* nome;
  TSSLCryptLib crypt;
  TSSLXmlSignLib xs;
  TSSLHttpLib http;
  // True puts the key in a token opened with a PIN; false puts certificate and key in the folder
  // store, which needs no password.
  bool token;
};

class MsXmlRoad : public ::testing::TestWithParam<TEscolha> {};

TEST_P(MsXmlRoad, SignedValidatedPostedAndVerified) {
  const TEscolha escolha = GetParam();
  const std::string schema = std::string(TRELM_SHARED_DIR) + "/schemas/PL_CTe_300/cte_v3.00.xsd";
  TRELM_REQUIRE_SHARED(schema, "official CT-e schemas");
  testsupport::ScratchDir dados;
  // The data folder is a setting of the whole process. Pointing it at a scratch folder keeps the
  // certificate store of this test apart from that of the user who runs it.
  rtl::DefinirPastaDeDados(dados.Path().string() + "/");
  std::unique_ptr<crypto::teste::TTokenTeste> token;
  if (escolha.token) {
    token = std::make_unique<crypto::teste::TTokenTeste>("1234");
    token->Importar(ArquivoPki("ee.key"), ArquivoPki("ee_cn.crt"), "0a");
  } else {
    // Names a module that does not exist, so that a token library installed on the machine cannot
    // supply a certificate in the folder case.
    crypto::DefinirModuloPKCS11(dados / "sem-modulo.so");
    std::unique_ptr<crypto::TCertStore> memoria;
    auto contexto =
        PFXDataToCertContextWinApi(LerArquivo(ArquivoPki("ee_cn_aes.pfx")), "senha123", memoria);
    // The store is opened under the same location and name that the facade gets below; otherwise
    // the search by serial number would look somewhere else.
    auto store = crypto::TCertStore::AbrirSistema(crypto::TLocalStore::UsuarioAtual, "My", false);
    ASSERT_TRUE(store && store->Adicionar(contexto));
  }
  {
    // The inner block ends the facade and the server before the global settings are reset below,
    // while the data folder and the token they use are still in place.
    testsupport::HttpsServerOptions o;
    o.cert = ArquivoPki("ee_outro.crt");
    o.key = ArquivoPki("outro.key");
    o.ca = ArquivoPki("ca.crt");
    o.answers = {R"({"echo": true})"};
    testsupport::HttpsServer servidor(o);

    TDFeSSL ssl;
    ssl.SetSSLCryptLib(escolha.crypt);
    ssl.SetSSLXmlSignLib(escolha.xs);
    ssl.SetSSLHttpLib(escolha.http);
    ssl.SetStoreLocation(slCurrentUser);
    ssl.SetStoreName("My");
    // No PFX file is given here: the serial number alone picks the certificate out of the store.
    ssl.SetNumeroSerie("1200AB");
    ssl.SetSenha(escolha.token ? "1234" : "");
    ssl.SetNameSpaceURI("http://www.portalfiscal.inf.br/cte");
    // The type tells which road was really taken: A3 for the key in the token, A1 for the one in
    // the folder store.
    EXPECT_EQ(ssl.CertTipo(), escolha.token ? tpcA3 : tpcA1);

    const std::string assinado =
        ssl.Assinar(LerArquivo(teste::Fixture("cte-unsigned.xml")), "CTe", "infCte");
    EXPECT_EQ(Ocorrencias(assinado, "</Signature>"), 1);
    EXPECT_EQ(Ocorrencias(assinado, "<X509Certificate>"), 1);
    EXPECT_EQ(assinado.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(XPath(assinado, "local-name(/*[local-name()='CTe']/*[last()])"), "Signature");
    std::string msg = "x";
    EXPECT_TRUE(ssl.Validar(assinado, schema, msg)) << msg;
    testsupport::ScratchDir scratch;
    GravarArquivo(scratch / "assinado.xml", assinado);
    // The command judges the same text by the same schema, so the facade's own validation is not
    // the only evidence.
    EXPECT_EQ(Executar("xmllint --noout --nonet --schema " + Aspas(schema) + " " +
                       Aspas(scratch / "assinado.xml"))
                  .status,
              0);

    // The server sends the body back, so an equal answer shows that the text crossed the
    // connection in both directions without a change.
    EXPECT_EQ(ssl.Enviar(assinado, servidor.Url("/ws"), "acao"), assinado);
    const auto pedidos = servidor.Requests(1);
    ASSERT_EQ(pedidos.size(), 1u);
    EXPECT_TRUE(pedidos[0].clientCert);
    // The serial number seen by the server proves that the connection used the chosen certificate
    // and not just some client certificate.
    EXPECT_EQ(pedidos[0].certSerial, "1200AB");
    // What is verified is the body as the server received it, since a change on the way would
    // break the signature there.
    const teste::Saida xmlsec1 = VerificarComXmlsec1(pedidos[0].body);
    EXPECT_EQ(xmlsec1.status, 0) << xmlsec1.texto;
    EXPECT_TRUE(ssl.VerificarAssinatura(pedidos[0].body, msg, "infCte")) << msg;
  }
  // Both settings are global and go back to empty, so that later tests do not look into a folder
  // that is deleted with this test.
  rtl::DefinirPastaDeDados("");
  crypto::DefinirModuloPKCS11("");
}

INSTANTIATE_TEST_SUITE_P(
    Escolhas, MsXmlRoad,
    ::testing::Values(TEscolha{"CapicomPasta", cryCapicom, xsMsXmlCapicom, httpWinINet, false},
                      TEscolha{"CapicomToken", cryCapicom, xsMsXmlCapicom, httpWinINet, true},
                      TEscolha{"WinCryptPasta", cryWinCrypt, xsMsXml, httpWinHttp, false},
                      TEscolha{"WinCryptToken", cryWinCrypt, xsMsXml, httpWinHttp, true}),
    [](const auto& info) { return std::string(info.param.nome); });

}  // namespace
}  // namespace dfe
