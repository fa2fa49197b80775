#include "engine/core/Arrays.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "engine/core/MemoryManager.h"
#include "engine/core/QorException.h"
#include "engine/core/Streams.h"
#include "tests/engine/core/CryptoTestSupport.h"
#include "tests/engine/core/NativeCode.h"

namespace qor {
namespace {

using enginetest::CodeOf;
using enginetest::KindOf;

std::vector<int32_t> Values(const TQorIntegerArray& a) {
  return std::vector<int32_t>(a.Items(), a.Items() + a.ItemCount());
}

TEST(IntegerArrayTest, GrowsInDoublingSteps) {
  TQorIntegerArray a(0, TQorAllocStep{10}, TQorMaxAllocStep{100});
  // Appends after which the allocation is checked, with the slots then held.
  const std::pair<int, int> steps[] = {{1, 20},    {20, 20},   {21, 60},  {61, 140},
                                       {141, 240}, {241, 340}, {341, 440}};
  int done = 0;
  for (auto [count, slots] : steps) {
    while (done < count) a.Append(done++);
    EXPECT_EQ(a.AllocItemCount(), slots) << "after " << count << " appends";
  }
  for (int i = 0; i < done; ++i) ASSERT_EQ(a[i], i);
  // Shrinking by more than the step frees to the exact size; the slots come back as zeros.
  a.SetSize(5);
  EXPECT_EQ(a.AllocItemCount(), 5);
  a.SetSize(8);
  EXPECT_EQ(Values(a), (std::vector<int32_t>{0, 1, 2, 3, 4, 0, 0, 0}));
  a.SetSize(0);
  EXPECT_EQ(a.AllocItemCount(), 0);
  EXPECT_EQ(a.Items(), nullptr);
}

TEST(IntegerArrayTest, EditsAndRangeChecks) {
  TQorIntegerArray a(0, TQorAllocStep{10}, TQorMaxAllocStep{100});
  a.Append(7);
  a.Delete(0);
  EXPECT_EQ(a.ItemCount(), 0);
  for (int v : {10, 20, 30, 40, 50}) a.Append(v);
  a.Insert(0, 5);
  a.Insert(99, 60);
  EXPECT_EQ(Values(a), (std::vector<int32_t>{5, 10, 20, 30, 40, 50, 60}));
  EXPECT_EQ(a.IndexOf(30), 3);
  EXPECT_EQ(a.IndexOf(31), -1);
  EXPECT_TRUE(a.IsValueExists(60));

  struct Move {
    int from, to;
    std::vector<int32_t> result;
  } moves[] = {
      {1, 2, {0, 2, 1, 3, 4}},                           // neighbours swap
      {2, 1, {0, 2, 1, 3, 4}}, {3, 0, {3, 0, 1, 2, 4}},  // back: to newItemNo
      {0, 3, {1, 2, 0, 3, 4}},  // forward by more than one: to newItemNo - 1
      {1, 5, {0, 2, 3, 4, 1}},  // to the end
  };
  for (const Move& m : moves) {
    TQorIntegerArray b(0, TQorAllocStep{10}, TQorMaxAllocStep{100});
    for (int v = 0; v < 5; ++v) b.Append(v);
    b.MoveTo(m.from, m.to);
    EXPECT_EQ(Values(b), m.result) << m.from << "->" << m.to;
  }

  TQorIntegerArray c(0, TQorAllocStep{10}, TQorMaxAllocStep{100});
  c.Assign(a);
  EXPECT_EQ(Values(c), Values(a));
  int32_t out[3] = {};
  c.CopyTo(out, 2, 3);
  EXPECT_EQ(std::vector<int32_t>(out, out + 3), (std::vector<int32_t>{20, 30, 40}));
  // Outside the items: refused instead of reading or writing past the storage.
  EXPECT_EQ(CodeOf([&] { c.Delete(7); }), 40101);
  EXPECT_EQ(CodeOf([&] { c.Delete(-1); }), 40101);
  EXPECT_EQ(CodeOf([&] { c.MoveTo(7, 0); }), 40102);
  EXPECT_EQ(CodeOf([&] { c.MoveTo(0, 9); }), 40102);
  EXPECT_EQ(CodeOf([&] { c.MoveTo(6, 7); }), 40102);
  EXPECT_EQ(CodeOf([&] { c.CopyTo(out, 5, 3); }), 40103);
  EXPECT_EQ(CodeOf([&] { c.CopyTo(out, -1, 1); }), 40103);
  EXPECT_EQ(Values(c), Values(a));
  TQorIntegerArray empty(0, TQorAllocStep{10}, TQorMaxAllocStep{100});
  empty.CopyTo(nullptr, 0, 3);  // nothing when empty
}

TQorBitsArray& Fixture(TQorBitsArray& b) {
  b.SetSize(10);
  for (int n : {2, 5, 9}) b.SetBit(n, true);
  return b;
}

TEST(BitsArrayTest, RankSelectFindAndErrors) {
  TQorBitsArray b;
  Fixture(b);
  EXPECT_EQ(b.NonZeroBitCount(), 3);
  EXPECT_EQ(b.GetBitNoByBitPosition(1), 5);
  EXPECT_EQ(b.GetBitPositionByBitNo(9), 2);
  EXPECT_EQ(b.GetBitPositionByBitNo(4), 0);
  EXPECT_EQ(b.GetBitPositionByBitNo(1), -1);
  EXPECT_EQ(CodeOf([&] { b.GetBitNoByBitPosition(3); }), 10428);
  EXPECT_EQ(CodeOf([&] { b.GetBitPositionByBitNo(10); }), 10429);
  EXPECT_EQ(CodeOf([&] { b.GetBit(10); }), 10394);
  EXPECT_EQ(CodeOf([&] { b.SetBit(-1, true); }), 10395);
  // A bit number outside the array is the caller's fault, not damage.
  EXPECT_EQ(KindOf([&] { b.GetBit(10); }), TQorErrorKind::Misuse);
  EXPECT_EQ(KindOf([&] { b.SetBit(-1, true); }), TQorErrorKind::Misuse);
  try {
    b.GetBitNoByBitPosition(3);
  } catch (const EQorException& e) {
    EXPECT_NE(std::string(e.what()).find("Invalid bit no = 3, number of bits = 3"),
              std::string::npos);
  }

  struct FindCase {
    TQorFindStart start;
    TQorFindDirection dir;
    int cur;
    bool found;
    int bit;
  } finds[] = {
      {TQorFindStart::After, TQorFindDirection::Forward, 5, true, 9},
      {TQorFindStart::Restart, TQorFindDirection::Backward, 0, true, 9},
      {TQorFindStart::After, TQorFindDirection::Backward, 2, false, 0},
      {TQorFindStart::Restart, TQorFindDirection::Forward, 0, true, 2},
      {TQorFindStart::After, TQorFindDirection::Forward, 9, false, 0},
      {TQorFindStart::After, TQorFindDirection::Backward, 9, true, 5},
  };
  for (const FindCase& f : finds) {
    int32_t bit = -7;
    EXPECT_EQ(b.Find(f.start, f.dir, f.cur, bit), f.found) << f.cur;
    if (f.found) {
      EXPECT_EQ(bit, f.bit) << f.cur;
    }
  }
  int32_t bit = -1;
  EXPECT_TRUE(b.FindBit(false, bit));
  EXPECT_EQ(bit, 0);
  EXPECT_TRUE(b.FindBit(true, bit));
  EXPECT_EQ(bit, 2);
  // Setting a bit that is already set does not count it twice.
  b.SetBit(5, true);
  EXPECT_EQ(b.NonZeroBitCount(), 3);
  b.SetBit(5, false);
  EXPECT_EQ(b.NonZeroBitCount(), 2);
  EXPECT_EQ(CodeOf([&] { b.SetSize(-1); }), 40104);
}

// SetAllBits and shrinking keep no bits beyond the size: a later growth within the same byte
// shows clear bits and the count stays the number of set bits.
TEST(BitsArrayTest, SpareBitsStayClear) {
  TQorBitsArray b;
  b.SetSize(10);
  b.SetAllBits();
  EXPECT_EQ(b.NonZeroBitCount(), 10);
  EXPECT_EQ(b.Bits()[1], 0x03);
  EXPECT_EQ(b.GetBitPositionByBitNo(7), 7);  // the every-bit-set shortcut
  b.SetSize(12);
  EXPECT_FALSE(b.GetBit(10));
  EXPECT_FALSE(b.GetBit(11));
  EXPECT_EQ(b.NonZeroBitCount(), 10);
  b.SetSize(3);
  EXPECT_EQ(b.NonZeroBitCount(), 3);
  b.SetSize(8);
  for (int n = 3; n < 8; ++n) EXPECT_FALSE(b.GetBit(n)) << n;
  EXPECT_EQ(b.NonZeroBitCount(), 3);
  b.SetSize(0);
  EXPECT_EQ(b.NonZeroBitCount(), 0);
  EXPECT_EQ(b.Bits(), nullptr);
}

// A record bitmap grows one bit per record shown; the room it keeps ahead never shows as bits.
TEST(BitsArrayTest, GrowingABitAtATimeShowsOnlyTheBitsSet) {
  TQorBitsArray b;
  for (int n = 0; n < 100000; ++n) {
    b.SetSize(n + 1);
    ASSERT_FALSE(b.GetBit(n)) << n;
    if (n % 3 == 0) b.SetBit(n, true);
  }
  EXPECT_EQ(b.NonZeroBitCount(), 33334);
  EXPECT_EQ(b.GetBitPositionByBitNo(99999), 33333);
  EXPECT_TRUE(b.GetBit(99999));
  EXPECT_FALSE(b.GetBit(99998));
  // Filled, cut back and grown again: the regrown bits are clear.
  b.SetAllBits();
  b.SetSize(20);
  for (int n = 20; n < 5000; ++n) {
    b.SetSize(n + 1);
    ASSERT_FALSE(b.GetBit(n)) << n;
  }
  EXPECT_EQ(b.NonZeroBitCount(), 20);
  TQorMemoryStream stream;
  b.SaveToStream(stream);
  TQorBitsArray back;
  stream.SetPosition(0);
  back.LoadFromStream(stream);
  EXPECT_EQ(back.Size(), 5000);
  EXPECT_EQ(back.NonZeroBitCount(), 20);
}

// Sizes grown in steps and jumps, cut back, filled, reloaded and grown again in a random order,
// against a plain vector: a bit past the size never comes back as set when the array grows
// into the room it keeps.
TEST(BitsArrayTest, RandomResizesKeepOnlyTheBitsSet) {
  std::mt19937 rng(5607);
  TQorBitsArray b;
  std::vector<bool> model;
  auto check = [&](int step) {
    ASSERT_EQ(b.Size(), int32_t(model.size())) << step;
    ASSERT_EQ(b.NonZeroBitCount(), int32_t(std::count(model.begin(), model.end(), true))) << step;
    for (size_t n = 0; n < model.size(); ++n) ASSERT_EQ(b.GetBit(int32_t(n)), model[n]) << step;
  };
  for (int step = 0; step < 3000; ++step) {
    const int32_t size = b.Size();
    switch (rng() % 8) {
      case 0:
      case 1:
      case 2: {  // a bit at a time, or a jump of up to a few bytes, as a record bitmap grows
        const int32_t grown = size + 1 + int32_t(rng() % 2 == 0 ? 0 : rng() % 40);
        b.SetSize(grown);
        model.resize(size_t(grown), false);
        break;
      }
      case 3: {  // cut back within the last byte or by several bytes
        const int32_t cut = size == 0 ? 0 : int32_t(rng() % uint32_t(size));
        b.SetSize(cut);
        model.resize(size_t(cut));
        break;
      }
      case 4:
        b.SetAllBits();
        std::fill(model.begin(), model.end(), true);
        break;
      case 5:
      case 6:
        for (int i = 0; i < 4 && size > 0; ++i) {
          const int32_t n = int32_t(rng() % uint32_t(size));
          const bool value = rng() % 3 != 0;
          b.SetBit(n, value);
          model[size_t(n)] = value;
        }
        break;
      default: {  // through the stream form into the same array, which then grows on
        TQorMemoryStream stream;
        b.SaveToStream(stream);
        stream.SetPosition(0);
        b.LoadFromStream(stream);
        break;
      }
    }
    check(step);
    if (b.Size() > 3000) {
      b.SetSize(rng() % 2 == 0 ? 0 : 7);
      model.resize(size_t(b.Size()));
      check(step);
    }
  }
}

std::string StreamBytes(TQorMemoryStream& s) {
  return cryptotest::ToHex(s.Buffer(), static_cast<size_t>(s.GetSize()));
}

TEST(BitsArrayTest, StreamForm) {
  TQorBitsArray b;
  Fixture(b);
  TQorMemoryStream s;
  b.SaveToStream(s);
  EXPECT_EQ(StreamBytes(s), "0a000000030000002402");
  TQorBitsArray back;
  s.SetPosition(0);
  back.LoadFromStream(s);
  EXPECT_EQ(back.Size(), 10);
  EXPECT_EQ(back.NonZeroBitCount(), 3);
  EXPECT_TRUE(back.GetBit(9));
  TQorBitsArray empty;
  TQorMemoryStream e;
  empty.SaveToStream(e);
  EXPECT_EQ(StreamBytes(e), "0000000000000000");

  // Stored forms that do not hold together: the count is recounted, spare bits cleared, a
  // negative or oversized size refused before anything is allocated, a cut stream refused.
  struct Case {
    std::string hex;
    int32_t code, size, count;
  } cases[] = {
      {"0a00000063000000"
       "2402",
       0, 10, 3},  // count 99 stored
      {"0a00000003000000"
       "24fe",
       0, 10, 3},                         // bits beyond the size set
      {"f6ffffff00000000", 40105, 0, 0},  // size -10
      {"ffffff7f00000000"
       "00",
       40105, 0, 0},              // two thousand million bits in one byte
      {"0a000000", 10426, 0, 0},  // cut after the size
      {"0a00", 10401, 0, 0},
  };
  for (const Case& c : cases) {
    TQorMemoryStream in;
    const auto bytes = cryptotest::FromHex(c.hex);
    in.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
    in.SetPosition(0);
    TQorBitsArray a;
    EXPECT_EQ(CodeOf([&] { a.LoadFromStream(in); }), c.code) << c.hex;
    if (c.code == 0) {
      EXPECT_EQ(a.Size(), c.size) << c.hex;
      EXPECT_EQ(a.NonZeroBitCount(), c.count) << c.hex;
      a.SetSize(16);
      EXPECT_FALSE(a.GetBit(10)) << c.hex;
      EXPECT_EQ(a.NonZeroBitCount(), c.count) << c.hex;
    }
  }
}

// Rank and select against a plain count over a million random bits.
TEST(BitsArrayTest, RankAndSelectAgreeWithNaiveCount) {
  constexpr int32_t n = 1000000;
  std::mt19937 g(42);
  TQorBitsArray b;
  b.SetSize(n);
  std::vector<int32_t> rank(n), setBits;
  int32_t count = 0;
  for (int32_t i = 0; i < n; ++i) {
    // Runs of dense and sparse stretches, so whole words of 0 and of 1 occur too.
    const uint32_t r = g();
    const bool dense = (i / 4096) % 3 == 0;
    const bool v = dense ? (r % 16 != 0) : (r % 7 == 0);
    if (v) {
      b.SetBit(i, true);
      setBits.push_back(i);
      ++count;
    }
    rank[i] = count - 1;
  }
  ASSERT_EQ(b.NonZeroBitCount(), count);
  std::vector<int32_t> probes = {0, 1, 7, 8, 63, 64, 65, n - 2, n - 1};
  for (int k = 0; k < 3000; ++k) probes.push_back(static_cast<int32_t>(g() % n));
  for (int32_t p : probes) ASSERT_EQ(b.GetBitPositionByBitNo(p), rank[p]) << p;
  std::vector<int32_t> positions = {0, 1, count - 1};
  for (int k = 0; k < 3000; ++k) positions.push_back(static_cast<int32_t>(g() % count));
  for (int32_t p : positions) ASSERT_EQ(b.GetBitNoByBitPosition(p), setBits[p]) << p;
  // Find walks the same set bits in both directions.
  int32_t at = -1, seen = 0;
  for (bool ok = b.Find(TQorFindStart::Restart, TQorFindDirection::Forward, 0, at); ok;
       ok = b.Find(TQorFindStart::After, TQorFindDirection::Forward, at, at))
    ASSERT_EQ(at, setBits[seen++]);
  EXPECT_EQ(seen, count);
  for (bool ok = b.Find(TQorFindStart::Restart, TQorFindDirection::Backward, 0, at); ok;
       ok = b.Find(TQorFindStart::After, TQorFindDirection::Backward, at, at))
    ASSERT_EQ(at, setBits[--seen]);
  EXPECT_EQ(seen, 0);
}

// Find from every position, set or not, and from positions outside the array, in both
// directions, against a walk bit by bit: sizes around byte and word edges, sparse and dense.
TEST(BitsArrayTest, FindFromAnyPositionAgreesWithAWalk) {
  std::mt19937 g(5602);
  for (const int32_t n : {1, 7, 8, 9, 63, 64, 65, 130, 1000}) {
    for (const int density : {0, 1, 50, 100}) {
      TQorBitsArray b;
      b.SetSize(n);
      std::vector<bool> bits(static_cast<size_t>(n));
      for (int32_t i = 0; i < n; ++i)
        if (int(g() % 100) < density || (density == 1 && i == n - 1)) {
          bits[static_cast<size_t>(i)] = true;
          b.SetBit(i, true);
        }
      const auto walk = [&](bool forward, int64_t from) {
        // A start outside the array starts at its near end.
        from = forward ? std::max<int64_t>(from, 0) : std::min<int64_t>(from, n - 1);
        for (int64_t k = from; k >= 0 && k < n; k += forward ? 1 : -1)
          if (bits[static_cast<size_t>(k)]) return static_cast<int32_t>(k);
        return -1;
      };
      for (int32_t cur = -2; cur <= n + 1; ++cur)
        for (const bool forward : {true, false}) {
          const auto dir = forward ? TQorFindDirection::Forward : TQorFindDirection::Backward;
          int32_t at = -7;
          const int32_t want = walk(forward, int64_t{cur} + (forward ? 1 : -1));
          EXPECT_EQ(b.Find(TQorFindStart::After, dir, cur, at), want >= 0)
              << n << " " << density << " " << cur << " " << forward;
          if (want >= 0) {
            EXPECT_EQ(at, want) << n << " " << density << " " << cur;
          }
          const int32_t first = walk(forward, forward ? 0 : n - 1);
          EXPECT_EQ(b.Find(TQorFindStart::Restart, dir, cur, at), first >= 0);
          if (first >= 0) {
            EXPECT_EQ(at, first);
          }
        }
    }
  }
  TQorBitsArray empty;
  int32_t at = 0;
  EXPECT_FALSE(empty.Find(TQorFindStart::Restart, TQorFindDirection::Forward, 0, at));
  TQorBitsArray last;
  last.SetSize(100);
  last.SetBit(99, true);
  EXPECT_FALSE(last.Find(TQorFindStart::After, TQorFindDirection::Forward, INT32_MAX, at));
  EXPECT_TRUE(last.Find(TQorFindStart::After, TQorFindDirection::Backward, INT32_MAX, at));
  EXPECT_EQ(at, 99);
}

// A small tree whose nodes are numbers; it records what the scan code asks of it.
class FakeExpression : public TQorExpression {
 public:
  explicit FakeExpression(std::vector<int> nodes) : nodes(std::move(nodes)) {
    for (int i = 0; i < 300; ++i) ids[i] = i;
  }
  void CreateIndexScanConditions(const TQorIndexDefsView&, TQorScanSearchConditionArray& sc,
                                 TQorSessionID) override {
    for (int n : nodes) {
      TQorScanSearchCondition c;
      c.IndexID = 100 + n;
      c.Condition = TQorSearchCondition::scEqual;
      c.CreatedFromExpression = true;
      c.ParentExpressions.push_back(this);
      c.ParentExpressionNodes.push_back(reinterpret_cast<TQorExprNode*>(&ids[n]));
      sc.AddCondition(c);
    }
  }
  void AssignCursorBuffer(const uint8_t*, bool) override {}
  TQorVariant& GetValue(bool) override { return Value; }
  TQorVariant Value;
  bool GetResult() override { return false; }
  bool IsEmpty() const override { return false; }
  bool ExtendMultiFieldIndexCondition(TQorScanSearchCondition& c, const TQorIndexDef&) override {
    if (extendsLeft == 0) return false;
    --extendsLeft;
    ++c.KeyFieldCount;
    return true;
  }
  void RemoveExtractedNodes(TQorScanSearchConditionArray& sc, int32_t a, int32_t b) override {
    for (int32_t no : {a, b})
      for (size_t k = 0; k < sc[no].ParentExpressions.size(); ++k)
        if (sc[no].ParentExpressions[k] == this) {
          const int node = *reinterpret_cast<int*>(sc[no].ParentExpressionNodes[k]);
          std::erase(nodes, node);
        }
  }
  void AddNode(TQorExprNode* node) override { nodes.push_back(*reinterpret_cast<int*>(node)); }
  void AssignCursor(TQorCursor*, TQorAO*, TQorCursor*) override {}

  std::vector<int> nodes;
  int extendsLeft = 0;
  int ids[300];  // stable node objects
};

class FakeIndexDefs : public TQorIndexDefsView {
 public:
  const TQorIndexDef* GetDefByObjectId(int32_t id) const override {
    return id == 7 || id == 8 ? reinterpret_cast<const TQorIndexDef*>(this) : nullptr;
  }
  int32_t ColumnCount(const TQorIndexDef&) const override { return 2; }
};

TEST(ScanConditionsTest, RemoveUnusedKeepsTheChosenAndTheLast) {
  struct Case {
    int32_t start, end;
    int32_t newStart, newEnd;
    std::vector<int32_t> kept;  // IndexIDs left
  } cases[] = {
      {1, 3, 0, 1, {101, 103}},
      {0, 1, 0, 1, {100, 101, 103}},
      {2, 2, 0, 0, {102, 103}},
      {-1, -1, -1, -1, {103}},
  };
  for (const Case& c : cases) {
    FakeExpression e({0, 1, 2, 3});
    FakeIndexDefs defs;
    TQorScanSearchConditionArray a;
    a.AddExpression(&e);
    a.CreateIndexScanConditionsFromExpressions(defs, TQorSessionID{0});
    a.Delete(0);  // leave only the four conditions made from the expression
    int32_t s = c.start, t = c.end;
    a.RemoveUnusedConditionsCreatedFromExpressions(s, t);
    std::vector<int32_t> kept;
    for (int32_t i = 0; i < a.Count(); ++i) kept.push_back(a[i].IndexID);
    EXPECT_EQ(kept, c.kept) << c.start << "," << c.end;
    EXPECT_EQ(s, c.newStart);
    EXPECT_EQ(t, c.newEnd);
  }
  // Chosen numbers above 255 are chosen like any other.
  FakeExpression many({});
  for (int i = 0; i < 300; ++i) many.nodes.push_back(i);
  FakeIndexDefs defs;
  TQorScanSearchConditionArray a;
  a.AddExpression(&many);
  a.CreateIndexScanConditionsFromExpressions(defs, TQorSessionID{0});
  int32_t s = 258, t = 290;  // entry 0 is the expression, so conditions 257 and 289
  a.RemoveUnusedConditionsCreatedFromExpressions(s, t);
  ASSERT_EQ(a.Count(), 4);  // the expression, the two chosen, the last
  EXPECT_EQ(s, 1);
  EXPECT_EQ(t, 2);
  EXPECT_EQ(a[1].IndexID, 100 + 257);
  EXPECT_EQ(a[2].IndexID, 100 + 289);
  EXPECT_EQ(a[3].IndexID, 100 + 299);
}

TEST(ScanConditionsTest, ExtractAndReturnAndWiden) {
  FakeExpression e({0, 1, 2});
  FakeIndexDefs defs;
  TQorScanSearchConditionArray a;
  a.AddExpression(&e);
  // A ready condition on a two-column index is widened until the expressions give up.
  TQorScanSearchCondition ready;
  ready.IndexID = 7;
  a.AddCondition(ready);
  e.extendsLeft = 3;
  a.CreateIndexScanConditionsFromExpressions(defs, TQorSessionID{0});
  ASSERT_EQ(a.Count(), 5);
  EXPECT_EQ(a[1].KeyFieldCount, 3);
  EXPECT_EQ(a[2].KeyFieldCount, 0);  // made from the expression: not widened

  a.ExtractChosenConditionsFromExpressions(2, 4);
  EXPECT_EQ(e.nodes, (std::vector<int>{1}));
  a.ReturnExtractedConditionsToExpressions(2, 4);
  EXPECT_EQ(e.nodes, (std::vector<int>{1, 0, 2}));
  // The same condition as start and end gives its node back once.
  a.ExtractChosenConditionsFromExpressions(3, 3);
  a.ReturnExtractedConditionsToExpressions(3, 3);
  EXPECT_EQ(e.nodes, (std::vector<int>{0, 2, 1}));

  TQorScanSearchCondition bare;
  EXPECT_EQ(CodeOf([&] { a.AddCondition(bare); }), 10388);
  EXPECT_EQ(CodeOf([&] { a.Delete(5); }), 10413);
  EXPECT_EQ(CodeOf([&] { a.Delete(-1); }), 10413);
}

TEST(ScanConditionsTest, AssignCopiesTheKeyPrivately) {
  const int64_t before = EngineMemoryManager().TotalMemAllocated();
  {
    uint8_t external[4] = {1, 2, 3, 4};
    TQorScanSearchCondition src(TQorKeyBufferOwner::External);
    src.KeyRecordBuffer = external;
    src.KeyRecordBufferSize = 4;
    src.KeyFieldCount = 1;
    src.IndexID = 3;
    src.PartialCompare = true;
    TQorScanSearchCondition copy;
    copy.Assign(src);
    EXPECT_FALSE(copy.ExternalKeyRecordBuffer());
    ASSERT_NE(copy.KeyRecordBuffer, external);
    EXPECT_EQ(copy.KeyRecordBuffer[3], 4);
    EXPECT_TRUE(copy.PartialCompare);
    EXPECT_EQ(copy.IndexID, 3);
    src.ClearKeyRecordBuffer();  // external: not freed, only forgotten
    EXPECT_EQ(external[0], 1);
  }
  EXPECT_EQ(EngineMemoryManager().TotalMemAllocated(), before);
  TQorIndexPositionCache cache;
  EXPECT_EQ(cache.IndexID, -1);
  EXPECT_EQ(cache.TableState, -1);
  EXPECT_EQ(cache.Position->Count, 0);
}

}  // namespace
}  // namespace qor
