#include "platform/mail/SmtpSend.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/mail/MimeMess.h"
#include "platform/rtl/Base64.h"
#include "platform/rtl/Text.h"

namespace mail {

namespace {

using Clock = std::chrono::steady_clock;

std::string OpenSslError(const char* what) {
  std::string text = what;
  if (const unsigned long e = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    text += ": ";
    text += buf;
  }
  ERR_clear_error();
  return text;
}

// Keeps a write on a connection the peer closed from killing the process with SIGPIPE: the
// signal is blocked on this thread meanwhile and a pending one is taken away afterwards.
class SigPipeGuard {
 public:
  SigPipeGuard() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~SigPipeGuard() {
    if (!wasPending_) {
      sigset_t pending;
      sigpending(&pending);
      if (sigismember(&pending, SIGPIPE) == 1) {
        const timespec zero{0, 0};
        sigtimedwait(&pipe_, nullptr, &zero);
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigPipeGuard(const SigPipeGuard&) = delete;
  SigPipeGuard& operator=(const SigPipeGuard&) = delete;

 private:
  sigset_t pipe_{}, old_{};
  bool wasPending_ = false;
};

// The answer of a host name's lookup, shared by the lookup's thread and the one waiting for it.
struct Lookup {
  std::mutex lock;
  std::condition_variable done;
  bool finished = false;
  int rc = 0;
  addrinfo* list = nullptr;
  ~Lookup() {
    if (list) freeaddrinfo(list);
  }
};

constexpr int kLookupTimedOut = 1 << 20;  // no getaddrinfo code

// getaddrinfo for `host`, waiting no longer than `deadline`: 0 and the addresses in `list` (for
// freeaddrinfo), else a getaddrinfo code or kLookupTimedOut. The system's resolver takes no
// time-out from its caller (its own, from resolv.conf, is retried per server and per name of
// the search list), so a name goes to a thread of its own; a lookup still running at the
// deadline is left to end there, and its answer is dropped.
int Resolve(const std::string& host, const std::string& port, Clock::time_point deadline,
            addrinfo*& list) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // An address literal needs no resolver.
  hints.ai_flags = AI_NUMERICHOST;
  const int numeric = getaddrinfo(host.c_str(), port.c_str(), &hints, &list);
  if (numeric != EAI_NONAME) return numeric;
  hints.ai_flags = 0;
  auto lookup = std::make_shared<Lookup>();
  try {
    std::thread([lookup, host, port, hints] {
      addrinfo* found = nullptr;
      const int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
      std::lock_guard guard(lookup->lock);
      lookup->rc = rc;
      lookup->list = found;
      lookup->finished = true;
      lookup->done.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return EAI_AGAIN;
  }
  std::unique_lock guard(lookup->lock);
  if (!lookup->done.wait_until(guard, deadline, [&] { return lookup->finished; }))
    return kLookupTimedOut;
  list = std::exchange(lookup->list, nullptr);
  return lookup->rc;
}

// A path of MAIL FROM or RCPT TO: no line break (a second command) and no angle bracket.
bool ValidPath(std::string_view address) {
  return !HasLineBreak(address) && address.find_first_of("<>") == std::string_view::npos;
}

}  // namespace

// A TCP connection, optionally under TLS, whose every wait is bounded by a deadline.
class TSMTPSend::Connection {
 public:
  ~Connection() {
    if (ssl_) {
      SigPipeGuard guard;
      SSL_shutdown(ssl_);
      SSL_free(ssl_);
    }
    if (ctx_) SSL_CTX_free(ctx_);
    if (fd_ >= 0) close(fd_);
  }

  // The time-out bounds the host name's lookup and the connection together.
  bool Connect(const std::string& host, const std::string& port, int timeoutMs, std::string& err) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    addrinfo* list = nullptr;
    if (const int rc = Resolve(host, port, deadline, list); rc != 0) {
      err =
          "cannot resolve " + host + ": " + (rc == kLookupTimedOut ? "time-out" : gai_strerror(rc));
      return false;
    }
    err = "cannot connect to " + host + ":" + port;
    for (addrinfo* ai = list; ai; ai = ai->ai_next) {
      const int fd =
          socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
      if (fd < 0) continue;
      if (connect(fd, ai->ai_addr, ai->ai_addrlen) == 0 ||
          (errno == EINPROGRESS && Wait(fd, POLLOUT, deadline, err) && SocketError(fd, err))) {
        fd_ = fd;
        break;
      }
      close(fd);
    }
    freeaddrinfo(list);
    return fd_ >= 0;
  }

  bool StartTls(const std::string& host, const std::string& caFile, Clock::time_point deadline,
                std::string& err) {
    ctx_ = SSL_CTX_new(TLS_client_method());
    if (!ctx_) return err = OpenSslError("TLS context"), false;
    SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    const int trusted = caFile.empty()
                            ? SSL_CTX_set_default_verify_paths(ctx_)
                            : SSL_CTX_load_verify_locations(ctx_, caFile.c_str(), nullptr);
    if (trusted != 1) return err = OpenSslError("TLS trust anchors"), false;
    ssl_ = SSL_new(ctx_);
    if (!ssl_ || SSL_set_fd(ssl_, fd_) != 1) return err = OpenSslError("TLS session"), false;
    // Each record written counts as progress for Write's time-out; without this a write returns
    // only once its whole piece is out.
    SSL_set_mode(ssl_, SSL_MODE_ENABLE_PARTIAL_WRITE);
    in6_addr ip{};
    const bool literal =
        inet_pton(AF_INET, host.c_str(), &ip) == 1 || inet_pton(AF_INET6, host.c_str(), &ip) == 1;
    if (literal) {
      X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), host.c_str());
    } else {
      SSL_set_tlsext_host_name(ssl_, host.c_str());
      SSL_set1_host(ssl_, host.c_str());
    }
    for (;;) {
      SigPipeGuard guard;
      const int r = SSL_connect(ssl_);
      if (r == 1) return true;
      if (!WaitSsl(r, deadline, err)) {
        const long verify = SSL_get_verify_result(ssl_);
        if (verify != X509_V_OK)
          err = std::string("server certificate refused: ") + X509_verify_cert_error_string(verify);
        return false;
      }
    }
  }

  // The time-out bounds each wait for the peer to take more, not the whole write: a big message
  // on a slow link goes as long as it keeps moving. No wait goes past `limit`.
  bool Write(std::string_view data, int timeoutMs, std::string& err,
             Clock::time_point limit = Clock::time_point::max()) {
    const auto patience = std::chrono::milliseconds(timeoutMs);
    const auto next = [&] { return std::min(Clock::now() + patience, limit); };
    auto deadline = next();
    while (!data.empty()) {
      ssize_t n;
      if (ssl_) {
        SigPipeGuard guard;
        const int r =
            SSL_write(ssl_, data.data(), static_cast<int>(std::min<size_t>(data.size(), 1 << 20)));
        if (r <= 0) {
          if (!WaitSsl(r, deadline, err)) return false;
          continue;
        }
        n = r;
      } else {
        n = send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0) {
          if (errno == EINTR) continue;
          if (errno != EAGAIN && errno != EWOULDBLOCK)
            return err = std::string("send: ") + std::strerror(errno), false;
          if (!Wait(fd_, POLLOUT, deadline, err)) return false;
          continue;
        }
      }
      data.remove_prefix(static_cast<size_t>(n));
      deadline = next();
    }
    return true;
  }

  // Bytes read (> 0), 0 when the server closed the connection, -1 on failure, kTimedOut when
  // nothing came by the deadline.
  static constexpr ssize_t kTimedOut = -2;
  ssize_t Read(char* buf, size_t size, Clock::time_point deadline, std::string& err) {
    for (;;) {
      if (ssl_) {
        // A read under TLS can write too (a key update's answer, an alert).
        SigPipeGuard guard;
        const int r = SSL_read(ssl_, buf, static_cast<int>(size));
        if (r > 0) return r;
        if (SSL_get_error(ssl_, r) == SSL_ERROR_ZERO_RETURN) return 0;
        if (!WaitSsl(r, deadline, err)) return Clock::now() >= deadline ? kTimedOut : -1;
        continue;
      }
      const ssize_t n = recv(fd_, buf, size, 0);
      if (n >= 0) return n;
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK)
        return err = std::string("recv: ") + std::strerror(errno), -1;
      if (!Wait(fd_, POLLIN, deadline, err)) return Clock::now() >= deadline ? kTimedOut : -1;
    }
  }

  // Bytes written and not yet acknowledged by the server (what the system still holds for it).
  size_t Unacknowledged() const {
    int n = 0;
    return ioctl(fd_, SIOCOUTQ, &n) == 0 && n > 0 ? static_cast<size_t>(n) : 0;
  }

  // The local address as an address literal ("[127.0.0.1]"), for EHLO.
  std::string LocalLiteral() const {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    char text[INET6_ADDRSTRLEN] = "127.0.0.1";
    if (getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len) == 0) {
      if (ss.ss_family == AF_INET6) {
        inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&ss)->sin6_addr, text, sizeof text);
        return std::string("[IPv6:") + text + "]";
      }
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&ss)->sin_addr, text, sizeof text);
    }
    return std::string("[") + text + "]";
  }

 private:
  static bool Wait(int fd, short events, Clock::time_point deadline, std::string& err) {
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return err = "time-out", false;
      pollfd p{fd, events, 0};
      const int r = poll(&p, 1, static_cast<int>(std::min<long long>(left, 1 << 30)));
      if (r > 0) return true;
      if (r < 0 && errno != EINTR) return err = std::string("poll: ") + std::strerror(errno), false;
    }
  }

  static bool SocketError(int fd, std::string& err) {
    int soError = 0;
    socklen_t len = sizeof soError;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0 || soError != 0) {
      err += std::string(": ") + std::strerror(soError);
      return false;
    }
    return true;
  }

  // After an SSL call returned `r`: waits when OpenSSL asks for it, else fails.
  bool WaitSsl(int r, Clock::time_point deadline, std::string& err) {
    switch (SSL_get_error(ssl_, r)) {
      case SSL_ERROR_WANT_READ:
        return Wait(fd_, POLLIN, deadline, err);
      case SSL_ERROR_WANT_WRITE:
        return Wait(fd_, POLLOUT, deadline, err);
      case SSL_ERROR_ZERO_RETURN:
        return err = "connection closed by the server", false;
      default:
        return err = OpenSslError("TLS"), false;
    }
  }

  int fd_ = -1;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
};

TSMTPSend::TSMTPSend() = default;
TSMTPSend::~TSMTPSend() = default;

void TSMTPSend::Abort() {
  conn_.reset();
  buffer_.clear();
}

bool TSMTPSend::Fail(std::string error) {
  // Whatever the server said last answered an earlier command, not this failure.
  ResultCode = 0;
  ResultString.clear();
  LastError = std::move(error);
  return false;
}

bool TSMTPSend::Refused(std::string_view what) {
  LastError = std::string(what) + " " + std::to_string(ResultCode) + " " + ResultString;
  return false;
}

void TSMTPSend::StartStep() {
  deadline_ = Clock::now() + std::chrono::milliseconds(Timeout);
}

bool TSMTPSend::ReadReply(bool whileTaken) {
  const auto patience = std::chrono::milliseconds(Timeout);
  // What the server has not taken yet of what was written: a big message on a slow link is
  // still on its way after the last write, and the reply cannot come before it has arrived.
  // While that shrinks the wait goes on.
  size_t inFlight = conn_->Unacknowledged();
  for (;;) {
    SmtpReply reply;
    size_t used = 0;
    const ReplyStatus status = ParseSmtpReply(buffer_, reply, used);
    if (status == ReplyStatus::Complete) {
      buffer_.erase(0, used);
      // Servers here often write their texts in an 8-bit code page; they become text once, here,
      // before they reach an error message or a log.
      for (std::string& line : reply.Lines)
        if (!rtl::IsValidUtf8(line)) line = rtl::Cp1252ToUtf8(line);
      ResultCode = reply.Code;
      ResultString.clear();
      for (size_t i = 0; i < reply.Lines.size(); ++i)
        ResultString += (i ? "\r\n" : "") + reply.Lines[i];
      replyLines_ = std::move(reply.Lines);
      return true;
    }
    if (status == ReplyStatus::Malformed) {
      Abort();
      return Fail("malformed reply from the server");
    }
    char chunk[4096];
    std::string err;
    const ssize_t n = conn_->Read(chunk, sizeof chunk, deadline_, err);
    if (n == Connection::kTimedOut && whileTaken) {
      const size_t left = conn_->Unacknowledged();
      if (left < inFlight) {
        inFlight = left;
        deadline_ = Clock::now() + patience;
        continue;
      }
    }
    if (n <= 0) {
      Abort();
      return Fail(n == 0 ? "connection closed by the server" : err);
    }
    buffer_.append(chunk, static_cast<size_t>(n));
  }
}

bool TSMTPSend::Command(std::string_view line, int expectedClass) {
  ResultCode = 0;
  ResultString.clear();
  if (!conn_) return Fail("not connected");
  std::string err;
  if (!conn_->Write(std::string(line) + "\r\n", Timeout, err, deadline_)) {
    Abort();
    return Fail(err);
  }
  if (!ReadReply()) return false;
  if (ResultCode / 100 != expectedClass) return Refused("server replied");
  return true;
}

bool TSMTPSend::HasCapability(std::string_view name, std::string* parameters) const {
  for (const std::string& cap : capabilities_) {
    const size_t blank = cap.find(' ');
    if (!rtl::SameText(std::string_view(cap).substr(0, blank), name)) continue;
    if (parameters)
      *parameters = blank == std::string::npos ? std::string() : cap.substr(blank + 1);
    return true;
  }
  return false;
}

bool TSMTPSend::Ehlo() {
  capabilities_.clear();
  if (Command("EHLO " + helloName_, 2)) {
    capabilities_.assign(replyLines_.begin() + 1, replyLines_.end());
    return true;
  }
  // HELO is for a server that does not know EHLO, which says so with a 5xx reply; a 4xx one
  // (421: busy, closing) stands as the reason.
  if (!conn_ || ResultCode / 100 != 5) return false;
  return Command("HELO " + helloName_, 2);
}

bool TSMTPSend::Authenticate() {
  // The methods of every line that offers them: "AUTH PLAIN LOGIN", or "AUTH=LOGIN" as servers
  // older than the extension's standard write it (some write both lines).
  std::string methods;
  for (const std::string& cap : capabilities_) {
    if (cap.size() > 5 && rtl::SameText(std::string_view(cap).substr(0, 4), "AUTH") &&
        (cap[4] == ' ' || cap[4] == '='))
      methods += ' ' + cap.substr(5);
  }
  const auto offers = [&](std::string_view m) {
    size_t i = 0;
    while (i < methods.size()) {
      size_t j = methods.find(' ', i);
      if (j == std::string::npos) j = methods.size();
      if (rtl::SameText(std::string_view(methods).substr(i, j - i), m)) return true;
      i = j + 1;
    }
    return false;
  };
  if (offers("PLAIN")) {
    return Command(
        "AUTH PLAIN " + rtl::CodificarBase64(std::string(1, '\0') + UserName + '\0' + Password), 2);
  }
  if (offers("LOGIN")) {
    return Command("AUTH LOGIN", 3) && Command(rtl::CodificarBase64(UserName), 3) &&
           Command(rtl::CodificarBase64(Password), 2);
  }
  return Fail("the server offers no known authentication method");
}

bool TSMTPSend::Login() {
  Abort();
  capabilities_.clear();
  ResultCode = 0;
  ResultString.clear();
  auto conn = std::make_unique<Connection>();
  std::string err;
  if (!conn->Connect(TargetHost, TargetPort, ConnectionTimeout, err)) return Fail(err);
  // Connected, the rest of the login (handshake, greeting, EHLO, STARTTLS, authentication)
  // shares one time-out.
  StartStep();
  if (FullSSL && !conn->StartTls(TargetHost, CAFile, deadline_, err)) return Fail(err);
  helloName_ = conn->LocalLiteral();
  conn_ = std::move(conn);
  if (!ReadReply()) return false;
  if (ResultCode != 220) {
    Abort();
    return Refused("server greeted with");
  }
  if (!Ehlo()) return false;
  if (AutoTLS && !FullSSL && HasCapability("STARTTLS")) {
    if (!Command("STARTTLS", 2)) return false;
    // Bytes sent before the handshake must not be read as if they came under TLS.
    if (!buffer_.empty()) {
      Abort();
      return Fail("data received before the TLS handshake");
    }
    if (!conn_->StartTls(TargetHost, CAFile, deadline_, err)) {
      Abort();
      return Fail(err);
    }
    if (!Ehlo()) return false;
  } else if (AutoTLS && !FullSSL && !UserName.empty()) {
    // TLS was asked for and the server cannot start it: the user name and password are not
    // sent in clear.
    Abort();
    return Fail("the server does not offer STARTTLS; the login is not sent without TLS");
  }
  if (!UserName.empty()) return Authenticate();
  return true;
}

bool TSMTPSend::MailFrom(std::string_view from, uint64_t size) {
  if (!ValidPath(from)) return Fail("invalid sender address");
  std::string line = "MAIL FROM:<" + AsciiDomainAddress(from) + ">";
  if (HasCapability("SIZE")) line += " SIZE=" + std::to_string(size);
  StartStep();
  return Command(line, 2);
}

bool TSMTPSend::MailTo(std::string_view to) {
  if (!ValidPath(to)) return Fail("invalid recipient address");
  StartStep();
  return Command("RCPT TO:<" + AsciiDomainAddress(to) + ">", 2);
}

bool TSMTPSend::MailData(std::string_view message) {
  StartStep();
  if (!Command("DATA", 3)) return false;
  // Whatever came with the answer to DATA answers no message yet: a "250" among it would read as
  // the message taken. A refusal there (421: closing) is the failure; anything else fails the
  // step before the message goes.
  if (!buffer_.empty()) {
    deadline_ = Clock::now();
    if (ReadReply(false) && ResultCode / 100 != 2 && ResultCode / 100 != 3) {
      Abort();
      return Refused("server replied");
    }
    Abort();
    return Fail("reply received before the message was sent");
  }
  // Every line break goes out as CR LF (a bare CR or LF included, so that no line can end
  // differently for the server), and a line starting with "." gets another one in front.
  std::string data;
  data.reserve(message.size() + message.size() / 64 + 8);
  bool lineStart = true;
  for (size_t i = 0; i < message.size(); ++i) {
    const char c = message[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < message.size() && message[i + 1] == '\n') ++i;
      data += "\r\n";
      lineStart = true;
      continue;
    }
    if (lineStart && c == '.') data += '.';
    data += c;
    lineStart = false;
  }
  if (!lineStart) data += "\r\n";
  data += ".\r\n";
  std::string err;
  if (!conn_->Write(data, Timeout, err)) {
    // A server that refuses the message under way (too big, a virus found) says why and closes
    // without taking the rest: a refusal already received names the failure, not the connection
    // it broke. Nothing more is waited for.
    deadline_ = Clock::now();
    if (ReadReply(false) && ResultCode / 100 != 2) {
      Abort();
      return Refused("server replied");
    }
    Abort();
    return Fail(err);
  }
  // The server's verdict on the message is a step of its own, however long the message took.
  StartStep();
  if (!ReadReply()) return false;
  if (ResultCode / 100 != 2) return Refused("server replied");
  return true;
}

bool TSMTPSend::Logout() {
  StartStep();
  const bool ok = Command("QUIT", 2);
  Abort();
  return ok;
}

}  // namespace mail
