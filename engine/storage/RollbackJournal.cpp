#include "engine/storage/RollbackJournal.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "engine/core/Compression.h"
#include "engine/storage/DiskErrors.h"
#include "engine/storage/DiskPageManager.h"
#include "platform/rtl/Clock.h"

namespace qor {

namespace {
constexpr char kMagic[8] = {'Q', 'O', 'R', 'J', 'R', 'N', 'L', '1'};
constexpr char kSignature[16] = {'Q', 'O', 'R', '0', 'V', 'E', 'L', 'T',
                                 'D', 'A', 'T', 'A', 'B', 'A', 'S', 'E'};
// The database header and the crypto header after it: no commit writes the crypto header.
constexpr size_t kFixedHead = sizeof(TQorDBHeader) + sizeof(TQorCryptoHeader);
// Flushed to the journal file in pieces of about this size.
constexpr size_t kFlushAt = size_t{1} << 20;
// A record longer than this is damage: pages are read in runs of at most 64.
constexpr uint32_t kMaxRecord = 64u * 65535u;

template <class T>
void PutLE(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof v);
}
template <class T>
T GetLE(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

uint32_t Crc(uint32_t start, const void* p, size_t n) {
  return n == 0 ? start : CalculateCRC32(start, p, static_cast<int32_t>(n));
}

// The journal holds images of the file's pages (plain ones for a file without a password): it
// takes the file's permission bits, so that it is no more readable than the file. Nothing when
// the file lies where the system's calls do not reach (a file system of a test's own).
bool KeepPermissionsOf(const std::string& databaseFile, const std::string& journal, int& error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status st = fs::status(databaseFile, ec);
  if (ec || !fs::exists(st) || !fs::exists(journal, ec)) return true;
  fs::permissions(journal, st.permissions() & fs::perms::all,
                  fs::perm_options::replace | fs::perm_options::nofollow, ec);
  error = ec.value();
  return !ec;
}
}  // namespace

TQorRollbackJournal::TQorRollbackJournal(TQorDiskPageManager& pageManager)
    : pm_(pageManager),
      name_(TQorDiskPageManager::JournalName(pageManager.DatabaseFile().FileName())) {}

TQorRollbackJournal::~TQorRollbackJournal() = default;

void TQorRollbackJournal::Fail(const char* what, int error) {
  throw EQorException(err::JournalFailed, msg::JournalFailed,
                      {name_, std::string(what) + ": " + files::ErrorText(error)});
}

void TQorRollbackJournal::Begin(uint64_t fileLength, int32_t headState) {
  if (file_) {
    // Kept from the last commit: the records of every earlier commit in it were made under
    // lower salts, and a record's CRC starts with its salt, so none of them checks under this
    // one (for 2^32 commits of one open).
    ++salt_;
  } else {
    files::IFileSystem& fs = pm_.DatabaseFile().FileSystem();
    file_ = fs.Open(name_, files::TAccessMode::amReadWrite, files::TShareMode::smShareDenyNone,
                    files::TCreateMode::CreateAlways);
    if (!file_) Fail("create", fs.LastError());
    int error = 0;
    if (!KeepPermissionsOf(pm_.DatabaseFile().FileName(), name_, error)) {
      file_.reset();
      fs.Delete(name_);
      Fail("create", error);
    }
    folderSynced_ = false;
    salt_ = rtl::GetRandom().Random(0xFFFFFFFFu) ^ uint32_t(headState);
  }
  fileLength_ = fileLength;
  uint8_t h[HeaderSize] = {};
  std::memcpy(h, kMagic, 8);
  PutLE<uint64_t>(h + 8, pm_.OffsetToDBHeader());
  PutLE<uint64_t>(h + 16, fileLength);
  PutLE<uint32_t>(h + 24, pm_.PageSize());
  PutLE<int32_t>(h + 28, headState);
  PutLE<uint32_t>(h + 32, salt_);
  PutLE<uint32_t>(h + 36, Crc(0, h, 36));
  buffer_.assign(h, h + HeaderSize);
  end_ = 0;
  kept_.clear();
}

void TQorRollbackJournal::AddRange(uint64_t offset, uint64_t length) {
  if (offset >= fileLength_) return;
  if (length > fileLength_ - offset) length = fileLength_ - offset;
  while (length > 0) {
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(length, kMaxRecord));
    const size_t at = buffer_.size();
    buffer_.resize(at + RecordHeaderSize + n);
    uint8_t* r = buffer_.data() + at;
    pm_.DatabaseFile().ReadBuffer(r + RecordHeaderSize, n, offset, err::JournalFailed);
    PutLE<uint64_t>(r, offset);
    PutLE<uint32_t>(r + 8, n);
    uint32_t crc = Crc(0, &salt_, 4);
    crc = Crc(crc, r, 12);
    crc = Crc(crc, r + RecordHeaderSize, n);
    PutLE<uint32_t>(r + 12, crc);
    offset += n;
    length -= n;
    if (buffer_.size() >= kFlushAt) Flush();
  }
}

void TQorRollbackJournal::AddPages(const std::vector<int32_t>& pageNos) {
  const uint32_t pageSize = pm_.PageSize();
  size_t i = 0;
  while (i < pageNos.size()) {
    const int32_t first = pageNos[i];
    if (first < 0 || HasPage(first)) {
      ++i;
      continue;
    }
    int32_t count = 1;
    while (i + count < pageNos.size() && count < 64 && pageNos[i + count] == first + count &&
           !HasPage(first + count))
      ++count;
    if (kept_.size() < size_t(first) + count) kept_.resize(size_t(first) + count + 1024, false);
    for (int32_t k = 0; k < count; ++k) kept_[first + k] = true;
    AddRange(pm_.GetPagePosition(first), uint64_t(count) * pageSize);
    i += count;
  }
}

void TQorRollbackJournal::Flush() {
  if (buffer_.empty()) return;
  if (!file_->WriteAt(buffer_.data(), buffer_.size(), end_)) Fail("write", file_->LastError());
  end_ += buffer_.size();
  buffer_.clear();
}

void TQorRollbackJournal::Sync() {
  Flush();
  if (!file_->Sync()) Fail("sync", file_->LastError());
  if (!folderSynced_) {
    files::IFileSystem& fs = pm_.DatabaseFile().FileSystem();
    if (!fs.SyncFolderOf(name_)) Fail("sync folder", fs.LastError());
    folderSynced_ = true;
  }
}

void TQorRollbackJournal::Finish() {
  file_.reset();
  buffer_.clear();
  files::IFileSystem& fs = pm_.DatabaseFile().FileSystem();
  // Left behind, it is found finished (the head's State moved on) and removed then.
  if (!fs.Delete(name_)) Fail("delete", fs.LastError());
}

bool TQorRollbackJournal::Retire() {
  buffer_.clear();
  const uint8_t cleared[HeaderSize] = {};
  if (file_ && file_->WriteAt(cleared, HeaderSize, 0)) return true;
  file_.reset();
  return false;
}

bool TQorRollbackJournal::Recover(TQorDiskPageManager& pm) {
  TQorDatabaseFile& db = pm.DatabaseFile();
  files::IFileSystem& fs = db.FileSystem();
  const std::string name = TQorDiskPageManager::JournalName(db.FileName());
  if (!fs.Exists(name)) return false;
  auto fail = [&](const char* what, int error) {
    throw EQorException(err::JournalFailed, msg::JournalFailed,
                        {name, std::string(what) + ": " + files::ErrorText(error)});
  };
  auto j = fs.Open(name, files::TAccessMode::amReadOnly, files::TShareMode::smShareDenyNone,
                   files::TCreateMode::OpenExisting);
  if (!j) {
    if (!fs.Exists(name)) return false;
    fail("open", fs.LastError());
  }
  auto discard = [&] {
    j.reset();
    if (db.AccessMode() != files::TAccessMode::amReadWrite) return false;
    if (fs.Delete(name)) return false;
    // A journal that is not hot and that another handle holds open is a sole writer's, kept
    // between its commits: it goes when that writer closes.
    const int error = fs.LastError();
    if (error != EBUSY && fs.Exists(name)) fail("delete", error);
    return false;
  };
  uint8_t h[HeaderSize];
  size_t done = 0;
  if (!j->ReadAt(h, HeaderSize, 0, done)) fail("read", j->LastError());
  // A header that does not check was never synced, so the file was never written in place.
  if (done < HeaderSize || std::memcmp(h, kMagic, 8) != 0 ||
      GetLE<uint32_t>(h + 36) != Crc(0, h, 36))
    return discard();
  const uint64_t headAt = GetLE<uint64_t>(h + 8);
  const uint64_t length = GetLE<uint64_t>(h + 16);
  const uint32_t pageSize = GetLE<uint32_t>(h + 24);
  const int32_t state = GetLE<int32_t>(h + 28);
  const uint32_t salt = GetLE<uint32_t>(h + 32);
  // The file's own head where the manager found it: the header and the key block after it.
  uint8_t own[kFixedHead];
  const uint64_t ownAt = pm.OffsetToDBHeader();
  const bool ownRead =
      db.ReadBuffer(own, kFixedHead, ownAt) && std::memcmp(own, kSignature, 16) == 0;
  if (ownRead) {
    // No commit moves the head or changes the page size: a journal that names others was made
    // for another database (this file replaced while the journal stayed beside it).
    if (headAt != ownAt || pageSize != GetLE<uint16_t>(own + 26)) return discard();
    // The head names whether the commit finished: its State moves on with the last write.
    if (GetLE<int32_t>(own + 38) != state) return discard();
  } else {
    TQorDBHeader head{};
    if (db.ReadBuffer(&head, sizeof head, headAt) &&
        std::memcmp(head.Signature, kSignature, 16) == 0 && head.State != state)
      return discard();
  }
  std::vector<uint8_t> data;
  // Whether the record at `at` is whole and checks; its file offset and length, its bytes to data.
  auto readRecord = [&](uint64_t at, uint64_t& offset, uint32_t& n) {
    uint8_t r[RecordHeaderSize];
    if (!j->ReadAt(r, RecordHeaderSize, at, done)) fail("read", j->LastError());
    if (done < RecordHeaderSize) return false;
    n = GetLE<uint32_t>(r + 8);
    if (n == 0 || n > kMaxRecord) return false;
    data.resize(n);
    if (!j->ReadAt(data.data(), n, at + RecordHeaderSize, done)) fail("read", j->LastError());
    if (done < n) return false;
    uint32_t crc = Crc(0, &salt, 4);
    crc = Crc(crc, r, 12);
    crc = Crc(crc, data.data(), n);
    offset = GetLE<uint64_t>(r);
    return crc == GetLE<uint32_t>(r + 12);
  };
  struct TRecord {
    uint64_t at, offset;
    uint32_t length;
  };
  std::vector<TRecord> records;
  uint64_t offset = 0;
  uint32_t n = 0;
  for (uint64_t at = HeaderSize; readRecord(at, offset, n); at += RecordHeaderSize + n)
    records.push_back({at + RecordHeaderSize, offset, n});
  // Every record is synced before the file is written in place: without one, nothing was.
  if (records.empty()) return discard();
  // The first record is the head as it was before the commit.
  const TRecord head = records.front();
  data.resize(head.length);
  if (!j->ReadAt(data.data(), head.length, head.at, done) || done < head.length)
    fail("read", j->LastError());
  // What no commit changes in it (signature, version, geometry, the enciphered key block) must
  // be this file's.
  if (ownRead && head.offset == headAt && head.length >= kFixedHead) {
    auto same = [&](size_t from, size_t to) {
      return std::memcmp(data.data() + from, own + from, to - from) == 0;
    };
    // Up to TotalPageCount; the Encrypted flag; the crypto header.
    if (!same(0, 30) || !same(43, 44) || !same(sizeof(TQorDBHeader), kFixedHead)) return discard();
  }
  // A journal is read from a file like any other input: before anything of it is played back,
  // its records must lie where a commit of the file it describes could have written them. The
  // head image names the file's geometry (where its pages begin, their size, how many there
  // were); every record lies between the head and the length the journal names, and no commit
  // cuts the file into its head. One that does not was not written by a commit: refused, with
  // both files left as they are.
  const uint64_t fileSize = db.Size();
  bool sound = head.offset == headAt && head.length >= kFixedHead + sizeof(TQorLockedBytes) + 4 &&
               headAt <= fileSize && head.length <= fileSize - headAt &&
               std::memcmp(data.data(), kSignature, 16) == 0 &&
               GetLE<uint16_t>(data.data() + 26) == pageSize && pageSize > 0;
  int32_t totalPages = -1;
  if (sound) {
    const int16_t lockedSize = GetLE<int16_t>(data.data() + kFixedHead);
    totalPages = GetLE<int32_t>(data.data() + 30);
    sound =
        lockedSize >= 5 && head.length == kFixedHead + uint32_t(lockedSize) + 4 && totalPages >= 0;
  }
  for (const TRecord& r : records)
    sound = sound && r.offset >= headAt && r.length <= length && r.offset <= length - r.length;
  if (!sound)
    throw EQorException(err::JournalFailed, msg::JournalFailed,
                        {name, "its records lie outside the database file it names"});
  // Without write access the commit cannot be undone, and its pages cannot be trusted: refused,
  // with the file and the journal left as they are for the next opener with write access.
  if (db.AccessMode() != files::TAccessMode::amReadWrite)
    throw EQorException(err::JournalNeedsWrite, msg::JournalNeedsWrite, {db.FileName(), name});
  // The rollback never makes the file longer than it is and than the head it returns to needs:
  // past both lie only bytes of no page that head counts (a length left by a growth or a cut
  // that a crash stopped half way), which nothing reads.
  const uint64_t extent =
      std::max(fileSize, headAt + head.length + uint64_t(uint32_t(totalPages)) * pageSize);
  // Newest first, so that the first image of a range is the one that stays.
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    if (it->offset >= extent) continue;
    const uint32_t count =
        static_cast<uint32_t>(std::min<uint64_t>(it->length, extent - it->offset));
    data.resize(count);
    if (!j->ReadAt(data.data(), count, it->at, done) || done < count) fail("read", j->LastError());
    db.WriteBuffer(data.data(), count, it->offset, err::JournalFailed);
  }
  db.SetSize(std::min(length, extent));
  db.FlushFileBuffers();
  j.reset();
  if (!fs.Delete(name)) fail("delete", fs.LastError());
  fs.SyncFolderOf(name);
  return true;
}

}  // namespace qor
