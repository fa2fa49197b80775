#include "engine/core/Protection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    EndCode(action);
    throw;
  }
  EndCode(action);
  return size;
}

namespace {

// A file descriptor closed on every path.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return a == b;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

void WriteAll(int fd, off_t at, const uint8_t* p, size_t n, const std::string& name) {
  while (n > 0) {
    const ssize_t w = ::pwrite(fd, p, n, at);
    if (w <= 0) throw rtl::EInOutError("Cannot write file \"" + name + "\"");
    p += w;
    at += w;
    n -= static_cast<size_t>(w);
  }
}

}  // namespace

void TProtection::CodeFile(const std::string& source, const std::string& dest, TPAction action) {
  // Two names of one file (a link, a different spelling) must code in place, not truncate the
  // source by creating the destination over it.
  const bool separate = (!dest.empty() || action == TPAction::paCalc) &&
                        !(dest.empty() ? true : SameFile(source, dest));
  const bool calc = action == TPAction::paCalc;
  Fd in(::open(source.c_str(), (separate || calc ? O_RDONLY : O_RDWR) | O_CLOEXEC));
  if (in.get() < 0) throw rtl::EInOutError("Cannot open file \"" + source + "\"");
  const bool toOther = separate && !calc;
  Fd out(toOther ? ::open(dest.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644) : -1);
  if (toOther && out.get() < 0) throw rtl::EInOutError("Cannot create file \"" + dest + "\"");
  const int writeFd = toOther ? out.get() : in.get();
  const std::string& writeName = toOther ? dest : source;

  BeginCode(action);
  try {
    std::vector<uint8_t> chunk(4096);
    off_t at = 0;
    for (;;) {
      const ssize_t n = ::pread(in.get(), chunk.data(), chunk.size(), at);
      if (n < 0) throw rtl::EInOutError("Cannot read file \"" + source + "\"");
      if (n == 0) break;
      CodeChunk(chunk.data(), static_cast<int>(n), action);
      if (!calc) WriteAll(writeFd, at, chunk.data(), static_cast<size_t>(n), writeName);
      at += n;
    }
    if (toOther && ::ftruncate(out.get(), at) != 0)
      throw rtl::EInOutError("Cannot write file \"" + dest + "\"");
  } catch (...) {
    EndCode(action);
    throw;
  }
  EndCode(action);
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
  int64_t writeAt = dest == source ? readAt : dest->Position();
  BeginCode(action);
  try {
    std::vector<uint8_t> chunk(4096);
    while (dataSize > 0) {
      source->Seek(readAt, TSeekOrigin::soBeginning);
      const int32_t n =
          source->Read(chunk.data(), static_cast<int32_t>(std::min<int64_t>(4096, dataSize)));
      if (n <= 0) break;
      readAt += n;
      dataSize -= n;
      CodeChunk(chunk.data(), n, action);
      if (action != TPAction::paCalc) {
        dest->Seek(writeAt, TSeekOrigin::soBeginning);
        WriteBufferToStream(chunk.data(), n, *dest, TNativeErrorCode(err::CodeStreamWriteFailed));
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
    std::string bytes = FormatTextToBytes(source.data(), static_cast<int>(source.size()), format);
    CodeBuffer(bytes.data(), static_cast<int>(bytes.size()), action);
    return bytes;
  }
  std::string bytes = source;
  CodeBuffer(bytes.data(), static_cast<int>(bytes.size()), action);
  return BytesToFormatText(bytes.data(), static_cast<int>(bytes.size()), format);
}

}  // namespace qor
