// Table names of a database file that differ only in the case of accented letters. The table
// list of the file and the lookups above it must mean the same table by a name: a name one
// layer says exists opens, and making a table never silently takes another one's place. Files
// that already list two tables so (written before names were matched so) stay whole, each
// table reachable by its exact name.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/QorException.h"
#include "engine/dataset/Database.h"
#include "engine/dataset/LocalCursor.h"
#include "engine/dataset/LocalSession.h"
#include "engine/storage/DiskPageManager.h"
#include "engine/storage/InternalFiles.h"
#include "tests/engine/core/NativeCode.h"
#include "tests/engine/dataset/OpenCursor.h"
#include "tests/support/TestSupport.h"

namespace qor {
namespace {

using enginetest::CodeOf;
using testing_cursor::MakeTable;
using testing_cursor::SingleUserSession;
using testing_cursor::TNoSleep;
using testing_cursor::TOpenCursor;

const std::string kLower = "a\xC3\xA7\xC3\xA3o";  // ação
const std::string kUpper = "A\xC3\x87\xC3\x83O";  // AÇÃO

void Fill(TQorLocalSession& s, const std::string& table, int rows) {
  TOpenCursor c(s, table);
  for (int i = 1; i <= rows; ++i) ASSERT_EQ(c.Insert(i, table + std::to_string(i)), 0);
}

size_t RowsOf(TQorLocalSession& s, const std::string& table) {
  TOpenCursor c(s, table);
  return c.Rows().size();
}

class TableNameCaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file = dir / "names.qdb";
    auto s = SingleUserSession(file, "MAKER");
    s->CreateDatabase();
  }
  std::unique_ptr<TQorLocalSession> Open() {
    auto s = SingleUserSession(file, "S");
    s->SetConnected(true);
    return s;
  }
  TNoSleep noSleep;
  testsupport::ScratchDir dir;
  std::string file;
};

// Lists the table under the name the list keeps for it, through the file's pages alone, as a
// list written when only ASCII letters were folded may hold it beside another.
void RenameInList(const std::string& file, const std::string& from, const std::string& to) {
  TQorDiskPageManager pm;
  bool readOnly = false, repair = false, multiUser = false;
  pm.OpenDatabase(file, TQorPassword{}, readOnly, repair, true, multiUser);
  {
    TQorSystemDirectory dir(pm);
    dir.LoadDirectory();
    TQorInternalDBTransactedAccessFile list(pm, TQorPageType::ptTableList);
    list.OpenFile(dir.GetFileFirstPageNo(dbftTablesList));
    std::vector<uint8_t> bytes;
    list.ReadAll(TQorSessionID::System, bytes);
    std::vector<TQorTableListItem> items(bytes.size() / sizeof(TQorTableListItem));
    std::memcpy(items.data(), bytes.data(), items.size() * sizeof(TQorTableListItem));
    bool renamed = false;
    for (TQorTableListItem& item : items)
      if (std::string(item.TableName, item.TableNameLength) == from) {
        std::memset(item.TableName, 0, sizeof item.TableName);
        item.TableNameLength = static_cast<uint8_t>(to.size());
        std::memcpy(item.TableName, to.data(), to.size());
        renamed = true;
      }
    EXPECT_TRUE(renamed) << from;
    list.WriteFile(TQorSessionID::System, items.data(),
                   static_cast<int32_t>(items.size() * sizeof(TQorTableListItem)), acaNone, 0);
    pm.ApplyChanges(TQorSessionID::System);
  }
  pm.CloseDatabase();
  pm.Close();
}

struct TNames {
  std::string listed, asked;
};
const TNames kAlike[] = {{kUpper, kLower}, {kLower, kUpper}, {"ORDERS", "orders"}};

// A table said to exist by a name alike but for letter case opens, empties, renames and drops by
// it, in a connection that had not opened it yet: ação was "not exists" where AÇÃO was listed,
// and the failed open left a table object that kept AÇÃO itself out of reach after it.
TEST_F(TableNameCaseTest, ATableIsReachedByANameDifferingInAccentedCase) {
  for (const TNames& n : kAlike) {
    SCOPED_TRACE(n.listed + " asked as " + n.asked);
    {
      auto s = Open();
      MakeTable(*s, n.listed);
      Fill(*s, n.listed, 7);
    }
    {
      auto s = Open();
      EXPECT_TRUE(s->TableExists(n.asked));
      EXPECT_EQ(RowsOf(*s, n.asked), 7u);
      EXPECT_EQ(RowsOf(*s, n.listed), 7u);
    }
    {
      auto s = Open();
      TQorLocalCursor c(s.get());
      c.TableName = n.asked;
      c.EmptyTable();
      EXPECT_EQ(RowsOf(*s, n.listed), 0u);
    }
    {
      auto s = Open();
      TQorLocalCursor c(s.get());
      c.TableName = n.asked;
      c.RenameTable("OTHER");
      std::vector<std::string> list;
      s->GetTablesList(list);
      EXPECT_EQ(list, std::vector<std::string>{"OTHER"});
      c.RenameTable(n.listed);
    }
    {
      auto s = Open();
      TQorLocalCursor c(s.get());
      c.TableName = n.asked;
      c.DeleteTable();
      EXPECT_FALSE(s->TableExists(n.listed));
    }
  }
}

// Making a table of a name alike an existing one but for letter case makes it anew in its place,
// accented letters as ASCII ones, and one table is listed after it.
TEST_F(TableNameCaseTest, MakingATableOfANameAlikeButForCaseRemakesThatTable) {
  for (const TNames& n : kAlike) {
    SCOPED_TRACE(n.listed + " made again as " + n.asked);
    {
      auto s = Open();
      MakeTable(*s, n.listed);
      Fill(*s, n.listed, 5);
    }
    auto s = Open();
    MakeTable(*s, n.asked);
    std::vector<std::string> list;
    s->GetTablesList(list);
    EXPECT_EQ(list, std::vector<std::string>{n.asked});
    EXPECT_EQ(RowsOf(*s, n.listed), 0u);
    TQorLocalCursor c(s.get());
    c.TableName = n.asked;
    c.DeleteTable();
  }
}

// A list that holds ação and AÇÃO as two tables: each is reached by its exact spelling, in
// either order in one connection; one is remade, renamed onto the other's name or dropped without
// touching the other.
TEST_F(TableNameCaseTest, TwoTablesWhoseNamesDifferInAccentedCaseStayApart) {
  {
    auto s = Open();
    MakeTable(*s, kLower);
    Fill(*s, kLower, 3);
    MakeTable(*s, "PLACEHOLDER");
    Fill(*s, "PLACEHOLDER", 9);
  }
  RenameInList(file, "PLACEHOLDER", kUpper);
  for (bool lowerFirst : {true, false}) {
    auto s = Open();
    std::vector<std::string> list;
    s->GetTablesList(list);
    EXPECT_EQ(list, (std::vector<std::string>{kLower, kUpper}));
    if (lowerFirst) EXPECT_EQ(RowsOf(*s, kLower), 3u);
    EXPECT_EQ(RowsOf(*s, kUpper), 9u);
    EXPECT_EQ(RowsOf(*s, kLower), 3u);
  }
  {
    auto s = Open();
    TQorLocalCursor c(s.get());
    c.TableName = kLower;
    EXPECT_EQ(CodeOf([&] { c.RenameTable(kUpper); }), 30395);
    EXPECT_EQ(RowsOf(*s, kUpper), 9u);
    EXPECT_EQ(RowsOf(*s, kLower), 3u);
  }
  // Remade, AÇÃO could not be listed again beside ação: refused before it is dropped.
  {
    auto s = Open();
    EXPECT_EQ(CodeOf([&] { MakeTable(*s, kUpper); }), 30395);
    EXPECT_EQ(RowsOf(*s, kUpper), 9u);
    EXPECT_EQ(RowsOf(*s, kLower), 3u);
  }
  {
    auto s = Open();
    TQorLocalCursor c(s.get());
    c.TableName = kLower;
    c.DeleteTable();
    std::vector<std::string> list;
    s->GetTablesList(list);
    EXPECT_EQ(list, std::vector<std::string>{kUpper});
    EXPECT_EQ(RowsOf(*s, kUpper), 9u);
    EXPECT_EQ(RowsOf(*s, kLower), 9u);
  }
  {
    auto s = Open();
    MakeTable(*s, kUpper);
    EXPECT_EQ(RowsOf(*s, kUpper), 0u);
  }
}

// A repair of a file whose list holds ação and AÇÃO made the first in the new file and then
// replaced it by the second, or left the second out, and put the new file in the old one's
// place: the rows of one table were gone. The rebuild is refused and the file kept whole.
TEST_F(TableNameCaseTest, ARebuildOfAFileHoldingTwoSuchTablesKeepsTheFile) {
  {
    auto s = Open();
    MakeTable(*s, kLower);
    Fill(*s, kLower, 3);
    MakeTable(*s, "PLACEHOLDER");
    Fill(*s, "PLACEHOLDER", 9);
  }
  RenameInList(file, "PLACEHOLDER", kUpper);
  struct TCase {
    const char* name;
    TQorRebuildCopier copier;
    std::function<void(TQorDatabase&)> rebuild;
  };
  const TCase cases[] = {
      {"repair by tables", nullptr, [](TQorDatabase& d) { d.RepairDatabase(); }},
      {"repair by cursors", &RebuildCopyByCursors, [](TQorDatabase& d) { d.RepairDatabase(); }},
      {"compact", nullptr, [](TQorDatabase& d) { d.CompactDatabase(); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetRebuildCopier(c.copier);
    {
      TQorDatabase d;
      d.SetDatabaseName("R");
      d.SetDatabaseFileName(file);
      d.SilentMode = true;
      EXPECT_EQ(CodeOf([&] { c.rebuild(d); }), 20199);
    }
    SetRebuildCopier(nullptr);
    auto s = Open();
    std::vector<std::string> list;
    s->GetTablesList(list);
    EXPECT_EQ(list, (std::vector<std::string>{kLower, kUpper}));
    EXPECT_EQ(RowsOf(*s, kLower), 3u);
    EXPECT_EQ(RowsOf(*s, kUpper), 9u);
  }
}

}  // namespace
}  // namespace qor
