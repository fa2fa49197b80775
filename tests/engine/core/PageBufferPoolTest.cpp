// The page buffer pool: buffers that never overlap, slabs on 2 MB boundaries, buffers reused
// before new slabs are mapped, empty slabs returned beyond the reserve, and the half-empty slabs
// that a compaction empties.
#include "engine/core/PageBufferPool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

namespace qor {
namespace {

constexpr size_t kSlab = TQorPageBufferPool::SlabSize;

uintptr_t SlabOf(const uint8_t* p) {
  return reinterpret_cast<uintptr_t>(p) / kSlab;
}

TEST(PageBufferPoolTest, BuffersAreDistinctAlignedAndReusedBeforeANewSlab) {
  for (const uint32_t size : {4096u, 1000u, 65535u}) {
    SCOPED_TRACE(size);
    TQorPageBufferPool pool(size);
    const size_t perSlab = kSlab / ((size + 63) / 64 * 64);
    std::vector<uint8_t*> taken;
    for (size_t i = 0; i < 3 * perSlab + 5; ++i) {
      uint8_t* b = pool.Take();
      ASSERT_NE(b, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 64, 0u);
      std::memset(b, int(i % 251), size);
      taken.push_back(b);
    }
    EXPECT_EQ(pool.SlabCount(), 4u);
    EXPECT_EQ(pool.BuffersInUse(), taken.size());
    std::set<uintptr_t> slabs;
    for (size_t i = 0; i < taken.size(); ++i) {
      ASSERT_TRUE(pool.Owns(taken[i]));
      // Each buffer lies whole inside one slab and still holds its own bytes.
      EXPECT_EQ(SlabOf(taken[i]), SlabOf(taken[i] + size - 1));
      EXPECT_EQ(taken[i][0], uint8_t(i % 251));
      EXPECT_EQ(taken[i][size - 1], uint8_t(i % 251));
      slabs.insert(SlabOf(taken[i]));
    }
    EXPECT_EQ(slabs.size(), 4u);
    uint8_t outside[16];
    EXPECT_FALSE(pool.Owns(outside));
    // A buffer given back is handed out again before any slab is added.
    uint8_t* back = taken[7];
    pool.Give(back);
    for (uint8_t* b = nullptr; b != back;) {
      b = pool.Take();
      ASSERT_NE(b, nullptr);
      if (b != back) taken.push_back(b);
      ASSERT_EQ(pool.SlabCount(), 4u);
    }
    // All back: the reserve of empty slabs stays, the rest goes to the system.
    for (uint8_t* b : taken) pool.Give(b);
    EXPECT_EQ(pool.BuffersInUse(), 0u);
    EXPECT_EQ(pool.SlabCount(), TQorPageBufferPool::ReserveSlabs);
    EXPECT_FALSE(pool.WantsCompaction());
  }
}

TEST(PageBufferPoolTest, ACompactionEmptiesTheHalfEmptySlabsOnly) {
  TQorPageBufferPool pool(4096);
  const size_t perSlab = kSlab / 4096;
  std::vector<uint8_t*> taken;
  for (size_t i = 0; i < 8 * perSlab; ++i) taken.push_back(pool.Take());
  // Slab 0 stays full, slab 1 keeps 3/4, the others one buffer each.
  std::vector<uint8_t*> kept;
  for (size_t i = 0; i < taken.size(); ++i) {
    const size_t slab = i / perSlab, at = i % perSlab;
    if (slab == 0 || (slab == 1 && at < perSlab * 3 / 4) || at == 0)
      kept.push_back(taken[i]);
    else
      pool.Give(taken[i]);
  }
  EXPECT_EQ(pool.SlabCount(), 8u);
  ASSERT_TRUE(pool.WantsCompaction());
  EXPECT_FALSE(pool.ShouldMove(kept.back()));  // only between Begin and End
  pool.BeginCompaction();
  size_t moved = 0;
  for (uint8_t*& b : kept) {
    if (!pool.ShouldMove(b)) continue;
    uint8_t* to = pool.Take();
    ASSERT_NE(to, nullptr);
    EXPECT_FALSE(pool.ShouldMove(to));
    pool.Give(b);
    b = to;
    ++moved;
  }
  pool.EndCompaction();
  EXPECT_EQ(moved, 6u);
  EXPECT_FALSE(pool.ShouldMove(kept.back()));
  // The full slab, the three-quarter one that took the six, and the reserve.
  EXPECT_EQ(pool.SlabCount(), 2u + TQorPageBufferPool::ReserveSlabs);
  EXPECT_FALSE(pool.WantsCompaction());
  for (uint8_t* b : kept) pool.Give(b);
}

}  // namespace
}  // namespace qor
