// Native codes of the checks that the engine's streams and compressed BLOBs add on their own
// (40101 to 40199 belong to them), with their texts.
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

}  // namespace qor::msg
