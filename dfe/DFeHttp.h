// The HTTP back ends of the security facade: TDFeHttpWinHttp (either Windows stack's request
// object), TDFeHttpIndy (the class library's SOAP request object) and TDFeHttpOpenSSL (the
// socket library's client). Each posts the SOAP body to the service address with the facade's
// certificate, proxy and time-out, returns the answer body (bytes), and raises
// EZefoDFeException with the internal and HTTP codes in front of the message on a failure.
// One request at a time, on the caller's thread.
#pragma once

#include <memory>
#include <string>

#include "dfe/DFeSSL.h"
#include "dfe/ZefoWinReqResp.h"

namespace net {
class THTTPReqResp;
class THTTPSend;
}  // namespace net

namespace dfe {

class TDFeHttpWinHttp : public TDFeSSLHttpClass {
 public:
  // WinApi httpWinINet: the WinINet request object; anything else: the WinHTTP one.
  TDFeHttpWinHttp(TDFeSSL& ADFeSSL, TSSLHttpLib WinApi);
  ~TDFeHttpWinHttp() override;
  std::string ClassName() const override { return "TDFeHttpWinHttp"; }

  int HTTPResultCode() override { return FWinHTTPReqResp->HTTPResultCode(); }
  int InternalErrorCode() override { return FWinHTTPReqResp->InternalErrorCode(); }
  void ConfigurarHTTP(const std::string& AURL, const std::string& ASoapAction,
                      const std::string& AMimeType) override;
  // Accepts the statuses 200 to 202 only; the body of another is not returned.
  std::string Enviar(const std::string& ConteudoXML, const std::string& AURL,
                     const std::string& ASoapAction, const std::string& AMimeType) override;

  TZefoWinReqResp& ReqResp() { return *FWinHTTPReqResp; }

 private:
  std::unique_ptr<TZefoWinReqResp> FWinHTTPReqResp;
};

class TDFeHttpIndy : public TDFeSSLHttpClass {
 public:
  explicit TDFeHttpIndy(TDFeSSL& ADFeSSL);
  ~TDFeHttpIndy() override;
  std::string ClassName() const override { return "TDFeHttpIndy"; }

  // The status of the last answer.
  int HTTPResultCode() override;
  void ConfigurarHTTP(const std::string& AURL, const std::string& ASoapAction,
                      const std::string& AMimeType) override;
  // A SOAP fault (500) comes back as the answer; an HTML or plain-text answer raises.
  std::string Enviar(const std::string& ConteudoXML, const std::string& AURL,
                     const std::string& ASoapAction, const std::string& AMimeType) override;

  net::THTTPReqResp& HTTPReqResp() { return *FHTTPReqResp; }

 private:
  void AntesDoPost(net::TRequisicao& requisicao);

  std::unique_ptr<net::THTTPReqResp> FHTTPReqResp;
  std::string FMimeType;
  net::TCertificadoCliente certificadoIndy_;  // of the post under way
};

class TDFeHttpOpenSSL : public TDFeSSLHttpClass {
 public:
  explicit TDFeHttpOpenSSL(TDFeSSL& ADFeSSL);
  ~TDFeHttpOpenSSL() override;
  std::string ClassName() const override { return "TDFeHttpOpenSSL"; }

  int HTTPResultCode() override;
  int InternalErrorCode() override;
  void ConfigurarHTTP(const std::string& AURL, const std::string& ASoapAction,
                      const std::string& AMimeType) override;
  // Accepts the statuses 200 to 202 only.
  std::string Enviar(const std::string& ConteudoXML, const std::string& AURL,
                     const std::string& ASoapAction, const std::string& AMimeType) override;

  net::THTTPSend& HTTPSend() { return *FHTTPSend; }

 private:
  std::unique_ptr<net::THTTPSend> FHTTPSend;
};

// Raises "<TLS library version>, não suporta <choice>" when the loaded TLS library lacks the
// protocol method of the choice (LT_SSHv2 has none).
void VerificarSSLType(TSSLType tipo);
// "LT_all", "LT_SSLv2", ...
std::string TSSLTypeParaStr(TSSLType tipo);

}  // namespace dfe
