// A database file whose one table is walked through an index made for the walk.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "engine/dataset/Database.h"
#include "engine/dataset/Table.h"

namespace qor::walked {

struct TWalkedRow {
  int id, k;
  std::string name;
};

// Rows in the order of an index on K: by key, equal keys in the order they were stored.
inline void SortByKey(std::vector<TWalkedRow>& rows) {
  std::stable_sort(rows.begin(), rows.end(),
                   [](const TWalkedRow& a, const TWalkedRow& b) { return a.k < b.k; });
}

// Creates the database `dbName` in `file` (4096-byte pages) with the table WALKED (ID, K,
// Name) of `count` rows, row i keyed keyOf(i) (called in order of i), committed in one
// transaction, and leaves `table` open on it in the order of an index on K made for it (the
// table has no stored one). `rows` gets the rows in that order.
inline void CreateWalkedTable(TQorDatabase& database, TQorTable& table, const std::string& dbName,
                              const std::string& file, int count,
                              const std::function<int(int)>& keyOf, std::vector<TWalkedRow>& rows) {
  database.SetDatabaseName(dbName);
  database.SetDatabaseFileName(file);
  database.PageSize = 4096;
  database.CreateDatabase();
  database.Open();
  table.SetDatabaseName(dbName);
  table.SetTableName("WALKED");
  table.AdvFieldDefs().Add("ID", aftInteger);
  table.AdvFieldDefs().Add("K", aftInteger);
  table.AdvFieldDefs().Add("Name", aftString, 100);
  table.CreateTable();
  table.Open();
  database.StartTransaction();
  for (int i = 0; i < count; ++i) {
    TWalkedRow r{i, keyOf(i), "row " + std::to_string(i)};
    table.Append();
    table.FieldByName("ID").SetAsInteger(r.id);
    table.FieldByName("K").SetAsInteger(r.k);
    table.FieldByName("Name").SetAsString(r.name);
    table.Post();
    rows.push_back(r);
  }
  database.Commit();
  SortByKey(rows);
  bool created = false;
  table.SetIndexName(table.FindOrCreateIndex({"K"}, {"ASC"}, {"CASE"}, created));
  ASSERT_TRUE(created);
}

// Closes them and removes the file.
inline void RemoveWalkedFile(TQorDatabase& database, TQorTable& table, const std::string& file) {
  table.Close();
  database.Close();
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
}

}  // namespace qor::walked
