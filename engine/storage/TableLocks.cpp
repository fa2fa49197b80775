#include "engine/storage/TableLocks.h"

#include <algorithm>
#include <cstring>

#include "engine/core/QorErrors.h"
#include "engine/storage/DiskPageManager.h"
#include "platform/rtl/Clock.h"

namespace qor {

namespace {

constexpr int kTypes = 7;
// By held type (row), requested type (column).
constexpr bool kCompatible[kTypes][kTypes] = {
    {1, 1, 1, 1, 1, 1, 0},  // ltIS
    {1, 1, 1, 1, 0, 1, 0},  // ltS
    {1, 1, 1, 0, 1, 1, 0},  // ltSIRW
    {1, 1, 0, 0, 0, 1, 0},  // ltXIRW
    {1, 0, 1, 0, 0, 1, 0},  // ltRW
    {1, 1, 1, 1, 1, 1, 0},  // ltU
    {0, 0, 0, 0, 0, 0, 0},  // ltX
};
// Types that have a byte row in the locks file (ltX has none).
constexpr int kByteTypes = 6;

bool ValidType(TQorLockType t) {
  return static_cast<int>(t) < kTypes;
}

void PutRecordID(uint8_t* at, const TQorPageItemID& id) {
  const int32_t page = ToInt(id.PageNo);
  std::memcpy(at, &page, 4);
  std::memcpy(at + 4, &id.PageItemNo, 2);
}

TQorPageItemID GetRecordID(const uint8_t* at) {
  int32_t page = 0;
  uint16_t item = 0;
  std::memcpy(&page, at, 4);
  std::memcpy(&item, at + 4, 2);
  return TQorPageItemID{static_cast<TQorPageNo>(page), item};
}

}  // namespace

bool IsLockCompatible(TQorLockType held, TQorLockType requested) {
  if (!ValidType(held) || !ValidType(requested)) return false;
  return kCompatible[held][requested];
}

bool LockCovers(TQorLockType a, TQorLockType b) {
  if (!ValidType(a) || !ValidType(b)) return false;
  for (int t = 0; t < kTypes; ++t)
    if (kCompatible[a][t] && !kCompatible[b][t]) return false;
  return true;
}

// ---- the locks file ----

TQorTableLocksFile::TQorTableLocksFile(TQorDiskPageManager& pageManager)
    : LPageManager(pageManager) {}

TQorTableLocksFile::~TQorTableLocksFile() = default;

int32_t TQorTableLocksFile::CreateFile(int32_t maxSessionCount) {
  if (maxSessionCount < 1 || maxSessionCount > INT32_MAX / BytesPerSession)
    throw EQorException(err::TableLockSession, msg::CannotSetTableLockSession);
  TQorInternalDBDirectAccessFile file(LPageManager, TQorPageType::ptTableLocks);
  return file.CreateFile(maxSessionCount * BytesPerSession);
}

void TQorTableLocksFile::OpenFile(int32_t startPageNo) {
  auto file =
      std::make_unique<TQorInternalDBDirectAccessFile>(LPageManager, TQorPageType::ptTableLocks);
  file->OpenFile(startPageNo);
  // The stored size, never more than the chain holds.
  const int32_t size = std::min(file->GetSize(), file->FileSize());
  FMaxSessionCount = std::max(size, 0) / BytesPerSession;
  FFile = std::move(file);
}

void TQorTableLocksFile::CloseFile() {
  FFile.reset();
  FMaxSessionCount = 0;
}

void TQorTableLocksFile::DeleteFile(int32_t startPageNo) {
  CloseFile();
  TQorInternalDBDirectAccessFile file(LPageManager, TQorPageType::ptTableLocks);
  file.DeleteFile(startPageNo);
}

int32_t TQorTableLocksFile::StartPageNo() const {
  return FFile ? FFile->StartPageNo() : -1;
}

TQorInternalDBDirectAccessFile& TQorTableLocksFile::Open(TQorError nilCode) const {
  if (!FFile) throw EQorException(nilCode, msg::NilPointerOccured);
  return *FFile;
}

int32_t TQorTableLocksFile::Session(TQorSessionID sessionID) const {
  const int32_t s = ToInt(sessionID);
  if (s < 0 || s >= FMaxSessionCount)
    throw EQorException(err::TableLockSession, msg::CannotSetTableLockSession);
  return s;
}

int32_t TQorTableLocksFile::LockByteNo(TQorSessionID sessionID, TQorLockType lockType) const {
  return static_cast<int32_t>(lockType) * FMaxSessionCount + Session(sessionID);
}

int32_t TQorTableLocksFile::RecordIDByteNo(TQorSessionID sessionID) const {
  return 6 * FMaxSessionCount + 6 * Session(sessionID);
}

bool TQorTableLocksFile::LockTable(TQorSessionID sessionID, TQorLockType lockType) {
  TQorInternalDBDirectAccessFile& f = Open(err::LocksFileNilLockTable);
  const int32_t s = Session(sessionID);
  if (!ValidType(lockType) || lockType == ltX) return false;
  return f.LockByte(static_cast<int32_t>(lockType) * FMaxSessionCount + s);
}

bool TQorTableLocksFile::UnlockTable(TQorSessionID sessionID, TQorLockType lockType) {
  TQorInternalDBDirectAccessFile& f = Open(err::LocksFileNilUnlockTable);
  const int32_t s = Session(sessionID);
  if (!ValidType(lockType) || lockType == ltX) return false;
  return f.UnlockByte(static_cast<int32_t>(lockType) * FMaxSessionCount + s);
}

bool TQorTableLocksFile::IsTableLockedByAnyOtherSession(TQorSessionID sessionID,
                                                        TQorLockType lockType) {
  TQorInternalDBDirectAccessFile& f = Open(err::LocksFileNilIsTableLocked);
  const int32_t s = Session(sessionID);
  if (!ValidType(lockType) || lockType == ltX) return false;
  const int32_t row = static_cast<int32_t>(lockType) * FMaxSessionCount;
  // Mostly nobody holds the row: one test of it all. Otherwise the session's own byte is left
  // out.
  if (!f.IsRegionLocked(row, FMaxSessionCount)) return false;
  return f.IsRegionLocked(row, s) || f.IsRegionLocked(row + s + 1, FMaxSessionCount - s - 1);
}

bool TQorTableLocksFile::IsTableLockAllowed(TQorSessionID sessionID, TQorLockType lockType,
                                            bool allowXIRWAfterSIRW) {
  Open(err::LocksFileNilIsLockAllowed);
  Session(sessionID);
  if (!ValidType(lockType)) return false;
  for (int held = 0; held < kByteTypes; ++held) {
    const auto l = static_cast<TQorLockType>(held);
    if (IsLockCompatible(l, lockType)) continue;
    if (allowXIRWAfterSIRW && lockType == ltXIRW && l == ltSIRW) continue;
    if (IsTableLockedByAnyOtherSession(sessionID, l)) return false;
  }
  return true;
}

bool TQorTableLocksFile::LockRecord(TQorSessionID sessionID, const TQorPageItemID& recordID) {
  TQorInternalDBDirectAccessFile& f = Open(err::LocksFileNilLockRecord);
  const int32_t s = Session(sessionID);
  if (!f.LockByte(5 * FMaxSessionCount + s)) return false;
  uint8_t bytes[6];
  PutRecordID(bytes, recordID);
  try {
    f.WriteBuffer(bytes, 6, 6 * FMaxSessionCount + 6 * s);
  } catch (...) {
    // A record byte without its record would name whatever was stored before.
    f.UnlockByte(5 * FMaxSessionCount + s);
    throw;
  }
  return true;
}

bool TQorTableLocksFile::UnlockRecord(TQorSessionID sessionID, const TQorPageItemID&) {
  TQorInternalDBDirectAccessFile& f = Open(err::LocksFileNilUnlockRecord);
  const int32_t s = Session(sessionID);
  return f.UnlockByte(5 * FMaxSessionCount + s);
}

bool TQorTableLocksFile::IsRecordLockedByAnyOtherSession(TQorSessionID sessionID,
                                                         const TQorPageItemID& recordID) {
  TQorInternalDBDirectAccessFile& f = Open(err::LocksFileNilIsRecordLocked);
  const int32_t s = Session(sessionID);
  if (!IsTableLockedByAnyOtherSession(sessionID, ltU)) return false;
  // One read of every stored record, then a byte test only for the sessions that store this
  // record.
  std::vector<uint8_t> ids(static_cast<size_t>(6) * static_cast<size_t>(FMaxSessionCount));
  f.ReadBuffer(ids.data(), static_cast<int32_t>(ids.size()), 6 * FMaxSessionCount);
  for (int32_t j = 0; j < FMaxSessionCount; ++j) {
    if (j == s) continue;
    if (!(GetRecordID(ids.data() + 6 * static_cast<size_t>(j)) == recordID)) continue;
    if (f.IsByteLocked(5 * FMaxSessionCount + j)) return true;
  }
  return false;
}

bool TQorTableLocksFile::SetWaitMark(TQorSessionID sessionID, bool exclusive) {
  TQorInternalDBDirectAccessFile& f = Open(err::LocksFileNilLockTable);
  return f.LockByte(6 * FMaxSessionCount + 6 * Session(sessionID) + (exclusive ? 1 : 0));
}

bool TQorTableLocksFile::ClearWaitMark(TQorSessionID sessionID, bool exclusive) {
  TQorInternalDBDirectAccessFile& f = Open(err::LocksFileNilUnlockTable);
  return f.UnlockByte(6 * FMaxSessionCount + 6 * Session(sessionID) + (exclusive ? 1 : 0));
}

bool TQorTableLocksFile::IsWaitMarkedByAnyOtherSession(TQorSessionID sessionID, bool exclusive) {
  TQorInternalDBDirectAccessFile& f = Open(err::LocksFileNilIsTableLocked);
  const int32_t s = Session(sessionID);
  // Nothing else is ever locked in the record-identifier region and mostly no mark is set: one
  // test of it all, then the mark's byte of each other slot.
  const int32_t region = 6 * FMaxSessionCount;
  if (!f.IsRegionLocked(region, 6 * FMaxSessionCount)) return false;
  for (int32_t j = 0; j < FMaxSessionCount; ++j)
    if (j != s && f.IsByteLocked(region + 6 * j + (exclusive ? 1 : 0))) return true;
  return false;
}

bool TQorTableLocksFile::LockFile() {
  return Open(err::LocksFileNilLockFile).LockFile();
}

bool TQorTableLocksFile::UnlockFile() {
  return Open(err::LocksFileNilUnlockFile).UnlockFile();
}

bool TQorTableLocksFile::IsFileLocked() {
  return LPageManager.IsPageByteLocked(Open(err::LocksFileNilLockFile).StartPageNo(), 0);
}

// ---- one session's list ----

int32_t TQorTableLockList::IndexOf(TQorLockType lockType, int32_t locksFilePageNo) const {
  for (size_t i = 0; i < FLockList.size(); ++i)
    if (FLockList[i].LockType == lockType && FLockList[i].LocksFilePageNo == locksFilePageNo)
      return static_cast<int32_t>(i);
  return -1;
}

TQorTableLockItem* TQorTableLockList::Find(TQorLockType lockType, int32_t locksFilePageNo) {
  const int32_t i = IndexOf(lockType, locksFilePageNo);
  return i < 0 ? nullptr : &FLockList[static_cast<size_t>(i)];
}

const TQorTableLockItem* TQorTableLockList::Find(TQorLockType lockType,
                                                 int32_t locksFilePageNo) const {
  const int32_t i = IndexOf(lockType, locksFilePageNo);
  return i < 0 ? nullptr : &FLockList[static_cast<size_t>(i)];
}

void TQorTableLockList::AddLock(TQorLockType lockType, int32_t locksFilePageNo,
                                bool hasPhysicalLock, bool isXIRWAfterSIRWAllowed) {
  if (TQorTableLockItem* item = Find(lockType, locksFilePageNo)) {
    ++item->Count;
    return;
  }
  TQorTableLockItem item;
  item.LockType = lockType;
  item.LocksFilePageNo = locksFilePageNo;
  item.Count = 1;
  item.HasPhysicalLock = hasPhysicalLock;
  item.IsXIRWAfterSIRWAllowed = isXIRWAfterSIRWAllowed;
  FLockList.push_back(item);
}

bool TQorTableLockList::RemoveLock(TQorLockType lockType, int32_t locksFilePageNo, bool ignoreCount,
                                   bool& hasPhysicalLock) {
  hasPhysicalLock = false;
  const int32_t i = IndexOf(lockType, locksFilePageNo);
  if (i < 0) throw EQorException(err::TableLockNotFound, msg::TableLockNotFound);
  TQorTableLockItem& item = FLockList[static_cast<size_t>(i)];
  --item.Count;
  if (item.Count > 0 && !ignoreCount) return false;
  hasPhysicalLock = item.HasPhysicalLock;
  FLockList.erase(FLockList.begin() + i);
  return true;
}

bool TQorTableLockList::LockExists(TQorLockType lockType, int32_t locksFilePageNo) const {
  return IndexOf(lockType, locksFilePageNo) >= 0;
}

bool TQorTableLockList::LockExists(TQorLockType lockType, int32_t locksFilePageNo,
                                   bool isXIRWAfterSIRWAllowed) const {
  const TQorTableLockItem* item = Find(lockType, locksFilePageNo);
  return item && item->IsXIRWAfterSIRWAllowed == isXIRWAfterSIRWAllowed;
}

bool TQorTableLockList::StrongerLockExists(TQorLockType lockType, int32_t locksFilePageNo) const {
  for (const TQorTableLockItem& item : FLockList)
    if (item.LocksFilePageNo == locksFilePageNo && item.LockType != lockType &&
        LockCovers(item.LockType, lockType))
      return true;
  return false;
}

void TQorTableLockList::SetPhysicalLock(int32_t itemNo) {
  if (itemNo < 0 || itemNo >= Count())
    throw EQorException(err::TableLockNotFound, msg::TableLockNotFound);
  FLockList[static_cast<size_t>(itemNo)].HasPhysicalLock = true;
}

bool TQorTableLockList::IsWeakerNonPhysicalLock(int32_t itemNo, TQorLockType lockType) const {
  if (itemNo < 0 || itemNo >= Count()) return false;
  const TQorTableLockItem& item = FLockList[static_cast<size_t>(itemNo)];
  return !item.HasPhysicalLock && LockCovers(lockType, item.LockType);
}

void TQorTableLockList::Restore(const TQorTableLockItem& item) {
  if (TQorTableLockItem* existing = Find(item.LockType, item.LocksFilePageNo)) {
    existing->Count += item.Count;
    existing->HasPhysicalLock = existing->HasPhysicalLock || item.HasPhysicalLock;
    return;
  }
  FLockList.push_back(item);
}

void TQorTableLockList::CheckEmpty() const {
  if (!FLockList.empty()) throw EQorException(err::TableLocksStillExist, msg::TableLocksStillExist);
}

// ---- the manager ----

// The manager's critical section, entered unless the caller holds it already.
class TQorDatabaseTableLockManager::TSection {
 public:
  TSection(TQorDatabaseTableLockManager& m, bool enter) : m_(m), entered_(enter) {
    if (entered_) {
      m_.FCSect.lock();
      m_.FOwner = std::this_thread::get_id();
      ++m_.FDepth;
    }
  }
  ~TSection() {
    if (entered_) {
      if (--m_.FDepth == 0) m_.FOwner = std::thread::id();
      m_.FCSect.unlock();
    }
  }
  TSection(const TSection&) = delete;
  TSection& operator=(const TSection&) = delete;

 private:
  TQorDatabaseTableLockManager& m_;
  bool entered_;
};

// A file lock taken through the ledger, given back when it goes unless kept.
class TQorDatabaseTableLockManager::TFileLock {
 public:
  TFileLock(TQorDatabaseTableLockManager& m, TQorSessionID s, TQorTableLocksFile& f)
      : m_(m), s_(s), f_(f) {}
  ~TFileLock() {
    if (held_) {
      try {
        m_.ReleaseFileLock(s_, f_);
      } catch (...) {
        // Leaving by an exception already; the system drops the lock with the handle.
      }
    }
  }
  TFileLock(const TFileLock&) = delete;
  TFileLock& operator=(const TFileLock&) = delete;
  bool Take() { return held_ = m_.TakeFileLock(s_, f_); }
  bool Wait() { return held_ = m_.WaitForFileLock(s_, f_); }
  bool Release() {
    held_ = false;
    return m_.ReleaseFileLock(s_, f_);
  }
  void Keep() { held_ = false; }

 private:
  TQorDatabaseTableLockManager& m_;
  TQorSessionID s_;
  TQorTableLocksFile& f_;
  bool held_ = false;
};

// A writer's waiting mark, cleared when the request ends however it ends.
class TQorDatabaseTableLockManager::TWaitMark {
 public:
  TWaitMark(TQorTableLocksFile& f, TQorSessionID s, bool exclusive)
      : f_(f), s_(s), exclusive_(exclusive) {}
  ~TWaitMark() {
    if (set_) {
      try {
        f_.ClearWaitMark(s_, exclusive_);
      } catch (...) {
        // The system drops the byte with the handle.
      }
    }
  }
  TWaitMark(const TWaitMark&) = delete;
  TWaitMark& operator=(const TWaitMark&) = delete;
  bool IsSet() const { return set_; }
  bool Set() { return set_ = f_.SetWaitMark(s_, exclusive_); }
  void Clear() {
    set_ = false;
    f_.ClearWaitMark(s_, exclusive_);
  }

 private:
  TQorTableLocksFile& f_;
  TQorSessionID s_;
  bool exclusive_;
  bool set_ = false;
};

TQorDatabaseTableLockManager::TQorDatabaseTableLockManager(int32_t maxSessionCount,
                                                           TQorDiskPageManager& pageManager)
    : FSessionLockList(static_cast<size_t>(std::max(maxSessionCount, 0))),
      FMaxSessionCount(std::max(maxSessionCount, 0)),
      LPageManager(pageManager) {}

TQorDatabaseTableLockManager::~TQorDatabaseTableLockManager() = default;

TQorTableLockList& TQorDatabaseTableLockManager::List(TQorSessionID sessionID) {
  const int32_t s = ToInt(sessionID);
  if (s < 0 || s >= FMaxSessionCount)
    throw EQorException(err::TableLockSession, msg::CannotSetTableLockSession);
  return FSessionLockList[static_cast<size_t>(s)];
}

const TQorTableLockList& TQorDatabaseTableLockManager::SessionLockList(
    TQorSessionID sessionID) const {
  return const_cast<TQorDatabaseTableLockManager*>(this)->List(sessionID);
}

void TQorDatabaseTableLockManager::CheckNoLocksLeft() const {
  for (const TQorTableLockList& list : FSessionLockList) list.CheckEmpty();
}

// Lets go of the manager's section, however deep this thread holds it, while a pause lasts, and
// takes it back as deep when the pause ends, also when it ends by an exception.
class TQorDatabaseTableLockManager::TSectionLetGo {
 public:
  explicit TSectionLetGo(TQorDatabaseTableLockManager& m) : m_(m) {
    if (m_.FDepth > 0 && m_.FOwner == std::this_thread::get_id()) {
      depth_ = m_.FDepth;
      m_.FDepth = 0;
      m_.FOwner = std::thread::id();
      for (int32_t i = 0; i < depth_; ++i) m_.FCSect.unlock();
    }
  }
  ~TSectionLetGo() {
    for (int32_t i = 0; i < depth_; ++i) m_.FCSect.lock();
    if (depth_ > 0) {
      m_.FOwner = std::this_thread::get_id();
      m_.FDepth = depth_;
    }
  }
  TSectionLetGo(const TSectionLetGo&) = delete;
  TSectionLetGo& operator=(const TSectionLetGo&) = delete;

 private:
  TQorDatabaseTableLockManager& m_;
  int32_t depth_ = 0;
};

void TQorDatabaseTableLockManager::Pause(unsigned milliseconds) {
  TSectionLetGo letGo(*this);
  rtl::GetSleeper().Sleep(milliseconds);
}

void TQorDatabaseTableLockManager::PauseUnless(unsigned milliseconds,
                                               const std::function<bool()>& ready) {
  TSectionLetGo letGo(*this);
  auto look = [&] {
    TSection section(*this, true);
    try {
      return ready();
    } catch (const EQorException&) {
      return true;  // the attempt itself meets the failure and answers for it
    }
  };
  rtl::GetSleeper().SleepUnless(milliseconds, TQorLockWaits::WaitStepMS, look);
}

bool TQorDatabaseTableLockManager::GivesWay(TQorSessionID sessionID, TQorLockType lockType,
                                            TQorTableLocksFile& locksFile) {
  // A read gives way to writers only: a session reading holds its cursor's ltIS, which keeps
  // an exclusive request waiting anyway, so giving way to its mark would only stall both.
  return (lockType == ltS && locksFile.IsWaitMarkedByAnyOtherSession(sessionID, false)) ||
         (lockType == ltIS && locksFile.IsWaitMarkedByAnyOtherSession(sessionID, true));
}

bool TQorDatabaseTableLockManager::CouldLockTable(TQorSessionID sessionID, TQorLockType lockType,
                                                  TQorTableLocksFile& locksFile,
                                                  bool allowXIRWAfterSIRW, bool mayGiveWay) {
  if (locksFile.IsFileLocked()) return false;
  if (mayGiveWay && GivesWay(sessionID, lockType, locksFile)) return false;
  return locksFile.IsTableLockAllowed(sessionID, lockType, allowXIRWAfterSIRW);
}

bool TQorDatabaseTableLockManager::TakeFileLock(TQorSessionID sessionID,
                                                TQorTableLocksFile& locksFile) {
  const int32_t table = locksFile.StartPageNo();
  auto it = FFileLockLedger.find(table);
  if (it != FFileLockLedger.end()) {
    if (it->second.SessionID != sessionID) return false;
    ++it->second.Depth;
    return true;
  }
  if (!locksFile.LockFile()) return false;
  FFileLockLedger[table] = TFileLockHolder{sessionID, 1};
  return true;
}

bool TQorDatabaseTableLockManager::ReleaseFileLock(TQorSessionID sessionID,
                                                   TQorTableLocksFile& locksFile) {
  const int32_t table = locksFile.StartPageNo();
  auto it = FFileLockLedger.find(table);
  if (it == FFileLockLedger.end() || it->second.SessionID != sessionID) return false;
  if (--it->second.Depth > 0) return true;
  FFileLockLedger.erase(it);
  return locksFile.UnlockFile();
}

bool TQorDatabaseTableLockManager::WaitForFileLock(TQorSessionID sessionID,
                                                   TQorTableLocksFile& locksFile) {
  for (int32_t i = 0; i < TQorLockWaits::FileLockTries; ++i) {
    if (TakeFileLock(sessionID, locksFile)) return true;
    PauseUnless(TQorLockWaits::FileLockDelayMS, [&] { return !locksFile.IsFileLocked(); });
  }
  return false;
}

bool TQorDatabaseTableLockManager::TakeFileLockSoon(TFileLock& fileLock,
                                                    TQorTableLocksFile& locksFile) {
  if (fileLock.Take()) return true;
  // Most refusals are another program examining the bytes, which holds the file lock for a
  // few system calls: a short pause that ends once the lock goes and one more try, so that the
  // attempt is not lost (with the whole delay after it) to an examination. An exclusive holder
  // keeps the lock: then the attempt is refused as before, only that much later.
  PauseUnless(TQorLockWaits::MarkDrainDelayMS, [&] { return !locksFile.IsFileLocked(); });
  return fileLock.Take();
}

bool TQorDatabaseTableLockManager::HandOver(TQorSessionID sessionID, TQorLockType released,
                                            TQorTableLocksFile& locksFile) {
  TQorTableLockList& list = List(sessionID);
  const int32_t table = locksFile.StartPageNo();
  for (int32_t i = 0; i < list.Count(); ++i) {
    const TQorTableLockItem& item = list.Items()[static_cast<size_t>(i)];
    if (item.LocksFilePageNo != table || !list.IsWeakerNonPhysicalLock(i, released)) continue;
    // A record lock goes over with its record, so that others see which record it is.
    const bool locked = item.LockType == ltU ? locksFile.LockRecord(sessionID, item.RecordID)
                                             : locksFile.LockTable(sessionID, item.LockType);
    if (!locked) return false;
    list.SetPhysicalLock(i);
  }
  return true;
}

bool TQorDatabaseTableLockManager::NeedsHandOver(TQorSessionID sessionID, TQorLockType released,
                                                 int32_t table) {
  const TQorTableLockList& list = List(sessionID);
  for (int32_t i = 0; i < list.Count(); ++i)
    if (list.Items()[static_cast<size_t>(i)].LocksFilePageNo == table &&
        list.IsWeakerNonPhysicalLock(i, released))
      return true;
  return false;
}

bool TQorDatabaseTableLockManager::LockTable(TQorSessionID sessionID, TQorLockType lockType,
                                             TQorTableLocksFile& locksFile, int32_t tryCount,
                                             int32_t delayMS, bool noThreadLock,
                                             bool allowXIRWAfterSIRW) {
  if (LPageManager.Exclusive()) return true;
  TSection section(*this, !noThreadLock);
  return DoLockTable(sessionID, lockType, locksFile, tryCount, delayMS, allowXIRWAfterSIRW);
}

bool TQorDatabaseTableLockManager::DoLockTable(TQorSessionID sessionID, TQorLockType lockType,
                                               TQorTableLocksFile& locksFile, int32_t tryCount,
                                               int32_t delayMS, bool allowXIRWAfterSIRW) {
  TQorTableLockList& list = List(sessionID);
  const int32_t table = locksFile.StartPageNo();
  if (table == -1) throw EQorException(err::LocksFileNilLockTable, msg::NilPointerOccured);
  if (list.LockExists(lockType, table)) {
    if (lockType == ltSIRW) return false;
    list.AddLock(lockType, table, false, allowXIRWAfterSIRW);
    return true;
  }
  if (list.StrongerLockExists(lockType, table)) {
    list.AddLock(lockType, table, false, allowXIRWAfterSIRW);
    return true;
  }
  const uint32_t half = static_cast<uint32_t>(std::max(delayMS, 0) / 2);
  TWaitMark mark(locksFile, sessionID, lockType == ltX);
  int32_t deferrals = 0;
  // A writer that made readers give way for its last turn on this table leaves them a moment
  // before it asks again, so that back-to-back writes do not shut them out in their turn.
  if ((lockType == ltRW || lockType == ltX) && FYielding.erase({ToInt(sessionID), table}) > 0)
    Pause(TQorLockWaits::MarkDrainDelayMS);
  // A request whose last attempt set its mark makes one more after the short pause: the mark
  // is what lets it in, and it goes with the request (callers that try once per round would
  // otherwise hold it only through a pause with no attempt after it).
  int32_t attempts = tryCount;
  for (int32_t attempt = 0; attempt < attempts; ++attempt) {
    bool refusedByReaders = false;
    {
      TFileLock fileLock(*this, sessionID, locksFile);
      if (TakeFileLockSoon(fileLock, locksFile)) {
        // A reader gives way to a waiting writer, for a bounded number of its attempts: a read
        // to either mark, an opening cursor to the mark of an ltX request.
        const bool giveWay =
            deferrals < TQorLockWaits::MarkDeferTries && GivesWay(sessionID, lockType, locksFile);
        if (giveWay) {
          ++deferrals;
        } else if (locksFile.IsTableLockAllowed(sessionID, lockType, allowXIRWAfterSIRW)) {
          if (lockType == ltX) {
            fileLock.Keep();
            list.AddLock(lockType, table, true, allowXIRWAfterSIRW);
            if (mark.IsSet()) FYielding.insert({ToInt(sessionID), table});
            return true;
          }
          if (!locksFile.LockTable(sessionID, lockType))
            throw EQorException(err::TableLockByte, msg::CannotSetTableLock);
          list.AddLock(lockType, table, true, allowXIRWAfterSIRW);
          if (mark.IsSet()) FYielding.insert({ToInt(sessionID), table});
          return true;
        } else if (lockType == ltRW || lockType == ltX) {
          // Marked only while shared locks alone stand in the way: readers need not give way
          // to a writer that waits for another writer. (ltX conflicts with every holding;
          // ltIS and ltS are the shared ones.)
          auto othersHold = [&](TQorLockType t) {
            return locksFile.IsTableLockedByAnyOtherSession(sessionID, t);
          };
          const bool sharedOnly = !othersHold(ltXIRW) && !othersHold(ltRW) &&
                                  (lockType == ltRW || (!othersHold(ltSIRW) && !othersHold(ltU)));
          if (sharedOnly && !mark.IsSet())
            refusedByReaders = mark.Set();
          else if (!sharedOnly && mark.IsSet())
            mark.Clear();
        }
      }
    }
    // Once marked, the shared locks already held only have to end; a read's first attempts
    // come again soon, as what holds it off (a write) is short.
    const bool quick =
        refusedByReaders || (lockType == ltS && attempt < TQorLockWaits::QuickReadTries);
    const bool mayGiveWay = deferrals < TQorLockWaits::MarkDeferTries;
    PauseUnless(
        quick ? TQorLockWaits::MarkDrainDelayMS : rtl::GetRandom().Random(half) + half, [&] {
          return CouldLockTable(sessionID, lockType, locksFile, allowXIRWAfterSIRW, mayGiveWay);
        });
    if (refusedByReaders && attempt + 1 == attempts) ++attempts;
  }
  return false;
}

bool TQorDatabaseTableLockManager::UnlockTable(TQorSessionID sessionID, TQorLockType lockType,
                                               TQorTableLocksFile& locksFile, bool ignoreIfNoLock,
                                               bool ignoreCount) {
  if (LPageManager.Exclusive()) return true;
  TSection section(*this, true);
  return DoUnlockTable(sessionID, lockType, locksFile, ignoreIfNoLock, ignoreCount);
}

bool TQorDatabaseTableLockManager::DoUnlockTable(TQorSessionID sessionID, TQorLockType lockType,
                                                 TQorTableLocksFile& locksFile, bool ignoreIfNoLock,
                                                 bool ignoreCount) {
  TQorTableLockList& list = List(sessionID);
  const int32_t table = locksFile.StartPageNo();
  const TQorTableLockItem* found = list.Find(lockType, table);
  if (!found && ignoreIfNoLock) return true;
  const TQorTableLockItem saved = found ? *found : TQorTableLockItem{};
  bool physical = false;
  if (!list.RemoveLock(lockType, table, ignoreCount, physical) || !physical) return true;

  bool ok = false;
  if (lockType == ltX) {
    // An ltX holds the file lock already; taking it through the ledger only nests.
    {
      TFileLock fileLock(*this, sessionID, locksFile);
      if (fileLock.Take()) ok = HandOver(sessionID, lockType, locksFile);
    }
    if (ok) ok = ReleaseFileLock(sessionID, locksFile);
  } else if (!NeedsHandOver(sessionID, lockType, table)) {
    // Nothing to hand over: letting a byte go can only allow more, so it needs no examination
    // of the others' bytes under the file lock (whoever examines meanwhile sees the byte held
    // or free, and both are true). A byte that cannot be let go (the file failed) stays held
    // and counted, as when the file lock cannot be had.
    ok = locksFile.UnlockTable(sessionID, lockType);
  } else {
    // The hand-over and the release of the byte under one holding of the file lock, so that
    // no other program finds the table unprotected in between.
    for (int32_t i = 0; i < TQorLockWaits::FileLockTries; ++i) {
      TFileLock fileLock(*this, sessionID, locksFile);
      if (!fileLock.Take()) {
        PauseUnless(TQorLockWaits::FileLockDelayMS, [&] { return !locksFile.IsFileLocked(); });
        continue;
      }
      if (!HandOver(sessionID, lockType, locksFile)) break;
      if (!locksFile.UnlockTable(sessionID, lockType)) {
        list.Restore(saved);
        throw EQorException(err::TableUnlockByte, msg::CannotUnlockTable);
      }
      ok = true;
      break;
    }
  }
  if (!ok) list.Restore(saved);
  return ok;
}

bool TQorDatabaseTableLockManager::LockRecord(TQorSessionID sessionID,
                                              TQorTableLocksFile& locksFile,
                                              const TQorPageItemID& recordID, int32_t tryCount,
                                              int32_t delayMS) {
  const int64_t deadline =
      rtl::GetClock().MonotonicMs() + int64_t{std::max(tryCount, 0)} * std::max(delayMS, 0);
  TSection section(*this, true);
  TQorTableLockList& list = List(sessionID);
  const int32_t table = locksFile.StartPageNo();
  if (table == -1) throw EQorException(err::LocksFileNilLockRecord, msg::NilPointerOccured);
  if (list.LockExists(ltU, table)) return false;
  if (list.LockExists(ltX, table) || list.LockExists(ltXIRW, table, false)) {
    list.AddLock(ltU, table, false, false);
    list.Find(ltU, table)->RecordID = recordID;
    return true;
  }
  for (int32_t attempt = 0; attempt < tryCount; ++attempt) {
    {
      TFileLock fileLock(*this, sessionID, locksFile);
      if (fileLock.Take() && !locksFile.IsRecordLockedByAnyOtherSession(sessionID, recordID)) {
        if (!locksFile.LockRecord(sessionID, recordID))
          throw EQorException(err::RecordLockByte, msg::CannotLockRecord);
        list.AddLock(ltU, table, true, false);
        list.Find(ltU, table)->RecordID = recordID;
        return true;
      }
    }
    PauseUnless(static_cast<unsigned>(std::max(delayMS, 0)), [&] {
      return !locksFile.IsFileLocked() &&
             !locksFile.IsRecordLockedByAnyOtherSession(sessionID, recordID);
    });
    if (rtl::GetClock().MonotonicMs() > deadline) break;
  }
  return false;
}

bool TQorDatabaseTableLockManager::UnlockRecord(TQorSessionID sessionID,
                                                TQorTableLocksFile& locksFile,
                                                const TQorPageItemID& recordID) {
  TSection section(*this, true);
  TQorTableLockList& list = List(sessionID);
  const int32_t table = locksFile.StartPageNo();
  const TQorTableLockItem* found = list.Find(ltU, table);
  if (!found) return false;
  const TQorTableLockItem saved = *found;
  bool physical = false;
  list.RemoveLock(ltU, table, true, physical);
  if (!physical) return true;
  for (int32_t i = 0; i < TQorLockWaits::FileLockTries; ++i) {
    TFileLock fileLock(*this, sessionID, locksFile);
    if (!fileLock.Take()) {
      PauseUnless(TQorLockWaits::FileLockDelayMS, [&] { return !locksFile.IsFileLocked(); });
      continue;
    }
    // Locks the record byte covered (an ltIS taken while the record was locked) keep their
    // protection when the byte goes.
    if (!HandOver(sessionID, ltU, locksFile)) break;
    if (!locksFile.UnlockRecord(sessionID, recordID)) {
      list.Restore(saved);
      throw EQorException(err::RecordUnlockByte, msg::CannotUnlockRecord);
    }
    return true;
  }
  list.Restore(saved);
  return false;
}

bool TQorDatabaseTableLockManager::IsRecordLocked(TQorSessionID sessionID,
                                                  TQorTableLocksFile& locksFile,
                                                  const TQorPageItemID& recordID) {
  TSection section(*this, true);
  return locksFile.IsRecordLockedByAnyOtherSession(sessionID, recordID);
}

bool TQorDatabaseTableLockManager::AddRWLocksBeforeCommit(TQorSessionID sessionID) {
  TSection section(*this, true);
  const std::vector<TQorTableLockItem> items = List(sessionID).Items();
  bool ok = true;
  for (const TQorTableLockItem& item : items) {
    if (item.LockType != ltXIRW) continue;
    const TQorTableLockList& list = List(sessionID);
    if (list.LockExists(ltRW, item.LocksFilePageNo) ||
        list.StrongerLockExists(ltRW, item.LocksFilePageNo))
      continue;
    TQorTableLocksFile file(LPageManager);
    file.OpenFile(item.LocksFilePageNo);
    if (!LockTable(sessionID, ltRW, file, TQorLockWaits::CommitTries, TQorLockWaits::CommitDelayMS,
                   true, true)) {
      ok = false;
      break;
    }
  }
  if (ok) return true;
  const std::vector<TQorTableLockItem> after = List(sessionID).Items();
  for (const TQorTableLockItem& item : after) {
    if (item.LockType != ltRW) continue;
    TQorTableLocksFile file(LPageManager);
    file.OpenFile(item.LocksFilePageNo);
    DoUnlockTable(sessionID, ltRW, file, true, true);
  }
  for (const TQorTableLockItem& item : List(sessionID).Items())
    if (item.LockType == ltRW)
      throw EQorException(err::CommitRWLocksLeft, msg::TableLocksStillExist);
  return false;
}

bool TQorDatabaseTableLockManager::ClearTransactionLocks(TQorSessionID sessionID) {
  TSection section(*this, true);
  const std::vector<TQorTableLockItem> items = List(sessionID).Items();
  bool ok = true;
  for (const TQorTableLockItem& item : items) {
    if (item.LockType != ltU) continue;
    // An ltSIRW already held stays as it is (asking for it again would be refused).
    if (List(sessionID).LockExists(ltSIRW, item.LocksFilePageNo)) continue;
    TQorTableLocksFile file(LPageManager);
    file.OpenFile(item.LocksFilePageNo);
    // Refused only while another session holds that table for writing, which this one then
    // does not: its write locks on the other tables protect nothing there, and kept they would
    // refuse every other program's readers of those tables until the session's next commit.
    if (!LockTable(sessionID, ltSIRW, file, TQorLockWaits::CommitTries,
                   TQorLockWaits::CommitDelayMS, true, true))
      ok = false;
  }
  const std::vector<TQorTableLockItem> now = List(sessionID).Items();
  for (const TQorTableLockItem& item : now) {
    if (item.LockType != ltXIRW && item.LockType != ltRW) continue;
    TQorTableLocksFile file(LPageManager);
    file.OpenFile(item.LocksFilePageNo);
    if (!DoUnlockTable(sessionID, item.LockType, file, true, true)) ok = false;
  }
  return ok;
}

bool TQorDatabaseTableLockManager::ReleaseSessionLocks(TQorSessionID sessionID) {
  TSection section(*this, true);
  const int32_t s = ToInt(sessionID);
  if (s < 0 || s >= FMaxSessionCount) return true;
  TQorTableLockList& list = FSessionLockList[static_cast<size_t>(s)];
  const std::vector<TQorTableLockItem> items = list.Items();
  list.Clear();
  bool ok = true;
  auto letGo = [&](int32_t table, const std::function<bool(TQorTableLocksFile&)>& unlock) {
    try {
      TQorTableLocksFile file(LPageManager);
      file.OpenFile(table);
      if (!unlock(file)) ok = false;
    } catch (const EQorException&) {
      ok = false;
    }
  };
  for (const TQorTableLockItem& item : items) {
    // ltX has no byte: its holding is the file lock, let go below.
    if (!item.HasPhysicalLock || item.LockType == ltX) continue;
    letGo(item.LocksFilePageNo,
          [&](TQorTableLocksFile& f) { return f.UnlockTable(sessionID, item.LockType); });
  }
  for (auto it = FFileLockLedger.begin(); it != FFileLockLedger.end();) {
    if (it->second.SessionID != sessionID) {
      ++it;
      continue;
    }
    letGo(it->first, [](TQorTableLocksFile& f) { return f.UnlockFile(); });
    it = FFileLockLedger.erase(it);
  }
  for (auto it = FYielding.begin(); it != FYielding.end();)
    it = it->first == s ? FYielding.erase(it) : std::next(it);
  return ok;
}

// ---- the table object's operations ----

bool TQorTableLockOperations::MultiUser() const {
  if (!LManager || !LManager->PageManager().MultiUser()) return false;
  if (!LLocksFile) throw EQorException(err::LocksFileNilTable, msg::NilPointerOccured);
  return true;
}

bool TQorTableLockOperations::LockTable(TQorSessionID sessionID, TQorLockType lockType,
                                        int32_t tryCount, int32_t delay, bool allowXIRWAfterSIRW) {
  if (!MultiUser()) return true;
  if (!LManager->LockTable(sessionID, lockType, *LLocksFile, tryCount, delay, false,
                           allowXIRWAfterSIRW))
    return false;
  auto& cache = LManager->PageManager().TablePagesCacheManager();
  if (lockType == ltS) cache.TableIsSLocked(sessionID, FTableID);
  if (lockType == ltRW) cache.TableIsRWLocked(sessionID, FTableID);
  return true;
}

bool TQorTableLockOperations::UnlockTable(TQorSessionID sessionID, TQorLockType lockType,
                                          bool ignoreIfNoLock) {
  if (!MultiUser()) return true;
  // Only a release that happened is reported.
  const bool held =
      LManager->PageManager().Exclusive() ||
      LManager->SessionLockList(sessionID).LockExists(lockType, LLocksFile->StartPageNo());
  if (!LManager->UnlockTable(sessionID, lockType, *LLocksFile, ignoreIfNoLock, false)) return false;
  if (held) {
    auto& cache = LManager->PageManager().TablePagesCacheManager();
    if (lockType == ltS) cache.TableIsSUnlocked(sessionID, FTableID);
    if (lockType == ltRW) cache.TableIsRWUnlocked(sessionID, FTableID);
  }
  return true;
}

bool TQorTableLockOperations::LockRecord(TQorSessionID sessionID, const TQorPageItemID& recordID,
                                         int32_t tryCount, int32_t delay) {
  if (!MultiUser()) return true;
  return LManager->LockRecord(sessionID, *LLocksFile, recordID, tryCount, delay);
}

bool TQorTableLockOperations::UnlockRecord(TQorSessionID sessionID,
                                           const TQorPageItemID& recordID) {
  if (!MultiUser()) return true;
  return LManager->UnlockRecord(sessionID, *LLocksFile, recordID);
}

bool TQorTableLockOperations::IsRecordLocked(TQorSessionID sessionID,
                                             const TQorPageItemID& recordID) {
  if (!MultiUser()) return false;
  return LManager->IsRecordLocked(sessionID, *LLocksFile, recordID);
}

}  // namespace qor
