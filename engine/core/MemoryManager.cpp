#include "engine/core/MemoryManager.h"

#include <sys/mman.h>
#include <unistd.h>

#include <bit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>

#include "engine/core/QorErrors.h"
#include "engine/core/QorException.h"

namespace qor {

namespace {

constexpr uint32_t HeadMarker = 0xACCACCACu;
constexpr uint32_t TailMarker = 0xACCEACCEu;
// Header and trailer bytes of a block.
constexpr int64_t Overhead = 13;
// Distance from the start of the raw allocation to the data: 7 bytes of padding, then the
// 9 header bytes.
constexpr int64_t Lead = 16;
constexpr int64_t SizeAt = -9;
constexpr int64_t MethodAt = -5;
constexpr int64_t HeadAt = -4;

enum : uint8_t { mmHeap = 0, mmMapped = 1, mmGlobal = 2 };

static_assert(std::endian::native == std::endian::little, "block headers are little-endian");

uint32_t Load32(const unsigned char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

void Store32(unsigned char* p, uint32_t v) {
  std::memcpy(p, &v, 4);
}

unsigned char* Bytes(void* p) {
  return static_cast<unsigned char*>(p);
}
const unsigned char* Bytes(const void* p) {
  return static_cast<const unsigned char*>(p);
}

bool HasHeadMarker(const void* data) {
  return Load32(Bytes(data) + HeadAt) == HeadMarker;
}

int64_t StoredSize(const void* data) {
  return static_cast<int32_t>(Load32(Bytes(data) + SizeAt));
}

// A header as the manager writes it: the head marker, a positive size and a known method.
bool ValidHeader(const void* data) {
  const int64_t size = StoredSize(data);
  return HasHeadMarker(data) && size > 0 && Bytes(data)[MethodAt] <= mmGlobal;
}

std::atomic<uint64_t> nextManagerId{1};

// The cell last used by this thread, kept apart from the holder so the common case is two plain
// thread-local reads.
thread_local uint64_t cachedId = 0;
thread_local TQorMemoryManager::TCounterCell* cachedCell = nullptr;
// Set once the holder is gone at thread end; counting then goes to the shared total.
thread_local bool cellsGone = false;

// The counter cells this thread holds, one per manager it has used; given back when the thread
// ends so that a later thread can take them over with their counts.
struct TThreadCells {
  std::vector<std::pair<uint64_t, std::shared_ptr<TQorMemoryManager::TCounterCell>>> held;

  ~TThreadCells() {
    cellsGone = true;
    cachedId = 0;
    for (auto& entry : held) entry.second->InUse.store(false, std::memory_order_release);
  }
};
thread_local TThreadCells threadCells;

}  // namespace

TQorMemoryManager::TQorMemoryManager() : TQorMemoryManager(0) {}

TQorMemoryManager::TQorMemoryManager(int64_t maxMemorySize)
    : TQorMemoryManager(maxMemorySize, {{2147483647, mmHeap}}) {}

TQorMemoryManager::TQorMemoryManager(int64_t maxMemorySize, std::vector<TQorMemSizeRow> sizeTable)
    : id_(nextManagerId.fetch_add(1)),
      maxMemorySize_(maxMemorySize),
      sizeTable_(std::move(sizeTable)) {}

TQorMemoryManager::TCounterCell* TQorMemoryManager::CellOfThisThread() {
  if (cellsGone) return nullptr;
  TThreadCells& mine = threadCells;
  for (auto& [id, cell] : mine.held) {
    if (id == id_) {
      cachedId = id;
      cachedCell = cell.get();
      return cachedCell;
    }
  }
  // Cells of managers that are gone are only held here.
  cachedId = 0;
  std::erase_if(mine.held, [](const auto& entry) { return entry.second.use_count() == 1; });
  std::shared_ptr<TCounterCell> taken;
  {
    std::lock_guard<std::mutex> guard(cellsLock_);
    for (const auto& cell : cells_) {
      bool free = false;
      if (cell->InUse.compare_exchange_strong(free, true, std::memory_order_acq_rel)) {
        taken = cell;
        break;
      }
    }
    if (!taken) {
      taken = cells_.emplace_back(std::make_shared<TCounterCell>());
      taken->InUse.store(true, std::memory_order_relaxed);
    }
  }
  mine.held.emplace_back(id_, taken);
  cachedId = id_;
  cachedCell = taken.get();
  return cachedCell;
}

inline void TQorMemoryManager::Count(int64_t bytes, bool allocation) {
  TCounterCell* cell = nullptr;
  if (maxMemorySize_ == 0) cell = cachedId == id_ ? cachedCell : CellOfThisThread();
  if (!cell) {
    // Under a limit the bytes were reserved on the shared total already.
    if (maxMemorySize_ == 0) limited_.fetch_add(bytes, std::memory_order_relaxed);
    if (allocation) limitedAllocations_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  // Only this thread writes its cell: a plain load and store, no locked add.
  cell->Bytes.store(cell->Bytes.load(std::memory_order_relaxed) + bytes, std::memory_order_relaxed);
  if (allocation)
    cell->Allocations.store(cell->Allocations.load(std::memory_order_relaxed) + 1,
                            std::memory_order_relaxed);
}

int64_t TQorMemoryManager::TotalMemAllocated() const {
  int64_t total = limited_.load(std::memory_order_relaxed);
  std::lock_guard<std::mutex> guard(cellsLock_);
  for (const auto& cell : cells_) total += cell->Bytes.load(std::memory_order_relaxed);
  return total;
}

uint64_t TQorMemoryManager::AllocationCount() const {
  uint64_t count = limitedAllocations_.load(std::memory_order_relaxed);
  std::lock_guard<std::mutex> guard(cellsLock_);
  for (const auto& cell : cells_) count += cell->Allocations.load(std::memory_order_relaxed);
  return count;
}

uint8_t TQorMemoryManager::MethodFor(int64_t rawSize) const {
  if (sizeTable_.empty()) return mmHeap;
  for (auto row = sizeTable_.rbegin(); row != sizeTable_.rend(); ++row)
    if (row->MaxRawSize >= rawSize) return row->Method;
  return sizeTable_.front().Method;
}

void* TQorMemoryManager::GetMem(int64_t bufferSize) {
  if (bufferSize == 0) RaiseZeroSize();
  if (bufferSize < 0 || bufferSize > MaxBlockSize) RaiseBadSize(bufferSize);
  if (maxMemorySize_ != 0) {
    // Reserved before the memory is taken, so that threads racing for the last bytes cannot
    // pass the limit together.
    const int64_t before = limited_.fetch_add(bufferSize, std::memory_order_relaxed);
    if (before + bufferSize > maxMemorySize_) RaiseLimit(bufferSize);
  }
  const uint8_t method = MethodFor(bufferSize + Overhead);
  const size_t rawSize = size_t(bufferSize + Overhead + (Lead - 9));
  unsigned char* raw = nullptr;
  if (method == mmHeap || method == mmGlobal) {
    raw = Bytes(std::malloc(rawSize));
  } else if (method == mmMapped) {
    void* region =
        mmap(nullptr, rawSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    raw = region == MAP_FAILED ? nullptr : Bytes(region);
  } else {
    RaiseAllocFailed(bufferSize, EQorException(err::GetMemMethodUnknown, msg::UnknownGetMemMethod,
                                               {int(method)}));
  }
  if (!raw) RaiseAllocFailed(bufferSize, rtl::Exception("Out of memory"));
  unsigned char* data = raw + Lead;
  Store32(data + SizeAt, uint32_t(bufferSize));
  data[MethodAt] = method;
  Store32(data + HeadAt, HeadMarker);
  Store32(data + bufferSize, TailMarker);
  Count(bufferSize, true);
  return data;
}

void TQorMemoryManager::RaiseZeroSize() {
  throw EQorException(err::GetMemZeroSize, msg::CannotAllocateZero);
}

void TQorMemoryManager::RaiseBadSize(int64_t bufferSize) {
  const std::string cause = "Invalid block size " + std::to_string(bufferSize);
  throw EQorException(err::GetMemFailed, msg::GetMemError, {cause});
}

void TQorMemoryManager::RaiseLimit(int64_t bufferSize) {
  limited_.fetch_sub(bufferSize, std::memory_order_relaxed);
  throw EQorException(err::MemoryLimitExceeded, msg::MemoryLimitExceeded, {maxMemorySize_});
}

void TQorMemoryManager::RaiseAllocFailed(int64_t bufferSize, const std::exception& cause) {
  if (maxMemorySize_ != 0) limited_.fetch_sub(bufferSize, std::memory_order_relaxed);
  throw EQorException(err::GetMemFailed, msg::GetMemError, {cause.what()});
}

void* TQorMemoryManager::AllocMem(int64_t bufferSize) {
  void* data = GetMem(bufferSize);
  std::memset(data, 0, size_t(bufferSize));
  return data;
}

void TQorMemoryManager::FreeAndNillMem(void*& buffer) {
  if (!buffer) RaiseFree(err::FreeMemFailed);
  if (!ValidHeader(buffer)) RaiseFree(err::FreeMemInvalidPointer);
  unsigned char* data = Bytes(buffer);
  const int64_t size = StoredSize(data);
  const uint8_t method = data[MethodAt];
  const bool overrun = Load32(data + size) != TailMarker;
  // A stale copy of this pointer must fail the marker test, not pass it.
  Store32(data + HeadAt, 0);
  if (maxMemorySize_ != 0)
    limited_.fetch_sub(size, std::memory_order_relaxed);
  else
    Count(-size, false);
  unsigned char* raw = data - Lead;
  buffer = nullptr;
  if (method == mmMapped) {
    if (munmap(raw, size_t(size + Overhead + (Lead - 9))) != 0)
      throw EQorException(err::FreeMemFailed, msg::FreeAndNillMemError, {std::strerror(errno)});
  } else {
    std::free(raw);
  }
  if (overrun) RaiseFree(err::MemoryOverrun);
}

void TQorMemoryManager::RaiseFree(TQorError code) {
  if (code == err::FreeMemFailed)
    throw EQorException(err::FreeMemFailed, msg::FreeAndNillMemError, {"Nil pointer"});
  if (code == err::MemoryOverrun) throw EQorException(err::MemoryOverrun, msg::MemoryOverrun);
  throw EQorException(code, msg::InvalidPointer);
}

void TQorMemoryManager::FreeMem(void* buffer) {
  FreeAndNillMem(buffer);
}

void TQorMemoryManager::ReallocMem(void*& buffer, int64_t bufferSize, bool clearTail) {
  try {
    if (!buffer || !ValidHeader(buffer))
      throw EQorException(err::ReallocMemInvalidPointer, msg::InvalidPointer);
    const int64_t oldSize = StoredSize(buffer);
    void* fresh = GetMem(bufferSize);
    std::memcpy(fresh, buffer, size_t(std::min(oldSize, bufferSize)));
    if (clearTail && oldSize < bufferSize)
      std::memset(Bytes(fresh) + oldSize, 0, size_t(bufferSize - oldSize));
    try {
      FreeAndNillMem(buffer);
    } catch (...) {
      // The old block was overrun; it is gone and the caller's pointer is null. The new copy of
      // corrupt data is not handed out.
      FreeMem(fresh);
      throw;
    }
    buffer = fresh;
  } catch (const std::exception& e) {
    throw EQorException(err::ReallocMemFailed, msg::ReallocMemError, {e.what()});
  }
}

int64_t TQorMemoryManager::GetMemoryBufferSize(const void* buffer) const {
  if (!buffer) return 0;
  if (!HasHeadMarker(buffer)) throw EQorException(err::MemSizeInvalidPointer, msg::InvalidPointer);
  return StoredSize(buffer);
}

namespace {

// The system's available memory: /proc/meminfo's MemAvailable, else the free pages.
int64_t ReadAvailableMemory() {
  int64_t available = -1;
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  long long kilobytes = 0;
  std::string unit;
  while (meminfo >> key >> kilobytes) {
    std::getline(meminfo, unit);
    if (key == "MemAvailable:") {
      available = int64_t(kilobytes) * 1024;
      break;
    }
  }
  if (available < 0) available = int64_t(sysconf(_SC_AVPHYS_PAGES)) * sysconf(_SC_PAGESIZE);
  return available;
}

}  // namespace

int64_t TQorMemoryManager::GetFreeMemorySize() {
  // Read again once the figure is 100 ms old: every page manager and temporary table asks, and a
  // query makes several of them.
  static std::mutex lock;
  static int64_t cached = -1;
  static std::chrono::steady_clock::time_point readAt;
  int64_t available;
  {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> hold(lock);
    if (cached < 0 || now - readAt >= std::chrono::milliseconds(100)) {
      cached = ReadAvailableMemory();
      readAt = now;
    }
    available = cached;
  }
  freeSystemMemorySize_.store(available, std::memory_order_relaxed);
  if (maxMemorySize_ != 0 && maxMemorySize_ < available) return maxMemorySize_;
  return available;
}

TQorMemoryManager& EngineMemoryManager() {
  // Deliberately never destroyed: engine objects released during process exit still use it.
  static TQorMemoryManager* const manager = std::make_unique<TQorMemoryManager>().release();
  return *manager;
}

void TQorMemDeleter::operator()(void* buffer) const noexcept {
  if (!buffer) return;
  try {
    EngineMemoryManager().FreeMem(buffer);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "engine memory corrupt: %s\n", e.what());
    std::abort();
  }
}

void SafeMove(const void* source, void* dest, int64_t count) {
  if (count > 0) std::memmove(dest, source, size_t(count));
}

}  // namespace qor
