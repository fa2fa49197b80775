// Table and record locks between processes, and between the sessions of one process.
//
// Every table has a locks file: a direct-access internal file (InternalFiles.h, page type 7)
// whose bytes stand for holdings and whose byte-range locks are those holdings, so that the
// system drops them when a program ends. With N the MaxSessionCount the file was made for, it
// holds 12 * N bytes, counted as positions of the internal file:
//   t * N + s          (t = 0 .. 5: ltIS .. ltU) locked while session s holds type t physically
//   5 * N + s          the ltU byte of session s, also its record-lock byte
//   6 * N + 6 * s .. +5  TQorPageItemID of the record session s has locked (PageNo Int32,
//                      PageItemNo UInt16, little-endian), meaningful while its ltU byte is locked
// ltX has no byte: an exclusive lock is the holding of the file's file lock (byte 0 of its first
// page) for as long as it lasts. The contents of the lock bytes are never used.
//
// Waiting writers. Shared locks are short and many: readers that keep taking ltS one after the
// other would leave no moment in which a writer's ltRW is allowed. A session that was refused an
// ltRW therefore locks the first byte of its record-identifier slot (6 * N + 6 * s) for as long as
// it keeps trying: its waiting mark. No lock of the protocol lives in that region (its contents
// stay the record identifier, written and read as before), so programs that know nothing of the
// mark neither set nor respect it and work as they always did. A new ltS request of another
// session is deferred while a mark is set, for a bounded number of its attempts (so that marks
// can never hold readers in a cycle), and the marked writer's next attempt comes after a short
// pause, as the shared locks already held only have to end. An ltX request refused by shared
// holdings alone (ltIS, ltS) marks the slot's second byte instead: new ltIS requests (cursors
// opening the table) give way to that mark as ltS requests give way to both, so that cursors
// opened and closed one after the other leave the exclusive request its moment too. In turn, a
// writer that made readers give way pauses as briefly before its next ltRW or ltX on that table,
// and a read's first attempts come again after that short pause, so that readers get in between
// back-to-back writes.
//
// Compatibility (1: a lock of the column type may be granted while another session holds the
// row type; symmetric):
//            IS  S  SIRW XIRW RW  U  X
//   IS        1  1   1    1   1   1  0
//   S         1  1   1    1   0   1  0
//   SIRW      1  1   1    0   1   1  0
//   XIRW      1  1   0    0   0   1  0
//   RW        1  0   1    0   0   1  0
//   U         1  1   1    1   1   1  0
//   X         0  0   0    0   0   0  0
// A type A covers B when every type compatible with A is compatible with B; a session holding a
// covering lock on a table gets the covered one there without a byte of its own, and when the
// covering lock goes its byte's protection is handed over to the covered locks still held.
//
// Sessions of one process share the database file's one handle, whose byte locks do not
// conflict among themselves; the manager therefore keeps a ledger of which of its sessions
// holds each table's file lock, so that two sessions of one process conflict exactly as two
// processes do (the per-session bytes need no ledger: a byte the handle holds counts as locked
// when tested through it, and each belongs to one session).
//
// Waits: every pause goes through rtl::GetSleeper() (table locks: rtl::GetRandom() picks
// between half and all of the delay) and the record-lock deadline is measured on
// rtl::GetClock().MonotonicMs(), 64-bit, so it does not wrap. A pause ends early once what
// refused the attempt is gone (the bytes in the way, the file lock, a mark given way to), as
// the holders' locks are tested every millisecond without taking any: the attempts and the
// longest wait stay as they were, and a release is seen within about a millisecond instead of
// the rest of the delay. (A wait blocked in the system on the holder's byte would have to lock
// it for a moment, and its holder's next own lock of that byte, which never waits, would then
// fail.)
//
// Thread safety: the manager serialises its bookkeeping with its own critical section, which it
// leaves during every pause; a TQorTableLocksFile is used under that section only. Errors:
// EQorException (20200 .. 20206, 20234, and "Nil pointer occured" 10483 .. 10491 for a locks
// file used unopened, 10492 for a multi-user table object without one); a lock that cannot be
// granted within its attempts answers false.
//
// Beyond the plain protocol: a record lock handed over from a covering lock is written with its
// record (not left naming whatever record the byte last held), a record unlock hands its byte's
// protection over to what it covered, a session's file lock nests (releasing a lock while it
// holds ltX does not wait for itself), the clean-up after a commit keeps an ltSIRW already
// held instead of failing on it, and a release with nothing to hand over lets its byte go
// without the file lock (letting a byte go can only allow more, so no examination of the
// others' bytes has to be kept out meanwhile).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "engine/core/Cursor.h"
#include "engine/core/PageTypes.h"
#include "engine/storage/InternalFiles.h"

namespace qor {

class TQorDiskPageManager;

// Whether `requested` may be granted while another session holds `held`.
bool IsLockCompatible(TQorLockType held, TQorLockType requested);
// Whether `a` excludes at least what `b` excludes (every type covers itself).
bool LockCovers(TQorLockType a, TQorLockType b);

// Attempts and delays the engine waits with (the delay of a table lock is paused as between half
// and all of it, a record lock's and a file lock's as it stands).
struct TQorLockWaits {
  static constexpr int32_t OpenTries = 50, OpenDelayMS = 100;       // a cursor's ltIS or ltX
  static constexpr int32_t ReadTries = 2250, ReadDelayMS = 40;      // a read's ltS
  static constexpr int32_t CommitTries = 900, CommitDelayMS = 100;  // ltRW, ltSIRW at commit
  static constexpr int32_t FileLockTries = 4500, FileLockDelayMS = 20;
  static constexpr int32_t RecordTries = 15, RecordDelayMS = 100;  // the local cursor's
  // An ltS request gives way to other sessions' writers' waiting marks (an ltIS request to the
  // marks of ltX requests) for at most this many of its attempts; a marked writer's next attempt
  // after setting its mark comes after this pause.
  static constexpr int32_t MarkDeferTries = 40;
  static constexpr int32_t MarkDrainDelayMS = 2;
  // A shared lock's first attempts are repeated after MarkDrainDelayMS instead of the delay.
  static constexpr int32_t QuickReadTries = 10;
  // A pause between attempts ends early when what refused the request has gone; it looks
  // (file lock tests only, nothing taken) this often.
  static constexpr int32_t WaitStepMS = 1;
};

// One table's locks file. Cheap handle: open for a table object's life or for one call.
class TQorTableLocksFile {
 public:
  static constexpr int32_t BytesPerSession = 12;

  explicit TQorTableLocksFile(TQorDiskPageManager& pageManager);
  ~TQorTableLocksFile();
  TQorTableLocksFile(const TQorTableLocksFile&) = delete;
  TQorTableLocksFile& operator=(const TQorTableLocksFile&) = delete;

  // Adds the file's pages for maxSessionCount sessions in the system session (they reach the
  // file with its commit); the start page. The object stays closed.
  int32_t CreateFile(int32_t maxSessionCount);
  // Opens the file at its start page; MaxSessionCount := its size div 12 (the size bounded by
  // the pages the chain holds).
  void OpenFile(int32_t startPageNo);
  void CloseFile();
  // Removes the file's pages in the system session; the object is closed afterwards.
  void DeleteFile(int32_t startPageNo);
  bool IsOpened() const { return FFile != nullptr; }
  // The table's identity in every lock list; -1 when closed.
  int32_t StartPageNo() const;
  int32_t MaxSessionCount() const { return FMaxSessionCount; }
  TQorDiskPageManager& PageManager() const { return LPageManager; }

  // Byte operations; a session number outside 0 .. MaxSessionCount - 1 raises 20200. ltX has
  // no byte: LockTable and UnlockTable answer false for it, IsTableLockedByAnyOtherSession
  // false.
  bool LockTable(TQorSessionID sessionID, TQorLockType lockType);    // 10483
  bool UnlockTable(TQorSessionID sessionID, TQorLockType lockType);  // 10484
  // Whether a byte of the type's row other than the session's is locked.
  bool IsTableLockedByAnyOtherSession(TQorSessionID sessionID, TQorLockType lockType);  // 10485
  // True when every type another session holds is compatible with lockType (or is ltSIRW while
  // an ltXIRW is asked with allowXIRWAfterSIRW).
  bool IsTableLockAllowed(TQorSessionID sessionID, TQorLockType lockType,
                          bool allowXIRWAfterSIRW);  // 10486
  // Locks the session's record byte and, when that succeeds, stores the record's identifier.
  bool LockRecord(TQorSessionID sessionID, const TQorPageItemID& recordID);    // 10487
  bool UnlockRecord(TQorSessionID sessionID, const TQorPageItemID& recordID);  // 10488
  // Whether another session whose record byte is locked has this record stored.
  bool IsRecordLockedByAnyOtherSession(TQorSessionID sessionID,
                                       const TQorPageItemID& recordID);  // 10489
  // The waiting mark of a writer (the first byte of the session's record-identifier slot):
  // set while it waits for an ltRW that shared locks refuse; with exclusive, the mark of an
  // ltX request (the slot's second byte). Set answers false when the byte could not be locked;
  // Clear when it could not be unlocked.
  bool SetWaitMark(TQorSessionID sessionID, bool exclusive = false);    // 10483
  bool ClearWaitMark(TQorSessionID sessionID, bool exclusive = false);  // 10484
  // Whether a session other than this one has a writer's waiting mark set; with exclusive,
  // the mark of an ltX request.
  bool IsWaitMarkedByAnyOtherSession(TQorSessionID sessionID, bool exclusive = false);  // 10485
  // The file lock, raw (one attempt; no ledger: the manager keeps that).
  bool LockFile();    // 10490
  bool UnlockFile();  // 10491
  // Whether the file lock is held, by this handle or another (a test; takes nothing).
  bool IsFileLocked();  // 10490

  // File byte numbers of a session's holdings, for tests and tools.
  int32_t LockByteNo(TQorSessionID sessionID, TQorLockType lockType) const;
  int32_t RecordIDByteNo(TQorSessionID sessionID) const;
  int32_t WaitMarkByteNo(TQorSessionID sessionID, bool exclusive = false) const {
    return RecordIDByteNo(sessionID) + (exclusive ? 1 : 0);
  }

 private:
  TQorInternalDBDirectAccessFile& Open(TQorError nilCode) const;
  int32_t Session(TQorSessionID sessionID) const;  // 20200 outside the file's sessions

  TQorDiskPageManager& LPageManager;
  std::unique_ptr<TQorInternalDBDirectAccessFile> FFile;
  int32_t FMaxSessionCount = 0;
};

// One holding of a session: a lock type on one table (its locks file's start page).
struct TQorTableLockItem {
  TQorLockType LockType = ltIS;
  int32_t LocksFilePageNo = -1;
  int32_t Count = 0;             // nesting
  bool HasPhysicalLock = false;  // the session's byte for this type is locked
  bool IsXIRWAfterSIRWAllowed = false;
  // ltU only: the locked record, written to the file when the byte is taken, also by a
  // hand-over from a covering lock.
  TQorPageItemID RecordID{TQorPageNo::None, 0};
};

// The table locks one session holds; one item per (type, table).
class TQorTableLockList {
 public:
  const std::vector<TQorTableLockItem>& Items() const { return FLockList; }
  int32_t Count() const { return static_cast<int32_t>(FLockList.size()); }
  // An existing item's Count grows by one (its flags unchanged); else a new item with Count 1.
  void AddLock(TQorLockType lockType, int32_t locksFilePageNo, bool hasPhysicalLock,
               bool isXIRWAfterSIRWAllowed);
  // 20202 when missing. Count shrinks by one; at 0, or with ignoreCount, the item goes and
  // hasPhysicalLock is its flag (the answer true); otherwise hasPhysicalLock is false (the
  // answer false).
  bool RemoveLock(TQorLockType lockType, int32_t locksFilePageNo, bool ignoreCount,
                  bool& hasPhysicalLock);
  bool LockExists(TQorLockType lockType, int32_t locksFilePageNo) const;
  bool LockExists(TQorLockType lockType, int32_t locksFilePageNo,
                  bool isXIRWAfterSIRWAllowed) const;
  // An item of the same table, other than (lockType, table) itself, whose type covers lockType.
  bool StrongerLockExists(TQorLockType lockType, int32_t locksFilePageNo) const;
  void SetPhysicalLock(int32_t itemNo);
  // lockType covers the item's type and the item has no physical lock.
  bool IsWeakerNonPhysicalLock(int32_t itemNo, TQorLockType lockType) const;
  // The item of (type, table), or null.
  TQorTableLockItem* Find(TQorLockType lockType, int32_t locksFilePageNo);
  const TQorTableLockItem* Find(TQorLockType lockType, int32_t locksFilePageNo) const;
  // Puts back an item as it was (a release that could not be finished).
  void Restore(const TQorTableLockItem& item);
  // Forgets every item (their bytes are let go by the caller).
  void Clear() { FLockList.clear(); }
  // 20201 "Some table locks still exist" while items remain (a list is meant to be empty when
  // its owner goes; the destructor itself never raises).
  void CheckEmpty() const;

 private:
  int32_t IndexOf(TQorLockType lockType, int32_t locksFilePageNo) const;
  std::vector<TQorTableLockItem> FLockList;
};

// The table and record locks of every session of one open database. Lives with the database
// object; the page manager must outlive it.
class TQorDatabaseTableLockManager {
 public:
  TQorDatabaseTableLockManager(int32_t maxSessionCount, TQorDiskPageManager& pageManager);
  ~TQorDatabaseTableLockManager();
  TQorDatabaseTableLockManager(const TQorDatabaseTableLockManager&) = delete;
  TQorDatabaseTableLockManager& operator=(const TQorDatabaseTableLockManager&) = delete;

  int32_t MaxSessionCount() const { return FMaxSessionCount; }
  TQorDiskPageManager& PageManager() const { return LPageManager; }
  // The session's list (20200 for a number outside 0 .. MaxSessionCount - 1).
  const TQorTableLockList& SessionLockList(TQorSessionID sessionID) const;
  // 20201 when a session still holds a table lock.
  void CheckNoLocksLeft() const;

  // With an Exclusive page manager LockTable and UnlockTable answer true at once. noThreadLock:
  // the caller already holds the critical section (it is still left during pauses).
  bool LockTable(TQorSessionID sessionID, TQorLockType lockType, TQorTableLocksFile& locksFile,
                 int32_t tryCount, int32_t delayMS, bool noThreadLock, bool allowXIRWAfterSIRW);
  bool UnlockTable(TQorSessionID sessionID, TQorLockType lockType, TQorTableLocksFile& locksFile,
                   bool ignoreIfNoLock, bool ignoreCount);
  // One locked record per session and table; tries until tryCount attempts or tryCount *
  // delayMS milliseconds from the start have passed.
  bool LockRecord(TQorSessionID sessionID, TQorTableLocksFile& locksFile,
                  const TQorPageItemID& recordID, int32_t tryCount, int32_t delayMS);
  bool UnlockRecord(TQorSessionID sessionID, TQorTableLocksFile& locksFile,
                    const TQorPageItemID& recordID);
  // Whether another session has the record locked.
  bool IsRecordLocked(TQorSessionID sessionID, TQorTableLocksFile& locksFile,
                      const TQorPageItemID& recordID);
  // ltRW on every table the session holds ltXIRW on; after a failure none of its ltRW stays
  // (20234 if one cannot be released). Whether all were granted.
  bool AddRWLocksBeforeCommit(TQorSessionID sessionID);
  // After a commit or rollback: ltSIRW kept on the tables with a locked record, then every
  // ltXIRW and ltRW released. False when an ltSIRW could not be had or a lock could not be
  // released; the others are released all the same.
  bool ClearTransactionLocks(TQorSessionID sessionID);
  // For a session that goes (its number may be given to another): lets go of every lock it
  // still holds, whatever holds it (cursors left open, a clean-up that failed), without
  // hand-over: its bytes, its record, the file lock of its ltX. Its list is emptied even when
  // a byte could not be let go (the system drops it with the file's handle); false then. A
  // number outside 0 .. MaxSessionCount - 1 holds nothing here.
  bool ReleaseSessionLocks(TQorSessionID sessionID);

 private:
  class TSection;
  class TFileLock;
  class TWaitMark;
  class TSectionLetGo;
  TQorTableLockList& List(TQorSessionID sessionID);
  // Leaves the section as often as this thread entered it, sleeps, enters again.
  void Pause(unsigned milliseconds);
  // The same, but the sleep ends early once `ready` (asked inside the section every
  // TQorLockWaits::WaitStepMS) answers true: what refused the request has gone. The answer only
  // wakes the waiter; the next attempt decides.
  void PauseUnless(unsigned milliseconds, const std::function<bool()>& ready);
  // Whether a request of this type gives way to another session's waiting mark: a read to
  // either mark, an opening cursor to the mark of an exclusive request.
  static bool GivesWay(TQorSessionID sessionID, TQorLockType lockType,
                       TQorTableLocksFile& locksFile);
  // Whether an attempt at the lock could now be granted, tested without taking anything.
  bool CouldLockTable(TQorSessionID sessionID, TQorLockType lockType, TQorTableLocksFile& locksFile,
                      bool allowXIRWAfterSIRW, bool mayGiveWay);
  // The table's file lock for a session, through the ledger: re-entrant for its holder,
  // refused while another session of this process holds it.
  bool TakeFileLock(TQorSessionID sessionID, TQorTableLocksFile& locksFile);
  bool ReleaseFileLock(TQorSessionID sessionID, TQorTableLocksFile& locksFile);
  // The file lock, or after one refusal a short pause (ended once the lock goes) and one more
  // try.
  bool TakeFileLockSoon(TFileLock& fileLock, TQorTableLocksFile& locksFile);
  // Waits 4500 x 20 ms for the file lock; false when it stayed held.
  bool WaitForFileLock(TQorSessionID sessionID, TQorTableLocksFile& locksFile);
  // Locks the bytes of the session's weaker non-physical holdings on the table (under the file
  // lock); false when one could not be locked.
  bool HandOver(TQorSessionID sessionID, TQorLockType released, TQorTableLocksFile& locksFile);
  // Whether the session holds a lock on the table that the released one covers without a byte.
  bool NeedsHandOver(TQorSessionID sessionID, TQorLockType released, int32_t table);
  bool DoLockTable(TQorSessionID sessionID, TQorLockType lockType, TQorTableLocksFile& locksFile,
                   int32_t tryCount, int32_t delayMS, bool allowXIRWAfterSIRW);
  bool DoUnlockTable(TQorSessionID sessionID, TQorLockType lockType, TQorTableLocksFile& locksFile,
                     bool ignoreIfNoLock, bool ignoreCount);

  struct TFileLockHolder {
    TQorSessionID SessionID;
    int32_t Depth;
  };

  std::vector<TQorTableLockList> FSessionLockList;
  int32_t FMaxSessionCount;
  std::recursive_mutex FCSect;
  // The thread inside the section (read by others to learn that they are not it), and how
  // often it entered.
  std::atomic<std::thread::id> FOwner{};
  int32_t FDepth = 0;
  TQorDiskPageManager& LPageManager;
  std::map<int32_t, TFileLockHolder> FFileLockLedger;  // by locks file start page
  // (session, table) whose last ltRW or ltX was had by making readers give way.
  std::set<std::pair<int32_t, int32_t>> FYielding;
};

// The lock operations of a disk table object. Single-user (no manager, or a page manager that
// is not multi-user): every lock is granted and no record is locked, without file access.
// Multi-user: the manager with the table's locks file (LockTable without the thread lock held,
// UnlockTable counting), and every ltS or ltRW granted or released is reported to the page
// manager's table-state cache for tableID.
class TQorTableLockOperations {
 public:
  TQorTableLockOperations(TQorDatabaseTableLockManager* manager, TQorTableLocksFile* locksFile,
                          int32_t tableID)
      : LManager(manager), LLocksFile(locksFile), FTableID(tableID) {}

  bool LockTable(TQorSessionID sessionID, TQorLockType lockType, int32_t tryCount, int32_t delay,
                 bool allowXIRWAfterSIRW);
  bool UnlockTable(TQorSessionID sessionID, TQorLockType lockType, bool ignoreIfNoLock);
  bool LockRecord(TQorSessionID sessionID, const TQorPageItemID& recordID, int32_t tryCount,
                  int32_t delay);
  bool UnlockRecord(TQorSessionID sessionID, const TQorPageItemID& recordID);
  bool IsRecordLocked(TQorSessionID sessionID, const TQorPageItemID& recordID);

 private:
  bool MultiUser() const;
  TQorDatabaseTableLockManager* LManager;
  TQorTableLocksFile* LLocksFile;
  int32_t FTableID;
};

}  // namespace qor
