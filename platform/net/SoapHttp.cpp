/*
 * Posts a SOAP message through the request handles of Internet.h and returns the answer's body in
 * a stream. Each Execute builds its own session, connection and request, and keeps just the status
 * and content type in the object. Failures leave as ESOAPHTTPException, with the layer's error
 * code when no answer came and 0 when the answer was refused. Execute does not call
 * CheckContentType, which judges the last answer.
 */
#include "platform/net/SoapHttp.h"

#include <algorithm>

#include "platform/rtl/Text.h"

namespace net {

namespace {

// Must run before another call changes the thread's last error. A code without a text, such as
// 12029, gives "Falha de comunicação (erro 12029)".
[[noreturn]] void FalhaTransporte(const std::string& url) {
  const uint32_t codigo = LastError();
  std::string texto = TextoDoErro(codigo);
  if (texto.empty()) texto = "Falha de comunicação (erro " + std::to_string(codigo) + ")";
  throw ESOAPHTTPException(texto + " - URL:" + url, codigo);
}

}  // namespace

void THTTPReqResp::Execute(const std::string& DataMsg, std::stringstream& Resp) {
  status_ = 0;
  contentType_.clear();
  Resp.str("");
  // str("") keeps an end-of-file flag left by an earlier read, which would make the writes below
  // fail.
  Resp.clear();
  const TPartesURL partes = SepararURL(URL);
  uint16_t porta = 0;
  if (!partes.EsquemaConhecido()) {
    SetLastError(erro::kEsquemaDesconhecido);
    FalhaTransporte(URL);
  }
  if (!partes.PortaNumerica(porta)) {
    SetLastError(erro::kUrlInvalida);
    FalhaTransporte(URL);
  }
  TSessao sessao("SOAP 1.2 Zefo", Proxy);
  sessao.DefinirTimeouts(0, ConnectTimeout, SendTimeout, ReceiveTimeout);
  TConexao conexao(sessao, partes.host, porta);
  TRequisicao requisicao(conexao, "POST", partes.caminho, partes.Seguro());
  if (partes.Seguro())
    requisicao.DefinirFlagsSeguranca(seguranca::kIgnorarCAdesconhecida | seguranca::kIgnorarNome |
                                     seguranca::kIgnorarData);
  std::string cabecalhos =
      "Host: " + partes.HostComPorta() + "\r\nContent-Type: application/soap+xml";
  if (UseUTF8InHeader) cabecalhos += "; charset=utf-8";
  cabecalhos += "\r\n";
  if (!SoapAction.empty()) cabecalhos += "SOAPAction: \"" + SoapAction + "\"\r\n";
  requisicao.AdicionarCabecalhos(cabecalhos, false);
  // The headers above are already in, so the hook must pass substituir = true to change one.
  if (OnBeforePost) OnBeforePost(*this, requisicao);
  if (!requisicao.Enviar(DataMsg)) FalhaTransporte(URL);

  uint32_t status = 0;
  requisicao.CodigoStatus(status);
  status_ = static_cast<int>(status);
  contentType_ = requisicao.TipoConteudo();
  std::string corpo(4096, '\0');
  size_t lidos = 0;
  while (requisicao.LerDados(corpo.data(), corpo.size(), lidos) && lidos > 0)
    Resp.write(corpo.data(), static_cast<std::streamsize>(lidos));
  // The body is stored before the status is judged, so it stays readable after the exception for a
  // 404. SOAP faults arrive with 500, which therefore passes.
  Resp.seekg(0);
  // An interim status (a server switching protocols unasked) is no answer either: what follows
  // it is not the answer to the post.
  if ((status_ < 200 || status_ > 299) && status_ != 500)
    throw ESOAPHTTPException(
        "Servidor respondeu com o status HTTP " + std::to_string(status_) + " - URL:" + URL, 0);
}

void THTTPReqResp::CheckContentType() const {
  std::string tipo = rtl::LowerCase(contentType_);
  // "Text/HTML; charset=utf-8" is compared as "text/html"; an empty type passes.
  tipo = tipo.substr(0, tipo.find(';'));
  tipo.erase(std::remove(tipo.begin(), tipo.end(), ' '), tipo.end());
  if (tipo == "text/html" || tipo == "text/plain")
    throw ESOAPHTTPException(
        "Conteúdo recebido do tipo \"" + contentType_ + "\", que não é uma mensagem SOAP", 0);
}

}  // namespace net
