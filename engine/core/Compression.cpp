/*
 * Packs and unpacks whole memory buffers with zlib, bzip2 or the PPM coder, and updates CRC-32
 * registers. CompressBuffer and DecompressBuffer check their arguments, pick a routine by
 * algorithm and run it through Guarded, which turns exceptions and empty results into false and
 * hands the buffer over only at the end. The zlib and bzip2 decoders start from an estimated
 * output and enlarge it through NextCapacity and HeapResize until the end marker arrives or the
 * ceiling is reached. The last zlib error text and the growth observer are kept per thread.
 */
#include "engine/core/Compression.h"

#include <bzlib.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>

namespace qor {
namespace {

// The zlib routines write this; bzip2 failures carry their code in the exception instead, and a
// later success does not clear the text.
thread_local std::string lastCompressionError;
thread_local std::function<void(std::int64_t)> growthObserver;

constexpr std::int64_t kMaxOut = INT32_MAX;

THeapBuffer HeapZeroed(std::size_t size) {
  return THeapBuffer(static_cast<std::uint8_t*>(std::calloc(size, 1)));
}

// Grows buf to newSize bytes, keeping its content; false (buffer untouched) without memory.
bool HeapResize(THeapBuffer& buf, std::size_t newSize) {
  // A size of 0 is asked for as 1: realloc with 0 may free the block and return null, which would
  // pass for a failure with buf still owning the old block.
  void* p = std::realloc(buf.get(), newSize == 0 ? 1 : newSize);
  if (p == nullptr) return false;
  (void)buf.release();
  // realloc has already dealt with the old block, so its pointer was released, not freed;
  // resetting over it would free it a second time.
  buf.reset(static_cast<std::uint8_t*>(p));
  return true;
}

// The next capacity of an output that is full: doubled, capped at ceiling (by default what a
// 32-bit size holds); 0 when it cannot grow any more.
std::int64_t NextCapacity(std::int64_t capacity, std::int64_t ceiling = kMaxOut) {
  // Works in 64 bits so that doubling cannot overflow. With a ceiling of 151, a capacity of 100
  // becomes 151 (200 is cut back), and the next call gives 0.
  if (capacity >= ceiling) return 0;
  std::int64_t next = capacity * 2;
  if (next > ceiling) next = ceiling;
  if (growthObserver) growthObserver(next);
  return next;
}

void* ZAlloc(void*, uInt items, uInt size) {
  return std::calloc(items, size);
}
void ZFree(void*, void* p) {
  std::free(p);
}

// Keeps zlib's own message, when there is one, for GetLastCompressionError, while the exception
// carries just the code.
[[noreturn]] void ZFail(int code, z_stream* zs) {
  lastCompressionError = "error " + std::to_string(code);
  if (zs != nullptr && zs->msg != nullptr) lastCompressionError += std::string(": ") + zs->msg;
  throw ECompressionError("error " + std::to_string(code));
}

// Deflates into an output estimated at inSize + inSize/10 + 12 (rounded up to 256 bytes),
// growing it when the estimate falls short.
void ZCompressBuf(const std::uint8_t* in, std::int32_t inSize, int level, THeapBuffer& out,
                  std::int32_t& outSize) {
  // Summed in 64 bits, as inputs near 2 GB pass the 32-bit range. For 1000 bytes: 1000 + 100 + 12
  // = 1112, rounded up to 1280.
  std::int64_t capacity = (std::int64_t{inSize} + inSize / 10 + 12 + 255) / 256 * 256;
  if (capacity > kMaxOut) capacity = kMaxOut;
  THeapBuffer buf = HeapZeroed(static_cast<std::size_t>(capacity));
  if (!buf) ZFail(Z_MEM_ERROR, nullptr);
  z_stream zs{};
  zs.zalloc = ZAlloc;
  zs.zfree = ZFree;
  int rc = deflateInit(&zs, level);
  if (rc < 0) ZFail(rc, &zs);
  zs.next_in = const_cast<Bytef*>(in);
  zs.avail_in = static_cast<uInt>(inSize);
  zs.next_out = buf.get();
  zs.avail_out = static_cast<uInt>(capacity);
  for (;;) {
    // All input is supplied at once, so a result that is neither the end nor a real error means
    // the output is full. Z_BUF_ERROR counts as that too: the stream can go on once it has more
    // room.
    rc = deflate(&zs, Z_FINISH);
    if (rc == Z_STREAM_END) break;
    if (rc < 0 && rc != Z_BUF_ERROR) {
      deflateEnd(&zs);
      ZFail(rc, &zs);
    }
    const std::int64_t next = NextCapacity(capacity);
    if (next == 0 || !HeapResize(buf, static_cast<std::size_t>(next))) {
      deflateEnd(&zs);
      ZFail(Z_BUF_ERROR, &zs);
    }
    // realloc may have moved the block, so the write position is rebuilt from the new base plus
    // the bytes written so far, and the room is the new capacity less those bytes.
    zs.next_out = buf.get() + zs.total_out;
    zs.avail_out = static_cast<uInt>(next - static_cast<std::int64_t>(zs.total_out));
    capacity = next;
  }
  const auto total = static_cast<std::int64_t>(zs.total_out);
  rc = deflateEnd(&zs);
  if (rc < 0) ZFail(rc, &zs);
  // The result is ignored because a failed shrink leaves the larger block valid, and outSize tells
  // how much of it counts.
  HeapResize(buf, static_cast<std::size_t>(total));
  out = std::move(buf);
  outSize = static_cast<std::int32_t>(total);
}

// The most a decompression's output may hold: one byte past the bound, so that data longer than
// the bound shows itself as a byte that must not be there, before any more memory is taken.
std::int64_t OutputCeiling(std::int32_t maxSize) {
  return maxSize > 0 ? std::int64_t{maxSize} + 1 : kMaxOut;
}

// Inflates into Expected bytes (or the input size rounded up to 256 when unknown), doubling the
// output whenever it fills, never past maxSize bytes of data when a bound is given. Leaves no
// buffer and outSize 0 on any failure.
void ZDecompressBuf(const std::uint8_t* in, std::int32_t inSize, std::int32_t expected,
                    std::int32_t maxSize, THeapBuffer& out, std::int32_t& outSize) {
  // Failure shows as outSize staying 0, not as an exception; Guarded turns that into false.
  outSize = 0;
  const std::int64_t ceiling = OutputCeiling(maxSize);
  // The first block is held to the ceiling as well, so an expected size above the bound takes no
  // extra memory. With expected 0, no bound and 1000 input bytes it starts at 1024.
  std::int64_t capacity = std::min(
      ceiling, expected > 0 ? std::int64_t{expected} : (std::int64_t{inSize} + 255) / 256 * 256);
  THeapBuffer buf = HeapZeroed(static_cast<std::size_t>(capacity));
  if (!buf) return;
  z_stream zs{};
  zs.zalloc = ZAlloc;
  zs.zfree = ZFree;
  int rc = inflateInit(&zs);
  if (rc != Z_OK) {
    lastCompressionError = "error " + std::to_string(rc);
    return;
  }
  zs.next_in = const_cast<Bytef*>(in);
  zs.avail_in = static_cast<uInt>(inSize);
  zs.next_out = buf.get();
  zs.avail_out = static_cast<uInt>(capacity);
  for (;;) {
    rc = inflate(&zs, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) break;
    // Growing helps only when the output is full. Z_OK with room left means that the input ran out
    // before the end marker, which is recorded below as Z_BUF_ERROR.
    const bool full = zs.avail_out == 0;
    if ((rc == Z_OK || rc == Z_BUF_ERROR) && full) {
      const std::int64_t next = NextCapacity(capacity, ceiling);
      if (next != 0 && HeapResize(buf, static_cast<std::size_t>(next))) {
        zs.next_out = buf.get() + zs.total_out;
        zs.avail_out = static_cast<uInt>(next - static_cast<std::int64_t>(zs.total_out));
        capacity = next;
        continue;
      }
    }
    // Input ended before the end marker, the data is not deflate, or no more room.
    lastCompressionError = "error " + std::to_string(rc == Z_OK ? Z_BUF_ERROR : rc);
    if (zs.msg != nullptr) lastCompressionError += std::string(": ") + zs.msg;
    inflateEnd(&zs);
    return;
  }
  const auto total = static_cast<std::int64_t>(zs.total_out);
  if (inflateEnd(&zs) != Z_OK) return;
  // A stream can end properly inside the spare byte, so a finished one is still measured: with
  // maxSize 150, a total of 151 is refused.
  if (maxSize > 0 && total > maxSize) {
    lastCompressionError = "error " + std::to_string(Z_BUF_ERROR);
    return;
  }
  HeapResize(buf, static_cast<std::size_t>(total));
  out = std::move(buf);
  outSize = static_cast<std::int32_t>(total);
}

void BZCompressBuf(const std::uint8_t* in, std::int32_t inSize, int blockSize100k, THeapBuffer& out,
                   std::int32_t& outSize) {
  // One percent plus 600 bytes is the room bzip2 asks for to be sure that the result fits, hence
  // no growth loop here. For 1000 bytes this gives 1610.
  std::int64_t capacity = std::llround(inSize * 1.01) + 600;
  if (capacity > kMaxOut) capacity = kMaxOut;
  THeapBuffer buf = HeapZeroed(static_cast<std::size_t>(capacity));
  if (!buf) throw EBZCompressionError("error " + std::to_string(BZ_MEM_ERROR));
  auto destLen = static_cast<unsigned int>(capacity);
  // destLen carries the room in and the written size out. bzip2 takes block sizes 1 to 9, so mode
  // 0, a valid zlib level, comes back as a negative code.
  const int rc = BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(buf.get()), &destLen,
                                          const_cast<char*>(reinterpret_cast<const char*>(in)),
                                          static_cast<unsigned int>(inSize), blockSize100k, 0, 0);
  if (rc < 0) throw EBZCompressionError("error " + std::to_string(rc));
  HeapResize(buf, destLen);
  out = std::move(buf);
  outSize = static_cast<std::int32_t>(destLen);
}

// One pass of the bzip2 decoder into an output that doubles whenever it fills, never past
// maxSize bytes of data when a bound is given.
void BZDecompressBuf(const std::uint8_t* in, std::int32_t inSize, std::int32_t expected,
                     std::int32_t maxSize, THeapBuffer& out, std::int32_t& outSize) {
  outSize = 0;
  const std::int64_t ceiling = OutputCeiling(maxSize);
  // Guesses ten times the input in steps of 64 KiB: 7000 bytes give 70000, rounded up to 131072.
  std::int64_t step = (std::int64_t{inSize} * 10 + 65535) / 65536 * 65536;
  if (step > kMaxOut) step = kMaxOut;
  std::int64_t capacity = std::min(ceiling, expected > 0 ? std::int64_t{expected} : step);
  THeapBuffer buf = HeapZeroed(static_cast<std::size_t>(capacity));
  if (!buf) throw EBZDecompressionError("error " + std::to_string(BZ_MEM_ERROR));
  bz_stream bs{};
  int rc = BZ2_bzDecompressInit(&bs, 0, 0);
  if (rc != BZ_OK) throw EBZDecompressionError("error " + std::to_string(rc));
  // Ends the decoder on every way out from here, the throws in the loop included.
  struct End {
    bz_stream* s;
    ~End() { BZ2_bzDecompressEnd(s); }
  } end{&bs};
  bs.next_in = const_cast<char*>(reinterpret_cast<const char*>(in));
  bs.avail_in = static_cast<unsigned int>(inSize);
  bs.next_out = reinterpret_cast<char*>(buf.get());
  bs.avail_out = static_cast<unsigned int>(capacity);
  std::int64_t produced = 0;
  for (;;) {
    rc = BZ2_bzDecompress(&bs);
    // avail_out counts the free tail of the whole block, so capacity less that is the total over
    // all rounds. It has to be taken before capacity changes below.
    produced = capacity - bs.avail_out;
    if (rc == BZ_STREAM_END) break;
    if (rc != BZ_OK) throw EBZDecompressionError("error " + std::to_string(rc));
    if (bs.avail_out != 0) {
      // All input taken and still no end marker: a cut stream.
      if (bs.avail_in == 0)
        throw EBZDecompressionError("error " + std::to_string(BZ_UNEXPECTED_EOF));
      continue;
    }
    const std::int64_t next = NextCapacity(capacity, ceiling);
    if (next == 0 || !HeapResize(buf, static_cast<std::size_t>(next)))
      throw EBZDecompressionError("error " + std::to_string(BZ_OUTBUFF_FULL));
    bs.next_out = reinterpret_cast<char*>(buf.get() + produced);
    bs.avail_out = static_cast<unsigned int>(next - produced);
    capacity = next;
  }
  if (maxSize > 0 && produced > maxSize)
    throw EBZDecompressionError("error " + std::to_string(BZ_OUTBUFF_FULL));
  HeapResize(buf, static_cast<std::size_t>(produced));
  out = std::move(buf);
  outSize = static_cast<std::int32_t>(produced);
}

}  // namespace

namespace {

// Runs one algorithm's routine; any failure it raises becomes false, and only a non-empty result
// reaches the caller.
template <class Routine>
bool Guarded(Routine routine, THeapBuffer& outBuf, std::int32_t& outSize) {
  // The routine works on locals, so a failure halfway leaves the caller no partial buffer. size is
  // copied before outSize is cleared because the PPM decoder receives the expected size through
  // it.
  THeapBuffer out;
  std::int32_t size = outSize;
  outSize = 0;
  try {
    if (!routine(out, size)) return false;
  } catch (const rtl::Exception&) {
    return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (size <= 0 || !out) return false;
  outBuf = std::move(out);
  outSize = size;
  return true;
}

}  // namespace

bool CompressBuffer(TQorCompressionAlgorithm algorithm, std::uint8_t mode, const void* inBuf,
                    std::int32_t inSize, THeapBuffer& outBuf, std::int32_t& outSize) {
  outSize = 0;
  outBuf.reset();
  if (inBuf == nullptr || inSize <= 0) return false;
  const auto* in = static_cast<const std::uint8_t*>(inBuf);
  return Guarded(
      [&](THeapBuffer& out, std::int32_t& size) {
        switch (algorithm) {
          case acaZLIB:
            ZCompressBuf(in, inSize, mode, out, size);
            return true;
          case acaBZIP:
            BZCompressBuf(in, inSize, mode, out, size);
            return true;
          case acaPPM:
            PPMCompressBuf(in, inSize, out, mode, size);
            return true;
          default:
            return false;
        }
      },
      outBuf, outSize);
}

bool DecompressBuffer(TQorCompressionAlgorithm algorithm, const void* inBuf, std::int32_t inSize,
                      std::int32_t& outSize, THeapBuffer& outBuf, std::int32_t maxSize) {
  const std::int32_t expected = outSize;
  outBuf.reset();
  if (inBuf == nullptr || inSize <= 0 || expected < 0 || maxSize < 0) {
    outSize = 0;
    return false;
  }
  const auto* in = static_cast<const std::uint8_t*>(inBuf);
  return Guarded(
      [&](THeapBuffer& out, std::int32_t& size) {
        switch (algorithm) {
          case acaZLIB:
            ZDecompressBuf(in, inSize, expected, maxSize, out, size);
            return true;
          case acaBZIP:
            BZDecompressBuf(in, inSize, expected, maxSize, out, size);
            return true;
          case acaPPM:
            PPMDecompressBuf(in, inSize, out, size);
            if (maxSize > 0 && size > maxSize) return false;
            if (size > 0 && size < expected) HeapResize(out, static_cast<std::size_t>(size));
            return true;
          default:
            return false;
        }
      },
      outBuf, outSize);
}

TQorCompressionAlgorithm GetCompressionAlgorithmByName(std::string_view name) {
  std::string upper(name);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  static constexpr std::string_view kNames[] = {"NONE", "ZLIB", "BZIP", "PPM"};
  // The position in kNames is the enum value, so both must keep the same order: "bzip" is found at
  // 2, acaBZIP.
  for (int i = 0; i < 4; ++i)
    if (upper == kNames[i]) return static_cast<TQorCompressionAlgorithm>(i);
  return acaNone;
}

void GetLastCompressionError(std::string& text) {
  text = lastCompressionError;
}

std::uint32_t CalculateCRC32(std::uint32_t start, const void* buffer, std::int32_t length) {
  // A result passed back in as start carries the register on over the next block. From FFFFFFFF,
  // the bytes "123456789" give 340BC6D9, the inverse of the usual CBF43926.
  if (buffer == nullptr || length <= 0) return start;
  // zlib inverts before and after; the engine's register does neither.
  return ~static_cast<std::uint32_t>(
      crc32(~start & 0xFFFFFFFFu, static_cast<const Bytef*>(buffer), static_cast<uInt>(length)));
}

void SetDecompressGrowthObserver(std::function<void(std::int64_t)> observer) {
  growthObserver = std::move(observer);
}

}  // namespace qor
