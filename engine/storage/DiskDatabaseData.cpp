#include "engine/storage/DiskDatabaseData.h"

#include <atomic>

namespace qor {

namespace {
std::atomic<TQorDiskDatabaseMaker> gMaker{nullptr};
}  // namespace

void SetDiskDatabaseMaker(TQorDiskDatabaseMaker maker) {
  gMaker.store(maker);
}
TQorDiskDatabaseMaker DiskDatabaseMaker() {
  return gMaker.load();
}

}  // namespace qor
