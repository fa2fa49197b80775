// The tax-authority simulator (sefaz_simulador.py) for the tests of the CT-e web services: one
// per test, on the HTTPS test server's listener (127.0.0.1, ephemeral port, TLS 1.2+, client
// certificate required), started through LocalServer and stopped by its process id with the
// object, also when the test fails.
//
// Its server certificate is made at start in the object's own folder, issued by the CA the
// caller names (the one that issued the client certificates), so a client may check it.
// The object is used from the test's own thread.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/HttpsServer.h"
#include "tests/support/TestSupport.h"

namespace testsupport {

struct SimuladorSefazOpcoes {
  // CA (certificate and key, PEM) that issued the client and signing certificates.
  std::string caCert, caKey;
  // The official schema package (PL_CTe_300a).
  std::string schemas;
};

class SimuladorSefaz {
 public:
  // Throws std::runtime_error when the certificate cannot be made or the program does not
  // start.
  explicit SimuladorSefaz(const SimuladorSefazOpcoes& opcoes);
  ~SimuladorSefaz();
  SimuladorSefaz(const SimuladorSefaz&) = delete;
  SimuladorSefaz& operator=(const SimuladorSefaz&) = delete;

  int Porta() const { return servidor_->Port(); }
  // "https://127.0.0.1:<port>/ws/<service name>"
  std::string Url(const std::string& servico) const;

  // Writes a service-address table in which every section (both models, every state, the
  // contingency and national sections, both environments) points every service here; returns
  // its path, inside the object's folder.
  std::string GravarIniServicos() const;

  // A request to the control channel: POST of `json` (GET when empty) to `caminho` ("/estado",
  // "/falhas"); the answer parsed. Throws std::runtime_error unless the answer is 200.
  Json Controlar(const std::string& caminho, const std::string& json = "") const;

  // The simulator's decisions, one per request (service, result, cStat, rejection and its
  // detail), waiting up to `espera` until there are at least `peloMenos`.
  std::vector<Json> Registro(size_t peloMenos = 0,
                             std::chrono::milliseconds espera = std::chrono::seconds(10)) const;

  HttpsServer& Servidor() { return *servidor_; }
  const std::string& Pasta() const;

 private:
  ScratchDir pasta_;
  std::string pastaTexto_;
  std::unique_ptr<HttpsServer> servidor_;
  int portaControle_ = 0;
};

// Path of the simulator program.
std::string SimuladorSefazScript();

}  // namespace testsupport
