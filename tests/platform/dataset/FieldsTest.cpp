// Field text, conversions and native forms under the Brazilian settings; validation, change
// and read-only rules; BLOB and memo streams; calculated and lookup fields.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "platform/rtl/DateTime.h"
#include "platform/rtl/FormatSettings.h"
#include "platform/rtl/Text.h"
#include "tests/platform/dataset/Fixture.h"

namespace dstest {
namespace {

struct TextCase {
  const char* name;
  db::TFieldType type;
  int size;
  const char* text;     // set through Text
  const char* edit;     // Text afterwards ("" with an error)
  const char* display;  // DisplayText afterwards
  const char* error;    // the message raised, "" when none
};

const TextCase kTexts[] = {
    {"FloatComma", db::ftFloat, 0, "1,5", "1,5", "1,5", ""},
    {"FloatPointRefused", db::ftFloat, 0, "1.5", "", "",
     "'1.5' is not a valid floating point value for field 'F'"},
    {"FloatEmptyIsNull", db::ftFloat, 0, "", "", "", ""},
    {"CurrencyAsShown", db::ftCurrency, 0, "R$ 1,00", "1,00", "R$ 1,00", ""},
    {"CurrencyGrouped", db::ftCurrency, 0, "R$ 1.234,5", "1234,50", "R$ 1.234,50", ""},
    {"CurrencyNegative", db::ftCurrency, 0, "-2,5", "-2,50", "-R$ 2,50", ""},
    {"CurrencyBadGroupRefused", db::ftCurrency, 0, "1.5", "", "",
     "'1.5' is not a valid floating point value for field 'F'"},
    // A group of a leading zero is no thousand: "0.500" was read as 500.
    {"CurrencyLeadingZeroGroupRefused", db::ftCurrency, 0, "R$ 0.500", "", "",
     "'R$ 0.500' is not a valid floating point value for field 'F'"},
    {"CurrencyNegativeGrouped", db::ftCurrency, 0, "-1.234", "-1234,00", "-R$ 1.234,00", ""},
    {"BcdExact", db::ftBCD, 0, "2,3456", "2,3456", "2,3456", ""},
    {"Date", db::ftDate, 0, "05/03/2018", "05/03/2018", "05/03/2018", ""},
    {"DateIsoRefused", db::ftDate, 0, "2018-03-05", "", "", "'2018-03-05' is not a valid date"},
    {"DateTime", db::ftDateTime, 0, "05/03/2018 14:07:09", "05/03/2018 14:07:09",
     "05/03/2018 14:07:09", ""},
    {"TimeStamp", db::ftTimeStamp, 0, "05/03/2018 14:07:09", "05/03/2018 14:07:09",
     "05/03/2018 14:07:09", ""},
    {"Time", db::ftTime, 0, "14:07", "14:07:00", "14:07:00", ""},
    {"Integer", db::ftInteger, 0, " 42 ", "42", "42", ""},
    {"IntegerWithCommaRefused", db::ftInteger, 0, "4,2", "", "",
     "'4,2' is not a valid integer value for field 'F'"},
    {"SmallintRange", db::ftSmallint, 0, "40000", "", "",
     "40000 is not a valid value for field 'F'. The allowed range is -32768 to 32767"},
    {"WordRange", db::ftWord, 0, "-1", "", "",
     "-1 is not a valid value for field 'F'. The allowed range is 0 to 65535"},
    {"Boolean", db::ftBoolean, 0, "t", "True", "True", ""},
    {"BooleanRefused", db::ftBoolean, 0, "sim", "", "",
     "'sim' is not a valid boolean value for field 'F'"},
    {"StringCutToSize", db::ftString, 2, "01-KG", "01", "01", ""},
    {"StringCutCountsCharacters", db::ftString, 3, "ÍÃç-x", "ÍÃç", "ÍÃç", ""},
    {"FixedCharTrimmed", db::ftFixedChar, 4, "ab  ", "ab", "ab", ""},
};

class FieldText : public ::testing::TestWithParam<TextCase> {};

TEST_P(FieldText, UnderBrazilianSettings) {
  const TextCase& c = GetParam();
  rtl::ScopedFormatSettings br{rtl::TFormatSettings{}};
  auto ds = MakeDataSet({{"F", c.type, c.size}});
  ds->Open();
  ds->Append();
  db::TField& f = ds->FieldByName("F");
  std::string error;
  try {
    f.SetText(c.text);
  } catch (const rtl::Exception& e) {
    error = e.Message();
  }
  EXPECT_EQ(error, c.error);
  EXPECT_EQ(f.Text(), c.edit);
  EXPECT_EQ(f.DisplayText(), c.display);
  ds->Post();
  EXPECT_EQ(f.Text(), c.edit) << "after posting";
  EXPECT_EQ(f.IsNull(), std::string(c.edit).empty());
}

INSTANTIATE_TEST_SUITE_P(Texts, FieldText, ::testing::ValuesIn(kTexts),
                         [](const auto& info) { return std::string(info.param.name); });

// Names are found ignoring the case of accented letters too, as the engine takes its column,
// index and table names: "descrição" is the column "DESCRIÇÃO".
TEST(FieldNames, FoundIgnoringTheCaseOfAccentedLetters) {
  auto ds = MakeDataSet({{"CÓDIGO", db::ftInteger}, {"DESCRIÇÃO", db::ftString, 20}});
  db::TIndexDefs indexes(ds.get());
  indexes.Add("ÍNDICE", "DESCRIÇÃO;CÓDIGO", 0);
  EXPECT_EQ(ds->FieldDefs().IndexOf("descrição"), 1);
  EXPECT_EQ(indexes.IndexOf("índice"), 0);
  ASSERT_NE(indexes.GetIndexForFields("descrição", false), nullptr);
  EXPECT_EQ(indexes.GetIndexForFields("Descrição;código", false)->Name, "ÍNDICE");
  ds->Open();
  EXPECT_EQ(ds->FindField("código"), &ds->Fields(0));
  EXPECT_EQ(&ds->FieldByName("Descrição"), &ds->Fields(1));
  EXPECT_EQ(ds->FindField("DESCRICAO"), nullptr);  // another letter, not another case
}

TEST(FieldValues, NativeFormsAndConversions) {
  auto ds = MakeDataSet({{"D", db::ftDate},
                         {"T", db::ftTime},
                         {"DT", db::ftDateTime},
                         {"C", db::ftBCD},
                         {"S", db::ftString, 10},
                         {"I", db::ftInteger}});
  ds->Open();
  ds->Append();
  const rtl::TDateTime when = rtl::EncodeDateTime(2018, 3, 5, 14, 7, 9, 0);
  ds->FieldByName("D").SetAsDateTime(when);
  ds->FieldByName("T").SetAsDateTime(when);
  ds->FieldByName("DT").SetAsDateTime(when);
  ds->FieldByName("C").SetAsFloat(1.25);
  ds->FieldByName("S").SetValue(rtl::Variant(12));
  ds->FieldByName("I").SetValue(rtl::Variant("7"));
  ds->Post();

  int32_t days = 0, ms = 0;
  double dtms = 0;
  int64_t raw = 0;
  ASSERT_TRUE(ds->FieldByName("D").GetData(&days));
  ASSERT_TRUE(ds->FieldByName("T").GetData(&ms));
  ASSERT_TRUE(ds->FieldByName("DT").GetData(&dtms));
  ASSERT_TRUE(ds->FieldByName("C").GetData(&raw));
  EXPECT_EQ(days, 43164 + 693594);  // day 1 is 0001-01-01
  EXPECT_EQ(ms, (14 * 3600 + 7 * 60 + 9) * 1000);
  EXPECT_DOUBLE_EQ(dtms, (43164.0 + 693594) * 86400000.0 + ms);
  EXPECT_EQ(raw, 12500);
  EXPECT_DOUBLE_EQ(ds->FieldByName("D").AsDateTime(), rtl::EncodeDate(2018, 3, 5));
  EXPECT_NEAR(ds->FieldByName("DT").AsDateTime(), when, 1e-9);
  EXPECT_EQ(ds->FieldByName("S").AsInteger(), 12);
  EXPECT_EQ(ds->FieldByName("I").AsString(), "7");
  EXPECT_EQ(ds->FieldByName("I").Value(), rtl::Variant(7));
  EXPECT_THROW(ds->FieldByName("D").AsBoolean(), rtl::EConvertError);
  ds->Edit();
  ds->FieldByName("S").SetAsString("abc");
  EXPECT_THROW(ds->FieldByName("S").AsInteger(), rtl::EConvertError);
  // Types without a separate value form hand out their native form whole.
  std::string text(64, '\x7f');
  ASSERT_TRUE(ds->FieldByName("S").GetData(text.data(), false));
  EXPECT_STREQ(text.c_str(), "abc");
  ds->FieldByName("I").Clear();
  EXPECT_TRUE(ds->FieldByName("I").Value().IsNull());
  EXPECT_EQ(ds->FieldByName("I").AsInteger(), 0);
}

// Before 1899-12-30 a date-time's fraction is the time after its day's midnight, so a time that
// rounds up to midnight is stored as the start of the next day there too; it was stored a day
// further back (23:59:59.9999 on 29/12/1899 became 28/12/1899 00:00).
TEST(FieldValues, TimesRoundingUpToMidnightBeforeTheEpochKeepTheirDay) {
  const struct {
    rtl::TDateTime value;
    rtl::TDateTime stored;
  } cases[] = {
      {-1.9999999999, 0}, {-0.9999999999, 1}, {-2.99999999999, -1},
      {-1.25, -1.25},     {5.9999999999, 6},
  };
  auto ds = MakeDataSet({{"DT", db::ftDateTime}, {"TS", db::ftTimeStamp}});
  ds->Open();
  for (const auto& c : cases) {
    ds->Append();
    ds->FieldByName("DT").SetAsDateTime(c.value);
    ds->FieldByName("TS").SetAsDateTime(c.value);
    ds->Post();
    EXPECT_NEAR(ds->FieldByName("DT").AsDateTime(), c.stored, 1e-9) << c.value;
    EXPECT_NEAR(ds->FieldByName("TS").AsDateTime(), c.stored, 1e-9) << c.value;
  }
}

TEST(FieldValues, NativeDateTimesNoDateHoldsAreRefusedWhenRead) {
  // The native date-time is a double of milliseconds, read from records that a damaged file
  // may have filled with anything: a value whose day count no date has raises a conversion
  // error instead of being cast.
  constexpr double msPerDay = 86400000.0;
  struct Case {
    double ms;
    bool valid;
  } const cases[] = {
      {1e300, false},
      {-1e300, false},
      {std::numeric_limits<double>::quiet_NaN(), false},
      {std::numeric_limits<double>::infinity(), false},
      {(2147483647.0 + 2) * msPerDay, false},
      {(-2147483648.0 - 1) * msPerDay, false},
      {(693594.0 + 45678) * msPerDay + msPerDay / 2, true},  // 2025-01-21 12:00
  };
  auto ds = MakeDataSet({{"DT", db::ftDateTime}});
  ds->Open();
  db::TField& field = ds->FieldByName("DT");
  for (const Case& c : cases) {
    double value = -1;
    if (c.valid) {
      ds->DataConvert(&field, &c.ms, &value, false);
      EXPECT_DOUBLE_EQ(value, 45678.5);
    } else {
      EXPECT_THROW(ds->DataConvert(&field, &c.ms, &value, false), rtl::EConvertError) << c.ms;
    }
  }
}

TEST(FieldValues, WholeNumbersBeyondMoneyAreRefusedAsMoney) {
  // Money holds ten-thousandths in 64 bits: whole numbers past 922337203685477 have no money
  // value, and asking for one must raise rather than hand out a wrapped-around amount.
  struct Case {
    long long value;
    bool fits;
  } const cases[] = {{922337203685477LL, true},      {-922337203685477LL, true},
                     {922337203685478LL, false},     {-922337203685478LL, false},
                     {1000000000000000000LL, false}, {INT64_MIN, false}};
  auto ds = MakeDataSet({{"L", db::ftLargeint}});
  ds->Open();
  for (const Case& c : cases) {
    ds->Append();
    ds->FieldByName("L").SetAsLargeInt(c.value);
    ds->Post();
    if (c.fits) {
      EXPECT_EQ(ds->FieldByName("L").AsCurrency(), rtl::Currency::FromRaw(c.value * 10000))
          << c.value;
    } else {
      EXPECT_THROW(ds->FieldByName("L").AsCurrency(), rtl::EConvertError) << c.value;
    }
  }
}

TEST(FieldValues, MoneyFieldsGiveBackTheAmountsTheyWereGiven) {
  // A money field keeps the double nearest its amount. The ends of the range lie a hair outside
  // it as doubles and were refused when read back, so a row holding one could not be located
  // by money either; large whole amounts came back a few ten-thousandths off.
  const int64_t raws[] = {
      INT64_MAX, INT64_MIN, 9223372036854770000, -9223372036854770000, 1234567890123456,
      -1,        -12345};
  auto ds = MakeDataSet({{"ID", db::ftInteger}, {"M", db::ftCurrency}});
  ds->Open();
  int id = 0;
  for (const int64_t raw : raws) {
    ds->Append();
    ds->FieldByName("ID").SetAsInteger(++id);
    ds->FieldByName("M").SetAsCurrency(rtl::Currency::FromRaw(raw));
    ds->Post();
    EXPECT_EQ(ds->FieldByName("M").AsCurrency().Raw(), raw);
  }
  id = 0;
  for (const int64_t raw : raws) {
    ++id;
    ds->Last();
    EXPECT_TRUE(ds->Locate("M", rtl::Variant(rtl::Currency::FromRaw(raw)), 0)) << raw;
    EXPECT_EQ(ds->FieldByName("ID").AsInteger(), id) << raw;
  }
}

TEST(FieldValues, FloatsNearTheLimitsOfLargeIntegers) {
  // Every whole double below 2^63 in magnitude is a 64-bit integer; from 2^63 on none is.
  struct Case {
    double value;
    bool fits;
  } const cases[] = {{9.21e18, true},
                     {-9.22e18, true},
                     {9223372036854774784.0, true},  // the last double below 2^63
                     {-9223372036854774784.0, true},
                     {9223372036854775808.0, false},
                     {9.3e18, false}};
  auto ds = MakeDataSet({{"L", db::ftLargeint}, {"F", db::ftFloat}});
  ds->Open();
  for (const Case& c : cases) {
    ds->Append();
    ds->FieldByName("F").SetAsFloat(c.value);
    if (c.fits) {
      ds->FieldByName("L").SetAsFloat(c.value);
      EXPECT_EQ(ds->FieldByName("L").AsLargeInt(), static_cast<int64_t>(c.value)) << c.value;
      EXPECT_EQ(ds->FieldByName("F").AsLargeInt(), static_cast<int64_t>(c.value)) << c.value;
    } else {
      EXPECT_THROW(ds->FieldByName("L").SetAsFloat(c.value), rtl::ERangeError) << c.value;
      EXPECT_THROW(ds->FieldByName("F").AsLargeInt(), rtl::EConvertError) << c.value;
    }
    ds->Cancel();
  }
}

TEST(FieldValues, RowsLoadedWithNumbersTheirColumnCannotHoldAreRefused) {
  // Loaded straight into the store, a number is held to its column's range as its field holds
  // it, never stored wrapped around (70000 as 4464).
  struct Case {
    db::TFieldType type;
    int value;
    const char* read;  // nullptr: refused
  } const cases[] = {{db::ftSmallint, 32767, "32767"}, {db::ftSmallint, -32768, "-32768"},
                     {db::ftSmallint, 70000, nullptr}, {db::ftSmallint, -32769, nullptr},
                     {db::ftWord, 65535, "65535"},     {db::ftWord, -1, nullptr},
                     {db::ftWord, 65536, nullptr}};
  for (const Case& c : cases) {
    auto ds = MakeDataSet({{"N", c.type}});
    if (c.read == nullptr) {
      EXPECT_THROW(ds->LoadRow({rtl::Variant(c.value)}), rtl::ERangeError) << c.value;
      EXPECT_TRUE(ds->Rows().empty()) << c.value;
      continue;
    }
    ds->LoadRow({rtl::Variant(c.value)});
    ds->Open();
    EXPECT_EQ(ds->FieldByName("N").AsString(), c.read);
  }
}

TEST(FieldValues, BoundsSetOnAnIntegerFieldNeverWidenItsType) {
  // MinValue and MaxValue narrow what a field takes; a bound beyond the type leaves the type's
  // own limit, so no value is stored wrapped around (40000 in a small integer as -25536).
  struct Case {
    db::TFieldType type;
    int64_t min, max, value;
    const char* read;  // nullptr: refused with the range given
    const char* range;
  } const cases[] = {
      {db::ftSmallint, 0, 100000, 40000, nullptr, "0 to 32767"},
      {db::ftSmallint, 0, 100000, 32767, "32767", ""},
      {db::ftSmallint, -100000, 10, -40000, nullptr, "-32768 to 10"},
      {db::ftWord, -5, 70000, -1, nullptr, "0 to 65535"},
      {db::ftWord, -5, 70000, 65536, nullptr, "0 to 65535"},
      {db::ftInteger, 0, INT64_MAX, 3000000000, nullptr, "0 to 2147483647"},
      {db::ftInteger, 10, 20, 21, nullptr, "10 to 20"},
      {db::ftInteger, 10, 20, 15, "15", ""},
      {db::ftLargeint, INT64_MIN, INT64_MAX, INT64_MIN, "-9223372036854775808", ""},
  };
  for (const Case& c : cases) {
    auto ds = MakeDataSet({{"N", c.type}});
    ds->Open();
    auto& field = static_cast<db::TIntegerField&>(ds->FieldByName("N"));
    field.MinValue = c.min;
    field.MaxValue = c.max;
    ds->Append();
    if (c.read == nullptr) {
      try {
        field.SetAsLargeInt(c.value);
        ADD_FAILURE() << c.value << " was taken as " << field.AsString();
      } catch (const rtl::ERangeError& e) {
        EXPECT_NE(std::string(e.what()).find(std::string("The allowed range is ") + c.range),
                  std::string::npos)
            << e.what();
      }
      EXPECT_TRUE(field.IsNull()) << c.value;
    } else {
      field.SetAsLargeInt(c.value);
      EXPECT_EQ(field.AsString(), c.read);
    }
    ds->Cancel();
  }
}

TEST(FieldValues, ColumnsNoFieldServesHoldNoValueAndLeaveTheOthersWhole) {
  // No field is made for a column of a type no field class serves; the dataset still keeps
  // its place among the others, and a value given for it is refused rather than lost.
  for (db::TFieldType odd : {db::ftADT, db::ftCursor, db::ftUnknown, db::ftReference}) {
    SCOPED_TRACE(db::FieldTypeName(odd));
    auto ds = MakeDataSet({{"A", db::ftInteger}, {"X", odd}, {"B", db::ftString, 5}},
                          {{rtl::Variant(1), rtl::Variant::Null(), rtl::Variant("Ação")}});
    EXPECT_THROW(ds->LoadRow({rtl::Variant(2), rtl::Variant(3), rtl::Variant("x")}),
                 db::EDatabaseError);
    ds->LoadRow({rtl::Variant(4), rtl::Variant(), rtl::Variant("João")});
    ASSERT_EQ(ds->Rows().size(), 2u);
    EXPECT_EQ(ds->RowText(1, 2), "João");
    ds->Open();
    EXPECT_EQ(ds->FieldCount(), 2);
    EXPECT_EQ(ColumnValues(*ds, "B"), (std::vector<std::string>{"Ação", "João"}));
    ds->Append();
    ds->FieldByName("A").SetAsInteger(5);
    ds->FieldByName("B").SetAsString("Íñ");
    ds->Post();
    EXPECT_EQ(ColumnValues(*ds, "A"), (std::vector<std::string>{"1", "4", "5"}));
  }
}

TEST(FieldValues, ByteColumnsLoadedReadBackAsTheirFieldsWriteThem) {
  // A row loaded straight into the store holds bytes as a field stores them: all of them up to
  // the column's size, and the length first where the column keeps one.
  using std::string_literals::operator""s;
  struct Case {
    db::TFieldType type;
    std::string loaded;
    std::string read;
  } const cases[] = {
      {db::ftBytes, "ab\0\xff"s, "ab\0\xff"s},
      {db::ftBytes, "abcdef"s, "abcd"s},
      {db::ftBytes, "ab"s, "ab\0\0"s},
      {db::ftVarBytes, "xyz"s, "xyz"s},
      {db::ftVarBytes, "\0\x01\xc3"s, "\0\x01\xc3"s},
      {db::ftVarBytes, "0123456789"s, "012345"s},
      {db::ftVarBytes, ""s, ""s},
  };
  for (const Case& c : cases) {
    const int size = c.type == db::ftBytes ? 4 : 6;
    auto ds = MakeDataSet({{"B", c.type, size}, {"N", db::ftInteger}},
                          {{rtl::Variant(c.loaded), rtl::Variant(7)}});
    ds->Open();
    db::TField& b = ds->FieldByName("B");
    EXPECT_FALSE(b.IsNull());
    EXPECT_EQ(b.AsString(), c.read) << db::FieldTypeName(c.type) << " " << c.loaded;
    EXPECT_EQ(ds->FieldByName("N").AsInteger(), 7);
    // The same bytes written through the field read the same.
    ds->Edit();
    b.SetAsString(c.loaded);
    ds->Post();
    EXPECT_EQ(b.AsString(), c.read) << db::FieldTypeName(c.type) << " " << c.loaded;
  }
}

TEST(FieldValues, VarBytesColumnsWiderThanTheirLengthCountsAreRefused) {
  // A var-bytes value carries its length in 16 bits: 65535 bytes come back whole, and a column
  // declared wider is refused rather than read back as the remainder of its length.
  EXPECT_NE(db::CreateFieldForType(db::ftVarBytes, 65535), nullptr);
  EXPECT_THROW(db::CreateFieldForType(db::ftVarBytes, 65536), db::EDatabaseError);
  EXPECT_NE(db::CreateFieldForType(db::ftBytes, 70000), nullptr);
  db::TVarBytesField loose(10);
  EXPECT_THROW(loose.SetSize(70000), db::EDatabaseError);
  EXPECT_EQ(loose.Size(), 10);

  std::string widest(65535, '\0');
  for (size_t i = 0; i < widest.size(); ++i) widest[i] = static_cast<char>(i * 7 + 1);
  auto ds = MakeDataSet({{"V", db::ftVarBytes, 65535}, {"N", db::ftInteger}});
  ds->Open();
  ds->Append();
  ds->FieldByName("V").SetAsString(widest + "more");
  ds->FieldByName("N").SetAsInteger(3);
  ds->Post();
  EXPECT_EQ(ds->FieldByName("V").AsString(), widest);
  EXPECT_EQ(ds->FieldByName("N").AsInteger(), 3);

  auto wider = MakeDataSet({{"V", db::ftVarBytes, 70000}});
  EXPECT_THROW(wider->Open(), db::EDatabaseError);
  EXPECT_FALSE(wider->Active());
}

TEST(FieldValues, BcdAmountsKeepEveryDigit) {
  // A BCD field holds up to nineteen digits exactly; a double holds fifteen to seventeen, so
  // no road in or out may pass through one.
  struct Case {
    const char* text;   // set through AsString
    int64_t raw;        // ten-thousandths stored
    const char* back;   // AsString and Text afterwards
    int64_t whole;      // AsLargeInt
    const char* error;  // the message raised, "" when none
  } const cases[] = {
      {"12345678901234,5678", 123456789012345678, "12345678901234,5678", 12345678901235, ""},
      {"922337203685477,5807", INT64_MAX, "922337203685477,5807", 922337203685478, ""},
      {"-922337203685477,5808", INT64_MIN, "-922337203685477,5808", -922337203685478, ""},
      {"900000000000001,4999", 9000000000000014999, "900000000000001,4999", 900000000000001, ""},
      {"0,0001", 1, "0,0001", 0, ""},
      {"-0,5", -5000, "-0,5", 0, ""},
      {"3,5", 35000, "3,5", 4, ""},
      {"1,00005", 10000, "1", 1, ""},  // a half rounds to the even decimal
      {"1,00015", 10002, "1,0002", 1, ""},
      {"1,000050001", 10001, "1,0001", 1, ""},  // more than a half rounds up
      {"2,5E3", 25000000, "2500", 2500, ""},    // with an exponent
      {"922337203685477,5808", 0, "", 0, "Floating point value out of range for Currency"},
      {"99999999999999999999", 0, "", 0, "Floating point value out of range for Currency"},
  };
  rtl::ScopedFormatSettings br{rtl::TFormatSettings{}};
  auto ds = MakeDataSet({{"V", db::ftBCD}});
  ds->Open();
  db::TField& v = ds->FieldByName("V");
  for (const Case& c : cases) {
    ds->Append();
    std::string error;
    try {
      v.SetAsString(c.text);
    } catch (const rtl::Exception& e) {
      error = e.Message();
    }
    EXPECT_EQ(error, c.error) << c.text;
    if (!error.empty()) {
      ds->Cancel();
      continue;
    }
    ds->Post();
    EXPECT_EQ(v.AsCurrency().Raw(), c.raw) << c.text;
    EXPECT_EQ(v.AsString(), c.back) << c.text;
    EXPECT_EQ(v.Text(), c.back) << c.text;
    EXPECT_EQ(v.DisplayText(), c.back) << c.text;
    EXPECT_EQ(v.AsLargeInt(), c.whole) << c.text;
  }
}

// A BCD amount shown through a mask, or as money, is rounded from its own digits, a half
// away from zero: through a double 1,005 is 1,00499999... and showed as 1,00, while 0,125
// showed as 0,13.
TEST(FieldValues, BcdAmountsShownRoundedFromTheirOwnDigits) {
  struct Case {
    const char* text;     // set through AsString
    const char* mask;     // DisplayFormat; "" shows the field as money
    const char* display;  // DisplayText
    const char* edit;     // Text
  } const cases[] = {
      {"1,005", "0.00", "1,01", "1,01"},
      {"1,015", "#,##0.00", "1,02", "1,02"},
      {"-1,025", "0.00", "-1,03", "-1,03"},
      {"0,125", "0.00", "0,13", "0,13"},
      {"1234567,895", "#,##0.00", "1.234.567,90", "1.234.567,90"},
      {"-0,0049", "0.00;(0.00);zero", "zero", "zero"},
      {"922337203685477,5807", "#,##0.000", "922.337.203.685.477,581", "922.337.203.685.477,581"},
      {"-922337203685477,5808", "0.0", "-922337203685477,6", "-922337203685477,6"},
      {"1,005", "", "R$ 1,01", "1,01"},
      {"-2,675", "", "-R$ 2,68", "-2,68"},
      {"-922337203685477,5808", "", "-R$ 922.337.203.685.477,58", "-922337203685477,58"},
  };
  rtl::ScopedFormatSettings br{rtl::TFormatSettings{}};
  auto ds = MakeDataSet({{"V", db::ftBCD}});
  ds->Open();
  auto& v = dynamic_cast<db::TBCDField&>(ds->FieldByName("V"));
  for (const Case& c : cases) {
    v.DisplayFormat = c.mask;
    v.Currency = *c.mask == 0;
    ds->Append();
    v.SetAsString(c.text);
    ds->Post();
    EXPECT_EQ(v.DisplayText(), c.display) << c.text << " " << c.mask;
    EXPECT_EQ(v.Text(), c.edit) << c.text << " " << c.mask;
  }
}

TEST(FieldValues, TextColumnsDefinedWithoutASizeHoldTheirFieldsDefault) {
  // A text column defined with no size gets a field of the default 20 characters, and the
  // column holds what that field shows: a value set or loaded is not stored empty.
  const std::string smile = "\xF0\x9F\x98\x80";  // four bytes
  std::string twenty;
  for (int i = 0; i < 5; ++i) twenty += "Ação";
  twenty = twenty.substr(0, twenty.size() - std::string("ção").size()) + smile + "çã";
  ASSERT_EQ(rtl::Utf8Length(twenty), 20u);
  for (db::TFieldType type : {db::ftString, db::ftFixedChar, db::ftWideString}) {
    SCOPED_TRACE(db::FieldTypeName(type));
    auto ds = MakeDataSet({{"T", type, 0}, {"N", db::ftInteger}},
                          {{rtl::Variant(twenty + "cut"), rtl::Variant(1)}});
    ds->Open();
    db::TField& t = ds->FieldByName("T");
    EXPECT_EQ(t.Size(), 20);
    EXPECT_EQ(t.AsString(), twenty);
    ds->Append();
    t.SetAsString("São João " + smile);
    ds->FieldByName("N").SetAsInteger(2);
    ds->Post();
    EXPECT_EQ(t.AsString(), "São João " + smile);
    ds->Edit();
    t.SetAsString(smile + twenty);
    ds->Post();
    EXPECT_EQ(t.AsString(), smile + rtl::Utf8Substr(twenty, 0, 19));
    EXPECT_EQ(ds->FieldByName("N").AsInteger(), 2);
  }
}

TEST(FieldValues, PersistentFieldsOfAnotherSizeThanTheirColumn) {
  // A field made on a form keeps its size when the column is later made wider or narrower: its
  // values stay within the column, texts cut at a whole character, and the next column intact.
  const std::string smile = "\xF0\x9F\x98\x80";  // four bytes
  struct Case {
    const char* name;
    db::TFieldType type;
    int columnSize;
    int fieldSize;
    std::string stored;   // the column's value before
    std::string written;  // set through the field ("" to only read)
    std::string read;     // the field's AsString afterwards
  } const cases[] = {
      {"NarrowFieldReadsWholeCharacters", db::ftString, 20, 2, smile + smile + smile + "x", "",
       smile + smile},
      {"WideFieldWritesWithinTheColumn", db::ftString, 2, 50, "ab", std::string(40, 'x'), "xx"},
      {"WideFieldCutsAtACharacter", db::ftString, 3, 10, "abc", "ã" + smile + smile + "z",
       "ã" + smile + smile},
      {"WideBytesField", db::ftBytes, 4, 32, "", std::string(32, '\x7f'),
       std::string(4, '\x7f') + std::string(28, '\0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<rtl::Variant> row{rtl::Variant(c.stored), rtl::Variant(7)};
    if (c.type == db::ftBytes) row[0] = rtl::Variant::Null();
    auto ds = MakeDataSet({{"V", c.type, c.columnSize}, {"N", db::ftInteger}}, {row});
    db::TComponent form;
    std::unique_ptr<db::TField> f = db::CreateFieldForType(c.type, c.fieldSize);
    f->SetFieldName("V");
    db::TField& v = *f;
    form.InsertComponent(std::move(f));
    v.SetDataSet(ds.get());
    auto* n = db::TComponent::Create<db::TIntegerField>(form);
    n->SetFieldName("N");
    n->SetDataSet(ds.get());
    ds->Open();
    if (!c.written.empty()) {
      ds->Edit();
      v.SetAsString(c.written);
      ds->Post();
    }
    EXPECT_EQ(v.AsString(), c.read);
    EXPECT_EQ(n->AsInteger(), 7);
  }
}

TEST(FieldRules, ValidateChangeReadOnlyRequiredAndState) {
  auto ds = MakeDataSet({{"Id", db::ftInteger}, {"Nome", db::ftString, 10}}, {{1, "a"}});
  ds->Open();
  db::TField& nome = ds->FieldByName("Nome");
  std::string seen, log;
  nome.OnValidate = [&](db::TField& f) {
    seen = f.AsString();  // the value about to be stored
    if (seen == "proibido") throw db::EDatabaseError("valor proibido");
    log += "validate ";
  };
  nome.OnChange = [&](db::TField& f) { log += "change:" + f.AsString() + " "; };
  EXPECT_THROW(nome.SetAsString("x"), db::EDatabaseError);  // browse state
  ds->Edit();
  nome.SetAsString("novo");
  EXPECT_EQ(seen, "novo");
  EXPECT_EQ(log, "validate change:novo ");
  EXPECT_THROW(nome.SetAsString("proibido"), db::EDatabaseError);
  EXPECT_EQ(nome.AsString(), "novo");  // the refused value was not stored
  ds->FieldByName("Id").ReadOnly = true;
  try {
    ds->FieldByName("Id").SetAsInteger(2);
    FAIL();
  } catch (const db::EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Field 'Id' cannot be modified");
  }
  ds->Post();
  EXPECT_EQ(ds->RowText(0, 1), "novo");
}

TEST(BlobFields, StreamsLoadSaveAndDisplay) {
  auto ds = MakeDataSet({{"Id", db::ftInteger}, {"Obs", db::ftMemo}, {"Foto", db::ftBlob}},
                        {{1, rtl::Variant::Null(), rtl::Variant::Null()}});
  ds->Open();
  auto& obs = dynamic_cast<db::TMemoField&>(ds->FieldByName("Obs"));
  auto& foto = dynamic_cast<db::TBlobField&>(ds->FieldByName("Foto"));
  EXPECT_TRUE(obs.IsNull());
  EXPECT_EQ(obs.DisplayText(), "(memo)");
  EXPECT_THROW(ds->CreateBlobStream(&obs, db::TBlobStreamMode::bmWrite), db::EDatabaseError);
  ds->Edit();
  {
    auto s = ds->CreateBlobStream(&obs, db::TBlobStreamMode::bmWrite);
    s->WriteText("Observação longa\r\nsegunda linha");
  }
  const std::string bytes("\x89PNG\0\x01", 6);
  rtl::TMemoryStream in(bytes);
  foto.LoadFromStream(in);
  ds->Post();
  EXPECT_EQ(obs.AsString(), "Observação longa\r\nsegunda linha");
  EXPECT_EQ(obs.DisplayText(), "(MEMO)");
  rtl::TMemoryStream out;
  foto.SaveToStream(out);
  EXPECT_EQ(out.Bytes(), bytes);
  ds->Edit();
  obs.SetAsString("descartado");
  ds->Cancel();
  EXPECT_EQ(obs.AsString(), "Observação longa\r\nsegunda linha");
  ds->Edit();
  obs.Clear();
  ds->Post();
  EXPECT_TRUE(obs.IsNull());
}

TEST(BlobFields, AWritingStreamLeftOpenPastItsEditStoresNothing) {
  // A stream still open when its edit ends (posted, cancelled, the dataset closed or gone) has
  // no record left to store into: the buffer it wrote for may hold another record by then.
  enum class End { Post, Cancel, Close, Destroy };
  for (End end : {End::Post, End::Cancel, End::Close, End::Destroy}) {
    SCOPED_TRACE(static_cast<int>(end));
    auto ds = MakeDataSet({{"Id", db::ftInteger}, {"Obs", db::ftMemo}}, {{1, "one"}, {2, "two"}});
    ds->Open();
    ds->Edit();
    std::unique_ptr<rtl::TStream> late =
        ds->CreateBlobStream(&ds->FieldByName("Obs"), db::TBlobStreamMode::bmWrite);
    late->WriteText("late");
    switch (end) {
      case End::Post:
        ds->Post();
        break;
      case End::Cancel:
        ds->Cancel();
        break;
      case End::Close:
        ds->Close();
        break;
      case End::Destroy:
        ds.reset();
        break;
    }
    if (ds && ds->Active()) ds->Next();
    late.reset();
    if (!ds) continue;
    ds->Open();
    EXPECT_EQ(ColumnValues(*ds, "Obs"), (std::vector<std::string>{"one", "two"}));
    ds->Last();
    ds->Edit();
    ds->Post();
    EXPECT_EQ(ColumnValues(*ds, "Obs"), (std::vector<std::string>{"one", "two"}));
  }
}

TEST(ComputedFields, CalculatedAndLookupValuesFollowEveryRecord) {
  auto units = MakeDataSet({{"Cod", db::ftString, 2}, {"Nome", db::ftString, 20}},
                           {{"00", "M3"}, {"01", "KG"}, {"02", "TON"}});
  units->Open();
  auto ds = MakeDataSet({{"Id", db::ftInteger},
                         {"Unid", db::ftString, 2},
                         {"Qtde", db::ftFloat},
                         {"Preco", db::ftFloat}},
                        {{1, "01", 2.0, 1.5}, {2, "02", 3.0, 10.0}, {3, "09", 1.0, 1.0}});
  // Persistent fields: the data fields, a calculated total and the unit's name.
  db::TComponent form;
  for (const char* name : {"Id", "Unid", "Qtde", "Preco"}) {
    const db::TFieldDef& def = ds->FieldDefs().Find(name);
    std::unique_ptr<db::TField> f = db::CreateFieldForType(def.DataType, def.Size);
    f->SetFieldName(name);
    f->SetName(std::string("Tb") + name);
    db::TField* raw = f.get();
    form.InsertComponent(std::move(f));
    raw->SetDataSet(ds.get());
  }
  auto* total = db::TComponent::Create<db::TFloatField>(form);
  total->SetFieldName("Total");
  total->SetFieldKind(db::TFieldKind::fkCalculated);
  total->SetDataSet(ds.get());
  auto* unitName = db::TComponent::Create<db::TStringField>(form, 20);
  unitName->SetFieldName("UnidNome");
  unitName->SetFieldKind(db::TFieldKind::fkLookup);
  unitName->SetLookupDataSet(units.get());
  unitName->KeyFields = "Unid";
  unitName->LookupKeyFields = "Cod";
  unitName->LookupResultField = "Nome";
  unitName->SetDataSet(ds.get());
  int calcs = 0;
  ds->OnCalcFields = [&](db::TDataSet& d) {
    ++calcs;
    d.FieldByName("Total").SetAsFloat(d.FieldByName("Qtde").AsFloat() *
                                      d.FieldByName("Preco").AsFloat());
  };
  ds->Open();
  EXPECT_FALSE(ds->DefaultFields());
  EXPECT_EQ(ColumnValues(*ds, "Total"), (std::vector<std::string>{"3", "30", "1"}));
  EXPECT_EQ(ColumnValues(*ds, "UnidNome"), (std::vector<std::string>{"KG", "TON", ""}));
  EXPECT_TRUE(ds->FieldByName("UnidNome").IsNull());  // "09" has no unit
  EXPECT_GT(calcs, 0);

  ds->First();
  ds->Edit();
  ds->FieldByName("Qtde").SetAsFloat(4);
  EXPECT_DOUBLE_EQ(total->AsFloat(), 6);  // recomputed as the data changes
  ds->FieldByName("Unid").SetAsString("00");
  EXPECT_EQ(unitName->AsString(), "M3");
  ds->Post();
  EXPECT_THROW(total->SetAsFloat(1), db::EDatabaseError);  // browsing
  EXPECT_EQ(units->RecNo(), 1);  // the lookups did not move the unit table
  // A lookup field forgets a lookup table that goes.
  ds->Close();
  units.reset();
  EXPECT_EQ(unitName->LookupDataSet(), nullptr);
  // Fields made on a form stay with the form; the dataset only forgets them when they go.
  EXPECT_EQ(form.FindComponent("TbQtde")->Owner(), &form);
}

// Persistent fields for every column of the dataset, owned by the form.
void AddDataFields(db::TComponent& form, TVectorDataSet& ds) {
  for (int i = 0; i < ds.FieldDefs().Count(); ++i) {
    const db::TFieldDef& def = ds.FieldDefs().Items(i);
    std::unique_ptr<db::TField> f = db::CreateFieldForType(def.DataType, def.Size);
    f->SetFieldName(def.Name);
    db::TField* raw = f.get();
    form.InsertComponent(std::move(f));
    raw->SetDataSet(&ds);
  }
}

db::TField* AddLookup(db::TComponent& form, db::TDataSet& ds, const char* name,
                      db::TDataSet& lookup, const char* key, const char* lookupKey,
                      const char* result) {
  auto* f = db::TComponent::Create<db::TStringField>(form, 20);
  f->SetFieldName(name);
  f->SetFieldKind(db::TFieldKind::fkLookup);
  f->SetLookupDataSet(&lookup);
  f->KeyFields = key;
  f->LookupKeyFields = lookupKey;
  f->LookupResultField = result;
  f->SetDataSet(&ds);
  return f;
}

TEST(ComputedFields, LookupsThatLeadBackToTheirDataSetAreRefused) {
  // An employee's boss looked up in the employees themselves, and two tables looking each other
  // up: each record's lookup would compute the looked-up record's lookups in turn, for ever.
  auto employees =
      MakeDataSet({{"Id", db::ftInteger}, {"Boss", db::ftInteger}, {"Name", db::ftString, 10}},
                  {{1, 2, "Ana"}, {2, 2, "Bia"}});
  db::TComponent form;
  AddDataFields(form, *employees);
  AddLookup(form, *employees, "BossName", *employees, "Boss", "Id", "Name");
  try {
    employees->Open();
    ADD_FAILURE() << "a lookup into its own dataset was opened";
  } catch (const db::EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Circular datalinks are not allowed");
  }
  EXPECT_FALSE(employees->Active());

  auto cities = MakeDataSet({{"Cod", db::ftString, 7}, {"Uf", db::ftString, 2}},
                            {{"3550308", "SP"}, {"3304557", "RJ"}});
  auto states = MakeDataSet({{"Uf", db::ftString, 2}, {"Capital", db::ftString, 7}},
                            {{"SP", "3550308"}, {"RJ", "3304557"}});
  AddDataFields(form, *cities);
  AddDataFields(form, *states);
  AddLookup(form, *cities, "CapitalOfUf", *states, "Uf", "Uf", "Capital");
  AddLookup(form, *states, "UfOfCapital", *cities, "Capital", "Cod", "Uf");
  states->Open();  // the cities are closed: nothing to look up yet
  EXPECT_EQ(ColumnValues(*states, "UfOfCapital"), (std::vector<std::string>{"", ""}));
  EXPECT_THROW(cities->Open(), db::EDatabaseError);
  EXPECT_FALSE(cities->Active());
  // The chain does not stay marked: the states still read, and the cities open once the
  // states no longer look back.
  EXPECT_EQ(ColumnValues(*states, "Capital"), (std::vector<std::string>{"3550308", "3304557"}));
  states->Close();
  cities->Open();
  EXPECT_EQ(ColumnValues(*cities, "CapitalOfUf"), (std::vector<std::string>{"", ""}));
}

}  // namespace
}  // namespace dstest
