/*
 * Starts, stops and times child processes by means of fork and process groups. SpawnInGroup makes
 * the child the leader of a new group, so its pid also names the group that StopGroup signals.
 * RunUnderAlarm instead runs a function in a plain fork and leaves the time limit to SIGALRM.
 */
#include "tests/support/Process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace testsupport {

int MillisecondsLeft(SteadyClock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

pid_t SpawnInGroup(std::vector<std::string> argv, const std::vector<std::string>& env, int out,
                   bool stderrToo, int keep, int in) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e) environment.emplace_back(*e);
  for (const auto& e : env) {
    // The key keeps its "=", so "PATH=/x" replaces "PATH=/bin" but leaves "PATHS=1" alone.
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
    // The parent may have died before prctl took effect, and then no signal would come; a changed
    // parent id shows that.
    if (getppid() != parent) _exit(127);
    dup2(in >= 0 ? in : devnull, STDIN_FILENO);
    if (out >= 0) dup2(out, STDOUT_FILENO);
    if (out >= 0 && stderrToo) dup2(out, STDERR_FILENO);
    if (keep >= 0) fcntl(keep, F_SETFD, 0);
    execvpe(args[0], args.data(), envp.data());
    _exit(127);
  }
  close(devnull);
  if (pid < 0) throw std::runtime_error("fork failed");
  // Both sides set the group, so it exists whichever runs first and a prompt StopGroup finds it.
  setpgid(pid, pid);
  return pid;
}

int StopGroup(pid_t pid, std::chrono::milliseconds grace) {
  kill(-pid, SIGTERM);
  const auto until = SteadyClock::now() + grace;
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

int RunUnderAlarm(unsigned seconds, const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    alarm(seconds);
    int code = 2;
    try {
      code = body();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
    }
    // _exit skips the exit handlers and static destructors copied from the test process, which
    // could otherwise remove things the parent still uses.
    _exit(code);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

}  // namespace testsupport
