// The HTTPS test server (https_server.py) from a test: started on 127.0.0.1 through LocalServer,
// stopped with it, and its request records read back as values.
//
// The server records every request (and every failed TLS handshake) as one JSON line; Records()
// parses them. A program that imports https_server with a request handler of its own is started
// the same way by naming it in HttpsServerOptions::program.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/TestSupport.h"

namespace testsupport {

// A parsed JSON value (enough for the server's records). Numbers are kept as double.
struct Json {
  enum class Kind { Null, Bool, Number, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  double number = 0;
  std::string text;  // UTF-8
  std::vector<Json> items;
  std::map<std::string, Json> fields;

  bool IsNull() const { return kind == Kind::Null; }
  // The field's value; a null value when absent or when this is no object.
  const Json& operator[](const std::string& key) const;
};

// Throws std::runtime_error on malformed text.
Json ParseJson(std::string_view text);
// A JSON string literal of `text` (UTF-8), quotes included, for building --respond answers.
std::string JsonQuote(std::string_view text);
std::string HexEncode(std::string_view bytes);

struct RecordedRequest {
  std::string method, path;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order sent
  std::string body;                                          // bytes
  std::string tlsVersion;                                    // "TLSv1.3"; empty over HTTP
  bool clientCert = false;
  std::string certSubject, certSerial, certSha256;

  // The first header of that name (compared without case); empty when absent.
  std::string Header(std::string_view name) const;
  size_t HeaderCount(std::string_view name) const;
};

struct HttpsServerOptions {
  std::string cert, key, ca;            // PEM files; ca checks the client certificates
  std::string clientCert = "required";  // "required", "optional" or "none"
  bool plain = false;                   // HTTP without TLS
  std::vector<std::string> answers;     // JSON objects for --respond, used in order
  std::vector<std::string> extraArgs;
  // A script importing https_server (found without any path set up); empty: the server
  // itself. It gets the same options, followed by extraArgs.
  std::string program;
};

class HttpsServer {
 public:
  explicit HttpsServer(HttpsServerOptions options);

  int Port() const { return server_->Port(); }
  // "https://127.0.0.1:<port>" followed by `path` ("http://" for a plain server).
  std::string Url(const std::string& path = "/") const;

  // Every record so far, waiting up to `wait` until there are at least `atLeast` of them (the
  // server writes a record before it answers, but the test reads its output on another thread).
  std::vector<Json> Records(size_t atLeast = 0,
                            std::chrono::milliseconds wait = std::chrono::seconds(10)) const;
  // Only the request records, read as above.
  std::vector<RecordedRequest> Requests(
      size_t atLeast = 0, std::chrono::milliseconds wait = std::chrono::seconds(10)) const;

  LocalServer& Process() { return *server_; }

 private:
  bool plain_;
  std::unique_ptr<LocalServer> server_;
};

// The CONNECT proxy (connect_proxy.py) on 127.0.0.1; with `auth` ("user:password") it asks
// for those credentials. Records() reads its JSON lines as HttpsServer::Records does.
class ConnectProxy {
 public:
  explicit ConnectProxy(const std::string& auth = "");
  int Port() const { return server_.Port(); }
  std::vector<Json> Records(size_t atLeast = 0,
                            std::chrono::milliseconds wait = std::chrono::seconds(10)) const;

 private:
  LocalServer server_;
};

// The JSON lines a server wrote after its port line, waiting up to `wait` for `atLeast`.
std::vector<Json> JsonLines(const LocalServer& server, size_t atLeast,
                            std::chrono::milliseconds wait);

// Path of the server script (tests/support/https_server.py).
std::string HttpsServerScript();

// A small PKI made with the openssl command once per test process, removed at its exit:
// ca.crt/ca.key (the CA), cli.crt/cli.key and cli.pfx (password "senha", with the CA) issued
// by it, and outro.crt/outro.key, a stranger's self-signed certificate (the servers' own).
const ScratchDir& TestPki();
// Options for an HTTPS server of that PKI that requires a client certificate of its CA.
HttpsServerOptions TestPkiServerOptions(std::vector<std::string> answers = {});

}  // namespace testsupport
