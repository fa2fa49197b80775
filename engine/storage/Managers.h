// The managers every table object owns, whatever its engine: the field manager (column
// definitions, the memory and disk layouts of a record, defaults and autoincrement counters), the
// index manager (index definitions, open indexes, temporary indexes, every record change passed
// to every index), the constraint manager (checks before a record is stored), and the record
// bitmap of a cursor's restricted view.
//
// A memory record buffer is a null-flag area of ceil(FieldCount / 8) bytes (bit i set = field i
// is null) followed by the fields at their MemoryOffset; a disk record buffer has the same flag
// area and the fields at their DiskOffset. DiskDataSize equals MemoryDataSize except for BLOB
// fields.
//
// The managers are used under their table's lock. Failures raise EQorException.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/Arrays.h"
#include "engine/core/Cursor.h"
#include "engine/core/Metadata.h"
#include "engine/core/Streams.h"
#include "engine/core/TableInterfaces.h"

namespace qor {

class TQorTableData;

// True when the size bytes are equal; 10122 / 10123 for a null buffer.
bool BuffersEqual(const void* buffer1, const void* buffer2, int64_t size);

class TQorBaseFieldManager : public TQorFieldManager {
 public:
  explicit TQorBaseFieldManager(TQorTableData* tableData);
  ~TQorBaseFieldManager() override;
  TQorBaseFieldManager(const TQorBaseFieldManager&) = delete;
  TQorBaseFieldManager& operator=(const TQorBaseFieldManager&) = delete;

  TQorFieldDefs* FieldDefs() override { return &FFieldDefs; }
  const TQorFieldDefs& Defs() const { return FFieldDefs; }

  // ---- virtual operations, in slot order ----
  // The counter of an autoincrement field moved one step; 20160 past its maximum unless it
  // cycles back to its minimum.
  virtual int64_t IncrementLastAutoinc(int32_t fieldNo);
  virtual void ApplyDefaultValuesToRecordBuffer(TQorBaseSession* session, uint8_t* recordBuffer);
  virtual void ApplyAutoincsToRecordBuffer(TQorBaseSession* session, uint8_t* recordBuffer);
  virtual int64_t GetNextAutoinc(TQorBaseSession* session, int32_t fieldNo);
  virtual int64_t GetLastAutoinc(TQorBaseSession* session, int32_t fieldNo);

  // ---- non-virtual ----
  void LoadMetadata(TQorStream& stream);
  void SaveMetadata(TQorStream& stream) const;
  // The counters' block (count i32, then one i64 per field) at offset of a buffer of bufSize
  // bytes; offset is moved past it. Loading refuses (20164) a count other than the field count
  // or a block past the buffer, and changes nothing then.
  void LoadMostUpdated(const uint8_t* buf, int64_t bufSize, int64_t& offset);
  void SaveMostUpdated(uint8_t* buf, int64_t bufSize, int64_t& offset) const;
  // Bytes SaveMostUpdated writes.
  int64_t MostUpdatedSize() const;
  void RecalcFieldOffsets();
  void InitLastAutoIncValues();
  void DiskRecordBufferToMemRecordBuffer(const uint8_t* diskRecordBuffer,
                                         uint8_t* memRecordBuffer) const;
  void MemRecordBufferToDiskRecordBuffer(const uint8_t* memRecordBuffer,
                                         uint8_t* diskRecordBuffer) const;
  bool CompareRecordBuffers(const uint8_t* recordBuffer1, const uint8_t* recordBuffer2) const;
  bool BlobFieldsPresent() const;
  void UpdateLastAutoinc(TQorBaseSession* session, int32_t fieldNo, int64_t insertedValue);

  const std::vector<int64_t>& LastAutoIncValues() const { return FLastAutoIncValues; }
  // Puts back counters saved before a change the engine took back; the count must match.
  void RestoreLastAutoIncValues(const std::vector<int64_t>& values);
  // Moves the counter of an autoincrement field up to value, never down: a value its type or
  // declared maximum does not hold is left out. True when the counter moved.
  bool RaiseLastAutoinc(int32_t fieldNo, int64_t value);

 protected:
  TQorFieldDefs FFieldDefs;
  TQorTableData* FTableData;
  std::vector<int64_t> FLastAutoIncValues;

 private:
  // The value the field's bytes hold in the record, sign-extended for the signed types.
  int64_t ReadAutoincField(const TQorFieldDef& def, const uint8_t* recordBuffer) const;
  // Whether value fits the field's type.
  static bool AutoincFits(const TQorFieldDef& def, int64_t value);
};

// The record bitmap of a cursor's restricted view: one bit per record position (or, when
// IndexBased, per index position of the cursor's index, in index order); a set bit means the
// record is in view.
class TQorRecordBitmap : public TQorRecordBitmapAccess {
 public:
  // 10425 for a null table.
  explicit TQorRecordBitmap(TQorTableData* aTableData);

  int64_t GetRecordCount() const { return FBitmap.NonZeroBitCount(); }
  int64_t GetRecNoByRecordID(const TQorPageItemID& recordID);
  int64_t GetRecNoByIndexPos(int32_t indexID, const TQorKeyPath& indexPos);
  TQorPageItemID GetRecordIDByRecNo(int64_t recNo);
  void GetIndexPosByRecNo(int32_t indexID, int64_t recNo, TQorKeyPath& indexPos);
  bool IsRecordVisible(const TQorPageItemID& recordID);
  bool IsRecordVisible(int32_t indexID, const TQorKeyPath& indexPos) override;
  void ShowRecord(const TQorPageItemID& recordID);
  void HideRecord(const TQorPageItemID& recordID);
  void ShowRecord(int32_t indexID, const TQorKeyPath& indexPos);
  // The same for a position of an index whose pages hold maxEntries entries (its
  // GetMaxEntriesPerPage), for a caller that holds the index open.
  void ShowIndexPosition(const TQorKeyPath& indexPos, int32_t maxEntries);
  void HideRecord(int32_t indexID, const TQorKeyPath& indexPos) override;
  void SetAllBits() {
    Unbase();
    FBitmap.SetAllBits();
  }
  void Clear() override;
  bool FindRecord(bool restart, bool goForward, const TQorPageItemID& curRecordID,
                  TQorPageItemID& foundRecordID);
  bool FindRecord(bool restart, bool goForward, const TQorKeyPath* curIndexPos,
                  TQorKeyPath& foundRecordIndexPos, int32_t indexID);

  // The bit count: the last bit that may be set, plus one.
  int64_t Size() const { return int64_t{FFirst} + FBitmap.Size(); }
  // Bit count; a size past 32 bits raises.
  void SetSize(int64_t size);
  bool Outdated() const;
  // The next set bit after (or before) CurBitNo, or the first (last) one on Restart, by bitmap
  // record number.
  bool FindBit(TQorFindStart start, TQorFindDirection direction, int32_t curBitNo,
               int32_t& foundBitNo) const;

  // The view's filter answered for every record at once, by bitmap number, in one pass over the
  // table in storage order, so that a walk in the order of an index tests its entries by record
  // id instead of reading each record. Current only at the table state and in the session it
  // was made for, with the same filter expressions; Clear (the view changed) drops it. WalkTested
  // counts the entries a walk tested record by record at WalkState, which decides when the pass
  // pays.
  struct TFilterAnswers {
    bool Valid = false;
    int32_t TableState = -1;
    TQorSessionID SessionID = TQorSessionID::None;
    const void* Filters[2] = {nullptr, nullptr};  // the expressions answered
    std::vector<uint64_t> Bits;
    int32_t WalkState = -1;
    int64_t WalkTested = 0;
    bool Accepts(int64_t bitNo) const {
      return bitNo >= 0 && uint64_t(bitNo) < uint64_t(Bits.size()) * 64 &&
             ((Bits[size_t(bitNo >> 6)] >> (bitNo & 63)) & 1) != 0;
    }
  };
  TFilterAnswers FilterAnswers;

  bool Active = false;
  bool IndexBased = false;
  int32_t TableState = -1;

 private:
  int32_t BitNo(int64_t n) const;
  void SetBitGrowing(int64_t bitNo, bool value);
  // To the layout from bit 0 (FFirst 0), with the same bits set.
  void Unbase();
  // FBitmap holds the bits from FFirst on (those before it are clear): a search that shows one
  // record far into the table grows no map of every record before it. FFirst is set by the
  // first bit shown in an empty map; a bit shown before it takes the map back to bit 0, once.
  TQorBitsArray FBitmap;
  int32_t FFirst = 0;
  TQorTableData* FTableData;
};

// The table's index manager.
class TQorBaseIndexManager : public TQorIndexManagerAccess {
 public:
  TQorBaseIndexManager(TQorTableData* aTableData, TQorPageManager* tempPageManager);
  // Closes every open index.
  ~TQorBaseIndexManager() override;

  virtual void LoadMetadata(TQorStream& stream);
  virtual void SaveMetadata(TQorStream& stream) const;
  virtual void CreateIndexDefs(const TQorIndexDefs& aIndexDefs);

  bool IsIndexExists(const std::vector<std::string>& fieldNames,
                     const std::vector<std::string>& ascDescList,
                     const std::vector<std::string>& caseSensitivityList, TQorSessionID sessionID,
                     const TQorFieldDefs& fieldDefs) const;
  int32_t FindIndex(const std::vector<std::string>& fieldNames,
                    const std::vector<std::string>& ascDescList,
                    const std::vector<std::string>& caseSensitivityList, TQorSessionID sessionID,
                    const TQorFieldDefs& fieldDefs) const;
  int32_t CreateTemporaryIndex(TQorCursor& cursor, const std::vector<std::string>& fieldNamesList,
                               const std::vector<std::string>& ascDescList,
                               const std::vector<std::string>& caseSensitivityList);
  int32_t FindOrCreateIndex(TQorCursor& cursor, const std::vector<std::string>& fieldNamesList,
                            const std::vector<std::string>& ascDescList,
                            const std::vector<std::string>& caseSensitivityList, bool& isCreated);
  void CreateIndexesByIndexDefs(TQorCursor* cursor);
  TQorIndex* FindOpenIndex(int32_t indexID) const;
  // Gives indexDef a new object id, builds the index and stores its definition; a failed build
  // leaves no definition. The new IndexID.
  int32_t CreateIndex(TQorCursor* cursor, TQorIndexDef& indexDef);
  // The same, a B-tree filled only with the records the feed gives (when given).
  int32_t CreateIndexOf(TQorCursor* cursor, TQorIndexDef& indexDef, TQorRecordFeed* feed);
  // 20018 when there is no such definition.
  TQorIndex* OpenIndex(int32_t indexID);
  void CloseIndex(int32_t indexID);
  void DropIndex(TQorSessionID sessionID, int32_t indexID);
  void DropAllIndexes(TQorSessionID sessionID);
  void EmptyIndex(TQorSessionID sessionID, int32_t indexID);
  void EmptyAllIndexes(TQorSessionID sessionID);
  void GetRecordBuffer(TQorSessionID sessionID, TQorNavigationInfo& navigationInfo,
                       TQorIndexPositionCache* indexPositionCache, int32_t tableState);
  // Enters the cursor's current record into every index. When an index raises, the entry is
  // taken out again, each index on its own and the last first: of the one that raised (which
  // may have stored it before raising) as far as it can, of every index before it for certain.
  // givenBack (when given) tells the caller that no index before the raising one still names
  // the record; then the error goes on.
  void InsertRecord(TQorCursor& cursor, bool* givenBack = nullptr);
  void UpdateRecord(TQorCursor& cursor, bool beforeNewRecordIsStored);
  void DeleteRecord(TQorCursor& cursor);
  void SynchronizeTemporaryIndexes(TQorCursor& cursor, bool& isChanged);
  void RenameField(const std::string& fieldName, const std::string& newFieldName);

  // ---- partial temporary indexes ----
  // A temporary index made for an ordered view of a filter whose answer depends on the record
  // alone may hold only the records the filter accepts: a walk of that view skips the others,
  // so it meets the same records in the same order (ties in record order) as in the full index.
  // Such an index is used as it stands only by a cursor whose view is that filter alone, on the
  // index, in the session and at the table state it was made at (the grant: the cursor whose
  // navigation is running, see TGrant). Every other use completes it first into the ordinary
  // temporary index over every record: OpenIndex does, so a use nobody thought of completes it
  // too, and a table changes no record before CompletePartialIndexes.
  //
  // A temporary index on the fields for the cursor's filtered view holding only the records
  // the feed gives (those its filter accepts); where the index could not be a partial B-tree,
  // the whole temporary index, the feed not read.
  int32_t CreatePartialTemporaryIndex(TQorCursor& cursor,
                                      const std::vector<std::string>& fieldNamesList,
                                      const std::vector<std::string>& ascDescList,
                                      const std::vector<std::string>& caseSensitivityList,
                                      TQorRecordFeed& accepted);
  bool IsPartialIndex(int32_t indexID) const;
  // Whether the partial index would serve the cursor's view as it stands (not asking which
  // index the cursor is on).
  bool PartialIndexServes(int32_t indexID, const TQorCursor& cursor) const;
  void CompletePartialIndex(int32_t indexID);
  void CompletePartialIndexes();
  // The cursor whose navigation runs for the scope: its own partial index, when it serves the
  // cursor's view, opens as it stands.
  class TGrant {
   public:
    TGrant(TQorBaseIndexManager* manager, TQorCursor& cursor)
        : manager_(manager), previous_(manager != nullptr ? manager->FGrant : nullptr) {
      if (manager_ != nullptr) manager_->FGrant = &cursor;
    }
    ~TGrant() {
      if (manager_ != nullptr) manager_->FGrant = previous_;
    }
    TGrant(const TGrant&) = delete;
    TGrant& operator=(const TGrant&) = delete;

   private:
    TQorBaseIndexManager* manager_;
    TQorCursor* previous_;
  };

  TQorIndexDefs IndexDefs;
  int32_t OpenIndexCount() const { return static_cast<int32_t>(FOpenIndexList.size()); }

 protected:
  // Makes the index object of a definition (a B-tree index).
  virtual std::unique_ptr<TQorIndex> NewIndexObject();

 private:
  TQorTableData* Table() const;
  std::vector<std::unique_ptr<TQorIndex>> FOpenIndexList;
  // Set while temporary indexes are synchronized or one is loaded: the reads of a load take the
  // table's lock each on their own, and another program's commit between two of them must not
  // make them rebuild the index being loaded (it is stamped with the state before its load, and
  // so rebuilt by the first read after it).
  bool FSynchronizingTemporaryIndexes = false;
  class TSynchronizationPause {
   public:
    explicit TSynchronizationPause(bool& flag) : flag_(flag), was_(flag) { flag_ = true; }
    ~TSynchronizationPause() { flag_ = was_; }
    TSynchronizationPause(const TSynchronizationPause&) = delete;
    TSynchronizationPause& operator=(const TSynchronizationPause&) = delete;

   private:
    bool& flag_;
    const bool was_;
  };
  // The partial temporary indexes: the filter's answer key, the table state and the session
  // each was made at. Runtime only, as the temporary definitions are.
  struct TPartialIndex {
    int32_t ObjectID = -1;
    std::string Key;
    int32_t TableState = -1;
    TQorSessionID SessionID = TQorSessionID::None;
  };
  std::vector<TPartialIndex> FPartialIndexes;
  TQorCursor* FGrant = nullptr;
  const TPartialIndex* FindPartial(int32_t indexID) const;
  // Opens the index without completing it.
  TQorIndex* OpenIndexAsItStands(int32_t indexID);
  // Fills def as a new temporary index on the fields for the cursor: a free name, the cursor's
  // session and the table state.
  void FillTemporaryIndexDef(TQorIndexDef& def, const TQorCursor& cursor,
                             const std::vector<std::string>& fieldNamesList,
                             const std::vector<std::string>& ascDescList,
                             const std::vector<std::string>& caseSensitivityList) const;
};

// The table's constraint manager.
class TQorBaseConstraintManager {
 public:
  explicit TQorBaseConstraintManager(TQorTableData* aTableData);
  TQorBaseConstraintManager(const TQorBaseConstraintManager&) = delete;
  TQorBaseConstraintManager& operator=(const TQorBaseConstraintManager&) = delete;

  void LoadMetadata(TQorStream& stream);
  void SaveMetadata(TQorStream& stream) const;
  // True when the record passes; the first violation raises or, without raiseException, gives
  // false. A missing field and a FOREIGN KEY raise always.
  bool CheckConstraints(TQorSessionID sessionID, const uint8_t* newRecordBuffer,
                        const uint8_t* oldRecordBuffer, bool toInsert,
                        const TQorPageItemID& currentRecordID, bool raiseException,
                        bool checkUniqueIndexes);
  void LinkObjectId(TQorConstraintDef& constraintDef);
  void LinkObjectIds();
  void FillConstraintAutoNames();
  void AddConstraintFromIndex(const TQorIndexDef& indexDef);
  void DeleteConstraintForIndexID(int32_t indexObjectID);
  // The column of that object id, renamed: every constraint on it names it so.
  void RenameColumn(int32_t columnObjectID, const std::string& newName);

  TQorConstraintDefs ConstraintDefs;

 private:
  TQorTableData* FTableData;
};

}  // namespace qor
