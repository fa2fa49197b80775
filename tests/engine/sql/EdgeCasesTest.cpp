// Column names, refusals, named and temporary result tables, locks and counts of the operators.
#include "engine/sql/Query.h"
#include "tests/engine/sql/QueryTestSupport.h"

namespace sqltest {
namespace {

using V = TValue;

// The three small tables each test joins, unites or groups. Their column names differ only in case
// in places (A and a), so a lookup by name must ignore case, and their values don't overlap in the
// first column, so a value shows which table it came from.
class EdgeCasesTest : public ::testing::Test {
 protected:
  EdgeCasesTest()
      : t1("P_T1", {{"A", aftInteger}, {"k", aftInteger}}),
        t2("P_T2", {{"a", aftInteger}, {"k", aftInteger}}),
        t3("P_T3", {{"A", aftInteger}, {"Name", aftString, 10}}) {
    // After the loop t1 holds (0,0), (1,1), (2,0), (3,1) and t2 holds (10,0), (11,1), (12,0),
    // (13,NULL). Each k of 0 or 1 has two rows in t1, and the null in t2 is there for the outer
    // join. The row counts and texts expected below are worked out from these rows, so a change
    // here changes them too.
    for (int i = 0; i < 4; ++i) {
      t1.Add({V::Of(i), V::Of(i % 2)});
      t2.Add({V::Of(10 + i), i == 3 ? V::N() : V::Of(i % 2)});
    }
    // A single row, so a cross join with t3 leaves the number of rows as it was.
    t3.Add({V::Of(7), V::Str("x")});
  }
  TSourceTable t1, t2, t3;
};

TEST_F(EdgeCasesTest, RepeatedColumnNamesAreMadeUnique) {
  auto inner = std::make_unique<TQorAOJoin>(t1.Source("p"), t2.Source("q"), ajtCross, false,
                                            nullptr, nullptr, nullptr);
  TQorAOJoin top(std::move(inner), t3.Source("r"), ajtCross, false, nullptr, nullptr, nullptr);
  std::vector<TQorSelectListItem> items{Col("p.A"), Col("q.a"), Col("r.A")};
  top.SetResultFields(items, false);
  std::vector<std::string> names;
  // Visible numbers count the selected columns; FieldLink takes the operator's own field number,
  // hence the conversion.
  for (int32_t i = 0; i < top.VisibleFieldCount(); ++i)
    names.push_back(top.FieldLink(top.GetFieldNoByVisibleNumber(i)).FieldName);
  EXPECT_EQ(names, (std::vector<std::string>{"A", "a_1", "A_12"}));
  top.Execute(true, nullptr, nullptr);
  // 4 rows of p times 4 of q times 1 of r.
  EXPECT_EQ(Rows(top).size(), 16u);
  // An unqualified name found in both inputs takes the left one.
  TQorAOJoin j(t1.Source("p"), t2.Source("q"), ajtCross, false, nullptr, nullptr, nullptr);
  std::vector<TQorSelectListItem> k{Col("k"), Col("A")};
  j.SetResultFields(k, false);
  j.Execute(true, nullptr, nullptr);
  // The second column shows the side taken: A is 0 only in p, as q.a starts at 10.
  EXPECT_EQ(Sorted(Rows(j)).front(), "0|0");
  EXPECT_EQ(Rows(j).size(), 16u);
}

TEST_F(EdgeCasesTest, ComputedColumnsWithoutAliasAreNamedExpr) {
  TQorAOTableExpr expr(t1.Source());
  std::vector<TQorSelectListItem> items{Expr("A * 10"), Expr("k + 1", "Next")};
  expr.SetResultFields(items, false);
  expr.Execute(true, nullptr, nullptr);
  EXPECT_EQ(expr.VisibleDisplayName(0).rfind("Expr{", 0), 0u);
  // Only the start and the length are checked: 4 characters for Expr and 38 from the opening brace
  // on. The text between the braces isn't part of what the test fixes.
  EXPECT_EQ(expr.VisibleDisplayName(0).size(), 4u + 38u);
  EXPECT_EQ(expr.VisibleDisplayName(1), "Next");
  EXPECT_EQ(Sorted(Rows(expr)), (std::vector<std::string>{"0|1", "10|2", "20|1", "30|2"}));
}

// A result table made in TEMP takes its rows through its cursor: every kind of value, a text of
// the column's full size, an empty text (stored as null) and nulls come back as read, ordered
// by the index made after the rows, and TOP with a first row counts the rows written.
TEST(ResultTableRows, ComeBackAsTheyWereReadInOrderAndCounted) {
  TSourceTable t("P_Vals", {{"ID", aftInteger}, {"D", aftDouble}, {"S", aftString, 5}});
  t.Add({V::Of(1), V::Real(1.5), V::Str("abcde")});
  t.Add({V::Of(2), V::N(), V::Str("")});
  t.Add({V::Of(3), V::Real(-2.25), V::N()});
  t.Add({V::Of(4), V::Real(0), V::Str("a")});
  // Counts in TEMP are compared with the one at the start, so tables left there by other code
  // don't matter.
  const size_t tempBefore = TempTables().size();
  {
    auto source = t.Source();
    std::vector<TQorSelectListItem> cols{Col("ID"), Col("D"), Col("S")};
    source->SetResultFields(cols, false);
    // The rows are added with ID 1 to 4 and expected back from 4 to 1, so a result left in the
    // order of insertion can't pass for one ordered by the index.
    source->SetIndex("ID", "ID", "");
    TQorAOTableExpr expr(std::move(source));
    std::vector<TQorSelectListItem> shown{Col("ID"), Col("D"), Col("S")};
    expr.SetResultFields(shown, false);
    expr.Execute(true, nullptr, nullptr);
    const std::vector<std::string> expected{"4|0|a", "3|-2.25|NULL", "2|NULL|NULL", "1|1.5|abcde"};
    EXPECT_EQ(Rows(expr), expected);
    EXPECT_EQ(expr.RecordCount(), 4);
    // The second pass must start again at the first row and give the same rows after a full read
    // and a count.
    EXPECT_EQ(Rows(expr), expected);
    // The whole tree of two operators adds one table: the source below contributes none of its
    // own.
    EXPECT_EQ(TempTables().size(), tempBefore + 1);
  }
  {
    TQorAOTableExpr expr(t.Source());
    std::vector<TQorSelectListItem> shown{Col("ID"), Col("S")};
    expr.SetResultFields(shown, false);
    // Two rows starting at the second: IDs 2 and 3 of the four. Both show NULL for S, the first
    // because its empty text was stored as null. RecordCount must then be 2, not the 4 of the
    // source.
    expr.SetTopRowCount(2, 2);
    expr.Execute(true, nullptr, nullptr);
    EXPECT_EQ(Rows(expr), (std::vector<std::string>{"2|NULL", "3|NULL"}));
    EXPECT_EQ(expr.RecordCount(), 2);
  }
  // Checked outside the blocks, since the result tables go only when their operators are
  // destroyed.
  EXPECT_EQ(TempTables().size(), tempBefore);
}

TEST_F(EdgeCasesTest, TempHoldsNoResultTableOnceATreeIsFreed) {
  const size_t before = TempTables().size();
  {
    // The join is given pointers to these lists, so they are declared before it and outlive it.
    TQorFields k1 = Fields({"p.k"}), k2 = Fields({"q.k"});
    TQorAOJoin j(t1.Source("p"), t2.Source("q"), ajtFullOuter, false, &k1, &k2, nullptr);
    std::vector<TQorSelectListItem> items{Col("p.A"), Col("q.a")};
    j.SetResultFields(items, true);
    j.Execute(true, nullptr, nullptr);
    EXPECT_GT(TempTables().size(), before);
  }
  EXPECT_EQ(TempTables().size(), before);
  // A failure while the result is being written: the table made for it goes too.
  {
    auto inner = std::make_unique<TQorAOJoin>(t1.Source("p"), t2.Source("q"), ajtCross, false,
                                              nullptr, nullptr, nullptr);
    TQorAOTableExpr expr(std::move(inner));
    // The divisor is 0 for each q row whose k isn't null, so the error comes from evaluating rows.
    // SetResultFields stands outside EXPECT_THROW and must accept the expression; only Execute may
    // fail.
    std::vector<TQorSelectListItem> items{Expr("p.A / (q.k - q.k)")};
    expr.SetResultFields(items, false);
    EXPECT_THROW(expr.Execute(true, nullptr, nullptr), std::exception);
  }
  EXPECT_EQ(TempTables().size(), before);
  // And a failure in a constructor.
  EXPECT_EQ(CodeOf([&] {
              TQorFields k1 = Fields({"p.nope"}), k2 = Fields({"q.k"});
              TQorAOJoin j(t1.Source("p"), t2.Source("q"), ajtInner, false, &k1, &k2, nullptr);
            }),
            10331);
  EXPECT_EQ(TempTables().size(), before);
}

TEST_F(EdgeCasesTest, ResultTableNamesAreDrawnABoundedNumberOfTimes) {
  TQorTable taken;
  taken.SetDatabaseName("TEMP");
  // The name source below is handed the prefix and returns prefix plus TAKEN, which gives exactly
  // this name. The table must exist before the first Execute for the draws to collide.
  taken.SetTableName("TEMPORARY_TABLE_TAKEN");
  taken.AdvFieldDefs().Add("x", aftInteger);
  taken.CreateTable();
  int draws = 0;
  // Installing a source returns the previous one, which is kept here and put back on every way out
  // of the test. Without that, later tests would draw these fixed names, and the lambda would be
  // left with a reference to a dead draws. Being declared after draws, restore is destroyed before
  // it.
  struct TRestore {
    TQorNameSource old;
    ~TRestore() { SetResultTableNameSource(std::move(old)); }
  } restore{SetResultTableNameSource([&](const std::string& prefix) {
    ++draws;
    return draws <= 3 ? prefix + "TAKEN" : prefix + "FREE";
  })};
  std::vector<TQorSelectListItem> all;
  {
    // Taken three times, then free.
    TQorAOTableExpr expr(t1.Source());
    expr.SetResultFields(all, false);
    expr.Execute(true, nullptr, nullptr);
    // Draws 1 to 3 return the taken name and draw 4 the free one, so a fourth call proves that
    // each collision led to a new draw and that the drawing stopped at the first free name.
    EXPECT_EQ(draws, 4);
    EXPECT_EQ(expr.ResultDataset()->TableName(), "TEMPORARY_TABLE_FREE");
  }
  // The returned source is dropped on purpose: it is the counting lambda, while restore still
  // holds the one from before the test.
  SetResultTableNameSource([](const std::string& prefix) { return prefix + "TAKEN"; });
  {
    TQorAOTableExpr expr(t1.Source());
    expr.SetResultFields(all, false);
    // This source never gives a free name, so without a limit Execute would draw forever; it must
    // give up with 10315.
    EXPECT_EQ(CodeOf([&] { expr.Execute(true, nullptr, nullptr); }), 10315);
  }
  taken.DeleteTable();
}

TEST_F(EdgeCasesTest, SelectIntoWritesTheNamedTableOnlyWhenImmediate) {
  {
    TQorAOTableExpr expr(t1.Source());
    // Only the second flag differs from the call on plain further down, and it decides whether the
    // result goes to the named table.
    expr.SetResultTable(true, true, "MEMORY", "P_Into");
    std::vector<TQorSelectListItem> items{Col("A")};
    expr.SetResultFields(items, false);
    expr.Execute(true, nullptr, nullptr);
    EXPECT_EQ(expr.ResultDataset()->TableName(), "P_Into");
  }
  TQorTable into;
  into.SetDatabaseName("MEMORY");
  into.SetTableName("P_Into");
  // The operator is already destroyed here: unlike a result table in TEMP, the named one stays
  // behind and has to be deleted by the caller.
  ASSERT_TRUE(into.Exists());
  into.Open();
  EXPECT_EQ(into.RecordCount(), 4);
  into.Close();
  // The table must go before the second half, or the last check would find this one and fail. The
  // into object keeps its names and is used again for that check.
  into.DeleteTable();
  TQorAOTableExpr plain(t1.Source());
  plain.SetResultTable(true, false, "MEMORY", "P_Into");
  std::vector<TQorSelectListItem> items{Col("A")};
  plain.SetResultFields(items, false);
  plain.Execute(true, nullptr, nullptr);
  EXPECT_FALSE(into.Exists());
}

TEST_F(EdgeCasesTest, SetOperationRefusals) {
  // Builds, runs and reads one set operation over t1 and t3. An error from any of these steps
  // reaches the caller, and the rows are returned as texts, so they outlive the operator.
  auto make = [&](TQorUnionType type, bool distinct, std::vector<TQorSelectListItem> left,
                  std::vector<TQorSelectListItem> right, bool corresponding = false) {
    auto a = t1.Source();
    auto b = t3.Source();
    a->SetResultFields(left, false);
    b->SetResultFields(right, false);
    TQorAOUnion u(std::move(a), std::move(b), type, nullptr, nullptr, corresponding, distinct,
                  nullptr);
    u.Execute(true, nullptr, nullptr);
    return Rows(u);
  };
  // Inputs of different widths: refused with both counts, unless paired by name.
  try {
    // Caught by hand and not through CodeOf, because the message is checked as well as the code.
    make(autUnion, false, {Col("A"), Col("k")}, {Col("A")});
    ADD_FAILURE() << "no error";
  } catch (const EQorException& e) {
    EXPECT_EQ(e.NativeError(), 10338);
    EXPECT_NE(std::string(e.what()).find("L1 = 2, L2 = 1"), std::string::npos);
  }
  // Paired by name, only A is common to both sides and k drops out: 4 rows of t1 and 1 of t3 give
  // 5.
  EXPECT_EQ(make(autUnion, false, {Col("A"), Col("k")}, {Col("A")}, true).size(), 5u);
  // Both sides have one column, so the refusal for different widths can't come first and hide the
  // one for the unknown type.
  EXPECT_EQ(CodeOf([&] { make(static_cast<TQorUnionType>(7), false, {Col("A")}, {Col("A")}); }),
            10336);
}

TEST(SetOperationBlobs, UnionAllKeepsThemTheOthersRefuseThem) {
  TQorTable t;
  t.SetDatabaseName("MEMORY");
  t.SetTableName("P_Blobs");
  t.AdvFieldDefs().Add("ID", aftInteger);
  t.AdvFieldDefs().Add("B", aftBlob);
  t.AdvFieldDefs().Add("M", aftMemo);
  t.AdvFieldDefs().Add("G", aftGuid, 38);
  t.CreateTable();
  t.Open();
  t.Append();
  t.FieldByName("ID").SetAsInteger(1);
  t.FieldByName("B").SetAsString("bytes");
  t.FieldByName("M").SetAsString("memo");
  t.Post();
  t.Close();
  // Each call opens the table through a dataset of its own, owned by the operator, so the two
  // inputs of a union don't share a cursor. G was never set and is null in the row.
  auto source = [] {
    auto d = std::make_unique<TQorTable>();
    d->SetDatabaseName("MEMORY");
    d->SetTableName("P_Blobs");
    auto op = std::make_unique<TQorAOTable>("P_Blobs", "", nullptr, std::move(d));
    std::vector<TQorSelectListItem> all{Col("ID"), Col("B"), Col("M"), Col("G")};
    op->SetResultFields(all, false);
    return op;
  };
  {
    TQorAOUnion u(source(), source(), autUnion, nullptr, nullptr, false, false, nullptr);
    u.Execute(true, nullptr, nullptr);
    EXPECT_EQ(u.VisibleFieldCount(), 4);
    int rows = 0;
    TQorVariant v;
    for (u.First(); !u.Eof(); u.Next(), ++rows) {
      // Visible columns count from 0: ID is 0, B is 1 and M is 2.
      u.GetFieldValue(v, u.GetFieldNoByVisibleNumber(1), true, false);
      // The text is built from pointer and length, with no reliance on a closing zero after the
      // bytes.
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(v.pData()), v.DataSize()), "bytes");
      u.GetFieldValue(v, u.GetFieldNoByVisibleNumber(2), true, false);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(v.pData()), v.DataSize()), "memo");
    }
    EXPECT_EQ(rows, 2);
  }
  // The comparing operations are refused with and without distinct. No Execute is called, so the
  // constructor itself must throw.
  for (auto [kind, unique] : {std::pair{autUnion, true}, std::pair{autIntersect, true},
                              std::pair{autIntersect, false}, std::pair{autExcept, false}}) {
    // Copied to plain variables because before C++20 a lambda can't capture a structured binding.
    const TQorUnionType type = kind;
    const bool distinct = unique;
    EXPECT_EQ(CodeOf([&] {
                TQorAOUnion u(source(), source(), type, nullptr, nullptr, false, distinct, nullptr);
              }),
              20295);
  }
  t.DeleteTable();
}

// A GUID column has an order (ORDER BY and GROUP BY sort it, an index holds it): DISTINCT and the
// set operations that compare rows take it as well.
TEST(SetOperationGuids, DistinctAndTheComparingSetOperationsTakeThem) {
  TSourceTable t("P_Guids", {{"ID", aftInteger}, {"G", aftGuid, 38}});
  const std::string a = "{11111111-2222-3333-4444-555555555555}";
  const std::string b = "{AAAAAAAA-2222-3333-4444-555555555555}";
  t.Add({V::Of(1), V::Str(a)});
  t.Add({V::Of(2), V::Str(a)});
  t.Add({V::Of(3), V::Str(b)});
  t.Add({V::Of(4), V::N()});
  auto rows = [](const std::string& sql) {
    TQorQuery q;
    q.SetDatabaseName("MEMORY");
    q.SetSQL(sql);
    q.Open();
    std::vector<std::string> out;
    for (; !q.Eof(); q.Next())
      out.push_back(q.Fields(0).IsNull() ? "null" : q.Fields(0).AsString());
    return Sorted(out);
  };
  // In the order Sorted gives: the lower-case n of null comes before the opening brace of the GUID
  // texts.
  const std::vector<std::string> distinct = {"null", a, b};
  EXPECT_EQ(rows("SELECT DISTINCT G FROM P_Guids"), distinct);
  EXPECT_EQ(rows("SELECT G FROM P_Guids UNION SELECT G FROM P_Guids WHERE ID = 3"), distinct);
  // IDs 1 and 2 both hold a, and INTERSECT without ALL returns it once.
  EXPECT_EQ(rows("SELECT G FROM P_Guids WHERE ID < 3 INTERSECT SELECT G FROM P_Guids"),
            (std::vector<std::string>{a}));
  // The right side holds a, a and null (IDs 1, 2 and 4). Only b is left, so a null on the left
  // counts as equal to a null on the right here, unlike in a join key.
  EXPECT_EQ(rows("SELECT G FROM P_Guids EXCEPT SELECT G FROM P_Guids WHERE ID <> 3"),
            (std::vector<std::string>{b}));
}

TEST_F(EdgeCasesTest, GroupingRefusalsAndAliases) {
  // The select list goes in twice: to the constructor, which needs it with the grouping columns,
  // and to SetResultFields. Both lists are locals that outlive the operator.
  auto group = [&](std::vector<std::string> by, std::vector<TQorSelectListItem> items) {
    TQorFields list = Fields(by);
    TQorAOGroupBy g(t1.Source(), &list, &items);
    g.SetResultFields(items, false);
    g.Execute(true, nullptr, nullptr);
    return Rows(g);
  };
  // Three separate refusals: a plain column that isn't grouped, an expression over such a column,
  // and a grouping column that doesn't exist.
  EXPECT_EQ(CodeOf([&] { group({"k"}, {Col("A"), Expr("COUNT(*)")}); }), 10342);
  EXPECT_EQ(CodeOf([&] { group({"k"}, {Expr("A + 1"), Expr("COUNT(*)")}); }), 20269);
  EXPECT_EQ(CodeOf([&] { group({"nope"}, {Expr("COUNT(*)")}); }), 20245);
  // For k = 0 the sum of A is 0 + 2, doubled 4; for k = 1 it is 1 + 3, doubled 8. Arithmetic is
  // allowed around an aggregate and over a grouped column.
  EXPECT_EQ(Sorted(group({"k"}, {Col("k"), Expr("SUM(A) * 2"), Expr("k + 1")})),
            (std::vector<std::string>{"0|4|1", "1|8|2"}));
  // GROUP BY the alias of a computed column of the input.
  auto input = std::make_unique<TQorAOTableExpr>(t1.Source());
  std::vector<TQorSelectListItem> computed{Expr("k * 5", "kk"), Col("A")};
  // The alias kk exists only once the input has its result columns, so this comes before the
  // grouping operator is built on it. The values of kk are 0, 5, 0, 5, two rows for each group.
  input->SetResultFields(computed, false);
  TQorFields by = Fields({"kk"});
  std::vector<TQorSelectListItem> items{Col("kk"), Expr("COUNT(*)")};
  TQorAOGroupBy g(std::move(input), &by, &items);
  g.SetResultFields(items, false);
  g.Execute(true, nullptr, nullptr);
  EXPECT_EQ(Sorted(Rows(g)), (std::vector<std::string>{"0|2", "5|2"}));
}

TEST_F(EdgeCasesTest, JoinKeyRefusals) {
  // Both key lists name columns of the left input p, so no condition links the two sides. The next
  // case gives lists of different lengths, 1 and 2.
  TQorFields same1 = Fields({"p.A"}), same2 = Fields({"p.k"});
  EXPECT_EQ(CodeOf([&] {
              TQorAOJoin j(t1.Source("p"), t2.Source("q"), ajtInner, false, &same1, &same2,
                           nullptr);
            }),
            10334);
  TQorFields one = Fields({"p.A"}), two = Fields({"q.a", "q.k"});
  EXPECT_EQ(CodeOf([&] {
              TQorAOJoin j(t1.Source("p"), t2.Source("q"), ajtInner, false, &one, &two, nullptr);
            }),
            10332);
  // Null keys never join; a left join keeps every left row once.
  TQorFields k1 = Fields({"q.k"}), k2 = Fields({"p.k"});
  TQorAOJoin j(t2.Source("q"), t1.Source("p"), ajtLeftOuter, false, &k1, &k2, nullptr);
  std::vector<TQorSelectListItem> items{Col("q.a"), Col("p.A")};
  j.SetResultFields(items, false);
  j.Execute(true, nullptr, nullptr);
  const auto rows = Rows(j);
  // The q rows 10, 11 and 12 each meet two p rows with the same k, which makes 6; row 13, with its
  // null key, is kept once with NULL for p.A.
  EXPECT_EQ(rows.size(), 7u);
  EXPECT_EQ(std::count(rows.begin(), rows.end(), "13|NULL"), 1);
}

TEST_F(EdgeCasesTest, ColumnAccessRefusals) {
  auto t = t1.Source();
  std::vector<TQorSelectListItem> items{Col("k")};
  t->SetResultFields(items, false);
  TQorVariant v;
  // Field number 9 is beyond the table's two columns; number 0 exists but isn't among the selected
  // ones. The two cases have codes of their own.
  EXPECT_EQ(CodeOf([&] { t->GetFieldValue(v, 9, true, false); }), 10307);
  EXPECT_EQ(CodeOf([&] { t->GetFieldValue(v, 0, true, false); }), 10310);  // A is not selected
  // One column is selected, so 0 is the only valid visible number.
  EXPECT_EQ(CodeOf([&] { t->GetFieldNameByVisibleNumber(1); }), 20243);
  EXPECT_EQ(CodeOf([&] {
              std::vector<TQorSelectListItem> bad{Col("zz")};
              t1.Source()->SetResultFields(bad, false);
            }),
            10305);
  EXPECT_EQ(CodeOf([&] {
              // The column k exists, but the qualifier doesn't match the source's alias p, which
              // is told apart from the unknown column above.
              std::vector<TQorSelectListItem> bad{Col("other.k")};
              t1.Source("p")->SetResultFields(bad, false);
            }),
            30327);
}

TEST_F(EdgeCasesTest, SourceLocksAndSixtyFourBitCounts) {
  TQorFields none;
  auto inner = std::make_unique<TQorAOJoin>(t1.Source(), t2.Source(), ajtCross, false, nullptr,
                                            nullptr, nullptr);
  TQorAOJoin top(std::move(inner), t3.Source(), ajtCross, false, nullptr, nullptr, nullptr);
  // Locks go through the whole tree down to the three sources. They can be taken before any
  // Execute, but not while the tables are closed: the call then returns false and throws nothing,
  // and works again after OpenTables.
  EXPECT_TRUE(top.LockTables());
  EXPECT_TRUE(top.UnlockTables());
  top.CloseTables();
  EXPECT_FALSE(top.LockTables());
  EXPECT_TRUE(top.OpenTables());
  EXPECT_TRUE(top.LockTables());
  // 4 * 4 * 1, asked of a tree that was never executed.
  EXPECT_EQ(top.RecordCount(), 16);
}

TEST(CrossJoinCount, CountsBeyondThirtyTwoBits) {
  TSourceTable big("P_Big", {{"x", aftInteger}});
  for (int i = 0; i < 2000; ++i) big.Add({V::Of(i)});
  auto inner = std::make_unique<TQorAOJoin>(big.Source(), big.Source(), ajtCross, false, nullptr,
                                            nullptr, nullptr);
  TQorAOJoin top(std::move(inner), big.Source(), ajtCross, false, nullptr, nullptr, nullptr);
  // 2000 * 2000 * 2000 is above the 4294967296 values of 32 bits; a count cut to that width would
  // come out as 3705032704. No Execute is called, so no result of that size is written.
  EXPECT_EQ(top.RecordCount(), int64_t{8000000000});
}

}  // namespace
}  // namespace sqltest

namespace sqltest {
namespace {

TEST_F(EdgeCasesTest, NaturalJoinPairsTheColumnsOfTheSameName) {
  TSourceTable t4("P_T4", {{"a", aftInteger}, {"K", aftInteger}, {"Other", aftInteger}});
  // Against t1, the rows with a = 1 and a = 2 agree in both columns. For a = 3 the k differs (1 in
  // t1, 0 here), and 5 isn't in t1 at all, so pairing by the first column alone would show up as a
  // third row.
  for (auto [a, k] : {std::pair{1, 1}, std::pair{2, 0}, std::pair{3, 0}, std::pair{5, 1}})
    t4.Add({V::Of(a), V::Of(k), V::Of(a * 100)});
  // With the natural flag set no key lists are given: the pairs are A with a and k with K, found
  // without regard to case. Other has no partner and takes no part in the match.
  TQorAOJoin j(t1.Source("p"), t4.Source("q"), ajtInner, true, nullptr, nullptr, nullptr);
  std::vector<TQorSelectListItem> items{Col("p.A"), Col("q.K"), Col("Other")};
  j.SetResultFields(items, false);
  j.Execute(true, nullptr, nullptr);
  EXPECT_EQ(Sorted(Rows(j)), (std::vector<std::string>{"1|1|100", "2|0|200"}));
}

}  // namespace
}  // namespace sqltest
