// The stored BLOB values of a disk table, in pages of type 11 whose header ObjectID is the
// table's identifier. A value is the bytes of its compressed stream (DataSize of them) with its
// block count and uncompressed size; it is named by a TQorPageItemID.
//
// Small values (DataSize + 24 < D, D the page data size) share pages:
//   0  2  BlobCount (UInt16); entries back to back from offset 2, each:
//      0 2 ItemID (Int16, the PageItemNo)  2 4 NumBlocks  6 8 DataSize  14 8 UncompressedSize
//      22 DataSize bytes
// ItemIDs -1 (large values) and 255 (read by older files' rule as possibly large) are never
// given. The B-tree of BLOB pages holds the bytes allocated on each small page.
//
// Large values (PageItemNo 0xFFFF) have pages of their own: the first holds the 22-byte header
// at 0, a locator at 22 (ListPageNo Int32, ListOffset UInt16, PageCount Int32) and the value's
// first bytes from 32; the rest continues at 0 of further pages. The page list (PageCount Int32
// numbers, first page included) starts at ListOffset of ListPageNo, right behind the value when
// room is left there, and continues at 0 of pages chained through NextPageNo.
//
// Stored headers are not trusted: entries lie within their page, sizes within their pages and
// lists within the file, and nothing is allocated that the file could not hold (20162).
// Not thread-safe: the table object serialises calls. Errors: EQorException.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "engine/core/BTreePageIndexes.h"
#include "engine/core/Streams.h"
#include "engine/storage/DiskPageManager.h"
#include "engine/storage/Managers.h"
#include "engine/storage/TableData.h"

namespace qor {

struct TQorStoredBlob {
  int32_t NumBlocks = 0;
  int64_t UncompressedSize = 0;
  std::vector<uint8_t> Data;
};

// A view of one small BLOB page; the page stays the caller's.
class TQorSmallBlobPage {
 public:
  static constexpr int32_t EntryHeaderSize = 22;
  // 20162 when the stored entries do not lie within the page.
  explicit TQorSmallBlobPage(TQorPage& page);

  int32_t BlobCount() const { return static_cast<int32_t>(offsets_.size()); }
  // Bytes used by the count and the entries.
  int32_t UsedSize() const { return end_; }
  // Data offset of the entry with the ItemID, or -1.
  int32_t Find(int16_t itemID) const;
  // The ItemID the next value gets: from BlobCount upward, the first unused (never -1 or 255).
  int16_t NewItemID() const;
  // Appends an entry (20290 when it does not fit); its ItemID.
  int16_t Add(const uint8_t* data, int64_t dataSize, int32_t numBlocks, int64_t uncompressedSize);
  // 20171 when absent; the entry's 22 + DataSize bytes.
  int32_t Remove(int16_t itemID);
  void Read(int16_t itemID, TQorStoredBlob& blob) const;  // 20162 when absent

 private:
  void Parse();
  uint8_t* data_;
  int32_t size_;
  std::vector<int32_t> offsets_;
  int32_t end_ = 2;
};

// A BLOB value held with a record buffer: read from its pages or given by the caller, until it
// is written, cleared or dropped. A record buffer's BLOB slot (10 bytes) holds the stored
// value's TQorPageItemID (6 bytes; PageNo 0 or -1: none stored) and a 32-bit handle of a cached
// value; a handle the manager does not list counts as none.
struct TQorDiskBLOBCache {
  int32_t NumBlocks = 0;
  int64_t UncompressedSize = 0;
  bool Modified = false;
  std::vector<uint8_t> BlobData;
};

// Appends size bytes of stream, read from position from, to out (no zero fill of the room
// first); the stream's position is kept. False when the stream ends early.
bool AppendStreamBytes(TQorStream& stream, int64_t from, int64_t size, std::vector<uint8_t>& out);

// Values a store wrote, by field number, kept for a change that may have to cache them again.
using TQorWrittenBlobs = std::map<int32_t, std::unique_ptr<TQorDiskBLOBCache>>;

class TQorDiskBlobManager {
 public:
  // Without a field manager only the value-level calls are usable; without a record manager
  // Empty and Delete are not (neither is owned).
  TQorDiskBlobManager(TQorDiskPageManager& pageManager, int32_t tableID,
                      TQorBaseFieldManager* fieldManager = nullptr,
                      TQorBaseRecordManager* recordManager = nullptr);
  void SetRecordManager(TQorBaseRecordManager* recordManager) { LRecordManager = recordManager; }

  // While set, WriteBlob hands the values it stored here (by field number) instead of freeing
  // them: a change that fails later caches them again without having copied them beforehand.
  TQorWrittenBlobs* KeepWritten = nullptr;

  // ---- record buffers ----
  // Reads the stored value into the cache unless one is cached; 20162 when unreadable.
  void ReadBlob(TQorSessionID sessionID, uint8_t* recordBuffer, int32_t fieldNo);
  // Stores a cached value marked modified (deleting the older one) and drops it from the buffer.
  void WriteBlob(TQorSessionID sessionID, uint8_t* recordBuffer, int32_t fieldNo);
  // Deletes the stored value of a field that is not null.
  void DeleteBlob(TQorSessionID sessionID, uint8_t* recordBuffer, int32_t fieldNo);
  void WriteBlobs(TQorSessionID sessionID, uint8_t* recordBuffer);
  void DeleteBlobs(TQorSessionID sessionID, uint8_t* recordBuffer);
  // Replaces the cached value with a copy (Modified set); compressedSize 0 sets the null bit.
  void SetDirectBlobInfoFromRecordBuffer(uint8_t* recordBuffer, int32_t fieldNo,
                                         const uint8_t* data, int64_t compressedSize,
                                         int32_t numBlocks, int64_t uncompressedSize);
  void SetDirectBlobInfoFromRecordBuffer(uint8_t* recordBuffer, int32_t fieldNo,
                                         const TQorPartialTemporaryBLOBDescriptor& descriptor,
                                         const uint8_t* blobData);
  // The same, taking the bytes over instead of copying them.
  void SetDirectBlobInfoFromRecordBuffer(uint8_t* recordBuffer, int32_t fieldNo,
                                         std::vector<uint8_t>&& data, int32_t numBlocks,
                                         int64_t uncompressedSize);
  // The cached value, read first when needed; null for a null field. 20291 when the stored
  // value cannot be read.
  const TQorDiskBLOBCache* GetDirectBlobInfoFromRecordBuffer(TQorSessionID sessionID,
                                                             uint8_t* recordBuffer,
                                                             int32_t fieldNo);
  // The same as a descriptor and the cached bytes (null and a zero descriptor for a null field
  // or an empty value); the bytes stay the cache's until the value is written or cleared.
  void GetDirectBlobInfoFromRecordBuffer(TQorSessionID sessionID, uint8_t* recordBuffer,
                                         int32_t fieldNo,
                                         TQorPartialTemporaryBLOBDescriptor& descriptor,
                                         const uint8_t*& blobData);
  // The value of a field's BLOB stream (a local BLOB stream over a compressed one, or a
  // compressed one): when the stream was changed (opened to write, or marked Modified) its
  // stored form replaces the cached value, Modified set; an empty stream sets the null bit.
  // 41321 for a stream holding no compressed BLOB.
  void CopyBlobFromStreamToRecordBuffer(uint8_t* recordBuffer, int32_t fieldNo, TQorStream& stream);
  // Writes the value's stored form (the cached one, else the stored one, which is not cached)
  // to the stream at its position; the descriptor gets NumBlocks, UncompressedSize and the
  // bytes written. A null field or one without a value writes nothing and gives a zero
  // descriptor. 20162 when the stored value cannot be read.
  void CopyBlobFromRecordBufferToStream(TQorSessionID sessionID, uint8_t* recordBuffer,
                                        int32_t fieldNo,
                                        TQorPartialTemporaryBLOBDescriptor& descriptor,
                                        TQorStream& stream);
  // The value cached for the field, without reading anything; null when none is.
  const TQorDiskBLOBCache* CachedValue(const uint8_t* recordBuffer, int32_t fieldNo) const {
    return Cached(recordBuffer, BlobField(fieldNo));
  }
  // Drops the cached value unless it is modified and forceClear is false.
  void ClearBlobInRecordBuffer(uint8_t* recordBuffer, int32_t fieldNo, bool forceClear);
  // 20150 while cached values are still listed.
  void CheckBlobCacheReleased() const;
  int32_t CachedValueCount() const { return static_cast<int32_t>(FBlobCacheList.size()); }
  static TQorPageItemID GetBlobID(const uint8_t* recordBuffer, const TQorFieldDef& def);

  void CreateBlobPageIndex();
  // Deletes the BLOB values of every record of the record manager and empties the index
  // (records and their pages stay: the record manager empties them). A damaged value does not
  // stop it: the table's BLOB pages are then released by a walk of the file. 41324 without a
  // record manager.
  void Empty(TQorSessionID sessionID);
  // Empty, then the index dropped.
  void Delete(TQorSessionID sessionID);
  // Deletes the record's stored values as DeleteBlobs does, passing over a value too damaged to
  // be deleted (the rest still go); false when one was passed over. Other failures raise.
  bool DeleteBlobsPassingDamage(TQorSessionID sessionID, uint8_t* recordBuffer);
  // Releases every page of the file that is one of this table's BLOB pages, for a table all of
  // whose values go when some of them could not be followed to their pages, and empties the
  // directory of pages with room (unless told not to, for a directory dropped next). Walks the
  // whole file; pages that cannot be read are left.
  void ReleaseAllBlobPages(TQorSessionID sessionID, bool emptyDirectory = true);
  void LoadMetadata(TQorStream& stream);
  void SaveMetadata(TQorStream& stream) const;

  // Stores a value (dataSize > 0); its identifier.
  TQorPageItemID StoreBlob(TQorSessionID sessionID, const uint8_t* data, int64_t dataSize,
                           int32_t numBlocks, int64_t uncompressedSize);
  // 20162 when it cannot be read.
  void ReadBlob(TQorSessionID sessionID, const TQorPageItemID& id, TQorStoredBlob& blob);
  // 20171 for a small value that is not there. An older file's ItemID 255 goes as ReadBlob
  // reads it.
  void DeleteBlob(TQorSessionID sessionID, const TQorPageItemID& id);

  static bool IsSmall(int64_t dataSize, int32_t pageDataSize) {
    return dataSize + 24 < pageDataSize;
  }
  static constexpr uint16_t LargeItemNo = 0xFFFF;
  TQorBTreeBlobPageIndex& BlobPageIndex() { return FBlobPageIndex; }

 private:
  struct TLarge {
    TQorStoredBlob Header;
    int64_t DataSize = 0;
    int32_t ListPageNo = -1;
    uint16_t ListOffset = 0;
    int32_t PageCount = 0;
    std::vector<int32_t> DataPages;
    std::vector<int32_t> ListPages;  // pages of the list chain
    int32_t FilePages = 0;           // the file's page count when the layout was read
  };
  TQorPagePin BlobPage(TQorSessionID sessionID, int32_t pageNo);
  // The same, with the file's page count already at hand (one value's many pages).
  TQorPagePin BlobPage(TQorSessionID sessionID, int32_t pageNo, int32_t filePages);
  // A page of this table's BLOBs that is not released.
  bool IsOwnBlobPage(const TQorDiskPageHeader& header) const;
  TQorPageItemID StoreSmall(TQorSessionID, const uint8_t*, int64_t, int32_t, int64_t);
  // Whether a page the directory offers is one of this table's BLOB pages with readable entries.
  bool SmallPageUsable(TQorSessionID sessionID, int32_t pageNo);
  TQorPageItemID StoreLarge(TQorSessionID, const uint8_t*, int64_t, int32_t, int64_t);
  // The header, locator and page list of a large value, all bounded by the file.
  void ReadLargeLayout(TQorSessionID sessionID, int32_t firstPageNo, TLarge& large);
  void ReadSmall(TQorSessionID sessionID, const TQorPageItemID& id, TQorStoredBlob& blob);
  // Whether an older file's value under ItemID 255 reads as a large one first.
  bool OlderValueLooksLarge(TQorSessionID sessionID, int32_t pageNo);
  // Deletes a value of the kind its ItemID names: 0xFFFF large, any other small.
  void DeleteStored(TQorSessionID sessionID, const TQorPageItemID& id);
  void ReadLarge(TQorSessionID sessionID, int32_t firstPageNo, TQorStoredBlob& blob);
  int32_t D() const { return LPageManager.PageDataSize(); }

  const TQorFieldDef& BlobField(int32_t fieldNo) const;
  bool HasBlobFields() const;
  // The field's cached value replaced by data (Modified set); an empty value sets the null bit.
  void ReplaceCached(uint8_t* recordBuffer, int32_t fieldNo, std::vector<uint8_t>&& data,
                     int32_t numBlocks, int64_t uncompressedSize);
  TQorDiskBLOBCache* Cached(const uint8_t* recordBuffer, const TQorFieldDef& def) const;
  void SetCached(uint8_t* recordBuffer, const TQorFieldDef& def, uint32_t handle);
  static void SetBlobID(uint8_t* recordBuffer, const TQorFieldDef& def, TQorPageItemID id);
  static bool IsNull(const uint8_t* recordBuffer, int32_t fieldNo) {
    return (recordBuffer[fieldNo / 8] & (1u << (fieldNo % 8))) != 0;
  }
  static void SetNull(uint8_t* recordBuffer, int32_t fieldNo, bool value);

  TQorDiskPageManager& LPageManager;
  TQorBTreeBlobPageIndex FBlobPageIndex;
  int32_t FTableID;
  TQorBaseFieldManager* LFieldManager;    // not owned
  TQorBaseRecordManager* LRecordManager;  // not owned
  std::map<uint32_t, std::unique_ptr<TQorDiskBLOBCache>> FBlobCacheList;
  uint32_t FNextHandle = 1;
};

}  // namespace qor
