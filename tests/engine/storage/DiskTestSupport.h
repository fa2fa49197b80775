// What the database-file tests share: opening managers over a file system, writing and checking
// pages whose data says which value they hold (at both ends, so a torn page reads as neither).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "engine/storage/DiskErrors.h"
#include "engine/storage/DiskPageManager.h"
#include "engine/storage/FreeSpaceManager.h"
#include "platform/files/FileSeam.h"
#include "platform/rtl/Clock.h"

namespace disktest {

using qor::TQorDiskPageManager;
using qor::TQorPageNo;
using qor::TQorSessionID;
constexpr auto kRecord = qor::TQorPageType::ptTableRecord;
constexpr auto kAny = qor::TQorPageType::ptAny;

inline TQorPageNo No(int32_t n) {
  return static_cast<TQorPageNo>(n);
}
inline TQorSessionID Session(int32_t n) {
  return static_cast<TQorSessionID>(n);
}

// Data of a page holding `value`: the value at both ends and a pattern between.
inline void Put(qor::TQorPage* p, uint64_t value) {
  uint8_t* d = p->PageData();
  const int32_t n = p->PageDataSize();
  for (int32_t i = 0; i < n; ++i) d[i] = static_cast<uint8_t>(value * 7 + i);
  std::memcpy(d, &value, 8);
  std::memcpy(d + n - 8, &value, 8);
}
// The value a page holds, or ~0 when its two ends differ or the pattern is broken.
inline uint64_t Get(const qor::TQorPage* p) {
  const uint8_t* d = p->PageData();
  const int32_t n = p->PageDataSize();
  uint64_t a, b;
  std::memcpy(&a, d, 8);
  std::memcpy(&b, d + n - 8, 8);
  if (a != b) return ~uint64_t{0};
  for (int32_t i = 8; i < n - 8; ++i)
    if (d[i] != static_cast<uint8_t>(a * 7 + i)) return ~uint64_t{0};
  return a;
}

// Lock waits do not sleep while it lives (a wait that cannot succeed ends at once).
class TNoSleep {
 public:
  TNoSleep() : saved_(rtl::SetSleeper(std::make_unique<rtl::CountingSleeper>())) {}
  ~TNoSleep() { rtl::SetSleeper(std::move(saved_)); }

 private:
  std::unique_ptr<rtl::ISleeper> saved_;
};

struct TOpen {
  std::unique_ptr<TQorDiskPageManager> pm;
  bool readOnly = false, repairNeeded = false, multiUser = false;
};

inline TOpen OpenDb(files::IFileSystem& fs, const std::string& name,
                    const qor::TQorPassword& password = {}, bool exclusive = false,
                    bool multiUser = true) {
  TOpen o;
  o.pm = std::make_unique<TQorDiskPageManager>(fs);
  o.multiUser = multiUser;
  o.pm->OpenDatabase(name, password, o.readOnly, o.repairNeeded, exclusive, o.multiUser);
  return o;
}

inline void CreateDb(files::IFileSystem& fs, const std::string& name,
                     const qor::TQorPassword& password = {}, uint16_t pageSize = 4096,
                     uint16_t extent = 8) {
  TQorDiskPageManager pm(fs);
  pm.CreateAndOpenDatabase(name, password, pageSize, extent);
  pm.CloseDatabase();
}

// Adds a page holding `value` for the session; its number.
inline int32_t AddValue(TQorDiskPageManager& pm, TQorSessionID s, uint64_t value) {
  qor::TQorPagePin p = pm.AddPage(s, kRecord);
  Put(p.get(), value);
  return qor::ToInt(p->PageNo());
}
inline void SetValue(TQorDiskPageManager& pm, TQorSessionID s, int32_t n, uint64_t value) {
  qor::TQorPagePin p = pm.GetPage(s, No(n), kRecord, qor::TQorSynchronize::Allowed);
  Put(p.get(), value);
  p.MarkDirty();
}
inline uint64_t ValueOf(TQorDiskPageManager& pm, TQorSessionID s, int32_t n) {
  qor::TQorPagePin p = pm.GetPage(s, No(n), kRecord, qor::TQorSynchronize::Allowed);
  return Get(p.get());
}

// Whether the maps mark the page in use (through the free-space manager).
inline bool InUse(TQorDiskPageManager& pm, int32_t n) {
  return pm.FreeSpaceManager()->GetPageUsageFromPFS(n);
}

}  // namespace disktest
