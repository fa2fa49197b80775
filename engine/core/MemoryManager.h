// The engine's allocator. Every value, key, record and page buffer of the engine comes from
// here, except the page buffers of a page manager that pools them (PageBufferPool.h) while no
// limit is set. Each block carries a header and a trailer with fixed marker words, so a pointer the
// manager did not make, or a write past the end of a block, is caught when the block is sized,
// resized or freed; the bytes handed out are counted exactly, and a limit can refuse more.
//
// Block layout, relative to the data pointer the caller sees (packed):
//   data - 9   4 bytes  requested size, signed 32-bit little-endian
//   data - 5   1 byte   allocation method (0 heap, 1 mapped pages, 2 fixed global memory)
//   data - 4   4 bytes  head marker 0xACCACCAC (cleared when the block is released)
//   data       size     the caller's data
//   data+size  4 bytes  tail marker 0xACCEACCE
// Seven unused bytes precede the header so that the data pointer keeps the heap's 16-byte
// alignment and typed reads of values stay aligned.
//
// Thread safety: every method may be called from any thread. Without a limit each thread counts
// in an atomic cell of its own (a locked add per call would cost more than the heap itself);
// the total is the sum of the cells, exact once the threads' calls have returned. With a limit
// one shared atomic reserves the bytes before the memory is taken, so racing threads cannot pass
// the limit together. Raises EQorException with the codes below; sizes are signed 64-bit byte
// counts.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/core/QorException.h"

namespace qor {

// A row of the size table: blocks whose raw size (size + 13) is at most MaxRawSize take Method.
struct TQorMemSizeRow {
  int64_t MaxRawSize;
  uint8_t Method;
};

class TQorMemoryManager {
 public:
  // Largest size a block can have: its raw size must stay within a signed 32-bit number.
  static constexpr int64_t MaxBlockSize = 2147483647 - 13;

  TQorMemoryManager();
  explicit TQorMemoryManager(int64_t maxMemorySize);
  // The size table is searched from the last row down; the default is {(2147483647, 0)}.
  TQorMemoryManager(int64_t maxMemorySize, std::vector<TQorMemSizeRow> sizeTable);
  TQorMemoryManager(const TQorMemoryManager&) = delete;
  TQorMemoryManager& operator=(const TQorMemoryManager&) = delete;

  // A new block of undefined content. 30286 for 0 bytes; 30004 beyond the limit; 30015 for a
  // negative size, one above MaxBlockSize, exhausted memory or an unknown method.
  void* GetMem(int64_t bufferSize);
  // As GetMem, with the data zeroed.
  void* AllocMem(int64_t bufferSize);
  // Checks and releases the block and sets the pointer to null. 30138 for a null pointer;
  // 30001 for a pointer without the head marker (nothing freed); 30137 after releasing a block
  // whose tail marker was overwritten (pointer already null, total already lowered).
  void FreeAndNillMem(void*& buffer);
  template <class T>
  void FreeAndNillMem(T*& buffer) {
    void* p = buffer;
    try {
      FreeAndNillMem(p);
    } catch (...) {
      buffer = static_cast<T*>(p);
      throw;
    }
    buffer = nullptr;
  }
  // FreeAndNillMem on a copy of the pointer.
  void FreeMem(void* buffer);
  // Replaces the block by one of the new size with the same leading bytes; with clearTail the
  // bytes added are zero. Every failure is raised as 30014 with the cause's message; the old
  // block stays valid when the new one cannot be had.
  void ReallocMem(void*& buffer, int64_t bufferSize, bool clearTail = false);
  template <class T>
  void ReallocMem(T*& buffer, int64_t bufferSize, bool clearTail = false) {
    void* p = buffer;
    try {
      ReallocMem(p, bufferSize, clearTail);
    } catch (...) {
      buffer = static_cast<T*>(p);
      throw;
    }
    buffer = static_cast<T*>(p);
  }
  void ReallocMemAndClearTail(void*& buffer, int64_t bufferSize) {
    ReallocMem(buffer, bufferSize, true);
  }
  template <class T>
  void ReallocMemAndClearTail(T*& buffer, int64_t bufferSize) {
    ReallocMem(buffer, bufferSize, true);
  }
  // The requested size of the block; 0 for null; 30005 without the head marker.
  int64_t GetMemoryBufferSize(const void* buffer) const;
  // Available physical memory (MemAvailable), capped by the limit when one is set.
  int64_t GetFreeMemorySize();

  int64_t MaxMemorySize() const noexcept { return maxMemorySize_; }
  int64_t TotalMemAllocated() const;
  // Blocks handed out since creation, for benchmarks to report allocations per operation.
  uint64_t AllocationCount() const;
  int64_t FreeSystemMemorySize() const noexcept {
    return freeSystemMemorySize_.load(std::memory_order_relaxed);
  }

  // One thread's counters; written only by the thread that holds it.
  struct alignas(64) TCounterCell {
    std::atomic<int64_t> Bytes{0};
    std::atomic<uint64_t> Allocations{0};
    std::atomic<bool> InUse{false};
  };

 private:
  uint8_t MethodFor(int64_t rawSize) const;
  // Adds to the running total (and counts a block when allocation is set).
  inline void Count(int64_t bytes, bool allocation);
  // This thread's cell, found or taken; null while the thread is ending.
  [[gnu::noinline]] TCounterCell* CellOfThisThread();
  [[noreturn, gnu::cold, gnu::noinline]] static void RaiseZeroSize();
  [[noreturn, gnu::cold, gnu::noinline]] static void RaiseBadSize(int64_t bufferSize);
  [[noreturn, gnu::cold, gnu::noinline]] void RaiseLimit(int64_t bufferSize);
  [[noreturn, gnu::cold, gnu::noinline]] void RaiseAllocFailed(int64_t bufferSize,
                                                               const std::exception& cause);
  [[noreturn, gnu::cold, gnu::noinline]] static void RaiseFree(TQorError code);

  const uint64_t id_;
  int64_t maxMemorySize_ = 0;
  std::atomic<int64_t> limited_{0};
  std::atomic<uint64_t> limitedAllocations_{0};
  // Written by every thread's GetFreeMemorySize.
  std::atomic<int64_t> freeSystemMemorySize_{0};
  std::vector<TQorMemSizeRow> sizeTable_;
  mutable std::mutex cellsLock_;
  std::vector<std::shared_ptr<TCounterCell>> cells_;
};

// The one manager of the process, made on first use and never destroyed, so blocks freed while
// the process ends still find it.
TQorMemoryManager& EngineMemoryManager();

// Releases a block of EngineMemoryManager for std::unique_ptr. A block whose trailer was
// overwritten means memory is corrupt: it is reported on stderr and the process aborts.
struct TQorMemDeleter {
  void operator()(void* buffer) const noexcept;
};
template <class T>
using QorMemPtr = std::unique_ptr<T, TQorMemDeleter>;

// Copies count bytes from source to dest; the ranges may overlap. Nothing for count <= 0.
void SafeMove(const void* source, void* dest, int64_t count);

}  // namespace qor
