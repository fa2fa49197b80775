// SMTP client on POSIX sockets and OpenSSL. Each step of a send is a call of its own (Login,
// MailFrom, MailTo, MailData, Logout) answering true on success, so that a caller can try a
// step again; no call raises. After a failure ResultCode/ResultString hold the server's reply
// that refused the step (code 0 and no text when the failure was local: connection, TLS,
// time-out, malformed reply, an argument refused before sending) and LastError says what went
// wrong.
//
// The server's certificate is verified (system trust store, or CAFile when set) and must name
// TargetHost. One client per thread.
#pragma once

#include <openssl/ssl.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mail/SmtpReply.h"

namespace mail {

class TSMTPSend {
 public:
  TSMTPSend();
  ~TSMTPSend();
  TSMTPSend(const TSMTPSend&) = delete;
  TSMTPSend& operator=(const TSMTPSend&) = delete;

  std::string TargetHost = "127.0.0.1";
  std::string TargetPort = "25";
  std::string UserName;  // no authentication when empty
  std::string Password;
  bool FullSSL = false;  // TLS from the first byte
  bool AutoTLS = false;  // STARTTLS when the server offers it; a login is refused
                         // without it (never sent in clear)
  // Milliseconds a step waits for the server in all, its every reply and command included: the
  // login after connecting (TLS handshakes, greeting, EHLO, STARTTLS, authentication), MAIL
  // FROM, RCPT TO, DATA up to its 354, the reply to the message, QUIT. The message itself goes
  // as long as the server keeps taking it, each wait for it to take more bounded by Timeout.
  int Timeout = 60000;
  int ConnectionTimeout = 60000;  // milliseconds for looking the host up and connecting
  std::string CAFile;             // PEM trust anchors for the server; empty: the system's

  // Connects, reads the greeting, says EHLO (HELO when it gets a 5xx), switches to TLS when asked,
  // and authenticates (PLAIN, else LOGIN) when UserName is set. With AutoTLS and a UserName, a
  // server that offers no STARTTLS fails the login before the credentials are sent. Closes any
  // earlier connection.
  bool Login();
  // MAIL FROM, with SIZE=`size` when the server announced the SIZE extension. Both send a
  // domain beyond ASCII in its ASCII form (see AsciiDomainAddress).
  bool MailFrom(std::string_view from, uint64_t size);
  bool MailTo(std::string_view to);
  // DATA with the message (a byte string; lines may end with CR LF or LF), dot-stuffed.
  bool MailData(std::string_view message);
  // QUIT, then closes the connection.
  bool Logout();
  // Drops the connection without a word to the server.
  void Abort();

  int ResultCode = 0;
  std::string ResultString;  // the reply's lines joined by CR LF, as UTF-8 (bytes that are no
                             // UTF-8 read as Windows-1252)
  std::string LastError;
  const std::vector<std::string>& ESMTPcap() const { return capabilities_; }

 private:
  class Connection;
  // A failure on this side (connection, TLS, time-out, malformed reply, a refused argument):
  // ResultCode 0. Refused: the server's last reply refused the step; it stays in ResultCode.
  bool Fail(std::string error);
  void StartStep();  // the step's deadline: Timeout from now
  bool Refused(std::string_view what);
  bool Command(std::string_view line, int expectedClass);
  // The next reply, by the step's deadline; `whileTaken`: put off while the server is still
  // taking what was written.
  bool ReadReply(bool whileTaken = true);
  bool Ehlo();
  bool HasCapability(std::string_view name, std::string* parameters = nullptr) const;
  bool Authenticate();

  std::unique_ptr<Connection> conn_;
  std::vector<std::string> capabilities_;
  std::vector<std::string> replyLines_;  // of the last reply
  std::string buffer_;                   // bytes received and not read yet
  std::string helloName_;
  std::chrono::steady_clock::time_point deadline_{};  // of the step under way
};

}  // namespace mail
