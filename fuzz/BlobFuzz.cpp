// libFuzzer target of the compressed BLOB stream and the buffer decompressors. The first byte
// picks the road:
// - bit 3 set: the rest is a stored BLOB (after a small descriptor) opened, read, cut and
//   appended to; it may only be refused with EQorException, never read past a buffer;
// - bit 3 clear: the rest is data written as a BLOB, which must read back unchanged, and is
//   also handed to every decompressor as if it were compressed.
// Bits 0-1 give the algorithm, bit 2 asks for repair.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/core/CompressedBlobStream.h"
#include "engine/core/QorException.h"

namespace {

using namespace qor;

void Require(bool ok) {
  if (!ok) std::abort();
}

std::uint32_t Le(const std::uint8_t* p, int n) {
  std::uint32_t v = 0;
  for (int i = 0; i < n; ++i) v |= static_cast<std::uint32_t>(p[i]) << (8 * i);
  return v;
}

void StoredRoad(std::uint8_t flags, const std::uint8_t* data, std::size_t size) {
  if (size < 7) return;
  TQorBLOBDescriptor d;
  d.CompressionAlgorithm = flags & 3;
  d.CompressionMode = 1;
  d.BlockSize = static_cast<std::int32_t>(static_cast<std::int16_t>(Le(data, 2)));
  d.NumBlocks = data[2];
  d.UncompressedSize = Le(data + 3, 4) & 0xFFFFF;
  TQorMemoryStream store;
  store.Write(data + 7, static_cast<std::int32_t>(size - 7));
  try {
    TQorCompressedBLOBStream b(store, d, {.ToRepair = (flags & 4) != 0});
    std::string buf(4096, '\0');
    std::int64_t total = 0;
    for (std::int32_t n; (n = b.Read(buf.data(), 4096)) > 0;) total += n;
    Require(total <= b.GetSize());
    b.SetSize(b.GetSize() / 2);
    b.Seek(0, TSeekOrigin::soEnd);
    b.Write("appended", 8);
  } catch (const EQorException&) {
  }
}

void RoundTrip(std::uint8_t flags, const std::uint8_t* data, std::size_t size) {
  const std::string plain(reinterpret_cast<const char*>(data), size);
  TQorBLOBDescriptor d;
  d.CompressionAlgorithm = flags & 3;
  d.CompressionMode = (flags & 3) == acaPPM ? 1 : 6;
  d.BlockSize = 64 + static_cast<std::int32_t>(size % 700);
  TQorMemoryStream store;
  {
    TQorCompressedBLOBStream b(store, d, {.ToCreate = true});
    Require(b.Write(plain.data(), static_cast<std::int32_t>(plain.size())) ==
            static_cast<std::int32_t>(plain.size()));
    d = b.BLOBDescriptor();
  }
  TQorCompressedBLOBStream b(store, d, {});
  std::string back(plain.size() + 1, '\0');
  Require(b.Read(back.data(), static_cast<std::int32_t>(back.size())) ==
          static_cast<std::int32_t>(plain.size()));
  back.resize(plain.size());
  Require(back == plain);

  for (auto alg : {acaZLIB, acaBZIP, acaPPM}) {
    THeapBuffer out;
    std::int32_t outSize = static_cast<std::int32_t>(size * 4 + 1);
    const bool ok = DecompressBuffer(alg, data, static_cast<std::int32_t>(size), outSize, out);
    Require(ok == (out != nullptr) && (ok ? outSize > 0 : outSize == 0));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 16384) return 0;
  if (data[0] & 8)
    StoredRoad(data[0], data + 1, size - 1);
  else
    RoundTrip(data[0], data + 1, size - 1);
  return 0;
}
