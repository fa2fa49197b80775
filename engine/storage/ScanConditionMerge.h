// The merging of index scan conditions: conditions on one index that together bound a key range
// are combined into fewer, tighter ones, and a set that no key can satisfy is found before any
// record is read. Pure functions over TQorScanSearchCondition; the keys are compared through a
// TQorScanKeyComparer (the table's indexes in the record search, plain keys in tests).
//
// A condition with KeyFieldCount k holds for a record when the record's first k index columns
// compare with the key's as the condition says (scEqual: equal, scLower: below, ...). The
// merge never widens the set of records that pass: whatever it keeps or combines lets through
// exactly the records that passed every input condition, or it reports that none can pass.
//
// Partial conditions (a text prefix, PartialCompare) are never combined: the key comparison
// here is a full one, and a prefix compared in full would prove ranges empty that are not.
#pragma once

#include <cstdint>

#include "engine/core/Arrays.h"

namespace qor {

// Compares the keys of two conditions on the same index over their first fieldCount columns:
// below 0, 0 or above 0, in that index's order.
class TQorScanKeyComparer {
 public:
  virtual ~TQorScanKeyComparer() = default;
  virtual int32_t CompareKeys(int32_t indexID, const uint8_t* key1, const uint8_t* key2,
                              int32_t fieldCount) = 0;
};

// What intersecting two conditions on one index gives.
enum class TQorIntersectOutcome : uint8_t {
  Empty,   // no record can satisfy both
  First,   // the first condition alone says it all
  Second,  // the second condition alone says it all
  Fewer,   // the one with fewer key fields
  More,    // the one with more key fields
  Both,    // both stay as they are
  Equal    // the one with more key fields, turned into an equality
};

// The merge table: condition types of the two sides, the sign of their keys' comparison over
// the smaller key field count, and the key field counts. scNone on either side gives Both.
TQorIntersectOutcome ScanIntersectOutcome(TQorSearchCondition condition1,
                                          TQorSearchCondition condition2, int32_t cmp,
                                          int32_t keyFieldCount1, int32_t keyFieldCount2);

// False when one side is an equality with fewer key fields than a strict bound on the other
// side (the key comparison over the shorter key cannot decide that pair), and when either side
// is partial.
bool CanIntersectScanConditions(const TQorScanSearchCondition& condition1,
                                const TQorScanSearchCondition& condition2);

// Combines condition2 into condition1 (both on one index). Changed is set for every outcome
// but Empty and Both; IsEmpty for Empty. A condition that combines two others into an
// equality carries both sides' parent expression links and counts as made from an expression
// only when both sides were: dropping it unchosen must not lose a bound no expression tests.
void IntersectScanConditions(TQorScanSearchCondition& condition1,
                             const TQorScanSearchCondition& condition2, bool& changed,
                             bool& isEmpty, TQorScanKeyComparer& comparer);

// Same index, condition, key field count and partial flag, and equal keys over those fields.
bool ScanConditionsEqual(const TQorScanSearchCondition& condition1,
                         const TQorScanSearchCondition& condition2, TQorScanKeyComparer& comparer);

// Deletes every index condition that equals an earlier one, so that each remains once.
void RemoveDuplicateScanConditions(TQorScanSearchConditionArray& conditions,
                                   TQorScanKeyComparer& comparer);

// Merges the index conditions of each index (indexes in order of first appearance), removes
// duplicates and appends the expression conditions in their order. When the conditions are
// proven contradictory IsEmpty is set and the array is left as it was; otherwise the merged
// array replaces it.
void MergeScanConditions(TQorScanSearchConditionArray& conditions, bool& isEmpty,
                         TQorScanKeyComparer& comparer);

}  // namespace qor
