// The table component's bulk operations: the record copy they share, copying a table into
// another database, and the progress form that stands in for unassigned progress events.
#include "engine/dataset/TableTransfer.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/FieldTypes.h"
#include "engine/core/QorErrors.h"
#include "engine/dataset/CopyFieldData.h"
#include "engine/dataset/Database.h"
#include "engine/dataset/Dialogs.h"
#include "engine/dataset/EngineErrors.h"
#include "engine/dataset/LocalCursor.h"
#include "engine/dataset/Sessions.h"
#include "engine/dataset/Table.h"
#include "engine/expr/ReservedWords.h"
#include "engine/expr/SqlExpression.h"
#include "engine/expr/SqlLexer.h"
#include "engine/storage/DiskTableLoader.h"
#include "engine/storage/DiskTables.h"
#include "platform/files/FileUtil.h"
#include "platform/rtl/Accents.h"
#include "platform/rtl/Base64.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Stream.h"
#include "platform/rtl/Text.h"

namespace qor {

namespace {

// The codes of the table transfer.
constexpr TQorError kFieldTypeNotSupported{10499, TQorErrorKind::Unsupported};
constexpr TQorError kCopyFieldObjectMissing{20297, TQorErrorKind::Misuse};
constexpr TQorError kCopyIntoItself{30447, TQorErrorKind::Misuse};
constexpr TQorError kCopyTableExists{30448, TQorErrorKind::Misuse};
constexpr TQorError kCopyMemoryTableExists{10515, TQorErrorKind::Misuse};
constexpr TQorError kCopyCreateFailed{30450, TQorErrorKind::Misuse};

constexpr const char* kCopyIntoItselfText = "Cannot copy table '%s.%s' into it self";
constexpr const char* kTableExistsText = "Table '%s.%s' already exists";
constexpr const char* kCreateTableErrorText = "Create table '%s.%s' error: '%s'";
constexpr const char* kFieldObjectMissingText =
    "Cannot copy table \"%s\". Field object for field \"%s\" is not created.";

// The progress form one operation shows while the application assigned no event of the family.
class TWaitProgress {
 public:
  TWaitProgress(TQorTable& table, std::string text, bool processAtOnce)
      : table_(table), text_(std::move(text)), processAtOnce_(processAtOnce) {}
  ~TWaitProgress() { form_.reset(); }
  TWaitProgress(const TWaitProgress&) = delete;
  TWaitProgress& operator=(const TWaitProgress&) = delete;

  void Before(const TQorDataSetNotifyEvent& event, db::TDataSet& sender) {
    if (event) {
      event(sender);
      return;
    }
    if (!Allowed()) return;
    form_ = TfrmWait::Create();
    form_->SetPosition(0);
    form_->Show(text_);
    if (processAtOnce_) Pump();
  }
  void Progress(const TQorProgressEvent& event, db::TDataSet& sender, int percent,
                bool& doContinue) {
    if (event) {
      event(sender, percent, doContinue);
      return;
    }
    if (!form_) return;
    form_->SetPosition(percent);
    Pump();
    doContinue = !form_->Terminated;
  }
  void After(const TQorDataSetNotifyEvent& event, db::TDataSet& sender) {
    if (event) {
      event(sender);
      return;
    }
    if (!form_) return;
    form_->Close();
    form_.reset();
  }

 private:
  bool Allowed() const {
    if (table_.Temporary()) return false;
    const TQorDatabase* database = table_.Database();
    return database == nullptr || !database->SilentMode;
  }
  void Pump() { form_->ProcessMessages(); }

  TQorTable& table_;
  std::string text_;
  bool processAtOnce_;
  std::unique_ptr<TfrmWait> form_;
};

// Device and inode of a file; false when it cannot be read.
bool FileIdentity(const std::string& path, dev_t& device, ino_t& inode) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return false;
  device = st.st_dev;
  inode = st.st_ino;
  return true;
}

bool SameFile(const std::string& a, const std::string& b) {
  dev_t da = 0, db = 0;
  ino_t ia = 0, ib = 0;
  if (!FileIdentity(a, da, ia) || !FileIdentity(b, db, ib)) return false;
  return da == db && ia == ib;
}

// The database object whose lock reading or writing the dataset's table takes; null for a
// dataset of another kind.
TQorDatabaseData* LockedObjectOf(db::TDataSet& dataSet) {
  auto* engine = dynamic_cast<TQorDataSet*>(&dataSet);
  auto* cursor = engine != nullptr ? dynamic_cast<TQorLocalCursor*>(engine->Handle()) : nullptr;
  return cursor != nullptr && cursor->TableData() != nullptr ? cursor->TableData()->DatabaseData
                                                             : nullptr;
}

bool FiltersHoldSubquery(db::TDataSet& dataSet) {
  auto* engine = dynamic_cast<TQorDataSet*>(&dataSet);
  return engine != nullptr && engine->Handle() != nullptr &&
         engine->Handle()->FiltersHoldSubquery();
}

// The locks of both tables of a copy from one to the other, held for the whole copy. A copy that
// held only its own table's database object and took the other's row by row could wait forever
// for a copy the other way in another thread, holding that other object and waiting for this
// one. Both objects are taken up front in one order (by address; once when they are the same
// object), and after the session lock when a filter of either table runs subqueries, which take
// the session lock row by row.
class TTransferLocks {
 public:
  TTransferLocks(TQorTable& own, db::TDataSet& other) : sessions_(SessionLock(), std::defer_lock) {
    if (FiltersHoldSubquery(own) || FiltersHoldSubquery(other)) sessions_.lock();
    try {
      TQorDatabaseData* ownObject = LockedObjectOf(own);
      TQorDatabaseData* otherObject = LockedObjectOf(other);
      if (ownObject == nullptr) {
        // No table object of its own (the cursor raises): only the table's own lock.
        own.Handle()->LockTableData();
        ownCursor_ = own.Handle();
        return;
      }
      if (otherObject != nullptr && otherObject != ownObject &&
          std::less<TQorDatabaseData*>()(otherObject, ownObject))
        Take(*otherObject);
      Take(*ownObject);
      if (otherObject != nullptr && otherObject != ownObject && locked_.size() == 1)
        Take(*otherObject);
    } catch (...) {
      Release();
      throw;
    }
  }
  ~TTransferLocks() { Release(); }
  TTransferLocks(const TTransferLocks&) = delete;
  TTransferLocks& operator=(const TTransferLocks&) = delete;

  void Release() noexcept {
    while (!locked_.empty()) {
      locked_.back()->Unlock();
      locked_.pop_back();
    }
    if (ownCursor_ != nullptr) {
      try {
        ownCursor_->UnlockTableData();
      } catch (...) {
      }
      ownCursor_ = nullptr;
    }
    if (sessions_.owns_lock()) sessions_.unlock();
  }

 private:
  void Take(TQorDatabaseData& object) {
    object.Lock();
    locked_.push_back(&object);
  }

  std::unique_lock<std::recursive_mutex> sessions_;
  std::vector<TQorDatabaseData*> locked_;  // in the order taken
  TQorCursor* ownCursor_ = nullptr;        // locked through its cursor instead, not owned
};

// Rows a copy into a database file commits at a time.
constexpr int64_t kCopyRowsPerCommit = 4096;

// Copies every record of source into dest, a disk table just made from source's definitions,
// in their stored form (TQorDiskTableLoader): the log lines, the progress and the stop of
// CopyRecords. False when the copy does not apply, or when with ignoreErrors an index build
// refused a repeated key: the table is then empty again. Without ignoreErrors that raises.
bool CopyRecordsInBulk(TQorTable& source, TQorTable& dest, std::string& log, bool& doContinue,
                       bool ignoreErrors, const TQorProgressEvent& onProgress, int minProgress,
                       int maxProgress) {
  auto* from = dynamic_cast<TQorLocalCursor*>(source.Handle());
  auto* into = dynamic_cast<TQorLocalCursor*>(dest.Handle());
  if (from == nullptr || into == nullptr || source.Filtered()) return false;
  bool copied = false;
  {
    // The copy reads and writes the two tables' pages directly, under neither cursor: another
    // thread of the program writing either table or its database meanwhile would change pages
    // under it. Both database objects are held for the copy, taken in the transfers' order.
    TTransferLocks locks(dest, source);
    if (!TQorDiskTableLoader::Applies(*from, from->TableData(), *into, into->TableData()))
      return false;
    TQorDiskTableLoader loader(*from, from->TableData(), *into, into->TableData());
    // Only a view of the whole table is copied page by page.
    if (source.RecordCount() != loader.SourceRecordCount()) return false;
    const std::string& table = source.TableName();
    const int64_t count = std::max<int64_t>(loader.SourceRecordCount(), 1);
    const int64_t range = static_cast<int64_t>(maxProgress) - minProgress;
    TQorDiskTableLoader::TCopyEvents events;
    events.refused = [&](int64_t recordNo, const std::string& why) {
      log += rtl::Format(
          "Error copying table \"%s\". Record #%d was not imported due to error: %s\r\n\r\n",
          {table, static_cast<long long>(recordNo), why});
      if (!ignoreErrors)
        throw EQorException(err::RebuildRecordRefused, msg::RebuildRecordRefused,
                            {table, static_cast<long long>(recordNo), why});
    };
    // A page that cannot be read is left out with its records; the copy goes on past it.
    events.unreadable = [&](int64_t recordNo, const std::string&) {
      log += "Record #" + rtl::IntToStr(recordNo) + " corrupted and skipped.\r\n";
      return ignoreErrors;
    };
    events.step = [&] {
      if (!onProgress) return true;
      const int percent = minProgress + static_cast<int>(loader.RecordsRead() * range / count);
      onProgress(source, std::min(percent, maxProgress), doContinue);
      if (doContinue) return true;
      log += "Terminated by User.\r\n";
      return false;
    };
    // A repeated key shows only when the index is built: the table is then emptied and copied row
    // by row, each refused row logged.
    events.tolerateRepeatedKey = ignoreErrors;
    copied = loader.CopyAll(events);
  }
  if (copied) return true;
  // Emptying closes the table under its cursor: the component opens it again for the rows.
  dest.Close();
  dest.EmptyTable();
  dest.Open();
  return false;
}

// Commits a copy into a database file in transactions of kCopyRowsPerCommit rows rather than
// one per row; the database is left alone when its session already runs a transaction. A batch
// that cannot be committed, or that a failed row may have left part of, is rolled back whole,
// and the copy posts its rows again one commit each (Pause) up to the row that failed; with
// raiseFailures a commit that fails raises instead, its batch rolled back.
class TBatchedCommits {
 public:
  TBatchedCommits(TQorDatabase* database, bool raiseFailures)
      : database_(database != nullptr && database->Connected() && !database->InTransaction()
                      ? database
                      : nullptr),
        raiseFailures_(raiseFailures) {
    Resume();
  }
  ~TBatchedCommits() { TakeBack(); }
  TBatchedCommits(const TBatchedCommits&) = delete;
  TBatchedCommits& operator=(const TBatchedCommits&) = delete;

  // Rows go into a batch now.
  bool Batching() const { return database_ != nullptr && database_->InTransaction(); }
  // No row went into the open batch yet.
  bool AtBatchStart() const { return Batching() && rows_ == 0; }
  // A row was posted. False when the batch it filled could not be committed and is gone.
  bool RowDone() {
    if (!Batching() || ++rows_ < kCopyRowsPerCommit) return true;
    if (!CommitBatch()) return false;
    Resume();
    return true;
  }
  // Rolls the open batch back.
  void TakeBack() {
    rows_ = 0;
    if (!Batching()) return;
    try {
      database_->Rollback();
    } catch (...) {  // the failure that ended the batch is the one reported
    }
    // A rollback that failed leaves no batch to go back to: batching ends.
    if (database_->InTransaction()) database_ = nullptr;
  }
  // Rows commit one at a time until Resume.
  void Pause() { TakeBack(); }
  void Resume() {
    rows_ = 0;
    if (database_ != nullptr && !database_->InTransaction()) database_->StartTransaction();
  }
  // Commits the last batch; false when it could not be and is gone. No batch follows.
  bool Finish() {
    const bool ok = !Batching() || CommitBatch();
    database_ = nullptr;
    return ok;
  }

 private:
  bool CommitBatch() {
    try {
      database_->Commit(false);
      rows_ = 0;
      return true;
    } catch (...) {
      TakeBack();
      if (raiseFailures_) throw;
      return false;
    }
  }

  TQorDatabase* database_;
  bool raiseFailures_;
  int64_t rows_ = 0;
};

// Whether a refused post left the table untouched: the checks that run before a record is
// written (the dataset's required fields, the engine's constraints, its locks). Any other
// failure may have stopped part way through the write.
bool RefusedBeforeWriting(const std::exception& failure) {
  if (const auto* engine = dynamic_cast<const EQorEngineError*>(&failure))
    return engine->ErrorCode() == TQorCursor::ecConstraint ||
           engine->ErrorCode() == TQorCursor::ecTableLocked;
  return dynamic_cast<const db::EDatabaseError*>(&failure) != nullptr;
}

// The bytes a value gives a byte column, longer than the column holds: refused.
void CheckBytesFit(db::TField& from, db::TField& to) {
  std::string bytes = from.AsString();
  // A fixed-size column pads a shorter value with zero bytes; only those may be left behind.
  if (from.DataType() == db::ftBytes)
    while (!bytes.empty() && bytes.back() == '\0') bytes.pop_back();
  if (bytes.size() <= static_cast<size_t>(std::max(to.Size(), 0))) return;
  throw EQorException(err::ValueTooLong,
                      "The value of field '%s' (%d bytes) does not fit in %d bytes",
                      {from.FieldName(), static_cast<long long>(bytes.size()), to.Size()});
}

// A copy keeps every value whole: a value whose text is longer than the destination's text
// column (a shortened column, a number or date turned into a text too short for it, a wide text
// whose characters past U+FFFF take two of the column's places), or whose bytes are more than
// the destination's byte column holds, is refused instead of being cut to the column's size; a
// copy that stops at its first error (a restructure) stops there, one that logs errors logs it.
void CheckTextFits(db::TField& from, db::TField& to) {
  if (from.IsNull()) return;
  switch (to.DataType()) {
    case db::ftString:
    case db::ftFixedChar:
    case db::ftWideString:
    case db::ftFixedWideChar:
      break;
    case db::ftBytes:
    case db::ftVarBytes:
      CheckBytesFit(from, to);
      return;
    default:
      return;
  }
  std::string text = from.AsString();
  // Letters given decomposed count as the one letter the column stores.
  if (text.find('\xCC') != std::string::npos) text = rtl::ComposeAccents(text);
  // A text column keeps text only: bytes that are no UTF-8 text, a zero byte (where a stored
  // text ends) and, in an 8-bit column, a character its code page has no byte for would come
  // back as something else.
  const bool ansi = to.DataType() == db::ftString || to.DataType() == db::ftFixedChar;
  if (text.find('\0') != std::string::npos || !rtl::IsValidUtf8(text) ||
      (ansi && rtl::Cp1252ToUtf8(rtl::Utf8ToCp1252(text)) != text))
    throw EQorException(err::ValueTooLong,
                        "The value of field '%s' holds characters that field '%s' cannot keep",
                        {from.FieldName(), to.FieldName()});
  const size_t length = rtl::Utf8Length(text);
  // A wide column holds its size in UTF-16 units: a character past U+FFFF takes two.
  size_t units = length;
  if (!ansi)
    for (const char32_t c : rtl::Utf8Decode(text))
      if (c > 0xFFFF) ++units;
  if (units <= static_cast<size_t>(to.Size())) return;
  constexpr size_t kShown = 40;
  const std::string shown = length > kShown ? rtl::Utf8Substr(text, 0, kShown) + "..." : text;
  throw EQorException(err::ValueTooLong,
                      "The value '%s' of field '%s' does not fit in %d characters",
                      {shown, from.FieldName(), to.Size()});
}

// Moves the autoincrement counters of the open table up to the given ones (by field number).
void RaiseAutoincCounters(TQorTable& table,
                          const std::vector<std::pair<int32_t, int64_t>>& counters) {
  auto* cursor = dynamic_cast<TQorLocalCursor*>(table.Handle());
  if (counters.empty() || cursor == nullptr || cursor->TableData() == nullptr) return;
  cursor->TableData()->RaiseAutoincCounters(*cursor, counters);
}

bool CopyRecordsIn(db::TDataSet& source, db::TDataSet& dest, std::string& log, bool& doContinue,
                   bool ignoreErrors, bool mapByObjectID, const TQorProgressEvent& onProgress,
                   int minProgress, int maxProgress, const std::function<void()>& recordDone,
                   TBatchedCommits* batches) {
  bool result = true;
  auto* sourceTable = dynamic_cast<TQorTable*>(&source);
  auto* destTable = dynamic_cast<TQorTable*>(&dest);
  const std::string tableText = sourceTable ? sourceTable->TableName() : std::string("unknown");
  source.CheckBrowseMode();
  const int64_t recordCount = source.RecordCount();
  const int64_t range = static_cast<int64_t>(maxProgress) - minProgress;
  const int64_t step = range != 0 ? recordCount / range + 1 : 1;
  const int64_t interval = std::max<int64_t>(1, std::min<int64_t>(step, 30));
  int64_t recordNo = 1;
  try {
    source.Refresh();
  } catch (...) {
  }
  const db::TBookmark bookmark = source.GetBookmark();
  auto restore = [&] {
    try {
      if (!bookmark.empty() && source.BookmarkValid(bookmark)) source.GotoBookmark(bookmark);
    } catch (...) {
    }
  };
  // Where the open batch began, to post its rows again one commit each when it is lost; rows
  // up to replayUntil (0: none) go that way, and with replayEnds the copy stops after them.
  struct {
    db::TBookmark at;
    int64_t recordNo = 0;
    size_t logSize = 0;
    bool result = true;
  } batchStart;
  int64_t replayUntil = 0;
  bool replayEnds = false, stoppedByUser = false;
  auto replay = [&](int64_t until) {
    batches->Pause();
    source.GotoBookmark(batchStart.at);
    recordNo = batchStart.recordNo;
    log.resize(batchStart.logSize);
    result = batchStart.result;
    replayUntil = until;
  };
  try {
    source.First();
    const bool byPosition = source.FieldCount() == source.FieldDefs().Count();
    for (;;) {
      bool replaying = false;
      while (!source.Eof() && !(replayEnds && recordNo > replayUntil)) {
        if (batches != nullptr && batches->AtBatchStart()) {
          batchStart.at = source.GetBookmark();
          batchStart.recordNo = recordNo;
          batchStart.logSize = log.size();
          batchStart.result = result;
        }
        dest.Insert();
        for (int i = 0; i < source.FieldDefs().Count(); ++i) {
          const db::TFieldDef& def = source.FieldDefs().Items(i);
          // The field at the definition's place stands for it only when it is that column's
          // data field: persistent fields in another order, or a calculated one among them,
          // would copy one column in another's place and leave a column out unsaid.
          db::TField* from = byPosition ? &source.Fields(i) : nullptr;
          if (from == nullptr || from->FieldKind() != db::TFieldKind::fkData ||
              !rtl::AnsiSameText(from->FieldName(), def.Name))
            from = source.FindField(def.Name);
          if (from == nullptr) {
            const std::string line = "Field type is not supported. Table \"" + tableText +
                                     "\", field '" + def.Name + "'";
            log += line + "\r\n";
            result = false;
            if (!ignoreErrors) throw EQorException(kFieldTypeNotSupported, line);
            continue;
          }
          db::TField* to = nullptr;
          if (mapByObjectID && sourceTable && destTable) {
            if (TQorAdvFieldDef* adv = sourceTable->AdvFieldDefs().Find(from->FieldName())) {
              TQorAdvFieldDefs& restructure = sourceTable->RestructureFieldDefs();
              for (int32_t j = 0; j < restructure.Count(); ++j)
                if (restructure.Defs(j).ObjectID == adv->ObjectID) {
                  if (j < dest.FieldCount()) to = &dest.Fields(j);
                  break;
                }
            }
          }
          if (to == nullptr) to = dest.FindField(from->FieldName());
          if (to == nullptr) continue;
          try {
            // Also when errors are only logged: a value cut to fit would pass for copied whole.
            CheckTextFits(*from, *to);
            CopyFieldData(*from, *to);
          } catch (const std::exception& e) {
            log += rtl::Format(
                "Error copying table \"%s\". Record #%d, field '%s' was copied with Null value "
                "due to error: %s\r\n",
                {tableText, static_cast<long long>(recordNo), from->FieldName(),
                 std::string(e.what())});
            try {
              to->Clear();
            } catch (...) {
            }
            result = false;
            if (!ignoreErrors) throw;
          }
        }
        try {
          dest.Post();
          if (recordDone) recordDone();
          if (batches != nullptr && !batches->RowDone()) {
            replay(recordNo);
            replaying = true;
            break;
          }
        } catch (const std::exception& e) {
          const bool untouched =
              dest.State() == db::TDataSetState::dsInsert && RefusedBeforeWriting(e);
          try {
            dest.Cancel();
          } catch (...) {
          }
          // A failure that may have left part of the row in the batch takes the batch back.
          // Rows posted again are not taken back a second time: a rollback that failed may
          // have left the batch open, and they go on one by one whatever happens.
          if (ignoreErrors && batches != nullptr && batches->Batching() && !untouched &&
              replayUntil == 0) {
            replay(recordNo);
            replaying = true;
            break;
          }
          log += rtl::Format(
              "Error copying table \"%s\". Record #%d was not imported due to error: %s\r\n",
              {tableText, static_cast<long long>(recordNo), std::string(e.what())});
          log += "\r\n";
          result = false;
          if (!ignoreErrors) throw;
        }
        // Past the rows posted again one by one, batches go on.
        if (batches != nullptr && replayUntil != 0 && recordNo >= replayUntil && !replayEnds) {
          replayUntil = 0;
          batches->Resume();
        }
        ++recordNo;
        try {
          source.Next();
        } catch (...) {
          // A record that cannot be read: go on at the next one that can. Record numbers run
          // from 1 to the count, the last one included.
          while (recordNo <= recordCount) {
            try {
              source.SetRecNo(static_cast<int>(recordNo));
              break;
            } catch (...) {
              log += "Record #" + rtl::IntToStr(recordNo) + " corrupted and skipped.\r\n";
              ++recordNo;
            }
          }
          if (recordNo > recordCount) break;
        }
        if ((recordNo - 2) % interval == 0 && recordCount > 0) {
          const int percent =
              minProgress + static_cast<int>(std::lround(static_cast<double>(recordNo - 1) *
                                                         static_cast<double>(range) /
                                                         static_cast<double>(recordCount)));
          if (onProgress) onProgress(source, percent, doContinue);
          if (!doContinue) {
            log += "Terminated by User.\r\n";
            result = false;
            break;
          }
        }
      }
      if (replaying) continue;
      // The last batch; lost, its rows are posted again one by one, up to where the copy ended.
      if (batches == nullptr || batches->Finish() || replayEnds) break;
      stoppedByUser = !doContinue;
      replay(recordNo - 1);
      replayEnds = true;
      doContinue = true;
    }
    if (replayEnds && stoppedByUser && doContinue) {
      log += "Terminated by User.\r\n";
      result = false;
      doContinue = false;
    }
  } catch (...) {
    if (dest.State() == db::TDataSetState::dsInsert) {
      try {
        dest.Cancel();
      } catch (...) {
      }
    }
    restore();
    throw;
  }
  restore();
  return result;
}

}  // namespace

bool CopyRecords(db::TDataSet& source, db::TDataSet& dest, std::string& log, bool& doContinue,
                 bool ignoreErrors, bool mapByObjectID, const TQorProgressEvent& onProgress,
                 int minProgress, int maxProgress, const std::function<void()>& recordDone) {
  return CopyRecordsIn(source, dest, log, doContinue, ignoreErrors, mapByObjectID, onProgress,
                       minProgress, maxProgress, recordDone, nullptr);
}

bool TQorTable::CopyTable(const std::string& newTableName, const std::string& destDatabaseFileName,
                          const std::string& destDatabasePassword) {
  std::string log;
  bool doContinue = true;
  return CopyTable(newTableName, log, doContinue, destDatabaseFileName, destDatabasePassword, false,
                   false, true, 0, 100);
}

bool TQorTable::CopyTable(const std::string& newTableName, std::string& log, bool& doContinue,
                          const std::string& destDatabaseFileName,
                          const std::string& destDatabasePassword, bool ignoreErrors,
                          bool overwriteExistingTable, bool copyIndexes, int minProgress,
                          int maxProgress) {
  // An open table stays open (a bookmark does not outlive a reopening) and comes back to its
  // record at the end.
  const bool wasOpen = Active();
  db::TBookmark bookmark;
  if (wasOpen) {
    CheckBrowseMode();
    bookmark = GetBookmark();
  } else {
    Open();
  }

  std::unique_ptr<TQorDatabase> destDatabase;
  TWaitProgress progress(*this, "Copy Table...", true);
  bool beforeRan = false;
  auto finish = [&] {
    if (beforeRan) {
      try {
        progress.After(AfterCopy, *this);
      } catch (...) {
      }
    }
    try {
      if (wasOpen) {
        if (!bookmark.empty() && BookmarkValid(bookmark)) GotoBookmark(bookmark);
      } else {
        Close();
      }
    } catch (...) {
    }
    if (destDatabase) {
      try {
        destDatabase->Close();
      } catch (...) {
      }
      destDatabase.reset();
    }
  };
  // Raises the error, or with ignoreErrors logs it; false in the second case.
  auto refuse = [&](TQorError code, const std::string& text) {
    if (!ignoreErrors) throw EQorException(code, text);
    log += text + "\r\n";
    return false;
  };

  try {
    const bool toOwnDatabase = destDatabaseFileName.empty();
    const bool toMemory = rtl::AnsiSameText(destDatabaseFileName, "MEMORY");
    const std::string ownFileName = Database() ? Database()->DatabaseFileName() : std::string();
    // The destination named as the errors name it.
    std::string destText;
    if (toOwnDatabase)
      destText = InMemory() ? "MEMORY" : (ownFileName.empty() ? DatabaseName() : ownFileName);
    else
      destText = toMemory ? "MEMORY" : destDatabaseFileName;

    // Replacing the destination must never delete the source itself.
    bool intoItself = false;
    if (rtl::AnsiSameText(newTableName, TableName())) {
      if (toOwnDatabase)
        intoItself = true;
      else if (toMemory)
        intoItself = InMemory();
      else
        intoItself = !InMemory() && !Temporary() && SameFile(ownFileName, destDatabaseFileName);
    }
    if (intoItself) {
      const bool r =
          refuse(kCopyIntoItself, rtl::Format(kCopyIntoItselfText, {destText, TableName()}));
      finish();
      return r;
    }

    if (!toOwnDatabase && !toMemory) {
      destDatabase = std::make_unique<TQorDatabase>();
      destDatabase->SetDatabaseName(NewUniqueObjectName("TempDb"));
      destDatabase->SetDatabaseFileName(destDatabaseFileName);
      destDatabase->Password = destDatabasePassword;
      try {
        destDatabase->Open();
      } catch (const std::exception& e) {
        destDatabase.reset();
        if (!ignoreErrors) throw;
        log += std::string(e.what()) + "\r\n";
        finish();
        return false;
      }
    }

    for (int i = 0; i < FieldDefs().Count(); ++i)
      if (FindField(FieldDefs().Items(i).Name) == nullptr)
        throw EQorException(kCopyFieldObjectMissing, kFieldObjectMissingText,
                            {TableName(), FieldDefs().Items(i).Name});

    beforeRan = true;
    progress.Before(BeforeCopy, *this);

    auto place = [&](TQorTable& table, const std::string& name) {
      if (toOwnDatabase) {
        table.SetSessionName(SessionName());
        if (Temporary()) table.SetTemporary(true);
        table.SetDatabaseName(DatabaseName());
        if (InMemory()) table.SetInMemory(true);
      } else if (toMemory) {
        table.SetDatabaseName("MEMORY");
      } else {
        table.SetDatabaseName(destDatabase->DatabaseName());
      }
      table.SetTableName(name);
    };
    TQorTable dest;
    place(dest, newTableName);
    dest.AdvFieldDefs().Assign(RestructureFieldDefs());
    if (copyIndexes) dest.AdvIndexDefs().Assign(RestructureIndexDefs(), true);

    bool proceed = true;
    // The copy is built under a passing name and takes its own only once every row is in: a
    // destination being replaced stays whole until then, and a copy that fails leaves nothing
    // under the name even where what it made cannot be removed (a file that takes no more
    // writes). The names are those of a restructure, so that a copy cut short by a crash is
    // undone, or its swap finished, when the database is next opened alone.
    const std::string mark = NewUniqueObjectName("");
    std::string passingName = RestructureName(true, newTableName, mark);
    const std::string oldName = RestructureName(false, newTableName, mark);
    // A database file's table list keeps 255 bytes of a name.
    constexpr size_t kListedNameBytes = 255;
    if (passingName.size() > kListedNameBytes && !toMemory && !(toOwnDatabase && InMemory()))
      passingName.clear();
    bool replacing = false;
    if (dest.Exists()) {
      if (overwriteExistingTable) {
        replacing = !passingName.empty();
        if (!replacing) dest.DeleteTable();
      } else {
        proceed = refuse(
            toMemory || (toOwnDatabase && InMemory()) ? kCopyMemoryTableExists : kCopyTableExists,
            rtl::Format(kTableExistsText, {destText, TableName()}));
      }
    }
    if (!passingName.empty()) {
      dest.SetTableName(passingName);
      dest.constraintTableName_ = newTableName;
    }
    if (proceed) {
      try {
        dest.CreateTable();
      } catch (const std::exception& e) {
        proceed = refuse(
            kCopyCreateFailed,
            rtl::Format(kCreateTableErrorText, {destText, TableName(), std::string(e.what())}));
      }
    }
    bool result = false;
    if (proceed) {
      dest.Open();
      try {
        const TQorProgressEvent onProgress = [&](db::TDataSet& sender, int percent, bool& go) {
          progress.Progress(OnCopyProgress, sender, percent, go);
        };
        if (!CopyRecordsInBulk(*this, dest, log, doContinue, ignoreErrors, onProgress, minProgress,
                               maxProgress)) {
          // Rows are committed in batches where no transaction of the caller runs: into a
          // database file. Without ignoreErrors a failure raises and takes its batch back; with
          // it a row refused before it was written is left out alone, and a batch that another
          // failure may have left part of a row in is posted again one row per commit.
          TQorDatabase* batched = nullptr;
          if (!toMemory)
            batched = toOwnDatabase ? (InMemory() || Temporary() ? nullptr : Database())
                                    : destDatabase.get();
          TBatchedCommits commits(batched, !ignoreErrors);
          CopyRecordsIn(*this, dest, log, doContinue, ignoreErrors, false, onProgress, minProgress,
                        maxProgress, nullptr, &commits);
          // The copy goes on from the source's counters, as the copy page by page does: a value
          // given to a row deleted since (or left out of the copy) is not given again.
          try {
            RaiseAutoincCounters(dest, AutoincCountersFor(RestructureFieldDefs()));
          } catch (const std::exception& e) {
            if (!ignoreErrors) throw;
            log += "Error copying table \"" + TableName() +
                   "\". Its autoincrement counters were not carried: " + std::string(e.what()) +
                   "\r\n";
          }
        }
      } catch (...) {
        dest.Close();
        // A copy stopped by the error it raises leaves no table of its making behind: part of the
        // rows (page by page, rows committed without their index entries) would pass for the
        // copy. One that logs its errors keeps what it could copy, as the log tells, unless it
        // was to replace a table: that one stays as it was.
        bool keep = ignoreErrors && !replacing;
        if (keep && !passingName.empty()) {
          try {
            dest.RenameTable(newTableName);
          } catch (...) {
            keep = false;
          }
        }
        if (!keep) {
          try {
            dest.DeleteTable();
          } catch (...) {  // the failure that stopped the copy is the one reported
          }
        }
        throw;
      }
      dest.Close();
      result = true;
      if (!passingName.empty()) {
        // The swap: an old destination steps aside, the copy takes the name, the old one goes.
        TQorTable old;
        place(old, newTableName);
        auto failed = [&](const std::exception& e, bool dropCopy) {
          try {
            if (dropCopy && dest.Exists()) dest.DeleteTable();
          } catch (...) {  // the failure of the swap is the one reported
          }
          const bool r = refuse(
              kCopyCreateFailed,
              rtl::Format(kCreateTableErrorText, {destText, TableName(), std::string(e.what())}));
          finish();
          return r;
        };
        if (replacing) {
          try {
            old.RenameTable(oldName);
          } catch (const std::exception& e) {
            return failed(e, true);
          }
        }
        try {
          dest.RenameTable(newTableName);
        } catch (const std::exception& e) {
          // Where the old table cannot take its name back, the whole copy stays beside it: the
          // next open alone gives the name to the copy.
          bool restored = true;
          if (replacing) {
            try {
              old.RenameTable(newTableName);
            } catch (...) {
              restored = false;
            }
          }
          return failed(e, restored);
        }
        if (replacing) {
          try {
            old.DeleteTable();
          } catch (const std::exception& e) {
            // The copy is in place; what is left is a spare of the old rows.
            log +=
                "Error copying table \"" + TableName() +
                "\". Cannot delete the table it replaced due to error: " + std::string(e.what()) +
                "\r\n";
            result = false;
          }
        }
      }
    }
    finish();
    return result;
  } catch (...) {
    finish();
    throw;
  }
}

}  // namespace qor

namespace qor {

namespace {

// Copies every field of source whose name dest has into dest's edited record. A value its
// field cannot keep whole (a text longer than the column) raises, as a number past the column's
// type does, instead of going in cut.
void CopyMatchingFields(db::TDataSet& source, db::TDataSet& dest) {
  for (int i = 0; i < source.FieldCount(); ++i) {
    db::TField& from = source.Fields(i);
    if (db::TField* to = dest.FindField(from.FieldName())) {
      CheckTextFits(from, *to);
      CopyFieldData(from, *to);
    }
  }
}

bool IsKeyableField(const db::TField& field) {
  switch (field.DataType()) {
    case db::ftBlob:
    case db::ftMemo:
    case db::ftGraphic:
    case db::ftFmtMemo:
    case db::ftWideMemo:
      return false;
    default:
      return true;
  }
}

}  // namespace

void TQorTable::BatchMove(TQorDataSet& source, TQorBatchMoveType moveType,
                          const std::string& dstTableIndexNameToIdentifyEqualRecords) {
  DisableControls();
  source.DisableControls();
  const db::TBookmark sourceBookmark = source.Active() ? source.GetBookmark() : db::TBookmark();
  const db::TBookmark ownBookmark = Active() ? GetBookmark() : db::TBookmark();
  const std::string savedIndexFieldNames = IndexFieldNames();
  const std::string savedIndexName = IndexName();
  db::TDataSource* savedMaster = MasterSource();
  SetMasterSource(nullptr);
  SetIndexFieldNames("");

  TWaitProgress progress(*this, "Batch Moving...", false);
  bool beforeRan = false;
  std::string createdIndex;        // on this table
  std::string createdSourceIndex;  // on a table source
  std::string savedSourceIndex, savedSourceFields;
  bool sourceIndexChanged = false;
  auto* sourceTable = dynamic_cast<TQorTable*>(&source);

  // Copy mode replacing a table fills the new one under a passing name beside it and gives it
  // the name only once the move is over, so that a move that fails leaves the old destination
  // whole. The names are those of a restructure, so that a move cut short by a crash is undone,
  // or its swap finished, when the database is next opened alone.
  const std::string formerName = TableName();
  std::string passingName, oldName;
  bool keepPassing = false;  // the old table could not take its name back: the new one stays
  auto placeBeside = [&](TQorTable& table, const std::string& name) {
    table.SetSessionName(SessionName());
    table.SetDatabaseName(DatabaseName());
    if (InMemory()) table.SetInMemory(true);
    if (Temporary()) table.SetTemporary(true);
    table.SetTableName(name);
  };
  // The new table takes the name; the old one steps aside first and goes last.
  auto swapIn = [&] {
    Close();
    TQorTable old;
    placeBeside(old, formerName);
    old.RenameTable(oldName);
    try {
      RenameTable(formerName);
    } catch (...) {
      try {
        old.RenameTable(formerName);
      } catch (...) {
        keepPassing = true;
      }
      throw;
    }
    constraintTableName_.clear();
    passingName.clear();
    try {
      old.DeleteTable();
    } catch (...) {
      // The new table is in place; what is left is a spare of the old rows, which the next
      // open alone deletes.
    }
    Open();
  };
  // After a failure: the new table goes and the component is back on the old one.
  auto dropPassing = [&] {
    if (passingName.empty()) return;
    try {
      if (State() == db::TDataSetState::dsInsert || State() == db::TDataSetState::dsEdit) Cancel();
    } catch (...) {
    }
    try {
      Close();
      if (!keepPassing && TableName() == passingName && Exists()) DeleteTable();
    } catch (...) {  // the failure that stopped the move is the one reported
    }
    try {
      Close();
      SetTableName(formerName);
      constraintTableName_.clear();
      Open();
    } catch (...) {
    }
    passingName.clear();
  };

  auto finish = [&] {
    if (beforeRan) {
      try {
        progress.After(AfterBatchMove, source);
      } catch (...) {
      }
    }
    try {
      if (State() == db::TDataSetState::dsInsert || State() == db::TDataSetState::dsEdit) Cancel();
    } catch (...) {
    }
    try {
      if (savedIndexFieldNames.empty())
        SetIndexName(savedIndexName);
      else
        SetIndexFieldNames(savedIndexFieldNames);
    } catch (...) {
    }
    if (!createdIndex.empty()) {
      try {
        DeleteIndex(createdIndex);
      } catch (...) {
      }
    }
    if (sourceTable && sourceIndexChanged) {
      try {
        if (savedSourceFields.empty())
          sourceTable->SetIndexName(savedSourceIndex);
        else
          sourceTable->SetIndexFieldNames(savedSourceFields);
      } catch (...) {
      }
      if (!createdSourceIndex.empty()) {
        try {
          sourceTable->DeleteIndex(createdSourceIndex);
        } catch (...) {
        }
      }
    }
    try {
      SetMasterSource(savedMaster);
    } catch (...) {
    }
    EnableControls();
    source.EnableControls();
    try {
      if (!sourceBookmark.empty() && source.Active() && source.BookmarkValid(sourceBookmark))
        source.GotoBookmark(sourceBookmark);
    } catch (...) {
    }
    try {
      if (!ownBookmark.empty() && Active() && BookmarkValid(ownBookmark)) GotoBookmark(ownBookmark);
    } catch (...) {
    }
  };

  try {
    source.Open();
    const bool exists = Exists();
    if (moveType == bmtCopy || !exists) {
      Close();
      source.FieldDefs().Update();
      FieldDefs().Assign(source.FieldDefs());
      source.IndexDefs().Update();
      IndexDefs().Assign(source.IndexDefs());
      AdvFieldDefs().Clear();
      AdvIndexDefs().Clear();
      if (exists) {
        const std::string mark = NewUniqueObjectName("");
        // A database file's table list keeps 255 bytes of a name: a longer passing name could
        // not be told after a crash, and such a table is replaced in place as before.
        constexpr size_t kListedNameBytes = 255;
        passingName = RestructureName(true, formerName, mark);
        oldName = RestructureName(false, formerName, mark);
        if (!InMemory() && passingName.size() > kListedNameBytes) passingName.clear();
        if (!passingName.empty()) {
          SetTableName(passingName);
          constraintTableName_ = formerName;
        }
      }
      CreateTable();
    }
    Open();
    source.First();

    if (moveType != bmtCopy) {
      if (!dstTableIndexNameToIdentifyEqualRecords.empty()) {
        SetIndexName(dstTableIndexNameToIdentifyEqualRecords);
      } else if (IndexName().empty()) {
        IndexDefs().Update();
        std::string primary;
        for (int i = 0; i < IndexDefs().Count() && primary.empty(); ++i)
          if (IndexDefs().Items(i).HasOption(db::ixPrimary)) primary = IndexDefs().Items(i).Name;
        if (!primary.empty()) {
          SetIndexName(primary);
        } else {
          std::vector<std::string> fields, asc, cases;
          for (int i = 0; i < source.FieldCount(); ++i) {
            const db::TField& f = source.Fields(i);
            const db::TField* own = FindField(f.FieldName());
            if (own == nullptr || !IsKeyableField(*own)) continue;
            fields.push_back(own->FieldName());
            asc.push_back("ASC");
            cases.push_back("CASE");
          }
          bool created = false;
          const std::string name = FindOrCreateIndex(fields, asc, cases, created);
          if (created) createdIndex = name;
          SetIndexName(name);
        }
      }
    }

    int64_t total = source.RecordCount();
    if (moveType == bmtSynchronize) total += RecordCount();
    int64_t i = 1;
    bool doContinue = true;
    beforeRan = true;
    progress.Before(BeforeBatchMove, source);
    auto report = [&] {
      const int percent = total > 0 ? static_cast<int>(std::lround(static_cast<double>(i) * 100.0 /
                                                                   static_cast<double>(total)))
                                    : 100;
      progress.Progress(OnBatchMoveProgress, source, percent, doContinue);
      return doContinue;
    };

    // The record of this table with the source record's key; false when there is none. A key
    // value longer than this table's key field is no key this table can hold: cut to the field,
    // it would find another record (to be deleted or updated, or taken for the source's).
    auto findInThis = [&] {
      std::vector<db::TField*> keyFields;
      for (int k = 0; k < IndexFieldCount(); ++k) keyFields.push_back(&IndexFields(k));
      for (db::TField* keyField : keyFields) {
        db::TField* from = source.FindField(keyField->FieldName());
        if (from == nullptr || from->IsNull()) continue;
        try {
          CheckTextFits(*from, *keyField);
        } catch (const EQorException&) {
          return false;
        }
      }
      SetKey();
      for (db::TField* keyField : keyFields) {
        const db::TField* from = source.FindField(keyField->FieldName());
        if (from == nullptr || from->IsNull())
          keyField->Clear();
        else
          keyField->SetValue(from->Value());
      }
      return GotoKey();
    };
    auto insertRecord = [&] {
      Append();
      try {
        CopyMatchingFields(source, *this);
        Post();
      } catch (...) {
        // A record that cannot go in stops the move: nothing is dropped without a word.
        Cancel();
        throw;
      }
    };
    auto updateRecord = [&] {
      Edit();
      try {
        CopyMatchingFields(source, *this);
        Post();
      } catch (...) {
        Cancel();
        throw;
      }
    };

    while (!source.Eof()) {
      if (!report()) break;
      if (moveType == bmtCopy) {
        insertRecord();
      } else {
        const bool found = findInThis();
        switch (moveType) {
          case bmtAppend:
            if (!found) insertRecord();
            break;
          case bmtAppendUpdate:
          case bmtSynchronize:
            if (found)
              updateRecord();
            else
              insertRecord();
            break;
          case bmtDelete:
            if (found) Delete();
            break;
          case bmtUpdate:
            if (found) updateRecord();
            break;
          case bmtCopy:
            break;
        }
      }
      source.Next();
      ++i;
    }

    if (moveType == bmtSynchronize && doContinue) {
      total = static_cast<int64_t>(source.RecordCount()) + RecordCount();
      // The source looks each of this table's records up by this table's key fields.
      std::vector<std::string> keyNames, asc, cases;
      for (int k = 0; k < IndexFieldCount(); ++k) keyNames.push_back(IndexFields(k).FieldName());
      const db::TIndexDef* ownIndex = nullptr;
      IndexDefs().Update();
      if (const int at = IndexDefs().IndexOf(IndexName()); at >= 0)
        ownIndex = &IndexDefs().Items(at);
      for (const std::string& name : keyNames) {
        asc.push_back(ownIndex && ownIndex->IsDescending(name) ? "DESC" : "ASC");
        cases.push_back(ownIndex && ownIndex->IsCaseInsensitive(name) ? "NO_CASE" : "CASE");
      }
      if (sourceTable) {
        savedSourceIndex = sourceTable->IndexName();
        savedSourceFields = sourceTable->IndexFieldNames();
        bool created = false;
        const std::string name = sourceTable->FindOrCreateIndex(keyNames, asc, cases, created);
        if (created) createdSourceIndex = name;
        sourceIndexChanged = true;
        sourceTable->SetIndexName(name);
      }
      auto inSource = [&] {
        if (sourceTable) {
          std::vector<db::TField*> sourceKeys;
          for (int k = 0; k < sourceTable->IndexFieldCount(); ++k)
            sourceKeys.push_back(&sourceTable->IndexFields(k));
          // A key longer than the source's key field is no key the source holds: cut to the
          // field, it would find another record and keep this one.
          for (db::TField* keyField : sourceKeys) {
            db::TField& own = FieldByName(keyField->FieldName());
            if (own.IsNull()) continue;
            try {
              CheckTextFits(own, *keyField);
            } catch (const EQorException&) {
              return false;
            }
          }
          sourceTable->SetKey();
          for (db::TField* keyField : sourceKeys) {
            const db::TField& own = FieldByName(keyField->FieldName());
            if (own.IsNull())
              keyField->Clear();
            else
              keyField->SetValue(own.Value());
          }
          return sourceTable->GotoKey();
        }
        std::vector<rtl::Variant> values;
        std::string fields;
        for (const std::string& name : keyNames) {
          values.push_back(FieldByName(name).Value());
          fields += (fields.empty() ? "" : ";") + name;
        }
        return source.Locate(fields,
                             values.size() == 1 ? values[0] : rtl::Variant::VarArrayOf(values), 0);
      };
      First();
      while (!Eof()) {
        if (!report()) break;
        if (!inSource())
          Delete();
        else
          Next();
        ++i;
      }
    }
    // A move stopped through its progress keeps the rows moved so far, as one in place would.
    if (!passingName.empty()) swapIn();
  } catch (...) {
    dropPassing();
    finish();
    throw;
  }
  finish();
}

}  // namespace qor

namespace qor {

namespace {

// ---- The SQL script ----------------------------------------------------------------------------

constexpr TQorError kExportValueNotWritable{10516, TQorErrorKind::Unsupported};
constexpr const char* kExportValueNotWritableText =
    "Cannot export value %s of column '%s' to an SQL script";

// A name goes in as it is when it is a plain word (ASCII letters, digits and "_", not beginning
// with a digit) and no reserved word; any other in brackets, a "]" in it doubled, so that no
// name can end the bracket early or be read as a text, a parameter or a keyword.
std::string SqlName(const std::string& name) {
  bool plain = !name.empty() && !(name[0] >= '0' && name[0] <= '9');
  for (const char c : name) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) plain = false;
  }
  if (plain && FindReservedWord(name) < 0) return name;
  std::string out = "[";
  for (const char c : name) {
    out += c;
    if (c == ']') out += ']';
  }
  return out + "]";
}

// A text between single quotes, every quote in it doubled.
std::string SqlText(std::string_view text) {
  std::string out = "'";
  for (const char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

std::string SqlBytes(std::string_view bytes) {
  return "MimeToBin('" + rtl::CodificarBase64(bytes) + "')";
}

// Numbers never follow the user's decimal separator: the shortest text that reads back as the
// same double, with a point. SQL has no literal for an infinity or a "not a number": a column
// holding one stops the export (written as "inf" or "nan", the script could not be read back).
std::string SqlFloat(double value, const std::string& column) {
  if (!std::isfinite(value))
    throw EQorException(kExportValueNotWritable, kExportValueNotWritableText,
                        {std::string(std::isnan(value) ? "NaN"
                                     : value > 0       ? "+Inf"
                                                       : "-Inf"),
                         column});
  char buffer[64];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, end.ptr);
}

// A whole number as SQL reads it back. The lexer reads the sign apart from the digits, and the
// digits of the smallest 64-bit number are one past the largest it takes: that one is written
// as a difference.
std::string SqlWholeNumber(int64_t value) {
  if (value == std::numeric_limits<int64_t>::min()) return std::to_string(value + 1) + " - 1";
  return std::to_string(value);
}

std::string TwoDigits(int v) {
  return rtl::Format("%.2d", {v});
}

std::string SqlDate(rtl::TDateTime value) {
  int y = 0, m = 0, d = 0;
  rtl::DecodeDate(value, y, m, d);
  return rtl::Format("'%.4d-%.2d-%.2d'", {y, m, d});
}

std::string SqlTime(rtl::TDateTime value) {
  int h = 0, n = 0, s = 0, ms = 0;
  rtl::DecodeTime(value, h, n, s, ms);
  return "ToDate('" + TwoDigits(h) + ":" + TwoDigits(n) + ":" + TwoDigits(s) + "','HH24:NN:SS')";
}

// A time of a row. The time literals carry whole seconds only; the milliseconds are added to
// them (a time plus a number counts milliseconds).
std::string SqlRowTime(rtl::TDateTime value) {
  int h = 0, n = 0, s = 0, ms = 0;
  rtl::DecodeTime(value, h, n, s, ms);
  const std::string seconds = SqlTime(value);
  return ms == 0 ? seconds : seconds + " + " + std::to_string(ms);
}

std::string SqlDateTime(rtl::TDateTime value) {
  int y = 0, m = 0, d = 0, h = 0, n = 0, s = 0, ms = 0;
  rtl::DecodeDate(value, y, m, d);
  rtl::DecodeTime(value, h, n, s, ms);
  return rtl::Format("'%.4d-%.2d-%.2d %.2d:%.2d:%.2d'", {y, m, d, h, n, s});
}

// A date and time of a row. Its literal carries whole seconds only; the milliseconds are added
// to it as a fraction of a day.
std::string SqlRowDateTime(rtl::TDateTime value) {
  int h = 0, n = 0, s = 0, ms = 0;
  rtl::DecodeTime(value, h, n, s, ms);
  const std::string seconds = SqlDateTime(value);
  if (ms == 0) return seconds;
  return "CAST(" + seconds + " AS TIMESTAMP) + " + rtl::Format("0.%.3d", {ms}) + "/86400";
}

bool IsPlainNumber(const std::string& text) {
  double parsed = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), parsed);
  // "inf", "infinity" and "nan" read as doubles too, but SQL takes them for names.
  return !text.empty() && r.ec == std::errc() && r.ptr == text.data() + text.size() &&
         std::isfinite(parsed);
}

bool IsDateDefaultWord(const std::string& text) {
  static const char* const words[] = {"NOW", "CURRENT_TIMESTAMP", "CURRENT_TIME", "CURRENT_DATE",
                                      "SYSDATE"};
  return std::any_of(std::begin(words), std::end(words),
                     [&](const char* w) { return rtl::AnsiSameText(text, w); });
}

bool SameTokens(const std::vector<TToken>& a, const std::vector<TToken>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const TToken& x, const TToken& y) {
    return x.TokenType == y.TokenType && x.ReservedWord == y.ReservedWord && x.Text == y.Text;
  });
}

// The byte offset of a lexer position: lines start after a line feed, columns count the
// characters from 1, carriage returns not counted.
size_t OffsetOfPosition(const std::string& text, int32_t line, int32_t column) {
  size_t at = 0;
  for (int32_t l = 1; l < line && at < text.size(); ++at)
    if (text[at] == '\n') ++l;
  for (int32_t c = 1; at < text.size(); ++at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (text[at] == '\r' || (byte & 0xC0) == 0x80) continue;
    if (c == column) break;
    ++c;
  }
  return at;
}

// The text of an expression without what follows its last token: a comment (a "--" one, or a
// "/*" one never closed, would swallow the rest of a statement) and a ";" (which would end it).
// Empty when it cannot be told.
std::string ExpressionWithoutTail(const std::string& text, const std::vector<TToken>& tokens) {
  if (tokens.empty()) return {};
  const size_t start = OffsetOfPosition(text, tokens.back().LineNum, tokens.back().ColumnNum);
  // The shortest text giving the same tokens ends where the last one does.
  for (size_t end = start + 1; end <= text.size(); ++end) {
    try {
      TQorLexer lexer(text.substr(0, end), nullptr, true);
      if (lexer.NumCommands() == 1 && SameTokens(lexer.Commands(0).Tokens, tokens))
        return text.substr(0, end);
    } catch (const std::exception&) {
      // a cut inside a quoted text or a name in brackets
    }
  }
  return {};
}

// A text default the column evaluates as an expression, as SQL that gives the same default back:
// NOW and its kin bare (CREATE TABLE keeps them as words); a lone quoted text (what CREATE TABLE
// stores for DEFAULT 'x': "x", quotes and all) as the text it stands for; any other expression
// between parentheses, without the comment or ";" after its last token (a comment within it
// is closed, or ends at a line feed of its own). Empty when the text is a plain value.
std::string SqlDefaultExpression(const TQorVariant& value) {
  if (!value.IsStringDataType() || value.IsNull() || !IsDefaultValueExpression(value)) return {};
  const std::string text = value.AsVariant().AsString();
  if (IsDateDefaultWord(text)) return rtl::UpperCase(text);
  std::string expression;
  try {
    TQorLexer lexer(text, nullptr, true);
    if (lexer.NumCommands() != 1) return {};
    const auto& tokens = lexer.Commands(0).Tokens;
    if (tokens.size() == 1 && tokens[0].TokenType == tktQuotedString)
      return SqlText(tokens[0].Text);
    expression = ExpressionWithoutTail(text, tokens);
  } catch (const std::exception&) {
    return {};
  }
  if (expression.empty()) return {};
  return "(" + expression + ")";
}

// A DEFAULT, MINVALUE or MAXVALUE of a column of the given type; empty for none.
std::string SqlLiteral(const TQorVariant& value, TQorAdvancedFieldType columnType,
                       const std::string& column) {
  if (value.IsNull()) return {};
  switch (value.DataType()) {
    case bftChar:
    case bftVarchar:
    case bftClob:
    case bftWideChar:
    case bftWideVarchar:
    case bftWideClob: {
      const std::string text = value.AsVariant().AsString();
      // A text stands bare only where it is a number for a numeric column; anything else is
      // a quoted text, never SQL of its own.
      if (!IsStringAdvancedFieldType(columnType) && columnType != aftMemo &&
          columnType != aftWideMemo && columnType != aftFormattedMemo && IsPlainNumber(text))
        return text;
      return SqlText(text);
    }
    case bftSignedInt8:
    case bftSignedInt16:
    case bftSignedInt32:
    case bftSignedInt64:
    case bftUnsignedInt8:
    case bftUnsignedInt16:
    case bftUnsignedInt32:
      return SqlWholeNumber(value.AsInt64());
    case bftSingle:
    case bftDouble:
    case bftExtended:
    case bftCurrency:
      return SqlFloat(value.AsDouble(), column);
    case bftLogical:
      return value.AsBoolean() ? "True" : "False";
    case bftDate:
      return SqlDate(value.AsTDate());
    case bftTime:
      return SqlTime(value.AsTTime());
    case bftDateTime:
      return SqlDateTime(value.AsTDateTime());
    case bftBlob:
    case bftBytes:
    case bftVarBytes:
      return SqlBytes(value.AsVariant().AsString());
    default:
      return SqlText(value.AsVariant().AsString());
  }
}

// A MINVALUE or MAXVALUE as the CREATE TABLE grammar reads it, a 64-bit integer; empty when
// the limit is none or not such a number (a text, a fraction, a date), which a script cannot
// carry.
std::string SqlLimit(const TQorVariant& value) {
  if (value.IsNull()) return {};
  switch (value.DataType()) {
    case bftSignedInt8:
    case bftSignedInt16:
    case bftSignedInt32:
    case bftSignedInt64:
    case bftUnsignedInt8:
    case bftUnsignedInt16:
    case bftUnsignedInt32:
      return std::to_string(value.AsInt64());
    case bftSingle:
    case bftDouble:
    case bftExtended:
    case bftCurrency: {
      const double d = value.AsDouble();
      // Within the range where every double is exact and the conversion safe.
      if (!std::isfinite(d) || d != std::trunc(d) || std::fabs(d) > 9.0e15) return {};
      return std::to_string(static_cast<int64_t>(d));
    }
    default:
      return {};
  }
}

const char* CompressionName(TQorCompressionAlgorithm algorithm) {
  switch (algorithm) {
    case acaZLIB:
      return "ZLIB";
    case acaBZIP:
      return "BZIP";
    case acaPPM:
      return "PPM";
    default:
      return "NONE";
  }
}

bool IsTextColumn(TQorAdvancedFieldType type) {
  return IsStringAdvancedFieldType(type) || type == aftMemo || type == aftFormattedMemo ||
         type == aftWideMemo;
}

bool ListedIn(const std::string& field, const std::string& list) {
  for (const std::string& name : SplitIndexFieldList(list))
    if (rtl::AnsiSameText(name, field)) return true;
  return false;
}

// One value of the current record.
std::string SqlValue(db::TField& field, TQorAdvancedFieldType type) {
  if (field.IsNull()) return "NULL";
  if (IsTextColumn(type)) return SqlText(field.AsString());
  switch (type) {
    case aftDate:
      return SqlDate(field.AsDateTime());
    case aftTime:
      return SqlRowTime(field.AsDateTime());
    case aftDateTime:
    case aftTimeStamp:
      return SqlRowDateTime(field.AsDateTime());
    case aftBoolean:
      return field.AsBoolean() ? "True" : "False";
    case aftSingle:
    case aftDouble:
    case aftExtended:
      return SqlFloat(field.AsFloat(), field.FieldName());
    case aftCurrency:
      return SqlFloat(field.AsFloat(), field.FieldName());
    case aftBytes:
    case aftVarBytes:
    case aftBlob:
    case aftGraphic:
      return SqlBytes(field.AsString());
    default:
      if (IsNumericAdvancedFieldType(type)) return SqlWholeNumber(field.AsLargeInt());
      return SqlText(field.AsString());
  }
}

}  // namespace

void TQorTable::ExportToSQL(rtl::TStream& stream) {
  CheckInactive();
  Open();
  try {
    const std::string table = SqlName(TableName());
    TQorAdvFieldDefs& fields = RestructureFieldDefs();
    std::string out;
    auto flush = [&] {
      stream.WriteText(out);
      out.clear();
    };
    if (ExportToSqlOptions.Structure) {
      if (ExportToSqlOptions.AddDropTable) out += "DROP TABLE " + table + ";\r\n";
      out += "CREATE TABLE " + table + " (\r\n";
      for (int32_t i = 0; i < fields.Count(); ++i) {
        const TQorAdvFieldDef& f = fields.Defs(i);
        if (i > 0) out += ",\r\n";
        out += "  " + SqlName(f.Name);
        out += f.DataType == aftString ? std::string(" VARCHAR")
                                       : " " + AdvancedFieldTypeToSQLName(f.DataType);
        if (IsStringOrBytesAdvancedFieldType(f.DataType) && f.DataType != aftGuid)
          out += "(" + std::to_string(f.Size) + ")";
        if (ExportToSqlOptions.BlobSettings && IsBLOBAdvancedFieldType(f.DataType)) {
          out += " BLOBBlockSize " + std::to_string(f.BLOBBlockSize);
          out += std::string(" BLOBCompressionAlgorithm ") +
                 CompressionName(f.BLOBCompressionAlgorithm);
          out += " BLOBCompressionMode " + std::to_string(f.BLOBCompressionMode);
        }
        std::string d = SqlDefaultExpression(f.DefaultValue);
        if (d.empty()) d = SqlLiteral(f.DefaultValue, f.DataType, f.Name);
        if (!d.empty()) out += " DEFAULT " + d;
        if (f.Required) out += " NOT NULL";
        if (const std::string v = SqlLimit(f.MinValue); !v.empty()) out += " MINVALUE " + v;
        if (const std::string v = SqlLimit(f.MaxValue); !v.empty()) out += " MAXVALUE " + v;
      }
      TQorAdvIndexDefs& indexes = RestructureIndexDefs();
      for (int32_t i = 0; i < indexes.Count(); ++i) {
        const TQorAdvIndexDef& x = indexes.Defs(i);
        if (x.Temporary) continue;
        out += ", \r\n";
        if (x.Options & db::ixPrimary)
          out += "  PRIMARY KEY";
        else if (x.Options & db::ixUnique)
          out += "  UNIQUE INDEX";
        else
          out += "  INDEX";
        if (!x.Name.empty()) out += " " + SqlName(x.Name);
        out += " (";
        bool first = true;
        for (const std::string& column : SplitIndexFieldList(x.Fields)) {
          if (!first) out += ", ";
          first = false;
          out += SqlName(column);
          if (ListedIn(column, x.DescFields) ||
              ((x.Options & db::ixDescending) && x.DescFields.empty()))
            out += " DESC";
          if (ListedIn(column, x.CaseInsFields) ||
              ((x.Options & db::ixCaseInsensitive) && x.CaseInsFields.empty()))
            out += " NOCASE";
        }
        out += ")";
      }
      out += "\r\n);\r\n";
      flush();
    }
    if (ExportToSqlOptions.Data) {
      std::vector<std::pair<db::TField*, TQorAdvancedFieldType>> columns;
      std::string names;
      for (int32_t i = 0; i < fields.Count(); ++i) {
        db::TField* field = FindField(fields.Defs(i).Name);
        if (field == nullptr) continue;
        columns.emplace_back(field, fields.Defs(i).DataType);
        names += (names.empty() ? "" : ", ") + SqlName(fields.Defs(i).Name);
      }
      const std::string head =
          "INSERT INTO " + table + " " +
          (ExportToSqlOptions.FieldNamesInInserts ? "(" + names + ") values (" : "values (");
      for (First(); !Eof(); Next()) {
        out += head;
        for (size_t k = 0; k < columns.size(); ++k) {
          if (k > 0) out += ", ";
          out += SqlValue(*columns[k].first, columns[k].second);
        }
        out += ");\r\n";
        if (out.size() > 65536) flush();
      }
    }
    out += "\r\n";
    flush();
  } catch (...) {
    Close();
    throw;
  }
  Close();
}

void TQorTable::ExportToSQL(const std::string& fileName) {
  // The script is written beside the file and takes its name only once whole and synced: an
  // export that fails (a table that cannot be opened, a value that cannot be written, a full
  // disk) leaves an earlier file of that name as it was, and no part of a script behind. A name
  // that is a link has the file it points to replaced, and a file replaced keeps its mode.
  files::TReplacementFile replacement(fileName);
  auto failed = [&](int error) {
    return rtl::EInOutError("Cannot create file \"" + fileName + "\". " + std::strerror(error));
  };
  if (!replacement.Create()) throw failed(replacement.LastError());
  {
    rtl::TFileStream file(replacement.Path(), rtl::TFileStream::TMode::Create);
    ExportToSQL(file);
  }
  if (!replacement.Commit()) throw failed(replacement.LastError());
}

std::string TQorTable::ExportToSQL() {
  rtl::TMemoryStream stream;
  ExportToSQL(stream);
  stream.SetPosition(0);
  return stream.ReadAll();
}

}  // namespace qor

namespace qor {

namespace {

constexpr TQorError kImportNoCursor{10259, TQorErrorKind::Misuse};
constexpr TQorError kExportNoCursor{10262, TQorErrorKind::Misuse};
constexpr TQorError kRestructureInTransaction{20180, TQorErrorKind::Misuse};
constexpr int32_t kCreateInTransaction = 20182;

// Names the first index definition that has no name.
void NameFirstUnnamedIndex(TQorAdvIndexDefs& defs) {
  for (int32_t i = 0; i < defs.Count(); ++i)
    if (defs.Defs(i).Name.empty()) {
      defs.Defs(i).Name = "idxPrimaryKey";
      return;
    }
}

void NameFirstUnnamedIndex(db::TIndexDefs& defs) {
  for (int i = 0; i < defs.Count(); ++i)
    if (defs.Items(i).Name.empty()) {
      defs.Items(i).Name = "idxPrimaryKey";
      return;
    }
}

}  // namespace

bool TQorTable::ImportTable(db::TDataSet& sourceTable) {
  std::string log;
  return ImportTable(sourceTable, log, nullptr);
}

bool TQorTable::ImportTable(db::TDataSet& sourceTable, std::string& log,
                            const db::TIndexDefs* indexDefs) {
  SetFilteredValue(false);
  const size_t logBefore = log.size();
  CheckInactive();
  IndexDefs().Clear();
  AdvIndexDefs().Clear();
  FieldDefs().Clear();
  AdvFieldDefs().Clear();
  if (auto* engineSource = dynamic_cast<TQorDataSet*>(&sourceTable)) {
    if (engineSource->AdvFieldDefs().Count() == 0 && engineSource->Active())
      FieldDefsToAdvFieldDefs(engineSource->FieldDefs(), AdvFieldDefs());
    else
      AdvFieldDefs().Assign(engineSource->AdvFieldDefs());
    AdvIndexDefs().Assign(engineSource->AdvIndexDefs(), true);
    NameFirstUnnamedIndex(AdvIndexDefs());
  } else {
    sourceTable.FieldDefs().Update();
    FieldDefs().Assign(sourceTable.FieldDefs());
    if (indexDefs != nullptr) {
      for (int i = 0; i < indexDefs->Count(); ++i) {
        const db::TIndexDef& x = indexDefs->Items(i);
        if (x.Fields.empty()) {
          log += "Cannot import index '" + x.Name +
                 "'. Index type is not supported, index skipped\r\n";
          continue;
        }
        db::TIndexDef& copy = IndexDefs().Add(x.Name, x.Fields, x.Options);
        copy.DescFields = x.DescFields;
        copy.CaseInsFields = x.CaseInsFields;
      }
    }
    NameFirstUnnamedIndex(IndexDefs());
  }
  try {
    CreateTable();
  } catch (const std::exception& e) {
    log += "Error importing table. Cannot create table due to error: " + std::string(e.what()) +
           "\r\n";
    return false;
  }
  Open();
  if (Handle() == nullptr) throw EQorException(kImportNoCursor, msg::NilPointerOccured);
  TWaitProgress progress(*this, "Import Table...", false);
  std::unique_ptr<TTransferLocks> locks;
  auto release = [&] {
    try {
      progress.After(AfterImport, *this);
    } catch (...) {
    }
    locks.reset();
    Close();
  };
  try {
    progress.Before(BeforeImport, *this);
    std::string copyLog;
    bool doContinue = true;
    const TQorProgressEvent onProgress = [&](db::TDataSet& sender, int percent, bool& go) {
      progress.Progress(OnImportProgress, sender, percent, go);
    };
    // The source opens before this table's database object is locked: opening a component takes
    // the session lock, and a session connecting to that database object in another thread
    // holds the session lock while it waits for the database object's.
    try {
      sourceTable.Open();
    } catch (...) {
      // Nothing came in: the table this import made goes again, so that a later try can make it.
      release();
      try {
        DeleteTable();
      } catch (...) {  // the failure to open the source is the one reported
      }
      throw;
    }
    // So does reading a source whose filter runs subqueries: the session lock is then taken
    // first, for the whole copy.
    locks = std::make_unique<TTransferLocks>(*this, sourceTable);
    CopyRecords(sourceTable, *this, copyLog, doContinue, true, false, onProgress, 0, 100);
    if (!copyLog.empty())
      log += "Error importing table. Cannot copy data due to error: " + copyLog + "\r\n";
  } catch (...) {
    release();
    throw;
  }
  release();
  return log.size() == logBefore;
}

bool TQorTable::ExportTable(db::TDataSet& destinationTable,
                            const std::function<void()>& createTablePointer) {
  std::string log;
  return ExportTable(destinationTable, createTablePointer, log);
}

bool TQorTable::ExportTable(db::TDataSet& destinationTable,
                            const std::function<void()>& createTablePointer, std::string& log) {
  const size_t logBefore = log.size();
  destinationTable.Close();
  // An open table stays open (a bookmark does not outlive a reopening) and comes back to its
  // record at the end.
  const bool wasOpen = Active();
  db::TBookmark bookmark;
  if (wasOpen) {
    CheckBrowseMode();
    bookmark = GetBookmark();
  } else {
    Open();
  }
  if (Handle() == nullptr) throw EQorException(kExportNoCursor, msg::NilPointerOccured);
  if (auto* engineDest = dynamic_cast<TQorDataSet*>(&destinationTable)) {
    engineDest->AdvFieldDefs().Assign(RestructureFieldDefs());
  } else {
    destinationTable.FieldDefs().Assign(FieldDefs());
  }
  // A table this export opened is closed again however it ends: left open, it would keep others
  // from deleting, renaming or restructuring it.
  auto closeIfOpened = [&] {
    try {
      if (!wasOpen) Close();
    } catch (...) {
    }
  };
  try {
    if (createTablePointer) createTablePointer();
  } catch (const std::exception& e) {
    log += "Error exporting table. Cannot create table due to error: " + std::string(e.what()) +
           "\r\n";
    closeIfOpened();
    return false;
  }
  try {
    destinationTable.Open();
    for (int i = 0; i < destinationTable.FieldDefs().Count(); ++i)
      destinationTable.FieldDefs().Items(i).Required = false;
    for (int i = 0; i < destinationTable.FieldCount(); ++i)
      destinationTable.Fields(i).Required = false;
  } catch (const std::exception& e) {
    log += "Error exporting table. Cannot open destination table due to error: " +
           std::string(e.what()) + "\r\n";
    closeIfOpened();
    return false;
  }
  TWaitProgress progress(*this, "Export Table...", false);
  auto locks = std::make_unique<TTransferLocks>(*this, destinationTable);
  auto release = [&] {
    try {
      progress.After(AfterExport, *this);
    } catch (...) {
    }
    locks.reset();
  };
  try {
    progress.Before(BeforeExport, *this);
    std::string copyLog;
    bool doContinue = true;
    const TQorProgressEvent onProgress = [&](db::TDataSet& sender, int percent, bool& go) {
      progress.Progress(OnExportProgress, sender, percent, go);
    };
    CopyRecords(*this, destinationTable, copyLog, doContinue, true, false, onProgress, 0, 100);
    if (!copyLog.empty())
      log += "Error exporting table. Cannot copy data due to error: " + copyLog + "\r\n";
  } catch (...) {
    release();
    throw;
  }
  release();
  if (wasOpen) {
    try {
      if (!bookmark.empty() && BookmarkValid(bookmark)) GotoBookmark(bookmark);
    } catch (...) {
    }
  } else {
    Close();
  }
  return log.size() == logBefore;
}

bool TQorTable::RestructureTable() {
  std::string log;
  return RestructureTable(log);
}

bool TQorTable::RestructureTable(std::string& log) {
  CheckInactive();
  if (Database() != nullptr && Database()->InTransaction())
    throw EQorException(kRestructureInTransaction, msg::OperationInTransaction,
                        {std::string("RestructureTable")});
  bool doContinue = true;
  const std::string formerName = TableName();
  // What the new table is to be: the definitions as the caller left them.
  TQorAdvFieldDefs newFields;
  newFields.Assign(RestructureFieldDefs());
  TQorAdvIndexDefs newIndexes;
  newIndexes.Assign(RestructureIndexDefs(), true);
  // The new table is built beside the old one, which is not touched until every row is in; the
  // two names share a mark so that a restructure cut short can be finished or undone later.
  const std::string mark = NewUniqueObjectName("");
  const std::string freshName = RestructureName(true, formerName, mark);
  const std::string oldName = RestructureName(false, formerName, mark);
  // A database file's table list keeps 255 bytes of a name: a passing name cut there could
  // neither take the table's name back nor be recognised after a crash.
  constexpr size_t kListedNameBytes = 255;
  if (!InMemory() && freshName.size() > kListedNameBytes) {
    log += rtl::Format(
        "Error restructuring table \"%s\". Its name is too long: a table of a database file "
        "whose name has more than %d bytes cannot be restructured\r\n",
        {formerName,
         static_cast<int32_t>(kListedNameBytes - (freshName.size() - formerName.size()))});
    return false;
  }

  TQorTable fresh;
  fresh.SetSessionName(SessionName());
  fresh.SetDatabaseName(DatabaseName());
  if (InMemory()) fresh.SetInMemory(true);
  if (Temporary()) fresh.SetTemporary(true);
  fresh.SetTableName(freshName);
  fresh.constraintTableName_ = formerName;
  fresh.AdvFieldDefs().Assign(newFields);
  fresh.AdvIndexDefs().Assign(newIndexes, true);
  auto dropFresh = [&] {
    try {
      fresh.Close();
      if (fresh.Exists()) fresh.DeleteTable();
    } catch (...) {
    }
  };

  try {
    fresh.CreateTable();
  } catch (const EQorException& e) {
    if (e.NativeError() == kCreateInTransaction)
      throw EQorException(kRestructureInTransaction, msg::OperationInTransaction,
                          {std::string("RestructureTable")});
    log += "Error restructuring table. Cannot create table due to error: " + std::string(e.what()) +
           "\r\n";
    return false;
  } catch (const std::exception& e) {
    log += "Error restructuring table. Cannot create table due to error: " + std::string(e.what()) +
           "\r\n";
    return false;
  }

  // The old table is read whole: followed as a detail, it would open on its master's rows
  // alone, and the others would go with it. The link comes back however the restructure ends.
  struct TMasterDetached {
    TQorTable& table;
    db::TDataSource* master;
    explicit TMasterDetached(TQorTable& t) : table(t), master(t.MasterSource()) {
      if (master != nullptr) table.SetMasterSource(nullptr);
    }
    ~TMasterDetached() {
      try {
        if (master != nullptr) table.SetMasterSource(master);
      } catch (...) {  // a destructor cannot report
      }
    }
    TMasterDetached(const TMasterDetached&) = delete;
    TMasterDetached& operator=(const TMasterDetached&) = delete;
  } detached(*this);
  // The old table is read alone: nobody may change it while its rows move.
  const bool wasExclusive = Exclusive();
  try {
    SetExclusive(true);
    Open();
    fresh.Open();
  } catch (const std::exception& e) {
    log +=
        rtl::Format("Error restructuring table \"%s\". Cannot open the tables due to error: %s\r\n",
                    {formerName, std::string(e.what())});
    Close();
    SetExclusive(wasExclusive);
    dropFresh();
    return false;
  }
  TWaitProgress progress(*this, "Restructure Table...", false);
  bool result = false;
  try {
    const std::vector<std::pair<int32_t, int64_t>> counters = AutoincCountersFor(newFields);
    RestructureFieldDefs().Assign(newFields);
    progress.Before(BeforeRestructure, *this);
    const bool wasFiltered = Filtered();
    SetFilteredValue(false);
    const TQorProgressEvent onProgress = [&](db::TDataSet& sender, int percent, bool& go) {
      progress.Progress(OnRestructureProgress, sender, percent, go);
    };
    try {
      result = CopyRecords(*this, fresh, log, doContinue, false, true, onProgress, 0, 99);
      // The new table goes on from where the old one's counters stood, not from its highest
      // value left: a value given to a row deleted since is not given again.
      if (result) RaiseAutoincCounters(fresh, counters);
    } catch (...) {
      SetFilteredValue(wasFiltered);
      try {
        progress.After(AfterRestructure, *this);
      } catch (...) {
      }
      throw;
    }
    SetFilteredValue(wasFiltered);
    progress.After(AfterRestructure, *this);
  } catch (...) {
    Close();
    SetExclusive(wasExclusive);
    dropFresh();
    throw;
  }
  // From letting the old table go until the new one has its name, the database file's tables
  // byte is held, so that no other program opens the old table in between: a row it wrote
  // there would go with the old table. The database stays connected meanwhile.
  struct TTablesHeld {
    TQorTable& table;
    TQorDatabase* database = nullptr;
    TQorDiskDatabaseData* disk = nullptr;
    explicit TTablesHeld(TQorTable& t) : table(t) {}
    void Take() {
      database = table.OpenDatabase();
      if (database != nullptr && database->Handle() != nullptr)
        disk = dynamic_cast<TQorDiskDatabaseData*>(database->Handle()->DatabaseData());
      if (disk != nullptr) disk->LockTables();
    }
    void Release() {
      try {
        if (disk != nullptr) disk->UnlockTables();
      } catch (...) {  // the system lets the byte go with the file
      }
      disk = nullptr;
      if (database != nullptr) {
        TQorDatabase* d = database;
        database = nullptr;
        try {
          table.CloseDatabase(d);
        } catch (...) {
        }
      }
    }
    ~TTablesHeld() { Release(); }
    TTablesHeld(const TTablesHeld&) = delete;
    TTablesHeld& operator=(const TTablesHeld&) = delete;
  } held(*this);
  if (result && !InMemory()) {
    try {
      held.Take();
    } catch (const std::exception& e) {
      held.Release();
      log += rtl::Format(
          "Error restructuring table \"%s\". Cannot open the tables due to error: %s\r\n",
          {formerName, std::string(e.what())});
      result = false;
    }
  }
  Close();
  SetExclusive(wasExclusive);
  fresh.Close();
  if (!result) {
    held.Release();
    dropFresh();
    return false;
  }

  // The swap: the old table steps aside, the new one takes its name, the old one goes. A crash
  // between any two of these steps is put right when the database is next opened alone.
  try {
    RenameTable(oldName);
  } catch (const std::exception& e) {
    SetTableName(formerName);
    log +=
        rtl::Format("Error restructuring table \"%s\". Cannot open the tables due to error: %s\r\n",
                    {formerName, std::string(e.what())});
    dropFresh();
    return false;
  }
  if (RestructureFault) RestructureFault(1);
  try {
    fresh.RenameTable(formerName);
  } catch (const std::exception& e) {
    log += "Error restructuring table. Cannot rename table due to error: " + std::string(e.what()) +
           "\r\n";
    try {
      RenameTable(formerName);
    } catch (...) {
      SetTableName(formerName);
      throw;
    }
    dropFresh();
    return false;
  }
  held.Release();
  if (RestructureFault) RestructureFault(2);
  try {
    DeleteTable();
  } catch (const std::exception& e) {
    // The new table is in place; what is left is a spare copy of the old rows.
    log += "Error restructuring table. Cannot delete table due to error: " + std::string(e.what()) +
           "\r\n";
    result = false;
  }
  SetTableName(formerName);
  return result;
}

std::function<void(int)> TQorTable::RestructureFault;

std::vector<std::pair<int32_t, int64_t>> TQorTable::AutoincCountersFor(
    const TQorAdvFieldDefs& newFields) {
  std::vector<std::pair<int32_t, int64_t>> counters;
  auto* from = dynamic_cast<TQorLocalCursor*>(Handle());
  if (from == nullptr || from->TableData() == nullptr) return counters;
  const TQorAdvFieldDefs& oldFields = AdvFieldDefs();
  std::vector<int64_t> stood;
  for (int32_t j = 0; j < newFields.Count(); ++j) {
    const TQorAdvFieldDef& made = newFields.Defs(j);
    if (!IsAutoincAdvancedFieldType(made.DataType) || made.ObjectID == 0) continue;
    for (int32_t i = 0; i < oldFields.Count(); ++i) {
      const TQorAdvFieldDef& was = oldFields.Defs(i);
      if (was.ObjectID != made.ObjectID || !IsAutoincAdvancedFieldType(was.DataType)) continue;
      if (stood.empty()) stood = from->TableData()->AutoincCounters(*from);
      if (static_cast<size_t>(i) < stood.size())
        counters.emplace_back(j, stood[static_cast<size_t>(i)]);
      break;
    }
  }
  return counters;
}

std::string RestructureName(bool fresh, const std::string& tableName, const std::string& mark) {
  return (fresh ? "NEW_" : "OLD_") + tableName + "_" + mark;
}

namespace {

// The mark NewUniqueObjectName("") gives: "{8-4-4-4-12 hex digits}".
bool IsMark(std::string_view text) {
  if (text.size() != 38 || text.front() != '{' || text.back() != '}') return false;
  for (size_t i = 1; i + 1 < text.size(); ++i) {
    const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    const char c = text[i];
    if (dash ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Splits "OLD_<table>_<mark>" or "NEW_<table>_<mark>"; false for any other name.
bool SplitRestructureName(const std::string& name, bool& fresh, std::string& table,
                          std::string& mark) {
  constexpr size_t kMark = 38;
  if (name.size() < 4 + 1 + 1 + kMark) return false;
  const std::string prefix = name.substr(0, 4);
  if (prefix != "NEW_" && prefix != "OLD_") return false;
  if (name[name.size() - kMark - 1] != '_') return false;
  mark = name.substr(name.size() - kMark);
  if (!IsMark(mark)) return false;
  fresh = prefix == "NEW_";
  table = name.substr(4, name.size() - kMark - 1 - 4);
  return true;
}

}  // namespace

void RecoverRestructures(TQorDatabase& database) {
  std::vector<std::string> names;
  database.GetTablesList(names);
  auto has = [&](const std::string& wanted) {
    for (const std::string& n : names)
      if (rtl::CompareText(n, wanted) == 0) return true;
    return false;
  };
  auto table = [&](const std::string& name) {
    auto t = std::make_unique<TQorTable>();
    t->SetSessionName(database.SessionName());
    t->SetDatabaseName(database.DatabaseName());
    t->SetTableName(name);
    return t;
  };
  const std::vector<std::string> found = names;
  for (const std::string& name : found) {
    bool fresh = false;
    std::string former, mark;
    if (!SplitRestructureName(name, fresh, former, mark)) continue;
    try {
      if (fresh) {
        // A new table without its old partner: the rows were still moving, the table itself
        // is intact. With the partner, the swap below finishes it.
        if (!has(RestructureName(false, former, mark))) table(name)->DeleteTable();
        continue;
      }
      const std::string freshName = RestructureName(true, former, mark);
      if (!has(former)) {
        // The old table had stepped aside: the complete new table takes the name, or the old
        // one comes back when there is no new one.
        if (has(freshName)) {
          table(freshName)->RenameTable(former);
          std::erase_if(names,
                        [&](const std::string& n) { return rtl::CompareText(n, freshName) == 0; });
        } else {
          table(name)->RenameTable(former);
          names.push_back(former);
          continue;
        }
        names.push_back(former);
      }
      // The new table holds the name: the old rows are a spare copy.
      if (!has(freshName)) table(name)->DeleteTable();
    } catch (...) {
      // Left for the next time the database is opened alone.
    }
  }
}

}  // namespace qor
