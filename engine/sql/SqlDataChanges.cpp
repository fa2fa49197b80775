#include "engine/sql/SqlDataChanges.h"

#include <cstring>
#include <utility>

#include "engine/core/FieldTypes.h"
#include "engine/core/QorErrors.h"
#include "engine/core/QorException.h"
#include "engine/core/ValueConversion.h"
#include "engine/dataset/EngineErrors.h"
#include "engine/dataset/LocalCursor.h"
#include "engine/dataset/MemoText.h"
#include "engine/storage/DiskTables.h"
#include "platform/rtl/Clock.h"
#include "platform/rtl/Text.h"

namespace qor {

namespace {

const TTokenTypes kTableNames{tktString, tktQuotedString, tktBracketedString, tktReservedWord,
                              tktParameter};

constexpr const char* kTokenExpected = "Token '%s' expected, but '%s' found at line %d, column %d";
constexpr const char* kTableNameExpected =
    "Table name expected, but '%s' found at line %d, column %d";
constexpr const char* kFieldNameExpected =
    "Field name expected, but '%s' found at line %d, column %d";
constexpr const char* kEndExpected = "Unexpected end of SQL command found at line %d, column %d";
constexpr const char* kPasswordExpected =
    "Quoted password expected (for PASSWORD \"passwordData\"), but '%s' found at line %d, column "
    "%d";
constexpr const char* kCountsDiffer =
    "Number of field names does not equal the number of field values: %d <> %d. Found at line "
    "%d, column %d";

[[noreturn]] void RaiseEnd(int32_t code, const TToken& last) {
  throw EQorException(code, kEndExpected, {last.LineNum, last.ColumnNum});
}

// A token left after the statement's end.
void CheckEnd(TQorLexer& lexer) {
  TToken rest;
  if (lexer.GetCurrentToken(rest))
    throw EQorException(20260, "End of SQL command expected, but '%s' found at line %d, column %d",
                        {rest.Text, rest.LineNum, rest.ColumnNum});
}

// The internal SELECT of UPDATE and DELETE must read the target table alone.
void CheckSingleTable(const TQorSQLSelect& select, const char* statement) {
  const bool single = select.FromTables.size() == 1 &&
                      select.FromTables[0]->TableType == attTable && !select.Distinct &&
                      select.GroupByFields.ItemCount() == 0 &&
                      (!select.HavingCondition || select.HavingCondition->IsEmpty());
  if (!single)
    throw EQorException(30224, "%s changes one table: no join, grouping or DISTINCT", {statement});
}

// A lexer holding a copy of the tokens from first to the end of the lexer's current command,
// after the given leading tokens, positioned on its first token.
std::unique_ptr<TQorLexer> SelectTokens(const TQorLexer& source, int32_t first,
                                        const std::vector<TToken>& leading) {
  auto lexer = std::make_unique<TQorLexer>("", nullptr, true);
  lexer->AddCommand();
  for (const TToken& t : leading) lexer->AddToken(t);
  const TSQLCommand& command = source.Commands(source.CurrentCommandNo());
  for (int32_t i = first; i < command.NumTokens(); ++i)
    lexer->AddToken(command.Tokens[static_cast<size_t>(i)]);
  lexer->SetCurrentTokenNo(0);
  return lexer;
}

TToken Word(const std::string& text, TReservedWord word, const TToken& at) {
  TToken t;
  t.TokenType = word == rwNone ? tktString : tktReservedWord;
  t.ReservedWord = word;
  t.Text = text;
  t.LineNum = at.LineNum;
  t.ColumnNum = at.ColumnNum;
  return t;
}

// The field number of a column of the open table (30115 when it has none of that name).
int32_t FieldNumber(TQorTable& table, const std::string& name) {
  const TQorFieldDefs& defs = table.Handle()->VisibleFieldDefs;
  for (int32_t i = 0; i < defs.Count(); ++i)
    if (rtl::AnsiSameText(defs.GetDef(i).Name, name)) return i;
  throw EQorException(30115, "Field '%s' not found", {name});
}

// The days a date column holds: 0001-01-01 to 9999-12-31.
constexpr int32_t kFirstQorDay = 1;
constexpr int32_t kLastQorDay = 3652059;
constexpr long double kDayMs = 86400000.0L;

// A text a BOOLEAN column takes is one of the words the conversions write and read back
// (TRUE/FALSE, 1/0, in any case); any other text is refused (30051) instead of becoming false.
void CheckLogicalWord(const TQorVariant& value) {
  const std::string word = rtl::UpperCase(value.AsAnsiString());
  if (word == "TRUE" || word == "FALSE" || word == "1" || word == "0") return;
  throw EQorException(
      err::CastFailed, msg::CannotCast,
      {BaseFieldTypeToSQLName(value.DataType()), BaseFieldTypeToSQLName(bftLogical)});
}

}  // namespace

// A number stored into a date, time or time-stamp column is its day count (a time's
// milliseconds); one the column's calendar does not hold is refused (40002), as is a value that
// converts to a day before 0001-01-01 or after 9999-12-31, instead of being kept as a date no
// reader can show. The number is checked itself, as its conversion keeps only the low 32 bits.
void CheckDateTimeFits(const TQorVariant& value, TQorBaseFieldType target) {
  if (IsNumericBaseFieldType(value.DataType()) && value.DataType() != bftCurrency) {
    const long double v = value.AsExtended();
    const bool fits =
        target == bftTime ? (v > -1 && v < kDayMs) : (v >= kFirstQorDay && v < kLastQorDay + 1.0L);
    if (!fits) throw EQorException(err::DateTimeOutOfRange, msg::DateTimeOutOfRange, {double(v)});
  }
  if (target == bftTime) return;
  TQorVariant converted;
  converted.Assign(value, true);
  converted.Cast(target);
  const int32_t day = target == bftDate ? converted.AsQorDate() : converted.AsQorDateTime().Date;
  if (day == EmptyQorDate || (day >= kFirstQorDay && day <= kLastQorDay)) return;
  throw EQorException(err::DateTimeOutOfRange, msg::DateTimeOutOfRange, {QorDateToTDateTime(day)});
}

namespace {

// What a column cannot hold though its type's conversion takes it. A date or time stamp of the
// column's own type is checked too: date arithmetic and casts give days past either end of the
// calendar. A time of any kind is already within its day.
void CheckColumnTakes(const TQorFieldDef& def, const TQorVariant& value) {
  if (value.IsNull()) return;
  const TQorBaseFieldType source = value.DataType();
  if (def.BaseFieldType == bftLogical &&
      (IsStringBaseFieldType(source) || source == bftClob || source == bftWideClob))
    CheckLogicalWord(value);
  else if (IsDateTimeBaseFieldType(def.BaseFieldType) &&
           !(source == bftTime && def.BaseFieldType == bftTime))
    CheckDateTimeFits(value, def.BaseFieldType);
}

// Stores a value into a column of the record being inserted or edited: a null value clears the
// column; BLOB and memo columns take texts as text in the column's stored form (Windows-1252,
// UTF-16 for a wide memo; engine/dataset/MemoText.h), a memo column the other memo kind's value
// as text too, and other values as their bytes; byte-string columns take a BLOB value's bytes
// (MimeToBin); other columns take the value cast to their type, which changes the value's own type
// (the caller's value, not to be read again).
void StoreOwnValue(TQorTable& table, int32_t fieldNo, TQorVariant& value) {
  const TQorAdvancedFieldType type =
      table.Handle()->VisibleFieldDefs.GetDef(fieldNo).AdvancedFieldType;
  if (value.IsNull()) {
    TQorVariant null;
    null.Clear(AdvancedFieldTypeToBaseFieldType(type));
    table.SetFieldValue(null, fieldNo, false);
  } else if (IsBLOBAdvancedFieldType(type)) {
    const std::string bytes = ValueToStoredBlob(AdvancedFieldTypeToBaseFieldType(type), value);
    TQorVariant v;
    v.SetData(bytes.data(), static_cast<int32_t>(bytes.size()),
              AdvancedFieldTypeToBaseFieldType(type), true);
    table.SetFieldValue(v, fieldNo, false);
  } else if ((type == aftBytes || type == aftVarBytes) && value.DataType() == bftBlob) {
    // Bytes written as MimeToBin come as a BLOB value, which no cast turns into a byte string:
    // the column takes them as they are, when they fit.
    const int32_t size = table.Handle()->VisibleFieldDefs.GetDef(fieldNo).FieldSize;
    if (value.DataSize() > size)
      throw EQorException(30052, "Cannot cast from '%s' to '%s'",
                          {BaseFieldTypeToSQLName(bftBlob),
                           BaseFieldTypeToSQLName(AdvancedFieldTypeToBaseFieldType(type))});
    table.FieldByNumber(fieldNo + 1)
        ->SetAsString(std::string(reinterpret_cast<const char*>(value.pData()),
                                  static_cast<size_t>(value.DataSize())));
  } else {
    CheckColumnTakes(table.Handle()->VisibleFieldDefs.GetDef(fieldNo), value);
    table.SetFieldValue(value, fieldNo, false);
  }
}

// The same for a value that stays its owner's (an expression's result): stored from a copy.
void StoreValue(TQorTable& table, int32_t fieldNo, const TQorVariant* value) {
  if (value == nullptr) throw EQorException(30359, "Value is Null");
  TQorVariant v;
  v.Assign(*value, true);
  StoreOwnValue(table, fieldNo, v);
}

// A value to be stored that is a parameter never given one.
[[noreturn]] void RaiseUndefinedValue(TQorTable& table, int32_t fieldNo) {
  const TQorFieldDef& def = table.Handle()->VisibleFieldDefs.GetDef(fieldNo);
  throw EQorException(30356, "Parameter Value undefined (FieldName='%s', Type='%s')",
                      {def.Name, AdvancedFieldTypeToSQLName(def.AdvancedFieldType)});
}

// Ends an insert or edit left open by a failure.
void CancelOpenChange(TQorTable& table) {
  try {
    if (table.State() == db::TDataSetState::dsInsert || table.State() == db::TDataSetState::dsEdit)
      table.Cancel();
  } catch (...) {
    // The failure being raised says more.
  }
}

// The table-data lock of a cursor, held while the object lives.
class TTableDataLock {
 public:
  explicit TTableDataLock(TQorCursor& cursor) : cursor_(cursor) { cursor_.LockTableData(); }
  ~TTableDataLock() { cursor_.UnlockTableData(); }
  TTableDataLock(const TTableDataLock&) = delete;
  TTableDataLock& operator=(const TTableDataLock&) = delete;

 private:
  TQorCursor& cursor_;
};

// The table locks of a change outside a transaction, taken through the cursor that holds the
// table data locked: the table data is let go between tries.
class TChangeLocks {
 public:
  explicit TChangeLocks(TQorCursor& cursor) : cursor_(cursor) {
    for (int32_t tries = 1;; ++tries) {
      if (cursor_.LockTable(ltRW, 1, 0, true)) break;
      if (tries >= ChangeLockTries) throw EQorException(20223, "Table is locked");
      cursor_.UnlockTableData();
      rtl::GetSleeper().Sleep(ChangeLockPauseMs);
      cursor_.LockTableData();
    }
    exclusive_ = cursor_.LockTable(ltXIRW, 1, 0, false);
  }
  ~TChangeLocks() {
    try {
      if (exclusive_) cursor_.UnlockTable(ltXIRW, true);
      cursor_.UnlockTable(ltRW, true);
    } catch (...) {
      // Unlocking after a failure must not hide it.
    }
  }
  TChangeLocks(const TChangeLocks&) = delete;
  TChangeLocks& operator=(const TChangeLocks&) = delete;

 private:
  TQorCursor& cursor_;
  bool exclusive_ = false;
};

// A batch of row changes outside a transaction: the table locks taken under the table data's
// lock, then the cursor's batch begun (20224 when the locks are refused).
std::unique_ptr<TChangeLocks> StartChangeBatch(TQorCursor& cursor) {
  cursor.LockTableData();
  std::unique_ptr<TChangeLocks> locks;
  try {
    locks = std::make_unique<TChangeLocks>(cursor);
  } catch (...) {
    cursor.UnlockTableData();
    throw EQorException(20224, "Table is locked");
  }
  cursor.UnlockTableData();
  cursor.BeginBatchUpdate();
  return locks;
}

// Whether two cursors stand on one table object (whose data lock then holds both).
bool SameTableData(TQorCursor& a, TQorCursor& b) {
  auto* la = dynamic_cast<TQorLocalCursor*>(&a);
  auto* lb = dynamic_cast<TQorLocalCursor*>(&b);
  return la != nullptr && lb != nullptr && la->TableData() != nullptr &&
         la->TableData() == lb->TableData();
}

bool InTransaction(const TQorCursor& cursor) {
  return cursor.Session != nullptr && cursor.Session->InTransaction;
}

// Inside a transaction a row once changed goes back only with the whole transaction: before the
// first row changes, the statement waits for the rows other sessions hold in an edit, and one
// still held refuses it (-12, or -13 for the table) with nothing changed, instead of leaving the
// rows before it changed in the transaction.
void AwaitRowsInTransaction(TQorCursor& cursor, const std::vector<TQorPageItemID>& rows) {
  auto* local = dynamic_cast<TQorLocalCursor*>(&cursor);
  if (local == nullptr) return;
  const int32_t code = local->AwaitRecordsForChange(rows);
  if (code != 0) RaiseEngineError(code, "");
}

// Whether cancelling a batch update of the cursor's table undoes its changes: the database
// file's tables keep a batch's changes apart until it ends; the in-memory and temporary tables
// write them at once.
bool CancelUndoes(TQorTable& table) {
  auto* local = dynamic_cast<TQorLocalCursor*>(table.Handle());
  return local != nullptr && dynamic_cast<TQorDiskTableData*>(local->TableData()) != nullptr;
}

// Runs the internal SELECT live: its result is the target table restricted by the WHERE
// condition.
TQorTable& FindRows(TQorSQLSelect& select, TQorDataSet* query, bool isRoot, const char* statement) {
  bool readOnly = false;
  select.ExecSQL(query, isRoot, true, readOnly, nullptr, nullptr);
  TQorAO* root = select.RootAO();
  if (root == nullptr || !root->IsTableAO() || root->ResultDataset() == nullptr ||
      root->ResultDataset()->Handle() == nullptr)
    throw EQorException(30224, "%s changes one table: no join, grouping or DISTINCT",
                        {std::string(statement)});
  return *root->ResultDataset();
}

// The rows of the restricted result, gathered before any changes. The cursor reads them into a
// buffer of its own, the range and condition applied as the component's reading applies them;
// a component filtering rows itself is read through.
std::vector<TQorPageItemID> GatherRows(TQorTable& result) {
  std::vector<TQorPageItemID> ids;
  if (result.Filtered()) {
    for (result.First(); !result.Eof(); result.Next())
      ids.push_back(result.RecordIDOf(result.GetActiveRecordBuffer()));
    return ids;
  }
  TQorCursor& cursor = *result.Handle();
  // A restricted view gives its ids from its record bitmap: the rows are read when changed.
  if (auto* local = dynamic_cast<TQorLocalCursor*>(&cursor);
      local != nullptr && local->TableData() != nullptr &&
      local->TableData()->GatherViewRecordIDs(cursor, ids))
    return ids;
  struct TScratch {
    TQorCursor& cursor;
    uint8_t* saved;
    uint8_t* buffer;
    ~TScratch() {
      cursor.CurrentRecordBuffer = saved;
      cursor.FreeRecordBuffer(buffer);
    }
  } scratch{cursor, cursor.CurrentRecordBuffer, cursor.AllocateRecordBuffer()};
  cursor.CurrentRecordBuffer = scratch.buffer;
  cursor.InternalFirst();
  for (;;) {
    const TQorGetRecordResult got = cursor.GetRecordBuffer(grmNext);
    if (got == grrEOF) break;
    if (got != grrOK)
      throw EQorException(err::DataSetCannotRetrieveRecord, msg::DatasetCannotRetrieveRecord);
    ids.push_back(cursor.CurrentRecordID);
  }
  return ids;
}

// A second component on the result's table, unrestricted, moved to rows by their ids.
class TTargetTable {
 public:
  explicit TTargetTable(TQorTable& result) {
    table_.SetSessionName(result.SessionName());
    table_.SetDatabaseName(result.DatabaseName());
    if (result.InMemory()) table_.SetInMemory(true);
    table_.SetTableName(result.TableName());
    table_.Open();
  }
  ~TTargetTable() {
    try {
      CancelOpenChange(table_);
      table_.Close();
    } catch (...) {
    }
  }
  TTargetTable(const TTargetTable&) = delete;
  TTargetTable& operator=(const TTargetTable&) = delete;

  TQorTable& Table() { return table_; }
  // "Record not found" when the row is gone.
  void MoveTo(const TQorPageItemID& id) {
    table_.CheckBrowseMode();
    TQorCursor& cursor = *table_.Handle();
    cursor.CurrentRecordID = id;
    cursor.FirstPosition = false;
    cursor.LastPosition = false;
    table_.Resync(db::rmExact | db::rmCenter);
  }

 private:
  TQorTable table_;
};

// Changes rows of an open table through its cursor, in a record buffer of its own, as the table
// component's Append or Edit and Post, and Delete, would without moving the component's record
// window: defaults and the required fields as the component applies them, constraints, AUTOINC,
// locks and indexes by the cursor and its table. A failed operation raises as the component
// does and leaves no record locked.
class TDirectRows {
 public:
  // Whether the table's rows can be changed so: a table with BLOB or memo columns keeps their
  // values in the component's streams, and a byte column takes BLOB values through its field.
  static bool Usable(TQorTable& table, const std::vector<int32_t>& fields) {
    const TQorFieldDefs& defs = table.Handle()->VisibleFieldDefs;
    for (int32_t i = 0; i < defs.Count(); ++i)
      if (IsBLOBAdvancedFieldType(defs.GetDef(i).AdvancedFieldType)) return false;
    for (int32_t f : fields) {
      const TQorAdvancedFieldType type = defs.GetDef(f).AdvancedFieldType;
      if (type == aftBytes || type == aftVarBytes) return false;
    }
    return true;
  }

  explicit TDirectRows(TQorTable& table) : table_(table), cursor_(*table.Handle()) {
    record_ = cursor_.AllocateRecordBuffer();
    try {
      old_ = cursor_.AllocateRecordBuffer();
    } catch (...) {
      cursor_.FreeRecordBuffer(record_);
      throw;
    }
    // Every change names its record by id: a delete need not find a neighbour to stand on.
    cursor_.NoNeighbourAfterDelete = true;
    for (int i = 0; i < table.FieldCount(); ++i) {
      const db::TField& field = table.Fields(i);
      if (field.Required && !field.ReadOnly && field.FieldKind() == db::TFieldKind::fkData &&
          field.FieldNo() > 0)
        required_.emplace_back(field.FieldNo() - 1, field.DisplayName());
    }
  }
  ~TDirectRows() {
    if (auto* local = dynamic_cast<TQorLocalCursor*>(&cursor_)) local->EditReadIsCurrent = false;
    cursor_.NoNeighbourAfterDelete = false;
    cursor_.CurrentRecordBuffer = nullptr;
    cursor_.EditRecordBuffer = nullptr;
    cursor_.FreeRecordBuffer(old_);
    cursor_.FreeRecordBuffer(record_);
  }
  TDirectRows(const TDirectRows&) = delete;
  TDirectRows& operator=(const TDirectRows&) = delete;

  uint8_t* Record() { return record_; }
  // For a caller holding the table's data from before each edit's read to its post: the post
  // changes the record from that read (see TQorLocalCursor::EditReadIsCurrent).
  void PostFromTheEditsRead() {
    if (auto* local = dynamic_cast<TQorLocalCursor*>(&cursor_)) local->EditReadIsCurrent = true;
  }

  // A new record with the table's defaults.
  void StartInsert() {
    cursor_.InternalInitRecord(record_, true);
    cursor_.CurrentRecordBuffer = record_;
    cursor_.InternalInsert();
    Check(false);
  }
  // A visible field of the record: value as StoreOwnValue takes it (its type may change).
  void Store(int32_t fieldNo, TQorVariant& value) {
    CheckColumnTakes(cursor_.VisibleFieldDefs.GetDef(fieldNo), value);
    cursor_.SetFieldValue(value, fieldNo, false, record_);
  }
  void PostInsert() {
    CheckRequired();
    cursor_.CurrentRecordBuffer = record_;
    cursor_.EditRecordBuffer = nullptr;
    cursor_.InternalPost(true);
    Check(false);
  }
  // Reads the record id ("Record not found" when it is gone) and starts its change.
  void StartEdit(const TQorPageItemID& id) {
    Read(id);
    std::memcpy(old_, record_, static_cast<size_t>(cursor_.RecordSize));
    cursor_.InternalEdit();
    Check(false);
    editing_ = true;
  }
  void PostEdit() {
    try {
      CheckRequired();
    } catch (...) {
      CancelEdit();
      throw;
    }
    cursor_.CurrentRecordBuffer = record_;
    cursor_.EditRecordBuffer = old_;
    cursor_.InternalPost(false);
    cursor_.EditRecordBuffer = nullptr;
    Check(true);
    editing_ = false;
  }
  // Ends a change left open by a failure: its record lock goes.
  void CancelEdit() {
    if (!editing_) return;
    editing_ = false;
    try {
      cursor_.CurrentRecordBuffer = record_;
      cursor_.InternalCancel(false);
      cursor_.ErrorCode = 0;
      cursor_.ErrorMessage.clear();
    } catch (...) {
      // The failure being raised says more.
    }
  }
  void Delete(const TQorPageItemID& id) {
    Read(id);
    cursor_.InternalDelete();
    Check(false);
  }

 private:
  void Read(const TQorPageItemID& id) {
    cursor_.CurrentRecordBuffer = record_;
    cursor_.CurrentRecordID = id;
    cursor_.FirstPosition = false;
    cursor_.LastPosition = false;
    if (cursor_.GetRecordBuffer(grmCurrent) != grrOK)
      db::DatabaseError("Record not found", &table_);
  }
  void CheckRequired() {
    for (const auto& [fieldNo, name] : required_)
      if (!cursor_.GetFieldData(fieldNo, nullptr, record_))
        db::DatabaseErrorFmt("Field '%s' must have a value", name, &table_);
  }
  // Raises the cursor's error, first cancelling an open change when asked.
  void Check(bool cancel) {
    if (cursor_.ErrorCode == 0) return;
    const int32_t code = cursor_.ErrorCode;
    const std::string message = cursor_.ErrorMessage;
    cursor_.ErrorCode = 0;
    cursor_.ErrorMessage.clear();
    if (cancel) CancelEdit();
    editing_ = false;
    RaiseEngineError(code, message);
  }

  TQorTable& table_;
  TQorCursor& cursor_;
  uint8_t* record_ = nullptr;
  uint8_t* old_ = nullptr;
  bool editing_ = false;
  std::vector<std::pair<int32_t, std::string>> required_;
};

// Whether a query in FROM (a derived table, on either side of a join, of any leg of a set
// operation, nested to any depth) has a select-list value computed from a parameter never given
// one. Such a query was parsed with the statement; its values reach the outer select list by
// name, where they can no longer be told apart.
bool DerivedTablesUseUndefinedParameter(const TQorTableReference& ref);

bool QueryUsesUndefinedParameter(const TQorQueryExprNode& node) {
  if (node.NodeType != qetSelect)
    return (node.Left && QueryUsesUndefinedParameter(*node.Left)) ||
           (node.Right && QueryUsesUndefinedParameter(*node.Right));
  if (!node.SelectCommand) return false;
  for (const TQorSelectListItem& item : node.SelectCommand->SelectList)
    if (item.IsExpression && item.ValueExpr && item.ValueExpr->UsesUndefinedParameter())
      return true;
  for (const auto& from : node.SelectCommand->FromTables)
    if (DerivedTablesUseUndefinedParameter(*from)) return true;
  return false;
}

bool DerivedTablesUseUndefinedParameter(const TQorTableReference& ref) {
  if (ref.SubQuery && ref.SubQuery->RootNode() != nullptr &&
      QueryUsesUndefinedParameter(*ref.SubQuery->RootNode()))
    return true;
  return (ref.LeftTable && DerivedTablesUseUndefinedParameter(*ref.LeftTable)) ||
         (ref.RightTable && DerivedTablesUseUndefinedParameter(*ref.RightTable));
}

}  // namespace

// ---- INSERT -----------------------------------------------------------------------------------

TQorSQLInsert::~TQorSQLInsert() = default;

void TQorSQLInsert::Parse() {
  ReadCurrentToken();  // INSERT
  TToken last = Token;
  if (!NextToken()) RaiseEnd(30205, last);
  if (!TokenIs(rwINTO))
    throw EQorException(30206, kTokenExpected,
                        {"INTO", Token.Text, Token.LineNum, Token.ColumnNum});
  last = Token;
  if (!NextToken()) RaiseEnd(30205, last);
  if (!TokenOf(kTableNames)) RaiseAtToken(30207, kTableNameExpected);
  if (TokenIs(rwMEMORY)) {
    IntoMemory = true;
    last = Token;
    if (!NextToken()) RaiseEnd(30209, last);
    if (!TokenOf(kTableNames)) RaiseAtToken(30208, kTableNameExpected);
  }
  TableName = TokenText();
  last = Token;
  NextToken();
  if (Token.TokenType == tktDot) {
    DatabaseFileName = TableName;
    last = Token;
    if (!NextToken()) RaiseEnd(30209, last);
    if (!TokenOf({tktString, tktQuotedString, tktBracketedString, tktParameter}))
      RaiseAtToken(30493, kTableNameExpected);
    TableName = TokenText();
    last = Token;
    NextToken();
  }
  if (TokenIs(rwPASSWORD)) {
    last = Token;
    if (!NextToken()) RaiseEnd(30211, last);
    if (!TokenOf({tktQuotedString, tktParameter})) RaiseAtToken(30210, kPasswordExpected);
    Password = TokenText();
    last = Token;
    NextToken();
  }
  if (Token.TokenType == tktNone) RaiseEnd(30209, last);
  if (Token.TokenType == tktLeftParenthesis) {
    last = Token;
    if (!NextToken()) RaiseEnd(30213, last);
    if (TokenIs(rwSELECT)) {
      FSelectFirst = LLex->GetCurrentTokenNo();
      InternalSelecter = TQorSQLCommand::Create<TQorSQLSelect>(LLex, LQuery);
      RefuseIntoInside(*InternalSelecter);
      FSelectEnd = LLex->GetCurrentTokenNo();
      ReadCurrentToken();
      if (Token.TokenType != tktRightParenthesis)
        throw EQorException(20256, "Missing symbol ')' at line %d, column %d",
                            {Token.LineNum, Token.ColumnNum});
      NextToken();
      CheckEnd(*LLex);
      return;
    }
    for (;;) {
      if (!TokenOf({tktString, tktQuotedString, tktBracketedString, tktReservedWord}))
        RaiseAtToken(2156, kFieldNameExpected);
      FieldNames.push_back(TokenText());
      last = Token;
      if (!NextToken()) RaiseEnd(30213, last);
      if (Token.TokenType == tktRightParenthesis) break;
      if (Token.TokenType != tktComma)
        RaiseAtToken(30212, "')' or ',' symbol expected, but '%s' found at line %d, column %d");
      last = Token;
      if (!NextToken()) RaiseEnd(30213, last);
    }
    last = Token;
    if (!NextToken()) RaiseEnd(30213, last);
  }
  if (TokenIs(rwVALUES)) {
    ParseValues();
  } else {
    // ... SELECT, or ... (SELECT ...)
    const bool parenthesis = Token.TokenType == tktLeftParenthesis;
    if (parenthesis) {
      last = Token;
      if (!NextToken()) RaiseEnd(30213, last);
    }
    if (!TokenIs(rwSELECT))
      throw EQorException(30213, kTokenExpected,
                          {"SELECT", Token.Text, Token.LineNum, Token.ColumnNum});
    FSelectFirst = LLex->GetCurrentTokenNo();
    InternalSelecter = TQorSQLCommand::Create<TQorSQLSelect>(LLex, LQuery);
    RefuseIntoInside(*InternalSelecter);
    FSelectEnd = LLex->GetCurrentTokenNo();
    ReadCurrentToken();
    if (parenthesis) {
      if (Token.TokenType != tktRightParenthesis)
        throw EQorException(20256, "Missing symbol ')' at line %d, column %d",
                            {Token.LineNum, Token.ColumnNum});
      NextToken();
    }
  }
  CheckEnd(*LLex);
}

void TQorSQLInsert::ParseValues() {
  // The current token is VALUES.
  TToken last = Token;
  for (;;) {
    if (!NextToken()) RaiseEnd(30214, last);
    if (Token.TokenType != tktLeftParenthesis)
      RaiseAtToken(30214, "'(' symbol expected, but '%s' found at line %d, column %d");
    const TToken rowStart = Token;
    std::vector<std::unique_ptr<TQorSQLExpression>> row;
    for (;;) {
      last = Token;
      if (!NextToken()) RaiseEnd(30213, last);
      const TToken start = Token;
      auto e = std::make_unique<TQorSQLExpression>();
      PrepareExpression(*e);
      e->ParseForValueExpression(LQuery, *LLex);
      ReadCurrentToken();
      if (e->IsEmpty())
        throw EQorException(30357, "Error parsing parameter '%s' at line %d, column %d",
                            {start.Text, start.LineNum, start.ColumnNum});
      row.push_back(std::move(e));
      if (Token.TokenType == tktRightParenthesis) break;
      if (Token.TokenType == tktNone)
        throw EQorException(20256, "Missing symbol ')' at line %d, column %d",
                            {start.LineNum, start.ColumnNum});
      if (Token.TokenType != tktComma)
        RaiseAtToken(30212, "')' or ',' symbol expected, but '%s' found at line %d, column %d");
    }
    // Every row, not the first alone, has one value per named column.
    if (!FieldNames.empty() && row.size() != FieldNames.size())
      throw EQorException(20259, kCountsDiffer,
                          {static_cast<int32_t>(FieldNames.size()),
                           static_cast<int32_t>(row.size()), rowStart.LineNum, rowStart.ColumnNum});
    FieldValues.push_back(std::move(row));
    FRowStarts.push_back(rowStart);
    last = Token;
    NextToken();
    if (Token.TokenType != tktComma) break;
    last = Token;
  }
}

std::vector<int32_t> TQorSQLInsert::TargetFields(TQorTable& target, size_t count) const {
  std::vector<int32_t> fields;
  if (!FieldNames.empty()) {
    for (const std::string& name : FieldNames) fields.push_back(FieldNumber(target, name));
    return fields;
  }
  const int32_t columns = target.Handle()->VisibleFieldDefs.Count();
  if (count > static_cast<size_t>(columns)) return {};
  for (size_t i = 0; i < count; ++i) fields.push_back(static_cast<int32_t>(i));
  return fields;
}

void TQorSQLInsert::InsertValues(TQorTable& target) {
  const int32_t columns = target.Handle()->VisibleFieldDefs.Count();
  // Rows longer than the table are refused before any is inserted.
  for (size_t r = 0; r < FieldValues.size(); ++r)
    if (FieldNames.empty() && FieldValues[r].size() > static_cast<size_t>(columns))
      throw EQorException(20259, kCountsDiffer,
                          {columns, static_cast<int32_t>(FieldValues[r].size()),
                           FRowStarts[r].LineNum, FRowStarts[r].ColumnNum});
  std::vector<int32_t> named;
  if (!FieldNames.empty()) named = TargetFields(target, FieldNames.size());
  // Several rows go in as one batch, as the rows of INSERT ... SELECT do: a row refused after
  // others leaves the table as it was where cancelling the batch undoes (a database file).
  TQorCursor& cursor = *target.Handle();
  const bool batch = FieldValues.size() > 1 && !InTransaction(cursor);
  std::unique_ptr<TChangeLocks> locks;
  if (batch) locks = StartChangeBatch(cursor);
  try {
    for (auto& row : FieldValues) {
      const std::vector<int32_t> fields =
          FieldNames.empty() ? TargetFields(target, row.size()) : named;
      target.Append();
      for (size_t k = 0; k < row.size(); ++k) {
        if (row[k]->UsesUndefinedParameter()) RaiseUndefinedValue(target, fields[k]);
        StoreValue(target, fields[k], &row[k]->GetValue(true));
      }
      target.Post();
      ++RowsAffected;
    }
    if (batch) cursor.EndBatchUpdate();
  } catch (...) {
    CancelOpenChange(target);
    if (batch) cursor.CancelBatchUpdate();
    throw;
  }
}

bool TQorSQLInsert::SelectNamesTarget() const {
  const TSQLCommand& command = LLex->Commands(LLex->CurrentCommandNo());
  for (int32_t i = FSelectFirst; i < FSelectEnd && i < command.NumTokens(); ++i) {
    const TToken& t = command.Tokens[static_cast<size_t>(i)];
    if (t.TokenType == tktParameter || rtl::AnsiSameText(t.Text, TableName)) return true;
  }
  return false;
}

void TQorSQLInsert::RefuseUndefinedSelected(TQorTable& target) const {
  // Checked before the query runs, while the select list still holds its expressions. An item
  // gives the column of its place in the list, unknown after a "*" or when a query in FROM
  // computes the value.
  bool afterStar = false;
  size_t column = 0;
  for (const TQorSelectListItem& item : InternalSelecter->SelectList) {
    if (item.AllFields) {
      afterStar = true;
      continue;
    }
    if (item.IsExpression && item.ValueExpr && item.ValueExpr->UsesUndefinedParameter()) {
      const size_t columns = FieldNames.empty()
                                 ? static_cast<size_t>(target.Handle()->VisibleFieldDefs.Count())
                                 : FieldNames.size();
      if (afterStar || column >= columns) throw EQorException(30359, "Value is Null");
      RaiseUndefinedValue(target, FieldNames.empty() ? static_cast<int32_t>(column)
                                                     : FieldNumber(target, FieldNames[column]));
    }
    ++column;
  }
  for (const auto& from : InternalSelecter->FromTables)
    if (DerivedTablesUseUndefinedParameter(*from)) throw EQorException(30359, "Value is Null");
}

void TQorSQLInsert::InsertSelected(TQorDataSet* query, bool isRoot, TQorTable& target) {
  // The rows to insert are those the query gives before the first goes in. A query that never
  // names the target reads its source table directly; one that does (INSERT INTO t SELECT ...
  // FROM t, or a subquery on t) is read from a copy of its result, which a query not live is.
  const bool live = !SelectNamesTarget();
  RefuseUndefinedSelected(target);
  bool readOnly = true;
  InternalSelecter->ExecSQL(query, isRoot, live, readOnly, nullptr, nullptr);
  TQorAO& root = *InternalSelecter->RootAO();
  if (!live && root.IsTableAO())
    throw EQorException(30226, "The rows to insert could not be read apart from the table");
  const int32_t n = root.VisibleFieldCount();
  std::vector<int32_t> source;
  for (int32_t i = 0; i < n; ++i) source.push_back(root.GetFieldNoByVisibleNumber(i));
  std::vector<int32_t> fields;
  if (!FieldNames.empty()) {
    if (static_cast<size_t>(n) != FieldNames.size())
      throw EQorException(
          20259, kCountsDiffer,
          {static_cast<int32_t>(FieldNames.size()), n, Token.LineNum, Token.ColumnNum});
    fields = TargetFields(target, FieldNames.size());
  } else {
    fields = TargetFields(target, static_cast<size_t>(n));
    if (fields.size() != static_cast<size_t>(n))
      throw EQorException(
          20259, kCountsDiffer,
          {target.Handle()->VisibleFieldDefs.Count(), n, Token.LineNum, Token.ColumnNum});
  }
  TQorCursor& cursor = *target.Handle();
  const bool inTransaction = InTransaction(cursor);
  std::unique_ptr<TChangeLocks> locks;
  if (!inTransaction) locks = StartChangeBatch(cursor);
  try {
    TQorVariant value;
    if (TDirectRows::Usable(target, fields)) {
      TDirectRows rows(target);
      // One value a column, so that each keeps its block from row to row.
      std::vector<TQorVariant> values(static_cast<size_t>(n));
      for (root.First(); !root.Eof(); root.Next()) {
        rows.StartInsert();
        for (int32_t i = 0; i < n; ++i) {
          TQorVariant& v = values[static_cast<size_t>(i)];
          root.GetFieldValue(v, source[static_cast<size_t>(i)], true, false);
          rows.Store(fields[static_cast<size_t>(i)], v);
        }
        rows.PostInsert();
        ++RowsAffected;
      }
    } else {
      for (root.First(); !root.Eof(); root.Next()) {
        target.Append();
        for (int32_t i = 0; i < n; ++i) {
          root.GetFieldValue(value, source[static_cast<size_t>(i)], true, false);
          StoreOwnValue(target, fields[static_cast<size_t>(i)], value);
        }
        target.Post();
        ++RowsAffected;
      }
    }
    if (!inTransaction) cursor.EndBatchUpdate();
  } catch (...) {
    CancelOpenChange(target);
    if (!inTransaction) cursor.CancelBatchUpdate();
    throw;
  }
}

void TQorSQLInsert::ExecSQL(TQorDataSet* query, bool isRoot, bool, bool&, TQorAO*, TQorCursor*) {
  RowsAffected = 0;
  std::unique_ptr<TQorDatabase> database;
  std::unique_ptr<TQorTable> target;
  CreateExternalTable(query, DatabaseFileName, database, target, IntoMemory, Password, TableName);
  try {
    target->Open();
    if (InternalSelecter)
      InsertSelected(query, isRoot, *target);
    else
      InsertValues(*target);
  } catch (...) {
    CancelOpenChange(*target);
    target.reset();
    if (InternalSelecter) InternalSelecter->FreeRootAO();
    throw;
  }
  target.reset();
  if (InternalSelecter) InternalSelecter->FreeRootAO();
}

// ---- UPDATE -----------------------------------------------------------------------------------

TQorSQLUpdate::~TQorSQLUpdate() {
  // The SELECT reads the tokens of its own lexer.
  InternalSelecter.reset();
}

std::string TQorSQLUpdate::ParseColumnName() {
  std::string name = TokenText();
  TToken next;
  if (rtl::AnsiSameText(name, TableName) && LLex->LookNextToken(next) && next.TokenType == tktDot) {
    NextToken();
    if (!NextToken()) RaiseEnd(30223, next);
    name = TokenText();
  }
  return name;
}

void TQorSQLUpdate::Parse() {
  ReadCurrentToken();  // UPDATE
  TToken last = Token;
  ExpectNextToken(kTableNames, 30217, kTableNameExpected);
  ParseTableName(DatabaseFileName, TableName, IntoMemory, Password, FTablePseudonym);
  if (!TokenIs(rwSET)) {
    if (Token.TokenType == tktNone)
      throw EQorException(30220, kTokenExpected, {"SET", "", Token.LineNum, Token.ColumnNum});
    throw EQorException(30220, kTokenExpected, {"SET", Token.Text, Token.LineNum, Token.ColumnNum});
  }
  last = Token;
  if (!NextToken()) RaiseEnd(30223, last);
  if (Token.TokenType == tktLeftParenthesis) {
    // SET (a, b) = (SELECT ...)
    IsFieldValuesSubquery = true;
    for (;;) {
      last = Token;
      if (!NextToken()) RaiseEnd(30223, last);
      if (!TokenOf({tktString, tktQuotedString, tktBracketedString, tktReservedWord}))
        RaiseAtToken(2156, kFieldNameExpected);
      FieldNames.push_back(ParseColumnName());
      last = Token;
      if (!NextToken()) RaiseEnd(30223, last);
      if (Token.TokenType == tktRightParenthesis) break;
      if (Token.TokenType != tktComma)
        throw EQorException(30494, kTokenExpected,
                            {")", Token.Text, Token.LineNum, Token.ColumnNum});
    }
    last = Token;
    if (!NextToken()) RaiseEnd(30223, last);
    if (Token.Text != "=")
      throw EQorException(30495, kTokenExpected, {"=", Token.Text, Token.LineNum, Token.ColumnNum});
    last = Token;
    if (!NextToken()) RaiseEnd(30223, last);
    FieldValuesSubqueryExpr = std::make_unique<TQorSQLExpression>();
    PrepareExpression(*FieldValuesSubqueryExpr);
    const TToken start = Token;
    FRowSubqueryStart = start;
    FieldValuesSubqueryExpr->ParseForRowSubqueryExpression(LQuery, *LLex);
    ReadCurrentToken();
    if (FieldValuesSubqueryExpr->IsEmpty())
      throw EQorException(30497, "Subquery expected, but '%s' found at line %d, column %d",
                          {start.Text, start.LineNum, start.ColumnNum});
  } else {
    for (;;) {
      FieldNames.push_back(ParseColumnName());
      last = Token;
      if (!NextToken()) RaiseEnd(30223, last);
      if (Token.Text != "=" || Token.TokenType != tktString)
        throw EQorException(30221, kTokenExpected,
                            {"=", Token.Text, Token.LineNum, Token.ColumnNum});
      last = Token;
      if (!NextToken()) RaiseEnd(30223, last);
      const TToken start = Token;
      auto e = std::make_unique<TQorSQLExpression>();
      PrepareExpression(*e);
      e->ParseForValueExpression(LQuery, *LLex);
      ReadCurrentToken();
      if (e->IsEmpty())
        throw EQorException(30160, "Expression expected, but '%s' found at line %d, column %d",
                            {start.Text, start.LineNum, start.ColumnNum});
      FieldValues.push_back(std::move(e));
      if (Token.TokenType == tktNone || TokenIs(rwWHERE)) break;
      if (Token.TokenType != tktComma)
        throw EQorException(30222, kTokenExpected,
                            {",", Token.Text, Token.LineNum, Token.ColumnNum});
      last = Token;
      if (!NextToken()) RaiseEnd(30223, last);
    }
  }
  if (Token.TokenType != tktNone && !TokenIs(rwWHERE))
    throw EQorException(20260, "End of SQL command expected, but '%s' found at line %d, column %d",
                        {Token.Text, Token.LineNum, Token.ColumnNum});
  // select * from [MEMORY] ["database".]table [alias] [PASSWORD 'p'] [WHERE ...]
  const TToken at = Token.TokenType != tktNone ? Token : last;
  std::vector<TToken> leading{Word("select", rwSELECT, at), Word("*", rwNone, at),
                              Word("from", rwFROM, at)};
  if (IntoMemory) leading.push_back(Word("MEMORY", rwMEMORY, at));
  if (!DatabaseFileName.empty()) {
    TToken db = Word(DatabaseFileName, rwNone, at);
    db.TokenType = tktBracketedString;
    leading.push_back(db);
    TToken dot = Word(".", rwNone, at);
    dot.TokenType = tktDot;
    leading.push_back(dot);
  }
  TToken table = Word(TableName, rwNone, at);
  table.TokenType = tktBracketedString;
  leading.push_back(table);
  if (!FTablePseudonym.empty()) {
    TToken alias = Word(FTablePseudonym, rwNone, at);
    alias.TokenType = tktBracketedString;
    leading.push_back(alias);
  }
  if (!Password.empty()) {
    leading.push_back(Word("PASSWORD", rwPASSWORD, at));
    TToken password = Word(Password, rwNone, at);
    password.TokenType = tktQuotedString;
    leading.push_back(password);
  }
  const int32_t from = Token.TokenType == tktNone
                           ? LLex->Commands(LLex->CurrentCommandNo()).NumTokens()
                           : LLex->GetCurrentTokenNo();
  FSelectLexer = SelectTokens(*LLex, from, leading);
  FSelectLexer->SetCurrentTokenNo(0);
  InternalSelecter = TQorSQLCommand::Create<TQorSQLSelect>(FSelectLexer.get(), LQuery);
  CheckEnd(*FSelectLexer);
  CheckSingleTable(*InternalSelecter, "UPDATE");
  // The processor's lexer: nothing of this command is left for it.
  LLex->SetCurrentTokenNo(LLex->Commands(LLex->CurrentCommandNo()).NumTokens());
}

void TQorSQLUpdate::ComputeValues(TQorCursor& cursor, uint8_t* record,
                                  std::vector<TQorVariant>& values, bool recordAssigned) {
  cursor.CurrentRecordBuffer = record;
  if (IsFieldValuesSubquery) {
    FieldValuesSubqueryExpr->AssignCursor(&cursor, nullptr, nullptr);
    FieldValuesSubqueryExpr->ResetSubqueryFieldValues();
    for (size_t k = 0; k < values.size(); ++k) {
      const TQorVariant* v =
          FieldValuesSubqueryExpr->GetSubqueryFieldValue(static_cast<int32_t>(k));
      if (v == nullptr) {
        // The subquery gives fewer columns than SET names.
        int32_t given = static_cast<int32_t>(k);
        while (FieldValuesSubqueryExpr->GetSubqueryFieldValue(given) != nullptr) ++given;
        throw EQorException(20259, kCountsDiffer,
                            {static_cast<int32_t>(FieldNames.size()), given,
                             FRowSubqueryStart.LineNum, FRowSubqueryStart.ColumnNum});
      }
      values[k].Assign(*v, true);
    }
    // ... or more: a value left over has no column to go to.
    if (FieldValuesSubqueryExpr->GetSubqueryFieldValue(static_cast<int32_t>(values.size())) !=
        nullptr) {
      int32_t given = static_cast<int32_t>(values.size());
      while (FieldValuesSubqueryExpr->GetSubqueryFieldValue(given) != nullptr) ++given;
      throw EQorException(20259, kCountsDiffer,
                          {static_cast<int32_t>(FieldNames.size()), given,
                           FRowSubqueryStart.LineNum, FRowSubqueryStart.ColumnNum});
    }
    return;
  }
  // Every value reads the row as it was before this change.
  for (size_t k = 0; k < values.size(); ++k) {
    if (!recordAssigned) FieldValues[k]->AssignCursorBuffer(record, false);
    values[k].Assign(FieldValues[k]->GetValue(true), true);
  }
}

void TQorSQLUpdate::ExecSQL(TQorDataSet* query, bool isRoot, bool, bool&, TQorAO*, TQorCursor*) {
  RowsAffected = 0;
  // A value made of a parameter never given one has no value to store: it would clear (or
  // compute from a null) the column of every row found. Refused before any row changes, as
  // INSERT refuses to store one.
  for (const auto& e : FieldValues)
    if (e->UsesUndefinedParameter()) throw EQorException(30359, "Value is Null");
  if (FieldValuesSubqueryExpr && FieldValuesSubqueryExpr->UsesUndefinedParameter())
    throw EQorException(30359, "Value is Null");
  struct TFreeTree {
    TQorSQLSelect& s;
    ~TFreeTree() { s.FreeRootAO(); }
  } freeTree{*InternalSelecter};
  TQorTable& result = FindRows(*InternalSelecter, query, isRoot, "UPDATE");
  TQorCursor& resultCursor = *result.Handle();
  const bool inTransaction = InTransaction(resultCursor);
  // Opened (and closed) outside the table data's lock: a component opening or closing takes the
  // session lock, which is always taken before a database object's lock (another session's
  // thread holding it and opening a database on the same object would wait for this one).
  TTargetTable second(result);
  TTableDataLock dataLock(resultCursor);
  TQorTable& target = second.Table();
  TQorCursor& cursor = *target.Handle();
  std::vector<int32_t> fields;
  for (const std::string& name : FieldNames) fields.push_back(FieldNumber(target, name));
  for (auto& e : FieldValues) e->AssignCursor(&cursor, nullptr, nullptr);
  std::vector<TQorVariant> values(fields.size());
  const bool undoable = !inTransaction && CancelUndoes(target);
  const bool direct = TDirectRows::Usable(target, fields);
  for (int32_t attempt = 1;; ++attempt) {
    {
      std::unique_ptr<TChangeLocks> locks;
      if (!inTransaction) locks = std::make_unique<TChangeLocks>(resultCursor);
      RowsAffected = 0;
      if (!inTransaction) cursor.BeginBatchUpdate();
      try {
        const std::vector<TQorPageItemID> rows = GatherRows(result);
        if (inTransaction) AwaitRowsInTransaction(cursor, rows);
        if (direct) {
          TDirectRows change(target);
          // dataLock holds the table's data for the whole statement.
          if (SameTableData(resultCursor, cursor)) change.PostFromTheEditsRead();
          for (auto& e : FieldValues) e->AssignCursorBuffer(change.Record(), false);
          for (const TQorPageItemID& id : rows) {
            change.StartEdit(id);
            try {
              ComputeValues(cursor, change.Record(), values, true);
              for (size_t k = 0; k < fields.size(); ++k) change.Store(fields[k], values[k]);
            } catch (...) {
              change.CancelEdit();
              throw;
            }
            change.PostEdit();
            ++RowsAffected;
          }
        } else {
          for (const TQorPageItemID& id : rows) {
            second.MoveTo(id);
            target.Edit();
            ComputeValues(cursor, reinterpret_cast<uint8_t*>(target.GetActiveRecordBuffer()),
                          values);
            for (size_t k = 0; k < fields.size(); ++k) StoreOwnValue(target, fields[k], values[k]);
            target.Post();
            ++RowsAffected;
          }
        }
        if (!inTransaction) cursor.EndBatchUpdate();
        return;
      } catch (...) {
        CancelOpenChange(target);
        if (!inTransaction) cursor.CancelBatchUpdate();
        // Where cancelling undid nothing, a new attempt would change rows twice.
        if (!undoable || attempt >= UpdateAttempts) throw;
      }
    }
    rtl::GetSleeper().Sleep(UpdateRetryPauseMs);
  }
}

// ---- DELETE -----------------------------------------------------------------------------------

TQorSQLDelete::~TQorSQLDelete() {
  InternalSelecter.reset();
}

void TQorSQLDelete::Parse() {
  // DELETE FROM t WHERE c is read as select * FROM t WHERE c.
  ReadCurrentToken();  // DELETE
  const TToken at = Token;
  // FROM comes next: the words a SELECT may have before it (INTO, TOP, DISTINCT) have no place
  // here, and INTO would copy the rows into a table of its name before they go.
  TToken from;
  if (!LLex->LookNextToken(from) || !IsReservedWord(from, rwFROM))
    throw EQorException(30184, kTokenExpected,
                        {"FROM", from.TokenType == tktNone ? std::string() : from.Text,
                         from.TokenType == tktNone ? at.LineNum : from.LineNum,
                         from.TokenType == tktNone ? at.ColumnNum : from.ColumnNum});
  FSelectLexer = SelectTokens(*LLex, LLex->GetCurrentTokenNo() + 1,
                              {Word("select", rwSELECT, at), Word("*", rwNone, at)});
  FSelectLexer->SetCurrentTokenNo(0);
  InternalSelecter = TQorSQLCommand::Create<TQorSQLSelect>(FSelectLexer.get(), LQuery);
  CheckEnd(*FSelectLexer);
  CheckSingleTable(*InternalSelecter, "DELETE");
  TableName = InternalSelecter->FromTables[0]->TableName;
  LLex->SetCurrentTokenNo(LLex->Commands(LLex->CurrentCommandNo()).NumTokens());
}

void TQorSQLDelete::ExecSQL(TQorDataSet* query, bool isRoot, bool, bool&, TQorAO*, TQorCursor*) {
  RowsAffected = 0;
  struct TFreeTree {
    TQorSQLSelect& s;
    ~TFreeTree() { s.FreeRootAO(); }
  } freeTree{*InternalSelecter};
  TQorTable& result = FindRows(*InternalSelecter, query, isRoot, "DELETE");
  TQorCursor& resultCursor = *result.Handle();
  const bool inTransaction = InTransaction(resultCursor);
  // Outside the table data's lock, as for UPDATE.
  TTargetTable second(result);
  TTableDataLock dataLock(resultCursor);
  std::unique_ptr<TChangeLocks> locks;
  if (!inTransaction) locks = std::make_unique<TChangeLocks>(resultCursor);
  TQorTable& target = second.Table();
  TQorCursor& cursor = *target.Handle();
  if (!inTransaction) cursor.BeginBatchUpdate();
  try {
    const std::vector<TQorPageItemID> rows = GatherRows(result);
    if (inTransaction) AwaitRowsInTransaction(cursor, rows);
    if (TDirectRows::Usable(target, {})) {
      TDirectRows direct(target);
      for (const TQorPageItemID& id : rows) {
        direct.Delete(id);
        ++RowsAffected;
      }
    } else {
      for (const TQorPageItemID& id : rows) {
        second.MoveTo(id);
        target.Delete();
        ++RowsAffected;
      }
    }
    if (!inTransaction) cursor.EndBatchUpdate();
  } catch (...) {
    if (!inTransaction) cursor.CancelBatchUpdate();
    throw;
  }
}

}  // namespace qor
