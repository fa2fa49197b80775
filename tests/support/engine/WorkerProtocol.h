// What the engine worker program and the tests that drive it agree on: the BLOB contents the
// worker makes from a size and a seed, and the digest it reports them by, so that a test checks
// megabytes of BLOBs through one short line.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace workerproto {

// `size` bytes from `seed` (a 64-bit linear congruential stream), the same in every process.
inline std::string BlobBytes(uint32_t size, uint64_t seed) {
  std::string out(size, '\0');
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (uint32_t i = 0; i < size; ++i) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    out[i] = static_cast<char>(x >> 56);
  }
  return out;
}

// FNV-1a, 64 bits.
inline uint64_t Digest(const std::string& bytes) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// How a BLOB value reads in the worker's answers: "#<size>:<digest in hex>".
inline std::string BlobToken(const std::string& bytes) {
  char b[48];
  std::snprintf(b, sizeof b, "#%zu:%016llx", bytes.size(),
                static_cast<unsigned long long>(Digest(bytes)));
  return b;
}

// The BLOB a writer of the crash test stores for key `k` at version `v`; size 0 stores null.
inline std::string WriterBlob(uint32_t size, int64_t k, int64_t v) {
  return BlobBytes(size, static_cast<uint64_t>(k) * 1000003u + static_cast<uint64_t>(v));
}

}  // namespace workerproto
