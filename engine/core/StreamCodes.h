// Native codes of the checks that the engine's streams, compressed BLOBs and stored values add
// on their own (40101 to 40199 belong to them), with their texts.
#pragma once

#include <cstdint>

namespace qor::err {

// A memory stream asked to hold more than a signed 32-bit size.
inline constexpr std::int32_t MemoryStreamTooLarge = 40101;
// An existing compressed BLOB whose block size is 0 or negative.
inline constexpr std::int32_t BlobBlockSizeInvalid = 40102;
// A stored block header whose compressed size or distance to the next header is impossible.
inline constexpr std::int32_t BlobHeaderInvalid = 40103;
// A stored block header whose uncompressed size does not fit its place in the BLOB.
inline constexpr std::int32_t BlobHeaderSizeInvalid = 40104;
// A block count that does not match the BLOB's size.
inline constexpr std::int32_t BlobBlockCountInvalid = 40105;
// A stored value whose type byte is none of the storage types.
inline constexpr std::int32_t StoredValueTypeInvalid = 40106;
// A stored value whose size is negative or passes the bytes left in its stream.
inline constexpr std::int32_t StoredValueSizeInvalid = 40107;

}  // namespace qor::err

namespace qor::msg {

inline constexpr const char* InvalidBlockSize = "Invalid stream block size = %d";
inline constexpr const char* InvalidBlockHeader =
    "Invalid block header. Block = %d, CompressedSize = %d, OffsetToNextHeader = %d, Stream "
    "size = %d";
inline constexpr const char* InvalidBlockHeaderSize =
    "Invalid block header. Block = %d, UncompressedSize = %d, BlockSize = %d";
inline constexpr const char* InvalidBlockCount =
    "Invalid block count. NumBlocks = %d, UncompressedSize = %d, BlockSize = %d";

inline constexpr const char* InvalidStoredValueType = "Invalid stored value type = %d";
inline constexpr const char* InvalidStoredValueSize =
    "Invalid stored value size = %d. Bytes left in the stream = %d";

}  // namespace qor::msg
