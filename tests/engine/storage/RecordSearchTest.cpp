#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/MemoryManager.h"
#include "engine/storage/RecordSearch.h"
#include "tests/support/engine/FakeExpression.h"
#include "tests/support/engine/SearchTable.h"

namespace {

using namespace qor;
using namespace searchtest;
using enum TQorSearchCondition;

constexpr TQorSessionID S0{0};
constexpr int32_t F_ID = 0, F_A = 1, F_B = 2, F_S = 3;

const char* const kWords[] = {"alfa", "Bravo", "charlie", "DELTA", "echo", "Foxtrot", "golf"};

// A database that can tell whether another thread could take its lock.
class TLockProbeDatabase : public TSearchDatabase {
 public:
  bool LockFreeElsewhere() {
    return std::async(std::launch::async,
                      [this] {
                        if (!FCSect.try_lock()) return false;
                        FCSect.unlock();
                        return true;
                      })
        .get();
  }
};

// Collects the reports of the searches of this thread.
struct TReports {
  TReports() {
    previous = SetScanObserver([this](const TQorScanReport& r) { all.push_back(r); });
  }
  ~TReports() { SetScanObserver(std::move(previous)); }
  TQorScanObserver previous;
  std::vector<TQorScanReport> all;
};

// A table of id (unique, shuffled), a (0..9), b (0..49) and s (a word in mixed case, or null),
// with a unique index on id, a composite index on (a, b), a descending one on b and a
// case-insensitive one on s. Records go in through the table, so every index follows them.
struct TSearchFixture {
  explicit TSearchFixture(int32_t records = 3000, uint32_t seed = 7)
      : table(db, {{"id", aftInteger, 0},
                   {"a", aftInteger, 0},
                   {"b", aftInteger, 0},
                   {"s", aftString, 12}}),
        cursor(table, &session) {
    UX = table.AddTestIndex(cursor, "UX", {{"id", false, false, 20}}, true);
    CX = table.AddTestIndex(cursor, "CX", {{"a", false, false, 20}, {"b", false, false, 20}});
    DX = table.AddTestIndex(cursor, "DX", {{"b", true, false, 20}});
    SX = table.AddTestIndex(cursor, "SX", {{"s", false, true, 20}});
    std::mt19937 rng(seed);
    std::vector<int32_t> ids(static_cast<size_t>(records));
    for (int32_t i = 0; i < records; ++i) ids[size_t(i)] = i;
    std::shuffle(ids.begin(), ids.end(), rng);
    for (int32_t i = 0; i < records; ++i) {
      std::vector<uint8_t> r =
          Record(ids[size_t(i)], int32_t(rng() % 10), int32_t(rng() % 50),
                 rng() % 8 == 0 ? std::nullopt : std::optional<std::string>(Word(rng)));
      std::memcpy(cursor.CurrentRecordBuffer, r.data(), r.size());
      table.InsertRecord(cursor);
    }
    table.Storage.ApplyChanges(S0);
    cursor.InternalFirst();
  }
  ~TSearchFixture() {
    cursor.ResetRange();
    cursor.FilterExpression.reset();
  }
  static std::string Word(std::mt19937& rng) {
    std::string w = kWords[rng() % 7];
    for (char& c : w)
      if (rng() % 3 == 0) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return w;
  }
  // A record (cursor layout) with the given values.
  std::vector<uint8_t> Record(std::optional<int32_t> id, std::optional<int32_t> a,
                              std::optional<int32_t> b, std::optional<std::string> s) {
    std::vector<uint8_t> r(static_cast<size_t>(cursor.RecordBufferSize), 0);
    const TQorFieldDefs& f = table.Fields();
    auto put = [&](int32_t field, const void* v, size_t n) {
      SetBitValue(v == nullptr, field, r.data());
      if (v != nullptr) std::memcpy(r.data() + f.GetDef(field).MemoryOffset, v, n);
    };
    put(F_ID, id ? &*id : nullptr, 4);
    put(F_A, a ? &*a : nullptr, 4);
    put(F_B, b ? &*b : nullptr, 4);
    put(F_S, s ? s->c_str() : nullptr, s ? s->size() + 1 : 0);
    return r;
  }
  const uint8_t* Stored(int64_t slot) { return table.Records().Records[size_t(slot)].data(); }
  int32_t Int(int64_t slot, int32_t field) {
    int32_t v;
    std::memcpy(&v, Stored(slot) + table.Fields().GetDef(field).MemoryOffset, 4);
    return v;
  }
  TQorIndex* Index(int32_t id) { return table.IndexManager()->OpenIndex(id); }
  std::vector<const TQorIndexDef*> Defs() {
    std::vector<const TQorIndexDef*> defs;
    const TQorIndexDefs& all = table.IndexManager()->IndexDefs;
    for (int32_t i = 0; i < all.Count(); ++i) defs.push_back(&all.GetIndexDef(i));
    return defs;
  }
  std::unique_ptr<TFakeExpression> Expression(std::vector<TCompareNode> nodes,
                                              std::function<bool(const uint8_t*)> pred = {}) {
    auto e = std::make_unique<TFakeExpression>(table.Fields(), std::move(nodes), std::move(pred));
    e->Defs = Defs();
    return e;
  }
  int64_t Slot(const TQorPageItemID& id) { return TVectorRecordManager::SlotOf(id); }

  TLockProbeDatabase db;
  TSearchSession session;
  TSearchTable table;
  TSearchCursor cursor;
  int32_t UX, CX, DX, SX;
};

// A cursor's view, applied to the fixture's cursor and computed by brute force.
struct TView {
  int32_t index = -1;
  std::vector<TCompareNode> filter;
  bool predicate = false;     // the filter also asks id % 7 != 3 (never an index condition)
  bool recordFilter = false;  // the dataset's callback refuses b % 5 == 0
  std::optional<std::vector<uint8_t>> start, end;
  int32_t startCount = 1, endCount = 1;
  bool startExclusive = false, endExclusive = false;
  int32_t distinct = 0;
};

bool PredicateHolds(TSearchFixture& f, const uint8_t* r) {
  int32_t id;
  std::memcpy(&id, r + f.table.Fields().GetDef(F_ID).MemoryOffset, 4);
  return id % 7 != 3;
}
bool RecordFilterHolds(TSearchFixture& f, const uint8_t* r) {
  int32_t b;
  std::memcpy(&b, r + f.table.Fields().GetDef(F_B).MemoryOffset, 4);
  return b % 5 != 0;
}

void Apply(TSearchFixture& f, TView& v) {
  TSearchCursor& c = f.cursor;
  c.ResetRange();
  c.FilterExpression.reset();
  c.FilterRecord = nullptr;
  c.RecordBitmap.reset();
  c.IndexID = v.index;
  c.DistinctFieldCount = v.distinct;
  if (!v.filter.empty() || v.predicate)
    c.FilterExpression = f.Expression(
        v.filter, v.predicate ? std::function<bool(const uint8_t*)>(
                                    [&f](const uint8_t* r) { return PredicateHolds(f, r); })
                              : nullptr);
  if (v.recordFilter)
    c.FilterRecord = [&f](const uint8_t* r, TQorDataSet*) { return RecordFilterHolds(f, r); };
  if (v.start || v.end)
    c.ApplyRange(v.start ? v.start->data() : nullptr, v.end ? v.end->data() : nullptr, v.startCount,
                 v.endCount, v.startExclusive, v.endExclusive);
  c.InternalFirst();
}

// The records of the view in the cursor's order, by brute force: the index orders them (equal
// keys by record id), the filters and the range are tested here.
std::vector<int64_t> Expected(TSearchFixture& f, const TView& v) {
  std::vector<int64_t> out;
  TVectorRecordManager& rm = f.table.Records();
  TQorIndex* index = v.index != -1 ? f.Index(v.index) : nullptr;
  for (int64_t s = 0; s < int64_t(rm.Records.size()); ++s) {
    if (!rm.Alive[size_t(s)]) continue;
    const uint8_t* r = f.Stored(s);
    bool ok = true;
    for (const TCompareNode& n : v.filter) {
      const int32_t x = f.Int(s, n.Field);
      ok = ok && (n.Op == scEqual        ? x == n.Value
                  : n.Op == scLower      ? x < n.Value
                  : n.Op == scGreater    ? x > n.Value
                  : n.Op == scLowerEqual ? x <= n.Value
                                         : x >= n.Value);
    }
    if (v.predicate) ok = ok && PredicateHolds(f, r);
    if (v.recordFilter) ok = ok && RecordFilterHolds(f, r);
    if (ok && v.start) {
      const int32_t c = index->CompareRecordBuffersByIndex(r, v.start->data(), v.startCount);
      ok = v.startExclusive ? c > 0 : c >= 0;
    }
    if (ok && v.end) {
      const int32_t c = index->CompareRecordBuffersByIndex(r, v.end->data(), v.endCount);
      ok = v.endExclusive ? c < 0 : c <= 0;
    }
    if (ok) out.push_back(s);
  }
  if (index != nullptr) {
    const int32_t parts = index->IndexDef()->ColumnCount();
    std::stable_sort(out.begin(), out.end(), [&](int64_t x, int64_t y) {
      return index->CompareRecordBuffersByIndex(f.Stored(x), f.Stored(y), parts) < 0;
    });
    if (v.distinct > 0) {
      std::vector<int64_t> kept;
      for (int64_t s : out)
        if (kept.empty() ||
            index->CompareRecordBuffersByIndex(f.Stored(kept.back()), f.Stored(s), v.distinct) != 0)
          kept.push_back(s);
      out = kept;
    }
  }
  return out;
}

std::vector<int64_t> Walk(TSearchFixture& f, bool forward) {
  std::vector<int64_t> out;
  forward ? f.cursor.InternalFirst() : f.cursor.InternalLast();
  const size_t limit = f.table.Records().Records.size() + 2;
  while (out.size() <= limit && f.cursor.GetRecordBuffer(forward ? grmNext : grmPrior) == grrOK)
    out.push_back(f.Slot(f.cursor.CurrentRecordID));
  if (!forward) std::reverse(out.begin(), out.end());
  return out;
}

// Places the cursor on a record as a fetch would.
void PlaceOn(TSearchFixture& f, int64_t slot) {
  f.cursor.FirstPosition = f.cursor.LastPosition = false;
  f.cursor.CurrentRecordID = TVectorRecordManager::IdOf(slot);
  std::memcpy(f.cursor.CurrentRecordBuffer, f.Stored(slot), f.table.Records().RecordBufferSize);
}

// A key buffer (cursor layout) for a range or key of the index's leading columns.
std::vector<uint8_t> Key(TSearchFixture& f, int32_t index, std::mt19937& rng) {
  if (index == f.SX) {
    std::string w = TSearchFixture::Word(rng);
    return f.Record(0, 0, 0, w);
  }
  return f.Record(int32_t(rng() % 3000), int32_t(rng() % 10), int32_t(rng() % 50), "x");
}

TView RandomView(TSearchFixture& f, std::mt19937& rng) {
  TView v;
  const int32_t indexes[] = {-1, f.UX, f.CX, f.DX, f.SX};
  v.index = indexes[rng() % 5];
  const int32_t nodes = int32_t(rng() % 3);
  for (int32_t i = 0; i < nodes; ++i) {
    const int32_t field = int32_t(rng() % 3);
    const int32_t value = field == F_ID  ? int32_t(rng() % 3000)
                          : field == F_A ? int32_t(rng() % 10)
                                         : int32_t(rng() % 50);
    v.filter.push_back({field, TQorSearchCondition(1 + rng() % 5), value});
  }
  v.predicate = rng() % 3 == 0;
  v.recordFilter = rng() % 5 == 0;
  if (v.index != -1 && rng() % 2 == 0) {
    const int32_t columns = f.Index(v.index)->IndexDef()->ColumnCount();
    if (rng() % 4 != 0) {
      v.start = Key(f, v.index, rng);
      v.startCount = 1 + int32_t(rng() % columns);
      v.startExclusive = rng() % 2 == 0;
    }
    if (rng() % 4 != 0) {
      v.end = Key(f, v.index, rng);
      v.endCount = 1 + int32_t(rng() % columns);
      v.endExclusive = rng() % 2 == 0;
    }
  }
  if (v.index != -1 && rng() % 4 == 0) v.distinct = 1;
  return v;
}

std::string Describe(const TView& v) {
  std::string s = "index " + std::to_string(v.index) + ", filter";
  for (const TCompareNode& n : v.filter)
    s += " f" + std::to_string(n.Field) + " op" + std::to_string(int(n.Op)) + " " +
         std::to_string(n.Value);
  if (v.predicate) s += " +predicate";
  if (v.recordFilter) s += " +record filter";
  if (v.start)
    s += ", start/" + std::to_string(v.startCount) + (v.startExclusive ? " excl" : " incl");
  if (v.end) s += ", end/" + std::to_string(v.endCount) + (v.endExclusive ? " excl" : " incl");
  if (v.distinct) s += ", distinct " + std::to_string(v.distinct);
  return s;
}

// Seeded rounds: the given number in optimised builds, a third under the sanitizers (CI time),
// unless TRELM_FULL_MODEL asks for the full run there too.
int Rounds(int full) {
#if defined(__SANITIZE_ADDRESS__) || defined(TRELM_ASAN)
  if (std::getenv("TRELM_FULL_MODEL") == nullptr) return full / 3;
#endif
  return full;
}

// Seeded views over every index: the walks both ways, the count, the record numbers, and a
// move from every position agree with brute force in the cursor's order.
TEST(RecordSearch, SeededViewsAgreeWithBruteForceInTheCursorsOrder) {
  TSearchFixture f(2000);
  std::mt19937 rng(2024);
  for (int round = 0; round < Rounds(45); ++round) {
    TView v = RandomView(f, rng);
    SCOPED_TRACE("round " + std::to_string(round) + ": " + Describe(v));
    Apply(f, v);
    const std::vector<int64_t> expected = Expected(f, v);
    ASSERT_EQ(Walk(f, true), expected);
    // A fresh view walked backwards first.
    f.cursor.RecordBitmap.reset();
    ASSERT_EQ(Walk(f, false), expected);
    ASSERT_EQ(f.cursor.GetRecordCount(), int64_t(expected.size()));
    for (size_t k = 0; k < expected.size(); ++k) {
      PlaceOn(f, expected[k]);
      ASSERT_EQ(f.cursor.GetRecNo(), int64_t(k + 1));
      ASSERT_EQ(f.cursor.GetRecordBuffer(grmNext), k + 1 < expected.size() ? grrOK : grrEOF);
      ASSERT_EQ(f.Slot(f.cursor.CurrentRecordID), expected[k + 1 < expected.size() ? k + 1 : k]);
      PlaceOn(f, expected[k]);
      ASSERT_EQ(f.cursor.GetRecordBuffer(grmPrior), k > 0 ? grrOK : grrBOF);
      ASSERT_EQ(f.Slot(f.cursor.CurrentRecordID), expected[k > 0 ? k - 1 : k]);
    }
    if (!expected.empty()) {
      const size_t k = rng() % expected.size();
      f.cursor.SetRecNo(int64_t(k + 1));
      ASSERT_EQ(f.Slot(f.cursor.CurrentRecordID), expected[k]);
    }
    // The current record is accepted exactly when it passes the range, filters and callback
    // (DISTINCT is the navigation's, not a test of one record).
    TView plain = v;
    plain.distinct = 0;
    const std::vector<int64_t> accepted = Expected(f, plain);
    for (int i = 0; i < 20; ++i) {
      const int64_t slot = int64_t(rng() % f.table.Records().Records.size());
      PlaceOn(f, slot);
      const bool inView = std::find(accepted.begin(), accepted.end(), slot) != accepted.end();
      ASSERT_EQ(f.table.IsRecordAccepted(f.cursor), inView) << "slot " << slot;
    }
    // Moves that search anew, without the bitmap (DISTINCT backwards answers by the bitmap).
    if (v.distinct == 0)
      for (size_t k = 0; k < expected.size(); k += 1 + expected.size() / 12) {
        PlaceOn(f, expected[k]);
        f.cursor.RecordBitmap.reset();
        ASSERT_EQ(f.cursor.GetRecordBuffer(grmNext), k + 1 < expected.size() ? grrOK : grrEOF);
        ASSERT_EQ(f.Slot(f.cursor.CurrentRecordID), expected[k + 1 < expected.size() ? k + 1 : k]);
        PlaceOn(f, expected[k]);
        f.cursor.RecordBitmap.reset();
        ASSERT_EQ(f.cursor.GetRecordBuffer(grmPrior), k > 0 ? grrOK : grrBOF);
        ASSERT_EQ(f.Slot(f.cursor.CurrentRecordID), expected[k > 0 ? k - 1 : k]);
      }
  }
}

// Locate and FindKey find the first record of the view that satisfies them, in the cursor's
// order, whichever scan answers.
TEST(RecordSearch, LocateAndFindKeyFindTheFirstMatchInTheCursorsOrder) {
  TSearchFixture f;
  std::mt19937 rng(99);
  for (int round = 0; round < Rounds(80); ++round) {
    TView v = RandomView(f, rng);
    v.distinct = 0;
    SCOPED_TRACE("round " + std::to_string(round) + ": " + Describe(v));
    Apply(f, v);
    const std::vector<int64_t> view = Expected(f, v);
    // Locate: an equality on a or on id, and a range on b.
    std::vector<TCompareNode> nodes = {{F_B, scGreaterEqual, int32_t(rng() % 50)}};
    if (rng() % 2)
      nodes.push_back({F_A, scEqual, int32_t(rng() % 10)});
    else
      nodes.push_back({F_ID, scLower, int32_t(rng() % 3000)});
    auto locate = f.Expression(nodes);
    std::optional<int64_t> first;
    for (int64_t s : view)
      if (locate->Passes(f.Stored(s))) {
        first = s;
        break;
      }
    PlaceOn(f, view.empty() ? 0 : view.back());
    const TQorPageItemID before = f.cursor.CurrentRecordID;
    ASSERT_EQ(f.table.Locate(f.cursor, locate.get()), first.has_value());
    if (first) {
      EXPECT_EQ(f.Slot(f.cursor.CurrentRecordID), *first);
    } else {
      EXPECT_EQ(f.cursor.CurrentRecordID, before);
    }
    EXPECT_EQ(locate->ActiveNodes(), nodes.size());
    EXPECT_TRUE(locate->Bound() == nullptr || locate->Bound() == f.cursor.CurrentRecordBuffer);
    // FindKey on the cursor's index.
    if (v.index == -1) continue;
    std::vector<uint8_t> key = Key(f, v.index, rng);
    f.cursor.KeyBuffer = key.data();
    f.cursor.KeyFieldCount = 1 + int32_t(rng() % f.Index(v.index)->IndexDef()->ColumnCount());
    const TQorSearchCondition op = TQorSearchCondition(1 + rng() % 5);
    TQorIndex* index = f.Index(v.index);
    first.reset();
    for (int64_t s : view) {
      const int32_t c =
          index->CompareRecordBuffersByIndex(f.Stored(s), key.data(), f.cursor.KeyFieldCount);
      if (op == scEqual        ? c == 0
          : op == scLower      ? c < 0
          : op == scGreater    ? c > 0
          : op == scLowerEqual ? c <= 0
                               : c >= 0) {
        first = s;
        break;
      }
    }
    ASSERT_EQ(f.table.FindKey(f.cursor, op), first.has_value()) << "op " << int(op);
    if (first) {
      EXPECT_EQ(f.Slot(f.cursor.CurrentRecordID), *first);
    }
    f.cursor.KeyBuffer = nullptr;
  }
}

TEST(RecordSearch, FindKeyWithoutAnActiveIndexIsRefused) {
  TSearchFixture f(10);
  std::vector<uint8_t> key = f.Record(1, 1, 1, "x");
  f.cursor.KeyBuffer = key.data();
  f.cursor.KeyFieldCount = 1;
  try {
    f.table.FindKey(f.cursor, scEqual);
    FAIL() << "no error";
  } catch (const EQorException& e) {
    EXPECT_EQ(e.NativeError(), 20258);
  }
  f.cursor.KeyBuffer = nullptr;
}

// The chosen scan: a contradiction reads nothing; a unique one-column equality is chosen alone;
// an index range reads only its records.
TEST(RecordSearch, TheChosenScanIsTheCheapOne) {
  TSearchFixture f;
  {
    SCOPED_TRACE("a filter a = 1 against a range a from 2 to 5");
    TView v;
    v.index = f.CX;
    v.filter = {{F_A, scEqual, 1}};
    v.start = f.Record(0, 2, 0, "x");
    v.end = f.Record(0, 5, 0, "x");
    Apply(f, v);
    const int64_t reads = f.table.Records().Reads;
    TReports reports;
    EXPECT_EQ(f.cursor.GetRecordBuffer(grmNext), grrEOF);
    ASSERT_EQ(reports.all.size(), 1u);
    EXPECT_EQ(reports.all[0].Kind, TQorScanKind::Empty);
    EXPECT_EQ(reports.all[0].RecordsRead, 0);
    EXPECT_EQ(f.table.Records().Reads, reads);
    EXPECT_EQ(f.cursor.GetRecordCount(), 0);
  }
  {
    SCOPED_TRACE("a unique equality among other conditions");
    TView v;
    v.index = f.CX;
    v.filter = {{F_B, scGreaterEqual, 0}, {F_ID, scEqual, 1234}, {F_A, scLower, 100}};
    Apply(f, v);
    TReports reports;
    ASSERT_EQ(f.cursor.GetRecordBuffer(grmNext), grrOK);
    EXPECT_EQ(f.Int(f.Slot(f.cursor.CurrentRecordID), F_ID), 1234);
    ASSERT_FALSE(reports.all.empty());
    EXPECT_EQ(reports.all[0].IndexID, f.UX);
    EXPECT_EQ(reports.all[0].StartCondition, scEqual);
    EXPECT_EQ(reports.all[0].EndCondition, scNone);
    EXPECT_EQ(reports.all[0].Kind, TQorScanKind::IndexInCursorOrder);
    EXPECT_LE(reports.all[0].RecordsRead, 2);
  }
  {
    SCOPED_TRACE("a range of the composite index, no cursor index");
    TView v;
    v.filter = {{F_A, scEqual, 3}};
    v.predicate = true;  // some test the index cannot make
    Apply(f, v);
    const std::vector<int64_t> expected = Expected(f, v);
    int64_t inRange = 0;
    for (int64_t s = 0; s < int64_t(f.table.Records().Records.size()); ++s)
      inRange += f.Int(s, F_A) == 3;
    TReports reports;
    EXPECT_EQ(Walk(f, true), expected);
    ASSERT_FALSE(reports.all.empty());
    EXPECT_EQ(reports.all[0].Kind, TQorScanKind::IndexInPhysicalOrder);
    EXPECT_EQ(reports.all[0].IndexID, f.CX);
    EXPECT_EQ(reports.all[0].RecordsRead, inRange);  // its records only, each once
    for (size_t i = 1; i < reports.all.size(); ++i)
      EXPECT_EQ(reports.all[i].Kind, TQorScanKind::Bitmap);
  }
  {
    SCOPED_TRACE("a range on the cursor's own index decides alone");
    TView v;
    v.index = f.DX;
    v.start = f.Record(0, 0, 30, "x");
    v.end = f.Record(0, 0, 20, "x");
    Apply(f, v);
    TReports reports;
    const std::vector<int64_t> expected = Expected(f, v);
    EXPECT_EQ(Walk(f, true), expected);
    ASSERT_FALSE(reports.all.empty());
    EXPECT_EQ(reports.all[0].Kind, TQorScanKind::CursorIndex);
    EXPECT_EQ(reports.all[0].RecordsRead, 0);
  }
  {
    SCOPED_TRACE("a DISTINCT view that no condition narrows is built from its index alone");
    TView v;
    v.index = f.CX;
    v.distinct = 1;
    Apply(f, v);
    const std::vector<int64_t> expected = Expected(f, v);
    ASSERT_EQ(expected.size(), 10u);
    f.cursor.RecordBitmap.reset();
    const int64_t reads = f.table.Records().Reads;
    TReports reports;
    EXPECT_EQ(Walk(f, true), expected);
    ASSERT_FALSE(reports.all.empty());
    EXPECT_EQ(reports.all[0].RecordsRead, 0);
    // The walk reads the records it shows, not the 3000 of the table.
    EXPECT_LE(f.table.Records().Reads - reads, 4 * int64_t(expected.size()));
  }
}

// An equality on a one-column index under a cursor without index: a key whose records end
// within the first move's short look ahead leaves the view in the bitmap, so the moves after it
// are bit searches; a longer key goes on entry by entry. Either way the walks, forwards and
// backwards, show what brute force shows.
TEST(RecordSearch, AnEqualityOnOneColumnLeavesAShortKeyInTheBitmap) {
  TSearchFixture f(800, 11);
  int shortKeys = 0, longKeys = 0;
  for (int32_t b = 0; b < 50; ++b) {
    SCOPED_TRACE(b);
    TView v;
    v.filter = {{F_B, scEqual, b}};
    Apply(f, v);
    const std::vector<int64_t> expected = Expected(f, v);
    TReports reports;
    EXPECT_EQ(Walk(f, true), expected);
    EXPECT_EQ(Walk(f, false), expected);
    ASSERT_FALSE(reports.all.empty());
    EXPECT_EQ(reports.all[0].Kind, TQorScanKind::IndexInPhysicalOrder);
    EXPECT_EQ(reports.all[0].IndexID, f.DX);
    const bool bitmapAfter = reports.all.size() > 1 && reports.all[1].Kind == TQorScanKind::Bitmap;
    if (expected.size() <= 16) {
      EXPECT_TRUE(bitmapAfter) << expected.size();
      // The bitmap holds the bits up to the key's last record only, not one for every record.
      auto* bitmap = dynamic_cast<TQorRecordBitmap*>(f.cursor.RecordBitmap.get());
      ASSERT_NE(bitmap, nullptr);
      const int64_t last =
          expected.empty() ? -1 : *std::max_element(expected.begin(), expected.end());
      EXPECT_LE(bitmap->Size(), last + 1);
      ++shortKeys;
    } else {
      EXPECT_FALSE(bitmapAfter) << expected.size();
      ++longKeys;
    }
  }
  EXPECT_GT(shortKeys, 5);
  EXPECT_GT(longKeys, 5);
}

// A key equality on the first column beside a range start on both columns of the same index:
// the two do not bound one range from both sides, so neither may stand as the other's end (the
// equality as start would run to the end of the index untested).
TEST(RecordSearch, NeighboursThatDoNotBoundARangeAreNotScannedAsOne) {
  TSearchFixture f;
  TView v;
  v.index = f.CX;
  v.start = f.Record(0, 3, 5, "x");
  v.startCount = 2;
  v.startExclusive = true;
  Apply(f, v);
  std::vector<uint8_t> key = f.Record(0, 3, 0, "x");
  f.cursor.KeyBuffer = key.data();
  f.cursor.KeyFieldCount = 1;
  std::optional<int64_t> first;
  for (int64_t s : Expected(f, v))
    if (f.Int(s, F_A) == 3) {
      first = s;
      break;
    }
  ASSERT_TRUE(first.has_value());
  TReports reports;
  ASSERT_TRUE(f.table.FindKey(f.cursor, scEqual));
  EXPECT_EQ(f.Slot(f.cursor.CurrentRecordID), *first);
  EXPECT_GT(f.Int(f.Slot(f.cursor.CurrentRecordID), F_B), 5);
  ASSERT_EQ(reports.all.size(), 1u);
  EXPECT_EQ(reports.all[0].EndCondition, scNone);
  f.cursor.KeyBuffer = nullptr;
}

// A range start and end with equal keys, both inclusive, scan as one equality.
TEST(RecordSearch, EqualBoundsScanAsAnEquality) {
  TSearchFixture f;
  TView v;
  v.index = f.CX;
  v.start = f.Record(0, 4, 0, "x");
  v.end = f.Record(0, 4, 0, "x");
  Apply(f, v);
  TReports reports;
  EXPECT_EQ(Walk(f, true), Expected(f, v));
  ASSERT_FALSE(reports.all.empty());
  EXPECT_EQ(reports.all[0].ConditionCount, 1);
  EXPECT_EQ(reports.all[0].StartCondition, scEqual);
}

// A failure inside an expression or an index leaves the cursor where it was, the conditions in
// their expressions, the expressions bound to the cursor's buffer, the lock free and the
// engine's memory where it began.
TEST(RecordSearch, AFailureLeavesPositionConditionsLockAndMemoryAsTheyWere) {
  TSearchFixture f;
  // Every index's pages in the cache first, so that the memory total counts the search only.
  for (int32_t index : {f.UX, f.CX, f.DX, f.SX}) {
    TView v;
    v.index = index;
    v.filter = {{F_A, scEqual, 2}};
    Apply(f, v);
    Walk(f, true);
  }
  f.cursor.RecordBitmap.reset();
  f.cursor.FilterExpression.reset();
  const int64_t memory = EngineMemoryManager().TotalMemAllocated();
  int failures[2] = {0, 0};
  for (int kind = 0; kind < 2; ++kind)
    for (int64_t failAt : {1, 2, 5, 40}) {
      if (kind == 1 && failAt == 1) {
        // The search's own allocations are back; the storage's cache is dropped from here on.
        f.cursor.RecordBitmap.reset();
        f.cursor.FilterExpression.reset();
        EXPECT_EQ(EngineMemoryManager().TotalMemAllocated(), memory);
      }
      SCOPED_TRACE("kind " + std::to_string(kind) + " at " + std::to_string(failAt));
      TView v;
      v.index = f.DX;
      v.filter = {{F_A, scEqual, 2}, {F_B, scGreater, 10}};
      v.predicate = true;
      Apply(f, v);
      auto* e = static_cast<TFakeExpression*>(f.cursor.FilterExpression.get());
      PlaceOn(f, 17);
      const TQorPageItemID before = f.cursor.CurrentRecordID;
      int64_t gets = 0;
      if (kind == 0) {
        e->FailAt = failAt;
      } else {
        f.table.Storage.SetCapacity(1);
        f.table.Storage.FailRead = [&gets, failAt](TQorPageNo) { return ++gets == failAt; };
      }
      bool failed = false;
      try {
        f.cursor.GetRecordBuffer(grmNext);
      } catch (const std::exception&) {
        failed = true;
      }
      f.table.Storage.FailRead = nullptr;
      if (!failed) continue;  // the failure point lay past this search's work
      ++failures[kind];
      EXPECT_EQ(f.cursor.CurrentRecordID, before);
      EXPECT_FALSE(f.cursor.FirstPosition || f.cursor.LastPosition);
      EXPECT_EQ(e->ActiveNodes(), 2u);
      // Never bound, or bound back: never left on the search's own buffer.
      EXPECT_TRUE(e->Bound() == nullptr || e->Bound() == f.cursor.CurrentRecordBuffer);
      EXPECT_TRUE(f.db.LockFreeElsewhere());
      // The same search works afterwards.
      e->FailAt = 0;
      f.cursor.RecordBitmap.reset();
      EXPECT_EQ(Walk(f, true), Expected(f, v));
    }
  f.table.Storage.SetCapacity(1000);
  EXPECT_GE(failures[0], 3);
  EXPECT_GE(failures[1], 3);
}

TEST(RecordSearch, AnEmptyTableAnswersAtOnce) {
  TSearchFixture f(0);
  TView v;
  v.index = f.CX;
  v.filter = {{F_A, scEqual, 1}};
  Apply(f, v);
  TReports reports;
  EXPECT_EQ(f.cursor.GetRecordBuffer(grmNext), grrEOF);
  EXPECT_EQ(f.cursor.GetRecordCount(), 0);
  auto e = f.Expression({{F_A, scEqual, 1}});
  EXPECT_FALSE(f.table.Locate(f.cursor, e.get()));
  for (const TQorScanReport& r : reports.all) EXPECT_EQ(r.RecordsRead, 0);
}

}  // namespace
