// A live query filtered by a LIKE that no index serves and ordered by a column without index:
// its cursor walks a temporary index in that order and tests the filter on the way. Once the
// walk has tested a share of a large enough table record by record, it answers the filter for
// every record in one pass in storage order and from then on reads only record ids from the
// index. Whichever way a step goes, the rows are the table's matching rows in the index's order,
// forward and backward, and they follow every change: through the query, through another
// cursor, and a transaction rolled back.
#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/sql/Query.h"
#include "engine/storage/RecordSearch.h"
#include "platform/dataset/Fields.h"
#include "tests/engine/sql/QueryTestSupport.h"

namespace sqltest {
namespace {

constexpr int kRows = 3000;
const char* const kSql = "SELECT * FROM LFW WHERE Name LIKE '%Xav%' ORDER BY Name";

std::string NameOf(int i) {
  static const char* const words[] = {"Transportes", "Cargas", "Logistica", "Xavier", "Silva",
                                      "Souza",       "Alfa",   "Beta",      "Gama",   "Delta"};
  return std::string(words[(i * 7) % 10]) + " " + words[(i / 10 * 3) % 10] + " " +
         std::to_string(100000 + i);
}

// Counts the steps of the walks that found their record without reading one (the record ids
// from the index, the filter answered before).
struct TAnsweredSteps {
  TAnsweredSteps() {
    previous = qor::SetScanObserver([this](const qor::TQorScanReport& r) {
      if (r.Kind == qor::TQorScanKind::Table && r.Found && r.RecordsRead == 0) ++count;
      read += r.RecordsRead;
    });
  }
  ~TAnsweredSteps() { qor::SetScanObserver(std::move(previous)); }
  qor::TQorScanObserver previous;
  int count = 0;
  int64_t read = 0;  // records read by all the searches
};

class LiveFilteredWalkTest : public ::testing::Test {
 protected:
  LiveFilteredWalkTest() : src("LFW", {{"Code", aftInteger, 0}, {"Name", aftString, 40}}) {
    for (int i = 0; i < kRows; ++i) src.Add({TValue::Of(i), TValue::Str(NameOf(i))});
    other.SetDatabaseName("MEMORY");
    other.SetTableName("LFW");
    other.Open();
  }
  ~LiveFilteredWalkTest() override { other.Close(); }

  // The codes of the rows, walked from the first to the last or the other way.
  static std::vector<int64_t> Walk(TQorQuery& q, bool forward) {
    std::vector<int64_t> codes;
    if (forward) {
      for (q.First(); !q.Eof(); q.Next()) codes.push_back(q.FieldByName("Code").AsInteger());
    } else {
      for (q.Last(); !q.Bof(); q.Prior()) codes.push_back(q.FieldByName("Code").AsInteger());
    }
    return codes;
  }
  // What the walk must give: every row of the table in the order of Name, the filter tested
  // here on each.
  static std::vector<int64_t> Expected(bool forward) {
    TQorQuery all;
    all.SetDatabaseName("MEMORY");
    all.SetSQL("SELECT Code, Name FROM LFW ORDER BY Name");
    all.Open();
    std::vector<int64_t> codes;
    for (all.First(); !all.Eof(); all.Next())
      if (all.FieldByName("Name").AsString().find("Xav") != std::string::npos)
        codes.push_back(all.FieldByName("Code").AsInteger());
    all.Close();
    if (!forward) std::reverse(codes.begin(), codes.end());
    return codes;
  }
  void ExpectWalksAgree(TQorQuery& q, const char* when) {
    SCOPED_TRACE(when);
    const std::vector<int64_t> forward = Expected(true);
    ASSERT_GT(forward.size(), 100u);
    TAnsweredSteps answered;
    EXPECT_EQ(Walk(q, true), forward);
    EXPECT_EQ(Walk(q, false), Expected(false));
    // The larger part of each walk went by the answers.
    EXPECT_GT(answered.count, int(forward.size()));
  }
  // Puts the other cursor on the row of the code.
  void OtherTo(int code) { ASSERT_TRUE(other.Locate("Code", rtl::Variant(int64_t(code)), 0)); }
  void OtherSetName(int code, const std::string& name) {
    OtherTo(code);
    other.Edit();
    other.FieldByName("Name").SetAsString(name);
    other.Post();
  }
  // Puts the query on the row of the code by walking to it.
  static void QueryTo(TQorQuery& q, int64_t code) {
    for (q.First(); !q.Eof(); q.Next())
      if (q.FieldByName("Code").AsInteger() == code) return;
    FAIL() << "no row " << code;
  }

  TSourceTable src;
  TQorTable other;
};

TEST_F(LiveFilteredWalkTest, TheWalkShowsTheMatchingRowsInOrderThroughEveryChange) {
  TQorQuery q;
  q.SetDatabaseName("MEMORY");
  q.SetRequestLive(true);
  q.SetSQL(kSql);
  q.Open();
  ASSERT_FALSE(q.ReadOnly());
  ExpectWalksAgree(q, "opened");

  // Through the query itself: a row edited to stop matching, one appended that matches, one
  // appended that does not, one deleted.
  const std::vector<int64_t> before = Expected(true);
  QueryTo(q, before[before.size() / 2]);
  q.Edit();
  q.FieldByName("Name").SetAsString("Nobody 1");
  q.Post();
  q.Append();
  q.FieldByName("Code").SetAsInteger(kRows);
  q.FieldByName("Name").SetAsString("Aaa Xavier first");
  q.Post();
  q.Append();
  q.FieldByName("Code").SetAsInteger(kRows + 1);
  q.FieldByName("Name").SetAsString("Aaa nobody");
  q.Post();
  QueryTo(q, before[before.size() / 3]);
  q.Delete();
  ExpectWalksAgree(q, "changed through the query");
  EXPECT_EQ(Walk(q, true).front(), kRows);

  // Through another cursor, the query standing in the middle of its walk: a row edited to
  // match, one edited to stop matching, one inserted, one deleted; then the walk goes on from
  // where the query stands.
  const std::vector<int64_t> now = Expected(true);
  const int64_t standing = now[now.size() / 2];
  QueryTo(q, standing);
  int nonMatching = 0;
  while (NameOf(nonMatching).find("Xav") != std::string::npos) ++nonMatching;
  OtherSetName(nonMatching, "Zzz Xavier last");
  OtherSetName(int(now[now.size() / 4]), "Nobody 2");
  other.Append();
  other.FieldByName("Code").SetAsInteger(kRows + 2);
  other.FieldByName("Name").SetAsString("Zzz Xavier inserted");
  other.Post();
  OtherTo(int(now[now.size() * 3 / 4]));
  other.Delete();
  {
    const std::vector<int64_t> expected = Expected(true);
    std::vector<int64_t> rest;
    for (q.Next(); !q.Eof(); q.Next()) rest.push_back(q.FieldByName("Code").AsInteger());
    std::vector<int64_t> expectedRest;
    bool after = false;
    for (int64_t c : expected) {
      if (after) expectedRest.push_back(c);
      after = after || c == standing;
    }
    EXPECT_EQ(rest, expectedRest);
  }
  ExpectWalksAgree(q, "changed through another cursor");
  EXPECT_EQ(Walk(q, false).front(), nonMatching);

  // Inside a transaction and after its rollback the walk agrees with the table as it is then.
  const std::vector<int64_t> committed = Expected(true);
  TQorDatabase* database = DefaultSession().OpenDatabase("MEMORY");
  database->StartTransaction();
  OtherSetName(int(committed[1]), "Nobody 3");
  ASSERT_NE(Expected(true), committed);
  OtherSetName(nonMatching + 1, "Xavier in the transaction");
  ExpectWalksAgree(q, "inside the transaction");
  database->Rollback();
  DefaultSession().CloseDatabase(database);
  ExpectWalksAgree(q, "rolled back");
  q.Close();
}

// Every field of every row the walk shows reads as the table holds it, forward and backward,
// and a row another cursor changed reads with its new text (accents kept) at the next walk.
TEST_F(LiveFilteredWalkTest, EveryShownFieldReadsAsTheTableHoldsIt) {
  TQorQuery q;
  q.SetDatabaseName("MEMORY");
  q.SetRequestLive(true);
  q.SetSQL(kSql);
  q.Open();
  std::vector<std::string> names(kRows);
  for (int i = 0; i < kRows; ++i) names[size_t(i)] = NameOf(i);
  const auto expectRows = [&](bool forward, const char* when) {
    SCOPED_TRACE(when);
    const std::vector<int64_t> expected = Expected(forward);
    ASSERT_GT(expected.size(), 100u);
    std::vector<int64_t> codes;
    auto check = [&] {
      const std::string code = q.Fields(0).AsString();
      codes.push_back(std::stoll(code));
      ASSERT_EQ(code, std::to_string(codes.back()));
      EXPECT_EQ(q.Fields(1).AsString(), names[size_t(codes.back())]) << code;
      EXPECT_EQ(q.FieldByName("Name").AsString(), q.Fields(1).AsString());
    };
    if (forward) {
      for (q.First(); !q.Eof(); q.Next()) check();
    } else {
      for (q.Last(); !q.Bof(); q.Prior()) check();
    }
    EXPECT_EQ(codes, expected);
  };
  expectRows(true, "opened, forward");
  expectRows(false, "opened, backward");
  const std::vector<int64_t> shown = Expected(true);
  const int changed = int(shown[shown.size() / 2]);
  // ISO-8859-1 text kept in the table's code page, read back as UTF-8.
  names[size_t(changed)] = "Xavier S\xC3\xA3o Jo\xC3\xA3o \xC3\xA7";
  OtherSetName(changed, names[size_t(changed)]);
  expectRows(true, "changed through another cursor, forward");
  expectRows(false, "changed through another cursor, backward");
  q.Close();
}

// A walk that ends after its first rows never pays for the answers of the whole table (no
// search reads every record), and a table too small for them to pay is walked record by record.
// (The order's index is made beforehand: an open that makes it answers the filter in the
// index load's own pass, see LivePartialIndexTest.)
TEST_F(LiveFilteredWalkTest, AShortWalkOrASmallTableTestsRecordByRecord) {
  const auto fill = [](TSourceTable& t, int rows) {
    int matching = 0;
    for (int i = 0; i < rows; ++i) {
      // Every fifth row matches, spread over the order of Name.
      const bool match = i % 5 == 0;
      t.Add({TValue::Of(i),
             TValue::Str("Nome " + std::to_string(10000 + i) + (match ? " Xav" : ""))});
      matching += match ? 1 : 0;
    }
    return matching;
  };
  TSourceTable even("LFW_E", {{"Code", aftInteger, 0}, {"Name", aftString, 40}});
  fill(even, 4000);
  TQorQuery q;
  q.SetDatabaseName("MEMORY");
  q.SetRequestLive(true);
  q.SetSQL("SELECT * FROM LFW_E ORDER BY Name");
  q.Open();
  q.Close();
  TAnsweredSteps answered;
  q.SetSQL("SELECT * FROM LFW_E WHERE Name LIKE '%Xav%' ORDER BY Name");
  q.Open();
  int rows = 0;
  for (q.First(); !q.Eof() && rows < 20; q.Next()) ++rows;
  EXPECT_EQ(rows, 20);
  EXPECT_EQ(answered.count, 0);
  EXPECT_LT(answered.read, 1000);
  q.Close();

  TSourceTable small("LFW_S", {{"Code", aftInteger, 0}, {"Name", aftString, 40}});
  const int matching = fill(small, 500);
  answered.read = 0;
  answered.count = 0;
  q.SetSQL("SELECT * FROM LFW_S WHERE Name LIKE '%Xav%' ORDER BY Name");
  q.Open();
  rows = 0;
  for (q.First(); !q.Eof(); q.Next()) ++rows;
  EXPECT_EQ(rows, matching);
  EXPECT_EQ(answered.count, 0);
  q.Close();
}

// A query opened again over the unchanged table takes the answers its last open made, reading
// no record; any other filter (another pattern, case, escape, NOT) or a change of the table
// between the opens answers anew. Each open shows what the same condition shows tested record
// by record. (An open whose filter is set before its index reads at most the record it is put
// on when the index is set: kTaken.)
TEST_F(LiveFilteredWalkTest, AQueryOpenedAgainTakesTheAnswersOnlyForTheSameFilterAndTable) {
  constexpr int64_t kTaken = 2;
  int64_t walkReads = 0;
  const auto rows = [&walkReads](const std::string& sql, bool live, bool forward) {
    TAnsweredSteps walked;
    TQorQuery q;
    q.SetDatabaseName("MEMORY");
    q.SetRequestLive(live);
    q.SetSQL(sql);
    q.Open();
    std::vector<int64_t> codes = Walk(q, forward);
    q.Close();
    walkReads += walked.read;
    return codes;
  };
  // keyed: a filter whose answers are kept for the next open.
  const auto expectReopened = [&](const std::string& where, bool fromKept, bool keyed) {
    const std::string sql = "SELECT * FROM LFW WHERE " + where + " ORDER BY Name";
    SCOPED_TRACE(sql);
    // The same condition in a form that keeps no answers, every record tested.
    const std::vector<int64_t> expected =
        rows("SELECT * FROM LFW WHERE (" + where + ") AND Code >= 0 ORDER BY Name", false, true);
    walkReads = 0;
    EXPECT_EQ(rows(sql, true, true), expected);
    if (fromKept) {
      EXPECT_LE(walkReads, kTaken);
    } else {
      EXPECT_GT(walkReads, kRows / 2);
    }
    walkReads = 0;
    std::vector<int64_t> backward = rows(sql, true, false);
    std::reverse(backward.begin(), backward.end());
    EXPECT_EQ(backward, expected);
    // Opened again, the same filter over the same table reads no record.
    if (keyed) {
      EXPECT_LE(walkReads, kTaken);
    } else {
      EXPECT_GT(walkReads, kRows / 2);
    }
  };
  OtherSetName(7, "Xav%ier percent");
  OtherSetName(8, "xavier lower");
  OtherSetName(9, "Xbvier other");
  OtherSetName(10, "Xavier");
  // The first open makes the order's index and answers the filter in the index load's pass.
  expectReopened("Name LIKE '%Xav%'", true, true);
  expectReopened("Name LIKE '%Xav%'", true, true);
  for (const char* where : {"Name LIKE '%xav%'", "Name LIKE '%Xav'", "Name LIKE '%X_v%'",
                            "Name LIKE 'Xavier'", "Name LIKE '%Xav!%%' ESCAPE '!'",
                            "Name NOT LIKE '%Xav%'", "Name LIKE '%'", "Name LIKE '%Xav%'"})
    expectReopened(where, false, true);
  for (const char* where : {"Name LIKE 'Xav%'", "Name LIKE '%Xav%' AND Code > 10",
                            "UPPER(Name) LIKE '%XAV%'", "Name LIKE '%Xav%' OR Code = 3"})
    expectReopened(where, false, false);
  // A step from a row the query was put on (not walked to) goes to its neighbours in the view.
  {
    const std::string sql = "SELECT * FROM LFW WHERE Name LIKE '%Xav%' ORDER BY Name";
    const std::vector<int64_t> expected = rows(sql, true, true);
    ASSERT_GT(expected.size(), 10u);
    TQorQuery q;
    q.SetDatabaseName("MEMORY");
    q.SetRequestLive(true);
    q.SetSQL(sql);
    q.Open();
    Walk(q, true);
    for (size_t k : {size_t(1), expected.size() / 2, expected.size() - 2}) {
      SCOPED_TRACE(k);
      ASSERT_TRUE(q.Locate("Code", rtl::Variant(expected[k]), 0));
      q.Next();
      ASSERT_FALSE(q.Eof());
      EXPECT_EQ(q.FieldByName("Code").AsInteger(), expected[k + 1]);
      ASSERT_TRUE(q.Locate("Code", rtl::Variant(expected[k]), 0));
      q.Prior();
      ASSERT_FALSE(q.Bof());
      EXPECT_EQ(q.FieldByName("Code").AsInteger(), expected[k - 1]);
    }
    q.Close();
  }
  // The answers stay through the opens of filters that keep none; a change between the opens
  // drops them.
  expectReopened("Name LIKE '%Xav%'", true, true);
  OtherSetName(11, "Zzz Xavier changed");
  expectReopened("Name LIKE '%Xav%'", false, true);
}

// A view whose matching rows lie far apart in the index order: the steps by the answers pass
// runs of refused entries over several leaves, and past the last or before the first match
// they reach the end of the index. Random moves both ways, with changes through another cursor
// between them, always stand on the row a model of the view gives: a step that ran to an end
// leaves the walk where it stood, and the step after it goes on from there.
TEST_F(LiveFilteredWalkTest, StepsOverRunsOfRefusedEntriesAcrossLeavesStandOnTheModelsRow) {
  constexpr int kWide = 6000;
  // Zero-padded, so that the order of Name is the order of the codes.
  const auto name = [](int code, bool match) {
    const std::string digits = std::to_string(100000 + code);
    return "Nome " + digits + (match ? " Xav" : " ---");
  };
  std::vector<bool> matching(size_t(kWide), false);
  for (int code : {300, 301, 1100, 2500, 2501, 2502, 4000, 5200}) matching[size_t(code)] = true;
  TSourceTable wide("LFW_W", {{"Code", aftInteger, 0}, {"Name", aftString, 40}});
  for (int i = 0; i < kWide; ++i) wide.Add({TValue::Of(i), TValue::Str(name(i, matching[i]))});
  TQorTable editor;
  editor.SetDatabaseName("MEMORY");
  editor.SetTableName("LFW_W");
  editor.Open();
  const auto model = [&] {
    std::vector<int64_t> codes;
    for (int i = 0; i < kWide; ++i)
      if (matching[size_t(i)]) codes.push_back(i);
    return codes;
  };
  const auto setMatch = [&](int code, bool match) {
    ASSERT_TRUE(editor.Locate("Code", rtl::Variant(int64_t(code)), 0));
    editor.Edit();
    editor.FieldByName("Name").SetAsString(name(code, match));
    editor.Post();
    matching[size_t(code)] = match;
  };

  TQorQuery q;
  q.SetDatabaseName("MEMORY");
  q.SetRequestLive(true);
  q.SetSQL("SELECT * FROM LFW_W WHERE Name LIKE '%Xav%' ORDER BY Name");
  q.Open();
  const auto code = [&] { return int64_t(q.FieldByName("Code").AsInteger()); };
  // A whole walk both ways first: the answers are made on the way.
  EXPECT_EQ(Walk(q, true), model());
  {
    std::vector<int64_t> back = model();
    std::reverse(back.begin(), back.end());
    EXPECT_EQ(Walk(q, false), back);
  }
  TAnsweredSteps answered;
  std::mt19937 random(20261214u);
  q.First();
  size_t at = 0;  // the model's row the query stands on
  for (int move = 0; move < 600; ++move) {
    SCOPED_TRACE("move " + std::to_string(move));
    const std::vector<int64_t> rows = model();
    ASSERT_FALSE(rows.empty());
    ASSERT_LT(at, rows.size());
    ASSERT_EQ(code(), rows[at]);
    const int kind = int(random() % 20);
    // A move on past an end the dataset already stands at stays there, whatever changed.
    if (kind < 9) {
      const bool stays = q.Eof();
      q.Next();
      if (!stays && at + 1 < rows.size()) {
        ++at;
        EXPECT_FALSE(q.Eof());
      } else {
        EXPECT_TRUE(q.Eof());
      }
    } else if (kind < 18) {
      const bool stays = q.Bof();
      q.Prior();
      if (!stays && at > 0) {
        --at;
        EXPECT_FALSE(q.Bof());
      } else {
        EXPECT_TRUE(q.Bof());
      }
    } else {
      // Another row starts or stops matching, inside a refused run or beside the row the query
      // stands on (never that row itself, which the query shows as it read it).
      int changed = int(random() % kWide);
      if (random() % 2 == 0) changed = int(rows[at]) + (random() % 2 == 0 ? 1 : -1);
      if (changed < 0 || changed >= kWide || changed == rows[at]) continue;
      setMatch(changed, !matching[size_t(changed)]);
      const std::vector<int64_t> now = model();
      at = size_t(std::find(now.begin(), now.end(), rows[at]) - now.begin());
    }
  }
  // The moves mostly went by the answers, each over long runs of refused entries.
  EXPECT_GT(answered.count, 100);
  EXPECT_EQ(Walk(q, true), model());
  q.Close();
  editor.Close();
}

}  // namespace
}  // namespace sqltest
