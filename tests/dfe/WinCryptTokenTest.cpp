// The store-based certificate back ends with a SoftHSM2 token: token certificates in the
// personal store, the PIN handed over once per serial number and withdrawn on unloading, the
// PIN prompt, and signatures made on the token.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "dfe/DFeCapicom.h"
#include "dfe/DFeSSL.h"
#include "dfe/DFeWinCrypt.h"
#include "fiscal/DFeException.h"
#include "platform/crypto/CertStore.h"
#include "platform/crypto/Interacao.h"
#include "platform/rtl/DataRoot.h"
#include "tests/platform/crypto/TokenTeste.h"

// OpenSC's logging module, which counts the token calls here, loses 16 bytes of its own at
// start-up; nothing of this system's.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:pkcs11-spy.so\n";
}

namespace dfe {
namespace {

using fiscal::EZefoDFeException;
using teste::ArquivoPki;
using teste::Aspas;
using teste::ExecutarOk;
using teste::LerArquivo;

const std::string kTexto = "<infCte Id=\"CTe35\">assinado no token</infCte>";

using teste::Mensagem;

class PedidoRoteirizado : public crypto::IPedidoPIN {
 public:
  PedidoRoteirizado(std::string pin, int* chamadas) : pin_(std::move(pin)), chamadas_(chamadas) {}
  bool PedirPIN(const std::string&, std::string& pin) override {
    ++*chamadas_;
    pin = pin_;
    return !pin_.empty();
  }

 private:
  std::string pin_;
  int* chamadas_;
};

// A token holding ee_cn (serial 1200AB) and a certificate of serial 00AB (which ends the other
// one) for the same key, and the personal store's folder holding ee_san.
class Token : public ::testing::Test {
 protected:
  void SetUp() override {
    rtl::DefinirPastaDeDados(dados.Path().string() + "/");
    testsupport::WriteFile(dados / "ext.cnf", "basicConstraints=CA:FALSE\n");
    ExecutarOk("cd " + Aspas(teste::PastaPki()) +
               " && OPENSSL_CONF=/dev/null openssl x509 -req -in ee.csr -CA ca.crt -CAkey ca.key "
               "-set_serial 0xAB -days 30 -extfile " +
               Aspas(dados / "ext.cnf") + " -out " + Aspas(dados / "ab.crt") + " 2>/dev/null");
    token.Importar(ArquivoPki("ee.key"), ArquivoPki("ee_cn.der"), "01");
    token.Importar(ArquivoPki("ee.key"), dados / "ab.crt", "02");
    auto store = crypto::TCertStore::AbrirSistema(crypto::TLocalStore::UsuarioAtual, "My", false);
    auto san = crypto::PFXImportCertStore(LerArquivo(ArquivoPki("ee_san_nopass.pfx")), "", true);
    ASSERT_TRUE(store && san);
    ASSERT_TRUE(store->Adicionar(san->Certificados().back()));
    anterior = crypto::DefinirPedidoPIN(std::make_unique<PedidoRoteirizado>("1234", &pedidos));
  }
  void TearDown() override {
    crypto::DefinirPedidoPIN(std::move(anterior));
    rtl::DefinirPastaDeDados("");
  }
  std::unique_ptr<TDFeSSL> Facade(const std::string& serie, const std::string& senha,
                                  TSSLCryptLib lib = cryWinCrypt) {
    auto ssl = std::make_unique<TDFeSSL>();
    ssl->SetSSLCryptLib(lib);
    ssl->SetNumeroSerie(serie);
    ssl->SetSenha(senha);
    return ssl;
  }
  bool VerificaComOpenssl(const std::string& assinatura) {
    testsupport::WriteFile(dados / "texto", kTexto);
    testsupport::WriteFile(dados / "sig", assinatura);
    ExecutarOk("openssl x509 -inform DER -noout -pubkey -in " + Aspas(ArquivoPki("ee_cn.der")) +
               " > " + Aspas(dados / "pub.pem"));
    return ExecutarOk("openssl dgst -sha256 -verify " + Aspas(dados / "pub.pem") + " -signature " +
                      Aspas(dados / "sig") + " " + Aspas(dados / "texto")) == "Verified OK";
  }

  testsupport::ScratchDir dados;
  crypto::teste::TTokenTeste token;
  int pedidos = 0;
  std::unique_ptr<crypto::IPedidoPIN> anterior;
};

TEST_F(Token, PersonalStoreListsTheTokenCertificatesBesideTheFolders) {
  TDFeSSL ssl;
  ssl.SetSSLCryptLib(cryWinCrypt);
  ssl.LerCertificadosStore();
  std::vector<std::string> series;
  for (int i = 0; i < ssl.ListaCertificados().Count(); ++i)
    series.push_back(ssl.ListaCertificados()[i].NumeroSerie());
  // The folder's entries first; the token's in the order the token gives them.
  ASSERT_EQ(series.size(), 3u);
  EXPECT_EQ(series[0], "00FF0012");
  std::sort(series.begin() + 1, series.end());
  EXPECT_EQ(series, (std::vector<std::string>{"00FF0012", "00AB", "1200AB"}));
  // The smart-card location holds the token's alone; the machine's store does not show them.
  auto cartao = crypto::TCertStore::AbrirSistema(crypto::TLocalStore::SmartCard, "", true);
  ASSERT_TRUE(cartao);
  EXPECT_EQ(cartao->Certificados().size(), 2u);
  auto maquina = crypto::TCertStore::AbrirSistema(crypto::TLocalStore::MaquinaLocal, "My", true);
  ASSERT_TRUE(maquina);
  EXPECT_TRUE(maquina->Certificados().empty());
}

TEST_F(Token, PasswordAsPinMakesItA3AndSignsWithoutAPrompt) {
  for (TSSLCryptLib lib : {cryWinCrypt, cryCapicom}) {
    auto ssl = Facade("12 00 ab", "1234", lib);
    EXPECT_EQ(ssl->CertTipo(), tpcA3) << lib;
    EXPECT_EQ(ssl->CertCNPJ(), "11222333000181");
    const std::string assinatura = ssl->CalcHash(kTexto, dgstSHA256, outBinary, true);
    EXPECT_TRUE(ssl->ValidarHash(kTexto, dgstSHA256, assinatura, true));
    EXPECT_TRUE(VerificaComOpenssl(assinatura));
    EXPECT_EQ(pedidos, 0);
    // The key never leaves the token.
    EXPECT_THROW(ssl->SSLCryptClass().CertPFXData(), fiscal::EZefoDFeExceptionNoPrivateKey);
  }
}

TEST_F(Token, OneLoginPerSerialUntilUnloaded) {
  token.EspionarChamadas();
  auto primeiro = Facade("1200AB", "1234");
  primeiro->CarregarCertificado();
  auto segundo = Facade("1200AB", "1234");
  segundo->CarregarCertificado();
  EXPECT_EQ(crypto::teste::Ocorrencias(token.Chamadas(), "C_Login"), 1);
  // A serial that ends the other one is a serial of its own: its PIN is handed too. The token
  // is logged in already, so the PIN is checked by logging out and in again with it.
  auto sufixo = Facade("00AB", "1234");
  sufixo->CarregarCertificado();
  EXPECT_EQ(crypto::teste::Ocorrencias(token.Chamadas(), "C_Login"), 3);
  EXPECT_EQ(crypto::teste::Ocorrencias(token.Chamadas(), "C_Logout"), 1);
  // Unloading it leaves the other serial's entry alone.
  sufixo->DescarregarCertificado();
  EXPECT_EQ(crypto::teste::Ocorrencias(token.Chamadas(), "C_Logout"), 2);
  auto terceiro = Facade("1200AB", "1234");
  terceiro->CarregarCertificado();
  EXPECT_EQ(crypto::teste::Ocorrencias(token.Chamadas(), "C_Login"), 3);
  // Unloading the one that handed it withdraws it; the next load hands it again.
  primeiro->DescarregarCertificado();
  EXPECT_EQ(crypto::teste::Ocorrencias(token.Chamadas(), "C_Logout"), 3);
  terceiro->CarregarCertificado();
  EXPECT_EQ(crypto::teste::Ocorrencias(token.Chamadas(), "C_Login"), 4);
  terceiro->DescarregarCertificado();
}

TEST_F(Token, WrongPinGivesItsTextAndEmptiesThePassword) {
  auto ssl = Facade("1200AB", "9999");
  EXPECT_EQ(Mensagem([&] { ssl->CarregarCertificado(); }),
            "O cartão não pode ser acessado porque o PIN errado foi apresentado.");
  EXPECT_EQ(ssl->Senha(), "");
  EXPECT_FALSE(ssl->CertificadoLido());
}

TEST_F(Token, WithoutPasswordThePrompterIsAskedOnce) {
  auto ssl = Facade("1200AB", "");
  EXPECT_EQ(ssl->CertTipo(), tpcA3);
  EXPECT_EQ(pedidos, 0);
  for (int i = 0; i < 2; ++i) {
    const std::string assinatura = ssl->CalcHash(kTexto, dgstSHA256, outBinary, true);
    EXPECT_TRUE(VerificaComOpenssl(assinatura));
  }
  EXPECT_EQ(pedidos, 1);
}

TEST_F(Token, PromptCancelledOrWrongFailsTheSignature) {
  crypto::DefinirPedidoPIN(std::make_unique<PedidoRoteirizado>("", &pedidos));
  auto ssl = Facade("1200AB", "");
  EXPECT_EQ(Mensagem([&] { ssl->CalcHash(kTexto, dgstSHA256, outBinary, true); }),
            "CryptSignHash , erro: $000004C7");
  crypto::DefinirPedidoPIN(std::make_unique<PedidoRoteirizado>("0000", &pedidos));
  EXPECT_EQ(Mensagem([&] { ssl->CalcHash(kTexto, dgstSHA256, outBinary, true); }),
            "CryptSignHash , erro: $8010006B");
  EXPECT_EQ(pedidos, 2);
}

}  // namespace
}  // namespace dfe
