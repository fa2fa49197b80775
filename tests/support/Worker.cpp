/*
 * Runs a program as a child process and talks to it over two pipes. Send writes to its input;
 * TryReadLine gathers its output in pending_ and cuts lines from it, and ReadLine, Call and Ok
 * build on these two. Kill and Stop reset pid_ and close the input, while the output stays open
 * until the destructor.
 */
#include "tests/support/Worker.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

#include "tests/support/Process.h"

namespace testsupport {

WorkerProcess::WorkerProcess(std::vector<std::string> argv) {
  if (argv.empty()) throw std::invalid_argument("WorkerProcess: no program");
  // A worker killed while the test writes must not end the test with SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  int toChild[2], fromChild[2];
  // Without O_CLOEXEC a child started later could inherit the write end of this input, and closing
  // it here would no longer give the worker an end of input.
  if (pipe2(toChild, O_CLOEXEC) != 0) throw std::runtime_error("WorkerProcess: no pipe");
  if (pipe2(fromChild, O_CLOEXEC) != 0) {
    close(toChild[0]);
    close(toChild[1]);
    throw std::runtime_error("WorkerProcess: no pipe");
  }
  try {
    pid_ = SpawnInGroup(argv, {}, fromChild[1], false, -1, toChild[0]);
  } catch (...) {
    for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]}) close(fd);
    throw;
  }
  close(toChild[0]);
  // While this copy of the write end is open, reading the output cannot reach its end.
  close(fromChild[1]);
  in_ = toChild[1];
  out_ = fromChild[0];
}

WorkerProcess::~WorkerProcess() {
  Stop(std::chrono::seconds(5));
  if (out_ >= 0) close(out_);
}

void WorkerProcess::Send(const std::string& line) {
  if (in_ < 0) throw std::runtime_error("worker stopped");
  const std::string data = line + "\n";
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = write(in_, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("worker gone while sending: " + line);
    done += size_t(n);
  }
}

bool WorkerProcess::TryReadLine(std::string& line, std::chrono::milliseconds timeout) {
  const auto deadline = SteadyClock::now() + timeout;
  for (;;) {
    // Buffered lines come first, even after the output has ended. With "ok 1\nok" pending, line
    // becomes "ok 1" and "ok" waits for its line end.
    const size_t eol = pending_.find('\n');
    if (eol != std::string::npos) {
      line = pending_.substr(0, eol);
      pending_.erase(0, eol + 1);
      return true;
    }
    if (ended_ || out_ < 0) return false;
    pollfd p{out_, POLLIN, 0};
    const int r = poll(&p, 1, MillisecondsLeft(deadline));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    char buf[4096];
    const ssize_t n = read(out_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The next round returns false; a last piece without a line end stays in pending_.
      ended_ = true;
      continue;
    }
    pending_.append(buf, size_t(n));
  }
}

std::string WorkerProcess::ReadLine(std::chrono::milliseconds timeout) {
  std::string line;
  if (!TryReadLine(line, timeout))
    throw std::runtime_error(ended_ ? "worker output ended" : "worker answered nothing in time");
  return line;
}

// An answer that comes after the timeout is still queued, and the next call would take it as its
// own.
std::string WorkerProcess::Call(const std::string& line, std::chrono::milliseconds timeout) {
  Send(line);
  return ReadLine(timeout);
}

std::string WorkerProcess::Ok(const std::string& line, std::chrono::milliseconds timeout) {
  const std::string answer = Call(line, timeout);
  if (answer == "ok") return "";
  if (answer.rfind("ok ", 0) == 0) return answer.substr(3);
  throw std::runtime_error("worker: '" + line + "' answered '" + answer + "'");
}

void WorkerProcess::Kill() {
  if (pid_ <= 0) return;
  // The negative number addresses the whole group, so children the worker left in it are killed
  // too.
  kill(-pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
  if (in_ >= 0) close(in_);
  in_ = -1;
}

int WorkerProcess::Stop(std::chrono::milliseconds grace) {
  if (pid_ <= 0) return -1;
  // Closing the input first lets a worker that reads to the end of input leave with its own
  // status.
  if (in_ >= 0) close(in_);
  in_ = -1;
  const auto until = SteadyClock::now() + grace;
  int status = 0;
  pid_t done = 0;
  while ((done = waitpid(pid_, &status, WNOHANG)) == 0 && MillisecondsLeft(until) > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (done == 0) {
    StopGroup(pid_, std::chrono::milliseconds(500));
    pid_ = -1;
    return -1;
  }
  kill(-pid_, SIGKILL);  // anything it left in its group
  pid_ = -1;
  return done > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace testsupport
