// The class library's SOAP HTTP request object (THTTPReqResp), on the request handles of
// Internet.h: posts a SOAP message to URL and reads the answer.
//
// Execute raises ESOAPHTTPException on a transport failure and on an answer status outside 200 to
// 299 other than 500 (a SOAP fault comes back as a body). Not safe from several threads at once.
#pragma once

#include <functional>
#include <sstream>
#include <string>

#include "platform/net/Internet.h"
#include "platform/rtl/Exception.h"

namespace net {

class ESOAPHTTPException : public rtl::Exception {
 public:
  ESOAPHTTPException(std::string message, uint32_t codigo)
      : rtl::Exception(std::move(message)), codigo_(codigo) {}
  // The Internet error code of a transport failure; 0 for a refused status.
  uint32_t Codigo() const { return codigo_; }

 private:
  uint32_t codigo_;
};

class THTTPReqResp {
 public:
  std::string URL;
  std::string SoapAction;  // sent quoted in a SOAPAction header when not empty
  std::string Proxy;       // "host:port"; empty for a direct connection
  int ConnectTimeout = 0, SendTimeout = 0, ReceiveTimeout = 0;  // ms; 0: the layer's own
  // Announce "charset=utf-8" in the Content-Type.
  bool UseUTF8InHeader = false;
  // Called with the request just before it is sent; may set options and headers, or raise.
  std::function<void(THTTPReqResp& sender, TRequisicao& request)> OnBeforePost;

  // Posts DataMsg (bytes) and leaves the answer body in Resp, positioned at 0.
  void Execute(const std::string& DataMsg, std::stringstream& Resp);
  // Raises when the last answer's content type is plain text or HTML (no SOAP message).
  void CheckContentType() const;

  // Of the last answer; 0 and empty before one.
  int StatusCode() const { return status_; }
  const std::string& ContentType() const { return contentType_; }

 private:
  int status_ = 0;
  std::string contentType_;
};

}  // namespace net
