// Pages and the page manager: one cache of page objects shared by every session of a database,
// and one change set per session (pages it modified, allocated or released since its last
// commit). Where pages live is left to four storage operations that the implementations supply.
//
// Page header of the database file (TQorDiskPageHeader), little-endian, packed, 40 bytes; the
// page data follows at offset 40:
//   0  4  Signature     "QORP" (a page the cache prepared) or "QOR1" (formatted empty page)
//   4  4  State         signed: version stamp of the stored content; 2147483647 = released
//   8  2  PageType      unsigned: TQorPageType
//  10  4  NextPageNo    signed: next page of a chain, -1 none
//  14  4  CRC32         unsigned: checksum of the plain data of an enciphered page
//  18  1  CRCType       0
//  19  1  HashType      0
//  20  1  Cipherype     TQorCryptoAlgorithm of an enciphered page, else 0
//  21  1  MACType       0
//  22  4  ObjectID      signed: owning table of a record page, else -1
//  26  6  RecordID      PageNo (signed 32) -1, PageItemNo (unsigned 16) 0
//  32  8  Reserved      zero
// Memory and temporary storages use pages without a header (PageHeaderSize 0).
//
// Thread safety: none. Callers serialise every call on one manager (the database's lock).
// Failures raise EQorException with the native codes named at each operation.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/Arrays.h"
#include "engine/core/PageBufferPool.h"
#include "engine/core/PageTypes.h"
#include "platform/rtl/Check.h"

namespace qor {

#pragma pack(push, 1)
struct TQorDiskPageHeader {
  char Signature[4];
  int32_t State;
  uint16_t PageType;
  int32_t NextPageNo;
  uint32_t CRC32;
  uint8_t CRCType;
  uint8_t HashType;
  uint8_t Cipherype;
  uint8_t MACType;
  int32_t ObjectID;
  int32_t RecordIDPageNo;
  uint16_t RecordIDPageItemNo;
  uint8_t Reserved[8];
};
#pragma pack(pop)
using PQorDiskPageHeader = TQorDiskPageHeader*;

static_assert(sizeof(TQorDiskPageHeader) == 40);
static_assert(offsetof(TQorDiskPageHeader, State) == 4);
static_assert(offsetof(TQorDiskPageHeader, PageType) == 8);
static_assert(offsetof(TQorDiskPageHeader, NextPageNo) == 10);
static_assert(offsetof(TQorDiskPageHeader, CRC32) == 14);
static_assert(offsetof(TQorDiskPageHeader, CRCType) == 18);
static_assert(offsetof(TQorDiskPageHeader, HashType) == 19);
static_assert(offsetof(TQorDiskPageHeader, Cipherype) == 20);
static_assert(offsetof(TQorDiskPageHeader, MACType) == 21);
static_assert(offsetof(TQorDiskPageHeader, ObjectID) == 22);
static_assert(offsetof(TQorDiskPageHeader, RecordIDPageNo) == 26);
static_assert(offsetof(TQorDiskPageHeader, RecordIDPageItemNo) == 30);
static_assert(offsetof(TQorDiskPageHeader, Reserved) == 32);

// Kinds of page. ptAny is never stored: passed to GetPage it accepts any stored type.
enum class TQorPageType : uint16_t {
  ptUnknown = 0,
  ptEmpty = 1,
  ptEAM = 2,
  ptPFS = 3,
  ptFileSystemDirectory = 4,
  ptActiveSessionList = 5,
  ptTableList = 6,
  ptTableLocks = 7,
  ptTableMetaData = 8,
  ptTableMostUpdated = 9,
  ptTableRecord = 10,
  ptTableBlob = 11,
  ptTableIndex = 12,
  ptAny = 255
};
// "Unknown Page", "Empty Page", ... "TableIndex Page"; the first name for a value out of range.
const char* PageTypeName(TQorPageType type);

// Whether GetPage may re-check a cached page against the stored stamp.
enum class TQorSynchronize : bool { No = false, Allowed = true };

// The stamp of a page released to the free space, or whose stamp could not be read.
constexpr int32_t PageStateReleased = 2147483647;
// Stored stamps stay within 0 .. PageStateMax; the stamp after it is 0.
constexpr int32_t PageStateMax = 2147483644;
// New pages start from a random stamp below this.
constexpr int32_t PageStateRandomRange = 1073741823;

class TQorPageManager;
class TQorSortedPageList;
class TQorPageCache;

struct TQorPageTableStateInfo {
  int32_t TableState = 0;
  bool IsTableStateValueAssigned = false;
};

// One cached page. Owned by the list that holds it (the shared cache or one session's dirty
// list), or by the caller while it moves between them. Its state belongs to the manager: a
// session reaches a page through a TQorPagePin, a storage through the setters below.
class TQorPage {
 public:
  explicit TQorPage(TQorPageManager* pageManager);
  ~TQorPage();
  TQorPage(const TQorPage&) = delete;
  TQorPage& operator=(const TQorPage&) = delete;

  TQorPageManager* PageManager() const { return LPageManager; }
  TQorPageNo PageNo() const { return FPageNo; }
  uint8_t* PageBuffer() const { return FPageBuffer; }
  // Whether the buffer is a block of the engine's allocator, freed with the page. A buffer lent
  // by the storage, or taken from the manager's buffer pool, answers false.
  bool OwnBuffer() const { return FOwnBuffer; }
  bool IsDirty() const { return FIsDirty; }
  int32_t UseCount() const { return FUseCount; }
  TQorSessionID SessionID() const { return FSessionID; }
  bool Reloaded() const { return FReloaded; }
  bool EncryptionEnabled() const { return FEncryptionEnabled; }
  void SetEncryptionEnabled(bool v) { FEncryptionEnabled = v; }

  // For storages: the number a new page gets, a buffer lent for the page's life (not freed
  // here), and whether the buffer was just read from the storage.
  void SetPageNo(TQorPageNo n) { FPageNo = n; }
  void LendBuffer(uint8_t* buffer) {
    FreeAndNilPageBuffer();
    FCheckedLayout = 0;
    FPageBuffer = buffer;
    FOwnBuffer = false;
    FPooled = false;
  }
  void SetReloaded(bool v) { FReloaded = v; }
  // The layout a page view last found this content sound for (0: not checked since the content
  // came from the storage or was last changed). Any read, resync or change marked dirty clears
  // it, so a view checks a page once per content rather than at every grant.
  int32_t CheckedLayout() const { return FCheckedLayout; }
  void SetCheckedLayout(int32_t layout) { FCheckedLayout = layout; }

  PQorDiskPageHeader PageHeader() const {
    return reinterpret_cast<PQorDiskPageHeader>(FPageBuffer);
  }
  uint16_t PageHeaderSize() const;
  uint16_t PageSize() const;
  uint8_t* PageData() const { return FPageBuffer + PageHeaderSize(); }
  int32_t PageDataSize() const { return PageSize() - PageHeaderSize(); }

  // The header defaults (only for a manager whose pages have a header).
  void InitHeader();
  void ClearPageBuffer();
  // PageSize zeroed bytes, then the header defaults: from the manager's buffer pool when it has
  // one, else from EngineMemoryManager.
  void AllocPageBuffer();
  void FreeAndNilPageBuffer();
  // Lets a page work beyond the page size for a while: 20038 without a buffer, 20039 below the
  // page size. A lent buffer is replaced by an owned copy.
  void EnlargePageBuffer(int32_t newSize);
  // Re-checks the cached content against the stored stamp (multi-user database files only).
  void Synchronize();
  bool GetTableState(TQorSessionID sessionID, int32_t& tableState) const;
  void SetTableState(TQorSessionID sessionID, int32_t tableState);

 private:
  friend class TQorPageManager;
  friend class TQorPageController;
  friend class TQorSortedPageList;
  friend class TQorPageCache;
  friend class TQorPagePin;

  TQorPageManager* LPageManager;
  TQorPageNo FPageNo = TQorPageNo::None;
  uint8_t* FPageBuffer = nullptr;
  bool FOwnBuffer = true;  // false: lent by the storage, not freed here
  bool FPooled = false;    // from the manager's buffer pool, given back to it
  bool FIsDirty = false;
  int32_t FUseCount = 0;
  TQorSortedPageList* FParentList = nullptr;  // a session's dirty list
  bool FCached = false;                       // held by the shared cache
  TQorPage* FOlder = nullptr;                 // neighbours in the cache's use order
  TQorPage* FNewer = nullptr;
  TQorSessionID FSessionID = TQorSessionID::None;
  bool FReloaded = false;
  bool FEncryptionEnabled = true;
  int32_t FCheckedLayout = 0;
  std::vector<TQorPageTableStateInfo> FTableStates;  // by session number + 2
};

// A page granted to one session, put back to its manager when the pin goes (or at Reset). Moves,
// never copies, so each grant is returned once. A change is recorded by MarkDirty: the page then
// joins the session's commit when it is put back. Not safe from several threads (as the manager).
class TQorPagePin {
 public:
  TQorPagePin() = default;
  TQorPagePin(TQorPagePin&& other) noexcept : page_(std::exchange(other.page_, nullptr)) {}
  TQorPagePin& operator=(TQorPagePin&& other) noexcept {
    if (this != &other) {
      Reset();
      page_ = std::exchange(other.page_, nullptr);
    }
    return *this;
  }
  ~TQorPagePin() { Reset(); }
  TQorPagePin(const TQorPagePin&) = delete;
  TQorPagePin& operator=(const TQorPagePin&) = delete;

  TQorPage* get() const { return page_; }
  TQorPage* operator->() const { return page_; }
  TQorPage& operator*() const { return *page_; }
  explicit operator bool() const { return page_ != nullptr; }
  void MarkDirty() {
    RTL_DCHECK(page_ != nullptr && page_->FUseCount > 0);
    page_->FIsDirty = true;
    page_->FCheckedLayout = 0;
  }
  // Puts the page back now; the pin is then empty.
  void Reset();
  // Empties the pin without putting the page back: the caller returns the grant by PutPage.
  [[nodiscard]] TQorPage* Release() { return std::exchange(page_, nullptr); }

 private:
  friend class TQorPageManager;
  explicit TQorPagePin(TQorPage* page) : page_(page) {}
  TQorPage* page_ = nullptr;
};

// The thin view through which B-tree pages see a page they hold. It reads the page's state and
// records a change; the grant itself stays the manager's business.
class TQorPageController {
 public:
  explicit TQorPageController(TQorPage* page) : LPage(page) {}
  TQorPage* Page() const { return LPage; }
  TQorPageNo PageNo() const { return LPage->FPageNo; }
  uint16_t PageSize() const { return LPage->PageSize(); }
  uint8_t* PageBuffer() const { return LPage->FPageBuffer; }
  bool OwnBuffer() const { return LPage->FOwnBuffer; }
  bool IsDirty() const { return LPage->FIsDirty; }
  void MarkDirty() {
    LPage->FIsDirty = true;
    LPage->FCheckedLayout = 0;
  }
  int32_t UseCount() const { return LPage->FUseCount; }
  TQorPageManager* PageManager() const { return LPage->LPageManager; }
  uint8_t* PageData() const { return LPage->PageData(); }
  int32_t PageDataSize() const { return LPage->PageDataSize(); }
  void EnlargePageBuffer(int32_t newSize) { LPage->EnlargePageBuffer(newSize); }

 protected:
  TQorPage* LPage;  // not owned
};

struct TQorPageElement {
  std::unique_ptr<TQorPage> Page;
  int64_t LRUCount = 0;
};

// Pages sorted by page number, each with a use stamp. Owns the pages it holds.
class TQorSortedPageList {
 public:
  explicit TQorSortedPageList(int32_t size = 0);
  TQorSortedPageList(const TQorSortedPageList&) = delete;
  TQorSortedPageList& operator=(const TQorSortedPageList&) = delete;

  int32_t Count() const { return static_cast<int32_t>(keyItems_.size()); }
  int32_t AllocItemCount() const { return allocItemCount_; }
  TQorPage* Find(TQorPageNo key) const;
  // The page at a place in page-number order.
  TQorPage* At(int32_t i) const { return valueItems_[i].Page.get(); }
  // Stamps the page with the next use stamp and inserts it at its place; the list takes it.
  // A number already listed raises (a list never holds one number twice).
  void Insert(std::unique_ptr<TQorPage> page);
  // Removes the entry and hands the page back: 20165 on an empty list, 20166 when absent.
  std::unique_ptr<TQorPage> Delete(TQorPageNo pageNo);
  // 20167 when absent.
  void UpdateLRU(TQorPage* page);
  TQorPage* FirstByLRU();
  TQorPage* NextByLRU();
  // Frees every page and empties the list (storage kept).
  void Clear();
  // Storage for newSize entries, grown in doubling steps (2000, 6000, 14000, 24000, then by
  // 10000); 0 frees the pages and the storage.
  void SetSize(int32_t newSize);
  int64_t LRUCount() const { return lruCount_; }

 private:
  int32_t IndexOf(TQorPageNo key) const;  // place of key or -(insertion point) - 1
  std::vector<int32_t> keyItems_;
  std::vector<TQorPageElement> valueItems_;
  int32_t allocBy_ = 1000, maxAllocBy_ = 10000, allocItemCount_ = 0;
  int64_t lruCount_ = 0;
  int64_t lruLastFound_ = 0;
};

// The shared cache: pages found by number in a hash table, and kept in the order they were last
// returned (or inserted), so that a miss and an eviction cost the same however many pages are
// cached. Owns the pages it holds. The table is open addressing over one array of slots (the
// number beside its page), so that a lookup reads one or two neighbouring slots rather than a
// chain of separately allocated entries, and a page taken in or out allocates nothing.
class TQorPageCache {
 public:
  TQorPageCache() = default;
  ~TQorPageCache() { Clear(); }
  TQorPageCache(const TQorPageCache&) = delete;
  TQorPageCache& operator=(const TQorPageCache&) = delete;

  int32_t Count() const { return count_; }
  TQorPage* Find(TQorPageNo key) const {
    const size_t i = SlotOf(ToInt(key));
    return i != kNoSlot ? slots_[i].Page.get() : nullptr;
  }
  // The page joins as the most recently used; the cache takes it. A number already cached
  // raises 40110 (the cache never holds one number twice).
  void Insert(std::unique_ptr<TQorPage> page);
  // Removes the entry and hands the page back: 20166 when absent.
  std::unique_ptr<TQorPage> Delete(TQorPageNo pageNo);
  // Makes a cached page the most recently used.
  void Touch(TQorPage* page);
  // The least recently used page, and the one used next after a page (null at the end).
  TQorPage* Oldest() const { return oldest_; }
  static TQorPage* Newer(const TQorPage* page) { return page->FNewer; }
  // Frees every page.
  void Clear();
  // Room for this many pages without growing the table.
  void Reserve(int32_t count);

 private:
  struct TSlot {
    int32_t No = 0;
    std::unique_ptr<TQorPage> Page;  // null: a free slot
  };
  // Page numbers are mostly consecutive: a multiplicative hash spreads them over the table.
  size_t Home(int32_t no) const { return size_t((uint32_t(no) * 0x9E3779B1u) >> shift_) & mask_; }
  // The slot holding page `no`, kNoSlot where none does.
  static constexpr size_t kNoSlot = SIZE_MAX;
  size_t SlotOf(int32_t no) const {
    if (slots_.empty()) return kNoSlot;
    for (size_t i = Home(no);; i = (i + 1) & mask_) {
      if (!slots_[i].Page) return kNoSlot;
      if (slots_[i].No == no) return i;
    }
  }
  // A table of 2^bits slots holding the pages again.
  void Rehash(int32_t bits);
  void Unlink(TQorPage* page);
  void LinkNewest(TQorPage* page);
  // At most half full: a miss ends at a free slot after a step or two.
  std::vector<TSlot> slots_;
  size_t mask_ = 0;
  int32_t shift_ = 32;
  int32_t count_ = 0;
  TQorPage* oldest_ = nullptr;
  TQorPage* newest_ = nullptr;
};

struct TQorSessionPageInfo {
  explicit TQorSessionPageInfo(TQorSessionID id) : SessionID(id) {}
  TQorSessionID SessionID;
  TQorSortedPageList DirtyPages;
  TQorIntegerArray AddedPageNumbers{0, TQorAllocStep{10}, TQorMaxAllocStep{100}};
  TQorIntegerArray RemovedPageNumbers{0, TQorAllocStep{10}, TQorMaxAllocStep{100}};
};

class TQorPageManager {
 public:
  TQorPageManager();
  // Frees every page, dirty ones included (Close reports uncommitted pages; a destructor
  // cannot).
  virtual ~TQorPageManager();
  TQorPageManager(const TQorPageManager&) = delete;
  TQorPageManager& operator=(const TQorPageManager&) = delete;

  // 20097 "Cannot free non-commited pages" while any session has dirty pages; otherwise frees
  // the sessions and the cached pages. The owner calls it before destroying the manager.
  void Close();

  uint16_t PageSize() const { return fPageSize_; }
  uint16_t PageHeaderSize() const { return fPageHeaderSize_; }
  uint16_t PageDataSize() const { return fPageDataSize_; }
  int32_t CacheCapacity() const { return fCacheCapacity_; }
  bool MultiUser() const { return fMultiUser_; }
  void SetMultiUser(bool v) { fMultiUser_ = v; }
  bool IgnoreCRCErrors() const { return fIgnoreCRCErrors_; }
  void SetIgnoreCRCErrors(bool v) { fIgnoreCRCErrors_ = v; }

  virtual int32_t PageCount();
  // The page count as this manager last knew it, without asking the storage again (it may be
  // behind another program's growth): a first bound, to be checked with PageCount() once passed.
  virtual int32_t KnownPageCount() { return PageCount(); }
  virtual bool IsPageUpToDate(TQorSessionID sessionID, TQorPage& page);
  // Whether the stored page read is one given back to the free space (its content belongs to no
  // structure any more, and the page may be handed out again); false where the storage keeps no
  // such mark.
  virtual bool IsReleasedPage(const TQorPage& /*page*/) const { return false; }
  virtual void MarkPageUpToDate(TQorSessionID sessionID, TQorPage& page);

  // A new page in use by the session, already dirty. 20064 when the storage gave no number.
  TQorPagePin AddPage(TQorSessionID sessionID, TQorPageType pageType);
  // count new pages as AddPage gives them, numbered by one call of the storage (a value that
  // fills many pages takes them at once).
  std::vector<TQorPagePin> AddPages(TQorSessionID sessionID, TQorPageType pageType, int32_t count);
  // Marks a page to be released at commit (once, however often it is asked).
  virtual void RemovePage(TQorSessionID sessionID, TQorPageNo pageNo);
  // The page, in use by the session until the pin goes. 20186 for session -1; 20299 when the
  // storage cannot read it; 20153 for a stored type other than the one asked (unless ptAny or
  // IgnoreCRCErrors); 20090 when another session holds it. A page that failed to read is not
  // kept. A page already held (by this session) is handed out as it is, never read again.
  TQorPagePin GetPage(TQorSessionID sessionID, TQorPageNo pageNo, TQorPageType pageType,
                      TQorSynchronize synchronizeAllowed) {
    return TQorPagePin(GrantPage(sessionID, pageNo, pageType, synchronizeAllowed));
  }
  // Returns one grant given up by TQorPagePin::Release; a changed page was marked dirty first.
  void PutPage(TQorPage* page);
  // Commit: 20152 when the session still holds a shared page, 20085/20086 for a bad dirty page.
  // Two steps: every dirty page is written and the storage synced, and only then are released
  // numbers given back and the session's lists forgotten. When the storage raises on the way,
  // the session keeps its dirty pages and lists (CancelChanges still gives back what it added)
  // and the manager turns Failed.
  virtual void ApplyChanges(TQorSessionID sessionID);
  // Rollback: 20087/20088 for a bad dirty page, 20088 too while the session holds a cached page
  // it changed; a refused rollback drops nothing. Allowed in the failed state too.
  void CancelChanges(TQorSessionID sessionID);
  // After a storage failure in a commit the stored pages may be half written: AddPage,
  // RemovePage, GetPage and ApplyChanges raise 40112 (kind IO) until the database is closed and
  // a new manager opened over it.
  bool Failed() const { return fFailed_; }
  // Grows with every commit and rollback of any session: what a session reads of a clean page
  // can have changed only when it moved (a copy taken at one value still stands at the same).
  uint64_t CommitCount() const { return fCommitCount_; }

  // Inspection for checks and tests.
  const TQorPageCache& SharedPages() const { return *fSharedPages_; }
  // Null until a pooled buffer was first asked for.
  const TQorPageBufferPool* BufferPool() const { return fPool_.get(); }
  const TQorSessionPageInfo* FindSession(TQorSessionID sessionID) const;

 protected:
  // The storage: give the page a number and a buffer; release a number; fill a page's buffer
  // (false when it cannot be read); store a page's buffer.
  virtual void InternalAddPage(TQorPage& page) = 0;
  // Numbers and buffers for several pages, all or none; by default one InternalAddPage each.
  virtual void InternalAddPages(std::vector<std::unique_ptr<TQorPage>>& pages);
  virtual void InternalRemovePage(TQorPageNo pageNo) = 0;
  virtual bool InternalReadPage(TQorPage& page) = 0;
  virtual void InternalWritePage(TQorPage& page) = 0;
  // Makes the pages written so far durable; called once per commit after its writes.
  virtual void InternalSync() {}
  // Called first when a session's changes are applied (commit true) or cancelled: a storage
  // that numbered pages ahead for the session gives back those still unused (commit), or
  // forgets them (a cancel gives back every page the session added). Must not raise on cancel.
  virtual void SessionChangesEnding(TQorSessionID /*sessionID*/, bool /*commit*/) {}
  // The stored stamp of a page, read past the cache; PageStateReleased when it cannot be read.
  virtual int32_t InternalReadPageState(TQorPage& page);
  // GetPage's work: the page with one more grant to the session.
  virtual TQorPage* GrantPage(TQorSessionID sessionID, TQorPageNo pageNo, TQorPageType pageType,
                              TQorSynchronize synchronizeAllowed);

  void SetPageGeometry(uint16_t pageSize, uint16_t pageHeaderSize);
  void SetCacheCapacity(int32_t capacity) { fCacheCapacity_ = capacity; }
  // Page buffers from then on come from a pool of mapped slabs (TQorPageBufferPool) rather than
  // one allocation each, unless the engine's allocator has a memory limit (which the pool would
  // pass by). For a storage whose commits hold many pages at once.
  void UsePageBufferPool() { fUsePool_ = true; }
  int32_t fPageCount_ = 0;

 private:
  friend class TQorPage;
  TQorSessionPageInfo* SessionOf(TQorSessionID sessionID, bool create);
  // 40112 once the storage failed.
  void CheckNotFailed() const;
  // Frees a page no list holds, or keeps it until its holder returns it.
  void Discard(std::unique_ptr<TQorPage> page);
  // Takes a page out of the shared cache, keeping the count of held cached pages.
  std::unique_ptr<TQorPage> TakeShared(TQorPageNo pageNo);
  void Evict();
  // A buffer of the pool, or null (no pool, a limit set, or no memory to map).
  uint8_t* TakePooledBuffer();
  void GivePooledBuffer(uint8_t* buffer);
  // Moves the buffers of unheld pages out of the pool's half-empty slabs once its idle memory
  // passed its budget, so that those slabs go back to the system.
  void CompactBuffers();
  // Keeps one evicted page with its buffer for the next read, so that a cache that runs full
  // does not free and allocate a page per miss.
  void Recycle(std::unique_ptr<TQorPage> page);
  std::unique_ptr<TQorPage> NewPageForRead();

  int32_t fCacheCapacity_;
  // Before every holder of pages: it goes after them, when each has given its buffer back.
  std::unique_ptr<TQorPageBufferPool> fPool_;
  bool fUsePool_ = false;
  std::unique_ptr<TQorPageCache> fSharedPages_;
  std::vector<std::unique_ptr<TQorSessionPageInfo>> fSessions_;
  // Pages taken out of the cache while a session still held them (released or replaced by a
  // commit): freed when returned, never written.
  std::vector<std::unique_ptr<TQorPage>> fOrphans_;
  // Cached pages whose use count is above 0: a commit scans the cache for its session's held
  // pages only when there are any.
  int32_t fSharedInUse_ = 0;
  std::unique_ptr<TQorPage> fSpare_;
  uint16_t fPageSize_ = 4096, fPageHeaderSize_ = 0, fPageDataSize_ = 4096;
  bool fMultiUser_ = false;
  bool fIgnoreCRCErrors_ = false;
  bool fFailed_ = false;
  uint64_t fCommitCount_ = 0;
};

// Every page view reads these: inline, so that a page access does not cost a call.
inline uint16_t TQorPage::PageHeaderSize() const {
  return LPageManager->PageHeaderSize();
}
inline uint16_t TQorPage::PageSize() const {
  return LPageManager->PageSize();
}
inline void TQorPagePin::Reset() {
  if (TQorPage* page = std::exchange(page_, nullptr)) page->LPageManager->PutPage(page);
}

}  // namespace qor
