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

namespace qor {

class TQorDatabase;
class TQorDataSet;

// Asks the user for a database's password (the password dialog); true when confirmed, the
// typed text then stored in the component's Password. Null: no dialog, the answer is false.
using TQorPasswordDialog = std::function<bool(TQorDatabase& database)>;
void SetPasswordDialog(TQorPasswordDialog dialog);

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
  void Close();
  void CreateDatabase();
  // Deletes the file and its journal; raises when the file is still there.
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
  bool AskPassword();
  bool AskRepair();
  // The old-format notice: the answer is always yes.
  bool AskConversion();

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
  std::vector<TQorDataSet*> FDataSets;  // not owned
};

// The journal kept beside a database file while a commit writes it.
std::string JournalFileName(const std::string& databaseFileName);

}  // namespace qor
