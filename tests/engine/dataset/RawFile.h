// A database file opened page by page, below the tables, for the tests that damage its pages and
// check what a table's operations left in it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/storage/DiskPageManager.h"
#include "engine/storage/FreeSpaceManager.h"

namespace qor::testing_raw {

constexpr auto kIndexPage = static_cast<uint16_t>(TQorPageType::ptTableIndex);
constexpr auto kRecordPage = static_cast<uint16_t>(TQorPageType::ptTableRecord);
constexpr auto kBlobPage = static_cast<uint16_t>(TQorPageType::ptTableBlob);

struct TRawFile {
  TQorDiskPageManager pm;
  explicit TRawFile(const std::string& file) {
    bool readOnly = false, repair = false, multiUser = false;
    pm.OpenDatabase(file, TQorPassword{}, readOnly, repair, true, multiUser);
  }
  ~TRawFile() {
    pm.CloseDatabase();
    pm.Close();
  }
  TQorPagePin Page(int32_t n) {
    return pm.GetPage(TQorSessionID::System, static_cast<TQorPageNo>(n), TQorPageType::ptAny,
                      TQorSynchronize::Allowed);
  }
  // The pages of the type, in use or free, of the object (-2: of any).
  std::vector<int32_t> Pages(uint16_t type, bool used, int32_t object = -2) {
    std::vector<int32_t> pages;
    for (int32_t n = 1; n < pm.PageCount(); ++n) {
      if (pm.IsSystemPageNo(n) || pm.FreeSpaceManager()->GetPageUsageFromPFS(n) != used) continue;
      TQorPagePin p = Page(n);
      if (p->PageHeader()->PageType == type &&
          (object == -2 || p->PageHeader()->ObjectID == object))
        pages.push_back(n);
    }
    return pages;
  }
  void Commit() { pm.ApplyChanges(TQorSessionID::System); }
};

}  // namespace qor::testing_raw
