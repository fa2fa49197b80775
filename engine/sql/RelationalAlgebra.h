// The relational-algebra operators of a query: a tree whose leaves read source tables and whose
// inner operators compute their rows from their inputs. Every operator offers its output as rows
// of named, typed columns (field links). An operator with inputs is materialised when executed:
// its rows are written once into a result table ("TEMP", or a named table), the inputs are
// freed, and the rows are then read from that table.
//
// Life of a tree: built (constructors, SetFilter, SetResultFields, SetIndex, SetTopRowCount,
// SetResultTable), executed once from the root (Execute), read (First, Next, Eof, field access)
// and destroyed with its subtree; a temporary result table is deleted with its operator, also
// when building or executing failed. A tree belongs to one statement and one thread. Errors are
// EQorException with the native codes named at each operation.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/core/FieldTypes.h"
#include "engine/core/QorVariant.h"
#include "engine/dataset/Table.h"
#include "engine/expr/SelectList.h"
#include "engine/expr/SqlExpression.h"

namespace qor {

class TQorDatabase;

// One column of an operator: a dataset link (Dataset set), a child link (AO set) or an
// expression link (IsExpression).
struct TQorFieldLink {
  std::string FieldName;    // unique within the operator once UniquifyFieldNames ran
  std::string DisplayName;  // the name shown; empty for an unselected column
  TQorAdvancedFieldType FieldType = aftUnknown;
  int32_t FieldPrecision = 0;
  int32_t FieldSize = 0;
  TQorCompressionAlgorithm BLOBCompressionAlgorithm{};
  uint8_t BLOBCompressionMode = 0;
  int32_t BLOBBlockSize = 102400;
  TQorAO* AO = nullptr;
  TQorDataSet* Dataset = nullptr;
  bool IsHidden = false;
  int32_t FieldNo = -1;
  bool IsExpression = false;
  bool IsAggregate = false;
  std::shared_ptr<TQorSQLExpression> Expr;
};

enum TQorJoinType : uint8_t { ajtCross, ajtInner, ajtLeftOuter, ajtRightOuter, ajtFullOuter };

// A temporary result table kept between runs of one statement by the component that runs it: the
// root operator of a later run whose result table has the same columns in the same session takes
// it over instead of creating one, and gives it back instead of deleting it. A table is kept only
// empty and without indexes; it stays open where it could be emptied in place (no BLOB column, no
// other cursor on it), closed otherwise. The keeper deletes the table it holds when cleared or
// destroyed, so nothing stays in TEMP once its owner is gone.
class TQorResultTableKeeper {
 public:
  TQorResultTableKeeper() = default;
  ~TQorResultTableKeeper();
  TQorResultTableKeeper(const TQorResultTableKeeper&) = delete;
  TQorResultTableKeeper& operator=(const TQorResultTableKeeper&) = delete;

  // Deletes the kept table (errors ignored: a table that cannot be deleted is gone from here).
  void Clear();
  bool Holds() const { return FTable != nullptr; }
  // The kept table when its shape is this one; null otherwise (the kept table stays).
  std::unique_ptr<TQorTable> Take(const std::string& shape);
  // Keeps the table (empty, without indexes) for the shape; one kept before is deleted.
  void Keep(std::unique_ptr<TQorTable> table, const std::string& shape);

 private:
  std::unique_ptr<TQorTable> FTable;
  std::string FShape;
};
enum TQorUnionType : uint8_t { autUnion, autIntersect, autExcept };

class TQorAO {
 public:
  // How many names are drawn for a temporary result table before giving up.
  static constexpr int32_t MaxResultTableNameTries = 16;

  TQorAO(std::unique_ptr<TQorAO> left, std::unique_ptr<TQorAO> right);
  virtual ~TQorAO();
  TQorAO(const TQorAO&) = delete;
  TQorAO& operator=(const TQorAO&) = delete;

  // ---- streaming primitives of the concrete operators ----
  virtual void StreamFirst() {}
  virtual void StreamNext() {}
  virtual bool StreamEof() { return false; }
  virtual int64_t StreamRecordCount();

  // ---- reading; from the result table once materialised ----
  virtual void First();
  virtual void Next();
  virtual bool Eof();
  virtual int64_t RecordCount();

  virtual void UniquifyFieldNames();
  virtual void Execute(bool isRootAO, TQorAO* parentQueryAO, TQorCursor* parentCursor);
  // Ignored while DISTINCT or an ordering is set; a negative count means no limit, a negative
  // first row the first.
  virtual void SetTopRowCount(int64_t firstRowNo, int64_t topRowCount);
  // 10305 for a column that matches nothing.
  virtual void SetResultFields(std::vector<TQorSelectListItem>& fieldRefs, bool bDistinct);
  // The select list of a copy of its child: every column it copied, in order, under the name the
  // child shows it, without looking the names up again.
  void ShowChildSelectList(bool bDistinct);
  // How many columns match (0 none, 1 unique, more ambiguous); their numbers are appended to
  // fieldNumbers when given; unhide makes them visible.
  virtual int32_t FieldExists(const std::string& fieldName, const std::string& tableName,
                              bool unhide, std::vector<int32_t>* fieldNumbers,
                              bool unhideChildrenOnly, bool scanOnlyVisibleFields);
  // ";"-separated lists; the result is ordered on the fields (ascending unless in descFields,
  // case-sensitive unless in caseInsensitiveFields).
  virtual void SetIndex(const std::string& indexFieldNames, const std::string& descFields,
                        const std::string& caseInsensitiveFields);

  // ANDs the expression into the operator's filter.
  void SetFilter(std::unique_ptr<TQorSQLExpression> filterExpr);
  // The table a materialised root writes into (SELECT INTO); used only with immediate.
  void SetResultTable(bool inMemory, bool immediate, const std::string& databaseName,
                      const std::string& tableName);
  // A root whose temporary result table is to be taken from and given back to the keeper (not
  // owned; it outlives the operator).
  void SetResultTableKeeper(TQorResultTableKeeper* keeper) { FResultKeeper = keeper; }
  void ApplyDistinct(const std::string& distinctFields);
  // Shared locks on the source tables, 2 tries each; false at the first refusal.
  bool LockTables();
  bool UnlockTables();
  bool OpenTables();
  void CloseTables();

  // ---- columns ----
  // 10307 bad number, 10309 a link to nothing, 10310 a hidden column without accessToHidden.
  void GetFieldValue(TQorVariant& value, int32_t fieldNo, bool bCopy, bool accessToHidden);
  TQorAdvancedFieldType GetFieldType(int32_t fieldNo) const;
  int32_t GetFieldSize(int32_t fieldNo) const;
  int32_t GetFieldPrecision(int32_t fieldNo) const;
  std::string GetFieldName(int32_t fieldNo, bool applyOrderBy) const;
  std::string GetFieldNameByColumnName(const std::string& columnName) const;
  std::string GetFieldNameByColumnNo(int32_t columnNo) const;
  // 20243 for a number beyond the result order (1-based in the message).
  std::string GetFieldNameByVisibleNumber(int32_t visibleFieldNo) const;
  int32_t GetFieldNoByVisibleNumber(int32_t visibleFieldNo) const;
  bool FindFieldInFieldLinks(const std::string& fieldName, int32_t& fieldNo) const;
  // Follows child links down to a dataset; false through a null side of an outer join.
  bool GetFieldDatsetAndFieldNo(TQorDataSet*& dataset, int32_t& fieldNo) const;

  // The columns of the output in select-list order (all visible columns without a select list).
  int32_t VisibleFieldCount() const;
  std::string VisibleDisplayName(int32_t visibleFieldNo) const;

  // A materialised result with a select list shows its columns as the list names them: in its
  // order, under their aliases, without the columns carried only for computing or ordering.
  // Run on the root once it has been executed; the result table keeps every column.
  void ShowSelectList();

  bool IsMaterialized() const { return FIsMaterialized; }
  int32_t FieldCount() const { return static_cast<int32_t>(FFieldLinks.size()); }
  const TQorFieldLink& FieldLink(int32_t fieldNo) const { return FFieldLinks.at(fieldNo); }
  TQorTable* ResultDataset() const { return FResultDataset.get(); }
  const std::string& TableAlias() const { return FTableAlias; }
  void SetTableAlias(const std::string& value) { FTableAlias = value; }
  // A table of a subquery whose alias hides its name, which an enclosing query shows: a column
  // qualified by that name is the enclosing query's, not this table's.
  void HideTableName() { FTableNameHidden = true; }
  // Whether a column qualified by name may be this operator's own (its alias, or its table's
  // name while no alias hides it).
  bool AnswersToName(const std::string& name) const;
  const std::string& TableName() const { return FTableName; }
  // Whether the enclosing query sees this operator's own columns alone, not those of the
  // operators below it (a derived table's select list).
  bool ColumnsSealed() const { return FColumnsSealed; }
  TQorAO* LeftAO() const { return FLeftAO.get(); }
  TQorAO* RightAO() const { return FRightAO.get(); }
  TQorSQLExpression* Filter() const { return FFilter.get(); }
  bool IsTableAO() const { return FIsTableAO; }
  bool IsGroupByAO() const { return FIsGroupByAO; }
  bool IsUnionAO() const { return FIsUnionAO; }
  virtual bool IsOuterJoin() const { return false; }
  bool DisableTempFiles() const { return FDisableTempFiles; }
  bool SelectListSet() const { return FSelectListSet; }
  bool IsDistinctApplied() const { return FDistinctApplied; }

 protected:
  // An operator whose result dataset is given (a source table's own).
  TQorAO(std::unique_ptr<TQorAO> left, std::unique_ptr<TQorAO> right,
         std::unique_ptr<TQorTable> resultDataset);

  struct TIndexLists {
    std::vector<std::string> Fields, AscDesc, Case;
  };

  // A link to column fieldNo of the left child (see the constructors of the one-input
  // operators); skipHidden leaves hidden child columns out when the child has a select list.
  void CopyChildFields(bool skipHidden);
  void AddChildLink(TQorAO& child, int32_t childFieldNo, bool useDisplayName);
  void Materialize();
  void CreateResultTable();
  void FillResultTable();
  void FinishResultTable();
  // Of a result built under a name of its own to replace the named table: drops it after a
  // failure, or puts it in the named table's place once whole.
  void DropUnfinishedResult();
  void TakeNamedTablesPlace();
  // Hands the temporary result table to the keeper, emptied (open when that could be done in
  // place, closed otherwise); false when it cannot be kept and is to be deleted.
  bool GiveResultTableBack();
  void CopyFieldValue(int32_t srcFieldNo, int32_t destFieldNo);
  // Whether the left or right child's columns read as null now.
  bool ChildIsNull(const TQorAO* child) const;
  // A filter bound to this operator holds for the current row.
  bool FilterHolds();
  virtual void AfterMaterialize() {}
  // After the inputs ran, before this operator is materialised.
  virtual void AfterChildrenExecuted() {}
  // A child link read elsewhere for the current row (a set operation showing its right input).
  virtual void RedirectLink(int32_t fieldNo, TQorAO*& child, int32_t& childFieldNo) {}
  // The current row's value of a column as DISTINCT compares it (not copied).
  virtual void GetKeyValue(TQorVariant& value, int32_t fieldNo) {
    GetFieldValue(value, fieldNo, false, true);
  }
  static std::string NewName(const char* prefix);

  std::unique_ptr<TQorAO> FLeftAO, FRightAO;
  bool FIsRootAO = false, FIsTableAO = false, FIsGroupByAO = false, FIsUnionAO = false;
  bool LeftAONull = false, RightAONull = false;
  std::unique_ptr<TQorTable> FResultDataset;
  bool FIsMaterialized = true;
  bool FResultTableCreated = false;  // a temporary table of ours exists
  TQorResultTableKeeper* FResultKeeper = nullptr;
  std::string FResultShape;  // the columns of a table the keeper may take back; empty: none
  bool FExecuted = false;
  std::string FTableAlias, FTableName;
  bool FTableNameHidden = false;
  bool FColumnsSealed = false;
  std::vector<TQorFieldLink> FFieldLinks;
  std::vector<int32_t> FResultOrder;
  bool FSelectListSet = false;
  bool FExpressionsExist = false;
  std::unique_ptr<TQorSQLExpression> FFilter;
  int64_t FTopRowCount = -1, FFirstRowNo = -1;
  std::string FResultTableName, FResultDatabaseName;
  bool FResultInMemory = false, FResultImmediate = false, FResultTableSet = false;
  // The named table already exists: the result is built under a name of its own and takes the
  // table's place only once it is whole.
  bool FResultReplaces = false;
  bool FDistinctApplied = false;
  std::vector<std::string> FDistinctFieldNames;
  std::vector<int32_t> FDistinctFieldNos;
  std::unique_ptr<TIndexLists> FResultIndex;
  bool FSourceLocked = false;
  bool FDisableTempFiles = false;
  TQorAO* FParentQueryAO = nullptr;
  TQorCursor* FParentCursor = nullptr;
  TQorVariant FValue;
};

// One source table; its dataset is its result, read directly.
class TQorAOTable : public TQorAO {
 public:
  // Opens the table (10303 when it fails); the operator owns it.
  TQorAOTable(const std::string& tableName, const std::string& tableAlias, TQorDatabase* db,
              std::unique_ptr<TQorTable> table);
  ~TQorAOTable() override;
  void Execute(bool isRootAO, TQorAO* parentQueryAO, TQorCursor* parentCursor) override;
  void SetResultFields(std::vector<TQorSelectListItem>& fieldRefs, bool bDistinct) override;
  int64_t RecordCount() override;
  // Hands the ordering over to the parent when no index of the table serves it (10513 without
  // a source).
  // The source's database component (not owned; null when none was given).
  TQorDatabase* Database() const { return FDatabase; }
  bool TransferIndexToParentIfNeeded(std::vector<std::string>& fieldNamesList,
                                     std::vector<std::string>& ascDescList,
                                     std::vector<std::string>& caseSensitivityList);

 private:
  friend class TQorAO;
  TQorDatabase* FDatabase;
};

class TQorAOJoin : public TQorAO {
 public:
  // An inner join without keys or condition becomes a cross join. 10331/10332 for a key column
  // that does not resolve once, 10332 for key lists of different lengths, 10334 for a key
  // pair from one input.
  TQorAOJoin(std::unique_ptr<TQorAO> left, std::unique_ptr<TQorAO> right, TQorJoinType joinType,
             bool isNatural, const TQorFields* fieldList1, const TQorFields* fieldList2,
             std::unique_ptr<TQorSQLExpression> joinCondition);
  void StreamFirst() override;
  void StreamNext() override;
  bool StreamEof() override;
  int64_t StreamRecordCount() override;
  void Execute(bool isRootAO, TQorAO* parentQueryAO, TQorCursor* parentCursor) override;
  bool IsOuterJoin() const override { return FOuterJoin; }
  TQorJoinType JoinType() const { return FJoinType; }
  // Whether Execute exchanged the inputs (the smaller one on the left).
  bool InputsExchanged() const { return FExchanged; }

 private:
  friend class TQorAO;
  void AfterChildrenExecuted() override;
  // Sign of driving key minus scanned key; nulls never equal (10328 on a failed comparison).
  int CompareKeys();
  bool ConditionHolds();
  bool NextInnerOrOneSided();
  bool NextFullOuter();
  TQorAO* Driving() const;
  TQorAO* Scanned() const;

  TQorJoinType FJoinType;
  bool FCross = false, FInner = false, FOuterJoin = false;
  std::vector<int32_t> FLeftKeys, FRightKeys;
  std::unique_ptr<TQorSQLExpression> FJoinCondition;
  bool FExchanged = false;
  bool FEnd = false;
  // The driving row's scan.
  bool FScanning = false, FHaveRunStart = false, FPendingAdvance = false;
  bool FRunSetForDriving = false, FFirstCall = true;
  db::TBookmark FRunStart;
  int64_t FPartners = 0;
  // Full outer join: the right rows matched by the left pass; then the right pass.
  std::unordered_set<std::string> FMatchedRight;
  bool FRightPass = false, FRightPassStarted = false;
};

class TQorAOUnion : public TQorAO {
 public:
  // 10337 for an empty CORRESPONDING BY list, 10338 for inputs with different column counts
  // (unless CORRESPONDING), 10339 for no column pair, 20295 for a BLOB, byte, GUID or memo pair
  // that DISTINCT, INTERSECT or EXCEPT would have to compare.
  TQorAOUnion(std::unique_ptr<TQorAO> left, std::unique_ptr<TQorAO> right, TQorUnionType unionType,
              TQorAO* parentQueryAO, TQorCursor* parentCursor, bool isCorresponding, bool bDistinct,
              const TQorFields* fieldList);
  void StreamFirst() override;
  void StreamNext() override;
  bool StreamEof() override;
  int64_t StreamRecordCount() override;

 private:
  friend class TQorAO;
  void RedirectLink(int32_t fieldNo, TQorAO*& child, int32_t& childFieldNo) override;
  // The value as the result's column holds it: cast to the column's type (the left input's),
  // an empty text as null.
  void GetKeyValue(TQorVariant& value, int32_t fieldNo) override;
  void AsStored(TQorVariant& value, size_t k) const;
  // The right input's rows, whose values are never written, key a value that does not convert
  // to the result's type as it is: it equals no value of that type.
  std::string RowKey(TQorAO& input, const std::vector<int32_t>& fields, bool keepUnconverted);
  bool Accept();

  TQorUnionType FUnionType;
  bool FDistinct;
  std::vector<int32_t> FLeftFields, FRightFields;
  // Each column's type in the result table.
  std::vector<TQorBaseFieldType> FStoredTypes;
  bool FEnd = false, FFromLeft = true, FStarted = false;
  // INTERSECT and EXCEPT: how many right rows of each value are left to pair.
  std::unordered_map<std::string, int64_t> FRightCounts;
};

class TQorAOTableExpr : public TQorAO {
 public:
  explicit TQorAOTableExpr(std::unique_ptr<TQorAO> child);
  void StreamFirst() override;
  void StreamNext() override;
  bool StreamEof() override;
  int64_t StreamRecordCount() override;
  void SetTopRowCount(int64_t firstRowNo, int64_t topRowCount) override;
  void Execute(bool isRootAO, TQorAO* parentQueryAO, TQorCursor* parentCursor) override;
};

// A derived table that renames or computes a column, as the enclosing query sees it: the
// columns of its select list under the names the list gives them, and nothing of the operators
// below (their other columns, their tables' names). The enclosing query's conditions on it are
// evaluated here, on its rows, never moved below.
class TQorAODerivedTable : public TQorAOTableExpr {
 public:
  explicit TQorAODerivedTable(std::unique_ptr<TQorAO> child);
};

class TQorAOGroupBy : public TQorAO {
 public:
  // 20245 for a GROUP BY item that resolves to no column.
  TQorAOGroupBy(std::unique_ptr<TQorAO> child, const TQorFields* fieldList,
                const std::vector<TQorSelectListItem>* fieldRefs);
  void StreamFirst() override;
  void StreamNext() override;
  bool StreamEof() override;
  int64_t StreamRecordCount() override;
  // 20269 for an expression that is not usable with the grouping, 10341/10342 for a column.
  void SetResultFields(std::vector<TQorSelectListItem>& fieldRefs, bool bDistinct) override;
  const std::string& GroupFieldNames() const { return FGroupFieldNames; }
  // Whether the last run answered COUNT(*) from the input's record count.
  bool CountedWithoutReading() const { return FCountedWithoutReading; }

 private:
  void InitAggregates();
  void AccumulateRow();
  void SaveGroup();
  bool SameGroup();

  std::vector<int32_t> FGroupLinks;
  std::string FGroupFieldNames;
  bool FNoGroupBy = true;
  bool FEnd = false, FFirstCall = true;
  bool FInputEnded = false;
  std::vector<std::unique_ptr<TQorVariant>> FGroupValues;
  bool FCountedWithoutReading = false;
};

class TQorAOSQLTopRowCount : public TQorAO {
 public:
  explicit TQorAOSQLTopRowCount(std::unique_ptr<TQorAO> child);
  void StreamFirst() override;
  void StreamNext() override;
  bool StreamEof() override;
  int64_t StreamRecordCount() override;
  void SetTopRowCount(int64_t firstRowNo, int64_t topRowCount) override;
};

// Draws the names of temporary result tables; returns the previous source. An empty function
// restores the default, the prefix followed by a new GUID (tests force collisions with it).
using TQorNameSource = std::function<std::string(const std::string& prefix)>;
TQorNameSource SetResultTableNameSource(TQorNameSource source);

// Registers the operators with the expression layer (column references bound to an operator,
// planning services); done once by the library, callable again.
void RegisterQueryOperators();

}  // namespace qor
