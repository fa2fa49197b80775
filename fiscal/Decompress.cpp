#include "fiscal/Decompress.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <istream>
#include <sstream>
#include <vector>

#include "platform/rtl/Bytes.h"

namespace fiscal {
namespace {

constexpr size_t kChunk = 65535;

[[noreturn]] void ThrowReadError() {
  throw rtl::EInOutError("Stream read error");
}

[[noreturn]] void ThrowLimite(size_t limite) {
  throw EZDecompressionError("Erro ao descompactar: conteúdo maior que o limite de " +
                             std::to_string(limite) + " bytes");
}

[[noreturn]] void ThrowTruncated() {
  throw EZDecompressionError("Erro ao descompactar: conteúdo truncado");
}

unsigned char At(std::string_view data, size_t i) {
  return static_cast<unsigned char>(data[i]);
}

// Size of the stream, leaving the position where it was; -1 when it cannot be told.
int64_t StreamSize(std::istream& s) {
  s.clear();
  const auto pos = s.tellg();
  if (pos < 0) return -1;
  s.seekg(0, std::ios::end);
  const auto end = s.tellg();
  s.seekg(pos);
  return static_cast<int64_t>(end);
}

// Bytes [from, to) of the stream; the position is not restored.
std::string ReadRange(std::istream& s, int64_t from, int64_t to) {
  std::string out;
  if (to <= from) return out;
  s.clear();
  s.seekg(from);
  out.resize(static_cast<size_t>(to - from));
  s.read(out.data(), static_cast<std::streamsize>(out.size()));
  out.resize(static_cast<size_t>(s.gcount()));
  s.clear();
  return out;
}

std::string ReadWhole(std::istream& s) {
  const int64_t size = StreamSize(s);
  if (size < 0) ThrowReadError();
  return ReadRange(s, 0, size);
}

void Rewind(std::istream& s) {
  s.clear();
  s.seekg(0);
}

void WriteAll(std::iostream& target, std::string_view bytes) {
  target.clear();
  // A memory target used before holds the new bytes alone: what it held past their end would
  // otherwise be read as the end of the document.
  if (auto* memoria = dynamic_cast<std::stringbuf*>(target.rdbuf())) memoria->str({});
  target.seekp(0);
  target.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!target) throw rtl::EInOutError("Stream write error");
  target.seekp(0);
  target.seekg(0);
}

// An inflater for raw deflate (or, when not `raw`, zlib streams whose header and Adler-32 it
// checks itself), used for one stream after another: the members of a gzip file may be many
// small streams, and each would otherwise pay for an inflater and a buffer of its own.
class Inflador {
 public:
  explicit Inflador(bool raw) {
    if (inflateInit2(&zs_, raw ? -MAX_WBITS : MAX_WBITS) != Z_OK)
      throw EZDecompressionError("Erro ao descompactar: inflater indisponível");
  }
  ~Inflador() { inflateEnd(&zs_); }
  Inflador(const Inflador&) = delete;
  Inflador& operator=(const Inflador&) = delete;

  // Inflates `input` until the end of the compressed stream, appending to `out`, which together
  // stays within the limit; returns how many bytes of input the stream took, the bytes after it
  // being left alone. Running out of input before that end means the payload was cut.
  size_t Inflar(std::string_view input, size_t limite, const char* excedido, std::string& out) {
    if (inflateReset(&zs_) != Z_OK)
      throw EZDecompressionError("Erro ao descompactar: inflater indisponível");
    zs_.avail_in = 0;
    // zlib counts input in uInt; feed it in slices so huge payloads stay in range.
    size_t offset = 0;
    for (;;) {
      if (zs_.avail_in == 0 && offset < input.size()) {
        const size_t n = std::min<size_t>(input.size() - offset, 1u << 30);
        zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data() + offset));
        zs_.avail_in = static_cast<uInt>(n);
        offset += n;
      }
      zs_.next_out = chunk_.data();
      zs_.avail_out = static_cast<uInt>(chunk_.size());
      const int rc = inflate(&zs_, Z_NO_FLUSH);
      const size_t produzidos = chunk_.size() - zs_.avail_out;
      // Checked while inflating: a few megabytes may unpack to gigabytes.
      if (produzidos > limite - out.size()) {
        if (excedido != nullptr) throw EZDecompressionError(excedido);
        ThrowLimite(limite);
      }
      out.append(reinterpret_cast<const char*>(chunk_.data()), produzidos);
      if (rc == Z_STREAM_END) return offset - zs_.avail_in;
      if (rc == Z_OK) continue;
      if (rc == Z_BUF_ERROR) {
        // No progress: either more input is due from the next slice, or the payload was cut.
        if (zs_.avail_in == 0 && offset < input.size()) continue;
        ThrowTruncated();
      }
      throw EZDecompressionError(std::string("Erro ao descompactar: ") +
                                 (zs_.msg ? zs_.msg : zError(rc)));
    }
  }

 private:
  z_stream zs_{};
  std::vector<unsigned char> chunk_ = std::vector<unsigned char>(kChunk);
};

// One stream of `input` unpacked; bytes after its end are ignored.
std::string Inflate(std::string_view input, bool raw, size_t limite,
                    const char* excedido = nullptr) {
  std::string out;
  Inflador(raw).Inflar(input, limite, excedido, out);
  return out;
}

struct GZipResult {
  std::string bytes;
  bool checked = false;  // the payload carried a trailer that matched
  bool hasTrailer = false;
  bool leftover = false;  // bytes after the end of a zlib stream whose header is not 78 9C
};

bool InicioDeMembroGZip(std::string_view data, size_t p) {
  return data.size() - p >= 3 && At(data, p) == 0x1F && At(data, p + 1) == 0x8B &&
         At(data, p + 2) == 0x08;
}

// Position of the compressed data of the gzip member whose header starts at p.
size_t DadosDoMembroGZip(std::string_view data, size_t p) {
  auto need = [&](size_t n) {
    if (n > data.size() - p) ThrowTruncated();
  };
  need(10);
  const unsigned flags = At(data, p + 3);
  p += 10;             // ID1 ID2 CM FLG MTIME XFL OS
  if (flags & 0x04) {  // FEXTRA
    need(2);
    const size_t xlen = rtl::ReadLE<uint16_t>(data, p);
    p += 2;
    need(xlen);
    p += xlen;
  }
  for (unsigned bit : {0x08u, 0x10u}) {  // FNAME, then FCOMMENT: zero-terminated
    if (!(flags & bit)) continue;
    const size_t zero = data.find('\0', p);
    if (zero == std::string_view::npos) ThrowTruncated();
    p = zero + 1;
  }
  if (flags & 0x02) {  // FHCRC, read and not checked
    need(2);
    p += 2;
  }
  return p;
}

GZipResult UnpackGZip(std::string_view data, size_t limite) {
  if (data.size() < 4) ThrowReadError();
  GZipResult r;
  if (InicioDeMembroGZip(data, 0)) {
    // A gzip file is one member or several written one after the other: each is unpacked in
    // turn and checked against its own trailer, which follows its compressed data.
    r.hasTrailer = true;
    r.checked = true;
    Inflador inflador(true);
    size_t p = 0;
    while (p < data.size()) {
      if (!InicioDeMembroGZip(data, p)) {
        // Bytes after the last member that start none: nothing vouches for them.
        r.checked = false;
        break;
      }
      const size_t inicio = DadosDoMembroGZip(data, p);
      const size_t antes = r.bytes.size();
      p = inicio + inflador.Inflar(data.substr(inicio), limite, nullptr, r.bytes);
      if (data.size() - p < 8) ThrowTruncated();
      const uint32_t crc = rtl::ReadLE<uint32_t>(data, p);
      const uint32_t isize = rtl::ReadLE<uint32_t>(data, p + 4);
      p += 8;
      const std::string_view membro = std::string_view(r.bytes).substr(antes);
      if (CRC32DosBytes(membro) != crc || membro.size() >= (uint64_t{1} << 32) ||
          static_cast<uint32_t>(membro.size()) != isize)
        r.checked = false;
    }
    return r;
  }
  if (At(data, 0) == 0x78 && At(data, 1) == 0x9C) {
    // The Adler-32 follows the compressed data at once, where zlib reads it; bytes after it,
    // like bytes after a gzip member, are vouched for by nothing.
    r.hasTrailer = true;
    const size_t fim = 2 + Inflador(true).Inflar(data.substr(2), limite, nullptr, r.bytes);
    if (data.size() - fim < 4) ThrowTruncated();
    const uint32_t adler = rtl::ReadBE<uint32_t>(data, fim);
    r.checked = Adler32DosBytes(1, r.bytes) == adler && data.size() - fim == 4;
    return r;
  }
  // The inflater checks this stream's header and Adler-32 itself; bytes after it (a second
  // stream, say) are vouched for by nothing, as after the others.
  r.leftover = Inflador(false).Inflar(data, limite, nullptr, r.bytes) != data.size();
  return r;
}

std::string FirstZipEntry(std::string_view data, size_t limite) {
  constexpr size_t kEocd = 22;
  constexpr size_t kCentral = 46;
  constexpr size_t kLocal = 30;
  auto bad = [](const std::string& why) {
    return EZDecompressionError("Arquivo zip inválido: " + why);
  };
  if (data.size() < kEocd) throw bad("fim do diretório central ausente");

  // The end-of-central-directory record closes the archive, after a comment of up to 65535 bytes.
  size_t eocd = std::string_view::npos;
  const size_t lowest = data.size() > kEocd + 65535 ? data.size() - kEocd - 65535 : 0;
  for (size_t i = data.size() - kEocd + 1; i-- > lowest;) {
    if (rtl::ReadLE<uint32_t>(data, i) == 0x06054B50 &&
        i + kEocd + rtl::ReadLE<uint16_t>(data, i + 20) <= data.size()) {
      eocd = i;
      break;
    }
  }
  if (eocd == std::string_view::npos) throw bad("fim do diretório central ausente");
  const uint16_t entries = rtl::ReadLE<uint16_t>(data, eocd + 10);
  const uint32_t centralOffset = rtl::ReadLE<uint32_t>(data, eocd + 16);
  if (entries == 0) throw EZDecompressionError("Arquivo zip sem entradas");
  if (entries == 0xFFFF || centralOffset == 0xFFFFFFFF)
    throw EZDecompressionError("Arquivo zip64 não suportado");
  if (centralOffset > data.size() || data.size() - centralOffset < kCentral ||
      rtl::ReadLE<uint32_t>(data, centralOffset) != 0x02014B50)
    throw bad("diretório central corrompido");

  const size_t c = centralOffset;
  const uint16_t flags = rtl::ReadLE<uint16_t>(data, c + 8);
  const uint16_t method = rtl::ReadLE<uint16_t>(data, c + 10);
  const uint32_t crc = rtl::ReadLE<uint32_t>(data, c + 16);
  const uint32_t packed = rtl::ReadLE<uint32_t>(data, c + 20);
  const uint32_t size = rtl::ReadLE<uint32_t>(data, c + 24);
  const uint32_t local = rtl::ReadLE<uint32_t>(data, c + 42);
  if (flags & 0x0001) throw EZDecompressionError("Arquivo zip criptografado não suportado");
  if (method != 0 && method != 8)
    throw EZDecompressionError("Método de compactação zip não suportado: " +
                               std::to_string(method));
  if (packed == 0xFFFFFFFF || size == 0xFFFFFFFF || local == 0xFFFFFFFF)
    throw EZDecompressionError("Arquivo zip64 não suportado");

  if (local > data.size() || data.size() - local < kLocal ||
      rtl::ReadLE<uint32_t>(data, local) != 0x04034B50)
    throw bad("cabeçalho local corrompido");
  const size_t begin = size_t{local} + kLocal + rtl::ReadLE<uint16_t>(data, local + 26) +
                       rtl::ReadLE<uint16_t>(data, local + 28);
  if (begin > data.size() || data.size() - begin < packed) ThrowTruncated();
  const std::string_view stored = data.substr(begin, packed);

  // The stated size is checked before any work, and inflating stops one byte past it.
  if (size > limite) ThrowLimite(limite);
  constexpr char kNaoConfere[] = "Arquivo zip corrompido: CRC-32 ou tamanho não confere";
  if (method == 0 && packed != size) throw EZDecompressionError(kNaoConfere);
  std::string out = method == 0 ? std::string(stored) : Inflate(stored, true, size, kNaoConfere);
  if (out.size() != size || CRC32DosBytes(out) != crc) throw EZDecompressionError(kNaoConfere);
  return out;
}

}  // namespace

uint32_t CRC32DosBytes(std::string_view bytes) {
  return static_cast<uint32_t>(
      crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

uint32_t Adler32DosBytes(uint32_t running, std::string_view bytes) {
  // zlib reduces the running value even for no bytes (and answers 1 for a null buffer); an empty
  // piece leaves it as it was.
  if (bytes.empty()) return running;
  return static_cast<uint32_t>(
      adler32_z(running, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

uint32_t CRC32DoFluxo(std::istream* stream, int64_t endPosition) {
  if (!stream) return 0;
  stream->clear();
  const auto pos = stream->tellg();
  const int64_t size = StreamSize(*stream);
  if (pos < 0 || size < 0) ThrowReadError();
  const int64_t end = endPosition == 0 ? size : std::min(endPosition, size);
  const std::string bytes = ReadRange(*stream, pos, end);
  stream->seekg(pos);
  return CRC32DosBytes(bytes);
}

uint32_t Adler32DoFluxo(uint32_t running, std::istream* stream, int64_t count) {
  if (!stream) return 1;
  stream->clear();
  const auto pos = stream->tellg();
  const int64_t size = StreamSize(*stream);
  if (pos < 0 || size < 0) ThrowReadError();
  const int64_t from = pos;
  // Compared as what is left, so that a huge count cannot overflow.
  const int64_t end = count == 0 || count > size - from ? size : from + count;
  const std::string bytes = ReadRange(*stream, from, end);
  stream->seekg(pos);
  return Adler32DosBytes(running, bytes);
}

int DetectarCompactacao(std::istream& stream) {
  stream.clear();
  const auto pos = stream.tellg();
  const std::string head = ReadRange(stream, 0, 4);
  stream.seekg(pos);
  if (head.size() < 4) ThrowReadError();
  const auto b = [&](size_t i) { return At(head, i); };
  if (b(0) == 0x1F && b(1) == 0x8B && b(2) == 0x08) return compGZip;
  if (b(0) == 0x78 && b(1) == 0x9C) return compZLib;
  if (b(0) == 0x50 && b(1) == 0x4B && b(2) == 0x03 && b(3) == 0x04) return compZip;
  return compNenhuma;
}

bool ExtrairPrimeiroArquivoZip(std::istream& zip, std::iostream& target, size_t limite) {
  const std::string data = ReadWhole(zip);
  Rewind(zip);
  WriteAll(target, FirstZipEntry(data, limite));
  return true;
}

bool DescompactarGZip(std::istream& source, std::iostream& target, size_t limite) {
  const std::string data = ReadWhole(source);
  Rewind(source);
  const GZipResult r = UnpackGZip(data, limite);
  WriteAll(target, r.bytes);
  return r.checked;
}

void DescompactarFluxo(std::istream& source, std::iostream& target, size_t limite) {
  if (DetectarCompactacao(source) == compZip) {
    ExtrairPrimeiroArquivoZip(source, target, limite);
    return;
  }
  const std::string data = ReadWhole(source);
  Rewind(source);
  const GZipResult r = UnpackGZip(data, limite);
  // A trailer that disagrees with the data means the payload is damaged.
  if (r.hasTrailer && !r.checked)
    throw EZDecompressionError(
        "Erro ao descompactar: o código de verificação não confere com o conteúdo");
  if (r.leftover)
    throw EZDecompressionError("Erro ao descompactar: dados após o fim do conteúdo compactado");
  WriteAll(target, r.bytes);
}

std::string DescompactarTexto(std::string_view bytes, size_t limite) {
  std::stringstream source(std::string(bytes), std::ios::in | std::ios::out | std::ios::binary);
  std::stringstream target(std::ios::in | std::ios::out | std::ios::binary);
  DescompactarFluxo(source, target, limite);
  return target.str();
}

}  // namespace fiscal
