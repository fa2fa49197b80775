/*
 * Sends a SOAP body by POST through one of three interchangeable HTTP clients and returns the
 * answer body. In each, Enviar first calls ConfigurarHTTP, which copies the facade's current
 * certificate, proxy and time-out settings into a client object kept between requests, so a
 * changed setting takes effect on the next post. Failures become one exception type whose text
 * starts with the internal and HTTP codes. The clients differ in how they report failure: two
 * throw, which Enviar catches and rewraps, while the third returns false and leaves the details in
 * its socket.
 */
#include "dfe/DFeHttp.h"

#include "dfe/RespostaSoap.h"
#include "fiscal/DFeException.h"
#include "platform/net/HttpSend.h"
#include "platform/net/Internet.h"
#include "platform/net/SoapHttp.h"
#include "platform/rtl/Text.h"

namespace dfe {

using fiscal::EZefoDFeException;

namespace {

// Codes 0 and 500 give "Erro Interno: 0" and "Erro HTTP: 500" on two lines; callers add any
// further text after another line break.
std::string Codigos(int interno, int http) {
  return "Erro Interno: " + std::to_string(interno) + "\r\nErro HTTP: " + std::to_string(http);
}

// Both ends are included: 200, 201 and 202 pass, while 204 or 500 is refused.
bool StatusAceito(int status) {
  return status >= 200 && status <= 202;
}

// What a refused answer's body says: the reason of its SOAP fault, when it holds one.
std::string TextoDoCorpo(const std::string& corpo) {
  const std::string motivo = MotivoSoapFault(corpo);
  return motivo.empty() ? std::string() : "SOAP Fault: " + motivo;
}

}  // namespace

std::string TSSLTypeParaStr(TSSLType tipo) {
  static const char* const nomes[] = {"LT_all",     "LT_SSLv2",   "LT_SSLv3", "LT_TLSv1",
                                      "LT_TLSv1_1", "LT_TLSv1_2", "LT_SSHv2"};
  // The name table is indexed by the enum's ordinal, so its order must follow TSSLType. A negative
  // value becomes a huge unsigned one, so the single bound test covers both ends; an ordinal of 9
  // would come back as "9".
  const auto i = static_cast<size_t>(tipo);
  return i < std::size(nomes) ? nomes[i] : std::to_string(i);
}

void VerificarSSLType(TSSLType tipo) {
  // TLS_method is what the old SSLv23_method became: every version the library allows.
  static const char* const metodos[] = {"TLS_method",   "SSLv2_method",   "SSLv3_method",
                                        "TLSv1_method", "TLSv1_1_method", "TLSv1_2_method",
                                        nullptr};
  const auto i = static_cast<size_t>(tipo);
  const char* metodo = i < std::size(metodos) ? metodos[i] : nullptr;
  // The null test comes first, so TemMetodoTLS is never asked about a missing name. A null comes
  // from LT_SSHv2's table entry or from an ordinal past the table.
  if (metodo == nullptr || !net::TemMetodoTLS(metodo))
    throw EZefoDFeException(net::VersaoTLS() + ", não suporta " + TSSLTypeParaStr(tipo));
}

// ---------------------------------------------------------------------------------------------

TDFeHttpWinHttp::TDFeHttpWinHttp(TDFeSSL& ADFeSSL, TSSLHttpLib WinApi) : TDFeSSLHttpClass(ADFeSSL) {
  if (WinApi == httpWinINet)
    FWinHTTPReqResp = std::make_unique<TZefoWinINetReqResp>();
  else
    FWinHTTPReqResp = std::make_unique<TZefoWinHTTPReqResp>();
}

TDFeHttpWinHttp::~TDFeHttpWinHttp() = default;

void TDFeHttpWinHttp::ConfigurarHTTP(const std::string& AURL, const std::string& ASoapAction,
                                     const std::string& AMimeType) {
  TZefoWinReqResp& r = *FWinHTTPReqResp;
  // A null context is assigned when the facade wants no certificate, which also drops the one left
  // by an earlier request.
  r.CertContext = FpDFeSSL.UseCertificateHTTP() ? FpDFeSSL.CertContextWinApi() : nullptr;
  r.SSLType = FpDFeSSL.SSLType();
  r.ProxyHost = FpDFeSSL.ProxyHost();
  r.ProxyPort = FpDFeSSL.ProxyPort();
  r.ProxyUser = FpDFeSSL.ProxyUser();
  r.ProxyPass = FpDFeSSL.ProxyPass();
  r.TimeOut = FpDFeSSL.TimeOut();
  r.Url = AURL;
  r.SOAPAction = ASoapAction;
  r.MimeType = AMimeType;
}

std::string TDFeHttpWinHttp::Enviar(const std::string& ConteudoXML, const std::string& AURL,
                                    const std::string& ASoapAction, const std::string& AMimeType) {
  std::string resultado;
  ConfigurarHTTP(AURL, ASoapAction, AMimeType);
  std::stringstream resposta;
  try {
    FWinHTTPReqResp->Execute(ConteudoXML, resposta);
    resultado = resposta.str();
    // Thrown inside the try on purpose: the handler below catches it and puts the codes in front.
    // Without a SOAP fault in the body the text is empty and the message holds the codes alone.
    if (!StatusAceito(HTTPResultCode())) throw EZefoDFeException(TextoDoCorpo(resultado));
  } catch (const rtl::Exception& e) {
    throw EZefoDFeException(Codigos(InternalErrorCode(), HTTPResultCode()) + "\r\n" + e.what());
  }
  return resultado;
}

// ---------------------------------------------------------------------------------------------

TDFeHttpIndy::TDFeHttpIndy(TDFeSSL& ADFeSSL)
    : TDFeSSLHttpClass(ADFeSSL), FHTTPReqResp(std::make_unique<net::THTTPReqResp>()) {}

TDFeHttpIndy::~TDFeHttpIndy() = default;

int TDFeHttpIndy::HTTPResultCode() {
  return FHTTPReqResp->StatusCode();
}

void TDFeHttpIndy::ConfigurarHTTP(const std::string& AURL, const std::string& ASoapAction,
                                  const std::string& AMimeType) {
  net::THTTPReqResp& r = *FHTTPReqResp;
  // The proxy's credentials are set on the request before the post, for the proxy alone; and
  // without a proxy host the post goes direct.
  r.Proxy = FpDFeSSL.ProxyHost().empty() ? "" : FpDFeSSL.ProxyHost() + ":" + FpDFeSSL.ProxyPort();
  // The one facade time-out applies to each phase separately, so with 5000 the connect, send and
  // receive steps may each take that long.
  r.ConnectTimeout = r.SendTimeout = r.ReceiveTimeout = FpDFeSSL.TimeOut();
  // Kept in a member because the Content-Type header is only added later, in AntesDoPost, once the
  // request exists.
  FMimeType = AMimeType;
  // The callback captures this, which is valid because this object owns the request object holding
  // the callback.
  r.OnBeforePost = [this](net::THTTPReqResp&, net::TRequisicao& req) { AntesDoPost(req); };
  r.UseUTF8InHeader = true;
  r.SoapAction = ASoapAction;
  r.URL = AURL;
}

// Runs from inside Execute, just before the body is sent, so an exception thrown here reaches the
// handler in Enviar and gets the codes in front.
void TDFeHttpIndy::AntesDoPost(net::TRequisicao& requisicao) {
  // The client certificate is only offered when the address is a secure one; a plain address skips
  // the whole block.
  if (FpDFeSSL.UseCertificateHTTP() && net::SepararURL(FHTTPReqResp->URL).Seguro()) {
    net::TCertificadoCliente* certificado = nullptr;
    // The converted certificate lives in a member, not a local, so the pointer given to the
    // request still holds after this method returns. When the conversion fails, an error code is
    // set by hand so that the message below has one to report.
    if (!CertificadoDoContexto(FpDFeSSL.CertContextWinApi(), certificadoIndy_))
      net::SetLastError(net::erro::kParametroInvalido);
    else
      certificado = &certificadoIndy_;
    // With a null pointer the second test is skipped, so the code set above is the one reported.
    if (certificado == nullptr || !requisicao.DefinirCertificado(certificado))
      throw EZefoDFeException("Erro ao ajustar INTERNET_OPTION_CLIENT_CERT_CONTEXT: " +
                              std::to_string(net::LastError()));
  }
  // Trimming only decides whether there is a value; what is sent is the untrimmed text. A user
  // name of blanks alone counts as none.
  if (!rtl::Trim(FpDFeSSL.ProxyUser()).empty())
    requisicao.DefinirUsuarioProxy(FpDFeSSL.ProxyUser());
  if (!rtl::Trim(FpDFeSSL.ProxyPass()).empty()) requisicao.DefinirSenhaProxy(FpDFeSSL.ProxyPass());
  requisicao.AdicionarCabecalhos("Content-Type: " + FMimeType, true);
}

std::string TDFeHttpIndy::Enviar(const std::string& ConteudoXML, const std::string& AURL,
                                 const std::string& ASoapAction, const std::string& AMimeType) {
  ConfigurarHTTP(AURL, ASoapAction, AMimeType);
  std::stringstream resposta;
  try {
    // No status test follows: an answer that Execute accepts is judged by its content type alone,
    // which is how a SOAP fault reaches the caller as an ordinary result.
    FHTTPReqResp->Execute(ConteudoXML, resposta);
    // The answer just received, not the one before it.
    FHTTPReqResp->CheckContentType();
  } catch (const rtl::Exception& e) {
    throw EZefoDFeException(Codigos(InternalErrorCode(), HTTPResultCode()) + "\r\n" + e.what());
  }
  return resposta.str();
}

// ---------------------------------------------------------------------------------------------

TDFeHttpOpenSSL::TDFeHttpOpenSSL(TDFeSSL& ADFeSSL)
    : TDFeSSLHttpClass(ADFeSSL), FHTTPSend(std::make_unique<net::THTTPSend>()) {}

TDFeHttpOpenSSL::~TDFeHttpOpenSSL() = default;

int TDFeHttpOpenSSL::HTTPResultCode() {
  return FHTTPSend->ResultCode;
}

int TDFeHttpOpenSSL::InternalErrorCode() {
  return FHTTPSend->Sock.LastError;
}

// The address is not needed here and its parameter is unnamed; Enviar passes it straight to
// HTTPMethod.
void TDFeHttpOpenSSL::ConfigurarHTTP(const std::string&, const std::string& ASoapAction,
                                     const std::string& AMimeType) {
  net::THTTPSend& h = *FHTTPSend;
  // Must come before the settings below: the client is reused, and the SOAPAction header is
  // appended at the end rather than replaced.
  h.Clear();
  if (FpDFeSSL.UseCertificateHTTP()) {
    h.Sock.SSL.PFX = FpDFeSSL.SSLCryptClass().CertPFXData();
    h.Sock.SSL.KeyPassword = FpDFeSSL.Senha();
  } else {
    // Emptied explicitly so that a certificate and password from an earlier request are not used
    // for one that wants none.
    h.Sock.SSL.PFX.clear();
    h.Sock.SSL.KeyPassword.clear();
  }
  // Raises before anything is sent when the TLS library lacks the chosen version. In Enviar this
  // call lies outside any handler, so the message arrives without the codes.
  VerificarSSLType(FpDFeSSL.SSLType());
  // Exactly the version chosen; LT_all, every one the library allows.
  h.Sock.SSL.Protocolos = ProtocolosDoSSLType(FpDFeSSL.SSLType());
  h.Timeout = FpDFeSSL.TimeOut();
  h.Sock.ConnectionTimeout = FpDFeSSL.TimeOut();
  h.ProxyHost = FpDFeSSL.ProxyHost();
  h.ProxyPort = FpDFeSSL.ProxyPort();
  h.ProxyUser = FpDFeSSL.ProxyUser();
  h.ProxyPass = FpDFeSSL.ProxyPass();
  h.MimeType = AMimeType;
  h.UserAgent = "Synapse OpenSSL Zefo/1.0";
  h.AddPortNumberToHost = false;
  // The action is sent in double quotes, so abc becomes SOAPAction: "abc". An empty action sends
  // no such header.
  if (!ASoapAction.empty()) h.Headers.push_back("SOAPAction: \"" + ASoapAction + "\"");
}

std::string TDFeHttpOpenSSL::Enviar(const std::string& ConteudoXML, const std::string& AURL,
                                    const std::string& ASoapAction, const std::string& AMimeType) {
  std::string resultado;
  ConfigurarHTTP(AURL, ASoapAction, AMimeType);
  // Document carries the request in and the answer out. It is filled after ConfigurarHTTP because
  // that call clears the client first.
  FHTTPSend->Document = ConteudoXML;
  const bool ok = FHTTPSend->HTTPMethod("POST", AURL);
  if (ok) resultado = FHTTPSend->Document;
  // A failed exchange also says what happened when the layer knows it; a refused status adds
  // what its body says (a SOAP fault's reason).
  if (!ok && !FHTTPSend->Sock.LastErrorDesc.empty())
    throw EZefoDFeException(Codigos(InternalErrorCode(), HTTPResultCode()) + "\r\n" +
                            FHTTPSend->Sock.LastErrorDesc);
  // Reached by two cases: an exchange that failed without a description, which reports the codes
  // alone, and a completed one with a refused status.
  if (!ok || !StatusAceito(HTTPResultCode())) {
    // The body is read only after a completed exchange, since otherwise Document need not hold an
    // answer.
    const std::string corpo = ok ? TextoDoCorpo(FHTTPSend->Document) : std::string();
    throw EZefoDFeException(Codigos(InternalErrorCode(), HTTPResultCode()) +
                            (corpo.empty() ? "" : "\r\n" + corpo));
  }
  return resultado;
}

}  // namespace dfe
