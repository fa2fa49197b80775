// What the table component's bulk operations share: their event types, the batch-move modes,
// the options of the SQL script export, and the record copy that import, export, copy and
// restructure run (per-record failures become lines of a text log, each ending in "\r\n").
// The operations themselves are members of TQorTable (TableTransfer.cpp).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/dataset/DataSet.h"

namespace qor {

class TQorDatabase;

// Sender is the dataset the operation reports for.
using TQorDataSetNotifyEvent = std::function<void(db::TDataSet& sender)>;
// Continue starts true; false asks the operation to stop at this report.
using TQorProgressEvent =
    std::function<void(db::TDataSet& sender, int percentDone, bool& doContinue)>;

enum TQorBatchMoveType {
  bmtAppend,
  bmtAppendUpdate,
  bmtCopy,
  bmtDelete,
  bmtUpdate,
  bmtSynchronize
};

// What ExportToSQL writes.
class TQorExportToSqlOptions {
 public:
  bool Structure = true;
  bool AddDropTable = true;
  bool BlobSettings = false;
  bool Data = false;
  bool FieldNamesInInserts = false;
  void Assign(const TQorExportToSqlOptions& source) { *this = source; }
};

// Copies every record of source into dest (both open), from the first, field by field by name
// (or, with mapByObjectID and two engine tables, by the source's column identity, so that a
// renamed column keeps its data). A field that cannot be copied is left null and logged; a
// record that cannot be posted is cancelled and logged; without ignoreErrors either failure
// passes on after its line is logged. Progress runs from minProgress to maxProgress through
// onProgress (Sender = source); a false Continue logs "Terminated by User." and stops. The
// source keeps its place. recordDone (when given) runs after each record posted. True when
// nothing went wrong and nobody stopped it.
bool CopyRecords(db::TDataSet& source, db::TDataSet& dest, std::string& log, bool& doContinue,
                 bool ignoreErrors, bool mapByObjectID, const TQorProgressEvent& onProgress,
                 int minProgress, int maxProgress,
                 const std::function<void()>& recordDone = nullptr);

// The name a restructure gives the table it builds (fresh) or the table it replaces, while it
// runs: "NEW_" or "OLD_", the table's name, "_" and a mark of its own.
std::string RestructureName(bool fresh, const std::string& tableName, const std::string& mark);

// Puts right what restructures cut short by a crash left in the open database: the new table
// takes the name when the old one had already stepped aside (or the old one comes back when
// there is no new one), a spare old or half-built new table goes. Only safe when no other
// program uses the database; a table it cannot change is left for the next time.
void RecoverRestructures(TQorDatabase& database);

}  // namespace qor
