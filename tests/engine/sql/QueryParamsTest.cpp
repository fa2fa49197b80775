// Parameters of the query component as the engine binds them, checked against SQLite binding the
// same values.
#include <sqlite3.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/sql/Query.h"
#include "platform/dataset/Fields.h"
#include "tests/engine/sql/QueryTestSupport.h"

namespace sqltest {
namespace {

// SQLite as it is (no collation of the engine's): texts compare by their characters.
class TPlainSqlite {
 public:
  TPlainSqlite() { sqlite3_open(":memory:", &db_); }
  ~TPlainSqlite() { sqlite3_close(db_); }
  TPlainSqlite(const TPlainSqlite&) = delete;
  TPlainSqlite& operator=(const TPlainSqlite&) = delete;

  void Exec(const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << (err ? err : "?");
      sqlite3_free(err);
    }
  }
  // The first column of every row, the texts bound to the ? markers in order.
  std::vector<std::string> Column(const std::string& sql, const std::vector<std::string>& texts) {
    std::vector<std::string> out;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
      return out;
    }
    for (size_t i = 0; i < texts.size(); ++i)
      sqlite3_bind_text(st, static_cast<int>(i + 1), texts[i].c_str(),
                        static_cast<int>(texts[i].size()), SQLITE_TRANSIENT);
    while (sqlite3_step(st) == SQLITE_ROW)
      out.push_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    return out;
  }

 private:
  sqlite3* db_ = nullptr;
};

class QueryParamsTest : public ::testing::Test {
 protected:
  ~QueryParamsTest() override {
    for (const std::string& name : tables_) {
      try {
        Exec("DROP TABLE " + name);
      } catch (...) {
      }
    }
  }
  void Create(const std::string& name, const std::string& columns) {
    Exec("CREATE TABLE " + name + " (" + columns + ")");
    tables_.push_back(name);
  }
  static void Exec(const std::string& sql, const std::function<void(TQorQuery&)>& bind = nullptr) {
    TQorQuery q;
    q.SetDatabaseName("MEMORY");
    q.SetSQL(sql);
    if (bind) bind(q);
    q.ExecSQL();
  }
  // The first column of every row, in reading order.
  static std::vector<std::string> Column(const std::string& sql,
                                         const std::function<void(TQorQuery&)>& bind = nullptr) {
    TQorQuery q;
    q.SetDatabaseName("MEMORY");
    q.SetSQL(sql);
    if (bind) bind(q);
    q.Open();
    std::vector<std::string> out;
    for (q.First(); !q.Eof(); q.Next())
      out.push_back(q.Fields(0).IsNull() ? "NULL" : q.Fields(0).AsString());
    return out;
  }

 private:
  std::vector<std::string> tables_;
};

// A text parameter holding characters past the 8-bit code page (a 4-byte one among them) finds
// and stores them in a wide column as a literal does; an 8-bit column stores what its code page
// holds, '?' for the rest, as it does for a literal.
TEST_F(QueryParamsTest, TextsPastTheCodePageKeepTheirCharacters) {
  const std::vector<std::string> texts = {
      "\xc3\x8d"
      "c\xc3\xa3o\xc2\xba\xf0\x9f\x98\x80",
      "a?",
      "a\xf0\x9f\x98\x80"
      "b",
      "\xc3\xa7"
      "a",
      "?"};
  Create("QP_W", "id INTEGER, w WIDESTRING(20)");
  TPlainSqlite sqlite;
  sqlite.Exec("CREATE TABLE QP_W (id INTEGER, w TEXT)");
  for (size_t i = 0; i < texts.size(); ++i) {
    const std::string row =
        "INSERT INTO QP_W VALUES (" + std::to_string(i) + ", '" + texts[i] + "')";
    Exec(row);
    sqlite.Exec(row);
  }
  const char* const patterns[] = {"a\xf0\x9f\x98\x80%", "%\xf0\x9f\x98\x80%", "a_", "?", "%?%"};
  for (const std::string& p : texts)
    EXPECT_EQ(Sorted(Column("SELECT id FROM QP_W WHERE w = :p",
                            [&](TQorQuery& q) { q.ParamByName("p").SetAsString(p); })),
              Sorted(sqlite.Column("SELECT id FROM QP_W WHERE w = ?", {p})))
        << p;
  for (const std::string p : patterns)
    EXPECT_EQ(Sorted(Column("SELECT id FROM QP_W WHERE w LIKE :p",
                            [&](TQorQuery& q) { q.ParamByName("p").SetAsString(p); })),
              Sorted(sqlite.Column("SELECT id FROM QP_W WHERE w LIKE ?", {p})))
        << p;

  Create("QP_S", "id INTEGER, t VARCHAR(20), w WIDESTRING(20)");
  for (size_t i = 0; i < texts.size(); ++i) {
    Exec("INSERT INTO QP_S VALUES (:id, :t, :w)", [&](TQorQuery& q) {
      q.ParamByName("id").SetAsInteger(static_cast<int>(i));
      q.ParamByName("t").SetAsString(texts[i]);
      q.ParamByName("w").SetAsString(texts[i]);
    });
    const std::string where = " WHERE id = " + std::to_string(i);
    EXPECT_EQ(Column("SELECT w FROM QP_S" + where), std::vector<std::string>{texts[i]});
    EXPECT_EQ(Column("SELECT t FROM QP_S" + where),
              std::vector<std::string>{rtl::Cp1252ToUtf8(rtl::Utf8ToCp1252(texts[i]))});
  }
  // A letter and its combining accent are the code page's one letter in either column.
  Exec("INSERT INTO QP_S VALUES (99, :t, :w)", [](TQorQuery& q) {
    q.ParamByName("t").SetAsString("c\xcc\xa7");
    q.ParamByName("w").SetAsString("c\xcc\xa7");
  });
  EXPECT_EQ(Column("SELECT t FROM QP_S WHERE id = 99"), std::vector<std::string>{"\xc3\xa7"});
  EXPECT_EQ(Column("SELECT w FROM QP_S WHERE id = 99"), std::vector<std::string>{"\xc3\xa7"});
}

// A number given to a parameter declared of a narrower integer type is the number it is: stored,
// it meets the column's range check; compared, it matches no row holding what it would become
// narrowed into that type. A number that fits is narrowed as before (a fraction dropped).
TEST_F(QueryParamsTest, NumbersPastTheirDeclaredIntegerTypeAreNotNarrowed) {
  Create("QP_N", "id INTEGER, s SMALLINT, w WORD, i INTEGER, b BYTE, c CARDINAL");
  // What the numbers below would become narrowed.
  Exec("INSERT INTO QP_N VALUES (1, -31072, 65535, 1410065408, 44, 0)");
  const struct {
    const char* column;
    db::TFieldType type;
    rtl::Variant value;
    const char* stored;  // nullptr: refused by the column's range check
  } cases[] = {
      {"s", db::ftSmallint, rtl::Variant(100000), nullptr},
      {"w", db::ftWord, rtl::Variant(-1), nullptr},
      {"i", db::ftInteger, rtl::Variant(static_cast<long long>(10000000000LL)), nullptr},
      {"i", db::ftInteger, rtl::Variant(1e10), nullptr},
      {"b", db::ftWord, rtl::Variant(300), nullptr},
      {"c", db::ftInteger, rtl::Variant(static_cast<long long>(4294967296LL)), nullptr},
      {"s", db::ftSmallint, rtl::Variant(-32768), "-32768"},
      {"w", db::ftWord, rtl::Variant(65535.9), "65535"},
      {"i", db::ftInteger, rtl::Variant(-2.7), "-2"},
  };
  for (const auto& c : cases) {
    const std::string column = c.column;
    SCOPED_TRACE(column + " " + c.value.AsString());
    auto bind = [&](TQorQuery& q) {
      q.ParamByName("v").DataType = c.type;
      q.ParamByName("v").SetValue(c.value);
    };
    const int32_t code =
        CodeOf([&] { Exec("INSERT INTO QP_N (id, " + column + ") VALUES (2, :v)", bind); });
    if (c.stored == nullptr) {
      EXPECT_EQ(code, 40807);
      EXPECT_EQ(Column("SELECT id FROM QP_N WHERE " + column + " = :v", bind),
                std::vector<std::string>{});
    } else {
      EXPECT_EQ(code, 0);
      EXPECT_EQ(Column("SELECT " + column + " FROM QP_N WHERE id = 2"),
                std::vector<std::string>{c.stored});
    }
    Exec("DELETE FROM QP_N WHERE id = 2");
  }
}

// Every marker the engine reads is a parameter of the query, found by its name, whatever form
// it takes; colons in quoted text, names and comments mark none. The engine's lexer says which
// markers the text holds.
TEST_F(QueryParamsTest, EveryMarkerTheEngineReadsIsAParameter) {
  Create("QP_M", "id INTEGER, t VARCHAR(10), [hora:min] VARCHAR(5)");
  Exec("INSERT INTO QP_M VALUES (1, '10:00', '10:00'), (2, 'b', '::'), (3, 'c', NULL)");
  const struct {
    const char* sql;
    std::vector<std::string> names;  // bound to 1, 2, 3... in this order
    std::vector<std::string> ids;
  } cases[] = {
      {"SELECT id FROM QP_M WHERE id = :p OR id = :p + 1", {"p"}, {"1", "2"}},
      {"SELECT id FROM QP_M WHERE id = :\"my p\"", {"my p"}, {"1"}},
      {"SELECT id FROM QP_M WHERE id = :'my p'", {"my p"}, {"1"}},
      {"SELECT id FROM QP_M WHERE id = :[my p] OR id = :[it]]s]", {"my p", "it]s"}, {"1", "2"}},
      {"SELECT id FROM QP_M WHERE id = :'it''s' OR id = :\"a\"\"b\"", {"it's", "a\"b"}, {"1", "2"}},
      {"SELECT id FROM QP_M WHERE id = :Ra\xc3\xa7\xc3\xa3o OR id = :p2",
       {"Ra\xc3\xa7\xc3\xa3o", "p2"},
       {"1", "2"}},
      {"SELECT id FROM QP_M WHERE t = '10:00' AND [hora:min] = \"10:00\" AND id = :p -- :x\n",
       {"p"},
       {"1"}},
      {"SELECT id FROM QP_M /* :x ; :y */ WHERE id IN (:a, :b) /* :z", {"a", "b"}, {"1", "2"}},
      // Names alike but for the case of accented letters are one parameter, as for ASCII ones.
      {"SELECT id FROM QP_M WHERE id = :RAZ\xc3\x83O OR id = :raz\xc3\xa3o + 1",
       {"raz\xc3\xa3o"},
       {"1", "2"}},
      {"SELECT id FROM QP_M WHERE id = :Nome OR id = :NOME + 1", {"nome"}, {"1", "2"}},
  };
  for (const auto& c : cases) {
    TQorQuery q;
    q.SetDatabaseName("MEMORY");
    q.SetSQL(c.sql);
    for (size_t i = 0; i < c.names.size(); ++i) {
      ASSERT_NE(q.Params().FindParam(c.names[i]), nullptr) << c.sql << " " << c.names[i];
      q.ParamByName(c.names[i]).SetAsInteger(static_cast<int>(i + 1));
    }
    // One parameter per marker the engine reads, in the same order under the same name.
    TQorSQLParams values;
    std::vector<std::string> made, read;
    for (int i = 0; i < q.ParamCount(); ++i) {
      made.push_back(q.Params()[i].Name);
      TQorSQLParam& v = values.AddCreated();
      v.Name = q.Params()[i].Name;
      v.SetAsInt64(0);
    }
    TQorLexer lexer(c.sql, &values, false);
    for (int32_t n = 0; n < lexer.NumCommands(); ++n)
      for (const TToken& token : lexer.Commands(n).Tokens)
        if (token.TokenType == tktParameter) read.push_back(token.Text);
    EXPECT_EQ(made, read) << c.sql;
    q.Open();
    std::vector<std::string> ids;
    for (q.First(); !q.Eof(); q.Next()) ids.push_back(q.Fields(0).AsString());
    EXPECT_EQ(Sorted(ids), c.ids) << c.sql;
  }
}

}  // namespace
}  // namespace sqltest
