// Tables of the columns ID (autoincrement), K, Name and Note (memo) with the indexes PK, ByK
// and ByName, kept beside a model of their rows, and the check that a table's records and its
// indexes agree.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "engine/core/BTreeRecordIndex.h"
#include "engine/dataset/LocalCursor.h"
#include "engine/dataset/Table.h"
#include "engine/storage/Managers.h"
#include "engine/storage/TableData.h"
#include "platform/rtl/Text.h"
#include "tests/support/engine/IndexTreeCheck.h"

namespace qor::memtx {

struct TTxRow {
  int64_t id = 0;
  int k = 0;
  std::string name;
  std::string note;  // empty: null
  bool operator==(const TTxRow&) const = default;
};
using TTxRows = std::map<int64_t, TTxRow>;

inline void PrintTo(const TTxRow& r, std::ostream* os) {
  *os << "{" << r.id << ", " << r.k << ", " << r.name << ", " << r.note.size() << " bytes}";
}

// A long text that compresses poorly, so that its BLOB value takes several blocks; made once
// per seed (the checks ask for it again and again).
inline std::string LongNote(int seed) {
  static std::map<int, std::string> made;
  if (auto it = made.find(seed); it != made.end()) return it->second;
  std::string s(300000, ' ');
  uint32_t x = 2166136261u ^ uint32_t(seed);
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    c = char('a' + (x >> 16) % 26);
  }
  return made.emplace(seed, std::move(s)).first->second;
}

inline TTxRow ReadRow(TQorTable& t) {
  TTxRow r;
  r.id = t.FieldByName("ID").AsLargeInt();
  r.k = t.FieldByName("K").AsInteger();
  r.name = t.FieldByName("Name").AsString();
  r.note = t.FieldByName("Note").AsString();
  return r;
}

// Every index tree sound; a walk in storage order and a walk by each index find the same rows,
// each index in its order; the count agrees; every row is found by its key through each index.
// The rows found are returned.
inline TTxRows CheckAgreement(TQorTable& t, bool storedByID) {
  const std::string savedIndex = t.IndexName();
  std::vector<std::string> indexes;
  {
    auto* local = dynamic_cast<TQorLocalCursor*>(t.Handle());
    EXPECT_NE(local, nullptr);
    if (local == nullptr) return {};
    TQorTableData& data = *local->TableData();
    const TQorSessionID session = local->Session->SessionID;
    TQorTableLock lock(data);
    TQorBaseIndexManager& manager = *data.IndexManager();
    for (int32_t i = 0; i < manager.IndexDefs.Count(); ++i) {
      const auto& def = static_cast<const TQorIndexDef&>(manager.IndexDefs.GetDef(i));
      if (def.Temporary) continue;
      auto* index = dynamic_cast<TQorBTreeRecordIndex*>(manager.OpenIndex(def.ObjectID));
      EXPECT_NE(index, nullptr) << def.Name;
      if (index == nullptr) continue;
      EXPECT_NO_THROW(enginetest::CheckIndexIntegrity(*index, *data.PageManager, session))
          << def.Name;
      indexes.push_back(def.Name);
    }
  }
  t.SetIndexName("");
  TTxRows stored;
  std::vector<int64_t> order;
  for (t.First(); !t.Eof(); t.Next()) {
    const TTxRow r = ReadRow(t);
    EXPECT_TRUE(stored.emplace(r.id, r).second) << "id " << r.id << " twice in storage order";
    order.push_back(r.id);
  }
  // A memory table never reuses a slot below its last record: new ids come last.
  if (storedByID) EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
  EXPECT_EQ(t.RecordCount(), int64_t(stored.size()));
  for (const std::string& index : indexes) {
    SCOPED_TRACE("index " + index);
    t.SetIndexName(index);
    TTxRows byIndex;
    std::vector<TTxRow> walked;
    for (t.First(); !t.Eof(); t.Next()) {
      const TTxRow r = ReadRow(t);
      EXPECT_TRUE(byIndex.emplace(r.id, r).second) << "id " << r.id << " twice";
      walked.push_back(r);
    }
    EXPECT_EQ(byIndex, stored);
    EXPECT_EQ(t.RecordCount(), int64_t(stored.size()));
    for (size_t i = 1; i < walked.size(); ++i) {
      const TTxRow& a = walked[i - 1];
      const TTxRow& b = walked[i];
      if (index == "PK") EXPECT_LT(a.id, b.id);
      if (index == "ByK") EXPECT_LE(a.k, b.k);
      if (index == "ByName") EXPECT_LE(rtl::CompareText(a.name, b.name), 0);
    }
    // Each row by its key through the index: the tree leads to the record stored.
    for (const auto& [id, r] : stored) {
      const bool found = index == "PK"    ? t.FindKey({rtl::Variant(id)})
                         : index == "ByK" ? t.FindKey({rtl::Variant(r.k)})
                                          : t.FindKey({rtl::Variant(r.name)});
      EXPECT_TRUE(found) << "id " << id;
      if (found && index == "PK") EXPECT_EQ(ReadRow(t), r);
      if (found && index == "ByK") EXPECT_EQ(t.FieldByName("K").AsInteger(), r.k);
    }
  }
  t.SetIndexName(savedIndex);
  return stored;
}

// One table, in memory or on the file, with its model.
struct TTxSide {
  TQorTable table;
  TQorTable other;  // a second cursor on the same table, in the order of K
  TTxRows rows;
  int64_t lastAutoinc = 0;

  void Create(const std::string& database, const std::string& name) {
    table.SetDatabaseName(database);
    table.SetTableName(name);
    table.AdvFieldDefs().Add("ID", aftAutoInc, 0, true);
    table.AdvFieldDefs().Add("K", aftInteger);
    table.AdvFieldDefs().Add("Name", aftString, 30);
    table.AdvFieldDefs().Add("Note", aftMemo);
    table.AdvIndexDefs().Add("PK", "ID", db::ixPrimary);
    table.AdvIndexDefs().Add("ByK", "K", 0);
    table.AdvIndexDefs().Add("ByName", "Name", db::ixCaseInsensitive);
    table.CreateTable();
    table.Open();
    for (int i = 0; i < 6; ++i)
      Insert(10 * (i % 3), "Row " + std::to_string(i), i == 2 ? LongNote(i) : "n");
    other.SetDatabaseName(database);
    other.SetTableName(name);
    other.Open();
    other.SetIndexName("ByK");
    other.First();
  }
  void Drop() {
    other.Close();
    table.Close();
    table.DeleteTable();
  }
  int64_t Insert(int k, const std::string& name, const std::string& note) {
    table.Append();
    table.FieldByName("K").SetAsInteger(k);
    table.FieldByName("Name").SetAsString(name);
    if (!note.empty()) table.FieldByName("Note").SetAsString(note);
    table.Post();
    const int64_t id = table.FieldByName("ID").AsLargeInt();
    rows[id] = {id, k, name, note};
    lastAutoinc = id;
    return id;
  }
  void Edit(int64_t id, const std::function<void()>& set) {
    table.SetIndexName("PK");
    ASSERT_TRUE(table.FindKey({rtl::Variant(id)})) << id;
    table.Edit();
    set();
    table.Post();
    rows[id] = ReadRow(table);
  }
  void Check(const char* when) {
    SCOPED_TRACE(when);
    EXPECT_EQ(CheckAgreement(table, table.DatabaseName() == "MEMORY"), rows);
    // The temporary engine keeps no last value to give.
    if (table.DatabaseName() != "TEMP") EXPECT_EQ(table.LastAutoincValue("ID"), lastAutoinc);
    // The second cursor sees the same rows in its order.
    std::vector<int> ks;
    for (other.First(); !other.Eof(); other.Next())
      ks.push_back(other.FieldByName("K").AsInteger());
    EXPECT_EQ(ks.size(), rows.size());
    EXPECT_TRUE(std::is_sorted(ks.begin(), ks.end()));
  }
};

}  // namespace qor::memtx
