// Sessions: the contexts in which the engine's database components and datasets open their
// databases. One process-wide list (SessionList) holds them in creation order; its first
// session, DefaultSession, is named "Default". Each database component belongs to exactly one
// session. SessionLock is one re-entrant lock for all sessions of the process; every session's
// list of databases is read and changed under it (a component made without an owner passes
// through the default session's list, whichever thread makes it).
//
// Start-up (the first use of SessionList): the built-in databases "MEMORY" and "TEMP" are
// entered in DatabaseObjects first, then the list and the default session are made. Shut-down
// (the end of the process) runs the other way: every session is freed, last first, closing its
// databases, before the built-in databases go.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/Cursor.h"
#include "platform/dataset/Component.h"

namespace qor {

class TQorDatabase;
class TQorSession;

// Identifies a session to the engine; no behaviour of its own.
class TQorSessionComponentManager {};

enum class TQorDatabaseEvent { dbOpen, dbClose, dbAdd, dbRemove };

// The process's session lock (re-entrant).
std::recursive_mutex& SessionLock();

class TQorSessionList {
 public:
  TQorSessionList();
  // Frees every session, last first.
  ~TQorSessionList();
  TQorSessionList(const TQorSessionList&) = delete;
  TQorSessionList& operator=(const TQorSessionList&) = delete;

  int Count();
  TQorSession* GetSession(int index);
  // The session whose Handle is the current token; null when none.
  TQorSession* CurrentSession();
  void SetCurrentSession(TQorSession* session);
  // An empty name gives DefaultSession; otherwise the first session of that name ignoring case,
  // or null.
  TQorSession* FindSession(std::string_view sessionName);
  // FindSession, raising 20002 when it finds none.
  TQorSession* GetSessionByName(std::string_view sessionName);
  void GetSessionNames(std::vector<std::string>& list);
  // Finds the session, or makes one without owner; then activates it. A session made here is
  // freed with the list.
  TQorSession* OpenSession(std::string_view sessionName);
  // Keeps a session made without owner until the list goes.
  void Adopt(std::unique_ptr<TQorSession> session);

 private:
  friend class TQorSession;
  void Add(TQorSession* session);
  void Remove(TQorSession* session);
  int TakeAutoNumber();
  void ReleaseAutoNumber(int number);

  std::recursive_mutex FLock;
  std::vector<TQorSession*> FSessions;  // not owned, except FOwned
  std::vector<std::unique_ptr<TQorSession>> FOwned;
  std::vector<bool> FAutoNumbers;
};

TQorSessionList& SessionList();
TQorSession& DefaultSession();
// The token of the session that last made itself current (null before any).
TQorSessionComponentManager* CurrentSessionToken();

class TQorSession : public db::TComponent {
 public:
  explicit TQorSession(db::TComponent* owner = nullptr);
  ~TQorSession() override;

  bool Active() const { return FHandle != nullptr; }
  void SetActive(bool value);
  bool AutoSessionName() const { return FAutoSessionName; }
  void SetAutoSessionName(bool value);
  const std::string& SessionName() const { return FSessionName; }
  void SetSessionName(std::string_view value);
  bool KeepConnections = true;
  std::function<void(TQorSession&)> OnStartup;
  std::function<void(TQorSession&, TQorDatabaseEvent, TQorDatabase*)> OnDBNotify;

  int DatabaseCount() const { return static_cast<int>(FDatabases.size()); }
  TQorDatabase* GetDatabase(int index) const { return FDatabases.at(static_cast<size_t>(index)); }
  // Makes the session current, activating it first when it has no handle.
  TQorSessionComponentManager* Handle();
  bool IsDefault() const { return FIsDefault; }

  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  TQorDatabase* OpenDatabase(const std::string& databaseName) {
    return DoOpenDatabase(databaseName, nullptr);
  }
  // Lowers the database's count; at 0 without KeepConnection it is closed, or freed when the
  // session made it.
  void CloseDatabase(TQorDatabase* database);
  // The first database of that name ignoring case; an empty name matches a temporary one.
  TQorDatabase* FindDatabase(const std::string& databaseName);
  // Frees every unused temporary database, last first.
  void DropConnections();
  void GetDatabaseNames(std::vector<std::string>& list);
  void GetTableNames(const std::string& databaseName, std::vector<std::string>& list);
  // Takes SessionLock and makes the session current (the lock is left when that fails).
  void LockSession();
  void UnlockSession();

  // ---- for the database component and datasets ----
  void AddDatabase(TQorDatabase* database);
  void RemoveDatabase(TQorDatabase* database);
  void NotifyDatabase(TQorDatabaseEvent event, TQorDatabase* database);
  TQorDatabase* DoFindDatabase(const std::string& databaseName, db::TComponent* owner);
  // Finds the database or makes a temporary, silent one owned by the session; opens it and
  // raises its count. A database made here is freed again when the open fails.
  TQorDatabase* DoOpenDatabase(const std::string& databaseName, db::TComponent* owner);
  TQorBaseSession* FindDatabaseHandle(const std::string& databaseName);
  void CheckInactive();

  void Loaded() override;
  void SetName(std::string_view name) override;

 protected:
  void Notification(db::TComponent* component, db::TOperation operation) override;

 private:
  friend class TQorSessionList;
  void StartSession(bool value);
  void MakeCurrent();
  void UpdateAutoSessionName();
  static void ValidateAutoSessionName(db::TComponent* owner, bool enabling, TQorSession* self);

  std::unique_ptr<TQorSessionComponentManager> FHandle;
  std::vector<TQorDatabase*> FDatabases;  // not owned
  std::string FSessionName;
  bool FAutoSessionName = false;
  bool FIsDefault = false;
  bool FStreamedActive = false;
  int FSessionNumber = -1;
  bool FUpdatingAutoSessionName = false;
};

// Holds a session's lock (LockSession) for a scope.
class TQorSessionLock {
 public:
  explicit TQorSessionLock(TQorSession& session) : session_(session) { session_.LockSession(); }
  ~TQorSessionLock() { session_.UnlockSession(); }
  TQorSessionLock(const TQorSessionLock&) = delete;
  TQorSessionLock& operator=(const TQorSessionLock&) = delete;

 private:
  TQorSession& session_;
};

}  // namespace qor
