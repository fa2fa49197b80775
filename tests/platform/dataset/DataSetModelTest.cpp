// Seeded random operations on the vector dataset, each checked against a plain vector and a
// cursor position; a data link of a few rows is read after every step as a grid would.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "tests/platform/dataset/Fixture.h"

namespace dstest {
namespace {

// A grid's view: the link's rows, read by pointing the link's active record at each.
std::vector<int> LinkRows(db::TDataLink& link, int& activeRow) {
  std::vector<int> out;
  // Fields read whichever row the link has active, so the original one is remembered and put back
  // at the end. Without that, the caller's next field reads and the next step would start from the
  // wrong row.
  const int saved = link.ActiveRecord();
  activeRow = saved;
  for (int i = 0; i < link.RecordCount(); ++i) {
    link.SetActiveRecord(i);
    out.push_back(link.DataSet()->FieldByName("V").AsInteger());
  }
  link.SetActiveRecord(saved);
  return out;
}

TEST(DataSetModel, TenThousandRandomOperationsAgreeWithAVector) {
  auto ds = MakeDataSet({{"V", db::ftInteger}});
  db::TDataSource source;
  source.SetDataSet(ds.get());
  db::TDataLink grid;
  grid.SetBufferCount(4);
  grid.SetDataSource(&source);
  ds->Open();

  std::vector<int> model;
  std::vector<int> keys;  // which appended or inserted row each is; edits keep it
  int nextKey = 1;
  int pos = -1;  // index of the current row in model, -1 when empty
  int nextValue = 1;
  std::vector<std::pair<db::TBookmark, int>> bookmarks;  // with the key of their row
  // The seed is fixed, so every run makes the same sequence and a failing step number can be
  // reached again.
  std::mt19937 rng(20181105);
  // n must be above zero, since it is the divisor; callers with a variable count first leave on an
  // empty model or bookmark list.
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };

  for (int step = 0; step < 10000; ++step) {
    const int op = pick(13);
    const int n = static_cast<int>(model.size());
    SCOPED_TRACE("step " + std::to_string(step) + " op " + std::to_string(op));
    switch (op) {
      case 0:
        ds->First();
        pos = n ? 0 : -1;
        break;
      case 1:
        ds->Last();
        pos = n - 1;
        break;
      case 2:
      case 3:
        ds->Next();
        // At the last row Next stays put. An empty model has pos -1 and n - 1 = -1, so nothing
        // moves there either.
        if (pos < n - 1) ++pos;
        break;
      case 4:
        ds->Prior();
        if (pos > 0) --pos;
        break;
      case 5: {
        // k runs from -4 to 4, and the move stops at either end: with 5 rows, pos 3 and k 4 the
        // target is 4 and MoveBy reports 1. The inner max keeps the clamp bounds in order when
        // there are no rows.
        const int k = pick(9) - 4;
        const int moved = ds->MoveBy(k);
        const int target = std::clamp(pos + k, 0, std::max(n - 1, 0));
        EXPECT_EQ(moved, n ? target - pos : 0);
        if (n) pos = target;
        break;
      }
      case 6:
        ds->Append();
        ds->FieldByName("V").SetAsInteger(nextValue);
        ds->Post();
        model.push_back(nextValue++);
        keys.push_back(nextKey++);
        pos = static_cast<int>(model.size()) - 1;
        break;
      case 7:
        ds->Insert();
        ds->FieldByName("V").SetAsInteger(nextValue);
        ds->Post();
        // Insert puts the row before the current one, which then has the same index, so pos
        // changes only when the model was empty.
        if (pos < 0) pos = 0;
        model.insert(model.begin() + pos, nextValue++);
        keys.insert(keys.begin() + pos, nextKey++);
        break;
      case 8:
        if (!n) break;
        ds->Edit();
        ds->FieldByName("V").SetAsInteger(nextValue);
        if (pick(4) == 0) {
          ds->Cancel();
        } else {
          ds->Post();
          model[static_cast<size_t>(pos)] = nextValue;
        }
        // Advances after a cancel as well, so no value is used twice: a cancelled value that
        // leaked into the store would show, and the search in Locate's case has one match.
        ++nextValue;
        break;
      case 9:
        if (!n) break;
        ds->Delete();
        model.erase(model.begin() + pos);
        keys.erase(keys.begin() + pos);
        // The following row moves up into the deleted place; deleting the last of three gives
        // min(2, 1) = 1, and deleting the only row gives -1.
        pos = std::min(pos, static_cast<int>(model.size()) - 1);
        break;
      case 10:
        // The key identifies the row for good, whereas its index shifts with inserts and deletes
        // and its value changes with edits.
        if (n) bookmarks.emplace_back(ds->GetBookmark(), keys[static_cast<size_t>(pos)]);
        break;
      case 11: {
        if (bookmarks.empty()) break;
        const auto [bm, key] =
            bookmarks[static_cast<size_t>(pick(static_cast<int>(bookmarks.size())))];
        const auto it = std::find(keys.begin(), keys.end(), key);
        // The row was deleted since it was marked. The refused jump must leave the cursor alone,
        // which the checks after the switch confirm because pos is unchanged.
        if (it == keys.end()) {
          EXPECT_FALSE(ds->BookmarkValid(bm));
          EXPECT_THROW(ds->GotoBookmark(bm), db::EDatabaseError);
        } else {
          ds->GotoBookmark(bm);
          pos = static_cast<int>(it - keys.begin());
        }
        break;
      }
      case 12: {
        if (!n) break;
        const int value = model[static_cast<size_t>(pick(n))];
        ASSERT_TRUE(ds->Locate("V", rtl::Variant(value), 0));
        pos = static_cast<int>(std::find(model.begin(), model.end(), value) - model.begin());
        // Values start at 1, so -1 is never found, and the failed search must not move off the row
        // just located.
        ASSERT_FALSE(ds->Locate("V", rtl::Variant(-1), 0));
        break;
      }
    }
    ASSERT_EQ(ds->RecordCount(), static_cast<int>(model.size()));
    ASSERT_EQ(ds->IsEmpty(), model.empty());
    if (model.empty()) continue;
    ASSERT_EQ(ds->FieldByName("V").AsInteger(), model[static_cast<size_t>(pos)]);
    ASSERT_EQ(ds->RecNo(), pos + 1);
    int activeRow = 0;
    const std::vector<int> rows = LinkRows(grid, activeRow);
    ASSERT_GE(activeRow, 0);
    ASSERT_LT(activeRow, static_cast<int>(rows.size()));
    ASSERT_EQ(rows.size(), std::min<size_t>(4, model.size()));
    // pos - activeRow is the model index of the grid's top row: with pos 7 and activeRow 2 the
    // four rows must be 5 to 8.
    for (size_t i = 0; i < rows.size(); ++i)
      ASSERT_EQ(rows[i], model[static_cast<size_t>(pos - activeRow) + i]) << "grid row " << i;
  }
}

}  // namespace
}  // namespace dstest
