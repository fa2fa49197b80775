// Operator trees over seeded tables, in memory and in a database file, (integers, doubles, texts,
// nulls, repeats, some indexes) against SQLite running the same SELECT over the same rows, compared
// as multisets (ordered where the ordering is total). SQLite compares texts through the engine's
// own comparison; INTERSECT ALL and EXCEPT ALL, which SQLite lacks, go against a multiset model.
#include <map>

#include "engine/sql/SqlStatements.h"
#include "tests/engine/sql/QueryTestSupport.h"

namespace sqltest {
namespace {

using V = TValue;

// Binary order would put "B" before "a", so these texts show whether both sides compare in the
// same way. The last entry is one accented letter stored as two UTF-8 bytes. The draw in RandomRow
// uses % 6, so it must change along with the length of this array.
const char* const kTexts[] = {"a", "B", "ab", "Ba", "c", "\xc3\xa9"};

// Builds one row for the layout of Columns(). The braces evaluate left to right, so a given seed
// always yields the same row. The doubles are quarters from -5.0 to 5.0, which binary holds
// exactly, so a SUM doesn't depend on the order in which rows are added. A remainder of 5, for
// example, gives (5 - 20) / 4.0 = -3.75.
TRowValues RandomRow(std::mt19937& rng, int id, int keys) {
  // Turns about one value in seven into a null. The value is drawn before this test, so a null
  // uses up as many random numbers as a value does.
  auto maybe = [&](TValue v) { return rng() % 7 == 0 ? V::N() : v; };
  return {V::Of(id), maybe(V::Of(static_cast<int64_t>(rng() % keys))),
          maybe(V::Real(static_cast<int>(rng() % 41 - 20) / 4.0)),
          maybe(V::Str(kTexts[rng() % 6]))};
}

// The three fixture tables share this layout, so one query text fits whichever of them is named,
// and a set operation finds matching columns on both sides.
std::vector<TCol> Columns() {
  return {{"id", aftInteger}, {"k", aftInteger}, {"d", aftDouble}, {"t", aftString, 8}};
}

// GoogleTest builds a new fixture for every test and store, so no test sees rows or temporary
// state that another one left in its members.
class SqliteCompareTest : public ::testing::TestWithParam<TStore> {
 protected:
  SqliteCompareTest()
      : store(GetParam()),
        l("P_L", Columns(), {{"LByK", "k"}, {"LByT", "t"}}, {}, store.Name()),
        r("P_R", Columns(), {{"RByK", "k"}}, {}, store.Name()),
        e("P_E", Columns(), {}, {}, store.Name()) {
    // The fixed seed gives both stores and every test the same rows, so a failure repeats. Some
    // expectations depend on this data, such as the surplus copies of "a" and "c" in the set
    // operation tests.
    std::mt19937 rng(55);
    store.StartTransaction();
    // Twelve keys over 70 rows make keys repeat, so joins meet many-to-many matches and groups
    // hold several rows.
    for (int i = 0; i < 70; ++i) l.Add(RandomRow(rng, i, 12));
    // Ids from 100 up can't be mistaken for those of P_L, so an id in a joined row tells which
    // table it came from.
    for (int i = 0; i < 40; ++i) r.Add(RandomRow(rng, 100 + i, 12));
    store.Commit();
    sqlite.Load(l);
    sqlite.Load(r);
    // The empty table is loaded too, because the SQLite text of the joins names it.
    sqlite.Load(e);
  }

  // The join of a and b (aliases x and y) with an ON text whose key equalities the planner
  // takes out, selecting x.id, y.id, x.t, y.d.
  std::vector<std::string> EngineJoin(const TSourceTable& a, const TSourceTable& b,
                                      TQorJoinType type, const std::string& on,
                                      bool* exchanged = nullptr) {
    // The sources are built before the condition is split, because ExtractJoinConditions works on
    // both of them. That call has to come before they are moved into the join.
    auto left = a.Source("x");
    auto right = b.Source("y");
    TQorFields k1, k2;
    std::unique_ptr<TQorSQLExpression> cond;
    if (!on.empty()) {
      cond = Cond(on);
      // Moves the key equalities into k1 and k2 and leaves the rest in cond. "x.k = y.k AND x.d <
      // y.d" leaves x.d < y.d, while "y.t = x.t" leaves nothing, and the join then gets a null
      // condition.
      cond->ExtractJoinConditions(left.get(), right.get(), k1, k2);
      if (cond->IsEmpty()) cond.reset();
    }
    // With "x.d > y.d" both key lists arrive empty, so the join has only the condition to match
    // rows by.
    TQorAOJoin join(std::move(left), std::move(right), type, false, &k1, &k2, std::move(cond));
    std::vector<TQorSelectListItem> items{Col("x.id", "xid"), Col("y.id", "yid"), Col("x.t", "xt"),
                                          Col("y.d", "yd")};
    join.SetResultFields(items, false);
    join.Execute(true, nullptr, nullptr);
    // Read after Execute, so that it reports what the run did with the inputs.
    if (exchanged != nullptr) *exchanged = join.InputsExchanged();
    // The first column has to stay x.id even when the join has exchanged its inputs.
    EXPECT_EQ(join.VisibleDisplayName(0), "xid");
    return Rows(join);
  }
  // Builds the SQLite text for the join that EngineJoin runs, with the same columns in the same
  // order. An empty on leaves out the ON clause, as the cross join needs.
  std::vector<std::string> SqliteJoin(const TSourceTable& a, const TSourceTable& b,
                                      const char* keyword, const std::string& on) {
    return sqlite.Query("SELECT x.id, y.id, x.t, y.d FROM " + a.Name() + " x " + keyword + " " +
                        b.Name() + " y" + (on.empty() ? "" : " ON " + on));
  }

  TSourceDatabase store;
  TSourceTable l, r, e;
  TSqlite sqlite;
};

TEST_P(SqliteCompareTest, JoinsOfEveryKind) {
  struct TKind {
    TQorJoinType type;
    const char* keyword;
  } kinds[] = {{ajtInner, "JOIN"},
               {ajtLeftOuter, "LEFT JOIN"},
               {ajtRightOuter, "RIGHT JOIN"},
               {ajtFullOuter, "FULL JOIN"}};
  // In turn: one key, a key with a remainder, a key written with its sides reversed, two keys, no
  // key at all, and a key with a condition on one side only. In an outer join that last condition
  // decides only whether rows match; it must not drop rows from the preserved side.
  const char* ons[] = {"x.k = y.k", "x.k = y.k AND x.d < y.d",
                       "y.t = x.t", "x.k = y.k AND x.t = y.t",
                       "x.d > y.d", "x.k = y.k AND x.t LIKE 'B%'"};
  // Four kinds, six conditions and four table pairs make 96 comparisons for each store. The pairs
  // put P_L on either side and the empty table on either side.
  for (const TKind& kind : kinds)
    for (const char* on : ons)
      for (const auto& [a, b] :
           {std::pair{&l, &r}, std::pair{&r, &l}, std::pair{&l, &e}, std::pair{&e, &r}}) {
        SCOPED_TRACE(std::string(kind.keyword) + " " + a->Name() + "," + b->Name() + " ON " + on);
        const auto mine = EngineJoin(*a, *b, kind.type, on);
        const auto theirs = SqliteJoin(*a, *b, kind.keyword, on);
        // Two empty results would agree without testing anything, so two filled tables must give
        // at least one row. With P_E an empty result can be right, as in an inner join.
        EXPECT_FALSE(theirs.empty() && a != &e && b != &e);
        EXPECT_EQ(Sorted(mine), Sorted(theirs));
      }
  EXPECT_EQ(Sorted(EngineJoin(l, r, ajtCross, "")), Sorted(SqliteJoin(l, r, "CROSS JOIN", "")));
  EXPECT_TRUE(EngineJoin(l, e, ajtCross, "").empty());
}

TEST_P(SqliteCompareTest, ExchangedInputsKeepTheColumnOrder) {
  bool exchanged = false;
  // P_L has 70 rows and P_R 40, so the larger input starts on the left. The second call below
  // starts with the smaller one there and must leave the inputs alone.
  const auto mine = EngineJoin(l, r, ajtInner, "x.k = y.k", &exchanged);
  EXPECT_TRUE(exchanged);  // the smaller input went to the left
  EXPECT_EQ(Sorted(mine), Sorted(SqliteJoin(l, r, "JOIN", "x.k = y.k")));
  EngineJoin(r, l, ajtInner, "x.k = y.k", &exchanged);
  EXPECT_FALSE(exchanged);
}

TEST_P(SqliteCompareTest, GroupingWithEveryAggregateAndHaving) {
  // k and t have indexes, d has none: a file table is then copied before it is sorted, and the
  // copy goes with the tree.
  const size_t temporaryTables = TempTables().size();
  for (const char* key : {"k", "t", "d"}) {
    SCOPED_TRACE(key);
    TQorFields by = Fields({key});
    std::vector<TQorSelectListItem> items{Col(key),        Expr("COUNT(*)"),   Expr("COUNT(d)"),
                                          Expr("SUM(d)"),  Expr("AVG(d)"),     Expr("MIN(d)"),
                                          Expr("MAX(id)"), Expr("SUM(id) + 1")};
    TQorAOGroupBy group(l.Source(), &by, &items);
    // Checked before Execute, since the choice between reading the table and copying it is already
    // made when the grouping is constructed. Only the file table grouped by d has something other
    // than the table below it.
    EXPECT_EQ(group.LeftAO()->IsTableAO(), GetParam() == TStore::Memory || std::string(key) != "d");
    group.SetResultFields(items, false);
    // MIN(id) isn't in the select list, so the filter needs an aggregate of its own. A group with
    // the single row id 60 passes through the second half, and one with the single row id 10 is
    // dropped.
    group.SetFilter(Cond("COUNT(*) > 1 OR MIN(id) > 50"));
    group.Execute(true, nullptr, nullptr);
    const std::string k = key;
    EXPECT_EQ(Sorted(Rows(group)),
              Sorted(sqlite.Query("SELECT " + k +
                                  ", COUNT(*), COUNT(d), SUM(d), AVG(d), MIN(d), MAX(id), "
                                  "SUM(id) + 1 FROM P_L GROUP BY " +
                                  k + " HAVING COUNT(*) > 1 OR MIN(id) > 50")));
  }
  // Each pass of the loop destroys its group, so the number of temporary tables must be back where
  // it began.
  EXPECT_EQ(TempTables().size(), temporaryTables);
}

TEST_P(SqliteCompareTest, GroupingOverAFilteredJoin) {
  auto left = l.Source("x");
  auto right = r.Source("y");
  auto where = Cond("x.k = y.k AND y.d > 0");
  TQorFields k1, k2;
  where->ExtractJoinConditions(left.get(), right.get(), k1, k2);
  auto join = std::make_unique<TQorAOJoin>(std::move(left), std::move(right), ajtInner, false, &k1,
                                           &k2, nullptr);
  where->ApplyFilterParts(join.get(), nullptr, nullptr, true, false);
  // Nothing may be left over: the equality became the join key and y.d > 0 went to the tree. A
  // part still here would never be applied to the rows.
  EXPECT_TRUE(where->IsEmpty());
  TQorFields by = Fields({"x.t"});
  std::vector<TQorSelectListItem> items{Col("x.t"), Expr("COUNT(*)"), Expr("SUM(y.d)")};
  TQorAOGroupBy group(std::move(join), &by, &items);
  group.SetResultFields(items, false);
  group.Execute(true, nullptr, nullptr);
  EXPECT_EQ(Sorted(Rows(group)),
            Sorted(sqlite.Query("SELECT x.t, COUNT(*), SUM(y.d) FROM P_L x JOIN P_R y ON x.k = "
                                "y.k WHERE y.d > 0 GROUP BY x.t")));
}

TEST_P(SqliteCompareTest, CountAllWithoutReadingRows) {
  std::vector<TQorSelectListItem> items{Expr("COUNT(*)"), Expr("COUNT(*)")};
  // A null grouping list makes the whole input one group.
  TQorAOGroupBy group(l.Source(), nullptr, &items);
  group.SetResultFields(items, false);
  group.Execute(true, nullptr, nullptr);
  EXPECT_EQ(Rows(group), (std::vector<std::string>{"70|70"}));
  EXPECT_TRUE(group.CountedWithoutReading());

  // With a filter below, the count is of the rows that pass it; an empty input counts 0.
  auto filtered = l.Source();
  filtered->SetFilter(Cond("k > 5"));
  std::vector<TQorSelectListItem> more{Expr("COUNT(*)"), Expr("SUM(k)")};
  TQorAOGroupBy g2(std::move(filtered), nullptr, &more);
  g2.SetResultFields(more, false);
  g2.Execute(true, nullptr, nullptr);
  EXPECT_EQ(Rows(g2), sqlite.Query("SELECT COUNT(*), SUM(k) FROM P_L WHERE k > 5"));
  EXPECT_FALSE(g2.CountedWithoutReading());
  // Without a grouping list even an empty input yields one row, in which the count is 0 and MAX is
  // null.
  std::vector<TQorSelectListItem> none{Expr("COUNT(*)"), Expr("MAX(d)")};
  TQorAOGroupBy g3(e.Source(), nullptr, &none);
  g3.SetResultFields(none, false);
  g3.Execute(true, nullptr, nullptr);
  EXPECT_EQ(Rows(g3), (std::vector<std::string>{"0|NULL"}));
}

TEST_P(SqliteCompareTest, DistinctOverATableAndOverAJoin) {
  auto t = l.Source();
  std::vector<TQorSelectListItem> items{Col("k"), Col("t")};
  // The second argument asks for DISTINCT. Nulls count as equal to each other here, so a repeated
  // null pair appears once.
  t->SetResultFields(items, true);
  t->Execute(true, nullptr, nullptr);
  EXPECT_EQ(Sorted(Rows(*t)), Sorted(sqlite.Query("SELECT DISTINCT k, t FROM P_L")));

  TQorFields k1 = Fields({"x.k"}), k2 = Fields({"y.k"});
  TQorAOJoin j(l.Source("x"), r.Source("y"), ajtLeftOuter, false, &k1, &k2, nullptr);
  // Neither selected column is a join key, so the duplicates have to be removed from the join's
  // output.
  std::vector<TQorSelectListItem> cols{Col("x.t"), Col("y.t")};
  j.SetResultFields(cols, true);
  j.Execute(true, nullptr, nullptr);
  EXPECT_EQ(Sorted(Rows(j)), Sorted(sqlite.Query("SELECT DISTINCT x.t, y.t FROM P_L x LEFT JOIN "
                                                 "P_R y ON x.k = y.k")));
}

TEST_P(SqliteCompareTest, OrderingTopAndFirstRow) {
  // ORDER BY a column without index, made total by the id.
  auto t = l.Source();
  std::vector<TQorSelectListItem> items{Col("d"), Col("id"), Col("t")};
  t->SetResultFields(items, false);
  // The second argument names the descending columns: d runs down while id still runs up among
  // equal values of d.
  t->SetIndex("d;id", "d", "");
  t->Execute(true, nullptr, nullptr);
  EXPECT_EQ(Rows(*t), sqlite.Query("SELECT d, id, t FROM P_L ORDER BY d DESC, id"));

  // TOP 5 from the third row over an ordered input.
  auto ordered = l.Source();
  std::vector<TQorSelectListItem> cols{Col("id"), Col("k")};
  ordered->SetResultFields(cols, false);
  ordered->SetIndex("k;id", "", "");
  TQorAOSQLTopRowCount top(std::move(ordered));
  // The first row is counted from 1 and the row count follows, so (3, 5) is SQLite's LIMIT 5
  // OFFSET 2.
  top.SetTopRowCount(3, 5);
  top.Execute(true, nullptr, nullptr);
  EXPECT_EQ(Rows(top), sqlite.Query("SELECT id, k FROM P_L ORDER BY k, id LIMIT 5 OFFSET 2"));

  // Rows are numbered as the filter passes them.
  TQorAOTableExpr filtered(l.Source());
  std::vector<TQorSelectListItem> two{Col("id"), Col("k")};
  filtered.SetResultFields(two, false);
  filtered.SetFilter(Cond("k > 5"));
  filtered.SetTopRowCount(2, 4);
  filtered.Execute(true, nullptr, nullptr);
  // The engine was given no order here. The comparison expects the rows as they were added, which
  // is by id.
  EXPECT_EQ(Rows(filtered),
            sqlite.Query("SELECT id, k FROM P_L WHERE k > 5 ORDER BY id LIMIT 4 OFFSET 1"));

  // TOP 0 gives nothing.
  auto zero = l.Source();
  std::vector<TQorSelectListItem> all{Col("*")};
  zero->SetResultFields(all, false);
  TQorAOSQLTopRowCount none(std::move(zero));
  // A count of 0 is a real limit and must not be taken as no limit.
  none.SetTopRowCount(-1, 0);
  none.Execute(true, nullptr, nullptr);
  EXPECT_TRUE(Rows(none).empty());
}

TEST_P(SqliteCompareTest, OrderByAColumnNotSelected) {
  // No index of the table serves "d": the sort runs on a hidden column of the result table.
  auto t = l.Source();
  std::vector<TQorSelectListItem> items{Col("t"), Col("id")};
  t->SetResultFields(items, false);
  t->SetIndex("d;id", "", "");
  TQorAOTableExpr expr(std::move(t));
  std::vector<TQorSelectListItem> shown{Col("t"), Col("id")};
  expr.SetResultFields(shown, false);
  expr.Execute(true, nullptr, nullptr);
  // The hidden sort column must not show up among the visible ones.
  EXPECT_EQ(expr.VisibleFieldCount(), 2);
  EXPECT_EQ(Rows(expr), sqlite.Query("SELECT t, id FROM P_L ORDER BY d, id"));
}

// A subquery of a grouped query's select list reads the grouped column by its table's name or
// alias, also where a file table without an index on it is copied before the grouping.
TEST_P(SqliteCompareTest, ASubqueryOfAGroupedSelectListReadsTheGroupedColumn) {
  TQorDataSet query;
  query.SetDatabaseName(store.Name());
  for (const char* sql :
       {"SELECT d, (SELECT COUNT(*) FROM P_R y WHERE y.d = P_L.d) FROM P_L GROUP BY d",
        "SELECT x.d, (SELECT COUNT(*) FROM P_R y WHERE y.d < x.d), COUNT(*) FROM P_L x GROUP BY d",
        "SELECT k, (SELECT MAX(y.id) FROM P_R y WHERE y.k = x.k) FROM P_L x GROUP BY k"}) {
    SCOPED_TRACE(sql);
    TQorSQLProcessor processor(&query);
    processor.PrepareStatement(sql);
    processor.OpenQuery();
    auto* command = dynamic_cast<TQorSQLCursorCommand*>(processor.Statement());
    // An ASSERT, because the next line dereferences both pointers.
    ASSERT_TRUE(command != nullptr && command->RootAO() != nullptr);
    EXPECT_EQ(Sorted(Rows(*command->RootAO())), Sorted(sqlite.Query(sql)));
  }
}

// Texts longer than an index keeps (its first 20 characters), whose starts differ only by case or
// accents, sort and join as whole texts: in ORDER BY over a table with and without an index on
// the text, and in joins of such tables with each other.
TEST_P(SqliteCompareTest, LongTextsSortAndJoinAsWholeTexts) {
  // Each start is exactly 20 characters long, the accented one taking 21 bytes, so it fills all
  // that the index keeps. Whatever tells two endings apart lies beyond the index key.
  const char* const starts[] = {"transportadora rodov", "Transportadora Rodov",
                                "TRANSPORTADORA RODOV", "transportad\xc3\xb3ra rodov"};
  // The empty ending gives a text that is no longer than the index key. The longest text has 30
  // characters and fits the column's 40.
  const char* const ends[] = {"", "i", "ia", "IA", "iaria alfa", "Iaria Alfa", "a"};
  const std::vector<TCol> cols{{"id", aftInteger}, {"t", aftString, 40}};
  TSourceTable indexed("P_LI", cols, {{"LIByT", "t"}}, {}, store.Name());
  TSourceTable plain("P_LP", cols, {}, {}, store.Name());
  std::mt19937 rng(20);
  store.StartTransaction();
  // There are only 4 * 7 = 28 different texts, so 60 rows must contain repeats and the joins find
  // several matches for a text.
  for (int i = 0; i < 60; ++i) {
    const std::string text = std::string(starts[rng() % 4]) + ends[rng() % 7];
    indexed.Add({V::Of(i), V::Str(text)});
    // Every second text also goes to the table without an index, which gives the joins between the
    // two tables equal texts to find.
    if (i % 2 == 0) plain.Add({V::Of(100 + i), V::Str(text)});
  }
  store.Commit();
  sqlite.Load(indexed);
  sqlite.Load(plain);
  TQorDataSet query;
  query.SetDatabaseName(store.Name());
  for (const char* sql : {"SELECT t FROM P_LI ORDER BY t", "SELECT t, id FROM P_LI ORDER BY t, id",
                          "SELECT t, id FROM P_LP ORDER BY t DESC, id",
                          "SELECT x.id, y.id FROM P_LP x JOIN P_LI y ON x.t = y.t",
                          "SELECT x.id, y.id FROM P_LI x JOIN P_LI y ON x.t = y.t",
                          "SELECT x.id, y.id FROM P_LP x JOIN P_LP y ON y.t = x.t"}) {
    SCOPED_TRACE(sql);
    TQorSQLProcessor processor(&query);
    processor.PrepareStatement(sql);
    processor.OpenQuery();
    auto* command = dynamic_cast<TQorSQLCursorCommand*>(processor.Statement());
    ASSERT_TRUE(command != nullptr && command->RootAO() != nullptr);
    const std::vector<std::string> mine = Rows(*command->RootAO());
    const std::vector<std::string> theirs = sqlite.Query(sql);
    // Only the ORDER BY queries compare row by row. The one ordered by t alone has no id to break
    // ties, so it relies on tied rows showing the same text.
    if (std::string(sql).find("ORDER BY") != std::string::npos)
      EXPECT_EQ(mine, theirs);
    else
      EXPECT_EQ(Sorted(mine), Sorted(theirs));
  }
}

// The rows of one column of a table as a multiset.
std::map<std::string, int> Counts(const std::vector<std::string>& rows) {
  std::map<std::string, int> m;
  for (const std::string& s : rows) ++m[s];
  return m;
}

// Inherits the tables and the SQLite copy. As a suite of its own it doesn't run the base suite's
// tests again, and it needs its own instantiation below.
class SetOperationTest : public SqliteCompareTest {
 protected:
  // SELECT <columns> FROM P_L op SELECT <columns> FROM P_R.
  std::vector<std::string> Engine(TQorUnionType type, bool distinct,
                                  const TSourceTable* right = nullptr,
                                  const std::vector<std::string>& columns = {"k", "t"}) {
    auto a = l.Source();
    // A member can't be a default argument in C++, so null stands for P_R.
    auto b = (right ? right : &r)->Source();
    std::vector<TQorSelectListItem> ia, ib;
    for (const std::string& c : columns) {
      ia.push_back(Col(c));
      ib.push_back(Col(c));
    }
    // Neither input removes duplicates, so whatever becomes of repeated rows is the work of the
    // set operation.
    a->SetResultFields(ia, false);
    b->SetResultFields(ib, false);
    TQorAOUnion u(std::move(a), std::move(b), type, nullptr, nullptr, false, distinct, nullptr);
    u.Execute(true, nullptr, nullptr);
    return Rows(u);
  }
};

TEST_P(SetOperationTest, UnionIntersectAndExceptAsSqliteHasThem) {
  EXPECT_EQ(Sorted(Engine(autUnion, false)),
            Sorted(sqlite.Query("SELECT k, t FROM P_L UNION ALL SELECT k, t FROM P_R")));
  EXPECT_EQ(Sorted(Engine(autUnion, true)),
            Sorted(sqlite.Query("SELECT k, t FROM P_L UNION SELECT k, t FROM P_R")));
  EXPECT_EQ(Sorted(Engine(autIntersect, true)),
            Sorted(sqlite.Query("SELECT k, t FROM P_L INTERSECT SELECT k, t FROM P_R")));
  EXPECT_EQ(Sorted(Engine(autExcept, true)),
            Sorted(sqlite.Query("SELECT k, t FROM P_L EXCEPT SELECT k, t FROM P_R")));
  EXPECT_TRUE(Engine(autIntersect, true, &e).empty());
  // Taking away nothing must still remove the left side's own duplicates. The ALL form in the next
  // check keeps all 70 rows.
  EXPECT_EQ(Sorted(Engine(autExcept, true, &e)),
            Sorted(sqlite.Query("SELECT DISTINCT k, t FROM P_L")));
  EXPECT_EQ(Sorted(Engine(autExcept, false, &e)), Sorted(sqlite.Query("SELECT k, t FROM P_L")));
}

TEST_P(SetOperationTest, AllFormsKeepCopiesAsAMultisetModelDoes) {
  for (const std::vector<std::string>& columns :
       {std::vector<std::string>{"t"}, std::vector<std::string>{"k", "t"}}) {
    std::string list;
    for (const std::string& c : columns) list += (list.empty() ? "" : ", ") + c;
    SCOPED_TRACE(list);
    const auto left = Counts(sqlite.Query("SELECT " + list + " FROM P_L"));
    const auto right = Counts(sqlite.Query("SELECT " + list + " FROM P_R"));
    std::map<std::string, int> intersect, except;
    // For m copies on the left and n on the right, INTERSECT ALL keeps the smaller number and
    // EXCEPT ALL keeps m - n. With 5 and 3 that is 3 and 2; with 2 and 3 it is 2 and none. A row
    // found only on the right belongs to neither result, so looping over the left is enough.
    for (const auto& [row, m] : left) {
      const auto it = right.find(row);
      const int n = it == right.end() ? 0 : it->second;
      // Zero counts are left out, because the engine's map has no entry for a row it didn't return
      // and the two maps would then differ.
      if (std::min(m, n) > 0) intersect[row] = std::min(m, n);
      if (m - n > 0) except[row] = m - n;
    }
    EXPECT_FALSE(intersect.empty());
    EXPECT_EQ(Counts(Engine(autIntersect, false, nullptr, columns)), intersect);
    EXPECT_EQ(Counts(Engine(autExcept, false, nullptr, columns)), except);
    // Only the single-column list has rows that read just "NULL" or "a". The lookups below insert
    // missing keys, so they have to follow the comparisons above.
    if (columns.size() == 1) {
      // Rows there more than once on both sides (nulls too): the forms differ from the set ones.
      EXPECT_GT(intersect["NULL"], 1);
      EXPECT_GT(except["a"] + except["c"], 1);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, SqliteCompareTest, ::testing::Values(TStore::Memory, TStore::File),
                         StoreName);
INSTANTIATE_TEST_SUITE_P(Stores, SetOperationTest, ::testing::Values(TStore::Memory, TStore::File),
                         StoreName);

}  // namespace
}  // namespace sqltest
