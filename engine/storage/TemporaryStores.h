// The stores of the temporary engine ("TEMP"), also used for the temporary indexes of disk
// tables: records appended to a memory cache up to a tenth of the free memory and then to an
// anonymous temporary file; index pages in memory up to a tenth of the free memory and then in
// an anonymous page file. Files are made on first need and have no name once made, so none
// outlives its stream or the process.
//
// Record file: record n (from MaxCachedRecordCount on) at (n - MaxCachedRecordCount) x
// RecordBufferSize, each a memory record buffer. Page file: page n (from MaxMemoryPageCount on)
// at (n - MaxMemoryPageCount) x 4096; numbers below live in a TQorMemoryPageManager.
//
// Thread safety: none; the database's lock serialises every call. Failures raise EQorException;
// AddRecord answers false instead.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "engine/core/Arrays.h"
#include "engine/core/Pages.h"
#include "engine/core/Streams.h"
#include "engine/storage/MemoryStores.h"
#include "engine/storage/TableData.h"

namespace qor {

// An append-only record store. A record id is the record's 0-based number n: PageNo holds its
// low 32 bits, PageItemNo the next 16.
class TQorTemporaryRecordManager : public TQorBaseRecordManager {
 public:
  // 10124 for a record size of 0. The cache limit is fixed here, from the free memory now.
  TQorTemporaryRecordManager(int32_t recordBufferSize, int32_t recordsPerPage,
                             int32_t allocRecordsBy, bool disableTempFiles);
  ~TQorTemporaryRecordManager() override;

  void Empty(TQorSessionID sessionID) override;
  bool AddRecord(TQorSessionID sessionID, const uint8_t* recordBuffer,
                 TQorPageItemID& recordID) override;
  // Records are never changed in place.
  bool UpdateRecord(TQorSessionID, const uint8_t*, const TQorPageItemID&) override { return false; }
  bool DeleteRecord(TQorSessionID, TQorPageItemID&) override { return false; }
  void GetRecordBuffer(TQorSessionID sessionID, TQorNavigationInfo& navigationInfo) override;
  int32_t CompareRecordID(const TQorPageItemID& recordID1,
                          const TQorPageItemID& recordID2) override;
  int64_t GetApproximateRecNo(TQorSessionID sessionID, const TQorPageItemID& recordID) override;
  // A record of the cache that a walk in index order reads soon is brought towards the CPU.
  void PrefetchRecord(const TQorPageItemID& recordID) override;

  static TQorPageItemID IdOf(int64_t n) {
    return {static_cast<TQorPageNo>(static_cast<int32_t>(static_cast<uint32_t>(n))),
            static_cast<uint16_t>(static_cast<uint64_t>(n) >> 32)};
  }
  static int64_t NumberOf(const TQorPageItemID& id) {
    return int64_t(static_cast<uint32_t>(ToInt(id.PageNo))) | (int64_t(id.PageItemNo) << 32);
  }

  int64_t MaxCachedRecordCount() const { return FMaxCachedRecordCount; }
  int64_t CachedRecordCount() const { return FCachedRecordCount; }
  bool HasFile() const { return FTempPageFile != nullptr; }

 private:
  // Reads record n into buffer.
  void ReadRecord(int64_t n, uint8_t* buffer);
  // Stores the records of the pending page at their place in the file.
  void WritePendingPage();
  bool GrowCache();

  // Cached record n, in block n / FBlockRecordCount.
  uint8_t* CachedRecord(int64_t n) const {
    return FCacheBlocks[size_t(n / FBlockRecordCount)] + (n % FBlockRecordCount) * RecordBufferSize;
  }
  void FreeCache();

  int32_t FRecordsPerPage;
  int64_t FPageSize;
  // The cache: blocks of FBlockRecordCount records, none moved once written; the first block
  // grows in place up to that size, so that a small table takes little memory.
  std::vector<uint8_t*> FCacheBlocks;
  int64_t FBlockRecordCount = 1;
  int64_t FCachedRecordCount = 0;
  int64_t FAllocatedRecordCount = 0;
  int32_t FAllocRecordsBy;
  int64_t FMaxCachedRecordCount = 0;
  uint8_t* FTempPage = nullptr;
  int32_t FTempPageRecordCount = 0;
  // Records read ahead from the file: FReadAheadCount records from number FReadAheadFirst.
  // Records are never changed, so what was read stays right until the table is emptied.
  uint8_t* FReadAhead = nullptr;
  int64_t FReadAheadFirst = 0;
  int64_t FReadAheadCount = 0;
  int64_t FReadAheadCapacity = 0;
  std::unique_ptr<TQorFileStream> FTempPageFile;
  bool FDisableTempFiles;
};

// Index pages of temporary tables: memory pages up to MaxMemoryPageCount in use, then pages of
// an anonymous file. Released file pages are reused lowest first.
class TQorTemporaryPageManager : public TQorPageManager {
 public:
  explicit TQorTemporaryPageManager(bool disableTempFiles);
  ~TQorTemporaryPageManager() override;

  int32_t MaxMemoryPageCount() const { return FMaxMemoryPageCount; }
  bool HasFile() const { return FTempPageFile != nullptr; }
  int64_t FileSize() const { return FTempPageFile ? FTempPageFile->GetSize() : 0; }
  bool IsFilePage(int32_t pageNo) const {
    return !FDisableTempFiles && pageNo >= FMaxMemoryPageCount;
  }
  bool IsPageInUse(int32_t pageNo) const {
    return pageNo >= 0 && pageNo < FAllocatedPageMap.Size() && FAllocatedPageMap.GetBit(pageNo);
  }
  TQorMemoryPageManager& MemoryPages() const { return *FMemoryPageManager; }

 protected:
  void InternalAddPage(TQorPage& page) override;
  void InternalRemovePage(TQorPageNo pageNo) override;
  bool InternalReadPage(TQorPage& page) override;
  void InternalWritePage(TQorPage& page) override;

 private:
  void MarkInUse(int32_t pageNo);
  TQorFileStream& File();
  int64_t FileOffset(int32_t pageNo) const {
    return (int64_t(pageNo) - FMaxMemoryPageCount) * 4096;
  }

  TQorBitsArray FAllocatedPageMap;
  std::unique_ptr<TQorFileStream> FTempPageFile;
  int32_t FMaxMemoryPageCount;
  std::unique_ptr<TQorMemoryPageManager> FMemoryPageManager;
  bool FDisableTempFiles;
  int32_t FNextFilePageNo;
  std::set<int32_t> FFreeFilePages;
};

}  // namespace qor
