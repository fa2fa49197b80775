// The table component over the in-memory database.
#include "engine/dataset/Table.h"

#include "engine/dataset/Database.h"
#include "engine/dataset/EngineErrors.h"
#include "engine/dataset/Sessions.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "engine/core/MemoryManager.h"
#include "engine/core/QorErrors.h"
#include "platform/dataset/Fields.h"
#include "platform/rtl/Stream.h"
#include "platform/rtl/Text.h"
#include "tests/engine/core/NativeCode.h"
#include "tests/support/TestSupport.h"

using namespace qor;
using enginetest::CodeOf;

namespace {

class TableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    name = std::string("P_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    table.SetDatabaseName("MEMORY");
    table.SetTableName(name);
    table.AdvFieldDefs().Add("ID", aftInteger, 0, true);
    table.AdvFieldDefs().Add("Name", aftString, 20);
    table.AdvFieldDefs().Add("Qty", aftInteger);
    table.AdvIndexDefs().Add("PK", "ID", db::ixPrimary);
    table.AdvIndexDefs().Add("ByName", "Name", db::ixDescending | db::ixCaseInsensitive);
    table.CreateTable();
  }
  void TearDown() override {
    table.Close();
    table.DeleteTable();
    EXPECT_FALSE(table.Exists());
  }
  void Add(int id, const char* person, int qty) {
    table.Append();
    table.FieldByName("ID").SetAsInteger(id);
    table.FieldByName("Name").SetAsString(person);
    table.FieldByName("Qty").SetAsInteger(qty);
    table.Post();
  }
  std::vector<std::string> Names() {
    std::vector<std::string> out;
    for (table.First(); !table.Eof(); table.Next())
      out.push_back(table.FieldByName("Name").AsString());
    return out;
  }
  std::string name;
  TQorTable table;
};

TEST_F(TableTest, CreatedTableTakesRowsAndWalksInIndexOrder) {
  EXPECT_TRUE(table.Exists());
  table.Open();
  EXPECT_EQ(table.FieldCount(), 3);
  EXPECT_TRUE(table.FieldByName("ID").Required);
  Add(1, "ana", 3);
  Add(2, "Bia", 1);
  Add(3, "Conceição", 2);
  EXPECT_EQ(table.RecordCount(), 3);
  EXPECT_EQ(Names(), (std::vector<std::string>{"ana", "Bia", "Conceição"}));
  table.SetIndexName("ByName");
  EXPECT_EQ(table.IndexFieldCount(), 1);
  EXPECT_EQ(Names(), (std::vector<std::string>{"Conceição", "Bia", "ana"}));
  // Bookmarks compare in index order.
  table.First();
  const auto first = table.GetBookmark();
  table.Last();
  const auto last = table.GetBookmark();
  EXPECT_EQ(table.CompareBookmarks(first, last), -1);
  EXPECT_EQ(table.CompareBookmarks(last, first), 1);

  // A duplicate primary key is refused and the row stays in insert.
  table.Append();
  table.FieldByName("ID").SetAsInteger(2);
  table.FieldByName("Name").SetAsString("Dup");
  try {
    table.Post();
    ADD_FAILURE() << "a duplicate key was posted";
  } catch (const EQorEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), -8);
  }
  table.Cancel();
  EXPECT_EQ(table.RecordCount(), 3);

  // Values survive a close and reopen.
  table.Close();
  table.SetIndexName("");
  table.Open();
  EXPECT_EQ(table.FieldByName("Name").AsString(), "ana");
  EXPECT_EQ(table.FieldByName("Qty").AsInteger(), 3);
}

TEST_F(TableTest, LookupLocateAndFindWithAFilterText) {
  table.Open();
  Add(1, "Joana", 3);
  Add(2, "Bia", 1);
  Add(3, "Jose", 2);
  table.First();
  table.Next();
  EXPECT_TRUE(table.Lookup("Name", "Nobody", "ID").IsNull());
  EXPECT_EQ(table.FieldByName("ID").AsInteger(), 2);
  EXPECT_EQ(table.Lookup("Name", "Jose", "Qty").AsInteger(), 2);
  EXPECT_EQ(table.FieldByName("ID").AsInteger(), 2);
  EXPECT_TRUE(table.Locate("Name", "JOSE", db::loCaseInsensitive));
  EXPECT_EQ(table.FieldByName("ID").AsInteger(), 3);

  table.SetFilter("Qty > 1");
  table.First();
  EXPECT_TRUE(table.FindNext());
  EXPECT_EQ(table.FieldByName("ID").AsInteger(), 3);
  EXPECT_FALSE(table.Filtered());
  EXPECT_EQ(table.RecordCount(), 3);
}

// A filter text the engine refuses changes nothing: the dataset keeps the filter it shows and
// says so, and turning filtering on with such a text leaves it off, every time it is tried.
TEST_F(TableTest, ARefusedFilterTextLeavesTheShownFilterInPlace) {
  table.Open();
  Add(1, "Joana", 3);
  Add(2, "Bia", 1);
  Add(3, "Jose", 2);
  auto ids = [&] {
    std::vector<int> out;
    for (table.First(); !table.Eof(); table.Next())
      out.push_back(table.FieldByName("ID").AsInteger());
    return out;
  };
  table.SetFilter("Qty > 1");
  table.SetFilteredValue(true);
  ASSERT_EQ(ids(), (std::vector<int>{1, 3}));

  for (const char* refused : {"Qty = ", "((Qty > 1)", "Name = 'Jo"}) {
    SCOPED_TRACE(refused);
    EXPECT_THROW(table.SetFilter(refused), EQorException);
    EXPECT_EQ(table.Filter(), "Qty > 1");
    EXPECT_TRUE(table.Filtered());
    EXPECT_EQ(ids(), (std::vector<int>{1, 3}));
  }

  // Unfiltered, a text is kept unread; turning filtering on with a refused one fails each time.
  table.SetFilteredValue(false);
  table.SetFilter("Qty = ");
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_THROW(table.SetFilteredValue(true), EQorException);
    EXPECT_FALSE(table.Filtered());
    EXPECT_EQ(ids(), (std::vector<int>{1, 2, 3}));
  }
  table.SetFilter("Qty < 3");
  table.SetFilteredValue(true);
  EXPECT_EQ(ids(), (std::vector<int>{2, 3}));
}

// A dataset opened filtered filters as one switched to filtering while open: by its record
// handler alone when it has no filter text, by both when it has both.
TEST_F(TableTest, ADatasetOpenedFilteredAppliesItsRecordHandler) {
  table.Open();
  for (int id = 1; id <= 4; ++id) Add(id, "P", id);
  table.Close();
  auto ids = [&] {
    std::vector<int> out;
    for (table.First(); !table.Eof(); table.Next())
      out.push_back(table.FieldByName("ID").AsInteger());
    return out;
  };
  table.SetOnFilterRecordValue(
      [](db::TDataSet& ds, bool& accept) { accept = ds.FieldByName("ID").AsInteger() != 2; });
  table.SetFilteredValue(true);
  struct Case {
    const char* filter;
    std::vector<int> ids;
  } cases[] = {{"", {1, 3, 4}}, {"Qty < 4", {1, 3}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    table.SetFilter(c.filter);
    ASSERT_NO_THROW(table.Open());
    EXPECT_EQ(ids(), c.ids);
    EXPECT_EQ(table.RecordCount(), static_cast<int>(c.ids.size()));
    EXPECT_FALSE(table.Locate("ID", 2, 0));
    table.Close();
  }
  table.SetFilteredValue(false);
  table.Open();
  EXPECT_EQ(ids(), (std::vector<int>{1, 2, 3, 4}));
}

TEST_F(TableTest, WideTextCalculatedFieldOverAMillionBuffersLeavesNoMemory) {
  db::TIntegerField id;
  id.SetFieldName("ID");
  id.SetDataSet(&table);
  db::TWideStringField label(16);
  label.SetFieldName("Label");
  label.SetFieldKind(db::TFieldKind::fkCalculated);
  label.SetDataSet(&table);
  table.OnCalcFields = [](db::TDataSet& d) {
    d.FieldByName("Label").SetAsString("Nº " + std::to_string(d.FieldByName("ID").AsInteger()));
  };
  table.Open();
  for (int i = 1; i <= 10; ++i) {
    table.Append();
    table.FieldByName("ID").SetAsInteger(i);
    table.Post();
  }
  const int64_t before = EngineMemoryManager().TotalMemAllocated();
  int buffers = 0;
  while (buffers < 1000000) {
    for (table.First(); !table.Eof(); table.Next()) ++buffers;
    table.Refresh();  // the window's buffers are read again
  }
  table.First();
  EXPECT_EQ(table.FieldByName("Label").AsString(), "Nº 1");
  EXPECT_EQ(EngineMemoryManager().TotalMemAllocated(), before);
}

}  // namespace

namespace {

TEST_F(TableTest, KeysAndRangesOnADescendingCaseInsensitiveIndex) {
  table.Open();
  const char* people[] = {"Ana", "bruno", "Carla", "davi", "Eva"};
  for (int i = 0; i < 5; ++i) Add(i + 1, people[i], i * 10);
  table.SetIndexName("ByName");
  EXPECT_EQ(Names(), (std::vector<std::string>{"Eva", "davi", "Carla", "bruno", "Ana"}));
  EXPECT_TRUE(table.FindKey({"CARLA"}));
  EXPECT_EQ(table.FieldByName("ID").AsInteger(), 3);
  EXPECT_FALSE(table.FindKey({"Zeca"}));
  EXPECT_EQ(table.FieldByName("ID").AsInteger(), 3);
  table.FindNearest({"Bz"});  // descending: the first at or after "Bz" is "bruno"
  EXPECT_EQ(table.FieldByName("Name").AsString(), "bruno");
  table.FindNearest({"A"});  // nothing at or after it: the last record
  EXPECT_EQ(table.FieldByName("Name").AsString(), "Ana");

  table.SetRange({"DAVI"}, {"bruno"});
  EXPECT_EQ(Names(), (std::vector<std::string>{"davi", "Carla", "bruno"}));
  EXPECT_EQ(table.RecordCount(), 3);
  table.CancelRange();
  EXPECT_EQ(Names().size(), 5u);

  table.SetIndexName("");
  EXPECT_THROW(table.FindKey({1}), db::EDatabaseError);
}

// A range end left without a value is open: the range runs to that end of the index, whichever
// way the index runs and wherever it puts the nulls.
TEST_F(TableTest, ARangeEndLeftWithoutAValueIsOpen) {
  table.AddIndex("ByNameUp", "Name", 0);
  table.Open();
  const char* people[] = {"Ana", "bruno", "Carla", "davi", "Eva"};
  for (int i = 0; i < 5; ++i) Add(i + 1, people[i], i * 10);
  table.Append();
  table.FieldByName("ID").SetAsInteger(6);
  table.Post();  // no name
  struct Case {
    const char* index;
    const char* start;  // nullptr: not given
    const char* end;
    std::vector<std::string> names;
  } cases[] = {
      {"ByName", nullptr, "Carla", {"Eva", "davi", "Carla"}},
      {"ByName", "Carla", nullptr, {"Carla", "bruno", "Ana", ""}},
      {"ByNameUp", nullptr, "Carla", {"", "Ana", "bruno", "Carla"}},
      {"ByNameUp", "Carla", nullptr, {"Carla", "davi", "Eva"}},
      {"ByNameUp", nullptr, nullptr, {"", "Ana", "bruno", "Carla", "davi", "Eva"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.index) + " " + (c.start ? c.start : "-") + ".." +
                 (c.end ? c.end : "-"));
    table.SetIndexName(c.index);
    table.SetRangeStart();
    if (c.start) table.FieldByName("Name").SetAsString(c.start);
    table.SetRangeEnd();
    if (c.end) table.FieldByName("Name").SetAsString(c.end);
    table.ApplyRange();
    EXPECT_EQ(Names(), c.names);
    EXPECT_EQ(table.RecordCount(), static_cast<int>(c.names.size()));
    table.CancelRange();
  }
  // SetRange with no values for an end leaves that end open too.
  table.SetIndexName("ByName");
  table.SetRange({}, {"Carla"});
  EXPECT_EQ(Names(), (std::vector<std::string>{"Eva", "davi", "Carla"}));
  table.SetIndexName("ByNameUp");
  table.SetRange({"Carla"}, {});
  EXPECT_EQ(Names(), (std::vector<std::string>{"Carla", "davi", "Eva"}));
  table.SetRange({rtl::Variant::Null()}, {rtl::Variant::Null()});  // a null given is a bound
  EXPECT_EQ(Names(), (std::vector<std::string>{""}));
}

// A key text longer than its field is in no record: searched, ranged or followed from a master,
// it never stands for the records of its first characters, in either direction of the index.
TEST_F(TableTest, AKeyLongerThanItsFieldIsNoRecordOfItsFirstCharacters) {
  TQorTable shortKeys;
  shortKeys.SetDatabaseName("MEMORY");
  shortKeys.SetTableName("S_" + name);
  shortKeys.AdvFieldDefs().Add("ID", aftInteger, 0, true);
  shortKeys.AdvFieldDefs().Add("Code", aftString, 4);
  shortKeys.AdvFieldDefs().Add("Part", aftInteger);
  shortKeys.AdvIndexDefs().Add("PK", "ID", db::ixPrimary);
  shortKeys.AdvIndexDefs().Add("Up", "Code;Part", 0);
  shortKeys.AdvIndexDefs().Add("Down", "Code;Part", db::ixDescending);
  shortKeys.CreateTable();
  shortKeys.Open();
  for (auto [id, code, part] :
       {std::tuple{1, "Ana", 1}, {2, "Conc", 1}, {3, "Conc", 2}, {4, "Cond", 1}, {5, "Zeca", 1}}) {
    shortKeys.Append();
    shortKeys.FieldByName("ID").SetAsInteger(id);
    shortKeys.FieldByName("Code").SetAsString(code);
    shortKeys.FieldByName("Part").SetAsInteger(part);
    shortKeys.Post();
  }
  auto ids = [&] {
    std::vector<int> out;
    for (shortKeys.First(); !shortKeys.Eof(); shortKeys.Next())
      out.push_back(shortKeys.FieldByName("ID").AsInteger());
    return out;
  };
  const char* longCode = "Conceição";
  for (const char* index : {"Up", "Down"}) {
    SCOPED_TRACE(index);
    shortKeys.SetIndexName(index);
    shortKeys.Last();
    const int last = shortKeys.FieldByName("ID").AsInteger();
    EXPECT_FALSE(shortKeys.FindKey({longCode}));
    EXPECT_FALSE(shortKeys.FindKey({longCode, 1}));
    EXPECT_EQ(shortKeys.FieldByName("ID").AsInteger(), last);
    EXPECT_TRUE(shortKeys.FindKey({"Conc", 2}));
    EXPECT_EQ(shortKeys.FieldByName("ID").AsInteger(), 3);
  }
  struct Case {
    const char* index;
    std::vector<rtl::Variant> start, end;
    std::vector<int> ids;  // the range; for no end, the record FindNearest(start) finds
  } cases[] = {
      {"Up", {longCode}, {}, {4}},
      {"Up", {longCode, 1}, {}, {4}},
      {"Up", {longCode}, {"Zeca"}, {4, 5}},
      {"Up", {"Ana"}, {longCode}, {1, 2, 3}},
      {"Up", {longCode, 9}, {longCode, 0}, {}},
      {"Down", {longCode}, {}, {3}},
      {"Down", {"Zeca"}, {longCode}, {5, 4}},
      {"Down", {longCode}, {"Ana"}, {3, 2, 1}},
      {"Down", {longCode}, {longCode}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.index << " case " << (&c - cases));
    shortKeys.SetIndexName(c.index);
    if (c.end.empty()) {
      shortKeys.FindNearest(c.start);
      EXPECT_EQ(shortKeys.FieldByName("ID").AsInteger(), c.ids.front());
      continue;
    }
    shortKeys.SetRange(c.start, c.end);
    EXPECT_EQ(ids(), c.ids);
    shortKeys.CancelRange();
  }

  // A master whose value is longer than the detail's key shows no detail.
  table.Open();
  Add(1, longCode, 0);
  Add(2, "Conc", 0);
  db::TDataSource masterSource;
  masterSource.SetDataSet(&table);
  shortKeys.Close();
  shortKeys.SetIndexName("Up");
  shortKeys.SetMasterSource(&masterSource);
  shortKeys.SetMasterFields("Name");
  table.SetIndexName("PK");
  for (auto [master, details] : {std::pair{1, std::vector<int>{}}, {2, {2, 3}}, {1, {}}}) {
    SCOPED_TRACE(master);
    ASSERT_TRUE(table.FindKey({master}));
    if (!shortKeys.Active()) shortKeys.Open();
    EXPECT_EQ(ids(), details);
  }
  shortKeys.Close();
  shortKeys.SetMasterSource(nullptr);
  shortKeys.DeleteTable();
}

TEST_F(TableTest, EditedKeysPostCancelAndSearch) {
  table.Open();
  const char* people[] = {"Ana", "bruno", "Carla", "davi", "Eva"};
  for (int i = 0; i < 5; ++i) Add(i + 1, people[i], i * 10);
  table.SetIndexName("ByName");
  // The key header is only reachable while a key is edited.
  EXPECT_THROW(table.KeyExclusive(), db::EDatabaseError);
  EXPECT_THROW(table.SetKeyFieldCount(1), db::EDatabaseError);

  table.SetKey();
  EXPECT_EQ(table.State(), db::TDataSetState::dsSetKey);
  EXPECT_FALSE(table.Modified());
  table.FieldByName("Name").SetAsString("CARLA");
  EXPECT_TRUE(table.Modified());
  EXPECT_EQ(table.KeyFieldCount(), 0);
  EXPECT_FALSE(table.KeyExclusive());
  // Only the current index's fields take key values.
  EXPECT_THROW(table.FieldByName("Qty").SetAsInteger(1), EQorException);
  EXPECT_TRUE(table.GotoKey());  // posts the key first
  EXPECT_EQ(table.State(), db::TDataSetState::dsBrowse);
  EXPECT_EQ(table.FieldByName("ID").AsInteger(), 3);

  // EditKey shows the posted key; a cancelled change puts it back.
  table.First();
  table.EditKey();
  EXPECT_EQ(table.FieldByName("Name").AsString(), "CARLA");
  EXPECT_TRUE(table.Modified());
  table.FieldByName("Name").SetAsString("Zeca");
  table.Cancel();
  EXPECT_EQ(table.State(), db::TDataSetState::dsBrowse);
  EXPECT_EQ(table.FieldByName("Name").AsString(), "Eva");
  EXPECT_TRUE(table.GotoKey());
  EXPECT_EQ(table.FieldByName("ID").AsInteger(), 3);
  // SetKey clears; a move posts the key being edited.
  table.SetKey();
  EXPECT_TRUE(table.FieldByName("Name").IsNull());
  table.FieldByName("Name").SetAsString("Zeca");
  table.First();
  EXPECT_EQ(table.State(), db::TDataSetState::dsBrowse);
  EXPECT_FALSE(table.GotoKey());

  // GotoNearest on the descending index, with and without KeyExclusive.
  struct Case {
    const char* key;
    bool exclusive;
    const char* expected;
  } cases[] = {{"Carla", false, "Carla"}, {"carla", true, "bruno"}, {"Dz", false, "davi"},
               {"Dz", true, "davi"},      {"ANA", true, "Ana"},     {"Zz", false, "Eva"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + (c.exclusive ? " exclusive" : ""));
    table.SetKey();
    table.FieldByName("Name").SetAsString(c.key);
    table.SetKeyExclusive(c.exclusive);
    EXPECT_EQ(table.KeyExclusive(), c.exclusive);
    table.GotoNearest();
    EXPECT_EQ(table.FieldByName("Name").AsString(), c.expected);
  }

  // Range ends edited one by one; exclusive ends leave their own key out.
  table.SetRangeStart();
  table.FieldByName("Name").SetAsString("DAVI");
  table.SetKeyExclusive(true);
  table.SetRangeEnd();
  table.FieldByName("Name").SetAsString("bruno");
  table.ApplyRange();
  EXPECT_EQ(Names(), (std::vector<std::string>{"Carla", "bruno"}));
  table.EditRangeStart();
  table.SetKeyExclusive(false);
  table.Post();
  table.ApplyRange();
  EXPECT_EQ(Names(), (std::vector<std::string>{"davi", "Carla", "bruno"}));
  table.EditRangeEnd();
  table.SetKeyExclusive(true);
  table.Cancel();  // the change is dropped: the range stays
  table.ApplyRange();
  EXPECT_EQ(Names(), (std::vector<std::string>{"davi", "Carla", "bruno"}));
  table.CancelRange();

  // KeyFieldCount: only the leading fields of a two-field index count.
  table.AddIndex("ByQtyName", "Qty;Name", 0);
  table.SetIndexName("ByQtyName");
  table.SetKey();
  table.FieldByName("Qty").SetAsInteger(20);
  table.FieldByName("Name").SetAsString("nobody");
  EXPECT_FALSE(table.GotoKey());
  table.EditKey();
  table.SetKeyFieldCount(1);
  EXPECT_EQ(table.KeyFieldCount(), 1);
  EXPECT_TRUE(table.GotoKey());
  EXPECT_EQ(table.FieldByName("ID").AsInteger(), 3);
}

TEST_F(TableTest, DetailFollowsItsMasterByTheLinkedField) {
  TQorTable detail;
  detail.SetDatabaseName("MEMORY");
  detail.SetTableName("D_" + name);
  detail.AdvFieldDefs().Add("ID", aftInteger, 0, true);
  detail.AdvFieldDefs().Add("Owner", aftString, 20);
  detail.AdvIndexDefs().Add("PK", "ID", db::ixPrimary);
  detail.AdvIndexDefs().Add("ByOwner", "Owner", 0);
  detail.CreateTable();
  table.Open();
  Add(1, "Ana", 0);
  Add(2, "Bia", 0);
  Add(3, "Caio", 0);
  detail.Open();
  for (auto [id, owner] : {std::pair{1, "Ana"}, {2, "Bia"}, {3, "Ana"}, {4, "Bia"}, {5, "Ana"}}) {
    detail.Append();
    detail.FieldByName("ID").SetAsInteger(id);
    detail.FieldByName("Owner").SetAsString(owner);
    detail.Post();
  }
  detail.Close();
  auto ids = [&] {
    std::vector<int> out;
    for (detail.First(); !detail.Eof(); detail.Next())
      out.push_back(detail.FieldByName("ID").AsInteger());
    return out;
  };

  db::TDataSource masterSource;
  masterSource.SetDataSet(&table);
  db::TDataSource detailSource;
  detailSource.SetDataSet(&detail);
  EXPECT_THROW(detail.SetMasterSource(&detailSource), db::EDatabaseError);
  detail.SetIndexFieldNames("Owner");
  detail.SetMasterSource(&masterSource);
  detail.SetMasterFields("Name");
  table.SetIndexName("PK");
  table.First();
  detail.Open();  // opens inside the master's current record
  EXPECT_EQ(ids(), (std::vector<int>{1, 3, 5}));
  struct Step {
    int masterId;
    std::vector<int> details;
  } steps[] = {{2, {2, 4}}, {3, {}}, {1, {1, 3, 5}}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.masterId);
    ASSERT_TRUE(table.FindKey({step.masterId}));
    EXPECT_EQ(ids(), step.details);
  }
  // A new detail record takes the master's value and stays in view.
  table.Last();
  detail.Append();
  EXPECT_EQ(detail.FieldByName("Owner").AsString(), "Caio");
  detail.FieldByName("ID").SetAsInteger(6);
  detail.Post();
  EXPECT_EQ(ids(), (std::vector<int>{6}));
  // Another order keeps the link; a closed master lifts it.
  detail.SetIndexName("ByOwner");
  EXPECT_EQ(ids(), (std::vector<int>{6}));
  table.Close();
  EXPECT_EQ(ids(), (std::vector<int>{1, 3, 5, 2, 4, 6}));  // by owner
  detail.Close();
  detail.SetMasterSource(nullptr);
  detail.DeleteTable();
}

TEST_F(TableTest, IndexFieldNamesChooseAnIndexByItsLeadingFields) {
  table.AddIndex("ByQtyName", "Qty;Name", 0);
  // Chosen while closed, applied when the table opens.
  table.SetIndexFieldNames("Qty");
  EXPECT_EQ(table.IndexName(), "");
  table.Open();
  Add(1, "Ana", 30);
  Add(2, "Bia", 10);
  Add(3, "Caio", 20);
  EXPECT_EQ(Names(), (std::vector<std::string>{"Bia", "Caio", "Ana"}));
  EXPECT_TRUE(table.FindKey({20}));
  EXPECT_EQ(table.FieldByName("ID").AsInteger(), 3);

  struct Case {
    const char* fields;
    bool found;
    std::vector<std::string> order;
  } cases[] = {
      {"ID", true, {"Ana", "Bia", "Caio"}},
      {"qty , NAME", true, {"Bia", "Caio", "Ana"}},
      {"Name", false, {}},  // only a descending index has it
      {"Name;Qty", false, {}},
      {"Nobody", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields);
    table.SetIndexFieldNames("ID");
    if (!c.found) {
      EXPECT_THROW(table.SetIndexFieldNames(c.fields), db::EDatabaseError);
      EXPECT_EQ(table.IndexFieldNames(), "ID");
      EXPECT_EQ(Names(), (std::vector<std::string>{"Ana", "Bia", "Caio"}));
      continue;
    }
    table.SetIndexFieldNames(c.fields);
    EXPECT_EQ(table.IndexFieldNames(), c.fields);
    EXPECT_EQ(Names(), c.order);
  }
  // A range is lifted by a new choice; IndexName takes the choice back to a name.
  table.SetIndexFieldNames("Qty");
  table.SetRange({10}, {20});
  EXPECT_EQ(table.RecordCount(), 2);
  table.SetIndexFieldNames("ID");
  EXPECT_EQ(table.RecordCount(), 3);
  table.SetIndexName("ByName");
  EXPECT_EQ(table.IndexFieldNames(), "");
  EXPECT_EQ(table.IndexName(), "ByName");
  EXPECT_EQ(Names(), (std::vector<std::string>{"Caio", "Bia", "Ana"}));
}

}  // namespace

namespace {

TEST_F(TableTest, MaintenanceRefusalsAndDefinitionErrors) {
  struct Case {
    const char* what;
    std::function<void(TQorAdvFieldDefs&)> change;
    int32_t code;
  } cases[] = {
      {"nameless column", [](TQorAdvFieldDefs& f) { f.Add("", aftInteger); }, 30499},
      {"string of size 0", [](TQorAdvFieldDefs& f) { f.Add("S", aftString, 0); }, 30453},
      {"bytes of size -1", [](TQorAdvFieldDefs& f) { f.Add("B", aftBytes, -1); }, 30453},
      {"compressed BLOB mode 0",
       [](TQorAdvFieldDefs& f) { f.Add("D", aftBlob, 0, false, acaZLIB, 0); }, 20257},
      {"compressed BLOB mode 10",
       [](TQorAdvFieldDefs& f) { f.Add("D", aftBlob, 0, false, acaBZIP, 10); }, 20257},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TQorTable other;
    other.SetDatabaseName("MEMORY");
    other.SetTableName(name + "_other");
    other.AdvFieldDefs().Add("ID", aftInteger);
    c.change(other.AdvFieldDefs());
    EXPECT_EQ(CodeOf([&] { other.CreateTable(); }), c.code);
    EXPECT_FALSE(other.Exists());
  }

  EXPECT_EQ(CodeOf([&] { table.AddIndex("", "Qty", 0); }), 20046);
  EXPECT_EQ(CodeOf([&] { table.AddIndex("ByQty", " ; ", 0); }), 20047);
  EXPECT_EQ(CodeOf([&] { table.AddIndex("ByQty", "Nope", 0); }), 20050);
  table.AddIndex("ByQty", "Qty", db::ixDescending);
  table.Open();
  Add(1, "a", 5);
  Add(2, "b", 9);
  table.SetIndexName("ByQty");
  table.First();
  EXPECT_EQ(table.FieldByName("Qty").AsInteger(), 9);
  table.Close();
  table.SetIndexName("");
  table.DeleteIndex("ByQty");
  table.SetIndexName("ByQty");
  EXPECT_ANY_THROW(table.Open());
  table.SetIndexName("");
}

}  // namespace

namespace {

TEST_F(TableTest, RenamesAndDeletingAllIndexesKeepTheRows) {
  table.Open();
  Add(1, "Ana", 7);
  Add(2, "Bia", 9);
  table.Close();

  table.RenameField("Qty", "Amount");
  table.Open();
  EXPECT_EQ(table.FindField("Qty"), nullptr);
  table.Last();
  EXPECT_EQ(table.FieldByName("Amount").AsInteger(), 9);
  // Only a closed table is renamed.
  EXPECT_THROW(table.RenameTable(name + "_R"), db::EDatabaseError);
  EXPECT_THROW(table.RenameField("Amount", "Qty"), db::EDatabaseError);
  table.Close();

  // A failed rename keeps the old name.
  EXPECT_NE(CodeOf([&] { table.RenameTable(name); }), 0);
  EXPECT_EQ(table.TableName(), name);
  table.RenameTable(name + "_R");
  EXPECT_EQ(table.TableName(), name + "_R");
  EXPECT_TRUE(table.Exists());
  table.Open();
  EXPECT_EQ(table.RecordCount(), 2);
  table.Close();
  table.SetTableName(name);
  EXPECT_FALSE(table.Exists());
  table.SetTableName(name + "_R");

  table.DeleteAllIndexes();
  table.Open();
  EXPECT_EQ(table.RecordCount(), 2);
  EXPECT_ANY_THROW(table.SetIndexName("ByName"));
}

TEST(TableBlobDefaults, NewRecordsTakeTheDefaultsOfTheirBlobColumns) {
  TQorTable table;
  table.SetDatabaseName("MEMORY");
  table.SetTableName("BLOB_DEFAULTS");
  table.AdvFieldDefs().Add("ID", aftInteger);
  table.AdvFieldDefs().Add("Note", aftMemo).DefaultValue.SetAsAnsiString("no remarks");
  table.AdvFieldDefs().Add("Plain", aftMemo);
  table.CreateTable();
  table.Open();
  table.Append();
  EXPECT_EQ(table.FieldByName("Note").AsString(), "no remarks");
  EXPECT_TRUE(table.FieldByName("Plain").IsNull());
  table.FieldByName("ID").SetAsInteger(1);
  table.Post();
  table.Append();
  table.FieldByName("ID").SetAsInteger(2);
  table.FieldByName("Note").SetAsString("checked");
  table.Post();
  table.First();
  EXPECT_EQ(table.FieldByName("Note").AsString(), "no remarks");
  table.Next();
  EXPECT_EQ(table.FieldByName("Note").AsString(), "checked");
  table.Close();
  table.DeleteTable();
}

// Money at both ends of its range is found by its text like any other amount: such a row made
// every Locate by text that reached it fail, as its amount could not be written as text.
TEST(TableMoney, LocateByTextReachesAmountsAtTheEndsOfTheRange) {
  TQorTable table;
  table.SetDatabaseName("MEMORY");
  table.SetTableName("MONEY_ENDS");
  table.AdvFieldDefs().Add("ID", aftInteger);
  table.AdvFieldDefs().Add("Amount", aftCurrency);
  table.CreateTable();
  table.Open();
  const int64_t raws[] = {INT64_MAX, INT64_MIN, -9223372036854770000, -1, 50000};
  for (size_t i = 0; i < std::size(raws); ++i) {
    table.Append();
    table.FieldByName("ID").SetAsInteger(int32_t(i) + 1);
    table.FieldByName("Amount").SetAsCurrency(rtl::Currency::FromRaw(raws[i]));
    table.Post();
  }
  const struct {
    const char* key;
    int id;
  } keys[] = {{"922337203685477,5807", 1},
              {"-922337203685477,5808", 2},
              {"-922337203685477", 3},
              {"-0,0001", 4},
              {"5", 5}};
  for (const auto& k : keys) {
    SCOPED_TRACE(k.key);
    table.Last();
    EXPECT_TRUE(table.Locate("Amount", rtl::Variant(std::string(k.key)), {}));
    EXPECT_EQ(table.FieldByName("ID").AsInteger(), k.id);
  }
  EXPECT_FALSE(table.Locate("Amount", rtl::Variant(std::string("1")), {}));
  table.Close();
  table.DeleteTable();
}

// An in-memory or temporary table that another component has open is not emptied under it, as
// a file's table is not: that component's records, memo values and insertion stay whole, and
// once it closes the table empties.
TEST(TableEmpty, ATableOpenElsewhereIsNotEmptiedUnderIt) {
  for (const bool temporary : {false, true}) {
    SCOPED_TRACE(temporary ? "TEMP" : "MEMORY");
    auto make = [&](TQorTable& t) {
      if (temporary)
        t.SetTemporary(true);
      else
        t.SetDatabaseName("MEMORY");
      t.SetTableName("EMPTY_OPEN_ELSEWHERE");
    };
    TQorTable reader;
    make(reader);
    reader.AdvFieldDefs().Add("ID", aftInteger, 0, true);
    reader.AdvFieldDefs().Add("Note", aftMemo);
    reader.CreateTable();
    reader.Open();
    const std::string note(5000, 'n');
    for (int id = 1; id <= 3; ++id) {
      reader.Append();
      reader.FieldByName("ID").SetAsInteger(id);
      reader.FieldByName("Note").SetAsString(note);
      reader.Post();
    }
    reader.First();
    TQorTable other;
    make(other);
    EXPECT_EQ(CodeOf([&] { other.EmptyTable(); }), 20242);
    EXPECT_EQ(reader.FieldByName("Note").AsString(), note);
    reader.Append();
    reader.FieldByName("ID").SetAsInteger(4);
    reader.FieldByName("Note").SetAsString(note);
    EXPECT_EQ(CodeOf([&] { other.EmptyTable(); }), 20242);
    reader.Post();
    std::vector<int> ids;
    for (reader.First(); !reader.Eof(); reader.Next()) {
      ids.push_back(reader.FieldByName("ID").AsInteger());
      EXPECT_EQ(reader.FieldByName("Note").AsString(), note);
    }
    EXPECT_EQ(ids, (std::vector<int>{1, 2, 3, 4}));
    reader.Close();

    other.EmptyTable();
    reader.Open();
    EXPECT_EQ(reader.RecordCount(), 0);
    reader.Close();
    reader.DeleteTable();
  }
}

TEST_F(TableTest, TableMaintenanceIsRefusedInsideATransaction) {
  TQorSession& session = DefaultSession();
  TQorDatabase* database = session.OpenDatabase("MEMORY");
  database->StartTransaction();
  EXPECT_EQ(CodeOf([&] { table.DeleteTable(); }), 20183);
  EXPECT_EQ(CodeOf([&] { table.CreateTable(); }), 20182);
  EXPECT_EQ(CodeOf([&] { table.AddIndex("ByQty", "Qty", 0); }), 20175);
  EXPECT_EQ(CodeOf([&] { table.DeleteIndex("ByName"); }), 20177);
  EXPECT_EQ(CodeOf([&] { table.DeleteAllIndexes(); }), 20178);
  EXPECT_EQ(CodeOf([&] { table.RenameField("Qty", "Amount"); }), 20179);
  EXPECT_EQ(CodeOf([&] { table.RenameTable(name + "_R"); }), 20181);
  EXPECT_EQ(table.TableName(), name);
  table.EmptyTable();  // no check of its own
  database->Rollback();
  session.CloseDatabase(database);
  EXPECT_TRUE(table.Exists());
  EXPECT_EQ(table.DBFlags(), 0);
}

}  // namespace

namespace {

// A 5 MB value per compression algorithm written and read back through the table's streams.
class TableBlob : public ::testing::TestWithParam<TQorCompressionAlgorithm> {};

TEST_P(TableBlob, FiveMegabytesRoundTrip) {
  size_t size = 5 * 1024 * 1024;
#ifdef TRELM_ASAN
  // The PPM coder runs about a minute and a half over 5 MB without the sanitizers; with them a
  // smaller value keeps the test inside its time limit.
  if (GetParam() == acaPPM) size = 512 * 1024;
#endif
  std::string big(size, '\0');
  uint32_t x = 12345;
  for (size_t i = 0; i < big.size(); ++i) {
    x = x * 1103515245u + 12345u;
    big[i] = static_cast<char>(i % 3 == 0 ? (x >> 24) : 'a' + (i / 7) % 26);
  }
  {
    const TQorCompressionAlgorithm algorithm = GetParam();
    TQorTable table;
    table.SetDatabaseName("MEMORY");
    table.SetTableName("BLOBS_" + std::to_string(static_cast<int>(algorithm)));
    table.AdvFieldDefs().Add("ID", aftInteger);
    table.AdvFieldDefs().Add("Doc", aftBlob, 0, false, algorithm, algorithm == acaNone ? 0 : 6);
    table.CreateTable();
    table.Open();
    table.Append();
    table.FieldByName("ID").SetAsInteger(1);
    {
      auto stream = table.CreateBlobStream(&table.FieldByName("Doc"), db::TBlobStreamMode::bmWrite);
      stream->WriteBuffer(big.data(), static_cast<int64_t>(big.size()));
    }
    table.Post();
    table.Close();
    table.Open();
    {
      auto stream = table.CreateBlobStream(&table.FieldByName("Doc"), db::TBlobStreamMode::bmRead);
      EXPECT_EQ(stream->GetSize(), static_cast<int64_t>(big.size()));
      EXPECT_TRUE(stream->ReadAll() == big);
    }
    table.Close();
    table.DeleteTable();
  }
}

INSTANTIATE_TEST_SUITE_P(Algorithms, TableBlob,
                         ::testing::Values(acaNone, acaZLIB, acaBZIP, acaPPM));

}  // namespace

namespace {

TEST_F(TableTest, IndexesTheSqlLayerAsksFor) {
  bool created = false;
  EXPECT_EQ(CodeOf([&] { table.IndexExists({"Qty"}, {"ASC"}, {"CASE"}); }), 10514);
  table.Open();
  Add(1, "a", 5);
  Add(2, "b", 9);
  Add(3, "c", 5);
  EXPECT_FALSE(table.IndexExists({"Qty"}, {"DESC"}, {"CASE"}));
  const std::string index = table.FindOrCreateIndex({"Qty"}, {"DESC"}, {"CASE"}, created);
  EXPECT_TRUE(created);
  EXPECT_TRUE(table.IndexExists({"Qty"}, {"DESC"}, {"CASE"}));
  EXPECT_EQ(table.FindOrCreateIndex({"Qty"}, {"DESC"}, {"CASE"}, created), index);
  EXPECT_FALSE(created);
  // The existing primary index serves an ascending ID order.
  EXPECT_TRUE(table.IndexExists({"ID"}, {"ASC"}, {"CASE"}));
}

}  // namespace

namespace {

TEST_F(TableTest, IndexesDeletedUnderAnOpenTable) {
  // Persistent fields with a wide-text calculated one: its area must survive index changes.
  db::TIntegerField id;
  id.SetFieldName("ID");
  id.SetDataSet(&table);
  db::TStringField person(20);
  person.SetFieldName("Name");
  person.SetDataSet(&table);
  db::TWideStringField label(16);
  label.SetFieldName("Label");
  label.SetFieldKind(db::TFieldKind::fkCalculated);
  label.SetDataSet(&table);
  table.OnCalcFields = [](db::TDataSet& d) {
    d.FieldByName("Label").SetAsString("Nº " + d.FieldByName("Name").AsString());
  };
  table.Open();
  const char* people[] = {"Ana", "bruno", "Carla", "davi", "Eva"};
  for (int i = 0; i < 5; ++i) {
    table.Append();
    id.SetAsInteger(i + 1);
    person.SetAsString(people[i]);
    table.Post();
  }
  table.SetIndexName("ByName");
  table.SetRange({"davi"}, {"bruno"});
  ASSERT_EQ(table.RecordCount(), 3);
  table.Next();
  ASSERT_EQ(person.AsString(), "Carla");

  // Adding an index keeps the order, the range and the place.
  table.AddIndex("ByIdDesc", "ID", db::ixDescending);
  EXPECT_EQ(table.IndexName(), "ByName");
  EXPECT_EQ(table.RecordCount(), 3);
  EXPECT_EQ(person.AsString(), "Carla");

  // Another table of another component ordered by the index that goes.
  TQorTable other;
  other.SetDatabaseName("MEMORY");
  other.SetTableName(name);
  other.SetIndexName("ByName");
  other.Open();
  other.First();

  table.DeleteIndex("ByName");
  EXPECT_EQ(table.State(), db::TDataSetState::dsBrowse);
  EXPECT_EQ(table.IndexName(), "");
  EXPECT_EQ(table.IndexFieldCount(), 0);
  EXPECT_EQ(person.AsString(), "Carla");  // the same record, now in natural order
  EXPECT_EQ(table.RecordCount(), 5);      // the range went with its index
  EXPECT_EQ(Names(), (std::vector<std::string>{"Ana", "bruno", "Carla", "davi", "Eva"}));
  EXPECT_THROW(table.FindKey({"Eva"}), db::EDatabaseError);
  EXPECT_EQ(table.DBFlags(), 1u << dbfOpened);

  // The other table is refused until it takes another order, then reads every row.
  EXPECT_ANY_THROW(other.Next());
  other.SetIndexName("ByIdDesc");
  other.First();
  EXPECT_EQ(other.FieldByName("ID").AsInteger(), 5);
  EXPECT_EQ(other.RecordCount(), 5);
  other.Close();

  // A grid's window made after the changes still holds the calculated values.
  db::TDataSource source;
  source.SetDataSet(&table);
  db::TDataLink grid;
  grid.SetBufferCount(10);
  grid.SetDataSource(&source);
  std::vector<std::string> labels;
  for (table.First(); !table.Eof(); table.Next()) labels.push_back(label.AsString());
  EXPECT_EQ(labels,
            (std::vector<std::string>{"Nº Ana", "Nº bruno", "Nº Carla", "Nº davi", "Nº Eva"}));

  // Deleting every index on the open table leaves it in natural order too.
  table.SetIndexName("ByIdDesc");
  table.First();
  EXPECT_EQ(id.AsInteger(), 5);
  table.DeleteAllIndexes();
  EXPECT_EQ(table.IndexName(), "");
  EXPECT_EQ(id.AsInteger(), 5);
  table.First();
  EXPECT_EQ(id.AsInteger(), 1);
  EXPECT_EQ(table.RecordCount(), 5);
  grid.SetDataSource(nullptr);
  table.Close();
  table.SetIndexName("");
  EXPECT_ANY_THROW(table.DeleteIndex("PK"));  // no index is left
}

TEST_F(TableTest, RepairOpensTheClosedTableOnceAndKeepsItsRows) {
  table.Open();
  Add(1, "Ana", 3);
  Add(2, "Bia", 4);
  EXPECT_THROW(table.RepairTable(), db::EDatabaseError);  // only a closed table
  table.Close();
  table.RepairTable();
  EXPECT_EQ(table.DBFlags(), 0);
  EXPECT_EQ(table.Database(), nullptr);
  table.Open();
  EXPECT_EQ(table.RecordCount(), 2);
  table.Last();
  EXPECT_EQ(table.FieldByName("Qty").AsInteger(), 4);
  table.Close();

  TQorTable nameless;
  nameless.SetDatabaseName("MEMORY");
  nameless.SetTableName("  ");
  EXPECT_THROW(nameless.RepairTable(), db::EDatabaseError);
  TQorTable missing;
  missing.SetDatabaseName("MEMORY");
  missing.SetTableName(name + "_missing");
  EXPECT_THROW(missing.RepairTable(), EQorException);
  EXPECT_EQ(missing.DBFlags(), 0);
  EXPECT_FALSE(missing.Exists());
}

// Columns and indexes given the dataset layer's way fill in the advanced definitions, and the
// other way round.
TEST(TableDefinitions, CreateTableFillsWhicheverFormIsMissing) {
  TQorTable table;
  table.SetDatabaseName("MEMORY");
  table.SetTableName("DEFS_FROM_FIELDDEFS");
  table.FieldDefs().Add("ID", db::ftInteger, 0, true);
  table.FieldDefs().Add("Name", db::ftString, 12);
  table.FieldDefs().Add("Key", db::ftGuid, 0);
  table.IndexDefs().Add("PK", "ID", db::ixPrimary);
  table.IndexDefs().Add("ByName", "Name", db::ixCaseInsensitive);
  {
    // A persistent data field that FieldDefs does not name becomes a column too.
    db::TIntegerField extra;
    extra.SetFieldName("Extra");
    extra.SetDataSet(&table);
    table.CreateTable();
  }
  ASSERT_EQ(table.AdvFieldDefs().Count(), 4);
  EXPECT_EQ(table.AdvFieldDefs().Defs(0).DataType, aftInteger);
  EXPECT_TRUE(table.AdvFieldDefs().Defs(0).Required);
  EXPECT_EQ(table.AdvFieldDefs().Defs(1).Size, 12);
  EXPECT_EQ(table.AdvFieldDefs().Defs(2).Size, 38);
  EXPECT_EQ(table.AdvFieldDefs().Defs(3).Name, "Extra");
  ASSERT_EQ(table.AdvIndexDefs().Count(), 2);
  EXPECT_EQ(table.AdvIndexDefs().Defs(1).Options, unsigned{db::ixCaseInsensitive});

  table.Open();
  EXPECT_EQ(table.FieldCount(), 4);
  EXPECT_TRUE(table.FieldByName("ID").Required);
  for (auto [id, person] : {std::pair{1, "bia"}, {2, "Ana"}, {3, "CAIO"}}) {
    table.Append();
    table.FieldByName("ID").SetAsInteger(id);
    table.FieldByName("Name").SetAsString(person);
    table.Post();
  }
  table.SetIndexName("ByName");
  std::vector<int> order;
  for (table.First(); !table.Eof(); table.Next())
    order.push_back(table.FieldByName("ID").AsInteger());
  EXPECT_EQ(order, (std::vector<int>{2, 1, 3}));
  table.Append();
  table.FieldByName("ID").SetAsInteger(2);
  EXPECT_THROW(table.Post(), EQorEngineError);  // the primary key came along
  table.Cancel();
  table.Close();
  table.SetIndexName("");
  table.DeleteTable();

  // Advanced definitions fill FieldDefs and IndexDefs.
  TQorTable adv;
  adv.SetDatabaseName("MEMORY");
  adv.SetTableName("DEFS_FROM_ADVANCED");
  adv.AdvFieldDefs().Add("Code", aftString, 8, true);
  adv.AdvFieldDefs().Add("Stamp", aftGuid);
  adv.AdvIndexDefs().Add("ByCode", "Code", 0, false, "Code", "Code");
  adv.CreateTable();
  ASSERT_EQ(adv.FieldDefs().Count(), 2);
  EXPECT_EQ(adv.FieldDefs().Items(0).DataType, db::ftString);
  EXPECT_EQ(adv.FieldDefs().Items(0).Size, 8);
  EXPECT_TRUE(adv.FieldDefs().Items(0).Required);
  EXPECT_EQ(adv.FieldDefs().Items(1).DataType, db::ftGuid);
  ASSERT_EQ(adv.IndexDefs().Count(), 1);
  EXPECT_EQ(adv.IndexDefs().Items(0).Options, unsigned{db::ixDescending | db::ixCaseInsensitive});
  adv.DeleteTable();

  TQorTable nameless;
  nameless.SetDatabaseName("MEMORY");
  nameless.AdvFieldDefs().Add("ID", aftInteger);
  EXPECT_THROW(nameless.CreateTable(), db::EDatabaseError);
}

// Datasets bound to a database component, and its closing.
class RecordingTable : public TQorTable {
 public:
  RecordingTable(std::string tag, bool query, std::vector<std::string>& log)
      : tag_(std::move(tag)), query_(query), log_(log) {}
  bool IsQuery() const override { return query_; }
  void Disconnect() override {
    log_.push_back(tag_);
    TQorTable::Disconnect();
  }

 private:
  std::string tag_;
  bool query_;
  std::vector<std::string>& log_;
};

TEST(TableDataSets, DatabaseListsItsDatasetsAndClosesQueriesFirst) {
  TQorSession session;
  session.SetSessionName("DataSetList");
  session.KeepConnections = false;  // the last dataset to leave would free the database
  {
    TQorTable maker;
    maker.SetDatabaseName("MEMORY");
    maker.SetTableName("LISTED");
    maker.AdvFieldDefs().Add("ID", aftInteger);
    maker.CreateTable();
  }
  std::vector<std::string> log;
  RecordingTable t1("t1", false, log), q1("q1", true, log), t2("t2", false, log),
      q2("q2", true, log);
  for (RecordingTable* t : {&t1, &q1, &t2, &q2}) {
    t->SetSessionName("DataSetList");
    t->SetDatabaseName("MEMORY");
    t->SetTableName("LISTED");
    t->Open();
  }
  TQorDatabase* database = t1.Database();
  ASSERT_NE(database, nullptr);
  ASSERT_EQ(database->DataSetCount(), 4);
  EXPECT_EQ(database->DataSets(0), &t1);
  EXPECT_EQ(database->DataSets(3), &q2);
  // A dataset closed leaves the list; opened again it joins at the end.
  t1.Close();
  EXPECT_EQ(database->DataSetCount(), 3);
  EXPECT_EQ(database->DataSets(0), &q1);
  t1.Open();
  EXPECT_EQ(database->DataSets(3), &t1);

  database->Close();
  EXPECT_EQ(log, (std::vector<std::string>{"q1", "q2", "t1", "t2"}));
  EXPECT_EQ(database->DataSetCount(), 0);
  for (RecordingTable* t : {&t1, &q1, &t2, &q2}) {
    EXPECT_FALSE(t->Active());
    EXPECT_EQ(t->DBFlags(), 0);
    EXPECT_EQ(t->Database(), nullptr);
  }
  // The database outlived its closing; the session frees it once unused.
  EXPECT_FALSE(database->Connected());
  ASSERT_EQ(session.DatabaseCount(), 1);
  session.DropConnections();
  EXPECT_EQ(session.DatabaseCount(), 0);
  TQorTable dropper;
  dropper.SetDatabaseName("MEMORY");
  dropper.SetTableName("LISTED");
  dropper.DeleteTable();
}

}  // namespace

namespace {

TEST_F(TableTest, DefinitionsAreReadFromTheTableOpenOrClosed) {
  // Closed: FieldDefs and IndexDefs come through a cursor of the table's own.
  table.FieldDefs().Clear();
  table.FieldDefs().Updated = false;
  table.FieldDefs().Update();
  ASSERT_EQ(table.FieldDefs().Count(), 3);
  EXPECT_EQ(table.FieldDefs().Items(1).Name, "Name");
  EXPECT_EQ(table.FieldDefs().Items(1).Size, 20);
  EXPECT_TRUE(table.FieldDefs().Items(0).Required);
  table.AddIndex("ByQty", "Qty", 0);
  table.IndexDefs().Update();
  ASSERT_EQ(table.IndexDefs().Count(), 3);
  EXPECT_EQ(table.IndexDefs().Items(2).Name, "ByQty");
  EXPECT_EQ(table.AdvIndexDefs().Count(), 3);
  EXPECT_EQ(table.RestructureIndexDefs().Count(), 3);
  EXPECT_EQ(table.IndexDefs().Items(1).Options, unsigned{db::ixDescending | db::ixCaseInsensitive});
  EXPECT_EQ(table.DBFlags(), 0);

  // Open: the same from the table's cursor, and again after an index goes.
  table.Open();
  EXPECT_EQ(table.IndexDefs().Count(), 3);
  table.DeleteIndex("ByQty");
  table.AdvIndexDefs().Update();
  EXPECT_EQ(table.IndexDefs().Count(), 2);
  EXPECT_EQ(table.AdvIndexDefs().Find("ByQty"), nullptr);
  table.Close();

  // A table that is not there has nothing to read, and the database is let go.
  TQorTable missing;
  missing.SetDatabaseName("MEMORY");
  missing.SetTableName(name + "_missing");
  EXPECT_THROW(missing.FieldDefs().Update(), EQorException);
  EXPECT_THROW(missing.IndexDefs().Update(), EQorException);
  EXPECT_EQ(missing.DBFlags(), 0);
}

TEST(TableTemporary, TemporaryTablesKeepOnlyTheirIndexConstraintsAndRefuseChanges) {
  TQorTable table;
  table.SetTemporary(true);
  EXPECT_EQ(table.DatabaseName(), "TEMP");
  table.SetTableName("TEMPORARY_RESULT");
  table.AdvFieldDefs().Add("ID", aftInteger, 0, true);
  table.AdvFieldDefs().Add("Note", aftString, 10, true);
  table.AdvIndexDefs().Add("PK", "ID", db::ixPrimary);
  table.CreateTable();
  table.Open();
  table.Append();
  table.FieldByName("ID").SetAsInteger(1);  // Note stays null: no NOT NULL constraint
  table.Post();
  // The primary key's constraint is the only one.
  const TQorConstraintDefs& constraints = table.Handle()->ConstraintDefs;
  ASSERT_EQ(constraints.Count(), 1);
  EXPECT_EQ(constraints.GetDef(0).Name, "C_PK$ID");
  EXPECT_EQ(table.RecordCount(), 1);
  table.First();
  try {
    table.Edit();
    table.FieldByName("Note").SetAsString("x");
    table.Post();
    ADD_FAILURE() << "a temporary table's record was changed";
  } catch (const EQorEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), -9);
  }
  table.Cancel();
  EXPECT_THROW(table.SetTemporary(false), db::EDatabaseError);  // only while closed
  table.Close();
  table.DeleteTable();
}

}  // namespace

namespace {

TEST_F(TableTest, ProjectionReopensOnTheSameCursor) {
  EXPECT_EQ(CodeOf([&] { table.ApplyProjection({"Name"}, {""}); }), 10057);
  EXPECT_EQ(CodeOf([&] { table.SetSQLFilter(nullptr, nullptr, nullptr); }), 10058);
  table.SetIndexName("PK");
  table.Open();
  Add(1, "Ana", 3);
  Add(2, "Bia", 4);
  TQorCursor* cursor = table.Handle();

  // Names the cursor lacks are refused and leave every field as it was.
  EXPECT_EQ(CodeOf([&] { table.ApplyProjection({"ID", "Nope"}, {"", ""}); }), 10323);
  EXPECT_EQ(CodeOf([&] { table.ApplyProjection({"ID"}, {"A", "B"}); }), 10321);
  table.Last();
  EXPECT_EQ(table.FieldByName("Qty").AsInteger(), 4);

  table.ApplyProjection({"Name", "ID"}, {"Person", ""});
  EXPECT_EQ(table.Handle(), cursor);
  EXPECT_EQ(table.DBFlags(), 1u << dbfOpened);
  ASSERT_EQ(table.FieldCount(), 2);
  EXPECT_EQ(table.FindField("Qty"), nullptr);
  std::vector<std::string> people;
  for (table.First(); !table.Eof(); table.Next())
    people.push_back(table.FieldByName("Person").AsString() + "#" +
                     std::to_string(table.FieldByName("ID").AsInteger()));
  EXPECT_EQ(people, (std::vector<std::string>{"Ana#1", "Bia#2"}));

  // Without the current index's column the reopening fails: the table opens again whole.
  EXPECT_EQ(CodeOf([&] { table.ApplyProjection({"Qty"}, {""}); }), 10325);
  EXPECT_TRUE(table.Active());
  EXPECT_EQ(table.FieldCount(), 3);
  table.Last();
  EXPECT_EQ(table.FieldByName("Name").AsString(), "Bia");
  EXPECT_EQ(table.DBFlags(), 1u << dbfOpened);

  // A later opening starts from the whole table again.
  table.ApplyProjection({"ID"}, {""});
  table.Close();
  table.Open();
  EXPECT_EQ(table.FieldCount(), 3);
}

TEST_F(TableTest, IndexFieldsAndTheDatasetsDatabaseNames) {
  table.AddIndex("ByQtyName", "Qty;Name", 0);
  table.SetIndexName("ByQtyName");
  table.Open();
  EXPECT_TRUE(table.Exists());  // asked of the attached database while open
  ASSERT_EQ(table.IndexFieldCount(), 2);
  EXPECT_EQ(&table.IndexFields(0), &table.FieldByName("Qty"));
  EXPECT_EQ(&table.IndexFields(1), &table.FieldByName("Name"));
  EXPECT_THROW(table.IndexFields(2), db::EDatabaseError);
  EXPECT_THROW(table.IndexFields(-1), db::EDatabaseError);
  table.Append();
  table.SetIndexFields(0, table.FieldByName("ID"));  // null into Qty
  table.FieldByName("ID").SetAsInteger(7);
  table.SetIndexFields(0, table.FieldByName("ID"));
  EXPECT_EQ(table.FieldByName("Qty").AsInteger(), 7);
  table.Cancel();

  std::vector<std::string> names;
  table.GetDatabaseNameList(names);
  EXPECT_NE(std::find(names.begin(), names.end(), "MEMORY"), names.end());
  EXPECT_EQ(table.DBSession(), &DefaultSession());
  table.Close();

  // A column without a field object is named in the error.
  db::TIntegerField qty;
  qty.SetFieldName("Qty");
  qty.SetDataSet(&table);
  table.Open();
  EXPECT_EQ(&table.IndexFields(0), &qty);
  try {
    table.IndexFields(1);
    ADD_FAILURE() << "a missing field was given";
  } catch (const db::EDatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("Cannot access index field 'Name'"), std::string::npos);
  }
  table.Close();
  qty.SetDataSet(nullptr);
  table.SetIndexName("");
}

// A database component made before the session its SessionName names stays with the default
// session; the first dataset of that session to need it moves it there.
TEST(TableSessions, DatabaseMadeBeforeItsSessionMovesToIt) {
  const std::string file = ::testing::TempDir() + "late_session_marker_" + std::to_string(getpid());
  { std::ofstream(file) << "x"; }  // the component checks that its file exists
  TQorDatabase database;
  database.SetDatabaseName("MEMORY");
  database.SetDatabaseFileName(file);
  database.SetSessionName("LateSession");
  EXPECT_EQ(database.Session(), &DefaultSession());
  {
    TQorSession late;
    late.SetSessionName("LateSession");
    TQorTable table;
    table.SetSessionName("LateSession");
    table.SetDatabaseName("MEMORY");
    table.SetTableName("LATE_SESSION");
    table.AdvFieldDefs().Add("ID", aftInteger);
    table.CreateTable();
    EXPECT_EQ(database.Session(), &late);
    table.Open();
    EXPECT_EQ(table.Database(), &database);
    EXPECT_EQ(table.DBSession(), &late);
    table.Close();
    table.DeleteTable();
    database.Close();
  }
  std::remove(file.c_str());
}

}  // namespace

namespace {

TEST(TableExists, FalseWithoutADatabaseOrForOneThatCannotOpen) {
  TQorTable table;
  table.SetTableName("ANY");
  EXPECT_FALSE(table.Exists());  // no DatabaseName
  table.SetDatabaseName("NoSuchDatabase");
  EXPECT_FALSE(table.Exists());
  EXPECT_EQ(table.DBFlags(), 0);
  EXPECT_EQ(DefaultSession().FindDatabase("NoSuchDatabase"), nullptr);
  EXPECT_ANY_THROW(table.Open());
  EXPECT_EQ(table.DBFlags(), 0);
}

}  // namespace

namespace {

// A DISTINCT view shows the first record of each group: Locate and Lookup see those only, as a
// walk of the view does, and a search that only hidden records answer leaves the record.
TEST_F(TableTest, SearchesOfADistinctViewFindOnlyTheRecordsItShows) {
  table.Open();
  const char* people[] = {"ana", "Bia", "ANA", "bia", "Caio", "Ana", "Anabela"};
  for (int i = 0; i < 7; ++i) Add(i + 1, people[i], i + 1);
  table.ApplyDistinct({"Name"}, {"ASC"}, {"NO_CASE"});
  std::vector<int> shown;
  for (table.First(); !table.Eof(); table.Next())
    shown.push_back(table.FieldByName("ID").AsInteger());
  ASSERT_EQ(shown.size(), 4u);
  for (int id = 1; id <= 7; ++id) {
    SCOPED_TRACE(id);
    const bool visible = std::find(shown.begin(), shown.end(), id) != shown.end();
    table.Last();
    const int before = table.FieldByName("ID").AsInteger();
    EXPECT_EQ(table.Locate("ID", id, 0), visible);
    EXPECT_EQ(table.FieldByName("ID").AsInteger(), visible ? id : before);
    EXPECT_EQ(table.Lookup("Qty", id, "ID").IsNull(), !visible);
  }
  auto first = [&](const std::function<bool(const std::string&)>& match) {
    for (int id : shown)
      if (match(people[id - 1])) return id;
    return -1;
  };
  const std::string shownAna = people[shown[0] - 1];
  struct Case {
    const char* key;
    unsigned options;
    std::function<bool(const std::string&)> match;
  } cases[] = {
      {"ANA", 0, [](const std::string& n) { return n == "ANA"; }},
      {"Ana", 0, [](const std::string& n) { return n == "Ana"; }},
      {"ana", db::loCaseInsensitive,
       [](const std::string& n) { return rtl::AnsiUpperCase(n) == "ANA"; }},
      {"AN", db::loPartialKey, [](const std::string& n) { return n.rfind("AN", 0) == 0; }},
      {"an", db::loPartialKey, [](const std::string& n) { return n.rfind("an", 0) == 0; }},
      // The first matches are hidden records of the group of "ana"; "Anabela" is shown.
      {"A", db::loPartialKey, [](const std::string& n) { return n.rfind('A', 0) == 0; }},
      {"bIA", db::loCaseInsensitive,
       [](const std::string& n) { return rtl::AnsiUpperCase(n) == "BIA"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.options));
    const int want = first(c.match);
    table.Last();
    const int before = table.FieldByName("ID").AsInteger();
    EXPECT_EQ(table.Locate("Name", c.key, c.options), want != -1);
    EXPECT_EQ(table.FieldByName("ID").AsInteger(), want != -1 ? want : before);
  }
  EXPECT_EQ(table.Lookup("Name", shownAna, "ID").AsInteger(), shown[0]);
}

TEST_F(TableTest, DistinctOnFieldsAndTakenOverByAnotherTable) {
  table.Open();
  Add(1, "ana", 1);
  Add(2, "Bia", 2);
  Add(3, "ANA", 3);
  Add(4, "bia", 4);
  Add(5, "Caio", 5);
  table.ApplyDistinct({"Name"}, {"ASC"}, {"NO_CASE"});
  EXPECT_TRUE(table.IsDistinctApplied());
  EXPECT_FALSE(table.IndexName().empty());
  std::vector<std::string> names = Names();
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(rtl::AnsiUpperCase(names[0]), "ANA");
  EXPECT_EQ(rtl::AnsiUpperCase(names[1]), "BIA");
  EXPECT_EQ(names[2], "Caio");

  TQorTable other;
  other.SetDatabaseName("MEMORY");
  other.SetTableName(name);
  EXPECT_EQ(CodeOf([&] { other.ApplyDistinct(table); }), 10514);
  other.Open();
  other.ApplyDistinct(table);
  EXPECT_TRUE(other.IsDistinctApplied());
  EXPECT_EQ(other.IndexName(), table.IndexName());
  std::vector<std::string> seen;
  for (other.First(); !other.Eof(); other.Next())
    seen.push_back(other.FieldByName("Name").AsString());
  EXPECT_EQ(seen, names);
  other.Close();
}

}  // namespace

namespace {

TEST(TableClosing, ClosingDuringAnInsertDropsItsBlobValues) {
  TQorTable table;
  table.SetDatabaseName("MEMORY");
  table.SetTableName("CLOSE_IN_INSERT");
  table.AdvFieldDefs().Add("ID", aftInteger);
  table.AdvFieldDefs().Add("Doc", aftBlob);
  table.CreateTable();
  table.Open();
  const std::string big(300000, 'z');
  const int64_t before = EngineMemoryManager().TotalMemAllocated();
  for (int round = 0; round < 3; ++round) {
    table.Append();
    table.FieldByName("ID").SetAsInteger(round);
    {
      auto stream = table.CreateBlobStream(&table.FieldByName("Doc"), db::TBlobStreamMode::bmWrite);
      stream->WriteBuffer(big.data(), static_cast<int64_t>(big.size()));
    }
    table.Close();
    table.Open();
  }
  EXPECT_EQ(table.RecordCount(), 0);
  EXPECT_EQ(EngineMemoryManager().TotalMemAllocated(), before);
  table.Close();
  table.DeleteTable();
}

}  // namespace

namespace {

// A write-mode stream drops the value the field held, so opening one is a change even when
// nothing is written: clearing a memo's text or loading an empty file marks the record and the
// field, and a move to another record posts the clearing instead of cancelling it. On a field
// without a value it changes nothing.
TEST(TableBlobStreams, AWriteStreamThatDropsAValueIsAChange) {
  TQorTable table;
  table.SetDatabaseName("MEMORY");
  table.SetTableName("BLOB_DROPPED");
  table.AdvFieldDefs().Add("ID", aftInteger);
  table.AdvFieldDefs().Add("Doc", aftMemo);
  table.CreateTable();
  table.Open();
  db::TField& doc = table.FieldByName("Doc");
  for (int id : {1, 2}) {
    table.Append();
    table.FieldByName("ID").SetAsInteger(id);
    doc.SetAsString("texto " + std::to_string(id));
    table.Post();
  }
  int changes = 0;
  doc.OnChange = [&](db::TField&) { ++changes; };
  const std::function<void()> drops[] = {
      [&] { doc.SetAsString(""); },
      [&] {
        rtl::TMemoryStream empty;
        dynamic_cast<db::TBlobField&>(doc).LoadFromStream(empty);
      },
      [&] { table.CreateBlobStream(&doc, db::TBlobStreamMode::bmWrite); },
  };
  for (const auto& drop : drops) {
    table.First();
    table.Edit();
    doc.SetAsString("valor");
    table.Post();
    changes = 0;
    table.Edit();
    drop();
    EXPECT_TRUE(table.Modified());
    EXPECT_EQ(changes, 1);
    table.Next();  // leaves the edit as a user's move does: posted when modified
    table.First();
    EXPECT_TRUE(doc.IsNull());
    EXPECT_EQ(doc.AsString(), "");
    // The field holds no value now: another empty write is no change.
    table.Edit();
    drop();
    EXPECT_FALSE(table.Modified());
    EXPECT_EQ(changes, 1);
    table.Cancel();
  }
  table.Close();
  table.DeleteTable();
}

// Streams of one BLOB field close one by one: a reader closed beside a writer, or a filter that
// reads the field, leaves the other streams open and usable. A stream the cursor let go (the
// post or cancel of its edit) reads and writes nothing, and goes without harm.
TEST(TableBlobStreams, EachStreamOfAFieldClosesAlone) {
  TQorTable table;
  table.SetDatabaseName("MEMORY");
  table.SetTableName("BLOB_STREAMS_ALONE");
  table.AdvFieldDefs().Add("ID", aftInteger);
  table.AdvFieldDefs().Add("Doc", aftMemo);
  table.CreateTable();
  table.Open();
  db::TField& doc = table.FieldByName("Doc");
  for (const char* value : {"one", "two", "x three"}) {
    table.Append();
    table.FieldByName("ID").SetAsInteger(static_cast<int>(table.RecordCount()) + 1);
    doc.SetAsString(value);
    table.Post();
  }
  const auto open = [&](db::TBlobStreamMode mode) { return table.CreateBlobStream(&doc, mode); };
  const auto stored = [&] { return open(db::TBlobStreamMode::bmRead)->ReadAll(); };

  // A writer and a reader of the same field; the reader goes first.
  table.First();
  table.Edit();
  {
    auto writer = open(db::TBlobStreamMode::bmReadWrite);
    writer->Seek(5, TSeekOrigin::soBeginning);
    writer->WriteText("A");
    {
      auto reader = open(db::TBlobStreamMode::bmRead);
      reader->ReadAll();
    }
    writer->WriteText("B");
    EXPECT_EQ(writer->GetSize(), 7);
    writer->Seek(0, TSeekOrigin::soBeginning);
    EXPECT_EQ(writer->ReadAll(), std::string("one\0\0AB", 7));
  }
  table.Post();
  EXPECT_EQ(stored(), std::string("one\0\0AB", 7));

  // A reader held while a filter reads the field of every record.
  table.First();
  {
    auto reader = open(db::TBlobStreamMode::bmRead);
    table.SetFilter("Doc LIKE 'x%'");
    table.SetFilteredValue(true);
    EXPECT_EQ(table.RecordCount(), 1);
    EXPECT_EQ(reader->ReadAll(), std::string("one\0\0AB", 7));
  }
  table.SetFilteredValue(false);

  // Streams kept past the post or the cancel of their edit.
  for (const bool post : {true, false}) {
    SCOPED_TRACE(post ? "post" : "cancel");
    table.First();
    table.Next();
    table.Edit();
    auto writer = open(db::TBlobStreamMode::bmWrite);
    writer->WriteText(post ? "changed" : "dropped");
    if (post)
      table.Post();
    else
      table.Cancel();
    EXPECT_EQ(writer->Write("late", 4), 0);
    EXPECT_EQ(writer->Read(nullptr, 0), 0);
    EXPECT_EQ(writer->GetSize(), 0);
    EXPECT_THROW(writer->WriteText("late"), rtl::EWriteError);
    writer.reset();
    EXPECT_EQ(stored(), "changed");  // posted, then kept by the cancel
  }
  table.Close();
  table.DeleteTable();
}

}  // namespace

namespace {

// Two tables browse the same rows; one deletes the row the other shows and adds another with
// a value of the same size, which takes the freed slot and storage. The other table's BLOB read
// must not give the new row's value as the deleted row's (nor read freed memory): it reads the
// row again, finds it gone, and refreshes.
TEST(TableBlobStreams, ARowDeletedUnderABrowsingTableNeverShowsAnotherRowsValue) {
  testsupport::ScratchDir dir;
  TQorDatabase database;
  database.SetDatabaseName("STALE_FILE");
  database.SetDatabaseFileName(dir.File("stale.qdb"));
  database.CreateDatabase();
  database.Open();
  const auto value = [](int id, size_t size) {
    std::string v(size, '\0');
    for (size_t i = 0; i < size; ++i) v[i] = static_cast<char>((id * 131 + i * 7 + i / 253) & 0xFF);
    return v;
  };
  for (const char* base : {"MEMORY", "STALE_FILE"}) {
    for (const size_t size : {size_t{300}, size_t{20000}}) {
      SCOPED_TRACE(std::string(base) + ", " + std::to_string(size) + " bytes");
      const auto open = [&](TQorTable& t) {
        t.SetDatabaseName(base);
        t.SetTableName("STALE_BLOBS");
        t.Open();
      };
      const auto write = [&](TQorTable& t, int id) {
        t.Append();
        t.FieldByName("ID").SetAsInteger(id);
        const std::string v = value(id, size);
        t.CreateBlobStream(&t.FieldByName("Doc"), db::TBlobStreamMode::bmWrite)
            ->WriteBuffer(v.data(), static_cast<int64_t>(v.size()));
        t.Post();
      };
      const auto read = [](TQorTable& t) {
        return t.CreateBlobStream(&t.FieldByName("Doc"), db::TBlobStreamMode::bmRead)->ReadAll();
      };
      {
        TQorTable t;
        t.SetDatabaseName(base);
        t.SetTableName("STALE_BLOBS");
        t.AdvFieldDefs().Add("ID", aftInteger);
        t.AdvFieldDefs().Add("Doc", aftBlob);
        t.CreateTable();
        t.Open();
        write(t, 1);
      }
      TQorTable shown, changer;
      open(shown);
      open(changer);
      shown.First();
      changer.First();
      changer.Delete();
      write(changer, 2);
      const std::string got = read(shown);
      EXPECT_NE(got, value(2, size));
      EXPECT_TRUE(got.empty() || got == value(1, size)) << got.size();
      // Read again after the refresh: the row shown and its value agree.
      const int id = shown.FieldByName("ID").AsInteger();
      EXPECT_EQ(read(shown), value(id, size)) << id;
      shown.Close();
      changer.Close();
      changer.DeleteTable();
    }
  }
  database.Close();
}

}  // namespace

namespace {

// The same while the showing table edits the row: its edit buffer still names the row's stored
// value, which the other table's delete (or change) gave back. Reading it must neither read freed
// memory nor give the new row's value; a value the edit wrote itself stays readable.
TEST(TableBlobStreams, ARowDeletedUnderAnEditingTableNeverShowsAnotherRowsValue) {
  testsupport::ScratchDir dir;
  TQorDatabase database;
  database.SetDatabaseName("STALE_EDIT_FILE");
  database.SetDatabaseFileName(dir.File("stale_edit.qdb"));
  database.CreateDatabase();
  database.Open();
  const auto value = [](int id, size_t size) {
    std::string v(size, '\0');
    for (size_t i = 0; i < size; ++i) v[i] = static_cast<char>((id * 131 + i * 7 + i / 253) & 0xFF);
    return v;
  };
  const auto read = [](TQorTable& t) {
    return t.CreateBlobStream(&t.FieldByName("Doc"), db::TBlobStreamMode::bmRead)->ReadAll();
  };
  for (const char* base : {"MEMORY", "STALE_EDIT_FILE"}) {
    for (const size_t size : {size_t{300}, size_t{20000}}) {
      for (const auto& [ownValue, changed] :
           {std::pair{false, false}, {true, false}, {false, true}, {true, true}}) {
        SCOPED_TRACE(std::string(base) + ", " + std::to_string(size) + " bytes" +
                     (ownValue ? ", value written by the edit" : "") +
                     (changed ? ", row changed" : ", row deleted"));
        const auto open = [&](TQorTable& t) {
          t.SetDatabaseName(base);
          t.SetTableName("STALE_EDIT_BLOBS");
          t.Open();
        };
        const auto put = [&](TQorTable& t, const std::string& v) {
          t.CreateBlobStream(&t.FieldByName("Doc"), db::TBlobStreamMode::bmWrite)
              ->WriteBuffer(v.data(), static_cast<int64_t>(v.size()));
        };
        const auto write = [&](TQorTable& t, int id) {
          t.Append();
          t.FieldByName("ID").SetAsInteger(id);
          put(t, value(id, size));
          t.Post();
        };
        {
          TQorTable t;
          t.SetDatabaseName(base);
          t.SetTableName("STALE_EDIT_BLOBS");
          t.AdvFieldDefs().Add("ID", aftInteger);
          t.AdvFieldDefs().Add("Doc", aftBlob);
          t.CreateTable();
          t.Open();
          write(t, 1);
        }
        TQorTable shown, changer;
        open(shown);
        open(changer);
        shown.First();
        shown.Edit();
        if (ownValue) put(shown, value(3, size));
        changer.First();
        if (changed) {
          // The other table changes the row instead: its old value goes the same way.
          changer.Edit();
          put(changer, value(2, size));
          changer.Post();
        } else {
          changer.Delete();
          write(changer, 2);
        }
        std::string got;
        bool refused = false;
        try {
          got = read(shown);
        } catch (const std::exception&) {
          refused = true;
        }
        if (ownValue) {
          EXPECT_FALSE(refused);
          EXPECT_TRUE(got == value(3, size)) << got.size();
        } else {
          EXPECT_FALSE(got == value(2, size)) << "the new row's value";
          EXPECT_TRUE(refused || got.empty() || got == value(1, size)) << got.size();
        }
        if (shown.State() != db::TDataSetState::dsBrowse) shown.Cancel();
        shown.Close();
        changer.Close();
        changer.DeleteTable();
      }
    }
  }
  database.Close();
}

}  // namespace

// A date or time stamp set through a field past either end of the calendar (before 0001-01-01,
// after 9999-12-31) is refused (40002) as SQL refuses it, instead of being stored as a date no
// reader shows (10000-01-01, 00/00/0000); the days at both ends are stored as they are.
TEST(TableFields, DatesPastTheCalendarAreRefused) {
  TQorTable table;
  table.SetDatabaseName("MEMORY");
  table.SetTableName("P_DatesPastTheCalendar");
  table.AdvFieldDefs().Add("ID", aftInteger);
  table.AdvFieldDefs().Add("D", aftDate);
  table.AdvFieldDefs().Add("S", aftTimeStamp);
  table.AdvFieldDefs().Add("W", aftDateTime);
  table.CreateTable();
  table.Open();
  const rtl::TDateTime first = rtl::EncodeDate(1, 1, 1), last = rtl::EncodeDate(9999, 12, 31);
  int id = 0;
  for (const char* column : {"D", "S", "W"}) {
    SCOPED_TRACE(column);
    for (const rtl::TDateTime past : {last + 1, last + 1.5, first - 1, first - 1.5, 1e9, -1e9}) {
      SCOPED_TRACE(past);
      table.Append();
      table.FieldByName("ID").SetAsInteger(++id);
      EXPECT_EQ(CodeOf([&] { table.FieldByName(column).SetAsDateTime(past); }), 40002);
      table.Cancel();
    }
    for (const rtl::TDateTime day : {first, first - 0.5, last, last + 0.5}) {
      table.Append();
      table.FieldByName("ID").SetAsInteger(++id);
      table.FieldByName(column).SetAsDateTime(day);
      table.Post();
      EXPECT_EQ(std::trunc(table.FieldByName(column).AsDateTime()), std::trunc(day));
    }
    // An edited row too.
    table.Edit();
    EXPECT_EQ(CodeOf([&] { table.FieldByName(column).SetAsDateTime(last + 1); }), 40002);
    table.Cancel();
  }
  EXPECT_EQ(table.RecordCount(), 12);
  table.Close();
  table.DeleteTable();
}
