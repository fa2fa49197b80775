#include "engine/sql/Query.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <unordered_map>

#include "engine/core/FieldTypes.h"
#include "engine/core/QorException.h"
#include "engine/dataset/Database.h"
#include "engine/dataset/MemoText.h"
#include "platform/dataset/Fields.h"
#include "platform/dataset/SqlText.h"
#include "platform/rtl/Text.h"
#include "platform/rtl/Variant.h"

namespace qor {

namespace {

// The text as its lines joined by lineBreak would give it (each line ended by one, the last
// too), except that a line break inside quoted text stays as written: there it is part of a
// value or a name, not the end of a line. Quotes and comments are found as the engine's lexer
// finds them; outside them a CR LF, LF or CR becomes lineBreak, so comments end and lines count
// as in the lines. As in the lexer, a quote character opens quoted text only where no token is
// open: one right after a name's letters ("O'Neil") is one of the name's characters.
std::string JoinedKeepingQuotedBreaks(std::string_view text, const std::string& lineBreak) {
  std::string out;
  out.reserve(text.size() + lineBreak.size());
  const size_t n = text.size();
  // Appends text[from, to) with its line breaks made lineBreak.
  const auto appendLines = [&](size_t from, size_t to) {
    while (from < to) {
      const char c = text[from];
      if (c != '\r' && c != '\n') {
        out.push_back(c);
        ++from;
        continue;
      }
      out += lineBreak;
      from += c == '\r' && from + 1 < to && text[from + 1] == '\n' ? 2 : 1;
    }
  };
  // Whether the lexer holds a token open before text[i]: after a blank, a command's end, a
  // comment, quoted text and the characters that end a token (or, as a dot, end one before a
  // quote) none is; after any other character its token goes on. A colon takes the quote that
  // follows it (bar a back quote) for a parameter's quoted name.
  bool tokenOpen = false;
  bool afterColon = false;
  size_t i = 0;
  while (i < n) {
    const char c = text[i];
    const char next = i + 1 < n ? text[i + 1] : ' ';
    const bool quote = c == '\'' || c == '"' || c == '`' || c == '[';
    if (c == '-' && next == '-') {
      size_t end = text.find_first_of("\r\n", i);
      if (end == std::string_view::npos) end = n;
      out.append(text.substr(i, end - i));
      i = end;
      tokenOpen = afterColon = false;
    } else if (c == '/' && next == '*') {
      const size_t close = text.find("*/", i + 2);
      const size_t end = close == std::string_view::npos ? n : close + 2;
      appendLines(i, end);
      i = end;
      tokenOpen = afterColon = false;
    } else if (quote && (!tokenOpen || (afterColon && c != '`'))) {
      // A doubled closing character stands for one; in back quotes a backslash takes the next
      // character, unless that is the back quote.
      const char closing = c == '[' ? ']' : c;
      size_t j = i + 1;
      while (j < n) {
        if (c == '`' && text[j] == '\\' && j + 1 < n && text[j + 1] != '`') {
          j += 2;
        } else if (c == '`' && text[j] == '\\' && j + 1 < n) {
          ++j;
        } else if (text[j] != closing) {
          ++j;
        } else if (j + 1 < n && text[j + 1] == closing) {
          j += 2;
        } else {
          ++j;
          break;
        }
      }
      out.append(text.substr(i, std::min(j, n) - i));
      i = std::min(j, n);
      tokenOpen = afterColon = false;
    } else {
      appendLines(i, i + 1);
      i += c == '\r' && next == '\n' ? 2 : 1;
      const bool blank = c == ' ' || c == '\t' || c == '\r' || c == '\n';
      tokenOpen = !blank && std::string_view(";()-+*/=|<>.,").find(c) == std::string_view::npos;
      afterColon = c == ':';
    }
  }
  if (!text.empty() && text.back() != '\r' && text.back() != '\n') out += lineBreak;
  return out;
}

// Whether the 8-bit form of a UTF-8 text turns a character into '?' (a letter with a combining
// accent that the code page holds as one letter is not lost).
bool LosesCharacters(const std::string& text) {
  const std::string bytes = rtl::Utf8ToCp1252(text);
  return std::count(bytes.begin(), bytes.end(), '?') > std::count(text.begin(), text.end(), '?');
}

// Whether a number fits the integer type a parameter declares; anything else, and any number
// for another type, does.
bool FitsDeclaredInteger(const rtl::Variant& value, TQorBaseFieldType type) {
  double low = 0, high = 0;
  switch (type) {
    case bftSignedInt8:
      low = INT8_MIN, high = INT8_MAX;
      break;
    case bftUnsignedInt8:
      high = UINT8_MAX;
      break;
    case bftSignedInt16:
      low = INT16_MIN, high = INT16_MAX;
      break;
    case bftUnsignedInt16:
      high = UINT16_MAX;
      break;
    case bftSignedInt32:
      low = INT32_MIN, high = INT32_MAX;
      break;
    case bftUnsignedInt32:
      high = UINT32_MAX;
      break;
    default:
      return true;
  }
  double number = 0;
  if (value.IsWholeNumber()) {
    number = static_cast<double>(value.AsInt64());
  } else if (value.Type() == rtl::VarType::Double || value.Type() == rtl::VarType::Single ||
             value.Type() == rtl::VarType::Currency) {
    // Its fraction goes in the narrowing, as for a number that fits.
    number = std::trunc(value.AsDouble());
  } else {
    return true;
  }
  return number >= low && number <= high;
}

}  // namespace

// ---- TQorQueryDataLink ------------------------------------------------------------------------

db::TDataSet* TQorQueryDataLink::DetailDataSet() const {
  return &query_;
}

void TQorQueryDataLink::ActiveChanged() {
  if (query_.Active()) query_.RefreshParams();
}

void TQorQueryDataLink::RecordChanged(db::TField* field) {
  if (field == nullptr && query_.Active()) query_.RefreshParams();
}

void TQorQueryDataLink::CheckBrowseMode() {
  if (query_.Active()) query_.CheckBrowseMode();
}

// ---- TQorQuery --------------------------------------------------------------------------------

TQorQuery::TQorQuery(db::TComponent* owner) : TQorDataSet(owner) {
  sql_.OnChange = [this] { SQLChanged(); };
}

TQorQuery::~TQorQuery() {
  destroying_ = true;
  sql_.OnChange = nullptr;
  try {
    Disconnect();
  } catch (...) {
    // A destructor cannot report; the processor goes with the query in any case.
  }
}

void TQorQuery::SetSQL(const std::string& text) {
  // Compared as the engine would run it, so that a text given without its last line break is
  // the same text.
  std::string written = JoinedKeepingQuotedBreaks(text, sql_.LineBreak);
  if (written == SQLText()) return;
  Disconnect();
  struct TSetting {
    bool& flag;
    explicit TSetting(bool& f) : flag(f) { flag = true; }
    ~TSetting() { flag = false; }
  } setting(settingSQL_);
  writtenSQL_ = std::move(written);
  sql_.BeginUpdate();
  sql_.SetText(text);
  sql_.EndUpdate();
}

std::string TQorQuery::SQLText() const {
  return writtenSQL_ ? *writtenSQL_ : sql_.Text();
}

void TQorQuery::SQLChanged() {
  // Lines changed by other means than SetSQL (or while the list was being updated around it)
  // are the text.
  if (!settingSQL_) writtenSQL_.reset();
  if (destroying_) return;
  if (HasState(db::csReading)) {
    // Read from a stream: the parameters come from their own property, in whatever order the
    // stream gives the two, so the text is parsed without making any.
    text_ = params_.ParseSQL(SQLText(), false);
    return;
  }
  Disconnect();
  sqlBinary_.reset();
  if (ParamCheck || HasState(db::csDesigning)) {
    // The parser leaves quoted text alone, so a colon inside quotes (a double-quoted ":"
    // included) marks no parameter and the text reaches the engine as written.
    db::TParams parsed;
    text_ = parsed.ParseSQL(SQLText(), true);
    parsed.AssignValues(params_);
    params_ = parsed;
  } else {
    text_ = SQLText();
  }
  DataEvent(db::TDataEvent::dePropertyChange);
}

void TQorQuery::DefinePublished(db::TFiler& filer) {
  TQorDataSet::DefinePublished(filer);
  const auto* ancestor = dynamic_cast<const TQorQuery*>(filer.Ancestor());
  filer.DefineProperty(
      "ParamCheck", [this](db::TReader& r) { ParamCheck = r.ReadBoolean(); },
      [this](db::TWriter& w) { w.WriteBoolean(ParamCheck); },
      ParamCheck != (ancestor ? ancestor->ParamCheck : true));
  filer.DefineProperty(
      "RequestLive", [this](db::TReader& r) { SetRequestLive(r.ReadBoolean()); },
      [this](db::TWriter& w) { w.WriteBoolean(requestLive_); },
      requestLive_ != (ancestor ? ancestor->requestLive_ : false));
  filer.DefineProperty(
      "SQL",
      [this](db::TReader& r) {
        // All lines are read before any is taken, so a faulty stream leaves the text alone.
        std::vector<std::string> lines;
        r.ReadListBegin();
        while (!r.EndOfList()) lines.push_back(r.ReadString());
        r.ReadListEnd();
        sql_.BeginUpdate();
        sql_.Clear();
        for (std::string& line : lines) sql_.Add(std::move(line));
        sql_.EndUpdate();
      },
      [this](db::TWriter& w) {
        w.WriteListBegin();
        for (const std::string& line : sql_.Items()) w.WriteString(line);
        w.WriteListEnd();
      },
      ancestor ? sql_.Items() != ancestor->sql_.Items() : sql_.Count() > 0);
  db::TDataSource* source = DataSource();
  const db::TDataSource* was = ancestor ? ancestor->DataSource() : nullptr;
  filer.DefineProperty(
      "DataSource", [this](db::TReader& r) { streamedDataSource_ = r.ReadString(); },
      [this, source](db::TWriter& w) {
        // A form keeps a reference by the name its owner knows the component by.
        if (source->Owner() != Owner() || source->Name().empty())
          throw rtl::EWriteError("The data source of " + Name() + " is not a named component of " +
                                 "its form");
        w.WriteString(source->Name());
      },
      source != nullptr && (was == nullptr || !rtl::SameText(source->Name(), was->Name())));
}

void TQorQuery::Loaded() {
  if (streamedDataSource_) {
    // Every component of the form has been read: the name is looked up among the owner's.
    const std::string name = std::move(*streamedDataSource_);
    streamedDataSource_.reset();
    auto* source = Owner() ? dynamic_cast<db::TDataSource*>(Owner()->FindComponent(name)) : nullptr;
    if (name.empty()) {
      SetDataSource(nullptr);
    } else if (source == nullptr) {
      db::TComponent::Loaded();
      // The name comes from the stream: quoted only when it is a plain name of bounded length.
      const bool plain = name.size() <= 63 && std::all_of(name.begin(), name.end(), [](char c) {
                           return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
                         });
      throw rtl::EReadError("Error reading " + Name() + ".DataSource: no data source named " +
                            (plain ? name : std::string("so in its form")));
    } else {
      SetDataSource(source);
    }
  }
  TQorDataSet::Loaded();
}

void TQorQuery::DefineProperties(db::TFiler& filer) {
  TQorDataSet::DefineProperties(filer);
  filer.DefineBinaryProperty(
      "Data", [this](rtl::TStream& s) { sqlBinary_ = s.ReadAll(); },
      [this](rtl::TStream& s) { s.WriteText(*sqlBinary_); }, sqlBinary_.has_value());
  bool writeParams = params_.Count() > 0;
  if (const auto* ancestor = dynamic_cast<const TQorQuery*>(filer.Ancestor()))
    writeParams = !params_.IsEqual(ancestor->params_);
  filer.DefineProperty(
      "ParamData", [this](db::TReader& r) { r.ReadCollection(params_); },
      [this](db::TWriter& w) { w.WriteCollection(params_); }, writeParams);
}

void TQorQuery::PSSetParams(const db::TParams& params) {
  if (params.Count() > 0) params_.Assign(params);
  Close();
}

void TQorQuery::PSSetCommandText(const std::string& text) {
  if (!text.empty()) SetSQL(text);
}

std::string TQorQuery::PSGetTableName() {
  return db::GetTableNameFromSQL(SQLText());
}

std::unique_ptr<db::TIndexDef> TQorQuery::PSGetDefaultOrder() {
  std::unique_ptr<db::TIndexDef> order = TQorDataSet::PSGetDefaultOrder();
  if (!order) order = db::GetIndexForOrderBy(SQLText(), this);
  return order;
}

void TQorQuery::SetRequestLive(bool value) {
  if (value == requestLive_) return;
  Disconnect();
  requestLive_ = value;
}

void TQorQuery::SetDataSource(db::TDataSource* source) {
  if (source != nullptr && source->IsLinkedTo(this))
    db::DatabaseError("Circular datalinks are not allowed", this);
  dataLink_.SetDataSource(source);
}

void TQorQuery::ChangePrepared(bool value) {
  if (Handle() != nullptr) {
    if (value) throw EQorException(30141, "Cannot perform this operation on an open dataset");
    // The processor owns the result cursor: the dataset lets go of it first.
    Close();
  }
  if (value == prepared_) return;
  if (value) {
    rowsAffected_ = -1;
    takeRowsAffected_ = true;
    std::string text = SQLText();
    if (text.size() < 2) throw EQorException(30142, "No SQL statement available");
    auto processor = std::make_unique<TQorLocalSQLProcessor>(this);
    processor->RequestLive = requestLive_;
    processor->InMemory = InMemory();
    processor->ResultTableKeeper = &resultKeeper_;
    processor->PrepareStatement(text);
    processor_ = std::move(processor);
  } else {
    if (takeRowsAffected_ && processor_) rowsAffected_ = processor_->RowsAffected();
    processor_.reset();
  }
  prepared_ = value;
}

void TQorQuery::Prepare() {
  const bool had = DBFlag(dbfPrepared);
  SetDBFlag(dbfPrepared, true);
  try {
    ChangePrepared(true);
  } catch (...) {
    if (!had) SetDBFlag(dbfPrepared, false);
    throw;
  }
}

void TQorQuery::UnPrepare() {
  ChangePrepared(false);
  SetDBFlag(dbfPrepared, false);
}

void TQorQuery::SetDBFlag(TQorDBFlag flag, bool value) {
  if (!value) {
    const uint16_t rest = DBFlags() & uint16_t(~(1u << flag));
    if (DBFlag(flag) && rest == 0 && prepared_) ChangePrepared(false);
  }
  TQorDataSet::SetDBFlag(flag, value);
}

void TQorQuery::Disconnect() {
  Close();
  UnPrepare();
  resultKeeper_.Clear();
}

int64_t TQorQuery::RowsAffected() const {
  if (prepared_ && processor_ && takeRowsAffected_) return processor_->RowsAffected();
  return rowsAffected_;
}

void TQorQuery::ExecSQL() {
  CheckInactive();
  SetDBFlag(dbfExecuting, true);
  try {
    ExecuteStatement(false);
  } catch (...) {
    SetDBFlag(dbfExecuting, false);
    throw;
  }
  SetDBFlag(dbfExecuting, false);
}

void TQorQuery::SetParamsFromMaster() {
  db::TDataSet* master = dataLink_.DataSet();
  if (master == nullptr) return;
  master->FieldDefs().Update();
  for (int i = 0; i < params_.Count(); ++i) {
    db::TParam& p = params_[i];
    if (p.Bound) continue;
    p.AssignField(master->FieldByName(p.Name));
    p.Bound = false;
    if (p.IsNull()) p.DataType = db::ftInteger;
  }
}

void TQorQuery::HandParamsToProcessor() {
  if (params_.Count() == 0) return;
  TQorSQLParams& out = processor_->SQLParams();
  out.Clear();
  // Each marker takes the value of the first parameter of its name, the one ParamByName gives.
  // The engine matches names ignoring the case of ASCII letters only: ":RAZÃO" and ":razão"
  // would otherwise read two parameters, one of them never given a value. Found once per name
  // (a streamed list may hold thousands).
  std::unordered_map<std::string, const db::TParam*> firstOfName;
  for (int i = 0; i < params_.Count(); ++i)
    firstOfName.try_emplace(rtl::AnsiUpperCase(params_[i].Name), &params_[i]);
  for (int i = 0; i < params_.Count(); ++i) {
    const db::TParam& p = *firstOfName.at(rtl::AnsiUpperCase(params_[i].Name));
    TQorSQLParam& e = out.AddCreated();
    e.Name = params_[i].Name;
    if (p.DataType == db::ftUnknown) {
      // No type and no value given: "undefined", where one given Null stays a null.
      e.Undefined = !p.Bound;
      continue;
    }
    TQorBaseFieldType base = bftUnknown;
    try {
      base = AdvancedFieldTypeToBaseFieldType(FieldTypeToAdvancedFieldType(p.DataType));
    } catch (const EQorException&) {
      base = bftUnknown;
    }
    e.Clear(base);
    if (p.IsNull()) continue;
    switch (p.DataType) {
      case db::ftTime:
        e.SetAsTTime(p.AsDateTime());
        break;
      // A BLOB parameter's value holds bytes, which go as they are (a text conversion would
      // turn every byte that is not UTF-8 into '?').
      case db::ftBlob:
      case db::ftGraphic: {
        const std::string bytes = p.Value().AsString();
        e.Clear(bftBlob);
        if (!bytes.empty())
          e.SetData(bytes.data(), static_cast<int32_t>(bytes.size()), bftBlob, true);
        break;
      }
      // A memo parameter is a text value, which a memo column stores in its own form.
      // One holding a zero, which would end a text there, goes as a memo value in its stored
      // form, whole.
      case db::ftMemo:
      case db::ftFmtMemo:
      case db::ftWideMemo: {
        const bool wide = p.DataType == db::ftWideMemo;
        const std::string text = p.AsString();
        if (text.find('\0') != std::string::npos) {
          const TQorBaseFieldType memo = wide ? bftWideClob : bftClob;
          const std::string stored = MemoTextToStored(memo, text);
          e.Clear(memo);
          e.SetData(stored.data(), static_cast<int32_t>(stored.size()), memo, true);
        } else if (wide) {
          e.Clear(bftWideVarchar);
          e.SetAsWideString(rtl::Variant(text).AsWideString());
        } else {
          e.Clear(bftVarchar);
          e.SetAsAnsiString(rtl::Utf8ToCp1252(text));
        }
        break;
      }
      // A wide text keeps every character: through the 8-bit form one past it becomes '?'.
      case db::ftWideString:
      case db::ftFixedWideChar:
        e.SetAsWideString(rtl::Variant(p.AsString()).AsWideString());
        break;
      // A text with a character the 8-bit code page has no byte for goes as wide text, as a
      // literal of it does: through the 8-bit form that character would become '?', be stored
      // so in a wide column and match a '?' of the data.
      case db::ftString:
      case db::ftFixedChar:
        if (p.Value().Type() == rtl::VarType::String && LosesCharacters(p.AsString())) {
          e.Clear(bftWideVarchar);
          e.SetAsWideString(rtl::Variant(p.AsString()).AsWideString());
        } else {
          e.SetAsVariant(p.Value());
        }
        break;
      default:
        // A number past the range of the integer type the parameter declares goes as the number
        // it is: narrowed into that type it would be another one, stored and compared so.
        if (!FitsDeclaredInteger(p.Value(), base)) e.Clear(bftUnknown);
        e.SetAsVariant(p.Value());
    }
  }
}

TQorCursor* TQorQuery::ExecuteStatement(bool open) {
  if (sql_.Count() == 0) throw EQorException(20034, "No SQL statement available");
  executing_ = !open;
  try {
    ChangePrepared(true);
  } catch (...) {
    executing_ = false;
    throw;
  }
  executing_ = false;
  if (dataLink_.DataSource() != nullptr) SetParamsFromMaster();
  HandParamsToProcessor();
  TQorCursor* cursor = nullptr;
  if (open) {
    processor_->RequestLive = requestLive_;
    cursor = processor_->OpenQuery();
    resultReadOnly_ = processor_->ReadOnly || (Database() != nullptr && Database()->ReadOnly);
  } else {
    processor_->ExecuteQuery();
  }
  takeRowsAffected_ = cursor == nullptr;
  if (!takeRowsAffected_) rowsAffected_ = -1;
  return cursor;
}

void TQorQuery::OpenCursor() {
  if (DatabaseName().empty()) db::DatabaseError("DatabaseName property is blank", this);
  if (Handle() == nullptr) {
    SetDBFlag(dbfOpened, true);
    TQorDatabase* db = Database();
    const bool silent = db != nullptr && db->SilentMode;
    if (db != nullptr) db->SilentMode = true;
    TQorCursor* cursor = nullptr;
    try {
      cursor = ExecuteStatement(true);
    } catch (...) {
      if (db != nullptr) db->SilentMode = silent;
      SetDBFlag(dbfOpened, false);
      throw;
    }
    if (db != nullptr) db->SilentMode = silent;
    SetExternalHandle(cursor);
  }
  TQorDataSet::OpenCursor();
}

void TQorQuery::InternalRefresh() {
  if (ReadOnly()) {
    Close();
    Open();
    return;
  }
  TQorDataSet::InternalRefresh();
}

void TQorQuery::RefreshParams() {
  DisableControls();
  try {
    db::TDataSet* master = dataLink_.DataSet();
    if (master != nullptr && master->Active() && master->State() != db::TDataSetState::dsSetKey) {
      Close();
      Open();
    }
  } catch (...) {
    EnableControls();
    throw;
  }
  EnableControls();
}

void TQorQuery::GetDetailLinkFields(std::vector<db::TField*>& masterFields,
                                    std::vector<db::TField*>& detailFields) {
  masterFields.clear();
  detailFields.clear();
  db::TDataSet* master = dataLink_.DataSet();
  if (master == nullptr) return;
  for (int i = 0; i < params_.Count(); ++i) {
    db::TField* m = master->FindField(params_[i].Name);
    if (m == nullptr) continue;
    masterFields.push_back(m);
    if (db::TField* d = FindField(params_[i].Name)) detailFields.push_back(d);
  }
}

}  // namespace qor
