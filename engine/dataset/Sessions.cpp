/*
 * Keeps the process's sessions and runs each from activation to close, together with the databases
 * registered in it. The first use of the list or the default session builds a function-local
 * static that holds both; a session enters the list in its constructor and leaves it in its
 * destructor. Activating a session gives it a handle, whose address serves as the global token for
 * the current session. Databases are found or made by name under the session lock, counted up on
 * open and down on close. Where both locks are needed, the session lock comes before the list's.
 */
#include "engine/dataset/Sessions.h"

#include <algorithm>
#include <atomic>

#include "engine/core/QorErrors.h"
#include "engine/dataset/Database.h"
#include "engine/dataset/LocalSession.h"
#include "engine/storage/MemoryTables.h"
#include "engine/storage/TemporaryTables.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Text.h"

namespace qor {

namespace {

// Made current by every session as it is used, in whichever thread runs it.
std::atomic<TQorSessionComponentManager*> gCurrentToken{nullptr};
// The list while this thread makes the unit, so that the default session finds it. Other threads
// that come to the list meanwhile wait for the unit instead (Unit()), never taking the half-made
// list for the finished one.
thread_local TQorSessionList* gListDuringStartUp = nullptr;
// The list from start-up until its sessions are gone at shut-down; read by every thread without
// the unit's guard, so published once the start-up is over.
std::atomic<TQorSessionList*> gList{nullptr};
TQorSession* gDefaultSession = nullptr;
// True while the default session is active. Its activation makes its own token current only when
// this is false, and closing it resets the flag, so a later activation does so again.
bool gEngineInitialized = false;

struct TUnit {
  TUnit() {
    // The built-in databases first: "MEMORY", then "TEMP".
    StartEngineDatabases();
    list = std::make_unique<TQorSessionList>();
    // The session made next calls SessionList() in its constructor. Without this pointer that call
    // would enter Unit() while its static is still being built, which the language does not allow.
    gListDuringStartUp = list.get();
    auto made = std::make_unique<TQorSession>();
    made->SetSessionName("Default");
    defaultSession = made.get();
    gDefaultSession = defaultSession;
    list->Adopt(std::move(made));
    gListDuringStartUp = nullptr;
    // Published last, once the default session is named and adopted. The release store pairs with
    // the acquire load in SessionList(), so a thread that sees the pointer also sees the finished
    // list.
    gList.store(list.get(), std::memory_order_release);
  }
  // The sessions go (last first) while the list and the default session are still reachable.
  ~TUnit() {
    // gList still points at the list here, because the destructors of the sessions reach it
    // through SessionList(); it is cleared after the last of them has run.
    delete list.release();
    gList.store(nullptr, std::memory_order_release);
    gDefaultSession = nullptr;
  }
  TUnit(const TUnit&) = delete;
  TUnit& operator=(const TUnit&) = delete;
  std::unique_ptr<TQorSessionList> list;
  TQorSession* defaultSession = nullptr;
};

// Frees a database component through its owner, or itself when it has none.
void FreeDatabase(TQorDatabase* database) {
  // An owned component is taken out of its owner first and the pointer handed back is then
  // destroyed, so the owner does not keep a pointer to a freed database.
  if (db::TComponent* owner = database->Owner())
    owner->RemoveComponent(database).reset();
  else
    delete database;
}

}  // namespace

std::recursive_mutex& SessionLock() {
  static std::recursive_mutex lock;
  return lock;
}

TQorSessionComponentManager* CurrentSessionToken() {
  return gCurrentToken;
}

TQorSessionList::TQorSessionList() {
  // The call has the lock's static built before the list is complete. Statics are destroyed in
  // reverse order of completion, so the lock outlives the unit and the sessions can still take it
  // while they close at shut-down.
  SessionLock();
}

TQorSessionList::~TQorSessionList() {
  // Last first; a session leaves the list as it goes.
  while (!FOwned.empty()) {
    // Moved out of the vector before it is destroyed, so FOwned is already consistent when the
    // session's destructor calls back into the list to remove itself from FSessions.
    std::unique_ptr<TQorSession> last = std::move(FOwned.back());
    FOwned.pop_back();
    last.reset();
  }
}

// Takes over ownership and nothing else: the session's constructor has already entered it in
// FSessions, so adding it there again would list it twice.
void TQorSessionList::Adopt(std::unique_ptr<TQorSession> session) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  FOwned.push_back(std::move(session));
}

int TQorSessionList::Count() {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  return static_cast<int>(FSessions.size());
}

TQorSession* TQorSessionList::GetSession(int index) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  // at() raises std::out_of_range for a bad index. A negative one turns into a huge size_t and is
  // refused the same way.
  return FSessions.at(static_cast<size_t>(index));
}

TQorSession* TQorSessionList::CurrentSession() {
  // Every session's handle is made and dropped under the session lock, in whichever thread uses
  // the session; that lock is taken before the list's, as everywhere.
  std::lock_guard<std::recursive_mutex> sessions(SessionLock());
  std::lock_guard<std::recursive_mutex> lock(FLock);
  // The Active() test matters when no token is set: an inactive session has a null handle, which
  // would otherwise equal the null token and be reported as current.
  for (TQorSession* s : FSessions)
    if (s->Active() && s->FHandle.get() == gCurrentToken) return s;
  return nullptr;
}

void TQorSessionList::SetCurrentSession(TQorSession* session) {
  // Handle() activates an inactive session first, and the handle it returns is then stored as the
  // token. A null session clears the token.
  gCurrentToken = session == nullptr ? nullptr : session->Handle();
}

TQorSession* TQorSessionList::FindSession(std::string_view sessionName) {
  if (sessionName.empty()) return &DefaultSession();
  std::lock_guard<std::recursive_mutex> lock(FLock);
  for (TQorSession* s : FSessions)
    if (rtl::CompareText(s->SessionName(), sessionName) == 0) return s;
  return nullptr;
}

TQorSession* TQorSessionList::GetSessionByName(std::string_view sessionName) {
  TQorSession* found = FindSession(sessionName);
  if (found == nullptr)
    throw EQorException(err::InvalidSessionName, msg::InvalidSessionName,
                        {std::string(sessionName)});
  return found;
}

void TQorSessionList::GetSessionNames(std::vector<std::string>& list) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  list.clear();
  for (TQorSession* s : FSessions) list.push_back(s->SessionName());
}

// An empty name resolves to the default session in FindSession, so no unnamed session is made
// here. A new session is adopted before it is activated: if SetActive raises, it stays in the
// list, inactive, and the next call finds it by name.
TQorSession* TQorSessionList::OpenSession(std::string_view sessionName) {
  TQorSession* session = FindSession(sessionName);
  if (session == nullptr) {
    auto made = std::make_unique<TQorSession>();
    made->SetSessionName(sessionName);
    session = made.get();
    Adopt(std::move(made));
  }
  session->SetActive(true);
  return session;
}

void TQorSessionList::Add(TQorSession* session) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  FSessions.push_back(session);
}

void TQorSessionList::Remove(TQorSession* session) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  FSessions.erase(std::remove(FSessions.begin(), FSessions.end(), session), FSessions.end());
}

// Hands out the lowest free number. With 0, 1 and 2 taken and 1 released, the next call gives 1
// and the one after it 3. UpdateAutoSessionName shows the number plus one.
int TQorSessionList::TakeAutoNumber() {
  std::lock_guard<std::recursive_mutex> lock(SessionLock());
  for (size_t i = 0; i < FAutoNumbers.size(); ++i)
    if (!FAutoNumbers[i]) {
      FAutoNumbers[i] = true;
      return static_cast<int>(i);
    }
  FAutoNumbers.push_back(true);
  return static_cast<int>(FAutoNumbers.size() - 1);
}

void TQorSessionList::ReleaseAutoNumber(int number) {
  std::lock_guard<std::recursive_mutex> lock(SessionLock());
  if (number >= 0 && static_cast<size_t>(number) < FAutoNumbers.size())
    FAutoNumbers[static_cast<size_t>(number)] = false;
}

namespace {
// The language runs the constructor once, on first use, and makes other threads wait for it; the
// destructor runs at the end of the process.
TUnit& Unit() {
  static TUnit unit;
  return unit;
}
}  // namespace

TQorSessionList& SessionList() {
  // Three cases in this order: the thread that is building the unit gets the half-made list, a
  // finished start-up is served from the published pointer without the static's guard, and
  // otherwise this call starts the unit or waits for it.
  if (gListDuringStartUp != nullptr) return *gListDuringStartUp;
  if (TQorSessionList* list = gList.load(std::memory_order_acquire)) return *list;
  return *Unit().list;
}

// Has no shortcut for the start-up, so nothing that runs while the unit is being built may call
// it. The default session keeps to this: its name is not empty and it is not activated there.
TQorSession& DefaultSession() {
  return *Unit().defaultSession;
}

// ---- TQorSession ----

TQorSession::TQorSession(db::TComponent* owner) : db::TComponent(owner) {
  // Checked before the session is entered in the list, so a refused session leaves no trace there.
  ValidateAutoSessionName(owner, false, this);
  TQorSessionList& list = SessionList();
  // Counted before Add, so the session made during start-up sees 0 and becomes the default, while
  // one made beside it sees at least 1.
  FIsDefault = list.Count() == 0;
  list.Add(this);
}

// Closing comes first, while the session is still listed and its databases still point to it. The
// automatic number and the list entry go next, and databases that outlive the session are detached
// last, so none keeps a pointer to it.
TQorSession::~TQorSession() {
  Destroying();
  NotifyRemoval();
  try {
    SetActive(false);
  } catch (...) {  // a destructor reports nothing
  }
  if (FSessionNumber >= 0) SessionList().ReleaseAutoNumber(FSessionNumber);
  SessionList().Remove(this);
  // The databases it does not own stay, without a session.
  std::lock_guard<std::recursive_mutex> lock(SessionLock());
  for (TQorDatabase* d : std::vector<TQorDatabase*>(FDatabases))
    if (d->FSession == this) d->FSession = nullptr;
  FDatabases.clear();
}

// While the component is loading the value is only remembered, and Loaded applies it once the
// other properties are in. Setting the state the session already has does nothing, so OnStartup
// does not run again.
void TQorSession::SetActive(bool value) {
  if (HasState(db::csLoading)) {
    FStreamedActive = value;
    return;
  }
  if (value == Active()) return;
  std::lock_guard<std::recursive_mutex> lock(SessionLock());
  StartSession(value);
}

void TQorSession::StartSession(bool value) {
  if (value) {
    // Runs before the name is checked, so the handler can still supply a missing name.
    if (OnStartup) OnStartup(*this);
    if (FSessionName.empty()) db::DatabaseError("Session name missing", this);
    // The default session is active before any other gets its handle.
    if (!FIsDefault) DefaultSession().SetActive(true);
    if (FIsDefault) {
      FHandle = std::make_unique<TQorSessionComponentManager>();
      if (!gEngineInitialized) {
        gCurrentToken = FHandle.get();
        gEngineInitialized = true;
      }
    } else {
      FHandle = std::make_unique<TQorSessionComponentManager>();
    }
    return;
  }
  // The databases below are closed with this session as the current one.
  gCurrentToken = FHandle.get();
  for (size_t i = FDatabases.size(); i-- > 0;) {
    // Closing or freeing one database can take others out of the list too. If the list shrinks
    // from 3 to 1 while i is 2, index 1 is skipped here and the loop goes on with 0.
    if (i >= FDatabases.size()) continue;
    TQorDatabase* d = FDatabases[i];
    // Temporary databases are freed whole; the others belong to someone else, so they are closed
    // and stay as components.
    if (d->Temporary)
      FreeDatabase(d);
    else if (HasState(db::csDestroying))
      d->CloseRegardless();  // its datasets cannot keep a session that goes away
    else
      d->Close();
  }
  if (FIsDefault) {
    gEngineInitialized = false;
    gCurrentToken = nullptr;
    FHandle.reset();
  } else {
    FHandle.reset();
    TQorSession& def = DefaultSession();
    // The token passes to the default session, or becomes null when that one has no handle.
    gCurrentToken = def.FHandle.get();
  }
}

TQorSessionComponentManager* TQorSession::Handle() {
  MakeCurrent();
  return FHandle.get();
}

void TQorSession::MakeCurrent() {
  if (FHandle != nullptr)
    gCurrentToken = FHandle.get();
  else
    SetActive(true);
}

// When activation fails the lock is released before the error goes on, so a caller that got an
// exception must not call UnlockSession. TQorSessionLock fits this: its destructor does not run
// when its constructor throws.
void TQorSession::LockSession() {
  SessionLock().lock();
  try {
    MakeCurrent();
  } catch (...) {
    SessionLock().unlock();
    throw;
  }
}

void TQorSession::UnlockSession() {
  SessionLock().unlock();
}

void TQorSession::CheckInactive() {
  if (Active()) db::DatabaseError("Cannot perform this operation on an active session", this);
}

// Refused on an active session, and under automatic naming unless UpdateAutoSessionName makes the
// call. An empty name skips the duplicate test, so several sessions may be unnamed, but
// StartSession will not activate them.
void TQorSession::SetSessionName(std::string_view value) {
  if (FAutoSessionName && !FUpdatingAutoSessionName)
    db::DatabaseError("Cannot modify SessionName while AutoSessionName is enabled", this);
  CheckInactive();
  // Other threads read every session's name under the list's lock (FindSession); under it too
  // the name is checked and taken, so that two sessions named at once cannot both take it.
  TQorSessionList& list = SessionList();
  std::lock_guard<std::recursive_mutex> lock(list.FLock);
  if (!value.empty()) {
    // FindSession takes the list's lock again, which works because it is recursive. Finding this
    // session itself is no duplicate, so a name may be changed in case alone.
    TQorSession* other = gListDuringStartUp != nullptr ? nullptr : list.FindSession(value);
    if (other != nullptr && other != this)
      db::DatabaseErrorFmt("Duplicate session name '%s'", value, this);
  }
  FSessionName = std::string(value);
}

void TQorSession::SetAutoSessionName(bool value) {
  if (value == FAutoSessionName) return;
  if (value) {
    CheckInactive();
    // Checked before a number is taken, so a refusal uses none up.
    ValidateAutoSessionName(Owner(), true, this);
    FSessionNumber = SessionList().TakeAutoNumber();
    FAutoSessionName = true;
    UpdateAutoSessionName();
  } else {
    // Switching off returns the number for reuse but leaves the last generated name in place as an
    // ordinary, editable one.
    if (FSessionNumber >= 0) SessionList().ReleaseAutoNumber(FSessionNumber);
    FSessionNumber = -1;
    FAutoSessionName = false;
  }
}

void TQorSession::UpdateAutoSessionName() {
  FUpdatingAutoSessionName = true;
  try {
    // Number 0 on a component named "Main" gives "Main_1". The flag lets this one assignment past
    // the guard in SetSessionName and is lowered on the error path too.
    SetSessionName(rtl::Format("%s_%d", {Name(), int64_t{FSessionNumber + 1}}));
  } catch (...) {
    FUpdatingAutoSessionName = false;
    throw;
  }
  FUpdatingAutoSessionName = false;
  if (db::TComponent* owner = Owner()) {
    // Databases with the same owner follow the session to its new name; those that already carry
    // it, ignoring case, are left alone.
    for (int i = 0; i < owner->ComponentCount(); ++i)
      if (auto* d = dynamic_cast<TQorDatabase*>(owner->Components(i)))
        if (rtl::CompareText(d->SessionName(), FSessionName) != 0) d->SetSessionName(FSessionName);
  }
}

// Keeps automatic naming to one session per owner, from both sides: enabling it fails if the owner
// holds any other session, and adding a session fails if one there already has it enabled. Without
// an owner there is nothing to compare.
void TQorSession::ValidateAutoSessionName(db::TComponent* owner, bool enabling, TQorSession* self) {
  if (owner == nullptr) return;
  for (int i = 0; i < owner->ComponentCount(); ++i) {
    auto* other = dynamic_cast<TQorSession*>(owner->Components(i));
    if (other == nullptr || other == self) continue;
    if (enabling)
      db::DatabaseError(
          "Cannot enable AutoSessionName property with more than one session on a form or "
          "data-module",
          self);
    if (other->AutoSessionName())
      db::DatabaseErrorFmt(
          "Cannot add a session to the form or data-module while session '%s' has "
          "AutoSessionName enabled",
          other->Name(), self);
  }
}

void TQorSession::Loaded() {
  db::TComponent::Loaded();
  // The name has to be settled before activation, since an active session refuses a new name and
  // an unnamed one cannot start.
  if (FAutoSessionName) UpdateAutoSessionName();
  if (FStreamedActive) SetActive(true);
}

void TQorSession::SetName(std::string_view name) {
  db::TComponent::SetName(name);
  if (FAutoSessionName) UpdateAutoSessionName();
}

void TQorSession::Notification(db::TComponent* component, db::TOperation operation) {
  db::TComponent::Notification(component, operation);
  // With automatic naming on, a database component inserted later is bound to this session, as
  // UpdateAutoSessionName does for those already there.
  if (FAutoSessionName && operation == db::TOperation::opInsert && component != this)
    if (auto* d = dynamic_cast<TQorDatabase*>(component)) d->BindToSession(this);
}

void TQorSession::AddDatabase(TQorDatabase* database) {
  {
    // Every session's list is read and changed under SessionLock: a database component made
    // without an owner goes into the default session's list for a moment, whichever thread
    // makes it (the statements make such components).
    std::lock_guard<std::recursive_mutex> lock(SessionLock());
    FDatabases.push_back(database);
  }
  NotifyDatabase(TQorDatabaseEvent::dbAdd, database);
}

void TQorSession::RemoveDatabase(TQorDatabase* database) {
  {
    std::lock_guard<std::recursive_mutex> lock(SessionLock());
    FDatabases.erase(std::remove(FDatabases.begin(), FDatabases.end(), database), FDatabases.end());
  }
  NotifyDatabase(TQorDatabaseEvent::dbRemove, database);
}

void TQorSession::NotifyDatabase(TQorDatabaseEvent event, TQorDatabase* database) {
  if (OnDBNotify) OnDBNotify(*this, event, database);
}

TQorDatabase* TQorSession::FindDatabase(const std::string& databaseName) {
  TQorSessionLock lock(*this);
  for (TQorDatabase* d : FDatabases) {
    if (databaseName.empty() ? (d->DatabaseName().empty() && d->Temporary)
                             : rtl::CompareText(d->DatabaseName(), databaseName) == 0)
      return d;
  }
  return nullptr;
}

TQorDatabase* TQorSession::DoFindDatabase(const std::string& databaseName, db::TComponent* owner) {
  TQorSessionLock lock(*this);
  // A shared database of the same owner wins over an earlier one elsewhere. If two data modules
  // each hold a database "Main", each gets its own; without such a match the first of that name in
  // the session is taken.
  if (owner != nullptr)
    for (TQorDatabase* d : FDatabases)
      if (d->Owner() == owner && d->HandleShared &&
          rtl::CompareText(d->DatabaseName(), databaseName) == 0)
        return d;
  return FindDatabase(databaseName);
}

TQorDatabase* TQorSession::DoOpenDatabase(const std::string& databaseName, db::TComponent* owner) {
  TQorSessionLock lock(*this);
  TQorDatabase* database = DoFindDatabase(databaseName, owner);
  TQorDatabase* made = nullptr;
  try {
    if (database == nullptr) {
      made = db::TComponent::Create<TQorDatabase>(*this, this);
      made->SetDatabaseName(databaseName);
      // Copied once, when the database is made: changing the session's KeepConnections later does
      // not reach databases that already exist.
      made->SetKeepConnection(KeepConnections);
      made->Temporary = true;
      made->SilentMode = true;
      database = made;
    }
    database->Open();
    // Raised only after Open succeeded, so each call that returns needs exactly one CloseDatabase
    // and a failed call needs none.
    ++database->RefCount;
  } catch (...) {
    if (made != nullptr) FreeDatabase(made);
    throw;
  }
  return database;
}

void TQorSession::CloseDatabase(TQorDatabase* database) {
  if (database == nullptr) return;
  if (database->RefCount > 0) --database->RefCount;
  // After two opens the first close lowers the count from 2 to 1 and the database stays open; the
  // second reaches 0 and goes on unless KeepConnection holds it. Closing() stops a second close
  // from starting inside one already under way.
  if (database->RefCount != 0 || database->KeepConnection() || database->Closing()) return;
  if (!database->Temporary)
    database->Close();
  else if (!database->HasState(db::csDestroying))
    FreeDatabase(database);
}

// KeepConnection is not asked here: this is how temporary databases kept open at count 0 are let
// go before the session closes. The index is tested again because freeing one may shorten the
// list.
void TQorSession::DropConnections() {
  std::lock_guard<std::recursive_mutex> lock(SessionLock());
  for (size_t i = FDatabases.size(); i-- > 0;) {
    if (i >= FDatabases.size()) continue;
    TQorDatabase* d = FDatabases[i];
    if (d->Temporary && d->RefCount == 0) FreeDatabase(d);
  }
}

void TQorSession::GetDatabaseNames(std::vector<std::string>& list) {
  // Names are copied under the lock and sorted after it is released. Temporary databases are
  // included, and repeated or empty names are kept.
  std::vector<std::string> names;
  std::unique_lock<std::recursive_mutex> lock(SessionLock());
  for (TQorDatabase* d : FDatabases) names.push_back(d->DatabaseName());
  lock.unlock();
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return rtl::CompareText(a, b) < 0; });
  list = std::move(names);
}

void TQorSession::GetTableNames(const std::string& databaseName, std::vector<std::string>& list) {
  list.clear();
  if (databaseName.empty()) return;
  // Paired with CloseDatabase on both paths. When no database of that name exists a temporary one
  // is made, and with KeepConnections on it stays open afterwards.
  TQorDatabase* database = OpenDatabase(databaseName);
  try {
    database->Handle()->GetTablesList(list);
  } catch (...) {
    CloseDatabase(database);
    throw;
  }
  CloseDatabase(database);
}

TQorBaseSession* TQorSession::FindDatabaseHandle(const std::string& databaseName) {
  // Takes the bare lock instead of TQorSessionLock, so looking for a handle neither activates the
  // session nor changes the current token.
  std::lock_guard<std::recursive_mutex> lock(SessionLock());
  for (TQorDatabase* d : FDatabases)
    if (d->Handle() != nullptr && d->HandleShared &&
        rtl::CompareText(d->DatabaseName(), databaseName) == 0)
      return d->Handle();
  return nullptr;
}

}  // namespace qor
