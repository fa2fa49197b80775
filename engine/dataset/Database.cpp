#include "engine/dataset/Database.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "engine/core/QorErrors.h"
#include "engine/dataset/DataSet.h"
#include "engine/dataset/TableTransfer.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Prompter.h"
#include "platform/rtl/Text.h"

namespace qor {

namespace {

std::mutex gDialogLock;
TQorPasswordDialog gPasswordDialog;

constexpr const char* kOpenDatabase = "Cannot perform this operation on an open database";
constexpr const char* kClosedDatabase = "Cannot perform this operation on a closed database";
constexpr const char* kRepairQuestion =
    "Database file was not correctly closed last time. Do you want to repair it?";
constexpr const char* kConversionNotice =
    "Database file you are opening is of old format. It will be converted to the current Qor "
    "Database format now. It is recommended to make a backup of the database before continuing.";
// Files of a format before this one are converted rather than repaired.
constexpr double kFirstCurrentFormat = 2.99;

// The format version of the file an engine session opened; 0 when unknown (not a file).
double FormatVersionOf(TQorLocalSession& session) {
  TQorDiskDatabaseAccess* disk = session.DiskDatabaseData();
  return disk == nullptr ? 0 : disk->FormatVersion;
}

}  // namespace

void SetPasswordDialog(TQorPasswordDialog dialog) {
  std::lock_guard<std::mutex> lock(gDialogLock);
  gPasswordDialog = std::move(dialog);
}

std::string JournalFileName(const std::string& databaseFileName) {
  return databaseFileName + "-journal";
}

std::string TQorDatabase::CurrentVersion() {
  // A settings record of its own: the process-wide one is never touched.
  rtl::TFormatSettings settings;
  settings.DecimalSeparator = '.';
  return rtl::Format("%.2f", {7.8}, settings) + " ";
}

TQorDatabase::TQorDatabase(db::TComponent* owner) : db::TComponent(owner) {
  TQorSession* session = dynamic_cast<TQorSession*>(owner);
  if (session == nullptr) session = &DefaultSession();
  FSession = session;
  FSessionName = session->SessionName();
  session->AddDatabase(this);
}

TQorDatabase::~TQorDatabase() {
  FDestroying = true;
  Destroying();
  NotifyRemoval();
  try {
    Close();
  } catch (...) {  // a destructor reports nothing
  }
  if (FSession != nullptr) FSession->RemoveDatabase(this);
}

void TQorDatabase::BindToSession(TQorSession* session) {
  if (session == FSession) return;
  if (FSession != nullptr) FSession->RemoveDatabase(this);
  FSession = session;
  if (session != nullptr) {
    FSessionName = session->SessionName();
    session->AddDatabase(this);
  }
}

void TQorDatabase::SetConnected(bool value) {
  if (HasState(db::csLoading)) {
    FStreamedConnected = value;
    return;
  }
  if (value)
    Open();
  else
    Close();
}

void TQorDatabase::Loaded() {
  db::TComponent::Loaded();
  if (FStreamedConnected)
    Open();
  else if (TQorSession* s = SessionList().FindSession(FSessionName))
    BindToSession(s);
}

void TQorDatabase::Notification(db::TComponent* component, db::TOperation operation) {
  db::TComponent::Notification(component, operation);
  if (operation == db::TOperation::opRemove && component == FSession && FSession != nullptr &&
      !FSession->IsDefault()) {
    Close();
    FSession = nullptr;
    SetSessionName("");
  }
}

void TQorDatabase::SetDatabaseName(std::string_view value) {
  if (value == FDatabaseName) return;
  if (!HasState(db::csLoading)) {
    if (Connected()) db::DatabaseError(kOpenDatabase, this);
    ValidateName(std::string(value));
  }
  FDatabaseName = std::string(value);
}

void TQorDatabase::SetDatabaseFileName(std::string_view value) {
  if (value == FDatabaseFileName) return;
  if (!HasState(db::csLoading)) SetConnected(false);
  FDatabaseFileName = std::string(value);
}

void TQorDatabase::SetSessionName(std::string_view value) {
  if (value == FSessionName && FSession != nullptr) return;
  if (HasState(db::csLoading)) {
    FSessionName = std::string(value);
    return;
  }
  if (Connected()) db::DatabaseError(kOpenDatabase, this);
  FSessionName = std::string(value);
  if (FDestroying) return;
  TQorSession* target = SessionList().FindSession(FSessionName);
  if (target == nullptr || target == FSession) return;
  BindToSession(target);
  FSessionName = std::string(value);
  try {
    ValidateName(FDatabaseName);
  } catch (...) {
    FDatabaseName.clear();
    throw;
  }
}

void TQorDatabase::SetKeepConnection(bool value) {
  if (value == FKeepConnection) return;
  FKeepConnection = value;
  if (!value && RefCount == 0) Close();
}

bool TQorDatabase::Exists() const {
  std::error_code ec;
  return !FDatabaseFileName.empty() && std::filesystem::exists(FDatabaseFileName, ec);
}

void TQorDatabase::ValidateName(const std::string& name) {
  if (name.empty() || FSession == nullptr) return;
  TQorSessionLock lock(*FSession);
  TQorDatabase* other = FSession->FindDatabase(name);
  if (other == nullptr || other == this || (other->HandleShared && HandleShared)) return;
  if (other->Temporary && other->RefCount == 0) {
    if (db::TComponent* owner = other->Owner())
      owner->RemoveComponent(other).reset();
    else
      delete other;
    return;
  }
  db::DatabaseErrorFmt("Duplicate database name '%s'", name, this);
}

void TQorDatabase::CheckDatabaseName() {
  if (FDatabaseName.empty() && !Temporary) db::DatabaseError("Database name missing", this);
}

void TQorDatabase::CheckSessionName(bool required) {
  TQorSession* session = required ? SessionList().GetSessionByName(FSessionName)
                                  : SessionList().FindSession(FSessionName);
  if (session != nullptr) {
    BindToSession(session);
    session->Open();
  }
}

void TQorDatabase::CheckActive() {
  if (!Connected()) db::DatabaseError(kClosedDatabase, this);
}

void TQorDatabase::CheckInactive() {
  if (Connected()) db::DatabaseError(kOpenDatabase, this);
}

std::unique_ptr<TQorLocalSession> TQorDatabase::MakeLocalSession() {
  auto session = std::make_unique<TQorLocalSession>();
  session->DatabaseName = FDatabaseName;
  session->DatabaseFileName = FDatabaseFileName;
  session->Password.Password = PasswordToAnsi(Password);
  session->Password.CryptoAlgorithm = CryptoAlgorithm;
  session->PageSize = PageSize;
  session->PageCountInExtent = PageCountInExtent;
  session->MaxSessionCount = MaxConnections;
  session->ReadOnly = ReadOnly;
  session->Exclusive = Exclusive;
  session->MultiUser = MultiUser;
  if (FSession != nullptr) session->SessionComponentManager = FSession->Handle();
  if (MultiUser && FSession != nullptr) session->SessionName = FSession->SessionName();
  return session;
}

void TQorDatabase::FreeHandle() {
  std::unique_ptr<TQorLocalSession> owned(FAcquiredHandle ? nullptr : FHandle);
  FHandle = nullptr;
  FAcquiredHandle = false;
  if (owned != nullptr) owned->SetConnected(false);
}

bool TQorDatabase::AskPassword() {
  if (OnPassword) {
    bool doContinue = false;
    OnPassword(*this, doContinue);
    return doContinue;
  }
  if (SilentMode) return false;
  TQorPasswordDialog dialog;
  {
    std::lock_guard<std::mutex> lock(gDialogLock);
    dialog = gPasswordDialog;
  }
  return dialog && dialog(*this);
}

bool TQorDatabase::AskRepair() {
  if (OnNeedRepair) {
    bool doRepair = false;
    OnNeedRepair(*this, doRepair);
    return doRepair;
  }
  return rtl::GetPrompter().PerguntarSimNao(kRepairQuestion);
}

bool TQorDatabase::AskConversion() {
  rtl::GetPrompter().MostrarMensagem(kConversionNotice);
  return true;
}

void TQorDatabase::SetHandle(TQorLocalSession* value) {
  if (value == FHandle) return;
  Close();
  if (value == nullptr) return;
  CheckDatabaseName();
  CheckSessionName(true);
  if (value->SessionComponentManager != FSession->Handle())
    db::DatabaseError("Database handle owned by a different session", this);
  FHandle = value;
  FAcquiredHandle = true;
  FSession->NotifyDatabase(TQorDatabaseEvent::dbOpen, this);
}

void TQorDatabase::Open() {
  if (FHandle != nullptr) return;
  CheckDatabaseName();
  CheckSessionName(true);
  TQorSessionLock lock(*FSession);
  if (HandleShared) {
    for (int i = 0; i < FSession->DatabaseCount(); ++i) {
      TQorDatabase* other = FSession->GetDatabase(i);
      if (other != this && other->HandleShared && other->FHandle != nullptr &&
          rtl::CompareText(other->FDatabaseName, FDatabaseName) == 0) {
        FHandle = other->FHandle;
        FAcquiredHandle = true;
        return;
      }
    }
  }
  if (!Temporary && !Exists())
    db::DatabaseErrorFmt("Database file '%s' does not exist", FDatabaseFileName, this);
  for (;;) {
    std::unique_ptr<TQorLocalSession> session = MakeLocalSession();
    try {
      session->SetConnected(true);
      if (session->RepairNeeded && !SilentMode && !DesignTimeComponents && !FRepairing) {
        const double version = FormatVersionOf(*session);
        const bool oldFormat = version > 0 && version < kFirstCurrentFormat;
        if (oldFormat ? AskConversion() : AskRepair()) {
          // Rebuilt into a new file that replaces this one; then opened again.
          session->SetConnected(false);
          session.reset();
          try {
            RepairWhileOpening();
          } catch (const std::exception&) {
            throw EQorException(err::RepairWhileOpeningFailed, msg::RepairWhileOpeningFailed);
          }
          continue;
        }
      }
    } catch (const EQorException& e) {
      if (session != nullptr) session->SetConnected(false);
      if (e.NativeError() == 30445 && AskPassword()) continue;
      throw;
    } catch (...) {
      if (session != nullptr) session->SetConnected(false);
      throw;
    }
    FHandle = session.release();
    FAcquiredHandle = false;
    break;
  }
  if (!DesignTimeComponents) ReadOnly = FHandle->ReadOnly;
  CryptoAlgorithm = FHandle->Password.CryptoAlgorithm;
  if (FHandle->PageSize > 0) PageSize = FHandle->PageSize;
  if (FHandle->PageCountInExtent > 0) PageCountInExtent = FHandle->PageCountInExtent;
  if (FHandle->MaxSessionCount > 0) MaxConnections = FHandle->MaxSessionCount;
  FSession->NotifyDatabase(TQorDatabaseEvent::dbOpen, this);
  // A restructure cut short by a crash is put right by the first program to open the file
  // again: with nobody else on it, no restructure can be running. A single-user holder counts
  // every session byte as taken (they are all its own), so there it is alone when no other
  // component of this process shares its hold on the file.
  if (!ReadOnly && !Temporary && !FDatabaseFileName.empty()) {
    try {
      const bool alone =
          FHandle->MultiUser ? GetDBFileConnectionsCount() <= 1 : FHandle->HoldsFileAlone();
      if (alone) RecoverRestructures(*this);
    } catch (...) {
    }
  }
}

void TQorDatabase::Close() {
  if (FHandle == nullptr || FClosing) return;
  FClosing = true;
  try {
    if (FSession != nullptr) FSession->NotifyDatabase(TQorDatabaseEvent::dbClose, this);
    CloseDataSets();
    if (!FAcquiredHandle) CloseAdopters();
  } catch (...) {
    FClosing = false;
    throw;
  }
  FClosing = false;
  FreeHandle();
  RefCount = 0;
}

void TQorDatabase::CloseRegardless() {
  FClosingRegardless = true;
  try {
    Close();
  } catch (...) {
    FClosingRegardless = false;
    throw;
  }
  FClosingRegardless = false;
}

void TQorDatabase::CloseAdopters() {
  if (FSession == nullptr) return;
  // A handle is adopted within its own session only (shared by name, or set and checked
  // against the session).
  std::vector<TQorDatabase*> adopters;
  {
    std::lock_guard<std::recursive_mutex> lock(SessionLock());
    for (int i = 0; i < FSession->DatabaseCount(); ++i) {
      TQorDatabase* other = FSession->GetDatabase(i);
      if (other != this && other->FAcquiredHandle && other->FHandle == FHandle)
        adopters.push_back(other);
    }
  }
  for (TQorDatabase* adopter : adopters) adopter->Close();
}

void TQorDatabase::AddDataSet(TQorDataSet* dataSet) {
  if (std::find(FDataSets.begin(), FDataSets.end(), dataSet) == FDataSets.end())
    FDataSets.push_back(dataSet);
}

void TQorDatabase::RemoveDataSet(TQorDataSet* dataSet) {
  FDataSets.erase(std::remove(FDataSets.begin(), FDataSets.end(), dataSet), FDataSets.end());
}

void TQorDatabase::CloseDataSets() {
  // A dataset that still holds the database after its Disconnect (a reason other than an open
  // cursor) is taken off the list all the same, so that every pass ends. A database (or its
  // session) that is going away does not take a refusal: a dataset whose BeforeClose raised is
  // closed again without asking, or it would be left pointing at a freed database and engine
  // session.
  auto disconnect = [this](TQorDataSet* dataSet) {
    if (!FDestroying && !FClosingRegardless) {
      dataSet->Disconnect();
    } else {
      try {
        dataSet->Disconnect();
      } catch (...) {
        db::TDataSetNotifyEvent beforeClose = std::move(dataSet->BeforeClose);
        dataSet->BeforeClose = nullptr;
        try {
          dataSet->Disconnect();
        } catch (...) {
          dataSet->BeforeClose = std::move(beforeClose);
          throw;
        }
        dataSet->BeforeClose = std::move(beforeClose);
      }
    }
    RemoveDataSet(dataSet);
  };
  for (;;) {
    auto query = std::find_if(FDataSets.begin(), FDataSets.end(),
                              [](TQorDataSet* d) { return d->IsQuery(); });
    if (query == FDataSets.end()) break;
    disconnect(*query);
  }
  while (!FDataSets.empty()) disconnect(FDataSets.back());
}

void TQorDatabase::CreateDatabase() {
  CheckDatabaseName();
  CheckSessionName(true);
  CheckInactive();
  TQorSessionLock lock(*FSession);
  std::unique_ptr<TQorLocalSession> session = MakeLocalSession();
  session->CreateDatabase();
}

void TQorDatabase::DeleteDatabase() {
  CheckDatabaseName();
  CheckSessionName(true);
  CheckInactive();
  // The files layer refuses a file that a handle has open, as the platform the files come from
  // does: a database in use elsewhere is not deleted under its users, nor is its journal.
  files::IFileSystem& fs = MaintenanceFileSystem();
  if (fs.Exists(FDatabaseFileName) && !fs.Delete(FDatabaseFileName))
    db::DatabaseErrorFmt("Cannot delete database file '%s'", FDatabaseFileName, this);
  const std::string journal = JournalFileName(FDatabaseFileName);
  if (fs.Exists(journal)) fs.Delete(journal);
}

void TQorDatabase::RenameDatabase(const std::string& newDatabaseFileName) {
  CheckDatabaseName();
  CheckSessionName(true);
  CheckInactive();
  // A file of that name stays: a rename onto it would replace it (another database, say) here,
  // where the platform the files come from refuses it. A second name made for the file fails
  // when the name is taken; the old name then goes.
  //
  // The journal of a commit cut short goes with the file, which is rolled back from it on the
  // next open; one left under the new name by a file gone before is no journal of this one. The
  // journal is given its new name before the file loses its old one, so that a stop part way
  // leaves the file with its journal under one of its names at least.
  const std::string journal = JournalFileName(FDatabaseFileName);
  const std::string newJournal = JournalFileName(newDatabaseFileName);
  // False when the journal could not be given the new name (the rename is then given up).
  auto moveJournal = [&] {
    std::error_code jc;
    std::filesystem::remove(newJournal, jc);
    if (!std::filesystem::exists(journal, jc)) return !jc;
    std::filesystem::create_hard_link(journal, newJournal, jc);
    if (jc) std::filesystem::copy_file(journal, newJournal, jc);
    return !jc;
  };
  std::error_code ec;
  std::filesystem::create_hard_link(FDatabaseFileName, newDatabaseFileName, ec);
  if (!ec) {
    // The old name goes through the files layer, which refuses it while another component or
    // program has the file open: the rename is then given up, as it is on that platform.
    if (!moveJournal() || !MaintenanceFileSystem().Delete(FDatabaseFileName)) {
      std::filesystem::remove(newDatabaseFileName, ec);
      std::filesystem::remove(newJournal, ec);
      return;
    }
    std::filesystem::remove(journal, ec);
    FDatabaseFileName = newDatabaseFileName;
    return;
  }
  // A file system without second names: the same, with the check just before.
  if (ec == std::errc::file_exists || std::filesystem::exists(newDatabaseFileName, ec) || ec)
    return;
  if (!moveJournal()) return;
  std::filesystem::rename(FDatabaseFileName, newDatabaseFileName, ec);
  if (ec) {
    std::filesystem::remove(newJournal, ec);
    return;
  }
  std::filesystem::remove(journal, ec);
  FDatabaseFileName = newDatabaseFileName;
}

void TQorDatabase::TruncateDatabase() {
  CheckDatabaseName();
  CheckSessionName(true);
  CheckInactive();
  Open();
  try {
    FHandle->TruncateDatabase();
  } catch (...) {
    Close();
    throw;
  }
  Close();
}

int32_t TQorDatabase::GetDBFileConnectionsCount() {
  CheckActive();
  return FHandle->GetDBFileConnectionsCount();
}

void TQorDatabase::FlushBuffers() {
  CheckActive();
  FHandle->FlushBuffers();
}

void TQorDatabase::GetTablesList(std::vector<std::string>& list) {
  try {
    const bool wasOpen = Connected();
    if (!wasOpen) Open();
    try {
      FHandle->GetTablesList(list);
    } catch (...) {
      if (!wasOpen) Close();
      throw;
    }
    if (!wasOpen) Close();
  } catch (...) {  // the list stays as far as it was filled
  }
}

bool TQorDatabase::TableExists(const std::string& tableName) {
  if (!Connected()) Open();
  return FHandle->TableExists(tableName);
}

void TQorDatabase::StartTransaction() {
  CheckActive();
  if (FHandle->InTransaction) db::DatabaseError("Database is already within a transaction");
  FHandle->StartTransaction();
}

void TQorDatabase::Commit(bool doFlushBuffers) {
  CheckActive();
  FHandle->Commit(doFlushBuffers);
}

void TQorDatabase::Rollback() {
  CheckActive();
  FHandle->Rollback();
}

}  // namespace qor
