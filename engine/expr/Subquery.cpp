// Subquery nodes: the query layer parses and runs the query (TQorSubqueryService); the node
// keeps its place in the lexer, its requirements and the answers it may reuse.
#include <algorithm>

#include "engine/core/QorErrors.h"
#include "engine/expr/ExprNodes.h"
#include "engine/expr/SqlLexer.h"

namespace qor {

// Evaluates a subquery as part of a larger expression. Construction records the command and token
// range the subquery occupies and whether it depends on the outer row. Every evaluating method
// then goes through Result(), which runs the query when needed and enforces the one-field and
// one-row rules, and reads the answer from the result it returns. The cursor, its record buffer
// and the lexer are shared with the outer query, so they are put back after use.
TQorExprNodeSubquery::TQorExprNodeSubquery(bool mustHaveOneField, bool mustHaveOneRow,
                                           TQorDataSet* dataset, TQorLexer& lexer)
    : FMustHaveOneField(mustHaveOneField),
      FMustHaveOneRow(mustHaveOneRow),
      LDataset(dataset),
      LLexer(&lexer) {
  TQorSubqueryService* service = GetSubqueryService();
  if (service == nullptr) throw EQorException(err::ExprNoSubqueries, msg::ExprNoSubqueries);
  FCommandNo = lexer.CurrentCommandNo();
  FTokenNo = lexer.GetCurrentTokenNo();
  // Check leaves the lexer at the token where the subquery ends, which becomes the exclusive end
  // of its range. That position is set again after IsCorrelated, so the outer parser continues
  // behind the subquery.
  service->Check(lexer, dataset);
  const int32_t after = lexer.GetCurrentTokenNo();
  FEndTokenNo = after;
  FCorrelated = service->IsCorrelated(lexer, FCommandNo, FTokenNo, dataset);
  lexer.SetCurrentTokenNo(after);
}

TQorExprNodeSubquery::~TQorExprNodeSubquery() = default;

// An uncorrelated subquery runs once and its result is kept; a correlated one runs again on each
// call, because its answer may change with the outer row. The row and field checks below are
// repeated even for a kept result.
TQorSubqueryResult& TQorExprNodeSubquery::Result() {
  if (FCorrelated || !FSubquery) {
    TQorSubqueryService* service = GetSubqueryService();
    if (service == nullptr) throw EQorException(err::ExprNoSubqueries, msg::ExprNoSubqueries);
    // Dropping the old result first means that a failed run leaves none behind, and the next call
    // runs the query again.
    FSubquery.reset();
    // The outer cursor shows the row this evaluation is about while the query runs.
    uint8_t* saved = LCursor != nullptr ? LCursor->CurrentRecordBuffer : nullptr;
    if (LCursor != nullptr && LCursorRecordBuffer != nullptr)
      LCursor->CurrentRecordBuffer = LCursorRecordBuffer;
    const int32_t position = LLexer->GetCurrentTokenNo();
    try {
      FSubquery = service->Run(*LLexer, FCommandNo, FTokenNo, LDataset, LCursor, LAO);
    } catch (...) {
      if (LCursor != nullptr) LCursor->CurrentRecordBuffer = saved;
      LLexer->SetCurrentTokenNo(position);
      throw;
    }
    if (LCursor != nullptr) LCursor->CurrentRecordBuffer = saved;
    LLexer->SetCurrentTokenNo(position);
    // The remembered IN answer belongs to the previous result and must not outlive it.
    FPriorResultInitalized = false;
  }
  TQorSubqueryResult& r = *FSubquery;
  if (FMustHaveOneField && r.FieldCount() != 1)
    throw EQorException(20246,
                        "Subquery must have only one result field, but subquery's FieldCount=%d",
                        {r.FieldCount()});
  if (FMustHaveOneRow) {
    if (r.RowCount() == 0)
      throw EQorException(20249, "Subquery must have one row, but it contains 0 rows");
    if (r.RowCount() > 1) throw EQorException(20247, "Subquery must have only one row");
  }
  return r;
}

// With no rows the value stays cleared; with several, where one row is not required, the first row
// counts.
TQorVariant& TQorExprNodeSubquery::GetDataValue() {
  TQorSubqueryResult& r = Result();
  Value.Clear(bftUnknown);
  if (r.RowCount() > 0 && r.FieldCount() > 0) r.GetValue(0, 0, Value);
  return Value;
}

void TQorExprNodeSubquery::ResetSubqueryFieldValues() {
  TQorSubqueryResult& r = Result();
  const int32_t n = r.FieldCount() < 0 ? 0 : r.FieldCount();
  FFieldValues.resize(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    auto& v = FFieldValues[static_cast<size_t>(i)];
    // Existing variants are refilled in place, so a pointer from GetSubqueryFieldValue stays good
    // while its index is below the new field count.
    if (!v) v = std::make_unique<TQorVariant>();
    v->Clear(bftUnknown);
    if (r.RowCount() > 0) r.GetValue(0, i, *v);
  }
}

// Runs nothing itself: it gives what the last ResetSubqueryFieldValues stored, or null for an
// index outside that.
TQorVariant* TQorExprNodeSubquery::GetSubqueryFieldValue(int32_t fieldNo) {
  if (fieldNo < 0 || fieldNo >= static_cast<int32_t>(FFieldValues.size())) return nullptr;
  return FFieldValues[static_cast<size_t>(fieldNo)].get();
}

bool TQorExprNodeSubquery::Exists() {
  return Result().RowCount() > 0;
}

bool TQorExprNodeSubquery::IsValueIn(const TQorVariant& value) {
  TQorSubqueryResult& r = Result();
  // Repeating the same value against a kept result skips the scan. This test must follow Result(),
  // which clears the flag after a new run.
  if (!FCorrelated && FPriorResultInitalized &&
      value.Compare(FPriorValueToCheck, false, false, false) == cmprEqual)
    return FPriorResult;
  bool found = false;
  if (!value.IsNull()) {
    for (int64_t i = 0; i < r.RowCount() && !found; ++i) {
      r.GetValue(i, 0, FRow);
      found = value.Compare(FRow, true, false, false) == cmprEqual;
    }
  }
  FPriorValueToCheck.Assign(value, true);
  FPriorResult = found;
  FPriorResultInitalized = true;
  return found;
}

// A null row fails ALL but is merely passed over otherwise: 5 > ALL (3, null) is false, while 5 >
// ANY (null, 3) is true at the second row.
bool TQorExprNodeSubquery::QuantifiedCompare(TQorDataOperator op, TQorQuantifier quantifier,
                                             const TQorVariant& value) {
  TQorSubqueryResult& r = Result();
  const int64_t rows = r.RowCount();
  const auto holds = [&](int64_t i) {
    r.GetValue(i, 0, FRow);
    // A null on either side satisfies no comparison.
    const TQorCompareResult c = value.Compare(FRow, true, false, false);
    switch (op) {
      case doEQ:
        return c == cmprEqual;
      // Not the negation of doEQ: only a definite lower or greater counts, so a null does not pass
      // as different.
      case doNE:
        return c == cmprLower || c == cmprGreater;
      case doGT:
        return c == cmprGreater;
      case doLT:
        return c == cmprLower;
      case doGE:
        return c == cmprGreater || c == cmprEqual;
      case doLE:
        return c == cmprLower || c == cmprEqual;
      default:
        throw EQorException(30117, "Unknown operator: '%s'", {DataOperatorDisplayName(op)});
    }
  };
  if (quantifier == qALL) {
    for (int64_t i = 0; i < rows; ++i)
      if (!holds(i)) return false;
    // With no rows ALL is true, and the other quantifier below is false.
    return true;
  }
  for (int64_t i = 0; i < rows; ++i)
    if (holds(i)) return true;
  return false;
}

// Scans the recorded tokens without running the query: a range of 4 to 9 looks at tokens 4 through
// 8.
bool TQorExprNodeSubquery::UsesUndefinedParameter() const {
  if (FCommandNo < 0 || FCommandNo >= LLexer->NumCommands()) return false;
  const std::vector<TToken>& tokens = LLexer->Commands(FCommandNo).Tokens;
  const auto end = static_cast<size_t>(std::max(FEndTokenNo, 0));
  for (size_t i = static_cast<size_t>(std::max(FTokenNo, 0)); i < end && i < tokens.size(); ++i)
    if (tokens[i].TokenType == tktParameter && tokens[i].ParamUndefined) return true;
  return false;
}

void TQorExprNodeSubquery::AssignAO(TQorAO* ao, TQorAO*, TQorCursor*) {
  LAO = ao;
}

void TQorExprNodeSubquery::AssignCursor(TQorCursor* cursor, TQorAO*, TQorCursor*) {
  LCursor = cursor;
  // The buffer is remembered as it is now; Result() puts it back into the cursor for the run, even
  // if the cursor has since moved to another buffer.
  LCursorRecordBuffer = cursor != nullptr ? cursor->CurrentRecordBuffer : nullptr;
}

void TQorExprNodeSubquery::AssignCursorBuffer(const uint8_t* buffer, bool) {
  LCursorRecordBuffer = const_cast<uint8_t*>(buffer);
}

// The type comes from the service, not from Result(), so asking for it does not evaluate the
// subquery here or trigger the row checks.
TQorAdvancedFieldType TQorExprNodeSubquery::GetDataType() {
  TQorAdvancedFieldType type = aftUnknown;
  int32_t size = 0;
  const int32_t position = LLexer->GetCurrentTokenNo();
  GetSubqueryService()->GetResultColumn(*LLexer, FCommandNo, FTokenNo, LDataset, type, size);
  LLexer->SetCurrentTokenNo(position);
  return type;
}

int32_t TQorExprNodeSubquery::GetDataSize() {
  TQorAdvancedFieldType type = aftUnknown;
  int32_t size = 0;
  const int32_t position = LLexer->GetCurrentTokenNo();
  GetSubqueryService()->GetResultColumn(*LLexer, FCommandNo, FTokenNo, LDataset, type, size);
  LLexer->SetCurrentTokenNo(position);
  return size;
}

}  // namespace qor
