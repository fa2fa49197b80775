// A table of every column type under names, defaults and values an SQL script must protect
// (quotes, SQL of their own, accents, characters outside Windows-1252 and beyond 16 bits, bytes,
// BLOBs), for the export tests of the dataset layer and the SQL layer.
#pragma once

#include <string>
#include <vector>

#include "engine/dataset/Table.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Text.h"
#include "platform/rtl/Variant.h"

namespace qor::testing_export {

// Closes a quoted literal and a bracket, then starts a statement of its own; an exporter that
// fails to double the quote yields a script that runs it.
inline constexpr const char* kInjection = "'); DROP TABLE x; --";
inline constexpr const char* kWide = "日本語 Ωμέγα ☃ ção";
inline constexpr const char* kFourByte = "\xF0\x9F\x98\x80";  // U+1F600, beyond 16 bits

// Repeatable test bytes: the same seed and size give the same content, so a test can rebuild the
// expected value. Seed 1 starts 131, 148, 165.
inline std::string Bytes(int seed, size_t size) {
  std::string s(size, '\0');
  // Without i / 97 the pattern would repeat every 256 bytes; with it, for seed 1, byte 0 is 131
  // and byte 256 is 133, so misplaced blocks in a long value show up.
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((seed * 131 + i * 17 + i / 97) & 0xFF);
  return s;
}

// One column definition; size is 0 for the types that are given no length here.
struct TColumn {
  const char* name;
  TQorAdvancedFieldType type;
  int size;
};

// Every column type, under names a script must protect.
inline const std::vector<TColumn>& Columns() {
  static const std::vector<TColumn> columns = {
      {"ID", aftInteger, 0},
      {"Nome Completo", aftString, 60},
      {"it's", aftChar, 30},
      {"Descrição", aftWideString, 40},
      {"Select", aftWideChar, 10},
      {"a]b", aftShortint, 0},
      {"x-y", aftSmallint, 0},
      {"Large", aftLargeint, 0},
      {"1st", aftByte, 0},
      {"W", aftWord, 0},
      {"C", aftCardinal, 0},
      {"Seq", aftAutoInc, 0},
      {"S", aftSingle, 0},
      {"D", aftDouble, 0},
      {"E", aftExtended, 0},
      {"B", aftBoolean, 0},
      {"Money", aftCurrency, 0},
      {"Dia", aftDate, 0},
      {"Hora", aftTime, 0},
      {"Quando", aftDateTime, 0},
      {"Stamp", aftTimeStamp, 0},
      {"Raw", aftBytes, 8},
      {"VarRaw", aftVarBytes, 16},
      {"Data", aftBlob, 0},
      {"Pic", aftGraphic, 0},
      {"Note", aftMemo, 0},
      {"Fmt", aftFormattedMemo, 0},
      {"WNote", aftWideMemo, 0},
      {"G", aftGuid, 0},
  };
  return columns;
}

// Adds the columns first, since the Find calls below are dereferenced unchecked and rely on names
// spelled exactly as in Columns(). Limits set here must admit what FillAll writes: "x-y" gets 1000
// to 5000 within -5 to 30000.
inline void DefineAll(TQorTable& t) {
  for (const TColumn& c : Columns()) t.AdvFieldDefs().Add(c.name, c.type, c.size);
  auto& defs = t.AdvFieldDefs();
  defs.Find("ID")->Required = true;
  defs.Find("Nome Completo")->DefaultValue.SetAsAnsiString(rtl::Utf8ToCp1252("O'Brien \"x\""));
  defs.Find("it's")->DefaultValue.SetAsAnsiString(kInjection);
  defs.Find("it's")->MinValue.SetAsAnsiString("'");
  defs.Find("it's")->MaxValue.SetAsAnsiString("z'); --");
  defs.Find("Descrição")
      ->DefaultValue.SetAsWideString(rtl::Variant(std::string(kWide)).AsWideString());
  defs.Find("x-y")->MinValue.SetAsInt64(-5);
  defs.Find("x-y")->MaxValue.SetAsInt64(30000);
  defs.Find("D")->DefaultValue.SetAsDouble(2.5);
  defs.Find("D")->MinValue.SetAsDouble(-1e6);
  defs.Find("D")->MaxValue.SetAsDouble(1e6);
  defs.Find("Data")->BLOBCompressionAlgorithm = acaZLIB;
  defs.Find("Data")->BLOBCompressionMode = 7;
  // Small on purpose for the data: the 30000 bytes FillAll stores in row 3 exceed it many times
  // over, while the 100 bytes of the other filled rows stay below it.
  defs.Find("Data")->BLOBBlockSize = 1024;
  t.AdvIndexDefs().Add("PK", "ID", db::ixPrimary);
  t.AdvIndexDefs().Add("By Name", "Nome Completo;it's", db::ixCaseInsensitive, false, "it's",
                       "Nome Completo");
  t.AdvIndexDefs().Add("Order", "Large", db::ixUnique | db::ixDescending, false, "Large");
}

// Writes rows 1 to 5 with values and row 6 with only its ID, then closes the table. It opens the
// table but does not create it, so one with the columns of DefineAll must already exist.
inline void FillAll(TQorTable& t) {
  t.Open();
  for (int id = 1; id <= 6; ++id) {
    t.Append();
    t.FieldByName("ID").SetAsInteger(id);
    // Leaving here also keeps the lookup below in range, as texts has five entries for ids 1 to 5.
    // ID is set before this because it is Required.
    if (id == 6) {  // nulls everywhere they may be
      t.Post();
      continue;
    }
    const std::vector<std::string> texts = {kInjection, "O'Brien", "Conceição", "a\r\nb",
                                            "\"quoted\""};
    const std::string text = texts[static_cast<size_t>(id - 1)];
    t.FieldByName("Nome Completo").SetAsString(text + " " + std::to_string(id));
    t.FieldByName("it's").SetAsString("q'" + std::to_string(id));
    t.FieldByName("Descrição").SetAsString(std::string(kWide) + std::to_string(id));
    t.FieldByName("Select").SetAsString("Ω" + std::to_string(id));
    t.FieldByName("a]b").SetAsInteger(-id);
    t.FieldByName("x-y").SetAsInteger(id * 1000);
    // Row 1 stores 2^41, already beyond 32 bits; the shift needs the 64-bit 1 for that. Each row
    // differs, as the unique index on this column demands.
    t.FieldByName("Large").SetAsLargeInt(int64_t{1} << (40 + id));
    t.FieldByName("1st").SetAsInteger(200 + id);
    // 60001 and up lie above the signed 16-bit limit of 32767, so a signed reading would show as a
    // negative number.
    t.FieldByName("W").SetAsInteger(60000 + id);
    // Above 2147483647, so it goes in through the 64-bit setter rather than SetAsInteger.
    t.FieldByName("C").SetAsLargeInt(4000000000LL + id);
    t.FieldByName("S").SetAsFloat(1.5 * id);
    t.FieldByName("D").SetAsFloat(0.1 * id + 1e-9);
    t.FieldByName("E").SetAsFloat(-12345.678 * id);
    t.FieldByName("B").SetAsBoolean(id % 2 == 0);
    t.FieldByName("Money").SetAsFloat(12.3456 * id);
    t.FieldByName("Dia").SetAsDateTime(rtl::EncodeDate(2018, 3, id));
    t.FieldByName("Hora").SetAsDateTime(rtl::EncodeTime(10, 7, id, 0));
    t.FieldByName("Quando").SetAsDateTime(rtl::EncodeDateTime(2018, 3, 5, 10, 7, 9, 0));
    t.FieldByName("Stamp").SetAsDateTime(rtl::EncodeDateTime(1999, 12, 31, 23, 59, id, 0));
    t.FieldByName("Raw").SetAsString(Bytes(id, 8));
    // Lengths run 3, 6, 9, 12, 15, all under the declared 16, so the export has to keep the real
    // length of each value; "Raw" always fills its 8.
    t.FieldByName("VarRaw").SetAsString(Bytes(id + 9, static_cast<size_t>(id * 3)));
    t.FieldByName("Data").SetAsString(Bytes(id, id == 3 ? 30000 : 100));
    t.FieldByName("Pic").SetAsString(Bytes(id + 1, 50));
    // A memo cannot hold the 4-byte character: it keeps "?" for it; a wide memo keeps it.
    t.FieldByName("Note").SetAsString("linha 1\r\nlinha '2' " + text + " " + kFourByte);
    t.FieldByName("Fmt").SetAsString("{\\rtf1 " + std::to_string(id) + "}");
    t.FieldByName("WNote").SetAsString(std::string(kWide) + " nota " + kFourByte);
    // The id supplies the last of the 32 hex digits, so it must stay a single digit.
    t.FieldByName("G").SetAsString("{6F9619FF-8B86-D011-B42D-00C04FC964F" + std::to_string(id) +
                                   "}");
    t.Post();
  }
  t.Close();
}

}  // namespace qor::testing_export
