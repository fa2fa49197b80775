// B-tree pages and key layouts shared by every index of the engine.
//
// Page data of a B-tree page (after the page header of a file page), little-endian, unaligned:
//   offset  0, 1  IsRoot          0 or 1
//   offset  1, 1  IsLeaf          0 or 1
//   offset  2, 4  LeftPageNo      previous page of the level, -1 none
//   offset  6, 4  RightPageNo     next page of the level, -1 none
//   offset 10, 1  HasKeys         0 or 1 (1 in a root made by InitAsRoot)
//   offset 11, 1  HasSuffixes     always 0
//   offset 12, 2  KeyPrefixSize   bytes of the short key in each entry
//   offset 14, 2  EntryCount
//   offset 16, 2  PagePrefixSize  always 0
//   offset 18     EntryCount entries of KeyPrefixSize + ReferenceSize bytes, in key order
// ReferenceSize is the layout's on a leaf (6: a record id; 2 in the page directories) and 4 on
// a node (the child's page number).
//
// Record key buffers: per part a null mark byte (1 null) and the value bytes as the record
// buffer holds them; a short key keeps only the first MaxIndexedSize bytes of a longer text
// column and two zero bytes after them.
//
// Pages read from storage are checked before use (flags, sizes, the entry count against the
// page) and a bad one raises EQorException "Invalid index page". Nothing here locks: the
// callers serialise work on one table.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "engine/core/Metadata.h"
#include "engine/core/Pages.h"
#include "engine/core/QorErrors.h"
#include "engine/core/TableInterfaces.h"

namespace qor {

// The order of one integer key part (null mark and value, read in place, the part's direction
// applied): the general value order of such a part without its type dispatch.
using TQorKeyPartOrder = int (*)(const uint8_t* part1, const uint8_t* part2);

struct TQorKeyPart {
  int32_t OffsetInShortKeyBuffer = 0;
  int32_t OffsetInFullKeyBuffer = 0;
  int32_t OffsetInRecordBuffer = 0;
  int32_t FieldNo = 0;
  int32_t ShortSize = 0;
  int32_t FullSize = 0;
  int32_t AddedSize = 0;
  TQorBaseFieldType DataType = bftUnknown;
  bool Descending = false;
  bool CaseInsensitive = false;
  // Set by the layout for integer parts; null for every other type.
  TQorKeyPartOrder IntegerOrder = nullptr;
};

// Bytes of a record id in a leaf entry: page number (i32) and item number (u16).
inline constexpr uint16_t RecordIDReferenceSize = 6;

// How the keys of one tree are built and ordered. Its compare state (CompareFieldCount, the
// partial lengths, the last record buffer) belongs to the running operation.
class TQorBTreeKeyRef {
 public:
  virtual ~TQorBTreeKeyRef() = default;

  int32_t ShortKeySize() const { return FShortKeySize; }
  int32_t FullKeySize() const { return FFullKeySize; }
  uint16_t ReferenceSize() const { return FReferenceSize; }
  void SetReferenceSize(uint16_t v) { FReferenceSize = v; }
  bool KeyIsReference() const { return FKeyIsReference; }
  void SetKeyIsReference(bool v) { FKeyIsReference = v; }
  int32_t CompareFieldCount() const { return FCompareFieldCount; }
  void SetCompareFieldCount(int32_t v) { FCompareFieldCount = v; }
  int32_t PartCount() const { return static_cast<int32_t>(Parts.size()); }
  virtual void SetPartCount(int32_t value);
  // The order of whole short keys when the layout is one integer part (an entry's key compared
  // in place, as CompareShortKeys orders it while at least one part is compared); null for any
  // other layout. Chosen once when the layout is built, so that a page search need not go
  // through the general comparison for every entry it looks at.
  TQorKeyPartOrder SingleIntegerOrder() const { return FSingleIntegerOrder; }

  // Negative, 0 or positive as key 1 sorts before, with or after key 2. The references (null
  // when absent) only serve to fetch full keys.
  virtual int32_t CompareShortKeys(const uint8_t* keyBuffer1, const uint8_t* keyBuffer2,
                                   bool mayUseFullKeys, TQorSessionID sessionID,
                                   const uint8_t* reference1, const uint8_t* reference2) = 0;
  virtual int32_t CompareFullKeys(const uint8_t* keyBuffer1, const uint8_t* keyBuffer2) = 0;

  // Zero-filled key buffers of engine memory; the caller frees them with FreeAndNilKeyBuffer.
  uint8_t* AllocShortKeyBuffer() const;
  uint8_t* AllocFullKeyBuffer() const;
  static void FreeAndNilKeyBuffer(uint8_t*& buffer);
  // Size 6: record ids by page number, then item number; other sizes: bytes as unsigned.
  static int32_t CompareReferences(const uint8_t* reference1, const uint8_t* reference2,
                                   int32_t size);

  std::vector<TQorKeyPart> Parts;

 protected:
  int32_t FShortKeySize = 0;
  int32_t FFullKeySize = 0;
  uint16_t FReferenceSize = 0;
  bool FKeyIsReference = false;
  int32_t FCompareFieldCount = 0;
  TQorKeyPartOrder FSingleIntegerOrder = nullptr;
};

// Whether an index column keeps only a prefix of the field's values in its short keys (a text
// or byte string longer than its MaxIndexedSize). Such a column's entries stand in the order of
// their prefixes first, which for texts is not the order of the whole values: a prefix that
// differs from another only by case or accents decides before the letters past it do.
bool IndexColumnIsShortened(const TQorIndexColumn& column, const TQorFieldDef& field);
// Whether a shortened column's keys cut values short: they keep fewer characters (or bytes) than
// the field's longest value has. Keys that keep all of them order as the values do.
bool IndexColumnCutsValues(const TQorIndexColumn& column, const TQorFieldDef& field);

// Gives every text and byte column of the definition the whole of its values in the keys (a
// MaxIndexedSize of the field's size), so that the keys order as the values do, where whole keys
// still leave room for the fewest entries a page of pageDataSize bytes must hold; otherwise the
// longest starts that leave that room, never shorter than the definition had. Whether every
// value is whole now; false, the definition as it was, for a column the fields do not name.
bool KeepWholeValuesInKeys(TQorIndexDef& def, const TQorFieldDefs& fields, int32_t pageDataSize);

// The layout of a table column index.
class TQorRecordKeyRef : public TQorBTreeKeyRef {
 public:
  void SetPartCount(int32_t value) override;
  // Builds the parts from the index columns. 20044/20045 without field manager or definitions,
  // 20043 for a column without a field, 20295 for a BLOB field, and (own checks) a negative
  // MaxIndexedSize. Only text and byte columns are shortened; a wide text keeps whole
  // characters.
  void Assign(const TQorIndexDef& indexDef, TQorTableAccess* aTableData);
  void MakeShortKeyFromRecordBuffer(const uint8_t* recordBuffer, uint8_t* keyBuffer);
  void MakeFullKeyFromRecordBuffer(const uint8_t* recordBuffer, uint8_t* keyBuffer) const;
  // Reads the record through the table's record manager; 20170 when it cannot be read.
  void MakeFullKeyFromRecordID(const TQorPageItemID& recordID, uint8_t* keyBuffer,
                               TQorSessionID sessionID) const;
  int32_t CompareShortKeys(const uint8_t* keyBuffer1, const uint8_t* keyBuffer2,
                           bool mayUseFullKeys, TQorSessionID sessionID, const uint8_t* reference1,
                           const uint8_t* reference2) override;
  int32_t CompareFullKeys(const uint8_t* keyBuffer1, const uint8_t* keyBuffer2) override;
  // The order of CompareShortKeys with full keys allowed, where the full keys of both entries
  // are at hand (a sorted load keeps them beside the short keys) instead of read by reference.
  int32_t CompareShortKeysWithFullKeys(const uint8_t* keyBuffer1, const uint8_t* keyBuffer2,
                                       const uint8_t* fullKeyBuffer1,
                                       const uint8_t* fullKeyBuffer2);
  // Whether some part keeps only a prefix of its value in the short key.
  bool HasShortenedParts() const;
  // With partialCompare, text parts of the record that are not null compare only as many
  // characters as the record's value has; otherwise whole values.
  void SetPartialCompare(const uint8_t* recordBuffer, bool partialCompare);

  const std::vector<int32_t>& CompareLengths() const { return FCompareLengths; }
  TQorTableAccess* TableData() const { return LTableData; }

 private:
  // Orders one part of two keys, each value read within its part.
  int32_t ComparePart(const TQorKeyPart& part, const uint8_t* key1, const uint8_t* key2,
                      bool shortKeys, int32_t length) const;

  const uint8_t* LRecordBuffer = nullptr;
  TQorTableAccess* LTableData = nullptr;
  std::vector<int32_t> FCompareLengths;
  bool FIntegerParts = false;  // every part has its IntegerOrder
};

// The layout of the page directories: a page number, reference of 2 bytes.
class TQorPageKeyRef : public TQorBTreeKeyRef {
 public:
  TQorPageKeyRef();
  int32_t CompareShortKeys(const uint8_t* keyBuffer1, const uint8_t* keyBuffer2, bool,
                           TQorSessionID, const uint8_t*, const uint8_t*) override {
    return CompareFullKeys(keyBuffer1, keyBuffer2);
  }
  int32_t CompareFullKeys(const uint8_t* keyBuffer1, const uint8_t* keyBuffer2) override;
};

class TQorBTreePage;
class TQorWalkedPages;

// The tree logic of one page: the leaf controller on a leaf, the node controller on a node. A
// node opens its children as further pages, so every operation recurses from the page called
// down to the leaves. Keys are short keys (KeyPrefixSize bytes), references ReferenceSize bytes;
// a path gets one item per level passed. Every page opened is returned before the operation
// ends, also on failure. A search or check that tries several children and comes to one page a
// second time, which only damaged pages naming a child from two nodes cause, raises
// IndexPageReachedTwice rather than trying every path through them.
class TQorBTreePageController {
 public:
  explicit TQorBTreePageController(TQorBTreePage* page) : FPage(page) {}
  virtual ~TQorBTreePageController() = default;
  TQorBTreeKeyRef& KeyRef() const;

  virtual int32_t CompareEntryReference(bool mayUseFullKeys, TQorSessionID sessionID,
                                        const uint8_t* key, const uint8_t* reference,
                                        int32_t position) = 0;
  virtual void InsertLeafEntry(TQorSessionID sessionID, const uint8_t* key,
                               const uint8_t* reference, TQorKeyPath& keyPath) = 0;
  virtual bool DeleteLeafEntry(TQorSessionID sessionID, const uint8_t* key,
                               const uint8_t* reference, TQorKeyPath& keyPath) = 0;
  virtual void FreeAllPages(TQorSessionID sessionID, bool keepRootPage) = 0;
  // Raises on the first structural fault of the subtree.
  virtual void CheckIntegrity(TQorSessionID sessionID, TQorKeyPath& keyPath) = 0;
  virtual bool FindEntry(TQorSessionID sessionID, const uint8_t* key, const uint8_t* reference,
                         TQorKeyPath& position) = 0;
  virtual bool GetFirstPosition(TQorSessionID sessionID, TQorKeyPath& position) = 0;
  virtual bool GetLastPosition(TQorSessionID sessionID, TQorKeyPath& position) = 0;
  virtual bool FindByCondition(TQorSessionID sessionID, bool first, const uint8_t* key,
                               TQorSearchCondition op, TQorKeyPath& position) = 0;
  // The first or last key (and reference) of the subtree; the page must have entries.
  void GetFirstKey(TQorSessionID sessionID, uint8_t* key) { Edge(sessionID, true, key, nullptr); }
  void GetLastKey(TQorSessionID sessionID, uint8_t* key) { Edge(sessionID, false, key, nullptr); }
  void GetFirstEntry(TQorSessionID sessionID, uint8_t* key, uint8_t* reference) {
    Edge(sessionID, true, key, reference);
  }
  void GetLastEntry(TQorSessionID sessionID, uint8_t* key, uint8_t* reference) {
    Edge(sessionID, false, key, reference);
  }
  void Split(TQorSessionID sessionID, TQorKeyPath& keyPath);

  enum TFindMode { fmFirstEqual, fmLastEqual, fmAnyEqual };
  // Binary search of the page from startLow; kind kppOnKey, kppBeforeKey or (empty) kppEOF.
  int32_t FindKeyPosition(bool mayUseFullKeys, TQorSessionID sessionID, const uint8_t* key,
                          const uint8_t* reference, int32_t startLow, TFindMode mode,
                          TQorKeyPathPosition& kind);

 protected:
  int32_t CompareKeyWithEntry(int32_t position, bool mayUseFullKeys, TQorSessionID sessionID,
                              const uint8_t* key);
  bool HasRoomForEntry() const;
  bool IsOverflowed() const;
  bool IsUnderflowed() const;
  // An empty page always fits its sibling.
  bool CanMergeWith(const TQorBTreePage& sibling) const;
  void InsertEntryAt(const uint8_t* key, const uint8_t* reference, int32_t position);
  void DeleteEntryAt(int32_t position);
  bool TryMerge(TQorSessionID sessionID, TQorKeyPath& keyPath);
  // The first or last entry of the subtree, walking down at most the levels a path holds.
  void Edge(TQorSessionID sessionID, bool first, uint8_t* key, uint8_t* reference);

  TQorBTreePage* FPage;  // not owned: the page owns its controllers

 private:
  void SplitRoot(TQorSessionID sessionID);
  void SplitPage(TQorSessionID sessionID, TQorKeyPath& keyPath);
  bool MergeWithSibling(TQorSessionID sessionID, TQorKeyPath& keyPath, int32_t siblingNo);
  void MergeIntoLeft(TQorSessionID sessionID, TQorKeyPath& keyPath, TQorBTreePage& left);
  void MergeIntoRight(TQorSessionID sessionID, TQorKeyPath& keyPath, TQorBTreePage& right);
};

class TQorBTreeLeafController : public TQorBTreePageController {
 public:
  using TQorBTreePageController::TQorBTreePageController;
  int32_t CompareEntryReference(bool, TQorSessionID, const uint8_t*, const uint8_t* reference,
                                int32_t position) override;
  void InsertLeafEntry(TQorSessionID sessionID, const uint8_t* key, const uint8_t* reference,
                       TQorKeyPath& keyPath) override;
  bool DeleteLeafEntry(TQorSessionID sessionID, const uint8_t* key, const uint8_t* reference,
                       TQorKeyPath& keyPath) override;
  void FreeAllPages(TQorSessionID sessionID, bool keepRootPage) override;
  void CheckIntegrity(TQorSessionID sessionID, TQorKeyPath& keyPath) override;
  bool FindEntry(TQorSessionID sessionID, const uint8_t* key, const uint8_t* reference,
                 TQorKeyPath& position) override;
  bool GetFirstPosition(TQorSessionID sessionID, TQorKeyPath& position) override;
  bool GetLastPosition(TQorSessionID sessionID, TQorKeyPath& position) override;
  bool FindByCondition(TQorSessionID sessionID, bool first, const uint8_t* key,
                       TQorSearchCondition op, TQorKeyPath& position) override;
  // Removes the entry at a position the caller found (keyPath: the nodes above, as a descent
  // leaves it) and merges an underflowed leaf as DeleteLeafEntry does. When the leaf stays
  // where it was, keyPath gets a last item naming it and the removed position; after a merge
  // it is left as the merge left it (ItemNo below Count).
  void RemoveEntryAt(TQorSessionID sessionID, int32_t position, TQorKeyPath& keyPath);

 private:
  // The entry with this key (may be null) and reference; -1 when none.
  int32_t FindExactEntry(TQorSessionID sessionID, const uint8_t* key, const uint8_t* reference);
};

class TQorBTreeNodeController : public TQorBTreePageController {
 public:
  using TQorBTreePageController::TQorBTreePageController;
  int32_t CompareEntryReference(bool mayUseFullKeys, TQorSessionID sessionID, const uint8_t* key,
                                const uint8_t* reference, int32_t position) override;
  void InsertLeafEntry(TQorSessionID sessionID, const uint8_t* key, const uint8_t* reference,
                       TQorKeyPath& keyPath) override;
  bool DeleteLeafEntry(TQorSessionID sessionID, const uint8_t* key, const uint8_t* reference,
                       TQorKeyPath& keyPath) override;
  void FreeAllPages(TQorSessionID sessionID, bool keepRootPage) override;
  void CheckIntegrity(TQorSessionID sessionID, TQorKeyPath& keyPath) override;
  bool FindEntry(TQorSessionID sessionID, const uint8_t* key, const uint8_t* reference,
                 TQorKeyPath& position) override;
  bool GetFirstPosition(TQorSessionID sessionID, TQorKeyPath& position) override;
  bool GetLastPosition(TQorSessionID sessionID, TQorKeyPath& position) override;
  bool FindByCondition(TQorSessionID sessionID, bool first, const uint8_t* key,
                       TQorSearchCondition op, TQorKeyPath& position) override;
  // After the entry the path's current item names (at the end of a node under two entries).
  void InsertNodeEntry(TQorSessionID sessionID, const uint8_t* key, TQorKeyPath& keyPath,
                       int32_t childPageNo);
  // movedFirstKey: after a merge into the right neighbour, the first key that moved, which
  // becomes the neighbour's lower bound above (this node's own entry 0 holds no real key).
  void DeleteNodeEntry(TQorSessionID sessionID, TQorKeyPath& keyPath, bool mergeWithLeft,
                       const uint8_t* movedFirstKey = nullptr);

 private:
  // The children first .. last that can hold a match.
  void GetChildRange(TQorSessionID sessionID, const uint8_t* key, TQorSearchCondition op,
                     int32_t& first, int32_t& last);
  // The child an insert or delete of (key, reference) goes to.
  int32_t ChildFor(TQorSessionID sessionID, const uint8_t* key, const uint8_t* reference);
  void CollapseRoot(TQorSessionID sessionID);
  bool EdgePosition(TQorSessionID sessionID, TQorKeyPath& position, bool first);
  // The walks of FindByCondition, FindEntry and CheckIntegrity below the page they start at,
  // sharing the pages the operation has finished.
  bool FindByConditionWalk(TQorSessionID sessionID, bool first, const uint8_t* key,
                           TQorSearchCondition op, TQorKeyPath& position, TQorWalkedPages& walked);
  bool FindEntryWalk(TQorSessionID sessionID, const uint8_t* key, const uint8_t* reference,
                     TQorKeyPath& position, TQorWalkedPages& walked);
  void CheckIntegrityWalk(TQorSessionID sessionID, TQorKeyPath& keyPath, TQorWalkedPages& walked);
};

// A view of one B-tree page while it is in use. Made by AddIndexPage or GetIndexPage and
// returned by exactly one PutIndexPage.
class TQorBTreePage : public TQorPageController {
 public:
  static constexpr int32_t FixedFieldsSize = 18;
  static constexpr int32_t NodeReferenceSize = 4;
  static constexpr int32_t SuffixPtrSize = 6;
  // Fewer entries than this on a page cannot make a tree.
  static constexpr int32_t MinEntriesPerPage = 3;

  // The view holds the page's pin: the page goes back to its manager with the view.
  TQorBTreePage(TQorPagePin pin, TQorBTreeKeyRef* keyRef)
      : TQorPageController(pin.get()),
        LKeyRef(keyRef),
        LPageManager(pin->PageManager()),
        FLeafController(this),
        FNodeController(this),
        FPin(std::move(pin)) {}
  // A view of the stored page, checked as GetIndexPage checks it, where it is declared (a walk
  // holds one view per level on its stack); a page that fails the check goes back.
  TQorBTreePage(TQorPageManager& pageManager, TQorBTreeKeyRef& keyRef, TQorSessionID sessionID,
                TQorPageNo pageNo)
      : TQorBTreePage(pageManager.GetPage(sessionID, pageNo, TQorPageType::ptTableIndex,
                                          TQorSynchronize::Allowed),
                      &keyRef) {
    CheckStoredPage();
  }
  TQorBTreePage(const TQorBTreePage&) = delete;
  TQorBTreePage& operator=(const TQorBTreePage&) = delete;

  TQorPageManager& BTreePageManager() const { return *LPageManager; }
  // The controller of this page's kind.
  TQorBTreePageController& Controller() {
    return IsLeaf() ? static_cast<TQorBTreePageController&>(FLeafController) : FNodeController;
  }
  TQorBTreeNodeController& NodeController() { return FNodeController; }
  TQorBTreeLeafController& LeafController() { return FLeafController; }
  // A page without entries has no match.
  bool FindByCondition(TQorSessionID sessionID, bool first, const uint8_t* key,
                       TQorSearchCondition op, TQorKeyPath& position) {
    return EntryCount() > 0 && Controller().FindByCondition(sessionID, first, key, op, position);
  }
  // 20020 / 20024 on a leaf.
  void InsertNodeEntry(TQorSessionID sessionID, const uint8_t* key, TQorKeyPath& keyPath,
                       int32_t childPageNo);
  void DeleteNodeEntry(TQorSessionID sessionID, TQorKeyPath& keyPath, bool mergeWithLeft,
                       const uint8_t* movedFirstKey = nullptr);

  // A new index page of the session, set up by Init.
  static std::unique_ptr<TQorBTreePage> AddIndexPage(TQorPageManager& pageManager,
                                                     TQorBTreeKeyRef& keyRef,
                                                     TQorSessionID sessionID);
  // count new index pages numbered in one run (one call of the storage), each set up by Init.
  static std::vector<std::unique_ptr<TQorBTreePage>> AddIndexPages(TQorPageManager& pageManager,
                                                                   TQorBTreeKeyRef& keyRef,
                                                                   TQorSessionID sessionID,
                                                                   int32_t count);
  // The stored page, checked (CheckStoredPage); returned to the manager when it is bad.
  static std::unique_ptr<TQorBTreePage> GetIndexPage(TQorPageManager& pageManager,
                                                     TQorBTreeKeyRef& keyRef,
                                                     TQorSessionID sessionID, TQorPageNo pageNo);
  // Returns the page to its manager; the view goes with it.
  static void PutIndexPage(std::unique_ptr<TQorBTreePage> page) { page.reset(); }
  static void RemoveIndexPage(TQorPageManager& pageManager, TQorSessionID sessionID,
                              TQorPageNo pageNo) {
    pageManager.RemovePage(sessionID, pageNo);
  }

  TQorBTreeKeyRef* KeyRef() const { return LKeyRef; }
  void SetKeyRef(TQorBTreeKeyRef* k) { LKeyRef = k; }

  bool IsRoot() const { return PageData()[0] != 0; }
  void SetIsRoot(bool v) { PageData()[0] = v ? 1 : 0; }
  bool IsLeaf() const { return PageData()[1] != 0; }
  void SetIsLeaf(bool v) { PageData()[1] = v ? 1 : 0; }
  int32_t LeftPageNo() const { return Get<int32_t>(2); }
  void SetLeftPageNo(int32_t v) { Set<int32_t>(2, v); }
  int32_t RightPageNo() const { return Get<int32_t>(6); }
  void SetRightPageNo(int32_t v) { Set<int32_t>(6, v); }
  bool HasKeys() const { return PageData()[10] != 0; }
  void SetHasKeys(bool v) { PageData()[10] = v ? 1 : 0; }
  bool HasSuffixes() const { return PageData()[11] != 0; }
  void SetHasSuffixes(bool v) { PageData()[11] = v ? 1 : 0; }
  uint16_t KeyPrefixSize() const { return Get<uint16_t>(12); }
  void SetKeyPrefixSize(uint16_t v) { Set<uint16_t>(12, v); }
  uint16_t EntryCount() const { return Get<uint16_t>(14); }
  void SetEntryCount(uint16_t v) { Set<uint16_t>(14, v); }
  uint16_t PagePrefixSize() const { return Get<uint16_t>(16); }
  void SetPagePrefixSize(uint16_t v) { Set<uint16_t>(16, v); }

  int32_t ReferenceSize() const { return IsLeaf() ? LKeyRef->ReferenceSize() : NodeReferenceSize; }
  int32_t EntrySize() const {
    return KeyPrefixSize() + ReferenceSize() + (HasSuffixes() ? SuffixPtrSize : 0);
  }
  int32_t EntriesOffset() const { return FixedFieldsSize + PagePrefixSize(); }
  // Entries that fit the page data.
  int32_t MaxEntryCount() const { return (PageDataSize() - EntriesOffset()) / EntrySize(); }

  void Init();
  // An empty root leaf; a layout that leaves room for fewer than three entries raises.
  void InitAsRoot();
  // This page becomes Source's header and its entries startNo .. startNo + count - 1.
  void CopyFrom(const TQorBTreePage& source, int32_t startNo, int32_t count);
  void AppendFrom(const TQorBTreePage& source, int32_t startNo, int32_t count);
  void InsertFrom(const TQorBTreePage& source, int32_t startNo, int32_t count);
  uint8_t* GetPKey(int32_t keyPosition) const {
    return PageData() + EntriesOffset() + keyPosition * EntrySize();
  }
  uint8_t* GetPReference(int32_t refPosition) const {
    return GetPKey(refPosition) + KeyPrefixSize();
  }
  void UpdateKey(int32_t position, const uint8_t* key);
  void UpdateReference(int32_t position, const uint8_t* reference);
  // A node entry's child page number.
  int32_t ChildPageNo(int32_t position) const;

  // Whether the page's fixed fields are what this engine writes and its entries fit the page;
  // raises when not.
  void CheckStoredPage() const;

 private:
  template <class T>
  T Get(int32_t offset) const {
    T v;
    std::memcpy(&v, PageData() + offset, sizeof(T));
    return v;
  }
  template <class T>
  void Set(int32_t offset, T v) {
    std::memcpy(PageData() + offset, &v, sizeof(T));
  }
  // Checks a range of Source's entries, room for resultCount entries here and, when this page
  // keeps its own header, that both pages have one entry layout.
  void CheckTransfer(const TQorBTreePage& source, int32_t startNo, int32_t count,
                     int32_t resultCount, bool keepsHeader) const;

  TQorBTreeKeyRef* LKeyRef;       // not owned
  TQorPageManager* LPageManager;  // not owned
  TQorBTreeLeafController FLeafController;
  TQorBTreeNodeController FNodeController;
  TQorPagePin FPin;  // last, so the page is put back after everything that reads it
};

// A page opened by an operation, returned to its manager when the scope ends (by the pin its
// view holds). Moves, never copies.
class TQorBTreePageHold {
 public:
  explicit TQorBTreePageHold(std::unique_ptr<TQorBTreePage> page) : page_(std::move(page)) {}
  TQorBTreePage* operator->() const { return page_.get(); }
  TQorBTreePage& operator*() const { return *page_; }

 private:
  std::unique_ptr<TQorBTreePage> page_;
};

}  // namespace qor
