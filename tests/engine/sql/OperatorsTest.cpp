// Operator trees built in code over in-memory tables: name resolution, select lists, ordering,
// DISTINCT, TOP, joins, set operations and grouping, and what they leave in "TEMP".
#include "tests/engine/sql/QueryTestSupport.h"

#include "engine/dataset/Database.h"

namespace sqltest {
namespace {

using V = TValue;

class OperatorsTest : public ::testing::Test {
 protected:
  OperatorsTest()
      : people("P_People", {{"ID", aftInteger}, {"Name", aftString, 10}, {"Town", aftInteger}},
               {{"ByID", "ID"}}),
        towns("P_Towns", {{"ID", aftInteger}, {"Name", aftString, 10}}) {
    people.Add({V::Of(1), V::Str("Ana"), V::Of(10)});
    people.Add({V::Of(2), V::Str("bia"), V::Of(20)});
    people.Add({V::Of(3), V::Str("Caio"), V::N()});
    people.Add({V::Of(4), V::Str("Ana"), V::Of(30)});
    towns.Add({V::Of(10), V::Str("Recife")});
    towns.Add({V::Of(20), V::Str("Natal")});
    towns.Add({V::Of(40), V::Str("Belem")});
  }
  TSourceTable people, towns;
};

TEST_F(OperatorsTest, TableWithSelectListAndOrdering) {
  auto t = people.Source("p");
  std::vector<TQorSelectListItem> items{Col("p.Name", "N"), Col("ID")};
  t->SetResultFields(items, false);
  t->SetIndex("Name", "Name", "");
  t->Execute(true, nullptr, nullptr);
  // Texts order by the engine's collation: letters before case.
  EXPECT_EQ(Rows(*t), (std::vector<std::string>{"Caio|3", "bia|2", "Ana|1", "Ana|4"}));
  EXPECT_EQ(t->VisibleDisplayName(0), "N");
}

TEST_F(OperatorsTest, InnerJoinOnKeys) {
  TQorFields k1 = Fields({"p.Town"}), k2 = Fields({"t.ID"});
  auto j = std::make_unique<TQorAOJoin>(people.Source("p"), towns.Source("t"), ajtInner, false, &k1,
                                        &k2, nullptr);
  std::vector<TQorSelectListItem> items{Col("p.Name"), Col("t.Name")};
  j->SetResultFields(items, false);
  j->Execute(true, nullptr, nullptr);
  EXPECT_EQ(Sorted(Rows(*j)), (std::vector<std::string>{"Ana|Recife", "bia|Natal"}));
  EXPECT_TRUE(j->IsMaterialized());
}

}  // namespace
}  // namespace sqltest
