/*
 * Keeps the per-page values of a table's pages in B-trees and answers searches, walks and updates
 * on them. A lookup fills a key path from the root down, and its deepest item names a leaf entry;
 * reading and writing then reopen that leaf and check the path against it. A value changes in
 * place, while entering or removing a page goes through the root's controller. Record numbers come
 * from summing values along a walk in page-number order. The operations share one root page
 * number, so a tree must be created or attached before positions can be searched.
 */
#include "engine/core/BTreePageIndexes.h"

#include <cstring>

#include "engine/core/QorErrors.h"
#include "engine/core/QorException.h"

namespace qor {

using enum TQorSearchCondition;

namespace {

// Needs Count of at least 1: at 0 the index would become -1 and turn into a huge size_t. OpenEntry
// tests Count first for this reason.
const TQorKeyPathItem& Deepest(const TQorKeyPath& position) {
  return position.Items[static_cast<size_t>(position.Count - 1)];
}

// memcpy rather than a pointer cast, since leaf entries are 6 bytes apart and a 4-byte key
// therefore cannot be aligned in all of them.
TQorPageNo EntryPageNo(const TQorBTreePage& leaf, int32_t entryNo) {
  int32_t n;
  std::memcpy(&n, leaf.GetPKey(entryNo), 4);
  return static_cast<TQorPageNo>(n);
}

// The unsigned type matters: a stored 40000 read as signed 16 bits would come out negative.
uint16_t EntryValue(const TQorBTreePage& leaf, int32_t entryNo) {
  uint16_t v;
  std::memcpy(&v, leaf.GetPReference(entryNo), 2);
  return v;
}

}  // namespace

// ---- TQorBTreePageIndex ---------------------------------------------------------------------

TQorBTreePageHold TQorBTreePageIndex::OpenPage(TQorSessionID sessionID, int32_t pageNo) {
  return TQorBTreePageHold(TQorBTreePage::GetIndexPage(*LPageManager, FKeyRef, sessionID,
                                                       static_cast<TQorPageNo>(pageNo)));
}

// The root number is set last, so a failure while adding or initialising the page leaves the
// directory's previous state in FRootPageNo.
void TQorBTreePageIndex::CreateIndex(TQorSessionID sessionID) {
  TQorBTreePageHold root(TQorBTreePage::AddIndexPage(*LPageManager, FKeyRef, sessionID));
  root->InitAsRoot();
  root->MarkDirty();
  FRootPageNo = ToInt(root->PageNo());
}

void TQorBTreePageIndex::DropIndex(TQorSessionID sessionID) {
  if (FRootPageNo < 0) return;
  {
    // The hold lives only in this block, so the root is given back before the directory forgets
    // its number.
    TQorBTreePageHold root = OpenRoot(sessionID);
    root->Controller().FreeAllPages(sessionID, false);
  }
  FRootPageNo = -1;
}

// FRootPageNo stays as it is, so a root number stored elsewhere remains valid after emptying.
void TQorBTreePageIndex::EmptyIndex(TQorSessionID sessionID) {
  TQorBTreePageHold root = OpenRoot(sessionID);
  // The flag true spares the root, which is still held here and is rewritten as an empty leaf
  // next. DropIndex passes false to free it too.
  root->Controller().FreeAllPages(sessionID, true);
  root->InitAsRoot();
  root->MarkDirty();
}

bool TQorBTreePageIndex::GetFirstIndexPosition(TQorSessionID sessionID, TQorKeyPath& position) {
  if (FRootPageNo < 0) throw EQorException(err::PageDirNoRootOnFirst, msg::IndexInvalidPageNumber);
  position.Clear();
  // The temporary hold lasts until the end of the full expression, so the root stays held during
  // the whole descent.
  return OpenRoot(sessionID)->Controller().GetFirstPosition(sessionID, position);
}

bool TQorBTreePageIndex::GetLastIndexPosition(TQorSessionID sessionID, TQorKeyPath& position) {
  if (FRootPageNo < 0) throw EQorException(err::PageDirNoRootOnLast, msg::IndexInvalidPageNumber);
  position.Clear();
  return OpenRoot(sessionID)->Controller().GetLastPosition(sessionID, position);
}

// Steps one entry by raising or lowering the entry number at the level MovableLevel names, then
// re-entering each level below at its near edge. Example: at the last entry of a leaf under root
// entry 0, a forward step makes the root item entry 1 and the leaf item entry 0 of the right
// neighbour.
bool TQorBTreePageIndex::Move(TQorSessionID sessionID, TQorKeyPath& position, bool forward) {
  if (position.Count <= 0)
    throw EQorException(forward ? err::PageDirNextPositionEmpty : err::PageDirPriorPositionEmpty,
                        msg::IndexInvalidPosition);
  const int32_t level = position.MovableLevel(forward);
  if (level < 0) return false;
  // All changes go to a copy, so the caller's position stays unchanged if a neighbour is missing
  // or a page read raises halfway.
  TQorKeyPath moved;
  moved.Assign(position);
  moved.Items[static_cast<size_t>(level)].EntryNo += forward ? 1 : -1;
  // The levels below go to the neighbour of their page: each level is chained across parents.
  for (int32_t l = level + 1; l < moved.Count; ++l) {
    TQorKeyPathItem& item = moved.Items[static_cast<size_t>(l)];
    int32_t neighbour;
    {
      // The inner block gives the old page back before the neighbour is opened, so only one page
      // is held by this loop at a time.
      TQorBTreePageHold page = OpenPage(sessionID, item.PageNo);
      neighbour = forward ? page->RightPageNo() : page->LeftPageNo();
    }
    if (neighbour < 0)
      throw EQorException(
          forward ? err::PageDirNextSiblingMissing : err::PageDirPriorSiblingMissing,
          msg::IndexInvalidPageNumber);
    TQorBTreePageHold page = OpenPage(sessionID, neighbour);
    const int32_t count = page->EntryCount();
    // Merges never leave an empty page beside others: one here is damage.
    if (count == 0) throw EQorException(err::PageDirectoryInvalid, msg::InvalidIndexPage);
    // Forward enters the page at its first entry, backward at its last. With 5 entries that is 0
    // or 4, and the count stored beside it belongs to the new page.
    item = {neighbour, forward ? 0 : count - 1, count};
  }
  position.Assign(moved);
  return true;
}

bool TQorBTreePageIndex::FindPageEntry(TQorSessionID sessionID, TQorPageNo pageNo,
                                       TQorKeyPath& position) {
  if (FRootPageNo < 0) throw EQorException(err::PageDirNoRootOnFind, msg::IndexInvalidPageNumber);
  // The search takes the key as raw bytes, so the page number is put into a 4-byte local that has
  // the same form as the stored key.
  const int32_t key = ToInt(pageNo);
  position.Clear();
  return OpenRoot(sessionID)->FindByCondition(
      sessionID, true, reinterpret_cast<const uint8_t*>(&key), scEqual, position);
}

// Strict comparison, so pageNo itself is not a match. With pages 4 and 9 entered, searching from 6
// gives 9 forward and 4 backward; from 9 forward there is none.
bool TQorBTreePageIndex::FindPageBeyond(TQorSessionID sessionID, TQorPageNo pageNo, bool forward,
                                        TQorKeyPath& position) {
  if (FRootPageNo < 0) throw EQorException(err::PageDirNoRootOnFind, msg::IndexInvalidPageNumber);
  const int32_t key = ToInt(pageNo);
  position.Clear();
  return OpenRoot(sessionID)->FindByCondition(sessionID, forward,
                                              reinterpret_cast<const uint8_t*>(&key),
                                              forward ? scGreater : scLower, position);
}

// The common gate for reading and writing through a position. emptyCode lets each caller report
// its own error, and it is raised for a stale position as well as an empty one. The returned hold
// must outlive any use of entryNo on the leaf.
TQorBTreePageHold TQorBTreePageIndex::OpenEntry(TQorSessionID sessionID,
                                                const TQorKeyPath& position, TQorError emptyCode,
                                                int32_t& entryNo) {
  if (position.Count <= 0 || Deepest(position).PageNo < 0)
    throw EQorException(emptyCode, msg::IndexInvalidPosition);
  TQorBTreePageHold leaf = OpenPage(sessionID, Deepest(position).PageNo);
  entryNo = Deepest(position).EntryNo;
  // A position can be older than the page: entries may have gone or the page may have changed its
  // role since, so the entry number is tested against the present page before anything is read.
  if (!leaf->IsLeaf() || entryNo < 0 || entryNo >= leaf->EntryCount())
    throw EQorException(emptyCode, msg::IndexInvalidPosition);
  return leaf;
}

uint16_t TQorBTreePageIndex::ReadEntryValue(TQorSessionID sessionID, const TQorKeyPath& position) {
  int32_t entryNo;
  TQorBTreePageHold leaf =
      OpenEntry(sessionID, position, err::PageDirEntryPositionInvalid, entryNo);
  return EntryValue(*leaf, entryNo);
}

void TQorBTreePageIndex::SetEntryValue(TQorSessionID sessionID, const TQorKeyPath& position,
                                       int32_t value) {
  int32_t entryNo;
  TQorBTreePageHold leaf =
      OpenEntry(sessionID, position, err::PageDirSetValuePositionInvalid, entryNo);
  // Tested before the narrowing cast below, which would turn 65536 into 0. The leaf is already
  // open, so the error can name the page concerned.
  if (value < 0 || value > MaxEntryValue)
    throw EQorException(err::PageValueOutOfRange, msg::PageValueOutOfRange,
                        {ToInt(EntryPageNo(*leaf, entryNo)), value});
  const uint16_t stored = static_cast<uint16_t>(value);
  // Only the value bytes are replaced. The key stays, so the entry order and the tree's shape do
  // not change and positions remain valid.
  leaf->UpdateReference(entryNo, reinterpret_cast<const uint8_t*>(&stored));
  leaf->MarkDirty();
}

TQorPageNo TQorBTreePageIndex::GetEntryPageNo(TQorSessionID sessionID,
                                              const TQorKeyPath& position) {
  int32_t entryNo;
  TQorBTreePageHold leaf =
      OpenEntry(sessionID, position, err::PageDirEntryPagePositionInvalid, entryNo);
  return EntryPageNo(*leaf, entryNo);
}

// Gives both halves of the entry from one opening of the leaf, which a walk needs at every step.
uint16_t TQorBTreePageIndex::ReadEntry(TQorSessionID sessionID, const TQorKeyPath& position,
                                       TQorPageNo& pageNo) {
  int32_t entryNo;
  TQorBTreePageHold leaf =
      OpenEntry(sessionID, position, err::PageDirEntryPositionInvalid, entryNo);
  pageNo = EntryPageNo(*leaf, entryNo);
  return EntryValue(*leaf, entryNo);
}

// The template body is in this source file, so only code here can instantiate it. The caller's
// position moves along: when visit answers true, it names the entry visited last.
template <class F>
bool TQorBTreePageIndex::Walk(TQorSessionID sessionID, TQorKeyPath& position, bool forward,
                              bool includeStart, F visit) {
  TQorPageNo last;
  const int32_t first = ReadEntry(sessionID, position, last);
  // With includeStart false the starting entry is still read, because its page number is what the
  // first step is compared with.
  if (includeStart && visit(last, first)) return true;
  while (forward ? MoveNext(sessionID, position) : MovePrior(sessionID, position)) {
    TQorPageNo page;
    const int32_t value = ReadEntry(sessionID, position, page);
    // Checked before visit, so a visitor sees no entry that is out of order. As page numbers must
    // strictly rise or fall, a chain that loops back raises at the first repeat.
    CheckWalkOrder(last, page, forward);
    last = page;
    if (visit(page, value)) return true;
  }
  return false;
}

// Equal numbers count as out of order too: 7 after 7 raises in both directions.
void TQorBTreePageIndex::CheckWalkOrder(TQorPageNo last, TQorPageNo next, bool forward) {
  if (forward ? ToInt(next) <= ToInt(last) : ToInt(next) >= ToInt(last))
    throw EQorException(err::PageDirectoryInvalid, msg::InvalidIndexPage);
}

bool TQorBTreePageIndex::FindPageWithSpace(TQorSessionID sessionID, int32_t needed,
                                           TQorPageNo& pageNo) {
  TQorKeyPath position;
  if (!GetLastIndexPosition(sessionID, position)) return false;
  // The last leaf from its last entry back, then the first leaf from its first entry on: at
  // most count - 1 entries of each (the one entry of a leaf holding one).
  for (const bool last : {true, false}) {
    // The result can be ignored: the last position was found above, so the directory has an entry
    // and a first position exists.
    if (!last) GetFirstIndexPosition(sessionID, position);
    int32_t entryNo;
    TQorBTreePageHold leaf =
        OpenEntry(sessionID, position, err::PageDirEntryPositionInvalid, entryNo);
    const int32_t count = leaf->EntryCount();
    // In a tree of one leaf both passes see the same page and together cover it. With 3 entries
    // the first pass looks at 2 and 1, the second at 0 and 1.
    const int32_t looked = count == 1 ? 1 : count - 1;
    for (int32_t n = 0; n < looked; ++n) {
      const int32_t i = last ? count - 1 - n : n;
      if (HasSpace(EntryValue(*leaf, i), needed)) {
        pageNo = EntryPageNo(*leaf, i);
        return true;
      }
    }
  }
  return false;
}

// Unlike FindPageWithSpace, it also passes over an entry whose value would exceed 65535 after the
// addition, so the two can choose different pages.
bool TQorBTreePageIndex::AddToPageWithSpace(TQorSessionID sessionID, int32_t needed, int32_t delta,
                                            TQorPageNo& pageNo, TQorKeyPathItem* place) {
  // No page has been chosen yet, so -1 stands in the error where the page number would be.
  if (delta < 0)
    throw EQorException(err::PageValueOutOfRange, msg::PageValueOutOfRange, {-1, delta});
  TQorKeyPath position;
  if (!GetLastIndexPosition(sessionID, position)) return false;
  // The entries FindPageWithSpace looks at, in its order.
  for (const bool last : {true, false}) {
    if (!last) GetFirstIndexPosition(sessionID, position);
    int32_t entryNo;
    TQorBTreePageHold leaf =
        OpenEntry(sessionID, position, err::PageDirEntryPositionInvalid, entryNo);
    const int32_t count = leaf->EntryCount();
    const int32_t looked = count == 1 ? 1 : count - 1;
    for (int32_t n = 0; n < looked; ++n) {
      const int32_t i = last ? count - 1 - n : n;
      const int32_t value = EntryValue(*leaf, i);
      // The sum is taken in 64 bits because a stored value plus a delta near the 32-bit maximum
      // would overflow int32_t.
      if (!HasSpace(value, needed) || int64_t{value} + delta > MaxEntryValue) continue;
      const uint16_t stored = static_cast<uint16_t>(value + delta);
      leaf->UpdateReference(i, reinterpret_cast<const uint8_t*>(&stored));
      leaf->MarkDirty();
      pageNo = EntryPageNo(*leaf, i);
      // PageNo and EntryNo are what AddToRememberedEntry later uses to reach this entry without a
      // search.
      if (place != nullptr) *place = {ToInt(leaf->PageNo()), i, count};
      return true;
    }
  }
  return false;
}

// Answers false instead of raising when the entry has changed, so the caller can fall back to a
// search. Example: entry 3 was remembered with value 12; if it now holds 13, nothing is written.
bool TQorBTreePageIndex::AddToRememberedEntry(TQorSessionID sessionID, const TQorKeyPathItem& place,
                                              TQorPageNo pageNo, int32_t expectedValue,
                                              int32_t needed, int32_t delta) {
  if (FRootPageNo < 0 || place.PageNo < 0 || delta < 0) return false;
  TQorBTreePageHold leaf = OpenPage(sessionID, place.PageNo);
  const int32_t i = place.EntryNo;
  // The order counts: the bounds are tested before EntryPageNo reads the entry. An insertion or
  // removal earlier in the leaf shifts entries, and the page number comparison detects that.
  if (!leaf->IsLeaf() || i < 0 || i >= leaf->EntryCount() || EntryPageNo(*leaf, i) != pageNo)
    return false;
  const int32_t value = EntryValue(*leaf, i);
  if (value != expectedValue || !HasSpace(value, needed) || int64_t{value} + delta > MaxEntryValue)
    return false;
  const uint16_t stored = static_cast<uint16_t>(value + delta);
  leaf->UpdateReference(i, reinterpret_cast<const uint8_t*>(&stored));
  leaf->MarkDirty();
  return true;
}

// Either raises the value of an existing entry in place or inserts a new one, which can change the
// tree.
void TQorBTreePageIndex::AddToPageValue(TQorSessionID sessionID, int32_t delta, TQorPageNo pageNo) {
  if (FRootPageNo < 0) throw EQorException(err::PageDirNoRootOnAdd, msg::IndexInvalidPageNumber);
  if (delta < 0)
    throw EQorException(err::PageValueOutOfRange, msg::PageValueOutOfRange, {ToInt(pageNo), delta});
  TQorKeyPath position;
  if (FindPageEntry(sessionID, pageNo, position)) {
    const int32_t value = ReadEntryValue(sessionID, position);
    if (!HasSpace(value, delta)) throw EQorException(err::PageDirValueFull, msg::PageIsFull);
    // A value past 16 bits would wrap to a small one and lose the page's contents.
    if (int64_t{value} + delta > MaxEntryValue)
      throw EQorException(err::PageValueOutOfRange, msg::PageValueOutOfRange,
                          {ToInt(pageNo), static_cast<long long>(int64_t{value} + delta)});
    SetEntryValue(sessionID, position, value + delta);
    return;
  }
  // A page not yet entered has no value to pass to HasSpace, so the 16-bit limit is the test made
  // here before the cast.
  if (delta > MaxEntryValue)
    throw EQorException(err::PageValueOutOfRange, msg::PageValueOutOfRange, {ToInt(pageNo), delta});
  const int32_t key = ToInt(pageNo);
  const uint16_t value = static_cast<uint16_t>(delta);
  TQorKeyPath path;
  OpenRoot(sessionID)->Controller().InsertLeafEntry(sessionID,
                                                    reinterpret_cast<const uint8_t*>(&key),
                                                    reinterpret_cast<const uint8_t*>(&value), path);
}

// Stored 10 with delta 3 and newValue -1 becomes 7; with newValue 4 it becomes 4 and delta plays
// no part. A result of 0 removes the entry.
void TQorBTreePageIndex::UpdatePageValue(TQorSessionID sessionID, int32_t delta, int32_t newValue,
                                         TQorPageNo pageNo) {
  if (FRootPageNo < 0) throw EQorException(err::PageDirNoRootOnUpdate, msg::InvalidPageNumber);
  TQorKeyPath position;
  if (!FindPageEntry(sessionID, pageNo, position))
    throw EQorException(err::PageDirUpdateUnknownPage, msg::InvalidPageNumber);
  const int32_t stored = ReadEntryValue(sessionID, position);
  int64_t value = newValue;
  if (newValue < 0) {
    // Taking off more than the page holds would wrap to a large count.
    if (stored == 0 || delta > stored)
      throw EQorException(err::PageDirValueTooSmall, msg::IndexPageEmpty);
    value = int64_t{stored} - delta;
  }
  // Mainly guards a replacing newValue, which may be any 32-bit number, before it is narrowed.
  if (value > MaxEntryValue)
    throw EQorException(err::PageValueOutOfRange, msg::PageValueOutOfRange,
                        {ToInt(pageNo), static_cast<long long>(value)});
  if (value != 0) {
    SetEntryValue(sessionID, position, static_cast<int32_t>(value));
    return;
  }
  const int32_t key = ToInt(pageNo);
  // The deletion is given the value still stored, not the new 0, along with the key.
  const uint16_t reference = static_cast<uint16_t>(stored);
  TQorKeyPath path;
  // The entry was found just above, so a deletion that does not find it means the tree contradicts
  // itself and raises.
  if (!OpenRoot(sessionID)->Controller().DeleteLeafEntry(
          sessionID, reinterpret_cast<const uint8_t*>(&key),
          reinterpret_cast<const uint8_t*>(&reference), path))
    throw EQorException(err::PageDirectoryInvalid, msg::InvalidIndexPage);
}

// ---- TQorBTreeRecordPageIndex ---------------------------------------------------------------

bool TQorBTreeRecordPageIndex::EdgePage(TQorSessionID sessionID, TQorPageNo& pageNo, bool first) {
  TQorKeyPath position;
  if (!(first ? GetFirstIndexPosition(sessionID, position)
              : GetLastIndexPosition(sessionID, position)))
    return false;
  pageNo = GetEntryPageNo(sessionID, position);
  return true;
}

// pageNo is written only after the order check, so it keeps its old value at the end of the
// directory and on an error.
bool TQorBTreeRecordPageIndex::Neighbour(TQorSessionID sessionID, TQorPageNo currentPageNo,
                                         TQorPageNo& pageNo, bool forward) {
  TQorKeyPath position;
  if (!FindPageEntry(sessionID, currentPageNo, position))
    throw EQorException(forward ? err::PageDirNextUnknownPage : err::PageDirPriorUnknownPage,
                        msg::InvalidPageNumber);
  if (!(forward ? MoveNext(sessionID, position) : MovePrior(sessionID, position))) return false;
  const TQorPageNo found = GetEntryPageNo(sessionID, position);
  CheckWalkOrder(currentPageNo, found, forward);
  pageNo = found;
  return true;
}

bool TQorBTreeRecordPageIndex::GetRecordPageBeyond(TQorSessionID sessionID, TQorPageNo pageNo,
                                                   TQorPageNo& found, bool forward) {
  TQorKeyPath position;
  if (!FindPageBeyond(sessionID, pageNo, forward, position)) return false;
  const TQorPageNo page = GetEntryPageNo(sessionID, position);
  // Confirms that the search result really lies beyond pageNo, so a caller stepping from page to
  // page makes progress or gets an error.
  CheckWalkOrder(pageNo, page, forward);
  found = page;
  return true;
}

// Walks from the first page, so the cost grows with the number of pages before the record. With
// counts 3, 4 and 5, recNo 5 passes the first page (3 <= 5), stops at the second (7 > 5) and gives
// recNoOnPage 2.
void TQorBTreeRecordPageIndex::GetRecordByRecNo(TQorSessionID sessionID, int64_t recNo,
                                                TQorPageNo& pageNo, int32_t& recNoOnPage) {
  if (recNo < 0)
    throw EQorException(err::PageDirectoryRecNo, msg::InvalidRecNo,
                        {static_cast<long long>(recNo)});
  TQorKeyPath position;
  // 64 bits: a 32-bit total would wrap on a large table and name the wrong page.
  int64_t total = 0;
  if (GetFirstIndexPosition(sessionID, position) &&
      Walk(sessionID, position, true, true, [&](TQorPageNo page, int32_t count) {
        // The comparison includes equality because numbers count from 0: with 3 records on the
        // first page, recNo 3 is the first record of the next.
        if (total + count <= recNo) {
          total += count;
          return false;
        }
        pageNo = page;
        recNoOnPage = static_cast<int32_t>(recNo - total);
        return true;
      }))
    return;
  throw EQorException(err::PageDirRecNoPastEnd, msg::RecNoTooLarge);
}

void TQorBTreeRecordPageIndex::GetRecNoByRecord(TQorSessionID sessionID, TQorPageNo pageNo,
                                                int32_t recNoOnPage, int64_t& recNo) {
  recNo = 0;
  if (recNoOnPage < 0)
    throw EQorException(err::PageDirectoryRecNo, msg::InvalidRecNo, {recNoOnPage});
  TQorKeyPath position;
  if (!FindPageEntry(sessionID, pageNo, position))
    throw EQorException(err::PageDirRecNoUnknownPage, msg::InvalidPageNumber);
  int64_t before = 0;
  // Goes backward without the page's own entry, so only records on lower pages are summed. With
  // counts 3, 4 and 5, record 2 of the second page gives 3 + 2 = 5.
  Walk(sessionID, position, false, false, [&](TQorPageNo, int32_t count) {
    before += count;
    return false;
  });
  recNo = before + recNoOnPage;
}

void TQorBTreeRecordPageIndex::Validate(TQorSessionID sessionID, int64_t storedRecordCount) {
  int64_t total = 0;
  TQorKeyPath position;
  // An empty directory leaves the total at 0, which agrees only with a stored count of 0.
  if (GetFirstIndexPosition(sessionID, position))
    Walk(sessionID, position, true, true, [&](TQorPageNo, int32_t count) {
      total += count;
      return false;
    });
  if (total != storedRecordCount)
    throw EQorException(err::PageDirCountMismatch, msg::InvalidRecordPageIndex,
                        {static_cast<long long>(total), static_cast<long long>(storedRecordCount)});
}

// ---- TQorBTreeBlobPageIndex -----------------------------------------------------------------

int32_t TQorBTreeBlobPageIndex::GetBlobPageAllocatedSpace(TQorSessionID sessionID,
                                                          TQorPageNo pageNo) {
  TQorKeyPath position;
  // -1 cannot be confused with a stored value, since those are unsigned.
  if (!FindPageEntry(sessionID, pageNo, position)) return -1;
  return ReadEntryValue(sessionID, position);
}

}  // namespace qor
