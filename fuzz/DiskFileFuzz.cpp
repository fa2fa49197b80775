// libFuzzer target of the database file: the bytes are a database file (and, on request, a
// rollback journal beside it) on the in-memory file system, opened, read page by page, given
// new pages and changed. Anything may be refused, but only with EQorException; nothing may be
// read or written past a buffer. The first byte: bit 0 opens with a password, bit 1 splits the
// rest into file and journal at the offset in the next two bytes, bits 4-6 pick the cipher.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/storage/DiskPageManager.h"
#include "engine/storage/FreeSpaceManager.h"
#include "platform/files/FileSeam.h"
#include "platform/rtl/Clock.h"

namespace {

using namespace qor;

constexpr TQorSessionID kSession{1};

// Lock waits in this process never sleep.
struct TNoSleep {
  TNoSleep() { rtl::SetSleeper(std::make_unique<rtl::CountingSleeper>()); }
};

void Exercise(TQorDiskPageManager& pm) {
  const int32_t total = std::min<int32_t>(pm.TotalPageCount(), 48);
  for (int32_t n = 0; n < total; ++n) {
    try {
      TQorPagePin p = pm.GetPage(kSession, static_cast<TQorPageNo>(n), TQorPageType::ptAny,
                                 TQorSynchronize::Allowed);
      if (n % 3 == 0) {
        p->PageData()[0] ^= 1;
        p.MarkDirty();
      }
    } catch (const EQorException&) {
    }
  }
  try {
    for (int i = 0; i < 3; ++i) pm.AddPage(kSession, TQorPageType::ptTableRecord);
    pm.ApplyChanges(kSession);
    if (total > 3) pm.RemovePage(kSession, static_cast<TQorPageNo>(total - 1));
    pm.ApplyChanges(kSession);
  } catch (const EQorException&) {
    pm.CancelChanges(kSession);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static TNoSleep noSleep;
  if (size < 3) return 0;
  const std::uint8_t flags = data[0];
  std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  files::TMemoryFileSystem fs;
  const std::string name = "/fuzz/db.qdb";
  if (flags & 2) {
    const size_t at = std::min<size_t>(
        rest.size(), size_t(std::uint8_t(rest[0])) | size_t(std::uint8_t(rest[1])) << 8);
    fs.Put(TQorDiskPageManager::JournalName(name), rest.substr(at));
    rest.resize(at);
  }
  fs.Put(name, rest);
  TQorPassword password;
  if (flags & 1) password = {"fuzz", static_cast<TQorCryptoAlgorithm>((flags >> 4) & 7)};
  TQorDiskPageManager pm(fs);
  bool readOnly = false, repair = false, multiUser = (flags & 4) != 0;
  try {
    pm.OpenDatabase(name, password, readOnly, repair, (flags & 8) != 0, multiUser);
  } catch (const EQorException&) {
    return 0;
  }
  Exercise(pm);
  pm.CancelChanges(kSession);
  return 0;
}
