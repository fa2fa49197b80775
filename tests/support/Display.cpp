#include "tests/support/Display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace testsupport {
namespace {

using Clock = std::chrono::steady_clock;

int MillisecondsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Forks and execs `argv` in a process group of its own with standard input from /dev/null,
// standard output and error to `out` (kept when -1) and `keep` left open in the child.
pid_t Spawn(std::vector<std::string> argv, const std::vector<std::string>& env, int out, int keep) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e) environment.emplace_back(*e);
  for (const auto& e : env) {
    const std::string key = e.substr(0, e.find('=') + 1);
    std::erase_if(environment, [&](const std::string& x) { return x.rfind(key, 0) == 0; });
    environment.push_back(e);
  }
  std::vector<char*> envp;
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  const int devnull = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (devnull < 0) throw std::runtime_error("no /dev/null");
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    dup2(devnull, STDIN_FILENO);
    if (out >= 0) {
      dup2(out, STDOUT_FILENO);
      dup2(out, STDERR_FILENO);
    }
    if (keep >= 0) fcntl(keep, F_SETFD, 0);
    execvpe(args[0], args.data(), envp.data());
    _exit(127);
  }
  close(devnull);
  if (pid < 0) throw std::runtime_error("fork failed");
  setpgid(pid, pid);
  return pid;
}

int StopGroup(pid_t pid, std::chrono::milliseconds grace) {
  kill(-pid, SIGTERM);
  const auto until = Clock::now() + grace;
  int status = 0;
  pid_t done = 0;
  while ((done = waitpid(pid, &status, WNOHANG)) == 0 && MillisecondsLeft(until) > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (done == 0) {
    kill(-pid, SIGKILL);
    done = waitpid(pid, &status, 0);
  }
  kill(-pid, SIGKILL);  // anything the program left in its group
  return done == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

ChildProgram::ChildProgram(std::vector<std::string> argv, std::vector<std::string> env,
                           const std::string& outputFile) {
  if (argv.empty()) throw std::invalid_argument("ChildProgram: no program");
  const int out = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0) throw std::runtime_error("ChildProgram: cannot write " + outputFile);
  try {
    pid_ = Spawn(std::move(argv), env, out, -1);
  } catch (...) {
    close(out);
    throw;
  }
  close(out);
}

ChildProgram::~ChildProgram() {
  Stop();
}

bool ChildProgram::Running() {
  return Wait(std::chrono::milliseconds(0)) == -2;
}

int ChildProgram::Wait(std::chrono::milliseconds timeout) {
  if (ended_) return status_;
  const auto until = Clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      ended_ = true;
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      kill(-pid_, SIGKILL);
      return status_;
    }
    if (MillisecondsLeft(until) == 0) return -2;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

int ChildProgram::Stop(std::chrono::milliseconds grace) {
  if (!ended_ && pid_ > 0) {
    status_ = StopGroup(pid_, grace);
    ended_ = true;
  }
  return status_;
}

XvfbDisplay::XvfbDisplay(const std::string& screen, std::chrono::milliseconds startTimeout) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("XvfbDisplay: no pipe");
  try {
    pid_ = Spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen, "-nolisten",
                  "tcp", "-noreset"},
                 {}, -1, fds[1]);
  } catch (...) {
    close(fds[0]);
    close(fds[1]);
    throw;
  }
  close(fds[1]);
  const auto deadline = Clock::now() + startTimeout;
  std::string text;
  while (text.find('\n') == std::string::npos) {
    pollfd p{fds[0], POLLIN, 0};
    const int r = poll(&p, 1, MillisecondsLeft(deadline));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    char buf[64];
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  const size_t eol = text.find('\n');
  if (eol == std::string::npos || eol == 0 || text.find_first_not_of("0123456789") != eol) {
    Stop();
    throw std::runtime_error("XvfbDisplay: Xvfb announced no display");
  }
  name_ = ":" + text.substr(0, eol);
}

XvfbDisplay::~XvfbDisplay() {
  Stop();
}

void XvfbDisplay::Stop() {
  if (pid_ > 0) StopGroup(pid_, std::chrono::seconds(5));
  pid_ = -1;
}

}  // namespace testsupport
