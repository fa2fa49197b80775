// Child processes of the test-support fixtures: started in a process group of their own, killed
// with the test process (parent-death signal), stopped by their process id.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

using SteadyClock = std::chrono::steady_clock;

// Milliseconds until `deadline`, 0 once it has passed.
int MillisecondsLeft(SteadyClock::time_point deadline);

// Forks and execs `argv` (argv[0] looked up in PATH) in a process group of its own, with
// standard input from `in` (/dev/null when -1), standard output to `out` (kept when -1) and, with
// `stderrToo`, standard error there as well; `keep` stays open in the child (-1: none);
// `env` entries ("NAME=value") replace or add to the environment. Throws std::runtime_error
// when it cannot fork. Call from the thread whose end should end the child.
pid_t SpawnInGroup(std::vector<std::string> argv, const std::vector<std::string>& env, int out,
                   bool stderrToo, int keep, int in = -1);

// SIGTERM to the group, SIGKILL after `grace`; waits for the child and kills what is left of
// its group. Returns its exit status, -1 when a signal ended it.
int StopGroup(pid_t pid, std::chrono::milliseconds grace);

// Runs `body` in a forked child whose alarm rings after `seconds` (set far beyond what the work
// needs): threads that wait for each other forever end the child by SIGALRM instead of hanging
// the test. The child leaves with the code `body` returns, 2 when it throws (its text on
// standard error). Returns the child's wait status.
int RunUnderAlarm(unsigned seconds, const std::function<int()>& body);

}  // namespace testsupport
