// What the storage layer's table objects offer the index code: a table's field definitions and
// the reading of one record by its id. The table engines implement these; the index code holds
// them without owning them.
#pragma once

#include <cstdint>

#include "engine/core/Metadata.h"
#include "engine/core/PageTypes.h"

namespace qor {

enum TQorGetRecordMode : uint8_t { grmCurrent, grmNext, grmPrior };
enum TQorGetRecordResult : uint8_t { grrOK, grrBOF, grrEOF, grrError };

// One record read through an index or a record manager.
struct TQorNavigationInfo {
  TQorGetRecordMode GetRecordMode = grmCurrent;
  int32_t IndexID = -1;
  TQorPageItemID RecordID{-1, 0};
  uint8_t* RecordBuffer = nullptr;  // the caller's, of the table's memory record size
  bool FirstPosition = false;
  bool LastPosition = false;
  TQorGetRecordResult GetRecordResult = grrError;
};

class TQorRecordManager {
 public:
  virtual ~TQorRecordManager() = default;
  // With grmCurrent and neither position flag: reads the record RecordID names into
  // RecordBuffer and answers grrOK, or another result when it cannot be given.
  virtual void GetRecordBuffer(TQorSessionID sessionID, TQorNavigationInfo& navigationInfo) = 0;
};

class TQorFieldManager {
 public:
  virtual ~TQorFieldManager() = default;
  // The table's field definitions, offsets computed; null when there are none.
  virtual TQorFieldDefs* FieldDefs() = 0;
};

class TQorTableData {
 public:
  virtual ~TQorTableData() = default;
  virtual TQorFieldManager* FieldManager() = 0;
  virtual TQorRecordManager* RecordManager() = 0;
};

}  // namespace qor
