// The HTTP back ends presenting certificates of the store-based certificate back end: one kept
// in a folder store, and one whose key lives on a SoftHSM2 token.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "dfe/DFeSSL.h"
#include "dfe/DFeWinCrypt.h"
#include "platform/crypto/CertStore.h"
#include "platform/rtl/DataRoot.h"
#include "tests/dfe/TestSupport.h"
#include "tests/platform/crypto/TokenTeste.h"
#include "tests/support/HttpsServer.h"

namespace dfe {
namespace {

using testsupport::HttpsServer;

// Points the data root (where the folder stores live) at a scratch folder for the test.
class PastaDeDadosTeste {
 public:
  // The member folder exists before this body runs, so the root never names a folder still to be
  // made.
  PastaDeDadosTeste() { rtl::DefinirPastaDeDados(pasta_.Path().string() + "/"); }
  // Runs before pasta_ is destroyed: the root is reset while the folder still exists.
  ~PastaDeDadosTeste() { rtl::DefinirPastaDeDados(""); }

 private:
  testsupport::ScratchDir pasta_;
};

HttpsServer Servidor() {
  testsupport::HttpsServerOptions o;
  o.cert = teste::ArquivoPki("ee_outro.crt");
  o.key = teste::ArquivoPki("outro.key");
  o.ca = teste::ArquivoPki("ca.crt");
  o.answers = {R"({"echo": true})"};
  return HttpsServer(o);
}

// The serial is given spaced and in lower case, yet has to find the certificate the server reports
// as 1200AB. For a token, senha is the PIN.
std::unique_ptr<TDFeSSL> FacadeDoStore(TSSLHttpLib lib, const std::string& senha) {
  auto ssl = std::make_unique<TDFeSSL>();
  ssl->SetSSLCryptLib(cryWinCrypt);
  ssl->SetStoreLocation(slCurrentUser);
  ssl->SetStoreName("My");
  ssl->SetNumeroSerie("12 00 ab");
  ssl->SetSenha(senha);
  ssl->SetSSLHttpLib(lib);
  return ssl;
}

TEST(DFeHttpStore, EveryBackEndPresentsTheCertificateOfTheFolderStore) {
  // Declared first so that it is destroyed last, after the server and every facade.
  PastaDeDadosTeste dados;
  {
    // Declared before contexto, so it outlives the context taken from the PFX. The block ends
    // both, and the open store, before a facade looks the certificate up.
    std::unique_ptr<crypto::TCertStore> memoria;
    auto contexto = PFXDataToCertContextWinApi(
        teste::LerArquivo(teste::ArquivoPki("ee_cn_aes.pfx")), "senha123", memoria);
    auto store = crypto::TCertStore::AbrirSistema(crypto::TLocalStore::UsuarioAtual, "My", false);
    ASSERT_TRUE(store && store->Adicionar(contexto));
  }
  HttpsServer server = Servidor();
  size_t n = 0;
  for (TSSLHttpLib lib : {httpWinINet, httpWinHttp, httpIndy, httpOpenSSL}) {
    auto ssl = FacadeDoStore(lib, "");
    EXPECT_EQ(ssl->Enviar("<corpo>\xC3\xA9</corpo>", server.Url("/ws"), "acao"),
              "<corpo>\xC3\xA9</corpo>")
        << lib;
    // One server serves the whole loop and its requests add up: the third back end waits for 3 and
    // checks the last.
    const auto reqs = server.Requests(++n);
    ASSERT_EQ(reqs.size(), n);
    EXPECT_TRUE(reqs.back().clientCert) << lib;
    EXPECT_EQ(reqs.back().certSerial, "1200AB") << lib;
  }
}

TEST(DFeHttpStore, WinINetSignsTheHandshakeWithTheTokenKey) {
  PastaDeDadosTeste dados;
  crypto::teste::TTokenTeste token("1234");
  token.Importar(teste::ArquivoPki("ee.key"), teste::ArquivoPki("ee_cn.crt"), "0a");
  HttpsServer server = Servidor();
  auto ssl = FacadeDoStore(httpWinINet, "1234");
  // Checked before posting: a certificate with its key outside the token would make the handshake
  // below prove nothing about token signing.
  ASSERT_EQ(ssl->CertTipo(), tpcA3);
  EXPECT_EQ(ssl->Enviar("<a/>", server.Url("/ws"), "acao"), "<a/>");
  const auto reqs = server.Requests(1);
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_TRUE(reqs[0].clientCert);
  EXPECT_EQ(reqs[0].certSerial, "1200AB");
  // In TLS 1.3 a client proves its certificate by signing the handshake, here with the token's
  // key.
  EXPECT_EQ(reqs[0].tlsVersion, "TLSv1.3");
  ssl.reset();  // withdraws the PIN before the token goes
}

}  // namespace
}  // namespace dfe
