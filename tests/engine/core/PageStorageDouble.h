// An in-memory storage behind the page manager, for tests and benchmarks: pages of 4096 bytes
// with or without the 40-byte header, numbers handed out lowest free first, read failures on
// request. It refuses what a real storage would corrupt on: releasing a free number, writing or
// reading a number that is not allocated.
#pragma once

#include <cstring>
#include <functional>
#include <map>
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
  // What the storage holds: written pages by number.
  std::map<int32_t, std::vector<uint8_t>> Stored;
  std::set<int32_t> Allocated;
  int Reads = 0, Writes = 0;

  void SetCapacity(int32_t c) { SetCacheCapacity(c); }

 protected:
  void InternalAddPage(qor::TQorPage& page) override {
    int32_t n = static_cast<int32_t>(Allocated.size());
    if (!freed_.empty()) {
      n = *freed_.begin();
      freed_.erase(freed_.begin());
    } else {
      n = next_++;
    }
    Allocated.insert(n);
    page.FPageNo = static_cast<qor::TQorPageNo>(n);
    page.AllocPageBuffer();
    fPageCount_ = static_cast<int32_t>(Allocated.size());
  }
  void InternalRemovePage(qor::TQorPageNo pageNo) override {
    const int32_t n = qor::ToInt(pageNo);
    if (!Allocated.erase(n)) throw std::logic_error("page released twice: " + std::to_string(n));
    freed_.insert(n);
    Stored.erase(n);
    fPageCount_ = static_cast<int32_t>(Allocated.size());
  }
  bool InternalReadPage(qor::TQorPage& page) override {
    ++Reads;
    if (FailRead && FailRead(page.FPageNo)) return false;
    const auto it = Stored.find(qor::ToInt(page.FPageNo));
    if (it == Stored.end()) return false;
    if (!page.FPageBuffer) page.AllocPageBuffer();
    std::memcpy(page.FPageBuffer, it->second.data(), PageSize());
    page.FReloaded = true;
    return true;
  }
  void InternalWritePage(qor::TQorPage& page) override {
    const int32_t n = qor::ToInt(page.FPageNo);
    if (!Allocated.count(n)) throw std::logic_error("write to a free page: " + std::to_string(n));
    ++Writes;
    if (PageHeaderSize() > 0) {
      auto& state = page.PageHeader()->State;
      state = state >= qor::PageStateMax ? 0 : state + 1;
    }
    Stored[n].assign(page.FPageBuffer, page.FPageBuffer + PageSize());
  }

 private:
  std::set<int32_t> freed_;  // released numbers, handed out again lowest first
  int32_t next_ = 0;
};

}  // namespace pagetest
