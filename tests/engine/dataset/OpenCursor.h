// A local cursor on an open table with its own record buffers, as a dataset gives them, and the
// row operations the engine tests of the dataset layer share (field 0 an integer id, field 1 a
// text, field 3 a BLOB).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/dataset/LocalCursor.h"
#include "engine/dataset/LocalSession.h"
#include "platform/rtl/Text.h"
#include "tests/engine/storage/DiskTestSupport.h"

namespace qor::testing_cursor {

// Lock waits do not sleep while it lives (a wait that cannot succeed ends at once).
using TNoSleep = disktest::TNoSleep;

// A single-user session on the file, named as its database, that makes files of 4 KiB pages in
// extents of eight for at most eight sessions.
inline std::unique_ptr<TQorLocalSession> SingleUserSession(const std::string& file,
                                                           const std::string& name) {
  auto s = std::make_unique<TQorLocalSession>();
  s->DatabaseName = name;
  s->DatabaseFileName = file;
  s->SessionName = name;
  s->MultiUser = false;
  s->MaxSessionCount = 8;
  s->PageSize = 4096;
  s->PageCountInExtent = 8;
  return s;
}

// Adds a field to the definitions of a table a test makes.
inline void AddField(TQorFieldDefs& defs, const char* name, TQorAdvancedFieldType type,
                     int32_t size = 0) {
  TQorFieldDef& def = defs.AddCreated();
  def.Name = name;
  def.SetFieldDefDataType(type, size);
}

// Adds an index of one column; a unique one is the primary key.
inline void AddIndex(TQorIndexDefs& defs, const char* name, const char* field,
                     const char* order = "ASC", const char* caseRule = "CASE",
                     bool unique = false) {
  TQorIndexDef& def = static_cast<TQorIndexDef&>(defs.AddCreated());
  def.Name = name;
  def.AssignByNames({field}, {order}, {caseRule});
  def.Unique = def.Primary = unique;
}

// Makes the table the table-list tests use: ID (the primary key), NAME, V and a BLOB B.
inline void MakeTable(TQorLocalSession& s, const std::string& name) {
  TQorLocalCursor c(&s);
  c.TableName = name;
  TQorFieldDefs defs;
  AddField(defs, "ID", aftInteger);
  AddField(defs, "NAME", aftString, 30);
  AddField(defs, "V", aftDouble);
  AddField(defs, "B", aftBlob);
  TQorIndexDefs indexes;
  AddIndex(indexes, "PK", "ID", "ASC", "CASE", true);
  TQorConstraintDefs constraints;
  c.CreateTable(defs, indexes, constraints);
}

// The same with NAME indexed too (BYNAME) and, when asked, ID an autoincrement.
inline void MakeIndexedTable(TQorLocalSession& s, const std::string& name, bool autoinc = false) {
  TQorLocalCursor c(&s);
  c.TableName = name;
  TQorFieldDefs defs;
  AddField(defs, "ID", autoinc ? aftAutoInc : aftInteger);
  AddField(defs, "NAME", aftString, 40);
  AddField(defs, "V", aftDouble);
  AddField(defs, "B", aftBlob);
  TQorIndexDefs indexes;
  AddIndex(indexes, "PK", "ID", "ASC", "CASE", true);
  AddIndex(indexes, "BYNAME", "NAME");
  TQorConstraintDefs constraints;
  c.CreateTable(defs, indexes, constraints);
}

struct TOpenCursor {
  std::unique_ptr<TQorLocalCursor> Cursor;
  uint8_t* Current = nullptr;
  uint8_t* Edit = nullptr;
  // repairing: the open asks for the table's repair, as the dataset's does.
  TOpenCursor(TQorLocalSession& session, const std::string& table, bool exclusive = false,
              bool repairing = false) {
    Cursor = std::make_unique<TQorLocalCursor>(&session);
    Cursor->TableName = table;
    Cursor->Exclusive = exclusive;
    Cursor->IsRepairing = repairing;
    TQorFieldDefs f;
    TQorIndexDefs i;
    TQorConstraintDefs c;
    Cursor->OpenTableByFieldDefs(f, i, c);
    Cursor->InternalInitFieldDefs();
    Current = Cursor->AllocateRecordBuffer();
    Edit = Cursor->AllocateRecordBuffer();
    Cursor->CurrentRecordBuffer = Current;
    Cursor->EditRecordBuffer = Edit;
  }
  ~TOpenCursor() {
    Cursor->CurrentRecordBuffer = nullptr;
    Cursor->EditRecordBuffer = nullptr;
    Cursor->FreeRecordBuffer(Current);
    Cursor->FreeRecordBuffer(Edit);
    Cursor->CloseTable();
  }
  void SetInt(int32_t f, int32_t v) {
    TQorVariant value;
    value.SetAsInteger(v);
    Cursor->SetFieldValue(value, f, false);
  }
  void SetText(int32_t f, const std::string& v) {
    TQorVariant value;
    value.SetAsAnsiString(rtl::Utf8ToCp1252(v));
    Cursor->SetFieldValue(value, f, false);
  }
  std::string Text(int32_t f) {
    TQorVariant value;
    Cursor->GetFieldValue(value, f, false);
    return value.IsNull() ? "<null>" : rtl::Cp1252ToUtf8(value.AsAnsiString());
  }
  int64_t Int(int32_t f) {
    TQorVariant value;
    Cursor->GetFieldValue(value, f, false);
    return value.IsNull() ? -1 : value.AsInt64();
  }
  void WriteBlob(const std::string& data) {
    TQorStream* w = Cursor->InternalCreateBlobStream(true, false, 3, bomWrite, false);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(w->Write(data.data(), static_cast<int32_t>(data.size())),
              static_cast<int32_t>(data.size()));
  }
  std::string Blob() {
    TQorStream* r = Cursor->InternalCreateBlobStream(false, false, 3, bomRead, true);
    if (r == nullptr) return "<none>";
    std::string back(static_cast<size_t>(r->GetSize()), '\0');
    const int32_t got = back.empty() ? 0 : r->Read(back.data(), static_cast<int32_t>(back.size()));
    Cursor->InternalCloseBLOB(3);
    return got == static_cast<int32_t>(back.size()) ? back : "<short>";
  }
  int Insert(int32_t id, const std::string& name, const std::string& blob = {}) {
    Cursor->InternalInitRecord(Current, true);
    SetInt(0, id);
    SetText(1, name);
    if (!blob.empty()) WriteBlob(blob);
    Cursor->InternalPost(true);
    return Cursor->ErrorCode;
  }
  bool Find(int32_t id) {
    Cursor->InternalFirst();
    while (Cursor->GetRecordBuffer(grmNext) == grrOK)
      if (Int(0) == id) return true;
    return false;
  }
  void StartEdit() {
    std::memcpy(Edit, Current, static_cast<size_t>(Cursor->RecordBufferSize));
    Cursor->InternalEdit();
  }
  // Every row by physical order: id -> (name, blob).
  std::map<int64_t, std::pair<std::string, std::string>> Rows() {
    std::map<int64_t, std::pair<std::string, std::string>> rows;
    Cursor->InternalFirst();
    while (Cursor->GetRecordBuffer(grmNext) == grrOK) rows[Int(0)] = {Text(1), Blob()};
    return rows;
  }
  // The ids in the order of an index.
  std::vector<int64_t> IdsBy(const std::string& index) {
    Cursor->SetIndexName(index);
    std::vector<int64_t> ids;
    Cursor->InternalFirst();
    while (Cursor->GetRecordBuffer(grmNext) == grrOK) ids.push_back(Int(0));
    Cursor->SetIndexName("");
    return ids;
  }
};

}  // namespace qor::testing_cursor
