// Owned list of one repeated group of the document model. A list owns its items; an item is
// created with all of its sub-groups and sub-lists by `Add` and filled through the reference
// `Add` returns. No item class of the model can be copied, so `SetItem` and copying a list that
// holds items fail with the class library's assignment error.
#pragma once

#include <memory>
#include <vector>

#include "platform/rtl/Exception.h"

namespace fiscal {

// Base of every group and item of the model: they are owned in place and never copied.
class TCTePersistent {
 public:
  TCTePersistent() = default;
  TCTePersistent(const TCTePersistent&) = delete;
  TCTePersistent& operator=(const TCTePersistent&) = delete;
};

// TItem names itself through a static `ClassName` (the text of the assignment error).
template <class TItem>
class TCTeCollection {
 public:
  using ItemType = TItem;

  TCTeCollection() = default;
  TCTeCollection(const TCTeCollection&) = delete;
  TCTeCollection& operator=(const TCTeCollection&) = delete;

  // Appends a new item and returns it.
  TItem& Add() {
    items_.push_back(std::make_unique<TItem>());
    return *items_.back();
  }
  TItem& New() { return Add(); }

  int Count() const { return static_cast<int>(items_.size()); }

  // The item at Index (0 to Count - 1); any other index raises the list index error.
  TItem& GetItem(int index) { return *items_[CheckedIndex(index)]; }
  const TItem& GetItem(int index) const { return *items_[CheckedIndex(index)]; }
  TItem& Items(int index) { return GetItem(index); }
  const TItem& Items(int index) const { return GetItem(index); }
  TItem& operator[](int index) { return GetItem(index); }
  const TItem& operator[](int index) const { return GetItem(index); }

  // Copies Value over the item at Index. Items define no copy, so this always raises the
  // assignment error (after the index check); the list is left as it was.
  void SetItem(int index, const TItem& value) {
    (void)value;
    CheckedIndex(index);
    rtl::ThrowAssignError(TItem::ClassName, TItem::ClassName);
  }

  void Clear() { items_.clear(); }
  void Delete(int index) { items_.erase(items_.begin() + CheckedIndex(index)); }

  // Replacement of a list kept by copy: an empty source empties the list; a source with items
  // raises the assignment error before anything is changed, so the list keeps its items.
  void Assign(const TCTeCollection& source) {
    if (&source == this) return;
    if (source.Count() > 0) rtl::ThrowAssignError(TItem::ClassName, TItem::ClassName);
    Clear();
  }

 private:
  size_t CheckedIndex(int index) const {
    if (index < 0 || index >= Count()) rtl::ThrowListIndexError(index);
    return static_cast<size_t>(index);
  }

  std::vector<std::unique_ptr<TItem>> items_;
};

// Replaces a list kept by take: the new list becomes the owner's own and the one it replaces is
// freed. Taking nothing leaves a new empty list, so the owner never holds an empty reference.
template <class TList>
void TakeList(std::unique_ptr<TList>& slot, std::unique_ptr<TList> value) {
  slot = value ? std::move(value) : std::make_unique<TList>();
}

}  // namespace fiscal
