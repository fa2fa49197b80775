// Statements of several sessions of one process, each session in a thread of its own, on the
// shared in-memory tables and on one database file.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/dataset/Database.h"
#include "engine/dataset/Sessions.h"
#include "engine/dataset/Table.h"
#include "engine/expr/ExprNodes.h"
#include "engine/sql/Query.h"
#include "engine/sql/SqlStatements.h"
#include "tests/support/Process.h"
#include "tests/support/TestSupport.h"

namespace qor {
namespace {

// Runs body(t) in n threads at once and raises the first failure again.
void RunThreads(int n, const std::function<void(int)>& body) {
  std::mutex lock;
  std::exception_ptr failure;
  std::vector<std::thread> threads;
  for (int t = 0; t < n; ++t)
    threads.emplace_back([&, t] {
      try {
        body(t);
      } catch (...) {
        std::lock_guard<std::mutex> hold(lock);
        if (!failure) failure = std::current_exception();
      }
    });
  for (std::thread& t : threads) t.join();
  if (failure) std::rethrow_exception(failure);
}

// RunThreads for threads that could wait for each other forever: such threads can be neither
// joined nor stopped, so when they are not all done after a bound far beyond what the work
// needs, the test program says so and ends with a failure instead of hanging the suite.
void RunThreadsOrFail(int n, const std::function<void(int)>& body, const std::string& what) {
  constexpr auto kHangBound = std::chrono::minutes(5);
  std::mutex lock;
  std::condition_variable finished;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> hold(lock);
    if (finished.wait_for(hold, kHangBound, [&] { return done; })) return;
    std::fprintf(stderr, "%s: the threads are still waiting after %d minutes (for each other)\n",
                 what.c_str(), static_cast<int>(kHangBound.count()));
    std::fflush(stderr);
    std::_Exit(EXIT_FAILURE);
  });
  auto finish = [&] {
    {
      std::lock_guard<std::mutex> hold(lock);
      done = true;
    }
    finished.notify_one();
    watchdog.join();
  };
  try {
    RunThreads(n, body);
  } catch (...) {
    finish();
    throw;
  }
  finish();
}

// Runs `work` in one thread while a session of another, named `sessionName`, connects to the
// in-memory tables and leaves them over and over until the work is done; threads that wait for
// each other fail the program (RunThreadsOrFail).
void RunBesideConnectingSession(const std::string& sessionName, const std::function<void()>& work,
                                const std::string& what) {
  std::atomic<bool> workDone{false};
  RunThreadsOrFail(
      2,
      [&](int t) {
        if (t == 0) {
          struct TDone {
            std::atomic<bool>& flag;
            ~TDone() { flag = true; }
          } done{workDone};
          work();
          return;
        }
        TQorSession session;
        session.SetSessionName(sessionName);
        session.KeepConnections = false;
        while (!workDone) session.CloseDatabase(session.OpenDatabase("MEMORY"));
      },
      what);
}

// A session of its own and a query in it on one database: "MEMORY", or a multi-user file.
struct TWorker {
  TWorker(const std::string& sessionName, const std::string& databaseName,
          const std::string& file = {}) {
    session.SetSessionName(sessionName);
    if (!file.empty()) {
      database = std::make_unique<TQorDatabase>(&session);
      database->SetDatabaseName(databaseName);
      database->SetDatabaseFileName(file);
      database->MultiUser = true;
      database->MaxConnections = 16;
      database->Open();
    }
    query.SetSessionName(sessionName);
    query.SetDatabaseName(databaseName);
  }
  ~TWorker() {
    query.Close();
    if (database) database->Close();
  }
  TWorker(const TWorker&) = delete;
  TWorker& operator=(const TWorker&) = delete;
  void Exec(const std::string& sql) {
    query.Close();
    query.SetSQL(sql);
    query.ExecSQL();
  }
  // The first column of the first row.
  std::string One(const std::string& sql) {
    query.Close();
    query.SetSQL(sql);
    query.Open();
    std::string out = query.Eof() ? "" : query.Fields(0).AsString();
    query.Close();
    return out;
  }
  TQorSession session;
  std::unique_ptr<TQorDatabase> database;
  TQorQuery query;
};

// An UPDATE or DELETE held the table's database object locked while it opened (and closed) a
// second component on the table, which takes the session lock; a session opening a database on
// the same object in another thread holds the session lock and waits for the object's. On the
// in-memory tables, which every session shares, the two threads waited for each other forever.
TEST(SessionThreadsTest, ChangesInOneSessionAndOpensInAnotherNeverWaitForEachOther) {
  {
    TWorker w("THREADS_LOCKS_MAIN", "MEMORY");
    w.Exec("CREATE TABLE THREADS_LOCKS (k INTEGER, v INTEGER)");
    w.Exec("INSERT INTO THREADS_LOCKS (k, v) VALUES (1, 0), (2, 0), (3, 0)");
  }
  constexpr int kRounds = 300;
  RunThreads(2, [&](int t) {
    if (t == 0) {
      TWorker w("THREADS_LOCKS_CHANGES", "MEMORY");
      for (int i = 0; i < kRounds; ++i) {
        w.Exec("UPDATE THREADS_LOCKS SET v = v + 1");
        w.Exec("DELETE FROM THREADS_LOCKS WHERE k = 0");
      }
      return;
    }
    TQorSession session;
    session.SetSessionName("THREADS_LOCKS_OPENS");
    session.KeepConnections = false;
    for (int i = 0; i < kRounds; ++i) session.CloseDatabase(session.OpenDatabase("MEMORY"));
  });
  TWorker w("THREADS_LOCKS_MAIN", "MEMORY");
  EXPECT_EQ(w.One("SELECT MIN(v) FROM THREADS_LOCKS"), std::to_string(kRounds));
  EXPECT_EQ(w.One("SELECT MAX(v) FROM THREADS_LOCKS"), std::to_string(kRounds));
  w.Exec("DROP TABLE THREADS_LOCKS");
}

// A statement whose subquery opened and closed components of its own (which takes the session
// lock) while the statement held the database object's lock: a scan testing a correlated
// condition, an UPDATE computing its values, an INSERT reading the rows of its query. A session
// connecting to the in-memory tables in another thread holds the session lock and waits for the
// database object's, so the two threads waited for each other forever.
TEST(SessionThreadsTest, StatementsWithSubqueriesAndOpensInAnotherSessionNeverWaitForEachOther) {
  {
    TWorker w("THREADS_SUB_MAIN", "MEMORY");
    w.Exec("CREATE TABLE THREADS_SUB_A (k INTEGER, v INTEGER, w INTEGER)");
    w.Exec("CREATE TABLE THREADS_SUB_B (k INTEGER, v INTEGER)");
    w.Exec("CREATE TABLE THREADS_SUB_C (k INTEGER, v INTEGER)");
    w.Exec("INSERT INTO THREADS_SUB_A (k, v, w) VALUES (1, 0, 0), (2, 0, 0), (3, 0, 0)");
    w.Exec("INSERT INTO THREADS_SUB_B (k, v) VALUES (1, 5), (2, 6)");
  }
  // Each statement, and what a query then reads of its tables.
  const struct {
    const char* statement;
    const char* check;
    const char* expected;
  } kCases[] = {
      {"SELECT k FROM THREADS_SUB_A WHERE EXISTS (SELECT k FROM THREADS_SUB_B WHERE "
       "THREADS_SUB_B.k = THREADS_SUB_A.k)",
       nullptr, nullptr},
      {"SELECT k, (SELECT MAX(v) FROM THREADS_SUB_B WHERE THREADS_SUB_B.k = THREADS_SUB_A.k) "
       "FROM THREADS_SUB_A",
       nullptr, nullptr},
      {"SELECT s.k FROM (SELECT k FROM THREADS_SUB_A WHERE k IN (SELECT k FROM THREADS_SUB_B)) "
       "AS s",
       nullptr, nullptr},
      {"INSERT INTO THREADS_SUB_C (k, v) SELECT k, v FROM THREADS_SUB_A WHERE k IN "
       "(SELECT k FROM THREADS_SUB_B)",
       "SELECT COUNT(*) FROM THREADS_SUB_C", "200"},
      {"UPDATE THREADS_SUB_A SET v = (SELECT MAX(v) FROM THREADS_SUB_B)",
       "SELECT MIN(v) FROM THREADS_SUB_A", "6"},
      {"UPDATE THREADS_SUB_A SET (v, w) = (SELECT MIN(v), MAX(v) FROM THREADS_SUB_B WHERE "
       "THREADS_SUB_B.k <= THREADS_SUB_A.k)",
       "SELECT SUM(w) FROM THREADS_SUB_A", "17"},
      {"DELETE FROM THREADS_SUB_C WHERE EXISTS (SELECT k FROM THREADS_SUB_B WHERE "
       "THREADS_SUB_B.k = THREADS_SUB_C.k)",
       "SELECT COUNT(*) FROM THREADS_SUB_C", "0"},
  };
  constexpr int kRounds = 100;
  RunBesideConnectingSession(
      "THREADS_SUB_OPENS",
      [&] {
        TWorker w("THREADS_SUB_STATEMENTS", "MEMORY");
        for (const auto& c : kCases) {
          SCOPED_TRACE(c.statement);
          for (int i = 0; i < kRounds; ++i) {
            if (std::string_view(c.statement).starts_with("SELECT"))
              (void)w.One(c.statement);
            else
              w.Exec(c.statement);
          }
          if (c.check != nullptr) EXPECT_EQ(w.One(c.check), c.expected);
        }
      },
      "statements with subqueries beside a session connecting");
  TWorker w("THREADS_SUB_MAIN", "MEMORY");
  w.Exec("DROP TABLE THREADS_SUB_A");
  w.Exec("DROP TABLE THREADS_SUB_B");
  w.Exec("DROP TABLE THREADS_SUB_C");
}

// A live result and a filtered table answer the subqueries of their condition as they move (and
// as they count, number, locate and post), holding the database object's lock; a subquery opens
// and closes components of its own, which takes the session lock. A session connecting to the
// in-memory tables in another thread holds the session lock and waits for the database object's,
// so the two threads waited for each other forever.
TEST(SessionThreadsTest, ConditionsWithSubqueriesAndOpensInAnotherSessionNeverWaitForEachOther) {
  {
    TWorker w("THREADS_LIVE_MAIN", "MEMORY");
    w.Exec("CREATE TABLE THREADS_LIVE_A (k INTEGER, v INTEGER)");
    w.Exec("CREATE TABLE THREADS_LIVE_B (k INTEGER)");
    w.Exec("INSERT INTO THREADS_LIVE_A (k, v) VALUES (1, 0), (2, 0), (3, 0), (4, 0), (5, 0)");
    w.Exec("INSERT INTO THREADS_LIVE_B (k) VALUES (2), (4)");
  }
  // Each condition selects the rows 2 and 4: of a live result, or as a table component's filter
  // (whose subqueries name the in-memory tables themselves).
  const struct {
    bool live;
    const char* condition;
  } kCases[] = {
      {true, "k IN (SELECT k FROM THREADS_LIVE_B)"},
      {true, "EXISTS (SELECT k FROM THREADS_LIVE_B WHERE THREADS_LIVE_B.k = THREADS_LIVE_A.k)"},
      {true, "k = ANY (SELECT k FROM THREADS_LIVE_B)"},
      {true, ("k <= (SELECT MAX(k) FROM THREADS_LIVE_B) AND k >= (SELECT MIN(k) FROM "
              "THREADS_LIVE_B) AND k <> 3")},
      {false, "k IN (SELECT k FROM MEMORY THREADS_LIVE_B)"},
      {false, ("k <= (SELECT MAX(k) FROM MEMORY THREADS_LIVE_B) AND k >= (SELECT MIN(k) FROM "
               "MEMORY THREADS_LIVE_B) AND k <> 3")},
  };
  constexpr int kRounds = 50;
  RunBesideConnectingSession(
      "THREADS_LIVE_OPENS",
      [&] {
        TQorSession session;
        session.SetSessionName("THREADS_LIVE_WALKS");
        for (const auto& c : kCases) {
          SCOPED_TRACE(c.condition);
          for (int i = 0; i < kRounds; ++i) {
            TQorQuery q;
            TQorTable table;
            TQorDataSet* d = &table;
            if (c.live) {
              q.SetRequestLive(true);
              q.SetSQL(std::string("SELECT k, v FROM THREADS_LIVE_A WHERE ") + c.condition);
              d = &q;
            } else {
              table.SetTableName("THREADS_LIVE_A");
              table.SetFilter(c.condition);
              table.SetFilteredValue(true);
            }
            d->SetSessionName(session.SessionName());
            d->SetDatabaseName("MEMORY");
            d->Open();
            ASSERT_FALSE(d->ReadOnly());
            std::string seen;
            for (d->First(); !d->Eof(); d->Next()) seen += d->FieldByName("k").AsString();
            for (d->Last(); !d->Bof(); d->Prior()) seen += d->FieldByName("k").AsString();
            ASSERT_EQ(seen, "2442");
            ASSERT_EQ(d->RecordCount(), 2);
            ASSERT_TRUE(d->Locate("k", rtl::Variant(int32_t{4}), 0));
            ASSERT_EQ(d->RecNo(), 2);
            d->Edit();
            d->FieldByName("v").SetAsInteger(d->FieldByName("v").AsInteger() + 1);
            d->Post();
            d->Close();
          }
        }
      },
      "conditions with subqueries beside a session connecting");
  TWorker w("THREADS_LIVE_MAIN", "MEMORY");
  EXPECT_EQ(w.One("SELECT v FROM THREADS_LIVE_A WHERE k = 4"),
            std::to_string(kRounds * std::size(kCases)));
  w.Exec("DROP TABLE THREADS_LIVE_A");
  w.Exec("DROP TABLE THREADS_LIVE_B");
}

// An import held the new table's database object locked while it opened its source, and while it
// read a source that answers subqueries as it moves, both of which take the session lock; a
// session connecting to the in-memory tables in another thread holds the session lock and waits
// for the database object's, so the two threads waited for each other forever.
TEST(SessionThreadsTest, ImportsAndOpensInAnotherSessionNeverWaitForEachOther) {
  {
    TWorker w("THREADS_IMP_MAIN", "MEMORY");
    w.Exec("CREATE TABLE THREADS_IMP_SRC (k INTEGER, v VARCHAR(10))");
    w.Exec("INSERT INTO THREADS_IMP_SRC (k, v) VALUES (1, 'a'), (2, 'b'), (3, 'c')");
  }
  constexpr int kRounds = 100;
  RunBesideConnectingSession(
      "THREADS_IMP_OPENS",
      [&] {
        TQorSession session;
        session.SetSessionName("THREADS_IMP_IMPORTS");
        for (int i = 0; i < kRounds; ++i) {
          // A table the import opens, or a live result whose condition holds a subquery.
          const bool live = i % 2 == 1;
          TQorTable table;
          TQorQuery query;
          TQorDataSet* source = &table;
          if (live) {
            query.SetRequestLive(true);
            query.SetSQL(
                "SELECT k, v FROM THREADS_IMP_SRC WHERE k IN (SELECT k FROM THREADS_IMP_SRC "
                "WHERE v > 'a')");
            source = &query;
          } else {
            table.SetTableName("THREADS_IMP_SRC");
          }
          source->SetSessionName(session.SessionName());
          source->SetDatabaseName("MEMORY");
          if (live)
            source->Open();
          else
            source->FieldDefs().Update();
          TQorTable imported;
          imported.SetSessionName(session.SessionName());
          imported.SetDatabaseName("MEMORY");
          imported.SetTableName("THREADS_IMP_DST");
          std::string log;
          ASSERT_TRUE(imported.ImportTable(*source, log, nullptr)) << log;
          source->Close();
          imported.Open();
          ASSERT_EQ(imported.RecordCount(), live ? 2 : 3);
          imported.Close();
          imported.DeleteTable();
        }
      },
      "imports beside a session connecting");
  TWorker w("THREADS_IMP_MAIN", "MEMORY");
  w.Exec("DROP TABLE THREADS_IMP_SRC");
}

// Sessions insert, change, delete and read rows of one in-memory table (MEMO values too) at once,
// each its own range; every statement writing the table made a database component in the default
// session's list, which the threads corrupted.
TEST(SessionThreadsTest, SessionsChangeOneMemoryTableAtOnce) {
  constexpr int kThreads = 4, kRows = 60;
  {
    TWorker w("THREADS_MAIN", "MEMORY");
    w.Exec("CREATE TABLE THREADS_MEM (k INTEGER, v VARCHAR(20), m MEMO, PRIMARY KEY (k))");
  }
  RunThreads(kThreads, [&](int t) {
    TWorker w("THREADS_M" + std::to_string(t), "MEMORY");
    const int base = t * 1000;
    for (int i = 0; i < kRows; ++i)
      w.Exec("INSERT INTO THREADS_MEM (k, v, m) VALUES (" + std::to_string(base + i) + ", 'v" +
             std::to_string(i) + "', '" + std::string(200 + i, 'x') + "')");
    w.Exec("UPDATE THREADS_MEM SET v = 'u' WHERE k >= " + std::to_string(base) + " AND k < " +
           std::to_string(base + kRows));
    w.Exec("DELETE FROM THREADS_MEM WHERE k >= " + std::to_string(base + kRows / 2) + " AND k < " +
           std::to_string(base + kRows));
    EXPECT_EQ(w.One("SELECT COUNT(*) FROM THREADS_MEM WHERE k >= " + std::to_string(base) +
                    " AND k < " + std::to_string(base + kRows) + " AND v = 'u'"),
              std::to_string(kRows / 2));
    EXPECT_EQ(w.One("SELECT MAX(m) FROM THREADS_MEM WHERE k = " + std::to_string(base + 3)),
              std::string(203, 'x'));
    (void)w.One("SELECT k, v FROM THREADS_MEM ORDER BY v DESC, k");
  });
  TWorker w("THREADS_MAIN2", "MEMORY");
  EXPECT_EQ(w.One("SELECT COUNT(*) FROM THREADS_MEM"), std::to_string(kThreads * kRows / 2));
  w.Exec("DROP TABLE THREADS_MEM");
}

// The same on one multi-user database file, partly in transactions: each session has a database
// object of its own on the file, meeting the others through the table and record locks.
TEST(SessionThreadsTest, SessionsChangeOneFileTableAtOnce) {
  constexpr int kThreads = 4, kRows = 30;
  testsupport::ScratchDir dir;
  const std::string file = dir.File("threads.qdb");
  {
    TQorSession s;
    s.SetSessionName("THREADS_F_MAIN");
    TQorDatabase d(&s);
    d.SetDatabaseName("THREADS_FDB");
    d.SetDatabaseFileName(file);
    d.MultiUser = true;
    d.MaxConnections = 16;
    d.CreateDatabase();
  }
  {
    TWorker w("THREADS_F_MAIN", "THREADS_FDB", file);
    w.Exec("CREATE TABLE T (k INTEGER, v VARCHAR(20), m MEMO, PRIMARY KEY (k))");
  }
  RunThreads(kThreads, [&](int t) {
    TWorker w("THREADS_F" + std::to_string(t), "THREADS_FDB", file);
    const int base = t * 1000;
    for (int i = 0; i < kRows; ++i) {
      if (i % 5 == 0) w.Exec("START TRANSACTION");
      w.Exec("INSERT INTO T (k, v, m) VALUES (" + std::to_string(base + i) + ", 'v', '" +
             std::string(3000 + i, 'y') + "')");
      if (i % 5 == 4) w.Exec("COMMIT");
    }
    w.Exec("UPDATE T SET v = 'u' WHERE k >= " + std::to_string(base) + " AND k < " +
           std::to_string(base + kRows));
    w.Exec("DELETE FROM T WHERE k >= " + std::to_string(base + kRows / 2) + " AND k < " +
           std::to_string(base + kRows));
    EXPECT_EQ(w.One("SELECT COUNT(*) FROM T WHERE k >= " + std::to_string(base) + " AND k < " +
                    std::to_string(base + kRows) + " AND v = 'u'"),
              std::to_string(kRows / 2));
    (void)w.One("SELECT k, v FROM T ORDER BY v DESC, k");
  });
  TWorker w("THREADS_F_MAIN", "THREADS_FDB", file);
  EXPECT_EQ(w.One("SELECT COUNT(*) FROM T"), std::to_string(kThreads * kRows / 2));
}

// Sessions of one program on a file opened single-user share one database object (its page
// cache, BLOB pages and result tables): rows in transactions, grouped and sorted reads.
TEST(SessionThreadsTest, SessionsShareOneSingleUserDatabaseObject) {
  constexpr int kThreads = 4, kRows = 40;
  testsupport::ScratchDir dir;
  const std::string file = dir.File("single.qdb");
  {
    TQorSession s;
    s.SetSessionName("THREADS_S_MAIN");
    TQorDatabase d(&s);
    d.SetDatabaseName("THREADS_SDB");
    d.SetDatabaseFileName(file);
    d.CreateDatabase();
    d.Open();
    TQorQuery q;
    q.SetSessionName("THREADS_S_MAIN");
    q.SetDatabaseName("THREADS_SDB");
    q.SetSQL("CREATE TABLE S (k INTEGER, v VARCHAR(20), b BLOB, PRIMARY KEY (k))");
    q.ExecSQL();
  }
  RunThreads(kThreads, [&](int t) {
    TQorSession session;
    session.SetSessionName("THREADS_S" + std::to_string(t));
    TQorDatabase database(&session);
    database.SetDatabaseName("THREADS_SDB");
    database.SetDatabaseFileName(file);
    database.Open();
    TQorQuery q;
    q.SetSessionName(session.SessionName());
    q.SetDatabaseName("THREADS_SDB");
    auto exec = [&](const std::string& sql) {
      q.Close();
      q.SetSQL(sql);
      q.ExecSQL();
    };
    const int base = t * 1000;
    for (int i = 0; i < kRows; ++i) {
      if (i % 10 == 0) database.StartTransaction();
      exec("INSERT INTO S (k, v, b) VALUES (" + std::to_string(base + i) + ", 'w" +
           std::to_string(i % 7) + "', '" + std::string(5000, char('a' + i % 20)) + "')");
      if (i % 10 == 9) database.Commit();
    }
    exec("UPDATE S SET v = 'z' WHERE k >= " + std::to_string(base) + " AND k < " +
         std::to_string(base + 10));
    exec("DELETE FROM S WHERE k >= " + std::to_string(base + 20) + " AND k < " +
         std::to_string(base + kRows));
    q.Close();
    q.SetSQL("SELECT v, COUNT(*) FROM S WHERE k >= " + std::to_string(base) + " AND k < " +
             std::to_string(base + kRows) + " GROUP BY v ORDER BY v");
    q.Open();
    int rows = 0;
    for (q.First(); !q.Eof(); q.Next()) rows += q.Fields(1).AsInteger();
    EXPECT_EQ(rows, 20);
    q.Close();
    q.SetSQL("SELECT DISTINCT v FROM S ORDER BY v DESC");
    q.Open();
    q.Close();
    database.Close();
  });
}

// Two sessions sharing one single-user database object on a file: the second has filled a table
// S with `rows` rows of 1,000 characters (a few to a page), and a table component of the first
// stands on the row whose k is `standOn`. The second session's query changes the table after.
struct TwoSessionsOnOneFile {
  TwoSessionsOnOneFile(const std::string& name, int rows, int standOn) {
    const std::string database = name + "DB";
    auto connect = [&](TQorSession& session, const std::string& sessionName) {
      session.SetSessionName(sessionName);
      auto object = std::make_unique<TQorDatabase>(&session);
      object->SetDatabaseName(database);
      object->SetDatabaseFileName(dir.File("shared.qdb"));
      return object;
    };
    readerDb = connect(reader, name + "_R");
    readerDb->CreateDatabase();
    readerDb->Open();
    writerDb = connect(writer, name + "_W");
    writerDb->Open();
    q.SetSessionName(writer.SessionName());
    q.SetDatabaseName(database);
    q.SetSQL("CREATE TABLE S (k INTEGER, v VARCHAR(1000))");
    q.ExecSQL();
    for (int i = 0; i < rows; ++i) {
      q.SetSQL("INSERT INTO S (k, v) VALUES (" + std::to_string(i) + ", '" +
               std::string(1000, char('a' + i % 20)) + "')");
      q.ExecSQL();
    }
    table.SetSessionName(reader.SessionName());
    table.SetDatabaseName(database);
    table.SetTableName("S");
    table.Open();
    table.First();
    while (!table.Eof() && table.FieldByName("k").AsInteger() < standOn) table.Next();
  }
  ~TwoSessionsOnOneFile() {
    table.Close();
    writerDb->Close();
    readerDb->Close();
  }
  TwoSessionsOnOneFile(const TwoSessionsOnOneFile&) = delete;
  TwoSessionsOnOneFile& operator=(const TwoSessionsOnOneFile&) = delete;

  testsupport::ScratchDir dir;
  TQorSession reader, writer;
  std::unique_ptr<TQorDatabase> readerDb, writerDb;
  TQorQuery q;
  TQorTable table;
};

// Sessions of one single-user database object share its file: a walk of one session stands on
// a row whose page another session's delete gives back, and whose commit cuts the free tail off
// the file. The walk ends there, as the cut took every later page, and starts again over the
// rows left, instead of failing to read a page that is no longer in the file.
TEST(SessionThreadsTest, AWalkGoesOnPastPagesAnotherSessionCutFromTheFile) {
  constexpr int kRows = 120, kKept = 40;
  TwoSessionsOnOneFile f("THREADS_CUT", kRows, kRows - 10);
  ASSERT_FALSE(f.table.Eof());
  f.q.SetSQL("DELETE FROM S WHERE k >= " + std::to_string(kKept));
  f.q.ExecSQL();
  int seen = 0;
  for (f.table.Next(); !f.table.Eof(); f.table.Next()) ++seen;
  EXPECT_EQ(seen, 0);
  int left = 0;
  for (f.table.First(); !f.table.Eof(); f.table.Next()) ++left;
  EXPECT_EQ(left, kKept);
  f.q.SetSQL("SELECT COUNT(*) FROM S");
  f.q.Open();
  EXPECT_EQ(f.q.Fields(0).AsInteger(), kKept);
  f.q.Close();
}

// A walk of one session stands on a row whose page another session's delete gives back, while
// pages of the table before and after it stay in the file. The walk goes on with the rows that
// follow in its direction, on the next page the table still has, instead of ending there.
TEST(SessionThreadsTest, AWalkGoesOnPastAPageAnotherSessionGaveBackInsideTheFile) {
  constexpr int kRows = 120, kFrom = 40, kTo = 80, kStandOn = 60;
  for (const bool forward : {true, false}) {
    SCOPED_TRACE(forward ? "forward" : "back");
    TwoSessionsOnOneFile f("THREADS_GAP", kRows, kStandOn);
    ASSERT_FALSE(f.table.Eof());
    ASSERT_EQ(f.table.FieldByName("k").AsInteger(), kStandOn);
    f.q.SetSQL("DELETE FROM S WHERE k >= " + std::to_string(kFrom) + " AND k < " +
               std::to_string(kTo));
    f.q.ExecSQL();
    std::vector<int> seen, expected;
    if (forward) {
      for (f.table.Next(); !f.table.Eof(); f.table.Next())
        seen.push_back(f.table.FieldByName("k").AsInteger());
      for (int k = kTo; k < kRows; ++k) expected.push_back(k);
    } else {
      for (f.table.Prior(); !f.table.Bof(); f.table.Prior())
        seen.push_back(f.table.FieldByName("k").AsInteger());
      for (int k = kFrom - 1; k >= 0; --k) expected.push_back(k);
    }
    EXPECT_EQ(seen, expected);
  }
}

// A table of one session stands on a row whose page another session's delete gives back: the
// commit cuts it off the file when it was at the end, and another table may take it when it was
// not. Asked the row's number, the table answers that the row has none, instead of failing to
// read the page or counting the row on a page of other data.
TEST(SessionThreadsTest, ARowWhosePageAnotherSessionGaveBackHasNoNumber) {
  constexpr int kRows = 120;
  struct Case {
    const char* name;
    const char* remove;  // the rows the other session deletes
    int standOn;         // the row the table stands on
    bool otherTable;     // whether another table takes the pages given back
    int left;
  };
  const Case cases[] = {
      {"tail cut off", "k >= 40", kRows - 10, false, 40},
      {"taken by another table", "k >= 20 AND k < 100", 60, true, 40},
      {"row deleted, page kept", "k = 60", 60, false, kRows - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TwoSessionsOnOneFile f("THREADS_RECNO", kRows, c.standOn);
    ASSERT_FALSE(f.table.Eof());
    EXPECT_EQ(f.table.RecNo(), c.standOn + 1);
    f.q.SetSQL(std::string("DELETE FROM S WHERE ") + c.remove);
    f.q.ExecSQL();
    if (c.otherTable) {
      f.q.SetSQL("CREATE TABLE T (k INTEGER, v VARCHAR(1000))");
      f.q.ExecSQL();
      for (int i = 0; i < kRows; ++i) {
        f.q.SetSQL("INSERT INTO T (k, v) VALUES (" + std::to_string(i) + ", '" +
                   std::string(1000, 'z') + "')");
        f.q.ExecSQL();
      }
    }
    int64_t recNo = 0;
    EXPECT_NO_THROW(recNo = f.table.RecNo());
    EXPECT_EQ(recNo, -1);
    int left = 0;
    for (f.table.First(); !f.table.Eof(); f.table.Next()) ++left;
    EXPECT_EQ(left, c.left);
  }
}

// Hands subqueries on to the query layer; the first run calls Park first, in the running thread.
class TParkingSubqueries : public TQorSubqueryService {
 public:
  TParkingSubqueries() {
    RegisterSubqueryService();
    real_ = GetSubqueryService();
    SetSubqueryService(this);
  }
  ~TParkingSubqueries() override { SetSubqueryService(real_); }
  void Check(TQorLexer& lexer, TQorDataSet* dataset) override { real_->Check(lexer, dataset); }
  bool IsCorrelated(TQorLexer& lexer, int32_t commandNo, int32_t tokenNo,
                    TQorDataSet* dataset) override {
    return real_->IsCorrelated(lexer, commandNo, tokenNo, dataset);
  }
  std::unique_ptr<TQorSubqueryResult> Run(TQorLexer& lexer, int32_t commandNo, int32_t tokenNo,
                                          TQorDataSet* dataset, TQorCursor* parentCursor,
                                          TQorAO* parentAO) override {
    if (!parked_) {
      parked_ = true;
      if (Park) Park();
    }
    return real_->Run(lexer, commandNo, tokenNo, dataset, parentCursor, parentAO);
  }
  void GetResultColumn(TQorLexer& lexer, int32_t commandNo, int32_t tokenNo, TQorDataSet* dataset,
                       TQorAdvancedFieldType& type, int32_t& size) override {
    real_->GetResultColumn(lexer, commandNo, tokenNo, dataset, type, size);
  }
  std::function<void()> Park;

 private:
  TQorSubqueryService* real_;
  bool parked_ = false;
};

// Whether the thread is asleep in the kernel (waiting for a lock, say) rather than running.
bool ThreadAsleep(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(in, line);
  const size_t name = line.rfind(')');
  return name != std::string::npos && name + 2 < line.size() && line[name + 2] == 'S';
}

// A table of a file whose filter holds a subquery reads its rows holding the session lock and
// the file's database object, and the subquery connects to a database of its own (the in-memory
// one, in a session that keeps no connection), which takes the list of database objects. A
// database component of another session on the same file closing in another thread took that
// list first and then waited for the database object to let its session go, without the session
// lock: each thread held what the other waited for. The test parks the closing thread among the
// adopters of its handle, lets the filter stand in its subquery holding the object, lets the
// close reach its disconnect and only then the subquery connect. It runs in a child process whose
// alarm ends it if the two threads wait for each other.
TEST(SessionThreadsTest, AFilterSubqueryConnectingAndADisconnectNeverWaitForEachOther) {
  testsupport::ScratchDir dir;
  const std::string file = dir.File("cycle.qdb");
  const int status = testsupport::RunUnderAlarm(
      60, [&] {  // far beyond what the work needs; only threads that wait forever reach it
        int code = 2;
        std::mutex m;
        std::condition_variable changed;
        bool closerParked = false, closerGoes = false, closerResumed = false;
        bool readerParked = false, readerGoes = false;
        auto signal = [&](bool& flag) {
          std::lock_guard<std::mutex> hold(m);
          flag = true;
          changed.notify_all();
        };
        auto await = [&](const bool& flag) {
          std::unique_lock<std::mutex> hold(m);
          changed.wait(hold, [&] { return flag; });
        };
        TQorSession readerSession, closerSession;
        readerSession.SetSessionName("CYCLE_READER");
        readerSession.KeepConnections = false;
        closerSession.SetSessionName("CYCLE_CLOSER");
        auto on = [&](TQorSession& session, const std::string& name) {
          auto database = std::make_unique<TQorDatabase>(&session);
          database->SetDatabaseName(name);
          database->SetDatabaseFileName(file);
          return database;
        };
        std::unique_ptr<TQorDatabase> readerDb = on(readerSession, "CYCLE_R");
        readerDb->CreateDatabase();
        readerDb->Open();
        TQorQuery q;
        q.SetSessionName(readerSession.SessionName());
        q.SetDatabaseName("CYCLE_R");
        q.SetSQL("CREATE TABLE ROWS_T (k INTEGER)");
        q.ExecSQL();
        q.SetSQL("INSERT INTO ROWS_T (k) VALUES (1), (2), (3), (4)");
        q.ExecSQL();
        q.SetDatabaseName("MEMORY");
        q.SetSQL("CREATE TABLE CYCLE_PICK (k INTEGER)");
        q.ExecSQL();
        q.SetSQL("INSERT INTO CYCLE_PICK (k) VALUES (2), (4)");
        q.ExecSQL();
        // The closing side: a database on the same file, and one adopting its handle.
        std::unique_ptr<TQorDatabase> closerDb = on(closerSession, "CYCLE_C");
        closerDb->Open();
        TQorDatabase adopter(&closerSession);
        adopter.SetDatabaseName("CYCLE_C2");
        adopter.SetHandle(closerDb->Handle());
        pid_t closerTid = 0;
        closerSession.OnDBNotify = [&](TQorSession&, TQorDatabaseEvent event, TQorDatabase* d) {
          if (event != TQorDatabaseEvent::dbClose || d != &adopter) return;
          signal(closerParked);
          await(closerGoes);
          signal(closerResumed);
        };
        TParkingSubqueries subqueries;
        subqueries.Park = [&] {
          signal(readerParked);
          await(readerGoes);
        };
        std::thread closer([&] {
          closerTid = static_cast<pid_t>(::syscall(SYS_gettid));
          closerDb->Close();
        });
        await(closerParked);
        std::vector<int> seen;
        std::thread reader([&] {
          TQorTable t;
          t.SetSessionName(readerSession.SessionName());
          t.SetDatabaseName("CYCLE_R");
          t.SetTableName("ROWS_T");
          t.SetFilter("k IN (SELECT k FROM MEMORY CYCLE_PICK)");
          t.SetFilteredValue(true);
          t.Open();
          for (t.First(); !t.Eof(); t.Next()) seen.push_back(t.FieldByName("k").AsInteger());
          t.Close();
        });
        await(readerParked);
        signal(closerGoes);
        await(closerResumed);
        while (!ThreadAsleep(closerTid)) std::this_thread::yield();
        signal(readerGoes);
        reader.join();
        closer.join();
        code = seen == std::vector<int>{2, 4} ? 0 : 3;
        readerDb->Close();
        return code;
      });
  EXPECT_FALSE(WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM)
      << "the filter's subquery and the disconnect waited for each other";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
}

// Table components of several sessions walk one in-memory table and edit their own rows.
TEST(SessionThreadsTest, TableComponentsOfSessionsWalkAndEditOneMemoryTable) {
  {
    TWorker w("THREADS_T_MAIN", "MEMORY");
    w.Exec("CREATE TABLE THREADS_TAB (k INTEGER, owner INTEGER, v VARCHAR(20), m MEMO)");
    for (int t = 0; t < 4; ++t)
      for (int i = 0; i < 20; ++i)
        w.Exec("INSERT INTO THREADS_TAB (k, owner, v, m) VALUES (" + std::to_string(t * 100 + i) +
               ", " + std::to_string(t) + ", 'v', 'memo')");
  }
  RunThreads(4, [&](int t) {
    TQorSession session;
    session.SetSessionName("THREADS_T" + std::to_string(t));
    for (int round = 0; round < 3; ++round) {
      TQorTable table;
      table.SetSessionName(session.SessionName());
      table.SetDatabaseName("MEMORY");
      table.SetTableName("THREADS_TAB");
      table.Open();
      int mine = 0;
      for (table.First(); !table.Eof(); table.Next()) {
        if (table.FieldByName("owner").AsInteger() != t) continue;
        table.Edit();
        table.FieldByName("v").SetAsString("r" + std::to_string(round));
        table.FieldByName("m").SetAsString(std::string(100 * (round + 1), 'q'));
        table.Post();
        ++mine;
      }
      table.Close();
      EXPECT_GE(mine, 1);
      TQorQuery q;
      q.SetSessionName(session.SessionName());
      q.SetDatabaseName("MEMORY");
      q.SetSQL("SELECT COUNT(*) FROM THREADS_TAB WHERE owner = " + std::to_string(t) +
               " AND v = 'r" + std::to_string(round) + "'");
      q.Open();
      EXPECT_EQ(q.Fields(0).AsInteger(), 20);
      q.Close();
    }
  });
  TWorker w("THREADS_T_MAIN2", "MEMORY");
  w.Exec("DROP TABLE THREADS_TAB");
}

// Sessions, their database components and the database objects behind them made, opened,
// closed and freed in several threads at once.
TEST(SessionThreadsTest, SessionsAndDatabasesComeAndGoAtOnce) {
  testsupport::ScratchDir dir;
  const std::string file = dir.File("churn.qdb");
  {
    TQorSession s;
    s.SetSessionName("THREADS_C_MAIN");
    TQorDatabase d(&s);
    d.SetDatabaseName("THREADS_CDB");
    d.SetDatabaseFileName(file);
    d.MultiUser = true;
    d.MaxConnections = 16;
    d.CreateDatabase();
    d.Open();
    TQorQuery q;
    q.SetSessionName("THREADS_C_MAIN");
    q.SetDatabaseName("THREADS_CDB");
    q.SetSQL("CREATE TABLE C (k INTEGER)");
    q.ExecSQL();
    q.SetSQL("INSERT INTO C (k) VALUES (1), (2), (3)");
    q.ExecSQL();
  }
  RunThreads(4, [&](int t) {
    for (int round = 0; round < 10; ++round) {
      TWorker w("THREADS_C" + std::to_string(t) + "_" + std::to_string(round), "THREADS_CDB", file);
      EXPECT_EQ(w.One("SELECT COUNT(*) FROM C"), "3");
    }
  });
}

// Sessions make, index, read and drop in-memory tables of their own at once.
TEST(SessionThreadsTest, SessionsMakeAndDropMemoryTablesAtOnce) {
  RunThreads(4, [&](int t) {
    TWorker w("THREADS_D" + std::to_string(t), "MEMORY");
    const std::string name = "THREADS_D_T" + std::to_string(t);
    for (int round = 0; round < 5; ++round) {
      w.Exec("CREATE TABLE " + name + " (k INTEGER, v VARCHAR(10), m MEMO)");
      w.Exec("INSERT INTO " + name +
             " (k, v, m) VALUES (1, 'a', 'x'), (2, 'b', 'y'), (3, 'c', 'z')");
      w.Exec("CREATE INDEX ix ON " + name + " (v)");
      EXPECT_EQ(w.One("SELECT MAX(k) FROM " + name + " WHERE v > 'a'"), "3");
      EXPECT_EQ(w.One("SELECT m FROM " + name + " ORDER BY v DESC"), "z");
      w.Exec("DROP TABLE " + name);
    }
  });
}

}  // namespace
}  // namespace qor
