// A statement waits for the shared locks of its source tables: between tries it lets go of what
// it holds and sleeps 100 ms on the sleeper seam, up to 900 tries, then gives up with 20225. A
// lock that blocks the shared lock also blocks the reads of the table's open, so a test takes
// its writer's lock at the seam between the two, the moment a live program could.
#include <memory>
#include <string>

#include "engine/core/Cursor.h"
#include "engine/dataset/Database.h"
#include "engine/dataset/Sessions.h"
#include "engine/dataset/Table.h"
#include "engine/sql/Query.h"
#include "engine/sql/SqlStatements.h"
#include "platform/rtl/Clock.h"
#include "tests/engine/sql/QueryTestSupport.h"

namespace sqltest {
namespace {

// Counts the pauses; after `release` of them (0: never) it runs the action once.
class TReleasingSleeper : public rtl::ISleeper {
 public:
  TReleasingSleeper(int release, std::function<void()> action)
      : release_(release), action_(std::move(action)) {}
  void Sleep(unsigned milliseconds) override {
    ++calls;
    if (milliseconds == SourceLockPauseMs) ++pauses;
    if (release_ > 0 && pauses == release_ && action_) {
      action_();
      action_ = nullptr;
    }
  }
  int calls = 0, pauses = 0;

 private:
  int release_;
  std::function<void()> action_;
};

// Two programs' worth of sessions on one multi-user file: the reader runs the query, the
// writer holds a lock on the table that the hook takes when the statement reaches it.
class SourceLockTest : public ::testing::Test {
 protected:
  SourceLockTest() {
    readerSession.SetSessionName("LockReader");
    writerSession.SetSessionName("LockWriter");
    reader = MakeDb("LOCK_R", &readerSession);
    writer = MakeDb("LOCK_W", &writerSession);
    reader->CreateDatabase();
    reader->Open();
    writer->Open();
    TQorTable t(nullptr);
    t.SetSessionName("LockReader");
    t.SetDatabaseName("LOCK_R");
    t.SetTableName("LOCKED");
    t.AdvFieldDefs().Add("id", aftInteger, 0);
    t.AdvFieldDefs().Add("name", aftString, 20);
    t.CreateTable();
    t.Open();
    for (int i = 1; i <= 3; ++i) {
      t.Append();
      TQorVariant id, name;
      id.SetAsInteger(i);
      t.SetFieldValue(id, 0, true);
      name.SetAsAnsiString("row " + std::to_string(i));
      t.SetFieldValue(name, 1, true);
      t.Post();
    }
    t.Close();
    held.SetSessionName("LockWriter");
    held.SetDatabaseName("LOCK_W");
    held.SetTableName("LOCKED");
    held.Open();
    query.SetSessionName("LockReader");
    query.SetDatabaseName("LOCK_R");
    query.SetSQL("SELECT id, name FROM LOCKED WHERE id >= 2");
  }
  ~SourceLockTest() override {
    SetSourceLockHook(nullptr);
    rtl::SetSleeper(nullptr);
    try {
      query.Close();
      if (locked) held.Handle()->UnlockTable(ltRW, true);
      held.Close();
      writer->Close();
      reader->Close();
    } catch (...) {
    }
  }
  std::unique_ptr<TQorDatabase> MakeDb(const std::string& name, TQorSession* session) {
    auto d = std::make_unique<TQorDatabase>(session);
    d->SetDatabaseName(name);
    d->SetDatabaseFileName(dir.File("locks.qdb"));
    d->MultiUser = true;
    d->MaxConnections = 16;
    return d;
  }
  // The writer takes its lock at the first try of the statement.
  void LockAtFirstTry() {
    SetSourceLockHook([this](int32_t tryNo) {
      ++tries;
      if (tryNo == 1) {
        ASSERT_TRUE(held.Handle()->LockTable(ltRW, 1, 0, false));
        locked = true;
      }
    });
  }
  void Unlock() {
    ASSERT_TRUE(held.Handle()->UnlockTable(ltRW, false));
    locked = false;
  }
  TReleasingSleeper& Sleeper(int release) {
    auto s = std::make_unique<TReleasingSleeper>(release, [this] { Unlock(); });
    TReleasingSleeper& ref = *s;
    rtl::SetSleeper(std::move(s));
    return ref;
  }

  testsupport::ScratchDir dir;
  TQorSession readerSession, writerSession;
  std::unique_ptr<TQorDatabase> reader, writer;
  TQorTable held;
  TQorQuery query;
  int tries = 0;
  bool locked = false;
};

TEST_F(SourceLockTest, TheStatementWaitsForAWriterAndReadsOnceItLetsGo) {
  TReleasingSleeper& sleeper = Sleeper(5);
  LockAtFirstTry();
  query.Open();
  // Five pauses of 100 ms, then the sixth try found the table free.
  EXPECT_EQ(sleeper.pauses, 5);
  EXPECT_EQ(tries, 6);
  EXPECT_FALSE(locked);
  std::vector<std::string> rows;
  for (query.First(); !query.Eof(); query.Next())
    rows.push_back(query.Fields(0).AsString() + "|" + query.Fields(1).AsString());
  EXPECT_EQ(rows, (std::vector<std::string>{"2|row 2", "3|row 3"}));
}

TEST_F(SourceLockTest, ALockThatStaysMakesTheStatementGiveUpAfterItsTries) {
  TReleasingSleeper& sleeper = Sleeper(0);
  LockAtFirstTry();
  EXPECT_EQ(CodeOf([&] { query.Open(); }), 20225);
  EXPECT_EQ(tries, SourceLockTries);
  EXPECT_EQ(sleeper.pauses, SourceLockTries - 1);
  EXPECT_FALSE(query.Active());
  // Nothing of the reader's stays locked: once the writer lets go the query runs.
  Unlock();
  SetSourceLockHook(nullptr);
  query.Open();
  EXPECT_EQ(query.RecordCount(), 2);
}

}  // namespace
}  // namespace sqltest
