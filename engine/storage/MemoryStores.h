// The stores of the in-memory engine ("MEMORY"): index pages kept in process memory and all
// records of a table in one growing block with a deleted-record bitmap. Also the free-memory
// seam that the in-memory and temporary engines size their caches by.
//
// Stream form of TQorMemoryPageManager (SaveToStream / LoadFromStream), little-endian, packed:
//   0   4  FAllocatedPageCount  signed: page numbers the map covers (the map's size)
//   4   4  LastAllocatedPageNo  signed: highest number ever handed out, -1 none
//   8   4  FAllocateBy          signed: growth step of the map, above 0
//  12   2  PageSize             unsigned: 4096
//  14   2  PageHeaderSize       unsigned: 0
//  16   4  PageCount            signed: pages in use (the map's set bits)
//  20   .  the map              TQorBitsArray's stream form: Size (4), set bits (4),
//                               ceil(Size / 8) bytes, bit n = bit n mod 8 of byte n div 8
//   .   .  pages                FAllocatedPageCount x PageSize bytes, in page-number order
//
// Thread safety: none; the database's lock serialises every call. Failures raise EQorException;
// the record store's operations answer false for the failures a caller expects.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/Arrays.h"
#include "engine/core/Pages.h"
#include "engine/core/Streams.h"
#include "engine/storage/TableData.h"

namespace qor {

// The free memory the in-memory and temporary engines size their caches by: the engine memory
// manager's GetFreeMemorySize unless a test installed another source. SetFreeMemorySource
// returns the previous source (an empty function means the real one).
using TQorFreeMemorySource = std::function<int64_t()>;
int64_t StorageFreeMemorySize();
TQorFreeMemorySource SetFreeMemorySource(TQorFreeMemorySource source);

class TQorTemporaryPageManager;

// Index pages of memory tables: 4096-byte pages without header, numbers handed out lowest free
// first. A page object works directly on the stored buffer, so a change is stored at once. The
// stored buffers of the numbers a growth step adds come as one zeroed block, and a run of new
// pages (AddPages) grows the store once for all of them.
class TQorMemoryPageManager : public TQorPageManager {
 public:
  static constexpr int32_t DefaultAllocateBy = 50;

  TQorMemoryPageManager();
  ~TQorMemoryPageManager() override;

  // Raise 10362 to 10368 on a short write (and the map's own codes).
  void SaveToStream(TQorStream& stream);
  // Replaces the pages by the stream's. Every field is checked before anything is allocated
  // beyond what the stream holds: a short read or a value that does not fit raises 10369 to
  // 10375 in field order (the map's own codes for the map), and the manager stays as it was.
  // 20097 while a session holds uncommitted pages.
  void LoadFromStream(TQorStream& stream);

  int32_t AllocatedPageCount() const { return FAllocatedPageMap.Size(); }
  int32_t LastAllocatedPageNo() const { return FLastAllocatedPageNo; }
  bool IsPageInUse(int32_t pageNo) const {
    return pageNo >= 0 && pageNo < FAllocatedPageMap.Size() && FAllocatedPageMap.GetBit(pageNo);
  }
  // The stored bytes of a page (null for a number never handed out).
  const uint8_t* StoredPage(int32_t pageNo) const {
    return pageNo >= 0 && pageNo < int32_t(FDataPtrs.size()) ? FDataPtrs[size_t(pageNo)] : nullptr;
  }

 protected:
  void InternalAddPage(TQorPage& page) override;
  // All or none: on a failure the numbers given out so far are free again.
  void InternalAddPages(std::vector<std::unique_ptr<TQorPage>>& pages) override;
  void InternalRemovePage(TQorPageNo pageNo) override;
  bool InternalReadPage(TQorPage& page) override;
  void InternalWritePage(TQorPage& page) override;

 private:
  friend class TQorTemporaryPageManager;
  void FreeBuffers();
  // Stored buffers for every number below `count` (growing by at least FAllocateBy numbers),
  // taken in blocks of several pages, for a run of new pages on huge pages where it can;
  // nothing changes when memory cannot be had.
  void GrowBuffers(size_t count, bool run);

  // Runs of at least this many new pages take their buffers on huge pages, of this many pages.
  static constexpr size_t HugeRunPages = 64;
  static constexpr size_t PagesPerHuge = 512;
  struct TBlock {
    uint8_t* Data;
    bool OnHugePages;  // std::aligned_alloc; otherwise a block of EngineMemoryManager
  };

  TQorBitsArray FAllocatedPageMap;
  int32_t FAllocateBy = DefaultAllocateBy;
  int32_t FLastAllocatedPageNo = -1;
  std::vector<uint8_t*> FDataPtrs;  // a page's stored buffer, within one of FBlocks
  std::vector<TBlock> FBlocks;      // owned
};

// The records of a memory table in blocks of a power of two slots each (about a mebibyte): the
// record with id (n, 0) in block n >> ChunkShift at (n & mask) x RecordBufferSize. The first block
// grows with the table up to its full size; the others are taken whole, so that a growing table
// never copies its records. A bit per slot marks it deleted (set); slots never used are marked
// deleted too. Deleted slots are not reused, except the ones above the last live record.
class TQorMemoryRecordManager : public TQorBaseRecordManager {
 public:
  // 10011 for a record size of 0 (unless DesignTimeComponents).
  TQorMemoryRecordManager(int32_t recordBufferSize, int32_t allocRecordsBy);
  ~TQorMemoryRecordManager() override;

  void Empty(TQorSessionID sessionID) override;
  // False when the store cannot grow (memory limit, 2^31 slots).
  bool AddRecord(TQorSessionID sessionID, const uint8_t* recordBuffer,
                 TQorPageItemID& recordID) override;
  bool UpdateRecord(TQorSessionID sessionID, const uint8_t* recordBuffer,
                    const TQorPageItemID& recordID) override;
  bool DeleteRecord(TQorSessionID sessionID, TQorPageItemID& recordID) override;
  void GetRecordBuffer(TQorSessionID sessionID, TQorNavigationInfo& navigationInfo) override;
  void PrefetchRecord(const TQorPageItemID& recordID) override;
  int32_t CompareRecordID(const TQorPageItemID& recordID1,
                          const TQorPageItemID& recordID2) override;
  int64_t GetApproximateRecNo(TQorSessionID sessionID, const TQorPageItemID& recordID) override;

  // The slot of the record at 0-based position n among the live ones; -1 outside them.
  int32_t GetRecordIDByRecNo(int64_t n) const;
  // The 1-based position of the record; -1 for a slot never allocated.
  int64_t GetRecNoByRecordID(const TQorPageItemID& recordID) const;

  // The stored record of a live slot, null otherwise (for the table object and tests).
  const uint8_t* RecordAt(int32_t slot) const;
  bool IsLive(int32_t slot) const;
  int32_t FirstRecordID() const { return FFirstRecordID; }
  int32_t LastRecordID() const { return FLastRecordID; }
  int32_t AllocatedRecordCount() const { return FAllocatedRecordCount; }
  bool NoRecordsDeleted() const { return FNoRecordsDeleted; }

  // The answers of the last filter pass over this store (the record search's, by bitmap
  // number), kept for the next view whose filters give the same keys (a query opened again):
  // current only while TableState is the store's and in the session they were made in.
  struct TKeptFilterAnswers {
    bool Valid = false;
    int32_t TableState = -1;
    TQorSessionID SessionID = TQorSessionID::None;
    std::string Keys[2];
    std::vector<uint64_t> Bits;
  };
  TKeptFilterAnswers KeptFilterAnswers;

 private:
  bool IsDeleted(int32_t slot) const { return (FDeleteFlagBuffer[slot >> 3] >> (slot & 7)) & 1; }
  void SetDeleted(int32_t slot, bool deleted);
  // Grows the blocks to hold slot; false when they cannot.
  bool Grow(int32_t slot);
  void GrowDeleteFlags(int64_t newCount);
  void FreeRecordBlocks();
  uint8_t* Slot(int32_t slot) const {
    return FRecordBlocks[size_t(slot) >> FChunkShift] +
           int64_t(slot & ((int32_t(1) << FChunkShift) - 1)) * RecordBufferSize;
  }
  // The next (prior) live slot after (before) slot, -1 when none within First..Last.
  int32_t NextLive(int32_t slot) const;
  int32_t PriorLive(int32_t slot) const;

  std::vector<uint8_t*> FRecordBlocks;  // blocks of EngineMemoryManager, owned
  int32_t FChunkShift = 0;              // a full block holds 2^FChunkShift slots
  uint8_t* FDeleteFlagBuffer = nullptr;
  int32_t FAllocatedRecordCount = 0;
  int32_t FAllocRecordsBy;
  int32_t FFirstRecordID = 0;
  int32_t FLastRecordID = 0;
  uint8_t FBitsTable[256];
  bool FNoRecordsDeleted = true;
};

}  // namespace qor
