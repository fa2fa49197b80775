// The tree logic of B-tree pages: search, insert and split, delete and merge, condition
// searches, walks to the edges, freeing and the structural check.
#include <cstddef>
#include <cstring>
#include <set>
#include <vector>

#include "engine/core/BTreePages.h"
#include "engine/core/MemoryManager.h"
#include "engine/core/QorErrors.h"
#include "engine/core/QorException.h"

namespace qor {

using enum TQorSearchCondition;

namespace {

using TPageHold = TQorBTreePageHold;

// Page numbers are stored signed, and -1 stands for no neighbour in the sibling links. A negative
// child number therefore cannot name a page, and it is turned away here before it is cast and used
// to open one.
TQorPageNo ChildNo(int32_t pageNo) {
  if (pageNo < 0) throw EQorException(err::IndexChildPageMissing, msg::IndexInvalidPageNumber);
  return static_cast<TQorPageNo>(pageNo);
}

// Opens a page of the same tree as from, with the same page manager and key reference. The page
// stays held as long as the returned hold lives, so callers keep the hold in a local for as long
// as they touch the page.
TPageHold Open(const TQorBTreePage& from, TQorSessionID sessionID, int32_t pageNo) {
  return TPageHold(TQorBTreePage::GetIndexPage(from.BTreePageManager(), *from.KeyRef(), sessionID,
                                               ChildNo(pageNo)));
}

TPageHold AddPage(const TQorBTreePage& from, TQorSessionID sessionID) {
  return TPageHold(TQorBTreePage::AddIndexPage(from.BTreePageManager(), *from.KeyRef(), sessionID));
}

// Never gives an empty vector: a size of zero or less still yields one zeroed byte, so data() can
// be handed on as a real pointer.
std::vector<uint8_t> Buffer(int32_t size) {
  return std::vector<uint8_t>(size > 0 ? size : 1, 0);
}

// Passed by the integrity checks, which compare with mayUseFullKeys false and so do not ask for a
// record to be read on behalf of a session.
constexpr TQorSessionID NoSession{-1};

}  // namespace

// The pages below which one operation has finished looking. A sound tree names every page from
// one place, so a walk that tries several children never comes to one of them twice; damaged
// pages whose nodes share children would make it try every path through them, a number that
// doubles with each level. Nothing is kept while the first child tried answers.
class TQorWalkedPages {
 public:
  // Throws when the child was already finished under another entry. The error carries the child,
  // the node naming it and the entry. The empty test comes first, so a walk that has finished no
  // child yet does no lookup.
  void CheckNew(int32_t childNo, const TQorBTreePage& parent, int32_t entryNo) const {
    if (!done_.empty() && done_.count(childNo) != 0)
      throw EQorException(err::IndexPageReachedTwice, msg::IndexPageReachedTwice,
                          {childNo, ToInt(parent.PageNo()), entryNo});
  }
  // To be called after everything below the page has been looked at without success. Pages still
  // being walked are not in the set, so a loop back to an ancestor is not caught by this alone.
  void Done(int32_t pageNo) { done_.insert(pageNo); }

  // Tries the children lo .. hi of the node (from hi down when not forward), each opened with
  // its entry on the position, until look answers true for one.
  template <class F>
  bool TryChildren(const TQorBTreePage& node, TQorSessionID sessionID, int32_t lo, int32_t hi,
                   bool forward, TQorKeyPath& position, F&& look) {
    // When look answers true the item added for this node stays in position, so as the recursion
    // unwinds the path is complete from the top node to the leaf. When it answers false the item
    // is taken off again and position is as it was before the child.
    const int32_t count = node.EntryCount();
    // Both bounds are included, and hi below lo tries nothing and answers false. With lo 2 and hi
    // 4 the order is 2, 3, 4 forward and 4, 3, 2 backward.
    for (int32_t n = 0; n <= hi - lo; ++n) {
      const int32_t i = forward ? lo + n : hi - n;
      const int32_t childNo = node.ChildPageNo(i);
      CheckNew(childNo, node, i);
      position.AddItem(ToInt(node.PageNo()), i, count);
      {
        // The child lives in its own block, so it is closed before the path item is dropped and
        // the next child is opened. A backtracking walk then holds one page per level, not one per
        // child tried.
        TQorBTreePage child(node.BTreePageManager(), *node.KeyRef(), sessionID, ChildNo(childNo));
        if (look(child)) return true;
      }
      position.DeleteLastItem();
      Done(childNo);
    }
    return false;
  }

 private:
  std::set<int32_t> done_;
};

// ---- TQorBTreePage's node operations ---------------------------------------------------------

void TQorBTreePage::InsertNodeEntry(TQorSessionID sessionID, const uint8_t* key,
                                    TQorKeyPath& keyPath, int32_t childPageNo) {
  // Node entries carry a child page number where leaf entries carry a record reference, so a leaf
  // must refuse them. SplitRoot depends on this check: it has to clear the leaf flag before it
  // calls here.
  if (IsLeaf()) throw EQorException(err::IndexNodeInsertOnLeaf, msg::InternalIndexError);
  FNodeController.InsertNodeEntry(sessionID, key, keyPath, childPageNo);
}

void TQorBTreePage::DeleteNodeEntry(TQorSessionID sessionID, TQorKeyPath& keyPath,
                                    bool mergeWithLeft, const uint8_t* movedFirstKey) {
  // The page passes the call to its node controller whatever controller asked for it, which lets
  // the shared merge code remove an entry from a parent without knowing the parent's controller.
  if (IsLeaf()) throw EQorException(err::IndexNodeDeleteOnLeaf, msg::InternalIndexError);
  FNodeController.DeleteNodeEntry(sessionID, keyPath, mergeWithLeft, movedFirstKey);
}

// ---- Shared controller logic -----------------------------------------------------------------

TQorBTreeKeyRef& TQorBTreePageController::KeyRef() const {
  return *FPage->KeyRef();
}

// Asked before an insert, while IsOverflowed is asked after it; both let an entry end exactly at
// the data size. With entries from offset 20, 10 bytes each and 100 bytes of data, 7 entries leave
// room for an eighth (20 + 80 = 100), but 8 do not.
bool TQorBTreePageController::HasRoomForEntry() const {
  return FPage->EntriesOffset() + (FPage->EntryCount() + 1) * FPage->EntrySize() <=
         FPage->PageDataSize();
}

// True once InsertEntryAt has put in one entry more than the page can be stored with. The caller
// must then split before the page is written: at offset 20 and 10 bytes an entry, a ninth entry
// ends at 110, past a data size of 100.
bool TQorBTreePageController::IsOverflowed() const {
  return FPage->EntriesOffset() + FPage->EntryCount() * FPage->EntrySize() > FPage->PageDataSize();
}

// Compares the bytes used by entries with half the space left after the fixed fields and the page
// prefix. If that space is 100 bytes and an entry takes 10, four entries are an underflow and five
// are not.
bool TQorBTreePageController::IsUnderflowed() const {
  return FPage->EntryCount() * FPage->EntrySize() <
         (FPage->PageDataSize() - TQorBTreePage::FixedFieldsSize - FPage->PagePrefixSize()) / 2;
}

// An empty page can be merged whatever its sibling holds. Otherwise the joined entries must end
// before the sibling's data size, not at it: with offset 20, 10 bytes an entry and 100 bytes of
// data, 3 + 4 entries merge (90), 4 + 4 do not (100).
bool TQorBTreePageController::CanMergeWith(const TQorBTreePage& sibling) const {
  return FPage->EntryCount() == 0 ||
         (FPage->EntryCount() + sibling.EntryCount()) * FPage->EntrySize() +
                 FPage->EntriesOffset() <
             sibling.PageDataSize();
}

// Negative when the key stands before the entry, positive when it stands after. With a single
// integer part the order function reads the entry directly; a compare field count of zero makes
// every entry equal. Otherwise the short keys are compared, and a leaf also hands over its record
// reference.
int32_t TQorBTreePageController::CompareKeyWithEntry(int32_t position, bool mayUseFullKeys,
                                                     TQorSessionID sessionID, const uint8_t* key) {
  TQorBTreeKeyRef& ref = KeyRef();
  if (const TQorKeyPartOrder order = ref.SingleIntegerOrder())
    return ref.CompareFieldCount() > 0 ? order(key, FPage->GetPKey(position)) : 0;
  // A node entry's reference is a page number, never a record to read a full key from.
  return ref.CompareShortKeys(key, FPage->GetPKey(position), mayUseFullKeys, sessionID, nullptr,
                              FPage->IsLeaf() ? FPage->GetPReference(position) : nullptr);
}

namespace {

// The binary search of FindKeyPosition over entries startLow .. count - 1 (count above 0):
// keyOrder(p) orders the key searched against entry p, referenceOrder(p) its reference among
// equal keys (when a reference is given).
template <class KeyOrder, class ReferenceOrder>
int32_t SearchEntries(int32_t count, int32_t startLow, bool withReference,
                      TQorBTreePageController::TFindMode mode, TQorKeyPathPosition& kind,
                      KeyOrder&& keyOrder, ReferenceOrder&& referenceOrder) {
  // Entries from startLow up to lo are known to stand before the key and entries above hi after
  // it. When the two cross, lo is the place where the key would be inserted, and it equals count
  // when the key is above everything.
  int32_t lo = startLow, hi = count - 1;
  while (lo <= hi) {
    const int32_t mid = (lo + hi) / 2;
    int32_t c = keyOrder(mid);
    // The reference decides between equal keys only when one is given, so a search without a
    // reference stops at whichever equal entry it meets first and leaves the rest to mode.
    if (c == 0 && withReference) c = referenceOrder(mid);
    if (c < 0) {
      hi = mid - 1;
    } else if (c > 0) {
      lo = mid + 1;
    } else {
      // The run of equal entries is followed one by one on the key alone, not on the reference,
      // and never below startLow. For keys 10, 20, 20, 30 and key 20 the search meets entry 1:
      // fmFirstEqual gives 1, fmLastEqual gives 2. Key 25 gives 3 with kppBeforeKey.
      kind = TQorKeyPathPosition::kppOnKey;
      int32_t p = mid;
      if (mode == TQorBTreePageController::fmFirstEqual)
        while (p - 1 >= startLow && keyOrder(p - 1) == 0) --p;
      else if (mode == TQorBTreePageController::fmLastEqual)
        while (p + 1 < count && keyOrder(p + 1) == 0) ++p;
      return p;
    }
  }
  kind = TQorKeyPathPosition::kppBeforeKey;
  return lo;
}

}  // namespace

// Returns the entry the key is on, or the entry it would stand before, with kind telling which.
// Callers must read kind before using the position as a match. Nodes pass startLow 1 because the
// key of their entry 0 is not a usable bound; leaves pass 0.
int32_t TQorBTreePageController::FindKeyPosition(bool mayUseFullKeys, TQorSessionID sessionID,
                                                 const uint8_t* key, const uint8_t* reference,
                                                 int32_t startLow, TFindMode mode,
                                                 TQorKeyPathPosition& kind) {
  const int32_t count = FPage->EntryCount();
  // An empty page gives position 0 with kppEOF, neither on nor before a key. Position 0 still
  // suits an insert, so InsertLeafEntry needs no special case for it.
  if (count == 0) {
    kind = TQorKeyPathPosition::kppEOF;
    return 0;
  }
  // Virtual work that differs by page kind: a leaf compares the stored reference, a node has to
  // open the child. SearchEntries runs it only after the keys compared equal, which keeps the
  // node's extra page reads rare.
  auto referenceOrder = [&](int32_t p) {
    return CompareEntryReference(mayUseFullKeys, sessionID, key, reference, p);
  };
  TQorBTreeKeyRef& ref = KeyRef();
  if (const TQorKeyPartOrder order = ref.SingleIntegerOrder();
      order && ref.CompareFieldCount() > 0) {
    // One integer part: the entries are read in place, their offsets worked out once.
    const uint8_t* first = FPage->GetPKey(0);
    // The offset is multiplied as ptrdiff_t, and the order function gives the same sign as
    // CompareKeyWithEntry would, so both branches find the same position.
    const int32_t size = FPage->EntrySize();
    return SearchEntries(
        count, startLow, reference != nullptr, mode, kind,
        [&](int32_t p) { return order(key, first + static_cast<ptrdiff_t>(p) * size); },
        referenceOrder);
  }
  return SearchEntries(
      count, startLow, reference != nullptr, mode, kind,
      [&](int32_t p) { return CompareKeyWithEntry(p, mayUseFullKeys, sessionID, key); },
      referenceOrder);
}

// Puts the entry in without marking the page dirty or testing for overflow; both are left to the
// caller. The key must supply KeyPrefixSize bytes and the reference ReferenceSize bytes, and
// position may equal the entry count, which appends.
void TQorBTreePageController::InsertEntryAt(const uint8_t* key, const uint8_t* reference,
                                            int32_t position) {
  // A full page gets a larger buffer for one entry more than it can be stored with. Splitting
  // after the insert rather than before lets the new entry be divided among the halves like the
  // others.
  if (!HasRoomForEntry()) FPage->EnlargePageBuffer(FPage->PageSize() + FPage->EntrySize());
  const int32_t size = FPage->EntrySize();
  // The ranges overlap, so this must be memmove. It uses the old count, as the count is raised
  // only once the entry is in place.
  std::memmove(FPage->GetPKey(position + 1), FPage->GetPKey(position),
               static_cast<size_t>((FPage->EntryCount() - position) * size));
  // A null key leaves zeros in the slot. SplitRoot uses that for the first entry of a node, whose
  // key the searches do not read.
  std::memset(FPage->GetPKey(position), 0, FPage->KeyPrefixSize());
  if (key != nullptr) std::memcpy(FPage->GetPKey(position), key, FPage->KeyPrefixSize());
  std::memcpy(FPage->GetPReference(position), reference,
              static_cast<size_t>(FPage->ReferenceSize()));
  FPage->SetEntryCount(static_cast<uint16_t>(FPage->EntryCount() + 1));
}

// Closes the gap over the entry; for the last entry zero bytes move and only the count falls. The
// position is not checked here, so callers check it first, and they mark the page dirty
// afterwards.
void TQorBTreePageController::DeleteEntryAt(int32_t position) {
  if (FPage->EntryCount() == 0) throw EQorException(err::IndexPageEmpty, msg::IndexPageEmpty);
  std::memmove(FPage->GetPKey(position), FPage->GetPKey(position + 1),
               static_cast<size_t>((FPage->EntryCount() - position - 1) * FPage->EntrySize()));
  FPage->SetEntryCount(static_cast<uint16_t>(FPage->EntryCount() - 1));
}

// Follows the first or last child down to a leaf and copies out its outermost key and, unless
// reference is null, its reference. An empty page on the way is an error even if its siblings hold
// entries, whereas EdgePosition passes over empty leaves.
void TQorBTreePageController::Edge(TQorSessionID sessionID, bool first, uint8_t* key,
                                   uint8_t* reference) {
  // Each page on the way down stays held until the entry has been copied. The holds are then
  // released one by one from the leaf upwards, an order the vector's own destruction does not
  // promise.
  std::vector<TPageHold> holds;
  TQorBTreePage* page = FPage;
  while (!page->IsLeaf()) {
    if (page->EntryCount() == 0) throw EQorException(err::IndexPageEmpty, msg::IndexPageEmpty);
    // Stops a descent that loops through pages naming each other, which would otherwise never
    // reach a leaf.
    if (static_cast<int32_t>(holds.size()) >= TQorKeyPath::MaxLevels)
      throw EQorException(err::KeyPathTooDeep, msg::KeyPathTooDeep, {TQorKeyPath::MaxLevels});
    holds.push_back(Open(*page, sessionID, page->ChildPageNo(first ? 0 : page->EntryCount() - 1)));
    page = &*holds.back();
  }
  if (page->EntryCount() == 0) throw EQorException(err::IndexPageEmpty, msg::IndexPageEmpty);
  const int32_t entry = first ? 0 : page->EntryCount() - 1;
  std::memcpy(key, page->GetPKey(entry), page->KeyPrefixSize());
  if (reference != nullptr)
    std::memcpy(reference, page->GetPReference(entry), KeyRef().ReferenceSize());
  while (!holds.empty()) holds.pop_back();
}

// The root is split in place and keeps its page number, so whatever refers to the tree by its root
// needs no change. Any other page gets a new right neighbour and an entry for it in the parent.
void TQorBTreePageController::Split(TQorSessionID sessionID, TQorKeyPath& keyPath) {
  if (FPage->IsRoot())
    SplitRoot(sessionID);
  else
    SplitPage(sessionID, keyPath);
}

// Moves the root's entries into two new pages and turns the root into a node over them, which
// makes the tree one level deeper. With 7 entries the left page takes 3 and the right page 4.
void TQorBTreePageController::SplitRoot(TQorSessionID sessionID) {
  TPageHold left = AddPage(*FPage, sessionID);
  TPageHold right = AddPage(*FPage, sessionID);
  const int32_t count = FPage->EntryCount(), n = count / 2;
  left->CopyFrom(*FPage, 0, n);
  right->CopyFrom(*FPage, n, count - n);
  // Set after CopyFrom, so that whatever the copy did to the flag, neither half ends up as a
  // second root.
  left->SetIsRoot(false);
  right->SetIsRoot(false);
  left->SetRightPageNo(ToInt(right->PageNo()));
  right->SetLeftPageNo(ToInt(left->PageNo()));
  left->MarkDirty();
  right->MarkDirty();
  // For node pages this key came from an inner entry of the old root, so it is a real bound. It
  // moves up as the key of the right half; in the right half itself it now sits at entry 0, where
  // searches pass over it.
  std::vector<uint8_t> rightKey(right->GetPKey(0), right->GetPKey(0) + right->KeyPrefixSize());
  // The flag must be cleared before the inserts, which refuse a leaf, and the count must be zero,
  // since the old entries have already been copied out.
  FPage->SetIsLeaf(false);
  FPage->SetEntryCount(0);
  // An empty path is enough: with fewer than two entries InsertNodeEntry appends and does not read
  // the path, so the left page becomes entry 0 and the right page entry 1.
  TQorKeyPath path;
  FPage->InsertNodeEntry(sessionID, nullptr, path, ToInt(left->PageNo()));
  FPage->InsertNodeEntry(sessionID, rightKey.data(), path, ToInt(right->PageNo()));
  FPage->MarkDirty();
}

// Moves the upper half to a new page on the right, links it into the chain and adds it to the
// parent, which may overflow and split in turn, up to the root. With 9 entries this page keeps 0
// to 3 and the new one takes 4 to 8.
void TQorBTreePageController::SplitPage(TQorSessionID sessionID, TQorKeyPath& keyPath) {
  TPageHold added = AddPage(*FPage, sessionID);
  const int32_t count = FPage->EntryCount(), n = count / 2;
  added->CopyFrom(*FPage, n, count - n);
  // The new page takes over the old right link, and the old neighbour is pointed back at the new
  // page, before this page's own link is overwritten further down. Reversing the order would lose
  // the rest of the chain.
  added->SetRightPageNo(FPage->RightPageNo());
  added->SetLeftPageNo(ToInt(FPage->PageNo()));
  added->MarkDirty();
  if (FPage->RightPageNo() != -1) {
    TPageHold neighbour = Open(*FPage, sessionID, FPage->RightPageNo());
    neighbour->SetLeftPageNo(ToInt(added->PageNo()));
    neighbour->MarkDirty();
  }
  FPage->SetRightPageNo(ToInt(added->PageNo()));
  FPage->SetEntryCount(static_cast<uint16_t>(n));
  FPage->MarkDirty();
  // The path must stand on the parent's item during the insert, because InsertNodeEntry reads
  // there which child was split. The level is put back afterwards, so each caller up the recursion
  // finds it as it left it.
  keyPath.DecLevel();
  TPageHold parent = Open(*FPage, sessionID, keyPath.CurrentPageNo());
  // The new page's first key separates it from this one. For a node it was copied from entry n of
  // the split page, not from entry 0, so it is a real bound.
  std::vector<uint8_t> key(added->GetPKey(0), added->GetPKey(0) + added->KeyPrefixSize());
  parent->InsertNodeEntry(sessionID, key.data(), keyPath, ToInt(added->PageNo()));
  parent->MarkDirty();
  keyPath.IncLevel();
}

// Tries the left neighbour first, then the right. On true this page has been removed and its
// entries live elsewhere, so the caller must not use it again; on false neither the pages nor the
// path have changed.
bool TQorBTreePageController::TryMerge(TQorSessionID sessionID, TQorKeyPath& keyPath) {
  if (FPage->IsRoot()) return false;
  if (FPage->LeftPageNo() != -1 && MergeWithSibling(sessionID, keyPath, FPage->LeftPageNo()))
    return true;
  return FPage->RightPageNo() != -1 && MergeWithSibling(sessionID, keyPath, FPage->RightPageNo());
}

// The sibling comes from the page links, not from the parent, so it may hang under a different
// parent. DeleteNodeEntry has to allow for that when it corrects the separating keys.
bool TQorBTreePageController::MergeWithSibling(TQorSessionID sessionID, TQorKeyPath& keyPath,
                                               int32_t siblingNo) {
  TPageHold sibling = Open(*FPage, sessionID, siblingNo);
  if (!CanMergeWith(*sibling)) return false;
  if (siblingNo == FPage->LeftPageNo())
    MergeIntoLeft(sessionID, keyPath, *sibling);
  else
    MergeIntoRight(sessionID, keyPath, *sibling);
  // Removal comes last, since the merge still reads this page's entries and both its links.
  TQorBTreePage::RemoveIndexPage(FPage->BTreePageManager(), sessionID, FPage->PageNo());
  return true;
}

// Appends the entries to the left neighbour, takes this page out of the chain and deletes its
// entry in the parent. The path is left on the parent's level and is not moved back down.
void TQorBTreePageController::MergeIntoLeft(TQorSessionID sessionID, TQorKeyPath& keyPath,
                                            TQorBTreePage& left) {
  if (FPage->RightPageNo() != -1) {
    TPageHold right = Open(*FPage, sessionID, FPage->RightPageNo());
    right->SetLeftPageNo(FPage->LeftPageNo());
    right->MarkDirty();
  }
  keyPath.DecLevel();
  TPageHold parent = Open(*FPage, sessionID, keyPath.CurrentPageNo());
  // Entry 0 of a node may carry no valid key. Appended to the left page it usually lands at a
  // later position, where searches do read it, so the true first key below this node is written in
  // before the copy.
  if (!FPage->IsLeaf() && FPage->EntryCount() > 0) GetFirstKey(sessionID, FPage->GetPKey(0));
  left.AppendFrom(*FPage, 0, FPage->EntryCount());
  left.SetRightPageNo(FPage->RightPageNo());
  left.MarkDirty();
  parent->DeleteNodeEntry(sessionID, keyPath, true);
}

// The mirror case: this page's entries go in front of the right neighbour's. The right page now
// starts lower than its separating key says, so the parent is also given the new first key to
// store.
void TQorBTreePageController::MergeIntoRight(TQorSessionID sessionID, TQorKeyPath& keyPath,
                                             TQorBTreePage& right) {
  if (FPage->LeftPageNo() != -1) {
    TPageHold left = Open(*FPage, sessionID, FPage->LeftPageNo());
    left->SetRightPageNo(FPage->RightPageNo());
    left->MarkDirty();
  }
  keyPath.DecLevel();
  TPageHold parent = Open(*FPage, sessionID, keyPath.CurrentPageNo());
  // The right node's entry 0 is about to be pushed to a later position, where its key becomes a
  // bound. Its real value has to be filled in before the entries in front of it are inserted.
  if (!right.IsLeaf()) right.Controller().GetFirstKey(sessionID, right.GetPKey(0));
  const bool moved = FPage->EntryCount() > 0;
  right.InsertFrom(*FPage, 0, FPage->EntryCount());
  right.SetLeftPageNo(FPage->LeftPageNo());
  right.MarkDirty();
  // Read after the insert, so it is the first key of the joined page. If nothing was moved, null
  // is passed on and DeleteNodeEntry works from the key of the removed entry instead.
  std::vector<uint8_t> firstKey = Buffer(FPage->KeyPrefixSize());
  if (moved) right.Controller().GetFirstKey(sessionID, firstKey.data());
  parent->DeleteNodeEntry(sessionID, keyPath, false, moved ? firstKey.data() : nullptr);
}

// ---- Leaf controller -------------------------------------------------------------------------

int32_t TQorBTreeLeafController::CompareEntryReference(bool, TQorSessionID, const uint8_t*,
                                                       const uint8_t* reference, int32_t position) {
  return TQorBTreeKeyRef::CompareReferences(reference, FPage->GetPReference(position),
                                            FPage->ReferenceSize());
}

// Equal keys are kept in order of their references, because the reference takes part in the
// search. Nothing here refuses an entry equal in both; it goes in at the position found. That
// position is right whether the key was met or not, so kind is not looked at.
void TQorBTreeLeafController::InsertLeafEntry(TQorSessionID sessionID, const uint8_t* key,
                                              const uint8_t* reference, TQorKeyPath& keyPath) {
  TQorKeyPathPosition kind;
  const int32_t p = FindKeyPosition(true, sessionID, key, reference, 0, fmAnyEqual, kind);
  InsertEntryAt(key, reference, p);
  // After a split the entry may be on either page, so no leaf item is added and the path ends at
  // the nodes above. Without a split the item holds the position and the count after the insert.
  if (IsOverflowed()) {
    Split(sessionID, keyPath);
  } else {
    FPage->MarkDirty();
    keyPath.AddItem(ToInt(FPage->PageNo()), p, FPage->EntryCount());
  }
}

// Returns the position of the entry with this key and reference, or -1. Without a key the leaf is
// scanned for the reference alone, since references are ordered only among equal keys.
int32_t TQorBTreeLeafController::FindExactEntry(TQorSessionID sessionID, const uint8_t* key,
                                                const uint8_t* reference) {
  const int32_t size = FPage->ReferenceSize();
  if (key == nullptr) {
    for (int32_t i = 0; i < FPage->EntryCount(); ++i)
      if (TQorBTreeKeyRef::CompareReferences(reference, FPage->GetPReference(i), size) == 0)
        return i;
    return -1;
  }
  TQorKeyPathPosition kind;
  int32_t p = FindKeyPosition(true, sessionID, key, reference, 0, fmFirstEqual, kind);
  if (kind != TQorKeyPathPosition::kppOnKey) return -1;
  // The search stepped back to the first equal key whatever its reference, so the run is walked
  // forward until the reference matches. Here the short keys alone end the run, without reading
  // full keys.
  for (; p < FPage->EntryCount() && CompareKeyWithEntry(p, false, sessionID, key) == 0; ++p)
    if (TQorBTreeKeyRef::CompareReferences(reference, FPage->GetPReference(p), size) == 0) return p;
  return -1;
}

// A false answer means nothing was found, and neither the page nor the path has been touched.
bool TQorBTreeLeafController::DeleteLeafEntry(TQorSessionID sessionID, const uint8_t* key,
                                              const uint8_t* reference, TQorKeyPath& keyPath) {
  const int32_t p = FindExactEntry(sessionID, key, reference);
  if (p < 0) return false;
  RemoveEntryAt(sessionID, p, keyPath);
  return true;
}

void TQorBTreeLeafController::RemoveEntryAt(TQorSessionID sessionID, int32_t position,
                                            TQorKeyPath& keyPath) {
  if (position < 0 || position >= FPage->EntryCount())
    throw EQorException(err::IndexPositionInvalid, msg::IndexInvalidPosition);
  DeleteEntryAt(position);
  FPage->MarkDirty();
  // A successful merge has removed this page, so the path gets no leaf item. If no neighbour has
  // room the leaf stays underfull, and it may even stay empty when it has no neighbour at all.
  if (IsUnderflowed() && TryMerge(sessionID, keyPath)) return;
  // The item keeps the old position, which now names the entry after the deleted one. Deleting
  // entry 4 of 5 gives position 4 with count 4, one past the end. A path already at its maximum
  // depth is left as it is.
  if (keyPath.Count < TQorKeyPath::MaxLevels)
    keyPath.AddItem(ToInt(FPage->PageNo()), position, FPage->EntryCount());
}

// With keepRootPage a root leaf is left in place with its contents unchanged; any other leaf is
// given back.
void TQorBTreeLeafController::FreeAllPages(TQorSessionID sessionID, bool keepRootPage) {
  if (!(FPage->IsRoot() && keepRootPage))
    TQorBTreePage::RemoveIndexPage(FPage->BTreePageManager(), sessionID, FPage->PageNo());
}

void TQorBTreeLeafController::CheckIntegrity(TQorSessionID, TQorKeyPath&) {
  // If short keys are the whole keys, equal keys must have strictly rising references. If they are
  // cut, two entries equal on the prefix may differ in the full key, and their references may then
  // stand in any order.
  const bool exact = KeyRef().ShortKeySize() == KeyRef().FullKeySize();
  for (int32_t i = 0; i + 1 < FPage->EntryCount(); ++i) {
    // Entry i is compared as the key against entry i + 1, so a positive result means the pair is
    // the wrong way round. Leaves with fewer than two entries have no pair and pass.
    const int32_t c = CompareKeyWithEntry(i + 1, false, NoSession, FPage->GetPKey(i));
    const int32_t r = TQorBTreeKeyRef::CompareReferences(
        FPage->GetPReference(i), FPage->GetPReference(i + 1), FPage->ReferenceSize());
    if (c > 0 || (exact && c == 0 && r >= 0))
      throw EQorException(err::IndexPageOutOfOrder, msg::IndexIntegrityError,
                          {ToInt(FPage->PageNo()), i});
  }
}

// Adds its item only on success, so after a miss the calling node can take off its own item and
// try the next child.
bool TQorBTreeLeafController::FindEntry(TQorSessionID sessionID, const uint8_t* key,
                                        const uint8_t* reference, TQorKeyPath& position) {
  const int32_t p = FindExactEntry(sessionID, key, reference);
  if (p < 0) return false;
  position.AddItem(ToInt(FPage->PageNo()), p, FPage->EntryCount());
  return true;
}

bool TQorBTreeLeafController::GetFirstPosition(TQorSessionID, TQorKeyPath& position) {
  if (FPage->EntryCount() == 0) return false;
  position.AddItem(ToInt(FPage->PageNo()), 0, FPage->EntryCount());
  return true;
}

bool TQorBTreeLeafController::GetLastPosition(TQorSessionID, TQorKeyPath& position) {
  if (FPage->EntryCount() == 0) return false;
  position.AddItem(ToInt(FPage->PageNo()), FPage->EntryCount() - 1, FPage->EntryCount());
  return true;
}

// Finds the first or last entry that stands in relation op to the key, so scLower asks for entries
// below it. For keys 10, 20, 20, 30 and key 20, the last scLower is entry 0, the first scGreater
// is 3 and the last scLowerEqual is 2.
bool TQorBTreeLeafController::FindByCondition(TQorSessionID sessionID, bool first,
                                              const uint8_t* key, TQorSearchCondition op,
                                              TQorKeyPath& position) {
  const int32_t count = FPage->EntryCount();
  if (count == 0) return false;
  TQorKeyPathPosition kind = TQorKeyPathPosition::kppUnknown;
  // Searches by key alone and sets kind as a side effect. In the cases below find must therefore
  // run before onKey is asked, which the comma operator and the separate statements ensure.
  auto find = [&](TFindMode mode) {
    return FindKeyPosition(true, sessionID, key, nullptr, 0, mode, kind);
  };
  const auto onKey = [&] { return kind == TQorKeyPathPosition::kppOnKey; };
  int32_t entry = -1;
  bool found = false;
  // Without a key there is nothing to compare with, so every condition turns into a request for
  // the outermost entry.
  if (key == nullptr) op = scNone;
  if (first) {
    switch (op) {
      case scNone:
        entry = 0, found = true;
        break;
      case scEqual:
        entry = find(fmFirstEqual), found = onKey();
        break;
      case scLower:
        // If any entry is below the key, entry 0 is. A first position of 1 or more proves that one
        // exists; position 0 means the key is at or below the first entry.
        found = find(fmFirstEqual) >= 1, entry = 0;
        break;
      case scGreater: {
        const int32_t p = find(fmLastEqual);
        // On a key the next entry is the first greater one; before a key the position is already
        // that entry. Either may equal count, which means that nothing here is greater.
        entry = onKey() ? p + 1 : p;
        found = entry < count;
        break;
      }
      case scLowerEqual: {
        const int32_t p = find(fmFirstEqual);
        found = onKey() || p >= 1, entry = 0;
        break;
      }
      case scGreaterEqual:
        entry = find(fmFirstEqual), found = entry < count;
        break;
    }
  } else {
    switch (op) {
      case scNone:
        entry = count - 1, found = true;
        break;
      case scEqual:
        entry = find(fmLastEqual), found = onKey();
        break;
      case scLower:
        entry = find(fmFirstEqual) - 1, found = entry >= 0;
        break;
      case scGreater: {
        const int32_t p = find(fmLastEqual);
        found = (onKey() ? p + 1 : p) < count, entry = count - 1;
        break;
      }
      case scLowerEqual: {
        const int32_t p = find(fmLastEqual);
        // The last equal entry if there is one, otherwise the entry before the insert position.
        // For 10, 20, 20, 30 and key 25 the position is 3 and the answer 2; for key 5 it is 0 and
        // the answer -1, so not found.
        entry = onKey() ? p : p - 1;
        found = entry >= 0;
        break;
      }
      case scGreaterEqual:
        // Any equal entry will do, since a position below count proves that an entry equal to or
        // above the key exists, and the last entry is then one too.
        found = find(fmAnyEqual) < count, entry = count - 1;
        break;
    }
  }
  if (found) position.AddItem(ToInt(FPage->PageNo()), entry, count);
  return found;
}

// ---- Node controller -------------------------------------------------------------------------

int32_t TQorBTreeNodeController::CompareEntryReference(bool, TQorSessionID sessionID,
                                                       const uint8_t* key, const uint8_t* reference,
                                                       int32_t position) {
  // A node stores no record reference beside its keys, so the tie between equal keys is settled by
  // the first entry found below the child. This reads at least one more page for each comparison.
  TPageHold child = Open(*FPage, sessionID, FPage->ChildPageNo(position));
  std::vector<uint8_t> firstKey = Buffer(KeyRef().ShortKeySize());
  std::vector<uint8_t> firstReference = Buffer(KeyRef().ReferenceSize());
  if (child->EntryCount() == 0) return 1;  // an empty child holds nothing to stand before
  child->Controller().GetFirstEntry(sessionID, firstKey.data(), firstReference.data());
  // The full keys may be used here, because the child's first entry has a record behind it. The
  // references are compared only if the keys are still equal.
  const int32_t c = KeyRef().CompareShortKeys(key, firstKey.data(), true, sessionID, reference,
                                              firstReference.data());
  return c != 0 ? c
                : TQorBTreeKeyRef::CompareReferences(reference, firstReference.data(),
                                                     KeyRef().ReferenceSize());
}

// Picks the one child whose range covers the key. Entry 0 has no lower bound, so the search starts
// at 1. With bounds 20 and 40 at entries 1 and 2, key 5 stops before 1 and gives child 0, key 30
// stops before 2 and gives child 1, and key 40 gives child 2.
int32_t TQorBTreeNodeController::ChildFor(TQorSessionID sessionID, const uint8_t* key,
                                          const uint8_t* reference) {
  if (FPage->EntryCount() == 0) throw EQorException(err::IndexPageEmpty, msg::IndexPageEmpty);
  TQorKeyPathPosition kind;
  const int32_t c = FindKeyPosition(false, sessionID, key, reference, 1, fmAnyEqual, kind);
  return kind == TQorKeyPathPosition::kppBeforeKey ? c - 1 : c;
}

void TQorBTreeNodeController::InsertLeafEntry(TQorSessionID sessionID, const uint8_t* key,
                                              const uint8_t* reference, TQorKeyPath& keyPath) {
  const int32_t child = ChildFor(sessionID, key, reference);
  // The item must be on the path before the descent: if the child splits, SplitPage steps back to
  // it to learn the parent and the entry after which the new page belongs.
  keyPath.AddItem(ToInt(FPage->PageNo()), child, FPage->EntryCount());
  TPageHold page = Open(*FPage, sessionID, FPage->ChildPageNo(child));
  page->Controller().InsertLeafEntry(sessionID, key, reference, keyPath);
}

bool TQorBTreeNodeController::DeleteLeafEntry(TQorSessionID sessionID, const uint8_t* key,
                                              const uint8_t* reference, TQorKeyPath& keyPath) {
  // Goes down a single child and does not turn back, so it relies on the reference to choose among
  // children that begin with equal keys. FindEntry instead tries every child in the range.
  const int32_t child = ChildFor(sessionID, key, reference);
  keyPath.AddItem(ToInt(FPage->PageNo()), child, FPage->EntryCount());
  TPageHold page = Open(*FPage, sessionID, FPage->ChildPageNo(child));
  return page->Controller().DeleteLeafEntry(sessionID, key, reference, keyPath);
}

// Adds the new page right after the child that was split. If the path stands on entry 3, the new
// page becomes entry 4. A node with fewer than two entries does not need the path and appends.
void TQorBTreeNodeController::InsertNodeEntry(TQorSessionID sessionID, const uint8_t* key,
                                              TQorKeyPath& keyPath, int32_t childPageNo) {
  const int32_t position = FPage->EntryCount() < 2
                               ? FPage->EntryCount()
                               : keyPath.Items[static_cast<size_t>(keyPath.ItemNo)].EntryNo + 1;
  if (position < 0 || position > FPage->EntryCount())
    throw EQorException(err::IndexPositionEmpty, msg::IndexInvalidPosition);
  // The child's page number is stored as the raw bytes of an int32_t, so a node page's reference
  // size must not exceed four bytes.
  InsertEntryAt(key, reinterpret_cast<const uint8_t*>(&childPageNo), position);
  if (IsOverflowed())
    Split(sessionID, keyPath);
  else
    FPage->MarkDirty();
}

// Removes the entry of a child that was merged away and corrects the key that separates the
// child's neighbours, which may sit in an ancestor. The path must stand on this node's item, with
// the entry counts recorded before the deletion.
void TQorBTreeNodeController::DeleteNodeEntry(TQorSessionID sessionID, TQorKeyPath& keyPath,
                                              bool mergeWithLeft, const uint8_t* movedFirstKey) {
  const int32_t level = keyPath.ItemNo;
  if (level < 0 || level >= keyPath.Count)
    throw EQorException(err::IndexKeyPathInvalid, msg::InvalidIndexKeyPath);
  const int32_t e = keyPath.Items[static_cast<size_t>(level)].EntryNo;
  if (e < 0 || e >= FPage->EntryCount())
    throw EQorException(err::IndexPositionInvalid, msg::IndexInvalidPosition);
  // Writes a separating key at a level of the path. This page is changed directly and marked dirty
  // further down; an ancestor is opened, its entry number checked against its real count, and
  // marked here.
  auto setUpperKey = [&](int32_t l, int32_t entry, const uint8_t* key) {
    const TQorKeyPathItem& item = keyPath.Items[static_cast<size_t>(l)];
    if (item.PageNo == ToInt(FPage->PageNo())) {
      FPage->UpdateKey(entry, key);
      return;
    }
    TPageHold page = Open(*FPage, sessionID, item.PageNo);
    if (entry >= page->EntryCount())
      throw EQorException(err::IndexPositionInvalid, msg::IndexInvalidPosition);
    page->UpdateKey(entry, key);
    page->MarkDirty();
  };
  if (mergeWithLeft) {
    // Removing entry 0 after a merge to the left means the entries went under another parent. This
    // subtree now begins at entry 1, so that key must replace the bound held by the nearest
    // ancestor whose entry is not 0. If the root stands on entry 2, its key 2 is replaced.
    if (e == 0 && FPage->EntryCount() >= 2) {
      int32_t l = level;
      while (l >= 0 && keyPath.Items[static_cast<size_t>(l)].EntryNo == 0) --l;
      if (l >= 0) {
        std::vector<uint8_t> key(FPage->GetPKey(1), FPage->GetPKey(1) + FPage->KeyPrefixSize());
        setUpperKey(l, keyPath.Items[static_cast<size_t>(l)].EntryNo, key.data());
      }
    }
  } else {
    // The right neighbour's bound is the next entry at the lowest level where one exists. For
    // entry 2 of 5 that is entry 3 of this node. For entry 4 of 5 under entry 1 of a root with 3
    // entries, it is entry 2 of the root.
    int32_t l = level;
    while (l >= 0 && keyPath.Items[static_cast<size_t>(l)].EntryNo >=
                         keyPath.Items[static_cast<size_t>(l)].EntryCount - 1)
      --l;
    // The bound is lowered to the first key moved or, if nothing moved, to the key of the removed
    // entry, so the neighbour takes over its range. The key of entry 0 is no real bound, so that
    // second choice needs e above 0.
    if (l >= 0 && (movedFirstKey != nullptr || e > 0)) {
      std::vector<uint8_t> key(FPage->GetPKey(e), FPage->GetPKey(e) + FPage->KeyPrefixSize());
      setUpperKey(l, keyPath.Items[static_cast<size_t>(l)].EntryNo + 1,
                  movedFirstKey != nullptr ? movedFirstKey : key.data());
    }
  }
  // Done after the keys have been read and copied, since the deletion shifts the entries they came
  // from.
  DeleteEntryAt(e);
  FPage->MarkDirty();
  // The order of the tests matters: after a successful merge this page is gone, and the && keeps
  // it from being read again. The root does not merge, so it gets as far as the last tests and is
  // folded when a single child is left.
  if (IsUnderflowed() && !TryMerge(sessionID, keyPath) && FPage->IsRoot() &&
      FPage->EntryCount() == 1)
    CollapseRoot(sessionID);
}

// Pulls the only child's entries up into the root, which keeps its page number while the tree
// loses a level. The root flag is set again after the copy, and the child's hold ends with the
// block before its page is removed.
void TQorBTreeNodeController::CollapseRoot(TQorSessionID sessionID) {
  const int32_t childNo = FPage->ChildPageNo(0);
  {
    TPageHold child = Open(*FPage, sessionID, childNo);
    FPage->CopyFrom(*child, 0, child->EntryCount());
  }
  FPage->SetIsRoot(true);
  FPage->MarkDirty();
  TQorBTreePage::RemoveIndexPage(FPage->BTreePageManager(), sessionID,
                                 static_cast<TQorPageNo>(childNo));
}

// Gives the inclusive range of children that may hold entries meeting the condition; the leaves
// decide in the end. The range may be wider than needed but must not leave out a possible child.
// An empty node gives last -1, so nothing is tried.
void TQorBTreeNodeController::GetChildRange(TQorSessionID sessionID, const uint8_t* key,
                                            TQorSearchCondition op, int32_t& first, int32_t& last) {
  const int32_t count = FPage->EntryCount();
  first = 0;
  last = count - 1;
  if (key == nullptr || op == scNone) return;
  TQorKeyPathPosition kind;
  auto find = [&](TFindMode mode) {
    return FindKeyPosition(false, sessionID, key, nullptr, 1, mode, kind);
  };
  const auto on = [&] { return kind == TQorKeyPathPosition::kppOnKey; };
  const auto before = [&] { return kind == TQorKeyPathPosition::kppBeforeKey; };
  const bool shortened = KeyRef().ShortKeySize() != KeyRef().FullKeySize();
  switch (op) {
    case scEqual: {
      // A split can fall inside a run of equal keys, so the child before the first equal bound may
      // end with the same key. With bounds 20, 20, 40 at entries 1 to 3, key 20 gives children 0
      // to 2, and key 30 gives child 2 alone.
      const int32_t p = find(fmFirstEqual);
      // Kept in a variable because the second find overwrites kind.
      const bool wasOn = on();
      first = std::max(0, (wasOn || before()) ? p - 1 : p);
      last = wasOn ? find(fmLastEqual) : first;
      break;
    }
    // Keys cut short compare equal on their prefix alone, and the children of such equal keys
    // may hold lower (for scLower) or higher (for scGreater) values: they stay in the range.
    case scLower: {
      const int32_t p = find(fmFirstEqual);
      // The child at the first equal bound starts at the key, so the lower entries end in the
      // child before it. With bounds 20, 20, 40 and key 20 the range ends at child 0 for whole
      // keys and at child 2 for cut ones.
      last = (on() && shortened) ? find(fmLastEqual) : (on() || before()) ? p - 1 : p;
      break;
    }
    case scGreater: {
      // Whole keys let the walk begin at the last equal bound, whose child may go on to greater
      // keys. With bounds 20, 20, 40 and key 20 that is child 2; cut keys begin at child 0, the
      // one before the first equal bound.
      const int32_t p = (shortened ? find(fmFirstEqual) : find(fmLastEqual));
      first = (before() || (on() && shortened)) ? p - 1 : p;
      break;
    }
    case scLowerEqual: {
      const int32_t p = find(fmLastEqual);
      last = before() ? p - 1 : p;
      break;
    }
    case scGreaterEqual: {
      const int32_t p = find(fmFirstEqual);
      // One child back when on a bound, since entries equal to the key may close the child before
      // it.
      first = (on() || before()) ? p - 1 : p;
      break;
    }
    default:
      break;
  }
  first = std::max(first, 0);
  last = std::min(last, count - 1);
}

bool TQorBTreeNodeController::FindByCondition(TQorSessionID sessionID, bool first,
                                              const uint8_t* key, TQorSearchCondition op,
                                              TQorKeyPath& position) {
  // Each search starts with its own record of finished pages, shared by all levels of the
  // recursion below it.
  TQorWalkedPages walked;
  return FindByConditionWalk(sessionID, first, key, op, position, walked);
}

bool TQorBTreeNodeController::FindByConditionWalk(TQorSessionID sessionID, bool first,
                                                  const uint8_t* key, TQorSearchCondition op,
                                                  TQorKeyPath& position, TQorWalkedPages& walked) {
  int32_t lo, hi;
  GetChildRange(sessionID, key, op, lo, hi);
  // For the last match the children are tried from hi down, so the first one to answer holds the
  // outermost match. An empty child is passed over, and one in range without a match sends the
  // walk on to the next.
  return walked.TryChildren(*FPage, sessionID, lo, hi, first, position, [&](TQorBTreePage& child) {
    if (child.EntryCount() == 0) return false;
    return child.IsLeaf() ? child.Controller().FindByCondition(sessionID, first, key, op, position)
                          : child.NodeController().FindByConditionWalk(sessionID, first, key, op,
                                                                       position, walked);
  });
}

bool TQorBTreeNodeController::FindEntry(TQorSessionID sessionID, const uint8_t* key,
                                        const uint8_t* reference, TQorKeyPath& position) {
  TQorWalkedPages walked;
  return FindEntryWalk(sessionID, key, reference, position, walked);
}

bool TQorBTreeNodeController::FindEntryWalk(TQorSessionID sessionID, const uint8_t* key,
                                            const uint8_t* reference, TQorKeyPath& position,
                                            TQorWalkedPages& walked) {
  // Equal keys may be spread over several children, so each in the range is tried until the exact
  // reference turns up. Without a key the range is every child and the leaves scan by reference,
  // so the whole tree may be read.
  int32_t lo, hi;
  GetChildRange(sessionID, key, scEqual, lo, hi);
  return walked.TryChildren(*FPage, sessionID, lo, hi, true, position, [&](TQorBTreePage& child) {
    return child.IsLeaf()
               ? child.Controller().FindEntry(sessionID, key, reference, position)
               : child.NodeController().FindEntryWalk(sessionID, key, reference, position, walked);
  });
}

bool TQorBTreeNodeController::GetFirstPosition(TQorSessionID sessionID, TQorKeyPath& position) {
  return EdgePosition(sessionID, position, true);
}

bool TQorBTreeNodeController::GetLastPosition(TQorSessionID sessionID, TQorKeyPath& position) {
  return EdgePosition(sessionID, position, false);
}

// Empty leaves (left by merges that could not happen) are passed over. A child node with no
// entry below it exists only in damaged pages: the walk ends there, so that pages naming one
// child many times cannot make it try every path through them.
bool TQorBTreeNodeController::EdgePosition(TQorSessionID sessionID, TQorKeyPath& position,
                                           bool first) {
  const int32_t count = FPage->EntryCount();
  for (int32_t n = 0; n < count; ++n) {
    const int32_t i = first ? n : count - 1 - n;
    // Added before the descent so the items stand in order from the top down, and taken off again
    // if the child has no entry to offer.
    position.AddItem(ToInt(FPage->PageNo()), i, count);
    TPageHold child = Open(*FPage, sessionID, FPage->ChildPageNo(i));
    if (first ? child->Controller().GetFirstPosition(sessionID, position)
              : child->Controller().GetLastPosition(sessionID, position))
      return true;
    position.DeleteLastItem();
    if (!child->IsLeaf()) return false;
  }
  return false;
}

namespace {

// A page a freeing walk found named by a node: where, and what the page itself says.
struct TNamedPage {
  // Filled in two steps: the number and parent when a node names the page, the rest once it has
  // been opened. A page that is passed over keeps Read false and so is not freed.
  int32_t PageNo;
  int32_t Parent;  // its node's place in the level above; -1 below the page freed from
  bool Read = false;
  bool IsRoot = false;
  int32_t LeftPageNo = -1, RightPageNo = -1;
};

}  // namespace

// Stored pages may name a page twice, lead back up, name a page given back to the free space,
// one of another tree, or one that cannot be read. The walk reads each page once, level by
// level, never deeper than a path can hold, and passes over what it cannot read; a page is
// freed only where its node is, and its neighbour links name the pages named beside it on its
// level, as every page of a sound tree does. So a damaged tree is freed as far as it can be
// told apart, and the pages of another tree that it names are left alone.
void TQorBTreeNodeController::FreeAllPages(TQorSessionID sessionID, bool keepRootPage) {
  if (FPage->PageNo() == TQorPageNo::None) return;
  TQorPageManager& pm = FPage->BTreePageManager();
  const int32_t rootNo = ToInt(FPage->PageNo());
  // Starts with this page's own number, so a page below that names it again is passed over. It is
  // removed separately at the very end.
  std::set<int32_t> read{rootNo};
  std::vector<std::vector<TNamedPage>> levels;
  std::vector<TNamedPage> level;
  for (int32_t i = 0; i < FPage->EntryCount(); ++i) level.push_back({FPage->ChildPageNo(i), -1});
  // The real page count is asked for at most once, and only if a number lies beyond the pages
  // already known.
  int32_t pageCount = -1;
  while (!level.empty() && static_cast<int32_t>(levels.size()) < TQorKeyPath::MaxLevels) {
    std::vector<TNamedPage> below;
    for (size_t k = 0; k < level.size(); ++k) {
      TNamedPage& named = level[k];
      // The insert both tests and records the number, so a page named twice is read at its first
      // mention and the second stays unread.
      if (named.PageNo <= 0 || !read.insert(named.PageNo).second) continue;
      if (named.PageNo >= pm.KnownPageCount()) {
        if (pageCount < 0) pageCount = pm.PageCount();
        if (named.PageNo >= pageCount) continue;
      }
      try {
        TQorBTreePage page(pm, *FPage->KeyRef(), sessionID, static_cast<TQorPageNo>(named.PageNo));
        named.Read = true;
        named.IsRoot = page.IsRoot();
        named.LeftPageNo = page.LeftPageNo();
        named.RightPageNo = page.RightPageNo();
        if (!page.IsLeaf())
          for (int32_t i = 0; i < page.EntryCount(); ++i)
            below.push_back({page.ChildPageNo(i), static_cast<int32_t>(k)});
      } catch (const EQorException& e) {
        // Only corruption is passed over; any other error ends the walk. All reading is done
        // before the first page is freed, so such an error leaves the tree as it was.
        if (e.Kind() != TQorErrorKind::Corruption) throw;
      }
    }
    levels.push_back(std::move(level));
    level = std::move(below);
  }
  std::vector<char> freedAbove;
  for (const std::vector<TNamedPage>& pages : levels) {
    std::vector<char> freed(pages.size(), 0);
    for (size_t k = 0; k < pages.size(); ++k) {
      const TNamedPage& p = pages[k];
      const int32_t before = k > 0 ? pages[k - 1].PageNo : -1;
      const int32_t after = k + 1 < pages.size() ? pages[k + 1].PageNo : -1;
      // With pages 5, 8, 9 named on a level, 8 must give 5 and 9 as its neighbours, and 5 must
      // give -1 and 8. The outer pages must have no further neighbour, so the walk has to start
      // from a page that spans its whole level, as the root does.
      freed[k] = p.Read && !p.IsRoot && (p.Parent < 0 || freedAbove[size_t(p.Parent)]) &&
                 p.LeftPageNo == before && p.RightPageNo == after;
      if (freed[k])
        TQorBTreePage::RemoveIndexPage(pm, sessionID, static_cast<TQorPageNo>(p.PageNo));
    }
    freedAbove = std::move(freed);
  }
  if (!(FPage->IsRoot() && keepRootPage))
    TQorBTreePage::RemoveIndexPage(pm, sessionID, FPage->PageNo());
}

void TQorBTreeNodeController::CheckIntegrity(TQorSessionID sessionID, TQorKeyPath& keyPath) {
  TQorWalkedPages walked;
  CheckIntegrityWalk(sessionID, keyPath, walked);
}

void TQorBTreeNodeController::CheckIntegrityWalk(TQorSessionID sessionID, TQorKeyPath& keyPath,
                                                 TQorWalkedPages& walked) {
  // Goes through every child before it checks this node's own keys, so the comparisons further
  // down meet children that have already passed their own checks.
  const int32_t pageNo = ToInt(FPage->PageNo()), count = FPage->EntryCount();
  for (int32_t i = 0; i < count; ++i) {
    // Finding this page on the path above means a descendant leads back to it. Pages already
    // finished on another branch are caught by CheckNew instead.
    if (keyPath.PageExists(pageNo))
      throw EQorException(err::IndexCircularLinks, msg::IndexCircularLinks, {pageNo, i});
    const int32_t childNo = FPage->ChildPageNo(i);
    walked.CheckNew(childNo, *FPage, i);
    keyPath.AddItem(pageNo, i, count);
    {
      TPageHold child = Open(*FPage, sessionID, childNo);
      // Neighbouring entries must name pages that are linked to each other. At the first and last
      // entry the outer link leads beyond this node and is not compared here.
      if (i > 0 && child->LeftPageNo() != FPage->ChildPageNo(i - 1))
        throw EQorException(err::IndexLeftLinkInvalid, msg::IndexInvalidLeafLink, {pageNo, i});
      if (i < count - 1 && child->RightPageNo() != FPage->ChildPageNo(i + 1))
        throw EQorException(err::IndexRightLinkInvalid, msg::IndexInvalidLeafLink, {pageNo, i});
      if (child->IsLeaf())
        child->Controller().CheckIntegrity(sessionID, keyPath);
      else
        child->NodeController().CheckIntegrityWalk(sessionID, keyPath, walked);
    }
    keyPath.DeleteLastItem();
    walked.Done(childNo);
  }
  const bool exact = KeyRef().ShortKeySize() == KeyRef().FullKeySize();
  std::vector<uint8_t> lastKey = Buffer(KeyRef().ShortKeySize()), firstKey = lastKey;
  std::vector<uint8_t> lastRef = Buffer(KeyRef().ReferenceSize()), firstRef = lastRef;
  // Starts at 1 because entry 0 has no usable key; i and i + 1 are then both real bounds. With 4
  // entries i takes the values 1 and 2.
  for (int32_t i = 1; i + 1 < count; ++i) {
    auto cmp = [&](const uint8_t* a, const uint8_t* b) {
      return KeyRef().CompareShortKeys(a, b, false, NoSession, nullptr, nullptr);
    };
    // Equal bounds are allowed, since a run of equal keys can fill more than one child.
    if (cmp(FPage->GetPKey(i), FPage->GetPKey(i + 1)) > 0)
      throw EQorException(err::IndexNodeKeysOutOfOrder, msg::IndexIntegrityError, {pageNo, i});
    TPageHold before = Open(*FPage, sessionID, FPage->ChildPageNo(i - 1));
    TPageHold after = Open(*FPage, sessionID, FPage->ChildPageNo(i + 1));
    // The buffers are reused from one round to the next, so these flags keep an empty child from
    // being judged by what an earlier one left in them.
    const bool haveLast = before->EntryCount() > 0, haveFirst = after->EntryCount() > 0;
    if (haveLast) before->Controller().GetLastEntry(sessionID, lastKey.data(), lastRef.data());
    if (haveFirst) after->Controller().GetFirstEntry(sessionID, firstKey.data(), firstRef.data());
    if (haveLast && cmp(lastKey.data(), FPage->GetPKey(i)) > 0)
      throw EQorException(err::IndexChildAboveKey, msg::IndexIntegrityError, {pageNo, i});
    if (haveFirst && cmp(firstKey.data(), FPage->GetPKey(i + 1)) < 0)
      throw EQorException(err::IndexChildBelowKey, msg::IndexIntegrityError, {pageNo, i});
    // Equal keys on both sides mean that the child between them holds the same key, so the
    // references must still rise across it. This can be told only when short keys are the whole
    // keys.
    if (exact && haveLast && haveFirst && cmp(lastKey.data(), firstKey.data()) == 0 &&
        TQorBTreeKeyRef::CompareReferences(lastRef.data(), firstRef.data(),
                                           KeyRef().ReferenceSize()) >= 0)
      throw EQorException(err::IndexChildDuplicateAcross, msg::IndexIntegrityError, {pageNo, i});
  }
}

}  // namespace qor
