#include "platform/rtl/Stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ios>
#include <istream>
#include <limits>
#include <new>
#include <stdexcept>
#include <streambuf>
#include <utility>

namespace rtl {

std::int64_t TStream::GetSize() {
  const std::int64_t position = Position();
  const std::int64_t size = Seek(0, TSeekOrigin::soEnd);
  Seek(position, TSeekOrigin::soBeginning);
  return size;
}

void TStream::ReadBuffer(void* buffer, std::int64_t count) {
  auto* p = static_cast<char*>(buffer);
  while (count > 0) {
    const auto chunk = static_cast<std::int32_t>(
        std::min<std::int64_t>(count, std::numeric_limits<std::int32_t>::max()));
    const std::int32_t n = Read(p, chunk);
    if (n <= 0) throw EReadError("Stream read error");
    p += n;
    count -= n;
  }
}

void TStream::WriteBuffer(const void* buffer, std::int64_t count) {
  const auto* p = static_cast<const char*>(buffer);
  while (count > 0) {
    const auto chunk = static_cast<std::int32_t>(
        std::min<std::int64_t>(count, std::numeric_limits<std::int32_t>::max()));
    const std::int32_t n = Write(p, chunk);
    if (n <= 0) throw EWriteError("Stream write error");
    p += n;
    count -= n;
  }
}

std::int64_t TStream::CopyFrom(TStream& source, std::int64_t count) {
  if (count == 0) {
    source.SetPosition(0);
    count = source.GetSize();
  }
  const std::int64_t total = count;
  char block[65536];
  while (count > 0) {
    const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(count, sizeof block));
    source.ReadBuffer(block, n);
    WriteBuffer(block, n);
    count -= n;
  }
  return total;
}

namespace {

// Bytes of memory the machine has; the largest count when it cannot tell.
std::int64_t PhysicalMemory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || pageSize <= 0) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(pages) * pageSize;
}

}  // namespace

std::string TStream::ReadAll() {
  const std::int64_t left = GetSize() - Position();
  std::string out;
  if (left <= 0) return out;
  // A size no memory holds (a sparse file of terabytes, more than the machine has) is refused
  // before the memory is asked for.
  if (left > TMemoryStream::kMaxSize || left > PhysicalMemory())
    throw EReadError("Stream read error");
  // Beyond a first share the room grows with the bytes read: a stream's size may be a claim its
  // data has yet to bear out (a compressed BLOB states what its blocks should give), and a false
  // one must not cost the memory it names before the data fails.
  constexpr std::int64_t kFirstRoom = std::int64_t{1} << 20;
  for (std::int64_t have = 0; have < left;) {
    const std::int64_t room = std::min(left, std::max(kFirstRoom, have * 2));
    try {
      out.resize(static_cast<size_t>(room));
    } catch (const std::bad_alloc&) {
      throw EReadError("Stream read error");
    }
    ReadBuffer(out.data() + have, room - have);
    have = room;
  }
  return out;
}

std::int32_t TMemoryStream::Read(void* buffer, std::int32_t count) {
  const auto size = static_cast<std::int64_t>(data_.size());
  if (count <= 0 || position_ >= size) return 0;
  const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(count, size - position_));
  std::memcpy(buffer, data_.data() + position_, static_cast<size_t>(n));
  position_ += n;
  return n;
}

std::int32_t TMemoryStream::Write(const void* buffer, std::int32_t count) {
  // Nothing can be written where its end would pass the largest size (a position a seek put
  // far past the end), nor where the memory for it cannot be had.
  if (count <= 0 || position_ < 0 || position_ > kMaxSize - count) return 0;
  const std::int64_t end = position_ + count;
  if (end > static_cast<std::int64_t>(data_.size()) && !Resize(end)) return 0;
  std::memcpy(data_.data() + position_, buffer, static_cast<size_t>(count));
  position_ = end;
  return count;
}

bool TMemoryStream::Resize(std::int64_t newSize) {
  if (newSize > kMaxSize) return false;
  try {
    data_.resize(static_cast<size_t>(newSize));
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  return true;
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  const std::int64_t base = origin == TSeekOrigin::soBeginning ? 0
                            : origin == TSeekOrigin::soCurrent ? position_
                                                               : GetSize();
  // Held at the largest position rather than wrapped round to a small one, where a later write
  // would overwrite what the stream holds.
  const std::int64_t room = std::numeric_limits<std::int64_t>::max() - base;
  position_ = offset > room ? std::numeric_limits<std::int64_t>::max()
                            : std::max<std::int64_t>(0, base + offset);
  return position_;
}

void TMemoryStream::SetSize(std::int64_t newSize) {
  if (!Resize(std::max<std::int64_t>(0, newSize)))
    throw EWriteError("Out of memory while expanding memory stream");
  position_ = std::min(position_, GetSize());
}

void TMemoryStream::LoadFromStream(TStream& source) {
  source.SetPosition(0);
  // Read whole before anything is replaced: a failed load keeps what the stream held.
  std::string bytes = source.ReadAll();
  data_ = std::move(bytes);
  position_ = 0;
}

void TMemoryStream::LoadFromFile(const std::string& fileName) {
  TFileStream file(fileName, TFileStream::TMode::OpenRead);
  LoadFromStream(file);
}

void TMemoryStream::SaveToFile(const std::string& fileName) {
  TFileStream file(fileName, TFileStream::TMode::Create);
  SaveToStream(file);
}

TFileStream::TFileStream(const std::string& fileName, TMode mode) : fileName_(fileName) {
  int flags = O_CLOEXEC;
  switch (mode) {
    case TMode::Create:
      flags |= O_RDWR | O_CREAT | O_TRUNC;
      break;
    case TMode::OpenRead:
      flags |= O_RDONLY;
      break;
    case TMode::OpenWrite:
      flags |= O_WRONLY;
      break;
    case TMode::OpenReadWrite:
      flags |= O_RDWR;
      break;
  }
  // Opened without waiting: a pipe under the name would hold a plain open until the other end
  // came, for ever.
  handle_ = ::open(fileName.c_str(), flags | O_NONBLOCK, 0644);
  const char* what = mode == TMode::Create ? "Cannot create file" : "Cannot open file";
  const auto fail = [&](int error) {
    if (handle_ >= 0) ::close(handle_);
    handle_ = -1;
    throw EFOpenError(std::string(what) + " \"" + fileName + "\". " + std::strerror(error));
  };
  if (handle_ < 0) fail(errno);
  // A folder opens for reading like a file and then reads as empty: it is no file. What is read
  // is a regular file: a pipe or a device has no size and may never end.
  struct stat info {};
  if (::fstat(handle_, &info) != 0) fail(errno);
  if (S_ISDIR(info.st_mode)) fail(EISDIR);
  if (mode == TMode::OpenRead && !S_ISREG(info.st_mode)) fail(EINVAL);
  const int status = ::fcntl(handle_, F_GETFL);
  if (status < 0 || ::fcntl(handle_, F_SETFL, status & ~O_NONBLOCK) != 0) fail(errno);
}

TFileStream::~TFileStream() {
  if (handle_ >= 0) ::close(handle_);
}

std::int32_t TFileStream::Read(void* buffer, std::int32_t count) {
  if (count <= 0) return 0;
  ssize_t n;
  do n = ::read(handle_, buffer, static_cast<size_t>(count));
  while (n < 0 && errno == EINTR);
  return n < 0 ? 0 : static_cast<std::int32_t>(n);
}

std::int32_t TFileStream::Write(const void* buffer, std::int32_t count) {
  if (count <= 0) return 0;
  ssize_t n;
  do n = ::write(handle_, buffer, static_cast<size_t>(count));
  while (n < 0 && errno == EINTR);
  return n < 0 ? 0 : static_cast<std::int32_t>(n);
}

std::int64_t TFileStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  const int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET
                     : origin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                        : SEEK_END;
  return ::lseek(handle_, offset, whence);
}

void TFileStream::SetSize(std::int64_t newSize) {
  if (::ftruncate(handle_, newSize) != 0) throw EWriteError("Stream write error");
  if (Position() > newSize) SetPosition(newSize);
}

std::string ReadFileBytes(const std::string& fileName, size_t maxBytes, bool followLink) {
  const auto fail = [&fileName](const char* what, int error) {
    throw EInOutError(std::string(what) + " \"" + fileName + "\". " + std::strerror(error));
  };
  struct Descriptor {
    int fd;
    ~Descriptor() {
      if (fd >= 0) ::close(fd);
    }
  } file{
      ::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW))};
  // Opened without waiting: a pipe put under the name (or swapped for the file after it was
  // looked at) would hold a plain open until some writer came, for ever.
  if (file.fd < 0) fail("Cannot open file", errno);
  // Only a regular file is read: a folder opens like one and only its reads fail, and a pipe or
  // a device never ends.
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) fail("Cannot open file", errno);
  if (S_ISDIR(info.st_mode)) fail("Cannot open file", EISDIR);
  if (!S_ISREG(info.st_mode)) fail("Cannot open file", EINVAL);
  const int flags = ::fcntl(file.fd, F_GETFL);
  if (flags < 0 || ::fcntl(file.fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
    fail("Cannot open file", errno);
  std::string bytes;
  char block[65536];
  while (bytes.size() <= maxBytes) {
    const ssize_t n = ::read(file.fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail("Cannot read file", errno);
    if (n == 0) break;
    bytes.append(block, static_cast<size_t>(n));
  }
  return bytes;
}

std::string ReadStreamBytes(std::istream& stream) {
  std::string bytes;
  std::streambuf* buffer = stream.rdbuf();
  if (buffer == nullptr) return bytes;
  char block[65536];
  try {
    for (std::streamsize n; (n = buffer->sgetn(block, sizeof block)) > 0;)
      bytes.append(block, static_cast<size_t>(n));
  } catch (const std::ios_base::failure& e) {
    throw EInOutError("Stream read error. " + e.code().message());
  }
  return bytes;
}

}  // namespace rtl
