// The statement processor and the statements that read: a script is lexed into commands, each
// command becomes one statement object chosen by its first word, the object parses itself from
// the lexer, runs, and the result cursor of the last command is handed back.
//
// Queries (SELECT and its set operations) turn into trees of query operators
// (RelationalAlgebra.h) whose root's result table is the result. Subqueries inside expressions
// are served through the expression layer's subquery interface: an uncorrelated one runs once,
// a correlated one again for every row that evaluates it.
//
// Errors are EQorException with the native codes named at each operation; a syntax error leaves
// from the statement's creation, so a statement object exists only when its text parsed. One
// processor and its statements belong to one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/dataset/Database.h"
#include "engine/dataset/Table.h"
#include "engine/expr/SqlExpression.h"
#include "engine/expr/SqlLexer.h"
#include "engine/sql/RelationalAlgebra.h"

namespace qor {

struct TQorSortSpecification {
  std::string TableName;
  std::string ColumnName;
  bool Descending = false;
};

// How many tries a statement makes to open and lock its source tables, and the pause between
// them (about 90 seconds in all).
inline constexpr int32_t SourceLockTries = 900;
inline constexpr unsigned SourceLockPauseMs = 100;
// How many database names CreateExternalTable draws before giving up.
inline constexpr int32_t ExternalDatabaseNameTries = 16;

// A test seam: called on every try of a statement to lock its source tables, after they are
// open and before their shared locks are asked for (tryNo counts from 1), so that a test can
// take a conflicting lock at that moment. Returns the previous hook; null means none.
using TQorSourceLockHook = std::function<void(int32_t tryNo)>;
TQorSourceLockHook SetSourceLockHook(TQorSourceLockHook hook);

// Draws the names of the database components made for source tables (prefix followed by a new
// GUID by default); returns the previous source. Tests force refusals with it.
using TQorDatabaseNameSource = std::function<std::string(const std::string& prefix)>;
TQorDatabaseNameSource SetExternalDatabaseNameSource(TQorDatabaseNameSource source);

class TQorSQLCommand {
 public:
  virtual ~TQorSQLCommand();
  TQorSQLCommand(const TQorSQLCommand&) = delete;
  TQorSQLCommand& operator=(const TQorSQLCommand&) = delete;

  // Makes a statement and lets it parse from the lexer's current token.
  template <typename T>
  static std::unique_ptr<T> Create(TQorLexer* lexer, TQorDataSet* query) {
    std::unique_ptr<T> command(new T(lexer, query));
    command->Parse();
    return command;
  }

  virtual void Parse() = 0;
  virtual void ExecSQL(TQorDataSet* query, bool isRoot, bool requestLive, bool& readOnly,
                       TQorAO* parentQueryAO, TQorCursor* parentCursor) = 0;
  virtual TQorCursor* GetResultCursor() { return nullptr; }
  virtual TQorDataSet* GetResultDataset() { return nullptr; }

  int32_t RowsAffected = 0;
  bool IntoMemory = false;

 protected:
  TQorSQLCommand(TQorLexer* lexer, TQorDataSet* query) : LLex(lexer), LQuery(query) {}

  // ---- parsing operations shared by the statements ----
  bool ReadCurrentToken();
  bool NextToken();
  // NextToken; 30161 at the end (false instead when code is -1); code with the token's text,
  // line and column when kinds is not empty and the token is of none of them.
  bool ExpectNextToken(TTokenTypes kinds, int32_t code, const char* message);
  // Raises code with message, the current token's text, line and column.
  [[noreturn]] void RaiseAtToken(int32_t code, const char* message) const;
  // The token's text, or a parameter's value as text.
  std::string TokenText() const;
  bool TokenIs(TReservedWord word) const { return IsReservedWord(Token, word); }
  bool TokenOf(TTokenTypes kinds) const { return kinds.Contains(Token.TokenType); }
  bool CheckPseudonym(std::string& pseudonym);
  void ParseTableName(std::string& databaseName, std::string& tableName, bool& inMemory,
                      std::string& password, std::string& pseudonym);
  void ParseFieldNamesList(std::vector<std::string>& list);
  void ParseFieldsList(TQorFields& fields);
  // The expression parser's in-memory setting for this statement.
  bool QueryInMemory() const;
  // A new expression takes the statement's in-memory setting, session and database.
  void PrepareExpression(TQorSQLExpression& e) const;

  TQorLexer* LLex;
  TToken Token;
  TQorDataSet* LQuery;
};

// The table component through which a statement reads or writes a named table, and the
// database component made for it (a file database when databaseFileName is given). Neither is
// opened. 30198-style refusals of the name come from the database component; after
// ExternalDatabaseNameTries refused names 10316 is raised.
void CreateExternalTable(TQorDataSet* query, const std::string& databaseFileName,
                         std::unique_ptr<TQorDatabase>& database, std::unique_ptr<TQorTable>& table,
                         bool inMemory, const std::string& password, const std::string& tableName);
// The table component alone, in the query's session, on databaseName (the query's database when
// empty); not opened.
std::unique_ptr<TQorTable> MakeSourceTable(TQorDataSet* query, const std::string& databaseName,
                                           bool inMemory, const std::string& tableName);

class TQorSQLCursorCommand : public TQorSQLCommand {
 public:
  ~TQorSQLCursorCommand() override;
  void ExecSQL(TQorDataSet* query, bool isRoot, bool requestLive, bool& readOnly,
               TQorAO* parentQueryAO, TQorCursor* parentCursor) override;
  TQorCursor* GetResultCursor() override;
  TQorDataSet* GetResultDataset() override;
  virtual bool AllConditionsApplied() = 0;
  virtual std::unique_ptr<TQorAO> BuildAOTree(TQorDataSet* query, bool requestLive,
                                              TQorAO* parentQueryAO, TQorCursor* parentCursor,
                                              bool allowNotAppliedConditions) = 0;
  TQorAO* RootAO() const { return FRootAO.get(); }
  void FreeRootAO() { FRootAO.reset(); }

  std::string IntoDatabase, IntoTable;
  bool IntoImmediate = false;
  std::vector<TQorSortSpecification> OrderBySpecs;
  // Where the root of a run as the processor's statement takes its temporary result table from
  // and gives it back to (not owned; null: made and deleted with the tree).
  TQorResultTableKeeper* ResultTableKeeper = nullptr;

 protected:
  using TQorSQLCommand::TQorSQLCommand;
  void ParseOrderBy();
  // Names the ORDER BY items on the operator and hands the ordering to it (20243 for a column
  // number outside the result, 30195 for an unknown column).
  void ResolveOrderBy(TQorAO& root);
  // Copies the result rows into the INTO table (10403 when that fails).
  void CopyResultInto(TQorDataSet* query);

  std::unique_ptr<TQorAO> FRootAO;
};

class TQorSQLUnion;

enum TQorTableType : uint8_t { attTable, attJoinedTable, attSubQuery };

class TQorTableReference {
 public:
  TQorTableReference();
  ~TQorTableReference();
  // The current content becomes the left side of a join with right.
  void MakeJoin(std::unique_ptr<TQorTableReference> right, TQorJoinType type, bool isNatural,
                std::vector<std::string> usingFields,
                std::unique_ptr<TQorSQLExpression> onCondition);
  // The name a join's USING pairs qualify this side with.
  std::string QualifyingName() const;

  TQorTableType TableType = attTable;
  std::string DatabaseName, TableName, Pseudonym, Password;
  bool InMemory = false;
  bool NaturalJoin = false;
  TQorJoinType JoinType = ajtCross;
  std::unique_ptr<TQorTableReference> LeftTable, RightTable;
  std::vector<std::string> UsingFields;
  std::unique_ptr<TQorSQLExpression> SearchCondition;
  std::unique_ptr<TQorSQLUnion> SubQuery;
  std::unique_ptr<TQorDatabase> ExternalDBToFree;
};

class TQorSQLSelect : public TQorSQLCursorCommand {
 public:
  ~TQorSQLSelect() override;
  void Parse() override;
  bool AllConditionsApplied() override;
  std::unique_ptr<TQorAO> BuildAOTree(TQorDataSet* query, bool requestLive, TQorAO* parentQueryAO,
                                      TQorCursor* parentCursor,
                                      bool allowNotAppliedConditions) override;

  bool Distinct = false;
  int32_t TopRowCount = -1, FirstRowNo = -1;
  bool AllFields = false;
  std::vector<TQorSelectListItem> SelectList;
  std::vector<std::unique_ptr<TQorTableReference>> FromTables;
  std::unique_ptr<TQorSQLExpression> SearchCondition, HavingCondition;
  TQorFields GroupByFields;

 private:
  friend class TQorSQLCommand;
  friend class TQorSQLUnion;
  using TQorSQLCursorCommand::TQorSQLCursorCommand;
  void ParseSelectList();
  void ParseInto();
  // One FROM item or the right side of a join; false when no table reference starts here.
  bool ParseTableReference(TQorTableReference& ref);
  void ParseJoins(TQorTableReference& ref);
  std::unique_ptr<TQorSQLExpression> ParseCondition();
  int32_t ParseTopNumber(int32_t code);
  // With unapplied, an inner join hands the parts of its ON condition that name columns
  // beyond its inputs to the join above it there instead of refusing them (20270).
  std::unique_ptr<TQorAO> BuildSource(TQorTableReference& ref, TQorDataSet* query,
                                      TQorAO* parentQueryAO, TQorCursor* parentCursor,
                                      bool allowNotAppliedConditions,
                                      std::unique_ptr<TQorSQLExpression>* unapplied = nullptr);
  bool FSubqueryHasNotAppliedConditions = false;
};

enum TQorQueryExprType : uint8_t { qetSelect, qetUnion, qetExcept, qetIntersect };

class TQorQueryExprNode {
 public:
  // The node's content moves into a new left child; the node becomes the operation.
  void AddNode(TQorQueryExprType newType, std::unique_ptr<TQorQueryExprNode> rightNode, bool all,
               bool corresponding, std::vector<std::string> columns);
  bool AllConditionsApplied() const;
  bool HasInto() const;

  TQorQueryExprType NodeType = qetSelect;
  std::unique_ptr<TQorQueryExprNode> Left, Right;
  bool All = false, Corresponding = false;
  std::vector<std::string> CorrespondingFields;
  std::unique_ptr<TQorSQLSelect> SelectCommand;
};

class TQorSQLUnion : public TQorSQLCursorCommand {
 public:
  // How deep queries, parenthesised queries and table references and joined tables may nest
  // (subqueries in expressions count too); deeper text raises 30375.
  static constexpr int32_t MaxNesting = 32;

  ~TQorSQLUnion() override;
  void Parse() override;
  bool AllConditionsApplied() override;
  std::unique_ptr<TQorAO> BuildAOTree(TQorDataSet* query, bool requestLive, TQorAO* parentQueryAO,
                                      TQorCursor* parentCursor,
                                      bool allowNotAppliedConditions) override;
  TQorQueryExprNode* RootNode() const { return FRootNode.get(); }

 private:
  friend class TQorSQLCommand;
  using TQorSQLCursorCommand::TQorSQLCursorCommand;
  void ParseQuery(TQorQueryExprNode& node);
  void ParseTerm(TQorQueryExprNode& node);
  void ParsePrimary(TQorQueryExprNode& node);
  void ParseSetOptions(bool& all, bool& corresponding, std::vector<std::string>& columns);
  std::unique_ptr<TQorAO> BuildNode(TQorQueryExprNode& node, TQorDataSet* query, bool requestLive,
                                    TQorAO* parentQueryAO, TQorCursor* parentCursor,
                                    bool allowNotAppliedConditions);
  std::unique_ptr<TQorQueryExprNode> FRootNode;
};

class TQorSQLProcessor {
 public:
  explicit TQorSQLProcessor(TQorDataSet* query);
  virtual ~TQorSQLProcessor();
  TQorSQLProcessor(const TQorSQLProcessor&) = delete;
  TQorSQLProcessor& operator=(const TQorSQLProcessor&) = delete;

  void PrepareStatement(std::string_view sqlText) { FSQL = std::string(sqlText); }
  // Runs every command; the last command's result cursor on its first row, or null (30145 for
  // a text without commands, 30146 for an empty command).
  TQorCursor* OpenQuery();
  void ExecuteQuery() { OpenQuery(); }

  bool ReadOnly = true;
  bool RequestLive = false;
  bool InMemory = false;
  // Handed to the query statements the processor runs (not owned; it outlives the processor).
  TQorResultTableKeeper* ResultTableKeeper = nullptr;
  int64_t RowsAffected() const { return FRowsAffected; }
  TQorSQLParams& SQLParams() { return FParams; }
  // The statement of the last command run, null before.
  TQorSQLCommand* Statement() const { return FStatement.get(); }

 private:
  std::unique_ptr<TQorSQLCommand> MakeStatement();
  TQorDataSet* FQuery;
  TQorSQLParams FParams;
  std::string FSQL;
  int64_t FRowsAffected = 0;
  std::unique_ptr<TQorSQLCommand> FStatement;  // freed before the lexer it reads
  std::unique_ptr<TQorLexer> FLexer;
};

class TQorLocalSQLProcessor : public TQorSQLProcessor {
 public:
  using TQorSQLProcessor::TQorSQLProcessor;
};

// Refuses (20271) a query that names an INTO table inside another statement (a subquery, the
// query of an INSERT): only a statement's own SELECT makes a table.
void RefuseIntoInside(const TQorSQLCursorCommand& query);

// Registers the query layer with the expression layer: the subquery service and the opener of
// LASTAUTOINC's tables (done by every processor; callable again).
void RegisterSubqueryService();

}  // namespace qor
