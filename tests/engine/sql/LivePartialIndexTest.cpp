// A live query filtered by a LIKE of a column against a constant and ordered by a column without
// index, over a table in memory, makes its temporary index holding only the records the filter
// accepts: its walk skips the others anyway, so it shows the same rows in the same order (ties
// in record order) as the whole index would. Every other use of that index completes it first
// into the index of every record: a change of the table through the query, another cursor, a
// statement or a rolled back transaction, every row deleted, another query on the same order
// with another filter or none. A file table makes the whole index at once.
#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/dataset/LocalCursor.h"
#include "engine/sql/Query.h"
#include "engine/storage/Managers.h"
#include "platform/dataset/Fields.h"
#include "tests/engine/sql/QueryTestSupport.h"

namespace sqltest {
namespace {

constexpr int kRows = 2400;

// Names with ties (the same name on several rows, far apart in record order), case variants,
// accents and nulls, spread over the order.
std::string NameOf(int i) {
  static const char* const first[] = {"Xavier", "xavier", "Silva", "Souza", "Transportes",
                                      "XAVIER", "Alfa",   "Joao",  "Beta",  "S\xC3\xA3o Xavier"};
  static const char* const second[] = {"Cargas", "Xav", "Logistica", "Delta", "Gama", "Rio"};
  if (i % 97 == 5) return "Xavier Tie";  // one name on many rows
  return std::string(first[(i * 7) % 10]) + " " + second[(i / 10) % 6] + " " +
         std::to_string(1000 + (i * 37) % 500);  // numbers repeat: more ties
}

bool IsNullRow(int i) {
  return i % 211 == 3;
}

qor::TQorBaseIndexManager* ManagerOf(TQorTable& t) {
  auto* cursor = dynamic_cast<qor::TQorLocalCursor*>(t.Handle());
  return cursor != nullptr && cursor->TableData() != nullptr ? cursor->TableData()->IndexManager()
                                                             : nullptr;
}

// The entries the index holds, counted on the index object as it stands.
int64_t EntryCount(qor::TQorIndex& index) {
  std::vector<uint8_t> buffer(4096);
  std::unique_ptr<qor::TQorIndexSearchInfo> info = index.CreateSearchInfo();
  qor::TQorPageItemID id{};
  int64_t n = 0;
  for (bool first = true; index.FindRecord(index.IndexDef()->SessionID, first, true, nullptr,
                                           nullptr, buffer.data(), id, info.get());
       first = false)
    ++n;
  index.FreeSearchInfo(info);
  return n;
}

// The table's temporary indexes: whether each is partial and its entries.
struct TTempIndex {
  std::string Name;
  bool Partial = false;
  int64_t Entries = -1;  // -1 where the index object is not open
};
std::vector<TTempIndex> TempIndexes(TQorTable& t) {
  std::vector<TTempIndex> out;
  qor::TQorBaseIndexManager* m = ManagerOf(t);
  if (m == nullptr) return out;
  for (int32_t i = 0; i < m->IndexDefs.Count(); ++i) {
    const qor::TQorIndexDef& def = m->IndexDefs.GetIndexDef(i);
    if (!def.Temporary) continue;
    TTempIndex x;
    x.Name = def.Name;
    x.Partial = m->IsPartialIndex(def.ObjectID);
    if (qor::TQorIndex* open = m->FindOpenIndex(def.ObjectID)) x.Entries = EntryCount(*open);
    out.push_back(x);
  }
  return out;
}

class LivePartialIndexTest : public ::testing::TestWithParam<TStore> {
 protected:
  LivePartialIndexTest() : db(GetParam()) { Fresh(); }
  ~LivePartialIndexTest() override {
    other.Close();
    src.reset();
  }
  // The table made anew with its first rows (no temporary index), the other cursor open on it.
  void Fresh() {
    other.Close();
    src.reset();
    src = std::make_unique<TSourceTable>(
        "LPI", std::vector<TCol>{{"Code", aftInteger, 0}, {"Name", aftString, 40}},
        std::vector<std::pair<std::string, std::string>>{}, std::vector<unsigned>{}, db.Name());
    db.StartTransaction();
    for (int i = 0; i < kRows; ++i)
      src->Add({TValue::Of(i), IsNullRow(i) ? TValue{} : TValue::Str(NameOf(i))});
    db.Commit();
    other.SetDatabaseName(db.Name());
    other.SetTableName("LPI");
    other.Open();
  }

  bool Memory() const { return GetParam() == TStore::Memory; }
  void Open(TQorQuery& q, const std::string& sql) {
    q.SetDatabaseName(db.Name());
    q.SetRequestLive(true);
    q.SetSQL(sql);
    q.Open();
  }
  static std::vector<int64_t> Walk(TQorQuery& q, bool forward) {
    std::vector<int64_t> codes;
    if (forward) {
      for (q.First(); !q.Eof(); q.Next()) codes.push_back(q.FieldByName("Code").AsInteger());
    } else {
      for (q.Last(); !q.Bof(); q.Prior()) codes.push_back(q.FieldByName("Code").AsInteger());
    }
    return codes;
  }
  // The rows of the whole order (a query that shows every row), those the predicate keeps:
  // what the filtered walk must show, ties in record order as the whole index gives them.
  std::vector<int64_t> Expected(const std::string& order,
                                const std::function<bool(const std::string&)>& keeps) {
    TQorQuery all;
    all.SetDatabaseName(db.Name());
    all.SetRequestLive(true);
    all.SetSQL("SELECT * FROM LPI ORDER BY " + order);
    all.Open();
    std::vector<int64_t> codes;
    // A null name is given as empty: NOT LIKE accepts it, LIKE refuses it.
    for (all.First(); !all.Eof(); all.Next())
      if (keeps(all.FieldByName("Name").AsString()))
        codes.push_back(all.FieldByName("Code").AsInteger());
    all.Close();
    return codes;
  }
  int64_t RowCount() {
    TQorQuery n;
    n.SetDatabaseName(db.Name());
    n.SetSQL("SELECT COUNT(*) FROM LPI");
    n.Open();
    const int64_t count = n.Fields(0).AsInteger();
    n.Close();
    return count;
  }
  // Checks the one temporary index the table holds: partial or complete, its entries.
  void ExpectIndex(bool partial, int64_t entries, const char* when) {
    SCOPED_TRACE(when);
    const std::vector<TTempIndex> temps = TempIndexes(other);
    ASSERT_EQ(temps.size(), 1u);
    EXPECT_EQ(temps[0].Partial, partial);
    if (temps[0].Entries >= 0) EXPECT_EQ(temps[0].Entries, entries);
  }

  TSourceDatabase db;
  std::unique_ptr<TSourceTable> src;
  TQorTable other;
};

bool Contains(const std::string& s, const char* part) {
  return s.find(part) != std::string::npos;
}

// The walk over the index of the accepted records shows what the whole index shows, both ways,
// for patterns accepting many, few, ties, case variants and none; then another query on the
// same order completes the index, and the walk stays the same.
TEST_P(LivePartialIndexTest, TheWalkOverTheAcceptedRecordsEqualsTheWholeIndexWalk) {
  // Partial: whether a memory table's index holds only the accepted records (a pattern with a
  // fixed start is a range of the index as well, and makes the whole index).
  struct TCase {
    const char* Where;
    const char* Order;
    std::function<bool(const std::string&)> Keeps;
    bool Partial;
  };
  const std::vector<TCase> cases = {
      {"Name LIKE '%Xav%'", "Name", [](const std::string& s) { return Contains(s, "Xav"); }, true},
      {"Name LIKE '%Xav%'", "Name DESC", [](const std::string& s) { return Contains(s, "Xav"); },
       true},
      {"Name LIKE 'xavier%'", "Name",
       [](const std::string& s) { return s.rfind("xavier", 0) == 0; }, false},
      {"Name LIKE '%Tie'", "Name", [](const std::string& s) { return Contains(s, "Tie"); }, true},
      {"Name NOT LIKE '%a%'", "Name", [](const std::string& s) { return !Contains(s, "a"); }, true},
      {"Name LIKE '%nothing%'", "Name", [](const std::string&) { return false; }, true},
  };
  for (const TCase& c : cases) {
    const std::string sql =
        std::string("SELECT * FROM LPI WHERE ") + c.Where + " ORDER BY " + c.Order;
    SCOPED_TRACE(sql);
    TQorQuery q;
    Open(q, sql);
    const std::vector<int64_t> forward = Walk(q, true);
    std::vector<int64_t> backward = Walk(q, false);
    std::reverse(backward.begin(), backward.end());
    const bool partial = Memory() && c.Partial;
    ExpectIndex(partial, partial ? int64_t(forward.size()) : kRows, "opened");
    // The whole order asked by another query: the index is completed, then walked again.
    const std::vector<int64_t> expected = Expected(c.Order, c.Keeps);
    ExpectIndex(false, kRows, "after another query on the same order");
    EXPECT_EQ(forward, expected);
    EXPECT_EQ(backward, expected);
    EXPECT_EQ(Walk(q, true), expected);
    q.Close();
    Fresh();
  }
}

// The first change of any kind reaches a complete index: after it the walk agrees with the
// table, the index holds every record, and the query shows what a new one shows.
TEST_P(LivePartialIndexTest, AnyChangeCompletesTheIndexFirst) {
  const char* const sql = "SELECT * FROM LPI WHERE Name LIKE '%Xav%' ORDER BY Name";
  const auto keeps = [](const std::string& s) { return Contains(s, "Xav"); };
  struct TChange {
    const char* Name;
    std::function<void(TQorQuery& q)> Make;
  };
  int firstRefused = 0;
  while (IsNullRow(firstRefused) || Contains(NameOf(firstRefused), "Xav")) ++firstRefused;
  int firstAccepted = 0;
  while (IsNullRow(firstAccepted) || !Contains(NameOf(firstAccepted), "Xav")) ++firstAccepted;
  const auto otherTo = [this](int code) {
    ASSERT_TRUE(other.Locate("Code", rtl::Variant(int64_t(code)), 0));
  };
  const std::vector<TChange> changes = {
      {"edit through the query",
       [](TQorQuery& q) {
         q.First();
         q.Edit();
         q.FieldByName("Name").SetAsString("Zzz nobody");
         q.Post();
       }},
      {"append through the query",
       [](TQorQuery& q) {
         q.Append();
         q.FieldByName("Code").SetAsInteger(kRows);
         q.FieldByName("Name").SetAsString("Aaa Xavier new");
         q.Post();
       }},
      {"delete through the query",
       [](TQorQuery& q) {
         q.First();
         q.Next();
         q.Delete();
       }},
      {"a refused row edited to match through another cursor",
       [&](TQorQuery&) {
         otherTo(firstRefused);
         other.Edit();
         other.FieldByName("Name").SetAsString("Xavier made to match");
         other.Post();
       }},
      {"a refused row deleted through another cursor",
       [&](TQorQuery&) {
         otherTo(firstRefused);
         other.Delete();
       }},
      {"an accepted row edited through another cursor",
       [&](TQorQuery&) {
         otherTo(firstAccepted);
         other.Edit();
         other.FieldByName("Name").SetAsString("Aaa Xavier moved");
         other.Post();
       }},
      {"an insert through another cursor",
       [&](TQorQuery&) {
         other.Append();
         other.FieldByName("Code").SetAsInteger(kRows + 1);
         other.FieldByName("Name").SetAsString("Refused at first");
         other.Post();
       }},
      {"a statement",
       [&](TQorQuery&) {
         TQorQuery s;
         s.SetDatabaseName(db.Name());
         s.SetSQL("UPDATE LPI SET Name = 'Xavier by statement' WHERE Code = " +
                  std::to_string(firstRefused));
         s.ExecSQL();
       }},
      {"a rolled back transaction",
       [&](TQorQuery&) {
         TQorDatabase* database = DefaultSession().OpenDatabase(db.Name());
         database->StartTransaction();
         otherTo(firstRefused);
         other.Edit();
         other.FieldByName("Name").SetAsString("Xavier for a while");
         other.Post();
         database->Rollback();
         DefaultSession().CloseDatabase(database);
       }},
  };
  for (const TChange& change : changes) {
    SCOPED_TRACE(change.Name);
    TQorQuery q;
    Open(q, sql);
    const std::vector<int64_t> opened = Walk(q, true);
    ExpectIndex(Memory(), Memory() ? int64_t(opened.size()) : RowCount(), "opened");
    change.Make(q);
    const int64_t rows = RowCount();
    ExpectIndex(false, rows, "after the change");
    std::vector<int64_t> backward = Walk(q, false);
    std::reverse(backward.begin(), backward.end());
    const std::vector<int64_t> forward = Walk(q, true);
    const std::vector<int64_t> expected = Expected("Name", keeps);
    EXPECT_EQ(forward, expected);
    EXPECT_EQ(backward, expected);
    q.Close();
    TQorQuery again;
    Open(again, sql);
    EXPECT_EQ(Walk(again, true), expected);
    again.Close();
    Fresh();
  }
}

// Every row deleted by a statement while the query stands: the index is completed first and
// then holds nothing, the query showing nothing.
TEST_P(LivePartialIndexTest, EveryRowDeletedLeavesTheIndexEmpty) {
  TQorQuery q;
  Open(q, "SELECT * FROM LPI WHERE Name LIKE '%Xav%' ORDER BY Name");
  EXPECT_FALSE(Walk(q, true).empty());
  TQorQuery s;
  s.SetDatabaseName(db.Name());
  s.SetSQL("DELETE FROM LPI");
  s.ExecSQL();
  ExpectIndex(false, 0, "emptied");
  EXPECT_TRUE(Walk(q, true).empty());
  q.Close();
  q.Open();
  EXPECT_TRUE(Walk(q, true).empty());
  q.Close();
}

// Another query on the same order with another filter or none (walked, and searching a name
// only a refused row holds) sees every record.
TEST_P(LivePartialIndexTest, OtherUsersOfTheIndexSeeEveryRecord) {
  TQorQuery q;
  Open(q, "SELECT * FROM LPI WHERE Name LIKE '%Xav%' ORDER BY Name");
  const std::vector<int64_t> shown = Walk(q, true);
  ASSERT_FALSE(shown.empty());
  {
    TQorQuery silva;
    Open(silva, "SELECT * FROM LPI WHERE Name LIKE 'Silva%' ORDER BY Name");
    EXPECT_EQ(Walk(silva, true),
              Expected("Name", [](const std::string& s) { return s.rfind("Silva", 0) == 0; }));
    silva.Close();
  }
  ExpectIndex(false, kRows, "after another filter");
  q.Close();

  // A fresh partial index, then a query on the same order without filter, searching a name
  // only a refused row holds.
  Fresh();
  Open(q, "SELECT * FROM LPI WHERE Name LIKE '%Xav%' ORDER BY Name");
  EXPECT_EQ(Walk(q, true), shown);
  ExpectIndex(Memory(), Memory() ? int64_t(shown.size()) : kRows, "opened again");
  {
    TQorQuery all;
    Open(all, "SELECT * FROM LPI ORDER BY Name");
    EXPECT_EQ(int64_t(Walk(all, true).size()), kRows);
    ASSERT_TRUE(all.Locate("Name", rtl::Variant(rtl::Utf8ToCp1252(NameOf(1))), 0));
    EXPECT_EQ(all.FieldByName("Code").AsInteger(), 1);
    all.Close();
  }
  ExpectIndex(false, kRows, "after a query without filter");
  EXPECT_EQ(Walk(q, true), shown);
  q.Close();
}

// A memory table changed through a second session while the partial index stands (a post, and
// a post within a transaction of that session, then rolled back) reaches a complete index first
// (a memory table's records keep no transaction of their own: the walk follows the table); an index
// made in a session that is gone since is completed when the next change comes.
TEST_P(LivePartialIndexTest, ChangesFromAnotherSessionAndTheMakersSessionGone) {
  if (!Memory()) GTEST_SKIP() << "a file table's index is whole from the start";
  const char* const sql = "SELECT * FROM LPI WHERE Name LIKE '%Xav%' ORDER BY Name";
  const auto keeps = [](const std::string& s) { return Contains(s, "Xav"); };
  int firstRefused = 0;
  while (IsNullRow(firstRefused) || Contains(NameOf(firstRefused), "Xav")) ++firstRefused;
  struct TCase {
    const char* Name;
    bool InTransaction;
  };
  for (const TCase& c : {TCase{"posted", false}, TCase{"rolled back", true}}) {
    SCOPED_TRACE(c.Name);
    TQorSession second;
    second.SetSessionName("LPI_SECOND");
    TQorQuery q;
    Open(q, sql);
    const std::vector<int64_t> opened = Walk(q, true);
    ExpectIndex(true, int64_t(opened.size()), "opened");
    {
      TQorTable t2;
      t2.SetSessionName("LPI_SECOND");
      t2.SetDatabaseName(db.Name());
      t2.SetTableName("LPI");
      t2.Open();
      TQorDatabase* database = second.OpenDatabase(db.Name());
      if (c.InTransaction) database->StartTransaction();
      ASSERT_TRUE(t2.Locate("Code", rtl::Variant(int64_t(firstRefused)), 0));
      t2.Edit();
      t2.FieldByName("Name").SetAsString("Xavier from the second session");
      t2.Post();
      ExpectIndex(false, kRows, "after the second session's post");
      // The first session's walk sees the record the change made to match.
      const std::vector<int64_t> during = Walk(q, true);
      EXPECT_EQ(during, Expected("Name", keeps));
      EXPECT_NE(std::find(during.begin(), during.end(), firstRefused), during.end());
      if (c.InTransaction) database->Rollback();
      t2.Close();
      second.CloseDatabase(database);
    }
    const std::vector<int64_t> expected = Expected("Name", keeps);
    EXPECT_EQ(Walk(q, true), expected);
    q.Close();
    Fresh();
  }

  // The index made by a query of a second session, that session closed and gone; a change made
  // afterwards completes it through the reader of a session that is still there.
  std::vector<int64_t> shown;
  {
    TQorSession maker;
    maker.SetSessionName("LPI_MAKER");
    TQorQuery q;
    q.SetSessionName("LPI_MAKER");
    Open(q, sql);
    shown = Walk(q, true);
    q.Close();
  }
  ExpectIndex(true, int64_t(shown.size()), "its session gone");
  other.Append();
  other.FieldByName("Code").SetAsInteger(kRows);
  other.FieldByName("Name").SetAsString("Aaa Xavier after");
  other.Post();
  ExpectIndex(false, kRows + 1, "after a change");
  TQorQuery again;
  Open(again, sql);
  const std::vector<int64_t> expected = Expected("Name", keeps);
  EXPECT_EQ(Walk(again, true), expected);
  EXPECT_EQ(expected.size(), shown.size() + 1);
  again.Close();
}

// The query's own record numbers, counts and moves by number over its partial index agree
// with its walk; a table cursor set to the temporary index by name, a DISTINCT query on the
// same order and a query with the same filter in the other case rule see every record.
TEST_P(LivePartialIndexTest, NumbersAndOtherUsersOfThePartialIndex) {
  const char* const sql = "SELECT * FROM LPI WHERE Name LIKE '%Xav%' ORDER BY Name";
  const auto keeps = [](const std::string& s) { return Contains(s, "Xav"); };
  const auto reopen = [&](TQorQuery& q, std::vector<int64_t>& shown) {
    Open(q, sql);
    shown = Walk(q, true);
    ExpectIndex(Memory(), Memory() ? int64_t(shown.size()) : kRows, "opened");
  };
  TQorQuery q;
  std::vector<int64_t> shown;
  reopen(q, shown);
  ASSERT_GT(shown.size(), 10u);
  EXPECT_EQ(q.RecordCount(), int64_t(shown.size()));
  int64_t n = 0;
  for (q.First(); !q.Eof(); q.Next()) EXPECT_EQ(q.RecNo(), ++n);
  for (const size_t at : {size_t(0), shown.size() / 2, shown.size() - 1}) {
    q.SetRecNo(int64_t(at) + 1);
    EXPECT_EQ(q.FieldByName("Code").AsInteger(), shown[at]);
  }
  // Bookmarks and a Locate within the view: a refused name is not found.
  q.SetRecNo(int64_t(shown.size() / 3) + 1);
  const db::TBookmark mark = q.GetBookmark();
  q.Last();
  q.GotoBookmark(mark);
  EXPECT_EQ(q.FieldByName("Code").AsInteger(), shown[shown.size() / 3]);
  int firstRefused = 0;
  while (IsNullRow(firstRefused) || Contains(NameOf(firstRefused), "Xav")) ++firstRefused;
  EXPECT_FALSE(q.Locate("Name", rtl::Variant(rtl::Utf8ToCp1252(NameOf(firstRefused))), 0));
  ASSERT_TRUE(q.Locate("Code", rtl::Variant(shown.back()), 0));
  EXPECT_EQ(q.RecNo(), int64_t(shown.size()));
  ExpectIndex(Memory(), Memory() ? int64_t(shown.size()) : kRows,
              "after numbers, counts, bookmarks and Locate");

  // A table cursor on the temporary index by its name.
  const std::vector<TTempIndex> temps = TempIndexes(other);
  ASSERT_EQ(temps.size(), 1u);
  {
    TQorTable byName;
    byName.SetDatabaseName(db.Name());
    byName.SetTableName("LPI");
    byName.SetIndexName(temps[0].Name);
    byName.Open();
    int64_t rows = 0;
    for (byName.First(); !byName.Eof(); byName.Next()) ++rows;
    EXPECT_EQ(rows, kRows);
    byName.Close();
  }
  ExpectIndex(false, kRows, "after a table cursor on it");
  EXPECT_EQ(Walk(q, true), shown);
  q.Close();

  // DISTINCT on the ordered field.
  Fresh();
  reopen(q, shown);
  {
    TQorQuery d;
    Open(d, "SELECT DISTINCT Name FROM LPI ORDER BY Name");
    int64_t rows = 0;
    for (d.First(); !d.Eof(); d.Next()) ++rows;
    std::set<std::string> names;
    for (int i = 0; i < kRows; ++i)
      if (!IsNullRow(i)) names.insert(rtl::Utf8ToCp1252(NameOf(i)));
    // The nulls make a row of their own.
    EXPECT_EQ(rows, int64_t(names.size()) + 1);
    d.Close();
  }
  EXPECT_EQ(Walk(q, true), shown);
  q.Close();

  // The same filter text under the other case rule for LIKE answers for other records.
  Fresh();
  reopen(q, shown);
  {
    TQorQuery upper;
    Open(upper, "SELECT * FROM LPI WHERE UPPER(Name) LIKE '%XAV%' ORDER BY Name");
    const std::vector<int64_t> all = Walk(upper, true);
    EXPECT_EQ(all, Expected("Name", [](const std::string& s) {
                return Contains(s, "Xav") || Contains(s, "xav") || Contains(s, "XAV");
              }));
    upper.Close();
  }
  EXPECT_EQ(Walk(q, true), Expected("Name", keeps));
  q.Close();
}

// The filter answered per stored record as the index is loaded gives the answers the filter
// gives under another form (ANDed with a condition every row meets, which makes the whole index
// and tests each record on the walk): null and empty names, trailing and leading blanks,
// accented letters, wildcard characters in the names, a name filling its whole column; escapes,
// '_', empty and case-variant patterns, NOT LIKE, and a parameter changed between opens.
TEST_P(LivePartialIndexTest, TheLoadsAnswersAreTheFiltersAnswers) {
  const std::string full(40, 'x');  // the column's whole size, no room for a zero
  const std::vector<std::string> specials = {"",
                                             " ",
                                             "Xavier  ",
                                             "  Xavier",
                                             "S\xC3\xA3o Paulo",
                                             "A\xC3\x87\xC3\x83O",
                                             "a\xC3\xA7\xC3\xA3o",
                                             "50%",
                                             "a_b",
                                             "a!%b",
                                             "xavi_r",
                                             full,
                                             full.substr(0, 37) + "avi",
                                             "\xC3\xA9\xE2\x82\xAC\xC5\x93"};
  db.StartTransaction();
  for (size_t i = 0; i < specials.size(); ++i)
    src->Add({TValue::Of(int64_t(kRows + i)), TValue::Str(specials[i])});
  db.Commit();
  const std::vector<std::string> likes = {"LIKE '%Xavier%'",
                                          "LIKE '%xavier%'",
                                          "LIKE '%'",
                                          "LIKE '_'",
                                          "LIKE '%avi'",
                                          "LIKE 'X_v%r%'",
                                          "LIKE '%\xC3\x87\xC3\x83%'",
                                          "LIKE '%\xC3\xA7\xC3\xA3%'",
                                          "LIKE '% %'",
                                          "LIKE '%r  %'",
                                          "LIKE '%!%%' ESCAPE '!'",
                                          "LIKE '%!_%' ESCAPE '!'",
                                          "LIKE '%a!_b' ESCAPE '!'",
                                          "LIKE '%xxx%'",
                                          "LIKE '%\xE2\x82\xAC%'",
                                          "LIKE '%!' ESCAPE '!'",
                                          "NOT LIKE '%a%'",
                                          "NOT LIKE '%'",
                                          "NOT LIKE '%Xav%'"};
  auto walkOf = [&](const std::string& where) {
    TQorQuery q;
    Open(q, "SELECT * FROM LPI WHERE " + where + " ORDER BY Name");
    std::vector<int64_t> codes = Walk(q, true);
    q.Close();
    return codes;
  };
  for (const std::string& like : likes) {
    SCOPED_TRACE(like);
    const std::vector<int64_t> loaded = walkOf("Name " + like);
    if (Memory()) {
      const std::vector<TTempIndex> temps = TempIndexes(other);
      ASSERT_EQ(temps.size(), 1u);
      EXPECT_TRUE(temps[0].Partial);
    }
    EXPECT_EQ(loaded, walkOf("Name " + like + " AND Code >= 0"));
    Fresh();
    db.StartTransaction();
    for (size_t i = 0; i < specials.size(); ++i)
      src->Add({TValue::Of(int64_t(kRows + i)), TValue::Str(specials[i])});
    db.Commit();
  }
  // A pattern given as a parameter, changed between opens of the same query.
  TQorQuery q;
  q.SetDatabaseName(db.Name());
  q.SetRequestLive(true);
  q.SetSQL("SELECT * FROM LPI WHERE Name LIKE :p ORDER BY Name");
  for (const char* p : {"%Xav%", "%avi", "%xav%", "%Xav%", "%!%%"}) {
    SCOPED_TRACE(p);
    q.ParamByName("p").SetAsString(p);
    q.Open();
    const std::vector<int64_t> shown = Walk(q, true);
    q.Close();
    EXPECT_EQ(shown, walkOf(std::string("Name LIKE '") + p + "' AND Code >= 0"));
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, LivePartialIndexTest,
                         ::testing::Values(TStore::Memory, TStore::File), StoreName);

}  // namespace
}  // namespace sqltest
