// Sizes of values by storage type, and copies of values into new engine memory blocks.
#pragma once

#include <cstdint>

#include "engine/core/FieldTypes.h"

namespace qor {

// Bytes one value of the type takes in a value buffer and a memory record buffer: text and
// byte strings fieldSize + 1, wide text 2 x (fieldSize + 1), other types their fixed size (BLOB
// references 10). Raises 30050 "Unknown DataType: '<SQL name>'" for bftUnknown, bftBFile and
// values outside the enumeration, and 40001 when fieldSize is negative or the size would not
// fit a signed 32-bit number.
int32_t DataSizeOfBaseType(TQorBaseFieldType type, int32_t fieldSize);

// A new block of EngineMemoryManager holding a copy of the value; size receives its size. Text
// types take a zero-terminated text (Windows-1252 bytes, or UTF-16 for the wide types, at any
// byte address) and copy it with its zero; other types copy DataSizeOfBaseType(type, 0) bytes from
// value (one byte for the byte strings). The caller owns the block. Raises 30050 for a type without
// a size and 30054 for a null value, both before anything is allocated; nothing is left allocated
// after any failure.
void* CopyValueToNewBuffer(TQorBaseFieldType type, const void* value, int32_t& size);

}  // namespace qor
