// The dataset layer's field types, with the class library's ordinal values (the engine's SQL
// type table maps its column types onto them), and the native sizes of their buffer forms.
#pragma once

#include <cstdint>

namespace db {

enum TFieldType : uint8_t {
  ftUnknown,
  ftString,
  ftSmallint,
  ftInteger,
  ftWord,
  ftBoolean,
  ftFloat,
  ftCurrency,
  ftBCD,
  ftDate,
  ftTime,
  ftDateTime,
  ftBytes,
  ftVarBytes,
  ftAutoInc,
  ftBlob,
  ftMemo,
  ftGraphic,
  ftFmtMemo,
  ftParadoxOle,
  ftDBaseOle,
  ftTypedBinary,
  ftCursor,
  ftFixedChar,
  ftWideString,
  ftLargeint,
  ftADT,
  ftArray,
  ftReference,
  ftDataSet,
  ftOraBlob,
  ftOraClob,
  ftVariant,
  ftInterface,
  ftIDispatch,
  ftGuid,
  ftTimeStamp,
  ftFMTBcd,
  ftFixedWideChar,
  ftWideMemo,
};

// The date, time and time-stamp forms in a record buffer: days with 0001-01-01 as day 1, and
// milliseconds since midnight.
struct TTimeStampData {
  int32_t Date;
  int32_t Time;
};
static_assert(sizeof(TTimeStampData) == 8);

// Kinds of a type.
bool IsBlobType(TFieldType type);    // ftBlob .. ftTypedBinary, ftOraBlob, ftOraClob, ftWideMemo
bool IsStringType(TFieldType type);  // ftString, ftFixedChar, ftWideString, ftFixedWideChar, ftGuid
bool IsNumericType(TFieldType type);  // the integer, float, currency and BCD kinds
// "String", "Integer", ... the type's name without the "ft" prefix.
const char* FieldTypeName(TFieldType type);

}  // namespace db
