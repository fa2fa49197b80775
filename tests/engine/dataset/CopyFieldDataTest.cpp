/*
 * Copies values one field at a time between datasets and compares what the destination then reads
 * back with the source or an expected literal. The source has to be open and on the wanted row,
 * and the destination in an append or edit state, before each copy; the copy fills the pending row
 * and Post stores it. The tests go from like kinds, through conversions and a refused one, to memo
 * text passed along a chain of engine tables.
 */
#include "engine/dataset/CopyFieldData.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/dataset/Table.h"
#include "platform/rtl/DateTime.h"
#include "tests/platform/dataset/Fixture.h"

using dstest::MakeDataSet;

namespace {

// Every kind of column copied into the same kind, and into text; nulls stay null.
TEST(CopyFieldData, CopiesEveryKindAndKeepsNulls) {
  const rtl::TDateTime when = rtl::EncodeDate(2026, 2, 28) + rtl::EncodeTime(23, 59, 58, 999);
  // 70000 bytes is more than a 16-bit length can count (65535), so a copy that kept its size in 16
  // bits would come out short.
  const std::string blob(70000, '\x01');
  const std::vector<dstest::Column> columns = {
      {"S", db::ftString, 12}, {"W", db::ftWideString, 12}, {"I", db::ftInteger},
      {"L", db::ftLargeint},   {"F", db::ftFloat},          {"C", db::ftCurrency},
      {"B", db::ftBoolean},    {"D", db::ftDate},           {"T", db::ftTime},
      {"DT", db::ftDateTime},  {"TS", db::ftTimeStamp},     {"M", db::ftMemo},
      {"BL", db::ftBlob},
  };
  auto source = MakeDataSet(columns);
  // Values follow the order of the columns. 9000000000 does not fit in 32 bits, and 12.3456 uses
  // all four decimals of a currency.
  source->LoadRow({"Conceição", "São Paulo 😀", 42, 9000000000LL, 2.5,
                   rtl::Currency::FromDouble(12.3456), true, rtl::Variant::FromDateTime(when),
                   rtl::Variant::FromDateTime(when), rtl::Variant::FromDateTime(when),
                   rtl::Variant::FromDateTime(when), "texto longo", blob});
  std::vector<rtl::Variant> nulls(columns.size(), rtl::Variant::Null());
  source->LoadRow(nulls);
  auto dest = MakeDataSet(columns);
  source->Open();
  dest->Open();
  // Row 0 holds the values and row 1 the nulls, hence the row == 1 expected of IsNull below.
  for (int row = 0; row < 2; ++row) {
    dest->Append();
    for (int i = 0; i < source->FieldCount(); ++i)
      qor::CopyFieldData(source->Fields(i), dest->Fields(i));
    dest->Post();
    for (int i = 0; i < source->FieldCount(); ++i) {
      SCOPED_TRACE(source->Fields(i).FieldName());
      EXPECT_EQ(dest->Fields(i).IsNull(), row == 1);
      EXPECT_EQ(dest->Fields(i).AsString(), source->Fields(i).AsString());
    }
    source->Next();
  }
  // The loop left both datasets beyond their first rows. The typed reads catch a loss that equal
  // texts could hide.
  dest->First();
  source->First();
  EXPECT_EQ(dest->FieldByName("BL").AsString(), blob);
  EXPECT_EQ(dest->FieldByName("L").AsLargeInt(), 9000000000LL);
  EXPECT_DOUBLE_EQ(dest->FieldByName("DT").AsDateTime(), source->FieldByName("DT").AsDateTime());
}

TEST(CopyFieldData, ConvertsBetweenKinds) {
  auto source = MakeDataSet({{"N", db::ftInteger}, {"S", db::ftString, 10}});
  source->LoadRow({7, "01-KG"});
  // Two characters hold "7" whole but cut "01-KG" to "01"; the memo has no such size and takes all
  // five.
  auto dest = MakeDataSet({{"N", db::ftString, 2}, {"S", db::ftString, 2}, {"M", db::ftMemo}});
  source->Open();
  dest->Open();
  dest->Append();
  qor::CopyFieldData(source->FieldByName("N"), dest->FieldByName("N"));
  qor::CopyFieldData(source->FieldByName("S"), dest->FieldByName("S"));
  qor::CopyFieldData(source->FieldByName("S"), dest->FieldByName("M"));
  dest->Post();
  EXPECT_EQ(dest->FieldByName("N").AsString(), "7");
  EXPECT_EQ(dest->FieldByName("S").AsString(), "01");
  EXPECT_EQ(dest->FieldByName("M").AsString(), "01-KG");
  // Text that is no number raises and leaves the destination as it was.
  auto numbers = MakeDataSet({{"N", db::ftInteger}});
  numbers->Open();
  numbers->Append();
  numbers->FieldByName("N").SetAsInteger(5);
  // The text begins with digits, so a conversion that stopped at the first bad character would
  // store 1 over the 5 instead of raising.
  EXPECT_ANY_THROW(qor::CopyFieldData(source->FieldByName("S"), numbers->FieldByName("N")));
  EXPECT_EQ(numbers->FieldByName("N").AsInteger(), 5);
}

// Memo text goes as text wherever the two sides keep it in different forms: a dataset of UTF-8
// texts, an engine MEMO (Windows-1252, "?" for what it cannot hold) and an engine WIDEMEMO
// (UTF-16); between two columns of one form the stored bytes go as they are.
TEST(CopyFieldData, MemoTextReachesEveryKindOfMemoAsText) {
  // One "?" stands for each character, not for each byte or UTF-16 unit: the emoji, a surrogate
  // pair, gives one and the two ideographs give two.
  const std::string text = "Ação º \xF0\x9F\x98\x80 日本", narrow = "Ação º ? ??";
  auto plain = MakeDataSet({{"M", db::ftMemo}, {"W", db::ftWideMemo}, {"BL", db::ftBlob}});
  plain->LoadRow({text, text, rtl::Variant::Null()});
  plain->Open();
  // A: M MEMO, W WIDEMEMO; B: the kinds swapped; C: like A.
  std::unique_ptr<qor::TQorTable> tables[3];
  const char* names[3] = {"CFD_A", "CFD_B", "CFD_C"};
  for (int i = 0; i < 3; ++i) {
    tables[i] = std::make_unique<qor::TQorTable>();
    tables[i]->SetDatabaseName("MEMORY");
    tables[i]->SetTableName(names[i]);
    tables[i]->AdvFieldDefs().Add("M", i == 1 ? qor::aftWideMemo : qor::aftMemo);
    tables[i]->AdvFieldDefs().Add("W", i == 1 ? qor::aftMemo : qor::aftWideMemo);
    tables[i]->CreateTable();
    tables[i]->Open();
    // The appended row stays pending through all the cases, which both write to it and read from
    // it.
    tables[i]->Append();
  }
  qor::TQorTable &a = *tables[0], &b = *tables[1], &c = *tables[2];
  // The order matters: A is filled from the texts first, then feeds B and C, and C feeds the texts
  // again. What a MEMO lost stays lost, so A's M gives the narrow text even to a WIDEMEMO.
  const struct {
    const char* name;
    db::TDataSet& from;
    const char* fromField;
    db::TDataSet& to;
    const char* toField;
    std::string expected;
  } cases[] = {
      {"texts into a memo", *plain, "M", a, "M", narrow},
      {"texts into a wide memo", *plain, "W", a, "W", text},
      {"memo into a wide memo", a, "M", b, "M", narrow},
      {"wide memo into a memo", a, "W", b, "W", narrow},
      {"memo into a memo", a, "M", c, "M", narrow},
      {"wide memo into a wide memo", a, "W", c, "W", text},
      {"wide memo into texts", c, "W", *plain, "W", text},
      {"memo into texts", c, "M", *plain, "M", narrow},
      {"memo into a BLOB, as UTF-8", c, "M", *plain, "BL", narrow},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // The engine tables are already appending; only this dataset needs Edit, once, as it stays in
    // that state until the Post after the loop.
    if (&k.to == plain.get() && plain->State() != db::TDataSetState::dsEdit) plain->Edit();
    qor::CopyFieldData(k.from.FieldByName(k.fromField), k.to.FieldByName(k.toField));
    EXPECT_EQ(k.to.FieldByName(k.toField).AsString(), k.expected);
  }
  plain->Post();
  for (auto& t : tables) {
    t->Post();
    t->Close();
    t->DeleteTable();
  }
  // Read again after Post, since the loop saw only the pending value.
  EXPECT_EQ(plain->FieldByName("BL").AsString(), narrow);
}

}  // namespace
