// SQL statements of two sessions on one multi-user database file, as two workstations run them:
// changes meeting the other's record and table locks, transactions watched by the other, a live
// result walked while the other changes its rows, and a session that goes in the middle of a
// transaction. The pauses of the lock waits go to a sleeper that only counts them.
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/Cursor.h"
#include "engine/dataset/Database.h"
#include "engine/dataset/Sessions.h"
#include "engine/dataset/Table.h"
#include "engine/sql/Query.h"
#include "engine/storage/DiskTables.h"
#include "platform/rtl/Clock.h"
#include "tests/engine/sql/QueryTestSupport.h"
#include "tests/support/Worker.h"

namespace sqltest {
namespace {

// Counts the pauses; at the pause numbered `at` (when set) it runs `action` once: what the other
// workstation does while a statement waits.
class TCountingSleeper : public rtl::ISleeper {
 public:
  void Sleep(unsigned) override {
    if (++calls == at && action) std::exchange(action, nullptr)();
  }
  int calls = 0;
  int at = 0;
  std::function<void()> action;
};

class MultiSessionTest : public ::testing::Test {
 protected:
  MultiSessionTest() {
    auto s = std::make_unique<TCountingSleeper>();
    sleeper = s.get();
    rtl::SetSleeper(std::move(s));
    sessionA.SetSessionName("MS_A");
    sessionB.SetSessionName("MS_B");
    dbA = MakeDb("MS_DA", &sessionA);
    dbB = MakeDb("MS_DB", &sessionB);
    dbA->CreateDatabase();
    dbA->Open();
    dbB->Open();
    Exec(a, "CREATE TABLE T (id AUTOINC, k INTEGER, v VARCHAR(10), PRIMARY KEY (id))");
    Exec(a, "CREATE TABLE U (k INTEGER, v VARCHAR(10))");
    Exec(a, "INSERT INTO T (k, v) VALUES (1, 'a'), (2, 'b'), (3, 'c'), (4, 'd'), (5, 'e')");
  }
  ~MultiSessionTest() override {
    try {
      a.Close();
      b.Close();
      held.Close();
      dbB->Close();
      dbA->Close();
    } catch (...) {
    }
    rtl::SetSleeper(nullptr);
  }
  std::unique_ptr<TQorDatabase> MakeDb(const std::string& name, TQorSession* session) {
    auto d = std::make_unique<TQorDatabase>(session);
    d->SetDatabaseName(name);
    d->SetDatabaseFileName(dir.File("multi.qdb"));
    d->MultiUser = true;
    d->MaxConnections = 16;
    return d;
  }
  TQorQuery& Of(TQorQuery& q) {
    if (&q == &a) {
      q.SetSessionName("MS_A");
      q.SetDatabaseName("MS_DA");
    } else {
      q.SetSessionName("MS_B");
      q.SetDatabaseName("MS_DB");
    }
    return q;
  }
  void Exec(TQorQuery& q, const std::string& sql) {
    Of(q).Close();
    q.SetSQL(sql);
    q.ExecSQL();
  }
  std::string Message(TQorQuery& q, const std::string& sql) {
    try {
      Exec(q, sql);
    } catch (const std::exception& e) {
      return e.what();
    }
    return {};
  }
  // The rows of a SELECT, fields joined by "|".
  std::vector<std::string> Rows(TQorQuery& q, const std::string& sql) {
    Of(q).Close();
    q.SetSQL(sql);
    q.Open();
    std::vector<std::string> out;
    for (q.First(); !q.Eof(); q.Next()) {
      std::string row;
      for (int i = 0; i < q.FieldCount(); ++i) {
        if (i) row += "|";
        row += q.Fields(i).IsNull() ? "NULL" : q.Fields(i).AsString();
      }
      out.push_back(row);
    }
    q.Close();
    return out;
  }
  // A's live result of sql stood on k = 3, which B then deletes, walked on from there (forward
  // or backward): the k of the rows met, at most five; the table is made again afterwards.
  std::vector<std::string> WalkPastDeleted(const char* sql, bool forward) {
    Of(a).SetSQL(sql);
    a.SetRequestLive(true);
    a.Open();
    while (a.FieldByName("k").AsInteger() != 3) a.Next();
    Exec(b, "DELETE FROM T WHERE k = 3");
    std::vector<std::string> walked;
    for (forward ? a.Next() : a.Prior(); !(forward ? a.Eof() : a.Bof()) && walked.size() < 5;
         forward ? a.Next() : a.Prior())
      walked.push_back(a.FieldByName("k").AsString());
    a.Close();
    Exec(b, "DELETE FROM T");
    Exec(b, "INSERT INTO T (k, v) VALUES (1, 'a'), (2, 'b'), (3, 'c'), (4, 'd'), (5, 'e')");
    return walked;
  }
  // B's table component on T, its record of k held in an edit (its record lock).
  void HoldRow(int k) {
    held.SetSessionName("MS_B");
    held.SetDatabaseName("MS_DB");
    held.SetTableName("T");
    held.Open();
    held.First();
    while (!held.Eof() && held.FieldByName("k").AsInteger() != k) held.Next();
    ASSERT_FALSE(held.Eof());
    held.Edit();
  }

  testsupport::ScratchDir dir;
  TCountingSleeper* sleeper = nullptr;
  TQorSession sessionA, sessionB;
  std::unique_ptr<TQorDatabase> dbA, dbB;
  TQorQuery a, b;
  TQorTable held;
};

const std::vector<std::string> kAll = {"1|1|a", "2|2|b", "3|3|c", "4|4|d", "5|5|e"};

// A statement meeting a row that the other workstation holds in an edit waits for it as an edit
// does (15 pauses) and is refused with -12, changing no row, outside a transaction and inside
// one, where a row changed before the held one used to stay changed in the transaction (and
// went in with its COMMIT). The transaction goes on; once the edit is let go the statement runs.
TEST_F(MultiSessionTest, AStatementMeetingARowHeldByTheOtherChangesNothing) {
  HoldRow(3);
  const char* const statements[] = {"UPDATE T SET v = 'x'", "DELETE FROM T",
                                    "UPDATE T SET k = k + 10 WHERE k > 1",
                                    "DELETE FROM T WHERE v >= 'b'"};
  for (bool inTransaction : {false, true}) {
    if (inTransaction) Exec(a, "START TRANSACTION");
    for (const char* sql : statements) {
      const int before = sleeper->calls;
      const std::string refused = Message(a, sql);
      EXPECT_NE(refused.find("-12"), std::string::npos) << sql << ": " << refused;
      EXPECT_NE(refused.find("Record is locked"), std::string::npos) << sql << ": " << refused;
      if (inTransaction) EXPECT_EQ(sleeper->calls - before, 15) << sql;
      EXPECT_EQ(Rows(a, "SELECT id, k, v FROM T ORDER BY id"), kAll) << sql << " " << inTransaction;
      EXPECT_EQ(Rows(b, "SELECT id, k, v FROM T ORDER BY id"), kAll) << sql << " " << inTransaction;
    }
  }
  // Rows the other does not hold are changed in the transaction that goes on.
  Exec(a, "UPDATE T SET v = 'z' WHERE k = 1");
  EXPECT_EQ(a.RowsAffected(), 1);
  Exec(a, "COMMIT");
  EXPECT_EQ(Rows(b, "SELECT v FROM T WHERE k = 1"), (std::vector<std::string>{"z"}));

  // Let go while the statement waits: every row changes.
  Exec(a, "START TRANSACTION");
  sleeper->at = sleeper->calls + 3;
  sleeper->action = [this] { held.Cancel(); };
  Exec(a, "UPDATE T SET v = 'x'");
  EXPECT_EQ(a.RowsAffected(), 5);
  EXPECT_FALSE(sleeper->action);
  Exec(a, "COMMIT");
  EXPECT_EQ(Rows(b, "SELECT v FROM T"), (std::vector<std::string>(5, "x")));
}

// The same with the row held in an edit by another program on the file: refused with nothing
// changed inside the transaction, which commits what it changed afterwards.
TEST_F(MultiSessionTest, AStatementInATransactionMeetingARowHeldByAnotherProgramChangesNothing) {
  testsupport::WorkerProcess w({TRELM_ENGINE_WORKER});
  w.Ok("open " + dir.File("multi.qdb"));
  w.Ok("edit T k=3");
  Exec(a, "START TRANSACTION");
  for (const char* sql : {"UPDATE T SET v = 'x'", "DELETE FROM T WHERE k > 1"}) {
    const std::string refused = Message(a, sql);
    EXPECT_NE(refused.find("Record is locked"), std::string::npos) << sql << ": " << refused;
    EXPECT_EQ(Rows(a, "SELECT id, k, v FROM T ORDER BY id"), kAll) << sql;
  }
  Exec(a, "DELETE FROM T WHERE k = 5");
  Exec(a, "COMMIT");
  EXPECT_EQ(w.Ok("count T"), "4");
  w.Ok("cancel T");
  Exec(a, "UPDATE T SET v = 'x'");
  EXPECT_EQ(a.RowsAffected(), 4);
  w.Ok("close");
}

// A program killed in the middle of its transaction, with a row changed, one inserted and
// another held in an edit: its locks go with it, none of its changes is seen, and the statements
// of the session left run over every row.
TEST_F(MultiSessionTest, AProgramKilledInItsTransactionLeavesNothingInTheWay) {
  testsupport::WorkerProcess w({TRELM_ENGINE_WORKER});
  w.Ok("open " + dir.File("multi.qdb"));
  w.Ok("begin");
  w.Ok("update T k=2 v=w");
  w.Ok("insert T k=9 v=w");
  w.Ok("edit T k=4");
  EXPECT_NE(Message(a, "UPDATE T SET v = 'x'").find("is locked"), std::string::npos);
  w.Kill();
  EXPECT_EQ(Rows(a, "SELECT id, k, v FROM T ORDER BY id"), kAll);
  Exec(a, "START TRANSACTION");
  Exec(a, "UPDATE T SET v = 'x'");
  EXPECT_EQ(a.RowsAffected(), 5);
  Exec(a, "DELETE FROM T WHERE k = 5");
  Exec(a, "COMMIT");
  EXPECT_EQ(Rows(b, "SELECT k, v FROM T ORDER BY k"),
            (std::vector<std::string>{"1|x", "2|x", "3|x", "4|x"}));
}

// A live result walked on after the other workstation deleted the row it stands on goes on to
// the rows past it, as a table component does. A view that a WHERE restricts and an ORDER BY on
// another column orders looked the gone row up to find where it stood: a step on its order's
// index ended the walk (Eof, the rows past it skipped), and a step found through the
// condition's own index failed with 10387 "Cannot find record position in index".
TEST_F(MultiSessionTest, ALiveResultWalksOnPastARowTheOtherDeleted) {
  struct TCase {
    const char* sql;
    std::vector<std::string> walked;
  };
  const TCase cases[] = {
      {"SELECT id, k, v FROM T ORDER BY k DESC", {"2", "1"}},
      {"SELECT id, k, v FROM T WHERE k >= 2", {"4", "5"}},
      {"SELECT id, k, v FROM T WHERE k >= 2 ORDER BY k", {"4", "5"}},
      {"SELECT id, k, v FROM T WHERE k <= 4 ORDER BY k DESC", {"2", "1"}},
      {"SELECT id, k, v FROM T WHERE id > 0 ORDER BY k", {"4", "5"}},
      {"SELECT id, k, v FROM T WHERE id > 0 ORDER BY v DESC", {"2", "1"}},
      {"SELECT id, k, v FROM T WHERE v <> 'z' ORDER BY k", {"4", "5"}},
  };
  for (const TCase& c : cases) EXPECT_EQ(WalkPastDeleted(c.sql, true), c.walked) << c.sql;
}

// The same views walked backward from the row the other workstation deleted. The key of the gone
// row was taken from the buffer the dataset read into, which held the record before it, so the
// step skipped one row (Prior from a deleted 3 gave 1).
TEST_F(MultiSessionTest, ALiveResultWalksBackPastARowTheOtherDeleted) {
  struct TCase {
    const char* sql;
    std::vector<std::string> walked;
  };
  const TCase cases[] = {
      {"SELECT id, k, v FROM T ORDER BY k", {"2", "1"}},
      {"SELECT id, k, v FROM T ORDER BY k DESC", {"4", "5"}},
      {"SELECT id, k, v FROM T WHERE k >= 2", {"2"}},
      {"SELECT id, k, v FROM T WHERE k >= 2 ORDER BY k", {"2"}},
      {"SELECT id, k, v FROM T WHERE k <= 4 ORDER BY k DESC", {"4"}},
      {"SELECT id, k, v FROM T WHERE id > 0 ORDER BY k", {"2", "1"}},
      {"SELECT id, k, v FROM T WHERE id > 0 ORDER BY v DESC", {"4", "5"}},
      {"SELECT id, k, v FROM T WHERE v <> 'z' ORDER BY k", {"2", "1"}},
  };
  for (const TCase& c : cases) EXPECT_EQ(WalkPastDeleted(c.sql, false), c.walked) << c.sql;
}

// ALTER TABLE read the table's columns, let the table go and then took it alone to rebuild it
// from what it had read: a column the other workstation added meanwhile (while the ALTER waited
// for a number to give its new table) was dropped by the rebuild, values and all. The ALTER is
// refused instead, the other's change stays, and the ALTER goes through when given again.
TEST_F(MultiSessionTest, AnAlterKeepsAColumnTheOtherAddedAfterTheAlterReadTheTable) {
  auto* disk = dynamic_cast<TQorDiskDatabaseData*>(dbB->Handle()->DatabaseData());
  ASSERT_NE(disk, nullptr);
  ASSERT_TRUE(disk->DiskPageManager().LockLastObjectID());
  sleeper->at = 1;
  sleeper->action = [&] {
    disk->DiskPageManager().UnlockLastObjectID();
    Exec(b, "ALTER TABLE T ADD (w INTEGER)");
    Exec(b, "UPDATE T SET w = k * 10");
  };
  const std::string refused = Message(a, "ALTER TABLE T ADD (x INTEGER)");
  ASSERT_EQ(sleeper->calls, 1);
  EXPECT_NE(refused.find("was changed by another user"), std::string::npos) << refused;
  EXPECT_NE(refused.find("30265"), std::string::npos) << refused;
  const std::vector<std::string> changed = {"1|1|a|10", "2|2|b|20", "3|3|c|30", "4|4|d|40",
                                            "5|5|e|50"};
  EXPECT_EQ(Rows(b, "SELECT * FROM T ORDER BY id"), changed);
  EXPECT_EQ(Rows(a, "SELECT * FROM T ORDER BY id"), changed);
  Exec(a, "ALTER TABLE T ADD (x INTEGER)");
  EXPECT_EQ(Rows(b, "SELECT id, w, x FROM T WHERE k = 2"), (std::vector<std::string>{"2|20|NULL"}));
}

}  // namespace
}  // namespace sqltest
