// Data definition and transaction statements through the query component, on "MEMORY" and on
// a database file: the structure a statement leaves is read back through a table component,
// rows are checked as they stand, and a second program on the file sees committed rows only.
#include "engine/dataset/Database.h"
#include "engine/sql/Query.h"
#include "engine/sql/SqlDefinitions.h"
#include "platform/dataset/Fields.h"
#include "tests/engine/sql/QueryTestSupport.h"
#include "tests/support/Worker.h"

namespace sqltest {
namespace {

// "MEMORY", or a multi-user database file of a folder of its own, open while the object lives.
class TDefinitionsDatabase {
 public:
  explicit TDefinitionsDatabase(TStore store) {
    if (store == TStore::Memory) return;
    dir_ = std::make_unique<testsupport::ScratchDir>();
    file_ = dir_->File("ddl.qdb");
    name_ = "DDL_FILE";
    db_ = std::make_unique<TQorDatabase>();
    db_->SetDatabaseName(name_);
    db_->SetDatabaseFileName(file_);
    db_->MultiUser = true;
    db_->CreateDatabase();
    db_->Open();
  }
  ~TDefinitionsDatabase() {
    try {
      if (db_) db_->Close();
    } catch (...) {
    }
  }
  TDefinitionsDatabase(const TDefinitionsDatabase&) = delete;
  TDefinitionsDatabase& operator=(const TDefinitionsDatabase&) = delete;
  const std::string& Name() const { return name_; }
  const std::string& File() const { return file_; }
  TQorDatabase* Component() const { return db_.get(); }

 private:
  std::unique_ptr<testsupport::ScratchDir> dir_;
  std::unique_ptr<TQorDatabase> db_;
  std::string name_ = "MEMORY";
  std::string file_;
};

struct TColumnShape {
  std::string Name;
  TQorAdvancedFieldType Type;
  int32_t Size;
  bool Required;
  bool operator==(const TColumnShape&) const = default;
};

std::ostream& operator<<(std::ostream& out, const TColumnShape& c) {
  return out << c.Name << ":" << AdvancedFieldTypeToSQLName(c.Type) << "(" << c.Size << ")"
             << (c.Required ? " NOT NULL" : "");
}

class Definitions : public ::testing::TestWithParam<TStore> {
 protected:
  Definitions() : db(GetParam()) { query.SetDatabaseName(db.Name()); }
  ~Definitions() override {
    for (const char* t : {"D_T", "D_U", "D_V"}) {
      try {
        Exec(std::string("DROP TABLE ") + t);
      } catch (...) {
      }
    }
  }

  void Exec(const std::string& sql) {
    query.Close();
    query.SetSQL(sql);
    query.ExecSQL();
  }
  int32_t Code(const std::string& sql) {
    return CodeOf([&] { Exec(sql); });
  }
  std::string Message(const std::string& sql) {
    try {
      Exec(sql);
    } catch (const std::exception& e) {
      return e.what();
    }
    return {};
  }

  std::unique_ptr<TQorTable> Table(const std::string& name) {
    auto t = std::make_unique<TQorTable>();
    t->SetDatabaseName(db.Name());
    t->SetTableName(name);
    return t;
  }
  bool Exists(const std::string& name) { return Table(name)->Exists(); }

  std::vector<TColumnShape> Columns(const std::string& name) {
    auto t = Table(name);
    t->Open();
    std::vector<TColumnShape> out;
    for (int32_t i = 0; i < t->AdvFieldDefs().Count(); ++i) {
      const TQorAdvFieldDef& d = t->AdvFieldDefs().Defs(i);
      out.push_back({d.Name, d.DataType, d.Size, d.Required});
    }
    return out;
  }
  // "name fields options desc nocase" of every index.
  std::vector<std::string> Indexes(const std::string& name) {
    auto t = Table(name);
    t->Open();
    std::vector<std::string> out;
    for (int32_t i = 0; i < t->AdvIndexDefs().Count(); ++i) {
      const TQorAdvIndexDef& d = t->AdvIndexDefs().Defs(i);
      if (d.Temporary) continue;
      out.push_back(d.Name + " " + d.Fields + " " + std::to_string(d.Options) + " [" +
                    d.DescFields + "] [" + d.CaseInsFields + "]");
    }
    return Sorted(out);
  }
  // The rows, fields joined by "|", null as NULL.
  std::vector<std::string> Rows(const std::string& name) {
    auto t = Table(name);
    t->Open();
    std::vector<std::string> out;
    for (t->First(); !t->Eof(); t->Next()) {
      std::string row;
      for (int i = 0; i < t->FieldCount(); ++i) {
        if (i) row += "|";
        row += t->Fields(i).IsNull() ? "NULL" : t->Fields(i).AsString();
      }
      out.push_back(row);
    }
    return Sorted(out);
  }
  // Appends rows of values by field position; "NULL" leaves a field empty.
  void Add(const std::string& name, const std::vector<std::vector<std::string>>& rows) {
    auto t = Table(name);
    t->Open();
    for (const auto& r : rows) {
      t->Append();
      for (size_t i = 0; i < r.size(); ++i)
        if (r[i] != "NULL") t->Fields(static_cast<int>(i)).SetAsString(r[i]);
      t->Post();
    }
  }
  // Each statement is refused with 30265 and a message holding `why`; D_T keeps its columns
  // and rows, and no table of the restructure is left beside it.
  void ExpectEachRefused(const std::vector<std::string>& statements, const std::string& why) {
    const auto columns = Columns("D_T");
    const auto rows = Rows("D_T");
    for (const std::string& sql : statements) {
      const std::string refused = Message(sql);
      EXPECT_NE(refused.find("30265"), std::string::npos) << sql << ": " << refused;
      EXPECT_NE(refused.find(why), std::string::npos) << sql << ": " << refused;
      EXPECT_EQ(Columns("D_T"), columns) << sql;
      EXPECT_EQ(Rows("D_T"), rows) << sql;
      EXPECT_EQ(TableList(), (std::vector<std::string>{"D_T"})) << sql;
    }
  }
  std::vector<std::string> TableList() {
    std::vector<std::string> list;
    if (db.Component() != nullptr) {
      db.Component()->GetTablesList(list);
    } else {
      TQorDatabase* m = DefaultSession().OpenDatabase("MEMORY");
      m->GetTablesList(list);
      DefaultSession().CloseDatabase(m);
    }
    std::vector<std::string> mine;
    for (const std::string& n : list)
      if (rtl::UpperCase(n).find("D_") != std::string::npos) mine.push_back(n);
    return Sorted(mine);
  }

  TDefinitionsDatabase db;
  TQorQuery query;
};

TEST_P(Definitions, CreateTableMakesColumnsKeysAndDefaults) {
  Exec(
      "CREATE TABLE D_T (id AUTOINC, name VARCHAR(40) NOT NULL DEFAULT 'x', "
      "PRIMARY KEY (id))");
  EXPECT_EQ(Columns("D_T"), (std::vector<TColumnShape>{{"id", aftAutoInc, 0, false},
                                                       {"name", aftString, 40, true}}));
  EXPECT_EQ(Indexes("D_T"), (std::vector<std::string>{"C_PK$id id 1 [] []"}));
  {
    auto t = Table("D_T");
    t->Open();
    EXPECT_EQ(t->AdvFieldDefs().Defs(1).DefaultValue.AsWideString(), u"\"x\"");
  }
  Add("D_T", {{}, {}});
  EXPECT_EQ(Rows("D_T"), (std::vector<std::string>{"1|x", "2|x"}));

  Exec(
      "CREATE TABLE D_U (a INTEGER PRIMARY KEY, b CHAR(2) UNIQUE, c INTEGER, d INTEGER, "
      "INDEX ix (c DESC NOCASE), INDEX (d), UNIQUE INDEX (c, d ASC CASE))");
  EXPECT_EQ(Indexes("D_U"), (std::vector<std::string>{"C_PK$a a 1 [] []", "C_Unique$b b 2 [] []",
                                                      "C_Unique$c$d c;d 2 [] []", "i$d d 0 [] []",
                                                      "ix c 0 [c] [c]"}));
  Add("D_U", {{"1", "aa", "1", "1"}});
  EXPECT_ANY_THROW(Add("D_U", {{"2", "aa", "2", "2"}}));  // b is unique
}

TEST_P(Definitions, ColumnOptionsReachTheTable) {
  Exec(
      "CREATE TABLE D_T (n AUTOINC(SMALLINT, INCREMENT 2, INITIALVALUE 100), "
      "q INTEGER MINVALUE -5 MAXVALUE 10 NULL, s VARCHAR(20) DEFAULT 'it''s \"q\"', "
      "k LARGEINT DEFAULT 7 * 6 NOT NULL, "
      "b BLOB BLOBBLOCKSIZE 512 BLOBCOMPRESSIONALGORITHM ZLIB BLOBCOMPRESSIONMODE 6)");
  auto t = Table("D_T");
  t->Open();
  const TQorAdvFieldDefs& d = t->AdvFieldDefs();
  EXPECT_EQ(d.Defs(0).DataType, aftAutoIncSmallint);
  EXPECT_EQ(d.Defs(0).AutoincIncrement, 2);
  EXPECT_EQ(d.Defs(1).MinValue.AsInt64(), -5);
  EXPECT_EQ(d.Defs(1).MaxValue.AsInt64(), 10);
  EXPECT_TRUE(d.Defs(3).Required);
  EXPECT_EQ(d.Defs(4).BLOBCompressionAlgorithm, acaZLIB);
  EXPECT_EQ(d.Defs(4).BLOBCompressionMode, 6);
  EXPECT_EQ(d.Defs(4).BLOBBlockSize, 512);
  t->Close();
  Add("D_T", {{"NULL", "3"}, {"NULL", "-5"}});
  // The default text keeps its quotes; the sequence starts after 100 in steps of 2.
  EXPECT_EQ(Rows("D_T"),
            (std::vector<std::string>{"102|3|it's \"q\"|42|NULL", "104|-5|it's \"q\"|42|NULL"}));
  EXPECT_ANY_THROW(Add("D_T", {{"NULL", "11"}}));  // above MAXVALUE

  // A date word is stored as the word and evaluated for each new row.
  Exec("CREATE TABLE D_U (a INTEGER, d DATE DEFAULT CURRENT_DATE, e DATE DEFAULT 'NOW')");
  Add("D_U", {{"1"}});
  auto u = Table("D_U");
  u->Open();
  EXPECT_EQ(u->AdvFieldDefs().Defs(1).DefaultValue.AsAnsiString(), "CURRENT_DATE");
  EXPECT_FALSE(u->FieldByName("d").IsNull());
  EXPECT_FALSE(u->FieldByName("e").IsNull());
}

// A BLOB column given another compression or block size keeps its values: each is stored again
// in the column's new form, not copied in the old one under the new column's settings.
TEST_P(Definitions, BlobValuesSurviveAChangeOfTheirCompression) {
  Exec(
      "CREATE TABLE D_T (a INTEGER, b BLOB BLOBBLOCKSIZE 512 BLOBCOMPRESSIONALGORITHM ZLIB "
      "BLOBCOMPRESSIONMODE 6)");
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> expected;
  for (int i = 1; i <= 6; ++i) {
    std::string value;
    while (value.size() < static_cast<size_t>(700 * i))
      value += "frete " + std::to_string(i * 977 + value.size()) + " tomador; ";
    rows.push_back({std::to_string(i), value});
    expected.push_back(std::to_string(i) + "|" + value);
  }
  Add("D_T", rows);
  ASSERT_EQ(Rows("D_T"), Sorted(expected));
  for (const char* change : {
           "ALTER TABLE D_T MODIFY (b BLOB BLOBBLOCKSIZE 1000)",
           "ALTER TABLE D_T MODIFY (b BLOB BLOBCOMPRESSIONALGORITHM PPM)",
           "ALTER TABLE D_T MODIFY (b BLOB BLOBCOMPRESSIONALGORITHM BZIP BLOBCOMPRESSIONMODE 9)",
           "ALTER TABLE D_T MODIFY (b BLOB BLOBCOMPRESSIONALGORITHM NONE)",
           "ALTER TABLE D_T MODIFY (b BLOB BLOBBLOCKSIZE 300 BLOBCOMPRESSIONALGORITHM ZLIB "
           "BLOBCOMPRESSIONMODE 1)",
       }) {
    SCOPED_TRACE(change);
    Exec(change);
    std::vector<std::string> got;
    EXPECT_NO_THROW(got = Rows("D_T"));
    EXPECT_TRUE(got == Sorted(expected)) << got.size() << " rows";
  }
}

TEST_P(Definitions, RefusalsNameTheirCodes) {
  Exec("CREATE TABLE D_T (a INTEGER, b VARCHAR(5))");
  const struct {
    const char* sql;
    int32_t code;
  } cases[] = {
      {"CREATE TABLE D_U (a VARCHAR)", 30233},
      {"CREATE TABLE D_U (a FOO)", 30232},
      {"CREATE TABLE D_U (a INTEGER, b VARBYTES(x))", 30235},
      // an option the engine does not know is refused, not skipped
      {"CREATE TABLE D_U (a INTEGER NOTNULL)", 30229},
      {"CREATE TABLE D_U (a INTEGER DEFALT 5)", 30229},
      {"CREATE TABLE D_U (a INTEGER(5))", 30229},
      {"CREATE TABLE D_U (a INTEGER NOT 5)", 2011},
      {"CREATE TABLE D_U (a INTEGER DEFAULT 1 DEFAULT 2)", 30299},
      {"CREATE TABLE D_U (n AUTOINC(FLOAT))", 30295},
      {"CREATE TABLE D_U (n AUTOINC(STEP 2))", 30294},
      {"CREATE TABLE D_U (n AUTOINC(INCREMENT 99999999999999999999))", 30291},
      {"CREATE TABLE D_U (a INTEGER MINVALUE x)", 30292},
      {"CREATE TABLE D_U (a INTEGER, UNIQUE ix (a))", 30267},
      {"CREATE TABLE D_U (a INTEGER, UNIQUE KEY (a))", 30268},
      {"CREATE TABLE D_U (a INTEGER, )", 30227},
      {"CREATE TABLE D_U (a INTEGER", 30059},
      {"CREATE TABLE D_U a INTEGER", 30226},
      {"CREATE TABLE D_U (a INTEGER) extra", 30246},
      {"CREATE TABLE IF EXISTS D_U (a INTEGER)", 30486},
      {"CREATE TABLE D_T (a INTEGER)", 30247},
      // refused by the engine once its making began: nothing of it is left
      {"CREATE TABLE D_U (a INTEGER, m MEMO, INDEX (m))", 30248},
      {"CREATE VIEW v", 30147},
      {"CREATE", 30148},
      // a word after the name is its alias; a second one is left over
      {"DROP TABLE D_T alias extra", 30246},
      {"DROP", 30150},
      {"DROP TABLE", 30251},
      {"TRUNCATE", 30490},
      {"TRUNCATE D_T now", 30246},
      {"ALTER INDEX", 30151},
      {"ALTER TABLE D_T", 30253},
      {"ALTER TABLE D_T SET (a INTEGER)", 30252},
      // the names of DROP stand in parentheses; "DROP a, b" would otherwise drop b alone
      {"ALTER TABLE D_T DROP a, b", 30226},
      {"ALTER TABLE D_T DROP (a b)", 30236},
      {"ALTER TABLE D_T ADD c INTEGER", 30226},
      {"ALTER TABLE D_T ADD (c INTEGER) extra", 20260},
      {"ALTER TABLE D_T RENAME a b", 30352},
      {"ALTER TABLE D_T RENAME TO D_U extra", 20260},
      {"RENAME", 30353},
      {"RENAME TABLE D_T D_U", 30355},
      {"RENAME TABLE D_T TO D_U extra", 20260},
      {"CREATE INDEX ix ON D_T (a) extra", 20260},
      {"CREATE INDEX ix ON D_T (a DSC)", 30276},
      {"CREATE INDEX ix D_T (a)", 30270},
      {"CREATE INDEX ix TO D_T (a)", 30271},
      {"CREATE INDEX ix ON D_T a", 30273},
      {"CREATE UNIQUE ix ON D_T (a)", 30267},
      {"CREATE UNIQUE TABLE ix ON D_T (a)", 30268},
      {"CREATE INDEX ix ON D_T (a DESC", 30059},
      {"DROP INDEX ix", 30498},
      {"DROP INDEX D_T.ix PASSWORD 'p' extra", 20260},
      {"START", 30459},
      {"START WORK", 30460},
      {"START TRANSACTION now", 20260},
      {"COMMIT NOW", 20260},
      {"COMMIT FLUSH WORK", 20260},
      {"ROLLBACK TO x", 20260},
  };
  for (const auto& c : cases) EXPECT_EQ(Code(c.sql), c.code) << c.sql << ": " << Message(c.sql);
  // Nothing of the refused statements reached the table.
  EXPECT_EQ(Columns("D_T"),
            (std::vector<TColumnShape>{{"a", aftInteger, 0, false}, {"b", aftString, 5, false}}));
  EXPECT_FALSE(Exists("D_U"));
}

TEST_P(Definitions, ExistingAndMissingTables) {
  Exec("CREATE TABLE D_T (a INTEGER)");
  Add("D_T", {{"1"}, {"2"}});
  Exec("CREATE TABLE IF NOT EXISTS D_T (z VARCHAR(3))");
  EXPECT_EQ(Columns("D_T"), (std::vector<TColumnShape>{{"a", aftInteger, 0, false}}));
  EXPECT_EQ(Rows("D_T"), (std::vector<std::string>{"1", "2"}));

  Exec("TRUNCATE TABLE D_T");
  EXPECT_TRUE(Rows("D_T").empty());
  Add("D_T", {{"3"}});
  Exec("TRUNCATE D_T");
  EXPECT_TRUE(Rows("D_T").empty());

  Exec("DROP TABLE D_T");
  EXPECT_FALSE(Exists("D_T"));
  Exec("DROP TABLE D_T");  // a missing table is no error
  Exec("DROP TABLE IF EXISTS D_T");
  EXPECT_EQ(Code("TRUNCATE D_T"), 30491);
}

TEST_P(Definitions, RenamesKeepTheRows) {
  Exec("CREATE TABLE D_T (a INTEGER, b VARCHAR(4))");
  Add("D_T", {{"1", "x"}, {"2", "NULL"}});
  Exec("RENAME TABLE D_T TO D_U");
  EXPECT_FALSE(Exists("D_T"));
  EXPECT_EQ(Rows("D_U"), (std::vector<std::string>{"1|x", "2|NULL"}));
  Exec("ALTER TABLE D_U RENAME TO D_V");
  Exec("RENAME D_V TO D_T");
  EXPECT_EQ(Rows("D_T"), (std::vector<std::string>{"1|x", "2|NULL"}));

  Exec("ALTER TABLE D_T RENAME COLUMN a TO aa");
  Exec("ALTER TABLE D_T RENAME b TO bb");
  EXPECT_EQ(Columns("D_T"),
            (std::vector<TColumnShape>{{"aa", aftInteger, 0, false}, {"bb", aftString, 4, false}}));
  EXPECT_EQ(Rows("D_T"), (std::vector<std::string>{"1|x", "2|NULL"}));
  EXPECT_EQ(Code("ALTER TABLE D_T RENAME COLUMN zz TO yy"), 30265);
}

TEST_P(Definitions, IndexesComeAndGo) {
  Exec("CREATE TABLE D_T (a INTEGER, b VARCHAR(4))");
  Add("D_T", {{"1", "x"}, {"1", "y"}});
  Exec("CREATE INDEX ByB ON D_T (b DESC NOCASE, a)");
  EXPECT_EQ(Indexes("D_T"), (std::vector<std::string>{"ByB b;a 0 [b] [b]"}));
  // A unique index over rows that repeat its key is refused and leaves nothing behind.
  EXPECT_EQ(Code("CREATE UNIQUE INDEX ByA ON D_T (a)"), 30320);
  EXPECT_EQ(Indexes("D_T"), (std::vector<std::string>{"ByB b;a 0 [b] [b]"}));
  Exec("CREATE UNIQUE INDEX ByAB ON D_T (a, b)");
  EXPECT_ANY_THROW(Add("D_T", {{"1", "x"}}));
  Exec("DROP INDEX D_T.ByB");
  Exec("DROP INDEX D_T.ByAB");
  EXPECT_TRUE(Indexes("D_T").empty());
  EXPECT_NE(Code("DROP INDEX D_T.ByB"), 0);
  EXPECT_EQ(Rows("D_T"), (std::vector<std::string>{"1|x", "1|y"}));
}

TEST_P(Definitions, AlterTableRebuildsAndKeepsTheRows) {
  Exec("CREATE TABLE D_T (id INTEGER, k INTEGER, t VARCHAR(10), PRIMARY KEY (id))");
  Add("D_T", {{"1", "10", "ab"}, {"2", "NULL", "cd"}, {"3", "30", "NULL"}});

  Exec("ALTER TABLE D_T ADD (c INTEGER DEFAULT 5, INDEX ByK (k))");
  EXPECT_EQ(Columns("D_T"), (std::vector<TColumnShape>{{"id", aftInteger, 0, false},
                                                       {"k", aftInteger, 0, false},
                                                       {"t", aftString, 10, false},
                                                       {"c", aftInteger, 0, false}}));
  // The rows already there take the new column's default.
  EXPECT_EQ(Rows("D_T"), (std::vector<std::string>{"1|10|ab|5", "2|NULL|cd|5", "3|30|NULL|5"}));
  EXPECT_EQ(Indexes("D_T"), (std::vector<std::string>{"ByK k 0 [] []", "C_PK$id id 1 [] []"}));
  const std::string again = Message("ALTER TABLE D_T ADD (c INTEGER)");
  EXPECT_NE(again.find("30265"), std::string::npos) << again;
  EXPECT_NE(again.find("Field by name 'c' already exists"), std::string::npos) << again;
  Exec("ALTER TABLE D_T ADD (IF NOT EXISTS c INTEGER, IF NOT EXISTS e VARCHAR(2))");
  EXPECT_EQ(Columns("D_T").size(), 5u);

  // MODIFY changes what it names: type and size of t, NOT NULL of k stays as it was.
  Exec("ALTER TABLE D_T MODIFY (t VARCHAR(80))");
  EXPECT_EQ(Columns("D_T")[2], (TColumnShape{"t", aftString, 80, false}));
  Exec("ALTER TABLE D_T MODIFY (k LARGEINT)");
  EXPECT_EQ(Columns("D_T")[1], (TColumnShape{"k", aftLargeint, 0, false}));
  EXPECT_EQ(Code("ALTER TABLE D_T MODIFY (zz INTEGER)"), 30265);

  Exec("ALTER TABLE D_T DROP (c, e)");
  EXPECT_EQ(Rows("D_T"), (std::vector<std::string>{"1|10|ab", "2|NULL|cd", "3|30|NULL"}));
  // A column renamed, then the table rebuilt: its data follows it.
  Exec("ALTER TABLE D_T RENAME COLUMN t TO txt");
  Exec("ALTER TABLE D_T ADD (z INTEGER)");
  EXPECT_EQ(Columns("D_T")[2].Name, "txt");
  EXPECT_EQ(Rows("D_T"),
            (std::vector<std::string>{"1|10|ab|NULL", "2|NULL|cd|NULL", "3|30|NULL|NULL"}));
  EXPECT_EQ(TableList(), (std::vector<std::string>{"D_T"}));
}

TEST_P(Definitions, AlterKeepsAutoincrementValuesAndTheirSequence) {
  const std::string blob(5000, 'z');
  Exec("CREATE TABLE D_T (id AUTOINC, v VARCHAR(3), b BLOB)");
  Add("D_T", {{"NULL", "a"}, {"NULL", "b"}, {"NULL", "c"}});
  {
    auto t = Table("D_T");
    t->Open();
    t->First();
    t->Delete();  // id 1 goes: the values left are not 1, 2, ...
    t->First();
    t->Edit();
    t->FieldByName("b").SetAsString(blob);
    t->Post();
  }
  Exec("ALTER TABLE D_T ADD (w INTEGER)");
  Add("D_T", {{"NULL", "d"}});
  const std::vector<std::string> rows = Rows("D_T");
  EXPECT_TRUE(rows ==
              (std::vector<std::string>{"2|b|" + blob + "|NULL", "3|c|NULL|NULL", "4|d|NULL|NULL"}))
      << rows.size();
}

// The counter goes on from where it stood, not from the highest value left: the values of rows
// deleted before the rebuild are not given again.
TEST_P(Definitions, AlterKeepsTheAutoincrementCounterPastDeletedRows) {
  Exec("CREATE TABLE D_T (id AUTOINC, v VARCHAR(3), n INTEGER)");
  Exec("INSERT INTO D_T (v) VALUES ('a'), ('b'), ('c')");
  Exec("DELETE FROM D_T WHERE id = 3");
  Exec("ALTER TABLE D_T ADD (w INTEGER)");
  Exec("INSERT INTO D_T (v) VALUES ('d')");
  EXPECT_EQ(Rows("D_T"),
            (std::vector<std::string>{"1|a|NULL|NULL", "2|b|NULL|NULL", "4|d|NULL|NULL"}));
  Exec("DELETE FROM D_T WHERE id = 4");
  Exec("ALTER TABLE D_T MODIFY (id AUTOINC(INCREMENT 10))");
  Exec("INSERT INTO D_T (v) VALUES ('e')");
  Exec("DELETE FROM D_T WHERE id = 14");
  // A column renamed keeps its counter too; one made autoincrement numbers its empty rows.
  Exec("ALTER TABLE D_T RENAME COLUMN id TO k");
  Exec("ALTER TABLE D_T DROP (w)");
  Exec("ALTER TABLE D_T MODIFY (n AUTOINC)");
  Exec("INSERT INTO D_T (v) VALUES ('f')");
  EXPECT_EQ(Rows("D_T"), (std::vector<std::string>{"1|a|1", "24|f|3", "2|b|2"}));
}

TEST_P(Definitions, AFailedAlterLeavesTheTableAsItWas) {
  Exec("CREATE TABLE D_T (id INTEGER, k INTEGER, t VARCHAR(10), INDEX ByK (k))");
  Add("D_T", {{"1", "10", "ab"}, {"2", "NULL", "cd"}, {"3", "10", "abcdefghij"}});
  const auto columns = Columns("D_T");
  const auto rows = Rows("D_T");
  const auto indexes = Indexes("D_T");
  const char* const failing[] = {
      "ALTER TABLE D_T MODIFY (k INTEGER NOT NULL)",  // a row without k
      "ALTER TABLE D_T ADD (UNIQUE INDEX (k))",       // two rows of k = 10
      "ALTER TABLE D_T DROP (zz)",                    // no such column
      "ALTER TABLE D_T MODIFY (id INTEGER MAXVALUE 2)",
      "ALTER TABLE D_T MODIFY (k MEMO)",     // a BLOB under the index ByK
      "ALTER TABLE D_T MODIFY (t BOOLEAN)",  // texts no logical value is written as
  };
  for (const char* sql : failing) {
    EXPECT_EQ(Code(sql), 30265) << sql;
    EXPECT_EQ(Columns("D_T"), columns) << sql;
    EXPECT_EQ(Rows("D_T"), rows) << sql;
    EXPECT_EQ(Indexes("D_T"), indexes) << sql;
    EXPECT_EQ(TableList(), (std::vector<std::string>{"D_T"})) << sql;
  }
}

// A text column retyped to BOOLEAN takes the words a BOOLEAN column stores (TRUE, FALSE, 1, 0,
// in any case); any other text refuses the statement and leaves the table as it was, instead of
// becoming false (or true, for a text starting with T, Y or S).
TEST_P(Definitions, ATextColumnRetypedToBooleanTakesOnlyItsWords) {
  Exec("CREATE TABLE D_T (id INTEGER, t VARCHAR(10))");
  Exec("INSERT INTO D_T VALUES (1, 'TRUE'), (2, '0'), (3, 'false'), (4, NULL), (5, '1')");
  Exec("CREATE TABLE D_U (id INTEGER, t VARCHAR(10))");
  for (const char* text : {"yes", "sim", "maybe", " 1", "Tr"}) {
    SCOPED_TRACE(text);
    Exec("DELETE FROM D_U");
    Exec(std::string("INSERT INTO D_U VALUES (1, 'TRUE'), (2, '") + text + "')");
    const auto rows = Rows("D_U");
    EXPECT_EQ(Code("ALTER TABLE D_U MODIFY (t BOOLEAN)"), 30265);
    EXPECT_EQ(Rows("D_U"), rows);
  }
  Exec("ALTER TABLE D_T MODIFY (t BOOLEAN)");
  EXPECT_EQ(Sorted(Rows("D_T")),
            (std::vector<std::string>{"1|True", "2|False", "3|False", "4|NULL", "5|True"}));
}

// A column retyped or shortened under a value it cannot hold as text refuses the statement and
// leaves the table as it was, instead of keeping the value's first characters; a size that
// holds the longest value goes through.
TEST_P(Definitions, AlterRefusesToCutTexts) {
  Exec(
      "CREATE TABLE D_T (id INTEGER, t VARCHAR(10), n INTEGER, d DATE, m MEMO, w WIDEVARCHAR(8), "
      "INDEX ByT (t))");
  Exec(
      "INSERT INTO D_T VALUES (1, 'abcd', 100000, '2024-02-29', 'memo one', 'ação'), "
      "(2, 'ab', -5, NULL, NULL, NULL), (3, NULL, NULL, '2000-01-01', 'x', 'é')");
  const auto rows = Rows("D_T");
  ExpectEachRefused(
      {
          "ALTER TABLE D_T MODIFY (t VARCHAR(3))",
          "ALTER TABLE D_T MODIFY (t CHAR(3))",
          "ALTER TABLE D_T MODIFY (n VARCHAR(5))",
          "ALTER TABLE D_T MODIFY (d VARCHAR(6))",
          "ALTER TABLE D_T MODIFY (m VARCHAR(7))",
          "ALTER TABLE D_T MODIFY (w WIDEVARCHAR(3))",
          "ALTER TABLE D_T MODIFY (w VARCHAR(3))",
      },
      "does not fit");
  // Sizes that hold every value keep every value.
  Exec("ALTER TABLE D_T MODIFY (t VARCHAR(4), n VARCHAR(6), m VARCHAR(8), w VARCHAR(4))");
  EXPECT_EQ(Columns("D_T")[1], (TColumnShape{"t", aftString, 4, false}));
  EXPECT_EQ(Rows("D_T"), rows);
}

// A wide text column's size counts UTF-16 units, two of them for a character past U+FFFF (an
// emoji): a value of as many characters as the new size, one of them such, does not fit.
TEST_P(Definitions, AlterCountsAWideColumnInItsUnits) {
  Exec("CREATE TABLE D_T (id INTEGER, w WIDEVARCHAR(10))");
  Add("D_T", {{"1", "a\xF0\x9F\x98\x80"}, {"2", "\xC3\xA7\xC3\xA3"}});
  const auto rows = Rows("D_T");
  const std::string refused = Message("ALTER TABLE D_T MODIFY (w WIDEVARCHAR(2))");
  EXPECT_NE(refused.find("does not fit in 2 characters"), std::string::npos) << refused;
  EXPECT_EQ(Columns("D_T")[1], (TColumnShape{"w", aftWideString, 10, false}));
  EXPECT_EQ(Rows("D_T"), rows);
  Exec("ALTER TABLE D_T MODIFY (w WIDEVARCHAR(3))");
  EXPECT_EQ(Rows("D_T"), rows);
}

// The same for byte columns: a value with more bytes than the new column holds (a shortened
// column, or a text or a BLOB turned into bytes) refuses the statement and leaves the table as it
// was; the zero bytes that pad a fixed-size value may go. A var-bytes column keeps the value's
// length in its own bytes, one byte fewer than its size for the value.
TEST_P(Definitions, AlterRefusesToCutBytes) {
  Exec("CREATE TABLE D_T (id INTEGER, vb VARBYTES(10), fb BYTES(6), t VARCHAR(10), b BLOB)");
  Add("D_T", {{"1", std::string("ab\0cdef", 7), "abcd", "abcdef", std::string("\x01\x02\0\x03", 4)},
              {"2", "x", "NULL", "NULL", "NULL"}});
  const auto rows = Rows("D_T");
  ExpectEachRefused(
      {
          "ALTER TABLE D_T MODIFY (vb VARBYTES(6))",
          "ALTER TABLE D_T MODIFY (vb BYTES(3))",
          "ALTER TABLE D_T MODIFY (vb VARBYTES(7))",  // no room left for the value's length
          "ALTER TABLE D_T MODIFY (fb VARBYTES(3))",
          "ALTER TABLE D_T MODIFY (fb BYTES(3))",
          "ALTER TABLE D_T MODIFY (t VARBYTES(5))",
          "ALTER TABLE D_T MODIFY (b VARBYTES(3))",
      },
      "does not fit");
  // Sizes that hold every value keep every byte.
  Exec("ALTER TABLE D_T MODIFY (vb VARBYTES(8), fb BYTES(4), t VARBYTES(7), b VARBYTES(5))");
  auto t = Table("D_T");
  t->Open();
  ASSERT_TRUE(t->Locate("id", rtl::Variant(1), 0));
  EXPECT_EQ(t->FieldByName("vb").AsString(), std::string("ab\0cdef", 7));
  EXPECT_EQ(t->FieldByName("fb").AsString(), "abcd");
  EXPECT_EQ(t->FieldByName("t").AsString(), "abcdef");
  EXPECT_EQ(t->FieldByName("b").AsString(), std::string("\x01\x02\0\x03", 4));
}

// A var-bytes value counts its length in 16 bits: a wider column is refused when a table is made
// or altered, with the size it was given, and leaves nothing behind; a table no field could open
// is never made. The widest var bytes and wider columns of other types are made as before.
TEST_P(Definitions, AVarBytesColumnWiderThanItsLengthCountsIsRefused) {
  Exec("CREATE TABLE D_T (a INTEGER, vb VARBYTES(10))");
  const std::vector<TColumnShape> before{{"a", aftInteger, 0, false},
                                         {"vb", aftVarBytes, 10, false}};
  const struct {
    const char* sql;
    const char* column;
  } cases[] = {
      {"CREATE TABLE D_U (a INTEGER, b VARBYTES(65536))", "b VARBYTES(65536)"},
      {"CREATE TABLE D_U (b VARBYTES(1000000))", "b VARBYTES(1000000)"},
      {"ALTER TABLE D_T ADD (c VARBYTES(70000))", "c VARBYTES(70000)"},
      {"ALTER TABLE D_T MODIFY (vb VARBYTES(65536))", "vb VARBYTES(65536)"},
  };
  for (const auto& c : cases) {
    const std::string message = Message(c.sql);
    EXPECT_NE(message.find(std::string("with field: ") + c.column), std::string::npos)
        << c.sql << ": " << message;
    EXPECT_FALSE(Exists("D_U"));
    EXPECT_EQ(Columns("D_T"), before);
  }
  TQorTable made;
  made.SetDatabaseName(db.Name());
  made.SetTableName("D_U");
  made.AdvFieldDefs().Add("b", aftVarBytes, 65536);
  EXPECT_EQ(CodeOf([&] { made.CreateTable(); }), 30453);
  EXPECT_FALSE(Exists("D_U"));
  // A page of a database file holds none of these; "MEMORY" holds them all.
  if (GetParam() != TStore::Memory) return;
  Exec("CREATE TABLE D_U (vb VARBYTES(65535), b BYTES(70000), t VARCHAR(70000))");
  Exec("ALTER TABLE D_T MODIFY (vb VARBYTES(65535))");
  EXPECT_EQ(Columns("D_U"), (std::vector<TColumnShape>{{"vb", aftVarBytes, 65535, false},
                                                       {"b", aftBytes, 70000, false},
                                                       {"t", aftString, 70000, false}}));
  EXPECT_EQ(Columns("D_T")[1], (TColumnShape{"vb", aftVarBytes, 65535, false}));
}

// A column turned into text refuses a value the text column would not give back: bytes that are
// no UTF-8 text or hold a zero byte, and a character an 8-bit column has no byte for; the table
// stays as it was. Bytes that spell a text become that text.
TEST_P(Definitions, AlterRefusesTextsAColumnCannotKeep) {
  Exec(
      "CREATE TABLE D_T (id INTEGER, b1 VARBYTES(8), b2 VARBYTES(8), b3 VARBYTES(8), "
      "w WIDEVARCHAR(10))");
  Add("D_T",
      {{"1", "\xFF\x01", std::string("ab\0c", 4), "a\xC3\xA7\xC3\xA3o", "a\xF0\x9F\x98\x80"}});
  const auto rows = Rows("D_T");
  ExpectEachRefused(
      {
          "ALTER TABLE D_T MODIFY (b1 VARCHAR(8))",
          "ALTER TABLE D_T MODIFY (b1 WIDEVARCHAR(8))",
          "ALTER TABLE D_T MODIFY (b2 VARCHAR(8))",
          "ALTER TABLE D_T MODIFY (b2 WIDEVARCHAR(8))",
          "ALTER TABLE D_T MODIFY (w VARCHAR(10))",
      },
      "cannot keep");
  Exec("ALTER TABLE D_T MODIFY (b3 VARCHAR(4), w WIDEVARCHAR(12))");
  EXPECT_EQ(Rows("D_T"), (std::vector<std::string>{std::string("1|\xFF\x01|ab\0c|", 10) +
                                                   "a\xC3\xA7\xC3\xA3o|a\xF0\x9F\x98\x80"}));
}

// A rebuild makes the new table under a longer passing name, which a database file's table list
// could not hold for a table whose name is already long: the statement is refused before anything
// is made, and the table stays under its name with its rows. A name with room is rebuilt.
TEST_P(Definitions, ATableWhoseNameLeavesNoRoomIsRefusedNotLost) {
  for (const size_t length : {size_t(212), size_t(230)}) {
    SCOPED_TRACE(length);
    const std::string name = "D_" + std::string(length - 2, 'x');
    Exec("CREATE TABLE " + name + " (a INTEGER, b VARCHAR(3))");
    Add(name, {{"1", "a"}});
    const std::string message = Message("ALTER TABLE " + name + " ADD (c INTEGER)");
    const bool refused = GetParam() == TStore::File && length > 212;
    if (refused) {
      EXPECT_NE(message.find("30265"), std::string::npos) << message;
      EXPECT_NE(message.find("too long"), std::string::npos) << message;
    } else {
      EXPECT_EQ(message, "");
    }
    EXPECT_EQ(TableList(), (std::vector<std::string>{name}));
    EXPECT_EQ(Rows(name), (std::vector<std::string>{refused ? "1|a" : "1|a|NULL"}));
    Exec("DROP TABLE " + name);
  }
}

// The NOT NULL and CHECK constraints of a rebuilt table carry the table's own name, not the
// passing name the new table was built under, in the refusals a user reads.
TEST_P(Definitions, AlteredConstraintsKeepTheTablesName) {
  Exec("CREATE TABLE D_T (id INTEGER NOT NULL MINVALUE 0 MAXVALUE 9, v VARCHAR(3))");
  Exec("INSERT INTO D_T VALUES (1, 'a')");
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    Exec(round == 0 ? "ALTER TABLE D_T ADD (w INTEGER)" : "ALTER TABLE D_T MODIFY (v VARCHAR(5))");
    const std::string low = Message("INSERT INTO D_T (id, v) VALUES (-1, 'b')");
    EXPECT_NE(low.find("Constraint '$C_Check$D_T$id' violated"), std::string::npos) << low;
    const std::string high = Message("UPDATE D_T SET id = 10");
    EXPECT_NE(high.find("Constraint '$C_Check$D_T$id' violated"), std::string::npos) << high;
    auto t = Table("D_T");
    t->Open();
    std::vector<std::string> names;
    const TQorConstraintDefs& constraints = t->Handle()->ConstraintDefs;
    for (int32_t i = 0; i < constraints.Count(); ++i) names.push_back(constraints.GetDef(i).Name);
    EXPECT_EQ(Sorted(names), (std::vector<std::string>{"$C_Check$D_T$id", "$C_NotNull$D_T$id"}));
  }
  EXPECT_EQ(Rows("D_T"), (std::vector<std::string>{"1|a|NULL"}));
}

// A wide text parameter keeps a character past the 8-bit code page: as a value it finds the row
// that holds it, as a name it names the table it spells; the row and the table with '?' in its
// place are left alone.
TEST_P(Definitions, AWideParameterKeepsEveryCharacter) {
  const std::string smile = "D_T\xF0\x9F\x98\x80";
  auto bindWide = [&](const std::string& sql, const std::string& text) {
    query.Close();
    query.SetSQL(sql);
    db::TParam& p = query.ParamByName("p");
    p.DataType = db::ftWideString;
    p.SetValue(rtl::Variant(text));
    query.ExecSQL();
  };
  Exec("CREATE TABLE D_U (id INTEGER, w WIDEVARCHAR(10))");
  Exec("INSERT INTO D_U VALUES (1, '" + smile + "'), (2, 'D_T?')");
  bindWide("DELETE FROM D_U WHERE w = :p", smile);
  EXPECT_EQ(Rows("D_U"), (std::vector<std::string>{"2|D_T?"}));

  Exec("CREATE TABLE [" + smile + "] (a INTEGER)");
  Exec("CREATE TABLE [D_T?] (a INTEGER)");
  bindWide("DROP TABLE :p", smile);
  EXPECT_FALSE(Exists(smile));
  EXPECT_TRUE(Exists("D_T?"));
  Exec("DROP TABLE [D_T?]");
}

// An index names its columns in one list that ',' and ';' separate: a column whose name holds
// one is refused by CREATE INDEX, CREATE TABLE and ALTER TABLE ADD instead of being indexed as the
// columns its name would split into, and nothing is made.
TEST_P(Definitions, AnIndexColumnWhoseNameHoldsASeparatorIsRefused) {
  Exec("CREATE TABLE D_T ([a,b] INTEGER, a INTEGER, b INTEGER, [c;d] INTEGER)");
  Exec("INSERT INTO D_T VALUES (1, 1, 1, 1), (2, 1, 1, 2)");
  for (const char* sql : {
           "CREATE INDEX ix ON D_T ([a,b])",
           "CREATE UNIQUE INDEX ix ON D_T (a, [c;d] DESC)",
           "ALTER TABLE D_T ADD (UNIQUE INDEX ([a,b]))",
           "CREATE TABLE D_U ([a,b] INTEGER, a INTEGER, b INTEGER, PRIMARY KEY ([a,b]))",
           "CREATE TABLE D_U ([a;b] INTEGER UNIQUE)",
       }) {
    const std::string refused = Message(sql);
    EXPECT_NE(refused.find("Cannot index field"), std::string::npos) << sql << ": " << refused;
    EXPECT_TRUE(Indexes("D_T").empty()) << sql;
    EXPECT_FALSE(Exists("D_U")) << sql;
  }
  EXPECT_EQ(Rows("D_T"), (std::vector<std::string>{"1|1|1|1", "2|1|1|2"}));
}

// A table or a column cannot be renamed to a blank name, which CREATE TABLE refuses too: the
// table would be out of reach, the column beyond naming; each refusal leaves them as they were.
TEST_P(Definitions, RenamesToABlankNameAreRefused) {
  Exec("CREATE TABLE D_T (a INTEGER, b INTEGER)");
  Exec("INSERT INTO D_T VALUES (1, 2)");
  const auto columns = Columns("D_T");
  for (const char* sql : {
           "RENAME TABLE D_T TO ''",
           "ALTER TABLE D_T RENAME TO \"\"",
           "RENAME TABLE D_T TO '  '",
           "RENAME TABLE D_T TO :t",  // a parameter given no value
           "ALTER TABLE D_T RENAME COLUMN a TO ''",
           "ALTER TABLE D_T RENAME a TO \"\"",
       }) {
    EXPECT_EQ(Code(sql), 30265) << sql;
    EXPECT_EQ(TableList(), (std::vector<std::string>{"D_T"})) << sql;
    EXPECT_EQ(Columns("D_T"), columns) << sql;
    EXPECT_EQ(Rows("D_T"), (std::vector<std::string>{"1|2"})) << sql;
  }
}

TEST_P(Definitions, StatementsOfAScriptRunInOrder) {
  Exec(
      "CREATE TABLE D_T (a INTEGER); CREATE INDEX ByA ON D_T (a); "
      "ALTER TABLE D_T ADD (b VARCHAR(3)); RENAME TABLE D_T TO D_U");
  EXPECT_EQ(Indexes("D_U"), (std::vector<std::string>{"ByA a 0 [] []"}));
  EXPECT_EQ(Columns("D_U").size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Where, Definitions, ::testing::Values(TStore::Memory, TStore::File),
                         StoreName);

// Transactions in SQL on a database file, watched by a second program on the same file.
class Transactions : public Definitions {
 protected:
  std::string Count(testsupport::WorkerProcess& w) { return w.Ok("count D_T"); }
};

TEST_P(Transactions, ASecondProgramSeesCommittedRowsOnly) {
  Exec("CREATE TABLE D_T (a INTEGER, b VARCHAR(8))");
  testsupport::WorkerProcess w({TRELM_ENGINE_WORKER});
  w.Ok("open " + db.File());
  EXPECT_EQ(Count(w), "0");

  Exec("START TRANSACTION");
  EXPECT_TRUE(db.Component()->InTransaction());
  Exec("INSERT INTO D_T VALUES (1, 'one'), (2, 'two')");
  EXPECT_EQ(Count(w), "0");  // not committed yet
  Exec("COMMIT");
  EXPECT_FALSE(db.Component()->InTransaction());
  EXPECT_EQ(Count(w), "2");

  Exec("START TRANSACTION");
  Exec("INSERT INTO D_T (a, b) VALUES (3, 'three')");
  EXPECT_EQ(Rows("D_T").size(), 3u);
  Exec("ROLLBACK");
  EXPECT_EQ(Rows("D_T"), (std::vector<std::string>{"1|one", "2|two"}));
  EXPECT_EQ(Count(w), "2");

  Exec("START TRANSACTION");
  Exec("INSERT INTO D_T VALUES (4, 'four')");
  // Structure changes wait for the end of the transaction.
  EXPECT_NE(Code("CREATE TABLE D_U (a INTEGER)"), 0);
  EXPECT_EQ(Code("ALTER TABLE D_T ADD (c INTEGER)"), 30265);
  Exec("COMMIT WORK FLUSH");
  EXPECT_EQ(Count(w), "3");
  Exec("START TRANSACTION");
  Exec("INSERT INTO D_T VALUES (5, 'five')");
  Exec("COMMIT WORK");
  EXPECT_EQ(Count(w), "4");
  Exec("START TRANSACTION; ROLLBACK WORK");
  EXPECT_FALSE(db.Component()->InTransaction());
  w.Ok("close");
}

// START TRANSACTION inside an open transaction raises the database component's own error, alone
// or within a script, and the open transaction goes on with its changes until ROLLBACK.
TEST_P(Transactions, ASecondStartLeavesTheOpenTransaction) {
  Exec("CREATE TABLE D_T (a INTEGER, b VARCHAR(8))");
  Exec("START TRANSACTION");
  Exec("INSERT INTO D_T VALUES (1, 'one')");
  for (const char* sql : {"START TRANSACTION", "COMMIT; START TRANSACTION; START TRANSACTION"}) {
    EXPECT_THROW(Exec(sql), db::EDatabaseError) << sql;
    EXPECT_TRUE(db.Component()->InTransaction()) << sql;
  }
  Exec("INSERT INTO D_T VALUES (2, 'two')");
  Exec("ROLLBACK");
  EXPECT_FALSE(db.Component()->InTransaction());
  EXPECT_EQ(Rows("D_T"), (std::vector<std::string>{"1|one"}));
}

// A rebuild needs the table alone: while another program reads it, ALTER is refused and the
// table stays as it was; once the other lets go, it goes through.
TEST_P(Transactions, AlterNeedsTheTableAlone) {
  Exec("CREATE TABLE D_T (a INTEGER)");
  Add("D_T", {{"1"}, {"2"}});
  testsupport::WorkerProcess w({TRELM_ENGINE_WORKER});
  w.Ok("open " + db.File());
  w.Ok("use D_T");
  const std::string refused = Message("ALTER TABLE D_T ADD (b INTEGER)");
  EXPECT_NE(refused.find("30265"), std::string::npos) << refused;
  EXPECT_NE(refused.find("Cannot open the tables"), std::string::npos) << refused;
  EXPECT_EQ(Columns("D_T").size(), 1u);
  EXPECT_EQ(TableList(), (std::vector<std::string>{"D_T"}));
  EXPECT_EQ(Count(w), "2");
  w.Ok("release D_T");
  Exec("ALTER TABLE D_T ADD (b INTEGER)");
  EXPECT_EQ(Rows("D_T"), (std::vector<std::string>{"1|NULL", "2|NULL"}));
  w.Ok("close");
}

// Dropping an index needs the table alone as well: another program reading the table keeps
// the index it opened and would go on writing its pages after they were given back.
TEST_P(Transactions, DropIndexNeedsTheTableAlone) {
  Exec("CREATE TABLE D_T (a INTEGER, b VARCHAR(8), INDEX ByB (b))");
  Add("D_T", {{"1", "'one'"}, {"2", "'two'"}});
  testsupport::WorkerProcess w({TRELM_ENGINE_WORKER});
  w.Ok("open " + db.File());
  w.Ok("use D_T");
  EXPECT_EQ(Code("DROP INDEX D_T.ByB"), 20228);
  EXPECT_EQ(Indexes("D_T"), (std::vector<std::string>{"ByB b 0 [] []"}));
  for (int i = 3; i < 200; ++i)
    EXPECT_EQ(w.Ok("insert D_T a=" + std::to_string(i) + " b=r" + std::to_string(i)), "code=0");
  EXPECT_EQ(w.Ok("check D_T"), "");
  w.Ok("release D_T");
  Exec("DROP INDEX D_T.ByB");
  EXPECT_TRUE(Indexes("D_T").empty());
  EXPECT_EQ(Count(w), "199");
  w.Ok("close");
}

// A table statement may name another database file before the table's name.
TEST_P(Transactions, AStatementNamesItsDatabaseFile) {
  const std::string file = "'" + db.File() + "'";
  Exec("CREATE TABLE " + file + ".D_V (a INTEGER, INDEX ByA (a))");
  EXPECT_TRUE(Exists("D_V"));
  Add("D_V", {{"1"}, {"2"}});
  Exec("CREATE INDEX ByA2 ON " + file + ".D_V (a DESC)");
  EXPECT_EQ(Indexes("D_V"), (std::vector<std::string>{"ByA a 0 [] []", "ByA2 a 0 [a] []"}));
  Exec("DROP INDEX " + file + ".D_V.ByA2");
  Exec("ALTER TABLE " + file + ".D_V ADD (b INTEGER)");
  EXPECT_EQ(Rows("D_V"), (std::vector<std::string>{"1|NULL", "2|NULL"}));
  Exec("TRUNCATE " + file + ".D_V");
  EXPECT_TRUE(Rows("D_V").empty());
  Exec("DROP TABLE " + file + ".D_V");
  EXPECT_FALSE(Exists("D_V"));
}

// DROP TABLE on a database file it cannot open (a wrong or missing password, a file that is not
// there) is refused instead of reported done: the table stays, and goes once the password is
// right.
TEST_P(Transactions, ADropOnADatabaseItCannotOpenIsRefused) {
  const std::string other = db.File() + ".pw.qdb";
  {
    TQorDatabase maker;
    maker.SetDatabaseName("D_PW_MAKER");
    maker.SetDatabaseFileName(other);
    maker.Password = "secret";
    maker.CreateDatabase();
  }
  auto tableThere = [&] {
    TQorDatabase reader;
    reader.SetDatabaseName("D_PW_READER");
    reader.SetDatabaseFileName(other);
    reader.Password = "secret";
    reader.SilentMode = true;
    const bool there = reader.TableExists("D_X");
    reader.Close();
    return there;
  };
  const std::string file = "'" + other + "'";
  Exec("CREATE TABLE " + file + ".D_X PASSWORD 'secret' (a INTEGER)");
  ASSERT_TRUE(tableThere());
  for (const std::string& sql : {
           "DROP TABLE " + file + ".D_X PASSWORD 'wrong'",
           "DROP TABLE IF EXISTS " + file + ".D_X",
           "DROP TABLE '" + db.File() + ".none/x.qdb'.D_X",
       }) {
    const std::string refused = Message(sql);
    EXPECT_NE(refused.find("30250"), std::string::npos) << sql << ": " << refused;
    EXPECT_TRUE(tableThere()) << sql;
  }
  Exec("DROP TABLE " + file + ".D_X PASSWORD 'secret'");
  EXPECT_FALSE(tableThere());
  Exec("DROP TABLE " + file + ".D_X PASSWORD 'secret'");  // a missing table is no error
}

INSTANTIATE_TEST_SUITE_P(OnFile, Transactions, ::testing::Values(TStore::File), StoreName);

// A database file keeps names as 8-bit text: two names that differ only in characters it has no
// byte for (two emoji) would become one there, and the table could not be opened again. Such a
// statement is refused and leaves the table, its columns, indexes and rows as they were.
class FileNames : public Definitions {};

TEST_P(FileNames, NamesTheFileWouldMergeAreRefused) {
  Exec("CREATE TABLE D_T (a INTEGER, b INTEGER, [c\xF0\x9F\x98\x80] INTEGER, INDEX ByA (a))");
  Exec("CREATE INDEX [i\xF0\x9F\x98\x80] ON D_T (b)");
  Add("D_T", {{"1", "2", "3"}});
  const auto indexes = Indexes("D_T");
  for (const char* sql : {
           "CREATE TABLE D_U ([a\xF0\x9F\x98\x80] INTEGER, [a\xF0\x9F\x99\x82] INTEGER)",
           "CREATE TABLE D_U (a INTEGER, b INTEGER, INDEX [j\xF0\x9F\x98\x80] (a), "
           "INDEX [j\xF0\x9F\x99\x82] (b))",
           "CREATE INDEX [i\xF0\x9F\x99\x82] ON D_T (a)",
           "ALTER TABLE D_T RENAME COLUMN b TO [c\xF0\x9F\x99\x82]",
           "ALTER TABLE D_T ADD ([c\xF0\x9F\x99\x82] INTEGER)",
       }) {
    EXPECT_NE(Code(sql), 0) << sql;
    EXPECT_FALSE(Exists("D_U")) << sql;
    EXPECT_EQ(Rows("D_T"), (std::vector<std::string>{"1|2|3"})) << sql;
    EXPECT_EQ(Indexes("D_T"), indexes) << sql;
    EXPECT_EQ(TableList(), (std::vector<std::string>{"D_T"})) << sql;
  }
}

// The table list of a file keeps 255 bytes of a table's name: a longer name, which would be cut
// (inside a character, for one of four bytes) and then name another table alike in its first 255
// bytes, is refused by CREATE and RENAME, and the table named by a statement is never another.
TEST_P(FileNames, TableNamesTheFileWouldCutAreRefused) {
  const std::string fits = "D_" + std::string(253, 'x');
  const std::string longer = fits + "2";
  const std::string cutInAChar = "D_" + std::string(251, 'y') + "\xF0\x9F\x98\x80";
  Exec("CREATE TABLE [" + fits + "] (a INTEGER)");
  Exec("INSERT INTO [" + fits + "] VALUES (1)");
  Exec("CREATE TABLE D_T (a INTEGER)");
  for (const std::string& sql : {
           "CREATE TABLE [" + cutInAChar + "] (a INTEGER)",
           "RENAME TABLE D_T TO [" + cutInAChar + "]",
           "RENAME TABLE D_T TO [" + longer + "]",
       }) {
    const std::string refused = Message(sql);
    EXPECT_NE(refused.find("too long"), std::string::npos) << sql << ": " << refused;
    EXPECT_EQ(TableList(), Sorted({fits, "D_T"})) << sql;
  }
  EXPECT_EQ(Rows(fits), (std::vector<std::string>{"1"}));
  Exec("DROP TABLE [" + fits + "]");
}

INSTANTIATE_TEST_SUITE_P(OnFile, FileNames, ::testing::Values(TStore::File), StoreName);

}  // namespace
}  // namespace sqltest
