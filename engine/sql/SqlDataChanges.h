// The statements that change rows: INSERT, UPDATE and DELETE. Each changes one table through a
// table component, as an application would, so that constraints, defaults, indexes and BLOBs
// are the table engine's business, and counts the rows it inserted, changed or deleted in
// RowsAffected.
//
// UPDATE and DELETE find their rows with an internal SELECT over the one target table (a join,
// a grouping, DISTINCT or a derived table is refused with 30224). The rows are gathered before
// the first one changes, so a change that moves a row within the table's order never changes it
// twice. Outside a transaction the changes run under the table locks inside a batch update of
// the target: a failed UPDATE is cancelled and tried again (up to UpdateAttempts times) only
// where cancelling the batch undoes what the attempt changed, which the database file does and
// the "MEMORY" and "TEMP" tables do not; a failure there is raised at once, with the rows changed
// before it left changed. RowsAffected then counts the rows of the attempt that succeeded.
//
// Errors are EQorException with the native codes named at each operation; a syntax error leaves
// from the statement's creation. Tokens left after a statement raise 20260. One statement
// belongs to one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/sql/SqlStatements.h"

namespace qor {

// Refuses (40002) a value stored into a date or time-stamp column (the target type) that holds a
// day before 0001-01-01 or after 9999-12-31, or a number such a column's calendar does not hold
// (a time column's: a time outside the day): no reader shows such a date.
void CheckDateTimeFits(const TQorVariant& value, TQorBaseFieldType target);

// UPDATE's attempts, the pause between them; the table lock's tries and their pause.
inline constexpr int32_t UpdateAttempts = 15;
inline constexpr unsigned UpdateRetryPauseMs = 100;
inline constexpr int32_t ChangeLockTries = 1125;
inline constexpr unsigned ChangeLockPauseMs = 80;

class TQorSQLInsert : public TQorSQLCommand {
 public:
  ~TQorSQLInsert() override;
  void Parse() override;
  void ExecSQL(TQorDataSet* query, bool isRoot, bool requestLive, bool& readOnly,
               TQorAO* parentQueryAO, TQorCursor* parentCursor) override;

  std::string TableName, DatabaseFileName, Password;
  // Target columns; empty when the statement names none (values go to the columns in order).
  std::vector<std::string> FieldNames;
  // The VALUES rows, each a list of value expressions.
  std::vector<std::vector<std::unique_ptr<TQorSQLExpression>>> FieldValues;
  // INSERT ... SELECT; null for VALUES.
  std::unique_ptr<TQorSQLSelect> InternalSelecter;

 private:
  friend class TQorSQLCommand;
  using TQorSQLCommand::TQorSQLCommand;
  void ParseValues();
  void InsertValues(TQorTable& target);
  void InsertSelected(TQorDataSet* query, bool isRoot, TQorTable& target);
  // Target field numbers of the column list, or 0, 1, ... for count values without one (20259
  // when a row without a list has more values than the table has columns).
  std::vector<int32_t> TargetFields(TQorTable& target, size_t count) const;
  // Whether the SELECT's text names the target table anywhere (in FROM or in a subquery).
  bool SelectNamesTarget() const;
  // Refuses a select list that would store a parameter never given a value (30356 naming the
  // target column, or 30359 where its place is unknown) before any row goes in.
  void RefuseUndefinedSelected(TQorTable& target) const;
  // Where each VALUES row starts, for the messages about its length.
  std::vector<TToken> FRowStarts;
  // The SELECT's tokens in the command: [FSelectFirst, FSelectEnd).
  int32_t FSelectFirst = 0, FSelectEnd = 0;
};

class TQorSQLUpdate : public TQorSQLCommand {
 public:
  ~TQorSQLUpdate() override;
  void Parse() override;
  void ExecSQL(TQorDataSet* query, bool isRoot, bool requestLive, bool& readOnly,
               TQorAO* parentQueryAO, TQorCursor* parentCursor) override;

  std::string DatabaseFileName, TableName, Password, FTablePseudonym;
  std::vector<std::string> FieldNames;
  // One value expression per column of FieldNames (empty with the row form).
  std::vector<std::unique_ptr<TQorSQLExpression>> FieldValues;
  // SET (a, b) = (SELECT ...): the row subquery gives the values in the order of FieldNames.
  bool IsFieldValuesSubquery = false;
  std::unique_ptr<TQorSQLExpression> FieldValuesSubqueryExpr;
  std::unique_ptr<TQorSQLSelect> InternalSelecter;

 private:
  friend class TQorSQLCommand;
  using TQorSQLCommand::TQorSQLCommand;
  std::string ParseColumnName();
  // The new values of the row in record (the cursor's), one per column of FieldNames. With
  // recordAssigned the value expressions already read record (every row comes into one buffer).
  void ComputeValues(TQorCursor& cursor, uint8_t* record, std::vector<TQorVariant>& values,
                     bool recordAssigned = false);
  // The tokens of the internal SELECT; its subqueries read them while the statement lives.
  std::unique_ptr<TQorLexer> FSelectLexer;
  // Where the row subquery starts, for the refusal of one with too few columns.
  TToken FRowSubqueryStart;
};

class TQorSQLDelete : public TQorSQLCommand {
 public:
  ~TQorSQLDelete() override;
  void Parse() override;
  void ExecSQL(TQorDataSet* query, bool isRoot, bool requestLive, bool& readOnly,
               TQorAO* parentQueryAO, TQorCursor* parentCursor) override;

  std::unique_ptr<TQorSQLSelect> InternalSelecter;
  std::string TableName;
  bool FullDelete = false;

 private:
  friend class TQorSQLCommand;
  using TQorSQLCommand::TQorSQLCommand;
  std::unique_ptr<TQorLexer> FSelectLexer;
};

}  // namespace qor
