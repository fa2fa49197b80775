/*
 * Evaluates SQL expression trees. A tree is first bound, through AssignCursor or AssignAO, so that
 * its column nodes know where to read; AssignCursorBuffer then moves the bound columns to another
 * record. GetDataValue pulls values from the children upwards and returns a reference to the
 * node's own Value, which its next evaluation overwrites, so code that needs a value for longer
 * copies it. Aggregates need Init before a group and Accumulate for each record before their value
 * is read. Columns of a query result are read through a service pointer shared by the whole
 * process.
 */
#include "engine/expr/ExprNodes.h"

#include <charconv>
#include <cstring>

#include "engine/core/LikePattern.h"
#include "engine/core/QorErrors.h"
#include "engine/core/TextEntries.h"
#include "platform/locale/WideText.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/Text.h"

namespace qor {

namespace {

// These two pointers are borrowed, not owned, and stay null until their setters run. They are
// plain globals without a lock, so a change is seen by every tree at once.
TQorAOColumns* aoColumns = nullptr;
TQorSubqueryService* subqueryService = nullptr;

// A text for a printed constant: SQL literal form.
std::string LiteralText(const TQorVariant& v) {
  if (v.IsNull()) return "NULL";
  if (v.IsStringDataType()) {
    const std::string s = v.IsWideStringDataType() ? locale::Utf16ToUtf8(v.AsWideString())
                                                   : rtl::Cp1252ToUtf8(v.AsAnsiString());
    std::string out = "'";
    for (char c : s) {
      out += c;
      // A quote inside the text is doubled: O'Neil prints as 'O''Neil'.
      if (c == '\'') out += '\'';
    }
    return out + "'";
  }
  switch (v.DataType()) {
    case bftLogical:
      return v.AsBoolean() ? "TRUE" : "FALSE";
    case bftDate:
    case bftTime:
    case bftDateTime:
    case bftBlob:
    case bftClob:
    case bftWideClob:
    case bftBytes:
    case bftVarBytes:
      return BaseFieldTypeToSQLName(v.DataType()) + "(" + rtl::Cp1252ToUtf8(v.AsAnsiString()) + ")";
    case bftSingle:
    case bftDouble:
    case bftExtended:
    case bftCurrency: {
      char buf[64];
      // to_chars writes the shortest form that reads back as the same double, which fits well
      // within 64 characters, so its error code needs no check.
      const auto r = std::to_chars(buf, buf + sizeof buf, v.AsDouble());
      return std::string(buf, r.ptr);
    }
    default:
      if (IsNumericBaseFieldType(v.DataType())) return std::to_string(v.AsInt64());
      return rtl::Cp1252ToUtf8(v.AsAnsiString());
  }
}

}  // namespace

// Gives back the previous pointer, so that a caller can install its own for a while and restore
// the old one afterwards.
TQorAOColumns* SetAOColumns(TQorAOColumns* columns) {
  TQorAOColumns* old = aoColumns;
  aoColumns = columns;
  return old;
}

TQorAOColumns* GetAOColumns() {
  return aoColumns;
}

// Swaps in the same way as SetAOColumns: the caller gets the old service back and stays the owner
// of the new one.
TQorSubqueryService* SetSubqueryService(TQorSubqueryService* service) {
  TQorSubqueryService* old = subqueryService;
  subqueryService = service;
  return old;
}

TQorSubqueryService* GetSubqueryService() {
  return subqueryService;
}

std::string PrintTree(const TQorExprNode* root) {
  return root == nullptr ? std::string() : root->Print();
}

// ---- TQorExprNode ---------------------------------------------------------------------------

TQorExprNode::TQorExprNode(TQorDataOperator op, bool caseInsensitive, bool partialKey)
    : Operator(op), FCaseInsensitive(caseInsensitive), FPartialKey(partialKey) {}

TQorExprNode::~TQorExprNode() = default;

// The node takes ownership; the returned raw pointer stays good as long as the child remains in
// the tree. The CASE node keeps such pointers next to Children.
TQorExprNode* TQorExprNode::AddChild(std::unique_ptr<TQorExprNode> node) {
  Children.push_back(std::move(node));
  return Children.back().get();
}

// The base versions of this and the following tree walks only pass the call on to the children;
// nodes with work of their own override them.
void TQorExprNode::AfterAssign() {
  for (auto& c : Children) c->AfterAssign();
}

// One aggregate anywhere below is enough to make the whole expression aggregated.
bool TQorExprNode::IsAggregated() {
  for (auto& c : Children)
    if (c->IsAggregated()) return true;
  return false;
}

void TQorExprNode::Init() {
  for (auto& c : Children) c->Init();
}

void TQorExprNode::Accumulate() {
  for (auto& c : Children) c->Accumulate();
}

void TQorExprNode::AssignAO(TQorAO* ao, TQorAO* parentQueryAO, TQorCursor* parentCursor) {
  for (auto& c : Children) c->AssignAO(ao, parentQueryAO, parentCursor);
}

void TQorExprNode::AssignCursor(TQorCursor* cursor, TQorAO* parentQueryAO,
                                TQorCursor* parentCursor) {
  for (auto& c : Children) c->AssignCursor(cursor, parentQueryAO, parentCursor);
}

// The flag travels down unchanged, because it is the column nodes that decide whether the buffer
// concerns them.
void TQorExprNode::AssignCursorBuffer(const uint8_t* buffer, bool applyToParentQueryFields) {
  for (auto& c : Children) c->AssignCursorBuffer(buffer, applyToParentQueryFields);
}

// Folds the children's types from left to right into their common type. A node without children,
// or types that have nothing in common, raises an error instead of returning an unknown type.
TQorAdvancedFieldType TQorExprNode::GetDataType() {
  if (Children.empty()) throw EQorException(30283, "Cannot determine expression type");
  TQorAdvancedFieldType t = Children[0]->GetDataType();
  for (size_t i = 1; i < Children.size(); ++i)
    t = GetResultAdvancedFieldType(t, Children[i]->GetDataType(), false);
  if (t == aftUnknown) throw EQorException(30283, "Cannot determine expression type");
  return t;
}

int32_t TQorExprNode::GetDataSize() {
  // Only these operators build a text out of their children's texts; for others the base answer is
  // 0, and nodes that know better override this.
  if (Operator != doADD && Operator != doCONCAT && Operator != doCAST) return 0;
  if (!IsStringAdvancedFieldType(GetDataType())) return 0;
  // The sum is the upper bound of a concatenation: children of 10 and 20 give 30. It is kept in 64
  // bits and capped, so that large columns cannot wrap it.
  int64_t sum = 0;
  for (auto& c : Children) sum += c->GetDataSize();
  return static_cast<int32_t>(std::min<int64_t>(sum, INT32_MAX));
}

// The name may carry additions such as " DISTINCT", which then stand before the opening bracket.
std::string TQorExprNode::PrintChildren(const char* name) const {
  std::string s = name;
  s += '(';
  for (size_t i = 0; i < Children.size(); ++i) {
    if (i > 0) s += ", ";
    s += Children[i]->Print();
  }
  return s + ')';
}

std::string TQorExprNode::Print() const {
  return PrintChildren(DataOperatorName(Operator));
}

// ---- Constants ------------------------------------------------------------------------------

TQorAdvancedFieldType TQorExprNodeConst::GetDataType() {
  return BaseFieldTypeToAdvancedFieldType(Value.DataType());
}

int32_t TQorExprNodeConst::GetDataSize() {
  if (Value.IsNull()) return 0;
  // Sizes are in bytes, two for each wide unit: a wide text of five units gives 10.
  if (Value.IsWideStringDataType()) return 2 * Value.StrLen();
  if (Value.IsStringDataType()) return Value.StrLen();
  return 0;
}

std::string TQorExprNodeConst::Print() const {
  return LiteralText(Value);
}

// Tells whether LIKE with this pattern is the same as asking for texts that begin with it: 'abc%'
// qualifies, while 'a_c%', 'a%c%' and a lone '%' do not. The escape character is not known here,
// so the caller has to take care of it.
bool TQorExprNodeConst::IsLikePatternEqualToPartialComparePattern() const {
  if (Value.IsNull() || !Value.IsStringDataType()) return false;
  const std::u16string s = Value.AsWideString();
  if (s.size() < 2 || s.back() != u'%') return false;
  for (size_t i = 0; i + 1 < s.size(); ++i)
    if (s[i] == u'%' || s[i] == u'_') return false;
  return s.find(u'_') == std::u16string::npos;
}

// Drops the last character without looking at it. It must follow a true answer of
// IsLikePatternEqualToPartialComparePattern and run once: 'abc%' becomes 'abc', and a second call
// would make it 'ab'.
void TQorExprNodeConst::TruncateForPartialCompare() {
  if (Value.IsNull() || !Value.IsStringDataType()) return;
  if (Value.IsWideStringDataType()) {
    std::u16string s = Value.AsWideString();
    if (!s.empty()) s.pop_back();
    Value.SetAsWideString(s);
  } else {
    std::string s = Value.AsAnsiString();
    if (!s.empty()) s.pop_back();
    Value.SetAsAnsiString(s);
  }
}

// The test is that conversion changes nothing, so a text that neither conversion alters passes
// both this and IsLowerCase.
bool TQorExprNodeConst::IsUpperCase() const {
  if (Value.IsNull() || !Value.IsStringDataType()) return false;
  const std::u16string s = Value.AsWideString();
  return WideStringUpperCase(s) == s;
}

bool TQorExprNodeConst::IsLowerCase() const {
  if (Value.IsNull() || !Value.IsStringDataType()) return false;
  const std::u16string s = Value.AsWideString();
  return WideStringLowerCase(s) == s;
}

// ---- Column references ----------------------------------------------------------------------

TQorExprNodeField::TQorExprNodeField(TQorCursor* cursor, std::string fieldName,
                                     std::string tableName)
    : TQorExprNode(doUNDEFINED, true, false),
      FTableName(std::move(tableName)),
      FFieldName(std::move(fieldName)) {
  // Without a cursor the node starts unbound, and AssignCursor or AssignAO has to run before its
  // value or type is asked for.
  if (cursor != nullptr) AssignCursor(cursor, nullptr, nullptr);
}

std::string TQorExprNodeField::Print() const {
  return FTableName.empty() ? FFieldName : FTableName + "." + FFieldName;
}

// Finds the column's position in the cursor's FieldDefs, or leaves fieldNo at -1. The name written
// in the query is tried before the name the column got in a result table, so the written name wins
// when both exist.
bool TQorExprNodeField::FindFieldInCursor(TQorCursor* cursor, int32_t& fieldNo) const {
  fieldNo = -1;
  if (cursor == nullptr) return false;
  for (const std::string* name : {&FFieldName, &FFieldNameInAO}) {
    if (name->empty()) continue;
    if (const TQorFieldDef* d = cursor->FieldDefs.GetFieldDefByName(*name)) {
      // The lookup by name gives a definition, but the record layout is addressed by position, so
      // the index is found by comparing addresses within the same list.
      for (int32_t i = 0; i < cursor->FieldDefs.Count(); ++i)
        if (&cursor->FieldDefs.GetDef(i) == d) fieldNo = i;
      if (fieldNo != -1) return true;
    }
    if (const TQorFieldDef* v = cursor->VisibleFieldDefs.GetFieldDefByName(*name)) {
      // A visible column has its own order; its reference leads back to the position in FieldDefs,
      // which is what callers index with.
      fieldNo = v->FieldNoReference;
      if (fieldNo != -1) return true;
    }
  }
  return false;
}

// Looks the column up in a query result and copies its type and size into the node. On failure the
// node is left as it was, so the caller can try another source. LAO is left to the caller to set.
bool TQorExprNodeField::TryAssignAO(TQorAO* ao, bool unhide) {
  if (ao == nullptr || aoColumns == nullptr) return false;
  std::string nameInAO;
  const int32_t no = aoColumns->FindField(*ao, FTableName, FFieldName, FScanOnlyVisibleFieldsInAO,
                                          unhide, nameInAO);
  if (no < 0) return false;
  FFieldNo = no;
  FFieldNameInAO = nameInAO;
  aoColumns->GetFieldInfo(*ao, no, FFieldType, FBaseFieldType, FFieldSize, FFieldPrecision);
  FFieldOffsetInBuffer = 0;
  return true;
}

void TQorExprNodeField::AssignCursor(TQorCursor* cursor, TQorAO* parentQueryAO,
                                     TQorCursor* parentCursor) {
  if (cursor == nullptr) throw EQorException(30202, msg::ValueIsNull);
  if (parentQueryAO != nullptr) LAO = nullptr;
  if (parentCursor != nullptr) LCursor = nullptr;
  int32_t no = -1;
  // A column marked as belonging to the enclosing query is looked for there alone. When neither
  // the parent cursor nor the parent result has it, the call returns quietly and keeps the binding
  // the node has.
  if (FGetFromParent) {
    if (FindFieldInCursor(parentCursor, no)) {
      LCursor = parentCursor;
    } else if (TryAssignAO(parentQueryAO, false)) {
      LAO = parentQueryAO;
      return;
    } else {
      return;
    }
  } else {
    LAO = nullptr;
    LCursor = nullptr;
    // The node's own cursor comes first, so an inner column hides one of the same name in the
    // enclosing query.
    if (FindFieldInCursor(cursor, no))
      LCursor = cursor;
    else if (FindFieldInCursor(parentCursor, no))
      LCursor = parentCursor;
  }
  if (LCursor == nullptr && LAO == nullptr)
    throw EQorException(30115, "Field '%s' not found", {FFieldName});
  const TQorFieldDef& d = LCursor->FieldDefs.GetDef(no);
  FFieldNo = no;
  // The layout is copied into the node, so reading a record needs no further lookup; after a
  // change of the cursor's field definitions the node has to be bound again.
  FFieldOffsetInBuffer = d.MemoryOffset;
  FFieldType = d.AdvancedFieldType;
  FBaseFieldType = d.BaseFieldType;
  FFieldSize = d.MemoryDataSize;
  LRecordBuffer = nullptr;
  // Passing the node's own flag makes the test in AssignCursorBuffer succeed, so the buffer is
  // taken whichever query the column belongs to.
  AssignCursorBuffer(LCursor->CurrentRecordBuffer, FGetFromParent);
}

// Keeps the records of the two queries apart: when the inner query moves on, a column of the outer
// one goes on reading the outer record.
void TQorExprNodeField::AssignCursorBuffer(const uint8_t* buffer, bool applyToParentQueryFields) {
  if (applyToParentQueryFields == FGetFromParent) LRecordBuffer = buffer;
}

// Binds the column to a query result. Sources are tried in order: this query's result, the
// enclosing query's result, then the enclosing cursor for a column marked as its own. The cursor
// binding is dropped first, since GetDataValue prefers a record buffer to a query result.
void TQorExprNodeField::AssignAO(TQorAO* ao, TQorAO* parentQueryAO, TQorCursor* parentCursor) {
  LCursor = nullptr;
  LRecordBuffer = nullptr;
  if (TryAssignAO(ao, true)) {
    LAO = ao;
    return;
  }
  // The enclosing query runs while this one is built: its result table has its columns.
  if (TryAssignAO(parentQueryAO, false)) {
    LAO = parentQueryAO;
    return;
  }
  if (FGetFromParent && parentCursor != nullptr) {
    AssignCursor(parentCursor, parentQueryAO, parentCursor);
    return;
  }
  // LAO was not cleared above, so a binding from an earlier call still counts and prevents the
  // error.
  if (LAO == nullptr)
    throw EQorException(30197, "Field '%s' not found", {FTableName + "." + FFieldName});
}

// Loads the whole value of a BLOB or memo column into Value. The stream is closed on success and
// on failure alike.
void TQorExprNodeField::ReadClob() {
  TQorCursor& c = *LCursor;
  uint8_t* saved = c.CurrentRecordBuffer;
  // The cursor is pointed at the record this node is bound to while the stream is opened, as that
  // may differ from the cursor's current one. Both ways out put the old buffer back; otherwise the
  // cursor would go on with a borrowed record.
  c.CurrentRecordBuffer = const_cast<uint8_t*>(LRecordBuffer);
  TQorStream* stream = nullptr;
  try {
    stream = c.InternalCreateBlobStream(false, false, FFieldNo, bomRead, false);
  } catch (...) {
    c.CurrentRecordBuffer = saved;
    throw;
  }
  c.CurrentRecordBuffer = saved;
  std::string bytes;
  if (stream != nullptr) {
    // A damaged value that fails part way gives its stream back too: left open, the stream would
    // hold its copy of the stored value until the table closes, one more at each evaluation.
    try {
      // A value's size is a signed 32-bit count, a text's zero (two for a wide text) after its
      // bytes: a larger value is refused, before reading what it states and as soon as its
      // stream gives more, never cut to the low bits of its size.
      constexpr int64_t kLargest = INT32_MAX - 2;
      const auto refuse = [&](int64_t size) {
        throw EQorException(err::BlobValueTooLarge, msg::BlobValueTooLarge, {size, kLargest});
      };
      if (stream->GetSize() > kLargest) refuse(stream->GetSize());
      char buf[4096];
      for (;;) {
        const int32_t n = stream->Read(buf, sizeof buf);
        // Zero marks the end and a negative count also stops the loop, so neither can reach
        // append.
        if (n <= 0) break;
        if (static_cast<int64_t>(bytes.size()) + n > kLargest)
          refuse(static_cast<int64_t>(bytes.size()) + n);
        bytes.append(buf, static_cast<size_t>(n));
      }
    } catch (...) {
      c.InternalCloseBLOBStream(stream);
      throw;
    }
    c.InternalCloseBLOBStream(stream);
  }
  // A memo's value is its text; one holding a zero (byte or wide unit), which would end a text
  // there, keeps the column's own type and all its bytes, which the text conversions read up to
  // the zero and a memo column stores whole.
  bool zero = false;
  if (FBaseFieldType == bftClob) {
    zero = bytes.find('\0') != std::string::npos;
  } else if (FBaseFieldType == bftWideClob) {
    // Steps by whole units, so two zero bytes that belong to neighbouring units do not count: 41
    // 00 00 42 holds the units 41 00 and 00 42, and neither is zero.
    for (size_t i = 0; i + 1 < bytes.size() && !zero; i += 2)
      zero = bytes[i] == '\0' && bytes[i + 1] == '\0';
  }
  if (FBaseFieldType == bftBlob || zero) {
    Value.Clear(FBaseFieldType);
    // The local bytes are gone when this method returns, so Value must hold data of its own.
    Value.SetData(bytes.data(), static_cast<int32_t>(bytes.size()), FBaseFieldType, true);
  } else if (FBaseFieldType == bftWideClob) {
    std::u16string w(bytes.size() / 2, u'\0');
    // Copying avoids reading 16-bit units from a byte string that need not be aligned for them; an
    // odd last byte is left out by the division above.
    std::memcpy(w.data(), bytes.data(), w.size() * 2);
    Value.Clear(bftWideVarchar);
    Value.SetAsWideString(w);
  } else {
    Value.Clear(bftVarchar);
    Value.SetAsAnsiString(bytes);
  }
}

// Reads from the record buffer when there is one and otherwise from the query result. The buffer
// comes first because AssignCursor may leave an older LAO in place.
TQorVariant& TQorExprNodeField::GetDataValue() {
  if (LRecordBuffer != nullptr) {
    // A set bit in the record's null flags means null; the column's bytes are then not looked at.
    if (IsBitSet(FFieldNo, LRecordBuffer)) {
      Value.Clear(bftUnknown);
      return Value;
    }
    if (IsBLOBBaseFieldType(FBaseFieldType) && LCursor != nullptr) {
      // The record does not hold a BLOB's content inline, so it is fetched through a stream.
      ReadClob();
      return Value;
    }
    const uint8_t* data = LRecordBuffer + FFieldOffsetInBuffer;
    int32_t size = FFieldSize;
    // A text's size is that of its characters and zero, not the column's: lengths and partial
    // comparisons read it. One that fills the whole column has no zero after it: its bytes
    // are the text.
    int32_t unterminated = 0;
    if (FBaseFieldType == bftChar || FBaseFieldType == bftVarchar) {
      // The search is limited to the column's own bytes. A column of 10 bytes that holds "abc"
      // gives the size 3 + 1 = 4.
      const void* zero = std::memchr(data, 0, static_cast<size_t>(FFieldSize));
      if (zero != nullptr)
        size = static_cast<int32_t>(static_cast<const uint8_t*>(zero) - data) + 1;
      else
        unterminated = FFieldSize;
    } else if (FBaseFieldType == bftWideChar || FBaseFieldType == bftWideVarchar) {
      int32_t units = 0;
      // Counts units up to the zero unit without leaving the column. With 8 bytes, "ab" gives 2
      // units and the size 6; four full units stop the loop by length, and unterminated becomes 8.
      while ((units + 1) * 2 <= FFieldSize && (data[units * 2] != 0 || data[units * 2 + 1] != 0))
        ++units;
      if ((units + 1) * 2 <= FFieldSize)
        size = (units + 1) * 2;
      else
        unterminated = units * 2;
    }
    // A text that is nothing but its terminator, one byte or two for wide text, is an empty text
    // and reads as null of the column's type.
    if (size <= (IsWideStringBaseFieldType(FBaseFieldType) ? 2 : 1) &&
        IsStringBaseFieldType(FBaseFieldType)) {
      Value.Clear(FBaseFieldType);
      return Value;
    }
    if (unterminated > 0) {
      // The value is a copy that ends in a zero, as every reader of a text (a conversion, a
      // comparison) looks for one: the column's own bytes have none before the next column.
      std::string text(reinterpret_cast<const char*>(data), static_cast<size_t>(unterminated));
      text.append(IsWideStringBaseFieldType(FBaseFieldType) ? 2 : 1, '\0');
      Value.SetData(text.data(), static_cast<int32_t>(text.size()), FBaseFieldType, true);
      return Value;
    }
    Value.SetData(data, size, FBaseFieldType, false);
    return Value;
  }
  if (LAO != nullptr && FFieldNo >= 0 && aoColumns != nullptr) {
    Value.Clear(bftUnknown);
    aoColumns->GetFieldValue(*LAO, FFieldNo, Value);
    return Value;
  }
  throw EQorException(30196, "Dataset and AO not assigned");
}

// Gives direct access to an 8-bit text in the record, without filling Value. False means that the
// caller has to use GetDataValue; true with length 0 stands for both null and empty. The pointer
// leads into the record buffer and is good only while that record stays there.
bool TQorExprNodeField::AnsiTextInRecordBuffer(const char*& text, size_t& length) const {
  if (LRecordBuffer == nullptr || (FBaseFieldType != bftChar && FBaseFieldType != bftVarchar) ||
      FFieldSize <= 0)
    return false;
  text = "";
  length = 0;
  if (IsBitSet(FFieldNo, LRecordBuffer)) return true;
  const uint8_t* data = LRecordBuffer + FFieldOffsetInBuffer;
  const void* zero = std::memchr(data, 0, static_cast<size_t>(FFieldSize));
  // A text that fills its column has no zero to end it, so it is left to GetDataValue, which makes
  // a terminated copy.
  if (zero == nullptr) return false;
  // A zero first is an empty text, which reads as null.
  length = static_cast<size_t>(static_cast<const uint8_t*>(zero) - data);
  if (length > 0) text = reinterpret_cast<const char*>(data);
  return true;
}

// The type comes from the binding, so asking before AssignCursor or AssignAO has found the column
// raises an error.
TQorAdvancedFieldType TQorExprNodeField::GetDataType() {
  if ((LCursor == nullptr && LAO == nullptr) || FFieldType == aftUnknown)
    throw EQorException(30284, "Cannot determine expression type");
  return FFieldType;
}

// ---- Comparisons ----------------------------------------------------------------------------

TQorExprNodeComparison::TQorExprNodeComparison(TQorDataOperator op, TQorQuantifier quantifier,
                                               std::unique_ptr<TQorExprNode> node1,
                                               std::unique_ptr<TQorExprNode> node2,
                                               bool trueFalseNullLogic, bool caseInsensitive,
                                               bool partialKey)
    : TQorExprNode(op, caseInsensitive, partialKey),
      F3ValueLogic(trueFalseNullLogic),
      FQuantifier(quantifier) {
  AddChild(std::move(node1));
  AddChild(std::move(node2));
  // Gives Value its logical type once, so that evaluation can write into it record after record.
  Value.Clear(bftLogical);
}

// Runs after binding, as the column's type is unknown before. A wide constant compared with an
// 8-bit column is converted here once, instead of in the comparison for each record.
void TQorExprNodeComparison::AfterAssign() {
  TQorExprNodeField* field = nullptr;
  TQorExprNodeConst* constant = nullptr;
  for (auto& c : Children) {
    if (auto* f = NodeAs<TQorExprNodeField>(c.get())) field = f;
    if (auto* k = NodeAs<TQorExprNodeConst>(c.get())) constant = k;
  }
  if (field == nullptr || constant == nullptr) return;
  if (field->BaseFieldType() != bftChar && field->BaseFieldType() != bftVarchar) return;
  if (constant->Value.IsWideStringDataType() && !constant->Value.IsNull())
    constant->Value.Cast(bftVarchar);
}

namespace {

// Translates the outcome of a comparison into the answer for the operator. An outcome that is
// neither lower, equal nor greater makes every operator false under three-valued logic, including
// doNE; without it, doNE is true for whatever is not equal.
bool ComparisonHolds(TQorDataOperator op, TQorCompareResult c, bool threeValued) {
  switch (op) {
    case doEQ:
      return c == cmprEqual;
    case doNE:
      return threeValued ? (c == cmprLower || c == cmprGreater) : c != cmprEqual;
    case doGT:
      return c == cmprGreater;
    case doLT:
      return c == cmprLower;
    case doGE:
      return c == cmprEqual || c == cmprGreater;
    case doLE:
      return c == cmprEqual || c == cmprLower;
    default:
      throw EQorException(30117, "Unknown operator: '%s'", {DataOperatorDisplayName(op)});
  }
}

}  // namespace

// With a quantifier (ALL or ANY) the right side is a subquery, which compares the left value with
// its rows itself. Otherwise both children are evaluated and compared once, and the outcome is
// read by ComparisonHolds.
TQorVariant& TQorExprNodeComparison::GetDataValue() {
  if (FQuantifier != qUNDEFINED) {
    TQorVariant& left = Children[0]->GetDataValue();
    auto* sub = NodeAs<TQorExprNodeSubquery>(Children[1].get());
    bool r = false;
    // A right child that is not a subquery leaves the answer false.
    if (sub != nullptr) r = sub->QuantifiedCompare(Operator, FQuantifier, left);
    Value.Clear(bftLogical);
    Value.SetAsBoolean(r);
    return Value;
  }
  TQorVariant& left = Children[0]->GetDataValue();
  TQorVariant& right = Children[1]->GetDataValue();
  const TQorCompareResult c = left.Compare(right, F3ValueLogic, FCaseInsensitive, FPartialKey);
  const bool r = ComparisonHolds(Operator, c, F3ValueLogic);
  // Clearing is skipped while Value already holds a logical, which spares work on each record.
  if (Value.DataType() != bftLogical || Value.IsNull()) Value.Clear(bftLogical);
  Value.SetAsBoolean(r);
  return Value;
}

// The additions are joined to the name, so a comparison may print as "EQ ANY(a, b)" or "EQ
// PARTIAL(a, 'x')".
std::string TQorExprNodeComparison::Print() const {
  std::string name = DataOperatorName(Operator);
  if (FQuantifier == qALL) name += " ALL";
  if (FQuantifier == qANY) name += " ANY";
  if (FPartialKey) name += " PARTIAL";
  return PrintChildren(name.c_str());
}

// ---- Logical operators and predicates -------------------------------------------------------

TQorExprNodeBoolean::TQorExprNodeBoolean(TQorDataOperator op, bool caseInsensitive, bool partialKey,
                                         std::string escapeStr)
    : TQorExprNode(op, caseInsensitive, partialKey), EscapeStr(std::move(escapeStr)) {}

TQorExprNodeBoolean::~TQorExprNodeBoolean() = default;

std::string TQorExprNodeBoolean::Print() const {
  if ((Operator == doLIKE || Operator == doNOTLIKE) && !EscapeStr.empty()) {
    std::string s = PrintChildren(DataOperatorName(Operator));
    // Takes off the closing bracket so that the escape stands inside it: LIKE(a, 'x!%' ESCAPE
    // '!').
    s.pop_back();
    return s + " ESCAPE '" + EscapeStr + "')";
  }
  return PrintChildren(DataOperatorName(Operator));
}

namespace {

// The LIKE escape character in Windows-1252 for 8-bit patterns; none when the code page lacks
// it (an emoji): such a pattern cannot hold it, and its "?" in its place is no escape.
bool AnsiEscape(const std::string& escape, char& c) {
  c = '\0';
  if (escape.empty()) return false;
  const std::string e = rtl::Utf8ToCp1252(escape);
  if (e.size() != 1 || rtl::Cp1252ToUtf8(e) != escape) return false;
  c = e[0];
  return true;
}

// A logical value keeps its block from row to row: SetAsBoolean writes into it.
void SetLogical(TQorVariant& v, bool b) {
  if (v.DataType() != bftLogical) v.Clear(bftLogical);
  v.SetAsBoolean(b);
}

}  // namespace

// The quick way for an 8-bit column against a constant 8-bit pattern: text and pattern are read
// where they lie and the compiled pattern is kept between records. False means that Value has not
// been touched and EvaluateLike has to go the general way, so both ways must give the same answer.
bool TQorExprNodeBoolean::EvaluateLikeInPlace() {
  if (Children.size() != 2) return false;
  const TQorExprNodeField* field = Children[0]->AsField();
  const TQorExprNodeConst* constant = Children[1]->AsConst();
  if (field == nullptr || constant == nullptr) return false;
  const char* text = nullptr;
  size_t length = 0;
  if (!field->AnsiTextInRecordBuffer(text, length)) return false;
  // The pattern read in place, as the general path reads a text that ends in its zero.
  const TQorVariant& pattern = constant->Value;
  const TQorBaseFieldType patternType = pattern.DataType();
  // The pattern is used below as a zero-terminated C string, so one whose bytes do not end in a
  // zero is turned away.
  if (pattern.IsNull() || (patternType != bftVarchar && patternType != bftChar) ||
      pattern.DataSize() <= 0 || pattern.pData()[pattern.DataSize() - 1] != 0)
    return false;
  // An empty or null column takes the pattern's type, as the general path's null value does.
  // The two types decide whether their common type is 8-bit text: asked again only when they
  // change (per record they stay the same).
  const TQorBaseFieldType valueType = length > 0 ? field->BaseFieldType() : patternType;
  if (valueType != FLikeValueType || patternType != FLikePatternType) {
    const TQorBaseFieldType common = GetResultBaseFieldType(valueType, patternType, false);
    FLikeAnsiCommon = IsStringBaseFieldType(common) && !IsWideStringBaseFieldType(common);
    FLikeValueType = valueType;
    FLikePatternType = patternType;
  }
  if (!FLikeAnsiCommon) return false;
  const char* p = reinterpret_cast<const char*>(pattern.pData());
  const auto caseOption =
      FCaseInsensitive ? TQorLikeCase::CaseInsensitive : TQorLikeCase::CaseSensitive;
  // The same pattern as the ready one: its bytes and the zero after them (the ready pattern
  // holds no zero), else as texts.
  const auto samePattern = [&] {
    const std::string& ready = FLikeMatcher->Pattern();
    if (static_cast<size_t>(pattern.DataSize()) == ready.size() + 1)
      return std::memcmp(p, ready.data(), ready.size()) == 0;
    return std::strcmp(ready.c_str(), p) == 0;
  };
  // The matcher is built again only when the case option, the escape or the pattern has changed,
  // for instance when the constant has been given another value between two runs.
  if (!FLikeMatcher || FLikeMatcher->CaseOption() != caseOption ||
      FLikeMatcherEscape != EscapeStr || !samePattern()) {
    char e = '\0';
    const bool useEscape = AnsiEscape(EscapeStr, e);
    FLikeMatcher = std::make_unique<TQorLikeMatcher>(p, useEscape, e, caseOption);
    FLikeMatcherEscape = EscapeStr;
  }
  const bool r = FLikeMatcher->Matches(text, length);
  SetLogical(Value, Operator == doNOTLIKE ? !r : r);
  return true;
}

// A null pattern leaves Value null, as GetDataValue prepared it. A null value, however, is matched
// as an empty text, so it satisfies LIKE '%'.
void TQorExprNodeBoolean::EvaluateLike() {
  if (EvaluateLikeInPlace()) return;
  TQorVariant& value = Children[0]->GetDataValue();
  TQorVariant& pattern = Children[1]->GetDataValue();
  if (pattern.IsNull()) return;
  // A null value may have no useful type, so it borrows the pattern's; the common type then
  // decides between the wide and the 8-bit matcher.
  TQorBaseFieldType valueType = value.IsNull() ? pattern.DataType() : value.DataType();
  const TQorBaseFieldType common = GetResultBaseFieldType(valueType, pattern.DataType(), false);
  if (!IsStringBaseFieldType(common))
    throw EQorException(30120, "Not string argument in function '%s'", {"LIKE"});
  const auto caseOption =
      FCaseInsensitive ? TQorLikeCase::CaseInsensitive : TQorLikeCase::CaseSensitive;
  bool r;
  if (IsWideStringBaseFieldType(common)) {
    const std::u16string v = value.IsNull() ? std::u16string() : value.AsWideString();
    std::u16string p = pattern.AsWideString();
    const std::u16string e = locale::Utf8ToUtf16(EscapeStr);
    // One unit is used as the escape directly; without an escape text the zero is a filler and the
    // matcher is told not to use it.
    char16_t escape = e.empty() ? u'\0' : e[0];
    if (e.size() == 2) {
      // The matcher's characters are single units: an escape of two (a surrogate pair) is
      // written in the pattern as one unit the pattern does not hold otherwise.
      escape = u'\uFDD0';
      while (escape < u'\uFDEF' && p.find(escape) != std::u16string::npos) ++escape;
      std::u16string q;
      for (size_t i = 0; i < p.size();) {
        // Units that do not begin the escape pair are copied as they are.
        if (p.compare(i, 2, e) != 0) {
          q += p[i++];
          continue;
        }
        // The escape, then the character it escapes as it is (both units of a pair).
        q += escape;
        i += 2;
        // A high surrogate lies between D800 and DBFF and has its partner after it, so both are
        // copied together; copying one would let the second be taken for the start of something
        // else.
        const size_t n = i + 1 < p.size() && p[i] >= 0xD800 && p[i] <= 0xDBFF ? 2 : 1;
        q.append(p, i, n);
        i += n;
      }
      p = std::move(q);
    }
    r = MatchesLikePatternWide(v.c_str(), p.c_str(), !e.empty(), escape, caseOption);
  } else {
    // Texts of the common ANSI type: read straight from the values when they are ANSI already.
    // Read in place only when the bytes end in their zero.
    const auto terminated = [](const TQorVariant& x) {
      return (x.DataType() == bftVarchar || x.DataType() == bftChar) && x.DataSize() > 0 &&
             x.pData()[x.DataSize() - 1] == 0;
    };
    const bool valueAnsi = !value.IsNull() && terminated(value);
    const bool patternAnsi = terminated(pattern);
    // These hold converted texts for as long as the pointers v and p are in use; as temporaries
    // they would be gone before the match.
    std::string vs, ps;
    const char* v = "";
    if (valueAnsi)
      v = reinterpret_cast<const char*>(value.pData());
    else if (!value.IsNull())
      v = (vs = value.AsAnsiString()).c_str();
    const char* p = patternAnsi ? reinterpret_cast<const char*>(pattern.pData())
                                : (ps = pattern.AsAnsiString()).c_str();
    char e = '\0';
    const bool useEscape = AnsiEscape(EscapeStr, e);
    r = MatchesLikePattern(v, p, useEscape, e, caseOption);
  }
  SetLogical(Value, Operator == doNOTLIKE ? !r : r);
}

// The shared test of StoredLikeTest and LikeAnswerKey: a LIKE between an 8-bit column of the given
// cursor and a non-null 8-bit constant. The two output pointers may be set even when the answer is
// false, so they are to be used only after true.
bool TQorExprNodeBoolean::LikeOfOwnColumn(const TQorCursor& cursor, const TQorExprNodeField*& field,
                                          const TQorExprNodeConst*& constant) const {
  if ((Operator != doLIKE && Operator != doNOTLIKE) || Children.size() != 2) return false;
  field = Children[0]->AsField();
  constant = Children[1]->AsConst();
  if (field == nullptr || constant == nullptr || !constant->Children.empty()) return false;
  // A column of this cursor's own record, 8-bit text.
  if (field->LCursor != &cursor || field->LAO != nullptr || field->FGetFromParent ||
      field->FieldNo() < 0 || field->FieldSize() <= 0 ||
      (field->BaseFieldType() != bftChar && field->BaseFieldType() != bftVarchar))
    return false;
  const TQorVariant& pattern = constant->Value;
  return !pattern.IsNull() && (pattern.DataType() == bftChar || pattern.DataType() == bftVarchar) &&
         pattern.DataSize() >= 0 && (pattern.DataSize() == 0 || pattern.pData() != nullptr);
}

// Builds a test that can run on stored records without this tree: it takes the column's number,
// offset and size, the negation and a matcher of its own. Null means that the condition does not
// qualify and has to be evaluated through GetDataValue.
std::unique_ptr<TQorStoredLikeTest> TQorExprNodeBoolean::StoredLikeTest(
    const TQorCursor& cursor) const {
  const TQorExprNodeField* field = nullptr;
  const TQorExprNodeConst* constant = nullptr;
  if (!LikeOfOwnColumn(cursor, field, constant)) return nullptr;
  // What EvaluateLikeInPlace asks of every record, asked once: a pattern ending in its zero,
  // and a common type of 8-bit text both for a text (the column's type) and for a null or
  // empty column (the pattern's type).
  const TQorVariant& pattern = constant->Value;
  const TQorBaseFieldType patternType = pattern.DataType();
  if (pattern.DataSize() <= 0 || pattern.pData()[pattern.DataSize() - 1] != 0) return nullptr;
  for (const TQorBaseFieldType valueType : {field->BaseFieldType(), patternType}) {
    const TQorBaseFieldType common = GetResultBaseFieldType(valueType, patternType, false);
    if (!IsStringBaseFieldType(common) || IsWideStringBaseFieldType(common)) return nullptr;
  }
  char e = '\0';
  const bool useEscape = AnsiEscape(EscapeStr, e);
  auto matcher = std::make_unique<TQorLikeMatcher>(
      reinterpret_cast<const char*>(pattern.pData()), useEscape, e,
      FCaseInsensitive ? TQorLikeCase::CaseInsensitive : TQorLikeCase::CaseSensitive);
  return std::make_unique<TQorStoredLikeTest>(field->FieldNo(), field->FieldOffsetInBuffer(),
                                              field->FieldSize(), Operator == doNOTLIKE,
                                              std::move(matcher));
}

// Builds a binary key from what decides the outcome of this LIKE, so that two conditions with the
// same key give the same answer for a record. Something new that affects matching has to be added
// here too, or different conditions would share a key.
bool TQorExprNodeBoolean::LikeAnswerKey(const TQorCursor& cursor, std::string& key) const {
  const TQorExprNodeField* field = nullptr;
  const TQorExprNodeConst* constant = nullptr;
  if (!LikeOfOwnColumn(cursor, field, constant)) return false;
  const TQorVariant& pattern = constant->Value;
  key.clear();
  const auto put = [&key](const void* p, size_t n) { key.append(static_cast<const char*>(p), n); };
  const auto putInt = [&put](int64_t v) { put(&v, sizeof v); };
  key += "LIKE";
  putInt(int64_t(Operator));
  putInt(FCaseInsensitive ? 1 : 0);
  // The length goes before the variable part, so that the end of the escape cannot be mistaken for
  // the start of the numbers after it; the pattern below is written in the same way.
  putInt(int64_t(EscapeStr.size()));
  put(EscapeStr.data(), EscapeStr.size());
  putInt(field->FieldNo());
  putInt(field->FieldOffsetInBuffer());
  putInt(field->FieldSize());
  putInt(int64_t(field->BaseFieldType()));
  putInt(int64_t(field->FieldType()));
  putInt(int64_t(pattern.DataType()));
  putInt(pattern.DataSize());
  put(pattern.pData(), size_t(pattern.DataSize()));
  // The characters other than the wildcards match as the text comparison says.
  const TAnsiCompareEntry entry = TextEntries().AnsiCompareEntry;
  put(&entry, sizeof entry);
  return true;
}

// Handles IN and NOT IN for a subquery and for a list. A null on the left returns at once and
// leaves the null that GetDataValue prepared.
void TQorExprNodeBoolean::EvaluateIn() {
  TQorVariant& left = Children[0]->GetDataValue();
  if (left.IsNull()) return;
  bool r = false;
  auto* sub = Children.size() == 2 ? NodeAs<TQorExprNodeSubquery>(Children[1].get()) : nullptr;
  if (sub != nullptr) {
    // The left value is copied, so it stays the same while the subquery runs and evaluates
    // expressions of its own.
    TempVal.Assign(left, true);
    r = sub->IsValueIn(TempVal);
  } else {
    // The list starts at child 1 and stops at the first equal item; for 2 IN (1, 2, 3) the 3 is
    // not evaluated.
    for (size_t i = 1; i < Children.size() && !r; ++i) {
      TQorVariant& item = Children[i]->GetDataValue();
      r = left.Compare(item, true, true, false) == cmprEqual;
    }
  }
  SetLogical(Value, Operator == doNOTIN ? !r : r);
}

TQorVariant& TQorExprNodeBoolean::GetDataValue() {
  // Value starts as a null logical, so a case that leaves the switch without calling SetLogical
  // returns null. The block is kept to avoid a new allocation for each record.
  Value.ClearKeepingBlock(bftLogical);
  switch (Operator) {
    case doNOT: {
      TQorVariant& v = Children[0]->GetDataValue();
      if (!v.IsNull()) SetLogical(Value, !v.AsBoolean());
      break;
    }
    // False decides at once, and later children are not evaluated. A null is only remembered,
    // since a later false still wins: NULL AND FALSE is false, NULL AND TRUE is null.
    case doAND: {
      bool isNull = false;
      for (auto& c : Children) {
        TQorVariant& v = c->GetDataValue();
        if (v.IsNull()) {
          isNull = true;
        } else if (!v.AsBoolean()) {
          SetLogical(Value, false);
          return Value;
        }
      }
      if (!isNull) SetLogical(Value, true);
      break;
    }
    // The mirror of AND: the first true decides, NULL OR TRUE is true and NULL OR FALSE is null.
    case doOR: {
      bool isNull = false;
      for (auto& c : Children) {
        TQorVariant& v = c->GetDataValue();
        if (v.IsNull()) {
          isNull = true;
        } else if (v.AsBoolean()) {
          SetLogical(Value, true);
          return Value;
        }
      }
      if (!isNull) SetLogical(Value, false);
      break;
    }
    case doIN:
    case doNOTIN:
      EvaluateIn();
      break;
    case doEXISTS: {
      auto* sub = NodeAs<TQorExprNodeSubquery>(Children[0].get());
      SetLogical(Value, sub != nullptr && sub->Exists());
      break;
    }
    case doBETWEEN:
    case doNOTBETWEEN: {
      TQorVariant& x = Children[0]->GetDataValue();
      if (x.IsNull()) break;
      // The tested value is copied before the bounds are evaluated, because the reference belongs
      // to the child and both comparisons need the same value.
      TempVal.Assign(x, true);
      TQorVariant& low = Children[1]->GetDataValue();
      if (low.IsNull()) break;
      const TQorCompareResult a = TempVal.Compare(low, true, true, false);
      TQorVariant& high = Children[2]->GetDataValue();
      if (high.IsNull()) break;
      const TQorCompareResult b = TempVal.Compare(high, true, true, false);
      // Both ends are included. For 5 BETWEEN 1 AND 5, a is cmprGreater and b is cmprEqual, so the
      // answer is true.
      const bool r = (a == cmprEqual || a == cmprGreater) && (b == cmprEqual || b == cmprLower);
      SetLogical(Value, Operator == doNOTBETWEEN ? !r : r);
      break;
    }
    case doLIKE:
    case doNOTLIKE:
      EvaluateLike();
      break;
    case doISNULL:
      // The null test itself yields true or false and not null.
      SetLogical(Value, Children[0]->GetDataValue().IsNull());
      break;
    case doISNOTNULL:
      SetLogical(Value, !Children[0]->GetDataValue().IsNull());
      break;
    default:
      throw EQorException(30116, "Unknown operator: '%s'", {DataOperatorDisplayName(Operator)});
  }
  return Value;
}

// ---- Aggregates -----------------------------------------------------------------------------

TQorExprNodeAggregated::TQorExprNodeAggregated(TQorDataOperator op, bool distinct_,
                                               std::unique_ptr<TQorExprNode> node)
    : TQorExprNode(op), distinct(distinct_) {
  // COUNT(*) has no argument; the other operators read child 0, so they need a node here.
  if (node) AddChild(std::move(node));
}

TQorExprNodeAggregated::~TQorExprNodeAggregated() = default;

// Orders the values seen by a DISTINCT aggregate. Two values of which neither is lower count as
// the same one. The comparison respects case, so 'a' and 'A' are two values here, while MIN and
// MAX below ignore case.
bool TQorExprNodeAggregated::TLess::operator()(const std::unique_ptr<TQorVariant>& a,
                                               const std::unique_ptr<TQorVariant>& b) const {
  return a->Compare(*b, false, false, false) == cmprLower;
}

std::string TQorExprNodeAggregated::Print() const {
  std::string name = DataOperatorName(Operator);
  if (distinct) name += " DISTINCT";
  return PrintChildren(name.c_str());
}

// Has to run before each group: the count, the totals and the values seen would otherwise carry
// over from the group before.
void TQorExprNodeAggregated::Init() {
  count = 0;
  Value.Clear(bftUnknown);
  AvgSum.Clear(bftUnknown);
  FSeen.clear();
}

// Records the value and tells whether it was there already, in one insertion. The set keeps a
// copy, because v is the child's Value and changes with the next record.
bool TQorExprNodeAggregated::SeenBefore(const TQorVariant& v) {
  auto copy = std::make_unique<TQorVariant>();
  copy->Assign(v, true);
  return !FSeen.insert(std::move(copy)).second;
}

// Integers are summed in 64 bits and an overflow raises; other numbers in their common type.
void TQorExprNodeAggregated::AddToSum(TQorVariant& sum, const TQorVariant& v, const char* name) {
  if (sum.IsNull()) {
    sum.Assign(v, true);
    // The first number sets the type of the total. Integers are widened at once, so 2,000,000,000
    // added twice gives 4,000,000,000, which 32 bits could not hold.
    if (IsIntegerBaseFieldType(v.DataType())) sum.Cast(bftSignedInt64);
    return;
  }
  if (sum.DataType() == bftSignedInt64 &&
      (IsIntegerBaseFieldType(v.DataType()) || v.DataType() == bftSignedInt64)) {
    int64_t r = 0;
    // The builtin reports an overflow instead of wrapping, so a wrong total is never stored.
    if (__builtin_add_overflow(sum.AsInt64(), v.AsInt64(), &r))
      throw EQorException(err::ExprIntegerOverflow, msg::ExprIntegerOverflow, {name});
    sum.SetAsInt64(r);
    return;
  }
  // A money total past the range of money is an overflow as a 64-bit integer one is.
  try {
    sum.Add(v);
  } catch (const rtl::EConvertError&) {
    throw EQorException(err::ExprIntegerOverflow, msg::ExprIntegerOverflow, {name});
  }
}

// Adds the current record to the group. COUNT(*) returns before any argument is read; for the
// others DISTINCT drops repeated values first, and nulls go on to the operator, which skips them.
void TQorExprNodeAggregated::Accumulate() {
  if (Operator == doCOUNTALL) {
    ++count;
    return;
  }
  TQorVariant& v = Children[0]->GetDataValue();
  if (distinct && !v.IsNull() && SeenBefore(v)) return;
  switch (Operator) {
    case doSUM:
      // Nulls are left out of the total, and a group without any number keeps the null from Init.
      if (v.IsNull()) return;
      if (!v.IsNumericDataType()) throw EQorException(30132, msg::NotNumericArgument, {"SUM"});
      AddToSum(Value, v, "SUM");
      return;
    case doAVG:
      if (v.IsNull()) return;
      if (!v.IsNumericDataType()) throw EQorException(30133, msg::NotNumericArgument, {"AVG"});
      if (AvgSum.IsNull()) {
        AvgSum.Assign(v, true);
        AvgSum.Cast(bftDouble);
      } else {
        // Money is summed as money, exactly; a total past its range, which an average of amounts
        // never is, goes on as an extended real (money added to it as a real too: added as
        // money, it would be money again).
        const auto addAsReal = [&] {
          TQorVariant term;
          term.Assign(v, true);
          term.Cast(bftExtended);
          AvgSum.Add(term);
        };
        if (AvgSum.DataType() == bftExtended && v.DataType() == bftCurrency) {
          addAsReal();
        } else {
          try {
            AvgSum.Add(v);
          } catch (const rtl::EConvertError&) {
            // Only a money total has a wider type to move to; another conversion error is passed
            // on.
            if (AvgSum.DataType() != bftCurrency) throw;
            AvgSum.Cast(bftExtended);
            addAsReal();
          }
        }
      }
      // Counted after the addition and only for non-null values: for 1, NULL and 3 the total is 4
      // and the count 2, so the average is 2.
      ++count;
      return;
    case doMIN:
      // The first value is taken as it is; while that is null, the next one replaces it. On a tie
      // the earlier value stays.
      if (Value.IsNull())
        Value.Assign(v, true);
      else if (!v.IsNull() && v.Compare(Value, true, true, false) == cmprLower)
        Value.Assign(v, true);
      return;
    case doMAX:
      if (Value.IsNull() || (!v.IsNull() && v.Compare(Value, true, true, false) == cmprGreater))
        Value.Assign(v, true);
      return;
    case doCOUNT:
      if (!v.IsNull()) ++count;
      return;
    default:
      throw EQorException(30134, "Unknown operator: '%s'", {DataOperatorDisplayName(Operator)});
  }
}

TQorVariant& TQorExprNodeAggregated::GetDataValue() {
  switch (Operator) {
    case doCOUNT:
    case doCOUNTALL:
      // The result is a signed 32-bit integer, so a count above 2,147,483,647 raises an error
      // rather than turning negative.
      if (count > INT32_MAX)
        throw EQorException(err::ExprIntegerOverflow, msg::ExprIntegerOverflow,
                            {DataOperatorDisplayName(Operator)});
      Value.Clear(bftSignedInt32);
      Value.SetAsInteger(static_cast<int32_t>(count));
      return Value;
    case doAVG:
      Value.Clear(bftDouble);
      // A group without values gives a null average and avoids a division by zero. The quotient is
      // formed anew from the kept total, so reading it twice does no harm.
      if (!AvgSum.IsNull() && count > 0) {
        Value.SetAsDouble(AvgSum.AsDouble() / static_cast<double>(count));
      }
      return Value;
    default:
      // The totals and extremes stand ready in Value since the last Accumulate.
      return Value;
  }
}

TQorAdvancedFieldType TQorExprNodeAggregated::GetDataType() {
  switch (Operator) {
    case doSUM: {
      const TQorAdvancedFieldType t = Children[0]->GetDataType();
      // These types keep their own type in a sum; the rest are announced as 64-bit integers, which
      // is how AddToSum adds integers.
      if (t == aftSingle || t == aftDouble || t == aftExtended || t == aftCurrency) return t;
      return aftLargeint;
    }
    case doAVG:
      return aftDouble;
    case doMIN:
    case doMAX:
      return Children[0]->GetDataType();
    default:
      return aftInteger;
  }
}

int32_t TQorExprNodeAggregated::GetDataSize() {
  // The smallest or largest text can be as long as its argument; the base version would answer 0
  // for these operators.
  if (Operator == doMIN || Operator == doMAX) return Children[0]->GetDataSize();
  return TQorExprNode::GetDataSize();
}

// ---- CASE and COALESCE ----------------------------------------------------------------------

std::unique_ptr<TQorExprNodeCase> TQorExprNodeCase::CreateSimpleCase(
    std::unique_ptr<TQorExprNode> inputExpression) {
  std::unique_ptr<TQorExprNodeCase> n(new TQorExprNodeCase());
  // The raw pointer marks which child is the input; Children owns it. Its presence is what makes
  // GetDataValue compare values instead of testing conditions.
  n->FInputExpression = n->AddChild(std::move(inputExpression));
  return n;
}

std::unique_ptr<TQorExprNodeCase> TQorExprNodeCase::CreateSearchedCase() {
  return std::unique_ptr<TQorExprNodeCase>(new TQorExprNodeCase());
}

std::unique_ptr<TQorExprNodeCase> TQorExprNodeCase::CreateCoalesce(
    std::vector<std::unique_ptr<TQorExprNode>> nodes) {
  std::unique_ptr<TQorExprNodeCase> n(new TQorExprNodeCase());
  n->FIsCoalesceExpression = true;
  for (auto& c : nodes) n->AddChild(std::move(c));
  return n;
}

// Conditions and results are paired by position, so each WHEN needs a call of AddResultExpression
// as well: GetDataValue takes the result with the same index.
void TQorExprNodeCase::AddWhenExpression(std::unique_ptr<TQorExprNode> node) {
  FWhenExpressions.push_back(AddChild(std::move(node)));
}

void TQorExprNodeCase::AddResultExpression(std::unique_ptr<TQorExprNode> node) {
  FResultExpressions.push_back(AddChild(std::move(node)));
}

void TQorExprNodeCase::SetElseResultExpression(std::unique_ptr<TQorExprNode> node) {
  FElseResultExpression = AddChild(std::move(node));
}

std::string TQorExprNodeCase::Print() const {
  if (FIsCoalesceExpression) return PrintChildren("COALESCE");
  std::string s = "CASE(";
  if (FInputExpression != nullptr) s += FInputExpression->Print() + ", ";
  for (size_t i = 0; i < FWhenExpressions.size(); ++i) {
    s += "WHEN " + FWhenExpressions[i]->Print();
    if (i < FResultExpressions.size()) s += " THEN " + FResultExpressions[i]->Print();
    s += ", ";
  }
  if (FElseResultExpression != nullptr) s += "ELSE " + FElseResultExpression->Print() + ", ";
  // Each part ends in ", ", so the last two characters are cut before the bracket is closed.
  s.resize(s.size() - 2);
  return s + ")";
}

// Picks one branch and evaluates only that one, so an expression in a branch not chosen cannot
// raise an error.
TQorVariant& TQorExprNodeCase::GetDataValue() {
  Value.Clear(bftUnknown);
  if (FIsCoalesceExpression) {
    for (auto& c : Children) {
      TQorVariant& v = c->GetDataValue();
      Value.Assign(v, false);
      // Stops at the first argument that is not null; when there is none, the result is the last
      // null assigned.
      if (!v.IsNull()) break;
    }
    return Value;
  }
  TQorExprNode* chosen = nullptr;
  if (FInputExpression != nullptr) {
    TQorVariant input;
    // The input is evaluated once and copied, so it does not change while the WHEN values are
    // evaluated.
    input.Assign(FInputExpression->GetDataValue(), true);
    for (size_t i = 0; i < FWhenExpressions.size() && chosen == nullptr; ++i) {
      TQorVariant& w = FWhenExpressions[i]->GetDataValue();
      // The comparison ignores case, so CASE 'a' WHEN 'A' takes this branch.
      if (input.Compare(w, false, true, false) == cmprEqual) chosen = FResultExpressions[i];
    }
  } else {
    // A condition that is null is not true.
    for (size_t i = 0; i < FWhenExpressions.size() && chosen == nullptr; ++i) {
      TQorVariant& w = FWhenExpressions[i]->GetDataValue();
      if (!w.IsNull() && w.AsBoolean()) chosen = FResultExpressions[i];
    }
  }
  // Without an ELSE nothing is chosen and the result stays null.
  if (chosen == nullptr) chosen = FElseResultExpression;
  if (chosen != nullptr) Value.Assign(chosen->GetDataValue(), false);
  return Value;
}

// The type is the common one of the possible results; the input and the WHEN expressions have no
// part in it.
TQorAdvancedFieldType TQorExprNodeCase::GetDataType() {
  std::vector<TQorExprNode*> branches;
  if (FIsCoalesceExpression) {
    for (auto& c : Children) branches.push_back(c.get());
  } else {
    branches = FResultExpressions;
    if (FElseResultExpression != nullptr) branches.push_back(FElseResultExpression);
  }
  if (branches.empty()) throw EQorException(30283, "Cannot determine expression type");
  TQorAdvancedFieldType t = branches[0]->GetDataType();
  for (size_t i = 1; i < branches.size(); ++i)
    t = GetResultAdvancedFieldType(t, branches[i]->GetDataType(), false);
  if (t == aftUnknown) throw EQorException(30283, "Cannot determine expression type");
  return t;
}

// Puts a cast to t around a branch whose type differs. The cast takes the branch's place in
// Children and becomes its owner, and slot is moved to the cast, so that evaluation through the
// raw pointers goes through it as well. A branch that is a cast already is left alone, which also
// keeps repeated calls from piling up casts.
void TQorExprNodeCase::Unify(TQorExprNode*& slot, TQorAdvancedFieldType t) {
  if (slot->GetDataType() == t || dynamic_cast<TQorExprNodeCast*>(slot) != nullptr) return;
  for (auto& c : Children) {
    // The owner of the branch is found by address, since slot alone does not tell its position
    // among the children.
    if (c.get() != slot) continue;
    auto wrapper = std::make_unique<TQorExprNodeCast>(std::move(c), t, nullptr);
    wrapper->FWholeText = true;
    slot = wrapper.get();
    c = std::move(wrapper);
    return;
  }
}

// Besides returning the largest branch size, this changes the tree: branches of another type get
// their cast here. The common type is worked out first, before a branch is wrapped. Evaluation
// gives values of one type only after this has run.
int32_t TQorExprNodeCase::GetDataSize() {
  const TQorAdvancedFieldType t = GetDataType();
  int32_t size = 0;
  if (FIsCoalesceExpression) {
    for (auto& c : Children) {
      // A local pointer is enough for COALESCE, which evaluates through Children, and there Unify
      // has already replaced the entry. The number of children stays the same, so the loop remains
      // valid.
      TQorExprNode* slot = c.get();
      Unify(slot, t);
    }
    for (auto& c : Children) size = std::max(size, c->GetDataSize());
    return size;
  }
  for (auto& r : FResultExpressions) {
    // Passing the vector's element by reference lets Unify redirect it to the new cast before its
    // size is asked.
    Unify(r, t);
    size = std::max(size, r->GetDataSize());
  }
  if (FElseResultExpression != nullptr) {
    Unify(FElseResultExpression, t);
    size = std::max(size, FElseResultExpression->GetDataSize());
  }
  return size;
}

}  // namespace qor
