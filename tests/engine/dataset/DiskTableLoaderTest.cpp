// The bulk copy of a disk table into a new one of another file: every record, BLOB value and
// index entry arrives, in steps with commits between them; what a post would refuse is left
// out and reported; a repeated key refuses the index build and takes the copy back; and the
// copy declines tables it cannot copy page by page.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/QorErrors.h"
#include "engine/dataset/Database.h"
#include "engine/dataset/LocalCursor.h"
#include "engine/storage/DiskTableLoader.h"
#include "tests/engine/dataset/OpenCursor.h"
#include "tests/engine/dataset/RecordingPrompter.h"
#include "tests/support/TestSupport.h"

namespace qor {
namespace {

using testing_cursor::AddField;
using testing_cursor::AddIndex;
using testing_cursor::TOpenCursor;
using testing_prompter::NativeError;

// ID autoincrement, NAME string(30), V double, B BLOB; the primary key on ID, an index on NAME.
struct TDefs {
  TQorFieldDefs fields;
  TQorIndexDefs indexes;
  TQorConstraintDefs constraints;
  TDefs() {
    AddField(fields, "ID", aftAutoInc);
    AddField(fields, "NAME", aftString, 30);
    AddField(fields, "V", aftDouble);
    AddField(fields, "B", aftBlob);
    AddIndex(indexes, "PK", "ID", "ASC", "CASE", true);
    AddIndex(indexes, "BYNAME", "NAME");
  }
};

class DiskTableLoaderTest : public ::testing::Test {
 protected:
  std::unique_ptr<TQorDatabase> Open(const std::string& file, bool create) {
    auto d = std::make_unique<TQorDatabase>();
    d->SetDatabaseName(NewUniqueObjectName("LOADER"));
    d->SetDatabaseFileName(file);
    d->SilentMode = true;
    if (create) d->CreateDatabase();
    d->Open();
    return d;
  }
  static void Create(TQorDatabase& d, const std::string& table, TDefs&& defs) {
    TQorLocalCursor maker(d.Handle());
    maker.TableName = table;
    maker.CreateTable(defs.fields, defs.indexes, defs.constraints);
  }
  // Rows 1..n, a BLOB on every seventh (one of them longer than a page), every fifth NAME null,
  // then every third row and the last ten deleted: holes, and a counter above the last id.
  static void Fill(TQorDatabase& d, const std::string& table, int n) {
    TOpenCursor c(*d.Handle(), table);
    for (int i = 1; i <= n; ++i) {
      std::string blob;
      if (i % 7 == 0) blob = std::string(i == 700 ? 20000 : 50 + i % 300, char('a' + i % 26));
      ASSERT_EQ(c.Insert(i, i % 5 == 0 ? "" : "name " + std::to_string((i * 37) % n), blob), 0);
    }
    for (int i = 1; i <= n; ++i)
      if ((i % 3 == 0 || i > n - 10) && c.Find(i)) {
        c.Cursor->InternalDelete();
        ASSERT_EQ(c.Cursor->ErrorCode, 0);
      }
  }

  testsupport::ScratchDir dir;
  const std::string sourceFile = dir / "source.qdb";
  const std::string destFile = dir / "dest.qdb";
};

TEST_F(DiskTableLoaderTest, EveryRecordBlobAndIndexEntryArrivesThroughStepsAndCommits) {
  constexpr int kRows = 1500;
  auto source = Open(sourceFile, true);
  Create(*source, "T", TDefs());
  Fill(*source, "T", kRows);
  auto dest = Open(destFile, true);
  Create(*dest, "T", TDefs());
  std::map<int64_t, std::pair<std::string, std::string>> rows;
  {
    TOpenCursor from(*source->Handle(), "T", true);
    TOpenCursor into(*dest->Handle(), "T");
    rows = from.Rows();
    ASSERT_TRUE(TQorDiskTableLoader::Applies(*from.Cursor, from.Cursor->TableData(), *into.Cursor,
                                             into.Cursor->TableData()));
    TQorDiskTableLoader loader(*from.Cursor, from.Cursor->TableData(), *into.Cursor,
                               into.Cursor->TableData());
    EXPECT_EQ(loader.SourceRecordCount(), static_cast<int64_t>(rows.size()));
    int steps = 0;
    auto refused = [](int64_t n, const std::string& why) { ADD_FAILURE() << n << ": " << why; };
    while (loader.CopyRecords(40, refused)) {
      ++steps;
      loader.Commit();
    }
    EXPECT_GT(steps, 5);
    EXPECT_EQ(loader.RecordsRead(), static_cast<int64_t>(rows.size()));
    loader.Finish();
  }
  dest->Close();
  source->Close();

  auto back = Open(destFile, false);
  TOpenCursor c(*back->Handle(), "T");
  EXPECT_EQ(c.Cursor->GetRecordCount(), static_cast<int64_t>(rows.size()));
  EXPECT_EQ(c.Rows(), rows);
  // Each index holds every record in its order.
  std::vector<int64_t> byId = c.IdsBy("PK");
  std::vector<int64_t> ids;
  for (const auto& [id, row] : rows) ids.push_back(id);
  EXPECT_EQ(byId, ids);
  std::vector<int64_t> byName = c.IdsBy("BYNAME");
  ASSERT_EQ(byName.size(), rows.size());
  std::vector<std::string> names;
  for (int64_t id : byName) names.push_back(rows.at(id).first == "<null>" ? "" : rows.at(id).first);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  // The counter goes on past the rows deleted at the end of the source.
  c.Cursor->InternalInitRecord(c.Current, true);
  c.SetText(1, "after");
  c.Cursor->InternalPost(true);
  ASSERT_EQ(c.Cursor->ErrorCode, 0);
  EXPECT_EQ(c.Int(0), kRows + 1);
  EXPECT_TRUE(c.Find(kRows + 1));
}

TEST_F(DiskTableLoaderTest, WhatAPostWouldRefuseIsLeftOutAndARepeatedKeyTakesTheCopyBack) {
  auto source = Open(sourceFile, true);
  Create(*source, "T", TDefs());
  Fill(*source, "T", 200);
  auto dest = Open(destFile, true);
  // NAME may not be null here: the source's null names are refused one by one.
  TDefs notNull;
  notNull.constraints.AddNotNull().ColumnName = "NAME";
  Create(*dest, "N", std::move(notNull));
  // NAME is unique here: the source's repeated (null) names refuse the index.
  TDefs unique;
  AddIndex(unique.indexes, "UNAME", "NAME", "ASC", "CASE", false);
  static_cast<TQorIndexDef&>(unique.indexes.GetIndexDef(2)).Unique = true;
  Create(*dest, "U", std::move(unique));

  TOpenCursor from(*source->Handle(), "T", true);
  const auto rows = from.Rows();
  std::vector<int64_t> nullNames;
  int64_t no = 0;
  from.Cursor->InternalFirst();
  while (from.Cursor->GetRecordBuffer(grmNext) == grrOK) {
    ++no;
    if (from.Text(1) == "<null>") nullNames.push_back(no);
  }
  ASSERT_GT(nullNames.size(), 1u);
  {
    TOpenCursor into(*dest->Handle(), "N");
    TQorDiskTableLoader loader(*from.Cursor, from.Cursor->TableData(), *into.Cursor,
                               into.Cursor->TableData());
    std::vector<int64_t> refused;
    while (loader.CopyRecords(1000, [&](int64_t n, const std::string& why) {
      refused.push_back(n);
      EXPECT_NE(why.find("NAME"), std::string::npos) << why;
    })) {
    }
    loader.Finish();
    EXPECT_EQ(refused, nullNames);
    EXPECT_EQ(into.Rows().size(), rows.size() - nullNames.size());
  }
  {
    TOpenCursor into(*dest->Handle(), "U");
    TQorDiskTableLoader loader(*from.Cursor, from.Cursor->TableData(), *into.Cursor,
                               into.Cursor->TableData());
    while (loader.CopyRecords(1000, nullptr)) {
    }
    EXPECT_EQ(NativeError([&] { loader.Finish(); }), err::ConstraintUniqueViolated.Code);
    loader.Cancel();
  }
  // The refused build took the rows with it: the table is as it was made.
  TOpenCursor into(*dest->Handle(), "U");
  EXPECT_EQ(into.Cursor->GetRecordCount(), 0);
  EXPECT_EQ(into.IdsBy("PK").size(), 0u);
  EXPECT_EQ(into.Insert(1, "fresh"), 0);
}

// The copy builds the indexes from entries it gathers while writing the records; each must
// order the records exactly as the same index built afterwards by reading them back does:
// repeated, cut and case-folded texts, nulls, descending and two-column keys.
TEST_F(DiskTableLoaderTest, IndexesBuiltFromTheCopiedRecordsEqualOnesBuiltByReadingThemBack) {
  const struct {
    const char* name;
    std::vector<std::string> fields, orders, cases;
  } indexes[] = {
      {"NAMECASE", {"NAME"}, {"ASC"}, {"CASE"}},
      {"NOCASEDESC", {"NAME"}, {"DESC"}, {"NOCASE"}},
      {"NAMEANDV", {"NAME", "V"}, {"ASC", "DESC"}, {"NOCASE", "CASE"}},
  };
  auto withIndexes = [&](TDefs&& d) -> TDefs&& {
    for (const auto& x : indexes) {
      TQorIndexDef& def = static_cast<TQorIndexDef&>(d.indexes.AddCreated());
      def.Name = x.name;
      def.AssignByNames(x.fields, x.orders, x.cases);
    }
    return std::move(d);
  };
  auto source = Open(sourceFile, true);
  Create(*source, "T", withIndexes(TDefs()));
  {
    // Few distinct texts, long ones alike in their first 20 characters, case variants, nulls.
    const std::vector<std::string> names = {"",
                                            "b",
                                            "B",
                                            "a longer text goes on",
                                            "A LONGER TEXT GOES ON",
                                            "a longer text goes on and on",
                                            "a longer text goes on, other",
                                            "zz"};
    TOpenCursor c(*source->Handle(), "T");
    for (int i = 1; i <= 2000; ++i) {
      c.Cursor->InternalInitRecord(c.Current, true);
      c.SetInt(0, i);
      c.SetText(1, names[static_cast<size_t>(i * 7 % 11) % names.size()]);
      const double v = (i * 13) % 5;
      c.Cursor->SetFieldData(2, &v, c.Current);
      c.Cursor->InternalPost(true);
      ASSERT_EQ(c.Cursor->ErrorCode, 0);
    }
    for (int i = 1; i <= 2000; i += 50)
      if (c.Find(i)) c.Cursor->InternalDelete();
  }
  auto dest = Open(destFile, true);
  Create(*dest, "T", withIndexes(TDefs()));
  {
    TOpenCursor from(*source->Handle(), "T", true);
    TOpenCursor into(*dest->Handle(), "T");
    TQorDiskTableLoader loader(*from.Cursor, from.Cursor->TableData(), *into.Cursor,
                               into.Cursor->TableData());
    ASSERT_TRUE(loader.CopyAll({}));
  }
  TOpenCursor c(*dest->Handle(), "T", true);
  for (const auto& x : indexes) {
    SCOPED_TRACE(x.name);
    const std::vector<int64_t> copied = c.IdsBy(x.name);
    EXPECT_EQ(copied.size(), 2000u - 40u);
    c.Cursor->DeleteIndex(x.name);
    TQorIndexDef def;
    def.Name = x.name;
    def.AssignByNames(x.fields, x.orders, x.cases);
    c.Cursor->AddIndex(def);
    EXPECT_EQ(c.IdsBy(x.name), copied);
  }
}

// An index added to a file table that holds rows is loaded sorted; it holds the order of the same
// index kept by inserts as the rows were posted, for texts alike far into their keys (past the
// indexed prefix), case variants, accents and ligatures, and nulls, in either direction and
// case rule.
TEST_F(DiskTableLoaderTest, AnIndexLoadedOnAFileOrdersAsOneKeptByInserts) {
  const struct {
    const char* order;
    const char* caseRule;
  } rules[] = {{"ASC", "CASE"}, {"DESC", "NOCASE"}, {"ASC", "NOCASE"}, {"DESC", "CASE"}};
  TDefs defs;
  for (size_t i = 0; i < std::size(rules); ++i)
    AddIndex(defs.indexes, ("KEPT" + std::to_string(i)).c_str(), "NAME", rules[i].order,
             rules[i].caseRule);
  auto d = Open(sourceFile, true);
  Create(*d, "T", std::move(defs));
  {
    const char* const starts[] = {"Transportes Rodoviarios ",
                                  "TRANSPORTES RODOVIARIOS ",
                                  "Transportes Rodovi\xe1rios ",
                                  "\xc6sir Stra\xdf",
                                  "",
                                  "b"};
    const char* const ends[] = {"", "Xavier", "xavier", "X\xe1vier", "\xc6", "1", "10", " "};
    TOpenCursor c(*d->Handle(), "T");
    for (int i = 1; i <= 1500; ++i) {
      const std::string name = std::string(starts[(i * 7) % 6]) + ends[(i * 11) % 8] +
                               ends[(i * 13) % 8] + std::to_string(i % 37);
      ASSERT_EQ(c.Insert(i, (i * 7) % 6 == 4 ? "" : name.substr(0, 30)), 0);
    }
  }
  TOpenCursor c(*d->Handle(), "T", true);
  for (size_t i = 0; i < std::size(rules); ++i) {
    SCOPED_TRACE(std::string(rules[i].order) + " " + rules[i].caseRule);
    TQorIndexDef def;
    def.Name = "LOADED" + std::to_string(i);
    def.AssignByNames({"NAME"}, {rules[i].order}, {rules[i].caseRule});
    c.Cursor->AddIndex(def);
    const std::vector<int64_t> kept = c.IdsBy("KEPT" + std::to_string(i));
    EXPECT_EQ(kept.size(), 1500u);
    EXPECT_EQ(c.IdsBy(def.Name), kept);
  }
}

TEST_F(DiskTableLoaderTest, TablesThatCannotBeCopiedPageByPageAreDeclined) {
  auto source = Open(sourceFile, true);
  Create(*source, "T", TDefs());
  Fill(*source, "T", 30);
  TDefs wider;
  wider.fields.GetDef(1).SetFieldDefDataType(aftString, 31);
  Create(*source, "W", std::move(wider));
  TDefs otherBlobs;
  otherBlobs.fields.GetDef(3).BLOBCompressionAlgorithm = acaPPM;
  otherBlobs.fields.GetDef(3).BLOBCompressionMode = 3;
  Create(*source, "Z", std::move(otherBlobs));
  TDefs otherBlocks;
  otherBlocks.fields.GetDef(3).BLOBBlockSize = 4096;
  Create(*source, "K", std::move(otherBlocks));
  Create(*source, "E", TDefs());
  auto dest = Open(destFile, true);
  Create(*dest, "FULL", TDefs());
  Create(*dest, "EMPTY", TDefs());
  {
    TOpenCursor full(*dest->Handle(), "FULL");
    ASSERT_EQ(full.Insert(1, "already here"), 0);
  }
  TOpenCursor from(*source->Handle(), "T", true);
  struct Case {
    const char* what;
    TQorDatabase* database;
    const char* table;
  };
  for (const Case& c : {Case{"a destination with records", dest.get(), "FULL"},
                        Case{"another record layout", source.get(), "W"},
                        Case{"BLOBs of another compression", source.get(), "Z"},
                        Case{"BLOBs of another block size", source.get(), "K"}}) {
    SCOPED_TRACE(c.what);
    TOpenCursor into(*c.database->Handle(), c.table);
    EXPECT_FALSE(TQorDiskTableLoader::Applies(*from.Cursor, from.Cursor->TableData(), *into.Cursor,
                                              into.Cursor->TableData()));
    EXPECT_EQ(NativeError([&] {
                TQorDiskTableLoader(*from.Cursor, from.Cursor->TableData(), *into.Cursor,
                                    into.Cursor->TableData());
              }),
              41219);
  }
  {
    // Its commits would take a transaction of the destination's session with them.
    TOpenCursor into(*dest->Handle(), "EMPTY");
    dest->StartTransaction();
    EXPECT_FALSE(TQorDiskTableLoader::Applies(*from.Cursor, from.Cursor->TableData(), *into.Cursor,
                                              into.Cursor->TableData()));
    dest->Rollback();
    EXPECT_TRUE(TQorDiskTableLoader::Applies(*from.Cursor, from.Cursor->TableData(), *into.Cursor,
                                             into.Cursor->TableData()));
  }
  TOpenCursor empty(*source->Handle(), "E");
  EXPECT_TRUE(TQorDiskTableLoader::Applies(*from.Cursor, from.Cursor->TableData(), *empty.Cursor,
                                           empty.Cursor->TableData()))
      << "the same file is no obstacle";
}

}  // namespace
}  // namespace qor
