// libFuzzer target of the PPM coder. The first byte picks the road:
// - bit 7 set: the rest is coded data behind a header of model order (bits 0-3) + 1 and model
//   memory (bits 4-5) + 1 MB, decoded into the size of the next two bytes + 1; it may only be
//   refused (false, no buffer), never decode more than that size nor read past the input;
// - bit 7 clear: the rest is data compressed at level (bits 0-1) + 1, which must decode back to
//   itself at its exact size and fail at one byte less; then the coded form, with the byte the
//   second data byte points at changed, is decoded again and may only be refused.
// The round trip keeps to the levels of small model memory (every run takes and clears it
// several times); the coded road reaches every model order.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/core/Compression.h"
#include "engine/core/Ppm.h"

namespace {

using namespace qor;

void Require(bool ok) {
  if (!ok) std::abort();
}

// Decodes data expecting `expected` bytes; checks the answer's shape and gives the bytes.
bool Decode(const std::string& data, std::int32_t expected, std::string& plain) {
  THeapBuffer out;
  std::int32_t size = expected;
  const bool ok = DecompressBuffer(acaPPM, data.data(), static_cast<std::int32_t>(data.size()),
                                   size, out, expected);
  Require(ok == (out != nullptr) && (ok ? size > 0 && size <= expected : size == 0));
  if (ok) plain.assign(reinterpret_cast<const char*>(out.get()), static_cast<std::size_t>(size));
  return ok;
}

void Hostile(std::uint8_t flags, const std::uint8_t* data, std::size_t size) {
  if (size < 2) return;
  const std::int32_t expected = static_cast<std::int32_t>(data[0] | data[1] << 8) + 1;
  const std::uint32_t header = PPMHeader((flags & 0xF) + 1, ((flags >> 4) & 3) + 1);
  std::string coded(4, '\0');
  for (int i = 0; i < 4; ++i) coded[i] = static_cast<char>(header >> (8 * i));
  coded.append(reinterpret_cast<const char*>(data + 2), size - 2);
  std::string plain;
  Decode(coded, expected, plain);
}

void RoundTrip(std::uint8_t flags, const std::uint8_t* data, std::size_t size) {
  if (size == 0) return;
  const auto n = static_cast<std::int32_t>(size);
  THeapBuffer packed;
  std::int32_t packedSize = 0;
  const int level = (flags & 3) + 1;
  if (!CompressBuffer(acaPPM, static_cast<std::uint8_t>(level), data, n, packed, packedSize)) {
    // Only data that does not fit the output bound may fail.
    Require(packed == nullptr && packedSize == 0);
    return;
  }
  Require(packedSize > 4 && packedSize <= n + n / 20 + 50);
  const std::string coded(reinterpret_cast<const char*>(packed.get()),
                          static_cast<std::size_t>(packedSize));
  std::string plain;
  Require(Decode(coded, n, plain));
  Require(plain.size() == size && std::memcmp(plain.data(), data, size) == 0);
  if (n > 1) Require(!Decode(coded, n - 1, plain));
  std::string damaged = coded;
  const std::size_t at = size > 1 ? data[1] % damaged.size() : 4 % damaged.size();
  damaged[at] = static_cast<char>(damaged[at] ^ (flags | 1));
  Decode(damaged, n, plain);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 16384) return 0;
  if (data[0] & 0x80)
    Hostile(data[0], data + 1, size - 1);
  else
    RoundTrip(data[0], data + 1, size - 1);
  return 0;
}
