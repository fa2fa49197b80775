/*
 * Starts a server program as a child process, learns its port from the first line it prints and
 * gathers the rest of its output until it is stopped. The constructor reads the pipe itself up to
 * that line, tries connections until one is accepted, and then hands the pipe to a thread running
 * Drain. From then on that thread and Output share output_ under mutex_. Stop ends the process
 * group before joining the thread, which returns only when its read ends or fails.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "tests/support/Process.h"
#include "tests/support/TestSupport.h"

namespace testsupport {

namespace {

using Clock = SteadyClock;

bool Accepts(int port) {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

}  // namespace

std::vector<std::string> SmtpServerArgs(const std::filesystem::path& dir,
                                        std::vector<std::string> more) {
  std::vector<std::string> argv = {"/usr/bin/python3",
                                   std::string(TRELM_SUPPORT_DIR) + "/smtp_server.py", "--dir",
                                   dir.string()};
  argv.insert(argv.end(), more.begin(), more.end());
  return argv;
}

LocalServer::LocalServer(std::vector<std::string> argv, std::chrono::milliseconds startTimeout) {
  if (argv.empty()) throw std::invalid_argument("LocalServer: no program");
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("LocalServer: no pipe");
  pid_t pid = -1;
  try {
    pid = SpawnInGroup(argv, {}, fds[1], false, -1);
  } catch (const std::exception&) {
    close(fds[0]);
    close(fds[1]);
    throw std::runtime_error("LocalServer: fork failed");
  }
  // The child holds its own copy of the write end. Were this one left open, read would never
  // report the end of output after the child exits.
  close(fds[1]);
  pid_ = pid;
  out_ = fds[0];

  const auto deadline = Clock::now() + startTimeout;
  std::string first;
  std::string failure;
  while (first.find('\n') == std::string::npos) {
    pollfd p{out_, POLLIN, 0};
    const int r = poll(&p, 1, MillisecondsLeft(deadline));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      failure = "did not announce its port in time";
      break;
    }
    char buf[512];
    const ssize_t n = read(out_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failure = "exited before announcing its port";
      break;
    }
    first.append(buf, static_cast<size_t>(n));
  }
  if (failure.empty()) {
    const size_t eol = first.find('\n');
    try {
      size_t used = 0;
      port_ = std::stoi(first.substr(0, eol), &used);
      if (port_ <= 0 || port_ > 65535) failure = "announced no valid port";
    } catch (const std::exception&) {
      failure = "announced no port: " + first.substr(0, eol);
    }
    // One read can bring more than the port line: from "8443\n{}\n" the port is 8443 and "{}\n"
    // starts output_. No lock is needed, as the reader thread does not exist yet.
    output_ = first.substr(eol + 1);
  }
  while (failure.empty() && !Accepts(port_)) {
    if (MillisecondsLeft(deadline) == 0) failure = "does not accept connections";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!failure.empty()) {
    // The destructor does not run for an object whose constructor throws, so the child and the
    // pipe are released here.
    Stop();
    throw std::runtime_error("LocalServer " + argv[0] + " " + failure);
  }
  reader_ = std::thread(&LocalServer::Drain, this);
}

LocalServer::~LocalServer() {
  Stop();
}

std::string LocalServer::HostPort() const {
  return "127.0.0.1:" + std::to_string(port_);
}

std::string LocalServer::Output() const {
  std::lock_guard lock(mutex_);
  return output_;
}

void LocalServer::Drain() {
  char buf[4096];
  for (;;) {
    const ssize_t n = read(out_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    std::lock_guard lock(mutex_);
    output_.append(buf, static_cast<size_t>(n));
  }
}

int LocalServer::Stop(std::chrono::milliseconds grace) {
  // A later call, such as the destructor's after an explicit Stop, gets the first call's status
  // and signals nothing.
  if (stopped_) return status_;
  stopped_ = true;
  if (pid_ > 0) {
    // Whatever the server started in its group goes too.
    status_ = StopGroup(pid_, grace);
  }
  // The group is gone, so the pipe reports its end and the reader returns.
  if (reader_.joinable()) reader_.join();
  if (out_ >= 0) close(out_);
  out_ = -1;
  return status_;
}

}  // namespace testsupport
