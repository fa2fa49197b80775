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
#include "tests/engine/dataset/WalkedTable.h"

namespace qor {
namespace {

using TUndoneRow = walked::TWalkedRow;

enum class TUndoneChange { Rename, NewKey, Delete, Insert };
enum class TUndoneStep { Next, Prior };
enum class TUndoKind { Rollback, CancelBatch };

struct TUndoneCase {
  const char* label;
  TUndoneChange change;
  TUndoneStep step;
};

void PrintTo(const TUndoneCase& c, std::ostream* os) {
  *os << c.label;
}

class DiskRollbackWalkTest : public ::testing::TestWithParam<std::tuple<TUndoneCase, TUndoKind>> {
 protected:
  static constexpr int kRows = 3000;

  void SetUp() override {
    dbName = "RBWALK_" + std::to_string(getpid()) + "_" + std::get<0>(GetParam()).label +
             std::to_string(int(std::get<1>(GetParam())));
    file = ::testing::TempDir() + dbName + ".qdb";
    // Keys in another order than the rows are stored, several rows a key; no stored index on K:
    // the walk goes through a temporary one.
    walked::CreateWalkedTable(
        database, table, dbName, file, kRows, [](int i) { return (i * 7919) % (kRows / 3); }, rows);
    other.SetDatabaseName(dbName);
    other.SetTableName("WALKED");
    other.Open();
  }
  void TearDown() override {
    other.Close();
    walked::RemoveWalkedFile(database, table, file);
  }

  // Equal keys may come in any order after a change: the walk's row is checked by key, and by
  // its name against the model's row of that id.
  void ExpectRow(size_t n) {
    ASSERT_LT(n, rows.size());
    const int id = table.FieldByName("ID").AsInteger();
    ASSERT_EQ(table.FieldByName("K").AsInteger(), rows[n].k) << "row " << n;
    auto it =
        std::find_if(rows.begin(), rows.end(), [&](const TUndoneRow& r) { return r.id == id; });
    ASSERT_NE(it, rows.end()) << "id " << id;
    ASSERT_EQ(table.FieldByName("Name").AsString(), it->name) << "id " << id;
  }
  // One change of the given kind through the other component; the model follows when asked.
  void Change(TUndoneChange change, int id, bool keep) {
    if (change == TUndoneChange::Insert) {
      other.Append();
      other.FieldByName("ID").SetAsInteger(id);
      other.FieldByName("K").SetAsInteger(5);
      other.FieldByName("Name").SetAsString("inserted");
      other.Post();
      if (keep) {
        rows.push_back({id, 5, "inserted"});
        walked::SortByKey(rows);
      }
      return;
    }
    ASSERT_TRUE(other.Locate("ID", rtl::Variant(id), 0));
    auto it =
        std::find_if(rows.begin(), rows.end(), [&](const TUndoneRow& r) { return r.id == id; });
    if (change == TUndoneChange::Delete) {
      other.Delete();
      if (keep) rows.erase(it);
      return;
    }
    other.Edit();
    if (change == TUndoneChange::Rename) {
      other.FieldByName("Name").SetAsString("renamed");
      if (keep) it->name = "renamed";
    } else {
      other.FieldByName("K").SetAsInteger(3);
      if (keep) {
        it->k = 3;
        walked::SortByKey(rows);
      }
    }
    other.Post();
  }

  std::string dbName, file;
  TQorDatabase database;
  TQorTable table, other;
  std::vector<TUndoneRow> rows;
};

TEST_P(DiskRollbackWalkTest, OneCommittedChangeAfterAnUndoneOneLeavesTheWalkSound) {
  const TUndoneCase c = std::get<0>(GetParam());
  const TUndoKind undo = std::get<1>(GetParam());
  table.First();
  for (int i = 0; i < 1500; ++i) table.Next();
  ExpectRow(1500);
  const int walkedId = table.FieldByName("ID").AsInteger();
  if (undo == TUndoKind::Rollback)
    database.StartTransaction();
  else
    other.Handle()->BeginBatchUpdate();
  Change(c.change, c.change == TUndoneChange::Insert ? kRows + 1 : rows[1700].id, false);
  // The walk moves while the change stands, so that its remembered position bears the count
  // the change gave the table.
  table.Next();
  table.Prior();
  if (undo == TUndoKind::Rollback)
    database.Rollback();
  else
    other.Handle()->CancelBatchUpdate();
  // Exactly one change, committed on its own.
  Change(c.change, c.change == TUndoneChange::Insert ? kRows + 2 : rows[1800].id, true);
  // The walk stands where it stood; it reads on from there.
  auto at =
      std::find_if(rows.begin(), rows.end(), [&](const TUndoneRow& r) { return r.id == walkedId; });
  ASSERT_NE(at, rows.end());
  ASSERT_EQ(table.FieldByName("ID").AsInteger(), walkedId);
  size_t n = size_t(at - rows.begin());
  if (c.step == TUndoneStep::Next) {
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
    ::testing::Combine(
        ::testing::Values(TUndoneCase{"RenameNext", TUndoneChange::Rename, TUndoneStep::Next},
                          TUndoneCase{"RenamePrior", TUndoneChange::Rename, TUndoneStep::Prior},
                          TUndoneCase{"NewKeyNext", TUndoneChange::NewKey, TUndoneStep::Next},
                          TUndoneCase{"NewKeyPrior", TUndoneChange::NewKey, TUndoneStep::Prior},
                          TUndoneCase{"DeleteNext", TUndoneChange::Delete, TUndoneStep::Next},
                          TUndoneCase{"DeletePrior", TUndoneChange::Delete, TUndoneStep::Prior},
                          TUndoneCase{"InsertNext", TUndoneChange::Insert, TUndoneStep::Next},
                          TUndoneCase{"InsertPrior", TUndoneChange::Insert, TUndoneStep::Prior}),
        ::testing::Values(TUndoKind::Rollback, TUndoKind::CancelBatch)),
    [](const ::testing::TestParamInfo<std::tuple<TUndoneCase, TUndoKind>>& info) {
      return std::string(std::get<0>(info.param).label) +
             (std::get<1>(info.param) == TUndoKind::Rollback ? "Rollback" : "CancelBatch");
    });

}  // namespace
}  // namespace qor
