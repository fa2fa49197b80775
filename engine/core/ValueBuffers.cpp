/*
 * Works out how many bytes a value of a base type takes and copies values into blocks from the
 * engine's memory manager. Text is measured by its terminator, other types by the fixed sizes of
 * DataSizeOfBaseType.
 */
#include "engine/core/ValueBuffers.h"

#include <cstring>
#include <limits>

#include "engine/core/MemoryManager.h"
#include "engine/core/QorErrors.h"
#include "engine/core/QorException.h"

namespace qor {

namespace {

[[noreturn]] void RaiseUnknownType(TQorBaseFieldType type) {
  throw EQorException(err::ValueBufferTypeUnknown, msg::UnknownDataType,
                      {BaseFieldTypeToSQLName(type)});
}

int32_t TextSize(int64_t units, int unitSize) {
  // Counts the terminator and works in 64 bits, so the limit is tested before narrowing: 20 units
  // take 21 bytes as char and 42 as wide, while 1073741823 wide units would need 2147483648 bytes
  // and raise.
  const int64_t bytes = (units + 1) * unitSize;
  if (units < 0 || bytes > std::numeric_limits<int32_t>::max())
    throw EQorException(err::FieldSizeOutOfRange, msg::FieldSizeOutOfRange, {units});
  return int32_t(bytes);
}

}  // namespace

int32_t DataSizeOfBaseType(TQorBaseFieldType type, int32_t fieldSize) {
  switch (type) {
    case bftChar:
    case bftVarchar:
    case bftBytes:
    case bftVarBytes:
      return TextSize(fieldSize, 1);
    case bftWideChar:
    case bftWideVarchar:
      return TextSize(fieldSize, 2);
    case bftSignedInt8:
    case bftUnsignedInt8:
      return 1;
    case bftSignedInt16:
    case bftUnsignedInt16:
    case bftLogical:
      return 2;
    case bftSignedInt32:
    case bftUnsignedInt32:
    case bftSingle:
    case bftDate:
    case bftTime:
      return 4;
    case bftSignedInt64:
    case bftDouble:
    case bftDateTime:
    case bftCurrency:
      return 8;
    case bftExtended:
    case bftBlob:
    case bftClob:
    case bftWideClob:
      return 10;
    default:
      RaiseUnknownType(type);
  }
}

void* CopyValueToNewBuffer(TQorBaseFieldType type, const void* value, int32_t& size) {
  int32_t bytes = 0;
  if (type == bftChar || type == bftVarchar) {
    if (!value) throw EQorException(err::ValueCopyFailed, msg::CannotCopyData);
    bytes = TextSize(int64_t(std::strlen(static_cast<const char*>(value))), 1);
  } else if (type == bftWideChar || type == bftWideVarchar) {
    if (!value) throw EQorException(err::ValueCopyFailed, msg::CannotCopyData);
    // Counted byte by byte: a wide text in a record buffer may start at any byte, where reading
    // it as 16-bit units would be misaligned.
    const auto* p = static_cast<const uint8_t*>(value);
    int64_t units = 0;
    while (p[2 * units] != 0 || p[2 * units + 1] != 0) ++units;
    // The two-unit text "ab" gives 6 bytes, so the copy below takes its terminator along.
    bytes = TextSize(units, 2);
  } else {
    // Sized before the null check, so an unknown type is reported as such even when value is null.
    bytes = DataSizeOfBaseType(type, 0);
    if (!value) throw EQorException(err::ValueCopyFailed, msg::CannotCopyData);
  }
  size = bytes;
  QorMemPtr<void> block(EngineMemoryManager().GetMem(bytes));
  std::memcpy(block.get(), value, size_t(bytes));
  // Ownership passes to the caller, who must give the block back to the engine's memory manager.
  return block.release();
}

}  // namespace qor
