/*
 * Builds and runs a tree of relational operators: leaves read source tables, and the operators
 * above them join, group, unite, limit or copy rows. Each operator describes its columns as links,
 * which point at a dataset, at a column of a child operator or at an expression, and a value is
 * read by following them downwards. Executing an operator runs its children first, streams their
 * rows through filter, DISTINCT and row limits into a result table, then points the links at that
 * table and frees the children. Columns start hidden in the source tables and are unhidden on the
 * way down when something names them, so that unread columns are not copied. Names, order, filter
 * and limits must therefore be set before execution. Temporary result tables are deleted with
 * their operator or handed to a keeper for the next run.
 */
#include "engine/sql/RelationalAlgebra.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <tuple>
#include <unordered_set>

#include "engine/core/QorErrors.h"
#include "engine/dataset/Database.h"
#include "engine/dataset/EngineErrors.h"
#include "engine/dataset/LocalCursor.h"
#include "engine/dataset/MemoText.h"
#include "engine/sql/SqlDataChanges.h"
#include "engine/storage/DiskTables.h"
#include "platform/rtl/Text.h"

namespace qor {

namespace {

bool SameText(const std::string& a, const std::string& b) {
  return rtl::AnsiSameText(a, b);
}

// Cuts a list at semicolons, trims and upper-cases each name, and drops the empty ones, so "id;
// Name;;" gives ID and NAME. The loop runs one step past the last character so that a final name
// without a semicolon is taken too. The upper case matters: SetIndex and the DISTINCT code compare
// these names with plain equality.
std::vector<std::string> SplitNames(const std::string& list) {
  std::vector<std::string> out;
  std::string item;
  for (size_t i = 0; i <= list.size(); ++i) {
    if (i == list.size() || list[i] == ';') {
      std::string t = rtl::AnsiUpperCase(rtl::Trim(item));
      if (!t.empty()) out.push_back(std::move(t));
      item.clear();
    } else {
      item += list[i];
    }
  }
  return out;
}

// The counterpart of SplitNames: ID and NAME give "ID;NAME". A name must not hold a semicolon
// itself, since SplitNames would cut it there.
std::string JoinNames(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) {
    if (!out.empty()) out += ';';
    out += n;
  }
  return out;
}

bool Contains(const std::vector<int32_t>& v, int32_t x) {
  return std::find(v.begin(), v.end(), x) != v.end();
}

// A result table never generates values of its own.
TQorAdvancedFieldType PlainType(TQorAdvancedFieldType t) {
  // TQorAOUnion derives its stored types through this same mapping, so that its comparison keys
  // are built in the type the result column has. A type added here changes both sides together.
  switch (t) {
    case aftAutoInc:
    case aftAutoIncInteger:
      return aftInteger;
    case aftAutoIncShortint:
      return aftShortint;
    case aftAutoIncSmallint:
      return aftSmallint;
    case aftAutoIncLargeint:
      return aftLargeint;
    case aftAutoIncByte:
      return aftByte;
    case aftAutoIncWord:
      return aftWord;
    case aftAutoIncCardinal:
      return aftCardinal;
    default:
      return t;
  }
}

bool IsTextType(TQorAdvancedFieldType t) {
  return t == aftChar || t == aftString || t == aftWideChar || t == aftWideString;
}

// Columns no index may hold, so that no sorted comparison of them exists. A fixed byte string
// and a GUID have an order, which their indexes keep.
bool IsUnorderable(TQorAdvancedFieldType t) {
  return t == aftVarBytes || t == aftBlob || t == aftGraphic || t == aftMemo ||
         t == aftFormattedMemo || t == aftWideMemo;
}

bool IsFloat(TQorBaseFieldType t) {
  return t == bftSingle || t == bftDouble || t == bftExtended || t == bftCurrency;
}

template <typename T>
void AppendRaw(std::string& out, const T& v) {
  out.append(reinterpret_cast<const char*>(&v), sizeof v);
}

// A byte string equal for two values exactly when the set operations and DISTINCT take them as
// equal: nulls equal each other, numbers compare by value whatever their type, texts compare
// case-sensitively.
void AppendKey(std::string& out, const TQorVariant& v) {
  // Each value begins with a tag letter, because the keys of several columns are joined into one
  // string. The tag keeps a null apart from an empty text and a number apart from a text with the
  // same bytes.
  if (v.IsNull()) {
    out += 'N';
    return;
  }
  const TQorBaseFieldType t = v.DataType();
  if (t == bftLogical) {
    out += v.AsBoolean() ? "L1" : "L0";
    return;
  }
  // Date and time values count as numeric for the variant but are left to the last branch, where
  // the type is part of the key. As plain numbers, a date would equal an integer of the same
  // value.
  if (v.IsNumericDataType() && !v.IsDateTimeDataType()) {
    if (IsFloat(t)) {
      double d = v.AsDouble();
      if (d == 0) d = 0;  // -0 and 0
      if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 9.0e18) {
        out += 'I';
        AppendRaw(out, static_cast<int64_t>(d));
      } else {
        out += 'D';
        AppendRaw(out, d);
      }
    } else {
      out += 'I';
      AppendRaw(out, v.AsInt64());
    }
    return;
  }
  if (v.IsStringDataType()) {
    // The reduction works on a copy so that the caller's value keeps its type. A wide text that
    // can be reduced gets the same S key as the equal narrow text, and one that cannot stays under
    // W.
    TQorVariant copy;
    copy.Assign(v, true);
    copy.TryToReduceWideStringToAnsiString();
    if (copy.IsWideStringDataType()) {
      const std::u16string w = copy.AsWideString();
      out += 'W';
      AppendRaw(out, static_cast<uint32_t>(w.size()));
      out.append(reinterpret_cast<const char*>(w.data()), w.size() * 2);
    } else {
      const std::string s = copy.AsAnsiString();
      out += 'S';
      // The length goes before the characters so that neighbouring columns cannot run into each
      // other: "ab","c" is written as 2 ab, 1 c and "a","bc" as 1 a, 2 bc, which differ although
      // the joined characters are alike.
      AppendRaw(out, static_cast<uint32_t>(s.size()));
      out += s;
    }
    return;
  }
  // A byte string equals the same bytes with zeros after them (a wider column's value).
  size_t size = static_cast<size_t>(v.DataSize());
  if (t == bftBytes)
    while (size > 0 && v.pData()[size - 1] == 0) --size;
  out += 'X';
  // The type is part of the key here, so two values with the same bytes but different types, such
  // as a date and a time, do not count as equal.
  out += static_cast<char>(t);
  AppendRaw(out, static_cast<uint32_t>(size));
  out.append(reinterpret_cast<const char*>(v.pData()), size);
}

// What a kept result table must match to serve another run: the session and every column's
// name, type, size and BLOB settings.
std::string ResultShape(TQorTable& t, bool disableTempFiles) {
  std::string shape = t.SessionName();
  shape += disableTempFiles ? "\1" : "\0";
  for (int32_t i = 0; i < t.AdvFieldDefs().Count(); ++i) {
    const TQorAdvFieldDef& def = t.AdvFieldDefs().Defs(i);
    shape += '\0';
    // The name is written with its length and the rest in fixed widths, so two different column
    // lists cannot run together into the same bytes. Whatever CreateResultTable sets on a column
    // must also appear here, or a kept table would serve a run that needs another layout.
    AppendRaw(shape, static_cast<uint32_t>(def.Name.size()));
    shape += def.Name;
    AppendRaw(shape, static_cast<int32_t>(def.DataType));
    AppendRaw(shape, def.Size);
    AppendRaw(shape, static_cast<int32_t>(def.BLOBCompressionAlgorithm));
    AppendRaw(shape, def.BLOBCompressionMode);
    AppendRaw(shape, def.BLOBBlockSize);
  }
  return shape;
}

// The dataset must be open, as its cursor is read without a check. A field number out of range
// answers false rather than failing.
bool IsBlobField(TQorDataSet& ds, int32_t fieldNo) {
  const TQorFieldDefs& defs = ds.Handle()->FieldDefs;
  return fieldNo >= 0 && fieldNo < defs.Count() &&
         IsBLOBAdvancedFieldType(defs.GetDef(fieldNo).AdvancedFieldType);
}

// Appends rows to a result table through its cursor: the table was made a moment ago for this
// operator and nobody reads its dataset while it fills, so the dataset's per-row insert (its
// window of buffers, state changes and the re-read after each post) is skipped. The cursor's post
// is the same one the dataset calls. Tables with BLOB columns go through the dataset, whose
// streams write those values.
class TResultAppender {
 public:
  // The buffer belongs to the appender and goes back to the cursor that allocated it, so the
  // cursor must outlive the appender. Copying is forbidden because two owners would free the
  // buffer twice.
  explicit TResultAppender(TQorCursor& cursor)
      : cursor_(cursor), buffer_(cursor.AllocateRecordBuffer()) {}
  ~TResultAppender() { cursor_.FreeRecordBuffer(buffer_); }
  TResultAppender(const TResultAppender&) = delete;
  TResultAppender& operator=(const TResultAppender&) = delete;

  // A closed dataset or a single BLOB column rules the direct way out. FillResultTable then
  // appends through the dataset, and EmptyWhileOpen refuses to keep the table open.
  static bool Applies(TQorDataSet& ds) {
    if (ds.Handle() == nullptr) return false;
    for (int32_t i = 0; i < ds.Handle()->FieldDefs.Count(); ++i)
      if (IsBlobField(ds, i)) return false;
    return true;
  }
  // Must be called before the Set calls of each row, because one buffer serves the whole run and
  // otherwise still holds the row before.
  void Start() { cursor_.InternalInitRecord(buffer_, true); }
  // The value may change type (it is cast to the field's).
  void Set(TQorVariant& value, int32_t fieldNo) {
    cursor_.SetFieldValue(value, fieldNo, true, buffer_);
  }
  void Post() {
    // The cursor's own record buffer is put back by a destructor, so that it returns also when the
    // post throws or the error below is raised. Without it the cursor would go on pointing at the
    // appender's buffer after that was freed.
    struct TPutBack {
      TQorCursor& c;
      uint8_t* was;
      ~TPutBack() { c.CurrentRecordBuffer = was; }
    } putBack{cursor_, cursor_.CurrentRecordBuffer};
    cursor_.CurrentRecordBuffer = buffer_;
    cursor_.InternalPost(true);
    if (cursor_.ErrorCode == 0) return;
    // Code and message are copied before they are cleared, and cleared before the raise. An error
    // left on the cursor would make the next successful post look failed, since success is judged
    // by the code being zero.
    const int32_t code = cursor_.ErrorCode;
    const std::string message = cursor_.ErrorMessage;
    cursor_.ErrorCode = 0;
    cursor_.ErrorMessage.clear();
    RaiseEngineError(code, message);
  }

 private:
  TQorCursor& cursor_;
  uint8_t* buffer_;
};

// Empties a result table that stays open for the next run, so that the run writes into it
// without opening it again: only where its cursor came back as the table itself laid it out
// (no BLOB column, no calculated fields or projection of a dataset that read through it) and
// no other cursor has the table open. The filter and range another dataset put on the cursor go.
// False, the table left as it was or emptied only in part, otherwise.
bool EmptyWhileOpen(TQorTable& t) {
  // A cursor of another kind gives a null pointer here and the answer false. GiveResultTableBack
  // then falls back to closing the table and emptying it by EmptyTable.
  auto* cursor = dynamic_cast<TQorLocalCursor*>(t.Handle());
  if (cursor == nullptr || !t.Active() || t.State() != db::TDataSetState::dsBrowse) return false;
  if (!TResultAppender::Applies(t)) return false;
  // Buffer space beyond the start of the calculated fields, or a visible column count other than
  // the table's, shows that a dataset reshaped the cursor. Such a cursor would not take the next
  // run's rows by plain column number, which TResultAppender relies on.
  if (cursor->RecordBufferSize != cursor->CalculatedFieldsOffset ||
      cursor->VisibleFieldDefs.Count() != cursor->FieldDefs.Count())
    return false;
  cursor->Dataset = &t;
  cursor->DeactivateFilters();
  cursor->ResetRange();
  if (!cursor->EmptyOwnTable()) return false;
  t.First();
  return true;
}

// The value of a field of the dataset's current record (null on an empty dataset). BLOBs are
// read through the dataset's own fields, numbered as the cursor shows them: a result that shows
// its select list numbers them otherwise than the table does.
void ReadDataset(TQorDataSet& ds, int32_t fieldNo, TQorVariant& value) {
  // Standing at both ends at once means that the dataset has no rows. An aggregate query without
  // GROUP BY still puts out one row over an empty input, and its plain columns read as null here.
  if (ds.Bof() && ds.Eof()) {
    value.Clear(bftUnknown);
    return;
  }
  if (!IsBlobField(ds, fieldNo)) {
    ds.GetFieldValue(value, fieldNo, true);
    return;
  }
  const TQorFieldDefs& shown = ds.Handle()->VisibleFieldDefs;
  int32_t shownNo = fieldNo;
  // The field number counts the table's columns, while the BLOB is read by its place among the
  // shown ones. With table columns ID, NOTE, NAME shown as NOTE, ID, the number 1 means NOTE;
  // shown column 1 refers to 0, so the search runs and finds NOTE at place 0. When both places
  // agree the search is skipped, and when no shown column refers to the field the number stays as
  // it is.
  if (fieldNo >= shown.Count() || shown.GetDef(fieldNo).FieldNoReference != fieldNo) {
    for (int32_t i = 0; i < shown.Count(); ++i)
      if (shown.GetDef(i).FieldNoReference == fieldNo) {
        shownNo = i;
        break;
      }
  }
  ds.GetFieldValue(value, shownNo, false);
}

// The column interface the expression layer reads operators through.
class TAOColumns : public TQorAOColumns {
  static bool StopsConditions(const TQorAO& ao) { return ao.ColumnsSealed() || ao.IsUnionAO(); }

 public:
  int32_t FindField(TQorAO& ao, const std::string& tableName, const std::string& fieldName,
                    bool onlyVisible, bool unhide, std::string& nameInAO) override {
    std::vector<int32_t> numbers;
    // A column an expression reads must reach this operator: the inputs show it. A grouping
    // operator keeps its own columns hidden (its output is the groups).
    ao.FieldExists(fieldName, tableName, unhide, &numbers, ao.IsGroupByAO(), onlyVisible);
    // A name that matches several columns resolves to the first of them; -1 tells the expression
    // layer that this operator does not have the name.
    if (numbers.empty()) return -1;
    nameInAO = ao.FieldLink(numbers[0]).FieldName;
    return numbers[0];
  }
  void GetFieldInfo(TQorAO& ao, int32_t fieldNo, TQorAdvancedFieldType& type,
                    TQorBaseFieldType& baseType, int32_t& size, int32_t& precision) override {
    type = ao.GetFieldType(fieldNo);
    baseType = AdvancedFieldTypeToBaseFieldType(type);
    size = ao.GetFieldSize(fieldNo);
    precision = ao.GetFieldPrecision(fieldNo);
  }
  // Hidden columns may be read here, because a condition or a computed column can use a column
  // that the result does not show.
  void GetFieldValue(TQorAO& ao, int32_t fieldNo, TQorVariant& value) override {
    ao.GetFieldValue(value, fieldNo, true, true);
  }
  // Conditions stop at a sealed operator: below it the names mean other columns. They stop at a
  // set operation too: its inputs ran when it was made, and a condition on its columns holds for
  // the rows of both, which the right one names otherwise.
  TQorAO* LeftChild(TQorAO& ao) override { return StopsConditions(ao) ? nullptr : ao.LeftAO(); }
  TQorAO* RightChild(TQorAO& ao) override { return StopsConditions(ao) ? nullptr : ao.RightAO(); }
  bool IsOuterJoin(TQorAO& ao) override { return ao.IsOuterJoin(); }
  bool IsGroupBy(TQorAO& ao) override { return ao.IsGroupByAO(); }
  int32_t FieldExists(TQorAO& ao, const std::string& fieldName, const std::string& tableName,
                      bool unhide, bool unhideChildrenOnly, bool scanOnlyVisibleFields) override {
    return ao.FieldExists(fieldName, tableName, unhide, nullptr, unhideChildrenOnly,
                          scanOnlyVisibleFields);
  }
  void SetFilter(TQorAO& ao, std::unique_ptr<TQorSQLExpression> filter) override {
    ao.SetFilter(std::move(filter));
  }
};

// The object is made on first use, which also covers the call during static initialisation below,
// where a global object of another source file might not exist yet.
TAOColumns& Columns() {
  static TAOColumns columns;
  return columns;
}

// Runs the registration while the program's static objects are initialised. The TQorAO constructor
// mentions the variable, which keeps it in use.
const bool registered = (RegisterQueryOperators(), true);

TQorNameSource& NameSource() {
  static TQorNameSource source;
  return source;
}

}  // namespace

// Swaps the generator of temporary table names and returns the previous one, so that a caller can
// put it back. An empty source makes CreateResultTable fall back to NewName. The setting is shared
// by the operators of the whole process.
TQorNameSource SetResultTableNameSource(TQorNameSource source) {
  TQorNameSource old = std::move(NameSource());
  NameSource() = std::move(source);
  return old;
}

void RegisterQueryOperators() {
  SetAOColumns(&Columns());
}

// ---- TQorResultTableKeeper --------------------------------------------------------------------

TQorResultTableKeeper::~TQorResultTableKeeper() {
  Clear();
}

// The table is moved out first, so the keeper is already empty while the deletion runs. Errors are
// swallowed because the destructor calls this, and a destructor must not throw.
void TQorResultTableKeeper::Clear() {
  std::unique_ptr<TQorTable> table = std::move(FTable);
  FShape.clear();
  if (!table) return;
  try {
    table->DeleteTable();
  } catch (...) {
  }
}

// Ownership passes to the caller, and the shape is cleared with it. On a different shape the kept
// table stays here until Keep replaces it or Clear deletes it.
std::unique_ptr<TQorTable> TQorResultTableKeeper::Take(const std::string& shape) {
  if (!FTable || FShape != shape) return nullptr;
  FShape.clear();
  return std::move(FTable);
}

// The keeper holds one table at a time: the one kept before is deleted first. The shape must be
// the string built when the table was created, since Take compares it byte for byte.
void TQorResultTableKeeper::Keep(std::unique_ptr<TQorTable> table, const std::string& shape) {
  Clear();
  FTable = std::move(table);
  FShape = shape;
}

// ---- TQorAO -----------------------------------------------------------------------------------

TQorAO::TQorAO(std::unique_ptr<TQorAO> left, std::unique_ptr<TQorAO> right)
    : TQorAO(std::move(left), std::move(right), std::make_unique<TQorTable>()) {}

TQorAO::TQorAO(std::unique_ptr<TQorAO> left, std::unique_ptr<TQorAO> right,
               std::unique_ptr<TQorTable> resultDataset)
    : FLeftAO(std::move(left)), FRightAO(std::move(right)) {
  (void)registered;
  FResultDataset = std::move(resultDataset);
  // The session comes from the children, and where both have one the right child's name is set
  // last and stays. One child that forbids temporary files is enough to forbid them here, and so
  // the setting climbs from a source table to the root.
  for (TQorAO* child : {FLeftAO.get(), FRightAO.get()}) {
    if (child == nullptr) continue;
    if (child->ResultDataset() != nullptr)
      FResultDataset->SetSessionName(child->ResultDataset()->SessionName());
    if (child->DisableTempFiles()) FDisableTempFiles = true;
  }
}

// The order is fixed: unlock while the handle still exists, then let the table go, then the
// expressions, then the children those expressions may read. A temporary result goes to the keeper
// or is deleted, while a source table or a named result is only closed. Each step that can fail
// swallows its error, because a destructor must not throw.
TQorAO::~TQorAO() {
  if (FSourceLocked && FResultDataset && FResultDataset->Handle() != nullptr) {
    try {
      FResultDataset->Handle()->UnlockTable(ltS, true);
    } catch (...) {
    }
  }
  if (FResultDataset && !(FResultTableCreated && GiveResultTableBack())) {
    try {
      FResultDataset->Close();
    } catch (...) {
    }
    if (FResultTableCreated) {
      try {
        FResultDataset->DeleteTable();
      } catch (...) {
      }
    }
  }
  // The filter may be the closed source's SQL filter: it goes after the table closed.
  for (auto& link : FFieldLinks) link.Expr.reset();
  FFilter.reset();
  FRightAO.reset();
  FLeftAO.reset();
}

std::string TQorAO::NewName(const char* prefix) {
  return NewUniqueObjectName(prefix);
}

// The answer of the base class for an operator that still streams is 0, meaning that the number is
// not known before the rows have been read. Subclasses override it where the inputs tell more.
int64_t TQorAO::StreamRecordCount() {
  return FIsMaterialized ? FResultDataset->Handle()->GetRecordCount() : 0;
}

// First, Next and Eof hide whether rows come from the finished table or are still being computed.
// FinishResultTable flips the flag, and from then on the same calls walk the table, so a parent
// needs no case of its own.
void TQorAO::First() {
  if (FIsMaterialized)
    FResultDataset->First();
  else
    StreamFirst();
}

void TQorAO::Next() {
  if (FIsMaterialized)
    FResultDataset->Next();
  else
    StreamNext();
}

bool TQorAO::Eof() {
  return FIsMaterialized ? FResultDataset->Eof() : StreamEof();
}

int64_t TQorAO::RecordCount() {
  if (!FIsMaterialized) return StreamRecordCount();
  TQorCursor* cursor = FResultDataset->Handle();
  return cursor != nullptr ? cursor->GetRecordCount() : 0;
}

// True while an outer join puts out a row that has no partner on that side. The test compares
// pointers with the present left and right child, so it also holds after the join has exchanged
// its inputs.
bool TQorAO::ChildIsNull(const TQorAO* child) const {
  return (child == FLeftAO.get() && LeftAONull) || (child == FRightAO.get() && RightAONull);
}

// Reads one column of the current row through its link: an expression is evaluated, a dataset
// column is read directly, and a child column is asked for recursively. The value is cleared
// first, so the early return for a missing join partner leaves a null.
void TQorAO::GetFieldValue(TQorVariant& value, int32_t fieldNo, bool bCopy, bool accessToHidden) {
  value.ClearKeepingBlock(bftUnknown);
  if (fieldNo < 0 || fieldNo >= FieldCount())
    throw EQorException(10307, "Invalid field number - FieldNo = %d, FieldCount = %d",
                        {fieldNo, FieldCount()});
  TQorFieldLink& link = FFieldLinks[static_cast<size_t>(fieldNo)];
  // FinishResultTable leaves a hidden column with neither dataset, operator nor expression.
  // Reading such a column after materialisation ends here, even when the caller may access hidden
  // columns.
  if (!link.IsExpression && link.Dataset == nullptr && link.AO == nullptr)
    throw EQorException(10309, "Invalid field link: table name = %s, FieldNo = %d",
                        {FTableName, fieldNo});
  if (link.IsHidden && !accessToHidden)
    throw EQorException(
        10310,
        "Cannot access hidden field: table name = %s, field name = %s, display name = %s, "
        "FieldNo = %d",
        {FTableName, link.FieldName, link.DisplayName, fieldNo});
  if (link.IsExpression) {
    value.Assign(link.Expr->GetValue(true), bCopy);
    return;
  }
  if (link.Dataset == nullptr) {
    TQorAO* child = link.AO;
    int32_t childNo = link.FieldNo;
    // A union that has moved on to its right input changes child and column here; the links
    // themselves keep pointing at the left input. The column is then read below with access to
    // hidden columns, as the hidden flag counts only at the operator that was asked.
    RedirectLink(fieldNo, child, childNo);
    if (ChildIsNull(child)) return;
    child->GetFieldValue(value, childNo, bCopy, true);
    return;
  }
  ReadDataset(*link.Dataset, link.FieldNo, value);
}

TQorAdvancedFieldType TQorAO::GetFieldType(int32_t fieldNo) const {
  if (fieldNo < 0 || fieldNo >= FieldCount())
    throw EQorException(10376, "Invalid field number - FieldNo = %d, FieldCount = %d",
                        {fieldNo, FieldCount()});
  return FFieldLinks[static_cast<size_t>(fieldNo)].FieldType;
}

int32_t TQorAO::GetFieldSize(int32_t fieldNo) const {
  if (fieldNo < 0 || fieldNo >= FieldCount())
    throw EQorException(10377, "Invalid field number - FieldNo = %d, FieldCount = %d",
                        {fieldNo, FieldCount()});
  return FFieldLinks[static_cast<size_t>(fieldNo)].FieldSize;
}

int32_t TQorAO::GetFieldPrecision(int32_t fieldNo) const {
  if (fieldNo < 0 || fieldNo >= FieldCount())
    throw EQorException(10378, "Invalid field number - FieldNo = %d, FieldCount = %d",
                        {fieldNo, FieldCount()});
  return FFieldLinks[static_cast<size_t>(fieldNo)].FieldPrecision;
}

// Before execution an unsealed link answers with the name of the column it came from, not with its
// own unique name. For a join of x.k and y.k the second link is called k_1 but this returns k;
// after materialisation the links point at the join's own table and it returns k_1. With
// applyOrderBy set, the descent into child operators is left out.
std::string TQorAO::GetFieldName(int32_t fieldNo, bool applyOrderBy) const {
  if (fieldNo < 0 || fieldNo >= FieldCount())
    throw EQorException(10306, "Invalid field number - FieldNo = %d, FieldCount = %d",
                        {fieldNo, FieldCount()});
  const TQorFieldLink& link = FFieldLinks[static_cast<size_t>(fieldNo)];
  if (link.Dataset != nullptr && link.Dataset != FResultDataset.get() &&
      link.Dataset->Handle() != nullptr && link.FieldNo >= 0 &&
      link.FieldNo < link.Dataset->Handle()->FieldDefs.Count())
    return link.Dataset->Handle()->FieldDefs.GetDef(link.FieldNo).Name;
  // A sealed operator's columns are named by it, not by the operators below.
  if (link.Dataset == nullptr && !link.IsExpression && link.AO != nullptr && !applyOrderBy &&
      !FColumnsSealed)
    return link.AO->GetFieldName(link.FieldNo, false);
  return link.FieldName;
}

// The first link matching by own name or by display name wins. An empty string means that there is
// no such column.
std::string TQorAO::GetFieldNameByColumnName(const std::string& columnName) const {
  for (const TQorFieldLink& link : FFieldLinks)
    if (SameText(link.FieldName, columnName) || SameText(link.DisplayName, columnName))
      return link.FieldName;
  return {};
}

std::string TQorAO::GetFieldNameByColumnNo(int32_t columnNo) const {
  return FFieldLinks.at(static_cast<size_t>(columnNo)).FieldName;
}

// The number counts from zero, while the message adds one to give the position as written in SQL.
// With two shown columns, ORDER BY 3 arrives as 2, fails the range check and is reported as 3.
// What comes back is the display name, which FinishResultTable later turns into a table column
// name.
std::string TQorAO::GetFieldNameByVisibleNumber(int32_t visibleFieldNo) const {
  if (visibleFieldNo < 0 || visibleFieldNo >= static_cast<int32_t>(FResultOrder.size()))
    throw EQorException(20243, "Invalid field number in ORDER BY clause: %d", {visibleFieldNo + 1});
  return FFieldLinks[static_cast<size_t>(FResultOrder[static_cast<size_t>(visibleFieldNo)])]
      .DisplayName;
}

int32_t TQorAO::GetFieldNoByVisibleNumber(int32_t visibleFieldNo) const {
  if (FResultOrder.empty()) {
    // Without a select list: the visible columns in link order.
    int32_t k = 0;
    // The counter moves only on visible links. With a hidden, b and c visible, number 1 skips a,
    // counts b as 0 and returns link 2 for c. A number past the visible columns comes back
    // unchanged.
    for (int32_t i = 0; i < FieldCount(); ++i)
      if (!FFieldLinks[static_cast<size_t>(i)].IsHidden && k++ == visibleFieldNo) return i;
    return visibleFieldNo;
  }
  return FResultOrder.at(static_cast<size_t>(visibleFieldNo));
}

int32_t TQorAO::VisibleFieldCount() const {
  if (!FResultOrder.empty()) return static_cast<int32_t>(FResultOrder.size());
  int32_t k = 0;
  for (const TQorFieldLink& link : FFieldLinks)
    if (!link.IsHidden) ++k;
  return k;
}

// Set operations pair columns by this name. A column without a display name answers with its own
// name, and a number outside the links throws from the bounds-checked access.
std::string TQorAO::VisibleDisplayName(int32_t visibleFieldNo) const {
  const TQorFieldLink& link = FFieldLinks.at(GetFieldNoByVisibleNumber(visibleFieldNo));
  return link.DisplayName.empty() ? link.FieldName : link.DisplayName;
}

// Leaves fieldNo untouched when nothing matches. ApplyDistinct relies on this: it passes -1 and
// takes a number that is still negative as not found.
bool TQorAO::FindFieldInFieldLinks(const std::string& fieldName, int32_t& fieldNo) const {
  for (int32_t i = 0; i < FieldCount(); ++i) {
    const TQorFieldLink& link = FFieldLinks[static_cast<size_t>(i)];
    if (SameText(link.FieldName, fieldName) || SameText(link.DisplayName, fieldName)) {
      fieldNo = i;
      return true;
    }
  }
  return false;
}

// Walks down the links to the dataset that really holds the column. There is none for a computed
// column or for the side of an outer join that is null at present. The number is changed at each
// level on the way, so it means something to the caller only when the answer is true.
bool TQorAO::GetFieldDatsetAndFieldNo(TQorDataSet*& dataset, int32_t& fieldNo) const {
  const TQorAO* ao = this;
  for (;;) {
    if (fieldNo < 0 || fieldNo >= ao->FieldCount()) return false;
    const TQorFieldLink& link = ao->FFieldLinks[static_cast<size_t>(fieldNo)];
    if (link.IsExpression) return false;
    if (link.Dataset != nullptr) {
      dataset = link.Dataset;
      fieldNo = link.FieldNo;
      return true;
    }
    if (link.AO == nullptr || ao->ChildIsNull(link.AO)) return false;
    fieldNo = link.FieldNo;
    ao = link.AO;
  }
}

// The alias counts whenever it is set, the table name only while it is not hidden. Callers handle
// an empty name before asking, since an empty name would equal an empty alias.
bool TQorAO::AnswersToName(const std::string& name) const {
  return SameText(name, FTableAlias) || (!FTableNameHidden && SameText(name, FTableName));
}

// Finds the links a name stands for, returns how many there are and adds their numbers to the
// list. With unhide the matching columns become visible here and in the operators below, which is
// what carries them up into the result tables. With unhideChildrenOnly the columns below are shown
// while this operator's own stay hidden, as grouping needs.
int32_t TQorAO::FieldExists(const std::string& fieldName, const std::string& tableName, bool unhide,
                            std::vector<int32_t>* fieldNumbers, bool unhideChildrenOnly,
                            bool scanOnlyVisibleFields) {
  if (FIsTableAO && !tableName.empty() && !AnswersToName(tableName)) return 0;
  // Names stop here: the children are not asked, so a table inside a derived table cannot be
  // reached by its own name from outside.
  if (FColumnsSealed) {
    // Its own columns only, all of them shown.
    if (!tableName.empty() && !AnswersToName(tableName)) return 0;
    int32_t n = 0;
    for (int32_t i = 0; i < FieldCount(); ++i) {
      const TQorFieldLink& link = FFieldLinks[static_cast<size_t>(i)];
      if (fieldName == "*" || SameText(link.FieldName, fieldName) ||
          SameText(link.DisplayName, fieldName)) {
        if (fieldNumbers != nullptr) fieldNumbers->push_back(i);
        ++n;
      }
    }
    return n;
  }
  // This flag governs the links of this operator alone. The children below are given unhide
  // itself, so they show their columns even where this operator keeps its own hidden.
  const bool doUnhide = unhide && !unhideChildrenOnly;
  std::vector<int32_t> found;
  auto add = [&](int32_t i, bool mayUnhide) {
    if (!Contains(found, i)) found.push_back(i);
    if (doUnhide && mayUnhide) FFieldLinks[static_cast<size_t>(i)].IsHidden = false;
  };
  std::vector<int32_t> leftNumbers, rightNumbers;
  // The children are asked first, because a qualified name such as y.id can be settled only where
  // the table is known. Their matches are then mapped to the links of this operator that point at
  // those columns.
  if (FLeftAO) FLeftAO->FieldExists(fieldName, tableName, unhide, &leftNumbers, false, false);
  if (FRightAO) FRightAO->FieldExists(fieldName, tableName, unhide, &rightNumbers, false, false);
  auto fromChild = [&](const TQorFieldLink& link) {
    if (link.IsExpression || link.Dataset != nullptr || link.AO == nullptr) return false;
    return (link.AO == FLeftAO.get() && Contains(leftNumbers, link.FieldNo)) ||
           (link.AO == FRightAO.get() && Contains(rightNumbers, link.FieldNo));
  };
  if (fieldName == "*") {
    for (int32_t i = 0; i < FieldCount(); ++i) {
      const TQorFieldLink& link = FFieldLinks[static_cast<size_t>(i)];
      if (FIsTableAO) {
        add(i, true);
      } else if (fromChild(link)) {
        // For a star, a grouping operator reports the columns of its input but keeps them hidden,
        // because its output rows are groups and not input rows.
        add(i, !FIsGroupByAO);
      } else if (link.IsExpression && SameText(tableName, FTableName)) {
        add(i, true);
      } else if (FLeftAO == nullptr && !link.IsHidden && tableName.empty()) {
        // A materialised operator: its visible columns.
        add(i, true);
      }
    }
  } else {
    for (int32_t i = 0; i < FieldCount(); ++i) {
      const TQorFieldLink& link = FFieldLinks[static_cast<size_t>(i)];
      if (scanOnlyVisibleFields && link.IsHidden) continue;
      if (fromChild(link)) add(i, true);
    }
    // The operator's own names come second and add one link at most. For a join of x(id, k) and
    // y(id) with links id, k, id_1, the name id matches links 0 and 2 through the children; the
    // own name finds link 0 again, which is not added twice. The count of 2 is how the join
    // constructor recognises an ambiguous key.
    const bool tableMatches = tableName.empty() || AnswersToName(tableName);
    if (tableMatches) {
      for (int32_t i = 0; i < FieldCount(); ++i) {
        const TQorFieldLink& link = FFieldLinks[static_cast<size_t>(i)];
        if (scanOnlyVisibleFields && link.IsHidden) continue;
        if (SameText(link.FieldName, fieldName) || SameText(link.DisplayName, fieldName)) {
          add(i, true);
          break;
        }
      }
    }
  }
  if (fieldNumbers != nullptr)
    fieldNumbers->insert(fieldNumbers->end(), found.begin(), found.end());
  return static_cast<int32_t>(found.size());
}

// Turns the select list into FResultOrder, the link numbers in the order shown, and appends a link
// for each computed column. An empty list stands for a star. The step changes the items it is
// given, as expressions move out of them into the links.
void TQorAO::SetResultFields(std::vector<TQorSelectListItem>& fieldRefs, bool bDistinct) {
  FResultOrder.clear();
  if (fieldRefs.empty()) FieldExists("*", "", true, &FResultOrder, false, false);
  // The columns this list has named so far: link, its display name before, the name it shows.
  std::vector<std::tuple<int32_t, std::string, std::string>> aliased;
  for (TQorSelectListItem& item : fieldRefs) {
    // An aggregate can be computed only by the operator that forms the groups. Elsewhere the item
    // falls through to the lookup by name below.
    if (item.IsExpression && item.ValueExpr && (!item.ValueExpr->IsAggregated() || FIsGroupByAO)) {
      TQorFieldLink link;
      link.Expr = std::move(item.ValueExpr);
      link.Expr->AssignAO(this, nullptr, nullptr);
      link.DisplayName = item.Pseudonym.empty() ? NewName("Expr") : item.Pseudonym;
      // An alias may be the name of a source column (SELECT a + 1 AS a): the result table
      // holds both, so the computed column's own name differs; it shows under its alias.
      link.FieldName = link.DisplayName;
      auto taken = [&](const std::string& name) {
        for (const TQorFieldLink& other : FFieldLinks)
          if (SameText(other.FieldName, name)) return true;
        return false;
      };
      if (taken(link.FieldName)) {
        // Each further try lengthens the candidate instead of counting it up: a, then a_1, then
        // a_12, then a_123. The name grows with every try, so the loop ends.
        std::string candidate = link.FieldName + "_1";
        for (int32_t n = 2; taken(candidate); ++n) candidate += std::to_string(n);
        link.FieldName = candidate;
      }
      link.FieldType = link.Expr->GetDataType();
      link.FieldSize = link.Expr->GetDataSize();
      link.FieldPrecision = link.Expr->GetPrecision();
      link.IsExpression = true;
      link.IsAggregate = link.Expr->IsAggregated();
      FFieldLinks.push_back(std::move(link));
      FResultOrder.push_back(FieldCount() - 1);
      FExpressionsExist = true;
      // The item now reads as a plain column under the name just given, so a later use of the same
      // list finds this link by name instead of needing the expression that has moved away.
      if (!FIsGroupByAO) {
        item.IsExpression = false;
        item.FieldName = FFieldLinks.back().FieldName;
        item.TableName.clear();
      }
      continue;
    }
    std::vector<int32_t> numbers;
    const std::string name = item.AllFields ? std::string("*") : item.FieldName;
    // A column of the source is found by its own name before an alias this list gave another
    // column (SELECT id AS k, k FROM t shows id, then k); an alias is looked for only when no
    // column has the name.
    auto showAliases = [&](bool show) {
      for (const auto& [no, previous, given] : aliased)
        FFieldLinks[static_cast<size_t>(no)].DisplayName = show ? given : previous;
    };
    showAliases(false);
    int32_t n = FieldExists(name, item.TableName, true, &numbers, false, false);
    showAliases(true);
    if (n == 0 && !aliased.empty()) {
      numbers.clear();
      n = FieldExists(name, item.TableName, true, &numbers, false, false);
    }
    if (n == 0 || numbers.empty()) throw EQorException(10305, "Cannot find field %s", {name});
    if (!item.AllFields) {
      // An ambiguous name takes its first match.
      numbers.erase(numbers.begin() + 1, numbers.end());
      // The earlier display name is kept beside the new one, so that the next lookups can hide the
      // aliases of this list and bring them back afterwards.
      TQorFieldLink& link = FFieldLinks[static_cast<size_t>(numbers[0])];
      const std::string shown = item.Pseudonym.empty() ? item.FieldName : item.Pseudonym;
      aliased.push_back({numbers[0], link.DisplayName, shown});
      link.DisplayName = shown;
    }
    FResultOrder.insert(FResultOrder.end(), numbers.begin(), numbers.end());
  }
  // Columns brought in by a star have no display name yet. They are shown under their own names.
  for (int32_t no : FResultOrder) {
    TQorFieldLink& link = FFieldLinks[static_cast<size_t>(no)];
    if (link.DisplayName.empty()) link.DisplayName = link.FieldName;
  }
  // DISTINCT works on the own names, which are unique within the operator, while two shown columns
  // may carry the same display name.
  if (bDistinct) {
    std::vector<std::string> names;
    for (int32_t no : FResultOrder) names.push_back(FFieldLinks[static_cast<size_t>(no)].FieldName);
    ApplyDistinct(JoinNames(names));
  }
  FSelectListSet = true;
}

// Takes over the shown columns of the child in link order together with their aliases. Hidden
// links are left out of the order, so a column carried along only for a condition does not turn
// into output, nor does it count for DISTINCT.
void TQorAO::ShowChildSelectList(bool bDistinct) {
  FResultOrder.clear();
  for (int32_t i = 0; i < FieldCount(); ++i) {
    TQorFieldLink& link = FFieldLinks[static_cast<size_t>(i)];
    if (link.IsHidden) continue;
    if (link.AO != nullptr && link.FieldNo >= 0 && link.FieldNo < link.AO->FieldCount() &&
        !link.AO->FieldLink(link.FieldNo).DisplayName.empty())
      link.DisplayName = link.AO->FieldLink(link.FieldNo).DisplayName;
    if (link.DisplayName.empty()) link.DisplayName = link.FieldName;
    FResultOrder.push_back(i);
  }
  if (bDistinct) {
    std::vector<std::string> names;
    for (int32_t no : FResultOrder) names.push_back(FFieldLinks[static_cast<size_t>(no)].FieldName);
    ApplyDistinct(JoinNames(names));
  }
  FSelectListSet = true;
}

// Resets each link to the name of its source and then renames repeats, because a result table
// cannot hold two columns of one name. The first column keeps its name. A new name is checked
// against all links and not just the earlier ones: k, k, k_1 becomes k, k_12, k_1, since k_1 is
// already taken further on. A column added later needs another call, which may change names read
// before it.
void TQorAO::UniquifyFieldNames() {
  for (int32_t i = 0; i < FieldCount(); ++i) {
    std::string name = GetFieldName(i, false);
    if (name.empty()) name = NewName("Expr");
    FFieldLinks[static_cast<size_t>(i)].FieldName = name;
  }
  auto takenBefore = [&](const std::string& name, int32_t upTo, int32_t self) {
    for (int32_t j = 0; j < upTo; ++j)
      if (j != self && SameText(FFieldLinks[static_cast<size_t>(j)].FieldName, name)) return true;
    return false;
  };
  auto takenAnywhere = [&](const std::string& name, int32_t self) {
    return takenBefore(name, FieldCount(), self);
  };
  auto fix = [&](int32_t i) {
    TQorFieldLink& link = FFieldLinks[static_cast<size_t>(i)];
    if (!takenBefore(link.FieldName, i, i)) return;
    std::string candidate = link.FieldName + "_1";
    for (int32_t n = 2; takenAnywhere(candidate, i); ++n) candidate += std::to_string(n);
    link.FieldName = candidate;
  };
  // Hidden columns are renamed before the visible ones, so that where a hidden column repeats an
  // earlier name it gives way first.
  for (int32_t i = 0; i < FieldCount(); ++i)
    if (FFieldLinks[static_cast<size_t>(i)].IsHidden) fix(i);
  for (int32_t i = 1; i < FieldCount(); ++i) fix(i);
}

// Fills three lists that run in step: the fields "name;id" with the descending list "id" give NAME
// ASC CASE and ID DESC CASE. Nothing is sorted yet; execution uses the lists. A second call
// replaces the order set before.
void TQorAO::SetIndex(const std::string& indexFieldNames, const std::string& descFields,
                      const std::string& caseInsensitiveFields) {
  const std::vector<std::string> fields = SplitNames(indexFieldNames);
  const std::vector<std::string> desc = SplitNames(descFields);
  const std::vector<std::string> noCase = SplitNames(caseInsensitiveFields);
  FResultIndex = std::make_unique<TIndexLists>();
  for (const std::string& f : fields) {
    FResultIndex->Fields.push_back(f);
    FResultIndex->AscDesc.push_back(std::find(desc.begin(), desc.end(), f) != desc.end() ? "DESC"
                                                                                         : "ASC");
    FResultIndex->Case.push_back(
        std::find(noCase.begin(), noCase.end(), f) != noCase.end() ? "NO_CASE" : "CASE");
  }
  if (FDistinctApplied) ApplyDistinct(JoinNames(FDistinctFieldNames));
}

void TQorAO::SetFilter(std::unique_ptr<TQorSQLExpression> filterExpr) {
  if (!filterExpr) return;
  // The first filter is taken over whole. A later one gives up its nodes to the one held and is
  // destroyed on return, so the operator has a single filter to bind, test and free.
  if (!FFilter) {
    FFilter = std::move(filterExpr);
    return;
  }
  FFilter->AddAndMoveNodesFromExpression(*filterExpr);
}

// Only notes the wish for a named table. CreateResultTable decides whether the rows can be built
// in it directly and clears FResultTableSet when they cannot.
void TQorAO::SetResultTable(bool inMemory, bool immediate, const std::string& databaseName,
                            const std::string& tableName) {
  FResultInMemory = inMemory;
  FResultImmediate = immediate;
  FResultDatabaseName = databaseName;
  FResultTableName = tableName;
  FResultTableSet = true;
}

// Resolves the names to link numbers, trying own names before display names. An empty list turns
// DISTINCT off. Operators that build a result use the numbers while filling it; a source table
// uses the names to set up its own distinct order when it executes.
void TQorAO::ApplyDistinct(const std::string& distinctFields) {
  FDistinctFieldNames = SplitNames(distinctFields);
  FDistinctApplied = !FDistinctFieldNames.empty();
  FDistinctFieldNos.clear();
  for (const std::string& name : FDistinctFieldNames) {
    int32_t no = -1;
    for (int32_t i = 0; i < FieldCount() && no < 0; ++i)
      if (SameText(FFieldLinks[static_cast<size_t>(i)].FieldName, name)) no = i;
    if (no < 0) FindFieldInFieldLinks(name, no);
    if (no < 0) throw EQorException(10305, "Cannot find field %s", {name});
    FDistinctFieldNos.push_back(no);
  }
}

void TQorAO::SetTopRowCount(int64_t firstRowNo, int64_t topRowCount) {
  // A limit is refused while DISTINCT or an order is pending, since cutting off rows before
  // sorting or removing repeats would keep the wrong ones. It must therefore be set after those
  // two. A negative count means no limit, stored as -1, and a negative first row becomes 1.
  if (FDistinctApplied || (FResultIndex && !FResultIndex->Fields.empty())) return;
  FTopRowCount = topRowCount < 0 ? -1 : topRowCount;
  FFirstRowNo = firstRowNo < 0 ? 1 : firstRowNo;
}

// Asks the source tables at the leaves for a shared lock and remembers it, so a repeated call does
// not lock twice. If the right side fails, the left side stays locked until UnlockTables or the
// destructor releases it.
bool TQorAO::LockTables() {
  if (FIsTableAO) {
    if (!FResultDataset->Active() || FResultDataset->Handle() == nullptr) return false;
    if (!FSourceLocked) FSourceLocked = FResultDataset->Handle()->LockTable(ltS, 2, 20, true);
    return FSourceLocked;
  }
  if (FLeftAO && !FLeftAO->LockTables()) return false;
  if (FRightAO && !FRightAO->LockTables()) return false;
  return true;
}

bool TQorAO::UnlockTables() {
  if (FIsTableAO) {
    if (!FSourceLocked) return true;
    const bool ok =
        FResultDataset->Handle() == nullptr || FResultDataset->Handle()->UnlockTable(ltS, true);
    // The flag is cleared only once the lock is really gone, so that a failed unlock can be tried
    // again, by the destructor at the latest.
    if (ok) FSourceLocked = false;
    return ok;
  }
  if (FLeftAO && !FLeftAO->UnlockTables()) return false;
  if (FRightAO && !FRightAO->UnlockTables()) return false;
  return true;
}

// Only the leaves open anything; the other operators pass the call on and stop at the first
// failure. The cause is not reported, just false, and tables opened before the failure stay open
// until CloseTables.
bool TQorAO::OpenTables() {
  if (FIsTableAO) {
    try {
      FResultDataset->Open();
      return true;
    } catch (const std::exception&) {
      try {
        FResultDataset->Close();
      } catch (...) {
      }
      return false;
    }
  }
  if (FLeftAO && !FLeftAO->OpenTables()) return false;
  if (FRightAO && !FRightAO->OpenTables()) return false;
  return true;
}

void TQorAO::CloseTables() {
  if (FIsTableAO) {
    try {
      FResultDataset->Close();
    } catch (...) {
    }
    return;
  }
  if (FLeftAO) FLeftAO->CloseTables();
  if (FRightAO) FRightAO->CloseTables();
}

bool TQorAO::FilterHolds() {
  return !FFilter || FFilter->IsEmpty() || FFilter->GetResult();
}

// Copies the description of a child's column as it stands now; later changes to the child's link
// are not followed. The pointer to the child does not own it, and FinishResultTable clears it
// before the children are freed.
void TQorAO::AddChildLink(TQorAO& child, int32_t childFieldNo, bool useDisplayName) {
  const TQorFieldLink& c = child.FieldLink(childFieldNo);
  TQorFieldLink link;
  link.AO = &child;
  link.FieldNo = childFieldNo;
  link.IsHidden = c.IsHidden;
  link.FieldName = useDisplayName && child.SelectListSet() && !c.DisplayName.empty()
                       ? c.DisplayName
                       : child.GetFieldName(childFieldNo, false);
  link.FieldType = c.FieldType;
  link.FieldSize = c.FieldSize;
  link.FieldPrecision = c.FieldPrecision;
  link.BLOBCompressionAlgorithm = c.BLOBCompressionAlgorithm;
  link.BLOBCompressionMode = c.BLOBCompressionMode;
  link.BLOBBlockSize = c.BLOBBlockSize;
  FFieldLinks.push_back(std::move(link));
}

void TQorAO::CopyChildFields(bool skipHidden) {
  TQorAO& child = *FLeftAO;
  // With a select list the child's columns are taken in the order shown, and a column listed twice
  // gets two links. Without one they are taken in link order with hidden ones included, so that
  // they can still be found by name and unhidden later.
  if (child.SelectListSet() && !child.FResultOrder.empty()) {
    for (int32_t no : child.FResultOrder) {
      if (skipHidden && child.FieldLink(no).IsHidden) continue;
      AddChildLink(child, no, true);
    }
    return;
  }
  for (int32_t i = 0; i < child.FieldCount(); ++i) {
    if (skipHidden && child.SelectListSet() && child.FieldLink(i).IsHidden) continue;
    AddChildLink(child, i, true);
  }
}

// Runs the subtree once; a second call does nothing. A union relies on this, because it has
// already executed its inputs in its constructor.
void TQorAO::Execute(bool isRootAO, TQorAO* parentQueryAO, TQorCursor* parentCursor) {
  if (FExecuted) return;
  FExecuted = true;
  FIsRootAO = isRootAO;
  FParentQueryAO = parentQueryAO;
  FParentCursor = parentCursor;
  // The filter is bound before the children run, and it is tested only later while the rows are
  // written. A source table binds its filter to its own cursor instead.
  if (!FIsTableAO && FFilter) FFilter->AssignAO(this, parentQueryAO, parentCursor);
  if (FLeftAO) FLeftAO->Execute(false, parentQueryAO, parentCursor);
  if (FRightAO) FRightAO->Execute(false, parentQueryAO, parentCursor);
  AfterChildrenExecuted();
  // Covers an order that was set after the limit. The limit then stops the filling early, so the
  // rows must already arrive sorted: the child gets the index, and the first rows read are the
  // first rows of the order.
  if (FTopRowCount > 0 && FResultIndex && !FResultIndex->Fields.empty() && FLeftAO &&
      FLeftAO->ResultDataset() != nullptr && FLeftAO->ResultDataset()->Active()) {
    bool created = false;
    const std::string name = FLeftAO->ResultDataset()->FindOrCreateIndex(
        FResultIndex->Fields, FResultIndex->AscDesc, FResultIndex->Case, created);
    FLeftAO->ResultDataset()->SetIndexName(name);
  }
  if (FLeftAO) Materialize();
}

// The three stages must run in this order: create the table, fill it from the children, then
// redirect the links and free the children. A temporary table that fails while it fills is left to
// the destructor, which deletes it.
void TQorAO::Materialize() {
  if (FIsMaterialized) return;
  CreateResultTable();
  // A named table built in place (SELECT INTO) that fails while it fills is not left half-made;
  // the table it would replace stays as it was.
  try {
    FillResultTable();
  } catch (...) {
    if (FResultReplaces || FResultTableSet) DropUnfinishedResult();
    throw;
  }
  if (FResultReplaces) TakeNamedTablesPlace();
  FinishResultTable();
}

void TQorAO::DropUnfinishedResult() {
  FResultReplaces = false;
  try {
    TQorTable& t = *FResultDataset;
    t.Close();
    t.DeleteTable();
  } catch (...) {
    // The failure being raised says more.
  }
}

// Finishes SELECT INTO over an existing table. The rows stand complete under a free name; only now
// is the old table deleted and the new one renamed. If that fails, the new table is deleted and
// the error goes on. The table is opened again at the end because FinishResultTable reads its
// cursor.
void TQorAO::TakeNamedTablesPlace() {
  TQorTable& t = *FResultDataset;
  FResultReplaces = false;
  t.Close();
  try {
    TQorTable old;
    old.SetSessionName(t.SessionName());
    old.SetDatabaseName(t.DatabaseName());
    old.SetInMemory(FResultInMemory);
    old.SetTableName(FResultTableName);
    if (old.Exists()) old.DeleteTable();
    t.RenameTable(FResultTableName);
  } catch (...) {
    // The old table stays as it was when it cannot be let go.
    try {
      t.DeleteTable();
    } catch (...) {
    }
    throw;
  }
  t.Open();
}

void TQorAO::CreateResultTable() {
  TQorTable& t = *FResultDataset;
  t.Close();
  t.AdvFieldDefs().Clear();
  t.AdvIndexDefs().Clear();
  if (FSelectListSet) {
    // Only the root of a tree may write into the named table directly. Otherwise an inner operator
    // would leave its intermediate rows there.
    if (!(FIsRootAO && FResultImmediate)) FResultTableSet = false;
    for (int32_t no : FResultOrder) {
      const TQorFieldLink& link = FFieldLinks[static_cast<size_t>(no)];
      if (link.IsHidden)
        throw EQorException(
            10312,
            "Cannot access hidden field: table name = %s, field name = %s, display name = %s, "
            "FieldNo = %d",
            {FTableName, link.FieldName, link.DisplayName, no});
    }
  } else {
    FResultTableSet = false;
  }
  // The named table built in place takes every column the operator keeps, under its own name:
  // that is the select list only when the kept columns are the ones shown, in their order and
  // under the names shown. Otherwise (a column read only by the condition, the order or a
  // computed column; an alias; a computed column named as its source column) the result is
  // built apart and copied into the named table under the names shown.
  if (FResultTableSet) {
    std::vector<int32_t> kept;
    for (size_t i = 0; i < FFieldLinks.size(); ++i)
      if (!FFieldLinks[i].IsHidden) kept.push_back(static_cast<int32_t>(i));
    if (!std::equal(kept.begin(), kept.end(), FResultOrder.begin(), FResultOrder.end()))
      FResultTableSet = false;
    for (int32_t no : FResultOrder) {
      const TQorFieldLink& link = FFieldLinks[static_cast<size_t>(no)];
      if (!SameText(link.DisplayName, link.FieldName)) FResultTableSet = false;
    }
  }
  // The table gets one column for each visible link, in link order and not in the order of the
  // select list. FillResultTable and FinishResultTable count the visible links in the same way, so
  // the three must agree. The select list's order is applied at the end by ShowSelectList.
  for (const TQorFieldLink& link : FFieldLinks) {
    if (link.IsHidden) continue;
    int32_t size = link.FieldSize;
    // A computed column may come without a size, but a text, byte or GUID column needs one, so
    // defaults are put in here.
    if (IsTextType(link.FieldType) && size <= 0) size = 255;
    if ((link.FieldType == aftBytes || link.FieldType == aftVarBytes) && size <= 0) size = 255;
    if (link.FieldType == aftGuid && size <= 0) size = 38;
    TQorAdvFieldDef& def = t.AdvFieldDefs().Add(link.FieldName, PlainType(link.FieldType), size);
    def.BLOBCompressionAlgorithm = link.BLOBCompressionAlgorithm;
    def.BLOBCompressionMode = link.BLOBCompressionMode;
    def.BLOBBlockSize = link.BLOBBlockSize;
  }
  // An operator none of whose columns is read above it (a join under COUNT(*), or under a select
  // list of constants) still has rows: a column no link points at holds them.
  if (t.AdvFieldDefs().Count() == 0) t.AdvFieldDefs().Add("ROW_PLACEHOLDER", aftBoolean);
  // Repeats cannot be recognised on columns that have no sorted comparison. The refusal comes
  // before any table has been created.
  for (int32_t no : FDistinctFieldNos) {
    const TQorFieldLink& link = FFieldLinks[static_cast<size_t>(no)];
    if (IsUnorderable(link.FieldType))
      throw EQorException(20295, msg::CannotIndexBlob, {link.FieldName});
  }
  if (FResultKeeper != nullptr && !FResultTableSet) {
    // The table of an earlier run of this statement, when its columns are these.
    FResultShape = ResultShape(t, FDisableTempFiles);
    if (std::unique_ptr<TQorTable> kept = FResultKeeper->Take(FResultShape)) {
      // The assignment destroys the table that t refers to, so the method must leave here without
      // touching t again.
      FResultDataset = std::move(kept);
      FResultTableCreated = true;
      if (!FResultDataset->Active()) FResultDataset->Open();
      return;
    }
  }
  // A name drawn again while taken, a bounded number of times.
  const auto takeFreeName = [&] {
    int32_t tries = 0;
    // The draw stops at the first free name. After MaxResultTableNameTries taken names it gives up
    // with an error instead of looping for ever, for example when a name source keeps returning
    // the same name.
    for (;;) {
      t.SetTableName(NameSource() ? NameSource()("TEMPORARY_TABLE_") : NewName("TEMPORARY_TABLE_"));
      if (!t.Exists()) break;
      if (++tries >= MaxResultTableNameTries)
        throw EQorException(10315, "Cannot find a free name for a result table after %d tries",
                            {tries});
    }
  };
  FResultReplaces = false;
  if (FResultTableSet) {
    t.SetDatabaseName(FResultDatabaseName);
    t.SetInMemory(FResultInMemory);
    t.SetTableName(FResultTableName);
    // A failure while the rows are written must leave the table there as it was.
    if (t.Exists()) {
      // The rows go to a free name in the same database, and TakeNamedTablesPlace later renames
      // the table within it.
      FResultReplaces = true;
      takeFreeName();
    }
  } else {
    t.SetDatabaseName("TEMP");
    takeFreeName();
  }
  t.CreateTable();
  // Only a temporary table counts as created by the operator. A named one survives the destructor,
  // which closes it without deleting it.
  FResultTableCreated = !FResultTableSet;
  t.Open();
}

// Tries to hand the temporary table, emptied, to the keeper. False means that the destructor has
// to close and delete it as usual. On success FResultDataset is left empty, since the keeper now
// owns the table. The shape is empty when no keeper was used for this table.
bool TQorAO::GiveResultTableBack() {
  if (FResultKeeper == nullptr || FResultShape.empty() || !FResultDataset) return false;
  TQorTable& t = *FResultDataset;
  try {
    // A table that did not open, or one given an index for this run's ordering, is not kept.
    if (t.Handle() == nullptr || t.Handle()->IndexDefs.Count() != 0) return false;
    if (!EmptyWhileOpen(t)) {
      t.Close();
      t.EmptyTable();
    }
  } catch (...) {
    return false;
  }
  FResultKeeper->Keep(std::move(FResultDataset), FResultShape);
  return true;
}

// The way for tables filled through their dataset. The value passes through the shared member
// FValue, whose old content is lost.
void TQorAO::CopyFieldValue(int32_t srcFieldNo, int32_t destFieldNo) {
  GetFieldValue(FValue, srcFieldNo, true, true);
  TQorTable& t = *FResultDataset;
  if (!IsBlobField(t, destFieldNo)) {
    t.SetFieldValue(FValue, destFieldNo, true);
    return;
  }
  // A BLOB column takes the bytes it is given: a text, or a memo of the other kind (the right
  // input of a set operation), goes in as text in the column's own form.
  const TQorBaseFieldType stored =
      AdvancedFieldTypeToBaseFieldType(t.Handle()->FieldDefs.GetDef(destFieldNo).AdvancedFieldType);
  // A null, or a value already in the column's own form, goes in as it is. Anything else is first
  // converted to the bytes the column stores and wrapped in a value of that type.
  if (FValue.IsNull() || FValue.DataType() == stored) {
    t.SetFieldValue(FValue, destFieldNo, false);
    return;
  }
  const std::string bytes = ValueToStoredBlob(stored, FValue);
  TQorVariant v;
  v.SetData(bytes.data(), static_cast<int32_t>(bytes.size()), stored, true);
  t.SetFieldValue(v, destFieldNo, false);
}

// Pulls the rows through First, Next and Eof and tests them in a fixed order: limit, filter,
// DISTINCT, first row, then the write. Changing that order changes which rows are counted.
void TQorAO::FillResultTable() {
  TQorTable& t = *FResultDataset;
  std::unordered_set<std::string> seen;
  std::string key;
  TQorVariant value;
  // The position in this list is the column number in the result table, because CreateResultTable
  // made its columns from the same visible links in the same order.
  std::vector<int32_t> visible;
  for (int32_t i = 0; i < FieldCount(); ++i)
    if (!FFieldLinks[static_cast<size_t>(i)].IsHidden) visible.push_back(i);
  int64_t rowNo = 0, written = 0;
  std::unique_ptr<TResultAppender> appender;
  // The direct way is taken only for a temporary table without BLOB columns. A named table is
  // filled through its dataset.
  if (FResultTableCreated && TResultAppender::Applies(t))
    appender = std::make_unique<TResultAppender>(*t.Handle());
  // The named table built in place (SELECT INTO) refuses a date or time stamp computed past the
  // calendar, as INSERT does: it would hold a day no reader shows.
  std::vector<TQorBaseFieldType> dated(visible.size(), bftUnknown);
  if (FResultTableSet)
    for (size_t k = 0; k < visible.size(); ++k) {
      const TQorBaseFieldType base = t.Handle()->FieldDefs.GetDef(int32_t(k)).BaseFieldType;
      if (base == bftDate || base == bftDateTime) dated[k] = base;
    }
  const auto checkDate = [&](size_t k) {
    if (dated[k] == bftUnknown) return;
    GetFieldValue(value, visible[k], true, true);
    if (!value.IsNull()) CheckDateTimeFits(value, dated[k]);
  };
  for (First(); !Eof(); Next()) {
    // The limit counts rows written, not rows read. With first row 3 and a limit of 2, rows 1 and
    // 2 are skipped, 3 and 4 are written, and the next turn stops before testing another row. A
    // limit of 0 stops at once, and -1 means none.
    if (FTopRowCount >= 0 && written >= FTopRowCount) break;
    if (!FilterHolds()) continue;
    if (FDistinctApplied) {
      key.clear();
      for (int32_t no : FDistinctFieldNos) {
        // The value comes through GetKeyValue so that a union can first bring it to the type the
        // result column stores; otherwise equal rows of its two inputs could give different keys.
        GetKeyValue(value, no);
        AppendKey(key, value);
      }
      // The first row with a given key is kept and later ones are dropped, whatever their other
      // columns hold. The keys stay in memory until the table is filled.
      if (!seen.insert(key).second) continue;
    }
    // Rows are numbered as they would be shown: after the filter and DISTINCT.
    ++rowNo;
    if (FFirstRowNo >= 0 && rowNo < FFirstRowNo) continue;
    if (appender) {
      appender->Start();
      for (size_t k = 0; k < visible.size(); ++k) {
        checkDate(k);
        GetFieldValue(FValue, visible[k], true, true);
        appender->Set(FValue, static_cast<int32_t>(k));
      }
      appender->Post();
      ++written;
      continue;
    }
    t.Append();
    for (size_t k = 0; k < visible.size(); ++k) {
      checkDate(k);
      CopyFieldValue(visible[k], static_cast<int32_t>(k));
    }
    t.Post();
    ++written;
  }
  FTopRowCount = -1;
}

// Turns the filled table into the operator's own data: it sorts it, points the visible links at
// its columns and releases whatever computed them. Afterwards the operator depends on nothing
// below it.
void TQorAO::FinishResultTable() {
  TQorTable& t = *FResultDataset;
  if (FResultIndex && !FResultIndex->Fields.empty()) {
    std::vector<std::string> fields = FResultIndex->Fields;
    // The order may name a column by its alias, while an index needs the table's own name. For
    // SELECT id AS k ORDER BY k no column is called K, so the shown link with display name k is
    // found and the index is made on id. A real column of that name comes first.
    for (std::string& f : fields) {
      bool isColumn = false;
      for (const TQorFieldLink& link : FFieldLinks)
        if (!link.IsHidden && SameText(link.FieldName, f)) isColumn = true;
      if (isColumn) continue;
      for (int32_t no : FResultOrder) {
        const TQorFieldLink& link = FFieldLinks[static_cast<size_t>(no)];
        if (SameText(link.DisplayName, f)) {
          f = link.FieldName;
          break;
        }
      }
    }
    bool created = false;
    const std::string name =
        t.FindOrCreateIndex(fields, FResultIndex->AscDesc, FResultIndex->Case, created);
    t.SetIndexName(name);
    FResultIndex.reset();
  }
  int32_t k = 0;
  for (TQorFieldLink& link : FFieldLinks) {
    link.Expr.reset();
    link.IsExpression = false;
    link.AO = nullptr;
    // Hidden columns have no place in the result table. They stay in the list so that link numbers
    // do not shift, but they can no longer be read.
    if (link.IsHidden) {
      link.Dataset = nullptr;
      link.FieldNo = -1;
      continue;
    }
    link.Dataset = &t;
    link.FieldNo = k++;
  }
  FFilter.reset();
  // From here on reads go to the table. The hook runs next, while the children still exist;
  // freeing them afterwards closes their source tables and gives up their temporary ones.
  FIsMaterialized = true;
  AfterMaterialize();
  FRightAO.reset();
  FLeftAO.reset();
  t.First();
}

// Gives the cursor the columns, order and names of the select list, although the table may hold
// more columns in another order. It works only on a finished result and returns silently for a
// source table or a closed one.
void TQorAO::ShowSelectList() {
  if (FIsTableAO || !FIsMaterialized || !FResultDataset) return;
  TQorTable& t = *FResultDataset;
  TQorCursor* cursor = t.Handle();
  if (!t.Active() || cursor == nullptr) return;
  // Without a select list of its own (TOP over one), every column it has is shown.
  std::vector<int32_t> order = FResultOrder;
  if (order.empty())
    for (int32_t i = 0; i < FieldCount(); ++i)
      if (!FFieldLinks[static_cast<size_t>(i)].IsHidden) order.push_back(i);
  if (order.empty()) return;
  const TQorFieldDefs& shown = cursor->VisibleFieldDefs;
  std::vector<std::string> names, aliases;
  // The names the projection gives the columns so far: a column without an alias keeps its
  // table's name, an aliased one takes the first free of alias, alias_1, alias_2, ...
  std::vector<std::string> given;
  auto taken = [&](const std::string& n) {
    return std::any_of(given.begin(), given.end(),
                       [&](const std::string& g) { return SameText(g, n); });
  };
  bool same = shown.Count() == static_cast<int32_t>(order.size());
  for (size_t i = 0; i < order.size(); ++i) {
    const TQorFieldLink& link = FFieldLinks[static_cast<size_t>(order[i])];
    // A link that does not point into the result table cannot be shown through its cursor, so the
    // cursor is left as it is.
    if (link.Dataset != &t || link.FieldNo < 0 || link.FieldNo >= cursor->FieldDefs.Count()) return;
    const std::string& name = cursor->FieldDefs.GetDef(link.FieldNo).Name;
    // A column written in another letter case keeps the table's spelling, unless an earlier
    // column (an alias, or the same name read from another table) already shows that name:
    // then it is aliased too, so that it gets the next free name instead of a second one alike.
    std::string alias =
        link.DisplayName.empty() || SameText(link.DisplayName, name) ? "" : link.DisplayName;
    if (alias.empty() && taken(name)) alias = link.DisplayName.empty() ? name : link.DisplayName;
    std::string shownName = alias.empty() ? name : alias;
    for (int32_t n = 1; !alias.empty() && taken(shownName); ++n)
      shownName = alias + "_" + std::to_string(n);
    given.push_back(shownName);
    names.push_back(name);
    aliases.push_back(alias);
    const int32_t k = static_cast<int32_t>(i);
    same = same && shown.GetDef(k).FieldNoReference == link.FieldNo &&
           shown.GetDef(k).Name == shownName;
  }
  // The projection is applied only when the cursor does not already show exactly these columns in
  // this order under these names.
  if (!same) t.ApplyProjection(names, aliases);
}

// ---- TQorAOTable ------------------------------------------------------------------------------

TQorAOTable::TQorAOTable(const std::string& tableName, const std::string& tableAlias,
                         TQorDatabase* db, std::unique_ptr<TQorTable> table)
    : TQorAO(nullptr, nullptr, std::move(table)), FDatabase(db) {
  FIsTableAO = true;
  FTableName = tableName;
  FTableAlias = tableAlias;
  // The base constructor takes the table as given, so a missing one is caught here before the
  // first use.
  if (!FResultDataset) throw EQorException(10513, "Nil pointer occured");
  FDisableTempFiles = db != nullptr && db->DisableTempFiles;
  try {
    // The table is opened during construction because its column list is needed to make the links.
    // A failure is raised again with the table's name, which the engine's own message may lack.
    FResultDataset->Open();
  } catch (const std::exception& e) {
    throw EQorException(10303, "Error on opening table \"%s\" (InMemory = %d) in SQL query: %s",
                        {tableName, FResultDataset->InMemory() ? 1 : 0, std::string(e.what())});
  }
  const TQorFieldDefs& defs = FResultDataset->Handle()->FieldDefs;
  for (int32_t i = 0; i < defs.Count(); ++i) {
    const TQorFieldDef& d = defs.GetDef(i);
    TQorFieldLink link;
    link.FieldName = d.Name;
    link.FieldType = d.AdvancedFieldType;
    link.FieldSize = d.FieldSize;
    link.BLOBCompressionAlgorithm = d.BLOBCompressionAlgorithm;
    link.BLOBCompressionMode = d.BLOBCompressionMode;
    link.BLOBBlockSize = d.BLOBBlockSize;
    link.Dataset = FResultDataset.get();
    link.FieldNo = i;
    // Columns begin hidden and appear only when FieldExists is asked to unhide them. An operator
    // above therefore copies just the columns that something in the query reads.
    link.IsHidden = true;
    FFieldLinks.push_back(std::move(link));
  }
}

TQorAOTable::~TQorAOTable() = default;

int64_t TQorAOTable::RecordCount() {
  TQorCursor* cursor = FResultDataset->Handle();
  return cursor != nullptr ? cursor->GetRecordCount() : 0;
}

void TQorAOTable::SetResultFields(std::vector<TQorSelectListItem>& fieldRefs, bool bDistinct) {
  if (fieldRefs.empty()) {
    TQorAO::SetResultFields(fieldRefs, bDistinct);
    return;
  }
  // A qualifier must be the table's name or its alias. The whole list is checked before any column
  // is unhidden.
  for (const TQorSelectListItem& item : fieldRefs) {
    if (item.TableName.empty()) continue;
    if (!SameText(item.TableName, FTableName) && !SameText(item.TableName, FTableAlias))
      throw EQorException(
          30327, "Invalid table name in reference. Table name = %s, table alias = %s, tname = %s",
          {FTableName, FTableAlias, item.TableName});
  }
  // For a star the table's columns are unhidden without recording a select list. An operator above
  // then takes them in table order through the second half of CopyChildFields.
  for (const TQorSelectListItem& item : fieldRefs)
    if (item.AllFields) {
      // The table shows all its columns.
      FieldExists("*", "", true, nullptr, false, false);
      if (bDistinct) {
        std::vector<std::string> names;
        for (const TQorFieldLink& link : FFieldLinks) names.push_back(link.FieldName);
        ApplyDistinct(JoinNames(names));
      }
      return;
    }
  TQorAO::SetResultFields(fieldRefs, bDistinct);
}

// Prepares the open source table so that it delivers its rows filtered and in order; nothing is
// copied, because a leaf has no children to materialise. The cursor is given the filter by pointer
// while the operator keeps owning it.
void TQorAOTable::Execute(bool isRootAO, TQorAO* parentQueryAO, TQorCursor* parentCursor) {
  if (FExecuted) return;
  TQorTable& t = *FResultDataset;
  // The filter is set before the order's index is looked for: a filter that answers for the
  // record alone then lets a new temporary index hold only the records it accepts.
  const bool filterFirst =
      FFilter && FResultIndex && !FResultIndex->Fields.empty() && !FDistinctApplied;
  // A subquery of the filter reads this table's row under the names the query gives it.
  t.Handle()->QueryQualifiers.clear();
  if (!FTableAlias.empty()) t.Handle()->QueryQualifiers.push_back(FTableAlias);
  if (!FTableNameHidden && !FTableName.empty()) t.Handle()->QueryQualifiers.push_back(FTableName);
  if (filterFirst) t.Handle()->SetSQLFilter(FFilter.get(), parentQueryAO, parentCursor);
  if (FResultIndex && !FResultIndex->Fields.empty()) {
    bool created = false;
    const std::string name = t.FindOrCreateIndex(FResultIndex->Fields, FResultIndex->AscDesc,
                                                 FResultIndex->Case, created);
    t.SetIndexName(name);
    // With DISTINCT the order is still needed below, where it leads the distinct fields.
    if (!FDistinctApplied) FResultIndex.reset();
  }
  if (FDistinctApplied) {
    // One index serves both the order and DISTINCT: the fields of the order come first, then the
    // distinct fields not among them. ORDER BY name DESC with distinct id and name gives NAME
    // DESC, ID ASC. Both lists are already in upper case, so plain equality finds the common
    // fields.
    std::vector<std::string> fields, asc, cs;
    if (FResultIndex) {
      fields = FResultIndex->Fields;
      asc = FResultIndex->AscDesc;
      cs = FResultIndex->Case;
    }
    for (const std::string& f : FDistinctFieldNames)
      if (std::find(fields.begin(), fields.end(), f) == fields.end()) {
        fields.push_back(f);
        asc.push_back("ASC");
        cs.push_back("CASE");
      }
    t.ApplyDistinct(fields, asc, cs);
    FResultIndex.reset();
  }
  if (FFilter) {
    if (!filterFirst) t.Handle()->SetSQLFilter(FFilter.get(), parentQueryAO, parentCursor);
    // An operator above reads the table from its first row itself; a root is read as it is.
    if (isRootAO) t.First();
  }
  TQorAO::Execute(isRootAO, parentQueryAO, parentCursor);
}

// Lets the copying operator above sort its result instead of building a new index on the source
// table. The order stays here when the table already has one selected or owns a fitting index, as
// reading through that is enough. Once handed over it is cleared, so that Execute does not sort a
// second time.
bool TQorAOTable::TransferIndexToParentIfNeeded(std::vector<std::string>& fieldNamesList,
                                                std::vector<std::string>& ascDescList,
                                                std::vector<std::string>& caseSensitivityList) {
  if (!FResultDataset) throw EQorException(10513, "Nil pointer occured");
  if (!FResultIndex || FResultIndex->Fields.empty()) return false;
  TQorTable& t = *FResultDataset;
  if (!t.IndexName().empty() || !t.IndexFieldNames().empty()) return false;
  if (t.IndexExists(FResultIndex->Fields, FResultIndex->AscDesc, FResultIndex->Case)) return false;
  fieldNamesList = FResultIndex->Fields;
  ascDescList = FResultIndex->AscDesc;
  caseSensitivityList = FResultIndex->Case;
  FResultIndex.reset();
  return true;
}

// ---- TQorAOJoin -------------------------------------------------------------------------------

TQorAOJoin::TQorAOJoin(std::unique_ptr<TQorAO> left, std::unique_ptr<TQorAO> right,
                       TQorJoinType joinType, bool isNatural, const TQorFields* fieldList1,
                       const TQorFields* fieldList2,
                       std::unique_ptr<TQorSQLExpression> joinCondition)
    : TQorAO(std::move(left), std::move(right)),
      FJoinType(joinType),
      FJoinCondition(std::move(joinCondition)) {
  FIsMaterialized = false;
  const bool noKeys = (fieldList1 == nullptr || fieldList1->ItemCount() == 0) &&
                      (fieldList2 == nullptr || fieldList2->ItemCount() == 0);
  // An inner join without keys or condition pairs each row with each, so it is run as a cross
  // join.
  if (FJoinType == ajtInner && !isNatural && !FJoinCondition && noKeys) FJoinType = ajtCross;
  FCross = FJoinType == ajtCross;
  FInner = FJoinType == ajtInner;
  FOuterJoin = !FCross && !FInner;
  TQorAO& l = *FLeftAO;
  TQorAO& r = *FRightAO;
  // The left input's columns come first, so a link number below leftCount belongs to the left
  // input and any other to the right. The key code below depends on this split.
  for (int32_t i = 0; i < l.FieldCount(); ++i) AddChildLink(l, i, false);
  for (int32_t i = 0; i < r.FieldCount(); ++i) AddChildLink(r, i, false);
  const int32_t leftCount = l.FieldCount();
  if (isNatural) {
    // A natural join takes as keys the columns whose names are equal in both inputs. The
    // comparison must run before UniquifyFieldNames, which would turn the second id into id_1 and
    // hide the match. The keys are unhidden here and in the inputs, because they have to be
    // readable when rows are compared.
    for (int32_t ri = 0; ri < r.FieldCount(); ++ri)
      for (int32_t li = 0; li < leftCount; ++li) {
        if (!SameText(FFieldLinks[static_cast<size_t>(li)].FieldName,
                      FFieldLinks[static_cast<size_t>(leftCount + ri)].FieldName))
          continue;
        FLeftKeys.push_back(li);
        FRightKeys.push_back(leftCount + ri);
        FFieldLinks[static_cast<size_t>(li)].IsHidden = false;
        FFieldLinks[static_cast<size_t>(leftCount + ri)].IsHidden = false;
        l.FieldExists(FFieldLinks[static_cast<size_t>(li)].FieldName, "", true, nullptr, false,
                      false);
        r.FieldExists(FFieldLinks[static_cast<size_t>(leftCount + ri)].FieldName, "", true, nullptr,
                      false, false);
      }
  } else if (!FCross) {
    std::vector<int32_t> k1, k2;
    auto resolve = [&](const TQorFields* list, std::vector<int32_t>& keys, int32_t code) {
      if (list == nullptr) return;
      for (int32_t i = 0; i < list->ItemCount(); ++i) {
        const TQorSelectListItem& item = list->Items()[static_cast<size_t>(i)];
        std::vector<int32_t> numbers;
        const int32_t n = FieldExists(item.FieldName, item.TableName, true, &numbers, false, false);
        // A key must match exactly one column. A count of 0 means unknown and more than 1 means
        // ambiguous; both are refused.
        if (n != 1)
          throw EQorException(code,
                              "Invalid field for join operation. Table name = '%s', FieldName = "
                              "'%s', i = %d, FieldExists = %d",
                              {item.TableName, item.FieldName, i, n});
        keys.push_back(numbers[0]);
      }
    };
    resolve(fieldList1, k1, 10331);
    resolve(fieldList2, k2, 10332);
    if (k1.size() != k2.size())
      throw EQorException(10332, "Error - different list lengths. L1 = %d, L2 = %d",
                          {static_cast<int32_t>(k1.size()), static_cast<int32_t>(k2.size())});
    // The two fields of a pair may be written in either order. With three left columns, y.id =
    // x.id gives 4 and 0, and the pair is stored as left key 0 and right key 4. Two fields from
    // the same side are refused.
    for (size_t i = 0; i < k1.size(); ++i) {
      const bool firstLeft = k1[i] < leftCount, secondLeft = k2[i] < leftCount;
      if (firstLeft == secondLeft)
        throw EQorException(10334,
                            "Both join fields are from the same table. Field1 = '%s', Field2 = "
                            "'%s', No1 = %d, No2 = %d.",
                            {FFieldLinks[static_cast<size_t>(k1[i])].FieldName,
                             FFieldLinks[static_cast<size_t>(k2[i])].FieldName, k1[i], k2[i]});
      FLeftKeys.push_back(firstLeft ? k1[i] : k2[i]);
      FRightKeys.push_back(firstLeft ? k2[i] : k1[i]);
    }
  }
  // Both inputs are read in key order, which the merge in NextInnerOrOneSided needs: it gives up a
  // scan at the first larger key. The index takes the names used in the inputs, not the ones of
  // this join.
  if (!FLeftKeys.empty()) {
    std::vector<std::string> ln, rn;
    for (size_t i = 0; i < FLeftKeys.size(); ++i) {
      const TQorFieldLink& a = FFieldLinks[static_cast<size_t>(FLeftKeys[i])];
      const TQorFieldLink& b = FFieldLinks[static_cast<size_t>(FRightKeys[i])];
      ln.push_back(a.AO->FieldLink(a.FieldNo).FieldName);
      rn.push_back(b.AO->FieldLink(b.FieldNo).FieldName);
    }
    l.SetIndex(JoinNames(ln), "", "");
    r.SetIndex(JoinNames(rn), "", "");
  }
  UniquifyFieldNames();
}

void TQorAOJoin::Execute(bool isRootAO, TQorAO* parentQueryAO, TQorCursor* parentCursor) {
  if (FJoinCondition) FJoinCondition->AssignAO(this, parentQueryAO, parentCursor);
  TQorAO::Execute(isRootAO, parentQueryAO, parentCursor);
}

// For inner and full joins the input with fewer rows becomes the left one, which drives the loop:
// 1000 rows against 10 are exchanged, so 10 rows drive. The counts are known now because the
// children have run. The links keep their pointers to the inputs and need no change. One-sided
// joins stay as written, since their side decides which rows must all appear.
void TQorAOJoin::AfterChildrenExecuted() {
  if ((FInner || FJoinType == ajtFullOuter) && FRightAO->RecordCount() < FLeftAO->RecordCount()) {
    std::swap(FLeftAO, FRightAO);
    std::swap(FLeftKeys, FRightKeys);
    FExchanged = true;
  }
}

// The driving input is the one whose rows a one-sided outer join must all put out. The other one
// is scanned for partners.
TQorAO* TQorAOJoin::Driving() const {
  return FJoinType == ajtRightOuter ? FRightAO.get() : FLeftAO.get();
}

TQorAO* TQorAOJoin::Scanned() const {
  return FJoinType == ajtRightOuter ? FLeftAO.get() : FRightAO.get();
}

// Compares the current keys as driving row minus scanned row: positive means that the scanned row
// is still behind, negative that it is already past, zero a match. For a right join the sign is
// turned because the right input drives there. An input at its end counts as null.
int TQorAOJoin::CompareKeys() {
  TQorVariant lv, rv;
  for (size_t k = 0; k < FLeftKeys.size(); ++k) {
    const TQorFieldLink& a = FFieldLinks[static_cast<size_t>(FLeftKeys[k])];
    const TQorFieldLink& b = FFieldLinks[static_cast<size_t>(FRightKeys[k])];
    // After an exchange the first key list still names the links of the left input.
    const TQorFieldLink& onLeft = a.AO == FLeftAO.get() ? a : b;
    const TQorFieldLink& onRight = a.AO == FLeftAO.get() ? b : a;
    if (FLeftAO->Eof())
      lv.Clear(bftUnknown);
    else
      onLeft.AO->GetFieldValue(lv, onLeft.FieldNo, false, true);
    if (FRightAO->Eof())
      rv.Clear(bftUnknown);
    else
      onRight.AO->GetFieldValue(rv, onRight.FieldNo, false, true);
    int leftMinusRight;
    // A null key gets a decision without a comparison. In a left join a null on the driving side
    // gives -1 and ends the scan without partners, while a null on the scanned side gives 1 and is
    // stepped over. Two nulls also give -1, so they do not match.
    if (lv.IsNull()) {
      leftMinusRight = -1;  // nulls never match
    } else if (rv.IsNull()) {
      leftMinusRight = 1;
    } else {
      TQorCompareResult c;
      try {
        c = lv.Compare(rv, false, false, false);
      } catch (const std::exception& e) {
        throw EQorException(10328, "Cannot compare values for fields: %s, %s. Error: %s",
                            {onLeft.FieldName, onRight.FieldName, std::string(e.what())});
      }
      if (c == cmprEqual) continue;
      leftMinusRight = c == cmprLower ? -1 : 1;
    }
    return FJoinType == ajtRightOuter ? -leftMinusRight : leftMinusRight;
  }
  return 0;
}

bool TQorAOJoin::ConditionHolds() {
  if (!FJoinCondition || FJoinCondition->IsEmpty()) return true;
  // The null marks are cleared first, because the condition has to see the real values of both
  // current rows. The marks concern only a row put out without a partner.
  LeftAONull = RightAONull = false;
  return FJoinCondition->GetResult();
}

// Resets the whole state so that the join can be read again from the start, and then moves to the
// first result row. Which empty input ends the join depends on its type: a left join with an empty
// right input still puts out each left row.
void TQorAOJoin::StreamFirst() {
  FEnd = false;
  LeftAONull = RightAONull = false;
  FScanning = FHaveRunStart = FPendingAdvance = FRunSetForDriving = false;
  FPartners = 0;
  FMatchedRight.clear();
  FRightPass = FRightPassStarted = false;
  FFirstCall = true;
  FLeftAO->First();
  FRightAO->First();
  const bool le = FLeftAO->Eof(), re = FRightAO->Eof();
  switch (FJoinType) {
    case ajtCross:
    case ajtInner:
      FEnd = le || re;
      break;
    case ajtLeftOuter:
      FEnd = le;
      break;
    case ajtRightOuter:
      FEnd = re;
      break;
    case ajtFullOuter:
      FEnd = le && re;
      break;
  }
  if (!FEnd) StreamNext();
}

// Finds the next pair by a merge over sorted keys, keeping its place between calls. With driving
// keys 1, 1, 2 and scanned keys 1, 1, 2, the first driving row meets both ones and stops at 2; the
// second goes back to the start of the run and meets them again; the third moves past them to 2.
// That makes five rows. Without keys every scanned row compares as equal, and the condition alone
// decides.
bool TQorAOJoin::NextInnerOrOneSided() {
  TQorAO* d = FJoinType == ajtFullOuter ? FLeftAO.get() : Driving();
  TQorAO* s = FJoinType == ajtFullOuter ? FRightAO.get() : Scanned();
  TQorTable& sds = *s->ResultDataset();
  const bool keyed = !FLeftKeys.empty();
  for (;;) {
    // The driving input moves on only now, because the partnerless row put out last was still
    // being read from it.
    if (FPendingAdvance) {
      FPendingAdvance = false;
      d->Next();
      FScanning = false;
    }
    if (d->Eof()) return false;
    if (!FScanning) {
      FScanning = true;
      FPartners = 0;
      FRunSetForDriving = false;
      // The scan starts again at the remembered row rather than at the beginning. Starting at the
      // first match lets a repeated driving key meet the same partners again.
      if (FHaveRunStart)
        sds.GotoBookmark(FRunStart);
      else
        s->First();
    } else {
      s->Next();
    }
    while (!s->Eof()) {
      const int c = keyed ? CompareKeys() : 0;
      if (c > 0) {
        // Later driving keys are not smaller: their scans need not start before this row.
        FRunStart = sds.GetBookmark();
        FHaveRunStart = true;
        s->Next();
        continue;
      }
      if (c < 0) break;
      if (!FRunSetForDriving) {
        FRunStart = sds.GetBookmark();
        FHaveRunStart = true;
        FRunSetForDriving = true;
      }
      // Only a row that passes the condition counts as a partner. If the keys match but the
      // condition rejects each candidate, an outer join still puts the driving row out with nulls.
      if (ConditionHolds()) {
        ++FPartners;
        // The bookmark marks this right row as used, so that NextFullOuter does not put it out
        // again in its second pass.
        if (FJoinType == ajtFullOuter) FMatchedRight.insert(sds.GetBookmark());
        return true;
      }
      s->Next();
    }
    FScanning = false;
    if (FOuterJoin && FPartners == 0) {
      // The driving row once, without a partner.
      if (d == FLeftAO.get())
        RightAONull = true;
      else
        LeftAONull = true;
      FPendingAdvance = true;
      return true;
    }
    d->Next();
  }
}

// Works in two passes: first as an outer join driven by the left input, then over the right input
// for the rows whose bookmarks the first pass did not record. If the left input is empty, the
// second pass begins at once and shows each right row.
bool TQorAOJoin::NextFullOuter() {
  if (!FRightPass) {
    if (!FLeftAO->Eof() && NextInnerOrOneSided()) return true;
    FRightPass = true;
  }
  // The right rows no left row matched, once each.
  TQorTable& rds = *FRightAO->ResultDataset();
  if (!FRightPassStarted) {
    FRightPassStarted = true;
    FRightAO->First();
  } else {
    FRightAO->Next();
  }
  while (!FRightAO->Eof() && FMatchedRight.count(rds.GetBookmark()) != 0) FRightAO->Next();
  if (FRightAO->Eof()) return false;
  LeftAONull = true;
  return true;
}

void TQorAOJoin::StreamNext() {
  LeftAONull = RightAONull = false;
  if (FEnd) return;
  // The right input runs fastest: for each left row it is read to its end and started again. Two
  // left rows and three right rows give six pairs. The first call uses the rows StreamFirst has
  // already placed, without a step.
  if (FCross) {
    for (;;) {
      if (FFirstCall) {
        FFirstCall = false;
      } else {
        FRightAO->Next();
        if (FRightAO->Eof()) {
          FLeftAO->Next();
          if (FLeftAO->Eof()) {
            FEnd = true;
            return;
          }
          FRightAO->First();
        }
      }
      if (ConditionHolds()) return;
    }
  }
  FFirstCall = false;
  const bool found = FJoinType == ajtFullOuter ? NextFullOuter() : NextInnerOrOneSided();
  if (!found) FEnd = true;
}

bool TQorAOJoin::StreamEof() {
  return FEnd;
}

int64_t TQorAOJoin::StreamRecordCount() {
  if (FIsMaterialized) return TQorAO::StreamRecordCount();
  // Only a cross join can tell its size in advance, as the product of its inputs. For the others 0
  // stands for a number not yet known.
  if (FCross) return FLeftAO->RecordCount() * FRightAO->RecordCount();
  return 0;
}

// ---- TQorAOUnion ------------------------------------------------------------------------------

TQorAOUnion::TQorAOUnion(std::unique_ptr<TQorAO> left, std::unique_ptr<TQorAO> right,
                         TQorUnionType unionType, TQorAO* parentQueryAO, TQorCursor* parentCursor,
                         bool isCorresponding, bool bDistinct, const TQorFields* fieldList)
    : TQorAO(std::move(left), std::move(right)), FUnionType(unionType), FDistinct(bDistinct) {
  FIsMaterialized = false;
  FIsUnionAO = true;
  if (FUnionType != autUnion && FUnionType != autIntersect && FUnionType != autExcept)
    throw EQorException(10336, "Invalid union type = %d", {static_cast<int32_t>(FUnionType)});
  TQorAO& l = *FLeftAO;
  TQorAO& r = *FRightAO;
  // The inputs run during construction, since the columns are paired by what they finally show.
  // Their names, order and filters must therefore be complete before the union is made.
  l.Execute(false, parentQueryAO, parentCursor);
  r.Execute(false, parentQueryAO, parentCursor);
  std::vector<std::pair<int32_t, int32_t>> pairs;
  const int32_t lc = l.VisibleFieldCount(), rc = r.VisibleFieldCount();
  if (fieldList != nullptr) {
    if (fieldList->ItemCount() == 0)
      throw EQorException(10337, "Empty field list, item count = %d", {0});
    // With an explicit list only the named columns are paired, in the order of the list. A name
    // that one of the inputs lacks is passed over; it becomes an error only if no pair is left at
    // all.
    for (const TQorSelectListItem& item : fieldList->Items()) {
      int32_t a = -1, b = -1;
      for (int32_t i = 0; i < lc && a < 0; ++i)
        if (SameText(l.VisibleDisplayName(i), item.FieldName)) a = l.GetFieldNoByVisibleNumber(i);
      for (int32_t i = 0; i < rc && b < 0; ++i)
        if (SameText(r.VisibleDisplayName(i), item.FieldName)) b = r.GetFieldNoByVisibleNumber(i);
      if (a >= 0 && b >= 0) pairs.emplace_back(a, b);
    }
  } else {
    // Inputs of different widths do not pair by position.
    if (!isCorresponding && lc != rc)
      throw EQorException(10338, "Error - different list lengths. L1 = %d, L2 = %d", {lc, rc});
    for (int32_t i = 0; i < lc; ++i) {
      const int32_t a = l.GetFieldNoByVisibleNumber(i);
      int32_t b = -1;
      // By name, left (id, name) and right (name, id, x) give the pairs id with id and name with
      // name, and x drops out. By position, column i goes with column i, which is why the widths
      // were compared before.
      if (isCorresponding) {
        for (int32_t j = 0; j < rc && b < 0; ++j)
          if (SameText(r.VisibleDisplayName(j), l.VisibleDisplayName(i)))
            b = r.GetFieldNoByVisibleNumber(j);
      } else {
        b = r.GetFieldNoByVisibleNumber(i);
      }
      if (b >= 0) pairs.emplace_back(a, b);
    }
  }
  const bool compares = FUnionType != autUnion || FDistinct;
  for (const auto& [a, b] : pairs) {
    const TQorFieldLink& la = l.FieldLink(a);
    const TQorFieldLink& rb = r.FieldLink(b);
    // Rows compared by these columns would need an index on them, which no BLOB may enter.
    if (compares && (IsUnorderable(la.FieldType) || IsUnorderable(rb.FieldType)))
      throw EQorException(20295, msg::CannotIndexBlob,
                          {IsUnorderable(la.FieldType) ? la.FieldName : rb.FieldName});
    TQorFieldLink link;
    link.AO = &l;
    link.FieldNo = a;
    link.FieldName = la.DisplayName.empty() ? la.FieldName : la.DisplayName;
    link.DisplayName = link.FieldName;
    link.FieldType = la.FieldType;
    // The type follows the left input while the size is the larger of the two, so texts of length
    // 10 and 20 are stored in a column of 20 and the right input's texts are not cut.
    link.FieldSize = std::max(la.FieldSize, rb.FieldSize);
    link.FieldPrecision = la.FieldPrecision;
    link.BLOBCompressionAlgorithm = la.BLOBCompressionAlgorithm;
    link.BLOBCompressionMode = la.BLOBCompressionMode;
    link.BLOBBlockSize = la.BLOBBlockSize;
    FFieldLinks.push_back(std::move(link));
    // These three lists run in step with the links: entry k describes result column k.
    // RedirectLink, AsStored and GetKeyValue use a field number as an index into them.
    FLeftFields.push_back(a);
    FRightFields.push_back(b);
    FStoredTypes.push_back(AdvancedFieldTypeToBaseFieldType(PlainType(la.FieldType)));
  }
  if (FFieldLinks.empty()) throw EQorException(10339, "Empty field list, item count = %d", {0});
  UniquifyFieldNames();
  if (FDistinct) {
    std::vector<std::string> names;
    for (const TQorFieldLink& link : FFieldLinks) names.push_back(link.FieldName);
    ApplyDistinct(JoinNames(names));
  }
}

void TQorAOUnion::RedirectLink(int32_t fieldNo, TQorAO*& child, int32_t& childFieldNo) {
  // While the left input is read, or once the result is finished, the link is right as it stands.
  // In between, the value comes from the paired column of the right input.
  if (FFromLeft || FIsMaterialized) return;
  child = FRightAO.get();
  childFieldNo = FRightFields[static_cast<size_t>(fieldNo)];
}

// Brings a value to the form in which the result table would hold it, so that rows are compared as
// they would look once stored. Without this step an equal value of another type in the right input
// could count as different. A null stays as it is.
void TQorAOUnion::AsStored(TQorVariant& value, size_t k) const {
  if (value.IsNull() || k >= FStoredTypes.size()) return;
  const TQorBaseFieldType t = FStoredTypes[k];
  if (t != bftUnknown) {
    // A number the result's integer column cannot hold is refused as its write would be, not
    // compared as its low bytes.
    if (k < FFieldLinks.size()) value.CheckFitsField(t, FFieldLinks[k].FieldName);
    value.Cast(t);
  }
  // Stored, a text of no characters is a null (as the cursor's write makes it).
  if (value.IsStringDataType() && value.DataSize() <= 1) value.Clear(value.DataType());
}

void TQorAOUnion::GetKeyValue(TQorVariant& value, int32_t fieldNo) {
  GetFieldValue(value, fieldNo, false, true);
  AsStored(value, static_cast<size_t>(fieldNo));
}

// Joins the keys of the paired columns into one string for a row. With keepUnconverted a value
// that does not fit the result column is used as it was read instead of raising an error. That is
// meant for right rows, which INTERSECT and EXCEPT only count and do not write.
std::string TQorAOUnion::RowKey(TQorAO& input, const std::vector<int32_t>& fields,
                                bool keepUnconverted) {
  std::string key;
  TQorVariant v;
  for (size_t k = 0; k < fields.size(); ++k) {
    input.GetFieldValue(v, fields[k], false, true);
    if (keepUnconverted) {
      try {
        AsStored(v, k);
      } catch (const std::exception&) {
        // The value is read again because the failed conversion may have changed it.
        input.GetFieldValue(v, fields[k], false, true);
      }
    } else {
      AsStored(v, k);
    }
    AppendKey(key, v);
  }
  return key;
}

bool TQorAOUnion::Accept() {
  if (FUnionType == autUnion) return true;
  const std::string key = RowKey(*FLeftAO, FLeftFields, false);
  auto it = FRightCounts.find(key);
  const bool present = it != FRightCounts.end() && it->second > 0;
  // With three equal rows on the left and two on the right, INTERSECT ALL accepts two: the count
  // falls from 2 to 0 and the third row finds nothing. EXCEPT ALL refuses those two and accepts
  // the third. In the distinct forms the count stays as it is, and FillResultTable removes the
  // repeats.
  if (FUnionType == autIntersect) {
    // ALL keeps min(m, n) copies of a row.
    if (present && !FDistinct) --it->second;
    return present;
  }
  // EXCEPT: ALL keeps max(m - n, 0) copies.
  if (present) {
    if (!FDistinct) --it->second;
    return false;
  }
  return true;
}

void TQorAOUnion::StreamFirst() {
  FEnd = false;
  FFromLeft = true;
  FRightCounts.clear();
  // INTERSECT and EXCEPT need to know the right rows before the first left row can be judged. The
  // whole right input is read into counts by key, which are held in memory.
  if (FUnionType != autUnion) {
    for (FRightAO->First(); !FRightAO->Eof(); FRightAO->Next())
      ++FRightCounts[RowKey(*FRightAO, FRightFields, true)];
  }
  FLeftAO->First();
  FRightAO->First();
  // Tells StreamNext that the left input already stands on its first row, which must be tested
  // before any step is made.
  FStarted = false;
  StreamNext();
}

void TQorAOUnion::StreamNext() {
  if (FEnd) return;
  if (FFromLeft) {
    if (FStarted) FLeftAO->Next();
    FStarted = true;
    while (!FLeftAO->Eof() && !Accept()) FLeftAO->Next();
    if (!FLeftAO->Eof()) return;
    // The right rows of INTERSECT and EXCEPT serve only for comparison, so those end with the left
    // input. A union goes on with the right input from its first row.
    if (FUnionType != autUnion) {
      FEnd = true;
      return;
    }
    FFromLeft = false;
    FRightAO->First();
  } else {
    FRightAO->Next();
  }
  if (FRightAO->Eof()) FEnd = true;
}

bool TQorAOUnion::StreamEof() {
  return FEnd;
}

int64_t TQorAOUnion::StreamRecordCount() {
  return FIsMaterialized ? TQorAO::StreamRecordCount() : 0;
}

// ---- TQorAOTableExpr --------------------------------------------------------------------------

TQorAOTableExpr::TQorAOTableExpr(std::unique_ptr<TQorAO> child)
    : TQorAO(std::move(child), nullptr) {
  // An operator that adds nothing to the rows of its child and only copies them into a table of
  // its own. Its work lies in the column list, the order and the limit it carries; the stream
  // methods below just pass the calls on.
  FIsMaterialized = false;
  CopyChildFields(true);
  UniquifyFieldNames();
}

void TQorAOTableExpr::StreamFirst() {
  FLeftAO->First();
}

void TQorAOTableExpr::StreamNext() {
  FLeftAO->Next();
}

bool TQorAOTableExpr::StreamEof() {
  return FLeftAO->Eof();
}

int64_t TQorAOTableExpr::StreamRecordCount() {
  return FIsMaterialized ? TQorAO::StreamRecordCount() : FLeftAO->RecordCount();
}

// The limit goes down to the child only if this operator took it. When it was refused because of a
// pending order or DISTINCT, the child has to deliver all its rows too.
void TQorAOTableExpr::SetTopRowCount(int64_t firstRowNo, int64_t topRowCount) {
  const int64_t before = FTopRowCount, beforeFirst = FFirstRowNo;
  TQorAO::SetTopRowCount(firstRowNo, topRowCount);
  if ((FTopRowCount != before || FFirstRowNo != beforeFirst) && FLeftAO)
    FLeftAO->SetTopRowCount(firstRowNo, topRowCount);
}

// Takes over the order of a source table that has no index for it, and sorts the copied result
// instead. This must happen before the base execution, which creates the result table from the
// links as they are then.
void TQorAOTableExpr::Execute(bool isRootAO, TQorAO* parentQueryAO, TQorCursor* parentCursor) {
  if (FExecuted) return;
  auto* table = dynamic_cast<TQorAOTable*>(FLeftAO.get());
  std::vector<std::string> fields, asc, cs;
  if (table != nullptr && table->TransferIndexToParentIfNeeded(fields, asc, cs)) {
    // The names are those of the source table and must be turned into names of this operator. A
    // column is looked for by its own name first, then by the alias it has in the source table's
    // select list.
    for (std::string& f : fields) {
      int32_t no = -1;
      if (FindFieldInFieldLinks(f, no)) continue;
      std::vector<int32_t> numbers;
      if (table->FieldExists(f, "", false, &numbers, false, false) == 0) continue;
      const TQorFieldLink& c = table->FieldLink(numbers[0]);
      if (!c.DisplayName.empty() && FindFieldInFieldLinks(c.DisplayName, no)) {
        f = c.DisplayName;
        continue;
      }
      // The sort column is carried in the result table without being shown.
      table->FieldExists(f, "", true, nullptr, false, false);
      AddChildLink(*table, numbers[0], false);
      FFieldLinks.back().IsHidden = false;
      // Adding a column may clash with a name already here, so the names are made unique again,
      // and the index field is read only after that.
      UniquifyFieldNames();
      f = FFieldLinks.back().FieldName;
    }
    std::string ascList, csList;
    for (size_t i = 0; i < fields.size(); ++i) {
      // SetIndex expects the descending and the case-insensitive fields as lists of names, so the
      // lists that ran in step are taken apart again.
      if (asc[i] == "DESC") ascList += fields[i] + ";";
      if (cs[i] == "NO_CASE") csList += fields[i] + ";";
    }
    SetIndex(JoinNames(fields), ascList, csList);
  }
  TQorAO::Execute(isRootAO, parentQueryAO, parentCursor);
}

// ---- TQorAODerivedTable ----------------------------------------------------------------------

TQorAODerivedTable::TQorAODerivedTable(std::unique_ptr<TQorAO> child)
    : TQorAOTableExpr(std::move(child)) {
  // The shown columns of the derived table, in its select list's order.
  FFieldLinks.clear();
  // The links made by the base class are replaced, because a derived table shows exactly the
  // select list of its child, under the aliases given there.
  TQorAO& c = *FLeftAO;
  for (int32_t v = 0; v < c.VisibleFieldCount(); ++v) {
    AddChildLink(c, c.GetFieldNoByVisibleNumber(v), false);
    FFieldLinks.back().IsHidden = false;
    FFieldLinks.back().FieldName = c.VisibleDisplayName(v);
  }
  // The seal must be set before the names are made unique. UniquifyFieldNames takes names through
  // GetFieldName, which for an unsealed operator would go down to the child and lose the aliases
  // set just above.
  FColumnsSealed = true;
  UniquifyFieldNames();
  // The display names stay as written even where the own names had to differ: two columns shown as
  // k become k and k_1 inside, and both still show as k.
  for (int32_t v = 0; v < FieldCount(); ++v)
    FFieldLinks[static_cast<size_t>(v)].DisplayName = c.VisibleDisplayName(v);
}

// ---- TQorAOGroupBy ----------------------------------------------------------------------------

namespace {

// Whether the operator reads a table of a database file in place.
bool ReadsDiskTable(const TQorAO& ao) {
  if (!ao.IsTableAO() || ao.ResultDataset() == nullptr) return false;
  const auto* cursor = dynamic_cast<const TQorLocalCursor*>(ao.ResultDataset()->Handle());
  return cursor != nullptr && dynamic_cast<TQorDiskTableData*>(cursor->TableData()) != nullptr;
}

// The input a grouping sorts. A table of a database file without an index on the grouped
// columns is first copied in its stored order, and the copy is sorted: walking the file's records
// in the order of an index made for the query reads a record page for nearly every row once the
// table outgrows the page cache. Tables in memory, and file tables with such an index, are read
// in place.
std::unique_ptr<TQorAO> GroupingInput(std::unique_ptr<TQorAO> child, const TQorFields* fieldList) {
  // Without grouped columns nothing has to be sorted, and an input that already has a select list
  // or does not read a file table is used as it is.
  if (!child || fieldList == nullptr || fieldList->ItemCount() == 0 || child->SelectListSet() ||
      !ReadsDiskTable(*child))
    return child;
  std::vector<std::string> names, asc, cs;
  for (const TQorSelectListItem& item : fieldList->Items()) {
    names.push_back(item.FieldName);
    asc.push_back("ASC");
    cs.push_back("CASE");
  }
  bool indexed = false;
  try {
    indexed = child->ResultDataset()->IndexExists(names, asc, cs);
  } catch (const EQorException&) {
    // A name of the select list rather than of the table: no index of the table has it.
  }
  if (indexed) return child;
  // The copy answers to the table's name, as the table did: a subquery of the select list reads
  // the grouped columns through it by their qualified names once the copy is made.
  const std::string name = !child->TableAlias().empty() ? child->TableAlias() : child->TableName();
  auto copy = std::make_unique<TQorAOTableExpr>(std::move(child));
  copy->SetTableAlias(name);
  return copy;
}

}  // namespace

// Makes the grouping over an input sorted by the grouped columns, so that the rows of one group
// follow each other. Without a field list the whole input is a single group.
TQorAOGroupBy::TQorAOGroupBy(std::unique_ptr<TQorAO> child, const TQorFields* fieldList,
                             const std::vector<TQorSelectListItem>* fieldRefs)
    : TQorAO(GroupingInput(std::move(child), fieldList), nullptr) {
  FIsMaterialized = false;
  FIsGroupByAO = true;
  FNoGroupBy = fieldList == nullptr || fieldList->ItemCount() == 0;
  TQorAO& c = *FLeftAO;
  for (int32_t i = 0; i < c.FieldCount(); ++i) {
    AddChildLink(c, i, true);
    // The input's columns can be found but are not part of the output. Those named in GROUP BY are
    // shown again by the lookup below; others can still be read inside aggregates.
    FFieldLinks.back().IsHidden = true;
  }
  // A join below reports the columns of both tables by their own names: two of one name (x.k and
  // y.k) would make two result fields of one name.
  UniquifyFieldNames();
  if (FNoGroupBy) return;
  std::vector<std::string> names;
  for (int32_t i = 0; i < fieldList->ItemCount(); ++i) {
    const TQorSelectListItem& item = fieldList->Items()[static_cast<size_t>(i)];
    std::vector<int32_t> numbers;
    int32_t n = FieldExists(item.FieldName, item.TableName, true, &numbers, false, false);
    if (n == 0 && fieldRefs != nullptr) {
      // GROUP BY an alias of the select list.
      for (const TQorSelectListItem& ref : *fieldRefs) {
        // Only an alias that is not an aggregate may be grouped by, since an aggregate has no
        // value before the groups exist. A source column of that name has already been preferred,
        // because this runs only when the first lookup found nothing.
        if (!SameText(ref.Pseudonym, item.FieldName)) continue;
        if (ref.IsExpression && ref.ValueExpr && ref.ValueExpr->IsAggregated()) continue;
        n = FieldExists(ref.FieldName, ref.TableName, true, &numbers, false, false);
        break;
      }
    }
    if (n == 0 || numbers.empty())
      throw EQorException(20245,
                          "Invalid field for 'GROUP BY.' Table name = '%s', FieldName = '%s', i "
                          "= %d, FieldExists = %d",
                          {item.TableName, item.FieldName, i, n});
    FGroupLinks.push_back(numbers[0]);
    names.push_back(FFieldLinks[static_cast<size_t>(numbers[0])].FieldName);
  }
  FGroupFieldNames = JoinNames(names);
  std::vector<std::string> childNames;
  for (int32_t no : FGroupLinks) {
    const TQorFieldLink& link = FFieldLinks[static_cast<size_t>(no)];
    childNames.push_back(c.FieldLink(link.FieldNo).FieldName);
  }
  // SameGroup compares only neighbouring rows, so without this order one group could come out in
  // several pieces. The names are those of the child, which may differ from the unique names used
  // here.
  c.SetIndex(JoinNames(childNames), "", "");
}

void TQorAOGroupBy::SetResultFields(std::vector<TQorSelectListItem>& fieldRefs, bool bDistinct) {
  // Plain columns are checked before the base operation resolves them.
  for (const TQorSelectListItem& item : fieldRefs) {
    if (item.IsExpression || item.AllFields) continue;
    std::vector<int32_t> numbers;
    if (FieldExists(item.FieldName, item.TableName, false, &numbers, false, false) == 0)
      throw EQorException(10341, "Cannot find field %s in table %s",
                          {item.FieldName, item.TableName});
    // Outside aggregates only grouped columns have one value for the whole group. Each link a name
    // stands for must be among them, so an ambiguous name with one ungrouped match is refused.
    for (int32_t no : numbers)
      if (!Contains(FGroupLinks, no))
        throw EQorException(
            10342,
            "Field is not included in GROUP BY list. Table name = '%s', Field "
            "name = '%s', FieldNo = %d, Found field name = '%s'",
            {item.TableName, item.FieldName, no, FFieldLinks[static_cast<size_t>(no)].FieldName});
  }
  // DISTINCT is held back from the base call and applied only after the expressions have passed
  // their check below.
  TQorAO::SetResultFields(fieldRefs, false);
  for (const TQorFieldLink& link : FFieldLinks) {
    if (!link.IsExpression || link.IsHidden) continue;
    if (!link.Expr->CanBeUsedInGroupBy(FGroupFieldNames))
      throw EQorException(20269,
                          "Expression (Name=\"%s\", DisplayName=\"%s\") cannot be used with "
                          "GROUP BY. Possibly expression is not aggregate, but it uses fields not "
                          "included into group fields",
                          {link.FieldName, link.DisplayName});
  }
  if (bDistinct) {
    std::vector<std::string> names;
    for (int32_t no : FResultOrder) names.push_back(FFieldLinks[static_cast<size_t>(no)].FieldName);
    ApplyDistinct(JoinNames(names));
  }
}

// The filter of a grouping may hold aggregates of its own, so it is reset and fed with rows
// exactly like the computed columns. FilterHolds then tests it once for each finished group.
void TQorAOGroupBy::InitAggregates() {
  for (TQorFieldLink& link : FFieldLinks)
    if (link.IsExpression) link.Expr->Init();
  if (FFilter) FFilter->Init();
}

void TQorAOGroupBy::AccumulateRow() {
  for (TQorFieldLink& link : FFieldLinks)
    if (link.IsExpression) link.Expr->Accumulate();
  if (FFilter) FFilter->Accumulate();
}

// The values are copied, because the input moves on to other rows while they are still needed for
// comparison.
void TQorAOGroupBy::SaveGroup() {
  FGroupValues.resize(FGroupLinks.size());
  for (size_t i = 0; i < FGroupLinks.size(); ++i) {
    if (!FGroupValues[i]) FGroupValues[i] = std::make_unique<TQorVariant>();
    GetFieldValue(*FGroupValues[i], FGroupLinks[i], true, true);
  }
}

bool TQorAOGroupBy::SameGroup() {
  TQorVariant v;
  for (size_t i = 0; i < FGroupLinks.size(); ++i) {
    GetFieldValue(v, FGroupLinks[i], false, true);
    const TQorVariant& g = *FGroupValues[i];
    // For grouping two nulls are equal and form one group, unlike in a join, where null keys do
    // not match.
    if (v.IsNull() || g.IsNull()) {
      if (v.IsNull() != g.IsNull()) return false;
      continue;
    }
    TQorCompareResult c;
    try {
      c = g.Compare(v, false, false, false);
    } catch (const std::exception& e) {
      const std::string& name = FFieldLinks[static_cast<size_t>(FGroupLinks[i])].FieldName;
      throw EQorException(10340, "Cannot compare values for fields: %s, %s. Error: %s",
                          {name, name, std::string(e.what())});
    }
    if (c != cmprEqual) return false;
  }
  return true;
}

void TQorAOGroupBy::StreamFirst() {
  FEnd = false;
  FFirstCall = true;
  FInputEnded = false;
  FCountedWithoutReading = false;
  FLeftAO->First();
  // With GROUP BY an empty input has no groups and gives no rows. Without it one row still comes
  // out, so COUNT(*) over an empty table gives 0.
  if (!FNoGroupBy && FLeftAO->Eof()) {
    FEnd = true;
    return;
  }
  StreamNext();
}

void TQorAOGroupBy::StreamNext() {
  if (FEnd) return;
  TQorAO& c = *FLeftAO;
  if (FNoGroupBy) {
    if (!FFirstCall) {
      FEnd = true;
      return;
    }
    FFirstCall = false;
    bool allCountAll = true, any = false;
    for (TQorFieldLink& link : FFieldLinks) {
      if (!link.IsExpression) continue;
      any = true;
      if (!link.Expr->IsAggregatedCountAll()) allCountAll = false;
    }
    // If each computed column is a plain COUNT(*) and no filter is set, the number of records of
    // the input answers the query without reading a row. A filter rules this out, since it may
    // hold aggregates that need the rows.
    if (any && allCountAll && !FFilter) {
      const int64_t count = c.RecordCount();
      for (TQorFieldLink& link : FFieldLinks)
        if (link.IsExpression) link.Expr->SetCountAll(count);
      FCountedWithoutReading = true;
    } else {
      InitAggregates();
      for (c.First(); !c.Eof(); c.Next()) AccumulateRow();
      // Back to the first row, so that plain columns read beside the aggregates come from a real
      // row and not from the end of the input.
      c.First();
    }
    return;
  }
  if (FFirstCall) {
    FFirstCall = false;
  } else {
    if (FInputEnded) {
      FEnd = true;
      return;
    }
    c.Next();  // the first row of the next group
  }
  // The aggregates are cleared and the group's values saved while the input stands on the first
  // row of the group. For the keys 1, 1, 2 the first group reads two rows, meets 2 and steps back
  // one; the next call steps forward onto 2, reads it and reaches the end. The call after that
  // finds FInputEnded set and finishes.
  InitAggregates();
  SaveGroup();
  for (;;) {
    AccumulateRow();
    c.Next();
    if (c.Eof()) {
      // At its end the input still shows its last row.
      FInputEnded = true;
      break;
    }
    if (!SameGroup()) {
      // Back on the group's last row, which the output row reads.
      c.ResultDataset()->Prior();
      break;
    }
  }
}

bool TQorAOGroupBy::StreamEof() {
  return FEnd;
}

int64_t TQorAOGroupBy::StreamRecordCount() {
  // While the rows still stream this is the number of input rows, an upper limit for the groups
  // when there is a GROUP BY, and not their exact number.
  return FIsMaterialized ? TQorAO::StreamRecordCount() : FLeftAO->RecordCount();
}

// ---- TQorAOSQLTopRowCount ---------------------------------------------------------------------

TQorAOSQLTopRowCount::TQorAOSQLTopRowCount(std::unique_ptr<TQorAO> child)
    : TQorAO(std::move(child), nullptr) {
  // Passes the rows of its child through unchanged. The limit itself takes effect when
  // FillResultTable copies them, so this operator only has to hold the numbers and keep the
  // columns as the child shows them.
  FIsMaterialized = false;
  CopyChildFields(true);
  UniquifyFieldNames();
  // The columns keep the aliases of the select list below, which their names do not carry.
  const TQorAO& c = *FLeftAO;
  if (c.SelectListSet() && c.VisibleFieldCount() == FieldCount())
    for (int32_t i = 0; i < FieldCount(); ++i)
      FFieldLinks[static_cast<size_t>(i)].DisplayName =
          c.FieldLink(c.GetFieldNoByVisibleNumber(i)).DisplayName;
}

void TQorAOSQLTopRowCount::StreamFirst() {
  FLeftAO->First();
}

void TQorAOSQLTopRowCount::StreamNext() {
  FLeftAO->Next();
}

bool TQorAOSQLTopRowCount::StreamEof() {
  return FLeftAO->Eof();
}

int64_t TQorAOSQLTopRowCount::StreamRecordCount() {
  return FIsMaterialized ? TQorAO::StreamRecordCount() : FLeftAO->RecordCount();
}

// The child is told too, so that it can stop early instead of producing rows nobody reads. It
// judges for itself: with an order or DISTINCT pending it ignores the limit, and the cut is then
// made here.
void TQorAOSQLTopRowCount::SetTopRowCount(int64_t firstRowNo, int64_t topRowCount) {
  TQorAO::SetTopRowCount(firstRowNo, topRowCount);
  if (FLeftAO) FLeftAO->SetTopRowCount(firstRowNo, topRowCount);
}

}  // namespace qor
