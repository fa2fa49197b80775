// The store-based certificate back ends: the Windows-shaped one and the COM-shaped one on top of
// it, against the OpenSSL back end and the openssl command.
#include <gtest/gtest.h>

#include <openssl/x509.h>

#include <functional>
#include <string>

#include "TestSupport.h"
#include "dfe/DFeOpenSSL.h"
#include "dfe/DFeSSL.h"
#include "dfe/DFeWinCrypt.h"
#include "fiscal/DFeException.h"
#include "platform/crypto/CertContext.h"

namespace dfe {
namespace {

using fiscal::EZefoDFeException;
using teste::ArquivoPki;
using teste::LerArquivo;

std::string Mensagem(const std::function<void()>& f) {
  try {
    f();
  } catch (const EZefoDFeException& e) {
    return e.what();
  }
  return "(nothing raised)";
}

TEST(OpenSSLContextoPlataforma, ContextHoldsCertificateAndKeyOfThePfx) {
  TDFeSSL ssl;
  ssl.SetSSLCryptLib(cryOpenSSL);
  ssl.SetDadosPFX(LerArquivo(ArquivoPki("ee_cn_aes.pfx")));
  ssl.SetSenha("senha123");
  crypto::TCertContext* contexto = ssl.CertContextWinApi();
  ASSERT_NE(contexto, nullptr);
  EXPECT_TRUE(ssl.CertificadoLido());
  ASSERT_NE(contexto->ChavePrivada(), nullptr);
  EXPECT_EQ(X509_check_private_key(contexto->Certificado(), contexto->ChavePrivada()), 1);
  EXPECT_EQ(GetCertBase64(*contexto), ssl.DadosCertificado().DERBase64());
  // The CA that came in the file is its chain.
  ASSERT_EQ(contexto->Cadeia().size(), 1u);
  // The same context until the certificate is unloaded.
  EXPECT_EQ(ssl.CertContextWinApi(), contexto);
}

TEST(OpenSSLContextoPlataforma, WrongPasswordOrDataGiveTheImportTexts) {
  const std::string pfx = LerArquivo(ArquivoPki("ee_cn_aes.pfx"));
  std::unique_ptr<crypto::TCertStore> store;
  EXPECT_EQ(Mensagem([&] { PFXDataToCertContextWinApi(pfx, "errada", store); }),
            "PFXDataToCertContextWinApi: Senha informada está errada");
  EXPECT_EQ(Mensagem([&] { PFXDataToCertContextWinApi("não é PFX", "", store); }),
            "PFXDataToCertContextWinApi: DadosPFX informado não são válidos");
  EXPECT_EQ(Mensagem([&] {
              PFXDataToCertContextWinApi(LerArquivo(ArquivoPki("ee_cn_nokey.pfx")), "senha123",
                                         store);
            }),
            "PFXDataToCertContextWinApi: Falha ao localizar o Certificado com a Chave Privada.");
}

}  // namespace
}  // namespace dfe
