// Faults and power losses over another file system; see FileSeam.h. What is not durable yet is
// kept as undo records (the bytes a write replaced, the size before a truncation, the entries a
// folder sync has not fixed), which Crash plays back newest first.
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/files/FileSeam.h"

namespace files {

namespace {
// The result is compared as text, so two spellings of one folder do not match. A path without a
// folder gives an empty string.
std::string FolderOf(const std::string& path) {
  return std::filesystem::path(path).parent_path().string();
}
}  // namespace

// Wraps a handle of the inner file system. A read or change goes through Enter, which counts it
// and may refuse it, then to the inner handle, and a write or resize that succeeded leaves an undo
// record of what it replaced. Kill closes the inner handle but leaves the wrapper with its caller,
// whose later reads and writes fail with EIO.
class TFaultFileSystem::THandle : public IFileHandle {
 public:
  THandle(TFaultFileSystem& fs, std::unique_ptr<IFileHandle> inner, std::string path)
      : fs_(fs), inner_(std::move(inner)), path_(std::move(path)) {
    fs_.handles_.push_back(this);
  }
  ~THandle() override { std::erase(fs_.handles_, this); }

  bool ReadAt(void* buffer, size_t count, uint64_t position, size_t& done) override {
    done = 0;
    if (!Enter()) return false;
    return Pass(inner_->ReadAt(buffer, count, position, done));
  }
  bool WriteAt(const void* buffer, size_t count, uint64_t position) override {
    if (!Enter()) return false;
    if (fs_.FailWrite) return Fail(EIO);
    // The old bytes must be read before the write replaces them, and the record is kept once the
    // write has succeeded. Writing 300 bytes at 900 in a file of 1000 saves the 100 bytes from 900
    // on and oldSize 1000; the undo writes them back and cuts the file from 1200 to 1000.
    TUndo u{TUndo::Write, path_, {}, position, count, {}, 0, false};
    if (!inner_->GetSize(u.oldSize)) return Pass(false);
    if (position < u.oldSize) {
      const uint64_t n = std::min<uint64_t>(count, u.oldSize - position);
      u.before.resize(n);
      size_t done = 0;
      if (!inner_->ReadAt(u.before.data(), n, position, done)) return Pass(false);
      u.before.resize(done);
    }
    if (!inner_->WriteAt(buffer, count, position)) return Pass(false);
    fs_.undo_.push_back(std::move(u));
    return true;
  }
  bool Sync() override {
    if (!Enter()) return false;
    if (fs_.FailSync) return Fail(EIO);
    if (!inner_->Sync()) return Pass(false);
    // Drops the writes and size changes recorded for this path, by whichever handle; the file's
    // creation or renaming can still be undone until its folder is synced.
    fs_.Forget(path_, true, false);
    return true;
  }
  bool GetSize(uint64_t& size) override { return Enter() && Pass(inner_->GetSize(size)); }
  bool SetSize(uint64_t size) override {
    if (!Enter()) return false;
    uint64_t old = 0;
    if (!inner_->GetSize(old)) return Pass(false);
    TUndo u{TUndo::Size, path_, {}, old, 0, {}, 0, false};
    if (size < old) {
      // Keep the cut tail as a write to play back.
      TUndo w{TUndo::Write, path_, {}, size, old - size, {}, old, false};
      w.before.resize(old - size);
      size_t done = 0;
      if (!inner_->ReadAt(w.before.data(), old - size, size, done)) return Pass(false);
      if (!inner_->SetSize(size)) return Pass(false);
      // Playback takes the tail first and the size, held in the record's position, after it.
      // Cutting 1000 to 600 saves 400 bytes at 600.
      fs_.undo_.push_back(std::move(u));
      fs_.undo_.push_back(std::move(w));
      return true;
    }
    if (!inner_->SetSize(size)) return Pass(false);
    fs_.undo_.push_back(std::move(u));
    return true;
  }
  bool Lock(uint64_t offset, uint64_t count) override {
    return Enter() && Pass(inner_->Lock(offset, count));
  }
  bool Unlock(uint64_t offset, uint64_t count) override {
    return Enter() && Pass(inner_->Unlock(offset, count));
  }
  bool IsLocked(uint64_t offset, uint64_t count) override {
    // A dead handle answers "locked", which makes its caller wait or fail, never write.
    return !Enter() || inner_->IsLocked(offset, count);
  }
  bool HoldsLocks() const override { return inner_ && inner_->HoldsLocks(); }
  int LastError() const override { return error_; }

  void Kill() { inner_.reset(); }

 private:
  bool Enter() {
    // A dead handle fails before the file system is entered, so its calls do not count towards
    // StopAfter.
    if (!inner_) return Fail(EIO);
    if (!fs_.Enter()) return Fail(EIO);
    return true;
  }
  // Needs a live inner handle, so it comes after Enter. A success leaves the error of an earlier
  // failure in place.
  bool Pass(bool ok) {
    if (!ok) error_ = inner_->LastError();
    return ok;
  }
  bool Fail(int e) {
    error_ = e;
    return false;
  }
  TFaultFileSystem& fs_;
  std::unique_ptr<IFileHandle> inner_;
  std::string path_;
  int error_ = 0;
};

TFaultFileSystem::~TFaultFileSystem() {
  for (THandle* h : handles_) h->Kill();
}

bool TFaultFileSystem::Enter() {
  ++Calls;
  // A negative StopAfter sets no limit. With 3, three calls pass and the fourth and later ones
  // fail until the counters are reset, as Crash does.
  if (StopAfter >= 0 && Calls > StopAfter) {
    error_ = EIO;
    return false;
  }
  return true;
}

void TFaultFileSystem::Forget(const std::string& path, bool data, bool entries) {
  std::erase_if(undo_, [&](const TUndo& u) {
    // Data records match by exact path, entry records by folder. A rename is recorded under its
    // new name, so it is the sync of the target's folder that makes it final.
    const bool isData = u.kind == TUndo::Write || u.kind == TUndo::Size;
    if (isData) return data && u.path == path;
    return entries && FolderOf(u.path) == FolderOf(path);
  });
}

void TFaultFileSystem::Crash(TCrashMode mode) {
  // Closes the inner handles first, so that neither their share modes nor their locks stand in the
  // way of the files reopened below.
  for (THandle* h : handles_) h->Kill();
  auto open = [&](const std::string& path) {
    return inner_.Open(path, TAccessMode::amReadWrite, TShareMode::smShareDenyNone,
                       TCreateMode::OpenExisting);
  };
  if (mode == TCrashMode::TearLast) {
    // Just the newest write that is still undoable is torn; the other changes stay as made.
    auto last = std::find_if(undo_.rbegin(), undo_.rend(),
                             [](const TUndo& u) { return u.kind == TUndo::Write; });
    if (last != undo_.rend() && last->length > 0) {
      // Whole sectors of the first half stay; the rest reads as before.
      const uint64_t keep = (last->length / 2) / 512 * 512;
      if (auto f = open(last->path)) {
        // A write of 3000 bytes keeps (3000 / 2) / 512 * 512 = 1024; one below 1024 bytes keeps 0
        // and is undone whole. If the 3000 bytes went to 900 in a file of 1000, the 100 saved
        // bytes lie inside the kept part and are not put back, and the file is cut to 900 + 1024 =
        // 1924.
        if (last->before.size() > keep)
          f->WriteAt(last->before.data() + keep, last->before.size() - keep, last->position + keep);
        const uint64_t end = std::max(last->oldSize, last->position + keep);
        uint64_t size = 0;
        if (f->GetSize(size) && size > end) f->SetSize(end);
      }
    }
  } else {
    // Each record describes the state just before its own change, so it fits again once the later
    // changes are undone.
    for (auto it = undo_.rbegin(); it != undo_.rend(); ++it) {
      const TUndo& u = *it;
      switch (u.kind) {
        case TUndo::Write:
          if (auto f = open(u.path)) {
            if (!u.before.empty()) f->WriteAt(u.before.data(), u.before.size(), u.position);
            uint64_t size = 0;
            if (f->GetSize(size) && size > u.oldSize) f->SetSize(u.oldSize);
          }
          break;
        case TUndo::Size:
          if (auto f = open(u.path)) f->SetSize(u.position);
          break;
        case TUndo::Created:
          inner_.Delete(u.path);
          break;
        case TUndo::Deleted:
          if (auto f = inner_.Open(u.path, TAccessMode::amReadWrite, TShareMode::smShareDenyNone,
                                   TCreateMode::CreateAlways)) {
            f->WriteAt(u.before.data(), u.before.size(), 0);
            f.reset();
            if (u.readOnly) inner_.SetReadOnly(u.path, true);
          }
          break;
        case TUndo::Renamed:
          inner_.Rename(u.path, u.other);
          break;
      }
    }
  }
  // What is left now counts as durable, and the file system takes calls again without faults, as
  // after a restart.
  undo_.clear();
  Calls = 0;
  StopAfter = -1;
  FailSync = FailWrite = false;
}

std::unique_ptr<IFileHandle> TFaultFileSystem::Open(const std::string& path, TAccessMode access,
                                                    TShareMode share, TCreateMode create) {
  if (!Enter()) return nullptr;
  const bool existed = inner_.Exists(path);
  std::string before;
  bool readOnly = false;
  if (existed && create == TCreateMode::CreateAlways) {
    // CreateAlways empties the file, so its bytes and read-only flag have to be taken before the
    // open below.
    before = [&] {
      auto f = inner_.Open(path, TAccessMode::amReadOnly, TShareMode::smShareDenyNone,
                           TCreateMode::OpenExisting);
      std::string bytes;
      uint64_t size = 0;
      if (f && f->GetSize(size)) {
        bytes.resize(size);
        size_t done = 0;
        f->ReadAt(bytes.data(), size, 0, done);
        bytes.resize(done);
      }
      return bytes;
    }();
    readOnly = inner_.IsReadOnly(path);
  }
  auto h = inner_.Open(path, access, share, create);
  if (!h) {
    error_ = inner_.LastError();
    return nullptr;
  }
  if (create == TCreateMode::CreateAlways) {
    // The order matters: played back newest first, Created removes the new file and Deleted then
    // restores the old one under the same name.
    if (existed) undo_.push_back({TUndo::Deleted, path, {}, 0, 0, std::move(before), 0, readOnly});
    undo_.push_back({TUndo::Created, path, {}, 0, 0, {}, 0, false});
  }
  return std::make_unique<THandle>(*this, std::move(h), path);
}

bool TFaultFileSystem::Exists(const std::string& path) {
  if (!Enter()) return false;
  return inner_.Exists(path);
}

bool TFaultFileSystem::IsReadOnly(const std::string& path) {
  if (!Enter()) return false;
  return inner_.IsReadOnly(path);
}

bool TFaultFileSystem::SetReadOnly(const std::string& path, bool readOnly) {
  if (!Enter()) return false;
  if (inner_.SetReadOnly(path, readOnly)) return true;
  error_ = inner_.LastError();
  return false;
}

bool TFaultFileSystem::Delete(const std::string& path) {
  if (!Enter()) return false;
  std::string before;
  if (auto f = inner_.Open(path, TAccessMode::amReadOnly, TShareMode::smShareDenyNone,
                           TCreateMode::OpenExisting)) {
    uint64_t size = 0;
    if (f->GetSize(size)) {
      before.resize(size);
      size_t done = 0;
      f->ReadAt(before.data(), size, 0, done);
      before.resize(done);
    }
  }
  const bool readOnly = inner_.IsReadOnly(path);
  if (!inner_.Delete(path)) {
    error_ = inner_.LastError();
    return false;
  }
  undo_.push_back({TUndo::Deleted, path, {}, 0, 0, std::move(before), 0, readOnly});
  return true;
}

bool TFaultFileSystem::Rename(const std::string& from, const std::string& to) {
  if (!Enter()) return false;
  // A rename over another file replaces it: until the folder is synced a crash may bring the
  // replaced file back, so its bytes are kept as for a deletion.
  // The file may be open for this program alone (its share mode), which a rename ignores: its
  // bytes are read past the share modes.
  std::string replaced;
  const bool replacing = inner_.Exists(to);
  const bool replacedReadOnly = replacing && inner_.IsReadOnly(to);
  if (replacing) {
    // An inner file system other than the one in memory is read through the disk, so its paths
    // must be real ones.
    if (auto* memory = dynamic_cast<TMemoryFileSystem*>(&inner_)) {
      replaced = memory->Contents(to);
    } else {
      std::ifstream in(to, std::ios::binary);
      replaced.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  if (!inner_.Rename(from, to)) {
    error_ = inner_.LastError();
    return false;
  }
  // Recorded before the rename, so that playback first renames the file back, which frees the name
  // for the replaced one.
  if (replacing)
    undo_.push_back({TUndo::Deleted, to, {}, 0, 0, std::move(replaced), 0, replacedReadOnly});
  undo_.push_back({TUndo::Renamed, to, from, 0, 0, {}, 0, false});
  return true;
}

bool TFaultFileSystem::SyncFolderOf(const std::string& path) {
  if (!Enter()) return false;
  if (FailSync) {
    error_ = EIO;
    return false;
  }
  if (!inner_.SyncFolderOf(path)) {
    error_ = inner_.LastError();
    return false;
  }
  // Fixes the creations, deletions and renames in the whole folder, not just that of this path;
  // written data stays undoable until its own file is synced.
  Forget(path, false, true);
  return true;
}

}  // namespace files
