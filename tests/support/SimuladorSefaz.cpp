/*
 * Runs a simulator script as an HTTPS server for tests and steers it over a second, plain HTTP
 * port. The constructor issues a listener certificate from the caller's CA, starts the script
 * through HttpsServer and then reads the control port from a file in the scratch folder. Controlar
 * sends commands to that port, while Registro reads the records from another file in the same
 * folder. GravarIniServicos writes a service table whose addresses all lead to the running
 * listener.
 */
#include "tests/support/SimuladorSefaz.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <thread>

namespace testsupport {

namespace {

// Every key of the table: the CT-e services in both layout versions, the registry (NF-e layout
// 2.00) and the distribution (1.00).
const std::vector<std::string>& ChavesDeServico() {
  // Nine services in two versions give 18 keys, and the two single-version ones make 20. The list
  // is built once, on first use.
  static const std::vector<std::string> chaves = [] {
    std::vector<std::string> c;
    for (const char* s : {"CTeRecepcao", "CTeRetRecepcao", "CTeCancelamento", "CTeInutilizacao",
                          "CTeConsultaProtocolo", "CTeStatusServico", "RecepcaoEvento",
                          "RecepcaoEventoAN", "CTeRecepcaoOS"})
      for (const char* v : {"2.00", "3.00"}) c.push_back(std::string(s) + "_" + v);
    c.push_back("CTeConsultaCadastro_2.00");
    c.push_back("CTeDistribuicaoDFe_1.00");
    return c;
  }();
  return chaves;
}

// The address of a key: the service name is the key up to its version.
std::string Servico(const std::string& chave) {
  // "CTeRecepcao_2.00" and "CTeRecepcao_3.00" both give "CTeRecepcao", so the two versions share
  // one address.
  return chave.substr(0, chave.rfind('_'));
}

// One plain HTTP/1.0 exchange with 127.0.0.1; the status and the body.
std::pair<int, std::string> Http(int porta, const std::string& metodo, const std::string& caminho,
                                 const std::string& corpo) {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) throw std::runtime_error("SimuladorSefaz: no socket");
  // Each blocking send or receive gives up after ten seconds, so a silent control channel cannot
  // hang the test.
  timeval limite{10, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limite, sizeof limite);
  setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &limite, sizeof limite);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(porta));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string resposta;
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    const std::string pedido = metodo + " " + caminho +
                               " HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                               "Content-Length: " +
                               std::to_string(corpo.size()) + "\r\n\r\n" + corpo;
    size_t enviado = 0;
    // send may take only part of the request, so the loop goes on from the first byte not yet
    // sent.
    while (enviado < pedido.size()) {
      const ssize_t n = send(s, pedido.data() + enviado, pedido.size() - enviado, MSG_NOSIGNAL);
      if (n <= 0) break;
      enviado += static_cast<size_t>(n);
    }
    char buf[4096];
    // The answer has no length check: it is read until the peer closes the connection, or until an
    // error or the time limit ends the loop.
    for (ssize_t n; (n = recv(s, buf, sizeof buf, 0)) > 0;) resposta.append(buf, size_t(n));
  }
  close(s);
  const size_t fimCabecalho = resposta.find("\r\n\r\n");
  const size_t espaco = resposta.find(' ');
  if (fimCabecalho == std::string::npos || espaco == std::string::npos)
    throw std::runtime_error("SimuladorSefaz: no answer from the control channel");
  // In "HTTP/1.0 200 OK" the number after the first space is 200, and atoi stops at the next
  // space. The body starts four bytes on, past the blank line that ends the headers.
  return {std::atoi(resposta.c_str() + espaco + 1), resposta.substr(fimCabecalho + 4)};
}

}  // namespace

std::string SimuladorSefazScript() {
  return std::string(TRELM_SUPPORT_DIR) + "/sefaz_simulador.py";
}

SimuladorSefaz::SimuladorSefaz(const SimuladorSefazOpcoes& o) : pastaTexto_(pasta_.Path()) {
  // An EC key is made in milliseconds, and the listener's certificate is the CA's own issue.
  const CommandResult r =
      RunCommand("cd " + Quote(pastaTexto_) +
                     " && export OPENSSL_CONF=/dev/null && "
                     "openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
                     "-keyout srv.key -out srv.csr -subj /CN=127.0.0.1 && "
                     "printf 'subjectAltName=IP:127.0.0.1\\n' > srv.ext && "
                     "openssl x509 -req -in srv.csr -CA " +
                     Quote(o.caCert) + " -CAkey " + Quote(o.caKey) +
                     " -set_serial 0x5e4a -days 30 -extfile srv.ext -out srv.crt",
                 Stderr::Merge);
  if (r.status != 0) throw std::runtime_error("SimuladorSefaz: certificate: " + r.output);

  HttpsServerOptions h;
  h.cert = pasta_ / "srv.crt";
  h.key = pasta_ / "srv.key";
  h.ca = o.caCert;
  h.program = SimuladorSefazScript();
  h.extraArgs = {"--pasta", pastaTexto_, "--schemas", o.schemas};
  servidor_ = std::make_unique<HttpsServer>(h);
  // The control port is written before the listener announces its own.
  const std::string porta = ReadFile(pasta_ / "controle.porta");
  portaControle_ = std::atoi(porta.c_str());
  // atoi gives 0 for empty or non-numeric text, so this also catches a file without a usable
  // number.
  if (portaControle_ <= 0) throw std::runtime_error("SimuladorSefaz: no control port");
}

SimuladorSefaz::~SimuladorSefaz() {
  // The program goes before its folder.
  servidor_.reset();
}

const std::string& SimuladorSefaz::Pasta() const {
  return pastaTexto_;
}

std::string SimuladorSefaz::Url(const std::string& servico) const {
  return servidor_->Url("/ws/" + servico);
}

// Two models, 32 places and two environments make 128 sections, such as [CTe_SP_H], each with the
// same 20 keys. The addresses contain the listener's port, so the table is valid only for this
// running instance.
std::string SimuladorSefaz::GravarIniServicos() const {
  static const char* const kLugares[] = {
      "AC", "AL", "AM", "AP", "BA", "CE",   "DF",     "ES",     "GO",     "MA", "MG",
      "MS", "MT", "PA", "PB", "PE", "PI",   "PR",     "RJ",     "RN",     "RO", "RR",
      "RS", "SC", "SE", "SP", "TO", "SVRS", "SVC-RS", "SVC-SP", "SVC-AN", "AN"};
  std::string ini;
  for (const char* modelo : {"CTe", "CTeOS"})
    for (const char* lugar : kLugares)
      for (const char* ambiente : {"P", "H"}) {
        ini += std::string("[") + modelo + "_" + lugar + "_" + ambiente + "]\n";
        for (const std::string& chave : ChavesDeServico())
          ini += chave + "=" + Url(Servico(chave)) + "\n";
        ini += "\n";
      }
  const std::string caminho = pasta_ / "ZefoCTeServicos.ini";
  WriteFile(caminho, ini);
  return caminho;
}

Json SimuladorSefaz::Controlar(const std::string& caminho, const std::string& json) const {
  // An empty `json` means a GET without a body; any other text is sent as a POST.
  const auto [status, corpo] = Http(portaControle_, json.empty() ? "GET" : "POST", caminho, json);
  if (status != 200)
    throw std::runtime_error("SimuladorSefaz: control " + caminho + ": " + std::to_string(status) +
                             " " + corpo);
  return ParseJson(corpo);
}

std::vector<Json> SimuladorSefaz::Registro(size_t peloMenos,
                                           std::chrono::milliseconds espera) const {
  // The whole file is read and parsed again every 10 ms until it holds enough records. At the
  // deadline the result may hold fewer than `peloMenos`, so callers must check its size; with 0 it
  // returns after one reading.
  const auto ate = std::chrono::steady_clock::now() + espera;
  for (;;) {
    std::vector<Json> saida;
    const std::string texto = ReadFile(pasta_ / "registro.jsonl");
    size_t i = 0;
    // Only whole lines: the last one may still be being written.
    for (size_t j; (j = texto.find('\n', i)) != std::string::npos; i = j + 1)
      if (j > i) saida.push_back(ParseJson(std::string_view(texto).substr(i, j - i)));
    if (saida.size() >= peloMenos || std::chrono::steady_clock::now() >= ate) return saida;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace testsupport
