// A SoftHSM2 token in a scratch folder, for the length of a test: the configuration is pointed
// at by SOFTHSM2_CONF for this process, the token is made with softhsm2-util and filled with
// pkcs11-tool, and the certificate layer's PKCS#11 module is reset before and after so that it
// sees this token and no other. Nothing is left behind.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "platform/crypto/Pkcs11.h"
#include "tests/support/TestSupport.h"

namespace crypto::teste {

inline constexpr const char* kModuloSoftHSM = "/usr/lib/softhsm/libsofthsm2.so";
inline constexpr const char* kModuloSpy = "/usr/lib/x86_64-linux-gnu/pkcs11/pkcs11-spy.so";

class TTokenTeste {
 public:
  explicit TTokenTeste(const std::string& pin = "1234", const std::string& rotulo = "trelm")
      : pin_(pin) {
    testsupport::WriteFile(pasta_ / "softhsm2.conf",
                           "directories.tokendir = " + pasta_.File("tokens") +
                               "\nobjectstore.backend = file\nlog.level = ERROR\n");
    std::filesystem::create_directory(pasta_.Path() / "tokens");
    ::setenv("SOFTHSM2_CONF", pasta_.File("softhsm2.conf").c_str(), 1);
    Executar("softhsm2-util --init-token --free --label " + testsupport::Quote(rotulo) +
             " --so-pin 43214321 --pin " + testsupport::Quote(pin));
    DefinirModuloPKCS11("");
  }
  ~TTokenTeste() {
    DefinirModuloPKCS11("");
    ::unsetenv("SOFTHSM2_CONF");
    ::unsetenv("PKCS11SPY");
    ::unsetenv("PKCS11SPY_OUTPUT");
  }
  TTokenTeste(const TTokenTeste&) = delete;
  TTokenTeste& operator=(const TTokenTeste&) = delete;

  // Writes a private key (PEM) and its certificate (DER or PEM) under the id (hex).
  void Importar(const std::string& chavePem, const std::string& certificado,
                const std::string& id) {
    const std::string base = std::string("pkcs11-tool --module ") + kModuloSoftHSM +
                             " --login --pin " + testsupport::Quote(pin_) + " --id " + id +
                             " --label trelm" + id + " --write-object ";
    Executar(base + testsupport::Quote(chavePem) + " --type privkey");
    Executar(base + testsupport::Quote(certificado) + " --type cert");
    DefinirModuloPKCS11("");
  }

  // Goes through OpenSC's logging module from now on; the log's text.
  void EspionarChamadas() {
    ::setenv("PKCS11SPY", kModuloSoftHSM, 1);
    ::setenv("PKCS11SPY_OUTPUT", pasta_.File("spy.log").c_str(), 1);
    DefinirModuloPKCS11(kModuloSpy);
  }
  std::string Chamadas() const { return testsupport::ReadFile(pasta_.File("spy.log")); }

  const testsupport::ScratchDir& Pasta() const { return pasta_; }

 private:
  static void Executar(const std::string& comando) {
    auto r = testsupport::RunCommand(comando);
    if (r.status != 0) ADD_FAILURE() << comando << "\n" << r.output;
  }

  testsupport::ScratchDir pasta_;
  std::string pin_;
};

// How often the text occurs.
inline int Ocorrencias(const std::string& texto, const std::string& parte) {
  int n = 0;
  for (size_t p = texto.find(parte); p != std::string::npos; p = texto.find(parte, p + 1)) ++n;
  return n;
}

// A self-signed RSA-2048 certificate (`nome`.crt, PEM) and its key (`nome`.key) made by the
// openssl command in `pasta`.
inline void CriarCertificado(const testsupport::ScratchDir& pasta, const std::string& nome) {
  auto r = testsupport::RunCommand(
      "OPENSSL_CONF=/dev/null openssl req -x509 -newkey rsa:2048 -nodes -days 2 "
      "-addext basicConstraints=critical,CA:FALSE -addext keyUsage=digitalSignature -subj /CN=" +
      nome + " -keyout " + testsupport::Quote(pasta / (nome + ".key")) + " -out " +
      testsupport::Quote(pasta / (nome + ".crt")) + " 2>&1");
  ASSERT_EQ(r.status, 0) << r.output;
}

}  // namespace crypto::teste
