// The engine worker program on the in-memory database: its commands drive a table through the
// local session and cursor (autoincrement, a unique index refusing a post until corrected,
// BLOBs, edits held open, errors with their native codes), and its writer reports each change
// so that the rows read back match the model of what it reported.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "tests/engine/dataset/WriterModel.h"
#include "tests/support/Worker.h"
#include "tests/support/engine/WorkerProtocol.h"

namespace workertest {
namespace {

using testsupport::WorkerProcess;

constexpr const char* kCrashTable =
    "create CRASH K:int W:int V:int T:str:20 B:blob index=BYK:K:unique index=BYWV:W,V";

TEST(WorkerTest, CommandsDriveATableThroughTheLocalCursor) {
  WorkerProcess w({TRELM_ENGINE_WORKER});
  EXPECT_EQ(w.Ok("open MEMORY single").substr(0, 5), "id=0 ");
  w.Ok("create PEOPLE ID:autoinc CODE:int NAME:str:30 PHOTO:blob index=BYCODE:CODE:unique");
  EXPECT_EQ(w.Ok("tables"), "1 PEOPLE");
  EXPECT_EQ(w.Ok("exists PEOPLE"), "1");
  EXPECT_EQ(w.Ok("exists NOBODY"), "0");

  // Autoincrement values come back with each post.
  EXPECT_EQ(w.Ok("insert PEOPLE CODE=10 NAME=Ana PHOTO=@5000:7"), "code=0 ID=1");
  EXPECT_EQ(w.Ok("insert PEOPLE CODE=20 NAME=João PHOTO=null"), "code=0 ID=2");
  EXPECT_EQ(w.Ok("lastautoinc PEOPLE ID"), "2");
  const std::string photo = workerproto::BlobToken(workerproto::BlobBytes(5000, 7));
  EXPECT_EQ(w.Ok("get PEOPLE CODE=10"), "ID=1 CODE=10 NAME=Ana PHOTO=" + photo);
  EXPECT_EQ(w.Ok("get PEOPLE CODE=20"), "ID=2 CODE=20 NAME=João PHOTO=null");
  EXPECT_EQ(w.Ok("get PEOPLE CODE=30"), "missing");

  // A duplicate key is refused with -8 and its message; nothing is stored.
  const std::string dup = w.Ok("insert PEOPLE CODE=10 NAME=Copy");
  EXPECT_EQ(dup.substr(0, 8), "code=-8 ") << dup;
  EXPECT_EQ(w.Ok("count PEOPLE"), "2");

  // An edit held open: a post refused by the index keeps the edit, corrected it goes through.
  EXPECT_EQ(w.Ok("edit PEOPLE CODE=20"), "code=0");
  w.Ok("set PEOPLE CODE=10 PHOTO=@70000:3");
  EXPECT_EQ(w.Ok("post PEOPLE").substr(0, 7), "code=-8");
  w.Ok("set PEOPLE CODE=21");
  EXPECT_EQ(w.Ok("post PEOPLE"), "code=0");
  EXPECT_EQ(
      w.Ok("get PEOPLE CODE=21"),
      "ID=2 CODE=21 NAME=João PHOTO=" + workerproto::BlobToken(workerproto::BlobBytes(70000, 3)));

  EXPECT_EQ(w.Ok("update PEOPLE CODE=10 NAME=Ana_Maria PHOTO=null"), "code=0");
  EXPECT_EQ(w.Ok("delete PEOPLE CODE=21"), "code=0");
  EXPECT_EQ(w.Ok("scan PEOPLE"), "1 ; ID=1 CODE=10 NAME=Ana_Maria PHOTO=null");
  EXPECT_EQ(w.Ok("read PEOPLE"), "grrOK");

  // Failures answer with the engine's code, and the worker goes on.
  EXPECT_EQ(w.Call("drop NOBODY").substr(0, 10), "err 20132 ");
  EXPECT_EQ(w.Call("rename PEOPLE PEOPLE").substr(0, 10), "err 30452 ");
  EXPECT_EQ(w.Call("edit PEOPLE").substr(0, 6), "err 0 ");
  EXPECT_EQ(w.Call("frobnicate").substr(0, 6), "err 0 ");
  EXPECT_EQ(w.Call("begin"), "ok");
  EXPECT_EQ(w.Call("commit"), "ok");
  EXPECT_EQ(w.Call("commit").substr(0, 10), "err 20229 ");

  w.Ok("rename PEOPLE PERSONS");
  w.Ok("empty PERSONS");
  EXPECT_EQ(w.Ok("count PERSONS"), "0");
  w.Ok("drop PERSONS");
  EXPECT_EQ(w.Ok("tables"), "0");
  w.Ok("close");
  EXPECT_EQ(w.Call("quit"), "ok");
  EXPECT_EQ(w.Stop(), 0);
}

TEST(WorkerTest, TheWritersReportsMatchItsRowsAtEveryPause) {
  WorkerProcess w({TRELM_ENGINE_WORKER});
  w.Ok("open MEMORY single");
  w.Ok(kCrashTable);
  TWriterModel model;
  w.Send("writer CRASH 2 77 1");
  EXPECT_EQ(w.ReadLine(), "writing");
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    for (int commits = 0; commits < 25;) {
      const std::string line = w.ReadLine();
      model.Feed(2, line);
      if (line[0] == 'c') ++commits;
    }
    w.Send("pause");
    for (std::string line; (line = w.ReadLine()) != "paused";) model.Feed(2, line);
    EXPECT_FALSE(model.HasPending(2));
    EXPECT_EQ(model.CheckAndSettle(ScanRows(w.Ok("scan CRASH"))), "");
    w.Send("resume");
  }
  EXPECT_GT(model.Commits(), 99);
  // A kill leaves the writer's last announced transaction open in the model; the rows then
  // match with or without it, and nothing else.
  w.Kill();
  for (std::string line; w.TryReadLine(line, std::chrono::milliseconds(0));) model.Feed(2, line);
}

TEST(WorkerTest, TheModelRefusesPartsOfATransaction) {
  TWriterModel model;
  model.Feed(1, "t 1 1 i:1:8:0 i:4:9:10");
  model.Feed(1, "c 1");
  model.Feed(1, "t 2 1 u:1:16:0 d:4");
  const std::string one = TWriterModel::RowOf(1, 1, 8, 0);
  const std::string four = TWriterModel::RowOf(1, 4, 9, 10);
  const std::string oneNew = TWriterModel::RowOf(1, 1, 16, 0);
  struct TCase {
    std::vector<std::string> rows;
    bool whole;
  } cases[] = {
      {{one, four}, true},      // before the transaction
      {{oneNew}, true},         // after it
      {{oneNew, four}, false},  // half of it
      {{one}, false},           // the other half
      {{four}, false},          // a committed row lost
  };
  for (const TCase& c : cases) {
    TWriterModel copy = model;
    EXPECT_EQ(copy.CheckAndSettle(c.rows).empty(), c.whole) << c.rows.size();
  }
  // Reports out of order are refused.
  EXPECT_THROW(model.Feed(1, "t 3 0 d:1"), std::runtime_error);
  EXPECT_THROW(model.Feed(1, "c 7"), std::runtime_error);
}

}  // namespace
}  // namespace workertest
