// Table and record locks between real programs: another program (the test's lock-holding
// child, started and stopped by its process id) holds locks on a shared database file; this one
// is refused what conflicts, granted what does not, and gets everything once the holder has
// been killed, since the system drops the byte locks of a program that ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "engine/storage/InternalFiles.h"
#include "engine/storage/TableLocks.h"
#include "tests/engine/storage/DiskTestSupport.h"
#include "tests/support/Process.h"
#include "tests/support/TestSupport.h"

namespace disktest {
namespace {

using qor::TQorPageItemID;

class TableLocksProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CreateDb(fs_, name_);
    {
      TOpen o = OpenDb(fs_, name_);
      qor::TQorActiveSessionsFile sessions(*o.pm);
      sessionsPage_ = sessions.CreateFile(8);
      qor::TQorTableLocksFile maker(*o.pm);
      locksPage_ = maker.CreateFile(8);
      o.pm->ApplyChanges(TQorSessionID::System);
      o.pm->Close();
    }
    db_ = OpenDb(fs_, name_);
    sessions_ = std::make_unique<qor::TQorActiveSessionsFile>(*db_.pm);
    sessions_->OpenFile(sessionsPage_);
    session_ = static_cast<TQorSessionID>(sessions_->MultiUserConnect());
    locks_ = std::make_unique<qor::TQorDatabaseTableLockManager>(8, *db_.pm);
    file_ = std::make_unique<qor::TQorTableLocksFile>(*db_.pm);
    file_->OpenFile(locksPage_);
  }
  void TearDown() override {
    if (child_ > 0) Kill();
    file_.reset();
    locks_.reset();
    sessions_.reset();
    db_.pm->Close();
  }

  // Starts the child with its actions; its answer line.
  std::string Start(const std::vector<std::string>& actions) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return "no pipe";
    std::vector<std::string> argv = {TRELM_TABLE_LOCK_CHILD, name_, std::to_string(sessionsPage_),
                                     std::to_string(locksPage_)};
    argv.insert(argv.end(), actions.begin(), actions.end());
    child_ = testsupport::SpawnInGroup(argv, {}, fds[1], false, -1);
    close(fds[1]);
    std::string line;
    const auto until = testsupport::SteadyClock::now() + std::chrono::seconds(60);
    char c = 0;
    while (line.find('\n') == std::string::npos) {
      pollfd p{fds[0], POLLIN, 0};
      if (poll(&p, 1, testsupport::MillisecondsLeft(until)) <= 0) break;
      if (read(fds[0], &c, 1) != 1) break;
      line += c;
    }
    close(fds[0]);
    return line;
  }
  // SIGKILL, then reaped by its process id.
  void Kill() {
    kill(child_, SIGKILL);
    testsupport::StopGroup(child_, std::chrono::milliseconds(0));
    child_ = -1;
  }
  bool Lock(qor::TQorLockType t) {
    return locks_->LockTable(session_, t, *file_, 3, 100, false, false);
  }
  bool Unlock(qor::TQorLockType t) {
    return locks_->UnlockTable(session_, t, *file_, false, false);
  }

  TNoSleep noSleep_;  // this program's refused attempts do not wait
  testsupport::ScratchDir dir_;
  files::TPosixFileSystem fs_;
  const std::string name_ = dir_ / "shared.qdb";
  int32_t sessionsPage_ = -1, locksPage_ = -1;
  TOpen db_;
  std::unique_ptr<qor::TQorActiveSessionsFile> sessions_;
  std::unique_ptr<qor::TQorDatabaseTableLockManager> locks_;
  std::unique_ptr<qor::TQorTableLocksFile> file_;
  TQorSessionID session_ = TQorSessionID::None;
  pid_t child_ = -1;
};

TEST_F(TableLocksProcessTest, AReadUnderAnotherProgramsExclusiveLockIsRefusedUntilItIsKilled) {
  ASSERT_EQ(Start({"X"}), "ready 1\n");
  EXPECT_FALSE(Lock(qor::ltS));
  EXPECT_FALSE(Lock(qor::ltIS));
  EXPECT_FALSE(locks_->LockRecord(session_, *file_, TQorPageItemID{No(3), 1}, 2, 10));
  EXPECT_EQ(locks_->SessionLockList(session_).Count(), 0);
  Kill();
  EXPECT_TRUE(Lock(qor::ltS));
  EXPECT_TRUE(Lock(qor::ltX));
  EXPECT_TRUE(Unlock(qor::ltX));
  EXPECT_TRUE(Unlock(qor::ltS));
}

TEST_F(TableLocksProcessTest, ARecordLockedByAnotherProgramIsRefusedUntilItIsKilled) {
  ASSERT_EQ(Start({"IS", "S", "rec=12.3"}), "ready 1\n");
  const TQorPageItemID theirs{No(12), 3}, other{No(12), 4};
  EXPECT_TRUE(locks_->IsRecordLocked(session_, *file_, theirs));
  EXPECT_FALSE(locks_->IsRecordLocked(session_, *file_, other));
  EXPECT_FALSE(locks_->LockRecord(session_, *file_, theirs, 3, 10));
  ASSERT_TRUE(locks_->LockRecord(session_, *file_, other, 3, 10));
  // Their ltS keeps writers out, their ltIS an exclusive opener; a reader is welcome.
  EXPECT_FALSE(Lock(qor::ltRW));
  EXPECT_FALSE(Lock(qor::ltX));
  EXPECT_TRUE(Lock(qor::ltIS));
  EXPECT_TRUE(Lock(qor::ltS));
  // The other program sees this one's record too.
  ASSERT_TRUE(locks_->UnlockRecord(session_, *file_, other));
  Kill();
  EXPECT_FALSE(locks_->IsRecordLocked(session_, *file_, theirs));
  EXPECT_TRUE(locks_->LockRecord(session_, *file_, theirs, 1, 10));
  EXPECT_TRUE(Lock(qor::ltRW));
  EXPECT_TRUE(locks_->UnlockRecord(session_, *file_, theirs));
  for (qor::TQorLockType t : {qor::ltRW, qor::ltS, qor::ltIS}) EXPECT_TRUE(Unlock(t));
  EXPECT_TRUE(Lock(qor::ltX));
  EXPECT_TRUE(Unlock(qor::ltX));
}

TEST_F(TableLocksProcessTest, TheOtherProgramWaitsForThisOnesLocks) {
  ASSERT_TRUE(Lock(qor::ltS));
  ASSERT_TRUE(locks_->LockRecord(session_, *file_, TQorPageItemID{No(7), 7}, 1, 10));
  // The child tries for 50 x 50..99 ms and 15 x 100 ms (it really waits).
  EXPECT_EQ(Start({"RW"}), "fail RW\n");
  Kill();
  EXPECT_EQ(Start({"IS", "rec=7.7"}), "fail rec=7.7\n");
  Kill();
  EXPECT_EQ(Start({"IS", "SIRW", "rec=7.8"}), "ready 1\n");
  Kill();
  EXPECT_TRUE(locks_->UnlockRecord(session_, *file_, TQorPageItemID{No(7), 7}));
  EXPECT_TRUE(Unlock(qor::ltS));
}

// Locks a session leaves behind when it goes (its clean-up failed, or its cursors were left
// open) are let go at once, while this program keeps the file open: the other program gets
// what they refused it, and the session's number holds nothing for its next owner.
TEST_F(TableLocksProcessTest, LocksOfASessionThatGoesAreLetGoForTheOtherProgram) {
  const TQorPageItemID record{No(9), 2};
  ASSERT_TRUE(Lock(qor::ltIS));
  ASSERT_TRUE(Lock(qor::ltS));
  ASSERT_TRUE(Lock(qor::ltSIRW));
  ASSERT_TRUE(locks_->LockRecord(session_, *file_, record, 1, 10));
  ASSERT_TRUE(Lock(qor::ltX));
  EXPECT_TRUE(locks_->ReleaseSessionLocks(session_));
  EXPECT_EQ(locks_->SessionLockList(session_).Count(), 0);
  EXPECT_FALSE(file_->IsFileLocked());
  EXPECT_EQ(Start({"X"}), "ready 1\n");
  Kill();
  EXPECT_EQ(Start({"IS", "RW", "rec=9.2"}), "ready 1\n");
  Kill();
  // Without the exclusive lock the bytes themselves are what the other program waits for.
  ASSERT_TRUE(Lock(qor::ltS));
  ASSERT_TRUE(locks_->LockRecord(session_, *file_, record, 1, 10));
  EXPECT_TRUE(locks_->ReleaseSessionLocks(session_));
  EXPECT_EQ(Start({"IS", "RW", "rec=9.2", "X"}), "ready 1\n");
  Kill();
  // A number outside the file's sessions holds nothing.
  EXPECT_TRUE(locks_->ReleaseSessionLocks(TQorSessionID{100}));
}

}  // namespace
}  // namespace disktest
