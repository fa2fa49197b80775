// A database component that goes away while its datasets stay: none of them may be left pointing
// at it, whatever their events answer.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "engine/dataset/Database.h"
#include "engine/dataset/Sessions.h"
#include "engine/dataset/Table.h"
#include "platform/dataset/Fields.h"

namespace qor {
namespace {

class DatabaseCloseOrderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    alias = std::string("CLOSEORDER_") + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name();
    file = ::testing::TempDir() + alias + ".qdb";
    database = std::make_unique<TQorDatabase>();
    database->SetDatabaseName(alias);
    database->SetDatabaseFileName(file);
    database->CreateDatabase();
    database->Open();
    TQorTable maker;
    maker.SetDatabaseName(alias);
    maker.SetTableName("ROWS");
    maker.AdvFieldDefs().Add("ID", aftInteger, 0, true);
    maker.AdvFieldDefs().Add("Name", aftString, 20);
    maker.AdvIndexDefs().Add("PK", "ID", db::ixPrimary);
    maker.CreateTable();
  }
  void TearDown() override {
    database.reset();
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
  }
  std::string alias, file;
  std::unique_ptr<TQorDatabase> database;
};

TEST_F(DatabaseCloseOrderTest, ADatasetThatRefusesToCloseLetsGoOfADatabaseThatIsFreed) {
  int asked = 0;
  for (const bool editing : {false, true}) {
    SCOPED_TRACE(editing ? "editing" : "browsing");
    if (!database) SetUp();
    TQorTable table;
    table.SetDatabaseName(alias);
    table.SetTableName("ROWS");
    table.Open();
    if (editing) {
      table.Append();
      table.FieldByName("ID").SetAsInteger(1);
    }
    table.BeforeClose = [&](db::TDataSet&) {
      ++asked;
      throw std::runtime_error("not now");
    };
    // Closed, the refusal stands: the dataset stays open on the open database.
    EXPECT_THROW(database->Close(), std::runtime_error);
    EXPECT_TRUE(table.Active());
    EXPECT_EQ(table.Database(), database.get());
    // Freed, the database closes the dataset all the same and the dataset forgets it.
    database.reset();
    EXPECT_FALSE(table.Active());
    EXPECT_EQ(table.Database(), nullptr);
    EXPECT_EQ(table.DBFlags(), 0);
    ASSERT_TRUE(table.BeforeClose) << "the dataset's event is its own";
    table.BeforeClose = nullptr;
    table.Close();
    TearDown();
  }
  EXPECT_EQ(asked, 4);
}

}  // namespace
}  // namespace qor

namespace qor {
namespace {

TEST_F(DatabaseCloseOrderTest, ADatasetThatRefusesToCloseLetsGoOfASessionThatIsFreed) {
  auto session = std::make_unique<TQorSession>();
  session->SetSessionName(alias + "_S");
  TQorDatabase inSession(session.get());
  inSession.SetDatabaseName(alias + "_DB");
  inSession.SetDatabaseFileName(file);
  inSession.Open();
  TQorTable table;
  table.SetSessionName(alias + "_S");
  table.SetDatabaseName(alias + "_DB");
  table.SetTableName("ROWS");
  table.Open();
  ASSERT_EQ(table.Database(), &inSession);
  int asked = 0;
  table.BeforeClose = [&](db::TDataSet&) {
    ++asked;
    throw std::runtime_error("not now");
  };
  // Deactivated, the refusal stands.
  EXPECT_THROW(session->SetActive(false), std::runtime_error);
  EXPECT_TRUE(table.Active());
  // Freed, the session closes its databases and their datasets all the same.
  session.reset();
  EXPECT_FALSE(inSession.Connected());
  EXPECT_FALSE(table.Active());
  EXPECT_EQ(table.Database(), nullptr);
  EXPECT_EQ(table.DBFlags(), 0);
  EXPECT_EQ(asked, 2);
  table.BeforeClose = nullptr;
  table.Close();
}

}  // namespace
}  // namespace qor
