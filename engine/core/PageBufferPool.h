// Page buffers of one size carved from 2 MB slabs of mapped memory, for a page manager that reads
// and changes many pages at once. A slab is aligned to 2 MB and offered to the system for a huge
// page, so that filling it costs one fault rather than one per page; a buffer given back is used
// again before any slab is touched anew. A slab whose buffers all came back is returned to the
// system, except for a fixed reserve of empty slabs (ReserveSlabs) kept for the next burst.
//
// Buffers stay where they are while in use, so a few long-lived buffers scattered over many slabs
// would keep those slabs mapped. The owner moves such buffers when WantsCompaction says the idle
// memory passed its budget: between BeginCompaction and EndCompaction, slabs less than half used
// hand out nothing, so that a buffer taken then (copied over, the old one given back) lands in a
// fuller or a new slab, and the half-empty ones empty out.
//
// Take answers null when the system has no memory to map (the caller then uses the engine's
// allocator). Not safe from several threads (the page manager serialises its callers). Every
// buffer must be given back before the pool goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>

namespace qor {

class TQorPageBufferPool {
 public:
  static constexpr size_t SlabSize = size_t{2} << 20;
  static constexpr size_t ReserveSlabs = 2;

  // bufferSize: 1 .. SlabSize bytes; rounded up to 64 inside the slab.
  explicit TQorPageBufferPool(uint32_t bufferSize);
  ~TQorPageBufferPool();
  TQorPageBufferPool(const TQorPageBufferPool&) = delete;
  TQorPageBufferPool& operator=(const TQorPageBufferPool&) = delete;

  uint32_t BufferSize() const { return bufferSize_; }
  // A buffer of BufferSize bytes, content undefined; null when no slab can be mapped.
  uint8_t* Take();
  // A buffer this pool handed out (checked in debug builds).
  void Give(uint8_t* buffer);
  bool Owns(const uint8_t* buffer) const;

  size_t SlabCount() const { return slabs_.size(); }
  size_t BuffersInUse() const { return inUse_; }
  size_t MappedBytes() const { return slabs_.size() * SlabSize; }
  // Whether the memory mapped beyond the buffers in use is more than the reserve plus as much
  // again as the buffers in use.
  bool WantsCompaction() const;
  void BeginCompaction();
  // Whether the buffer lies in a slab that is being emptied (between Begin and End).
  bool ShouldMove(const uint8_t* buffer) const;
  void EndCompaction();

 private:
  struct TSlab {
    uint8_t* base = nullptr;
    uint32_t used = 0;        // buffers handed out
    uint32_t fresh = 0;       // buffers ever carved (the rest were never touched)
    uint8_t* free = nullptr;  // given-back buffers, linked through their first bytes
    bool draining = false;
  };
  TSlab* SlabOf(const uint8_t* buffer) const;
  TSlab* PickSlab();
  TSlab* MapSlab();
  void Release(TSlab* slab);

  const uint32_t bufferSize_;
  const uint32_t stride_;
  const uint32_t perSlab_;
  std::unordered_map<uintptr_t, std::unique_ptr<TSlab>> slabs_;  // by base / SlabSize
  TSlab* current_ = nullptr;
  size_t inUse_ = 0;
  size_t emptySlabs_ = 0;
  bool compacting_ = false;
};

}  // namespace qor
