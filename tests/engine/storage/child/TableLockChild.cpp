// A program that takes table and record locks on a database file and holds them until it is
// killed, for the tests of locks between processes.
//
//   table_lock_child <database> <sessions file page> <locks file page> <action>...
//
// Actions, taken in order through the lock manager of its own session (a slot of the sessions
// file): a lock type (IS, S, SIRW, XIRW, RW, U, X) or rec=<page>.<item> for a record lock. It
// writes "ready <session>" to standard output once all are held, or "fail <action>" and ends
// with status 2; then it waits to be killed.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "engine/storage/DiskPageManager.h"
#include "engine/storage/InternalFiles.h"
#include "engine/storage/TableLocks.h"

namespace {

bool Take(qor::TQorDatabaseTableLockManager& manager, qor::TQorTableLocksFile& file,
          qor::TQorSessionID session, const std::string& action) {
  static const char* const kNames[] = {"IS", "S", "SIRW", "XIRW", "RW", "U", "X"};
  for (int t = 0; t < 7; ++t)
    if (action == kNames[t])
      return manager.LockTable(session, static_cast<qor::TQorLockType>(t), file, 50, 100, false,
                               false);
  if (action.rfind("rec=", 0) == 0) {
    const std::string spec = action.substr(4);
    const size_t dot = spec.find('.');
    if (dot == std::string::npos) return false;
    const qor::TQorPageItemID id{static_cast<qor::TQorPageNo>(std::atoi(spec.c_str())),
                                 static_cast<uint16_t>(std::atoi(spec.c_str() + dot + 1))};
    return manager.LockRecord(session, file, id, 15, 100);
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s database sessions-page locks-page action...\n", argv[0]);
    return 1;
  }
  try {
    qor::TQorDiskPageManager pm;
    bool readOnly = false, repairNeeded = false, multiUser = true;
    pm.OpenDatabase(argv[1], {}, readOnly, repairNeeded, false, multiUser);
    qor::TQorActiveSessionsFile sessions(pm);
    sessions.OpenFile(std::atoi(argv[2]));
    const auto session = static_cast<qor::TQorSessionID>(sessions.MultiUserConnect());
    qor::TQorDatabaseTableLockManager manager(sessions.MaxSessionCount(), pm);
    qor::TQorTableLocksFile file(pm);
    file.OpenFile(std::atoi(argv[3]));
    for (int i = 4; i < argc; ++i) {
      if (!Take(manager, file, session, argv[i])) {
        std::printf("fail %s\n", argv[i]);
        std::fflush(stdout);
        return 2;
      }
    }
    std::printf("ready %d\n", qor::ToInt(session));
    std::fflush(stdout);
    // The locks live with the file's handle: wait here, inside its scope.
    for (;;) pause();
  } catch (const std::exception& e) {
    std::printf("fail %s\n", e.what());
    std::fflush(stdout);
    return 3;
  }
}
