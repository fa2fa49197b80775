/*
 * Keeps a table's BLOB values in pages of their own and moves them between those pages, record
 * buffers and streams. A small value shares a page with others and is tracked in a page index by
 * the space it takes; a large one gets whole pages plus a list of their numbers. The record's slot
 * holds the stored value's ID and a handle into FBlobCacheList. New bytes first go into that cache
 * and are marked Modified, and WriteBlob later stores them and removes the older value. Page
 * numbers and sizes read from stored data are checked before use, and a mismatch throws through
 * Unreadable.
 */
#include "engine/storage/BlobPages.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <unordered_set>

#include "engine/core/CompressedBlobStream.h"
#include "engine/storage/FreeSpaceManager.h"
#include "engine/storage/LocalBLOBStream.h"

namespace qor {

namespace {

constexpr const char* kCannotRead = "Cannot read BLOB field value";
constexpr auto kBlob = TQorPageType::ptTableBlob;

// The error code matters as much as the throw: SmallPageUsable turns it into a plain false,
// DeleteBlob takes it as a sign to try the other kind of value, and
// GetDirectBlobInfoFromRecordBuffer replaces it with a code of its own.
[[noreturn]] void Unreadable() {
  throw EQorException(err::BlobUnreadable, kCannotRead);
}

// Copies instead of casting the pointer, because fields sit at unaligned places, such as the
// 8-byte size at offset 6 of an entry. Bytes are taken in the machine's own order, as Put wrote
// them.
template <class T>
T Get(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <class T>
void Put(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

}  // namespace

// ---- TQorSmallBlobPage ----

TQorSmallBlobPage::TQorSmallBlobPage(TQorPage& page)
    : data_(page.PageData()), size_(page.PageDataSize()) {
  Parse();
}

// Rebuilds offsets_ and end_ by walking the entries from the front. The page starts with a 2-byte
// count, so the first entry is at 2; if its data is 10 bytes long, the second is at 2 +
// EntryHeaderSize + 10. An empty page ends with end_ at 2. Must run again after each change to the
// page's entries, as Add and Remove do, or the offsets go stale.
void TQorSmallBlobPage::Parse() {
  const int32_t count = Get<uint16_t>(data_);
  offsets_.clear();
  int64_t at = 2;
  for (int32_t i = 0; i < count; ++i) {
    if (at + EntryHeaderSize > size_) Unreadable();
    // An entry holds its item ID at 0, block count at 2, data size at 6 and uncompressed size at
    // 14, with the data after EntryHeaderSize bytes. Add, Remove and Read rely on the same
    // offsets.
    const int64_t dataSize = Get<int64_t>(data_ + at + 6);
    // The room left is worked out by subtraction, so a huge stored size is refused without first
    // being added to the offset, where it could overflow.
    if (dataSize < 0 || dataSize > size_ - at - EntryHeaderSize) Unreadable();
    offsets_.push_back(static_cast<int32_t>(at));
    at += EntryHeaderSize + dataSize;
  }
  end_ = static_cast<int32_t>(at);
}

// Searches by ID because an entry's offset changes when an earlier one is removed, while its ID
// stays. Entries start at 2 or later, so -1 can't be mistaken for an offset.
int32_t TQorSmallBlobPage::Find(int16_t itemID) const {
  for (int32_t off : offsets_)
    if (Get<int16_t>(data_ + off) == itemID) return off;
  return -1;
}

// Starts at the entry count, which is free as long as IDs were given in order and none removed.
// With IDs 0, 1 and 3 the count is 3, which is taken, so 4 is returned. The search wraps from
// 32767 to -32768, and 65536 tries cover each 16-bit value once.
int16_t TQorSmallBlobPage::NewItemID() const {
  std::set<int16_t> used;
  for (int32_t off : offsets_) used.insert(Get<int16_t>(data_ + off));
  int32_t id = BlobCount();
  for (int32_t tries = 0; tries < 65536; ++tries) {
    const auto candidate = static_cast<int16_t>(id);
    // Two values are kept out of use: -1 reads as 0xFFFF when unsigned, the item number written
    // with an empty ID, and 255 is the mark that ReadBlob and DeleteBlob treat as possibly a large
    // value.
    if (candidate != -1 && candidate != 255 && used.count(candidate) == 0) return candidate;
    id = id == 32767 ? -32768 : id + 1;
  }
  throw EQorException(err::BlobInvalidItemID, "Invalid blob field ID");
}

// Appends the entry at end_ and returns its new ID. The room check and the choice of ID come
// before the first write, so a refused value leaves the page as it was. The caller has to mark the
// page dirty.
int16_t TQorSmallBlobPage::Add(const uint8_t* data, int64_t dataSize, int32_t numBlocks,
                               int64_t uncompressedSize) {
  if (dataSize < 0 || end_ + EntryHeaderSize + dataSize > size_)
    throw EQorException(err::BlobPageFull,
                        "Cannot add blob. Page is full: BlobCount=%d, BlobOffset=%d, "
                        "BlobSize=%d, PageDataSize=%d, SizeInBlobPageIndex=%d",
                        {BlobCount(), end_, static_cast<int32_t>(dataSize), size_, -1});
  const int16_t id = NewItemID();
  uint8_t* e = data_ + end_;
  Put<int16_t>(e, id);
  Put<int32_t>(e + 2, numBlocks);
  Put<int64_t>(e + 6, dataSize);
  Put<int64_t>(e + 14, uncompressedSize);
  // A value without bytes may come with a null pointer, which memcpy must not be given even for a
  // length of zero.
  if (dataSize > 0) std::memcpy(e + EntryHeaderSize, data, static_cast<size_t>(dataSize));
  // BlobCount() still gives the number from the last Parse here, so one is added by hand; the
  // Parse that follows then takes in the new entry.
  Put<uint16_t>(data_, static_cast<uint16_t>(BlobCount() + 1));
  Parse();
  return id;
}

// Closes the gap by moving the later entries down and zeroes the bytes freed at the end. Returns
// header plus data length, the same amount StoreSmall counted for the value, so that DeleteStored
// can take exactly that much off the page index.
int32_t TQorSmallBlobPage::Remove(int16_t itemID) {
  const int32_t off = Find(itemID);
  if (off < 0) throw EQorException(err::BlobEntryNotFound, "Cannot find blob field");
  const int32_t length = EntryHeaderSize + static_cast<int32_t>(Get<int64_t>(data_ + off + 6));
  std::memmove(data_ + off, data_ + off + length, static_cast<size_t>(end_ - off - length));
  std::memset(data_ + end_ - length, 0, static_cast<size_t>(length));
  Put<uint16_t>(data_, static_cast<uint16_t>(BlobCount() - 1));
  Parse();
  return length;
}

// Copies the value out, so the blob stays valid after the page is unpinned. The size needs no
// check here because Parse has already held it against the page's bounds.
void TQorSmallBlobPage::Read(int16_t itemID, TQorStoredBlob& blob) const {
  const int32_t off = Find(itemID);
  if (off < 0) Unreadable();
  const uint8_t* e = data_ + off;
  blob.NumBlocks = Get<int32_t>(e + 2);
  const int64_t dataSize = Get<int64_t>(e + 6);
  blob.UncompressedSize = Get<int64_t>(e + 14);
  blob.Data.assign(e + EntryHeaderSize, e + EntryHeaderSize + dataSize);
}

// ---- TQorDiskBlobManager ----

TQorDiskBlobManager::TQorDiskBlobManager(TQorDiskPageManager& pageManager, int32_t tableID,
                                         TQorBaseFieldManager* fieldManager,
                                         TQorBaseRecordManager* recordManager)
    : LPageManager(pageManager),
      FBlobPageIndex(pageManager),
      FTableID(tableID),
      LFieldManager(fieldManager),
      LRecordManager(recordManager) {}

void TQorDiskBlobManager::CreateBlobPageIndex() {
  FBlobPageIndex.CreateIndex(TQorSessionID::System);
}

// Removes the values record by record, then empties the page index. Fields are visited through the
// records because a value's ID is kept there. The costly sweep over the whole file runs only when
// some value could not be followed to its pages.
void TQorDiskBlobManager::Empty(TQorSessionID sessionID) {
  if (HasBlobFields()) {
    if (LRecordManager == nullptr)
      throw EQorException(err::BlobNoRecordManager, "No record manager for the table's BLOBs");
    std::vector<uint8_t> record(
        static_cast<size_t>(LFieldManager->Defs().GetMemoryRecordBufferSize()), 0);
    TQorNavigationInfo info;
    info.RecordBuffer = record.data();
    info.GetRecordMode = grmNext;
    info.FirstPosition = true;
    info.LastPosition = false;
    // A value too damaged to follow is passed over; its pages are then found by their owner.
    bool whole = true;
    for (;;) {
      LRecordManager->GetRecordBuffer(sessionID, info);
      if (info.GetRecordResult != grrOK) break;
      // Read from the record's page: no value of it is cached in this buffer.
      for (int32_t i = 0; i < LFieldManager->Defs().Count(); ++i)
        if (IsBLOBBaseFieldType(LFieldManager->Defs().GetDef(i).BaseFieldType))
          SetCached(record.data(), LFieldManager->Defs().GetDef(i), 0);
      // The call stands left of the && on purpose: with the operands swapped, the first damaged
      // value would stop the deletion for all records after it.
      whole = DeleteBlobsPassingDamage(sessionID, record.data()) && whole;
    }
    if (!whole) ReleaseAllBlobPages(sessionID);
  }
  if (FBlobPageIndex.RootPageNo() >= 0) FBlobPageIndex.EmptyIndex(sessionID);
}

// Catches per field, so one damaged value doesn't keep the record's other BLOBs from being
// deleted. Errors of a kind other than Corruption still end the work. Returns false when at least
// one value was passed over, and that field's ID then stays in the buffer.
bool TQorDiskBlobManager::DeleteBlobsPassingDamage(TQorSessionID sessionID, uint8_t* recordBuffer) {
  bool whole = true;
  for (int32_t i = 0; LFieldManager != nullptr && i < LFieldManager->Defs().Count(); ++i) {
    if (!IsBLOBBaseFieldType(LFieldManager->Defs().GetDef(i).BaseFieldType)) continue;
    try {
      DeleteBlob(sessionID, recordBuffer, i);
    } catch (const EQorException& e) {
      if (e.Kind() != TQorErrorKind::Corruption) throw;
      whole = false;
    }
  }
  return whole;
}

// Finds the table's BLOB pages by looking at each page's header instead of following records. It
// reads every page in use that isn't a system page, so its cost grows with the file and not with
// the table.
void TQorDiskBlobManager::ReleaseAllBlobPages(TQorSessionID sessionID, bool emptyDirectory) {
  TQorDatabaseFreeSpaceManager* fsm = LPageManager.FreeSpaceManager();
  const int32_t count = LPageManager.PageCount();
  for (int32_t n = 1; n < count; ++n) {
    if (LPageManager.IsSystemPageNo(n)) continue;
    try {
      // Pages the free space manager reports as unused are skipped without being read. With no
      // such manager, the header test alone decides.
      if (fsm != nullptr && !fsm->GetPageUsageFromPFS(n)) continue;
      TQorPagePin page = LPageManager.GetPage(sessionID, static_cast<TQorPageNo>(n),
                                              TQorPageType::ptAny, TQorSynchronize::Allowed);
      if (!IsOwnBlobPage(*page->PageHeader())) continue;
    } catch (const EQorException& e) {
      if (e.Kind() != TQorErrorKind::Corruption) throw;
      continue;  // a page that cannot be read is left as it is
    }
    // Stands outside the try block, so the pin taken there is already gone, and a failure to
    // remove a page reaches the caller instead of being passed over as an unreadable page.
    LPageManager.RemovePage(sessionID, static_cast<TQorPageNo>(n));
  }
  // The directory named some of them still (those of the values passed over).
  if (emptyDirectory && FBlobPageIndex.RootPageNo() >= 0) FBlobPageIndex.EmptyIndex(sessionID);
}

// The order matters: deleting small values updates the page index, so the index can be dropped
// only after Empty is done with it.
void TQorDiskBlobManager::Delete(TQorSessionID sessionID) {
  Empty(sessionID);
  FBlobPageIndex.DropIndex(sessionID);
}

// The metadata is just the index's root page number in 4 bytes, as SaveMetadata writes it. A short
// read throws before the index is opened.
void TQorDiskBlobManager::LoadMetadata(TQorStream& stream) {
  int32_t root = -1;
  if (stream.Read(&root, 4) != 4) Unreadable();
  FBlobPageIndex.OpenIndex(static_cast<TQorPageNo>(root));
}

void TQorDiskBlobManager::SaveMetadata(TQorStream& stream) const {
  const int32_t root = FBlobPageIndex.RootPageNo();
  stream.Write(&root, 4);
}

// Meant for a single page. Code that walks many pages takes the file's page count once and calls
// the other overload with it.
TQorPagePin TQorDiskBlobManager::BlobPage(TQorSessionID sessionID, int32_t pageNo) {
  return BlobPage(sessionID, pageNo, LPageManager.PageCountCovering(pageNo));
}

TQorPagePin TQorDiskBlobManager::BlobPage(TQorSessionID sessionID, int32_t pageNo,
                                          int32_t filePages) {
  // Page numbers come from stored data: only pages the file holds, never its head maps, and
  // only BLOB pages of this table (a damaged list must not lead a delete into other pages).
  if (pageNo < 1 || pageNo >= filePages || LPageManager.IsSystemPageNo(pageNo)) Unreadable();
  // Asks for ptAny and leaves the type test to IsOwnBlobPage, so a page of another type ends in
  // the same unreadable-value error as a page of another table.
  TQorPagePin page = LPageManager.GetPage(sessionID, static_cast<TQorPageNo>(pageNo),
                                          TQorPageType::ptAny, TQorSynchronize::Allowed);
  if (!IsOwnBlobPage(*page->PageHeader())) Unreadable();
  return page;
}

// The one test of ownership, shared by BlobPage, the sweep in ReleaseAllBlobPages and the direct
// page runs in ReadLarge, which get headers without a pinned page.
bool TQorDiskBlobManager::IsOwnBlobPage(const TQorDiskPageHeader& header) const {
  const uint16_t type = header.PageType;
  const int32_t object = header.ObjectID;
  const int32_t state = header.State;
  if (type != static_cast<uint16_t>(kBlob) || object != FTableID) return false;
  // A page released keeps its type and owner: what it holds is no value any more, and the
  // page may be handed out again. Files of before 2.99 kept no such mark.
  return state != PageStateReleased || LPageManager.DBHeader().Version < 2.99;
}

// The choice made here is remembered in the returned ID: a large value carries LargeItemNo, a
// small one its item ID within the page. Reading and deleting go by that number, not by the size.
TQorPageItemID TQorDiskBlobManager::StoreBlob(TQorSessionID sessionID, const uint8_t* data,
                                              int64_t dataSize, int32_t numBlocks,
                                              int64_t uncompressedSize) {
  if (IsSmall(dataSize, D()))
    return StoreSmall(sessionID, data, dataSize, numBlocks, uncompressedSize);
  return StoreLarge(sessionID, data, dataSize, numBlocks, uncompressedSize);
}

TQorPageItemID TQorDiskBlobManager::StoreSmall(TQorSessionID sessionID, const uint8_t* data,
                                               int64_t dataSize, int32_t numBlocks,
                                               int64_t uncompressedSize) {
  // The entry header counts as used space too. Each change to the page index for this value has to
  // use this same sum, or the index drifts away from what the page really holds.
  const int32_t needed = static_cast<int32_t>(dataSize) + TQorSmallBlobPage::EntryHeaderSize;
  TQorPageNo pageNo{};
  TQorPagePin page;
  // A page with room is found and counted in one walk of the index; the count is taken back
  // when the page refuses the value.
  bool counted = FBlobPageIndex.FindPageForNewBlobAndCount(sessionID, needed, pageNo);
  if (counted && !SmallPageUsable(sessionID, ToInt(pageNo))) {
    // The directory names a page that holds no readable values of this table (released, or
    // another's): it leaves the directory, and the value goes to a page of its own.
    const int32_t held = FBlobPageIndex.GetBlobPageAllocatedSpace(sessionID, pageNo);
    // Takes off all the space the index still counts for that page, not only this value's share,
    // so that the page drops out of the directory.
    if (held > 0) FBlobPageIndex.DeleteBlob(sessionID, held, pageNo);
    counted = false;
  }
  int16_t item = 0;
  try {
    if (counted) {
      page = BlobPage(sessionID, ToInt(pageNo));
    } else {
      page = LPageManager.AddPage(sessionID, kBlob);
      page->PageHeader()->ObjectID = FTableID;
      // The zeroed first two bytes make the new page read as one with no entries, which the view's
      // Parse needs before Add can run.
      std::memset(page->PageData(), 0, static_cast<size_t>(page->PageDataSize()));
    }
    TQorSmallBlobPage view(*page);
    item = view.Add(data, dataSize, numBlocks, uncompressedSize);
  } catch (...) {
    // The index counted the value before it was in the page, so a throw from BlobPage, the view or
    // Add must give that space back. A new page has not been entered in the index yet and needs no
    // such step.
    if (counted) FBlobPageIndex.DeleteBlob(sessionID, needed, pageNo);
    throw;
  }
  page.MarkDirty();
  if (!counted) FBlobPageIndex.AddBlob(sessionID, needed, page->PageNo());
  // An item ID may be negative: -2 is kept as 65534 in the unsigned field, and ReadSmall and
  // DeleteStored cast it back before they search.
  return TQorPageItemID{page->PageNo(), static_cast<uint16_t>(item)};
}

// Building the view is the test itself: its constructor runs Parse, which throws when the entries
// don't fit the page. Only the unreadable-value error means false; others, such as a failed read,
// go on to the caller.
bool TQorDiskBlobManager::SmallPageUsable(TQorSessionID sessionID, int32_t pageNo) {
  try {
    TQorPagePin page = BlobPage(sessionID, pageNo);
    TQorSmallBlobPage view(*page);
    return true;
  } catch (const EQorException& e) {
    if (e.NativeError() != err::BlobUnreadable.Code) throw;
    return false;
  }
}

// Spreads the value over new pages and writes a list of their numbers. The first page starts with
// 32 bytes of header: block count at 2, data size at 6, uncompressed size at 14, list page at 22,
// list offset at 26 and page count at 28. Further data pages are filled from offset 0.
TQorPageItemID TQorDiskBlobManager::StoreLarge(TQorSessionID sessionID, const uint8_t* data,
                                               int64_t dataSize, int32_t numBlocks,
                                               int64_t uncompressedSize) {
  const int64_t d = D();
  // The layout first, so that every page is taken in one call: the value's pages, then the
  // pages the list needs beyond the room left behind the value.
  const int64_t firstBytes = std::min<int64_t>(dataSize, d - 32);
  // With d = 4000 and 10000 bytes, the first page takes 3968 and 6032 remain. That needs 2 more
  // pages, so dataPages is 3 and the last page uses 2032 bytes. Behind them is room for 492
  // numbers, so the 3 page numbers fit there and listPages is 0.
  const int64_t rest = dataSize - firstBytes;
  const int64_t extra = (rest + d - 1) / d;
  const int64_t dataPages = 1 + extra;
  const int64_t lastUsed = extra == 0 ? 32 + firstBytes : rest - (extra - 1) * d;
  const int64_t behind = (d - lastUsed) / 4;
  const int64_t perPage = d / 4;
  // Only the numbers that don't fit behind the value need list pages. With d = 4000 and 7968
  // bytes, both data pages are full, behind is 0, and the 2 numbers take one list page.
  const int64_t listPages = (std::max<int64_t>(0, dataPages - behind) + perPage - 1) / perPage;
  if (dataPages + listPages > INT32_MAX)
    throw EQorException(err::BlobPageFull,
                        "Cannot add blob. Page is full: BlobCount=%d, BlobOffset=%d, "
                        "BlobSize=%d, PageDataSize=%d, SizeInBlobPageIndex=%d",
                        {0, 0, static_cast<long long>(dataSize), static_cast<int32_t>(d), -1});
  std::vector<TQorPagePin> pins =
      LPageManager.AddPages(sessionID, kBlob, static_cast<int32_t>(dataPages + listPages));
  // The owner must be set on list pages as well as data pages, because BlobPage refuses both kinds
  // when ObjectID isn't this table's.
  for (TQorPagePin& pin : pins) pin->PageHeader()->ObjectID = FTableID;
  uint8_t* f = pins[0]->PageData();
  std::memset(f, 0, 32);
  Put<int32_t>(f + 2, numBlocks);
  Put<int64_t>(f + 6, dataSize);
  Put<int64_t>(f + 14, uncompressedSize);
  std::memcpy(f + 32, data, static_cast<size_t>(firstBytes));
  int64_t done = firstBytes;
  for (int64_t i = 1; i < dataPages; ++i) {
    const int64_t n = std::min<int64_t>(dataSize - done, d);
    std::memcpy(pins[static_cast<size_t>(i)]->PageData(), data + done, static_cast<size_t>(n));
    done += n;
  }
  // Whatever the value and the list leave of their pages reads as zeros.
  uint8_t* last = pins[static_cast<size_t>(dataPages - 1)]->PageData();
  // lastUsed already includes the 32 header bytes when the value has just one page, so this clears
  // the tail without touching the header or the value.
  std::memset(last + lastUsed, 0, static_cast<size_t>(d - lastUsed));
  for (int64_t i = dataPages; i < dataPages + listPages; ++i)
    std::memset(pins[static_cast<size_t>(i)]->PageData(), 0, static_cast<size_t>(d));
  // The page list: behind the value when a number fits there, else from the first list page.
  size_t current = static_cast<size_t>(behind > 0 ? dataPages - 1 : dataPages);
  int64_t offset = behind > 0 ? lastUsed : 0;
  const int32_t listPageNo = ToInt(pins[current]->PageNo());
  const auto listOffset = static_cast<uint16_t>(offset);
  for (int64_t i = 0; i < dataPages; ++i) {
    // Fewer than 4 bytes left means the next number goes to the following page, linked through
    // NextPageNo. The leftover bytes are skipped, and ReadLargeLayout stops at the same place with
    // its offset + 4 <= d test.
    if (d - offset < 4) {
      pins[current]->PageHeader()->NextPageNo = ToInt(pins[current + 1]->PageNo());
      ++current;
      offset = 0;
    }
    Put<int32_t>(pins[current]->PageData() + offset, ToInt(pins[static_cast<size_t>(i)]->PageNo()));
    offset += 4;
  }
  // Written last because the list's place is known only now; the memset above left these header
  // fields at zero.
  Put<int32_t>(f + 22, listPageNo);
  Put<uint16_t>(f + 26, listOffset);
  Put<int32_t>(f + 28, static_cast<int32_t>(dataPages));
  for (TQorPagePin& pin : pins) pin.MarkDirty();
  return TQorPageItemID{pins[0]->PageNo(), LargeItemNo};
}

// Reads the header on the first page, then follows the page list until it has PageCount numbers.
// Checks the list pages themselves through BlobPage, but only collects the data page numbers:
// ReadLarge and DeleteStored must check those pages before using them.
void TQorDiskBlobManager::ReadLargeLayout(TQorSessionID sessionID, int32_t firstPageNo,
                                          TLarge& large) {
  const int32_t d = D();
  const int32_t filePages = LPageManager.PageCount();
  large.FilePages = filePages;
  {
    TQorPagePin first = BlobPage(sessionID, firstPageNo, filePages);
    const uint8_t* f = first->PageData();
    large.Header.NumBlocks = Get<int32_t>(f + 2);
    large.DataSize = Get<int64_t>(f + 6);
    large.Header.UncompressedSize = Get<int64_t>(f + 14);
    large.ListPageNo = Get<int32_t>(f + 22);
    large.ListOffset = Get<uint16_t>(f + 26);
    large.PageCount = Get<int32_t>(f + 28);
  }
  // The value has as many pages as its size takes (a count beyond them would lead a delete
  // into pages of other values), the pages fit the file, the list starts within its page.
  const int64_t onFirst = d - 32;
  // The same sum as in StoreLarge: with d = 4000 and 10000 bytes, 1 + (6032 + 3999) / 4000 gives
  // 3. The result is at least 1, so DataPages can't be empty when front() is called below.
  const int64_t pagesForSize =
      large.DataSize <= onFirst ? 1 : 1 + (large.DataSize - onFirst + d - 1) / d;
  if (large.DataSize < 0 || large.PageCount != pagesForSize || large.PageCount > filePages ||
      large.ListOffset > d - 4)
    Unreadable();
  large.DataPages.clear();
  large.ListPages.clear();
  int32_t pageNo = large.ListPageNo;
  int32_t offset = large.ListOffset;
  // A list page met twice is a loop; a data page listed twice is no value this manager wrote.
  std::unordered_set<int32_t> listSeen, dataSeen;
  while (static_cast<int32_t>(large.DataPages.size()) < large.PageCount) {
    if (!listSeen.insert(pageNo).second) Unreadable();
    TQorPagePin page = BlobPage(sessionID, pageNo, filePages);
    large.ListPages.push_back(pageNo);
    for (; offset + 4 <= d && static_cast<int32_t>(large.DataPages.size()) < large.PageCount;
         offset += 4) {
      const int32_t no = Get<int32_t>(page->PageData() + offset);
      if (!dataSeen.insert(no).second) Unreadable();
      large.DataPages.push_back(no);
    }
    // Only the first list page may start partway in, behind the value; the pages linked from it
    // hold numbers from offset 0.
    pageNo = page->PageHeader()->NextPageNo;
    offset = 0;
  }
  // StoreLarge lists the first page first, so any other number there means the ID and the list
  // don't belong together.
  if (large.DataPages.front() != firstPageNo) Unreadable();
}

// Gathers the pages in list order into one buffer, and fills the blob only once every byte is
// there. A throw midway leaves the caller's blob unchanged.
void TQorDiskBlobManager::ReadLarge(TQorSessionID sessionID, int32_t firstPageNo,
                                    TQorStoredBlob& blob) {
  TLarge large;
  ReadLargeLayout(sessionID, firstPageNo, large);
  const int32_t d = D();
  std::vector<uint8_t> data(static_cast<size_t>(large.DataSize));
  const std::vector<int32_t>& pages = large.DataPages;
  // Pages that neither the session's changes nor the cache hold are read from the file straight
  // into the value, a run of neighbours in one call; the rest (the first page, which the layout
  // read put in the cache, among them) through the cache.
  constexpr int32_t kRun = 64;
  std::vector<uint8_t> headers(size_t(kRun) * LPageManager.PageHeaderSize());
  uint8_t* targets[kRun];
  int32_t sizes[kRun];
  const bool enciphered = LPageManager.Encrypted();
  // Tells whether page i may bypass the cache. The first page can't, since its value starts behind
  // 32 header bytes. The range and system page tests are repeated here because the layout didn't
  // check data page numbers; one that fails them goes to BlobPage, which throws.
  auto direct = [&](size_t i, int64_t at) {
    const int32_t no = pages[i];
    // A page the value does not fill is read whole when it has to be deciphered.
    return i > 0 && no >= 1 && no < large.FilePages && !LPageManager.IsSystemPageNo(no) &&
           (!enciphered || large.DataSize - at >= d) && !LPageManager.IsPageCached(sessionID, no);
  };
  int64_t done = 0;
  for (size_t i = 0; i < pages.size() && done < large.DataSize;) {
    int32_t run = 0;
    // Extends the run while page numbers follow each other: pages 12, 13, 14, 20 give a run of 3,
    // and 20 starts the next one. Each target points to the page's final place in the value, and
    // the last size may be shorter than a page.
    for (int64_t at = done; i + run < pages.size() && run < kRun && at < large.DataSize &&
                            (run == 0 || pages[i + run] == pages[i] + run) && direct(i + run, at);
         ++run) {
      targets[run] = data.data() + at;
      sizes[run] = static_cast<int32_t>(std::min<int64_t>(large.DataSize - at, d));
      at += sizes[run];
    }
    // When the run can't be read this way, control falls through and page i alone comes through
    // the cache; the next turn tries a run again from the page after it.
    if (run > 0 && LPageManager.ReadPageDataRun(pages[i], run, headers.data(), targets, sizes)) {
      // The same checks as a page read through the cache gets: this table's BLOB pages only.
      for (int32_t k = 0; k < run; ++k) {
        // The bytes are already in data by now, but an unsuitable header throws before they are
        // handed to the blob.
        const auto* h = reinterpret_cast<const TQorDiskPageHeader*>(
            headers.data() + size_t(k) * LPageManager.PageHeaderSize());
        if (!IsOwnBlobPage(*h)) Unreadable();
        done += sizes[k];
      }
      i += size_t(run);
      continue;
    }
    TQorPagePin page = BlobPage(sessionID, pages[i], large.FilePages);
    const int32_t from = i == 0 ? 32 : 0;
    const int64_t n = std::min<int64_t>(large.DataSize - done, d - from);
    std::memcpy(data.data() + done, page->PageData() + from, static_cast<size_t>(n));
    done += n;
    ++i;
  }
  if (done < large.DataSize) Unreadable();
  blob.NumBlocks = large.Header.NumBlocks;
  blob.UncompressedSize = large.Header.UncompressedSize;
  blob.Data = std::move(data);
}

void TQorDiskBlobManager::ReadSmall(TQorSessionID sessionID, const TQorPageItemID& id,
                                    TQorStoredBlob& blob) {
  TQorPagePin page = BlobPage(sessionID, ToInt(id.PageNo));
  TQorSmallBlobPage(*page).Read(static_cast<int16_t>(id.PageItemNo), blob);
}

void TQorDiskBlobManager::ReadBlob(TQorSessionID sessionID, const TQorPageItemID& id,
                                   TQorStoredBlob& blob) {
  const int32_t pageNo = ToInt(id.PageNo);
  if (pageNo == 0 || pageNo == -1) Unreadable();
  if (id.PageItemNo == LargeItemNo) return ReadLarge(sessionID, pageNo, blob);
  if (id.PageItemNo != 255) return ReadSmall(sessionID, id, blob);
  // Older files gave 255 to large values too: the locator's page count decides which reading
  // comes first, and the other is tried when it fails.
  const bool large = OlderValueLooksLarge(sessionID, pageNo);
  try {
    if (large)
      ReadLarge(sessionID, pageNo, blob);
    else
      ReadSmall(sessionID, id, blob);
  } catch (const EQorException&) {
    if (large)
      ReadSmall(sessionID, id, blob);
    else
      ReadLarge(sessionID, pageNo, blob);
  }
}

// Answers yes only when the large layout reads without error and its size suits its page count:
// with 3 pages of 4000 bytes, more than 4000 and less than 12000. An error from the layout counts
// as a no, so the caller starts with the small reading.
bool TQorDiskBlobManager::OlderValueLooksLarge(TQorSessionID sessionID, int32_t pageNo) {
  try {
    TLarge layout;
    ReadLargeLayout(sessionID, pageNo, layout);
    const int64_t n = layout.PageCount;
    return (n - 2) * D() < layout.DataSize && layout.DataSize < n * D();
  } catch (const EQorException&) {
    return false;
  }
}

// An ID of 0 or -1 stands for no value, so there is nothing to delete, whereas ReadBlob throws for
// the same ID.
void TQorDiskBlobManager::DeleteBlob(TQorSessionID sessionID, const TQorPageItemID& id) {
  const int32_t pageNo = ToInt(id.PageNo);
  if (pageNo == 0 || pageNo == -1) return;
  if (id.PageItemNo == 255) {
    // An older file's 255 goes the way ReadBlob reads it: the likelier kind first, the other
    // when the value is not of that kind. Neither removes anything before its checks pass.
    const bool large = OlderValueLooksLarge(sessionID, pageNo);
    // Holds the reading not tried first. It is used only when the first attempt ends with an
    // unreadable value or a missing entry; other errors go straight to the caller.
    const TQorPageItemID other{id.PageNo, large ? uint16_t{255} : LargeItemNo};
    try {
      return DeleteStored(sessionID, large ? TQorPageItemID{id.PageNo, LargeItemNo} : id);
    } catch (const EQorException& e) {
      if (e.NativeError() != err::BlobUnreadable.Code &&
          e.NativeError() != err::BlobEntryNotFound.Code)
        throw;
    }
    return DeleteStored(sessionID, other);
  }
  DeleteStored(sessionID, id);
}

// Removes the value from its pages and, for a small one, its space from the page index. It does
// not touch the record, so the caller must clear or replace the ID kept there.
void TQorDiskBlobManager::DeleteStored(TQorSessionID sessionID, const TQorPageItemID& id) {
  const int32_t pageNo = ToInt(id.PageNo);
  if (id.PageItemNo == LargeItemNo) {
    TLarge large;
    ReadLargeLayout(sessionID, pageNo, large);
    // Every listed page is checked to be one of this table's BLOB pages before any goes.
    for (int32_t p : large.DataPages) BlobPage(sessionID, p, large.FilePages);
    // A page can be in both lists: when the page list fits behind the value, the last data page is
    // also the first list page. The set keeps it from being removed twice.
    std::unordered_set<int32_t> gone;
    for (int32_t p : large.DataPages)
      if (gone.insert(p).second) LPageManager.RemovePage(sessionID, static_cast<TQorPageNo>(p));
    for (int32_t p : large.ListPages)
      if (gone.insert(p).second) LPageManager.RemovePage(sessionID, static_cast<TQorPageNo>(p));
    return;
  }
  TQorPagePin page = BlobPage(sessionID, pageNo);
  TQorSmallBlobPage view(*page);
  const int32_t length = view.Remove(static_cast<int16_t>(id.PageItemNo));
  page.MarkDirty();
  // Taken before the pin is dropped, since the view points into the pinned page's memory.
  const bool empty = view.BlobCount() == 0;
  page.Reset();
  // Space is taken off the index before an emptied page is released, so the index no longer counts
  // this value there when the page goes.
  FBlobPageIndex.DeleteBlob(sessionID, length, id.PageNo);
  if (empty) LPageManager.RemovePage(sessionID, id.PageNo);
}

// ---- record buffers ----

const TQorFieldDef& TQorDiskBlobManager::BlobField(int32_t fieldNo) const {
  if (LFieldManager == nullptr || fieldNo < 0 || fieldNo >= LFieldManager->Defs().Count() ||
      !IsBLOBBaseFieldType(LFieldManager->Defs().GetDef(fieldNo).BaseFieldType))
    throw EQorException(err::BlobInvalidItemID, "Invalid blob field ID");
  return LFieldManager->Defs().GetDef(fieldNo);
}

// The slot in the record buffer is 10 bytes: page number at 0, item number at 4 and cache handle
// at 6. The handle has meaning only in memory, for this manager's FBlobCacheList.
TQorPageItemID TQorDiskBlobManager::GetBlobID(const uint8_t* recordBuffer,
                                              const TQorFieldDef& def) {
  const uint8_t* slot = recordBuffer + def.MemoryOffset;
  return TQorPageItemID{static_cast<TQorPageNo>(Get<int32_t>(slot)), Get<uint16_t>(slot + 4)};
}

void TQorDiskBlobManager::SetBlobID(uint8_t* recordBuffer, const TQorFieldDef& def,
                                    TQorPageItemID id) {
  uint8_t* slot = recordBuffer + def.MemoryOffset;
  Put<int32_t>(slot, ToInt(id.PageNo));
  Put<uint16_t>(slot + 4, id.PageItemNo);
}

// Returns null for handle 0 and for one that is no longer in the list. The pointer belongs to the
// list, so it must not be used after the entry is erased.
TQorDiskBLOBCache* TQorDiskBlobManager::Cached(const uint8_t* recordBuffer,
                                               const TQorFieldDef& def) const {
  const uint32_t handle = Get<uint32_t>(recordBuffer + def.MemoryOffset + 6);
  auto it = FBlobCacheList.find(handle);
  return it == FBlobCacheList.end() ? nullptr : it->second.get();
}

void TQorDiskBlobManager::SetCached(uint8_t* recordBuffer, const TQorFieldDef& def,
                                    uint32_t handle) {
  Put<uint32_t>(recordBuffer + def.MemoryOffset + 6, handle);
}

// Appends size bytes starting at from and puts the stream's position back, on a short read too.
// For 100000 bytes it reads 65536 and then 34464. After a short read it returns false, and the
// chunks already appended stay in out.
bool AppendStreamBytes(TQorStream& stream, int64_t from, int64_t size, std::vector<uint8_t>& out) {
  if (from < 0 || size < 0) return false;
  if (size == 0) return true;
  // Read through a small buffer and appended: sizing out first would zero every byte just
  // before it is overwritten.
  constexpr int32_t kChunk = 64 * 1024;
  std::vector<uint8_t> chunk(static_cast<size_t>(std::min<int64_t>(size, kChunk)));
  out.reserve(out.size() + static_cast<size_t>(size));
  const int64_t saved = stream.Position();
  stream.SetPosition(from);
  for (int64_t done = 0; done < size;) {
    const auto n = static_cast<int32_t>(std::min<int64_t>(size - done, kChunk));
    if (stream.Read(chunk.data(), n) != n) {
      stream.SetPosition(saved);
      return false;
    }
    out.insert(out.end(), chunk.begin(), chunk.begin() + n);
    done += n;
  }
  stream.SetPosition(saved);
  return true;
}

// The null flags are a bit map at the start of the record: field 10 is bit 2 of byte 1, so its
// mask is 4.
void TQorDiskBlobManager::SetNull(uint8_t* recordBuffer, int32_t fieldNo, bool value) {
  const uint8_t mask = static_cast<uint8_t>(1u << (fieldNo % 8));
  if (value)
    recordBuffer[fieldNo / 8] |= mask;
  else
    recordBuffer[fieldNo / 8] &= static_cast<uint8_t>(~mask);
}

// Loads the stored value into the cache unless the slot already has an entry, so newer bytes
// waiting to be written are not overwritten. The read comes before the entry is made, and an error
// leaves the buffer and the list as they were.
void TQorDiskBlobManager::ReadBlob(TQorSessionID sessionID, uint8_t* recordBuffer,
                                   int32_t fieldNo) {
  const TQorFieldDef& def = BlobField(fieldNo);
  if (Cached(recordBuffer, def) != nullptr) return;
  const TQorPageItemID id = GetBlobID(recordBuffer, def);
  if (ToInt(id.PageNo) == 0 || ToInt(id.PageNo) == -1) return;
  TQorStoredBlob stored;
  ReadBlob(sessionID, id, stored);
  auto entry = std::make_unique<TQorDiskBLOBCache>();
  entry->NumBlocks = stored.NumBlocks;
  entry->UncompressedSize = stored.UncompressedSize;
  entry->BlobData = std::move(stored.Data);
  uint32_t handle = FNextHandle++;
  // Handle 0 in a slot means no cached value, so the counter must pass over it.
  if (handle == 0) handle = FNextHandle++;
  FBlobCacheList[handle] = std::move(entry);
  SetCached(recordBuffer, def, handle);
}

// Stores a changed cached value, deletes the one it replaces and releases the cache entry. The old
// ID is taken from the slot without asking the null flag, because ReplaceCached sets that flag for
// an emptied value while the old one still has to go.
void TQorDiskBlobManager::WriteBlob(TQorSessionID sessionID, uint8_t* recordBuffer,
                                    int32_t fieldNo) {
  const TQorFieldDef& def = BlobField(fieldNo);
  TQorDiskBLOBCache* cache = Cached(recordBuffer, def);
  if (cache == nullptr || !cache->Modified) return;
  const TQorPageItemID old = GetBlobID(recordBuffer, def);
  // A changed value that is now empty keeps this ID: nothing is stored, and the slot ends up
  // without a page.
  TQorPageItemID id{TQorPageNo::None, 0xFFFF};
  if (cache->UncompressedSize > 0 || !cache->BlobData.empty())
    id = StoreBlob(sessionID, cache->BlobData.data(), static_cast<int64_t>(cache->BlobData.size()),
                   cache->NumBlocks, cache->UncompressedSize);
  // The older value goes once the new one is stored: a failed store keeps it. An older value
  // too damaged to be followed to its pages is left where it is: the new one replaces it all the
  // same, or the damaged value could never be replaced.
  if (ToInt(old.PageNo) != 0 && ToInt(old.PageNo) != -1) {
    try {
      DeleteBlob(sessionID, old);
    } catch (const EQorException& e) {
      if (e.Kind() != TQorErrorKind::Corruption) {
        // The record still names the older value at this point, so the new copy is removed again;
        // otherwise its pages would have no record leading to them.
        if (ToInt(id.PageNo) != -1) DeleteBlob(sessionID, id);
        throw;
      }
    } catch (...) {
      if (ToInt(id.PageNo) != -1) DeleteBlob(sessionID, id);
      throw;
    }
  }
  SetBlobID(recordBuffer, def, id);
  const uint32_t handle = Get<uint32_t>(recordBuffer + def.MemoryOffset + 6);
  // When KeepWritten is set, the entry moves there under its field number instead of being
  // destroyed. The erase below then only drops the emptied place in the list.
  if (KeepWritten != nullptr) {
    auto it = FBlobCacheList.find(handle);
    if (it != FBlobCacheList.end()) (*KeepWritten)[fieldNo] = std::move(it->second);
  }
  FBlobCacheList.erase(handle);
  SetCached(recordBuffer, def, 0);
}

// Clears the ID after the delete, so a second call finds nothing to do. If the delete throws, the
// ID stays. A cached copy is not touched and still needs ClearBlobInRecordBuffer or WriteBlob.
void TQorDiskBlobManager::DeleteBlob(TQorSessionID sessionID, uint8_t* recordBuffer,
                                     int32_t fieldNo) {
  const TQorFieldDef& def = BlobField(fieldNo);
  if (IsNull(recordBuffer, fieldNo)) return;
  const TQorPageItemID id = GetBlobID(recordBuffer, def);
  if (ToInt(id.PageNo) == 0 || ToInt(id.PageNo) == -1) return;
  DeleteBlob(sessionID, id);
  SetBlobID(recordBuffer, def, TQorPageItemID{TQorPageNo::None, 0xFFFF});
}

void TQorDiskBlobManager::WriteBlobs(TQorSessionID sessionID, uint8_t* recordBuffer) {
  for (int32_t i = 0; LFieldManager != nullptr && i < LFieldManager->Defs().Count(); ++i)
    if (IsBLOBBaseFieldType(LFieldManager->Defs().GetDef(i).BaseFieldType))
      WriteBlob(sessionID, recordBuffer, i);
}

void TQorDiskBlobManager::DeleteBlobs(TQorSessionID sessionID, uint8_t* recordBuffer) {
  for (int32_t i = 0; LFieldManager != nullptr && i < LFieldManager->Defs().Count(); ++i)
    if (IsBLOBBaseFieldType(LFieldManager->Defs().GetDef(i).BaseFieldType))
      DeleteBlob(sessionID, recordBuffer, i);
}

bool TQorDiskBlobManager::HasBlobFields() const {
  for (int32_t i = 0; LFieldManager != nullptr && i < LFieldManager->Defs().Count(); ++i)
    if (IsBLOBBaseFieldType(LFieldManager->Defs().GetDef(i).BaseFieldType)) return true;
  return false;
}

// Puts new bytes in the field's cache entry, making one if needed, and sets the null flag to
// match. The stored ID is left alone on purpose: WriteBlob needs it to find and delete the older
// value.
void TQorDiskBlobManager::ReplaceCached(uint8_t* recordBuffer, int32_t fieldNo,
                                        std::vector<uint8_t>&& data, int32_t numBlocks,
                                        int64_t uncompressedSize) {
  const TQorFieldDef& def = BlobField(fieldNo);
  TQorDiskBLOBCache* cache = Cached(recordBuffer, def);
  if (cache == nullptr) {
    uint32_t handle = FNextHandle++;
    if (handle == 0) handle = FNextHandle++;
    auto entry = std::make_unique<TQorDiskBLOBCache>();
    cache = entry.get();
    FBlobCacheList[handle] = std::move(entry);
    SetCached(recordBuffer, def, handle);
  }
  // Must be read before the move on the next line, which takes the bytes out of data.
  const bool empty = data.empty();
  cache->BlobData = std::move(data);
  cache->NumBlocks = empty ? 0 : numBlocks;
  cache->UncompressedSize = empty ? 0 : uncompressedSize;
  cache->Modified = true;
  SetNull(recordBuffer, fieldNo, empty);
}

void TQorDiskBlobManager::SetDirectBlobInfoFromRecordBuffer(uint8_t* recordBuffer, int32_t fieldNo,
                                                            const uint8_t* data,
                                                            int64_t compressedSize,
                                                            int32_t numBlocks,
                                                            int64_t uncompressedSize) {
  BlobField(fieldNo);
  // A null pointer is accepted only with size 0, which makes the field null. The field number is
  // checked first, so a wrong one fails before any bytes are copied.
  if (compressedSize < 0 || (compressedSize > 0 && data == nullptr)) Unreadable();
  std::vector<uint8_t> copy(data, data + compressedSize);
  ReplaceCached(recordBuffer, fieldNo, std::move(copy), numBlocks, uncompressedSize);
}

void TQorDiskBlobManager::SetDirectBlobInfoFromRecordBuffer(uint8_t* recordBuffer, int32_t fieldNo,
                                                            std::vector<uint8_t>&& data,
                                                            int32_t numBlocks,
                                                            int64_t uncompressedSize) {
  BlobField(fieldNo);
  ReplaceCached(recordBuffer, fieldNo, std::move(data), numBlocks, uncompressedSize);
}

void TQorDiskBlobManager::SetDirectBlobInfoFromRecordBuffer(
    uint8_t* recordBuffer, int32_t fieldNo, const TQorPartialTemporaryBLOBDescriptor& descriptor,
    const uint8_t* blobData) {
  SetDirectBlobInfoFromRecordBuffer(recordBuffer, fieldNo, blobData, descriptor.CompressedSize,
                                    descriptor.NumBlocks, descriptor.UncompressedSize);
}

// The returned entry stays owned by the cache and is valid only until the field is written or
// cleared. Null means that the field has neither cached nor stored bytes.
const TQorDiskBLOBCache* TQorDiskBlobManager::GetDirectBlobInfoFromRecordBuffer(
    TQorSessionID sessionID, uint8_t* recordBuffer, int32_t fieldNo) {
  const TQorFieldDef& def = BlobField(fieldNo);
  try {
    ReadBlob(sessionID, recordBuffer, fieldNo);
  } catch (const EQorException& e) {
    if (e.NativeError() != err::BlobUnreadable.Code) throw;
    throw EQorException(err::BlobDirectUnreadable, kCannotRead);
  }
  TQorDiskBLOBCache* cache = Cached(recordBuffer, def);
  if (cache == nullptr && IsNull(recordBuffer, fieldNo)) return nullptr;
  return cache;
}

// Hands out a pointer into the cache entry, not a copy. A null field gives a reset descriptor and
// a null pointer, even if an entry for it is still cached.
void TQorDiskBlobManager::GetDirectBlobInfoFromRecordBuffer(
    TQorSessionID sessionID, uint8_t* recordBuffer, int32_t fieldNo,
    TQorPartialTemporaryBLOBDescriptor& descriptor, const uint8_t*& blobData) {
  descriptor = {};
  blobData = nullptr;
  const TQorDiskBLOBCache* cache =
      GetDirectBlobInfoFromRecordBuffer(sessionID, recordBuffer, fieldNo);
  if (cache == nullptr || IsNull(recordBuffer, fieldNo)) return;
  descriptor.NumBlocks = cache->NumBlocks;
  descriptor.UncompressedSize = cache->UncompressedSize;
  descriptor.CompressedSize = static_cast<int64_t>(cache->BlobData.size());
  if (!cache->BlobData.empty()) blobData = cache->BlobData.data();
}

// Takes the bytes as they are stored, still compressed, together with the block count and the
// uncompressed size, and caches them as a change. An empty stream makes the field null. Nothing
// reaches the pages until WriteBlob runs.
void TQorDiskBlobManager::CopyBlobFromStreamToRecordBuffer(uint8_t* recordBuffer, int32_t fieldNo,
                                                           TQorStream& stream) {
  BlobField(fieldNo);
  auto* local = dynamic_cast<TQorLocalBLOBStream*>(&stream);
  // A stream opened to read and left alone changes nothing.
  if (local != nullptr && local->OpenMode() == bomRead && !stream.Modified) return;
  auto* compressed = local != nullptr
                         ? dynamic_cast<TQorCompressedBLOBStream*>(&local->TemporaryStream())
                         : dynamic_cast<TQorCompressedBLOBStream*>(&stream);
  if (compressed == nullptr || compressed->CompressedStream() == nullptr)
    throw EQorException(err::BlobStreamNotCompressed, "Invalid BLOB stream");
  std::vector<uint8_t> data;
  int32_t numBlocks = 0;
  int64_t uncompressedSize = 0;
  if (compressed->GetSize() > 0) {
    TQorStream& stored = *compressed->CompressedStream();
    const int64_t from = compressed->BLOBDescriptor().StartPosition;
    // The value starts at StartPosition and runs to the end of the underlying stream: with 500
    // bytes there and a start of 100, 400 are copied.
    const int64_t size = stored.GetSize() - from;
    if (from < 0 || size < 0)
      throw EQorException(err::BlobStreamShortRead, "Cannot read BLOB stream");
    if (!AppendStreamBytes(stored, from, size, data))
      throw EQorException(err::BlobStreamShortRead, "Cannot read BLOB stream");
    numBlocks = static_cast<int32_t>(compressed->Headers().ItemCount());
    uncompressedSize = compressed->GetSize();
  }
  ReplaceCached(recordBuffer, fieldNo, std::move(data), numBlocks, uncompressedSize);
}

// Prefers the cached bytes, which may be newer than the stored ones. Otherwise it reads the value
// into a local copy without adding a cache entry, so there is nothing for the caller to release
// afterwards.
void TQorDiskBlobManager::CopyBlobFromRecordBufferToStream(
    TQorSessionID sessionID, uint8_t* recordBuffer, int32_t fieldNo,
    TQorPartialTemporaryBLOBDescriptor& descriptor, TQorStream& stream) {
  const TQorFieldDef& def = BlobField(fieldNo);
  descriptor = {};
  if (IsNull(recordBuffer, fieldNo)) return;
  const std::vector<uint8_t>* bytes = nullptr;
  // Declared outside the branch because bytes may point into it until the last write.
  TQorStoredBlob stored;
  if (const TQorDiskBLOBCache* cache = Cached(recordBuffer, def)) {
    bytes = &cache->BlobData;
    descriptor.NumBlocks = cache->NumBlocks;
    descriptor.UncompressedSize = cache->UncompressedSize;
  } else {
    const TQorPageItemID id = GetBlobID(recordBuffer, def);
    if (ToInt(id.PageNo) == 0 || ToInt(id.PageNo) == -1) return;
    ReadBlob(sessionID, id, stored);
    bytes = &stored.Data;
    descriptor.NumBlocks = stored.NumBlocks;
    descriptor.UncompressedSize = stored.UncompressedSize;
  }
  const int64_t size = static_cast<int64_t>(bytes->size());
  for (int64_t done = 0; done < size;) {
    // Write takes a 32-bit count, so longer values go out in pieces of at most 1 GiB; one of 2.5
    // GiB takes three writes.
    const int32_t chunk = static_cast<int32_t>(std::min<int64_t>(size - done, 1 << 30));
    if (stream.Write(bytes->data() + done, chunk) != chunk)
      throw EQorException(err::BlobStreamShortWrite, "Cannot write BLOB stream");
    done += chunk;
  }
  descriptor.CompressedSize = size;
}

// Drops the cached entry and zeroes the handle. A modified entry is kept unless forceClear is set,
// since its bytes are not in the pages yet and would be lost.
void TQorDiskBlobManager::ClearBlobInRecordBuffer(uint8_t* recordBuffer, int32_t fieldNo,
                                                  bool forceClear) {
  const TQorFieldDef& def = BlobField(fieldNo);
  TQorDiskBLOBCache* cache = Cached(recordBuffer, def);
  if (cache == nullptr || (cache->Modified && !forceClear)) return;
  FBlobCacheList.erase(Get<uint32_t>(recordBuffer + def.MemoryOffset + 6));
  SetCached(recordBuffer, def, 0);
}

// Throws if any cache entry is left. Each one made by ReadBlob or ReplaceCached has to be given up
// through WriteBlob or ClearBlobInRecordBuffer first; WriteBlob alone does not release an
// unmodified one.
void TQorDiskBlobManager::CheckBlobCacheReleased() const {
  if (!FBlobCacheList.empty())
    throw EQorException(err::BlobCacheNotReleased, "Blob cache not released");
}

}  // namespace qor
