// An in-memory storage behind the page manager, for tests and benchmarks: pages of 4096 bytes
// with or without the 40-byte header, numbers handed out lowest free first, read failures on
// request. It refuses what a real storage would corrupt on: releasing a free number, writing or
// reading a number that is not allocated.
#pragma once

#include <cstring>
#include <functional>
#include <set>
#include <stdexcept>
#include <vector>

#include "engine/core/Pages.h"

namespace pagetest {

class TMemoryStorage : public qor::TQorPageManager {
 public:
  explicit TMemoryStorage(bool withHeader, int32_t cacheCapacity = -1) {
    SetPageGeometry(4096, withHeader ? 40 : 0);
    if (cacheCapacity >= 0) SetCacheCapacity(cacheCapacity);
  }
  ~TMemoryStorage() override = default;

  // Called before each read; answering true makes the read fail.
  std::function<bool(qor::TQorPageNo)> FailRead;
  int Reads = 0, Writes = 0;

  bool IsAllocated(int32_t n) const {
    return n >= 0 && n < int32_t(slots_.size()) && slots_[n].allocated;
  }
  size_t AllocatedCount() const { return allocatedCount_; }

  void SetCapacity(int32_t c) { SetCacheCapacity(c); }
  // The stored bytes of a page, for changes "by another program"; empty when never written.
  std::vector<uint8_t>& StoredBytes(int32_t n) { return slots_.at(n).bytes; }
  // Whether a stored stamp reads as that of a released page.
  bool StampReleased = false;

 protected:
  void InternalAddPage(qor::TQorPage& page) override {
    int32_t n;
    if (!freed_.empty()) {
      n = *freed_.begin();
      freed_.erase(freed_.begin());
    } else {
      n = static_cast<int32_t>(slots_.size());
      slots_.emplace_back();
    }
    slots_[n].allocated = true;
    ++allocatedCount_;
    page.FPageNo = static_cast<qor::TQorPageNo>(n);
    page.AllocPageBuffer();
    fPageCount_ = static_cast<int32_t>(allocatedCount_);
  }
  void InternalRemovePage(qor::TQorPageNo pageNo) override {
    const int32_t n = qor::ToInt(pageNo);
    if (!IsAllocated(n)) throw std::logic_error("page released twice: " + std::to_string(n));
    slots_[n] = Slot{};
    --allocatedCount_;
    freed_.insert(n);
    fPageCount_ = static_cast<int32_t>(allocatedCount_);
  }
  bool InternalReadPage(qor::TQorPage& page) override {
    ++Reads;
    if (FailRead && FailRead(page.FPageNo)) return false;
    const int32_t n = qor::ToInt(page.FPageNo);
    if (!IsAllocated(n) || slots_[n].bytes.empty()) return false;
    if (!page.FPageBuffer) page.AllocPageBuffer();
    std::memcpy(page.FPageBuffer, slots_[n].bytes.data(), PageSize());
    page.FReloaded = true;
    return true;
  }
  int32_t InternalReadPageState(qor::TQorPage& page) override {
    const int32_t n = qor::ToInt(page.FPageNo);
    if (StampReleased || !IsAllocated(n) || slots_[n].bytes.size() < 8)
      return qor::PageStateReleased;
    int32_t state;
    std::memcpy(&state, slots_[n].bytes.data() + 4, 4);
    return state;
  }
  void InternalWritePage(qor::TQorPage& page) override {
    const int32_t n = qor::ToInt(page.FPageNo);
    if (!IsAllocated(n)) throw std::logic_error("write to a free page: " + std::to_string(n));
    ++Writes;
    if (PageHeaderSize() > 0) {
      auto& state = page.PageHeader()->State;
      state = state >= qor::PageStateMax ? 0 : state + 1;
    }
    slots_[n].bytes.assign(page.FPageBuffer, page.FPageBuffer + PageSize());
  }

 private:
  struct Slot {
    bool allocated = false;
    std::vector<uint8_t> bytes;  // empty until first written
  };
  std::vector<Slot> slots_;
  size_t allocatedCount_ = 0;
  std::set<int32_t> freed_;  // released numbers, handed out again lowest first
};

// The same storage with smaller pages and no header, so that trees grow deep with few entries.
class TSizedStorage : public TMemoryStorage {
 public:
  explicit TSizedStorage(uint16_t pageSize) : TMemoryStorage(false) {
    SetPageGeometry(pageSize, 0);
  }
};

}  // namespace pagetest
