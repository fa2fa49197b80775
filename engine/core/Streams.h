// The engine's streams: the base with block-wise copying and progress, a growable block of
// engine memory, a POSIX file, and a temporary stream that keeps up to MemoryLimit bytes in
// memory and then moves to an anonymous file. Plus the checked transfers that turn a short
// read, write or seek into an EQorException with the caller's native code.
//
// Thread safety: a stream is used by one thread at a time; callers that share one take its
// Lock()/Unlock(). Ownership: a stream owns its buffer, handle or inner streams; the streams
// passed to copy routines stay the caller's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>

#include "engine/core/QorException.h"
#include "platform/rtl/Stream.h"

namespace qor {

// Distinct small types, so that a position and a size cannot be swapped in a call.
struct TStreamPosition {
  explicit constexpr TStreamPosition(std::int64_t v) : Value(v) {}
  std::int64_t Value;
};
struct TStreamSize {
  explicit constexpr TStreamSize(std::int64_t v) : Value(v) {}
  std::int64_t Value;
};

using TSeekOrigin = rtl::TSeekOrigin;

// base + offset, held at the top or bottom of 64 bits where the sum would pass them: a seek
// that far must not wrap round to a position inside the data, where a write would overwrite it.
constexpr std::int64_t ClampedSum(std::int64_t base, std::int64_t offset) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(base, offset, &sum))
    return offset > 0 ? std::numeric_limits<std::int64_t>::max()
                      : std::numeric_limits<std::int64_t>::min();
  return sum;
}

// The position a seek asks for: offset from the start, from current or from size.
constexpr std::int64_t SeekTarget(std::int64_t offset, TSeekOrigin origin, std::int64_t current,
                                  std::int64_t size) {
  return origin == TSeekOrigin::soBeginning ? offset
         : origin == TSeekOrigin::soCurrent ? ClampedSum(current, offset)
                                            : ClampedSum(size, offset);
}

class TQorStream;
// Progress of a block-wise copy, 0 to 100.
using TQorNoCancelProgressEvent = std::function<void(TQorStream* sender, double percentDone)>;

// File open modes: create (replacing, read-write, not shared), or an access value (0 read,
// 1 write, 2 read-write) combined with a sharing value (0x10 exclusive, 0x20 deny write,
// 0x30 deny read, 0x40 deny none). Sharing is advisory (flock), as POSIX offers no more.
inline constexpr std::uint16_t fmCreate = 0xFF00;
inline constexpr std::uint16_t fmOpenRead = 0x0000;
inline constexpr std::uint16_t fmOpenWrite = 0x0001;
inline constexpr std::uint16_t fmOpenReadWrite = 0x0002;
inline constexpr std::uint16_t fmShareExclusive = 0x0010;
inline constexpr std::uint16_t fmShareDenyWrite = 0x0020;
inline constexpr std::uint16_t fmShareDenyRead = 0x0030;
inline constexpr std::uint16_t fmShareDenyNone = 0x0040;

// An rtl::TStream, so that what takes any byte stream (a dataset's BLOB field) takes these.
class TQorStream : public rtl::TStream {
 public:
  static constexpr std::int32_t DefaultBlockSize = 102400;

  TQorStream() = default;
  virtual ~TQorStream() = default;
  TQorStream(const TQorStream&) = delete;
  TQorStream& operator=(const TQorStream&) = delete;

  virtual std::int64_t GetSize();
  virtual void SetSize(std::int64_t newSize) = 0;
  // Bytes transferred: fewer than count only at the end of the data (Read) or where the stream
  // cannot grow (Write). A file stream raises on a system failure instead (see there).
  virtual std::int32_t Read(void* buffer, std::int32_t count) = 0;
  virtual std::int32_t Write(const void* buffer, std::int32_t count) = 0;
  // The new position.
  virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;
  // Makes what was written durable; nothing to do for memory.
  virtual void Sync() {}

  virtual void Lock() { lock_.lock(); }
  virtual void Unlock() { lock_.unlock(); }

  // Copies this stream's whole content into stream at its position, in chunks of BlockSize;
  // both positions are restored. 10418 for a block size of 0, 10146 short read, 10147 short
  // write.
  void SaveToStream(TQorStream& stream);
  // Empties this stream and copies size bytes of stream from fromPosition; both positions are
  // restored. 10419, 10148, 10149 likewise.
  void LoadFromStreamWithPosition(TQorStream& stream, TStreamPosition fromPosition,
                                  TStreamSize size);
  void LoadFromStream(TQorStream& stream);
  void LoadFromFile(const std::string& fileName);
  void SaveToFile(const std::string& fileName);

  std::int32_t BlockSize = DefaultBlockSize;
  TQorNoCancelProgressEvent OnProgress;
  bool Modified = false;

 private:
  // The copy loop of both directions.
  void CopyBlocks(TQorStream& from, TQorStream& to, std::int64_t count, bool saving);
  std::recursive_mutex lock_;
};

// A growable block of engine memory (sizes limited to 32 bits).
class TQorMemoryStream : public TQorStream {
 public:
  // With a buffer the stream takes it over (a block of EngineMemoryManager; size and capacity
  // = its recorded size); else with defaultAllocatedSize > 0 that capacity; else empty.
  explicit TQorMemoryStream(void* buffer = nullptr, std::int32_t defaultAllocatedSize = 0);
  ~TQorMemoryStream() override;

  void SetSize(std::int64_t newSize) override;
  std::int32_t Read(void* buffer, std::int32_t count) override;
  // Answers 0 and writes nothing when the data would pass what a 32-bit size holds.
  std::int32_t Write(const void* buffer, std::int32_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t GetSize() override { return size_; }

  std::uint8_t* Buffer() const { return buffer_; }
  std::int32_t AllocatedSize() const { return allocated_; }

 private:
  // Makes room for newSize bytes; false when that is beyond 32 bits.
  bool Reserve(std::int64_t newSize);

  std::uint8_t* buffer_ = nullptr;
  std::int32_t size_ = 0;
  std::int32_t allocated_ = 0;
  std::int64_t position_ = 0;
};

// The system calls of the file streams, replaceable so that tests can make them fail. Each
// answers as the POSIX call does: -1 with errno set on failure.
class IFileCalls {
 public:
  virtual ~IFileCalls() = default;
  virtual std::int64_t Read(int fd, void* buffer, std::size_t count) = 0;
  virtual std::int64_t Write(int fd, const void* buffer, std::size_t count) = 0;
  virtual std::int64_t Seek(int fd, std::int64_t offset, int whence) = 0;
  virtual int Sync(int fd) = 0;
};
// The process's file calls. SetFileCalls installs a replacement (nullptr restores the real
// ones) and returns the previous replacement; not to be called while streams are in use.
IFileCalls& GetFileCalls();
std::unique_ptr<IFileCalls> SetFileCalls(std::unique_ptr<IFileCalls> calls);

// A file through a POSIX descriptor. Read answers fewer bytes than asked only at the end of the
// file; a failed read, a write that stores less than asked, a failed seek and a failed Sync
// raise EQorException of kind IO (40208 to 40211) naming the file and the system's reason. A
// seek before the start of the file is no system failure: it leaves the position and answers
// it, so that the checked transfers report the caller's own code.
class TQorFileStream : public TQorStream {
 public:
  // fmCreate creates (replacing) for reading and writing; with isTemporary the name is removed
  // at once, so the file goes with its handle even when the process is killed. Any other mode
  // opens an existing file. 10104 "Cannot create file. FileName = %s", 10105 "Cannot open
  // file. FileName = %s, Mode = %d".
  TQorFileStream(const std::string& fileName, std::uint16_t mode, bool isTemporary = false);
  // A new anonymous file in the system's temporary folder, named "QOR..." while it is made
  // (mkstemp) and unlinked before this returns; never reopened by name.
  static std::unique_ptr<TQorFileStream> CreateTemporary();
  ~TQorFileStream() override;

  void SetSize(std::int64_t newSize) override;
  std::int32_t Read(void* buffer, std::int32_t count) override;
  std::int32_t Write(const void* buffer, std::int32_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  // fsync.
  void Sync() override;

  int Handle() const { return handle_; }
  const std::string& FileName() const { return fileName_; }
  std::uint16_t Mode() const { return mode_; }
  bool IsTemporary() const { return isTemporary_; }

 private:
  TQorFileStream() = default;
  int handle_ = -1;
  std::string fileName_;
  std::uint16_t mode_ = 0;
  bool isTemporary_ = false;
};

// Memory up to MemoryLimit bytes, then an anonymous temporary file; never moves back. What
// decides is the size the data would have: a write past the end (after a seek) or a SetSize
// beyond the limit moves to the file first.
class TQorTemporaryStream : public TQorStream {
 public:
  explicit TQorTemporaryStream(bool disableTempFiles = false);
  ~TQorTemporaryStream() override;

  void SetSize(std::int64_t newSize) override;
  std::int32_t Read(void* buffer, std::int32_t count) override;
  std::int32_t Write(const void* buffer, std::int32_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t GetSize() override { return Current().GetSize(); }
  void Sync() override { Current().Sync(); }

  std::int32_t MemoryLimit = 1048576;
  bool InMemory() const { return inMemory_; }
  TQorMemoryStream* MemoryStream() const { return memoryStream_.get(); }
  TQorFileStream* FileStream() const { return fileStream_.get(); }
  // The name the file had while it was made (it has none afterwards); empty while in memory.
  const std::string& FileName() const { return fileName_; }

 private:
  TQorStream& Current() const {
    return inMemory_ ? static_cast<TQorStream&>(*memoryStream_) : *fileStream_;
  }
  // Moves the data to the file when it would end past MemoryLimit (and files are allowed).
  void SpillPast(std::int64_t end);
  std::unique_ptr<TQorMemoryStream> memoryStream_;
  std::unique_ptr<TQorFileStream> fileStream_;
  std::string fileName_;
  bool inMemory_ = true;
  bool disableTempFiles_;
};

// A new unique empty file "QOR..." in the system's temporary folder; its full path. The caller
// removes it.
void GetTemporaryFileName(std::string& fileName);

// Checked transfers: fewer bytes than count, or another position than asked for, raise
// EQorException with the caller's named code (QorErrors.h) and the stream's position and size. The
// code names the caller's place and carries what the shortfall means: a short read is stored data
// that ends early (Corruption: a read the system refused has raised its own IO error already), a
// short write or a missed position is IO.
void WriteBufferToStream(const void* buffer, std::int32_t count, TQorStream& stream,
                         TQorError code);
void ReadBufferFromStream(void* buffer, std::int32_t count, TQorStream& stream, TQorError code);
void SetStreamPosition(TQorStream& stream, TQorError code, TStreamPosition position);

}  // namespace qor
