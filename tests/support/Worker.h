// A worker program driven line by line through its standard input and output: the engine
// worker of the between-process tests (tests/support/engine/EngineWorker.cpp) and any program
// that answers each command line with lines of its own.
//
// The program runs in a process group of its own and dies with the test process (parent-death
// signal); the destructor stops it by its process id (end of input, then SIGTERM and SIGKILL),
// so a failing assertion leaves no worker behind. Start it from the thread that keeps it.
// Not safe to use from several threads at once.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace testsupport {

class WorkerProcess {
 public:
  // Starts `argv`; standard error goes to the test's own. Throws std::runtime_error when it
  // cannot start.
  explicit WorkerProcess(std::vector<std::string> argv);
  ~WorkerProcess();
  WorkerProcess(const WorkerProcess&) = delete;
  WorkerProcess& operator=(const WorkerProcess&) = delete;

  pid_t Pid() const { return pid_; }
  bool Running() const { return pid_ > 0; }

  // Writes one line. Throws std::runtime_error when the program has gone.
  void Send(const std::string& line);
  // The next line of its output without the line end; throws std::runtime_error when none
  // comes within `timeout` or the output ends.
  std::string ReadLine(std::chrono::milliseconds timeout = std::chrono::seconds(120));
  // A line of output if one is complete or arrives within `timeout`; false otherwise (and at
  // the end of the output).
  bool TryReadLine(std::string& line, std::chrono::milliseconds timeout);
  // Send, then the answer line.
  std::string Call(const std::string& line,
                   std::chrono::milliseconds timeout = std::chrono::seconds(120));
  // Call that expects an answer beginning with "ok"; the rest of it (without "ok " ). Throws
  // std::runtime_error with the command and the answer otherwise.
  std::string Ok(const std::string& line,
                 std::chrono::milliseconds timeout = std::chrono::seconds(120));

  // SIGKILL to the program's group, then reaps it. Lines it wrote before stay readable.
  void Kill();
  // Ends its input and waits up to `grace` for it to leave, then stops it as Kill does;
  // returns its exit status (-1 when a signal ended it or it was already stopped).
  int Stop(std::chrono::milliseconds grace = std::chrono::seconds(10));

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string pending_;
  bool ended_ = false;
};

}  // namespace testsupport
