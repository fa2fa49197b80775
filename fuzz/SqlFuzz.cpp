// Hostile SQL texts parsed, planned and run by the statement processor over a small schema of
// in-memory tables. Only EQorException may come out, or the database component's own
// EDatabaseError that the transaction statements let through (a second START TRANSACTION);
// nothing may leak, and every run is bounded: the text is short and names the tables a few
// times at most, so joins and subqueries stay small. After each run the schema is laid anew:
// tables a text made (SELECT INTO, CREATE TABLE) are dropped, tables it changed or dropped are
// made again, and a transaction it left open is rolled back. Data definition texts that could
// name a database file (a dot in them) are not run, so that no file is made or opened.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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
    Build();
    query.SetDatabaseName("MEMORY");
  }
  void Build() {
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
  // Drops every table of the in-memory database and makes the schema again.
  void Reset() {
    TQorDatabase* db = DefaultSession().OpenDatabase("MEMORY");
    try {
      if (db->InTransaction()) db->Rollback();
    } catch (const std::exception&) {
    }
    std::vector<std::string> names;
    db->GetTablesList(names);
    DefaultSession().CloseDatabase(db);
    for (const std::string& n : names) {
      try {
        TQorTable t;
        t.SetDatabaseName("MEMORY");
        t.SetTableName(n);
        t.DeleteTable();
      } catch (const EQorException&) {
      }
    }
    Build();
  }
  TQorDataSet query;
};

// Every index of every table finds the rows a scan in the stored order finds: a statement that
// left an index behind its table (or the other way round) aborts.
std::vector<std::string> RowsOf(TQorTable& t) {
  std::vector<std::string> rows;
  for (t.First(); !t.Eof(); t.Next()) {
    std::string row;
    for (int i = 0; i < t.FieldCount(); ++i) {
      db::TField* f = t.FieldByNumber(i + 1);
      row += (f != nullptr ? (f->IsNull() ? std::string("<null>") : f->AsString()) : "?") + "|";
    }
    rows.push_back(row);
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

void CheckTables() {
  TQorDatabase* db = DefaultSession().OpenDatabase("MEMORY");
  std::vector<std::string> names;
  db->GetTablesList(names);
  DefaultSession().CloseDatabase(db);
  for (const std::string& n : names) {
    TQorTable t;
    t.SetDatabaseName("MEMORY");
    t.SetTableName(n);
    try {
      t.Open();
    } catch (const std::exception&) {
      continue;
    }
    const std::vector<std::string> scanned = RowsOf(t);
    t.IndexDefs().Update();
    std::vector<std::string> indexes;
    for (int i = 0; i < t.IndexDefs().Count(); ++i) indexes.push_back(t.IndexDefs().Items(i).Name);
    for (const std::string& index : indexes) {
      t.SetIndexName(index);
      if (RowsOf(t) != scanned) {
        std::fprintf(stderr, "broken: index %s of %s finds other rows\n", index.c_str(), n.c_str());
        std::abort();
      }
    }
    t.Close();
  }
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

// A data definition statement with a dot may name a database file.
bool NamesAFile(const std::string& text) {
  if (text.find('.') == std::string::npos) return false;
  std::string upper(text);
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  for (const char* w : {"CREATE", "DROP", "ALTER", "RENAME", "TRUNCATE"})
    if (upper.find(w) != std::string::npos) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 300) return 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  // Three rows a table: five mentions make at most 243 rows in a join.
  if (TableMentions(text) > 5 || NamesAFile(text)) return 0;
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
  } catch (const db::EDatabaseError&) {
  }
  CheckTables();
  schema.Reset();
  return 0;
}
