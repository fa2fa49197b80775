// The table component: a dataset over one table of its database through a local cursor, with
// its current index, and the creation and removal of the table from the advanced definitions.
#pragma once

#include <memory>
#include <string>

#include "engine/dataset/DataSet.h"

namespace qor {

class TQorTable : public TQorDataSet {
 public:
  explicit TQorTable(db::TComponent* owner = nullptr);
  ~TQorTable() override;

  const std::string& TableName() const { return tableName_; }
  // Needs the table closed.
  void SetTableName(const std::string& value);
  const std::string& IndexName() const { return indexName_; }
  // On an open table the cursor changes order and the records are read again.
  void SetIndexName(const std::string& value);

  // Creates the table from AdvFieldDefs and AdvIndexDefs (the closed table's definitions),
  // replacing one of that name.
  void CreateTable();
  void DeleteTable();
  void EmptyTable();
  bool Exists();

 protected:
  std::unique_ptr<TQorCursor> CreateHandle() override;

 private:
  // A cursor of the database's session on no table yet, the database attached for it.
  std::unique_ptr<TQorCursor> MakeCursor();
  // Runs work on a cursor of the table with the table-maintenance reason set.
  template <typename F>
  void WithTableCursor(F&& work);

  std::string tableName_;
  std::string indexName_;
};

}  // namespace qor
