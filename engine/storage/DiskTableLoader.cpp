// The bulk copy of a disk table into a new one (see DiskTableLoader.h).
#include "engine/storage/DiskTableLoader.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "engine/core/FieldTypes.h"
#include "engine/core/QorErrors.h"
#include "engine/core/QorException.h"
#include "engine/storage/DiskTables.h"
#include "engine/storage/MemoryTables.h"

namespace qor {

namespace {

constexpr TQorError kLoaderDoesNotApply{41219, TQorErrorKind::Misuse};

TQorDiskTableData* DiskTable(TQorTableData* table) {
  return dynamic_cast<TQorDiskTableData*>(table);
}

// No other program can change the table while the copy runs.
bool SafeFromOthers(TQorCursor& cursor, TQorDiskTableData& table) {
  return cursor.Exclusive || table.DiskDatabase().DiskPageManager().NoOtherWriters() ||
         !table.DiskDatabase().CheckedReads();
}

TQorDiskTableData& Require(TQorTableData* data) {
  TQorDiskTableData* table = DiskTable(data);
  if (table == nullptr)
    throw EQorException(kLoaderDoesNotApply, "The bulk table copy needs two disk tables");
  return *table;
}

// The stored BLOB id at the field's place in a stored record.
TQorPageItemID StoredBlobID(const uint8_t* diskRecord, const TQorFieldDef& def) {
  TQorPageItemID id{TQorPageNo::None, 0};
  int32_t page = -1;
  std::memcpy(&page, diskRecord + def.DiskOffset, 4);
  std::memcpy(&id.PageItemNo, diskRecord + def.DiskOffset + 4, 2);
  id.PageNo = static_cast<TQorPageNo>(page);
  return id;
}

void SetStoredBlobID(uint8_t* diskRecord, const TQorFieldDef& def, TQorPageItemID id) {
  const int32_t page = ToInt(id.PageNo);
  std::memcpy(diskRecord + def.DiskOffset, &page, 4);
  std::memcpy(diskRecord + def.DiskOffset + 4, &id.PageItemNo, 2);
}

bool IsNullIn(const uint8_t* record, int32_t fieldNo) {
  return (record[fieldNo / 8] & (1u << (fieldNo % 8))) != 0;
}

void SetNullIn(uint8_t* record, int32_t fieldNo) {
  record[fieldNo / 8] = static_cast<uint8_t>(record[fieldNo / 8] | (1u << (fieldNo % 8)));
}

}  // namespace

bool TQorDiskTableLoader::Applies(TQorCursor& source, TQorTableData* fromData, TQorCursor& dest,
                                  TQorTableData* intoData) {
  TQorDiskTableData* from = DiskTable(fromData);
  TQorDiskTableData* into = DiskTable(intoData);
  if (from == nullptr || into == nullptr || from == into) return false;
  if (!from->IsTableOpen() || !into->IsTableOpen()) return false;
  if (from->GetFieldManager() == nullptr || into->GetFieldManager() == nullptr ||
      from->GetRecordManager() == nullptr || into->GetRecordManager() == nullptr)
    return false;
  if (!SafeFromOthers(source, *from) || !SafeFromOthers(dest, *into)) return false;
  if (into->DiskDatabase().ReadOnly) return false;
  // The copy commits and cancels the destination session's pages: none of a transaction.
  if (CursorInTransaction(&dest)) return false;
  // Nothing in the destination yet, as another program or session may have left it.
  into->LoadMostUpdated(CursorSessionID(&dest), true);
  if (into->GetRecordManager()->RecordCount != 0) return false;
  const TQorFieldDefs& a = from->GetFieldManager()->Defs();
  const TQorFieldDefs& b = into->GetFieldManager()->Defs();
  if (a.Count() != b.Count() || a.GetDiskRecordBufferSize() != b.GetDiskRecordBufferSize() ||
      a.GetMemoryRecordBufferSize() != b.GetMemoryRecordBufferSize())
    return false;
  for (int32_t i = 0; i < a.Count(); ++i) {
    const TQorFieldDef& x = a.GetDef(i);
    const TQorFieldDef& y = b.GetDef(i);
    if (x.BaseFieldType != y.BaseFieldType || x.DiskOffset != y.DiskOffset ||
        x.DiskDataSize != y.DiskDataSize || x.MemoryOffset != y.MemoryOffset ||
        x.MemoryDataSize != y.MemoryDataSize)
      return false;
    // A BLOB value is copied in its stored form, which only a column compressed alike reads:
    // another algorithm or block size needs every value stored again.
    if (IsBLOBBaseFieldType(x.BaseFieldType) &&
        (x.BLOBCompressionAlgorithm != y.BLOBCompressionAlgorithm ||
         x.BLOBCompressionMode != y.BLOBCompressionMode || x.BLOBBlockSize != y.BLOBBlockSize))
      return false;
  }
  return from->DiskRecords().DiskRecordBufferSize() == into->DiskRecords().DiskRecordBufferSize();
}

TQorDiskTableLoader::TQorDiskTableLoader(TQorCursor& source, TQorTableData* from, TQorCursor& dest,
                                         TQorTableData* into)
    : dest_(dest),
      from_(Require(from)),
      into_(Require(into)),
      fromSession_(CursorSessionID(&source)),
      intoSession_(CursorSessionID(&dest)) {
  if (!Applies(source, from, dest, into))
    throw EQorException(kLoaderDoesNotApply,
                        "The bulk table copy does not apply to table '%s' and its copy",
                        {source.TableName});
  from_.LoadMostUpdated(fromSession_, true);
  sourceCount_ = from_.GetRecordManager()->RecordCount;
  sourceCounters_ = from_.GetFieldManager()->LastAutoIncValues();
  recordSize_ = into_.DiskRecords().DiskRecordBufferSize();
  intoPerPage_ = into_.DiskRecords().MaxRecordsOnPage();
  fromPerPage_ = from_.DiskRecords().MaxRecordsOnPage();
  const TQorFieldDefs& fields = into_.GetFieldManager()->Defs();
  for (int32_t i = 0; i < fields.Count(); ++i) {
    const TQorFieldDef& def = fields.GetDef(i);
    if (IsBLOBBaseFieldType(def.BaseFieldType)) blobFields_.push_back(i);
    if (IsAutoincAdvancedFieldType(def.AdvancedFieldType)) checkPerRecord_ = true;
  }
  if (TQorBaseConstraintManager* constraints = into_.ConstraintManager()) {
    for (int32_t i = 0; i < constraints->ConstraintDefs.Count(); ++i) {
      TQorConstraintDef& c = constraints->ConstraintDefs.GetDef(i);
      if (c.ConstraintType == ctUnique) continue;
      checkPerRecord_ = true;
      if (c.ConstraintType != ctPK) continue;
      std::vector<int32_t> key;
      for (const TQorConstraintColumn& column : static_cast<TQorConstraintDefUnique&>(c).Columns) {
        const int32_t n = fields.GetDefNumberByObjectId(column.ColumnObjectID);
        if (n >= 0) key.push_back(n);
      }
      primaryKeys_.push_back(std::move(key));
    }
  }
  memory_.assign(static_cast<size_t>(std::max(fields.GetMemoryRecordBufferSize(), 1)), 0);
  // The index entries are gathered as the records are written, the memory the sort may take
  // shared among the indexes.
  if (TQorBaseIndexManager* indexes = into_.IndexManager()) {
    const int32_t n = indexes->IndexDefs.Count();
    loads_.resize(static_cast<size_t>(std::max(n, 0)));
    for (int32_t i = 0; i < n; ++i) {
      TQorIndexDef& def = indexes->IndexDefs.GetIndexDef(i);
      if (def.Temporary) continue;
      auto* index = dynamic_cast<TQorBTreeRecordIndex*>(indexes->OpenIndex(def.ObjectID));
      if (index == nullptr || index->KeyRef() == nullptr) continue;
      loads_[static_cast<size_t>(i)] = std::make_unique<TQorBTreeRecordIndex::TSortedLoad>(
          *index, TQorBTreeRecordIndex::TSortedLoad::DefaultBudget / static_cast<size_t>(n));
    }
  }
}

void TQorDiskTableLoader::LoadSourcePage(TQorPageNo pageNo) {
  pageRecordCount_ = 0;
  TQorDiskPageManager& pm = from_.DiskDatabase().DiskPageManager();
  TQorPagePin page =
      pm.GetPage(fromSession_, pageNo, TQorPageType::ptTableRecord, TQorSynchronize::Allowed);
  // The checks the record manager makes of a page it reads.
  if (!pm.SuppressDBHeaderErrors() && pm.DBHeader().Version >= 2.99) {
    const TQorDiskPageHeader* h = page->PageHeader();
    const int32_t state = h->State;
    const int32_t object = h->ObjectID;
    if (state > 0x7FFFFFFD || object != from_.TableID())
      throw EQorException(err::RecordPageLayout, "Invalid number of records on page");
  }
  TQorSmallRecordPage view(*page, recordSize_, fromPerPage_);
  pageRecords_.resize(static_cast<size_t>(fromPerPage_) * static_cast<size_t>(recordSize_));
  TQorPageItemID id{pageNo, 0};
  if (view.RecordCount() == 0) return;
  view.GetFirstRecordID(id);
  do {
    view.GetRecordBuffer(id, pageRecords_.data() + size_t(pageRecordCount_) * size_t(recordSize_));
    ++pageRecordCount_;
  } while (view.GetNextRecordID(id));
}

bool TQorDiskTableLoader::CopyRecords(int64_t maxRecords, const TRefused& refused) {
  TQorBTreeRecordPageIndex& pages = from_.DiskRecords().RecordPageIndex();
  // The page being filled is not held between two calls: a commit may come between.
  struct TLetGo {
    TQorPagePin& pin;
    ~TLetGo() { pin.Reset(); }
  } letGo{open_};
  int64_t done = 0;
  while (!ended_ && done < maxRecords) {
    TQorPageNo next = TQorPageNo::None;
    readFailed_ = true;
    const bool more = !started_ ? pages.GetFirstRecordPage(fromSession_, next)
                                : pages.GetNextRecordPage(fromSession_, fromPage_, next);
    if (!more) {
      readFailed_ = false;
      ended_ = true;
      break;
    }
    // The index runs in page order: a page that does not follow the last one is a damaged
    // index, which a copy going on past unreadable pages could walk round for ever.
    if (started_ && ToInt(next) <= ToInt(fromPage_))
      throw EQorException(err::IndexCircularLinks,
                          "The record page index of table \"%s\" does not run in page order",
                          {from_.TableName});
    // The whole page is read before anything of it is written.
    loadingPage_ = next;
    LoadSourcePage(next);
    loadingPage_ = TQorPageNo::None;
    readFailed_ = false;
    started_ = true;
    fromPage_ = next;
    for (int32_t i = 0; i < pageRecordCount_; ++i) {
      ++read_;
      Append(pageRecords_.data() + size_t(i) * size_t(recordSize_), read_, refused);
    }
    done += pageRecordCount_;
  }
  return !ended_;
}

void TQorDiskTableLoader::Append(uint8_t* record, int64_t recordNo, const TRefused& refused) {
  if (checkPerRecord_) {
    TQorBaseFieldManager& fields = *into_.GetFieldManager();
    try {
      for (const std::vector<int32_t>& key : primaryKeys_) {
        const bool allNull =
            std::all_of(key.begin(), key.end(), [&](int32_t f) { return IsNullIn(record, f); });
        if (allNull && !key.empty())
          throw EQorException(err::ConstraintPKNull, "Primary key of the record is null");
      }
      fields.DiskRecordBufferToMemRecordBuffer(record, memory_.data());
      fields.ApplyAutoincsToRecordBuffer(nullptr, memory_.data());
      if (TQorBaseConstraintManager* constraints = into_.ConstraintManager())
        constraints->CheckConstraints(intoSession_, memory_.data(), nullptr, true,
                                      TQorPageItemID{TQorPageNo::None, 0}, true, false);
      // The BLOB slots keep the stored ids: the memory form adds only a cache handle.
      fields.MemRecordBufferToDiskRecordBuffer(memory_.data(), record);
    } catch (const std::exception& e) {
      if (refused) refused(recordNo, e.what());
      return;
    }
  }
  if (!blobFields_.empty()) CopyBlobs(record);
  if (intoPage_ == TQorPageNo::None || onPage_ >= intoPerPage_)
    NextIntoPage();
  else if (!open_)
    open_ = into_.DiskDatabase().DiskPageManager().GetPage(
        intoSession_, intoPage_, TQorPageType::ptTableRecord, TQorSynchronize::Allowed);
  // The page is filled from its first slot on (the layout of RecordPages.h): the record goes
  // into the next slot, its bit into the occupancy bitmap.
  uint8_t* data = open_->PageData();
  std::memcpy(data + TQorSmallRecordPage::BitmapSize(intoPerPage_) +
                  static_cast<size_t>(onPage_) * static_cast<size_t>(recordSize_),
              record, static_cast<size_t>(recordSize_));
  data[onPage_ / 8] = static_cast<uint8_t>(data[onPage_ / 8] | (1u << (onPage_ % 8)));
  open_.MarkDirty();
  GatherKeys(record, TQorPageItemID{intoPage_, static_cast<uint16_t>(onPage_)});
  ++onPage_;
  ++added_;
}

void TQorDiskTableLoader::GatherKeys(const uint8_t* record, TQorPageItemID id) {
  bool any = false;
  for (const auto& load : loads_) any = any || load != nullptr;
  if (!any) return;
  // The memory form the keys are made from (the checks above left it in memory_ already).
  if (!checkPerRecord_)
    into_.GetFieldManager()->DiskRecordBufferToMemRecordBuffer(record, memory_.data());
  for (auto& load : loads_)
    if (load && !load->Add(memory_.data(), id)) load.reset();
}

void TQorDiskTableLoader::NextIntoPage() {
  CountOpenPage();
  open_.Reset();
  TQorDiskPageManager& pm = into_.DiskDatabase().DiskPageManager();
  if (nextSpare_ >= spare_.size()) {
    // Pages are numbered a run at a time, as many as the records still to come fill.
    spare_.clear();
    nextSpare_ = 0;
    const int64_t left = std::max<int64_t>(sourceCount_ - added_, 1);
    const int64_t want = std::clamp<int64_t>((left + intoPerPage_ - 1) / intoPerPage_, 1, 64);
    std::vector<TQorPagePin> pins =
        pm.AddPages(intoSession_, TQorPageType::ptTableRecord, static_cast<int32_t>(want));
    // New pages come zeroed.
    for (TQorPagePin& pin : pins) {
      pin->PageHeader()->ObjectID = into_.TableID();
      pin.MarkDirty();
      spare_.push_back(pin->PageNo());
    }
    uncommitted_ += want * pm.PageSize();
  }
  intoPage_ = spare_[nextSpare_++];
  open_ =
      pm.GetPage(intoSession_, intoPage_, TQorPageType::ptTableRecord, TQorSynchronize::Allowed);
  onPage_ = counted_ = 0;
}

void TQorDiskTableLoader::ReleaseSpares() {
  TQorDiskPageManager& pm = into_.DiskDatabase().DiskPageManager();
  for (; nextSpare_ < spare_.size(); ++nextSpare_) pm.RemovePage(intoSession_, spare_[nextSpare_]);
  spare_.clear();
  nextSpare_ = 0;
}

void TQorDiskTableLoader::CopyBlobs(uint8_t* record) {
  const TQorFieldDefs& fields = into_.GetFieldManager()->Defs();
  TQorDiskBlobManager* from = from_.BlobManager();
  TQorDiskBlobManager* into = into_.BlobManager();
  if (from == nullptr || into == nullptr)
    throw EQorException(err::TableNoRecordManager, "The table has no BLOB store");
  TQorStoredBlob blob;
  for (int32_t f : blobFields_) {
    const TQorFieldDef& def = fields.GetDef(f);
    if (IsNullIn(record, f)) continue;
    const TQorPageItemID id = StoredBlobID(record, def);
    if (ToInt(id.PageNo) == 0 || ToInt(id.PageNo) == -1) continue;
    from->ReadBlob(fromSession_, id, blob);
    if (blob.Data.empty()) {
      SetStoredBlobID(record, def, TQorPageItemID{TQorPageNo::None, 0});
      SetNullIn(record, f);
      continue;
    }
    SetStoredBlobID(
        record, def,
        into->StoreBlob(intoSession_, blob.Data.data(), static_cast<int64_t>(blob.Data.size()),
                        blob.NumBlocks, blob.UncompressedSize));
    uncommitted_ += static_cast<int64_t>(blob.Data.size());
  }
}

void TQorDiskTableLoader::CountOpenPage() {
  if (intoPage_ == TQorPageNo::None || onPage_ == counted_) return;
  into_.DiskRecords().RecordPageIndex().AddRecord(intoSession_, intoPage_, onPage_ - counted_);
  counted_ = onPage_;
}

void TQorDiskTableLoader::SaveCounters() {
  open_.Reset();
  CountOpenPage();
  ReleaseSpares();
  TQorBaseRecordManager& records = *into_.GetRecordManager();
  records.RecordCount = added_;
  records.TableState += 1;
  TQorBaseFieldManager& fields = *into_.GetFieldManager();
  std::vector<int64_t> counters = fields.LastAutoIncValues();
  for (size_t i = 0; i < counters.size() && i < sourceCounters_.size(); ++i)
    counters[i] = std::max(counters[i], sourceCounters_[i]);
  fields.RestoreLastAutoIncValues(counters);
  into_.SaveMostUpdated(intoSession_);
}

bool TQorDiskTableLoader::CopyAll(const TCopyEvents& events) {
  // Records read between two steps, and bytes written between two commits.
  constexpr int64_t kRecordsPerStep = 2048;
  constexpr int64_t kBytesPerCommit = int64_t{64} << 20;
  try {
    for (bool more = true; more;) {
      try {
        more = CopyRecords(kRecordsPerStep, events.refused);
      } catch (const std::exception& e) {
        if (!readFailed_ || !events.unreadable || !events.unreadable(read_ + 1, e.what())) throw;
        // A record page that cannot be read is left out: the record page index still leads to
        // the pages after it. An index that cannot be walked ends the copy with what was read.
        if (loadingPage_ == TQorPageNo::None) break;
        fromPage_ = loadingPage_;
        started_ = true;
        loadingPage_ = TQorPageNo::None;
        readFailed_ = false;
        more = true;
      }
      if (events.step && !events.step()) {
        if (events.indexesWhenStopped) break;
        Commit();
        return true;
      }
      if (uncommitted_ >= kBytesPerCommit) Commit();
    }
  } catch (...) {
    Cancel();
    throw;
  }
  try {
    Finish();
  } catch (const EQorException& e) {
    Cancel();
    const bool repeatedKey = e.NativeError() == err::ConstraintPKViolated.Code ||
                             e.NativeError() == err::ConstraintUniqueViolated.Code;
    if (!events.tolerateRepeatedKey || !repeatedKey) throw;
    return false;
  } catch (...) {
    Cancel();
    throw;
  }
  return true;
}

void TQorDiskTableLoader::Commit() {
  SaveCounters();
  into_.DiskDatabase().DiskPageManager().ApplyChanges(intoSession_);
  uncommitted_ = 0;
}

void TQorDiskTableLoader::Finish() {
  SaveCounters();
  // Each index from scratch, by one sorted pass over the records.
  TQorBaseIndexManager& indexes = *into_.IndexManager();
  for (int32_t i = 0; i < indexes.IndexDefs.Count(); ++i) {
    TQorIndexDef& def = indexes.IndexDefs.GetIndexDef(i);
    if (def.Temporary) continue;
    TQorIndex* index = indexes.OpenIndex(def.ObjectID);
    index->DropIndex(intoSession_);
    // From the entries gathered while copying where they hold every record, else by reading
    // the records back.
    TQorBTreeRecordIndex::TSortedLoad* load =
        static_cast<size_t>(i) < loads_.size() ? loads_[static_cast<size_t>(i)].get() : nullptr;
    auto* tree = dynamic_cast<TQorBTreeRecordIndex*>(index);
    if (load != nullptr && tree != nullptr && load->Count() == static_cast<size_t>(added_))
      tree->CreateIndexFrom(*load, intoSession_, def);
    else
      index->CreateIndex(&dest_, def);
    if (static_cast<size_t>(i) < loads_.size()) loads_[static_cast<size_t>(i)].reset();
  }
  into_.SaveMetadata(intoSession_);
  into_.DiskDatabase().DiskPageManager().ApplyChanges(intoSession_);
  uncommitted_ = 0;
}

void TQorDiskTableLoader::Cancel() {
  // Entries of records given back would stay in the gathered ones: the builds read the records.
  loads_.clear();
  open_.Reset();
  spare_.clear();
  nextSpare_ = 0;
  try {
    into_.DiskDatabase().DiskPageManager().CancelChanges(intoSession_);
  } catch (...) {  // the failure that stopped the copy is the one that matters
  }
  try {
    into_.LoadMostUpdated(intoSession_, true);
  } catch (...) {
  }
  intoPage_ = TQorPageNo::None;
  onPage_ = counted_ = 0;
}

}  // namespace qor
