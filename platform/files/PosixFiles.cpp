// The operating system's files behind the file seam; see FileSeam.h.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/files/FileSeam.h"
#include "platform/files/RangeSet.h"

namespace files {

std::string ErrorText(int error) {
  char buf[256];
  // The GNU strerror_r returns the text, which may or may not be buf.
  const char* text = strerror_r(error, buf, sizeof buf);
  return text;
}

bool FreeBytesAvailable(const std::string& path, uint64_t& bytes) {
  std::string probe = path;
  struct stat st {};
  if (::stat(probe.c_str(), &st) != 0) {
    probe = std::filesystem::path(path).parent_path().string();
    if (probe.empty()) probe = ".";
  }
  struct statvfs vfs {};
  if (::statvfs(probe.c_str(), &vfs) != 0) return false;
  bytes = uint64_t{vfs.f_bavail} * uint64_t{vfs.f_frsize};
  return true;
}

namespace {

constexpr uint64_t kShareOpen = ShareLockBase;        // read-locked by every handle
constexpr uint64_t kShareWriter = ShareLockBase + 1;  // read-locked by writers
constexpr uint64_t kShareDenyWrite = ShareLockBase + 2;

bool OfdLock(int fd, short type, uint64_t offset, uint64_t count) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = static_cast<off_t>(count);
  fl.l_pid = 0;
  while (fcntl(fd, F_OFD_SETLK, &fl) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// Whether another open file description holds a lock that conflicts with `type` on the range.
// -1 when the test itself failed.
int OfdConflict(int fd, short type, uint64_t offset, uint64_t count) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = static_cast<off_t>(count);
  fl.l_pid = 0;
  if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return -1;
  return fl.l_type == F_UNLCK ? 0 : 1;
}

// Byte ranges past what off_t holds cannot be locked.
bool RangeFits(uint64_t offset, uint64_t count) {
  constexpr uint64_t kMax = uint64_t{1} << 63;
  return count > 0 && offset < kMax && count < kMax - offset;
}

class TPosixHandle : public IFileHandle {
 public:
  TPosixHandle(int fd, bool writable) : fd_(fd), writable_(writable) {}
  ~TPosixHandle() override { ::close(fd_); }

  bool ReadAt(void* buffer, size_t count, uint64_t position, size_t& done) override {
    done = 0;
    auto* p = static_cast<uint8_t*>(buffer);
    while (done < count) {
      const ssize_t n = ::pread(fd_, p + done, count - done, static_cast<off_t>(position + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return Fail();
      }
      if (n == 0) break;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  bool ReadPiecesAt(const TPiece* pieces, size_t count, uint64_t position, size_t& done) override {
    done = 0;
    // preadv in batches of at most IOV_MAX buffers; a short answer goes on where it stopped.
    std::vector<iovec> v;
    size_t first = 0, skip = 0;  // the next buffer and the bytes of it already read
    while (first < count) {
      v.clear();
      for (size_t i = first; i < count && v.size() < IOV_MAX; ++i) {
        const size_t from = i == first ? skip : 0;
        v.push_back({static_cast<uint8_t*>(pieces[i].Buffer) + from, pieces[i].Count - from});
      }
      const ssize_t n =
          ::preadv(fd_, v.data(), static_cast<int>(v.size()), static_cast<off_t>(position + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return Fail();
      }
      if (n == 0) break;
      done += static_cast<size_t>(n);
      for (size_t left = static_cast<size_t>(n); left > 0 && first < count;) {
        const size_t rest = pieces[first].Count - skip;
        if (left < rest) {
          skip += left;
          left = 0;
        } else {
          left -= rest;
          skip = 0;
          ++first;
        }
      }
      while (first < count && pieces[first].Count == 0) ++first;
    }
    return true;
  }
  bool WriteAt(const void* buffer, size_t count, uint64_t position) override {
    size_t done = 0;
    const auto* p = static_cast<const uint8_t*>(buffer);
    while (done < count) {
      const ssize_t n = ::pwrite(fd_, p + done, count - done, static_cast<off_t>(position + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return Fail();
      }
      if (n == 0) {
        error_ = EIO;
        return false;
      }
      done += static_cast<size_t>(n);
    }
    return true;
  }
  bool Sync() override { return ::fdatasync(fd_) == 0 || Fail(); }
  bool GetSize(uint64_t& size) override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return Fail();
    size = static_cast<uint64_t>(st.st_size);
    return true;
  }
  bool SetSize(uint64_t size) override {
    return ::ftruncate(fd_, static_cast<off_t>(size)) == 0 || Fail();
  }
  bool Lock(uint64_t offset, uint64_t count) override {
    if (!RangeFits(offset, count)) return Invalid();
    // The system refuses a write lock through a read-only descriptor: a reader takes a read
    // lock, which still excludes every writer's lock (readers share it among themselves).
    if (!OfdLock(fd_, writable_ ? F_WRLCK : F_RDLCK, offset, count)) return Fail();
    ledger_.Add(offset, count);
    return true;
  }
  bool Unlock(uint64_t offset, uint64_t count) override {
    if (!RangeFits(offset, count)) return Invalid();
    if (!OfdLock(fd_, F_UNLCK, offset, count)) return Fail();
    ledger_.Remove(offset, count);
    return true;
  }
  bool IsLocked(uint64_t offset, uint64_t count) override {
    if (!RangeFits(offset, count)) return false;
    if (ledger_.Overlaps(offset, count)) return true;
    // A failed test answers "locked": the caller then waits or reports, never writes blind.
    return OfdConflict(fd_, F_WRLCK, offset, count) != 0;
  }
  bool HoldsLocks() const override { return !ledger_.Empty(); }
  int LastError() const override { return error_; }

 private:
  bool Fail() {
    error_ = errno;
    return false;
  }
  bool Invalid() {
    error_ = EINVAL;
    return false;
  }
  int fd_;
  bool writable_;
  int error_ = 0;
  TRangeSet ledger_;
};

// Takes the share locks of a new handle; false with the error when the modes conflict.
int TakeShareLocks(int fd, TAccessMode access, TShareMode share) {
  if (!OfdLock(fd, F_RDLCK, kShareOpen, 1)) return errno == EAGAIN ? EBUSY : errno;
  if (share == TShareMode::smExclusive) {
    if (!OfdLock(fd, F_WRLCK, kShareOpen, 1)) return errno == EAGAIN ? EBUSY : errno;
    return 0;
  }
  // Mark first, then look for the other side: of two openers racing, at least one sees the
  // other, so a writer and a deny-write opener never both get in.
  if (access == TAccessMode::amReadWrite) {
    if (!OfdLock(fd, F_RDLCK, kShareWriter, 1)) return errno;
    if (OfdConflict(fd, F_WRLCK, kShareDenyWrite, 1) != 0) return EBUSY;
  }
  if (share == TShareMode::smShareDenyWrite) {
    if (!OfdLock(fd, F_RDLCK, kShareDenyWrite, 1)) return errno;
    if (OfdConflict(fd, F_WRLCK, kShareWriter, 1) != 0) return EBUSY;
  }
  return 0;
}

// The error of this thread's last failed call of a TPosixFileSystem. Kept per thread, as errno
// is: the process's one file system serves the database objects of every thread, and a failure
// in one thread must not change what another reads right after its own call failed (whether
// a file it could not open is in use decides how the database is opened).
thread_local int tLastError = 0;

}  // namespace

std::unique_ptr<IFileHandle> TPosixFileSystem::Open(const std::string& path, TAccessMode access,
                                                    TShareMode share, TCreateMode create) {
  if (path.empty()) {
    tLastError = ENOENT;
    return nullptr;
  }
  int flags = O_CLOEXEC | (access == TAccessMode::amReadWrite ? O_RDWR : O_RDONLY);
  if (create == TCreateMode::CreateAlways) {
    if (Exists(path) && !Delete(path)) return nullptr;
    flags |= O_CREAT | O_EXCL;
  }
  const int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) {
    tLastError = errno;
    return nullptr;
  }
  if (const int e = TakeShareLocks(fd, access, share); e != 0) {
    ::close(fd);
    tLastError = e;
    return nullptr;
  }
  return std::make_unique<TPosixHandle>(fd, access == TAccessMode::amReadWrite);
}

bool TPosixFileSystem::Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool TPosixFileSystem::IsReadOnly(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

bool TPosixFileSystem::SetReadOnly(const std::string& path, bool readOnly) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    tLastError = errno;
    return false;
  }
  mode_t mode = st.st_mode & 07777;
  mode = readOnly ? (mode & ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH)) : (mode | S_IWUSR);
  if (::chmod(path.c_str(), mode) != 0) {
    tLastError = errno;
    return false;
  }
  return true;
}

bool TPosixFileSystem::Delete(const std::string& path) {
  // Under an exclusive hold of the open byte, so that no handle has the file open meanwhile.
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    tLastError = errno;
    return false;
  }
  bool free;
  if (fcntl(fd, F_GETFL) & O_RDWR)
    free = OfdLock(fd, F_WRLCK, kShareOpen, 1);
  else
    free = OfdConflict(fd, F_WRLCK, kShareOpen, 1) == 0;
  if (!free) {
    ::close(fd);
    tLastError = EBUSY;
    return false;
  }
  const bool ok = ::unlink(path.c_str()) == 0;
  if (!ok) tLastError = errno;
  ::close(fd);
  return ok;
}

bool TPosixFileSystem::Rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    tLastError = errno;
    return false;
  }
  return true;
}

bool TPosixFileSystem::SyncFolderOf(const std::string& path) {
  std::string folder = std::filesystem::path(path).parent_path().string();
  if (folder.empty()) folder = ".";
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    tLastError = errno;
    return false;
  }
  const bool ok = ::fsync(fd) == 0;
  if (!ok) tLastError = errno;
  ::close(fd);
  return ok;
}

int TPosixFileSystem::LastError() const {
  return tLastError;
}

IFileSystem& SystemFileSystem() {
  static TPosixFileSystem fs;
  return fs;
}

}  // namespace files
