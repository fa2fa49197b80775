/*
 * Turns a set of options into the command line of a Python script, which LocalServer runs, and
 * builds the URL under which a test reaches it.
 */
#include "tests/support/HostileServer.h"

namespace testsupport {

namespace {

std::vector<std::string> Argumentos(const HostileServerOptions& o) {
  std::vector<std::string> argv{
      "/usr/bin/python3", std::string(TRELM_SUPPORT_DIR) + "/hostile_server.py",
      "--mode",           o.mode,
      "--interval",       std::to_string(o.interval)};
  // The certificate path alone decides on TLS, here and for tls_, so the URL's scheme agrees with
  // how the script was started. Options left empty or zero are not passed at all, which leaves the
  // script its own defaults.
  if (!o.cert.empty()) argv.insert(argv.end(), {"--cert", o.cert, "--key", o.key});
  if (o.size > 0) argv.insert(argv.end(), {"--size", std::to_string(o.size)});
  if (!o.script.empty()) argv.insert(argv.end(), {"--script", o.script});
  if (!o.dir.empty()) argv.insert(argv.end(), {"--dir", o.dir});
  return argv;
}

}  // namespace

HostileServer::HostileServer(const HostileServerOptions& options)
    : tls_(!options.cert.empty()), server_(Argumentos(options)) {}

std::string HostileServer::Url() const {
  return std::string(tls_ ? "https://" : "http://") + server_.HostPort() + "/ws";
}

}  // namespace testsupport
