// The page directories of a table in the database file: B-trees keyed by page number whose leaf
// entries hold one unsigned 16-bit value per page.
// - TQorBTreeRecordPageIndex: records on each record page. Record numbers in physical order are
//   counted through it (page-number order, 64-bit totals).
// - TQorBTreeBlobPageIndex: bytes allocated on each BLOB page.
// A page whose value falls to 0 leaves its directory; a page that is not in it counts as
// holding nothing.
//
// Tree pages are those of BTreePages.h with the page-number layout (key 4 bytes, reference 2):
// leaf entries of 6 bytes, node entries of 8. Stored pages are checked when read; a walk that
// meets page numbers out of order (a damaged leaf chain) raises instead of looping.
//
// Ownership: the directory owns its key layout, not the page manager. Not thread-safe: the
// table engine serialises calls. Failures raise EQorException; every page taken is returned
// first.
#pragma once

#include <cstdint>

#include "engine/core/BTreePages.h"

namespace qor {

class TQorBTreePageIndex {
 public:
  // Largest value an entry holds.
  static constexpr int32_t MaxEntryValue = UINT16_MAX;

  explicit TQorBTreePageIndex(TQorPageManager& pageManager) : LPageManager(&pageManager) {}
  virtual ~TQorBTreePageIndex() = default;
  TQorBTreePageIndex(const TQorBTreePageIndex&) = delete;
  TQorBTreePageIndex& operator=(const TQorBTreePageIndex&) = delete;

  // -1 when the directory has no tree.
  int32_t RootPageNo() const { return FRootPageNo; }
  TQorPageKeyRef& KeyRef() { return FKeyRef; }

  // A new empty root leaf.
  void CreateIndex(TQorSessionID sessionID);
  // Releases every page (at the session's commit); no tree afterwards. Without a tree: nothing.
  void DropIndex(TQorSessionID sessionID);
  // Releases every page but the root, which becomes an empty leaf.
  void EmptyIndex(TQorSessionID sessionID);
  // Attaches to a stored tree; no page is read.
  void OpenIndex(TQorPageNo rootPageNo) { FRootPageNo = ToInt(rootPageNo); }

  // Whether a page whose entry holds `value` can take `needed` more.
  virtual bool HasSpace(int32_t value, int32_t needed) const = 0;

 protected:
  // Positions are key paths whose deepest item names a leaf entry.
  // 20115 / 20116 without a tree; false when the directory is empty.
  bool GetFirstIndexPosition(TQorSessionID sessionID, TQorKeyPath& position);
  bool GetLastIndexPosition(TQorSessionID sessionID, TQorKeyPath& position);
  // One entry on; false, the position unchanged, at the end. 20099 / 20101 for an empty
  // position, 20100 / 20102 when a needed neighbour page is missing.
  bool MoveNext(TQorSessionID sessionID, TQorKeyPath& position) {
    return Move(sessionID, position, true);
  }
  bool MovePrior(TQorSessionID sessionID, TQorKeyPath& position) {
    return Move(sessionID, position, false);
  }
  // 20117 without a tree.
  bool FindPageEntry(TQorSessionID sessionID, TQorPageNo pageNo, TQorKeyPath& position);
  // The entry of the first page above pageNo (forward) or of the last below it, pageNo in the
  // directory or not; false when there is none. 20117 without a tree.
  bool FindPageBeyond(TQorSessionID sessionID, TQorPageNo pageNo, bool forward,
                      TQorKeyPath& position);
  // 20107 for an empty position.
  uint16_t ReadEntryValue(TQorSessionID sessionID, const TQorKeyPath& position);
  uint16_t GetEntryValue(TQorSessionID sessionID, const TQorKeyPath& position) {
    return ReadEntryValue(sessionID, position);
  }
  // 20108 for an empty position; the value must lie within 0 .. 65535.
  void SetEntryValue(TQorSessionID sessionID, const TQorKeyPath& position, int32_t value);
  // 20103 for an empty position.
  TQorPageNo GetEntryPageNo(TQorSessionID sessionID, const TQorKeyPath& position);
  // Looks at the entries of the last leaf, then of the first, never further: false lets the
  // caller allocate a new page.
  bool FindPageWithSpace(TQorSessionID sessionID, int32_t needed, TQorPageNo& pageNo);
  // FindPageWithSpace and AddToPageValue in one look at the leaf: the page found holds delta
  // more. False, nothing changed, when no page has room.
  // The leaf entry found is given in place when asked for (its leaf page and entry number).
  bool AddToPageWithSpace(TQorSessionID sessionID, int32_t needed, int32_t delta,
                          TQorPageNo& pageNo, TQorKeyPathItem* place = nullptr);
  // The entry a caller remembered from an earlier look (leaf page and entry number), when that
  // leaf still shows pageNo there with the value the caller expects and room for needed: its
  // value grows by delta, true. False, nothing changed, otherwise; the caller then searches.
  // The caller proves the leaf is still this directory's (a table-state stamp): a page read
  // here is only checked for its key layout.
  bool AddToRememberedEntry(TQorSessionID sessionID, const TQorKeyPathItem& place,
                            TQorPageNo pageNo, int32_t expectedValue, int32_t needed,
                            int32_t delta);
  // Adds delta (0 or more) to the page's value, or enters the page with delta. 20118 without a
  // tree, 20106 when HasSpace refuses; a value past 65535 is refused too.
  void AddToPageValue(TQorSessionID sessionID, int32_t delta, TQorPageNo pageNo);
  // newValue >= 0 replaces the value, else delta is taken off it (20112 when the value is 0 or
  // smaller than delta); a value of 0 takes the page out. 20110 without a tree, 20111 for a page
  // not in the directory.
  void UpdatePageValue(TQorSessionID sessionID, int32_t delta, int32_t newValue, TQorPageNo pageNo);
  // Raises when a walk's next page number does not lie beyond the last one in its direction.
  static void CheckWalkOrder(TQorPageNo last, TQorPageNo next, bool forward);

  TQorPageManager& PageManager() const { return *LPageManager; }

 private:
  TQorBTreePageHold OpenPage(TQorSessionID sessionID, int32_t pageNo);
  TQorBTreePageHold OpenRoot(TQorSessionID sessionID) { return OpenPage(sessionID, FRootPageNo); }
  // The leaf of a position's deepest item and the entry it names, checked against the page.
  TQorBTreePageHold OpenEntry(TQorSessionID sessionID, const TQorKeyPath& position,
                              TQorError emptyCode, int32_t& entryNo);
  bool Move(TQorSessionID sessionID, TQorKeyPath& position, bool forward);

 protected:
  // The value and page number of the position's entry (20107 for an empty position).
  uint16_t ReadEntry(TQorSessionID sessionID, const TQorKeyPath& position, TQorPageNo& pageNo);
  // Visits (page, value) of the entries after the position (and its own first with
  // includeStart), forward or back, until visit answers true; whether it did. A damaged chain
  // whose page numbers do not run in the walk's direction raises.
  template <class F>
  bool Walk(TQorSessionID sessionID, TQorKeyPath& position, bool forward, bool includeStart,
            F visit);

 private:
  int32_t FRootPageNo = -1;
  TQorPageKeyRef FKeyRef;
  TQorPageManager* LPageManager;  // not owned
};

class TQorBTreeRecordPageIndex : public TQorBTreePageIndex {
 public:
  using TQorBTreePageIndex::TQorBTreePageIndex;

  int32_t MaxRecordsOnPage() const { return FMaxRecordsOnPage; }
  void SetMaxRecordsOnPage(int32_t value) { FMaxRecordsOnPage = value; }
  // The stored count alone decides: a page below the maximum takes any number.
  bool HasSpace(int32_t value, int32_t) const override { return value < FMaxRecordsOnPage; }

  bool FindPageForNewRecord(TQorSessionID sessionID, TQorPageNo& pageNo) {
    return FindPageWithSpace(sessionID, 1, pageNo);
  }
  void AddRecord(TQorSessionID sessionID, TQorPageNo pageNo, int32_t addCount) {
    AddToPageValue(sessionID, addCount, pageNo);
  }
  // FindPageForNewRecord and AddRecord of one record in one step; false (nothing counted) when
  // no page has room.
  bool FindPageForNewRecordAndCount(TQorSessionID sessionID, TQorPageNo& pageNo,
                                    TQorKeyPathItem* place = nullptr) {
    return AddToPageWithSpace(sessionID, 1, 1, pageNo, place);
  }
  // One record counted on a page remembered with its leaf entry and its record count; false
  // (nothing counted) when the entry no longer shows it so or the page is full.
  bool CountRecordOnRememberedPage(TQorSessionID sessionID, const TQorKeyPathItem& place,
                                   TQorPageNo pageNo, int32_t recordsOnPage) {
    return AddToRememberedEntry(sessionID, place, pageNo, recordsOnPage, 1, 1);
  }
  // newItemCount >= 0 becomes the page's count (0 takes it out); below 0 one record goes.
  void DeleteRecord(TQorSessionID sessionID, TQorPageNo pageNo, int32_t newItemCount) {
    UpdatePageValue(sessionID, 1, newItemCount, pageNo);
  }
  // The lowest / highest page in the directory; false when it is empty.
  bool GetFirstRecordPage(TQorSessionID sessionID, TQorPageNo& pageNo) {
    return EdgePage(sessionID, pageNo, true);
  }
  bool GetLastRecordPage(TQorSessionID sessionID, TQorPageNo& pageNo) {
    return EdgePage(sessionID, pageNo, false);
  }
  // The next higher / lower page; false past the end. 20104 / 20105 when currentPageNo is not
  // in the directory.
  bool GetNextRecordPage(TQorSessionID sessionID, TQorPageNo currentPageNo,
                         TQorPageNo& nextPageNo) {
    return Neighbour(sessionID, currentPageNo, nextPageNo, true);
  }
  bool GetPriorRecordPage(TQorSessionID sessionID, TQorPageNo currentPageNo,
                          TQorPageNo& priorPageNo) {
    return Neighbour(sessionID, currentPageNo, priorPageNo, false);
  }
  // The next higher / lower page than pageNo, which need not be in the directory any more (the
  // page of a walk's record that another session gave back since); false past the end.
  bool GetRecordPageBeyond(TQorSessionID sessionID, TQorPageNo pageNo, TQorPageNo& found,
                           bool forward);
  // recNo counts from 0 in page-number order. 20113 past the last record; a negative number
  // is refused.
  void GetRecordByRecNo(TQorSessionID sessionID, int64_t recNo, TQorPageNo& pageNo,
                        int32_t& recNoOnPage);
  // The inverse; 20114 for a page not in the directory.
  void GetRecNoByRecord(TQorSessionID sessionID, TQorPageNo pageNo, int32_t recNoOnPage,
                        int64_t& recNo);
  // 20292 when the records counted here are not storedRecordCount.
  void Validate(TQorSessionID sessionID, int64_t storedRecordCount);

 private:
  bool Neighbour(TQorSessionID sessionID, TQorPageNo currentPageNo, TQorPageNo& pageNo,
                 bool forward);
  bool EdgePage(TQorSessionID sessionID, TQorPageNo& pageNo, bool first);

  int32_t FMaxRecordsOnPage = 0;
};

class TQorBTreeBlobPageIndex : public TQorBTreePageIndex {
 public:
  using TQorBTreePageIndex::TQorBTreePageIndex;

  // Room while the page data keeps 2 bytes beyond the allocation.
  bool HasSpace(int32_t value, int32_t needed) const override {
    return int64_t{value} + needed < int64_t{PageManager().PageDataSize()} - 2;
  }
  bool FindPageForNewBlob(TQorSessionID sessionID, int32_t blobSize, TQorPageNo& pageNo) {
    return FindPageWithSpace(sessionID, blobSize, pageNo);
  }
  void AddBlob(TQorSessionID sessionID, int32_t blobSize, TQorPageNo pageNo) {
    AddToPageValue(sessionID, blobSize, pageNo);
  }
  // FindPageForNewBlob and AddBlob in one step; false (nothing counted) when no page has room.
  bool FindPageForNewBlobAndCount(TQorSessionID sessionID, int32_t blobSize, TQorPageNo& pageNo) {
    return AddToPageWithSpace(sessionID, blobSize, blobSize, pageNo);
  }
  // blobSize bytes fewer; a page left with none leaves the directory.
  void DeleteBlob(TQorSessionID sessionID, int32_t blobSize, TQorPageNo pageNo) {
    UpdatePageValue(sessionID, blobSize, -1, pageNo);
  }
  // -1 when the page is not in the directory.
  int32_t GetBlobPageAllocatedSpace(TQorSessionID sessionID, TQorPageNo pageNo);
};

}  // namespace qor
