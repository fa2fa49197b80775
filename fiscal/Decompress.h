// Unpacking of the compressed payloads the tax services send: gzip members, zlib streams and the
// first entry of a zip archive, told apart by their first bytes.
// Streams are standard streams positioned anywhere; every operation positions explicitly and
// leaves the streams it was given rewound to their start. A target over a std::stringbuf (a
// std::stringstream) is emptied before the unpacked bytes go in; another target is written from its
// start and is given empty, as a stream cannot be cut shorter through its interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

#include "platform/rtl/Exception.h"

namespace fiscal {

// Largest unpacked size accepted by default. The services send one document (tens of
// kilobytes) or a batch of at most fifty per payload: a few megabytes at most. Unpacking
// stops with EZDecompressionError as soon as the output passes the limit, so a payload of a few
// megabytes that would unpack to gigabytes costs no more memory than the limit. Callers with a
// reason to take more pass their own.
constexpr size_t kLimiteDescompactado = 64u << 20;

// Kinds returned by DetectarCompactacao; the numbers are the ones callers compare with.
enum TCompactacao : int {
  compNenhuma = 0,  // anything not recognised below
  compZLib = 1,     // 78 9C
  compGZip = 2,     // 1F 8B 08
  compZip = 3,      // 50 4B 03 04, a zip local file header
};

// Corrupt or truncated compressed data, an archive that cannot be read, or data whose stored
// check value does not match what was unpacked.
class EZDecompressionError : public rtl::Exception {
 public:
  using rtl::Exception::Exception;
};

// Kind of the payload from its first four bytes (read from the start of the stream); the stream
// is put back where it was. Fewer than four bytes raise rtl::EInOutError "Stream read error".
int DetectarCompactacao(std::istream& stream);

// Unpacks the source into the target: the first zip entry for a zip archive, DescompactarGZip
// for anything else. A gzip or zlib (78 9C) payload whose trailer check fails, or a zlib stream of
// another header followed by more bytes, raises EZDecompressionError instead of handing on
// bytes nothing vouched for or dropping the rest.
void DescompactarFluxo(std::istream& source, std::iostream& target,
                       size_t limite = kLimiteDescompactado);

// Copies the first entry (index 0 of the central directory) of a zip archive, unpacked by its
// own method (stored or deflated), into the target. Raises EZDecompressionError for an archive
// without entries, an unsupported method or encryption, or an entry whose CRC-32 or size does
// not match the directory, or an entry stated (or found while inflating) larger than the
// limit. Returns true.
bool ExtrairPrimeiroArquivoZip(std::istream& zip, std::iostream& target,
                               size_t limite = kLimiteDescompactado);

// Inflates gzip data (one member, or several one after the other, unpacked in turn), a zlib
// stream or raw zlib data into the target and returns whether the CRC-32 and ISIZE that follow
// each gzip member, or the Adler-32 right after the 78 9C stream's data, match the unpacked
// bytes; bytes after the last gzip member that start no other, or after that Adler-32, make it
// false. Any other start is inflated as a zlib
// stream with header, which the inflater checks itself, and gives false. Corrupt or truncated
// data raises EZDecompressionError.
[[nodiscard]] bool DescompactarGZip(std::istream& source, std::iostream& target,
                                    size_t limite = kLimiteDescompactado);

// CRC-32 (reflected polynomial EDB88320) of the bytes from the current position up to
// endPosition (0: the end of the stream); the position is restored. 0 for a missing stream.
uint32_t CRC32DoFluxo(std::istream* stream, int64_t endPosition = 0);

// Adler-32 carried on from `running` over `count` bytes from the current position (0: to the end
// of the stream); the position is restored. 1, the starting value, for a missing stream.
uint32_t Adler32DoFluxo(uint32_t running, std::istream* stream, int64_t count = 0);

// Same checks over bytes held in memory.
uint32_t CRC32DosBytes(std::string_view bytes);
uint32_t Adler32DosBytes(uint32_t running, std::string_view bytes);

// Byte string in, unpacked byte string out (gzip, zlib or the first entry of a zip archive).
std::string DescompactarTexto(std::string_view bytes, size_t limite = kLimiteDescompactado);

}  // namespace fiscal
