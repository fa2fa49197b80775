// A table merged with a query's result: the query is no table, so the synchronisation finds
// this table's records in it by Locate rather than by an index of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/dataset/Table.h"
#include "engine/sql/Query.h"

using namespace qor;

namespace {

void Make(TQorTable& t, const std::string& name) {
  t.SetDatabaseName("MEMORY");
  t.SetTableName(name);
  t.AdvFieldDefs().Add("ID", aftInteger, 0, true);
  t.AdvFieldDefs().Add("CODE", aftString, 4);
  t.AdvFieldDefs().Add("QTY", aftInteger);
  t.AdvIndexDefs().Add("BYKEY", "ID;CODE", db::ixPrimary);
  t.CreateTable();
  t.Open();
}

void Add(TQorTable& t, int id, const char* code, int qty) {
  t.Append();
  t.FieldByName("ID").SetAsInteger(id);
  t.FieldByName("CODE").SetAsString(code);
  t.FieldByName("QTY").SetAsInteger(qty);
  t.Post();
}

std::vector<std::string> Read(db::TDataSet& t) {
  std::vector<std::string> out;
  for (t.First(); !t.Eof(); t.Next())
    out.push_back(t.FieldByName("ID").AsString() + "/" + t.FieldByName("CODE").AsString() + "/" +
                  t.FieldByName("QTY").AsString());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(BatchMoveFromQuery, SynchronizingWithAQueryLocatesByTheTablesKey) {
  TQorTable source, dest;
  Make(source, "BMQ_SOURCE");
  Make(dest, "BMQ_DEST");
  Add(source, 1, "A", 5);
  Add(source, 2, "A", 0);
  Add(source, 2, "B", 7);
  Add(source, 3, "C", 9);
  Add(dest, 1, "A", 1);  // updated
  Add(dest, 2, "A", 2);  // not in the query: deleted
  Add(dest, 4, "D", 4);  // not in the query: deleted
  TQorQuery query;
  query.SetDatabaseName("MEMORY");
  query.SetSQL("SELECT ID, CODE, QTY FROM BMQ_SOURCE WHERE QTY > 0");
  query.Open();
  dest.BatchMove(query, bmtSynchronize);
  EXPECT_EQ(Read(dest), (std::vector<std::string>{"1/A/5", "2/B/7", "3/C/9"}));
  EXPECT_EQ(Read(query), Read(dest));
  query.Close();
  source.Close();
  dest.Close();
  source.DeleteTable();
  dest.DeleteTable();
}

}  // namespace
