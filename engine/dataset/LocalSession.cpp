#include "engine/dataset/LocalSession.h"

#include <filesystem>
#include <mutex>
#include <system_error>

#include "engine/core/QorErrors.h"
#include "engine/dataset/LocalCursor.h"
#include "engine/dataset/Sessions.h"
#include "engine/storage/MemoryTables.h"
#include "engine/storage/TemporaryTables.h"
#include "platform/rtl/Accents.h"
#include "platform/rtl/Text.h"

namespace qor {

namespace {

TQorLocalCursorMaker& CursorMaker() {
  static TQorLocalCursorMaker maker;
  return maker;
}

// One file, however its name is spelt (a relative path, a link, a letter's case where the file
// system ignores it); two files whose names differ only in case are two databases here.
bool SameDatabaseFile(const std::string& a, const std::string& b) {
  if (a == b) return true;
  std::error_code ec;
  const bool same = std::filesystem::equivalent(a, b, ec);
  return !ec && same;
}

}  // namespace

// Connecting and disconnecting take a database object's lock while they hold the list's; a thread
// holding a database object's lock may itself connect (a filter's subquery opening a database of
// its own), and holds the session lock from before it took the object's. A disconnect that took
// the list's lock without the session lock could hold it, waiting for that object, while that
// thread waited for the list: the session lock first keeps the two apart.
TQorConnectionsLock::TQorConnectionsLock() {
  SessionLock().lock();
  DatabaseObjects().Lock();
}

TQorConnectionsLock::~TQorConnectionsLock() {
  DatabaseObjects().Unlock();
  SessionLock().unlock();
}

void StartEngineDatabases() {
  static const bool started = [] {
    // "MEMORY" first, then "TEMP"; index builds read their tables through local cursors.
    MemoryDatabase().LocalCursorFactory = &CursorMaker();
    TemporaryDatabase().LocalCursorFactory = &CursorMaker();
    return true;
  }();
  (void)started;
}

std::string PasswordToAnsi(std::string_view utf8) {
  std::string out;
  // A letter typed or pasted decomposed ("c" U+0327) is the code page's one letter ("\xE7"), as
  // everywhere text enters the engine: the same password however the keyboard spelled it.
  for (char32_t cp : rtl::Utf8Decode(rtl::ComposeAccents(utf8))) {
    const int byte = rtl::UnicodeToCp1252(cp);
    if (byte < 0) throw EQorException(err::PasswordNotAnsi, msg::PasswordNotAnsi);
    out.push_back(static_cast<char>(byte));
  }
  return out;
}

TQorLocalSession::~TQorLocalSession() {
  try {
    SetConnected(false);
  } catch (...) {  // a destructor reports nothing; the object stays for the shut-down
  }
}

void TQorLocalSession::SetConnected(bool value) {
  if (value == GetConnected()) return;
  if (value)
    Connect();
  else
    Disconnect();
}

TQorDiskDatabaseAccess* TQorLocalSession::DiskDatabaseData() const {
  return dynamic_cast<TQorDiskDatabaseAccess*>(FDatabaseData);
}

bool TQorLocalSession::GetSuppressDBHeaderErrors() {
  TQorDiskDatabaseAccess* disk = DiskDatabaseData();
  return disk != nullptr && disk->GetSuppressDBHeaderErrors();
}

void TQorLocalSession::SetSuppressDBHeaderErrors(bool value) {
  if (TQorDiskDatabaseAccess* disk = DiskDatabaseData()) disk->SetSuppressDBHeaderErrors(value);
}

TQorDatabaseData* TQorLocalSession::FindDatabaseObject() {
  StartEngineDatabases();
  TQorDatabaseObjects& objects = DatabaseObjects();
  const bool memory = DatabaseName == "MEMORY";
  const bool temp = !memory && DatabaseName == "TEMP";
  for (int32_t i = 0; i < objects.Count(); ++i) {
    TQorDatabaseData* object = objects.At(i);
    if (memory || temp) {
      if (rtl::AnsiSameText(object->DatabaseName, DatabaseName)) return object;
      continue;
    }
    if (dynamic_cast<TQorDiskDatabaseAccess*>(object) == nullptr) continue;
    // Session names match as the session list matches them (ASCII letters in either case), so
    // that two sessions it tells apart are two users of the file.
    if (SameDatabaseFile(object->DatabaseName, DatabaseFileName) &&
        rtl::SameText(object->SessionName, SessionName))
      return object;
  }
  return nullptr;
}

TQorDiskDatabaseAccess* TQorLocalSession::CreateDiskObject() {
  TQorDiskDatabaseMaker maker = DiskDatabaseMaker();
  if (maker == nullptr) throw EQorException(err::DiskEngineMissing, msg::DiskEngineMissing);
  std::unique_ptr<TQorDiskDatabaseAccess> made = maker();
  if (made == nullptr) throw EQorException(err::DiskEngineMissing, msg::DiskEngineMissing);
  made->DatabaseName = DatabaseFileName;
  made->ReadOnly = ReadOnly;
  made->MaxSessionCount = MaxSessionCount;
  made->Password = Password;
  made->PageSize = PageSize;
  made->PageCountInExtent = PageCountInExtent;
  made->SessionName = SessionName;
  if (made->LocalCursorFactory == nullptr) made->LocalCursorFactory = &CursorMaker();
  DatabaseObjects().Add(made.get());
  return made.release();
}

TQorDatabaseData* TQorLocalSession::FindOrCreateDatabaseObject() {
  TQorConnectionsLock lock;
  if (TQorDatabaseData* found = FindDatabaseObject()) return found;
  return CreateDiskObject();
}

void TQorLocalSession::Connect() {
  TQorConnectionsLock lock;
  FDatabaseData = FindOrCreateDatabaseObject();
  FDatabaseData->ConnectSession(this);
  ReadOnly = FDatabaseData->ReadOnly;
  TQorDiskDatabaseAccess* disk = DiskDatabaseData();
  if (disk == nullptr) return;
  if (disk->Encrypted() && !disk->Password.Password.empty() &&
      disk->Password.Password != Password.Password)
    throw EQorException(err::DatabasePasswordInvalid, msg::DatabasePasswordInvalid);
  Password = disk->Password;
  PageSize = disk->PageSize;
  PageCountInExtent = disk->PageCountInExtent;
  MaxSessionCount = disk->MaxSessionCount;
}

void TQorLocalSession::Disconnect() {
  TQorConnectionsLock lock;
  TQorDatabaseData* object = FDatabaseData;
  FDatabaseData = nullptr;
  const bool disk = dynamic_cast<TQorDiskDatabaseAccess*>(object) != nullptr;
  // The object lets the session go even when it reports a failure (a file that stopped
  // answering): a disk object left without sessions goes either way, or it would keep the
  // file open and serve the next connection from a dead handle.
  try {
    object->DisconnectSession(this);
  } catch (...) {
    if (disk) object->FreeIfNoSessionsConnected();
    SessionID = TQorSessionID::None;
    throw;
  }
  if (disk) object->FreeIfNoSessionsConnected();
  SessionID = TQorSessionID::None;
}

void TQorLocalSession::CreateDatabase() {
  TQorConnectionsLock lock;
  if (FindDatabaseObject() != nullptr)
    throw EQorException(err::DatabaseAlreadyOpen, msg::DatabaseAlreadyOpen);
  TQorDiskDatabaseAccess* disk = CreateDiskObject();
  FDatabaseData = disk;
  try {
    disk->CreateDatabase();
  } catch (...) {
    FDatabaseData = nullptr;
    disk->FreeIfNoSessionsConnected();
    throw;
  }
  FDatabaseData = nullptr;
  disk->FreeIfNoSessionsConnected();
}

TQorDatabaseData* TQorLocalSession::RequireConnected() const {
  if (FDatabaseData == nullptr)
    throw EQorException(err::SessionNotConnected, msg::SessionNotConnected);
  return FDatabaseData;
}

void TQorLocalSession::GetTablesList(std::vector<std::string>& list) {
  RequireConnected()->GetTablesList(list);
}

bool TQorLocalSession::TableExists(const std::string& tableName) {
  return RequireConnected()->TableExists(tableName);
}

void TQorLocalSession::Commit(bool doFlushBuffers) {
  if (!InTransaction) throw EQorException(err::NotInTransaction, msg::NotInTransaction);
  RequireConnected()->Commit(SessionID, doFlushBuffers);
  InTransaction = false;
}

void TQorLocalSession::Rollback() {
  if (!InTransaction) throw EQorException(err::NotInTransaction, msg::NotInTransaction);
  RequireConnected()->Rollback(SessionID);
  InTransaction = false;
}

void TQorLocalSession::FlushBuffers() {
  RequireConnected()->FlushBuffers();
}

void TQorLocalSession::TruncateDatabase() {
  if (TQorDiskDatabaseAccess* disk = DiskDatabaseData()) disk->TruncateDatabase();
}

int32_t TQorLocalSession::GetDBFileConnectionsCount() {
  TQorDiskDatabaseAccess* disk = DiskDatabaseData();
  return disk == nullptr ? 0 : disk->GetDBFileConnectionsCount();
}

bool TQorLocalSession::HoldsFileAlone() {
  TQorDiskDatabaseAccess* disk = DiskDatabaseData();
  return disk != nullptr && disk->HeldBySoleSession();
}

}  // namespace qor
