#include "engine/storage/RecordPages.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>
#include <utility>

#include "engine/storage/DiskErrors.h"
#include "engine/storage/FreeSpaceManager.h"

namespace qor {

namespace {

constexpr const char* kRecordNotFound = "Record not found";

TQorPageNo No(int32_t n) {
  return static_cast<TQorPageNo>(n);
}

// Set bits of a word, without a library call where the processor's own count is not assumed.
int32_t BitsSet(uint64_t w) {
  w = w - ((w >> 1) & 0x5555555555555555ULL);
  w = (w & 0x3333333333333333ULL) + ((w >> 2) & 0x3333333333333333ULL);
  w = (w + (w >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
  return static_cast<int32_t>((w * 0x0101010101010101ULL) >> 56);
}

}  // namespace

// ---- TQorSmallRecordPage ----

TQorSmallRecordPage::TQorSmallRecordPage(TQorPage& page, int32_t recordBufferSize,
                                         int32_t maxRecordsOnPage)
    : page_(page), data_(page.PageData()), size_(recordBufferSize), max_(maxRecordsOnPage) {
  if (size_ <= 0 || max_ <= 0 ||
      BitmapSize(max_) + static_cast<int64_t>(max_) * size_ > page.PageDataSize())
    throw EQorException(err::RecordPageLayout, "Invalid number of records on page");
}

void TQorSmallRecordPage::SetOccupied(int32_t slot, bool value) {
  const uint8_t mask = static_cast<uint8_t>(1u << (slot % 8));
  if (value)
    data_[slot / 8] |= mask;
  else
    data_[slot / 8] &= static_cast<uint8_t>(~mask);
}

bool TQorSmallRecordPage::ValidSlot(const TQorPageItemID& recordID) const {
  return recordID.PageItemNo < max_;
}

void TQorSmallRecordPage::AddRecord(const uint8_t* recordBuffer, TQorPageItemID& recordID) {
  // The first free slot: full bitmap bytes are passed over whole.
  const int32_t bytes = BitmapSize(max_);
  for (int32_t b = 0; b < bytes; ++b) {
    if (data_[b] == 0xFF) continue;
    const int32_t i = b * 8 + __builtin_ctz(~unsigned{data_[b]});
    if (i >= max_) break;
    std::memcpy(Slot(i), recordBuffer, static_cast<size_t>(size_));
    SetOccupied(i, true);
    recordID = TQorPageItemID{page_.PageNo(), static_cast<uint16_t>(i)};
    return;
  }
  throw EQorException(err::RecordPageFull, "Cannot add record to page. Page is full");
}

bool TQorSmallRecordPage::UpdateRecord(const uint8_t* recordBuffer,
                                       const TQorPageItemID& recordID) {
  if (!ValidSlot(recordID) || !Occupied(recordID.PageItemNo)) return false;
  std::memcpy(Slot(recordID.PageItemNo), recordBuffer, static_cast<size_t>(size_));
  return true;
}

bool TQorSmallRecordPage::DeleteRecord(const TQorPageItemID& recordID) {
  if (!ValidSlot(recordID) || !Occupied(recordID.PageItemNo)) return false;
  SetOccupied(recordID.PageItemNo, false);
  return true;
}

bool TQorSmallRecordPage::GetRecordBuffer(const TQorPageItemID& recordID,
                                          uint8_t* recordBuffer) const {
  if (!ValidSlot(recordID) || !Occupied(recordID.PageItemNo)) return false;
  if (recordBuffer != nullptr)
    std::memcpy(recordBuffer, Slot(recordID.PageItemNo), static_cast<size_t>(size_));
  return true;
}

void TQorSmallRecordPage::GetFirstRecordID(TQorPageItemID& recordID) const {
  for (int32_t i = 0; i < max_; ++i)
    if (Occupied(i)) {
      recordID = TQorPageItemID{page_.PageNo(), static_cast<uint16_t>(i)};
      return;
    }
  throw EQorException(err::RecordPageFirstNotFound,
                      "Record not found. PageNo=%d, PageRecordCount=%d",
                      {ToInt(page_.PageNo()), 0});
}

void TQorSmallRecordPage::GetLastRecordID(TQorPageItemID& recordID) const {
  for (int32_t i = max_ - 1; i >= 0; --i)
    if (Occupied(i)) {
      recordID = TQorPageItemID{page_.PageNo(), static_cast<uint16_t>(i)};
      return;
    }
  throw EQorException(err::RecordPageLastNotFound, kRecordNotFound);
}

bool TQorSmallRecordPage::GetNextRecordID(TQorPageItemID& recordID) const {
  for (int32_t i = recordID.PageItemNo + 1; i < max_; ++i)
    if (Occupied(i)) {
      recordID = TQorPageItemID{page_.PageNo(), static_cast<uint16_t>(i)};
      return true;
    }
  return false;
}

bool TQorSmallRecordPage::GetPriorRecordID(TQorPageItemID& recordID) const {
  for (int32_t i = std::min<int32_t>(recordID.PageItemNo, max_) - 1; i >= 0; --i)
    if (Occupied(i)) {
      recordID = TQorPageItemID{page_.PageNo(), static_cast<uint16_t>(i)};
      return true;
    }
  return false;
}

void TQorSmallRecordPage::GetRecordID(int32_t recNoOnPage, TQorPageItemID& recordID) const {
  int32_t seen = 0;
  if (recNoOnPage >= 0)
    for (int32_t i = 0; i < max_; ++i)
      if (Occupied(i) && seen++ == recNoOnPage) {
        recordID = TQorPageItemID{page_.PageNo(), static_cast<uint16_t>(i)};
        return;
      }
  throw EQorException(err::RecordPageRankNotFound, kRecordNotFound);
}

void TQorSmallRecordPage::GetRecNoOnPage(const TQorPageItemID& recordID,
                                         int32_t& recNoOnPage) const {
  recNoOnPage = 0;
  const int32_t end = std::min<int32_t>(recordID.PageItemNo, max_);
  for (int32_t i = 0; i < end; ++i)
    if (Occupied(i)) ++recNoOnPage;
}

int32_t TQorSmallRecordPage::RecordCount() const {
  // The bitmap a byte at a time; bits past the last slot of the last byte do not count.
  int32_t n = 0;
  const int32_t whole = max_ / 8;
  int32_t b = 0;
  for (; b + 8 <= whole; b += 8) {
    uint64_t w;
    std::memcpy(&w, data_ + b, 8);
    n += BitsSet(w);
  }
  for (; b < whole; ++b) n += BitsSet(data_[b]);
  if (max_ % 8 != 0) n += BitsSet(data_[whole] & ((1u << (max_ % 8)) - 1));
  return n;
}

// ---- TQorDiskRecordManager ----

TQorDiskRecordManager::TQorDiskRecordManager(TQorDiskPageManager& pageManager,
                                             TQorBaseFieldManager& fieldManager, int32_t tableID)
    : FRecordPageIndex(std::make_unique<TQorBTreeRecordPageIndex>(pageManager)),
      LPageManager(pageManager),
      LFieldManager(fieldManager),
      FTableID(tableID) {}

TQorDiskRecordManager::~TQorDiskRecordManager() = default;

int32_t TQorDiskRecordManager::RecordsPerPage(int32_t pageDataSize, int32_t diskRecordBufferSize) {
  if (pageDataSize <= 1 || diskRecordBufferSize <= 0) return 0;
  // trunc((D - 1) / (R + 1/8)) in integers.
  const int64_t m = (int64_t{pageDataSize} - 1) * 8 / (int64_t{diskRecordBufferSize} * 8 + 1);
  return static_cast<int32_t>(std::min<int64_t>(m, TQorBTreePageIndex::MaxEntryValue));
}

void TQorDiskRecordManager::Init(int32_t recordBufferSize, int32_t diskRecordBufferSize,
                                 int32_t /*fieldCount*/) {
  const int32_t m = RecordsPerPage(LPageManager.PageDataSize(), diskRecordBufferSize);
  if (m <= 0)
    throw EQorException(err::RecordTooLarge,
                        "Cannot create table. Record is too large to fit in current database "
                        "page. Please increase page size of database file or decrease record "
                        "size");
  RecordBufferSize = recordBufferSize;
  FDiskRecordBufferSize = diskRecordBufferSize;
  FMaxRecordsOnPage = m;
  FRecordPageIndex->SetMaxRecordsOnPage(m);
  FWorkBuffer.assign(static_cast<size_t>(diskRecordBufferSize), 0);
}

void TQorDiskRecordManager::CheckInit() const {
  if (FMaxRecordsOnPage <= 0)
    throw EQorException(err::RecordPageLayout, "Invalid number of records on page");
}

void TQorDiskRecordManager::LoadMetadata(TQorStream& stream) {
  int32_t root = -1;
  if (stream.Read(&root, 4) != 4)
    throw EQorException(err::MostUpdatedInvalid, "Invalid table metadata");
  FRecordPageIndex->OpenIndex(No(root));
}

void TQorDiskRecordManager::SaveMetadata(TQorStream& stream) const {
  const int32_t root = FRecordPageIndex->RootPageNo();
  stream.Write(&root, 4);
}

void TQorDiskRecordManager::LoadMostUpdated(const uint8_t* buf, int64_t bufSize, int64_t& offset) {
  if (offset < 0 || bufSize - offset < MostUpdatedSize)
    throw EQorException(err::MostUpdatedInvalid, "Invalid most updated data of table");
  int32_t state = 0, count = 0;
  std::memcpy(&state, buf + offset, 4);
  std::memcpy(&count, buf + offset + 4, 4);
  // Counters read again after a rollback can repeat a state the batch was read at.
  if (state != TableState) DropReadAhead();
  TableState = state;
  RecordCount = static_cast<int64_t>(static_cast<uint32_t>(count));
  FPlace.Valid = false;
  offset += MostUpdatedSize;
}

void TQorDiskRecordManager::SaveMostUpdated(uint8_t* buf, int64_t bufSize, int64_t& offset) const {
  if (offset < 0 || bufSize - offset < MostUpdatedSize)
    throw EQorException(err::MostUpdatedInvalid, "Invalid most updated data of table");
  const int32_t state = TableState;
  const int32_t count = static_cast<int32_t>(static_cast<uint32_t>(RecordCount));
  std::memcpy(buf + offset, &state, 4);
  std::memcpy(buf + offset + 4, &count, 4);
  offset += MostUpdatedSize;
}

void TQorDiskRecordManager::CreateRecordPageIndex() {
  FRecordPageIndex->CreateIndex(TQorSessionID::System);
}

bool TQorDiskRecordManager::PageUsable(const TQorPage& page) const {
  if (LPageManager.SuppressDBHeaderErrors()) return true;
  if (LPageManager.DBHeader().Version < 2.99) return true;
  const TQorDiskPageHeader* h = page.PageHeader();
  const int32_t state = h->State;
  const uint16_t type = h->PageType;
  const int32_t object = h->ObjectID;
  return state <= 0x7FFFFFFD && type == static_cast<uint16_t>(TQorPageType::ptTableRecord) &&
         object == FTableID;
}

TQorPagePin TQorDiskRecordManager::GetRecordPage(TQorSessionID sessionID, TQorPageNo pageNo) {
  return LPageManager.GetPage(sessionID, pageNo, TQorPageType::ptTableRecord,
                              TQorSynchronize::Allowed);
}

TQorPagePin TQorDiskRecordManager::GetNamedRecordPage(TQorSessionID sessionID, TQorPageNo pageNo) {
  try {
    return GetRecordPage(sessionID, pageNo);
  } catch (const EQorException& e) {
    // The file's length is asked only once a read failed: reads of pages in it cost no more.
    if (e.NativeError() != err::PageReadFailed.Code || ToInt(pageNo) < 0 ||
        ToInt(pageNo) < LPageManager.PageCount())
      throw;
    return {};
  }
}

bool TQorDiskRecordManager::IsOwnRecordPage(TQorSessionID sessionID, TQorPageNo pageNo) {
  const int32_t n = ToInt(pageNo);
  if (n < 1 || n >= LPageManager.PageCountCovering(n) || LPageManager.IsSystemPageNo(n))
    return false;
  try {
    TQorPagePin page =
        LPageManager.GetPage(sessionID, pageNo, TQorPageType::ptAny, TQorSynchronize::Allowed);
    const TQorDiskPageHeader* h = page->PageHeader();
    return h->PageType == static_cast<uint16_t>(TQorPageType::ptTableRecord) &&
           h->ObjectID == FTableID && PageUsable(*page);
  } catch (const EQorException& e) {
    if (e.Kind() != TQorErrorKind::Corruption) throw;
    return false;
  }
}

bool TQorDiskRecordManager::ReleaseRecordPages(TQorSessionID sessionID) {
  std::vector<TQorPageNo> pages;
  bool whole = true;
  try {
    TQorPageNo p{};
    if (FRecordPageIndex->GetFirstRecordPage(sessionID, p)) {
      pages.push_back(p);
      while (FRecordPageIndex->GetNextRecordPage(sessionID, p, p)) pages.push_back(p);
    }
  } catch (const EQorException& e) {
    if (e.Kind() == TQorErrorKind::IO || e.Kind() == TQorErrorKind::Resource) throw;
    whole = false;
  }
  FPlace.Valid = false;
  // A damaged directory may name a page of other data: only this table's record pages go.
  for (TQorPageNo n : pages) {
    if (IsOwnRecordPage(sessionID, n))
      LPageManager.RemovePage(sessionID, n);
    else
      whole = false;
  }
  if (!whole) {
    // The pages the directory could not lead to are found in the file by their owner.
    const int32_t count = LPageManager.PageCount();
    TQorDatabaseFreeSpaceManager* fsm = LPageManager.FreeSpaceManager();
    for (int32_t n = 1; n < count; ++n) {
      if (fsm != nullptr && (fsm->IsSystemPage(n) || !fsm->GetPageUsageFromPFS(n))) continue;
      if (IsOwnRecordPage(sessionID, No(n))) LPageManager.RemovePage(sessionID, No(n));
    }
  }
  // A change like any other: counted from 0 again, the state would come back to a value another
  // program read the table's pages at, which that program would then take as still current.
  TableState += 1;
  RecordCount = 0;
  return whole;
}

void TQorDiskRecordManager::Empty(TQorSessionID sessionID) {
  CheckInit();
  DropReadAhead();
  ReleaseRecordPages(sessionID);
  FRecordPageIndex->EmptyIndex(sessionID);
}

void TQorDiskRecordManager::Delete(TQorSessionID sessionID) {
  CheckInit();
  DropReadAhead();
  // A directory too damaged to walk does not keep the table from being dropped: the pages of
  // its tree that cannot be reached stay as they are.
  if (ReleaseRecordPages(sessionID)) {
    FRecordPageIndex->DropIndex(sessionID);
    return;
  }
  try {
    FRecordPageIndex->DropIndex(sessionID);
  } catch (const EQorException& e) {
    if (e.Kind() == TQorErrorKind::IO || e.Kind() == TQorErrorKind::Resource) throw;
  }
}

bool TQorDiskRecordManager::AddRecord(TQorSessionID sessionID, const uint8_t* recordBuffer,
                                      TQorPageItemID& recordID) {
  FLastAddRecordError.clear();
  DropReadAhead();
  // Each step that changes something is taken back when a later one fails, so that a refused
  // record leaves the page, the counts and the index as they were.
  TQorPagePin page;
  bool newPage = false;
  bool slotTaken = false;
  bool counted = false;  // the index counts the record already
  TQorPageNo pageNo{};
  TQorPageItemID id{TQorPageNo::None, 0};
  TQorKeyPathItem place{-1, 0, 0};  // the directory entry that counts the record
  try {
    CheckInit();
    if (recordBuffer == nullptr)
      throw EQorException(err::TableNoRecordBuffer, "No record buffer given");
    LFieldManager.MemRecordBufferToDiskRecordBuffer(recordBuffer, FWorkBuffer.data());
    page = TakeRememberedPlace(sessionID);
    if (page) {
      counted = true;
      pageNo = FPlace.PageNo;
      place = FPlace.Entry;
      FPlace.Valid = false;
    } else if (FRecordPageIndex->FindPageForNewRecordAndCount(sessionID, pageNo, &place)) {
      // A page with room is found and counted in one walk of the index.
      counted = true;
      page = GetRecordPage(sessionID, pageNo);
      if (!PageUsable(*page))
        throw EQorException(err::RecordPageLayout, "Invalid number of records on page");
    } else {
      page = LPageManager.AddPageFromRun(sessionID, TQorPageType::ptTableRecord);
      newPage = true;
      page->PageHeader()->ObjectID = FTableID;
      std::memset(page->PageData(), 0, static_cast<size_t>(page->PageDataSize()));
    }
    TQorSmallRecordPage view = View(*page);
    view.AddRecord(FWorkBuffer.data(), id);
    page.MarkDirty();
    slotTaken = true;
    if (!counted) FRecordPageIndex->AddRecord(sessionID, page->PageNo(), 1);
  } catch (const std::exception& e) {
    FPlace.Valid = false;
    FLastAddRecordError = e.what();
    try {
      if (counted) FRecordPageIndex->DeleteRecord(sessionID, pageNo, -1);
      if (newPage) {
        const TQorPageNo n = page->PageNo();
        page.Reset();
        LPageManager.RemovePage(sessionID, n);
      } else if (slotTaken) {
        View(*page).DeleteRecord(id);
      }
    } catch (const std::exception& e2) {
      FLastAddRecordError += std::string("; ") + e2.what();
    }
    return false;
  }
  recordID = id;
  RecordCount += 1;
  TableState += 1;
  if (counted && place.PageNo >= 0) {
    FPlace.Valid = true;
    FPlace.Session = sessionID;
    FPlace.TableState = TableState;
    FPlace.RecordCount = RecordCount;
    FPlace.RootPageNo = FRecordPageIndex->RootPageNo();
    FPlace.PageNo = pageNo;
    FPlace.Entry = place;
  }
  return true;
}

TQorPagePin TQorDiskRecordManager::TakeRememberedPlace(TQorSessionID sessionID) {
  if (!FPlace.Valid || FPlace.Session != sessionID || FPlace.TableState != TableState ||
      FPlace.RecordCount != RecordCount || FPlace.RootPageNo != FRecordPageIndex->RootPageNo()) {
    FPlace.Valid = false;
    return {};
  }
  FPlace.Valid = false;
  try {
    TQorPagePin page = GetRecordPage(sessionID, FPlace.PageNo);
    // The page must still be one of this table's record pages, its directory entry must still
    // name it with the records it holds, and there must be room.
    if (!PageUsable(*page)) return {};
    const int32_t held = View(*page).RecordCount();
    if (held >= FMaxRecordsOnPage || !FRecordPageIndex->CountRecordOnRememberedPage(
                                         sessionID, FPlace.Entry, FPlace.PageNo, held))
      return {};
    FPlace.Valid = true;
    return page;
  } catch (const EQorException&) {
    // Nothing was counted: the search decides, and raises itself when the file is at fault.
    return {};
  }
}

bool TQorDiskRecordManager::UpdateRecord(TQorSessionID sessionID, const uint8_t* recordBuffer,
                                         const TQorPageItemID& recordID) {
  CheckInit();
  DropReadAhead();
  TQorPagePin page = GetNamedRecordPage(sessionID, recordID.PageNo);
  if (!page || !PageUsable(*page)) return false;
  LFieldManager.MemRecordBufferToDiskRecordBuffer(recordBuffer, FWorkBuffer.data());
  if (!View(*page).UpdateRecord(FWorkBuffer.data(), recordID)) return false;
  page.MarkDirty();
  TableState += 1;
  return true;
}

bool TQorDiskRecordManager::DeleteRecord(TQorSessionID sessionID, TQorPageItemID& recordID) {
  CheckInit();
  DropReadAhead();
  TQorPagePin page = GetNamedRecordPage(sessionID, recordID.PageNo);
  if (!page || !PageUsable(*page)) return false;
  TQorSmallRecordPage view = View(*page);
  if (!view.GetRecordBuffer(recordID)) return false;
  const int32_t left = view.RecordCount() - 1;
  // The index first: when it refuses, the page keeps the record.
  FRecordPageIndex->DeleteRecord(sessionID, recordID.PageNo, left);
  view.DeleteRecord(recordID);
  page.MarkDirty();
  if (left == 0) {
    page.Reset();
    LPageManager.RemovePage(sessionID, recordID.PageNo);
  }
  RecordCount -= 1;
  TableState += 1;
  return true;
}

int64_t TQorDiskRecordManager::ReadAheadSlot(TQorSessionID sessionID,
                                             const TQorPageItemID& recordID) const {
  const TReadAhead& a = FAhead;
  if (!a.Valid || a.Session != sessionID || a.TableState != TableState ||
      a.CommitCount != LPageManager.CommitCount())
    return -1;
  if (a.Next < a.Ids.size() && a.Ids[a.Next] == recordID) return int64_t(a.Next);
  // The record just given out, read again for the row the walk stands on.
  if (a.Next > 0 && a.Ids[a.Next - 1] == recordID) return int64_t(a.Next) - 1;
  return -1;
}

int32_t TQorDiskRecordManager::ReadAheadWanted(TQorSessionID sessionID,
                                               const TQorPageItemID& recordID) {
  if (FMaxRecordsOnPage <= 0 || FDiskRecordBufferSize <= 0) return 0;
  if (ReadAheadSlot(sessionID, recordID) >= 0) return 0;
  TReadAhead& a = FAhead;
  // The last batch judged once: used up by its walk, the next is larger; left early (another
  // start, the other direction, a change between steps), the next is small again, and one
  // that was mostly read for nothing makes the following steps read one by one for a while,
  // longer each time, so that a walk changing its rows as it goes pays little for batches.
  if (!a.Ids.empty()) {
    const int64_t most = std::max<int64_t>(FirstReadAhead, ReadAheadBytes / FDiskRecordBufferSize);
    if (a.Next == a.Ids.size() && a.Session == sessionID) {
      a.Size = int32_t(std::min<int64_t>(int64_t{a.Size} * 2, most));
      a.Backoff = FirstReadAhead;
    } else {
      a.Size = FirstReadAhead;
      if (a.Next * 2 < a.Ids.size()) {
        a.Skip = a.Backoff;
        a.Backoff = std::min(a.Backoff * 2, MaxReadAheadBackoff);
      }
    }
    a.Ids.clear();
    a.Valid = false;
  }
  if (a.Skip > 0) {
    --a.Skip;
    return 0;
  }
  return a.Size;
}

void TQorDiskRecordManager::ReadAhead(TQorSessionID sessionID,
                                      const std::vector<TQorPageItemID>& recordIDs) {
  FAhead.Valid = false;
  if (FMaxRecordsOnPage <= 0 || recordIDs.empty()) return;
  const size_t n = std::min(recordIDs.size(), size_t(FAhead.Size));
  const size_t size = size_t(FDiskRecordBufferSize);
  FAhead.Ids.assign(recordIDs.begin(), recordIDs.begin() + std::ptrdiff_t(n));
  FAhead.Records.resize(n * size);
  FAhead.Ready.assign(n, 0);
  // The batch in page order, each record remembering its place in the walk.
  std::vector<std::pair<uint64_t, uint32_t>> order(n);
  for (size_t i = 0; i < n; ++i)
    order[i] = {(uint64_t(uint32_t(ToInt(FAhead.Ids[i].PageNo))) << 16) | FAhead.Ids[i].PageItemNo,
                uint32_t(i)};
  std::sort(order.begin(), order.end());
  FAhead.Session = sessionID;
  FAhead.TableState = TableState;
  FAhead.CommitCount = LPageManager.CommitCount();
  for (size_t i = 0; i < n;) {
    const TQorPageNo pageNo = FAhead.Ids[order[i].second].PageNo;
    size_t end = i + 1;
    while (end < n && FAhead.Ids[order[end].second].PageNo == pageNo) ++end;
    try {
      TQorPagePin page = GetRecordPage(sessionID, pageNo);
      if (PageUsable(*page)) {
        TQorSmallRecordPage view = View(*page);
        for (size_t j = i; j < end; ++j) {
          const uint32_t k = order[j].second;
          if (view.GetRecordBuffer(FAhead.Ids[k], FAhead.Records.data() + k * size))
            FAhead.Ready[k] = 1;
        }
      }
    } catch (const EQorException&) {
      // Those records are read when asked for, and raise then.
    }
    i = end;
  }
  // Reading pages changes no record: the batch stands unless the reads moved the counters.
  FAhead.Next = 0;
  FAhead.Valid =
      FAhead.TableState == TableState && FAhead.CommitCount == LPageManager.CommitCount();
}

void TQorDiskRecordManager::Found(TQorSmallRecordPage& view, const TQorPageItemID& id,
                                  TQorNavigationInfo& info) {
  if (info.RecordBuffer != nullptr) {
    if (!view.GetRecordBuffer(id, FWorkBuffer.data()))
      throw EQorException(err::RecordNotFoundCurrent, kRecordNotFound);
    LFieldManager.DiskRecordBufferToMemRecordBuffer(FWorkBuffer.data(), info.RecordBuffer);
  }
  info.RecordID = id;
  info.FirstPosition = false;
  info.LastPosition = false;
  info.GetRecordResult = grrOK;
}

bool TQorDiskRecordManager::FirstRecord(TQorSessionID sessionID, TQorNavigationInfo& info) {
  TQorPageNo p{};
  if (!FRecordPageIndex->GetFirstRecordPage(sessionID, p)) return false;
  for (;;) {
    TQorPagePin page = GetRecordPage(sessionID, p);
    if (PageUsable(*page)) {
      TQorSmallRecordPage view = View(*page);
      if (view.RecordCount() > 0) {
        TQorPageItemID id{};
        view.GetFirstRecordID(id);
        Found(view, id, info);
        return true;
      }
    }
    page.Reset();
    if (!FRecordPageIndex->GetNextRecordPage(sessionID, p, p)) return false;
  }
}

bool TQorDiskRecordManager::LastRecord(TQorSessionID sessionID, TQorNavigationInfo& info) {
  TQorPageNo p{};
  if (!FRecordPageIndex->GetLastRecordPage(sessionID, p)) return false;
  for (;;) {
    TQorPagePin page = GetRecordPage(sessionID, p);
    if (PageUsable(*page)) {
      TQorSmallRecordPage view = View(*page);
      if (view.RecordCount() > 0) {
        TQorPageItemID id{};
        view.GetLastRecordID(id);
        Found(view, id, info);
        return true;
      }
    }
    page.Reset();
    if (!FRecordPageIndex->GetPriorRecordPage(sessionID, p, p)) return false;
  }
}

void TQorDiskRecordManager::GetRecordBuffer(TQorSessionID sessionID, TQorNavigationInfo& info) {
  CheckInit();
  if (RecordCount == 0) {
    info.GetRecordResult = grrEOF;
    return;
  }
  if (info.FirstPosition) {
    if (info.GetRecordMode == grmNext)
      info.GetRecordResult = FirstRecord(sessionID, info) ? grrOK : grrEOF;
    else
      info.GetRecordResult = info.GetRecordMode == grmPrior ? grrBOF : grrError;
    return;
  }
  if (info.LastPosition) {
    if (info.GetRecordMode == grmPrior)
      info.GetRecordResult = LastRecord(sessionID, info) ? grrOK : grrBOF;
    else
      info.GetRecordResult = info.GetRecordMode == grmNext ? grrEOF : grrError;
    return;
  }
  TQorPageItemID id = info.RecordID;
  const int64_t slot = info.GetRecordMode == grmCurrent ? ReadAheadSlot(sessionID, id) : -1;
  if (slot >= 0) {
    const size_t k = size_t(slot);
    if (k == FAhead.Next) ++FAhead.Next;
    if (FAhead.Ready[k] != 0) {
      if (info.RecordBuffer != nullptr)
        LFieldManager.DiskRecordBufferToMemRecordBuffer(
            FAhead.Records.data() + k * size_t(FDiskRecordBufferSize), info.RecordBuffer);
      info.RecordID = id;
      info.FirstPosition = false;
      info.LastPosition = false;
      info.GetRecordResult = grrOK;
      return;
    }
  }
  TQorPagePin page = GetNamedRecordPage(sessionID, id.PageNo);
  const bool usable = page && PageUsable(*page);
  switch (info.GetRecordMode) {
    case grmCurrent: {
      if (!usable) {
        info.GetRecordResult = grrError;
        return;
      }
      TQorSmallRecordPage view = View(*page);
      if (!view.GetRecordBuffer(id)) {
        info.GetRecordResult = grrError;
        return;
      }
      Found(view, id, info);
      return;
    }
    case grmNext: {
      // The record's page may have been given back since the cursor stood on it (another
      // session's delete emptied it): the walk goes on at the next page of the directory.
      if (usable) {
        TQorSmallRecordPage view = View(*page);
        if (view.GetNextRecordID(id)) {
          Found(view, id, info);
          return;
        }
      }
      page.Reset();
      TQorPageNo p = id.PageNo;
      if (!FRecordPageIndex->GetRecordPageBeyond(sessionID, p, p, true)) {
        info.GetRecordResult = grrEOF;
        return;
      }
      for (bool more = true; more; more = FRecordPageIndex->GetNextRecordPage(sessionID, p, p)) {
        TQorPagePin next = GetRecordPage(sessionID, p);
        if (!PageUsable(*next)) break;
        TQorSmallRecordPage view = View(*next);
        if (view.RecordCount() == 0) continue;
        TQorPageItemID first{};
        view.GetFirstRecordID(first);
        Found(view, first, info);
        return;
      }
      info.GetRecordResult = grrEOF;
      return;
    }
    case grmPrior: {
      if (usable) {
        TQorSmallRecordPage view = View(*page);
        if (view.GetPriorRecordID(id)) {
          Found(view, id, info);
          return;
        }
      }
      page.Reset();
      TQorPageNo p = id.PageNo;
      if (!FRecordPageIndex->GetRecordPageBeyond(sessionID, p, p, false)) {
        info.GetRecordResult = grrBOF;
        return;
      }
      for (bool more = true; more; more = FRecordPageIndex->GetPriorRecordPage(sessionID, p, p)) {
        TQorPagePin prior = GetRecordPage(sessionID, p);
        if (!PageUsable(*prior)) break;
        TQorSmallRecordPage view = View(*prior);
        if (view.RecordCount() == 0) continue;
        TQorPageItemID last{};
        view.GetLastRecordID(last);
        Found(view, last, info);
        return;
      }
      info.GetRecordResult = grrBOF;
      return;
    }
  }
  info.GetRecordResult = grrError;
}

int32_t TQorDiskRecordManager::CompareRecordID(const TQorPageItemID& recordID1,
                                               const TQorPageItemID& recordID2) {
  const int32_t p1 = ToInt(recordID1.PageNo), p2 = ToInt(recordID2.PageNo);
  if (p1 != p2) return p1 > p2 ? 1 : -1;
  if (recordID1.PageItemNo != recordID2.PageItemNo)
    return recordID1.PageItemNo > recordID2.PageItemNo ? 1 : -1;
  return 0;
}

int64_t TQorDiskRecordManager::GetApproximateRecNo(TQorSessionID, const TQorPageItemID&) {
  return RecordCount / 2;
}

void TQorDiskRecordManager::SetRecNo(TQorSessionID sessionID, int64_t recNo,
                                     TQorPageItemID& recordID) {
  CheckInit();
  TQorPageNo p{};
  int32_t rank = 0;
  FRecordPageIndex->GetRecordByRecNo(sessionID, recNo - 1, p, rank);
  TQorPagePin page = GetRecordPage(sessionID, p);
  View(*page).GetRecordID(rank, recordID);
}

void TQorDiskRecordManager::GetRecNo(TQorSessionID sessionID, const TQorPageItemID& recordID,
                                     int64_t& recNo) {
  CheckInit();
  recNo = -1;
  int32_t onPage = 0;
  {
    // A record whose page was given back since (cut off the file, or taken by other data) has
    // no number.
    TQorPagePin page = GetNamedRecordPage(sessionID, recordID.PageNo);
    if (!page || !PageUsable(*page)) return;
    // Nor has one deleted since: counted, it would take the number of the record after it.
    TQorSmallRecordPage view = View(*page);
    if (!view.GetRecordBuffer(recordID)) return;
    view.GetRecNoOnPage(recordID, onPage);
  }
  FRecordPageIndex->GetRecNoByRecord(sessionID, recordID.PageNo, onPage, recNo);
  recNo += 1;
}

void TQorDiskRecordManager::RebuildRecordPageIndex(TQorSessionID sessionID) {
  FPlace.Valid = false;
  CheckInit();
  TQorDatabaseFreeSpaceManager* fsm = LPageManager.FreeSpaceManager();
  // Whether the old tree's root is a page in use, asked before the new tree takes any page.
  const int32_t oldRoot = FRecordPageIndex->RootPageNo();
  const bool oldRootInUse =
      oldRoot > 0 && oldRoot < LPageManager.PageCount() &&
      (fsm == nullptr || (!fsm->IsSystemPage(oldRoot) && fsm->GetPageUsageFromPFS(oldRoot)));
  auto index = std::make_unique<TQorBTreeRecordPageIndex>(LPageManager);
  index->SetMaxRecordsOnPage(FMaxRecordsOnPage);
  index->CreateIndex(sessionID);
  int64_t total = 0;
  std::unordered_set<int32_t> found;
  const int32_t count = LPageManager.PageCount();
  for (int32_t n = 1; n < count; ++n) {
    if (index->RootPageNo() == n) continue;
    int32_t records = 0;
    try {
      if (fsm != nullptr && (fsm->IsSystemPage(n) || !fsm->GetPageUsageFromPFS(n))) continue;
      TQorPagePin page =
          LPageManager.GetPage(sessionID, No(n), TQorPageType::ptAny, TQorSynchronize::Allowed);
      const uint16_t type = page->PageHeader()->PageType;
      const int32_t object = page->PageHeader()->ObjectID;
      if (type != static_cast<uint16_t>(TQorPageType::ptTableRecord) || object != FTableID ||
          !PageUsable(*page))
        continue;
      records = View(*page).RecordCount();
    } catch (const EQorException&) {
      continue;  // a page that cannot be read is no record page of this table
    }
    if (records == 0) continue;
    index->AddRecord(sessionID, No(n), records);
    found.insert(n);
    total += records;
  }
  if (oldRootInUse && oldRoot != index->RootPageNo()) ReleaseOldIndex(sessionID, oldRoot, found);
  FRecordPageIndex = std::move(index);
  RecordCount = total;
}

void TQorDiskRecordManager::ReleaseOldIndex(TQorSessionID sessionID, int32_t rootPageNo,
                                            const std::unordered_set<int32_t>& recordPages) {
  // The old tree goes only when it is plainly this table's: it reads to the end and lists no
  // page but the record pages just found. Another table's tree, or one too damaged to walk,
  // keeps its pages: a few pages lost are better than pages of other data released.
  TQorBTreeRecordPageIndex old(LPageManager);
  old.SetMaxRecordsOnPage(FMaxRecordsOnPage);
  old.OpenIndex(No(rootPageNo));
  try {
    TQorPageNo p{};
    for (bool more = old.GetFirstRecordPage(sessionID, p); more;
         more = old.GetNextRecordPage(sessionID, p, p))
      if (recordPages.count(ToInt(p)) == 0) return;
    old.DropIndex(sessionID);
  } catch (const EQorException&) {
    // Pages released before a damaged one stay released: they were this tree's.
  }
}

void TQorDiskRecordManager::ValidateRecordPageIndex(TQorSessionID sessionID) {
  FRecordPageIndex->Validate(sessionID, RecordCount);
}

}  // namespace qor
