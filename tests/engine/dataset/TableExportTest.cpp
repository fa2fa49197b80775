// A table written out as an SQL script: the script read back on a fresh database gives the same
// structure and rows for every column type, whatever the names, defaults and texts hold (quotes,
// SQL of their own, accents, characters outside Windows-1252, bytes, BLOBs); the script is
// UTF-8 and its numbers do not follow the user's decimal separator.
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/QorException.h"
#include "engine/dataset/Database.h"
#include "engine/dataset/FieldIndexDefs.h"
#include "engine/dataset/Table.h"
#include "engine/expr/SqlLexer.h"
#include "platform/rtl/Clock.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/FormatSettings.h"
#include "tests/engine/dataset/ExportFixture.h"
#include "tests/engine/dataset/SqlScriptRunner.h"
#include "tests/engine/dataset/TableCompare.h"
#include "tests/support/TestSupport.h"

using namespace qor;
using testing_compare::Rows;
using testing_compare::Structure;

namespace {

using namespace testing_export;

class TableExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved = rtl::SetSleeper(std::make_unique<rtl::CountingSleeper>());
    source.SetDatabaseName("MEMORY");
    source.SetTableName("Tabela Ação 'x'");
    DefineAll(source);
    source.CreateTable();
    FillAll(source);
  }
  void TearDown() override {
    source.Close();
    source.DeleteTable();
    rtl::SetSleeper(std::move(saved));
  }
  std::unique_ptr<rtl::ISleeper> saved;
  TQorTable source;
};

TEST_F(TableExportTest, ScriptRebuildsTheSameStructureAndRowsOnAFreshDatabase) {
  source.ExportToSqlOptions.BlobSettings = true;
  source.ExportToSqlOptions.Data = true;
  for (const bool withNames : {false, true}) {
    SCOPED_TRACE(withNames ? "INSERT with column names" : "INSERT without column names");
    source.ExportToSqlOptions.FieldNamesInInserts = withNames;
    const std::string script = source.ExportToSQL();

    testsupport::ScratchDir dir;
    TQorDatabase fresh;
    fresh.SetDatabaseName(NewUniqueObjectName("FRESH"));
    fresh.SetDatabaseFileName(dir / "fresh.qdb");
    fresh.CreateDatabase();
    fresh.Open();
    testing_script::TScriptRunner runner(fresh.DatabaseName());
    ASSERT_NO_THROW(runner.Run(script)) << script;
    TQorTable copy;
    copy.SetDatabaseName(fresh.DatabaseName());
    copy.SetTableName("Tabela Ação 'x'");
    ASSERT_EQ(Structure(source).size(), Columns().size() + 3);
    // A text limit cannot be written in the CREATE TABLE grammar (integers only): it is left out.
    std::vector<std::string> expected = Structure(source);
    for (std::string& line : expected) {
      const size_t at = line.find(" min 3:' max 3:z'); --");
      if (at != std::string::npos) line = line.substr(0, at) + " min <null> max <null>";
    }
    EXPECT_EQ(Structure(copy), expected) << script;
    EXPECT_EQ(Rows(copy), Rows(source));
    // Running it again drops and rebuilds: still the same, and nothing else was dropped.
    ASSERT_NO_THROW(runner.Run(script));
    EXPECT_EQ(Rows(copy), Rows(source));
    std::vector<std::string> tables;
    fresh.GetTablesList(tables);
    EXPECT_EQ(tables.size(), 1u);
    copy.Close();
    fresh.Close();
  }
}

// The lexer sees every text where it was written: the injection text is one quoted token.
TEST_F(TableExportTest, QuotesInDefaultsAndTextsStayInsideTheirLiteral) {
  source.ExportToSqlOptions.Data = true;
  const std::string script = source.ExportToSQL();
  TQorLexer lexer(script, nullptr, true);
  EXPECT_EQ(lexer.NumCommands(), 2 + 6);
  int injections = 0;
  for (int32_t c = 0; c < lexer.NumCommands(); ++c) {
    for (const TToken& token : lexer.Commands(c).Tokens) {
      if (token.Text.find("DROP TABLE x") != std::string::npos) {
        EXPECT_EQ(token.TokenType, tktQuotedString);
        ++injections;
      }
      EXPECT_FALSE(token.TokenType == tktString && token.Text == "x");
    }
  }
  EXPECT_EQ(injections, 4);  // the default, two fields of row 1, the default taken by row 6
  EXPECT_NE(script.find("DEFAULT '''); DROP TABLE x; --'"), std::string::npos) << script;
  // A text limit has no place in the CREATE TABLE grammar (integers only): it stays out.
  EXPECT_EQ(script.find("MINVALUE '"), std::string::npos) << script;
  EXPECT_EQ(script.find("MAXVALUE '"), std::string::npos) << script;
}

TEST_F(TableExportTest, NamesNumbersAndTextsAreWrittenTheSameForEveryUser) {
  // The user's settings have a decimal comma (the Brazilian default) and must not matter.
  ASSERT_EQ(rtl::FormatSettings().DecimalSeparator, ',');
  source.ExportToSqlOptions.Data = true;
  source.ExportToSqlOptions.FieldNamesInInserts = true;
  const std::string script = source.ExportToSQL();
  for (const char* expected : {
           "DROP TABLE [Tabela Ação 'x'];\r\n",
           "CREATE TABLE [Tabela Ação 'x'] (\r\n  ID INTEGER NOT NULL,\r\n",
           "  [Nome Completo] VARCHAR(60) DEFAULT 'O''Brien \"x\"',\r\n",
           "  [Descrição] WIDESTRING(40) DEFAULT '日本語 Ωμέγα ☃ ção',\r\n",
           "  [Select] WIDECHAR(10),\r\n",
           "  [a]]b] SHORTINT,\r\n",
           "  [x-y] SMALLINT MINVALUE -5 MAXVALUE 30000,\r\n",
           "  [1st] BYTE,\r\n",
           "  D FLOAT DEFAULT 2.5 MINVALUE -1000000 MAXVALUE 1000000,\r\n",
           "  PRIMARY KEY PK (ID)",
           "  INDEX [By Name] ([Nome Completo] NOCASE, [it's] DESC)",
           "  UNIQUE INDEX [Order] (Large DESC)",
           "'2018-03-05 10:07:09'",
           "ToDate('10:07:01','HH24:NN:SS')",
           "'2018-03-01'",
           ", 1.5, ",
           ", -12345.678, ",
           "MimeToBin('",
           "'日本語 Ωμέγα ☃ ção1'",
           // Memos as their fields read them: the 4-byte character a memo could not hold is
           // "?", a wide memo's is whole.
           "'linha 1\r\nlinha ''2'' Conceição ?', '{\\rtf1 3}', '日本語 Ωμέγα ☃ ção nota "
           "\xF0\x9F\x98\x80'",
           "INSERT INTO [Tabela Ação 'x'] (ID, [Nome Completo], [it's], [Descrição], [Select]",
           "values (6, 'O''Brien \"x\"', '''); DROP TABLE x; --', ",
           ", NULL, NULL, ",
       }) {
    EXPECT_NE(script.find(expected), std::string::npos) << expected << "\n" << script;
  }
  EXPECT_EQ(script.find("1,5"), std::string::npos);
  EXPECT_EQ(script.substr(script.size() - 6), ");\r\n\r\n");
}

TEST_F(TableExportTest, DefaultOptionsWriteTheStructureOnlyAndFileAndStringAgree) {
  const std::string script = source.ExportToSQL();
  EXPECT_EQ(script.rfind("DROP TABLE ", 0), 0u);
  EXPECT_EQ(script.find("INSERT"), std::string::npos);
  EXPECT_EQ(script.find("BLOBBlockSize"), std::string::npos);
  EXPECT_EQ(script.substr(script.size() - 8), "\r\n);\r\n\r\n");
  EXPECT_FALSE(source.Active());

  source.ExportToSqlOptions.AddDropTable = false;
  source.ExportToSqlOptions.Data = true;
  testsupport::ScratchDir dir;
  source.ExportToSQL(dir / "t.sql");
  const std::string file = testsupport::ReadFile(dir / "t.sql");
  EXPECT_EQ(file, source.ExportToSQL());
  EXPECT_EQ(file.rfind("CREATE TABLE ", 0), 0u);

  // Only the data.
  source.ExportToSqlOptions.Structure = false;
  const std::string data = source.ExportToSQL();
  EXPECT_EQ(data.rfind("INSERT INTO ", 0), 0u);
  // An open table is refused.
  source.Open();
  EXPECT_ANY_THROW(source.ExportToSQL());
  source.Close();
}

// A memory table "Flutuantes" (ID, F FLOAT, N INTEGER) with a row holding 1.5 and then one
// holding the given value in F, ready to export its data.
void OddFloats(TQorTable& table, double value) {
  table.SetDatabaseName("MEMORY");
  table.SetTableName("Flutuantes");
  table.FieldDefs().Add("ID", db::ftInteger, 0, false);
  table.FieldDefs().Add("F", db::ftFloat, 0, false);
  table.FieldDefs().Add("N", db::ftInteger, 0, false);
  table.CreateTable();
  table.Open();
  int id = 0;
  for (const double v : {1.5, value}) {
    table.Append();
    table.FieldByName("ID").SetValue(rtl::Variant(++id));
    table.FieldByName("F").SetAsFloat(v);
    table.Post();
  }
  table.Close();
  table.ExportToSqlOptions.Data = true;
}

// An export to a file that fails keeps what the file held before and leaves no part of a script
// in the folder; one that succeeds replaces the file whole.
TEST_F(TableExportTest, AFailedExportToAFileLeavesTheFileAsItWas) {
  testsupport::ScratchDir dir;
  const std::string target = dir / "t.sql";
  testsupport::WriteFile(target, "earlier script");
  auto folder = [&] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
      names.push_back(entry.path().filename().string());
    return names;
  };

  TQorTable missing;
  missing.SetDatabaseName("MEMORY");
  missing.SetTableName("Nao Existe");
  EXPECT_THROW(missing.ExportToSQL(target), EQorException);
  EXPECT_EQ(testsupport::ReadFile(target), "earlier script");
  EXPECT_EQ(folder(), std::vector<std::string>{"t.sql"});

  // Failing half way, after rows were written.
  TQorTable odd;
  OddFloats(odd, std::numeric_limits<double>::quiet_NaN());
  EXPECT_THROW(odd.ExportToSQL(target), EQorException);
  EXPECT_EQ(testsupport::ReadFile(target), "earlier script");
  EXPECT_EQ(folder(), std::vector<std::string>{"t.sql"});
  odd.DeleteTable();

  source.ExportToSqlOptions.Data = false;
  source.ExportToSQL(target);
  EXPECT_EQ(testsupport::ReadFile(target), source.ExportToSQL());
  EXPECT_EQ(folder(), std::vector<std::string>{"t.sql"});
}

// An export to a name that is a symbolic link (a script kept on a shared folder) renamed the new
// script over the link: the file it pointed to kept the old script. The file the link names is
// replaced now, the link stays, and a replaced file keeps its permissions.
TEST_F(TableExportTest, AnExportThroughALinkReplacesTheFileItPointsTo) {
  namespace fsys = std::filesystem;
  testsupport::ScratchDir dir;
  fsys::create_directories(dir.Path() / "shared");
  const std::string real = (dir.Path() / "shared" / "t.sql").string();
  const std::string link = dir / "t.sql";
  testsupport::WriteFile(real, "earlier script");
  const auto mode = fsys::perms::owner_read | fsys::perms::owner_write | fsys::perms::group_read |
                    fsys::perms::group_write;
  fsys::permissions(real, mode, fsys::perm_options::replace);
  fsys::create_symlink(real, link);
  source.ExportToSqlOptions.Data = true;
  source.ExportToSQL(link);
  EXPECT_TRUE(fsys::is_symlink(link));
  EXPECT_TRUE(testsupport::ReadFile(real) == source.ExportToSQL()) << "the file it points to";
  EXPECT_EQ(fsys::status(real).permissions(), mode);
  EXPECT_EQ(
      std::distance(fsys::directory_iterator(dir.Path() / "shared"), fsys::directory_iterator{}),
      1);
}

// SQL has no literal for an infinity or a "not a number": a row holding one stops the export
// with the engine's error instead of writing "nan" or "inf", which no script reader takes.
TEST(TableExportValues, AFloatWithoutAnSqlLiteralStopsTheExport) {
  for (const double value :
       {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(value);
    TQorTable odd;
    OddFloats(odd, value);
    try {
      const std::string script = odd.ExportToSQL();
      ADD_FAILURE() << script;
    } catch (const EQorException& e) {
      EXPECT_EQ(e.NativeError(), 10516);
      EXPECT_NE(std::string(e.what()).find("'F'"), std::string::npos) << e.what();
    }
    odd.DeleteTable();
  }
}

// A text default of a numeric column stands bare in the script only when it is a number SQL
// reads: "inf" or "nan" stay quoted texts rather than names.
TEST(TableExportValues, ATextDefaultThatIsNoSqlNumberStaysQuoted) {
  for (const char* text : {"inf", "-Infinity", "nan", "NaN"}) {
    SCOPED_TRACE(text);
    TQorTable table;
    table.SetDatabaseName("MEMORY");
    table.SetTableName("Padroes");
    table.FieldDefs().Add("F", db::ftFloat, 0, false);
    FieldDefsToAdvFieldDefs(table.FieldDefs(), table.AdvFieldDefs());
    table.AdvFieldDefs().Find("F")->DefaultValue.SetAsAnsiString(text);
    table.CreateTable();
    const std::string script = table.ExportToSQL();
    const std::string expected = " DEFAULT '" + std::string(text) + "'";
    EXPECT_NE(script.find("  F FLOAT" + expected + "\r\n"), std::string::npos) << script;
    table.DeleteTable();
  }
}

}  // namespace
