// The database component's maintenance: compact, repair, password and settings changes, all one
// rebuild of the database table by table into a new file, and the executable copy.
//
// The database file is never changed in place and never deleted: the new file is written as
// the target's name followed by ".tmp" (a left-over one from an earlier crash is overwritten),
// cut to its pages, synced, its folder synced, and moved over the target by one rename(2) while
// the source is still open exclusively, so that no other program writes the old file after it
// was copied. A crash before the rename leaves the old file, after it the new one.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "engine/core/FieldTypes.h"
#include "engine/core/QorErrors.h"
#include "engine/dataset/Database.h"
#include "engine/dataset/Dialogs.h"
#include "engine/dataset/LocalCursor.h"
#include "engine/dataset/LocalSession.h"
#include "engine/dataset/Table.h"
#include "engine/storage/DiskDatabaseData.h"
#include "engine/storage/DiskTableLoader.h"
#include "platform/files/FileUtil.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Prompter.h"

namespace qor {

namespace {

std::mutex gSeamLock;
TQorRebuildCopier gCopier;
files::IFileSystem* gFiles = nullptr;
TQorFreeSpaceProbe gFreeSpaceProbe;

files::IFileSystem& Files() {
  std::lock_guard<std::mutex> lock(gSeamLock);
  return gFiles != nullptr ? *gFiles : files::SystemFileSystem();
}

bool FreeBytes(const std::string& path, uint64_t& bytes) {
  TQorFreeSpaceProbe probe;
  {
    std::lock_guard<std::mutex> lock(gSeamLock);
    probe = gFreeSpaceProbe;
  }
  return probe ? probe(path, bytes) : files::FreeBytesAvailable(path, bytes);
}

constexpr const char* kTmpSuffix = ".tmp";

// Whether a write of the new file failed since it was opened: what a copy meant to write may
// not be there, whatever the copy reported.
bool WritesFailed(TQorDatabase& database) {
  TQorLocalSession* session = database.Handle();
  TQorDiskDatabaseAccess* disk = session != nullptr ? session->DiskDatabaseData() : nullptr;
  return disk != nullptr && disk->WritesFailed();
}
// Whether another database object of this program is connected to the file through the same
// open of it as this one: objects of one session share the open of a file, so the exclusive open
// a rebuild asks for does not keep them out, and the file replaced under them would take every
// row they commit afterwards with it.
bool SharedWithOtherObjects(TQorDatabase& database) {
  TQorLocalSession* session = database.Handle();
  TQorDatabaseData* data = session != nullptr ? session->DatabaseData() : nullptr;
  if (data == nullptr) return false;
  data->Lock();
  const bool shared = data->SessionList.size() > 1;
  data->Unlock();
  return shared;
}

// Rows copied between two commits of the new file: bounds the memory of one transaction.
constexpr int64_t kRowsPerCommit = 65536;
// Rows between two progress reports at most.
constexpr int64_t kRowsPerReport = 30;

// The built-in copy of one table through local cursors: the table is made in the new file with
// the source's fields, indexes and constraints, then filled in transactions of the new file.
class TCursorTableCopy {
 public:
  explicit TCursorTableCopy(TQorRebuildTableCopy& c) : c_(c) {}

  void Run() {
    TQorLocalCursor source(c_.Source.Handle());
    source.TableName = c_.TableName;
    {
      TQorFieldDefs f;
      TQorIndexDefs i;
      TQorConstraintDefs k;
      source.OpenTableByFieldDefs(f, i, k);
    }
    TBuffers sourceBuffers(source);
    source.InternalInitFieldDefs();
    sourceBuffers.Allocate();
    CreateDestination(source);
    TQorLocalCursor dest(c_.Destination.Handle());
    dest.TableName = c_.TableName;
    {
      TQorFieldDefs f;
      TQorIndexDefs i;
      TQorConstraintDefs k;
      dest.OpenTableByFieldDefs(f, i, k);
    }
    TBuffers destBuffers(dest);
    dest.InternalInitFieldDefs();
    destBuffers.Allocate();
    if (TQorDiskTableLoader::Applies(source, source.TableData(), dest, dest.TableData())) {
      if (CopyRowsInBulk(source, dest)) return;
      // A repair meets a repeated key only when the index is built: the table is emptied and
      // copied row by row, each refused row logged. Emptying closes the cursor's table, which
      // is opened again for the rows.
      dest.EmptyTable();
      {
        TQorFieldDefs f;
        TQorIndexDefs i;
        TQorConstraintDefs k;
        dest.OpenTableByFieldDefs(f, i, k);
      }
      dest.InternalInitFieldDefs();
      source.InternalFirst();
    }
    CopyRows(source, dest);
    CarryCounters(source, dest);
  }

 private:
  // Record buffers of a cursor, given back before the cursor closes.
  struct TBuffers {
    TQorLocalCursor& cursor;
    uint8_t* current = nullptr;
    uint8_t* edit = nullptr;
    explicit TBuffers(TQorLocalCursor& c) : cursor(c) {}
    void Allocate() {
      current = cursor.AllocateRecordBuffer();
      edit = cursor.AllocateRecordBuffer();
      cursor.CurrentRecordBuffer = current;
      cursor.EditRecordBuffer = edit;
    }
    ~TBuffers() {
      cursor.CurrentRecordBuffer = nullptr;
      cursor.EditRecordBuffer = nullptr;
      if (current != nullptr) cursor.FreeRecordBuffer(current);
      if (edit != nullptr) cursor.FreeRecordBuffer(edit);
      try {
        if (cursor.IsOpen) cursor.CloseTable();
      } catch (...) {  // the failure that ends the copy is the one reported
      }
    }
  };

  void CreateDestination(TQorLocalCursor& source) {
    TQorFieldDefs fields;
    fields.Assign(source.FieldDefs);
    TQorIndexDefs indexes;
    for (int32_t i = 0; i < source.IndexDefs.Count(); ++i) {
      const TQorIndexDef& def = source.IndexDefs.GetIndexDef(i);
      if (def.Temporary) continue;
      indexes.AddCreated().Assign(def);
    }
    TQorConstraintDefs constraints;
    constraints.Assign(source.ConstraintDefs);
    TQorLocalCursor maker(c_.Destination.Handle());
    maker.TableName = c_.TableName;
    maker.CreateTable(fields, indexes, constraints);
  }

  // Copied row by row, each autoincrement counter stands at the highest value copied: it goes on
  // from the source's instead, as a copy page by page does, so that a value given to a row
  // deleted since is not given again.
  void CarryCounters(TQorLocalCursor& source, TQorLocalCursor& dest) {
    if (source.TableData() == nullptr || dest.TableData() == nullptr) return;
    try {
      const std::vector<int64_t> stood = source.TableData()->AutoincCounters(source);
      std::vector<std::pair<int32_t, int64_t>> counters;
      for (size_t i = 0; i < stood.size(); ++i)
        if (stood[i] != 0) counters.emplace_back(static_cast<int32_t>(i), stood[i]);
      if (!counters.empty()) dest.TableData()->RaiseAutoincCounters(dest, counters);
    } catch (const std::exception& e) {
      c_.Log += "Error copying table \"" + c_.TableName +
                "\". Its autoincrement counters were not carried: " + std::string(e.what()) +
                "\r\n";
      if (!c_.IgnoreErrors) throw;
    }
  }

  // The report of a step of the copy; false when the user stopped it.
  bool Report(int64_t recordNo, int64_t count) {
    if (!c_.Progress) return true;
    const int percent =
        c_.MinProgress + static_cast<int>(recordNo * (c_.MaxProgress - c_.MinProgress) / count);
    c_.Progress(std::min(percent, c_.MaxProgress), c_.Continue);
    if (c_.Continue) return true;
    c_.Log += "Terminated by User.\r\n";
    return false;
  }

  // The records in their stored form, page after page, the indexes built at the end. False
  // when an index build refused a repeated key and the copy may go on without it (a repair):
  // the table is then as it was made, empty. The last rows are committed with the indexes.
  bool CopyRowsInBulk(TQorLocalCursor& source, TQorLocalCursor& dest) {
    TQorDiskTableLoader loader(source, source.TableData(), dest, dest.TableData());
    const int64_t count = std::max<int64_t>(loader.SourceRecordCount(), 1);
    TQorDiskTableLoader::TCopyEvents events;
    events.refused = [&](int64_t recordNo, const std::string& why) {
      c_.Log += rtl::Format(
          "Error copying table \"%s\". Record #%d was not imported due to error: %s\r\n\r\n",
          {c_.TableName, recordNo, why});
      if (!c_.IgnoreErrors)
        throw EQorException(err::RebuildRecordRefused, msg::RebuildRecordRefused,
                            {c_.TableName, recordNo, why});
    };
    // A page that cannot be read is left out with its records; the copy goes on past it.
    events.unreadable = [&](int64_t recordNo, const std::string& what) {
      c_.Log += rtl::Format("Error copying table \"%s\". Record #%d cannot be read: %s\r\n",
                            {c_.TableName, recordNo, what});
      return c_.IgnoreErrors;
    };
    events.step = [&] { return Report(loader.RecordsRead(), count); };
    // Cancelled: the new file is not kept, its indexes need not be built.
    events.indexesWhenStopped = false;
    events.tolerateRepeatedKey = c_.IgnoreErrors;
    return loader.CopyAll(events);
  }

  void CopyRows(TQorLocalCursor& source, TQorLocalCursor& dest) {
    const int64_t count = std::max<int64_t>(source.GetRecordCount(), 1);
    // A report every so many rows: at most one per percent of the range, at least every 30.
    const int64_t range = c_.MaxProgress - c_.MinProgress;
    const int64_t every = std::min<int64_t>(range > 0 ? count / range + 1 : 1, kRowsPerReport);
    const int32_t fieldCount = source.FieldDefs.Count();
    TQorDatabase& into = c_.Destination;
    into.StartTransaction();
    int64_t inTransaction = 0;
    int64_t recordNo = 0;
    try {
      source.InternalFirst();
      for (;;) {
        TQorGetRecordResult got;
        try {
          got = source.GetRecordBuffer(grmNext);
        } catch (const std::exception& e) {
          // The rest of a damaged table cannot be walked past here: what was read stays.
          c_.Log += rtl::Format("Error copying table \"%s\". Record #%d cannot be read: %s\r\n",
                                {c_.TableName, recordNo + 1, std::string(e.what())});
          if (!c_.IgnoreErrors) throw;
          break;
        }
        if (got != grrOK) break;
        ++recordNo;
        dest.InternalInitRecord(dest.CurrentRecordBuffer, true);
        for (int32_t f = 0; f < fieldCount; ++f) source.CopyFieldValue(f, true, f, dest);
        dest.InternalPost(true);
        if (dest.ErrorCode != 0) {
          const std::string why = dest.ErrorMessage.empty()
                                      ? "code " + std::to_string(dest.ErrorCode)
                                      : dest.ErrorMessage;
          c_.Log += rtl::Format(
              "Error copying table \"%s\". Record #%d was not imported due to error: %s\r\n\r\n",
              {c_.TableName, recordNo, why});
          try {
            dest.InternalCancel(true);
          } catch (...) {
          }
          if (!c_.IgnoreErrors)
            throw EQorException(err::RebuildRecordRefused, msg::RebuildRecordRefused,
                                {c_.TableName, recordNo, why});
        }
        if (++inTransaction >= kRowsPerCommit) {
          into.Commit(false);
          into.StartTransaction();
          inTransaction = 0;
        }
        if (recordNo % every == 0 && c_.Progress) {
          const int percent =
              c_.MinProgress +
              static_cast<int>(recordNo * (c_.MaxProgress - c_.MinProgress) / count);
          c_.Progress(std::min(percent, c_.MaxProgress), c_.Continue);
          if (!c_.Continue) {
            c_.Log += "Terminated by User.\r\n";
            break;
          }
        }
      }
      into.Commit(false);
    } catch (...) {
      try {
        if (into.InTransaction()) into.Rollback();
      } catch (...) {
      }
      throw;
    }
  }

  TQorRebuildTableCopy& c_;
};

// The messages of one operation's progress form.
const char* FormText(int operation) {
  switch (operation) {
    case 0:
      return "Repairing Database...";
    case 1:
      return "Compacting Database...";
    case 2:
      return "Changing Database Password...";
    default:
      return "Changing Database Settings...";
  }
}

// Removes a file through the maintenance file system; true when it is gone.
bool RemoveFile(const std::string& name) {
  files::IFileSystem& fs = Files();
  return !fs.Exists(name) || fs.Delete(name);
}

// The same file (device and inode), or the same path when either is missing.
bool SameFile(const std::string& a, const std::string& b) {
  std::error_code ec;
  if (std::filesystem::equivalent(a, b, ec) && !ec) return true;
  const auto pa = std::filesystem::weakly_canonical(a, ec);
  if (ec) return false;
  const auto pb = std::filesystem::weakly_canonical(b, ec);
  return !ec && pa == pb;
}

// The file a name stands for: a symbolic link is followed to the name it points to (a link to the
// database on a shared folder), so that the new file replaces that one and the link stays. A
// rename over the link itself would leave the file every other workstation opens as it was.
std::string ThroughLinks(const std::string& name) {
  std::string target = files::NomeAtravesDosLinks(name);
  return target.empty() ? name : target;
}

// Syncs the file's bytes through a handle of its own; raises when the system refuses.
void SyncFile(const std::string& name) {
  files::IFileSystem& fs = Files();
  auto handle = fs.Open(name, files::TAccessMode::amReadWrite, files::TShareMode::smShareDenyNone,
                        files::TCreateMode::OpenExisting);
  const int error = handle ? (handle->Sync() ? 0 : handle->LastError()) : fs.LastError();
  if (error != 0)
    throw EQorException(err::RebuildFileSync, msg::RebuildFileSync,
                        {name, error, files::ErrorText(error)});
}

void SyncFolder(const std::string& name) {
  files::IFileSystem& fs = Files();
  if (!fs.SyncFolderOf(name)) {
    const int error = fs.LastError();
    throw EQorException(err::RebuildFileSync, msg::RebuildFileSync,
                        {name, error, files::ErrorText(error)});
  }
}

// Gives the new file the permission bits and, where this user may give it, the group of the file
// it is to replace, so that a database the users of a group share (group-writable, in their
// group) stays theirs and a private one stays private: a new file takes the creator's defaults.
// An executable copy (`stub` given) is a program besides: it is executable for whoever may run
// the stub and may read the copy. Nothing when the new file does not lie where the system's calls
// reach (a test's file system of its own).
void KeepPermissions(const std::string& target, const std::string& newFile,
                     const std::string* stub = nullptr) {
  const int fd = ::open(newFile.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  int error = errno;
  if (fd < 0 && error == ENOENT) return;
  bool ok = fd >= 0;
  struct stat old {};
  if (ok && ::stat(target.c_str(), &old) == 0) {
    ok = files::KeepModeAndGroup(fd, old);
    error = errno;
  }
  struct stat made {};
  struct stat program {};
  if (ok && stub != nullptr && ::stat(stub->c_str(), &program) == 0 && ::fstat(fd, &made) == 0) {
    const mode_t run = program.st_mode & 0111 & ((made.st_mode & 0444) >> 2);
    if ((made.st_mode & run) != run && ::fchmod(fd, (made.st_mode & 07777) | run) != 0) {
      ok = false;
      error = errno;
    }
  }
  if (fd >= 0) ::close(fd);
  if (!ok)
    throw EQorException(err::RebuildReplace, msg::RebuildReplace,
                        {target, newFile, error, files::ErrorText(error)});
}

void ReplaceFile(const std::string& from, const std::string& to) {
  files::IFileSystem& fs = Files();
  if (!fs.Rename(from, to)) {
    const int error = fs.LastError();
    throw EQorException(err::RebuildReplace, msg::RebuildReplace,
                        {to, from, error, files::ErrorText(error)});
  }
}

}  // namespace

void RebuildCopyByCursors(TQorRebuildTableCopy& copy) {
  TCursorTableCopy(copy).Run();
}

void RebuildCopyByTable(TQorRebuildTableCopy& copy) {
  TQorTable table;
  table.SetDatabaseName(copy.Source.DatabaseName());
  table.SetSessionName(copy.Source.SessionName());
  table.SetTableName(copy.TableName);
  table.Open();
  table.Close();
  table.OnCopyProgress = [&copy](db::TDataSet&, int percentDone, bool& doContinue) {
    if (copy.Progress) copy.Progress(percentDone, doContinue);
  };
  table.BeforeCopy = [](db::TDataSet&) {};
  table.AfterCopy = [](db::TDataSet&) {};
  table.CopyTable(copy.TableName, copy.Log, copy.Continue, copy.DestinationFileName,
                  copy.DestinationPassword, copy.IgnoreErrors, false, true, copy.MinProgress,
                  copy.MaxProgress);
}

void SetRebuildCopier(TQorRebuildCopier copier) {
  std::lock_guard<std::mutex> lock(gSeamLock);
  gCopier = std::move(copier);
}

files::IFileSystem& MaintenanceFileSystem() {
  return Files();
}

void SetMaintenanceFileSystem(files::IFileSystem* fileSystem) {
  std::lock_guard<std::mutex> lock(gSeamLock);
  gFiles = fileSystem;
}

void SetFreeSpaceProbe(TQorFreeSpaceProbe probe) {
  std::lock_guard<std::mutex> lock(gSeamLock);
  gFreeSpaceProbe = std::move(probe);
}

struct TQorDatabase::TRebuildSettings {
  std::string Password;
  TQorCryptoAlgorithm CryptoAlgorithm = TQorCryptoAlgorithm::craRijndael_128;
  int32_t PageSize = 4096;
  int32_t PageCountInExtent = 8;
  int32_t MaxConnections = 500;
  bool IgnoreErrors = false;
};

bool TQorDatabase::Rebuild(const std::string& targetName, std::string& log, TMaintenance operation,
                           const TRebuildSettings& settings) {
  CheckDatabaseName();
  CheckSessionName(true);
  CheckInactive();
  const bool savedExclusive = Exclusive;
  const bool savedSilent = SilentMode;
  const bool savedReadOnly = ReadOnly;
  log.clear();
  const std::string target = ThroughLinks(targetName);
  const std::string tmpName = target + kTmpSuffix;
  // The working copy is removed and written anew: it may not be the database itself.
  if (SameFile(tmpName, FDatabaseFileName))
    throw EQorException(err::WorkFileIsSource, msg::WorkFileIsSource, {target, tmpName});

  // The operation's events, or the progress form standing in for them.
  TQorDatabaseNotifyEvent before, after;
  TQorDatabaseProgressEvent progress;
  switch (operation) {
    case TMaintenance::Repair:
      before = BeforeRepair, after = AfterRepair, progress = OnRepairProgress;
      break;
    case TMaintenance::Compact:
      before = BeforeCompact, after = AfterCompact, progress = OnCompactProgress;
      break;
    case TMaintenance::ChangePassword:
      before = BeforeChangePassword, after = AfterChangePassword,
      progress = OnChangePasswordProgress;
      break;
    case TMaintenance::ChangeSettings:
      before = BeforeChangeDatabaseSettings, after = AfterChangeDatabaseSettings,
      progress = OnChangeDatabaseSettingsProgress;
      break;
  }
  std::unique_ptr<TfrmWait> form;
  const bool repair = operation == TMaintenance::Repair;
  auto callBefore = [&] {
    if (before) return before(*this);
    if (SilentMode) return;
    form = TfrmWait::Create();
    form->SetPosition(0);
    form->Show(FormText(static_cast<int>(operation)));
    if (repair) {
      form->ShowNow();
      form->ProcessMessages();
    }
  };
  auto report = [&](int percent, bool& doContinue) {
    if (progress) return progress(*this, percent, doContinue);
    if (form == nullptr) return;
    form->SetPosition(percent);
    if (repair && !form->Visible()) form->ShowNow();
    form->ProcessMessages();
    doContinue = !form->Terminated;
  };
  auto callAfter = [&] {
    if (after) return after(*this);
    if (form != nullptr) form->Close();
    form.reset();
  };

  std::unique_ptr<TQorDatabase> destination;
  bool result = false;
  bool replaced = false;
  std::optional<TQorConnectionsLock> connections;
  try {
    callBefore();
    // Room for a copy as large as the database file.
    {
      std::error_code ec;
      const uint64_t size = std::filesystem::file_size(FDatabaseFileName, ec);
      uint64_t free = 0;
      if (!ec) {
        if (!FreeBytes(tmpName, free)) {
          const int error = errno;
          throw EQorException(err::RebuildFreeSpaceUnknown, msg::RebuildFreeSpaceUnknown,
                              {tmpName, error, files::ErrorText(error)});
        }
        if (size > free) throw EQorException(err::RebuildNoFreeSpace, msg::RebuildNoFreeSpace);
      }
    }
    // A target other than the database is held alone until the new file takes its name: a
    // program or database object that has it open would go on writing the file replaced.
    std::unique_ptr<files::IFileHandle> targetHeld;
    if (!SameFile(target, FDatabaseFileName) && Files().Exists(target)) {
      targetHeld = Files().Open(target, files::TAccessMode::amReadWrite,
                                files::TShareMode::smExclusive, files::TCreateMode::OpenExisting);
      if (targetHeld == nullptr && Files().LastError() == EBUSY)
        throw EQorException(err::RebuildFileInUse, msg::RebuildFileInUse, {target});
    }
    // The new file; a left-over of an earlier rebuild goes first.
    destination = std::make_unique<TQorDatabase>(nullptr);
    destination->SilentMode = true;
    bool created = false;
    try {
      if (!RemoveFile(tmpName)) {
        const int error = Files().LastError();
        throw EQorException(err::RebuildReplace, msg::RebuildReplace,
                            {tmpName, tmpName, error, files::ErrorText(error)});
      }
      destination->SetDatabaseFileName(tmpName);
      destination->SetDatabaseName(NewUniqueObjectName("TempDatabase"));
      destination->SetSessionName(FSessionName);
      destination->Password = settings.Password;
      destination->CryptoAlgorithm = settings.CryptoAlgorithm;
      destination->PageSize = settings.PageSize;
      destination->PageCountInExtent = settings.PageCountInExtent;
      destination->MaxConnections = settings.MaxConnections;
      destination->CreateDatabase();
      destination->Open();
      created = true;
    } catch (const std::exception& e) {
      const std::string line = rtl::Format(msg::RebuildCreateDatabase, {std::string(e.what())});
      log += line;
      if (!settings.IgnoreErrors) throw EQorException(err::RebuildCreateDatabase, line);
    }
    if (created) {
      // The source, exclusive and without questions, until the new file has replaced it. One
      // to be replaced is asked for writing whatever ReadOnly says (an open beside other
      // programs leaves it set), as only such an open is refused while another program has
      // the file: that program would go on committing into the file the new one replaced.
      Exclusive = true;
      if (SameFile(target, FDatabaseFileName)) ReadOnly = false;
      OpenWithSilence(true);
      if (SharedWithOtherObjects(*this))
        throw EQorException(err::RebuildFileInUse, msg::RebuildFileInUse, {FDatabaseFileName});
      bool cancelled = false;
      try {
        FHandle->SetSuppressDBHeaderErrors(true);
        RebuildTables(*destination, tmpName, settings, log, report, cancelled);
      } catch (...) {
        try {
          if (FHandle != nullptr) FHandle->SetSuppressDBHeaderErrors(false);
        } catch (...) {
        }
        throw;
      }
      if (FHandle != nullptr) FHandle->SetSuppressDBHeaderErrors(false);
      if (!cancelled) {
        if (WritesFailed(*destination))
          throw EQorException(err::RebuildNewFileFailed, msg::RebuildNewFileFailed, {tmpName});
        bool doContinue = true;
        report(100, doContinue);
        destination->Close();
        destination->TruncateDatabase();
        result = settings.IgnoreErrors || log.empty();
        if (result) {
          // From the last look at who shares the file until this object has let go of it, no
          // object of this program connects: one that joined while the new file is synced and
          // renamed would commit into the file replaced, answered done, and lose every row.
          connections.emplace();
          // An object of this program that connected while the tables were copied.
          if (SharedWithOtherObjects(*this))
            throw EQorException(err::RebuildFileInUse, msg::RebuildFileInUse, {FDatabaseFileName});
          KeepPermissions(target, tmpName);
          // Durable before it takes the name; the name durable before the source goes.
          SyncFile(tmpName);
          SyncFolder(tmpName);
          ReplaceFile(tmpName, target);
          replaced = true;
          targetHeld.reset();
          SyncFolder(target);
        }
      }
      Close();
      connections.reset();
    }
  } catch (...) {
    try {
      if (destination != nullptr) destination->Close();
    } catch (...) {
    }
    destination.reset();
    try {
      Close();
    } catch (...) {
    }
    connections.reset();
    if (!replaced) RemoveFile(tmpName);
    Exclusive = savedExclusive;
    SilentMode = savedSilent;
    ReadOnly = savedReadOnly;
    try {
      callAfter();
    } catch (...) {
    }
    throw;
  }
  destination.reset();
  if (!replaced) RemoveFile(tmpName);
  Exclusive = savedExclusive;
  SilentMode = savedSilent;
  ReadOnly = savedReadOnly;
  callAfter();
  return result;
}

bool TQorDatabase::RebuildTables(TQorDatabase& destination, const std::string& tmpName,
                                 const TRebuildSettings& settings, std::string& log,
                                 const std::function<void(int, bool&)>& progress, bool& cancelled) {
  std::vector<std::string> tables;
  FHandle->GetTablesList(tables);
  TQorRebuildCopier copier;
  {
    std::lock_guard<std::mutex> lock(gSeamLock);
    copier = gCopier;
  }
  if (!copier) copier = &RebuildCopyByTable;
  const int n = static_cast<int>(tables.size());
  bool doContinue = true;
  for (int i = 0; i < n; ++i) {
    const std::string& name = tables[static_cast<size_t>(i)];
    // An older list may hold two tables whose names differ only in the case of accented
    // letters: the new file cannot list the second beside the first, and copying it would
    // replace the first or leave it out. The file is kept as it is.
    if (destination.Handle() != nullptr && destination.Handle()->TableExists(name)) {
      const std::string line = rtl::Format(
          msg::RebuildCopyProblem,
          {name, rtl::Format("Cannot create table. Table '%s' already exists", {name})});
      log += line;
      throw EQorException(err::RebuildCopyProblem, line);
    }
    try {
      if (settings.IgnoreErrors) {
        TQorTable table;
        table.SetDatabaseName(FDatabaseName);
        table.SetSessionName(FSessionName);
        table.SetTableName(name);
        table.RepairTable();
      }
      TQorRebuildTableCopy copy{
          *this,      destination,           name,        tmpName,           settings.Password, log,
          doContinue, settings.IgnoreErrors, i * 100 / n, (i + 1) * 100 / n, progress};
      copier(copy);
    } catch (const std::exception& e) {
      const std::string line = rtl::Format(msg::RebuildCopyProblem, {name, std::string(e.what())});
      log += line;
      // A repair goes past a table it cannot read, never past a new file that cannot be
      // written: the file would take the database's name without the table.
      if (!settings.IgnoreErrors || WritesFailed(destination))
        throw EQorException(err::RebuildCopyProblem, line);
    }
    if (!doContinue) {
      cancelled = true;
      return false;
    }
  }
  return true;
}

void TQorDatabase::OpenWithSilence(bool silent) {
  const bool saved = SilentMode;
  if (silent) SilentMode = true;
  try {
    Open();
  } catch (...) {
    SilentMode = saved;
    throw;
  }
  SilentMode = saved;
}

TQorDatabase::TRebuildSettings TQorDatabase::SettingsOfTheFile(bool silent) {
  CheckDatabaseName();
  CheckSessionName(true);
  CheckInactive();
  OpenWithSilence(silent);
  Close();
  TRebuildSettings s;
  s.Password = Password;
  s.CryptoAlgorithm = CryptoAlgorithm;
  s.PageSize = PageSize;
  s.PageCountInExtent = PageCountInExtent;
  s.MaxConnections = MaxConnections;
  return s;
}

bool TQorDatabase::CompactDatabase(const std::string& newDatabaseFileName) {
  const TRebuildSettings s = SettingsOfTheFile(false);
  std::string log;
  if (!Rebuild(newDatabaseFileName, log, TMaintenance::Compact, s))
    throw EQorException(err::RebuildOperationFailed, msg::RebuildOperationFailed,
                        {std::string("CompactDatabase"), log});
  return true;
}

bool TQorDatabase::CompactDatabase() {
  return CompactDatabase(FDatabaseFileName);
}

bool TQorDatabase::RepairDatabase(const std::string& newDatabaseFileName, std::string& log) {
  // The file is opened once to read its settings, without questions.
  TRebuildSettings s = SettingsOfTheFile(true);
  s.IgnoreErrors = true;
  return Rebuild(newDatabaseFileName, log, TMaintenance::Repair, s);
}

std::string TQorDatabase::RepairDatabase() {
  std::string log;
  if (!RepairDatabase(FDatabaseFileName, log) && log.empty()) log = "Unknown error";
  return log;
}

bool TQorDatabase::ChangeDatabaseSettings(std::string& log, bool ignoreErrors,
                                          const std::string& newPassword,
                                          TQorCryptoAlgorithm newCryptoAlgorithm,
                                          int32_t newPageSize, int32_t newPageCountInExtent,
                                          int32_t newMaxConnections) {
  TRebuildSettings s = SettingsOfTheFile(false);
  if (newMaxConnections <= 0)
    throw EQorException(err::RebuildMaxConnections, msg::RebuildMaxConnections);
  s.Password = newPassword;
  s.CryptoAlgorithm = newCryptoAlgorithm;
  s.PageSize = newPageSize;
  s.PageCountInExtent = newPageCountInExtent;
  s.MaxConnections = newMaxConnections;
  s.IgnoreErrors = ignoreErrors;
  const bool result = Rebuild(FDatabaseFileName, log, TMaintenance::ChangeSettings, s);
  if (result) {
    Password = newPassword;
    CryptoAlgorithm = newCryptoAlgorithm;
  }
  return result;
}

std::string TQorDatabase::ChangePassword(const std::string& newPassword) {
  return ChangePassword(newPassword, CryptoAlgorithm);
}

std::string TQorDatabase::ChangePassword(const std::string& newPassword,
                                         TQorCryptoAlgorithm newCipher) {
  TRebuildSettings s = SettingsOfTheFile(false);
  s.Password = newPassword;
  s.CryptoAlgorithm = newCipher;
  std::string log;
  if (Rebuild(FDatabaseFileName, log, TMaintenance::ChangePassword, s)) {
    Password = newPassword;
    CryptoAlgorithm = newCipher;
  }
  return log;
}

void TQorDatabase::RepairWhileOpening() {
  FRepairing = true;
  try {
    const std::string log = RepairDatabase();
    if (!log.empty()) rtl::GetPrompter().MostrarMensagem(log);
  } catch (...) {
    FRepairing = false;
    throw;
  }
  FRepairing = false;
}

void TQorDatabase::MakeExecutableDatabase(const std::string& exeStubFileName,
                                          const std::string& exeDbFileNameGiven) {
  const std::string exeDbFileName = ThroughLinks(exeDbFileNameGiven);
  CheckDatabaseName();
  CheckSessionName(true);
  if (SameFile(exeDbFileName, FDatabaseFileName) || SameFile(exeDbFileName, exeStubFileName))
    throw EQorException(err::ExecutableTargetIsSource, msg::ExecutableTargetIsSource,
                        {exeDbFileName});
  // What this program committed is in the file before it is copied.
  if (Connected()) FlushBuffers();
  files::IFileSystem& fs = Files();
  auto openOrRaise = [&](const std::string& name, files::TAccessMode access,
                         files::TShareMode share, files::TCreateMode create) {
    auto h = fs.Open(name, access, share, create);
    if (h == nullptr) {
      const int error = fs.LastError();
      throw EQorException(err::ExecutableFile, msg::ExecutableFile,
                          {name, error, files::ErrorText(error)});
    }
    return h;
  };
  // No other program may write the database while it is copied; this program's own open
  // handle writes nothing between its flush and the end of the copy.
  auto database = openOrRaise(
      FDatabaseFileName, files::TAccessMode::amReadOnly,
      Connected() ? files::TShareMode::smShareDenyNone : files::TShareMode::smShareDenyWrite,
      files::TCreateMode::OpenExisting);
  auto stub = openOrRaise(exeStubFileName, files::TAccessMode::amReadOnly,
                          files::TShareMode::smShareDenyNone, files::TCreateMode::OpenExisting);
  const std::string tmpName = exeDbFileName + kTmpSuffix;
  // The working copy is made empty first: it may be neither of the files it is made from.
  if (SameFile(tmpName, FDatabaseFileName) || SameFile(tmpName, exeStubFileName))
    throw EQorException(err::WorkFileIsSource, msg::WorkFileIsSource, {exeDbFileName, tmpName});
  // An earlier executable copy is held alone until the new one takes its name: a program that
  // has it open as its database would go on writing the file replaced.
  std::unique_ptr<files::IFileHandle> targetHeld;
  if (fs.Exists(exeDbFileName)) {
    targetHeld = fs.Open(exeDbFileName, files::TAccessMode::amReadWrite,
                         files::TShareMode::smExclusive, files::TCreateMode::OpenExisting);
    if (targetHeld == nullptr && fs.LastError() == EBUSY)
      throw EQorException(err::RebuildFileInUse, msg::RebuildFileInUse, {exeDbFileName});
  }
  try {
    auto out = openOrRaise(tmpName, files::TAccessMode::amReadWrite, files::TShareMode::smExclusive,
                           files::TCreateMode::CreateAlways);
    std::vector<char> buffer(1 << 20);
    uint64_t at = 0;
    auto append = [&](files::IFileHandle& from, const std::string& name) {
      uint64_t position = 0;
      for (;;) {
        size_t done = 0;
        if (!from.ReadAt(buffer.data(), buffer.size(), position, done)) {
          const int error = from.LastError();
          throw EQorException(err::ExecutableFile, msg::ExecutableFile,
                              {name, error, files::ErrorText(error)});
        }
        if (done == 0) return;
        if (!out->WriteAt(buffer.data(), done, at)) {
          const int error = out->LastError();
          throw EQorException(err::ExecutableFile, msg::ExecutableFile,
                              {tmpName, error, files::ErrorText(error)});
        }
        position += done;
        at += done;
      }
    };
    append(*stub, exeStubFileName);
    append(*database, FDatabaseFileName);
    KeepPermissions(exeDbFileName, tmpName, &exeStubFileName);
    if (!out->Sync()) {
      const int error = out->LastError();
      throw EQorException(err::ExecutableFile, msg::ExecutableFile,
                          {tmpName, error, files::ErrorText(error)});
    }
    out.reset();
    ReplaceFile(tmpName, exeDbFileName);
    SyncFolder(exeDbFileName);
  } catch (...) {
    RemoveFile(tmpName);
    throw;
  }
}

}  // namespace qor
