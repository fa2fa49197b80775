/*
 * Turns SQL text, or a ready list of column names and key values, into one tree of expression
 * nodes, then binds, evaluates and inspects that tree through its root. Filters and column
 * defaults build a lexer of their own and keep it with the tree, the other text entries read the
 * caller's lexer, and Locate and the record-match condition construct their nodes directly.
 * AssignCursor, AssignCursorBuffer and AssignAO bind the tree to a source of rows and finish with
 * AfterAssign. Accumulate feeds aggregates row by row before GetValue reads them. The last part
 * tells column defaults that are expressions from constants and registers that test with the
 * column definitions.
 */
#include "engine/expr/SqlExpression.h"

#include "engine/core/QorErrors.h"
#include "engine/expr/SqlExpressionParser.h"
#include "platform/locale/WideText.h"
#include "platform/rtl/Text.h"

namespace qor {

namespace {

// The position comes from the token the parser stands on when nothing is left to read. Each entry
// point passes a code of its own, so the code tells which kind of expression was missing.
[[noreturn]] void EndOfCommand(int32_t code, const TToken& tok) {
  throw EQorException(code, "Unexpected end of SQL command found at line %d, column %d",
                      {tok.LineNum, tok.ColumnNum});
}

}  // namespace

TQorSQLExpression::~TQorSQLExpression() = default;

// ---- parsing entry points -------------------------------------------------------------------

void TQorSQLExpression::ParseForFilter(TQorCursor* cursor, const std::string& filter,
                                       bool caseInsensitive, bool partialKey) {
  LCursor = cursor;
  FCaseInsensitive = caseInsensitive;
  FPartialKey = partialKey;
  // The old tree goes before its lexer is replaced below: its subqueries read that lexer again at
  // every run and must not outlive it.
  FRootExprNode.reset();
  FOwnedLexer = std::make_unique<TQorLexer>(filter, nullptr, false);
  TQorLexer& lexer = *FOwnedLexer;
  if (!lexer.GetNextCommand()) throw EQorException(30119, "Blank SQL command");
  // A subquery of the filter reads its tables from the filtered dataset's session and database.
  ParseForBooleanExpression(cursor != nullptr ? cursor->Dataset : nullptr, lexer);
  // A filter is one condition: "a = 1 adn b = 2" must not filter by a = 1 alone.
  TToken tok;
  bool trailing = lexer.GetCurrentToken(tok);
  // GetCurrentToken speaks for the command being read, so a further command in the same text has
  // to be looked for separately. An empty one, with no tokens, is tolerated.
  if (!trailing && lexer.NumCommands() > 1 && !lexer.Commands(1).Tokens.empty()) {
    tok = lexer.Commands(1).Tokens[0];
    trailing = true;
  }
  if (trailing) {
    // The condition parsed so far is dropped before the throw, so a caller that catches the error
    // holds no tree that filters by half the text.
    FRootExprNode.reset();
    throw EQorException(err::ExprTrailingTokens, msg::ExprUnexpectedToken,
                        {tok.Text, tok.LineNum, tok.ColumnNum});
  }
}

void TQorSQLExpression::ParseForBooleanExpression(TQorDataSet* dataset, TQorLexer& lexer) {
  FRootExprNode.reset();
  LDataset = dataset;
  TQorExprParser parser(*this, lexer);
  if (parser.AtEnd()) EndOfCommand(30118, parser.Token());
  std::unique_ptr<TQorExprNode> root = parser.BooleanExpression();
  // Tokens are there, but no condition starts with them. This is a different error from the end of
  // the command, which was ruled out above.
  if (!root)
    throw EQorException(30066, "Boolean expression expected, but '%s' found at line %d, column %d",
                        {parser.Token().Text, parser.Token().LineNum, parser.Token().ColumnNum});
  // a AND (b AND c) becomes one AND over a, b and c.
  if (root->Operator == doAND && NodeAs<TQorExprNodeBoolean>(root.get()) != nullptr) {
    // The index stays put after a lift, because the next child has moved into its place. For a AND
    // (b AND c) the children go from [a, AND] to [a, b, c]; for (a AND b) AND c they end as [c, a,
    // b], so written order is not kept. Lifted children are appended and so are visited too, which
    // flattens deeper ANDs in the same loop.
    for (size_t i = 0; i < root->Children.size();) {
      TQorExprNode* c = root->Children[i].get();
      if (c->Operator == doAND && NodeAs<TQorExprNodeBoolean>(c) != nullptr) {
        // The inner AND is taken out of the vector first: erasing the slot while it still owned
        // the node would free b and c before they could be moved.
        std::unique_ptr<TQorExprNode> owned = std::move(root->Children[i]);
        root->Children.erase(root->Children.begin() + static_cast<std::ptrdiff_t>(i));
        for (auto& g : owned->Children) root->Children.push_back(std::move(g));
      } else {
        ++i;
      }
    }
  }
  FRootExprNode = std::move(root);
  // With a cursor at hand the tree is completed right away. Without one, AfterAssign has to wait
  // for AssignCursor, AssignCursorBuffer or AssignAO.
  if (LCursor != nullptr) FRootExprNode->AfterAssign();
}

void TQorSQLExpression::ParseForValueExpression(TQorDataSet* dataset, TQorLexer& lexer) {
  LDataset = dataset;
  TQorExprParser parser(*this, lexer);
  if (parser.AtEnd()) EndOfCommand(30136, parser.Token());
  // The assignment happens only after the parser has returned, so an error in the text leaves the
  // previous tree in place.
  FRootExprNode = parser.ValueExpression();
}

void TQorSQLExpression::ParseForRowSubqueryExpression(TQorDataSet* dataset, TQorLexer& lexer) {
  LDataset = dataset;
  TQorExprParser parser(*this, lexer);
  if (parser.AtEnd()) EndOfCommand(30497, parser.Token());
  FRootExprNode = parser.Subquery(false, false);
}

bool TQorSQLExpression::ParseForDefaultValueExpression(const std::string& defaultValue) {
  try {
    FRootExprNode.reset();
    FOwnedLexer = std::make_unique<TQorLexer>(defaultValue, nullptr, true);
    TQorLexer& lexer = *FOwnedLexer;
    // Exactly one command is allowed, and GetNextCommand must make it current before the parser
    // can read a token.
    if (lexer.NumCommands() != 1 || !lexer.GetNextCommand()) return false;
    ParseForValueExpression(nullptr, lexer);
    TToken tok;
    // The value must use up every token: for "1 2" the parser takes 1, the token 2 remains and the
    // answer is false. The tree for 1 is still held then, so after a false return the object
    // should be discarded, as both callers below do.
    return FRootExprNode != nullptr && !lexer.GetCurrentToken(tok);
  } catch (...) {
    return false;
  }
}

void TQorSQLExpression::ParseForLocate(TQorCursor* cursor, const std::string& fieldNames,
                                       const rtl::Variant& keyValues, bool caseInsensitive,
                                       bool partialKey) {
  // For "id; name" and an array of two keys the tree becomes AND(ID = key0, NAME = key1). A single
  // key that is no array gives a bare comparison without an AND around it.
  FRootExprNode.reset();
  LCursor = cursor;
  F3ValueLogic = false;
  std::vector<std::string> names;
  size_t from = 0;
  for (;;) {
    const size_t at = fieldNames.find(';', from);
    // After the last ";" the search yields npos, and substr cuts the oversized length down to the
    // end of the text. Names are trimmed and uppercased here, so the caller may write them with
    // blanks and in any case.
    names.push_back(rtl::UpperCase(rtl::Trim(fieldNames.substr(from, at - from))));
    if (at == std::string::npos) break;
    from = at + 1;
  }
  const bool isArray = keyValues.IsArray();
  const int count = isArray ? keyValues.ArrayCount() : 1;
  // Even an empty FieldNames gives one (empty) name, so the list is never shorter than one and the
  // loop below builds at least one comparison.
  if (static_cast<int>(names.size()) != count)
    throw EQorException(30112, "Count of FieldNames (%d) not equal counts of KeyValues (%d)",
                        {static_cast<int32_t>(names.size()), static_cast<int32_t>(count)});
  std::unique_ptr<TQorExprNode> root;
  // The AND is made for any array, even one holding a single key. The loop relies on this: it adds
  // to the root for an array and replaces the root otherwise.
  if (isArray) root = std::make_unique<TQorExprNodeBoolean>(doAND);
  for (size_t i = 0; i < names.size(); ++i) {
    auto field = std::make_unique<TQorExprNodeField>(cursor, names[i], std::string());
    auto constant = std::make_unique<TQorExprNodeConst>();
    const rtl::Variant& key = isArray ? keyValues.ArrayItem(static_cast<int>(i)) : keyValues;
    const TQorBaseFieldType t = field->BaseFieldType();
    // A text sought in a wide column stays whole; SetAsVariant would make it Windows-1252.
    if (key.Type() == rtl::VarType::String &&
        (t == bftWideChar || t == bftWideVarchar || t == bftWideClob))
      constant->Value.SetAsWideString(key.AsWideString());
    else
      constant->Value.SetAsVariant(key);
    // A number sought in a date or time column is taken as a date serial, whole days with the time
    // of day as the fraction, so a fraction of .5 means noon. Nulls are left as they are.
    if ((t == bftDate || t == bftTime || t == bftDateTime) && !constant->Value.IsNull() &&
        (constant->Value.DataType() == bftSignedInt32 || constant->Value.DataType() == bftDouble)) {
      // The number is read out before Clear changes the constant's type, since the same variant
      // then receives the converted value.
      const double serial = constant->Value.AsDouble();
      constant->Value.Clear(bftDateTime);
      constant->Value.SetAsTDateTime(serial);
    }
    auto cmp = std::make_unique<TQorExprNodeComparison>(doEQ, qUNDEFINED, std::move(field),
                                                        std::move(constant), false, caseInsensitive,
                                                        partialKey);
    if (isArray)
      root->AddChild(std::move(cmp));
    else
      root = std::move(cmp);
  }
  FRootExprNode = std::move(root);
  if (cursor != nullptr) FRootExprNode->AfterAssign();
}

void TQorSQLExpression::ParseForIsAnyRecordMatchCondition(TQorCursor* cursor,
                                                          const std::string& fieldName,
                                                          TQorDataOperator op,
                                                          const TQorVariant& value) {
  // Unlike in ParseForLocate, the field name is used exactly as given, neither trimmed nor
  // uppercased, and the operator is the caller's choice.
  FRootExprNode.reset();
  LCursor = cursor;
  F3ValueLogic = false;
  auto field = std::make_unique<TQorExprNodeField>(cursor, fieldName, std::string());
  auto constant = std::make_unique<TQorExprNodeConst>();
  constant->Value.Assign(value, true);
  FRootExprNode = std::make_unique<TQorExprNodeComparison>(
      op, qUNDEFINED, std::move(field), std::move(constant), false, false, false);
  if (cursor != nullptr) FRootExprNode->AfterAssign();
}

// ---- evaluation -----------------------------------------------------------------------------

TQorVariant& TQorSQLExpression::GetValue(bool trueFalseNullLogic) {
  // Without a tree the result is a null of unknown type, even when the caller asked for nulls to
  // become false; GetResult therefore tests for the root itself.
  if (!FRootExprNode) {
    FNoValue.Clear(bftUnknown);
    return FNoValue;
  }
  TQorVariant* result = nullptr;
  try {
    result = &FRootExprNode->GetDataValue();
  } catch (const EQorException&) {
    throw;
  } catch (const rtl::Exception& e) {
    // Integer overflow of a negation, a text that is no date for a picture: one family for
    // the engine's callers.
    throw EQorException(err::ExprEvaluationFailed, msg::ExprEvaluationFailed, {e.what()});
  }
  TQorVariant& v = *result;
  // The false is written into the variant the root returned, not into a copy. A caller that must
  // tell null from false has to pass true, and should not expect to find the null again in a
  // result already fetched with false.
  if (v.IsNull() && !trueFalseNullLogic) {
    v.Clear(bftLogical);
    v.SetAsBoolean(false);
  }
  return v;
}

bool TQorSQLExpression::GetResult() {
  // A missing tree is an error here, while a null outcome of an existing tree counts as false: a
  // record whose column is null does not match a = 1.
  if (!FRootExprNode) throw EQorException(30110, msg::ValueIsNull);
  return GetValue(false).AsBoolean();
}

bool TQorSQLExpression::IsEmpty() const {
  if (!FRootExprNode) return true;
  // Asked per record by a filtered walk: the type is looked at only for a node without children.
  return FRootExprNode->Children.empty() &&
         NodeAs<TQorExprNodeBoolean>(FRootExprNode.get()) != nullptr;
}

bool TQorSQLExpression::RecordAnswerKey(const TQorCursor& cursor, std::string& key) const {
  // The forms known: a LIKE of a column against a constant.
  const auto* like = NodeAs<const TQorExprNodeBoolean>(FRootExprNode.get());
  // The cast proves only that the root is a Boolean node, which an AND is as well. Whether it is a
  // usable LIKE is left to LikeAnswerKey.
  return like != nullptr && like->LikeAnswerKey(cursor, key);
}

std::unique_ptr<TQorStoredLikeTest> TQorSQLExpression::StoredRecordTest(
    const TQorCursor& cursor) const {
  const auto* like = NodeAs<const TQorExprNodeBoolean>(FRootExprNode.get());
  return like != nullptr ? like->StoredLikeTest(cursor) : nullptr;
}

void TQorSQLExpression::AssignCursor(TQorCursor* cursor, TQorAO* parentQueryAO,
                                     TQorCursor* parentCursor) {
  if (!FRootExprNode) return;
  FRootExprNode->AssignCursor(cursor, parentQueryAO, parentCursor);
  // AfterAssign comes last because it must see the whole tree bound, not just some of its nodes.
  // The two methods below keep the same order.
  FRootExprNode->AfterAssign();
}

void TQorSQLExpression::AssignCursorBuffer(const uint8_t* buffer, bool applyToParentQueryFields) {
  if (!FRootExprNode) return;
  FRootExprNode->AssignCursorBuffer(buffer, applyToParentQueryFields);
  FRootExprNode->AfterAssign();
}

void TQorSQLExpression::AssignAO(TQorAO* ao, TQorAO* parentQueryAO, TQorCursor* parentCursor) {
  if (!FRootExprNode) return;
  FRootExprNode->AssignAO(ao, parentQueryAO, parentCursor);
  FRootExprNode->AfterAssign();
}

bool TQorSQLExpression::IsAggregated() {
  return FRootExprNode && FRootExprNode->IsAggregated();
}
bool TQorSQLExpression::IsAggregatedCountAll() {
  return FRootExprNode && FRootExprNode->IsAggregatedCountAll();
}
void TQorSQLExpression::Init() {
  if (FRootExprNode) FRootExprNode->Init();
}
void TQorSQLExpression::Accumulate() {
  if (!FRootExprNode) return;
  // A row's value is computed here, not in GetValue: its faults (an integer overflow, a real
  // sum past the range of reals) reach the engine's callers as the same family.
  try {
    FRootExprNode->Accumulate();
  } catch (const EQorException&) {
    // Engine errors keep their own code; other runtime exceptions are wrapped below, with their
    // text as the parameter.
    throw;
  } catch (const rtl::Exception& e) {
    throw EQorException(err::ExprEvaluationFailed, msg::ExprEvaluationFailed, {e.what()});
  }
}
void TQorSQLExpression::SetCountAll(int64_t recordCount) {
  if (FRootExprNode) FRootExprNode->SetCountAll(recordCount);
}
void TQorSQLExpression::ResetSubqueryFieldValues() {
  if (FRootExprNode) FRootExprNode->ResetSubqueryFieldValues();
}
TQorVariant* TQorSQLExpression::GetSubqueryFieldValue(int32_t fieldNo) {
  return FRootExprNode ? FRootExprNode->GetSubqueryFieldValue(fieldNo) : nullptr;
}
TQorAdvancedFieldType TQorSQLExpression::GetDataType() {
  return FRootExprNode ? FRootExprNode->GetDataType() : aftUnknown;
}
int32_t TQorSQLExpression::GetDataSize() {
  return FRootExprNode ? FRootExprNode->GetDataSize() : 0;
}

// ---- inspection -----------------------------------------------------------------------------

bool TQorSQLExpression::IsField() const {
  return NodeAs<TQorExprNodeField>(FRootExprNode.get()) != nullptr;
}

bool TQorSQLExpression::IsUndefinedParameter() const {
  const auto* c = NodeAs<const TQorExprNodeConst>(FRootExprNode.get());
  // Only a root that is itself the parameter counts. For a parameter inside a larger expression,
  // such as one added to 1, ask UsesUndefinedParameter.
  return c != nullptr && c->UndefinedParameter;
}

bool TQorSQLExpression::UsesUndefinedParameter() const {
  // Walked with a list of its own: the chains of AND, + and || are flat, but a tree may still be
  // deep enough to make recursion costly.
  std::vector<const TQorExprNode*> pending;
  if (FRootExprNode) pending.push_back(FRootExprNode.get());
  // Nodes are taken from the back, so the order is not the written one. That does not matter, as
  // the first hit decides the answer.
  while (!pending.empty()) {
    const TQorExprNode* n = pending.back();
    pending.pop_back();
    const TQorExprNodeConst* c = n->AsConst();
    if (c != nullptr && c->UndefinedParameter) return true;
    // A subquery's select list is parsed only when it runs: its tokens tell.
    if (n->Kind() == TQorExprNode::TKind::Subquery &&
        static_cast<const TQorExprNodeSubquery*>(n)->UsesUndefinedParameter())
      return true;
    for (const auto& child : n->Children) pending.push_back(child.get());
  }
  return false;
}

namespace {

// Asked before every read of a filtered cursor: a walk without allocations. The depth is bounded
// by the parser's MaxTreeDepth.
bool NodeHoldsSubquery(const TQorExprNode& node) {
  if (node.Kind() == TQorExprNode::TKind::Subquery) return true;
  for (const auto& child : node.Children)
    if (NodeHoldsSubquery(*child)) return true;
  return false;
}

}  // namespace

bool TQorSQLExpression::HoldsSubquery() const {
  return FRootExprNode && NodeHoldsSubquery(*FRootExprNode);
}

bool TQorSQLExpression::IsFieldsExpression() const {
  if (!FRootExprNode) return false;
  if (IsField()) return true;
  // Looks at the root's direct children and no deeper: a + 1 answers true through its first
  // operand.
  for (auto& c : FRootExprNode->Children)
    if (NodeAs<TQorExprNodeField>(c.get()) != nullptr) return true;
  return false;
}

void TQorSQLExpression::GetFieldInfo(std::string& tableName, std::string& fieldName) const {
  auto* f = NodeAs<TQorExprNodeField>(FRootExprNode.get());
  if (f == nullptr) throw EQorException(30198, "Node is not a field");
  tableName = f->TableName();
  fieldName = f->FieldName();
}

// On the early returns for a null node or one already in the tree, ownership does not change. In
// all other cases the raw pointer belongs to this tree from here on, and the caller must not free
// it.
void TQorSQLExpression::AddNode(TQorExprNode* node) {
  if (node == nullptr) return;
  const bool andRoot = FRootExprNode && FRootExprNode->Operator == doAND &&
                       NodeAs<TQorExprNodeBoolean>(FRootExprNode.get()) != nullptr;
  // A node the tree still holds (one a scan left in place) is not added twice.
  if (FRootExprNode.get() == node) return;
  if (andRoot)
    for (const auto& child : FRootExprNode->Children)
      if (child.get() == node) return;
  // Ownership is claimed only after the checks above. A node the tree already holds would
  // otherwise get a second owner and be freed twice.
  std::unique_ptr<TQorExprNode> owned(node);
  if (!FRootExprNode) {
    FRootExprNode = std::move(owned);
    return;
  }
  if (andRoot) {
    FRootExprNode->AddChild(std::move(owned));
    return;
  }
  // A root such as OR(x, y) must stay whole beneath the new AND: adding the node to its children
  // would widen the condition instead of narrowing it.
  auto root = std::make_unique<TQorExprNodeBoolean>(doAND);
  root->AddChild(std::move(FRootExprNode));
  root->AddChild(std::move(owned));
  FRootExprNode = std::move(root);
}

// ---- column defaults ------------------------------------------------------------------------

bool IsDefaultValueExpression(const TQorVariant& value) {
  // Text that is empty, null or of another type is a plain constant. The test also guarantees that
  // the text compared below is not empty.
  if (!value.IsStringDataType() || value.IsNull() || value.StrLen() <= 0) return false;
  const std::u16string text = value.AsWideString();
  try {
    TQorSQLExpression e;
    if (!e.ParseForDefaultValueExpression(locale::Utf16ToUtf8(text))) return false;
    // A bare word parses as a column reference. There is no record to read it from, so it is
    // turned down before anything is evaluated.
    if (e.IsFieldsExpression()) return false;
    TQorVariant& v = e.GetValue(true);
    // The result is compared with the text it came from. 123 evaluates to 123 and is a constant;
    // 1+1 gives 2 and 'x' gives x without its quotes, so both are expressions. A null result
    // becomes empty text, which differs from any text that got this far.
    const std::u16string result = v.IsNull() ? std::u16string() : v.AsWideString();
    return result != text;
  } catch (const std::exception&) {
    // A text that parses but cannot be evaluated is treated as a constant, so the error does not
    // reach whoever defines the column.
    return false;
  }
}

namespace {

// Lets the column definitions use the SQL parser through the abstract TQorDefaultValueParser,
// without knowing the expression classes.
class TSQLDefaultValueParser : public TQorDefaultValueParser {
 public:
  bool IsDefaultValueExpression(const TQorVariant& value) override {
    return qor::IsDefaultValueExpression(value);
  }
  // Null means the value is no text or not exactly one value expression. A returned expression
  // owns its lexer, so it does not depend on the variant it was parsed from.
  std::unique_ptr<TQorExpression> Parse(const TQorVariant& value) override {
    auto e = std::make_unique<TQorSQLExpression>();
    if (!value.IsStringDataType() || value.IsNull()) return nullptr;
    if (!e->ParseForDefaultValueExpression(locale::Utf16ToUtf8(value.AsWideString())))
      return nullptr;
    return e;
  }
};

// Has to stand before the registration: objects of one source file are initialised in the order
// they are written, and the registration hands out this object's address.
TSQLDefaultValueParser defaultValueParser;

// The column definitions parse their defaults from the moment this library is loaded.
const bool registered = (SetDefaultValueParser(&defaultValueParser), true);

}  // namespace

// Puts the same static object back in place, so repeated calls are harmless and nothing is
// allocated.
void RegisterDefaultValueParser() {
  (void)registered;
  SetDefaultValueParser(&defaultValueParser);
}

}  // namespace qor
