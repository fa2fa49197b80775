#include "engine/core/Pages.h"

#include <algorithm>
#include <cstring>

#include "engine/core/MemoryManager.h"
#include "engine/core/QorErrors.h"
#include "engine/core/QorException.h"
#include "platform/rtl/Check.h"
#include "platform/rtl/Clock.h"

namespace qor {

const char* PageTypeName(TQorPageType type) {
  static const char* const kNames[] = {"Unknown Page",
                                       "Empty Page",
                                       "EAM Page",
                                       "PFS Page",
                                       "FileSystemDirectory Page",
                                       "ActiveSessionList Page",
                                       "TableList Page",
                                       "TableLocks Page",
                                       "TableMetaData Page",
                                       "TableMostUpdated Page",
                                       "TableRecord Page",
                                       "TableBlob Page",
                                       "TableIndex Page"};
  const auto v = static_cast<uint16_t>(type);
  return v < std::size(kNames) ? kNames[v] : kNames[0];
}

// ---- TQorPage --------------------------------------------------------------------------------

TQorPage::TQorPage(TQorPageManager* pageManager) : LPageManager(pageManager) {}

TQorPage::~TQorPage() {
  FreeAndNilPageBuffer();
}

void TQorPage::InitHeader() {
  if (FPageBuffer == nullptr || PageHeaderSize() < sizeof(TQorDiskPageHeader)) return;
  TQorDiskPageHeader& h = *PageHeader();
  std::memcpy(h.Signature, "QORP", 4);
  h.State = 0;
  h.PageType = 0;
  h.NextPageNo = -1;
  h.CRC32 = 0;
  h.CRCType = h.HashType = h.Cipherype = h.MACType = 0;
  h.ObjectID = -1;
  h.RecordIDPageNo = -1;
  h.RecordIDPageItemNo = 0;
}

void TQorPage::ClearPageBuffer() {
  FCheckedLayout = 0;
  if (FPageBuffer) std::memset(FPageBuffer, 0, PageSize());
}

void TQorPage::AllocPageBuffer() {
  FreeAndNilPageBuffer();
  if (uint8_t* pooled = LPageManager->TakePooledBuffer()) {
    std::memset(pooled, 0, PageSize());
    FPageBuffer = pooled;
    FOwnBuffer = false;
    FPooled = true;
  } else {
    FPageBuffer = static_cast<uint8_t*>(EngineMemoryManager().AllocMem(PageSize()));
    FOwnBuffer = true;
  }
  InitHeader();
}

void TQorPage::FreeAndNilPageBuffer() {
  FCheckedLayout = 0;
  if (FPageBuffer && FPooled)
    LPageManager->GivePooledBuffer(FPageBuffer);
  else if (FPageBuffer && FOwnBuffer)
    EngineMemoryManager().FreeAndNillMem(FPageBuffer);
  FPageBuffer = nullptr;
  FPooled = false;
}

void TQorPage::EnlargePageBuffer(int32_t newSize) {
  if (FPageBuffer == nullptr) throw EQorException(err::PageBufferNil, msg::InvalidPageBufferNil);
  if (newSize < PageSize())
    throw EQorException(err::PageBufferShrink, msg::InvalidPageModification);
  FCheckedLayout = 0;
  TQorMemoryManager& mm = EngineMemoryManager();
  if (FOwnBuffer) {
    mm.ReallocMem(FPageBuffer, newSize);
  } else {
    auto* owned = static_cast<uint8_t*>(mm.AllocMem(newSize));
    std::memcpy(owned, FPageBuffer, PageSize());
    if (FPooled) LPageManager->GivePooledBuffer(FPageBuffer);
    FPageBuffer = owned;
    FOwnBuffer = true;
    FPooled = false;
  }
}

void TQorPage::Synchronize() {
  TQorPageManager& m = *LPageManager;
  if (!m.MultiUser() || m.PageHeaderSize() < sizeof(TQorDiskPageHeader) || !FPageBuffer) return;
  const int32_t stored = m.InternalReadPageState(*this);
  if (stored == PageStateReleased || stored == PageHeader()->State) {
    PageHeader()->State = stored;
    return;
  }
  FCheckedLayout = 0;
  if (!m.InternalReadPage(*this))
    throw EQorException(err::PageReadFailed, msg::ErrorReadingPage,
                        {ToInt(FPageNo), int(PageHeader()->PageType)});
}

bool TQorPage::GetTableState(TQorSessionID sessionID, int32_t& tableState) const {
  const int64_t i = int64_t(ToInt(sessionID)) + 2;
  if (i < 0 || i >= int64_t(FTableStates.size())) return false;
  tableState = FTableStates[i].TableState;
  return FTableStates[i].IsTableStateValueAssigned;
}

void TQorPage::SetTableState(TQorSessionID sessionID, int32_t tableState) {
  const int64_t i = int64_t(ToInt(sessionID)) + 2;
  if (i < 0) return;  // no entry below the system session
  if (i >= int64_t(FTableStates.size())) FTableStates.resize(i + 1);
  FTableStates[i] = {tableState, true};
}

// ---- TQorSortedPageList ----------------------------------------------------------------------

TQorSortedPageList::TQorSortedPageList(int32_t size) {
  SetSize(size);
}

int32_t TQorSortedPageList::IndexOf(TQorPageNo key) const {
  const auto it = std::lower_bound(keyItems_.begin(), keyItems_.end(), ToInt(key));
  const auto at = static_cast<int32_t>(it - keyItems_.begin());
  return it != keyItems_.end() && *it == ToInt(key) ? at : -at - 1;
}

TQorPage* TQorSortedPageList::Find(TQorPageNo key) const {
  const int32_t i = IndexOf(key);
  return i >= 0 ? valueItems_[i].Page.get() : nullptr;
}

void TQorSortedPageList::SetSize(int32_t newSize) {
  if (newSize <= 0) {
    std::vector<int32_t>().swap(keyItems_);
    std::vector<TQorPageElement>().swap(valueItems_);
    allocItemCount_ = 0;
    return;
  }
  if (newSize > allocItemCount_) {
    allocBy_ = std::min(allocBy_ * 2, maxAllocBy_);
    allocItemCount_ = std::max(allocItemCount_ + allocBy_, newSize);
    keyItems_.reserve(allocItemCount_);
    valueItems_.reserve(allocItemCount_);
  }
  // The list owns its pages, so its storage shrinks only when it is emptied (size 0).
}

void TQorSortedPageList::Insert(std::unique_ptr<TQorPage> page) {
  const int32_t i = IndexOf(page->FPageNo);
  if (i >= 0)
    throw EQorException(err::PageListDuplicate, msg::PageListDuplicate, {ToInt(page->FPageNo)});
  const int32_t at = -i - 1;
  // The binary searches rely on the numbers staying in order.
  RTL_DCHECK(at == 0 || keyItems_[at - 1] < ToInt(page->FPageNo));
  RTL_DCHECK(at == Count() || ToInt(page->FPageNo) < keyItems_[at]);
  if (Count() + 1 > allocItemCount_) SetSize(Count() + 1);
  keyItems_.insert(keyItems_.begin() + at, ToInt(page->FPageNo));
  valueItems_.insert(valueItems_.begin() + at, TQorPageElement{std::move(page), ++lruCount_});
}

std::unique_ptr<TQorPage> TQorSortedPageList::Delete(TQorPageNo pageNo) {
  if (Count() == 0) throw EQorException(err::PageListDeleteEmpty, msg::SortedPageListDeleteEmpty);
  // A single entry is compared too: removing an unseen page would lose another one.
  const int32_t i = IndexOf(pageNo);
  if (i < 0)
    throw EQorException(err::PageListDeleteMissing, msg::SortedPageListDeleteNotFound,
                        {ToInt(pageNo), Count()});
  std::unique_ptr<TQorPage> page = std::move(valueItems_[i].Page);
  // The storage stays for the next insert; only SetSize gives it back.
  keyItems_.erase(keyItems_.begin() + i);
  valueItems_.erase(valueItems_.begin() + i);
  return page;
}

void TQorSortedPageList::UpdateLRU(TQorPage* page) {
  const int32_t i = IndexOf(page->FPageNo);
  if (i < 0 || valueItems_[i].Page.get() != page)
    throw EQorException(err::PageListLruMissing, msg::PageNotFound);
  valueItems_[i].LRUCount = ++lruCount_;
}

TQorPage* TQorSortedPageList::FirstByLRU() {
  int32_t best = -1;
  for (int32_t i = 0; i < Count(); ++i)
    if (best < 0 || valueItems_[i].LRUCount < valueItems_[best].LRUCount) best = i;
  if (best < 0) return nullptr;
  lruLastFound_ = valueItems_[best].LRUCount;
  return valueItems_[best].Page.get();
}

TQorPage* TQorSortedPageList::NextByLRU() {
  int32_t best = -1;
  for (int32_t i = 0; i < Count(); ++i) {
    const int64_t s = valueItems_[i].LRUCount;
    if (s > lruLastFound_ && (best < 0 || s < valueItems_[best].LRUCount)) best = i;
  }
  if (best < 0) return nullptr;
  lruLastFound_ = valueItems_[best].LRUCount;
  return valueItems_[best].Page.get();
}

void TQorSortedPageList::Clear() {
  keyItems_.clear();
  valueItems_.clear();
}

// ---- TQorPageCache ---------------------------------------------------------------------------

void TQorPageCache::Unlink(TQorPage* page) {
  (page->FOlder ? page->FOlder->FNewer : oldest_) = page->FNewer;
  (page->FNewer ? page->FNewer->FOlder : newest_) = page->FOlder;
  page->FOlder = page->FNewer = nullptr;
}

void TQorPageCache::LinkNewest(TQorPage* page) {
  page->FOlder = newest_;
  page->FNewer = nullptr;
  (newest_ ? newest_->FNewer : oldest_) = page;
  newest_ = page;
}

void TQorPageCache::Rehash(int32_t bits) {
  std::vector<TSlot> old = std::move(slots_);
  slots_ = std::vector<TSlot>(size_t(1) << bits);
  mask_ = slots_.size() - 1;
  shift_ = 32 - bits;
  for (TSlot& slot : old) {
    if (!slot.Page) continue;
    size_t i = Home(slot.No);
    while (slots_[i].Page) i = (i + 1) & mask_;
    slots_[i] = std::move(slot);
  }
}

void TQorPageCache::Reserve(int32_t count) {
  int32_t bits = 4;
  while (bits < 30 && (size_t(1) << bits) < 2 * size_t(std::max(count, 0))) ++bits;
  if ((size_t(1) << bits) > slots_.size()) Rehash(bits);
}

void TQorPageCache::Insert(std::unique_ptr<TQorPage> page) {
  TQorPage* p = page.get();
  const int32_t no = ToInt(p->FPageNo);
  if (2 * (size_t(count_) + 1) > slots_.size()) Reserve(std::max(count_ + 1, 2 * count_));
  size_t i = Home(no);
  for (; slots_[i].Page; i = (i + 1) & mask_)
    if (slots_[i].No == no)
      throw EQorException(err::PageListDuplicate, msg::PageListDuplicate, {no});
  slots_[i].No = no;
  slots_[i].Page = std::move(page);
  ++count_;
  p->FCached = true;
  p->FParentList = nullptr;
  LinkNewest(p);
}

std::unique_ptr<TQorPage> TQorPageCache::Delete(TQorPageNo pageNo) {
  const int32_t no = ToInt(pageNo);
  size_t i = SlotOf(no);
  if (i == kNoSlot)
    throw EQorException(err::PageListDeleteMissing, msg::SortedPageListDeleteNotFound,
                        {no, Count()});
  std::unique_ptr<TQorPage> page = std::move(slots_[i].Page);
  --count_;
  // The entries after the freed slot that would no longer be found past it move back into it
  // (no tombstones: a lookup still ends at the first free slot).
  for (size_t j = (i + 1) & mask_; slots_[j].Page; j = (j + 1) & mask_) {
    const size_t home = Home(slots_[j].No);
    // Whether home lies cyclically in (i, j]: then the entry stays.
    const bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
    if (stays) continue;
    slots_[i] = std::move(slots_[j]);
    i = j;
  }
  Unlink(page.get());
  page->FCached = false;
  return page;
}

void TQorPageCache::Touch(TQorPage* page) {
  RTL_DCHECK(page->FCached && Find(page->FPageNo) == page);
  if (page == newest_) return;
  Unlink(page);
  LinkNewest(page);
}

void TQorPageCache::Clear() {
  for (TSlot& slot : slots_) slot.Page.reset();
  count_ = 0;
  oldest_ = newest_ = nullptr;
}

// ---- TQorPageManager -------------------------------------------------------------------------

TQorPageManager::TQorPageManager()
    : fCacheCapacity_(static_cast<int32_t>(
          std::min<int64_t>(1000, EngineMemoryManager().GetFreeMemorySize() / 65536))),
      fSharedPages_(std::make_unique<TQorPageCache>()) {}

TQorPageManager::~TQorPageManager() = default;

void TQorPageManager::SetPageGeometry(uint16_t pageSize, uint16_t pageHeaderSize) {
  // A page holds at least its header, and a header is none or the whole disk header.
  RTL_DCHECK(pageHeaderSize < pageSize);
  RTL_DCHECK(pageHeaderSize == 0 || pageHeaderSize >= sizeof(TQorDiskPageHeader));
  fPageSize_ = pageSize;
  fPageHeaderSize_ = pageHeaderSize;
  fPageDataSize_ = static_cast<uint16_t>(pageSize - pageHeaderSize);
}

void TQorPageManager::Close() {
  for (const auto& s : fSessions_)
    if (s->DirtyPages.Count() > 0)
      throw EQorException(err::CloseWithUncommittedPages, msg::CannotFreeNonCommitedPages);
  fSessions_.clear();
  fSharedPages_->Clear();
  fOrphans_.clear();
  fSharedInUse_ = 0;
  fSpare_.reset();
  // Its reserve goes too, unless a storage still holds pages of its own (the maps of a file).
  if (fPool_ && fPool_->BuffersInUse() == 0) fPool_.reset();
}

int32_t TQorPageManager::PageCount() {
  return fPageCount_;
}
bool TQorPageManager::IsPageUpToDate(TQorSessionID, TQorPage&) {
  return false;
}
void TQorPageManager::MarkPageUpToDate(TQorSessionID, TQorPage&) {}
int32_t TQorPageManager::InternalReadPageState(TQorPage&) {
  return PageStateReleased;
}

TQorSessionPageInfo* TQorPageManager::SessionOf(TQorSessionID sessionID, bool create) {
  for (const auto& s : fSessions_)
    if (s->SessionID == sessionID) return s.get();
  if (!create) return nullptr;
  fSessions_.push_back(std::make_unique<TQorSessionPageInfo>(sessionID));
  return fSessions_.back().get();
}

const TQorSessionPageInfo* TQorPageManager::FindSession(TQorSessionID sessionID) const {
  for (const auto& s : fSessions_)
    if (s->SessionID == sessionID) return s.get();
  return nullptr;
}

void TQorPageManager::Discard(std::unique_ptr<TQorPage> page) {
  if (!page || page->FUseCount == 0) return;  // freed here
  page->FParentList = nullptr;
  fOrphans_.push_back(std::move(page));
}

std::unique_ptr<TQorPage> TQorPageManager::TakeShared(TQorPageNo pageNo) {
  std::unique_ptr<TQorPage> page = fSharedPages_->Delete(pageNo);
  if (page->FUseCount > 0) --fSharedInUse_;
  RTL_DCHECK(fSharedInUse_ >= 0);
  return page;
}

TQorPagePin TQorPageManager::AddPage(TQorSessionID sessionID, TQorPageType pageType) {
  CheckNotFailed();
  auto page = std::make_unique<TQorPage>(this);
  InternalAddPage(*page);
  if (page->FPageNo == TQorPageNo::None)
    throw EQorException(err::PageNumberMissing, msg::InvalidPageNumber);
  page->FUseCount = 1;
  page->FIsDirty = true;
  page->FReloaded = false;
  if (fPageHeaderSize_ >= sizeof(TQorDiskPageHeader) && page->FPageBuffer) {
    page->PageHeader()->PageType = static_cast<uint16_t>(pageType);
    page->PageHeader()->State = static_cast<int32_t>(rtl::Random(PageStateRandomRange));
  }
  TQorSessionPageInfo* info = SessionOf(sessionID, true);
  page->FParentList = &info->DirtyPages;
  page->FSessionID = sessionID;
  // A copy of a released number that is now reused: stale, never handed out again.
  if (fSharedPages_->Find(page->FPageNo)) Discard(TakeShared(page->FPageNo));
  TQorPage* p = page.get();
  info->DirtyPages.Insert(std::move(page));
  info->AddedPageNumbers.Append(ToInt(p->FPageNo));
  return TQorPagePin(p);
}

void TQorPageManager::InternalAddPages(std::vector<std::unique_ptr<TQorPage>>& pages) {
  for (auto& page : pages) InternalAddPage(*page);
}

std::vector<TQorPagePin> TQorPageManager::AddPages(TQorSessionID sessionID, TQorPageType pageType,
                                                   int32_t count) {
  CheckNotFailed();
  std::vector<std::unique_ptr<TQorPage>> pages;
  pages.reserve(static_cast<size_t>(std::max(count, 0)));
  for (int32_t i = 0; i < count; ++i) pages.push_back(std::make_unique<TQorPage>(this));
  InternalAddPages(pages);
  for (auto& page : pages)
    if (page->FPageNo == TQorPageNo::None)
      throw EQorException(err::PageNumberMissing, msg::InvalidPageNumber);
  TQorSessionPageInfo* info = SessionOf(sessionID, true);
  std::vector<TQorPagePin> pins;
  pins.reserve(pages.size());
  // As AddPage does for each.
  for (auto& page : pages) {
    page->FUseCount = 1;
    page->FIsDirty = true;
    page->FReloaded = false;
    if (fPageHeaderSize_ >= sizeof(TQorDiskPageHeader) && page->FPageBuffer) {
      page->PageHeader()->PageType = static_cast<uint16_t>(pageType);
      page->PageHeader()->State = static_cast<int32_t>(rtl::Random(PageStateRandomRange));
    }
    page->FParentList = &info->DirtyPages;
    page->FSessionID = sessionID;
    if (fSharedPages_->Find(page->FPageNo)) Discard(TakeShared(page->FPageNo));
    TQorPage* p = page.get();
    info->DirtyPages.Insert(std::move(page));
    info->AddedPageNumbers.Append(ToInt(p->FPageNo));
    pins.push_back(TQorPagePin(p));
  }
  return pins;
}

void TQorPageManager::RemovePage(TQorSessionID sessionID, TQorPageNo pageNo) {
  CheckNotFailed();
  TQorSessionPageInfo* info = SessionOf(sessionID, true);
  // Listed once: releasing a number twice would hand it out twice later.
  if (!info->RemovedPageNumbers.IsValueExists(ToInt(pageNo)))
    info->RemovedPageNumbers.Append(ToInt(pageNo));
}

TQorPage* TQorPageManager::GrantPage(TQorSessionID sessionID, TQorPageNo pageNo,
                                     TQorPageType pageType, TQorSynchronize synchronizeAllowed) {
  if (sessionID == TQorSessionID::None)
    throw EQorException(err::SessionIDInvalid, msg::InvalidSessionID);
  CheckNotFailed();
  TQorSessionPageInfo* info = SessionOf(sessionID, true);
  TQorPage* page = info->DirtyPages.Find(pageNo);
  if (page == nullptr) {
    page = fSharedPages_->Find(pageNo);
    if (page != nullptr) {
      if (page->FUseCount > 0 && page->FSessionID != sessionID)
        throw EQorException(err::PageUsedByOtherSession, msg::PageUsedByOtherSession);
      // A held page is never read again under its holder, who reads and changes that buffer.
      if (synchronizeAllowed == TQorSynchronize::Allowed && page->FUseCount == 0 &&
          !IsPageUpToDate(sessionID, *page)) {
        try {
          page->Synchronize();
        } catch (...) {
          // The buffer holds what the failed read left, under the stamp the file now has: kept,
          // the next fetch would take it for the page. Not held and clean (a changed page is on
          // its session's list), it goes; the next fetch reads the file again.
          Recycle(fSharedPages_->Delete(pageNo));
          throw;
        }
        MarkPageUpToDate(sessionID, *page);
      }
    } else {
      // Read before the page joins the cache, so a page that failed to read or to match its
      // type is never handed out later as if it had been read.
      std::unique_ptr<TQorPage> fresh = NewPageForRead();
      fresh->FPageNo = pageNo;
      fresh->FSessionID = sessionID;
      fresh->FCheckedLayout = 0;
      if (!InternalReadPage(*fresh))
        throw EQorException(err::PageReadFailed, msg::ErrorReadingPage,
                            {ToInt(pageNo), int(static_cast<uint16_t>(pageType))});
      if (!fIgnoreCRCErrors_ && fPageHeaderSize_ >= sizeof(TQorDiskPageHeader) &&
          pageType != TQorPageType::ptAny &&
          fresh->PageHeader()->PageType != static_cast<uint16_t>(pageType))
        throw EQorException(
            err::PageTypeMismatch, msg::InvalidPageType,
            {int(static_cast<uint16_t>(pageType)), int(fresh->PageHeader()->PageType)});
      MarkPageUpToDate(sessionID, *fresh);
      page = fresh.get();
      fSharedPages_->Insert(std::move(fresh));
    }
  }
  if (page->FUseCount > 0 && page->FSessionID != sessionID)
    throw EQorException(err::PageUsedByOtherSession, msg::PageUsedByOtherSession);
  page->FSessionID = sessionID;
  if (page->FUseCount++ == 0 && page->FCached) ++fSharedInUse_;
  return page;
}

void TQorPageManager::PutPage(TQorPage* page) {
  // A grant returned twice would free a page another holder still reads.
  RTL_DCHECK(page->FUseCount > 0);
  RTL_DCHECK(page->LPageManager == this);
  --page->FUseCount;
  if (page->FUseCount == 0) page->FReloaded = false;
  if (!page->FCached) {
    // Released or replaced while held: its content is gone from the storage; never written.
    if (page->FParentList == nullptr && page->FUseCount <= 0)
      std::erase_if(fOrphans_, [&](const std::unique_ptr<TQorPage>& p) { return p.get() == page; });
    return;  // or on its session's dirty list
  }
  if (page->FUseCount == 0) {
    --fSharedInUse_;
    RTL_DCHECK(fSharedInUse_ >= 0);
    if (page->FIsDirty) {
      std::unique_ptr<TQorPage> moved = fSharedPages_->Delete(page->FPageNo);
      TQorSessionPageInfo* info = SessionOf(page->FSessionID, true);
      moved->FParentList = &info->DirtyPages;
      info->DirtyPages.Insert(std::move(moved));
      return;
    }
    fSharedPages_->Touch(page);
  }
  if (fSharedPages_->Count() > fCacheCapacity_) Evict();
}

void TQorPageManager::Evict() {
  TQorPageCache& cache = *fSharedPages_;
  // From the least recently used; a page still held stays.
  for (TQorPage* p = cache.Oldest(); p != nullptr && cache.Count() > fCacheCapacity_;) {
    TQorPage* next = TQorPageCache::Newer(p);
    if (p->FUseCount == 0) Recycle(cache.Delete(p->FPageNo));
    p = next;
  }
}

void TQorPageManager::Recycle(std::unique_ptr<TQorPage> page) {
  if (fSpare_) return;  // freed here
  // A lent buffer stays the storage's; an owned or pooled one is kept, its bytes overwritten by
  // the next read.
  if (!page->FOwnBuffer && !page->FPooled) {
    page->FPageBuffer = nullptr;
    page->FOwnBuffer = true;
  }
  // Back to a new page's state.
  page->FPageNo = TQorPageNo::None;
  page->FIsDirty = false;
  page->FUseCount = 0;
  page->FParentList = nullptr;
  page->FSessionID = TQorSessionID::None;
  page->FReloaded = false;
  page->FEncryptionEnabled = true;
  page->FCheckedLayout = 0;
  page->FTableStates.clear();
  fSpare_ = std::move(page);
}

uint8_t* TQorPageManager::TakePooledBuffer() {
  // A limit of the engine's allocator must go on bounding the pages too.
  if (!fUsePool_ || EngineMemoryManager().MaxMemorySize() != 0) return nullptr;
  if (!fPool_ || fPool_->BufferSize() != fPageSize_) {
    if (fPool_ && fPool_->BuffersInUse() > 0) return nullptr;
    fPool_ = std::make_unique<TQorPageBufferPool>(fPageSize_);
  }
  return fPool_->Take();
}

void TQorPageManager::GivePooledBuffer(uint8_t* buffer) {
  RTL_DCHECK(fPool_ && fPool_->Owns(buffer));
  fPool_->Give(buffer);
}

void TQorPageManager::CompactBuffers() {
  if (!fPool_ || !fPool_->WantsCompaction()) return;
  TQorPageBufferPool& pool = *fPool_;
  pool.BeginCompaction();
  // Only pages nobody holds: a holder may keep a pointer into the buffer.
  auto move = [&](TQorPage* p) {
    if (!p->FPooled || p->FUseCount > 0 || !pool.ShouldMove(p->FPageBuffer)) return true;
    uint8_t* to = pool.Take();
    if (to == nullptr) return false;
    std::memcpy(to, p->FPageBuffer, fPageSize_);
    pool.Give(p->FPageBuffer);
    p->FPageBuffer = to;
    return true;
  };
  bool room = true;
  for (TQorPage* p = fSharedPages_->Oldest(); p && room; p = TQorPageCache::Newer(p))
    room = move(p);
  for (const auto& s : fSessions_)
    for (int32_t i = 0; room && i < s->DirtyPages.Count(); ++i) room = move(s->DirtyPages.At(i));
  if (room && fSpare_) move(fSpare_.get());
  pool.EndCompaction();
}

std::unique_ptr<TQorPage> TQorPageManager::NewPageForRead() {
  if (fSpare_) return std::move(fSpare_);
  return std::make_unique<TQorPage>(this);
}

void TQorPageManager::CheckNotFailed() const {
  if (fFailed_) throw EQorException(err::PageManagerFailed, msg::PageManagerFailed);
}

void TQorPageManager::ApplyChanges(TQorSessionID sessionID) {
  CheckNotFailed();
  SessionChangesEnding(sessionID, true);
  ++fCommitCount_;
  TQorPageCache& cache = *fSharedPages_;
  for (TQorPage* p = fSharedInUse_ > 0 ? cache.Oldest() : nullptr; p; p = TQorPageCache::Newer(p))
    if (p->FSessionID == sessionID && p->FUseCount > 0)
      throw EQorException(err::CommitWithPagesHeld, msg::SessionPagesNotReleased);
  TQorSessionPageInfo* info = SessionOf(sessionID, false);
  if (info == nullptr) return;
  TQorIntegerArray& removed = info->RemovedPageNumbers;
  TQorSortedPageList& dirty = info->DirtyPages;
  // Checked before anything reaches the storage, so a refused commit writes nothing.
  for (int32_t i = 0; i < dirty.Count(); ++i) {
    if (!dirty.At(i)->FIsDirty) throw EQorException(err::CommitPageNotDirty, msg::InvalidPage);
    if (dirty.At(i)->FUseCount > 0)
      throw EQorException(err::CommitPageInUse, msg::CannotWriteUsedPage);
  }
  // Step one: the storage. Nothing of the session's state changes here, so a failure leaves
  // every page dirty and every list whole.
  try {
    for (int32_t i = 0; i < dirty.Count(); ++i) {
      TQorPage* page = dirty.At(i);
      // A page released by the same commit is never written.
      if (!removed.IsValueExists(ToInt(page->FPageNo))) InternalWritePage(*page);
    }
    if (dirty.Count() > 0) InternalSync();
    for (int32_t i = 0; i < removed.ItemCount(); ++i)
      InternalRemovePage(static_cast<TQorPageNo>(removed[i]));
  } catch (...) {
    fFailed_ = true;
    throw;
  }
  // Step two: the commit is stored; the lists and the cache follow.
  for (int32_t i = 0; i < removed.ItemCount(); ++i) {
    const auto no = static_cast<TQorPageNo>(removed[i]);
    if (dirty.Find(no)) Discard(dirty.Delete(no));
    // Another session may still hold the cached copy: it is kept until returned, not freed
    // under it.
    if (cache.Find(no)) Discard(TakeShared(no));
  }
  removed.SetSize(0);
  info->AddedPageNumbers.SetSize(0);
  while (dirty.Count() > 0) {
    // From the back: taking the front of the sorted list would move all the rest each time.
    std::unique_ptr<TQorPage> written = dirty.Delete(dirty.At(dirty.Count() - 1)->FPageNo);
    written->FIsDirty = false;
    // A clean copy read by another session is now stale: the cache lists each number once.
    if (cache.Find(written->FPageNo)) Discard(TakeShared(written->FPageNo));
    if (cache.Count() < fCacheCapacity_) {
      cache.Insert(std::move(written));
    } else {
      Recycle(std::move(written));
    }
  }
  CompactBuffers();
}

void TQorPageManager::CancelChanges(TQorSessionID sessionID) {
  // Checked before anything is dropped, so a refused rollback leaves every change in place. A
  // cached page the session holds and changed is refused too: its change is in the buffer it
  // holds, and would join the next commit once put back.
  TQorPageCache& cache = *fSharedPages_;
  for (TQorPage* p = fSharedInUse_ > 0 ? cache.Oldest() : nullptr; p; p = TQorPageCache::Newer(p))
    if (p->FSessionID == sessionID && p->FUseCount > 0 && p->FIsDirty)
      throw EQorException(err::RollbackPageInUse, msg::CannotRemoveUsedPage);
  TQorSessionPageInfo* info = SessionOf(sessionID, false);
  if (info != nullptr) {
    const TQorSortedPageList& dirty = info->DirtyPages;
    for (int32_t i = 0; i < dirty.Count(); ++i) {
      if (!dirty.At(i)->FIsDirty)
        throw EQorException(err::RollbackPageNotDirty, msg::InvalidIndexPage);
      if (dirty.At(i)->FUseCount > 0)
        throw EQorException(err::RollbackPageInUse, msg::CannotRemoveUsedPage);
    }
  }
  SessionChangesEnding(sessionID, false);
  ++fCommitCount_;
  if (info == nullptr) return;
  TQorSortedPageList& dirty = info->DirtyPages;
  // From the back: taking the front of the sorted list would move all the rest each time.
  while (dirty.Count() > 0) dirty.Delete(dirty.At(dirty.Count() - 1)->FPageNo);
  TQorIntegerArray& added = info->AddedPageNumbers;
  for (int32_t i = 0; i < added.ItemCount(); ++i)
    InternalRemovePage(static_cast<TQorPageNo>(added[i]));
  info->RemovedPageNumbers.SetSize(0);
  added.SetSize(0);
  CompactBuffers();
}

}  // namespace qor
