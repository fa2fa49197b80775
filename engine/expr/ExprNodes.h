// The nodes of an SQL expression tree and what they ask of the layers above: the columns of a
// query operator, the subqueries, and the table that LASTAUTOINC reads.
//
// Evaluation: GetDataValue recomputes a node's Value from its children and returns it; the
// object stays the node's and changes at the next evaluation, so a caller copies what it keeps.
// Column values reference the bound record buffer without copying. Every node owns its
// children. A tree is evaluated by one caller at a time. Failures raise EQorException.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/core/Cursor.h"
#include "engine/core/QorVariant.h"
#include "engine/expr/DataOperator.h"

namespace qor {

class TQorLexer;
class TQorLikeMatcher;
class TQorExprNodeConst;
class TQorExprNodeField;
class TDateFormater;
class TQorSQLExpression;

// ---- What the layers above provide --------------------------------------------------------

// The columns of a query operator, for column references bound to one (the query layer
// registers it; without it no reference binds to an operator).
class TQorAOColumns {
 public:
  virtual ~TQorAOColumns() = default;
  // The number of the first column matching the name (and the qualifier when not empty), -1
  // when none; nameInAO receives the column's name in the operator. With unhide, the column is
  // made to reach the operator from its inputs; an operator that runs already (the enclosing
  // query of a subquery) keeps the columns it shows.
  virtual int32_t FindField(TQorAO& ao, const std::string& tableName, const std::string& fieldName,
                            bool onlyVisible, bool unhide, std::string& nameInAO) = 0;
  virtual void GetFieldInfo(TQorAO& ao, int32_t fieldNo, TQorAdvancedFieldType& type,
                            TQorBaseFieldType& baseType, int32_t& size, int32_t& precision) = 0;
  // The current row's value of the column, into value (referenced or copied).
  virtual void GetFieldValue(TQorAO& ao, int32_t fieldNo, TQorVariant& value) = 0;

  // What the planning services ask (SqlExpression.h): the inputs and kind of an operator, how
  // many of its columns match a name (and make them visible when unhide is set), and handing
  // it a filter to AND into its own. The defaults describe an operator without inputs that
  // knows no columns and takes no filter.
  virtual TQorAO* LeftChild(TQorAO& ao);
  virtual TQorAO* RightChild(TQorAO& ao);
  virtual bool IsOuterJoin(TQorAO& ao);
  virtual bool IsGroupBy(TQorAO& ao);
  virtual int32_t FieldExists(TQorAO& ao, const std::string& fieldName,
                              const std::string& tableName, bool unhide, bool unhideChildrenOnly,
                              bool scanOnlyVisibleFields);
  virtual void SetFilter(TQorAO& ao, std::unique_ptr<TQorSQLExpression> filter);
};
TQorAOColumns* GetAOColumns();
// Not owned; returns the previous one.
TQorAOColumns* SetAOColumns(TQorAOColumns* columns);

// One run of a subquery: its rows, read by number.
class TQorSubqueryResult {
 public:
  virtual ~TQorSubqueryResult() = default;
  virtual int32_t FieldCount() = 0;
  virtual int64_t RowCount() = 0;
  // Field fieldNo of row rowNo into value (a copy).
  virtual void GetValue(int64_t rowNo, int32_t fieldNo, TQorVariant& value) = 0;
};

// The query layer's part of a subquery. The query is read from the lexer at a command and
// token number (its "SELECT").
class TQorSubqueryService {
 public:
  virtual ~TQorSubqueryService() = default;
  // Parses the query at the lexer's current token to check it and leaves the lexer on the
  // token after it (the query's syntax errors raise here).
  virtual void Check(TQorLexer& lexer, TQorDataSet* dataset) = 0;
  // Whether the query refers to columns of an outer query.
  virtual bool IsCorrelated(TQorLexer& lexer, int32_t commandNo, int32_t tokenNo,
                            TQorDataSet* dataset) = 0;
  // Runs the query with the outer cursor and operator as its parents.
  virtual std::unique_ptr<TQorSubqueryResult> Run(TQorLexer& lexer, int32_t commandNo,
                                                  int32_t tokenNo, TQorDataSet* dataset,
                                                  TQorCursor* parentCursor, TQorAO* parentAO) = 0;
  // Type and size of the first visible result column.
  virtual void GetResultColumn(TQorLexer& lexer, int32_t commandNo, int32_t tokenNo,
                               TQorDataSet* dataset, TQorAdvancedFieldType& type,
                               int32_t& size) = 0;
};
// Not owned; returns the previous one. Without one a subquery is refused while parsing.
TQorSubqueryService* SetSubqueryService(TQorSubqueryService* service);
TQorSubqueryService* GetSubqueryService();

// The table LASTAUTOINC reads, open while its node lives.
class TQorAutoincTable {
 public:
  virtual ~TQorAutoincTable() = default;
  // False when the table has no such column.
  virtual bool FindColumn(const std::string& columnName, TQorAdvancedFieldType& type) = 0;
  virtual int64_t LastAutoincValue(const std::string& columnName) = 0;
};
class TQorAutoincTableOpener {
 public:
  virtual ~TQorAutoincTableOpener() = default;
  // Opens the table read-only; raises the opening's errors.
  virtual std::unique_ptr<TQorAutoincTable> Open(const std::string& sessionName,
                                                 const std::string& databaseName,
                                                 const std::string& tableName, bool inMemory) = 0;
};
// Not owned; returns the previous one. Without one LASTAUTOINC is refused while parsing.
TQorAutoincTableOpener* SetAutoincTableOpener(TQorAutoincTableOpener* opener);

// ---- Nodes ----------------------------------------------------------------------------------

enum class TQorQuantifier : uint8_t { qUNDEFINED, qALL, qANY };
using enum TQorQuantifier;

class TQorExprNode {
 public:
  explicit TQorExprNode(TQorDataOperator op = doUNDEFINED, bool caseInsensitive = true,
                        bool partialKey = false);
  virtual ~TQorExprNode();
  TQorExprNode(const TQorExprNode&) = delete;
  TQorExprNode& operator=(const TQorExprNode&) = delete;

  TQorExprNode* AddChild(std::unique_ptr<TQorExprNode> node);
  int32_t ChildCount() const { return static_cast<int32_t>(Children.size()); }
  TQorExprNode& Child(int32_t i) const { return *Children[static_cast<size_t>(i)]; }

  virtual void AfterAssign();
  virtual TQorVariant& GetDataValue() = 0;
  // The node as a column reference or a constant, else null (a look at the kind per row).
  virtual const TQorExprNodeField* AsField() const { return nullptr; }
  virtual const TQorExprNodeConst* AsConst() const { return nullptr; }
  // The node's class among those the planning looks for (see NodeAs), without a class walk.
  enum class TKind : uint8_t { Other, Const, Field, Comparison, Boolean, Aggregated, Subquery };
  virtual TKind Kind() const { return TKind::Other; }
  virtual void ResetSubqueryFieldValues() {}
  virtual TQorVariant* GetSubqueryFieldValue(int32_t fieldNo) { return nullptr; }
  virtual bool IsAggregated();
  virtual bool IsAggregatedCountAll() { return false; }
  virtual void Init();
  virtual void Accumulate();
  virtual void SetCountAll(int64_t recordCount) {}
  virtual void AssignAO(TQorAO* ao, TQorAO* parentQueryAO, TQorCursor* parentCursor);
  virtual void AssignCursor(TQorCursor* cursor, TQorAO* parentQueryAO, TQorCursor* parentCursor);
  virtual void AssignCursorBuffer(const uint8_t* buffer, bool applyToParentQueryFields);
  virtual TQorAdvancedFieldType GetDataType();
  virtual int32_t GetDataSize();
  int32_t GetPrecision() const { return 0; }
  // The node in the canonical printed form of trees: OPERATOR(child, ...), constants as SQL
  // literals, columns by name.
  virtual std::string Print() const;

  std::vector<std::unique_ptr<TQorExprNode>> Children;
  TQorDataOperator Operator;
  TQorVariant Value;
  bool FCaseInsensitive;
  bool FPartialKey;

 protected:
  std::string PrintChildren(const char* name) const;
};

class TQorExprNodeConst final : public TQorExprNode {
 public:
  static constexpr TKind kKind = TKind::Const;
  TKind Kind() const override { return kKind; }
  TQorExprNodeConst() = default;
  TQorVariant& GetDataValue() override { return Value; }
  const TQorExprNodeConst* AsConst() const override { return this; }
  TQorAdvancedFieldType GetDataType() override;
  int32_t GetDataSize() override;
  std::string Print() const override;
  // A text of at least two characters whose only "%" is the last and without "_".
  bool IsLikePatternEqualToPartialComparePattern() const;
  // Drops the text's last character.
  void TruncateForPartialCompare();
  bool IsUpperCase() const;
  bool IsLowerCase() const;
  // Made of a parameter that was never given a value (its Value is a null).
  bool UndefinedParameter = false;
};

class TQorExprNodeField final : public TQorExprNode {
 public:
  static constexpr TKind kKind = TKind::Field;
  TKind Kind() const override { return kKind; }
  // Binds to the cursor at once when one is given (30115 for an unknown name).
  TQorExprNodeField(TQorCursor* cursor, std::string fieldName, std::string tableName);
  TQorVariant& GetDataValue() override;
  const TQorExprNodeField* AsField() const override { return this; }
  void AssignAO(TQorAO* ao, TQorAO* parentQueryAO, TQorCursor* parentCursor) override;
  void AssignCursor(TQorCursor* cursor, TQorAO* parentQueryAO, TQorCursor* parentCursor) override;
  void AssignCursorBuffer(const uint8_t* buffer, bool applyToParentQueryFields) override;
  TQorAdvancedFieldType GetDataType() override;
  int32_t GetDataSize() override { return FFieldSize; }
  std::string Print() const override;

  const std::string& TableName() const { return FTableName; }
  const std::string& FieldName() const { return FFieldName; }
  int32_t FieldNo() const { return FFieldNo; }
  int32_t FieldSize() const { return FFieldSize; }
  TQorBaseFieldType BaseFieldType() const { return FBaseFieldType; }
  TQorAdvancedFieldType FieldType() const { return FFieldType; }
  int32_t FieldOffsetInBuffer() const { return FFieldOffsetInBuffer; }
  // The column's Windows-1252 text straight from the bound record buffer, as LIKE reads the
  // value GetDataValue gives: the bytes before the text's zero, none for a null or empty
  // column. False (nothing read) for a column that is no 8-bit text bound to a record buffer,
  // or whose bytes hold no zero.
  bool AnsiTextInRecordBuffer(const char*& text, size_t& length) const;
  // A select-list alias resolved: the reference now names the item's column.
  void SetNames(std::string fieldName, std::string tableName) {
    FFieldName = std::move(fieldName);
    FTableName = std::move(tableName);
  }

  TQorCursor* LCursor = nullptr;
  TQorAO* LAO = nullptr;
  const uint8_t* LRecordBuffer = nullptr;
  bool FGetFromParent = false;
  bool FScanOnlyVisibleFieldsInAO = false;

 private:
  bool FindFieldInCursor(TQorCursor* cursor, int32_t& fieldNo) const;
  // unhide: the operator is being built, not the running one of an enclosing query.
  bool TryAssignAO(TQorAO* ao, bool unhide);
  // A BLOB or memo column's value from its stream: a memo's text, a BLOB's bytes (the record
  // holds only where they are).
  void ReadClob();

  std::string FTableName, FFieldName, FFieldNameInAO;
  int32_t FFieldNo = -1;
  int32_t FFieldOffsetInBuffer = 0;
  TQorAdvancedFieldType FFieldType = aftUnknown;
  TQorBaseFieldType FBaseFieldType = bftUnknown;
  int32_t FFieldSize = 0;
  int32_t FFieldPrecision = 0;
};

class TQorExprNodeSubquery;

class TQorExprNodeComparison final : public TQorExprNode {
 public:
  static constexpr TKind kKind = TKind::Comparison;
  TKind Kind() const override { return kKind; }
  TQorExprNodeComparison(TQorDataOperator op, TQorQuantifier quantifier,
                         std::unique_ptr<TQorExprNode> node1, std::unique_ptr<TQorExprNode> node2,
                         bool trueFalseNullLogic, bool caseInsensitive, bool partialKey);
  void AfterAssign() override;
  TQorVariant& GetDataValue() override;
  std::string Print() const override;

  bool F3ValueLogic;
  TQorQuantifier FQuantifier;
};

class TQorExprNodeBoolean final : public TQorExprNode {
 public:
  static constexpr TKind kKind = TKind::Boolean;
  TKind Kind() const override { return kKind; }
  explicit TQorExprNodeBoolean(TQorDataOperator op, bool caseInsensitive = true,
                               bool partialKey = false, std::string escapeStr = {});
  TQorVariant& GetDataValue() override;
  std::string Print() const override;

  ~TQorExprNodeBoolean() override;

  TQorVariant TempVal;
  std::string EscapeStr;  // UTF-8

  // For a LIKE of a text column of the cursor against a text constant: what decides its answer
  // for a record (see TQorExpression::RecordAnswerKey); false for any other node.
  bool LikeAnswerKey(const TQorCursor& cursor, std::string& key) const;
  // For such a LIKE whose common type of value and pattern is 8-bit text: the test of records
  // read in place (see TQorStoredLikeTest); null for any other node.
  std::unique_ptr<TQorStoredLikeTest> StoredLikeTest(const TQorCursor& cursor) const;

 private:
  void EvaluateLike();
  // A LIKE of a column of the cursor's own record against a constant 8-bit text: the two nodes.
  bool LikeOfOwnColumn(const TQorCursor& cursor, const TQorExprNodeField*& field,
                       const TQorExprNodeConst*& constant) const;
  // LIKE of a text column bound to a record buffer against an 8-bit text pattern, read in
  // place with the pattern made ready once; false, having done nothing, for any other case.
  bool EvaluateLikeInPlace();

  // The ready pattern and what it was made for.
  std::unique_ptr<TQorLikeMatcher> FLikeMatcher;
  std::string FLikeMatcherEscape;
  // The last types of value and pattern met in place, and whether their common type is 8-bit
  // text.
  TQorBaseFieldType FLikeValueType = bftUnknown;
  TQorBaseFieldType FLikePatternType = bftUnknown;
  bool FLikeAnsiCommon = false;
  void EvaluateIn();
};

class TQorExprNodeArithmetic : public TQorExprNode {
 public:
  using TQorExprNode::TQorExprNode;
  TQorVariant& GetDataValue() override;
  TQorAdvancedFieldType GetDataType() override;
  std::string Print() const override;
  // ROUND's mode when a third child is given (the parser stores it here as well).
  TQorRoundMode RoundMode = TQorRoundMode::HalfEven;

 private:
  void Round();
  // b of a term "- b" of a sum, in the signed type it is subtracted in.
  TQorVariant FSubtrahend;
};

class TQorExprNodeAggregated final : public TQorExprNode {
 public:
  static constexpr TKind kKind = TKind::Aggregated;
  TKind Kind() const override { return kKind; }
  // COUNT(*) without a child.
  explicit TQorExprNodeAggregated(TQorDataOperator op, bool distinct = false,
                                  std::unique_ptr<TQorExprNode> node = nullptr);
  ~TQorExprNodeAggregated() override;
  TQorVariant& GetDataValue() override;
  bool IsAggregated() override { return true; }
  bool IsAggregatedCountAll() override { return Operator == doCOUNTALL; }
  void Init() override;
  void Accumulate() override;
  void SetCountAll(int64_t recordCount) override { count = recordCount; }
  TQorAdvancedFieldType GetDataType() override;
  int32_t GetDataSize() override;
  std::string Print() const override;

  int64_t count = 0;
  bool distinct;
  TQorVariant AvgSum;

 private:
  // DISTINCT: whether v was accumulated before in this group (remembered when not).
  bool SeenBefore(const TQorVariant& v);
  void AddToSum(TQorVariant& sum, const TQorVariant& v, const char* name);
  struct TLess {
    bool operator()(const std::unique_ptr<TQorVariant>& a,
                    const std::unique_ptr<TQorVariant>& b) const;
  };
  std::set<std::unique_ptr<TQorVariant>, TLess> FSeen;
};

class TQorExprNodeCast : public TQorExprNode {
 public:
  TQorExprNodeCast(std::unique_ptr<TQorExprNode> node, TQorAdvancedFieldType castType,
                   std::unique_ptr<TQorExprNode> castSizeNode);
  TQorVariant& GetDataValue() override;
  TQorAdvancedFieldType GetDataType() override { return FCastType; }
  int32_t GetDataSize() override;
  std::string Print() const override;

  TQorAdvancedFieldType FCastType;
  TQorExprNode* LCastSizeNode;
  // A conversion the expression made itself to give its parts one type (the parts of a
  // concatenation, the branches of CASE and COALESCE): a text keeps all its characters, where a
  // CAST written without a size keeps 4096.
  bool FWholeText = false;
};

class TQorExprNodeCase : public TQorExprNode {
 public:
  static std::unique_ptr<TQorExprNodeCase> CreateSimpleCase(
      std::unique_ptr<TQorExprNode> inputExpression);
  static std::unique_ptr<TQorExprNodeCase> CreateSearchedCase();
  static std::unique_ptr<TQorExprNodeCase> CreateCoalesce(
      std::vector<std::unique_ptr<TQorExprNode>> nodes);
  void AddWhenExpression(std::unique_ptr<TQorExprNode> node);
  void AddResultExpression(std::unique_ptr<TQorExprNode> node);
  void SetElseResultExpression(std::unique_ptr<TQorExprNode> node);

  TQorVariant& GetDataValue() override;
  TQorAdvancedFieldType GetDataType() override;
  int32_t GetDataSize() override;
  std::string Print() const override;

  std::vector<TQorExprNode*> FWhenExpressions, FResultExpressions;
  TQorExprNode* FElseResultExpression = nullptr;
  TQorExprNode* FInputExpression = nullptr;
  bool FIsCoalesceExpression = false;

 private:
  TQorExprNodeCase() = default;
  // Wraps a child not of type t in a CAST to t, in the children and in *slot.
  void Unify(TQorExprNode*& slot, TQorAdvancedFieldType t);
};

class TQorExprNodeBlob : public TQorExprNode {
 public:
  explicit TQorExprNodeBlob(std::unique_ptr<TQorExprNode> text);
  TQorVariant& GetDataValue() override;
  TQorAdvancedFieldType GetDataType() override { return aftString; }
  int32_t GetDataSize() override { return 0; }
  std::string Print() const override;
};

class TQorExprNodeStringFunction : public TQorExprNode {
 public:
  using TQorExprNode::TQorExprNode;
  TQorVariant& GetDataValue() override;
  TQorAdvancedFieldType GetDataType() override;
  int32_t GetDataSize() override;
  std::string Print() const override;
};

class TQorExprNodeSystem : public TQorExprNode {
 public:
  // ROWNUM.
  explicit TQorExprNodeSystem(TQorDataOperator op);
  // LASTAUTOINC: opens the table now (30337 for an unknown column).
  TQorExprNodeSystem(TQorDataOperator op, const std::string& sessionName,
                     const std::string& databaseName, std::string tableName, std::string columnName,
                     bool inMemory);
  ~TQorExprNodeSystem() override;
  TQorVariant& GetDataValue() override;
  TQorAdvancedFieldType GetDataType() override;
  int32_t GetDataSize() override { return 0; }
  std::string Print() const override;

  std::string FTableName, FColumnName;
  bool FInMemory = false;
  std::unique_ptr<TQorAutoincTable> FTable;
  TQorAdvancedFieldType FFieldType = aftUnknown;
  int32_t FRowNumValue = 0;
};

class TQorExprNodeDateFunction : public TQorExprNode {
 public:
  // SYSDATE, CURRENT_DATE, CURRENT_TIME.
  explicit TQorExprNodeDateFunction(TQorDataOperator op);
  // TODATE, TOSTRING with their picture.
  TQorExprNodeDateFunction(TQorDataOperator op, std::unique_ptr<TQorExprNode> node,
                           const std::string& formatStr);
  // EXTRACT.
  TQorExprNodeDateFunction(TQorDataOperator op, TQorDateTimeExtractField extractField,
                           std::unique_ptr<TQorExprNode> extractSource);
  ~TQorExprNodeDateFunction() override;
  TQorVariant& GetDataValue() override;
  TQorAdvancedFieldType GetDataType() override;
  int32_t GetDataSize() override;
  std::string Print() const override;

  std::unique_ptr<TDateFormater> DateFormater;
  std::string FormatStr;
  TQorDateTimeExtractField ExtractDateTimeField = TQorDateTimeExtractField::Year;

 private:
  // TODATE and TOSTRING through the picture.
  TQorVariant& EvaluatePicture();
  TQorAdvancedFieldType PictureType() const;
  int32_t PictureMaxSize() const;
};

class TQorExprNodeSubquery final : public TQorExprNode {
 public:
  static constexpr TKind kKind = TKind::Subquery;
  TKind Kind() const override { return kKind; }
  // Checks the query at the lexer's current token (its "SELECT") and leaves the lexer after it.
  TQorExprNodeSubquery(bool mustHaveOneField, bool mustHaveOneRow, TQorDataSet* dataset,
                       TQorLexer& lexer);
  ~TQorExprNodeSubquery() override;
  TQorVariant& GetDataValue() override;
  void ResetSubqueryFieldValues() override;
  TQorVariant* GetSubqueryFieldValue(int32_t fieldNo) override;
  void AssignAO(TQorAO* ao, TQorAO* parentQueryAO, TQorCursor* parentCursor) override;
  void AssignCursor(TQorCursor* cursor, TQorAO* parentQueryAO, TQorCursor* parentCursor) override;
  void AssignCursorBuffer(const uint8_t* buffer, bool applyToParentQueryFields) override;
  TQorAdvancedFieldType GetDataType() override;
  int32_t GetDataSize() override;
  std::string Print() const override { return "SUBQUERY"; }

  bool Exists();
  // Whether a row's first field equals value (nulls never do).
  bool IsValueIn(const TQorVariant& value);
  // value op ANY/ALL rows' first field: ANY true when a row satisfies it, ALL when every row
  // does (true over no rows); a null row satisfies nothing.
  bool QuantifiedCompare(TQorDataOperator op, TQorQuantifier quantifier, const TQorVariant& value);
  // Some token of the query (its select list, conditions and subqueries alike) is a parameter
  // never given a value: read without running the query.
  bool UsesUndefinedParameter() const;

  bool FMustHaveOneField, FMustHaveOneRow;
  bool FCorrelated = false;

 private:
  TQorSubqueryResult& Result();

  TQorDataSet* LDataset;
  TQorLexer* LLexer;
  TQorAO* LAO = nullptr;
  TQorCursor* LCursor = nullptr;
  uint8_t* LCursorRecordBuffer = nullptr;
  // The query's tokens in its command: [FTokenNo, FEndTokenNo).
  int32_t FCommandNo = 0, FTokenNo = 0, FEndTokenNo = 0;
  std::unique_ptr<TQorSubqueryResult> FSubquery;
  std::vector<std::unique_ptr<TQorVariant>> FFieldValues;
  TQorVariant FRow;
  TQorVariant FPriorValueToCheck;
  bool FPriorResult = false, FPriorResultInitalized = false;
};

// The node as one of the classes that answer Kind(), else null (also for a null node); the same
// answer as a dynamic_cast, those classes being final.
template <class T>
T* NodeAs(TQorExprNode* node) {
  return node != nullptr && node->Kind() == T::kKind ? static_cast<T*>(node) : nullptr;
}
template <class T>
const T* NodeAs(const TQorExprNode* node) {
  return node != nullptr && node->Kind() == T::kKind ? static_cast<const T*>(node) : nullptr;
}

// The whole tree in the canonical printed form.
std::string PrintTree(const TQorExprNode* root);

}  // namespace qor
