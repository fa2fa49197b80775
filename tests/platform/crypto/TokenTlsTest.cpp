// A token key as the client key of a TLS handshake (what the HTTPS transport relies on): the
// server asks for a client certificate and verifies its signature, made on the token, in TLS
// 1.2 with PKCS#1 v1.5 and with PSS, and in TLS 1.3 (PSS only).
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <string>

#include "platform/crypto/CertContext.h"
#include "platform/crypto/Interacao.h"
#include "platform/crypto/Pkcs11.h"
#include "platform/crypto/UltimoErro.h"
#include "tests/platform/crypto/TokenTeste.h"
#include "tests/support/TestSupport.h"

namespace crypto {
namespace {

using SslCtxPtr = rtl::CHandle<SSL_CTX, SSL_CTX_free>;
using SslPtr = rtl::CHandle<SSL, SSL_free>;

// The BIO reads the bytes of `pem` in place, so `pem` is declared first and outlives it. Text that
// holds no certificate gives an empty handle.
X509Ptr LerCertificadoPem(const std::string& arquivo) {
  std::string pem = testsupport::ReadFile(arquivo);
  rtl::CHandle<BIO, BIO_free> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  return X509Ptr(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

ChavePtr LerChavePem(const std::string& arquivo) {
  std::string pem = testsupport::ReadFile(arquivo);
  rtl::CHandle<BIO, BIO_free> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  return ChavePtr(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
}

// One run of the handshake: `versao` is set as both the lowest and the highest protocol version,
// so the two sides can't settle on another.
struct CasoTls {
  const char* nome;
  int versao;
  const char* algoritmos;  // signature algorithms the server accepts from the client
};

class TokenTls : public ::testing::TestWithParam<CasoTls> {};

TEST_P(TokenTls, ServerVerifiesTheClientSignatureMadeOnTheToken) {
  const CasoTls& caso = GetParam();
  teste::TTokenTeste token;
  testsupport::ScratchDir pki;
  teste::CriarCertificado(pki, "cliente");
  teste::CriarCertificado(pki, "servidor");
  // Importing comes before the listing below, since it resets the module and the listing has to
  // find the new certificate.
  token.Importar(pki / "cliente.key", pki / "cliente.crt", "0a");

  auto contextos = CertificadosDosTokens();
  ASSERT_EQ(contextos.size(), 1u);
  TCertContextPtr cliente = contextos.front();
  ASSERT_TRUE(cliente->ChaveEmHardware());
  // The PIN is given before the handshake because the signature is made inside SSL_connect, on
  // another thread, where nothing asks for it.
  ASSERT_EQ(DefinirPIN(*cliente, "1234"), 0u);

  SslCtxPtr ctxServidor(SSL_CTX_new(TLS_server_method()));
  X509Ptr certServidor = LerCertificadoPem(pki / "servidor.crt");
  ChavePtr chaveServidor = LerChavePem(pki / "servidor.key");
  ASSERT_EQ(SSL_CTX_use_certificate(ctxServidor.get(), certServidor.get()), 1);
  ASSERT_EQ(SSL_CTX_use_PrivateKey(ctxServidor.get(), chaveServidor.get()), 1);
  // The client certificate is self-signed, so the server accepts it only by holding that same
  // certificate as a trusted root.
  X509Ptr confiavel = LerCertificadoPem(pki / "cliente.crt");
  X509_STORE_add_cert(SSL_CTX_get_cert_store(ctxServidor.get()), confiavel.get());
  SSL_CTX_set_verify(ctxServidor.get(), SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  SSL_CTX_set_min_proto_version(ctxServidor.get(), caso.versao);
  SSL_CTX_set_max_proto_version(ctxServidor.get(), caso.versao);
  // This list settles the padding the token must produce: under TLS 1.2, "RSA+SHA256" leaves only
  // PKCS#1 v1.5 and "rsa_pss_rsae_sha256" only PSS.
  ASSERT_EQ(SSL_CTX_set1_client_sigalgs_list(ctxServidor.get(), caso.algoritmos), 1);

  SslCtxPtr ctxCliente(SSL_CTX_new(TLS_client_method()));
  ASSERT_EQ(SSL_CTX_use_certificate(ctxCliente.get(), cliente->Certificado()), 1);
  ASSERT_EQ(SSL_CTX_use_PrivateKey(ctxCliente.get(), cliente->ChavePrivada()), 1);
  // The server's certificate is self-signed and the client trusts no root for it; the server's
  // identity is not under test.
  SSL_CTX_set_verify(ctxCliente.get(), SSL_VERIFY_NONE, nullptr);

  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  SslPtr servidor(SSL_new(ctxServidor.get()));
  SslPtr conexao(SSL_new(ctxCliente.get()));
  SSL_set_fd(servidor.get(), fds[0]);
  SSL_set_fd(conexao.get(), fds[1]);

  // Both ends block while waiting for each other, so the client runs on its own thread.
  auto ladoCliente = std::async(std::launch::async, [&] {
    int ok = SSL_connect(conexao.get());
    char byte = 0;
    // In TLS 1.3 SSL_connect can return 1 before the server has checked the client's signature.
    // The 'k' is sent only after SSL_accept succeeds, so reading it shows the client was accepted.
    if (ok == 1) ok = SSL_read(conexao.get(), &byte, 1) == 1 && byte == 'k' ? 1 : 0;
    // OpenSSL keeps its error queue per thread, so the client's errors must be printed here.
    if (ok != 1) ERR_print_errors_fp(stderr);
    ::shutdown(fds[1], SHUT_RDWR);
    return ok;
  });
  int aceito = SSL_accept(servidor.get());
  if (aceito == 1)
    SSL_write(servidor.get(), "k", 1);
  else
    ERR_print_errors_fp(stderr);
  ::shutdown(fds[0], SHUT_RDWR);
  // Waits for the client thread before any assertion below can leave the test.
  EXPECT_EQ(ladoCliente.get(), 1);
  ASSERT_EQ(aceito, 1);
  EXPECT_EQ(SSL_version(servidor.get()), caso.versao);
  // The pointer is borrowed from the connection and must not be freed.
  X509* par = SSL_get0_peer_certificate(servidor.get());
  ASSERT_NE(par, nullptr);
  EXPECT_EQ(X509_cmp(par, cliente->Certificado()), 0);
  // The result is also X509_V_OK when no certificate was sent, hence the null check above.
  EXPECT_EQ(SSL_get_verify_result(servidor.get()), X509_V_OK);
  ::close(fds[0]);
  ::close(fds[1]);
}

INSTANTIATE_TEST_SUITE_P(
    Versoes, TokenTls,
    ::testing::Values(CasoTls{"Tls12Pkcs1", TLS1_2_VERSION, "RSA+SHA256"},
                      CasoTls{"Tls12Pss", TLS1_2_VERSION, "rsa_pss_rsae_sha256"},
                      CasoTls{"Tls13", TLS1_3_VERSION, "rsa_pss_rsae_sha256:rsa_pss_rsae_sha384"}),
    [](const auto& info) { return std::string(info.param.nome); });

}  // namespace
}  // namespace crypto
