/*
 * Gives access by absolute position to one database file through an injected file system, turning
 * failures into EQorException or a false result. CreateAndOpenFile or OpenFile supplies the handle
 * and remembers name, access and share mode, which ReopenDatabaseFile uses when a handle is lost.
 * Reads and the size query are retried, and may reopen the file. Writes, flushes and size changes
 * are tried once: a failure sets writesStopped_, and all three are refused until a create or open
 * succeeds. Byte locks belong to the handle, so a handle that holds locks is not replaced.
 */
#include "engine/storage/DatabaseFile.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "engine/storage/DiskErrors.h"
#include "platform/rtl/Clock.h"

namespace qor {

namespace {
constexpr char kSignature[16] = {'Q', 'O', 'R', '0', 'V', 'E', 'L', 'T',
                                 'D', 'A', 'T', 'A', 'B', 'A', 'S', 'E'};
constexpr uint32_t kWindow = 10000;
// Windows start 9984 bytes apart, at 0, 9984, 19968 and so on.
constexpr uint32_t kWindowStep = kWindow - 16;

// Needs 18 readable bytes at p: the 16 signature bytes and a 16-bit size that must be 76. The size
// is copied out because p may be at an odd address inside a scan window.
bool MatchesAt(const uint8_t* p) {
  int16_t size;
  std::memcpy(&size, p + 16, 2);
  return std::memcmp(p, kSignature, 16) == 0 && size == 76;
}
}  // namespace

TQorDatabaseFile::TQorDatabaseFile(files::IFileSystem& fileSystem) : fs_(fileSystem) {}

TQorDatabaseFile::~TQorDatabaseFile() = default;

// FIsOpened and a non-null FHandle go together here, so a method that passes this check can use
// the handle without testing it.
void TQorDatabaseFile::CheckOpened(const char* operation) const {
  if (!FIsOpened) throw EQorException(err::FileClosed, msg::OperationOnClosedFile, {operation});
}

void TQorDatabaseFile::CheckWritable() {
  if (writesStopped_)
    throw EQorException(err::FileWritesStopped, msg::FileWritesStopped, {FFileName});
}

// Always throws. The error code comes in as an argument, so the size query below cannot replace
// it; the size stays 0 in the message if that query fails.
void TQorDatabaseFile::StopWrites(TQorError code, const char* pattern, uint32_t count,
                                  uint64_t position, int error) {
  writesStopped_ = true;
  uint64_t size = 0;
  if (FHandle) FHandle->GetSize(size);
  throw EQorException(code, pattern,
                      {FFileName, position, count, position, size, error, files::ErrorText(error)});
}

void TQorDatabaseFile::CreateAndOpenFile(const std::string& fileName) {
  if (FIsOpened) throw EQorException(err::FileOpened, msg::OperationOnOpenedFile, {"CreateFile"});
  if (fileName.empty()) throw EQorException(err::BlankFileName, msg::CannotCreateBlankName);
  const bool wasReadOnly = fs_.Exists(fileName) && fs_.IsReadOnly(fileName);
  // A read-only file could not be opened for writing, so the mark goes first and is put back if
  // the open fails.
  if (wasReadOnly) fs_.SetReadOnly(fileName, false);
  FHandle = fs_.Open(fileName, TQorAccessMode::amReadWrite, TQorShareMode::smExclusive,
                     files::TCreateMode::CreateAlways);
  if (!FHandle) {
    // Fetched before the file system calls below, which could overwrite it.
    const int e = fs_.LastError();
    // A file that could not be replaced (in use) keeps its read-only mark.
    if (wasReadOnly && fs_.Exists(fileName)) fs_.SetReadOnly(fileName, true);
    throw EQorException(err::CreateFileFailed, msg::CannotCreateDatabaseFile,
                        {fileName, e, files::ErrorText(e)});
  }
  // State changes only once the handle exists, so a failed create leaves the object closed.
  FFileName = fileName;
  FAccessMode = TQorAccessMode::amReadWrite;
  FShareMode = TQorShareMode::smExclusive;
  FIsOpened = true;
  writesStopped_ = false;
  FWasCriticalError = false;
}

void TQorDatabaseFile::OpenFile(const std::string& fileName, TQorAccessMode accessMode,
                                TQorShareMode shareMode) {
  if (FIsOpened) throw EQorException(err::FileOpened, msg::OperationOnOpenedFile, {"OpenFile"});
  if (static_cast<uint8_t>(accessMode) > 1)
    throw EQorException(err::UnknownAccessMode, msg::UnknownAccessMode, {int(accessMode)});
  if (static_cast<uint8_t>(shareMode) > 2)
    throw EQorException(err::UnknownShareMode, msg::UnknownShareMode, {int(shareMode)});
  FHandle = fs_.Open(fileName, accessMode, shareMode, files::TCreateMode::OpenExisting);
  if (!FHandle) {
    const int e = fs_.LastError();
    throw EQorException(err::OpenFileFailed, msg::CannotOpenDatabaseFile,
                        {fileName, e, files::ErrorText(e)});
  }
  FFileName = fileName;
  FAccessMode = accessMode;
  FShareMode = shareMode;
  FIsOpened = true;
  writesStopped_ = false;
  FWasCriticalError = false;
}

// FFileName outlives the close, so DeleteFile can still find the file afterwards.
void TQorDatabaseFile::CloseFile() {
  CheckOpened("CloseFile");
  FHandle.reset();
  FIsOpened = false;
}

void TQorDatabaseFile::DeleteFile(const std::string& fileName) {
  // The name remembered from the last create or open wins; the argument counts only while there is
  // none.
  const std::string& name = FFileName.empty() ? fileName : FFileName;
  if (!fs_.Delete(name)) {
    const int e = fs_.LastError();
    throw EQorException(err::DeleteFileFailed, msg::CannotDeleteFile,
                        {name, e, files::ErrorText(e)});
  }
}

void TQorDatabaseFile::RenameFile(const std::string& oldFileName, const std::string& newFileName) {
  if (!fs_.Rename(oldFileName, newFileName)) {
    const int e = fs_.LastError();
    throw EQorException(err::RenameFileFailed, msg::CannotRenameFile,
                        {oldFileName, newFileName, e, files::ErrorText(e)});
  }
}

// Tries up to three times: directly, after a lock probe, and after ReopenDatabaseFile reports a
// usable handle. A short read counts as a failure, and the buffer may then be partly overwritten.
// If reopening fails the file is also marked closed, so the next call raises instead of returning
// false.
bool TQorDatabaseFile::ReadBuffer(void* buffer, uint32_t count, uint64_t position) {
  CheckOpened("ReadBuffer");
  auto once = [&] {
    size_t done = 0;
    return FHandle->ReadAt(buffer, count, position, done) && done == count;
  };
  if (once()) return true;
  IsRegionLocked(position, count == 0 ? 1 : count);  // the probe; its answer is not used
  if (once()) return true;
  return ReopenDatabaseFile() && once();
}

// Succeeds only when the bytes read equal the sum of all piece sizes; there is one retry and no
// lock probe.
bool TQorDatabaseFile::ReadPieces(const files::IFileHandle::TPiece* pieces, size_t count,
                                  uint64_t position) {
  CheckOpened("ReadBuffer");
  size_t total = 0;
  for (size_t i = 0; i < count; ++i) total += pieces[i].Count;
  auto once = [&] {
    size_t done = 0;
    return FHandle->ReadPiecesAt(pieces, count, position, done) && done == total;
  };
  if (once()) return true;
  return ReopenDatabaseFile() && once();
}

void TQorDatabaseFile::ReadBuffer(void* buffer, uint32_t count, uint64_t position,
                                  TQorError errorCode) {
  if (ReadBuffer(buffer, count, position)) return;
  const int e = FHandle ? FHandle->LastError() : EBADF;
  uint64_t size = 0;
  if (FHandle) FHandle->GetSize(size);
  // A short read has no system error of its own.
  const int shown = (size < position + count) ? 0 : e;
  // Reading 4096 bytes at 8192 from a file of 10000 bytes would end at 12288, past the size, so
  // the exception carries error 0 and the fixed text.
  throw EQorException(
      errorCode, msg::CannotReadFile,
      {FFileName, position, count, position, size, shown,
       shown ? files::ErrorText(shown) : std::string("read past the end of the file")});
}

// Not retried: a failed write may have changed part of the range, so further changes are blocked.
void TQorDatabaseFile::WriteBuffer(const void* buffer, uint32_t count, uint64_t position,
                                   TQorError errorCode) {
  CheckOpened("WriteBuffer");
  CheckWritable();
  if (!FHandle->WriteAt(buffer, count, position))
    StopWrites(errorCode, msg::CannotWriteFile, count, position, FHandle->LastError());
}

void TQorDatabaseFile::FlushFileBuffers() {
  CheckOpened("FlushFileBuffers");
  CheckWritable();
  if (!FHandle->Sync()) {
    // A later sync can succeed on some systems although the earlier data never reached the disk,
    // so repeating the flush is refused.
    writesStopped_ = true;
    const int e = FHandle->LastError();
    throw EQorException(err::FlushFileFailed, msg::CannotFlushFile,
                        {FFileName, e, files::ErrorText(e)});
  }
}

uint64_t TQorDatabaseFile::Size() {
  CheckOpened("GetSize");
  uint64_t size = 0;
  if (FHandle->GetSize(size)) return size;
  if (ReopenDatabaseFile() && FHandle->GetSize(size)) return size;
  // FHandle is null after a failed reopen, hence the substitute code.
  const int e = FHandle ? FHandle->LastError() : EBADF;
  throw EQorException(err::GetFileSizeFailed, msg::CannotGetFileSize,
                      {FFileName, e, files::ErrorText(e)});
}

void TQorDatabaseFile::SetSize(uint64_t newSize) {
  CheckOpened("SetSize");
  CheckWritable();
  if (!FHandle->SetSize(newSize)) {
    writesStopped_ = true;
    const int e = FHandle->LastError();
    throw EQorException(err::SetFileSizeFailed, msg::CannotTruncateFile,
                        {FFileName, newSize, e, files::ErrorText(e)});
  }
}

bool TQorDatabaseFile::LockByte(uint64_t offset, uint64_t count) {
  CheckOpened("LockByte");
  // One attempt: a lock is never reported as taken when it was not.
  if (FHandle->Lock(offset, count)) {
    FWasCriticalError = false;
    return true;
  }
  // EAGAIN and EACCES mean another holder has the range, an ordinary refusal that leaves the flag
  // as it was.
  if (FHandle->LastError() != EAGAIN && FHandle->LastError() != EACCES) FWasCriticalError = true;
  return false;
}

bool TQorDatabaseFile::UnlockByte(uint64_t offset, uint64_t count) {
  CheckOpened("UnlockByte");
  if (FHandle->Unlock(offset, count)) return true;
  FWasCriticalError = true;
  return false;
}

bool TQorDatabaseFile::IsRegionLocked(uint64_t offset, uint64_t count) {
  CheckOpened(count == 1 ? "IsByteLocked" : "IsRegionLocked");
  return FHandle->IsLocked(offset, count);
}

bool TQorDatabaseFile::HoldsLocks() const {
  return FHandle && FHandle->HoldsLocks();
}

// True means a usable handle, not necessarily a new one: a handle that still answers a size query
// is kept. writesStopped_ is not cleared here, so reopening does not permit writes again.
bool TQorDatabaseFile::ReopenDatabaseFile() {
  uint64_t size;
  if (FHandle && FHandle->GetSize(size)) return true;
  // Closing the handle would drop the locks sessions hold through it.
  if (HoldsLocks()) return false;
  FHandle.reset();
  for (int attempt = 0; attempt < 3; ++attempt) {
    // OpenExisting even for a file that was made by CreateAndOpenFile, since CreateAlways would
    // wipe its contents.
    FHandle = fs_.Open(FFileName, FAccessMode, FShareMode, files::TCreateMode::OpenExisting);
    if (FHandle) {
      FWasCriticalError = false;
      return true;
    }
    if (attempt < 2) rtl::GetSleeper().Sleep(1000);
  }
  // After three failed attempts with two pauses, later calls raise through CheckOpened until the
  // file is opened anew.
  FIsOpened = false;
  return false;
}

// Tries the start of the file, then scans it all. The offset is 0 both for a match at the start
// and for no match, so callers must test the result.
bool TQorDatabaseFile::FindSignature(uint64_t& offset) {
  offset = 0;
  CheckOpened("ReadBuffer");
  uint8_t head[18];
  size_t done = 0;
  if (FHandle->ReadAt(head, sizeof head, 0, done) && done == sizeof head && MatchesAt(head))
    return true;
  // Windows overlap by 16 bytes, but a match needs 18: each window reads 2 bytes more, so that
  // a signature that starts 17 or 18 bytes before a window's end is not missed by both.
  std::vector<uint8_t> window(kWindow + 2);
  for (uint64_t start = 0;; start += kWindowStep) {
    done = 0;
    if (!FHandle->ReadAt(window.data(), kWindow + 2, start, done)) return false;
    // The first window holds bytes 0 to 10001 and tests starts up to 9984, exactly where the next
    // window begins, so no start is skipped. Adding 18 to i, rather than subtracting it from done,
    // keeps a tail under 18 bytes from wrapping around.
    for (size_t i = 0; i + 18 <= done; ++i)
      if (window[i] == 'Q' && MatchesAt(window.data() + i)) {
        offset = start + i;
        return true;
      }
    // A window that is not full has reached the end of the file.
    if (done < kWindow + 2) return false;
  }
}

}  // namespace qor
