// The index manager over the test engine (temporary indexes per session, their synchronisation,
// renamed columns, failed builds), the record bitmap, the database object and its process list,
// and failures injected into the indexes and the record store: a refused change leaves records,
// indexes, counters and engine memory as they were.
#include <gtest/gtest.h>
#include <set>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <thread>

#include "engine/core/MemoryManager.h"
#include "engine/core/QorErrors.h"
#include "engine/core/Streams.h"
#include "engine/storage/LocalBLOBStream.h"
#include "tests/support/engine/TestEngine.h"

namespace {

using namespace enginetest;

int32_t CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const qor::EQorException& e) {
    return e.NativeError();
  }
  return 0;
}

void Fill(TTestTable& t, const std::vector<std::pair<int64_t, std::string>>& rows) {
  for (const auto& [id, name] : rows) {
    t.Cursor->StartInsert();
    t.Cursor->SetInt(0, id);
    t.Cursor->SetText(1, name);
    ASSERT_TRUE(t.Cursor->Post());
  }
}

// The ids in the cursor's order, first to last.
std::vector<int64_t> Walk(TTestCursor& c) {
  std::vector<int64_t> ids;
  c.InternalFirst();
  while (c.GetRecordBuffer(grmNext) == grrOK) ids.push_back(c.GetInt(0));
  return ids;
}

TEST(IndexManager, TemporaryIndexesBelongToTheirSession) {
  TTestTable t("T", {{"ID", aftInteger, 0}, {"NAME", aftString, 12}});
  Fill(t, {{3, "c"}, {1, "a"}, {2, "b"}});
  TTestCursor& c = *t.Cursor;
  bool created = false;
  const std::string name = c.FindOrCreateIndex({"NAME"}, {"DESC"}, {"CASE"}, created);
  EXPECT_TRUE(created);
  EXPECT_EQ(name.rfind("TEMPORARY_INDEX_", 0), 0u);
  EXPECT_EQ(c.FindOrCreateIndex({"name"}, {"DESC"}, {"CASE"}, created), name);
  EXPECT_FALSE(created);
  EXPECT_TRUE(c.IndexExists({"NAME"}, {"DESC"}, {"CASE"}));
  EXPECT_FALSE(c.IndexExists({"NAME"}, {"ASC"}, {"CASE"}));

  // Another session does not see it and makes its own.
  TTestSession other(1);
  TTestCursor c2(*t.Table, &other);
  c2.Open();
  EXPECT_FALSE(c2.IndexExists({"NAME"}, {"DESC"}, {"CASE"}));
  EXPECT_NE(c2.FindOrCreateIndex({"NAME"}, {"DESC"}, {"CASE"}, created), name);
  EXPECT_TRUE(created);

  c.SetIndexName(name);
  EXPECT_EQ(Walk(c), (std::vector<int64_t>{3, 2, 1}));

  // A change the index did not follow (made past the table object) is caught up by a rollback
  // of the session.
  TQorPageItemID id{};
  std::vector<uint8_t> rec(static_cast<size_t>(t.Table->Records().RecordBufferSize), 0);
  c.StartInsert();
  c.SetInt(0, 9);
  c.SetText(1, "z");
  std::memcpy(rec.data(), c.CurrentRecordBuffer, rec.size());
  t.Table->Records().AddRecord(t.Session.SessionID, rec.data(), id);
  bool changed = false;
  t.Table->IndexManager()->SynchronizeTemporaryIndexes(c, changed);
  t.Table->ApplyChanges(t.Session.SessionID, false);
  EXPECT_TRUE(changed);
  t.Table->IndexManager()->SynchronizeTemporaryIndexes(c, changed);
  EXPECT_FALSE(changed);
  EXPECT_EQ(Walk(c), (std::vector<int64_t>{9, 3, 2, 1}));
  c2.Close();
}

// A synchronisation started while one runs does nothing, and a rebuild that fails leaves the
// guard open for the next one.
TEST(IndexManager, TemporaryIndexSynchronisationIsGuarded) {
  TTestTable t("T", {{"ID", aftInteger, 0}, {"NAME", aftString, 12}});
  Fill(t, {{2, "b"}, {1, "a"}});
  TTestCursor& c = *t.Cursor;
  bool created = false;
  c.SetIndexName(c.FindOrCreateIndex({"ID"}, {"ASC"}, {"CASE"}, created));
  TQorBaseIndexManager& m = *t.Table->IndexManager();
  auto outdate = [&] { m.IndexDefs.GetIndexDef(0).TableState -= 1; };

  int nested = 0;
  bool nestedChanged = true;
  t.Table->IndexFaults.OnRebuild = [&] {
    ++nested;
    m.SynchronizeTemporaryIndexes(c, nestedChanged);
  };
  outdate();
  bool changed = false;
  m.SynchronizeTemporaryIndexes(c, changed);
  t.Table->ApplyChanges(t.Session.SessionID, false);
  EXPECT_TRUE(changed);
  EXPECT_EQ(nested, 1);
  EXPECT_FALSE(nestedChanged);

  t.Table->IndexFaults.OnRebuild = [] {
    throw EQorException(TQorError{40997, TQorErrorKind::IO}, "injected rebuild failure");
  };
  outdate();
  EXPECT_EQ(CodeOf([&] { m.SynchronizeTemporaryIndexes(c, changed); }), 40997);
  t.Table->CancelChanges(t.Session.SessionID, false);
  t.Table->IndexFaults.OnRebuild = nullptr;
  m.SynchronizeTemporaryIndexes(c, changed);
  t.Table->ApplyChanges(t.Session.SessionID, false);
  EXPECT_TRUE(changed);
  EXPECT_EQ(Walk(c), (std::vector<int64_t>{1, 2}));
}

// Two sessions insert from two threads at once: the database's lock serialises them and every
// index holds every record.
TEST(DatabaseData, ConcurrentInsertsAreSerialised) {
  TTestTable t("T", {{"ID", aftAutoInc, 0}, {"K", aftInteger, 0}});
  t.AddIndex("BYK", {"K"});
  TTestSession other(1);
  t.Database->ConnectSession(&other);
  other.SessionID = TQorSessionID{1};
  TTestCursor c2(*t.Table, &other);
  c2.Open();
  auto insert = [&](TTestCursor* c, int64_t base) {
    for (int64_t i = 0; i < 400; ++i) {
      t.Table->Lock();
      c->StartInsert();
      c->SetInt(1, base + i);
      c->Post();
      t.Table->Unlock();
    }
  };
  std::thread a(insert, t.Cursor.get(), 0), b(insert, &c2, 10000);
  a.join();
  b.join();
  EXPECT_EQ(t.Cursor->GetRecordCount(), 800);
  t.Cursor->SetIndexName("BYK");
  const std::vector<int64_t> ids = Walk(*t.Cursor);
  EXPECT_EQ(ids.size(), 800u);
  std::vector<int64_t> sorted = ids;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());  // no id twice
  EXPECT_EQ(sorted.front(), 1);
  EXPECT_EQ(sorted.back(), 800);
  c2.Close();
  t.Database->DisconnectSession(&other);
}

TEST(IndexManager, RenamedFieldsFailedBuildsAndDrops) {
  TTestTable t("T", {{"ID", aftInteger, 0}, {"NAME", aftString, 12}});
  Fill(t, {{1, "a"}, {2, "b"}});
  t.AddIndex("BYNAME", {"name"});
  t.Table->RenameField("Name", "TITLE");
  const TQorIndexDef* def = t.Table->IndexManager()->IndexDefs.GetIndexDefByName("BYNAME");
  ASSERT_NE(def, nullptr);
  EXPECT_EQ(def->GetIndexColumn(0).FieldName, "TITLE");

  // A build that fails leaves no definition and no page behind.
  const int32_t before = t.Table->IndexManager()->IndexDefs.Count();
  const size_t pages = t.Table->Storage().AllocatedCount();
  EXPECT_EQ(CodeOf([&] { t.AddIndex("BAD", {"NOSUCH"}); }), 20043);
  EXPECT_EQ(t.Table->IndexManager()->IndexDefs.Count(), before);
  EXPECT_EQ(t.Table->Storage().AllocatedCount(), pages);
  EXPECT_EQ(CodeOf([&] { t.Table->IndexManager()->OpenIndex(12345); }), 20018);

  t.AddIndex("BYID", {"ID"}, {}, {}, true, true);
  EXPECT_EQ(t.Table->ConstraintManager()->ConstraintDefs.Count(), 1);
  t.Table->DeleteAllIndexes(t.Cursor.get());
  t.Table->ApplyChanges(t.Session.SessionID, false);
  EXPECT_EQ(t.Table->IndexManager()->IndexDefs.Count(), 0);
  EXPECT_EQ(t.Table->ConstraintManager()->ConstraintDefs.Count(), 0);
}

// A failure at every index call of an insert, update and delete, and in the record store: each
// leaves the table, its indexes and engine memory as they were, and the next change works.
// The manager on its own, given a record stored past the table object: when the third index
// raises, the entry leaves each index on its own, the last first, also past an index that
// cannot give it back, and the caller learns whether one still names the record.
TEST(IndexManager, AFailedInsertIsTakenOutOfEachIndexOnItsOwn) {
  TTestTable t("T", {{"ID", aftInteger, 0}, {"NAME", aftString, 12}, {"K", aftInteger, 0}});
  t.AddIndex("BYID", {"ID"});
  const int32_t byName = t.AddIndex("BYNAME", {"NAME"});
  t.AddIndex("BYK", {"K"});
  TTestCursor& c = *t.Cursor;
  for (int i = 0; i < 20; ++i) {
    c.StartInsert();
    c.SetInt(0, i);
    c.SetText(1, "n" + std::to_string(i));
    c.SetInt(2, i % 4);
    ASSERT_TRUE(c.Post());
  }
  auto has = [&](const char* index, int64_t wanted) {
    c.SetIndexName(index);
    const std::vector<int64_t> ids = Walk(c);
    c.SetIndexName("");
    return std::count(ids.begin(), ids.end(), wanted);
  };
  TQorBaseIndexManager& manager = *t.Table->IndexManager();
  TIndexFaults& faults = t.Table->IndexFaults;
  // Calls 1 and 2 enter BYID and BYNAME, 3 (BYK) raises; the give-backs are 4 (BYK, which has
  // no entry), 5 (BYNAME) and 6 (BYID).
  for (const auto& [alsoAt, givenBackWanted, leftInByName] :
       {std::tuple{int64_t{0}, true, 0}, {int64_t{5}, false, 1}}) {
    SCOPED_TRACE("also failing call " + std::to_string(alsoAt));
    const int64_t key = 100 + alsoAt;
    c.StartInsert();
    c.SetInt(0, key);
    c.SetText(1, "new");
    c.SetInt(2, 1);
    TQorPageItemID id{};
    ASSERT_TRUE(t.Table->Records().AddRecord(TQorSessionID{0}, c.CurrentRecordBuffer, id));
    c.CurrentRecordID = id;
    faults.Calls = 0;
    faults.FailAt = 3;
    faults.FailAlsoAt = alsoAt;
    bool givenBack = !givenBackWanted;
    EXPECT_EQ(CodeOf([&] { manager.InsertRecord(c, &givenBack); }), 40998);
    EXPECT_EQ(faults.Calls, 6) << "every index was asked";
    faults.FailAt = faults.FailAlsoAt = 0;
    EXPECT_EQ(givenBack, givenBackWanted);
    EXPECT_EQ(has("BYID", key), 0);
    EXPECT_EQ(has("BYNAME", key), leftInByName);
    EXPECT_EQ(has("BYK", key), 0);
    // Tidy: what is left goes by hand, then the record.
    if (leftInByName > 0) manager.OpenIndex(byName)->DeleteRecord(c);
    ASSERT_TRUE(t.Table->Records().DeleteRecord(TQorSessionID{0}, id));
  }
  EXPECT_EQ(has("BYID", 5), 1);
}

TEST(IndexManager, InjectedFailuresLeaveTheTableAsItWas) {
  TTestTable t("T", {{"ID", aftAutoInc, 0}, {"NAME", aftString, 12}, {"K", aftInteger, 0}});
  t.AddIndex("BYNAME", {"NAME"}, {"DESC"}, {"NO_CASE"});
  t.AddIndex("BYK", {"K"});
  TTestCursor& c = *t.Cursor;
  std::mt19937 rng(46);
  for (int i = 0; i < 300; ++i) {
    c.StartInsert();
    c.SetText(1, "n" + std::to_string(rng() % 1000));
    c.SetInt(2, rng() % 50);
    ASSERT_TRUE(c.Post());
  }
  auto snapshot = [&] {
    std::vector<std::vector<int64_t>> orders;
    for (const char* index : {"", "BYNAME", "BYK"}) {
      c.SetIndexName(index);
      orders.push_back(Walk(c));
    }
    c.SetIndexName("");
    return orders;
  };
  const auto expected = snapshot();
  const int64_t memory = EngineMemoryManager().TotalMemAllocated();
  const std::vector<int64_t> counters = t.Table->GetFieldManager()->LastAutoIncValues();
  TIndexFaults& faults = t.Table->IndexFaults;

  for (int64_t failAt = 1; failAt <= 2; ++failAt) {
    SCOPED_TRACE("insert, index call " + std::to_string(failAt));
    faults.Calls = 0;
    faults.FailAt = failAt;
    c.StartInsert();
    c.SetText(1, "new");
    c.SetInt(2, 7);
    EXPECT_EQ(CodeOf([&] { c.Post(); }), 40998);
    faults.FailAt = 0;
    EXPECT_EQ(t.Table->GetFieldManager()->LastAutoIncValues(), counters);
    EXPECT_EQ(snapshot(), expected);
    EXPECT_EQ(EngineMemoryManager().TotalMemAllocated(), memory);
  }
  t.Table->Records().AddCalls = 0;
  t.Table->Records().FailAddAt = 1;
  c.StartInsert();
  c.SetText(1, "new");
  EXPECT_EQ(CodeOf([&] { c.Post(); }), 40999);
  t.Table->Records().FailAddAt = 0;
  EXPECT_EQ(snapshot(), expected);
  EXPECT_EQ(EngineMemoryManager().TotalMemAllocated(), memory);

  // Update and delete of the 150th record in physical order.
  for (int64_t failAt = 1; failAt <= 4; ++failAt) {
    SCOPED_TRACE("update, index call " + std::to_string(failAt));
    c.SetIndexName("");
    c.SetRecNo(150);
    ASSERT_EQ(c.GetRecordBuffer(grmCurrent), grrOK);
    c.StartEdit();
    c.SetText(1, "changed");
    c.SetInt(2, 99);
    faults.Calls = 0;
    faults.FailAt = failAt;
    EXPECT_EQ(CodeOf([&] { c.PostEdit(); }), 40998);
    faults.FailAt = 0;
    EXPECT_EQ(snapshot(), expected);
  }
  for (int64_t failAt = 1; failAt <= 2; ++failAt) {
    SCOPED_TRACE("delete, index call " + std::to_string(failAt));
    c.SetRecNo(150);
    ASSERT_EQ(c.GetRecordBuffer(grmCurrent), grrOK);
    faults.Calls = 0;
    faults.FailAt = failAt;
    EXPECT_EQ(CodeOf([&] { t.Table->DeleteRecord(c); }), 40998);
    faults.FailAt = 0;
    EXPECT_EQ(snapshot(), expected);
  }
  EXPECT_EQ(EngineMemoryManager().TotalMemAllocated(), memory);

  // Nothing was left half done: the next changes go through and every order follows them.
  c.SetRecNo(150);
  ASSERT_EQ(c.GetRecordBuffer(grmCurrent), grrOK);
  const int64_t gone = c.GetInt(0);
  ASSERT_TRUE(t.Table->DeleteRecord(c));
  c.StartInsert();
  c.SetText(1, "last");
  c.SetInt(2, 1);
  ASSERT_TRUE(c.Post());
  const int64_t added = c.GetInt(0);
  EXPECT_EQ(added, counters[0] + 1);
  const auto after = snapshot();
  for (const auto& order : after) {
    EXPECT_EQ(order.size(), expected[0].size());
    EXPECT_EQ(std::count(order.begin(), order.end(), gone), 0);
    EXPECT_EQ(std::count(order.begin(), order.end(), added), 1);
  }
}

TEST(RecordBitmap, PositionsCountsAndSearch) {
  TTestTable t("T", {{"ID", aftInteger, 0}, {"NAME", aftString, 4}});
  Fill(t, {{0, "a"}, {1, "b"}, {2, "c"}, {3, "d"}, {4, "e"}, {5, "f"}});
  EXPECT_EQ(CodeOf([] { TQorRecordBitmap b(nullptr); }), 10425);
  TQorRecordBitmap b(t.Table);
  EXPECT_EQ(b.TableState, -1);
  EXPECT_TRUE(b.Outdated());
  b.SetSize(t.Table->GetBitmapSize(t.Session.SessionID));
  for (int64_t i : {1, 3, 4}) b.ShowRecord(TVectorRecordManager::IdOf(i));
  EXPECT_EQ(b.GetRecordCount(), 3);
  EXPECT_EQ(b.GetRecNoByRecordID(TVectorRecordManager::IdOf(3)), 2);
  EXPECT_EQ(b.GetRecNoByRecordID(TVectorRecordManager::IdOf(99)), -1);
  EXPECT_EQ(b.GetRecordIDByRecNo(3), TVectorRecordManager::IdOf(4));
  EXPECT_TRUE(b.IsRecordVisible(TVectorRecordManager::IdOf(1)));
  EXPECT_FALSE(b.IsRecordVisible(TVectorRecordManager::IdOf(2)));
  EXPECT_FALSE(b.IsRecordVisible(TVectorRecordManager::IdOf(1000)));
  TQorPageItemID found{};
  ASSERT_TRUE(b.FindRecord(true, true, {}, found));
  EXPECT_EQ(found, TVectorRecordManager::IdOf(1));
  ASSERT_TRUE(b.FindRecord(false, true, TVectorRecordManager::IdOf(1), found));
  EXPECT_EQ(found, TVectorRecordManager::IdOf(3));
  ASSERT_TRUE(b.FindRecord(true, false, {}, found));
  EXPECT_EQ(found, TVectorRecordManager::IdOf(4));
  EXPECT_FALSE(b.FindRecord(false, true, TVectorRecordManager::IdOf(4), found));
  EXPECT_FALSE(b.FindRecord(false, false, TVectorRecordManager::IdOf(1), found));
  // A bit past the end grows the bitmap.
  b.ShowRecord(TVectorRecordManager::IdOf(20));
  EXPECT_EQ(b.Size(), 21);
  // Bits past the end read as clear: hiding a record there neither grows nor changes anything.
  b.HideRecord(TVectorRecordManager::IdOf(40));
  EXPECT_EQ(b.Size(), 21);
  EXPECT_FALSE(b.IsRecordVisible(TVectorRecordManager::IdOf(40)));
  EXPECT_EQ(b.GetRecordCount(), 4);
  ASSERT_TRUE(b.FindRecord(false, false, TVectorRecordManager::IdOf(40), found));
  EXPECT_EQ(found, TVectorRecordManager::IdOf(20));
  b.HideRecord(TVectorRecordManager::IdOf(3));
  EXPECT_EQ(b.GetRecordCount(), 3);
  // An index-based bitmap cannot place a record by its id: it is cleared to be built again.
  b.Active = true;
  b.IndexBased = true;
  b.ShowRecord(TVectorRecordManager::IdOf(2));
  EXPECT_FALSE(b.Active);
  EXPECT_EQ(b.GetRecordCount(), 0);
  b.TableState = t.Table->GetRecordManager()->TableState;
  EXPECT_FALSE(b.Outdated());
}

// A bitmap that starts empty holds only the bits from the first one shown on; whatever order the
// records are shown and hidden in (far ones first, then ones before them, which take the map
// back to its start), every answer is the one of the set of shown records.
TEST(RecordBitmap, AnswersAsTheShownSetWhateverTheOrder) {
  TTestTable t("T", {{"ID", aftInteger, 0}});
  const std::vector<std::vector<int64_t>> orders = {
      {200, 201, 263, 130, 7, 0},  // far first, then each time before the first
      {64, 65, 127, 128},          // from a word's start on
      {300, 299, 301},             // one just before the first
      {5, 250},
      {-3, 190, -191, 191, 63, -63},  // a minus hides
  };
  for (const auto& order : orders) {
    SCOPED_TRACE(::testing::PrintToString(order));
    TQorRecordBitmap b(t.Table);
    std::set<int64_t> shown;
    for (int64_t step : order) {
      const int64_t id = step < 0 ? -step : step;
      if (step < 0) {
        b.HideRecord(TVectorRecordManager::IdOf(id));
        shown.erase(id);
      } else {
        b.ShowRecord(TVectorRecordManager::IdOf(id));
        shown.insert(id);
      }
      ASSERT_EQ(b.GetRecordCount(), int64_t(shown.size()));
      EXPECT_EQ(b.Size(), shown.empty() ? b.Size() : *shown.rbegin() + 1);
      const std::vector<int64_t> list(shown.begin(), shown.end());
      for (size_t r = 0; r < list.size(); ++r)
        EXPECT_EQ(b.GetRecordIDByRecNo(int64_t(r) + 1), TVectorRecordManager::IdOf(list[r]));
      for (int64_t i = 0; i < 320; ++i) {
        const TQorPageItemID rid = TVectorRecordManager::IdOf(i);
        EXPECT_EQ(b.IsRecordVisible(rid), shown.count(i) == 1) << i;
        const int64_t rank = std::distance(shown.begin(), shown.upper_bound(i));
        EXPECT_EQ(b.GetRecNoByRecordID(rid), i < b.Size() ? rank : -1) << i;
        TQorPageItemID found{};
        const auto next = shown.upper_bound(i);
        EXPECT_EQ(b.FindRecord(false, true, rid, found), next != shown.end()) << i;
        if (next != shown.end()) EXPECT_EQ(found, TVectorRecordManager::IdOf(*next)) << i;
        const auto before = shown.lower_bound(i);
        const bool hasBefore = before != shown.begin();
        EXPECT_EQ(b.FindRecord(false, false, rid, found), hasBefore) << i;
        if (hasBefore) EXPECT_EQ(found, TVectorRecordManager::IdOf(*std::prev(before))) << i;
      }
      TQorPageItemID found{};
      EXPECT_EQ(b.FindRecord(true, true, {}, found), !shown.empty());
      if (!shown.empty()) EXPECT_EQ(found, TVectorRecordManager::IdOf(*shown.begin()));
      EXPECT_EQ(b.FindRecord(true, false, {}, found), !shown.empty());
      if (!shown.empty()) EXPECT_EQ(found, TVectorRecordManager::IdOf(*shown.rbegin()));
    }
    // Every bit set keeps the size; a cleared map starts again at the next bit shown.
    const int64_t size = b.Size();
    b.SetAllBits();
    EXPECT_EQ(b.GetRecordCount(), size);
    EXPECT_TRUE(b.IsRecordVisible(TVectorRecordManager::IdOf(0)));
    b.Clear();
    EXPECT_EQ(b.Size(), 0);
    b.ShowRecord(TVectorRecordManager::IdOf(90));
    EXPECT_EQ(b.GetRecNoByRecordID(TVectorRecordManager::IdOf(90)), 1);
    EXPECT_EQ(b.GetRecNoByRecordID(TVectorRecordManager::IdOf(3)), 0);
    EXPECT_EQ(b.Size(), 91);
  }
}

TEST(DatabaseData, ProcessListSessionsAndTables) {
  auto* db = new TTestDatabaseData();
  EXPECT_TRUE(DatabaseObjects().Contains(db));
  TTestSession s(5);
  db->ConnectSession(&s);
  EXPECT_EQ(ToInt(s.SessionID), 0);
  EXPECT_FALSE(db->FreeIfNoSessionsConnected());
  db->AddTableData(std::make_unique<TTestTableData>(db, "Alpha"));
  db->AddTableData(std::make_unique<TTestTableData>(db, "Beta"));
  std::vector<std::string> names;
  db->GetTablesList(names);
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "Beta"}));
  EXPECT_TRUE(db->TableExists("BETA"));
  TTestCursor lower(*db->TableDataAt(1), &s);
  lower.TableName = "beta";
  EXPECT_EQ(db->FindTableData(lower), db->TableDataAt(1));
  lower.TableName = "Gamma";
  EXPECT_EQ(db->FindTableData(lower), nullptr);
  TQorTableData* made = db->FindOrCreateTableData(lower);
  EXPECT_EQ(made->TableName, "Gamma");
  EXPECT_EQ(db->FindOrCreateTableData(lower), made);
  EXPECT_EQ(db->TableDataCount(), 3);
  delete db->TableDataAt(0);  // a table leaves its database's list
  EXPECT_EQ(db->TableDataCount(), 2);
  EXPECT_FALSE(db->TableExists("alpha"));
  db->DisconnectSession(&s);
  EXPECT_TRUE(db->FreeIfNoSessionsConnected());
  EXPECT_FALSE(DatabaseObjects().Contains(db));
}

TEST(LocalBLOBStream, ForwardsAndRefusesWritesWhenReadOnly) {
  auto data = std::make_unique<TQorMemoryStream>();
  data->Write("abcdef", 6);
  data->Seek(0, rtl::TSeekOrigin::soBeginning);
  TQorLocalBLOBStream read(std::move(data), nullptr, bomRead, 2);
  char buf[4] = {};
  EXPECT_EQ(read.Read(buf, 3), 3);
  EXPECT_EQ(std::string(buf), "abc");
  EXPECT_EQ(read.GetSize(), 6);
  EXPECT_EQ(CodeOf([&] { read.Write("x", 1); }), 10115);
  EXPECT_EQ(CodeOf([&] { read.SetSize(1); }), 10116);
  TQorLocalBLOBStream write(std::make_unique<TQorMemoryStream>(), nullptr, bomWrite, 0);
  EXPECT_EQ(write.Write("xyz", 3), 3);
  write.SetSize(2);
  EXPECT_EQ(write.GetSize(), 2);
  EXPECT_EQ(CodeOf([] { TQorLocalBLOBStream s(nullptr, nullptr, bomRead, 0); }), 10003);
}

}  // namespace
