// Helpers shared by the dataset tests: a vector dataset with the given columns and rows, and a
// recorder of every dataset event in order.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/platform/dataset/support/VectorDataSet.h"

namespace dstest {

struct Column {
  std::string name;
  db::TFieldType type;
  int size = 0;
  bool required = false;
};

inline std::unique_ptr<TVectorDataSet> MakeDataSet(
    const std::vector<Column>& columns, const std::vector<std::vector<rtl::Variant>>& rows = {},
    db::TComponent* owner = nullptr) {
  auto ds = std::make_unique<TVectorDataSet>(owner);
  for (const Column& c : columns) ds->FieldDefs().Add(c.name, c.type, c.size, c.required);
  for (const auto& r : rows) ds->LoadRow(r);
  return ds;
}

// Names every event as it fires, separated by blanks.
inline void RecordEvents(db::TDataSet& ds, std::string& log) {
  auto on = [&log](const char* name) {
    return [&log, name](db::TDataSet&) {
      if (!log.empty()) log += ' ';
      log += name;
    };
  };
  ds.BeforeOpen = on("BeforeOpen");
  ds.AfterOpen = on("AfterOpen");
  ds.BeforeClose = on("BeforeClose");
  ds.AfterClose = on("AfterClose");
  ds.BeforeInsert = on("BeforeInsert");
  ds.AfterInsert = on("AfterInsert");
  ds.BeforeEdit = on("BeforeEdit");
  ds.AfterEdit = on("AfterEdit");
  ds.BeforePost = on("BeforePost");
  ds.AfterPost = on("AfterPost");
  ds.BeforeCancel = on("BeforeCancel");
  ds.AfterCancel = on("AfterCancel");
  ds.BeforeDelete = on("BeforeDelete");
  ds.AfterDelete = on("AfterDelete");
  ds.BeforeScroll = on("BeforeScroll");
  ds.AfterScroll = on("AfterScroll");
  ds.OnNewRecord = on("OnNewRecord");
}

// The values of one field from the first to the last record, moving the dataset.
inline std::vector<std::string> ColumnValues(db::TDataSet& ds, const std::string& field) {
  std::vector<std::string> out;
  ds.First();
  while (!ds.Eof()) {
    out.push_back(ds.FieldByName(field).AsString());
    ds.Next();
  }
  return out;
}

}  // namespace dstest
