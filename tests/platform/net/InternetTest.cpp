// The HTTP request handles against the python HTTPS test server.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/crypto/Pkcs12.h"
#include "platform/net/Internet.h"
#include "tests/support/HttpsServer.h"

namespace net {
namespace {

using testsupport::HttpsServer;
using testsupport::JsonQuote;
using testsupport::TestPki;
using testsupport::TestPkiServerOptions;

// Owns the client key and certificate read from cli.pfx. cliente only borrows raw pointers from
// the two smart pointers, so the object has to outlive every request that is given &cliente.
struct Certificado {
  crypto::ChavePtr chave;
  crypto::X509Ptr x509;
  TCertificadoCliente cliente;
  Certificado() {
    // An EXPECT, because the ASSERT macros return from the function and do not compile in a
    // constructor.
    EXPECT_EQ(crypto::LerPKCS12(testsupport::ReadFile(TestPki() / "cli.pfx"), "senha", chave, x509),
              crypto::TResultadoPKCS12::Lido);
    cliente.certificado = x509.get();
    cliente.chave = chave.get();
  }
};

// What one call of Postar gave. When the send fails, status, corpo and tipo keep their defaults
// and only erro says why.
struct Resultado {
  bool enviado = false;
  uint32_t erro = 0;
  uint32_t status = 0;
  std::string corpo;
  std::string tipo;
};

// The settings of one request. The defaults describe a direct TLS post with the client
// certificate, so a test changes only the fields it is about.
struct Pedido {
  std::string proxy, usuarioProxy, senhaProxy;
  uint32_t protocolos = protocolo::kTodos;
  // Zero leaves the session's own time-outs in place, as Postar then skips DefinirTimeouts.
  int timeout = 0;
  bool certificado = true;
  std::string cabecalhos;
  std::string caminho = "/ws/Servico.asmx?op=1";
  size_t limite = kMaxResposta;
};

// Builds a session, a connection and a request from scratch on each call, so no setting carries
// over from one call to the next. Each object is made from the one before it, and the settings go
// in before Enviar.
Resultado Postar(int porta, const std::string& corpo, const Pedido& p = {}) {
  // Static, so the PKCS#12 file is read once and the pointers handed to DefinirCertificado outlive
  // each request.
  static Certificado cert;
  TSessao sessao("Teste/1.0", p.proxy);
  if (p.timeout > 0) sessao.DefinirTimeouts(p.timeout, p.timeout, p.timeout, p.timeout);
  EXPECT_TRUE(sessao.DefinirProtocolos(p.protocolos));
  TConexao conexao(sessao, "127.0.0.1", static_cast<uint16_t>(porta));
  TRequisicao req(conexao, "POST", p.caminho, true);
  if (p.certificado) {
    EXPECT_TRUE(req.DefinirCertificado(&cert.cliente));
  }
  EXPECT_TRUE(req.AdicionarCabecalhos(p.cabecalhos, false));
  req.DefinirLimiteResposta(p.limite);
  req.DefinirUsuarioProxy(p.usuarioProxy);
  req.DefinirSenhaProxy(p.senhaProxy);
  Resultado r;
  // Cleared first, because a send that works leaves the last error alone; without this an older
  // failure would show up in erro.
  SetLastError(0);
  r.enviado = req.Enviar(corpo);
  // Taken straight after Enviar, before another call can change it.
  r.erro = LastError();
  if (!r.enviado) return r;
  EXPECT_TRUE(req.CodigoStatus(r.status));
  char buf[7];  // small pieces: the reads must add up
  // LerDados reports the size of each piece here, and zero bytes mark the end. An answer of 10,012
  // bytes takes at least 1,431 reads of 7.
  size_t n = 0;
  while (req.LerDados(buf, sizeof buf, n) && n > 0) r.corpo.append(buf, n);
  r.tipo = req.TipoConteudo();
  return r;
}

// Returns a loopback port with no listener. The zeroed sin_port lets the kernel choose a free
// port, getsockname tells which one, and the socket is closed without ever listening, so a
// connection there is refused.
int PortaFechada() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

TEST(Internet, PostsWithClientCertificateAndReadsTheWholeAnswer) {
  HttpsServer server(TestPkiServerOptions(
      {R"({"status": 500, "echo": true, "content_type": "application/soap+xml"})"}));
  // The explicit length of 12 keeps the bytes after the NUL, where a plain C string would end. The
  // bytes that are not ASCII show that the body travels unchanged in both directions.
  std::string corpo("<x>\xC3\xA7\x00\xFF\r\n</x>", 12);
  corpo += std::string(10000, 'a');  // more than one read
  Pedido p;
  p.cabecalhos = "Host: exemplo:8443\r\nContent-Type: text/xml; charset=utf-8\r\nSOAPAction: \"a\"";
  const Resultado r = Postar(server.Port(), corpo, p);
  ASSERT_TRUE(r.enviado) << r.erro;
  EXPECT_EQ(r.erro, 0u);
  EXPECT_EQ(r.status, 500u);  // a status is no failure here
  EXPECT_EQ(r.corpo, corpo);
  EXPECT_EQ(r.tipo, "application/soap+xml");

  const auto reqs = server.Requests(1);
  // An ASSERT, since the lines below index reqs[0].
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].path, "/ws/Servico.asmx?op=1");
  EXPECT_EQ(reqs[0].body, corpo);
  EXPECT_EQ(reqs[0].Header("Host"), "exemplo:8443");
  EXPECT_EQ(reqs[0].Header("Content-Type"), "text/xml; charset=utf-8");
  EXPECT_EQ(reqs[0].Header("SOAPAction"), "\"a\"");
  EXPECT_EQ(reqs[0].Header("User-Agent"), "Teste/1.0");
  // Neither header was in cabecalhos, so the request must not add them on its own.
  EXPECT_EQ(reqs[0].HeaderCount("Accept"), 0u);
  EXPECT_EQ(reqs[0].HeaderCount("Expect"), 0u);
  EXPECT_TRUE(reqs[0].clientCert);
  EXPECT_EQ(reqs[0].certSerial, "1234");
  EXPECT_EQ(reqs[0].tlsVersion, "TLSv1.3");
}

// The server hands out its answers in order, one for each request that reaches it, so the first
// five cases must stay in the order of the list. The closed port and the request without a
// certificate use up none, which leaves "ok" for the last call.
TEST(Internet, FailuresGiveTheInternetErrorCodes) {
  HttpsServer server(TestPkiServerOptions(
      {R"({"delay": 3})", R"({"drop": true})", R"({"body": "0123456789", "truncate": 3})",
       R"({"body_size": 1001})", R"({"body_size": 1001, "chunked": true})", R"({"body": "ok"})"}));
  Pedido lento;
  lento.timeout = 400;
  Pedido pequeno;
  // One byte less than the 1001 the server sends. With a length given the excess can be seen at
  // once; the chunked answer has none, so the bytes must be counted as they arrive.
  pequeno.limite = 1000;
  Pedido semCertificado;
  semCertificado.certificado = false;
  struct Caso {
    const char* nome;
    int porta;
    Pedido pedido;
    uint32_t erro;
  } casos[] = {
      {"slower than the time-out", server.Port(), lento, erro::kTimeout},
      {"dropped without answer", server.Port(), {}, erro::kConexaoAbortada},
      {"body cut short", server.Port(), {}, erro::kConexaoAbortada},
      {"answer above the limit", server.Port(), pequeno, erro::kRespostaGrande},
      {"answer above the limit, no length given", server.Port(), pequeno, erro::kRespostaGrande},
      {"nobody listening", PortaFechada(), {}, erro::kFalhaConexao},
  };
  for (const Caso& c : casos) {
    const Resultado r = Postar(c.porta, "x", c.pedido);
    // Even a body cut short or too long makes Enviar itself fail, so success means that the whole
    // answer is already in.
    EXPECT_FALSE(r.enviado) << c.nome;
    EXPECT_EQ(r.erro, c.erro) << c.nome;
    EXPECT_EQ(r.corpo, "") << c.nome;
  }
  const Resultado r = Postar(server.Port(), "x", semCertificado);
  EXPECT_FALSE(r.enviado);
  // In TLS 1.3 the client can finish its side of the handshake before the server rejects the
  // missing certificate, so the refusal may surface as a TLS failure or as a closed connection.
  EXPECT_TRUE(r.erro == erro::kConexaoAbortada || r.erro == erro::kCanalSeguro) << r.erro;
  EXPECT_EQ(Postar(server.Port(), "x").corpo, "ok");  // the server is still fine
  EXPECT_NE(TextoDoErro(erro::kRespostaGrande).find("64 MiB"), std::string::npos);
}

TEST(Internet, ProtocolFlagsBoundTheTlsVersion) {
  HttpsServer server(TestPkiServerOptions());
  struct Caso {
    uint32_t flags;
    const char* versao;  // empty: refused before connecting
  } casos[] = {{protocolo::kTodos, "TLSv1.3"},
               {protocolo::kTLS1_2, "TLSv1.2"},
               {protocolo::kTLS1 | protocolo::kTLS1_1 | protocolo::kTLS1_2, "TLSv1.2"},
               {protocolo::kSSL3, ""},
               {protocolo::kSSL2 | protocolo::kSSL3, ""}};
  // Refused cases never reach the server as requests, so the expected count rises only after a
  // send that went through.
  size_t aceitos = 0;
  for (const Caso& c : casos) {
    Pedido p;
    p.protocolos = c.flags;
    const Resultado r = Postar(server.Port(), "x", p);
    EXPECT_EQ(r.enviado, *c.versao != 0) << c.flags;
    if (!r.enviado) {
      EXPECT_EQ(r.erro, erro::kCanalSeguro);
      continue;
    }
    const auto reqs = server.Requests(++aceitos);
    ASSERT_EQ(reqs.size(), aceitos);
    EXPECT_EQ(reqs.back().tlsVersion, c.versao) << c.flags;
  }
  TSessao s("a", "");
  // A value outside the known flags is turned down right away, unlike the SSL flags above.
  EXPECT_FALSE(s.DefinirProtocolos(0x4));
  EXPECT_EQ(LastError(), erro::kOpcaoInvalida);
}

// Each variable points at a port where nobody listens, so a request that obeyed one of them would
// fail to connect.
TEST(Internet, ProxyOfTheEnvironmentIsNeverUsed) {
  HttpsServer server(TestPkiServerOptions());
  const std::string falso = "http://127.0.0.1:" + std::to_string(PortaFechada());
  for (const char* v : {"https_proxy", "HTTPS_PROXY", "http_proxy", "all_proxy", "ALL_PROXY"})
    setenv(v, falso.c_str(), 1);
  const Resultado r = Postar(server.Port(), "x");
  for (const char* v : {"https_proxy", "HTTPS_PROXY", "http_proxy", "all_proxy", "ALL_PROXY"})
    unsetenv(v);
  EXPECT_TRUE(r.enviado) << r.erro;
  // Starts non-empty to prove that LerProxyDoUsuario overwrites it when there is no proxy.
  std::string proxy = "x";
  EXPECT_TRUE(LerProxyDoUsuario(proxy));
  EXPECT_EQ(proxy, "");
}

// The proxy's own records show that it got the credentials; the server's view of the request shows
// that they went no further.
TEST(Internet, ProxyCredentialsReachTheProxyOnly) {
  HttpsServer server(TestPkiServerOptions({R"({"body": "ok"})"}));
  testsupport::ConnectProxy proxy("ana:segredo");
  Pedido p;
  p.proxy = "127.0.0.1:" + std::to_string(proxy.Port());
  p.usuarioProxy = "ana";
  p.senhaProxy = "segredo";
  const Resultado r = Postar(server.Port(), "x", p);
  ASSERT_TRUE(r.enviado) << r.erro;
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.corpo, "ok");
  const auto reqs = server.Requests(1);
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].HeaderCount("Proxy-Authorization"), 0u);
  EXPECT_EQ(reqs[0].HeaderCount("Authorization"), 0u);
  EXPECT_TRUE(reqs[0].clientCert);  // the tunnel carries the client certificate too
  // One accepted record with the right user and target is enough; a refused one beside it does no
  // harm.
  bool aceito = false;
  for (const auto& j : proxy.Records(1))
    aceito = aceito || (j["accepted"].boolean && j["user"].text == "ana" &&
                        j["target"].text == "127.0.0.1:" + std::to_string(server.Port()));
  EXPECT_TRUE(aceito);

  // Without the credentials the proxy's refusal is the answer.
  p.usuarioProxy = p.senhaProxy = "";
  const Resultado recusado = Postar(server.Port(), "x", p);
  ASSERT_TRUE(recusado.enviado) << recusado.erro;
  // The proxy's 407 comes back as an ordinary status with enviado true, just as the server's 500
  // does in the first test.
  EXPECT_EQ(recusado.status, 407u);
  EXPECT_EQ(recusado.corpo, "");
  // Still the one request from before: nothing passed the proxy this time.
  EXPECT_EQ(server.Requests().size(), 1u);
}

TEST(Internet, HeadersAndStepwiseSend) {
  testsupport::HttpsServerOptions o;
  o.plain = true;
  o.answers = {R"({"echo": true})"};
  HttpsServer server(o);
  TSessao sessao("a", "");
  TConexao conexao(sessao, "127.0.0.1", static_cast<uint16_t>(server.Port()));
  // The path has no leading slash; the request line must gain one, as the check on reqs[0].path
  // shows.
  TRequisicao req(conexao, "POST", "sem-barra", false);
  Certificado cert;
  EXPECT_FALSE(req.DefinirCertificado(&cert.cliente));  // plain HTTP takes none
  // With false, a name already present keeps its first value; with true, the new value wins. Names
  // match whatever their case, and the last line may lack its CRLF.
  EXPECT_TRUE(req.AdicionarCabecalhos("Content-Type: a\r\nX-Um: 1\r\n", false));
  EXPECT_TRUE(req.AdicionarCabecalhos("content-type: b\r\nX-Dois: 2", false));  // kept: a
  EXPECT_TRUE(req.AdicionarCabecalhos("X-UM: 3\r\n", true));                    // replaced
  EXPECT_FALSE(req.AdicionarCabecalhos("sem dois pontos\r\n", false));
  EXPECT_EQ(LastError(), erro::kParametroInvalido);
  uint32_t status = 0;
  // There is no status to read until an answer has been received.
  EXPECT_FALSE(req.CodigoStatus(status));
  EXPECT_EQ(LastError(), erro::kCabecalhoAusente);

  // Announces a body of exactly 5 bytes. "ab" and "cde" fill it, so "f" is refused, and the answer
  // can be asked for only once all 5 are written. The refused calls do not spoil the request.
  EXPECT_TRUE(req.IniciarEnvio(5));
  EXPECT_TRUE(req.EscreverDados("ab"));
  EXPECT_FALSE(req.ReceberResposta());  // 2 of 5 bytes
  EXPECT_TRUE(req.EscreverDados("cde"));
  EXPECT_FALSE(req.EscreverDados("f"));
  SetLastError(77);
  ASSERT_TRUE(req.ReceberResposta());
  EXPECT_EQ(LastError(), 77u);  // success leaves the last error alone
  const auto reqs = server.Requests(1);
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].path, "/sem-barra");
  EXPECT_EQ(reqs[0].body, "abcde");
  EXPECT_EQ(reqs[0].Header("Content-Type"), "a");
  EXPECT_EQ(reqs[0].Header("X-Um"), "3");
  EXPECT_EQ(reqs[0].Header("X-Dois"), "2");
  EXPECT_EQ(reqs[0].tlsVersion, "");
}

TEST(Internet, TlsLibraryMethods) {
  EXPECT_TRUE(TemMetodoTLS("TLS_method"));
  EXPECT_FALSE(TemMetodoTLS("SSLv2_method"));
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(VersaoTLS().rfind("OpenSSL ", 0), 0u);
}

}  // namespace
}  // namespace net
