// A position in one B-tree: the page and entry taken at each level from the root down. Plain
// value, owned by whoever made it; not thread-safe.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace qor {

enum class TQorKeyPathPosition : uint8_t {
  kppUnknown,
  kppOnKey,
  kppBeforeKey,
  kppAfterKey,
  kppBOF,
  kppEOF
};

struct TQorKeyPathItem {
  int32_t PageNo = 0;
  int32_t EntryNo = 0;
  int32_t EntryCount = 0;  // the page's entry count when the item was recorded
};

class TQorKeyPath {
 public:
  static constexpr int32_t MaxLevels = 32;

  std::array<TQorKeyPathItem, MaxLevels> Items{};
  int32_t Count = 0;
  int32_t ItemNo = 0;  // the current level; AddItem writes here
  TQorKeyPathPosition PositionType = TQorKeyPathPosition::kppUnknown;
  int32_t IndexState = 0;

  void Clear() {
    Count = 0;
    ItemNo = 0;
  }
  // Copies Count, ItemNo, PositionType, IndexState and the items in use.
  void Assign(const TQorKeyPath& other);
  // Writes item ItemNo and moves both ItemNo and Count on. A 33rd level raises
  // EQorException (a tree deeper than the path can hold is corrupt).
  void AddItem(int32_t aPageNo, int32_t aEntryNo, int32_t aEntryCount);
  void DeleteLastItem();
  void IncLevel() { ++ItemNo; }
  void DecLevel() { --ItemNo; }
  // PageNo of item ItemNo; a level outside the path raises EQorException.
  int32_t CurrentPageNo() const;
  void SetCurrentPageNo(int32_t pageNo);
  bool PageExists(int32_t aPageNo) const;
  // The deepest level whose entry can move one on (or back, when not forward); -1 when none.
  int32_t MovableLevel(bool forward) const {
    for (int32_t level = Count - 1; level >= 0; --level) {
      const TQorKeyPathItem& item = Items[static_cast<std::size_t>(level)];
      if (forward ? item.EntryNo < item.EntryCount - 1 : item.EntryNo >= 1) return level;
    }
    return -1;
  }
  // Order of two positions of one tree: -1, 0 or 1. 20051 for paths of different length, 20052
  // when they pass through different pages below agreeing levels.
  int32_t Compare(const TQorKeyPath& other) const;
  // The fraction of the tree before the position, 0 up to 1; 0 when a level has no entries.
  double GetApproxRecNoInPercents() const;
  // The position as one number: digits EntryNo + 1 in base MaxEntriesPerPage + 1, root first.
  // A number beyond 64 bits raises EQorException.
  int64_t GetBitmapRecNoByIndexPosition(int32_t maxEntriesPerPage) const;
  // The inverse for a positive record number: entries only, page numbers -1, counts 0.
  void FillItemsByBitmapRecNo(int32_t recordNo, int32_t maxEntriesPerPage);
};

}  // namespace qor
