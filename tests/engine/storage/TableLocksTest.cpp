// Table and record locks: the compatibility matrix through real lock bytes (sessions of one
// program and of two programs sharing a file), where each holding lies in the locks file,
// covering locks and their hand-over, nesting, the commit's lock upgrade and clean-up, the
// table object's operations and their reports to the table-state cache, and a record-lock
// deadline that does not wrap. Two page managers over one in-memory file system stand for two
// programs (their handles conflict as processes do); nothing really waits.
#include "engine/storage/TableLocks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "engine/core/QorErrors.h"
#include "tests/engine/core/NativeCode.h"
#include "tests/engine/storage/DiskTestSupport.h"
#include "tests/support/TestSupport.h"

namespace disktest {
namespace {

using enginetest::CodeOf;
using qor::TQorDatabaseTableLockManager;
using qor::TQorLockType;
using qor::TQorPageItemID;
using qor::TQorTableLockOperations;
using qor::TQorTableLocksFile;

constexpr TQorLockType kTypes[] = {qor::ltIS, qor::ltS, qor::ltSIRW, qor::ltXIRW,
                                   qor::ltRW, qor::ltU, qor::ltX};
const char* const kNames[] = {"IS", "S", "SIRW", "XIRW", "RW", "U", "X"};

TQorPageItemID Rec(int32_t page, uint16_t item) {
  return TQorPageItemID{No(page), item};
}

// Records every pause; an optional hook runs at each (a program acting while one waits), and a
// clock may be moved on by the pause.
class TRecordingSleeper : public rtl::ISleeper {
 public:
  void Sleep(unsigned ms) override {
    pauses.push_back(ms);
    if (advance) *advance += ms;
    if (hook) hook(static_cast<int>(pauses.size()));
  }
  // A wait that may end early is recorded as one pause; `early` then sees its question.
  void SleepUnless(unsigned ms, unsigned, const std::function<bool()>& done) override {
    Sleep(ms);
    if (early) early(done);
  }
  unsigned long long Total() const {
    unsigned long long t = 0;
    for (unsigned p : pauses) t += p;
    return t;
  }
  std::vector<unsigned> pauses;
  std::function<void(int)> hook;
  std::function<void(const std::function<bool()>&)> early;
  int64_t* advance = nullptr;
};

class TScopedSleeper {
 public:
  TScopedSleeper() {
    auto s = std::make_unique<TRecordingSleeper>();
    sleeper = s.get();
    saved_ = rtl::SetSleeper(std::move(s));
  }
  ~TScopedSleeper() { rtl::SetSleeper(std::move(saved_)); }
  TRecordingSleeper* sleeper;

 private:
  std::unique_ptr<rtl::ISleeper> saved_;
};

// A monotonic clock that only the sleeper moves.
class TFakeMonotonicClock : public rtl::FixedClock {
 public:
  explicit TFakeMonotonicClock(int64_t* ms) : rtl::FixedClock(45000.0), ms_(ms) {}
  int64_t MonotonicMs() override { return *ms_; }

 private:
  int64_t* ms_;
};

// One program's view of the database: its page manager, lock manager and the two tables' locks
// files.
struct TProgram {
  TOpen db;
  std::unique_ptr<TQorDatabaseTableLockManager> locks;
  std::unique_ptr<TQorTableLocksFile> a, b;
};

class TableLocksTest : public ::testing::Test {
 protected:
  static constexpr int32_t N = 500;

  void SetUp() override {
    CreateDb(fs_, name_);
    TOpen o = OpenDb(fs_, name_);
    TQorTableLocksFile f(*o.pm);
    startA_ = f.CreateFile(N);
    startB_ = f.CreateFile(N);
    o.pm->ApplyChanges(TQorSessionID::System);
    o.pm->Close();
    one_ = Open();
    two_ = Open();
  }
  void TearDown() override {
    for (TProgram* p : {&one_, &two_}) {
      p->a.reset();
      p->b.reset();
      p->locks.reset();
      if (p->db.pm) p->db.pm->Close();
      p->db.pm.reset();
    }
  }
  TProgram Open(bool multiUser = true, bool exclusive = false) {
    TProgram p;
    p.db = OpenDb(fs_, name_, {}, exclusive, multiUser);
    p.locks = std::make_unique<TQorDatabaseTableLockManager>(N, *p.db.pm);
    p.a = std::make_unique<TQorTableLocksFile>(*p.db.pm);
    p.a->OpenFile(startA_);
    p.b = std::make_unique<TQorTableLocksFile>(*p.db.pm);
    p.b->OpenFile(startB_);
    return p;
  }
  // Whether file byte `n` of a locks file is locked, seen through `viewer`'s handle at the
  // place the layout gives (the first page's data, after the 10-byte file header).
  static bool ByteLocked(TProgram& viewer, int32_t start, int32_t n) {
    return viewer.db.pm->DatabaseFile().IsByteLocked(viewer.db.pm->GetPagePosition(start) + 40 +
                                                     10 + uint64_t(n));
  }
  // Any lock byte (not the record identifiers) of the table locked, seen by `viewer`.
  static bool AnyByteLocked(TProgram& viewer, int32_t start) {
    return viewer.db.pm->DatabaseFile().IsRegionLocked(viewer.db.pm->GetPagePosition(start) + 50,
                                                       6 * N);
  }
  static bool Lock(TProgram& p, int32_t s, TQorLockType t, int32_t tries = 1, bool allow = false) {
    return p.locks->LockTable(Session(s), t, *p.a, tries, 100, false, allow);
  }
  static bool Unlock(TProgram& p, int32_t s, TQorLockType t) {
    return p.locks->UnlockTable(Session(s), t, *p.a, false, false);
  }
  static const qor::TQorTableLockItem* Item(TProgram& p, int32_t s, TQorLockType t, int32_t start) {
    return p.locks->SessionLockList(Session(s)).Find(t, start);
  }

  TScopedSleeper sleep_;
  files::TMemoryFileSystem fs_;
  const std::string name_ = "/data/locks.qdb";
  int32_t startA_ = -1, startB_ = -1;
  TProgram one_, two_;
};

// The matrix as it stands, row = held, column = requested.
constexpr int kMatrix[7][7] = {
    {1, 1, 1, 1, 1, 1, 0}, {1, 1, 1, 1, 0, 1, 0}, {1, 1, 1, 0, 1, 1, 0}, {1, 1, 0, 0, 0, 1, 0},
    {1, 0, 1, 0, 0, 1, 0}, {1, 1, 1, 1, 1, 1, 0}, {0, 0, 0, 0, 0, 0, 0},
};

TEST(LockMatrixTest, CompatibilityAndCovering) {
  for (int h = 0; h < 7; ++h)
    for (int r = 0; r < 7; ++r) {
      SCOPED_TRACE(std::string(kNames[h]) + " held, " + kNames[r] + " asked");
      EXPECT_EQ(qor::IsLockCompatible(kTypes[h], kTypes[r]), kMatrix[h][r] == 1);
      // A covers B exactly when A's row has a 0 wherever B's has one.
      bool covers = true;
      for (int t = 0; t < 7; ++t) covers = covers && (kMatrix[h][t] <= kMatrix[r][t]);
      EXPECT_EQ(qor::LockCovers(kTypes[h], kTypes[r]), covers);
    }
  // The covering relations the engine leans on.
  EXPECT_TRUE(qor::LockCovers(qor::ltX, qor::ltIS));
  EXPECT_TRUE(qor::LockCovers(qor::ltXIRW, qor::ltSIRW));
  EXPECT_TRUE(qor::LockCovers(qor::ltRW, qor::ltSIRW));
  EXPECT_TRUE(qor::LockCovers(qor::ltS, qor::ltIS));
  EXPECT_FALSE(qor::LockCovers(qor::ltIS, qor::ltS));
  EXPECT_FALSE(qor::LockCovers(qor::ltS, qor::ltSIRW));
}

// Every pair, through the lock bytes and the file lock: a second session of the same program
// and a session of another program get the same answers.
TEST_F(TableLocksTest, TheMatrixHoldsThroughTheFileForSessionsOfOneAndOfTwoPrograms) {
  for (bool sameProgram : {true, false}) {
    TProgram& asker = sameProgram ? one_ : two_;
    for (int h = 0; h < 7; ++h)
      for (int r = 0; r < 7; ++r) {
        SCOPED_TRACE(std::string(sameProgram ? "same program: " : "two programs: ") + kNames[h] +
                     " held, " + kNames[r] + " asked");
        ASSERT_TRUE(Lock(one_, 1, kTypes[h]));
        const bool granted = Lock(asker, 2, kTypes[r]);
        EXPECT_EQ(granted, kMatrix[h][r] == 1);
        if (granted) {
          EXPECT_TRUE(Unlock(asker, 2, kTypes[r]));
        }
        EXPECT_TRUE(Unlock(one_, 1, kTypes[h]));
      }
    EXPECT_FALSE(AnyByteLocked(two_, startA_));
  }
  // An ltXIRW under another's ltSIRW only when asked with AllowXIRWAfterSIRW.
  ASSERT_TRUE(Lock(one_, 1, qor::ltSIRW));
  EXPECT_FALSE(Lock(two_, 2, qor::ltXIRW, 1, false));
  EXPECT_TRUE(Lock(two_, 2, qor::ltXIRW, 1, true));
  EXPECT_TRUE(Item(two_, 2, qor::ltXIRW, startA_)->IsXIRWAfterSIRWAllowed);
}

TEST_F(TableLocksTest, HoldingsLieAtTheirBytesOfTheLocksFile) {
  EXPECT_EQ(one_.a->MaxSessionCount(), N);
  EXPECT_EQ(one_.a->LockByteNo(Session(3), qor::ltS), 503);
  EXPECT_EQ(one_.a->LockByteNo(Session(3), qor::ltU), 2503);
  EXPECT_EQ(one_.a->RecordIDByteNo(Session(3)), 3018);
  ASSERT_TRUE(Lock(one_, 3, qor::ltS));
  for (int32_t n : {502, 503, 504, 3, 1503}) EXPECT_EQ(ByteLocked(two_, startA_, n), n == 503) << n;
  const TQorPageItemID rec = Rec(0x01020304, 0x0506);
  ASSERT_TRUE(one_.locks->LockRecord(Session(3), *one_.a, rec, 1, 100));
  EXPECT_TRUE(ByteLocked(two_, startA_, 2503));
  // The record's identifier at bytes 3018 to 3023, little-endian page then item.
  uint8_t stored[6] = {};
  two_.db.pm->DatabaseFile().ReadBuffer(stored, 6, two_.db.pm->GetPagePosition(startA_) + 50 + 3018,
                                        qor::TQorError{1, qor::TQorErrorKind::IO});
  const uint8_t want[6] = {0x04, 0x03, 0x02, 0x01, 0x06, 0x05};
  EXPECT_EQ(std::memcmp(stored, want, 6), 0);
  // ltX has no byte: it is the file lock, byte 0 of the file's first page.
  ASSERT_TRUE(one_.locks->UnlockRecord(Session(3), *one_.a, rec));
  ASSERT_TRUE(Unlock(one_, 3, qor::ltS));
  ASSERT_TRUE(Lock(one_, 3, qor::ltX));
  EXPECT_FALSE(AnyByteLocked(two_, startA_));
  EXPECT_TRUE(two_.db.pm->DatabaseFile().IsByteLocked(two_.db.pm->GetPagePosition(startA_)));
  ASSERT_TRUE(Unlock(one_, 3, qor::ltX));
  EXPECT_FALSE(two_.db.pm->DatabaseFile().IsByteLocked(two_.db.pm->GetPagePosition(startA_)));
}

TEST_F(TableLocksTest, AnExclusiveHolderTakesCoveredLocksWithoutTheFileAndHandsThemOver) {
  ASSERT_TRUE(Lock(one_, 1, qor::ltX));
  ASSERT_TRUE(Lock(one_, 1, qor::ltIS));
  ASSERT_TRUE(Lock(one_, 1, qor::ltS));
  const TQorPageItemID rec = Rec(7, 3);
  ASSERT_TRUE(one_.locks->LockRecord(Session(1), *one_.a, rec, 1, 100));
  EXPECT_FALSE(AnyByteLocked(two_, startA_));
  for (TQorLockType t : {qor::ltIS, qor::ltS, qor::ltU})
    EXPECT_FALSE(Item(one_, 1, t, startA_)->HasPhysicalLock) << int(t);
  EXPECT_TRUE(sleep_.sleeper->pauses.empty());
  // Releasing ltX hands its protection over to what it covered.
  ASSERT_TRUE(Unlock(one_, 1, qor::ltX));
  EXPECT_TRUE(ByteLocked(two_, startA_, one_.a->LockByteNo(Session(1), qor::ltIS)));
  EXPECT_TRUE(ByteLocked(two_, startA_, one_.a->LockByteNo(Session(1), qor::ltS)));
  for (TQorLockType t : {qor::ltIS, qor::ltS, qor::ltU})
    EXPECT_TRUE(Item(one_, 1, t, startA_)->HasPhysicalLock) << int(t);
  EXPECT_FALSE(Lock(two_, 2, qor::ltRW));  // the ltS still counts
  EXPECT_FALSE(Lock(two_, 2, qor::ltX));
  // The record lock went over with its record: another program sees which one is locked.
  EXPECT_TRUE(two_.locks->IsRecordLocked(Session(2), *two_.a, rec));
  EXPECT_FALSE(two_.locks->IsRecordLocked(Session(2), *two_.a, Rec(7, 4)));
  EXPECT_FALSE(two_.locks->LockRecord(Session(2), *two_.a, rec, 1, 0));
}

TEST_F(TableLocksTest, AHandedOverRecordLockNamesItsOwnRecordNotAnEarlierOne) {
  // Session 1 once locked record (5, 1) physically; the identifier stays in the file.
  ASSERT_TRUE(one_.locks->LockRecord(Session(1), *one_.a, Rec(5, 1), 1, 100));
  ASSERT_TRUE(one_.locks->UnlockRecord(Session(1), *one_.a, Rec(5, 1)));
  // Inside a transaction: ltXIRW, then a record lock under it without a byte.
  ASSERT_TRUE(Lock(one_, 1, qor::ltXIRW));
  ASSERT_TRUE(one_.locks->LockRecord(Session(1), *one_.a, Rec(9, 2), 1, 100));
  EXPECT_FALSE(Item(one_, 1, qor::ltU, startA_)->HasPhysicalLock);
  // Commit: ltRW, then the clean-up keeps ltSIRW for the locked record and drops the rest.
  ASSERT_TRUE(one_.locks->AddRWLocksBeforeCommit(Session(1)));
  EXPECT_TRUE(Item(one_, 1, qor::ltRW, startA_)->HasPhysicalLock);
  ASSERT_TRUE(one_.locks->ClearTransactionLocks(Session(1)));
  const auto& items = one_.locks->SessionLockList(Session(1)).Items();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_TRUE(Item(one_, 1, qor::ltSIRW, startA_)->HasPhysicalLock);
  EXPECT_TRUE(Item(one_, 1, qor::ltU, startA_)->HasPhysicalLock);
  EXPECT_FALSE(ByteLocked(two_, startA_, one_.a->LockByteNo(Session(1), qor::ltXIRW)));
  EXPECT_FALSE(ByteLocked(two_, startA_, one_.a->LockByteNo(Session(1), qor::ltRW)));
  EXPECT_TRUE(two_.locks->IsRecordLocked(Session(2), *two_.a, Rec(9, 2)));
  EXPECT_FALSE(two_.locks->IsRecordLocked(Session(2), *two_.a, Rec(5, 1)));
  EXPECT_TRUE(two_.locks->LockRecord(Session(2), *two_.a, Rec(5, 1), 1, 0));
  // Another program may write (ltXIRW after the ltSIRW) but not take the table.
  EXPECT_TRUE(Lock(two_, 2, qor::ltXIRW, 1, true));
  EXPECT_FALSE(Lock(two_, 2, qor::ltX));
}

TEST_F(TableLocksTest, ALockCoveredByARecordLockKeepsItsProtectionWhenTheRecordIsUnlocked) {
  ASSERT_TRUE(one_.locks->LockRecord(Session(1), *one_.a, Rec(3, 3), 1, 100));
  // ltU excludes only ltX, as ltIS does: the ltIS rides on the record byte.
  ASSERT_TRUE(Lock(one_, 1, qor::ltIS));
  EXPECT_FALSE(Item(one_, 1, qor::ltIS, startA_)->HasPhysicalLock);
  ASSERT_TRUE(one_.locks->UnlockRecord(Session(1), *one_.a, Rec(3, 3)));
  EXPECT_TRUE(Item(one_, 1, qor::ltIS, startA_)->HasPhysicalLock);
  EXPECT_TRUE(ByteLocked(two_, startA_, one_.a->LockByteNo(Session(1), qor::ltIS)));
  EXPECT_FALSE(Lock(two_, 2, qor::ltX));
}

TEST_F(TableLocksTest, CoveringIsPerTable) {
  ASSERT_TRUE(Lock(one_, 1, qor::ltS));
  ASSERT_TRUE(one_.locks->LockTable(Session(1), qor::ltIS, *one_.b, 1, 100, false, false));
  EXPECT_TRUE(one_.locks->SessionLockList(Session(1)).Find(qor::ltIS, startB_)->HasPhysicalLock);
  EXPECT_TRUE(ByteLocked(two_, startB_, one_.b->LockByteNo(Session(1), qor::ltIS)));
  // On the same table the ltS covers it.
  ASSERT_TRUE(Lock(one_, 1, qor::ltIS));
  EXPECT_FALSE(Item(one_, 1, qor::ltIS, startA_)->HasPhysicalLock);
  EXPECT_FALSE(ByteLocked(two_, startA_, one_.a->LockByteNo(Session(1), qor::ltIS)));
}

TEST_F(TableLocksTest, ASecondSessionOfOneProgramWaitsAsAnotherProgramWould) {
  ASSERT_TRUE(Lock(one_, 1, qor::ltS));
  EXPECT_FALSE(Lock(one_, 2, qor::ltRW, 4));
  // Four attempts, each followed by a pause of half to all of the delay (100 ms); the first
  // refusal by a reader sets the waiting mark and only waits for the readers to finish.
  ASSERT_EQ(sleep_.sleeper->pauses.size(), 4u);
  EXPECT_EQ(sleep_.sleeper->pauses[0], unsigned(qor::TQorLockWaits::MarkDrainDelayMS));
  for (size_t i = 1; i < 4; ++i) {
    EXPECT_GE(sleep_.sleeper->pauses[i], 50u);
    EXPECT_LE(sleep_.sleeper->pauses[i], 99u);
  }
  // The holder releases while the other waits: the next attempt is granted.
  sleep_.sleeper->hook = [&](int n) {
    if (n == 6) {
      EXPECT_TRUE(Unlock(one_, 1, qor::ltS));
    }
  };
  EXPECT_TRUE(Lock(one_, 2, qor::ltRW, 10));
  EXPECT_EQ(sleep_.sleeper->pauses.size(), 6u);
  // An exclusive lock has no byte: the program's ledger keeps its sessions apart.
  ASSERT_TRUE(Unlock(one_, 2, qor::ltRW));
  ASSERT_TRUE(Lock(one_, 1, qor::ltX));
  EXPECT_FALSE(Lock(one_, 2, qor::ltIS, 3));
  EXPECT_FALSE(one_.locks->LockRecord(Session(2), *one_.a, Rec(1, 1), 2, 10));
  ASSERT_TRUE(Unlock(one_, 1, qor::ltX));
  EXPECT_TRUE(Lock(one_, 2, qor::ltIS));
}

// A writer refused by shared locks marks that it waits (the first byte of its record-identifier
// slot): new shared locks of other sessions, of this program or another, give way for a bounded
// number of attempts, so the readers already in finish and the writer gets its turn. The mark
// goes with the request; a writer waiting for another writer sets none.
TEST_F(TableLocksTest, AWriterRefusedByReadersMarksItsWaitAndNewReadersGiveWayForABoundedTime) {
  const int32_t defer = qor::TQorLockWaits::MarkDeferTries;
  EXPECT_EQ(one_.a->WaitMarkByteNo(Session(3)), 3018);
  ASSERT_TRUE(Lock(one_, 1, qor::ltS));
  bool inHook = false;
  size_t readerPauses = 0;
  sleep_.sleeper->hook = [&](int n) {
    if (inHook) return;
    inHook = true;
    if (n == 1) {
      EXPECT_TRUE(ByteLocked(one_, startA_, 6 * N + 6 * 2));
      for (TProgram* p : {&one_, &two_}) {
        EXPECT_TRUE(p->a->IsWaitMarkedByAnyOtherSession(Session(4)));
        EXPECT_FALSE(p->a->IsWaitMarkedByAnyOtherSession(Session(2)));
      }
      // A reader of either program gives way while its attempts last.
      EXPECT_FALSE(Lock(one_, 3, qor::ltS, 3));
      EXPECT_FALSE(Lock(one_, 4, qor::ltS, 3));
      // ... but not for ever: after its share of attempts it goes in beside the others.
      const size_t before = sleep_.sleeper->pauses.size();
      EXPECT_TRUE(Lock(one_, 3, qor::ltS, defer + 1));
      readerPauses = sleep_.sleeper->pauses.size() - before;
      EXPECT_TRUE(Unlock(one_, 3, qor::ltS));
      // The reader that was in finishes.
      EXPECT_TRUE(Unlock(one_, 1, qor::ltS));
    }
    inHook = false;
  };
  EXPECT_TRUE(Lock(two_, 2, qor::ltRW, 10));
  EXPECT_EQ(readerPauses, size_t(defer));
  // Granted at the attempt after the first pause; the mark is gone.
  EXPECT_EQ(sleep_.sleeper->pauses.size(), 1u + 6u + size_t(defer));
  EXPECT_FALSE(ByteLocked(one_, startA_, 6 * N + 6 * 2));
  EXPECT_FALSE(one_.a->IsWaitMarkedByAnyOtherSession(Session(1)));
  sleep_.sleeper->hook = nullptr;
  // Readers are refused by the write lock itself, not by a mark; a read's first attempts come
  // again after the short pause, as a write is short.
  size_t before = sleep_.sleeper->pauses.size();
  EXPECT_FALSE(Lock(one_, 1, qor::ltS, 2));
  EXPECT_EQ(sleep_.sleeper->pauses.size(), before + 2);
  for (size_t i = before; i < sleep_.sleeper->pauses.size(); ++i)
    EXPECT_EQ(sleep_.sleeper->pauses[i], unsigned(qor::TQorLockWaits::MarkDrainDelayMS));
  // A writer waiting for another writer leaves no mark, and one that gives up takes its own.
  sleep_.sleeper->hook = [&](int) {
    EXPECT_FALSE(one_.a->IsWaitMarkedByAnyOtherSession(Session(1), true));
  };
  EXPECT_FALSE(Lock(one_, 5, qor::ltRW, 3));
  sleep_.sleeper->hook = nullptr;
  ASSERT_TRUE(Unlock(two_, 2, qor::ltRW));
  ASSERT_TRUE(Lock(one_, 1, qor::ltS));
  // The writer had its last turn by making readers give way: it leaves them a short pause
  // before it asks again.
  before = sleep_.sleeper->pauses.size();
  EXPECT_FALSE(Lock(two_, 2, qor::ltRW, 2));
  ASSERT_EQ(sleep_.sleeper->pauses.size(), before + 3);
  EXPECT_EQ(sleep_.sleeper->pauses[before], unsigned(qor::TQorLockWaits::MarkDrainDelayMS));
  EXPECT_FALSE(one_.a->IsWaitMarkedByAnyOtherSession(Session(1)));
  EXPECT_TRUE(Lock(one_, 3, qor::ltS));
  EXPECT_TRUE(Unlock(one_, 3, qor::ltS));
  EXPECT_TRUE(Unlock(one_, 1, qor::ltS));
  EXPECT_FALSE(AnyByteLocked(two_, startA_));
}

// An exclusive request refused by shared holdings alone marks its wait on the second byte of
// its slot: opening cursors (ltIS) give way to it, readers (ltS) go on, and the holders already
// in close. A writer's mark does not hold back cursors opening (ltIS goes with ltRW), and an
// exclusive request waiting for a writer sets no mark.
TEST_F(TableLocksTest, AnExclusiveRequestRefusedByReadersMarksItsWaitAndOpeningCursorsGiveWay) {
  EXPECT_EQ(one_.a->WaitMarkByteNo(Session(3), true), 3019);
  ASSERT_TRUE(Lock(one_, 1, qor::ltIS));
  bool inHook = false;
  sleep_.sleeper->hook = [&](int n) {
    if (inHook || n != 1) return;
    inHook = true;
    EXPECT_TRUE(ByteLocked(one_, startA_, 6 * N + 6 * 2 + 1));
    EXPECT_FALSE(ByteLocked(one_, startA_, 6 * N + 6 * 2));
    for (TProgram* p : {&one_, &two_}) {
      EXPECT_TRUE(p->a->IsWaitMarkedByAnyOtherSession(Session(4), true));
      EXPECT_FALSE(p->a->IsWaitMarkedByAnyOtherSession(Session(4)));
      EXPECT_FALSE(p->a->IsWaitMarkedByAnyOtherSession(Session(2), true));
    }
    EXPECT_FALSE(Lock(one_, 3, qor::ltIS, 3));
    // A read goes on: its session holds its cursor's ltIS, which the request waits for anyway.
    EXPECT_TRUE(Lock(one_, 4, qor::ltS, 1));
    EXPECT_TRUE(Unlock(one_, 4, qor::ltS));
    EXPECT_TRUE(Unlock(one_, 1, qor::ltIS));
    inHook = false;
  };
  EXPECT_TRUE(Lock(two_, 2, qor::ltX, 10));
  sleep_.sleeper->hook = nullptr;
  EXPECT_FALSE(ByteLocked(one_, startA_, 6 * N + 6 * 2 + 1));
  ASSERT_TRUE(Unlock(two_, 2, qor::ltX));

  // A writer's mark (another session: the one above had its turn by a mark and would pause
  // first): cursors still open beside it.
  ASSERT_TRUE(Lock(one_, 1, qor::ltS));
  const int first = int(sleep_.sleeper->pauses.size()) + 1;
  sleep_.sleeper->hook = [&](int n) {
    if (inHook || n != first) return;
    inHook = true;
    EXPECT_TRUE(one_.a->IsWaitMarkedByAnyOtherSession(Session(3)));
    EXPECT_FALSE(one_.a->IsWaitMarkedByAnyOtherSession(Session(3), true));
    EXPECT_TRUE(Lock(one_, 3, qor::ltIS, 1));
    EXPECT_TRUE(Unlock(one_, 3, qor::ltIS));
    EXPECT_TRUE(Unlock(one_, 1, qor::ltS));
    inHook = false;
  };
  EXPECT_TRUE(Lock(two_, 6, qor::ltRW, 10));
  sleep_.sleeper->hook = nullptr;
  // An exclusive request behind that writer leaves no mark.
  sleep_.sleeper->hook = [&](int) {
    EXPECT_FALSE(one_.a->IsWaitMarkedByAnyOtherSession(Session(1), true));
  };
  EXPECT_FALSE(Lock(one_, 5, qor::ltX, 3));
  sleep_.sleeper->hook = nullptr;
  ASSERT_TRUE(Unlock(two_, 6, qor::ltRW));
  EXPECT_FALSE(AnyByteLocked(two_, startA_));
  EXPECT_FALSE(one_.a->IsWaitMarkedByAnyOtherSession(Session(1)));
}

// Posting asks for its write lock one attempt at a time. A single attempt refused by a reader
// sets the mark and makes one more after the short pause (the reader finishes meanwhile);
// without that the mark would stand only through a pause with no attempt after it.
TEST_F(TableLocksTest, ASingleAttemptThatSetItsMarkTriesOnceMoreAfterTheShortPause) {
  ASSERT_TRUE(Lock(one_, 1, qor::ltS));
  sleep_.sleeper->hook = [&](int n) {
    if (n != 1) return;
    EXPECT_TRUE(one_.a->IsWaitMarkedByAnyOtherSession(Session(1)));
    EXPECT_TRUE(Unlock(one_, 1, qor::ltS));
  };
  EXPECT_TRUE(Lock(two_, 2, qor::ltRW, 1));
  sleep_.sleeper->hook = nullptr;
  ASSERT_EQ(sleep_.sleeper->pauses.size(), 1u);
  EXPECT_EQ(sleep_.sleeper->pauses[0], unsigned(qor::TQorLockWaits::MarkDrainDelayMS));
  ASSERT_TRUE(Unlock(two_, 2, qor::ltRW));
  // Still refused after that: one more pause, and the request ends with its mark gone.
  ASSERT_TRUE(Lock(one_, 1, qor::ltS));
  EXPECT_FALSE(Lock(two_, 3, qor::ltRW, 1));
  EXPECT_EQ(sleep_.sleeper->pauses.size(), 3u);
  EXPECT_FALSE(one_.a->IsWaitMarkedByAnyOtherSession(Session(1)));
  ASSERT_TRUE(Unlock(one_, 1, qor::ltS));
}

// Another program holding the table's file lock for a moment (it examines the bytes for a lock
// of its own) costs an attempt a short pause and one more try, not the attempt: a writer's
// single attempt is granted once the examination ends. An exclusive lock keeps the file lock,
// and the attempt is then refused as before.
TEST_F(TableLocksTest, AnExaminationInProgressCostsAnAttemptAShortPauseOnly) {
  for (TQorLockType type : {qor::ltRW, qor::ltS, qor::ltX}) {
    SCOPED_TRACE(kNames[type]);
    sleep_.sleeper->pauses.clear();
    ASSERT_TRUE(one_.a->LockFile());
    sleep_.sleeper->hook = [&](int n) {
      if (n == 1) {
        EXPECT_TRUE(one_.a->UnlockFile());
      }
    };
    EXPECT_TRUE(Lock(two_, 2, type, 1));
    sleep_.sleeper->hook = nullptr;
    ASSERT_EQ(sleep_.sleeper->pauses.size(), 1u);
    EXPECT_EQ(sleep_.sleeper->pauses[0], unsigned(qor::TQorLockWaits::MarkDrainDelayMS));
    ASSERT_TRUE(Unlock(two_, 2, type));
  }
  // Held on: refused after the short pause and the attempt's own delay.
  sleep_.sleeper->pauses.clear();
  ASSERT_TRUE(Lock(one_, 1, qor::ltX));
  EXPECT_FALSE(Lock(two_, 2, qor::ltRW, 1));
  ASSERT_EQ(sleep_.sleeper->pauses.size(), 2u);
  EXPECT_EQ(sleep_.sleeper->pauses[0], unsigned(qor::TQorLockWaits::MarkDrainDelayMS));
  EXPECT_GE(sleep_.sleeper->pauses[1], 50u);
  EXPECT_FALSE(Item(two_, 2, qor::ltRW, startA_));
  ASSERT_TRUE(Unlock(one_, 1, qor::ltX));
}

// A pause between attempts asks whether what refused the request is gone: no while another
// program holds what is in the way (a write lock, the exclusive lock, the record), yes once it
// let go, and the next attempt is granted.
TEST_F(TableLocksTest, APauseAsksWhetherWhatRefusedTheRequestIsGone) {
  int asked = 0;
  auto wakesOnRelease = [&](std::function<bool()> release) {
    return [&asked, release](const std::function<bool()>& done) {
      ++asked;
      EXPECT_FALSE(done());
      EXPECT_TRUE(release());
      EXPECT_TRUE(done());
    };
  };
  ASSERT_TRUE(Lock(one_, 1, qor::ltRW));
  sleep_.sleeper->early = wakesOnRelease([&] { return Unlock(one_, 1, qor::ltRW); });
  EXPECT_TRUE(Lock(two_, 2, qor::ltS, 3));
  EXPECT_TRUE(Unlock(two_, 2, qor::ltS));

  ASSERT_TRUE(Lock(one_, 1, qor::ltX));
  sleep_.sleeper->early = wakesOnRelease([&] { return Unlock(one_, 1, qor::ltX); });
  EXPECT_TRUE(Lock(two_, 2, qor::ltIS, 3));
  EXPECT_TRUE(Unlock(two_, 2, qor::ltIS));

  const TQorPageItemID rec = Rec(9, 2);
  ASSERT_TRUE(one_.locks->LockRecord(Session(1), *one_.a, rec, 1, 100));
  sleep_.sleeper->early =
      wakesOnRelease([&] { return one_.locks->UnlockRecord(Session(1), *one_.a, rec); });
  EXPECT_TRUE(two_.locks->LockRecord(Session(2), *two_.a, rec, 3, 100));
  EXPECT_TRUE(two_.locks->UnlockRecord(Session(2), *two_.a, rec));
  sleep_.sleeper->early = nullptr;
  EXPECT_EQ(asked, 3);
  EXPECT_EQ(sleep_.sleeper->pauses.size(), 3u);
  EXPECT_FALSE(AnyByteLocked(one_, startA_));
}

// The manager's section is left during every pause, also inside the commit's upgrade (which
// holds it around its own waits): a session of another thread releases its lock meanwhile.
TEST_F(TableLocksTest, ASessionOfAnotherThreadProceedsWhileOneWaits) {
  ASSERT_TRUE(Lock(one_, 1, qor::ltS));
  ASSERT_TRUE(Lock(one_, 2, qor::ltXIRW));
  sleep_.sleeper->hook = [&](int n) {
    if (n != 3) return;
    bool released = false;
    std::thread other([&] { released = Unlock(one_, 1, qor::ltS); });
    other.join();
    EXPECT_TRUE(released);
  };
  EXPECT_TRUE(one_.locks->AddRWLocksBeforeCommit(Session(2)));
  EXPECT_EQ(sleep_.sleeper->pauses.size(), 3u);
  EXPECT_TRUE(Item(one_, 2, qor::ltRW, startA_)->HasPhysicalLock);
}

TEST_F(TableLocksTest, NestingAndRepeatedRequests) {
  // ltSIRW twice by one session answers false the second time.
  ASSERT_TRUE(Lock(one_, 1, qor::ltSIRW));
  EXPECT_FALSE(Lock(one_, 1, qor::ltSIRW));
  EXPECT_EQ(Item(one_, 1, qor::ltSIRW, startA_)->Count, 1);
  // Other types nest: the byte goes with the last release.
  ASSERT_TRUE(Lock(one_, 1, qor::ltS));
  ASSERT_TRUE(Lock(one_, 1, qor::ltS));
  EXPECT_EQ(Item(one_, 1, qor::ltS, startA_)->Count, 2);
  ASSERT_TRUE(Unlock(one_, 1, qor::ltS));
  EXPECT_TRUE(ByteLocked(two_, startA_, one_.a->LockByteNo(Session(1), qor::ltS)));
  ASSERT_TRUE(Unlock(one_, 1, qor::ltS));
  EXPECT_FALSE(ByteLocked(two_, startA_, one_.a->LockByteNo(Session(1), qor::ltS)));
  // IgnoreCount drops every nesting at once.
  ASSERT_TRUE(Lock(one_, 1, qor::ltRW));
  ASSERT_TRUE(Lock(one_, 1, qor::ltRW));
  EXPECT_TRUE(ByteLocked(two_, startA_, one_.a->LockByteNo(Session(1), qor::ltRW)));
  ASSERT_TRUE(one_.locks->UnlockTable(Session(1), qor::ltRW, *one_.a, false, true));
  EXPECT_EQ(Item(one_, 1, qor::ltRW, startA_), nullptr);
  EXPECT_FALSE(ByteLocked(two_, startA_, one_.a->LockByteNo(Session(1), qor::ltRW)));
  // A missing lock: 20202, or true when asked to ignore it.
  EXPECT_EQ(CodeOf([&] { Unlock(one_, 1, qor::ltXIRW); }), 20202);
  EXPECT_TRUE(one_.locks->UnlockTable(Session(1), qor::ltXIRW, *one_.a, true, false));
  // One locked record per session and table: a second answers false at once.
  ASSERT_TRUE(one_.locks->LockRecord(Session(1), *one_.a, Rec(4, 1), 5, 100));
  const size_t pauses = sleep_.sleeper->pauses.size();
  EXPECT_FALSE(one_.locks->LockRecord(Session(1), *one_.a, Rec(4, 2), 5, 100));
  EXPECT_EQ(sleep_.sleeper->pauses.size(), pauses);
  EXPECT_FALSE(one_.locks->UnlockRecord(Session(2), *one_.a, Rec(4, 1)));
  // The list is not empty while locks are held.
  EXPECT_EQ(CodeOf([&] { one_.locks->CheckNoLocksLeft(); }), 20201);
  ASSERT_TRUE(one_.locks->UnlockRecord(Session(1), *one_.a, Rec(4, 1)));
  ASSERT_TRUE(Unlock(one_, 1, qor::ltSIRW));
  EXPECT_EQ(CodeOf([&] { one_.locks->CheckNoLocksLeft(); }), 0);
}

// Releases wait 4500 x 20 ms for the file lock; one that never gets it keeps the lock as it was.
TEST_F(TableLocksTest, AReleaseThatCannotHaveTheFileLockKeepsTheLock) {
  // A release with nothing to hand over needs no file lock: it goes through at once.
  ASSERT_TRUE(Lock(one_, 3, qor::ltS));
  ASSERT_TRUE(two_.a->LockFile());
  EXPECT_TRUE(Unlock(one_, 3, qor::ltS));
  EXPECT_TRUE(sleep_.sleeper->pauses.empty());
  EXPECT_FALSE(ByteLocked(two_, startA_, one_.a->LockByteNo(Session(3), qor::ltS)));
  ASSERT_TRUE(two_.a->UnlockFile());
  // The ltS covers an ltIS taken after it: its release hands the byte over under the file
  // lock, and waits for it.
  ASSERT_TRUE(Lock(one_, 1, qor::ltS));
  ASSERT_TRUE(Lock(one_, 1, qor::ltIS));
  ASSERT_TRUE(one_.locks->LockRecord(Session(1), *one_.a, Rec(1, 2), 1, 100));
  ASSERT_TRUE(two_.a->LockFile());
  EXPECT_FALSE(Unlock(one_, 1, qor::ltS));
  EXPECT_FALSE(one_.locks->UnlockRecord(Session(1), *one_.a, Rec(1, 2)));
  ASSERT_EQ(sleep_.sleeper->pauses.size(), 2u * 4500u);
  EXPECT_EQ(sleep_.sleeper->Total(), 2u * 4500u * 20u);
  ASSERT_NE(Item(one_, 1, qor::ltS, startA_), nullptr);
  EXPECT_TRUE(Item(one_, 1, qor::ltS, startA_)->HasPhysicalLock);
  EXPECT_TRUE(ByteLocked(two_, startA_, one_.a->LockByteNo(Session(1), qor::ltS)));
  EXPECT_TRUE(two_.locks->IsRecordLocked(Session(2), *two_.a, Rec(1, 2)));
  ASSERT_TRUE(two_.a->UnlockFile());
  EXPECT_TRUE(Unlock(one_, 1, qor::ltS));
  EXPECT_TRUE(Item(one_, 1, qor::ltIS, startA_)->HasPhysicalLock);
  EXPECT_TRUE(one_.locks->UnlockRecord(Session(1), *one_.a, Rec(1, 2)));
  EXPECT_TRUE(Unlock(one_, 1, qor::ltIS));
  EXPECT_FALSE(AnyByteLocked(two_, startA_));
}

TEST_F(TableLocksTest, ASessionHoldingLocksCanTakeAndDropTheExclusiveLockAndTheOthers) {
  // The session's own bytes do not stand in its way, and releasing its ltIS while it holds ltX
  // does not wait for the file lock it holds itself.
  ASSERT_TRUE(Lock(one_, 1, qor::ltIS));
  ASSERT_TRUE(Lock(one_, 1, qor::ltX));
  EXPECT_TRUE(Item(one_, 1, qor::ltIS, startA_)->HasPhysicalLock);
  ASSERT_TRUE(Unlock(one_, 1, qor::ltIS));
  EXPECT_TRUE(sleep_.sleeper->pauses.empty());
  EXPECT_FALSE(Lock(two_, 2, qor::ltIS));
  ASSERT_TRUE(Unlock(one_, 1, qor::ltX));
  EXPECT_TRUE(Lock(two_, 2, qor::ltIS));
}

TEST_F(TableLocksTest, ARecordLockedElsewhereIsRefusedUntilItsDeadline) {
  ASSERT_TRUE(one_.locks->LockRecord(Session(1), *one_.a, Rec(8, 8), 1, 100));
  EXPECT_TRUE(two_.locks->IsRecordLocked(Session(2), *two_.a, Rec(8, 8)));
  EXPECT_FALSE(one_.locks->IsRecordLocked(Session(1), *one_.a, Rec(8, 8)));  // its own
  EXPECT_FALSE(two_.locks->IsRecordLocked(Session(2), *two_.a, Rec(8, 9)));
  EXPECT_FALSE(two_.locks->LockRecord(Session(2), *two_.a, Rec(8, 8), 15, 100));
  EXPECT_EQ(sleep_.sleeper->pauses.size(), 15u);
  EXPECT_EQ(sleep_.sleeper->Total(), 1500u);
  EXPECT_TRUE(two_.locks->LockRecord(Session(2), *two_.a, Rec(8, 9), 15, 100));
}

// The deadline is tries x delay on the monotonic clock; one that crosses 2^32 ms lasts its full
// time instead of ending at once, and a clock that runs ahead of the pauses ends the wait early.
TEST_F(TableLocksTest, TheRecordLockDeadlineCrossing2Pow32MsLastsItsFullTime) {
  ASSERT_TRUE(one_.locks->LockRecord(Session(1), *one_.a, Rec(8, 8), 1, 100));
  int64_t now = (int64_t{1} << 32) - 700;
  testsupport::ScopedClock clock(std::make_unique<TFakeMonotonicClock>(&now));
  sleep_.sleeper->advance = &now;
  EXPECT_FALSE(two_.locks->LockRecord(Session(2), *two_.a, Rec(8, 8), 15, 100));
  EXPECT_EQ(sleep_.sleeper->pauses.size(), 15u);
  EXPECT_EQ(now, (int64_t{1} << 32) + 800);
  // Something else takes time between the attempts: the deadline (1500 ms) ends the wait after
  // the fourth attempt (4 x 400 ms).
  sleep_.sleeper->pauses.clear();
  sleep_.sleeper->hook = [&](int) { now += 300; };
  EXPECT_FALSE(two_.locks->LockRecord(Session(2), *two_.a, Rec(8, 8), 15, 100));
  EXPECT_EQ(sleep_.sleeper->pauses.size(), 4u);
}

TEST_F(TableLocksTest, TheCommitUpgradeWaitsForReadersAndGivesBackWhatItTookWhenOneFails) {
  auto lockB = [&](TProgram& p, int32_t s, TQorLockType t) {
    return p.locks->LockTable(Session(s), t, *p.b, 1, 100, false, false);
  };
  ASSERT_TRUE(Lock(one_, 1, qor::ltXIRW));
  ASSERT_TRUE(lockB(one_, 1, qor::ltXIRW));
  // Another program reads table B: the commit cannot lock it for writing.
  ASSERT_TRUE(lockB(two_, 2, qor::ltS));
  EXPECT_FALSE(one_.locks->AddRWLocksBeforeCommit(Session(1)));
  EXPECT_EQ(sleep_.sleeper->pauses.size(), 900u);
  // The first refusal marks the wait and only waits for the reader to finish.
  EXPECT_EQ(sleep_.sleeper->pauses[0], unsigned(qor::TQorLockWaits::MarkDrainDelayMS));
  for (size_t i = 1; i < sleep_.sleeper->pauses.size(); ++i)
    ASSERT_TRUE(sleep_.sleeper->pauses[i] >= 50 && sleep_.sleeper->pauses[i] <= 99) << i;
  // The ltRW it took on A went again; the ltXIRW stay for a later attempt.
  EXPECT_EQ(Item(one_, 1, qor::ltRW, startA_), nullptr);
  EXPECT_FALSE(ByteLocked(two_, startA_, one_.a->LockByteNo(Session(1), qor::ltRW)));
  EXPECT_NE(Item(one_, 1, qor::ltXIRW, startA_), nullptr);
  EXPECT_NE(Item(one_, 1, qor::ltXIRW, startB_), nullptr);
  ASSERT_TRUE(two_.locks->UnlockTable(Session(2), qor::ltS, *two_.b, false, false));
  EXPECT_TRUE(one_.locks->AddRWLocksBeforeCommit(Session(1)));
  ASSERT_TRUE(one_.locks->ClearTransactionLocks(Session(1)));
  EXPECT_EQ(one_.locks->SessionLockList(Session(1)).Count(), 0);
  EXPECT_FALSE(AnyByteLocked(two_, startA_));
  EXPECT_FALSE(AnyByteLocked(two_, startB_));
}

TEST_F(TableLocksTest, AnUpgradeThatCannotGiveBackItsLocksSaysSo) {
  auto lockB = [&](TProgram& p, int32_t s, TQorLockType t) {
    return p.locks->LockTable(Session(s), t, *p.b, 1, 100, false, false);
  };
  ASSERT_TRUE(Lock(one_, 1, qor::ltXIRW));
  ASSERT_TRUE(lockB(one_, 1, qor::ltXIRW));
  ASSERT_TRUE(lockB(two_, 2, qor::ltS));
  // While the commit waits for B, the session takes an ltIS on A under the ltRW it just got
  // there (so that giving the ltRW back hands its byte over), and the other program takes A's
  // file lock and keeps it.
  sleep_.sleeper->hook = [&](int n) {
    if (n == 1) {
      ASSERT_TRUE(Lock(one_, 1, qor::ltIS));
      ASSERT_FALSE(Item(one_, 1, qor::ltIS, startA_)->HasPhysicalLock);
      ASSERT_TRUE(two_.a->LockFile());
    }
  };
  EXPECT_EQ(CodeOf([&] { one_.locks->AddRWLocksBeforeCommit(Session(1)); }), 20234);
  sleep_.sleeper->hook = nullptr;
  ASSERT_TRUE(two_.a->UnlockFile());
}

TEST_F(TableLocksTest, ClearingKeepsAnLtSIRWAlreadyHeld) {
  ASSERT_TRUE(Lock(one_, 1, qor::ltSIRW));
  ASSERT_TRUE(Lock(one_, 1, qor::ltX));
  ASSERT_TRUE(one_.locks->LockRecord(Session(1), *one_.a, Rec(2, 2), 1, 100));
  ASSERT_TRUE(one_.locks->ClearTransactionLocks(Session(1)));
  EXPECT_EQ(Item(one_, 1, qor::ltSIRW, startA_)->Count, 1);
  ASSERT_TRUE(Unlock(one_, 1, qor::ltX));
  EXPECT_TRUE(two_.locks->IsRecordLocked(Session(2), *two_.a, Rec(2, 2)));
}

// A record's table that another session holds for writing refuses the ltSIRW that would keep
// the record's table from writers: the transaction's write locks on the other tables go all the
// same, so that other programs may read them again, and the record stays locked.
TEST_F(TableLocksTest, ClearingThatCannotKeepARecordsTableStillLetsTheWriteLocksGo) {
  auto lockB = [&](TProgram& p, int32_t s, TQorLockType t) {
    return p.locks->LockTable(Session(s), t, *p.b, 1, 100, false, false);
  };
  ASSERT_TRUE(one_.locks->LockRecord(Session(1), *one_.a, Rec(4, 1), 1, 100));
  ASSERT_TRUE(lockB(one_, 1, qor::ltXIRW));
  ASSERT_TRUE(one_.locks->AddRWLocksBeforeCommit(Session(1)));
  ASSERT_TRUE(Lock(two_, 2, qor::ltXIRW));
  EXPECT_FALSE(one_.locks->ClearTransactionLocks(Session(1)));
  EXPECT_EQ(Item(one_, 1, qor::ltRW, startB_), nullptr);
  EXPECT_EQ(Item(one_, 1, qor::ltXIRW, startB_), nullptr);
  EXPECT_FALSE(AnyByteLocked(two_, startB_));
  EXPECT_TRUE(lockB(two_, 2, qor::ltS));
  EXPECT_TRUE(two_.locks->IsRecordLocked(Session(2), *two_.a, Rec(4, 1)));
  ASSERT_TRUE(two_.locks->UnlockTable(Session(2), qor::ltS, *two_.b, false, false));
  ASSERT_TRUE(Unlock(two_, 2, qor::ltXIRW));
  ASSERT_TRUE(one_.locks->UnlockRecord(Session(1), *one_.a, Rec(4, 1)));
}

// Random table-lock requests and releases of four sessions in two programs on two tables. After
// each: no two sessions hold conflicting locks, every lock without a byte of its own is covered
// by one of its session's that has one, the file's bytes and file locks are exactly the
// physical holdings (seen by a third program), and a request was granted exactly when nothing
// another session holds conflicts with it.
TEST_F(TableLocksTest, RandomRequestsKeepHoldingsCompatibleBackedAndInTheFile) {
  TProgram viewer = Open();
  struct TWho {
    TProgram* program;
    int32_t session;
  };
  const TWho who[] = {{&one_, 1}, {&one_, 2}, {&two_, 3}, {&two_, 4}};
  const int32_t starts[] = {startA_, startB_};
  auto fileOf = [&](const TWho& w, int table) -> TQorTableLocksFile& {
    return table == 0 ? *w.program->a : *w.program->b;
  };
  auto items = [&](const TWho& w) -> const std::vector<qor::TQorTableLockItem>& {
    return w.program->locks->SessionLockList(Session(w.session)).Items();
  };
  auto conflicts = [](const qor::TQorTableLockItem& held, TQorLockType asked, bool allow) {
    if (qor::IsLockCompatible(held.LockType, asked)) return false;
    return !(allow && asked == qor::ltXIRW && held.LockType == qor::ltSIRW);
  };
  auto check = [&](int step) {
    SCOPED_TRACE(step);
    for (int table = 0; table < 2; ++table) {
      const int32_t start = starts[table];
      bool fileLocked = false;
      for (const TWho& w : who) {
        for (const auto& i : items(w)) {
          if (i.LocksFilePageNo != start) continue;
          if (i.LockType == qor::ltX) fileLocked = true;
          // Compatible with everything the others hold (an ltXIRW asked after an ltSIRW aside).
          for (const TWho& o : who) {
            if (o.session == w.session) continue;
            for (const auto& j : items(o)) {
              if (j.LocksFilePageNo != start) continue;
              ASSERT_FALSE(conflicts(j, i.LockType, i.IsXIRWAfterSIRWAllowed) &&
                           conflicts(i, j.LockType, j.IsXIRWAfterSIRWAllowed))
                  << w.session << " " << kNames[i.LockType] << " / " << o.session << " "
                  << kNames[j.LockType];
            }
          }
          // Backed by a byte of its own or by a covering lock that has one.
          bool backed = i.HasPhysicalLock;
          for (const auto& j : items(w))
            backed = backed || (j.LocksFilePageNo == start && j.HasPhysicalLock &&
                                qor::LockCovers(j.LockType, i.LockType));
          ASSERT_TRUE(backed) << w.session << " " << kNames[i.LockType];
        }
        for (int t = 0; t < 6; ++t) {
          const auto* i = w.program->locks->SessionLockList(Session(w.session))
                              .Find(static_cast<TQorLockType>(t), start);
          ASSERT_EQ(ByteLocked(viewer, start, t * N + w.session), i && i->HasPhysicalLock)
              << w.session << " " << kNames[t];
        }
      }
      ASSERT_EQ(viewer.db.pm->DatabaseFile().IsByteLocked(viewer.db.pm->GetPagePosition(start)),
                fileLocked);
    }
  };
  std::mt19937 g(2024);
  const TQorLockType requestable[] = {qor::ltIS,   qor::ltS,  qor::ltSIRW,
                                      qor::ltXIRW, qor::ltRW, qor::ltX};
  int granted = 0, refused = 0;
  for (int step = 0; step < 4000; ++step) {
    const TWho& w = who[g() % 4];
    const int table = static_cast<int>(g() % 2);
    const int32_t start = starts[table];
    const TQorLockType t = requestable[g() % 6];
    const auto& list = w.program->locks->SessionLockList(Session(w.session));
    const unsigned op = g() % 12;
    if (op < 5) {
      const bool allow = g() % 2 == 0;
      bool expected =
          list.LockExists(t, start) ? t != qor::ltSIRW : list.StrongerLockExists(t, start);
      if (!list.LockExists(t, start) && !expected) {
        expected = true;
        for (const TWho& o : who)
          if (o.session != w.session)
            for (const auto& j : items(o))
              if (j.LocksFilePageNo == start && conflicts(j, t, allow)) expected = false;
      }
      const bool got = w.program->locks->LockTable(Session(w.session), t, fileOf(w, table), 1, 100,
                                                   false, allow);
      ASSERT_EQ(got, expected) << step << ": " << w.session << " asks " << kNames[t];
      (got ? granted : refused)++;
    } else if (op == 5 || (op == 6 && list.Count() == 0)) {
      ASSERT_TRUE(w.program->locks->UnlockTable(Session(w.session), t, fileOf(w, table), true,
                                                g() % 3 == 0))
          << step;
    } else if (op == 6) {
      // One of its holdings, once or entirely.
      const qor::TQorTableLockItem i = list.Items()[g() % list.Items().size()];
      ASSERT_TRUE(w.program->locks->UnlockTable(Session(w.session), i.LockType,
                                                fileOf(w, i.LocksFilePageNo == startA_ ? 0 : 1),
                                                false, g() % 2 == 0))
          << step;
    } else if (op == 7) {
      // The session lets everything go (its cursors close).
      for (const auto& i : std::vector<qor::TQorTableLockItem>(items(w)))
        ASSERT_TRUE(w.program->locks->UnlockTable(Session(w.session), i.LockType,
                                                  fileOf(w, i.LocksFilePageNo == startA_ ? 0 : 1),
                                                  true, true))
            << step;
      ASSERT_EQ(list.Count(), 0);
    } else if (op == 8) {
      const bool ok = w.program->locks->AddRWLocksBeforeCommit(Session(w.session));
      for (const auto& i : std::vector<qor::TQorTableLockItem>(items(w))) {
        if (!ok || i.LockType != qor::ltXIRW) continue;
        ASSERT_TRUE(list.LockExists(qor::ltRW, i.LocksFilePageNo) ||
                    list.StrongerLockExists(qor::ltRW, i.LocksFilePageNo));
      }
    } else if (op == 9) {
      ASSERT_TRUE(w.program->locks->ClearTransactionLocks(Session(w.session)));
      for (const auto& i : items(w))
        ASSERT_TRUE(i.LockType != qor::ltXIRW && i.LockType != qor::ltRW);
    } else {
      // Another session asks ltX with AllowXIRWAfterSIRW: the flag concerns ltXIRW only.
      const bool expected = [&] {
        if (list.LockExists(qor::ltX, start)) return true;
        for (const TWho& o : who)
          if (o.session != w.session)
            for (const auto& j : items(o))
              if (j.LocksFilePageNo == start) return false;
        return true;
      }();
      ASSERT_EQ(w.program->locks->LockTable(Session(w.session), qor::ltX, fileOf(w, table), 1, 100,
                                            false, true),
                expected)
          << step;
    }
    check(step);
    if (HasFatalFailure()) return;
  }
  // Both answers were seen often.
  EXPECT_GT(granted, 500);
  EXPECT_GT(refused, 300);
  viewer.a.reset();
  viewer.b.reset();
  viewer.locks.reset();
  viewer.db.pm->Close();
  viewer.db.pm.reset();
}

TEST_F(TableLocksTest, SessionNumbersClosedFilesAndAnExclusiveDatabase) {
  // A session the file was not made for, or one the manager does not know.
  EXPECT_EQ(CodeOf([&] { one_.a->LockTable(Session(N), qor::ltS); }), 20200);
  EXPECT_EQ(CodeOf([&] { one_.a->LockRecord(Session(-1), Rec(1, 1)); }), 20200);
  EXPECT_EQ(CodeOf([&] { Lock(one_, N, qor::ltS); }), 20200);
  {
    TQorTableLocksFile small(*one_.db.pm);
    TQorTableLocksFile maker(*one_.db.pm);
    const int32_t start = maker.CreateFile(4);
    one_.db.pm->ApplyChanges(TQorSessionID::System);
    small.OpenFile(start);
    EXPECT_EQ(small.MaxSessionCount(), 4);
    EXPECT_EQ(
        CodeOf([&] { one_.locks->LockTable(Session(4), qor::ltIS, small, 1, 100, false, false); }),
        20200);
    EXPECT_TRUE(one_.locks->LockTable(Session(3), qor::ltIS, small, 1, 100, false, false));
    EXPECT_TRUE(one_.locks->UnlockTable(Session(3), qor::ltIS, small, false, false));
  }
  // Every byte operation of a closed file: "Nil pointer occured", one code each.
  TQorTableLocksFile closed(*one_.db.pm);
  const struct {
    std::function<void()> call;
    int32_t code;
  } cases[] = {
      {[&] { closed.LockTable(Session(0), qor::ltS); }, 10483},
      {[&] { closed.UnlockTable(Session(0), qor::ltS); }, 10484},
      {[&] { closed.IsTableLockedByAnyOtherSession(Session(0), qor::ltS); }, 10485},
      {[&] { closed.IsTableLockAllowed(Session(0), qor::ltS, false); }, 10486},
      {[&] { closed.LockRecord(Session(0), Rec(1, 1)); }, 10487},
      {[&] { closed.UnlockRecord(Session(0), Rec(1, 1)); }, 10488},
      {[&] { closed.IsRecordLockedByAnyOtherSession(Session(0), Rec(1, 1)); }, 10489},
      {[&] { closed.LockFile(); }, 10490},
      {[&] { closed.UnlockFile(); }, 10491},
      {[&] { one_.locks->LockTable(Session(0), qor::ltS, closed, 1, 1, false, false); }, 10483},
      {[&] { one_.locks->LockRecord(Session(0), closed, Rec(1, 1), 1, 1); }, 10487},
  };
  for (const auto& c : cases) EXPECT_EQ(CodeOf(c.call), c.code);
  // ltX has no byte of its own.
  EXPECT_FALSE(one_.a->LockTable(Session(0), qor::ltX));
  EXPECT_FALSE(one_.a->UnlockTable(Session(0), qor::ltX));
  EXPECT_FALSE(one_.a->IsTableLockedByAnyOtherSession(Session(0), qor::ltX));
}

// A stored size is not trusted: the sessions are bounded by the pages the file holds, and a
// negative size is refused.
TEST_F(TableLocksTest, ADamagedSizeOfTheLocksFileIsBoundedOrRefused) {
  auto putSize = [&](int32_t size) { one_.db.pm->WritePageRegion(&size, startB_, 40 + 1, 4); };
  putSize(0x7FFFFFFF);
  TQorTableLocksFile f(*one_.db.pm);
  f.OpenFile(startB_);
  EXPECT_EQ(f.MaxSessionCount(), (2 * 4056 - 10) / 12);
  const int32_t last = f.MaxSessionCount() - 1;
  EXPECT_EQ(CodeOf([&] { f.LockTable(Session(last + 1), qor::ltU); }), 20200);
  EXPECT_TRUE(f.LockRecord(Session(last), Rec(9, 9)));
  EXPECT_TRUE(f.IsRecordLockedByAnyOtherSession(Session(0), Rec(9, 9)));
  EXPECT_TRUE(f.UnlockRecord(Session(last), Rec(9, 9)));
  putSize(-5);
  TQorTableLocksFile g(*one_.db.pm);
  EXPECT_EQ(CodeOf([&] { g.OpenFile(startB_); }), 20300);
  EXPECT_FALSE(g.IsOpened());
}

TEST_F(TableLocksTest, AnExclusiveDatabaseGrantsTableLocksWithoutBookkeeping) {
  TearDown();
  TProgram solo = Open(false, true);
  ASSERT_TRUE(solo.db.pm->Exclusive());
  EXPECT_TRUE(solo.locks->LockTable(Session(1), qor::ltX, *solo.a, 1, 100, false, false));
  EXPECT_EQ(solo.locks->SessionLockList(Session(1)).Count(), 0);
  EXPECT_TRUE(solo.locks->UnlockTable(Session(1), qor::ltX, *solo.a, false, false));
  one_ = std::move(solo);
}

TEST_F(TableLocksTest, TheTableObjectsOperationsReportReadAndWriteLocksToTheStateCache) {
  auto& cache = one_.db.pm->TablePagesCacheManager();
  const int32_t table = 77;
  TQorTableLockOperations ops(one_.locks.get(), one_.a.get(), table);
  int32_t state = 0;
  ASSERT_TRUE(ops.LockTable(Session(1), qor::ltS, 1, 100, false));
  cache.SetIsMostUpdatedLoaded(Session(1), table, 41);
  cache.BeginWorkWithTable(Session(1), table);
  EXPECT_TRUE(cache.GetWorkTableState(Session(1), state));
  EXPECT_EQ(state, 41);
  // Releasing a lock the session does not hold reports nothing.
  EXPECT_TRUE(ops.UnlockTable(Session(1), qor::ltRW, true));
  EXPECT_TRUE(cache.GetWorkTableState(Session(1), state));
  ASSERT_TRUE(ops.LockTable(Session(1), qor::ltRW, 1, 100, false));
  ASSERT_TRUE(ops.UnlockTable(Session(1), qor::ltS, false));
  EXPECT_TRUE(cache.GetWorkTableState(Session(1), state));  // the ltRW still holds it
  ASSERT_TRUE(ops.UnlockTable(Session(1), qor::ltRW, false));
  EXPECT_FALSE(cache.GetWorkTableState(Session(1), state));
  cache.EndWorkWithTable(Session(1), table);
  // Record operations go to the manager: another program's record is locked, its own is not.
  ASSERT_TRUE(two_.locks->LockRecord(Session(2), *two_.a, Rec(6, 6), 1, 100));
  EXPECT_TRUE(ops.IsRecordLocked(Session(1), Rec(6, 6)));
  EXPECT_FALSE(ops.LockRecord(Session(1), Rec(6, 6), 2, 10));
  EXPECT_TRUE(ops.LockRecord(Session(1), Rec(6, 7), 2, 10));
  EXPECT_TRUE(ops.UnlockRecord(Session(1), Rec(6, 7)));
  // A multi-user table object without its locks file is a fault of the caller.
  TQorTableLockOperations broken(one_.locks.get(), nullptr, table);
  EXPECT_EQ(CodeOf([&] { broken.LockTable(Session(1), qor::ltS, 1, 1, false); }), 10492);
}

TEST_F(TableLocksTest, SingleUserTableObjectsLockNothing) {
  TProgram single = Open(false);
  ASSERT_FALSE(single.db.pm->MultiUser());
  // Another program holds everything it can; a single-user table object never looks.
  ASSERT_TRUE(Lock(one_, 1, qor::ltX));
  for (TQorDatabaseTableLockManager* manager :
       {single.locks.get(), static_cast<TQorDatabaseTableLockManager*>(nullptr)}) {
    TQorTableLockOperations ops(manager, single.a.get(), 5);
    EXPECT_TRUE(ops.LockTable(Session(0), qor::ltX, 1, 100, false));
    EXPECT_TRUE(ops.UnlockTable(Session(0), qor::ltX, false));
    EXPECT_TRUE(ops.LockRecord(Session(0), Rec(1, 1), 1, 100));
    EXPECT_TRUE(ops.UnlockRecord(Session(0), Rec(1, 1)));
    EXPECT_FALSE(ops.IsRecordLocked(Session(0), Rec(1, 1)));
  }
  EXPECT_EQ(single.locks->SessionLockList(Session(0)).Count(), 0);
  EXPECT_TRUE(sleep_.sleeper->pauses.empty());
  single.a.reset();
  single.b.reset();
  single.locks.reset();
  single.db.pm->Close();
  single.db.pm.reset();
}

}  // namespace
}  // namespace disktest
