// A walk through an index made for it on a table of a database file, when a change is undone
// (rolled back with its transaction, or cancelled with the batch of changes it was part of) and
// exactly one change is committed afterwards: the undo brings the table's change count back to
// its committed value, and the single change after it to the value the walk's remembered index
// position was taken at. The walk must not trust that position (it may lie in index pages the
// undo gave back); it goes on in key order, each way.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "engine/dataset/Database.h"
#include "engine/dataset/LocalSession.h"
#include "engine/dataset/Table.h"

namespace qor {
namespace {

struct TRow {
  int id, k;
  std::string name;
};

enum class TChange { Rename, NewKey, Delete, Insert };
enum class TStep { Next, Prior };
enum class TUndo { Rollback, CancelBatch };

struct TCase {
  const char* label;
  TChange change;
  TStep step;
};

void PrintTo(const TCase& c, std::ostream* os) {
  *os << c.label;
}

class DiskRollbackWalkTest : public ::testing::TestWithParam<std::tuple<TCase, TUndo>> {
 protected:
  static constexpr int kRows = 3000;

  void SetUp() override {
    dbName = "RBWALK_" + std::to_string(getpid()) + "_" + std::get<0>(GetParam()).label +
             std::to_string(int(std::get<1>(GetParam())));
    file = ::testing::TempDir() + dbName + ".qdb";
    database.SetDatabaseName(dbName);
    database.SetDatabaseFileName(file);
    database.PageSize = 4096;
    database.CreateDatabase();
    database.Open();
    table.SetDatabaseName(dbName);
    table.SetTableName("WALKED");
    table.AdvFieldDefs().Add("ID", aftInteger);
    table.AdvFieldDefs().Add("K", aftInteger);
    table.AdvFieldDefs().Add("Name", aftString, 100);
    table.CreateTable();
    table.Open();
    database.StartTransaction();
    for (int i = 0; i < kRows; ++i) {
      // Keys in another order than the rows are stored, several rows a key.
      TRow r{i, (i * 7919) % (kRows / 3), "row " + std::to_string(i)};
      table.Append();
      table.FieldByName("ID").SetAsInteger(r.id);
      table.FieldByName("K").SetAsInteger(r.k);
      table.FieldByName("Name").SetAsString(r.name);
      table.Post();
      rows.push_back(r);
    }
    database.Commit();
    SortModel();
    // No stored index on K: the walk goes through a temporary one.
    bool created = false;
    table.SetIndexName(table.FindOrCreateIndex({"K"}, {"ASC"}, {"CASE"}, created));
    ASSERT_TRUE(created);
    other.SetDatabaseName(dbName);
    other.SetTableName("WALKED");
    other.Open();
  }
  void TearDown() override {
    other.Close();
    table.Close();
    database.Close();
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
  }

  void SortModel() {
    std::stable_sort(rows.begin(), rows.end(),
                     [](const TRow& a, const TRow& b) { return a.k < b.k; });
  }
  // Equal keys may come in any order after a change: the walk's row is checked by key, and by
  // its name against the model's row of that id.
  void ExpectRow(size_t n) {
    ASSERT_LT(n, rows.size());
    const int id = table.FieldByName("ID").AsInteger();
    ASSERT_EQ(table.FieldByName("K").AsInteger(), rows[n].k) << "row " << n;
    auto it = std::find_if(rows.begin(), rows.end(), [&](const TRow& r) { return r.id == id; });
    ASSERT_NE(it, rows.end()) << "id " << id;
    ASSERT_EQ(table.FieldByName("Name").AsString(), it->name) << "id " << id;
  }
  // One change of the given kind through the other component; the model follows when asked.
  void Change(TChange change, int id, bool keep) {
    if (change == TChange::Insert) {
      other.Append();
      other.FieldByName("ID").SetAsInteger(id);
      other.FieldByName("K").SetAsInteger(5);
      other.FieldByName("Name").SetAsString("inserted");
      other.Post();
      if (keep) {
        rows.push_back({id, 5, "inserted"});
        SortModel();
      }
      return;
    }
    ASSERT_TRUE(other.Locate("ID", rtl::Variant(id), 0));
    auto it = std::find_if(rows.begin(), rows.end(), [&](const TRow& r) { return r.id == id; });
    if (change == TChange::Delete) {
      other.Delete();
      if (keep) rows.erase(it);
      return;
    }
    other.Edit();
    if (change == TChange::Rename) {
      other.FieldByName("Name").SetAsString("renamed");
      if (keep) it->name = "renamed";
    } else {
      other.FieldByName("K").SetAsInteger(3);
      if (keep) {
        it->k = 3;
        SortModel();
      }
    }
    other.Post();
  }

  std::string dbName, file;
  TQorDatabase database;
  TQorTable table, other;
  std::vector<TRow> rows;
};

TEST_P(DiskRollbackWalkTest, OneCommittedChangeAfterAnUndoneOneLeavesTheWalkSound) {
  const TCase c = std::get<0>(GetParam());
  const TUndo undo = std::get<1>(GetParam());
  table.First();
  for (int i = 0; i < 1500; ++i) table.Next();
  ExpectRow(1500);
  const int walkedId = table.FieldByName("ID").AsInteger();
  if (undo == TUndo::Rollback)
    database.StartTransaction();
  else
    other.Handle()->BeginBatchUpdate();
  Change(c.change, c.change == TChange::Insert ? kRows + 1 : rows[1700].id, false);
  // The walk moves while the change stands, so that its remembered position bears the count
  // the change gave the table.
  table.Next();
  table.Prior();
  if (undo == TUndo::Rollback)
    database.Rollback();
  else
    other.Handle()->CancelBatchUpdate();
  // Exactly one change, committed on its own.
  Change(c.change, c.change == TChange::Insert ? kRows + 2 : rows[1800].id, true);
  // The walk stands where it stood; it reads on from there.
  auto at = std::find_if(rows.begin(), rows.end(), [&](const TRow& r) { return r.id == walkedId; });
  ASSERT_NE(at, rows.end());
  ASSERT_EQ(table.FieldByName("ID").AsInteger(), walkedId);
  size_t n = size_t(at - rows.begin());
  if (c.step == TStep::Next) {
    for (int i = 0; i < 600 && !HasFatalFailure(); ++i) {
      table.Next();
      if (table.Eof()) break;
      ExpectRow(++n);
    }
  } else {
    for (int i = 0; i < 600 && !HasFatalFailure(); ++i) {
      table.Prior();
      if (table.Bof()) break;
      ExpectRow(--n);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Changes, DiskRollbackWalkTest,
    ::testing::Combine(::testing::Values(TCase{"RenameNext", TChange::Rename, TStep::Next},
                                         TCase{"RenamePrior", TChange::Rename, TStep::Prior},
                                         TCase{"NewKeyNext", TChange::NewKey, TStep::Next},
                                         TCase{"NewKeyPrior", TChange::NewKey, TStep::Prior},
                                         TCase{"DeleteNext", TChange::Delete, TStep::Next},
                                         TCase{"DeletePrior", TChange::Delete, TStep::Prior},
                                         TCase{"InsertNext", TChange::Insert, TStep::Next},
                                         TCase{"InsertPrior", TChange::Insert, TStep::Prior}),
                       ::testing::Values(TUndo::Rollback, TUndo::CancelBatch)),
    [](const ::testing::TestParamInfo<std::tuple<TCase, TUndo>>& info) {
      return std::string(std::get<0>(info.param).label) +
             (std::get<1>(info.param) == TUndo::Rollback ? "Rollback" : "CancelBatch");
    });

}  // namespace
}  // namespace qor
