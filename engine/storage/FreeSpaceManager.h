// Which page of the database file a new page gets, which pages are in use, and when the file
// grows and shrinks. Two kinds of map page live in the file (see DiskPageManager.h for where):
//  - PFS (type 3): bit j of data byte i stands for page k * P + 8 * i + j; 1 = in use. A PFS
//    page's own bit is set.
//  - EAM (type 2): extent x of the block owns bits 2 * (x mod 4) and 2 * (x mod 4) + 1 of data
//    byte x div 4: 3 when every page of the extent is in use, 1 otherwise (0: nothing counted).
// Every public call waits for the header lock, re-reads the header, works on the maps straight
// in the file (the maps of a file no other program writes stay read between calls) and writes
// the header when its counts changed. Map bits for pages at or past TotalPageCount are never
// trusted (growth cut by a crash may have left them set): growth clears them, and searches ignore
// them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "engine/core/Pages.h"
#include "engine/core/QorException.h"

namespace qor {

class TQorDiskPageManager;

class TQorDatabaseFreeSpaceManager {
 public:
  TQorDatabaseFreeSpaceManager(TQorDiskPageManager& pageManager, uint16_t pageCountInExtent,
                               int32_t lastUsedPageNo, int32_t totalPageCount);
  ~TQorDatabaseFreeSpaceManager();

  // A page number now marked in use; the argument is not used. 20231 without the header lock.
  int32_t GetPage(int32_t desiredStartPageNo);
  // count page numbers now marked in use, as count calls of GetPage would give them, under one
  // header lock: each map page changed and the header are written once, the maps first. On
  // failure none is handed out and the file's maps are as they were, but for growth.
  void GetPages(int32_t count, std::vector<int32_t>& pages);
  // Marks the page free and shrinks the file when its free tail reaches a step. 20232.
  void FreePage(int32_t pageNo);
  // Cuts every page past the last one the maps mark in use off the file (the head's last page
  // in use is set from the maps too). 20232 without the header lock.
  void TruncateFreeTail();
  bool GetPageUsageFromPFS(int32_t pageNo);
  void CheckPageNoForSystemPages(int32_t pageNo) const;  // 30434
  bool IsSystemPage(int32_t pageNo) const;
  int32_t AddPagesStep() const;
  int32_t DelPagesStep() const { return AddPagesStep(); }
  bool SuppressDBHeaderErrors() const { return FSuppressDBHeaderErrors; }
  void SetSuppressDBHeaderErrors(bool v) { FSuppressDBHeaderErrors = v; }

  int64_t PFSPagesAddressed() const { return FPFSPage_PagesAddressed; }
  int64_t EAMExtentsAddressed() const { return FEAMPage_ExtentsAddressed; }
  int64_t EAMPagesAddressed() const { return FEAMPage_PagesAddressed; }
  int32_t PFSPageNo(int32_t pageNo) const {
    return static_cast<int32_t>(pageNo / FPFSPage_PagesAddressed * FPFSPage_PagesAddressed);
  }
  int32_t EAMPageNoOfBlock(int64_t block) const;
  int32_t EAMPageNo(int32_t pageNo) const {
    return EAMPageNoOfBlock(pageNo / FEAMPage_PagesAddressed);
  }

 private:
  class TOperation;
  TQorPage& Map(int32_t pageNo, uint16_t type, TQorError wrongType);
  void WriteMap(TQorPage& page);
  bool UsageFromPFS(int32_t pageNo);
  bool Bit(TQorPage& pfs, int32_t pageNo) const;
  void SetBit(TQorPage& pfs, int32_t pageNo, bool value);
  void SetPageUsage(int32_t pageNo, bool used);
  void UpdateExtentCode(int32_t pageNo);
  bool SearchEAM(int64_t block, int32_t& result);
  int32_t Grow();
  int32_t FindLastUsed();
  // One page found or grown and marked in use.
  int32_t TakePage();
  void WriteDeferredMaps();

  TQorDiskPageManager& LPageManager;
  int32_t FPageCountInExtent;
  int64_t FPFSPage_PagesAddressed, FEAMPage_ExtentsAddressed, FEAMPage_PagesAddressed;
  int32_t FLastUsedPageNo, FTotalPageCount;
  bool FSuppressDBHeaderErrors = false;
  bool inOperation_ = false;
  // Map pages read during one call; forgotten when it ends, unless the file is opened
  // exclusively (then nobody but this manager writes them and they stay as the file has them).
  std::map<int32_t, std::unique_ptr<TQorPage>> maps_;
  // While GetPages works: the map pages changed and not yet written.
  bool deferWrites_ = false;
  std::set<int32_t> deferred_;
  // What the searches of one call have learned, so that a call taking many pages does not scan
  // every map from its start for each: by PFS page, a page number below which none of its pages
  // is free; by EAM page, an extent index below which every code reads full. Lowered when a bit
  // is cleared or a code turns not full below them; forgotten when a call begins.
  std::map<int32_t, int64_t> pfsFloor_, eamFloor_;
};

}  // namespace qor
