// The file seam under the database engine: files opened with an access and a share mode, read
// and written at 64-bit positions, synced, truncated, byte-range locked, deleted and renamed,
// and their folder synced. Three implementations:
//  - TPosixFileSystem: the operating system. Byte locks are open-file-description locks
//    (F_OFD_SETLK, one attempt each; F_OFD_GETLK to test), so that they belong to the handle
//    and not to the process. Each handle keeps a ledger of the ranges it holds: a range the
//    handle itself holds counts as locked when tested through it, and testing never takes and
//    drops a lock (which would free a range the handle holds).
//    Share modes are kept by locks far past any data (ShareLockBase): every handle holds a read
//    lock on the first share byte while open, an exclusive one holds it for writing, writers and
//    deny-write openers mark themselves on two more bytes and look for each other. Deleting or
//    re-creating a file that a handle has open therefore fails, as it does on the platform the
//    engine was written for. Read-only is taken from the mode bits, never from access(2) (which
//    answers yes to root).
//  - TMemoryFileSystem: files in memory; each handle conflicts with the others as handles of
//    different processes do (locks, share modes).
//  - TFaultFileSystem: over either, counts every call and fails on request (every write, every
//    sync, or every call after the n-th), and Crash() brings the files back to what a power
//    loss could leave: unsynced writes and folder entries dropped, or the last write torn at a
//    512-byte boundary.
//
// Failures are reported by a false answer with an errno value in the handle's or the file
// system's LastError(); nothing here raises. Not safe from several threads: one handle and one
// file system per caller at a time (the engine serialises its calls), except that the one
// TPosixFileSystem of the process (SystemFileSystem) is used by the database objects of every
// thread at once: its calls keep no state but LastError, which is kept per thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace files {

enum class TAccessMode : uint8_t { amReadOnly, amReadWrite };
enum class TShareMode : uint8_t { smExclusive, smShareDenyNone, smShareDenyWrite };
enum class TCreateMode : uint8_t {
  OpenExisting,  // fails with ENOENT when absent
  CreateAlways,  // a new empty file; an existing one is deleted first (fails while in use)
};

// First of the three share bytes; past any database file (lock offsets stay below 2^63).
constexpr uint64_t ShareLockBase = uint64_t{1} << 62;

// One open file. Closing it (destruction) releases every lock it holds.
class IFileHandle {
 public:
  virtual ~IFileHandle() = default;
  // Reads up to `count` bytes at `position`; `done` gets how many were read (fewer at the end
  // of the file). False on a failure.
  virtual bool ReadAt(void* buffer, size_t count, uint64_t position, size_t& done) = 0;
  // The same for bytes that lie side by side in the file and go to several buffers, in order
  // (`done` counts them all). One ReadAt per buffer unless the implementation reads them at once.
  struct TPiece {
    void* Buffer;
    size_t Count;
  };
  virtual bool ReadPiecesAt(const TPiece* pieces, size_t count, uint64_t position, size_t& done) {
    done = 0;
    for (size_t i = 0; i < count; ++i) {
      size_t n = 0;
      if (!ReadAt(pieces[i].Buffer, pieces[i].Count, position + done, n)) return false;
      done += n;
      if (n < pieces[i].Count) break;
    }
    return true;
  }
  // Writes all `count` bytes at `position` (the file grows as needed).
  virtual bool WriteAt(const void* buffer, size_t count, uint64_t position) = 0;
  virtual bool Sync() = 0;
  virtual bool GetSize(uint64_t& size) = 0;
  virtual bool SetSize(uint64_t size) = 0;
  // One attempt at an exclusive lock of the range; false (EAGAIN) when another handle holds
  // any of it. Taking a range the handle already holds succeeds. A read-only system handle can
  // only take a shared lock, which other read-only handles may hold too.
  virtual bool Lock(uint64_t offset, uint64_t count) = 0;
  // Releases the range; true also when the handle did not hold it.
  virtual bool Unlock(uint64_t offset, uint64_t count) = 0;
  // Whether any of the range is locked, by this handle (its ledger) or another one. Never
  // changes a lock.
  virtual bool IsLocked(uint64_t offset, uint64_t count) = 0;
  // Whether this handle holds any lock (share locks aside).
  virtual bool HoldsLocks() const = 0;
  virtual int LastError() const = 0;
};

class IFileSystem {
 public:
  virtual ~IFileSystem() = default;
  // Nullptr on failure (LastError: ENOENT, EACCES, EBUSY for a share conflict, ...).
  virtual std::unique_ptr<IFileHandle> Open(const std::string& path, TAccessMode access,
                                            TShareMode share, TCreateMode create) = 0;
  virtual bool Exists(const std::string& path) = 0;
  // True when no write permission bit is set.
  virtual bool IsReadOnly(const std::string& path) = 0;
  virtual bool SetReadOnly(const std::string& path, bool readOnly) = 0;
  // Fails (EBUSY) while any handle has the file open.
  virtual bool Delete(const std::string& path) = 0;
  virtual bool Rename(const std::string& from, const std::string& to) = 0;
  // Makes the entries of the folder that holds `path` durable.
  virtual bool SyncFolderOf(const std::string& path) = 0;
  virtual int LastError() const = 0;
};

// The system's text for an errno value.
std::string ErrorText(int error);

// The bytes available to an unprivileged caller on the file system that holds `path` (statvfs
// of the path, or of its folder when the path does not exist yet). False with errno on failure.
bool FreeBytesAvailable(const std::string& path, uint64_t& bytes);

class TPosixFileSystem : public IFileSystem {
 public:
  std::unique_ptr<IFileHandle> Open(const std::string& path, TAccessMode access, TShareMode share,
                                    TCreateMode create) override;
  bool Exists(const std::string& path) override;
  bool IsReadOnly(const std::string& path) override;
  bool SetReadOnly(const std::string& path, bool readOnly) override;
  bool Delete(const std::string& path) override;
  bool Rename(const std::string& from, const std::string& to) override;
  bool SyncFolderOf(const std::string& path) override;
  // The error of the calling thread's last failed call (kept per thread, as errno is).
  int LastError() const override;
};

// The process's file system (a TPosixFileSystem).
IFileSystem& SystemFileSystem();

class TMemoryFileSystem : public IFileSystem {
 public:
  TMemoryFileSystem();
  ~TMemoryFileSystem() override;
  std::unique_ptr<IFileHandle> Open(const std::string& path, TAccessMode access, TShareMode share,
                                    TCreateMode create) override;
  bool Exists(const std::string& path) override;
  bool IsReadOnly(const std::string& path) override;
  bool SetReadOnly(const std::string& path, bool readOnly) override;
  bool Delete(const std::string& path) override;
  bool Rename(const std::string& from, const std::string& to) override;
  bool SyncFolderOf(const std::string& path) override { return true; }
  int LastError() const override { return error_; }

  // The bytes of a file (empty when absent), and a file made from bytes, for tests.
  std::string Contents(const std::string& path) const;
  void Put(const std::string& path, const std::string& bytes);

  struct TNode;

 private:
  int error_ = 0;
  std::map<std::string, std::shared_ptr<TNode>> files_;
};

enum class TCrashMode : uint8_t {
  DropUnsynced,  // every write, truncation and folder entry not yet synced is lost
  TearLast,      // everything stays except the last write, of which only whole leading
                 // 512-byte sectors (half of them, rounded down) remain
};

class TFaultFileSystem : public IFileSystem {
 public:
  explicit TFaultFileSystem(IFileSystem& inner) : inner_(inner) {}
  ~TFaultFileSystem() override;

  // Calls made through this file system and its handles so far (each counted before it runs).
  int64_t Calls = 0;
  // Every call numbered above this fails with EIO (-1: never), as a process that stops.
  int64_t StopAfter = -1;
  // Every Sync, or every WriteAt, fails with EIO (nothing is written).
  bool FailSync = false;
  bool FailWrite = false;

  // A power loss: every handle opened here is closed (its locks go) and answers EIO from then
  // on; the files are brought back as the mode says. The counters and faults are reset.
  void Crash(TCrashMode mode);

  std::unique_ptr<IFileHandle> Open(const std::string& path, TAccessMode access, TShareMode share,
                                    TCreateMode create) override;
  bool Exists(const std::string& path) override;
  bool IsReadOnly(const std::string& path) override;
  bool SetReadOnly(const std::string& path, bool readOnly) override;
  bool Delete(const std::string& path) override;
  bool Rename(const std::string& from, const std::string& to) override;
  bool SyncFolderOf(const std::string& path) override;
  int LastError() const override { return error_; }

  class THandle;
  // Undo records of what is not durable yet, oldest first.
  struct TUndo {
    enum Kind : uint8_t { Write, Size, Created, Deleted, Renamed } kind;
    std::string path, other;  // other: the old name of a rename
    uint64_t position = 0;    // Write: where; Size: the old size
    uint64_t length = 0;      // Write: bytes written
    std::string before;       // Write: old bytes inside the old size; Deleted: contents
    uint64_t oldSize = 0;     // Write: size before it
    bool readOnly = false;    // Deleted: its mode
  };

 private:
  friend class THandle;
  bool Enter();  // counts a call; false (EIO) when it must fail
  void Forget(const std::string& path, bool data, bool entries);
  IFileSystem& inner_;
  int error_ = 0;
  std::vector<TUndo> undo_;
  std::vector<THandle*> handles_;
};

}  // namespace files
