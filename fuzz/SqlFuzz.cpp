// Hostile SQL texts parsed, planned and run by the statement processor over a small schema of
// in-memory tables. Only EQorException may come out, nothing may leak, and every run is
// bounded: the text is short and names the tables a few times at most, so joins and
// subqueries stay small. Tables a text makes (SELECT INTO) are dropped after each run, and
// the schema is made again after a text that may have changed it (INSERT, UPDATE, DELETE,
// INTO), so that no run grows the tables for the next.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/QorException.h"
#include "engine/dataset/Database.h"
#include "engine/dataset/Sessions.h"
#include "engine/dataset/Table.h"
#include "engine/sql/SqlStatements.h"

namespace {

using namespace qor;

const char* const kTables[] = {"TA", "TB"};

struct TSchema {
  TSchema() {
    Make();
    query.SetDatabaseName("MEMORY");
  }
  // The schema's tables with three rows each, in place of whatever is there (CreateTable
  // replaces a table of the name).
  static void Make() {
    for (const char* name : kTables) {
      TQorTable t;
      t.SetDatabaseName("MEMORY");
      t.SetTableName(name);
      t.AdvFieldDefs().Add("id", aftInteger, 0);
      t.AdvFieldDefs().Add("k", aftInteger, 0);
      t.AdvFieldDefs().Add("d", aftDouble, 0);
      t.AdvFieldDefs().Add("t", aftString, 10);
      t.AdvIndexDefs().Add(std::string(name) + "ByK", "k", 0);
      t.CreateTable();
      t.Open();
      for (int i = 0; i < 3; ++i) {
        t.Append();
        TQorVariant id, k, d, text;
        id.SetAsInteger(i);
        t.SetFieldValue(id, 0, true);
        if (i != 1) {
          k.SetAsInteger(i % 2);
          t.SetFieldValue(k, 1, true);
        }
        d.SetAsDouble(i * 0.5);
        t.SetFieldValue(d, 2, true);
        text.SetAsAnsiString(i == 2 ? "b" : "a");
        t.SetFieldValue(text, 3, true);
        t.Post();
      }
      t.Close();
    }
  }
  // Drops what a text made beside the schema.
  void DropOthers() {
    TQorDatabase* db = DefaultSession().OpenDatabase("MEMORY");
    std::vector<std::string> names;
    db->GetTablesList(names);
    DefaultSession().CloseDatabase(db);
    for (const std::string& n : names) {
      bool ours = false;
      for (const char* t : kTables) ours = ours || n == t;
      if (ours) continue;
      try {
        TQorTable t;
        t.SetDatabaseName("MEMORY");
        t.SetTableName(n);
        t.DeleteTable();
      } catch (const EQorException&) {
      }
    }
  }
  TQorDataSet query;
};

// Whether the text holds a word that changes rows.
bool MayChangeRows(const std::string& text) {
  std::string upper(text);
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return upper.find("INSERT") != std::string::npos || upper.find("UPDATE") != std::string::npos ||
         upper.find("DELETE") != std::string::npos || upper.find("INTO") != std::string::npos;
}

// How often the text names a table of the schema (ignoring case).
int TableMentions(const std::string& text) {
  std::string upper(text);
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  int n = 0;
  for (const char* t : kTables)
    for (size_t at = upper.find(t); at != std::string::npos; at = upper.find(t, at + 1)) ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 300) return 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  // Three rows a table: five mentions make at most 243 rows in a join.
  if (TableMentions(text) > 5) return 0;
  static TSchema schema;
  try {
    TQorSQLProcessor processor(&schema.query);
    processor.RequestLive = (data[0] & 1) != 0;
    processor.PrepareStatement(text);
    if (TQorCursor* cursor = processor.OpenQuery()) {
      auto* command = dynamic_cast<TQorSQLCursorCommand*>(processor.Statement());
      if (command != nullptr && command->RootAO() != nullptr) {
        TQorAO& root = *command->RootAO();
        TQorVariant v;
        for (root.First(); !root.Eof(); root.Next())
          for (int32_t i = 0; i < root.VisibleFieldCount(); ++i)
            root.GetFieldValue(v, root.GetFieldNoByVisibleNumber(i), true, false);
      }
      (void)cursor;
    }
  } catch (const EQorException&) {
  }
  schema.DropOthers();
  if (MayChangeRows(text)) TSchema::Make();
  return 0;
}
