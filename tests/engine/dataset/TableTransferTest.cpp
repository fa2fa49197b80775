// Moving whole tables with the table component: copies between the in-memory database and
// database files (structure, indexes, rows, BLOBs), the refusals that protect the source and an
// existing destination, progress through the events or the progress form, and stopping.
#include "engine/dataset/TableTransfer.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "engine/dataset/Database.h"
#include "engine/dataset/Dialogs.h"
#include "engine/dataset/LocalCursor.h"
#include "engine/dataset/Sessions.h"
#include "engine/dataset/Table.h"
#include "engine/storage/DiskTables.h"
#include "platform/dataset/Fields.h"
#include "platform/files/FileSeam.h"
#include "platform/rtl/Clock.h"
#include "tests/engine/core/NativeCode.h"
#include "tests/engine/dataset/OpenCursor.h"
#include "tests/engine/dataset/TableCompare.h"
#include "tests/platform/dataset/Fixture.h"
#include "tests/support/Process.h"
#include "tests/support/TestSupport.h"

using namespace qor;
using enginetest::CodeOf;
using testing_compare::Rows;
using testing_compare::Structure;

namespace {

// A BLOB value that tells its row and size apart from any other.
std::string Payload(int id, size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((id * 31 + i * 7 + i / 251) & 0xFF);
  return s;
}

// The people table: every kind of column the copy treats apart, two indexes, a default and a
// range, rows with BLOBs small and spanning pages.
void DefinePeople(TQorTable& t) {
  t.AdvFieldDefs().Add("ID", aftInteger, 0, true);
  TQorAdvFieldDef& name = t.AdvFieldDefs().Add("NAME", aftString, 30);
  name.DefaultValue.SetAsAnsiString("sem nome");
  TQorAdvFieldDef& qty = t.AdvFieldDefs().Add("QTY", aftDouble);
  qty.MinValue.SetAsDouble(0);
  qty.MaxValue.SetAsDouble(1e6);
  t.AdvFieldDefs().Add("BORN", aftDate);
  t.AdvFieldDefs().Add("DATA", aftBlob, 0, false, acaZLIB, 6);
  t.AdvFieldDefs().Add("NOTE", aftMemo);
  t.AdvIndexDefs().Add("PK", "ID", db::ixPrimary);
  t.AdvIndexDefs().Add("BYNAME", "NAME", db::ixDescending | db::ixCaseInsensitive);
}

void FillPeople(TQorTable& t, int count) {
  t.Open();
  for (int i = 1; i <= count; ++i) {
    t.Append();
    t.FieldByName("ID").SetAsInteger(i);
    t.FieldByName("NAME").SetAsString("Pessoa " + std::to_string(i) + " ção");
    if (i % 3 != 0) t.FieldByName("QTY").SetAsFloat(i * 1.25);
    t.FieldByName("BORN").SetAsDateTime(rtl::EncodeDate(1980 + i % 40, 1 + i % 12, 1 + i % 28));
    if (i % 4 != 0) t.FieldByName("DATA").SetAsString(Payload(i, i % 5 == 0 ? 20000 : 40 + i));
    if (i % 2 == 0) t.FieldByName("NOTE").SetAsString("nota " + std::to_string(i));
    t.Post();
  }
  t.Close();
}

class NoSleep {
 public:
  NoSleep() : saved_(rtl::SetSleeper(std::make_unique<rtl::CountingSleeper>())) {}
  ~NoSleep() { rtl::SetSleeper(std::move(saved_)); }

 private:
  std::unique_ptr<rtl::ISleeper> saved_;
};

// A source table in "MEMORY" and one in a database file, with a second file to copy into.
class CopyTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    prefix = std::string("CT_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    file = dir / "source.qdb";
    otherFile = dir / "other.qdb";
    MakeFile(otherFile, "");
    MakeFile(file, "");
    database = std::make_unique<TQorDatabase>();
    database->SetDatabaseName(prefix + "_DB");
    database->SetDatabaseFileName(file);
    database->Open();
    memoryTable.SetDatabaseName("MEMORY");
    memoryTable.SetTableName(prefix + "_M");
    DefinePeople(memoryTable);
    memoryTable.CreateTable();
    FillPeople(memoryTable, 70);
    fileTable.SetDatabaseName(database->DatabaseName());
    fileTable.SetTableName("PEOPLE");
    DefinePeople(fileTable);
    fileTable.CreateTable();
    FillPeople(fileTable, 70);
  }
  void TearDown() override {
    for (const std::string& name : memoryLeftovers) {
      TQorTable t;
      t.SetDatabaseName("MEMORY");
      t.SetTableName(name);
      if (t.Exists()) t.DeleteTable();
    }
    memoryTable.Close();
    memoryTable.DeleteTable();
    fileTable.Close();
    database->Close();
  }
  // DUPS: ID and NAME under a unique index with no constraint behind it, as in a damaged file, so
  // names may repeat and a copy's index build refuses them.
  void MakeDupsTable() {
    using namespace testing_cursor;
    TQorFieldDefs fields;
    TQorIndexDefs indexes;
    TQorConstraintDefs constraints;
    AddField(fields, "ID", aftInteger);
    AddField(fields, "NAME", aftString, 30);
    AddIndex(indexes, "PK", "ID", "ASC", "CASE", true);
    AddIndex(indexes, "UNAME", "NAME");
    static_cast<TQorIndexDef&>(indexes.GetIndexDef(1)).Unique = true;
    TQorLocalCursor maker(database->Handle());
    maker.TableName = "DUPS";
    maker.CreateTable(fields, indexes, constraints);
  }
  // DUPS with `rows` rows, the last repeating the first one's name.
  void MakeDups(int rows) {
    MakeDupsTable();
    testing_cursor::TOpenCursor c(*database->Handle(), "DUPS");
    database->StartTransaction();
    for (int id = 1; id <= rows; ++id)
      ASSERT_EQ(c.Insert(id, "nome " + std::to_string(id == rows ? 1 : id)), 0);
    database->Commit();
  }
  static void MakeFile(const std::string& path, const std::string& password) {
    TQorDatabase d;
    d.SetDatabaseName(NewUniqueObjectName("MAKE"));
    d.SetDatabaseFileName(path);
    d.Password = password;
    d.CreateDatabase();
  }
  // A table of a database file read through a database component of its own.
  struct FileTable {
    TQorDatabase db;
    TQorTable table;
    FileTable(const std::string& path, const std::string& name, const std::string& password = "",
              bool multiUser = false) {
      db.SetDatabaseName(NewUniqueObjectName("READ"));
      db.SetDatabaseFileName(path);
      db.Password = password;
      db.MultiUser = multiUser;
      db.Open();
      table.SetDatabaseName(db.DatabaseName());
      table.SetTableName(name);
    }
    ~FileTable() {
      table.Close();
      db.Close();
    }
  };

  NoSleep noSleep;
  testsupport::ScratchDir dir;
  std::string prefix, file, otherFile;
  std::unique_ptr<TQorDatabase> database;
  TQorTable memoryTable;
  TQorTable fileTable;
  std::vector<std::string> memoryLeftovers;
};

TEST_F(CopyTableTest, CopiesStructureIndexesRowsAndBlobsBetweenDatabases) {
  const auto structure = Structure(memoryTable);
  const auto rows = Rows(memoryTable);
  ASSERT_EQ(rows.size(), 70u);
  ASSERT_EQ(structure, Structure(fileTable));
  ASSERT_EQ(rows, Rows(fileTable));

  // Into the table's own database, under a new name.
  EXPECT_TRUE(memoryTable.CopyTable(prefix + "_COPY"));
  memoryLeftovers.push_back(prefix + "_COPY");
  TQorTable copy;
  copy.SetDatabaseName("MEMORY");
  copy.SetTableName(prefix + "_COPY");
  EXPECT_EQ(Structure(copy), structure);
  EXPECT_EQ(Rows(copy), rows);

  // From a file into "MEMORY" and into another file; the source stays open where it was.
  fileTable.Open();
  fileTable.MoveBy(12);
  const int at = fileTable.FieldByName("ID").AsInteger();
  EXPECT_TRUE(fileTable.CopyTable(prefix + "_FROMFILE", "memory"));
  memoryLeftovers.push_back(prefix + "_FROMFILE");
  EXPECT_TRUE(fileTable.Active());
  EXPECT_EQ(fileTable.FieldByName("ID").AsInteger(), at);
  fileTable.Close();
  TQorTable fromFile;
  fromFile.SetDatabaseName("MEMORY");
  fromFile.SetTableName(prefix + "_FROMFILE");
  EXPECT_EQ(Structure(fromFile), structure);
  EXPECT_EQ(Rows(fromFile), rows);

  EXPECT_TRUE(fileTable.CopyTable("PEOPLE", otherFile, ""));
  FileTable other(otherFile, "PEOPLE");
  EXPECT_EQ(Structure(other.table), structure);
  EXPECT_EQ(Rows(other.table), rows);
  EXPECT_FALSE(fileTable.Active());

  // Without indexes, only the columns go.
  std::string log;
  bool go = true;
  EXPECT_TRUE(
      memoryTable.CopyTable(prefix + "_NOIDX", log, go, "", "", false, false, false, 0, 100));
  memoryLeftovers.push_back(prefix + "_NOIDX");
  TQorTable bare;
  bare.SetDatabaseName("MEMORY");
  bare.SetTableName(prefix + "_NOIDX");
  bare.Open();
  EXPECT_EQ(bare.RestructureIndexDefs().Count(), 0);
  bare.Close();
  EXPECT_EQ(Rows(bare), rows);
  EXPECT_EQ(log, "");
}

// The copy takes the restructure definitions: a BLOB column given another compression or block
// size there holds its values in that form in the copy, whether the copy goes page by page or
// row by row.
TEST_F(CopyTableTest, BlobsTakeTheCompressionTheCopyGivesTheirColumn) {
  const auto rows = Rows(fileTable);
  struct Case {
    const char* name;
    TQorCompressionAlgorithm algorithm;
    std::uint8_t mode;
    std::int32_t blockSize;
  } cases[] = {{"PPM", acaPPM, 3, 0},
               {"BZIP", acaBZIP, 9, 0},
               {"NONE", acaNone, 0, 0},
               {"SMALLBLOCKS", acaZLIB, 6, 700}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (TQorTable* source : {&fileTable, &memoryTable}) {
      source->Open();
      TQorAdvFieldDef* data = source->RestructureFieldDefs().Find("DATA");
      ASSERT_NE(data, nullptr);
      data->BLOBCompressionAlgorithm = c.algorithm;
      data->BLOBCompressionMode = c.mode;
      if (c.blockSize != 0) data->BLOBBlockSize = c.blockSize;
      const std::string name = std::string(c.name) + (source == &fileTable ? "_F" : "_M");
      EXPECT_TRUE(source->CopyTable(name, otherFile, ""));
      source->Close();
      FileTable copy(otherFile, name);
      copy.table.Open();
      EXPECT_EQ(copy.table.AdvFieldDefs().Find("DATA")->BLOBCompressionAlgorithm, c.algorithm);
      copy.table.Close();
      std::vector<std::string> got;
      EXPECT_NO_THROW(got = Rows(copy.table));
      EXPECT_TRUE(got == rows) << name;
    }
  }
}

// Into a file a copy goes in batches of rows (or a whole disk table page by page); a range
// copies only the rows it shows.
TEST_F(CopyTableTest, IntoAFileEveryRowArrivesAndARangeCopiesOnlyWhatItShows) {
  TQorTable big;
  big.SetDatabaseName("MEMORY");
  big.SetTableName(prefix + "_BIG");
  memoryLeftovers.push_back(prefix + "_BIG");
  DefinePeople(big);
  big.CreateTable();
  FillPeople(big, 4500);
  EXPECT_TRUE(big.CopyTable("BIG", otherFile, ""));
  {
    FileTable copy(otherFile, "BIG");
    EXPECT_EQ(Rows(copy.table), Rows(big));
  }
  fileTable.SetIndexName("PK");
  fileTable.Open();
  fileTable.SetRange({10}, {19});
  const auto shown = Rows(fileTable);
  ASSERT_EQ(shown.size(), 10u);
  EXPECT_TRUE(fileTable.CopyTable("RANGED", otherFile, ""));
  fileTable.Close();
  FileTable ranged(otherFile, "RANGED");
  EXPECT_EQ(Rows(ranged.table), shown);
}

// A copy into a file that ignores errors and goes row by row (here the source's repeated names
// refuse the bulk copy's unique index) commits in batches, yet leaves each refused row out
// alone: the rows around it in its batch are kept, the log names it, and the indexes hold
// exactly the kept rows.
TEST_F(CopyTableTest, IgnoringErrorsIntoAFileLeavesOutOnlyTheRefusedRows) {
  using namespace testing_cursor;
  MakeDupsTable();
  const int count = 9000;  // three batches
  std::vector<int> repeated;
  {
    TOpenCursor c(*database->Handle(), "DUPS");
    database->StartTransaction();
    for (int id = 1; id <= count; ++id) {
      // Every 997th row, and rows on both sides of the first batch's end, repeat an earlier name.
      const bool repeats = id % 997 == 0 || (id >= 4095 && id <= 4098);
      if (repeats) repeated.push_back(id);
      ASSERT_EQ(c.Insert(id, "nome " + std::to_string(repeats ? id - 500 : id)), 0);
    }
    database->Commit();
  }
  TQorTable dups;
  dups.SetDatabaseName(database->DatabaseName());
  dups.SetTableName("DUPS");
  std::vector<std::string> kept;
  for (const std::string& row : Rows(dups)) {
    const int id = std::stoi(row.substr(row.find('=') + 1));
    if (std::find(repeated.begin(), repeated.end(), id) == repeated.end()) kept.push_back(row);
  }
  ASSERT_EQ(kept.size(), static_cast<size_t>(count) - repeated.size());

  std::string log;
  bool go = true;
  EXPECT_TRUE(dups.CopyTable("DUPS", log, go, otherFile, "", true, false, true, 0, 100));
  size_t lines = 0;
  for (size_t at = log.find("was not imported"); at != std::string::npos;
       at = log.find("was not imported", at + 1))
    ++lines;
  EXPECT_EQ(lines, repeated.size()) << log;
  for (const int id : repeated)
    EXPECT_NE(log.find("Record #" + std::to_string(id) + " was not imported"), std::string::npos)
        << id << "\n"
        << log;
  FileTable copy(otherFile, "DUPS");
  EXPECT_EQ(Rows(copy.table), kept);
  for (const char* index : {"PK", "UNAME"}) {
    SCOPED_TRACE(index);
    copy.table.SetIndexName(index);
    copy.table.Open();
    EXPECT_EQ(copy.table.RecordCount(), static_cast<int64_t>(kept.size()));
    int64_t walked = 0;
    for (copy.table.First(); !copy.table.Eof(); copy.table.Next()) ++walked;
    EXPECT_EQ(walked, static_cast<int64_t>(kept.size()));
    copy.table.Close();
  }
}

// A copy that stops at an error it raises leaves no table of its making in the destination: the
// rows committed before the error (a batch of 4096 row by row, none page by page, where the index
// build refuses the repeated name) stood there as a finished copy, which the next copy of the
// same name was refused for.
TEST_F(CopyTableTest, ACopyStoppedByAnErrorLeavesNoTableBehind) {
  using namespace testing_cursor;
  MakeDups(5000);
  TQorTable dups;
  dups.SetDatabaseName(database->DatabaseName());
  dups.SetTableName("DUPS");
  const std::vector<std::string> rows = Rows(dups);
  struct Case {
    const char* what;
    std::string into;
    bool filtered;
  };
  const std::vector<Case> cases = {{"page by page into a file", otherFile, false},
                                   {"row by row into a file", otherFile, true},
                                   {"row by row into MEMORY", "MEMORY", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = prefix + "_DUPS";
    if (c.into == "MEMORY") memoryLeftovers.push_back(name);
    dups.SetFilter("ID > 0");
    dups.SetFilteredValue(c.filtered);
    std::string log;
    bool go = true;
    EXPECT_ANY_THROW(dups.CopyTable(name, log, go, c.into, "", false, false, true, 0, 100));
    dups.SetFilteredValue(false);
    if (c.into == "MEMORY") {
      TQorTable copy;
      copy.SetDatabaseName("MEMORY");
      copy.SetTableName(name);
      EXPECT_FALSE(copy.Exists());
    } else {
      FileTable copy(c.into, name);
      EXPECT_FALSE(copy.table.Exists());
    }
    EXPECT_EQ(Rows(dups), rows);
  }
}

// Replacing a destination keeps it until the copy is whole: a copy that fails part way leaves the
// old destination with its rows and nothing of its own making, wherever it copies into.
TEST_F(CopyTableTest, AFailedReplacementLeavesTheOldDestinationWhole) {
  using namespace testing_cursor;
  MakeDups(3000);
  TQorTable dups;
  dups.SetDatabaseName(database->DatabaseName());
  dups.SetTableName("DUPS");
  const std::vector<std::string> rows = Rows(dups);
  const std::string name = prefix + "_OLD";
  memoryLeftovers.push_back(name);
  struct Case {
    const char* what;
    std::string into;
    bool filtered;
  };
  const std::vector<Case> cases = {{"page by page into a file", otherFile, false},
                                   {"row by row into a file", otherFile, true},
                                   {"into its own file", "", false},
                                   {"row by row into MEMORY", "MEMORY", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The destination to keep: the people table under the copy's name.
    EXPECT_TRUE(fileTable.CopyTable(name, c.into, ""));
    auto destination = [&](const std::function<void(TQorTable&)>& look) {
      if (c.into == "MEMORY") {
        TQorTable t;
        t.SetDatabaseName("MEMORY");
        t.SetTableName(name);
        look(t);
      } else if (c.into.empty()) {
        TQorTable t;
        t.SetDatabaseName(database->DatabaseName());
        t.SetTableName(name);
        look(t);
      } else {
        FileTable t(c.into, name);
        look(t.table);
      }
    };
    std::vector<std::string> tablesBefore;
    auto tables = [&] {
      std::vector<std::string> names;
      if (c.into == "MEMORY") return names;
      if (c.into.empty()) {
        database->GetTablesList(names);
      } else {
        FileTable t(c.into, name);
        t.db.GetTablesList(names);
      }
      std::sort(names.begin(), names.end());
      return names;
    };
    tablesBefore = tables();
    dups.SetFilter("ID > 0");
    dups.SetFilteredValue(c.filtered);
    std::string log;
    bool go = true;
    EXPECT_ANY_THROW(dups.CopyTable(name, log, go, c.into, "", false, true, true, 0, 100));
    dups.SetFilteredValue(false);
    destination([&](TQorTable& t) {
      ASSERT_TRUE(t.Exists());
      EXPECT_EQ(Structure(t), Structure(fileTable));
      EXPECT_EQ(Rows(t), Rows(fileTable));
    });
    EXPECT_EQ(tables(), tablesBefore);
    EXPECT_EQ(Rows(dups), rows);
    destination([&](TQorTable& t) {
      t.Close();
      t.DeleteTable();
    });
  }
}

// The file system the databases a test opens work through (null: the system's own).
files::IFileSystem* gCopyFiles = nullptr;
std::unique_ptr<TQorDiskDatabaseAccess> MakeOnCopyFiles() {
  return std::make_unique<TQorDiskDatabaseData>(gCopyFiles != nullptr ? *gCopyFiles
                                                                      : files::SystemFileSystem());
}

// A replacement whose destination file stops answering at any call of the copy (as a full disk
// or a lost drive does) leaves, once the file is opened again, the old destination whole or the
// copy whole, under the table's name and beside nothing else.
TEST_F(CopyTableTest, AReplacementCutShortAtAnyCallLeavesOneWholeTable) {
  const std::string name = "TARGET";
  {
    FileTable old(otherFile, name);
    old.table.AdvFieldDefs().Add("OTHER", aftInteger);
    old.table.CreateTable();
    old.table.Open();
    for (int i = 1; i <= 5; ++i) {
      old.table.Append();
      old.table.FieldByName("OTHER").SetAsInteger(i * 11);
      old.table.Post();
    }
  }
  const std::string clean = testsupport::ReadFile(otherFile);
  std::vector<std::string> oldRows;
  {
    FileTable old(otherFile, name);
    oldRows = Rows(old.table);
  }
  // A few rows are enough: the cut falls at every call.
  TQorTable source;
  source.SetDatabaseName(database->DatabaseName());
  source.SetTableName("FEW");
  DefinePeople(source);
  source.CreateTable();
  FillPeople(source, 6);
  const std::vector<std::string> newRows = Rows(source);
  struct Reset {
    ~Reset() {
      SetDiskDatabaseMaker(&MakeDiskDatabaseData);
      gCopyFiles = nullptr;
    }
  } reset;
  for (bool filtered : {false, true}) {
    source.SetFilter("ID > 0");
    source.SetFilteredValue(filtered);
    int cuts = 0;
    for (int64_t k = 1; k < 20000; ++k) {
      SCOPED_TRACE((filtered ? "row by row, stopped after call " : "stopped after call ") +
                   std::to_string(k));
      testsupport::WriteFile(otherFile, clean);
      bool failed = false;
      {
        files::TFaultFileSystem fault(files::SystemFileSystem());
        gCopyFiles = &fault;
        SetDiskDatabaseMaker(&MakeOnCopyFiles);
        source.BeforeCopy = [&](db::TDataSet&) { fault.StopAfter = fault.Calls + k; };
        std::string log;
        bool go = true;
        try {
          failed = !source.CopyTable(name, log, go, otherFile, "", false, true, true, 0, 100);
        } catch (const std::exception&) {
          failed = true;
        }
        source.BeforeCopy = nullptr;
        SetDiskDatabaseMaker(&MakeDiskDatabaseData);
        gCopyFiles = nullptr;
      }
      // Opened by several users' program, alone on the file: what a crash left is put right.
      FileTable after(otherFile, name, "", true);
      std::vector<std::string> tables;
      after.db.GetTablesList(tables);
      EXPECT_EQ(tables, std::vector<std::string>{name});
      ASSERT_TRUE(after.table.Exists());
      const std::vector<std::string> rows = Rows(after.table);
      if (!failed) {
        EXPECT_EQ(rows, newRows);
        break;
      }
      ++cuts;
      EXPECT_TRUE(rows == oldRows || rows == newRows) << rows.size() << " rows";
      if (HasFailure()) break;
    }
    EXPECT_GT(cuts, 3);
  }
  source.SetFilteredValue(false);
}

// A copy into a file that stops taking writes once the copy has begun reports its failure and
// leaves nothing under the copy's name, even though what it made cannot be removed either: an
// empty or partial table there would pass for the copy and refuse the next one.
TEST_F(CopyTableTest, ACopyWhoseWritesFailLeavesTheNameFree) {
  struct Reset {
    ~Reset() {
      SetDiskDatabaseMaker(&MakeDiskDatabaseData);
      gCopyFiles = nullptr;
    }
  } reset;
  for (bool filtered : {false, true}) {
    SCOPED_TRACE(filtered ? "row by row" : "page by page");
    const std::string name = filtered ? "BYROW" : "BYPAGE";
    fileTable.SetFilter("ID > 0");
    fileTable.SetFilteredValue(filtered);
    {
      files::TFaultFileSystem fault(files::SystemFileSystem());
      gCopyFiles = &fault;
      SetDiskDatabaseMaker(&MakeOnCopyFiles);
      fileTable.OnCopyProgress = [&](db::TDataSet&, int, bool&) { fault.FailWrite = true; };
      std::string log;
      bool go = true;
      bool failed = false;
      try {
        failed = !fileTable.CopyTable(name, log, go, otherFile, "", false, false, true, 0, 100);
      } catch (const std::exception&) {
        failed = true;
      }
      EXPECT_TRUE(failed);
      fileTable.OnCopyProgress = nullptr;
      SetDiskDatabaseMaker(&MakeDiskDatabaseData);
      gCopyFiles = nullptr;
    }
    {
      FileTable after(otherFile, name);
      EXPECT_FALSE(after.table.Exists());
    }
    // The next copy under the name goes through.
    EXPECT_TRUE(fileTable.CopyTable(name, otherFile, ""));
    fileTable.SetFilteredValue(false);
    FileTable after(otherFile, name);
    EXPECT_EQ(Rows(after.table), Rows(fileTable));
  }
}

// A copy goes on from the source's autoincrement counter whichever way its rows go: page by
// page into another file, row by row into MEMORY or through a filter. The row by row copy went
// on from the highest value copied, giving out again the values of rows deleted before.
TEST_F(CopyTableTest, ACopyGoesOnFromTheSourcesAutoincrementCounter) {
  TQorTable seq;
  seq.SetDatabaseName(database->DatabaseName());
  seq.SetTableName("SEQ");
  seq.AdvFieldDefs().Add("ID", aftAutoInc);
  seq.AdvFieldDefs().Add("NAME", aftString, 10);
  seq.CreateTable();
  seq.Open();
  for (const char* name : {"a", "b", "c", "d", "e"}) {
    seq.Append();
    seq.FieldByName("NAME").SetAsString(name);
    seq.Post();
  }
  for (int i = 0; i < 2; ++i) {  // ids 5 and 4 go
    seq.Last();
    seq.Delete();
  }
  struct Case {
    const char* what;
    std::string into;
    bool filtered;
  };
  const Case cases[] = {{"another file, page by page", otherFile, false},
                        {"memory, row by row", "MEMORY", false},
                        {"another file through a filter, row by row", otherFile, true}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = prefix + "_SEQ" + std::to_string(++n);
    if (c.into == "MEMORY") memoryLeftovers.push_back(name);
    seq.SetFilter("ID > 1");
    seq.SetFilteredValue(c.filtered);
    ASSERT_TRUE(seq.CopyTable(name, c.into, ""));
    seq.SetFilteredValue(false);
    TQorTable copy;
    std::unique_ptr<FileTable> other;
    TQorTable* t = &copy;
    if (c.into == "MEMORY") {
      copy.SetDatabaseName("MEMORY");
      copy.SetTableName(name);
    } else {
      other = std::make_unique<FileTable>(otherFile, name);
      t = &other->table;
    }
    t->Open();
    EXPECT_EQ(t->RecordCount(), c.filtered ? 2 : 3);
    t->Append();
    t->FieldByName("NAME").SetAsString("f");
    t->Post();
    EXPECT_EQ(t->FieldByName("ID").AsInteger(), 6);
    t->Close();
  }
  seq.Close();
}

TEST_F(CopyTableTest, EncipheredDestinationNeedsItsPassword) {
  const std::string secret = dir / "secret.qdb";
  MakeFile(secret, "Senha#1");
  EXPECT_NE(CodeOf([&] { memoryTable.CopyTable("PEOPLE", secret, "wrong"); }), 0);
  std::string log;
  bool go = true;
  EXPECT_FALSE(
      memoryTable.CopyTable("PEOPLE", log, go, secret, "wrong", true, false, true, 0, 100));
  EXPECT_NE(log, "");
  EXPECT_TRUE(memoryTable.CopyTable("PEOPLE", secret, "Senha#1"));
  FileTable copy(secret, "PEOPLE", "Senha#1");
  EXPECT_EQ(Rows(copy.table), Rows(memoryTable));
}

// Overwriting a table with itself would delete the rows it is about to copy.
TEST_F(CopyTableTest, CopyOntoItselfIsRefusedAndTheSourceKeepsItsRows) {
  std::filesystem::create_symlink(file, dir / "link.qdb");
  const auto memoryRows = Rows(memoryTable);
  const auto fileRows = Rows(fileTable);
  struct Case {
    const char* what;
    TQorTable* table;
    std::string newName;
    std::string destFile;
  };
  const std::vector<Case> cases = {
      {"own database", &memoryTable, memoryTable.TableName(), ""},
      {"own database, other case", &fileTable, "people", ""},
      {"memory by name", &memoryTable, rtl::AnsiLowerCase(memoryTable.TableName()), "MEMORY"},
      {"the same file", &fileTable, "PEOPLE", file},
      {"the same file, other spelling", &fileTable, "People",
       (dir.Path() / "." / "source.qdb").string()},
      {"the same file through a link", &fileTable, "PEOPLE", dir / "link.qdb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (bool overwrite : {true, false}) {
      std::string log;
      bool go = true;
      EXPECT_EQ(CodeOf([&] {
                  c.table->CopyTable(c.newName, log, go, c.destFile, "", false, overwrite, true, 0,
                                     100);
                }),
                30447);
      EXPECT_FALSE(c.table->Active());
      log.clear();
      EXPECT_FALSE(
          c.table->CopyTable(c.newName, log, go, c.destFile, "", true, overwrite, true, 0, 100));
      EXPECT_NE(log.find("into it self"), std::string::npos) << log;
    }
  }
  EXPECT_EQ(Rows(memoryTable), memoryRows);
  EXPECT_EQ(Rows(fileTable), fileRows);
  // The same name in another file is a copy like any other.
  EXPECT_TRUE(fileTable.CopyTable("PEOPLE", otherFile, ""));
}

TEST_F(CopyTableTest, AnExistingDestinationIsReplacedOnlyWhenAsked) {
  TQorTable target;
  target.SetDatabaseName("MEMORY");
  target.SetTableName(prefix + "_T");
  memoryLeftovers.push_back(prefix + "_T");
  target.AdvFieldDefs().Add("OTHER", aftInteger);
  target.CreateTable();
  EXPECT_EQ(CodeOf([&] { fileTable.CopyTable(prefix + "_T", "MEMORY", ""); }), 10515);
  std::string log;
  bool go = true;
  EXPECT_FALSE(
      fileTable.CopyTable(prefix + "_T", log, go, "MEMORY", "", true, false, true, 0, 100));
  EXPECT_EQ(log, "Table 'MEMORY.PEOPLE' already exists\r\n");

  EXPECT_TRUE(fileTable.CopyTable("PEOPLE", otherFile, ""));
  EXPECT_EQ(CodeOf([&] { memoryTable.CopyTable("PEOPLE", otherFile, ""); }), 30448);

  log.clear();
  EXPECT_TRUE(fileTable.CopyTable(prefix + "_T", log, go, "MEMORY", "", false, true, true, 0, 100));
  EXPECT_EQ(Structure(target), Structure(fileTable));
  EXPECT_EQ(Rows(target), Rows(fileTable));
}

TEST_F(CopyTableTest, ProgressRunsThroughTheRangeAndAFalseContinueStops) {
  std::vector<int> seen;
  int before = 0, after = 0;
  memoryTable.BeforeCopy = [&](db::TDataSet&) { ++before; };
  memoryTable.AfterCopy = [&](db::TDataSet&) { ++after; };
  memoryTable.OnCopyProgress = [&](db::TDataSet&, int percent, bool&) { seen.push_back(percent); };
  std::string log;
  bool go = true;
  memoryLeftovers.push_back(prefix + "_P");
  EXPECT_TRUE(memoryTable.CopyTable(prefix + "_P", log, go, "", "", false, false, true, 20, 60));
  EXPECT_EQ(before, 1);
  EXPECT_EQ(after, 1);
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_GE(seen.front(), 20);
  EXPECT_LE(seen.back(), 60);
  EXPECT_GE(seen.back(), 55);

  memoryTable.OnCopyProgress = [&](db::TDataSet&, int, bool& doContinue) { doContinue = false; };
  EXPECT_TRUE(memoryTable.CopyTable(prefix + "_P", log, go, "", "", false, true, true, 0, 100));
  EXPECT_FALSE(go);
  EXPECT_EQ(log, "Terminated by User.\r\n");
  TQorTable part;
  part.SetDatabaseName("MEMORY");
  part.SetTableName(prefix + "_P");
  EXPECT_EQ(Rows(part).size(), 1u);
  EXPECT_EQ(after, 2);
}

// The progress form stands in for unassigned events: it shows the operation, follows the copy,
// and its Abort button stops it.
// A view of the installed factory that records what the form shows and presses Abort on the
// given round of pending messages.
struct TRecordingView : IWaitView {
  std::vector<std::string>& log;
  int abortAt;
  int pumped = 0;
  TfrmWait* form = nullptr;
  std::function<void()> restore;
  TRecordingView(std::vector<std::string>& l, int a) : log(l), abortAt(a) {}
  void SetForm(TfrmWait* f) override { form = f; }
  void SetMessage(const std::string& text) override { log.push_back("message " + text); }
  void SetPosition(int percent) override { log.push_back("position " + std::to_string(percent)); }
  void SetFormVisible(bool visible) override { log.push_back(visible ? "show" : "hide"); }
  void MinimizeApplication() override {}
  void RestoreApplication() override {}
  void ProcessMessages() override {
    log.push_back("messages");
    if (++pumped == abortAt && form != nullptr) form->Abort();
  }
  std::function<void()> RestoreHandler() const override { return restore; }
  void SetRestoreHandler(std::function<void()> handler) override { restore = std::move(handler); }
};

TEST_F(CopyTableTest, WithoutEventsTheProgressFormShowsAndItsAbortStops) {
  std::vector<std::string> log;
  int made = 0;
  int abortAt = 0;
  SetWaitViewFactory([&] {
    ++made;
    TWaitFormViews views;
    views.View = std::make_unique<TRecordingView>(log, abortAt);
    return views;
  });
  struct Reset {
    ~Reset() { SetWaitViewFactory(nullptr); }
  } reset;
  memoryLeftovers.push_back(prefix + "_W");
  EXPECT_TRUE(fileTable.CopyTable(prefix + "_W", "MEMORY", ""));
  EXPECT_EQ(made, 1);
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[0], "position 0");
  EXPECT_EQ(log[1], "message Copy Table...");
  EXPECT_EQ(log[2], "messages");  // the copy lets pending messages run at once
  EXPECT_NE(std::find(log.begin(), log.end(), "position 100"), log.end());

  // Abort on the second round of messages: the first progress report.
  log.clear();
  abortAt = 2;
  std::string copyLog;
  bool go = true;
  EXPECT_TRUE(
      fileTable.CopyTable(prefix + "_W", copyLog, go, "MEMORY", "", false, true, true, 0, 100));
  EXPECT_FALSE(go);
  EXPECT_EQ(copyLog, "Terminated by User.\r\n");

  // An assigned event wins over the form; a database of its session's own making is silent.
  made = 0;
  EXPECT_TRUE(memoryTable.CopyTable(prefix + "_W2"));
  memoryLeftovers.push_back(prefix + "_W2");
  fileTable.BeforeCopy = [](db::TDataSet&) {};
  fileTable.OnCopyProgress = [](db::TDataSet&, int, bool&) {};
  fileTable.AfterCopy = [](db::TDataSet&) {};
  EXPECT_TRUE(fileTable.CopyTable(prefix + "_W3", "MEMORY", ""));
  memoryLeftovers.push_back(prefix + "_W3");
  EXPECT_EQ(made, 0);
}

}  // namespace

namespace {

// ---- BatchMove against a model ----------------------------------------------------------------

struct TRow {
  int id;
  std::string name;
  int qty;
  bool operator<(const TRow& o) const {
    return std::tie(id, name, qty) < std::tie(o.id, o.name, o.qty);
  }
  bool operator==(const TRow& o) const {
    return std::tie(id, name, qty) == std::tie(o.id, o.name, o.qty);
  }
};

class BatchMoveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    prefix = std::string("BM_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  void TearDown() override {
    for (TQorTable* t : {&source, &dest}) {
      t->Close();
      if (t->Exists()) t->DeleteTable();
    }
  }
  // withKey: a primary index on ID; otherwise no index at all.
  void Make(TQorTable& t, const std::string& name, bool withKey) {
    t.Close();
    t.SetDatabaseName("MEMORY");
    t.SetTableName(prefix + name);
    t.AdvFieldDefs().Clear();
    t.AdvIndexDefs().Clear();
    t.FieldDefs().Clear();
    t.IndexDefs().Clear();
    t.AdvFieldDefs().Add("ID", aftInteger, 0, true);
    t.AdvFieldDefs().Add("NAME", aftString, 20);
    t.AdvFieldDefs().Add("QTY", aftInteger);
    if (withKey) t.AdvIndexDefs().Add("PK", "ID", db::ixPrimary);
    t.CreateTable();
  }
  static void Put(TQorTable& t, const std::vector<TRow>& rows) {
    t.Open();
    for (const TRow& r : rows) {
      t.Append();
      t.FieldByName("ID").SetAsInteger(r.id);
      t.FieldByName("NAME").SetAsString(r.name);
      t.FieldByName("QTY").SetAsInteger(r.qty);
      t.Post();
    }
  }
  static std::vector<TRow> Read(TQorTable& t) {
    std::vector<TRow> out;
    for (t.First(); !t.Eof(); t.Next())
      out.push_back({t.FieldByName("ID").AsInteger(), t.FieldByName("NAME").AsString(),
                     t.FieldByName("QTY").AsInteger()});
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string prefix;
  TQorTable source, dest;
};

// What each mode makes of the destination: records are equal when their keys are.
std::vector<TRow> Model(std::vector<TRow> dst, const std::vector<TRow>& src, TQorBatchMoveType mode,
                        bool byId) {
  auto same = [byId](const TRow& a, const TRow& b) { return byId ? a.id == b.id : a == b; };
  if (mode == bmtCopy) dst.clear();
  for (const TRow& s : src) {
    auto it = std::find_if(dst.begin(), dst.end(), [&](const TRow& d) { return same(d, s); });
    const bool found = mode != bmtCopy && it != dst.end();
    switch (mode) {
      case bmtAppend:
        if (!found) dst.push_back(s);
        break;
      case bmtCopy:
        dst.push_back(s);
        break;
      case bmtAppendUpdate:
      case bmtSynchronize:
        if (found)
          *it = s;
        else
          dst.push_back(s);
        break;
      case bmtUpdate:
        if (found) *it = s;
        break;
      case bmtDelete:
        if (found) dst.erase(it);
        break;
    }
  }
  if (mode == bmtSynchronize)
    std::erase_if(dst, [&](const TRow& d) {
      return std::none_of(src.begin(), src.end(), [&](const TRow& s) { return same(d, s); });
    });
  std::sort(dst.begin(), dst.end());
  return dst;
}

TEST_F(BatchMoveTest, EverySixModesMatchTheModel) {
  std::mt19937 rng(57);
  const std::vector<std::string> names = {"ana", "Bia", "Caio", "Davi", "Édson"};
  auto randomRows = [&](int count) {
    std::vector<int> ids(25);
    std::iota(ids.begin(), ids.end(), 1);
    std::shuffle(ids.begin(), ids.end(), rng);
    std::vector<TRow> rows;
    for (int k = 0; k < count; ++k)
      rows.push_back(
          {ids[static_cast<size_t>(k)], names[rng() % names.size()], static_cast<int>(rng() % 3)});
    return rows;
  };
  for (const bool byId : {true, false}) {
    for (const TQorBatchMoveType mode :
         {bmtAppend, bmtAppendUpdate, bmtCopy, bmtDelete, bmtUpdate, bmtSynchronize}) {
      for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(::testing::Message()
                     << "mode " << mode << " by id " << byId << " round " << round);
        Make(source, "S", byId);
        Make(dest, "D", byId);
        std::vector<TRow> src = randomRows(static_cast<int>(rng() % 12));
        std::vector<TRow> dst = randomRows(static_cast<int>(rng() % 12));
        if (!byId) {
          // Rows equal in every field on both sides, and some differing in one field only.
          for (size_t k = 0; k < src.size() && k < 3; ++k) dst.push_back(src[k]);
          if (!src.empty()) dst.push_back({src[0].id, src[0].name, src[0].qty + 10});
        }
        Put(source, src);
        Put(dest, dst);
        source.First();
        source.Next();
        const int sourceAt = source.Eof() ? -1 : source.FieldByName("ID").AsInteger();
        dest.BatchMove(source, mode);
        if (sourceAt >= 0) {
          EXPECT_EQ(source.FieldByName("ID").AsInteger(), sourceAt);
        }
        EXPECT_EQ(Read(dest), Model(dst, src, mode, byId));
        EXPECT_EQ(Read(source), Model(src, {}, bmtAppend, byId));  // the source is unchanged
        EXPECT_EQ(dest.State(), db::TDataSetState::dsBrowse);
        EXPECT_EQ(dest.IndexName(), "");  // the index choice comes back
      }
    }
  }
}

TEST_F(BatchMoveTest, AMissingDestinationIsMadeFromTheSource) {
  Make(source, "S", true);
  Put(source, {{1, "um", 1}, {2, "dois", 2}});
  dest.SetDatabaseName("MEMORY");
  dest.SetTableName(prefix + "NEW");
  ASSERT_FALSE(dest.Exists());
  dest.BatchMove(source, bmtAppend);
  EXPECT_EQ(Read(dest), (std::vector<TRow>{{1, "um", 1}, {2, "dois", 2}}));
  dest.IndexDefs().Update();
  EXPECT_GE(dest.IndexDefs().IndexOf("PK"), 0);
}

TEST_F(BatchMoveTest, AFailedInsertionStopsTheMoveInsteadOfVanishing) {
  Make(source, "S", true);
  Make(dest, "D", true);
  dest.Close();
  dest.AddIndex("UNIQUENAME", "NAME", db::ixUnique);
  Put(dest, {{1, "ana", 0}});
  Put(source, {{2, "bia", 1}, {3, "ana", 2}, {4, "caio", 3}});
  int after = 0;
  dest.AfterBatchMove = [&](db::TDataSet&) { ++after; };
  for (const TQorBatchMoveType mode : {bmtAppend, bmtAppendUpdate}) {
    SCOPED_TRACE(mode);
    EXPECT_THROW(dest.BatchMove(source, mode), std::exception);
    EXPECT_EQ(dest.State(), db::TDataSetState::dsBrowse);
    // The row before the failure went in; the failing one and those after did not.
    EXPECT_EQ(Read(dest), (std::vector<TRow>{{1, "ana", 0}, {2, "bia", 1}}));
  }
  EXPECT_EQ(after, 2);
  // A failed update raises too.
  source.First();
  source.Edit();
  source.FieldByName("NAME").SetAsString("ana");  // id 2 takes the name of id 1
  source.Post();
  EXPECT_THROW(dest.BatchMove(source, bmtUpdate), std::exception);
  EXPECT_EQ(dest.State(), db::TDataSetState::dsBrowse);
}

// A destination whose text column is shorter than a source value refuses that value, inserted
// or updated, as it refuses a number past its type: nothing goes in cut.
TEST_F(BatchMoveTest, ATextTooLongForTheDestinationStopsTheMoveInsteadOfBeingCut) {
  Make(source, "S", true);
  dest.SetDatabaseName("MEMORY");
  dest.SetTableName(prefix + "D");
  dest.AdvFieldDefs().Add("ID", aftInteger, 0, true);
  dest.AdvFieldDefs().Add("NAME", aftString, 4);
  dest.AdvFieldDefs().Add("QTY", aftInteger);
  dest.AdvIndexDefs().Add("PK", "ID", db::ixPrimary);
  dest.CreateTable();
  Put(dest, {{2, "dois", 0}});
  Put(source, {{1, "ana", 1}, {2, "Conceição", 2}, {3, "bia", 3}});
  struct Case {
    TQorBatchMoveType mode;
    std::vector<TRow> left;
  } cases[] = {
      {bmtAppendUpdate, {{1, "ana", 1}, {2, "dois", 0}}},
      {bmtUpdate, {{1, "ana", 1}, {2, "dois", 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    EXPECT_THROW(dest.BatchMove(source, c.mode), std::exception);
    EXPECT_EQ(dest.State(), db::TDataSetState::dsBrowse);
    EXPECT_EQ(Read(dest), c.left);
  }
  dest.Close();
  dest.DeleteTable();
  dest.AdvFieldDefs().Clear();
  dest.AdvFieldDefs().Add("ID", aftInteger, 0, true);
  dest.AdvFieldDefs().Add("NAME", aftString, 3);
  dest.AdvFieldDefs().Add("QTY", aftInteger);
  dest.CreateTable();
  source.First();
  source.Next();
  source.Delete();  // "Conceição" goes: every name left fits
  dest.BatchMove(source, bmtAppend);
  EXPECT_EQ(Read(dest), (std::vector<TRow>{{1, "ana", 1}, {3, "bia", 3}}));
}

// A source key longer than the destination's key column names no record there: the record whose
// key is its first characters is neither taken for it nor deleted or updated in its place.
TEST_F(BatchMoveTest, AKeyTooLongForTheDestinationFindsNoOtherRecord) {
  source.SetDatabaseName("MEMORY");
  source.SetTableName(prefix + "S");
  dest.SetDatabaseName("MEMORY");
  dest.SetTableName(prefix + "D");
  for (TQorTable* t : {&source, &dest}) {
    t->AdvFieldDefs().Add("ID", aftInteger, 0, true);
    t->AdvFieldDefs().Add("NAME", aftString, t == &source ? 20 : 4);
    t->AdvFieldDefs().Add("QTY", aftInteger);
    t->AdvIndexDefs().Add("PK", "NAME", db::ixPrimary);
    t->CreateTable();
  }
  Put(source, {{1, "Conceição", 1}});
  Put(dest, {{2, "Conc", 2}});
  struct Case {
    TQorBatchMoveType mode;
    bool raises;  // an insertion of the value refuses it
  } cases[] = {{bmtDelete, false}, {bmtUpdate, false}, {bmtAppend, true}, {bmtAppendUpdate, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    if (c.raises) {
      EXPECT_THROW(dest.BatchMove(source, c.mode), std::exception);
    } else {
      dest.BatchMove(source, c.mode);
    }
    EXPECT_EQ(Read(dest), (std::vector<TRow>{{2, "Conc", 2}}));
  }
}

// Synchronizing, a destination key longer than the source's key column is no key the source
// holds: the destination record is deleted, not kept for the source record whose key is its
// first characters.
TEST_F(BatchMoveTest, ASynchronizedKeyTooLongForTheSourceIsNotTakenForAnother) {
  source.SetDatabaseName("MEMORY");
  source.SetTableName(prefix + "S");
  dest.SetDatabaseName("MEMORY");
  dest.SetTableName(prefix + "D");
  for (TQorTable* t : {&source, &dest}) {
    t->AdvFieldDefs().Add("ID", aftInteger, 0, true);
    t->AdvFieldDefs().Add("NAME", aftString, t == &source ? 4 : 20);
    t->AdvFieldDefs().Add("QTY", aftInteger);
    t->AdvIndexDefs().Add("PK", "NAME", db::ixPrimary);
    t->CreateTable();
  }
  Put(source, {{1, "Conc", 1}, {3, "Ana", 3}});
  Put(dest, {{2, "Conceição", 2}, {4, "Anabela", 4}, {5, "Ana", 5}});
  dest.BatchMove(source, bmtSynchronize);
  EXPECT_EQ(Read(dest), (std::vector<TRow>{{1, "Conc", 1}, {3, "Ana", 3}}));
}

// Copy mode gives its destination's name to the new table only once the move is over: one that
// fails part way leaves the old destination whole, one stopped through its progress keeps the
// rows moved so far; neither leaves a table of its making under another name.
TEST_F(BatchMoveTest, ACopyReplacesItsDestinationOnlyOnceTheMoveIsOver) {
  testsupport::ScratchDir dir;
  TQorDatabase file;
  file.SetDatabaseName(NewUniqueObjectName("BM"));
  file.SetDatabaseFileName(dir / "bm.qdb");
  file.CreateDatabase();
  file.Open();
  const std::vector<TRow> oldRows = {{7, "sete", 7}, {8, "oito", 8}};
  const std::vector<TRow> newRows = {{1, "um", 1}, {2, "dois", 2}, {3, "três", 3}};
  struct TCase {
    const char* what;
    bool fails;
    std::vector<TRow> left;
  } cases[] = {
      {"refused", true, oldRows},
      {"stopped", false, {newRows[0], newRows[1]}},
  };
  for (const std::string& where : {std::string("MEMORY"), file.DatabaseName()}) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(where + " " + c.what);
      Make(source, "S", true);
      Put(source, newRows);
      Make(dest, "D", true);
      dest.Close();
      dest.DeleteTable();
      dest.SetDatabaseName(where);
      dest.CreateTable();
      Put(dest, oldRows);
      int posts = 0;
      dest.BeforePost = [&](db::TDataSet&) {
        if (c.fails && ++posts == 2) throw std::runtime_error("refused");
      };
      int reports = 0;
      dest.OnBatchMoveProgress = [&](db::TDataSet&, int, bool& go) { go = ++reports <= 2; };
      if (c.fails)
        EXPECT_THROW(dest.BatchMove(source, bmtCopy), std::exception);
      else
        dest.BatchMove(source, bmtCopy);
      dest.BeforePost = nullptr;
      dest.OnBatchMoveProgress = nullptr;
      EXPECT_EQ(dest.State(), db::TDataSetState::dsBrowse);
      EXPECT_EQ(dest.TableName(), prefix + "D");
      EXPECT_EQ(Read(dest), c.left);
      std::vector<std::string> names;
      DefaultSession().GetTableNames(where, names);
      for (const std::string& name : names)
        EXPECT_TRUE(name.find(prefix) == std::string::npos || name.starts_with(prefix)) << name;
      dest.Close();
      dest.DeleteTable();
    }
  }
  dest.SetDatabaseName("MEMORY");
  file.Close();
}

TEST_F(BatchMoveTest, ProgressReportsTheSourceAndAFalseContinueStops) {
  Make(source, "S", true);
  Make(dest, "D", true);
  std::vector<TRow> rows;
  for (int k = 1; k <= 10; ++k) rows.push_back({k, "n" + std::to_string(k), k});
  Put(source, rows);
  std::vector<int> seen;
  dest.BeforeBatchMove = [&](db::TDataSet& sender) { EXPECT_EQ(&sender, &source); };
  dest.OnBatchMoveProgress = [&](db::TDataSet& sender, int percent, bool& go) {
    EXPECT_EQ(&sender, &source);
    seen.push_back(percent);
    go = seen.size() < 4;
  };
  dest.BatchMove(source, bmtAppend);
  EXPECT_EQ(seen, (std::vector<int>{10, 20, 30, 40}));
  EXPECT_EQ(Read(dest).size(), 3u);
}

}  // namespace

namespace {

// ---- Import, export and restructure -----------------------------------------------------------

class RestructureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file = dir / "r.qdb";
    database.SetDatabaseName(NewUniqueObjectName("R"));
    database.SetDatabaseFileName(file);
    database.CreateDatabase();
    database.Open();
    table.SetDatabaseName(database.DatabaseName());
    table.SetTableName("PEOPLE");
    DefinePeople(table);
    table.CreateTable();
    FillPeople(table, 40);
    // The definitions as the table has them, for the caller to change.
    table.Open();
    table.Close();
  }
  void TearDown() override {
    table.Close();
    database.Close();
  }
  std::vector<std::string> Tables() {
    std::vector<std::string> list;
    database.GetTablesList(list);
    std::sort(list.begin(), list.end());
    return list;
  }
  NoSleep noSleep;
  testsupport::ScratchDir dir;
  std::string file;
  TQorDatabase database;
  TQorTable table;
};

TEST_F(RestructureTest, ARenamedColumnKeepsItsDataAndTheOldTableGoes) {
  const auto before = Rows(table);
  table.Open();
  std::vector<std::string> names, notes;
  for (table.First(); !table.Eof(); table.Next()) {
    names.push_back(table.FieldByName("NAME").AsString());
    notes.push_back(table.FieldByName("NOTE").AsString());
  }
  table.Close();
  TQorAdvFieldDefs& defs = table.RestructureFieldDefs();
  defs.Find("NAME")->Name = "FULLNAME";
  defs.DeleteFieldDef("QTY");
  defs.Add("EXTRA", aftString, 10);
  table.RestructureIndexDefs().Find("BYNAME")->Fields = "FULLNAME";
  std::vector<int> seen;
  table.OnRestructureProgress = [&](db::TDataSet&, int percent, bool&) { seen.push_back(percent); };
  std::string log;
  EXPECT_TRUE(table.RestructureTable(log)) << log;
  EXPECT_EQ(log, "");
  EXPECT_EQ(table.TableName(), "PEOPLE");
  EXPECT_EQ(Tables(), (std::vector<std::string>{"PEOPLE"}));
  ASSERT_FALSE(seen.empty());
  EXPECT_LE(seen.back(), 99);
  table.Open();
  EXPECT_EQ(table.FindField("NAME"), nullptr);
  EXPECT_EQ(table.FindField("QTY"), nullptr);
  std::vector<std::string> namesAfter, notesAfter;
  for (table.First(); !table.Eof(); table.Next()) {
    namesAfter.push_back(table.FieldByName("FULLNAME").AsString());
    notesAfter.push_back(table.FieldByName("NOTE").AsString());
    EXPECT_TRUE(table.FieldByName("EXTRA").IsNull());
  }
  table.Close();
  std::sort(names.begin(), names.end());
  std::sort(namesAfter.begin(), namesAfter.end());
  std::sort(notes.begin(), notes.end());
  std::sort(notesAfter.begin(), notesAfter.end());
  EXPECT_EQ(namesAfter, names);
  EXPECT_EQ(notesAfter, notes);
  EXPECT_EQ(Rows(table).size(), before.size());
}

// A stop, a structure that cannot be made, a copy that fails, a transaction: each leaves the
// table as it was, under its name, and no other table behind.
TEST_F(RestructureTest, EveryFailureLeavesTheTableAsItWas) {
  const auto structure = Structure(table);
  const auto rows = Rows(table);
  struct Case {
    const char* what;
    std::function<void()> change;
    bool raises;
    const char* logged;
  };
  const std::vector<Case> cases = {
      {"stopped by the user",
       [&] {
         table.RestructureFieldDefs().Find("NAME")->Name = "FULLNAME";
         table.RestructureIndexDefs().Find("BYNAME")->Fields = "FULLNAME";
         table.OnRestructureProgress = [](db::TDataSet&, int, bool& go) { go = false; };
       },
       false, "Terminated by User."},
      {"an index on a column that is not there",
       [&] { table.RestructureIndexDefs().Add("BAD", "NOPE", 0); }, false,
       "Error restructuring table. Cannot create table due to error: "},
      {"a text that is no number",
       [&] { table.RestructureFieldDefs().Find("NAME")->DataType = aftInteger; }, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    table.OnRestructureProgress = nullptr;
    table.Open();
    table.Close();
    c.change();
    std::string log;
    if (c.raises) {
      EXPECT_ANY_THROW(table.RestructureTable(log));
    } else {
      EXPECT_FALSE(table.RestructureTable(log));
    }
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    EXPECT_EQ(table.TableName(), "PEOPLE");
    EXPECT_EQ(Tables(), (std::vector<std::string>{"PEOPLE"}));
    EXPECT_EQ(Structure(table), structure);
    EXPECT_EQ(Rows(table), rows);
  }
  table.OnRestructureProgress = nullptr;
  table.Open();
  table.Close();
  database.StartTransaction();
  EXPECT_EQ(CodeOf([&] { table.RestructureTable(); }), 20180);
  database.Rollback();
  EXPECT_EQ(Tables(), (std::vector<std::string>{"PEOPLE"}));
  EXPECT_EQ(Rows(table), rows);
}

// The rows move while the old table is held alone: a reader elsewhere makes the restructure
// give up before anything changed, and once it lets go the restructure goes through.
// The restructure copy is the table's definitions as the last open read them, apart from the
// dataset's own list: a change to either, open or closed, does not reach the other, and a close
// keeps the copy while it empties the dataset's list.
TEST_F(RestructureTest, TheRestructureCopyIsTheTableAsLastRead) {
  auto names = [](TQorAdvFieldDefs& defs) {
    std::vector<std::string> out;
    for (int32_t i = 0; i < defs.Count(); ++i) out.push_back(defs.Defs(i).Name);
    return out;
  };
  const std::vector<std::string> columns{"BORN", "DATA", "ID", "NAME", "NOTE", "QTY"};
  auto sorted = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  // Opened and closed without a look at either list.
  table.Open();
  table.Close();
  EXPECT_EQ(table.AdvFieldDefs().Count(), 0);
  EXPECT_EQ(sorted(names(table.RestructureFieldDefs())), columns);
  EXPECT_EQ(table.RestructureFieldDefs().Find("NAME")->Size, 30);

  // The dataset's list changed while open: the copy keeps the table's columns, then and after
  // the close.
  table.Open();
  table.AdvFieldDefs().Add("LOCAL", aftInteger);
  table.AdvFieldDefs().Find("QTY")->Name = "AMOUNT";
  EXPECT_EQ(sorted(names(table.RestructureFieldDefs())), columns);
  table.Close();
  EXPECT_EQ(sorted(names(table.RestructureFieldDefs())), columns);

  // The copy changed while open: the dataset's list stays the table's, and the close keeps the
  // changed copy.
  table.Open();
  table.RestructureFieldDefs().Find("NOTE")->Name = "REMARK";
  EXPECT_NE(table.AdvFieldDefs().Find("NOTE"), nullptr);
  EXPECT_EQ(table.AdvFieldDefs().Find("REMARK"), nullptr);
  table.Close();
  EXPECT_NE(table.RestructureFieldDefs().Find("REMARK"), nullptr);
  EXPECT_EQ(table.RestructureFieldDefs().Find("NOTE"), nullptr);

  // A column added by another component: the next open's copy has it.
  {
    TQorTable other;
    other.SetDatabaseName(database.DatabaseName());
    other.SetTableName("PEOPLE");
    other.Open();
    other.Close();
    other.RestructureFieldDefs().Add("EXTRA", aftInteger);
    std::string log;
    ASSERT_TRUE(other.RestructureTable(log)) << log;
  }
  table.Open();
  table.Close();
  std::vector<std::string> grown = columns;
  grown.push_back("EXTRA");
  EXPECT_EQ(sorted(names(table.RestructureFieldDefs())), sorted(grown));
}

TEST_F(RestructureTest, AnotherReaderOfTheTableStopsItBeforeAnythingChanges) {
  const auto rows = Rows(table);
  const auto structure = Structure(table);
  TQorTable reader;
  reader.SetDatabaseName(database.DatabaseName());
  reader.SetTableName("PEOPLE");
  reader.Open();
  table.RestructureFieldDefs().Add("EXTRA", aftInteger);
  std::string log;
  EXPECT_FALSE(table.RestructureTable(log));
  EXPECT_NE(log.find("Cannot open the tables"), std::string::npos) << log;
  EXPECT_EQ(table.TableName(), "PEOPLE");
  EXPECT_EQ(Tables(), (std::vector<std::string>{"PEOPLE"}));
  EXPECT_EQ(Structure(table), structure);
  EXPECT_EQ(Rows(table), rows);
  reader.Close();
  table.RestructureFieldDefs().Add("EXTRA", aftInteger);
  log.clear();
  EXPECT_TRUE(table.RestructureTable(log)) << log;
  EXPECT_EQ(Tables(), (std::vector<std::string>{"PEOPLE"}));
  table.Open();
  EXPECT_NE(table.FindField("EXTRA"), nullptr);
  EXPECT_EQ(table.RecordCount(), static_cast<int64_t>(rows.size()));
  table.Close();
}

// A table that follows a master as a detail shows the master's rows alone; its restructure
// still keeps every row, and it follows the master again afterwards.
TEST_F(RestructureTest, ADetailTableKeepsTheRowsOfEveryMaster) {
  const auto rows = Rows(table);
  TQorTable master;
  master.SetDatabaseName(database.DatabaseName());
  master.SetTableName("OWNERS");
  master.AdvFieldDefs().Add("NAME", aftString, 30);
  master.CreateTable();
  master.Open();
  master.Append();
  master.FieldByName("NAME").SetAsString("Pessoa 7 ção");
  master.Post();
  db::TDataSource source;
  source.SetDataSet(&master);
  table.SetIndexName("BYNAME");
  table.SetMasterSource(&source);
  table.SetMasterFields("NAME");
  table.Open();
  EXPECT_EQ(table.RecordCount(), 1);
  table.Close();

  table.RestructureFieldDefs().Add("EXTRA", aftInteger);
  std::string log;
  EXPECT_TRUE(table.RestructureTable(log)) << log;
  EXPECT_EQ(table.MasterSource(), &source);
  table.Open();
  EXPECT_EQ(table.RecordCount(), 1);
  EXPECT_EQ(table.FieldByName("ID").AsInteger(), 7);
  table.Close();
  table.SetMasterSource(nullptr);
  table.SetIndexName("");
  EXPECT_EQ(Rows(table).size(), rows.size());
  master.Close();
  master.DeleteTable();
}

// Persistent fields that leave a column out, a calculated one among them so that there are as
// many fields as columns: the restructure cannot read that column and fails, the table as it
// was, instead of filling the column with nulls.
TEST_F(RestructureTest, AColumnWithoutAFieldObjectStopsItInsteadOfGoingEmpty) {
  const auto rows = Rows(table);
  const auto structure = Structure(table);
  std::vector<std::unique_ptr<db::TField>> fields;
  auto add = [&](std::unique_ptr<db::TField> f, const char* name, bool calculated) {
    f->SetFieldName(name);
    if (calculated) f->SetFieldKind(db::TFieldKind::fkCalculated);
    f->SetDataSet(&table);
    fields.push_back(std::move(f));
  };
  add(std::make_unique<db::TIntegerField>(), "ID", false);
  add(std::make_unique<db::TStringField>(30), "NAME", false);
  add(std::make_unique<db::TStringField>(10), "LABEL", true);  // where QTY would be
  add(std::make_unique<db::TDateField>(), "BORN", false);
  add(std::make_unique<db::TBlobField>(), "DATA", false);
  add(std::make_unique<db::TMemoField>(), "NOTE", false);
  table.OnCalcFields = [](db::TDataSet& d) { d.FieldByName("LABEL").SetAsString("x"); };
  table.Open();
  ASSERT_EQ(table.FieldCount(), table.FieldDefs().Count());
  table.Close();

  table.RestructureFieldDefs().Add("EXTRA", aftInteger);
  std::string log;
  EXPECT_EQ(CodeOf([&] { table.RestructureTable(log); }), 10499);
  EXPECT_NE(log.find("'QTY'"), std::string::npos) << log;
  for (auto& f : fields) f->SetDataSet(nullptr);
  table.OnCalcFields = nullptr;
  EXPECT_EQ(Tables(), (std::vector<std::string>{"PEOPLE"}));
  EXPECT_EQ(Structure(table), structure);
  EXPECT_EQ(Rows(table), rows);
}

// A dataset of the class library counts a wide text's size in characters, the new table in the
// UTF-16 units it stores: a value that does not fit is reported, never stored cut as if copied.
TEST_F(RestructureTest, AnImportThatCannotKeepAValueWholeSaysSo) {
  auto plain = dstest::MakeDataSet({{"CODE", db::ftInteger}, {"W", db::ftWideString, 5}},
                                   {{1, "ação"}, {2, "😀😀😀😀😀"}});
  TQorTable imported;
  imported.SetDatabaseName(database.DatabaseName());
  imported.SetTableName("WIDE");
  std::string log;
  EXPECT_FALSE(imported.ImportTable(*plain, log, nullptr));
  EXPECT_NE(log.find("Record #2, field 'W'"), std::string::npos) << log;
  EXPECT_EQ(log.find("Record #1"), std::string::npos) << log;
  imported.Open();
  std::vector<std::string> values;
  for (imported.First(); !imported.Eof(); imported.Next())
    values.push_back(imported.FieldByName("W").IsNull() ? "<null>"
                                                        : imported.FieldByName("W").AsString());
  imported.Close();
  EXPECT_EQ(values, (std::vector<std::string>{"ação", "<null>"}));
  imported.DeleteTable();
}

// An import whose source cannot be opened raises and leaves no empty table of its own behind,
// which would refuse the next try; the import goes through once the source is there.
TEST_F(RestructureTest, AnImportWhoseSourceCannotBeOpenedLeavesNoTableBehind) {
  TQorTable source;
  source.SetDatabaseName(database.DatabaseName());
  source.SetTableName("AINDA_NAO");
  source.FieldDefs().Add("CODE", db::ftInteger, 0, false);
  FieldDefsToAdvFieldDefs(source.FieldDefs(), source.AdvFieldDefs());
  TQorTable imported;
  imported.SetDatabaseName(database.DatabaseName());
  imported.SetTableName("IMPORTED");
  std::string log;
  EXPECT_THROW(imported.ImportTable(source, log, nullptr), EQorException);
  EXPECT_FALSE(imported.Active());
  EXPECT_FALSE(imported.Exists());

  source.CreateTable();
  source.Open();
  source.AppendRecord({rtl::Variant(7)});
  log.clear();
  EXPECT_TRUE(imported.ImportTable(source, log, nullptr)) << log;
  source.Close();
  imported.Open();
  EXPECT_EQ(imported.RecordCount(), 1);
  imported.Close();
  imported.DeleteTable();
  source.DeleteTable();
}

TEST_F(RestructureTest, ImportAndExportThroughAnyDataset) {
  // From an engine table: its structure and indexes come along.
  TQorTable imported;
  imported.SetDatabaseName(database.DatabaseName());
  imported.SetTableName("IMPORTED");
  table.Open();
  std::string log;
  EXPECT_TRUE(imported.ImportTable(table, log, nullptr)) << log;
  table.Close();
  EXPECT_FALSE(imported.Active());
  EXPECT_EQ(Structure(imported), Structure(table));
  EXPECT_EQ(Rows(imported), Rows(table));

  // From a dataset of the class library: its columns, and the indexes that have fields; the
  // first without a name is the primary key's.
  auto plain = dstest::MakeDataSet({{"CODE", db::ftInteger}, {"WHAT", db::ftString, 20}},
                                   {{1, "um"}, {2, "dois"}, {3, "três"}});
  db::TIndexDefs indexes(plain.get());
  indexes.Add("", "CODE", db::ixPrimary);
  indexes.Add("NOFIELDS", "", 0);
  TQorTable fromPlain;
  fromPlain.SetDatabaseName(database.DatabaseName());
  fromPlain.SetTableName("FROMPLAIN");
  log.clear();
  EXPECT_FALSE(fromPlain.ImportTable(*plain, log, &indexes));
  EXPECT_EQ(log, "Cannot import index 'NOFIELDS'. Index type is not supported, index skipped\r\n");
  fromPlain.Open();
  EXPECT_EQ(fromPlain.RecordCount(), 3);
  fromPlain.IndexDefs().Update();
  EXPECT_GE(fromPlain.IndexDefs().IndexOf("idxPrimaryKey"), 0);
  fromPlain.Close();

  // Into a dataset of the class library, which the caller makes.
  db::TMemDataSet out;
  int made = 0;
  table.Open();
  table.MoveBy(5);
  const int at = table.FieldByName("ID").AsInteger();
  log.clear();
  EXPECT_TRUE(table.ExportTable(
      out, [&] { ++made; }, log))
      << log;
  EXPECT_EQ(made, 1);
  EXPECT_TRUE(table.Active());
  EXPECT_EQ(table.FieldByName("ID").AsInteger(), at);
  table.Close();
  EXPECT_EQ(out.RecordCount(), 40);
  EXPECT_EQ(out.FieldCount(), table.FieldDefs().Count());
  // A creator that fails is a line of the log; the table the export opened is closed again.
  log.clear();
  EXPECT_FALSE(table.ExportTable(
      out, [] { throw std::runtime_error("disco cheio"); }, log));
  EXPECT_EQ(log, "Error exporting table. Cannot create table due to error: disco cheio\r\n");
  EXPECT_FALSE(table.Active());
  table.Close();
}

// A dataset some of whose records cannot be read, as a damaged file's: reading one raises.
class TDamagedDataSet : public db::TMemDataSet {
 public:
  std::vector<int> damaged;  // IDs

 protected:
  db::TGetResult GetRecord(db::TRecordBuffer buffer, db::TGetMode mode, bool doCheck) override {
    const db::TGetResult result = db::TMemDataSet::GetRecord(buffer, mode, doCheck);
    if (result != db::TGetResult::grOK) return result;
    const db::TDataSetState saved = SetTempState(db::TDataSetState::dsFilter);
    const db::TRecordBuffer old = SwapFilterBuffer(buffer);
    const int id = FieldByName("ID").AsInteger();
    SwapFilterBuffer(old);
    RestoreState(saved);
    if (std::find(damaged.begin(), damaged.end(), id) != damaged.end())
      throw std::runtime_error("damaged record");
    return result;
  }
};

// A record that cannot be read is skipped and logged; every readable record after it, the last
// one included, is copied.
TEST(CopyRecordsDamaged, EveryReadableRecordArrivesWhereverTheDamageIs) {
  struct Case {
    std::vector<int> damaged;
    std::vector<std::string> copied;
    std::string log;
  };
  const Case cases[] = {
      {{3}, {"1", "2", "4", "5"}, "Record #3 corrupted and skipped.\r\n"},
      {{4}, {"1", "2", "3", "5"}, "Record #4 corrupted and skipped.\r\n"},
      {{3, 4},
       {"1", "2", "5"},
       "Record #3 corrupted and skipped.\r\nRecord #4 corrupted and skipped.\r\n"},
      {{5}, {"1", "2", "3", "4"}, "Record #5 corrupted and skipped.\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log);
    TDamagedDataSet source;
    source.FieldDefs().Add("ID", db::ftInteger);
    for (int id = 1; id <= 5; ++id) source.LoadRow({id});
    source.Open();
    source.damaged = c.damaged;
    auto dest = dstest::MakeDataSet({{"ID", db::ftInteger}});
    dest->Open();
    std::string log;
    bool doContinue = true;
    CopyRecords(source, *dest, log, doContinue, true, false, nullptr, 0, 100);
    EXPECT_EQ(log, c.log);
    std::vector<std::string> copied;
    for (size_t row = 0; row < dest->Rows().size(); ++row) copied.push_back(dest->RowText(row, 0));
    std::sort(copied.begin(), copied.end());
    EXPECT_EQ(copied, c.copied);
  }
}

}  // namespace

namespace {

// Two database files of one session, each with a table SRC, and the database objects their
// tables lock.
struct TTwoDatabases {
  explicit TTwoDatabases(const testsupport::ScratchDir& dir) {
    for (auto* d : {&a, &b}) {
      const std::string path = dir / (d == &a ? "a.qdb" : "b.qdb");
      TQorDatabase maker;
      maker.SetDatabaseName(NewUniqueObjectName("MAKE"));
      maker.SetDatabaseFileName(path);
      maker.CreateDatabase();
      d->SetDatabaseName(NewUniqueObjectName(d == &a ? "XA" : "XB"));
      d->SetDatabaseFileName(path);
      d->Open();
      TQorTable src;
      Place(src, *d, "SRC");
      DefinePeople(src);
      src.CreateTable();
      FillPeople(src, 20);
    }
  }
  ~TTwoDatabases() {
    a.Close();
    b.Close();
  }
  static void Place(TQorTable& t, TQorDatabase& d, const std::string& name) {
    t.SetDatabaseName(d.DatabaseName());
    t.SetTableName(name);
  }
  static TQorDatabaseData& ObjectOf(TQorDatabase& d) { return *d.Handle()->DatabaseData(); }
  TQorDatabase a, b;
};

// A table import in one thread and, in another, a copy the other way between the same two
// databases: each transfer held its own table's database object for the whole copy and took the
// other one's row by row, so that the two could each hold one and wait for the other forever.
// The test parks the second transfer in the middle of its copy and, where its database object A
// is free then, lets the first take A before the second goes on: the interleaving in which the
// two would wait for each other. A transfer that holds both objects through its copy, taken in
// one order, leaves no such interleaving. The scenario runs in a child process whose own alarm
// ends it if the threads wait forever.
TEST(TableTransferThreads, OppositeTransfersBetweenTwoDatabasesNeverWaitForEachOther) {
  for (const bool secondExports : {false, true}) {
    SCOPED_TRACE(secondExports ? "B exports into A" : "B imports from A");
    testsupport::ScratchDir dir;
    const int status = testsupport::RunUnderAlarm(
        60, [&] {  // far beyond what the copies need; only threads that wait forever reach it
          int code = 2;
          TTwoDatabases two(dir);
          TQorDatabaseData& objectA = TTwoDatabases::ObjectOf(two.a);
          std::mutex m;
          std::condition_variable changed;
          bool secondParked = false, secondGoes = false, firstStarting = false;
          auto signal = [&](bool& flag) {
            std::lock_guard<std::mutex> hold(m);
            flag = true;
            changed.notify_all();
          };
          auto await = [&](const bool& flag) {
            std::unique_lock<std::mutex> hold(m);
            changed.wait(hold, [&] { return flag; });
          };
          // The first transfer, a table of A imported from B's SRC, opens its source before the
          // second begins: opening takes the database object.
          TQorTable firstOwn, firstSource;
          TTwoDatabases::Place(firstOwn, two.a, "FROM_B_IMPORT");
          TTwoDatabases::Place(firstSource, two.b, "SRC");
          firstSource.Open();
          firstOwn.BeforeImport = [&](db::TDataSet&) { signal(firstStarting); };
          // The second transfer: its own table in B, reading or writing a table of A.
          TQorTable secondOwn, secondOther;
          std::string secondLog, firstLog;
          bool secondOk = false, firstOk = false;
          bool parked = false;
          const TQorProgressEvent park = [&](db::TDataSet&, int, bool&) {
            if (parked) return;
            parked = true;
            signal(secondParked);
            await(secondGoes);
          };
          std::thread second;
          if (secondExports) {
            TTwoDatabases::Place(secondOwn, two.b, "SRC");
            TTwoDatabases::Place(secondOther, two.a, "FROM_B");
            secondOwn.Open();
            secondOwn.OnExportProgress = park;
            second = std::thread([&] {
              secondOk = secondOwn.ExportTable(
                  secondOther, [&] { secondOther.CreateTable(); }, secondLog);
            });
          } else {
            TTwoDatabases::Place(secondOwn, two.b, "FROM_A");
            TTwoDatabases::Place(secondOther, two.a, "SRC");
            secondOther.Open();
            secondOwn.OnImportProgress = park;
            second = std::thread(
                [&] { secondOk = secondOwn.ImportTable(secondOther, secondLog, nullptr); });
          }
          await(secondParked);
          const bool aFree = objectA.TryLock();
          if (aFree) objectA.Unlock();
          std::thread first(
              [&] { firstOk = firstOwn.ImportTable(firstSource, firstLog, nullptr); });
          if (aFree) {
            // A is free while the second copies: the first takes it, right after its event.
            await(firstStarting);
            while (objectA.TryLock()) {
              objectA.Unlock();
              std::this_thread::yield();
            }
          }
          signal(secondGoes);
          second.join();
          first.join();
          code = secondOk && firstOk ? 0 : 3;
          if (code != 0) std::fprintf(stderr, "%s%s", secondLog.c_str(), firstLog.c_str());
          return code;
        });
    EXPECT_FALSE(WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM)
        << "the two transfers waited for each other";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
  }
}

}  // namespace

namespace {

// A copy of a table into another table of a database file, page by page, read and wrote the two
// tables' pages holding neither database object's lock, so that another thread writing either
// table (or any table of either database) meanwhile changed pages under it. The copy's progress,
// which it reports between its steps, finds both objects taken by the copy: another thread cannot
// take them until the copy is done. Into the table's own database and into another file.
TEST(TableTransferThreads, ACopyPageByPageHoldsBothDatabasesAgainstOtherThreads) {
  for (const bool toOtherFile : {false, true}) {
    SCOPED_TRACE(toOtherFile ? "into another file" : "into its own database");
    testsupport::ScratchDir dir;
    TTwoDatabases two(dir);
    TQorDatabaseData& objectA = TTwoDatabases::ObjectOf(two.a);
    TQorDatabaseData& objectB = TTwoDatabases::ObjectOf(two.b);
    TQorTable source;
    TTwoDatabases::Place(source, two.a, "SRC");
    int steps = 0, aTaken = 0, bTaken = 0;
    source.OnCopyProgress = [&](db::TDataSet&, int, bool&) {
      ++steps;
      std::thread([&] {
        for (auto [object, taken] : {std::pair{&objectA, &aTaken}, std::pair{&objectB, &bTaken}}) {
          if (object->TryLock())
            object->Unlock();
          else
            ++*taken;
        }
      }).join();
    };
    const std::string fileB = two.b.DatabaseFileName();
    ASSERT_TRUE(source.CopyTable("COPIED", toOtherFile ? fileB : std::string(), ""));
    ASSERT_GT(steps, 0);
    EXPECT_EQ(aTaken, steps) << "the source's database was free during the copy";
    if (toOtherFile) EXPECT_EQ(bTaken, steps) << "the destination's was free during the copy";
    TQorTable copied;
    TTwoDatabases::Place(copied, toOtherFile ? two.b : two.a, "COPIED");
    copied.Open();
    EXPECT_EQ(copied.RecordCount(), 20);
    copied.Close();
  }
}

}  // namespace
