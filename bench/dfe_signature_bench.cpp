// Signing, verifying and validating a complete CT-e with both signers, against the raw RSA-2048
// signing rate of OpenSSL measured in the same run (a signature costs at least one raw signing).
// Counters: docs_per_s; raw_rsa_per_s, the raw rate taken around each measurement; and
// vs_raw = docs_per_s / raw_rsa_per_s. The target for SignThenVerify is vs_raw >= 0.6; the
// DOM-object signer's rate is also given against the libxml2 signer's (vs_libxml2 >= 0.5).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>

#include "dfe/DFeSSL.h"
#include "platform/crypto/OpenSSLInit.h"

namespace {

// Seconds of processor time of this thread. Both the reference and the signers are timed by it:
// other programs on the machine take turns on the processors while a run goes on, and wall time
// would charge their turns to whichever of the two was running then.
double SegundosCPU() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

std::string gPki;

std::string Ler(const std::string& caminho) {
  std::ifstream in(caminho, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string CTe() {
  return Ler(std::string(TRELM_SOURCE_DIR) + "/tests/dfe/fixtures/cte-unsigned.xml");
}

std::string SchemaCTe() {
  return std::string(TRELM_SHARED_DIR) + "/schemas/PL_CTe_300/cte_v3.00.xsd";
}

bool PrepararPki() {
  gPki = (std::filesystem::temp_directory_path() / "trelm-dfe-bench-pki").string();
  if (std::filesystem::exists(gPki + "/pronto")) return true;
  std::string comando = "bash '" + std::string(TRELM_SOURCE_DIR) + "/tests/dfe/make_pki.sh' '" +
                        gPki + "' >/dev/null 2>&1";
  return std::system(comando.c_str()) == 0;
}

EVP_PKEY* gChave = nullptr;

// Raw RSA-2048 PKCS#1 v1.5 signatures per second of a SHA-1 digest with the same key, over
// about `segundos`.
double MedirRsaBruto(double segundos) {
  const std::string mensagem(600, 'x');  // about a canonical SignedInfo
  unsigned char assinatura[512];
  int n = 0;
  const double inicio = SegundosCPU();
  double decorrido = 0;
  do {
    for (int i = 0; i < 10; ++i, ++n) {
      EVP_MD_CTX* ctx = EVP_MD_CTX_new();
      size_t tamanho = sizeof assinatura;
      EVP_DigestSignInit(ctx, nullptr, EVP_sha1(), nullptr, gChave);
      EVP_DigestSign(ctx, assinatura, &tamanho,
                     reinterpret_cast<const unsigned char*>(mensagem.data()), mensagem.size());
      EVP_MD_CTX_free(ctx);
    }
    decorrido = SegundosCPU() - inicio;
  } while (decorrido < segundos);
  return n / decorrido;
}

// One facade per signer for the whole run: what is measured is the steady state of a
// workstation that signs document after document.
dfe::TDFeSSL& Facade(dfe::TSSLXmlSignLib lib) {
  static std::map<dfe::TSSLXmlSignLib, std::unique_ptr<dfe::TDFeSSL>> facades;
  auto& ssl = facades[lib];
  if (!ssl) {
    ssl = std::make_unique<dfe::TDFeSSL>();
    ssl->SetSSLCryptLib(dfe::cryOpenSSL);
    ssl->SetSSLXmlSignLib(lib);
    ssl->SetArquivoPFX(gPki + "/ee_cn_aes.pfx");
    ssl->SetSenha("senha123");
  }
  return *ssl;
}

// The machine's load changes while the run goes on, so the raw rate is taken right before and
// right after each measurement, and the better of the two is the reference.
struct Medicao {
  double rsaAntes = MedirRsaBruto(0.2);
  double inicio = SegundosCPU();

  void Concluir(benchmark::State& state) {
    double segundos = SegundosCPU() - inicio;
    double porSegundo = state.iterations() / segundos;
    double rsa = std::max(rsaAntes, MedirRsaBruto(0.2));
    state.counters["docs_per_s"] = porSegundo;
    state.counters["raw_rsa_per_s"] = rsa;
    state.counters["vs_raw"] = porSegundo / rsa;
  }
};

void RsaBruto(benchmark::State& state) {
  for (auto _ : state) state.counters["raw_rsa_per_s"] = MedirRsaBruto(1.0);
}

void Assinar(benchmark::State& state, dfe::TSSLXmlSignLib lib) {
  dfe::TDFeSSL* ssl = &Facade(lib);
  const std::string xml = CTe();
  benchmark::DoNotOptimize(ssl->Assinar(xml, "CTe", "infCte"));
  Medicao medicao;
  for (auto _ : state) benchmark::DoNotOptimize(ssl->Assinar(xml, "CTe", "infCte"));
  medicao.Concluir(state);
}

void Verificar(benchmark::State& state, dfe::TSSLXmlSignLib lib) {
  dfe::TDFeSSL* ssl = &Facade(lib);
  const std::string assinado = ssl->Assinar(CTe(), "CTe", "infCte");
  std::string msg;
  if (!ssl->VerificarAssinatura(assinado, msg, "infCte")) state.SkipWithError(msg.c_str());
  Medicao medicao;
  for (auto _ : state) benchmark::DoNotOptimize(ssl->VerificarAssinatura(assinado, msg, "infCte"));
  medicao.Concluir(state);
}

// One document after the other, signed and then checked, as the component does.
void AssinarEVerificar(benchmark::State& state, dfe::TSSLXmlSignLib lib) {
  dfe::TDFeSSL* ssl = &Facade(lib);
  const std::string xml = CTe();
  std::string msg;
  if (!ssl->VerificarAssinatura(ssl->Assinar(xml, "CTe", "infCte"), msg, "infCte"))
    state.SkipWithError(msg.c_str());
  Medicao medicao;
  for (auto _ : state) {
    std::string assinado = ssl->Assinar(xml, "CTe", "infCte");
    benchmark::DoNotOptimize(ssl->VerificarAssinatura(assinado, msg, "infCte"));
  }
  medicao.Concluir(state);
}

// Documents per second the signer signs over about `segundos`.
double MedirAssinaturas(dfe::TSSLXmlSignLib lib, double segundos) {
  dfe::TDFeSSL& ssl = Facade(lib);
  const std::string xml = CTe();
  int n = 0;
  const double inicio = SegundosCPU();
  double decorrido = 0;
  do {
    for (int i = 0; i < 5; ++i, ++n) benchmark::DoNotOptimize(ssl.Assinar(xml, "CTe", "infCte"));
    decorrido = SegundosCPU() - inicio;
  } while (decorrido < segundos);
  return n / decorrido;
}

// The DOM-object signer against the libxml2 signer, measured right before and after it in the
// same run (the better of the two is the reference): vs_libxml2 = its rate / the libxml2 one.
void AssinarMsXml(benchmark::State& state) {
  dfe::TDFeSSL& ssl = Facade(dfe::xsMsXml);
  const std::string xml = CTe();
  benchmark::DoNotOptimize(ssl.Assinar(xml, "CTe", "infCte"));
  const double antes = MedirAssinaturas(dfe::xsLibXml2, 0.3);
  Medicao medicao;
  for (auto _ : state) benchmark::DoNotOptimize(ssl.Assinar(xml, "CTe", "infCte"));
  medicao.Concluir(state);
  const double libxml2 = std::max(antes, MedirAssinaturas(dfe::xsLibXml2, 0.3));
  state.counters["libxml2_docs_per_s"] = libxml2;
  state.counters["vs_libxml2"] = state.counters["docs_per_s"] / libxml2;
}

void Validar(benchmark::State& state, dfe::TSSLXmlSignLib lib) {
  if (!std::filesystem::exists(SchemaCTe())) {
    state.SkipWithError("official CT-e schemas not found");
    return;
  }
  dfe::TDFeSSL* ssl = &Facade(lib);
  const std::string assinado = ssl->Assinar(CTe(), "CTe", "infCte");
  std::string msg;
  if (!ssl->Validar(assinado, SchemaCTe(), msg)) state.SkipWithError(msg.c_str());
  Medicao medicao;
  for (auto _ : state) benchmark::DoNotOptimize(ssl->Validar(assinado, SchemaCTe(), msg));
  medicao.Concluir(state);
}

}  // namespace

int main(int argc, char** argv) {
  if (!PrepararPki()) {
    std::fprintf(stderr, "could not make the test PKI with the openssl command\n");
    return 1;
  }
  crypto::IniciarOpenSSL();
  if (FILE* f = std::fopen((gPki + "/ee.key").c_str(), "r")) {
    gChave = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    std::fclose(f);
  }
  if (gChave == nullptr) {
    std::fprintf(stderr, "could not read the test key\n");
    return 1;
  }

  benchmark::RegisterBenchmark("RawRsa2048Sign", RsaBruto)->Iterations(1);
  for (auto [lib, nome] :
       {std::pair{dfe::xsLibXml2, "LibXml2"}, std::pair{dfe::xsXmlSec, "XmlSec"}}) {
    std::string n = nome;
    benchmark::RegisterBenchmark(("Sign/" + n).c_str(), Assinar, lib);
    benchmark::RegisterBenchmark(("Verify/" + n).c_str(), Verificar, lib);
    benchmark::RegisterBenchmark(("SignThenVerify/" + n).c_str(), AssinarEVerificar, lib);
    benchmark::RegisterBenchmark(("Validate/" + n).c_str(), Validar, lib);
  }
  benchmark::RegisterBenchmark("Sign/MsXml", AssinarMsXml);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  EVP_PKEY_free(gChave);
  return 0;
}
