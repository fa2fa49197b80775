// The four HTTP back ends against a server that trickles, stalls or floods on purpose: each post
// ends within the time-out plus a small margin and says what happened.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "dfe/DFeHttp.h"
#include "dfe/DFeSSL.h"
#include "fiscal/DFeException.h"
#include "tests/dfe/TestSupport.h"
#include "tests/support/HostileServer.h"

namespace dfe {
namespace {

using testsupport::HostileServer;
using testsupport::HostileServerOptions;

struct Escolha {
  TSSLHttpLib lib;
  const char* nome;
};

const Escolha kEscolhas[] = {
    {httpWinINet, "WinINet"},
    {httpWinHttp, "WinHttp"},
    {httpIndy, "Indy"},
    {httpOpenSSL, "OpenSSL"},
};

HostileServerOptions Hostil(const std::string& modo, double intervalo = 1.0) {
  HostileServerOptions o;
  o.mode = modo;
  o.cert = teste::ArquivoPki("ee_outro.crt");
  o.key = teste::ArquivoPki("outro.key");
  o.interval = intervalo;
  return o;
}

std::unique_ptr<TDFeSSL> Facade(TSSLHttpLib lib, int timeout) {
  auto ssl = std::make_unique<TDFeSSL>();
  ssl->SetSSLCryptLib(cryOpenSSL);
  ssl->SetArquivoPFX(teste::ArquivoPki("ee_cn_aes.pfx"));
  ssl->SetSenha("senha123");
  ssl->SetSSLHttpLib(lib);
  ssl->SetUseCertificateHTTP(false);
  ssl->SetTimeOut(timeout);
  return ssl;
}

struct Resultado {
  std::string erro;  // empty when nothing was raised
  std::chrono::milliseconds tempo{0};
};

Resultado Postar(TDFeSSL& ssl, const std::string& url) {
  Resultado r;
  const auto inicio = std::chrono::steady_clock::now();
  try {
    ssl.Enviar("<a/>", url, "x");
  } catch (const fiscal::EZefoDFeException& e) {
    r.erro = e.what();
  }
  r.tempo = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                  inicio);
  return r;
}

// One server behaviour per instance, so that ctest runs them side by side.
class TimeOutDaTroca : public testing::TestWithParam<const char*> {};

TEST_P(TimeOutDaTroca, EachChoiceEndsWithinTheTimeOutWithItsText) {
  // A byte a second never lets a per-byte idle check fire; only a bound on the whole exchange
  // ends the post, which otherwise lasts as long as the server likes (minutes). The margin
  // absorbs a sanitizer build on a loaded machine.
  constexpr int kTimeOut = 1500;
  constexpr std::chrono::milliseconds kMargem(5000);
  HostileServer servidor(Hostil(GetParam()));
  for (const Escolha& e : kEscolhas) {
    SCOPED_TRACE(e.nome);
    auto ssl = Facade(e.lib, kTimeOut);
    const Resultado r = Postar(*ssl, servidor.Url());
    EXPECT_LT(r.tempo, std::chrono::milliseconds(kTimeOut) + kMargem) << r.erro;
    EXPECT_NE(r.erro.find("TimeOut de Requisição"), std::string::npos) << r.erro;
  }
}

INSTANTIATE_TEST_SUITE_P(Hostil, TimeOutDaTroca,
                         testing::Values("body-trickle", "header-trickle", "stall-handshake"),
                         [](const testing::TestParamInfo<const char*>& i) {
                           std::string nome = i.param;
                           nome.erase(nome.find('-'), 1);
                           return nome;
                         });

TEST(ServidorHostil, FloodsSayWhatHappenedOnEveryChoice) {
  struct Caso {
    const char* modo;
    // Per choice, in the order of kEscolhas: what the message must hold.
    const char* esperado[4];
  } casos[] = {
      // A chunked answer that never stops: the 64 MiB cap.
      {"big-body",
       {"Erro Interno: 223\r\nErro HTTP: 0\r\n", "Erro Interno: 223\r\nErro HTTP: 0\r\n",
        "Erro Interno: 0\r\nErro HTTP: 0\r\n", "Erro Interno: 10055\r\nErro HTTP: 0\r\n"}},
      // A 100 MB header line.
      {"huge-header",
       {"Erro Interno: 12183\r\nErro HTTP: 0\r\n", "Erro Interno: 12183\r\nErro HTTP: 0\r\n",
        "Erro Interno: 0\r\nErro HTTP: 0\r\n", "Erro Interno: 10040\r\nErro HTTP: 0\r\n"}},
      // 100 MB of short header lines: the header as a whole is as much too large.
      {"many-headers",
       {"Erro Interno: 12183\r\nErro HTTP: 0\r\n", "Erro Interno: 12183\r\nErro HTTP: 0\r\n",
        "Erro Interno: 0\r\nErro HTTP: 0\r\n", "Erro Interno: 10040\r\nErro HTTP: 0\r\n"}},
  };
  const std::string textos[] = {"A resposta do servidor excede o limite de 64 MiB",
                                "O cabeçalho da resposta do servidor excede o limite de 100 KiB",
                                "O cabeçalho da resposta do servidor excede o limite de 100 KiB"};
  for (size_t c = 0; c < std::size(casos); ++c) {
    SCOPED_TRACE(casos[c].modo);
    HostileServer servidor(Hostil(casos[c].modo));
    for (size_t i = 0; i < std::size(kEscolhas); ++i) {
      SCOPED_TRACE(kEscolhas[i].nome);
      auto ssl = Facade(kEscolhas[i].lib, 30000);
      const Resultado r = Postar(*ssl, servidor.Url());
      EXPECT_EQ(r.erro.rfind(casos[c].esperado[i], 0), 0u) << r.erro;
      EXPECT_NE(r.erro.find(textos[c]), std::string::npos) << r.erro;
    }
  }
}

TEST(ServidorHostil, AnAnswerWithoutStatusLineIsALostConnectionNotABadAddress) {
  // Bytes that are no HTTP answer: the exchange broke down, the address was fine.
  const char* esperados[] = {
      "Erro Interno: 12030\r\nErro HTTP: 0\r\n", "Erro Interno: 12030\r\nErro HTTP: 0\r\n",
      "Erro Interno: 0\r\nErro HTTP: 0\r\n", "Erro Interno: 10054\r\nErro HTTP: 0"};
  HostileServer servidor(Hostil("no-status"));
  for (size_t i = 0; i < std::size(kEscolhas); ++i) {
    SCOPED_TRACE(kEscolhas[i].nome);
    auto ssl = Facade(kEscolhas[i].lib, 30000);
    const Resultado r = Postar(*ssl, servidor.Url());
    EXPECT_EQ(r.erro.rfind(esperados[i], 0), 0u) << r.erro;
    EXPECT_EQ(r.erro.find("12006"), std::string::npos) << r.erro;
  }
}

}  // namespace
}  // namespace dfe
