#include "platform/rtl/ReplacementFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <random>
#include <utility>

#include "platform/rtl/Text.h"

namespace rtl {
namespace fs = std::filesystem;

std::string NomeAtravesDosLinks(const std::string& name) {
  constexpr int kMaxLinks = 40;  // as the system's own limit on a path's links
  fs::path path(name);
  for (int i = 0; i <= kMaxLinks; ++i) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(path, ec))) return path.string();
    const fs::path to = fs::read_symlink(path, ec);
    if (ec) {
      errno = ec.value();
      return {};
    }
    path = to.is_absolute() ? to : path.parent_path() / to;
  }
  errno = ELOOP;
  return {};
}

bool KeepModeAndGroup(int fd, const struct stat& old) {
  // The group first: a change of group may take the set-group-ID bit away, the mode gives it back.
  struct stat now {};
  if (::fstat(fd, &now) == 0 && now.st_gid != old.st_gid)
    static_cast<void>(::fchown(fd, static_cast<uid_t>(-1), old.st_gid));
  return ::fchmod(fd, old.st_mode & 07777) == 0;
}

bool SyncFolderOf(const std::string& file) {
  std::string folder = fs::path(file).parent_path().string();
  if (folder.empty()) folder = ".";
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno == EACCES || errno == EPERM;
  int error = 0;
  while (::fsync(fd) != 0) {
    if (errno == EINTR) continue;
    error = errno;
    break;
  }
  ::close(fd);
  if (error == EINVAL || error == ENOTSUP || error == EROFS) error = 0;
  errno = error;
  return error == 0;
}

TReplacementFile::TReplacementFile(std::string target, TTargetLink link)
    : target_(std::move(target)), link_(link) {}

TReplacementFile::~TReplacementFile() {
  if (fd_ >= 0) ::close(fd_);
  if (replacing_) ::unlink(path_.c_str());
}

bool TReplacementFile::Create() {
  if (target_.empty()) {
    error_ = ENOENT;
    return false;
  }
  fs::path target(target_);
  struct stat old {};
  bool exists = false;
  if (link_ == TTargetLink::Replace) {
    // The name itself is what gets the file: a link there is replaced like a free name.
    exists = ::lstat(target.c_str(), &old) == 0 && !S_ISLNK(old.st_mode);
    if (exists && !S_ISREG(old.st_mode)) {
      error_ = EINVAL;
      return false;
    }
  } else {
    // A link waiting for its file leads to the name the file is made under.
    const std::string through = NomeAtravesDosLinks(target_);
    if (through.empty()) {
      error_ = errno;
      return false;
    }
    target = through;
    exists = ::stat(target.c_str(), &old) == 0;
    if (exists && !S_ISREG(old.st_mode)) {
      path_ = target_;
      return true;
    }
  }
  target_ = target.string();
  // The new file's name: the target's, cut short enough (never inside a UTF-8 sequence) for the
  // suffix to fit the longest name a folder takes.
  const std::string base = Utf8Cut(target.filename().string(), 200);
  const fs::path folder = target.parent_path();
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<size_t> pick(0, sizeof kLetters - 2);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string suffix = ".";
    for (int i = 0; i < 6; ++i) suffix += kLetters[pick(random)];
    const std::string name = (folder / ("." + base + suffix + ".tmp")).string();
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      // A folder that takes no new file may still let its files be written: the file is then
      // written where it is, as it always was.
      if (exists && (errno == EACCES || errno == EPERM)) {
        path_ = target_;
        return true;
      }
      error_ = errno;
      return false;
    }
    path_ = name;
    fd_ = fd;
    replacing_ = true;
    if (exists && !KeepModeAndGroup(fd, old)) {
      error_ = errno;
      ::close(std::exchange(fd_, -1));
      ::unlink(path_.c_str());
      replacing_ = false;
      return false;
    }
    return true;
  }
  error_ = EEXIST;
  return false;
}

int TReplacementFile::Descriptor() {
  if (fd_ >= 0 || path_.empty()) return fd_;
  // A target written where it is: opened once, here, for every write.
  const int flags =
      O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC | (link_ == TTargetLink::Replace ? O_NOFOLLOW : 0);
  fd_ = ::open(path_.c_str(), flags);
  if (fd_ < 0) error_ = errno;
  return fd_;
}

bool TReplacementFile::Write(std::string_view bytes) {
  const int fd = Descriptor();
  if (fd < 0) return false;
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error_ = n < 0 ? errno : EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool TReplacementFile::Commit() {
  if (!replacing_) {
    if (fd_ >= 0 && ::close(std::exchange(fd_, -1)) != 0) {
      error_ = errno;
      return false;
    }
    return true;
  }
  bool ok = ::fsync(fd_) == 0;
  if (!ok) error_ = errno;
  // The name must still hold the file written: one put in its place is not moved over the
  // target, and what was written would be lost while the call looked done.
  struct stat written {};
  struct stat named {};
  if (ok && (::fstat(fd_, &written) != 0 || ::lstat(path_.c_str(), &named) != 0 ||
             written.st_dev != named.st_dev || written.st_ino != named.st_ino)) {
    error_ = ESTALE;
    ok = false;
  }
  if (::close(std::exchange(fd_, -1)) != 0 && ok) {
    error_ = errno;
    ok = false;
  }
  if (ok && ::rename(path_.c_str(), target_.c_str()) != 0) {
    error_ = errno;
    ok = false;
  }
  if (!ok) return false;
  // The new file now stands under the target's name; the earlier one is gone.
  replacing_ = false;
  if (!SyncFolderOf(target_)) {
    error_ = errno;
    return false;
  }
  return true;
}

}  // namespace rtl
