// Files in memory behind the file seam; see FileSeam.h. Every handle is its own lock owner, as
// an open file description of its own process would be.
#include <cerrno>
#include <cstring>
#include <list>

#include "platform/files/FileSeam.h"
#include "platform/files/RangeSet.h"

namespace files {

// The state all handles of one file share. The map and each handle own it jointly, so it outlives
// a rename or replacement of its map entry while a handle is open. Handles keep the counts; Open
// and Delete read them to refuse conflicting use.
struct TMemoryFileSystem::TNode {
  std::string data;
  bool readOnly = false;
  int openers = 0, writers = 0, denyWriters = 0;
  // A flag is enough: an exclusive open requires that no other handle exists, and then keeps
  // others out.
  bool exclusive = false;
  std::list<TRangeSet*> ledgers;  // of the open handles
};

namespace {

// Files larger than this are refused: a test double, not a disk.
constexpr uint64_t kMaxMemoryFile = uint64_t{1} << 31;

class TMemoryHandle : public IFileHandle {
 public:
  using TNode = TMemoryFileSystem::TNode;
  // Registers without checking; Open must have ruled out share conflicts first. The node keeps the
  // address of ledger_, so the handle must stay where it was built.
  TMemoryHandle(std::shared_ptr<TNode> node, TAccessMode access, TShareMode share)
      : node_(std::move(node)), access_(access), share_(share) {
    ++node_->openers;
    if (access_ == TAccessMode::amReadWrite) ++node_->writers;
    if (share_ == TShareMode::smShareDenyWrite) ++node_->denyWriters;
    if (share_ == TShareMode::smExclusive) node_->exclusive = true;
    node_->ledgers.push_back(&ledger_);
  }
  // Mirrors the constructor step by step. Taking the ledger off the list is what releases the
  // locks, as other handles look for them only there.
  ~TMemoryHandle() override {
    --node_->openers;
    if (access_ == TAccessMode::amReadWrite) --node_->writers;
    if (share_ == TShareMode::smShareDenyWrite) --node_->denyWriters;
    if (share_ == TShareMode::smExclusive) node_->exclusive = false;
    node_->ledgers.remove(&ledger_);
  }

  bool ReadAt(void* buffer, size_t count, uint64_t position, size_t& done) override {
    done = 0;
    // At or past the end nothing is read and the call still succeeds. With 10 bytes of data, 5
    // asked at position 8 give 2.
    if (position < node_->data.size()) {
      done = std::min<uint64_t>(count, node_->data.size() - position);
      std::memcpy(buffer, node_->data.data() + position, done);
    }
    return true;
  }
  bool WriteAt(const void* buffer, size_t count, uint64_t position) override {
    if (access_ != TAccessMode::amReadWrite) return Fail(EBADF);
    // The position is tested first so that the subtraction cannot wrap; position + count below
    // then cannot overflow either.
    if (position > kMaxMemoryFile || count > kMaxMemoryFile - position) return Fail(EFBIG);
    if (count == 0) return true;
    // A gap before the position reads as zeros: 2 bytes written at 10 into a 4-byte file make it
    // 12 long, with 4 to 9 zero.
    if (node_->data.size() < position + count) node_->data.resize(position + count, '\0');
    std::memcpy(node_->data.data() + position, buffer, count);
    return true;
  }
  bool Sync() override { return true; }
  bool GetSize(uint64_t& size) override {
    size = node_->data.size();
    return true;
  }
  bool SetSize(uint64_t size) override {
    if (access_ != TAccessMode::amReadWrite) return Fail(EBADF);
    if (size > kMaxMemoryFile) return Fail(EFBIG);
    node_->data.resize(size, '\0');
    return true;
  }
  bool Lock(uint64_t offset, uint64_t count) override {
    if (count == 0) return Fail(EINVAL);
    // All other ledgers are checked before anything is added, so a refusal leaves this one
    // unchanged. The handle's own ranges are skipped, which lets it lock them again.
    for (const TRangeSet* other : node_->ledgers)
      if (other != &ledger_ && other->Overlaps(offset, count)) return Fail(EAGAIN);
    ledger_.Add(offset, count);
    return true;
  }
  bool Unlock(uint64_t offset, uint64_t count) override {
    if (count == 0) return Fail(EINVAL);
    ledger_.Remove(offset, count);
    return true;
  }
  bool IsLocked(uint64_t offset, uint64_t count) override {
    // Unlike in Lock, the handle's own ledger counts here.
    for (const TRangeSet* any : node_->ledgers)
      if (any->Overlaps(offset, count)) return true;
    return false;
  }
  bool HoldsLocks() const override { return !ledger_.Empty(); }
  int LastError() const override { return error_; }

 private:
  // Successful calls do not clear the error, so it means something only after a false answer.
  bool Fail(int e) {
    error_ = e;
    return false;
  }
  std::shared_ptr<TNode> node_;
  TAccessMode access_;
  TShareMode share_;
  TRangeSet ledger_;
  int error_ = 0;
};

}  // namespace

TMemoryFileSystem::TMemoryFileSystem() = default;
TMemoryFileSystem::~TMemoryFileSystem() = default;

std::unique_ptr<IFileHandle> TMemoryFileSystem::Open(const std::string& path, TAccessMode access,
                                                     TShareMode share, TCreateMode create) {
  if (path.empty()) {
    error_ = ENOENT;
    return nullptr;
  }
  if (create == TCreateMode::CreateAlways) {
    // Delete refuses while a handle is open and has then already set EBUSY.
    if (Exists(path) && !Delete(path)) return nullptr;
    files_[path] = std::make_shared<TNode>();
  }
  auto it = files_.find(path);
  if (it == files_.end()) {
    error_ = ENOENT;
    return nullptr;
  }
  TNode& n = *it->second;
  // Checked only when opening: a handle already open for writing keeps writing after SetReadOnly.
  if (access == TAccessMode::amReadWrite && n.readOnly && create != TCreateMode::CreateAlways) {
    error_ = EACCES;
    return nullptr;
  }
  // Share modes are tested both ways. A reader that denies writes blocks a later writer through
  // denyWriters, and an open writer blocks a later deny-write opener through writers. A node just
  // made by CreateAlways has no openers and passes.
  const bool conflict = n.exclusive || (share == TShareMode::smExclusive && n.openers > 0) ||
                        (access == TAccessMode::amReadWrite && n.denyWriters > 0) ||
                        (share == TShareMode::smShareDenyWrite && n.writers > 0);
  if (conflict) {
    error_ = EBUSY;
    return nullptr;
  }
  return std::make_unique<TMemoryHandle>(it->second, access, share);
}

bool TMemoryFileSystem::Exists(const std::string& path) {
  return files_.count(path) > 0;
}

bool TMemoryFileSystem::IsReadOnly(const std::string& path) {
  auto it = files_.find(path);
  return it != files_.end() && it->second->readOnly;
}

bool TMemoryFileSystem::SetReadOnly(const std::string& path, bool readOnly) {
  auto it = files_.find(path);
  if (it == files_.end()) {
    error_ = ENOENT;
    return false;
  }
  it->second->readOnly = readOnly;
  return true;
}

bool TMemoryFileSystem::Delete(const std::string& path) {
  auto it = files_.find(path);
  if (it == files_.end()) {
    error_ = ENOENT;
    return false;
  }
  if (it->second->openers > 0) {
    error_ = EBUSY;
    return false;
  }
  files_.erase(it);
  return true;
}

bool TMemoryFileSystem::Rename(const std::string& from, const std::string& to) {
  auto it = files_.find(from);
  if (it == files_.end()) {
    error_ = ENOENT;
    return false;
  }
  // Held before the erase, which ends the iterator. Erasing first also keeps the file when both
  // names are equal. Open handles follow the node to its new name; a file already under `to` loses
  // its entry.
  auto node = it->second;
  files_.erase(it);
  files_[to] = std::move(node);
  return true;
}

std::string TMemoryFileSystem::Contents(const std::string& path) const {
  auto it = files_.find(path);
  return it == files_.end() ? std::string() : it->second->data;
}

void TMemoryFileSystem::Put(const std::string& path, const std::string& bytes) {
  // An existing node is kept, so open handles see the new bytes, and its share counts and
  // read-only flag stay. Neither is checked here.
  auto& node = files_[path];
  if (!node) node = std::make_shared<TNode>();
  node->data = bytes;
}

}  // namespace files
