// libFuzzer target of the payload unpacker. The first byte picks the road:
// - odd: the rest is a payload from a service, unpacked as text and as streams; it may only be
//   refused with the unpacker's documented errors, and what the stream and text forms give must
//   agree;
// - even: the rest is a document, packed here with zlib as gzip, zlib (several headers), raw
//   deflate inside a zip entry and stored in a zip entry; each must unpack to the document.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

#include "fiscal/Decompress.h"
#include "platform/rtl/Exception.h"

namespace {

void Require(bool ok) {
  if (!ok) std::abort();
}

std::stringstream Memory(const std::string& bytes = {}) {
  return std::stringstream(bytes, std::ios::in | std::ios::out | std::ios::binary);
}

// windowBits: 15 zlib, 31 gzip, -15 raw deflate.
std::string Deflate(std::string_view data, int level, int windowBits) {
  z_stream zs{};
  Require(deflateInit2(&zs, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) == Z_OK);
  std::string out(deflateBound(&zs, static_cast<uLong>(data.size())) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  Require(deflate(&zs, Z_FINISH) == Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

void Put16(std::string& s, uint32_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>((v >> 8) & 0xFF));
}

void Put32(std::string& s, uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}

// A one-entry zip archive (followed by a second entry when `second` is not empty).
std::string Zip(std::string_view data, bool deflated, std::string_view second) {
  struct Entry {
    std::string name;
    std::string_view plain;
    std::string packed;
    uint32_t offset = 0;
  };
  Entry entries[2] = {{"primeiro.xml", data, {}, 0}, {"segundo.xml", second, {}, 0}};
  const int count = second.empty() ? 1 : 2;
  std::string z;
  for (int i = 0; i < count; ++i) {
    Entry& e = entries[i];
    e.packed = deflated ? Deflate(e.plain, 6, -15) : std::string(e.plain);
    e.offset = static_cast<uint32_t>(z.size());
    Put32(z, 0x04034B50);
    Put16(z, 20);
    Put16(z, 0);
    Put16(z, deflated ? 8 : 0);
    Put32(z, 0);
    Put32(z, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(e.plain.data()),
                                         static_cast<uInt>(e.plain.size()))));
    Put32(z, static_cast<uint32_t>(e.packed.size()));
    Put32(z, static_cast<uint32_t>(e.plain.size()));
    Put16(z, static_cast<uint32_t>(e.name.size()));
    Put16(z, 0);
    z += e.name;
    z += e.packed;
  }
  const auto central = static_cast<uint32_t>(z.size());
  for (int i = 0; i < count; ++i) {
    const Entry& e = entries[i];
    Put32(z, 0x02014B50);
    Put16(z, 20);
    Put16(z, 20);
    Put16(z, 0);
    Put16(z, deflated ? 8 : 0);
    Put32(z, 0);
    Put32(z, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(e.plain.data()),
                                         static_cast<uInt>(e.plain.size()))));
    Put32(z, static_cast<uint32_t>(e.packed.size()));
    Put32(z, static_cast<uint32_t>(e.plain.size()));
    Put16(z, static_cast<uint32_t>(e.name.size()));
    Put16(z, 0);
    Put16(z, 0);
    Put16(z, 0);
    Put16(z, 0);
    Put32(z, 0);
    Put32(z, e.offset);
    z += e.name;
  }
  const auto size = static_cast<uint32_t>(z.size()) - central;
  Put32(z, 0x06054B50);
  Put16(z, 0);
  Put16(z, 0);
  Put16(z, static_cast<uint32_t>(count));
  Put16(z, static_cast<uint32_t>(count));
  Put32(z, size);
  Put32(z, central);
  Put16(z, 0);
  return z;
}

// A limit far below the default, so that payloads that would pass it are within the fuzzer's reach.
constexpr size_t kLimite = 1u << 20;

void Untrusted(const std::string& payload) {
  std::string text;
  bool textOk = false;
  try {
    text = fiscal::DescompactarTexto(payload, kLimite);
    Require(text.size() <= kLimite);
    textOk = true;
  } catch (const fiscal::EZDecompressionError&) {
  } catch (const rtl::EInOutError&) {
  }

  // The stream forms, from a position other than the start, on the same bytes.
  auto source = Memory(payload);
  source.seekg(static_cast<std::streamoff>(payload.size() / 2));
  int kind = -1;
  try {
    kind = fiscal::DetectarCompactacao(source);
    Require(source.tellg() == static_cast<std::streamoff>(payload.size() / 2));
  } catch (const rtl::EInOutError&) {
    Require(payload.size() < 4 && !textOk);
    return;
  }
  Require(kind >= fiscal::compNenhuma && kind <= fiscal::compZip);

  auto target = Memory();
  try {
    if (kind == fiscal::compZip) {
      Require(fiscal::ExtrairPrimeiroArquivoZip(source, target, kLimite));
      Require(textOk && target.str() == text);
    } else {
      const bool checked = fiscal::DescompactarGZip(source, target, kLimite);
      // The text form refuses a trailer that does not match, and bytes after a stream that has
      // none of the kinds above.
      if (kind == fiscal::compNenhuma) Require(!checked);
      if (checked) Require(textOk && target.str() == text);
      if (textOk) Require(target.str() == text);
    }
    Require(source.tellg() == 0 && target.tellg() == 0 && target.tellp() == 0);
  } catch (const fiscal::EZDecompressionError&) {
    Require(!textOk);
  } catch (const rtl::EInOutError&) {
    Require(!textOk);
  }

  auto again = Memory(payload);
  again.seekg(static_cast<std::streamoff>(payload.size() / 3));
  Require(fiscal::CRC32DoFluxo(&again) ==
          fiscal::CRC32DosBytes(payload.substr(payload.size() / 3)));
  Require(fiscal::Adler32DoFluxo(1, &again) ==
          fiscal::Adler32DosBytes(1, payload.substr(payload.size() / 3)));
  Require(again.tellg() == static_cast<std::streamoff>(payload.size() / 3));
}

void Packed(const std::string& plain) {
  const std::string second = plain.substr(0, plain.size() / 2) + "x";
  const std::string forms[] = {
      Deflate(plain, 6, 31), Deflate(plain, 6, 15),  // 78 9C
      Deflate(plain, 9, 15),                         // 78 DA
      Deflate(plain, 1, 15),                         // 78 01
      Zip(plain, true, {}),  Zip(plain, false, {}), Zip(plain, true, second),
  };
  for (const auto& packed : forms) Require(fiscal::DescompactarTexto(packed) == plain);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1)
    Untrusted(rest);
  else
    Packed(rest);
  return 0;
}
