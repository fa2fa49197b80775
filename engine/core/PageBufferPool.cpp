/*
 * Hands out fixed-size buffers cut from large aligned slabs mapped straight from the system, and
 * unmaps slabs that fall empty beyond a small reserve. Take serves from the current slab until it
 * is full or draining, then picks or maps another; Give finds the slab from the buffer's address
 * alone. For compaction the caller runs BeginCompaction, replaces each buffer for which ShouldMove
 * is true by a Take, a copy and a Give, then calls EndCompaction. Nothing here locks.
 */
#include "engine/core/PageBufferPool.h"

#include <sys/mman.h>

#include <cstring>

#include "platform/rtl/Check.h"

namespace qor {

namespace {
// Slabs start at multiples of SlabSize, so every address inside one divides to the same key.
uintptr_t KeyOf(const void* p) {
  return reinterpret_cast<uintptr_t>(p) / TQorPageBufferPool::SlabSize;
}
}  // namespace

// The stride rounds up to 64 bytes, so 100 becomes 128; even the smallest buffer can then hold the
// free-list link.
TQorPageBufferPool::TQorPageBufferPool(uint32_t bufferSize)
    : bufferSize_(bufferSize),
      stride_((bufferSize + 63u) & ~63u),
      perSlab_(static_cast<uint32_t>(SlabSize / stride_)) {
  RTL_DCHECK(bufferSize > 0 && bufferSize <= SlabSize);
}

TQorPageBufferPool::~TQorPageBufferPool() {
  RTL_DCHECK(inUse_ == 0);
  for (auto& [key, slab] : slabs_) munmap(slab->base, SlabSize);
}

TQorPageBufferPool::TSlab* TQorPageBufferPool::SlabOf(const uint8_t* buffer) const {
  const auto it = slabs_.find(KeyOf(buffer));
  return it == slabs_.end() ? nullptr : it->second.get();
}

bool TQorPageBufferPool::Owns(const uint8_t* buffer) const {
  return buffer != nullptr && SlabOf(buffer) != nullptr;
}

TQorPageBufferPool::TSlab* TQorPageBufferPool::MapSlab() {
  // Twice the size, so that an aligned slab lies inside; the rest goes back at once.
  void* region =
      mmap(nullptr, 2 * SlabSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (region == MAP_FAILED) return nullptr;
  auto* raw = static_cast<uint8_t*>(region);
  const uintptr_t at = reinterpret_cast<uintptr_t>(raw);
  // The mask rounds up correctly only if SlabSize is a power of two.
  const uintptr_t aligned = (at + SlabSize - 1) & ~(uintptr_t(SlabSize) - 1);
  const size_t head = aligned - at;
  if (head > 0) munmap(raw, head);
  if (SlabSize - head > 0) munmap(raw + head + SlabSize, SlabSize - head);
  auto* base = reinterpret_cast<uint8_t*>(aligned);
  // Only advice: where huge pages are off, the slab fills page by page as any memory does.
  madvise(base, SlabSize, MADV_HUGEPAGE);
  auto slab = std::make_unique<TSlab>();
  slab->base = base;
  TSlab* s = slab.get();
  slabs_.emplace(KeyOf(base), std::move(slab));
  // The slab counts as empty until Take hands out its first buffer.
  ++emptySlabs_;
  return s;
}

TQorPageBufferPool::TSlab* TQorPageBufferPool::PickSlab() {
  // The fullest slab with room, so that buffers crowd together and the emptiest slabs empty out.
  TSlab* best = nullptr;
  for (const auto& [key, slab] : slabs_) {
    TSlab* s = slab.get();
    if (s->draining || (s->free == nullptr && s->fresh == perSlab_)) continue;
    if (best == nullptr || s->used > best->used) best = s;
  }
  return best ? best : MapSlab();
}

uint8_t* TQorPageBufferPool::Take() {
  TSlab* s = current_;
  if (s == nullptr || s->draining || (s->free == nullptr && s->fresh == perSlab_)) {
    s = PickSlab();
    if (s == nullptr) return nullptr;
    current_ = s;
  }
  uint8_t* buffer;
  if (s->free != nullptr) {
    buffer = s->free;
    // A free buffer's first bytes hold the pointer to the next free one.
    std::memcpy(&s->free, buffer, sizeof s->free);
  } else {
    buffer = s->base + size_t(s->fresh) * stride_;
    ++s->fresh;
  }
  if (s->used++ == 0) --emptySlabs_;
  ++inUse_;
  return buffer;
}

void TQorPageBufferPool::Give(uint8_t* buffer) {
  TSlab* s = SlabOf(buffer);
  RTL_DCHECK(s != nullptr && s->used > 0);
  RTL_DCHECK((buffer - s->base) % stride_ == 0);
  std::memcpy(buffer, &s->free, sizeof s->free);
  s->free = buffer;
  --inUse_;
  // Short-circuiting counts the slab as empty only when its last buffer returns; Release takes
  // that count back.
  if (--s->used == 0 && ++emptySlabs_ > ReserveSlabs) Release(s);
}

void TQorPageBufferPool::Release(TSlab* slab) {
  if (current_ == slab) current_ = nullptr;
  --emptySlabs_;
  munmap(slab->base, SlabSize);
  slabs_.erase(KeyOf(slab->base));
}

bool TQorPageBufferPool::WantsCompaction() const {
  const size_t used = inUse_ * stride_;
  return MappedBytes() > ReserveSlabs * SlabSize + 2 * used;
}

void TQorPageBufferPool::BeginCompaction() {
  compacting_ = true;
  // With 512 buffers per slab, 255 in use drains and 256 does not. Empty slabs stay available to
  // receive moved buffers.
  for (auto& [key, slab] : slabs_) slab->draining = slab->used > 0 && 2 * slab->used < perSlab_;
  if (current_ && current_->draining) current_ = nullptr;
}

bool TQorPageBufferPool::ShouldMove(const uint8_t* buffer) const {
  if (!compacting_) return false;
  const TSlab* s = SlabOf(buffer);
  return s != nullptr && s->draining;
}

void TQorPageBufferPool::EndCompaction() {
  compacting_ = false;
  for (auto& [key, slab] : slabs_) slab->draining = false;
}

}  // namespace qor
