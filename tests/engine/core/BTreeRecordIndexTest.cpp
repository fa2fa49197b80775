#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <numeric>
#include <optional>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/core/BTreeRecordIndex.h"
#include "engine/core/MemoryManager.h"
#include "tests/engine/core/NativeCode.h"
#include "tests/support/engine/TableDoubles.h"

namespace {

using namespace qor;
using namespace tabletest;
using enginetest::CodeOf;
using enum TQorSearchCondition;

constexpr TQorSessionID S0{0};

// A table of an int32 column "n" and a varchar(12) column "s" (or as wide as asked), one index on
// it, the storage behind it and a cursor of session 0 that carries records to the index.
struct TIndexFixture {
  TIndexFixture(uint16_t pageSize, std::vector<TQorIndexColumn> columns, bool unique = false,
                int32_t textSize = 12)
      : table({{"n", aftInteger, 0}, {"s", aftString, textSize}}),
        manager(table, pageSize),
        cursor(&table),
        index(&manager) {
    cursor.Session = &session;
    cursor.TableName = "T";
    cursor.InternalInitFieldDefs();
    def.Name = "IX";
    def.ObjectID = 5;
    def.Unique = unique;
    def.SetColumnCount(static_cast<int32_t>(columns.size()));
    for (size_t i = 0; i < columns.size(); ++i)
      def.GetIndexColumn(static_cast<int32_t>(i)) = columns[i];
  }
  ~TIndexFixture() { cursor.CurrentRecordBuffer = cursor.EditRecordBuffer = nullptr; }

  void Create() { index.CreateIndex(&cursor, def); }
  int32_t Record(std::optional<int32_t> n, std::optional<std::string> s) {
    std::vector<uint8_t> r = table.NewRecord();
    table.Set(r, 0, n ? &*n : nullptr, 4);
    table.Set(r, 1, s ? s->c_str() : nullptr, s ? s->size() + 1 : 0);
    return table.Add(std::move(r));
  }
  void Point(int32_t record) {
    cursor.CurrentRecordBuffer = table.Records[record].data();
    cursor.CurrentRecordID = TRecordTable::IdOf(record);
  }
  int32_t Insert(std::optional<int32_t> n, std::optional<std::string> s) {
    const int32_t r = Record(n, std::move(s));
    Point(r);
    index.InsertRecord(cursor);
    return r;
  }
  void Delete(int32_t record) {
    Point(record);
    index.DeleteRecord(cursor);
    table.Deleted[record] = true;
  }
  void Check() { CheckIndexIntegrity(index, manager.Storage, S0); }
  // Records in index order read through GetRecordBuffer, from the first on or from the last
  // back; with the position cache or by looking each position up again.
  std::vector<int32_t> Scan(bool forward, bool useCache = true) {
    std::vector<int32_t> out;
    std::vector<uint8_t> buffer(static_cast<size_t>(table.Fields.GetMemoryRecordBufferSize()));
    TQorIndexPositionCache cache;
    TQorNavigationInfo nav;
    nav.RecordBuffer = buffer.data();
    nav.GetRecordMode = forward ? grmNext : grmPrior;
    (forward ? nav.FirstPosition : nav.LastPosition) = true;
    for (;;) {
      index.GetRecordBuffer(S0, nav, useCache ? &cache : nullptr, 1);
      if (nav.GetRecordResult != grrOK) break;
      out.push_back(table.IndexOf(nav.RecordID));
    }
    return out;
  }
  // One scan of FindRecord from a restart, as record numbers.
  std::vector<int32_t> Find(bool goForward, const TQorScanSearchCondition* start,
                            const TQorScanSearchCondition* end = nullptr) {
    std::vector<int32_t> out;
    auto info = index.CreateSearchInfo();
    TQorPageItemID id{};
    for (bool restart = true;; restart = false) {
      const uint8_t* current =
          out.empty() ? nullptr : table.Records[static_cast<size_t>(out.back())].data();
      if (!index.FindRecord(S0, restart, goForward, start, end, current, id, info.get())) break;
      out.push_back(table.IndexOf(id));
    }
    index.FreeSearchInfo(info);
    return out;
  }
  // A condition on the key of a record made for it (the record is not in the index).
  std::unique_ptr<TQorScanSearchCondition> Condition(TQorSearchCondition op,
                                                     std::optional<int32_t> n,
                                                     std::optional<std::string> s,
                                                     int32_t fieldCount = 1) {
    const int32_t r = Record(n, std::move(s));
    table.Deleted[r] = true;
    auto c = std::make_unique<TQorScanSearchCondition>(TQorKeyBufferOwner::External);
    c->Condition = op;
    c->KeyRecordBuffer = table.Records[r].data();
    c->KeyRecordBufferSize = static_cast<int32_t>(table.Records[r].size());
    c->KeyFieldCount = fieldCount;
    return c;
  }

  TRecordTable table;
  TIndexManagerDouble manager;
  TFakeSession session;
  TFakeCursor cursor;
  TQorIndexDef def;
  TQorBTreeRecordIndex index;
};

TQorIndexColumn Col(const char* name, bool descending = false, bool caseInsensitive = false,
                    int32_t maxIndexed = 20) {
  return {name, descending, caseInsensitive, maxIndexed};
}

TEST(BTreeRecordIndex, CreateIndexLoadsTheTableThroughALocalCursorAndStoresItsRoot) {
  const int64_t before = EngineMemoryManager().TotalMemAllocated();
  {
    TIndexFixture f(4096, {Col("n")});
    for (int v : {30, 10, 20, 10}) f.Record(v, "x");
    f.table.Deleted[2] = true;  // not read by the build
    f.Create();
    EXPECT_EQ(f.manager.Factory.Made, 1);
    EXPECT_GE(f.def.RootPageNo, 0);
    EXPECT_EQ(f.index.IndexDef()->RootPageNo, f.def.RootPageNo);
    EXPECT_EQ(f.Scan(true), (std::vector<int32_t>{1, 3, 0}));
    EXPECT_EQ(f.Scan(false), (std::vector<int32_t>{0, 3, 1}));
    EXPECT_EQ(f.Scan(true, false), (std::vector<int32_t>{1, 3, 0}));

    // A second index object attaches to the same tree.
    TQorBTreeRecordIndex other(&f.manager);
    other.OpenIndex(f.def);
    EXPECT_EQ(other.GetRecNoByRecordID(S0, TRecordTable::IdOf(0), f.table.Records[0].data()), 3);
  }
  EXPECT_EQ(EngineMemoryManager().TotalMemAllocated(), before);
}

TEST(BTreeRecordIndex, ColumnsThatCannotBeIndexedAreRefusedBeforeATreeIsMade) {
  TRecordTable t({{"n", aftInteger, 0}, {"m", aftMemo, 0}});
  TIndexManagerDouble manager(t, 4096);
  for (auto [column, code] : {std::pair{"m", 20295}, {"missing", 20043}}) {
    TQorIndexDef def;
    def.SetColumnCount(1);
    def.GetIndexColumn(0).FieldName = column;
    TQorBTreeRecordIndex index(&manager);
    EXPECT_EQ(CodeOf([&] { index.CreateIndex(nullptr, def); }), code);
    EXPECT_EQ(CodeOf([&] { index.OpenIndex(def); }), code);
    EXPECT_EQ(def.RootPageNo, -1);
  }
  EXPECT_EQ(manager.Storage.AllocatedCount(), 0u);
}

// Variable byte strings have no order: a new tree on such a column, alone or after another,
// would refuse every entry after its first (30047). It is refused before a page is taken; a
// stored one still opens (so that it can be dropped), and fixed byte strings are indexed.
TEST(BTreeRecordIndex, ANewTreeOnVariableBytesIsRefusedBeforeAPageIsTaken) {
  TRecordTable t({{"n", aftInteger, 0}, {"v", aftVarBytes, 8}, {"b", aftBytes, 8}});
  TIndexManagerDouble manager(t, 4096);
  TFakeSession session;
  TFakeCursor cursor(&t);
  cursor.Session = &session;
  cursor.TableName = "T";
  cursor.InternalInitFieldDefs();
  for (int i = 0; i < 3; ++i) {
    std::vector<uint8_t> r = t.NewRecord();
    const uint8_t bytes[3] = {uint8_t(i), 0, 1};
    t.Set(r, 0, &i, 4);
    t.Set(r, 1, bytes, 3);
    t.Set(r, 2, bytes, 3);
    t.Add(std::move(r));
  }
  for (const std::vector<const char*>& columns :
       {std::vector<const char*>{"v"}, std::vector<const char*>{"n", "v"}}) {
    for (TQorCursor* from :
         {static_cast<TQorCursor*>(nullptr), static_cast<TQorCursor*>(&cursor)}) {
      TQorIndexDef def;
      def.SetColumnCount(static_cast<int32_t>(columns.size()));
      for (size_t i = 0; i < columns.size(); ++i)
        def.GetIndexColumn(static_cast<int32_t>(i)).FieldName = columns[i];
      TQorBTreeRecordIndex index(&manager);
      EXPECT_EQ(CodeOf([&] { index.CreateIndex(from, def); }), 20295) << columns.size();
      EXPECT_EQ(def.RootPageNo, -1);
      EXPECT_EQ(CodeOf([&] { index.OpenIndex(def); }), 0);
    }
  }
  EXPECT_EQ(manager.Storage.AllocatedCount(), 0u);
  TQorIndexDef bytes;
  bytes.SetColumnCount(1);
  bytes.GetIndexColumn(0).FieldName = "b";
  TQorBTreeRecordIndex index(&manager);
  EXPECT_EQ(CodeOf([&] { index.CreateIndex(&cursor, bytes); }), 0);
}

TEST(BTreeRecordIndex, NavigationEndsWithEofAndBofAndAnEmptyIndexGivesError) {
  TIndexFixture f(4096, {Col("n")});
  f.index.CreateIndex(nullptr, f.def);  // made by the system session
  f.manager.Storage.ApplyChanges(TQorSessionID::System);
  std::vector<uint8_t> buffer(64);
  TQorNavigationInfo nav;
  nav.RecordBuffer = buffer.data();
  nav.FirstPosition = true;
  nav.GetRecordMode = grmNext;
  f.index.GetRecordBuffer(S0, nav, nullptr, 0);
  EXPECT_EQ(nav.GetRecordResult, grrError) << "first of an empty index";

  const int32_t a = f.Insert(1, "a"), b = f.Insert(2, "b");
  nav = {};
  nav.RecordBuffer = buffer.data();
  nav.GetRecordMode = grmNext;
  nav.RecordID = TRecordTable::IdOf(b);
  std::memcpy(buffer.data(), f.table.Records[b].data(), f.table.Records[b].size());
  f.index.GetRecordBuffer(S0, nav, nullptr, 0);
  EXPECT_EQ(nav.GetRecordResult, grrEOF);
  EXPECT_TRUE(nav.LastPosition);
  EXPECT_FALSE(nav.FirstPosition);

  nav.LastPosition = false;
  nav.GetRecordMode = grmPrior;
  nav.RecordID = TRecordTable::IdOf(a);
  std::memcpy(buffer.data(), f.table.Records[a].data(), f.table.Records[a].size());
  f.index.GetRecordBuffer(S0, nav, nullptr, 0);
  EXPECT_EQ(nav.GetRecordResult, grrBOF);
  EXPECT_TRUE(nav.FirstPosition);
  EXPECT_EQ(nav.GetRecordMode, grmPrior) << "the mode is given back";

  nav.GetRecordMode = grmCurrent;
  EXPECT_EQ(CodeOf([&] { f.index.GetRecordBuffer(S0, nav, nullptr, 0); }), 20053);
}

TEST(BTreeRecordIndex, WithoutATreeEveryOperationNamesItsPlace) {
  TIndexFixture f(4096, {Col("n")});
  f.index.OpenIndex(f.def);  // RootPageNo -1
  const int32_t r = f.Record(1, "a");
  f.Point(r);
  f.cursor.EditRecordBuffer = f.table.Records[r].data();
  TQorNavigationInfo nav;
  nav.RecordBuffer = f.table.Records[r].data();
  nav.GetRecordMode = grmNext;
  TQorKeyPath path;
  auto cond = f.Condition(scEqual, 1, "a");
  struct Case {
    std::function<void()> call;
    int32_t code;
  } cases[] = {
      {[&] { f.index.DropIndex(S0); }, 20119},
      {[&] { f.index.EmptyIndex(S0); }, 20120},
      {[&] { f.index.GetRecordIDByRecNo(S0, 1); }, 20121},
      {[&] { f.index.GetRecordBuffer(S0, nav, nullptr, 0); }, 20123},
      {[&] { f.index.GetIndexPosition(S0, f.cursor.CurrentRecordID, nav.RecordBuffer, path); },
       20124},
      {[&] { f.index.GetApproxRangeRecordCount(S0, 10, *cond, *cond); }, 20125},
      {[&] { f.index.CanInsertRecord(S0, nav.RecordBuffer); }, 20126},
      {[&] { f.index.InsertRecord(f.cursor); }, 20127},
      {[&] { f.index.GetClosestRecordBuffer(S0, nav, nullptr, 0); }, 20293},
  };
  for (const Case& c : cases) EXPECT_EQ(CodeOf(c.call), c.code);
}

TEST(BTreeRecordIndex, UniqueChecksTreatEqualKeysAndTwoNullsAsDuplicates) {
  TIndexFixture plain(4096, {Col("n")});
  plain.Create();
  plain.Insert(7, "a");
  plain.Insert(7, "b");  // a plain index takes the second 7
  EXPECT_EQ(plain.Scan(true).size(), 2u);
  EXPECT_TRUE(plain.index.CanInsertRecord(S0, plain.table.Records[0].data()));

  TIndexFixture f(128, {Col("s", false, true, 3)}, true);  // keys cut after 3 characters
  f.Create();
  const int32_t abcd = f.Insert(1, "abcd");
  f.Insert(2, std::nullopt);
  struct Case {
    std::optional<std::string> s;
    bool allowed;
  } cases[] = {{"ABCD", false}, {"abce", true}, {"abc", true}, {std::nullopt, false}, {"x", true}};
  for (const Case& c : cases) {
    const int32_t r = f.Record(3, c.s);
    EXPECT_EQ(f.index.CanInsertRecord(S0, f.table.Records[r].data()), c.allowed)
        << c.s.value_or("null");
  }
  // An update that leaves the key alone is allowed even though the key is taken.
  const int32_t same = f.Record(99, "abcd");
  EXPECT_TRUE(
      f.index.CanUpdateRecord(S0, f.table.Records[abcd].data(), f.table.Records[same].data()));
  const int32_t taken = f.Record(1, std::nullopt);
  EXPECT_FALSE(
      f.index.CanUpdateRecord(S0, f.table.Records[abcd].data(), f.table.Records[taken].data()));
}

TEST(BTreeRecordIndex, RecordNumbersCountFromOneAcrossLeaves) {
  TIndexFixture f(128, {Col("n")});
  f.Create();
  std::vector<int32_t> records;
  for (int v = 0; v < 60; ++v) records.push_back(f.Insert(v / 3, "s"));
  for (int32_t k = 1; k <= 60; ++k) {
    const TQorPageItemID id = f.index.GetRecordIDByRecNo(S0, k);
    EXPECT_EQ(id, TRecordTable::IdOf(records[k - 1])) << k;
    EXPECT_EQ(f.index.GetRecNoByRecordID(S0, id, f.table.Records[records[k - 1]].data()), k);
  }
  const int32_t absent = f.Record(5, "s");
  EXPECT_EQ(
      f.index.GetRecNoByRecordID(S0, TRecordTable::IdOf(absent), f.table.Records[absent].data()),
      -1);
  EXPECT_EQ(CodeOf([&] { f.index.GetRecordIDByRecNo(S0, 61); }), 20075);
  EXPECT_EQ(CodeOf([&] { f.index.GetRecordIDByRecNo(S0, 0); }), 40504);
  EXPECT_EQ(CodeOf([&] { f.index.GetRecordIDByRecNo(S0, -3); }), 40504);
  f.index.EmptyIndex(S0);
  EXPECT_EQ(CodeOf([&] { f.index.GetRecordIDByRecNo(S0, 1); }), 20074);
  EXPECT_TRUE(f.Scan(true).empty());
}

// Answers by page number, given to a walk either as the bits it reads in place or only through
// a call per entry.
class TPageNoAnswers : public TQorRecordIDFilter {
 public:
  TPageNoAnswers(const std::vector<uint64_t>& words, bool asBits)
      : words_(words), asBits_(asBits) {}
  bool Accepts(const TQorPageItemID& id) override {
    const int64_t n = ToInt(id.PageNo);
    return n >= 0 && uint64_t(n) < uint64_t(words_.size()) * 64 &&
           ((words_[size_t(n >> 6)] >> (n & 63)) & 1) != 0;
  }
  TPageNoBits AcceptedPageNos() const override {
    if (!asBits_) return {};
    return {words_.data(), words_.size()};
  }

 private:
  const std::vector<uint64_t>& words_;
  bool asBits_;
};

// A walk by page-number bits stops where a walk asking per entry stops, with as many entries
// passed: over answers dense, sparse, none and covering fewer page numbers than the records
// have (the record ids carry item numbers too), both ways from either end, going on from the
// cached position or finding each record by its key.
TEST(BTreeRecordIndex, WalksByPageNumberBitsStopWhereCallsPerEntryStop) {
  TIndexFixture f(128, {Col("n")});
  f.Create();
  std::mt19937 rng(56);
  for (int v = 0; v < 300; ++v) f.Insert(int32_t(rng() % 50), "s");
  const std::vector<int32_t> order = f.Scan(true);
  ASSERT_EQ(order.size(), 300u);
  for (int round = 0; round < 24; ++round) {
    // Page numbers run from 1 to 300: two words answer only the first 127 of them.
    std::vector<uint64_t> words(round % 4 == 0 ? 2 : 6, 0);
    const uint32_t percent = round % 6 == 1 ? 0 : round % 6 == 2 ? 90 : 1 + rng() % 20;
    for (size_t b = 0; b < words.size() * 64; ++b)
      if (rng() % 100 < percent) words[b >> 6] |= uint64_t(1) << (b & 63);
    TPageNoAnswers byBits(words, true), byCalls(words, false);
    std::vector<int32_t> accepted;
    for (const int32_t r : order)
      if (byCalls.Accepts(TRecordTable::IdOf(r))) accepted.push_back(r);
    for (const bool forward : {true, false}) {
      for (const bool useCache : {true, false}) {
        auto walk = [&](TQorRecordIDFilter& filter, int64_t& passed) {
          std::vector<int32_t> out;
          TQorIndexPositionCache cache;
          TQorNavigationInfo nav;
          (forward ? nav.FirstPosition : nav.LastPosition) = true;
          for (size_t guard = 0; guard <= order.size(); ++guard) {
            nav.GetRecordMode = forward ? grmNext : grmPrior;
            if (!out.empty()) nav.RecordBuffer = f.table.Records[size_t(out.back())].data();
            EXPECT_TRUE(f.index.StepToAcceptedRecord(S0, nav, useCache ? &cache : nullptr, 1,
                                                     filter, passed));
            if (nav.GetRecordResult != grrOK) break;
            out.push_back(f.table.IndexOf(nav.RecordID));
          }
          EXPECT_EQ(nav.GetRecordResult, forward ? grrEOF : grrBOF);
          return out;
        };
        int64_t passedByBits = 0, passedByCalls = 0;
        const std::vector<int32_t> got = walk(byBits, passedByBits);
        std::vector<int32_t> expected = accepted;
        if (!forward) std::reverse(expected.begin(), expected.end());
        EXPECT_EQ(got, expected) << round << forward << useCache;
        EXPECT_EQ(walk(byCalls, passedByCalls), expected) << round << forward << useCache;
        EXPECT_EQ(passedByBits, passedByCalls) << round << forward << useCache;
      }
    }
  }
}

// A cursor's walk keeps its position in the cache between steps: steps that stay on a leaf
// read it alone, turns and leaf ends go through the tree, a changed table state drops the
// cached position, and a cached entry past its page raises without moving the cache.
TEST(BTreeRecordIndex, CachedWalksTurnCrossLeavesAndDropThePositionAfterAChange) {
  TIndexFixture f(128, {Col("n")});
  f.Create();
  for (int v = 0; v < 40; ++v) f.Insert(v * 2, "s");  // record v holds key 2v
  std::vector<uint8_t> buffer(static_cast<size_t>(f.table.Fields.GetMemoryRecordBufferSize()));
  TQorIndexPositionCache cache;
  TQorNavigationInfo nav;
  nav.RecordBuffer = buffer.data();
  nav.FirstPosition = true;
  int32_t state = 1;
  auto step = [&](TQorGetRecordMode mode) {
    nav.GetRecordMode = mode;
    f.index.GetRecordBuffer(S0, nav, &cache, state);
    return nav.GetRecordResult == grrOK ? f.table.IndexOf(nav.RecordID) : -1;
  };
  std::vector<int32_t> got, want;
  int32_t at = -1;
  for (auto [mode, count] : {std::pair{grmNext, 25}, {grmPrior, 20}, {grmNext, 34}, {grmPrior, 1}})
    for (int i = 0; i < count; ++i) {
      at += mode == grmNext ? 1 : -1;
      want.push_back(at);
      got.push_back(step(mode));
    }
  EXPECT_EQ(got, want);
  ASSERT_EQ(at, 37);
  ASSERT_GE(cache.Position->Items[cache.Position->Count - 1].EntryNo, 1)
      << "the walk stands inside its leaf";

  // A key just before the current one shifts the leaf's entries: the new state makes the step
  // look the position up again instead of trusting the cached entry number.
  const int32_t added = f.Insert(73, "s");
  state = 2;
  EXPECT_EQ(step(grmNext), 38);
  EXPECT_EQ(step(grmPrior), 37);
  EXPECT_EQ(step(grmPrior), added);
  EXPECT_EQ(step(grmPrior), 36);
  for (int i = 0; i < 3; ++i) step(grmNext);
  EXPECT_EQ(step(grmNext), 39);
  EXPECT_EQ(step(grmNext), -1);
  EXPECT_EQ(nav.GetRecordResult, grrEOF);

  // A cached leaf entry count above the page's: the step raises and the cache still names the
  // record it named.
  nav.LastPosition = false;
  nav.RecordID = TRecordTable::IdOf(39);
  step(grmPrior);
  step(grmPrior);
  TQorKeyPathItem& leaf = cache.Position->Items[cache.Position->Count - 1];
  const TQorPageItemID before = cache.RecordID;
  leaf.EntryNo = leaf.EntryCount - 1;
  leaf.EntryCount += 5;
  nav.GetRecordMode = grmNext;
  EXPECT_EQ(CodeOf([&] { f.index.GetRecordBuffer(S0, nav, &cache, state); }), 40505);
  EXPECT_EQ(cache.RecordID, before);
  EXPECT_EQ(leaf.EntryNo, leaf.EntryCount - 6);
  EXPECT_EQ(CodeOf([&] { f.manager.Storage.ApplyChanges(S0); }), 0) << "the leaf went back";
}

TEST(BTreeRecordIndex, UpdatesMoveOnlyChangedKeysAndMissingEntriesRaise) {
  TIndexFixture f(4096, {Col("n")});
  f.Create();
  const int32_t a = f.Insert(1, "a");
  f.Insert(2, "b");
  // Only the text changed: nothing to do, even with the entry absent from the tree.
  std::vector<uint8_t> edited = f.table.Records[a];
  f.table.Set(f.table.Records[a], 1, "zz", 3);
  f.Point(a);
  f.cursor.EditRecordBuffer = edited.data();
  f.index.UpdateRecord(f.cursor, true);
  f.index.UpdateRecord(f.cursor, false);
  EXPECT_EQ(f.Scan(true), (std::vector<int32_t>{0, 1}));

  const int32_t three = 3;
  f.table.Set(f.table.Records[a], 0, &three, 4);
  f.index.UpdateRecord(f.cursor, true);
  EXPECT_EQ(f.Scan(true), (std::vector<int32_t>{1}));
  f.index.UpdateRecord(f.cursor, false);
  EXPECT_EQ(f.Scan(true), (std::vector<int32_t>{1, 0}));
  EXPECT_EQ(CodeOf([&] { f.index.UpdateRecord(f.cursor, true); }), 20250)
      << "the old key is gone already";

  const int32_t ghost = f.Record(9, "g");
  f.Point(ghost);
  EXPECT_EQ(CodeOf([&] { f.index.DeleteRecord(f.cursor); }), 20027);
}

TEST(BTreeRecordIndex, ClosestRecordsOfARecordNoLongerIndexed) {
  TIndexFixture f(128, {Col("n")});
  f.Create();
  for (int v = 0; v < 40; ++v) f.Insert(v * 2, "s");  // even keys, records 0 .. 39
  const int32_t gone = f.Record(41, "s");
  std::vector<uint8_t> buffer = f.table.Records[gone];
  for (auto [mode, want, result] : {std::tuple{grmNext, 21, grrOK}, {grmPrior, 20, grrOK}}) {
    TQorNavigationInfo nav;
    nav.RecordBuffer = buffer.data();
    nav.RecordID = TRecordTable::IdOf(gone);
    nav.GetRecordMode = mode;
    f.index.GetClosestRecordBuffer(S0, nav, nullptr, 0);
    EXPECT_EQ(nav.GetRecordResult, result);
    EXPECT_EQ(f.table.IndexOf(nav.RecordID), want);
    std::memcpy(buffer.data(), f.table.Records[gone].data(), buffer.size());
  }
  const int32_t high = f.Record(1000, "s");
  TQorNavigationInfo nav;
  nav.RecordBuffer = f.table.Records[high].data();
  nav.GetRecordMode = grmNext;
  f.index.GetClosestRecordBuffer(S0, nav, nullptr, 0);
  EXPECT_EQ(nav.GetRecordResult, grrEOF);
  EXPECT_TRUE(nav.LastPosition);
}

// Entries of one key stand in record-id order, over several leaves here. A record gone from among
// them (another session deleted it) leaves its place there: the closest records and a scan going
// on from it give the entries of the same key on either side of that place, not only those past
// the key.
TEST(BTreeRecordIndex, ClosestRecordsOfARecordGoneFromAmongEqualKeys) {
  TIndexFixture f(128, {Col("n", false), Col("s", false, true, 2)});
  f.Create();
  std::vector<int32_t> sevens;
  for (int v = 0; v < 60; ++v) {
    const int32_t r = f.Insert(v % 3 == 0 ? 7 : v % 5, v % 3 == 0 ? "Same" : "other");
    if (v % 3 == 0) sevens.push_back(r);
  }
  f.Insert(9, "after");
  // The first, one in the middle and (of the 18 then left) the last.
  for (size_t at : {size_t{0}, size_t{7}, size_t{17}}) {
    SCOPED_TRACE(at);
    const int32_t gone = sevens[at];
    f.Delete(gone);
    std::vector<int32_t> after(sevens.begin() + static_cast<ptrdiff_t>(at) + 1, sevens.end());
    std::vector<int32_t> before(sevens.begin(), sevens.begin() + static_cast<ptrdiff_t>(at));
    std::vector<uint8_t> buffer = f.table.Records[static_cast<size_t>(gone)];
    for (const bool next : {true, false}) {
      TQorNavigationInfo nav;
      nav.RecordBuffer = buffer.data();
      nav.RecordID = TRecordTable::IdOf(gone);
      nav.GetRecordMode = next ? grmNext : grmPrior;
      f.index.GetClosestRecordBuffer(S0, nav, nullptr, 0);
      ASSERT_EQ(nav.GetRecordResult, grrOK);
      const std::vector<int32_t>& side = next ? after : before;
      if (!side.empty()) {
        EXPECT_EQ(f.table.IndexOf(nav.RecordID), next ? side.front() : side.back()) << next;
      } else {
        EXPECT_NE(f.table.IndexOf(nav.RecordID), next ? sevens.back() : sevens.front()) << next;
      }
      std::memcpy(buffer.data(), f.table.Records[static_cast<size_t>(gone)].data(), buffer.size());
    }
    // A scan of the key going on from the gone record, both ways.
    auto eq7 = f.Condition(scEqual, 7, "same", 2);
    for (const bool forward : {true, false}) {
      std::vector<int32_t> got;
      auto info = f.index.CreateSearchInfo();
      TQorPageItemID id = TRecordTable::IdOf(gone);
      const uint8_t* from = f.table.Records[static_cast<size_t>(gone)].data();
      while (got.size() < 100 &&
             f.index.FindRecord(S0, false, forward, eq7.get(), nullptr, from, id, info.get())) {
        got.push_back(f.table.IndexOf(id));
        from = f.table.Records[static_cast<size_t>(got.back())].data();
      }
      f.index.FreeSearchInfo(info);
      EXPECT_EQ(got, forward ? after : std::vector<int32_t>(before.rbegin(), before.rend()))
          << forward;
    }
    f.Check();
    sevens.erase(sevens.begin() + static_cast<ptrdiff_t>(at));
  }
}

TEST(BTreeRecordIndex, ScansStopAtTheirEndAndGoOnFromAGivenRecord) {
  TIndexFixture f(128, {Col("n")});
  f.Create();
  for (int v = 0; v < 30; ++v) f.Insert(v % 10, "s");  // each key three times
  auto eq4 = f.Condition(scEqual, 4, "s");
  EXPECT_EQ(f.Find(true, eq4.get()), (std::vector<int32_t>{4, 14, 24}));
  EXPECT_EQ(f.Find(false, eq4.get()), (std::vector<int32_t>{24, 14, 4}));
  auto gt7 = f.Condition(scGreater, 7, "s");
  auto le2 = f.Condition(scLowerEqual, 2, "s");
  EXPECT_EQ(f.Find(false, le2.get()), (std::vector<int32_t>{22, 12, 2, 21, 11, 1, 20, 10, 0}));
  auto ge3 = f.Condition(scGreaterEqual, 3, "s");
  auto lt5 = f.Condition(scLower, 5, "s");
  EXPECT_EQ(f.Find(true, ge3.get(), lt5.get()), (std::vector<int32_t>{3, 13, 23, 4, 14, 24}));
  EXPECT_EQ(f.Find(true, gt7.get()), (std::vector<int32_t>{8, 18, 28, 9, 19, 29}));

  // Not restarted, not started: the scan goes on after the given record, or from the start
  // when the record lies before it.
  for (auto [from, want] : {std::pair{14, 24}, {1, 4}}) {
    auto info = f.index.CreateSearchInfo();
    TQorPageItemID id = TRecordTable::IdOf(from);
    ASSERT_TRUE(f.index.FindRecord(S0, false, true, eq4.get(), nullptr,
                                   f.table.Records[from].data(), id, info.get()));
    EXPECT_EQ(f.table.IndexOf(id), want);
    EXPECT_EQ(CodeOf([&] {
                f.index.FindRecord(S0, true, true, eq4.get(), nullptr, nullptr, id, info.get());
              }),
              20078);
  }
  TQorPageItemID id{};
  EXPECT_EQ(
      CodeOf([&] { f.index.FindRecord(S0, true, true, nullptr, nullptr, nullptr, id, nullptr); }),
      20077);
  auto none = f.Condition(scEqual, 55, "s");
  EXPECT_TRUE(f.Find(true, none.get()).empty());
  EXPECT_EQ(f.Find(true, nullptr).size(), 30u);
}

// A scan bounded at both ends by one equality looks its end up only once it steps past the
// first record: runs of equal keys over several leaves are found whole both ways, whether the
// end is given or not, and a search that stopped at its first record leaves the index's kept
// search state as a new one for the next search.
TEST(BTreeRecordIndex, EqualityScansFindTheirEndOnTheFirstStep) {
  TIndexFixture f(128, {Col("n")});
  f.Create();
  for (int v = 0; v < 90; ++v) f.Insert(v % 3 == 0 ? 5 : v % 7, "s");  // 5: thirty-odd times
  std::vector<int32_t> fives;
  for (int v = 0; v < 90; ++v)
    if (v % 3 == 0 || v % 7 == 5) fives.push_back(v);
  std::vector<int32_t> backwards(fives.rbegin(), fives.rend());
  auto eq5 = f.Condition(scEqual, 5, "s");
  auto gt5 = f.Condition(scGreater, 5, "s");
  const std::vector<int32_t> above = f.Find(true, gt5.get());
  ASSERT_FALSE(above.empty());
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(f.Find(true, eq5.get()), fives);
    EXPECT_EQ(f.Find(false, eq5.get()), backwards);
    EXPECT_EQ(f.Find(true, eq5.get(), eq5.get()), fives);
    EXPECT_EQ(f.Find(false, eq5.get(), eq5.get()), backwards);
    auto info = f.index.CreateSearchInfo();
    TQorPageItemID id{};
    ASSERT_TRUE(f.index.FindRecord(S0, true, true, eq5.get(), nullptr, nullptr, id, info.get()));
    EXPECT_EQ(f.table.IndexOf(id), fives.front());
    f.index.FreeSearchInfo(info);
    EXPECT_EQ(f.Find(true, gt5.get()), above);
  }
}

// A scan that goes on from a record gone from the index starts on the entry past its key. When
// it ends before its first step (its end bound meets no entry), the search state the index keeps
// for the next search must not carry that start: the next scan from a record of the index would
// give that record again, or the entry just before its start bound.
TEST(BTreeRecordIndex, AScanEndedBeforeItsFirstStepLeavesTheNextScanItsOwnStart) {
  TIndexFixture f(128, {Col("n")});
  f.Create();
  for (int v = 0; v < 40; ++v) f.Insert(v * 2, "s");  // even keys, records 0 .. 39
  const int32_t gone = f.Record(41, "s");
  f.table.Deleted[gone] = true;
  auto from10 = f.Condition(scGreaterEqual, 10, "s"), to60 = f.Condition(scLowerEqual, 60, "s");
  auto below0 = f.Condition(scLower, 0, "s"), above80 = f.Condition(scGreater, 80, "s");
  // The records a scan gives going on from a record, as record numbers.
  auto findFrom = [&](bool goForward, int32_t record, const TQorScanSearchCondition* start,
                      const TQorScanSearchCondition* end) {
    std::vector<int32_t> out;
    auto info = f.index.CreateSearchInfo();
    TQorPageItemID id = TRecordTable::IdOf(record);
    const uint8_t* buffer = f.table.Records[static_cast<size_t>(record)].data();
    while (out.size() < 50 &&
           f.index.FindRecord(S0, false, goForward, start, end, buffer, id, info.get())) {
      out.push_back(f.table.IndexOf(id));
      buffer = f.table.Records[static_cast<size_t>(out.back())].data();
    }
    f.index.FreeSearchInfo(info);
    return out;
  };
  auto range = [](int32_t first, int32_t last) {
    std::vector<int32_t> out;
    for (int32_t r = first; first <= last ? r <= last : r >= last; r += first <= last ? 1 : -1)
      out.push_back(r);
    return out;
  };
  struct Case {
    bool goForward;
    int32_t from;
    const TQorScanSearchCondition *start, *end;
    std::vector<int32_t> want;
  } cases[] = {
      {true, 10, from10.get(), nullptr, range(11, 39)},  // from a record within the range
      {true, 2, from10.get(), nullptr, range(5, 39)},    // from a record before its start
      {true, 10, from10.get(), to60.get(), range(11, 30)},
      {false, 10, to60.get(), nullptr, range(9, 0)},
      {false, 35, to60.get(), from10.get(), range(30, 5)},
  };
  for (const Case& c : cases) {
    // Ends at once: no entry lies beyond the end bound in the scan's direction.
    EXPECT_TRUE(findFrom(c.goForward, gone, c.goForward ? from10.get() : to60.get(),
                         c.goForward ? below0.get() : above80.get())
                    .empty());
    EXPECT_EQ(findFrom(c.goForward, c.from, c.start, c.end), c.want)
        << c.goForward << " from " << c.from;
  }
}

TEST(BTreeRecordIndex, RangeEstimatesStayWithinTheTable) {
  TIndexFixture f(128, {Col("n")});
  f.Create();
  for (int v = 0; v < 200; ++v) f.Insert(v, "s");
  auto ge50 = f.Condition(scGreaterEqual, 50, "s");
  auto le149 = f.Condition(scLowerEqual, 149, "s");
  auto gt500 = f.Condition(scGreater, 500, "s");
  auto lt0 = f.Condition(scLower, 0, "s");
  const int64_t mid = f.index.GetApproxRangeRecordCount(S0, 200, *le149, *ge50);
  EXPECT_NEAR(mid, 99, 15);
  EXPECT_EQ(f.index.GetApproxRangeRecordCount(S0, 200, *gt500, *le149), 0);
  EXPECT_EQ(f.index.GetApproxRangeRecordCount(S0, 200, *ge50, *lt0), 0);
  EXPECT_LE(f.index.GetApproxRangeRecordCount(S0, 10, *ge50, *le149), 10);
  EXPECT_EQ(f.index.CompareConditions(*ge50, *le149), -1);
  EXPECT_EQ(f.index.CompareConditions(*le149, *ge50), 1);
  EXPECT_EQ(f.index.CompareConditions(*f.Condition(scEqual, 1, "s"), *ge50), 0);
}

// Descents remembered through a search answer as fresh ones would: estimates and scans of
// several keys and ranges in a row, both directions, agree with the same calls made while nothing
// is remembered, and a change of the tree in between is seen.
TEST(BTreeRecordIndex, RememberedDescentsAnswerAsFreshOnesAndAChangeForgetsThem) {
  TIndexFixture f(128, {Col("n")});
  f.Create();
  for (int v = 0; v < 300; ++v) f.Insert(v % 60, "s");  // each key five times
  auto eq7 = f.Condition(scEqual, 7, "s");
  auto eq8 = f.Condition(scEqual, 8, "s");
  auto eq99 = f.Condition(scEqual, 99, "s");
  auto ge20 = f.Condition(scGreaterEqual, 20, "s");
  auto lt23 = f.Condition(scLower, 23, "s");
  struct TCase {
    const TQorScanSearchCondition* start;
    const TQorScanSearchCondition* end;
  };
  const TCase cases[] = {{eq7.get(), nullptr},  {eq8.get(), nullptr},     {eq7.get(), nullptr},
                         {eq99.get(), nullptr}, {ge20.get(), lt23.get()}, {eq8.get(), nullptr}};
  auto run = [&] {
    std::vector<std::vector<int32_t>> out;
    for (const TCase& c : cases)
      for (bool forward : {true, false}) {
        const TQorScanSearchCondition& end = c.end != nullptr ? *c.end : *c.start;
        out.push_back(
            {static_cast<int32_t>(f.index.GetApproxRangeRecordCount(S0, 300, *c.start, end))});
        out.push_back(f.Find(forward, c.start, c.end));
      }
    return out;
  };
  const auto fresh = run();
  EXPECT_EQ(fresh[1], (std::vector<int32_t>{7, 67, 127, 187, 247}));
  f.index.RememberDescents(true);
  f.index.RememberDescents(true);  // nested: still on after the inner one ends
  f.index.RememberDescents(false);
  EXPECT_EQ(run(), fresh);
  // Between the estimate and the scan a record of the key comes: the scan sees it.
  f.index.GetApproxRangeRecordCount(S0, 300, *eq7, *eq7);
  const int32_t added = f.Insert(7, "s");
  std::vector<int32_t> withAdded = fresh[1];
  withAdded.push_back(added);
  EXPECT_EQ(f.Find(true, eq7.get()), withAdded);
  f.Delete(added);
  EXPECT_EQ(f.Find(true, eq7.get()), fresh[1]);
  f.index.RememberDescents(false);
  EXPECT_EQ(run(), fresh);
  f.Check();
}

TEST(BTreeRecordIndex, DistinctKeepsTheFirstVisibleRecordOfEachValue) {
  TIndexFixture f(128, {Col("n"), Col("s")});
  f.Create();
  std::vector<int32_t> records;
  for (int v = 0; v < 40; ++v) records.push_back(f.Insert(v % 8, std::to_string(100 + v)));
  TBitsBitmap bitmap(f.index.GetMaxEntriesPerPage());
  TQorKeyPath path;
  ASSERT_TRUE(f.index.GetIndexPosition(S0, TRecordTable::IdOf(0), f.table.Records[0].data(), path));
  bitmap.ShowAll(path.Count);
  // Record 0 (the first of value 0) is out of the view already; record 8 takes its place.
  bitmap.HideRecord(5, path);
  f.index.ApplyDistinctToRecordBitmap(S0, &bitmap, 1);
  std::vector<int32_t> visible;
  for (int32_t r : f.Scan(true)) {
    ASSERT_TRUE(
        f.index.GetIndexPosition(S0, TRecordTable::IdOf(r), f.table.Records[r].data(), path));
    if (bitmap.IsRecordVisible(5, path)) visible.push_back(r);
  }
  EXPECT_EQ(visible, (std::vector<int32_t>{8, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(f.index.KeyRef()->CompareFieldCount(), 2) << "compare count set back";
  EXPECT_EQ(CodeOf([&] { f.index.ApplyDistinctToRecordBitmap(S0, nullptr, 1); }), 20076);
}

TEST(BTreeRecordIndex, PositionsFromBitmapNumbersAreFollowedAndBadOnesRefused) {
  TIndexFixture f(128, {Col("n")});
  f.Create();
  for (int v = 0; v < 100; ++v) f.Insert(v, "s");
  const int32_t maxEntries = f.index.GetMaxEntriesPerPage();
  EXPECT_EQ(maxEntries, 128 / (5 + 4));
  TQorKeyPath own, rebuilt;
  ASSERT_TRUE(
      f.index.GetIndexPosition(S0, TRecordTable::IdOf(77), f.table.Records[77].data(), own));
  ASSERT_GE(own.Count, 2);
  rebuilt.FillItemsByBitmapRecNo(TQorRecordBitmapAccess::BitNoOfIndexPosition(own, maxEntries),
                                 maxEntries);
  TQorPageItemID id{};
  f.index.GetRecordIDByIndexPosition(S0, rebuilt, id);
  EXPECT_EQ(id, TRecordTable::IdOf(77));

  TQorKeyPath past;
  past.Assign(rebuilt);
  past.Items[past.Count - 1].EntryNo = maxEntries - 1;  // no leaf holds that many
  EXPECT_EQ(CodeOf([&] { f.index.GetRecordIDByIndexPosition(S0, past, id); }), 40505);
  past.Assign(rebuilt);
  past.Count -= 1;  // ends on a node
  EXPECT_EQ(CodeOf([&] { f.index.GetRecordIDByIndexPosition(S0, past, id); }), 40510);

  // Seven levels of 15 entries number past 32 bits: refused instead of wrapping.
  TQorKeyPath deep;
  for (int i = 0; i < 9; ++i) deep.AddItem(-1, maxEntries - 1, maxEntries);
  TBitsBitmap bitmap(maxEntries);
  EXPECT_EQ(CodeOf([&] { bitmap.HideRecord(5, deep); }), 40503);
  EXPECT_EQ(CodeOf([&] { bitmap.IsRecordVisible(5, deep); }), 40503);

  EXPECT_EQ(CodeOf([&] { f.index.CompareRecordPositionsInIndex(nullptr, &own); }), 10384);
  EXPECT_EQ(CodeOf([&] { f.index.CompareRecordPositionsInIndex(&own, nullptr); }), 10385);
}

TEST(BTreeRecordIndex, ACycleOfLeafLinksEndsTheWalkWithAnError) {
  TIndexFixture f(128, {Col("n")});
  f.Create();
  for (int v = 0; v < 40; ++v) f.Insert(v, "s");
  f.manager.Storage.ApplyChanges(S0);
  // The last leaf's right link points back to the first leaf.
  TQorKeyPath first, last;
  ASSERT_TRUE(
      f.index.GetIndexPosition(S0, TRecordTable::IdOf(0), f.table.Records[0].data(), first));
  ASSERT_TRUE(
      f.index.GetIndexPosition(S0, TRecordTable::IdOf(39), f.table.Records[39].data(), last));
  auto leaf = TQorBTreePage::GetIndexPage(f.manager.Storage, *f.index.KeyRef(), S0,
                                          TQorPageNo(last.Items[last.Count - 1].PageNo));
  leaf->SetRightPageNo(first.Items[first.Count - 1].PageNo);
  leaf->MarkDirty();
  TQorBTreePage::PutIndexPage(std::move(leaf));
  EXPECT_EQ(CodeOf([&] { f.index.GetRecordIDByRecNo(S0, 1000000); }), 40506);
  f.manager.Storage.CancelChanges(S0);
}

TEST(BTreeRecordIndex, DropAndRebuildGiveThePagesBack) {
  TIndexFixture f(128, {Col("n")});
  f.def.Temporary = true;
  for (int v = 0; v < 50; ++v) f.Record(v, "s");
  f.Create();
  EXPECT_GT(f.manager.TemporaryStorage.AllocatedCount(), 3u) << "a temporary index's pages";
  EXPECT_EQ(f.manager.Storage.AllocatedCount(), 0u);
  f.index.RebuildTemporaryIndex(&f.cursor);
  EXPECT_EQ(f.Scan(true).size(), 50u);
  EXPECT_EQ(f.manager.Factory.Made, 2);
  f.index.DropIndex(S0);
  f.manager.TemporaryStorage.ApplyChanges(S0);
  EXPECT_EQ(f.manager.TemporaryStorage.AllocatedCount(), 0u);
}

// A unique text index loaded from a table refuses rows whose keys the comparison takes as equal
// (here by case, whole or past the cut) and takes rows that differ anywhere.
TEST(BTreeRecordIndex, AUniqueTextIndexLoadRefusesKeysEqualByTheComparison) {
  const struct {
    std::vector<std::string> texts;
    bool refused;
  } cases[] = {
      {{"abcd", "abce", "abc", "x"}, false},
      {{"abcd", "x", "ABCD"}, true},
      {{"abcdefgh", "ABCDEFGH"}, true},
      {{"abcdefgh", "ABCDEFGx"}, false},
  };
  for (const auto& c : cases) {
    TIndexFixture f(128, {Col("s", false, true, 3)}, true);  // keys cut after 3 characters
    for (size_t i = 0; i < c.texts.size(); ++i) f.Record(static_cast<int32_t>(i), c.texts[i]);
    EXPECT_EQ(CodeOf([&] { f.Create(); }), c.refused ? 30320 : 0) << c.texts.back();
  }
}

using TTextRows = std::vector<std::pair<std::optional<int32_t>, std::optional<std::string>>>;

// The entries of an index's leaf level, first to last, as the pages hold them: key bytes and
// record reference.
std::vector<std::string> LeafEntries(TIndexFixture& f) {
  TQorRecordKeyRef& ref = *f.index.KeyRef();
  const size_t keySize = static_cast<size_t>(ref.ShortKeySize());
  auto get = [&](int32_t pageNo) {
    return TQorBTreePage::GetIndexPage(f.manager.Storage, ref, S0, TQorPageNo(pageNo));
  };
  int32_t pageNo = f.index.IndexDef()->RootPageNo;
  for (;;) {
    auto page = get(pageNo);
    const bool leaf = page->IsLeaf() || page->EntryCount() == 0;
    if (!leaf) std::memcpy(&pageNo, page->GetPKey(0) + keySize, 4);
    TQorBTreePage::PutIndexPage(std::move(page));
    if (leaf) break;
  }
  std::vector<std::string> out;
  while (pageNo != -1) {
    auto page = get(pageNo);
    for (int32_t i = 0; i < page->EntryCount(); ++i)
      out.emplace_back(reinterpret_cast<const char*>(page->GetPKey(i)),
                       keySize + static_cast<size_t>(ref.ReferenceSize()));
    pageNo = page->RightPageNo();
    TQorBTreePage::PutIndexPage(std::move(page));
  }
  return out;
}

// The rows loaded sorted into one index and inserted one by one into the other: the loaded
// tree checks out, walks in both directions as the inserted one does and holds the same entries
// byte for byte (a null's or a cut text's unused bytes are zeros in both).
void ExpectLoadedAsInserted(const TTextRows& rows, TIndexFixture& loaded, TIndexFixture& inserted) {
  for (const auto& [n, s] : rows) loaded.Record(n, s);
  loaded.Create();
  inserted.index.CreateIndex(nullptr, inserted.def);  // made by the system session
  inserted.manager.Storage.ApplyChanges(TQorSessionID::System);
  for (const auto& [n, s] : rows) inserted.Insert(n, s);
  loaded.Check();
  EXPECT_EQ(loaded.Scan(true), inserted.Scan(true));
  EXPECT_EQ(loaded.Scan(false), inserted.Scan(false));
  EXPECT_EQ(LeafEntries(loaded), LeafEntries(inserted));
}

// A tree made from a whole table at once is sorted and written bottom-up; it must read, search
// and change as the tree that inserting the same records one by one makes.
TEST(BTreeRecordIndex, ATreeLoadedFromTheTableMatchesOneBuiltByInserts) {
  const int64_t memoryBefore = EngineMemoryManager().TotalMemAllocated();
  const std::vector<std::vector<TQorIndexColumn>> layouts = {
      {Col("n")},
      {Col("n", true)},
      {Col("s", false, true, 3), Col("n")},  // keys cut after 3 characters, ties on the rest
      {Col("s", true, false, 2)},
      // Text alone: its sort keys decide, whole or cut, in either case rule.
      {Col("s")},
      {Col("s", false, true)},
      {Col("s", false, true, 4)},
  };
  std::mt19937 rng(71);
  for (const auto& columns : layouts) {
    for (int count : {0, 1, 2, 5, 9, 17, 40, 100, 333, 1500}) {
      SCOPED_TRACE(columns[0].FieldName + " x" + std::to_string(columns.size()) + " with " +
                   std::to_string(count) + " records");
      TTextRows rows;
      for (int i = 0; i < count; ++i) {
        std::optional<int32_t> n;
        if (rng() % 9 != 0) n = static_cast<int32_t>(rng() % 50) - 25;
        std::optional<std::string> s;
        if (rng() % 7 != 0) {
          s = "";
          for (size_t k = 0, len = 1 + rng() % 8; k < len; ++k)
            *s += rng() % 9 == 0 ? "\xe1\xc1 -\x01"[rng() % 5]  // accents, blank, ignorable
                                 : static_cast<char>((rng() % 2 ? 'a' : 'A') + rng() % 3);
        }
        rows.emplace_back(n, s);
      }
      TIndexFixture loaded(128, columns), inserted(128, columns);
      ExpectLoadedAsInserted(rows, loaded, inserted);
      for (int r = 0; r < count; r += 1 + count / 7) {
        const TQorPageItemID id = TRecordTable::IdOf(r);
        EXPECT_EQ(loaded.index.GetRecNoByRecordID(S0, id, loaded.table.Records[r].data()),
                  inserted.index.GetRecNoByRecordID(S0, id, inserted.table.Records[r].data()));
        auto cond = loaded.Condition(scEqual, rows[r].first, rows[r].second,
                                     static_cast<int32_t>(columns.size()));
        auto same = inserted.Condition(scEqual, rows[r].first, rows[r].second,
                                       static_cast<int32_t>(columns.size()));
        EXPECT_EQ(loaded.Find(true, cond.get()), inserted.Find(true, same.get()));
      }
      // Both trees take the same changes afterwards.
      for (int k = 0; k < 60; ++k) {
        const int32_t n = static_cast<int32_t>(rng() % 50) - 25;
        const std::string s(1 + rng() % 4, static_cast<char>('a' + rng() % 3));
        loaded.Insert(n, s);
        inserted.Insert(n, s);
      }
      for (int r = 0; r < count; r += 2) {
        loaded.Delete(r);
        inserted.Delete(r);
      }
      loaded.Check();
      EXPECT_EQ(loaded.Scan(true), inserted.Scan(true));
    }
  }
  EXPECT_EQ(EngineMemoryManager().TotalMemAllocated(), memoryBefore);
}

// Long texts that share their first eleven or more characters (the first bytes of their sort
// keys tie as far as the primary weights go, and past them where only case or accents differ) load
// in the order the inserted tree holds, whole or cut, in either direction and case rule, alone or
// before a second column; a unique load refuses exactly the texts the comparison takes as equal.
TEST(BTreeRecordIndex, LongTextsWithACommonStartLoadInTheInsertedOrder) {
  const std::vector<std::vector<TQorIndexColumn>> layouts = {
      {Col("s")},
      {Col("s", true)},
      {Col("s", false, true)},
      {Col("s", true, true, 6)},
      {Col("s", false, false, 5), Col("n")},
  };
  std::mt19937 rng(57);
  const char* const starts[] = {"Transportes", "Transporte", "TRANSPORTES", "Transp\xf3rtes"};
  for (const auto& columns : layouts) {
    for (int count : {2, 30, 700}) {
      SCOPED_TRACE(std::to_string(columns.size()) + " columns, " +
                   std::to_string(columns[0].MaxIndexedSize) + " indexed, " +
                   std::to_string(count) + " records");
      TTextRows rows;
      for (int i = 0; i < count; ++i) {
        std::string s = starts[rng() % 4];
        for (size_t k = 0, len = rng() % 3; k < len && s.size() < 12; ++k)
          s += "aAb\xe1 -"[rng() % 6];
        rows.emplace_back(static_cast<int32_t>(rng() % 3),
                          rng() % 13 == 0 ? std::nullopt : std::optional(s));
      }
      TIndexFixture loaded(128, columns), inserted(128, columns);
      ExpectLoadedAsInserted(rows, loaded, inserted);
    }
  }
  // Unique: equal only past the first bytes, or equal but for case under either case rule.
  const struct {
    std::vector<std::string> texts;
    bool caseInsensitive, refused;
  } cases[] = {
      {{"Transportes", "Transportesa", "Transportesb", "TransportesA"}, false, false},
      {{"Transportesa", "Transportesb", "TransportesA"}, true, true},
      {{"Transportesa", "x", "Transportesa"}, false, true},
      {{"Transp\xf3rtesa", "Transportesa"}, true, false},
  };
  for (const auto& c : cases) {
    TIndexFixture f(128, {Col("s", false, c.caseInsensitive)}, true);
    for (size_t i = 0; i < c.texts.size(); ++i) f.Record(static_cast<int32_t>(i), c.texts[i]);
    EXPECT_EQ(CodeOf([&] { f.Create(); }), c.refused ? 30320 : 0) << c.texts.back();
  }
}

// How a layout of text index columns reads in a failure's trace.
std::string LayoutName(const std::vector<TQorIndexColumn>& columns) {
  return std::to_string(columns.size()) + " columns, " + std::to_string(columns[0].MaxIndexedSize) +
         " indexed, " + (columns[0].Descending ? "descending" : "ascending") +
         (columns[0].CaseInsensitive ? ", no case" : "");
}

// Unique loads of texts cut to each width: refused (30320) exactly where the comparison takes
// two of them as equal.
struct TUniqueCase {
  std::vector<std::string> texts;
  bool caseInsensitive, refused;
};
void ExpectUniqueRefusals(const std::vector<TUniqueCase>& cases, std::vector<int32_t> cuts,
                          int32_t pageSize, int32_t width) {
  for (const auto& c : cases) {
    for (int32_t cut : cuts) {
      TIndexFixture f(pageSize, {Col("s", false, c.caseInsensitive, cut)}, true, width);
      for (size_t i = 0; i < c.texts.size(); ++i) f.Record(static_cast<int32_t>(i), c.texts[i]);
      EXPECT_EQ(CodeOf([&] { f.Create(); }), c.refused ? 30320 : 0) << c.texts.front() << cut;
    }
  }
}

// Texts that tie far into their sort keys: the same long start, then differing only by an
// accent or case (the later levels of the key), by length, or by a blank or an ignorable
// character, so that the sort splits the ties several words on and sees keys end within the
// words it compares. The load holds the order of the inserted tree for either direction, case
// rule and cut, and a unique load refuses exactly the texts the comparison takes as equal.
TEST(BTreeRecordIndex, TextsTiedDeepIntoTheirKeysLoadInTheInsertedOrder) {
  const std::vector<std::vector<TQorIndexColumn>> layouts = {
      {Col("s", false, false, 40)},
      {Col("s", true, false, 40)},
      {Col("s", false, true, 40)},
      {Col("s", true, true, 40)},
      {Col("s", false, false, 9)},
      {Col("s", true, true, 9)},
      {Col("s", false, false, 40), Col("n")},
  };
  const char* const starts[] = {"Transportes Rodoviarios Xavier",
                                "Transportes Rodovi\xe1rios Xavier",
                                "TRANSPORTES RODOVIARIOS XAVIER", "Transportes Rodoviarios Xavie"};
  const char* const ends[] = {"", "a", "A", "\xe1", "\xc1", " ", "\x01", "a ", "aa", "ab"};
  std::mt19937 rng(4242);
  for (const auto& columns : layouts) {
    SCOPED_TRACE(LayoutName(columns));
    TTextRows rows;
    for (int i = 0; i < 900; ++i)
      rows.emplace_back(static_cast<int32_t>(rng() % 3),
                        rng() % 29 == 0 ? std::nullopt
                                        : std::optional(std::string(starts[rng() % 4]) +
                                                        ends[rng() % 10] + ends[rng() % 10]));
    TIndexFixture loaded(256, columns, false, 40), inserted(256, columns, false, 40);
    ExpectLoadedAsInserted(rows, loaded, inserted);
  }
  // Names of firms as a registry holds them: two words of a few, then a number, so that
  // thousands share their first words and many their cut prefix; a few in capitals, accented or
  // null. The sort splits them a byte at a time, deep into the number, and the prefix keys of
  // neighbours alike are shared.
  const char* const words[] = {"Transportes", "Cargas", "Log\xedstica", "Xavier", "Silva", "Beta"};
  for (const auto& columns : std::vector<std::vector<TQorIndexColumn>>{
           {Col("s", false, false, 20)},
           {Col("s", true, false, 20)},
           {Col("s", false, true, 20)},
           {Col("s", true, true, 12)},
           {Col("s", false, false, 60)},
       }) {
    SCOPED_TRACE("registry names, " + LayoutName(columns));
    TTextRows rows;
    for (int i = 0; i < 4000; ++i) {
      std::string s = std::string(words[rng() % 6]) + " " + words[rng() % 6] + " " +
                      std::to_string(rng() % 3000);
      if (rng() % 17 == 0) s[rng() % s.size()] = "XA\xc1 "[rng() % 4];
      rows.emplace_back(static_cast<int32_t>(rng() % 3),
                        rng() % 41 == 0 ? std::nullopt : std::optional(s));
    }
    TIndexFixture loaded(256, columns, false, 60), inserted(256, columns, false, 60);
    ExpectLoadedAsInserted(rows, loaded, inserted);
  }
  ExpectUniqueRefusals(
      {
          {{"Transportes Rodoviarios Xaviera", "Transportes Rodoviarios XavierA",
            "Transportes Rodoviarios Xavier\xe1", "Transportes Rodoviarios Xavier"},
           false,
           false},
          {{"Transportes Rodoviarios Xaviera", "Transportes Rodoviarios XavierA"}, true, true},
          {{"Transportes Rodoviarios Xavier\x01", "Transportes Rodoviarios Xavier"}, false, true},
          {{"Transportes Rodoviarios Xavier ", "Transportes Rodoviarios Xavier"}, false, false},
      },
      {40}, 256, 40);
}

// Texts whose sort keys are longer than four bytes a character (expansions such as the
// ligatures and the sharp s, bytes no character stands for) after a long common start, so that
// the keys of a tied run outgrow the room first asked for them; short texts whose cut prefix
// makes fewer key bytes than the first sort words hold, so that the full value's key follows
// within them; nulls and empty texts. The load holds the order and the bytes of the inserted
// tree for either direction, case rule and cut, and a unique load refuses exactly the texts the
// comparison takes as equal.
TEST(BTreeRecordIndex, TextsWithLongKeysOrShortPrefixesLoadInTheInsertedOrder) {
  const std::vector<std::vector<TQorIndexColumn>> layouts = {
      {Col("s", false, false, 60)}, {Col("s", true, true, 60)},
      {Col("s", false, false, 5)},  {Col("s", true, true, 3)},
      {Col("s", false, true, 8)},   {Col("s", false, false, 5), Col("n")},
  };
  const std::string starts[] = {"\xc6sir \x9c\x8cuvre Stra\xdf",
                                "\xc6SIR \x9c\x8cUVRE STRA\xdf",
                                "AEsir oeoeuvre Strass",
                                "\xc6",
                                "ab",
                                "",
                                "Ab\x81",
                                std::string(40, '\xc6')};
  const char* const ends[] = {"", "\xdf", "\xc6\xc6", "e", "E", "\x81", " ", "\x01", "\xe6x"};
  std::mt19937 rng(6060);
  for (const auto& columns : layouts) {
    SCOPED_TRACE(LayoutName(columns));
    TTextRows rows;
    for (int i = 0; i < 700; ++i) {
      std::string s = starts[rng() % 8];
      for (size_t k = 0, n = rng() % 4; k < n; ++k) s += ends[rng() % 9];
      rows.emplace_back(static_cast<int32_t>(rng() % 3),
                        rng() % 31 == 0 ? std::nullopt : std::optional(s.substr(0, 60)));
    }
    TIndexFixture loaded(512, columns, false, 60), inserted(512, columns, false, 60);
    ExpectLoadedAsInserted(rows, loaded, inserted);
  }
  ExpectUniqueRefusals(
      {
          {{"\xc6sir \x9c\x8cuvre Stra\xdf\xdf", "\xc6sir \x9c\x8cuvre Stra\xdf\xdf\xdf",
            "\xc6sir \x9c\x8cuvre Stra\xdf"},
           false,
           false},
          {{"\xc6sir \x9c\x8cuvre Stra\xdf\xdf", "\xc6SIR \x9c\x8cUVRE STRA\xdf\xdf"}, true, true},
          {{"ab", "AB", "a"}, true, true},
          {{"ab", "AB", "a"}, false, false},
      },
      {3, 60}, 512, 60);
}

// A load of many wide entries, gathered over several blocks of memory carved from larger
// chunks (and blocks too large for a chunk), keeps every entry: the tree holds the order the
// inserted one does, both ways.
TEST(BTreeRecordIndex, ALoadOfManyWideEntriesKeepsEveryOneInOrder) {
  const char* const starts[] = {"Transportes Xavier ", "Cargas ", "transportes xavier ",
                                "Log\xedstica "};
  std::mt19937 rng(5656);
  for (const auto& [textSize, count] : {std::pair{900, 17000}, std::pair{2100, 8500}}) {
    SCOPED_TRACE(std::to_string(textSize) + " wide, " + std::to_string(count) + " records");
    TIndexFixture loaded(2048, {Col("s")}, false, textSize),
        inserted(2048, {Col("s")}, false, textSize);
    for (int i = 0; i < count; ++i) {
      std::optional<std::string> s;
      if (rng() % 50 != 0) s = starts[rng() % 4] + std::to_string(rng() % 3000);
      loaded.Record(0, s);
      inserted.Record(0, s);
    }
    loaded.Create();
    inserted.index.CreateIndex(nullptr, inserted.def);
    inserted.manager.Storage.ApplyChanges(TQorSessionID::System);
    for (int r = 0; r < count; ++r) {
      inserted.Point(r);
      inserted.index.InsertRecord(inserted.cursor);
    }
    loaded.Check();
    const std::vector<int32_t> forward = loaded.Scan(true);
    EXPECT_EQ(forward.size(), static_cast<size_t>(count));
    EXPECT_EQ(forward, inserted.Scan(true));
    EXPECT_EQ(loaded.Scan(false), inserted.Scan(false));
  }
}

// Integer keys that differ in every byte (extremes, both signs, a null) load in the order the
// inserted tree holds, in either direction, and a unique load refuses a repeat wherever it
// falls among them.
TEST(BTreeRecordIndex, WideIntegerKeysLoadInTheInsertedOrderAndRepeatsAreFound) {
  std::mt19937 rng(72);
  std::vector<std::optional<int32_t>> values = {INT32_MIN, INT32_MAX,    -1,  0,
                                                1,         std::nullopt, 256, -65536};
  std::set<int32_t> seen = {INT32_MIN, INT32_MAX, -1, 0, 1, 256, -65536};
  while (values.size() < 2000) {
    const auto v = static_cast<int32_t>(rng());
    if (seen.insert(v).second) values.emplace_back(v);
  }
  for (bool descending : {false, true}) {
    SCOPED_TRACE(descending ? "descending" : "ascending");
    TIndexFixture loaded(128, {Col("n", descending)}), inserted(128, {Col("n", descending)});
    for (const auto& v : values) loaded.Record(v, "x");
    loaded.Create();
    inserted.index.CreateIndex(nullptr, inserted.def);
    inserted.manager.Storage.ApplyChanges(TQorSessionID::System);
    for (const auto& v : values) inserted.Insert(v, "x");
    loaded.Check();
    EXPECT_EQ(loaded.Scan(true), inserted.Scan(true));
  }
  const struct {
    std::optional<int32_t> extra;
    bool refused;
  } cases[] = {
      {std::nullopt, true},  // a second null
      {INT32_MIN, true},
      {values[1234], true},
      {12345, seen.count(12345) != 0},
  };
  for (const auto& c : cases) {
    TIndexFixture f(128, {Col("n")}, true);
    for (const auto& v : values) f.Record(v, "x");
    f.Record(c.extra, "x");
    EXPECT_EQ(CodeOf([&] { f.Create(); }), c.refused ? 30320 : 0)
        << (c.extra ? std::to_string(*c.extra) : "null");
  }
}

TEST(BTreeRecordIndex, RemovalsInARowFollowTheirNeighboursAndOthersSearch) {
  // Runs of removals in index order, forwards and backwards, each beside the last one, mixed
  // with removals elsewhere and inserts that split and merge the leaves the runs stand on: the
  // tree stays sound and holds exactly the records left, and a record no longer indexed is
  // still refused.
  struct Layout {
    const char* name;
    std::vector<TQorIndexColumn> columns;
  } layouts[] = {
      {"integers", {Col("n")}},
      {"descending integers", {Col("n", true)}},
      {"integers then texts", {Col("n"), Col("s", false, true, 4)}},
  };
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    std::mt19937 rng(57);
    TIndexFixture f(160, layout.columns);
    f.index.CreateIndex(nullptr, f.def);
    f.manager.Storage.ApplyChanges(TQorSessionID::System);
    std::set<int32_t> live;
    auto insert = [&] {
      const int32_t n = static_cast<int32_t>(rng() % 200);
      live.insert(f.Insert(rng() % 17 == 0 ? std::nullopt : std::optional<int32_t>(n),
                           "k" + std::to_string(rng() % 7)));
    };
    for (int i = 0; i < 1500; ++i) insert();
    f.Check();
    for (int round = 0; round < 40 && !live.empty(); ++round) {
      const std::vector<int32_t> order = f.Scan(true);
      ASSERT_EQ(order.size(), live.size());
      // A run of up to 60 neighbours from a random place, in either direction.
      const bool forward = rng() % 2 == 0;
      size_t at = rng() % order.size();
      for (int k = 0, run = static_cast<int>(rng() % 60); k < run; ++k) {
        f.Delete(order[at]);
        live.erase(order[at]);
        if (forward ? ++at >= order.size() : at-- == 0) break;
        if (rng() % 13 == 0) insert();  // the leaf may split under the run
      }
      // Removals elsewhere, which may merge the leaf the last run ended on.
      for (int k = 0; k < 5 && !live.empty(); ++k) {
        auto it = live.begin();
        std::advance(it, rng() % live.size());
        f.Delete(*it);
        live.erase(it);
      }
      f.Check();
    }
    std::vector<int32_t> forward = f.Scan(true), backward = f.Scan(false);
    std::reverse(backward.begin(), backward.end());
    EXPECT_EQ(forward, backward);
    EXPECT_EQ(std::set<int32_t>(forward.begin(), forward.end()), live);
    // The entry of a removed record is gone, whether or not it was the last one's neighbour.
    const int32_t gone = f.Insert(7, "k1");
    f.Delete(gone);
    EXPECT_EQ(CodeOf([&] { f.Delete(gone); }), 20027);
    // Everything left goes, in index order, and the tree ends empty.
    for (int32_t r : f.Scan(true)) f.Delete(r);
    f.Check();
    EXPECT_TRUE(f.Scan(true).empty());
  }
}

// ---- model ---------------------------------------------------------------------------------

// One index configuration of the model run.
struct TModelConfig {
  const char* name;
  uint16_t pageSize;
  std::vector<TQorIndexColumn> columns;
  int operations;
  int population;  // the model's size hovers around it
  uint32_t seed;
};

void PrintTo(const TModelConfig& config, std::ostream* os) {
  *os << config.name;
}

// The model's view of a record: its two values.
struct TValues {
  std::optional<int32_t> n;
  std::optional<std::string> s;
};

int CompareValues(const TValues& a, const TValues& b, const std::vector<TQorIndexColumn>& cols,
                  size_t parts) {
  for (size_t i = 0; i < std::min(parts, cols.size()); ++i) {
    int c;
    if (cols[i].FieldName == "n") {
      c = !a.n || !b.n ? (!a.n && !b.n ? 0 : (!a.n ? -1 : 1))
                       : (*a.n < *b.n ? -1 : (*b.n < *a.n ? 1 : 0));
    } else {
      auto fold = [&](std::string v) {
        if (cols[i].CaseInsensitive)
          for (char& ch : v) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        return v;
      };
      c = !a.s || !b.s ? (!a.s && !b.s ? 0 : (!a.s ? -1 : 1)) : fold(*a.s).compare(fold(*b.s));
      c = c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    if (cols[i].Descending) c = -c;
    if (c != 0) return c;
  }
  return 0;
}

void RunIndexModel(const TModelConfig& config) {
  SCOPED_TRACE(config.name);
  const int64_t memoryBefore = EngineMemoryManager().TotalMemAllocated();
  {
    TIndexFixture f(config.pageSize, config.columns, true);
    f.Create();
    std::vector<TValues> values;
    const auto& cols = config.columns;
    struct TKeyOrder {
      const std::vector<TValues>* v;
      const std::vector<TQorIndexColumn>* cols;
      bool operator()(int32_t a, int32_t b) const {
        return CompareValues((*v)[a], (*v)[b], *cols, cols->size()) < 0;
      }
    };
    // Equal keys keep their insertion order, which is record order: the index's order too.
    std::multiset<int32_t, TKeyOrder> model(TKeyOrder{&values, &cols});
    std::mt19937 random(config.seed);
    auto newValues = [&] {
      TValues v;
      const int k = static_cast<int>(random() % 50);
      if (k != 0) v.n = k % 17 - 8;
      if (k % 11 != 1) {
        static const char* letters = "abcABC";
        std::string s;
        for (int i = 0, len = 1 + int(random() % 6); i < len; ++i) s += letters[random() % 6];
        v.s = s;
      }
      return v;
    };
    auto add = [&](const TValues& v) {
      const int32_t r = f.Record(v.n, v.s);
      values.push_back(v);
      return r;
    };
    const std::vector<TQorSearchCondition> ops = {scEqual, scLower, scGreater, scLowerEqual,
                                                  scGreaterEqual};
    for (int op = 0; op < config.operations; ++op) {
      const bool grow = static_cast<int>(model.size()) < config.population;
      if (model.empty() || static_cast<int>(random() % 100) < (grow ? 60 : 40)) {
        const int32_t r = add(newValues());
        f.Point(r);
        f.index.InsertRecord(f.cursor);
        model.insert(r);
      } else {
        auto it = model.begin();
        std::advance(it, random() % model.size());
        f.Delete(*it);
        model.erase(it);
      }
      if (op % 2000 != 1999 && op != config.operations - 1) continue;
      f.Check();
      const std::vector<int32_t> inOrder(model.begin(), model.end());
      ASSERT_EQ(f.Scan(true), inOrder) << "op " << op;
      ASSERT_EQ(f.Scan(false), std::vector<int32_t>(inOrder.rbegin(), inOrder.rend()));
      // Record numbers both ways for a few records, and the end.
      for (int k = 0; k < 5 && !inOrder.empty(); ++k) {
        const size_t i = random() % inOrder.size();
        const int32_t r = inOrder[i];
        EXPECT_EQ(f.index.GetRecordIDByRecNo(S0, int64_t(i) + 1), TRecordTable::IdOf(r));
        EXPECT_EQ(f.index.GetRecNoByRecordID(S0, TRecordTable::IdOf(r), f.table.Records[r].data()),
                  int64_t(i) + 1);
      }
      if (!inOrder.empty()) {
        EXPECT_EQ(CodeOf([&] { f.index.GetRecordIDByRecNo(S0, int64_t(inOrder.size()) + 1); }),
                  20075);
      }
      // Scans by condition on the first column, both directions, and the unique check.
      for (int probe = 0; probe < 2; ++probe) {
        const TValues key = newValues();
        for (TQorSearchCondition cond : ops) {
          auto c = f.Condition(cond, key.n, key.s);
          values.push_back(key);
          std::vector<int32_t> want;
          for (int32_t r : inOrder) {
            const int cmp = CompareValues(values[r], key, cols, 1);
            const bool hit = cond == scEqual        ? cmp == 0
                             : cond == scLower      ? cmp < 0
                             : cond == scGreater    ? cmp > 0
                             : cond == scLowerEqual ? cmp <= 0
                                                    : cmp >= 0;
            if (hit) want.push_back(r);
          }
          EXPECT_EQ(f.Find(true, c.get()), want) << "cond " << int(cond);
          EXPECT_EQ(f.Find(false, c.get()), std::vector<int32_t>(want.rbegin(), want.rend()))
              << "cond " << int(cond);
        }
        const int32_t probeRecord = add(key);
        f.table.Deleted[probeRecord] = true;
        bool taken = false;
        for (int32_t r : inOrder) taken |= CompareValues(values[r], key, cols, cols.size()) == 0;
        EXPECT_EQ(f.index.CanInsertRecord(S0, f.table.Records[probeRecord].data()), !taken);
      }
      // DISTINCT over the first column keeps the first record of each value.
      if (!inOrder.empty()) {
        TBitsBitmap bitmap(f.index.GetMaxEntriesPerPage());
        TQorKeyPath path;
        ASSERT_TRUE(f.index.GetIndexPosition(S0, TRecordTable::IdOf(inOrder[0]),
                                             f.table.Records[inOrder[0]].data(), path));
        bitmap.ShowAll(path.Count);
        f.index.ApplyDistinctToRecordBitmap(S0, &bitmap, 1);
        std::vector<int32_t> visible, want;
        for (size_t i = 0; i < inOrder.size(); ++i) {
          const int32_t r = inOrder[i];
          if (i == 0 || CompareValues(values[inOrder[i - 1]], values[r], cols, 1) != 0)
            want.push_back(r);
          ASSERT_TRUE(
              f.index.GetIndexPosition(S0, TRecordTable::IdOf(r), f.table.Records[r].data(), path));
          if (bitmap.IsRecordVisible(5, path)) visible.push_back(r);
        }
        EXPECT_EQ(visible, want) << "op " << op;
      }
    }
    while (!model.empty()) {
      f.Delete(*model.begin());
      model.erase(model.begin());
    }
    f.Check();
    auto root = TQorBTreePage::GetIndexPage(f.manager.Storage, *f.index.KeyRef(), S0,
                                            TQorPageNo(f.def.RootPageNo));
    EXPECT_TRUE(root->IsLeaf());
    EXPECT_EQ(root->EntryCount(), 0);
    TQorBTreePage::PutIndexPage(std::move(root));
    f.manager.Storage.ApplyChanges(S0);
    EXPECT_EQ(f.manager.Storage.AllocatedCount(), 1u) << "only the root is left";
  }
  EXPECT_EQ(EngineMemoryManager().TotalMemAllocated(), memoryBefore);
}

// 200,000 operations over the four configurations (about ten seconds of CPU under the
// sanitizers).
class BTreeRecordIndexModel : public testing::TestWithParam<TModelConfig> {};

TEST_P(BTreeRecordIndexModel, MatchesAMultisetThroughInsertsAndDeletes) {
  RunIndexModel(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Keys, BTreeRecordIndexModel,
    testing::Values(
        TModelConfig{"integers on 4 KB pages", 4096, {Col("n")}, 50000, 1500, 11},
        TModelConfig{"descending integers on small pages", 160, {Col("n", true)}, 50000, 400, 12},
        TModelConfig{"truncated case-insensitive texts on small pages",
                     160,
                     {Col("s", false, true, 2)},
                     50000,
                     400,
                     13},
        TModelConfig{"descending texts then integers on 4 KB pages",
                     4096,
                     {Col("s", true, true, 3), Col("n")},
                     50000,
                     1500,
                     14}),
    [](const testing::TestParamInfo<TModelConfig>& info) {
      return std::string("Config") + std::to_string(info.index);
    });

// The tree orders entries by the stored start of a cut text first and by the whole keys only
// where those starts tie. A text changed into one the comparison takes as equal whole (it passes
// over a control character) can still have a start that orders otherwise: its entry moves, or a
// later search, change or delete of the record no longer finds it (20027). Changes that leave
// the entry in place or move it keep every record findable, in either case rule.
TEST(BTreeRecordIndex, ATextEqualWholeWithAnotherCutStartMovesItsEntry) {
  const struct {
    const char* from;
    const char* to;
  } changes[] = {
      {"abcab",
       "a\x01"
       "bcab"},            // equal whole, the start "abc" becomes "a\x01b"
      {"abcab", "ABCAB"},  // equal ignoring case, starts equal ignoring case
      {"aebcd",
       "\xe6"
       "bcd"},                 // a ligature: another key
      {"abcab", "abcab\x01"},  // equal whole, the same start
  };
  for (const auto& change : changes)
    for (const bool caseInsensitive : {false, true}) {
      SCOPED_TRACE(std::string(change.to) + (caseInsensitive ? ", ignoring case" : ""));
      TIndexFixture f(128, {Col("s", false, caseInsensitive, 3)});  // keys cut after 3 characters
      f.Create();
      std::mt19937 rng(3);
      std::vector<int32_t> records;
      for (int i = 0; i < 300; ++i) {
        std::string s;
        for (size_t k = 0, len = 1 + rng() % 6; k < len; ++k) s += char('a' + rng() % 5);
        records.push_back(f.Insert(i, i % 10 == 0 ? change.from : s));
      }
      // Each change as a table makes it: the old entry goes before the record is stored, the new
      // one comes after.
      for (int32_t r = 0; r < 300; r += 10) {
        const std::vector<uint8_t> old = f.table.Records[size_t(r)];
        std::vector<uint8_t> next = old;
        f.table.Set(next, 1, change.to, std::strlen(change.to) + 1);
        f.cursor.CurrentRecordID = TRecordTable::IdOf(r);
        f.cursor.CurrentRecordBuffer = next.data();
        f.cursor.EditRecordBuffer = const_cast<uint8_t*>(old.data());
        f.index.UpdateRecord(f.cursor, true);
        f.table.Records[size_t(r)] = next;
        f.Point(r);
        f.cursor.EditRecordBuffer = const_cast<uint8_t*>(old.data());
        f.index.UpdateRecord(f.cursor, false);
        f.cursor.EditRecordBuffer = nullptr;
      }
      f.Check();
      EXPECT_EQ(f.Scan(true).size(), records.size());
      for (int32_t r : records) ASSERT_NO_THROW(f.Delete(r)) << "record " << r;
      f.Check();
      EXPECT_TRUE(f.Scan(true).empty());
    }
}

// Reals that are not numbers (NaN) have a place of their own in a key: after every number (before
// them in a descending part), equal to each other. Without it a NaN compared equal to every
// value, the tree lost its order around such entries and a record holding one could not be
// found again to be deleted (20027). Inserted or loaded, every record is found, walked in order
// and deleted, and the tree checks out after each step.
TEST(BTreeRecordIndex, NotANumberKeysSortAfterTheNumbersAndCanBeDeleted) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const bool descending : {false, true})
    for (const bool loaded : {false, true}) {
      SCOPED_TRACE(std::string(descending ? "descending" : "ascending") +
                   (loaded ? ", loaded" : ", inserted"));
      TRecordTable table({{"d", aftDouble, 0}});
      TIndexManagerDouble manager(table, 256);
      TFakeSession session;
      TFakeCursor cursor(&table);
      cursor.Session = &session;
      cursor.TableName = "T";
      cursor.InternalInitFieldDefs();
      TQorIndexDef def;
      def.Name = "IX";
      def.ObjectID = 5;
      def.SetColumnCount(1);
      def.GetIndexColumn(0) = Col("d", descending);
      TQorBTreeRecordIndex index(&manager);
      struct TUnpoint {
        TFakeCursor& c;
        ~TUnpoint() { c.CurrentRecordBuffer = c.EditRecordBuffer = nullptr; }
      } unpoint{cursor};
      auto point = [&](int32_t r) {
        cursor.CurrentRecordBuffer = table.Records[size_t(r)].data();
        cursor.CurrentRecordID = TRecordTable::IdOf(r);
      };
      std::mt19937 rng(5);
      std::vector<double> values;
      for (int i = 0; i < 400; ++i) {
        const double v = i % 5 == 2 ? nan : i % 37 == 0 ? -0.0 : double(rng() % 60) - 30;
        values.push_back(v);
        std::vector<uint8_t> r = table.NewRecord();
        table.Set(r, 0, i % 41 == 3 ? nullptr : &v, 8);
        table.Add(std::move(r));
      }
      if (loaded) {
        index.CreateIndex(&cursor, def);
      } else {
        index.CreateIndex(nullptr, def);
        manager.Storage.ApplyChanges(TQorSessionID::System);
        for (int32_t r = 0; r < int32_t(values.size()); ++r) {
          point(r);
          index.InsertRecord(cursor);
        }
      }
      CheckIndexIntegrity(index, manager.Storage, S0);
      // The walk: nulls, the numbers in order, then the NaNs (all reversed when descending).
      std::vector<int32_t> walk;
      {
        std::vector<uint8_t> buffer(size_t(table.Fields.GetMemoryRecordBufferSize()));
        TQorNavigationInfo nav;
        nav.RecordBuffer = buffer.data();
        nav.GetRecordMode = grmNext;
        nav.FirstPosition = true;
        for (;;) {
          index.GetRecordBuffer(S0, nav, nullptr, 1);
          if (nav.GetRecordResult != grrOK) break;
          walk.push_back(table.IndexOf(nav.RecordID));
        }
      }
      ASSERT_EQ(walk.size(), values.size());
      auto rank = [&](int32_t r) {
        const double v = values[size_t(r)];
        const bool null = r % 41 == 3;
        const double k = null ? -1e9 : std::isnan(v) ? 1e9 : v;
        return descending ? -k : k;
      };
      for (size_t i = 1; i < walk.size(); ++i) ASSERT_LE(rank(walk[i - 1]), rank(walk[i])) << i;
      // Every record is found and deleted, NaN or not.
      std::vector<int32_t> order(values.size());
      std::iota(order.begin(), order.end(), 0);
      std::shuffle(order.begin(), order.end(), rng);
      for (size_t k = 0; k < order.size(); ++k) {
        point(order[k]);
        ASSERT_NO_THROW(index.DeleteRecord(cursor)) << "record " << order[k];
        table.Deleted[size_t(order[k])] = true;
        if (k % 50 == 0) CheckIndexIntegrity(index, manager.Storage, S0);
      }
      CheckIndexIntegrity(index, manager.Storage, S0);
    }
}

}  // namespace

// ---- walk model ------------------------------------------------------------------------------

// One layout of the walk model. A page size of 0 asks for the smallest page the key allows (three
// leaf entries) plus `extra` bytes.
struct TWalkModelConfig {
  const char* name;
  uint16_t pageSize;
  int32_t extra;
  std::vector<TQorIndexColumn> columns;
  int32_t textSize;
  int operations;
  int population;
  uint32_t seed;
  int integers;  // how many integer values the rows take: few make long runs of one key
};

void PrintTo(const TWalkModelConfig& config, std::ostream* os) {
  *os << config.name;
}

// Operations of a model run: the given number in optimised builds, a fifth under the
// sanitizers, unless TRELM_FULL_MODEL asks for the full run there too.
int WalkModelOperations(int full) {
#if defined(__SANITIZE_ADDRESS__) || defined(TRELM_ASAN)
  if (std::getenv("TRELM_FULL_MODEL") == nullptr) return full / 5;
#endif
  return full;
}

// Accepts the records of every third page number.
class TEveryThirdPage : public TQorRecordIDFilter {
 public:
  bool Accepts(const TQorPageItemID& id) override { return ToInt(id.PageNo) % 3 == 0; }
};

// Seeded inserts, deletes and key changes against a set of record numbers in key order (equal
// keys in record order, as the tree keeps them). Between two changes a cursor takes one step,
// either way, now and then through a filter, from the record it stands on (which the changes
// may have moved, or deleted: it then goes on from the place the record held). After each batch:
// the integrity check, walks both ways, a tree loaded from the same rows, steps from records
// looked up by their keys, the closest records of keys not in the index, scans going on from a
// record (indexed or gone) between two bounds, and condition searches over one and all parts.
void RunWalkModel(const TWalkModelConfig& config) {
  SCOPED_TRACE(config.name);
  uint16_t pageSize = config.pageSize;
  if (pageSize == 0) {
    TIndexFixture sizing(4096, config.columns, false, config.textSize);
    sizing.Create();
    const int32_t key = sizing.index.KeyRef()->ShortKeySize();
    pageSize = static_cast<uint16_t>(TQorBTreePage::FixedFieldsSize +
                                     TQorBTreePage::MinEntriesPerPage * (key + 6) + config.extra);
    TIndexFixture tooSmall(static_cast<uint16_t>(pageSize - config.extra - 1), config.columns,
                           false, config.textSize);
    EXPECT_EQ(CodeOf([&] { tooSmall.Create(); }), 40313) << "a page one byte too small";
  }
  TIndexFixture f(pageSize, config.columns, false, config.textSize);
  f.Create();
  const std::vector<TQorIndexColumn>& cols = config.columns;
  std::vector<TValues> values;
  // Whether record a stands before record b in the index: by key, then by record.
  auto before = [&](int32_t a, const TValues& va, int32_t b, const TValues& vb) {
    const int c = CompareValues(va, vb, cols, cols.size());
    return c != 0 ? c < 0 : a < b;
  };
  struct TKeyOrder {
    const std::vector<TValues>* v;
    std::function<bool(int32_t, const TValues&, int32_t, const TValues&)> before;
    bool operator()(int32_t a, int32_t b) const { return before(a, (*v)[a], b, (*v)[b]); }
  };
  std::set<int32_t, TKeyOrder> model(TKeyOrder{&values, before});
  std::mt19937 random(config.seed);
  auto newValues = [&] {
    TValues v;
    const int k = static_cast<int>(random() % 40);
    if (k != 0) v.n = static_cast<int32_t>(random() % config.integers) - config.integers / 2;
    if (k % 7 != 1) {
      std::string s;
      for (int i = 0, len = int(random() % 9); i < len; ++i) s += "abAB"[random() % 4];
      v.s = s;
    }
    return v;
  };
  auto add = [&](const TValues& v) {
    values.push_back(v);
    return f.Record(v.n, v.s);
  };
  // A record made for a search, not in the index.
  auto probe = [&](const TValues& v) {
    const int32_t r = add(v);
    f.table.Deleted[static_cast<size_t>(r)] = true;
    return r;
  };
  auto lower = [](std::string v) {
    for (char& ch : v) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return v;
  };
  auto meets = [](int cmp, TQorSearchCondition op) {
    return op == scEqual        ? cmp == 0
           : op == scLower      ? cmp < 0
           : op == scGreater    ? cmp > 0
           : op == scLowerEqual ? cmp <= 0
                                : cmp >= 0;
  };
  // The cursor: its record (-1 before the first step and past either end), the values it read,
  // and the buffer the table layer keeps them in.
  int32_t cursor = -1;
  TValues read;
  std::vector<uint8_t> buffer(static_cast<size_t>(f.table.Fields.GetMemoryRecordBufferSize()));
  TQorIndexPositionCache cache;
  TEveryThirdPage everyThird;
  for (int op = 0; op < config.operations; ++op) {
    const std::vector<int32_t> inOrder(model.begin(), model.end());
    const bool forward = random() % 2 == 0, filtered = random() % 4 == 0;
    const bool gone = cursor >= 0 && f.table.Deleted[static_cast<size_t>(cursor)];
    // The table layer takes the closest record of a gone one first, filtered or not.
    if (!inOrder.empty() && !(gone && filtered)) {
      const TValues standing = gone || cursor < 0 ? read : values[static_cast<size_t>(cursor)];
      int32_t want = -1;
      for (size_t k = 0; k < inOrder.size(); ++k) {
        const int32_t r = inOrder[forward ? k : inOrder.size() - 1 - k];
        if (filtered && !everyThird.Accepts(TRecordTable::IdOf(r))) continue;
        if (cursor >= 0 && (r == cursor || before(r, values[static_cast<size_t>(r)], cursor,
                                                  standing) != !forward))
          continue;
        want = r;
        break;
      }
      TQorNavigationInfo nav;
      nav.RecordBuffer = buffer.data();
      nav.GetRecordMode = forward ? grmNext : grmPrior;
      if (cursor < 0) {
        (forward ? nav.FirstPosition : nav.LastPosition) = true;
      } else {
        nav.RecordID = TRecordTable::IdOf(cursor);
        if (!gone)
          std::memcpy(buffer.data(), f.table.Records[static_cast<size_t>(cursor)].data(),
                      buffer.size());
      }
      int64_t passed = 0;
      if (gone)
        f.index.GetClosestRecordBuffer(S0, nav, &cache, op);
      else if (filtered)
        f.index.StepToAcceptedRecord(S0, nav, &cache, op, everyThird, passed);
      else
        f.index.GetRecordBuffer(S0, nav, &cache, op);
      if (want < 0) {
        ASSERT_NE(nav.GetRecordResult, grrOK) << "op " << op;
        cursor = -1;
      } else {
        ASSERT_EQ(nav.GetRecordResult, grrOK) << "op " << op;
        ASSERT_EQ(f.table.IndexOf(nav.RecordID), want)
            << "op " << op << (forward ? " forward" : " back")
            << (gone ? " from a gone record" : "") << (filtered ? " filtered" : "");
        cursor = want;
        read = values[static_cast<size_t>(cursor)];
        std::memcpy(buffer.data(), f.table.Records[static_cast<size_t>(cursor)].data(),
                    buffer.size());
      }
    }
    // One change, the table state moving on with it.
    const bool grow = static_cast<int>(model.size()) < config.population;
    const int dice = static_cast<int>(random() % 100);
    if (model.empty() || dice < (grow ? 50 : 30)) {
      const int32_t r = add(newValues());
      f.Point(r);
      f.index.InsertRecord(f.cursor);
      model.insert(r);
    } else {
      auto it = model.begin();
      std::advance(it, random() % model.size());
      const int32_t r = *it;
      model.erase(it);
      if (dice < 70) {
        f.Delete(r);
      } else {
        // A new key: the entry of the old record goes before the record is stored, the new one
        // comes after.
        std::vector<uint8_t> old = f.table.Records[static_cast<size_t>(r)], fresh = old;
        const TValues v = newValues();
        f.table.Set(fresh, 0, v.n ? &*v.n : nullptr, 4);
        f.table.Set(fresh, 1, v.s ? v.s->c_str() : nullptr, v.s ? v.s->size() + 1 : 0);
        f.Point(r);
        f.cursor.CurrentRecordBuffer = fresh.data();
        f.cursor.EditRecordBuffer = old.data();
        f.index.UpdateRecord(f.cursor, true);
        f.table.Records[static_cast<size_t>(r)] = fresh;
        values[static_cast<size_t>(r)] = v;
        f.Point(r);
        f.index.UpdateRecord(f.cursor, false);
        f.cursor.EditRecordBuffer = nullptr;
        model.insert(r);
      }
    }
    if (op % 250 != 249 && op != config.operations - 1) continue;

    const std::vector<int32_t> now(model.begin(), model.end());
    const std::vector<int32_t> back(now.rbegin(), now.rend());
    ASSERT_NO_THROW(f.Check()) << "op " << op;
    ASSERT_EQ(f.Scan(true), now) << "op " << op;
    ASSERT_EQ(f.Scan(false), back) << "op " << op;
    {
      TIndexFixture loaded(pageSize, cols, false, config.textSize);
      loaded.table.Records = f.table.Records;
      loaded.table.Deleted = f.table.Deleted;
      loaded.Create();
      ASSERT_NO_THROW(loaded.Check()) << "op " << op;
      ASSERT_EQ(loaded.Scan(true), now) << "loaded, op " << op;
      ASSERT_EQ(loaded.Scan(false), back) << "loaded, op " << op;
    }
    // Steps from records found by their keys (no cached position).
    for (int k = 0; k < 8 && !now.empty(); ++k) {
      const size_t i = random() % now.size();
      for (const bool next : {true, false}) {
        std::vector<uint8_t> own = f.table.Records[static_cast<size_t>(now[i])];
        TQorNavigationInfo nav;
        nav.RecordBuffer = own.data();
        nav.RecordID = TRecordTable::IdOf(now[i]);
        nav.GetRecordMode = next ? grmNext : grmPrior;
        f.index.GetRecordBuffer(S0, nav, nullptr, 0);
        const bool has = next ? i + 1 < now.size() : i > 0;
        ASSERT_EQ(nav.GetRecordResult, has ? grrOK : (next ? grrEOF : grrBOF)) << "op " << op;
        if (has) ASSERT_EQ(f.table.IndexOf(nav.RecordID), now[next ? i + 1 : i - 1]) << "op " << op;
      }
    }
    // The closest records of keys not in the index, placed by their record among equal keys.
    for (int k = 0; k < 4; ++k) {
      const int32_t p = probe(newValues());
      for (const bool next : {true, false}) {
        std::vector<uint8_t> own = f.table.Records[static_cast<size_t>(p)];
        TQorNavigationInfo nav;
        nav.RecordBuffer = own.data();
        nav.RecordID = TRecordTable::IdOf(p);
        nav.GetRecordMode = next ? grmNext : grmPrior;
        f.index.GetClosestRecordBuffer(S0, nav, nullptr, 0);
        int32_t want = -1;
        for (int32_t r : now) {
          const bool rBefore = before(r, values[static_cast<size_t>(r)], p, values[size_t(p)]);
          if (next && !rBefore) {
            want = r;
            break;
          }
          if (!next && rBefore) want = r;
        }
        ASSERT_EQ(nav.GetRecordResult == grrOK, want >= 0) << "op " << op;
        if (want >= 0) ASSERT_EQ(f.table.IndexOf(nav.RecordID), want) << "op " << op;
      }
    }
    // Scans going on from a record, indexed or gone, from a start bound to an end bound (or to
    // the last record the start condition takes).
    for (int k = 0; k < 10 && !now.empty(); ++k) {
      const bool goForward = random() % 2 == 0;
      const int32_t from = random() % 3 == 0 ? probe(newValues()) : now[random() % now.size()];
      const TValues key = newValues(), endKey = newValues();
      const TQorSearchCondition starts[] = {goForward ? scGreaterEqual : scLowerEqual,
                                            goForward ? scGreater : scLower, scEqual};
      const TQorSearchCondition startOp = starts[random() % 3];
      const int endKind = static_cast<int>(random() % 3);  // none, inclusive, exclusive
      const TQorSearchCondition endOp = endKind == 0   ? startOp
                                        : endKind == 1 ? (goForward ? scLowerEqual : scGreaterEqual)
                                                       : (goForward ? scLower : scGreater);
      auto start = f.Condition(startOp, key.n, key.s, 1);
      values.push_back(key);
      std::unique_ptr<TQorScanSearchCondition> end;
      if (endKind != 0) {
        end = f.Condition(endOp, endKey.n, endKey.s, 1);
        values.push_back(endKey);
      }
      const TValues& endValues = endKind != 0 ? endKey : key;
      const std::vector<int32_t>& walk = goForward ? now : back;
      auto firstAt = [&](auto&& take) {
        for (size_t i = 0; i < walk.size(); ++i)
          if (take(walk[i])) return static_cast<int32_t>(i);
        return static_cast<int32_t>(walk.size());
      };
      const int32_t startAt = firstAt([&](int32_t r) {
        return meets(CompareValues(values[size_t(r)], key, cols, 1), startOp);
      });
      int32_t endAt = -1;
      for (size_t i = 0; i < walk.size(); ++i)
        if (meets(CompareValues(values[size_t(walk[i])], endValues, cols, 1), endOp))
          endAt = static_cast<int32_t>(i);
      // The place of the record given: the first entry past it.
      const int32_t past = firstAt([&](int32_t r) {
        return r != from && before(r, values[size_t(r)], from, values[size_t(from)]) != goForward;
      });
      std::vector<int32_t> want;
      if (startAt < static_cast<int32_t>(walk.size()) && endAt >= 0)
        for (int32_t i = std::max(past, startAt); i <= endAt; ++i) want.push_back(walk[size_t(i)]);
      std::vector<int32_t> got;
      auto info = f.index.CreateSearchInfo();
      TQorPageItemID id = TRecordTable::IdOf(from);
      const uint8_t* record = f.table.Records[static_cast<size_t>(from)].data();
      while (got.size() <= now.size() && f.index.FindRecord(S0, false, goForward, start.get(),
                                                            end.get(), record, id, info.get())) {
        got.push_back(f.table.IndexOf(id));
        record = f.table.Records[static_cast<size_t>(got.back())].data();
      }
      f.index.FreeSearchInfo(info);
      ASSERT_EQ(got, want) << "op " << op << (goForward ? " forward" : " back") << " start "
                           << int(startOp) << " end " << int(endOp);
    }
    // Condition searches over the first part (whole or as a text prefix) and over all parts.
    const TValues key = newValues();
    for (int fields = 1; fields <= static_cast<int>(cols.size()); ++fields) {
      for (const bool partial : {false, true}) {
        // A prefix condition is made on the first column alone.
        if (partial && (fields > 1 || cols[0].FieldName != "s" || !key.s)) continue;
        for (TQorSearchCondition cond :
             {scEqual, scLower, scGreater, scLowerEqual, scGreaterEqual}) {
          auto c = f.Condition(cond, key.n, key.s, fields);
          c->PartialCompare = partial;
          values.push_back(key);
          std::vector<int32_t> want;
          for (int32_t r : now) {
            const TValues& v = values[static_cast<size_t>(r)];
            int cmp;
            if (partial) {
              std::string a = v.s ? v.s->substr(0, key.s->size()) : "", b = *key.s;
              if (cols[0].CaseInsensitive) a = lower(a), b = lower(b);
              cmp = !v.s ? -1 : (a < b ? -1 : (b < a ? 1 : 0));
              if (cols[0].Descending) cmp = -cmp;
            } else {
              cmp = CompareValues(v, key, cols, static_cast<size_t>(fields));
            }
            if (meets(cmp, cond)) want.push_back(r);
          }
          ASSERT_EQ(f.Find(true, c.get()), want) << "op " << op << " cond " << int(cond)
                                                 << " fields " << fields << " partial " << partial;
          ASSERT_EQ(f.Find(false, c.get()), std::vector<int32_t>(want.rbegin(), want.rend()))
              << "op " << op << " cond " << int(cond) << " fields " << fields << " partial "
              << partial;
        }
      }
    }
  }
  // Emptied, then filled again.
  while (!model.empty()) {
    f.Delete(*model.begin());
    model.erase(model.begin());
  }
  f.Check();
  EXPECT_TRUE(f.Scan(true).empty());
  for (int i = 0; i < 100; ++i) {
    const int32_t r = add(newValues());
    f.Point(r);
    f.index.InsertRecord(f.cursor);
    model.insert(r);
  }
  f.Check();
  EXPECT_EQ(f.Scan(true), std::vector<int32_t>(model.begin(), model.end()));
}

class BTreeRecordIndexWalkModel : public testing::TestWithParam<TWalkModelConfig> {};

TEST_P(BTreeRecordIndexWalkModel, StepsAndScansMatchASetThroughChanges) {
  const int64_t memoryBefore = EngineMemoryManager().TotalMemAllocated();
  RunWalkModel(GetParam());
  EXPECT_EQ(EngineMemoryManager().TotalMemAllocated(), memoryBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, BTreeRecordIndexWalkModel,
    testing::Values(TWalkModelConfig{"text then integer on the smallest page",
                                     0,
                                     0,
                                     {Col("s", false, true, 40), Col("n")},
                                     12,
                                     WalkModelOperations(5000),
                                     250,
                                     1,
                                     5},
                    TWalkModelConfig{"text then integer on a page an entry short of four",
                                     0,
                                     26,
                                     {Col("s", false, true, 40), Col("n")},
                                     12,
                                     WalkModelOperations(5000),
                                     250,
                                     3,
                                     5},
                    TWalkModelConfig{"descending cut text then descending integer",
                                     0,
                                     40,
                                     {Col("s", true, true, 2), Col("n", true)},
                                     12,
                                     WalkModelOperations(5000),
                                     250,
                                     4,
                                     5},
                    TWalkModelConfig{"descending integer then text on the smallest page",
                                     0,
                                     0,
                                     {Col("n", true), Col("s", false, true, 40)},
                                     12,
                                     WalkModelOperations(5000),
                                     250,
                                     5,
                                     3},
                    TWalkModelConfig{"two integers in runs longer than a page",
                                     0,
                                     0,
                                     {Col("n")},
                                     12,
                                     WalkModelOperations(5000),
                                     300,
                                     6,
                                     2},
                    TWalkModelConfig{"long descending texts",
                                     0,
                                     0,
                                     {Col("s", true, true, 200)},
                                     200,
                                     WalkModelOperations(5000),
                                     250,
                                     8,
                                     2}),
    [](const testing::TestParamInfo<TWalkModelConfig>& info) {
      return std::string("Layout") + std::to_string(info.index);
    });
