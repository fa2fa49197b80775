/*
 * Moves bytes between memory, POSIX files and a stream that starts in memory and spills to a file.
 * Whole-content saves and loads run through one block copy loop built on the virtual Read, Write,
 * Seek and SetSize, so it works for each pairing of stream kinds. File reads, writes, seeks and
 * syncs go through one process-wide replaceable call table, while opening, locking and resizing
 * call the system directly. Low-level transfers may answer a short count; the copy loop and the
 * checked routines at the end turn that into an exception with the position and size at hand.
 */
#include "engine/core/Streams.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <limits>
#include <vector>

#include "engine/core/MemoryManager.h"
#include "engine/core/QorErrors.h"
#include "engine/core/QorException.h"
#include "platform/rtl/Check.h"

namespace qor {
namespace {

// Sizes and capacities are kept in signed 32-bit fields, so a larger size must be refused before
// it is narrowed.
constexpr std::int64_t kMaxMemoryStreamSize = INT32_MAX;

std::string TempFolder() {
  std::error_code ec;
  // The error_code overload reports failure without throwing, so a missing or unusable temporary
  // folder setting falls back to /tmp.
  std::filesystem::path p = std::filesystem::temp_directory_path(ec);
  if (ec) p = "/tmp";
  return p.string();
}

// mkstemp in the temporary folder with the engine's "QOR" prefix.
int MakeTemporary(std::string& name) {
  std::string pattern = TempFolder() + "/QORXXXXXX";
  // mkstemp overwrites the six X characters in place, so it needs a writable, null-terminated
  // copy. The name is handed out only on success; on -1 the caller's string is unchanged.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  const int fd = mkstemp(buf.data());
  if (fd >= 0) name.assign(buf.data());
  return fd;
}

// Plain pass-through to the system. Interrupted calls and partial transfers are not handled here
// but in the loops of TQorFileStream, so a replacement can produce both and exercise those loops.
class TSystemFileCalls : public IFileCalls {
 public:
  std::int64_t Read(int fd, void* buffer, std::size_t count) override {
    return ::read(fd, buffer, count);
  }
  std::int64_t Write(int fd, const void* buffer, std::size_t count) override {
    return ::write(fd, buffer, count);
  }
  std::int64_t Seek(int fd, std::int64_t offset, int whence) override {
    return ::lseek(fd, offset, whence);
  }
  int Sync(int fd) override { return ::fsync(fd); }
};

TSystemFileCalls gSystemFileCalls;
// Null means that the system calls are in force.
std::unique_ptr<IFileCalls> gFileCalls;

}  // namespace

// Callers keep this reference for a whole transfer loop, so replacing the calls meanwhile could
// destroy the object they are using.
IFileCalls& GetFileCalls() {
  return gFileCalls ? *gFileCalls : gSystemFileCalls;
}

std::unique_ptr<IFileCalls> SetFileCalls(std::unique_ptr<IFileCalls> calls) {
  // After the swap the parameter holds the former replacement, which passes to the caller. It is
  // null when the system calls were in force, and handing that null back later restores them.
  std::swap(gFileCalls, calls);
  return calls;
}

// ---- TQorStream ----------------------------------------------------------------------------

std::int64_t TQorStream::GetSize() {
  // Works for any seekable stream by going to the end and back, so the position moves for a moment
  // even though this is a query. TQorFileStream relies on it; the memory and temporary streams
  // override it.
  const std::int64_t pos = Seek(0, TSeekOrigin::soCurrent);
  const std::int64_t size = Seek(0, TSeekOrigin::soEnd);
  Seek(pos, TSeekOrigin::soBeginning);
  return size;
}

// Copies from the current position of both streams, which the callers set beforehand and restore
// afterwards. With a BlockSize of 102400 and a count of 250000 the blocks are 102400, 102400 and
// 45200 bytes. BlockSize must be positive, or the loop would make no headway; both callers check
// that first. A count of 0 copies nothing but still reports 0 and 100.
void TQorStream::CopyBlocks(TQorStream& from, TQorStream& to, std::int64_t count, bool saving) {
  // A chunk no larger than what is copied, whatever the block size.
  std::vector<std::uint8_t> chunk(static_cast<std::size_t>(
      std::max<std::int64_t>(0, std::min<std::int64_t>(BlockSize, count))));
  // Saving measures progress against the bytes to copy, loading against the whole source and the
  // position reached in it. Loading 100 bytes from position 50 of a 200-byte source thus reports
  // 75 after its only block, then the closing 100.
  const std::int64_t fromSize = saving ? count : from.GetSize();
  if (OnProgress) OnProgress(this, 0);
  std::int64_t left = count;
  std::int64_t done = 0;
  while (left > 0) {
    const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(BlockSize, left));
    // Taken before the read, because the read moves the position and the error should name where
    // the block began.
    const std::int64_t fromPos = from.Position();
    const std::int32_t got = from.Read(chunk.data(), n);
    if (got != n)
      throw EQorException(saving ? err::StreamSaveReadShort : err::StreamLoadReadShort,
                          msg::CannotReadFromStream, {fromPos, from.GetSize(), n, got});
    const std::int64_t toPos = to.Position();
    const std::int32_t put = to.Write(chunk.data(), n);
    if (put != n)
      throw EQorException(saving ? err::StreamSaveWriteShort : err::StreamLoadWriteShort,
                          msg::CannotWriteToStream, {toPos, to.GetSize(), n, put});
    left -= n;
    done += n;
    if (OnProgress && fromSize > 0)
      OnProgress(this, static_cast<double>(saving ? done : from.Position()) * 100.0 /
                           static_cast<double>(fromSize));
  }
  if (OnProgress) OnProgress(this, 100);
}

// The target's position returns to where the copy began, so a caller that wants to append after
// the copied data has to seek past it. After a failure the positions are restored too, but blocks
// already written stay in the target.
void TQorStream::SaveToStream(TQorStream& stream) {
  if (BlockSize <= 0) throw EQorException(err::StreamSaveBlockSizeZero, msg::StreamBlockSizeZero);
  const std::int64_t ownPos = Position();
  const std::int64_t targetPos = stream.Position();
  SetPosition(0);
  try {
    CopyBlocks(*this, stream, GetSize(), true);
  } catch (...) {
    SetPosition(ownPos);
    stream.SetPosition(targetPos);
    throw;
  }
  SetPosition(ownPos);
  stream.SetPosition(targetPos);
}

void TQorStream::LoadFromStreamWithPosition(TQorStream& stream, TStreamPosition fromPosition,
                                            TStreamSize size) {
  // Checked before SetSize(0), so an unusable block size leaves the old content intact. Once the
  // copy has started the old content is gone, and a failure leaves whatever blocks arrived.
  if (BlockSize <= 0) throw EQorException(err::StreamLoadBlockSizeZero, msg::StreamBlockSizeZero);
  const std::int64_t ownPos = Position();
  const std::int64_t sourcePos = stream.Position();
  SetSize(0);
  SetPosition(0);
  stream.SetPosition(fromPosition.Value);
  try {
    CopyBlocks(stream, *this, size.Value, false);
  } catch (...) {
    SetPosition(ownPos);
    stream.SetPosition(sourcePos);
    throw;
  }
  // The former position is restored even if the new content is shorter, so it may lie past the
  // end.
  SetPosition(ownPos);
  stream.SetPosition(sourcePos);
}

void TQorStream::LoadFromStream(TQorStream& stream) {
  LoadFromStreamWithPosition(stream, TStreamPosition(0), TStreamSize(stream.GetSize()));
}

void TQorStream::LoadFromFile(const std::string& fileName) {
  // The shared lock is requested without waiting, so this raises if another holder has the file
  // locked exclusively. The lock goes when the local stream closes its handle.
  TQorFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(file);
}

void TQorStream::SaveToFile(const std::string& fileName) {
  TQorFileStream file(fileName, fmCreate);
  SaveToStream(file);
}

// ---- TQorMemoryStream ----------------------------------------------------------------------

TQorMemoryStream::TQorMemoryStream(void* buffer, std::int32_t defaultAllocatedSize) {
  if (buffer != nullptr) {
    const std::int64_t size = EngineMemoryManager().GetMemoryBufferSize(buffer);
    buffer_ = static_cast<std::uint8_t*>(buffer);
    // The adopted block counts as filled: its data can be read at once from position 0. The branch
    // below sets only the capacity and leaves the size at 0.
    size_ = allocated_ = static_cast<std::int32_t>(size);
  } else if (defaultAllocatedSize > 0) {
    buffer_ = static_cast<std::uint8_t*>(EngineMemoryManager().GetMem(defaultAllocatedSize));
    allocated_ = defaultAllocatedSize;
  }
}

TQorMemoryStream::~TQorMemoryStream() {
  if (buffer_ != nullptr) EngineMemoryManager().FreeMem(buffer_);
}

// The first allocation is exact and later ones double, so that repeated appends seldom reallocate.
// Loading 250000 bytes in blocks of 102400 reserves 102400, then 409600 (twice 204800), and the
// third block fits without another call. The size itself is left to the caller.
bool TQorMemoryStream::Reserve(std::int64_t newSize) {
  if (newSize > kMaxMemoryStreamSize) return false;
  if (newSize <= allocated_) return true;
  // Twice the new size, but never past what the sizes (and a memory block) can hold.
  const std::int64_t capacity =
      std::min<std::int64_t>({buffer_ == nullptr ? newSize : 2 * newSize, kMaxMemoryStreamSize,
                              TQorMemoryManager::MaxBlockSize});
  // Reached when the largest memory block is smaller than the size asked for.
  if (capacity < newSize) return false;
  if (buffer_ == nullptr)
    buffer_ = static_cast<std::uint8_t*>(EngineMemoryManager().GetMem(capacity));
  else
    EngineMemoryManager().ReallocMem(buffer_, capacity);
  allocated_ = static_cast<std::int32_t>(capacity);
  return true;
}

void TQorMemoryStream::SetSize(std::int64_t newSize) {
  // Only this branch gives memory back; a smaller positive size keeps the capacity for later
  // growth.
  if (newSize <= 0) {
    if (buffer_ != nullptr) EngineMemoryManager().FreeMem(buffer_);
    buffer_ = nullptr;
    size_ = allocated_ = 0;
  } else {
    if (!Reserve(newSize))
      throw EQorException(err::MemoryStreamTooLarge, msg::InvalidStreamSize,
                          {newSize, kMaxMemoryStreamSize});
    // Bytes a larger size exposes read as zeros, never as what the memory held before.
    if (newSize > size_) std::memset(buffer_ + size_, 0, static_cast<std::size_t>(newSize - size_));
    size_ = static_cast<std::int32_t>(newSize);
  }
  // Shrinking pulls the position back to the new end, as TQorFileStream::SetSize does.
  if (position_ > size_) position_ = size_;
}

std::int32_t TQorMemoryStream::Read(void* buffer, std::int32_t count) {
  // Seek accepts any target, so a negative position or one past the end is legal until here and
  // simply yields no bytes.
  if (count < 1 || position_ < 0 || position_ >= size_) return 0;
  const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(count, size_ - position_));
  std::memcpy(buffer, buffer_ + position_, static_cast<std::size_t>(n));
  position_ += n;
  return n;
}

std::int32_t TQorMemoryStream::Write(const void* buffer, std::int32_t count) {
  // A position a seek put past what the size holds writes nothing (its end could not even be
  // counted near the top of 64 bits).
  if (count < 1 || position_ < 0 || position_ > kMaxMemoryStreamSize) return 0;
  // Cannot overflow: the position was just limited to 32 bits and count is a 32-bit value. Reserve
  // then rejects an end that is too large before anything has changed.
  const std::int64_t end = position_ + count;
  if (end > size_) {
    if (!Reserve(end)) return 0;
    // A gap left by a seek past the end reads as zeros.
    if (position_ > size_)
      std::memset(buffer_ + size_, 0, static_cast<std::size_t>(position_ - size_));
    size_ = static_cast<std::int32_t>(end);
  }
  std::memcpy(buffer_ + position_, buffer, static_cast<std::size_t>(count));
  position_ = end;
  return count;
}

std::int64_t TQorMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  return position_ = SeekTarget(offset, origin, position_, size_);
}

// ---- TQorFileStream ------------------------------------------------------------------------

TQorFileStream::TQorFileStream(const std::string& fileName, std::uint16_t mode, bool isTemporary)
    : fileName_(fileName), mode_(mode), isTemporary_(isTemporary) {
  if (mode == fmCreate) {
    // Truncated only once the lock is held, so a file in use elsewhere is left alone.
    handle_ = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // The order matters: open, lock, truncate, each tried only if the one before succeeded.
    if (handle_ < 0 || ::flock(handle_, LOCK_EX | LOCK_NB) != 0 || ::ftruncate(handle_, 0) != 0) {
      // A constructor that throws does not get its destructor run, so the handle has to be closed
      // here or it would leak.
      if (handle_ >= 0) ::close(handle_);
      handle_ = -1;
      throw EQorException(err::FileCreateFailed, msg::CannotCreateFile, {fileName});
    }
    if (isTemporary) ::unlink(fileName.c_str());
    return;
  }
  int flags = O_CLOEXEC;
  // The access value sits in the low two bits and the sharing value in bits 4 to 7. Mode 0x0022,
  // for example, gives 2 (read-write) here and 0x20 (deny write, a shared lock) below.
  switch (mode & 0x3) {
    case fmOpenWrite:
      flags |= O_WRONLY;
      break;
    case fmOpenReadWrite:
      flags |= O_RDWR;
      break;
    default:
      flags |= O_RDONLY;
      break;
  }
  handle_ = ::open(fileName.c_str(), flags);
  int lock = 0;
  switch (mode & 0xF0) {
    case fmShareExclusive:
      lock = LOCK_EX;
      break;
    // flock knows only shared and exclusive locks, so both values take the shared one: such
    // holders coexist, and only an exclusive holder conflicts with them.
    case fmShareDenyWrite:
    case fmShareDenyRead:
      lock = LOCK_SH;
      break;
    default:
      break;
  }
  if (handle_ >= 0 && lock != 0 && ::flock(handle_, lock | LOCK_NB) != 0) {
    ::close(handle_);
    handle_ = -1;
  }
  // Covers a failed open as well as a refused lock, since both leave the handle at -1.
  if (handle_ < 0)
    throw EQorException(err::FileOpenFailed, msg::CannotOpenFile, {fileName, int{mode}});
}

std::unique_ptr<TQorFileStream> TQorFileStream::CreateTemporary() {
  // The default constructor is private, which std::make_unique could not reach. If no file can be
  // made, the handle is still -1 and the destructor closes nothing.
  std::unique_ptr<TQorFileStream> s(new TQorFileStream());
  s->handle_ = MakeTemporary(s->fileName_);
  if (s->handle_ < 0)
    throw EQorException(err::FileCreateFailed, msg::CannotCreateFile, {TempFolder() + "/QOR"});
  ::unlink(s->fileName_.c_str());
  s->mode_ = fmCreate;
  s->isTemporary_ = true;
  return s;
}

TQorFileStream::~TQorFileStream() {
  if (handle_ >= 0) ::close(handle_);
}

void TQorFileStream::SetSize(std::int64_t newSize) {
  const std::int64_t pos = Position();
  if (::ftruncate(handle_, newSize) != 0)
    throw rtl::EInOutError(std::string("Cannot set the file size: ") + std::strerror(errno));
  // ftruncate leaves the file offset alone, so without this a later write would start past the new
  // end and leave a gap.
  if (pos > newSize) Seek(newSize, TSeekOrigin::soBeginning);
}

std::int32_t TQorFileStream::Read(void* buffer, std::int32_t count) {
  if (count < 1) return 0;
  IFileCalls& calls = GetFileCalls();
  std::int32_t done = 0;
  // The system may deliver less than asked without being at the end, say 60 bytes and then 40 for
  // a count of 100, so the loop goes on until count is met or a read answers 0.
  while (done < count) {
    const std::int64_t n = calls.Read(handle_, static_cast<char*>(buffer) + done,
                                      static_cast<std::size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      throw EQorException(err::FileReadFailed, msg::FileReadFailed,
                          {fileName_, std::strerror(errno)});
    if (n == 0) break;  // the end of the file
    done += static_cast<std::int32_t>(n);
  }
  return done;
}

std::int32_t TQorFileStream::Write(const void* buffer, std::int32_t count) {
  if (count < 1) return 0;
  IFileCalls& calls = GetFileCalls();
  std::int32_t done = 0;
  while (done < count) {
    const std::int64_t n = calls.Write(handle_, static_cast<const char*>(buffer) + done,
                                       static_cast<std::size_t>(count - done));
    // A signal interrupted the call before anything was transferred, so the same range is tried
    // again.
    if (n < 0 && errno == EINTR) continue;
    // A write that stores nothing would loop for ever: the disk is full as far as we can tell.
    if (n <= 0)
      throw EQorException(err::FileWriteFailed, msg::FileWriteFailed,
                          {fileName_, std::strerror(n < 0 ? errno : ENOSPC)});
    done += static_cast<std::int32_t>(n);
  }
  return done;
}

std::int64_t TQorFileStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  const int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET
                     : origin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                        : SEEK_END;
  IFileCalls& calls = GetFileCalls();
  // The answer is the resulting offset from the start, whatever the origin was.
  const std::int64_t r = calls.Seek(handle_, offset, whence);
  if (r >= 0) return r;
  // A target before the start: the position stays, and the caller sees it did not move.
  if (errno == EINVAL) {
    // Moving by 0 from the current offset only asks where the file stands.
    const std::int64_t current = calls.Seek(handle_, 0, SEEK_CUR);
    if (current >= 0) return current;
  }
  throw EQorException(err::FileSeekFailed, msg::FileSeekFailed, {fileName_, std::strerror(errno)});
}

void TQorFileStream::Sync() {
  if (GetFileCalls().Sync(handle_) != 0)
    throw EQorException(err::FileSyncFailed, msg::FileSyncFailed,
                        {fileName_, std::strerror(errno)});
}

// ---- TQorTemporaryStream -------------------------------------------------------------------

TQorTemporaryStream::TQorTemporaryStream(bool disableTempFiles)
    : memoryStream_(std::make_unique<TQorMemoryStream>()), disableTempFiles_(disableTempFiles) {}

TQorTemporaryStream::~TQorTemporaryStream() = default;

// Must run before the operation that would make the data grow, while the memory stream still holds
// everything. An end equal to MemoryLimit stays in memory; one byte more moves. The members change
// only after the copy has succeeded, so if creating or filling the file throws, the stream goes on
// in memory with its data and position.
void TQorTemporaryStream::SpillPast(std::int64_t end) {
  if (!inMemory_ || disableTempFiles_ || end <= MemoryLimit) return;
  std::unique_ptr<TQorFileStream> file = TQorFileStream::CreateTemporary();
  file->LoadFromStream(*memoryStream_);
  // LoadFromStream restored the file's own position, which is 0, so the caller's position has to
  // be carried over separately.
  file->SetPosition(memoryStream_->Position());
  fileName_ = file->FileName();
  fileStream_ = std::move(file);
  memoryStream_.reset();
  // From here on Current() answers the file, and the check at the top makes later calls return at
  // once.
  inMemory_ = false;
}

void TQorTemporaryStream::SetSize(std::int64_t newSize) {
  SpillPast(newSize);
  Current().SetSize(newSize);
}

std::int32_t TQorTemporaryStream::Read(void* buffer, std::int32_t count) {
  return Current().Read(buffer, count);
}

std::int32_t TQorTemporaryStream::Write(const void* buffer, std::int32_t count) {
  // The data ends where this write ends when a seek put the position past the end: that end,
  // not the size so far, decides whether the memory would pass its limit.
  // A seek may leave the position anywhere up to the top of 64 bits: the end of the write has
  // to be counted before it decides anything.
  if (count > 0) {
    const std::int64_t pos = Current().Position();
    // Compares by subtraction because pos + count itself could overflow. With the position at the
    // 64-bit maximum and a count of 1, the limit is the maximum less 1, so the write is refused.
    if (pos > std::numeric_limits<std::int64_t>::max() - count)
      throw EQorException(err::StreamWriteEndTooLarge, msg::CannotWriteToStream,
                          {pos, Current().GetSize(), count, 0});
  }
  // With 1048570 bytes held and the default limit of 1048576, appending 10 bytes ends at 1048580
  // and moves to the file, while overwriting the first 10 leaves the end at 1048570 and stays in
  // memory.
  if (inMemory_ && count > 0)
    SpillPast(std::max(memoryStream_->GetSize(), memoryStream_->Position() + count));
  return Current().Write(buffer, count);
}

std::int64_t TQorTemporaryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  return Current().Seek(offset, origin);
}

// ---- routines ------------------------------------------------------------------------------

void GetTemporaryFileName(std::string& fileName) {
  // Only the descriptor is closed; the empty file stays on disk and so keeps its name taken until
  // the caller removes it.
  const int fd = MakeTemporary(fileName);
  if (fd < 0)
    throw EQorException(err::FileCreateFailed, msg::CannotCreateFile, {TempFolder() + "/QOR"});
  ::close(fd);
}

void WriteBufferToStream(const void* buffer, std::int32_t count, TQorStream& stream,
                         TQorError code) {
  RTL_DCHECK(code.Kind == TQorErrorKind::IO);
  // Read before the transfer, so the error names where it began rather than where it stopped. The
  // size is read afterwards and includes any bytes that were stored.
  const std::int64_t pos = stream.Position();
  const std::int32_t written = stream.Write(buffer, count);
  if (written < count)
    throw EQorException(code, msg::CannotWriteToStream, {pos, stream.GetSize(), count, written});
}

// Bytes that did arrive before a shortfall are already in the buffer when this raises. A count of
// 0 reads nothing and passes.
void ReadBufferFromStream(void* buffer, std::int32_t count, TQorStream& stream, TQorError code) {
  RTL_DCHECK(code.Kind == TQorErrorKind::Corruption);
  const std::int64_t pos = stream.Position();
  const std::int32_t read = stream.Read(buffer, count);
  if (read < count)
    throw EQorException(code, msg::CannotReadFromStream, {pos, stream.GetSize(), count, read});
}

void SetStreamPosition(TQorStream& stream, TQorError code, TStreamPosition position) {
  RTL_DCHECK(code.Kind == TQorErrorKind::IO);
  const std::int64_t before = stream.Position();
  // A file stream answers its unchanged position for a target before the start, and the mismatch
  // raises here. A target past the end is accepted by memory and file streams alike, so missing
  // data shows only at the next checked read.
  if (stream.Seek(position.Value, TSeekOrigin::soBeginning) != position.Value)
    throw EQorException(code, msg::CannotSetStreamPosition,
                        {position.Value, before, stream.GetSize()});
}

}  // namespace qor
