// Request objects that post one SOAP body over HTTP or HTTPS with an optional client
// certificate and return the answer body: TZefoWinINetReqResp and TZefoWinHTTPReqResp, on the
// request handles of platform/net, following the two Windows HTTP stacks' calls and messages.
//
// Execute leaves the whole body in Resp and the answer's status in HTTPResultCode, whatever the
// status; every failure raises EZefoWinReqResp with the step's message, and the codes keep the
// values of the last capture. One object serves one caller at a time; each Execute opens and
// closes its own handles.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>

#include "dfe/SSLTypes.h"
#include "platform/crypto/CertContext.h"
#include "platform/net/Internet.h"
#include "platform/rtl/Exception.h"

namespace dfe {

class EZefoWinReqResp : public rtl::Exception {
 public:
  explicit EZefoWinReqResp(std::string message) : rtl::Exception(std::move(message)) {}
};

class TZefoWinReqResp {
 public:
  TZefoWinReqResp() = default;
  virtual ~TZefoWinReqResp() = default;
  TZefoWinReqResp(const TZefoWinReqResp&) = delete;
  TZefoWinReqResp& operator=(const TZefoWinReqResp&) = delete;

  virtual std::string ClassName() const { return "TZefoWinReqResp"; }

  // "Erro: " and the code (unsigned), then " - " and its text when one is known.
  virtual std::string DescribeError(int32_t ErrorCode) const;
  // InternalErrorCode := the thread's last error; the subclasses also read the status.
  virtual void CaptureErrorCodes(net::TRequisicao* ARequest);
  // DataMsg: the body bytes (a UTF-8 byte string is sent as it is).
  void Execute(const std::string& DataMsg, std::stringstream& Resp);
  virtual void Execute(std::stringstream& Resp);

  // Certificate context of the certificate back end (not owned); only used for HTTPS.
  const crypto::TCertContext* CertContext = nullptr;
  std::string SOAPAction;
  std::string MimeType = "application/soap+xml";
  std::string Charsets = "utf-8";
  std::string Url;
  std::string Data;  // request body, bytes
  std::string ProxyHost, ProxyPort, ProxyUser, ProxyPass;
  bool EncodeDataToUTF8 = false;
  int32_t TimeOut = 0;  // ms; 0 or less: the layer's own
  TSSLType SSLType = LT_all;

  int32_t HTTPResultCode() const { return httpResultCode_; }
  int32_t InternalErrorCode() const { return internalErrorCode_; }

 protected:
  // The header block both stacks send: Host, Content-Type, Accept-Charset, SOAPAction.
  std::string HeaderBlock(const std::string& hostValue) const;
  // ProxyHost, with ":" and ProxyPort unless the port is empty or "0".
  std::string ProxyName() const;
  // Data as UTF-8 when EncodeDataToUTF8 asks for it.
  void ConvertDataToUTF8();
  int32_t httpResultCode_ = 0;
  int32_t internalErrorCode_ = 0;
};

class TZefoWinINetReqResp : public TZefoWinReqResp {
 public:
  std::string ClassName() const override { return "TZefoWinINetReqResp"; }
  void CaptureErrorCodes(net::TRequisicao* ARequest) override;
  using TZefoWinReqResp::Execute;
  void Execute(std::stringstream& Resp) override;
};

class TZefoWinHTTPReqResp : public TZefoWinReqResp {
 public:
  std::string ClassName() const override { return "TZefoWinHTTPReqResp"; }
  void CaptureErrorCodes(net::TRequisicao* ARequest) override;
  using TZefoWinReqResp::Execute;
  void Execute(std::stringstream& Resp) override;
};

// The client certificate of a certificate back end's context (CertContextWinApi), with its key
// (null when the context has none: the handshake then fails) and the other certificates that
// came with it; false when there is no context. `out` points into the context, which must live
// until the request is sent.
bool CertificadoDoContexto(const crypto::TCertContext* contexto, net::TCertificadoCliente& out);

// The secure protocol flags that the WinHTTP request offers for a protocol choice.
uint32_t ProtocolosDoSSLType(TSSLType tipo);

}  // namespace dfe
