// A seeded random run of changes to a table while a live, filtered and ordered query stands
// over it, checked after every step against a model of the rows. The changes come through the
// live query itself, through a table cursor of the same table, through statements of another
// query and inside transactions committed or rolled back; the query is reopened now and then
// with the same or another filter or parameter. Whatever the cursor kept from before a change
// (the filter's answers, its record bitmap, cached index positions, the answers kept for the
// next open), its rows are the model's matching rows in the model's order, walked both ways,
// and a step from a row it was put on goes to that row's neighbours as they are now.
// TRELM_SQL_SEED gives the seed, TRELM_FULL_MODEL=1 runs ten times as many steps.
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/sql/Query.h"
#include "engine/storage/RecordSearch.h"
#include "platform/dataset/Fields.h"
#include "tests/engine/sql/QueryTestSupport.h"

namespace sqltest {
namespace {

struct TRow {
  std::string Name;
  int64_t K = 0;
};

// -1, 0 or 1 as the engine orders two texts.
int CompareText(const std::string& a, const std::string& b) {
  TQorVariant x, y;
  x.SetAsAnsiString(a);
  y.SetAsAnsiString(b);
  const TQorCompareResult c = x.Compare(y, false, false, false);
  return c == cmprEqual ? 0 : c == cmprLower ? -1 : 1;
}

// One query the run may stand on: its SQL (":k" a number, ":p" one of three patterns, where it
// has a parameter), which rows it shows and whether it orders by K before Name.
struct TView {
  const char* Sql;
  std::function<bool(const TRow&, int64_t k)> Shows;
  bool ByKFirst = false;
};

bool Has(const TRow& r, const char* part) {
  return r.Name.find(part) != std::string::npos;
}

const std::vector<TView>& Views() {
  static const std::vector<TView> views = {
      {"SELECT * FROM LM WHERE Name LIKE '%Xav%' ORDER BY Name",
       [](const TRow& r, int64_t) { return Has(r, "Xav"); }},
      {"SELECT * FROM LM WHERE K = :k ORDER BY Name",
       [](const TRow& r, int64_t k) { return r.K == k; }},
      {"SELECT * FROM LM WHERE Name LIKE '%Xav%' AND K < 5 ORDER BY Name",
       [](const TRow& r, int64_t) { return Has(r, "Xav") && r.K < 5; }},
      {"SELECT * FROM LM WHERE Name NOT LIKE '%a%' ORDER BY Name",
       [](const TRow& r, int64_t) { return !Has(r, "a"); }},
      {"SELECT * FROM LM WHERE Name LIKE '%Xav%' ORDER BY K, Name",
       [](const TRow& r, int64_t) { return Has(r, "Xav"); }, true},
      {"SELECT * FROM LM ORDER BY Name", [](const TRow&, int64_t) { return true; }},
      {"SELECT * FROM LM WHERE Name LIKE :p ORDER BY Name",
       [](const TRow& r, int64_t k) {
         return k % 3 == 0   ? Has(r, "Xav")
                : k % 3 == 1 ? Has(r, "Sil")
                             : r.Name.rfind("Rio", 0) == 0;
       }},
  };
  return views;
}

uint32_t Seed() {
  if (const char* s = std::getenv("TRELM_SQL_SEED")) return static_cast<uint32_t>(std::atoi(s));
  return 61;
}

int Steps() {
  return std::getenv("TRELM_FULL_MODEL") != nullptr ? 1500 : 150;
}

// Where the table lives: the in-memory database, a file of one session, or a multi-user file
// whose table cursor and statements belong to a second session (as another program's would).
enum class TMode { Memory, File, Shared };

std::string ModeName(const ::testing::TestParamInfo<TMode>& info) {
  return info.param == TMode::Memory ? "Memory" : info.param == TMode::File ? "File" : "Shared";
}

class LiveModelTest : public ::testing::TestWithParam<TMode> {
 protected:
  static constexpr int kRows = 1500;

  LiveModelTest() : db(GetParam() == TMode::File ? TStore::File : TStore::Memory) {
    const std::vector<TCol> cols = {
        {"Code", aftInteger, 0}, {"Name", aftString, 40}, {"K", aftInteger, 0}};
    std::map<int64_t, TRow> rows;
    for (int i = 0; i < kRows; ++i) rows[i] = RandomRow(i);
    if (GetParam() != TMode::Shared) {
      src = std::make_unique<TSourceTable>(
          "LM", cols,
          std::vector<std::pair<std::string, std::string>>{{"LM_K", "K"}, {"LM_CODE", "Code"}},
          std::vector<unsigned>{}, db.Name());
      db.StartTransaction();
      for (const auto& [code, r] : rows)
        src->Add({TValue::Of(code), TValue::Str(r.Name), TValue::Of(r.K)});
      db.Commit();
      queryDb = otherDb = db.Name();
    } else {
      dir = std::make_unique<testsupport::ScratchDir>();
      querySession.SetSessionName("LM_QS");
      otherSession.SetSessionName("LM_OS");
      queryDatabase = SharedDatabase("LM_Q", querySession);
      otherDatabase = SharedDatabase("LM_O", otherSession);
      queryDatabase->CreateDatabase();
      queryDatabase->Open();
      otherDatabase->Open();
      queryDb = "LM_Q";
      otherDb = "LM_O";
      TQorTable t;
      t.SetSessionName("LM_QS");
      t.SetDatabaseName(queryDb);
      t.SetTableName("LM");
      for (const TCol& c : cols) t.AdvFieldDefs().Add(c.Name, c.Type, c.Size);
      t.AdvIndexDefs().Add("LM_K", "K", 0);
      t.AdvIndexDefs().Add("LM_CODE", "Code", 0);
      t.CreateTable();
      t.Open();
      queryDatabase->StartTransaction();
      for (const auto& [code, r] : rows) {
        t.Append();
        t.FieldByName("Code").SetAsInteger(code);
        SetFields(t, r);
        t.Post();
      }
      queryDatabase->Commit();
      t.Close();
      other.SetSessionName("LM_OS");
      statement.SetSessionName("LM_OS");
      query.SetSessionName("LM_QS");
    }
    Restore(rows);
    next = kRows;
    other.SetDatabaseName(otherDb);
    other.SetTableName("LM");
    other.Open();
    statement.SetDatabaseName(otherDb);
    query.SetDatabaseName(queryDb);
    query.SetRequestLive(true);
  }
  ~LiveModelTest() override {
    try {
      query.Close();
      statement.Close();
      other.Close();
      if (GetParam() == TMode::Shared) {
        TQorTable t;
        t.SetSessionName("LM_QS");
        t.SetDatabaseName(queryDb);
        t.SetTableName("LM");
        t.DeleteTable();
        otherDatabase->Close();
        queryDatabase->Close();
      }
    } catch (...) {
    }
  }

  std::unique_ptr<TQorDatabase> SharedDatabase(const std::string& name, TQorSession& session) {
    auto d = std::make_unique<TQorDatabase>(&session);
    d->SetDatabaseName(name);
    d->SetDatabaseFileName(dir->File("shared.qdb"));
    d->MultiUser = true;
    d->MaxConnections = 8;
    return d;
  }

  // A name unique to the code (the code ends it), so that no two rows tie in an order.
  TRow RandomRow(int64_t code) {
    static const char* const words[] = {"Transportes", "Cargas", "Logistica", "Xavier", "Silva",
                                        "Souza",       "Bento",  "Sul",       "Rio",    "Norte"};
    std::uniform_int_distribution<int> word(0, 9), k(0, 9);
    TRow r;
    r.Name = std::string(words[word(rng)]) + " " + words[word(rng)] + " " +
             std::to_string(100000 + code);
    r.K = k(rng);
    return r;
  }
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }
  int64_t AnyCode() {
    auto it = model.begin();
    std::advance(it, Pick(int(model.size())));
    return it->first;
  }

  // The codes the view shows now, in its order.
  std::vector<int64_t> Expected() const {
    const TView& v = Views()[view];
    std::vector<int64_t> codes;
    for (int64_t code : byName)
      if (v.Shows(model.at(code), param)) codes.push_back(code);
    if (v.ByKFirst)
      std::stable_sort(codes.begin(), codes.end(),
                       [&](int64_t a, int64_t b) { return model.at(a).K < model.at(b).K; });
    return codes;
  }

  // The model's changes; byName keeps the codes in the order of their names.
  void Put(int64_t code, const TRow& r) {
    Erase(code);
    model[code] = r;
    const auto at = std::lower_bound(byName.begin(), byName.end(), code, [&](int64_t a, int64_t) {
      return CompareText(model.at(a).Name, r.Name) < 0;
    });
    byName.insert(at, code);
  }
  void Erase(int64_t code) {
    if (model.erase(code) == 0) return;
    byName.erase(std::find(byName.begin(), byName.end(), code));
  }
  void Restore(const std::map<int64_t, TRow>& rows) {
    model = rows;
    byName.clear();
    for (const auto& [code, r] : model) byName.push_back(code);
    std::sort(byName.begin(), byName.end(), [&](int64_t a, int64_t b) {
      return CompareText(model.at(a).Name, model.at(b).Name) < 0;
    });
  }

  void Open() {
    query.Close();
    query.SetSQL(Views()[view].Sql);
    if (std::string(Views()[view].Sql).find(":k") != std::string::npos)
      query.ParamByName("k").SetAsInteger(param);
    static const char* const patterns[] = {"%Xav%", "%Sil%", "Rio%"};
    if (std::string(Views()[view].Sql).find(":p") != std::string::npos)
      query.ParamByName("p").SetAsString(patterns[param % 3]);
    query.Open();
    ASSERT_FALSE(query.ReadOnly()) << Views()[view].Sql;
  }

  int64_t Code() { return query.FieldByName("Code").AsInteger(); }
  // The row the query stands on, as it shows it.
  void ExpectShownRowAsModel() {
    const int64_t code = Code();
    ASSERT_EQ(model.count(code), 1u) << code;
    EXPECT_EQ(query.FieldByName("Name").AsString(), model[code].Name) << code;
    EXPECT_EQ(query.FieldByName("K").AsInteger(), model[code].K) << code;
  }

  // Where two walks part: the first index that differs and the codes only one of them has.
  static std::string Parting(const std::vector<int64_t>& got, const std::vector<int64_t>& want) {
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
    std::string out = "\nsizes " + std::to_string(got.size()) + "/" + std::to_string(want.size()) +
                      ", first difference at " + std::to_string(i);
    if (i < got.size()) out += ", shown " + std::to_string(got[i]);
    if (i < want.size()) out += ", model " + std::to_string(want[i]);
    std::vector<int64_t> a = got, b = want, onlyShown, onlyModel;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(onlyShown));
    std::set_difference(b.begin(), b.end(), a.begin(), a.end(), std::back_inserter(onlyModel));
    out += "\nonly shown " + ::testing::PrintToString(onlyShown) + ", only in the model " +
           ::testing::PrintToString(onlyModel);
    return out;
  }

  void ExpectWalks() {
    const std::vector<int64_t> expected = Expected();
    std::vector<int64_t> forward, backward;
    for (query.First(); !query.Eof(); query.Next()) {
      forward.push_back(Code());
      if (forward.size() > expected.size() + 5) break;
    }
    ASSERT_EQ(forward, expected) << "forward" << Parting(forward, expected) << Trail();
    for (query.Last(); !query.Bof(); query.Prior()) {
      backward.push_back(Code());
      if (backward.size() > expected.size() + 5) break;
    }
    std::reverse(backward.begin(), backward.end());
    ASSERT_EQ(backward, expected) << "backward" << Parting(backward, expected) << Trail();
    // The shown fields of a few rows are the model's.
    for (int i = 0; i < 3 && !expected.empty(); ++i) {
      const int64_t code = expected[size_t(Pick(int(expected.size())))];
      ASSERT_TRUE(query.Locate("Code", rtl::Variant(code), 0)) << code << Trail();
      ExpectShownRowAsModel();
    }
  }

  // Puts the query on the row of the code by Locate; false when the view does not show it.
  bool QueryTo(int64_t code) { return query.Locate("Code", rtl::Variant(code), 0); }

  void SetFields(TQorDataSet& ds, const TRow& r) {
    ds.FieldByName("Name").SetAsString(r.Name);
    ds.FieldByName("K").SetAsInteger(r.K);
  }

  // Changes through the table cursor.
  void OtherEdit(int64_t code) {
    ASSERT_TRUE(other.Locate("Code", rtl::Variant(code), 0)) << code;
    EditRow(other, code, "other");
  }
  void OtherInsert() { AppendRow(other, "other"); }
  // A new random row for `code` posted through the dataset standing on it, and in the model.
  void EditRow(TQorDataSet& ds, int64_t code, const std::string& who) {
    const TRow r = RandomRow(code);
    ds.Edit();
    SetFields(ds, r);
    ds.Post();
    Put(code, r);
    Note(who + " edit " + std::to_string(code) + " -> " + r.Name + "/" + std::to_string(r.K));
  }
  // A row of the next code appended through the dataset, and in the model.
  void AppendRow(TQorDataSet& ds, const std::string& who) {
    const int64_t code = next++;
    const TRow r = RandomRow(code);
    ds.Append();
    ds.FieldByName("Code").SetAsInteger(code);
    SetFields(ds, r);
    ds.Post();
    Put(code, r);
    Note(who + " insert " + std::to_string(code) + " " + r.Name + "/" + std::to_string(r.K));
  }
  void OtherDelete(int64_t code) {
    ASSERT_TRUE(other.Locate("Code", rtl::Variant(code), 0)) << code;
    other.Delete();
    Erase(code);
    Note("other delete " + std::to_string(code));
  }
  // A change through the table cursor to a row other than the one kept.
  void OtherChange(int64_t keep) {
    int64_t code = AnyCode();
    for (int tries = 0; code == keep && tries < 10; ++tries) code = AnyCode();
    if (code == keep) return;
    switch (Pick(3)) {
      case 0:
        OtherEdit(code);
        break;
      case 1:
        OtherInsert();
        break;
      default:
        OtherDelete(code);
        break;
    }
  }

  void Exec(const std::string& sql) {
    statement.Close();
    statement.SetSQL(sql);
    statement.ExecSQL();
    Note(sql);
  }

  void Note(const std::string& what) {
    trail.push_back(what);
    if (trail.size() > 12) trail.erase(trail.begin());
  }
  std::string Trail() const {
    std::string out = "\nview " + std::to_string(view) + " (" + Views()[view].Sql + ") k " +
                      std::to_string(param) + "; last steps:";
    for (const std::string& s : trail) out += "\n  " + s;
    return out;
  }

  void Step();

  TSourceDatabase db;
  std::unique_ptr<TSourceTable> src;
  std::unique_ptr<testsupport::ScratchDir> dir;
  TQorSession querySession, otherSession;
  std::unique_ptr<TQorDatabase> queryDatabase, otherDatabase;
  std::string queryDb, otherDb;
  TQorTable other;
  TQorQuery statement, query;
  std::map<int64_t, TRow> model;
  std::vector<int64_t> byName;
  int64_t next = 0;
  size_t view = 0;
  int64_t param = 3;
  std::mt19937 rng{Seed()};
  std::vector<std::string> trail;
};

void LiveModelTest::Step() {
  const std::vector<int64_t> shown = Expected();
  switch (Pick(12)) {
    case 0: {  // an edit through the query
      if (shown.empty()) break;
      const int64_t code = shown[size_t(Pick(int(shown.size())))];
      ASSERT_TRUE(QueryTo(code)) << code << Trail();
      EditRow(query, code, "query");
      break;
    }
    case 1:  // an append through the query
      AppendRow(query, "query");
      break;
    case 2: {  // a delete through the query
      if (shown.empty()) break;
      const int64_t code = shown[size_t(Pick(int(shown.size())))];
      ASSERT_TRUE(QueryTo(code)) << code << Trail();
      query.Delete();
      Erase(code);
      Note("query delete " + std::to_string(code));
      break;
    }
    case 3:
    case 4:
      OtherChange(-1);
      break;
    case 5: {  // statements of another query
      const int64_t from = Pick(10), to = Pick(10);
      switch (Pick(3)) {
        case 0:
          Exec("UPDATE LM SET K = " + std::to_string(to) + " WHERE K = " + std::to_string(from));
          for (auto& [code, r] : model)
            if (r.K == from) r.K = to;
          break;
        case 1: {
          const int64_t code = AnyCode();
          Exec("DELETE FROM LM WHERE Code = " + std::to_string(code));
          Erase(code);
          break;
        }
        default: {
          const int64_t code = AnyCode();
          const TRow r = RandomRow(code);
          Exec("UPDATE LM SET Name = '" + r.Name + "' WHERE Code = " + std::to_string(code));
          Put(code, {r.Name, model[code].K});
          break;
        }
      }
      break;
    }
    case 6: {  // reopened: the same view, another parameter or another view
      const int how = Pick(3);
      if (how == 1) param = Pick(10);
      if (how == 2) view = size_t(Pick(int(Views().size())));
      Open();
      Note("reopened");
      break;
    }
    case 7:
    case 8: {  // the query stands on a row while another cursor changes others; then it steps
      if (shown.empty()) break;
      const int64_t code = shown[size_t(Pick(int(shown.size())))];
      ASSERT_TRUE(QueryTo(code)) << code << Trail();
      Note("stand on " + std::to_string(code));
      const int changes = 1 + Pick(3);
      for (int i = 0; i < changes; ++i) OtherChange(code);
      const std::vector<int64_t> now = Expected();
      const auto at = std::find(now.begin(), now.end(), code);
      ASSERT_NE(at, now.end());
      if (Pick(2) == 0) {
        query.Next();
        if (at + 1 == now.end()) {
          EXPECT_TRUE(query.Eof()) << "after " << code << Trail();
        } else {
          ASSERT_FALSE(query.Eof()) << "after " << code << Trail();
          EXPECT_EQ(Code(), *(at + 1)) << "after " << code << Trail();
        }
      } else {
        query.Prior();
        if (at == now.begin()) {
          EXPECT_TRUE(query.Bof()) << "before " << code << Trail();
        } else {
          ASSERT_FALSE(query.Bof()) << "before " << code << Trail();
          EXPECT_EQ(Code(), *(at - 1)) << "before " << code << Trail();
        }
      }
      break;
    }
    case 9: {  // a transaction of changes through the table cursor, committed or rolled back
      TQorDatabase* database = GetParam() == TMode::Shared
                                   ? otherDatabase.get()
                                   : DefaultSession().OpenDatabase(db.Name());
      const std::map<int64_t, TRow> before = model;
      database->StartTransaction();
      Note("start transaction");
      const int changes = 1 + Pick(4);
      for (int i = 0; i < changes; ++i) OtherChange(-1);
      // The query of another session sees none of the open transaction's changes.
      const std::map<int64_t, TRow> after = model;
      if (GetParam() == TMode::Shared) Restore(before);
      ExpectWalks();
      if (Pick(2) == 0) {
        database->Rollback();
        // The tables of the in-memory database keep no undo: a rollback leaves their rows.
        Restore(GetParam() == TMode::Memory ? after : before);
        Note("rollback");
      } else {
        database->Commit();
        Restore(after);
        Note("commit");
      }
      if (GetParam() != TMode::Shared) DefaultSession().CloseDatabase(database);
      break;
    }
    default: {  // a step from a row the query was put on
      if (shown.size() < 2) break;
      const size_t i = size_t(Pick(int(shown.size())));
      ASSERT_TRUE(QueryTo(shown[i])) << shown[i] << Trail();
      ExpectShownRowAsModel();
      query.Next();
      if (i + 1 == shown.size()) {
        EXPECT_TRUE(query.Eof()) << Trail();
      } else {
        ASSERT_FALSE(query.Eof()) << Trail();
        EXPECT_EQ(Code(), shown[i + 1]) << Trail();
      }
      ASSERT_TRUE(QueryTo(shown[i])) << shown[i] << Trail();
      query.Prior();
      if (i == 0) {
        EXPECT_TRUE(query.Bof()) << Trail();
      } else {
        ASSERT_FALSE(query.Bof()) << Trail();
        EXPECT_EQ(Code(), shown[i - 1]) << Trail();
      }
      break;
    }
  }
}

TEST_P(LiveModelTest, TheLiveQueryShowsTheModelThroughEveryChange) {
  SCOPED_TRACE("seed " + std::to_string(Seed()));
  // Steps of the walks that found their record by the filter's answers, reading none.
  int answered = 0;
  qor::TQorScanObserver previous = qor::SetScanObserver([&](const qor::TQorScanReport& r) {
    if (r.Kind == qor::TQorScanKind::Table && r.Found && r.RecordsRead == 0) ++answered;
  });
  struct TRestore {
    qor::TQorScanObserver& Previous;
    ~TRestore() { qor::SetScanObserver(std::move(Previous)); }
  } restore{previous};
  ASSERT_NO_FATAL_FAILURE(Open());
  ASSERT_NO_FATAL_FAILURE(ExpectWalks());
  const int steps = Steps();
  for (int i = 0; i < steps && !HasFailure(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    ASSERT_NO_FATAL_FAILURE(Step());
    ASSERT_NO_FATAL_FAILURE(ExpectWalks());
  }
  // The walks over the memory table went by the answers too, not only record by record.
  if (GetParam() == TMode::Memory) EXPECT_GT(answered, steps);
}

INSTANTIATE_TEST_SUITE_P(Stores, LiveModelTest,
                         ::testing::Values(TMode::Memory, TMode::File, TMode::Shared), ModeName);

}  // namespace
}  // namespace sqltest
