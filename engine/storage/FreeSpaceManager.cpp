#include "engine/storage/FreeSpaceManager.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "engine/storage/DiskErrors.h"
#include "engine/storage/DiskPageManager.h"

namespace qor {

namespace {
constexpr uint16_t kEAM = 2, kPFS = 3;
}

// One public call: the header lock held, the header re-read, the counts written back when
// they changed, the map pages forgotten at the end (whatever happens).
class TQorDatabaseFreeSpaceManager::TOperation {
 public:
  TOperation(TQorDatabaseFreeSpaceManager& m, TQorError lockedCode) : m_(m) {
    TQorDiskPageManager& pm = m_.LPageManager;
    pm.WaitForLock([&] { return pm.LockDBHeader(); }, lockedCode);
    try {
      // A journal played back may have put older maps in the file (none can be left by
      // another program while no other can write).
      if (!pm.NoOtherWriters() && pm.RecoverJournal()) m_.maps_.clear();
      pm.ReadDBHeader();
      const TQorDBHeader& h = pm.DBHeader();
      if (h.TotalPageCount < 0 || h.LastUsedPageNo < -1 || h.LastUsedPageNo >= h.TotalPageCount ||
          h.PageSize != pm.PageSize() || h.PageCountInExtent != m_.FPageCountInExtent)
        throw EQorException(err::InvalidDatabaseFormat, msg::InvalidDatabaseFormat);
      // Counts changed behind this manager's back: the maps kept are not trusted either.
      if (h.TotalPageCount != m_.FTotalPageCount || h.LastUsedPageNo != m_.FLastUsedPageNo)
        m_.maps_.clear();
      m_.pfsFloor_.clear();
      m_.eamFloor_.clear();
      m_.FLastUsedPageNo = last_ = h.LastUsedPageNo;
      m_.FTotalPageCount = total_ = h.TotalPageCount;
      // Only a file no other program writes keeps its maps between calls.
      if (!pm.NoOtherWriters()) m_.maps_.clear();
      m_.inOperation_ = true;
    } catch (...) {
      m_.maps_.clear();
      pm.UnlockDBHeader();
      throw;
    }
  }
  ~TOperation() {
    m_.inOperation_ = false;
    // A call that failed may have left a map changed here and not in the file; a shared file's
    // maps are read afresh by every call.
    if (!finished_ || !m_.LPageManager.NoOtherWriters()) m_.maps_.clear();
    m_.LPageManager.UnlockDBHeader();
  }
  void Finish() {
    TQorDiskPageManager& pm = m_.LPageManager;
    if (m_.FLastUsedPageNo != last_ || m_.FTotalPageCount != total_ ||
        pm.DBHeader().LastUsedPageNo != m_.FLastUsedPageNo) {
      auto& h = const_cast<TQorDBHeader&>(pm.DBHeader());
      h.LastUsedPageNo = m_.FLastUsedPageNo;
      h.TotalPageCount = m_.FTotalPageCount;
      pm.WriteDBHeader();
    }
    // Maps of pages the file no longer has are not kept.
    m_.maps_.erase(m_.maps_.lower_bound(m_.FTotalPageCount), m_.maps_.end());
    finished_ = true;
  }
  // For calls that change no counts.
  void Done() { finished_ = true; }

 private:
  TQorDatabaseFreeSpaceManager& m_;
  int32_t last_, total_;
  bool finished_ = false;
};

TQorDatabaseFreeSpaceManager::TQorDatabaseFreeSpaceManager(TQorDiskPageManager& pageManager,
                                                           uint16_t pageCountInExtent,
                                                           int32_t lastUsedPageNo,
                                                           int32_t totalPageCount)
    : LPageManager(pageManager),
      FPageCountInExtent(pageCountInExtent),
      FPFSPage_PagesAddressed(int64_t(pageManager.PageDataSize()) * 8),
      FEAMPage_ExtentsAddressed(int64_t(pageManager.PageDataSize()) * 4),
      FEAMPage_PagesAddressed(FEAMPage_ExtentsAddressed * pageCountInExtent),
      FLastUsedPageNo(lastUsedPageNo),
      FTotalPageCount(totalPageCount) {}

TQorDatabaseFreeSpaceManager::~TQorDatabaseFreeSpaceManager() = default;

int32_t TQorDatabaseFreeSpaceManager::AddPagesStep() const {
  if (FTotalPageCount == 0) return 6;
  return std::max<int32_t>(FTotalPageCount / 10, FPageCountInExtent);
}

bool TQorDatabaseFreeSpaceManager::IsSystemPage(int32_t pageNo) const {
  if (pageNo < 0) return false;
  // Asked at every page grant: in 32 bits where the map sizes allow (every page size).
  if (FPFSPage_PagesAddressed <= UINT32_MAX && FEAMPage_PagesAddressed <= UINT32_MAX) {
    const uint32_t n = static_cast<uint32_t>(pageNo);
    const auto p = static_cast<uint32_t>(FPFSPage_PagesAddressed);
    const auto e = static_cast<uint32_t>(FEAMPage_PagesAddressed);
    return n % p == 0 || n % e == 0 || (n >= 1 && (n - 1) % p == 0 && (n - 1) % e == 0);
  }
  const int64_t n = pageNo, p = FPFSPage_PagesAddressed, e = FEAMPage_PagesAddressed;
  return n % p == 0 || n % e == 0 || (n >= 1 && (n - 1) % p == 0 && (n - 1) % e == 0);
}

int32_t TQorDatabaseFreeSpaceManager::EAMPageNoOfBlock(int64_t block) const {
  const int64_t n = block * FEAMPage_PagesAddressed;
  return static_cast<int32_t>(n % FPFSPage_PagesAddressed == 0 ? n + 1 : n);
}

void TQorDatabaseFreeSpaceManager::CheckPageNoForSystemPages(int32_t pageNo) const {
  if (IsSystemPage(pageNo))
    throw EQorException(err::SystemPageRefused, msg::CannotDeleteSystemPage, {pageNo});
}

TQorPage& TQorDatabaseFreeSpaceManager::Map(int32_t pageNo, uint16_t type, TQorError wrongType) {
  auto it = maps_.find(pageNo);
  if (it == maps_.end()) {
    auto page = std::make_unique<TQorPage>(&LPageManager);
    page->SetPageNo(static_cast<TQorPageNo>(pageNo));
    // A map page at or past the end of the maps' file is damage, not a page to read.
    if (pageNo >= FTotalPageCount || !LPageManager.ReadMapPage(*page))
      throw EQorException(wrongType, msg::WrongPageType,
                          {"Unknown Page", TQorDiskPageManager::GetPageTypeName(type)});
    it = maps_.emplace(pageNo, std::move(page)).first;
  }
  TQorDiskPageManager::CheckPageType(it->second->PageHeader()->PageType, type, wrongType);
  return *it->second;
}

void TQorDatabaseFreeSpaceManager::WriteMap(TQorPage& page) {
  if (deferWrites_) {
    deferred_.insert(ToInt(page.PageNo()));
    return;
  }
  LPageManager.WriteMapPage(page);
}

bool TQorDatabaseFreeSpaceManager::Bit(TQorPage& pfs, int32_t pageNo) const {
  const int64_t i = pageNo - ToInt(pfs.PageNo());
  return (pfs.PageData()[i / 8] >> (i % 8)) & 1;
}

void TQorDatabaseFreeSpaceManager::SetBit(TQorPage& pfs, int32_t pageNo, bool value) {
  const int64_t i = pageNo - ToInt(pfs.PageNo());
  uint8_t& b = pfs.PageData()[i / 8];
  b = value ? uint8_t(b | (1u << (i % 8))) : uint8_t(b & ~(1u << (i % 8)));
  if (!value) {
    auto floor = pfsFloor_.find(ToInt(pfs.PageNo()));
    if (floor != pfsFloor_.end() && floor->second > pageNo) floor->second = pageNo;
  }
}

bool TQorDatabaseFreeSpaceManager::GetPageUsageFromPFS(int32_t pageNo) {
  if (inOperation_) return UsageFromPFS(pageNo);
  // Called from outside: the maps are read afresh under the header lock.
  TOperation op(*this, err::GetPageLocked);
  const bool used = UsageFromPFS(pageNo);
  op.Done();
  return used;
}

bool TQorDatabaseFreeSpaceManager::UsageFromPFS(int32_t pageNo) {
  // The maps decide, not the head's last page in use: a head that lags behind them, or was
  // damaged, must not make pages in use read as free.
  if (pageNo < 0 || pageNo >= FTotalPageCount) return false;
  return Bit(Map(PFSPageNo(pageNo), kPFS, err::FsmPfsAddress), pageNo);
}

void TQorDatabaseFreeSpaceManager::UpdateExtentCode(int32_t pageNo) {
  TQorPage& eam = Map(EAMPageNo(pageNo), kEAM, err::FsmEamPageType);
  const int64_t extent = pageNo / FPageCountInExtent;
  const int64_t x = extent % FEAMPage_ExtentsAddressed;
  const int64_t first = extent * FPageCountInExtent;
  int32_t used = 0, free = 0;
  for (int64_t n = first; n < first + FPageCountInExtent && n < FTotalPageCount; ++n) {
    if (UsageFromPFS(static_cast<int32_t>(n)))
      ++used;
    else
      ++free;
    if (used > 0 && free > 0) break;
  }
  const uint8_t code = (used > 0 && free == 0) ? 3 : (used + free > 0 ? 1 : 0);
  uint8_t& b = eam.PageData()[x / 4];
  const int shift = int(2 * (x % 4));
  const uint8_t nb = uint8_t((b & ~(3u << shift)) | (code << shift));
  if ((code & 2) == 0) {
    auto floor = eamFloor_.find(ToInt(eam.PageNo()));
    if (floor != eamFloor_.end() && floor->second > x) floor->second = x;
  }
  if (nb != b) {
    b = nb;
    WriteMap(eam);
  }
}

void TQorDatabaseFreeSpaceManager::SetPageUsage(int32_t pageNo, bool used) {
  if (pageNo < 0 || pageNo >= FTotalPageCount)
    throw EQorException(err::FsmPfsAddress, msg::PageCannotBeAddressed, {pageNo, FTotalPageCount});
  TQorPage& pfs = Map(PFSPageNo(pageNo), kPFS, err::FsmPfsPageType);
  if (Bit(pfs, pageNo) == used) {
    if (used) throw EQorException(err::FsmPageAlreadyUsed, msg::PageAlreadyUsed, {pageNo});
    throw EQorException(err::FsmPageAlreadyFree, msg::PageAlreadyFree, {pageNo});
  }
  SetBit(pfs, pageNo, used);
  WriteMap(pfs);
  UpdateExtentCode(pageNo);
}

namespace {
// The first byte from `from` on that is not 0xFF (size when none), eight at a time.
int64_t FirstNotFull(const uint8_t* data, int64_t from, int64_t size) {
  int64_t i = from;
  for (; i < size && i % 8 != 0; ++i)
    if (data[i] != 0xFF) return i;
  for (; i + 8 <= size; i += 8) {
    uint64_t word;
    std::memcpy(&word, data + i, 8);
    if (word != ~uint64_t{0}) break;
  }
  for (; i < size; ++i)
    if (data[i] != 0xFF) return i;
  return size;
}
}  // namespace

bool TQorDatabaseFreeSpaceManager::SearchEAM(int64_t block, int32_t& result) {
  const int32_t eamNo = EAMPageNoOfBlock(block);
  if (eamNo >= FTotalPageCount) return false;
  TQorPage& eam = Map(eamNo, kEAM, err::FsmSearchPageType);
  const uint8_t* data = eam.PageData();
  const int64_t size = LPageManager.PageDataSize();
  // Extents below the floor read full: the scan takes up where the last one found its extent.
  int64_t& eamFloor = eamFloor_.try_emplace(eamNo, 0).first->second;
  for (int64_t i = FirstNotFull(data, eamFloor / 4, size); i < size;
       i = FirstNotFull(data, i + 1, size)) {
    for (int j = i == eamFloor / 4 ? int(eamFloor % 4) : 0; j < 4; ++j) {
      if ((data[i] >> (2 * j + 1)) & 1) continue;
      eamFloor = i * 4 + j;
      const int64_t extent = block * FEAMPage_ExtentsAddressed + i * 4 + j;
      const int64_t first = extent * FPageCountInExtent;
      const int64_t last = std::min<int64_t>(first + FPageCountInExtent, FTotalPageCount) - 1;
      bool found = false;
      for (int64_t k = first / FPFSPage_PagesAddressed;
           first <= last && k <= last / FPFSPage_PagesAddressed; ++k) {
        const int64_t pfsNo = k * FPFSPage_PagesAddressed;
        if (pfsNo >= FTotalPageCount) break;
        TQorPage& pfs = Map(static_cast<int32_t>(pfsNo), kPFS, err::FsmSearchPageType);
        const uint8_t* bits = pfs.PageData();
        // Pages below the floor are in use: their bytes are all ones.
        int64_t& pfsFloor = pfsFloor_.try_emplace(static_cast<int32_t>(pfsNo), pfsNo).first->second;
        const int64_t b = FirstNotFull(bits, (pfsFloor - pfsNo) / 8, size);
        if (b < size) {
          int bit = 0;
          while ((bits[b] >> bit) & 1) ++bit;
          const int64_t n = pfsNo + b * 8 + bit;
          // A map page is always in use: a map that calls one free is damaged, and handing it
          // out would write table data over the maps.
          if (n < FTotalPageCount && IsSystemPage(static_cast<int32_t>(n)))
            throw EQorException(err::FsmPageAlreadyUsed, msg::PageAlreadyUsed,
                                {static_cast<int32_t>(n)});
          if (n < FTotalPageCount) {
            result = static_cast<int32_t>(n);
            found = true;
            pfsFloor = n;
          }
        }
      }
      return found;
    }
  }
  eamFloor = size * 4;
  return false;
}

int32_t TQorDatabaseFreeSpaceManager::Grow() {
  // Only a file without pages lacks maps. A head that counts no page in use (every page freed,
  // or a damaged head) still has maps that say which pages hold something: they are kept.
  const bool fresh = FTotalPageCount == 0;
  const int64_t base = std::max(FTotalPageCount - 1, 0);
  const int64_t lastPFS = fresh ? -1 : base / FPFSPage_PagesAddressed;
  const int64_t lastEAM = fresh ? -1 : base / FEAMPage_PagesAddressed;
  // The header's last page may lag behind the maps when a crash cut an allocation between its
  // map and header writes: pages the maps hold stay held.
  int32_t candidate = FLastUsedPageNo + 1;
  auto held = [&](int32_t n) {
    if (IsSystemPage(n)) return true;
    if (n >= FTotalPageCount) return false;
    return Bit(Map(PFSPageNo(n), kPFS, err::FsmPfsPageType), n);
  };
  while (held(candidate)) ++candidate;
  // A file at the end of what page numbers can count grows no more.
  if (int64_t(candidate) + AddPagesStep() + 2 > INT32_MAX ||
      int64_t(FTotalPageCount) + AddPagesStep() + 2 > INT32_MAX)
    throw EQorException(err::InvalidDatabaseFormat, msg::InvalidDatabaseFormat);
  int32_t step = AddPagesStep();
  if (int64_t(candidate) >= int64_t(FTotalPageCount) + step) step = candidate - FTotalPageCount + 1;
  while (IsSystemPage(FTotalPageCount + step - 1)) ++step;
  const int32_t oldTotal = FTotalPageCount;
  LPageManager.ExtendFile(step);
  FTotalPageCount = LPageManager.DBHeader().TotalPageCount;
  const int64_t newLastPFS = int64_t(FTotalPageCount - 1) / FPFSPage_PagesAddressed;
  const int64_t newLastEAM = int64_t(FTotalPageCount - 1) / FEAMPage_PagesAddressed;
  auto fresh_map = [&](int32_t no, uint16_t type) {
    auto page = std::make_unique<TQorPage>(&LPageManager);
    page->SetPageNo(static_cast<TQorPageNo>(no));
    page->AllocPageBuffer();
    page->PageHeader()->PageType = type;
    page->PageData()[0] = 1;
    WriteMap(*page);
    maps_[no] = std::move(page);
  };
  // Bits of the added pages in maps that already existed may be left from a growth a crash cut
  // short: they are cleared before anything is marked.
  for (int64_t k = std::max<int64_t>(lastPFS, 0); !fresh && k <= std::min(lastPFS, newLastPFS);
       ++k) {
    const int32_t pfsNo = static_cast<int32_t>(k * FPFSPage_PagesAddressed);
    TQorPage& pfs = Map(pfsNo, kPFS, err::FsmPfsPageType);
    bool changed = false;
    const int64_t end = std::min<int64_t>(FTotalPageCount, pfsNo + FPFSPage_PagesAddressed);
    for (int64_t n = std::max<int64_t>(oldTotal, pfsNo + 1); n < end; ++n)
      if (Bit(pfs, static_cast<int32_t>(n))) {
        SetBit(pfs, static_cast<int32_t>(n), false);
        changed = true;
      }
    if (changed) WriteMap(pfs);
  }
  for (int64_t k = lastPFS + 1; k <= newLastPFS; ++k)
    fresh_map(static_cast<int32_t>(k * FPFSPage_PagesAddressed), kPFS);
  // An EAM page never shares its number with a PFS page (it moves one up instead). A file cut
  // back to end on the PFS page that starts a block of both maps lost that block's EAM page
  // after it: it is made anew with the blocks that are new.
  const int64_t firstEAM = !fresh && EAMPageNoOfBlock(lastEAM) >= oldTotal ? lastEAM : lastEAM + 1;
  for (int64_t k = firstEAM; k <= newLastEAM; ++k) fresh_map(EAMPageNoOfBlock(k), kEAM);
  while (IsSystemPage(candidate)) ++candidate;
  FLastUsedPageNo = candidate;
  for (int64_t k = firstEAM; k <= newLastEAM; ++k) SetPageUsage(EAMPageNoOfBlock(k), true);
  for (int64_t k = lastPFS + 1; k <= newLastPFS; ++k)
    UpdateExtentCode(static_cast<int32_t>(k * FPFSPage_PagesAddressed));
  SetPageUsage(candidate, true);
  return candidate;
}

int32_t TQorDatabaseFreeSpaceManager::TakePage() {
  int32_t result = -1;
  bool found = false;
  if (FTotalPageCount > 0) {
    const int64_t lastBlock = int64_t(FTotalPageCount - 1) / FEAMPage_PagesAddressed;
    found = SearchEAM(lastBlock, result);
    for (int64_t b = 0; !found && b < lastBlock; ++b) found = SearchEAM(b, result);
  }
  if (found)
    SetPageUsage(result, true);
  else
    result = Grow();
  FLastUsedPageNo = std::max(FLastUsedPageNo, result);
  return result;
}

int32_t TQorDatabaseFreeSpaceManager::GetPage(int32_t) {
  TOperation op(*this, err::GetPageLocked);
  const int32_t result = TakePage();
  op.Finish();
  return result;
}

void TQorDatabaseFreeSpaceManager::GetPages(int32_t count, std::vector<int32_t>& pages) {
  pages.clear();
  if (count <= 0) return;
  TOperation op(*this, err::GetPageLocked);
  // The maps change in memory only; a failure forgets them (the operation drops its maps), so
  // that the file never marks a page that was not handed out.
  deferWrites_ = true;
  deferred_.clear();
  try {
    pages.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) pages.push_back(TakePage());
    deferWrites_ = false;
    // The maps before the header: a crash between leaves pages marked that the header does not
    // count yet, which the next growth steps over.
    WriteDeferredMaps();
  } catch (...) {
    deferWrites_ = false;
    deferred_.clear();
    pages.clear();
    throw;
  }
  op.Finish();
}

void TQorDatabaseFreeSpaceManager::WriteDeferredMaps() {
  for (int32_t no : deferred_) {
    auto it = maps_.find(no);
    if (it != maps_.end()) LPageManager.WriteMapPage(*it->second);
  }
  deferred_.clear();
}

int32_t TQorDatabaseFreeSpaceManager::FindLastUsed() {
  if (FTotalPageCount <= 0) return -1;
  for (int64_t k = int64_t(FTotalPageCount - 1) / FPFSPage_PagesAddressed; k >= 0; --k) {
    const int32_t pfsNo = static_cast<int32_t>(k * FPFSPage_PagesAddressed);
    TQorPage& pfs = Map(pfsNo, kPFS, err::FsmLastUsedPageType);
    const int64_t top = std::min<int64_t>(FTotalPageCount - 1, pfsNo + FPFSPage_PagesAddressed - 1);
    for (int64_t n = top; n >= pfsNo; --n) {
      // Whole zero bytes are passed at once.
      const int64_t i = n - pfsNo;
      if (i % 8 == 7 && pfs.PageData()[i / 8] == 0) {
        n -= 7;
        continue;
      }
      if (Bit(pfs, static_cast<int32_t>(n)) && !IsSystemPage(static_cast<int32_t>(n)))
        return static_cast<int32_t>(n);
    }
  }
  return -1;
}

void TQorDatabaseFreeSpaceManager::FreePage(int32_t pageNo) {
  TOperation op(*this, err::FreePageLocked);
  SetPageUsage(pageNo, false);
  FLastUsedPageNo = FindLastUsed();
  const int32_t tail = FTotalPageCount - FLastUsedPageNo - 1;
  const int32_t step = DelPagesStep();
  if (tail >= step) {
    // The header is written before the file is cut, so that a crash between leaves a longer
    // file than the header names, never a shorter one.
    auto& h = const_cast<TQorDBHeader&>(LPageManager.DBHeader());
    h.LastUsedPageNo = FLastUsedPageNo;
    LPageManager.TruncateFile((tail / step) * step);
    FTotalPageCount = LPageManager.DBHeader().TotalPageCount;
  }
  op.Finish();
}

void TQorDatabaseFreeSpaceManager::TruncateFreeTail() {
  TOperation op(*this, err::FreePageLocked);
  FLastUsedPageNo = FindLastUsed();
  const int32_t tail = FTotalPageCount - FLastUsedPageNo - 1;
  if (tail > 0) {
    // The header first, as FreePage writes it.
    auto& h = const_cast<TQorDBHeader&>(LPageManager.DBHeader());
    h.LastUsedPageNo = FLastUsedPageNo;
    LPageManager.TruncateFile(tail);
    FTotalPageCount = LPageManager.DBHeader().TotalPageCount;
  }
  op.Finish();
}

}  // namespace qor
