/*
 * Maps reads, writes, seeks and size changes of one BLOB onto independently compressed blocks in
 * an underlying stream, or onto plain bytes when there is no compression. Opening walks the stored
 * headers into an in-memory list, and from then on byte position divided by BlockSize picks the
 * block while the list gives its offset and sizes. Reads go through one kept decompressed block; a
 * write or resize drops it before changing any data. Growth is done by writing zeros through
 * Write, and shrinking recompresses the block at the cut. Each change ends by bringing the totals
 * and the descriptor back in line with the headers.
 */
#include "engine/core/CompressedBlobStream.h"

#include <algorithm>
#include <cstring>

#include "engine/core/MemoryManager.h"
#include "engine/core/QorErrors.h"
#include "engine/core/QorException.h"

namespace qor {
namespace {

constexpr std::int32_t kHeaderSize = TQorCompressedStreamBlockHeader::StoredSize;

// Emits the lowest byte first by shifting, so the stored order does not depend on the host:
// 0x01020304 in 4 bytes becomes 04 03 02 01.
void PutLE(std::uint8_t* p, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
// Each byte is widened to 64 bits before its shift; the top byte of an 8-byte field moves by 56
// bits, which a plain int could not hold.
std::uint64_t GetLE(const std::uint8_t* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return v;
}

// Fields are placed one by one at 0, 4, 8 and 12, because the in-memory struct may have padding
// before its 64-bit member and so cannot be copied to the 20 stored bytes as it is.
void EncodeHeader(const TQorCompressedStreamBlockHeader& h, std::uint8_t* out) {
  PutLE(out, static_cast<std::uint32_t>(h.CompressedSize), 4);
  PutLE(out + 4, static_cast<std::uint32_t>(h.UncompressedSize), 4);
  PutLE(out + 8, h.Crc32, 4);
  PutLE(out + 12, static_cast<std::uint64_t>(h.OffsetToNextHeader), 8);
}

// Sizes pass through an unsigned 32-bit value into a signed one, so stored bytes FF FF FF FF come
// back as -1. Nothing is judged here; LoadHeaders does the range checks.
TQorCompressedStreamBlockHeader DecodeHeader(const std::uint8_t* in) {
  TQorCompressedStreamBlockHeader h;
  h.CompressedSize = static_cast<std::int32_t>(static_cast<std::uint32_t>(GetLE(in, 4)));
  h.UncompressedSize = static_cast<std::int32_t>(static_cast<std::uint32_t>(GetLE(in + 4, 4)));
  h.Crc32 = static_cast<std::uint32_t>(GetLE(in + 8, 4));
  h.OffsetToNextHeader = static_cast<std::int64_t>(GetLE(in + 12, 8));
  return h;
}

}  // namespace

// Consulted just for a BLOB created with block size 0, for example mode 5 gives 1048576. An
// existing BLOB is opened with the size in its descriptor, so these figures decide the layout of
// new BLOBs alone.
std::int32_t BlockSizeOfMode(std::uint8_t mode) {
  if (mode == 0) return 102400;
  if (mode <= 3) return 524288;
  if (mode <= 6) return 1048576;
  return 1572864;
}

// ---- TQorCompressedStreamBlockHeadersArray -------------------------------------------------

std::size_t TQorCompressedStreamBlockHeadersArray::Index(std::int64_t i) const {
  // The bound is the count in use, not the allocated length, so the spare entries behind
  // itemCount_ cannot be reached through Item or Position.
  if (i < 0 || i >= itemCount_)
    throw EQorException(err::ItemNumberInvalid, msg::InvalidItemNumber, {i, itemCount_});
  return static_cast<std::size_t>(i);
}

// Keeps both vectors at allocItemCount_ entries, of which the first itemCount_ are valid. A size
// of 0 or less frees the memory but leaves the step sizes as they have grown.
void TQorCompressedStreamBlockHeadersArray::SetSize(std::int64_t newSize) {
  if (newSize <= 0) {
    items_.clear();
    items_.shrink_to_fit();
    positions_.clear();
    positions_.shrink_to_fit();
    allocItemCount_ = itemCount_ = 0;
    return;
  }
  if (newSize > allocItemCount_) {
    // The step doubles before it is used: from 10 it becomes 20, then 40, which gives 20 and then
    // 60 entries. The max on the next line covers a request larger than one step.
    allocBy_ = std::min(allocBy_ * 2, MaxAllocBy);
    allocItemCount_ = std::max(allocItemCount_ + allocBy_, newSize);
    items_.resize(static_cast<std::size_t>(allocItemCount_));
    positions_.resize(static_cast<std::size_t>(allocItemCount_));
  } else if (newSize < itemCount_ && allocItemCount_ - newSize > deAllocBy_) {
    // Trimming has a doubling threshold of its own. With 60 entries allocated and the threshold at
    // 10, a cut to 45 leaves 15 unused, so the vectors shrink to 45 and the next trim needs more
    // than 20 unused.
    deAllocBy_ = std::min(deAllocBy_ * 2, MaxAllocBy);
    allocItemCount_ = newSize;
    items_.resize(static_cast<std::size_t>(newSize));
    items_.shrink_to_fit();
    positions_.resize(static_cast<std::size_t>(newSize));
    positions_.shrink_to_fit();
  }
  itemCount_ = newSize;
}

void TQorCompressedStreamBlockHeadersArray::AppendItem(const TQorCompressedStreamBlockHeader& value,
                                                       std::int64_t pos) {
  // The count grows first, so the new entry is the one at itemCount_ - 1 and both vectors already
  // have room for it.
  SetSize(itemCount_ + 1);
  items_[static_cast<std::size_t>(itemCount_ - 1)] = value;
  positions_[static_cast<std::size_t>(itemCount_ - 1)] = pos;
}

// A binary search that needs the offsets in ascending order, which appending blocks in stream
// order gives. With offsets 0, 120 and 300, pos 120 finds 300 as the first greater one and steps
// back to index 1.
std::int64_t TQorCompressedStreamBlockHeadersArray::FindPosition(std::int64_t pos) const {
  if (itemCount_ == 0 || pos < positions_[0]) return 0;
  // The search stops at the entries in use; the spare ones behind them hold no valid offsets and
  // would break the ordering.
  const auto end = positions_.begin() + itemCount_;
  return (std::upper_bound(positions_.begin(), end, pos) - positions_.begin()) - 1;
}

// ---- TQorCompressedBLOBStream --------------------------------------------------------------

TQorCompressedBLOBStream::TQorCompressedBLOBStream(TQorStream& stream,
                                                   const TQorBLOBDescriptor& descriptor,
                                                   TQorBLOBOpenFlags flags)
    : repair_(flags.ToRepair), compressedStream_(&stream), descriptor_(descriptor) {
  compressionAlgorithm_ = static_cast<TQorCompressionAlgorithm>(descriptor.CompressionAlgorithm);
  compressionMode_ = descriptor.CompressionMode;
  // Must come before LoadHeaders, which refuses to start unless the stream stands exactly at
  // StartPosition.
  SetStreamPosition(stream, err::BlobOpenPosition, TStreamPosition(descriptor.StartPosition));
  BlockSize = descriptor.BlockSize;
  startPosition_ = descriptor.StartPosition;
  if (Compressed()) {
    if (flags.ToCreate) {
      if (BlockSize == 0) BlockSize = BlockSizeOfMode(compressionMode_);
      descriptor_.NumBlocks = 0;
      descriptor_.UncompressedSize = 0;
    }
    // A block size of 0 or less would divide by zero in every read and write.
    if (BlockSize <= 0)
      throw EQorException(err::BlobBlockSizeInvalid, msg::InvalidBlockSize, {BlockSize});
    descriptor_.BlockSize = BlockSize;
    // For a new BLOB the block count and size were just set to 0, so this passes the count check,
    // reads no header and leaves an empty list.
    LoadHeaders();
    position_ = 0;
    currentHeader_ = 0;
  } else {
    SetStreamPosition(stream, err::BlobOpenPlainPosition, TStreamPosition(startPosition_));
    if (flags.ToCreate) {
      uncompressedSize_ = compressedSize_ = 0;
      descriptor_.UncompressedSize = 0;
    } else {
      uncompressedSize_ = compressedSize_ = descriptor.UncompressedSize;
      const std::int64_t size = stream.GetSize();
      // Bytes after the BLOB are accepted, missing ones are not. With start 100, a stream of 150
      // bytes and a stated size of 80, a repairing open settles for the 50 bytes present, and any
      // other raises.
      if (size - startPosition_ < uncompressedSize_) {
        if (!repair_)
          throw EQorException(err::BlobPlainTooShort, msg::StreamSizeTooSmall,
                              {size, startPosition_ + uncompressedSize_});
        uncompressedSize_ = std::max<std::int64_t>(0, size - startPosition_);
      }
    }
  }
  Recount();
}

// Walks the chain from the first header, checking each one before its distance is used to reach
// the next. Afterwards the descriptor states what was really loaded, which for a repairing stream
// may be fewer blocks than it came with.
void TQorCompressedBLOBStream::LoadHeaders() {
  TQorStream& s = *compressedStream_;
  if (s.Position() != startPosition_)
    throw EQorException(err::BlobHeadersPosition, msg::CannotSetStreamPosition,
                        {startPosition_, s.Position(), s.GetSize()});
  const std::int64_t numBlocks = descriptor_.NumBlocks;
  // The count must be the size divided by BlockSize, rounded up: 250000 bytes in blocks of 102400
  // need 2 full blocks and 1 partial one, so 3. A repairing stream skips this check and uses the
  // count just as an upper limit for the loop.
  const std::int64_t expected = descriptor_.UncompressedSize;
  // Rounded up without adding first: a stored size near the top of the range must not overflow.
  if (!repair_ && (numBlocks < 0 || expected < 0 ||
                   numBlocks != expected / BlockSize + (expected % BlockSize != 0 ? 1 : 0)))
    throw EQorException(err::BlobBlockCountInvalid, msg::InvalidBlockCount,
                        {numBlocks, expected, BlockSize});
  headers_.SetSize(0);
  uncompressedSize_ = compressedSize_ = 0;
  const std::int64_t streamSize = s.GetSize();
  std::int64_t kept = 0;
  for (std::int64_t i = 0; i < numBlocks; ++i, ++kept) {
    const std::int64_t at = s.Position();
    if (streamSize - at < kHeaderSize) {
      if (repair_) break;
      throw EQorException(err::BlobHeaderTruncated, msg::StreamSizeTooSmall,
                          {streamSize, at + kHeaderSize});
    }
    std::uint8_t raw[kHeaderSize];
    ReadBufferFromStream(raw, kHeaderSize, s, err::BlobHeaderTruncated);
    const TQorCompressedStreamBlockHeader h = DecodeHeader(raw);
    // The data size is compared with what remains after the header, by subtraction, so a huge
    // stored value cannot overflow the test. The distance must agree with it, since the seek to
    // the next header relies on it.
    const bool sizesFit = h.CompressedSize > 0 &&
                          h.CompressedSize <= streamSize - at - kHeaderSize &&
                          h.OffsetToNextHeader == kHeaderSize + std::int64_t{h.CompressedSize};
    // Every block before the last must be full, because reads find a block by dividing the
    // position by BlockSize. In the example of 250000 bytes, the last block has index 2 and must
    // state 250000 - 204800 = 45200.
    const bool last = i == numBlocks - 1;
    // Unless repairing, the stated size agrees with the count, so the last block holds exactly
    // what is left of it: blocks that add up to another size mean the size or a header is wrong.
    const bool lengthFits = last ? h.UncompressedSize >= 1 && h.UncompressedSize <= BlockSize &&
                                       (repair_ || h.UncompressedSize == expected - i * BlockSize)
                                 : h.UncompressedSize == BlockSize;
    // Leaves before the block is added to the list or the totals, so the blocks kept are an
    // unbroken run from the start.
    if (repair_ && (!sizesFit || !lengthFits)) break;
    if (!sizesFit)
      throw EQorException(err::BlobHeaderInvalid, msg::InvalidBlockHeader,
                          {i, h.CompressedSize, h.OffsetToNextHeader, streamSize});
    if (!lengthFits)
      throw EQorException(err::BlobHeaderSizeInvalid, msg::InvalidBlockHeaderSize,
                          {i, h.UncompressedSize, BlockSize});
    uncompressedSize_ += h.UncompressedSize;
    compressedSize_ += h.CompressedSize;
    headers_.AppendItem(h, at);
    SetStreamPosition(s, err::BlobNextHeaderPosition, TStreamPosition(at + h.OffsetToNextHeader));
  }
  descriptor_.NumBlocks = headers_.ItemCount();
  descriptor_.UncompressedSize = uncompressedSize_;
}

// Rebuilds the derived figures from the header list and uncompressedSize_, so the latter must be
// up to date before the call.
void TQorCompressedBLOBStream::Recount() {
  if (Compressed()) {
    compressedSize_ = 0;
    for (std::int64_t i = 0; i < headers_.ItemCount(); ++i)
      compressedSize_ += headers_.Item(i).CompressedSize;
    descriptor_.NumBlocks = headers_.ItemCount();
  } else {
    compressedSize_ = uncompressedSize_;
  }
  descriptor_.UncompressedSize = uncompressedSize_;
  // The rate is the percentage saved: 100000 bytes stored in 30000 give 70. It turns negative when
  // the compressed data is larger than the original, and an empty BLOB gets 0 instead of a
  // division by zero.
  compressionRate_ =
      (Compressed() && uncompressedSize_ > 0)
          ? (1.0 - static_cast<double>(compressedSize_) / static_cast<double>(uncompressedSize_)) *
                100.0
          : 0.0;
}

// Works from the header in memory, not from a fresh read of the stored one, and moves the
// underlying stream. Writers therefore have to set their position after calling it.
THeapBuffer TQorCompressedBLOBStream::DecompressBlock(std::int64_t i) {
  TQorCompressedStreamBlockHeader& h = headers_.Item(i);
  const std::int64_t at = headers_.Position(i);
  QorMemPtr<std::uint8_t> packed(
      static_cast<std::uint8_t*>(EngineMemoryManager().GetMem(h.CompressedSize)));
  TQorStream& s = *compressedStream_;
  if (s.Seek(at + kHeaderSize, TSeekOrigin::soBeginning) != at + kHeaderSize ||
      s.Read(packed.get(), h.CompressedSize) != h.CompressedSize)
    throw EQorException(
        err::BlobBlockTruncated, msg::CannotReadFromStream,
        {at + kHeaderSize, s.GetSize(), h.CompressedSize, s.Position() - at - kHeaderSize});
  THeapBuffer out;
  std::int32_t outSize = h.UncompressedSize;
  // Bounded by the header: a block that holds more than it states is refused before it can take
  // more memory than that.
  if (!DecompressBuffer(compressionAlgorithm_, packed.get(), h.CompressedSize, outSize, out,
                        h.UncompressedSize))
    throw EQorException(err::BlobBlockDecompress, msg::DecompressBufferFailed,
                        {int{compressionAlgorithm_}, h.CompressedSize, outSize});
  // The size is settled before the checksum, which is then calculated over exactly the number of
  // bytes the header states.
  if (outSize != h.UncompressedSize)
    throw EQorException(err::BlobBlockSizeMismatch, msg::DecompressBufferSizeMismatch,
                        {outSize, h.UncompressedSize});
  const std::uint32_t crc = CalculateCRC32(0, out.get(), outSize);
  if (crc != h.Crc32)
    throw EQorException(err::BlobBlockChecksum, msg::DecompressBufferChecksum,
                        {static_cast<std::int64_t>(crc), static_cast<std::int64_t>(h.Crc32)});
  return out;
}

// The index is recorded after decompression has succeeded, so an exception leaves nothing kept,
// not a wrong block under a valid index. The pointer returned is good until the kept block is next
// dropped or replaced.
const std::uint8_t* TQorCompressedBLOBStream::KeptBlock(std::int64_t i) {
  if (keptIndex_ != i) {
    DropKeptBlock();
    keptData_ = DecompressBlock(i);
    keptIndex_ = i;
  }
  return keptData_.get();
}

void TQorCompressedBLOBStream::DropKeptBlock() {
  keptIndex_ = -1;
  keptData_.reset();
}

// Fills header i in the list and hands the packed bytes back without touching the stream. The
// header must already exist, and the caller writes both parts afterwards.
void TQorCompressedBLOBStream::CompressBlock(std::int64_t i, const std::uint8_t* data,
                                             std::int32_t count, THeapBuffer& packed) {
  // The header changes only once the block is compressed: after a failure it still describes
  // the bytes that are stored.
  TQorCompressedStreamBlockHeader h = headers_.Item(i);
  std::int32_t outSize = 0;
  if (!CompressBuffer(compressionAlgorithm_, compressionMode_, data, count, packed, outSize))
    throw EQorException(err::BlobBlockCompress, msg::CompressBufferFailed,
                        {int{compressionAlgorithm_}, int{compressionMode_}, count, outSize});
  h.UncompressedSize = count;
  h.Crc32 = CalculateCRC32(0, data, count);
  h.CompressedSize = outSize;
  h.OffsetToNextHeader = kHeaderSize + std::int64_t{outSize};
  headers_.Item(i) = h;
}

// Writes at the current stream position and does not seek. The header and its data go out back to
// back, so a run of calls lays blocks end to end.
void TQorCompressedBLOBStream::WriteHeaderAndData(std::int64_t i, const THeapBuffer& packed,
                                                  TQorError headerCode, TQorError dataCode) {
  const TQorCompressedStreamBlockHeader& h = headers_.Item(i);
  std::uint8_t raw[kHeaderSize];
  EncodeHeader(h, raw);
  WriteBufferToStream(raw, kHeaderSize, *compressedStream_, headerCode);
  WriteBufferToStream(packed.get(), h.CompressedSize, *compressedStream_, dataCode);
}

// Write uses this for the last block alone: the new packed size may differ from the old one, and a
// larger one would run over the header of a following block.
void TQorCompressedBLOBStream::WriteBlock(std::int64_t i, const std::uint8_t* data,
                                          std::int32_t count) {
  THeapBuffer packed;
  CompressBlock(i, data, count, packed);
  SetStreamPosition(*compressedStream_, err::BlobWriteBlockPosition,
                    TStreamPosition(headers_.Position(i)));
  WriteHeaderAndData(i, packed, err::BlobBlockHeaderWrite, err::BlobBlockDataWrite);
}

std::int32_t TQorCompressedBLOBStream::Read(void* buffer, std::int32_t count) {
  if (!Compressed()) {
    // The BLOB ends at its size even when the underlying stream holds more after it.
    if (count < 1 || position_ < 0 || position_ >= uncompressedSize_) return 0;
    count = static_cast<std::int32_t>(std::min<std::int64_t>(count, uncompressedSize_ - position_));
    // There is no seek here, so the plain path depends on the underlying stream already standing
    // at startPosition_ + position_. The position is then taken from that stream, so a short read
    // advances by what was delivered.
    const std::int32_t n = compressedStream_->Read(buffer, count);
    position_ = compressedStream_->Position() - startPosition_;
    return n;
  }
  if (count < 1 || position_ < 0 || position_ >= uncompressedSize_) return 0;
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::int64_t block = position_ / BlockSize;
  std::int32_t delivered = 0;
  // Each pass serves one block. With blocks of 102400, a read of 300 bytes at position 102300
  // takes 100 bytes from the end of block 0 and then 200 from the start of block 1.
  while (position_ < uncompressedSize_ && delivered < count) {
    currentHeader_ = static_cast<std::int32_t>(block);
    const std::uint8_t* data = KeptBlock(block);
    const std::int64_t offset = position_ % BlockSize;
    // The last limit, the block's own stated size, keeps the copy inside the decompressed buffer.
    // A result of 0 or less raises, since the loop would otherwise never advance.
    const std::int64_t n = std::min({std::int64_t{BlockSize} - offset,
                                     std::int64_t{count - delivered}, uncompressedSize_ - position_,
                                     std::int64_t{headers_.Item(block).UncompressedSize} - offset});
    if (n <= 0) throw EQorException(err::BlobReadSizeInvalid, msg::CannotReadReadSize, {n});
    std::memcpy(out + delivered, data + offset, static_cast<std::size_t>(n));
    delivered += static_cast<std::int32_t>(n);
    position_ += n;
    ++block;
  }
  return delivered;
}

void TQorCompressedBLOBStream::CutPastEnd() {
  const std::int64_t end = startPosition_ + uncompressedSize_;
  if (compressedStream_->GetSize() <= end) return;
  compressedStream_->SetSize(end);
  // Cutting may have moved the position back to the new end: a write goes where it was.
  SetStreamPosition(*compressedStream_, err::BlobExtendPosition,
                    TStreamPosition(startPosition_ + position_));
}

std::int32_t TQorCompressedBLOBStream::Write(const void* buffer, std::int32_t count) {
  if (!Compressed()) {
    if (count < 1) return 0;
    // The size below is read off the underlying stream's length, so anything behind the BLOB has
    // to be gone first. A plain BLOB that is written to must therefore be the last thing in its
    // stream.
    CutPastEnd();
    const std::int32_t n = compressedStream_->Write(buffer, count);
    uncompressedSize_ = compressedStream_->GetSize() - startPosition_;
    position_ = compressedStream_->Position() - startPosition_;
    Recount();
    return n;
  }
  if (count < 1) return 0;
  if (position_ < uncompressedSize_) return 0;
  // Counted without adding first: a seek may have left the position near the top of 64 bits.
  if (position_ > MaxSize - count)
    throw EQorException(err::BlobValueTooLarge, msg::BlobValueTooLarge,
                        {ClampedSum(position_, count), MaxSize});
  DropKeptBlock();
  // SetSize fills the gap by calling Write in turn, but with the position moved to the end, so
  // that inner call skips this branch and the recursion stops there. With size 10 and position 50,
  // it appends 40 zeros and puts the position back at 50.
  if (position_ > uncompressedSize_) {
    const std::int64_t target = position_;
    SetSize(target);
    if (position_ != target)
      throw EQorException(err::BlobExtendPosition, msg::CannotSetStreamPosition,
                          {target, position_, uncompressedSize_});
    if (uncompressedSize_ != target)
      throw EQorException(err::BlobExtendSize, msg::InvalidStreamSize, {uncompressedSize_, target});
  }
  const auto* in = static_cast<const std::uint8_t*>(buffer);
  std::int32_t left = count;
  const std::int64_t numBlocks = headers_.ItemCount();
  currentHeader_ = numBlocks > 0 ? static_cast<std::int32_t>(numBlocks - 1) : 0;
  // With blocks of 102400 and a size of 250000, 45200 bytes of the last block are used. A write of
  // 100000 then puts 57200 into that block, and the remaining 42800 start a new one.
  const std::int64_t used = uncompressedSize_ % BlockSize;
  if (used != 0) {
    // The last block is not full: fill it up and write it again in place.
    const std::int64_t last = numBlocks - 1;
    THeapBuffer old = DecompressBlock(last);
    const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(BlockSize - used, left));
    std::vector<std::uint8_t> block(static_cast<std::size_t>(used + n));
    std::memcpy(block.data(), old.get(), static_cast<std::size_t>(used));
    std::memcpy(block.data() + used, in, static_cast<std::size_t>(n));
    WriteBlock(last, block.data(), static_cast<std::int32_t>(used + n));
    in += n;
    left -= n;
    // Size and position advance after the block has been written, here and in the loop below, so
    // they do not count bytes whose write raised.
    uncompressedSize_ += n;
    position_ += n;
  }
  if (left > 0) {
    std::int64_t at = startPosition_;
    if (headers_.ItemCount() > 0) {
      const std::int64_t last = headers_.ItemCount() - 1;
      // New blocks go straight after the last one. This is read after the refill above, which may
      // have changed that block's compressed size and with it the distance.
      at = headers_.Position(last) + headers_.Item(last).OffsetToNextHeader;
    }
    SetStreamPosition(*compressedStream_, err::BlobAppendPosition, TStreamPosition(at));
    while (left > 0) {
      const std::int32_t n = std::min(BlockSize, left);
      // An empty header is added first because CompressBlock fills an existing entry; the offset
      // is known already, while the sizes follow from compression.
      headers_.AppendItem(TQorCompressedStreamBlockHeader{}, at);
      const std::int64_t i = headers_.ItemCount() - 1;
      currentHeader_ = static_cast<std::int32_t>(i);
      THeapBuffer packed;
      try {
        CompressBlock(i, in, n, packed);
      } catch (...) {
        // A block that could not be compressed is not part of the BLOB.
        headers_.SetSize(i);
        currentHeader_ = i > 0 ? static_cast<std::int32_t>(i - 1) : 0;
        Recount();
        throw;
      }
      WriteHeaderAndData(i, packed, err::BlobBlockHeaderWrite, err::BlobBlockDataWrite);
      // CompressBlock has set this distance to 20 plus the packed size, so the offset recorded for
      // the next block matches where the stream stands after the write.
      at += headers_.Item(i).OffsetToNextHeader;
      in += n;
      left -= n;
      uncompressedSize_ += n;
      position_ += n;
    }
  }
  Recount();
  return count;
}

void TQorCompressedBLOBStream::SetSize(std::int64_t newSize) {
  if (newSize < 0) newSize = 0;
  DropKeptBlock();
  if (!Compressed()) {
    // Grown, the BLOB reads zeros, not what the underlying stream held after it.
    if (newSize > uncompressedSize_) CutPastEnd();
    compressedStream_->SetSize(startPosition_ + newSize);
    uncompressedSize_ = newSize;
    if (position_ > uncompressedSize_) position_ = uncompressedSize_;
    Recount();
    return;
  }
  if (newSize > uncompressedSize_) {
    if (newSize > MaxSize)
      throw EQorException(err::BlobValueTooLarge, msg::BlobValueTooLarge, {newSize, MaxSize});
    // Write appends at the end and moves the position along, so the caller's position is set aside
    // and restored once the zeros are in.
    const std::int64_t keep = position_;
    position_ = uncompressedSize_;
    // Zeros for one block at most, and no more than the growth: a large block size must not
    // cost its whole size in memory to grow by a few bytes.
    std::vector<std::uint8_t> zeros(
        static_cast<std::size_t>(std::min<std::int64_t>(BlockSize, newSize - uncompressedSize_)));
    // Growing from 45200 to 300000 with blocks of 102400 takes passes of 102400, 102400 and 50000
    // bytes. Write splits each pass between the partly filled last block and a new one.
    while (uncompressedSize_ < newSize) {
      const auto n =
          static_cast<std::int32_t>(std::min<std::int64_t>(BlockSize, newSize - uncompressedSize_));
      const std::int64_t before = position_;
      const std::int32_t written = Write(zeros.data(), n);
      if (written != n)
        throw EQorException(err::BlobExtendWrite, msg::CannotWriteToStream,
                            {before, uncompressedSize_, n, written});
    }
    position_ = keep;
    return;
  }
  if (newSize == uncompressedSize_) return;
  // Cutting 250000 to 150000 with blocks of 102400 gives full 1 and rest 47600, so 2 blocks stay
  // and block 1 is shortened. Cutting to 102400 gives rest 0, and block 0 stays as stored.
  const std::int64_t full = newSize / BlockSize;
  const auto rest = static_cast<std::int32_t>(newSize % BlockSize);
  const std::int64_t numBlocks = full + (rest > 0 ? 1 : 0);
  THeapBuffer packed;
  if (rest > 0) {
    // This has to happen before the stream is cut, because the cut removes the stored bytes of
    // this very block. A block that cannot be read back raises here with the stream still at its
    // old length.
    THeapBuffer data = DecompressBlock(full);
    CompressBlock(full, data.get(), rest, packed);
  }
  // The stored form ends with the last block kept; what followed it is cut off.
  const std::int64_t cutAt =
      numBlocks > 0 && rest == 0
          ? headers_.Position(numBlocks - 1) + headers_.Item(numBlocks - 1).OffsetToNextHeader
      : numBlocks > 0 ? headers_.Position(full)
                      : startPosition_;
  headers_.SetSize(numBlocks);
  TQorStream& s = *compressedStream_;
  // Everything from the cut onward goes, including whatever the underlying stream held behind the
  // BLOB.
  s.SetSize(cutAt);
  if (s.GetSize() != cutAt)
    throw EQorException(err::BlobTruncateSize, msg::InvalidStreamSize, {s.GetSize(), cutAt});
  // The shortened block is written at its old offset, which is where the stream now ends. Blocks
  // before it are not touched.
  if (rest > 0) {
    SetStreamPosition(s, err::BlobTruncatePosition, TStreamPosition(cutAt));
    const TQorCompressedStreamBlockHeader& h = headers_.Item(full);
    std::uint8_t raw[kHeaderSize];
    EncodeHeader(h, raw);
    if (s.Write(raw, kHeaderSize) != kHeaderSize)
      throw EQorException(err::BlobTruncateHeaderWrite, msg::ErrorWritingToStream);
    if (s.Write(packed.get(), h.CompressedSize) != h.CompressedSize)
      throw EQorException(err::BlobTruncateDataWrite, msg::ErrorWritingToStream);
  }
  uncompressedSize_ = newSize;
  // A position past the new end is pulled back to it, so a following Write appends there instead
  // of filling a gap.
  if (position_ > uncompressedSize_) position_ = uncompressedSize_;
  currentHeader_ = numBlocks > 0 ? static_cast<std::int32_t>(numBlocks - 1) : 0;
  Recount();
}

// A target past the end is allowed: with compression, Read then answers 0 and Write fills the gap
// with zeros. For a plain BLOB the position is whatever the underlying stream reports it reached.
std::int64_t TQorCompressedBLOBStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  // Never before the BLOB: without compression that would be the bytes in front of it.
  const std::int64_t target =
      std::max<std::int64_t>(SeekTarget(offset, origin, position_, uncompressedSize_), 0);
  if (!Compressed()) {
    position_ =
        compressedStream_->Seek(ClampedSum(startPosition_, target), TSeekOrigin::soBeginning) -
        startPosition_;
    return position_;
  }
  // What is kept serves reads inside its block; a reader that moves elsewhere lets it go.
  if (keptIndex_ >= 0 && target / BlockSize != keptIndex_) DropKeptBlock();
  // The underlying stream is not moved, since block reads and writes seek to the recorded offsets
  // themselves.
  return position_ = target;
}

}  // namespace qor
