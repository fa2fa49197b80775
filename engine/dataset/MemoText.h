// The one place where memo text meets its stored form. A text BLOB column keeps its text in the
// form the database file has always held it in, and every road into or out of the column (the
// dataset's memo fields, SQL values, copies between tables, the SQL export) goes through here or
// copies the stored bytes unchanged:
//   bftClob (MEMO, FORMATTEDMEMO)  Windows-1252 bytes, no terminator; a character the code page
//                                  cannot hold (a 4-byte character, CJK, ...) is stored as one
//                                  "?", as in every other 8-bit text column;
//   bftWideClob (WIDEMEMO)         UTF-16 little-endian units, no terminator; every character
//                                  is kept, those beyond the BMP as surrogate pairs;
//   bftBlob and the rest           the bytes as they are.
// Text on the caller's side is UTF-8. Reading never fails: a stored odd byte or a lone
// surrogate of a wide memo reads as U+FFFD; invalid UTF-8 written reads back as U+FFFD ("?"
// in a memo).
#pragma once

#include <string>
#include <string_view>

#include "engine/core/FieldTypes.h"
#include "engine/core/QorVariant.h"

namespace qor {

// UTF-8 text as the column stores it.
std::string MemoTextToStored(TQorBaseFieldType type, std::string_view utf8);
// The stored bytes of the column as UTF-8 text.
std::string MemoTextFromStored(TQorBaseFieldType type, std::string_view stored);
// The bytes a BLOB column of the given base type keeps for a value that is not null: a text, and
// a memo column's value of the other memo kind, in the column's own text form; any other value
// as its bytes.
std::string ValueToStoredBlob(TQorBaseFieldType type, const TQorVariant& value);

}  // namespace qor
