#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/MemoryManager.h"
#include "engine/storage/ScanConditionMerge.h"

namespace {

using namespace qor;
using enum TQorSearchCondition;

// Keys of two int32 columns, compared column by column; index 2 orders its columns descending.
class TPairComparer : public TQorScanKeyComparer {
 public:
  int32_t CompareKeys(int32_t indexID, const uint8_t* key1, const uint8_t* key2,
                      int32_t fieldCount) override {
    ++Calls;
    for (int32_t f = 0; f < fieldCount; ++f) {
      int32_t a, b;
      std::memcpy(&a, key1 + 4 * f, 4);
      std::memcpy(&b, key2 + 4 * f, 4);
      if (a != b) return (a < b) == (indexID != 2) ? -1 : 1;
    }
    return 0;
  }
  int Calls = 0;
};

using TKey = std::array<int32_t, 2>;

std::unique_ptr<TQorScanSearchCondition> Make(TQorSearchCondition op, int32_t fieldCount, TKey key,
                                              int32_t indexID = 1) {
  auto c = std::make_unique<TQorScanSearchCondition>();
  c->Condition = op;
  c->IndexID = indexID;
  c->KeyFieldCount = fieldCount;
  c->KeyRecordBufferSize = 8;
  c->KeyRecordBuffer = static_cast<uint8_t*>(EngineMemoryManager().GetMem(8));
  std::memcpy(c->KeyRecordBuffer, key.data(), 8);
  return c;
}

// Whether a record key passes the condition, by the comparer.
bool Passes(const TQorScanSearchCondition& c, TKey record, TPairComparer& cmp) {
  const int32_t r = cmp.CompareKeys(c.IndexID, reinterpret_cast<const uint8_t*>(record.data()),
                                    c.KeyRecordBuffer, c.KeyFieldCount);
  switch (c.Condition) {
    case scEqual:
      return r == 0;
    case scLower:
      return r < 0;
    case scGreater:
      return r > 0;
    case scLowerEqual:
      return r <= 0;
    case scGreaterEqual:
      return r >= 0;
    default:
      return false;
  }
}

constexpr int32_t Domain = 4;  // column values 0 .. 3

std::vector<TKey> AllKeys() {
  std::vector<TKey> keys;
  for (int32_t a = 0; a < Domain; ++a)
    for (int32_t b = 0; b < Domain; ++b) keys.push_back({a, b});
  return keys;
}

// Every condition type, with one and two key fields, over every key of the domain.
std::vector<std::unique_ptr<TQorScanSearchCondition>> AllConditions(int32_t indexID) {
  std::vector<std::unique_ptr<TQorScanSearchCondition>> out;
  for (TQorSearchCondition op : {scEqual, scLower, scGreater, scLowerEqual, scGreaterEqual})
    for (const TKey& k : AllKeys()) {
      out.push_back(Make(op, 2, k, indexID));
      if (k[1] == 0) out.push_back(Make(op, 1, k, indexID));
    }
  return out;
}

std::string Describe(const TQorScanSearchCondition& c) {
  static const char* names[] = {"none", "=", "<", ">", "<=", ">="};
  int32_t k[2];
  std::memcpy(k, c.KeyRecordBuffer, 8);
  std::string s = std::string(names[int(c.Condition)]) + " (" + std::to_string(k[0]);
  if (c.KeyFieldCount == 2) s += "," + std::to_string(k[1]);
  return s + ")";
}

// The merge of every pair agrees with brute force over the key domain: the keys passing both
// inputs are those passing what the merge keeps, and "empty" only when none pass both. Run for
// an ascending and a descending index, so that the sign of the comparison is each index's own.
TEST(ScanConditionMerge, EveryPairAgreesWithBruteForce) {
  const std::vector<TKey> keys = AllKeys();
  int intersected = 0, empties = 0, refusedPairs = 0;
  std::array<int, 7> outcomes{};
  for (int32_t indexID : {1, 2}) {
    TPairComparer cmp;
    auto conditions = AllConditions(indexID);
    for (const auto& c1 : conditions)
      for (const auto& c2 : conditions) {
        SCOPED_TRACE(Describe(*c1) + " and " + Describe(*c2));
        std::vector<bool> both;
        bool anyPasses = false;
        for (const TKey& k : keys) {
          both.push_back(Passes(*c1, k, cmp) && Passes(*c2, k, cmp));
          anyPasses = anyPasses || both.back();
        }
        // Through the array: merged conditions together let the same keys through.
        TQorScanSearchConditionArray array;
        array.AddCondition(*c1);
        array.AddCondition(*c2);
        bool isEmpty = false;
        MergeScanConditions(array, isEmpty, cmp);
        if (isEmpty) {
          ++empties;
          ASSERT_FALSE(anyPasses);
          ASSERT_EQ(array.Count(), 2);  // left as it was
        } else {
          ASSERT_GE(array.Count(), 1);
          for (size_t i = 0; i < keys.size(); ++i) {
            bool passes = true;
            for (int32_t j = 0; j < array.Count(); ++j)
              passes = passes && Passes(array[j], keys[i], cmp);
            ASSERT_EQ(passes, bool(both[i])) << "key " << keys[i][0] << "," << keys[i][1];
          }
        }
        if (!CanIntersectScanConditions(*c1, *c2)) {
          ++refusedPairs;
          continue;
        }
        // The pair directly: the first condition alone, when changed, stands for both.
        TQorScanSearchCondition m;
        m.Assign(*c1);
        bool changed = false, empty = false;
        IntersectScanConditions(m, *c2, changed, empty, cmp);
        ++intersected;
        const int32_t sign = cmp.CompareKeys(indexID, c1->KeyRecordBuffer, c2->KeyRecordBuffer,
                                             std::min(c1->KeyFieldCount, c2->KeyFieldCount));
        ++outcomes[size_t(ScanIntersectOutcome(c1->Condition, c2->Condition, sign,
                                               c1->KeyFieldCount, c2->KeyFieldCount))];
        if (empty) {
          ASSERT_FALSE(anyPasses);
          ASSERT_FALSE(changed);
        } else if (changed) {
          for (size_t i = 0; i < keys.size(); ++i)
            ASSERT_EQ(Passes(m, keys[i], cmp), bool(both[i]))
                << "key " << keys[i][0] << "," << keys[i][1] << " kept " << Describe(m);
        } else {
          ASSERT_TRUE(ScanConditionsEqual(m, *c1, cmp));
        }
      }
  }
  // Every outcome of the table was reached, and contradictions were found.
  for (size_t o = 0; o < outcomes.size(); ++o) EXPECT_GT(outcomes[o], 0) << "outcome " << o;
  EXPECT_GT(empties, 1000);
  EXPECT_GT(refusedPairs, 0);
  EXPECT_GT(intersected, 10000);
}

TEST(ScanConditionMerge, BoundsMeetingInOneKeyBecomeOneEqualityThatKeepsBothParents) {
  TPairComparer cmp;
  auto start = Make(scGreaterEqual, 1, {2, 0});  // a range start: no expression
  auto end = Make(scLowerEqual, 1, {2, 0});
  end->CreatedFromExpression = true;  // from a filter
  int parent = 0;
  end->ParentExpressions.push_back(reinterpret_cast<TQorExpression*>(&parent));
  end->ParentExpressionNodes.push_back(reinterpret_cast<TQorExprNode*>(&parent));
  TQorScanSearchConditionArray array;
  array.AddCondition(*start);
  array.AddCondition(*end);
  bool isEmpty = true;
  MergeScanConditions(array, isEmpty, cmp);
  EXPECT_FALSE(isEmpty);
  ASSERT_EQ(array.Count(), 1);
  EXPECT_EQ(array[0].Condition, scEqual);
  // The range start lives in no expression: dropping the equality unchosen would lose it.
  EXPECT_FALSE(array[0].CreatedFromExpression);
  EXPECT_EQ(array[0].ParentExpressions.size(), 1u);
}

TEST(ScanConditionMerge, DuplicatesStayOnceAndExpressionsComeLastInTheirOrder) {
  TPairComparer cmp;
  int e1 = 0, e2 = 0;
  auto* x1 = reinterpret_cast<TQorExpression*>(&e1);
  auto* x2 = reinterpret_cast<TQorExpression*>(&e2);
  TQorScanSearchConditionArray array;
  array.AddExpression(x1);
  array.AddCondition(*Make(scGreater, 1, {1, 0}, 7));
  array.AddCondition(*Make(scLower, 1, {3, 0}, 3));
  array.AddExpression(x2);
  array.AddCondition(*Make(scGreater, 1, {1, 0}, 7));
  array.AddCondition(*Make(scGreater, 2, {1, 1}, 3));  // both stay: a range of two bounds
  bool isEmpty = true;
  MergeScanConditions(array, isEmpty, cmp);
  ASSERT_FALSE(isEmpty);
  ASSERT_EQ(array.Count(), 5);
  EXPECT_EQ(array[0].IndexID, 7);
  EXPECT_EQ(array[1].IndexID, 3);
  EXPECT_EQ(array[2].IndexID, 3);
  EXPECT_EQ(array[3].Expression, x1);
  EXPECT_EQ(array[4].Expression, x2);
}

TEST(ScanConditionMerge, PartialConditionsAreNeverCombined) {
  // A text prefix "ab" as an equality: "abc" passes it. Compared in full with "> abb" the
  // table would call the pair empty although "abc" passes both.
  TPairComparer cmp;
  auto prefix = Make(scEqual, 1, {1, 0});
  prefix->PartialCompare = true;
  auto bound = Make(scGreater, 1, {0, 0});
  EXPECT_FALSE(CanIntersectScanConditions(*prefix, *bound));
  EXPECT_FALSE(CanIntersectScanConditions(*bound, *prefix));
  TQorScanSearchConditionArray array;
  array.AddCondition(*prefix);
  array.AddCondition(*bound);
  array.AddCondition(*Make(scLower, 1, {0, 0}));  // contradicts the bound only
  bool isEmpty = false;
  MergeScanConditions(array, isEmpty, cmp);
  EXPECT_TRUE(isEmpty);
  EXPECT_EQ(array.Count(), 3);
  TQorScanSearchConditionArray two;
  two.AddCondition(*prefix);
  two.AddCondition(*prefix);
  MergeScanConditions(two, isEmpty, cmp);
  EXPECT_FALSE(isEmpty);
  EXPECT_EQ(two.Count(), 1);  // an equal partial condition is still a duplicate
}

TEST(ScanConditionMerge, NoneOnEitherSideChangesNothing) {
  TPairComparer cmp;
  auto none = Make(scNone, 1, {1, 0});
  auto eq = Make(scEqual, 1, {1, 0});
  bool changed = false, empty = false;
  IntersectScanConditions(*none, *eq, changed, empty, cmp);
  IntersectScanConditions(*eq, *none, changed, empty, cmp);
  EXPECT_FALSE(changed);
  EXPECT_FALSE(empty);
  EXPECT_EQ(cmp.Calls, 0);
}

}  // namespace
