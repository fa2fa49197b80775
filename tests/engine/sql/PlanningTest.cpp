// The planning services of expressions over real operators and cursors: which operator takes
// which conjunct, join keys, aliases, GROUP BY checks, and the index scan conditions a filter
// gives a table's indexes.
#include "engine/core/QorErrors.h"
#include "engine/storage/RecordSearch.h"
#include "tests/engine/sql/QueryTestSupport.h"

namespace sqltest {
namespace {

using V = TValue;

// A null expression prints as "-", so an operator that was given no filter can be told from one
// whose filter tree is there but has no conjuncts, which prints as "AND()".
std::string Printed(const TQorSQLExpression* e) {
  return e == nullptr ? std::string("-") : e->Print();
}

// Column x is in both tables and y in P_B alone, which lets the tests write both ambiguous and
// unambiguous bare names. No rows are added, so a join run over these tables gives an empty
// result.
class PlanningTest : public ::testing::Test {
 protected:
  PlanningTest()
      : a("P_A", {{"x", aftInteger}, {"s", aftSmallint}, {"Name", aftString, 8}}),
        b("P_B", {{"y", aftInteger}, {"x", aftInteger}}) {}
  TSourceTable a, b;
};

TEST_F(PlanningTest, ConjunctsGoToTheLowestOperatorThatCanEvaluateThem) {
  auto left = a.Source("a");
  auto right = b.Source("b");
  // Building the join moves both unique pointers away, so plain pointers are kept here to read the
  // inputs' filters afterwards.
  TQorAOTable* la = left.get();
  TQorAOTable* rb = right.get();
  auto where = Cond("a.x = 1 AND b.y = 2 AND a.x = b.y AND a.s > b.y");
  TQorFields k1, k2;
  // Takes a.x = b.y out of the tree and splits it into the two key lists. It has to run before the
  // join is built, because the join is given k1 and k2.
  EXPECT_EQ(where->ExtractJoinConditions(la, rb, k1, k2), 1);
  ASSERT_EQ(k1.ItemCount(), 1);
  EXPECT_EQ(k1.Items()[0].TableName + "." + k1.Items()[0].FieldName, "a.x");
  EXPECT_EQ(k2.Items()[0].TableName + "." + k2.Items()[0].FieldName, "b.y");
  TQorAOJoin join(std::move(left), std::move(right), ajtInner, false, &k1, &k2, nullptr);
  where->ApplyFilterParts(&join, nullptr, nullptr, true, false);
  EXPECT_EQ(Printed(la->Filter()), "EQ(a.x, 1)");
  EXPECT_EQ(Printed(rb->Filter()), "EQ(b.y, 2)");
  // a.s > b.y needs a column of each input, so neither table can evaluate it, and it is no
  // equality that could serve as a key. The join itself is the lowest place left for it.
  EXPECT_EQ(Printed(join.Filter()), "GT(a.s, b.y)");
  // Nothing is left behind: of the four conjuncts one became the key pair, two went to the tables
  // and one to the join.
  EXPECT_TRUE(where->IsEmpty());
}

TEST_F(PlanningTest, NothingMovesBelowAnOuterJoin) {
  auto left = a.Source("a");
  auto right = b.Source("b");
  TQorAOTable* la = left.get();
  TQorAOTable* rb = right.get();
  TQorFields k1 = Fields({"a.x"}), k2 = Fields({"b.x"});
  TQorAOJoin join(std::move(left), std::move(right), ajtLeftOuter, false, &k1, &k2, nullptr);
  auto where = Cond("a.x = 1 AND b.y = 2");
  where->ApplyFilterParts(&join, nullptr, nullptr, true, false);
  EXPECT_EQ(Printed(la->Filter()), "-");
  EXPECT_EQ(Printed(rb->Filter()), "-");
  // Both conjuncts stay above the join, joined by one AND. Were b.y = 2 applied to the right input
  // first, a left row whose partner it dropped would come out with nulls instead of being
  // rejected.
  EXPECT_EQ(Printed(join.Filter()), "AND(EQ(a.x, 1), EQ(b.y, 2))");
}

TEST_F(PlanningTest, JoinKeysAndTheirAmbiguity) {
  auto left = a.Source("a");
  auto right = b.Source("b");
  // Written right column first: the first operand still goes to the first list.
  TQorFields k1, k2;
  auto on = Cond("b.x = a.x");
  EXPECT_EQ(on->ExtractJoinConditions(left.get(), right.get(), k1, k2), 1);
  EXPECT_EQ(k1.Items()[0].TableName, "b");
  // The join puts the pair in input order.
  TQorAOJoin join(std::move(left), std::move(right), ajtInner, false, &k1, &k2, nullptr);
  std::vector<TQorSelectListItem> items{Col("a.x"), Col("b.x")};
  join.SetResultFields(items, false);
  join.Execute(true, nullptr, nullptr);
  // Both tables are empty, so what counts here is that the swapped pair k1 = b.x, k2 = a.x
  // resolves against the inputs and the join runs without an exception.
  EXPECT_EQ(Rows(join).size(), 0u);

  auto l2 = a.Source("a");
  auto r2 = b.Source("b");
  TQorFields f1, f2;
  // A bare x is found in both inputs. The code tells which operand is ambiguous: 10404 for the
  // first, 10405 for the second, as the swapped "y = x" below shows.
  EXPECT_EQ(CodeOf([&] { Cond("x = y")->ExtractJoinConditions(l2.get(), r2.get(), f1, f2); }),
            10404);
  EXPECT_EQ(CodeOf([&] { Cond("y = x")->ExtractJoinConditions(l2.get(), r2.get(), f1, f2); }),
            10405);
  // Both columns of one input: a filter of that input, not a key.
  auto same = Cond("a.x = a.s");
  // The count of extracted pairs is 0 and the comparison remains in the tree, where a later
  // ApplyFilterParts can still place it.
  EXPECT_EQ(same->ExtractJoinConditions(l2.get(), r2.get(), f1, f2), 0);
  EXPECT_FALSE(same->IsEmpty());
}

TEST_F(PlanningTest, AliasesAndGroupByChecks) {
  // Column x is shown as y, and the computed x + 1 is shown as z.
  std::vector<TQorSelectListItem> list{Col("x", "y"), Expr("x + 1", "z")};
  list[1].FieldName = "z";
  auto where = Cond("y = 1 AND z = 2");
  where->ReplacePseudonyms(list);
  // The alias y stands for a plain column and is replaced by its name x. The alias z stands for a
  // computed item and keeps its own name.
  EXPECT_EQ(where->Print(), "AND(EQ(x, 1), EQ(z, 2))");

  // Blanks around the names of the list do not matter, and b is accepted although the list lacks
  // it, because it stands inside an aggregate. The bare b of the next check is refused.
  EXPECT_TRUE(Cond("a = 1 OR SUM(b) > 2")->CanBeUsedInGroupBy(" a ; c"));
  EXPECT_FALSE(Cond("b = 1")->CanBeUsedInGroupBy("a;c"));
  EXPECT_TRUE(TQorSQLExpression().CanBeUsedInGroupBy("a"));
}

// ---- index scan conditions ---------------------------------------------------------------------

class ScanConditionTest : public ::testing::TestWithParam<TStore> {
 protected:
  // The option list runs parallel to the index list: the third entry makes ByName
  // case-insensitive, the fifth makes ByD descending. The expected conditions and counts below
  // rest on both the options and the row formula.
  ScanConditionTest()
      : store(GetParam()),
        t("P_Scan",
          {{"x", aftInteger},
           {"s", aftSmallint},
           {"Name", aftString, 8},
           {"a", aftInteger},
           {"b", aftInteger},
           {"d", aftInteger}},
          {{"ByX", "x"}, {"ByS", "s"}, {"ByName", "Name"}, {"ByAB", "a;b"}, {"ByD", "d"}},
          {0, 0, db::ixCaseInsensitive, 0, db::ixDescending}, store.Name()) {
    store.StartTransaction();
    // For i from 0 to 19, x = i % 7 gives the values 0 to 5 three times and 6 twice. The pair a =
    // 1, b = 1 comes at i = 1 and 13. No column gets a null, and s equals i, so s identifies a
    // row.
    for (int i = 0; i < 20; ++i)
      t.Add({V::Of(i % 7), V::Of(i), V::Str(i % 2 ? "abc" : "Abc"), V::Of(i % 3), V::Of(i % 4),
             V::Of(i)});
    store.Commit();
    table.SetDatabaseName(store.Name());
    table.SetTableName("P_Scan");
    table.Open();
  }
  struct TFound {
    std::string Index;
    TQorSearchCondition Condition;
    int32_t KeyFields;
    std::string Key;  // the first key column's value
  };
  // The conditions a filter gives the table's indexes, after the multi-column widening.
  std::vector<TFound> Conditions(const std::string& filter) {
    TQorCursor& c = *table.Handle();
    TQorSQLExpression e;
    e.ParseForFilter(&c, filter, false, false);
    TQorScanSearchConditionArray list;
    list.AddExpression(&e);
    const TQorSessionID session = c.Session ? c.Session->SessionID : TQorSessionID::None;
    list.CreateIndexScanConditionsFromExpressions(c.IndexDefs, session);
    std::vector<TFound> out;
    for (int32_t i = 0; i < list.Count(); ++i) {
      const TQorScanSearchCondition& sc = list[i];
      // An entry that carries an Expression is the one put in by AddExpression, not an index
      // condition. It comes first in the list, which is why the tests below count one entry more
      // and address conditions from 1.
      if (sc.Expression != nullptr) continue;
      const int32_t n = c.IndexDefs.GetDefNumberByObjectId(sc.IndexID);
      const TQorIndexDef& def = c.IndexDefs.GetIndexDef(n);
      // GetFieldValue reads from the cursor's current record buffer, so the condition's key buffer
      // is put in its place for one read. The saved pointer must go back, or the open table would
      // go on with the key as its record.
      uint8_t* saved = c.CurrentRecordBuffer;
      c.CurrentRecordBuffer = sc.KeyRecordBuffer;
      TQorVariant v;
      c.GetFieldValue(v, c.FieldDefs.GetDefNumberByName(def.GetIndexColumn(0).FieldName), true);
      c.CurrentRecordBuffer = saved;
      out.push_back({def.Name, sc.Condition, sc.KeyFieldCount, Show(v)});
      EXPECT_TRUE(sc.CreatedFromExpression);
      // A condition remembers one tree node for each key column it covers, so one widened to a;b
      // has two. Those are the nodes to take out when the index does their work.
      EXPECT_EQ(sc.ParentExpressions.size(), static_cast<size_t>(sc.KeyFieldCount));
    }
    return out;
  }
  // Members are built in this order: the store must exist before t and table, which use its name,
  // and it is destroyed after them.
  TSourceDatabase store;
  TSourceTable t;
  TQorTable table;
};

TEST_P(ScanConditionTest, ComparisonsWithAConstantInEitherOrder) {
  using enum TQorSearchCondition;
  struct TCase {
    const char* filter;
    TQorSearchCondition condition;
  } cases[] = {{"x = 5", scEqual},   {"5 = x", scEqual},         {"x > 5", scGreater},
               {"5 < x", scGreater}, {"x >= 5", scGreaterEqual}, {"5 >= x", scLowerEqual},
               {"x < 5", scLower},   {"x <= 5", scLowerEqual}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.filter);
    const auto found = Conditions(c.filter);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].Index, "ByX");
    // With the constant on the left the comparison is mirrored: 5 >= x gives the same condition as
    // x <= 5.
    EXPECT_EQ(found[0].Condition, c.condition);
    EXPECT_EQ(found[0].Key, "5");
  }
  // A descending column turns the direction around.
  const auto desc = Conditions("d > 5");
  ASSERT_EQ(desc.size(), 1u);
  // In a descending index larger values come first, so the rows with d > 5 lie before the key 5.
  EXPECT_EQ(desc[0].Condition, scLower);
}

TEST_P(ScanConditionTest, ConditionsNoIndexServes) {
  // An OR or NOT gives no bound that every result row must meet, and x + 0 or x = s sets no plain
  // column against a constant. UPPER(Name) = 'Abc' is true for no row, yet a search ignoring case
  // would find rows.
  for (const char* filter :
       {"x <> 5", "x = 5 OR s = 6", "NOT x = 5", "x + 0 = 5", "x = s", "x IN (1, 2)",
        // the column's type cannot hold the constant: a cast key would find other rows
        "x = 1.5", "x > 2.5", "s = 70000", "s < -40000",
        // longer than the column
        "Name = 'abcdefghijk'",
        // a case-sensitive comparison cannot use the case-insensitive index
        "Name = 'abc'", "UPPER(Name) = 'Abc'", "LOWER(Name) = 'ABC'"}) {
    SCOPED_TRACE(filter);
    EXPECT_TRUE(Conditions(filter).empty());
  }
}

TEST_P(ScanConditionTest, UpperOfAColumnUsesTheCaseInsensitiveIndex) {
  // Upper-casing and then comparing with an upper-case text gives the same answer as comparing
  // without regard to case. Both stored spellings, "abc" and "Abc", therefore match, which makes
  // 20 rows.
  const auto found = Conditions("UPPER(Name) = 'ABC'");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].Index, "ByName");
  EXPECT_EQ(found[0].Condition, TQorSearchCondition::scEqual);
  // The rows found are those of the condition itself.
  table.SetFilter("UPPER(Name) = 'ABC'");
  table.SetFilteredValue(true);
  EXPECT_EQ(table.RecordCount(), 20);
  table.SetFilteredValue(false);
}

TEST_P(ScanConditionTest, NullTestsAndTwoColumnEqualities) {
  using enum TQorSearchCondition;
  auto isNull = Conditions("x IS NULL");
  ASSERT_EQ(isNull.size(), 1u);
  EXPECT_EQ(isNull[0].Condition, scEqual);
  EXPECT_EQ(isNull[0].Key, "NULL");
  auto notNull = Conditions("x IS NOT NULL");
  ASSERT_EQ(notNull.size(), 1u);
  // Nulls sort before the values in the index, so IS NOT NULL becomes "greater than the null key",
  // while IS NULL is a plain equality with that key.
  EXPECT_EQ(notNull[0].Condition, scGreater);

  auto both = Conditions("b = 2 AND a = 1");
  ASSERT_EQ(both.size(), 1u);
  EXPECT_EQ(both[0].Index, "ByAB");
  EXPECT_EQ(both[0].KeyFields, 2);
  // The key follows the column order of the index, not that of the filter: a = 1 comes first
  // although b = 2 was written first.
  EXPECT_EQ(both[0].Key, "1");
  // The widening needs an equality on the first column.
  auto range = Conditions("a > 1 AND b = 2");
  ASSERT_EQ(range.size(), 1u);
  // One condition on a alone remains. b = 2 adds none of its own, since no index begins with b.
  EXPECT_EQ(range[0].KeyFields, 1);
}

TEST_P(ScanConditionTest, ChosenNodesLeaveTheTreeAndComeBack) {
  TQorCursor& c = *table.Handle();
  TQorSQLExpression e;
  e.ParseForFilter(&c, "x = 5 AND s = 6", false, false);
  TQorScanSearchConditionArray list;
  list.AddExpression(&e);
  list.CreateIndexScanConditionsFromExpressions(c.IndexDefs, TQorSessionID::None);
  // Entry 0 is the whole expression, entry 1 comes from x = 5 and entry 2 from s = 6.
  ASSERT_EQ(list.Count(), 3);
  e.RemoveExtractedNodes(list, 1, 1);
  EXPECT_EQ(e.Print(), "AND(EQ(s, 6))");
  list.ReturnExtractedConditionsToExpressions(1, 1);
  // A node given back is appended at the end, so the tree keeps its meaning but not its original
  // order.
  EXPECT_EQ(e.Print(), "AND(EQ(s, 6), EQ(x, 5))");
  e.RemoveExtractedNodes(list, 1, 2);
  EXPECT_EQ(e.Print(), "AND()");
  list.ReturnExtractedConditionsToExpressions(1, 2);
}

// A seek for x < 5 also runs over the null keys, which sort lowest, while the comparison is not
// true for a null. Its node must therefore stay in the tree to reject those rows; x > 5 never
// reaches them and its node can leave.
TEST_P(ScanConditionTest, RangesTowardsTheNullsStayInTheTreeWhileTheIndexSeeks) {
  const struct {
    const char* filter;
    const char* during;  // the tree while the index condition is taken out
  } cases[] = {{"x < 5 AND s = 6", "AND(LT(x, 5), EQ(s, 6))"},
               {"5 >= x AND s = 6", "AND(GE(5, x), EQ(s, 6))"},
               {"x > 5 AND s = 6", "AND(EQ(s, 6))"},
               {"5 <= x AND s = 6", "AND(EQ(s, 6))"}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.filter);
    TQorCursor& c = *table.Handle();
    TQorSQLExpression e;
    e.ParseForFilter(&c, k.filter, false, false);
    // Kept to compare lengths later: a node that left and came back stands at the end, so the text
    // may differ while its size must not.
    const std::string before = e.Print();
    TQorScanSearchConditionArray list;
    list.AddExpression(&e);
    list.CreateIndexScanConditionsFromExpressions(c.IndexDefs, TQorSessionID::None);
    ASSERT_EQ(list.Count(), 3);
    e.RemoveExtractedNodes(list, 1, 1);
    EXPECT_EQ(e.Print(), k.during);
    list.ReturnExtractedConditionsToExpressions(1, 1);
    // Given back once: a node left in place is not added a second time.
    EXPECT_EQ(e.Print().size(), before.size());
  }
  // The same with the comparison alone at the root.
  TQorCursor& c = *table.Handle();
  TQorSQLExpression e;
  e.ParseForFilter(&c, "x <= 5", false, false);
  const std::string before = e.Print();
  TQorScanSearchConditionArray list;
  list.AddExpression(&e);
  list.CreateIndexScanConditionsFromExpressions(c.IndexDefs, TQorSessionID::None);
  ASSERT_EQ(list.Count(), 2);
  // The root comparison is a range towards the nulls, so it stays in place, and giving it back
  // must leave the same text instead of a second copy.
  e.RemoveExtractedNodes(list, 1, 1);
  list.ReturnExtractedConditionsToExpressions(1, 1);
  EXPECT_EQ(e.Print(), before);
  // Bounded from the other side as well, the range no longer reaches the nulls.
  for (const char* filter : {"x > 1 AND x < 5", "x IS NOT NULL AND 5 >= x", "d < 9 AND d > 2"}) {
    SCOPED_TRACE(filter);
    TQorSQLExpression both;
    both.ParseForFilter(&c, filter, false, false);
    TQorScanSearchConditionArray pair;
    pair.AddExpression(&both);
    pair.CreateIndexScanConditionsFromExpressions(c.IndexDefs, TQorSessionID::None);
    ASSERT_EQ(pair.Count(), 3);
    both.RemoveExtractedNodes(pair, 1, 2);
    // The lower bound, or IS NOT NULL, already shuts the nulls out, so neither node is needed for
    // rejecting them and both leave the tree.
    EXPECT_EQ(both.Print(), "AND()");
    pair.ReturnExtractedConditionsToExpressions(1, 2);
  }
}

TEST_P(ScanConditionTest, FiltersSeekThroughTheIndexAndFindTheSameRows) {
  // The counts follow from the row formula: x = 5 at i = 5, 12 and 19; x > 5 at 6 and 13; x > 1.5
  // is 20 less the six rows with x 0 or 1. A seek is expected for IS NULL even though it finds
  // nothing.
  struct TCase {
    const char* filter;
    int count;
    bool seeks;
  } cases[] = {{"x = 5", 3, true},     {"5 < x", 2, true},      {"x = 1.5", 0, false},
               {"x > 1.5", 14, false}, {"s = 70000", 0, false}, {"a = 1 AND b = 1", 2, true},
               {"x IS NULL", 0, true}};
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.filter);
    std::vector<TQorScanReport> reports;
    auto old = SetScanObserver([&](const TQorScanReport& r) { reports.push_back(r); });
    table.SetFilter(k.filter);
    table.SetFilteredValue(true);
    int n = 0;
    for (table.First(); !table.Eof(); table.Next()) ++n;
    table.SetFilteredValue(false);
    // The observer holds a reference to the local reports, so the former one is put back before
    // the ASSERT below, which could leave the function early.
    SetScanObserver(old);
    EXPECT_EQ(n, k.count);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports[0].Kind != TQorScanKind::Table, k.seeks);
  }
}

TEST_P(ScanConditionTest, LocateSeeksThroughAnIndexThatServes) {
  // As s numbers the rows, it shows that the first match is found: x = 5 stops at row 5, a = 1
  // with b = 1 at row 1. A key without rows, x = 9, still seeks. A partial key, a case-sensitive
  // search on ByName, and b, which is second in ByAB, walk the table.
  struct TCase {
    const char* fields;
    rtl::Variant value;
    unsigned options;
    int s;  // the found row's s, -1 when none is found
    bool seeks;
  } cases[] = {{"x", rtl::Variant(5), 0, 5, true},
               {"x", rtl::Variant(9), 0, -1, true},
               {"a;b", rtl::Variant::VarArrayOf({rtl::Variant(1), rtl::Variant(1)}), 0, 1, true},
               {"Name", rtl::Variant("ABC"), db::loCaseInsensitive, 0, true},
               {"Name", rtl::Variant("ABC"), 0, -1, false},
               {"Name", rtl::Variant("ab"), db::loCaseInsensitive | db::loPartialKey, 0, false},
               {"b", rtl::Variant(3), 0, 3, false}};
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.fields);
    std::vector<TQorScanReport> reports;
    auto old = SetScanObserver([&](const TQorScanReport& r) { reports.push_back(r); });
    table.First();
    const bool found = table.Locate(k.fields, k.value, k.options);
    SetScanObserver(old);
    EXPECT_EQ(found, k.s >= 0);
    if (found) {
      EXPECT_EQ(table.FieldByName("s").AsInteger(), k.s);
    }
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports[0].Kind != TQorScanKind::Table, k.seeks);
    // A seek reads only the rows of the key.
    if (k.seeks) {
      // Ignoring case, 'ABC' matches all 20 rows, so this bound also demands that Locate stops
      // early instead of reading through every equal key.
      EXPECT_LE(reports[0].RecordsRead, 3);
    }
  }
}

// Both stores must give the same conditions, the same rows and the same choice between seek and
// table walk, so the expected values are not split by store.
INSTANTIATE_TEST_SUITE_P(Stores, ScanConditionTest, ::testing::Values(TStore::Memory, TStore::File),
                         StoreName);

}  // namespace
}  // namespace sqltest
