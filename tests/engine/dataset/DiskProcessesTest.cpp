// Several programs on one database file, each an engine worker with its own local session: tables
// created by four programs at once are all listed; a second program sees another's rows only
// once they are committed; a rollback restores rows, counts and autoincrement values for every
// program; table and record locks refuse what the other program holds, and record operations
// answer the codes and errors of what another program did to the record.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/storage/DiskPageManager.h"
#include "tests/engine/dataset/WriterModel.h"
#include "tests/support/TestSupport.h"
#include "tests/support/Worker.h"

namespace workertest {
namespace {

using testsupport::WorkerProcess;

// With a scale, the worker's lock pauses run that many times faster (the attempts stay as they
// are), so that a wait that must run out does so quickly.
std::unique_ptr<WorkerProcess> StartWorker(int waitScale = 1) {
  return std::make_unique<WorkerProcess>(
      std::vector<std::string>{TRELM_ENGINE_WORKER, "--wait-scale=" + std::to_string(waitScale)});
}

// A record operation's answer for a refusal: the code and the dataset's error for it.
std::string Refused(int code, const std::string& text) {
  return "code=" + std::to_string(code) + " error=Qor Engine Error # " + std::to_string(code) +
         " " + text;
}

class DiskProcessesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file = dir / "shared.qdb";
    StartWorker()->Ok("createdb " + file);
  }
  // A worker connected to the file.
  std::unique_ptr<WorkerProcess> Open(const std::string& options = "") {
    auto w = StartWorker();
    const std::string answer = w->Ok("open " + file + (options.empty() ? "" : " " + options));
    EXPECT_NE(answer.find("repair=0"), std::string::npos) << answer;
    return w;
  }
  // A table ROWS of 3,000 rows indexed on ID, committed at once.
  void MakeRows() {
    auto a = Open();
    a->Ok("create ROWS ID:int NAME:str:20 index=BYID:ID:unique");
    a->Ok("begin");
    std::string batch;
    for (int i = 0; i < 3000; ++i)
      batch += "insert ROWS ID=" + std::to_string(i) + " NAME=row" + std::to_string(i) + "\n";
    a->Send(batch.substr(0, batch.size() - 1));
    for (int i = 0; i < 3000; ++i) ASSERT_EQ(a->ReadLine(), "ok code=0");
    a->Ok("commit");
  }
  // Readers walking beside a writer go on until the test stops them (the bound is only a
  // backstop); the writer's requests have attempts enough to last the longest pause a loaded
  // machine puts between its turns, so that only readers keeping it out for good refuse it.
  static constexpr int64_t kReadersGoOnMs = 600000;
  static constexpr int kWriterTries = 20000;
  static constexpr std::chrono::milliseconds kLockAnswer = std::chrono::minutes(5);
  // The readers are at work once the writer's lock of `type` is refused to a single attempt.
  static void AwaitReaders(WorkerProcess& writer, const std::string& type) {
    bool refused = false;
    for (int i = 0; i < 100000 && !refused; ++i) {
      refused = writer.Ok("lock ROWS " + type + " 1 0") != "1";
      if (!refused) ASSERT_EQ(writer.Ok("unlock ROWS " + type), "1");
    }
    ASSERT_TRUE(refused) << "the readers never held the table";
  }
  // Stops the readers; each one's closing answer: it walked, and never had a lock refused.
  static void StopReaders(std::vector<std::unique_ptr<WorkerProcess>>& readers) {
    for (auto& r : readers) r->Send("stop");
    ExpectReadersWentOnUnrefused(readers);
  }
  // Each reader's closing answer: it walked, and never had a lock refused.
  static void ExpectReadersWentOnUnrefused(std::vector<std::unique_ptr<WorkerProcess>>& readers) {
    for (auto& r : readers) {
      std::istringstream answer(r->ReadLine());
      std::string ok;
      int64_t walks = 0, refused = -1;
      answer >> ok >> walks >> refused;
      EXPECT_EQ(ok, "ok");
      EXPECT_GT(walks, 0);
      EXPECT_EQ(refused, 0);
    }
  }
  // The single-user reader's side of a multi-user writer's commits (see the test using it).
  void ReadBesideAMultiUserWriter(const std::string& how);
  testsupport::ScratchDir dir;
  std::string file;
};

TEST_F(DiskProcessesTest, FourProgramsCreatingFiftyTablesEachAtOnceListAllTwoHundred) {
  std::vector<std::unique_ptr<WorkerProcess>> workers;
  for (int w = 0; w < 4; ++w) workers.push_back(Open());
  // Every program gets its fifty commands at once, so that the creations interleave. Each one
  // succeeds: the programs take turns at the tables byte, none waits its four seconds in vain
  // (20210) while the others keep taking it.
  std::set<std::string> expected;
  for (int w = 0; w < 4; ++w) {
    std::string batch;
    for (int i = 0; i < 50; ++i) {
      const std::string name = "W" + std::to_string(w) + "_" + std::to_string(i);
      expected.insert(name);
      batch += "create " + name + " ID:int NAME:str:10 index=BYID:ID:unique\n";
    }
    workers[size_t(w)]->Send(batch.substr(0, batch.size() - 1));
  }
  for (int w = 0; w < 4; ++w)
    for (int i = 0; i < 50; ++i)
      EXPECT_EQ(workers[size_t(w)]->ReadLine(), "ok") << "W" << w << "_" << i;
  for (auto& w : workers) w->Ok("close");

  auto reader = Open();
  std::istringstream listed(reader->Ok("tables"));
  int count = 0;
  listed >> count;
  std::set<std::string> names;
  for (std::string n; listed >> n;) names.insert(n);
  EXPECT_EQ(count, 200);
  EXPECT_EQ(names, expected);
  // Each one opens, made by whichever program.
  EXPECT_EQ(reader->Ok("insert W3_49 ID=1 NAME=x"), "code=0");
  EXPECT_EQ(reader->Ok("count W0_0"), "0");
}

// Three programs walk a table again and again, each walk under one shared lock, so that at
// almost every moment one of them holds it. A writer asking for the read-write lock marks that
// it waits; new shared locks give way until it has had its turn, so each request is granted
// within its attempts, and the readers go on afterwards. The readers walk until the writer is
// done: without the mark it would be shut out for all its attempts, however fast the machine.
TEST_F(DiskProcessesTest, AWriterGetsItsTurnWhileReadersKeepTakingTheSharedLock) {
  ASSERT_NO_FATAL_FAILURE(MakeRows());
  // The writer's pauses a hundred times shorter, attempts as they are; the readers' ten times:
  // a walk waits seconds for its shared lock, longer than a loaded machine stops the writer
  // while it holds its lock.
  std::vector<std::unique_ptr<WorkerProcess>> readers;
  for (int r = 0; r < 3; ++r) {
    readers.push_back(StartWorker(10));
    readers.back()->Ok("open " + file);
    readers.back()->Ok("use ROWS");
  }
  auto writer = StartWorker(100);
  writer->Ok("open " + file);
  writer->Ok("use ROWS");
  for (auto& r : readers) r->Send("readfor ROWS " + std::to_string(kReadersGoOnMs));
  ASSERT_NO_FATAL_FAILURE(AwaitReaders(*writer, "ltRW"));
  for (int round = 0; round < 5; ++round) {
    ASSERT_EQ(writer->Ok("lock ROWS ltRW " + std::to_string(kWriterTries) + " 100", kLockAnswer),
              "1")
        << "round " << round;
    ASSERT_EQ(writer->Ok("unlock ROWS ltRW"), "1");
  }
  StopReaders(readers);
}

// Three programs open a table, walk it and close it again and again, so that at almost every
// moment one of them has it open. A program asking for the exclusive lock marks that it waits;
// cursors opening the table give way until it has had its turn, and the readers go on
// afterwards (until the writer is done, as above).
TEST_F(DiskProcessesTest, AnExclusiveRequestGetsItsTurnWhileReadersKeepOpeningTheTable) {
  ASSERT_NO_FATAL_FAILURE(MakeRows());
  // The writer's pauses a hundred times shorter; the readers' ten times: an open waits half a
  // second, as long as a loaded machine may stop the writer while it holds the lock.
  std::vector<std::unique_ptr<WorkerProcess>> readers;
  for (int r = 0; r < 3; ++r) {
    readers.push_back(StartWorker(10));
    readers.back()->Ok("open " + file);
  }
  auto writer = StartWorker(100);
  writer->Ok("open " + file);
  writer->Ok("use ROWS");
  for (auto& r : readers) r->Send("openfor ROWS " + std::to_string(kReadersGoOnMs));
  ASSERT_NO_FATAL_FAILURE(AwaitReaders(*writer, "ltX"));
  for (int round = 0; round < 10; ++round) {
    ASSERT_EQ(writer->Ok("lock ROWS ltX " + std::to_string(kWriterTries) + " 100", kLockAnswer),
              "1")
        << "round " << round;
    ASSERT_EQ(writer->Ok("unlock ROWS ltX"), "1");
  }
  StopReaders(readers);
}

TEST_F(DiskProcessesTest, AnotherProgramSeesOnlyCommittedRows) {
  auto a = Open();
  auto b = Open();
  a->Ok("create PEOPLE ID:autoinc CODE:int NAME:str:20 PHOTO:blob index=BYCODE:CODE:unique");
  EXPECT_EQ(a->Ok("insert PEOPLE CODE=1 NAME=first PHOTO=@20000:1"), "code=0 ID=1");
  const std::string first = b->Ok("scan PEOPLE");
  EXPECT_EQ(first.substr(0, 2), "1 ") << first;

  a->Ok("begin");
  EXPECT_EQ(a->Ok("insert PEOPLE CODE=2 NAME=second PHOTO=@300000:2"), "code=0 ID=2");
  EXPECT_EQ(a->Ok("update PEOPLE CODE=1 NAME=changed PHOTO=null"), "code=0");
  EXPECT_EQ(a->Ok("count PEOPLE"), "2");
  // The other program reads the table as last committed: one row, unchanged.
  EXPECT_EQ(b->Ok("count PEOPLE"), "1");
  EXPECT_EQ(b->Ok("scan PEOPLE"), first);
  EXPECT_EQ(b->Ok("get PEOPLE CODE=2"), "missing");
  a->Ok("commit");
  EXPECT_EQ(b->Ok("count PEOPLE"), "2");
  EXPECT_EQ(b->Ok("get PEOPLE CODE=1"), "ID=1 CODE=1 NAME=changed PHOTO=null");
  EXPECT_EQ(b->Ok("get PEOPLE CODE=2").substr(0, 28), "ID=2 CODE=2 NAME=second PHOT");
  // Its own insert continues the counter the first program moved.
  EXPECT_EQ(b->Ok("insert PEOPLE CODE=3 NAME=third"), "code=0 ID=3");
  EXPECT_EQ(b->Ok("lastautoinc PEOPLE ID"), "3");
  EXPECT_EQ(a->Ok("insert PEOPLE CODE=4 NAME=fourth"), "code=0 ID=4");
}

// A program that read a table keeps its pages, trusted while the table's change count stands
// where it read them. Emptying the table counts as a change like any other: emptied and given
// as many new rows as it had before, the table is not taken for the one read earlier.
TEST_F(DiskProcessesTest, AnEmptiedTableIsReadAnewByAProgramThatReadItBefore) {
  auto a = Open();
  auto b = Open();
  a->Ok("create PEOPLE CODE:int NAME:str:20 index=BYCODE:CODE:unique");
  for (const char* row : {"CODE=1 NAME=old1", "CODE=2 NAME=old2"})
    EXPECT_EQ(a->Ok(std::string("insert PEOPLE ") + row), "code=0");
  a->Ok("release PEOPLE");
  EXPECT_EQ(b->Ok("scan PEOPLE"), "2 ; CODE=1 NAME=old1 ; CODE=2 NAME=old2");
  EXPECT_EQ(b->Ok("get PEOPLE CODE=2"), "CODE=2 NAME=old2");
  b->Ok("release PEOPLE");

  a->Ok("empty PEOPLE");
  for (const char* row : {"CODE=1 NAME=new1", "CODE=2 NAME=new2"})
    EXPECT_EQ(a->Ok(std::string("insert PEOPLE ") + row), "code=0");
  EXPECT_EQ(b->Ok("scan PEOPLE"), "2 ; CODE=1 NAME=new1 ; CODE=2 NAME=new2");
  EXPECT_EQ(b->Ok("get PEOPLE CODE=2"), "CODE=2 NAME=new2");
  EXPECT_EQ(b->Ok("check PEOPLE"), "");
}

// A table emptied inside a transaction stays the transaction's until it ends: another program
// reads the rows as last committed and cannot change the table meanwhile (its wait runs out:
// -13); afterwards it finds the table as the commit or the rollback left it, whole. The
// emptying used to let the table go at once: the other program's row went into pages the
// commit then gave away, and the table's count and its pages no longer agreed.
TEST_F(DiskProcessesTest, ATableEmptiedInATransactionIsHeldUntilTheTransactionEnds) {
  const std::string rows = "3 ; ID=1 NAME=n1 ; ID=2 NAME=n2 ; ID=3 NAME=n3";
  for (const std::string end : {"commit", "rollback"}) {
    SCOPED_TRACE(end);
    auto a = Open();
    auto b = StartWorker(100);
    b->Ok("open " + file);
    a->Ok("create PEOPLE ID:int NAME:str:20 index=BYID:ID:unique");
    for (int i = 1; i <= 3; ++i)
      ASSERT_EQ(a->Ok("insert PEOPLE ID=" + std::to_string(i) + " NAME=n" + std::to_string(i)),
                "code=0");
    a->Ok("release PEOPLE");
    a->Ok("begin");
    a->Ok("empty PEOPLE");
    EXPECT_EQ(a->Ok("count PEOPLE"), "0");
    EXPECT_EQ(b->Ok("scan PEOPLE"), rows);
    EXPECT_EQ(b->Ok("insert PEOPLE ID=100 NAME=late"), Refused(-13, "Table is locked"));
    b->Ok("release PEOPLE");
    a->Ok(end);
    const bool kept = end == "rollback";
    EXPECT_EQ(b->Ok("scan PEOPLE"), kept ? rows : "0");
    EXPECT_EQ(b->Ok("insert PEOPLE ID=100 NAME=late"), "code=0");
    EXPECT_EQ(b->Ok("check PEOPLE"), "");
    EXPECT_EQ(a->Ok("count PEOPLE"), kept ? "4" : "1");
    EXPECT_EQ(a->Ok("check PEOPLE"), "");
    a->Ok("close");
    b->Ok("close");
    a->Ok("open " + file);
    a->Ok("drop PEOPLE");
  }
}

TEST_F(DiskProcessesTest, ARollbackRestoresRowsCountsAndAutoincrementValues) {
  auto a = Open();
  auto b = Open();
  a->Ok("create PEOPLE ID:autoinc CODE:int NAME:str:20 PHOTO:blob index=BYCODE:CODE:unique");
  for (int i = 1; i <= 3; ++i)
    ASSERT_EQ(a->Ok("insert PEOPLE CODE=" + std::to_string(i) + " NAME=n" + std::to_string(i) +
                    " PHOTO=@5000:" + std::to_string(i)),
              "code=0 ID=" + std::to_string(i));
  const std::string before = a->Ok("scan PEOPLE");

  a->Ok("begin");
  EXPECT_EQ(a->Ok("insert PEOPLE CODE=4 NAME=n4"), "code=0 ID=4");
  EXPECT_EQ(a->Ok("insert PEOPLE CODE=5 NAME=n5 PHOTO=@90000:5"), "code=0 ID=5");
  EXPECT_EQ(a->Ok("delete PEOPLE CODE=1"), "code=0");
  EXPECT_EQ(a->Ok("update PEOPLE CODE=2 NAME=gone PHOTO=@7000:9"), "code=0");
  EXPECT_EQ(a->Ok("count PEOPLE"), "4");
  EXPECT_EQ(a->Ok("lastautoinc PEOPLE ID"), "5");
  a->Ok("rollback");

  for (WorkerProcess* w : {a.get(), b.get()}) {
    EXPECT_EQ(w->Ok("scan PEOPLE"), before);
    EXPECT_EQ(w->Ok("count PEOPLE"), "3");
  }
  // The counter is back too: the next row of either program takes 4.
  EXPECT_EQ(b->Ok("insert PEOPLE CODE=4 NAME=n4"), "code=0 ID=4");
  // And a fresh program finds the same.
  a.reset();
  b.reset();
  auto c = Open();
  EXPECT_EQ(c->Ok("count PEOPLE"), "4");
  EXPECT_EQ(c->Ok("insert PEOPLE CODE=6 NAME=n6"), "code=0 ID=5");
}

TEST_F(DiskProcessesTest, TableLocksOfAnotherProgramRefuseExclusiveOpensDeletionsAndReads) {
  auto a = Open();
  a->Ok("create PEOPLE ID:int NAME:str:20 index=BYID:ID:unique");
  for (int i = 1; i <= 3; ++i) a->Ok("insert PEOPLE ID=" + std::to_string(i) + " NAME=n");
  const std::string rows = a->Ok("scan PEOPLE");
  a->Ok("release PEOPLE");
  // Lock pauses a hundred times shorter, the attempts as they are.
  auto b = StartWorker(100);
  b->Ok("open " + file);

  // While a program has the table open, another can neither open it exclusively nor delete it;
  // the table stays listed and readable.
  a->Ok("use PEOPLE");
  EXPECT_EQ(b->Call("use PEOPLE exclusive").substr(0, 10), "err 20208 ");
  EXPECT_EQ(b->Call("drop PEOPLE").substr(0, 10), "err 20208 ");
  EXPECT_EQ(b->Ok("exists PEOPLE"), "1");
  EXPECT_EQ(a->Ok("scan PEOPLE"), rows);
  EXPECT_EQ(b->Ok("scan PEOPLE"), rows);

  // A read under another program's write lock gives up after its attempts; the count raises.
  ASSERT_EQ(a->Ok("lock PEOPLE ltRW"), "1");
  const int64_t waitsBefore = std::stoll(b->Ok("waits"));
  EXPECT_EQ(b->Ok("read PEOPLE"), "grrError");
  EXPECT_EQ(std::stoll(b->Ok("waits")) - waitsBefore, 2250);
  EXPECT_EQ(b->Call("count PEOPLE").substr(0, 10), "err 20220 ");
  ASSERT_EQ(a->Ok("unlock PEOPLE ltRW"), "1");
  EXPECT_EQ(b->Ok("read PEOPLE"), "grrOK");

  // Once every other program has let go, the exclusive open and the deletion go through.
  a->Ok("release PEOPLE");
  b->Ok("release PEOPLE");
  b->Ok("use PEOPLE exclusive");
  EXPECT_EQ(a->Call("use PEOPLE").substr(0, 10), "err 20209 ");
  b->Ok("release PEOPLE");
  b->Ok("drop PEOPLE");
  EXPECT_EQ(a->Ok("exists PEOPLE"), "0");
}

// A row posted outside a transaction while another program goes on holding a shared lock of the
// table is refused after its attempts (-13) and leaves no journal, nothing of the row and no lock
// behind; once the shared lock goes, the same post goes through.
TEST_F(DiskProcessesTest, APostRefusedByAReaderLeavesTheFileAsItWasAndGoesThroughLater) {
  auto a = Open();
  a->Ok("create PEOPLE ID:int NAME:str:20 index=BYID:ID:unique");
  for (int i = 1; i <= 3; ++i) a->Ok("insert PEOPLE ID=" + std::to_string(i) + " NAME=n");
  a->Ok("use PEOPLE");
  // Lock pauses a hundred times shorter, the attempts as they are.
  auto b = StartWorker(100);
  b->Ok("open " + file);
  b->Ok("use PEOPLE");
  ASSERT_EQ(a->Ok("lock PEOPLE ltS"), "1");
  EXPECT_EQ(b->Ok("insert PEOPLE ID=4 NAME=n"), Refused(-13, "Table is locked"));
  EXPECT_FALSE(std::filesystem::exists(qor::TQorDiskPageManager::JournalName(file)));
  EXPECT_EQ(a->Ok("count PEOPLE"), "3");
  // The refused writer holds nothing: the reader takes the read-write lock itself.
  ASSERT_EQ(a->Ok("lock PEOPLE ltRW 1 0"), "1");
  ASSERT_EQ(a->Ok("unlock PEOPLE ltRW"), "1");
  ASSERT_EQ(a->Ok("unlock PEOPLE ltS"), "1");
  EXPECT_EQ(b->Ok("insert PEOPLE ID=4 NAME=n"), "code=0");
  EXPECT_EQ(Open()->Ok("count PEOPLE"), "4");
}

TEST_F(DiskProcessesTest, RecordOperationsAnswerWhatAnotherProgramDidToTheRecord) {
  auto a = Open();
  a->Ok("create PEOPLE ID:int NAME:str:20 index=BYID:ID:unique");
  for (int i = 1; i <= 6; ++i) a->Ok("insert PEOPLE ID=" + std::to_string(i) + " NAME=n");
  auto b = StartWorker(100);
  b->Ok("open " + file);

  // A record another program edits is locked: an edit or a deletion here is refused (-12)
  // after fifteen attempts, which the sleeper counts.
  ASSERT_EQ(a->Ok("edit PEOPLE ID=1"), "code=0");
  EXPECT_EQ(b->Ok("islocked PEOPLE ID=1"), "1");
  EXPECT_EQ(b->Ok("islocked PEOPLE ID=2"), "0");
  const int64_t waitsBefore = std::stoll(b->Ok("waits"));
  EXPECT_EQ(b->Ok("edit PEOPLE ID=1"), Refused(-12, "Record is locked"));
  EXPECT_GE(std::stoll(b->Ok("waits")) - waitsBefore, 14);
  EXPECT_EQ(b->Ok("delete PEOPLE ID=1"), Refused(-12, "Record is locked"));
  // A post refused by the unique index keeps the record locked; corrected, it goes through.
  a->Ok("set PEOPLE ID=2");
  EXPECT_EQ(a->Ok("post PEOPLE").substr(0, 8), "code=-8 ");
  EXPECT_EQ(b->Ok("islocked PEOPLE ID=1"), "1");
  a->Ok("set PEOPLE ID=10 NAME=moved");
  EXPECT_EQ(a->Ok("post PEOPLE"), "code=0");
  EXPECT_EQ(b->Ok("islocked PEOPLE ID=10"), "0");
  EXPECT_EQ(b->Ok("get PEOPLE ID=10"), "ID=10 NAME=moved");

  // A record read here and changed or deleted there since.
  struct TCase {
    const char* other;  // what the other program does after the read
    const char* here;   // then this one
    int code;
    const char* text;
  } cases[] = {
      {"update PEOPLE ID=2 NAME=changed", "editcurrent", -4,
       "Error updating record - record was modified by other process"},
      {"delete PEOPLE ID=3", "editcurrent", -6,
       "Error updating record - record was deleted by other process"},
      {"update PEOPLE ID=4 NAME=changed", "deletecurrent", -5,
       "Error deleting record - record was modified by other process"},
      {"delete PEOPLE ID=5", "deletecurrent", -7,
       "Error deleting record - record was deleted by other process"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.other);
    const std::string id = std::string(c.other).substr(std::string(c.other).find("ID="));
    ASSERT_NE(b->Ok("fetch PEOPLE " + id.substr(0, id.find(' '))), "missing");
    ASSERT_EQ(a->Ok(c.other), "code=0");
    EXPECT_EQ(b->Ok(std::string(c.here) + " PEOPLE"), Refused(c.code, c.text));
  }
  // A program's write lock keeps another's post out until its rounds run out (-13).
  ASSERT_EQ(a->Ok("lock PEOPLE ltS"), "1");
  EXPECT_EQ(b->Ok("insert PEOPLE ID=20 NAME=late"), Refused(-13, "Table is locked"));
  ASSERT_EQ(a->Ok("unlock PEOPLE ltS"), "1");
  EXPECT_EQ(b->Ok("insert PEOPLE ID=20 NAME=late"), "code=0");
  EXPECT_EQ(a->Ok("count PEOPLE"), "5");
}

}  // namespace
}  // namespace workertest

namespace workertest {
namespace {

// A program alone on the file trusts its cached pages without looking at the file again: no
// other program may write meanwhile. Sharing the file, opening it exclusively and opening it
// alone as well are refused.
TEST_F(DiskProcessesTest, AProgramAloneOnTheFileIsTheOnlyOneThatWritesIt) {
  auto a = Open("single");
  a->Ok("create ROWS ID:int NAME:str:20 index=BYID:ID:unique");
  EXPECT_EQ(a->Ok("insert ROWS ID=1 NAME=one"), "code=0");

  auto shared = StartWorker();
  EXPECT_NE(shared->Call("open " + file).rfind("ok", 0), 0u);
  auto exclusive = StartWorker();
  EXPECT_NE(exclusive->Call("open " + file + " exclusive").rfind("ok", 0), 0u);
  // Opening it alone too, to read or to write: the holder takes no lock a reader could wait
  // for, so a reader could see its commits half written.
  auto reader = StartWorker();
  for (const char* how : {" single", " single readonly"})
    EXPECT_EQ(reader->Call("open " + file + how).rfind("err 20094 ", 0), 0u) << how;

  // The holder's own changes, as it reads them after a commit and a rollback.
  EXPECT_EQ(a->Ok("insert ROWS ID=3 NAME=three"), "code=0");
  a->Ok("begin");
  EXPECT_EQ(a->Ok("insert ROWS ID=4 NAME=four"), "code=0");
  EXPECT_EQ(a->Ok("update ROWS ID=1 NAME=changed"), "code=0");
  a->Ok("rollback");
  EXPECT_EQ(a->Ok("get ROWS ID=1"), "ID=1 NAME=one");
  EXPECT_EQ(a->Ok("get ROWS ID=2"), "missing");
  EXPECT_EQ(a->Ok("get ROWS ID=4"), "missing");
  EXPECT_EQ(a->Ok("count ROWS"), "2");
  a->Ok("check ROWS");
  a->Ok("close");

  auto after = Open();
  EXPECT_EQ(after->Ok("tables"), "1 ROWS");
  EXPECT_EQ(after->Ok("count ROWS"), "2");
  EXPECT_EQ(after->Ok("get ROWS ID=3"), "ID=3 NAME=three");
  after->Ok("check ROWS");
}

// While one program holds the file single-user and commits inserts, updates and deletes with
// BLOBs, every attempt of another to open it single-user, to read or to write, is refused with
// 20094 and never answers rows of a commit the holder is writing; once the holder has left,
// the other takes the file and reads exactly what the holder last committed.
TEST_F(DiskProcessesTest, ASecondSingleUserOpenerIsRefusedWhileTheHolderCommits) {
  auto holder = Open("single");
  holder->Ok("create ROWS ID:int QTY:int PHOTO:blob index=BYID:ID:unique");
  holder->Ok("begin");
  for (int id = 0; id < 40; ++id)
    EXPECT_EQ(holder->Ok("insert ROWS ID=" + std::to_string(id) + " QTY=1 PHOTO=@" +
                         std::to_string(5000 + 700 * id) + ":" + std::to_string(id)),
              "code=0");
  holder->Ok("commit");

  auto other = StartWorker();
  for (int round = 0; round < 30; ++round) {
    // One commit of the holder: a new row, a changed row and BLOB, a deleted row. Sent whole,
    // so that the other's attempts below fall while the holder works on it.
    const int added = 40 + round;
    std::ostringstream batch;
    batch << "begin\n"
          << "insert ROWS ID=" << added << " QTY=" << round << " PHOTO=@" << 60000 + round * 997
          << ":" << round << "\n"
          << "update ROWS ID=" << added - 20 << " QTY=" << 100 + round << " PHOTO=@"
          << 200000 + round << ":7\n"
          << "delete ROWS ID=" << round << "\n"
          << "commit";
    holder->Send(batch.str());
    for (const char* how : {" single", " single readonly"}) {
      const std::string answer = other->Call("open " + file + how);
      EXPECT_EQ(answer.rfind("err 20094 ", 0), 0u) << how << ": " << answer;
      if (answer.rfind("ok", 0) == 0) other->Ok("close");
    }
    EXPECT_EQ(holder->ReadLine(), "ok");
    EXPECT_EQ(holder->ReadLine(), "ok code=0");
    EXPECT_EQ(holder->ReadLine(), "ok code=0");
    EXPECT_EQ(holder->ReadLine(), "ok code=0");
    EXPECT_EQ(holder->ReadLine(), "ok");
  }
  const std::string last = holder->Ok("scan ROWS");
  EXPECT_EQ(last.substr(0, 3), "40 ") << last;
  holder->Ok("close");

  const std::string opened = other->Ok("open " + file + " single");
  EXPECT_NE(opened.find("readonly=0"), std::string::npos) << opened;
  EXPECT_EQ(other->Ok("scan ROWS"), last);
  other->Ok("check ROWS");
}

// A program that reads the file single-user holds a session byte: one that asks for the file
// single-user after it is kept to reading as well, so nobody writes under the first one's
// cached pages; only once both have left can a program hold the file.
TEST_F(DiskProcessesTest, ASingleUserReaderKeepsALaterSingleUserProgramToReading) {
  {
    auto a = Open("single");
    a->Ok("create ROWS ID:int NAME:str:20 index=BYID:ID:unique");
    EXPECT_EQ(a->Ok("insert ROWS ID=1 NAME=one"), "code=0");
  }
  auto first = Open("single readonly");
  EXPECT_EQ(first->Ok("get ROWS ID=1"), "ID=1 NAME=one");
  auto later = StartWorker();
  const std::string opened = later->Ok("open " + file + " single");
  EXPECT_NE(opened.find("readonly=1"), std::string::npos) << opened;
  EXPECT_NE(later->Call("insert ROWS ID=2 NAME=intruder"), "ok code=0");
  EXPECT_EQ(first->Ok("count ROWS"), "1");
  // The first one leaves; the later one still reads, and still keeps a third to reading.
  first->Ok("close");
  auto third = StartWorker();
  EXPECT_NE(third->Ok("open " + file + " single").find("readonly=1"), std::string::npos);
  third->Ok("close");
  later->Ok("close");
  auto holder = Open("single");
  EXPECT_EQ(holder->Ok("insert ROWS ID=2 NAME=two"), "code=0");
  EXPECT_EQ(holder->Ok("count ROWS"), "2");
}

}  // namespace
}  // namespace workertest

namespace workertest {
namespace {

// A program that opens the file single-user (to write, or read-only by choice) while a
// multi-user program is connected reads it as that program's sessions do: while the writer commits
// inserts, updates and deletes with BLOBs in a loop, every scan of the reader (under the shared
// table lock a statement holds) is exactly one committed state, never half a commit, and the states
// it sees move on with the writer's commits instead of staying as they were when it opened the
// file.
TEST_F(DiskProcessesTest, ASingleUserReaderBesideAMultiUserWriterSeesEachWholeCommit) {
  for (const char* how : {" single", " single readonly"}) {
    SCOPED_TRACE(how);
    ReadBesideAMultiUserWriter(how);
    if (HasFatalFailure()) return;
  }
}

void DiskProcessesTest::ReadBesideAMultiUserWriter(const std::string& how) {
  auto writer = Open();
  writer->Call("drop ROWS");  // the table of an earlier round
  writer->Ok("create ROWS ID:int QTY:int PHOTO:blob index=BYID:ID:unique");
  EXPECT_EQ(writer->Ok("insert ROWS ID=0 QTY=0 PHOTO=@5000:1"), "code=0");
  // The committed states by number: row 0 names the last commit, rows n-9 .. n are there.
  std::vector<std::string> states{writer->Ok("scan ROWS")};

  auto reader = StartWorker();
  const std::string opened = reader->Ok("open " + file + how);
  EXPECT_NE(opened.find("readonly=1"), std::string::npos) << opened;
  EXPECT_EQ(reader->Ok("scan ROWS"), states[0]);

  constexpr int kCommits = 200;
  size_t last = 0;
  std::set<size_t> seen;
  for (int n = 1; n <= kCommits; ++n) {
    SCOPED_TRACE(n);
    std::ostringstream batch;
    batch << "begin\n"
          << "insert ROWS ID=" << n << " QTY=" << n << " PHOTO=@" << 3000 + 211 * (n % 40) << ":"
          << n << "\n"
          << "update ROWS ID=0 QTY=" << n << " PHOTO=@" << 20000 + 97 * n << ":" << n << "\n";
    if (n > 10) batch << "delete ROWS ID=" << n - 10 << "\n";
    batch << "commit";
    writer->Send(batch.str());
    // Read while the writer works on its commit.
    ASSERT_EQ(reader->Ok("lock ROWS ltS 500 20"), "1");
    const std::string got = reader->Ok("scan ROWS");
    reader->Ok("unlock ROWS ltS");
    EXPECT_EQ(writer->ReadLine(), "ok");
    for (int answers = n > 10 ? 3 : 2; answers > 0; --answers)
      EXPECT_EQ(writer->ReadLine(), "ok code=0");
    EXPECT_EQ(writer->ReadLine(), "ok");
    states.push_back(writer->Ok("scan ROWS"));
    const auto found = std::find(states.begin() + long(last), states.end(), got);
    ASSERT_NE(found, states.end())
        << "not a committed state at or after " << last << ": " << got.substr(0, 300);
    last = size_t(found - states.begin());
    seen.insert(last);
  }
  EXPECT_EQ(reader->Ok("scan ROWS"), states.back());
  EXPECT_EQ(reader->Ok("count ROWS"), "11");
  // The reader followed the writer rather than a few states of it.
  EXPECT_GT(seen.size(), size_t(kCommits / 4)) << seen.size();
  // And it is kept to reading.
  EXPECT_NE(reader->Call("insert ROWS ID=1000 QTY=1"), "ok code=0");
  reader->Ok("close");
  writer->Ok("check ROWS");
}

}  // namespace
}  // namespace workertest
