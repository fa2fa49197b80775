// A program restructuring a table of a database file is killed (SIGKILL) while the rows move,
// after the old table stepped aside, and after the new table took the name. The next program to
// open the file alone, in multi-user or single-user mode, finds the table under its name with
// every row, of the old structure when the rows had not all moved and of the new one after; no
// temporary table is left. Another
// program writing the table the moment the rows have moved is kept out until the new table has
// the name: its row is never left behind in the old table that goes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/dataset/Database.h"
#include "engine/dataset/Table.h"
#include "engine/dataset/TableTransfer.h"
#include "tests/support/TestSupport.h"
#include "tests/support/Worker.h"

using namespace qor;

namespace {

constexpr int kRows = 300;

void OpenFile(TQorDatabase& database, const std::string& file, bool multiUser = true) {
  database.SetDatabaseName(NewUniqueObjectName("CRASH"));
  database.SetDatabaseFileName(file);
  database.MultiUser = multiUser;
}

std::vector<std::string> Tables(TQorDatabase& database) {
  std::vector<std::string> list;
  database.GetTablesList(list);
  std::sort(list.begin(), list.end());
  return list;
}

// Makes PEOPLE (ID, the key, and NAME) in the open database through t and gives it rows 1 to
// count named prefix + number; t is left closed.
void MakePeople(TQorDatabase& database, TQorTable& t, int count, const std::string& prefix) {
  t.SetDatabaseName(database.DatabaseName());
  t.SetTableName("PEOPLE");
  t.AdvFieldDefs().Add("ID", aftInteger, 0, true);
  t.AdvFieldDefs().Add("NAME", aftString, 30);
  t.AdvIndexDefs().Add("PK", "ID", db::ixPrimary);
  t.CreateTable();
  t.Open();
  for (int i = 1; i <= count; ++i) {
    t.Append();
    t.FieldByName("ID").SetAsInteger(i);
    t.FieldByName("NAME").SetAsString(prefix + std::to_string(i));
    t.Post();
  }
  t.Close();
}

// Every row as "ID|NAME", and the column names.
void Read(TQorDatabase& database, std::vector<std::string>& rows,
          std::vector<std::string>& columns) {
  TQorTable t;
  t.SetDatabaseName(database.DatabaseName());
  t.SetTableName("PEOPLE");
  t.Open();
  for (int i = 0; i < t.FieldCount(); ++i) columns.push_back(t.Fields(i).FieldName());
  for (t.First(); !t.Eof(); t.Next())
    rows.push_back(t.FieldByName("ID").AsString() + "|" + t.FieldByName("NAME").AsString());
  t.Close();
}

// In a child process: restructures PEOPLE (a column added) and dies by SIGKILL at the point
// asked (0: while the rows move, 1 and 2: the steps of the swap); returns its wait status.
int RestructureAndDie(const std::string& file, int point, bool multiUser) {
  const pid_t pid = fork();
  if (pid == 0) {
    try {
      TQorDatabase database;
      OpenFile(database, file, multiUser);
      database.Open();
      TQorTable t;
      t.SetDatabaseName(database.DatabaseName());
      t.SetTableName("PEOPLE");
      t.Open();
      t.Close();
      t.RestructureFieldDefs().Add("EXTRA", aftInteger);
      t.OnRestructureProgress = [&](db::TDataSet&, int percent, bool&) {
        if (point == 0 && percent >= 50) raise(SIGKILL);
      };
      TQorTable::RestructureFault = [&](int step) {
        if (step == point) raise(SIGKILL);
      };
      std::string log;
      t.RestructureTable(log);
    } catch (...) {
    }
    _exit(3);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

TEST(RestructureCrash, AKilledRestructureIsFinishedOrUndoneAtTheNextOpen) {
  struct TCase {
    int point;
    bool newStructure;
  };
  for (bool multiUser : {true, false})
    for (const TCase& c : {TCase{0, false}, TCase{1, true}, TCase{2, true}}) {
      SCOPED_TRACE(testing::Message() << "point " << c.point << (multiUser ? " multi" : " single"));
      testsupport::ScratchDir dir;
      const std::string file = dir / "crash.qdb";
      std::vector<std::string> rowsBefore, columnsBefore;
      {
        TQorDatabase database;
        OpenFile(database, file);
        database.CreateDatabase();
        database.Open();
        TQorTable t;
        MakePeople(database, t, kRows, "Pessoa ");
        Read(database, rowsBefore, columnsBefore);
        database.Close();
      }
      const int status = RestructureAndDie(file, c.point, multiUser);
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

      TQorDatabase database;
      OpenFile(database, file, multiUser);
      database.Open();
      EXPECT_EQ(Tables(database), (std::vector<std::string>{"PEOPLE"}));
      std::vector<std::string> rows, columns;
      Read(database, rows, columns);
      EXPECT_EQ(rows, rowsBefore);
      std::vector<std::string> expected = columnsBefore;
      if (c.newStructure) expected.push_back("EXTRA");
      EXPECT_EQ(columns, expected);
      database.Close();
    }
}

// The old table is let go once its rows have moved (its close, whose event another program's
// insert stands in on here) and only then renamed aside. Another program that opened it in
// between and committed a row saw it answered done, and the row went with the old table.
TEST(RestructureCrash, AnotherProgramsRowIsNotLeftInTheOldTable) {
  testsupport::ScratchDir dir;
  const std::string file = dir / "swap.qdb";
  TQorDatabase database;
  OpenFile(database, file);
  database.CreateDatabase();
  database.Open();
  TQorTable t;
  MakePeople(database, t, 3, "n");
  testsupport::WorkerProcess w({TRELM_ENGINE_WORKER, "--wait-scale=100"});
  w.Ok("open " + file);
  std::string answer;
  t.AfterClose = [&](db::TDataSet&) {
    if (!answer.empty()) return;
    answer = w.Call("insert PEOPLE ID=100 NAME=other");
    w.Call("release PEOPLE");
  };
  t.RestructureFieldDefs().Add("EXTRA", aftInteger);
  std::string log;
  t.RestructureTable(log);
  t.AfterClose = nullptr;
  ASSERT_FALSE(answer.empty());
  w.Ok("close");
  std::vector<std::string> rows, columns;
  Read(database, rows, columns);
  std::vector<std::string> expected = {"1|n1", "2|n2", "3|n3"};
  if (answer == "ok code=0") expected.push_back("100|other");
  EXPECT_EQ(rows, expected) << answer << " / " << log;
  EXPECT_EQ(Tables(database), (std::vector<std::string>{"PEOPLE"}));
  database.Close();
}

// A program opening the file while another is on it leaves the other's names alone: only
// the one alone may finish or undo a restructure. Single-user, the one other program that may
// be on the file is a second component of this one sharing its hold.
TEST(RestructureCrash, NothingIsPutRightWhileAnotherProgramIsOnTheFile) {
  for (bool multiUser : {true, false}) {
    SCOPED_TRACE(multiUser ? "multi-user" : "single-user");
    testsupport::ScratchDir dir;
    const std::string file = dir / "busy.qdb";
    TQorDatabase first;
    OpenFile(first, file, multiUser);
    first.CreateDatabase();
    first.Open();
    const std::string fresh = RestructureName(true, "PEOPLE", NewUniqueObjectName(""));
    TQorTable t;
    t.SetDatabaseName(first.DatabaseName());
    t.SetTableName(fresh);
    t.AdvFieldDefs().Add("ID", aftInteger);
    t.CreateTable();
    {
      TQorDatabase second;
      OpenFile(second, file, multiUser);
      second.Open();
      EXPECT_EQ(Tables(second), (std::vector<std::string>{fresh}));
      second.Close();
    }
    EXPECT_EQ(Tables(first), (std::vector<std::string>{fresh}));
    first.Close();
    TQorDatabase alone;
    OpenFile(alone, file, multiUser);
    alone.Open();
    EXPECT_TRUE(Tables(alone).empty());
    alone.Close();
  }
}

}  // namespace
