// MEMORY tables driven through the cursor double: a seeded model with two indexes and two BLOB
// fields against a std::map, the lifetime of BLOB blocks across refused and cancelled posts,
// record numbers after deletes, and the memory total back where it started once the table goes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/core/FieldTypes.h"
#include "engine/core/MemoryManager.h"
#include "engine/core/QorErrors.h"
#include "engine/storage/Managers.h"
#include "engine/storage/MemoryTables.h"
#include "engine/storage/TemporaryTables.h"
#include "tests/support/engine/TestEngine.h"

namespace {

using namespace qor;
using enginetest::TTestCursor;
using enginetest::TTestCursorFactory;
using enginetest::TTestSession;

// Drives one MEMORY table directly through a test cursor and compares what it reads back with
// values held in ordinary C++ containers. The TMemoryTable fixture builds the database, table and
// cursor, and its helpers do by hand the steps around a post: WriteBlob fills the record buffer,
// Passes runs the constraints, and then the test either posts or calls Cancel to give the buffer's
// BLOB blocks back. CheckAgainstModel then walks both indexes against the model. The memory tests
// read the allocation total before building the fixture and again after its scope closes, so
// whatever the table, cursor or buffers still held would show as a difference.
int32_t CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EQorException& e) {
    return e.NativeError();
  }
  return 0;
}

// A MEMORY table ID (integer), NAME (text 20), B1 and B2 (BLOBs in 1024-byte blocks),
// with a unique index on ID and a plain one on NAME.
struct TMemoryTable {
  TTestSession Session;
  TTestCursorFactory Factory;
  // Declared after Session and Factory because it is given pointers to both: members are destroyed
  // in reverse order, so the database goes before the objects it points to.
  std::unique_ptr<TQorMemoryDatabaseData> Database = std::make_unique<TQorMemoryDatabaseData>();
  // A plain pointer: the table is handed to the database as a unique_ptr, and the fixture never
  // deletes it.
  TQorMemoryTableData* Table = nullptr;
  std::unique_ptr<TTestCursor> Cursor;

  explicit TMemoryTable(bool withIndexes = true) {
    Database->LocalCursorFactory = &Factory;
    // Starts at a nonzero value so that the later check for session 0 shows a real change.
    Session.SessionID = TQorSessionID{5};
    Database->ConnectSession(&Session);
    TQorFieldDefs defs;
    const std::tuple<const char*, TQorAdvancedFieldType, int32_t> fields[] = {
        {"ID", aftInteger, 0}, {"NAME", aftString, 20}, {"B1", aftBlob, 0}, {"B2", aftMemo, 0}};
    for (const auto& [name, type, size] : fields) {
      TQorFieldDef& f = defs.AddCreated();
      f.Name = name;
      f.SetFieldDefDataType(type, size);
      // B1 compressed, B2 stored plain.
      f.BLOBCompressionAlgorithm = std::string(name) == "B2" ? acaNone : acaZLIB;
      f.BLOBCompressionMode = 1;
      f.BLOBBlockSize = 1024;
    }
    TQorIndexDefs indexes;
    TQorConstraintDefs constraints;
    Table = static_cast<TQorMemoryTableData*>(
        Database->AddTableData(std::make_unique<TQorMemoryTableData>(Database.get(), 1000)));
    Table->TableName = "T";
    // The index definitions are empty here. Indexes are added once the cursor is open, because
    // AddIndex passes the cursor to the table.
    Table->CreateTable(nullptr, defs, indexes, constraints);
    Cursor = std::make_unique<TTestCursor>(*Table, &Session);
    Cursor->Open();
    if (withIndexes) {
      // The order matters: BYID becomes index 0 and BYNAME index 1, and the test with a held root
      // page relies on those positions.
      AddIndex("BYID", "ID", true);
      AddIndex("BYNAME", "NAME", false);
    }
  }
  ~TMemoryTable() {
    // The cursor refers to the table and the session, so it goes first, while both are still there
    // and connected.
    Cursor.reset();
    Database->DisconnectSession(&Session);
  }
  void AddIndex(const std::string& name, const std::string& field, bool unique) {
    TQorIndexDef def;
    def.Name = name;
    def.AssignByNames({field}, {"ASC"}, {"CASE"});
    def.Unique = unique;
    Table->AddIndex(def, Cursor.get());
    // The cursor was opened before this index existed; its own definitions are refreshed so that
    // SetIndexName can be given the new name.
    Cursor->RefreshIndexDefs();
  }

  // Leaves a pending block in the record buffer, which a post or Cancel must settle. An empty
  // value writes nothing to the stream, and storing that stream makes the field null. A failed
  // ASSERT_EQ returns from this helper alone, before the buffer is touched, and the calling test
  // goes on.
  void WriteBlob(int32_t f, const std::string& value) {
    std::unique_ptr<TQorStream> s(Table->InternalCreateBlobStream(*Cursor, false, f, bomWrite));
    if (!value.empty()) {
      ASSERT_EQ(s->Write(value.data(), int32_t(value.size())), int32_t(value.size()));
    }
    Table->WriteBLOBFieldToRecordBuffer(*Cursor, f, *s);
  }
  // Null reads as "", the same as an empty value, so the model needs no separate null state.
  // EXPECT_EQ is used because the ASSERT macros can't return from a function that yields a value.
  std::string ReadBlob(int32_t f) {
    if (Cursor->IsNull(f)) return "";
    std::unique_ptr<TQorStream> s(Table->InternalCreateBlobStream(*Cursor, false, f, bomRead));
    std::string out(size_t(s->GetSize()), '\0');
    if (!out.empty()) {
      EXPECT_EQ(s->Read(out.data(), int32_t(out.size())), int32_t(out.size()));
    }
    return out;
  }
  // What the local cursor does before it stores a buffer: the constraints.
  bool Passes(bool toInsert) {
    // An insert has no earlier version to compare with, so null is passed in place of the edit
    // buffer. On false the caller still has a filled buffer and must call Cancel.
    return Table->ConstraintManager()->CheckConstraints(
        Session.SessionID, Cursor->CurrentRecordBuffer,
        toInsert ? nullptr : Cursor->EditRecordBuffer, toInsert, Cursor->CurrentRecordID, false,
        true);
  }
  // What a cancel does with the buffer's BLOB fields.
  void Cancel() { Table->ClearBLOBFieldsInRecordBuffer(Cursor->CurrentRecordBuffer); }
  // Goes to a record by its storage id, whatever index is set. The two end-of-table flags are
  // cleared first because an earlier scan may have left them set. Returns false if the record
  // can't be read.
  bool GoTo(const TQorPageItemID& id) {
    Cursor->CurrentRecordID = id;
    Cursor->FirstPosition = Cursor->LastPosition = false;
    return Cursor->GetRecordBuffer(grmCurrent) == grrOK;
  }
};

struct TRow {
  std::string Name, B1, B2;
  // The record's place in the table, noted after the insert. Edits keep it, so GoTo can use it for
  // as long as the row is in the model.
  TQorPageItemID Id;
};

// A quarter of the values are empty, a quarter are short and half are long.
std::string Blob(std::mt19937& rng) {
  switch (rng() % 4) {
    case 0:
      return "";
    case 1:
      return "small " + std::to_string(rng());
    default: {
      // Two or three blocks, partly compressible.
      std::string s(size_t(1100 + rng() % 2000), 'x');
      // A random letter at every seventh byte keeps long values distinct while the runs of x
      // between them still compress.
      for (size_t i = 0; i < s.size(); i += 7) s[i] = char('a' + rng() % 26);
      return s;
    }
  }
}

// Leaves the cursor moved and with no index set, so callers must position it again before editing.
// With blobs false the BLOB fields are skipped.
void CheckAgainstModel(TMemoryTable& t, const std::map<int64_t, TRow>& model, bool blobs) {
  TTestCursor& c = *t.Cursor;
  ASSERT_EQ(c.GetRecordCount(), int64_t(model.size()));
  c.SetIndexName("BYID");
  // Stands before the first record, so the first grmNext yields that record. InternalLast below
  // mirrors this for grmPrior.
  c.InternalFirst();
  auto it = model.begin();
  while (c.GetRecordBuffer(grmNext) == grrOK) {
    // Must come before the dereference: a surplus record in the table would otherwise read past
    // the model's end.
    ASSERT_NE(it, model.end());
    ASSERT_EQ(c.GetInt(0), it->first);
    ASSERT_EQ(c.GetText(1), it->second.Name);
    if (blobs) {
      ASSERT_EQ(t.ReadBlob(2), it->second.B1) << it->first;
      ASSERT_EQ(t.ReadBlob(3), it->second.B2) << it->first;
    }
    ++it;
  }
  ASSERT_EQ(it, model.end());
  c.InternalLast();
  auto back = model.rbegin();
  while (c.GetRecordBuffer(grmPrior) == grrOK) {
    ASSERT_NE(back, model.rend());
    ASSERT_EQ(c.GetInt(0), back->first);
    ++back;
  }
  ASSERT_EQ(back, model.rend());
  // By name: the same records, names in order.
  std::vector<std::pair<std::string, int64_t>> byName;
  for (const auto& [id, row] : model) byName.emplace_back(row.Name, id);
  std::sort(byName.begin(), byName.end());
  c.SetIndexName("BYNAME");
  c.InternalFirst();
  std::vector<std::pair<std::string, int64_t>> seen;
  std::string last;
  while (c.GetRecordBuffer(grmNext) == grrOK) {
    // Order is checked here, before the sort below hides it.
    ASSERT_LE(last, c.GetText(1));
    last = c.GetText(1);
    seen.emplace_back(last, c.GetInt(0));
  }
  // Records sharing a name may come in any order from the index. If ids 12 and 3 both have "n7",
  // either may come first, so both lists are sorted by name and id before they are compared.
  std::sort(seen.begin(), seen.end());
  ASSERT_EQ(seen, byName);
  c.SetIndexName("");
}

TEST(MemoryTable, SeededModelWithTwoIndexesAndTwoBlobFields) {
  const int64_t memoryBefore = EngineMemoryManager().TotalMemAllocated();
  {
    TMemoryTable t;
    TTestCursor& c = *t.Cursor;
    std::map<int64_t, TRow> model;
    std::mt19937 rng(4747);
    const int steps = 1500;
    int refused = 0, cancelled = 0;
    for (int step = 0; step < steps; ++step) {
      const unsigned op = rng() % 10;
      // Of ten draws, four insert, four edit and two delete. An empty model forces an insert,
      // which also keeps the rng() % model.size() below from dividing by zero.
      if (op < 4 || model.empty()) {
        // Insert; a taken id is refused by the unique index's constraint.
        const int64_t id = int64_t(rng() % 400);
        // Braced initialisers are evaluated left to right, so the three random parts are drawn in
        // a fixed order and a seed repeats the same run.
        TRow row{"n" + std::to_string(rng() % 50), Blob(rng), Blob(rng), {}};
        c.StartInsert();
        c.SetInt(0, id);
        c.SetText(1, row.Name);
        t.WriteBlob(2, row.B1);
        t.WriteBlob(3, row.B2);
        if (!t.Passes(true)) {
          ASSERT_TRUE(model.count(id)) << step;
          t.Cancel();
          ++refused;
          continue;
        }
        ASSERT_FALSE(model.count(id)) << step;
        ASSERT_TRUE(c.Post()) << step;
        // Read after the post, because the insert is what gives the record its id.
        row.Id = c.CurrentRecordID;
        model[id] = row;
      } else if (op < 8) {
        // Edit a record: posted, refused (another's id) or cancelled.
        auto it = model.begin();
        std::advance(it, rng() % model.size());
        ASSERT_TRUE(t.GoTo(it->second.Id));
        c.StartEdit();
        // A copy, so a refused or cancelled edit leaves the model as it was.
        TRow row = it->second;
        // 0 tries an id picked from the model, 3 cancels, and 1 and 2 post under the record's own
        // id.
        const unsigned how = rng() % 4;
        if (rng() % 2) {
          row.Name = "e" + std::to_string(rng() % 50);
          c.SetText(1, row.Name);
        }
        // Each BLOB field is rewritten about half the time, so many edits post one new value
        // beside one that still belongs to the stored record.
        if (rng() % 2) {
          row.B1 = Blob(rng);
          t.WriteBlob(2, row.B1);
        }
        if (rng() % 2) {
          row.B2 = Blob(rng);
          t.WriteBlob(3, row.B2);
          if (rng() % 3 == 0) {  // written twice before the post
            row.B2 = Blob(rng);
            // The second write replaces a block that was never stored. If that block were not
            // released, the pending count after the post would not be 0.
            t.WriteBlob(3, row.B2);
          }
        }
        int64_t newId = it->first;
        if (how == 0 && model.size() > 1) {
          auto other = model.begin();
          std::advance(other, rng() % model.size());
          newId = other->first;
        }
        // Set even when unchanged, so the unique constraint is also tried with the record's own
        // id, which it must accept.
        c.SetInt(0, newId);
        if (how == 3) {
          t.Cancel();
          ++cancelled;
          continue;
        }
        if (!t.Passes(false)) {
          ASSERT_NE(newId, it->first);
          t.Cancel();
          ++refused;
          continue;
        }
        ASSERT_TRUE(c.PostEdit()) << step;
        // Replaces the row under its own key. newId is either unchanged or belongs to another row,
        // and that second case was refused above.
        model[newId] = row;
      } else {
        auto it = model.begin();
        std::advance(it, rng() % model.size());
        ASSERT_TRUE(t.GoTo(it->second.Id));
        ASSERT_TRUE(t.Table->DeleteRecord(c)) << step;
        model.erase(it);
      }
      // Refused and cancelled steps skip this line through continue. A block one of them left
      // behind shows at the next step that posts or deletes.
      ASSERT_EQ(t.Table->PendingBlobCount(), 0u) << step;
      if (step % 150 == 0) CheckAgainstModel(t, model, true);
    }
    CheckAgainstModel(t, model, true);
    // Guards against a run that hardly reaches these branches. Cancels alone should come to about
    // 1500 × 4/10 × 1/4 = 150.
    EXPECT_GT(refused, 50);
    EXPECT_GT(cancelled, 50);
    t.Table->EmptyTable(&c);
    CheckAgainstModel(t, {}, false);
  }
  EXPECT_EQ(EngineMemoryManager().TotalMemAllocated(), memoryBefore);
}

TEST(MemoryTable, BlobBlocksOutliveRefusedPostsAndGoWithTheirRecord) {
  const int64_t memoryBefore = EngineMemoryManager().TotalMemAllocated();
  {
    TMemoryTable t;
    TTestCursor& c = *t.Cursor;
    c.StartInsert();
    c.SetInt(0, 1);
    t.WriteBlob(2, std::string(1000, 'a'));
    ASSERT_TRUE(c.Post());
    const TQorPageItemID first = c.CurrentRecordID;
    // An edit whose post is refused, then cancelled: the stored record keeps its value.
    c.StartEdit();
    t.WriteBlob(2, "replacement");
    EXPECT_EQ(t.Table->PendingBlobCount(), 1u);
    t.Cancel();
    EXPECT_EQ(t.Table->PendingBlobCount(), 0u);
    // Cancel clears the BLOB fields of the buffer and doesn't restore it, so the stored record has
    // to be read again.
    ASSERT_TRUE(t.GoTo(first));
    EXPECT_EQ(t.ReadBlob(2), std::string(1000, 'a'));
    // A buffer holding the stored record's block inserted as a new record gets its own copy.
    c.SetInt(0, 2);
    // There was no StartInsert, so the buffer still carries record 1's BLOB field along with the
    // new ID 2.
    ASSERT_TRUE(c.Post());
    const TQorPageItemID second = c.CurrentRecordID;
    ASSERT_TRUE(t.GoTo(first));
    // Releases the first record's block. Had the second record shared it, the read below could not
    // return the value.
    ASSERT_TRUE(t.Table->DeleteRecord(c));
    ASSERT_TRUE(t.GoTo(second));
    EXPECT_EQ(t.ReadBlob(2), std::string(1000, 'a')) << "the copy outlived the deleted record";
    // An empty value makes the field null.
    c.StartEdit();
    t.WriteBlob(2, "");
    EXPECT_TRUE(c.IsNull(2));
    ASSERT_TRUE(c.PostEdit());
    ASSERT_TRUE(t.GoTo(second));
    EXPECT_TRUE(c.IsNull(2));
    // A value copied to another record through the direct interface keeps its compressed bytes.
    c.StartEdit();
    t.WriteBlob(2, std::string(5000, 'z'));
    ASSERT_TRUE(c.PostEdit());
    TQorPartialTemporaryBLOBDescriptor d;
    uint8_t* data = nullptr;
    t.Table->GetDirectBlobData(c, 2, c.CurrentRecordBuffer, d, data);
    EXPECT_GT(int32_t{d.NumBlocks}, 1);
    EXPECT_EQ(int64_t{d.UncompressedSize}, 5000);
    // Copied out now because data is given back before the comparison further down.
    const std::string compressed(reinterpret_cast<char*>(data), size_t(d.CompressedSize));
    c.StartInsert();
    c.SetInt(0, 4);
    t.Table->SetDirectBlobData(c, 2, c.CurrentRecordBuffer, d, data);
    // Comes after SetDirectBlobData, which still needs the bytes; the call also resets the pointer
    // to null.
    t.Table->FreeDirectBlobData(c, 2, c.CurrentRecordBuffer, d, data);
    EXPECT_EQ(data, nullptr);
    ASSERT_TRUE(c.Post());
    const TQorPageItemID copy = c.CurrentRecordID;
    ASSERT_TRUE(t.GoTo(copy));
    EXPECT_EQ(t.ReadBlob(2), std::string(5000, 'z'));
    t.Table->GetDirectBlobData(c, 2, c.CurrentRecordBuffer, d, data);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), size_t(d.CompressedSize)), compressed);
    t.Table->FreeDirectBlobData(c, 2, c.CurrentRecordBuffer, d, data);
    // A pending block of a cursor that never posts goes with the table.
    c.StartInsert();
    c.SetInt(0, 3);
    t.WriteBlob(2, "never stored");
  }
  EXPECT_EQ(EngineMemoryManager().TotalMemAllocated(), memoryBefore);
}

// An index that raises part-way through an insert (another session holds its root page for
// the while): the indexes before it give the entry back, the record goes, the buffer keeps its
// BLOB block, and the table reads as before; the next insert takes the same slot and each index
// names it once.
TEST(MemoryTable, AnIndexRaisingPartWayThroughAnInsertLeavesTheTableAsItWas) {
  const int64_t memoryBefore = EngineMemoryManager().TotalMemAllocated();
  {
    TMemoryTable t;
    TTestCursor& c = *t.Cursor;
    std::map<int64_t, TRow> model;
    for (int i = 0; i < 600; ++i) {
      // Ids 0 to 599 take record pages 0 to 599 in turn, which is why the last insert of this test
      // expects page 600.
      c.StartInsert();
      c.SetInt(0, i);
      const std::string name = "name " + std::to_string(i % 37);
      c.SetText(1, name);
      const std::string b1 = i % 5 == 0 ? "value " + std::to_string(i) : "";
      t.WriteBlob(2, b1);
      ASSERT_TRUE(c.Post());
      model[i] = {name, b1, "", c.CurrentRecordID};
    }
    TQorMemoryRecordManager& records = t.Table->Records();
    const TQorIndexDefs& defs = t.Table->IndexManager()->IndexDefs;
    ASSERT_EQ(defs.Count(), 2);
    ASSERT_EQ(defs.GetIndexDef(0).Name, "BYID");
    // With index 1 held, BYID has already taken the entry and must give it back. With index 0
    // held, the first index fails and just the stored record has to be undone.
    for (const int32_t busy : {1, 0}) {
      SCOPED_TRACE(defs.GetIndexDef(busy).Name);
      const int64_t count = records.RecordCount;
      const int32_t last = records.LastRecordID();
      const int32_t pages = t.Table->Pages().PageCount();
      c.StartInsert();
      c.SetInt(0, 1000);
      c.SetText(1, "name 5");
      t.WriteBlob(2, "pending value");
      const TQorPageItemID at = c.CurrentRecordID;
      TQorPagePin held =
          t.Table->Pages().GetPage(TQorSessionID{1}, TQorPageNo{defs.GetIndexDef(busy).RootPageNo},
                                   TQorPageType::ptTableIndex, TQorSynchronize::No);
      // InsertRecord is called directly, so the raised error reaches CodeOf and its code can be
      // compared.
      EXPECT_EQ(CodeOf([&] { t.Table->InsertRecord(c); }), 20090);
      // The page must be let go before the checks, since CheckAgainstModel walks the same index
      // whose root was held.
      held.Reset();
      EXPECT_EQ(c.CurrentRecordID, at);
      EXPECT_EQ(records.RecordCount, count);
      EXPECT_EQ(records.LastRecordID(), last);
      EXPECT_EQ(t.Table->Pages().PageCount(), pages);
      EXPECT_EQ(t.Table->PendingBlobCount(), 1u) << "the buffer still owns its block";
      EXPECT_EQ(t.ReadBlob(2), "pending value");
      t.Cancel();
      EXPECT_EQ(t.Table->PendingBlobCount(), 0u);
      CheckAgainstModel(t, model, true);
    }
    c.StartInsert();
    c.SetInt(0, 1000);
    c.SetText(1, "name 5");
    ASSERT_TRUE(c.Post());
    EXPECT_EQ(c.CurrentRecordID, (TQorPageItemID{TQorPageNo{600}, 0})) << "the slot is free again";
    model[1000] = {"name 5", "", "", c.CurrentRecordID};
    CheckAgainstModel(t, model, true);
  }
  EXPECT_EQ(EngineMemoryManager().TotalMemAllocated(), memoryBefore);
}

TEST(MemoryTable, RecordNumbersCountsAndStructure) {
  // Without indexes, records come in slot order, and the record numbers below depend on that.
  TMemoryTable t(false);
  TTestCursor& c = *t.Cursor;
  for (int i = 0; i < 20; ++i) {
    c.StartInsert();
    c.SetInt(0, i);
    ASSERT_TRUE(c.Post());
  }
  for (int i = 0; i < 8; ++i) {
    // Record i sits at page i, item 0, as the rows were inserted in order into an empty table.
    ASSERT_TRUE(t.GoTo({TQorPageNo{i}, 0}));
    ASSERT_TRUE(t.Table->DeleteRecord(c));
  }
  // 20 inserted less 8 deleted. IDs 0 to 7 are gone, so numbering starts at ID 8.
  EXPECT_EQ(c.GetRecordCount(), 12);
  c.SetRecNo(1);
  ASSERT_EQ(c.GetRecordBuffer(grmCurrent), grrOK);
  EXPECT_EQ(c.GetInt(0), 8) << "record 1 is the ninth";
  EXPECT_EQ(c.GetRecNo(), 1);
  // Deleting stands on the next record, or the prior at the end.
  ASSERT_TRUE(t.GoTo({TQorPageNo{10}, 0}));
  ASSERT_TRUE(t.Table->DeleteRecord(c));
  EXPECT_EQ(c.GetInt(0), 11);
  ASSERT_TRUE(t.GoTo({TQorPageNo{19}, 0}));
  ASSERT_TRUE(t.Table->DeleteRecord(c));
  EXPECT_EQ(c.GetInt(0), 18);
  // A bitmap covers every slot up to the last record, holes included.
  EXPECT_GT(t.Table->GetBitmapSize(TQorSessionID{0}),
            t.Table->GetBitmapRecNoByRecordID({TQorPageNo{18}, 0}));
  const int32_t id = t.Database->GetNewObjectId();
  EXPECT_GT(id, 0);
  EXPECT_EQ(t.Database->GetNewObjectId(), id + 1);
  EXPECT_EQ(t.Session.SessionID, TQorSessionID{0}) << "MEMORY sessions are all 0";
  // The cursor is still open here and none is passed. The test that drops the table closes its
  // cursor first and hands it over, and there the call succeeds.
  EXPECT_EQ(CodeOf([&] { t.Table->DeleteTable(nullptr, false); }), 20017);
  TQorFieldDefs none;
  TQorIndexDefs noIndexes;
  TQorConstraintDefs noConstraints;
  EXPECT_EQ(CodeOf([&] { t.Table->CreateTable(nullptr, none, noIndexes, noConstraints); }), 10025);
}

TEST(MemoryTable, DroppingTheTableReturnsItsMemory) {
  const int64_t memoryBefore = EngineMemoryManager().TotalMemAllocated();
  {
    TMemoryTable t;
    TTestCursor& c = *t.Cursor;
    for (int i = 0; i < 2000; ++i) {
      c.StartInsert();
      c.SetInt(0, i);
      c.SetText(1, "name" + std::to_string(i % 77));
      // Every tenth row gets a BLOB, from 100 bytes at row 0 to 2090 at row 1990. From row 930,
      // with 1030 bytes, the values are longer than one 1024-byte block.
      if (i % 10 == 0) t.WriteBlob(2, std::string(size_t(100 + i), char('a' + i % 26)));
      ASSERT_TRUE(c.Post());
    }
    // Makes sure the table has grown to a real number of pages, so that the memory check after the
    // drop means something.
    EXPECT_GT(t.Table->Pages().PageCount(), 10);
    t.Cursor->Close();
    t.Table->DeleteTable(t.Cursor.get(), false);
    // The table has left the database at this point. The fixture's destructor still runs
    // afterwards, but it uses Cursor and Database and not Table.
    EXPECT_EQ(t.Database->TableDataCount(), 0);
  }
  EXPECT_EQ(EngineMemoryManager().TotalMemAllocated(), memoryBefore);
}

TEST(BuiltInDatabases, MemoryAndTempAreListedOnce) {
  TQorDatabaseData& memory = MemoryDatabase();
  TQorDatabaseData& temp = TemporaryDatabase();
  EXPECT_EQ(memory.DatabaseName, "MEMORY");
  EXPECT_EQ(temp.DatabaseName, "TEMP");
  // Compares addresses: a second call must return the same database object and not build another.
  EXPECT_EQ(&MemoryDatabase(), &memory);
  EXPECT_TRUE(DatabaseObjects().Contains(&memory));
  EXPECT_TRUE(DatabaseObjects().Contains(&temp));
}

}  // namespace
