#include "engine/sql/SqlStatements.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <tuple>

#include "engine/core/FieldTypes.h"
#include "engine/core/QorException.h"
#include "engine/dataset/Sessions.h"
#include "engine/sql/SqlDataChanges.h"
#include "engine/sql/SqlDefinitions.h"
#include "platform/locale/WideText.h"
#include "platform/rtl/Clock.h"
#include "platform/rtl/Text.h"

namespace qor {

namespace {

// The nesting of the query being parsed on this thread: a subquery is parsed (and run) while
// the query around it is, each level on the stack, so hostile text could exhaust it.
thread_local int32_t tNesting = 0;

// What was learnt of the subquery at one place of a lexer while the outermost query around it is
// parsed or run on this thread. A subquery's node checks its query and builds it alone, and each
// of those parses the subqueries inside it again, whose nodes do the same: without these answers
// every level of nesting multiplied the work (ten scalar subqueries in one another took seconds,
// thirty ran for days). They are forgotten when the outermost level ends, so the tables and the
// lexer they were learnt over are the ones still there.
struct TSubqueryPlace {
  const TQorLexer* lexer;
  int32_t command;
  int32_t token;
  const TQorDataSet* dataset;
  bool operator<(const TSubqueryPlace& o) const {
    return std::tie(lexer, command, token, dataset) <
           std::tie(o.lexer, o.command, o.token, o.dataset);
  }
};
struct TSubqueryFacts {
  std::optional<int32_t> end;  // the token after the query, once it parsed without error
  std::optional<bool> correlated;
  // The first result column's type and size, built with and without the aliases hiding names.
  std::optional<std::pair<TQorAdvancedFieldType, int32_t>> column[2];
};
thread_local std::map<TSubqueryPlace, TSubqueryFacts> tSubqueryFacts;
// The queries being parsed, checked, built alone or run on this thread, the outermost first.
thread_local int32_t tSubqueryScopes = 0;

class TSubqueryScope {
 public:
  TSubqueryScope() { ++tSubqueryScopes; }
  ~TSubqueryScope() {
    if (--tSubqueryScopes == 0) tSubqueryFacts.clear();
  }
  TSubqueryScope(const TSubqueryScope&) = delete;
  TSubqueryScope& operator=(const TSubqueryScope&) = delete;
};

// One more level of nesting at the token, or 30375 past the bound.
void EnterNestingLevel(const TToken& at) {
  if (tNesting >= TQorSQLUnion::MaxNesting)
    throw EQorException(30375, "Query nested more than %d levels deep at line %d, column %d",
                        {TQorSQLUnion::MaxNesting, at.LineNum, at.ColumnNum});
  ++tNesting;
}

class TNestingLevel {
 public:
  explicit TNestingLevel(const TToken& at) { EnterNestingLevel(at); }
  ~TNestingLevel() { --tNesting; }
  TNestingLevel(const TNestingLevel&) = delete;
  TNestingLevel& operator=(const TNestingLevel&) = delete;

 private:
  // What is learnt of the subqueries inside is kept until the outermost level ends.
  TSubqueryScope scope_;
};

// The levels a chain adds as it grows, held until the chain's end. Set operations, the tables
// of a FROM list and joins with ON or USING chain to the left: a chain of n builds a tree n levels
// deep, which building, running and freeing the query walk recursively, as deep as n nested
// queries.
class TChainLevels {
 public:
  TChainLevels() = default;
  ~TChainLevels() { tNesting -= held_; }
  TChainLevels(const TChainLevels&) = delete;
  TChainLevels& operator=(const TChainLevels&) = delete;
  void Add(const TToken& at) {
    EnterNestingLevel(at);
    ++held_;
  }

 private:
  int32_t held_ = 0;
};

const TTokenTypes kNames{tktString, tktQuotedString, tktBracketedString};
const TTokenTypes kTableNames{tktString, tktQuotedString, tktBracketedString, tktReservedWord,
                              tktParameter};

constexpr const char* kTokenExpected = "Token '%s' expected, but '%s' found at line %d, column %d";
constexpr const char* kUnexpected = "Unexpected token '%s' found at line %d, column %d";
constexpr const char* kTableNameExpected =
    "Table name expected, but '%s' found at line %d, column %d";
constexpr const char* kFieldNameExpected =
    "Field name expected, but '%s' found at line %d, column %d";
constexpr const char* kSqlTokenExpected =
    "SQL token expected, but '%s' found at line %d, column %d";
constexpr const char* kEndExpected = "Unexpected end of SQL command found at line %d, column %d";
constexpr const char* kPseudonymExpected =
    "Field pseudonym expected, but '%s' found at line %d, column %d";
constexpr const char* kPasswordExpected =
    "Quoted password expected (for PASSWORD \"passwordData\"), but '%s' found at line %d, column "
    "%d";

bool SameText(const std::string& a, const std::string& b) {
  return rtl::AnsiSameText(a, b);
}

std::string JoinNames(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) {
    if (!out.empty()) out += ';';
    out += n;
  }
  return out;
}

bool AllDigits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return std::isdigit(static_cast<unsigned char>(c));
  });
}

TQorDatabaseNameSource& DatabaseNameSource() {
  static TQorDatabaseNameSource source;
  return source;
}

TQorSourceLockHook& SourceLockHook() {
  static TQorSourceLockHook hook;
  return hook;
}

bool ContainsSubquery(const TQorExprNode& node) {
  if (NodeAs<const TQorExprNodeSubquery>(&node) != nullptr) return true;
  for (const auto& c : node.Children)
    if (ContainsSubquery(*c)) return true;
  return false;
}

// Takes the conjuncts that hold a subquery out of the condition: they stay with the operator
// that reads the rows (the planning services keep them otherwise).
std::unique_ptr<TQorSQLExpression> TakeSubqueryParts(TQorSQLExpression& cond) {
  if (cond.IsEmpty() || !ContainsSubquery(*cond.Root())) return nullptr;
  cond.MoveAndNodesToRoot();
  std::unique_ptr<TQorExprNode> root = cond.ReleaseRoot();
  auto taken = std::make_unique<TQorSQLExpression>();
  taken->InMemory = cond.InMemory;
  if (root->Operator == doAND && NodeAs<TQorExprNodeBoolean>(root.get()) != nullptr) {
    std::vector<std::unique_ptr<TQorExprNode>> children = std::move(root->Children);
    root->Children.clear();
    for (auto& c : children) {
      if (ContainsSubquery(*c))
        taken->AddNode(c.release());
      else
        cond.AddNode(c.release());
    }
  } else {
    taken->AddNode(root.release());
  }
  return taken;
}

}  // namespace

// ---- TQorSQLCommand ---------------------------------------------------------------------------

TQorSQLCommand::~TQorSQLCommand() = default;

bool TQorSQLCommand::ReadCurrentToken() {
  return LLex->GetCurrentToken(Token);
}

bool TQorSQLCommand::NextToken() {
  LLex->GetNextToken(Token);
  return LLex->GetCurrentToken(Token);
}

bool TQorSQLCommand::ExpectNextToken(TTokenTypes kinds, int32_t code, const char* message) {
  const int32_t line = Token.LineNum, column = Token.ColumnNum;
  if (!NextToken()) {
    if (code == -1) return false;
    throw EQorException(30161, kEndExpected, {line, column});
  }
  if (!kinds.Contains(tktNone) && !TokenOf(kinds)) {
    // An empty set of kinds accepts any token.
    bool any = true;
    for (int k = tktString; k <= tktDot; ++k)
      if (kinds.Contains(static_cast<TTokenType>(k))) any = false;
    if (!any) RaiseAtToken(code, message);
  }
  return true;
}

void TQorSQLCommand::RaiseAtToken(int32_t code, const char* message) const {
  throw EQorException(code, message, {Token.Text, Token.LineNum, Token.ColumnNum});
}

std::string TQorSQLCommand::TokenText() const {
  if (Token.TokenType == tktParameter) {
    if (!Token.ParamValue || Token.ParamValue->IsNull()) return std::string();
    // A wide text keeps every character; through the 8-bit form one past it would become '?'
    // and name another table or column.
    if (Token.ParamValue->IsWideStringDataType())
      return locale::Utf16ToUtf8(Token.ParamValue->AsWideString());
    return rtl::Cp1252ToUtf8(Token.ParamValue->AsAnsiString());
  }
  return Token.Text;
}

bool TQorSQLCommand::QueryInMemory() const {
  return LQuery != nullptr && LQuery->InMemory();
}

void TQorSQLCommand::PrepareExpression(TQorSQLExpression& e) const {
  e.InMemory = QueryInMemory();
  if (LQuery != nullptr) {
    e.FSessionName = LQuery->SessionName();
    e.FDatabaseName = LQuery->DatabaseName();
  }
}

bool TQorSQLCommand::CheckPseudonym(std::string& pseudonym) {
  if (TokenIs(rwAS)) {
    ExpectNextToken({tktString, tktQuotedString, tktBracketedString, tktParameter}, 30177,
                    kPseudonymExpected);
  } else if (!TokenOf({tktString, tktBracketedString, tktParameter}) || Token.Text == "*" ||
             Token.Text == "=") {
    return false;
  }
  pseudonym = TokenText();
  NextToken();
  return true;
}

void TQorSQLCommand::ParseTableName(std::string& databaseName, std::string& tableName,
                                    bool& inMemory, std::string& password, std::string& pseudonym) {
  databaseName.clear();
  password.clear();
  inMemory = false;
  if (!TokenOf(kTableNames)) RaiseAtToken(30230, kTableNameExpected);
  if (TokenIs(rwMEMORY)) {
    inMemory = true;
    ExpectNextToken(kTableNames, 30231, kTableNameExpected);
  }
  tableName = TokenText();
  NextToken();
  if (Token.TokenType == tktDot) {
    databaseName = tableName;
    ExpectNextToken(kTableNames, 30230, kTableNameExpected);
    tableName = TokenText();
    NextToken();
  }
  if (!CheckPseudonym(pseudonym)) pseudonym.clear();
  if (TokenIs(rwPASSWORD)) {
    ExpectNextToken({tktQuotedString, tktParameter}, 30238, kPasswordExpected);
    password = TokenText();
    NextToken();
  }
}

void TQorSQLCommand::ParseFieldNamesList(std::vector<std::string>& list) {
  if (!TokenOf(kNames))
    throw EQorException(10408,
                        "Field name expected, but expression '%s...' found at line %d, column %d",
                        {Token.Text, Token.LineNum, Token.ColumnNum});
  for (;;) {
    list.push_back(TokenText());
    NextToken();
    if (Token.TokenType != tktComma) break;
    ExpectNextToken(kNames, 10406, kUnexpected);
  }
}

void TQorSQLCommand::ParseFieldsList(TQorFields& fields) {
  for (;;) {
    const TToken start = Token;
    TQorSQLExpression e;
    PrepareExpression(e);
    e.ParseForValueExpression(LQuery, *LLex);
    ReadCurrentToken();
    if (e.IsEmpty() || !e.IsField())
      throw EQorException(10409,
                          "Field name expected, but expression '%s...' found at line %d, column %d",
                          {start.Text, start.LineNum, start.ColumnNum});
    std::string table, field;
    e.GetFieldInfo(table, field);
    fields.FillItem(table, field);
    if (Token.TokenType != tktComma) break;
    ExpectNextToken({tktString, tktQuotedString, tktBracketedString, tktReservedWord}, 10410,
                    kUnexpected);
  }
}

// ---- external tables --------------------------------------------------------------------------

TQorSourceLockHook SetSourceLockHook(TQorSourceLockHook hook) {
  TQorSourceLockHook old = std::move(SourceLockHook());
  SourceLockHook() = std::move(hook);
  return old;
}

TQorDatabaseNameSource SetExternalDatabaseNameSource(TQorDatabaseNameSource source) {
  TQorDatabaseNameSource old = std::move(DatabaseNameSource());
  DatabaseNameSource() = std::move(source);
  return old;
}

void CreateExternalTable(TQorDataSet* query, const std::string& databaseFileName,
                         std::unique_ptr<TQorDatabase>& database, std::unique_ptr<TQorTable>& table,
                         bool inMemory, const std::string& password, const std::string& tableName) {
  auto db = std::make_unique<TQorDatabase>();
  if (query != nullptr && query->Database() != nullptr) {
    db->MultiUser = query->Database()->MultiUser;
    db->DisableTempFiles = query->Database()->DisableTempFiles;
  }
  db->SetDatabaseFileName(databaseFileName);
  if (query != nullptr) db->SetSessionName(query->SessionName());
  // A drawn name may be taken; a bounded number of draws, then the statement fails.
  for (int32_t tries = 1;; ++tries) {
    const std::string name =
        DatabaseNameSource() ? DatabaseNameSource()("TEMP_DB") : NewUniqueObjectName("TEMP_DB");
    try {
      db->SetDatabaseName(name);
      break;
    } catch (const std::exception&) {
      if (tries >= ExternalDatabaseNameTries)
        throw EQorException(10316, "Cannot find a free database name after %d tries", {tries});
    }
  }
  db->Password = password;
  db->SilentMode = true;
  auto t = MakeSourceTable(query, databaseFileName.empty() ? std::string() : db->DatabaseName(),
                           inMemory, tableName);
  database = std::move(db);
  table = std::move(t);
}

std::unique_ptr<TQorTable> MakeSourceTable(TQorDataSet* query, const std::string& databaseName,
                                           bool inMemory, const std::string& tableName) {
  auto t = std::make_unique<TQorTable>();
  if (query != nullptr) t->SetSessionName(query->SessionName());
  if (!databaseName.empty())
    t->SetDatabaseName(databaseName);
  else if (query != nullptr)
    t->SetDatabaseName(query->DatabaseName());
  t->SetTableName(tableName);
  if (inMemory || (query != nullptr && query->InMemory())) t->SetInMemory(true);
  return t;
}

// ---- TQorSQLCursorCommand ---------------------------------------------------------------------

TQorSQLCursorCommand::~TQorSQLCursorCommand() = default;

TQorCursor* TQorSQLCursorCommand::GetResultCursor() {
  TQorDataSet* ds = GetResultDataset();
  return ds != nullptr ? ds->Handle() : nullptr;
}

TQorDataSet* TQorSQLCursorCommand::GetResultDataset() {
  return FRootAO ? FRootAO->ResultDataset() : nullptr;
}

void TQorSQLCursorCommand::ExecSQL(TQorDataSet* query, bool isRoot, bool requestLive,
                                   bool& readOnly, TQorAO* parentQueryAO,
                                   TQorCursor* parentCursor) {
  RowsAffected = 0;
  FRootAO.reset();
  FRootAO = BuildAOTree(query, requestLive, parentQueryAO, parentCursor, false);
  TQorAO& root = *FRootAO;
  if (isRoot && ResultTableKeeper != nullptr && IntoTable.empty())
    root.SetResultTableKeeper(ResultTableKeeper);
  const bool queryInMemory = query != nullptr && query->InMemory();
  if (!root.IsTableAO() && !IntoTable.empty()) {
    if (IntoDatabase.empty() && !IntoMemory && query != nullptr)
      IntoDatabase = query->DatabaseName();
    root.SetResultTable(IntoMemory || queryInMemory, IntoImmediate,
                        IntoMemory || queryInMemory ? std::string("MEMORY") : IntoDatabase,
                        IntoTable);
  }
  for (int32_t tries = 1;; ++tries) {
    if (!root.OpenTables()) throw EQorException(20225, "Table is locked");
    if (SourceLockHook()) SourceLockHook()(tries);
    if (root.LockTables()) break;
    if (!root.UnlockTables()) throw EQorException(20226, "Cannot unlock table");
    if (tries >= SourceLockTries) throw EQorException(20225, "Table is locked");
    rtl::GetSleeper().Sleep(SourceLockPauseMs);
  }
  try {
    root.Execute(isRoot, parentQueryAO, parentCursor);
  } catch (...) {
    root.UnlockTables();
    throw;
  }
  if (!root.UnlockTables()) throw EQorException(20227, "Cannot unlock table");
  if (isRoot) {
    readOnly = !requestLive || (!root.IsTableAO() && IntoTable.empty());
    if (root.ResultDataset() != nullptr && root.ResultDataset()->Handle() != nullptr)
      root.ResultDataset()->Handle()->ReadOnly = readOnly;
    if (readOnly && IntoTable.empty()) root.ShowSelectList();
  }
  if (!IntoTable.empty() && (root.IsTableAO() || root.ResultDataset() == nullptr ||
                             !SameText(root.ResultDataset()->TableName(), IntoTable)))
    CopyResultInto(query);
}

void TQorSQLCursorCommand::CopyResultInto(TQorDataSet* query) {
  TQorAO& root = *FRootAO;
  // A date or time stamp computed past the calendar (DATE '9999-12-31' + 1) is refused before
  // the table is made, as INSERT refuses it: the table would hold a day no reader shows.
  std::vector<std::pair<int32_t, TQorBaseFieldType>> dated;
  for (int32_t i = 0; i < root.VisibleFieldCount(); ++i) {
    const int32_t no = root.GetFieldNoByVisibleNumber(i);
    const TQorBaseFieldType base = AdvancedFieldTypeToBaseFieldType(root.GetFieldType(no));
    if (base == bftDate || base == bftDateTime) dated.emplace_back(no, base);
  }
  if (!dated.empty()) {
    TQorVariant value;
    for (root.First(); !root.Eof(); root.Next())
      for (const auto& [no, base] : dated) {
        root.GetFieldValue(value, no, true, false);
        if (!value.IsNull()) CheckDateTimeFits(value, base);
      }
  }
  const bool inMemory = IntoMemory || (query != nullptr && query->InMemory());
  TQorTable into;
  if (query != nullptr) into.SetSessionName(query->SessionName());
  if (inMemory)
    into.SetInMemory(true);
  else
    into.SetDatabaseName(!IntoDatabase.empty() || query == nullptr ? IntoDatabase
                                                                   : query->DatabaseName());
  into.SetTableName(IntoTable);
  TQorDatabase* db = query != nullptr ? query->Database() : nullptr;
  const bool silent = db != nullptr && db->SilentMode;
  if (db != nullptr) db->SilentMode = true;
  try {
    const int32_t n = root.VisibleFieldCount();
    // Columns the select list shows under one name (SELECT id, a AS id) take names of their own
    // in the table, the later ones as the result's own columns are named.
    std::vector<std::string> names;
    auto taken = [&](const std::string& name) {
      return std::any_of(names.begin(), names.end(),
                         [&](const std::string& other) { return SameText(other, name); });
    };
    for (int32_t i = 0; i < n; ++i) {
      std::string name = root.VisibleDisplayName(i);
      if (taken(name)) {
        std::string candidate = name + "_1";
        for (int32_t k = 2; taken(candidate); ++k) candidate = name + "_" + std::to_string(k);
        name = candidate;
      }
      names.push_back(name);
    }
    for (int32_t i = 0; i < n; ++i) {
      const int32_t no = root.GetFieldNoByVisibleNumber(i);
      TQorAdvancedFieldType type = root.GetFieldType(no);
      int32_t size = root.GetFieldSize(no);
      if (IsStringOrBytesAdvancedFieldType(type) && size <= 0) size = 255;
      // The copy holds the values; it numbers nothing itself.
      if (IsAutoincAdvancedFieldType(type))
        type = BaseFieldTypeToAdvancedFieldType(AdvancedFieldTypeToBaseFieldType(type));
      into.AdvFieldDefs().Add(names[static_cast<size_t>(i)], type, size);
    }
    into.CreateTable();
    into.Open();
    TQorVariant value;
    for (root.First(); !root.Eof(); root.Next()) {
      into.Append();
      for (int32_t i = 0; i < n; ++i) {
        root.GetFieldValue(value, root.GetFieldNoByVisibleNumber(i), true, false);
        if (value.IsNull()) continue;
        const bool blob =
            IsBLOBAdvancedFieldType(into.Handle()->FieldDefs.GetDef(i).AdvancedFieldType);
        into.SetFieldValue(value, i, !blob);
      }
      into.Post();
    }
    into.Close();
  } catch (const std::exception& e) {
    if (db != nullptr) db->SilentMode = silent;
    throw EQorException(10403, "Error importing table. Cannot copy data due to error: %s",
                        {std::string(e.what()) + "\r\n"});
  }
  if (db != nullptr) db->SilentMode = silent;
  root.First();
}

void TQorSQLCursorCommand::ParseOrderBy() {
  // The current token is ORDER.
  ExpectNextToken({tktReservedWord}, 30188, kTokenExpected);
  if (!TokenIs(rwBY))
    throw EQorException(30188, kTokenExpected, {"BY", Token.Text, Token.LineNum, Token.ColumnNum});
  ExpectNextToken(
      {tktString, tktQuotedString, tktBracketedString, tktInt, tktReservedWord, tktParameter},
      30187, kFieldNameExpected);
  for (;;) {
    TQorSortSpecification spec;
    spec.ColumnName = TokenText();
    NextToken();
    if (Token.TokenType == tktDot) {
      ExpectNextToken(kTableNames, 30186, kUnexpected);
      spec.TableName = spec.ColumnName;
      spec.ColumnName = TokenText();
      NextToken();
    }
    if (TokenIs(rwASC)) {
      NextToken();
    } else if (TokenIs(rwDESC)) {
      spec.Descending = true;
      NextToken();
    }
    OrderBySpecs.push_back(std::move(spec));
    if (Token.TokenType != tktComma) break;
    ExpectNextToken({tktString, tktQuotedString, tktBracketedString, tktInt, tktReservedWord},
                    30189, kUnexpected);
  }
}

void TQorSQLCursorCommand::ResolveOrderBy(TQorAO& root) {
  if (OrderBySpecs.empty()) return;
  std::vector<std::string> fields, desc;
  for (const TQorSortSpecification& spec : OrderBySpecs) {
    std::string column = spec.ColumnName;
    // A column of the select list, by number or by its shown name, comes before a source
    // column of the same name.
    int32_t chosen = -1;
    if (spec.TableName.empty() && AllDigits(column)) {
      // Column numbers count the visible result columns from 1; 0 and numbers past the end
      // name nothing.
      const int64_t n = column.size() > 9 ? INT32_MAX : std::stoll(column);
      if (n < 1 || n > root.VisibleFieldCount())
        throw EQorException(20243, "Invalid field number in ORDER BY clause: %d",
                            {static_cast<int32_t>(std::min<int64_t>(n, INT32_MAX))});
      chosen = root.GetFieldNoByVisibleNumber(static_cast<int32_t>(n - 1));
    } else if (spec.TableName.empty()) {
      for (int32_t v = 0; v < root.VisibleFieldCount() && chosen < 0; ++v)
        if (root.FieldLink(root.GetFieldNoByVisibleNumber(v)).IsExpression &&
            SameText(root.VisibleDisplayName(v), column))
          chosen = root.GetFieldNoByVisibleNumber(v);
    }
    if (chosen < 0) {
      std::vector<int32_t> numbers;
      root.FieldExists(column, spec.TableName, !root.IsGroupByAO(), &numbers, false, false);
      if (numbers.empty())
        throw EQorException(30195, "Column '%s' from ORDER BY clause not found", {column});
      chosen = numbers[0];
    }
    const std::string name = root.FieldLink(chosen).FieldName;
    fields.push_back(name);
    if (spec.Descending) desc.push_back(name);
  }
  root.SetIndex(JoinNames(fields), JoinNames(desc), "");
}

// ---- TQorTableReference -----------------------------------------------------------------------

TQorTableReference::TQorTableReference() = default;
TQorTableReference::~TQorTableReference() = default;

void TQorTableReference::MakeJoin(std::unique_ptr<TQorTableReference> right, TQorJoinType type,
                                  bool isNatural, std::vector<std::string> usingFields,
                                  std::unique_ptr<TQorSQLExpression> onCondition) {
  auto left = std::make_unique<TQorTableReference>();
  left->TableType = TableType;
  left->DatabaseName = std::move(DatabaseName);
  left->TableName = std::move(TableName);
  left->Pseudonym = std::move(Pseudonym);
  left->Password = std::move(Password);
  left->InMemory = InMemory;
  left->NaturalJoin = NaturalJoin;
  left->JoinType = JoinType;
  left->LeftTable = std::move(LeftTable);
  left->RightTable = std::move(RightTable);
  left->UsingFields = std::move(UsingFields);
  left->SearchCondition = std::move(SearchCondition);
  left->SubQuery = std::move(SubQuery);
  left->ExternalDBToFree = std::move(ExternalDBToFree);
  DatabaseName.clear();
  TableName.clear();
  Pseudonym.clear();
  Password.clear();
  InMemory = false;
  TableType = attJoinedTable;
  JoinType = type;
  NaturalJoin = isNatural;
  LeftTable = std::move(left);
  RightTable = std::move(right);
  UsingFields = std::move(usingFields);
  SearchCondition = std::move(onCondition);
}

std::string TQorTableReference::QualifyingName() const {
  if (TableType == attJoinedTable) return std::string();
  return Pseudonym.empty() ? TableName : Pseudonym;
}

// ---- TQorSQLSelect: parsing -------------------------------------------------------------------

TQorSQLSelect::~TQorSQLSelect() {
  // The operators read tables of the database components the references hold.
  FRootAO.reset();
}

int32_t TQorSQLSelect::ParseTopNumber(int32_t code) {
  ExpectNextToken({tktInt, tktParameter}, code,
                  "Integer expected, but '%s' found at line %d, column %d");
  int64_t v = 0;
  if (Token.TokenType == tktParameter) {
    if (Token.ParamValue && !Token.ParamValue->IsNull()) v = Token.ParamValue->AsInt64();
  } else {
    v = Token.Text.size() > 10 ? INT32_MAX : std::stoll(Token.Text);
  }
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

std::unique_ptr<TQorSQLExpression> TQorSQLSelect::ParseCondition() {
  NextToken();
  auto cond = std::make_unique<TQorSQLExpression>();
  PrepareExpression(*cond);
  cond->ParseForBooleanExpression(LQuery, *LLex);
  ReadCurrentToken();
  if (!AllFields) cond->ReplacePseudonyms(SelectList);
  return cond;
}

void TQorSQLSelect::Parse() {
  ReadCurrentToken();
  if (!TokenIs(rwSELECT)) RaiseAtToken(30156, kSqlTokenExpected);
  NextToken();
  if (TokenIs(rwALL)) {
    NextToken();
  } else if (TokenIs(rwDISTINCT)) {
    Distinct = true;
    NextToken();
  }
  if (TokenIs(rwTOP)) {
    TopRowCount = ParseTopNumber(30158);
    NextToken();
    if (Token.TokenType == tktComma) {
      FirstRowNo = ParseTopNumber(30159);
      NextToken();
    }
  }
  ParseSelectList();
  if (TokenIs(rwINTO)) ParseInto();
  if (!TokenIs(rwFROM)) {
    if (Token.TokenType == tktNone)
      throw EQorException(30184, kTokenExpected, {"FROM", "", Token.LineNum, Token.ColumnNum});
    throw EQorException(30184, kTokenExpected,
                        {"FROM", Token.Text, Token.LineNum, Token.ColumnNum});
  }
  {
    // Each table after the first is joined to those before it.
    TChainLevels levels;
    for (bool first = true;; first = false) {
      if (!first) levels.Add(Token);
      NextToken();
      if (!TokenOf({tktString, tktQuotedString, tktBracketedString, tktReservedWord, tktParameter,
                    tktLeftParenthesis}))
        RaiseAtToken(first ? 30180 : 30181, kTableNameExpected);
      auto ref = std::make_unique<TQorTableReference>();
      if (!ParseTableReference(*ref)) RaiseAtToken(first ? 30180 : 30181, kTableNameExpected);
      FromTables.push_back(std::move(ref));
      if (Token.TokenType != tktComma) break;
    }
  }
  if (TokenIs(rwWHERE)) SearchCondition = ParseCondition();
  if (TokenIs(rwGROUP)) {
    ExpectNextToken({}, 30185, kTokenExpected);
    if (!TokenIs(rwBY))
      throw EQorException(30185, kTokenExpected,
                          {"BY", Token.Text, Token.LineNum, Token.ColumnNum});
    NextToken();
    ParseFieldsList(GroupByFields);
  }
  if (TokenIs(rwHAVING)) HavingCondition = ParseCondition();
  if (TokenIs(rwORDER)) ParseOrderBy();
}

void TQorSQLSelect::ParseSelectList() {
  if (Token.TokenType == tktString && Token.Text == "*") {
    AllFields = true;
    NextToken();
    return;
  }
  // The names the items so far answer to, each with its table's name, upper-cased as SameText
  // compares them; and those of the plain columns among them. Looked up, not searched for: a
  // list that repeats a column hundreds of times searched the whole list for every name it
  // tried, and took minutes.
  using TName = std::pair<std::string, std::string>;
  const auto nameOf = [](const std::string& table, const std::string& name) {
    return TName(rtl::AnsiUpperCase(table), rtl::AnsiUpperCase(name));
  };
  std::set<TName> names, plainColumns;
  // The number a repeated column's name tries first: names are only ever added, so the first
  // free one never comes back below the last found.
  std::map<TName, int32_t> firstFree;
  for (;;) {
    TQorSelectListItem item;
    TToken next, afterNext;
    LLex->LookNextToken(next);
    const int32_t position = LLex->GetCurrentTokenNo();
    bool tableStar = false;
    if (TokenOf(kNames) && next.TokenType == tktDot) {
      LLex->SetCurrentTokenNo(position + 1);
      LLex->LookNextToken(afterNext);
      LLex->SetCurrentTokenNo(position);
      tableStar = afterNext.TokenType == tktString && afterNext.Text == "*";
    }
    if (tableStar) {
      item.TableName = Token.Text;
      item.AllFields = true;
      LLex->SetCurrentTokenNo(position + 3);
      ReadCurrentToken();
    } else {
      const TToken start = Token;
      auto e = std::make_shared<TQorSQLExpression>();
      PrepareExpression(*e);
      e->ParseForValueExpression(LQuery, *LLex);
      ReadCurrentToken();
      if (e->IsEmpty())
        throw EQorException(30160, "Expression expected, but '%s' found at line %d, column %d",
                            {start.Text, start.LineNum, start.ColumnNum});
      if (e->IsField()) {
        e->GetFieldInfo(item.TableName, item.FieldName);
        if (plainColumns.count(nameOf(item.TableName, item.FieldName)) != 0) {
          item.IsDuplicatedField = true;
          item.IsExpression = true;
          item.ValueExpr = e;
        }
      } else {
        item.IsExpression = true;
        item.ValueExpr = e;
      }
    }
    if (TokenIs(rwAS)) {
      ExpectNextToken(kNames, 30162, kPseudonymExpected);
      item.Pseudonym = TokenText();
      NextToken();
    } else if (TokenOf(kNames) && Token.Text != "*") {
      item.Pseudonym = TokenText();
      NextToken();
    }
    if (item.IsDuplicatedField && item.Pseudonym.empty()) {
      int32_t& n = firstFree.try_emplace(nameOf(item.TableName, item.FieldName), 1).first->second;
      for (;; ++n) {
        const std::string candidate = item.FieldName + "_" + std::to_string(n);
        if (names.count(nameOf(item.TableName, candidate)) == 0) {
          item.Pseudonym = candidate;
          break;
        }
      }
    }
    names.insert(nameOf(item.TableName, item.FieldName));
    if (!item.Pseudonym.empty()) names.insert(nameOf(item.TableName, item.Pseudonym));
    if (!item.IsExpression && !item.AllFields)
      plainColumns.insert(nameOf(item.TableName, item.FieldName));
    SelectList.push_back(std::move(item));
    if (Token.TokenType != tktComma) break;
    NextToken();
  }
}

void TQorSQLSelect::ParseInto() {
  NextToken();
  if (TokenIs(rwMEMORY)) {
    IntoMemory = true;
    NextToken();
    if (TokenIs(rwIMMEDIATE)) {
      IntoImmediate = true;
      NextToken();
    }
  }
  if (!TokenOf(kTableNames)) RaiseAtToken(30165, kTableNameExpected);
  IntoTable = TokenText();
  NextToken();
  if (Token.TokenType == tktDot) {
    ExpectNextToken({tktString, tktQuotedString, tktBracketedString, tktParameter}, 30166,
                    kTableNameExpected);
    IntoDatabase = IntoTable;
    IntoTable = TokenText();
    NextToken();
  }
}

bool TQorSQLSelect::ParseTableReference(TQorTableReference& ref) {
  if (TokenIs(rwSELECT)) {
    ref.TableType = attSubQuery;
    ref.SubQuery = TQorSQLCommand::Create<TQorSQLUnion>(LLex, LQuery);
    ReadCurrentToken();
    return true;
  }
  if (Token.TokenType == tktLeftParenthesis) {
    TNestingLevel level(Token);
    NextToken();
    if (!ParseTableReference(ref)) RaiseAtToken(30179, kFieldNameExpected);
    if (Token.TokenType == tktRightParenthesis) NextToken();
    std::string alias;
    if (CheckPseudonym(alias)) ref.Pseudonym = alias;
    ParseJoins(ref);
    return true;
  }
  if (!TokenOf(kTableNames)) return false;
  ref.TableType = attTable;
  const bool isParameter = Token.TokenType == tktParameter;
  ParseTableName(ref.DatabaseName, ref.TableName, ref.InMemory, ref.Password, ref.Pseudonym);
  if (isParameter && ref.DatabaseName.empty() && !ref.TableName.empty() &&
      ref.TableName[0] == '"') {
    // "database file"<any character>table
    const size_t close = ref.TableName.find('"', 1);
    if (close != std::string::npos) {
      ref.DatabaseName = ref.TableName.substr(1, close - 1);
      ref.TableName = close + 2 <= ref.TableName.size() ? ref.TableName.substr(close + 2) : "";
    }
  }
  ParseJoins(ref);
  return true;
}

void TQorSQLSelect::ParseJoins(TQorTableReference& ref) {
  const TTokenTypes words{tktReservedWord};
  TChainLevels levels;
  for (;;) {
    TQorJoinType type = ajtInner;
    bool natural = false;
    if (TokenIs(rwCROSS)) {
      type = ajtCross;
      ExpectNextToken(words, 30168, kUnexpected);
    } else {
      if (TokenIs(rwNATURAL)) {
        natural = true;
        ExpectNextToken(words, 30169, kUnexpected);
      }
      if (TokenIs(rwINNER)) {
        ExpectNextToken(words, 30170, kUnexpected);
      } else if (TokenIs(rwLEFT) || TokenIs(rwRIGHT) || TokenIs(rwFULL)) {
        type = TokenIs(rwLEFT) ? ajtLeftOuter : TokenIs(rwRIGHT) ? ajtRightOuter : ajtFullOuter;
        ExpectNextToken(words,
                        TokenIs(rwLEFT)    ? 30171
                        : TokenIs(rwRIGHT) ? 30172
                                           : 30173,
                        kUnexpected);
        if (TokenIs(rwOUTER)) ExpectNextToken(words, 30174, kUnexpected);
      } else if (!natural && !TokenIs(rwJOIN)) {
        return;
      }
    }
    if (!TokenIs(rwJOIN))
      throw EQorException(30175, kTokenExpected,
                          {"JOIN", Token.Text, Token.LineNum, Token.ColumnNum});
    NextToken();
    auto right = std::make_unique<TQorTableReference>();
    // Each join is a level: the right side takes the joins after it, or the join becomes the
    // left side of the next one.
    levels.Add(Token);
    if (Token.TokenType == tktNone || !ParseTableReference(*right))
      RaiseAtToken(30176, kTableNameExpected);
    std::vector<std::string> usingFields;
    std::unique_ptr<TQorSQLExpression> on;
    if (TokenIs(rwON)) {
      on = ParseCondition();
    } else if (TokenIs(rwUSING)) {
      ExpectNextToken({tktLeftParenthesis}, 30167, kTokenExpected);
      NextToken();
      ParseFieldNamesList(usingFields);
      if (Token.TokenType == tktRightParenthesis) NextToken();
    }
    ref.MakeJoin(std::move(right), type, natural, std::move(usingFields), std::move(on));
  }
}

// ---- TQorSQLSelect: building ------------------------------------------------------------------

bool TQorSQLSelect::AllConditionsApplied() {
  return !FSubqueryHasNotAppliedConditions && (!SearchCondition || SearchCondition->IsEmpty()) &&
         (!HavingCondition || HavingCondition->IsEmpty());
}

namespace {

// Whether a derived table's SELECT shows a column under another name than the table's, or a
// computed one.
bool RenamesOrComputes(const TQorSQLUnion& derived) {
  const TQorQueryExprNode* node = derived.RootNode();
  if (node == nullptr || node->NodeType != qetSelect || !node->SelectCommand) return false;
  const TQorSQLSelect& select = *node->SelectCommand;
  if (select.AllFields) return false;
  for (const TQorSelectListItem& item : select.SelectList) {
    if (item.AllFields) continue;
    if (item.IsExpression) return true;
    if (!item.Pseudonym.empty() && !SameText(item.Pseudonym, item.FieldName)) return true;
  }
  return false;
}

// An alias of a derived table's SELECT that another of its items names as a column (SELECT id
// AS k, k AS id) cannot be told from that column by the outer query: refused.
void RefuseAliasOfAnotherItem(const TQorSQLUnion& derived) {
  const TQorQueryExprNode* node = derived.RootNode();
  if (node == nullptr || node->NodeType != qetSelect || !node->SelectCommand) return;
  const std::vector<TQorSelectListItem>& items = node->SelectCommand->SelectList;
  for (size_t i = 0; i < items.size(); ++i) {
    const std::string& alias = items[i].Pseudonym;
    if (alias.empty()) continue;
    for (size_t j = 0; j < items.size(); ++j)
      if (j != i && !items[j].AllFields &&
          ((!items[j].IsExpression && SameText(items[j].FieldName, alias)) ||
           SameText(items[j].Pseudonym, alias)))
        throw EQorException(30500,
                            "Column alias '%s' of a derived table is also the name of another of "
                            "its columns",
                            {alias});
  }
}

// The copy still answers to the names of the table's columns beside the aliases: an alias that
// is also the name of another of its columns could be read from the wrong one, so it is refused.
void RefuseAmbiguousAliases(const TQorAO& derived) {
  for (int32_t i = 0; i < derived.FieldCount(); ++i) {
    const TQorFieldLink& shown = derived.FieldLink(i);
    // A computed column is named by its alias (its own name differs only where the alias is a
    // source column's name too).
    if (shown.IsExpression || shown.DisplayName.empty() ||
        SameText(shown.DisplayName, shown.FieldName))
      continue;
    for (int32_t j = 0; j < derived.FieldCount(); ++j) {
      if (j == i) continue;
      const TQorFieldLink& other = derived.FieldLink(j);
      if (SameText(other.FieldName, shown.DisplayName) ||
          SameText(other.DisplayName, shown.DisplayName))
        throw EQorException(30500,
                            "Column alias '%s' of a derived table is also the name of another of "
                            "its source's columns",
                            {shown.DisplayName});
    }
  }
}

// Whether a column qualified by name can be read from the enclosing query of a subquery: one of
// its operators answers to the name, or the cursor it reads from is of that table.
bool EnclosingQueryAnswersTo(const std::string& name, const TQorAO* ao, const TQorCursor* cursor) {
  if (cursor != nullptr && rtl::AnsiSameText(cursor->TableName, name)) return true;
  if (ao == nullptr) return false;
  if ((ao->IsTableAO() || !ao->TableAlias().empty()) && ao->AnswersToName(name)) return true;
  return EnclosingQueryAnswersTo(name, ao->LeftAO(), nullptr) ||
         EnclosingQueryAnswersTo(name, ao->RightAO(), nullptr);
}

// Set while a subquery is built alone to learn whether it reads an enclosing query: any
// enclosing query might answer to the names its aliases hide.
thread_local bool tAliasesHideEveryName = false;

// A table a subquery names under an alias hides its own name from the subquery's columns where
// the enclosing query answers to that name: in
//   UPDATE t SET a = (SELECT COUNT(*) FROM t x WHERE x.a > t.a)
// t.a is the row being changed, not x's.
std::unique_ptr<TQorAO> HideAliasedName(std::unique_ptr<TQorAO> ao, const TQorTableReference& ref,
                                        const TQorAO* parentQueryAO,
                                        const TQorCursor* parentCursor) {
  if (!ref.Pseudonym.empty() && !rtl::AnsiSameText(ref.Pseudonym, ref.TableName) &&
      (tAliasesHideEveryName ||
       EnclosingQueryAnswersTo(ref.TableName, parentQueryAO, parentCursor)))
    ao->HideTableName();
  return ao;
}

}  // namespace

std::unique_ptr<TQorAO> TQorSQLSelect::BuildSource(TQorTableReference& ref, TQorDataSet* query,
                                                   TQorAO* parentQueryAO, TQorCursor* parentCursor,
                                                   bool allowNotAppliedConditions,
                                                   std::unique_ptr<TQorSQLExpression>* unapplied) {
  switch (ref.TableType) {
    case attTable: {
      std::unique_ptr<TQorTable> table;
      ref.ExternalDBToFree.reset();
      const bool inMemory = ref.InMemory || (query != nullptr && query->InMemory());
      if (ref.DatabaseName.empty()) {
        // A table of the query's own database: that database's component serves it, and no
        // component of its own is made (it would never be opened).
        table = MakeSourceTable(query, std::string(), inMemory, ref.TableName);
        return HideAliasedName(
            std::make_unique<TQorAOTable>(ref.TableName, ref.Pseudonym,
                                          query != nullptr ? query->Database() : nullptr,
                                          std::move(table)),
            ref, parentQueryAO, parentCursor);
      }
      CreateExternalTable(query, ref.DatabaseName, ref.ExternalDBToFree, table, inMemory,
                          ref.Password, ref.TableName);
      return HideAliasedName(
          std::make_unique<TQorAOTable>(ref.TableName, ref.Pseudonym, ref.ExternalDBToFree.get(),
                                        std::move(table)),
          ref, parentQueryAO, parentCursor);
    }
    case attSubQuery: {
      // A live result of the inner SELECT is its table seen through the select list, and the
      // outer query would find the table's own columns by name under the list's aliases: one
      // that renames or computes a column is read from a copy of its result, which the outer
      // query sees through the select list alone.
      const bool renames = RenamesOrComputes(*ref.SubQuery);
      auto ao = ref.SubQuery->BuildAOTree(query, !renames, parentQueryAO, parentCursor,
                                          allowNotAppliedConditions);
      if (renames) {
        RefuseAliasOfAnotherItem(*ref.SubQuery);
        RefuseAmbiguousAliases(*ao);
        ao = std::make_unique<TQorAODerivedTable>(std::move(ao));
      } else if (dynamic_cast<TQorAOSQLTopRowCount*>(ao.get()) != nullptr) {
        // The outer query's conditions filter the rows TOP kept: handed down below it, they
        // would choose the rows TOP counts.
        ao = std::make_unique<TQorAODerivedTable>(std::move(ao));
      }
      ao->SetTableAlias(ref.Pseudonym);
      if (!ref.SubQuery->AllConditionsApplied()) FSubqueryHasNotAppliedConditions = true;
      return ao;
    }
    case attJoinedTable:
      break;
  }
  // A join without ON or USING of its own takes its keys from the ON conditions of its sides
  // (A JOIN B JOIN C ON a.x = b.x AND b.y = c.y): what those could not use comes up here.
  const bool keysFromSides = !ref.NaturalJoin && ref.JoinType != ajtCross &&
                             ref.UsingFields.empty() &&
                             (!ref.SearchCondition || ref.SearchCondition->IsEmpty());
  std::unique_ptr<TQorSQLExpression> leftRest, rightRest;
  auto left = BuildSource(*ref.LeftTable, query, parentQueryAO, parentCursor,
                          allowNotAppliedConditions, keysFromSides ? &leftRest : nullptr);
  auto right = BuildSource(*ref.RightTable, query, parentQueryAO, parentCursor,
                           allowNotAppliedConditions, keysFromSides ? &rightRest : nullptr);
  if (leftRest && rightRest)
    leftRest->AddAndMoveNodesFromExpression(*rightRest);
  else if (rightRest)
    leftRest = std::move(rightRest);
  if (leftRest && !leftRest->IsEmpty()) ref.SearchCondition = std::move(leftRest);
  const bool outer =
      ref.JoinType == ajtLeftOuter || ref.JoinType == ajtRightOuter || ref.JoinType == ajtFullOuter;
  TQorFields f1, f2;
  if (!ref.NaturalJoin && ref.JoinType != ajtCross) {
    if (!ref.UsingFields.empty()) {
      for (const std::string& name : ref.UsingFields) {
        f1.FillItem(ref.LeftTable->QualifyingName(), name);
        f2.FillItem(ref.RightTable->QualifyingName(), name);
      }
    } else {
      if (ref.SearchCondition && !ref.SearchCondition->IsEmpty())
        ref.SearchCondition->ExtractJoinConditions(left.get(), right.get(), f1, f2);
      if (ref.JoinType == ajtInner && SearchCondition && !SearchCondition->IsEmpty())
        SearchCondition->ExtractJoinConditions(left.get(), right.get(), f1, f2);
    }
  }
  std::unique_ptr<TQorSQLExpression> joinCondition;
  if (outer && ref.SearchCondition && !ref.SearchCondition->IsEmpty())
    joinCondition = std::move(ref.SearchCondition);
  TQorJoinType type = ref.JoinType;
  if (type == ajtInner && f1.ItemCount() == 0 && !ref.NaturalJoin &&
      (!ref.SearchCondition || ref.SearchCondition->IsEmpty()))
    type = ajtCross;
  auto join = std::make_unique<TQorAOJoin>(std::move(left), std::move(right), type, ref.NaturalJoin,
                                           &f1, &f2, std::move(joinCondition));
  if (ref.SearchCondition && !ref.SearchCondition->IsEmpty()) {
    ref.SearchCondition->ApplyFilterParts(join.get(), parentQueryAO, parentCursor, true, false);
    if (!ref.SearchCondition->IsEmpty()) {
      if (unapplied == nullptr)
        throw EQorException(20270, "ON condition for JOIN is not applicable");
      *unapplied = std::move(ref.SearchCondition);
    }
  }
  return join;
}

std::unique_ptr<TQorAO> TQorSQLSelect::BuildAOTree(TQorDataSet* query, bool requestLive,
                                                   TQorAO* parentQueryAO, TQorCursor* parentCursor,
                                                   bool allowNotAppliedConditions) {
  FSubqueryHasNotAppliedConditions = false;
  // 1. The source.
  std::unique_ptr<TQorAO> root =
      BuildSource(*FromTables[0], query, parentQueryAO, parentCursor, allowNotAppliedConditions);
  for (size_t i = 1; i < FromTables.size(); ++i) {
    auto next =
        BuildSource(*FromTables[i], query, parentQueryAO, parentCursor, allowNotAppliedConditions);
    TQorFields f1, f2;
    if (SearchCondition && !SearchCondition->IsEmpty())
      SearchCondition->ExtractJoinConditions(root.get(), next.get(), f1, f2);
    const TQorJoinType type = f1.ItemCount() > 0 ? ajtInner : ajtCross;
    root = std::make_unique<TQorAOJoin>(std::move(root), std::move(next), type, false, &f1, &f2,
                                        nullptr);
  }
  // WHERE parts holding subqueries are evaluated on the source's rows, before any level that
  // computes or groups.
  if (SearchCondition && !SearchCondition->IsEmpty())
    if (auto withSubqueries = TakeSubqueryParts(*SearchCondition))
      root->SetFilter(std::move(withSubqueries));
  // 3. Grouping.
  bool grouping = GroupByFields.ItemCount() > 0;
  bool computed = false;
  if (!AllFields)
    for (const TQorSelectListItem& item : SelectList) {
      if (item.IsExpression && item.ValueExpr && item.ValueExpr->IsAggregated()) grouping = true;
      if (item.IsExpression && item.ValueExpr && !item.ValueExpr->IsAggregated()) computed = true;
    }
  // 4. Computed columns below the grouping, or over a single table.
  if (computed && (grouping || root->IsTableAO())) {
    if (grouping) {
      std::vector<size_t> grouped;
      for (size_t i = 0; i < SelectList.size(); ++i) {
        const TQorSelectListItem& item = SelectList[i];
        if (!item.IsExpression || !item.ValueExpr || item.ValueExpr->IsAggregated() ||
            item.Pseudonym.empty())
          continue;
        // A qualified name (GROUP BY t.a) is the table's column, not the alias.
        for (const TQorSelectListItem& g : GroupByFields.Items())
          if (g.TableName.empty() && SameText(g.FieldName, item.Pseudonym)) {
            grouped.push_back(i);
            break;
          }
      }
      if (!grouped.empty()) {
        std::vector<TQorSelectListItem> items;
        for (size_t i : grouped) items.push_back(SelectList[i]);
        TQorSelectListItem all;
        all.AllFields = true;
        items.push_back(all);
        auto expr = std::make_unique<TQorAOTableExpr>(std::move(root));
        expr->SetResultFields(items, false);
        // The grouping reads the computed columns by name: the name the column took, which
        // differs from its alias where that is a source column's too (a + 1 AS a).
        for (size_t k = 0; k < grouped.size(); ++k) {
          TQorSelectListItem& item = SelectList[grouped[k]];
          for (TQorSelectListItem& g : GroupByFields.Items())
            if (g.TableName.empty() && SameText(g.FieldName, item.Pseudonym))
              g.FieldName = items[k].FieldName;
          item.IsExpression = false;
          item.ValueExpr.reset();
          item.TableName.clear();
          item.FieldName = items[k].FieldName;
        }
        root = std::move(expr);
      }
    } else {
      root = std::make_unique<TQorAOTableExpr>(std::move(root));
    }
  }
  // 5. WHERE parts the tree can take.
  if (SearchCondition && !SearchCondition->IsEmpty())
    SearchCondition->ApplyFilterParts(root.get(), parentQueryAO, parentCursor, true, false);
  // 6. The grouping level.
  TQorAO* groupAO = nullptr;
  std::vector<TQorSelectListItem> none;
  if (grouping) {
    auto group = std::make_unique<TQorAOGroupBy>(std::move(root), &GroupByFields,
                                                 AllFields ? &none : &SelectList);
    groupAO = group.get();
    root = std::move(group);
  }
  // 7. A level over an operator whose result columns are chosen already.
  if (root->SelectListSet() && !grouping) root = std::make_unique<TQorAOTableExpr>(std::move(root));
  // 8. The select list.
  const bool finalCopy = !requestLive && root->IsTableAO() && TopRowCount < 0;
  std::vector<TQorSelectListItem> finalItems = AllFields ? none : SelectList;
  root->SetResultFields(AllFields ? none : SelectList, Distinct && !finalCopy);
  // 9. HAVING.
  if (grouping && HavingCondition && !HavingCondition->IsEmpty()) {
    HavingCondition->ApplyFilterParts(root.get(), parentQueryAO, parentCursor, false, true);
    HavingCondition->ApplyFilterParts(groupAO, parentQueryAO, parentCursor, true, true);
    if (!allowNotAppliedConditions && !HavingCondition->IsEmpty())
      throw EQorException(20244, "'Having' condition is not applicable");
  }
  // 10. ORDER BY.
  ResolveOrderBy(*root);
  // 11. What is left of WHERE.
  if (SearchCondition && !SearchCondition->IsEmpty()) {
    SearchCondition->ApplyFilterParts(root.get(), parentQueryAO, parentCursor, false, false);
    if (!allowNotAppliedConditions && !SearchCondition->IsEmpty())
      throw EQorException(30144, "Search condition is not applicable");
  }
  // 12. TOP.
  if (TopRowCount >= 0) {
    root = std::make_unique<TQorAOSQLTopRowCount>(std::move(root));
    root->SetTopRowCount(FirstRowNo, TopRowCount);
  }
  // 13. The copy of a non-live result.
  if (finalCopy) {
    root = std::make_unique<TQorAOTableExpr>(std::move(root));
    // The level below has found the listed columns already: looked up again by name, a column
    // would find the one an alias renamed (SELECT id AS k, k FROM t would show id twice).
    if (AllFields)
      root->SetResultFields(finalItems, Distinct);
    else
      root->ShowChildSelectList(Distinct);
  }
  return root;
}

// ---- TQorQueryExprNode and TQorSQLUnion -------------------------------------------------------

void TQorQueryExprNode::AddNode(TQorQueryExprType newType,
                                std::unique_ptr<TQorQueryExprNode> rightNode, bool all,
                                bool corresponding, std::vector<std::string> columns) {
  auto left = std::make_unique<TQorQueryExprNode>();
  left->NodeType = NodeType;
  left->Left = std::move(Left);
  left->Right = std::move(Right);
  left->All = All;
  left->Corresponding = Corresponding;
  left->CorrespondingFields = std::move(CorrespondingFields);
  left->SelectCommand = std::move(SelectCommand);
  NodeType = newType;
  Left = std::move(left);
  Right = std::move(rightNode);
  All = all;
  Corresponding = corresponding;
  CorrespondingFields = std::move(columns);
}

bool TQorQueryExprNode::AllConditionsApplied() const {
  if (NodeType == qetSelect) return SelectCommand->AllConditionsApplied();
  return Left->AllConditionsApplied() && Right->AllConditionsApplied();
}

bool TQorQueryExprNode::HasInto() const {
  if (NodeType == qetSelect) return !SelectCommand->IntoTable.empty();
  return Left->HasInto() || Right->HasInto();
}

TQorSQLUnion::~TQorSQLUnion() {
  FRootAO.reset();
}

void TQorSQLUnion::Parse() {
  ReadCurrentToken();
  TNestingLevel level(Token);
  FRootNode = std::make_unique<TQorQueryExprNode>();
  ParseQuery(*FRootNode);
  if (TokenIs(rwORDER)) {
    ParseOrderBy();
  } else if (FRootNode->NodeType != qetSelect && FRootNode->Right->NodeType == qetSelect) {
    OrderBySpecs = std::move(FRootNode->Right->SelectCommand->OrderBySpecs);
    FRootNode->Right->SelectCommand->OrderBySpecs.clear();
  }
  if (FRootNode->NodeType == qetSelect) {
    const TQorSQLSelect& s = *FRootNode->SelectCommand;
    IntoMemory = s.IntoMemory;
    IntoImmediate = s.IntoImmediate;
    IntoDatabase = s.IntoDatabase;
    IntoTable = s.IntoTable;
  } else if (FRootNode->HasInto()) {
    throw EQorException(20272,
                        "UNION subselect cannot contain INTO caluse. Use SELECT * INTO table FROM "
                        "(select ... union select ...) instead");
  }
}

void TQorSQLUnion::ParseSetOptions(bool& all, bool& corresponding,
                                   std::vector<std::string>& columns) {
  NextToken();
  if (TokenIs(rwALL)) {
    all = true;
    NextToken();
  }
  if (TokenIs(rwCORRESPONDING)) {
    corresponding = true;
    NextToken();
    if (TokenIs(rwBY)) {
      NextToken();
      if (Token.TokenType != tktLeftParenthesis)
        throw EQorException(30193, kTokenExpected,
                            {"(", Token.Text, Token.LineNum, Token.ColumnNum});
      NextToken();
      ParseFieldNamesList(columns);
      if (Token.TokenType == tktRightParenthesis) NextToken();
    }
  }
}

void TQorSQLUnion::ParseQuery(TQorQueryExprNode& node) {
  ParseTerm(node);
  TChainLevels levels;
  while (TokenIs(rwUNION) || TokenIs(rwEXCEPT) || TokenIs(rwMINUS)) {
    levels.Add(Token);
    const TQorQueryExprType type = TokenIs(rwUNION) ? qetUnion : qetExcept;
    bool all = false, corresponding = false;
    std::vector<std::string> columns;
    ParseSetOptions(all, corresponding, columns);
    auto right = std::make_unique<TQorQueryExprNode>();
    ParseTerm(*right);
    node.AddNode(type, std::move(right), all, corresponding, std::move(columns));
  }
}

void TQorSQLUnion::ParseTerm(TQorQueryExprNode& node) {
  ParsePrimary(node);
  TChainLevels levels;
  while (TokenIs(rwINTERSECT)) {
    levels.Add(Token);
    bool all = false, corresponding = false;
    std::vector<std::string> columns;
    ParseSetOptions(all, corresponding, columns);
    auto right = std::make_unique<TQorQueryExprNode>();
    ParsePrimary(*right);
    node.AddNode(qetIntersect, std::move(right), all, corresponding, std::move(columns));
  }
}

void TQorSQLUnion::ParsePrimary(TQorQueryExprNode& node) {
  if (Token.TokenType == tktLeftParenthesis) {
    TNestingLevel level(Token);
    NextToken();
    ParseQuery(node);
    if (Token.TokenType == tktRightParenthesis) NextToken();
    return;
  }
  if (!TokenIs(rwSELECT))
    throw EQorException(30194, kTokenExpected,
                        {"SELECT", Token.Text, Token.LineNum, Token.ColumnNum});
  node.NodeType = qetSelect;
  node.SelectCommand = TQorSQLCommand::Create<TQorSQLSelect>(LLex, LQuery);
  ReadCurrentToken();
}

bool TQorSQLUnion::AllConditionsApplied() {
  return FRootNode->AllConditionsApplied();
}

std::unique_ptr<TQorAO> TQorSQLUnion::BuildNode(TQorQueryExprNode& node, TQorDataSet* query,
                                                bool requestLive, TQorAO* parentQueryAO,
                                                TQorCursor* parentCursor,
                                                bool allowNotAppliedConditions) {
  if (node.NodeType == qetSelect)
    return node.SelectCommand->BuildAOTree(query, requestLive, parentQueryAO, parentCursor,
                                           allowNotAppliedConditions);
  auto left =
      BuildNode(*node.Left, query, true, parentQueryAO, parentCursor, allowNotAppliedConditions);
  auto right =
      BuildNode(*node.Right, query, true, parentQueryAO, parentCursor, allowNotAppliedConditions);
  TQorFields fields;
  for (const std::string& name : node.CorrespondingFields) fields.FillItem("", name);
  const TQorUnionType type = node.NodeType == qetUnion    ? autUnion
                             : node.NodeType == qetExcept ? autExcept
                                                          : autIntersect;
  return std::make_unique<TQorAOUnion>(std::move(left), std::move(right), type, parentQueryAO,
                                       parentCursor, node.Corresponding, !node.All,
                                       node.CorrespondingFields.empty() ? nullptr : &fields);
}

std::unique_ptr<TQorAO> TQorSQLUnion::BuildAOTree(TQorDataSet* query, bool requestLive,
                                                  TQorAO* parentQueryAO, TQorCursor* parentCursor,
                                                  bool allowNotAppliedConditions) {
  auto root = BuildNode(*FRootNode, query, requestLive, parentQueryAO, parentCursor,
                        allowNotAppliedConditions);
  ResolveOrderBy(*root);
  return root;
}

// ---- TQorSQLProcessor -------------------------------------------------------------------------

TQorSQLProcessor::TQorSQLProcessor(TQorDataSet* query) : FQuery(query) {
  // A service installed in its place (a test's) stays.
  if (GetSubqueryService() == nullptr) RegisterSubqueryService();
}

TQorSQLProcessor::~TQorSQLProcessor() {
  FStatement.reset();
  FLexer.reset();
}

std::unique_ptr<TQorSQLCommand> TQorSQLProcessor::MakeStatement() {
  TQorLexer& lex = *FLexer;
  TToken token;
  if (!lex.GetCurrentToken(token)) throw EQorException(30146, "Blank SQL command");
  if (token.TokenType == tktLeftParenthesis || IsReservedWord(token, rwSELECT)) {
    auto statement = TQorSQLCommand::Create<TQorSQLUnion>(&lex, FQuery);
    TToken rest;
    if (lex.GetCurrentToken(rest))
      throw EQorException(20260,
                          "End of SQL command expected, but '%s' found at line %d, column %d",
                          {rest.Text, rest.LineNum, rest.ColumnNum});
    return statement;
  }
  if (token.TokenType != tktReservedWord)
    throw EQorException(30154, kSqlTokenExpected, {token.Text, token.LineNum, token.ColumnNum});
  auto objectWord = [&](int32_t endCode, int32_t wordCode,
                        std::initializer_list<TReservedWord> accepted) {
    TToken next;
    if (!lex.LookNextToken(next))
      throw EQorException(endCode, kEndExpected, {token.LineNum, token.ColumnNum});
    for (TReservedWord w : accepted)
      if (IsReservedWord(next, w)) {
        lex.GetNextToken(next);
        lex.GetCurrentToken(next);
        return next;
      }
    throw EQorException(wordCode,
                        "Object type keyword expected, but '%s' found at line %d, column %d",
                        {next.Text, next.LineNum, next.ColumnNum});
  };
  switch (token.ReservedWord) {
    case rwINSERT:
      return TQorSQLCommand::Create<TQorSQLInsert>(&lex, FQuery);
    case rwUPDATE:
      return TQorSQLCommand::Create<TQorSQLUpdate>(&lex, FQuery);
    case rwDELETE:
      return TQorSQLCommand::Create<TQorSQLDelete>(&lex, FQuery);
    case rwTRUNCATE:
      return TQorSQLCommand::Create<TQorDDLTruncateTable>(&lex, FQuery);
    case rwSTART:
      return TQorSQLCommand::Create<TQorSQLStartTransaction>(&lex, FQuery);
    case rwCOMMIT:
      return TQorSQLCommand::Create<TQorSQLCommit>(&lex, FQuery);
    case rwROLLBACK:
      return TQorSQLCommand::Create<TQorSQLRollback>(&lex, FQuery);
    case rwCREATE:
      if (IsReservedWord(objectWord(30148, 30147, {rwTABLE, rwUNIQUE, rwINDEX}), rwTABLE))
        return TQorSQLCommand::Create<TQorDDLCreateTable>(&lex, FQuery);
      return TQorSQLCommand::Create<TQorDDLCreateIndex>(&lex, FQuery);
    case rwDROP:
      if (IsReservedWord(objectWord(30150, 30149, {rwTABLE, rwINDEX}), rwTABLE))
        return TQorSQLCommand::Create<TQorDDLDropTable>(&lex, FQuery);
      return TQorSQLCommand::Create<TQorDDLDropIndex>(&lex, FQuery);
    case rwALTER:
      objectWord(30152, 30151, {rwTABLE});
      return TQorSQLCommand::Create<TQorDDLAlterTable>(&lex, FQuery);
    case rwRENAME: {
      TToken next;
      if (!lex.GetNextToken(next))
        throw EQorException(30353, kEndExpected, {token.LineNum, token.ColumnNum});
      if (IsReservedWord(next, rwTABLE)) lex.GetNextToken(next);
      return TQorSQLCommand::Create<TQorDDLRenameTable>(&lex, FQuery);
    }
    default:
      throw EQorException(30153, kSqlTokenExpected, {token.Text, token.LineNum, token.ColumnNum});
  }
}

namespace {

// Whether the command holds a subquery: a SELECT right after an opening parenthesis (a scalar,
// IN, EXISTS or quantified subquery, a query in FROM, an INSERT's parenthesized query).
bool HoldsSubquery(const TSQLCommand& command) {
  for (size_t i = 1; i < command.Tokens.size(); ++i)
    if (command.Tokens[i].ReservedWord == rwSELECT &&
        command.Tokens[i - 1].TokenType == tktLeftParenthesis)
      return true;
  return false;
}

}  // namespace

TQorCursor* TQorSQLProcessor::OpenQuery() {
  FRowsAffected = 0;
  FStatement.reset();
  FLexer.reset();
  FLexer = std::make_unique<TQorLexer>(FSQL, &FParams, false);
  // The lexer stays on the last command afterwards: a live result evaluates the subqueries of
  // its filter from their place in that command whenever it moves.
  const int32_t commands = FLexer->NumCommands();
  for (int32_t n = 0; n < commands; ++n) {
    FLexer->GetNextCommand();
    // A subquery opens and closes components of its own, which takes the session lock, while
    // the statement around it may hold a database object's lock (a scan testing a correlated
    // condition, an UPDATE computing its values, an INSERT reading its rows). Everyone else
    // takes the session lock first and a database object's after it, so a session connecting to
    // that database object in another thread and this statement would wait for each other. A
    // command with a subquery takes the session lock for its whole run: both orders agree.
    std::unique_lock<std::recursive_mutex> sessions(SessionLock(), std::defer_lock);
    if (HoldsSubquery(FLexer->Commands(FLexer->CurrentCommandNo()))) sessions.lock();
    FStatement.reset();
    FStatement = MakeStatement();
    if (auto* query = dynamic_cast<TQorSQLCursorCommand*>(FStatement.get()))
      query->ResultTableKeeper = ResultTableKeeper;
    bool readOnly = ReadOnly;
    FStatement->ExecSQL(FQuery, true, RequestLive, readOnly, nullptr, nullptr);
    ReadOnly = readOnly;
    FRowsAffected += FStatement->RowsAffected;
  }
  if (commands == 0) throw EQorException(30145, "Blank SQL command");
  TQorCursor* cursor = FStatement ? FStatement->GetResultCursor() : nullptr;
  if (cursor != nullptr) cursor->InternalFirst();
  return cursor;
}

void RefuseIntoInside(const TQorSQLCursorCommand& query) {
  // Run once for each row of an enclosing query, it would make its table again for each.
  if (!query.IntoTable.empty())
    throw EQorException(20271, "Subquery cannot contain INTO clause: '%s'", {query.IntoTable});
}

// ---- the subquery service ---------------------------------------------------------------------

namespace {

class TRowsResult : public TQorSubqueryResult {
 public:
  int32_t FieldCount() override { return fields_; }
  int64_t RowCount() override { return static_cast<int64_t>(rows_.size()); }
  void GetValue(int64_t rowNo, int32_t fieldNo, TQorVariant& value) override {
    value.Assign(*rows_.at(static_cast<size_t>(rowNo)).at(static_cast<size_t>(fieldNo)), true);
  }
  int32_t fields_ = 0;
  std::vector<std::vector<std::unique_ptr<TQorVariant>>> rows_;
};

class TSubqueries : public TQorSubqueryService {
 public:
  void Check(TQorLexer& lexer, TQorDataSet* dataset) override {
    const TSubqueryPlace place = Place(lexer, lexer.GetCurrentTokenNo(), dataset);
    if (const TSubqueryFacts* known = Known(place); known != nullptr && known->end) {
      lexer.SetCurrentTokenNo(*known->end);
      return;
    }
    TSubqueryScope scope;
    RefuseIntoInside(*TQorSQLCommand::Create<TQorSQLUnion>(&lexer, dataset));
    tSubqueryFacts[place].end = lexer.GetCurrentTokenNo();
  }
  bool IsCorrelated(TQorLexer& lexer, int32_t, int32_t tokenNo, TQorDataSet* dataset) override {
    const TSubqueryPlace place = Place(lexer, tokenNo, dataset);
    if (const TSubqueryFacts* known = Known(place); known != nullptr && known->correlated)
      return *known->correlated;
    TSubqueryScope scope;
    const bool correlated = BuildsOnlyWithinAnother(lexer, tokenNo, dataset);
    tSubqueryFacts[place].correlated = correlated;
    return correlated;
  }
  std::unique_ptr<TQorSubqueryResult> Run(TQorLexer& lexer, int32_t, int32_t tokenNo,
                                          TQorDataSet* dataset, TQorCursor* parentCursor,
                                          TQorAO* parentAO) override {
    TSubqueryScope scope;
    lexer.SetCurrentTokenNo(tokenNo);
    auto query = TQorSQLCommand::Create<TQorSQLUnion>(&lexer, dataset);
    RefuseIntoInside(*query);
    bool readOnly = true;
    query->ExecSQL(dataset, false, false, readOnly, parentAO, parentCursor);
    TQorAO& root = *query->RootAO();
    auto result = std::make_unique<TRowsResult>();
    result->fields_ = root.VisibleFieldCount();
    std::vector<int32_t> numbers;
    for (int32_t i = 0; i < result->fields_; ++i)
      numbers.push_back(root.GetFieldNoByVisibleNumber(i));
    for (root.First(); !root.Eof(); root.Next()) {
      std::vector<std::unique_ptr<TQorVariant>> row;
      for (int32_t no : numbers) {
        auto v = std::make_unique<TQorVariant>();
        root.GetFieldValue(*v, no, true, false);
        row.push_back(std::move(v));
      }
      result->rows_.push_back(std::move(row));
    }
    return result;
  }
  void GetResultColumn(TQorLexer& lexer, int32_t, int32_t tokenNo, TQorDataSet* dataset,
                       TQorAdvancedFieldType& type, int32_t& size) override {
    const TSubqueryPlace place = Place(lexer, tokenNo, dataset);
    const int hiding = tAliasesHideEveryName ? 1 : 0;
    if (const TSubqueryFacts* known = Known(place); known != nullptr && known->column[hiding]) {
      type = known->column[hiding]->first;
      size = known->column[hiding]->second;
      return;
    }
    TSubqueryScope scope;
    BuildResultColumn(lexer, tokenNo, dataset, type, size);
    tSubqueryFacts[place].column[hiding] = std::make_pair(type, size);
  }

 private:
  static TSubqueryPlace Place(const TQorLexer& lexer, int32_t tokenNo, const TQorDataSet* dataset) {
    return {&lexer, lexer.CurrentCommandNo(), tokenNo, dataset};
  }
  static const TSubqueryFacts* Known(const TSubqueryPlace& place) {
    const auto found = tSubqueryFacts.find(place);
    return found == tSubqueryFacts.end() ? nullptr : &found->second;
  }

  static bool BuildsOnlyWithinAnother(TQorLexer& lexer, int32_t tokenNo, TQorDataSet* dataset) {
    // A query that cannot be built on its own reads columns of an enclosing one; so may one
    // naming an aliased table of its own by the table's name (the enclosing query's, when it
    // answers to that name).
    lexer.SetCurrentTokenNo(tokenNo);
    struct THideNames {
      bool saved = tAliasesHideEveryName;
      ~THideNames() { tAliasesHideEveryName = saved; }
    } restore;
    try {
      auto query = TQorSQLCommand::Create<TQorSQLUnion>(&lexer, dataset);
      tAliasesHideEveryName = true;
      query->BuildAOTree(dataset, false, nullptr, nullptr, false);
      return false;
    } catch (const std::exception&) {
      return true;
    }
  }

  static void BuildResultColumn(TQorLexer& lexer, int32_t tokenNo, TQorDataSet* dataset,
                                TQorAdvancedFieldType& type, int32_t& size) {
    type = aftUnknown;
    size = 0;
    lexer.SetCurrentTokenNo(tokenNo);
    try {
      auto query = TQorSQLCommand::Create<TQorSQLUnion>(&lexer, dataset);
      auto root = query->BuildAOTree(dataset, false, nullptr, nullptr, true);
      if (root->VisibleFieldCount() > 0) {
        const int32_t no = root->GetFieldNoByVisibleNumber(0);
        type = root->GetFieldType(no);
        size = root->GetFieldSize(no);
      }
    } catch (const std::exception&) {
      // A correlated query has no type before it runs.
    }
  }
};

// The table LASTAUTOINC reads: a read-only table component.
class TAutoincTable : public TQorAutoincTable {
 public:
  TAutoincTable(const std::string& sessionName, const std::string& databaseName,
                const std::string& tableName, bool inMemory) {
    table_.SetSessionName(sessionName);
    table_.SetDatabaseName(databaseName);
    if (inMemory) table_.SetInMemory(true);
    table_.SetTableName(tableName);
    table_.SetReadOnly(true);
    table_.Open();
  }
  bool FindColumn(const std::string& columnName, TQorAdvancedFieldType& type) override {
    const TQorFieldDefs& defs = table_.Handle()->FieldDefs;
    for (int32_t i = 0; i < defs.Count(); ++i)
      if (SameText(defs.GetDef(i).Name, columnName)) {
        type = defs.GetDef(i).AdvancedFieldType;
        return true;
      }
    return false;
  }
  int64_t LastAutoincValue(const std::string& columnName) override {
    return table_.LastAutoincValue(columnName);
  }

 private:
  TQorTable table_;
};

class TAutoincTables : public TQorAutoincTableOpener {
 public:
  std::unique_ptr<TQorAutoincTable> Open(const std::string& sessionName,
                                         const std::string& databaseName,
                                         const std::string& tableName, bool inMemory) override {
    return std::make_unique<TAutoincTable>(sessionName, databaseName, tableName, inMemory);
  }
};

}  // namespace

void RegisterSubqueryService() {
  static TSubqueries service;
  SetSubqueryService(&service);
  static TAutoincTables autoinc;
  SetAutoincTableOpener(&autoinc);
}

namespace {

// A table component's filter may hold a subquery before any statement has run in the program:
// the service is there as soon as the program holds this library's statements.
[[maybe_unused]] const bool kSubqueriesRegistered = (RegisterSubqueryService(), true);

}  // namespace

}  // namespace qor
