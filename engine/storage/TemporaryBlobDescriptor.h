// The descriptor the temporary table engine stores in a record in place of a BLOB value that
// lives in its BLOB stream: 20 bytes, packed, little-endian as the platform writes it.
//
//   offset  size  field
//        0     4  NumBlocks         compressed blocks of the value
//        4     8  UncompressedSize  bytes of the value
//       12     8  CompressedSize    bytes the value takes in the stream
#pragma once

#include <cstddef>
#include <cstdint>

namespace qor {

#pragma pack(push, 1)
struct TQorPartialTemporaryBLOBDescriptor {
  int32_t NumBlocks = 0;
  int64_t UncompressedSize = 0;
  int64_t CompressedSize = 0;
};
#pragma pack(pop)

static_assert(sizeof(TQorPartialTemporaryBLOBDescriptor) == 20);
static_assert(offsetof(TQorPartialTemporaryBLOBDescriptor, NumBlocks) == 0);
static_assert(offsetof(TQorPartialTemporaryBLOBDescriptor, UncompressedSize) == 4);
static_assert(offsetof(TQorPartialTemporaryBLOBDescriptor, CompressedSize) == 12);

}  // namespace qor
