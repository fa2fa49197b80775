// The B-tree index of a table's records: one leaf entry per record, the record's short key with
// its record id (6 bytes: PageNo i32, PageItemNo u16) as reference, in key order and, among
// equal keys, in record-id order. Every index of a table is one: primary, unique, plain and the
// temporary indexes of queries and sorted cursors.
//
// Pages come from the index manager's page manager (the temporary one for a temporary index)
// and go back before each operation returns, also on failure; key buffers, paths and the key
// layout's compare state (compared part count, partial comparison) are released or set back the
// same way. Record numbers count from 1 in index order and are found by walking the leaf level.
// Positions handed out stay meaningful only until the tree changes.
//
// Stored pages are hostile: a position whose entry lies past its page, a record number of 0 or
// below, and a leaf walk that passes more pages than the storage holds (a cycle of links) raise
// EQorException instead of reading past a page or looping.
//
// One operation at a time: the table engine serialises work on a table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "engine/core/BTreePages.h"
#include "engine/core/TableInterfaces.h"

namespace qor {

// The state of one scan of FindRecord.
class TQorBTreeSearchInfo : public TQorIndexSearchInfo {
 public:
  bool GoForward = false;                    // the direction, recorded when the scan starts
  bool Started = false;                      // false until the first record is found
  std::unique_ptr<TQorKeyPath> EndPosition;  // where a bounded scan ends; null: no end
  // The end is still to be found: the scan started on a condition that bounds both of its ends,
  // and the start it found meets it, so the end is looked up at the first step past the start
  // (a search that wants one record descends the tree once).
  bool EndPending = false;
  // The start stands on the record the first step gives: the step goes on from a record that
  // is no longer in the index, so the entry past its key is already the next one.
  bool StartIsNext = false;
  std::unique_ptr<TQorKeyPath> Position = std::make_unique<TQorKeyPath>();
};

class TQorBTreeRecordIndex : public TQorIndex {
 public:
  explicit TQorBTreeRecordIndex(TQorIndexManagerAccess* aIndexManager) : TQorIndex(aIndexManager) {}
  ~TQorBTreeRecordIndex() override;

  // A new tree (root stored as RootPageNo in aIndexDef and the own copy), filled with the
  // table's records in physical order through a local cursor when a cursor is given.
  void CreateIndex(TQorCursor* cursor, TQorIndexDef& aIndexDef) override;
  // The same in the session, filled with the records the feed gives (a temporary index of only
  // the records a filter accepts, which a filtered walk alone may use as it stands).
  void CreateIndexOf(TQorSessionID sessionID, TQorIndexDef& aIndexDef, TQorRecordFeed& feed);
  void DropIndex(TQorSessionID sessionID) override;   // 20119 without a tree
  void EmptyIndex(TQorSessionID sessionID) override;  // 20120 without a tree
  void OpenIndex(const TQorIndexDef& aIndexDef) override;
  void RebuildTemporaryIndex(TQorCursor* cursor) override;
  // The next or prior record in index order (or the first or last one when the navigation
  // stands before the first or after the last record), read by the record manager. 20053 for
  // grmCurrent, 20123 without a tree.
  void GetRecordBuffer(TQorSessionID sessionID, TQorNavigationInfo& navigationInfo,
                       TQorIndexPositionCache* indexPositionCache, int32_t tableState) override;
  // The record that comes next after (grmNext) or last before the place of the navigation's
  // record: its key in the record buffer, then its id among records of an equal key. 20293
  // without a tree.
  void GetClosestRecordBuffer(TQorSessionID sessionID, TQorNavigationInfo& navigationInfo,
                              TQorIndexPositionCache* indexPositionCache,
                              int32_t tableState) override;
  std::unique_ptr<TQorKeyPath> CreateIndexPosition() override;
  void FreeIndexPosition(std::unique_ptr<TQorKeyPath>& indexPosition) override;
  bool GetIndexPosition(TQorSessionID sessionID, const TQorPageItemID& recordID,
                        const uint8_t* recordBuffer, TQorKeyPath& indexPosition) override;
  int32_t CompareRecordPositionsInIndex(const TQorKeyPath* recordPosition1,
                                        const TQorKeyPath* recordPosition2) override;
  // -1 when the record is not in the index.
  int64_t GetRecNoByRecordID(TQorSessionID sessionID, const TQorPageItemID& recordID,
                             const uint8_t* recordBuffer) override;
  // 40504 for 0 or below, 20074 on an empty index, 20075 past the last record.
  TQorPageItemID GetRecordIDByRecNo(TQorSessionID sessionID, int64_t recNo) override;
  // Hides every visible record whose first distinctFieldCount key parts equal those of the
  // previous visible record in index order. 20076 without a bitmap.
  void ApplyDistinctToRecordBitmap(TQorSessionID sessionID, TQorRecordBitmapAccess* bitmap,
                                   int32_t distinctFieldCount) override;
  std::unique_ptr<TQorIndexSearchInfo> CreateSearchInfo() override;
  void FreeSearchInfo(std::unique_ptr<TQorIndexSearchInfo>& searchInfo) override;
  // One step of a scan in index order, bounded by the start and end conditions when given.
  // 20077 without a search state (or one of another index kind), 20078 for a restart of a
  // started scan.
  bool FindRecord(TQorSessionID sessionID, bool restart, bool goForward,
                  const TQorScanSearchCondition* startScanCondition,
                  const TQorScanSearchCondition* endScanCondition, const uint8_t* recordBuffer,
                  TQorPageItemID& recordID, TQorIndexSearchInfo* searchInfo) override;
  // Reads each leaf once for all the entries it passes. 20053 for grmCurrent, 20123 without a
  // tree.
  bool StepToAcceptedRecord(TQorSessionID sessionID, TQorNavigationInfo& navigationInfo,
                            TQorIndexPositionCache* indexPositionCache, int32_t tableState,
                            TQorRecordIDFilter& filter, int64_t& passed) override;
  int32_t CompareRecordBuffersByIndex(const uint8_t* buffer1, const uint8_t* buffer2,
                                      int32_t indexFieldCount) override;
  // -1 for a lower bound, 1 for an upper bound, 0 otherwise; looks at condition1 only.
  int32_t CompareConditions(const TQorScanSearchCondition& condition1,
                            const TQorScanSearchCondition& condition2) override;
  // An estimate from two descents, 0 .. tableRecordCount. 20125 without a tree.
  int64_t GetApproxRangeRecordCount(TQorSessionID sessionID, int64_t tableRecordCount,
                                    const TQorScanSearchCondition& rangeCondition1,
                                    const TQorScanSearchCondition& rangeCondition2) override;
  // False when a unique or primary index holds an equal key (two nulls count as equal).
  // 20126 without a tree.
  bool CanInsertRecord(TQorSessionID sessionID, const uint8_t* recordBuffer) override;
  bool CanUpdateRecord(TQorSessionID sessionID, const uint8_t* oldRecordBuffer,
                       const uint8_t* newRecordBuffer) override;
  // The cursor's current record (buffer and CurrentRecordID). 20127 without a tree.
  void InsertRecord(TQorCursor& cursor) override;
  // 20027 when the entry is not found.
  void DeleteRecord(TQorCursor& cursor) override;
  // Nothing when the keys of the edit and current buffers are equal; before storing, the
  // entry of the edit buffer goes (20250 when not found), after storing the current one comes.
  void UpdateRecord(TQorCursor& cursor, bool beforeNewRecordIsStored) override;
  int32_t GetMaxEntriesPerPage() override;
  // While on, the last two descents of FindByCondition without partial comparison are kept with
  // their condition, compared parts, key bytes and session and answer the same descent again;
  // any change of the tree forgets them.
  void RememberDescents(bool on) override;
  // Follows the path's entries from the root, the children taken from the pages, so that a
  // path rebuilt from a bitmap number works. 40505 for an entry past its page, 40510 for a path
  // that does not end on a leaf.
  void GetRecordIDByIndexPosition(TQorSessionID sessionID, const TQorKeyPath& indexPos,
                                  TQorPageItemID& recordID) override;

  // The key layout; null until the index is created or opened.
  TQorRecordKeyRef* KeyRef() const { return FKeyRef.get(); }

  // The entries of a whole table gathered record by record (memory form and record id) for a
  // sorted load of the index's tree, made by CreateIndexFrom. Add answers false, taking
  // nothing, once the entries would pass the bytes given: the load then cannot hold the table.
  // The index must be open or created; its definition must not change meanwhile.
  class TSortedLoad {
   public:
    static constexpr size_t DefaultBudget = size_t{64} << 20;
    explicit TSortedLoad(TQorBTreeRecordIndex& index, size_t budget = DefaultBudget);
    ~TSortedLoad();
    TSortedLoad(const TSortedLoad&) = delete;
    TSortedLoad& operator=(const TSortedLoad&) = delete;
    bool Add(const uint8_t* record, TQorPageItemID id);
    size_t Count() const { return count_; }

   private:
    friend class TQorBTreeRecordIndex;
    uint8_t* At(size_t entryNo) const {
      return blocks_[entryNo / EntriesPerBlock] + (entryNo % EntriesPerBlock) * entrySize_;
    }
    // Memory for the next block of entries (not cleared).
    uint8_t* NewBlock(size_t bytes);
    static constexpr size_t EntriesPerBlock = 4096;
    struct TFree {
      void operator()(void* p) const noexcept;
    };
    TQorBTreeRecordIndex& index_;
    size_t keySize_ = 0, entrySize_ = 0, maxEntries_ = 0, count_ = 0;
    bool withFull_ = false, idsAscending_ = true;
    // Whether the key parts cover the keys, so that an entry needs no clearing beyond its nulls.
    bool partsCover_ = false;
    TQorPageItemID lastID_{};
    // The blocks, carved from the memory held in chunks_; the unused rest of the last chunk.
    std::vector<uint8_t*> blocks_;
    std::vector<std::unique_ptr<void, TFree>> chunks_;
    uint8_t* chunkRest_ = nullptr;
    size_t chunkRestSize_ = 0;
  };
  // CreateIndex without a cursor in the given session, then the tree filled from the load's
  // entries (sorted and written level by level, each page once). A repeated key of a unique
  // index raises as CreateIndex does.
  void CreateIndexFrom(TSortedLoad& load, TQorSessionID sessionID, TQorIndexDef& aIndexDef);

 private:
  class TRootHold;

  TQorPageManager& PageManager() const;
  // The key layout of the definition; newTree refuses columns whose values have no order
  // (20295), which a stored tree is opened with.
  void BuildKeyRef(bool newTree = false);
  // Fills the new, empty tree with the records the local cursor walks to: their entries are
  // sorted in memory and written level by level, each page once. Records beyond what the sort
  // may hold in memory are then inserted one by one.
  void LoadSorted(TQorCursor& local, TQorSessionID sessionID);
  // The entry of a record into the tree, one descent (InsertRecord's work).
  void InsertEntry(TQorSessionID sessionID, const uint8_t* recordBuffer,
                   const TQorPageItemID& recordID);
  void WriteSorted(TSortedLoad& load, TQorSessionID sessionID);
  // A new, empty root page in the session, named in both definitions.
  void MakeRoot(TQorSessionID sessionID, TQorIndexDef& aIndexDef);
  TRootHold LoadRoot(TQorSessionID sessionID, TQorError code);
  // The first entry past the place of the record (its key in recordBuffer, then its id among
  // the entries of an equal key), in the step's direction; false when there is none. The record
  // itself is not read: it may be gone. noRoot is the error of a tree without its root.
  bool FindPastKey(TQorSessionID sessionID, bool goForward, const uint8_t* recordBuffer,
                   const TQorPageItemID& recordID, TQorError noRoot, TQorKeyPath& position);
  std::unique_ptr<TQorBTreePage> LoadIndexPage(TQorSessionID sessionID, int32_t pageNo);
  bool GetFirstIndexPosition(TQorSessionID sessionID, TQorKeyPath& position);
  bool GetLastIndexPosition(TQorSessionID sessionID, TQorKeyPath& position);
  bool MoveNext(TQorSessionID sessionID, TQorKeyPath& position);
  bool MovePrior(TQorSessionID sessionID, TQorKeyPath& position);
  bool Move(TQorSessionID sessionID, TQorKeyPath& position, bool forward);
  // The child the node of the path item names at its entry; 20069 where it names none.
  int32_t ChildNamedAt(TQorSessionID sessionID, const TQorKeyPathItem& item);
  bool MovePosition(TQorSessionID sessionID, bool first, TQorKeyPath& position, bool goForward);
  // The record the position's leaf entry names; with `step` (+1 or -1), also the one of the
  // neighbouring entry of the same leaf in `neighbour`, or the none value when the leaf has none.
  TQorPageItemID GetReferenceAtPosition(TQorSessionID sessionID, const TQorKeyPath& position,
                                        int32_t step = 0, TQorPageItemID* neighbour = nullptr);
  // The same for the entry of one leaf page, read through a view on the stack; level is the
  // leaf's in the path (for the error raised when the entry lies past the page).
  TQorPageItemID ReadLeafReference(TQorSessionID sessionID, int32_t level, int32_t pageNo,
                                   int32_t entryNo, int32_t step, TQorPageItemID* neighbour);
  // Reads the record at the position for the navigation (the found branch of the fetches); a
  // step of a walk (not a search) may have the records after it read ahead.
  void ReadRecordAt(TQorSessionID sessionID, TQorNavigationInfo& navigationInfo,
                    const TQorKeyPath& position, TQorIndexPositionCache* indexPositionCache,
                    int32_t tableState, bool walk = true);
  // Reads the record through the record manager, asking it first for the one read next. The
  // record is the entry entryNo of leaf leafPageNo: a step of a walk names the records that
  // follow it to a manager that reads them together.
  void ReadRecord(TQorSessionID sessionID, TQorNavigationInfo& navigationInfo,
                  const TQorPageItemID& recordID, const TQorPageItemID& ahead, int32_t leafPageNo,
                  int32_t entryNo);
  // Up to count record ids of the leaf level from the entry on, in the walk's direction along
  // the leaves' links. Stops early at the level's end or at a leaf that cannot be read (the walk
  // raises when it gets there).
  void CollectAhead(TQorSessionID sessionID, int32_t leafPageNo, int32_t entryNo, bool forward,
                    int32_t count, std::vector<TQorPageItemID>& recordIDs);
  // One step of a walk from the cached position when the leaf entry itself can move: only the
  // leaf is read. False (nothing done) when the step leaves the leaf.
  bool StepWithinLeaf(TQorSessionID sessionID, TQorNavigationInfo& navigationInfo,
                      TQorIndexPositionCache& cache, int32_t tableState);
  // The first or last entry meeting the condition, compared over fieldCount parts (-1: the
  // condition's KeyFieldCount).
  bool FindByCondition(TQorSessionID sessionID, bool first, const TQorScanSearchCondition& cond,
                       bool partialCompare, TQorKeyPath& position, int32_t fieldCount = -1);
  bool SetScanStart(TQorSessionID sessionID, bool restart, bool goForward,
                    const TQorScanSearchCondition* startScanCondition, const uint8_t* recordBuffer,
                    const TQorPageItemID& recordID, TQorBTreeSearchInfo& info);
  bool SetScanEnd(TQorSessionID sessionID, bool goForward,
                  const TQorScanSearchCondition& startScanCondition,
                  const TQorScanSearchCondition* endScanCondition, TQorBTreeSearchInfo& info);
  // The most pages a walk along one level may pass before the links must form a cycle: more
  // steps than the file has pages. The count is asked of the page manager only once a walk
  // outgrows the count it last had (a disk file's count is a locked read of its header; most
  // walks end after a step or two).
  class TWalkBound {
   public:
    explicit TWalkBound(const TQorBTreeRecordIndex& index) : index_(index) {}
    bool Exceeded(int64_t step) {
      if (step <= limit_) return false;
      // First the count the manager knows, which needs no lock of the file (a lookup's descent
      // passes 1 at its second step, and taking the header lock there would make every read
      // wait for a commit's journal); a walk longer than that asks for the count itself.
      if (!known_) {
        known_ = true;
        limit_ = int64_t(index_.PageManager().KnownPageCount()) + 1;
        if (step <= limit_) return false;
      }
      limit_ = int64_t(index_.PageManager().PageCount()) + 1;
      return step > limit_;
    }

   private:
    const TQorBTreeRecordIndex& index_;
    int64_t limit_ = 1;  // a page count is never below 0
    bool known_ = false;
  };

  // Whether a record's entry keeps its place when its values change from oldRecordBuffer to
  // newRecordBuffer: the tree orders entries by the stored starts of cut texts first and by
  // whole keys only where those tie, so keys equal whole may still stand apart.
  bool EntryKeepsItsPlace(const uint8_t* oldRecordBuffer, const uint8_t* newRecordBuffer);
  // Whether the cache names the entry of the record the navigation stands on, at this table
  // state; and the cache made to name a position and its record.
  bool CachedPositionHolds(const TQorNavigationInfo& navigationInfo,
                           const TQorIndexPositionCache* indexPositionCache,
                           int32_t tableState) const;
  void RememberPosition(TQorIndexPositionCache* indexPositionCache, int32_t tableState,
                        const TQorPageItemID& recordID, const TQorKeyPath& position) const;

  // A descent of FindByCondition kept while descents are remembered.
  struct TDescent {
    bool Valid = false;
    TQorSessionID SessionID = TQorSessionID::None;
    bool First = false, Found = false;
    TQorSearchCondition Condition = TQorSearchCondition::scNone;
    int32_t FieldCount = 0;
    std::vector<uint8_t> Key;
    TQorKeyPath Path;
  };
  void ForgetDescents();
  int32_t FRememberDescents = 0;
  TDescent FDescents[2];
  int32_t FNextDescent = 0;

  // Where the last removal left off: the path from the root to its leaf (the leaf's item names
  // the removed position) and the records of the entries now on either side of that position.
  // A removal of one of those records walks the path again, each child checked to be the one
  // its parent names from the current root, instead of searching the tree; any other removal,
  // or a path no longer in the tree, takes the search. A guess only: nothing relies on it.
  struct TRemovalHint {
    bool Valid = false;
    bool HasNext = false, HasPrior = false;
    uint8_t Next[RecordIDReferenceSize] = {}, Prior[RecordIDReferenceSize] = {};
    TQorKeyPath Path;
  };
  // Removes the record's entry through the hint; false (nothing changed) when it does not lead
  // there.
  bool RemoveNearLastRemoval(TQorSessionID sessionID, const uint8_t* reference);
  // Notes a removal whose path ended on the leaf (held by the caller, or read again).
  void NoteRemoval(TQorSessionID sessionID, const TQorKeyPath& path, TQorBTreePage* leaf);

  TRemovalHint FRemovalHint;
  std::optional<TQorBTreePage> FRootPage;  // the root while an operation holds it
  std::unique_ptr<TQorRecordKeyRef> FKeyRef;
  // Key buffers of the row changes, of the record comparisons and of the condition searches,
  // kept between calls so that a changed row or a search costs no allocation; zeroed before each
  // key is built, as a new buffer is.
  std::vector<uint8_t> FChangeKey, FCompareKey1, FCompareKey2, FSearchKey;
  // The state of the last search that ended, given to the next one.
  std::unique_ptr<TQorBTreeSearchInfo> FSpareSearchInfo;
};

}  // namespace qor
