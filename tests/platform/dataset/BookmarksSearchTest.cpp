// Bookmarks (kept across other rows' changes, refused when foreign, stale or deleted), Locate
// and Lookup over two fields, filters and FindFirst to FindLast.
#include <gtest/gtest.h>

#include "tests/platform/dataset/Fixture.h"

namespace dstest {
namespace {

// Checks how a dataset gets back to a row by bookmark and how it picks rows by key or by filter.
// The five rows built here start closed, so each test opens them first; no Serie and nDoc pair
// occurs twice, though "1", "2", "10" and "20" each stand in two rows, so a two-field key has to
// match on both. vNF tells the rows apart: 300 is the third. The tests that walk a table of keys
// return to the first row before each one, which lets them prove that a failed search did not move
// the dataset.
std::unique_ptr<TVectorDataSet> Invoices() {
  return MakeDataSet({{"Serie", db::ftString, 3}, {"nDoc", db::ftString, 9}, {"vNF", db::ftFloat}},
                     {{"1", "10", 100.0},
                      {"1", "20", 200.0},
                      {"2", "10", 300.0},
                      {"2", "20", 400.0},
                      {"A", "Xyz", 500.0}});
}

TEST(Bookmarks, SurviveInsertsAndDeletesOfOtherRows) {
  auto ds = Invoices();
  ds->Open();
  ds->MoveBy(2);
  const db::TBookmark third = ds->GetBookmark();
  ds->First();
  const db::TBookmark first = ds->GetBookmark();
  // Inserting at the first row puts the new one ahead of both bookmarked rows, so a bookmark that
  // merely held a row number would now point one row too early.
  ds->Insert();
  ds->FieldByName("Serie").SetAsString("0");
  ds->Post();
  ds->Last();
  ds->Delete();
  ds->Append();
  ds->FieldByName("Serie").SetAsString("9");
  ds->Post();
  ds->GotoBookmark(third);
  EXPECT_EQ(ds->FieldByName("vNF").AsFloat(), 300.0);
  // The third row is now the fourth: "0" came in before it, while the deleted "A" and the appended
  // "9" lie behind it.
  EXPECT_EQ(ds->RecNo(), 4);
  EXPECT_EQ(ds->CompareBookmarks(ds->GetBookmark(), third), 0);
  ds->GotoBookmark(first);
  EXPECT_EQ(ds->FieldByName("vNF").AsFloat(), 100.0);
  EXPECT_EQ(ds->CompareBookmarks({}, {}), 0);
  // An empty bookmark sorts after a real one, and two empty ones are equal.
  EXPECT_EQ(ds->CompareBookmarks({}, first), 1);
  EXPECT_EQ(ds->CompareBookmarks(first, {}), -1);
}

TEST(Bookmarks, ForeignStaleDeletedAndGarbageAreRefused) {
  auto ds = Invoices();
  auto other = Invoices();
  ds->Open();
  other->Open();
  ds->Next();
  const db::TBookmark mine = ds->GetBookmark();
  const db::TBookmark foreign = other->GetBookmark();
  // Equal lengths make sure that the foreign bookmark is refused for what it holds and not for its
  // size.
  ASSERT_EQ(mine.size(), foreign.size());
  // Both ways in must agree: BookmarkValid answers false without throwing, and GotoBookmark
  // throws.
  auto refused = [&](const db::TBookmark& bm, const char* why) {
    EXPECT_FALSE(ds->BookmarkValid(bm)) << why;
    try {
      ds->GotoBookmark(bm);
      ADD_FAILURE() << why << ": accepted";
    } catch (const db::EDatabaseError& e) {
      EXPECT_STREQ(e.what(), "Invalid bookmark") << why;
    }
  };
  EXPECT_TRUE(ds->BookmarkValid(mine));
  refused(foreign, "another dataset's");
  refused(mine.substr(0, mine.size() - 1), "cut short");
  refused(mine + "x", "too long");
  refused(std::string(mine.size(), '\xff'), "made up");
  // Deleted: the bookmark names a row that is gone.
  ds->GotoBookmark(mine);
  // The refusals above must not have harmed the bookmark: it is used once more to reach its row,
  // and only the deletion makes it invalid.
  ds->Delete();
  refused(mine, "deleted row");
  // Closed, then reopened: bookmarks of the earlier opening are stale.
  const db::TBookmark before = ds->GetBookmark();
  ds->Close();
  // While the dataset is closed BookmarkValid still answers, with false, instead of throwing.
  EXPECT_FALSE(ds->BookmarkValid(before));
  ds->Open();
  refused(before, "earlier opening");
  // No bookmark while inserting.
  ds->Append();
  EXPECT_EQ(ds->GetBookmark(), "");
  ds->Cancel();
}

TEST(Search, LocateOverTwoFieldsWithOptions) {
  auto ds = Invoices();
  ds->Open();
  using V = rtl::Variant;
  EXPECT_TRUE(ds->Locate("Serie;nDoc", V::VarArrayOf({V("2"), V("20")}), 0));
  EXPECT_EQ(ds->FieldByName("vNF").AsFloat(), 400.0);
  // Not found: the current row stays.
  EXPECT_FALSE(ds->Locate("Serie;nDoc", V::VarArrayOf({V("3"), V("10")}), 0));
  EXPECT_EQ(ds->FieldByName("vNF").AsFloat(), 400.0);
  // The stored row is "A" and "Xyz". This try fails on case, the next one because "xy" is not the
  // whole value, and only both options together find row 5.
  EXPECT_FALSE(ds->Locate("Serie;nDoc", V::VarArrayOf({V("a"), V("xy")}), 0));
  EXPECT_FALSE(ds->Locate("Serie;nDoc", V::VarArrayOf({V("a"), V("xy")}), db::loCaseInsensitive));
  EXPECT_TRUE(ds->Locate("Serie;nDoc", V::VarArrayOf({V("a"), V("xy")}),
                         db::loCaseInsensitive | db::loPartialKey));
  EXPECT_EQ(ds->RecNo(), 5);
  EXPECT_TRUE(ds->Locate("vNF", V(200), 0));  // a number against a float field
  EXPECT_EQ(ds->RecNo(), 2);
  EXPECT_THROW(ds->Locate("Serie;nDoc", V("1"), 0), db::EDatabaseError);  // one value for two
  EXPECT_THROW(ds->Locate("Nada", V("1"), 0), db::EDatabaseError);
}

TEST(Search, LookupOverTwoFieldsLeavesTheRecord) {
  auto ds = Invoices();
  ds->Open();
  ds->Last();
  using V = rtl::Variant;
  // One result field gives a plain value; two, as in the next call, give an array in the order
  // they were named.
  EXPECT_EQ(ds->Lookup("Serie;nDoc", V::VarArrayOf({V("1"), V("20")}), "vNF"), V(200.0));
  EXPECT_EQ(ds->Lookup("Serie;nDoc", V::VarArrayOf({V("2"), V("10")}), "nDoc;vNF"),
            V::VarArrayOf({V("10"), V(300.0)}));
  // A key without a match gives Null and raises no error.
  EXPECT_TRUE(ds->Lookup("Serie;nDoc", V::VarArrayOf({V("9"), V("9")}), "vNF").IsNull());
  EXPECT_EQ(ds->RecNo(), 5);
}

TEST(Search, KeysThatOneDoubleCannotTellApartAreFoundExactly) {
  // Past 2^53 whole numbers, and amounts of fourteen whole digits, share their nearest double:
  // the first of the neighbours must not answer for the other.
  using V = rtl::Variant;
  // As doubles, 9007199254740993 rounds to 9007199254740992, the key of row 1. The amounts differ
  // by 0.0001 near 9e13, where neighbouring doubles lie about 0.0156 apart, so all three would
  // compare equal.
  auto ds =
      MakeDataSet({{"Chave", db::ftLargeint}, {"Valor", db::ftBCD}, {"N", db::ftInteger}},
                  {{V(9007199254740992LL), V(rtl::Currency::FromRaw(900000000000000001LL)), 1},
                   {V(9007199254740993LL), V(rtl::Currency::FromRaw(900000000000000002LL)), 2},
                   {V(9007199254740994LL), V(rtl::Currency::FromRaw(900000000000000003LL)), 3}});
  ds->Open();
  struct Case {
    const char* field;
    V key;
    // The value of N in the row to be found, or 0 when no row may match.
    int row;
  } const cases[] = {
      {"Chave", V(9007199254740993LL), 2},
      {"Chave", V(9007199254740994LL), 3},
      {"Chave", V(9007199254740995LL), 0},
      {"Valor", V(rtl::Currency::FromRaw(900000000000000002LL)), 2},
      {"Valor", V(rtl::Currency::FromRaw(900000000000000003LL)), 3},
      {"Valor", V(rtl::Currency::FromRaw(900000000000000004LL)), 0},
      {"N", V(2), 2},
      {"N", V(2.0), 2},
  };
  for (const Case& c : cases) {
    ds->First();
    EXPECT_EQ(ds->Locate(c.field, c.key, 0), c.row != 0) << c.field << " " << c.key.AsString();
    // No case expects row 1, so N being 1 here can only mean that Locate failed and left the
    // dataset where First had put it.
    EXPECT_EQ(ds->FieldByName("N").AsInteger(), c.row == 0 ? 1 : c.row) << c.key.AsString();
    const V found = ds->Lookup(c.field, c.key, "N");
    if (c.row == 0)
      EXPECT_TRUE(found.IsNull()) << c.key.AsString();
    else
      EXPECT_EQ(found, V(c.row)) << c.key.AsString();
  }
}

TEST(Search, AccentedKeysMatchWhetherTypedComposedOrDecomposed) {
  // "Á" as one letter or as "A" and a combining acute: the two spellings of the same name.
  const std::string aguaComposed = "\xC3\x81GUA BRANCA";
  // A hex escape runs on for as long as hex digits follow. It ends here because G is none; before
  // a letter from A to F the literal would have to be split.
  const std::string aguaDecomposed = "A\xCC\x81GUA BRANCA";
  const std::string saoDecomposed = "SA\xCC\x83O JOSE\xCC\x81";
  using V = rtl::Variant;
  auto ds = MakeDataSet({{"Nome", db::ftString, 30}, {"N", db::ftInteger}},
                        {{V("PEDRA"), 1}, {V(aguaComposed), 2}, {V(saoDecomposed), 3}});
  ds->Open();
  struct Case {
    std::string key;
    unsigned options;
    // The value of N in the matching row; 0 means that no row matches.
    int row;
  } const cases[] = {
      {aguaDecomposed, 0, 2},
      {"A\xCC\x81GUA", db::loPartialKey, 2},
      {"a\xCC\x81gua branca", db::loCaseInsensitive, 2},
      {"\xC3\xA1g", db::loCaseInsensitive | db::loPartialKey, 2},
      {"S\xC3\x83O JOS\xC3\x89", 0, 3},  // the stored text is the decomposed one
      {"s\xC3\xA3o", db::loCaseInsensitive | db::loPartialKey, 3},
      {"AGUA BRANCA", 0, 0},  // an accent still counts
  };
  for (const Case& c : cases) {
    ds->First();
    EXPECT_EQ(ds->Locate("Nome", V(c.key), c.options), c.row != 0) << c.key;
    EXPECT_EQ(ds->FieldByName("N").AsInteger(), c.row == 0 ? 1 : c.row) << c.key;
    // Lookup takes no options, so it can be compared only with the cases that search for the
    // exact, whole text.
    if (c.options == 0) {
      const V found = ds->Lookup("Nome", V(c.key), "N");
      EXPECT_EQ(found.IsNull() ? 0 : found.AsInteger(), c.row) << c.key;
    }
  }
}

TEST(Search, FilterTextValuesHoldWhatTheTermsAreMadeOf) {
  // Quoted values may hold " and ", "=", "<>" and a doubled quote for an apostrophe.
  auto ds = MakeDataSet(
      {{"Nome", db::ftString, 30}, {"Uf", db::ftString, 2}},
      {{"Pedra and Cal", "SP"}, {"D'Avila", "RJ"}, {"a=b", "SP"}, {"x<>y", "MG"}, {"Pedra", "SP"}});
  ds->Open();
  // Filtering is switched on while the filter is still empty, so each SetFilter below has to take
  // effect on the open dataset at once, without a Refresh.
  ds->SetFilteredValue(true);
  struct Case {
    const char* filter;
    // The names left in view, in the order of the stored rows.
    std::vector<std::string> names;
  } const cases[] = {
      {"Nome = 'Pedra and Cal'", {"Pedra and Cal"}},
      {"Nome = 'Pedra and Cal' AND Uf = 'SP'", {"Pedra and Cal"}},
      {"Nome = 'D''Avila'", {"D'Avila"}},
      {"Nome = 'a=b'", {"a=b"}},
      {"Nome = 'x<>y'", {"x<>y"}},
      {"Nome <> 'x<>y' and Uf = 'SP'", {"Pedra and Cal", "a=b", "Pedra"}},
      {"Uf = 'SP' and Nome = 'Pedra*'", {"Pedra and Cal", "Pedra"}},
  };
  for (const Case& c : cases) {
    ds->SetFilter(c.filter);
    EXPECT_EQ(ColumnValues(*ds, "Nome"), c.names) << c.filter;
  }
}

TEST(Search, FiltersAndFindRecord) {
  auto ds = Invoices();
  ds->Open();
  // Find with a filter text on an unfiltered dataset: it stays unfiltered.
  ds->SetFilter("Serie = '2'");
  EXPECT_TRUE(ds->FindFirst());
  EXPECT_EQ(ds->RecNo(), 3);
  EXPECT_TRUE(ds->FindNext());
  EXPECT_EQ(ds->RecNo(), 4);
  // A search that runs out of matches clears Found and stays on the last match, row 4.
  EXPECT_FALSE(ds->FindNext());
  EXPECT_FALSE(ds->Found());
  EXPECT_EQ(ds->RecNo(), 4);
  EXPECT_TRUE(ds->FindLast());
  EXPECT_TRUE(ds->FindPrior());
  EXPECT_EQ(ds->RecNo(), 3);
  // All five rows still count: the Find calls used the filter text without hiding anything.
  EXPECT_EQ(ds->RecordCount(), 5);
  // Filtered by text, then also by the event.
  ds->SetFilteredValue(true);
  EXPECT_EQ(ColumnValues(*ds, "nDoc"), (std::vector<std::string>{"10", "20"}));
  // The event narrows what the text lets through: Serie '2' leaves 300 and 400, and only 400 is
  // above 300.
  ds->SetOnFilterRecordValue(
      [](db::TDataSet& d, bool& accept) { accept = d.FieldByName("vNF").AsFloat() > 300; });
  ds->Refresh();
  EXPECT_EQ(ColumnValues(*ds, "vNF"), (std::vector<std::string>{"400"}));
  // Without the text the event decides alone, which brings 500 back.
  ds->SetFilter("");
  EXPECT_EQ(ColumnValues(*ds, "vNF"), (std::vector<std::string>{"400", "500"}));
  // A failing handler does not stop the scan; its failure goes to the handler of the
  // application.
  std::vector<std::string> reported;
  db::SetApplicationExceptionHandler(
      [&](const std::exception& e) { reported.push_back(e.what()); });
  ds->SetOnFilterRecordValue([](db::TDataSet& d, bool& accept) {
    if (d.FieldByName("nDoc").AsString() == "20") throw db::EDatabaseError("falhou");
    accept = true;
  });
  ds->Refresh();
  // The handler throws for the two rows whose nDoc is "20", yet all five are in view: a row whose
  // handler fails is kept.
  EXPECT_EQ(ColumnValues(*ds, "vNF").size(), 5u);
  EXPECT_FALSE(reported.empty());
  // The handler holds a reference to the local list, so it has to be taken out before the test
  // returns.
  db::SetApplicationExceptionHandler(nullptr);
  ds->SetFilteredValue(false);
  ds->SetFilter("Serie = 'a*'");
  ds->SetFilterOptionsValue(db::foCaseInsensitive);
  // 'a*' finds "A" in row 5 only because the filter options ignore case.
  EXPECT_TRUE(ds->FindFirst());
  EXPECT_EQ(ds->RecNo(), 5);
}

}  // namespace
}  // namespace dstest
