#include "engine/storage/RecordSearch.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/core/BTreeRecordIndex.h"
#include "engine/core/FieldTypes.h"
#include "engine/core/QorErrors.h"
#include "engine/storage/MemoryStores.h"

namespace qor {

namespace {

using enum TQorSearchCondition;

thread_local TQorScanObserver scanObserver;

bool IsIndexCondition(const TQorScanSearchCondition& c) {
  return c.Expression == nullptr && c.IndexID != -1;
}
bool IsLowerBound(TQorSearchCondition c) {
  return c == scGreater || c == scGreaterEqual;
}
bool IsUpperBound(TQorSearchCondition c) {
  return c == scLower || c == scLowerEqual;
}

// The table's indexes compare the keys of the merge.
class TIndexKeyComparer : public TQorScanKeyComparer {
 public:
  explicit TIndexKeyComparer(std::function<TQorIndex*(int32_t)> index) : index_(std::move(index)) {}
  int32_t CompareKeys(int32_t indexID, const uint8_t* key1, const uint8_t* key2,
                      int32_t fieldCount) override {
    return index_(indexID)->CompareRecordBuffersByIndex(key1, key2, fieldCount);
  }

 private:
  std::function<TQorIndex*(int32_t)> index_;
};

// The index definitions as the expressions look them up.
class TIndexDefsView : public TQorIndexDefsView {
 public:
  explicit TIndexDefsView(const TQorIndexDefs& defs) : defs_(defs) {}
  const TQorIndexDef* GetDefByObjectId(int32_t objectID) const override {
    const int32_t n = defs_.GetDefNumberByObjectId(objectID);
    return n < 0 ? nullptr : &defs_.GetIndexDef(n);
  }
  int32_t ColumnCount(const TQorIndexDef& def) const override { return def.ColumnCount(); }
  int32_t IndexDefCount() const override { return defs_.Count(); }
  const TQorIndexDef* IndexDefAt(int32_t index) const override { return &defs_.GetIndexDef(index); }

 private:
  const TQorIndexDefs& defs_;
};

void WriteRecordID(const TQorPageItemID& id, uint8_t* at) {
  const int32_t pageNo = ToInt(id.PageNo);
  std::memcpy(at, &pageNo, 4);
  std::memcpy(at + 4, &id.PageItemNo, 2);
}

// Every condition is an expression that no index could serve, whatever the table's indexes.
bool OnlyExpressionsNoIndexServes(const TQorScanSearchConditionArray& conditions) {
  for (int32_t i = 0; i < conditions.Count(); ++i) {
    const TQorScanSearchCondition& c = conditions[i];
    if (c.Expression == nullptr || c.Expression->CanGiveIndexScanConditions()) return false;
  }
  return true;
}

// Gives a search's information back to its index when the search ends, however it ends.
struct TSearchInfoFree {
  TQorIndex* index;
  std::unique_ptr<TQorIndexSearchInfo>& info;
  ~TSearchInfoFree() { index->FreeSearchInfo(info); }
};

// Accepts the records a filter pass answered yes, by their ids read from an index's leaves.
class TAcceptedByAnswers : public TQorRecordIDFilter {
 public:
  TAcceptedByAnswers(const TQorRecordBitmap::TFilterAnswers& answers, TQorTableData& table)
      : answers_(answers), table_(table) {}
  bool Accepts(const TQorPageItemID& id) override {
    return answers_.Accepts(table_.GetBitmapRecNoByRecordID(id));
  }
  // Where a record's bitmap number is its page number, the answers are the page numbers' bits.
  TPageNoBits AcceptedPageNos() const override {
    if (!table_.BitmapRecNoIsPageNo()) return {};
    return {answers_.Bits.data(), answers_.Bits.size()};
  }

 private:
  const TQorRecordBitmap::TFilterAnswers& answers_;
  TQorTableData& table_;
};

// The index position cache still stands on `recordID` of `indexID` at `tableState`, so that a
// step can go on from it without finding the record by its key first.
bool PositionCacheHolds(const TQorIndexPositionCache& cache, int32_t indexID,
                        const TQorPageItemID& recordID, int32_t tableState) {
  return cache.IndexID == indexID && cache.RecordID == recordID && cache.TableState == tableState &&
         cache.Position != nullptr;
}

}  // namespace

TQorScanObserver SetScanObserver(TQorScanObserver observer) {
  return std::exchange(scanObserver, std::move(observer));
}

// Takes the chosen conditions out of their expressions for a scope and gives them back on
// every path.
class TQorRecordSearch::TExtraction {
 public:
  TExtraction(TQorScanSearchConditionArray& conditions, int32_t start, int32_t end,
              bool active = true)
      : conditions_(conditions), start_(start), end_(end), active_(active) {
    if (active_) conditions_.ExtractChosenConditionsFromExpressions(start_, end_);
  }
  ~TExtraction() {
    if (active_) conditions_.ReturnExtractedConditionsToExpressions(start_, end_);
  }
  TExtraction(const TExtraction&) = delete;
  TExtraction& operator=(const TExtraction&) = delete;

 private:
  TQorScanSearchConditionArray& conditions_;
  int32_t start_, end_;
  bool active_;
};

// Binds the expression conditions to the scan buffer for a scope, then back to the cursor's
// current record buffer, so that no expression is left pointing at a freed buffer.
class TQorRecordSearch::TBinding {
 public:
  TBinding(TQorScanSearchConditionArray& conditions, const uint8_t* buffer,
           const uint8_t* afterwards)
      : conditions_(conditions), afterwards_(afterwards) {
    for (int32_t i = 0; i < conditions_.Count(); ++i)
      if (conditions_[i].Expression) conditions_[i].Expression->AssignCursorBuffer(buffer, false);
  }
  ~TBinding() {
    for (int32_t i = 0; i < conditions_.Count(); ++i)
      if (conditions_[i].Expression)
        conditions_[i].Expression->AssignCursorBuffer(afterwards_, false);
  }
  TBinding(const TBinding&) = delete;
  TBinding& operator=(const TBinding&) = delete;

 private:
  TQorScanSearchConditionArray& conditions_;
  const uint8_t* afterwards_;
};

TQorRecordSearch::TQorRecordSearch(TQorTableData& table, TQorCursor& cursor)
    : table_(table),
      cursor_(cursor),
      sessionID_(cursor.Session != nullptr ? cursor.Session->SessionID : TQorSessionID::System) {}

TQorRecordSearch::~TQorRecordSearch() {
  for (int32_t i = 0; i < firstIndexCount_; ++i)
    firstIndexes_[size_t(i)].second->RememberDescents(false);
  for (const auto& entry : moreIndexes_) entry.second->RememberDescents(false);
}

TQorIndex* TQorRecordSearch::Index(int32_t indexID, TQorError code) {
  for (int32_t i = 0; i < firstIndexCount_; ++i)
    if (firstIndexes_[size_t(i)].first == indexID) return firstIndexes_[size_t(i)].second;
  for (const auto& [id, index] : moreIndexes_)
    if (id == indexID) return index;
  TQorBaseIndexManager* manager = table_.IndexManager();
  TQorIndex* index = manager != nullptr ? manager->OpenIndex(indexID) : nullptr;
  if (index == nullptr) throw EQorException(code, msg::PointerIsNil);
  if (firstIndexCount_ < int32_t(firstIndexes_.size())) {
    firstIndexes_[size_t(firstIndexCount_++)] = {indexID, index};
  } else {
    moreIndexes_.emplace_back(indexID, index);
  }
  // The estimate and the scan of this search descend alike; nothing changes the tree meanwhile.
  index->RememberDescents(true);
  return index;
}

void TQorRecordSearch::Finish(bool found) {
  report_.Found = found;
  if (scanObserver) scanObserver(report_);
}

// ---- the search ------------------------------------------------------------------------------

bool TQorRecordSearch::FindRecordByConditions(TQorExpression* searchExpression, bool buildBitmap,
                                              TQorRecordBitmap* bitmap,
                                              TQorPageItemID* foundRecordID, bool goForward,
                                              bool restart,
                                              const TQorScanSearchCondition* keyCondition) {
  TQorTableLock lock(table_);
  TQorBaseRecordManager* records = table_.GetRecordManager();
  if (records == nullptr) throw EQorException(err::TableNoRecordManager, msg::NilPointerOccured);
  if (table_.IndexManager() == nullptr)
    throw EQorException(err::TableNoIndexManager, msg::NilPointerOccured);
  if (records->RecordCount <= 0) {
    Finish(false);
    return false;
  }
  if (bitmap != nullptr && (buildBitmap || bitmap->Outdated()))
    PrepareRecordBitmap(*bitmap, cursor_.IndexID);
  if (bitmap != nullptr && bitmap->Active) {
    report_.Kind = TQorScanKind::Bitmap;
    TQorPageItemID id{};
    const bool found = FindRecordInBitmap(*bitmap, goForward, restart, id);
    if (found && foundRecordID != nullptr) *foundRecordID = id;
    Finish(found);
    return found;
  }

  if (bitmap != nullptr && !buildBitmap && searchExpression == nullptr && keyCondition == nullptr &&
      cursor_.IsDistinctApplied() && cursor_.IndexID != -1) {
    // A DISTINCT view shows the first record of each group in index order, which only the
    // whole view decides: it is built once into the bitmap, and every move reads the bitmap.
    TQorRecordSearch build(table_, cursor_);
    build.skipDistinctCondition_ = true;
    build.FindRecordByConditions(nullptr, true, bitmap, nullptr, true, true, nullptr);
    report_.Kind = TQorScanKind::Bitmap;
    TQorPageItemID id{};
    const bool found = bitmap->Active && FindRecordInBitmap(*bitmap, goForward, restart, id);
    if (found && foundRecordID != nullptr) *foundRecordID = id;
    Finish(found);
    return found;
  }

  if (bitmap != nullptr && !buildBitmap && !restart && searchExpression == nullptr &&
      keyCondition == nullptr) {
    bool found = false;
    if (StepByFilterAnswers(*bitmap, goForward, found)) {
      if (found && foundRecordID != nullptr) *foundRecordID = found_;
      Finish(found);
      return found;
    }
  }

  TQorScanSearchConditionArray conditions;
  viewOnly_ = searchExpression == nullptr && keyCondition == nullptr;
  CollectScanConditions(conditions, goForward, searchExpression, keyCondition);
  // Expressions alone, none of which any index could serve (a LIKE '%x%' filter, say), leave
  // nothing to plan: the scan is the table in the cursor's order testing them, as the whole
  // planning would choose; a filtered walk then pays no planning per step.
  const bool planned = !OnlyExpressionsNoIndexServes(conditions);
  bool isEmpty = false;
  if (planned) {
    conditions.CreateIndexScanConditionsFromExpressions(
        TIndexDefsView(table_.IndexManager()->IndexDefs), sessionID_);
    MergeScanConditions(conditions, isEmpty);
  }
  report_.ConditionCount = conditions.Count();
  bool found = false;
  if (isEmpty) {
    report_.Kind = TQorScanKind::Empty;
  } else {
    int32_t scanConditionNo = -1, scanEndConditionNo = -1;
    if (planned) {
      ChooseScanConditions(conditions, scanEndConditionNo, scanConditionNo, goForward, restart);
      conditions.RemoveUnusedConditionsCreatedFromExpressions(scanConditionNo, scanEndConditionNo);
    }
    TExtraction extraction(conditions, scanConditionNo, scanEndConditionNo, planned);
    conditions_ = &conditions;
    scanConditionNo_ = scanConditionNo;
    scanEndConditionNo_ = scanEndConditionNo;
    buildBitmap_ = buildBitmap;
    goForward_ = goForward;
    restart_ = restart;
    bitmap_ = bitmap;
    foundRecordID_ = foundRecordID;
    struct TReset {
      TQorScanSearchConditionArray*& c;
      ~TReset() { c = nullptr; }
    } reset{conditions_};
    found = ScanByConditions(conditions, scanConditionNo, scanEndConditionNo);
  }
  if (bitmap != nullptr) {
    if (buildBitmap) bitmap->Active = true;
    // A bitmap made complete by this search (built, or filled by a restart) shows DISTINCT as
    // the index applies it; a filled one then gives the answer, which the scan chose before.
    if (bitmap->Active && restart && cursor_.IsDistinctApplied() && cursor_.IndexID != -1 &&
        !distinctApplied_) {
      Index(cursor_.IndexID, err::SearchIndexNil)
          ->ApplyDistinctToRecordBitmap(sessionID_, bitmap, cursor_.DistinctFieldCount);
      if (!buildBitmap) {
        TQorPageItemID id{};
        found = FindRecordInBitmap(*bitmap, goForward, true, id);
        if (found && foundRecordID != nullptr) *foundRecordID = id;
      }
    }
  }
  Finish(found);
  return found;
}

void TQorRecordSearch::CollectScanConditions(TQorScanSearchConditionArray& conditions,
                                             bool goForward, TQorExpression* searchExpression,
                                             const TQorScanSearchCondition* keyCondition) {
  if (keyCondition != nullptr) {
    if (keyCondition->IndexID == -1)
      throw EQorException(err::SearchKeyWithoutIndex, msg::NoActiveIndexForKeySearch);
    conditions.AddCondition(*keyCondition);
  }
  for (TQorExpression* e :
       {searchExpression, cursor_.FilterExpression.get(), cursor_.SQLFilterExpression})
    if (e != nullptr) conditions.AddExpression(e);
  auto addBound = [&](uint8_t* key, int32_t size, int32_t fieldCount, TQorSearchCondition op) {
    TQorScanSearchCondition c(TQorKeyBufferOwner::External);
    c.IndexID = cursor_.IndexID;
    c.KeyRecordBuffer = key;
    c.KeyRecordBufferSize = size;
    c.KeyFieldCount = fieldCount;
    c.Condition = op;
    conditions.AddCondition(c);
  };
  if (cursor_.IsRangeApplied() && cursor_.IndexID != -1) {
    if (cursor_.RangeStartBuffer != nullptr)
      addBound(cursor_.RangeStartBuffer, cursor_.KeyBufferSize, cursor_.RangeStartKeyFieldCount,
               cursor_.RangeStartExclusive ? scGreater : scGreaterEqual);
    if (cursor_.RangeEndBuffer != nullptr)
      addBound(cursor_.RangeEndBuffer, cursor_.KeyBufferSize, cursor_.RangeEndKeyFieldCount,
               cursor_.RangeEndExclusive ? scLower : scLowerEqual);
  }
  if (!skipDistinctCondition_ && cursor_.IsDistinctApplied() &&
      cursor_.DistinctRecordBuffer != nullptr && cursor_.IndexID != -1 && !cursor_.FirstPosition &&
      !cursor_.LastPosition)
    addBound(cursor_.DistinctRecordBuffer, cursor_.RecordBufferSize, cursor_.DistinctFieldCount,
             goForward ? scGreater : scLower);
}

void TQorRecordSearch::MergeScanConditions(TQorScanSearchConditionArray& conditions,
                                           bool& isEmpty) {
  TIndexKeyComparer comparer([this](int32_t id) { return Index(id, err::SearchIndexNil); });
  qor::MergeScanConditions(conditions, isEmpty, comparer);
}

// ---- the choice ------------------------------------------------------------------------------

bool TQorRecordSearch::IsIndexSelective(int32_t indexID) {
  const TQorIndexDef* def = Index(indexID, err::SearchIndexNil)->IndexDef();
  if (def == nullptr) return false;
  if (def->Unique || def->Primary) return true;
  if (def->ColumnCount() == 0) return false;
  TQorFieldManager* fields = table_.FieldManager();
  const TQorFieldDefs* defs = fields != nullptr ? fields->FieldDefs() : nullptr;
  const TQorFieldDef* first =
      defs != nullptr ? defs->GetFieldDefByName(def->GetIndexColumn(0).FieldName) : nullptr;
  return first != nullptr && IsAutoincAdvancedFieldType(first->AdvancedFieldType);
}

bool TQorRecordSearch::ChooseObviousScanCondition(const TQorScanSearchConditionArray& conditions,
                                                  int32_t& scanEndConditionNo,
                                                  int32_t& scanConditionNo) {
  scanConditionNo = scanEndConditionNo = -1;
  if (conditions.Count() == 0) return true;
  int32_t only = -1, count = 0;
  for (int32_t i = 0; i < conditions.Count(); ++i)
    if (IsIndexCondition(conditions[i])) {
      only = i;
      ++count;
    }
  for (int32_t i = 0; i < conditions.Count(); ++i) {
    const TQorScanSearchCondition& c = conditions[i];
    if (!IsIndexCondition(c) || c.Condition != scEqual) continue;
    const TQorIndexDef* def = Index(c.IndexID, err::SearchIndexNil)->IndexDef();
    if (def == nullptr) continue;
    // The one index condition, an equality on the whole key: its scan reads the matching
    // entries only, where the estimate would descend the tree twice to say so.
    const bool wholeKey = count == 1 && !c.PartialCompare && def->ColumnCount() > 0 &&
                          c.KeyFieldCount == def->ColumnCount();
    if (wholeKey || (def->ColumnCount() == 1 && IsIndexSelective(c.IndexID))) {
      scanConditionNo = i;
      return true;
    }
  }
  if (count == 1 && cursor_.IndexID != -1 && conditions[only].IndexID == cursor_.IndexID) {
    scanConditionNo = only;
    return true;
  }
  return false;
}

double TQorRecordSearch::ScanCost(TQorScanSearchConditionArray& conditions, int32_t scanConditionNo,
                                  int32_t scanEndConditionNo) {
  const TQorScanSearchCondition& start = conditions[scanConditionNo];
  TQorIndex* index = Index(start.IndexID, err::SearchCostIndexNil);
  const TQorScanSearchCondition& end =
      scanEndConditionNo >= 0 ? conditions[scanEndConditionNo] : start;
  const double n = static_cast<double>(index->GetApproxRangeRecordCount(
      sessionID_, table_.GetRecordManager()->RecordCount, start, end));
  const TQorPageManager* pages =
      table_.PageManager != nullptr ? table_.PageManager : table_.IndexManager()->FPageManager;
  const double pageDataSize = pages != nullptr ? std::max<double>(pages->PageDataSize(), 1) : 1;
  const int32_t entries = std::max(index->GetMaxEntriesPerPage(), 1);
  const double entrySize = pageDataSize / entries;
  double cost = n * entrySize / pageDataSize;
  bool checkNeeded;
  {
    TExtraction extraction(conditions, scanConditionNo, scanEndConditionNo);
    checkNeeded = IsRecordCheckNeeded(conditions, scanConditionNo, scanEndConditionNo);
  }
  const bool otherCursorIndex = cursor_.IndexID != -1 && cursor_.IndexID != start.IndexID;
  TQorFieldManager* fields = table_.FieldManager();
  const double diskRecordSize = fields != nullptr && fields->FieldDefs() != nullptr
                                    ? fields->FieldDefs()->GetDiskRecordBufferSize()
                                    : table_.GetRecordManager()->RecordBufferSize;
  if (checkNeeded || otherCursorIndex) cost += n * diskRecordSize / pageDataSize;
  if (otherCursorIndex) cost += n * entrySize / pageDataSize;
  return cost;
}

double TQorRecordSearch::FullScanCost(bool goForward, bool restart) {
  TQorBaseRecordManager* records = table_.GetRecordManager();
  double r = static_cast<double>(records->RecordCount);
  if (!restart && !cursor_.FirstPosition && !cursor_.LastPosition) {
    const int64_t at = records->GetApproximateRecNo(sessionID_, cursor_.CurrentRecordID);
    if (at >= 0) r = goForward ? r - static_cast<double>(at) : static_cast<double>(at);
  }
  r = std::max(r, 0.0);
  if (cursor_.IndexID != -1) return r;
  const TQorPageManager* pages =
      table_.PageManager != nullptr ? table_.PageManager : table_.IndexManager()->FPageManager;
  const double pageDataSize = pages != nullptr ? std::max<double>(pages->PageDataSize(), 1) : 1;
  TQorFieldManager* fields = table_.FieldManager();
  const double diskRecordSize = fields != nullptr && fields->FieldDefs() != nullptr
                                    ? fields->FieldDefs()->GetDiskRecordBufferSize()
                                    : records->RecordBufferSize;
  return r * diskRecordSize / pageDataSize;
}

void TQorRecordSearch::ChooseScanByCost(TQorScanSearchConditionArray& conditions,
                                        int32_t& scanEndConditionNo, int32_t& scanConditionNo,
                                        bool goForward, bool restart) {
  double best = static_cast<double>(table_.GetRecordManager()->RecordCount);
  int32_t i = 0;
  while (i < conditions.Count()) {
    const TQorScanSearchCondition& c = conditions[i];
    if (!IsIndexCondition(c)) {
      ++i;
      continue;
    }
    // Two neighbours on one index scan as one range only when they bound it from both sides
    // with the same kind of comparison; anything else would scan past what the pair allows
    // without testing it.
    int32_t end = -1;
    if (i + 1 < conditions.Count()) {
      const TQorScanSearchCondition& d = conditions[i + 1];
      if (IsIndexCondition(d) && d.IndexID == c.IndexID && d.PartialCompare == c.PartialCompare &&
          ((IsLowerBound(c.Condition) && IsUpperBound(d.Condition)) ||
           (IsUpperBound(c.Condition) && IsLowerBound(d.Condition))))
        end = i + 1;
    }
    const double cost = ScanCost(conditions, i, end);
    if (cost < best) {
      best = cost;
      scanConditionNo = i;
      scanEndConditionNo = end;
    }
    i = end >= 0 ? end + 1 : i + 1;
  }
  if (scanConditionNo >= 0 && FullScanCost(goForward, restart) < best)
    scanConditionNo = scanEndConditionNo = -1;
}

void TQorRecordSearch::ChooseScanConditions(TQorScanSearchConditionArray& conditions,
                                            int32_t& scanEndConditionNo, int32_t& scanConditionNo,
                                            bool goForward, bool restart) {
  if (ChooseObviousScanCondition(conditions, scanEndConditionNo, scanConditionNo)) return;
  ChooseScanByCost(conditions, scanEndConditionNo, scanConditionNo, goForward, restart);
  if (scanConditionNo < 0 || scanEndConditionNo < 0) return;
  TQorIndex* index = Index(conditions[scanConditionNo].IndexID, err::SearchChooseIndexNil);
  const int32_t order =
      index->CompareConditions(conditions[scanConditionNo], conditions[scanEndConditionNo]);
  if (goForward ? order > 0 : order < 0) std::swap(scanConditionNo, scanEndConditionNo);
}

bool TQorRecordSearch::IsRecordCheckNeeded(const TQorScanSearchConditionArray& conditions,
                                           int32_t scanConditionNo,
                                           int32_t scanEndConditionNo) const {
  if (cursor_.FilterRecord) return true;
  for (int32_t i = 0; i < conditions.Count(); ++i) {
    if (i == scanConditionNo || i == scanEndConditionNo) continue;
    const TQorScanSearchCondition& c = conditions[i];
    if (c.Expression != nullptr) {
      if (!c.Expression->IsEmpty()) return true;
    } else if (!c.CreatedFromExpression) {
      return true;
    }
  }
  return false;
}

// ---- record tests ----------------------------------------------------------------------------

bool TQorRecordSearch::IsRecordMatchingScanCondition(const TQorScanSearchCondition& condition,
                                                     const uint8_t* recordBuffer) {
  const int32_t r = Index(condition.IndexID, err::SearchIndexNil)
                        ->CompareRecordBuffersByIndex(recordBuffer, condition.KeyRecordBuffer,
                                                      condition.KeyFieldCount);
  switch (condition.Condition) {
    case scEqual:
      return r == 0;
    case scLower:
      return r < 0;
    case scGreater:
      return r > 0;
    case scLowerEqual:
      return r <= 0;
    case scGreaterEqual:
      return r >= 0;
    default:
      return false;
  }
}

bool TQorRecordSearch::IsRecordMatchingConditions(const TQorPageItemID& recordID,
                                                  const uint8_t* recordBuffer) {
  ++report_.RecordsTested;
  TQorScanSearchConditionArray& conditions = *conditions_;
  for (int32_t i = 0; i < conditions.Count(); ++i) {
    if (i == scanConditionNo_ || i == scanEndConditionNo_) continue;
    const TQorScanSearchCondition& c = conditions[i];
    if (c.Expression != nullptr) {
      if (!c.Expression->IsEmpty() && !c.Expression->GetResult()) return false;
    } else if (!c.CreatedFromExpression) {
      // A condition made from an expression and not chosen is tested by that expression, whose
      // node stayed in it; tested here in full, a partial (prefix) condition would refuse the
      // records it stands for.
      if (!IsRecordMatchingScanCondition(c, recordBuffer)) return false;
    }
  }
  if (!cursor_.FilterRecord) return true;
  if (filterBuffer_.size() < static_cast<size_t>(cursor_.RecordBufferSize))
    filterBuffer_.assign(static_cast<size_t>(cursor_.RecordBufferSize), 0);
  const size_t recordSize = std::min(scanBuffer_.size(), filterBuffer_.size());
  std::memcpy(filterBuffer_.data(), recordBuffer, recordSize);
  if (cursor_.BookmarkOffset >= 0 &&
      static_cast<size_t>(cursor_.BookmarkOffset) + 6 <= filterBuffer_.size())
    WriteRecordID(recordID, filterBuffer_.data() + cursor_.BookmarkOffset);
  struct TClear {
    TQorTableData& t;
    uint8_t* b;
    ~TClear() { t.ClearBlobsCacheInRecordBuffer(b); }
  } clear{table_, filterBuffer_.data()};
  return cursor_.FilterRecord(filterBuffer_.data(), cursor_.Dataset);
}

bool TQorRecordSearch::ReadScanRecord(const TQorPageItemID& recordID) {
  ++report_.RecordsRead;
  return table_.ReadRecordByID(sessionID_, recordID, scanBuffer_.data());
}

bool TQorRecordSearch::ReadScanCurrentRecord(const TQorPageItemID& recordID) {
  // The record the cursor stands on is gone (another session deleted it): a step goes on from
  // its key as the cursor last read it, as a step of the index's own order does.
  return ReadScanRecord(recordID) || TakeCursorRecord();
}

bool TQorRecordSearch::TakeCursorRecord() {
  const uint8_t* values = cursor_.StoodRecordBuffer != nullptr ? cursor_.StoodRecordBuffer
                                                               : cursor_.CurrentRecordBuffer;
  if (values == nullptr) return false;
  std::memcpy(scanBuffer_.data(), values,
              static_cast<size_t>(
                  std::min(table_.GetRecordManager()->RecordBufferSize, cursor_.RecordBufferSize)));
  return true;
}

// ---- the scans -------------------------------------------------------------------------------

bool TQorRecordSearch::ScanByConditions(TQorScanSearchConditionArray& conditions,
                                        int32_t scanConditionNo, int32_t scanEndConditionNo) {
  if (scanConditionNo >= conditions.Count())
    throw EQorException(err::SearchConditionNoInvalid, msg::InvalidConditionNumber,
                        {scanConditionNo, conditions.Count()});
  scanBuffer_.assign(static_cast<size_t>(std::max(table_.GetRecordManager()->RecordBufferSize,
                                                  cursor_.RecordBufferSize)),
                     0);
  TBinding binding(conditions, scanBuffer_.data(), cursor_.CurrentRecordBuffer);
  if (scanConditionNo >= 0) {
    const TQorScanSearchCondition& start = conditions[scanConditionNo];
    report_.IndexID = start.IndexID;
    report_.StartCondition = start.Condition;
    if (scanEndConditionNo >= 0) report_.EndCondition = conditions[scanEndConditionNo].Condition;
  }
  if (scanConditionNo < 0) {
    report_.Kind = TQorScanKind::Table;
    return ScanTable();
  }
  if (cursor_.IndexID == -1) {
    report_.Kind = TQorScanKind::IndexInPhysicalOrder;
    return ScanIndexInPhysicalOrder();
  }
  if (cursor_.IndexID == conditions[scanConditionNo].IndexID) {
    report_.Kind = TQorScanKind::CursorIndex;
    return ScanCursorIndex();
  }
  report_.Kind = TQorScanKind::IndexInCursorOrder;
  return ScanIndexInCursorOrder();
}

void TQorRecordSearch::ShowInBitmap(const TQorPageItemID& recordID, const uint8_t* recordBuffer,
                                    const TQorKeyPath* cursorIndexPosition) {
  if (bitmap_ == nullptr) return;
  if (!bitmap_->IndexBased) {
    bitmap_->ShowRecord(recordID);
    return;
  }
  if (cursorIndexPosition != nullptr) {
    bitmap_->ShowRecord(cursor_.IndexID, *cursorIndexPosition);
    return;
  }
  TQorKeyPath position;
  if (!Index(cursor_.IndexID, err::SearchIndexNil)
           ->GetIndexPosition(sessionID_, recordID, recordBuffer, position))
    throw EQorException(err::SearchPositionNotFoundForMatch, msg::CannotFindRecordPosition,
                        {cursor_.IndexID, ToInt(recordID.PageNo), int32_t(recordID.PageItemNo)});
  bitmap_->ShowRecord(cursor_.IndexID, position);
}

bool TQorRecordSearch::ScanTable() {
  TQorScanSearchConditionArray& conditions = *conditions_;
  // Every record is in the view: only where every bit stands for a live record.
  if (buildBitmap_ && bitmap_ != nullptr && conditions.Count() == 0 && !cursor_.FilterRecord &&
      cursor_.IndexID == -1 &&
      table_.GetBitmapSize(sessionID_) == table_.GetRecordManager()->RecordCount) {
    bitmap_->SetSize(table_.GetBitmapSize(sessionID_));
    bitmap_->SetAllBits();
    return false;
  }
  // A view in the order of the cursor's index that no condition narrows holds every position
  // of that index: its entries alone fill the bitmap, without a record read.
  if (buildBitmap_ && bitmap_ != nullptr && bitmap_->IndexBased && cursor_.IndexID != -1 &&
      !IsRecordCheckNeeded(conditions, -1, -1) && ShowEveryIndexPosition())
    return false;
  // A search for the next record (a filtered cursor's step) goes on from the cursor's cached
  // position, where the record it stands on was found, instead of looking it up again.
  TQorIndexPositionCache ownCache;
  TQorIndexPositionCache& cache =
      !buildBitmap_ && cursor_.IndexPositionCache ? *cursor_.IndexPositionCache : ownCache;
  TQorNavigationInfo nav;
  nav.IndexID = cursor_.IndexID;
  nav.RecordBuffer = scanBuffer_.data();
  nav.GetRecordMode = goForward_ ? grmNext : grmPrior;
  if (restart_) {
    nav.FirstPosition = goForward_;
    nav.LastPosition = !goForward_;
  } else {
    nav.RecordID = cursor_.CurrentRecordID;
    nav.FirstPosition = cursor_.FirstPosition;
    nav.LastPosition = cursor_.LastPosition;
  }
  const int32_t tableState = table_.GetRecordManager()->TableState;
  // A step that does not go on from the cached position finds the record it stands on by that
  // record's key.
  if (!restart_ && !PositionCacheHolds(cache, cursor_.IndexID, nav.RecordID, tableState))
    ReadScanCurrentRecord(nav.RecordID);
  // Once the filter is answered for every record, the walk reads record ids from the index's
  // leaves and stops at the first one answered yes, reading no record.
  auto walkAnswered = [&](const TQorRecordBitmap::TFilterAnswers& answers, bool& walked) {
    TAcceptedByAnswers answered(answers, table_);
    TQorIndex* index = Index(cursor_.IndexID, err::SearchIndexNil);
    for (;;) {
      nav.GetRecordMode = goForward_ ? grmNext : grmPrior;
      int64_t passed = 0;
      if (!index->StepToAcceptedRecord(sessionID_, nav, &cache, tableState, answered, passed))
        return false;
      walked = true;
      report_.RecordsTested += passed;
      if (nav.GetRecordResult != grrOK) return false;
      ShowInBitmap(nav.RecordID, nullptr, cache.Position.get());
      if (!buildBitmap_) {
        if (foundRecordID_ != nullptr) *foundRecordID_ = nav.RecordID;
        return true;
      }
    }
  };
  bool walked = false, indexRefused = false;
  if (const TQorRecordBitmap::TFilterAnswers* answers = FilterAnswersForWalk(tableState)) {
    const bool found = walkAnswered(*answers, walked);
    if (walked) return found;
    indexRefused = true;
  }
  TQorRecordBitmap::TFilterAnswers* counted =
      bitmap_ != nullptr && cursor_.IndexID != -1 ? &bitmap_->FilterAnswers : nullptr;
  if (counted != nullptr && counted->WalkState != tableState) {
    counted->WalkState = tableState;
    counted->WalkTested = 0;
  }
  bool fetched = false;
  for (;;) {
    nav.GetRecordMode = goForward_ ? grmNext : grmPrior;
    table_.InternalGetRecordBuffer(sessionID_, nav, tableState, &cache);
    fetched = nav.GetRecordResult == grrOK;
    if (!fetched) break;
    ++report_.RecordsRead;
    if (!IsRecordMatchingConditions(nav.RecordID, scanBuffer_.data())) {
      // A long stretch without a match may make the answers pay within this step: the walk
      // goes on by them from the entry it stands on.
      if (counted != nullptr && ++counted->WalkTested % 256 == 0 && !indexRefused) {
        if (const TQorRecordBitmap::TFilterAnswers* answers = FilterAnswersForWalk(tableState)) {
          const bool found = walkAnswered(*answers, walked);
          if (walked) return found;
          indexRefused = true;
        }
      }
      continue;
    }
    if (counted != nullptr) ++counted->WalkTested;
    const bool cached = cursor_.IndexID != -1 && cache.IndexID == cursor_.IndexID &&
                        cache.RecordID == nav.RecordID && cache.Position != nullptr;
    ShowInBitmap(nav.RecordID, scanBuffer_.data(), cached ? cache.Position.get() : nullptr);
    if (!buildBitmap_) {
      if (foundRecordID_ != nullptr) *foundRecordID_ = nav.RecordID;
      break;
    }
  }
  return fetched;
}

bool TQorRecordSearch::StepByFilterAnswers(TQorRecordBitmap& bitmap, bool goForward, bool& found) {
  // The conditions of such a view are its filter expressions alone (no range, no DISTINCT bound,
  // no record filter), as when the answers were made; they answer every record of the table at
  // this state, so the step is the next position of the index whose record they accept.
  if (cursor_.IndexID == -1 || cursor_.FilterRecord || cursor_.IsRangeApplied() ||
      cursor_.IsDistinctApplied() || cursor_.FirstPosition || cursor_.LastPosition ||
      !cursor_.IndexPositionCache)
    return false;
  const TQorRecordBitmap::TFilterAnswers& answers = bitmap.FilterAnswers;
  const int32_t tableState = table_.GetRecordManager()->TableState;
  if (!answers.Valid || answers.TableState != tableState || answers.SessionID != sessionID_ ||
      answers.Filters[0] != cursor_.FilterExpression.get() ||
      answers.Filters[1] != cursor_.SQLFilterExpression ||
      (answers.Filters[0] == nullptr && answers.Filters[1] == nullptr))
    return false;
  TQorIndexPositionCache& cache = *cursor_.IndexPositionCache;
  TQorNavigationInfo nav;
  nav.IndexID = cursor_.IndexID;
  nav.RecordID = cursor_.CurrentRecordID;
  nav.GetRecordMode = goForward ? grmNext : grmPrior;
  // Away from the cached position the walk finds the record it stands on by its key.
  if (!PositionCacheHolds(cache, cursor_.IndexID, nav.RecordID, tableState)) {
    scanBuffer_.assign(static_cast<size_t>(std::max(table_.GetRecordManager()->RecordBufferSize,
                                                    cursor_.RecordBufferSize)),
                       0);
    if (!ReadScanRecord(nav.RecordID)) return false;
    nav.RecordBuffer = scanBuffer_.data();
  }
  TAcceptedByAnswers answered(answers, table_);
  TQorBaseIndexManager* manager = table_.IndexManager();
  TQorIndex* index = manager != nullptr ? manager->OpenIndex(cursor_.IndexID) : nullptr;
  if (index == nullptr) return false;
  int64_t passed = 0;
  if (!index->StepToAcceptedRecord(sessionID_, nav, &cache, tableState, answered, passed))
    return false;
  report_.Kind = TQorScanKind::Table;
  report_.RecordsTested += passed;
  found = nav.GetRecordResult == grrOK;
  if (found) {
    bitmap_ = &bitmap;
    // The walk stands on the record's entry: the bitmap shows that position of the index held
    // open here.
    if (bitmap.IndexBased && cache.Position != nullptr)
      bitmap.ShowIndexPosition(*cache.Position, index->GetMaxEntriesPerPage());
    else
      ShowInBitmap(nav.RecordID, nullptr, cache.Position.get());
    found_ = nav.RecordID;
  }
  return true;
}

const TQorRecordBitmap::TFilterAnswers* TQorRecordSearch::FilterAnswersForWalk(int32_t tableState) {
  // Below this many records a walk costs too little for a pass to save anything.
  constexpr int64_t kMinRecords = 1024;
  // The pass tests every record once, in storage order; it is made once the walks since the
  // last change tested this share of the records one by one, so that a walk that ends early
  // (a grid showing its first rows) never pays for it.
  constexpr int64_t kWalkShare = 8;
  if (bitmap_ == nullptr || !viewOnly_ || cursor_.IndexID == -1 || cursor_.FilterRecord)
    return nullptr;
  // Only filters no index serves, over a table in memory, where a record read in storage
  // order costs less than one read in index order and reads no page: a disk walk keeps its
  // read-ahead and reads no more pages than it did.
  TQorScanSearchConditionArray& conditions = *conditions_;
  if (conditions.Count() == 0) return nullptr;
  for (int32_t i = 0; i < conditions.Count(); ++i)
    if (conditions[i].Expression == nullptr) return nullptr;
  auto* records = dynamic_cast<TQorMemoryRecordManager*>(table_.GetRecordManager());
  if (records == nullptr || records->RecordCount < kMinRecords) return nullptr;
  TQorRecordBitmap::TFilterAnswers& answers = bitmap_->FilterAnswers;
  if (answers.Valid && answers.TableState == tableState && answers.SessionID == sessionID_ &&
      answers.Filters[0] == cursor_.FilterExpression.get() &&
      answers.Filters[1] == cursor_.SQLFilterExpression)
    return &answers;
  // A view of the same filters over the unchanged table (a query opened again) takes the
  // answers the last pass left in the store, where each filter names what it answers.
  std::string keys[2];
  bool keyed = true;
  const TQorExpression* filters[2] = {cursor_.FilterExpression.get(), cursor_.SQLFilterExpression};
  for (int i = 0; i < 2 && keyed; ++i)
    if (filters[i] != nullptr) keyed = filters[i]->RecordAnswerKey(cursor_, keys[i]);
  TQorMemoryRecordManager::TKeptFilterAnswers& kept = records->KeptFilterAnswers;
  if (keyed && kept.Valid && kept.TableState == tableState && kept.SessionID == sessionID_ &&
      kept.Keys[0] == keys[0] && kept.Keys[1] == keys[1]) {
    answers.Bits = kept.Bits;
    answers.Valid = true;
    answers.TableState = tableState;
    answers.SessionID = sessionID_;
    answers.Filters[0] = filters[0];
    answers.Filters[1] = filters[1];
    return &answers;
  }
  const bool walked =
      answers.WalkState == tableState && answers.WalkTested >= records->RecordCount / kWalkShare;
  // A bitmap build walks the whole index: the pass pays at once.
  if (!walked && !(buildBitmap_ && restart_)) return nullptr;
  AnswerFilterInStorageOrder(answers, tableState);
  if (keyed) {
    kept.Valid = false;
    kept.Bits = answers.Bits;
    kept.Keys[0] = std::move(keys[0]);
    kept.Keys[1] = std::move(keys[1]);
    kept.TableState = tableState;
    kept.SessionID = sessionID_;
    kept.Valid = true;
  }
  return &answers;
}

void TQorRecordSearch::AnswerFilterInStorageOrder(TQorRecordBitmap::TFilterAnswers& answers,
                                                  int32_t tableState) {
  answers.Valid = false;
  const int64_t size = std::max<int64_t>(table_.GetBitmapSize(sessionID_), 0);
  answers.Bits.assign(size_t((size + 63) / 64), 0);
  TQorNavigationInfo nav;
  nav.IndexID = -1;
  nav.RecordBuffer = scanBuffer_.data();
  nav.FirstPosition = true;
  for (;;) {
    nav.GetRecordMode = grmNext;
    table_.InternalGetRecordBuffer(sessionID_, nav, tableState, nullptr);
    if (nav.GetRecordResult != grrOK) break;
    ++report_.RecordsRead;
    if (!IsRecordMatchingConditions(nav.RecordID, scanBuffer_.data())) continue;
    const int64_t bitNo = table_.GetBitmapRecNoByRecordID(nav.RecordID);
    if (bitNo < 0) continue;
    if (uint64_t(bitNo) >= uint64_t(answers.Bits.size()) * 64)
      answers.Bits.resize(size_t(bitNo / 64 + 1), 0);
    answers.Bits[size_t(bitNo >> 6)] |= uint64_t(1) << (bitNo & 63);
  }
  answers.Valid = true;
  answers.TableState = tableState;
  answers.SessionID = sessionID_;
  answers.Filters[0] = cursor_.FilterExpression.get();
  answers.Filters[1] = cursor_.SQLFilterExpression;
}

bool TQorRecordSearch::ShowEveryIndexPosition() {
  TQorIndex* index = Index(cursor_.IndexID, err::SearchIndexNil);
  if (cursor_.IsDistinctApplied() && dynamic_cast<TQorBTreeRecordIndex*>(index) != nullptr) {
    // The walk that applies DISTINCT asks about every position of the index once, in order,
    // and hides the repeated keys: shown as it asks, the view is built in that one walk.
    class TShowAsked : public TQorRecordBitmapAccess {
     public:
      explicit TShowAsked(TQorRecordBitmap& bitmap) : bitmap_(bitmap) {}
      bool IsRecordVisible(int32_t indexID, const TQorKeyPath& indexPos) override {
        bitmap_.ShowRecord(indexID, indexPos);
        return true;
      }
      void HideRecord(int32_t indexID, const TQorKeyPath& indexPos) override {
        bitmap_.HideRecord(indexID, indexPos);
      }
      void Clear() override { bitmap_.Clear(); }

     private:
      TQorRecordBitmap& bitmap_;
    } asked(*bitmap_);
    index->ApplyDistinctToRecordBitmap(sessionID_, &asked, cursor_.DistinctFieldCount);
    distinctApplied_ = true;
    return true;
  }
  std::unique_ptr<TQorIndexSearchInfo> info = index->CreateSearchInfo();
  TSearchInfoFree freeInfo{index, info};
  auto* btreeInfo = dynamic_cast<TQorBTreeSearchInfo*>(info.get());
  if (btreeInfo == nullptr) return false;
  TQorPageItemID id{};
  for (bool first = true; index->FindRecord(sessionID_, first, true, nullptr, nullptr,
                                            scanBuffer_.data(), id, info.get());
       first = false)
    bitmap_->ShowRecord(cursor_.IndexID, *btreeInfo->Position);
  return true;
}

bool TQorRecordSearch::ScanCursorIndex() {
  TQorScanSearchConditionArray& conditions = *conditions_;
  TQorIndex* index = Index(cursor_.IndexID, err::SearchIndexNil);
  const TQorScanSearchCondition* start = &conditions[scanConditionNo_];
  const TQorScanSearchCondition* end =
      scanEndConditionNo_ >= 0 ? &conditions[scanEndConditionNo_] : nullptr;
  TQorPageItemID id = cursor_.CurrentRecordID;
  if (!restart_ && !ReadScanCurrentRecord(id)) return false;
  // A restart of a navigation in a restricted view walks the whole range once and leaves the
  // view in the bitmap, so that the moves after it are bit searches instead of new searches.
  const bool fillBitmap = bitmap_ != nullptr && !buildBitmap_ && restart_;
  if (fillBitmap) PrepareRecordBitmap(*bitmap_, cursor_.IndexID);
  const bool checkNeeded = IsRecordCheckNeeded(conditions, scanConditionNo_, scanEndConditionNo_);
  std::unique_ptr<TQorIndexSearchInfo> info = index->CreateSearchInfo();
  TSearchInfoFree freeInfo{index, info};
  auto* btreeInfo = dynamic_cast<TQorBTreeSearchInfo*>(info.get());
  bool found = false, answered = false;
  for (bool first = true;; first = false) {
    found = index->FindRecord(sessionID_, first && restart_, goForward_, start, end,
                              scanBuffer_.data(), id, info.get());
    if (!found) break;
    if (checkNeeded) {
      if (!ReadScanRecord(id)) continue;
      if (!IsRecordMatchingConditions(id, scanBuffer_.data())) continue;
    }
    if (bitmap_ != nullptr) {
      if (btreeInfo != nullptr) {
        bitmap_->ShowRecord(cursor_.IndexID, *btreeInfo->Position);
      } else {
        if (!checkNeeded && !ReadScanRecord(id)) continue;
        ShowInBitmap(id, scanBuffer_.data(), nullptr);
      }
    }
    if (!answered && foundRecordID_ != nullptr) *foundRecordID_ = id;
    answered = true;
    if (!buildBitmap_ && !fillBitmap) break;
  }
  if (fillBitmap) bitmap_->Active = true;
  if (buildBitmap_) return false;
  return fillBitmap ? answered : found;
}

bool TQorRecordSearch::ScanIndexInPhysicalOrder() {
  TQorScanSearchConditionArray& conditions = *conditions_;
  const TQorScanSearchCondition* start = &conditions[scanConditionNo_];
  const TQorScanSearchCondition* end =
      scanEndConditionNo_ >= 0 ? &conditions[scanEndConditionNo_] : nullptr;
  TQorIndex* index = Index(start->IndexID, err::SearchIndexNil);
  const TQorIndexDef* def = index->IndexDef();
  const bool shortcut = start->Condition == scEqual && !start->PartialCompare && def != nullptr &&
                        def->ColumnCount() == 1;
  TQorBaseRecordManager* records = table_.GetRecordManager();
  const TQorPageItemID current = cursor_.CurrentRecordID;
  const bool fromCurrent = !restart_ && shortcut;
  TQorPageItemID id = current;
  if (fromCurrent && !ReadScanRecord(id)) return false;
  if (bitmap_ != nullptr && restart_) {
    PrepareRecordBitmap(*bitmap_, -1);
  }
  const bool checkNeeded = IsRecordCheckNeeded(conditions, scanConditionNo_, scanEndConditionNo_);
  std::unique_ptr<TQorIndexSearchInfo> info = index->CreateSearchInfo();
  TSearchInfoFree freeInfo{index, info};
  bool haveCandidate = false;
  TQorPageItemID candidate{};
  // A restart on one key stops at its first record; where a bitmap is at hand it first looks a
  // few entries further, and a key that ends there leaves the whole view in the bitmap, so that
  // the next move (usually the proof that no other record follows) needs no new search.
  constexpr int32_t kLookAhead = 16;
  const bool lookAhead = restart_ && shortcut && bitmap_ != nullptr && !buildBitmap_;
  int32_t lookedAhead = -1;
  bool ended = false;
  for (bool first = true;; first = false) {
    if (lookedAhead >= 0 && ++lookedAhead > kLookAhead) break;
    if (!index->FindRecord(sessionID_, first && !fromCurrent, goForward_, start, end,
                           scanBuffer_.data(), id, info.get())) {
      ended = true;
      break;
    }
    if (checkNeeded) {
      if (!ReadScanRecord(id)) continue;
      if (!IsRecordMatchingConditions(id, scanBuffer_.data())) continue;
    }
    if (bitmap_ != nullptr) bitmap_->ShowRecord(id);
    if (buildBitmap_) continue;
    if (restart_) {
      if (!haveCandidate || (goForward_ ? records->CompareRecordID(id, candidate) < 0
                                        : records->CompareRecordID(id, candidate) > 0)) {
        candidate = id;
        haveCandidate = true;
      }
      if (shortcut && !lookAhead) break;
      if (lookAhead && lookedAhead < 0) lookedAhead = 0;
    } else if (goForward_) {
      if (records->CompareRecordID(id, current) > 0 &&
          (!haveCandidate || records->CompareRecordID(id, candidate) < 0)) {
        candidate = id;
        haveCandidate = true;
        if (shortcut) break;
      }
    } else if (records->CompareRecordID(id, current) < 0 &&
               (!haveCandidate || records->CompareRecordID(id, candidate) > 0)) {
      candidate = id;
      haveCandidate = true;
    }
  }
  if (bitmap_ != nullptr && !buildBitmap_ && restart_ && (!shortcut || (lookAhead && ended)))
    bitmap_->Active = true;
  if (buildBitmap_) return false;
  if (haveCandidate && foundRecordID_ != nullptr) *foundRecordID_ = candidate;
  return haveCandidate;
}

bool TQorRecordSearch::ScanIndexInCursorOrder() {
  TQorScanSearchConditionArray& conditions = *conditions_;
  const TQorScanSearchCondition* start = &conditions[scanConditionNo_];
  const TQorScanSearchCondition* end =
      scanEndConditionNo_ >= 0 ? &conditions[scanEndConditionNo_] : nullptr;
  TQorIndex* index = Index(start->IndexID, err::SearchIndexNil);
  TQorIndex* cursorIndex = Index(cursor_.IndexID, err::SearchIndexNil);
  const TQorPageItemID current = cursor_.CurrentRecordID;
  auto fail = [&](TQorError code, const TQorPageItemID& rid) {
    throw EQorException(code, msg::CannotFindRecordPosition,
                        {cursor_.IndexID, ToInt(rid.PageNo), int32_t(rid.PageItemNo)});
  };
  TQorKeyPath currentPosition;
  // The record the cursor stands on may be gone (another session deleted it): the position
  // compared with is then that of the first entry past its key, as the cursor last read it,
  // which counts as the next one itself.
  bool currentGone = false;
  if (!restart_) {
    TQorNavigationInfo nav;
    nav.GetRecordMode = grmCurrent;
    nav.RecordID = current;
    nav.RecordBuffer = scanBuffer_.data();
    ++report_.RecordsRead;
    table_.GetRecordManager()->GetRecordBuffer(sessionID_, nav);
    if (nav.GetRecordResult != grrOK && TakeCursorRecord()) {
      TQorNavigationInfo closest;
      closest.GetRecordMode = goForward_ ? grmNext : grmPrior;
      closest.IndexID = cursor_.IndexID;
      closest.RecordID = current;
      closest.RecordBuffer = scanBuffer_.data();
      cursorIndex->GetClosestRecordBuffer(sessionID_, closest, nullptr,
                                          table_.GetRecordManager()->TableState);
      if (closest.GetRecordResult != grrOK) return false;
      if (!cursorIndex->GetIndexPosition(sessionID_, closest.RecordID, scanBuffer_.data(),
                                         currentPosition))
        fail(err::SearchCurrentPositionNotFound, closest.RecordID);
      currentGone = true;
    } else {
      if (nav.GetRecordResult != grrOK) fail(err::SearchCurrentRecordUnreadable, current);
      if (nav.RecordID != current) fail(err::SearchCurrentRecordOther, current);
      if (!cursorIndex->GetIndexPosition(sessionID_, current, scanBuffer_.data(), currentPosition))
        fail(err::SearchCurrentPositionNotFound, current);
      TQorPageItemID atPosition{};
      cursorIndex->GetRecordIDByIndexPosition(sessionID_, currentPosition, atPosition);
      if (atPosition != current) fail(err::SearchCurrentPositionOther, current);
    }
  }
  if (bitmap_ != nullptr && restart_) PrepareRecordBitmap(*bitmap_, cursor_.IndexID);
  std::unique_ptr<TQorIndexSearchInfo> info = index->CreateSearchInfo();
  TSearchInfoFree freeInfo{index, info};
  bool haveCandidate = false;
  TQorPageItemID candidate{};
  TQorKeyPath candidatePosition, position;
  TQorPageItemID id{};
  for (bool first = true;; first = false) {
    if (!index->FindRecord(sessionID_, first, goForward_, start, end, scanBuffer_.data(), id,
                           info.get()))
      break;
    if (!ReadScanRecord(id)) continue;
    if (!IsRecordMatchingConditions(id, scanBuffer_.data())) continue;
    if (!cursorIndex->GetIndexPosition(sessionID_, id, scanBuffer_.data(), position))
      fail(err::SearchPositionNotFoundForMatch, id);
    if (bitmap_ != nullptr) bitmap_->ShowRecord(cursor_.IndexID, position);
    if (buildBitmap_) continue;
    bool better;
    if (restart_) {
      better =
          !haveCandidate ||
          (goForward_
               ? cursorIndex->CompareRecordPositionsInIndex(&position, &candidatePosition) < 0
               : cursorIndex->CompareRecordPositionsInIndex(&position, &candidatePosition) > 0);
    } else {
      const int32_t toCurrent =
          cursorIndex->CompareRecordPositionsInIndex(&position, &currentPosition);
      better =
          ((currentGone && toCurrent == 0) || (goForward_ ? toCurrent > 0 : toCurrent < 0)) &&
          (!haveCandidate ||
           (goForward_
                ? cursorIndex->CompareRecordPositionsInIndex(&position, &candidatePosition) < 0
                : cursorIndex->CompareRecordPositionsInIndex(&position, &candidatePosition) > 0));
    }
    if (better) {
      candidate = id;
      candidatePosition.Assign(position);
      haveCandidate = true;
    }
  }
  if (bitmap_ != nullptr && !buildBitmap_ && restart_) bitmap_->Active = true;
  if (buildBitmap_) return false;
  if (haveCandidate && foundRecordID_ != nullptr) *foundRecordID_ = candidate;
  return haveCandidate;
}

// ---- bitmaps ---------------------------------------------------------------------------------

void TQorRecordSearch::PrepareRecordBitmap(TQorRecordBitmap& bitmap, int32_t indexID) {
  // The bits are made as records are shown: a search that shows one record of a large table
  // allocates and clears no more than the bytes up to that record, and one that shows none
  // allocates nothing. Bits past the size are clear, so a short bitmap reads as a full one.
  bitmap.Clear();
  bitmap.TableState = table_.GetRecordManager()->TableState;
  bitmap.IndexBased = indexID != -1;
}

bool TQorRecordSearch::FindRecordInBitmap(TQorRecordBitmap& bitmap, bool goForward, bool restart,
                                          TQorPageItemID& foundRecordID) {
  if (!bitmap.IndexBased)
    return bitmap.FindRecord(restart, goForward, cursor_.CurrentRecordID, foundRecordID);
  TQorKeyPath current, found;
  if (!restart && !table_.GetIndexPositionByRecordID(sessionID_, cursor_.IndexID, current,
                                                     cursor_.CurrentRecordID))
    return false;
  if (!bitmap.FindRecord(restart, goForward, restart ? nullptr : &current, found, cursor_.IndexID))
    return false;
  table_.GetRecordIDByIndexPosition(sessionID_, cursor_.IndexID, foundRecordID, found);
  return true;
}

// ---- the table's operations ------------------------------------------------------------------

bool TQorTableData::FindRecordByConditions(TQorCursor& cursor, TQorExpression* searchExpression,
                                           bool buildBitmap, TQorRecordBitmap* bitmap,
                                           TQorPageItemID* foundRecordID, bool goForward,
                                           bool restart,
                                           const TQorScanSearchCondition* keyCondition) {
  // The search answers within the cursor's view: its partial index serves it as it stands.
  TQorBaseIndexManager::TGrant grant(FIndexManager.get(), cursor);
  TQorRecordSearch search(*this, cursor);
  return search.FindRecordByConditions(searchExpression, buildBitmap, bitmap, foundRecordID,
                                       goForward, restart, keyCondition);
}

bool TQorTableData::IsRecordInRange(TQorCursor& cursor) {
  if (!cursor.IsRangeApplied() || cursor.IndexID == -1) return true;
  if (FIndexManager == nullptr)
    throw EQorException(err::TableNoIndexManager, msg::NilPointerOccured);
  TQorIndex* index = FIndexManager->OpenIndex(cursor.IndexID);
  if (cursor.RangeStartBuffer != nullptr) {
    const int32_t r = index->CompareRecordBuffersByIndex(
        cursor.CurrentRecordBuffer, cursor.RangeStartBuffer, cursor.RangeStartKeyFieldCount);
    if (cursor.RangeStartExclusive ? r <= 0 : r < 0) return false;
  }
  if (cursor.RangeEndBuffer != nullptr) {
    const int32_t r = index->CompareRecordBuffersByIndex(
        cursor.CurrentRecordBuffer, cursor.RangeEndBuffer, cursor.RangeEndKeyFieldCount);
    if (cursor.RangeEndExclusive ? r >= 0 : r > 0) return false;
  }
  return true;
}

bool TQorTableData::IsRecordAccepted(TQorCursor& cursor) {
  if (!IsRecordInRange(cursor)) return false;
  for (TQorExpression* e : {cursor.FilterExpression.get(), cursor.SQLFilterExpression}) {
    if (e == nullptr) continue;
    e->AssignCursorBuffer(cursor.CurrentRecordBuffer, false);
    if (!e->GetResult()) return false;
  }
  if (cursor.FilterRecord && !cursor.FilterRecord(cursor.CurrentRecordBuffer, cursor.Dataset))
    return false;
  return true;
}

bool TQorTableData::GetIndexPositionByRecordID(TQorSessionID sessionID, int32_t indexID,
                                               TQorKeyPath& indexPosition,
                                               const TQorPageItemID& recordID) {
  if (FRecordManager == nullptr)
    throw EQorException(err::TableNoRecordManager, msg::NilPointerOccured);
  std::vector<uint8_t> scratch(static_cast<size_t>(FRecordManager->RecordBufferSize), 0);
  if (!ReadRecordByID(sessionID, recordID, scratch.data())) return false;
  return FIndexManager->OpenIndex(indexID)->GetIndexPosition(sessionID, recordID, scratch.data(),
                                                             indexPosition);
}

void TQorTableData::GetRecordIDByIndexPosition(TQorSessionID sessionID, int32_t indexID,
                                               TQorPageItemID& recordID,
                                               const TQorKeyPath& indexPosition) {
  FIndexManager->OpenIndex(indexID)->GetRecordIDByIndexPosition(sessionID, indexPosition, recordID);
}

int64_t TQorTableData::GetBitmapRecNoByIndexPosition(int32_t indexID,
                                                     const TQorKeyPath& indexPosition) {
  return indexPosition.GetBitmapRecNoByIndexPosition(
      FIndexManager->OpenIndex(indexID)->GetMaxEntriesPerPage());
}

void TQorTableData::GetIndexPositionByBitmapRecNo(int32_t indexID, TQorKeyPath& indexPosition,
                                                  int64_t recNo) {
  if (recNo <= 0 || recNo > INT32_MAX)
    throw EQorException(err::SearchBitmapRecNoInvalid, msg::InvalidBitmapRecNo, {recNo});
  indexPosition.FillItemsByBitmapRecNo(static_cast<int32_t>(recNo),
                                       FIndexManager->OpenIndex(indexID)->GetMaxEntriesPerPage());
}

}  // namespace qor
