/*
 * The rows given to MakeDataSet are loaded before Open, so the count right after opening is 3.
 * Append then starts a fourth record, whose fields are set before Post stores it.
 */
#include <gtest/gtest.h>

#include "tests/platform/dataset/Fixture.h"

namespace dstest {
namespace {

TEST(Smoke, OpenWalkAppend) {
  auto ds = MakeDataSet({{"Id", db::ftInteger}, {"Nome", db::ftString, 10}},
                        {{1, "um"}, {2, "dois"}, {3, "três"}});
  ds->Open();
  EXPECT_EQ(ds->RecordCount(), 3);
  EXPECT_EQ(Column(*ds, "Nome"), (std::vector<std::string>{"um", "dois", "três"}));
  ds->Append();
  ds->FieldByName("Id").SetAsInteger(4);
  ds->FieldByName("Nome").SetAsString("quatro");
  ds->Post();
  EXPECT_EQ(Column(*ds, "Id"), (std::vector<std::string>{"1", "2", "3", "4"}));
}

}  // namespace
}  // namespace dstest
