// The engine-side session behind one connected database component: it attaches to the one
// shared database object that serves a file (or to "MEMORY" or "TEMP"), checks the password
// against an object already open, and forwards the database-level operations to it.
//
// Finding, creating, connecting and disconnecting run under the lock of DatabaseObjects, which
// the holding thread may take again; the database object's own lock is always taken after it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/Cipher.h"
#include "engine/core/Cursor.h"
#include "engine/storage/DiskDatabaseData.h"
#include "engine/storage/TableData.h"

namespace qor {

// Enters "MEMORY" and "TEMP" in DatabaseObjects (in that order) and lets their index builds
// read through local cursors. Once per process; every lookup of a database object runs it.
void StartEngineDatabases();

// The session lock and DatabaseObjects' lock, taken in that order, for a scope: no database
// object of this program connects to a file or disconnects from one meanwhile, other than
// through the thread that holds it (both locks are recursive).
class TQorConnectionsLock {
 public:
  TQorConnectionsLock();
  ~TQorConnectionsLock();
  TQorConnectionsLock(const TQorConnectionsLock&) = delete;
  TQorConnectionsLock& operator=(const TQorConnectionsLock&) = delete;
};

// A password typed by a user (UTF-8) as the 8-bit Windows-1252 text the engine keys with; a letter
// followed by a combining accent is the code page's one letter. A character the code page cannot
// hold raises 41202: turned into '?' it would make different passwords one key.
std::string PasswordToAnsi(std::string_view utf8);

class TQorLocalSession : public TQorBaseSession {
 public:
  TQorLocalSession() = default;
  // Disconnects when still connected.
  ~TQorLocalSession() override;

  bool GetConnected() override { return FDatabaseData != nullptr; }
  // Connects or disconnects; nothing when the value equals the state. A failed connect may
  // leave the session attached: the caller disconnects it.
  void SetConnected(bool value) override;
  bool GetSuppressDBHeaderErrors() override;
  void SetSuppressDBHeaderErrors(bool value) override;
  // Makes a new database file (20092 when this process has the file open under the same
  // session name). The object lives only for the call.
  void CreateDatabase() override;
  // The component deletes and renames the file itself.
  void DeleteDatabase() override {}
  void RenameDatabase(const std::string&) override {}
  // Both need a connected session (41203 otherwise): the object it is connected to answers.
  void GetTablesList(std::vector<std::string>& list) override;
  bool TableExists(const std::string& tableName) override;
  void StartTransaction() override { InTransaction = true; }
  // 20229 outside a transaction.
  void Commit(bool doFlushBuffers) override;
  void Rollback() override;
  void FlushBuffers() override;

  // Disk databases: cuts unused pages off the file; the connections of all programs.
  // "MEMORY" and "TEMP": nothing, 0.
  void TruncateDatabase();
  int32_t GetDBFileConnectionsCount();
  // Whether this session alone uses a disk file it holds single-user; false otherwise.
  bool HoldsFileAlone();

  TQorDatabaseData* DatabaseData() const { return FDatabaseData; }
  // The disk object the session is connected to, else null.
  TQorDiskDatabaseAccess* DiskDatabaseData() const;

  // The password text is Windows-1252 (see PasswordToAnsi).
  TQorPassword Password;
  int32_t PageSize = 0;
  int32_t PageCountInExtent = 0;

 private:
  // The first object of DatabaseObjects this session matches, else null: "MEMORY" and "TEMP" by
  // name, a disk object by its file (the same file, whatever the spelling of its name) and
  // session name. Under its lock.
  TQorDatabaseData* FindDatabaseObject();
  // The match, or a new disk object entered in DatabaseObjects.
  TQorDatabaseData* FindOrCreateDatabaseObject();
  TQorDiskDatabaseAccess* CreateDiskObject();
  void Connect();
  void Disconnect();
  TQorDatabaseData* RequireConnected() const;

  TQorDatabaseData* FDatabaseData = nullptr;  // not owned
};

}  // namespace qor
