/*
 * Stores the records and pages of temporary tables in memory first and in temporary files once a
 * memory limit is reached. Records are numbered in the order they are added, and that number alone
 * decides where one lies: in the cache blocks, in the temporary file, or in the pending page not
 * yet written. Reading follows the same split and adds a read-ahead buffer for the file part.
 * Pages are divided between a memory page manager and a file of 4096-byte slots, with one bitmap
 * recording which numbers are in use. With temporary files disabled both stores stay in memory.
 */
#include "engine/storage/TemporaryStores.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/core/MemoryManager.h"
#include "engine/core/QorErrors.h"

namespace qor {

namespace {
constexpr int64_t kPageSize = 4096;
// Record numbers fit in the 48 bits of an id.
constexpr int64_t kMaxRecordNumber = (int64_t(1) << 48) - 1;
// The size of a full block of the record cache.
constexpr int64_t kCacheBlockBytes = int64_t(1) << 20;
}  // namespace

// ---- TQorTemporaryRecordManager --------------------------------------------------------------

TQorTemporaryRecordManager::TQorTemporaryRecordManager(int32_t recordBufferSize,
                                                       int32_t recordsPerPage,
                                                       int32_t allocRecordsBy,
                                                       bool disableTempFiles)
    : FRecordsPerPage(std::max(recordsPerPage, 1)),
      FAllocRecordsBy(std::max(allocRecordsBy, 1)),
      FDisableTempFiles(disableTempFiles) {
  if (recordBufferSize <= 0)
    throw EQorException(err::TempRecordSizeZero, msg::InvalidRecordSize, {recordBufferSize});
  RecordBufferSize = recordBufferSize;
  // The product is formed in 64 bits because two 32-bit factors could overflow. When a page would
  // not fit one memory block, the pending page shrinks to a single record.
  FPageSize = int64_t(FRecordsPerPage) * recordBufferSize;
  if (FPageSize > TQorMemoryManager::MaxBlockSize) {
    FRecordsPerPage = 1;
    FPageSize = recordBufferSize;
  }
  // In 64 bits, and never more than one block can hold.
  const int64_t share = std::max<int64_t>(StorageFreeMemorySize(), 0) / 10;
  // Example: with 1,000,000 bytes free and 200-byte records the share is 100,000 bytes, so 500
  // records are cached (if MaxBlockSize is above that share). The result can be 0, and then, with
  // temporary files, every record goes to the file.
  FMaxCachedRecordCount =
      std::min(share, TQorMemoryManager::MaxBlockSize) / int64_t(recordBufferSize);
  // Records larger than 1 MB still get a block of one record each.
  FBlockRecordCount = std::max<int64_t>(1, kCacheBlockBytes / recordBufferSize);
  FTempPage = static_cast<uint8_t*>(EngineMemoryManager().GetMem(FPageSize));
}

TQorTemporaryRecordManager::~TQorTemporaryRecordManager() {
  if (FReadAhead) EngineMemoryManager().FreeAndNillMem(FReadAhead);
  FreeCache();
  if (FTempPage) EngineMemoryManager().FreeAndNillMem(FTempPage);
}

void TQorTemporaryRecordManager::FreeCache() {
  for (uint8_t*& block : FCacheBlocks) EngineMemoryManager().FreeAndNillMem(block);
  FCacheBlocks.clear();
}

// Returns to the state before the first AddRecord but keeps the FTempPage buffer and the cache
// limit, even one that AddRecord lowered. Numbering starts again at 0, so an identifier taken
// earlier then names whatever record is added under its number.
void TQorTemporaryRecordManager::Empty(TQorSessionID) {
  FreeCache();
  FTempPageFile.reset();
  if (FReadAhead) EngineMemoryManager().FreeAndNillMem(FReadAhead);
  FReadAheadFirst = FReadAheadCount = 0;
  FCachedRecordCount = FAllocatedRecordCount = 0;
  FTempPageRecordCount = 0;
  RecordCount = 0;
  ++TableState;
}

bool TQorTemporaryRecordManager::GrowCache() {
  // The first block grows by half its size, so that appending copies each record a bounded
  // number of times; past one block the cache takes new blocks and copies nothing. With
  // temporary files the cache stops at its limit.
  const int64_t blockLimit = TQorMemoryManager::MaxBlockSize / RecordBufferSize;
  // Without temporary files the share of free memory does not apply; the cache may grow to as many
  // records as MaxBlockSize would hold.
  const int64_t limit = FDisableTempFiles ? blockLimit : FMaxCachedRecordCount;
  if (FAllocatedRecordCount >= limit) return false;
  if (FAllocatedRecordCount < FBlockRecordCount) {
    // With FAllocRecordsBy at 10 the first block grows to 10, 20, 30, 45, 67 records and so on,
    // until it holds FBlockRecordCount. Only then are further blocks added, so every block before
    // the last is full-sized.
    const int64_t step = std::max<int64_t>(FAllocRecordsBy, FAllocatedRecordCount / 2);
    const int64_t newCount = std::min({limit, FBlockRecordCount, FAllocatedRecordCount + step});
    const int64_t bytes = newCount * RecordBufferSize;
    if (FCacheBlocks.empty())
      FCacheBlocks.push_back(static_cast<uint8_t*>(EngineMemoryManager().GetMem(bytes)));
    else
      EngineMemoryManager().ReallocMem(FCacheBlocks[0], bytes);
    FAllocatedRecordCount = newCount;
    return true;
  }
  const int64_t newCount = std::min(limit, FAllocatedRecordCount + FBlockRecordCount);
  // Room in the vector is made first, so that push_back cannot fail after the block has been
  // allocated and lose it.
  FCacheBlocks.reserve(FCacheBlocks.size() + 1);
  FCacheBlocks.push_back(static_cast<uint8_t*>(
      EngineMemoryManager().GetMem((newCount - FAllocatedRecordCount) * RecordBufferSize)));
  // The count changes only once the memory is there; a refused allocation leaves the cache as it
  // was.
  FAllocatedRecordCount = newCount;
  return true;
}

// The new record's number is the current RecordCount. When the answer is false, neither recordID
// nor RecordCount has changed, and the same number is used by the next attempt.
bool TQorTemporaryRecordManager::AddRecord(TQorSessionID, const uint8_t* recordBuffer,
                                           TQorPageItemID& recordID) {
  if (recordBuffer == nullptr || RecordCount > kMaxRecordNumber) return false;
  try {
    bool inCache = FCachedRecordCount < FAllocatedRecordCount;
    if (!inCache && (FDisableTempFiles || FAllocatedRecordCount < FMaxCachedRecordCount)) {
      try {
        inCache = GrowCache();
      } catch (const EQorException&) {
        // Memory refused: without temporary files that is the end; with them the cache stops
        // here (no record is in the file yet) and the rest goes to the file.
        if (FDisableTempFiles) return false;
        // File offsets are counted from FMaxCachedRecordCount, so it must equal the number of
        // cached records before the first one goes to the file. It does here, as the cache is full
        // up to FAllocatedRecordCount.
        FMaxCachedRecordCount = FAllocatedRecordCount;
      }
    }
    if (inCache) {
      std::memcpy(CachedRecord(FCachedRecordCount), recordBuffer, size_t(RecordBufferSize));
      ++FCachedRecordCount;
    } else {
      if (FDisableTempFiles) return false;
      if (!FTempPageFile) FTempPageFile = TQorFileStream::CreateTemporary();
      // A full page is written only when the next record needs its room, so the last records added
      // stay readable from memory.
      if (FTempPageRecordCount >= FRecordsPerPage) WritePendingPage();
      std::memcpy(FTempPage + int64_t(FTempPageRecordCount) * RecordBufferSize, recordBuffer,
                  size_t(RecordBufferSize));
      ++FTempPageRecordCount;
    }
  } catch (const EQorException&) {
    return false;
  }
  recordID = IdOf(RecordCount);
  ++RecordCount;
  return true;
}

// Writes the pending records behind those already in the file. RecordCount must not yet include
// the record being added, as the position is derived from it. Example: with 100 cached records and
// 10 per page, adding number 110 finds RecordCount 110, so first is 100 and the offset 0.
void TQorTemporaryRecordManager::WritePendingPage() {
  if (FTempPageRecordCount == 0) return;
  if (FTempPageRecordCount > FRecordsPerPage)
    throw EQorException(err::TempPendingCount, msg::InvalidRecordCountLimit,
                        {FTempPageRecordCount, FRecordsPerPage});
  const int64_t first = RecordCount - FTempPageRecordCount;
  SetStreamPosition(*FTempPageFile, err::TempPendingPosition,
                    TStreamPosition((first - FMaxCachedRecordCount) * RecordBufferSize));
  const int64_t bytes = int64_t(FTempPageRecordCount) * RecordBufferSize;
  if (FTempPageFile->Write(FTempPage, int32_t(bytes)) != int32_t(bytes))
    throw EQorException(err::TempRecordWrite, msg::ErrorWritingToStream);
  // Reset only after a complete write: a failed one keeps the records pending, and the next
  // attempt writes them to the same position.
  FTempPageRecordCount = 0;
}

// Looks in the cache, then the pending page, then the read-ahead buffer, and goes to the file
// last. It does not compare n with RecordCount; GetRecordBuffer does that beforehand.
void TQorTemporaryRecordManager::ReadRecord(int64_t n, uint8_t* buffer) {
  if (buffer == nullptr) throw EQorException(err::TempRecordRetrieve, msg::ErrorRetrievingRecord);
  if (n < FCachedRecordCount) {
    std::memcpy(buffer, CachedRecord(n), size_t(RecordBufferSize));
    return;
  }
  // Records still in the pending page are read from there: no file access.
  const int64_t firstPending = RecordCount - FTempPageRecordCount;
  if (n >= firstPending) {
    std::memcpy(buffer, FTempPage + (n - firstPending) * RecordBufferSize,
                size_t(RecordBufferSize));
    return;
  }
  if (!FTempPageFile) throw EQorException(err::TempRecordRetrieve, msg::ErrorRetrievingRecord);
  if (n < FReadAheadFirst || n >= FReadAheadFirst + FReadAheadCount) {
    // One read brings the records that a walk reads next (64 KB, or one record when larger).
    if (FReadAhead == nullptr) {
      // For 200-byte records this gives 327, so a miss on record 1000 loads up to records 1000 to
      // 1326.
      FReadAheadCapacity = std::max<int64_t>(1, (int64_t(64) << 10) / RecordBufferSize);
      FReadAhead = static_cast<uint8_t*>(
          EngineMemoryManager().GetMem(FReadAheadCapacity * RecordBufferSize));
    }
    // The read ends before the first pending record, as the file does not hold those yet.
    const int64_t count = std::min(FReadAheadCapacity, firstPending - n);
    // The window is emptied before the buffer is overwritten; if the read fails, no later call
    // takes its partial contents for records.
    FReadAheadCount = 0;
    SetStreamPosition(*FTempPageFile, err::TempReadPosition,
                      TStreamPosition((n - FMaxCachedRecordCount) * RecordBufferSize));
    ReadBufferFromStream(FReadAhead, int32_t(count * RecordBufferSize), *FTempPageFile,
                         err::TempReadShort);
    FReadAheadFirst = n;
    FReadAheadCount = count;
  }
  std::memcpy(buffer, FReadAhead + (n - FReadAheadFirst) * RecordBufferSize,
              size_t(RecordBufferSize));
}

// Moves from the position in info and reports through GetRecordResult. FirstPosition stands before
// record 0, so only grmNext finds a record there; LastPosition stands behind the last, so only
// grmPrior does. The identifier and both flags change only after a successful read.
void TQorTemporaryRecordManager::GetRecordBuffer(TQorSessionID, TQorNavigationInfo& info) {
  if (RecordCount == 0) {
    info.GetRecordResult = grrEOF;
    return;
  }
  int64_t found;
  if (info.FirstPosition) {
    if (info.GetRecordMode != grmNext) {
      info.GetRecordResult = info.GetRecordMode == grmPrior ? grrBOF : grrError;
      return;
    }
    found = 0;
  } else if (info.LastPosition) {
    if (info.GetRecordMode != grmPrior) {
      info.GetRecordResult = info.GetRecordMode == grmNext ? grrEOF : grrError;
      return;
    }
    found = RecordCount - 1;
  } else {
    const int64_t n = NumberOf(info.RecordID);
    switch (info.GetRecordMode) {
      case grmCurrent:
        if (n >= RecordCount) {
          info.GetRecordResult = grrError;
          return;
        }
        found = n;
        break;
      case grmNext:
        if (n >= RecordCount - 1) {
          info.GetRecordResult = grrEOF;
          return;
        }
        found = n + 1;
        break;
      default:
        if (n == 0) {
          info.GetRecordResult = grrBOF;
          return;
        }
        // An identifier past the end steps back to the last record: with 5 records and n = 9 the
        // result is number 4.
        found = std::min(n - 1, RecordCount - 1);
        break;
    }
  }
  try {
    ReadRecord(found, info.RecordBuffer);
  } catch (const EQorException&) {
    // The result is set before the exception goes on, so a caller that catches it does not see an
    // old value.
    info.GetRecordResult = grrError;
    throw;
  }
  info.RecordID = IdOf(found);
  info.FirstPosition = info.LastPosition = false;
  info.GetRecordResult = grrOK;
}

void TQorTemporaryRecordManager::PrefetchRecord(const TQorPageItemID& recordID) {
  const int64_t n = NumberOf(recordID);
  if (n < 0 || n >= FCachedRecordCount || RecordBufferSize <= 0) return;
  // Records of a walk in index order lie anywhere in the cache: the next one is asked for while
  // this one is copied. Only a hint; the first lines are enough to start the rest.
  const uint8_t* record = CachedRecord(n);
  const int32_t bytes = std::min(RecordBufferSize, 512);
  for (int32_t at = 0; at < bytes; at += 64) __builtin_prefetch(record + at);
  // A record need not start on a cache line, so the steps of 64 can miss its last one. Starting 60
  // bytes into a line, 100 bytes reach into a third line, which only this call touches.
  __builtin_prefetch(record + bytes - 1);
}

int32_t TQorTemporaryRecordManager::CompareRecordID(const TQorPageItemID& recordID1,
                                                    const TQorPageItemID& recordID2) {
  const int64_t a = NumberOf(recordID1), b = NumberOf(recordID2);
  return a == b ? 0 : (a > b ? 1 : -1);
}

// The answer counts from 1 and is exact, as numbers have no gaps; -1 means the identifier lies
// past the end.
int64_t TQorTemporaryRecordManager::GetApproximateRecNo(TQorSessionID,
                                                        const TQorPageItemID& recordID) {
  const int64_t n = NumberOf(recordID);
  return n < RecordCount ? n + 1 : -1;
}

// ---- TQorTemporaryPageManager ----------------------------------------------------------------

TQorTemporaryPageManager::TQorTemporaryPageManager(bool disableTempFiles)
    : FMaxMemoryPageCount(int32_t(
          std::min<int64_t>(std::numeric_limits<int32_t>::max(),
                            std::max<int64_t>(StorageFreeMemorySize(), 0) / 10 / kPageSize))),
      FMemoryPageManager(std::make_unique<TQorMemoryPageManager>()),
      FDisableTempFiles(disableTempFiles),
      FNextFilePageNo(FMaxMemoryPageCount) {
  // File pages are numbered from FMaxMemoryPageCount upwards. With 409,600,000 bytes free that
  // limit is 10,000 pages, so the first file page gets number 10,000.
  SetPageGeometry(uint16_t(kPageSize), 0);
}

TQorTemporaryPageManager::~TQorTemporaryPageManager() = default;

TQorFileStream& TQorTemporaryPageManager::File() {
  if (!FTempPageFile) FTempPageFile = TQorFileStream::CreateTemporary();
  return *FTempPageFile;
}

// The bitmap grows by half plus 64 bits, so that adding pages one by one rarely resizes it: page
// 100 in a map of 100 bits makes it 214. It grows before the bit and the count change, so a
// failure leaves both as they were.
void TQorTemporaryPageManager::MarkInUse(int32_t n) {
  if (n >= FAllocatedPageMap.Size())
    FAllocatedPageMap.SetSize(int32_t(std::min<int64_t>(
        std::numeric_limits<int32_t>::max(),
        std::max<int64_t>(int64_t(n) + 1, int64_t(FAllocatedPageMap.Size()) * 3 / 2 + 64))));
  FAllocatedPageMap.SetBit(n, true);
  ++fPageCount_;
}

void TQorTemporaryPageManager::InternalAddPage(TQorPage& page) {
  if (FDisableTempFiles || FMemoryPageManager->PageCount() < FMaxMemoryPageCount) {
    FMemoryPageManager->InternalAddPage(page);
    const int32_t n = ToInt(page.PageNo());
    try {
      MarkInUse(n);
    } catch (...) {
      // The memory page is taken back when it cannot be marked, which keeps the bitmap and the
      // memory page manager in agreement.
      FMemoryPageManager->InternalRemovePage(page.PageNo());
      throw;
    }
    return;
  }
  // A number released earlier is reused before a new one extends the file.
  const bool reused = !FFreeFilePages.empty();
  const int32_t n = reused ? *FFreeFilePages.begin() : FNextFilePageNo;
  if (n < 0 || n == std::numeric_limits<int32_t>::max())
    throw EQorException(err::PageNumberMissing, msg::InvalidPageNumber);
  TQorFileStream& file = File();
  const int64_t need = FileOffset(n) + kPageSize;
  // Growing by half saves resizes: a page ending at byte 8192 makes the file 12288 bytes long, so
  // the next page already fits.
  if (file.GetSize() < need) file.SetSize(need * 3 / 2);
  page.AllocPageBuffer();
  MarkInUse(n);
  // The number is used up only after every step that can fail; until then a failure leaves it
  // available for the next page.
  if (reused)
    FFreeFilePages.erase(FFreeFilePages.begin());
  else
    ++FNextFilePageNo;
  page.SetPageNo(static_cast<TQorPageNo>(n));
}

// A file page's number goes into the free set for InternalAddPage to reuse; the file itself does
// not shrink.
void TQorTemporaryPageManager::InternalRemovePage(TQorPageNo pageNo) {
  const int32_t n = ToInt(pageNo);
  if (!IsPageInUse(n)) throw EQorException(err::TempPageRemoveNotInUse, msg::PageNotAllocated, {n});
  if (IsFilePage(n))
    FFreeFilePages.insert(n);
  else
    FMemoryPageManager->InternalRemovePage(pageNo);
  FAllocatedPageMap.SetBit(n, false);
  --fPageCount_;
}

bool TQorTemporaryPageManager::InternalReadPage(TQorPage& page) {
  const int32_t n = ToInt(page.PageNo());
  if (!IsPageInUse(n))
    throw EQorException(err::TempPageReadNotInUse, msg::PageAllocationNotReleased);
  if (!IsFilePage(n)) return FMemoryPageManager->InternalReadPage(page);
  if (!FTempPageFile) throw EQorException(err::TempPageNoFile, msg::InvalidPointer);
  // A buffer the page does not own is replaced first, as reading into it would overwrite memory
  // that belongs to something else.
  if (!page.PageBuffer() || !page.OwnBuffer()) page.AllocPageBuffer();
  SetStreamPosition(*FTempPageFile, err::TempPagePosition, TStreamPosition(FileOffset(n)));
  ReadBufferFromStream(page.PageBuffer(), int32_t(kPageSize), *FTempPageFile,
                       err::TempPageReadShort);
  return true;
}

// Only pages in use can be written. InternalAddPage has already sized the file for this slot, so
// the write stays inside it.
void TQorTemporaryPageManager::InternalWritePage(TQorPage& page) {
  const int32_t n = ToInt(page.PageNo());
  if (!IsPageInUse(n))
    throw EQorException(err::TempPageWriteNotInUse, msg::PageAllocationNotReleased);
  if (!IsFilePage(n)) {
    FMemoryPageManager->InternalWritePage(page);
    return;
  }
  TQorFileStream& file = File();
  SetStreamPosition(file, err::TempPagePosition, TStreamPosition(FileOffset(n)));
  WriteBufferToStream(page.PageBuffer(), int32_t(kPageSize), file, err::TempPageWrite);
}

}  // namespace qor
