// The database file wrapper: every byte of a database file is read, written and byte-locked
// through it, on a file seam (files::IFileSystem) so that tests can use memory and faults.
//
// Reads must deliver every byte asked: a read that ends past the end of the file fails (the
// buffer is then not trusted). A failed read is retried once after the range was probed for
// locks, and once more after ReopenDatabaseFile. Writes, size changes and flushes are never
// retried: after one fails, the file refuses every further write, size change and flush with
// 41001 until it is closed and opened again, since the system may already have dropped what a
// retry would report as stored.
//
// Byte locks belong to the handle (open-file-description locks) and are kept in a ledger: a
// range the handle holds counts as locked when tested through it, and a test never takes or
// drops a lock. ReopenDatabaseFile never reopens while the handle holds a lock.
//
// Raises EQorException with the native codes named at each operation. Not safe from several
// threads; the database object serialises its callers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/core/QorException.h"
#include "platform/files/FileSeam.h"

namespace qor {

using TQorAccessMode = files::TAccessMode;
using TQorShareMode = files::TShareMode;

class TQorDatabaseFile {
 public:
  // The file system is not owned and must outlive the object.
  explicit TQorDatabaseFile(files::IFileSystem& fileSystem);
  ~TQorDatabaseFile();
  TQorDatabaseFile(const TQorDatabaseFile&) = delete;
  TQorDatabaseFile& operator=(const TQorDatabaseFile&) = delete;

  const std::string& FileName() const { return FFileName; }
  bool IsOpened() const { return FIsOpened; }
  TQorAccessMode AccessMode() const { return FAccessMode; }
  files::IFileSystem& FileSystem() const { return fs_; }
  // Whether a write, size change or flush failed since the file was opened.
  bool WritesStopped() const { return writesStopped_; }

  // 30377 when open, 30374 for an empty name; an existing file is deleted first, a read-only
  // one too (30361 when it is in use: the file then stays as it was, its read-only mark too).
  // Opened read/write and exclusive.
  void CreateAndOpenFile(const std::string& fileName);
  // 30377 when open; 30366/30367 for a mode out of range; 30364 when it cannot be opened.
  void OpenFile(const std::string& fileName, TQorAccessMode accessMode, TQorShareMode shareMode);
  // 30376 when closed. Every lock of the handle goes with it.
  void CloseFile();
  // The file of this object's name (the object closed); 30362.
  void DeleteFile(const std::string& fileName);
  void RenameFile(const std::string& oldFileName, const std::string& newFileName);

  // Count bytes at Position, all of them, or the caller's error code.
  void ReadBuffer(void* buffer, uint32_t count, uint64_t position, TQorError errorCode);
  // The same, answering false instead of raising.
  bool ReadBuffer(void* buffer, uint32_t count, uint64_t position);
  // Bytes side by side from position into several buffers in one call where the file system
  // can; false unless every byte was read.
  bool ReadPieces(const files::IFileHandle::TPiece* pieces, size_t count, uint64_t position);
  void WriteBuffer(const void* buffer, uint32_t count, uint64_t position, TQorError errorCode);
  void FlushFileBuffers();  // 30379

  uint64_t Size();                 // 30371
  void SetSize(uint64_t newSize);  // 30370

  bool LockByte(uint64_t offset, uint64_t count);
  bool UnlockByte(uint64_t offset, uint64_t count);
  bool IsByteLocked(uint64_t offset) { return IsRegionLocked(offset, 1); }
  bool IsRegionLocked(uint64_t offset, uint64_t count);
  // Whether a lock or unlock failed for another reason than a holder (a dead disk or handle):
  // a wait for the lock is then pointless.
  bool WasCriticalError() const { return FWasCriticalError; }
  // Whether the handle holds any byte lock.
  bool HoldsLocks() const;

  // True when the handle answers; otherwise reopens by name (only while it holds no lock), up
  // to 3 attempts 1000 ms apart.
  bool ReopenDatabaseFile();
  // Finds the header signature followed by the Int16 76: at 0, else scanning in windows of
  // 10000 bytes that overlap by 16. False when absent (Offset then 0).
  bool FindSignature(uint64_t& offset);

 private:
  void CheckOpened(const char* operation) const;
  void CheckWritable();
  [[noreturn]] void StopWrites(TQorError code, const char* pattern, uint32_t count,
                               uint64_t position, int error);

  files::IFileSystem& fs_;
  std::string FFileName;
  TQorAccessMode FAccessMode = TQorAccessMode::amReadOnly;
  TQorShareMode FShareMode = TQorShareMode::smShareDenyNone;
  std::unique_ptr<files::IFileHandle> FHandle;
  bool FIsOpened = false;
  bool FWasCriticalError = false;
  bool writesStopped_ = false;
};

}  // namespace qor
