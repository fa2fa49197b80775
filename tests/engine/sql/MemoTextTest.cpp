// Memo text written through every road in and read through every road out gives the same text,
// in memory and in a database file: the table component's fields, INSERT and UPDATE with
// literals and parameters, INSERT ... SELECT; the fields, SELECT, LIKE, Locate, the SQL export,
// CopyTable, BatchMove and a restructure that swaps the memo kinds. The column holds the one
// stored form of its kind (Windows-1252 in MEMO and FORMATTEDMEMO, UTF-16 in WIDEMEMO), and a
// character Windows-1252 cannot hold reads back from a MEMO as "?" whichever road wrote it.
#include <functional>
#include <string>
#include <vector>

#include "engine/dataset/Table.h"
#include "engine/dataset/TableTransfer.h"
#include "engine/sql/Query.h"
#include "platform/dataset/Params.h"
#include "platform/rtl/Clock.h"
#include "platform/rtl/Stream.h"
#include "platform/rtl/Variant.h"
#include "tests/engine/sql/QueryTestSupport.h"

namespace sqltest {
namespace {

struct TText {
  const char* name;
  std::string text;  // as written, and as a WIDEMEMO reads it back
  std::string memo;  // as a MEMO or FORMATTEDMEMO reads it back
};

const std::vector<TText>& Texts() {
  static const std::vector<TText> texts = {
      {"accents", "Í ã ç º Ação", "Í ã ç º Ação"},
      {"code page's own 0x80-0x9F", "€ „ œ Ÿ ™ …", "€ „ œ Ÿ ™ …"},
      {"quotes and lines", "it's \"x\"\r\nlinha 2", "it's \"x\"\r\nlinha 2"},
      {"4-byte characters", "a \xF0\x9F\x98\x80 b \xF0\x9D\x84\x9E", "a ? b ?"},
      {"outside the code page", "日本語 Ωμέγα ☃ ção", "??? ????? ? ção"},
  };
  return texts;
}

// The columns of every table here, and what each reads back of a text.
const std::vector<TCol> kColumns = {
    {"id", aftInteger}, {"m", aftMemo}, {"f", aftFormattedMemo}, {"w", aftWideMemo}};
const char* const kMemoColumns[] = {"m", "f", "w"};

std::vector<std::string> Expected(const TText& t) {
  return {t.memo, t.memo, t.text};
}

std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

class MemoTextTest : public ::testing::TestWithParam<TStore> {
 public:
  MemoTextTest() : db(GetParam()) {
    saved = rtl::SetSleeper(std::make_unique<rtl::CountingSleeper>());
    Create("MT", kColumns);
    Create("MT_STAGE", kColumns);
  }
  ~MemoTextTest() override {
    for (const std::string& name : made) {
      try {
        TQorTable t;
        t.SetDatabaseName(db.Name());
        t.SetTableName(name);
        t.DeleteTable();
      } catch (...) {
      }
    }
    rtl::SetSleeper(std::move(saved));
  }

  void Create(const std::string& name, const std::vector<TCol>& columns) {
    TQorTable t;
    t.SetDatabaseName(db.Name());
    t.SetTableName(name);
    for (const TCol& c : columns) t.AdvFieldDefs().Add(c.Name, c.Type, c.Size);
    t.AdvIndexDefs().Add("PK_" + name, "id", db::ixPrimary);
    t.CreateTable();
    made.push_back(name);
  }
  void OpenTable(TQorTable& t, const std::string& name) {
    t.SetDatabaseName(db.Name());
    t.SetTableName(name);
    t.Open();
  }
  void Exec(const std::string& sql, const std::function<void(TQorQuery&)>& params = {}) {
    TQorQuery q;
    q.SetDatabaseName(db.Name());
    q.SetSQL(sql);
    if (params) params(q);
    q.ExecSQL();
  }
  // The memo columns of row id as the fields of the table component read them.
  std::vector<std::string> FieldTexts(const std::string& table, int id) {
    TQorTable t;
    OpenTable(t, table);
    std::vector<std::string> out;
    if (!t.Locate("id", rtl::Variant(id), 0)) return {"row " + std::to_string(id) + " missing"};
    for (const char* c : kMemoColumns) out.push_back(t.FieldByName(c).AsString());
    return out;
  }

  TSourceDatabase db;
  std::unique_ptr<rtl::ISleeper> saved;
  std::vector<std::string> made;
};

struct TWriter {
  const char* name;
  std::function<void(MemoTextTest&, int id, const std::string& text)> write;
};

const std::vector<TWriter>& Writers() {
  static const std::vector<TWriter> writers = {
      {"table component fields",
       [](MemoTextTest& f, int id, const std::string& text) {
         TQorTable t;
         f.OpenTable(t, "MT");
         t.Append();
         t.FieldByName("id").SetAsInteger(id);
         for (const char* c : kMemoColumns) t.FieldByName(c).SetAsString(text);
         t.Post();
       }},
      {"LoadFromStream",
       [](MemoTextTest& f, int id, const std::string& text) {
         TQorTable t;
         f.OpenTable(t, "MT");
         t.Append();
         t.FieldByName("id").SetAsInteger(id);
         for (const char* c : kMemoColumns) {
           rtl::TMemoryStream in(text);
           dynamic_cast<db::TBlobField&>(t.FieldByName(c)).LoadFromStream(in);
         }
         t.Post();
       }},
      {"INSERT with literals",
       [](MemoTextTest& f, int id, const std::string& text) {
         f.Exec("INSERT INTO MT VALUES (" + std::to_string(id) + ", " + Quoted(text) + ", " +
                Quoted(text) + ", " + Quoted(text) + ")");
       }},
      {"INSERT with memo parameters",
       [](MemoTextTest& f, int id, const std::string& text) {
         f.Exec("INSERT INTO MT (id, m, f, w) VALUES (:id, :m, :f, :w)", [&](TQorQuery& q) {
           q.ParamByName("id").SetAsInteger(id);
           const std::pair<const char*, db::TFieldType> typed[] = {
               {"m", db::ftMemo}, {"f", db::ftFmtMemo}, {"w", db::ftWideMemo}};
           for (const auto& [name, type] : typed) {
             q.ParamByName(name).SetAsString(text);
             q.ParamByName(name).DataType = type;
           }
         });
       }},
      {"UPDATE with literals",
       [](MemoTextTest& f, int id, const std::string& text) {
         f.Exec("INSERT INTO MT (id, m, f, w) VALUES (" + std::to_string(id) + ", 'x', 'x', 'x')");
         f.Exec("UPDATE MT SET m = " + Quoted(text) + ", f = " + Quoted(text) +
                ", w = " + Quoted(text) + " WHERE id = " + std::to_string(id));
       }},
      {"INSERT ... SELECT of rows the fields wrote",
       [](MemoTextTest& f, int id, const std::string& text) {
         TQorTable t;
         f.OpenTable(t, "MT_STAGE");
         t.Append();
         t.FieldByName("id").SetAsInteger(id);
         for (const char* c : kMemoColumns) t.FieldByName(c).SetAsString(text);
         t.Post();
         t.Close();
         f.Exec("INSERT INTO MT SELECT * FROM MT_STAGE WHERE id = " + std::to_string(id));
       }},
  };
  return writers;
}

int IdOf(size_t writer, size_t text) {
  return static_cast<int>(writer * 100 + text + 1);
}

// Calls check(id, text, where) for every row the writers made.
void ForEachRow(const std::function<void(int, const TText&, const std::string&)>& check) {
  for (size_t w = 0; w < Writers().size(); ++w)
    for (size_t t = 0; t < Texts().size(); ++t)
      check(IdOf(w, t), Texts()[t],
            std::string("written by ") + Writers()[w].name + ", text " + Texts()[t].name);
}

TEST_P(MemoTextTest, EveryRoadInReadsTheSameThroughEveryRoadOut) {
  for (size_t w = 0; w < Writers().size(); ++w)
    for (size_t t = 0; t < Texts().size(); ++t) {
      SCOPED_TRACE(std::string(Writers()[w].name) + ", " + Texts()[t].name);
      ASSERT_NO_THROW(Writers()[w].write(*this, IdOf(w, t), Texts()[t].text));
    }

  // The fields of the table component.
  ForEachRow([&](int id, const TText& t, const std::string& where) {
    EXPECT_EQ(FieldTexts("MT", id), Expected(t)) << where;
  });

  // What the file holds: Windows-1252 bytes in a memo, UTF-16 units in a wide memo.
  {
    TQorTable table;
    OpenTable(table, "MT");
    ForEachRow([&](int id, const TText& t, const std::string& where) {
      ASSERT_TRUE(table.Locate("id", rtl::Variant(id), 0)) << where;
      const std::u16string wide = rtl::Variant(t.text).AsWideString();
      const std::string expected[] = {
          rtl::Utf8ToCp1252(t.text), rtl::Utf8ToCp1252(t.text),
          std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * 2)};
      for (size_t c = 0; c < 3; ++c) {
        db::TField* field = &table.FieldByName(kMemoColumns[c]);
        EXPECT_EQ(table.CreateBlobStream(field, db::TBlobStreamMode::bmRead)->ReadAll(),
                  expected[c])
            << where << ", column " << kMemoColumns[c];
      }
    });
  }

  // SELECT results, and LIKE with the text the column holds.
  ForEachRow([&](int id, const TText& t, const std::string& where) {
    TQorQuery q;
    q.SetDatabaseName(db.Name());
    q.SetSQL("SELECT m, f, w FROM MT WHERE id = " + std::to_string(id));
    q.Open();
    ASSERT_FALSE(q.Eof()) << where;
    EXPECT_EQ((std::vector<std::string>{q.Fields(0).AsString(), q.Fields(1).AsString(),
                                        q.Fields(2).AsString()}),
              Expected(t))
        << where;
    q.Close();
    for (size_t c = 0; c < 3; ++c) {
      q.SetSQL(std::string("SELECT id FROM MT WHERE ") + kMemoColumns[c] + " LIKE " +
               Quoted(Expected(t)[c]) + " AND id = " + std::to_string(id));
      q.Open();
      EXPECT_FALSE(q.Eof()) << where << ", LIKE on " << kMemoColumns[c];
      q.Close();
    }
  });
  // A sorted result, a UNION ALL and SELECT INTO copy the memos into tables of their own.
  for (const char* sql :
       {"SELECT id, m, f, w FROM MT ORDER BY id DESC",
        "SELECT id, m, f, w FROM MT WHERE id < 300 UNION ALL SELECT id, m, f, w FROM MT WHERE "
        "id > 300"}) {
    TQorQuery q;
    q.SetDatabaseName(db.Name());
    q.SetSQL(sql);
    q.Open();
    int rows = 0;
    for (; !q.Eof(); q.Next(), ++rows) {
      const int id = q.Fields(0).AsInteger();
      const TText& t = Texts()[static_cast<size_t>(id % 100 - 1)];
      EXPECT_EQ((std::vector<std::string>{q.Fields(1).AsString(), q.Fields(2).AsString(),
                                          q.Fields(3).AsString()}),
                Expected(t))
          << sql << ", row " << id;
    }
    EXPECT_EQ(rows, static_cast<int>(Writers().size() * Texts().size())) << sql;
  }
  Exec("SELECT * INTO MT_INTO FROM MT WHERE id > 0");
  made.push_back("MT_INTO");
  ForEachRow([&](int id, const TText& t, const std::string& where) {
    EXPECT_EQ(FieldTexts("MT_INTO", id), Expected(t)) << where << ", SELECT INTO";
  });

  // A part of a memo, as a search form writes it.
  {
    TQorQuery q;
    q.SetDatabaseName(db.Name());
    q.SetSQL("SELECT id FROM MT WHERE m LIKE '%ção%' AND w LIKE '%ção%'");
    q.Open();
    int found = 0;
    for (; !q.Eof(); q.Next()) ++found;
    EXPECT_EQ(found, 2 * static_cast<int>(Writers().size()));  // "Ação", and "ção" by "☃"
  }

  // Locate on a memo compares the text.
  {
    TQorTable table;
    OpenTable(table, "MT");
    ForEachRow([&](int id, const TText& t, const std::string& where) {
      for (const char* c : kMemoColumns) {
        const std::string& want = std::string(c) == "w" ? t.text : t.memo;
        ASSERT_TRUE(table.Locate(c, rtl::Variant(want), 0)) << where << ", column " << c;
        EXPECT_EQ(table.FieldByName(c).AsString(), want) << where;
      }
    });
  }

  // The SQL export writes the text as the fields read it.
  {
    TQorTable table;
    table.SetDatabaseName(db.Name());
    table.SetTableName("MT");
    table.ExportToSqlOptions.Data = true;
    const std::string script = table.ExportToSQL();
    ForEachRow([&](int id, const TText& t, const std::string& where) {
      const std::string values = "values (" + std::to_string(id) + ", " + Quoted(t.memo) + ", " +
                                 Quoted(t.memo) + ", " + Quoted(t.text) + ");";
      EXPECT_NE(script.find(values), std::string::npos) << where << "\n" << values;
    });
  }

  // CopyTable keeps the stored bytes.
  {
    TQorTable table;
    table.SetDatabaseName(db.Name());
    table.SetTableName("MT");
    ASSERT_TRUE(table.CopyTable("MT_COPY"));
    made.push_back("MT_COPY");
    ForEachRow([&](int id, const TText& t, const std::string& where) {
      EXPECT_EQ(FieldTexts("MT_COPY", id), Expected(t)) << where << ", CopyTable";
    });
  }

  // Into columns of the other kind the text goes as text: a wide memo keeps what the memo
  // kept, a memo takes the wide text as Windows-1252 can hold it.
  const auto swapped = [](const TText& t) {
    return std::vector<std::string>{t.memo, t.memo, t.memo};
  };
  {
    Create("MT_SWAPPED",
           {{"id", aftInteger}, {"m", aftWideMemo}, {"f", aftWideMemo}, {"w", aftMemo}});
    TQorTable source, dest;
    OpenTable(source, "MT");
    OpenTable(dest, "MT_SWAPPED");
    dest.BatchMove(source, bmtAppend);
    ForEachRow([&](int id, const TText& t, const std::string& where) {
      EXPECT_EQ(FieldTexts("MT_SWAPPED", id), swapped(t)) << where << ", BatchMove";
    });
  }
  {
    TQorTable table;
    table.SetDatabaseName(db.Name());
    table.SetTableName("MT_COPY");
    table.Open();  // reads the definitions a restructure starts from
    table.Close();
    TQorAdvFieldDefs& defs = table.RestructureFieldDefs();
    ASSERT_NE(defs.Find("m"), nullptr);
    defs.Find("m")->DataType = aftWideMemo;
    defs.Find("f")->DataType = aftWideMemo;
    defs.Find("w")->DataType = aftMemo;
    std::string log;
    ASSERT_TRUE(table.RestructureTable(log)) << log;
    ForEachRow([&](int id, const TText& t, const std::string& where) {
      EXPECT_EQ(FieldTexts("MT_COPY", id), swapped(t)) << where << ", restructured";
    });
  }
}

// The text functions give on a wide memo what they give on a wide text column holding the same
// text: the memo's characters beyond Windows-1252 are kept, not made "?".
TEST_P(MemoTextTest, TextFunctionsOnAWideMemoAnswerAsOnAWideText) {
  Create("MT_FN", {{"id", aftInteger}, {"w", aftWideMemo}, {"ws", aftWideString, 40}});
  const std::string texts[] = {" a\xF0\x9F\x98\x80z ", "Ação \xF0\x9D\x84\x9E 日本", "Ωμέγα"};
  for (int i = 0; i < 3; ++i)
    Exec("INSERT INTO MT_FN VALUES (" + std::to_string(i + 1) + ", " + Quoted(texts[i]) + ", " +
         Quoted(texts[i]) + ")");
  const struct {
    std::string expr;   // x stands for the column
    std::string first;  // its value for the first text, when it is checked
  } cases[] = {
      {"UPPER(x)", " A\xF0\x9F\x98\x80Z "},
      {"LOWER(x)", " a\xF0\x9F\x98\x80z "},
      {"TRIM(x)", "a\xF0\x9F\x98\x80z"},
      {"SUBSTRING(x, 3, 2)", "\xF0\x9F\x98\x80"},
      {"SUBSTRING(x FROM 2)", "a\xF0\x9F\x98\x80z "},
      {"LENGTH(x)", ""},
      {"POSITION('z' IN x)", ""},
      {"POSITION(" + Quoted("\xF0\x9F\x98\x80") + " IN x)", "3"},
  };
  auto column = [&](const std::string& expr, const char* name, int id) {
    std::string sql = expr;
    sql.replace(sql.find('x', sql.find('(')), 1, name);
    TQorQuery q;
    q.SetDatabaseName(db.Name());
    q.SetSQL("SELECT " + sql + " FROM MT_FN WHERE id = " + std::to_string(id));
    q.Open();
    return q.Eof() ? std::string("no row") : q.Fields(0).AsString();
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expr);
    if (!c.first.empty()) EXPECT_EQ(column(c.expr, "w", 1), c.first);
    for (int id = 1; id <= 3; ++id)
      EXPECT_EQ(column(c.expr, "w", id), column(c.expr, "ws", id)) << "row " << id;
  }
}

// A memo column's default reaches a new row in the column's form, whether SQL or the table
// component adds the row.
TEST_P(MemoTextTest, DefaultsOfMemoColumns) {
  const std::string text = "Ação \xF0\x9F\x98\x80", narrow = "Ação ?";
  Exec("CREATE TABLE MT_DEFAULTS (id INTEGER, m MEMO DEFAULT " + Quoted(text) +
       ", f FORMATTEDMEMO DEFAULT " + Quoted(text) + ", w WIDEMEMO DEFAULT " + Quoted(text) + ")");
  made.push_back("MT_DEFAULTS");
  Exec("INSERT INTO MT_DEFAULTS (id) VALUES (1)");
  {
    TQorTable t;
    OpenTable(t, "MT_DEFAULTS");
    t.Append();
    t.FieldByName("id").SetAsInteger(2);
    t.Post();
  }
  for (int id : {1, 2})
    EXPECT_EQ(FieldTexts("MT_DEFAULTS", id), (std::vector<std::string>{narrow, narrow, text}))
        << "row " << id;
}

// A memo holding zero bytes keeps every byte through SQL: read by SELECT (streamed and sorted),
// copied by INSERT ... SELECT and UPDATE, and written from memo parameters.
TEST_P(MemoTextTest, ZeroBytesInAMemoSurviveSql) {
  const std::string text("a\0b\0\0Ação", 11);
  const std::vector<std::string> all = {text, text, text};
  {
    TQorTable t;
    OpenTable(t, "MT_STAGE");
    t.Append();
    t.FieldByName("id").SetAsInteger(1);
    for (const char* c : kMemoColumns) t.FieldByName(c).SetAsString(text);
    t.Post();
  }
  ASSERT_EQ(FieldTexts("MT_STAGE", 1), all);

  for (const char* sql : {"SELECT m, f, w FROM MT_STAGE WHERE id = 1",
                          "SELECT m, f, w FROM MT_STAGE ORDER BY id DESC",
                          "SELECT m, f, w, m AS m2, f AS f2, w AS w2 FROM MT_STAGE"}) {
    TQorQuery q;
    q.SetDatabaseName(db.Name());
    q.SetSQL(sql);
    q.Open();
    ASSERT_FALSE(q.Eof()) << sql;
    // The last three columns (a repeated column is computed).
    const int n = q.FieldCount();
    EXPECT_EQ((std::vector<std::string>{q.Fields(n - 3).AsString(), q.Fields(n - 2).AsString(),
                                        q.Fields(n - 1).AsString()}),
              all)
        << sql;
  }

  Exec("INSERT INTO MT SELECT * FROM MT_STAGE");
  EXPECT_EQ(FieldTexts("MT", 1), all) << "INSERT ... SELECT";
  Exec("INSERT INTO MT (id, m, f, w) SELECT 2, w, m, f FROM MT_STAGE");
  EXPECT_EQ(FieldTexts("MT", 2), all) << "INSERT ... SELECT across memo kinds";
  Exec("INSERT INTO MT (id, m, f, w) VALUES (3, 'x', 'x', 'x')");
  Exec(
      "UPDATE MT SET m = (SELECT s.m FROM MT_STAGE s WHERE s.id = 1), f = (SELECT s.f FROM "
      "MT_STAGE s WHERE s.id = 1), w = (SELECT s.w FROM MT_STAGE s WHERE s.id = 1) WHERE id = 3");
  EXPECT_EQ(FieldTexts("MT", 3), all) << "UPDATE from a subquery";
  Exec("INSERT INTO MT (id, m, f, w) VALUES (4, 'x', 'x', 'x')");
  Exec("UPDATE MT SET m = w, f = m, w = f WHERE id = 4");
  EXPECT_EQ(FieldTexts("MT", 4), (std::vector<std::string>{"x", "x", "x"}));
  Exec("UPDATE MT SET m = (SELECT s.w FROM MT_STAGE s WHERE s.id = 1) WHERE id = 4");
  Exec("UPDATE MT SET f = m, w = m WHERE id = 4");
  EXPECT_EQ(FieldTexts("MT", 4), all) << "UPDATE from columns";

  Exec("INSERT INTO MT (id, m, f, w) VALUES (:id, :m, :f, :w)", [&](TQorQuery& q) {
    q.ParamByName("id").SetAsInteger(5);
    const std::pair<const char*, db::TFieldType> typed[] = {
        {"m", db::ftMemo}, {"f", db::ftFmtMemo}, {"w", db::ftWideMemo}};
    for (const auto& [name, type] : typed) {
      q.ParamByName(name).SetAsString(text);
      q.ParamByName(name).DataType = type;
    }
  });
  EXPECT_EQ(FieldTexts("MT", 5), all) << "INSERT with memo parameters";
}

INSTANTIATE_TEST_SUITE_P(Stores, MemoTextTest, ::testing::Values(TStore::Memory, TStore::File),
                         StoreName);

}  // namespace
}  // namespace sqltest
