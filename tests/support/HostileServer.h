// The hostile server (hostile_server.py) from a test: a peer that trickles, stalls or floods on
// purpose, on 127.0.0.1 through LocalServer and stopped by its process id with the object, also
// when the test fails. Used from the test's own thread.
#pragma once

#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace testsupport {

struct HostileServerOptions {
  // One of the script's modes: "body-trickle", "header-trickle", "stall-handshake",
  // "huge-header", "many-headers", "big-body", "no-status", "smtp-silent", "smtp-garbage",
  // "smtp-not-tls", "smtp-busy", "smtp-cut-data", "smtp-slow-data", "smtp-script".
  std::string mode;
  std::string cert, key;  // PEM; both empty: plain TCP
  double interval = 1.0;  // seconds between trickled bytes
  long long size = 0;     // bytes of a flood; 0: the script's own
  std::string script;     // "smtp-script": the replies, as JSON (see hostile_server.py)
  std::string dir;        // "smtp-script": where the commands and messages received are kept
};

class HostileServer {
 public:
  explicit HostileServer(const HostileServerOptions& options);
  int Port() const { return server_.Port(); }
  // "https://127.0.0.1:<port>/ws" ("http://" without a certificate).
  std::string Url() const;

 private:
  bool tls_;
  LocalServer server_;
};

}  // namespace testsupport
