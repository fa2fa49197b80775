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

#include "tests/support/TestSupport.h"

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

int MillisecondsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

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

LocalServer::LocalServer(std::vector<std::string> argv, std::chrono::milliseconds startTimeout) {
  if (argv.empty()) throw std::invalid_argument("LocalServer: no program");
  // Everything the child needs is prepared before fork: it may only make system calls.
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  const int devnull = open("/dev/null", O_RDONLY | O_CLOEXEC);
  int fds[2];
  if (devnull < 0 || pipe2(fds, O_CLOEXEC) != 0) {
    if (devnull >= 0) close(devnull);
    throw std::runtime_error("LocalServer: no pipe");
  }
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    // Killed with the thread that started it, even when that one dies without cleaning up.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    dup2(devnull, STDIN_FILENO);
    dup2(fds[1], STDOUT_FILENO);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(devnull);
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    throw std::runtime_error("LocalServer: fork failed");
  }
  // Also here, so that Stop() finds the group even before the child ran.
  setpgid(pid, pid);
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
    output_ = first.substr(eol + 1);
  }
  while (failure.empty() && !Accepts(port_)) {
    if (MillisecondsLeft(deadline) == 0) failure = "does not accept connections";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!failure.empty()) {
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
  if (stopped_) return status_;
  stopped_ = true;
  if (pid_ > 0) {
    kill(-pid_, SIGTERM);
    int status = 0;
    pid_t done = 0;
    const auto until = Clock::now() + grace;
    while ((done = waitpid(pid_, &status, WNOHANG)) == 0 && MillisecondsLeft(until) > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (done == 0) {
      kill(-pid_, SIGKILL);
      done = waitpid(pid_, &status, 0);
    }
    // Whatever the server started in its group goes too.
    kill(-pid_, SIGKILL);
    status_ = done == pid_ && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // The group is gone, so the pipe reports its end and the reader returns.
  if (reader_.joinable()) reader_.join();
  if (out_ >= 0) close(out_);
  out_ = -1;
  return status_;
}

}  // namespace testsupport
