// Byte streams with the class library's shape: a base with position, size, checked whole-buffer
// transfers and copying, and the memory and file streams. The engine's own streams derive from
// TStream, so a caller that only needs bytes (a BLOB field loading or saving) takes any of them.
//
// Thread safety: a stream is used by one thread at a time. Ownership: a stream owns its buffer or
// file descriptor; streams passed to CopyFrom and the load and save calls stay the caller's.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

#include "platform/rtl/Exception.h"

namespace rtl {

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

// A whole-buffer read that came back short ("Stream read error").
class EReadError : public Exception {
 public:
  using Exception::Exception;
};
// A whole-buffer write that came back short ("Stream write error").
class EWriteError : public Exception {
 public:
  using Exception::Exception;
};
// A file that cannot be created or opened.
class EFOpenError : public Exception {
 public:
  using Exception::Exception;
};

class TStream {
 public:
  TStream() = default;
  virtual ~TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;

  // Bytes transferred; 0 at the end or on a failure.
  virtual std::int32_t Read(void* buffer, std::int32_t count) = 0;
  virtual std::int32_t Write(const void* buffer, std::int32_t count) = 0;
  // The new position.
  virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;
  virtual void SetSize(std::int64_t newSize) = 0;
  // By default found by seeking to the end and back.
  virtual std::int64_t GetSize();

  std::int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(std::int64_t position) { Seek(position, TSeekOrigin::soBeginning); }

  // Exactly count bytes or EReadError / EWriteError.
  void ReadBuffer(void* buffer, std::int64_t count);
  void WriteBuffer(const void* buffer, std::int64_t count);
  // Copies count bytes of source from its position (the whole source from its start when count
  // is 0) to this stream's position; the number copied. A short read raises EReadError.
  std::int64_t CopyFrom(TStream& source, std::int64_t count);

  // The bytes from the position to the end, as a byte string (EReadError when they cannot be
  // read or held); appends a byte string.
  std::string ReadAll();
  void WriteText(std::string_view bytes) {
    WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  }
};

// A growable block of memory.
class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::string_view bytes) : data_(bytes) {}

  std::int32_t Read(void* buffer, std::int32_t count) override;
  // 0 where the end would pass kMaxSize or the memory cannot be had.
  std::int32_t Write(const void* buffer, std::int32_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  // EWriteError "Out of memory while expanding memory stream" past kMaxSize or when the memory
  // cannot be had; the content is then as it was.
  void SetSize(std::int64_t newSize) override;
  std::int64_t GetSize() override { return static_cast<std::int64_t>(data_.size()); }

  // No machine this runs on holds a terabyte in memory: a larger size comes from a position or
  // a size gone wrong and is refused before the memory is asked for.
  static constexpr std::int64_t kMaxSize = std::int64_t{1} << 40;

  void Clear() {
    data_.clear();
    position_ = 0;
  }
  // The whole content, whatever the position.
  const std::string& Bytes() const { return data_; }
  void LoadFromStream(TStream& source);
  void SaveToStream(TStream& dest) { dest.WriteText(data_); }
  // EFOpenError when the file cannot be read or written.
  void LoadFromFile(const std::string& fileName);
  void SaveToFile(const std::string& fileName);

 private:
  // Resizes the content; false, leaving it as it was, past kMaxSize or without the memory.
  bool Resize(std::int64_t newSize);

  std::string data_;
  std::int64_t position_ = 0;
};

// A file through a POSIX descriptor.
class TFileStream : public TStream {
 public:
  enum class TMode { Create, OpenRead, OpenWrite, OpenReadWrite };
  // Create replaces an existing file. EFOpenError "Cannot create file \"%s\"" or
  // "Cannot open file \"%s\"" with the system's reason after it; so for a folder, for anything
  // but a regular file opened to be read, and for a pipe nobody reads opened to be written (no
  // open waits for the pipe's other end).
  TFileStream(const std::string& fileName, TMode mode);
  ~TFileStream() override;

  std::int32_t Read(void* buffer, std::int32_t count) override;
  std::int32_t Write(const void* buffer, std::int32_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  void SetSize(std::int64_t newSize) override;

  const std::string& FileName() const { return fileName_; }

 private:
  int handle_ = -1;
  std::string fileName_;
};

// The whole file as a byte string, read to its end (not by the size the system tells). Raises
// EInOutError "Cannot open file \"%s\"" when it cannot be opened or is no regular file (a
// folder, a pipe, a device; a pipe is refused without waiting for a writer), and
// "Cannot read file \"%s\"" when a read fails, each with the system's reason after it. With
// `maxBytes` the reading stops at the block that passes it: a file longer than that (one that grew
// after its size was looked at, or one that never ends) comes back longer than `maxBytes`, for
// the caller to refuse, and is never held whole. Without `followLink` a symbolic link under the
// name is refused as well (the file is opened once, not through the link), for a file this
// program has just written in a folder others may write to.
std::string ReadFileBytes(const std::string& fileName, size_t maxBytes = SIZE_MAX,
                          bool followLink = true);

// The bytes of a standard stream's buffer from its position to its end, whatever the stream's
// state flags say. A read that fails raises EInOutError "Stream read error" with the reason after
// it, instead of the stream library's own exception (which a file buffer throws whatever the
// stream's exception mask).
std::string ReadStreamBytes(std::istream& stream);

}  // namespace rtl
