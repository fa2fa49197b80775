// The page manager of a database file: the head of the file, its pages, their encipherment and
// states, the free-space maps, and commits that a crash cannot leave half done.
//
// Layout of the file, little-endian, packed; H is where the header signature was found (0 for
// an ordinary file) and every offset below is relative to it:
//   H + 0    76  TQorDBHeader
//     0 16 Signature "QOR0VELTDATABASE"   16 2 HeaderSize 76      18 8 Version (double) 7.8
//    26  2 PageSize                       28 2 PageCountInExtent  30 4 TotalPageCount
//    34  4 LastUsedPageNo (-1 none)       38 4 State (+1 a commit) 42 1 WriteChangesState 1/2
//    43  1 Encrypted 0xFF/0               44 32 Reserved
//   H + 76  280  TQorCryptoHeader
//     0  2 CryptoHeaderSize 280  2 1 CryptoAlgorithm  3 1 CryptoMode 0
//     4 256 ControlBlock (enciphered random bytes)  260 4 ControlBlockCRC (of the plain block)
//   264 16 Reserved
//   H + 356  20  TQorLockedBytes: 0 2 LockedByteSize 20, 2 FSMByte, 3 TablesByte, 4 DBHeaderByte,
//                5 the tables byte's waiting mark (locked only, its contents unused)
//   H + 376   4  last object identifier (Int32); its first byte is its lock byte
//   H + 380 + N * PageSize: page N (40-byte header, see engine/core/Pages.h)
// Map pages (engine/storage/FreeSpaceManager.h): PFS page k at k * P, EAM page k at k * E (or
// k * E + 1 when that is a PFS page), P = (PageSize - 40) * 8, E = (PageSize - 40) * 4 * extent.
//
// Rollback journal: a commit that changes pages first copies, beside the file under the name
// JournalName(), the bytes it is about to overwrite (the head, every changed page that existed
// before, the pages it releases and their maps, map pages a shrink cuts off) and the file's
// length, syncs it and its folder entry, and only then writes in place; the file is synced
// before the journal goes. Journal layout: a 40-byte header ("QORJRNL1", H (8), length before
// the commit (8), page size (4), the head's State before the commit (4), a salt (4), CRC-32 of
// the 36 bytes before it), then records (file offset (8), length (4), CRC-32 over salt, offset,
// length and bytes (4), the bytes). A journal is hot when its header checks and the head still
// carries the State it names: a commit never finished. It is played back (records newest first,
// then the length) by the next manager that opens, commits, allocates or reads a page while
// holding the header lock; a journal whose header does not check was never begun and goes. A
// manager opened read-only cannot play one back: it refuses to open, or to read a page, with
// 41003 while a hot journal lies beside the file, and leaves both files as they are. A journal
// whose H, page size or image of the head's fixed part (signature, version, geometry, crypto
// header) differs from the file's readable head was made for another database: never played.
// A journal with no record that checks was never followed by a write in place: it goes. One
// whose first record is not an image of the head, or whose records lie before the head or past
// the length it names, was not written by a commit: refused with 41002, both files left as they
// are. A rollback never makes the file longer than both its length then and the length the
// head's image counts pages for (past them lie no pages of that head).
// A program no other can write beside (NoOtherWriters) keeps its journal file open between
// commits instead of removing it: the next commit writes it again in place, under a salt of its
// own, and a finished commit clears its header (not synced: the head's State already tells it
// finished). Another opener leaves a journal that is not hot and held open; the holder removes
// it when it closes the file or shares it again.
//
// Thread safety: none; the database object serialises its callers. Errors: EQorException with
// the native codes of DiskErrors.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/core/Cipher.h"
#include "engine/core/Pages.h"
#include "engine/storage/DatabaseFile.h"
#include "platform/rtl/Clock.h"

namespace qor {

#pragma pack(push, 1)
struct TQorDBHeader {
  char Signature[16];
  int16_t HeaderSize;
  double Version;
  uint16_t PageSize;
  uint16_t PageCountInExtent;
  int32_t TotalPageCount;
  int32_t LastUsedPageNo;
  int32_t State;
  uint8_t WriteChangesState;
  uint8_t Encrypted;
  uint8_t Reserved[32];
};
struct TQorCryptoHeader {
  int16_t CryptoHeaderSize;
  uint8_t CryptoAlgorithm;
  uint8_t CryptoMode;
  uint8_t ControlBlock[256];
  uint32_t ControlBlockCRC;
  uint8_t Reserverd[16];
};
struct TQorLockedBytes {
  int16_t LockedByteSize;
  uint8_t FSMByte;
  uint8_t TablesByte;
  uint8_t DBHeaderByte;
  uint8_t Reserved[15];
};
#pragma pack(pop)
static_assert(sizeof(TQorDBHeader) == 76);
static_assert(sizeof(TQorCryptoHeader) == 280);
static_assert(sizeof(TQorLockedBytes) == 20);

// Enciphers or deciphers a buffer in place with the algorithm keyed by the password; false when
// the algorithm is unknown (above 7) or the cipher raised.
bool EncipherBufferByAlgorithm(uint8_t cryptoAlgorithm, uint8_t* buffer, int32_t size,
                               const std::string& password);
bool DecipherBufferByAlgorithm(uint8_t cryptoAlgorithm, uint8_t* buffer, int32_t size,
                               const std::string& password);

// Per session, the tables it holds locked and the table state it loaded them at, so that a
// cached page stamped at that state is trusted without a look at the file.
struct TQorDTPCTableInfo {
  int32_t TableID = 0;
  int32_t TableSLockCount = 0;
  int32_t TableRWLockCount = 0;
  bool IsMostUpdatedLoaded = false;
  int32_t TableState = -1;
};
struct TQorDTPCSessionInfo {
  std::vector<TQorDTPCTableInfo> FTableInfo;
  std::vector<int32_t> FWorkTableIDs;
};
class TQorDiskTablePagesCacheManager {
 public:
  void TableIsSLocked(TQorSessionID s, int32_t tableID);
  void TableIsSUnlocked(TQorSessionID s, int32_t tableID);
  void TableIsRWLocked(TQorSessionID s, int32_t tableID);
  void TableIsRWUnlocked(TQorSessionID s, int32_t tableID);
  bool GetIsMostUpdatedLoaded(TQorSessionID s, int32_t tableID);
  void SetIsMostUpdatedLoaded(TQorSessionID s, int32_t tableID, int32_t tableState);
  void BeginWorkWithTable(TQorSessionID s, int32_t tableID);
  void EndWorkWithTable(TQorSessionID s, int32_t tableID);
  bool GetWorkTableState(TQorSessionID s, int32_t& workTableState);
  // The same, with the table it is the state of.
  bool GetWorkTable(TQorSessionID s, int32_t& tableID, int32_t& workTableState);
  // Whether the session holds a shared or read-write lock on the table (what it loaded then is
  // trusted until the last of them goes).
  bool IsTableLockPeriod(TQorSessionID s, int32_t tableID);
  // The session went: what it held and loaded is no part of the next session of its number.
  void ForgetSession(TQorSessionID s) { Session(s) = {}; }
  // The table was dropped: no session holds or loaded it any more (table ids are not given
  // again, so its entries would otherwise stay for as long as the file is open).
  void ForgetTable(int32_t tableID);

 private:
  TQorDTPCSessionInfo& Session(TQorSessionID s);
  TQorDTPCTableInfo& Table(TQorSessionID s, int32_t tableID);
  std::vector<TQorDTPCSessionInfo> FSessionInfo;  // by SessionID + 2
};

class TQorDatabaseFreeSpaceManager;
class TQorRollbackJournal;

class TQorDiskPageManager : public TQorPageManager {
 public:
  // The file system is not owned (SystemFileSystem() for real files).
  explicit TQorDiskPageManager(files::IFileSystem& fileSystem = files::SystemFileSystem());
  ~TQorDiskPageManager() override;

  static std::string JournalName(const std::string& databaseFileName) {
    return databaseFileName + "-journal";
  }

  // Database level. CreateAndOpenDatabase replaces an existing file (and its journal). A page
  // size below 50 (the page header and an internal file's header) is refused with 20237, on
  // creation and in a file's head.
  void CreateAndOpenDatabase(const std::string& databaseFileName, const TQorPassword& password,
                             uint16_t pageSize, uint16_t extentPageCount);
  void OpenDatabase(const std::string& databaseFileName, const TQorPassword& password,
                    bool& readOnly, bool& repairNeeded, bool exclusive, bool& multiUser);
  // Closes the file; a failing close is swallowed. Cached pages stay until Close(). The password
  // is overwritten and dropped with the page ciphers, as it is when an open or create fails.
  void CloseDatabase();
  // Deletes a closed database's file and its journal (30362 when it is in use).
  static void DeleteDatabase(files::IFileSystem& fileSystem, const std::string& databaseFileName);
  // Cuts the pages past the last one in use off the file, by the maps as the file has them now
  // (read under the header lock; 20232 when it stays locked).
  void TruncateDatabase();
  int32_t GetNextObjectID(int32_t tryCount, int32_t delayMS);
  void InitObjectID(int32_t tryCount, int32_t delayMS);

  // Head records.
  void ReadDBHeader();
  void WriteDBHeader();
  void ReadCryptoHeader();
  void WriteCryptoHeader();
  void ReadLockedBytes();
  void WriteLockedBytes();

  // Byte locks of the head: one attempt each. LockDBHeader nests.
  bool LockDBHeader();
  void UnlockDBHeader();
  bool LockTables();
  void UnlockTables();
  // The tables byte's waiting mark (the first reserved byte after the header lock byte): held by
  // one program that waits for the tables byte, so that a program letting the byte go does not
  // take it again before that one had its turn. Programs that know nothing of it ignore it; a
  // file whose locked-bytes area is too short for it has none (Lock answers false, IsLocked
  // false).
  bool LockTablesWaitMark();
  void UnlockTablesWaitMark();
  bool IsTablesWaitMarkLocked();
  bool LockFreeSpaceManager();
  void UnlockFreeSpaceManager();
  bool LockLastObjectID();
  void UnlockLastObjectID();

  // Waits for a lock as RepeatUntilSuccess (4500 x 20 ms) does, raising `lockedCode` when it
  // stays held; a lock call that fails for another reason than a holder raises at once.
  template <class F>
  void WaitForLock(F&& lockOnce, TQorError lockedCode);

  uint64_t GetPagePosition(int32_t pageNo) const;  // 10471 for -1
  // Calls the operation up to tryCount times, sleeping delayMS after each failure.
  template <class F>
  static bool RepeatUntilSuccess(int32_t tryCount, int32_t delayMS, F&& operation);

  // Pages past the cache.
  int32_t InternalReadPageStateNo(int32_t pageNo);
  void InternalWritePageState(int32_t pageNo, int32_t pageState);
  void ReadPageRegion(void* buffer, int32_t pageNo, uint16_t offset, uint16_t count);
  void WritePageRegion(const void* buffer, int32_t pageNo, uint16_t offset, uint16_t count);
  bool LockPageByte(int32_t pageNo, uint16_t offset);
  bool UnlockPageByte(int32_t pageNo, uint16_t offset);
  bool IsPageByteLocked(int32_t pageNo, uint16_t offset);
  bool IsPageRegionLocked(int32_t pageNo, uint16_t offset, uint16_t count);
  // A zeroed page with header "QOR1", type 1, state 0, next -1, object -1.
  void WriteEmptyPage(int32_t pageNo);
  static void CheckPageType(uint16_t found, uint16_t expected, TQorError nativeErrorCode);
  static const char* GetPageTypeName(uint16_t pageType);  // 30382 above 12

  // The page cache's slots.
  int32_t PageCount() override;
  // The header's count as last read (no header lock); read under the lock while none is known.
  int32_t KnownPageCount() override {
    return FDBHeader.TotalPageCount > 0 ? FDBHeader.TotalPageCount : PageCount();
  }
  bool IsPageUpToDate(TQorSessionID sessionID, TQorPage& page) override;
  // The released stamp, in files of 2.99 on (earlier ones kept no such mark) and unless header
  // errors are suppressed.
  bool IsReleasedPage(const TQorPage& page) const override;
  void MarkPageUpToDate(TQorSessionID sessionID, TQorPage& page) override;
  void RemovePage(TQorSessionID sessionID, TQorPageNo pageNo) override;
  void ApplyChanges(TQorSessionID sessionID) override;

  // Rolls back a journal left by a commit that never finished, when this manager can take the
  // header lock. True when it played one back.
  bool RecoverJournal();

  const TQorDBHeader& DBHeader() const { return FDBHeader; }
  // The header's counts by value (the packed header's fields are not aligned for references).
  int32_t TotalPageCount() const { return FDBHeader.TotalPageCount; }
  // The count that bounds a page number taken from stored data: the count as last read for a
  // page below it, else the count read again (another program may have grown the file since).
  int32_t PageCountCovering(int32_t pageNo) {
    const int32_t known = TotalPageCount();
    return pageNo > 0 && pageNo < known ? known : PageCount();
  }
  int32_t LastUsedPageNo() const { return FDBHeader.LastUsedPageNo; }
  int32_t HeadState() const { return FDBHeader.State; }
  const TQorCryptoHeader& CryptoHeader() const { return FCryptoHeader; }
  const TQorLockedBytes& LockedBytes() const { return FLockedBytes; }
  // The password of the open file; empty once it is closed.
  const TQorPassword& Password() const { return FPassword; }
  bool Encrypted() const { return FDBHeader.Encrypted != 0; }
  bool IsOpened() const { return FDatabaseFile->IsOpened(); }
  uint64_t OffsetToFirstPage() const { return FOffsetToFirstPage; }
  uint64_t OffsetToLockedBytes() const { return FOffsetToLockedBytes; }
  uint64_t OffsetToDBHeader() const { return FOffsetToDBHeader; }
  bool Exclusive() const { return FExclusive; }
  // Set while this program is the file's only possible writer though it shares the file (a
  // single-user connection holds every session byte, so no other program can connect to
  // write): no journal can then be left beside the file by another, and page reads stop
  // looking for one. Setting it looks once more first (a writer may have died since the open).
  void SetSoleWriter(bool sole);
  // Opened exclusively, or the sole writer: no other program writes the file meanwhile.
  bool NoOtherWriters() const { return FExclusive || FSoleWriter; }
  // Whether a commit failed part way (the manager then serves nothing until reopened).
  bool DiskFailed() const { return diskFailed_ || Failed(); }
  TQorDatabaseFile& DatabaseFile() { return *FDatabaseFile; }
  TQorDatabaseFreeSpaceManager* FreeSpaceManager() { return FDatabaseFreeSpaceManager.get(); }
  TQorDiskTablePagesCacheManager& TablePagesCacheManager() { return FTablePagesCacheManager; }
  // The table was dropped: what the sessions hold of it and its stamp go.
  void ForgetTable(int32_t tableID);
  bool SuppressDBHeaderErrors() const;
  void SetSuppressDBHeaderErrors(bool v);

  // The file length the head's TotalPageCount implies.
  uint64_t FileLengthFor(int32_t totalPageCount) const {
    return FOffsetToFirstPage + uint64_t(uint32_t(totalPageCount)) * PageSize();
  }
  // Size changes of the file (Part of the free-space manager's work).
  void ExtendFile(int32_t pageCount);
  void TruncateFile(int32_t pageCount);

  // A new page as AddPage gives it. A session that keeps asking gets its pages numbered in runs
  // under one header lock (1, 2, 4, ... up to 64 pages a run); the pages of a run not yet
  // handed out are given back when the session's changes are applied, and go with the
  // session's other new pages when they are cancelled. Until then the file's maps count them
  // in use, as pages added by any uncommitted change are.
  TQorPagePin AddPageFromRun(TQorSessionID sessionID, TQorPageType pageType);

  // Pages read from the file since it was opened, map pages included.
  int64_t PageReads() const { return pageReads_; }

  // Whether the session's changed pages or the cache hold the page.
  bool IsPageCached(TQorSessionID sessionID, int32_t pageNo) const;
  // Reads the pages [first, first + count) as the file holds them, with one call: their headers
  // to headers (count * PageHeaderSize bytes) and the first sizes[i] bytes of page i's data to
  // data[i] (the rest of it is read and dropped), each deciphered and checked as a page read is
  // (the whole data of an enciphered page is needed for that: sizes are then PageDataSize). For
  // pages IsPageCached answers no for, which nothing newer than the file can stand for; the
  // cache is left as it is. False when the file does not hold them all.
  bool ReadPageDataRun(int32_t first, int32_t count, uint8_t* headers, uint8_t* const* data,
                       const int32_t* sizes);

  // For the free-space manager: map pages outside the cache.
  bool ReadMapPage(TQorPage& page) { return InternalReadPage(page); }
  void WriteMapPage(TQorPage& page) { InternalWritePage(page); }
  bool IsSystemPageNo(int32_t pageNo) const;

 protected:
  void InternalAddPage(TQorPage& page) override;
  void InternalAddPages(std::vector<std::unique_ptr<TQorPage>>& pages) override;
  void InternalRemovePage(TQorPageNo pageNo) override;
  bool InternalReadPage(TQorPage& page) override;
  void InternalWritePage(TQorPage& page) override;
  // Writes the run of pages the commit has gathered.
  void InternalSync() override { FlushRun(); }
  void SessionChangesEnding(TQorSessionID sessionID, bool commit) override;
  int32_t InternalReadPageState(TQorPage& page) override;
  TQorPage* GrantPage(TQorSessionID sessionID, TQorPageNo pageNo, TQorPageType pageType,
                      TQorSynchronize synchronizeAllowed) override;

 private:
  friend class TQorRollbackJournal;
  void CheckOpen(TQorError closedCode) const;
  void SetGeometryFromHeader();
  void ValidateHead(uint64_t fileSize);
  void JournalCommit(const TQorSessionPageInfo& info);
  void CheckHotJournalBeforeRead();
  // Closes and removes the journal kept between commits, if any; a failure is swallowed (a
  // cleared journal left behind is removed by the next opener).
  void DropKeptJournal();
  // 40112 once a commit failed part way: the journal on disk will undo what the cache holds.
  void CheckNotDiskFailed() const;
  // Writes the pages gathered since the last run began, if any.
  void FlushRun();
  // Enciphers or deciphers a page's data in place with the algorithm keyed by FPassword, through
  // the ciphers kept for it; false as EncipherBufferByAlgorithm answers.
  bool CodePage(uint8_t algorithm, uint8_t* buffer, int32_t size, bool encode);
  // The stamp a page read for the table at this state carries: one number per table and state
  // met, never that of another table, so that a page read for one table is not trusted for
  // another that is at the same state (states are counters of each table).
  int32_t StampFor(int32_t tableID, int32_t tableState);

  files::IFileSystem& fs_;
  std::unique_ptr<TQorDatabaseFreeSpaceManager> FDatabaseFreeSpaceManager;
  std::unique_ptr<TQorDatabaseFile> FDatabaseFile;
  TQorDBHeader FDBHeader{};
  TQorCryptoHeader FCryptoHeader{};
  TQorPassword FPassword;
  TQorLockedBytes FLockedBytes{};
  int32_t FLockDBHeaderCount = 0;
  bool FExclusive = false;
  bool FSoleWriter = false;
  TQorDiskTablePagesCacheManager FTablePagesCacheManager;
  // By table: the state last stamped and its stamp.
  std::unordered_map<int32_t, std::pair<int32_t, int32_t>> stamps_;
  int32_t lastStamp_ = 0;
  uint64_t FOffsetToDBHeader = 0, FOffsetToCryptoHeader = 0, FOffsetToLockedBytes = 0,
           FOffsetToLastObjectID = 0, FOffsetToFirstPage = 0;
  bool readOnly_ = false;
  bool suppressDBHeaderErrors_ = false;
  bool diskFailed_ = false;
  // Whether the file was written outside a commit (allocations, releases of a rollback) since
  // its last sync.
  bool unsyncedAllocations_ = false;
  int64_t pageReads_ = 0;
  std::unique_ptr<TQorRollbackJournal> journal_;  // while a commit writes
  // The journal file kept between commits while NoOtherWriters(), its header cleared.
  std::unique_ptr<TQorRollbackJournal> keptJournal_;
  std::vector<uint8_t> scratch_;  // enciphered copy of a page being written
  // The page ciphers keyed by FPassword, made once per algorithm met (a page's header names its
  // own) instead of once per page; dropped at the close, and when the password differs.
  TAlgorithmCiphers ciphers_;
  // Neighbouring pages of a commit waiting to be written in one call (as they go to the file).
  static constexpr int32_t kRunPages = 64;
  std::vector<uint8_t> run_;
  int32_t runFirst_ = 0, runCount_ = 0;
  // Per session, the pages numbered ahead by AddPageFromRun and not yet handed out.
  struct TSpareRun {
    TQorSessionID Session = TQorSessionID::None;
    TQorPageType Type = TQorPageType::ptTableRecord;
    std::vector<TQorPageNo> Pages;
    size_t Next = 0;
    int32_t Size = 0;  // the last run's length
  };
  std::vector<TSpareRun> spareRuns_;
  static constexpr int32_t kMaxSpareRun = 64;
};

template <class F>
bool TQorDiskPageManager::RepeatUntilSuccess(int32_t tryCount, int32_t delayMS, F&& operation) {
  for (int32_t i = 0; i < tryCount; ++i) {
    if (operation()) return true;
    rtl::GetSleeper().Sleep(static_cast<unsigned>(delayMS));
  }
  return false;
}

template <class F>
void TQorDiskPageManager::WaitForLock(F&& lockOnce, TQorError lockedCode) {
  bool critical = false;
  const bool ok = RepeatUntilSuccess(4500, 20, [&] {
    if (lockOnce()) return true;
    critical = FDatabaseFile->WasCriticalError();
    return critical;
  });
  if (!ok || critical) throw EQorException(lockedCode, "Database is locked");
}

}  // namespace qor
