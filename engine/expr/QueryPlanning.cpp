// The planning services of expressions: conjuncts moved down to the operators that can evaluate
// them, join keys taken out of conditions, select-list aliases resolved, GROUP BY validity, and
// comparisons of a column with a constant turned into index scan conditions.
#include <algorithm>
#include <cmath>

#include "engine/core/BTreePages.h"
#include "engine/core/Cursor.h"
#include "engine/core/FieldTypes.h"
#include "engine/core/QorErrors.h"
#include "engine/core/ValueConversion.h"
#include "engine/expr/SqlExpression.h"
#include "platform/rtl/Text.h"

namespace qor {

using enum TQorSearchCondition;

// ---- the operator interface's defaults --------------------------------------------------------

TQorAO* TQorAOColumns::LeftChild(TQorAO&) {
  return nullptr;
}
TQorAO* TQorAOColumns::RightChild(TQorAO&) {
  return nullptr;
}
bool TQorAOColumns::IsOuterJoin(TQorAO&) {
  return false;
}
bool TQorAOColumns::IsGroupBy(TQorAO&) {
  return false;
}
int32_t TQorAOColumns::FieldExists(TQorAO&, const std::string&, const std::string&, bool, bool,
                                   bool) {
  return 0;
}
void TQorAOColumns::SetFilter(TQorAO&, std::unique_ptr<TQorSQLExpression>) {}

namespace {

bool IsAndNode(const TQorExprNode* node) {
  return node != nullptr && node->Operator == doAND &&
         NodeAs<const TQorExprNodeBoolean>(node) != nullptr;
}

// ---- assigning conjuncts to operators ---------------------------------------------------------

bool FieldInCursor(const TQorCursor* cursor, const std::string& name) {
  if (cursor == nullptr) return false;
  return cursor->FieldDefs.GetFieldDefByName(name) != nullptr ||
         cursor->VisibleFieldDefs.GetFieldDefByName(name) != nullptr;
}

// Whether a column found by name in the enclosing query's row belongs to the table its qualifier
// names. The row is of the query directly around this one only: a qualifier naming a query
// further out must not read a column of the same name from this row. A row no query has named
// (the row a data change computes its values for) takes its qualifiers as they come.
bool RowAnswersTo(const std::string& qualifier, const TQorCursor* parentCursor) {
  if (qualifier.empty() || parentCursor == nullptr || parentCursor->QueryQualifiers.empty())
    return true;
  for (const std::string& name : parentCursor->QueryQualifiers)
    if (rtl::AnsiSameText(name, qualifier)) return true;
  return false;
}

bool CanBeAssigned(TQorExprNode& node, TQorAO* ao, TQorAO* parentQueryAO, TQorCursor* parentCursor,
                   bool forHavingClause) {
  TQorAOColumns* columns = GetAOColumns();
  if (NodeAs<TQorExprNodeConst>(&node) != nullptr) return true;
  if (auto* field = NodeAs<TQorExprNodeField>(&node)) {
    field->FGetFromParent = false;
    bool found = false;
    if (columns != nullptr && ao != nullptr &&
        columns->FieldExists(*ao, field->FieldName(), field->TableName(), false, forHavingClause,
                             false) == 1) {
      found = true;
    } else if (columns != nullptr && parentQueryAO != nullptr &&
               columns->FieldExists(*parentQueryAO, field->FieldName(), field->TableName(), false,
                                    forHavingClause, false) == 1) {
      found = true;
      field->FGetFromParent = true;
    } else if (FieldInCursor(parentCursor, field->FieldName()) &&
               RowAnswersTo(field->TableName(), parentCursor)) {
      found = true;
      field->FGetFromParent = true;
    }
    if (found) field->FScanOnlyVisibleFieldsInAO = forHavingClause;
    return found;
  }
  if (NodeAs<TQorExprNodeSubquery>(&node) != nullptr) {
    // Whether a subquery's own conditions all resolve needs the query built; until the
    // statement layer can answer, it stays with the query's top operator.
    return false;
  }
  if (NodeAs<TQorExprNodeAggregated>(&node) != nullptr) {
    if (ao == nullptr || columns == nullptr || !columns->IsGroupBy(*ao)) return false;
    for (auto& c : node.Children)
      if (!CanBeAssigned(*c, ao, nullptr, parentCursor, false)) return false;
    return true;
  }
  for (auto& c : node.Children)
    if (!CanBeAssigned(*c, ao, parentQueryAO, parentCursor, forHavingClause)) return false;
  return true;
}

// ---- join conditions --------------------------------------------------------------------------

TQorExprNodeField* PlainField(TQorExprNode& node) {
  auto* field = NodeAs<TQorExprNodeField>(&node);
  return field != nullptr && !field->FGetFromParent ? field : nullptr;
}

bool IsJoinCondition(TQorExprNode& node, TQorAO* ao1, TQorAO* ao2) {
  auto* cmp = NodeAs<TQorExprNodeComparison>(&node);
  if (cmp == nullptr || cmp->Operator != doEQ || cmp->FQuantifier != qUNDEFINED ||
      cmp->ChildCount() != 2)
    return false;
  TQorExprNodeField* f1 = PlainField(cmp->Child(0));
  TQorExprNodeField* f2 = PlainField(cmp->Child(1));
  TQorAOColumns* columns = GetAOColumns();
  if (f1 == nullptr || f2 == nullptr || columns == nullptr || ao1 == nullptr || ao2 == nullptr)
    return false;
  auto count = [&](TQorAO* ao, TQorExprNodeField* f) {
    return columns->FieldExists(*ao, f->FieldName(), f->TableName(), true, false, false);
  };
  const int32_t a1 = count(ao1, f1), b1 = count(ao2, f1);
  if (a1 + b1 > 1)
    throw EQorException(10404, "Ambiguous field reference to '%s'", {f1->FieldName()});
  const int32_t a2 = count(ao1, f2), b2 = count(ao2, f2);
  if (a2 + b2 > 1)
    throw EQorException(10405, "Ambiguous field reference to '%s'", {f2->FieldName()});
  if (a1 + b1 != 1 || a2 + b2 != 1) return false;
  // Both columns from the same input is a filter of that input, not a join key.
  return !((a1 == 1 && a2 == 1) || (b1 == 1 && b2 == 1));
}

void TakeJoinColumns(TQorExprNode& node, TQorFields& list1, TQorFields& list2) {
  auto& f1 = static_cast<TQorExprNodeField&>(node.Child(0));
  auto& f2 = static_cast<TQorExprNodeField&>(node.Child(1));
  list1.FillItem(f1.TableName(), f1.FieldName());
  list2.FillItem(f2.TableName(), f2.FieldName());
}

// ---- aliases and grouping ---------------------------------------------------------------------

void ReplaceNodePseudonyms(TQorExprNode& node, const std::vector<TQorSelectListItem>& list) {
  if (NodeAs<TQorExprNodeSubquery>(&node) != nullptr) return;
  if (auto* field = NodeAs<TQorExprNodeField>(&node)) {
    const std::string name = rtl::AnsiUpperCase(field->FieldName());
    const std::string table = rtl::AnsiUpperCase(field->TableName());
    const TQorSelectListItem* match = nullptr;
    for (const TQorSelectListItem& item : list) {
      if (item.IsExpression || item.Pseudonym.empty()) continue;
      if (rtl::AnsiUpperCase(item.Pseudonym) != name) continue;
      if (!table.empty() && table != rtl::AnsiUpperCase(item.TableName)) continue;
      match = &item;  // the last one wins
    }
    if (match != nullptr) field->SetNames(match->FieldName, match->TableName);
    return;
  }
  for (auto& c : node.Children) ReplaceNodePseudonyms(*c, list);
}

bool NodeUsableInGroupBy(TQorExprNode& node, const std::vector<std::string>& names) {
  if (NodeAs<TQorExprNodeAggregated>(&node) != nullptr) return true;
  if (auto* field = NodeAs<TQorExprNodeField>(&node))
    return std::find(names.begin(), names.end(), rtl::AnsiUpperCase(field->FieldName())) !=
           names.end();
  for (auto& c : node.Children)
    if (!NodeUsableInGroupBy(*c, names)) return false;
  return true;
}

// ---- index scan conditions --------------------------------------------------------------------

// A column of this query, bare or inside UPPER or LOWER.
TQorExprNodeField* UsableAsField(TQorExprNode& node, TQorDataOperator* function) {
  if (TQorExprNodeField* f = PlainField(node)) {
    *function = doUNDEFINED;
    return f;
  }
  if ((node.Operator == doUPPER || node.Operator == doLOWER) && node.ChildCount() == 1 &&
      dynamic_cast<TQorExprNodeStringFunction*>(&node) != nullptr) {
    if (TQorExprNodeField* f = PlainField(node.Child(0))) {
      *function = node.Operator;
      return f;
    }
  }
  return nullptr;
}

// A constant, or a column of the outer query (fixed while this query runs).
bool UsableAsConst(TQorExprNode& node) {
  if (NodeAs<TQorExprNodeConst>(&node) != nullptr) return true;
  auto* f = NodeAs<TQorExprNodeField>(&node);
  return f != nullptr && f->FGetFromParent;
}

struct TOperands {
  TQorExprNodeField* Field = nullptr;
  TQorExprNode* Const = nullptr;
  bool ConstFirst = false;
  // The column inside UPPER or LOWER against a constant of that case: the comparison of the bare
  // column ignoring case picks the same rows (ComparisonCanUseIndex says where).
  bool Folded = false;
};

// The column and constant operands of a comparison; none when the comparison cannot be served.
TOperands GetFieldAndConstNodes(TQorExprNodeComparison& cmp) {
  TOperands out;
  if (cmp.ChildCount() != 2 || cmp.FQuantifier != qUNDEFINED) return out;
  TQorDataOperator function = doUNDEFINED;
  int32_t fieldAt = -1, constAt = -1;
  for (int32_t i = 0; i < 2; ++i) {
    if (UsableAsConst(cmp.Child(i))) constAt = i;
    TQorDataOperator f = doUNDEFINED;
    if (TQorExprNodeField* field = UsableAsField(cmp.Child(i), &f)) {
      out.Field = field;
      function = f;
      fieldAt = i;
    }
  }
  if (fieldAt < 0 || constAt < 0 || fieldAt == constAt) return TOperands{};
  out.Const = &cmp.Child(constAt);
  out.ConstFirst = constAt == 0;
  if (function != doUNDEFINED) {
    // Only an equality: characters without case ('º', 'ª', '²') order among the letters by
    // case, so UPPER(x) > 'NO' and x > 'NO' ignoring case differ ('nº').
    if (cmp.Operator != doEQ) return TOperands{};
    auto* k = NodeAs<TQorExprNodeConst>(out.Const);
    if (k == nullptr || !(function == doUPPER ? k->IsUpperCase() : k->IsLowerCase()))
      return TOperands{};
    out.Folded = true;
  }
  return out;
}

// Whether the comparison, which compares the column's values with the constant in their common
// type, orders them as the index orders the column's own values. A number column compared with a
// text compares texts ('10' < '2'); an integer compared with a real compares reals, which hold
// every integer only below 2^53 (2^24 for a single), so that 2^53 + 1 = 2^53 there.
bool ComparedInColumnOrder(const TQorVariant& constant, TQorBaseFieldType columnType) {
  const TQorBaseFieldType common = GetResultBaseFieldType(columnType, constant.DataType(), true);
  if (common == columnType) return true;
  if (IsStringBaseFieldType(common)) return IsStringBaseFieldType(columnType);
  if (IsIntegerBaseFieldType(columnType) &&
      (common == bftSingle || common == bftDouble || common == bftCurrency)) {
    const double exact = common == bftSingle ? 16777216.0 : 9007199254740992.0;
    return std::fabs(constant.AsDouble()) < exact;
  }
  return true;
}

// Whether the column's type holds the constant exactly: a key cast into the column's type that
// changed the value (1.5 into an integer, 70000 into a smallint, a character Windows-1252 lacks)
// would seek other rows than the comparison accepts.
bool ColumnHoldsConstant(const TQorVariant& constant, TQorBaseFieldType columnType) {
  if (constant.IsNull()) return false;
  if (!ComparedInColumnOrder(constant, columnType)) return false;
  TQorVariant cast;
  cast.Assign(constant, true);
  try {
    cast.Cast(columnType);
    if (cast.IsNull()) return false;
    return cast.Compare(constant, false, false, false) == cmprEqual;
  } catch (const std::exception&) {
    return false;
  }
}

const TQorFieldDef* FieldDefOf(const TQorExprNodeField& field) {
  if (field.LCursor == nullptr || field.FieldNo() < 0 ||
      field.FieldNo() >= field.LCursor->FieldDefs.Count())
    return nullptr;
  return &field.LCursor->FieldDefs.GetDef(field.FieldNo());
}

bool FirstColumnAllowed(const TQorIndexDef& def, int32_t columnNo, TQorSessionID sessionID) {
  return columnNo != 0 || !def.Temporary || def.SessionID == sessionID;
}

bool ComparisonCanUseIndex(TQorExprNodeComparison& cmp, int32_t columnNo, TQorSearchCondition soFar,
                           const TQorIndexDef& def, TQorSessionID sessionID) {
  if (columnNo < 0 || columnNo >= def.ColumnCount()) return false;
  const TOperands ops = GetFieldAndConstNodes(cmp);
  if (ops.Field == nullptr || ops.Const == nullptr) return false;
  const TQorIndexColumn& column = def.GetIndexColumn(columnNo);
  if (!rtl::AnsiSameText(ops.Field->FieldName(), column.FieldName)) return false;
  if (!FirstColumnAllowed(def, columnNo, sessionID)) return false;
  const TQorFieldDef* fieldDef = FieldDefOf(*ops.Field);
  if (fieldDef == nullptr || IsBLOBBaseFieldType(fieldDef->BaseFieldType)) return false;
  const bool text = IsStringBaseFieldType(fieldDef->BaseFieldType);
  // The case maps and the comparison ignoring case agree on the characters of Windows-1252
  // only: beyond them 'ı' upper-cases to 'I' but differs from 'i' ignoring case, and 'ß' stays
  // 'ß' in upper case but equals 'ẞ' ignoring case.
  if (ops.Folded && (!text || IsWideStringBaseFieldType(fieldDef->BaseFieldType))) return false;
  if (text && column.CaseInsensitive != (cmp.FCaseInsensitive || ops.Folded)) return false;
  if (cmp.FPartialKey) return false;
  switch (cmp.Operator) {
    case doEQ:
    case doGT:
    case doLT:
    case doGE:
    case doLE:
      break;
    default:
      return false;
  }
  if (columnNo > 0 && (soFar != scEqual || cmp.Operator != doEQ)) return false;
  // A column whose keys cut values short orders its entries by their starts first
  // ('transportadora rodoviaria' before 'Transportadora Rodovi' when the start ends in between):
  // a range of entries is not a range of values. An equality finds its values' run of equal
  // starts. The same rule keeps such an index from giving an order.
  if (cmp.Operator != doEQ && IndexColumnCutsValues(column, *fieldDef)) return false;
  // An outer-query column has no value yet: only constants give keys here.
  auto* k = NodeAs<TQorExprNodeConst>(ops.Const);
  if (k == nullptr) return false;
  // A comparison with a null never holds under three-valued logic; the index would find the
  // null rows.
  if (k->Value.IsNull()) return false;
  if (text && k->GetDataSize() >= fieldDef->MemoryDataSize) return false;
  return ColumnHoldsConstant(k->Value, fieldDef->BaseFieldType);
}

bool IsNullCanUseIndex(TQorExprNodeBoolean& node, int32_t columnNo, TQorSearchCondition soFar,
                       const TQorIndexDef& def, TQorSessionID sessionID) {
  if (node.ChildCount() != 1 || columnNo < 0 || columnNo >= def.ColumnCount()) return false;
  TQorExprNodeField* field = PlainField(node.Child(0));
  if (field == nullptr) return false;
  if (!rtl::AnsiSameText(field->FieldName(), def.GetIndexColumn(columnNo).FieldName)) return false;
  if (!FirstColumnAllowed(def, columnNo, sessionID)) return false;
  const TQorFieldDef* fieldDef = FieldDefOf(*field);
  if (fieldDef == nullptr || IsBLOBBaseFieldType(fieldDef->BaseFieldType)) return false;
  if (columnNo > 0) return node.Operator == doISNULL && soFar == scEqual;
  return true;
}

bool IsIndexableNode(TQorExprNode& node) {
  if (NodeAs<TQorExprNodeComparison>(&node) != nullptr) return true;
  return NodeAs<TQorExprNodeBoolean>(&node) != nullptr &&
         (node.Operator == doISNULL || node.Operator == doISNOTNULL);
}

bool CanUseIndex(TQorExprNode& node, int32_t columnNo, TQorSearchCondition soFar,
                 const TQorIndexDef& def, TQorSessionID sessionID) {
  if (auto* cmp = NodeAs<TQorExprNodeComparison>(&node))
    return ComparisonCanUseIndex(*cmp, columnNo, soFar, def, sessionID);
  if (auto* b = NodeAs<TQorExprNodeBoolean>(&node);
      b != nullptr && (node.Operator == doISNULL || node.Operator == doISNOTNULL))
    return IsNullCanUseIndex(*b, columnNo, soFar, def, sessionID);
  return false;
}

void AddKeyValueToScanCondition(TQorExprNode& node, const TQorVariant& value, TQorCursor& cursor,
                                TQorScanSearchCondition& condition, TQorExpression* expression,
                                int32_t fieldNo) {
  TQorVariant key;
  key.Assign(value, true);
  cursor.SetFieldValue(key, fieldNo, true, condition.KeyRecordBuffer);
  ++condition.KeyFieldCount;
  condition.ParentExpressions.push_back(expression);
  condition.ParentExpressionNodes.push_back(&node);
}

TQorSearchCondition ConditionFor(TQorDataOperator op, bool descending) {
  switch (op) {
    case doEQ:
      return scEqual;
    case doGT:
      return descending ? scLower : scGreater;
    case doLT:
      return descending ? scGreater : scLower;
    case doGE:
      return descending ? scLowerEqual : scGreaterEqual;
    case doLE:
      return descending ? scGreaterEqual : scLowerEqual;
    default:
      return scNone;
  }
}

TQorDataOperator Mirrored(TQorDataOperator op) {
  switch (op) {
    case doGT:
      return doLT;
    case doLT:
      return doGT;
    case doGE:
      return doLE;
    case doLE:
      return doGE;
    default:
      return op;
  }
}

void NewConditionOnCursor(TQorScanSearchCondition& c, TQorCursor& cursor, const TQorIndexDef& def,
                          bool partial) {
  c.KeyRecordBuffer = cursor.AllocateRecordBuffer();
  c.KeyRecordBufferSize = cursor.RecordBufferSize;
  c.KeyFieldCount = 0;
  c.IndexID = def.ObjectID;
  c.Expression = nullptr;
  c.CreatedFromExpression = true;
  c.PartialCompare = partial;
}

void AddAsIndexScanCondition(TQorExprNode& node, TQorScanSearchConditionArray& conditions,
                             const TQorIndexDef& def, TQorExpression* expression) {
  TQorScanSearchCondition c;
  if (auto* cmp = NodeAs<TQorExprNodeComparison>(&node)) {
    const TOperands ops = GetFieldAndConstNodes(*cmp);
    if (ops.Field == nullptr || ops.Const == nullptr) throw EQorException(20055, "Pointer is nil");
    if (ops.Field->LCursor == nullptr) throw EQorException(20054, "Pointer is nil");
    if (def.ColumnCount() == 0) throw EQorException(20057, "Invalid index for search");
    const TQorDataOperator op = ops.ConstFirst ? Mirrored(cmp->Operator) : cmp->Operator;
    c.Condition = ConditionFor(op, def.GetIndexColumn(0).Descending);
    NewConditionOnCursor(c, *ops.Field->LCursor, def, cmp->FPartialKey);
    AddKeyValueToScanCondition(node, ops.Const->GetDataValue(), *ops.Field->LCursor, c, expression,
                               ops.Field->FieldNo());
  } else {
    TQorExprNodeField* field = node.ChildCount() == 1 ? PlainField(node.Child(0)) : nullptr;
    if (field == nullptr || field->LCursor == nullptr) throw EQorException(20254, "Pointer is nil");
    if (def.ColumnCount() == 0) throw EQorException(20255, "Invalid index for search");
    if (node.Operator == doISNULL)
      c.Condition = scEqual;
    else  // nulls order first
      c.Condition = def.GetIndexColumn(0).Descending ? scLower : scGreater;
    NewConditionOnCursor(c, *field->LCursor, def, false);
    TQorVariant null;
    AddKeyValueToScanCondition(node, null, *field->LCursor, c, expression, field->FieldNo());
  }
  conditions.AddCondition(c);
}

void ExtendIndexScanCondition(TQorExprNode& node, TQorScanSearchCondition& condition,
                              TQorExpression* expression) {
  if (auto* cmp = NodeAs<TQorExprNodeComparison>(&node)) {
    const TOperands ops = GetFieldAndConstNodes(*cmp);
    if (ops.Field == nullptr || ops.Const == nullptr || ops.Field->LCursor == nullptr) return;
    AddKeyValueToScanCondition(node, ops.Const->GetDataValue(), *ops.Field->LCursor, condition,
                               expression, ops.Field->FieldNo());
    return;
  }
  TQorExprNodeField* field = node.ChildCount() == 1 ? PlainField(node.Child(0)) : nullptr;
  if (field == nullptr || field->LCursor == nullptr) return;
  TQorVariant null;
  AddKeyValueToScanCondition(node, null, *field->LCursor, condition, expression, field->FieldNo());
}

// Walks the comparisons and IS [NOT] NULL nodes under the root's AND nodes; f returns true to
// stop.
template <typename F>
bool WalkIndexable(TQorExprNode* node, F&& f) {
  if (node == nullptr) return false;
  if (IsIndexableNode(*node)) return f(node);
  if (IsAndNode(node)) {
    for (auto& c : node->Children)
      if (WalkIndexable(c.get(), f)) return true;
  }
  return false;
}

}  // namespace

// ---- TQorSQLExpression ------------------------------------------------------------------------

void TQorSQLExpression::ApplyFilterParts(TQorAO* ao, TQorAO* parentQueryAO,
                                         TQorCursor* parentCursor, bool allowRecurse,
                                         bool forHavingClause) {
  TQorAOColumns* columns = GetAOColumns();
  if (ao == nullptr || columns == nullptr) return;
  if (allowRecurse && !columns->IsOuterJoin(*ao)) {
    if (TQorAO* left = columns->LeftChild(*ao))
      ApplyFilterParts(left, parentQueryAO, parentCursor, allowRecurse, forHavingClause);
    if (TQorAO* right = columns->RightChild(*ao))
      ApplyFilterParts(right, parentQueryAO, parentCursor, allowRecurse, forHavingClause);
  }
  if (!FRootExprNode) return;
  std::unique_ptr<TQorExprNode> collected;
  if (IsAndNode(FRootExprNode.get())) {
    auto& children = FRootExprNode->Children;
    std::vector<std::unique_ptr<TQorExprNode>> kept;
    int32_t count = 0;
    for (auto& child : children) {
      if (!CanBeAssigned(*child, ao, parentQueryAO, parentCursor, forHavingClause)) {
        kept.push_back(std::move(child));
        continue;
      }
      if (++count == 1) {
        collected = std::move(child);
      } else if (count == 2) {
        auto both = std::make_unique<TQorExprNodeBoolean>(doAND);
        both->AddChild(std::move(collected));
        both->AddChild(std::move(child));
        collected = std::move(both);
      } else {
        collected->AddChild(std::move(child));
      }
    }
    children = std::move(kept);
    if (children.empty()) FRootExprNode.reset();
  } else if (CanBeAssigned(*FRootExprNode, ao, parentQueryAO, parentCursor, forHavingClause)) {
    collected = std::move(FRootExprNode);
  }
  if (collected) {
    auto filter = std::make_unique<TQorSQLExpression>(std::move(collected));
    filter->FSessionName = FSessionName;
    filter->FDatabaseName = FDatabaseName;
    columns->SetFilter(*ao, std::move(filter));
  }
}

int32_t TQorSQLExpression::ExtractJoinConditions(TQorAO* ao1, TQorAO* ao2, TQorFields& fieldList1,
                                                 TQorFields& fieldList2) {
  if (!FRootExprNode) return 0;
  int32_t taken = 0;
  if (IsAndNode(FRootExprNode.get())) {
    auto& children = FRootExprNode->Children;
    std::vector<std::unique_ptr<TQorExprNode>> kept;
    for (auto& child : children) {
      if (IsJoinCondition(*child, ao1, ao2)) {
        TakeJoinColumns(*child, fieldList1, fieldList2);
        ++taken;
        child.reset();
      } else {
        kept.push_back(std::move(child));
      }
    }
    children = std::move(kept);
    if (children.empty()) FRootExprNode.reset();
  } else if (IsJoinCondition(*FRootExprNode, ao1, ao2)) {
    TakeJoinColumns(*FRootExprNode, fieldList1, fieldList2);
    ++taken;
    FRootExprNode.reset();
  }
  return taken;
}

void TQorSQLExpression::ReplacePseudonyms(const std::vector<TQorSelectListItem>& selectList) {
  if (FRootExprNode) ReplaceNodePseudonyms(*FRootExprNode, selectList);
}

bool TQorSQLExpression::CanBeUsedInGroupBy(const std::string& groupByFields) {
  if (!FRootExprNode) return true;
  std::vector<std::string> names;
  std::string item;
  for (size_t i = 0; i <= groupByFields.size(); ++i) {
    if (i == groupByFields.size() || groupByFields[i] == ';') {
      const std::string t = rtl::AnsiUpperCase(rtl::Trim(item));
      if (!t.empty()) names.push_back(t);
      item.clear();
    } else {
      item += groupByFields[i];
    }
  }
  return NodeUsableInGroupBy(*FRootExprNode, names);
}

void TQorSQLExpression::CreateIndexScanConditions(const TQorIndexDefsView& indexDefs,
                                                  TQorScanSearchConditionArray& scanConditions,
                                                  TQorSessionID sessionID) {
  WalkIndexable(FRootExprNode.get(), [&](TQorExprNode* node) {
    TryCreateIndexScanConditionsFromNode(node, indexDefs, scanConditions, sessionID);
    return false;
  });
}

bool TQorSQLExpression::CanGiveIndexScanConditions() const {
  return WalkIndexable(FRootExprNode.get(), [](TQorExprNode*) { return true; });
}

void TQorSQLExpression::TryCreateIndexScanConditionsFromNode(
    TQorExprNode* node, const TQorIndexDefsView& indexDefs,
    TQorScanSearchConditionArray& scanConditions, TQorSessionID sessionID) {
  for (int32_t i = 0; i < indexDefs.IndexDefCount(); ++i) {
    const TQorIndexDef* def = indexDefs.IndexDefAt(i);
    if (def != nullptr && CanUseIndex(*node, 0, scNone, *def, sessionID))
      AddAsIndexScanCondition(*node, scanConditions, *def, this);
  }
}

bool TQorSQLExpression::ExtendMultiFieldIndexCondition(TQorScanSearchCondition& scanCondition,
                                                       const TQorIndexDef& indexDef) {
  return WalkIndexable(FRootExprNode.get(), [&](TQorExprNode* node) {
    return ExtendMultiFieldIndexConditionFromNode(node, scanCondition, indexDef);
  });
}

bool TQorSQLExpression::ExtendMultiFieldIndexConditionFromNode(
    TQorExprNode* node, TQorScanSearchCondition& scanCondition, const TQorIndexDef& indexDef) {
  if (scanCondition.KeyFieldCount >= indexDef.ColumnCount()) return false;
  // A node already in the condition gives no further column.
  for (TQorExprNode* used : scanCondition.ParentExpressionNodes)
    if (used == node) return false;
  if (!CanUseIndex(*node, scanCondition.KeyFieldCount, scanCondition.Condition, indexDef,
                   TQorSessionID::None))
    return false;
  ExtendIndexScanCondition(*node, scanCondition, this);
  return true;
}

namespace {

// A range that runs towards the nulls (x < 5 and x <= 5, whatever the index's direction) takes
// the null rows of the index in; a null never satisfies the comparison, so it has to stay in the
// tree and test every row the scan finds.
bool RangeReachesNulls(TQorExprNode& node) {
  auto* cmp = NodeAs<TQorExprNodeComparison>(&node);
  if (cmp == nullptr) return false;
  const TOperands ops = GetFieldAndConstNodes(*cmp);
  if (ops.Field == nullptr || ops.Const == nullptr) return false;
  const TQorDataOperator op = ops.ConstFirst ? Mirrored(cmp->Operator) : cmp->Operator;
  return op == doLT || op == doLE;
}

// Whether the two chosen conditions bound one index from both sides, both made from
// comparisons: the bound away from the nulls then keeps them out of the range.
bool BoundedFromBothSides(const TQorScanSearchConditionArray& conditions, int32_t start,
                          int32_t end) {
  if (start < 0 || end < 0 || start == end || start >= conditions.Count() ||
      end >= conditions.Count())
    return false;
  const TQorScanSearchCondition& a = conditions[start];
  const TQorScanSearchCondition& b = conditions[end];
  if (a.Expression != nullptr || b.Expression != nullptr || !a.CreatedFromExpression ||
      !b.CreatedFromExpression || a.IndexID != b.IndexID)
    return false;
  auto lower = [](TQorSearchCondition c) { return c == scGreater || c == scGreaterEqual; };
  auto upper = [](TQorSearchCondition c) { return c == scLower || c == scLowerEqual; };
  return (lower(a.Condition) && upper(b.Condition)) || (upper(a.Condition) && lower(b.Condition));
}

}  // namespace

void TQorSQLExpression::RemoveExtractedNodes(TQorScanSearchConditionArray& scanConditions,
                                             int32_t scanConditionNo, int32_t scanEndConditionNo) {
  const bool bounded = BoundedFromBothSides(scanConditions, scanConditionNo, scanEndConditionNo);
  for (int32_t no : {scanConditionNo, scanEndConditionNo}) {
    if (no < 0 || no > 255 || no >= scanConditions.Count()) continue;
    const TQorScanSearchCondition& c = scanConditions[no];
    for (size_t j = 0; j < c.ParentExpressions.size() && j < c.ParentExpressionNodes.size(); ++j) {
      if (c.ParentExpressions[j] != this) continue;
      TQorExprNode* node = c.ParentExpressionNodes[j];
      if (node == nullptr || (!bounded && RangeReachesNulls(*node))) continue;
      if (FRootExprNode.get() == node) {
        (void)FRootExprNode.release();
        continue;
      }
      if (!FRootExprNode) continue;
      auto& children = FRootExprNode->Children;
      for (auto it = children.begin(); it != children.end(); ++it) {
        if (it->get() == node) {
          (void)it->release();
          children.erase(it);
          break;
        }
      }
    }
  }
}

void TQorSQLExpression::MoveAndNodesToRoot() {
  if (!IsAndNode(FRootExprNode.get())) return;
  std::vector<std::unique_ptr<TQorExprNode>> flat;
  std::vector<std::unique_ptr<TQorExprNode>> pending;
  for (auto& c : FRootExprNode->Children) pending.push_back(std::move(c));
  // Depth first, keeping the written order.
  std::reverse(pending.begin(), pending.end());
  while (!pending.empty()) {
    std::unique_ptr<TQorExprNode> node = std::move(pending.back());
    pending.pop_back();
    if (IsAndNode(node.get())) {
      for (auto it = node->Children.rbegin(); it != node->Children.rend(); ++it)
        pending.push_back(std::move(*it));
      continue;
    }
    flat.push_back(std::move(node));
  }
  FRootExprNode->Children = std::move(flat);
}

void TQorSQLExpression::AddAndMoveNodesFromExpression(TQorSQLExpression& expr) {
  if (!expr.FRootExprNode) return;
  if (!FRootExprNode) {
    FRootExprNode = std::move(expr.FRootExprNode);
    return;
  }
  if (!IsAndNode(FRootExprNode.get())) {
    auto root = std::make_unique<TQorExprNodeBoolean>(doAND);
    root->AddChild(std::move(FRootExprNode));
    FRootExprNode = std::move(root);
  }
  FRootExprNode->AddChild(std::move(expr.FRootExprNode));
  MoveAndNodesToRoot();
}

}  // namespace qor
