// Statements of several sessions of one process, each session in a thread of its own, on the
// shared in-memory tables and on one database file.
#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/dataset/Database.h"
#include "engine/dataset/Sessions.h"
#include "engine/sql/Query.h"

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

}  // namespace
}  // namespace qor
