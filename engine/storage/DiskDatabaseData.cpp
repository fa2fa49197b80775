/*
 * Holds one process-wide maker function pointer, initially the disk engine's, in an atomic so that
 * swaps and reads never tear.
 */
#include "engine/storage/DiskDatabaseData.h"

#include <atomic>

#include "engine/storage/DiskTables.h"

namespace qor {

namespace {
std::atomic<TQorDiskDatabaseMaker> gMaker{&MakeDiskDatabaseData};
}  // namespace

void SetDiskDatabaseMaker(TQorDiskDatabaseMaker maker) {
  gMaker.store(maker);
}
TQorDiskDatabaseMaker DiskDatabaseMaker() {
  return gMaker.load();
}

}  // namespace qor
