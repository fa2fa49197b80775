/*
 * Posts the text in Data to Url over HTTP or HTTPS and puts the answer's body in the caller's
 * stream, raising EZefoWinReqResp on failure. The base class supplies the shared steps: header
 * block, proxy name, UTF-8 conversion and error text. Two derived classes run the exchange in
 * their own ways, both opening session, connection and request in that order. Errors travel
 * through the network layer's last-error value, which CaptureErrorCodes copies into
 * internalErrorCode_ before the text is built. The HTTP status goes to httpResultCode_ and is not
 * judged here, so callers have to look at it themselves.
 */
#include "dfe/ZefoWinReqResp.h"

#include <memory>
#include <utility>

#include <openssl/x509.h>

#include "platform/net/Internet.h"
#include "platform/rtl/Text.h"

namespace dfe {

namespace {

constexpr size_t kBloco = 4097;  // what each read asks for

// Fallback texts for DescribeError, used when the network layer has no text for the code. A code
// outside the table gives nullptr, which the caller must test for.
const char* TextoFixo(uint32_t codigo) {
  static const std::pair<uint32_t, const char*> tabela[] = {
      {12007, "O nome do servidor não pode ser resolvido"},
      {12029, "Conexão com o Servidor falhou"},
      {12030,
       "A conexão com o servidor foi redefinida ou encerrada, ou um protocolo SSL incompatível "
       "foi encontrado"},
      {12031, "A conexão com o servidor foi redefinida"},
      {12045, "Certificado raiz não é confiável pelo provedor de confiança"},
      {12057,
       "Revogação do Certificado não pode ser verificada porque o servidor de revogação está "
       "offline"},
      {12157, "Erro relacionado ao Canal Seguro"},
      {12175,
       "Um ou mais erros foram encontrados no certificado Secure Sockets Layer (SSL) enviado "
       "pelo servidor"},
      {12185,
       "O contexto para o certificado de cliente SSL não tem uma chave privada associada a ele. "
       "O certificado de cliente pode ter sido importado para o computador sem a chave privada"},
      {12186, "Falha ao obter a Chave Privada do Certificado para comunicação segura"},
  };
  for (const auto& [c, texto] : tabela)
    if (c == codigo) return texto;
  return nullptr;
}

// The request handles of one Execute, opened in this order and closed in the reverse one.
struct Handles {
  std::unique_ptr<net::TSessao> sessao;
  std::unique_ptr<net::TConexao> conexao;
  std::unique_ptr<net::TRequisicao> requisicao;
};

// Reads the whole answer in pieces of kBloco bytes; false when a read fails.
bool LerResposta(net::TRequisicao& requisicao, std::stringstream& Resp) {
  // A successful read of 0 bytes marks the end. If reads fill the block, a 10000-byte answer
  // arrives as 4097, 4097 and 1806 bytes, then 0. After a failed read, Resp keeps the pieces
  // already written.
  std::string bloco(kBloco, '\0');
  size_t lidos = 0;
  for (;;) {
    if (!requisicao.LerDados(bloco.data(), bloco.size(), lidos)) return false;
    if (lidos == 0) return true;
    Resp.write(bloco.data(), static_cast<std::streamsize>(lidos));
  }
}

// str("") leaves the stream's state flags alone. Without clear(), a stream the caller had read to
// its end would refuse the new answer's writes.
void EsvaziarResp(std::stringstream& Resp) {
  Resp.str("");
  Resp.clear();
}

// The flags are cleared first because seekg does nothing on a stream in a failed state.
void Rebobinar(std::stringstream& Resp) {
  Resp.clear();
  Resp.seekg(0);
}

}  // namespace

// LT_all, LT_SSHv2 and values outside the enum share the result after the switch; the other cases
// allow exactly one version.
uint32_t ProtocolosDoSSLType(TSSLType tipo) {
  switch (tipo) {
    case LT_SSLv2:
      return net::protocolo::kSSL2;
    case LT_SSLv3:
      return net::protocolo::kSSL3;
    case LT_TLSv1:
      return net::protocolo::kTLS1;
    case LT_TLSv1_1:
      return net::protocolo::kTLS1_1;
    case LT_TLSv1_2:
      return net::protocolo::kTLS1_2;
    case LT_all:
    case LT_SSHv2:
      break;
  }
  // Every version the TLS library allows, so that current servers (TLS 1.2 and later) answer.
  return net::protocolo::kTodos;
}

// The code is printed unsigned, so -1 shows as 4294967295. With no text from the network layer,
// 12029 gives "Erro: 12029 - Conexão com o Servidor falhou"; a code unknown to both sources gives
// the number alone.
std::string TZefoWinReqResp::DescribeError(int32_t ErrorCode) const {
  const auto codigo = static_cast<uint32_t>(ErrorCode);
  std::string resultado = "Erro: " + std::to_string(codigo);
  std::string texto = rtl::Trim(net::TextoDoErro(codigo));
  if (texto.empty() && TextoFixo(codigo) != nullptr) texto = TextoFixo(codigo);
  if (!texto.empty()) resultado += " - " + texto;
  return resultado;
}

// The last error is overwritten by later network calls, so this must run right after the step
// whose result matters. The request is ignored here; the derived versions read the status from it.
void TZefoWinReqResp::CaptureErrorCodes(net::TRequisicao*) {
  internalErrorCode_ = static_cast<int32_t>(net::LastError());
}

// The message stays in Data after the call, possibly converted to UTF-8 in place.
void TZefoWinReqResp::Execute(const std::string& DataMsg, std::stringstream& Resp) {
  Data = DataMsg;
  Execute(Resp);
}

void TZefoWinReqResp::Execute(std::stringstream&) {
  throw EZefoWinReqResp("Metodo \"Execute\" não implementado em " + ClassName());
}

// Every line ends in CR LF, the last one included. SOAPAction is sent in quotes, and its line is
// left out when the value is empty.
std::string TZefoWinReqResp::HeaderBlock(const std::string& hostValue) const {
  std::string bloco = "Host: " + hostValue + "\r\n";
  bloco += "Content-Type: " + MimeType + "; charset=" + Charsets + "\r\n";
  bloco += "Accept-Charset: " + Charsets + "\r\n";
  if (!SOAPAction.empty()) bloco += "SOAPAction: \"" + SOAPAction + "\"\r\n";
  return bloco;
}

// Host "proxy" with port "8080" gives "proxy:8080"; an empty port or "0" gives just "proxy".
// Callers check for an empty ProxyHost themselves.
std::string TZefoWinReqResp::ProxyName() const {
  if (ProxyPort.empty() || ProxyPort == "0") return ProxyHost;
  return ProxyHost + ":" + ProxyPort;
}

// Text that is already valid UTF-8 is left alone, so a second call changes nothing. A lone CP1252
// "ç" (byte E7) is not valid UTF-8 and becomes C3 A7, which makes Data longer.
void TZefoWinReqResp::ConvertDataToUTF8() {
  if (EncodeDataToUTF8 && !rtl::IsValidUtf8(Data)) Data = rtl::Cp1252ToUtf8(Data);
}

// Fills out with pointers that remain owned by the context, so the context must outlive their use.
// The result is false only when there is no certificate; the private key is not checked here.
bool CertificadoDoContexto(const crypto::TCertContext* contexto, net::TCertificadoCliente& out) {
  out = {};
  if (contexto == nullptr || contexto->Certificado() == nullptr) return false;
  out.certificado = contexto->Certificado();
  out.chave = contexto->ChavePrivada();
  // X509_cmp returns 0 for equal certificates, so the client's own certificate is kept out of the
  // chain that accompanies it.
  for (const crypto::X509Ptr& x : contexto->Cadeia())
    if (x && X509_cmp(x.get(), out.certificado) != 0) out.cadeia.push_back(x.get());
  return true;
}

// ---------------------------------------------------------------------------------------------

namespace {

// A result of 0 means no status: either there is no request or it has not been answered.
void CapturarStatus(net::TRequisicao* requisicao, int32_t& httpResultCode) {
  httpResultCode = 0;
  uint32_t status = 0;
  // A request not answered yet has no status; that is no error of the exchange, so the last
  // error stays what the exchange left.
  const uint32_t ultimo = net::LastError();
  if (requisicao != nullptr && requisicao->CodigoStatus(status))
    httpResultCode = static_cast<int32_t>(status);
  net::SetLastError(ultimo);
}

}  // namespace

// The base version runs first, so the last error is stored before the request is asked for its
// status.
void TZefoWinINetReqResp::CaptureErrorCodes(net::TRequisicao* ARequest) {
  TZefoWinReqResp::CaptureErrorCodes(ARequest);
  CapturarStatus(ARequest, httpResultCode_);
}

void TZefoWinINetReqResp::Execute(std::stringstream& Resp) {
  // Clears what an earlier call left, so that an old code is not reported for this exchange.
  net::SetLastError(0);
  const net::TPartesURL partes = net::SepararURL(Url);
  const bool https = partes.Seguro();
  const bool useCert = https && CertContext != nullptr;

  Handles h;
  h.sessao =
      std::make_unique<net::TSessao>("Zefo SOAP 1.2 Client", ProxyHost.empty() ? "" : ProxyName());
  // With TimeOut at 0 or less, the session keeps its own limits.
  if (TimeOut > 0) h.sessao->DefinirTimeouts(0, TimeOut, TimeOut, TimeOut);
  uint16_t porta = 0;
  if (!partes.EsquemaConhecido() || !partes.PortaNumerica(porta)) {
    net::SetLastError(partes.EsquemaConhecido() ? net::erro::kUrlInvalida
                                                : net::erro::kEsquemaDesconhecido);
    throw EZefoWinReqResp("Erro: Internet Connect or Host");
  }
  // The proxy's user and password are for the proxy alone: the server never gets them.
  h.conexao = std::make_unique<net::TConexao>(*h.sessao, partes.host, porta);
  h.requisicao = std::make_unique<net::TRequisicao>(*h.conexao, "POST", partes.caminho, https);
  net::TRequisicao& req = *h.requisicao;
  // Nothing is answered yet, so this resets httpResultCode_ to 0; a failure before sending cannot
  // leave the previous exchange's status behind.
  CaptureErrorCodes(&req);

  const std::string cabecalhos = HeaderBlock(partes.HostComPorta());
  net::TCertificadoCliente certificado;
  // For plain HTTP the certificate is ignored. For HTTPS a given certificate that cannot be used
  // stops the exchange instead of going on without it.
  if (useCert &&
      (!CertificadoDoContexto(CertContext, certificado) || !req.DefinirCertificado(&certificado)))
    throw EZefoWinReqResp("Erro: Problema ao inserir o certificado");

  req.DefinirFlagsSeguranca(req.FlagsSeguranca() | net::seguranca::kIgnorarRevogacao |
                            net::seguranca::kIgnorarCAdesconhecida | net::seguranca::kIgnorarNome |
                            net::seguranca::kIgnorarData);
  // A user or password of blanks alone counts as absent; otherwise the value is passed untrimmed.
  if (!rtl::Trim(ProxyUser).empty()) req.DefinirUsuarioProxy(ProxyUser);
  if (!rtl::Trim(ProxyPass).empty()) req.DefinirSenhaProxy(ProxyPass);
  req.AdicionarCabecalhos(cabecalhos, false);
  ConvertDataToUTF8();

  // Emptied only now, so a failure in the earlier steps leaves the caller's stream as it was.
  EsvaziarResp(Resp);
  bool respondida = false;
  // An answer with an empty body also counts as a failure here, unlike in TZefoWinHTTPReqResp.
  if (req.Enviar(Data)) {
    // A read failing part way is a failure, never a shorter answer.
    respondida = LerResposta(req, Resp) && !Resp.str().empty();
    if (respondida) Rebobinar(Resp);
  }
  // Must come before the throw below, since DescribeError is given internalErrorCode_. It runs on
  // success too, to record the status.
  CaptureErrorCodes(&req);
  if (!respondida)
    throw EZefoWinReqResp("Erro: Requisição não enviada.\r\n" + DescribeError(internalErrorCode_));
}

// ---------------------------------------------------------------------------------------------

void TZefoWinHTTPReqResp::CaptureErrorCodes(net::TRequisicao* ARequest) {
  TZefoWinReqResp::CaptureErrorCodes(ARequest);
  CapturarStatus(ARequest, httpResultCode_);
}

void TZefoWinHTTPReqResp::Execute(std::stringstream& Resp) {
  net::SetLastError(0);
  const net::TPartesURL partes = net::SepararURL(Url);
  const bool https = partes.Seguro();
  const bool useCert = https && CertContext != nullptr;
  // Reads the last error directly and stores nothing, while falhaCapturada also updates the error
  // and status fields before raising.
  auto falha = [this](const std::string& passo) {
    throw EZefoWinReqResp(passo + " Erro:" + DescribeError(static_cast<int32_t>(net::LastError())));
  };
  auto falhaCapturada = [this](net::TRequisicao* req, const std::string& passo) {
    CaptureErrorCodes(req);
    throw EZefoWinReqResp(passo + DescribeError(internalErrorCode_));
  };

  // The proxy found is kept in ProxyHost, so later calls on this object use it without looking it
  // up again.
  if (ProxyHost.empty()) {
    std::string proxy;
    if (net::LerProxyDoUsuario(proxy)) ProxyHost = proxy;
  }
  Handles h;
  h.sessao =
      std::make_unique<net::TSessao>("WinHTTP Zefo/1.0", ProxyHost.empty() ? "" : ProxyName());
  if (TimeOut > 0) h.sessao->DefinirTimeouts(TimeOut, TimeOut, TimeOut, TimeOut);
  if (https && !h.sessao->DefinirProtocolos(ProtocolosDoSSLType(SSLType)))
    falha("Falha ajustando WINHTTP_OPTION_SECURE_PROTOCOLS.");
  // An unknown scheme skips PortaNumerica, so porta stays 0 and the test below ends the call with
  // the error set here.
  uint16_t porta = 0;
  if (!partes.EsquemaConhecido())
    net::SetLastError(net::erro::kEsquemaDesconhecido);
  else if (!partes.PortaNumerica(porta))
    net::SetLastError(net::erro::kUrlInvalida);
  // Passing nullptr resets the status to 0. CapturarStatus leaves the last error in place, so
  // falha can still read it.
  CaptureErrorCodes(nullptr);
  if (porta == 0) falha("Falha ao conectar no Host.");
  h.conexao = std::make_unique<net::TConexao>(*h.sessao, partes.host, porta);
  h.requisicao = std::make_unique<net::TRequisicao>(*h.conexao, "POST", partes.caminho, https);
  net::TRequisicao& req = *h.requisicao;
  CaptureErrorCodes(&req);

  net::TCertificadoCliente certificado;
  if (useCert &&
      (!CertificadoDoContexto(CertContext, certificado) || !req.DefinirCertificado(&certificado)))
    falha("Falha ajustando WINHTTP_OPTION_CLIENT_CERT_CONTEXT.");
  // Unlike the other stack, revocation is not ignored (nothing here checks it anyway).
  req.DefinirFlagsSeguranca(req.FlagsSeguranca() | net::seguranca::kIgnorarCAdesconhecida |
                            net::seguranca::kIgnorarNome | net::seguranca::kIgnorarData);
  // Has to precede IniciarEnvio, which announces Data.size(): the conversion can lengthen Data,
  // and the announced size must match what EscreverDados sends.
  ConvertDataToUTF8();
  const std::string cabecalhos = HeaderBlock(partes.HostComPorta());

  EsvaziarResp(Resp);
  // The steps depend on this order, and the first to fail raises with its own text, so nothing is
  // sent after a refused header block.
  if (!req.AdicionarCabecalhos(cabecalhos, false) || !req.IniciarEnvio(Data.size()))
    falhaCapturada(&req, "Falha no Envio da Requisição.\r\n");
  if (!req.EscreverDados(Data)) falhaCapturada(&req, "Falha Enviando Dados. Erro:");
  if (!req.ReceberResposta()) falhaCapturada(&req, "Falha Recebendo Dados. Erro:");
  if (!LerResposta(req, Resp)) falhaCapturada(&req, "Falha Lendo dados. Erro:");
  CaptureErrorCodes(&req);
  // An empty body is accepted here; the caller then gets an empty stream and no exception.
  if (!Resp.str().empty()) Rebobinar(Resp);
}

}  // namespace dfe
