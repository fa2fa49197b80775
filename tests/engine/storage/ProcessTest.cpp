// Real processes sharing one database file: a writer killed (SIGKILL) at a random moment of its
// commits leaves a file that the next process rolls back to the writer's last finished commit;
// the header lock byte has one holder, stays held when its holder tests it, and comes free when
// the holder is killed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>

#include "tests/engine/core/NativeCode.h"
#include "tests/engine/storage/DiskTestSupport.h"
#include "tests/support/TestSupport.h"

namespace disktest {
namespace {

using enginetest::CodeOf;
constexpr int kPages = 24;

// Runs `body` in a child process whose standard output is the write end of a pipe; the parent
// gets the pid and the read end.
struct TChild {
  pid_t pid = -1;
  int out = -1;
};
template <class F>
TChild Spawn(F&& body) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    int code = 0;
    try {
      body(fds[1]);
    } catch (...) {
      code = 3;
    }
    _exit(code);
  }
  close(fds[1]);
  return {pid, fds[0]};
}

// Stops the child by its pid when the test leaves, also through a failed assertion; Stop() does
// it earlier and answers the child's wait status.
class TChildStopper {
 public:
  explicit TChildStopper(TChild& c) : c_(c) {}
  TChildStopper(const TChildStopper&) = delete;
  TChildStopper& operator=(const TChildStopper&) = delete;
  ~TChildStopper() { Stop(); }
  int Stop() {
    int status = 0;
    if (c_.pid > 0) {
      kill(c_.pid, SIGKILL);
      waitpid(c_.pid, &status, 0);
      c_.pid = -1;
    }
    if (c_.out >= 0) {
      close(c_.out);
      c_.out = -1;
    }
    return status;
  }

 private:
  TChild& c_;
};

// Closes its descriptor when the test leaves.
struct TFd {
  explicit TFd(int d) : fd(d) {}
  int fd = -1;
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  ~TFd() {
    if (fd >= 0) close(fd);
  }
};

// A sleeper that really sleeps and, at its first pause, writes one byte to fd.
class TReleaseOnFirstSleep : public rtl::ISleeper {
 public:
  explicit TReleaseOnFirstSleep(int fd) : fd_(fd) {}
  void Sleep(unsigned milliseconds) override {
    if (calls++ == 0 && write(fd_, "u", 1) != 1) ADD_FAILURE() << "the child cannot be told";
    usleep(milliseconds * 1000);
  }
  int calls = 0;

 private:
  int fd_;
};

// Installs a sleeper for the scope and restores the one before.
class TSleeperSwap {
 public:
  explicit TSleeperSwap(std::unique_ptr<rtl::ISleeper> s) : saved_(rtl::SetSleeper(std::move(s))) {}
  TSleeperSwap(const TSleeperSwap&) = delete;
  TSleeperSwap& operator=(const TSleeperSwap&) = delete;
  ~TSleeperSwap() { rtl::SetSleeper(std::move(saved_)); }

 private:
  std::unique_ptr<rtl::ISleeper> saved_;
};

void Report(int fd, uint32_t v) {
  if (write(fd, &v, sizeof v) != sizeof v) _exit(4);
}

// Shared, and as the sole writer of the file (which keeps its journal between commits).
class KilledWriterTest : public ::testing::TestWithParam<bool> {};

TEST_P(KilledWriterTest, AWriterKilledInItsCommitsIsRolledBackToItsLastFinishedCommit) {
  const bool sole = GetParam();
  testsupport::ScratchDir dir;
  files::TPosixFileSystem fs;
  const std::string name = dir / "shared.qdb";
  CreateDb(fs, name, {"chave", qor::TQorCryptoAlgorithm::craBlowfish});
  std::vector<int32_t> pages;
  {
    auto o = OpenDb(fs, name, {"chave"});
    for (int i = 0; i < kPages; ++i) pages.push_back(AddValue(*o.pm, Session(1), 0));
    o.pm->ApplyChanges(Session(1));
    o.pm->Close();
  }
  std::mt19937 g(99);
  uint32_t last = 0;
  int journalsLeft = 0;
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    const uint32_t from = last;
    TChild c = Spawn([&](int out) {
      files::TPosixFileSystem childFs;
      auto o = OpenDb(childFs, name, {"chave"}, false, !sole);
      if (sole) o.pm->SetSoleWriter(true);
      std::vector<int32_t> extra;
      for (uint32_t v = from + 1;; ++v) {
        for (int32_t n : pages) SetValue(*o.pm, Session(1), n, v);
        // Growth and shrinking ride along.
        if (v % 2 == 1)
          for (int i = 0; i < 40; ++i) extra.push_back(AddValue(*o.pm, Session(1), v));
        else {
          for (int32_t n : extra) o.pm->RemovePage(Session(1), No(n));
          extra.clear();
        }
        o.pm->ApplyChanges(Session(1));
        Report(out, v);
      }
    });
    TChildStopper stopper(c);
    ASSERT_GT(c.pid, 0);
    // Let it finish a few commits, then kill it somewhere inside the next ones.
    const uint32_t wait = 1 + g() % 4;
    uint32_t v = 0;
    for (uint32_t i = 0; i < wait; ++i) ASSERT_EQ(read(c.out, &v, sizeof v), ssize_t(sizeof v));
    usleep(g() % 3000);
    kill(c.pid, SIGKILL);
    int status = 0;
    waitpid(c.pid, &status, 0);
    c.pid = -1;
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself: " << status;
    while (read(c.out, &v, sizeof v) == ssize_t(sizeof v)) last = v;
    stopper.Stop();
    last = std::max(last, v);
    if (fs.Exists(TQorDiskPageManager::JournalName(name))) ++journalsLeft;
    // The next process: every page holds the value of one commit, the last reported or the one
    // that finished just before the kill.
    auto r = OpenDb(fs, name, {"chave"});
    EXPECT_FALSE(r.repairNeeded);
    const uint64_t got = ValueOf(*r.pm, Session(1), pages[0]);
    EXPECT_TRUE(got == last || got == last + 1) << got << " after " << last;
    for (int32_t n : pages) ASSERT_EQ(ValueOf(*r.pm, Session(1), n), got) << n;
    EXPECT_FALSE(fs.Exists(TQorDiskPageManager::JournalName(name)));
    r.pm->Close();
    last = uint32_t(got);
  }
  // Kills land inside commits too (a journal left behind), not only between them.
  RecordProperty("journals_left", journalsLeft);
  std::printf("journals left by killed writers: %d of 12\n", journalsLeft);
}

INSTANTIATE_TEST_SUITE_P(Writers, KilledWriterTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Sole" : "Shared"; });

TEST(ProcessTest, ASoleWriterKilledBetweenCommitsLeavesADeadJournalThatTheNextOpenerRemoves) {
  testsupport::ScratchDir dir;
  files::TPosixFileSystem fs;
  const std::string name = dir / "sole.qdb";
  const std::string journal = TQorDiskPageManager::JournalName(name);
  CreateDb(fs, name);
  std::vector<int32_t> pages;
  {
    auto o = OpenDb(fs, name);
    for (int i = 0; i < kPages; ++i) pages.push_back(AddValue(*o.pm, Session(1), 0));
    o.pm->ApplyChanges(Session(1));
    o.pm->Close();
  }
  // The child commits a large change (a long journal) and then small ones written over its start,
  // reports and waits to be killed.
  TChild c = Spawn([&](int out) {
    files::TPosixFileSystem childFs;
    auto o = OpenDb(childFs, name, {}, false, false);
    o.pm->SetSoleWriter(true);
    for (int32_t n : pages) SetValue(*o.pm, Session(1), n, 1);
    o.pm->ApplyChanges(Session(1));
    for (uint32_t v = 2; v <= 4; ++v) {
      SetValue(*o.pm, Session(1), pages[0], v);
      o.pm->ApplyChanges(Session(1));
    }
    // Another program opening for writing meanwhile leaves the kept journal alone.
    Report(out, 4);
    for (;;) pause();
  });
  TChildStopper stopper(c);
  ASSERT_GT(c.pid, 0);
  uint32_t v = 0;
  ASSERT_EQ(read(c.out, &v, sizeof v), ssize_t(sizeof v));
  EXPECT_TRUE(fs.Exists(journal));
  {
    auto beside = OpenDb(fs, name);
    EXPECT_EQ(ValueOf(*beside.pm, Session(2), pages[0]), 4u);
    EXPECT_EQ(ValueOf(*beside.pm, Session(2), pages[1]), 1u);
    beside.pm->Close();
  }
  EXPECT_TRUE(fs.Exists(journal));
  const int status = stopper.Stop();
  ASSERT_TRUE(WIFSIGNALED(status));
  // Its header was cleared when the last commit finished.
  {
    auto j = fs.Open(journal, files::TAccessMode::amReadOnly, files::TShareMode::smShareDenyNone,
                     files::TCreateMode::OpenExisting);
    ASSERT_TRUE(j);
    uint8_t head[8] = {1};
    size_t done = 0;
    ASSERT_TRUE(j->ReadAt(head, sizeof head, 0, done));
    EXPECT_EQ(done, sizeof head);
    EXPECT_EQ(std::count(head, head + 8, 0), 8);
  }
  auto r = OpenDb(fs, name);
  EXPECT_FALSE(r.repairNeeded);
  EXPECT_FALSE(fs.Exists(journal));
  EXPECT_EQ(ValueOf(*r.pm, Session(1), pages[0]), 4u);
  for (size_t i = 1; i < pages.size(); ++i) ASSERT_EQ(ValueOf(*r.pm, Session(1), pages[i]), 1u);
  r.pm->Close();
}

TEST(ProcessTest, TheHeaderLockHasOneHolderAndComesFreeWhenItsHolderDies) {
  testsupport::ScratchDir dir;
  files::TPosixFileSystem fs;
  const std::string name = dir / "locks.qdb";
  CreateDb(fs, name);
  TChild c = Spawn([&](int out) {
    files::TPosixFileSystem childFs;
    auto o = OpenDb(childFs, name);
    const bool held = o.pm->LockDBHeader();
    // Tested through its own handle the byte is locked, and testing keeps it so.
    const uint64_t at = o.pm->OffsetToLockedBytes() + 4;
    const bool seen = o.pm->DatabaseFile().IsByteLocked(at);
    const bool still = o.pm->DatabaseFile().IsByteLocked(at);
    Report(out, held && seen && still ? 1 : 0);
    for (;;) pause();
  });
  TChildStopper stopper(c);
  ASSERT_GT(c.pid, 0);
  uint32_t ok = 0;
  ASSERT_EQ(read(c.out, &ok, sizeof ok), ssize_t(sizeof ok));
  EXPECT_EQ(ok, 1u);
  {
    TNoSleep noSleep;
    EXPECT_EQ(CodeOf([&] { OpenDb(fs, name); }), 20230);
  }
  stopper.Stop();
  auto o = OpenDb(fs, name);
  EXPECT_TRUE(o.pm->LockDBHeader());
  o.pm->UnlockDBHeader();
  o.pm->Close();
}

TEST(ProcessTest, ThePageCountWaitsForAnotherProgramsCommit) {
  // Every read of a record or BLOB page bounds its page number by the count: a commit of
  // another program holding the header byte for a moment must not fail it.
  testsupport::ScratchDir dir;
  files::TPosixFileSystem fs;
  const std::string name = dir / "count.qdb";
  CreateDb(fs, name);
  // The parent's commands to the child: one byte each (take the byte, let it go); the child
  // ends when the parent's end closes.
  int control[2];
  ASSERT_EQ(pipe(control), 0);
  TFd command{control[1]};
  TChild c = Spawn([&](int out) {
    close(control[1]);
    char go = 0;
    files::TPosixFileSystem childFs;
    auto o = OpenDb(childFs, name);
    Report(out, 1);
    if (read(control[0], &go, 1) != 1) _exit(5);
    bool held = false;
    for (int i = 0; i < 6000 && !(held = o.pm->LockDBHeader()); ++i) usleep(10000);
    Report(out, held ? 1 : 0);
    if (!held || read(control[0], &go, 1) != 1) _exit(5);
    o.pm->UnlockDBHeader();
    while (read(control[0], &go, 1) > 0) {
    }
    _exit(0);
  });
  close(control[0]);
  TChildStopper stopper(c);
  ASSERT_GT(c.pid, 0);
  uint32_t opened = 0, held = 0;
  ASSERT_EQ(read(c.out, &opened, sizeof opened), ssize_t(sizeof opened));
  auto o = OpenDb(fs, name);
  ASSERT_EQ(write(command.fd, "l", 1), 1);
  ASSERT_EQ(read(c.out, &held, sizeof held), ssize_t(sizeof held));
  ASSERT_EQ(held, 1u);
  // The first pause of the wait lets the child go on: the count has waited, and waits as long
  // as the child takes, however loaded the machine.
  auto owned = std::make_unique<TReleaseOnFirstSleep>(command.fd);
  const TReleaseOnFirstSleep* sleeper = owned.get();
  TSleeperSwap swap(std::move(owned));
  int32_t count = -1;
  EXPECT_EQ(CodeOf([&] { count = o.pm->PageCount(); }), 0);
  EXPECT_GE(sleeper->calls, 1);
  EXPECT_EQ(count, o.pm->TotalPageCount());
  o.pm->Close();
}

}  // namespace
}  // namespace disktest
