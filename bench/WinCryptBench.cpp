// Signing through the store-based certificate back end (TDFeWinCrypt: the facade's CalcHash
// with Assina, a SHA-256 digest of a 600-byte text signed with RSA-2048 PKCS#1 v1.5) against raw
// OpenSSL signing of the same text with the same key in the same run. The target is a ratio of
// at least 0.5: the back end may not cost more than one more raw signature per signature.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdio>
#include <memory>
#include <string>

#include "BenchRates.h"
#include "dfe/DFeSSL.h"
#include "platform/crypto/OpenSSLInit.h"

namespace {

const std::string kTexto(600, 'x');  // about a canonical SignedInfo

EVP_PKEY* gChave = nullptr;
std::string gPfx;

// A key and a self-signed certificate in a PFX made here, so the run needs no files.
void Preparar() {
  if (gChave != nullptr) return;
  crypto::IniciarOpenSSL();
  gChave = EVP_RSA_gen(2048);
  X509* x = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(x), 0x1200AB);
  X509_gmtime_adj(X509_getm_notBefore(x), 0);
  X509_gmtime_adj(X509_getm_notAfter(x), 86400);
  X509_NAME* nome = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(nome, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>("BENCH LTDA:11222333000181"),
                             -1, -1, 0);
  X509_set_issuer_name(x, nome);
  X509_set_pubkey(x, gChave);
  X509_sign(x, gChave, EVP_sha256());
  PKCS12* p12 = PKCS12_create("senha", nullptr, gChave, x, nullptr, 0, 0, 0, 0, 0);
  unsigned char* der = nullptr;
  int n = i2d_PKCS12(p12, &der);
  gPfx.assign(reinterpret_cast<char*>(der), static_cast<size_t>(n));
  OPENSSL_free(der);
  PKCS12_free(p12);
  X509_free(x);
}

void BM_Reference_RsaSign(benchmark::State& state) {
  Preparar();
  unsigned char assinatura[512];
  for (auto _ : state) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    size_t tamanho = sizeof assinatura;
    EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, gChave);
    EVP_DigestSign(ctx, assinatura, &tamanho, reinterpret_cast<const unsigned char*>(kTexto.data()),
                   kTexto.size());
    EVP_MD_CTX_free(ctx);
    benchmark::DoNotOptimize(assinatura);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Reference_RsaSign)->MinTime(2.0);

void BM_WinCryptSign(benchmark::State& state) {
  Preparar();
  dfe::TDFeSSL ssl;
  ssl.SetSSLCryptLib(dfe::cryWinCrypt);
  ssl.SetDadosPFX(gPfx);
  ssl.SetSenha("senha");
  ssl.CarregarCertificado();
  for (auto _ : state) {
    std::string assinatura = ssl.CalcHash(kTexto, dfe::dgstSHA256, dfe::outBinary, true);
    benchmark::DoNotOptimize(assinatura);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WinCryptSign)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  bench::TRelatorio relatorio;
  if (!bench::Executar(argc, argv, relatorio)) return 1;
  const double referencia = relatorio.Taxa("BM_Reference_RsaSign/min_time:2.000");
  const double taxa = relatorio.Taxa("BM_WinCryptSign/min_time:2.000");
  if (referencia > 0 && taxa > 0)
    std::printf(
        "TDFeWinCrypt signing %.0f/s; raw OpenSSL RSA-2048 %.0f/s; ratio = %.3f (target >= 0.5)\n",
        taxa, referencia, taxa / referencia);
  EVP_PKEY_free(gChave);
  benchmark::Shutdown();
  return 0;
}
