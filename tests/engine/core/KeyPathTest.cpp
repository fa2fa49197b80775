/*
 * Checks key paths, which hold one page number, entry number and entry count per tree level from
 * the root down. They are compared, turned into a fraction of the index or a single position
 * number, and rebuilt from that number. Failures are told apart by native error code.
 */
#include "engine/core/KeyPath.h"

#include <gtest/gtest.h>

#include "engine/core/QorException.h"
#include "tests/engine/core/EngineTestSupport.h"

namespace qor {
namespace {

using enginetest::NativeErrorOf;

TQorKeyPath Path(std::initializer_list<TQorKeyPathItem> items) {
  TQorKeyPath p;
  for (const auto& it : items) p.AddItem(it.PageNo, it.EntryNo, it.EntryCount);
  return p;
}

TEST(KeyPathTest, CompareOrdersPositionsOfOneTree) {
  const TQorKeyPath a = Path({{1, 2, 5}, {10, 3, 4}});
  struct Case {
    TQorKeyPath other;
    int32_t result;  // 0 means the code instead when code != 0
    int32_t code;
  } cases[] = {
      {Path({{1, 2, 5}, {10, 3, 4}}), 0, 0},  {Path({{1, 2, 5}, {10, 1, 4}}), 1, 0},
      {Path({{1, 3, 5}, {11, 0, 4}}), -1, 0},  // decided above the differing pages
      {Path({{1, 2, 5}}), 0, 20051},          {Path({{1, 2, 5}, {11, 3, 4}}), 0, 20052},
  };
  // The topmost level whose entries differ decides. Paths of different depth, or with equal
  // entries above but different pages below, cannot be ordered and raise.
  for (const Case& c : cases) {
    if (c.code) {
      EXPECT_EQ(NativeErrorOf([&] { a.Compare(c.other); }), c.code);
    } else {
      EXPECT_EQ(a.Compare(c.other), c.result);
    }
  }
}

TEST(KeyPathTest, PositionNumbersAndFractions) {
  TQorKeyPath p = Path({{1, 2, 5}, {10, 3, 4}});
  // Each level divides the share of its parent: 2 of 5 entries, then 3 of 5 * 4 = 20, together
  // 0.55.
  EXPECT_DOUBLE_EQ(p.GetApproxRecNoInPercents(), 2.0 / 5 + 3.0 / 20);
  // Base 11: digits 3 and 4.
  EXPECT_EQ(p.GetBitmapRecNoByIndexPosition(10), 3 * 11 + 4);
  TQorKeyPath q;
  // 37 splits into 37 / 11 = 3 and remainder 4, each one more than its entry number. The number
  // holds no pages or counts, so those come back as -1 and 0.
  q.FillItemsByBitmapRecNo(3 * 11 + 4, 10);
  EXPECT_EQ(q.Count, 2);
  EXPECT_EQ(q.ItemNo, 0);
  EXPECT_EQ(q.Items[0].EntryNo, 2);
  EXPECT_EQ(q.Items[1].EntryNo, 3);
  EXPECT_EQ(q.Items[1].PageNo, -1);
  EXPECT_EQ(q.Items[1].EntryCount, 0);
  // Round trip of every position of a three-level tree of fan-out 4.
  for (int a = 0; a < 4; ++a)
    for (int b = 0; b < 4; ++b)
      for (int c = 0; c < 4; ++c) {
        TQorKeyPath r = Path({{1, a, 4}, {2, b, 4}, {3, c, 4}});
        TQorKeyPath back;
        back.FillItemsByBitmapRecNo(static_cast<int32_t>(r.GetBitmapRecNoByIndexPosition(4)), 4);
        ASSERT_EQ(back.Count, 3);
        EXPECT_EQ(back.Items[0].EntryNo, a);
        EXPECT_EQ(back.Items[2].EntryNo, c);
      }
  EXPECT_EQ(NativeErrorOf([&] { q.FillItemsByBitmapRecNo(5, 0); }), 40109);
  TQorKeyPath deep;
  // A path holds at most 32 levels. These entries also make the position number overflow, which
  // must raise 40108.
  for (int i = 0; i < 32; ++i) deep.AddItem(i, 1000000, 2000000);
  EXPECT_EQ(NativeErrorOf([&] { deep.AddItem(99, 0, 1); }), 40106);
  EXPECT_EQ(NativeErrorOf([&] { deep.GetBitmapRecNoByIndexPosition(1000000); }), 40108);
  const double f = deep.GetApproxRecNoInPercents();  // past 64 bits: still a fraction
  EXPECT_GT(f, 0.49);
  EXPECT_LT(f, 1.0);
  EXPECT_TRUE(deep.PageExists(31));
  EXPECT_FALSE(deep.PageExists(32));
  // After the additions the current level lies past the last item; DecLevel steps back onto page
  // 31.
  EXPECT_EQ(NativeErrorOf([&] { deep.CurrentPageNo(); }), 40107);
  deep.DecLevel();
  EXPECT_EQ(deep.CurrentPageNo(), 31);
  TQorKeyPath copy;
  copy.Assign(deep);
  EXPECT_EQ(copy.Compare(deep), 0);
}

}  // namespace
}  // namespace qor
