// A workstation stays connected all day: what its statements repeat (a work table made, filled,
// read and dropped) must leave nothing behind that grows with each round, in a database file
// opened by one user or shared by several.
#include <memory>
#include <string>

#include "engine/dataset/Database.h"
#include "engine/dataset/Sessions.h"
#include "engine/sql/Query.h"
#include "tests/engine/sql/QueryTestSupport.h"
#include "tests/support/Growth.h"

namespace sqltest {
namespace {

class LongSessionTest : public ::testing::TestWithParam<bool> {
 protected:
  LongSessionTest() {
    session.SetSessionName("LS_S");
    db = std::make_unique<TQorDatabase>(&session);
    db->SetDatabaseName("LS_D");
    db->SetDatabaseFileName(dir.File("long.qdb"));
    db->MultiUser = GetParam();
    db->CreateDatabase();
    db->Open();
    Exec("CREATE TABLE KEEP (id AUTOINC, k INTEGER, PRIMARY KEY (id))");
    Exec("INSERT INTO KEEP (k) VALUES (1)");
  }
  ~LongSessionTest() override {
    try {
      db->Close();
    } catch (...) {
    }
  }
  void Exec(const std::string& sql) {
    TQorQuery q;
    q.SetSessionName("LS_S");
    q.SetDatabaseName("LS_D");
    q.SetSQL(sql);
    q.ExecSQL();
  }
  int Count(const std::string& sql) {
    TQorQuery q;
    q.SetSessionName("LS_S");
    q.SetDatabaseName("LS_D");
    q.SetSQL(sql);
    q.Open();
    int n = 0;
    for (q.First(); !q.Eof(); q.Next()) ++n;
    return n;
  }

  testsupport::ScratchDir dir;
  TQorSession session;
  std::unique_ptr<TQorDatabase> db;
};

TEST_P(LongSessionTest, WorkTablesMadeAndDroppedLeaveNothingBehind) {
  int rounds = 0;
  const auto growth = testsupport::GrowthOver(10, 150, [&] {
    Exec("CREATE TABLE WORK (id INTEGER, v VARCHAR(10), PRIMARY KEY (id))");
    Exec("INSERT INTO WORK (id, v) VALUES (1, 'a')");
    ASSERT_EQ(Count("SELECT * FROM WORK"), 1);
    ASSERT_EQ(Count("SELECT * FROM KEEP WHERE k > 0"), 1);
    Exec("DROP TABLE WORK");
    ++rounds;
  });
  ASSERT_EQ(rounds, 160);
  // A dropped table's bookkeeping left behind costs some twenty bytes a round or more (3 KB
  // over the rounds); less than 2 KB is the allocator's slack.
  EXPECT_LT(growth.Bytes, 2048) << "over 150 rounds";
  EXPECT_EQ(growth.FileDescriptors, 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, LongSessionTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "MultiUser" : "SingleUser"; });

}  // namespace
}  // namespace sqltest
