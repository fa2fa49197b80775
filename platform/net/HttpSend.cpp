/*
 * Runs one HTTP request, over TLS when the URL calls for it, and leaves the outcome in the
 * object's fields. Document carries the request body in and the response body out, so a body must
 * be set again before each call, while Headers stay until Clear. The result tells whether the
 * request went out, not what the server thought of it: a 404 returns true with ResultCode 404. On
 * false, Sock.LastError holds a socket-style code.
 */
#include "platform/net/HttpSend.h"

#include "platform/crypto/Pkcs12.h"

namespace net {

namespace {

// Several codes can share one socket code, and a code not listed becomes kNaoPronto, which
// HTTPMethod also sets for an unreadable PFX or refused protocols.
int ErroDeSocket(uint32_t codigo) {
  switch (codigo) {
    case erro::kTimeout:
      return socket_erro::kTimeout;
    case erro::kFalhaConexao:
      return socket_erro::kRecusada;
    case erro::kNomeNaoResolvido:
      return socket_erro::kHostDesconhecido;
    case erro::kConexaoAbortada:
    case erro::kConexaoRedefinida:
      return socket_erro::kRedefinida;
    case erro::kRespostaGrande:
      return socket_erro::kSemBuffer;
    case erro::kCabecalhoGrande:
      return socket_erro::kMensagemGrande;
    case erro::kUrlInvalida:
    case erro::kEsquemaDesconhecido:
      return socket_erro::kEnderecoInvalido;
    default:
      return socket_erro::kNaoPronto;
  }
}

}  // namespace

THTTPSend::THTTPSend() = default;

void THTTPSend::Clear() {
  Document.clear();
  Headers.clear();
  ResultCode = 0;
}

bool THTTPSend::HTTPMethod(const std::string& Method, const std::string& URL) {
  ResultCode = 0;
  Sock.LastError = 0;
  Sock.LastErrorDesc.clear();
  // The body is taken out first, so Document is empty on every failed return and the request
  // cannot be mistaken for a response.
  const std::string corpo = std::move(Document);
  Document.clear();
  const TPartesURL partes = SepararURL(URL);
  uint16_t porta = 0;
  if (!partes.EsquemaConhecido() || !partes.PortaNumerica(porta)) {
    Sock.LastError = socket_erro::kEnderecoInvalido;
    return false;
  }

  // certificado holds bare pointers into chave and x509; declared before requisicao, these two are
  // destroyed after it.
  crypto::ChavePtr chave;
  crypto::X509Ptr x509;
  TCertificadoCliente certificado;
  if (partes.Seguro() && !Sock.SSL.PFX.empty()) {
    if (crypto::LerPKCS12(Sock.SSL.PFX, Sock.SSL.KeyPassword, chave, x509) !=
        crypto::TResultadoPKCS12::Lido) {
      Sock.LastError = socket_erro::kNaoPronto;
      return false;
    }
    certificado.certificado = x509.get();
    certificado.chave = chave.get();
  }

  std::string proxy = ProxyHost;
  if (!proxy.empty() && !ProxyPort.empty()) proxy += ":" + ProxyPort;
  TSessao sessao(UserAgent, proxy);
  sessao.DefinirTimeouts(0, Sock.ConnectionTimeout, Timeout, Timeout);
  if (partes.Seguro() && !sessao.DefinirProtocolos(Sock.SSL.Protocolos)) {
    Sock.LastError = socket_erro::kNaoPronto;
    return false;
  }
  TConexao conexao(sessao, partes.host, porta);
  TRequisicao requisicao(conexao, Method, partes.caminho, partes.Seguro());
  if (certificado.certificado != nullptr) requisicao.DefinirCertificado(&certificado);
  requisicao.DefinirUsuarioProxy(ProxyUser);
  requisicao.DefinirSenhaProxy(ProxyPass);
  // An IPv6 address keeps its brackets, or its last group would read as the port.
  const std::string host =
      partes.host.find(':') != std::string::npos ? "[" + partes.host + "]" : partes.host;
  // For ::1 and port 8080 this gives "Host: [::1]:8080", or "Host: [::1]" without
  // AddPortNumberToHost.
  std::string cabecalhos =
      "Host: " + (AddPortNumberToHost ? host + ":" + partes.porta : host) + "\r\n";
  if (!MimeType.empty()) cabecalhos += "Content-Type: " + MimeType + "\r\n";
  for (const std::string& h : Headers) cabecalhos += h + "\r\n";
  if (!requisicao.AdicionarCabecalhos(cabecalhos, false) || !requisicao.Enviar(corpo)) {
    Sock.LastError = ErroDeSocket(LastError());
    Sock.LastErrorDesc = TextoDoErro(LastError());
    return false;
  }
  uint32_t status = 0;
  requisicao.CodigoStatus(status);
  ResultCode = static_cast<int>(status);
  std::string bloco(4096, '\0');
  size_t lidos = 0;
  // A block may come back partly filled, so only lidos bytes are appended.
  while (requisicao.LerDados(bloco.data(), bloco.size(), lidos) && lidos > 0)
    Document.append(bloco.data(), lidos);
  return true;
}

}  // namespace net
