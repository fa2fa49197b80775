// Seeded random INSERT / UPDATE (of the key, of the unique column and of plain and indexed
// columns) / DELETE on a table of a database file, in and out of transactions ended by COMMIT
// and ROLLBACK, with the file closed and opened again between steps; SQLite runs the same
// statements. Every few steps, and after each refusal and transaction end, the whole table by
// key and ranges read in index order are the same on both sides; a statement SQLite refuses
// (a duplicate key or unique value) is refused by the engine too and, outside a transaction,
// leaves its table as it was. The table has a unique, a descending two-column and a
// case-insensitive index, texts with accents and 4-byte characters at the column's length,
// and memos from a few characters to several pages. Runs with the usual settings, with small
// pages and memo blocks, with index keys of a few to a page, with compressed memos, with an
// encrypted file and in multi-user mode. Where the engine differs by design nothing is generated:
// an empty text (stored as null), a range below a value (it takes the nulls in), LENGTH of a null
// (0). TRELM_SQL_SEED sets the seed, TRELM_FULL_MODEL makes the run longer.
#include <cstdlib>
#include <cstring>

#include "engine/dataset/Database.h"
#include "engine/dataset/Table.h"
#include "engine/sql/Query.h"
#include "platform/dataset/Fields.h"
#include "tests/engine/sql/QueryTestSupport.h"

namespace sqltest {
namespace {

struct TWriteSettings {
  const char* Name;
  int32_t PageSize;
  const char* MemoOptions;  // column options of the memo
  const char* Password;
  uint32_t TextSize;  // of the 8-bit column, indexed by three indexes
  bool MultiUser = false;
  const char* MemoType = "MEMO";  // a wide memo also gets 4-byte characters
  bool TwoSessions = false;       // statements and reads alternate between two sessions
};

std::string SettingsName(const ::testing::TestParamInfo<TWriteSettings>& info) {
  return info.param.Name;
}

// The characters texts are made of: ASCII in both cases, Windows-1252 accents and, for the
// wide column only, characters outside the 16-bit range.
const char* const kNarrow[] = {"a", "B", "z", "ç", "É", "ã", "º", "Í", " "};
const char* const kWide[] = {"a", "Ç", "ü", "😀", "𝄞", "中", "x"};

class TWriteGenerator {
 public:
  TWriteGenerator(uint32_t seed, uint32_t textSize, bool wideMemo)
      : rng_(seed), textSize_(textSize), wideMemo_(wideMemo) {}

  uint32_t Pick(uint32_t n) { return rng_() % n; }

  std::string Id() { return std::to_string(Pick(120)); }
  std::string K() { return Pick(8) == 0 ? "NULL" : std::to_string(Pick(20)); }
  std::string U() { return std::to_string(Pick(200)); }
  std::string Narrow() {
    if (Pick(7) == 0) return "NULL";
    // Often the column's full length.
    const uint32_t n = Pick(3) == 0 ? textSize_ : 1 + Pick(textSize_);
    std::string s;
    for (uint32_t i = 0; i < n; ++i) s += kNarrow[Pick(i == 0 || i + 1 == n ? 8 : 9)];
    return "'" + s + "'";
  }
  // The wide column's size counts UTF-16 units: a 4-byte character takes two of its six.
  std::string Wide() {
    if (Pick(7) == 0) return "NULL";
    const uint32_t units = Pick(3) == 0 ? 6 : 1 + Pick(6);
    std::string s;
    for (uint32_t used = 0; used < units;) {
      const char* c = kWide[Pick(7)];
      const uint32_t width = std::strlen(c) == 4 ? 2 : 1;
      if (used + width > units) continue;
      s += c;
      used += width;
    }
    return "'" + s + "'";
  }
  std::string Memo() {
    switch (Pick(8)) {
      case 0:
      case 1:
      case 2:
        // An empty text is stored as null: none is made.
        return "NULL";
      case 3:
      case 4:
        return "'" + MemoText(1 + Pick(40)) + "'";
      case 5:
      case 6:
        return "'" + MemoText(400 + Pick(800)) + "'";
      default:
        return "'" + MemoText(1500 + Pick(5000)) + "'";
    }
  }
  std::string Row() {
    return "(" + Id() + ", " + K() + ", " + U() + ", " + Narrow() + ", " + Wide() + ", " + Memo() +
           ")";
  }
  std::string Predicate() {
    switch (Pick(7)) {
      case 0:
        return "k = " + std::to_string(Pick(20));
      case 1: {
        const uint32_t a = Pick(20);
        return "k BETWEEN " + std::to_string(a) + " AND " + std::to_string(a + Pick(5));
      }
      case 2:
        return "id >= " + Id();
      case 3:
        return "id BETWEEN " + std::to_string(Pick(120)) + " AND " + std::to_string(Pick(120));
      case 4:
        return "u >= " + U();
      case 5:
        return "k IS NULL";
      default:
        return "s IS NULL";
    }
  }
  std::string Where() {
    std::string w = " WHERE " + Predicate();
    if (Pick(3) == 0) w += (Pick(2) ? " AND " : " OR ") + Predicate();
    return w;
  }

 private:
  std::string MemoText(uint32_t n) {
    std::string s;
    const uint32_t base = Pick(26);
    for (uint32_t i = 0; i < n; ++i) {
      if (i % 97 == 50)
        s += "ção";
      else if (wideMemo_ && i % 61 == 7)
        s += "😀";
      else
        s += static_cast<char>('a' + (base + i * 7 + i / 13) % 26);
    }
    return s;
  }

  std::mt19937 rng_;
  uint32_t textSize_;
  bool wideMemo_;
};

class WritePathModel : public ::testing::TestWithParam<TWriteSettings> {
 protected:
  WritePathModel() {
    file_ = dir_.File("model.qdb");
    OpenDatabase(true);
    const std::string memo = std::string("m ") + GetParam().MemoType + " " + GetParam().MemoOptions;
    Exec("CREATE TABLE W_T (id INTEGER, k INTEGER, u INTEGER, s VARCHAR(" +
         std::to_string(GetParam().TextSize) + "), w WIDEVARCHAR(6), " + memo +
         ", PRIMARY KEY (id), UNIQUE INDEX ByU (u), INDEX ByK (k), INDEX ByKS (k DESC, s), "
         "INDEX ByS (s NOCASE))");
    sqlite_.Exec(
        "CREATE TABLE W_T (id INTEGER PRIMARY KEY, k INTEGER, u INTEGER UNIQUE, "
        "s TEXT COLLATE ENGINE, w TEXT, m TEXT)");
  }
  ~WritePathModel() override { CloseDatabase(); }

  void OpenDatabase(bool create) {
    db_ = std::make_unique<TQorDatabase>();
    db_->SetDatabaseName("W_FILE");
    db_->SetDatabaseFileName(file_);
    db_->PageSize = GetParam().PageSize;
    db_->Password = GetParam().Password;
    db_->MultiUser = GetParam().MultiUser;
    if (create) db_->CreateDatabase();
    db_->Open();
    queryA_ = std::make_unique<TQorQuery>();
    queryA_->SetDatabaseName("W_FILE");
    query_ = queryA_.get();
    if (!GetParam().TwoSessions) return;
    // A second workstation on the same file, in a session of its own.
    if (!sessionB_) {
      sessionB_ = std::make_unique<TQorSession>();
      sessionB_->SetSessionName("W_SB");
    }
    dbB_ = std::make_unique<TQorDatabase>(sessionB_.get());
    dbB_->SetDatabaseName("W_FILE_B");
    dbB_->SetDatabaseFileName(file_);
    dbB_->Password = GetParam().Password;
    dbB_->MultiUser = true;
    dbB_->Open();
    queryB_ = std::make_unique<TQorQuery>();
    queryB_->SetSessionName("W_SB");
    queryB_->SetDatabaseName("W_FILE_B");
  }
  void CloseDatabase() {
    query_ = nullptr;
    queryA_.reset();
    queryB_.reset();
    try {
      if (dbB_) dbB_->Close();
      if (db_) db_->Close();
    } catch (...) {
    }
    dbB_.reset();
    db_.reset();
  }
  void Reopen() {
    CloseDatabase();
    OpenDatabase(false);
  }
  // The session the next statements run in (the second one when there is one and `second`).
  void UseSession(bool second) { query_ = second && queryB_ ? queryB_.get() : queryA_.get(); }

  void Exec(const std::string& sql) {
    query_->Close();
    query_->SetSQL(sql);
    query_->ExecSQL();
  }
  std::vector<std::string> Select(const std::string& sql) {
    query_->Close();
    query_->SetSQL(sql);
    query_->Open();
    std::vector<std::string> out;
    for (query_->First(); !query_->Eof(); query_->Next()) {
      std::string row;
      for (int i = 0; i < query_->FieldCount(); ++i) {
        if (i) row += "|";
        row += query_->Fields(i).IsNull() ? "NULL" : query_->Fields(i).AsString();
      }
      out.push_back(row);
    }
    query_->Close();
    return out;
  }
  // The named columns of every row in the order of the index, read through a table component
  // ordered by it (no query plan between).
  std::vector<std::string> Walk(const std::string& index, const std::vector<std::string>& cols) {
    TQorTable t;
    if (query_ == queryB_.get()) t.SetSessionName("W_SB");
    t.SetDatabaseName(query_ == queryB_.get() ? "W_FILE_B" : "W_FILE");
    t.SetTableName("W_T");
    t.SetIndexName(index);
    t.Open();
    std::vector<std::string> out;
    for (t.First(); !t.Eof(); t.Next()) {
      std::string row;
      for (size_t i = 0; i < cols.size(); ++i) {
        const db::TField& f = t.FieldByName(cols[i]);
        row += (i ? "|" : "") + (f.IsNull() ? std::string("NULL") : f.AsString());
      }
      out.push_back(row);
    }
    t.Close();
    return out;
  }
  // The statement on both sides, each expected to take it.
  void Both(const std::string& sql) {
    Exec(sql);
    ASSERT_TRUE(sqlite_.TryExec(sql == "START TRANSACTION" ? "BEGIN" : sql)) << sql;
  }
  void ExpectSameTable(const std::string& when) {
    const std::string all = "SELECT id, k, u, s, w, m FROM W_T ORDER BY id";
    const std::vector<std::string> mine = Select(all), expected = Expected(all);
    EXPECT_EQ(mine.size(), expected.size()) << when;
    EXPECT_TRUE(mine == expected) << when;
  }
  // SQLite's answer, memos and texts as they are.
  std::vector<std::string> Expected(const std::string& sql) { return sqlite_.Query(sql); }

  testsupport::ScratchDir dir_;
  std::string file_;
  std::unique_ptr<TQorSession> sessionB_;
  std::unique_ptr<TQorDatabase> db_;
  std::unique_ptr<TQorDatabase> dbB_;
  std::unique_ptr<TQorQuery> queryA_, queryB_;
  TQorQuery* query_ = nullptr;
  TSqlite sqlite_;
};

TEST_P(WritePathModel, RandomWritesAgreeWithSqlite) {
  uint32_t seed = 4127;
  if (const char* s = std::getenv("TRELM_SQL_SEED")) seed = static_cast<uint32_t>(std::atoi(s));
  const int count = std::getenv("TRELM_FULL_MODEL") != nullptr ? 10000 : 500;
  const bool wideMemo = std::string_view(GetParam().MemoType) == "WIDEMEMO";
  TWriteGenerator gen(seed, GetParam().TextSize, wideMemo);
  std::string script;
  bool inTransaction = false;
  int failures = 0;
  const std::string all = "SELECT id, k, u, s, w, m FROM W_T ORDER BY id";
  for (int i = 0; i < count && failures == 0; ++i) {
    std::string sql;
    const uint32_t op = gen.Pick(44);
    if (!inTransaction) UseSession(gen.Pick(2) == 0);
    std::vector<std::string> rows;
    if (op < 12) {
      rows.push_back(gen.Row());
      if (op < 3) rows.push_back(gen.Row());
      if (op == 0) rows.push_back(gen.Row());
      sql = "INSERT INTO W_T (id, k, u, s, w, m) VALUES ";
      for (size_t r = 0; r < rows.size(); ++r) sql += (r ? ", " : "") + rows[r];
    } else if (op < 16) {
      sql = "UPDATE W_T SET k = " + gen.K() + ", s = " + gen.Narrow() + gen.Where();
    } else if (op < 19) {
      sql = "UPDATE W_T SET m = " + gen.Memo() + ", w = " + gen.Wide() + gen.Where();
    } else if (op < 21) {
      sql = "UPDATE W_T SET k = k + 1" + gen.Where();
    } else if (op < 24) {
      sql = "UPDATE W_T SET id = " + gen.Id() + " WHERE id = " + gen.Id();
    } else if (op < 26) {
      // Over several rows outside a transaction: refused as a whole once a second row gets u.
      const bool many = !inTransaction && gen.Pick(3) == 0;
      sql = "UPDATE W_T SET u = " + gen.U() + ", m = " + gen.Memo() +
            (many ? gen.Where() : " WHERE id = " + gen.Id());
    } else if (op < 31) {
      sql = "DELETE FROM W_T" + (gen.Pick(30) == 0 ? std::string() : gen.Where());
    } else if (op < 34) {
      if (inTransaction) continue;
      sql = "START TRANSACTION";
    } else if (op < 37) {
      if (!inTransaction) continue;
      sql = gen.Pick(2) ? "COMMIT" : "ROLLBACK";
    } else if (op >= 40) {
      // Memos copied from other rows: each copy must outlive its source's change or delete.
      if (op < 42) {
        if (inTransaction) continue;
        const std::string shift = std::to_string(200 + gen.Pick(3) * 150);
        sql = "INSERT INTO W_T (id, k, u, s, w, m) SELECT id + " + shift + ", k, u + " + shift +
              ", s, w, m FROM W_T" + gen.Where();
      } else {
        sql = "UPDATE W_T SET m = (SELECT x.m FROM W_T x WHERE x.id = " + gen.Id() + ")" +
              gen.Where();
      }
    } else {
      if (inTransaction) continue;
      script += "-- reopen\n";
      Reopen();
      sql.clear();
    }
    if (!sql.empty()) {
      script += sql.size() > 300 ? sql.substr(0, 300) + "...;\n" : sql + ";\n";
      std::string engineError;
      try {
        Exec(sql);
      } catch (const std::exception& e) {
        engineError = e.what();
      }
      const std::string lite = sql == "START TRANSACTION" ? "BEGIN" : sql;
      bool liteOk = sqlite_.TryExec(lite);
      // Inside a transaction a statement that fails part way keeps the rows it wrote before
      // the failure, for the transaction's end: SQLite is given those rows one by one.
      if (!liteOk && inTransaction && rows.size() > 1) {
        for (const std::string& r : rows)
          if (!sqlite_.TryExec("INSERT INTO W_T (id, k, u, s, w, m) VALUES " + r)) break;
      }
      if (sql == "START TRANSACTION") inTransaction = true;
      if (sql == "COMMIT" || sql == "ROLLBACK") inTransaction = false;
      if (liteOk != engineError.empty()) {
        ++failures;
        ADD_FAILURE() << "seed " << seed << " step " << i << ": " << sql.substr(0, 300)
                      << "\nengine: " << (engineError.empty() ? "done" : engineError)
                      << "\nsqlite: " << (liteOk ? "done" : "refused") << "\nstatements:\n"
                      << script;
        break;
      }
      // A refused statement leaves SQLite's table as it was: the comparison that follows
      // shows whether the engine's stayed so too.
      if (liteOk && sql.find("TRANSACTION") == std::string::npos && sql != "COMMIT" &&
          sql != "ROLLBACK" && i % 5 != 0)
        continue;
    }
    const std::string lo = std::to_string(gen.Pick(20));
    const std::string hi = std::to_string(gen.Pick(20));
    const std::string lengthsRange =
        " FROM W_T WHERE id BETWEEN " + lo + "0 AND " + hi + "0 ORDER BY id";
    const std::string lengths =
        "SELECT id, CASE WHEN m IS NULL THEN -1 ELSE LENGTH(m) END" + lengthsRange;
    // Wide text counts UTF-16 units, as the wide columns do: each 4-byte character of a wide
    // memo counts twice, where SQLite counts it once.
    const std::string liteLengths =
        wideMemo ? "SELECT id, CASE WHEN m IS NULL THEN -1 ELSE 2 * LENGTH(m) - "
                   "LENGTH(REPLACE(m, '😀', '')) END" +
                       lengthsRange
                 : lengths;
    const std::vector<std::string> checks = {
        all,
        "SELECT k, id FROM W_T WHERE k BETWEEN " + lo + " AND " + hi + " ORDER BY k, id",
        "SELECT k, id FROM W_T WHERE k >= " + lo + " ORDER BY k DESC, id",
        "SELECT u, id, k FROM W_T WHERE u >= " + std::to_string(gen.Pick(200)) + " ORDER BY u",
        "SELECT k, s, id FROM W_T WHERE k <= " + hi + " AND k IS NOT NULL ORDER BY k DESC, s, id",
        std::string("SELECT s, id FROM W_T WHERE s >= '") + kNarrow[gen.Pick(8)] +
            "' ORDER BY s, id",
        lengths,
    };
    // Each index holds every row once, in its order.
    struct TIndexWalk {
      const char* Index;
      std::vector<std::string> Cols;
      const char* Order;
    };
    const TIndexWalk walks[] = {{"ByU", {"u"}, "u"},
                                {"ByK", {"k"}, "k"},
                                {"ByKS", {"k", "s"}, "k DESC, s"},
                                {"ByS", {"id"}, nullptr}};
    for (const TIndexWalk& w : walks) {
      std::vector<std::string> mine;
      try {
        mine = Walk(w.Index, w.Cols);
      } catch (const std::exception& e) {
        mine = {std::string("error: ") + e.what()};
      }
      std::string cols;
      for (const std::string& c : w.Cols) cols += (cols.empty() ? "" : ", ") + c;
      std::vector<std::string> expected = Expected(
          "SELECT " + cols + " FROM W_T" + (w.Order ? std::string(" ORDER BY ") + w.Order : ""));
      if (w.Order == nullptr) {
        mine = Sorted(mine);
        expected = Sorted(expected);
      }
      if (mine != expected) {
        ++failures;
        ADD_FAILURE() << "seed " << seed << " step " << i << ": index " << w.Index << "\nengine "
                      << ::testing::PrintToString(mine) << "\nsqlite "
                      << ::testing::PrintToString(expected) << "\nstatements:\n"
                      << script;
        break;
      }
    }
    for (const std::string& q : checks) {
      std::vector<std::string> mine;
      try {
        mine = Select(q);
      } catch (const std::exception& e) {
        mine = {std::string("error: ") + e.what()};
      }
      const std::vector<std::string> expected = Expected(q == lengths ? liteLengths : q);
      if (mine != expected) {
        ++failures;
        std::string diff;
        for (size_t r = 0; r < std::max(mine.size(), expected.size()); ++r) {
          const std::string a = r < mine.size() ? mine[r] : "-";
          const std::string b = r < expected.size() ? expected[r] : "-";
          if (a != b) diff += "engine " + a.substr(0, 120) + "\nsqlite " + b.substr(0, 120) + "\n";
        }
        ADD_FAILURE() << "seed " << seed << " step " << i << ": " << q << "\n"
                      << diff << "statements:\n"
                      << script;
        break;
      }
    }
  }
  if (inTransaction) Exec("ROLLBACK");
}

// Transactions whose pages outgrow what the file keeps of its journal between commits: a
// rollback leaves the committed rows and memos, a commit keeps all, also after reopening.
TEST_P(WritePathModel, LargeTransactionsEndAsSqlite) {
  TWriteGenerator gen(99, GetParam().TextSize, std::string_view(GetParam().MemoType) == "WIDEMEMO");
  auto memo = [&](int id, int round) {
    std::string m;
    for (int i = 0; i < 6000; ++i) m += static_cast<char>('a' + (id * 7 + i * 3 + round) % 26);
    return "'" + m + "'";
  };
  auto fill = [&](int round) {
    for (int id = 0; id < 220; ++id)
      Both("INSERT INTO W_T (id, k, u, s, w, m) VALUES (" + std::to_string(id + round * 1000) +
           ", " + std::to_string(id % 17) + ", " + std::to_string(id + round * 1000) + ", " +
           gen.Narrow() + ", " + gen.Wide() + ", " + memo(id, round) + ")");
  };
  Both("START TRANSACTION");
  fill(0);
  Both("COMMIT");
  ExpectSameTable("first commit");
  for (const char* end : {"ROLLBACK", "COMMIT"}) {
    Both("START TRANSACTION");
    fill(1);
    for (int id = 0; id < 220; id += 2)
      Both("UPDATE W_T SET m = " + memo(id, 5) + ", k = k + 1 WHERE id = " + std::to_string(id));
    Both("DELETE FROM W_T WHERE id < 1000 AND k > 9");
    Both(end);
    ExpectSameTable(end);
    Reopen();
    ExpectSameTable(std::string(end) + ", reopened");
  }
}

// A statement refused because a value is longer than its column, after it changed or added
// other rows and memos, leaves the table as it was: outside a transaction, and in one that is
// rolled back.
TEST_P(WritePathModel, TooLongValuesLeaveTheTableAsItWas) {
  const std::string full(GetParam().TextSize, 'q');
  Both("INSERT INTO W_T (id, k, u, s, w, m) VALUES (1, 1, 1, 'a', 'b', 'mm'), (2, 1, 2, '" + full +
       "', 'b', 'mm'), (3, 1, 3, 'c', 'b', 'mm')");
  const std::string all = "SELECT id, k, u, s, w, m FROM W_T ORDER BY id";
  const std::vector<std::string> before = Select(all);
  const std::string statements[] = {
      "UPDATE W_T SET k = k + 1, s = s || 'x', m = 'new'",
      "INSERT INTO W_T (id, k, u, s, w, m) VALUES (5, 1, 5, 'a', 'b', 'mm'), (6, 1, 6, '" + full +
          "m', 'b', 'mm')",
      "INSERT INTO W_T (id, k, u, s, w, m) SELECT id + 10, k, u + 10, s || 'y', w, m FROM W_T",
      "UPDATE W_T SET w = w || '😀😀😀', m = 'zz'"};
  for (const std::string& sql : statements) {
    for (const bool transaction : {false, true}) {
      if (transaction) Exec("START TRANSACTION");
      EXPECT_EQ(CodeOf([&] { Exec(sql); }), 20056) << sql;
      if (transaction) Exec("ROLLBACK");
      EXPECT_EQ(Select(all), before) << sql;
    }
  }
  Reopen();
  EXPECT_EQ(Select(all), before);
  ExpectSameTable("reopened");
}

INSTANTIATE_TEST_SUITE_P(
    Settings, WritePathModel,
    ::testing::Values(
        TWriteSettings{"Plain", 4096, "", "", 12},
        TWriteSettings{"SmallPages", 1024, "BLOBBLOCKSIZE 512", "", 12},
        // Index keys of a few to a page: every few inserts split a page, deletes merge them.
        TWriteSettings{"LongKeys", 1024, "BLOBBLOCKSIZE 512", "", 150},
        TWriteSettings{"Compressed", 1024,
                       "BLOBBLOCKSIZE 700 BLOBCOMPRESSIONALGORITHM ZLIB BLOBCOMPRESSIONMODE 6", "",
                       12},
        TWriteSettings{"Encrypted", 2048, "BLOBBLOCKSIZE 1000", "model key", 12},
        // Each change reads the table's counters back and locks it as other programs would.
        TWriteSettings{"MultiUser", 1024, "BLOBBLOCKSIZE 512", "", 40, true},
        TWriteSettings{"WideMemo", 1024, "BLOBBLOCKSIZE 600", "", 12, false, "WIDEMEMO"},
        TWriteSettings{"TwoSessions", 1024, "BLOBBLOCKSIZE 512", "", 12, true, "MEMO", true}),
    SettingsName);

}  // namespace
}  // namespace sqltest
