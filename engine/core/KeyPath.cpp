/*
 * Builds, compares and numbers paths held as one item per level, root first. Count is the path's
 * length and ItemNo a cursor into it: AddItem and DeleteLastItem move both, while IncLevel and
 * DecLevel move the cursor alone. AddItem leaves the cursor one past the item it wrote, so
 * DecLevel has to come before CurrentPageNo can read that item. The bitmap number packs the entry
 * numbers into one integer, and FillItemsByBitmapRecNo unpacks them again.
 */
#include "engine/core/KeyPath.h"

#include <algorithm>

#include "engine/core/QorErrors.h"
#include "engine/core/QorException.h"
#include "platform/rtl/Check.h"

namespace qor {

void TQorKeyPath::Assign(const TQorKeyPath& other) {
  Count = other.Count;
  ItemNo = other.ItemNo;
  PositionType = other.PositionType;
  IndexState = other.IndexState;
  // Slots past Count keep whatever they held before.
  for (int32_t i = 0; i < Count && i < MaxLevels; ++i) Items[i] = other.Items[i];
}

void TQorKeyPath::AddItem(int32_t aPageNo, int32_t aEntryNo, int32_t aEntryCount) {
  if (ItemNo < 0 || ItemNo >= MaxLevels || Count >= MaxLevels)
    throw EQorException(err::KeyPathTooDeep, msg::KeyPathTooDeep, {MaxLevels});
  Items[ItemNo] = {aPageNo, aEntryNo, aEntryCount};
  ++ItemNo;
  ++Count;
  RTL_DCHECK(ItemNo <= Count && Count <= MaxLevels);
}

void TQorKeyPath::DeleteLastItem() {
  RTL_DCHECK(Count > 0 && ItemNo > 0);
  --ItemNo;
  --Count;
}

int32_t TQorKeyPath::CurrentPageNo() const {
  if (ItemNo < 0 || ItemNo >= MaxLevels)
    throw EQorException(err::KeyPathLevelOutOfRange, msg::KeyPathLevelOutOfRange, {ItemNo, Count});
  return Items[ItemNo].PageNo;
}

void TQorKeyPath::SetCurrentPageNo(int32_t pageNo) {
  if (ItemNo < 0 || ItemNo >= MaxLevels)
    throw EQorException(err::KeyPathLevelOutOfRange, msg::KeyPathLevelOutOfRange, {ItemNo, Count});
  Items[ItemNo].PageNo = pageNo;
}

bool TQorKeyPath::PageExists(int32_t aPageNo) const {
  for (int32_t i = 0; i < Count && i < MaxLevels; ++i)
    if (Items[i].PageNo == aPageNo) return true;
  return false;
}

int32_t TQorKeyPath::Compare(const TQorKeyPath& other) const {
  if (Count != other.Count) throw EQorException(err::IndexKeyPathInvalid, msg::InvalidIndexKeyPath);
  for (int32_t i = 0; i < Count && i < MaxLevels; ++i) {
    // Entry numbers can be ordered only within one page, so the page is checked first. The first
    // differing entry decides, and deeper pages are not looked at.
    if (Items[i].PageNo != other.Items[i].PageNo)
      throw EQorException(err::IndexKeyPathPageDiffers, msg::InvalidIndexKeyPath);
    if (Items[i].EntryNo != other.Items[i].EntryNo)
      return Items[i].EntryNo < other.Items[i].EntryNo ? -1 : 1;
  }
  return 0;
}

// Entry 1 of 4 at the root and entry 2 of 5 below give (2 + 1 * 5) / (5 * 4) = 0.35. An empty path
// gives 0.
double TQorKeyPath::GetApproxRecNoInPercents() const {
  // One quotient over the product of the entry counts, the numerator gathered from the deepest
  // level up; a deep tree whose product leaves 64 bits falls back to long double.
  int64_t numerator = 0, denominator = 1;
  // Kept up at every level beside the integers, so an overflow midway needs no second pass.
  long double num = 0, den = 1;
  bool exact = true;
  for (int32_t l = std::min(Count, MaxLevels) - 1; l >= 0; --l) {
    const TQorKeyPathItem& it = Items[l];
    if (it.EntryCount <= 0) return 0;
    num += static_cast<long double>(it.EntryNo) * den;
    den *= it.EntryCount;
    if (exact) {
      int64_t term = 0;
      if (__builtin_mul_overflow(int64_t(it.EntryNo), denominator, &term) ||
          __builtin_add_overflow(numerator, term, &numerator) ||
          __builtin_mul_overflow(denominator, int64_t(it.EntryCount), &denominator))
        exact = false;
    }
  }
  if (exact) return static_cast<double>(numerator) / static_cast<double>(denominator);
  return static_cast<double>(num / den);
}

int64_t TQorKeyPath::GetBitmapRecNoByIndexPosition(int32_t maxEntriesPerPage) const {
  // The added 1 keeps digit 0 unused, so a leading entry 0 still counts as a level: with 9 entries
  // per page, entries 2 and 0 become 31 in base 10.
  const int64_t base = int64_t(maxEntriesPerPage) + 1;
  int64_t r = 0;
  for (int32_t l = 0; l < Count && l < MaxLevels; ++l) {
    if (__builtin_mul_overflow(r, base, &r) ||
        __builtin_add_overflow(r, int64_t(Items[l].EntryNo) + 1, &r))
      throw EQorException(err::KeyPathRecNoOverflow, msg::KeyPathRecNoOverflow);
  }
  return r;
}

void TQorKeyPath::FillItemsByBitmapRecNo(int32_t recordNo, int32_t maxEntriesPerPage) {
  // A base below 2 has no digits to take apart.
  if (maxEntriesPerPage < 1)
    throw EQorException(err::KeyPathInvalidEntriesPerPage, msg::KeyPathInvalidEntriesPerPage,
                        {maxEntriesPerPage});
  Clear();
  const int64_t base = int64_t(maxEntriesPerPage) + 1;
  int32_t digits = 0;
  // The digit count gives the depth, at most 31 in base 2, which fits MaxLevels. Zero or a
  // negative number leaves the path empty.
  for (int64_t n = recordNo; n > 0; n /= base) ++digits;
  Count = digits;
  int64_t n = recordNo;
  for (int32_t l = digits - 1; l >= 0; --l) {
    Items[l] = {-1, static_cast<int32_t>(n % base) - 1, 0};
    n /= base;
  }
}

}  // namespace qor
