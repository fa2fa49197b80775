// Seeded random record work from two sessions on one in-memory table ordered by a descending,
// case-insensitive index, checked against an ordered multimap after every step.
#include "engine/dataset/Table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "engine/dataset/Database.h"
#include "engine/dataset/EngineErrors.h"
#include "engine/dataset/Sessions.h"

using namespace qor;

namespace {

struct Row {
  int id = 0;
  std::string name;
  int qty = 0;
  bool operator==(const Row&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Row& r) {
  return out << "{" << r.id << ", " << r.name << ", " << r.qty << "}";
}

std::string Up(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The index order: names descending, ignoring case.
using Model = std::multimap<std::string, Row, std::greater<>>;

// Rows with each run of equal keys sorted by id: the index keeps equal keys in record order,
// which the model does not know.
std::vector<Row> Canonical(std::vector<Row> rows) {
  for (size_t i = 0; i < rows.size();) {
    size_t j = i;
    while (j < rows.size() && Up(rows[j].name) == Up(rows[i].name)) ++j;
    std::sort(rows.begin() + static_cast<long>(i), rows.begin() + static_cast<long>(j),
              [](const Row& x, const Row& y) { return x.id < y.id; });
    i = j;
  }
  return rows;
}

// Names that share prefixes and differ only in case, so that keys repeat.
const char* const kNames[] = {"Joao",   "JOAO", "joana", "Jose", "jo",   "Jo",   "Maria",
                              "MARCOS", "ana",  "Ana",   "bia",  "Zeca", "Jonas"};

// Steps of a run: all of them in optimised builds, a fifth under the sanitizers unless
// TRELM_FULL_MODEL asks for the full run there too.
int Steps(int full) {
#if defined(__SANITIZE_ADDRESS__) || defined(TRELM_ASAN)
  if (std::getenv("TRELM_FULL_MODEL") == nullptr) return full / 5;
#endif
  return full;
}

// Text a matches pattern p: p's length only with a partial key, ignoring case when asked.
bool Matches(const std::string& text, const std::string& pattern, bool caseInsensitive,
             bool partial) {
  std::string t = caseInsensitive ? Up(text) : text;
  const std::string p = caseInsensitive ? Up(pattern) : pattern;
  if (partial) t = t.substr(0, p.size());
  return t == p;
}

class TableModel : public ::testing::TestWithParam<uint32_t> {
 protected:
  void SetUp() override {
    rng.seed(GetParam());
    sa.SetSessionName("ModelA");
    sb.SetSessionName("ModelB");
    const std::string tableName = "MODEL_" + std::to_string(GetParam());
    a.SetSessionName("ModelA");
    b.SetSessionName("ModelB");
    for (TQorTable* t : {&a, &b}) {
      t->SetDatabaseName("MEMORY");
      t->SetTableName(tableName);
    }
    a.AdvFieldDefs().Add("ID", aftInteger, 0, true);
    a.AdvFieldDefs().Add("Name", aftString, 20, true);
    a.AdvFieldDefs().Add("Qty", aftInteger);
    a.AdvIndexDefs().Add("PK", "ID", db::ixPrimary);
    a.AdvIndexDefs().Add("ByName", "Name", db::ixDescending | db::ixCaseInsensitive);
    a.CreateTable();
    for (TQorTable* t : {&a, &b}) {
      t->SetIndexName("ByName");
      t->Open();
    }
  }
  void TearDown() override {
    a.Close();
    b.Close();
    a.SetIndexName("");
    a.DeleteTable();
  }

  int Random(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }
  std::string RandomName() { return kNames[Random(std::size(kNames))]; }
  // A name as typed: the pool's, in another case now and then, or one nobody has.
  std::string RandomKey() {
    switch (Random(6)) {
      case 0:
        return Up(RandomName());
      case 1:
        return "Nobody";
      case 2:
        return "K";
      default:
        return RandomName();
    }
  }
  Row Current(TQorTable& t) {
    return {t.FieldByName("ID").AsInteger(), t.FieldByName("Name").AsString(),
            t.FieldByName("Qty").AsInteger()};
  }
  std::vector<Row> Walk(TQorTable& t) {
    std::vector<Row> rows;
    for (t.First(); !t.Eof(); t.Next()) rows.push_back(Current(t));
    return Canonical(rows);
  }
  std::vector<Row> Expected(const std::function<bool(const Row&)>& keep = nullptr) {
    std::vector<Row> rows;
    for (const auto& [key, row] : model)
      if (!keep || keep(row)) rows.push_back(row);
    return Canonical(rows);
  }
  Model::iterator Find(int id) {
    return std::find_if(model.begin(), model.end(),
                        [id](const auto& e) { return e.second.id == id; });
  }
  int PickId() {
    auto it = model.begin();
    std::advance(it, Random(static_cast<int>(model.size())));
    return it->second.id;
  }
  void Fill(TQorTable& t, const Row& r) {
    t.FieldByName("ID").SetAsInteger(r.id);
    t.FieldByName("Name").SetAsString(r.name);
    t.FieldByName("Qty").SetAsInteger(r.qty);
  }

  // One step by table t; o is the other session's table.
  void Step(TQorTable& t, TQorTable& o);
  // The other session works on a record it read before this one changed or deleted it.
  void Conflict(TQorTable& t, TQorTable& o);

  TQorSession sa, sb;
  TQorTable a, b;
  Model model;
  std::mt19937 rng;
  int nextId = 1;
};

void TableModel::Conflict(TQorTable& t, TQorTable& o) {
  const int id = PickId();
  ASSERT_TRUE(o.Locate("ID", id, 0));
  ASSERT_TRUE(t.Locate("ID", id, 0));
  const bool deleted = Random(2) == 0;
  if (deleted) {
    t.Delete();
    model.erase(Find(id));
  } else {
    t.Edit();
    t.FieldByName("Qty").SetAsInteger(t.FieldByName("Qty").AsInteger() + 1);
    t.Post();
    Find(id)->second.qty += 1;
  }
  const bool edit = Random(2) == 0;
  int code = 0;
  try {
    if (edit) {
      o.Edit();
      o.FieldByName("Qty").SetAsInteger(-1);
      o.Post();
    } else {
      o.Delete();
    }
  } catch (const EQorEngineError& e) {
    code = e.ErrorCode();
  }
  // Updating: -4 changed, -6 deleted; deleting: -5 changed, -7 deleted.
  EXPECT_EQ(code, edit ? (deleted ? -6 : -4) : (deleted ? -7 : -5));
  if (edit) {
    EXPECT_EQ(o.State(), db::TDataSetState::dsEdit);  // the change stays for the user
    o.Cancel();
  }
  o.Refresh();
}

void TableModel::Step(TQorTable& t, TQorTable& o) {
  // Posted inserts outweigh deletions, so that the table grows through the run.
  const int draw = model.empty() ? Random(3) : Random(17);
  const int kind = draw < 14 ? draw : draw % 2;
  switch (kind) {
    case 0:
    case 1: {  // Append or Insert, posted
      const Row r{nextId++, RandomName(), Random(1000)};
      kind == 0 ? t.Append() : t.Insert();
      Fill(t, r);
      t.Post();
      model.emplace(Up(r.name), r);
      EXPECT_EQ(Current(t), r);  // the new record is the current one
      break;
    }
    case 2: {  // Append, cancelled
      t.Append();
      Fill(t, {nextId + 1000, RandomName(), 1});
      t.Cancel();
      break;
    }
    case 3:
    case 4: {  // Edit, posted or cancelled
      const int id = PickId();
      ASSERT_TRUE(t.Locate("ID", id, 0));
      const Row before = Find(id)->second;
      EXPECT_EQ(Current(t), before);
      const Row after{id, RandomName(), Random(1000)};
      t.Edit();
      Fill(t, after);
      if (kind == 3) {
        t.Post();
        model.erase(Find(id));
        model.emplace(Up(after.name), after);
        EXPECT_EQ(Current(t), after);
      } else {
        t.Cancel();
        EXPECT_EQ(Current(t), before);
      }
      break;
    }
    case 5: {  // Delete
      const int id = PickId();
      ASSERT_TRUE(t.Locate("ID", id, 0));
      t.Delete();
      model.erase(Find(id));
      break;
    }
    case 6: {  // a range between two keys, both ends included
      std::string hi = RandomKey(), lo = RandomKey();
      if (Up(hi) < Up(lo)) std::swap(hi, lo);
      t.SetRange({hi}, {lo});
      const auto inRange = [&](const Row& r) {
        return Up(r.name) <= Up(hi) && Up(r.name) >= Up(lo);
      };
      const std::vector<Row> expected = Expected(inRange);
      EXPECT_EQ(t.RecordCount(), static_cast<int>(expected.size()));
      EXPECT_EQ(Walk(t), expected) << "range " << hi << " .. " << lo;
      t.CancelRange();
      break;
    }
    case 7: {  // FindKey
      const std::string key = RandomKey();
      const bool found = model.count(Up(key)) > 0;
      EXPECT_EQ(t.FindKey({key}), found) << key;
      if (found) {
        EXPECT_EQ(Up(Current(t).name), Up(key));
      }
      break;
    }
    case 8: {  // FindNearest: the first key at or after it in index order, else the last
      const std::string key = RandomKey();
      t.FindNearest({key});
      auto it = model.lower_bound(Up(key));
      const std::string expected = it != model.end() ? it->first : model.rbegin()->first;
      EXPECT_EQ(Up(Current(t).name), expected) << key;
      break;
    }
    case 9: {  // a filter text, with and without the case and partial-key options
      std::string pattern = RandomName();
      if (Random(3) > 0) pattern = pattern.substr(0, 1 + Random(2)) + "*";
      const unsigned options = static_cast<unsigned>(Random(4));
      const bool ci = (options & db::foCaseInsensitive) != 0;
      const bool partial = (options & db::foNoPartialCompare) == 0 && pattern.back() == '*';
      const std::string plain = partial ? pattern.substr(0, pattern.size() - 1) : pattern;
      t.SetFilterOptionsValue(options);
      t.SetFilter("Name = '" + pattern + "'");
      t.SetFilteredValue(true);
      EXPECT_EQ(Walk(t),
                Expected([&](const Row& r) { return Matches(r.name, plain, ci, partial); }))
          << pattern << " options " << options;
      t.SetFilteredValue(false);
      break;
    }
    case 10: {  // Locate by name
      std::string value = Random(2) ? RandomName() : Up(RandomName());
      const unsigned options = static_cast<unsigned>(Random(4));
      const bool ci = (options & db::loCaseInsensitive) != 0;
      const bool partial = (options & db::loPartialKey) != 0;
      if (partial) value = value.substr(0, 1 + Random(3));
      const bool found =
          !Expected([&](const Row& r) { return Matches(r.name, value, ci, partial); }).empty();
      EXPECT_EQ(t.Locate("Name", value, options), found) << value << " options " << options;
      if (found) {
        EXPECT_TRUE(Matches(Current(t).name, value, ci, partial));
      }
      break;
    }
    case 11: {  // bookmarks compare in index order
      const std::vector<Row> rows = Expected();
      const int i = Random(static_cast<int>(rows.size()));
      const int j = Random(static_cast<int>(rows.size()));
      const std::string ki = Up(rows[size_t(i)].name), kj = Up(rows[size_t(j)].name);
      ASSERT_TRUE(t.Locate("ID", rows[size_t(i)].id, 0));
      const db::TBookmark bi = t.GetBookmark();
      ASSERT_TRUE(t.Locate("ID", rows[size_t(j)].id, 0));
      const db::TBookmark bj = t.GetBookmark();
      if (i == j) {
        EXPECT_EQ(t.CompareBookmarks(bi, bj), 0);
      }
      if (ki != kj) {
        const int expected = ki > kj ? -1 : 1;  // descending
        EXPECT_EQ(t.CompareBookmarks(bi, bj), expected);
        EXPECT_EQ(t.CompareBookmarks(bj, bi), -expected);
      }
      t.GotoBookmark(bi);
      EXPECT_EQ(Current(t).id, rows[size_t(i)].id);
      break;
    }
    default:
      Conflict(t, o);
      break;
  }
}

TEST_P(TableModel, TwoSessionsAgreeWithAnOrderedMultimap) {
  const int steps = Steps(1500);
  for (int step = 0; step < steps; ++step) {
    const bool byA = Random(2) == 0;
    TQorTable& t = byA ? a : b;
    TQorTable& o = byA ? b : a;
    SCOPED_TRACE("step " + std::to_string(step) + (byA ? " by A" : " by B"));
    t.Refresh();
    Step(t, o);
    if (HasFatalFailure()) return;
    ASSERT_EQ(t.State(), db::TDataSetState::dsBrowse);
    ASSERT_EQ(Walk(t), Expected());
    ASSERT_EQ(t.RecordCount(), static_cast<int>(model.size()));
    if (step % 10 == 0) {
      o.Refresh();
      ASSERT_EQ(Walk(o), Expected());
    }
  }
  EXPECT_GT(model.size(), 10u);
}

INSTANTIATE_TEST_SUITE_P(Seeds, TableModel, ::testing::Values(1u, 54u, 2026u));

}  // namespace
