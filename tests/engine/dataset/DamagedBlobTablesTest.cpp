// Tables of real files one of whose BLOB pages is damaged: emptying and dropping them still
// succeed, release every BLOB page of theirs and touch no page of another table; the other
// table's rows and values read back as they were written. A row whose value is damaged can be
// deleted or given a new value.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/QorException.h"
#include "engine/dataset/LocalCursor.h"
#include "engine/dataset/LocalSession.h"
#include "engine/storage/DiskPageManager.h"
#include "engine/storage/DiskTables.h"
#include "engine/storage/FreeSpaceManager.h"
#include "tests/engine/core/NativeCode.h"
#include "tests/engine/dataset/OpenCursor.h"
#include "tests/engine/dataset/RawFile.h"
#include "tests/support/TestSupport.h"

namespace qor {
namespace {

using enginetest::CodeOf;
using testing_cursor::MakeTable;
using testing_cursor::SingleUserSession;
using testing_cursor::TNoSleep;
using testing_cursor::TOpenCursor;
using testing_raw::kBlobPage;
using testing_raw::kRecordPage;
using testing_raw::TRawFile;

std::string Value(int table, int row) {
  // Small values (several to a page), each of its own bytes.
  std::string v(static_cast<size_t>(150 + row * 7), '\0');
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<char>(table * 31 + row * 7 + i * 13);
  return v;
}

int32_t TableID(TOpenCursor& c) {
  auto* disk = dynamic_cast<TQorDiskTableData*>(c.Cursor->TableData());
  return disk != nullptr ? disk->TableID() : -1;
}

// Rows 1 to 30 of the table, each with a value; the table's id.
int32_t Fill(TQorLocalSession& s, const std::string& table, int tableNo) {
  TOpenCursor c(s, table);
  for (int i = 1; i <= 30; ++i) EXPECT_EQ(c.Insert(i, table, Value(tableNo, i)), 0);
  return TableID(c);
}

// The first entry of the table's first BLOB page made to run past its page: the values there
// can be neither read nor deleted.
void DamageFirstBlobPage(const std::string& file, int32_t tableID) {
  TRawFile raw(file);
  const std::vector<int32_t> pages = raw.Pages(kBlobPage, true, tableID);
  ASSERT_FALSE(pages.empty());
  TQorPagePin p = raw.pm.GetPage(TQorSessionID::System, static_cast<TQorPageNo>(pages.front()),
                                 TQorPageType::ptAny, TQorSynchronize::Allowed);
  const int64_t huge = int64_t{1} << 40;
  std::memcpy(p->PageData() + 2 + 6, &huge, 8);
  p.MarkDirty();
  p.Reset();
  raw.pm.ApplyChanges(TQorSessionID::System);
}

// A table with a damaged value is emptied, then filled, damaged and dropped: each succeeds,
// none of its BLOB pages stays in use, and the other table is as it was written. The emptied
// table takes new rows and values.
TEST(DamagedBlobTablesTest, EmptyingAndDroppingATableWithADamagedValueSucceed) {
  TNoSleep noSleep;
  testsupport::ScratchDir dir;
  const std::string file = dir / "damaged.qdb";
  int32_t docs = -1, keep = -1;
  {
    auto s = SingleUserSession(file, "MAKER");
    s->CreateDatabase();
    s->SetConnected(true);
    MakeTable(*s, "DOCS");
    MakeTable(*s, "KEEP");
    docs = Fill(*s, "DOCS", 1);
    keep = Fill(*s, "KEEP", 2);
    s->SetConnected(false);
  }
  std::vector<int32_t> keepPages;
  {
    TRawFile raw(file);
    keepPages = raw.Pages(kBlobPage, true, keep);
    ASSERT_FALSE(keepPages.empty());
  }
  auto keptAsWritten = [&](TQorLocalSession& s) {
    TOpenCursor k(s, "KEEP");
    const auto rows = k.Rows();
    ASSERT_EQ(rows.size(), 30u);
    for (const auto& [id, row] : rows)
      EXPECT_TRUE(row.second == Value(2, static_cast<int>(id))) << "KEEP row " << id;
  };
  struct Case {
    const char* what;
    std::function<void(TQorLocalSession&)> run;
  };
  const Case cases[] = {
      {"emptied",
       [](TQorLocalSession& s) {
         TQorLocalCursor c(&s);
         c.TableName = "DOCS";
         c.EmptyTable();
       }},
      {"dropped",
       [](TQorLocalSession& s) {
         TQorLocalCursor c(&s);
         c.TableName = "DOCS";
         c.DeleteTable();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DamageFirstBlobPage(file, docs);
    auto s = SingleUserSession(file, "S");
    s->SetConnected(true);
    EXPECT_EQ(CodeOf([&] { c.run(*s); }), 0);
    keptAsWritten(*s);
    s->SetConnected(false);
    {
      TRawFile raw(file);
      EXPECT_TRUE(raw.Pages(kBlobPage, true, docs).empty());
      EXPECT_EQ(raw.Pages(kBlobPage, true, keep), keepPages);
    }
    if (std::string(c.what) == "emptied") {
      s->SetConnected(true);
      {
        TOpenCursor d(*s, "DOCS");
        EXPECT_TRUE(d.Rows().empty());
      }
      docs = Fill(*s, "DOCS", 3);
      {
        TOpenCursor d(*s, "DOCS");
        const auto rows = d.Rows();
        ASSERT_EQ(rows.size(), 30u);
        for (const auto& [id, row] : rows)
          EXPECT_TRUE(row.second == Value(3, static_cast<int>(id))) << "DOCS row " << id;
      }
      s->SetConnected(false);
    } else {
      s->SetConnected(true);
      std::vector<std::string> tables;
      s->GetTablesList(tables);
      EXPECT_EQ(tables, std::vector<std::string>{"KEEP"});
      s->SetConnected(false);
    }
  }
}

// A table whose directory of record pages or of BLOB pages with room is damaged is dropped:
// the drop succeeds, none of its record or BLOB pages stays in use, and the other table's pages,
// rows and values are as they were. A record directory that names the other table's pages
// instead of its own gives none of them back, dropped or emptied.
TEST(DamagedBlobTablesTest, DroppingATableWithADamagedDirectorySucceeds) {
  TNoSleep noSleep;
  struct Case {
    const char* what;
    bool records;  // the record directory, else the BLOB directory
    bool foreign;  // made to name the other table's pages, else unreadable
    bool drop;     // else emptied
  };
  const Case cases[] = {
      {"record directory unreadable", true, false, true},
      {"BLOB directory unreadable", false, false, true},
      {"record directory names the other table's pages", true, true, true},
      {"emptied: record directory names the other table's pages", true, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::ScratchDir dir;
    const std::string file = dir / "dirs.qdb";
    int32_t docs = -1, keep = -1, docsRoot = -1, keepRoot = -1;
    {
      auto s = SingleUserSession(file, "MAKER");
      s->CreateDatabase();
      s->SetConnected(true);
      MakeTable(*s, "DOCS");
      MakeTable(*s, "KEEP");
      docs = Fill(*s, "DOCS", 1);
      keep = Fill(*s, "KEEP", 2);
      auto root = [&](const std::string& table) {
        TOpenCursor t(*s, table);
        auto* disk = dynamic_cast<TQorDiskTableData*>(t.Cursor->TableData());
        return c.records ? disk->DiskRecords().RecordPageIndex().RootPageNo()
                         : disk->BlobManager()->BlobPageIndex().RootPageNo();
      };
      docsRoot = root("DOCS");
      keepRoot = root("KEEP");
      s->SetConnected(false);
    }
    ASSERT_GT(docsRoot, 0);
    std::vector<int32_t> keepBlobs, keepRecords;
    {
      TRawFile raw(file);
      keepBlobs = raw.Pages(kBlobPage, true, keep);
      keepRecords = raw.Pages(kRecordPage, true, keep);
      ASSERT_FALSE(keepRecords.empty());
      ASSERT_FALSE(raw.Pages(kRecordPage, true, docs).empty());
      TQorPagePin p = raw.pm.GetPage(TQorSessionID::System, static_cast<TQorPageNo>(docsRoot),
                                     TQorPageType::ptAny, TQorSynchronize::Allowed);
      if (c.foreign) {
        TQorPagePin k = raw.pm.GetPage(TQorSessionID::System, static_cast<TQorPageNo>(keepRoot),
                                       TQorPageType::ptAny, TQorSynchronize::Allowed);
        std::memcpy(p->PageData(), k->PageData(), raw.pm.PageDataSize());
      } else {
        p->PageHeader()->PageType = static_cast<uint16_t>(TQorPageType::ptTableLocks);
      }
      p.MarkDirty();
      p.Reset();
      raw.pm.ApplyChanges(TQorSessionID::System);
    }
    auto s = SingleUserSession(file, "S");
    s->SetConnected(true);
    {
      TQorLocalCursor d(s.get());
      d.TableName = "DOCS";
      if (c.drop)
        EXPECT_EQ(CodeOf([&] { d.DeleteTable(); }), 0);
      else
        // May refuse the damage, but never free the other table's pages.
        (void)CodeOf([&] { d.EmptyTable(); });
    }
    std::vector<std::string> tables;
    s->GetTablesList(tables);
    if (c.drop) EXPECT_EQ(tables, std::vector<std::string>{"KEEP"});
    {
      TOpenCursor k(*s, "KEEP");
      const auto rows = k.Rows();
      EXPECT_EQ(rows.size(), 30u);
      for (const auto& [id, row] : rows)
        EXPECT_TRUE(row.second == Value(2, static_cast<int>(id))) << "KEEP row " << id;
    }
    s->SetConnected(false);
    TRawFile raw(file);
    if (c.drop) {
      EXPECT_TRUE(raw.Pages(kBlobPage, true, docs).empty());
      EXPECT_TRUE(raw.Pages(kRecordPage, true, docs).empty());
    }
    EXPECT_EQ(raw.Pages(kBlobPage, true, keep), keepBlobs);
    EXPECT_EQ(raw.Pages(kRecordPage, true, keep), keepRecords);
  }
}

// Rows whose values lie on the damaged page: one is deleted, another given a new value; both
// succeed, the new value reads back, and the rows of undamaged values are as they were.
TEST(DamagedBlobTablesTest, ARowWithADamagedValueCanBeDeletedOrGivenANewValue) {
  TNoSleep noSleep;
  testsupport::ScratchDir dir;
  const std::string file = dir / "rows.qdb";
  int32_t docs = -1;
  {
    auto s = SingleUserSession(file, "MAKER");
    s->CreateDatabase();
    s->SetConnected(true);
    MakeTable(*s, "DOCS");
    docs = Fill(*s, "DOCS", 1);
    s->SetConnected(false);
  }
  DamageFirstBlobPage(file, docs);
  auto s = SingleUserSession(file, "S");
  s->SetConnected(true);
  TOpenCursor c(*s, "DOCS");
  // The first values went to the first page.
  for (int32_t id : {1, 2}) {
    ASSERT_TRUE(c.Find(id));
    ASSERT_NE(CodeOf([&] { c.Blob(); }), 0) << "row " << id << " is on the damaged page";
  }
  ASSERT_TRUE(c.Find(1));
  EXPECT_EQ(CodeOf([&] { c.Cursor->InternalDelete(); }), 0);
  EXPECT_EQ(c.Cursor->ErrorCode, 0);
  ASSERT_TRUE(c.Find(2));
  c.StartEdit();
  ASSERT_EQ(c.Cursor->ErrorCode, 0);
  c.WriteBlob("a new value");
  EXPECT_EQ(CodeOf([&] { c.Cursor->InternalPost(false); }), 0);
  EXPECT_EQ(c.Cursor->ErrorCode, 0);
  EXPECT_FALSE(c.Find(1));
  ASSERT_TRUE(c.Find(2));
  EXPECT_EQ(c.Blob(), "a new value");
  EXPECT_EQ(c.Cursor->GetRecordCount(), 29);
  // The last rows' values lie on later pages.
  ASSERT_TRUE(c.Find(30));
  EXPECT_TRUE(c.Blob() == Value(1, 30));
}

}  // namespace
}  // namespace qor
