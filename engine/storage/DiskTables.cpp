/*
 * Keeps databases and tables in a file of pages: one object owns the page manager, system
 * directory, session list and table list, and a table object keeps rows, indexes, BLOB values and
 * metadata in that file's pages. A connecting session opens the file if need be, and a table's
 * entry in the list leads to the first pages of its locks, metadata and counters files, from which
 * its managers are loaded. A record change runs BeginChange, the page edits, FinishChange and
 * EndChange; a read runs between BeginRead and EndRead. Both take table locks when the file may be
 * shared with other programs. The counters in memory are one per table object, so they are read
 * again when a new lock period begins.
 */
#include "engine/storage/DiskTables.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/CompressedBlobStream.h"
#include "engine/core/FieldTypes.h"
#include "engine/core/MemoryManager.h"
#include "engine/core/QorErrors.h"
#include "engine/storage/DiskErrors.h"
#include "engine/storage/LocalBLOBStream.h"
#include "engine/storage/Managers.h"
#include "engine/storage/MemoryTables.h"
#include "platform/rtl/Clock.h"
#include "platform/rtl/Text.h"

namespace qor {

namespace {

using K = TQorErrorKind;
// Several of these carry the same text, such as a nil pointer or a locked table, but a number for
// each operation, so that a caller can tell from the code alone which call was refused.
constexpr TQorError kNoFields{20128, K::Misuse};
constexpr TQorError kListNotOpenAdd{20129, K::Misuse};
constexpr TQorError kListNotOpenFind{20130, K::Misuse};
constexpr TQorError kListNotOpenChange{20131, K::Misuse};
constexpr TQorError kInsertNoRecords{20135, K::Misuse};
constexpr TQorError kInsertNoBuffer{20136, K::Misuse};
constexpr TQorError kDeleteNoRecords{20137, K::Misuse};
constexpr TQorError kUpdateNoRecords{20138, K::Misuse};
constexpr TQorError kUpdateNoBuffer{20139, K::Misuse};
constexpr TQorError kBlockSizeZero{20149, K::Constraint};
constexpr TQorError kHeaderDataInvalid{20164, K::Corruption};
constexpr TQorError kExclusiveByOther{20208, K::Lock};
constexpr TQorError kTableLocked{20209, K::Lock};
constexpr TQorError kTablesLocked{20210, K::Lock};
constexpr TQorError kTablesUnlock{20211, K::Lock};
constexpr TQorError kCommitLocks{20233, K::Lock};
constexpr TQorError kMixedModes{20235, K::Misuse};
constexpr TQorError kExclusiveByCursor{20242, K::Lock};
constexpr TQorError kBlobSizeInvalid{20248, K::Corruption};
constexpr TQorError kConstraintNotImplemented{30040, K::Unsupported};
constexpr TQorError kRepairLargeTable{10512, K::Unsupported};
constexpr TQorError kIndexExists{20022, K::Constraint};
constexpr TQorError kTableNameTooLong{30394, K::Misuse};
// Reads that cannot take their shared lock: GetRecordBuffer answers grrError, these raise.
constexpr TQorError kLocateLocked{20214, K::Lock};
constexpr TQorError kFindKeyLocked{20215, K::Lock};
constexpr TQorError kSetRecNoLocked{20216, K::Lock};
constexpr TQorError kGetRecNoLocked{20217, K::Lock};
constexpr TQorError kInternalSetRecNoLocked{20218, K::Lock};
constexpr TQorError kInternalGetRecNoLocked{20219, K::Lock};
constexpr TQorError kRecordCountLocked{20220, K::Lock};
constexpr TQorError kChangeLocked{20212, K::Lock};
constexpr TQorError kDatabaseNotOpen{10459, K::Misuse};

constexpr const char* kPointerIsNil = "Pointer is nil";
constexpr const char* kTableIsLocked = "Table is locked";
// Used by CreateDatabase when MaxSessionCount is zero or negative; an existing file brings its own
// count.
constexpr int32_t kDefaultMaxSessionCount = 500;

TQorSessionID SessionOf(const TQorCursor& cursor) {
  return CursorSessionID(&cursor);
}

// The file keeps a name as 8-bit text of at most 255 characters: two names that differ only in
// characters it has no byte for, or past the 255th, become one there, and a table whose
// definitions repeat a name cannot be opened again. Such a pair is refused before it is written.
bool SameStoredName(std::string_view a, std::string_view b) {
  // Both names are first cut to their stored form and then compared without regard to case, so two
  // 260-character names that differ only in their last character count as the same.
  return rtl::AnsiSameText(ToShortText(a), ToShortText(b));
}

// The table list keeps 255 bytes of a name and finds a table by them: a longer name would be
// cut, at worst inside a character, and two names alike in their first 255 bytes would name one
// table. Such a name is refused before anything is made.
constexpr size_t kListedNameBytes = 255;
void CheckListedName(const std::string& tableName) {
  // The size is in bytes, not characters: a name of exactly 255 bytes passes, while 200 characters
  // of two bytes each make 400 and are refused.
  if (tableName.size() > kListedNameBytes)
    throw EQorException(kTableNameTooLong,
                        "Table name '%s' is too long: a table of a database file has a name of at "
                        "most %d bytes",
                        {tableName, static_cast<int32_t>(kListedNameBytes)});
}

// Compares each stored name with the ones before it and raises at the first repeat, naming the
// later one in its stored form. CreateTable passes fields, indexes and constraints in separate
// calls, so a field and an index may share a name. The scan is quadratic in the number of
// definitions.
void CheckStoredNamesDiffer(const TQorMetaObjectDefs& defs) {
  std::vector<std::string> stored;
  for (int32_t i = 0; i < defs.Count(); ++i) {
    if (defs.GetDef(i).Name.empty()) continue;  // named when the table is made
    std::string name = ToShortText(defs.GetDef(i).Name);
    for (const std::string& earlier : stored)
      if (rtl::AnsiSameText(earlier, name))
        throw EQorException(err::FieldDefsDuplicateName, msg::DuplicateFieldName, {name});
    stored.push_back(std::move(name));
  }
}

}  // namespace

std::unique_ptr<TQorDiskDatabaseAccess> MakeDiskDatabaseData() {
  return std::make_unique<TQorDiskDatabaseData>();
}

// ---- database ----------------------------------------------------------------------------------

TQorDiskDatabaseData::TQorDiskDatabaseData(files::IFileSystem& fileSystem) : fs_(fileSystem) {}

TQorDiskDatabaseData::~TQorDiskDatabaseData() {
  // The tables read pages of the file: they go before it closes.
  while (!FTableDataList.empty()) {
    // Deleting a table object may take it out of the list by itself. The pointer is therefore
    // compared, not followed, after the delete, and erased only when it is still in front. Without
    // the erase the loop would delete the same object twice; without the test it could drop the
    // next table's entry undeleted.
    TQorTableData* first = FTableDataList.front();
    delete first;
    if (!FTableDataList.empty() && FTableDataList.front() == first)
      FTableDataList.erase(FTableDataList.begin());
  }
  CloseDatabase();
}

// Raises on a closed database instead of handing out a null reference, so methods that go through
// it need an open file. Those that may be called on a closed one, such as Encrypted or
// FlushBuffers, test the pointer themselves.
TQorDiskPageManager& TQorDiskDatabaseData::DiskPageManager() const {
  if (FDiskPageManager == nullptr)
    throw EQorException(kDatabaseNotOpen, msg::DatabaseFileNotOpened);
  return *FDiskPageManager;
}

bool TQorDiskDatabaseData::Encrypted() const {
  return FDiskPageManager != nullptr && FDiskPageManager->Encrypted();
}

bool TQorDiskDatabaseData::GetSuppressDBHeaderErrors() const {
  return FDiskPageManager != nullptr && FDiskPageManager->SuppressDBHeaderErrors();
}

void TQorDiskDatabaseData::SetSuppressDBHeaderErrors(bool value) {
  TQorDatabaseLock lock(*this);
  // With no file open the value is dropped, not remembered for the next open; the getter then
  // answers false.
  if (FDiskPageManager != nullptr) FDiskPageManager->SetSuppressDBHeaderErrors(value);
}

void TQorDiskDatabaseData::TruncateDatabase() {
  TQorDatabaseLock lock(*this);
  DiskPageManager().TruncateDatabase();
}

bool TQorDiskDatabaseData::WritesFailed() const {
  if (FDiskPageManager == nullptr) return false;
  // Either sign is enough: a failure noted by the page manager, or a file that has stopped taking
  // writes.
  return FDiskPageManager->DiskFailed() || FDiskPageManager->DatabaseFile().WritesStopped();
}

int32_t TQorDiskDatabaseData::GetDBFileConnectionsCount() {
  TQorDatabaseLock lock(*this);
  if (FActiveSessionsFile == nullptr) return 0;
  return FActiveSessionsFile->GetDBFileConnectionsCount();
}

bool TQorDiskDatabaseData::HeldBySoleSession() {
  TQorDatabaseLock lock(*this);
  // Both halves are needed: the single-user claim keeps other programs out, and the list size of
  // one rules out another session of this same object.
  return FSingleUserConnected && SessionList.size() == 1;
}

// Builds the parts from the bottom up, each one on top of those before it: page manager, system
// directory, session list, table list. A failure at any step goes through CloseDatabase, which
// copes with a half-built state, and is raised again.
void TQorDiskDatabaseData::OpenDatabase(TQorBaseSession& session) {
  try {
    FDiskPageManager = std::make_unique<TQorDiskPageManager>(fs_);
    PageManager = FDiskPageManager.get();
    // The flags go in as locals and are copied back after the open, so that the mode the page
    // manager settled on, which may differ from the one asked for, becomes this object's.
    bool readOnly = ReadOnly;
    bool repairNeeded = false;
    bool multiUser = session.MultiUser;
    FDiskPageManager->OpenDatabase(DatabaseName, Password, readOnly, repairNeeded,
                                   session.Exclusive, multiUser);
    ReadOnly = readOnly;
    MultiUser = multiUser;
    FRepairNeeded = repairNeeded;
    Password = FDiskPageManager->Password();
    PageSize = FDiskPageManager->PageSize();
    PageCountInExtent = FDiskPageManager->DBHeader().PageCountInExtent;
    FormatVersion = FDiskPageManager->DBHeader().Version;
    // The directory has to be loaded first: it gives the first page of the session list and of the
    // table list opened below.
    FSystemDir = std::make_unique<TQorSystemDirectory>(*FDiskPageManager);
    FSystemDir->LoadDirectory();
    FActiveSessionsFile = std::make_unique<TQorActiveSessionsFile>(*FDiskPageManager);
    FActiveSessionsFile->OpenFile(FSystemDir->GetFileFirstPageNo(dbftActiveSessionsList));
    // The file's own session count replaces whatever was set before, and the lock manager made
    // below is sized by it.
    MaxSessionCount = FActiveSessionsFile->MaxSessionCount();
    FTableListFile = std::make_unique<TQorTableListFile>(*FDiskPageManager);
    FTableListFile->OpenFile(FSystemDir->GetFileFirstPageNo(dbftTablesList));
    FTableListFile->Load();
    // Starts out equal to the multi-user mode; ConnectSession turns it on later for a single-user
    // object that could not claim the file.
    FCheckedReads = MultiUser;
    if (MultiUser)
      FTableLockManager =
          std::make_unique<TQorDatabaseTableLockManager>(MaxSessionCount, *FDiskPageManager);
  } catch (...) {
    CloseDatabase();
    throw;
  }
}

// Takes the parts down before the page manager, since they were built on a reference to it.
// ReadOnly is left alone on purpose of the reopening in ConnectSession, which sets it between this
// call and the next OpenDatabase and puts it back itself on failure.
void TQorDiskDatabaseData::CloseDatabase() {
  FTableLockManager.reset();
  FTableListFile.reset();
  FActiveSessionsFile.reset();
  FSystemDir.reset();
  if (FDiskPageManager != nullptr) {
    try {
      // System pages that were changed but not committed are dropped before the file closes.
      FDiskPageManager->CancelChanges(TQorSessionID::System);
      FDiskPageManager->CloseDatabase();
    } catch (...) {  // closing reports nothing: the file is gone either way
    }
  }
  PageManager = nullptr;
  FDiskPageManager.reset();
  // These describe the handle that has just gone. A nesting count left above zero would make the
  // next LockTables count up without taking the byte in the file.
  FSingleUserConnected = false;
  FCheckedReads = false;
  FTablesLockCount = 0;
}

// The first session opens the file and settles its mode; later ones must ask for the same mode. A
// session joins SessionList in the last line, so until then an empty list means that this is the
// first one, and a failure leaves the list as it was.
void TQorDiskDatabaseData::ConnectSession(TQorBaseSession* session) {
  if (session == nullptr) throw EQorException(err::DatabaseTableNil, msg::NilPointerOccured);
  TQorDatabaseLock lock(*this);
  const bool opening = FDiskPageManager == nullptr;
  bool madeReadOnly = false;
  if (opening) {
    OpenDatabase(*session);
  } else if (session->MultiUser != MultiUser) {
    throw EQorException(kMixedModes,
                        "Cannot open database in multi-user and signle-user mode at the same time");
  }
  try {
    session->RepairNeeded = FRepairNeeded;
    session->MultiUser = MultiUser;
    if (MultiUser) {
      session->SessionID = static_cast<TQorSessionID>(FActiveSessionsFile->MultiUserConnect());
    } else {
      // While the file is held single-user, every session of this object keeps the number 0. With
      // checked reads the number is replaced below by that of a session byte.
      session->SessionID = TQorSessionID{0};
      // The first session makes the claim for the whole object; later sessions share it. A file
      // opened read-only makes no claim and goes on as a checked reader.
      if (SessionList.empty() && !ReadOnly) {
        FSingleUserConnected = FActiveSessionsFile->SingleUserConnect();
        if (FSingleUserConnected) {
          FDiskPageManager->SetSoleWriter(true);
        } else {
          // Other programs are connected: this one may only read the file, through a handle
          // that cannot write, so that no allocation, counter or commit of this object changes
          // the file under their cached pages.
          CloseDatabase();
          // Set before the reopening, because OpenDatabase starts from this flag. The reopening
          // makes a new page manager and new list files, so pointers to the earlier ones must not
          // be kept across it.
          ReadOnly = true;
          madeReadOnly = true;
          OpenDatabase(*session);
        }
      }
      // A single-user object that does not hold the file reads beside other programs' commits
      // (multi-user writers, now or later): its reads take the multi-user checks, its page
      // manager compares page states and its tables take shared locks. Each of its sessions
      // holds a session byte, numbered by it as a multi-user session is, for as long as it is
      // connected: the table locks are the byte's, and no program can take the file
      // single-user and write it meanwhile. A file already held single-user is refused here
      // (every byte is taken): its holder takes no lock a reader could wait for.
      if (SessionList.empty() && !FSingleUserConnected) {
        FDiskPageManager->SetMultiUser(true);
        FTableLockManager =
            std::make_unique<TQorDatabaseTableLockManager>(MaxSessionCount, *FDiskPageManager);
        FCheckedReads = true;
      }
      if (FCheckedReads)
        session->SessionID = static_cast<TQorSessionID>(FActiveSessionsFile->ReaderConnect());
    }
  } catch (...) {
    // A file opened for this session is closed again, as no session is left to close it later. If
    // a second session fails, the file stays open for the first. Taking back the read-only flag
    // lets the next attempt try for a writable file.
    if (opening && SessionList.empty()) {
      CloseDatabase();
      if (madeReadOnly) ReadOnly = false;
    }
    throw;
  }
  SessionList.push_back(session);
}

// Goes through every step even when one fails, keeps the first failure and raises it at the end,
// so that a failed rollback cannot leave a session byte taken or the file open. A session that is
// not in the list is ignored.
void TQorDiskDatabaseData::DisconnectSession(TQorBaseSession* session) {
  TQorDatabaseLock lock(*this);
  if (std::find(SessionList.begin(), SessionList.end(), session) == SessionList.end()) return;
  std::optional<EQorException> failure;
  // The rollback comes first, while the session's locks, the tables and the page manager are still
  // there to work with. InTransaction is cleared only when it succeeded.
  if (session->InTransaction && FDiskPageManager != nullptr) {
    try {
      Rollback(session->SessionID);
      session->InTransaction = false;
    } catch (const EQorException& e) {
      failure = e;
    }
  }
  // Locks the session still holds (cursors left open, a clean-up that failed) go with it: its
  // number is given to the next session, which must not find itself holding them, and other
  // programs must not be refused for them while this object stays open.
  if (FTableLockManager != nullptr) {
    if (!FTableLockManager->ReleaseSessionLocks(session->SessionID) && !failure)
      failure = EQorException(err::TableUnlockByte, msg::CannotUnlockTable);
    FDiskPageManager->TablePagesCacheManager().ForgetSession(session->SessionID);
  }
  try {
    if (FActiveSessionsFile != nullptr) {
      // Mirrors the three ways ConnectSession numbers a session: a multi-user byte, the
      // single-user claim, a reader's byte. The claim belongs to the whole object, so of three
      // single-user sessions only the last to leave gives it up. The list is compared with 1, not
      // 0, because the session is taken out of it further down.
      if (MultiUser)
        FActiveSessionsFile->MultiUserDisconnect(ToInt(session->SessionID));
      else if (SessionList.size() == 1 && FSingleUserConnected) {
        FDiskPageManager->SetSoleWriter(false);
        FActiveSessionsFile->SingleUserDisconnect();
      } else if (FCheckedReads) {
        FActiveSessionsFile->ReaderDisconnect(ToInt(session->SessionID));
      }
    }
  } catch (const EQorException& e) {
    if (!failure) failure = e;
  }
  TQorDatabaseData::DisconnectSession(session);
  if (SessionList.empty()) {
    // Tables of a closed file keep nothing: their objects go with it.
    while (!FTableDataList.empty()) {
      TQorTableData* first = FTableDataList.front();
      delete first;
      if (!FTableDataList.empty() && FTableDataList.front() == first)
        FTableDataList.erase(FTableDataList.begin());
    }
    CloseDatabase();
  }
  if (failure) throw *failure;
}

// Works through a page manager of its own, so this object stays closed and the new file is opened
// later by ConnectSession. Values of zero or below become 500 sessions, 4096-byte pages and 8
// pages per extent. On failure the uncommitted pages are cancelled and the file closed before the
// error goes on.
void TQorDiskDatabaseData::CreateDatabase() {
  TQorDatabaseLock lock(*this);
  TQorDiskPageManager pm(fs_);
  const int32_t sessions = MaxSessionCount > 0 ? MaxSessionCount : kDefaultMaxSessionCount;
  const int32_t pageSize = PageSize > 0 ? PageSize : 4096;
  const int32_t extent = PageCountInExtent > 0 ? PageCountInExtent : 8;
  // The head keeps both in 16 bits: a larger value would make a file of another page size.
  if (pageSize > UINT16_MAX || extent > UINT16_MAX)
    throw EQorException(err::InvalidDatabaseFormat, msg::InvalidDatabaseFormat);
  try {
    // The casts lose nothing after the test above: 65535 passes and 65536, which would become 0,
    // has been refused.
    pm.CreateAndOpenDatabase(DatabaseName, Password, static_cast<uint16_t>(pageSize),
                             static_cast<uint16_t>(extent));
    TQorSystemDirectory directory(pm);
    directory.CreateDirectory();
    TQorActiveSessionsFile sessionsFile(pm);
    // Each list file is made first and answers its first page number; the directory then records
    // that number under the file's type, which is how OpenDatabase finds the two again.
    const int32_t sessionsPage = sessionsFile.CreateFile(sessions);
    TQorTableListFile tableList(pm);
    const int32_t listPage = tableList.CreateFile();
    tableList.Save();
    directory.CreateFile(dbftActiveSessionsList, sessionsPage);
    directory.CreateFile(dbftTablesList, listPage);
    directory.SaveDirectory();
    // One commit covers the directory and both lists.
    pm.ApplyChanges(TQorSessionID::System);
  } catch (...) {
    try {
      pm.CancelChanges(TQorSessionID::System);
      pm.CloseDatabase();
    } catch (...) {
    }
    throw;
  }
  pm.CloseDatabase();
  MaxSessionCount = sessions;
}

TQorTableData* TQorDiskDatabaseData::CreateTableData(TQorCursor& cursor) {
  TQorDatabaseLock lock(*this);
  auto table = std::make_unique<TQorDiskTableData>(this);
  table->TableName = cursor.TableName;
  // The list takes over the ownership; the returned pointer is for use only. The object goes when
  // the last session disconnects, with the database object, or through FreeIfNoCursorsConnected.
  return AddTableData(std::move(table));
}

// Looks for a table object in three steps: one with exactly this name, then one whose name differs
// in case but leads to the same list entry, and then, for a listed table that has none, a new
// object. With "Orders" open and "ORDERS" asked for, the open object is returned if the list has
// one entry for both, and a new one is made if it has two.
TQorTableData* TQorDiskDatabaseData::FindTableData(TQorCursor& cursor) {
  TQorDatabaseLock lock(*this);
  for (TQorTableData* t : FTableDataList)
    if (t->TableName == cursor.TableName) return t;
  TQorTableData* alike = TQorDatabaseData::FindTableData(cursor);
  if (FTableListFile == nullptr) return alike;
  // A table object of a name alike but for letter case is this table's only when the list leads
  // both names to one entry: an older list may hold two tables whose names differ so.
  LockTables();
  std::string listed;
  TQorTableData* found = nullptr;
  try {
    FTableListFile->Load();
    listed = FTableListFile->ListedName(cursor.TableName);
    if (!listed.empty())
      for (TQorTableData* t : FTableDataList)
        if (rtl::AnsiSameText(t->TableName, cursor.TableName) &&
            FTableListFile->ListedName(t->TableName) == listed) {
          found = t;
          break;
        }
  } catch (...) {
    UnlockTables();
    throw;
  }
  UnlockTables();
  if (found != nullptr) return found;
  // The table is not in the file's list, so the list cannot decide: the base class's answer
  // stands, which may be null.
  if (listed.empty()) return alike;
  return CreateTableData(cursor);
}

int32_t TQorDiskDatabaseData::GetNewObjectId() {
  TQorDatabaseLock lock(*this);
  return DiskPageManager().GetNextObjectID(4500, 20);
}

// The order is what other programs rely on: the modified tables are locked first, then the pages
// are written and flushed, and the locks go last, so that nobody reads a table between two pages
// of one commit. When a lock cannot be had, the error comes before a page is written, and the
// transaction can still be rolled back.
void TQorDiskDatabaseData::Commit(TQorSessionID sessionID, bool doFlushBuffers) {
  TQorDatabaseLock lock(*this);
  TQorDiskPageManager& pm = DiskPageManager();
  if (FTableLockManager != nullptr && !FTableLockManager->AddRWLocksBeforeCommit(sessionID))
    throw EQorException(kCommitLocks, "Cannot commit changes. Locks of modified tables failed");
  TQorDatabaseData::Commit(sessionID, doFlushBuffers);
  if (doFlushBuffers && !ReadOnly) pm.DatabaseFile().FlushFileBuffers();
  // The file's pages are committed by now; here the tables settle what they keep outside it, such
  // as temporary index pages. The true says that a transaction is being committed, so a batch's
  // own lock is not given back here.
  for (TQorTableData* t : FTableDataList) t->ApplyChanges(sessionID, true);
  if (FTableLockManager != nullptr) FTableLockManager->ClearTransactionLocks(sessionID);
}

void TQorDiskDatabaseData::Rollback(TQorSessionID sessionID) {
  TQorDatabaseLock lock(*this);
  if (FTableLockManager != nullptr) FTableLockManager->ClearTransactionLocks(sessionID);
  TQorDatabaseData::Rollback(sessionID);
}

void TQorDiskDatabaseData::FlushBuffers() {
  TQorDatabaseLock lock(*this);
  if (FDiskPageManager != nullptr && !ReadOnly) FDiskPageManager->DatabaseFile().FlushFileBuffers();
}

// Takes the byte that guards the table list across programs. Calls nest within this object: the
// first takes the byte, the others count, and it goes with the matching last UnlockTables. The
// wait is at most 200 tries of 20 ms, about four seconds, then it raises. The database lock is
// held all that time, so other threads using this object wait as well.
void TQorDiskDatabaseData::LockTables() {
  TQorDatabaseLock lock(*this);
  TQorDiskPageManager& pm = DiskPageManager();
  if (FTablesLockCount > 0) {
    ++FTablesLockCount;
    return;
  }
  // Turns: a program that waited holds the waiting mark, and while another holds it this one
  // does not reach for the byte (for at most half of its attempts, so that a mark left by a
  // program that no longer tries cannot shut it out). Without this a program creating tables
  // back to back takes the byte again the moment it lets it go, and the others, trying every
  // 20 ms, rarely find it free.
  constexpr int32_t kTries = 200, kDelayMS = 20, kMaxGiveWay = kTries / 2;
  bool marked = false;
  int32_t gaveWay = 0;
  auto dropMark = [&] {
    if (!marked) return;
    marked = false;
    try {
      pm.UnlockTablesWaitMark();
    } catch (const EQorException&) {
      // The system drops the byte with the handle.
    }
  };
  try {
    for (int32_t attempt = 0; attempt < kTries; ++attempt) {
      // If another program keeps the mark throughout, the first 100 turns pass without trying the
      // byte, about two seconds, and the remaining 100 try it. Once this program has the mark
      // itself it tries on every turn.
      const bool giveWay = !marked && gaveWay < kMaxGiveWay && pm.IsTablesWaitMarkLocked();
      if (giveWay) {
        ++gaveWay;
      } else if (pm.LockTables()) {
        // The mark goes as soon as the byte is had, so that the next program in line can take it.
        dropMark();
        FTablesLockCount = 1;
        return;
      }
      if (!marked) marked = pm.LockTablesWaitMark();
      rtl::GetSleeper().Sleep(kDelayMS);
    }
  } catch (...) {
    dropMark();
    throw;
  }
  dropMark();
  throw EQorException(kTablesLocked, "Database tables are locked");
}

// A call without a lock, or after the file was closed, does nothing, so clean-up code may call it
// freely. The count has gone down before the byte is released: if the release fails, the count is
// zero and a later LockTables goes to the file again.
void TQorDiskDatabaseData::UnlockTables() {
  TQorDatabaseLock lock(*this);
  if (FTablesLockCount <= 0 || FDiskPageManager == nullptr) return;
  if (--FTablesLockCount > 0) return;
  try {
    FDiskPageManager->UnlockTables();
  } catch (const EQorException&) {
    throw EQorException(kTablesUnlock, "Cannot unlock database tables");
  }
}

TQorTableListFile& TQorDiskDatabaseData::TableList(TQorError notOpenCode) {
  // The code comes from the caller, so that the error names the operation that needed the list.
  if (FTableListFile == nullptr) throw EQorException(notOpenCode, kPointerIsNil);
  return *FTableListFile;
}

void TQorDiskDatabaseData::GetTablesList(std::vector<std::string>& list) {
  TQorDatabaseLock lock(*this);
  TQorTableListFile& tables = TableList(kListNotOpenFind);
  LockTables();
  try {
    // The names are gathered apart and appended at the end: a failed read leaves the caller's list
    // as it was, and names already in it stay.
    std::vector<std::string> names;
    tables.GetTablesList(names);
    list.insert(list.end(), names.begin(), names.end());
  } catch (...) {
    UnlockTables();
    throw;
  }
  UnlockTables();
}

void TQorDiskDatabaseData::AddTableToList(const std::string& tableName,
                                          const TQorDiskTableListEntry& entry) {
  TQorDatabaseLock lock(*this);
  TQorTableListFile& tables = TableList(kListNotOpenAdd);
  // The list is read again before it is edited, or the save would write back an older list and
  // lose a table that another program added meanwhile. The caller must hold LockTables from here
  // until its commit, since Save leaves the pages uncommitted under the System session. The same
  // holds for the removal and the renaming below.
  tables.Load();
  tables.AddTable(entry.TableID, tableName, entry.MetadataFilePageNo, entry.MostUpdatedFilePageNo,
                  entry.LocksFilePageNo);
  tables.Save();
}

TQorDiskTableListEntry TQorDiskDatabaseData::LookupTable(const std::string& tableName) {
  TQorDatabaseLock lock(*this);
  TQorTableListFile& tables = TableList(kListNotOpenFind);
  // Reads the list afresh but takes no tables lock itself; OpenTable holds it around this call,
  // either directly or through TListChange.
  tables.Load();
  TQorDiskTableListEntry entry;
  tables.OpenTable(tableName, entry.TableID, entry.MetadataFilePageNo, entry.MostUpdatedFilePageNo,
                   entry.LocksFilePageNo);
  return entry;
}

void TQorDiskDatabaseData::RemoveTableFromList(const std::string& tableName) {
  TQorDatabaseLock lock(*this);
  TQorTableListFile& tables = TableList(kListNotOpenChange);
  tables.Load();
  tables.RemoveTable(tableName);
  tables.Save();
}

void TQorDiskDatabaseData::RenameTableInList(const std::string& tableName,
                                             const std::string& newTableName) {
  TQorDatabaseLock lock(*this);
  TQorTableListFile& tables = TableList(kListNotOpenChange);
  tables.Load();
  tables.RenameTable(tableName, newTableName);
  tables.Save();
}

// ---- table: life and managers --------------------------------------------------------------

TQorDiskTableData::TQorDiskTableData(TQorDiskDatabaseData* aDatabaseData)
    : TQorTableData(aDatabaseData) {
  FDiskTable = this;
  // Raises when the database is closed, so a table object can only be made over an open file.
  PageManager = &aDatabaseData->DiskPageManager();
}

TQorDiskTableData::~TQorDiskTableData() {
  FreeStorage();
}

TQorDiskDatabaseData& TQorDiskTableData::DiskDatabase() const {
  return static_cast<TQorDiskDatabaseData&>(*DatabaseData);
}

TQorDiskPageManager& TQorDiskTableData::Pages() const {
  return DiskDatabase().DiskPageManager();
}

bool TQorDiskTableData::MultiUserMode() const {
  // Wider than its name: it is also true for a single-user object that reads beside other
  // programs, which needs the same locks and the same rereading of counters.
  return DiskDatabase().CheckedReads();
}

TQorDiskRecordManager& TQorDiskTableData::DiskRecords() const {
  // The cast is not checked and the pointer is followed as it is: FRecordManager must exist, that
  // is, the table must be open or in the middle of its creation.
  return static_cast<TQorDiskRecordManager&>(*FRecordManager);
}

int32_t TQorDiskTableData::LocksFilePageNo() const {
  return FEntry.LocksFilePageNo;
}

bool TQorDiskTableData::HasBlobFields() const {
  return FFieldManager != nullptr && FFieldManager->BlobFieldsPresent();
}

void TQorDiskTableData::CreateRecordManager() {
  auto records = std::make_unique<TQorDiskRecordManager>(Pages(), *FFieldManager, FTableID);
  const TQorFieldDefs& defs = FFieldManager->Defs();
  // The sizes in memory and on disk differ and both come from the field definitions, so the field
  // manager must be made or loaded before this.
  records->Init(GetRecordBufferSize(), defs.GetDiskRecordBufferSize(), defs.Count());
  FRecordManager = std::move(records);
}

void TQorDiskTableData::CreateFieldManager(TQorFieldDefs& fieldDefs) {
  TQorTableData::CreateFieldManager(fieldDefs);
}

void TQorDiskTableData::CreateIndexManager(TQorIndexDefs& indexDefs) {
  // The old index manager holds a pointer to the temporary page manager replaced on the next line,
  // so it has to go first.
  FIndexManager.reset();
  FTemporaryPageManager = std::make_unique<TQorTemporaryPageManager>(FDisableTempFiles);
  auto manager = std::make_unique<TQorBaseIndexManager>(this, FTemporaryPageManager.get());
  // The ids are drawn from the file's counter before the manager takes the definitions in, so that
  // an index can be found by its id from the start.
  for (int32_t i = 0; i < indexDefs.Count(); ++i)
    indexDefs.GetDef(i).ObjectID = DatabaseData->GetNewObjectId();
  manager->CreateIndexDefs(indexDefs);
  FIndexManager = std::move(manager);
}

void TQorDiskTableData::CreateConstraintManager(TQorConstraintDefs& constraintDefs) {
  // The whole list is checked before the base class makes anything of it, so a kind that is not
  // supported leaves no half-made constraint manager.
  for (int32_t i = 0; i < constraintDefs.Count(); ++i) {
    const TQorConstraintType t = constraintDefs.GetDef(i).ConstraintType;
    if (t != ctPK && t != ctUnique && t != ctNotNull && t != ctCheck)
      throw EQorException(kConstraintNotImplemented, msg::NotImplementedYet);
  }
  TQorTableData::CreateConstraintManager(constraintDefs);
}

// Drops what OpenStorage or CreateTable built, in an order that keeps users ahead of what they
// use: the BLOB and record managers refer to the field manager, and the index manager to the
// temporary page manager. It may run on a table that is closed or half open, as the error paths
// do.
void TQorDiskTableData::FreeStorage() {
  if (FBlobManager != nullptr) {
    // Cached values of buffers no cursor holds any more have nobody to release them.
    FBlobManager.reset();
  }
  FIndexManager.reset();
  FRecordManager.reset();
  FConstraintManager.reset();
  FFieldManager.reset();
  if (FTemporaryPageManager != nullptr) {
    try {
      FTemporaryPageManager->Close();
    } catch (...) {  // uncommitted temporary index pages go with their manager
    }
    FTemporaryPageManager.reset();
  }
  FTableLocksFile.reset();
  FTableMetadataFile.reset();
  FTableMostUpdatedFile.reset();
  // No session's counters count as loaded after this, so the next open cannot take the old ones
  // for current.
  FLoadedSession = TQorSessionID::None;
  FLastUsedTableState = -1;
}

// Writes the parts one after another into a single compressed stream: fields, indexes,
// constraints, records, BLOBs. LoadMetadata reads them by position, so the two orders must change
// together. The pages belong to the given session until it commits; a caller who fails has to
// cancel them.
void TQorDiskTableData::SaveMetadata(TQorSessionID sessionID) {
  TQorMemoryStream stream;
  FFieldManager->SaveMetadata(stream);
  FIndexManager->SaveMetadata(stream);
  FConstraintManager->SaveMetadata(stream);
  DiskRecords().SaveMetadata(stream);
  if (FBlobManager != nullptr) FBlobManager->SaveMetadata(stream);
  FTableMetadataFile->WriteFile(sessionID, stream.Buffer(), static_cast<int32_t>(stream.GetSize()),
                                acaZLIB, 1);
}

void TQorDiskTableData::LoadMetadata() {
  std::vector<uint8_t> contents;
  FTableMetadataFile->ReadAll(TQorSessionID::System, contents);
  TQorMemoryStream stream;
  if (!contents.empty() && stream.Write(contents.data(), static_cast<int32_t>(contents.size())) !=
                               static_cast<int32_t>(contents.size()))
    throw EQorException(kHeaderDataInvalid, "Invalid table header data");
  stream.SetPosition(0);
  // The managers are made and loaded in the order SaveMetadata wrote them. The record manager can
  // only be made once the fields are loaded, because its buffer sizes come from them; the BLOB
  // part is read only for a table with BLOB fields.
  FFieldManager = std::make_unique<TQorBaseFieldManager>(this);
  FFieldManager->LoadMetadata(stream);
  FTemporaryPageManager = std::make_unique<TQorTemporaryPageManager>(FDisableTempFiles);
  FIndexManager = std::make_unique<TQorBaseIndexManager>(this, FTemporaryPageManager.get());
  FIndexManager->LoadMetadata(stream);
  FConstraintManager = std::make_unique<TQorBaseConstraintManager>(this);
  FConstraintManager->LoadMetadata(stream);
  CreateRecordManager();
  DiskRecords().LoadMetadata(stream);
  FBlobManager = std::make_unique<TQorDiskBlobManager>(Pages(), FTableID, FFieldManager.get());
  if (HasBlobFields()) FBlobManager->LoadMetadata(stream);
}

void TQorDiskTableData::SaveMostUpdated(TQorSessionID sessionID) {
  // Room to spare for the counters of each field and of the records: three fields give (3 * 8 + 8)
  // * 4 = 128 bytes. The savers move offset on, and only the bytes up to it are written.
  const int64_t size = (int64_t(FFieldManager->Defs().Count()) * 8 + 8) * 4;
  std::vector<uint8_t> buffer(static_cast<size_t>(size), 0);
  int64_t offset = 0;
  try {
    FFieldManager->SaveMostUpdated(buffer.data(), size, offset);
    DiskRecords().SaveMostUpdated(buffer.data(), size, offset);
  } catch (const EQorException&) {
    throw EQorException(kHeaderDataInvalid, "Invalid table header data");
  }
  FTableMostUpdatedFile->WriteFile(sessionID, buffer.data(), static_cast<int32_t>(offset), acaNone,
                                   0);
  // The counters in memory are now those in the session's pages: nothing is left pending, and they
  // count as loaded for this session.
  FMostUpdatedPending = TQorSessionID::None;
  FLastUsedTableState = FRecordManager->TableState;
  FLoadedSession = sessionID;
}

bool TQorDiskTableData::HoldsWriteLock(TQorSessionID sessionID) const {
  // No other session can change the table while this one holds either.
  const TQorDatabaseTableLockManager* manager = DiskDatabase().TableLockManager();
  // Without a lock manager the file is not shared and there is no lock to look up. Numbers below
  // zero or past the session count have no lock list, so they are turned away before the list is
  // fetched.
  if (manager == nullptr || FTableLocksFile == nullptr || ToInt(sessionID) < 0 ||
      ToInt(sessionID) >= manager->MaxSessionCount())
    return false;
  const TQorTableLockList& list = manager->SessionLockList(sessionID);
  return list.LockExists(ltXIRW, FEntry.LocksFilePageNo) ||
         list.LockExists(ltRW, FEntry.LocksFilePageNo);
}

// Reads the autoincrement values, the record count and the table state from the file into this
// object. With force it always rereads, as after an open or a cancelled change. Without it the
// reread is skipped when the file is held single-user, or when the same session loaded the
// counters within a lock period that still runs.
void TQorDiskTableData::LoadMostUpdated(TQorSessionID sessionID, bool force) {
  if (FTableMostUpdatedFile == nullptr || FRecordManager == nullptr) return;
  TQorDiskTablePagesCacheManager& cache = Pages().TablePagesCacheManager();
  if (!force) {
    // Single-user: this object's counters are the file's. Multi-user: they hold one session's
    // view, trusted only within the lock period that loaded them.
    if (!MultiUserMode()) return;
    // All parts must hold: this session was the last to load, the cache still has its mark for the
    // table, and a read period or a write lock has kept other programs' commits out since then. If
    // session 3 loaded last and session 5 asks, the counters are read again.
    if (FLoadedSession == sessionID && cache.GetIsMostUpdatedLoaded(sessionID, FTableID) &&
        (cache.IsTableLockPeriod(sessionID, FTableID) || HoldsWriteLock(sessionID)))
      return;
  }
  // Counters a batch has not written yet go to its pages before they are replaced.
  if (FMostUpdatedPending != TQorSessionID::None) SaveMostUpdated(FMostUpdatedPending);
  std::vector<uint8_t> contents;
  FTableMostUpdatedFile->ReadAll(sessionID, contents);
  int64_t offset = 0;
  const int64_t size = static_cast<int64_t>(contents.size());
  // The same order as in SaveMostUpdated: fields first, then records, with offset carried from one
  // to the other.
  FFieldManager->LoadMostUpdated(contents.data(), size, offset);
  DiskRecords().LoadMostUpdated(contents.data(), size, offset);
  FLastUsedTableState = FRecordManager->TableState;
  FLoadedSession = sessionID;
  cache.SetIsMostUpdatedLoaded(sessionID, FTableID, FLastUsedTableState);
}

// ---- table: structure ------------------------------------------------------------------------

void TQorDiskTableData::CreateTable(TQorCursor* cursor, TQorFieldDefs& fieldDefs,
                                    TQorIndexDefs& indexDefs, TQorConstraintDefs& constraintDefs) {
  TQorTableLock lock(*this);
  if (fieldDefs.Count() == 0)
    throw EQorException(kNoFields, "Error creating table - no fields were specified");
  // The three lists are checked before FreeStorage and before an id is drawn, so a refused
  // definition changes nothing.
  CheckStoredNamesDiffer(fieldDefs);
  CheckStoredNamesDiffer(indexDefs);
  CheckStoredNamesDiffer(constraintDefs);
  if (cursor != nullptr) {
    TableName = cursor->TableName;
    FDisableTempFiles = cursor->FDisableTempFiles;
  }
  CheckListedName(TableName);
  TQorDiskDatabaseData& database = DiskDatabase();
  TQorDiskPageManager& pm = Pages();
  FreeStorage();
  FTableID = database.GetNewObjectId();
  // The table's files are made before the tables byte is taken: they are nobody else's until
  // the list names them, and the byte is then held only for the list change and its commit.
  bool listLocked = false;
  try {
    const TQorSessionID system = TQorSessionID::System;
    FEntry = {};
    FEntry.TableID = FTableID;
    // A short-lived object makes the locks file, of which only the first page number is kept, in
    // the list entry. The metadata and counters files stay in members, because the steps below
    // write to them.
    FEntry.LocksFilePageNo = TQorTableLocksFile(pm).CreateFile(database.MaxSessionCount);
    FTableMetadataFile =
        std::make_unique<TQorInternalDBTransactedAccessFile>(pm, TQorPageType::ptTableMetaData);
    FTableMetadataFile->CreateFile(system);
    FEntry.MetadataFilePageNo = FTableMetadataFile->StartPageNo();
    FTableMostUpdatedFile =
        std::make_unique<TQorInternalDBTransactedAccessFile>(pm, TQorPageType::ptTableMostUpdated);
    FTableMostUpdatedFile->CreateFile(system);
    FEntry.MostUpdatedFilePageNo = FTableMostUpdatedFile->StartPageNo();
    CreateFieldManager(fieldDefs);
    CreateIndexManager(indexDefs);
    CreateConstraintManager(constraintDefs);
    CreateRecordManager();
    FBlobManager = std::make_unique<TQorDiskBlobManager>(pm, FTableID, FFieldManager.get());
    // The counters are saved, the page indexes and indexes made, and the metadata written last, as
    // it is saved from the managers as they stand after those steps. All pages belong to the
    // System session, so a failure anywhere is undone by one cancel.
    SaveMostUpdated(system);
    DiskRecords().CreateRecordPageIndex();
    if (HasBlobFields()) FBlobManager->CreateBlobPageIndex();
    FIndexManager->CreateIndexesByIndexDefs(nullptr);
    SaveMetadata(system);
    database.LockTables();
    listLocked = true;
    database.AddTableToList(TableName, FEntry);
    // The managers were needed to write the first pages, which the page manager now holds. The
    // table is left closed, and OpenTable loads it from the list like any other.
    FreeStorage();
    pm.ApplyChanges(system);
  } catch (...) {
    FreeStorage();
    try {
      pm.CancelChanges(TQorSessionID::System);
    } catch (...) {
    }
    if (listLocked) database.UnlockTables();
    throw;
  }
  // Released after the commit, so a program that then reads the list finds the new name together
  // with the pages it points to.
  database.UnlockTables();
}

void TQorDiskTableData::OpenStorage(TQorCursor& cursor) {
  TQorDiskPageManager& pm = Pages();
  FDisableTempFiles = cursor.FDisableTempFiles;
  // The entry gives the table's id and the first page of each of its three files; the caller holds
  // the tables lock, so the list does not change during the lookup.
  FEntry = DiskDatabase().LookupTable(TableName);
  FTableID = FEntry.TableID;
  try {
    FTableLocksFile = std::make_unique<TQorTableLocksFile>(pm);
    FTableLocksFile->OpenFile(FEntry.LocksFilePageNo);
    FTableMetadataFile =
        std::make_unique<TQorInternalDBTransactedAccessFile>(pm, TQorPageType::ptTableMetaData);
    FTableMetadataFile->OpenFile(FEntry.MetadataFilePageNo);
    FTableMostUpdatedFile =
        std::make_unique<TQorInternalDBTransactedAccessFile>(pm, TQorPageType::ptTableMostUpdated);
    FTableMostUpdatedFile->OpenFile(FEntry.MostUpdatedFilePageNo);
    LoadMetadata();
    // A repair may find the counters themselves unreadable, so RepairCheck loads them under its
    // own handling; otherwise they are loaded here by force, as nothing in memory can be current
    // yet.
    if (IsRepairing)
      RepairCheck(cursor);
    else
      LoadMostUpdated(SessionOf(cursor), true);
  } catch (...) {
    FreeStorage();
    throw;
  }
}

void TQorDiskTableData::RepairCheck(TQorCursor& cursor) {
  const TQorSessionID session = SessionOf(cursor);
  // Sound means that the counters load and that the record page index passes its validation; an
  // engine error from either one counts as damage.
  auto valid = [&] {
    try {
      LoadMostUpdated(session, true);
      DiskRecords().ValidateRecordPageIndex(session);
      return true;
    } catch (const EQorException&) {
      return false;  // rebuilt below
    }
  };
  if (valid()) return;
  if (CursorInTransaction(&cursor))
    throw EQorException(err::TableRepairInTransaction, msg::OperationInTransaction,
                        {std::string("RepairTable")});
  // The rebuilt index takes new pages and gives the old ones back: another program that has the
  // table open would go on reading and adding its rows through the old ones. The rebuild waits
  // for the table alone, and looks again once it has it (a commit read half-way is no damage).
  if (!LockTable(session, ltX, TQorLockWaits::OpenTries, TQorLockWaits::OpenDelayMS))
    throw EQorException(kExclusiveByOther,
                        "Cannot access table '%s' in exclusive mode. Table is open by another "
                        "user",
                        {TableName});
  struct TUnlock {
    TQorDiskTableData& table;
    TQorSessionID session;
    ~TUnlock() {
      try {
        table.UnlockTable(session, ltX, true);
      } catch (...) {  // the session's locks go with it at the latest
      }
    }
  } unlock{*this, session};
  // The guard above gives the exclusive lock back on this return as well as after the rebuild or a
  // failure.
  if (valid()) return;
  TQorDiskRecordManager& records = DiskRecords();
  // A stored record has to fit into the data area of one page for the rebuild; a record as large
  // as that area or larger is refused before anything is changed.
  if (records.DiskRecordBufferSize() >= Pages().PageDataSize())
    throw EQorException(kRepairLargeTable,
                        "Cannot repair page index for large table. Table name: \"%s\"",
                        {TableName});
  try {
    records.RebuildRecordPageIndex(session);
    SaveMetadata(session);
    // The counters file gets a fresh header before it is written, since a header that could not be
    // read may be what brought the repair about. Metadata, counters and the rebuilt index then go
    // into one commit.
    FTableMostUpdatedFile->InitFileHeader(session);
    SaveMostUpdated(session);
    TQorTableData::ApplyChanges(session, false);
  } catch (...) {
    Pages().CancelChanges(session);
    throw;
  }
}

void TQorDiskTableData::OpenTable(TQorCursor& cursor) {
  TQorTableLock lock(*this);
  TQorDiskDatabaseData& database = DiskDatabase();
  // During a deletion or renaming, TListChange already holds the tables lock for this table, so it
  // is not taken again here.
  const bool lockTables = !FIsChangingTableList;
  if (lockTables) database.LockTables();
  bool added = false;
  try {
    // Guards against cursors of this same object; other programs' cursors are met by the table
    // lock further down.
    if (cursor.Exclusive && !CursorList.empty())
      throw EQorException(kExclusiveByCursor,
                          "Cannot access table '%s' in exclusive mode. Table is open by another "
                          "cursors",
                          {TableName});
    // The first cursor loads the storage and later cursors share it; CloseTable frees it with the
    // last one.
    if (CursorList.empty()) {
      OpenStorage(cursor);
      FExclusive = cursor.Exclusive;
    }
    TQorTableData::OpenTable(cursor);
    added = true;
    // An ordinary open keeps an intent lock for as long as the cursor stays open, and this is what
    // makes another program's exclusive open fail. The lock is taken after the cursor has joined
    // the table, so on failure the catch takes it out again and frees the storage if it was the
    // first.
    const TQorLockType type = cursor.Exclusive ? ltX : ltIS;
    if (!LockTable(SessionOf(cursor), type, TQorLockWaits::OpenTries, TQorLockWaits::OpenDelayMS)) {
      if (cursor.Exclusive)
        throw EQorException(kExclusiveByOther,
                            "Cannot access table '%s' in exclusive mode. Table is open by another "
                            "user",
                            {TableName});
      throw EQorException(kTableLocked, "Cannot open table '%s'. Table is locked", {TableName});
    }
    cursor.TableLockedByCursor = true;
  } catch (...) {
    if (added) TQorTableData::CloseTable(cursor);
    if (CursorList.empty()) FreeStorage();
    if (lockTables) database.UnlockTables();
    throw;
  }
  if (lockTables) database.UnlockTables();
}

void TQorDiskTableData::CloseTable(TQorCursor& cursor) {
  TQorTableLock lock(*this);
  // Values cached for the cursor's buffer go while the BLOB manager still exists, changed ones
  // included: closing does not store them.
  if (FBlobManager != nullptr && cursor.CurrentRecordBuffer != nullptr && HasBlobFields())
    ClearModifiedBLOBFieldsInRecordBuffer(cursor.CurrentRecordBuffer);
  if (cursor.TableLockedByCursor && FTableLocksFile != nullptr) {
    // The flag goes down before the unlocking, so that a second close after a failure does not
    // give back a lock the cursor no longer has. The locks file must still be open here;
    // FreeStorage below drops it.
    cursor.TableLockedByCursor = false;
    UnlockTable(SessionOf(cursor), cursor.Exclusive ? ltX : ltIS, true);
  }
  TQorTableData::CloseTable(cursor);
  if (CursorList.empty()) {
    FreeStorage();
    FExclusive = false;
  }
}

// The object deletes itself: after true the caller must not touch the pointer again, nor a copy of
// it.
bool TQorDiskTableData::FreeIfNoCursorsConnected() {
  if (!CursorList.empty()) return false;
  delete this;
  return true;
}

// The scope of a change to the table list: it takes the tables lock, makes the cursor open
// exclusively and tells OpenTable that the lock is already held, and its destructor puts all three
// back. LockTables comes first in the constructor, so if that raises, neither the flag nor the
// cursor has been changed.
class TQorDiskTableData::TListChange {
 public:
  TListChange(TQorDiskTableData& table, TQorCursor& cursor)
      : FTable(table), FCursor(cursor), FWasExclusive(cursor.Exclusive) {
    table.DiskDatabase().LockTables();
    table.FIsChangingTableList = true;
    cursor.Exclusive = true;
  }
  ~TListChange() {
    FCursor.Exclusive = FWasExclusive;
    FTable.FIsChangingTableList = false;
    try {
      FTable.DiskDatabase().UnlockTables();
    } catch (...) {
    }
  }
  TListChange(const TListChange&) = delete;
  TListChange& operator=(const TListChange&) = delete;

 private:
  TQorDiskTableData& FTable;
  TQorCursor& FCursor;
  const bool FWasExclusive;
};

// Removes a table in one commit of the System session: opens it exclusively, gives back indexes,
// BLOB values, records and the three files, then takes the name off the list. Nothing is written
// for good before ApplyChanges, so a failure on the way cancels the pages and the table stays as
// it was.
void TQorDiskTableData::DeleteTable(TQorCursor* cursor, bool designMode) {
  TQorTableLock lock(*this);
  TQorTableData::DeleteTable(cursor, designMode);
  if (cursor == nullptr) throw EQorException(kListNotOpenChange, kPointerIsNil);
  TQorDiskDatabaseData& database = DiskDatabase();
  TQorDiskPageManager& pm = Pages();
  const TQorSessionID system = TQorSessionID::System;
  TListChange change(*this, *cursor);
  // Everything up to the storage being gone can still be given up: the list stays as it was.
  try {
    OpenTable(*cursor);
  } catch (...) {
    pm.CancelChanges(system);
    throw;
  }
  try {
    // The first index is dropped until none is left, because the list grows shorter with each one.
    // BLOB values follow before the records, as their walk needs the rows that hold their ids.
    while (FIndexManager->IndexDefs.Count() > 0)
      FIndexManager->DropIndex(system, FIndexManager->IndexDefs.GetIndexDef(0).ObjectID);
    if (HasBlobFields()) DropAllBlobs(system);
    // Record pages and BLOB pages carry the table's id; the page indexes name them all.
    DiskRecords().Delete(system);
    if (cursor->TableLockedByCursor) {
      // The lock must be given back while the locks file still exists. Clearing the flag keeps a
      // later CloseTable from trying it again. No other program gets in between: the tables lock,
      // held by the TListChange above, keeps them from opening the table.
      cursor->TableLockedByCursor = false;
      UnlockTable(SessionOf(*cursor), ltX, true);
    }
    FTableLocksFile->DeleteFile(FEntry.LocksFilePageNo);
    FTableMetadataFile->DeleteFile(system, FEntry.MetadataFilePageNo);
    FTableMostUpdatedFile->DeleteFile(system, FEntry.MostUpdatedFilePageNo);
    database.RemoveTableFromList(TableName);
  } catch (...) {
    try {
      CloseTable(*cursor);
    } catch (...) {
    }
    FreeStorage();
    pm.CancelChanges(system);
    throw;
  }
  TQorTableData::CloseTable(*cursor);
  FreeStorage();
  try {
    pm.ApplyChanges(system);
  } catch (...) {
    pm.CancelChanges(system);
    throw;
  }
  // Done after the commit only, since a failed commit leaves the table in existence.
  pm.ForgetTable(FTableID);
}

// Walks all rows in a buffer of its own and deletes their BLOB values; the answer is false when a
// value was too damaged to follow. The rows are counted into the caller's variable, so the count
// is still there if the walk raises, and DropAllBlobs relies on that.
bool TQorDiskTableData::DeleteBlobsOfEveryRow(TQorSessionID sessionID, int64_t& rows) {
  std::vector<uint8_t> buffer(static_cast<size_t>(FRecordManager->RecordBufferSize), 0);
  TQorNavigationInfo info;
  info.GetRecordMode = grmNext;
  info.RecordBuffer = buffer.data();
  info.FirstPosition = true;
  info.LastPosition = false;
  bool whole = true;
  for (;;) {
    FRecordManager->GetRecordBuffer(sessionID, info);
    if (info.GetRecordResult != grrOK) break;
    ++rows;
    // The call stands to the left of &&: the other way round, one damaged value would stop the
    // deletion for all rows after it.
    whole = FBlobManager->DeleteBlobsPassingDamage(sessionID, buffer.data()) && whole;
    ClearModifiedBLOBFieldsInRecordBuffer(buffer.data());
  }
  return whole;
}

void TQorDiskTableData::DeleteAllBlobs(TQorSessionID sessionID) {
  // Every stored value of every record goes; the small-value pages go with their last entry.
  // A value too damaged to follow does not keep the table from being emptied or dropped: the
  // table's BLOB pages are then found by their owner in the file.
  int64_t rows = 0;
  if (!DeleteBlobsOfEveryRow(sessionID, rows)) FBlobManager->ReleaseAllBlobPages(sessionID);
}

void TQorDiskTableData::DropAllBlobs(TQorSessionID sessionID) {
  // As DeleteAllBlobs, for a table that goes: rows that cannot be walked to, or a directory of
  // pages with room too damaged to read, do not keep it from being dropped. Its BLOB pages are
  // then found by their owner in the file; the directory's pages that cannot be reached stay.
  auto damage = [](const EQorException& e) {
    // A failing disk or a lack of memory says nothing about the stored data, so those errors end
    // the drop; other engine errors count as damage and are passed over.
    return e.Kind() != TQorErrorKind::IO && e.Kind() != TQorErrorKind::Resource;
  };
  bool whole = true;
  int64_t rows = 0;
  try {
    whole = DeleteBlobsOfEveryRow(sessionID, rows);
  } catch (const EQorException& e) {
    if (!damage(e)) throw;
    whole = false;
  }
  // A walk that met fewer rows than the table counts passed over some of their values.
  if (rows != DiskRecords().RecordCount) whole = false;
  if (!whole) FBlobManager->ReleaseAllBlobPages(sessionID, false);
  try {
    FBlobManager->BlobPageIndex().DropIndex(sessionID);
  } catch (const EQorException& e) {
    if (!damage(e)) throw;
  }
}

void TQorDiskTableData::EmptyTable(TQorCursor* cursor) {
  TQorTableLock lock(*this);
  if (cursor == nullptr) throw EQorException(kListNotOpenChange, kPointerIsNil);
  const bool wasExclusive = cursor->Exclusive;
  // The cursor is made exclusive for this call, and the guard below puts its own setting back on
  // every way out.
  cursor->Exclusive = true;
  struct TRestore {
    TQorCursor& c;
    bool exclusive;
    ~TRestore() { c.Exclusive = exclusive; }
  } restore{*cursor, wasExclusive};
  OpenTable(*cursor);
  const TQorSessionID session = SessionOf(*cursor);
  const bool inTransaction = CursorInTransaction(cursor);
  try {
    // Inside a transaction the emptied pages reach the file at its commit: the table stays the
    // transaction's (its intent lock, taken under the exclusive one) until then, as for any
    // change made in it, or another program would change it meanwhile and the commit would
    // give away the pages that program wrote.
    if (inTransaction && MultiUserMode() &&
        !LockTable(session, ltXIRW, TQorLockWaits::CommitTries, TQorLockWaits::CommitDelayMS, true))
      throw EQorException(kExclusiveByOther,
                          "Cannot access table '%s' in exclusive mode. Table is open by another "
                          "user",
                          {TableName});
    // The BLOB values go before the records are emptied, because their ids stand in the rows. The
    // counters are saved after both, so that the emptied count goes into the same commit; inside a
    // transaction ApplyChanges leaves that commit to the transaction.
    TQorTableData::EmptyTable(cursor);
    if (HasBlobFields()) DeleteAllBlobs(session);
    FRecordManager->Empty(session);
    SaveMostUpdated(session);
    ApplyChanges(session, inTransaction);
  } catch (...) {
    try {
      // The changes are cancelled while the table is still open, as closing frees the managers
      // that take part in it. Errors of this clean-up are dropped in favour of the first one.
      CancelChanges(session, inTransaction);
      CloseTable(*cursor);
    } catch (...) {
    }
    throw;
  }
  CloseTable(*cursor);
}

void TQorDiskTableData::RenameTable(const std::string& newTableName, TQorCursor* cursor) {
  TQorTableLock lock(*this);
  if (!CursorList.empty())
    throw EQorException(err::RenameOpenTable, msg::CannotRenameOpenTable, {TableName});
  if (cursor == nullptr) throw EQorException(kListNotOpenChange, kPointerIsNil);
  CheckListedName(newTableName);
  TQorDiskDatabaseData& database = DiskDatabase();
  TQorDiskPageManager& pm = Pages();
  TListChange change(*this, *cursor);
  // Opening exclusively proves that no other program has the table open.
  OpenTable(*cursor);
  // The table can be closed again at once: the tables lock held by the TListChange stays until
  // this method returns, and other programs need it to open the table.
  CloseTable(*cursor);
  try {
    database.RenameTableInList(TableName, newTableName);
    pm.ApplyChanges(TQorSessionID::System);
  } catch (...) {
    pm.CancelChanges(TQorSessionID::System);
    throw;
  }
  // The object takes the new name after the commit, so a failed renaming leaves it matching the
  // list.
  TableName = newTableName;
}

void TQorDiskTableData::RenameField(const std::string& fieldName, const std::string& newFieldName) {
  TQorTableLock lock(*this);
  if (FFieldManager != nullptr) {
    const TQorFieldDefs& defs = *FFieldManager->FieldDefs();
    for (int32_t i = 0; i < defs.Count(); ++i) {
      const std::string& other = defs.GetDef(i).Name;
      // The field being renamed is left out of the comparison, so a change of case alone, such as
      // "Name" to "NAME", goes through. A name that meets another field's only after being cut for
      // storage is refused.
      if (!rtl::AnsiSameText(other, fieldName) && SameStoredName(other, newFieldName))
        throw EQorException(err::TableRenameFieldExists, msg::FieldAlreadyExists,
                            {fieldName, ToShortText(newFieldName)});
    }
  }
  TQorTableData::RenameField(fieldName, newFieldName);
  try {
    // The base class has changed the definitions in memory; the metadata is then written whole and
    // committed at once under the System session.
    SaveMetadata(TQorSessionID::System);
    Pages().ApplyChanges(TQorSessionID::System);
  } catch (...) {
    Pages().CancelChanges(TQorSessionID::System);
    throw;
  }
}

void TQorDiskTableData::AddIndex(TQorIndexDef& indexDef, TQorCursor* cursor) {
  TQorTableLock lock(*this);
  // Only stored indexes are compared: a temporary one is not written to the metadata, so its name
  // cannot clash there.
  if (!indexDef.Temporary && FIndexManager != nullptr) {
    const TQorIndexDefs& defs = FIndexManager->IndexDefs;
    for (int32_t i = 0; i < defs.Count(); ++i)
      if (!defs.GetIndexDef(i).Temporary && SameStoredName(defs.GetIndexDef(i).Name, indexDef.Name))
        throw EQorException(kIndexExists, "Cannot create index '%s'. Index already exists",
                            {ToShortText(indexDef.Name)});
  }
  const TQorSessionID session = CursorSessionID(cursor);
  const bool inTransaction = CursorInTransaction(cursor);
  try {
    TQorTableData::AddIndex(indexDef, cursor);
    // A temporary index leaves the stored metadata as it is. For a stored one the metadata and the
    // index pages go into the same commit, or both wait for the end of the transaction.
    if (!indexDef.Temporary) SaveMetadata(session);
    ApplyChanges(session, inTransaction);
  } catch (...) {
    CancelChanges(session, inTransaction);
    throw;
  }
}

void TQorDiskTableData::DeleteIndex(int32_t indexID, TQorCursor* cursor) {
  TQorTableLock lock(*this);
  // Asked before the base class deletes the index: afterwards the pointer may lead to a definition
  // that is gone, so only the copied flag is used.
  const TQorIndexDef* def = FIndexManager->IndexDefs.GetDefByObjectId(indexID);
  const bool temporary = def != nullptr && def->Temporary;
  TQorTableData::DeleteIndex(indexID, cursor);
  // Without a cursor there is no session to save under, so neither the metadata nor a commit is
  // done here.
  if (cursor == nullptr) return;
  const TQorSessionID session = CursorSessionID(cursor);
  const bool inTransaction = CursorInTransaction(cursor);
  try {
    if (!temporary) SaveMetadata(session);
    ApplyChanges(session, inTransaction);
  } catch (...) {
    CancelChanges(session, inTransaction);
    throw;
  }
}

// ---- table: changes and their commits --------------------------------------------------------

void TQorDiskTableData::ApplyChanges(TQorSessionID sessionID, bool inTransaction) {
  // Counters held back by a batch are written first, so that they go into the same commit as the
  // rows they count. The batch's lock is released last, when the pages are in the file, and inside
  // a transaction not at all.
  if (FMostUpdatedPending == sessionID) SaveMostUpdated(sessionID);
  TQorTableData::ApplyChanges(sessionID, inTransaction);
  if (FTemporaryPageManager != nullptr) FTemporaryPageManager->ApplyChanges(sessionID);
  if (!inTransaction) ReleaseBatchLock(sessionID);
}

void TQorDiskTableData::CancelChanges(TQorSessionID sessionID, bool inTransaction) {
  // Counters waiting for the batch's end belong to changes that are being dropped, so they must
  // not be written any more. Inside a transaction the work ends with the page managers; the
  // counters and temporary indexes are then put right by Rollback.
  if (FMostUpdatedPending == sessionID) FMostUpdatedPending = TQorSessionID::None;
  if (FRecordManager != nullptr) DiskRecords().ForgetPlaceForNewRecords();
  TQorTableData::CancelChanges(sessionID, inTransaction);
  if (FTemporaryPageManager != nullptr) FTemporaryPageManager->CancelChanges(sessionID);
  // The counters may hold what the cancelled pages said. The temporary indexes may hold entries
  // of the cancelled changes, or miss entries the changes took out: they are built again.
  if (!inTransaction) {
    LoadMostUpdated(sessionID, true);
    ForgetStampedStates(true);
    try {
      RebuildTemporaryIndexes(sessionID);
      if (FTemporaryPageManager != nullptr) FTemporaryPageManager->ApplyChanges(sessionID);
    } catch (...) {
      // The indexes stay marked outdated; the batch's lock goes all the same.
      ReleaseBatchLock(sessionID);
      throw;
    }
    ReleaseBatchLock(sessionID);
  }
}

// An example of what goes wrong otherwise: the counter stands at 10, two changes bring it to 12
// and a bitmap is stamped 12; the cancel takes it back to 10, and two other changes reach 12
// again. The bitmap would pass for current while showing the cancelled rows. The stamp -1 marks it
// as outdated.
void TQorDiskTableData::ForgetStampedStates(bool temporaryIndexes) {
  // The change counter went back to a value it had before, so the next changes give it values
  // that stamps taken in between already bear: nothing stamped may be trusted any more.
  if (FRecordManager != nullptr) DiskRecords().ForgetPlaceForNewRecords();
  for (TQorCursor* c : CursorList) {
    if (c->IndexPositionCache) c->IndexPositionCache->TableState = -1;
    if (auto* bitmap = dynamic_cast<TQorRecordBitmap*>(c->RecordBitmap.get()))
      bitmap->TableState = -1;
  }
  if (!temporaryIndexes || FIndexManager == nullptr) return;
  for (int32_t i = 0; i < FIndexManager->IndexDefs.Count(); ++i) {
    TQorIndexDef& def = FIndexManager->IndexDefs.GetIndexDef(i);
    if (def.Temporary) def.TableState = -1;
  }
}

void TQorDiskTableData::ReleaseBatchLock(TQorSessionID sessionID) {
  // Only a session that EndChange entered in this list has a batch lock to give back; for others
  // this does nothing. The entry goes before the unlock, so the lock is not released twice.
  auto it = std::find(FBatchSessions.begin(), FBatchSessions.end(), sessionID);
  if (it == FBatchSessions.end()) return;
  FBatchSessions.erase(it);
  UnlockTable(sessionID, ltRW, true);
}

// ---- table: locks ----------------------------------------------------------------------------

bool TQorDiskTableData::LockTable(TQorSessionID sessionID, TQorLockType lockType, int32_t tryCount,
                                  int32_t delay, bool allowXIRWAfterSIRW) {
  TQorTableLockOperations ops(DiskDatabase().TableLockManager(), FTableLocksFile.get(), FTableID);
  const bool writeLock = lockType == ltXIRW || lockType == ltRW;
  // Asked before the lock is taken. On a request nested in a write lock the counters may already
  // hold this session's own changes, and forgetting them would bring an unneeded reread.
  const bool heldBefore = writeLock && HoldsWriteLock(sessionID);
  if (!ops.LockTable(sessionID, lockType, tryCount, delay, allowXIRWAfterSIRW)) return false;
  // A write lock newly taken starts a period in which this session's counters are trusted: what
  // was loaded before it may be older than another program's commit.
  if (writeLock && !heldBefore && FLoadedSession == sessionID) FLoadedSession = TQorSessionID::None;
  return true;
}

bool TQorDiskTableData::UnlockTable(TQorSessionID sessionID, TQorLockType lockType,
                                    bool ignoreIfNoLock) {
  TQorTableLockOperations ops(DiskDatabase().TableLockManager(), FTableLocksFile.get(), FTableID);
  return ops.UnlockTable(sessionID, lockType, ignoreIfNoLock);
}

bool TQorDiskTableData::LockRecord(TQorSessionID sessionID, const TQorPageItemID& recordID,
                                   int32_t tryCount, int32_t delay) {
  TQorTableLockOperations ops(DiskDatabase().TableLockManager(), FTableLocksFile.get(), FTableID);
  return ops.LockRecord(sessionID, recordID, tryCount, delay);
}

bool TQorDiskTableData::UnlockRecord(TQorSessionID sessionID, const TQorPageItemID& recordID) {
  TQorTableLockOperations ops(DiskDatabase().TableLockManager(), FTableLocksFile.get(), FTableID);
  return ops.UnlockRecord(sessionID, recordID);
}

bool TQorDiskTableData::IsRecordLocked(TQorSessionID sessionID, const TQorPageItemID& recordID) {
  TQorTableLockOperations ops(DiskDatabase().TableLockManager(), FTableLocksFile.get(), FTableID);
  return ops.IsRecordLocked(sessionID, recordID);
}

void TQorDiskTableData::Rollback(TQorSessionID sessionID) {
  // A table object whose storage is closed has no counters or indexes to put back.
  if (FRecordManager == nullptr) return;
  LoadMostUpdated(sessionID, true);
  // The temporary indexes that the transaction changed are rebuilt below, as their stamps now
  // differ from the counter.
  ForgetStampedStates(false);
  if (FTemporaryPageManager != nullptr) FTemporaryPageManager->CancelChanges(sessionID);
  TQorTableData::Rollback(sessionID);
  // The temporary indexes rebuilt during the rollback are new work in the temporary page manager
  // and are committed there, after the transaction's own temporary pages were cancelled above.
  if (FTemporaryPageManager != nullptr) FTemporaryPageManager->ApplyChanges(sessionID);
}

// Brings the temporary indexes up to the table's present state. Their pages are outside the
// database file, so they are committed at once, even within a read or an open transaction.
void TQorDiskTableData::SyncTemporaryIndexes(TQorCursor& cursor) {
  if (FIndexManager == nullptr) return;
  bool changed = false;
  FIndexManager->SynchronizeTemporaryIndexes(cursor, changed);
  if (changed && FTemporaryPageManager != nullptr)
    FTemporaryPageManager->ApplyChanges(SessionOf(cursor));
}

// Gets the table ready for a change: takes the write lock, brings the counters up to date under it
// and then the temporary indexes. False means that the lock was not to be had and nothing needs
// undoing; after true the caller must reach EndChange on every path. A file held single-user needs
// none of this.
bool TQorDiskTableData::BeginChange(TQorCursor& cursor) {
  if (!MultiUserMode()) return true;
  const TQorSessionID session = SessionOf(cursor);
  // Inside a transaction the intent lock stays until it ends; outside, the read-write lock
  // lasts up to the change's commit.
  if (CursorInTransaction(&cursor)) {
    if (!LockTable(session, ltXIRW, TQorLockWaits::CommitTries, TQorLockWaits::CommitDelayMS, true))
      return false;
  } else if (!LockTable(session, ltRW, TQorLockWaits::CommitTries, TQorLockWaits::CommitDelayMS)) {
    return false;
  }
  try {
    // The order matters: a write lock newly taken makes LockTable forget the loaded counters, so
    // this call reads what other programs committed before. The temporary indexes are compared
    // with the table state just read.
    LoadMostUpdated(session);
    SyncTemporaryIndexes(cursor);
  } catch (...) {
    EndChange(cursor);
    throw;
  }
  return true;
}

void TQorDiskTableData::EndChange(TQorCursor& cursor) {
  if (!MultiUserMode() || CursorInTransaction(&cursor)) return;
  const TQorSessionID session = SessionOf(cursor);
  if (cursor.InBatchUpdate()) {
    // Held on until the batch is applied or cancelled; one ltRW per session and batch.
    if (std::find(FBatchSessions.begin(), FBatchSessions.end(), session) == FBatchSessions.end())
      FBatchSessions.push_back(session);
    else
      UnlockTable(session, ltRW, true);
    return;
  }
  UnlockTable(session, ltRW, true);
}

// Ends a change before its lock goes: a success is saved and committed, or left to the batch or
// transaction it is part of; a failure outside a transaction is cancelled. Inside a transaction a
// failure cancels nothing here, because that would take the session's earlier changes with it.
void TQorDiskTableData::FinishChange(TQorCursor& cursor, bool ok) {
  const TQorSessionID session = SessionOf(cursor);
  const bool inTransaction = CursorInTransaction(&cursor);
  if (ok) {
    if (cursor.InBatchUpdate() && !inTransaction) {
      // The batch's end writes the counters, or a read of them first.
      if (FMostUpdatedPending != TQorSessionID::None && FMostUpdatedPending != session)
        SaveMostUpdated(FMostUpdatedPending);
      FMostUpdatedPending = session;
      return;
    }
    SaveMostUpdated(session);
    if (!cursor.InBatchUpdate()) ApplyChanges(session, inTransaction);
    return;
  }
  // A change that stopped part way must not reach a later commit: outside a transaction the
  // session's pages go, and the counters are read back from the file.
  if (!inTransaction) CancelChanges(session, false);
}

void TQorDiskTableData::AdoptStoredBlobs(TQorSessionID sessionID, uint8_t* recordBuffer) {
  if (!HasBlobFields()) return;
  const TQorFieldDefs& defs = FFieldManager->Defs();
  for (int32_t f = 0; f < defs.Count(); ++f) {
    const TQorFieldDef& def = defs.GetDef(f);
    if (!IsBLOBBaseFieldType(def.BaseFieldType) || IsBitSet(f, recordBuffer)) continue;
    const TQorPageItemID id = TQorDiskBlobManager::GetBlobID(recordBuffer, def);
    // Page numbers 0 and -1 stand for no stored value: there is nothing to copy, and a new value
    // waiting in the cache is left as it is.
    if (ToInt(id.PageNo) == 0 || ToInt(id.PageNo) == -1) continue;
    // A stored value in a buffer to be inserted is another record's: this one gets a copy.
    const TQorDiskBLOBCache* cached =
        FBlobManager->GetDirectBlobInfoFromRecordBuffer(sessionID, recordBuffer, f);
    // The bytes are copied out first, because both the id and the cached entry they come from are
    // replaced below.
    std::vector<uint8_t> data;
    int32_t blocks = 0;
    int64_t size = 0;
    if (cached != nullptr) {
      data = cached->BlobData;
      blocks = cached->NumBlocks;
      size = cached->UncompressedSize;
    }
    // With the id cleared, the value counts as one not stored yet: WriteBlobs gives it pages of
    // its own, and two records never share the same BLOB pages, where deleting one would break the
    // other.
    const TQorPageItemID none{TQorPageNo::None, 0};
    std::memcpy(recordBuffer + def.MemoryOffset, &none.PageNo, 4);
    std::memcpy(recordBuffer + def.MemoryOffset + 4, &none.PageItemNo, 2);
    FBlobManager->SetDirectBlobInfoFromRecordBuffer(
        recordBuffer, f, data.data(), static_cast<int64_t>(data.size()), blocks, size);
  }
}

// Notes for each BLOB field the stored id, the null flag and whether a changed value is waiting,
// so that RestoreBlobFields can bring the buffer back after a failed store. Without BLOB fields
// the list is empty and the restore does nothing.
std::vector<TQorDiskTableData::TBlobFieldState> TQorDiskTableData::SaveBlobFields(
    const uint8_t* recordBuffer) const {
  std::vector<TBlobFieldState> saved;
  if (!HasBlobFields()) return saved;
  const TQorFieldDefs& defs = FFieldManager->Defs();
  for (int32_t f = 0; f < defs.Count(); ++f) {
    const TQorFieldDef& def = defs.GetDef(f);
    if (!IsBLOBBaseFieldType(def.BaseFieldType)) continue;
    TBlobFieldState state;
    state.FieldNo = f;
    std::memcpy(state.StoredID, recordBuffer + def.MemoryOffset, sizeof state.StoredID);
    state.Null = IsBitSet(f, recordBuffer);
    const TQorDiskBLOBCache* cached = FBlobManager->CachedValue(recordBuffer, f);
    // The value itself is not copied: it stays cached until written, then KeepWritten has it.
    if (cached != nullptr && cached->Modified) state.Changed = true;
    saved.push_back(std::move(state));
  }
  return saved;
}

// Puts the buffer's BLOB fields back as SaveBlobFields found them. An unchanged field gets its old
// id and loses its cached value. A changed one that was already written gets its bytes back from
// the written list, and a changed one not yet written simply stays cached.
void TQorDiskTableData::RestoreBlobFields(uint8_t* recordBuffer,
                                          const std::vector<TBlobFieldState>& saved,
                                          TWrittenBlobs& written) {
  const TQorFieldDefs& defs = FFieldManager->Defs();
  for (const TBlobFieldState& state : saved) {
    const TQorFieldDef& def = defs.GetDef(state.FieldNo);
    // The ids the failed store wrote name pages that were given back: the old ones return, and
    // a changed value is cached again to be stored by the next try.
    auto w = written.find(state.FieldNo);
    // A changed value that is missing from the written list was not reached by the failed store,
    // so the cache has the sole copy and must not be cleared.
    const bool stillCached = state.Changed && (w == written.end() || w->second == nullptr);
    if (!stillCached) FBlobManager->ClearBlobInRecordBuffer(recordBuffer, state.FieldNo, true);
    std::memcpy(recordBuffer + def.MemoryOffset, state.StoredID, sizeof state.StoredID);
    if (state.Changed && !stillCached) {
      TQorDiskBLOBCache& value = *w->second;
      FBlobManager->SetDirectBlobInfoFromRecordBuffer(recordBuffer, state.FieldNo,
                                                      std::move(value.BlobData), value.NumBlocks,
                                                      value.UncompressedSize);
      written.erase(w);
    }
    // Set last, so that the flag ends as it was saved, whatever the calls above did to the buffer.
    SetBitValue(state.Null, state.FieldNo, recordBuffer);
  }
}

namespace {
// Points the BLOB manager's KeepWritten at a change's own list while the change runs.
class TKeepWritten {
 public:
  TKeepWritten(TQorDiskBlobManager* manager, TQorWrittenBlobs& written)
      : manager_(manager), saved_(manager != nullptr ? manager->KeepWritten : nullptr) {
    if (manager_ != nullptr) manager_->KeepWritten = &written;
  }
  ~TKeepWritten() {
    if (manager_ != nullptr) manager_->KeepWritten = saved_;
  }
  TKeepWritten(const TKeepWritten&) = delete;
  TKeepWritten& operator=(const TKeepWritten&) = delete;

 private:
  TQorDiskBlobManager* manager_;
  TQorWrittenBlobs* saved_;
};
}  // namespace

// Stores the cursor's buffer as a new record. BLOB values are written first, since the record
// holds their ids; the record next, which yields its id; the indexes last, since their entries
// need that id. A failure in an index, such as a repeated key, therefore comes after pages were
// changed, and FinishChange takes them back.
bool TQorDiskTableData::InsertRecord(TQorCursor& cursor) {
  TQorTableLock lock(*this);
  if (FRecordManager == nullptr) throw EQorException(kInsertNoRecords, msg::NilPointerOccured);
  if (cursor.CurrentRecordBuffer == nullptr)
    throw EQorException(kInsertNoBuffer, msg::NilPointerOccured);
  if (!BeginChange(cursor)) throw EQorException(kChangeLocked, kTableIsLocked);
  const TQorSessionID session = SessionOf(cursor);
  const TQorPageItemID before = cursor.CurrentRecordID;
  // Outside a transaction a failed insert is cancelled completely, so the buffer is restored for
  // another try. Inside one the pages stay with the transaction, and the buffer is left alone.
  const bool retryable = !CursorInTransaction(&cursor);
  // Asked once: each answer walks the field definitions.
  const bool hasBlobs = HasBlobFields();
  std::vector<TBlobFieldState> blobs;
  TWrittenBlobs written;
  if (retryable && hasBlobs) blobs = SaveBlobFields(cursor.CurrentRecordBuffer);
  TKeepWritten keep(retryable && hasBlobs ? FBlobManager.get() : nullptr, written);
  bool added = false;
  try {
    if (hasBlobs) {
      AdoptStoredBlobs(session, cursor.CurrentRecordBuffer);
      FBlobManager->WriteBlobs(session, cursor.CurrentRecordBuffer);
    }
    TQorPageItemID id{TQorPageNo::None, 0};
    added = FRecordManager->AddRecord(session, cursor.CurrentRecordBuffer, id);
    if (added) {
      // The cursor has to stand on the new record before the filter and the indexes run, as both
      // work from the cursor.
      cursor.CurrentRecordID = id;
      if (TQorRecordBitmap* bitmap = CursorBitmap(cursor); bitmap != nullptr && bitmap->Active) {
        if (IsRecordAccepted(cursor))
          bitmap->ShowRecord(id);
        else
          bitmap->HideRecord(id);
      }
      FIndexManager->InsertRecord(cursor);
      cursor.FirstPosition = cursor.LastPosition = false;
    }
    // Inside the try, so that a commit that fails is treated like a failed insert: cancelled, and
    // the buffer restored.
    FinishChange(cursor, added);
  } catch (...) {
    // The order is position, pages, buffer, lock: the lock goes last, so no other program gets at
    // the table while the cancel reads the counters back.
    cursor.CurrentRecordID = before;
    FinishChange(cursor, false);
    if (retryable) RestoreBlobFields(cursor.CurrentRecordBuffer, blobs, written);
    EndChange(cursor);
    throw;
  }
  if (!added) {
    cursor.CurrentRecordID = before;
    if (retryable) RestoreBlobFields(cursor.CurrentRecordBuffer, blobs, written);
  }
  EndChange(cursor);
  return added;
}

// Stores the buffer over the record the cursor stands on, whose id stays the same. Pages, BLOB
// values and the buffer are handled on failure as in InsertRecord, and likewise only outside a
// transaction is the buffer put back.
bool TQorDiskTableData::UpdateRecord(TQorCursor& cursor) {
  TQorTableLock lock(*this);
  if (FRecordManager == nullptr) throw EQorException(kUpdateNoRecords, msg::NilPointerOccured);
  if (cursor.CurrentRecordBuffer == nullptr)
    throw EQorException(kUpdateNoBuffer, msg::NilPointerOccured);
  if (!BeginChange(cursor)) throw EQorException(kChangeLocked, kTableIsLocked);
  const TQorSessionID session = SessionOf(cursor);
  const bool retryable = !CursorInTransaction(&cursor);
  std::vector<TBlobFieldState> blobs;
  TWrittenBlobs written;
  if (retryable) blobs = SaveBlobFields(cursor.CurrentRecordBuffer);
  TKeepWritten keep(retryable ? FBlobManager.get() : nullptr, written);
  bool updated = false;
  try {
    // The indexes are called twice: with true while the old record is still stored, and with false
    // once the new one has taken its place, so that they can work from both versions.
    FIndexManager->UpdateRecord(cursor, true);
    if (HasBlobFields()) FBlobManager->WriteBlobs(session, cursor.CurrentRecordBuffer);
    updated =
        FRecordManager->UpdateRecord(session, cursor.CurrentRecordBuffer, cursor.CurrentRecordID);
    if (updated) {
      FIndexManager->UpdateRecord(cursor, false);
      if (TQorRecordBitmap* bitmap = CursorBitmap(cursor); bitmap != nullptr && bitmap->Active) {
        if (IsRecordAccepted(cursor))
          bitmap->ShowRecord(cursor.CurrentRecordID);
        else
          bitmap->HideRecord(cursor.CurrentRecordID);
      }
    }
    FinishChange(cursor, updated);
  } catch (...) {
    FinishChange(cursor, false);
    if (retryable) RestoreBlobFields(cursor.CurrentRecordBuffer, blobs, written);
    EndChange(cursor);
    throw;
  }
  if (!updated && retryable) RestoreBlobFields(cursor.CurrentRecordBuffer, blobs, written);
  EndChange(cursor);
  return updated;
}

// Deletes the cursor's record and leaves the cursor on a neighbour. The neighbour is looked up
// beforehand, because the order cannot be followed from a record that is gone. Then go the BLOB
// values, index entries and the record itself, as each of the first two needs the stored row.
bool TQorDiskTableData::DeleteRecord(TQorCursor& cursor) {
  TQorTableLock lock(*this);
  if (FRecordManager == nullptr) throw EQorException(kDeleteNoRecords, msg::NilPointerOccured);
  if (!BeginChange(cursor)) throw EQorException(kChangeLocked, kTableIsLocked);
  const TQorSessionID session = SessionOf(cursor);
  const int32_t size = FRecordManager->RecordBufferSize;
  // The neighbour to stand on afterwards: the next record of the cursor's view, else the prior.
  uint8_t* own = cursor.CurrentRecordBuffer;
  std::optional<TQorPageItemID> neighbour;
  if (!cursor.NoNeighbourAfterDelete) {
    // The search reads into a buffer of its own, so the caller's buffer keeps its contents. The
    // guard below puts buffer and position back even when the reading raises.
    std::vector<uint8_t> scratch(static_cast<size_t>(size), 0);
    const std::unique_ptr<TQorCursorPosition> saved = cursor.SavePosition();
    cursor.CurrentRecordBuffer = scratch.data();
    struct TPut {
      TQorCursor& c;
      uint8_t* b;
      const std::unique_ptr<TQorCursorPosition>& p;
      ~TPut() {
        c.CurrentRecordBuffer = b;
        c.RestorePosition(*p);
      }
    } put{cursor, own, saved};
    // The base class is called directly, as BeginChange already holds the table lock and has
    // brought counters and temporary indexes up to date.
    if (TQorTableData::GetRecordBuffer(cursor, grmNext) == grrOK)
      neighbour = cursor.CurrentRecordID;
    ClearBlobsCacheInRecordBuffer(scratch.data());
    // The failed step forward may have moved the cursor to the end, so the way back starts again
    // from the record to be deleted.
    cursor.RestorePosition(*saved);
    if (!neighbour && TQorTableData::GetRecordBuffer(cursor, grmPrior) == grrOK)
      neighbour = cursor.CurrentRecordID;
    ClearBlobsCacheInRecordBuffer(scratch.data());
  }
  TQorRecordBitmap* bitmap = CursorBitmap(cursor);
  // Asked before the deletion, which changes the table state and would make the bitmap look
  // outdated in any case.
  const bool bitmapCurrent = bitmap != nullptr && bitmap->Active && !bitmap->Outdated();
  bool deleted = false;
  try {
    if (own != nullptr && HasBlobFields()) {
      // Unsaved edits in the buffer are dropped and the stored record is read over it, so that the
      // values deleted are those the file holds for this row.
      ClearModifiedBLOBFieldsInRecordBuffer(own);
      // A value too damaged to be followed to its pages stays where it is: the row goes all
      // the same, or it could never be deleted.
      if (ReadRecordByID(session, cursor.CurrentRecordID, own))
        FBlobManager->DeleteBlobsPassingDamage(session, own);
    }
    FIndexManager->DeleteRecord(cursor);
    TQorPageItemID id = cursor.CurrentRecordID;
    deleted = FRecordManager->DeleteRecord(session, id);
    FinishChange(cursor, deleted);
  } catch (...) {
    FinishChange(cursor, false);
    EndChange(cursor);
    throw;
  }
  EndChange(cursor);
  if (!deleted) return false;
  if (bitmap != nullptr && bitmap->Active) {
    bitmap->HideRecord(cursor.CurrentRecordID);
    // A bitmap that was current and has lost just this one row is still right, so it takes the new
    // state and need not be built again. With DISTINCT applied, deleting a row may bring an equal,
    // hidden one into view, so the old stamp stays and the bitmap counts as outdated.
    if (bitmapCurrent && !cursor.IsDistinctApplied())
      bitmap->TableState = FRecordManager->TableState;
  }
  if (neighbour) {
    cursor.CurrentRecordID = *neighbour;
    cursor.FirstPosition = cursor.LastPosition = false;
    if (own != nullptr) TQorTableData::GetRecordBuffer(cursor, grmCurrent);
  } else {
    // No neighbour either way, or none was looked for: the cursor goes to the start of its view.
    cursor.InternalFirst();
  }
  return true;
}

// ---- table: reads ----------------------------------------------------------------------------

bool TQorDiskTableData::BeginRead(TQorCursor& cursor) {
  if (!MultiUserMode()) return true;
  const TQorSessionID session = SessionOf(cursor);
  // False leaves nothing to undo; only after true may EndRead be called. The counters are read
  // under the shared lock, so they match the rows the read will see, and a failure there gives the
  // lock back before it goes on.
  if (!LockTable(session, ltS, TQorLockWaits::ReadTries, TQorLockWaits::ReadDelayMS)) return false;
  try {
    LoadMostUpdated(session);
  } catch (...) {
    UnlockTable(session, ltS, true);
    throw;
  }
  // Opens the session's working period on the table's cached pages; EndRead closes it before the
  // shared lock goes, because those pages are current only as long as that lock keeps writers out.
  Pages().TablePagesCacheManager().BeginWorkWithTable(session, FTableID);
  return true;
}

void TQorDiskTableData::EndRead(TQorCursor& cursor) {
  if (!MultiUserMode()) return;
  const TQorSessionID session = SessionOf(cursor);
  Pages().TablePagesCacheManager().EndWorkWithTable(session, FTableID);
  UnlockTable(session, ltS, true);
}

namespace {
// Runs a read between BeginRead and EndRead, raising `locked` when the table stays locked.
template <class T, class F>
T ReadUnder(TQorDiskTableData& table, TQorCursor& cursor, bool ok, TQorError locked, F&& read,
            void (TQorDiskTableData::*end)(TQorCursor&)) {
  // The caller has already run BeginRead and passes its answer. The guard is made after this test,
  // so EndRead follows a successful BeginRead and no other, also when the read raises.
  if (!ok) throw EQorException(locked, kTableIsLocked);
  struct TEnd {
    TQorDiskTableData& t;
    TQorCursor& c;
    void (TQorDiskTableData::*e)(TQorCursor&);
    ~TEnd() { (t.*e)(c); }
  } guard{table, cursor, end};
  return read();
}
}  // namespace

TQorGetRecordResult TQorDiskTableData::GetRecordBuffer(TQorCursor& cursor, TQorGetRecordMode mode) {
  TQorTableLock lock(*this);
  // The buffer is about to hold another record: values cached for the one it holds go, unless
  // they are changes still to be stored.
  if (cursor.CurrentRecordBuffer != nullptr)
    ClearBlobsCacheInRecordBuffer(cursor.CurrentRecordBuffer);
  if (!MultiUserMode()) return TQorTableData::GetRecordBuffer(cursor, mode);
  if (!BeginRead(cursor)) return grrError;
  struct TEnd {
    TQorDiskTableData& t;
    TQorCursor& c;
    ~TEnd() { t.EndRead(c); }
  } guard{*this, cursor};
  // Done under the read lock, with fresh counters: a temporary index may be behind what other
  // programs have committed, and the cursor may be reading by it.
  SyncTemporaryIndexes(cursor);
  return TQorTableData::GetRecordBuffer(cursor, mode);
}

bool TQorDiskTableData::Locate(TQorCursor& cursor, TQorExpression* searchExpression) {
  TQorTableLock lock(*this);
  if (!MultiUserMode()) return TQorTableData::Locate(cursor, searchExpression);
  return ReadUnder<bool>(
      *this, cursor, BeginRead(cursor), kLocateLocked,
      [&] {
        // The search may run over a temporary index, so those are brought up to date inside the
        // lock first; the key search and the record number methods below do the same.
        SyncTemporaryIndexes(cursor);
        return TQorTableData::Locate(cursor, searchExpression);
      },
      &TQorDiskTableData::EndRead);
}

bool TQorDiskTableData::FindKey(TQorCursor& cursor, TQorSearchCondition searchCondition) {
  TQorTableLock lock(*this);
  if (!MultiUserMode()) return TQorTableData::FindKey(cursor, searchCondition);
  return ReadUnder<bool>(
      *this, cursor, BeginRead(cursor), kFindKeyLocked,
      [&] {
        SyncTemporaryIndexes(cursor);
        return TQorTableData::FindKey(cursor, searchCondition);
      },
      &TQorDiskTableData::EndRead);
}

void TQorDiskTableData::SetRecNo(TQorCursor& cursor, int64_t recNo) {
  TQorTableLock lock(*this);
  if (!MultiUserMode()) return TQorTableData::SetRecNo(cursor, recNo);
  ReadUnder<int>(
      *this, cursor, BeginRead(cursor), kSetRecNoLocked,
      [&] {
        SyncTemporaryIndexes(cursor);
        TQorTableData::SetRecNo(cursor, recNo);
        // ReadUnder returns a value, so a read without one answers a 0 that nobody uses.
        return 0;
      },
      &TQorDiskTableData::EndRead);
}

int64_t TQorDiskTableData::GetRecNo(TQorCursor& cursor) {
  TQorTableLock lock(*this);
  if (!MultiUserMode()) return TQorTableData::GetRecNo(cursor);
  return ReadUnder<int64_t>(
      *this, cursor, BeginRead(cursor), kGetRecNoLocked,
      [&] {
        SyncTemporaryIndexes(cursor);
        return TQorTableData::GetRecNo(cursor);
      },
      &TQorDiskTableData::EndRead);
}

void TQorDiskTableData::InternalSetRecNo(TQorCursor& cursor, int64_t recNo) {
  TQorTableLock lock(*this);
  if (FRecordManager == nullptr) throw EQorException(err::TableNoRecordManager, kPointerIsNil);
  auto run = [&] {
    // The number is turned into a record id by the record manager alone, with no regard to the
    // cursor's index or filter, unlike SetRecNo. The id is worked on as a copy, so a failure
    // leaves the cursor where it was.
    TQorPageItemID id = cursor.CurrentRecordID;
    DiskRecords().SetRecNo(SessionOf(cursor), recNo, id);
    cursor.CurrentRecordID = id;
    return 0;
  };
  if (!MultiUserMode()) {
    run();
    return;
  }
  ReadUnder<int>(*this, cursor, BeginRead(cursor), kInternalSetRecNoLocked, run,
                 &TQorDiskTableData::EndRead);
}

int64_t TQorDiskTableData::InternalGetRecNo(TQorCursor& cursor) {
  TQorTableLock lock(*this);
  if (FRecordManager == nullptr) throw EQorException(err::TableNoRecordManager, kPointerIsNil);
  auto run = [&] {
    // Stays -1 unless the record manager fills it in.
    int64_t recNo = -1;
    DiskRecords().GetRecNo(SessionOf(cursor), cursor.CurrentRecordID, recNo);
    return recNo;
  };
  if (!MultiUserMode()) return run();
  return ReadUnder<int64_t>(*this, cursor, BeginRead(cursor), kInternalGetRecNoLocked, run,
                            &TQorDiskTableData::EndRead);
}

int64_t TQorDiskTableData::InternalGetRecordCount(TQorCursor& cursor) {
  TQorTableLock lock(*this);
  if (FRecordManager == nullptr) throw EQorException(err::TableNoRecordManager, kPointerIsNil);
  if (MultiUserMode()) {
    // This read fetches no row: it is there because BeginRead brings the counters up to date. The
    // count returned is therefore the one at that moment, and another program may change it as
    // soon as the lock is gone.
    if (!BeginRead(cursor)) throw EQorException(kRecordCountLocked, kTableIsLocked);
    EndRead(cursor);
  }
  return FRecordManager->RecordCount;
}

int64_t TQorDiskTableData::LastAutoincValue(int32_t fieldNo, TQorBaseSession* session) {
  TQorTableLock lock(*this);
  if (FFieldManager == nullptr) return 0;
  return FFieldManager->GetLastAutoinc(session, fieldNo);
}

std::vector<int64_t> TQorDiskTableData::AutoincCounters(TQorCursor& cursor) {
  TQorTableLock lock(*this);
  if (FFieldManager == nullptr) return {};
  LoadMostUpdated(SessionOf(cursor), true);
  return FFieldManager->LastAutoIncValues();
}

// Moves autoincrement counters on to the given values, as after rows were copied in with values of
// their own. The counters are loaded by force first, so that the comparison is made with those in
// the file and not with an older view.
void TQorDiskTableData::RaiseAutoincCounters(
    TQorCursor& cursor, const std::vector<std::pair<int32_t, int64_t>>& values) {
  TQorTableLock lock(*this);
  if (FFieldManager == nullptr) return;
  const TQorSessionID session = SessionOf(cursor);
  const bool inTransaction = CursorInTransaction(&cursor);
  try {
    LoadMostUpdated(session, true);
    bool moved = false;
    // The call stands before ||, so every counter is raised even after one has moved. If none
    // moves, nothing is written and no commit is made.
    for (const auto& [fieldNo, value] : values)
      moved = FFieldManager->RaiseLastAutoinc(fieldNo, value) || moved;
    if (!moved) return;
    SaveMostUpdated(session);
    ApplyChanges(session, inTransaction);
  } catch (...) {
    try {
      CancelChanges(session, inTransaction);
    } catch (...) {  // the failure that stopped the change is the one reported
    }
    throw;
  }
}

// The number of bits a bitmap needs when each page number has room for a full page of records.
// With 20 records to a page and the last record page numbered 7, that is (7 + 1) * 20 = 160. A
// closed or empty table answers 1, so the size is not zero.
int64_t TQorDiskTableData::GetBitmapSize(TQorSessionID sessionID) {
  if (FRecordManager == nullptr) return 1;
  TQorPageNo last = TQorPageNo::None;
  if (FRecordManager->RecordCount <= 0 ||
      !DiskRecords().RecordPageIndex().GetLastRecordPage(sessionID, last))
    return 1;
  return (int64_t(ToInt(last)) + 1) * DiskRecords().MaxRecordsOnPage();
}

int64_t TQorDiskTableData::GetBitmapRecNoByRecordID(const TQorPageItemID& recordID) {
  // With 20 records to a page, item 3 of page 7 has the number 7 * 20 + 3 = 143. The product is
  // taken in 64 bits, since page number times records may pass the 32-bit range.
  return int64_t(ToInt(recordID.PageNo)) * DiskRecords().MaxRecordsOnPage() + recordID.PageItemNo;
}

TQorPageItemID TQorDiskTableData::GetRecordIDByBitmapRecNo(int64_t recNo) {
  // The reverse of the method above: 143 / 20 gives page 7 and 143 % 20 gives item 3. The two must
  // use the same records-per-page figure, or bits would name other records.
  const int64_t m = DiskRecords().MaxRecordsOnPage();
  return {static_cast<TQorPageNo>(static_cast<int32_t>(recNo / m)),
          static_cast<uint16_t>(recNo % m)};
}

// ---- table: BLOBs ----------------------------------------------------------------------------

void TQorDiskTableData::ClearBlobsCacheInRecordBuffer(uint8_t* buffer) {
  TQorTableLock lock(*this);
  if (buffer == nullptr || FBlobManager == nullptr) return;
  TQorTableData::ClearBLOBFieldsInRecordBuffer(buffer);
}

void TQorDiskTableData::ClearBLOBFieldInRecordBuffer(uint8_t* recordBuffer, int32_t fieldNo) {
  TQorTableLock lock(*this);
  if (FBlobManager == nullptr || recordBuffer == nullptr) return;
  FBlobManager->ClearBlobInRecordBuffer(recordBuffer, fieldNo, false);
}

void TQorDiskTableData::ClearModifiedBLOBFieldsInRecordBuffer(uint8_t* recordBuffer) {
  TQorTableLock lock(*this);
  // Passes true for each BLOB field, so that changed values not yet stored are dropped as well,
  // while the single-field method above passes false and leaves those in place.
  if (FBlobManager == nullptr || recordBuffer == nullptr || !HasBlobFields()) return;
  const TQorFieldDefs& defs = FFieldManager->Defs();
  for (int32_t f = 0; f < defs.Count(); ++f)
    if (IsBLOBBaseFieldType(defs.GetDef(f).BaseFieldType))
      FBlobManager->ClearBlobInRecordBuffer(recordBuffer, f, true);
}

void TQorDiskTableData::WriteBLOBFieldToRecordBuffer(TQorCursor& cursor, int32_t fieldNo,
                                                     TQorStream& blobStream) {
  TQorTableLock lock(*this);
  if (FBlobManager == nullptr) throw EQorException(err::TableNoRecordManager, kPointerIsNil);
  auto* local = dynamic_cast<TQorLocalBLOBStream*>(&blobStream);
  // A stream opened for reading and left unchanged has nothing to give back; storing it would mark
  // the value as changed and write it again.
  if (local != nullptr && local->OpenMode() == bomRead && !blobStream.Modified) return;
  if (cursor.CurrentRecordBuffer == nullptr)
    throw EQorException(kUpdateNoBuffer, msg::NilPointerOccured);
  if (blobStream.GetSize() == 0) {
    FBlobManager->SetDirectBlobInfoFromRecordBuffer(cursor.CurrentRecordBuffer, fieldNo, nullptr, 0,
                                                    0, 0);
    return;
  }
  // The compressed stream is either inside a local stream or is the stream passed in. Another kind
  // of stream has no compressed form to take over and is refused.
  auto* compressed = local != nullptr
                         ? dynamic_cast<TQorCompressedBLOBStream*>(&local->TemporaryStream())
                         : dynamic_cast<TQorCompressedBLOBStream*>(&blobStream);
  if (compressed == nullptr) throw EQorException(kBlobSizeInvalid, "Invalid blob field size");
  // The compressed bytes are taken as they stand, without unpacking. The limit of INT32_MAX is on
  // this compressed size; the uncompressed one is handed on separately, together with the number
  // of blocks.
  TQorStream& data = *compressed->CompressedStream();
  const int64_t size = data.GetSize();
  if (size < 0 || size > INT32_MAX)
    throw EQorException(kBlobSizeInvalid, "Invalid blob field size");
  std::vector<uint8_t> bytes;
  if (!AppendStreamBytes(data, 0, size, bytes))
    throw EQorException(kBlobSizeInvalid, "Invalid blob field size");
  FBlobManager->SetDirectBlobInfoFromRecordBuffer(
      cursor.CurrentRecordBuffer, fieldNo, std::move(bytes),
      static_cast<int32_t>(compressed->Headers().ItemCount()), compressed->GetSize());
}

bool TQorDiskTableData::IsCurrentRecordAsStored(TQorCursor& cursor) {
  TQorTableLock lock(*this);
  // A table that stays locked answers false, as if the record had changed. No test of the mode is
  // needed: on a file held single-user, BeginRead answers true and EndRead does nothing.
  if (!BeginRead(cursor)) return false;
  struct TEnd {
    TQorDiskTableData& t;
    TQorCursor& c;
    ~TEnd() { t.EndRead(c); }
  } guard{*this, cursor};
  return CompareCurrentRecordWithStored(cursor);
}

bool TQorDiskTableData::IsEditedBlobValueStored(TQorCursor& cursor, int32_t fieldNo) {
  TQorTableLock lock(*this);
  const uint8_t* buffer = cursor.CurrentRecordBuffer;
  // A value cached with the buffer is read from there, not from the stored pages.
  if (cursor.EditRecordBuffer == nullptr || buffer == nullptr || FBlobManager == nullptr ||
      IsBitSet(fieldNo, buffer) || FBlobManager->CachedValue(buffer, fieldNo) != nullptr)
    return true;
  // Not false: a dataset refreshes when the value cannot be read, and an edit refreshed posts.
  if (!BeginRead(cursor)) throw EQorException(kLocateLocked, kTableIsLocked);
  struct TEnd {
    TQorDiskTableData& t;
    TQorCursor& c;
    ~TEnd() { t.EndRead(c); }
  } guard{*this, cursor};
  return CompareEditCopyWithStored(cursor, fieldNo);
}

// Makes a stream for one BLOB field in three layers: a temporary stream with the compressed bytes,
// a compressing stream on top, and a local stream that takes over both. It either starts empty or
// is filled with a copy of the field's value. The caller gets a bare pointer and has to delete it.
TQorStream* TQorDiskTableData::InternalCreateBlobStream(TQorCursor& cursor, bool toInsert,
                                                        int32_t fieldNo,
                                                        TQorBLOBOpenMode openMode) {
  TQorTableLock lock(*this);
  if (FBlobManager == nullptr) throw EQorException(err::TableNoRecordManager, kPointerIsNil);
  const TQorFieldDef& def = FFieldManager->FieldDefs()->GetDef(fieldNo);
  if (def.BLOBBlockSize == 0)
    throw EQorException(kBlockSizeZero, "Stream block size = 0 is not allowed");
  auto beneath = std::make_unique<TQorTemporaryStream>(FDisableTempFiles);
  TQorBLOBDescriptor descriptor;
  descriptor.BlockSize = def.BLOBBlockSize;
  descriptor.CompressionAlgorithm = uint8_t(def.BLOBCompressionAlgorithm);
  descriptor.CompressionMode = def.BLOBCompressionMode;
  TQorBLOBOpenFlags flags;
  uint8_t* buffer = cursor.CurrentRecordBuffer;
  (void)toInsert;
  // Opened for writing, without a buffer, or on a null field: the old value is of no interest, so
  // nothing is read from the file.
  if (openMode == bomWrite || buffer == nullptr || IsBitSet(fieldNo, buffer)) {
    flags.ToCreate = true;
  } else {
    const TQorDiskBLOBCache* cached = nullptr;
    try {
      // The read lock lasts for the fetching of the value only. The cached copy is used after it,
      // which the table lock at the top allows, as no other thread can clear it meanwhile.
      if (MultiUserMode() && !BeginRead(cursor)) throw EQorException(kLocateLocked, kTableIsLocked);
      struct TEnd {
        TQorDiskTableData& t;
        TQorCursor& c;
        ~TEnd() { t.EndRead(c); }
      } guard{*this, cursor};
      cached = FBlobManager->GetDirectBlobInfoFromRecordBuffer(SessionOf(cursor), buffer, fieldNo);
    } catch (...) {
      // A fetch that broke off must not leave an unchanged, partly read value in the cache for the
      // next reader.
      FBlobManager->ClearBlobInRecordBuffer(buffer, fieldNo, false);
      throw;
    }
    if (cached != nullptr) {
      if (cached->UncompressedSize < 0) {
        FBlobManager->ClearBlobInRecordBuffer(buffer, fieldNo, false);
        throw EQorException(kBlobSizeInvalid, "Invalid blob field size");
      }
      if (!cached->BlobData.empty() &&
          beneath->Write(cached->BlobData.data(), static_cast<int32_t>(cached->BlobData.size())) !=
              static_cast<int32_t>(cached->BlobData.size()))
        throw EQorException(kBlobSizeInvalid, "Invalid blob field size");
      // Back to the start after the copy, so that the compressing stream reads from the first
      // byte. The block count and uncompressed size have to go along in the descriptor, as they
      // are kept beside the bytes and not in them.
      beneath->SetPosition(0);
      descriptor.NumBlocks = cached->NumBlocks;
      descriptor.UncompressedSize = cached->UncompressedSize;
      // The stream holds its own copy; an unchanged value need not stay cached as well.
      FBlobManager->ClearBlobInRecordBuffer(buffer, fieldNo, false);
    } else {
      flags.ToCreate = true;
    }
  }
  auto compressed = std::make_unique<TQorCompressedBLOBStream>(*beneath, descriptor, flags);
  // The compressing stream refers to the one beneath it, so the local stream takes both over
  // together and neither outlives the other's need.
  return std::make_unique<TQorLocalBLOBStream>(std::move(compressed), &cursor, openMode, fieldNo,
                                               std::move(beneath))
      .release();
}

void TQorDiskTableData::GetDirectBlobData(TQorCursor& cursor, int32_t fieldNo,
                                          uint8_t* recordBuffer,
                                          TQorPartialTemporaryBLOBDescriptor& blobDescriptor,
                                          uint8_t*& pBlobData) {
  TQorTableLock lock(*this);
  // The outputs are cleared first, so a null field, a missing value or a closed table gives an
  // empty descriptor and no data.
  blobDescriptor = {};
  pBlobData = nullptr;
  if (FBlobManager == nullptr || recordBuffer == nullptr || IsBitSet(fieldNo, recordBuffer)) return;
  const TQorDiskBLOBCache* cached =
      FBlobManager->GetDirectBlobInfoFromRecordBuffer(SessionOf(cursor), recordBuffer, fieldNo);
  if (cached == nullptr) return;
  blobDescriptor.NumBlocks = cached->NumBlocks;
  blobDescriptor.UncompressedSize = cached->UncompressedSize;
  blobDescriptor.CompressedSize = static_cast<int64_t>(cached->BlobData.size());
  if (blobDescriptor.CompressedSize > 0) {
    // The caller gets a copy from the engine's memory manager and returns it through
    // FreeDirectBlobData; it stays good when the cached value is cleared. An empty value has no
    // memory, so the pointer stays null.
    pBlobData = static_cast<uint8_t*>(EngineMemoryManager().GetMem(blobDescriptor.CompressedSize));
    std::memcpy(pBlobData, cached->BlobData.data(), cached->BlobData.size());
  }
}

void TQorDiskTableData::SetDirectBlobData(TQorCursor&, int32_t fieldNo, uint8_t* recordBuffer,
                                          const TQorPartialTemporaryBLOBDescriptor& d,
                                          const uint8_t* pBlobData) {
  TQorTableLock lock(*this);
  if (FBlobManager == nullptr) throw EQorException(err::TableNoRecordManager, kPointerIsNil);
  // A size without data, or data without a positive size, counts as an empty value, so nothing is
  // read through a null pointer.
  const int64_t size = d.CompressedSize > 0 && pBlobData != nullptr ? d.CompressedSize : 0;
  FBlobManager->SetDirectBlobInfoFromRecordBuffer(recordBuffer, fieldNo, pBlobData, size,
                                                  d.NumBlocks, d.UncompressedSize);
}

void TQorDiskTableData::FreeDirectBlobData(TQorCursor&, int32_t fieldNo, uint8_t* recordBuffer,
                                           TQorPartialTemporaryBLOBDescriptor&,
                                           uint8_t*& pBlobData) {
  TQorTableLock lock(*this);
  // Frees the copy made by GetDirectBlobData and then lets go of the cached value behind it; a
  // null pointer skips the first part, and a changed value waiting to be stored stays, as false is
  // passed.
  if (pBlobData != nullptr) EngineMemoryManager().FreeAndNillMem(pBlobData);
  if (FBlobManager != nullptr && recordBuffer != nullptr)
    FBlobManager->ClearBlobInRecordBuffer(recordBuffer, fieldNo, false);
}

}  // namespace qor
