/*
 * Keeps pages in memory and serves them to a page manager through its internal add, read, write
 * and sync hooks. A write replaces a slot's current bytes and marks the slot unsynced; a sync
 * copies marked slots to their durable bytes, and a restart copies back the other way. Managers
 * share the store by pointer, so a later one finds the pages an earlier one left. Writes and syncs
 * draw on one call counter, which decides where an injected fault falls.
 */
#include "tests/support/engine/PageStorageDouble.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "engine/core/QorErrors.h"
#include "engine/core/QorException.h"

namespace pagetest {

// ---- TPageStore ------------------------------------------------------------------------------

int32_t TPageStore::Allocate() {
  int32_t n;
  // The set is ordered, so its first element is the lowest: after releasing 5 and then 2, the next
  // calls give 2, then 5, and only then a new slot at the end.
  if (!freed_.empty()) {
    n = *freed_.begin();
    freed_.erase(freed_.begin());
  } else {
    n = static_cast<int32_t>(slots_.size());
    slots_.emplace_back();
  }
  slots_[n].allocated = true;
  ++allocatedCount_;
  return n;
}

void TPageStore::Release(int32_t n) {
  if (!IsAllocated(n)) throw std::logic_error("page released twice: " + std::to_string(n));
  // Clearing the slot also clears its unsynced mark, though the number may stay in unsynced_. If
  // the page is allocated and written again, the number is listed twice, and Sync copies it only
  // on the first pass.
  slots_[n] = Slot{};
  --allocatedCount_;
  freed_.insert(n);
}

std::vector<uint8_t>& TPageStore::BytesToWrite(int32_t n) {
  Slot& s = slots_.at(n);
  if (!KeepDurableCopies) return s.bytes;
  if (!s.unsynced) unsynced_.push_back(n);
  s.unsynced = true;
  return s.bytes;
}

void TPageStore::Sync() {
  for (int32_t n : unsynced_) {
    Slot& s = slots_[n];
    if (s.allocated && s.unsynced) s.durable = s.bytes;
    s.unsynced = false;
  }
  unsynced_.clear();
}

void TPageStore::DropUnsynced() {
  if (!KeepDurableCopies) throw std::logic_error("a restart needs the durable copies");
  for (int32_t n : unsynced_) {
    // A page written but never synced has an empty durable copy, so it becomes empty here and
    // InternalReadPage then refuses it.
    Slot& s = slots_[n];
    if (s.unsynced) s.bytes = s.durable;
    s.unsynced = false;
  }
  unsynced_.clear();
}

// ---- TMemoryStorage --------------------------------------------------------------------------

TMemoryStorage::TMemoryStorage(bool withHeader, int32_t cacheCapacity)
    : TMemoryStorage(std::make_shared<TPageStore>(), 4096, withHeader ? 40 : 0, cacheCapacity) {}

TMemoryStorage::TMemoryStorage(std::shared_ptr<TPageStore> store, uint16_t pageSize,
                               uint16_t pageHeaderSize, int32_t cacheCapacity)
    : store_(std::move(store)) {
  SetPageGeometry(pageSize, pageHeaderSize);
  if (cacheCapacity >= 0) SetCacheCapacity(cacheCapacity);
  fPageCount_ = static_cast<int32_t>(store_->AllocatedCount());
}

std::unique_ptr<TMemoryStorage> TMemoryStorage::Reopen() const {
  // This changes the shared store, so the old manager's later reads see the rolled-back bytes too.
  store_->DropUnsynced();
  return std::make_unique<TMemoryStorage>(store_, PageSize(), PageHeaderSize(), CacheCapacity());
}

void TMemoryStorage::InternalAddPage(qor::TQorPage& page) {
  page.SetPageNo(static_cast<qor::TQorPageNo>(store_->Allocate()));
  page.AllocPageBuffer();
  fPageCount_ = static_cast<int32_t>(store_->AllocatedCount());
}

void TMemoryStorage::InternalRemovePage(qor::TQorPageNo pageNo) {
  store_->Release(qor::ToInt(pageNo));
  fPageCount_ = static_cast<int32_t>(store_->AllocatedCount());
}

bool TMemoryStorage::InternalReadPage(qor::TQorPage& page) {
  ++Reads;
  if (FailRead && FailRead(page.PageNo())) return false;
  const int32_t n = qor::ToInt(page.PageNo());
  if (!store_->IsAllocated(n) || store_->Bytes(n).empty()) return false;
  if (!page.PageBuffer()) page.AllocPageBuffer();
  std::memcpy(page.PageBuffer(), store_->Bytes(n).data(), PageSize());
  page.SetReloaded(true);
  return true;
}

int32_t TMemoryStorage::InternalReadPageState(qor::TQorPage& page) {
  const int32_t n = qor::ToInt(page.PageNo());
  if (StampReleased || !store_->IsAllocated(n) || store_->Bytes(n).size() < 8)
    return qor::PageStateReleased;
  int32_t state;
  std::memcpy(&state, store_->Bytes(n).data() + 4, 4);
  return state;
}

void TMemoryStorage::InternalWritePage(qor::TQorPage& page) {
  const int32_t n = qor::ToInt(page.PageNo());
  if (!store_->IsAllocated(n)) throw std::logic_error("write to a free page: " + std::to_string(n));
  // The number is used up even when the call fails. With FailAtCall at 3, two page writes pass and
  // the sync after them fails.
  const bool fails = Faults.Fails(++Faults.Calls);
  // A plain failure leaves before the count, the stamp and the stored bytes change; a torn write
  // goes on and changes all three.
  if (fails && !Faults.TearWrites)
    throw qor::EQorException(qor::err::FileWriteFailed, qor::msg::FileWriteFailed,
                             {"pages", std::strerror(EIO)});
  ++Writes;
  if (PageHeaderSize() > 0) {
    auto& state = page.PageHeader()->State;
    state = state >= qor::PageStateMax ? 0 : state + 1;
  }
  std::vector<uint8_t>& stored = store_->BytesToWrite(n);
  if (fails) {
    // The first half reaches the storage; the rest keeps what was there (zeros if nothing).
    stored.resize(PageSize());
    std::memcpy(stored.data(), page.PageBuffer(), PageSize() / 2);
    throw qor::EQorException(qor::err::FileWriteFailed, qor::msg::FileWriteFailed,
                             {"pages", std::strerror(EIO)});
  }
  stored.assign(page.PageBuffer(), page.PageBuffer() + PageSize());
}

void TMemoryStorage::InternalSync() {
  // Raising before the store syncs keeps the unsynced marks, so Reopen still drops those writes.
  if (Faults.Fails(++Faults.Calls))
    throw qor::EQorException(qor::err::FileSyncFailed, qor::msg::FileSyncFailed,
                             {"pages", std::strerror(EIO)});
  ++Syncs;
  store_->Sync();
}

}  // namespace pagetest
