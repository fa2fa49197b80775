// Token keys through PKCS#11 with SoftHSM2: several certificates and keys on one token, the key
// used being the one of the chosen certificate (a signature checked with its public key).
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "platform/crypto/CertContext.h"
#include "platform/crypto/Pkcs11.h"
#include "platform/crypto/UltimoErro.h"
#include "tests/platform/crypto/TokenTeste.h"
#include "tests/support/TestSupport.h"

namespace crypto {
namespace {

// Signs the text with the context's key and checks it with the certificate's public key.
bool AssinaturaConfere(const TCertContext& contexto) {
  const std::string texto = "<infCte Id=\"CTe35\">conteúdo 𝄞</infCte>";
  rtl::CHandle<EVP_MD_CTX, EVP_MD_CTX_free> ctx(EVP_MD_CTX_new());
  size_t n = 0;
  if (EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, contexto.ChavePrivada()) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &n, reinterpret_cast<const unsigned char*>(texto.data()),
                     texto.size()) != 1)
    return false;
  std::vector<unsigned char> assinatura(n);
  if (EVP_DigestSign(ctx.get(), assinatura.data(), &n,
                     reinterpret_cast<const unsigned char*>(texto.data()), texto.size()) != 1)
    return false;
  rtl::CHandle<EVP_MD_CTX, EVP_MD_CTX_free> ver(EVP_MD_CTX_new());
  return EVP_DigestVerifyInit(ver.get(), nullptr, EVP_sha256(), nullptr,
                              X509_get0_pubkey(contexto.Certificado())) == 1 &&
         EVP_DigestVerify(ver.get(), assinatura.data(), n,
                          reinterpret_cast<const unsigned char*>(texto.data()), texto.size()) == 1;
}

std::string Nome(const TCertContext& contexto) {
  char nome[256] = {};
  X509_NAME_get_text_by_NID(X509_get_subject_name(contexto.Certificado()), NID_commonName, nome,
                            sizeof nome);
  return nome;
}

TEST(Pkcs11, EachCertificateSignsWithItsOwnKeyEvenWhenIdsRepeat) {
  teste::TTokenTeste token;
  for (const char* nome : {"um", "dois", "tres"}) teste::CriarCertificado(token.Pasta(), nome);
  // "um" and "dois" share an id, as tokens filled by different tools end up doing.
  token.Importar(token.Pasta() / "um.key", token.Pasta() / "um.crt", "01");
  token.Importar(token.Pasta() / "dois.key", token.Pasta() / "dois.crt", "01");
  token.Importar(token.Pasta() / "tres.key", token.Pasta() / "tres.crt", "03");
  auto contextos = CertificadosDosTokens();
  ASSERT_EQ(contextos.size(), 3u);
  for (const auto& contexto : contextos) {
    ASSERT_EQ(DefinirPIN(*contexto, "1234"), 0u);
    EXPECT_TRUE(AssinaturaConfere(*contexto)) << Nome(*contexto);
  }
}

// A token already logged in takes a login without looking at the PIN: a wrong PIN handed over
// then must still be refused, not reported as accepted, and the right one accepted again after.
TEST(Pkcs11, WrongPinIsRefusedWhileTheTokenIsLoggedIn) {
  teste::TTokenTeste token;
  teste::CriarCertificado(token.Pasta(), "um");
  token.Importar(token.Pasta() / "um.key", token.Pasta() / "um.crt", "01");
  auto contextos = CertificadosDosTokens();
  ASSERT_EQ(contextos.size(), 1u);
  const TCertContext& contexto = *contextos[0];
  ASSERT_EQ(DefinirPIN(contexto, "1234"), 0u);
  EXPECT_EQ(DefinirPIN(contexto, "9999"), erro::kPINErrado);
  EXPECT_EQ(DefinirPIN(contexto, "1234"), 0u);
  EXPECT_EQ(DefinirPIN(contexto, "1234"), 0u);
  EXPECT_TRUE(AssinaturaConfere(contexto));
}

// The slot list read while it changes: a token arriving between the count and the filling call,
// and more slots than are looked at. The token present is listed all the same.
TEST(Pkcs11, TokenIsListedWhenTheSlotListChangesBetweenItsTwoReadings) {
  for (const char* modo : {"cresce", "muitos"}) {
    SCOPED_TRACE(modo);
    teste::TTokenTeste token;
    teste::CriarCertificado(token.Pasta(), "um");
    token.Importar(token.Pasta() / "um.key", token.Pasta() / "um.crt", "01");
    ::setenv("TRELM_SLOTS_VAIVEM", modo, 1);
    DefinirModuloPKCS11(TRELM_MODULO_SLOTS_VAIVEM);
    auto contextos = CertificadosDosTokens();
    ::unsetenv("TRELM_SLOTS_VAIVEM");
    ASSERT_EQ(contextos.size(), 1u);
    ASSERT_EQ(DefinirPIN(*contextos[0], "1234"), 0u);
    EXPECT_TRUE(AssinaturaConfere(*contextos[0]));
  }
}

// A certificate chosen before the module was loaded again, meanwhile numbering the slots another
// way: its key is looked for on its own token (by serial number), not on the token that now has
// its old slot number, which would also be handed its PIN.
TEST(Pkcs11, KeyIsSoughtOnItsOwnTokenWhenTheSlotNumbersChanged) {
  teste::TTokenTeste token;
  auto r = testsupport::RunCommand(
      "softhsm2-util --init-token --free --label outro --so-pin 43214321 --pin 1234 2>&1");
  ASSERT_EQ(r.status, 0) << r.output;
  for (const char* nome : {"um", "dois"}) teste::CriarCertificado(token.Pasta(), nome);
  token.Importar(token.Pasta() / "um.key", token.Pasta() / "um.crt", "01");
  auto base = std::string("pkcs11-tool --module ") + teste::kModuloSoftHSM +
              " --token-label outro --login --pin 1234 --id 01 --write-object ";
  for (const char* parte : {"dois.key --type privkey", "dois.crt --type cert"}) {
    r = testsupport::RunCommand(base + (token.Pasta() / parte) + " 2>&1");
    ASSERT_EQ(r.status, 0) << r.output;
  }
  DefinirModuloPKCS11(TRELM_MODULO_SLOTS_VAIVEM);
  auto contextos = CertificadosDosTokens();
  ASSERT_EQ(contextos.size(), 2u);
  ::setenv("TRELM_SLOTS_VAIVEM", "troca", 1);
  DefinirModuloPKCS11(TRELM_MODULO_SLOTS_VAIVEM);
  for (const auto& contexto : contextos) {
    EXPECT_EQ(DefinirPIN(*contexto, "1234"), 0u);
    EXPECT_TRUE(AssinaturaConfere(*contexto)) << Nome(*contexto);
  }
  ::unsetenv("TRELM_SLOTS_VAIVEM");
}

}  // namespace
}  // namespace crypto
