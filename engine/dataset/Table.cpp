#include "engine/dataset/Table.h"

#include "engine/core/QorErrors.h"
#include "engine/dataset/Database.h"
#include "engine/dataset/LocalCursor.h"
#include "engine/dataset/LocalSession.h"

namespace qor {

TQorTable::TQorTable(db::TComponent* owner) : TQorDataSet(owner) {}

TQorTable::~TQorTable() {
  Destroying();
  try {
    Close();
  } catch (...) {
    // A destructor cannot report.
  }
}

void TQorTable::SetTableName(const std::string& value) {
  CheckInactive();
  tableName_ = value;
}

void TQorTable::SetIndexName(const std::string& value) {
  if (!Active()) {
    indexName_ = value;
    return;
  }
  CheckBrowseMode();
  Handle()->SetIndexName(value);
  indexName_ = value;
  UpdateIndexFieldMap();
  Resync(0);
  First();
}

std::unique_ptr<TQorCursor> TQorTable::MakeCursor() {
  if (!Database() || !Database()->Handle())
    throw EQorException(err::DataSetNoHandle, msg::ErrorCreatingTableHandle);
  auto cursor = std::make_unique<TQorLocalCursor>(Database()->Handle());
  cursor->TableName = tableName_;
  return cursor;
}

std::unique_ptr<TQorCursor> TQorTable::CreateHandle() {
  auto cursor = MakeCursor();
  TQorFieldDefs fields;
  TQorIndexDefs indexes;
  TQorConstraintDefs constraints;
  cursor->OpenTableByFieldDefs(fields, indexes, constraints);
  cursor->InternalInitFieldDefs();
  if (!indexName_.empty()) cursor->SetIndexName(indexName_);
  return cursor;
}

template <typename F>
void TQorTable::WithTableCursor(F&& work) {
  CheckInactive();
  if (DatabaseName().empty()) db::DatabaseError("DatabaseName property is blank", this);
  SetDBFlag(dbfTable, true);
  try {
    auto cursor = MakeCursor();
    work(*cursor);
  } catch (...) {
    SetDBFlag(dbfTable, false);
    throw;
  }
  SetDBFlag(dbfTable, false);
}

void TQorTable::CreateTable() {
  WithTableCursor([this](TQorCursor& cursor) {
    db::TFieldDefs names;
    AdvFieldDefsToFieldDefs(AdvFieldDefs(), names);
    TQorIndexDefs indexes;
    AdvIndexDefsToEngineIndexDefs(AdvIndexDefs(), names, indexes);
    TQorFieldDefs fields;
    TQorConstraintDefs constraints;
    AdvFieldDefsToEngineDefs(AdvFieldDefs(), fields, indexes, false, constraints);
    cursor.CreateTable(fields, indexes, constraints);
  });
}

void TQorTable::DeleteTable() {
  WithTableCursor([](TQorCursor& cursor) { cursor.DeleteTable(); });
}

void TQorTable::EmptyTable() {
  WithTableCursor([](TQorCursor& cursor) { cursor.EmptyTable(); });
}

bool TQorTable::Exists() {
  bool exists = false;
  WithTableCursor([&](TQorCursor& cursor) {
    exists = cursor.Session && cursor.Session->TableExists(tableName_);
  });
  return exists;
}

}  // namespace qor
