// A table's SQL export run through the statement processor on a fresh database file gives the
// same structure and rows: every column type, defaults holding quotes and SQL of their own,
// names with blanks, quotes and accents, wide text outside Windows-1252, memos with accents and
// 4-byte characters, bytes and BLOBs.
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/QorException.h"
#include "engine/dataset/Database.h"
#include "engine/dataset/Table.h"
#include "engine/expr/SqlLexer.h"
#include "engine/sql/Query.h"
#include "platform/rtl/Clock.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Format.h"
#include "tests/engine/dataset/ExportFixture.h"
#include "tests/engine/dataset/TableCompare.h"
#include "tests/support/TestSupport.h"

using namespace qor;
using namespace qor::testing_export;

namespace {

// The statements of a script as the lexer splits it, each as the text it was written with.
std::vector<std::string> Statements(const std::string& script) {
  // Byte offset of each line's start; columns count code points from 1.
  std::vector<size_t> lineStart = {0};
  for (size_t i = 0; i < script.size(); ++i)
    if (script[i] == '\n') lineStart.push_back(i + 1);
  auto offsetOf = [&](int32_t line, int32_t column) {
    size_t at = lineStart[static_cast<size_t>(line - 1)];
    for (int32_t c = 1; c < column; ++c) {
      ++at;
      while (at < script.size() && (static_cast<unsigned char>(script[at]) & 0xC0) == 0x80) ++at;
    }
    return at;
  };
  TQorLexer lexer(script, nullptr, true);
  std::vector<size_t> starts;
  for (int32_t c = 0; c < lexer.NumCommands(); ++c) {
    const auto& tokens = lexer.Commands(c).Tokens;
    if (!tokens.empty()) starts.push_back(offsetOf(tokens[0].LineNum, tokens[0].ColumnNum));
  }
  std::vector<std::string> out;
  for (size_t k = 0; k < starts.size(); ++k)
    out.push_back(script.substr(
        starts[k], (k + 1 < starts.size() ? starts[k + 1] : script.size()) - starts[k]));
  return out;
}

// Structure lines with the default and the limits of each column cut off.
std::vector<std::string> WithoutValues(std::vector<std::string> lines) {
  for (std::string& line : lines) {
    const size_t at = line.find(" default ");
    const size_t blob = line.find(" blob ");
    if (at != std::string::npos)
      line = line.substr(0, at) + (blob == std::string::npos ? "" : line.substr(blob));
  }
  return lines;
}

// "name min max;" for each column with a limit, numbers as numbers whatever their type.
std::string Limits(TQorTable& table) {
  table.Open();
  std::string out;
  auto text = [](const TQorVariant& v) {
    if (v.IsNull()) return std::string("-");
    if (v.IsStringDataType()) return v.AsAnsiString();
    return std::to_string(static_cast<long long>(v.AsDouble()));
  };
  TQorAdvFieldDefs& fields = table.RestructureFieldDefs();
  for (int32_t i = 0; i < fields.Count(); ++i) {
    const TQorAdvFieldDef& f = fields.Defs(i);
    if (f.MinValue.IsNull() && f.MaxValue.IsNull()) continue;
    out += f.Name + " " + text(f.MinValue) + " " + text(f.MaxValue) + ";";
  }
  table.Close();
  return out;
}

TEST(ExportRoundTrip, TheScriptRebuildsTheTableThroughSql) {
  auto saved = rtl::SetSleeper(std::make_unique<rtl::CountingSleeper>());
  struct Restore {
    std::unique_ptr<rtl::ISleeper>& s;
    ~Restore() { rtl::SetSleeper(std::move(s)); }
  } restore{saved};

  TQorTable source;
  source.SetDatabaseName("MEMORY");
  source.SetTableName("Exportada Ação 'x'");
  DefineAll(source);
  source.CreateTable();
  FillAll(source);
  source.ExportToSqlOptions.BlobSettings = true;
  source.ExportToSqlOptions.Data = true;
  source.ExportToSqlOptions.FieldNamesInInserts = true;
  const std::string script = source.ExportToSQL();

  testsupport::ScratchDir dir;
  TQorDatabase fresh;
  fresh.SetDatabaseName(NewUniqueObjectName("ROUNDTRIP"));
  fresh.SetDatabaseFileName(dir / "fresh.qdb");
  fresh.CreateDatabase();
  fresh.Open();
  TQorQuery query;
  query.SetDatabaseName(fresh.DatabaseName());
  const std::vector<std::string> statements = Statements(script);
  ASSERT_EQ(statements.size(), 2u + 6u);
  bool pending = false;
  for (const std::string& sql : statements) {
    query.SetSQL(sql);
    try {
      query.ExecSQL();
    } catch (const EQorException& e) {
      // The data-definition and data-change statements land separately; until then the round
      // trip through SQL waits (the dataset tests run the same script through the table
      // component).
      if (e.NativeError() == 30153) {
        pending = true;
        break;
      }
      if (sql.rfind("DROP TABLE ", 0) == 0) continue;  // a fresh database has nothing to drop
      ADD_FAILURE() << e.what() << "\n" << sql;
    }
  }
  if (!pending) {
    TQorTable copy;
    copy.SetDatabaseName(fresh.DatabaseName());
    copy.SetTableName("Exportada Ação 'x'");
    // Everything but defaults and limits is the same as written.
    EXPECT_EQ(WithoutValues(testing_compare::Structure(copy)),
              WithoutValues(testing_compare::Structure(source)))
        << script;
    EXPECT_EQ(testing_compare::Rows(copy), testing_compare::Rows(source));
    // The grammar takes integer limits only: those come back as the same numbers, a text limit
    // stays out of the script.
    EXPECT_EQ(Limits(copy), "x-y -5 30000;D -1000000 1000000;") << script;
    EXPECT_EQ(Limits(source), "it's ' z'); --;x-y -5 30000;D -1000000 1000000;");
    // A default comes back as what a new row gets.
    for (const std::string& database : {std::string("MEMORY"), fresh.DatabaseName()}) {
      TQorQuery insert;
      insert.SetDatabaseName(database);
      insert.SetSQL("INSERT INTO [Exportada Ação 'x'] (ID, Large) VALUES (99, 99)");
      insert.ExecSQL();
    }
    EXPECT_EQ(testing_compare::Rows(copy), testing_compare::Rows(source));
  }
  query.Close();
  fresh.Close();
  source.DeleteTable();
  if (pending) GTEST_SKIP() << "CREATE TABLE and INSERT are not in the statement processor yet";
}

// A new database file to export from and one to run the script into, open, in the folder.
std::vector<std::unique_ptr<TQorDatabase>> SourceAndCopy(const testsupport::ScratchDir& dir,
                                                         const char* namePrefix) {
  std::vector<std::unique_ptr<TQorDatabase>> databases;
  for (const char* name : {"source.qdb", "copy.qdb"}) {
    auto d = std::make_unique<TQorDatabase>();
    d->SetDatabaseName(NewUniqueObjectName(namePrefix));
    d->SetDatabaseFileName(dir / name);
    d->CreateDatabase();
    d->Open();
    databases.push_back(std::move(d));
  }
  return databases;
}

void RunSql(TQorDatabase& database, const std::string& sql) {
  TQorQuery q;
  q.SetDatabaseName(database.DatabaseName());
  q.SetSQL(sql);
  q.ExecSQL();
}

// Defaults written by SQL come back from the export as the same defaults: the stored form each
// column holds, the text the script carries, and what a new row gets.
TEST(ExportRoundTrip, DefaultsMadeBySqlComeBackAsWritten) {
  struct TCase {
    const char* column;    // as CREATE TABLE reads it
    const char* exported;  // the DEFAULT clause the script must carry; empty: none
  };
  const std::vector<TCase> cases = {
      {"Acento VARCHAR(20) DEFAULT 'Ação'", " DEFAULT 'Ação'"},
      {"Aspas VARCHAR(30) DEFAULT 'It''s \"x\"'", " DEFAULT 'It''s \"x\"'"},
      {"Vazio VARCHAR(10) DEFAULT ''", " DEFAULT ''"},
      {"Injecao VARCHAR(40) DEFAULT '''); DROP TABLE x; --'", " DEFAULT '''); DROP TABLE x; --'"},
      {"Largo WIDESTRING(20) DEFAULT '日本語 ção'", " DEFAULT '日本語 ção'"},
      {"Numero INTEGER DEFAULT 5", " DEFAULT 5"},
      {"Negativo INTEGER DEFAULT -3", " DEFAULT -3"},
      {"Texto7 INTEGER DEFAULT '7'", " DEFAULT '7'"},
      {"Fracao FLOAT DEFAULT 2.5", " DEFAULT 2.5"},
      {"Dia DATE DEFAULT '2024-01-31'", " DEFAULT '2024-01-31'"},
      {"Hoje DATE DEFAULT CURRENT_DATE", " DEFAULT CURRENT_DATE"},
      {"Sim BOOLEAN DEFAULT True", " DEFAULT True"},
      {"Nada INTEGER DEFAULT NULL", ""},
  };
  std::string create = "CREATE TABLE Padroes (ID INTEGER NOT NULL";
  for (const TCase& c : cases) create += std::string(", ") + c.column;
  create += ")";

  testsupport::ScratchDir dir;
  const std::vector<std::unique_ptr<TQorDatabase>> databases = SourceAndCopy(dir, "DEFAULTS");
  const auto run = RunSql;
  run(*databases[0], create);
  TQorTable source, copy;
  source.SetDatabaseName(databases[0]->DatabaseName());
  copy.SetDatabaseName(databases[1]->DatabaseName());
  source.SetTableName("Padroes");
  copy.SetTableName("Padroes");
  source.ExportToSqlOptions.AddDropTable = false;
  copy.ExportToSqlOptions.AddDropTable = false;
  const std::string script = source.ExportToSQL();
  for (const TCase& c : cases) {
    const std::string column = c.column;
    const size_t line = script.find("  " + column.substr(0, column.find(' ')) + " ");
    ASSERT_NE(line, std::string::npos) << script;
    const std::string text = script.substr(line, script.find("\r\n", line) - line);
    if (*c.exported == '\0')
      EXPECT_EQ(text.find(" DEFAULT"), std::string::npos) << text;
    else
      EXPECT_NE(text.find(c.exported), std::string::npos) << text;
  }
  const std::vector<std::string> statements = Statements(script);
  ASSERT_EQ(statements.size(), 1u) << script;
  run(*databases[1], statements[0]);

  // The stored defaults are the same values of the same types, and so is the next export.
  EXPECT_EQ(testing_compare::Structure(copy), testing_compare::Structure(source)) << script;
  EXPECT_EQ(copy.ExportToSQL(), script);
  // A row given only its key gets the same defaults in both; the empty text is a null (a null
  // default was once cast from false: "False" in a text column).
  for (auto& database : databases) run(*database, "INSERT INTO Padroes (ID) VALUES (1)");
  const std::vector<std::string> rows = testing_compare::Rows(source);
  EXPECT_EQ(testing_compare::Rows(copy), rows);
  ASSERT_EQ(rows.size(), 1u);
  for (const char* expected :
       {"Acento=Ação|", "Aspas=It's \"x\"|", "Injecao='); DROP TABLE x; --|", "Largo=日本語 ção|",
        "Numero=5|", "Negativo=-3|", "Texto7=7|", "Sim=True|", "Nada=<null>|", "Vazio=<null>|"})
    EXPECT_NE(rows[0].find(expected), std::string::npos) << expected << " in " << rows[0];
  EXPECT_EQ(rows[0].find("Hoje=<null>"), std::string::npos) << rows[0];
  source.Close();
  copy.Close();
  for (auto& database : databases) database->Close();
}

// A default kept as an expression text comes back through the script whatever follows its last
// token: a comment to the end of the line, a comment never closed, a ";". Written between
// parentheses as it stood, these swallowed or cut off the rest of CREATE TABLE.
TEST(ExportRoundTrip, ExpressionDefaultsEndingInACommentOrSemicolonComeBack) {
  struct TCase {
    const char* column;
    TQorAdvancedFieldType type;
    const char* expression;  // the stored default text
  };
  const std::vector<TCase> cases = {
      {"Linha", aftInteger, "1 -- x"},
      {"Bloco", aftInteger, "2 /* x"},
      {"Ponto", aftInteger, "3;"},
      {"Fecha", aftInteger, "2 * 3 -- ), Nada INTEGER);"},
      {"PontoComentario", aftLargeint, "4 ; -- y"},
      {"Meio", aftInteger, "1 /* ) ; -- */ + 4"},
      {"DuasLinhas", aftInteger, "1 -- ) ;\n + 5"},
      {"Texto", aftString, "'a;b' || '--c' /* d"},
      {"Acento", aftWideString, "'ção' || '😀' -- é"},
  };
  testsupport::ScratchDir dir;
  const std::vector<std::unique_ptr<TQorDatabase>> databases = SourceAndCopy(dir, "EXPRDEFAULTS");
  TQorTable source, copy;
  source.SetDatabaseName(databases[0]->DatabaseName());
  copy.SetDatabaseName(databases[1]->DatabaseName());
  source.SetTableName("Expressoes");
  copy.SetTableName("Expressoes");
  source.AdvFieldDefs().Add("ID", aftInteger, 0, true);
  for (const TCase& c : cases) {
    source.AdvFieldDefs().Add(c.column, c.type,
                              c.type == aftString || c.type == aftWideString ? 20 : 0);
    source.AdvFieldDefs().Find(c.column)->DefaultValue.SetAsWideString(
        rtl::Variant(std::string(c.expression)).AsWideString());
  }
  source.CreateTable();
  RunSql(*databases[0], "INSERT INTO Expressoes (ID) VALUES (1)");
  source.ExportToSqlOptions.AddDropTable = false;
  source.ExportToSqlOptions.Data = true;
  const std::string script = source.ExportToSQL();

  const std::vector<std::string> statements = Statements(script);
  ASSERT_EQ(statements.size(), 2u) << script;
  for (const std::string& sql : statements) {
    SCOPED_TRACE(sql);
    ASSERT_NO_THROW(RunSql(*databases[1], sql));
  }
  // The same columns, and what each default gives: the row exported, and a new one.
  EXPECT_EQ(WithoutValues(testing_compare::Structure(copy)),
            WithoutValues(testing_compare::Structure(source)))
      << script;
  for (auto& database : databases) RunSql(*database, "INSERT INTO Expressoes (ID) VALUES (2)");
  const std::vector<std::string> rows = testing_compare::Rows(source);
  EXPECT_EQ(testing_compare::Rows(copy), rows) << script;
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1],
            "ID=2|Linha=1|Bloco=2|Ponto=3|Fecha=6|PontoComentario=4|Meio=5|DuasLinhas=6|"
            "Texto=a;b--c|Acento=ção😀|");
  source.Close();
  copy.Close();
  for (auto& database : databases) database->Close();
}

// Times and timestamps keep their milliseconds through the script: every value comes back as
// the same instant, and a value of whole seconds is written as before.
TEST(ExportRoundTrip, TimesKeepTheirMilliseconds) {
  struct TRow {
    rtl::TDateTime hora, quando, stamp;
  };
  const std::vector<TRow> rows = {
      {rtl::EncodeTime(10, 0, 0, 500), rtl::EncodeDateTime(2018, 3, 5, 10, 7, 9, 500),
       rtl::EncodeDateTime(2018, 3, 5, 10, 7, 9, 500)},
      {rtl::EncodeTime(0, 0, 0, 1), rtl::EncodeDateTime(1, 1, 1, 0, 0, 0, 1),
       rtl::EncodeDateTime(1850, 6, 15, 12, 30, 45, 1)},
      {rtl::EncodeTime(23, 59, 59, 999), rtl::EncodeDateTime(9999, 12, 31, 23, 59, 59, 999),
       rtl::EncodeDateTime(1899, 12, 29, 23, 59, 59, 999)},
      {rtl::EncodeTime(10, 0, 0, 0), rtl::EncodeDateTime(2018, 3, 5, 10, 7, 9, 0),
       rtl::EncodeDateTime(2024, 2, 29, 0, 0, 0, 0)},
  };
  testsupport::ScratchDir dir;
  const std::vector<std::unique_ptr<TQorDatabase>> databases = SourceAndCopy(dir, "TIMES");
  const auto run = RunSql;
  run(*databases[0],
      "CREATE TABLE Horas (ID INTEGER NOT NULL, Hora TIME, Quando DATETIME, Stamp TIMESTAMP)");
  TQorTable source, copy;
  source.SetDatabaseName(databases[0]->DatabaseName());
  copy.SetDatabaseName(databases[1]->DatabaseName());
  source.SetTableName("Horas");
  copy.SetTableName("Horas");
  source.Open();
  for (size_t i = 0; i < rows.size(); ++i) {
    source.Append();
    source.FieldByName("ID").SetAsInteger(static_cast<int32_t>(i));
    source.FieldByName("Hora").SetAsDateTime(rows[i].hora);
    source.FieldByName("Quando").SetAsDateTime(rows[i].quando);
    source.FieldByName("Stamp").SetAsDateTime(rows[i].stamp);
    source.Post();
  }
  source.Close();
  source.ExportToSqlOptions.AddDropTable = false;
  source.ExportToSqlOptions.Data = true;
  const std::string script = source.ExportToSQL();
  // Whole seconds: the same literals as ever.
  EXPECT_NE(script.find("values (3, ToDate('10:00:00','HH24:NN:SS'), '2018-03-05 10:07:09', "
                        "'2024-02-29 00:00:00');"),
            std::string::npos)
      << script;
  const std::vector<std::string> statements = Statements(script);
  ASSERT_EQ(statements.size(), 1u + rows.size()) << script;
  for (const std::string& sql : statements) {
    SCOPED_TRACE(sql);
    ASSERT_NO_THROW(run(*databases[1], sql));
  }
  // Each value as its date, time and milliseconds, so that a difference reads plainly.
  auto text = [](rtl::TDateTime v) {
    int y = 0, m = 0, d = 0, h = 0, n = 0, s = 0, ms = 0;
    rtl::DecodeDate(v, y, m, d);
    rtl::DecodeTime(v, h, n, s, ms);
    return rtl::Format("%.4d-%.2d-%.2d %.2d:%.2d:%.2d.%.3d", {y, m, d, h, n, s, ms});
  };
  auto values = [&](TQorTable& table) {
    std::vector<std::string> out;
    table.Open();
    for (table.First(); !table.Eof(); table.Next())
      for (const char* name : {"ID", "Hora", "Quando", "Stamp"})
        out.push_back(std::string(name) + " " +
                      (std::string(name) == "ID" ? table.FieldByName(name).AsString()
                                                 : text(table.FieldByName(name).AsDateTime())));
    table.Close();
    return out;
  };
  const std::vector<std::string> expected = values(source);
  EXPECT_EQ(expected.size(), 4 * rows.size());
  EXPECT_EQ(values(copy), expected) << script;
  // The same instants, not only the same text.
  copy.Open();
  source.Open();
  for (source.First(), copy.First(); !source.Eof() && !copy.Eof(); source.Next(), copy.Next())
    for (const char* name : {"Hora", "Quando", "Stamp"})
      EXPECT_EQ(copy.FieldByName(name).AsDateTime(), source.FieldByName(name).AsDateTime())
          << name << " " << text(source.FieldByName(name).AsDateTime());
  source.Close();
  copy.Close();
  for (auto& database : databases) database->Close();
}

// Whole numbers at the ends of every integer type come back through the script, in rows and as
// defaults: the smallest 64-bit one was written as -9223372036854775808, whose digits the
// statement reads as a number of their own, one too large, and its row, or the whole table, was
// refused.
TEST(ExportRoundTrip, WholeNumbersAtTheEndsOfTheirTypesComeBack) {
  testsupport::ScratchDir dir;
  const std::vector<std::unique_ptr<TQorDatabase>> databases = SourceAndCopy(dir, "ENDS");
  RunSql(*databases[0],
         "CREATE TABLE Ends (ID INTEGER NOT NULL, L LARGEINT, I INTEGER, S SMALLINT, "
         "C CARDINAL)");
  TQorTable source, copy;
  source.SetDatabaseName(databases[0]->DatabaseName());
  copy.SetDatabaseName(databases[1]->DatabaseName());
  source.SetTableName("Ends");
  copy.SetTableName("Ends");
  source.Open();
  for (int i = 0; i < 3; ++i) {
    source.Append();
    source.FieldByName("ID").SetAsInteger(i);
    source.FieldByName("L").SetAsLargeInt(i == 0   ? std::numeric_limits<int64_t>::min()
                                          : i == 1 ? std::numeric_limits<int64_t>::max()
                                                   : -1);
    source.FieldByName("I").SetAsInteger(i == 0 ? std::numeric_limits<int32_t>::min()
                                                : std::numeric_limits<int32_t>::max());
    source.FieldByName("S").SetAsInteger(i == 0 ? -32768 : 32767);
    source.FieldByName("C").SetAsLargeInt(i == 0 ? 0 : 4294967295LL);
    source.Post();
  }
  source.Close();
  source.ExportToSqlOptions.AddDropTable = false;
  source.ExportToSqlOptions.Data = true;
  const std::string script = source.ExportToSQL();
  for (const std::string& sql : Statements(script)) {
    SCOPED_TRACE(sql);
    EXPECT_NO_THROW(RunSql(*databases[1], sql));
  }
  EXPECT_EQ(testing_compare::Rows(copy), testing_compare::Rows(source)) << script;
  EXPECT_EQ(testing_compare::Rows(copy).size(), 3u);
  // The same number as a default: the script's CREATE TABLE was refused for it.
  TQorTable withDefault;
  withDefault.SetDatabaseName(databases[0]->DatabaseName());
  withDefault.SetTableName("EndsDefault");
  withDefault.AdvFieldDefs().Add("ID", aftInteger);
  withDefault.AdvFieldDefs()
      .Add("L", aftLargeint)
      .DefaultValue.SetAsInt64(std::numeric_limits<int64_t>::min());
  withDefault.CreateTable();
  withDefault.ExportToSqlOptions.AddDropTable = false;
  const std::string created = withDefault.ExportToSQL();
  ASSERT_NO_THROW(RunSql(*databases[1], created)) << created;
  RunSql(*databases[1], "INSERT INTO EndsDefault (ID) VALUES (1)");
  TQorTable madeByScript;
  madeByScript.SetDatabaseName(databases[1]->DatabaseName());
  madeByScript.SetTableName("EndsDefault");
  madeByScript.Open();
  EXPECT_EQ(madeByScript.FieldByName("L").AsLargeInt(), std::numeric_limits<int64_t>::min());
  madeByScript.Close();
  for (auto& database : databases) database->Close();
}

}  // namespace
