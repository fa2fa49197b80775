// A table of one column and no records, for key layouts whose keys are made from record buffers
// the caller fills (fuzz targets, benchmarks). Reading a record by its id answers nothing.
#pragma once

#include "engine/core/TableInterfaces.h"

namespace pagetest {

class TOneColumnTable : public qor::TQorTableAccess,
                        public qor::TQorFieldManager,
                        public qor::TQorRecordManager {
 public:
  TOneColumnTable(const char* name, qor::TQorBaseFieldType type, int32_t size) {
    qor::TQorFieldDef& f = Fields.AddCreated();
    f.Name = name;
    f.SetFieldDefDataType(type, size);
    Fields.RecalcFieldOffsets();
  }
  qor::TQorFieldManager* FieldManager() override { return this; }
  qor::TQorRecordManager* RecordManager() override { return this; }
  qor::TQorFieldDefs* FieldDefs() override { return &Fields; }
  void GetRecordBuffer(qor::TQorSessionID, qor::TQorNavigationInfo&) override {}
  qor::TQorFieldDefs Fields;
};

}  // namespace pagetest
