// Whole-buffer compression of the engine (BLOB blocks, internal table files) with ZLIB (deflate
// format), BZIP (bzip2 format) or PPM (the coder of Ppm.h), and the CRC-32 of page data and
// BLOB blocks.
//
// Ownership: a buffer handed back is from the general heap (THeapBuffer) and belongs to the
// caller. Thread safety: every routine may be called from several threads; PPM runs one call at
// a time under its own lock; the last-error text is kept per thread.
// Errors: CompressBuffer and DecompressBuffer never raise for bad data or a failing library:
// they answer false and hand back no buffer.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "engine/core/Ppm.h"
#include "platform/rtl/Exception.h"

namespace qor {

// One byte wherever stored.
enum TQorCompressionAlgorithm : std::uint8_t { acaNone = 0, acaZLIB = 1, acaBZIP = 2, acaPPM = 3 };

enum TQorCompressionLevel : std::uint8_t { aclNone, aclFastest, aclNormal, aclMaximum };

// The choice a cursor carries for its BLOBs; the routines consult the algorithm and the mode.
struct TQorCompression {
  TQorCompressionAlgorithm CompressionAlgorithm = acaNone;
  std::uint8_t CompressionMode = 0;  // level 0 to 9
  TQorCompressionLevel CompressionLevel = aclNone;
};

// A zlib call failed: "error <zlib result>".
class EZlibError : public rtl::Exception {
 public:
  using Exception::Exception;
};
class ECompressionError : public EZlibError {
 public:
  using EZlibError::EZlibError;
};
// A bzip2 call failed: "error <bzip2 result>".
class EBZip2Error : public rtl::Exception {
 public:
  using Exception::Exception;
};
class EBZCompressionError : public EBZip2Error {
 public:
  using EBZip2Error::EBZip2Error;
};
class EBZDecompressionError : public EBZip2Error {
 public:
  using EBZip2Error::EBZip2Error;
};

// Compresses inSize bytes with the algorithm at the given mode (ZLIB: level, BZIP: block size in
// 100 kB, 1 to 9; PPM: level, clamped to 1..9). On success outBuf holds exactly outSize (> 0)
// bytes. False, with no buffer and outSize 0, for acaNone, an empty input, an unknown algorithm
// or any failure of the algorithm.
bool CompressBuffer(TQorCompressionAlgorithm algorithm, std::uint8_t mode, const void* inBuf,
                    std::int32_t inSize, THeapBuffer& outBuf, std::int32_t& outSize);

// Decompresses inSize bytes. On entry outSize is the expected size (0 when unknown, allowed for
// ZLIB and BZIP only), where the output starts; it grows by doubling when the data is longer, up
// to what a signed 32-bit size holds, or up to maxSize bytes when maxSize > 0: data that decodes
// to more than maxSize bytes answers false, having taken at most maxSize + 1 bytes of output.
// Callers that read a size from a file pass it as maxSize, so that a hostile stream cannot make
// them allocate more than the file states. On success outBuf holds exactly outSize (> 0) decoded
// bytes. A stream that ends before its end marker, or is not of the algorithm, answers false with
// no buffer.
bool DecompressBuffer(TQorCompressionAlgorithm algorithm, const void* inBuf, std::int32_t inSize,
                      std::int32_t& outSize, THeapBuffer& outBuf, std::int32_t maxSize = 0);

// "NONE", "ZLIB", "BZIP", "PPM" in any ASCII letter case; anything else gives acaNone.
TQorCompressionAlgorithm GetCompressionAlgorithmByName(std::string_view name);

// The text recorded by the last failed ZLIB call of this thread.
void GetLastCompressionError(std::string& text);

// CRC-32 register update (reflected polynomial EDB88320) from start, without inversion before
// or after; an empty buffer gives start.
std::uint32_t CalculateCRC32(std::uint32_t start, const void* buffer, std::int32_t length);

// Test seam: called with the new capacity each time a ZLIB or BZIP decompression without
// enough room grows its output buffer (on the calling thread only). Pass an empty function to
// stop observing.
void SetDecompressGrowthObserver(std::function<void(std::int64_t)> observer);

}  // namespace qor
