/*
 * Reduces a list of index search conditions that must hold together to fewer, tighter ones, or
 * finds that no key can satisfy them. MergeScanConditions drives the work: index by index it folds
 * each condition into those already gathered, asking CanIntersectScanConditions first and then
 * calling IntersectScanConditions. That one compares the two keys over their shared leading fields
 * and lets the table in ScanIntersectOutcome name the survivor. Conditions that carry an
 * expression or have IndexID -1 are not merged and end up behind the index conditions.
 */
#include "engine/storage/ScanConditionMerge.h"

#include <algorithm>
#include <vector>

namespace qor {

namespace {

using enum TQorSearchCondition;
using O = TQorIntersectOutcome;

// Picks by cmp's sign.
O BySign(int32_t cmp, O lt, O eq, O gt) {
  return cmp < 0 ? lt : (cmp == 0 ? eq : gt);
}

}  // namespace

// cmp is the sign of key 1 against key 2 over the first min(n1, n2) fields, so zero means only
// that the shared prefix matches, and the field counts may then decide. First and Second name the
// condition to keep alone, Both keeps the two, Empty says that nothing satisfies both. An equality
// with fewer fields than a strict bound must be held back by CanIntersectScanConditions
// beforehand, since the table answers Empty for that pair on a tie.
TQorIntersectOutcome ScanIntersectOutcome(TQorSearchCondition c1, TQorSearchCondition c2,
                                          int32_t cmp, int32_t n1, int32_t n2) {
  const int32_t minCount = std::min(n1, n2), maxCount = std::max(n1, n2);
  // With equal counts these flags are true for both sides, so a tie between keys of the same
  // length takes the first branch of each choice below.
  const bool firstHasMax = n1 == maxCount, firstHasMin = n1 == minCount;
  const bool secondHasMax = n2 == maxCount, secondHasMin = n2 == minCount;
  switch (c1) {
    case scEqual:
      switch (c2) {
        case scEqual:
          return BySign(cmp, O::Empty, O::More, O::Empty);
        case scLower:
          return BySign(cmp, O::First, O::Empty, O::Empty);
        case scGreater:
          return BySign(cmp, O::Empty, O::Empty, O::First);
        case scLowerEqual:
          // On a tie, (a, b) = (5, 3) lies within a <= 5 and can stand alone, but a = 5 does not
          // imply (a, b) <= (5, 3), so there both stay.
          return BySign(cmp, O::First, firstHasMax ? O::First : O::Both, O::Empty);
        case scGreaterEqual:
          return BySign(cmp, O::Empty, firstHasMax ? O::First : O::Both, O::First);
        default:
          return O::Both;
      }
    case scLower:
      switch (c2) {
        case scEqual:
          return BySign(cmp, O::Empty, O::Empty, O::Second);
        case scLower:
          // On a tie the shorter key is the tighter strict bound: a < 5 shuts out the whole group
          // a = 5, while (a, b) < (5, 3) still admits (5, 2).
          return BySign(cmp, O::First, O::Fewer, O::Second);
        case scGreater:
          return BySign(cmp, O::Empty, O::Empty, O::Both);
        case scLowerEqual:
          return BySign(cmp, O::First, O::First, O::Second);
        case scGreaterEqual:
          // a < 5 with (a, b) >= (5, 3) leaves nothing, yet (a, b) < (5, 3) with a >= 5 leaves (5,
          // 2), so a longer first key keeps both.
          return BySign(cmp, O::Empty, firstHasMin ? O::Empty : O::Both, O::Both);
        default:
          return O::Both;
      }
    case scGreater:
      switch (c2) {
        case scEqual:
          return BySign(cmp, O::Second, O::Empty, O::Empty);
        case scLower:
          return BySign(cmp, O::Both, O::Empty, O::Empty);
        case scGreater:
          return BySign(cmp, O::Second, O::Fewer, O::First);
        case scLowerEqual:
          return BySign(cmp, O::Both, firstHasMin ? O::Empty : O::Both, O::Empty);
        case scGreaterEqual:
          return BySign(cmp, O::Second, O::First, O::First);
        default:
          return O::Both;
      }
    case scLowerEqual:
      switch (c2) {
        case scEqual:
          return BySign(cmp, O::Empty, secondHasMax ? O::Second : O::Both, O::Second);
        case scLower:
          return BySign(cmp, O::First, O::Both, O::Second);
        case scGreater:
          return BySign(cmp, O::Empty, secondHasMin ? O::Empty : O::Both, O::Both);
        case scLowerEqual:
          // Inclusive bounds go the other way from strict ones: (a, b) <= (5, 3) is tighter than a
          // <= 5, which also admits (5, 9).
          return BySign(cmp, O::First, O::More, O::Second);
        case scGreaterEqual:
          return BySign(cmp, O::Empty, minCount == maxCount ? O::Equal : O::Both, O::Both);
        default:
          return O::Both;
      }
    case scGreaterEqual:
      switch (c2) {
        case scEqual:
          return BySign(cmp, O::Second, secondHasMax ? O::Second : O::Both, O::Empty);
        case scLower:
          return BySign(cmp, O::Both, secondHasMin ? O::Empty : O::Both, O::Empty);
        case scGreater:
          return BySign(cmp, O::Second, O::Second, O::First);
        case scLowerEqual:
          return BySign(cmp, O::Both, minCount == maxCount ? O::Equal : O::Both, O::Empty);
        case scGreaterEqual:
          return BySign(cmp, O::Second, O::More, O::First);
        default:
          return O::Both;
      }
    default:
      return O::Both;
  }
}

bool CanIntersectScanConditions(const TQorScanSearchCondition& condition1,
                                const TQorScanSearchCondition& condition2) {
  if (condition1.PartialCompare || condition2.PartialCompare) return false;
  auto strict = [](TQorSearchCondition c) { return c == scLower || c == scGreater; };
  // a = 5 and (a, b) < (5, 3) tie on their one shared field, and the table would call them empty
  // although (5, 2) satisfies both.
  if (condition1.Condition == scEqual && strict(condition2.Condition) &&
      condition1.KeyFieldCount < condition2.KeyFieldCount)
    return false;
  if (condition2.Condition == scEqual && strict(condition1.Condition) &&
      condition2.KeyFieldCount < condition1.KeyFieldCount)
    return false;
  return true;
}

// Narrows condition1 in place. changed is set when condition1 now stands for both, even if it was
// kept just as it was; it is left untouched when both must stay or the result is empty, so the
// caller clears it first. Both conditions must belong to one index, as only condition1's IndexID
// reaches the comparer.
void IntersectScanConditions(TQorScanSearchCondition& condition1,
                             const TQorScanSearchCondition& condition2, bool& changed,
                             bool& isEmpty, TQorScanKeyComparer& comparer) {
  if (condition1.Condition == scNone || condition2.Condition == scNone) return;
  const int32_t n1 = condition1.KeyFieldCount, n2 = condition2.KeyFieldCount;
  const int32_t cmp = comparer.CompareKeys(condition1.IndexID, condition1.KeyRecordBuffer,
                                           condition2.KeyRecordBuffer, std::min(n1, n2));
  const O outcome = ScanIntersectOutcome(condition1.Condition, condition2.Condition, cmp, n1, n2);
  switch (outcome) {
    case O::Empty:
      isEmpty = true;
      return;
    case O::Both:
      return;
    case O::First:
      break;
    case O::Second:
      condition1.Assign(condition2);
      break;
    case O::Fewer:
      if (n2 < n1) condition1.Assign(condition2);
      break;
    case O::More:
      if (n2 > n1) condition1.Assign(condition2);
      break;
    case O::Equal: {
      // Both bounds meet in one key (and have as many key fields): the equality stands for
      // both, so it keeps both sides' parent links, and it may be dropped unchosen only when an
      // expression still tests each side.
      condition1.CreatedFromExpression =
          condition1.CreatedFromExpression && condition2.CreatedFromExpression;
      condition1.ParentExpressions.insert(condition1.ParentExpressions.end(),
                                          condition2.ParentExpressions.begin(),
                                          condition2.ParentExpressions.end());
      condition1.ParentExpressionNodes.insert(condition1.ParentExpressionNodes.end(),
                                              condition2.ParentExpressionNodes.begin(),
                                              condition2.ParentExpressionNodes.end());
      condition1.Condition = scEqual;
      break;
    }
  }
  changed = true;
}

// Parent links and CreatedFromExpression are not compared, so two conditions that differ only
// there count as equal.
bool ScanConditionsEqual(const TQorScanSearchCondition& condition1,
                         const TQorScanSearchCondition& condition2, TQorScanKeyComparer& comparer) {
  if (condition1.IndexID != condition2.IndexID || condition1.Condition != condition2.Condition ||
      condition1.KeyFieldCount != condition2.KeyFieldCount ||
      condition1.PartialCompare != condition2.PartialCompare)
    return false;
  return comparer.CompareKeys(condition1.IndexID, condition1.KeyRecordBuffer,
                              condition2.KeyRecordBuffer, condition1.KeyFieldCount) == 0;
}

void RemoveDuplicateScanConditions(TQorScanSearchConditionArray& conditions,
                                   TQorScanKeyComparer& comparer) {
  for (int32_t i = 0; i < conditions.Count(); ++i) {
    if (conditions[i].Expression != nullptr || conditions[i].IndexID == -1) continue;
    int32_t j = i + 1;
    // The earliest of equal conditions stays. After a deletion j is not advanced, because the next
    // condition has moved into its place.
    while (j < conditions.Count()) {
      const TQorScanSearchCondition& c = conditions[j];
      if (c.Expression == nullptr && c.IndexID != -1 &&
          ScanConditionsEqual(conditions[i], c, comparer))
        conditions.Delete(j);
      else
        ++j;
    }
  }
}

// When isEmpty comes back true, the return came before the swap and conditions still holds the
// unmerged list, so the caller must test the flag first.
void MergeScanConditions(TQorScanSearchConditionArray& conditions, bool& isEmpty,
                         TQorScanKeyComparer& comparer) {
  isEmpty = false;
  auto isIndexCondition = [](const TQorScanSearchCondition& c) {
    return c.Expression == nullptr && c.IndexID != -1;
  };
  // At most one index condition has nothing to merge with: the merged array would be copies of
  // the same conditions, the index condition first and the rest in their order.
  int32_t indexConditions = 0, indexConditionNo = -1;
  bool external = false;
  for (int32_t i = 0; i < conditions.Count(); ++i) {
    const TQorScanSearchCondition& c = conditions[i];
    external = external || c.ExternalKeyRecordBuffer();
    if (!isIndexCondition(c)) continue;
    ++indexConditions;
    indexConditionNo = i;
  }
  if (indexConditions <= 1 && !external) {
    if (indexConditionNo > 0) conditions.MoveToFront(indexConditionNo);
    return;
  }
  std::vector<int32_t> indexIDs;
  // Indexes are taken in order of first appearance: IDs 3, 1, 3 give the group of 3, then that of
  // 1.
  for (int32_t i = 0; i < conditions.Count(); ++i)
    if (isIndexCondition(conditions[i]) &&
        std::find(indexIDs.begin(), indexIDs.end(), conditions[i].IndexID) == indexIDs.end())
      indexIDs.push_back(conditions[i].IndexID);

  TQorScanSearchConditionArray merged;
  for (int32_t indexID : indexIDs) {
    for (int32_t i = 0; i < conditions.Count(); ++i) {
      const TQorScanSearchCondition& c = conditions[i];
      if (!isIndexCondition(c) || c.IndexID != indexID) continue;
      bool absorbed = false;
      // The search goes on after a match, since one condition can tighten several: with a >= 1 and
      // a <= 9 gathered, a = 5 replaces both.
      for (int32_t j = 0; j < merged.Count(); ++j) {
        TQorScanSearchCondition& m = merged[j];
        if (m.IndexID != indexID || !CanIntersectScanConditions(m, c)) continue;
        bool changed = false;
        IntersectScanConditions(m, c, changed, isEmpty, comparer);
        if (isEmpty) return;
        absorbed = absorbed || changed;
      }
      // Added only after the inner loop, so merged does not grow while m refers into it.
      if (!absorbed) merged.AddCondition(c);
    }
  }
  // Needed because one condition may have been assigned over several gathered ones, leaving
  // identical copies.
  RemoveDuplicateScanConditions(merged, comparer);
  for (int32_t i = 0; i < conditions.Count(); ++i)
    if (!isIndexCondition(conditions[i])) merged.AddCondition(conditions[i]);
  conditions.Swap(merged);
}

}  // namespace qor
