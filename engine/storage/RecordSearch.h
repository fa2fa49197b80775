// The record search of a table object: the next record a cursor may see, the record Locate or
// FindKey looks for, and the complete set of records of a restricted view (its bitmap).
//
// A search gathers the conditions that apply (key condition, search expression, filters, range,
// DISTINCT), merges those on one index (ScanConditionMerge.h: a contradiction ends the search
// before any record is read), chooses by a cost estimate an index range or a full scan, and runs
// one of four scans: the table in the cursor's order, the cursor's own index, another index in
// record-id order (a cursor without index) or another index in the cursor's index order.
//
// The conditions that the chosen range decides are taken out of their expressions for the scan
// and given back on every path, failures included; the expressions are bound to the scan's own
// buffer only during the scan and then bound back to the cursor's current record buffer. The
// caller's cursor position is never changed here. Runs under the table lock; one search at a
// time per table.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "engine/storage/Managers.h"
#include "engine/storage/ScanConditionMerge.h"
#include "engine/storage/TableData.h"

namespace qor {

// The scan a search ran.
enum class TQorScanKind : uint8_t {
  Empty,                 // the merged conditions were contradictory: nothing read
  Bitmap,                // answered from the cursor's active bitmap
  Table,                 // the table in the cursor's order
  CursorIndex,           // a range of the cursor's own index
  IndexInPhysicalOrder,  // a range of an index, answered in record-id order
  IndexInCursorOrder     // a range of an index, answered in the cursor's index order
};

// What one search did; handed to the thread's scan observer, when one is set.
struct TQorScanReport {
  TQorScanKind Kind = TQorScanKind::Empty;
  int32_t IndexID = -1;  // the chosen range's index; -1 for the table and the bitmap
  TQorSearchCondition StartCondition = TQorSearchCondition::scNone;
  TQorSearchCondition EndCondition = TQorSearchCondition::scNone;
  int32_t ConditionCount = 0;  // after the merge
  int64_t RecordsRead = 0;     // records read or fetched by the scan
  int64_t RecordsTested = 0;   // records tested against the remaining conditions
  bool Found = false;
};

// Receives the report of every search of the calling thread (tests and benchmarks); returns the
// observer it replaces. An empty function stops the reports.
using TQorScanObserver = std::function<void(const TQorScanReport&)>;
TQorScanObserver SetScanObserver(TQorScanObserver observer);

// One search of a table for one cursor. The table must have a record and an index manager.
class TQorRecordSearch {
 public:
  TQorRecordSearch(TQorTableData& table, TQorCursor& cursor);
  ~TQorRecordSearch();
  TQorRecordSearch(const TQorRecordSearch&) = delete;
  TQorRecordSearch& operator=(const TQorRecordSearch&) = delete;

  bool FindRecordByConditions(TQorExpression* searchExpression, bool buildBitmap,
                              TQorRecordBitmap* bitmap, TQorPageItemID* foundRecordID,
                              bool goForward, bool restart,
                              const TQorScanSearchCondition* keyCondition);

  // The steps, open for tests. Conditions: 20258 for a key condition without index.
  void CollectScanConditions(TQorScanSearchConditionArray& conditions, bool goForward,
                             TQorExpression* searchExpression,
                             const TQorScanSearchCondition* keyCondition);
  void MergeScanConditions(TQorScanSearchConditionArray& conditions, bool& isEmpty);
  // Sets the start (-1: a full scan) and end (-1: none) condition numbers.
  void ChooseScanConditions(TQorScanSearchConditionArray& conditions, int32_t& scanEndConditionNo,
                            int32_t& scanConditionNo, bool goForward, bool restart);
  // Unique or primary, or its first column of an autoincrement type.
  bool IsIndexSelective(int32_t indexID);
  // 20058 when the index cannot be opened.
  double ScanCost(TQorScanSearchConditionArray& conditions, int32_t scanConditionNo,
                  int32_t scanEndConditionNo);
  double FullScanCost(bool goForward, bool restart);
  bool IsRecordCheckNeeded(const TQorScanSearchConditionArray& conditions, int32_t scanConditionNo,
                           int32_t scanEndConditionNo) const;
  bool IsRecordMatchingScanCondition(const TQorScanSearchCondition& condition,
                                     const uint8_t* recordBuffer);

  const TQorScanReport& Report() const { return report_; }

 private:
  class TExtraction;
  class TBinding;

  TQorIndex* Index(int32_t indexID, TQorError code);
  bool ChooseObviousScanCondition(const TQorScanSearchConditionArray& conditions,
                                  int32_t& scanEndConditionNo, int32_t& scanConditionNo);
  void ChooseScanByCost(TQorScanSearchConditionArray& conditions, int32_t& scanEndConditionNo,
                        int32_t& scanConditionNo, bool goForward, bool restart);
  bool ScanByConditions(TQorScanSearchConditionArray& conditions, int32_t scanConditionNo,
                        int32_t scanEndConditionNo);
  bool ScanTable();
  // A step of a view that its filters alone restrict, whose answers the bitmap holds current:
  // walks the cursor's index by them without gathering or binding the conditions. False where
  // it did not answer (the general search then does).
  bool StepByFilterAnswers(TQorRecordBitmap& bitmap, bool goForward, bool& found);
  // The filter answers of the cursor's bitmap for a walk of the table in the cursor's index
  // order, made now when they pay; null where the walk tests record by record.
  const TQorRecordBitmap::TFilterAnswers* FilterAnswersForWalk(int32_t tableState);
  // Tests every record of the table in storage order into the answers.
  void AnswerFilterInStorageOrder(TQorRecordBitmap::TFilterAnswers& answers, int32_t tableState);
  // Shows every position of the cursor's index in the bitmap being built (less the repeated
  // keys of a DISTINCT view), reading no record; false, having shown none, where the index
  // gives no positions to walk.
  bool ShowEveryIndexPosition();
  bool ScanCursorIndex();
  bool ScanIndexInPhysicalOrder();
  bool ScanIndexInCursorOrder();
  bool IsRecordMatchingConditions(const TQorPageItemID& recordID, const uint8_t* recordBuffer);
  bool FindRecordInBitmap(TQorRecordBitmap& bitmap, bool goForward, bool restart,
                          TQorPageItemID& foundRecordID);
  void PrepareRecordBitmap(TQorRecordBitmap& bitmap, int32_t indexID);
  void ShowInBitmap(const TQorPageItemID& recordID, const uint8_t* recordBuffer,
                    const TQorKeyPath* cursorIndexPosition);
  // Reads a record by its id into the scan buffer.
  bool ReadScanRecord(const TQorPageItemID& recordID);
  // ReadScanRecord of the cursor's current record; when it is gone, its values as the cursor
  // last read them (false only without them).
  bool ReadScanCurrentRecord(const TQorPageItemID& recordID);
  // The cursor's current record buffer into the scan buffer; false when the cursor has none.
  bool TakeCursorRecord();
  void Finish(bool found);

  TQorTableData& table_;
  TQorCursor& cursor_;
  TQorSessionID sessionID_;
  // The running scan's state.
  TQorScanSearchConditionArray* conditions_ = nullptr;
  int32_t scanConditionNo_ = -1, scanEndConditionNo_ = -1;
  bool buildBitmap_ = false, goForward_ = true, restart_ = false;
  TQorRecordBitmap* bitmap_ = nullptr;
  TQorPageItemID* foundRecordID_ = nullptr;
  TQorPageItemID found_{};  // the record a step by the filter answers found
  // Bytes of one record: in the search itself up to a usual record's size (a one-row search then
  // allocates nothing for it), else a block.
  class TRecordBytes {
   public:
    void assign(size_t size, uint8_t value) {
      if (size > kInline) {
        heap_.assign(size, value);
      } else {
        heap_.clear();
        std::memset(inline_.data(), value, size);
      }
      size_ = size;
    }
    uint8_t* data() { return size_ > kInline ? heap_.data() : inline_.data(); }
    size_t size() const { return size_; }

   private:
    static constexpr size_t kInline = 256;
    std::array<uint8_t, kInline> inline_;
    std::vector<uint8_t> heap_;
    size_t size_ = 0;
  };
  TRecordBytes scanBuffer_;
  std::vector<uint8_t> filterBuffer_;  // the record filter's cursor-sized copy
  // The indexes the search opened (seldom more than two: in the search itself).
  std::array<std::pair<int32_t, TQorIndex*>, 4> firstIndexes_{};
  int32_t firstIndexCount_ = 0;
  std::vector<std::pair<int32_t, TQorIndex*>> moreIndexes_;
  TQorScanReport report_;
  bool skipDistinctCondition_ = false;  // building a DISTINCT view's bitmap
  bool distinctApplied_ = false;        // the scan built the bitmap with DISTINCT applied
  bool viewOnly_ = false;               // the conditions are the view's own, nothing searched
};

}  // namespace qor
