// Every column type written through the table's fields reads back through them as written: the
// texts with their code page, width and trailing blanks, the empty and null values, the numbers
// widened and narrowed on the way, dates, and the memo columns; on a table of a few columns and
// on a wide one whose columns lie far into the record.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/QorErrors.h"
#include "engine/dataset/Table.h"
#include "platform/dataset/Fields.h"
#include "platform/rtl/Text.h"
#include "tests/engine/core/NativeCode.h"

using namespace qor;

namespace {

struct TFieldCase {
  const char* name;
  TQorAdvancedFieldType type;
  int32_t size;
  std::function<void(db::TField&)> write;  // nothing: the column is left null
  std::function<void(const db::TField&, const std::string&)> check;  // the trace names the cell
};

void Text(const db::TField& f, const std::string& where, const std::string& expected) {
  EXPECT_FALSE(f.IsNull()) << where;
  EXPECT_EQ(f.AsString(), expected) << where;
}

void Null(const db::TField& f, const std::string& where) {
  EXPECT_TRUE(f.IsNull()) << where;
  EXPECT_EQ(f.AsString(), "") << where;
}

std::vector<TFieldCase> Cases() {
  using F = db::TField;
  using S = const std::string&;
  const auto text = [](std::string value) { return [value](F& f) { f.SetAsString(value); }; };
  const auto reads = [](std::string value) {
    return [value](const F& f, S w) { Text(f, w, value); };
  };
  return {
      {"Ascii", aftString, 12, text("Xavier Souza"), reads("Xavier Souza")},
      {"Latin", aftString, 12, text("A\xC3\xA7\xC3\xA3o \xE2\x82\xAC caf\xC3\xA9"),
       reads("A\xC3\xA7\xC3\xA3o \xE2\x82\xAC caf\xC3\xA9")},
      // Eight ASCII bytes and then one that is not, past the first word.
      {"LateLatin", aftString, 12, text("abcdefghij\xC3\xA9"), reads("abcdefghij\xC3\xA9")},
      // The end of the text on the first byte of the second word, after a word of ASCII bytes
      // and after one whose last byte is not.
      {"EightAscii", aftString, 12, text("abcdefgh"), reads("abcdefgh")},
      {"EightLatin", aftString, 12, text("abcdefg\xC3\xA9"), reads("abcdefg\xC3\xA9")},
      {"Blanks", aftString, 12, text("ab  "), reads("ab  ")},
      {"Cut", aftString, 5, text("Transportes"), reads("Trans")},
      // Every byte of the column taken, and one beyond the ASCII range among them.
      {"Full", aftString, 12, text("Transportes1"), reads("Transportes1")},
      {"FullLatin", aftString, 12, text("Transportes\xC3\xA9"), reads("Transportes\xC3\xA9")},
      {"FixedFull", aftChar, 8, text("abcdefgh"), reads("abcdefgh")},
      {"Guid", aftGuid, 38, text("{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}"),
       reads("{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}")},
      {"Empty", aftString, 12, text(""), Null},
      {"NullText", aftString, 12, nullptr, Null},
      {"Fixed", aftChar, 8, text("ab  "), reads("ab")},
      {"FixedLatin", aftChar, 8, text("S\xC3\xA3o  "), reads("S\xC3\xA3o")},
      {"Wide", aftWideString, 6, text("\xC3\xA7\xE2\x82\xAC\xCE\xA9z"),
       reads("\xC3\xA7\xE2\x82\xAC\xCE\xA9z")},
      {"Short", aftShortint, 0, [](F& f) { f.SetAsInteger(-100); },
       [](const F& f, S w) { EXPECT_EQ(f.AsInteger(), -100) << w; }},
      {"Small", aftSmallint, 0, [](F& f) { f.SetAsInteger(-30000); },
       [](const F& f, S w) { EXPECT_EQ(f.AsInteger(), -30000) << w; }},
      {"Int", aftInteger, 0, [](F& f) { f.SetAsInteger(-2000000000); },
       [](const F& f, S w) { EXPECT_EQ(f.AsInteger(), -2000000000) << w; }},
      {"Large", aftLargeint, 0, [](F& f) { f.SetAsLargeInt(-9000000000123LL); },
       [](const F& f, S w) { EXPECT_EQ(f.AsLargeInt(), -9000000000123LL) << w; }},
      {"Byte", aftByte, 0, [](F& f) { f.SetAsInteger(200); },
       [](const F& f, S w) { EXPECT_EQ(f.AsInteger(), 200) << w; }},
      {"Word", aftWord, 0, [](F& f) { f.SetAsInteger(65000); },
       [](const F& f, S w) { EXPECT_EQ(f.AsInteger(), 65000) << w; }},
      {"Card", aftCardinal, 0, [](F& f) { f.SetAsLargeInt(4000000000LL); },
       [](const F& f, S w) { EXPECT_EQ(f.AsLargeInt(), 4000000000LL) << w; }},
      // Negative values of the narrow signed autoincrements, which the counter leaves alone.
      {"AutoShort", aftAutoIncShortint, 0, [](F& f) { f.SetAsInteger(-100); },
       [](const F& f, S w) { EXPECT_EQ(f.AsInteger(), -100) << w; }},
      {"AutoSmall", aftAutoIncSmallint, 0, [](F& f) { f.SetAsInteger(-30000); },
       [](const F& f, S w) { EXPECT_EQ(f.AsInteger(), -30000) << w; }},
      {"Single", aftSingle, 0, [](F& f) { f.SetAsFloat(1.5); },
       [](const F& f, S w) { EXPECT_EQ(f.AsFloat(), 1.5) << w; }},
      {"Double", aftDouble, 0, [](F& f) { f.SetAsFloat(-1234.0625); },
       [](const F& f, S w) { EXPECT_EQ(f.AsFloat(), -1234.0625) << w; }},
      {"Ext", aftExtended, 0, [](F& f) { f.SetAsFloat(2.25); },
       [](const F& f, S w) { EXPECT_EQ(f.AsFloat(), 2.25) << w; }},
      {"Bool", aftBoolean, 0, [](F& f) { f.SetAsBoolean(true); },
       [](const F& f, S w) { EXPECT_TRUE(f.AsBoolean()) << w; }},
      {"False", aftBoolean, 0, [](F& f) { f.SetAsBoolean(false); },
       [](const F& f, S w) {
         EXPECT_FALSE(f.IsNull()) << w;
         EXPECT_FALSE(f.AsBoolean()) << w;
       }},
      {"Money", aftCurrency, 0, [](F& f) { f.SetAsFloat(12.34); },
       [](const F& f, S w) { EXPECT_DOUBLE_EQ(f.AsFloat(), 12.34) << w; }},
      {"Day", aftDate, 0, [](F& f) { f.SetAsDateTime(45000.0); },
       [](const F& f, S w) { EXPECT_EQ(f.AsDateTime(), 45000.0) << w; }},
      {"Moment", aftDateTime, 0, [](F& f) { f.SetAsDateTime(45000.75); },
       [](const F& f, S w) { EXPECT_NEAR(f.AsDateTime(), 45000.75, 1e-8) << w; }},
      {"NullInt", aftInteger, 0, nullptr, Null},
      {"Memo", aftMemo, 0, text("linha um\r\nlinha dois \xC3\xA7"),
       reads("linha um\r\nlinha dois \xC3\xA7")},
      {"NullMemo", aftMemo, 0, nullptr, Null},
  };
}

// A table of `repeats` copies of every case's column, two rows written and read back, in the
// storage order and again after a move away and back.
void ExpectReadBack(int repeats) {
  const std::vector<TFieldCase> cases = Cases();
  TQorTable table;
  table.SetDatabaseName("MEMORY");
  table.SetTableName("P_FIELD_READ_BACK_" + std::to_string(repeats));
  const auto column = [](const TFieldCase& c, int r) {
    return std::string(c.name) + "_" + std::to_string(r);
  };
  for (int r = 0; r < repeats; ++r)
    for (const TFieldCase& c : cases) table.AdvFieldDefs().Add(column(c, r), c.type, c.size);
  table.CreateTable();
  table.Open();
  for (int row = 0; row < 2; ++row) {
    table.Append();
    for (int r = 0; r < repeats; ++r)
      for (const TFieldCase& c : cases)
        if (c.write) c.write(table.FieldByName(column(c, r)));
    table.Post();
  }
  for (int pass = 0; pass < 2; ++pass) {
    int row = 0;
    for (table.First(); !table.Eof(); table.Next(), ++row)
      for (int r = 0; r < repeats; ++r)
        for (const TFieldCase& c : cases) {
          const std::string cell = column(c, r) + " row " + std::to_string(row);
          c.check(table.FieldByName(column(c, r)), cell);
        }
    EXPECT_EQ(row, 2);
  }
  table.Close();
  table.DeleteTable();
}

TEST(FieldReadBack, EveryTypeReadsBackAsWritten) {
  ExpectReadBack(1);
}

TEST(FieldReadBack, EveryTypeReadsBackAsWrittenOnAWideTable) {
  ExpectReadBack(20);
}

// A text field reads the record of the dataset's state: its validation handler the value being
// stored, an edit its own changes until posted or cancelled, and a null and a blank-ended text
// as they were written.
TEST(FieldReadBack, ATextReadsTheRecordOfTheDatasetsState) {
  TQorTable table;
  table.SetDatabaseName("MEMORY");
  table.SetTableName("P_FIELD_READ_STATE");
  table.AdvFieldDefs().Add("Name", aftString, 20);
  table.AdvFieldDefs().Add("Fixed", aftChar, 6);
  table.CreateTable();
  table.Open();
  db::TField& name = table.FieldByName("Name");
  std::vector<std::string> validated;
  name.OnValidate = [&](db::TField& f) { validated.push_back(f.AsString()); };
  table.Append();
  name.SetAsString("Xavier \xC3\xA9");
  table.FieldByName("Fixed").SetAsString("ab");
  table.Post();
  table.Edit();
  name.SetAsString("Souza");
  EXPECT_EQ(name.AsString(), "Souza");
  table.Cancel();
  EXPECT_EQ(name.AsString(), "Xavier \xC3\xA9");
  table.Edit();
  name.SetAsString("Souza  ");
  table.Post();
  EXPECT_EQ(validated, (std::vector<std::string>{"Xavier \xC3\xA9", "Souza", "Souza  "}));
  table.First();
  EXPECT_EQ(name.AsString(), "Souza  ");
  EXPECT_EQ(name.Text(), "Souza  ");
  EXPECT_EQ(table.FieldByName("Fixed").AsString().substr(0, 2), "ab");
  table.Edit();
  name.Clear();
  table.Post();
  EXPECT_TRUE(name.IsNull());
  EXPECT_EQ(name.AsString(), "");
  table.Close();
  table.DeleteTable();
}

// A column narrower than its field's type (SHORTINT and BYTE behind 16-bit fields, CARDINAL
// behind a 64-bit one, the narrow autoincrements behind a 32-bit one, SINGLE behind a double)
// takes every value it can hold and refuses the others with 40807, the field keeping what it
// held: the record never takes the value's low bytes or an infinity. A key value too.
TEST(FieldReadBack, ANumberItsColumnCannotHoldIsRefused) {
  struct TCase {
    const char* name;
    TQorAdvancedFieldType type;
    double ok1, ok2;      // the column's ends, or values near them
    double past1, past2;  // past them
  } cases[] = {
      {"Short", aftShortint, -128, 127, -129, 200},
      {"Byte", aftByte, 0, 255, 256, 300},
      {"Card", aftCardinal, 0, 4294967295.0, -1, 5000000000.0},
      {"AutoShort", aftAutoIncShortint, 1, 127, 128, 1000},
      {"AutoByte", aftAutoIncByte, 1, 255, 256, 70000},
      {"AutoWord", aftAutoIncWord, 1, 65535, 65536, -1},
      {"Single", aftSingle, -3.0e38, 3.0e38, -1e39, 1e300},
  };
  const auto write = [](db::TField& f, double v) {
    if (f.DataType() == db::ftFloat)
      f.SetAsFloat(v);
    else
      f.SetAsLargeInt(static_cast<int64_t>(v));
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TQorTable table;
    table.SetDatabaseName("MEMORY");
    table.SetTableName(std::string("P_FIELD_NARROW_") + c.name);
    table.AdvFieldDefs().Add(c.name, c.type);
    table.AdvIndexDefs().Add("ByValue", c.name, 0);
    table.CreateTable();
    table.Open();
    db::TField& f = table.FieldByName(c.name);
    for (const double ok : {c.ok1, c.ok2}) {
      const double stored = c.type == aftSingle ? double(float(ok)) : ok;
      table.Append();
      write(f, ok);
      table.Post();
      EXPECT_EQ(f.AsFloat(), stored);
      table.Edit();
      for (const double past : {c.past1, c.past2}) {
        try {
          write(f, past);
          ADD_FAILURE() << past << " was taken";
        } catch (const EQorException& e) {
          EXPECT_EQ(e.NativeError(), 40807) << e.what();
        }
        EXPECT_EQ(f.AsFloat(), stored);
      }
      table.Post();
      EXPECT_EQ(f.AsFloat(), stored);
    }
    // A key past the column is refused too, instead of being sought as its low bytes.
    table.SetIndexName("ByValue");
    EXPECT_THROW(table.FindKey({rtl::Variant(c.past2)}), EQorException);
    EXPECT_TRUE(table.FindKey({rtl::Variant(c.ok2)}));
    table.Close();
    table.DeleteTable();
  }
}

// Byte columns read back every byte written, zero bytes among them. A var-bytes column keeps its
// value's length in its own bytes: a value that leaves no room for it is refused instead of being
// stored with its last byte lost, and the field keeps what it held.
TEST(FieldReadBack, BytesReadBackWholeOrAreRefused) {
  TQorTable table;
  table.SetDatabaseName("MEMORY");
  table.SetTableName("P_FIELD_BYTES");
  table.AdvFieldDefs().Add("Fixed", aftBytes, 4);
  table.AdvFieldDefs().Add("Var", aftVarBytes, 5);
  table.CreateTable();
  table.Open();
  db::TField& fixed = table.FieldByName("Fixed");
  db::TField& var = table.FieldByName("Var");
  const std::string four("\x01\0\xFF\x03", 4);
  table.Append();
  fixed.SetAsString(four);
  var.SetAsString(four);
  table.Post();
  EXPECT_EQ(fixed.AsString(), four);
  EXPECT_EQ(var.AsString(), four);
  table.Edit();
  for (const std::string& longer : {std::string("abcde"), std::string(5, '\0')}) {
    try {
      var.SetAsString(longer);
      ADD_FAILURE() << "a value of " << longer.size() << " bytes was taken";
    } catch (const EQorException& e) {
      EXPECT_EQ(e.NativeError(), 20056) << e.what();
      EXPECT_NE(std::string(e.what()).find("does not fit in 4 bytes"), std::string::npos)
          << e.what();
    }
    EXPECT_EQ(var.AsString(), four);
  }
  table.Post();
  EXPECT_EQ(var.AsString(), four);
  table.Close();
  table.DeleteTable();
}

// A var-bytes value carries its length in 16 bits: a table whose var-bytes column is wider
// than that counts is refused when it is made, and no field opens such a column (a table made
// so earlier), rather than reading back a longer value as the remainder of its length (66000
// bytes as 464).
TEST(FieldReadBack, VarBytesWiderThanItsLengthCountsIsRefused) {
  TQorTable table;
  table.SetDatabaseName("MEMORY");
  table.SetTableName("P_FIELD_WIDE_BYTES");
  table.AdvFieldDefs().Add("Var", aftVarBytes, 70000);
  try {
    table.CreateTable();
    ADD_FAILURE() << "made";
  } catch (const EQorException& e) {
    EXPECT_EQ(e.NativeError(), 30453) << e.what();
  }
  EXPECT_FALSE(table.Exists());
  try {
    db::CreateFieldForType(db::ftVarBytes, 70000);
    ADD_FAILURE() << "a field of 70000 bytes";
  } catch (const db::EDatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("Invalid field size"), std::string::npos) << e.what();
  }
}

// A field made on a form keeps its size when the column is later made wider or narrower. A
// narrower field reads the column's text cut to its own size at a whole character, whether the
// column keeps it in the code page or in UTF-16; a wider one writes within the column, also
// when the column is the record's last, and the column after it keeps its value.
TEST(FieldReadBack, PersistentTextFieldsOfAnotherSizeThanTheirColumn) {
  const std::string a = "\xC3\xA3";              // two bytes
  const std::string euro = "\xE2\x82\xAC";       // three bytes
  const std::string smile = "\xF0\x9F\x98\x80";  // four bytes, a pair in UTF-16
  struct TCase {
    const char* name;
    TQorAdvancedFieldType type;
    int32_t columnSize;
    int fieldSize;
    std::string stored;   // written through the table's own fields
    std::string written;  // then through the form's fields ("" to only read)
    std::string read;     // what the form's fields read afterwards
  } const cases[] = {
      {"AnsiAscii", aftString, 20, 2, "abcdefghij", "", "ab"},
      {"AnsiTwoBytes", aftString, 20, 2, "a" + a + a + a + a + a, "", "a" + a},
      {"AnsiThreeBytes", aftString, 20, 2, "a" + euro + euro + euro, "", "a" + euro},
      {"FixedThreeBytes", aftChar, 20, 2, "a" + euro + euro + euro, "", "a" + euro},
      {"WideTwoBytes", aftWideString, 20, 2, "a" + a + a + a + a + a, "", "a" + a},
      {"WideThreeBytes", aftWideString, 20, 2, "a" + euro + euro + euro, "", "a" + euro},
      {"WideFourBytes", aftWideString, 20, 2, "a" + smile + smile, "", "a" + smile},
      {"WideFourBytesAfterTwo", aftWideString, 20, 2, a + smile + smile + smile, "", a + smile},
      {"AnsiWiderField", aftString, 3, 60, "abc", a + "\xC3\xA9" + euro + std::string(50, 'x'),
       a + "\xC3\xA9" + euro},
      {"WideWiderField", aftWideString, 3, 60, "abc", a + smile + smile + std::string(50, 'x'),
       a + smile},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TQorTable table;
    table.SetDatabaseName("MEMORY");
    table.SetTableName(std::string("P_FIELD_SIZE_") + c.name);
    table.AdvFieldDefs().Add("V", c.type, c.columnSize);
    table.AdvFieldDefs().Add("N", aftInteger, 0);
    table.AdvFieldDefs().Add("E", c.type, c.columnSize);  // the record's last column
    table.CreateTable();
    table.Open();
    table.Append();
    table.FieldByName("V").SetAsString(c.stored);
    table.FieldByName("N").SetAsInteger(7);
    table.FieldByName("E").SetAsString(c.stored);
    table.Post();
    table.Close();

    db::TComponent form;
    std::vector<db::TField*> texts;
    for (const char* name : {"V", "E"}) {
      std::unique_ptr<db::TField> f = db::CreateFieldForType(
          c.type == aftWideString ? db::ftWideString : db::ftString, c.fieldSize);
      f->SetFieldName(name);
      texts.push_back(f.get());
      form.InsertComponent(std::move(f));
    }
    auto* n = db::TComponent::Create<db::TIntegerField>(form);
    n->SetFieldName("N");
    for (db::TField* f : texts) f->SetDataSet(&table);
    n->SetDataSet(&table);
    table.Open();
    if (!c.written.empty()) {
      table.Edit();
      for (db::TField* f : texts) f->SetAsString(c.written);
      table.Post();
      table.First();
    }
    for (db::TField* f : texts) {
      SCOPED_TRACE(f->FieldName());
      EXPECT_EQ(f->AsString(), c.read);
      std::string native(static_cast<size_t>(f->NativeSize()) + 1, '\0');
      ASSERT_TRUE(f->GetData(native.data()));
      EXPECT_EQ(std::string(native.c_str()), c.read);
    }
    EXPECT_EQ(n->AsInteger(), 7);
    table.Close();
    table.DeleteTable();
  }
}

}  // namespace

namespace {

// A date or time whose day count no record can hold (past ±2^31 days, or not a number) is
// refused with EConvertError naming the field, and the field keeps what it held; a value within
// the day count's range but past the calendar is refused as SQL refuses it (40002), and the
// calendar's last day is stored and read back.
TEST(FieldReadBack, ADateNoRecordCanHoldIsRefused) {
  TQorTable table;
  table.SetDatabaseName("MEMORY");
  table.SetTableName("P_FIELD_DATE_RANGE");
  const char* names[] = {"D", "T", "DT", "TS"};
  const TQorAdvancedFieldType types[] = {aftDate, aftTime, aftDateTime, aftTimeStamp};
  for (int i = 0; i < 4; ++i) table.AdvFieldDefs().Add(names[i], types[i]);
  table.CreateTable();
  table.Open();
  table.Append();
  for (const char* name : names) {
    SCOPED_TRACE(name);
    db::TField& f = table.FieldByName(name);
    f.SetAsDateTime(45000.5);
    const double held = f.AsDateTime();
    for (const double bad : {1e12, -1e12, 3e9, std::nan(""), HUGE_VAL}) {
      try {
        f.SetAsDateTime(bad);
        ADD_FAILURE() << bad << " was taken";
      } catch (const rtl::EConvertError& e) {
        EXPECT_NE(std::string(e.what()).find("for field '" + std::string(name) + "'"),
                  std::string::npos)
            << e.what();
      }
      EXPECT_EQ(f.AsDateTime(), held);
    }
  }
  EXPECT_EQ(enginetest::CodeOf([&] { table.FieldByName("D").SetAsDateTime(3e6); }),
            40002);  // the year 10113
  const rtl::TDateTime last = rtl::EncodeDate(9999, 12, 31);
  table.FieldByName("D").SetAsDateTime(last);
  table.Post();
  EXPECT_EQ(table.FieldByName("D").AsDateTime(), last);
  table.Close();
  table.DeleteTable();
}

}  // namespace
