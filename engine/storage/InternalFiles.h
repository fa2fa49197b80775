// Internal files of the database file: chains of pages read and written like small files, and
// the database-wide files built on them.
//
// Layout (both kinds): the file starts in the data of its first page and continues in the data
// of the pages chained through the page header's NextPageNo (-1 ends it). The first 10 data
// bytes are the file header: 0 the byte 10, 1 Size (Int32, stored bytes), 5 DecompressedSize
// (Int32), 9 CompressionAlgorithm. Byte n of the stored data lies in chain page (n + 10) div D
// at data offset (n + 10) mod D.
//
// A transacted file goes through the page cache in a session (its changes are seen by others
// after the commit); a direct-access file is read and written straight in the file and is mostly
// a field of lock bytes (byte 0 of its first page is its file lock).
//
// Stored headers are not trusted: every chain walk is bounded by the file's pages and refuses a
// loop (20300) and a page of another type (20153, a cached one too); Size is bounded by its chain
// and DecompressedSize by MaxDecompressedSize (20189), so no read allocates more than the file or
// that cap holds.
//
// Not thread-safe: the database object serialises calls. Errors: EQorException.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/Compression.h"
#include "engine/storage/DiskPageManager.h"

namespace qor {

class TQorInternalDBTransactedAccessFile {
 public:
  static constexpr int32_t HeaderSize = 10;
  static constexpr int32_t MaxDecompressedSize = 64 << 20;

  TQorInternalDBTransactedAccessFile(TQorDiskPageManager& pageManager, TQorPageType pageType)
      : LPageManager(pageManager), FPageTypeID(pageType) {}

  int32_t StartPageNo() const { return FStartPageNo; }
  void CreateFile(TQorSessionID sessionID);
  // -1 keeps the current start page.
  void OpenFile(int32_t startPageNo);
  void CloseFile() { FStartPageNo = -1; }
  void DeleteFile(TQorSessionID sessionID, int32_t startPageNo);
  void SetFileSize(TQorSessionID sessionID, int32_t newSize, int32_t decompressedSize,
                   TQorCompressionAlgorithm compressionAlgorithm);
  void GetFileSize(TQorSessionID sessionID, int32_t& size, bool synchronizeAllowed, bool& reloaded,
                   TQorCompressionAlgorithm& compressionAlgorithm, int32_t& decompressedSize);
  int32_t GetSize(TQorSessionID sessionID);
  void WriteFile(TQorSessionID sessionID, const void* buffer, int32_t count,
                 TQorCompressionAlgorithm compressionAlgorithm, uint8_t compressionMode);
  void ReadFile(TQorSessionID sessionID, void* buffer, int32_t count, bool synchronizeAllowed);
  // The whole contents, its size checked against the chain and the cap before anything is
  // allocated.
  void ReadAll(TQorSessionID sessionID, std::vector<uint8_t>& contents);
  void InitFileHeader(TQorSessionID sessionID);
  bool LockFile();
  bool UnlockFile();

  // The chain's page numbers from the start page, bounded by the file (20300).
  std::vector<int32_t> Chain(TQorSessionID sessionID, int32_t startPageNo, bool synchronize);

 private:
  void CheckOpen(const char* operation) const;
  // The header's sizes and the chain, refused unless the chain holds Size and DecompressedSize
  // is within the cap.
  // Every page of the chain is brought up to date once (the start page by the header read);
  // reading it right after needs no second look at the file.
  std::vector<int32_t> CheckedChain(TQorSessionID sessionID, bool synchronizeAllowed, int32_t& size,
                                    int32_t& decompressed, TQorCompressionAlgorithm& algorithm);
  // Reads count bytes of the contents from a chain CheckedChain gave.
  void ReadChain(TQorSessionID sessionID, const std::vector<int32_t>& chain, int32_t size,
                 int32_t decompressed, TQorCompressionAlgorithm algorithm, void* buffer,
                 int32_t count);
  std::vector<int32_t> Chain(TQorSessionID sessionID, int32_t startPageNo, bool synchronize,
                             bool startSynchronized);
  TQorPagePin Page(TQorSessionID sessionID, int32_t pageNo, bool synchronize);
  int32_t PagesFor(int64_t size) const;

  TQorDiskPageManager& LPageManager;
  TQorPageType FPageTypeID;
  int32_t FStartPageNo = -1;
};

class TQorInternalDBDirectAccessFile {
 public:
  TQorInternalDBDirectAccessFile(TQorDiskPageManager& pageManager, TQorPageType pageType)
      : LPageManager(pageManager), FPageTypeID(pageType) {}

  int32_t StartPageNo() const { return FStartPageNo; }
  // Adds the pages in the system session (they reach the file with its commit); the start page.
  int32_t CreateFile(int32_t size);
  void OpenFile(int32_t startPageNo);
  void CloseFile();
  void DeleteFile(int32_t startPageNo);
  int32_t GetSize();
  // The size kept on open (a one-page file counts as a full page).
  int32_t FileSize() const { return FFileSize; }
  int32_t PagesFound() const { return static_cast<int32_t>(FFilePages.size()); }
  void ReadBuffer(void* buffer, int32_t count, int32_t position);
  void WriteBuffer(const void* buffer, int32_t count, int32_t position);
  bool LockFile();
  bool UnlockFile();
  bool LockByte(int32_t byteNo);
  bool UnlockByte(int32_t byteNo);
  bool IsByteLocked(int32_t byteNo);
  bool IsRegionLocked(int32_t byteNo, int32_t byteCount);

 private:
  void CheckOpen(const char* operation) const;
  // Page and page offset of file byte n.
  void Locate(int64_t n, int32_t& pageNo, uint16_t& pageOffset) const;
  // Page numbers of a chain on disk, reading headers without byte 0; at most maxPages. A page
  // of another type is refused (20155), and one a deleted file gave back (20300).
  std::vector<int32_t> DiskChain(int32_t startPageNo, int32_t maxPages);
  void Transfer(void* buffer, int32_t count, int32_t position, bool write);

  TQorDiskPageManager& LPageManager;
  TQorPageType FPageTypeID;
  int32_t FStartPageNo = -1;
  int32_t FFileSize = 0;
  std::vector<int32_t> FFilePages;
};

enum TQorDBFileType : uint8_t { dbftUnknown = 0, dbftTablesList = 1, dbftActiveSessionsList = 2 };

#pragma pack(push, 1)
struct TQorSystemDirectoryListItem {
  uint8_t FileID;
  int32_t FirstPageNo;
};
struct TQorTableListItem {
  uint8_t TableNameLength;
  char TableName[255];
  int32_t TableID;
  int32_t MetaDataFilePageNo;
  int32_t MostUpdatedFilePageNo;
  int32_t LocksFilePageNo;
};
#pragma pack(pop)
static_assert(sizeof(TQorSystemDirectoryListItem) == 5);
static_assert(sizeof(TQorTableListItem) == 272);

// The directory of the database-wide files, a transacted file that always starts at page 2.
class TQorSystemDirectory {
 public:
  static constexpr int32_t SystemDirectoryPageNo = 2;
  explicit TQorSystemDirectory(TQorDiskPageManager& pageManager)
      : FFile(pageManager, TQorPageType::ptFileSystemDirectory) {}

  void CreateDirectory();
  void CreateFile(TQorDBFileType fileType, int32_t firstPageNo);
  void SaveDirectory();
  void LoadDirectory();
  int32_t GetFileFirstPageNo(TQorDBFileType fileType) const;
  const std::vector<TQorSystemDirectoryListItem>& Items() const { return FItems; }

 private:
  TQorInternalDBTransactedAccessFile FFile;
  std::vector<TQorSystemDirectoryListItem> FItems;
};

// One lock byte per session slot; byte 0 of its first page is the file lock.
class TQorActiveSessionsFile {
 public:
  explicit TQorActiveSessionsFile(TQorDiskPageManager& pageManager)
      : LPageManager(pageManager), FFile(pageManager, TQorPageType::ptActiveSessionList) {}

  int32_t CreateFile(int32_t maxSessionCount);
  void OpenFile(int32_t startPageNo);
  void CloseFile() { FFile.CloseFile(); }
  int32_t MaxSessionCount() const { return FMaxSessionCount; }
  // A session number; 20094 when every slot is taken, 41301 (no slot taken) when the file lock
  // stays held by another program for the whole wait.
  int32_t MultiUserConnect();
  void MultiUserDisconnect(int32_t sessionID);
  // A session byte for a single-user opener that may only read the file (another program
  // holds it, or the read-only choice), held as a multi-user session's is: a program that
  // then asks for the file single-user finds a byte held and is kept to reading too, so
  // nobody writes under this one's cached pages. 20094 when every byte is held, that is while
  // another program holds the file single-user (or every slot is taken): such a holder trusts
  // its own pages and takes no table lock, so nothing would tell this reader when a commit of
  // its is whole. 41301 as MultiUserConnect.
  int32_t ReaderConnect();
  void ReaderDisconnect(int32_t slot);
  bool SingleUserConnect();
  void SingleUserDisconnect();
  int32_t GetDBFileConnectionsCount();

 private:
  // Waits for the file lock; false when it stayed held.
  bool WaitForFileLock();
  // Takes the first session byte nobody holds, under the file lock.
  int32_t TakeSlot();
  void ReleaseSlot(int32_t slot);
  TQorDiskPageManager& LPageManager;
  TQorInternalDBDirectAccessFile FFile;
  int32_t FMaxSessionCount = 0;
};

class TQorTableListFile {
 public:
  explicit TQorTableListFile(TQorDiskPageManager& pageManager)
      : FFile(pageManager, TQorPageType::ptTableList) {}

  int32_t CreateFile();
  void OpenFile(int32_t startPageNo);
  void CloseFile();
  void Load();
  void Save();
  void AddTable(int32_t tableID, const std::string& tableName, int32_t metadataFilePageNo,
                int32_t mostUpdatedFilePageNo, int32_t locksFilePageNo);
  void OpenTable(const std::string& tableName, int32_t& tableID, int32_t& metadataFilePageNo,
                 int32_t& mostUpdatedFilePageNo, int32_t& locksFilePageNo);
  // 41302 when another entry has the name or one of the table's files (a damaged list).
  void RemoveTable(const std::string& tableName);
  // 30395 when another table has the new name.
  void RenameTable(const std::string& tableName, const std::string& newTableName);
  bool TableExists(const std::string& tableName);
  // The name the list keeps for the table a name reaches (its exact spelling first, else one
  // alike but for letter case); empty when it reaches none. Of the loaded list.
  std::string ListedName(const std::string& tableName) const;
  void GetTablesList(std::vector<std::string>& list);

 private:
  int32_t Find(const std::string& tableName) const;
  TQorInternalDBTransactedAccessFile FFile;
  std::vector<TQorTableListItem> FItems;
};

}  // namespace qor
