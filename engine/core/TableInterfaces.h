// What the storage layer's table objects offer the index code: a table's field definitions and
// the reading of one record by its id, the index manager, the record bitmap, the abstract index
// and the making of the local cursor an index build reads through. The storage layer's table
// object, record bitmap and index manager derive from the *Access classes here, its field and
// record managers from TQorFieldManager and TQorRecordManager; the index code holds them without
// owning them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/Arrays.h"
#include "engine/core/KeyPath.h"
#include "engine/core/Metadata.h"
#include "engine/core/PageTypes.h"
#include "engine/core/Pages.h"

namespace qor {

enum TQorGetRecordMode : uint8_t { grmCurrent, grmNext, grmPrior };
enum TQorGetRecordResult : uint8_t { grrOK, grrBOF, grrEOF, grrError };

// One record read through an index or a record manager.
struct TQorNavigationInfo {
  TQorGetRecordMode GetRecordMode = grmCurrent;
  int32_t IndexID = -1;
  TQorPageItemID RecordID{TQorPageNo::None, 0};
  uint8_t* RecordBuffer = nullptr;  // the caller's, of the table's memory record size
  // The values of the record RecordID names when RecordBuffer does not hold them (nullptr: it
  // does): a step from a record gone since goes on from their key.
  const uint8_t* StoodRecordBuffer = nullptr;
  bool FirstPosition = false;
  bool LastPosition = false;
  TQorGetRecordResult GetRecordResult = grrError;
};

class TQorRecordManager {
 public:
  virtual ~TQorRecordManager() = default;
  // With grmCurrent and neither position flag: reads the record RecordID names into
  // RecordBuffer and answers grrOK, or another result when it cannot be given.
  virtual void GetRecordBuffer(TQorSessionID sessionID, TQorNavigationInfo& navigationInfo) = 0;
  // A hint that the record is likely read next (a walk in index order): a manager may start
  // bringing it into the processor's cache. Changes nothing; a bad id is ignored.
  virtual void PrefetchRecord(const TQorPageItemID& /*recordID*/) {}
  // A walk in index order whose records each cost a page read can have them read together, each
  // page once. How many records, recordID first, the manager wants named ahead: 0 when it gains
  // nothing from it (records in memory) or already holds recordID's read for the session.
  virtual int32_t ReadAheadWanted(TQorSessionID /*sessionID*/, const TQorPageItemID& /*recordID*/) {
    return 0;
  }
  // The records a walk reads next, in its order, the first the one it reads now. The manager may
  // read them at once and give each out as GetRecordBuffer asks for it in that order, while
  // nothing that could change what a read gives has happened since; any other read goes to the
  // pages. A record that cannot be read ahead is read when asked for, with the errors it gives.
  virtual void ReadAhead(TQorSessionID /*sessionID*/,
                         const std::vector<TQorPageItemID>& /*recordIDs*/) {}
};

class TQorFieldManager {
 public:
  virtual ~TQorFieldManager() = default;
  // The table's field definitions, offsets computed; null when there are none.
  virtual TQorFieldDefs* FieldDefs() = 0;
};

class TQorTableAccess {
 public:
  virtual ~TQorTableAccess() = default;
  virtual TQorFieldManager* FieldManager() = 0;
  virtual TQorRecordManager* RecordManager() = 0;
};

class TQorCursor;
class TQorBaseSession;
class TQorIndex;

// The state of one index scan, made and freed by its index.
class TQorIndexSearchInfo {
 public:
  virtual ~TQorIndexSearchInfo() = default;
};

// Which records of a filtered cursor are in view: one bit per position. The table engine keeps
// it; the indexes read and clear bits by index position.
class TQorRecordBitmapAccess {
 public:
  virtual ~TQorRecordBitmapAccess() = default;
  // Whether the bit of the position's bitmap number is set; false beyond the bitmap.
  virtual bool IsRecordVisible(int32_t indexID, const TQorKeyPath& indexPos) = 0;
  // Clears that bit, growing the bitmap first when the number lies beyond it.
  virtual void HideRecord(int32_t indexID, const TQorKeyPath& indexPos) = 0;
  // Inactive and empty, so that the next scan rebuilds it.
  virtual void Clear() = 0;

  // A position's bit number. Bitmaps count bits in 32 bits: a deeper or wider tree gives a
  // number past them, which raises instead of wrapping onto another record's bit.
  static int32_t BitNoOfIndexPosition(const TQorKeyPath& indexPos, int32_t maxEntriesPerPage);
};

// Tells a walk of an index, by the record id alone, whether it stops at a record.
class TQorRecordIDFilter {
 public:
  virtual ~TQorRecordIDFilter() = default;
  virtual bool Accepts(const TQorPageItemID& recordID) = 0;
  // A filter that answers by the record's page number alone gives its answers as bits: it
  // accepts a record exactly when its page number is below Count * 64 and that bit of Words is
  // set, whatever the record's item number. A walk then tests its entries against them without a
  // call per entry. Words is null for any other filter, and the bits hold for one walk.
  struct TPageNoBits {
    const uint64_t* Words = nullptr;
    size_t Count = 0;
  };
  virtual TPageNoBits AcceptedPageNos() const { return {}; }
};

// The records a table hands an index build itself, without a cursor: the table walks its store
// and gives each record it wants in the index where the store keeps it. A record's bytes stay
// valid until the next call; the table holds its lock meanwhile.
class TQorRecordFeed {
 public:
  virtual ~TQorRecordFeed() = default;
  // The next record to take: its id and stored bytes; false once there is none left.
  virtual bool Next(TQorPageItemID& recordID, const uint8_t*& record) = 0;
};

// Makes the local cursor an index build reads the table through: a cursor of the session on
// the table name, opened directly on the table data and placed before its first record. The
// caller owns it.
class TQorLocalCursorFactory {
 public:
  virtual ~TQorLocalCursorFactory() = default;
  virtual std::unique_ptr<TQorCursor> CreateLocalCursor(TQorBaseSession* session,
                                                        const std::string& tableName,
                                                        TQorTableAccess& tableData) = 0;
};

// The table's index manager as an index sees it. Pointers are not owned.
class TQorIndexManagerAccess {
 public:
  virtual ~TQorIndexManagerAccess() = default;
  // The temporary page manager for an index whose definition is Temporary, else the table's.
  TQorPageManager& GetPageManager(const TQorIndex& index) const;

  TQorPageManager* FPageManager = nullptr;
  TQorPageManager* FTemporaryPageManager = nullptr;
  TQorTableAccess* FTableData = nullptr;
  TQorLocalCursorFactory* FLocalCursorFactory = nullptr;
};

// An index of a table, in the slot order the table engine calls. Owns its definition copy; the
// index manager is the table's. One operation at a time: the table engine serialises them.
class TQorIndex {
 public:
  explicit TQorIndex(TQorIndexManagerAccess* aIndexManager) : FIndexManager(aIndexManager) {}
  virtual ~TQorIndex() = default;
  TQorIndex(const TQorIndex&) = delete;
  TQorIndex& operator=(const TQorIndex&) = delete;

  // Replaces the own definition by a copy of aIndexDef, unless it is that definition.
  virtual void CreateIndex(TQorCursor* cursor, TQorIndexDef& aIndexDef);
  virtual void DropIndex(TQorSessionID sessionID) = 0;
  virtual void EmptyIndex(TQorSessionID sessionID) = 0;
  // Replaces the own definition by a copy of aIndexDef.
  virtual void OpenIndex(const TQorIndexDef& aIndexDef);
  virtual void RebuildTemporaryIndex(TQorCursor* cursor) = 0;
  virtual void GetRecordBuffer(TQorSessionID sessionID, TQorNavigationInfo& navigationInfo,
                               TQorIndexPositionCache* indexPositionCache, int32_t tableState) = 0;
  virtual void GetClosestRecordBuffer(TQorSessionID sessionID, TQorNavigationInfo& navigationInfo,
                                      TQorIndexPositionCache* indexPositionCache,
                                      int32_t tableState) = 0;
  virtual std::unique_ptr<TQorKeyPath> CreateIndexPosition() = 0;
  virtual void FreeIndexPosition(std::unique_ptr<TQorKeyPath>& indexPosition) = 0;
  virtual bool GetIndexPosition(TQorSessionID sessionID, const TQorPageItemID& recordID,
                                const uint8_t* recordBuffer, TQorKeyPath& indexPosition) = 0;
  virtual int32_t CompareRecordPositionsInIndex(const TQorKeyPath* recordPosition1,
                                                const TQorKeyPath* recordPosition2) = 0;
  virtual int64_t GetRecNoByRecordID(TQorSessionID sessionID, const TQorPageItemID& recordID,
                                     const uint8_t* recordBuffer) = 0;
  virtual TQorPageItemID GetRecordIDByRecNo(TQorSessionID sessionID, int64_t recNo) = 0;
  virtual void ApplyDistinctToRecordBitmap(TQorSessionID sessionID, TQorRecordBitmapAccess* bitmap,
                                           int32_t distinctFieldCount) = 0;
  virtual std::unique_ptr<TQorIndexSearchInfo> CreateSearchInfo() = 0;
  virtual void FreeSearchInfo(std::unique_ptr<TQorIndexSearchInfo>& searchInfo) = 0;
  virtual bool FindRecord(TQorSessionID sessionID, bool restart, bool goForward,
                          const TQorScanSearchCondition* startScanCondition,
                          const TQorScanSearchCondition* endScanCondition,
                          const uint8_t* recordBuffer, TQorPageItemID& recordID,
                          TQorIndexSearchInfo* searchInfo) = 0;
  virtual int32_t CompareRecordBuffersByIndex(const uint8_t* buffer1, const uint8_t* buffer2,
                                              int32_t indexFieldCount) = 0;
  virtual int32_t CompareConditions(const TQorScanSearchCondition& condition1,
                                    const TQorScanSearchCondition& condition2) = 0;
  virtual int64_t GetApproxRangeRecordCount(TQorSessionID sessionID, int64_t tableRecordCount,
                                            const TQorScanSearchCondition& rangeCondition1,
                                            const TQorScanSearchCondition& rangeCondition2) = 0;
  virtual bool CanInsertRecord(TQorSessionID sessionID, const uint8_t* recordBuffer) = 0;
  virtual bool CanUpdateRecord(TQorSessionID sessionID, const uint8_t* oldRecordBuffer,
                               const uint8_t* newRecordBuffer) = 0;
  virtual void InsertRecord(TQorCursor& cursor) = 0;
  virtual void DeleteRecord(TQorCursor& cursor) = 0;
  virtual void UpdateRecord(TQorCursor& cursor, bool beforeNewRecordIsStored) = 0;
  virtual int32_t GetMaxEntriesPerPage() = 0;
  // Calls in pairs around one search that leaves the tree as it is, made under the table's lock
  // (they nest): meanwhile a descent asked again for the same condition may be answered from the
  // one made before, as a cost estimate and the scan after it ask the same ones. The default
  // remembers nothing.
  virtual void RememberDescents(bool on) { (void)on; }
  virtual void GetRecordIDByIndexPosition(TQorSessionID sessionID, const TQorKeyPath& indexPos,
                                          TQorPageItemID& recordID) = 0;
  // A step of a walk as GetRecordBuffer takes it, on past the entries whose record the filter
  // refuses, reading no record: the navigation gets the id of the first record accepted (grrOK)
  // or the end, the cache that entry's position; passed counts the entries the filter was asked
  // about. False, having done nothing, for an index that cannot walk so; the caller then steps
  // by GetRecordBuffer.
  virtual bool StepToAcceptedRecord(TQorSessionID sessionID, TQorNavigationInfo& navigationInfo,
                                    TQorIndexPositionCache* indexPositionCache, int32_t tableState,
                                    TQorRecordIDFilter& filter, int64_t& passed) {
    (void)sessionID, (void)navigationInfo, (void)indexPositionCache, (void)tableState, (void)filter,
        (void)passed;
    return false;
  }

  TQorIndexDef* IndexDef() const { return FIndexDef.get(); }
  TQorIndexManagerAccess* IndexManager() const { return FIndexManager; }

 protected:
  std::unique_ptr<TQorIndexDef> FIndexDef;  // own copy; null until created or opened
  TQorIndexManagerAccess* FIndexManager;    // not owned
};

}  // namespace qor
