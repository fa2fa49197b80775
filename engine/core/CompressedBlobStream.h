// One BLOB value seen as a plain byte stream while it is stored in another stream as separately
// compressed blocks, so that a read decompresses only the blocks it touches and an append
// recompresses only the last block.
//
// Stored form from StartPosition of the underlying stream (algorithm other than acaNone):
// NumBlocks blocks, each a 20-byte header followed by CompressedSize bytes of compressed data.
// Block header, little-endian, packed:
//   offset  0, 4 bytes  CompressedSize      signed 32-bit, bytes of data after the header
//   offset  4, 4 bytes  UncompressedSize    signed 32-bit; BlockSize for every block but the
//                                           last, 1 to BlockSize for the last
//   offset  8, 4 bytes  Crc32               CalculateCRC32(0, uncompressed block)
//   offset 12, 8 bytes  OffsetToNextHeader  signed 64-bit, always 20 + CompressedSize
// Block k holds the uncompressed bytes k * BlockSize up to (k + 1) * BlockSize. Without
// compression the BLOB is its plain bytes from StartPosition.
//
// Every header is checked when the BLOB is opened (sizes within the stream, the fixed distance,
// the uncompressed size of its place, the count against the BLOB's size); a repairing stream
// keeps the blocks before the first one that fails instead of raising.
//
// Ownership: the underlying stream stays the caller's and must outlive this one. Raises
// EQorException with the native codes of each operation.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "engine/core/Compression.h"
#include "engine/core/Streams.h"

namespace qor {

struct TQorBLOBDescriptor {
  std::int32_t BlockSize = 0;  // uncompressed bytes per block; 0 when creating: by mode
  std::int64_t NumBlocks = 0;
  std::int64_t UncompressedSize = 0;
  std::int64_t StartPosition = 0;
  std::uint8_t CompressionAlgorithm = acaNone;
  std::uint8_t CompressionMode = 0;
  std::uint8_t Reserved[2] = {0, 0};
};

struct TQorCompressedStreamBlockHeader {
  static constexpr std::int32_t StoredSize = 20;
  std::int32_t CompressedSize = 0;
  std::int32_t UncompressedSize = 0;
  std::uint32_t Crc32 = 0;
  std::int64_t OffsetToNextHeader = 0;
};

// Block size of a BLOB created with block size 0, by compression mode.
std::int32_t BlockSizeOfMode(std::uint8_t mode);

// The block headers of one BLOB and the offsets of each in the underlying stream. Grows in
// doubling steps (20, 60, 140, 300 ... entries) and shrinks when more than a step is unused.
class TQorCompressedStreamBlockHeadersArray {
 public:
  static constexpr std::int64_t MaxAllocBy = 10000;

  void SetSize(std::int64_t newSize);
  void AppendItem(const TQorCompressedStreamBlockHeader& value, std::int64_t pos);
  // Index of the last block whose header offset is at most pos; 0 for an empty list or a pos
  // before the first header; the last index for a pos beyond the last header.
  std::int64_t FindPosition(std::int64_t pos) const;

  std::int64_t ItemCount() const { return itemCount_; }
  std::int64_t AllocItemCount() const { return allocItemCount_; }
  TQorCompressedStreamBlockHeader& Item(std::int64_t i) { return items_[Index(i)]; }
  std::int64_t& Position(std::int64_t i) { return positions_[Index(i)]; }

 private:
  std::size_t Index(std::int64_t i) const;
  std::int64_t allocBy_ = 10;
  std::int64_t deAllocBy_ = 10;
  std::int64_t allocItemCount_ = 0;
  std::int64_t itemCount_ = 0;
  std::vector<TQorCompressedStreamBlockHeader> items_;
  std::vector<std::int64_t> positions_;
};

// How a compressed BLOB stream is opened.
struct TQorBLOBOpenFlags {
  bool ToCreate = false;  // a new, empty BLOB at StartPosition
  bool ToRepair = false;  // a stored form that ends early or breaks gives a shorter BLOB
};

class TQorCompressedBLOBStream : public TQorStream {
 public:
  // The largest size a BLOB may grow to: what a value's signed 32-bit size holds with a text's
  // terminator. A write or a larger size past it raises 40213 before anything is written, so
  // that a mistaken seek far past the end does not fill the gap with zeros for hours.
  static constexpr std::int64_t MaxSize = std::numeric_limits<std::int32_t>::max() - 2;

  // 10103 when the underlying stream cannot be positioned at StartPosition; 10082 for a
  // stored form that ends inside a header; 10079/10081 without compression; 40102 to 40105
  // for a block size, header or block count that cannot be right.
  TQorCompressedBLOBStream(TQorStream& stream, const TQorBLOBDescriptor& descriptor,
                           TQorBLOBOpenFlags flags);

  std::int64_t GetSize() override { return uncompressedSize_; }
  // Larger: zero bytes appended; smaller: cut, the block at the cut recompressed. 40213 past
  // MaxSize.
  void SetSize(std::int64_t newSize) override;
  // 10086 to 10090 when a block cannot be read back.
  std::int32_t Read(void* buffer, std::int32_t count) override;
  // With compression only at or past the end (a write inside the data answers 0); a gap is
  // filled with zeros first. 10085, 10091, 10092, 10099 to 10102; 40213 for an end past MaxSize.
  std::int32_t Write(const void* buffer, std::int32_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;

  const TQorBLOBDescriptor& BLOBDescriptor() const { return descriptor_; }
  std::uint8_t CompressionMode() const { return compressionMode_; }
  TQorCompressionAlgorithm CompressionAlgorithm() const { return compressionAlgorithm_; }
  double CompressionRate() const { return compressionRate_; }
  // The size of the underlying stream.
  std::int64_t CompressedSize() { return compressedStream_->GetSize(); }
  // Sum of the blocks' compressed sizes (the uncompressed size without compression).
  std::int64_t StoredDataSize() const { return compressedSize_; }
  TQorStream* CompressedStream() const { return compressedStream_; }
  TQorCompressedStreamBlockHeadersArray& Headers() { return headers_; }

 private:
  bool Compressed() const { return compressionAlgorithm_ != acaNone; }
  void LoadHeaders();
  // The uncompressed bytes of block i, checked against its header.
  THeapBuffer DecompressBlock(std::int64_t i);
  // Block i decompressed, kept until another block is read or the BLOB changes: readers take a
  // value a few KB at a time, and each piece must not decompress its whole block again.
  const std::uint8_t* KeptBlock(std::int64_t i);
  void DropKeptBlock();
  // Compresses count bytes into header i (sizes and checksum).
  void CompressBlock(std::int64_t i, const std::uint8_t* data, std::int32_t count,
                     THeapBuffer& packed);
  // Compresses and writes block i at its recorded offset.
  void WriteBlock(std::int64_t i, const std::uint8_t* data, std::int32_t count);
  void WriteHeaderAndData(std::int64_t i, const THeapBuffer& packed, TQorError headerCode,
                          TQorError dataCode);
  void Recount();
  // Without compression: drops what the underlying stream holds past the BLOB's end, so that a
  // write or a larger size does not take those bytes in; the position stays.
  void CutPastEnd();

  bool repair_;
  TQorCompressedStreamBlockHeadersArray headers_;
  std::int64_t uncompressedSize_ = 0;
  std::int64_t compressedSize_ = 0;
  std::int64_t startPosition_ = 0;
  std::int32_t currentHeader_ = 0;
  std::int64_t position_ = 0;
  std::uint8_t compressionMode_ = 0;
  TQorCompressionAlgorithm compressionAlgorithm_ = acaNone;
  double compressionRate_ = 0;
  TQorStream* compressedStream_;
  TQorBLOBDescriptor descriptor_;
  std::int64_t keptIndex_ = -1;  // the block keptData_ holds; -1 for none
  THeapBuffer keptData_;
};

}  // namespace qor
