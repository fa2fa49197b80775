// The socket library's HTTP client (THTTPSend) with TLS, on the request handles of Internet.h.
//
// HTTPMethod returns false when the exchange fails below HTTP (connection, TLS, time-out, the
// client certificate's PFX data); Sock.LastError then holds a socket error code and
// Sock.LastErrorDesc what happened, when the layer knows it (time-out, answer or header above
// the limit). Otherwise it
// returns true and ResultCode holds the answer's status, whatever it is. Not safe from several
// threads at once. It speaks HTTP/1.1 only.
#pragma once

#include <string>
#include <vector>

#include "platform/net/Internet.h"

namespace net {

namespace socket_erro {
constexpr int kTimeout = 10060;         // WSAETIMEDOUT
constexpr int kRecusada = 10061;        // WSAECONNREFUSED
constexpr int kRedefinida = 10054;      // WSAECONNRESET
constexpr int kSemBuffer = 10055;       // WSAENOBUFS: answer above the limit
constexpr int kMensagemGrande = 10040;  // WSAEMSGSIZE: a header line above the limit
constexpr int kNaoPronto = 10091;       // WSASYSNOTREADY: TLS could not be set up
constexpr int kHostDesconhecido = 11001;
constexpr int kEnderecoInvalido = 10049;
}  // namespace socket_erro

class THTTPSend {
 public:
  struct TSSL {
    uint32_t Protocolos = protocolo::kTodos;  // flags of `protocolo`
    std::string PFX;                          // PKCS#12 bytes of the client certificate
    std::string KeyPassword;
  };
  struct TSock {
    int ConnectionTimeout = 0;  // ms; 0: the layer's own
    int LastError = 0;
    std::string LastErrorDesc;
    TSSL SSL;
  };

  THTTPSend();
  // Empties headers, document and result (the settings stay).
  void Clear();
  bool HTTPMethod(const std::string& Method, const std::string& URL);

  std::string Document;              // request body before HTTPMethod, answer body after it
  std::vector<std::string> Headers;  // extra "Name: value" lines
  std::string MimeType = "text/html";
  std::string UserAgent;
  bool AddPortNumberToHost = true;
  int Timeout = 0;  // ms, without data; 0: the layer's own
  std::string ProxyHost, ProxyPort, ProxyUser, ProxyPass;
  int ResultCode = 0;
  TSock Sock;
};

}  // namespace net
