// The rollback journal of one commit; its layout and rules are told in DiskPageManager.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/files/FileSeam.h"

namespace qor {

class TQorDiskPageManager;

class TQorRollbackJournal {
 public:
  static constexpr uint32_t HeaderSize = 40;
  static constexpr uint32_t RecordHeaderSize = 16;

  explicit TQorRollbackJournal(TQorDiskPageManager& pageManager);
  ~TQorRollbackJournal();

  // Creates the journal (replacing any) for a file of `fileLength` bytes whose head carries
  // `headState`. 41002 when it cannot be made. A journal kept open by Retire is written again
  // from its start instead: its records are made under a salt none of its earlier ones had, so
  // that an older record left past the new ones never checks.
  void Begin(uint64_t fileLength, int32_t headState);
  // Queues the before-image of [offset, offset + length) as the file holds it now; bytes at or
  // past the length the file had at Begin need none.
  void AddRange(uint64_t offset, uint64_t length);
  // The same for whole pages; a page already kept is skipped. Numbers in increasing order make
  // one read per run of neighbours.
  void AddPages(const std::vector<int32_t>& pageNos);
  // Marks a page as needing no before-image (it held nothing before the commit).
  void Skip(int32_t pageNo) {
    if (pageNo < 0) return;
    if (kept_.size() <= size_t(pageNo)) kept_.resize(size_t(pageNo) + 1024, false);
    kept_[pageNo] = true;
  }
  bool HasPage(int32_t pageNo) const {
    return pageNo >= 0 && size_t(pageNo) < kept_.size() && kept_[pageNo];
  }
  // Writes what is queued and syncs the journal (and, the first time, its folder entry).
  void Sync();
  // Whether something was queued since the last Sync.
  bool Pending() const { return !buffer_.empty(); }
  // The commit is stored and the file synced: the journal goes.
  void Finish();
  // The commit is stored and the file synced: the journal's header is cleared in place and the
  // file kept open for the next commit (no folder entry to make, remove and sync per commit).
  // The head's State moved on with that sync, so the journal is already dead without the clear;
  // the clear is not synced. False (and the file closed) when the clear could not be written:
  // Finish then removes it.
  bool Retire();
  // Bytes of the journal written by this commit.
  uint64_t Size() const { return end_; }

  // Plays back a journal left beside the file when it is hot, else removes it. The caller holds
  // the header lock. True when it rolled a commit back.
  static bool Recover(TQorDiskPageManager& pageManager);

 private:
  void Flush();
  [[noreturn]] void Fail(const char* what, int error);

  TQorDiskPageManager& pm_;
  std::string name_;
  std::unique_ptr<files::IFileHandle> file_;
  uint64_t fileLength_ = 0;
  uint64_t end_ = 0;  // bytes of the journal written
  uint32_t salt_ = 0;
  bool folderSynced_ = false;
  std::vector<uint8_t> buffer_;
  std::vector<bool> kept_;
};

}  // namespace qor
