#include "engine/core/BTreeRecordIndex.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <typeinfo>

#include "engine/core/Cursor.h"
#include "engine/core/FieldTypes.h"
#include "engine/core/QorErrors.h"
#include "engine/core/QorException.h"

namespace qor {

using enum TQorSearchCondition;

namespace {

// A key buffer of engine memory, freed when the scope ends.
struct TKeyBuffer {
  explicit TKeyBuffer(uint8_t* buffer) : p(buffer) {}
  ~TKeyBuffer() { TQorBTreeKeyRef::FreeAndNilKeyBuffer(p); }
  TKeyBuffer(const TKeyBuffer&) = delete;
  TKeyBuffer& operator=(const TKeyBuffer&) = delete;
  uint8_t* p;
};

// Sets the key layout's compared part count for a search and puts it (and the partial
// comparison) back when the scope ends.
class TCompareScope {
 public:
  TCompareScope(TQorRecordKeyRef& ref, int32_t fieldCount, int32_t restoreTo)
      : ref_(ref), restoreTo_(restoreTo) {
    ref_.SetCompareFieldCount(std::clamp(fieldCount, 0, ref_.PartCount()));
  }
  ~TCompareScope() {
    ref_.SetCompareFieldCount(restoreTo_);
    ref_.SetPartialCompare(nullptr, false);
  }
  TCompareScope(const TCompareScope&) = delete;
  TCompareScope& operator=(const TCompareScope&) = delete;

 private:
  TQorRecordKeyRef& ref_;
  int32_t restoreTo_;
};

// A kept key buffer of size bytes (at least one), zeroed.
uint8_t* Zeroed(std::vector<uint8_t>& buffer, int32_t size) {
  buffer.assign(static_cast<size_t>(std::max(1, size)), 0);
  return buffer.data();
}

// Whether the first parts of the two records' keys would be built from the same bytes: the same
// null flags, and the same stored bytes where not null. Equal inputs give equal keys.
bool SameKeyBytes(const TQorRecordKeyRef& ref, const uint8_t* record1, const uint8_t* record2,
                  int32_t partCount) {
  const int32_t n = std::clamp(partCount, 0, ref.PartCount());
  for (int32_t i = 0; i < n; ++i) {
    const TQorKeyPart& p = ref.Parts[static_cast<size_t>(i)];
    const bool null1 = IsBitSet(p.FieldNo, record1), null2 = IsBitSet(p.FieldNo, record2);
    if (null1 != null2) return false;
    if (!null1 && std::memcmp(record1 + p.OffsetInRecordBuffer, record2 + p.OffsetInRecordBuffer,
                              static_cast<size_t>(p.FullSize - 1)) != 0)
      return false;
  }
  return true;
}

void ToReference(const TQorPageItemID& id, uint8_t* reference) {
  std::memcpy(reference, &id.PageNo, 4);
  std::memcpy(reference + 4, &id.PageItemNo, 2);
}

TQorPageItemID FromReference(const uint8_t* reference) {
  TQorPageItemID id{};
  std::memcpy(&id.PageNo, reference, 4);
  std::memcpy(&id.PageItemNo, reference + 4, 2);
  return id;
}

TQorSessionID SessionOf(const TQorCursor* cursor) {
  return cursor != nullptr && cursor->Session != nullptr
             ? static_cast<TQorSessionID>(cursor->Session->SessionID)
             : TQorSessionID::System;
}

const uint8_t* CurrentBufferOf(const TQorCursor& cursor) {
  if (cursor.CurrentRecordBuffer == nullptr)
    throw EQorException(err::IndexCursorBufferNil, msg::NilPointerOccured);
  return cursor.CurrentRecordBuffer;
}

// No record beyond the end the move was heading to.
void SetPastEnd(TQorNavigationInfo& navigationInfo, bool next) {
  navigationInfo.GetRecordResult = next ? grrEOF : grrBOF;
  navigationInfo.LastPosition = next;
  navigationInfo.FirstPosition = !next;
}

// Gives a cached path that a walk moves in place back as it stood, unless the walk keeps where
// it ended. Within its first leaf a walk changes the leaf's entry alone; before a move to
// another leaf the whole path is copied.
class TCachedPathRestore {
 public:
  TCachedPathRestore() = default;
  TCachedPathRestore(const TCachedPathRestore&) = delete;
  TCachedPathRestore& operator=(const TCachedPathRestore&) = delete;
  ~TCachedPathRestore() {
    if (path_ == nullptr) return;
    if (saved_) {
      path_->Assign(*saved_);
    } else {
      TQorKeyPathItem& leaf = path_->Items[size_t(path_->Count - 1)];
      leaf.EntryNo = entryNo_;
      leaf.EntryCount = entryCount_;
    }
  }
  void Watch(TQorKeyPath& path) {
    path_ = &path;
    const TQorKeyPathItem& leaf = path.Items[size_t(path.Count - 1)];
    entryNo_ = leaf.EntryNo;
    entryCount_ = leaf.EntryCount;
  }
  void SaveWhole() {
    if (path_ == nullptr || saved_) return;
    saved_ = std::make_unique<TQorKeyPath>();
    saved_->Assign(*path_);
    TQorKeyPathItem& leaf = saved_->Items[size_t(saved_->Count - 1)];
    leaf.EntryNo = entryNo_;
    leaf.EntryCount = entryCount_;
  }
  void Keep() { path_ = nullptr; }

 private:
  TQorKeyPath* path_ = nullptr;
  int32_t entryNo_ = 0, entryCount_ = 0;
  // Made only once a walk leaves its leaf: a path kept on the stack would be cleared at every
  // step.
  std::unique_ptr<TQorKeyPath> saved_;
};

}  // namespace

// The root page for the running operation: loaded by the outermost holder into FRootPage and
// put back when that holder ends; inner holders share it.
class TQorBTreeRecordIndex::TRootHold {
 public:
  TRootHold(TQorBTreeRecordIndex& index, TQorSessionID sessionID, TQorError code) : index_(index) {
    if (index_.FRootPage) return;
    if (!index_.FIndexDef || index_.FIndexDef->RootPageNo < 0 || !index_.FKeyRef)
      throw EQorException(code, msg::InvalidPageNumber);
    index_.FRootPage.emplace(index_.PageManager(), *index_.FKeyRef, sessionID,
                             static_cast<TQorPageNo>(index_.FIndexDef->RootPageNo));
    owner_ = true;
  }
  ~TRootHold() {
    if (owner_) index_.FRootPage.reset();
  }
  TRootHold(const TRootHold&) = delete;
  TRootHold& operator=(const TRootHold&) = delete;
  TQorBTreePage* operator->() const { return &*index_.FRootPage; }

 private:
  TQorBTreeRecordIndex& index_;
  bool owner_ = false;
};

TQorBTreeRecordIndex::~TQorBTreeRecordIndex() {
  FKeyRef.reset();
}

TQorPageManager& TQorBTreeRecordIndex::PageManager() const {
  if (FIndexManager == nullptr)
    throw EQorException(err::IndexPageManagerNil, msg::NilPointerOccured);
  return FIndexManager->GetPageManager(*this);
}

TQorBTreeRecordIndex::TRootHold TQorBTreeRecordIndex::LoadRoot(TQorSessionID sessionID,
                                                               TQorError code) {
  return TRootHold(*this, sessionID, code);
}

std::unique_ptr<TQorBTreePage> TQorBTreeRecordIndex::LoadIndexPage(TQorSessionID sessionID,
                                                                   int32_t pageNo) {
  return TQorBTreePage::GetIndexPage(PageManager(), *FKeyRef, sessionID,
                                     static_cast<TQorPageNo>(pageNo));
}

void TQorBTreeRecordIndex::BuildKeyRef(bool newTree) {
  if (FIndexManager == nullptr || FIndexManager->FTableData == nullptr)
    throw EQorException(err::IndexTableDataNil, msg::NilPointerOccured);
  auto ref = std::make_unique<TQorRecordKeyRef>();
  ref->Assign(*FIndexDef, FIndexManager->FTableData);
  // Variable byte strings have no order: a tree of them would refuse its second entry. A stored
  // tree still opens, so that it can be dropped.
  if (newTree)
    for (int32_t i = 0; i < ref->PartCount(); ++i)
      if (ref->Parts[static_cast<size_t>(i)].DataType == bftVarBytes)
        throw EQorException(err::IndexBlobField, msg::CannotIndexBlob,
                            {FIndexDef->GetIndexColumn(i).FieldName});
  ref->SetReferenceSize(RecordIDReferenceSize);
  FKeyRef = std::move(ref);
}

// ---- Life of the tree ------------------------------------------------------------------------

void TQorBTreeRecordIndex::CreateIndex(TQorCursor* cursor, TQorIndexDef& aIndexDef) {
  TQorIndex::CreateIndex(cursor, aIndexDef);
  BuildKeyRef(true);
  const TQorSessionID sessionID = SessionOf(cursor);
  MakeRoot(sessionID, aIndexDef);
  if (cursor == nullptr) return;
  if (FIndexManager->FLocalCursorFactory == nullptr)
    throw EQorException(err::IndexNoCursorFactory, msg::NilPointerOccured);
  std::unique_ptr<TQorCursor> local = FIndexManager->FLocalCursorFactory->CreateLocalCursor(
      cursor->Session, cursor->TableName, *FIndexManager->FTableData);
  uint8_t* buffer = local->AllocateRecordBuffer();
  struct TFree {
    TQorCursor& c;
    uint8_t*& b;
    ~TFree() {
      c.CurrentRecordBuffer = nullptr;
      c.FreeRecordBuffer(b);
    }
  } free{*local, buffer};
  local->CurrentRecordBuffer = buffer;
  LoadSorted(*local, sessionID);
}

void TQorBTreeRecordIndex::MakeRoot(TQorSessionID sessionID, TQorIndexDef& aIndexDef) {
  ForgetDescents();
  auto root = TQorBTreePage::AddIndexPage(PageManager(), *FKeyRef, sessionID);
  TQorBTreePageHold hold(std::move(root));
  hold->InitAsRoot();
  hold->MarkDirty();
  aIndexDef.RootPageNo = FIndexDef->RootPageNo = ToInt(hold->PageNo());
}

void TQorBTreeRecordIndex::DropIndex(TQorSessionID sessionID) {
  ForgetDescents();
  std::optional<TRootHold> root;
  try {
    root.emplace(*this, sessionID, err::IndexNoRootOnDrop);
  } catch (const EQorException& e) {
    // A root that cannot be read as this tree's holds nothing to free: it may be given back
    // already, or another structure's. The index goes all the same.
    if (e.Kind() != TQorErrorKind::Corruption) throw;
    return;
  }
  (*root)->Controller().FreeAllPages(sessionID, false);
}

void TQorBTreeRecordIndex::EmptyIndex(TQorSessionID sessionID) {
  ForgetDescents();
  TRootHold root = LoadRoot(sessionID, err::IndexNoRootOnEmpty);
  root->Controller().FreeAllPages(sessionID, true);
  root->InitAsRoot();
  root->MarkDirty();
}

void TQorBTreeRecordIndex::OpenIndex(const TQorIndexDef& aIndexDef) {
  ForgetDescents();
  TQorIndex::OpenIndex(aIndexDef);
  BuildKeyRef();
}

void TQorBTreeRecordIndex::RebuildTemporaryIndex(TQorCursor* cursor) {
  DropIndex(SessionOf(cursor));
  CreateIndex(cursor, *FIndexDef);
}

// ---- Positions -------------------------------------------------------------------------------

bool TQorBTreeRecordIndex::GetFirstIndexPosition(TQorSessionID sessionID, TQorKeyPath& position) {
  TRootHold root = LoadRoot(sessionID, err::IndexNoRootOnCount);
  position.Clear();
  return root->Controller().GetFirstPosition(sessionID, position);
}

bool TQorBTreeRecordIndex::GetLastIndexPosition(TQorSessionID sessionID, TQorKeyPath& position) {
  TRootHold root = LoadRoot(sessionID, err::IndexNoRootOnFirst);
  position.Clear();
  return root->Controller().GetLastPosition(sessionID, position);
}

// One entry on, or back, in index order. The levels below the one that moves follow the
// neighbour links of their pages; a page left empty (which a sound tree never has) is passed
// over. A failed move leaves the position as it was.
bool TQorBTreeRecordIndex::Move(TQorSessionID sessionID, TQorKeyPath& position, bool forward) {
  if (position.Count == 0)
    throw EQorException(err::IndexPositionInvalid, msg::IndexInvalidPosition);
  // Most moves stay on their leaf: nothing to load or to restore.
  if (position.MovableLevel(forward) == position.Count - 1) {
    position.Items[position.Count - 1].EntryNo += forward ? 1 : -1;
    return true;
  }
  TQorKeyPath saved;
  saved.Assign(position);
  TWalkBound bound(*this);
  for (int64_t step = 0;; ++step) {
    if (bound.Exceeded(step))
      throw EQorException(err::IndexLevelWalkTooLong, msg::IndexLevelWalkTooLong,
                          {position.Items[position.Count - 1].PageNo});
    const int32_t level = position.MovableLevel(forward);
    if (level < 0) {
      position.Assign(saved);
      return false;
    }
    position.Items[level].EntryNo += forward ? 1 : -1;
    // The neighbour a link names must be the child its node names there: a link that leads
    // elsewhere (back to its own page, past pages) would give rows twice or leave some out.
    int32_t named = ChildNamedAt(sessionID, position.Items[level]);
    for (int32_t below = level + 1; below < position.Count; ++below) {
      TQorKeyPathItem& item = position.Items[below];
      int32_t next;
      {
        TQorBTreePageHold page(LoadIndexPage(sessionID, item.PageNo));
        next = forward ? page->RightPageNo() : page->LeftPageNo();
      }
      if (next < 0)
        throw EQorException(forward ? err::IndexChildPageMissing : err::IndexPriorSiblingMissing,
                            msg::IndexInvalidPageNumber);
      if (next != named)
        throw EQorException(forward ? err::IndexRightLinkInvalid : err::IndexLeftLinkInvalid,
                            msg::IndexInvalidLeafLink, {item.PageNo, item.EntryNo});
      TQorBTreePageHold neighbour(LoadIndexPage(sessionID, next));
      item.PageNo = next;
      item.EntryCount = neighbour->EntryCount();
      item.EntryNo = forward ? 0 : item.EntryCount - 1;
      if (below + 1 < position.Count) named = ChildNamedAt(sessionID, item);
    }
    if (position.Items[position.Count - 1].EntryCount > 0) return true;
  }
}

int32_t TQorBTreeRecordIndex::ChildNamedAt(TQorSessionID sessionID, const TQorKeyPathItem& item) {
  TQorBTreePageHold node(LoadIndexPage(sessionID, item.PageNo));
  if (node->IsLeaf() || item.EntryNo < 0 || item.EntryNo >= node->EntryCount())
    throw EQorException(err::IndexPositionInvalid, msg::IndexInvalidPosition);
  return node->ChildPageNo(item.EntryNo);
}

bool TQorBTreeRecordIndex::MoveNext(TQorSessionID sessionID, TQorKeyPath& position) {
  return Move(sessionID, position, true);
}

bool TQorBTreeRecordIndex::MovePrior(TQorSessionID sessionID, TQorKeyPath& position) {
  return Move(sessionID, position, false);
}

bool TQorBTreeRecordIndex::MovePosition(TQorSessionID sessionID, bool first, TQorKeyPath& position,
                                        bool goForward) {
  if (first)
    return goForward ? GetFirstIndexPosition(sessionID, position)
                     : GetLastIndexPosition(sessionID, position);
  return goForward ? MoveNext(sessionID, position) : MovePrior(sessionID, position);
}

TQorPageItemID TQorBTreeRecordIndex::GetReferenceAtPosition(TQorSessionID sessionID,
                                                            const TQorKeyPath& position,
                                                            int32_t step,
                                                            TQorPageItemID* neighbour) {
  if (position.Count == 0) throw EQorException(err::IndexPositionEmpty, msg::IndexInvalidPosition);
  const TQorKeyPathItem& item = position.Items[position.Count - 1];
  return ReadLeafReference(sessionID, position.Count - 1, item.PageNo, item.EntryNo, step,
                           neighbour);
}

TQorPageItemID TQorBTreeRecordIndex::ReadLeafReference(TQorSessionID sessionID, int32_t level,
                                                       int32_t pageNo, int32_t entryNo,
                                                       int32_t step, TQorPageItemID* neighbour) {
  // The view lives on the stack: a walk reads one leaf per record, and the page goes back to
  // its manager with the view, also when the check below raises.
  TQorBTreePage page(PageManager().GetPage(sessionID, static_cast<TQorPageNo>(pageNo),
                                           TQorPageType::ptTableIndex, TQorSynchronize::Allowed),
                     FKeyRef.get());
  page.CheckStoredPage();
  if (!page.IsLeaf())
    throw EQorException(err::IndexPositionDepthInvalid, msg::IndexInvalidPosition);
  if (entryNo < 0 || entryNo >= page.EntryCount())
    throw EQorException(err::IndexPositionPastPage, msg::IndexPositionPastPage,
                        {level, entryNo, int32_t(page.EntryCount())});
  if (neighbour != nullptr) {
    const int32_t next = entryNo + step;
    *neighbour = step != 0 && next >= 0 && next < page.EntryCount()
                     ? FromReference(page.GetPReference(next))
                     : TQorPageItemID{TQorPageNo::None, 0};
  }
  return FromReference(page.GetPReference(entryNo));
}

std::unique_ptr<TQorKeyPath> TQorBTreeRecordIndex::CreateIndexPosition() {
  return std::make_unique<TQorKeyPath>();
}

void TQorBTreeRecordIndex::FreeIndexPosition(std::unique_ptr<TQorKeyPath>& indexPosition) {
  indexPosition.reset();
}

bool TQorBTreeRecordIndex::GetIndexPosition(TQorSessionID sessionID, const TQorPageItemID& recordID,
                                            const uint8_t* recordBuffer,
                                            TQorKeyPath& indexPosition) {
  TRootHold root = LoadRoot(sessionID, err::IndexNoRootOnMove);
  indexPosition.Clear();
  if (recordBuffer == nullptr)
    throw EQorException(err::IndexCursorBufferNil, msg::NilPointerOccured);
  TKeyBuffer key(FKeyRef->AllocShortKeyBuffer());
  FKeyRef->MakeShortKeyFromRecordBuffer(recordBuffer, key.p);
  uint8_t reference[RecordIDReferenceSize];
  ToReference(recordID, reference);
  return root->Controller().FindEntry(sessionID, key.p, reference, indexPosition);
}

int32_t TQorBTreeRecordIndex::CompareRecordPositionsInIndex(const TQorKeyPath* recordPosition1,
                                                            const TQorKeyPath* recordPosition2) {
  if (recordPosition1 == nullptr)
    throw EQorException(err::IndexComparePositionNil, msg::NilPointerOccured);
  if (recordPosition2 == nullptr)
    throw EQorException(err::IndexComparePosition2Nil, msg::NilPointerOccured);
  return recordPosition1->Compare(*recordPosition2);
}

void TQorBTreeRecordIndex::GetRecordIDByIndexPosition(TQorSessionID sessionID,
                                                      const TQorKeyPath& indexPos,
                                                      TQorPageItemID& recordID) {
  if (indexPos.Count <= 0)
    throw EQorException(err::IndexPositionDepthInvalid, msg::IndexInvalidPosition);
  TRootHold root = LoadRoot(sessionID, err::IndexNoRootOnPosition);
  std::unique_ptr<TQorBTreePage> held;  // the page below the root being read
  const TQorBTreePage* page = root.operator->();
  struct TPut {
    std::unique_ptr<TQorBTreePage>& p;
    ~TPut() {
      if (p) TQorBTreePage::PutIndexPage(std::move(p));
    }
  } put{held};
  for (int32_t level = 0; level < indexPos.Count; ++level) {
    const int32_t entry = indexPos.Items[level].EntryNo;
    if (entry < 0 || entry >= page->EntryCount())
      throw EQorException(err::IndexPositionPastPage, msg::IndexPositionPastPage,
                          {level, entry, int32_t(page->EntryCount())});
    const bool last = level == indexPos.Count - 1;
    if (last != page->IsLeaf())
      throw EQorException(err::IndexPositionDepthInvalid, msg::IndexInvalidPosition);
    if (last) {
      recordID = FromReference(page->GetPReference(entry));
      return;
    }
    auto child = LoadIndexPage(sessionID, page->ChildPageNo(entry));
    if (held) TQorBTreePage::PutIndexPage(std::move(held));
    held = std::move(child);
    page = held.get();
  }
}

int32_t TQorBTreeRecordIndex::GetMaxEntriesPerPage() {
  if (!FKeyRef) throw EQorException(err::IndexTableDataNil, msg::NilPointerOccured);
  return PageManager().PageDataSize() / (FKeyRef->ShortKeySize() + 4);
}

// ---- Navigation ------------------------------------------------------------------------------

namespace {
// A walk reads the following entries' records next: one asked for this many entries ahead has
// its fetch from memory overlap the work on the records between.
constexpr int32_t kReadAhead = 3;

int32_t ReadAheadStep(TQorGetRecordMode mode) {
  return mode == grmNext ? kReadAhead : (mode == grmPrior ? -kReadAhead : 0);
}
}  // namespace

void TQorBTreeRecordIndex::ReadRecordAt(TQorSessionID sessionID, TQorNavigationInfo& navigationInfo,
                                        const TQorKeyPath& position,
                                        TQorIndexPositionCache* indexPositionCache,
                                        int32_t tableState, bool walk) {
  TQorPageItemID ahead{TQorPageNo::None, 0};
  const TQorPageItemID recordID = GetReferenceAtPosition(
      sessionID, position, ReadAheadStep(navigationInfo.GetRecordMode), &ahead);
  const TQorKeyPathItem& leaf = position.Items[size_t(position.Count - 1)];
  ReadRecord(sessionID, navigationInfo, recordID, ahead, walk ? leaf.PageNo : -1, leaf.EntryNo);
  RememberPosition(indexPositionCache, tableState, navigationInfo.RecordID, position);
}

bool TQorBTreeRecordIndex::CachedPositionHolds(const TQorNavigationInfo& navigationInfo,
                                               const TQorIndexPositionCache* indexPositionCache,
                                               int32_t tableState) const {
  return !navigationInfo.FirstPosition && !navigationInfo.LastPosition &&
         indexPositionCache != nullptr && indexPositionCache->Position && FIndexDef &&
         indexPositionCache->IndexID == FIndexDef->ObjectID &&
         indexPositionCache->RecordID == navigationInfo.RecordID &&
         indexPositionCache->TableState == tableState;
}

void TQorBTreeRecordIndex::RememberPosition(TQorIndexPositionCache* indexPositionCache,
                                            int32_t tableState, const TQorPageItemID& recordID,
                                            const TQorKeyPath& position) const {
  if (indexPositionCache == nullptr) return;
  indexPositionCache->IndexID = FIndexDef->ObjectID;
  indexPositionCache->TableState = tableState;
  indexPositionCache->RecordID = recordID;
  if (!indexPositionCache->Position) indexPositionCache->Position = std::make_unique<TQorKeyPath>();
  indexPositionCache->Position->Assign(position);
}

void TQorBTreeRecordIndex::CollectAhead(TQorSessionID sessionID, int32_t leafPageNo,
                                        int32_t entryNo, bool forward, int32_t count,
                                        std::vector<TQorPageItemID>& recordIDs) {
  recordIDs.clear();
  int32_t pageNo = leafPageNo;
  // A cycle of links repeats ids, which the manager then does not find in the walk's order; the
  // count bounds the work.
  while (pageNo >= 0 && int32_t(recordIDs.size()) < count) {
    int32_t next = -1;
    try {
      TQorBTreePage page(
          PageManager().GetPage(sessionID, static_cast<TQorPageNo>(pageNo),
                                TQorPageType::ptTableIndex, TQorSynchronize::Allowed),
          FKeyRef.get());
      page.CheckStoredPage();
      if (!page.IsLeaf()) return;
      const int32_t entries = page.EntryCount();
      if (pageNo != leafPageNo) entryNo = forward ? 0 : entries - 1;
      if (entryNo < 0 || entryNo >= entries) return;
      for (int32_t e = entryNo; e >= 0 && e < entries && int32_t(recordIDs.size()) < count;
           e += forward ? 1 : -1)
        recordIDs.push_back(FromReference(page.GetPReference(e)));
      next = forward ? page.RightPageNo() : page.LeftPageNo();
    } catch (const EQorException&) {
      return;  // the walk reads that leaf itself and raises there
    }
    pageNo = next;
  }
}

void TQorBTreeRecordIndex::ReadRecord(TQorSessionID sessionID, TQorNavigationInfo& navigationInfo,
                                      const TQorPageItemID& recordID, const TQorPageItemID& ahead,
                                      int32_t leafPageNo, int32_t entryNo) {
  navigationInfo.GetRecordResult = grrOK;
  navigationInfo.FirstPosition = false;
  navigationInfo.LastPosition = false;
  const TQorGetRecordMode mode = navigationInfo.GetRecordMode;
  TQorRecordManager* records = FIndexManager->FTableData->RecordManager();
  navigationInfo.RecordID = recordID;
  if (leafPageNo >= 0 && (mode == grmNext || mode == grmPrior)) {
    const int32_t wanted = records->ReadAheadWanted(sessionID, recordID);
    if (wanted > 1) {
      std::vector<TQorPageItemID> ids;
      CollectAhead(sessionID, leafPageNo, entryNo, mode == grmNext, wanted, ids);
      if (!ids.empty() && ids.front() == recordID) records->ReadAhead(sessionID, ids);
    }
  }
  if (ahead.PageNo != TQorPageNo::None) records->PrefetchRecord(ahead);
  navigationInfo.GetRecordMode = grmCurrent;
  struct TRestore {
    TQorNavigationInfo& n;
    TQorGetRecordMode m;
    ~TRestore() { n.GetRecordMode = m; }
  } restore{navigationInfo, mode};
  records->GetRecordBuffer(sessionID, navigationInfo);
}

bool TQorBTreeRecordIndex::StepWithinLeaf(TQorSessionID sessionID,
                                          TQorNavigationInfo& navigationInfo,
                                          TQorIndexPositionCache& cache, int32_t tableState) {
  TQorKeyPath& path = *cache.Position;
  if (path.Count <= 0 || path.Count > TQorKeyPath::MaxLevels) return false;
  TQorKeyPathItem& leaf = path.Items[size_t(path.Count - 1)];
  const bool forward = navigationInfo.GetRecordMode == grmNext;
  // The same test as a move's: the leaf entry itself can move, no level above takes part.
  if (forward ? leaf.EntryNo >= leaf.EntryCount - 1 : leaf.EntryNo < 1) return false;
  if (!FIndexDef || FIndexDef->RootPageNo < 0 || !FKeyRef)
    throw EQorException(err::IndexNoRootOnGetRecord, msg::InvalidPageNumber);
  const int32_t entryNo = leaf.EntryNo + (forward ? 1 : -1);
  TQorPageItemID ahead{TQorPageNo::None, 0};
  const TQorPageItemID recordID =
      ReadLeafReference(sessionID, path.Count - 1, leaf.PageNo, entryNo,
                        ReadAheadStep(navigationInfo.GetRecordMode), &ahead);
  ReadRecord(sessionID, navigationInfo, recordID, ahead, leaf.PageNo, entryNo);
  // The cache names the new entry only once its record was read.
  leaf.EntryNo = entryNo;
  cache.TableState = tableState;
  cache.RecordID = navigationInfo.RecordID;
  return true;
}

void TQorBTreeRecordIndex::GetRecordBuffer(TQorSessionID sessionID,
                                           TQorNavigationInfo& navigationInfo,
                                           TQorIndexPositionCache* indexPositionCache,
                                           int32_t tableState) {
  if (navigationInfo.GetRecordMode == grmCurrent)
    throw EQorException(err::IndexGetRecordCurrent, msg::InvalidGetRecordMode);
  const bool cached = CachedPositionHolds(navigationInfo, indexPositionCache, tableState);
  // The common step of a walk stays on its leaf: neither the root nor a descent is needed.
  if (cached && StepWithinLeaf(sessionID, navigationInfo, *indexPositionCache, tableState)) return;
  TRootHold root = LoadRoot(sessionID, err::IndexNoRootOnGetRecord);
  TQorKeyPath position;
  bool found = false, moved = false;
  if (navigationInfo.FirstPosition) {
    found = moved = GetFirstIndexPosition(sessionID, position);
  } else if (navigationInfo.LastPosition) {
    found = moved = GetLastIndexPosition(sessionID, position);
  } else {
    if (cached) {
      position.Assign(*indexPositionCache->Position);
      found = position.Count > 0;
    } else {
      found = GetIndexPosition(sessionID, navigationInfo.RecordID, navigationInfo.RecordBuffer,
                               position);
    }
    if (found) moved = Move(sessionID, position, navigationInfo.GetRecordMode == grmNext);
  }
  if (!found) {
    navigationInfo.GetRecordResult = grrError;
  } else if (moved) {
    ReadRecordAt(sessionID, navigationInfo, position, indexPositionCache, tableState);
  } else {
    SetPastEnd(navigationInfo, navigationInfo.GetRecordMode == grmNext);
  }
}

bool TQorBTreeRecordIndex::StepToAcceptedRecord(TQorSessionID sessionID,
                                                TQorNavigationInfo& navigationInfo,
                                                TQorIndexPositionCache* indexPositionCache,
                                                int32_t tableState, TQorRecordIDFilter& filter,
                                                int64_t& passed) {
  const TQorGetRecordMode mode = navigationInfo.GetRecordMode;
  if (mode != grmNext && mode != grmPrior)
    throw EQorException(err::IndexGetRecordCurrent, msg::InvalidGetRecordMode);
  const bool forward = mode == grmNext;
  // As a step within a leaf, a walk from the cached position needs no root: the searches below
  // hold it themselves.
  if (!FIndexDef || FIndexDef->RootPageNo < 0 || !FKeyRef)
    throw EQorException(err::IndexNoRootOnGetRecord, msg::InvalidPageNumber);
  const bool cached = CachedPositionHolds(navigationInfo, indexPositionCache, tableState);
  // A walk from the cached position moves the cached path itself instead of a copy of it: the
  // cache then names the accepted entry by its record alone. Any other end of the walk (past the
  // last entry, or a failure) gives the path back as it stood, so that the cache still holds
  // for the record the cursor stays on.
  std::unique_ptr<TQorKeyPath> own;  // a path of the walk's own, made only when it needs one
  TQorKeyPath* path = nullptr;
  TCachedPathRestore restore;
  // Whether the position's entry is still to be asked about (the first or last one), or is the
  // record the walk stands on.
  bool onNew = false;
  if (navigationInfo.FirstPosition || navigationInfo.LastPosition) {
    own = std::make_unique<TQorKeyPath>();
    path = own.get();
    onNew = navigationInfo.FirstPosition ? GetFirstIndexPosition(sessionID, *path)
                                         : GetLastIndexPosition(sessionID, *path);
    if (!onNew) {
      SetPastEnd(navigationInfo, forward);
      return true;
    }
  } else if (cached) {
    path = indexPositionCache->Position.get();
  } else {
    own = std::make_unique<TQorKeyPath>();
    path = own.get();
    if (!GetIndexPosition(sessionID, navigationInfo.RecordID, navigationInfo.RecordBuffer, *path)) {
      navigationInfo.GetRecordResult = grrError;
      return true;
    }
  }
  TQorKeyPath& position = *path;
  if (position.Count <= 0 || position.Count > TQorKeyPath::MaxLevels)
    throw EQorException(err::IndexPositionEmpty, msg::IndexInvalidPosition);
  if (cached) restore.Watch(position);
  // Each leaf is read once for every entry it holds; the moves between leaves keep the path's
  // upper levels, as a step does.
  TWalkBound bound(*this);
  const int32_t step = forward ? 1 : -1;
  const TQorRecordIDFilter::TPageNoBits pageNos = filter.AcceptedPageNos();
  const uint64_t acceptedBits = pageNos.Words != nullptr ? uint64_t(pageNos.Count) * 64 : 0;
  for (int64_t leaves = 0;; ++leaves) {
    if (bound.Exceeded(leaves))
      throw EQorException(err::IndexLevelWalkTooLong, msg::IndexLevelWalkTooLong,
                          {position.Items[position.Count - 1].PageNo});
    if (!onNew) {
      TQorKeyPathItem& last = position.Items[size_t(position.Count - 1)];
      // The move of a step that stays on its leaf (Move's own first test); a move to another
      // leaf changes levels above it, which the cached path keeps a copy of first.
      if (forward ? last.EntryNo < last.EntryCount - 1 : last.EntryNo >= 1) {
        last.EntryNo += step;
      } else {
        restore.SaveWhole();
        if (!Move(sessionID, position, forward)) {
          SetPastEnd(navigationInfo, forward);
          return true;
        }
      }
    }
    onNew = false;
    TQorKeyPathItem& leaf = position.Items[size_t(position.Count - 1)];
    TQorBTreePage page(PageManager().GetPage(sessionID, static_cast<TQorPageNo>(leaf.PageNo),
                                             TQorPageType::ptTableIndex, TQorSynchronize::Allowed),
                       FKeyRef.get());
    page.CheckStoredPage();
    if (!page.IsLeaf())
      throw EQorException(err::IndexPositionDepthInvalid, msg::IndexInvalidPosition);
    const int32_t entries = page.EntryCount();
    if (leaf.EntryNo < 0 || leaf.EntryNo >= entries)
      throw EQorException(err::IndexPositionPastPage, msg::IndexPositionPastPage,
                          {position.Count - 1, leaf.EntryNo, entries});
    leaf.EntryCount = entries;
    // The entries lie one entry size apart from the first: each id is read where the page holds
    // it, without the page's layout worked out again per entry.
    const uint8_t* const first = page.GetPReference(0);
    const ptrdiff_t entrySize = page.EntrySize();
    int32_t e = leaf.EntryNo;
    if (pageNos.Words != nullptr) {
      // Answers by page number: each entry's page number is looked up in them where it lies.
      for (; e >= 0 && e < entries; e += step) {
        ++passed;
        int32_t pageNo;
        std::memcpy(&pageNo, first + e * entrySize, 4);
        const auto bit = uint64_t(uint32_t(pageNo));
        if (pageNo >= 0 && bit < acceptedBits && ((pageNos.Words[bit >> 6] >> (bit & 63)) & 1) != 0)
          break;
      }
    } else {
      for (; e >= 0 && e < entries; e += step) {
        ++passed;
        if (filter.Accepts(FromReference(first + e * entrySize))) break;
      }
    }
    if (e >= 0 && e < entries) {
      const TQorPageItemID recordID = FromReference(first + e * entrySize);
      leaf.EntryNo = e;
      navigationInfo.RecordID = recordID;
      navigationInfo.GetRecordResult = grrOK;
      navigationInfo.FirstPosition = navigationInfo.LastPosition = false;
      if (cached) {
        restore.Keep();
        indexPositionCache->TableState = tableState;
        indexPositionCache->RecordID = recordID;
      } else {
        RememberPosition(indexPositionCache, tableState, recordID, position);
      }
      return true;
    }
    // Nothing accepted on this leaf: the walk goes on from its last entry.
    leaf.EntryNo = forward ? entries - 1 : 0;
  }
}

void TQorBTreeRecordIndex::GetClosestRecordBuffer(TQorSessionID sessionID,
                                                  TQorNavigationInfo& navigationInfo,
                                                  TQorIndexPositionCache* indexPositionCache,
                                                  int32_t tableState) {
  TRootHold root = LoadRoot(sessionID, err::IndexNoRootOnRecordPosition);
  if (navigationInfo.RecordBuffer == nullptr)
    throw EQorException(err::IndexCursorBufferNil, msg::NilPointerOccured);
  const bool next = navigationInfo.GetRecordMode == grmNext;
  TQorKeyPath position;
  if (FindPastKey(sessionID, next, navigationInfo.RecordBuffer, navigationInfo.RecordID,
                  err::IndexNoRootOnRecordPosition, position)) {
    ReadRecordAt(sessionID, navigationInfo, position, indexPositionCache, tableState, false);
  } else {
    SetPastEnd(navigationInfo, next);
  }
}

// ---- Record numbers --------------------------------------------------------------------------

int64_t TQorBTreeRecordIndex::GetRecNoByRecordID(TQorSessionID sessionID,
                                                 const TQorPageItemID& recordID,
                                                 const uint8_t* recordBuffer) {
  TQorKeyPath position;
  if (!GetIndexPosition(sessionID, recordID, recordBuffer, position)) return -1;
  const TQorKeyPathItem& leaf = position.Items[position.Count - 1];
  int64_t recNo = int64_t(leaf.EntryNo) + 1;
  int32_t left;
  {
    TQorBTreePageHold page(LoadIndexPage(sessionID, leaf.PageNo));
    left = page->LeftPageNo();
  }
  TWalkBound bound(*this);
  for (int64_t steps = 0; left >= 0; ++steps) {
    if (bound.Exceeded(steps))
      throw EQorException(err::IndexLevelWalkTooLong, msg::IndexLevelWalkTooLong, {left});
    TQorBTreePageHold page(LoadIndexPage(sessionID, left));
    recNo += page->EntryCount();
    left = page->LeftPageNo();
  }
  return recNo;
}

TQorPageItemID TQorBTreeRecordIndex::GetRecordIDByRecNo(TQorSessionID sessionID, int64_t recNo) {
  if (recNo <= 0)
    throw EQorException(err::IndexRecNoInvalid, msg::InvalidRecNo, {static_cast<int64_t>(recNo)});
  TQorKeyPath position;
  if (!GetFirstIndexPosition(sessionID, position))
    throw EQorException(err::IndexRecNoOnEmpty, msg::EmptyIndexRecord);
  int32_t pageNo = position.Items[position.Count - 1].PageNo;
  int64_t before = 0;
  TWalkBound bound(*this);
  for (int64_t steps = 0;; ++steps) {
    if (bound.Exceeded(steps))
      throw EQorException(err::IndexLevelWalkTooLong, msg::IndexLevelWalkTooLong, {pageNo});
    TQorBTreePageHold page(LoadIndexPage(sessionID, pageNo));
    const int64_t count = page->EntryCount();
    if (before + count >= recNo) {
      if (!page->IsLeaf())
        throw EQorException(err::IndexPositionDepthInvalid, msg::IndexInvalidPosition);
      return FromReference(page->GetPReference(static_cast<int32_t>(recNo - before - 1)));
    }
    before += count;
    pageNo = page->RightPageNo();
    if (pageNo < 0) throw EQorException(err::IndexRecNoPastEnd, msg::RecNoTooLarge);
  }
}

void TQorBTreeRecordIndex::ApplyDistinctToRecordBitmap(TQorSessionID sessionID,
                                                       TQorRecordBitmapAccess* bitmap,
                                                       int32_t distinctFieldCount) {
  if (bitmap == nullptr) throw EQorException(err::IndexBitmapNil, msg::PointerIsNil);
  TRootHold root = LoadRoot(sessionID, err::IndexNoRootOnCount);
  TCompareScope scope(*FKeyRef, distinctFieldCount, FKeyRef->CompareFieldCount());
  TQorKeyPath position;
  if (!GetFirstIndexPosition(sessionID, position)) return;
  const int32_t indexID = FIndexDef->ObjectID;
  TKeyBuffer previousKey(FKeyRef->AllocShortKeyBuffer());
  uint8_t previousReference[RecordIDReferenceSize] = {};
  bool havePrevious = false;
  do {
    TQorKeyPathItem& item = position.Items[position.Count - 1];
    TQorBTreePageHold page(LoadIndexPage(sessionID, item.PageNo));
    for (;; ++item.EntryNo) {
      if (item.EntryNo >= 0 && item.EntryNo < page->EntryCount() &&
          bitmap->IsRecordVisible(indexID, position)) {
        const uint8_t* key = page->GetPKey(item.EntryNo);
        const uint8_t* reference = page->GetPReference(item.EntryNo);
        if (havePrevious && FKeyRef->CompareShortKeys(key, previousKey.p, true, sessionID,
                                                      reference, previousReference) == 0) {
          bitmap->HideRecord(indexID, position);
        } else {
          std::memcpy(previousKey.p, key, static_cast<size_t>(FKeyRef->ShortKeySize()));
          std::memcpy(previousReference, reference, RecordIDReferenceSize);
          havePrevious = true;
        }
      }
      if (item.EntryNo + 1 >= page->EntryCount() || item.EntryNo + 1 >= item.EntryCount) break;
    }
  } while (MoveNext(sessionID, position));
}

// ---- Scans -----------------------------------------------------------------------------------

std::unique_ptr<TQorIndexSearchInfo> TQorBTreeRecordIndex::CreateSearchInfo() {
  if (FSpareSearchInfo) return std::move(FSpareSearchInfo);
  return std::make_unique<TQorBTreeSearchInfo>();
}

void TQorBTreeRecordIndex::FreeSearchInfo(std::unique_ptr<TQorIndexSearchInfo>& searchInfo) {
  // Only a state this index made (told by its type, without a class walk per search) is kept.
  TQorIndexSearchInfo* given = searchInfo.get();
  auto* info = given != nullptr && typeid(*given) == typeid(TQorBTreeSearchInfo)
                   ? static_cast<TQorBTreeSearchInfo*>(given)
                   : nullptr;
  if (info == nullptr || FSpareSearchInfo) {
    searchInfo.reset();
    return;
  }
  // Kept for the next search, in the state of a new one.
  info->GoForward = false;
  info->Started = false;
  info->EndPending = false;
  info->StartIsNext = false;
  info->EndPosition.reset();
  *info->Position = TQorKeyPath();
  searchInfo.release();
  FSpareSearchInfo.reset(info);
}

bool TQorBTreeRecordIndex::FindByCondition(TQorSessionID sessionID, bool first,
                                           const TQorScanSearchCondition& cond, bool partialCompare,
                                           TQorKeyPath& position, int32_t fieldCount) {
  TRootHold root = LoadRoot(sessionID, err::IndexNoRootOnScan);
  if (cond.KeyRecordBuffer == nullptr)
    throw EQorException(err::IndexCursorBufferNil, msg::NilPointerOccured);
  const int32_t compared = fieldCount < 0 ? cond.KeyFieldCount : fieldCount;
  TCompareScope scope(*FKeyRef, compared, FKeyRef->PartCount());
  uint8_t* key = Zeroed(FSearchKey, FKeyRef->ShortKeySize());
  FKeyRef->MakeShortKeyFromRecordBuffer(cond.KeyRecordBuffer, key);
  FKeyRef->SetPartialCompare(cond.KeyRecordBuffer, partialCompare);
  position.Clear();
  // A partial comparison takes its lengths from the condition's record, beyond the key bytes:
  // such a descent is not kept.
  if (FRememberDescents <= 0 || partialCompare)
    return root->FindByCondition(sessionID, first, key, cond.Condition, position);
  const size_t keySize = static_cast<size_t>(FKeyRef->ShortKeySize());
  for (const TDescent& d : FDescents)
    if (d.Valid && d.SessionID == sessionID && d.First == first && d.Condition == cond.Condition &&
        d.FieldCount == compared && d.Key.size() == keySize &&
        std::memcmp(d.Key.data(), key, keySize) == 0) {
      position.Assign(d.Path);
      return d.Found;
    }
  const bool found = root->FindByCondition(sessionID, first, key, cond.Condition, position);
  TDescent& d = FDescents[FNextDescent];
  FNextDescent = (FNextDescent + 1) % 2;
  d.Valid = true;
  d.SessionID = sessionID;
  d.First = first;
  d.Condition = cond.Condition;
  d.FieldCount = compared;
  d.Key.assign(key, key + keySize);
  d.Found = found;
  d.Path.Assign(position);
  return found;
}

void TQorBTreeRecordIndex::RememberDescents(bool on) {
  FRememberDescents += on ? 1 : -1;
  if (FRememberDescents <= 0) {
    FRememberDescents = 0;
    ForgetDescents();
  }
}

void TQorBTreeRecordIndex::ForgetDescents() {
  for (TDescent& d : FDescents) d.Valid = false;
}

bool TQorBTreeRecordIndex::SetScanStart(TQorSessionID sessionID, bool restart, bool goForward,
                                        const TQorScanSearchCondition* startScanCondition,
                                        const uint8_t* recordBuffer, const TQorPageItemID& recordID,
                                        TQorBTreeSearchInfo& info) {
  TQorKeyPath& position = *info.Position;
  if (startScanCondition == nullptr) {
    if (restart) return MovePosition(sessionID, true, position, goForward);
    return GetIndexPosition(sessionID, recordID, recordBuffer, position);
  }
  if (!FindByCondition(sessionID, goForward, *startScanCondition,
                       startScanCondition->PartialCompare, position))
    return false;
  if (restart) return true;
  // Going on from a given record: from the start when the record lies before it, else from
  // the record itself; the move of the step lands on the next one.
  // A record gone from the index (another session deleted it since it was read into
  // recordBuffer) goes on from the first entry past its key, which is itself the next one, as a
  // step of the index's own order does (GetClosestRecordBuffer).
  TQorKeyPath own;
  const bool gone = !GetIndexPosition(sessionID, recordID, recordBuffer, own);
  if (gone &&
      !FindPastKey(sessionID, goForward, recordBuffer, recordID, err::IndexNoRootOnScan, own))
    return false;
  const int32_t c = own.Compare(position);
  if (goForward ? c < 0 : c > 0) {
    Move(sessionID, position, !goForward);
  } else {
    position.Assign(own);
    info.StartIsNext = gone;
  }
  return true;
}

bool TQorBTreeRecordIndex::FindPastKey(TQorSessionID sessionID, bool goForward,
                                       const uint8_t* recordBuffer, const TQorPageItemID& recordID,
                                       TQorError noRoot, TQorKeyPath& position) {
  TRootHold root = LoadRoot(sessionID, noRoot);
  TCompareScope scope(*FKeyRef, FKeyRef->PartCount(), FKeyRef->PartCount());
  TKeyBuffer key(FKeyRef->AllocShortKeyBuffer());
  FKeyRef->MakeShortKeyFromRecordBuffer(recordBuffer, key.p);
  if (root->FindByCondition(sessionID, goForward, key.p, scEqual, position)) {
    // Entries of the record's key stand in record-id order: the first of them on the far side of
    // its id is past the record. The key's full values come from the record buffer (the record
    // itself may no longer be read), those of the entries by their references.
    uint8_t reference[RecordIDReferenceSize];
    ToReference(recordID, reference);
    TWalkBound bound(*this);
    for (int64_t leaves = 0;; ++leaves) {
      if (bound.Exceeded(leaves))
        throw EQorException(err::IndexLevelWalkTooLong, msg::IndexLevelWalkTooLong,
                            {position.Items[position.Count - 1].PageNo});
      TQorKeyPathItem& leaf = position.Items[size_t(position.Count - 1)];
      TQorBTreePageHold page(LoadIndexPage(sessionID, leaf.PageNo));
      if (!page->IsLeaf())
        throw EQorException(err::IndexPositionDepthInvalid, msg::IndexInvalidPosition);
      const int32_t entries = page->EntryCount();
      if (leaf.EntryNo < 0 || leaf.EntryNo >= entries)
        throw EQorException(err::IndexPositionPastPage, msg::IndexPositionPastPage,
                            {position.Count - 1, leaf.EntryNo, entries});
      for (int32_t e = leaf.EntryNo; e >= 0 && e < entries; e += goForward ? 1 : -1) {
        const uint8_t* entryReference = page->GetPReference(e);
        if (FKeyRef->CompareShortKeys(key.p, page->GetPKey(e), true, sessionID, nullptr,
                                      entryReference) == 0) {
          const int32_t c =
              TQorBTreeKeyRef::CompareReferences(reference, entryReference, RecordIDReferenceSize);
          if (goForward ? c >= 0 : c <= 0) continue;
        }
        leaf.EntryNo = e;
        return true;
      }
      leaf.EntryNo = goForward ? entries - 1 : 0;
      if (!Move(sessionID, position, goForward)) return false;
    }
  }
  position.Clear();
  return root->FindByCondition(sessionID, goForward, key.p, goForward ? scGreater : scLower,
                               position);
}

bool TQorBTreeRecordIndex::SetScanEnd(TQorSessionID sessionID, bool goForward,
                                      const TQorScanSearchCondition& startScanCondition,
                                      const TQorScanSearchCondition* endScanCondition,
                                      TQorBTreeSearchInfo& info) {
  const TQorScanSearchCondition& cond =
      endScanCondition != nullptr ? *endScanCondition : startScanCondition;
  auto end = std::make_unique<TQorKeyPath>();
  if (!FindByCondition(sessionID, !goForward, cond, startScanCondition.PartialCompare, *end))
    return false;
  info.EndPosition = std::move(end);
  return true;
}

bool TQorBTreeRecordIndex::FindRecord(TQorSessionID sessionID, bool restart, bool goForward,
                                      const TQorScanSearchCondition* startScanCondition,
                                      const TQorScanSearchCondition* endScanCondition,
                                      const uint8_t* recordBuffer, TQorPageItemID& recordID,
                                      TQorIndexSearchInfo* searchInfo) {
  auto* info = dynamic_cast<TQorBTreeSearchInfo*>(searchInfo);
  if (info == nullptr) throw EQorException(err::IndexSearchInfoNil, msg::PointerIsNil);
  if (restart && info->Started)
    throw EQorException(err::IndexSearchRestarted, msg::IndexInvalidParams);
  if (restart || !info->Started) {
    // The steps after the start follow leaf links: only finding the start goes from the root.
    TRootHold root = LoadRoot(sessionID, err::IndexNoRootOnScan);
    if (!SetScanStart(sessionID, restart, goForward, startScanCondition, recordBuffer, recordID,
                      *info))
      return false;
    if (!info->Started && startScanCondition != nullptr) {
      if (restart && (endScanCondition == nullptr || endScanCondition == startScanCondition)) {
        info->EndPending = true;
      } else if (!SetScanEnd(sessionID, goForward, *startScanCondition, endScanCondition, *info)) {
        return false;
      }
    }
  }
  if (!restart && info->EndPending) {
    // The steps of a scan pass the same conditions as its start.
    if (startScanCondition == nullptr)
      throw EQorException(err::IndexSearchRestarted, msg::IndexInvalidParams);
    info->EndPending = false;
    if (!SetScanEnd(sessionID, info->GoForward, *startScanCondition, endScanCondition, *info))
      return false;
  }
  if (info->StartIsNext) {
    info->StartIsNext = false;
  } else if (!restart && !Move(sessionID, *info->Position, goForward)) {
    return false;
  }
  if (info->EndPosition) {
    const int32_t c = CompareRecordPositionsInIndex(info->Position.get(), info->EndPosition.get());
    if (goForward ? c > 0 : c < 0) return false;
  }
  recordID = GetReferenceAtPosition(sessionID, *info->Position);
  if (!info->Started) {
    info->GoForward = goForward;
    info->Started = true;
  }
  return true;
}

int32_t TQorBTreeRecordIndex::CompareRecordBuffersByIndex(const uint8_t* buffer1,
                                                          const uint8_t* buffer2,
                                                          int32_t indexFieldCount) {
  if (!FKeyRef) throw EQorException(err::IndexTableDataNil, msg::NilPointerOccured);
  // A change that leaves the indexed fields alone (most updates) builds no key.
  if (SameKeyBytes(*FKeyRef, buffer1, buffer2, indexFieldCount)) return 0;
  TCompareScope scope(*FKeyRef, indexFieldCount, FKeyRef->PartCount());
  uint8_t* key1 = Zeroed(FCompareKey1, FKeyRef->FullKeySize());
  uint8_t* key2 = Zeroed(FCompareKey2, FKeyRef->FullKeySize());
  FKeyRef->MakeFullKeyFromRecordBuffer(buffer1, key1);
  FKeyRef->MakeFullKeyFromRecordBuffer(buffer2, key2);
  return FKeyRef->CompareFullKeys(key1, key2);
}

int32_t TQorBTreeRecordIndex::CompareConditions(const TQorScanSearchCondition& condition1,
                                                const TQorScanSearchCondition&) {
  switch (condition1.Condition) {
    case scGreater:
    case scGreaterEqual:
      return -1;
    case scLower:
    case scLowerEqual:
      return 1;
    default:
      return 0;
  }
}

int64_t TQorBTreeRecordIndex::GetApproxRangeRecordCount(
    TQorSessionID sessionID, int64_t tableRecordCount,
    const TQorScanSearchCondition& rangeCondition1,
    const TQorScanSearchCondition& rangeCondition2) {
  TRootHold root = LoadRoot(sessionID, err::IndexNoRootOnEstimate);
  if (tableRecordCount <= 0) return 0;
  const bool firstIsLower = CompareConditions(rangeCondition1, rangeCondition2) < 0;
  const TQorScanSearchCondition& lower = firstIsLower ? rangeCondition1 : rangeCondition2;
  const TQorScanSearchCondition& upper = firstIsLower ? rangeCondition2 : rangeCondition1;
  TQorKeyPath position;
  if (!FindByCondition(sessionID, true, lower, false, position)) return 0;
  const double p1 = position.GetApproxRecNoInPercents();
  // Both searches compare the lower bound's parts.
  if (!FindByCondition(sessionID, false, upper, false, position, lower.KeyFieldCount)) return 0;
  const double p2 = position.GetApproxRecNoInPercents();
  const double estimate = std::nearbyint((p2 - p1) * static_cast<double>(tableRecordCount));
  if (!(estimate > 0)) return 0;
  return std::min(tableRecordCount,
                  static_cast<int64_t>(std::min(estimate, static_cast<double>(INT64_MAX / 2))));
}

// ---- Unique keys and changes -----------------------------------------------------------------

bool TQorBTreeRecordIndex::CanInsertRecord(TQorSessionID sessionID, const uint8_t* recordBuffer) {
  TRootHold root = LoadRoot(sessionID, err::IndexNoRootOnFind);
  if (!FIndexDef->Unique && !FIndexDef->Primary) return true;
  if (recordBuffer == nullptr)
    throw EQorException(err::IndexCursorBufferNil, msg::NilPointerOccured);
  TCompareScope scope(*FKeyRef, FKeyRef->PartCount(), FKeyRef->PartCount());
  TKeyBuffer key(FKeyRef->AllocShortKeyBuffer());
  FKeyRef->MakeShortKeyFromRecordBuffer(recordBuffer, key.p);
  TQorKeyPath position;
  return !root->FindByCondition(sessionID, true, key.p, scEqual, position);
}

bool TQorBTreeRecordIndex::CanUpdateRecord(TQorSessionID sessionID, const uint8_t* oldRecordBuffer,
                                           const uint8_t* newRecordBuffer) {
  if (CompareRecordBuffersByIndex(oldRecordBuffer, newRecordBuffer, FKeyRef->PartCount()) == 0)
    return true;
  return CanInsertRecord(sessionID, newRecordBuffer);
}

void TQorBTreeRecordIndex::InsertRecord(TQorCursor& cursor) {
  InsertEntry(SessionOf(&cursor), CurrentBufferOf(cursor), cursor.CurrentRecordID);
}

void TQorBTreeRecordIndex::InsertEntry(TQorSessionID sessionID, const uint8_t* recordBuffer,
                                       const TQorPageItemID& recordID) {
  ForgetDescents();
  TRootHold root = LoadRoot(sessionID, err::IndexNoRootOnCurrent);
  uint8_t* key = Zeroed(FChangeKey, FKeyRef->ShortKeySize());
  FKeyRef->MakeShortKeyFromRecordBuffer(recordBuffer, key);
  uint8_t reference[RecordIDReferenceSize];
  ToReference(recordID, reference);
  TQorKeyPath path;
  root->Controller().InsertLeafEntry(sessionID, key, reference, path);
}

void TQorBTreeRecordIndex::DeleteRecord(TQorCursor& cursor) {
  ForgetDescents();
  const TQorSessionID sessionID = SessionOf(&cursor);
  TRootHold root = LoadRoot(sessionID, err::IndexNoRootOnDelete);
  uint8_t reference[RecordIDReferenceSize];
  ToReference(cursor.CurrentRecordID, reference);
  // Rows deleted in index order (a DELETE over a range of this index) stand next to each other.
  if (RemoveNearLastRemoval(sessionID, reference)) return;
  uint8_t* key = Zeroed(FChangeKey, FKeyRef->ShortKeySize());
  FKeyRef->MakeShortKeyFromRecordBuffer(CurrentBufferOf(cursor), key);
  TQorKeyPath path;
  if (!root->Controller().DeleteLeafEntry(sessionID, key, reference, path))
    throw EQorException(err::IndexDeleteEntryMissing, msg::IndexEntryNotFound);
  NoteRemoval(sessionID, path, nullptr);
}

bool TQorBTreeRecordIndex::RemoveNearLastRemoval(TQorSessionID sessionID,
                                                 const uint8_t* reference) {
  TRemovalHint& hint = FRemovalHint;
  if (!hint.Valid) return false;
  hint.Valid = false;
  const TQorKeyPath& guess = hint.Path;
  if (guess.Count <= 0 || guess.Count > TQorKeyPath::MaxLevels) return false;
  const int32_t removed = guess.Items[size_t(guess.Count - 1)].EntryNo;
  int32_t at;
  if (hint.HasNext &&
      TQorBTreeKeyRef::CompareReferences(reference, hint.Next, RecordIDReferenceSize) == 0)
    at = removed;
  else if (hint.HasPrior &&
           TQorBTreeKeyRef::CompareReferences(reference, hint.Prior, RecordIDReferenceSize) == 0)
    at = removed - 1;
  else
    return false;
  // From the root the operation holds, each page opened only once its parent names it there.
  TQorBTreePage* page = FRootPage ? &*FRootPage : nullptr;
  if (page == nullptr || guess.Items[0].PageNo != ToInt(page->PageNo())) return false;
  std::unique_ptr<TQorBTreePage> held;
  TQorKeyPath path;
  for (int32_t level = 0; level + 1 < guess.Count; ++level) {
    const TQorKeyPathItem& item = guess.Items[size_t(level)];
    const int32_t childNo = guess.Items[size_t(level + 1)].PageNo;
    if (page->IsLeaf() || item.EntryNo < 0 || item.EntryNo >= page->EntryCount() ||
        page->ChildPageNo(item.EntryNo) != childNo || childNo < 0)
      return false;
    path.AddItem(item.PageNo, item.EntryNo, page->EntryCount());
    held = LoadIndexPage(sessionID, childNo);
    page = held.get();
  }
  // A leaf of this tree holding the record's entry: a record has one entry in an index.
  if (!page->IsLeaf() || at < 0 || at >= page->EntryCount() ||
      TQorBTreeKeyRef::CompareReferences(reference, page->GetPReference(at),
                                         RecordIDReferenceSize) != 0)
    return false;
  page->LeafController().RemoveEntryAt(sessionID, at, path);
  NoteRemoval(sessionID, path, page);
  return true;
}

void TQorBTreeRecordIndex::NoteRemoval(TQorSessionID sessionID, const TQorKeyPath& path,
                                       TQorBTreePage* leaf) {
  TRemovalHint& hint = FRemovalHint;
  hint.Valid = false;
  // After a merge the path no longer ends on a leaf that stayed.
  if (path.Count <= 0 || path.ItemNo != path.Count) return;
  const TQorKeyPathItem& last = path.Items[size_t(path.Count - 1)];
  std::unique_ptr<TQorBTreePage> read;
  if (leaf == nullptr) {
    if (FRootPage && last.PageNo == ToInt(FRootPage->PageNo())) {
      leaf = &*FRootPage;
    } else {
      // The removal is done: a leaf that cannot be read again leaves no hint, not a failure.
      try {
        read = LoadIndexPage(sessionID, last.PageNo);
      } catch (const EQorException&) {
        return;
      }
      leaf = read.get();
    }
  }
  if (!leaf->IsLeaf() || leaf->ReferenceSize() != RecordIDReferenceSize) return;
  const int32_t count = leaf->EntryCount();
  hint.HasNext = last.EntryNo >= 0 && last.EntryNo < count;
  hint.HasPrior = last.EntryNo >= 1 && last.EntryNo - 1 < count;
  if (!hint.HasNext && !hint.HasPrior) return;
  if (hint.HasNext)
    std::memcpy(hint.Next, leaf->GetPReference(last.EntryNo), RecordIDReferenceSize);
  if (hint.HasPrior)
    std::memcpy(hint.Prior, leaf->GetPReference(last.EntryNo - 1), RecordIDReferenceSize);
  hint.Path.Assign(path);
  hint.Valid = true;
}

bool TQorBTreeRecordIndex::EntryKeepsItsPlace(const uint8_t* oldRecordBuffer,
                                              const uint8_t* newRecordBuffer) {
  if (CompareRecordBuffersByIndex(oldRecordBuffer, newRecordBuffer, FKeyRef->PartCount()) != 0)
    return false;
  if (!FKeyRef->HasShortenedParts() ||
      SameKeyBytes(*FKeyRef, oldRecordBuffer, newRecordBuffer, FKeyRef->PartCount()))
    return true;
  // Equal whole, but a cut text's stored start may order otherwise (a character the comparison
  // passes over, such as a control character, within the start): the order the tree keeps
  // decides.
  TCompareScope scope(*FKeyRef, FKeyRef->PartCount(), FKeyRef->PartCount());
  const size_t shortSize = static_cast<size_t>(std::max(1, FKeyRef->ShortKeySize()));
  std::vector<uint8_t> short1(shortSize, 0), short2(shortSize, 0);
  uint8_t* full1 = Zeroed(FCompareKey1, FKeyRef->FullKeySize());
  uint8_t* full2 = Zeroed(FCompareKey2, FKeyRef->FullKeySize());
  FKeyRef->MakeShortKeyFromRecordBuffer(oldRecordBuffer, short1.data());
  FKeyRef->MakeShortKeyFromRecordBuffer(newRecordBuffer, short2.data());
  FKeyRef->MakeFullKeyFromRecordBuffer(oldRecordBuffer, full1);
  FKeyRef->MakeFullKeyFromRecordBuffer(newRecordBuffer, full2);
  return FKeyRef->CompareShortKeysWithFullKeys(short1.data(), short2.data(), full1, full2) == 0;
}

void TQorBTreeRecordIndex::UpdateRecord(TQorCursor& cursor, bool beforeNewRecordIsStored) {
  ForgetDescents();
  const uint8_t* current = CurrentBufferOf(cursor);
  if (cursor.EditRecordBuffer == nullptr)
    throw EQorException(err::IndexCursorBufferNil, msg::NilPointerOccured);
  if (EntryKeepsItsPlace(cursor.EditRecordBuffer, current)) return;
  if (!beforeNewRecordIsStored) {
    InsertRecord(cursor);
    return;
  }
  const TQorSessionID sessionID = SessionOf(&cursor);
  TRootHold root = LoadRoot(sessionID, err::IndexNoRootOnUpdate);
  uint8_t* key = Zeroed(FChangeKey, FKeyRef->ShortKeySize());
  FKeyRef->MakeShortKeyFromRecordBuffer(cursor.EditRecordBuffer, key);
  uint8_t reference[RecordIDReferenceSize];
  ToReference(cursor.CurrentRecordID, reference);
  TQorKeyPath path;
  if (!root->Controller().DeleteLeafEntry(sessionID, key, reference, path))
    throw EQorException(err::IndexUpdateEntryMissing, msg::IndexEntryNotFound);
}

}  // namespace qor
