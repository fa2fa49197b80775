// Programs with windows for the length of a test:
//
//   XvfbDisplay      a virtual X server (Xvfb) on a free display number, which it announces
//                    through -displayfd; stopped by its process id.
//   ChildProgram     a program started with extra environment variables, its standard output
//                    and error collected into a file; stopped by its process id.
//
// Both run in process groups of their own, are stopped (SIGTERM, then SIGKILL after a grace
// period) by Stop() or the destructor, also when a test fails, and die with the test process
// (parent-death signal). Start them from the test's own thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

class ChildProgram {
 public:
  // argv[0] is looked up in PATH; `env` entries ("NAME=value") are added to the environment.
  // Throws std::runtime_error when the program cannot be started.
  ChildProgram(std::vector<std::string> argv, std::vector<std::string> env,
               const std::string& outputFile);
  ~ChildProgram();
  ChildProgram(const ChildProgram&) = delete;
  ChildProgram& operator=(const ChildProgram&) = delete;

  pid_t Pid() const { return pid_; }
  // Whether it still runs.
  bool Running();
  // SIGTERM, then SIGKILL after `grace`; waits for it and returns its exit status (-1 when a
  // signal ended it). Further calls return the same status.
  int Stop(std::chrono::milliseconds grace = std::chrono::seconds(10));
  // Waits up to `timeout` for it to end by itself; its exit status, or -2 when it still runs.
  int Wait(std::chrono::milliseconds timeout);

 private:
  pid_t pid_ = -1;
  int status_ = -1;
  bool ended_ = false;
};

class XvfbDisplay {
 public:
  // Throws std::runtime_error when Xvfb does not start or announce its display in time.
  explicit XvfbDisplay(const std::string& screen = "1280x800x24",
                       std::chrono::milliseconds startTimeout = std::chrono::seconds(30));
  ~XvfbDisplay();
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;

  // ":<number>"
  const std::string& Name() const { return name_; }
  pid_t Pid() const { return pid_; }
  void Stop();

 private:
  pid_t pid_ = -1;
  std::string name_;
};

}  // namespace testsupport
