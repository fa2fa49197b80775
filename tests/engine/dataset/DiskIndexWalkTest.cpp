// A table of a database file walked in the order of an index made for the walk: the rows come in
// key order (equal keys in the order they were stored) whichever way the walk goes, each row as
// it stands when the walk reaches it, also after changes made beside the walk, committed or
// rolled back; and a long walk reads each record page about once per batch rather than once
// per row.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/dataset/Database.h"
#include "engine/dataset/LocalSession.h"
#include "engine/dataset/Table.h"
#include "engine/storage/DiskPageManager.h"
#include "engine/storage/DiskTables.h"
#include "tests/engine/dataset/WalkedTable.h"

namespace qor {
namespace {

using TRowModel = walked::TWalkedRow;

class DiskIndexWalkTest : public ::testing::Test {
 protected:
  static constexpr int kRows = 60000;

  void SetUp() override {
    const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    dbName = "WALK_" + std::to_string(getpid()) + "_" + test;
    file = ::testing::TempDir() + dbName + ".qdb";
    std::mt19937 rng(7);
    // Few keys, so that most have many equal rows.
    walked::CreateWalkedTable(
        database, table, dbName, file, kRows, [&](int) { return int(rng() % 5000); }, rows);
  }
  void TearDown() override { walked::RemoveWalkedFile(database, table, file); }

  TQorDiskPageManager& Pages() {
    auto* disk = dynamic_cast<TQorDiskPageManager*>(database.Handle()->DatabaseData()->PageManager);
    if (disk == nullptr) throw std::runtime_error("not a database file");
    return *disk;
  }
  // The row the walk stands on against the model's row n.
  void ExpectRow(size_t n) {
    ASSERT_LT(n, rows.size());
    ASSERT_EQ(table.FieldByName("ID").AsInteger(), rows[n].id) << "row " << n;
    ASSERT_EQ(table.FieldByName("K").AsInteger(), rows[n].k) << "row " << n;
    ASSERT_EQ(table.FieldByName("Name").AsString(), rows[n].name) << "row " << n;
  }
  // Another component on the table changes row n's name (not its key).
  void Rename(TQorTable& other, size_t n, const std::string& name) {
    ASSERT_TRUE(other.Locate("ID", rtl::Variant(rows[n].id), 0));
    other.Edit();
    other.FieldByName("Name").SetAsString(name);
    other.Post();
  }
  std::unique_ptr<TQorTable> Other() {
    auto other = std::make_unique<TQorTable>();
    other->SetDatabaseName(dbName);
    other->SetTableName("WALKED");
    other->Open();
    return other;
  }

  std::string dbName, file;
  TQorDatabase database;
  TQorTable table;
  std::vector<TRowModel> rows;
};

TEST_F(DiskIndexWalkTest, RowsComeInKeyOrderEitherWayReadingEachPageAboutOncePerBatch) {
  const int64_t before = Pages().PageReads();
  size_t n = 0;
  for (table.First(); !table.Eof() && !HasFatalFailure(); table.Next(), ++n) ExpectRow(n);
  EXPECT_EQ(n, rows.size());
  // The table holds ~2,000 record pages, twice the page cache: read row by row in key order,
  // about every other row read a page.
  const int64_t reads = Pages().PageReads() - before;
  EXPECT_LT(reads, kRows / 5) << reads << " page reads for " << kRows << " rows";
  n = rows.size();
  for (table.Last(); !table.Bof() && !HasFatalFailure(); table.Prior()) ExpectRow(--n);
  EXPECT_EQ(n, 0u);
  // Turning back in the middle of a batch, then forward again.
  table.First();
  for (int i = 0; i < 300; ++i) table.Next();
  ExpectRow(300);
  for (int i = 0; i < 200; ++i) table.Prior();
  ExpectRow(100);
  for (int i = 0; i < 5000; ++i) table.Next();
  ExpectRow(5100);
}

TEST_F(DiskIndexWalkTest, ARowChangedAheadOfTheWalkIsReadAsChanged) {
  auto other = Other();
  table.First();
  for (int i = 0; i < 200; ++i) table.Next();
  ExpectRow(200);
  // Rows the walk's batch already holds, and one far ahead.
  for (size_t n : {201u, 230u, 40000u}) {
    rows[n].name = "changed " + std::to_string(n);
    Rename(*other, n, rows[n].name);
  }
  for (size_t n = 201; n <= 40000 && !HasFatalFailure(); ++n) {
    table.Next();
    ExpectRow(n);
  }
  other->Close();
}

TEST_F(DiskIndexWalkTest, ARolledBackChangeIsReadAsItWasAndACommittedOneAsItIs) {
  auto other = Other();
  table.First();
  for (int i = 0; i < 1000; ++i) table.Next();
  ExpectRow(1000);
  // Changed in the transaction: the walk, in the same session, reads the change.
  database.StartTransaction();
  Rename(*other, 1001, "in the transaction");
  table.Next();
  EXPECT_EQ(table.FieldByName("Name").AsString(), "in the transaction");
  // The walk reads past the changed row into a new batch, then the change is rolled back and
  // other rows changed and committed.
  for (int i = 0; i < 100; ++i) table.Next();
  database.Rollback();
  database.StartTransaction();
  for (size_t n : {1050u, 2000u}) {
    rows[n].name = "after the rollback " + std::to_string(n);
    Rename(*other, n, rows[n].name);
  }
  database.Commit();
  for (int i = 0; i < 300; ++i) table.Prior();
  ExpectRow(801);
  for (size_t n = 802; n <= 2500 && !HasFatalFailure(); ++n) {
    table.Next();
    ExpectRow(n);
  }
  other->Close();
}

}  // namespace
}  // namespace qor
