// The table component: a dataset over one table of its database through a local cursor, with
// its current index, and the creation and removal of the table from the advanced definitions.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/dataset/DataSet.h"
#include "engine/dataset/TableTransfer.h"
#include "platform/dataset/DataSource.h"

namespace qor {

class TQorTable : public TQorDataSet {
 public:
  explicit TQorTable(db::TComponent* owner = nullptr);
  ~TQorTable() override;

  const std::string& TableName() const { return tableName_; }
  // Needs the table closed.
  void SetTableName(const std::string& value);
  // Opens the table for this cursor alone (the database file's engine refuses other users).
  // Needs the table closed.
  bool Exclusive() const { return exclusive_; }
  void SetExclusive(bool value);
  // For cursors on a temporary database component; in-memory tables never use temporary
  // files, others follow their database component.
  bool DisableTempFiles = false;
  // A table of the "TEMP" database whose records, once added, are neither changed nor deleted
  // (the cursor refuses with -9 and -10) and which CreateTable makes without constraints but
  // those of its primary and unique indexes. Needs the table closed; true also sets
  // DatabaseName to "TEMP".
  bool Temporary() const { return temporary_; }
  void SetTemporary(bool value);
  // IndexName and IndexFieldNames are two views of one index choice: a name, or a list of
  // fields ("," or ";") that the first index beginning with them (neither descending nor an
  // expression) serves; each reads empty while the other is chosen. On an open table the
  // cursor changes order, any range is lifted and the window is read again around the
  // current record; "No index for fields '...'" when no index serves the list.
  std::string IndexName() const { return fieldsIndex_ ? std::string() : indexName_; }
  void SetIndexName(const std::string& value) { SetIndex(value, false); }
  std::string IndexFieldNames() const { return fieldsIndex_ ? indexName_ : std::string(); }
  void SetIndexFieldNames(const std::string& value) { SetIndex(value, !value.empty()); }

  // The field of the index-th column of the current index: "Field index out of range" outside
  // 0 .. IndexFieldCount - 1, "Cannot access index field '%s'" when the column has no field
  // object. SetIndexFields gives that field the value of another.
  db::TField& IndexFields(int index) const;
  void SetIndexFields(int index, const db::TField& value) {
    IndexFields(index).SetValue(value.Value());
  }

  // Searches on the current index: the first len(values) index fields take the values (a
  // single value or a variant array). FindKey moves to the record with those keys; FindNearest
  // to the first at or after them (the last record when none). "No index currently active"
  // without an index.
  bool FindKey(const std::vector<rtl::Variant>& values);
  void FindNearest(const std::vector<rtl::Variant>& values);
  // Restricts the table to the records whose leading index fields lie between the two key
  // lists (both ends included); CancelRange lifts it.
  void SetRange(const std::vector<rtl::Variant>& startValues,
                const std::vector<rtl::Variant>& endValues);
  void CancelRange();

  // Master and detail: the table shows only the records whose leading index fields equal the
  // master's MasterFields (";"-separated) and follows every move of the master; a new record
  // starts with the master's values. A source linked to this table is refused ("Circular
  // datalinks are not allowed").
  db::TDataSource* MasterSource() const { return masterLink_.DataSource(); }
  void SetMasterSource(db::TDataSource* source);
  const std::string& MasterFields() const { return masterLink_.FieldNames(); }
  void SetMasterFields(const std::string& value) { masterLink_.SetFieldNames(value); }
  db::TDataSource* GetDataSource() const override { return masterLink_.DataSource(); }

  // Key editing: the set-key state on the lookup key (SetKey clears it, EditKey keeps it) or
  // on a range end; the index fields take the key values, Post keeps them and Cancel puts the
  // previous key back. GotoKey finds the record with the key; GotoNearest the first at (or
  // after, when KeyExclusive) the key, the last record when none; ApplyRange applies the two
  // range keys.
  void SetKey();
  void EditKey();
  void SetRangeStart();
  void EditRangeStart();
  void SetRangeEnd();
  void EditRangeEnd();
  bool GotoKey();
  void GotoNearest();
  void ApplyRange();
  void Post() override;
  void Cancel() override;
  // The edited key's header: KeyExclusive leaves the key value itself out of the search or
  // range; KeyFieldCount is how many leading index fields count (0: all). Only in the set-key
  // state ("Dataset not in edit or insert mode" otherwise).
  bool KeyExclusive() const;
  void SetKeyExclusive(bool value);
  int32_t KeyFieldCount() const;
  void SetKeyFieldCount(int32_t value);

  // What the SQL layer asks of an open table (10514 "Nil pointer occured" while closed).
  // Directions are "ASC"/"DESC", case rules "CASE"/"NO_CASE".
  std::string FindOrCreateIndex(const std::vector<std::string>& fieldNames,
                                const std::vector<std::string>& ascDesc,
                                const std::vector<std::string>& caseSensitivity, bool& isCreated);
  bool IndexExists(const std::vector<std::string>& fieldNames,
                   const std::vector<std::string>& ascDesc,
                   const std::vector<std::string>& caseSensitivity);
  // DISTINCT on the fields; the table follows the index the cursor used.
  void ApplyDistinct(const std::vector<std::string>& fieldNames,
                     const std::vector<std::string>& ascDesc,
                     const std::vector<std::string>& caseSensitivity);
  // Takes over the index and DISTINCT of another open dataset of the same table (10514 when
  // either has no cursor).
  void ApplyDistinct(TQorDataSet& source);
  int64_t LastAutoincValue(int32_t fieldIndex);
  int64_t LastAutoincValue(const std::string& fieldName);
  bool IsRecordLocked() { return Handle() && Handle()->IsRecordLocked(); }

  // Creates the table, replacing one of that name. Its columns come from AdvFieldDefs, or,
  // when that is empty, from FieldDefs (persistent data fields that FieldDefs lacks are added
  // to it first); its indexes from AdvIndexDefs, or from IndexDefs when that is empty. The
  // other form is filled from the one used. "Missing TableName property" without a name; 20182
  // inside a transaction; 30499 for a column without a name, 30453 for a text or byte column of
  // size 0 or less or a var-bytes column wider than 65535, 20257 for a compressed BLOB column
  // whose mode is not 1 to 9.
  void CreateTable();
  // Closes the table first; 20183 inside a transaction.
  void DeleteTable();
  // An index from a field list ("," or ";"); 20046 without a name, 20047 without fields,
  // 20175 inside a transaction, 20228 when the table cannot be locked exclusively. On an open
  // table the cursor keeps its place.
  void AddIndex(const std::string& name, const std::string& fields, unsigned options,
                const std::string& descFields = {}, const std::string& caseInsFields = {});
  // On an open or a closed table; 20177 (20178) inside a transaction, 20228 when the table
  // cannot be locked exclusively (another program has it open). An open table whose
  // order went with the index falls back to the table's natural order: its index choice is
  // cleared and any range lifted. Other tables still ordered by a deleted index refuse to move
  // (index not found) until they choose another order.
  void DeleteIndex(const std::string& name);
  void DeleteAllIndexes();
  // Writes the default of every BLOB and text BLOB column that has one into the new record
  // (the default expression's value, the stored default when the expression fails), in the
  // column's stored form (UTF-16 in a wide memo, Windows-1252 in the others).
  void SetBlobDefaults();
  // Needs the table closed; 20181 inside a transaction. TableName follows the table; a failed
  // rename keeps the old name.
  void RenameTable(const std::string& newTableName);
  // Needs the table closed; 20179 inside a transaction.
  void RenameField(const std::string& fieldName, const std::string& newFieldName);
  void EmptyTable();
  // Opens the closed table once with the repair flag set, so that an engine that checks its
  // tables on opening repairs this one (the database file's engine rebuilds a damaged record
  // page index then); the in-memory and temporary engines have nothing to repair. "Missing
  // TableName property" without a name; the engine's error for a table that is not there.
  void RepairTable();
  bool Exists();

  // ---- Moving whole tables (TableTransfer.cpp) ----
  // Each family reports one operation; while a family's event is unassigned, the progress form
  // stands in for it (not for a Temporary table nor a database in SilentMode).
  TQorDataSetNotifyEvent BeforeCopy, AfterCopy, BeforeImport, AfterImport, BeforeExport,
      AfterExport, BeforeRestructure, AfterRestructure, BeforeBatchMove, AfterBatchMove;
  TQorProgressEvent OnCopyProgress, OnImportProgress, OnExportProgress, OnRestructureProgress,
      OnBatchMoveProgress;
  TQorExportToSqlOptions ExportToSqlOptions;

  // Copies the table, its structure, indexes (with copyIndexes), rows and BLOBs, into
  // newTableName of this database (no destDatabaseFileName), of "MEMORY", or of the database
  // file destDatabaseFileName opened with destDatabasePassword. A copy onto the table itself
  // (the same database, or the same file by device and inode, and the same name) is refused
  // with 30447; an existing destination is replaced only with overwriteExistingTable, else
  // 30448 (10515 in "MEMORY"); a destination that cannot be created raises 30450. With
  // ignoreErrors these, and every record problem, are lines of log and the answer is false.
  // The answer is true once the rows were copied, whatever the log says.
  bool CopyTable(const std::string& newTableName, std::string& log, bool& doContinue,
                 const std::string& destDatabaseFileName, const std::string& destDatabasePassword,
                 bool ignoreErrors, bool overwriteExistingTable, bool copyIndexes, int minProgress,
                 int maxProgress);
  bool CopyTable(const std::string& newTableName, const std::string& destDatabaseFileName = {},
                 const std::string& destDatabasePassword = {});

  // Merges the records of source into this table (made from the source's definitions when it
  // does not exist, and anew for bmtCopy). Records are matched on the given index, else the
  // current one, else the primary index, else an index made on every field both have:
  // bmtAppend inserts the records this table lacks, bmtUpdate updates those it has,
  // bmtAppendUpdate does both, bmtDelete deletes those it has, bmtCopy inserts all, and
  // bmtSynchronize makes this table hold exactly the source's records. A record that cannot be
  // inserted or updated stops the move with its error; what was moved before stays.
  void BatchMove(TQorDataSet& source, TQorBatchMoveType moveType,
                 const std::string& dstTableIndexNameToIdentifyEqualRecords = {});

  // Writes the closed table as an SQL script in UTF-8, as ExportToSqlOptions asks: DROP TABLE,
  // CREATE TABLE with its columns and indexes, and one INSERT per record. Names that are not
  // plain words are bracketed; texts are quoted with their quotes doubled; numbers have a
  // decimal point whatever the user's settings; bytes and BLOBs are MimeToBin of their Base64.
  // The table is opened for the export and closed after it. The file form replaces the file.
  void ExportToSQL(rtl::TStream& stream);
  void ExportToSQL(const std::string& fileName);
  std::string ExportToSQL();

  // Makes the closed table anew from sourceTable's definitions (a TQorDataSet's advanced ones,
  // temporary indexes left out; any other dataset's FieldDefs and the indexes with fields of
  // indexDefs) and copies its records. Problems are lines of log; true when none was logged.
  bool ImportTable(db::TDataSet& sourceTable, std::string& log, const db::TIndexDefs* indexDefs);
  bool ImportTable(db::TDataSet& sourceTable);
  // Gives destinationTable this table's definitions, lets createTablePointer make it, opens it
  // with no field required and copies every record into it. Problems are lines of log; true
  // when none was logged.
  bool ExportTable(db::TDataSet& destinationTable, const std::function<void()>& createTablePointer,
                   std::string& log);
  bool ExportTable(db::TDataSet& destinationTable, const std::function<void()>& createTablePointer);
  // Rebuilds the closed table with RestructureFieldDefs and RestructureIndexDefs as the caller
  // changed them: a new table is made beside the old one, the records are copied column by
  // column identity (so a renamed column keeps its data) while the old table is held alone, then
  // the new table takes the name and the old one goes. A failure or a stop leaves the table as
  // it was, under its name; 20180 inside a transaction. A program that dies on the way leaves
  // names that RecoverRestructures puts right.
  bool RestructureTable(std::string& log);
  bool RestructureTable();
  // Test hook: called between the steps of a restructure's swap (1: the old table stepped
  // aside, 2: the new one under the name), so that a test can kill the program there.
  static std::function<void(int step)> RestructureFault;

  // IndexDefs and AdvIndexDefs read again from the table (through a cursor of its own when
  // the table is closed) when marked outdated, which adding or deleting an index does.
  void UpdateIndexDefs() override { IndexDefs().Update(); }

 protected:
  // The columns of the open table, or of the closed one through a cursor of its own (the
  // engine's error when the table is not there).
  void InternalInitFieldDefs() override;
  void InternalUpdateIndexDefs() override;
  std::unique_ptr<TQorCursor> CreateHandle() override;
  void AfterOpenCursor() override;
  void DoOnNewRecord() override;

 private:
  // The counters of the open table's autoincrement fields that newFields keeps as
  // autoincrement fields, by their number in newFields.
  std::vector<std::pair<int32_t, int64_t>> AutoincCountersFor(const TQorAdvFieldDefs& newFields);
  // A cursor of the database's session on no table yet, the database attached for it; a
  // maintenance cursor is exclusive and never read-only.
  std::unique_ptr<TQorCursor> MakeCursor(bool maintenance);
  // Runs work on a fresh cursor of the closed table with the reason set.
  template <typename F>
  void WithTableCursor(TQorDBFlag reason, F&& work);
  // Runs work under the index-list reason on the open table's cursor, or on a fresh cursor
  // opened on the closed table.
  template <typename F>
  void WithIndexCursor(F&& work);
  // Runs work under the cursor's exclusive table lock (ltX, 50 tries 100 ms apart), released
  // however work ends; 20228 when another program has the table.
  template <typename F>
  void UnderExclusiveLock(TQorCursor& cursor, F&& work);
  // After indexes were deleted under the open table: it leaves an order that is gone.
  void IndexesDeleted();
  // The engine's index definitions of an open cursor into AdvIndexDefs, IndexDefs and
  // RestructureIndexDefs.
  void UpdateIndexDefsFrom(TQorCursor& cursor);

  // Fills a key buffer: cleared, then the index fields from the values; the header's
  // FieldCount is the number of values. A text longer than its key field holds is a key no
  // record has: the key ends at that field, cut to the field, and its edge is set so that a
  // search or range finds what the whole text would. True when a value was such a text.
  bool SetKeyFields(TQorKeyIndex which, const std::vector<rtl::Variant>& values);
  // The index field number (from 0) of the first value too long for its key field; -1 when
  // every value fits.
  int32_t FirstLongKeyValue(const std::vector<rtl::Variant>& values) const;
  // Whether the current index orders its field number `index` (from 0) descending.
  bool KeyFieldDescending(int32_t index) const;
  int32_t KeyFieldCountOf(const uint8_t* buffer) const;
  bool SearchKey(TQorSearchCondition condition);
  void SetKeyBuffer(TQorKeyIndex which, bool clear);
  void PostKeyBuffer(bool commit);
  uint8_t* EditedKeyHeader() const;
  // Applies the range buffers to the cursor; false when they equal the current range.
  bool SetCursorRange();
  TQorKeyIndex editedKey_ = kiLookup;
  // Runs work under a shared lock of the table when one is granted, without it otherwise.
  template <typename F>
  void UnderSharedLock(F&& work);
  // Both range keys from the master's fields: the leading index fields equal to them.
  void SetLinkRanges(const std::vector<db::TField*>& masterFields);
  bool MasterLinked() const { return masterLink_.Active() && !masterLink_.Fields().empty(); }
  void MasterChanged();
  void MasterDisabled();
  db::TMasterDataLink masterLink_{this};
  void SetIndex(const std::string& value, bool fieldsIndex);
  // The index name the stored choice stands for on the cursor's table.
  std::string GetIndexParams(const std::string& value, bool fieldsIndex, TQorCursor& cursor) const;
  bool rangeApplied_ = false;
  bool fieldsIndex_ = false;
  bool exclusive_ = false;
  bool temporary_ = false;
  bool isRepairing_ = false;
  // The table name the constraints that CreateTable names itself carry when it differs from
  // tableName_: a restructure builds the new table under a passing name.
  std::string constraintTableName_;
  std::string tableName_;
  std::string indexName_;
};

}  // namespace qor
