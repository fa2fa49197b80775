#include "engine/storage/MemoryStores.h"

#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <utility>

#include "engine/core/MemoryManager.h"
#include "engine/core/QorErrors.h"

namespace qor {

// ---- free memory -----------------------------------------------------------------------------

namespace {
std::mutex& FreeMemoryLock() {
  static std::mutex m;
  return m;
}
TQorFreeMemorySource& FreeMemorySource() {
  static TQorFreeMemorySource source;
  return source;
}
}  // namespace

int64_t StorageFreeMemorySize() {
  TQorFreeMemorySource source;
  {
    std::lock_guard<std::mutex> lock(FreeMemoryLock());
    source = FreeMemorySource();
  }
  return source ? source() : EngineMemoryManager().GetFreeMemorySize();
}

TQorFreeMemorySource SetFreeMemorySource(TQorFreeMemorySource source) {
  std::lock_guard<std::mutex> lock(FreeMemoryLock());
  return std::exchange(FreeMemorySource(), std::move(source));
}

// ---- TQorMemoryPageManager -------------------------------------------------------------------

namespace {
constexpr int32_t kPageSize = 4096;
// Growth steps beyond this are refused when read from a stream: no table needs them.
constexpr int32_t kMaxAllocateBy = 1 << 20;
// The size of a full block of memory records.
constexpr int64_t kRecordBlockBytes = 1 << 20;
// The record blocks an emptied table keeps.
constexpr int64_t kKeptBytes = int64_t(64) << 20;
}  // namespace

TQorMemoryPageManager::TQorMemoryPageManager() {
  SetPageGeometry(kPageSize, 0);
}

TQorMemoryPageManager::~TQorMemoryPageManager() {
  // The cached page objects only borrow these buffers: they never free them.
  FreeBuffers();
}

void TQorMemoryPageManager::FreeBuffers() {
  FDataPtrs.clear();
  for (TBlock& block : FBlocks) {
    if (block.OnHugePages)
      std::free(block.Data);
    else if (block.Data)
      EngineMemoryManager().FreeAndNillMem(block.Data);
  }
  FBlocks.clear();
}

void TQorMemoryPageManager::GrowBuffers(size_t count, bool run) {
  if (count <= FDataPtrs.size()) return;
  size_t want = std::max(count, FDataPtrs.size() + size_t(FAllocateBy));
  // A large run (a sorted index load) fills many new pages at once, and touching fresh memory a
  // 4 kB page at a time costs a fault per page: without a memory limit (which such a block
  // would pass by, as the cache's page pool does) it gets whole 2 MB huge pages, zeroed, the
  // growth rounded up to them. Other steps take blocks small enough for the heap to reuse
  // memory it already has.
  const bool huge =
      run && want - FDataPtrs.size() >= HugeRunPages && EngineMemoryManager().MaxMemorySize() == 0;
  if (huge)
    want = FDataPtrs.size() +
           (want - FDataPtrs.size() + PagesPerHuge - 1) / PagesPerHuge * PagesPerHuge;
  const size_t mostPerBlock = huge ? size_t{4096} : size_t{16};
  FDataPtrs.reserve(want);
  FBlocks.reserve(FBlocks.size() + (want - FDataPtrs.size() + mostPerBlock - 1) / mostPerBlock);
  const size_t before = FDataPtrs.size(), blocksBefore = FBlocks.size();
  try {
    while (FDataPtrs.size() < want) {
      const size_t pages = std::min(want - FDataPtrs.size(), mostPerBlock);
      const size_t bytes = pages * kPageSize;
      TBlock block{nullptr, false};
      if (huge) {
        block.Data = static_cast<uint8_t*>(std::aligned_alloc(PagesPerHuge * kPageSize, bytes));
        block.OnHugePages = block.Data != nullptr;
      }
      if (block.OnHugePages) {
        madvise(block.Data, bytes, MADV_HUGEPAGE);
        std::memset(block.Data, 0, bytes);
      } else {
        block.Data = static_cast<uint8_t*>(EngineMemoryManager().AllocMem(int64_t(bytes)));
      }
      FBlocks.push_back(block);
      for (size_t i = 0; i < pages; ++i) FDataPtrs.push_back(block.Data + i * kPageSize);
    }
  } catch (...) {
    FDataPtrs.resize(before);
    while (FBlocks.size() > blocksBefore) {
      TBlock& block = FBlocks.back();
      if (block.OnHugePages)
        std::free(block.Data);
      else
        EngineMemoryManager().FreeAndNillMem(block.Data);
      FBlocks.pop_back();
    }
    throw;
  }
}

void TQorMemoryPageManager::InternalAddPage(TQorPage& page) {
  int32_t n;
  if (!FAllocatedPageMap.FindBit(false, n)) n = FLastAllocatedPageNo + 1;
  if (n < 0) throw EQorException(err::PageNumberMissing, msg::InvalidPageNumber);
  if (n < fPageCount_ && IsPageInUse(n))
    throw EQorException(err::MemPageNumberInUse, msg::PageAllocationNotReleased);
  // Everything that can fail comes before the first change of state.
  if (n >= int32_t(FDataPtrs.size())) {
    GrowBuffers(size_t(n) + 1, false);
  } else {
    // A released number comes back as a new, empty page.
    std::memset(FDataPtrs[size_t(n)], 0, kPageSize);
  }
  if (n >= FAllocatedPageMap.Size())
    FAllocatedPageMap.SetSize(int32_t(std::min<int64_t>(
        std::numeric_limits<int32_t>::max(),
        std::max<int64_t>(int64_t(n) + 1, int64_t(FAllocatedPageMap.Size()) + FAllocateBy))));
  FAllocatedPageMap.SetBit(n, true);
  ++fPageCount_;
  FLastAllocatedPageNo = std::max(FLastAllocatedPageNo, n);
  page.SetPageNo(static_cast<TQorPageNo>(n));
  page.LendBuffer(FDataPtrs[size_t(n)]);
}

void TQorMemoryPageManager::InternalAddPages(std::vector<std::unique_ptr<TQorPage>>& pages) {
  // The numbers never handed out that the run needs past the released ones below the highest:
  // their buffers are had at once, before any number is given.
  const int64_t released = int64_t(FLastAllocatedPageNo) + 1 - fPageCount_;
  const int64_t fresh =
      std::max<int64_t>(int64_t(pages.size()) - std::max<int64_t>(released, 0), 0);
  const int64_t highest = int64_t(FLastAllocatedPageNo) + fresh;
  if (highest >= std::numeric_limits<int32_t>::max())
    throw EQorException(err::PageNumberMissing, msg::InvalidPageNumber);
  if (fresh > 0) GrowBuffers(size_t(highest) + 1, pages.size() >= HugeRunPages);
  const int32_t lastBefore = FLastAllocatedPageNo;
  size_t done = 0;
  try {
    for (; done < pages.size(); ++done) InternalAddPage(*pages[done]);
  } catch (...) {
    while (done > 0) {
      TQorPage& page = *pages[--done];
      InternalRemovePage(page.PageNo());
      page.SetPageNo(TQorPageNo::None);
    }
    FLastAllocatedPageNo = lastBefore;
    throw;
  }
}

void TQorMemoryPageManager::InternalRemovePage(TQorPageNo pageNo) {
  const int32_t n = ToInt(pageNo);
  // Releasing a free number would count a page twice and hand it out twice.
  if (!IsPageInUse(n)) throw EQorException(err::MemPageRemoveNotInUse, msg::PageNotAllocated, {n});
  FAllocatedPageMap.SetBit(n, false);
  --fPageCount_;
}

bool TQorMemoryPageManager::InternalReadPage(TQorPage& page) {
  const int32_t n = ToInt(page.PageNo());
  if (!IsPageInUse(n))
    throw EQorException(err::MemPageReadNotInUse, msg::PageAllocationNotReleased);
  page.LendBuffer(FDataPtrs[size_t(n)]);
  return true;
}

void TQorMemoryPageManager::InternalWritePage(TQorPage& page) {
  const int32_t n = ToInt(page.PageNo());
  if (!IsPageInUse(n))
    throw EQorException(err::MemPageWriteNotInUse, msg::PageAllocationNotReleased);
  uint8_t* stored = FDataPtrs[size_t(n)];
  if (page.OwnBuffer() && page.PageBuffer() && page.PageBuffer() != stored)
    std::memcpy(stored, page.PageBuffer(), kPageSize);
}

void TQorMemoryPageManager::SaveToStream(TQorStream& stream) {
  const int32_t count = FAllocatedPageMap.Size();
  const int32_t last = FLastAllocatedPageNo;
  const int32_t allocateBy = FAllocateBy;
  const uint16_t pageSize = PageSize(), headerSize = PageHeaderSize();
  const int32_t inUse = fPageCount_;
  WriteBufferToStream(&count, 4, stream, err::MemPagesSaveCount);
  WriteBufferToStream(&last, 4, stream, err::MemPagesSaveLast);
  WriteBufferToStream(&allocateBy, 4, stream, err::MemPagesSaveAllocateBy);
  WriteBufferToStream(&pageSize, 2, stream, err::MemPagesSavePageSize);
  WriteBufferToStream(&headerSize, 2, stream, err::MemPagesSaveHeaderSize);
  WriteBufferToStream(&inUse, 4, stream, err::MemPagesSaveInUse);
  FAllocatedPageMap.SaveToStream(stream);
  static const uint8_t zeros[kPageSize] = {};
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t* p = i < int32_t(FDataPtrs.size()) ? FDataPtrs[size_t(i)] : zeros;
    WriteBufferToStream(p, kPageSize, stream, err::MemPagesSavePages);
  }
}

namespace {
[[noreturn]] void BadStored(TQorError code, const char* what, int64_t value) {
  throw EQorException(code, msg::InvalidStoredPages, {what, value});
}
}  // namespace

void TQorMemoryPageManager::LoadFromStream(TQorStream& stream) {
  int32_t count = 0, last = 0, allocateBy = 0, inUse = 0;
  uint16_t pageSize = 0, headerSize = 0;
  ReadBufferFromStream(&count, 4, stream, err::MemPagesLoadCount);
  if (count < 0) BadStored(err::MemPagesLoadCount, "FAllocatedPageCount", count);
  ReadBufferFromStream(&last, 4, stream, err::MemPagesLoadLast);
  if (last < -1 || last >= count) BadStored(err::MemPagesLoadLast, "LastAllocatedPageNo", last);
  ReadBufferFromStream(&allocateBy, 4, stream, err::MemPagesLoadAllocateBy);
  if (allocateBy <= 0 || allocateBy > kMaxAllocateBy)
    BadStored(err::MemPagesLoadAllocateBy, "FAllocateBy", allocateBy);
  ReadBufferFromStream(&pageSize, 2, stream, err::MemPagesLoadPageSize);
  if (pageSize != kPageSize) BadStored(err::MemPagesLoadPageSize, "PageSize", pageSize);
  ReadBufferFromStream(&headerSize, 2, stream, err::MemPagesLoadHeaderSize);
  if (headerSize != 0) BadStored(err::MemPagesLoadHeaderSize, "PageHeaderSize", headerSize);
  ReadBufferFromStream(&inUse, 4, stream, err::MemPagesLoadInUse);
  if (inUse < 0 || inUse > count) BadStored(err::MemPagesLoadInUse, "PageCount", inUse);
  // The map checks its own size against the bytes left before it allocates.
  TQorBitsArray map;
  map.LoadFromStream(stream);
  if (map.Size() != count) BadStored(err::MemPagesLoadCount, "FAllocatedPageCount", map.Size());
  if (map.NonZeroBitCount() != inUse)
    BadStored(err::MemPagesLoadInUse, "PageCount", map.NonZeroBitCount());
  int32_t highest = -1;
  if (inUse > 0) map.Find(TQorFindStart::Restart, TQorFindDirection::Backward, 0, highest);
  if (last < highest) BadStored(err::MemPagesLoadLast, "LastAllocatedPageNo", last);
  const int64_t left = stream.GetSize() - stream.Position();
  if (left < int64_t(count) * kPageSize)
    throw EQorException(err::MemPagesLoadPages, msg::CannotReadFromStream,
                        {stream.Position(), stream.GetSize(), int64_t(count) * kPageSize, left});
  std::vector<uint8_t*> pages, blocks;
  pages.reserve(size_t(count));
  constexpr int32_t PagesPerBlock = 4096;
  blocks.reserve(size_t(count / PagesPerBlock + 1));
  FBlocks.reserve(FBlocks.size() + blocks.capacity());
  try {
    for (int32_t i = 0; i < count; i += PagesPerBlock) {
      const int32_t n = std::min(PagesPerBlock, count - i);
      blocks.push_back(static_cast<uint8_t*>(EngineMemoryManager().GetMem(int64_t(n) * kPageSize)));
      ReadBufferFromStream(blocks.back(), n * kPageSize, stream, err::MemPagesLoadPages);
      for (int32_t k = 0; k < n; ++k) pages.push_back(blocks.back() + size_t(k) * kPageSize);
    }
    // The cache must not keep pages of the content replaced (20097 with uncommitted ones).
    Close();
  } catch (...) {
    for (uint8_t*& p : blocks) EngineMemoryManager().FreeAndNillMem(p);
    throw;
  }
  FreeBuffers();
  FDataPtrs = std::move(pages);
  for (uint8_t* block : blocks) FBlocks.push_back({block, false});
  FAllocatedPageMap.SetSize(0);
  FAllocatedPageMap.SetSize(count);
  for (int32_t i = 0; i < count; ++i)
    if (map.GetBit(i)) FAllocatedPageMap.SetBit(i, true);
  FAllocateBy = allocateBy;
  FLastAllocatedPageNo = last;
  fPageCount_ = inUse;
}

// ---- TQorMemoryRecordManager -----------------------------------------------------------------

TQorMemoryRecordManager::TQorMemoryRecordManager(int32_t recordBufferSize, int32_t allocRecordsBy)
    : FAllocRecordsBy(std::max(allocRecordsBy, 1)) {
  if (recordBufferSize <= 0 && !DesignTimeComponents)
    throw EQorException(err::MemRecordSizeZero, msg::InvalidRecordSize, {recordBufferSize});
  RecordBufferSize = recordBufferSize;
  for (int b = 0; b < 256; ++b) FBitsTable[b] = uint8_t(8 - __builtin_popcount(unsigned(b)));
  // As many slots a block as fit in a mebibyte, a power of two (one for larger records).
  while (RecordBufferSize > 0 && FChunkShift < 30 &&
         (int64_t(RecordBufferSize) << (FChunkShift + 1)) <= kRecordBlockBytes)
    ++FChunkShift;
}

TQorMemoryRecordManager::~TQorMemoryRecordManager() {
  FreeRecordBlocks();
  if (FDeleteFlagBuffer) EngineMemoryManager().FreeAndNillMem(FDeleteFlagBuffer);
}

void TQorMemoryRecordManager::FreeRecordBlocks() {
  for (uint8_t*& block : FRecordBlocks)
    if (block) EngineMemoryManager().FreeAndNillMem(block);
  FRecordBlocks.clear();
}

void TQorMemoryRecordManager::Empty(TQorSessionID) {
  // The first blocks stay, every slot free, for the rows that usually follow (as a file keeps its
  // pages): writing into memory the system has handed out already costs no page faults. Blocks
  // past the kept bytes go back.
  const int64_t blockBytes = std::max<int64_t>(int64_t(RecordBufferSize) << FChunkShift, 1);
  const size_t keep =
      std::min(FRecordBlocks.size(), size_t(std::max<int64_t>(kKeptBytes / blockBytes, 1)));
  if (keep == 0 || FDeleteFlagBuffer == nullptr) {
    FreeRecordBlocks();
    if (FDeleteFlagBuffer) EngineMemoryManager().FreeAndNillMem(FDeleteFlagBuffer);
    FAllocatedRecordCount = 0;
  } else {
    for (size_t b = keep; b < FRecordBlocks.size(); ++b)
      EngineMemoryManager().FreeAndNillMem(FRecordBlocks[b]);
    FRecordBlocks.resize(keep);
    if (keep > 1)
      FAllocatedRecordCount =
          int32_t(std::min(int64_t(FAllocatedRecordCount), int64_t(keep) << FChunkShift));
    std::memset(FDeleteFlagBuffer, 0xFF, size_t((int64_t(FAllocatedRecordCount) + 7) / 8));
  }
  FFirstRecordID = FLastRecordID = 0;
  RecordCount = 0;
  FNoRecordsDeleted = true;
  ++TableState;
}

void TQorMemoryRecordManager::SetDeleted(int32_t slot, bool deleted) {
  uint8_t& byte = FDeleteFlagBuffer[slot >> 3];
  const uint8_t bit = uint8_t(1u << (slot & 7));
  byte = deleted ? uint8_t(byte | bit) : uint8_t(byte & ~bit);
}

bool TQorMemoryRecordManager::Grow(int32_t slot) {
  if (RecordBufferSize <= 0 || slot < 0) return false;
  if (slot < FAllocatedRecordCount) return true;
  const int64_t blockSlots = int64_t(1) << FChunkShift;
  const int64_t maxSlots = std::numeric_limits<int32_t>::max();
  TQorMemoryManager& mm = EngineMemoryManager();
  try {
    if (FAllocatedRecordCount < blockSlots) {
      // The first block grows with the table, up to its full size.
      const int64_t step = std::max<int64_t>(FAllocRecordsBy, FAllocatedRecordCount / 2);
      const int64_t newCount =
          std::min(blockSlots, std::max(int64_t(slot) + 1, int64_t(FAllocatedRecordCount) + step));
      GrowDeleteFlags(newCount);
      if (FRecordBlocks.empty()) {
        FRecordBlocks.reserve(1);
        FRecordBlocks.push_back(static_cast<uint8_t*>(mm.GetMem(newCount * RecordBufferSize)));
      } else {
        mm.ReallocMem(FRecordBlocks[0], newCount * RecordBufferSize);
      }
      FAllocatedRecordCount = int32_t(newCount);
    }
    // Whole blocks after it; a block that cannot be had leaves the count as it was.
    while (slot >= FAllocatedRecordCount) {
      if (int64_t(FAllocatedRecordCount) >= maxSlots) return false;
      const int64_t newCount = std::min(maxSlots, int64_t(FAllocatedRecordCount) + blockSlots);
      GrowDeleteFlags(newCount);
      FRecordBlocks.reserve(FRecordBlocks.size() + 1);
      FRecordBlocks.push_back(static_cast<uint8_t*>(mm.GetMem(blockSlots * RecordBufferSize)));
      FAllocatedRecordCount = int32_t(newCount);
    }
  } catch (const EQorException&) {
    // A block may have grown already; the count stays, so nothing is lost.
    return false;
  }
  return true;
}

// The delete flags for newCount slots, the new ones read as deleted; raises when memory is short
// (the flags of the slots counted already stay as they were).
void TQorMemoryRecordManager::GrowDeleteFlags(int64_t newCount) {
  const int64_t flagBytes = (newCount + 7) / 8;
  const int64_t oldFlagBytes = (int64_t(FAllocatedRecordCount) + 7) / 8;
  TQorMemoryManager& mm = EngineMemoryManager();
  if (FDeleteFlagBuffer) {
    if (mm.GetMemoryBufferSize(FDeleteFlagBuffer) < flagBytes) {
      // Room for more than asked: the flags grow with the table, each copy a bounded share.
      const int64_t room = std::max(flagBytes, mm.GetMemoryBufferSize(FDeleteFlagBuffer) * 3 / 2);
      mm.ReallocMem(FDeleteFlagBuffer, room);
    }
  } else {
    FDeleteFlagBuffer = static_cast<uint8_t*>(mm.GetMem(flagBytes));
  }
  if (oldFlagBytes > 0 && (FAllocatedRecordCount & 7) != 0)
    FDeleteFlagBuffer[oldFlagBytes - 1] |= uint8_t(0xFFu << (FAllocatedRecordCount & 7));
  std::memset(FDeleteFlagBuffer + oldFlagBytes, 0xFF, size_t(flagBytes - oldFlagBytes));
}

bool TQorMemoryRecordManager::AddRecord(TQorSessionID, const uint8_t* recordBuffer,
                                        TQorPageItemID& recordID) {
  if (recordBuffer == nullptr) return false;
  if (RecordCount > 0 && FLastRecordID == std::numeric_limits<int32_t>::max()) return false;
  const int32_t id = RecordCount == 0 ? 0 : FLastRecordID + 1;
  if (id >= FAllocatedRecordCount && !Grow(id)) return false;
  std::memcpy(Slot(id), recordBuffer, size_t(RecordBufferSize));
  SetDeleted(id, false);
  if (RecordCount == 0) FFirstRecordID = id;
  FLastRecordID = id;
  ++RecordCount;
  ++TableState;
  recordID = {static_cast<TQorPageNo>(id), 0};
  return true;
}

bool TQorMemoryRecordManager::IsLive(int32_t slot) const {
  return RecordCount > 0 && slot >= FFirstRecordID && slot <= FLastRecordID && !IsDeleted(slot);
}

const uint8_t* TQorMemoryRecordManager::RecordAt(int32_t slot) const {
  return IsLive(slot) ? Slot(slot) : nullptr;
}

bool TQorMemoryRecordManager::UpdateRecord(TQorSessionID, const uint8_t* recordBuffer,
                                           const TQorPageItemID& recordID) {
  const int32_t id = ToInt(recordID.PageNo);
  // A deleted slot is refused too: its bytes belong to no record.
  if (recordBuffer == nullptr || !IsLive(id)) return false;
  std::memcpy(Slot(id), recordBuffer, size_t(RecordBufferSize));
  ++TableState;
  return true;
}

int32_t TQorMemoryRecordManager::NextLive(int32_t slot) const {
  for (int64_t s = int64_t(slot) + 1; s <= FLastRecordID; ++s)
    if (!IsDeleted(int32_t(s))) return int32_t(s);
  return -1;
}

int32_t TQorMemoryRecordManager::PriorLive(int32_t slot) const {
  for (int64_t s = int64_t(slot) - 1; s >= FFirstRecordID; --s)
    if (!IsDeleted(int32_t(s))) return int32_t(s);
  return -1;
}

bool TQorMemoryRecordManager::DeleteRecord(TQorSessionID, TQorPageItemID& recordID) {
  recordID.PageItemNo = 0;
  const int32_t id = ToInt(recordID.PageNo);
  if (!IsLive(id)) return false;
  SetDeleted(id, true);
  --RecordCount;
  if (RecordCount > 0) {
    if (id == FFirstRecordID) FFirstRecordID = NextLive(id);
    if (id == FLastRecordID) {
      FLastRecordID = PriorLive(id);
      recordID.PageNo = static_cast<TQorPageNo>(FLastRecordID);
    }
  } else {
    FFirstRecordID = FLastRecordID = 0;
  }
  FNoRecordsDeleted = false;
  ++TableState;
  return true;
}

void TQorMemoryRecordManager::GetRecordBuffer(TQorSessionID, TQorNavigationInfo& info) {
  if (RecordCount == 0) {
    info.GetRecordResult = grrEOF;
    return;
  }
  int32_t found = -1;
  if (info.FirstPosition) {
    if (info.GetRecordMode == grmNext)
      found = FFirstRecordID;
    else {
      info.GetRecordResult = info.GetRecordMode == grmPrior ? grrBOF : grrError;
      return;
    }
  } else if (info.LastPosition) {
    if (info.GetRecordMode == grmPrior)
      found = FLastRecordID;
    else {
      info.GetRecordResult = info.GetRecordMode == grmNext ? grrEOF : grrError;
      return;
    }
  } else {
    const int32_t id = ToInt(info.RecordID.PageNo);
    switch (info.GetRecordMode) {
      case grmCurrent:
        if (!IsLive(id)) {
          info.GetRecordResult = grrError;
          return;
        }
        found = id;
        break;
      case grmNext:
        found = id < FFirstRecordID ? FFirstRecordID : NextLive(id);
        if (found < 0) {
          info.GetRecordResult = grrEOF;
          return;
        }
        break;
      case grmPrior:
        found = id > FLastRecordID ? FLastRecordID : PriorLive(id);
        if (found < 0) {
          info.GetRecordResult = grrBOF;
          return;
        }
        break;
    }
  }
  if (info.RecordBuffer == nullptr)
    throw EQorException(err::MemRecordRetrieve, msg::ErrorRetrievingRecord);
  std::memcpy(info.RecordBuffer, Slot(found), size_t(RecordBufferSize));
  info.RecordID = {static_cast<TQorPageNo>(found), 0};
  info.FirstPosition = info.LastPosition = false;
  info.GetRecordResult = grrOK;
}

void TQorMemoryRecordManager::PrefetchRecord(const TQorPageItemID& recordID) {
  const int32_t slot = ToInt(recordID.PageNo);
  if (slot < 0 || slot >= FAllocatedRecordCount || RecordBufferSize <= 0) return;
  // Records of a walk in index order lie anywhere in the blocks: the next one is asked for while
  // this one is copied. Only a hint; the first lines are enough to start the rest.
  const uint8_t* record = Slot(slot);
  const int32_t bytes = std::min(RecordBufferSize, 512);
  for (int32_t at = 0; at < bytes; at += 64) __builtin_prefetch(record + at);
  __builtin_prefetch(record + bytes - 1);
  __builtin_prefetch(FDeleteFlagBuffer + (slot >> 3));
}

int32_t TQorMemoryRecordManager::CompareRecordID(const TQorPageItemID& recordID1,
                                                 const TQorPageItemID& recordID2) {
  const int32_t a = ToInt(recordID1.PageNo), b = ToInt(recordID2.PageNo);
  return a == b ? 0 : (a > b ? 1 : -1);
}

int64_t TQorMemoryRecordManager::GetApproximateRecNo(TQorSessionID,
                                                     const TQorPageItemID& recordID) {
  const int32_t id = ToInt(recordID.PageNo);
  if (RecordCount == 0 || id < FFirstRecordID || id > FLastRecordID) return -1;
  if (RecordCount == 1 || FLastRecordID == FFirstRecordID) return 1;
  // The id's share of the stored range, spread over the records: 1 .. RecordCount.
  const double share = double(int64_t(id) - FFirstRecordID) /
                       double(int64_t(FLastRecordID) - FFirstRecordID) * double(RecordCount - 1);
  return int64_t(std::nearbyint(share)) + 1;
}

int64_t TQorMemoryRecordManager::GetRecNoByRecordID(const TQorPageItemID& recordID) const {
  const int32_t id = ToInt(recordID.PageNo);
  if (id < 0 || id >= FAllocatedRecordCount) return -1;
  if (FNoRecordsDeleted) return int64_t(id) + 1;
  int64_t live = 0;
  const int32_t lastByte = id >> 3;
  for (int32_t b = 0; b < lastByte; ++b) live += FBitsTable[FDeleteFlagBuffer[b]];
  for (int32_t bit = 0; bit <= (id & 7); ++bit)
    if (!((FDeleteFlagBuffer[lastByte] >> bit) & 1)) ++live;
  return live;
}

int32_t TQorMemoryRecordManager::GetRecordIDByRecNo(int64_t n) const {
  if (n < 0 || n >= RecordCount) return -1;
  if (FNoRecordsDeleted) return int32_t(n);
  // Live slots are all at or below the last record, whose flag bits are all defined.
  const int32_t bytes = (FLastRecordID >> 3) + 1;
  int64_t sum = 0;
  for (int32_t b = 0; b < bytes; ++b) {
    const uint8_t flags = FDeleteFlagBuffer[b];
    const int64_t here = FBitsTable[flags];
    if (sum + here > n) {
      for (int32_t bit = 0; bit < 8; ++bit)
        if (!((flags >> bit) & 1) && sum++ == n) return b * 8 + bit;
    }
    sum += here;
  }
  return -1;
}

}  // namespace qor
