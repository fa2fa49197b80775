// What the sessions need of a database kept in a file: its password record, page layout,
// connection limits, header-error switch, truncation and the count of connections of all
// programs. The disk engine's database object (engine/storage/DiskTables.h) derives from this and
// is the default maker, so that the sessions above this layer can make one for a file without
// knowing the engine.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/core/Cipher.h"
#include "engine/storage/TableData.h"

namespace qor {

class TQorDiskDatabaseAccess : public TQorDatabaseData {
 public:
  // True when the file's pages are encrypted.
  virtual bool Encrypted() const = 0;
  virtual bool GetSuppressDBHeaderErrors() const = 0;
  virtual void SetSuppressDBHeaderErrors(bool value) = 0;
  // Cuts unused pages off the end of the file.
  virtual void TruncateDatabase() = 0;
  // Sessions of all programs connected to the file.
  virtual int32_t GetDBFileConnectionsCount() = 0;
  // Whether the file is held single-user by this object (no other program can connect) and one
  // session of this process is connected to it: nobody else can be changing the file.
  virtual bool HeldBySoleSession() { return false; }
  // Whether a write, size change or flush of the open file failed (a full disk, say) or a
  // commit stopped part way: what was meant to be written may not be there.
  virtual bool WritesFailed() const { return false; }

  TQorPassword Password;
  int32_t PageSize = 0;
  int32_t PageCountInExtent = 0;
  int32_t MaxSessionCount = 0;
  // The format version in the file's header, read when the file opens; 0 until then.
  double FormatVersion = 0;
};

// Makes an unopened disk database object. The disk engine's own maker is the default; tests may
// put another in its place (and must put the previous one back). A null maker makes nothing.
using TQorDiskDatabaseMaker = std::unique_ptr<TQorDiskDatabaseAccess> (*)();
void SetDiskDatabaseMaker(TQorDiskDatabaseMaker maker);
TQorDiskDatabaseMaker DiskDatabaseMaker();

}  // namespace qor
