// The engine's "PPM" coder: prediction by partial matching with the PPMd (variant G) context
// model, its sub-allocator and its carry-less range coder, framed by a four-byte header.
//
// Compressed form of one buffer, little-endian:
//   offset 0, 4 bytes: header; bits 0-3 = model order - 1, bits 4-11 = model memory in MB - 1,
//                      bits 12-15 = 6 (variant letter G minus A), bits 16-31 = 0
//   offset 4, rest   : range-coder output: every byte in order, then the end of data (escapes
//                      down to no context at all), then the coder's four flush bytes
//
// Thread safety: every call runs under one process-wide lock (the model is one instance).
// Failures raise rtl::Exception with the coder's messages; no call writes past a buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace qor {

// A block from the general heap (std::malloc family), owned by whoever holds it.
struct HeapFree {
  void operator()(void* p) const noexcept { std::free(p); }
};
using THeapBuffer = std::unique_ptr<std::uint8_t[], HeapFree>;

// Model order and memory of a compression level; below 1 counts as 1, above 9 as 9.
struct TPPMLevelParams {
  int Order;
  int MemoryMB;
};
TPPMLevelParams PPMLevelParams(int level);

// The header word written in front of the coded bytes.
std::uint32_t PPMHeader(int order, int memoryMB);

// Compresses inSize (> 0) bytes. On return outBuf holds exactly outSize bytes: the header and
// the coded bytes. Raises "PPM Compression error" when the result would not fit in
// inSize + inSize / 20 + 50 bytes or the model memory cannot be had.
void PPMCompressBuf(const std::uint8_t* inBuf, std::int32_t inSize, THeapBuffer& outBuf, int level,
                    std::int32_t& outSize);

// Decompresses inSize bytes; outSize must hold the exact uncompressed size on entry ("PPM
// DecpmpressBuf: OutSize must be set" when it is 0 or less, raised before any allocation).
// On return outSize is the number of bytes decoded. Raises "PPM Decompression error" for a
// header of another variant, model memory that cannot be had, data that decodes to nothing or
// to more than the expected size, and data that is not a coded stream.
void PPMDecompressBuf(const std::uint8_t* inBuf, std::int32_t inSize, THeapBuffer& outBuf,
                      std::int32_t& outSize);

// How many times a model filled its memory and restarted, in this process so far.
std::int64_t PPMModelRestarts();

// The coder's process-wide lock; every coding run holds it.
void PPMEnter();
void PPMLeave();

}  // namespace qor
