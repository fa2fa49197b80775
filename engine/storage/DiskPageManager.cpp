#include "engine/storage/DiskPageManager.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <iterator>
#include <unordered_set>

#include "engine/core/Compression.h"
#include "engine/storage/DiskErrors.h"
#include "engine/storage/FreeSpaceManager.h"
#include "engine/storage/InternalFiles.h"
#include "engine/storage/RollbackJournal.h"

namespace qor {

namespace {
constexpr char kSignature[] = "QOR0VELTDATABASE";
constexpr int32_t kHeaderTries = 4500, kHeaderDelay = 20;
constexpr int32_t kReleased = PageStateReleased;
// The format version new files carry, and the highest one this engine reads.
constexpr double kFormatVersion = 7.8;
// A journal larger than this is removed after its commit rather than kept for the next one.
constexpr uint64_t kKeptJournalLimit = uint64_t{1} << 20;
// The smallest page whose data holds the header of an internal file: the directory, the
// sessions file and the table list keep theirs in the data of their first page.
constexpr uint32_t kMinPageSize =
    sizeof(TQorDiskPageHeader) + TQorInternalDBTransactedAccessFile::HeaderSize;

std::string VersionText(double v) {
  char text[32];
  const auto r = std::to_chars(text, text + sizeof text, v);
  return std::string(text, r.ec == std::errc() ? r.ptr : text);
}

// The password's bytes overwritten before the string lets its buffer go.
void WipePassword(TQorPassword& password) {
  volatile char* p = password.Password.data();
  for (size_t i = 0; i < password.Password.size(); ++i) p[i] = 0;
  password.Password.clear();
}

uint32_t Crc(const void* p, int32_t n) {
  return n <= 0 ? 0 : CalculateCRC32(0, p, n);
}

bool CodeBuffer(uint8_t algorithm, uint8_t* buffer, int32_t size, const std::string& password,
                bool encode) {
  if (algorithm > 7) return false;
  try {
    std::shared_ptr<TCipher> c = MakeAlgorithmCipher(algorithm, password);
    if (encode)
      c->EncodeBuffer(buffer, buffer, size);
    else
      c->DecodeBuffer(buffer, buffer, size);
    return true;
  } catch (...) {
    return false;
  }
}
}  // namespace

bool TQorDiskPageManager::CodePage(uint8_t algorithm, uint8_t* buffer, int32_t size, bool encode) {
  if (algorithm > 7) return false;
  try {
    if (encode)
      ciphers_.Encode(algorithm, FPassword.Password, buffer, size);
    else
      ciphers_.Decode(algorithm, FPassword.Password, buffer, size);
    return true;
  } catch (...) {
    return false;
  }
}

bool EncipherBufferByAlgorithm(uint8_t cryptoAlgorithm, uint8_t* buffer, int32_t size,
                               const std::string& password) {
  return CodeBuffer(cryptoAlgorithm, buffer, size, password, true);
}

bool DecipherBufferByAlgorithm(uint8_t cryptoAlgorithm, uint8_t* buffer, int32_t size,
                               const std::string& password) {
  return CodeBuffer(cryptoAlgorithm, buffer, size, password, false);
}

// ---- Table-state cache ----

TQorDTPCSessionInfo& TQorDiskTablePagesCacheManager::Session(TQorSessionID s) {
  const size_t i = size_t(int64_t(ToInt(s)) + 2);
  if (FSessionInfo.size() <= i) FSessionInfo.resize(i + 1);
  return FSessionInfo[i];
}

TQorDTPCTableInfo& TQorDiskTablePagesCacheManager::Table(TQorSessionID s, int32_t tableID) {
  auto& infos = Session(s).FTableInfo;
  for (auto& t : infos)
    if (t.TableID == tableID) return t;
  infos.push_back({});
  infos.back().TableID = tableID;
  return infos.back();
}

namespace {
void ResetInfo(TQorDTPCTableInfo& t) {
  t.IsMostUpdatedLoaded = false;
  t.TableState = -1;
}
}  // namespace

void TQorDiskTablePagesCacheManager::TableIsSLocked(TQorSessionID s, int32_t tableID) {
  auto& t = Table(s, tableID);
  if (t.TableSLockCount + t.TableRWLockCount == 0) ResetInfo(t);
  ++t.TableSLockCount;
}
void TQorDiskTablePagesCacheManager::TableIsRWLocked(TQorSessionID s, int32_t tableID) {
  auto& t = Table(s, tableID);
  if (t.TableSLockCount + t.TableRWLockCount == 0) ResetInfo(t);
  ++t.TableRWLockCount;
}
void TQorDiskTablePagesCacheManager::TableIsSUnlocked(TQorSessionID s, int32_t tableID) {
  auto& t = Table(s, tableID);
  if (t.TableSLockCount > 0) --t.TableSLockCount;
  if (t.TableSLockCount + t.TableRWLockCount == 0) ResetInfo(t);
}
void TQorDiskTablePagesCacheManager::TableIsRWUnlocked(TQorSessionID s, int32_t tableID) {
  auto& t = Table(s, tableID);
  if (t.TableRWLockCount > 0) --t.TableRWLockCount;
  if (t.TableSLockCount + t.TableRWLockCount == 0) ResetInfo(t);
}
bool TQorDiskTablePagesCacheManager::GetIsMostUpdatedLoaded(TQorSessionID s, int32_t tableID) {
  return Table(s, tableID).IsMostUpdatedLoaded;
}
void TQorDiskTablePagesCacheManager::SetIsMostUpdatedLoaded(TQorSessionID s, int32_t tableID,
                                                            int32_t tableState) {
  auto& t = Table(s, tableID);
  if (t.IsMostUpdatedLoaded) return;
  t.IsMostUpdatedLoaded = true;
  t.TableState = tableState;
}
void TQorDiskTablePagesCacheManager::BeginWorkWithTable(TQorSessionID s, int32_t tableID) {
  Session(s).FWorkTableIDs.push_back(tableID);
}
void TQorDiskTablePagesCacheManager::EndWorkWithTable(TQorSessionID s, int32_t tableID) {
  auto& ids = Session(s).FWorkTableIDs;
  auto it = std::find(ids.begin(), ids.end(), tableID);
  if (it != ids.end()) ids.erase(it);
}
void TQorDiskTablePagesCacheManager::ForgetTable(int32_t tableID) {
  for (TQorDTPCSessionInfo& session : FSessionInfo)
    std::erase_if(session.FTableInfo,
                  [tableID](const TQorDTPCTableInfo& t) { return t.TableID == tableID; });
}
bool TQorDiskTablePagesCacheManager::IsTableLockPeriod(TQorSessionID s, int32_t tableID) {
  const auto& t = Table(s, tableID);
  return t.TableSLockCount + t.TableRWLockCount > 0;
}
bool TQorDiskTablePagesCacheManager::GetWorkTableState(TQorSessionID s, int32_t& workTableState) {
  int32_t tableID = 0;
  return GetWorkTable(s, tableID, workTableState);
}
bool TQorDiskTablePagesCacheManager::GetWorkTable(TQorSessionID s, int32_t& tableID,
                                                  int32_t& workTableState) {
  auto& ids = Session(s).FWorkTableIDs;
  if (ids.empty()) return false;
  auto& t = Table(s, ids.back());
  tableID = t.TableID;
  workTableState = t.TableState;
  return t.TableSLockCount + t.TableRWLockCount > 0 && t.IsMostUpdatedLoaded;
}

// ---- Page manager ----

TQorDiskPageManager::TQorDiskPageManager(files::IFileSystem& fileSystem)
    : fs_(fileSystem), FDatabaseFile(std::make_unique<TQorDatabaseFile>(fileSystem)) {
  // A commit holds every page it changes: one allocation per page would cost more than its read.
  UsePageBufferPool();
}

TQorDiskPageManager::~TQorDiskPageManager() {
  try {
    CloseDatabase();
  } catch (...) {
  }
}

bool TQorDiskPageManager::SuppressDBHeaderErrors() const {
  return FDatabaseFreeSpaceManager ? FDatabaseFreeSpaceManager->SuppressDBHeaderErrors()
                                   : suppressDBHeaderErrors_;
}

bool TQorDiskPageManager::IsReleasedPage(const TQorPage& page) const {
  return page.PageBuffer() != nullptr && PageHeaderSize() >= sizeof(TQorDiskPageHeader) &&
         page.PageHeader()->State == kReleased && FDBHeader.Version >= 2.99 &&
         !SuppressDBHeaderErrors();
}

void TQorDiskPageManager::SetSuppressDBHeaderErrors(bool v) {
  suppressDBHeaderErrors_ = v;
  if (FDatabaseFreeSpaceManager) FDatabaseFreeSpaceManager->SetSuppressDBHeaderErrors(v);
}

void TQorDiskPageManager::CheckOpen(TQorError closedCode) const {
  if (!FDatabaseFile->IsOpened()) throw EQorException(closedCode, msg::DatabaseFileNotOpened);
}

void TQorDiskPageManager::SetGeometryFromHeader() {
  SetPageGeometry(FDBHeader.PageSize, sizeof(TQorDiskPageHeader));
  scratch_.assign(FDBHeader.PageSize, 0);
}

void TQorDiskPageManager::CreateAndOpenDatabase(const std::string& databaseFileName,
                                                const TQorPassword& password, uint16_t pageSize,
                                                uint16_t extentPageCount) {
  if (FDatabaseFile->IsOpened())
    throw EQorException(err::CreateDatabaseInUse, msg::DatabaseFileInUse, {databaseFileName});
  if (pageSize < kMinPageSize || extentPageCount == 0)
    throw EQorException(err::InvalidDatabaseFormat, msg::InvalidDatabaseFormat);
  FPassword = password;
  ciphers_.Clear();
  FDatabaseFile->CreateAndOpenFile(databaseFileName);
  // A create that fails part way lets the file go: the manager stays closed, and the file can
  // be made again, by this manager or another.
  try {
    // A journal of an earlier file of this name belongs to nothing now.
    const std::string journal = JournalName(databaseFileName);
    if (fs_.Exists(journal) && !fs_.Delete(journal)) {
      const int e = fs_.LastError();
      throw EQorException(err::DeleteFileFailed, msg::CannotDeleteFile,
                          {journal, e, files::ErrorText(e)});
    }
    readOnly_ = false;
    FExclusive = true;
    SetMultiUser(false);
    FDBHeader = {};
    std::memcpy(FDBHeader.Signature, kSignature, 16);
    FDBHeader.HeaderSize = sizeof(TQorDBHeader);
    FDBHeader.Version = kFormatVersion;
    FDBHeader.PageSize = pageSize;
    FDBHeader.PageCountInExtent = extentPageCount;
    FDBHeader.TotalPageCount = 0;
    FDBHeader.LastUsedPageNo = -1;
    FDBHeader.State = 0;
    FDBHeader.WriteChangesState = 2;
    FDBHeader.Encrypted = password.Password.empty() ? 0 : 0xFF;
    FCryptoHeader = {};
    FCryptoHeader.CryptoHeaderSize = sizeof(TQorCryptoHeader);
    FLockedBytes = {};
    FLockedBytes.LockedByteSize = sizeof(TQorLockedBytes);
    SetGeometryFromHeader();
    FOffsetToDBHeader = 0;
    FOffsetToCryptoHeader = sizeof(TQorDBHeader);
    FOffsetToLockedBytes = FOffsetToCryptoHeader + sizeof(TQorCryptoHeader);
    FOffsetToLastObjectID = FOffsetToLockedBytes + sizeof(TQorLockedBytes);
    FOffsetToFirstPage = FOffsetToLastObjectID + 4;
    if (!password.Password.empty()) {
      FCryptoHeader.CryptoAlgorithm = static_cast<uint8_t>(password.CryptoAlgorithm);
      for (uint8_t& b : FCryptoHeader.ControlBlock)
        b = static_cast<uint8_t>(rtl::GetRandom().Random(255));
      FCryptoHeader.ControlBlockCRC = Crc(FCryptoHeader.ControlBlock, 256);
      if (!EncipherBufferByAlgorithm(FCryptoHeader.CryptoAlgorithm, FCryptoHeader.ControlBlock, 256,
                                     password.Password))
        throw EQorException(err::EncipherPageFailed, msg::EncipherPageFailed,
                            {-1, databaseFileName});
    }
    WriteDBHeader();
    WriteCryptoHeader();
    WriteLockedBytes();
    InitObjectID(kHeaderTries, kHeaderDelay);
    FDatabaseFile->FlushFileBuffers();
    fs_.SyncFolderOf(databaseFileName);
    FDatabaseFreeSpaceManager = std::make_unique<TQorDatabaseFreeSpaceManager>(
        *this, extentPageCount, LastUsedPageNo(), TotalPageCount());
    FDatabaseFreeSpaceManager->SetSuppressDBHeaderErrors(suppressDBHeaderErrors_);
  } catch (...) {
    FDatabaseFreeSpaceManager.reset();
    FDatabaseFile->CloseFile();
    ciphers_.Clear();
    WipePassword(FPassword);
    throw;
  }
}

void TQorDiskPageManager::ValidateHead(uint64_t fileSize) {
  const TQorDBHeader& h = FDBHeader;
  const bool bad = h.PageSize < kMinPageSize || h.PageCountInExtent == 0 || h.TotalPageCount < 0 ||
                   h.LastUsedPageNo < -1 || h.LastUsedPageNo >= h.TotalPageCount ||
                   fileSize < FOffsetToDBHeader + 380;
  if (bad) throw EQorException(err::InvalidDatabaseFormat, msg::InvalidDatabaseFormat);
}

void TQorDiskPageManager::OpenDatabase(const std::string& databaseFileName,
                                       const TQorPassword& password, bool& readOnly,
                                       bool& repairNeeded, bool exclusive, bool& multiUser) {
  if (FDatabaseFile->IsOpened())
    throw EQorException(err::OpenDatabaseInUse, msg::DatabaseFileInUse, {databaseFileName});
  FPassword = password;
  ciphers_.Clear();
  if (!readOnly && fs_.Exists(databaseFileName)) {
    if (fs_.IsReadOnly(databaseFileName)) {
      readOnly = true;
      multiUser = false;
    } else {
      auto probe = fs_.Open(databaseFileName, TQorAccessMode::amReadWrite,
                            TQorShareMode::smShareDenyNone, files::TCreateMode::OpenExisting);
      readOnly = probe == nullptr && fs_.LastError() != EBUSY;
    }
  }
  FExclusive = exclusive && !readOnly;
  if (FExclusive) multiUser = false;
  SetMultiUser(multiUser);
  readOnly_ = readOnly;
  FDatabaseFile->OpenFile(databaseFileName,
                          readOnly ? TQorAccessMode::amReadOnly : TQorAccessMode::amReadWrite,
                          FExclusive ? TQorShareMode::smExclusive : TQorShareMode::smShareDenyNone);
  try {
    // Where the head lies is known before its lock byte is taken.
    uint64_t h = 0;
    FDatabaseFile->FindSignature(h);
    FOffsetToDBHeader = h;
    FOffsetToCryptoHeader = h + sizeof(TQorDBHeader);
    FOffsetToLockedBytes = FOffsetToCryptoHeader + sizeof(TQorCryptoHeader);
    WaitForLock([&] { return LockDBHeader(); }, err::OpenLocked);
    uint64_t size = 0;
    // Older formats open and ask for a repair; a newer one, or a number that is no version at
    // all (not above 0, NaN, infinite), is refused before anything else of the head is used.
    auto checkVersion = [&] {
      const double version = FDBHeader.Version;
      if (!(version > 0 && version <= kFormatVersion))
        throw EQorException(err::InvalidDatabaseFormat, msg::UnsupportedVersion,
                            {databaseFileName, VersionText(version), VersionText(kFormatVersion)});
    };
    auto readHead = [&] {
      size = FDatabaseFile->Size();
      FDBHeader = {};
      if (size >= h + sizeof(TQorDBHeader)) ReadDBHeader();
    };
    try {
      // A file of a format this engine cannot read is refused before a journal beside it is
      // played back or removed: that journal, and the file, belong to the program that wrote it.
      readHead();
      if (std::memcmp(FDBHeader.Signature, kSignature, 16) == 0) checkVersion();
      RecoverJournal();
      readHead();
    } catch (...) {
      UnlockDBHeader();
      throw;
    }
    UnlockDBHeader();
    if (std::memcmp(FDBHeader.Signature, kSignature, 16) != 0) {
      char first[17] = {};
      FDatabaseFile->ReadBuffer(first, static_cast<uint32_t>(std::min<uint64_t>(16, size)), 0);
      throw EQorException(err::InvalidFileFormat, msg::InvalidFileFormat,
                          {std::string(first), std::string(kSignature)});
    }
    checkVersion();
    const double version = FDBHeader.Version;
    repairNeeded = FDBHeader.WriteChangesState != 2 || version < 2.99;
    ValidateHead(size);
    SetGeometryFromHeader();
    ReadCryptoHeader();
    // A file without a password carries a control block and check value of zeros: one that
    // carries them was enciphered and lost its mark. Read as plain, its pages would fail one
    // by one with errors that say nothing of the cause.
    if (!Encrypted() &&
        (FCryptoHeader.ControlBlockCRC != 0 ||
         std::any_of(std::begin(FCryptoHeader.ControlBlock), std::end(FCryptoHeader.ControlBlock),
                     [](uint8_t b) { return b != 0; })))
      throw EQorException(err::InvalidDatabaseFormat, msg::EncryptedMarkLost, {databaseFileName});
    if (Encrypted()) {
      FPassword.CryptoAlgorithm = static_cast<TQorCryptoAlgorithm>(FCryptoHeader.CryptoAlgorithm);
      uint8_t block[256];
      std::memcpy(block, FCryptoHeader.ControlBlock, 256);
      if (!CodePage(FCryptoHeader.CryptoAlgorithm, block, 256, false) ||
          Crc(block, 256) != FCryptoHeader.ControlBlockCRC)
        throw EQorException(err::IncorrectPassword, msg::IncorrectPassword);
    }
    if (FCryptoHeader.CryptoHeaderSize != sizeof(TQorCryptoHeader))
      throw EQorException(err::InvalidDatabaseFormat, msg::InvalidDatabaseFormat);
    ReadLockedBytes();
    // The three lock bytes lie inside the area.
    if (FLockedBytes.LockedByteSize < 5)
      throw EQorException(err::InvalidDatabaseFormat, msg::InvalidDatabaseFormat);
    FOffsetToLastObjectID = FOffsetToLockedBytes + uint16_t(FLockedBytes.LockedByteSize);
    FOffsetToFirstPage = FOffsetToLastObjectID + 4;
    if (size < FileLengthFor(FDBHeader.TotalPageCount))
      throw EQorException(err::InvalidDatabaseFormat, msg::InvalidDatabaseFormat);
    FDatabaseFreeSpaceManager = std::make_unique<TQorDatabaseFreeSpaceManager>(
        *this, uint16_t(FDBHeader.PageCountInExtent), LastUsedPageNo(), TotalPageCount());
    FDatabaseFreeSpaceManager->SetSuppressDBHeaderErrors(suppressDBHeaderErrors_);
  } catch (...) {
    FLockDBHeaderCount = 0;
    FDatabaseFile->CloseFile();
    ciphers_.Clear();
    WipePassword(FPassword);
    throw;
  }
}

void TQorDiskPageManager::DropKeptJournal() {
  if (!keptJournal_) return;
  std::unique_ptr<TQorRollbackJournal> kept = std::move(keptJournal_);
  try {
    kept->Finish();
    // Its cleared header was never synced: the name goes for good, so that no power loss brings
    // back an older header beside a file that may be replaced once this one lets it go.
    fs_.SyncFolderOf(JournalName(FDatabaseFile->FileName()));
  } catch (...) {  // a cleared journal left behind is removed by the next opener
  }
}

void TQorDiskPageManager::CloseDatabase() {
  journal_.reset();
  DropKeptJournal();
  if (FDatabaseFile->IsOpened()) {
    try {
      FDatabaseFile->CloseFile();
    } catch (...) {
    }
  }
  FLockDBHeaderCount = 0;
  FDatabaseFreeSpaceManager.reset();
  ciphers_.Clear();
  WipePassword(FPassword);
}

void TQorDiskPageManager::DeleteDatabase(files::IFileSystem& fileSystem,
                                         const std::string& databaseFileName) {
  TQorDatabaseFile file(fileSystem);
  file.DeleteFile(databaseFileName);
  const std::string journal = JournalName(databaseFileName);
  if (fileSystem.Exists(journal)) file.DeleteFile(journal);
  fileSystem.SyncFolderOf(databaseFileName);
}

// ---- Head records ----

void TQorDiskPageManager::ReadDBHeader() {
  CheckOpen(err::ReadDBHeaderClosed);
  FDatabaseFile->ReadBuffer(&FDBHeader, sizeof FDBHeader, FOffsetToDBHeader,
                            err::ReadDBHeaderFailed);
}
void TQorDiskPageManager::WriteDBHeader() {
  CheckOpen(err::WriteDBHeaderClosed);
  FlushRun();
  if (!journal_) unsyncedAllocations_ = true;
  FDatabaseFile->WriteBuffer(&FDBHeader, sizeof FDBHeader, FOffsetToDBHeader,
                             err::WriteDBHeaderFailed);
}
void TQorDiskPageManager::ReadCryptoHeader() {
  CheckOpen(err::CryptoHeaderClosedRead);
  FDatabaseFile->ReadBuffer(&FCryptoHeader, sizeof FCryptoHeader, FOffsetToCryptoHeader,
                            err::ReadCryptoHeaderFailed);
}
void TQorDiskPageManager::WriteCryptoHeader() {
  CheckOpen(err::CryptoHeaderClosedWrite);
  FDatabaseFile->WriteBuffer(&FCryptoHeader, sizeof FCryptoHeader, FOffsetToCryptoHeader,
                             err::WriteCryptoHeaderFailed);
}
void TQorDiskPageManager::ReadLockedBytes() {
  CheckOpen(err::LockedBytesClosedRead);
  FDatabaseFile->ReadBuffer(&FLockedBytes.LockedByteSize, 2, FOffsetToLockedBytes,
                            err::ReadLockedBytesFailed);
}
void TQorDiskPageManager::WriteLockedBytes() {
  CheckOpen(err::LockedBytesClosedWrite);
  FDatabaseFile->WriteBuffer(&FLockedBytes, sizeof FLockedBytes, FOffsetToLockedBytes,
                             err::WriteLockedBytesFailed);
}

// ---- Byte locks of the head ----

bool TQorDiskPageManager::LockDBHeader() {
  if (FLockDBHeaderCount > 0) {
    ++FLockDBHeaderCount;
    return true;
  }
  if (!FDatabaseFile->LockByte(FOffsetToLockedBytes + 4, 1)) return false;
  FLockDBHeaderCount = 1;
  return true;
}
void TQorDiskPageManager::UnlockDBHeader() {
  if (FLockDBHeaderCount <= 0) return;
  if (--FLockDBHeaderCount == 0 && FDatabaseFile->IsOpened())
    FDatabaseFile->UnlockByte(FOffsetToLockedBytes + 4, 1);
}
bool TQorDiskPageManager::LockTables() {
  return FDatabaseFile->LockByte(FOffsetToLockedBytes + 3, 1);
}
void TQorDiskPageManager::UnlockTables() {
  FDatabaseFile->UnlockByte(FOffsetToLockedBytes + 3, 1);
}
namespace {
constexpr uint64_t kTablesWaitMarkByte = 5;
}
bool TQorDiskPageManager::LockTablesWaitMark() {
  if (FOffsetToLockedBytes + kTablesWaitMarkByte >= FOffsetToLastObjectID) return false;
  return FDatabaseFile->LockByte(FOffsetToLockedBytes + kTablesWaitMarkByte, 1);
}
void TQorDiskPageManager::UnlockTablesWaitMark() {
  if (FOffsetToLockedBytes + kTablesWaitMarkByte >= FOffsetToLastObjectID) return;
  FDatabaseFile->UnlockByte(FOffsetToLockedBytes + kTablesWaitMarkByte, 1);
}
bool TQorDiskPageManager::IsTablesWaitMarkLocked() {
  if (FOffsetToLockedBytes + kTablesWaitMarkByte >= FOffsetToLastObjectID) return false;
  return FDatabaseFile->IsByteLocked(FOffsetToLockedBytes + kTablesWaitMarkByte);
}
bool TQorDiskPageManager::LockFreeSpaceManager() {
  return FDatabaseFile->LockByte(FOffsetToLockedBytes + 2, 1);
}
void TQorDiskPageManager::UnlockFreeSpaceManager() {
  FDatabaseFile->UnlockByte(FOffsetToLockedBytes + 2, 1);
}
bool TQorDiskPageManager::LockLastObjectID() {
  return FDatabaseFile->LockByte(FOffsetToLastObjectID, 1);
}
void TQorDiskPageManager::UnlockLastObjectID() {
  FDatabaseFile->UnlockByte(FOffsetToLastObjectID, 1);
}

int32_t TQorDiskPageManager::GetNextObjectID(int32_t, int32_t) {
  CheckOpen(err::ObjectIDClosed);
  try {
    WaitForLock([&] { return LockLastObjectID(); }, err::ObjectIDLocked);
  } catch (const EQorException&) {
    throw EQorException(err::ObjectIDLocked, msg::CannotGetNextObjectID);
  }
  int32_t id = 0;
  try {
    FDatabaseFile->ReadBuffer(&id, 4, FOffsetToLastObjectID, err::ObjectIDRead);
    id += 1;
    if (FDatabaseFile->AccessMode() == TQorAccessMode::amReadWrite)
      FDatabaseFile->WriteBuffer(&id, 4, FOffsetToLastObjectID, err::ObjectIDWrite);
    else
      id += static_cast<int32_t>(rtl::GetRandom().Random(10000));
  } catch (...) {
    UnlockLastObjectID();
    throw;
  }
  UnlockLastObjectID();
  return id;
}

void TQorDiskPageManager::InitObjectID(int32_t, int32_t) {
  if (!RepeatUntilSuccess(kHeaderTries, kHeaderDelay, [&] { return LockLastObjectID(); })) return;
  try {
    if (FDatabaseFile->AccessMode() == TQorAccessMode::amReadWrite) {
      const int32_t zero = 0;
      FDatabaseFile->WriteBuffer(&zero, 4, FOffsetToLastObjectID, err::ObjectIDInit);
    }
  } catch (...) {
    UnlockLastObjectID();
    throw;
  }
  UnlockLastObjectID();
}

uint64_t TQorDiskPageManager::GetPagePosition(int32_t pageNo) const {
  if (pageNo < 0) throw EQorException(err::InvalidPageNo, msg::InvalidPageNo, {pageNo});
  return FOffsetToFirstPage + uint64_t(uint32_t(pageNo)) * PageSize();
}

bool TQorDiskPageManager::IsSystemPageNo(int32_t pageNo) const {
  return FDatabaseFreeSpaceManager && FDatabaseFreeSpaceManager->IsSystemPage(pageNo);
}

// ---- Size of the file ----

void TQorDiskPageManager::ExtendFile(int32_t pageCount) {
  if (pageCount < 1) return;
  FDBHeader.TotalPageCount += pageCount;
  unsyncedAllocations_ = true;
  // From the header's count, never from the current size: a growth a crash cut short may have
  // left the file longer than the header says.
  FDatabaseFile->SetSize(FileLengthFor(FDBHeader.TotalPageCount));
}

void TQorDiskPageManager::TruncateFile(int32_t pageCount) {
  if (pageCount < 1 || pageCount > FDBHeader.TotalPageCount) return;
  const int32_t oldTotal = FDBHeader.TotalPageCount;
  FDBHeader.TotalPageCount -= pageCount;
  if (journal_) {
    // Map pages the cut takes away are kept, so that a rollback finds its maps again.
    std::vector<int32_t> maps;
    for (int32_t n = FDBHeader.TotalPageCount; n < oldTotal; ++n)
      if (IsSystemPageNo(n)) maps.push_back(n);
    journal_->AddPages(maps);
    if (journal_->Pending()) journal_->Sync();
  }
  WriteDBHeader();
  FDatabaseFile->SetSize(FileLengthFor(FDBHeader.TotalPageCount));
}

void TQorDiskPageManager::TruncateDatabase() {
  // By the maps as the file has them now, under the header lock: another program sharing the
  // file may have taken pages, or be in a commit, since this one last read it; and the head's
  // last page in use may lag behind the maps (a cut allocation, damage), which must not make
  // the cut take pages in use.
  CheckOpen(err::ReadDBHeaderClosed);
  WaitForLock([&] { return LockDBHeader(); }, err::FreePageLocked);
  try {
    RecoverJournal();
    FDatabaseFreeSpaceManager->TruncateFreeTail();
  } catch (...) {
    UnlockDBHeader();
    throw;
  }
  UnlockDBHeader();
}

// ---- Pages ----

int32_t TQorDiskPageManager::PageCount() {
  // Reads of every table bound their page numbers by this count: another program's commit
  // holding the header byte is waited for as a commit waits, not taken for a failure.
  WaitForLock([&] { return LockDBHeader(); }, err::PageCountLocked);
  try {
    ReadDBHeader();
  } catch (...) {
    UnlockDBHeader();
    throw;
  }
  UnlockDBHeader();
  return FDBHeader.TotalPageCount;
}

int32_t TQorDiskPageManager::StampFor(int32_t tableID, int32_t tableState) {
  auto [it, added] = stamps_.try_emplace(tableID, tableState, 0);
  if (added || it->second.first != tableState) it->second = {tableState, ++lastStamp_};
  return it->second.second;
}

void TQorDiskPageManager::ForgetTable(int32_t tableID) {
  FTablePagesCacheManager.ForgetTable(tableID);
  stamps_.erase(tableID);
}

bool TQorDiskPageManager::IsPageUpToDate(TQorSessionID sessionID, TQorPage& page) {
  if (!MultiUser()) return true;
  int32_t table = 0, work = 0, stamped = 0;
  return FTablePagesCacheManager.GetWorkTable(sessionID, table, work) &&
         page.GetTableState(sessionID, stamped) && stamped == StampFor(table, work);
}

void TQorDiskPageManager::MarkPageUpToDate(TQorSessionID sessionID, TQorPage& page) {
  if (!MultiUser()) return;
  int32_t table = 0, work = 0;
  if (FTablePagesCacheManager.GetWorkTable(sessionID, table, work))
    page.SetTableState(sessionID, StampFor(table, work));
}

void TQorDiskPageManager::CheckNotDiskFailed() const {
  if (diskFailed_ || Failed()) throw EQorException(err::PageManagerFailed, msg::PageManagerFailed);
}

void TQorDiskPageManager::InternalAddPage(TQorPage& page) {
  CheckNotDiskFailed();
  const int32_t no = FDatabaseFreeSpaceManager->GetPage(-1);
  page.SetPageNo(static_cast<TQorPageNo>(no));
  page.AllocPageBuffer();
}

void TQorDiskPageManager::InternalAddPages(std::vector<std::unique_ptr<TQorPage>>& pages) {
  CheckNotDiskFailed();
  // Buffers first: once numbered, the pages are marked in use in the file.
  for (auto& page : pages) page->AllocPageBuffer();
  std::vector<int32_t> numbers;
  FDatabaseFreeSpaceManager->GetPages(static_cast<int32_t>(pages.size()), numbers);
  for (size_t i = 0; i < pages.size(); ++i)
    pages[i]->SetPageNo(static_cast<TQorPageNo>(numbers[i]));
}

TQorPagePin TQorDiskPageManager::AddPageFromRun(TQorSessionID sessionID, TQorPageType pageType) {
  auto run = std::find_if(spareRuns_.begin(), spareRuns_.end(),
                          [&](const TSpareRun& r) { return r.Session == sessionID; });
  if (run == spareRuns_.end()) {
    spareRuns_.push_back(TSpareRun{sessionID, pageType, {}, 0, 0});
    run = spareRuns_.end() - 1;
  }
  if (run->Type != pageType) return AddPage(sessionID, pageType);
  if (run->Next < run->Pages.size()) {
    const TQorPageNo no = run->Pages[run->Next++];
    // Still the session's own new page (in its dirty list since the run was taken).
    return GetPage(sessionID, no, pageType, TQorSynchronize::Allowed);
  }
  const int32_t size = std::clamp(run->Size * 2, 1, kMaxSpareRun);
  std::vector<TQorPagePin> pins = AddPages(sessionID, pageType, size);
  run->Size = size;
  run->Pages.clear();
  run->Next = 0;
  for (size_t i = 1; i < pins.size(); ++i) {
    pins[i].MarkDirty();
    run->Pages.push_back(pins[i]->PageNo());
  }
  return std::move(pins[0]);
}

void TQorDiskPageManager::SessionChangesEnding(TQorSessionID sessionID, bool commit) {
  auto run = std::find_if(spareRuns_.begin(), spareRuns_.end(),
                          [&](const TSpareRun& r) { return r.Session == sessionID; });
  if (run == spareRuns_.end()) return;
  // Taken out of the list first: a failure below leaves nothing to give back twice.
  const TSpareRun spare = std::move(*run);
  spareRuns_.erase(run);
  if (!commit) return;  // the cancel gives back every page the session added, these too
  for (size_t i = spare.Next; i < spare.Pages.size(); ++i) RemovePage(sessionID, spare.Pages[i]);
}

void TQorDiskPageManager::InternalRemovePage(TQorPageNo pageNo) {
  InternalWritePageState(ToInt(pageNo), kReleased);
  FDatabaseFreeSpaceManager->FreePage(ToInt(pageNo));
}

void TQorDiskPageManager::CheckHotJournalBeforeRead() {
  // An exclusive file cannot have been left a journal since it was opened; nor can one be left
  // while this manager's own commit runs. A read-only opener looks too: it cannot roll a cut
  // commit back, but it must not read the pages that commit left half written.
  if (NoOtherWriters() || journal_ || keptJournal_) return;
  if (!fs_.Exists(JournalName(FDatabaseFile->FileName()))) return;
  RecoverJournal();
}

void TQorDiskPageManager::SetSoleWriter(bool sole) {
  if (sole && !FSoleWriter) {
    FSoleWriter = false;
    CheckHotJournalBeforeRead();
    // Another program may have written the file without a sync before this one became its
    // only writer: the next commit syncs it first, as a shared file's commits do.
    unsyncedAllocations_ = true;
  }
  FSoleWriter = sole;
  if (!NoOtherWriters()) DropKeptJournal();
}

bool TQorDiskPageManager::RecoverJournal() {
  // A kept journal is this program's own, dead since its last commit; while it is kept no
  // other program writes the file.
  if (journal_ || keptJournal_ || !FDatabaseFile->IsOpened()) return false;
  if (!LockDBHeader()) return false;  // a writer holds it: its journal is alive
  bool done;
  try {
    done = TQorRollbackJournal::Recover(*this);
  } catch (...) {
    UnlockDBHeader();
    throw;
  }
  UnlockDBHeader();
  return done;
}

bool TQorDiskPageManager::InternalReadPage(TQorPage& page) {
  if (!page.PageBuffer()) page.AllocPageBuffer();
  const int32_t no = ToInt(page.PageNo());
  CheckHotJournalBeforeRead();
  ++pageReads_;
  if (no < 0 || !FDatabaseFile->ReadBuffer(page.PageBuffer(), PageSize(), GetPagePosition(no))) {
    page.PageHeader()->State = kReleased;
    return false;
  }
  if (Encrypted() && !IsSystemPageNo(no)) {
    PQorDiskPageHeader h = page.PageHeader();
    const bool ok = CodePage(h->Cipherype, page.PageData(), PageDataSize(), false);
    if (!IgnoreCRCErrors() && (!ok || Crc(page.PageData(), PageDataSize()) != h->CRC32))
      throw EQorException(err::DecryptPageFailed, msg::DecryptPageError, {no});
  }
  page.SetReloaded(true);
  return true;
}

bool TQorDiskPageManager::IsPageCached(TQorSessionID sessionID, int32_t pageNo) const {
  const auto no = static_cast<TQorPageNo>(pageNo);
  const TQorSessionPageInfo* info = FindSession(sessionID);
  if (info != nullptr && info->DirtyPages.Find(no) != nullptr) return true;
  return SharedPages().Find(no) != nullptr;
}

bool TQorDiskPageManager::ReadPageDataRun(int32_t first, int32_t count, uint8_t* headers,
                                          uint8_t* const* data, const int32_t* sizes) {
  CheckNotDiskFailed();
  if (first < 0 || count <= 0) return false;
  CheckHotJournalBeforeRead();
  const int32_t headerSize = PageHeaderSize(), dataSize = PageDataSize();
  std::vector<files::IFileHandle::TPiece> pieces;
  pieces.reserve(size_t(count) * 2 + 1);
  std::vector<uint8_t> rest;
  for (int32_t i = 0; i < count; ++i) {
    if (sizes[i] < 0 || sizes[i] > dataSize) return false;
    pieces.push_back({headers + size_t(i) * headerSize, size_t(headerSize)});
    pieces.push_back({data[i], size_t(sizes[i])});
    if (sizes[i] < dataSize) {
      // Only the last page of a run may be short: its tail goes to a scratch buffer.
      if (i + 1 < count) return false;
      rest.resize(size_t(dataSize - sizes[i]));
      pieces.push_back({rest.data(), rest.size()});
    }
  }
  pageReads_ += count;
  if (!FDatabaseFile->ReadPieces(pieces.data(), pieces.size(), GetPagePosition(first)))
    return false;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t no = first + i;
    if (!Encrypted() || IsSystemPageNo(no)) continue;
    if (sizes[i] != dataSize) return false;
    auto* h = reinterpret_cast<PQorDiskPageHeader>(headers + size_t(i) * headerSize);
    const bool ok = CodePage(h->Cipherype, data[i], dataSize, false);
    if (!IgnoreCRCErrors() && (!ok || Crc(data[i], dataSize) != h->CRC32))
      throw EQorException(err::DecryptPageFailed, msg::DecryptPageError, {no});
  }
  return true;
}

void TQorDiskPageManager::InternalWritePage(TQorPage& page) {
  const int32_t no = ToInt(page.PageNo());
  PQorDiskPageHeader h = page.PageHeader();
  // A stamp read from a damaged page may be anything: past the highest it starts again at 0.
  const int32_t old = h->State;
  h->State = (old < 0 || old >= PageStateMax) ? 0 : old + 1;
  if (journal_ && !journal_->HasPage(no)) {
    // A page changed in a commit without being kept first (a map page): kept now.
    journal_->AddPages({no});
    if (journal_->Pending()) journal_->Sync();
  }
  // The pages of a commit are written in runs of neighbours, one call per run; a map page, or a
  // write outside a commit, goes alone.
  const bool batched = journal_ && !IsSystemPageNo(no);
  if (!batched || (runCount_ > 0 && (no != runFirst_ + runCount_ || runCount_ == kRunPages)))
    FlushRun();
  uint8_t* out = page.PageBuffer();
  if (batched) {
    if (run_.size() < size_t(kRunPages) * PageSize()) run_.resize(size_t(kRunPages) * PageSize());
    if (runCount_ == 0) runFirst_ = no;
    out = run_.data() + size_t(runCount_) * PageSize();
  } else if (Encrypted() && !IsSystemPageNo(no) && page.EncryptionEnabled()) {
    out = scratch_.data();
  }
  if (Encrypted() && !IsSystemPageNo(no) && page.EncryptionEnabled()) {
    h->Cipherype = static_cast<uint8_t>(FPassword.CryptoAlgorithm);
    h->CRC32 = Crc(page.PageData(), PageDataSize());
    // The cached page stays plain whatever happens: the copy is enciphered, not the page.
    std::memcpy(out, page.PageBuffer(), PageSize());
    if (!CodePage(h->Cipherype, out + PageHeaderSize(), PageDataSize(), true))
      throw EQorException(err::EncipherPageFailed, msg::EncipherPageFailed,
                          {no, FDatabaseFile->FileName()});
  } else if (batched) {
    std::memcpy(out, page.PageBuffer(), PageSize());
  }
  if (batched) {
    ++runCount_;
    return;
  }
  FDatabaseFile->WriteBuffer(out, PageSize(), GetPagePosition(no), err::WritePageFailed);
  if (!journal_) unsyncedAllocations_ = true;
}

void TQorDiskPageManager::FlushRun() {
  if (runCount_ == 0) return;
  // Forgotten first: a run that failed is not written again.
  const uint32_t count = uint32_t(runCount_);
  runCount_ = 0;
  FDatabaseFile->WriteBuffer(run_.data(), count * PageSize(), GetPagePosition(runFirst_),
                             err::WritePageFailed);
}

int32_t TQorDiskPageManager::InternalReadPageState(TQorPage& page) {
  return InternalReadPageStateNo(ToInt(page.PageNo()));
}

int32_t TQorDiskPageManager::InternalReadPageStateNo(int32_t pageNo) {
  if (!MultiUser()) return 0;
  int32_t state = kReleased;
  if (pageNo < 0 || !FDatabaseFile->ReadBuffer(&state, 4, GetPagePosition(pageNo) + 4))
    return kReleased;
  return state;
}

void TQorDiskPageManager::InternalWritePageState(int32_t pageNo, int32_t pageState) {
  FlushRun();
  if (journal_ && !journal_->HasPage(pageNo)) {
    journal_->AddPages({pageNo});
    if (journal_->Pending()) journal_->Sync();
  }
  FDatabaseFile->WriteBuffer(&pageState, 4, GetPagePosition(pageNo) + 4, err::WritePageStateFailed);
  if (!journal_) unsyncedAllocations_ = true;
}

void TQorDiskPageManager::ReadPageRegion(void* buffer, int32_t pageNo, uint16_t offset,
                                         uint16_t count) {
  if (uint32_t(offset) + count > PageSize())
    throw EQorException(err::ReadPageRegionOffset, msg::InvalidPageOffset, {offset, PageSize()});
  FDatabaseFile->ReadBuffer(buffer, count, GetPagePosition(pageNo) + offset,
                            err::ReadPageRegionFailed);
}

void TQorDiskPageManager::WritePageRegion(const void* buffer, int32_t pageNo, uint16_t offset,
                                          uint16_t count) {
  if (uint32_t(offset) + count > PageSize())
    throw EQorException(err::WritePageRegionOffset, msg::InvalidPageOffset, {offset, PageSize()});
  FDatabaseFile->WriteBuffer(buffer, count, GetPagePosition(pageNo) + offset,
                             err::WritePageRegionFailed);
}

bool TQorDiskPageManager::LockPageByte(int32_t pageNo, uint16_t offset) {
  return FDatabaseFile->LockByte(GetPagePosition(pageNo) + offset, 1);
}
bool TQorDiskPageManager::UnlockPageByte(int32_t pageNo, uint16_t offset) {
  return FDatabaseFile->UnlockByte(GetPagePosition(pageNo) + offset, 1);
}
bool TQorDiskPageManager::IsPageByteLocked(int32_t pageNo, uint16_t offset) {
  return FDatabaseFile->IsByteLocked(GetPagePosition(pageNo) + offset);
}
bool TQorDiskPageManager::IsPageRegionLocked(int32_t pageNo, uint16_t offset, uint16_t count) {
  return FDatabaseFile->IsRegionLocked(GetPagePosition(pageNo) + offset, count);
}

void TQorDiskPageManager::WriteEmptyPage(int32_t pageNo) {
  std::vector<uint8_t> buf(PageSize(), 0);
  auto* h = reinterpret_cast<PQorDiskPageHeader>(buf.data());
  std::memcpy(h->Signature, "QOR1", 4);
  h->State = 0;
  h->PageType = 1;
  h->NextPageNo = -1;
  h->ObjectID = -1;
  FDatabaseFile->WriteBuffer(buf.data(), PageSize(), GetPagePosition(pageNo), err::WritePageFailed);
}

const char* TQorDiskPageManager::GetPageTypeName(uint16_t pageType) {
  if (pageType > 12)
    throw EQorException(err::UnknownPageType, msg::UnknownPageType, {int(pageType)});
  return PageTypeName(static_cast<TQorPageType>(pageType));
}

void TQorDiskPageManager::CheckPageType(uint16_t found, uint16_t expected,
                                        TQorError nativeErrorCode) {
  if (found == expected) return;
  const char* foundName = found > 12 ? "Unknown Page" : GetPageTypeName(found);
  throw EQorException(nativeErrorCode, msg::WrongPageType, {foundName, GetPageTypeName(expected)});
}

TQorPage* TQorDiskPageManager::GrantPage(TQorSessionID sessionID, TQorPageNo pageNo,
                                         TQorPageType pageType,
                                         TQorSynchronize synchronizeAllowed) {
  CheckNotDiskFailed();
  if (FDatabaseFreeSpaceManager)
    FDatabaseFreeSpaceManager->CheckPageNoForSystemPages(ToInt(pageNo));
  return TQorPageManager::GrantPage(sessionID, pageNo, pageType, synchronizeAllowed);
}

void TQorDiskPageManager::RemovePage(TQorSessionID sessionID, TQorPageNo pageNo) {
  if (FDatabaseFreeSpaceManager)
    FDatabaseFreeSpaceManager->CheckPageNoForSystemPages(ToInt(pageNo));
  TQorPageManager::RemovePage(sessionID, pageNo);
}

void TQorDiskPageManager::JournalCommit(const TQorSessionPageInfo& info) {
  journal_ = keptJournal_ ? std::move(keptJournal_) : std::make_unique<TQorRollbackJournal>(*this);
  journal_->Begin(FDatabaseFile->Size(), FDBHeader.State);
  journal_->AddRange(FOffsetToDBHeader, FOffsetToFirstPage - FOffsetToDBHeader);
  std::unordered_set<int32_t> added;
  for (int32_t i = 0; i < info.AddedPageNumbers.ItemCount(); ++i)
    added.insert(info.AddedPageNumbers[i]);
  std::vector<int32_t> pages;
  pages.reserve(size_t(info.DirtyPages.Count()) + 3 * size_t(info.RemovedPageNumbers.ItemCount()));
  for (int32_t i = 0; i < info.DirtyPages.Count(); ++i) {
    const int32_t no = ToInt(info.DirtyPages.At(i)->PageNo());
    // A page this session added held nothing anyone could read before the commit.
    if (added.count(no) == 0) pages.push_back(no);
  }
  for (int32_t i = 0; i < info.RemovedPageNumbers.ItemCount(); ++i) {
    const int32_t no = info.RemovedPageNumbers[i];
    pages.push_back(no);
    pages.push_back(FDatabaseFreeSpaceManager->PFSPageNo(no));
    pages.push_back(FDatabaseFreeSpaceManager->EAMPageNo(no));
  }
  std::sort(pages.begin(), pages.end());
  pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
  journal_->AddPages(pages);
  for (int32_t no : added) journal_->Skip(no);
  journal_->Sync();
}

void TQorDiskPageManager::ApplyChanges(TQorSessionID sessionID) {
  // Pages numbered ahead and not used are released by this commit, journaled as any release.
  if (!DiskFailed()) SessionChangesEnding(sessionID, true);
  const TQorSessionPageInfo* info = FindSession(sessionID);
  if (info == nullptr ||
      (info->DirtyPages.Count() == 0 && info->AddedPageNumbers.ItemCount() == 0 &&
       info->RemovedPageNumbers.ItemCount() == 0))
    return;
  CheckNotDiskFailed();
  // Refused before anything, a journal included, is written beside the file.
  if (readOnly_)
    throw EQorException(err::ReadOnlyCommit, msg::ReadOnlyCommit, {FDatabaseFile->FileName()});
  if (FDatabaseFile->WritesStopped())
    throw EQorException(err::FileWritesStopped, msg::FileWritesStopped,
                        {FDatabaseFile->FileName()});
  WaitForLock([&] { return LockDBHeader(); }, err::CommitLocked);
  try {
    RecoverJournal();
    ReadDBHeader();
    // A head still marked by a commit that a crash cut without a journal to undo it keeps the
    // mark until a rebuild: every later open must go on reporting it.
    const bool keepMark = FDBHeader.WriteChangesState != 2;
    // The journal keeps images of the file as it stands; allocations since the last sync must
    // be on the disk before they can be what a rollback returns to.
    // Another program sharing the file may have allocated without a sync since: only a file
    // no other program writes (opened exclusively, or held by this sole writer) knows it has
    // nothing of others' to sync.
    if (unsyncedAllocations_ || !NoOtherWriters()) FDatabaseFile->FlushFileBuffers();
    unsyncedAllocations_ = false;
    JournalCommit(*info);
    FDBHeader.WriteChangesState = 1;
    WriteDBHeader();
    TQorPageManager::ApplyChanges(sessionID);
    FlushRun();
    ReadDBHeader();  // the maps' work may have changed the counts
    FDBHeader.State = static_cast<int32_t>(static_cast<uint32_t>(FDBHeader.State) + 1u);
    FDBHeader.WriteChangesState = keepMark ? 1 : 2;
    WriteDBHeader();
    FDatabaseFile->FlushFileBuffers();
    if (NoOtherWriters() && journal_->Size() <= kKeptJournalLimit && journal_->Retire())
      keptJournal_ = std::move(journal_);
    else
      journal_->Finish();
    journal_.reset();
  } catch (...) {
    // The journal stays on disk for whoever takes the header lock next, and this manager's
    // cache may hold what the journal will undo: it serves nothing more.
    runCount_ = 0;
    journal_.reset();
    diskFailed_ = true;
    UnlockDBHeader();
    throw;
  }
  UnlockDBHeader();
}

}  // namespace qor
