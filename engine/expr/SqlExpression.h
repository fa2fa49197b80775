// The engine's parser and holder of SQL expressions: WHERE, HAVING and ON conditions, select-list
// items, INSERT values and UPDATE assignments, dataset filters, Locate and Lookup, the quantified
// subquery check and column defaults. It implements the core's abstract TQorExpression.
//
// Parsing reads a TQorLexer by recursive descent. The first error ends the parse with an
// EQorException; the tree is then left as the entry point left it before parsing (none for the
// entries that free the old tree). Nesting deeper than MaxNesting levels, and a tree deeper than
// MaxTreeDepth, are refused (40759), so hostile texts cost linear work and bounded stack.
// Evaluation rules are those of the nodes (ExprNodes.h). One expression is used by one thread at a
// time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/Expression.h"
#include "engine/core/Metadata.h"
#include "engine/expr/ExprNodes.h"
#include "engine/expr/SelectList.h"
#include "engine/expr/SqlLexer.h"
#include "platform/rtl/Variant.h"

namespace qor {

class TQorSQLExpression : public TQorExpression {
 public:
  static constexpr int32_t MaxNesting = 128;
  // The levels a tree may have; a longer chain of OR, * or / (each operator a level) is
  // refused (40759). A query's expressions are evaluated beneath those of the queries around it,
  // thirty-two levels at most, so the bound leaves the stack room for all of them.
  static constexpr int32_t MaxTreeDepth = 256;

  TQorSQLExpression() = default;
  // Takes the root over.
  explicit TQorSQLExpression(std::unique_ptr<TQorExprNode> root) : FRootExprNode(std::move(root)) {}
  ~TQorSQLExpression() override;

  // ---- parsing ----
  // A filter on a cursor: 30119 for a text without a command; the text must hold exactly one
  // condition (tokens after it: 40756); a parameter marker raises the lexer's 30358.
  void ParseForFilter(TQorCursor* cursor, const std::string& filter, bool caseInsensitive,
                      bool partialKey);
  // A condition from the lexer's current token; the lexer is left on the token after it.
  void ParseForBooleanExpression(TQorDataSet* dataset, TQorLexer& lexer);
  // One value expression from the lexer's current token; the root stays null when none starts
  // there.
  void ParseForValueExpression(TQorDataSet* dataset, TQorLexer& lexer);
  // A subquery without field or row requirement (UPDATE's row assignment), or null.
  void ParseForRowSubqueryExpression(TQorDataSet* dataset, TQorLexer& lexer);
  // True when the text is exactly one value expression; raises nothing.
  bool ParseForDefaultValueExpression(const std::string& defaultValue);
  // Locate and Lookup: FieldNames separated by ";", one key value or an array of them (30112
  // when the counts differ).
  void ParseForLocate(TQorCursor* cursor, const std::string& fieldNames,
                      const rtl::Variant& keyValues, bool caseInsensitive, bool partialKey);
  // One comparison of a column with a constant, nulls ordered first.
  void ParseForIsAnyRecordMatchCondition(TQorCursor* cursor, const std::string& fieldName,
                                         TQorDataOperator op, const TQorVariant& value);

  // ---- evaluation; each forwards to the root (none: null, false or 0) ----
  TQorVariant& GetValue(bool trueFalseNullLogic) override;
  bool GetResult() override;
  bool IsEmpty() const override;
  bool HoldsSubquery() const override;
  bool RecordAnswerKey(const TQorCursor& cursor, std::string& key) const override;
  std::unique_ptr<TQorStoredLikeTest> StoredRecordTest(const TQorCursor& cursor) const override;
  void AssignCursor(TQorCursor* cursor, TQorAO* parentQueryAO, TQorCursor* parentCursor) override;
  void AssignCursorBuffer(const uint8_t* buffer, bool applyToParentQueryFields) override;
  void AssignAO(TQorAO* ao, TQorAO* parentQueryAO, TQorCursor* parentCursor);
  bool IsAggregated();
  bool IsAggregatedCountAll();
  void Init();
  void Accumulate();
  void SetCountAll(int64_t recordCount);
  void ResetSubqueryFieldValues();
  TQorVariant* GetSubqueryFieldValue(int32_t fieldNo);
  TQorAdvancedFieldType GetDataType();
  int32_t GetDataSize();
  int32_t GetPrecision() const { return 0; }

  // ---- inspection ----
  bool IsField() const;
  bool IsFieldsExpression() const;
  // The whole expression is a parameter that was never given a value.
  bool IsUndefinedParameter() const;
  // Some part of the expression, a subquery's tokens included, is a parameter never given a
  // value.
  bool UsesUndefinedParameter() const;
  // 30198 when the root is no column reference.
  void GetFieldInfo(std::string& tableName, std::string& fieldName) const;
  TQorExprNode* Root() const { return FRootExprNode.get(); }
  std::string Print() const { return PrintTree(FRootExprNode.get()); }

  // ---- query planning (the query layer's services build on these) ----
  // Moves to ao every conjunct ao can evaluate (with allowRecurse first to its inputs, unless
  // ao is an outer join), as a filter ANDed into its own.
  void ApplyFilterParts(TQorAO* ao, TQorAO* parentQueryAO, TQorCursor* parentCursor,
                        bool allowRecurse, bool forHavingClause);
  // Takes out the column = column conjuncts joining ao1 and ao2; their first operands go to
  // fieldList1 and their second to fieldList2, in written order. Returns how many. 10404/10405
  // for a column matching more than once in the two inputs.
  int32_t ExtractJoinConditions(TQorAO* ao1, TQorAO* ao2, TQorFields& fieldList1,
                                TQorFields& fieldList2);
  // Column references naming a select-list alias of a plain column name that column instead.
  void ReplacePseudonyms(const std::vector<TQorSelectListItem>& selectList);
  // Every column reference is one of the ";"-separated names or inside an aggregate.
  bool CanBeUsedInGroupBy(const std::string& groupByFields);
  void CreateIndexScanConditions(const TQorIndexDefsView& indexDefs,
                                 TQorScanSearchConditionArray& scanConditions,
                                 TQorSessionID sessionID) override;
  bool CanGiveIndexScanConditions() const override;
  void TryCreateIndexScanConditionsFromNode(TQorExprNode* node, const TQorIndexDefsView& indexDefs,
                                            TQorScanSearchConditionArray& scanConditions,
                                            TQorSessionID sessionID);
  bool ExtendMultiFieldIndexCondition(TQorScanSearchCondition& scanCondition,
                                      const TQorIndexDef& indexDef) override;
  bool ExtendMultiFieldIndexConditionFromNode(TQorExprNode* node,
                                              TQorScanSearchCondition& scanCondition,
                                              const TQorIndexDef& indexDef);
  // The nodes stay alive: the scan-condition list gives them back with AddNode.
  void RemoveExtractedNodes(TQorScanSearchConditionArray& scanConditions, int32_t scanConditionNo,
                            int32_t scanEndConditionNo) override;
  // Takes the node over: an empty tree makes it the root, an AND root takes it as a further
  // child, any other root becomes AND(root, node).
  void AddNode(TQorExprNode* node) override;
  // ANDs expr's tree into this one (expr is left empty).
  void AddAndMoveNodesFromExpression(TQorSQLExpression& expr);
  // Lifts the children of AND children of an AND root into the root.
  void MoveAndNodesToRoot();
  // Takes the root out (the tree is left empty).
  std::unique_ptr<TQorExprNode> ReleaseRoot() { return std::move(FRootExprNode); }

  bool InMemory = false;
  // LASTAUTOINC's session and database; the statement classes set them.
  std::string FSessionName, FDatabaseName;

 private:
  friend class TQorExprParser;
  TQorCursor* LCursor = nullptr;
  TQorDataSet* LDataset = nullptr;
  // The lexer of a filter or default: its subqueries read it again at every run, so it lives as
  // long as the tree (declared first, freed last).
  std::unique_ptr<TQorLexer> FOwnedLexer;
  std::unique_ptr<TQorExprNode> FRootExprNode;
  bool FCaseInsensitive = false;
  bool FPartialKey = false;
  bool F3ValueLogic = true;
  TQorVariant FNoValue;
};

// Whether a column default is an expression evaluated at every insert (NOW, 1+1, 'x') rather
// than a constant (123) or a column name.
bool IsDefaultValueExpression(const TQorVariant& value);

// Registers the SQL layer's default-value parser with the column definitions (done once at
// start-up by this library; callable again after a test replaced it).
void RegisterDefaultValueParser();

}  // namespace qor
