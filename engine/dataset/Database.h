// The database component: names, opens and maintains one database (a file, or "MEMORY" or
// "TEMP") within a session. Opening makes one local session, its Handle, and connects it; the
// cursors of its datasets work through that handle. Questions (repair, password) go through
// the events, else the runtime's prompter and the password dialog seam; SilentMode asks
// nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/Cipher.h"
#include "engine/dataset/LocalSession.h"
#include "engine/dataset/Sessions.h"
#include "platform/dataset/Component.h"
#include "platform/files/FileSeam.h"

namespace qor {

class TQorDatabase;
class TQorDataSet;

// Asks the user for a database's password (the password dialog); true when confirmed, the
// typed text then stored in the component's Password. Null: no dialog, the answer is false.
using TQorPasswordDialog = std::function<bool(TQorDatabase& database)>;
void SetPasswordDialog(TQorPasswordDialog dialog);

// Around a maintenance operation (before, after) and its progress (Continue starts true; false
// cancels the operation at this report).
using TQorDatabaseNotifyEvent = std::function<void(TQorDatabase& sender)>;
using TQorDatabaseProgressEvent =
    std::function<void(TQorDatabase& sender, int percentDone, bool& doContinue)>;

// What a rebuild hands the copy of one table: the source (open, exclusive) and the new file's
// component (open), the new file's name and password, the log, the continue flag, whether
// errors only go to the log, and the progress range with its report.
struct TQorRebuildTableCopy {
  TQorDatabase& Source;
  TQorDatabase& Destination;
  const std::string& TableName;
  const std::string& DestinationFileName;
  const std::string& DestinationPassword;
  std::string& Log;
  bool& Continue;
  bool IgnoreErrors;
  int MinProgress;
  int MaxProgress;
  std::function<void(int percentDone, bool& doContinue)> Progress;
};
// Copies one table for a rebuild: its structure, indexes, rows and BLOBs. Null restores the
// default, RebuildCopyByTable.
using TQorRebuildCopier = std::function<void(TQorRebuildTableCopy& copy)>;
void SetRebuildCopier(TQorRebuildCopier copier);
// The default: the table component's CopyTable into the new file (opened and closed first, its
// copy progress going to the rebuild's). A disk table goes in its stored form, page by page,
// its indexes built afterwards in one sorted pass each.
void RebuildCopyByTable(TQorRebuildTableCopy& copy);
// The table made in the new file with the source's fields, indexes and constraints, its rows
// copied the same way, or, where that does not apply, through local cursors in transactions of
// 65,536 rows of the new file.
void RebuildCopyByCursors(TQorRebuildTableCopy& copy);

// The file system and the free-space probe of the maintenance operations (null: the system's
// own); tests put faults and small drives here. Not to be changed while an operation runs.
void SetMaintenanceFileSystem(files::IFileSystem* fileSystem);
// The file system of the maintenance operations (the system's own when none is set).
files::IFileSystem& MaintenanceFileSystem();
using TQorFreeSpaceProbe = std::function<bool(const std::string& path, uint64_t& bytes)>;
void SetFreeSpaceProbe(TQorFreeSpaceProbe probe);

class TQorDatabase : public db::TComponent {
 public:
  // The session is the owner when that is a session, else the default session.
  explicit TQorDatabase(db::TComponent* owner = nullptr);
  ~TQorDatabase() override;

  bool Connected() const { return FHandle != nullptr; }
  void SetConnected(bool value);
  // "7.80 ", whatever the process's decimal separator.
  static std::string CurrentVersion();

  const std::string& DatabaseName() const { return FDatabaseName; }
  void SetDatabaseName(std::string_view value);
  const std::string& DatabaseFileName() const { return FDatabaseFileName; }
  void SetDatabaseFileName(std::string_view value);
  const std::string& SessionName() const { return FSessionName; }
  void SetSessionName(std::string_view value);
  bool KeepConnection() const { return FKeepConnection; }
  void SetKeepConnection(bool value);

  bool Exclusive = false;
  std::string Password;  // UTF-8; given to the engine as Windows-1252
  bool ReadOnly = false;
  bool HandleShared = false;
  int32_t MaxConnections = 500;
  bool MultiUser = false;
  bool SilentMode = false;
  bool DisableTempFiles = false;
  int32_t PageSize = 4096;
  int32_t PageCountInExtent = 8;
  TQorCryptoAlgorithm CryptoAlgorithm = TQorCryptoAlgorithm::craRijndael_128;
  bool Temporary = false;
  int32_t RefCount = 0;

  // Continue starts false; true retries with the Password the handler set.
  std::function<void(TQorDatabase&, bool& doContinue)> OnPassword;
  // DoRepair starts false.
  std::function<void(TQorDatabase&, bool& doRepair)> OnNeedRepair;

  TQorLocalSession* Handle() const { return FHandle; }
  // Closes an open database, then, with a value, adopts that engine session (Close leaves it to
  // its owner) and tells the session that the database opened. A handle made for another
  // session is refused.
  void SetHandle(TQorLocalSession* value);
  TQorSession* Session() const { return FSession; }
  bool InTransaction() const { return FHandle != nullptr && FHandle->InTransaction; }
  bool Exists() const;

  void Open();
  // A component that opened its handle closes the components that adopted it first: the
  // engine session goes with it.
  void Close();
  void CreateDatabase();
  // Deletes the file and its journal; raises when the file is still there (another component
  // or program has it open).
  void DeleteDatabase();
  void RenameDatabase(const std::string& newDatabaseFileName);
  void TruncateDatabase();
  int32_t GetDBFileConnectionsCount();
  void FlushBuffers();
  // Connects when closed and disconnects again; every error is swallowed.
  void GetTablesList(std::vector<std::string>& list);
  // Connects when closed (and stays connected).
  bool TableExists(const std::string& tableName);
  void StartTransaction();
  void Commit(bool doFlushBuffers = true);
  void Rollback();
  // Disconnects every dataset bound to the database: the queries first, then the others from
  // the last to the first. Each leaves the list as it lets the database go.
  void CloseDataSets();

  // ---- Maintenance (DatabaseRebuild.cpp) ----
  // Each rebuilds the database table by table into a new file, never changing the file in
  // place: the new file is written as its target's name + ".tmp", synced with its folder and
  // moved over the target by one rename while the source is still held open exclusively, so a
  // crash at any point leaves the old database or the new one under the name. A left-over
  // ".tmp" is only ever overwritten. The component must be closed.
  //
  // Into newDatabaseFileName with the current settings; a failure deletes what was written and
  // passes on, a cancel or a logged problem raises 30456 with the log.
  bool CompactDatabase(const std::string& newDatabaseFileName);
  // The same in place.
  bool CompactDatabase();
  // Copies what can be read, each table repaired first; the answer is the log ("Unknown
  // error" when it failed without one). In place.
  std::string RepairDatabase();
  bool RepairDatabase(const std::string& newDatabaseFileName, std::string& log);
  // In place, with new settings (20274 for a maximum of connections below 1); on success
  // Password and CryptoAlgorithm take the new values.
  bool ChangeDatabaseSettings(std::string& log, bool ignoreErrors, const std::string& newPassword,
                              TQorCryptoAlgorithm newCryptoAlgorithm, int32_t newPageSize,
                              int32_t newPageCountInExtent, int32_t newMaxConnections);
  std::string ChangePassword(const std::string& newPassword);
  std::string ChangePassword(const std::string& newPassword, TQorCryptoAlgorithm newCipher);
  // Writes the stub (any file) followed by the whole database file as exeDbFileName (through
  // a ".tmp" and a rename). An open database is flushed first; the database file itself or the
  // stub as the target is refused with 41211.
  void MakeExecutableDatabase(const std::string& exeStubFileName, const std::string& exeDbFileName);

  TQorDatabaseNotifyEvent BeforeRepair, AfterRepair, BeforeCompact, AfterCompact,
      BeforeChangePassword, AfterChangePassword, BeforeChangeDatabaseSettings,
      AfterChangeDatabaseSettings;
  TQorDatabaseProgressEvent OnRepairProgress, OnCompactProgress, OnChangePasswordProgress,
      OnChangeDatabaseSettingsProgress;

  // The datasets that hold the database open (not owned): a dataset joins when it attaches the
  // database and leaves when it releases it.
  int DataSetCount() const { return static_cast<int>(FDataSets.size()); }
  TQorDataSet* DataSets(int index) const { return FDataSets.at(static_cast<size_t>(index)); }
  void AddDataSet(TQorDataSet* dataSet);
  void RemoveDataSet(TQorDataSet* dataSet);
  // True while Close runs: a dataset let go meanwhile does not close or free the database again.
  bool Closing() const { return FClosing; }
  // Moves the component to the session its SessionName names (activating it), when that
  // session exists; a component made before its session stays with the default one until then.
  void BindToNamedSession() { CheckSessionName(false); }

  void Loaded() override;

 protected:
  void Notification(db::TComponent* component, db::TOperation operation) override;

 private:
  friend class TQorSession;
  void CheckDatabaseName();
  void CheckSessionName(bool required);
  void CheckActive();
  void CheckInactive();
  void ValidateName(const std::string& name);
  void BindToSession(TQorSession* session);
  std::unique_ptr<TQorLocalSession> MakeLocalSession();
  void FreeHandle();
  // Closes the session's other components that adopted this one's handle (shared or set).
  void CloseAdopters();
  // Close for a session that is being freed: a dataset that refuses to close is closed without
  // asking.
  void CloseRegardless();
  bool AskPassword();
  bool AskRepair();
  // The old-format notice: the answer is always yes.
  bool AskConversion();
  // The repair an open asks for, between closing the unrepaired session and opening again.
  void RepairWhileOpening();

  struct TRebuildSettings;
  enum class TMaintenance : uint8_t { Repair, Compact, ChangePassword, ChangeSettings };
  // The rebuild of every maintenance operation: into target (through target + ".tmp"),
  // replacing it on success. False: cancelled, or problems logged without ignoreErrors; the
  // target is then untouched.
  bool Rebuild(const std::string& target, std::string& log, TMaintenance operation,
               const TRebuildSettings& settings);
  // Opens without questions when `silent`, SilentMode as it was afterwards, also on failure.
  void OpenWithSilence(bool silent);
  // Opens and closes the file (silently: no repair question) and gives its settings.
  TRebuildSettings SettingsOfTheFile(bool silent);
  bool RebuildTables(TQorDatabase& destination, const std::string& tmpName,
                     const TRebuildSettings& settings, std::string& log,
                     const std::function<void(int, bool&)>& progress, bool& cancelled);

  TQorSession* FSession = nullptr;
  TQorLocalSession* FHandle = nullptr;  // owned unless adopted
  bool FAcquiredHandle = false;
  std::string FDatabaseName;
  std::string FDatabaseFileName;
  std::string FSessionName;
  bool FKeepConnection = true;
  bool FStreamedConnected = false;
  bool FDestroying = false;
  bool FClosing = false;
  bool FClosingRegardless = false;
  bool FRepairing = false;              // no repair or conversion question while a repair runs
  std::vector<TQorDataSet*> FDataSets;  // not owned
};

// The journal kept beside a database file while a commit writes it.
std::string JournalFileName(const std::string& databaseFileName);

}  // namespace qor
