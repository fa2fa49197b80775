// An in-memory storage behind the page manager, for tests, fuzz targets and benchmarks: pages of
// 4096 bytes with or without the 40-byte header, numbers handed out lowest free first.
//
// The stored pages live in a TPageStore apart from the manager, so that a test can drop the
// manager after a failure and open another over the same store, as a program does after a
// crash. The store keeps two copies of each page: what reads see (the system's cache) and what
// the last sync made durable; Reopen forgets every write not synced since.
//
// Faults on request: failed reads (FailRead), and through Faults the storage calls of a commit
// (each page write and the sync) numbered from 1: the call numbered FailAtCall fails, a write by
// raising before it stores anything or, with TearWrites, after storing only the first half of
// the page; with StopAfter every later call fails as well, as a disk that is gone.
//
// It refuses what a real storage would corrupt on: releasing a free number, writing or reading a
// number that is not allocated (std::logic_error). Failures it injects raise EQorException of
// kind IO (40209 write, 40211 sync), as the file streams do.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "engine/core/Pages.h"

namespace pagetest {

// The stored pages and their allocation.
class TPageStore {
 public:
  bool IsAllocated(int32_t n) const {
    return n >= 0 && n < int32_t(slots_.size()) && slots_[n].allocated;
  }
  size_t AllocatedCount() const { return allocatedCount_; }
  int32_t Allocate();
  void Release(int32_t n);
  // What reads see; empty while never written.
  const std::vector<uint8_t>& Bytes(int32_t n) const { return slots_.at(n).bytes; }
  // The bytes to write into; they count as unsynced from then on.
  std::vector<uint8_t>& BytesToWrite(int32_t n);
  // What survives Reopen; empty while never synced.
  const std::vector<uint8_t>& DurableBytes(int32_t n) const { return slots_.at(n).durable; }
  void Sync();
  // A restart: every page reads as it was at the last sync.
  void DropUnsynced();
  // Whether syncs keep the durable copies that a restart goes back to. A benchmark that measures
  // the page manager turns it off, so that the double's copies do not count as the manager's
  // work; DropUnsynced then raises std::logic_error.
  bool KeepDurableCopies = true;

 private:
  struct Slot {
    bool allocated = false;
    bool unsynced = false;
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> durable;
  };
  std::vector<Slot> slots_;
  std::vector<int32_t> unsynced_;  // written since the last sync, so a sync costs its writes only
  size_t allocatedCount_ = 0;
  std::set<int32_t> freed_;  // released numbers, handed out again lowest first
};

struct TStorageFaults {
  // Write and sync calls made so far; the next one is number Calls + 1.
  int64_t Calls = 0;
  // The call that fails (none while 0).
  int64_t FailAtCall = 0;
  bool TearWrites = false;
  bool StopAfter = false;
  // Whether call number n fails.
  bool Fails(int64_t n) const {
    return FailAtCall > 0 && (n == FailAtCall || (StopAfter && n > FailAtCall));
  }
};

class TMemoryStorage : public qor::TQorPageManager {
 public:
  explicit TMemoryStorage(bool withHeader, int32_t cacheCapacity = -1);
  // A manager over an existing store (pages of pageSize bytes).
  TMemoryStorage(std::shared_ptr<TPageStore> store, uint16_t pageSize, uint16_t pageHeaderSize,
                 int32_t cacheCapacity = -1);
  ~TMemoryStorage() override = default;

  // Called before each read; answering true makes the read fail.
  std::function<bool(qor::TQorPageNo)> FailRead;
  TStorageFaults Faults;
  int Reads = 0, Writes = 0, Syncs = 0;

  bool IsAllocated(int32_t n) const { return store_->IsAllocated(n); }
  size_t AllocatedCount() const { return store_->AllocatedCount(); }
  const std::shared_ptr<TPageStore>& Store() const { return store_; }
  // A new manager over this one's store after a restart (unsynced writes dropped). This one is
  // left as it is; the caller stops using it.
  std::unique_ptr<TMemoryStorage> Reopen() const;

  void SetCapacity(int32_t c) { SetCacheCapacity(c); }
  // The stored bytes of a page, for changes "by another program"; empty when never written.
  std::vector<uint8_t>& StoredBytes(int32_t n) { return store_->BytesToWrite(n); }
  // Whether a stored stamp reads as that of a released page.
  bool StampReleased = false;

 protected:
  void InternalAddPage(qor::TQorPage& page) override;
  void InternalRemovePage(qor::TQorPageNo pageNo) override;
  bool InternalReadPage(qor::TQorPage& page) override;
  int32_t InternalReadPageState(qor::TQorPage& page) override;
  void InternalWritePage(qor::TQorPage& page) override;
  void InternalSync() override;

 private:
  std::shared_ptr<TPageStore> store_;
};

// The same storage with smaller pages and no header, so that trees grow deep with few entries.
class TSizedStorage : public TMemoryStorage {
 public:
  explicit TSizedStorage(uint16_t pageSize) : TMemoryStorage(false) {
    SetPageGeometry(pageSize, 0);
  }
};

}  // namespace pagetest
