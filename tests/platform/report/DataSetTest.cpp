#include <gtest/gtest.h>

#include "platform/report/DataSet.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace report;

// The documents list of the layouts: two entries per row, the right one filled later.
class DataSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_.AddFieldDef("TIPO_1", 5);
    data_.AddFieldDef("CNPJCPF_1", 10);
    data_.AddFieldDef("TIPO_2", 5);
    data_.CreateDataSet();
    data_.LogChanges = false;
  }
  std::vector<std::string> Column(const char* field) {
    std::vector<std::string> out;
    for (data_.First(); !data_.Eof(); data_.Next())
      out.push_back(data_.FieldByName(field).AsString());
    return out;
  }
  TClientDataSet data_;
};

TEST_F(DataSetTest, TextsLongerThanTheFieldAreCutToItsWidthInCharacters) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"NF", "NF"},
      {"NF-E 123456789", "NF-E "},
      {"ÁÉÍÓÚÇ", "ÁÉÍÓÚ"},  // characters, not bytes
      {"", ""},
  };
  for (const auto& c : cases) {
    data_.Append();
    data_.FieldByName("TIPO_1").SetAsString(c.in);
    data_.Post();
    EXPECT_EQ(data_.FieldByName("tipo_1").AsString(), c.out) << c.in;
  }
  EXPECT_EQ(data_.RecordCount(), 4);
}

TEST_F(DataSetTest, MovingPostsARowLeftOpenAndWalksInInsertionOrder) {
  EXPECT_TRUE(data_.IsEmpty());
  data_.First();
  EXPECT_TRUE(data_.Eof()) << "an empty dataset starts at its end";
  const char* kinds[] = {"A", "B", "C", "D", "E"};
  for (int k = 0; k < 5; ++k) {
    if (k % 2 == 0) {
      data_.Append();
      data_.FieldByName("TIPO_1").SetAsString(kinds[k]);
    } else {
      data_.FieldByName("TIPO_2").SetAsString(kinds[k]);
      data_.Post();
    }
  }
  EXPECT_EQ(data_.State(), TDataSetState::dsInsert);
  data_.First();  // posts the last row, which has only its left entry
  EXPECT_EQ(data_.State(), TDataSetState::dsBrowse);
  EXPECT_EQ(Column("TIPO_1"), (std::vector<std::string>{"A", "C", "E"}));
  EXPECT_EQ(Column("TIPO_2"), (std::vector<std::string>{"B", "D", ""}));
  data_.First();
  EXPECT_EQ(data_.RecNo(), 1);
  data_.Next();
  data_.Edit();
  data_.FieldByName("CNPJCPF_1").SetAsString("12345678901234");
  data_.Post();
  EXPECT_EQ(Column("CNPJCPF_1"), (std::vector<std::string>{"", "1234567890", ""}));
}

TEST_F(DataSetTest, EmptyingAndReopeningKeepsTheFields) {
  data_.Append();
  data_.FieldByName("TIPO_1").SetAsString("X");
  data_.Post();
  data_.EmptyDataSet();
  EXPECT_TRUE(data_.IsEmpty());
  data_.Close();
  EXPECT_FALSE(data_.Active());
  EXPECT_THROW(data_.Append(), EDatabaseError);
  data_.Open();
  EXPECT_EQ(data_.FieldCount(), 3);
  EXPECT_TRUE(data_.Eof());
}

// Creating the dataset again starts it empty and at its end, whatever it was doing: a row being
// inserted or edited then is dropped, not posted by the next move.
TEST_F(DataSetTest, CreatingAgainStartsEmptyWhateverWasPending) {
  for (const bool editing : {false, true}) {
    data_.Append();
    data_.FieldByName("TIPO_1").SetAsString("VELHO");
    data_.Post();
    data_.Append();
    data_.FieldByName("TIPO_1").SetAsString("NOVO");
    if (editing) {
      data_.Post();
      data_.Edit();
      data_.FieldByName("TIPO_1").SetAsString("EDITADO");
    }
    data_.CreateDataSet();
    EXPECT_EQ(data_.State(), TDataSetState::dsBrowse) << editing;
    EXPECT_TRUE(data_.Eof()) << editing;
    EXPECT_EQ(Column("TIPO_1"), std::vector<std::string>{}) << editing;
    EXPECT_EQ(data_.RecordCount(), 0) << editing;
  }
}

TEST_F(DataSetTest, MisuseRaisesTheDatabaseError) {
  EXPECT_THROW(data_.FieldByName("NOPE"), EDatabaseError);
  EXPECT_EQ(data_.FindField("NOPE"), nullptr);
  // Writing needs an insert or edit.
  EXPECT_THROW(data_.FieldByName("TIPO_1").SetAsString("X"), EDatabaseError);
  data_.Append();
  data_.FieldByName("TIPO_1").SetAsString("X");
  data_.Cancel();
  EXPECT_TRUE(data_.IsEmpty());
  TClientDataSet fieldless;
  EXPECT_THROW(fieldless.Open(), EDatabaseError);
  EXPECT_THROW(fieldless.AddFieldDef("ZERO", 0), EDatabaseError);
}

// Names are found whole, ASCII letters folded only, whatever the locale: under an 8-bit desktop
// locale the C library folded "\xE7" into "\xC7", so two fields that differ only there were
// taken for one; and a NUL in a name ended the comparison.
TEST(DataSetFieldNames, FoundWholeWithOnlyASCIILettersFoldedInEveryLocale) {
  testsupport::ScopedLatin1Ctype latin1;
  TRELM_REQUIRE_LATIN1_CTYPE(latin1);
  ASSERT_EQ(std::toupper(0xE7), 0xC7);  // the locale is in force
  TClientDataSet data;
  const std::string fields[] = {"a\xE7\xE3o", "A\xC7\xC3O", "ValorTotal", "Pre\xC3\xA7o",
                                std::string("Nome\0A", 6)};
  for (const std::string& name : fields) data.AddFieldDef(name, 10);
  data.CreateDataSet();
  const struct {
    std::string name;
    std::string found;  // the field's name, or empty for none
  } cases[] = {
      {"a\xE7\xE3o", "a\xE7\xE3o"},
      {"A\xE7\xE3O", "a\xE7\xE3o"},
      {"A\xC7\xC3O", "A\xC7\xC3O"},
      {"a\xC7\xC3o", "A\xC7\xC3O"},
      {"A\xC7\xE3O", ""},
      {"valortotal", "ValorTotal"},
      {"Valor", ""},
      {"ValorTotalGeral", ""},
      {"PRE\xC3\xA7O", "Pre\xC3\xA7o"},
      {"PRE\xC3\x87O", ""},
      {std::string("nome\0a", 6), std::string("Nome\0A", 6)},
      {std::string("Nome\0B", 6), ""},
      {"Nome", ""},
  };
  for (const auto& c : cases) {
    const TField* f = data.FindField(c.name);
    if (c.found.empty()) {
      EXPECT_EQ(f, nullptr) << c.name;
      EXPECT_THROW(data.FieldByName(c.name), EDatabaseError) << c.name;
      continue;
    }
    ASSERT_NE(f, nullptr) << c.name;
    EXPECT_EQ(f->FieldName(), c.found) << c.name;
  }
}

TEST(DataSourceLink, ForgetsADestroyedDataSet) {
  TDataSource source;
  {
    TClientDataSet data;
    source.SetDataSet(&data);
    EXPECT_EQ(source.DataSet(), &data);
  }
  EXPECT_EQ(source.DataSet(), nullptr);
}

}  // namespace
