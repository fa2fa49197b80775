/*
 * Starts helper processes for a test and ends them again. Both classes launch through SpawnInGroup
 * in the constructor, keep the process id, and hand it to StopGroup when stopped. ChildProgram
 * also records the exit status once the process has been reaped, because a process can be waited
 * for only once; Wait and Stop both consult that record first. The XvfbDisplay constructor returns
 * only after the server has written its display number to a pipe, so Name() is usable at once.
 */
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

#include "tests/support/Process.h"

namespace testsupport {

ChildProgram::ChildProgram(std::vector<std::string> argv, std::vector<std::string> env,
                           const std::string& outputFile) {
  if (argv.empty()) throw std::invalid_argument("ChildProgram: no program");
  const int out = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0) throw std::runtime_error("ChildProgram: cannot write " + outputFile);
  try {
    pid_ = SpawnInGroup(std::move(argv), env, out, true, -1);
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
  // -2 cannot be mistaken for an ending: exit codes are 0 to 255 and a death by signal is reported
  // as -1.
  return Wait(std::chrono::milliseconds(0)) == -2;
}

int ChildProgram::Wait(std::chrono::milliseconds timeout) {
  if (ended_) return status_;
  const auto until = SteadyClock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      ended_ = true;
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      // The program itself is gone, but processes it started may live on in its group; the
      // negative id addresses the whole group.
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
    pid_ = SpawnInGroup({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen,
                         "-nolisten", "tcp", "-noreset"},
                        {}, -1, false, fds[1]);
  } catch (...) {
    close(fds[0]);
    close(fds[1]);
    throw;
  }
  // With the parent's write end still open, read would never see the end of the pipe if Xvfb died
  // early, and the loop would sit until the deadline.
  close(fds[1]);
  const auto deadline = SteadyClock::now() + startTimeout;
  std::string text;
  // The number may arrive in pieces, so only the newline ends it. The deadline is fixed
  // beforehand, so retries after EINTR do not extend the wait.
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
  // The first character that is not a digit must be the newline itself: "99\n" gives 2 for both
  // and passes, "9x\n" gives 1 against 2 and is refused.
  if (eol == std::string::npos || eol == 0 || text.find_first_not_of("0123456789") != eol) {
    // A constructor that throws gets no destructor call, so the process has to be stopped here.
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
  // Makes a second call, such as the destructor's after an explicit Stop(), do nothing.
  pid_ = -1;
}

}  // namespace testsupport
