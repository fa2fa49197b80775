/*
 * Runs data from memory, files, streams and strings through a chain of protection objects. Every
 * route ends in the same sequence: BeginCode once, CodeChunk on each piece in place, EndCode once.
 * CodeFile opens the streams and leaves the work to CodeStream, while CodeString converts the text
 * format around CodeBuffer. The base steps hand each call to the next object in the chain and do
 * nothing at its end, so an unchained base object leaves data unchanged.
 */
#include "engine/core/Protection.h"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "engine/core/QorErrors.h"
#include "engine/core/Streams.h"
#include "engine/core/StringFormats.h"

namespace qor {

void ThrowNotImplemented(const char* what) {
  throw rtl::Exception(what);
}

void TProtection::SetProtection(std::shared_ptr<TProtection> value) {
  // The walk comes before the assignment, so a refused value changes nothing. With A already
  // chained to B, B.SetProtection(A) visits A, then B, and raises. A null value skips the loop and
  // ends the chain here.
  for (TProtection* p = value.get(); p != nullptr; p = p->fProtection_.get())
    if (p == this) throw EProtection(msg::CircularProtection);
  fProtection_ = std::move(value);
}

void TProtection::SelfTest() {
  ThrowNotImplemented("Not implemented: SelfTest");
}

void TProtection::CheckAction(TPAction action) {
  if (action == TPAction::paWipe) ThrowNotImplemented("Not implemented: paWipe");
}

void TProtection::BeginCode(TPAction action) {
  if (fProtection_) fProtection_->BeginCode(action);
}

void TProtection::EndCode(TPAction action) {
  if (fProtection_) fProtection_->EndCode(action);
}

void TProtection::CodeChunk(uint8_t* buffer, int size, TPAction action) {
  if (fProtection_) fProtection_->CodeChunk(buffer, size, action);
}

int TProtection::CodeBuffer(void* buffer, int size, TPAction action) {
  BeginCode(action);
  try {
    CodeChunk(static_cast<uint8_t*>(buffer), size, action);
  } catch (...) {
    // EndCode pairs with BeginCode on failure too; the normal call stands outside the try, so an
    // exception from it does not run EndCode twice.
    EndCode(action);
    throw;
  }
  EndCode(action);
  return size;
}

namespace {

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  // A destination that does not exist yet fails stat, so the names decide.
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return a == b;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

void TProtection::CodeFile(const std::string& source, const std::string& dest, TPAction action) {
  // paCalc only reads the source. Otherwise the data goes into a separate destination, or back
  // into the source when no destination is named or the destination is the source under another
  // name (a link, another spelling): creating it would truncate the source.
  const bool calc = action == TPAction::paCalc;
  const bool toOther = !calc && !dest.empty() && !SameFile(source, dest);
  TQorFileStream in(source, (calc || toOther ? fmOpenRead : fmOpenReadWrite) | fmShareDenyNone);
  if (!toOther) {
    CodeStream(&in, nullptr, -1, action);
    return;
  }
  TQorFileStream out(dest, fmCreate);
  CodeStream(&in, &out, -1, action);
  out.SetSize(out.Position());
}

void TProtection::CodeStream(TQorStream* source, TQorStream* dest, int64_t dataSize,
                             TPAction action) {
  if (source == nullptr) return;
  if (dest == nullptr) dest = source;
  int64_t readAt = source->Position();
  if (dataSize < 0) {
    readAt = 0;
    dataSize = source->GetSize();
  }
  // In place, each chunk goes back to the offset it came from; a separate destination is written
  // from its current position, even when the source is rewound to 0.
  int64_t writeAt = dest == source ? readAt : dest->Position();
  BeginCode(action);
  try {
    std::vector<uint8_t> chunk(4096);
    while (dataSize > 0) {
      source->Seek(readAt, TSeekOrigin::soBeginning);
      // 10000 bytes are coded as chunks of 4096, 4096 and 1808.
      const int32_t n =
          source->Read(chunk.data(), static_cast<int32_t>(std::min<int64_t>(4096, dataSize)));
      // A source that ends early stops the loop without an error, and EndCode still runs.
      if (n <= 0) break;
      readAt += n;
      dataSize -= n;
      CodeChunk(chunk.data(), n, action);
      if (action != TPAction::paCalc) {
        // In place, the read has moved the shared position past this chunk; without the seek the
        // write would land on the next one.
        dest->Seek(writeAt, TSeekOrigin::soBeginning);
        WriteBufferToStream(chunk.data(), n, *dest, err::CodeStreamWriteFailed);
        writeAt += n;
      }
    }
  } catch (...) {
    EndCode(action);
    throw;
  }
  EndCode(action);
}

std::string TProtection::CodeString(const std::string& source, TPAction action, int format) {
  if (source.empty()) return {};
  if (action == TPAction::paDecode) {
    // Decoding undoes the text format first, the reverse of the order below.
    std::string bytes = FormatTextToBytes(source.data(), static_cast<int>(source.size()), format);
    CodeBuffer(bytes.data(), static_cast<int>(bytes.size()), action);
    return bytes;
  }
  std::string bytes = source;
  CodeBuffer(bytes.data(), static_cast<int>(bytes.size()), action);
  return BytesToFormatText(bytes.data(), static_cast<int>(bytes.size()), format);
}

}  // namespace qor
