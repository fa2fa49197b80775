// Seeded source tables in the in-memory database or in a database file of a private folder,
// operator trees over them, the rows a tree gives, and SQLite running the same SELECT over the
// same rows for comparison as multisets.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/core/QorException.h"
#include "engine/dataset/Database.h"
#include "engine/dataset/Sessions.h"
#include "engine/sql/RelationalAlgebra.h"
#include "platform/rtl/Text.h"
#include "tests/support/TestSupport.h"

namespace sqltest {

using namespace qor;

// The native code of what f raises, 0 when it raises nothing.
template <typename F>
int32_t CodeOf(F&& f) {
  try {
    f();
  } catch (const EQorException& e) {
    return e.NativeError();
  }
  return 0;
}

struct TCol {
  std::string Name;
  TQorAdvancedFieldType Type;
  int32_t Size = 0;
};

struct TValue {
  enum Kind { Null, Int, Dbl, Text } K = Null;
  int64_t I = 0;
  double D = 0;
  std::string S;
  static TValue N() { return {}; }
  static TValue Of(int64_t v) {
    TValue x;
    x.K = Int;
    x.I = v;
    return x;
  }
  static TValue Real(double v) {
    TValue x;
    x.K = Dbl;
    x.D = v;
    return x;
  }
  static TValue Str(std::string v) {
    TValue x;
    x.K = Text;
    x.S = std::move(v);
    return x;
  }
  std::string Sql() const {
    switch (K) {
      case Null:
        return "NULL";
      case Int:
        return std::to_string(I);
      case Dbl: {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.17g", D);
        return buf;
      }
      case Text:
        return "'" + S + "'";
    }
    return "NULL";
  }
};
using TRowValues = std::vector<TValue>;

// One value as both sides print it: NULL, integers plainly, other numbers to 9 digits, texts
// as they are (UTF-8).
inline std::string FormatNumber(double d) {
  if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 1e15)
    return std::to_string(static_cast<int64_t>(d));
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.9g", d);
  return buf;
}

inline std::string Show(const TQorVariant& v) {
  if (v.IsNull()) return "NULL";
  if (v.IsStringDataType()) {
    TQorVariant c;
    c.Assign(v, true);
    c.TryToReduceWideStringToAnsiString();
    return rtl::Cp1252ToUtf8(c.AsAnsiString());
  }
  if (v.DataType() == bftLogical) return v.AsBoolean() ? "1" : "0";
  if (v.IsNumericDataType()) return FormatNumber(v.AsDouble());
  return rtl::Cp1252ToUtf8(v.AsAnsiString());
}

// The output rows of an executed operator, columns joined by "|", in reading order.
inline std::vector<std::string> Rows(TQorAO& ao) {
  std::vector<std::string> out;
  TQorVariant v;
  const int32_t n = ao.VisibleFieldCount();
  for (ao.First(); !ao.Eof(); ao.Next()) {
    std::string row;
    for (int32_t i = 0; i < n; ++i) {
      ao.GetFieldValue(v, ao.GetFieldNoByVisibleNumber(i), true, false);
      if (i) row += "|";
      row += Show(v);
    }
    out.push_back(row);
  }
  return out;
}

inline std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// A condition or value parsed from text, its columns not bound yet.
inline std::unique_ptr<TQorSQLExpression> Cond(const std::string& text) {
  TQorLexer lexer(text, nullptr, true);
  lexer.GetNextCommand();
  auto e = std::make_unique<TQorSQLExpression>();
  e->ParseForBooleanExpression(nullptr, lexer);
  return e;
}
inline std::shared_ptr<TQorSQLExpression> Value(const std::string& text) {
  TQorLexer lexer(text, nullptr, true);
  lexer.GetNextCommand();
  auto e = std::make_shared<TQorSQLExpression>();
  e->ParseForValueExpression(nullptr, lexer);
  return e;
}

// Select-list items: "t.col", "col", "col AS alias", "*", "t.*".
inline TQorSelectListItem Col(const std::string& ref, const std::string& alias = {}) {
  TQorSelectListItem item;
  const size_t dot = ref.find('.');
  std::string name = ref;
  if (dot != std::string::npos) {
    item.TableName = ref.substr(0, dot);
    name = ref.substr(dot + 1);
  }
  if (name == "*")
    item.AllFields = true;
  else
    item.FieldName = name;
  item.Pseudonym = alias;
  return item;
}
inline TQorSelectListItem Expr(const std::string& text, const std::string& alias = {}) {
  TQorSelectListItem item;
  item.IsExpression = true;
  item.ValueExpr = Value(text);
  item.Pseudonym = alias;
  return item;
}
inline TQorFields Fields(const std::vector<std::string>& refs) {
  TQorFields f;
  for (const std::string& r : refs) f.Append(Col(r));
  return f;
}

// Where the source tables of a fixture live.
enum class TStore { Memory, File };

inline std::string StoreName(const ::testing::TestParamInfo<TStore>& info) {
  return info.param == TStore::Memory ? "Memory" : "File";
}

// The database the source tables go to: "MEMORY", or a new database file in a folder of its
// own, open while the object lives (declare it before the tables, so they go first).
class TSourceDatabase {
 public:
  explicit TSourceDatabase(TStore store) {
    if (store == TStore::Memory) return;
    dir_ = std::make_unique<testsupport::ScratchDir>();
    name_ = "P_FILE";
    db_ = std::make_unique<TQorDatabase>();
    db_->SetDatabaseName(name_);
    db_->SetDatabaseFileName(dir_->File("query.qdb"));
    db_->CreateDatabase();
    db_->Open();
  }
  ~TSourceDatabase() {
    try {
      if (db_) db_->Close();
    } catch (...) {
    }
  }
  TSourceDatabase(const TSourceDatabase&) = delete;
  TSourceDatabase& operator=(const TSourceDatabase&) = delete;
  const std::string& Name() const { return name_; }
  // Seeding rows of a file in one transaction saves a flush per row.
  void StartTransaction() {
    if (db_) db_->StartTransaction();
  }
  void Commit() {
    if (db_) db_->Commit();
  }

 private:
  std::unique_ptr<testsupport::ScratchDir> dir_;
  std::unique_ptr<TQorDatabase> db_;
  std::string name_ = "MEMORY";
};

// A table of the given database ("MEMORY" by default), made and dropped with the fixture object.
class TSourceTable {
 public:
  TSourceTable(std::string name, std::vector<TCol> cols,
               std::vector<std::pair<std::string, std::string>> indexes = {},
               std::vector<unsigned> indexOptions = {}, std::string database = "MEMORY")
      : name_(std::move(name)), database_(std::move(database)), cols_(std::move(cols)) {
    table_.SetDatabaseName(database_);
    table_.SetTableName(name_);
    for (const TCol& c : cols_) table_.AdvFieldDefs().Add(c.Name, c.Type, c.Size);
    for (size_t i = 0; i < indexes.size(); ++i)
      table_.AdvIndexDefs().Add(indexes[i].first, indexes[i].second,
                                i < indexOptions.size() ? indexOptions[i] : 0);
    table_.CreateTable();
    table_.Open();
  }
  ~TSourceTable() {
    try {
      table_.Close();
      table_.DeleteTable();
    } catch (...) {
    }
  }
  void Add(const TRowValues& row) {
    rows_.push_back(row);
    table_.Append();
    for (size_t i = 0; i < row.size(); ++i) {
      TQorVariant v;
      switch (row[i].K) {
        case TValue::Null:
          break;
        case TValue::Int:
          v.SetAsInt64(row[i].I);
          break;
        case TValue::Dbl:
          v.SetAsDouble(row[i].D);
          break;
        case TValue::Text:
          v.SetAsAnsiString(rtl::Utf8ToCp1252(row[i].S));
          break;
      }
      if (!v.IsNull()) table_.SetFieldValue(v, static_cast<int32_t>(i), true);
    }
    table_.Post();
  }
  // A new operator over the table (its own dataset).
  std::unique_ptr<TQorAOTable> Source(const std::string& alias = {}) const {
    auto t = std::make_unique<TQorTable>();
    t->SetDatabaseName(database_);
    t->SetTableName(name_);
    return std::make_unique<TQorAOTable>(name_, alias, nullptr, std::move(t));
  }
  const std::string& Name() const { return name_; }
  const std::string& Database() const { return database_; }
  const std::vector<TCol>& Cols() const { return cols_; }
  const std::vector<TRowValues>& RowsAdded() const { return rows_; }

 private:
  std::string name_;
  std::string database_;
  std::vector<TCol> cols_;
  std::vector<TRowValues> rows_;
  TQorTable table_;
};

// SQLite over the same rows; texts compare through the engine's own comparison.
class TSqlite {
 public:
  TSqlite() {
    sqlite3_open(":memory:", &db_);
    sqlite3_create_collation(db_, "ENGINE", SQLITE_UTF8, nullptr, &EngineCompare);
    // IN lists, BETWEEN, simple CASE, MIN and MAX compare texts ignoring case.
    sqlite3_create_collation(db_, "ENGINE_CI", SQLITE_UTF8, const_cast<bool*>(&kIgnoreCase),
                             &EngineCompare);
    Exec("PRAGMA case_sensitive_like = ON");
  }
  ~TSqlite() { sqlite3_close(db_); }
  TSqlite(const TSqlite&) = delete;
  TSqlite& operator=(const TSqlite&) = delete;

  void Exec(const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << (err ? err : "?");
      sqlite3_free(err);
    }
  }
  // False, with no failure recorded, when SQLite refuses the statement.
  bool TryExec(const std::string& sql) {
    char* err = nullptr;
    const bool ok = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) == SQLITE_OK;
    sqlite3_free(err);
    return ok;
  }
  void Load(const TSourceTable& t) { Exec("BEGIN;\n" + TableScript(t, true) + "COMMIT"); }
  // The statements that make `t` and its rows; `collate` gives the texts the engine's
  // comparison, which only this class registers (a script for the sqlite3 command goes without).
  static std::string TableScript(const TSourceTable& t, bool collate) {
    std::string sql = "CREATE TABLE " + t.Name() + " (";
    for (size_t i = 0; i < t.Cols().size(); ++i) {
      const TCol& c = t.Cols()[i];
      if (i) sql += ", ";
      sql += c.Name;
      if (c.Type == aftString || c.Type == aftChar)
        sql += collate ? " TEXT COLLATE ENGINE" : " TEXT";
      else if (c.Type == aftDouble)
        sql += " REAL";
      else
        sql += " INTEGER";
    }
    sql += ");\n";
    for (const TRowValues& r : t.RowsAdded()) {
      sql += "INSERT INTO " + t.Name() + " VALUES (";
      for (size_t i = 0; i < r.size(); ++i) sql += (i ? ", " : "") + r[i].Sql();
      sql += ");\n";
    }
    return sql;
  }
  std::vector<std::string> Query(const std::string& sql) {
    std::vector<std::string> out;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
      return out;
    }
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        if (i) row += "|";
        switch (sqlite3_column_type(st, i)) {
          case SQLITE_NULL:
            row += "NULL";
            break;
          case SQLITE_INTEGER:
          case SQLITE_FLOAT:
            row += FormatNumber(sqlite3_column_double(st, i));
            break;
          default:
            row += reinterpret_cast<const char*>(sqlite3_column_text(st, i));
        }
      }
      out.push_back(row);
    }
    sqlite3_finalize(st);
    return out;
  }

 private:
  static constexpr bool kIgnoreCase = true;
  static int EngineCompare(void* ignoreCase, int n1, const void* s1, int n2, const void* s2) {
    TQorVariant a, b;
    a.SetAsAnsiString(rtl::Utf8ToCp1252(std::string(static_cast<const char*>(s1), n1)));
    b.SetAsAnsiString(rtl::Utf8ToCp1252(std::string(static_cast<const char*>(s2), n2)));
    const TQorCompareResult c = a.Compare(b, false, ignoreCase != nullptr, false);
    return c == cmprEqual ? 0 : c == cmprLower ? -1 : 1;
  }
  sqlite3* db_ = nullptr;
};

// The names of the temporary database's tables.
inline std::vector<std::string> TempTables() {
  TQorDatabase* db = DefaultSession().OpenDatabase("TEMP");
  std::vector<std::string> list;
  db->GetTablesList(list);
  DefaultSession().CloseDatabase(db);
  return list;
}

}  // namespace sqltest
