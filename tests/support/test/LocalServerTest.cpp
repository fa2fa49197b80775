/*
 * Starts real server processes through LocalServer and checks that none outlives its test, whether
 * it ends by Stop(), by leaving scope, by a fatal failure, by a crash or by a failed start.
 * Ended() follows a single pid, while NoChildren() looks at the whole test process, so a child
 * left behind by one test also fails that check in later tests of the same run.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/TestSupport.h"

namespace testsupport {
namespace {

const std::string kServer = std::string(TRELM_TEST_DIR) + "/echo_server.py";

// Reads until the peer closes, so the server has to close the connection after answering. A
// refused connection or a short send gives an empty string, which is how a stopped server shows.
std::string Exchange(int port, const std::string& message) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      send(s, message.data(), message.size(), 0) == static_cast<ssize_t>(message.size())) {
    char buf[256];
    ssize_t n;
    while ((n = recv(s, buf, sizeof buf, 0)) > 0) reply.append(buf, static_cast<size_t>(n));
  }
  close(s);
  return reply;
}

// True when no process `pid` runs any more (gone, or a zombie nobody reaped yet), waiting up
// to a few seconds for the kernel to finish it.
bool Ended(pid_t pid) {
  for (int i = 0; i < 500; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pidText, name, state;
    // A stat file that cannot be read means the pid is gone. The state is the third word as long
    // as the process name holds no space, as in "812 (python3) S".
    if (!(stat >> pidText >> name >> state) || state == "Z") return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// No child of this process is left, running or unreaped.
bool NoChildren() {
  // With WNOHANG a running child gives 0 and a zombie gives its pid, so only -1 with ECHILD means
  // that none is left.
  return waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

TEST(LocalServer, ServesOnLoopbackUntilStopped) {
  LocalServer server({"python3", kServer});
  EXPECT_GT(server.Port(), 0);
  EXPECT_EQ(server.HostPort(), "127.0.0.1:" + std::to_string(server.Port()));
  EXPECT_EQ(Exchange(server.Port(), "ping"), "ping");
  const pid_t pid = server.Pid();
  server.Stop();
  EXPECT_TRUE(Ended(pid));
  EXPECT_TRUE(NoChildren());
  EXPECT_EQ(Exchange(server.Port(), "ping"), "");
}

TEST(LocalServer, StopEndsWhatTheServerStartedAndOneThatIgnoresTerm) {
  pid_t sleeper = 0;
  pid_t stubborn = 0;
  {
    LocalServer spawning({"python3", kServer, "spawn"});
    LocalServer ignoring({"python3", kServer, "ignore-term"});
    stubborn = ignoring.Pid();
    // Waits for a whole line, so that stoi cannot read a pid cut short, such as 12 out of 1234.
    for (int i = 0; i < 500 && spawning.Output().find('\n') == std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    sleeper = std::stoi(spawning.Output());
    ASSERT_GT(sleeper, 0);
    EXPECT_EQ(ignoring.Stop(std::chrono::milliseconds(100)), -1);  // killed
  }
  EXPECT_TRUE(Ended(sleeper));
  EXPECT_TRUE(Ended(stubborn));
  EXPECT_TRUE(NoChildren());
}

TEST(LocalServer, AFailingTestStillStopsItsServer) {
  // Static because EXPECT_FATAL_FAILURE runs its statement in another function, which cannot use
  // this test's local variables.
  static pid_t pid = 0;
  EXPECT_FATAL_FAILURE(
      {
        LocalServer server({"python3", kServer});
        pid = server.Pid();
        ASSERT_EQ(server.Port(), 0) << "fails on purpose";
      },
      "fails on purpose");
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(Ended(pid));
  EXPECT_TRUE(NoChildren());
}

TEST(LocalServer, ACrashedTestLeavesNoServer) {
  // The "fast" style forks here, so the child writes into this test's folder (no thread runs
  // at this point).
  GTEST_FLAG_SET(death_test_style, "fast");
  ScratchDir dir;
  // The crashing child shares no memory with this process, so the pid comes back through a file.
  // As abort() runs no destructors, the server must end without ~LocalServer().
  const std::string pidFile = dir / "pid";
  EXPECT_DEATH(
      {
        LocalServer server({"python3", kServer});
        WriteFile(pidFile, std::to_string(server.Pid()));
        std::abort();
      },
      "");
  const std::string text = ReadFile(pidFile);
  ASSERT_FALSE(text.empty());
  EXPECT_TRUE(Ended(std::stoi(text)));
}

TEST(LocalServer, StartFailuresThrowAndLeaveNoProcess) {
  // 70000 is above 65535, the highest TCP port; 1 is in range but expected to have no listener.
  const struct {
    std::vector<std::string> argv;
    const char* why;
  } cases[] = {
      {{"/nonexistent/program"}, "exited before announcing its port"},
      {{"sh", "-c", "exit 0"}, "exited before announcing its port"},
      {{"sh", "-c", "echo ready; sleep 300"}, "announced no port"},
      {{"sh", "-c", "echo 70000; sleep 300"}, "announced no valid port"},
      {{"sh", "-c", "echo 1; sleep 300"}, "does not accept connections"},
      {{"sleep", "300"}, "did not announce its port in time"},
  };
  for (const auto& c : cases) {
    try {
      LocalServer server(c.argv, std::chrono::milliseconds(500));
      ADD_FAILURE() << c.argv.back() << " started";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << e.what();
    }
    // A constructor that throws gets no destructor call, so it has to end and reap its own
    // process.
    EXPECT_TRUE(NoChildren()) << c.argv.back();
  }
}

}  // namespace
}  // namespace testsupport
