/*
 * Keeps small files inside the pages of the database file, as chains of pages linked through
 * NextPageNo, with a short header at the start of the first page's data. The transacted kind works
 * through sessions, is written as a whole and may be compressed. The direct kind keeps the size it
 * was created with, and its byte ranges are read, written and locked straight in the file. The
 * system directory and the table list are arrays of records held in memory and loaded from or
 * saved to a transacted file. The active sessions file uses a direct file for its byte locks, one
 * byte for a connection.
 */
#include "engine/storage/InternalFiles.h"

#include "engine/storage/DiskErrors.h"
#include "platform/rtl/Text.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace qor {

namespace {

// Both kinds of file report with this text; the error number tells them apart, IFileClosed for a
// transacted file and DFileClosed for a direct one.
constexpr const char* kClosedTransacted =
    "Cannot perform this operation (%s) on closed internal file";
// The number is the place in the chain, counted from 0, of the page refused; when a chain is too
// short for its recorded size it is the count of pages found.
constexpr const char* kChainBroken =
    "Error getting %d-th table file page. Probably database is corrupted and needs repair.";
constexpr const char* kDecompression =
    "Table file decompression error. Possible table corruption (%s)";

// Copies bytes instead of casting the pointer, because header fields lie at offsets such as 1 and
// 5, where a direct int32_t access would be misaligned.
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

TQorPageNo No(int32_t n) {
  return static_cast<TQorPageNo>(n);
}

// The stamp of a page given back; files of before 2.99 kept no such mark.
bool IsReleasedStamp(const TQorDiskPageManager& pm, int32_t state) {
  return state == PageStateReleased && pm.DBHeader().Version >= 2.99;
}

// Table names are folded as everywhere above the list (accented letters too), by our own table
// and not the process's locale, so that programs on one file agree about which table a name
// means.
std::string Upper(const std::string& s) {
  return rtl::AnsiUpperCase(s);
}

// The length byte ends the name, not a zero byte, so a name of the full 255 bytes is read
// correctly.
std::string NameOf(const TQorTableListItem& item) {
  return std::string(item.TableName, item.TableNameLength);
}

}  // namespace

// ---- transacted files ----

void TQorInternalDBTransactedAccessFile::CheckOpen(const char* operation) const {
  // A start page number of -1 is the one mark of a closed file; nothing is read to find out.
  if (FStartPageNo == -1) throw EQorException(err::IFileClosed, kClosedTransacted, {operation});
}

// Rounds up, with the header counted into the first page. For a data size d of 4000, a size of
// 4000 - HeaderSize gives 7999 / 4000 = 1 page and one byte more gives 8000 / 4000 = 2. An empty
// file still takes one page, for its header. The sum is made in 64 bits, so a size near the
// int32_t limit does not overflow.
int32_t TQorInternalDBTransactedAccessFile::PagesFor(int64_t size) const {
  const int64_t d = LPageManager.PageDataSize();
  return static_cast<int32_t>(std::max<int64_t>(1, (size + HeaderSize + d - 1) / d));
}

TQorPagePin TQorInternalDBTransactedAccessFile::Page(TQorSessionID sessionID, int32_t pageNo,
                                                     bool synchronize) {
  return LPageManager.GetPage(sessionID, No(pageNo), FPageTypeID,
                              synchronize ? TQorSynchronize::Allowed : TQorSynchronize::No);
}

std::vector<int32_t> TQorInternalDBTransactedAccessFile::Chain(TQorSessionID sessionID,
                                                               int32_t startPageNo,
                                                               bool synchronize) {
  return Chain(sessionID, startPageNo, synchronize, false);
}

std::vector<int32_t> TQorInternalDBTransactedAccessFile::Chain(TQorSessionID sessionID,
                                                               int32_t startPageNo,
                                                               bool synchronize,
                                                               bool startSynchronized) {
  std::vector<int32_t> pages;
  // Pages already passed. A chain that leads back into itself, such as 5, 9, 5, is refused at
  // index 2 instead of being walked without end.
  std::set<int32_t> seen;
  int32_t n = startPageNo;
  while (n != -1) {
    const int32_t index = static_cast<int32_t>(pages.size());
    // A page number from the file must lie in it; past the count last read it is read again.
    if (n < 1 || n >= LPageManager.PageCountCovering(n) || LPageManager.IsSystemPageNo(n) ||
        !seen.insert(n).second)
      throw EQorException(err::IFileChainBroken, kChainBroken, {index});
    pages.push_back(n);
    // CheckedChain has just synchronized the first page to read the sizes from it, so the walk
    // does not ask for that again and follows the page those sizes came from.
    const bool sync = synchronize && !(startSynchronized && index == 0);
    TQorPagePin page = Page(sessionID, n, sync);
    // The cache hands out a page read before for another file without a look at its type: a
    // chain led into it would read it as this file's, and a write or a shrink would change or
    // free it.
    const uint16_t type = page->PageHeader()->PageType;
    if (type != static_cast<uint16_t>(FPageTypeID) && !LPageManager.IgnoreCRCErrors())
      throw EQorException(err::PageTypeMismatch, msg::InvalidPageType,
                          {static_cast<int32_t>(FPageTypeID), static_cast<int32_t>(type)});
    // A page a deleted file gave back keeps its type: a write would put this file's bytes on a
    // page the file counts free, and a delete would give it back once more.
    if (IsReleasedStamp(LPageManager, page->PageHeader()->State) && !LPageManager.IgnoreCRCErrors())
      throw EQorException(err::IFileChainBroken, kChainBroken, {index});
    // The number is checked at the top of the loop before its page is fetched; -1 ends the chain.
    n = page->PageHeader()->NextPageNo;
  }
  return pages;
}

// Refuses while a file is open, since a new start page number would lose the way to the chain the
// object has. The zeroed data area makes both recorded sizes 0 until the first WriteFile.
void TQorInternalDBTransactedAccessFile::CreateFile(TQorSessionID sessionID) {
  if (FStartPageNo != -1)
    throw EQorException(err::IFileExists,
                        "Cannot create Internal file. File already exists. StartPageNo=%d",
                        {FStartPageNo});
  TQorPagePin page = LPageManager.AddPage(sessionID, FPageTypeID);
  std::memset(page->PageData(), 0, static_cast<size_t>(page->PageDataSize()));
  page->PageData()[0] = HeaderSize;
  FStartPageNo = ToInt(page->PageNo());
}

// Reads nothing, so a wrong page number shows up at the first access. With -1 the object keeps the
// start page it already has.
void TQorInternalDBTransactedAccessFile::OpenFile(int32_t startPageNo) {
  if (startPageNo != -1) FStartPageNo = startPageNo;
}

// Works on the chain given, open or not. Chain collects the page numbers before the first removal,
// so a broken chain throws while nothing has been given back, and no link is read from a page
// already removed. The object is closed afterwards.
void TQorInternalDBTransactedAccessFile::DeleteFile(TQorSessionID sessionID, int32_t startPageNo) {
  for (int32_t n : Chain(sessionID, startPageNo, true)) LPageManager.RemovePage(sessionID, No(n));
  FStartPageNo = -1;
}

// Fits the chain to newSize, then records the sizes and the algorithm in the first page. newSize
// counts the bytes as stored, decompressedSize the bytes a reader gets back. Contents are left as
// they are, apart from added pages, which start zeroed; WriteFile fills them afterwards.
void TQorInternalDBTransactedAccessFile::SetFileSize(TQorSessionID sessionID, int32_t newSize,
                                                     int32_t decompressedSize,
                                                     TQorCompressionAlgorithm algorithm) {
  CheckOpen("SetSize");
  std::vector<int32_t> chain = Chain(sessionID, FStartPageNo, true);
  const int32_t needed = PagesFor(std::max(newSize, 0));
  const int32_t have = static_cast<int32_t>(chain.size());
  if (needed > have) {
    // Growing from 3 pages to 5, i runs over 3 and 4: the first new page is linked from chain[2],
    // the second from the first new one.
    int32_t last = chain.back();
    for (int32_t i = have; i < needed; ++i) {
      TQorPagePin page = LPageManager.AddPage(sessionID, FPageTypeID);
      std::memset(page->PageData(), 0, static_cast<size_t>(page->PageDataSize()));
      const int32_t n = ToInt(page->PageNo());
      // The number is all that is still needed of the new page, so its pin is dropped before the
      // page that links to it is fetched.
      page.Reset();
      TQorPagePin prev = Page(sessionID, last, true);
      prev->PageHeader()->NextPageNo = n;
      prev.MarkDirty();
      last = n;
    }
  } else if (needed < have) {
    // The pages cut off the chain go in the session, as a deleted file's do.
    TQorPagePin lastKept = Page(sessionID, chain[static_cast<size_t>(needed - 1)], true);
    // The chain ends at the last page kept before the others are removed, so it never leads to a
    // freed page. Going from 5 pages to 2, chain[1] gets -1 and chain[2] to chain[4] are given
    // back.
    lastKept->PageHeader()->NextPageNo = -1;
    lastKept.MarkDirty();
    lastKept.Reset();
    for (int32_t i = needed; i < have; ++i)
      LPageManager.RemovePage(sessionID, No(chain[static_cast<size_t>(i)]));
  }
  TQorPagePin first = Page(sessionID, FStartPageNo, true);
  // Header layout: byte 0 its length, bytes 1 to 4 the stored size, 5 to 8 the decompressed size,
  // 9 the algorithm. GetFileSize and InitFileHeader use the same offsets and must change with it.
  uint8_t* h = first->PageData();
  h[0] = HeaderSize;
  Put<int32_t>(h + 1, newSize);
  Put<int32_t>(h + 5, decompressedSize);
  h[9] = algorithm;
  first.MarkDirty();
}

// Hands out the header fields as they stand, unchecked; CheckedChain tests them before anything is
// allocated or copied by them. reloaded passes on the mark of the first page.
void TQorInternalDBTransactedAccessFile::GetFileSize(TQorSessionID sessionID, int32_t& size,
                                                     bool synchronizeAllowed, bool& reloaded,
                                                     TQorCompressionAlgorithm& algorithm,
                                                     int32_t& decompressedSize) {
  CheckOpen("GetSize");
  TQorPagePin first = Page(sessionID, FStartPageNo, synchronizeAllowed);
  const uint8_t* h = first->PageData();
  size = Get<int32_t>(h + 1);
  decompressedSize = Get<int32_t>(h + 5);
  algorithm = static_cast<TQorCompressionAlgorithm>(h[9]);
  reloaded = first->Reloaded();
}

// The length a reader gets back, which for a compressed file differs from the number of bytes
// stored.
int32_t TQorInternalDBTransactedAccessFile::GetSize(TQorSessionID sessionID) {
  int32_t size = 0, decompressed = 0;
  bool reloaded = false;
  TQorCompressionAlgorithm algorithm{};
  GetFileSize(sessionID, size, true, reloaded, algorithm, decompressed);
  return decompressed;
}

// Replaces the whole contents. Compression comes first, because the stored size decides how many
// pages SetFileSize must provide, and because a failure there leaves the file untouched.
void TQorInternalDBTransactedAccessFile::WriteFile(TQorSessionID sessionID, const void* buffer,
                                                   int32_t count,
                                                   TQorCompressionAlgorithm algorithm,
                                                   uint8_t compressionMode) {
  CheckOpen("WriteFile");
  // The same upper limit CheckedChain puts on the decompressed size, so contents accepted here are
  // not refused for their length when read back.
  if (count < 0 || count > MaxDecompressedSize)
    throw EQorException(err::IFileCompression, "Table file compression error");
  THeapBuffer packed;
  const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
  int32_t stored = count;
  if (algorithm != acaNone && count > 0) {
    if (!CompressBuffer(algorithm, compressionMode, buffer, count, packed, stored))
      throw EQorException(err::IFileCompression, "Table file compression error");
    bytes = static_cast<const uint8_t*>(packed.get());
  }
  // Empty contents are recorded as uncompressed whatever algorithm was asked for: nothing was
  // packed, and both sizes are then 0, as CheckedChain demands of an uncompressed file.
  SetFileSize(sessionID, stored, count, count > 0 ? algorithm : acaNone);
  const int32_t d = LPageManager.PageDataSize();
  // The first page gives up HeaderSize bytes to the header, later ones none. With d = 4000, 10000
  // bytes go out as 4000 - HeaderSize, then 4000, then the remaining 2000 + HeaderSize.
  int32_t done = 0, offset = HeaderSize;
  // Walked anew, because SetFileSize may just have added pages to the chain or cut some off.
  for (int32_t n : Chain(sessionID, FStartPageNo, true)) {
    if (done >= stored) break;
    TQorPagePin page = Page(sessionID, n, true);
    const int32_t part = std::min(stored - done, d - offset);
    std::memcpy(page->PageData() + offset, bytes + done, static_cast<size_t>(part));
    page.MarkDirty();
    done += part;
    offset = 0;
  }
}

// The common start of ReadAll and ReadFile: reads the sizes, tests them, then walks the chain and
// tests that it can hold them. The caller may size its buffers by the results.
std::vector<int32_t> TQorInternalDBTransactedAccessFile::CheckedChain(
    TQorSessionID sessionID, bool synchronizeAllowed, int32_t& size, int32_t& decompressed,
    TQorCompressionAlgorithm& algorithm) {
  bool reloaded = false;
  GetFileSize(sessionID, size, synchronizeAllowed, reloaded, algorithm, decompressed);
  const bool compressed = algorithm != acaNone;
  // A damaged header must not decide how much memory a reader allocates. The stored size has no
  // upper limit here, but the chain test below holds it to the bytes of the pages found.
  if (decompressed < 0 || decompressed > MaxDecompressedSize || size < 0 ||
      (!compressed && size != decompressed))
    throw EQorException(err::IFileDecompression, kDecompression, {"invalid size"});
  std::vector<int32_t> chain = Chain(sessionID, FStartPageNo, synchronizeAllowed, true);
  const int64_t d = LPageManager.PageDataSize();
  // Two pages of 4000 data bytes may hold at most 8000 - HeaderSize stored bytes. A chain longer
  // than the size needs is accepted.
  if (int64_t{size} + HeaderSize > static_cast<int64_t>(chain.size()) * d)
    throw EQorException(err::IFileChainBroken, kChainBroken, {static_cast<int32_t>(chain.size())});
  return chain;
}

// Takes the length and the contents from one CheckedChain call, so a caller need not ask for the
// size first and find it changed by the time it reads. An empty file gives an empty vector, though
// its chain is checked all the same.
void TQorInternalDBTransactedAccessFile::ReadAll(TQorSessionID sessionID,
                                                 std::vector<uint8_t>& contents) {
  CheckOpen("ReadFile");
  int32_t size = 0, decompressed = 0;
  TQorCompressionAlgorithm algorithm{};
  const std::vector<int32_t> chain = CheckedChain(sessionID, true, size, decompressed, algorithm);
  contents.assign(static_cast<size_t>(decompressed), 0);
  if (decompressed > 0)
    ReadChain(sessionID, chain, size, decompressed, algorithm, contents.data(), decompressed);
}

// Reads from the start of the file. A count below the file's size gives its first count bytes; a
// count above it throws and leaves the buffer untouched.
void TQorInternalDBTransactedAccessFile::ReadFile(TQorSessionID sessionID, void* buffer,
                                                  int32_t count, bool synchronizeAllowed) {
  CheckOpen("ReadFile");
  int32_t size = 0, decompressed = 0;
  TQorCompressionAlgorithm algorithm{};
  const std::vector<int32_t> chain =
      CheckedChain(sessionID, synchronizeAllowed, size, decompressed, algorithm);
  if (decompressed < count)
    throw EQorException(err::IFileReadPastSize,
                        "Cannot Read internal file. FileSize=%d. ReadSize=%d",
                        {decompressed, count});
  // A count of zero or less ends here, after the header and the chain have passed their checks.
  if (count <= 0) return;
  ReadChain(sessionID, chain, size, decompressed, algorithm, buffer, count);
}

// Expects a chain and sizes that passed CheckedChain, and a count no larger than decompressed.
// Uncompressed bytes go straight to the caller's buffer; compressed ones are gathered in a work
// buffer and unpacked from there.
void TQorInternalDBTransactedAccessFile::ReadChain(TQorSessionID sessionID,
                                                   const std::vector<int32_t>& chain, int32_t size,
                                                   int32_t decompressed,
                                                   TQorCompressionAlgorithm algorithm, void* buffer,
                                                   int32_t count) {
  const bool compressed = algorithm != acaNone;
  const int64_t d = LPageManager.PageDataSize();
  // A compressed file has to be gathered whole even when a few bytes are wanted, while an
  // uncompressed one is read no further than count.
  const int32_t want = compressed ? size : count;
  std::vector<uint8_t> work;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  if (compressed) {
    work.resize(static_cast<size_t>(size));
    out = work.data();
  }
  int32_t done = 0, offset = HeaderSize;
  for (int32_t n : chain) {
    if (done >= want) break;
    // The chain walk brought the page up to date just now.
    TQorPagePin page = Page(sessionID, n, false);
    const int32_t part = std::min<int32_t>(want - done, static_cast<int32_t>(d) - offset);
    std::memcpy(out + done, page->PageData() + offset, static_cast<size_t>(part));
    done += part;
    offset = 0;
  }
  if (done < want) throw EQorException(err::IFileShortRead, "Cannot Read internal file");
  if (!compressed) return;
  THeapBuffer plain;
  int32_t plainSize = decompressed;
  // The unpacked length must equal the recorded one: count was checked against the recorded
  // length, so with a shorter result the copy below would run past the end of plain.
  if (!DecompressBuffer(algorithm, work.data(), size, plainSize, plain, decompressed) ||
      plainSize != decompressed)
    throw EQorException(err::IFileDecompression, kDecompression, {"decompression failed"});
  std::memcpy(buffer, plain.get(), static_cast<size_t>(count));
}

// Writes a fresh header into the start page of a file whose old one may not pass the page checks,
// so those errors are ignored while the page is fetched. The former setting comes back on both
// ways out; otherwise later reads through this page manager would go on ignoring them.
void TQorInternalDBTransactedAccessFile::InitFileHeader(TQorSessionID sessionID) {
  if (FStartPageNo == -1) throw EQorException(err::IFileInvalidPageNo, "Invalid page number");
  const bool saved = LPageManager.IgnoreCRCErrors();
  LPageManager.SetIgnoreCRCErrors(true);
  try {
    TQorPagePin page = Page(sessionID, FStartPageNo, true);
    page->InitHeader();
    page->PageHeader()->PageType = static_cast<uint16_t>(FPageTypeID);
    uint8_t* h = page->PageData();
    h[0] = HeaderSize;
    Put<int32_t>(h + 1, 0);
    h[9] = 0;
    page.MarkDirty();
  } catch (...) {
    LPageManager.SetIgnoreCRCErrors(saved);
    throw;
  }
  LPageManager.SetIgnoreCRCErrors(saved);
}

// Byte 0 of the start page stands for the whole file. ReadFile and WriteFile do not take this lock
// themselves, so callers that need it must do so around them.
bool TQorInternalDBTransactedAccessFile::LockFile() {
  CheckOpen("LockFile");
  return LPageManager.LockPageByte(FStartPageNo, 0);
}

bool TQorInternalDBTransactedAccessFile::UnlockFile() {
  CheckOpen("UnlockFile");
  return LPageManager.UnlockPageByte(FStartPageNo, 0);
}

// ---- direct-access files ----

void TQorInternalDBDirectAccessFile::CheckOpen(const char* operation) const {
  if (FStartPageNo == -1) throw EQorException(err::DFileClosed, kClosedTransacted, {operation});
}

// Makes a zero-filled chain with room for size bytes and returns its first page. The object itself
// stays closed: OpenFile must follow before the file can be used.
int32_t TQorInternalDBDirectAccessFile::CreateFile(int32_t size) {
  if (FStartPageNo != -1)
    throw EQorException(err::DFileExists,
                        "Cannot create Internal file. File already exists. StartPageNo=%d",
                        {FStartPageNo});
  const int64_t d = LPageManager.PageDataSize();
  // The 10 bytes are the header in the first page. With d = 4000, a size of 3990 gives 7999 / 4000
  // = 1 page and 3991 gives 8000 / 4000 = 2. A negative size counts as 0 here.
  const int64_t pages = std::max<int64_t>(1, (int64_t{std::max(size, 0)} + 10 + d - 1) / d);
  TQorPagePin first = LPageManager.AddPage(TQorSessionID::System, FPageTypeID);
  // Transfer reads and writes parts of a page straight in the file, with no step that would
  // decrypt them, so these pages must be stored plain.
  first->SetEncryptionEnabled(false);
  std::memset(first->PageData(), 0, static_cast<size_t>(d));
  first->PageData()[0] = 10;
  Put<int32_t>(first->PageData() + 1, size);
  const int32_t start = ToInt(first->PageNo());
  // prev is a bare pointer and needs a pin behind it: first holds the start page until the end,
  // held the latest page added after it.
  TQorPage* prev = first.get();
  TQorPagePin held;
  for (int64_t i = 1; i < pages; ++i) {
    TQorPagePin page = LPageManager.AddPage(TQorSessionID::System, FPageTypeID);
    page->SetEncryptionEnabled(false);
    std::memset(page->PageData(), 0, static_cast<size_t>(d));
    // The link goes into the previous page before held takes over the new one, as that assignment
    // lets go of the page prev points to.
    prev->PageHeader()->NextPageNo = ToInt(page->PageNo());
    held = std::move(page);
    prev = held.get();
  }
  return start;
}

// Collects page numbers by reading page headers straight from the file, at most maxPages of them.
// A chain that goes on past that limit is cut there without an error; a wrong page on the way
// throws.
std::vector<int32_t> TQorInternalDBDirectAccessFile::DiskChain(int32_t startPageNo,
                                                               int32_t maxPages) {
  std::vector<int32_t> pages;
  std::set<int32_t> seen;
  int32_t n = startPageNo;
  while (n != -1 && static_cast<int32_t>(pages.size()) < maxPages) {
    // A page number from the file must lie in it; past the count last read it is read again.
    if (n < 1 || n >= LPageManager.PageCountCovering(n) || LPageManager.IsSystemPageNo(n) ||
        !seen.insert(n).second)
      throw EQorException(err::IFileChainBroken, kChainBroken,
                          {static_cast<int32_t>(pages.size())});
    pages.push_back(n);
    // Bytes 1 to 39 of the header: byte 0 may be another program's lock.
    uint8_t header[40] = {};
    // Read to header + 1, so an index into the array equals the offset in the page header: 4 for
    // the state, 8 for the type, 10 for the next page.
    LPageManager.ReadPageRegion(header + 1, n, 1, 39);
    // A page of another file would take this file's locks, and a delete would free it.
    const uint16_t type = Get<uint16_t>(header + 8);
    if (type != static_cast<uint16_t>(FPageTypeID))
      throw EQorException(err::DFileWrongPageType, "Invalid PageType found: %d but expecting: %d",
                          {type, static_cast<int32_t>(FPageTypeID)});
    // A page a deleted file gave back keeps its type: its locks would be taken on a page the file
    // counts free, and a delete would give it back once more. (A new file's pages carry a stamp
    // of their own once its commit wrote them; before that the file is not read from the disk.)
    if (IsReleasedStamp(LPageManager, Get<int32_t>(header + 4)))
      throw EQorException(err::IFileChainBroken, kChainBroken,
                          {static_cast<int32_t>(pages.size()) - 1});
    n = Get<int32_t>(header + 10);
  }
  return pages;
}

// Reads the recorded size, follows as many pages as that size needs and keeps their numbers, so
// later transfers and locks find a page without walking the chain.
void TQorInternalDBDirectAccessFile::OpenFile(int32_t startPageNo) {
  int32_t size = 0;
  LPageManager.ReadPageRegion(&size, startPageNo,
                              static_cast<uint16_t>(LPageManager.PageHeaderSize() + 1), 4);
  const int64_t d = LPageManager.PageDataSize();
  if (size < 0) throw EQorException(err::IFileChainBroken, kChainBroken, {0});
  // The page count the size asks for, never more than the file holds.
  const int64_t wanted = std::max<int64_t>(1, (int64_t{size} + 10 + d - 1) / d);
  const int32_t bound = static_cast<int32_t>(std::min<int64_t>(wanted, LPageManager.PageCount()));
  std::vector<int32_t> pages = DiskChain(startPageNo, bound);
  // Set after DiskChain has succeeded, so a broken chain leaves the object as it was.
  FStartPageNo = startPageNo;
  FFilePages = std::move(pages);
  // The bytes the pages found hold bound the size kept.
  const int64_t held = static_cast<int64_t>(FFilePages.size()) * d - 10;
  uint8_t header[40] = {};
  LPageManager.ReadPageRegion(header + 1, startPageNo, 1, 39);
  // A file of a single page may use that page's whole data area, d - 10 bytes, whatever size is
  // recorded. Longer files keep the recorded size, cut to what the pages found can hold: three
  // pages of 4000 give at most 11990.
  const bool single = Get<int32_t>(header + 10) == -1;
  FFileSize = static_cast<int32_t>(std::min<int64_t>(single ? d - 10 : size, held));
}

void TQorInternalDBDirectAccessFile::CloseFile() {
  FStartPageNo = -1;
  FFileSize = 0;
  FFilePages.clear();
}

// Follows the links to their end, bounded by the file's page count and not by the recorded size.
// The numbers are collected before the first page is removed, so a broken chain throws with
// nothing freed.
void TQorInternalDBDirectAccessFile::DeleteFile(int32_t startPageNo) {
  for (int32_t n : DiskChain(startPageNo, LPageManager.PageCount()))
    LPageManager.RemovePage(TQorSessionID::System, No(n));
  CloseFile();
}

// The size as recorded in the file, read anew at each call. It can differ from FFileSize, which
// OpenFile fits to the pages.
int32_t TQorInternalDBDirectAccessFile::GetSize() {
  CheckOpen("GetSize");
  int32_t size = 0;
  LPageManager.ReadPageRegion(&size, FStartPageNo,
                              static_cast<uint16_t>(LPageManager.PageHeaderSize() + 1), 4);
  return size;
}

// Turns a position in the file into a page and an offset counted from the start of that page, page
// header included. With d = 4000, position 3989 is the last data byte of the first page and 3990
// the first one of the second.
void TQorInternalDBDirectAccessFile::Locate(int64_t n, int32_t& pageNo,
                                            uint16_t& pageOffset) const {
  const int64_t d = LPageManager.PageDataSize();
  const int64_t index = (n + 10) / d;
  // Negative positions need a test of their own: -5 + 10 still divides to index 0 and would land
  // inside the file's header.
  if (n < 0 || index >= static_cast<int64_t>(FFilePages.size()))
    throw EQorException(err::DFileSeekPastEnd,
                        "Seek position bigger then file size. FileSize=%d. Position=%d",
                        {FFileSize, static_cast<int32_t>(n)});
  pageNo = FFilePages[static_cast<size_t>(index)];
  pageOffset = static_cast<uint16_t>(LPageManager.PageHeaderSize() + (n + 10) % d);
}

// Moves bytes between the buffer and the file one page at a time. The range is checked as a whole
// beforehand, so a request past the end transfers nothing.
void TQorInternalDBDirectAccessFile::Transfer(void* buffer, int32_t count, int32_t position,
                                              bool write) {
  if (position < 0 || position > FFileSize)
    throw EQorException(err::DFileSeekPastEnd,
                        "Seek position bigger then file size. FileSize=%d. Position=%d",
                        {FFileSize, position});
  // The sum is made in 64 bits, because position + count could overflow int32_t and pass as a
  // small number. A count of 0 at the very end is allowed.
  if (count < 0 || int64_t{position} + count > FFileSize) {
    if (write)
      throw EQorException(err::DFileWritePastEnd,
                          "Cannot write after end of file. FileSize=%d. Position=%d, Count=%d",
                          {FFileSize, position, count});
    throw EQorException(err::DFileSeekPastEnd,
                        "Seek position bigger then file size. FileSize=%d. Position=%d",
                        {FFileSize, position + count});
  }
  const int64_t d = LPageManager.PageDataSize();
  uint8_t* bytes = static_cast<uint8_t*>(buffer);
  int32_t done = 0;
  while (done < count) {
    int32_t pageNo = 0;
    uint16_t offset = 0;
    Locate(int64_t{position} + done, pageNo, offset);
    // The page numbers were collected by OpenFile, so the type is looked up again before bytes of
    // the page are touched. A wrong type on a later page throws after the earlier pages have been
    // transferred.
    TQorDiskPageHeader header{};
    LPageManager.ReadPageRegion(&header, pageNo, 0, sizeof header);
    const uint16_t type = header.PageType;
    if (type != static_cast<uint16_t>(FPageTypeID))
      throw EQorException(err::DFileWrongPageType, "Invalid PageType found: %d but expecting: %d",
                          {type, static_cast<int32_t>(FPageTypeID)});
    // Bytes left in this page. With d = 4000, 30 bytes at position 3980 go as 10 in the first page
    // and 20 in the second.
    const int32_t room = static_cast<int32_t>(LPageManager.PageHeaderSize() + d - offset);
    const int32_t part = std::min(count - done, room);
    if (write)
      LPageManager.WritePageRegion(bytes + done, pageNo, offset, static_cast<uint16_t>(part));
    else
      LPageManager.ReadPageRegion(bytes + done, pageNo, offset, static_cast<uint16_t>(part));
    done += part;
  }
}

void TQorInternalDBDirectAccessFile::ReadBuffer(void* buffer, int32_t count, int32_t position) {
  CheckOpen("DirectReadBuffer");
  Transfer(buffer, count, position, false);
}

void TQorInternalDBDirectAccessFile::WriteBuffer(const void* buffer, int32_t count,
                                                 int32_t position) {
  CheckOpen("DirectWriteBuffer");
  // Dropping const does no harm: with write set, Transfer hands the buffer to WritePageRegion and
  // stores nothing in it.
  Transfer(const_cast<void*>(buffer), count, position, true);
}

// Byte 0 belongs to the page header, while Locate gives offsets past that header, so the lock on
// the file never meets a lock taken by LockByte.
bool TQorInternalDBDirectAccessFile::LockFile() {
  CheckOpen("LockFile");
  return LPageManager.LockPageByte(FStartPageNo, 0);
}

bool TQorInternalDBDirectAccessFile::UnlockFile() {
  CheckOpen("UnlockFile");
  return LPageManager.UnlockPageByte(FStartPageNo, 0);
}

// Locks the byte where it lies in the database file without reading or changing it. A position
// beyond the pages held throws from Locate; false is left to mean that the lock was not obtained.
bool TQorInternalDBDirectAccessFile::LockByte(int32_t byteNo) {
  CheckOpen("LockByte");
  int32_t page = 0;
  uint16_t offset = 0;
  Locate(byteNo, page, offset);
  return LPageManager.LockPageByte(page, offset);
}

bool TQorInternalDBDirectAccessFile::UnlockByte(int32_t byteNo) {
  CheckOpen("UnlockByte");
  int32_t page = 0;
  uint16_t offset = 0;
  Locate(byteNo, page, offset);
  return LPageManager.UnlockPageByte(page, offset);
}

bool TQorInternalDBDirectAccessFile::IsByteLocked(int32_t byteNo) {
  CheckOpen("IsByteLocked");
  int32_t page = 0;
  uint16_t offset = 0;
  Locate(byteNo, page, offset);
  return LPageManager.IsPageByteLocked(page, offset);
}

// Tests the region page by page and stops at the first locked part, since neighbouring bytes of
// this file may lie in pages far apart. An empty region counts as unlocked.
bool TQorInternalDBDirectAccessFile::IsRegionLocked(int32_t byteNo, int32_t byteCount) {
  CheckOpen("IsRegionLocked");
  if (byteCount <= 0) return false;
  const int64_t d = LPageManager.PageDataSize();
  int64_t n = byteNo;
  const int64_t end = int64_t{byteNo} + byteCount;
  while (n < end) {
    int32_t page = 0;
    uint16_t offset = 0;
    Locate(n, page, offset);
    // Bytes from n to the end of its page. With d = 4000, ten bytes from 3985 are tested as 5 in
    // the first page and 5 from position 3990 in the second.
    const int64_t inPage = d - (n + 10) % d;
    const int64_t part = std::min(end - n, inPage);
    if (LPageManager.IsPageRegionLocked(page, offset, static_cast<uint16_t>(part))) return true;
    n += part;
  }
  return false;
}

// ---- system directory ----

void TQorSystemDirectory::CreateDirectory() {
  FFile.CreateFile(TQorSessionID::System);
  // LoadDirectory and SaveDirectory open this fixed page without looking it up, so the directory
  // must be created when the next page handed out is that one.
  if (FFile.StartPageNo() != SystemDirectoryPageNo)
    throw EQorException(err::SystemDirectoryNotOnPage2,
                        "Error Creating SystemDirectory. SystemDirectoryPageNo=%d. Real PageNo=%d.",
                        {FFile.StartPageNo(), SystemDirectoryPageNo});
  FItems.clear();
}

// Changes the list in memory alone; SaveDirectory must follow to put the entry in the file.
// Nothing stops a second entry of the same type, but GetFileFirstPageNo returns the first.
void TQorSystemDirectory::CreateFile(TQorDBFileType fileType, int32_t firstPageNo) {
  FItems.push_back(TQorSystemDirectoryListItem{fileType, firstPageNo});
}

// Writes the whole list over the old contents, uncompressed. The records go out as they lie in
// memory, so their layout is part of the file format.
void TQorSystemDirectory::SaveDirectory() {
  FFile.OpenFile(SystemDirectoryPageNo);
  FFile.WriteFile(TQorSessionID::System, FItems.data(),
                  static_cast<int32_t>(FItems.size() * sizeof(TQorSystemDirectoryListItem)),
                  acaNone, 0);
}

// FItems is replaced at the very end, so a read that throws leaves the former list in place. Bytes
// at the end that do not fill a record are dropped by the division.
void TQorSystemDirectory::LoadDirectory() {
  FFile.OpenFile(SystemDirectoryPageNo);
  std::vector<uint8_t> contents;
  FFile.ReadAll(TQorSessionID::System, contents);
  std::vector<TQorSystemDirectoryListItem> items(contents.size() /
                                                 sizeof(TQorSystemDirectoryListItem));
  if (!items.empty()) std::memcpy(items.data(), contents.data(), items.size() * sizeof items[0]);
  FItems = std::move(items);
}

// Returns -1 for a type the directory does not list, so callers must test the result before using
// it as a page.
int32_t TQorSystemDirectory::GetFileFirstPageNo(TQorDBFileType fileType) const {
  for (const auto& item : FItems)
    if (item.FileID == fileType) return item.FirstPageNo;
  return -1;
}

// ---- active sessions ----

int32_t TQorActiveSessionsFile::CreateFile(int32_t maxSessionCount) {
  // The file is one byte long for each connection allowed. The bytes stay zero: a connection is
  // shown by the lock on its byte, not by a value.
  const int32_t start = FFile.CreateFile(maxSessionCount);
  FFile.CloseFile();
  return start;
}

// The recorded size limits the slots because a file of one page reports its whole data area as
// FileSize; the smaller of the two also keeps slot numbers within the pages held.
void TQorActiveSessionsFile::OpenFile(int32_t startPageNo) {
  FFile.OpenFile(startPageNo);
  FMaxSessionCount = std::max(0, std::min(FFile.GetSize(), FFile.FileSize()));
}

// Retries the lock and returns false when the wait runs out. Connecting then fails, while
// disconnecting and counting go on without it.
bool TQorActiveSessionsFile::WaitForFileLock() {
  return TQorDiskPageManager::RepeatUntilSuccess(4500, 20, [&] { return FFile.LockFile(); });
}

// Without multi-user mode no byte is locked and the session number is 0; MultiUserDisconnect skips
// its work under the same condition, so the two must see the same mode.
int32_t TQorActiveSessionsFile::MultiUserConnect() {
  if (!LPageManager.MultiUser()) return 0;
  return TakeSlot();
}

// Takes a slot whatever the mode, unlike MultiUserConnect. The number returned has to go back
// through ReaderDisconnect.
int32_t TQorActiveSessionsFile::ReaderConnect() {
  return TakeSlot();
}

void TQorActiveSessionsFile::ReaderDisconnect(int32_t slot) {
  ReleaseSlot(slot);
}

// Finds the first free byte and locks it, all under the file lock; the index of the byte is the
// session number.
int32_t TQorActiveSessionsFile::TakeSlot() {
  // A wait that runs out takes no slot: a byte taken now could not be told from a held one.
  if (!WaitForFileLock())
    throw EQorException(err::SessionsFileLocked, "Cannot connect session. Sessions file is locked");
  int32_t session = -1;
  // A byte this handle already holds is another session's, as another program's would be.
  for (int32_t i = 0; i < FMaxSessionCount; ++i)
    if (!FFile.IsByteLocked(i) && FFile.LockByte(i)) {
      session = i;
      break;
    }
  // Released before the result is looked at, so that a full file does not leave the lock behind
  // when the error is thrown.
  const bool released = FFile.UnlockFile();
  if (session < 0)
    throw EQorException(err::SessionsFull,
                        "Cannot connect session. Maximum connections quantity exceeded or "
                        "database is open in single-user mode");
  if (!released) {
    // The caller gets an exception and no number, so nobody could give this slot back later.
    FFile.UnlockByte(session);
    throw EQorException(err::SessionsUnlockConnect, "Cannot unlock sessions file");
  }
  return session;
}

void TQorActiveSessionsFile::MultiUserDisconnect(int32_t sessionID) {
  if (!LPageManager.MultiUser()) return;
  ReleaseSlot(sessionID);
}

// Goes on even when the file lock was not obtained, because keeping the slot would block it for
// others. A failure to free the slot is reported ahead of a failure to release the file lock.
void TQorActiveSessionsFile::ReleaseSlot(int32_t sessionID) {
  const bool locked = WaitForFileLock();
  // The range test comes first, since Locate throws for a number such as -1 and the file lock
  // would then stay held.
  const bool ok = sessionID >= 0 && sessionID < FMaxSessionCount && FFile.UnlockByte(sessionID);
  const bool released = !locked || FFile.UnlockFile();
  if (!ok) throw EQorException(err::SessionsDisconnect, "Cannot disconnect session");
  if (!released) throw EQorException(err::SessionsUnlockDisconnect, "Cannot unlock sessions file");
}

// Succeeds when no slot is locked, and then locks them all, so that TakeSlot finds none free for
// anyone else. Test and locking happen under the file lock, which keeps a connection from slipping
// in between. False means that somebody is connected.
bool TQorActiveSessionsFile::SingleUserConnect() {
  if (!WaitForFileLock())
    throw EQorException(err::SessionsFileLocked, "Cannot connect session. Sessions file is locked");
  bool result = false;
  if (!FFile.IsRegionLocked(0, FMaxSessionCount)) {
    result = true;
    for (int32_t i = 0; i < FMaxSessionCount; ++i) FFile.LockByte(i);
  }
  if (!FFile.UnlockFile())
    throw EQorException(err::SessionsUnlockSingle, "Cannot unlock sessions file");
  return result;
}

// Frees the slots even when the wait for the file lock ran out, and releases that lock only if it
// was obtained.
void TQorActiveSessionsFile::SingleUserDisconnect() {
  const bool locked = WaitForFileLock();
  for (int32_t i = 0; i < FMaxSessionCount; ++i) FFile.UnlockByte(i);
  if (locked && !FFile.UnlockFile())
    throw EQorException(err::SessionsUnlockSingleDisconnect, "Cannot unlock sessions file");
}

// Counts locked slots, so a program connected alone counts once for each slot it holds. If the
// file lock was not obtained the count is still made, and a connection coming or going meanwhile
// may be missed.
int32_t TQorActiveSessionsFile::GetDBFileConnectionsCount() {
  const bool locked = WaitForFileLock();
  int32_t count = 0;
  for (int32_t i = 0; i < FMaxSessionCount; ++i)
    if (FFile.IsByteLocked(i)) ++count;
  if (locked && !FFile.UnlockFile())
    throw EQorException(err::SessionsUnlockCount, "Cannot unlock sessions file");
  return count;
}

// ---- table list ----

int32_t TQorTableListFile::CreateFile() {
  // The transacted file refuses to create while it has a start page, so the one in use is let go
  // first; its pages are not deleted.
  FFile.CloseFile();
  FFile.CreateFile(TQorSessionID::System);
  FItems.clear();
  return FFile.StartPageNo();
}

// Sets the start page and reads no entries: FItems stays as it was until Load is called, and the
// lookups work on FItems alone.
void TQorTableListFile::OpenFile(int32_t startPageNo) {
  if (FFile.StartPageNo() != -1)
    throw EQorException(err::TableListOpen, "Table list file already opened.");
  FFile.OpenFile(startPageNo);
}

void TQorTableListFile::CloseFile() {
  FFile.CloseFile();
  FItems.clear();
}

// Replaces the list in memory with the one in the file; additions, removals and renames not yet
// saved are lost. If the read throws, the old list stays.
void TQorTableListFile::Load() {
  std::vector<uint8_t> contents;
  FFile.ReadAll(TQorSessionID::System, contents);
  std::vector<TQorTableListItem> items(contents.size() / sizeof(TQorTableListItem));
  if (!items.empty()) std::memcpy(items.data(), contents.data(), items.size() * sizeof items[0]);
  FItems = std::move(items);
}

// Writes the whole list. AddTable, RemoveTable and RenameTable change memory only, so their caller
// must Load before and Save after, under a lock that keeps other programs from saving in between.
void TQorTableListFile::Save() {
  FFile.WriteFile(TQorSessionID::System, FItems.data(),
                  static_cast<int32_t>(FItems.size() * sizeof(TQorTableListItem)), acaNone, 0);
}

// Returns an index into FItems or -1; the index holds until the list next changes. Names are cut
// to 255 bytes because the stored length is a single byte, so two names alike up to there mean the
// same table.
int32_t TQorTableListFile::Find(const std::string& tableName) const {
  // Lists written when only ASCII letters were folded may hold two names differing in the case
  // of accented letters: the exact spelling reaches each of them.
  const std::string exact = tableName.substr(0, 255);
  for (size_t i = 0; i < FItems.size(); ++i)
    if (NameOf(FItems[i]) == exact) return static_cast<int32_t>(i);
  // The folded comparison runs after the exact one has failed on the whole list, so an exact match
  // further down wins over a folded one nearer the front.
  const std::string wanted = Upper(exact);
  for (size_t i = 0; i < FItems.size(); ++i)
    if (Upper(NameOf(FItems[i])) == wanted) return static_cast<int32_t>(i);
  return -1;
}

void TQorTableListFile::AddTable(int32_t tableID, const std::string& tableName,
                                 int32_t metadataFilePageNo, int32_t mostUpdatedFilePageNo,
                                 int32_t locksFilePageNo) {
  if (Find(tableName) >= 0)
    throw EQorException(err::TableListExists, "Cannot create table. Table '%s' already exists",
                        {tableName});
  // Zeroed first, so the bytes behind a short name go into the file as zeros.
  TQorTableListItem item{};
  const std::string name = tableName.substr(0, 255);
  item.TableNameLength = static_cast<uint8_t>(name.size());
  std::memcpy(item.TableName, name.data(), name.size());
  item.TableID = tableID;
  item.MetaDataFilePageNo = metadataFilePageNo;
  item.MostUpdatedFilePageNo = mostUpdatedFilePageNo;
  item.LocksFilePageNo = locksFilePageNo;
  FItems.push_back(item);
}

// Answers from the list in memory. When the table is missing it throws before any output argument
// is set.
void TQorTableListFile::OpenTable(const std::string& tableName, int32_t& tableID,
                                  int32_t& metadataFilePageNo, int32_t& mostUpdatedFilePageNo,
                                  int32_t& locksFilePageNo) {
  const int32_t i = Find(tableName);
  if (i < 0) throw EQorException(err::TableListMissingOpen, "Table '%s' not exists.", {tableName});
  const auto& item = FItems[static_cast<size_t>(i)];
  tableID = item.TableID;
  metadataFilePageNo = item.MetaDataFilePageNo;
  mostUpdatedFilePageNo = item.MostUpdatedFilePageNo;
  locksFilePageNo = item.LocksFilePageNo;
}

void TQorTableListFile::RemoveTable(const std::string& tableName) {
  const int32_t i = Find(tableName);
  if (i < 0)
    throw EQorException(err::TableListMissingRemove, "Table '%s' not exists.", {tableName});
  // The table's files are gone by now: a second entry of its name, or one naming any of its
  // files, would still lead to their freed pages, which the next table made would take.
  const TQorTableListItem& gone = FItems[static_cast<size_t>(i)];
  // Names alike in ASCII letters only: two names differing in the case of accented ones may be
  // two tables of an older list, each with files of its own.
  const std::string name = rtl::UpperCase(NameOf(gone));
  // Compared without regard to the kind of file: a page that is one table's metadata file and
  // another's locks file counts as shared too.
  const int32_t files[] = {gone.MetaDataFilePageNo, gone.MostUpdatedFilePageNo,
                           gone.LocksFilePageNo};
  for (size_t j = 0; j < FItems.size(); ++j) {
    if (j == static_cast<size_t>(i)) continue;
    const TQorTableListItem& other = FItems[j];
    bool shared = rtl::UpperCase(NameOf(other)) == name;
    for (int32_t page :
         {other.MetaDataFilePageNo, other.MostUpdatedFilePageNo, other.LocksFilePageNo})
      shared = shared || std::find(std::begin(files), std::end(files), page) != std::end(files);
    if (shared)
      throw EQorException(err::TableListShared,
                          "Cannot remove table '%s': the table list names it twice or another "
                          "table shares its files. The database needs repair",
                          {tableName});
  }
  // Reached when no other entry clashes, so a refusal leaves the list unchanged. The reference
  // gone must not be used after this.
  FItems.erase(FItems.begin() + i);
}

void TQorTableListFile::RenameTable(const std::string& tableName, const std::string& newTableName) {
  const int32_t i = Find(tableName);
  if (i < 0)
    throw EQorException(err::TableListMissingRename, "Table '%s' not exists.", {tableName});
  // Under the tables lock, where another program may have made a table of the new name since
  // the caller looked: the list would name two tables alike, one of them out of reach.
  const int32_t taken = Find(newTableName);
  // Finding the same entry is allowed, so that a table can be renamed from "orders" to "Orders".
  if (taken >= 0 && taken != i)
    throw EQorException(err::TableListExists, "Cannot rename table. Table '%s' already exists",
                        {newTableName});
  auto& item = FItems[static_cast<size_t>(i)];
  const std::string name = newTableName.substr(0, 255);
  // Clears what a longer old name would leave behind: "Customers" renamed to "Jobs" would
  // otherwise keep "omers" in the stored bytes.
  std::memset(item.TableName, 0, sizeof item.TableName);
  item.TableNameLength = static_cast<uint8_t>(name.size());
  std::memcpy(item.TableName, name.data(), name.size());
}

bool TQorTableListFile::TableExists(const std::string& tableName) {
  return Find(tableName) >= 0;
}

// Gives the spelling kept in the list, which may differ in case from the one asked for; an empty
// string means no such table.
std::string TQorTableListFile::ListedName(const std::string& tableName) const {
  const int32_t i = Find(tableName);
  return i < 0 ? std::string() : NameOf(FItems[static_cast<size_t>(i)]);
}

// Loads the list from the file first, so the names are current, but changes made in memory and not
// yet saved are discarded.
void TQorTableListFile::GetTablesList(std::vector<std::string>& list) {
  Load();
  list.clear();
  for (const auto& item : FItems) list.emplace_back(item.TableName, item.TableNameLength);
}

}  // namespace qor
