// HTTP request handles shaped like the Windows Internet calls (session, connection, request,
// options, headers, send, read, status query, thread's last error), carried out by libcurl.
//
// The exchange runs when the request is sent (SendRequest, or ReceiveResponse after
// StartRequest/WriteData): the whole answer is read then, and ReadData serves it in pieces.
// Every call returns false on failure and leaves a Windows Internet error code (12xxx) as the
// calling thread's last error (LastError); a call that succeeds leaves it alone.
//
// What the layer decides:
// - No proxy comes from the environment (http_proxy, no_proxy, ...): only the session's own.
// - Proxy credentials go to the proxy alone, never to the server.
// - The server's certificate is NOT checked (neither its issuer nor its name nor its dates):
//   the callers ask to ignore every certificate error, and so does the layer.
// - A client certificate is an OpenSSL certificate and key (a key that signs where it lives,
//   such as a token key, works the same way), put into the TLS context of each request; the
//   caller keeps ownership and keeps them alive until the request is sent.
// - No connection is reused: each request connects, exchanges and closes.
// - An answer above kMaxResposta bytes fails the send with kRespostaGrande; a header line
//   above the transport's own bound (100 KB), or header lines above it together, fail it with
//   kCabecalhoGrande.
// - The session's time-outs bound the whole exchange, not only silence: connecting, sending and
//   the answer together end after the largest of them (kTimeout), however slowly the server
//   keeps sending.
//
// Handles may be used from any thread, one thread at a time each.
#pragma once

#include <openssl/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace net {

// Codes of the thread's last error.
namespace erro {
constexpr uint32_t kNenhum = 0;
constexpr uint32_t kParametroInvalido = 87;
constexpr uint32_t kRespostaGrande = 223;  // answer above kMaxResposta
constexpr uint32_t kTimeout = 12002;
constexpr uint32_t kFalhaInterna = 12004;
constexpr uint32_t kUrlInvalida = 12005;
constexpr uint32_t kEsquemaDesconhecido = 12006;
constexpr uint32_t kNomeNaoResolvido = 12007;
constexpr uint32_t kOpcaoInvalida = 12009;
constexpr uint32_t kHandleErrado = 12018;
constexpr uint32_t kFalhaConexao = 12029;
constexpr uint32_t kConexaoAbortada = 12030;
constexpr uint32_t kConexaoRedefinida = 12031;
constexpr uint32_t kCabecalhoAusente = 12150;
constexpr uint32_t kCanalSeguro = 12157;
constexpr uint32_t kCabecalhoGrande = 12183;     // a header line above the transport's bound
constexpr uint32_t kCertificadoCliente = 12185;  // client certificate without a usable key
constexpr uint32_t kChavePrivada = 12186;
}  // namespace erro

// A fixed, generous bound: real answers are a few kilobytes to a few megabytes.
constexpr size_t kMaxResposta = 64u * 1024 * 1024;

uint32_t LastError();
void SetLastError(uint32_t codigo);

// The text the platform keeps for a code of this layer that callers have no text of their own
// for; empty for the others.
std::string TextoDoErro(uint32_t codigo);

// Secure protocol flags, as the Windows HTTP services number them.
namespace protocolo {
constexpr uint32_t kSSL2 = 0x08;
constexpr uint32_t kSSL3 = 0x20;
constexpr uint32_t kTLS1 = 0x80;
constexpr uint32_t kTLS1_1 = 0x200;
constexpr uint32_t kTLS1_2 = 0x800;
constexpr uint32_t kTLS1_3 = 0x2000;
// Every version the TLS library here allows.
constexpr uint32_t kTodos = kSSL2 | kSSL3 | kTLS1 | kTLS1_1 | kTLS1_2 | kTLS1_3;
}  // namespace protocolo

// The client certificate of a request: not owned.
struct TCertificadoCliente {
  X509* certificado = nullptr;
  EVP_PKEY* chave = nullptr;
  std::vector<X509*> cadeia;  // other certificates sent after it
};

// An address split as the HTTP clients here rely on: the scheme defaults to "http"; the port is
// the one written, else "443" for HTTPS (compared without case), else "80"; the host defaults
// to "localhost"; the host part ends at the first "/", "?" or "#" and the path is everything
// from there ("/" put before a query or fragment; "/" alone when there is nothing), query
// included; a user and password written in the address are dropped. Any scheme is kept
// as written: callers refuse the address unless EsquemaConhecido holds.
struct TPartesURL {
  std::string protocolo, host, porta, caminho;
  bool Seguro() const;  // the scheme is HTTPS
  // The scheme is HTTP or HTTPS (compared without case): nothing else may be sent, least of all
  // as plain HTTP.
  bool EsquemaConhecido() const;
  // The port as a number; false when it is none (not digits, 0, above 65535).
  bool PortaNumerica(uint16_t& porta) const;
  // "host" or "host:port" when the port is not the scheme's default one, as the Host header
  // carries it: an IPv6 address in brackets ("[::1]:9000").
  std::string HostComPorta() const;
};
TPartesURL SepararURL(std::string_view url);

// The current user's proxy configuration; there is none here (true, with an empty proxy).
bool LerProxyDoUsuario(std::string& proxy);

// The session ("Internet handle"): agent name, proxy and time-outs shared by its requests.
class TSessao {
 public:
  // proxy: "host" or "host:port"; empty for a direct connection.
  TSessao(std::string agente, std::string proxy);
  const std::string& Agente() const { return agente_; }
  const std::string& Proxy() const { return proxy_; }

  // Milliseconds; 0 keeps the layer's own (60 s to connect, 30 s without any data). The whole
  // exchange ends after the largest of them (TimeoutTotal).
  void DefinirTimeouts(int resolver, int conectar, int enviar, int receber);
  // Flags of `protocolo`; false (kOpcaoInvalida) when none is known. Default: kTodos.
  bool DefinirProtocolos(uint32_t flags);

  int TimeoutConexao() const { return conectar_; }
  int TimeoutDados() const;
  int TimeoutTotal() const;
  uint32_t Protocolos() const { return protocolos_; }

 private:
  std::string agente_, proxy_;
  int conectar_ = 0, enviar_ = 0, receber_ = 0;
  uint32_t protocolos_ = protocolo::kTodos;
};

// The connection: server host and port. Nothing connects before a request is sent.
class TConexao {
 public:
  TConexao(const TSessao& sessao, std::string host, uint16_t porta);
  const TSessao& Sessao() const { return sessao_; }
  const std::string& Host() const { return host_; }
  uint16_t Porta() const { return porta_; }

 private:
  const TSessao& sessao_;
  std::string host_;
  uint16_t porta_;
};

// Security flags a request may be asked to ignore (kept and reported back; the layer never
// checks the server's certificate whatever they say).
namespace seguranca {
constexpr uint32_t kIgnorarRevogacao = 0x80;
constexpr uint32_t kIgnorarCAdesconhecida = 0x100;
constexpr uint32_t kIgnorarNome = 0x1000;
constexpr uint32_t kIgnorarData = 0x2000;
}  // namespace seguranca

class TRequisicao {
 public:
  // caminho: the object path with its query ("/ws/x.asmx?wsdl"). seguro: HTTPS.
  TRequisicao(const TConexao& conexao, std::string verbo, std::string caminho, bool seguro);
  ~TRequisicao();
  TRequisicao(const TRequisicao&) = delete;
  TRequisicao& operator=(const TRequisicao&) = delete;

  // Null: none. Only for HTTPS; false (kOpcaoInvalida) over plain HTTP.
  bool DefinirCertificado(const TCertificadoCliente* certificado);
  uint32_t FlagsSeguranca() const { return flagsSeguranca_; }
  void DefinirFlagsSeguranca(uint32_t flags) { flagsSeguranca_ = flags; }
  // Bound of the answer body (kMaxResposta unless a test wants a smaller one).
  void DefinirLimiteResposta(size_t limite) { limite_ = limite; }
  // Credentials for the session's proxy; they never reach the server.
  void DefinirUsuarioProxy(std::string usuario) { usuarioProxy_ = std::move(usuario); }
  void DefinirSenhaProxy(std::string senha) { senhaProxy_ = std::move(senha); }

  // A block of "Name: value" lines ended by CR LF (the last break may be missing). Adding keeps
  // a header of the same name already there; replacing puts the new value in its place.
  // False (kParametroInvalido) for a line without a name.
  bool AdicionarCabecalhos(std::string_view bloco, bool substituir);

  // Sends `corpo` (bytes) and reads the whole answer.
  bool Enviar(std::string_view corpo);
  // The same in three steps: the length announced, the body written in pieces, then the
  // exchange; false (kParametroInvalido) when the pieces do not add up to the length.
  bool IniciarEnvio(size_t tamanhoTotal);
  bool EscreverDados(std::string_view dados);
  bool ReceberResposta();

  // Up to `tamanho` bytes of the answer body; 0 at its end. False before an answer.
  bool LerDados(char* destino, size_t tamanho, size_t& lidos);
  // False (kCabecalhoAusente) before an answer.
  bool CodigoStatus(uint32_t& codigo) const;
  // The answer's Content-Type; empty when it had none.
  const std::string& TipoConteudo() const { return tipoConteudo_; }

 private:
  bool Executar();

  const TConexao& conexao_;
  std::string verbo_, caminho_;
  bool seguro_;
  const TCertificadoCliente* certificado_ = nullptr;
  uint32_t flagsSeguranca_ = 0;
  std::string usuarioProxy_, senhaProxy_;
  std::vector<std::pair<std::string, std::string>> cabecalhos_;
  std::string corpo_;
  size_t anunciado_ = 0;
  size_t limite_ = kMaxResposta;
  bool iniciado_ = false;
  bool respondida_ = false;
  uint32_t status_ = 0;
  std::string tipoConteudo_;
  std::string resposta_;
  size_t lido_ = 0;
};

// Whether the loaded TLS library still exports the protocol method function of that name
// ("TLSv1_2_method", "SSLv3_method", ...).
bool TemMetodoTLS(const char* nome);
// The loaded TLS library's version text ("OpenSSL 3.0.x ...").
std::string VersaoTLS();

}  // namespace net
