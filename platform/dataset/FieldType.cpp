/*
 * Sorts field types into kinds and names them, relying on the order of the TFieldType enumerators:
 * the blob test uses a range of ordinals and the name lookup indexes an array by ordinal.
 */
#include "platform/dataset/FieldType.h"

namespace db {

bool IsBlobType(TFieldType type) {
  // Holds only while ftBlob (15) to ftTypedBinary (21) stay contiguous in the enum.
  return (type >= ftBlob && type <= ftTypedBinary) || type == ftOraBlob || type == ftOraClob ||
         type == ftWideMemo;
}

bool IsStringType(TFieldType type) {
  return type == ftString || type == ftFixedChar || type == ftWideString ||
         type == ftFixedWideChar || type == ftGuid;
}

bool IsNumericType(TFieldType type) {
  switch (type) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftAutoInc:
    case ftLargeint:
    case ftFMTBcd:
      return true;
    default:
      return false;
  }
}

const char* FieldTypeName(TFieldType type) {
  static const char* const names[] = {
      "Unknown",    "String",     "Smallint",      "Integer",     "Word",      "Boolean",
      "Float",      "Currency",   "BCD",           "Date",        "Time",      "DateTime",
      "Bytes",      "VarBytes",   "AutoInc",       "Blob",        "Memo",      "Graphic",
      "FmtMemo",    "ParadoxOle", "DBaseOle",      "TypedBinary", "Cursor",    "FixedChar",
      "WideString", "Largeint",   "ADT",           "Array",       "Reference", "DataSet",
      "OraBlob",    "OraClob",    "Variant",       "Interface",   "IDispatch", "Guid",
      "TimeStamp",  "FMTBcd",     "FixedWideChar", "WideMemo"};
  // Checks the count alone: two swapped entries would still compile and give wrong names.
  static_assert(sizeof(names) / sizeof(names[0]) == ftWideMemo + 1);
  // The enum's byte can hold values above ftWideMemo (39), which must not index the array.
  return type <= ftWideMemo ? names[type] : "Unknown";
}

}  // namespace db
