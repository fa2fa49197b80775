// The engine's three vocabularies of data types (storage type, column type, the dataset layer's
// field type), the SQL type table that ties them to each other and to the SQL type names, the
// predicates over them, null-bitmap bits, the engine's date and time forms and unique names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dataset/FieldType.h"
#include "platform/rtl/DateTime.h"

namespace qor {

// Storage type: what the bytes of a value are.
enum TQorBaseFieldType : uint8_t {
  bftUnknown,
  bftChar,
  bftWideChar,
  bftVarchar,
  bftWideVarchar,
  bftSignedInt8,
  bftSignedInt16,
  bftSignedInt32,
  bftSignedInt64,
  bftUnsignedInt8,
  bftUnsignedInt16,
  bftUnsignedInt32,
  bftSingle,
  bftDouble,
  bftExtended,
  bftDate,
  bftTime,
  bftDateTime,
  bftBlob,
  bftClob,
  bftWideClob,
  bftLogical,
  bftCurrency,
  bftBytes,
  bftVarBytes,
  bftBFile,
};

// Column type: what the table definition and the SQL text declared.
enum TQorAdvancedFieldType : uint8_t {
  aftUnknown,
  aftChar,
  aftString,
  aftWideChar,
  aftWideString,
  aftShortint,
  aftSmallint,
  aftInteger,
  aftLargeint,
  aftByte,
  aftWord,
  aftCardinal,
  aftAutoInc,
  aftAutoIncShortint,
  aftAutoIncSmallint,
  aftAutoIncInteger,
  aftAutoIncLargeint,
  aftAutoIncByte,
  aftAutoIncWord,
  aftAutoIncCardinal,
  aftSingle,
  aftDouble,
  aftExtended,
  aftBoolean,
  aftCurrency,
  aftDate,
  aftTime,
  aftDateTime,
  aftTimeStamp,
  aftBytes,
  aftVarBytes,
  aftBlob,
  aftGraphic,
  aftMemo,
  aftFormattedMemo,
  aftWideMemo,
  aftGuid,
};

// The dataset layer's field types: one enumeration, the dataset layer's own.
using db::TFieldType;
using enum db::TFieldType;

// One row of the SQL type table.
struct TSQLFieldType {
  const char* SqlName;
  TQorAdvancedFieldType AdvancedFieldType;
  TQorBaseFieldType BaseFieldType;
  TFieldType FieldType;
};

// The 62 rows; every lookup walks them in order and takes the first match, so the order decides
// every many-to-one mapping. Immutable, lives for the process.
extern const TSQLFieldType SQLFieldTypes[62];

TQorBaseFieldType AdvancedFieldTypeToBaseFieldType(TQorAdvancedFieldType type);  // bftUnknown
TQorAdvancedFieldType BaseFieldTypeToAdvancedFieldType(TQorBaseFieldType type);  // aftUnknown
// Raises EQorException 30289 "Unknown DataType: '<ordinal>'" for a type without a row.
TQorAdvancedFieldType FieldTypeToAdvancedFieldType(TFieldType type);
TFieldType AdvancedFieldTypeToFieldType(TQorAdvancedFieldType type);  // ftUnknown
std::string AdvancedFieldTypeToSQLName(TQorAdvancedFieldType type);   // "Unknown"
std::string BaseFieldTypeToSQLName(TQorBaseFieldType type);           // "Unknown"
// Compares with the text upper-cased; aftUnknown when no row has that name.
TQorAdvancedFieldType SQLNameToAdvancedFieldType(std::string_view name);

bool IsStringBaseFieldType(TQorBaseFieldType type);
bool IsWideStringBaseFieldType(TQorBaseFieldType type);
bool IsBLOBBaseFieldType(TQorBaseFieldType type);
bool IsIntegerBaseFieldType(TQorBaseFieldType type);  // the signed and unsigned whole numbers
bool IsNumericBaseFieldType(TQorBaseFieldType type);
bool IsDateTimeBaseFieldType(TQorBaseFieldType type);
bool IsStringAdvancedFieldType(TQorAdvancedFieldType type);
bool IsWideStringAdvancedFieldType(TQorAdvancedFieldType type);
bool IsBytesAdvancedFieldType(TQorAdvancedFieldType type);
bool IsAutoincAdvancedFieldType(TQorAdvancedFieldType type);
bool IsBLOBAdvancedFieldType(TQorAdvancedFieldType type);
bool IsNumericAdvancedFieldType(TQorAdvancedFieldType type);
bool IsDateTimeAdvancedFieldType(TQorAdvancedFieldType type);
bool IsStringOrBytesAdvancedFieldType(TQorAdvancedFieldType type);
// The CAST targets and the column types a UNION may pair.
bool IsConvertibleAdvancedFieldType(TQorAdvancedFieldType type);

// Bit (bitNo mod 8) of byte (bitNo div 8), bit 0 least significant. bitNo must be >= 0 and
// inside the caller's buffer.
// Inline: the record reads test a field's null bit per field.
inline bool IsBitSet(int32_t bitNo, const void* buffer) {
  return (static_cast<const uint8_t*>(buffer)[bitNo / 8] >> (bitNo % 8) & 1) != 0;
}
void SetBitValue(bool value, int32_t bitNo, void* buffer);

// Engine date: days with 0001-01-01 as day 1 (class-library date + 693594). Engine time:
// milliseconds since midnight, always 0 to 86,399,999. A class-library value before
// 1899-12-30 carries its time as the absolute fraction, as the class library reads it.
struct TQorDateTime {
  int32_t Date;
  int32_t Time;
};
static_assert(sizeof(TQorDateTime) == 8);

int32_t TDateTimeToQorDate(rtl::TDateTime value);
rtl::TDateTime QorDateToTDateTime(int32_t date);
// A time that rounds up to a whole day is midnight (0).
int32_t TDateTimeToQorTime(rtl::TDateTime value);
rtl::TDateTime QorTimeToTDateTime(int32_t time);
// A time that rounds up to a whole day carries into the next date.
TQorDateTime TDateTimeToQorDateTime(rtl::TDateTime value);
rtl::TDateTime QorDateTimeToTDateTime(const TQorDateTime& value);

// Prefix + a new random GUID in registry form, "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
std::string NewUniqueObjectName(std::string_view prefix);

}  // namespace qor
