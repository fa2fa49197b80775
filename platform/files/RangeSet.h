// A set of byte ranges kept as disjoint, merged intervals: the lock ledger of a handle.
#pragma once

#include <cstdint>
#include <iterator>
#include <map>

namespace files {

// Ranges that overlap or touch are joined, so stored intervals keep gaps between them and both
// starts and ends ascend. Callers must keep offset + count from wrapping.
class TRangeSet {
 public:
  // [offset, offset + count); count 0 does nothing.
  void Add(uint64_t offset, uint64_t count) {
    if (count == 0) return;
    uint64_t lo = offset, hi = offset + count;
    auto it = ranges_.upper_bound(lo);
    // The range starting at or before lo joins if it reaches lo, even by touching: with 10 to 20
    // held, adding 5 bytes at 20 leaves 10 to 25.
    if (it != ranges_.begin() && std::prev(it)->second >= lo) --it;
    while (it != ranges_.end() && it->first <= hi) {
      if (it->first < lo) lo = it->first;
      if (it->second > hi) hi = it->second;
      it = ranges_.erase(it);
    }
    ranges_[lo] = hi;
  }
  void Remove(uint64_t offset, uint64_t count) {
    if (count == 0) return;
    const uint64_t lo = offset, hi = offset + count;
    auto it = ranges_.upper_bound(lo);
    if (it != ranges_.begin()) --it;
    while (it != ranges_.end() && it->first < hi) {
      const uint64_t a = it->first, b = it->second;
      if (b <= lo) {
        ++it;
        continue;
      }
      it = ranges_.erase(it);
      // What sticks out on either side survives: removing 5 bytes at 15 from 10 to 30 leaves 10 to
      // 15 and 20 to 30. Map insertion keeps the iterator valid.
      if (a < lo) ranges_[a] = lo;
      if (b > hi) ranges_[hi] = b;
    }
  }
  bool Overlaps(uint64_t offset, uint64_t count) const {
    if (count == 0) return false;
    const uint64_t hi = offset + count;
    auto it = ranges_.upper_bound(offset);
    // Ends are exclusive, so a range ending exactly at offset does not overlap.
    if (it != ranges_.begin() && std::prev(it)->second > offset) return true;
    return it != ranges_.end() && it->first < hi;
  }
  bool Empty() const { return ranges_.empty(); }
  void Clear() { ranges_.clear(); }
  const std::map<uint64_t, uint64_t>& Ranges() const { return ranges_; }

 private:
  std::map<uint64_t, uint64_t> ranges_;  // start -> end (exclusive)
};

}  // namespace files
