// The records of a disk table: record pages (type 10) and the record manager that places,
// finds, changes and deletes records in them through a B-tree of its record pages.
//
// Record page data, M records per page, R bytes per disk record:
//   0                     ceil(M / 8)  occupancy bitmap: bit i (byte i div 8, mask 1 << (i mod 8))
//                                      set = slot i holds a record
//   ceil(M / 8) + i * R   R            slot i: a disk record buffer
// M = trunc((D - 1) / (R + 0.125)) with D the page data size. The page header's ObjectID is the
// table's identifier.
//
// Persistence: the metadata share is the Int32 root page number of the record page index; the
// most-updated share is TableState (Int32) then RecordCount (Int32, low 32 bits).
//
// Pages are reached through the page cache in the caller's session, so every change belongs to
// its transaction. Not thread-safe: the table object serialises calls. Errors: EQorException.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/core/BTreePageIndexes.h"
#include "engine/core/Streams.h"
#include "engine/storage/DiskPageManager.h"
#include "engine/storage/Managers.h"
#include "engine/storage/TableData.h"

namespace qor {

// A view of one record page; the page stays the caller's.
class TQorSmallRecordPage {
 public:
  // 20140 when M slots of recordBufferSize bytes and their bitmap do not fit the page data.
  TQorSmallRecordPage(TQorPage& page, int32_t recordBufferSize, int32_t maxRecordsOnPage);

  // Into the lowest free slot (20141 on a full page); the caller marks the page dirty.
  void AddRecord(const uint8_t* recordBuffer, TQorPageItemID& recordID);
  // False when the slot is empty (or out of range).
  bool UpdateRecord(const uint8_t* recordBuffer, const TQorPageItemID& recordID);
  bool DeleteRecord(const TQorPageItemID& recordID);
  bool GetRecordBuffer(const TQorPageItemID& recordID, uint8_t* recordBuffer = nullptr) const;
  // 20143 / 20144 on an empty page.
  void GetFirstRecordID(TQorPageItemID& recordID) const;
  void GetLastRecordID(TQorPageItemID& recordID) const;
  // The next / previous occupied slot after recordID's; false when there is none.
  bool GetNextRecordID(TQorPageItemID& recordID) const;
  bool GetPriorRecordID(TQorPageItemID& recordID) const;
  // The slot of the n-th record (from 0); 20146 when there are not so many.
  void GetRecordID(int32_t recNoOnPage, TQorPageItemID& recordID) const;
  // Records in lower slots.
  void GetRecNoOnPage(const TQorPageItemID& recordID, int32_t& recNoOnPage) const;
  int32_t RecordCount() const;

  static int32_t BitmapSize(int32_t maxRecordsOnPage) { return (maxRecordsOnPage + 7) / 8; }

 private:
  bool Occupied(int32_t slot) const { return (data_[slot / 8] & (1u << (slot % 8))) != 0; }
  void SetOccupied(int32_t slot, bool value);
  bool ValidSlot(const TQorPageItemID& recordID) const;
  uint8_t* Slot(int32_t slot) const {
    return data_ + BitmapSize(max_) + static_cast<int64_t>(slot) * size_;
  }

  TQorPage& page_;
  uint8_t* data_;
  int32_t size_, max_;
};

class TQorDiskRecordManager : public TQorBaseRecordManager {
 public:
  // Neither manager is owned; tableID is the ObjectID of the table's record pages.
  TQorDiskRecordManager(TQorDiskPageManager& pageManager, TQorBaseFieldManager& fieldManager,
                        int32_t tableID);
  ~TQorDiskRecordManager() override;

  // ---- TQorBaseRecordManager ----
  void Empty(TQorSessionID sessionID) override;
  // False when the record could not be stored: the slot, the counts, the table state and the
  // index are then as they were, and LastAddRecordError() says why.
  bool AddRecord(TQorSessionID sessionID, const uint8_t* recordBuffer,
                 TQorPageItemID& recordID) override;
  bool UpdateRecord(TQorSessionID sessionID, const uint8_t* recordBuffer,
                    const TQorPageItemID& recordID) override;
  bool DeleteRecord(TQorSessionID sessionID, TQorPageItemID& recordID) override;
  void GetRecordBuffer(TQorSessionID sessionID, TQorNavigationInfo& navigationInfo) override;
  int32_t CompareRecordID(const TQorPageItemID& recordID1,
                          const TQorPageItemID& recordID2) override;
  int64_t GetApproximateRecNo(TQorSessionID sessionID, const TQorPageItemID& recordID) override;
  // A walk's records are read a batch at a time, the batch's record ids sorted by page so that
  // each page is read once, and given out in the walk's order. Batches start small (a walk that
  // shows a few rows reads no more pages than before) and double while walks use them up.
  int32_t ReadAheadWanted(TQorSessionID sessionID, const TQorPageItemID& recordID) override;
  void ReadAhead(TQorSessionID sessionID, const std::vector<TQorPageItemID>& recordIDs) override;
  // The bounds of a batch: its first size, and the most bytes its records may take.
  static constexpr int32_t FirstReadAhead = 64;
  static constexpr int64_t ReadAheadBytes = int64_t{8} << 20;
  static constexpr int32_t MaxReadAheadBackoff = 4096;

  // Sizes the manager: 20174 when not one record of diskRecordBufferSize fits a page.
  void Init(int32_t recordBufferSize, int32_t diskRecordBufferSize, int32_t fieldCount);
  void LoadMetadata(TQorStream& stream);
  void SaveMetadata(TQorStream& stream) const;
  // The 8-byte block at offset of a buffer of bufSize bytes; offset moves past it. A block past
  // the buffer is refused (20164) and changes nothing.
  void LoadMostUpdated(const uint8_t* buf, int64_t bufSize, int64_t& offset);
  void SaveMostUpdated(uint8_t* buf, int64_t bufSize, int64_t& offset) const;
  static constexpr int64_t MostUpdatedSize = 8;
  // A new empty index in the system session.
  void CreateRecordPageIndex();
  // Empty, then the index dropped. A directory too damaged to walk does not stop it: the
  // table's record pages are then found in the file by their owner.
  void Delete(TQorSessionID sessionID);
  // recNo from 1.
  void SetRecNo(TQorSessionID sessionID, int64_t recNo, TQorPageItemID& recordID);
  // recNo from 1; -1 for a record that is no longer stored.
  void GetRecNo(TQorSessionID sessionID, const TQorPageItemID& recordID, int64_t& recNo);
  // A new index from every page of the file that is in use, of type 10 and the table's. The
  // pages of the index it replaces are released when that index can still be read and lists
  // only this table's record pages.
  void RebuildRecordPageIndex(TQorSessionID sessionID);
  // 20292 when the index does not count RecordCount records.
  void ValidateRecordPageIndex(TQorSessionID sessionID);

  TQorBTreeRecordPageIndex& RecordPageIndex() { return *FRecordPageIndex; }
  // Drops the remembered page with room (after page changes were cancelled or replaced).
  void ForgetPlaceForNewRecords() { FPlace.Valid = false; }
  int32_t MaxRecordsOnPage() const { return FMaxRecordsOnPage; }
  int32_t DiskRecordBufferSize() const { return FDiskRecordBufferSize; }
  int32_t TableID() const { return FTableID; }
  const std::string& LastAddRecordError() const { return FLastAddRecordError; }
  // Records per page for a record size and page data size (0: none fits).
  static int32_t RecordsPerPage(int32_t pageDataSize, int32_t diskRecordBufferSize);

 private:
  // Whether a fetched record page may be used by this table.
  bool PageUsable(const TQorPage& page) const;
  TQorPagePin GetRecordPage(TQorSessionID sessionID, TQorPageNo pageNo);
  // The page of a record a cursor names, empty when the page is no longer in the file: another
  // session's or program's delete may have given it back since, and its commit cut the free tail
  // off the file. Such a page is one given back, not a failed read.
  TQorPagePin GetNamedRecordPage(TQorSessionID sessionID, TQorPageNo pageNo);
  TQorSmallRecordPage View(TQorPage& page) const {
    return TQorSmallRecordPage(page, FDiskRecordBufferSize, FMaxRecordsOnPage);
  }
  // Reads the record into the navigation buffer and answers grrOK.
  void Found(TQorSmallRecordPage& view, const TQorPageItemID& id, TQorNavigationInfo& info);
  bool FirstRecord(TQorSessionID sessionID, TQorNavigationInfo& info);
  bool LastRecord(TQorSessionID sessionID, TQorNavigationInfo& info);
  void CheckInit() const;
  // Releases the pages of the tree a rebuild replaced, when that tree is this table's.
  void ReleaseOldIndex(TQorSessionID sessionID, int32_t rootPageNo,
                       const std::unordered_set<int32_t>& recordPages);

  // The page the last record went to, with its directory entry, so that the next record needs
  // no walk of the directory. Trusted only for the session that found it, while the table
  // state, record count and directory root are those it was found at, and only as far as the
  // directory leaf and the page itself still show it; dropped whenever the counters are read
  // again or the pages change under it (emptied, rebuilt, cancelled).
  struct TPlace {
    bool Valid = false;
    TQorSessionID Session = TQorSessionID::None;
    int32_t TableState = 0;
    int64_t RecordCount = 0;
    int32_t RootPageNo = -1;
    TQorPageNo PageNo{};
    TQorKeyPathItem Entry;
  };
  // The remembered page, pinned, with the record about to go there counted in the directory;
  // an empty pin when it cannot be trusted or has no room.
  TQorPagePin TakeRememberedPlace(TQorSessionID sessionID);
  // Whether the page is one of this table's record pages in use.
  bool IsOwnRecordPage(TQorSessionID sessionID, TQorPageNo pageNo);
  // Releases the table's record pages the directory names (those of other data left); when the
  // directory cannot be walked, every record page of the table in the file. Whether it could.
  bool ReleaseRecordPages(TQorSessionID sessionID);

  std::unique_ptr<TQorBTreeRecordPageIndex> FRecordPageIndex;
  TPlace FPlace;
  TQorDiskPageManager& LPageManager;
  TQorBaseFieldManager& LFieldManager;
  int32_t FMaxRecordsOnPage = 0;
  int32_t FDiskRecordBufferSize = 0;
  std::vector<uint8_t> FWorkBuffer;
  // The batch a walk reads from: the disk records of Ids in the walk's order (Ready says which
  // were read), given out from Next on while the session, the table state and the page cache's
  // commit count are those it was read at and no record was changed through this manager.
  struct TReadAhead {
    std::vector<TQorPageItemID> Ids;
    std::vector<uint8_t> Records;
    std::vector<uint8_t> Ready;
    size_t Next = 0;
    TQorSessionID Session = TQorSessionID::None;
    int32_t TableState = 0;
    uint64_t CommitCount = 0;
    bool Valid = false;
    int32_t Size = FirstReadAhead;  // of the next batch
    int32_t Skip = 0;               // walk steps still to read one by one
    int32_t Backoff = FirstReadAhead;
  };
  // The place in the batch of the record it gives out for recordID now (the next one of the
  // walk, or the one given last once more), -1 when none.
  int64_t ReadAheadSlot(TQorSessionID sessionID, const TQorPageItemID& recordID) const;
  void DropReadAhead() { FAhead.Valid = false; }
  TReadAhead FAhead;
  int32_t FTableID;
  std::string FLastAddRecordError;
};

}  // namespace qor
