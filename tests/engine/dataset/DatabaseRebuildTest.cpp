// The database component's rebuilds (compact, repair, password and settings changes) and its
// executable copy, on real files: what the rebuilt file holds, the events and the cancel, the
// refusals, the repair an open asks for, and crashes at every kind of point (file calls cut
// short with a power loss after them, and programs killed with SIGKILL): the database then
// opens with every committed row, old or rebuilt, and a left-over ".tmp" is never taken for it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/core/QorErrors.h"
#include "engine/dataset/Database.h"
#include "engine/dataset/LocalCursor.h"
#include "engine/dataset/LocalSession.h"
#include "engine/dataset/Sessions.h"
#include "engine/dataset/Table.h"
#include "engine/storage/DiskTables.h"
#include "platform/files/FileSeam.h"
#include "platform/rtl/Clock.h"
#include "platform/rtl/Prompter.h"
#include "tests/engine/dataset/OpenCursor.h"
#include "tests/engine/dataset/RecordingPrompter.h"
#include "tests/support/TestSupport.h"
#include "tests/support/Worker.h"

namespace qor {
namespace {

using testing_prompter::NativeError;
using testing_prompter::TScopedPrompter;

using testing_cursor::TOpenCursor;

using TRows = std::map<int64_t, std::pair<std::string, std::string>>;
using TSnapshot = std::map<std::string, TRows>;

const std::vector<std::string> kTables = {"PEOPLE", "NOTES", "LOG"};

// The file a name holds (0: none).
ino_t InodeOf(const std::string& name) {
  struct stat st {};
  return ::stat(name.c_str(), &st) == 0 ? st.st_ino : 0;
}

std::string ErrorText(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// The file system that the disk objects of a test work through (null: the system's own).
files::IFileSystem* gObjectFiles = nullptr;
std::unique_ptr<TQorDiskDatabaseAccess> MakeOnTestFiles() {
  return std::make_unique<TQorDiskDatabaseData>(
      gObjectFiles != nullptr ? *gObjectFiles : files::SystemFileSystem());
}

// Everything that reads and writes files, the rebuilds' own calls included, through one file
// system for the scope.
class TScopedFiles {
 public:
  explicit TScopedFiles(files::IFileSystem& fs) {
    gObjectFiles = &fs;
    SetDiskDatabaseMaker(&MakeOnTestFiles);
    SetMaintenanceFileSystem(&fs);
  }
  ~TScopedFiles() {
    SetMaintenanceFileSystem(nullptr);
    SetDiskDatabaseMaker(&MakeDiskDatabaseData);
    gObjectFiles = nullptr;
  }
};

class DatabaseRebuildTest : public ::testing::Test {
 protected:
  // Lock waits and the retries of a file that stopped answering never sleep here.
  void SetUp() override {
    sleeperSaved = rtl::SetSleeper(std::make_unique<rtl::CountingSleeper>());
    file = dir / "base.qdb";
  }
  void TearDown() override {
    SetRebuildCopier(nullptr);
    SetFreeSpaceProbe(nullptr);
    rtl::SetSleeper(std::move(sleeperSaved));
  }

  std::unique_ptr<TQorDatabase> MakeDb(const std::string& name, const std::string& password = {},
                                       const std::string& fileName = {}) {
    auto d = std::make_unique<TQorDatabase>();
    d->SetDatabaseName(name);
    d->SetDatabaseFileName(fileName.empty() ? file : fileName);
    d->Password = password;
    d->MaxConnections = 16;
    d->SilentMode = true;
    return d;
  }

  // Three tables with rows, BLOBs and holes left by deletions.
  void MakeFile(const std::string& password = {}, int rows = 60) {
    std::filesystem::remove(file);
    auto d = MakeDb("MAKER", password);
    d->CreateDatabase();
    d->Open();
    for (const std::string& t : kTables)
      testing_cursor::MakeIndexedTable(*d->Handle(), t, t == "LOG");
    for (const std::string& t : kTables) {
      TOpenCursor c(*d->Handle(), t);
      for (int i = 1; i <= rows; ++i) {
        const std::string blob =
            i % 3 == 0 ? std::string(size_t(300 + 97 * i), char('a' + i % 26)) : std::string();
        ASSERT_EQ(c.Insert(i, t + " row " + std::to_string(i) + " ção", blob), 0);
      }
      for (int i = 2; i <= rows; i += 4)
        if (c.Find(i)) c.Cursor->InternalDelete();
    }
    d->Close();
  }

  // Every table's rows, read through a component opened with the password.
  TSnapshot Snapshot(const std::string& password = {}, const std::string& fileName = {}) {
    auto d = MakeDb("READER", password, fileName);
    d->Open();
    TSnapshot s;
    std::vector<std::string> tables;
    d->GetTablesList(tables);
    for (const std::string& t : tables) {
      TOpenCursor c(*d->Handle(), t);
      s[t] = c.Rows();
      EXPECT_EQ(c.IdsBy("BYNAME").size(), s[t].size()) << t << ": the name index was rebuilt";
    }
    d->Close();
    return s;
  }

  // The snapshot under whichever of the passwords the file takes.
  TSnapshot SnapshotEither(const std::string& a, const std::string& b) {
    TSnapshot s;
    const int first = NativeError([&] { s = Snapshot(a); });
    if (first == 0) return s;
    EXPECT_EQ(first, 30445) << "only the password may be refused";
    s = Snapshot(b);
    return s;
  }

  testsupport::ScratchDir dir;
  std::string file;
  std::unique_ptr<rtl::ISleeper> sleeperSaved;
};

TEST_F(DatabaseRebuildTest, EachRebuildKeepsEveryRowIndexAndBlobAndLeavesNothingBeside) {
  struct Case {
    const char* what;
    std::function<void(TQorDatabase&)> run;
    std::string passwordAfter;
    int32_t pageSizeAfter;
  };
  const std::vector<Case> cases = {
      {"compact in place", [](TQorDatabase& d) { EXPECT_TRUE(d.CompactDatabase()); }, "", 4096},
      {"compact in place, copied by the table component",
       [](TQorDatabase& d) {
         SetRebuildCopier(&RebuildCopyByTable);
         EXPECT_TRUE(d.CompactDatabase());
         SetRebuildCopier(nullptr);
       },
       "", 4096},
      {"repair in place", [](TQorDatabase& d) { EXPECT_EQ(d.RepairDatabase(), ""); }, "", 4096},
      {"new password", [](TQorDatabase& d) { EXPECT_EQ(d.ChangePassword("nova senha"), ""); },
       "nova senha", 4096},
      {"new settings",
       [](TQorDatabase& d) {
         std::string log;
         EXPECT_TRUE(d.ChangeDatabaseSettings(log, false, "outra", TQorCryptoAlgorithm::craBlowfish,
                                              8192, 4, 7));
         EXPECT_EQ(log, "");
         EXPECT_EQ(d.Password, "outra");
       },
       "outra", 8192},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MakeFile();
    const TSnapshot before = Snapshot();
    ASSERT_EQ(before.size(), 3u);
    const auto sizeBefore = std::filesystem::file_size(file);
    auto d = MakeDb("M");
    c.run(*d);
    EXPECT_FALSE(d->Connected());
    EXPECT_FALSE(std::filesystem::exists(file + ".tmp"));
    EXPECT_FALSE(std::filesystem::exists(JournalFileName(file)));
    EXPECT_EQ(SnapshotEither(c.passwordAfter, c.passwordAfter), before);
    if (!c.passwordAfter.empty()) {
      EXPECT_EQ(NativeError([&] { Snapshot(); }), 30445) << "the old password is gone";
    }
    auto r = MakeDb("R", c.passwordAfter);
    r->Open();
    EXPECT_EQ(r->PageSize, c.pageSizeAfter);
    {
      // The autoincrement goes on past the copied values.
      TOpenCursor log(*r->Handle(), "LOG");
      log.Cursor->InternalInitRecord(log.Current, true);
      log.SetText(1, "after");
      log.Cursor->InternalPost(true);
      ASSERT_EQ(log.Cursor->ErrorCode, 0);
      EXPECT_GT(log.Int(0), before.at("LOG").rbegin()->first);
    }
    r->Close();
    if (c.pageSizeAfter == 4096) {
      EXPECT_LE(std::filesystem::file_size(file), sizeBefore);
    }
  }
}

// A repair leaves out the records of a page it cannot read and keeps those of every page after
// it, through either copy of the tables; the rows past the damage are not lost with it.
TEST_F(DatabaseRebuildTest, ARepairLeavesOutOnlyTheRecordsOfAnUnreadablePage) {
  const std::pair<const char*, TQorRebuildCopier> copiers[] = {
      {"by table", &RebuildCopyByTable}, {"by cursors", &RebuildCopyByCursors}};
  for (const auto& [what, copier] : copiers) {
    SCOPED_TRACE(what);
    std::filesystem::remove(file);
    constexpr int kRows = 600;
    {
      auto d = MakeDb("MAKER");
      d->CreateDatabase();
      d->Open();
      testing_cursor::MakeIndexedTable(*d->Handle(), "PEOPLE");
      {
        TOpenCursor c(*d->Handle(), "PEOPLE");
        for (int i = 1; i <= kRows; ++i) {
          const std::string n = std::to_string(10000 + i).substr(1);
          ASSERT_EQ(c.Insert(i, "row " + n + "|"), 0);
        }
      }
      d->Close();
    }
    // The page that holds row 300 is overwritten past its header.
    std::string bytes = testsupport::ReadFile(file);
    const size_t at = bytes.find("row 0300|");
    ASSERT_NE(at, std::string::npos);
    const size_t page = at / 4096 * 4096;
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(page + 64),
              bytes.begin() + static_cast<std::ptrdiff_t>(page + 2064), '\xAB');
    testsupport::WriteFile(file, bytes);

    SetRebuildCopier(copier);
    EXPECT_NE(MakeDb("R")->RepairDatabase(), "") << "the page left out is logged";
    SetRebuildCopier(nullptr);
    const TRows rows = Snapshot()["PEOPLE"];
    // What is missing is one run of rows, row 300 among them, no more than a page holds.
    std::vector<int64_t> missing;
    for (int i = 1; i <= kRows; ++i)
      if (rows.count(i) == 0) missing.push_back(i);
    ASSERT_FALSE(missing.empty());
    EXPECT_LE(missing.front(), 300);
    EXPECT_GE(missing.back(), 300);
    EXPECT_EQ(missing.back() - missing.front() + 1, static_cast<int64_t>(missing.size()));
    EXPECT_LT(missing.size(), 4096u / 50u) << "rows past the damaged page were lost";
  }
}

// A damaged file whose stored rows repeat a primary key: the repair copies that table row by row
// through either copy, leaving out only the row that repeats the key, and its autoincrement
// counter goes on from the damaged table's (the copy by cursors went on from the highest value
// it kept, giving the values of rows deleted before again).
TEST_F(DatabaseRebuildTest, ARepairLeavesOutOnlyARowThatRepeatsAKey) {
  const std::pair<const char*, TQorRebuildCopier> copiers[] = {
      {"by table", &RebuildCopyByTable}, {"by cursors", &RebuildCopyByCursors}};
  auto names = [&] {
    auto d = MakeDb("READER");
    d->Open();
    TQorTable t;
    t.SetDatabaseName(d->DatabaseName());
    t.SetTableName("KEYED");
    std::vector<std::string> out;
    t.Open();
    for (t.First(); !t.Eof(); t.Next()) out.push_back(t.FieldByName("NAME").AsString());
    t.Close();
    d->Close();
    return out;
  };
  for (const auto& [what, copier] : copiers) {
    SCOPED_TRACE(what);
    std::filesystem::remove(file);
    std::vector<std::string> expected;
    {
      auto d = MakeDb("MAKER");
      d->CreateDatabase();
      d->Open();
      TQorTable t;
      t.SetDatabaseName(d->DatabaseName());
      t.SetTableName("KEYED");
      t.AdvFieldDefs().Add("ID", aftInteger, 0, true);
      t.AdvFieldDefs().Add("NAME", aftString, 20);
      t.AdvFieldDefs().Add("SEQ", aftAutoInc);
      t.AdvIndexDefs().Add("PK", "ID", db::ixPrimary);
      t.CreateTable();
      t.Open();
      for (int i = 1; i <= 12; ++i) {
        t.Append();
        t.FieldByName("ID").SetAsInteger(1000 + i);
        t.FieldByName("NAME").SetAsString("row " + std::to_string(i) + "|");
        t.Post();
        if (i != 5 && i <= 10) expected.push_back("row " + std::to_string(i) + "|");
      }
      // The last two go: their autoincrement values are not given again.
      t.Last();
      t.Delete();
      t.Last();
      t.Delete();
      t.Close();
      d->Close();
    }
    // Row 5's ID, stored just before its name, becomes row 3's.
    std::string bytes = testsupport::ReadFile(file);
    const std::string id5("\xED\x03\x00\x00", 4);
    size_t at = bytes.find("row 5|");
    while (at != std::string::npos && bytes.compare(at - 4, 4, id5) != 0)
      at = bytes.find("row 5|", at + 1);
    ASSERT_NE(at, std::string::npos);
    bytes[at - 4] = '\xEB';
    testsupport::WriteFile(file, bytes);

    SetRebuildCopier(copier);
    std::string log;
    EXPECT_TRUE(MakeDb("R")->RepairDatabase(file, log));
    SetRebuildCopier(nullptr);
    EXPECT_NE(log.find("Record #5"), std::string::npos) << log;
    EXPECT_EQ(names(), expected) << log;
    // The copy row by row goes on from the damaged table's counter, not from the highest value
    // it kept.
    auto d = MakeDb("AFTER");
    d->Open();
    TQorTable t;
    t.SetDatabaseName(d->DatabaseName());
    t.SetTableName("KEYED");
    t.Open();
    t.Append();
    t.FieldByName("ID").SetAsInteger(2000);
    t.Post();
    EXPECT_EQ(t.FieldByName("SEQ").AsInteger(), 13);
    t.Close();
    d->Close();
  }
}

TEST_F(DatabaseRebuildTest, CompactIntoAnotherFileReportsItsProgressAndKeepsTheSource) {
  MakeFile("chave");
  const std::string source = testsupport::ReadFile(file);
  const std::string target = dir / "copy.qdb";
  auto d = MakeDb("M", "chave");
  std::vector<std::string> events;
  std::vector<int> percents;
  d->BeforeCompact = [&](TQorDatabase&) { events.push_back("before"); };
  d->AfterCompact = [&](TQorDatabase&) { events.push_back("after"); };
  d->OnCompactProgress = [&](TQorDatabase&, int percent, bool& doContinue) {
    percents.push_back(percent);
    EXPECT_TRUE(doContinue);
  };
  EXPECT_TRUE(d->CompactDatabase(target));
  EXPECT_EQ(events, (std::vector<std::string>{"before", "after"}));
  ASSERT_FALSE(percents.empty());
  EXPECT_EQ(percents.back(), 100);
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
  EXPECT_TRUE(testsupport::ReadFile(file) == source) << "the source is not written";
  EXPECT_EQ(Snapshot("chave", target), Snapshot("chave"));
  EXPECT_FALSE(std::filesystem::exists(target + ".tmp"));
}

// A table whose constrained columns were renamed is made again, in the new file, with the
// constraints under the new names: the NOT NULL, CHECK and primary key columns each keep theirs.
TEST_F(DatabaseRebuildTest, RenamedColumnsKeepTheirConstraintsThroughARebuild) {
  std::filesystem::remove(file);
  {
    auto d = MakeDb("MAKER");
    d->CreateDatabase();
    d->Open();
    TQorTable t;
    t.SetDatabaseName("MAKER");
    t.SetTableName("RENAMED");
    t.AdvFieldDefs().Add("a", aftInteger, 0, true);
    TQorAdvFieldDef& checked = t.AdvFieldDefs().AddFieldDef();
    checked.Name = "b";
    checked.DataType = aftInteger;
    checked.MinValue.SetAsInt64(0);
    t.AdvIndexDefs().Add("C_PK$a", "a", db::ixPrimary);
    t.CreateTable();
    t.RenameField("a", "key");
    t.RenameField("b", "amount");
    t.Open();
    t.AppendRecord({rtl::Variant(1), rtl::Variant(5)});
    t.Close();
    d->Close();
  }
  SetRebuildCopier(&RebuildCopyByCursors);
  auto d = MakeDb("M");
  ASSERT_EQ(ErrorText([&] { d->CompactDatabase(); }), "");
  SetRebuildCopier(nullptr);
  d->Open();
  TQorTable t;
  t.SetDatabaseName("M");
  t.SetTableName("RENAMED");
  t.Open();
  EXPECT_TRUE(t.AdvFieldDefs().Find("key")->Required);
  t.Append();
  t.FieldByName("key").SetAsInteger(1);
  t.FieldByName("amount").SetAsInteger(-1);
  EXPECT_NE(ErrorText([&] { t.Post(); }).find("cannot be lower than"), std::string::npos);
  t.FieldByName("amount").SetAsInteger(2);
  EXPECT_NE(ErrorText([&] { t.Post(); }).find("Primary Key constraint"), std::string::npos);
  t.Cancel();
  EXPECT_EQ(t.RecordCount(), 1);
  t.Close();
  d->Close();
}

TEST_F(DatabaseRebuildTest, ACancelOrARefusalLeavesTheDatabaseAsItWas) {
  MakeFile();
  const std::string bytes = testsupport::ReadFile(file);
  struct Case {
    const char* what;
    std::function<void(TQorDatabase&)> arrange;
    std::function<void(TQorDatabase&)> run;
    int error;
    std::string inMessage;
  };
  const std::vector<Case> cases = {
      {"cancelled from the progress",
       [](TQorDatabase& d) {
         d.OnCompactProgress = [](TQorDatabase&, int, bool& doContinue) { doContinue = false; };
       },
       [](TQorDatabase& d) { d.CompactDatabase(); }, 30456,
       "Operation CompactDatabase failed: Terminated by User."},
      {"no room on the drive",
       [](TQorDatabase&) {
         SetFreeSpaceProbe([](const std::string&, uint64_t& bytes) {
           bytes = 1000;
           return true;
         });
       },
       [](TQorDatabase& d) { d.CompactDatabase(); }, 20303,
       "There is not enough free space on drive"},
      {"a table that cannot be copied",
       [](TQorDatabase&) {
         SetRebuildCopier([](TQorRebuildTableCopy& c) {
           if (c.TableName == "NOTES") throw EQorException(12345, "disk says no");
           RebuildCopyByCursors(c);
         });
       },
       [](TQorDatabase& d) { d.CompactDatabase(); }, 20199,
       "Problem occured while copying table 'NOTES': 'disk says no - Native error: 12345'"},
      {"no connections", [](TQorDatabase&) {},
       [](TQorDatabase& d) {
         std::string log;
         d.ChangeDatabaseSettings(log, false, "", TQorCryptoAlgorithm::craRijndael_128, 4096, 8, 0);
       },
       20274, "MaxConnections value must be positive"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto d = MakeDb("M");
    c.arrange(*d);
    std::string message;
    int error = 0;
    try {
      c.run(*d);
    } catch (const EQorException& e) {
      error = e.NativeError();
      message = e.what();
    } catch (const std::exception& e) {
      message = e.what();
    }
    if (c.error != 0) {
      EXPECT_EQ(error, c.error);
    }
    EXPECT_NE(message.find(c.inMessage), std::string::npos) << message;
    d->Close();
    SetFreeSpaceProbe(nullptr);
    SetRebuildCopier(nullptr);
    EXPECT_TRUE(testsupport::ReadFile(file) == bytes);
    EXPECT_FALSE(std::filesystem::exists(file + ".tmp"));
  }
  auto open = MakeDb("O");
  open->Open();
  EXPECT_NE(ErrorText([&] { open->ChangePassword("x"); }).find("on an open database"),
            std::string::npos);
}

// The rebuilds that put a new file in the database's place, by name.
std::vector<std::pair<const char*, std::function<void(TQorDatabase&)>>> RebuildsInPlace() {
  return {
      {"compact", [](TQorDatabase& d) { d.CompactDatabase(); }},
      {"repair", [](TQorDatabase& d) { d.RepairDatabase(); }},
      {"new password", [](TQorDatabase& d) { d.ChangePassword("nova"); }},
      {"new settings",
       [](TQorDatabase& d) {
         std::string log;
         d.ChangeDatabaseSettings(log, false, "", TQorCryptoAlgorithm::craRijndael_128, 8192, 8,
                                  16);
       }},
  };
}

// A rebuild that puts a new file in the database's place needs the file alone: a program that
// has it open goes on writing the file it opened, which the new one has replaced, and every
// row it commits afterwards is lost. While another program is connected (and so after this
// component's own open found it so and took the file read-only), each is refused and the
// database stays as it was.
TEST_F(DatabaseRebuildTest, ARebuildInPlaceIsRefusedWhileAnotherProgramHasTheFile) {
  MakeFile();
  const auto cases = RebuildsInPlace();
  testsupport::WorkerProcess w({TRELM_ENGINE_WORKER});
  w.Ok("open " + file);
  w.Ok("use NOTES");
  int id = 1000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    const std::string bytes = testsupport::ReadFile(file);
    auto d = MakeDb("M");
    EXPECT_NE(ErrorText([&] { c.second(*d); }), "");
    EXPECT_FALSE(d->Connected());
    EXPECT_TRUE(testsupport::ReadFile(file) == bytes);
    EXPECT_FALSE(std::filesystem::exists(file + ".tmp"));
    EXPECT_EQ(w.Ok("insert NOTES ID=" + std::to_string(++id) + " NAME=later"), "code=0");
  }
  w.Ok("close");
  const TSnapshot after = Snapshot();
  ASSERT_EQ(after.count("NOTES"), 1u);
  for (int i = 1001; i <= id; ++i) EXPECT_EQ(after.at("NOTES").count(i), 1u) << i;
  // Alone on the file, the rebuild goes through.
  auto d = MakeDb("M");
  EXPECT_TRUE(d->CompactDatabase());
  EXPECT_EQ(Snapshot(), after);
}

// Database objects of one session in this program share one open of the file: a rebuild's
// exclusive open joined the one another object held, the new file replaced the old under it, and
// every row that object committed afterwards went with the old file. Such a rebuild is refused
// (41220) and the database stays as it was; the other object's rows are kept.
TEST_F(DatabaseRebuildTest, ARebuildIsRefusedWhileAnotherObjectOfThisProgramSharesTheFile) {
  MakeFile();
  const auto cases = RebuildsInPlace();
  auto open = MakeDb("OPEN");
  open->Open();
  int id = 1000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    const std::string bytes = testsupport::ReadFile(file);
    auto d = MakeDb("M");
    EXPECT_EQ(NativeError([&] { c.second(*d); }), 41220);
    EXPECT_FALSE(d->Connected());
    EXPECT_TRUE(testsupport::ReadFile(file) == bytes);
    EXPECT_FALSE(std::filesystem::exists(file + ".tmp"));
    TOpenCursor notes(*open->Handle(), "NOTES");
    EXPECT_EQ(notes.Insert(++id, "later"), 0);
  }
  open->Close();
  const TSnapshot after = Snapshot();
  for (int i = 1001; i <= id; ++i) EXPECT_EQ(after.at("NOTES").count(i), 1u) << i;
}

// The system's files, with a call of the test's own before the first folder sync of a
// rebuild's new file: the rebuild has looked at who shares the database for the last time and
// is about to put the new file in its place.
class TSyncHookFiles : public files::IFileSystem {
 public:
  std::function<void()> BeforeNewFileSynced;
  std::unique_ptr<files::IFileHandle> Open(const std::string& path, files::TAccessMode access,
                                           files::TShareMode share,
                                           files::TCreateMode create) override {
    return inner_.Open(path, access, share, create);
  }
  bool Exists(const std::string& path) override { return inner_.Exists(path); }
  bool IsReadOnly(const std::string& path) override { return inner_.IsReadOnly(path); }
  bool SetReadOnly(const std::string& path, bool readOnly) override {
    return inner_.SetReadOnly(path, readOnly);
  }
  bool Delete(const std::string& path) override { return inner_.Delete(path); }
  bool Rename(const std::string& from, const std::string& to) override {
    return inner_.Rename(from, to);
  }
  bool SyncFolderOf(const std::string& path) override {
    if (BeforeNewFileSynced && path.size() > 4 && path.substr(path.size() - 4) == ".tmp")
      std::exchange(BeforeNewFileSynced, nullptr)();
    return inner_.SyncFolderOf(path);
  }
  int LastError() const override { return inner_.LastError(); }

 private:
  files::IFileSystem& inner_ = files::SystemFileSystem();
};

// Another object of this program that connected while a rebuild in place synced its new file
// (after the rebuild's last look at who shares the database, before the rename) committed into
// the file about to be replaced: answered done, its rows went with the old file. No object
// connects in that window now; one that tries waits for the rebuild and then finds the new file.
TEST_F(DatabaseRebuildTest, AnObjectConnectingWhileTheNewFileIsSyncedLosesNoRow) {
  MakeFile("", 12);
  const auto cases = RebuildsInPlace();
  TSyncHookFiles hooked;
  SetMaintenanceFileSystem(&hooked);
  int id = 5000;
  std::vector<int> written;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    const std::string password = c.first == std::string("new password") ? "nova" : "";
    bool hookRan = false;
    bool connectedDuringSync = false;
    ++id;
    hooked.BeforeNewFileSynced = [&] {
      hookRan = true;
      // Another thread of this program: it connects and commits a row at once unless
      // connections wait (then it does so below, once the rebuild is done).
      std::thread other([&] {
        if (!SessionLock().try_lock()) return;
        SessionLock().unlock();
        auto o = MakeDb("OTHER");
        o->Open();
        {
          TOpenCursor notes(*o->Handle(), "NOTES");
          EXPECT_EQ(notes.Insert(id, "during the sync"), 0);
        }
        o->Close();
        connectedDuringSync = true;
      });
      other.join();
    };
    auto d = MakeDb("M");
    EXPECT_EQ(ErrorText([&] { c.second(*d); }), "");
    EXPECT_TRUE(hookRan);
    if (!connectedDuringSync) {
      auto o = MakeDb("OTHER", password);
      o->Open();
      {
        TOpenCursor notes(*o->Handle(), "NOTES");
        EXPECT_EQ(notes.Insert(id, "after the rebuild"), 0);
      }
      o->Close();
    }
    written.push_back(id);
    const TSnapshot after = Snapshot(password);
    for (const int w : written) EXPECT_EQ(after.at("NOTES").count(w), 1u) << w;
    if (!password.empty()) {
      auto back = MakeDb("BACK", password);
      EXPECT_EQ(back->ChangePassword(""), "");
    }
  }
  SetMaintenanceFileSystem(nullptr);
}

// A rebuild into another file, or an executable copy, replaces that file: while a program or
// another database object has it open, that one would go on committing into the replaced file,
// answered done, and lose every row. The replacement is refused (41220) and leaves both files as
// they were.
TEST_F(DatabaseRebuildTest, ARebuildOrExecutableCopyIntoAFileOpenElsewhereIsRefused) {
  MakeFile("", 12);
  const TSnapshot source = Snapshot();
  const std::string target = dir / "target.qdb";
  const std::string sourceFile = file;
  file = target;
  MakeFile("", 5);
  file = sourceFile;
  const std::string stub = dir / "stub.bin";
  testsupport::WriteFile(stub, "");
  const std::vector<std::pair<const char*, std::function<void(TQorDatabase&)>>> rebuilds = {
      {"compact", [&](TQorDatabase& d) { d.CompactDatabase(target); }},
      {"repair",
       [&](TQorDatabase& d) {
         std::string log;
         d.RepairDatabase(target, log);
       }},
      {"executable copy", [&](TQorDatabase& d) { d.MakeExecutableDatabase(stub, target); }},
  };
  int id = 1000;
  for (const bool inThisProgram : {false, true}) {
    for (const auto& r : rebuilds) {
      SCOPED_TRACE(std::string(r.first) +
                   (inThisProgram ? ", object of this program" : ", worker"));
      std::unique_ptr<testsupport::WorkerProcess> w;
      auto holder = MakeDb("HOLDER", "", target);
      if (inThisProgram) {
        holder->Open();
      } else {
        w = std::make_unique<testsupport::WorkerProcess>(
            std::vector<std::string>{TRELM_ENGINE_WORKER});
        w->Ok("open " + target);
        w->Ok("use NOTES");
      }
      const std::string bytes = testsupport::ReadFile(target);
      auto d = MakeDb("M");
      EXPECT_EQ(NativeError([&] { r.second(*d); }), 41220);
      EXPECT_TRUE(testsupport::ReadFile(target) == bytes);
      EXPECT_FALSE(std::filesystem::exists(target + ".tmp"));
      ++id;
      if (inThisProgram) {
        TOpenCursor notes(*holder->Handle(), "NOTES");
        EXPECT_EQ(notes.Insert(id, "later"), 0);
      } else {
        EXPECT_EQ(w->Ok("insert NOTES ID=" + std::to_string(id) + " NAME=later"), "code=0");
        w->Ok("close");
      }
      holder->Close();
      EXPECT_EQ(Snapshot({}, target).at("NOTES").count(id), 1u);
    }
  }
  // Alone, the target is replaced by the compacted database.
  auto d = MakeDb("M");
  EXPECT_TRUE(d->CompactDatabase(target));
  EXPECT_EQ(Snapshot({}, target), source);
}

TEST_F(DatabaseRebuildTest, ALeftOverTmpIsNeverTakenForTheDatabaseAndIsReplaced) {
  MakeFile();
  const TSnapshot before = Snapshot();
  // What a rebuild killed half-way leaves: the start of a new file, and garbage.
  for (const std::string& leftOver :
       {testsupport::ReadFile(file).substr(0, 8192), std::string(5000, 'x')}) {
    testsupport::WriteFile(file + ".tmp", leftOver);
    EXPECT_EQ(Snapshot(), before);
    auto d = MakeDb("M");
    EXPECT_TRUE(d->CompactDatabase());
    EXPECT_FALSE(std::filesystem::exists(file + ".tmp"));
    EXPECT_EQ(Snapshot(), before);
  }
  // Without the database, a ".tmp" beside its name is not opened in its place.
  testsupport::WriteFile(file + ".tmp", testsupport::ReadFile(file));
  std::filesystem::remove(file);
  auto d = MakeDb("M");
  EXPECT_NE(ErrorText([&] { d->Open(); }).find("does not exist"), std::string::npos);
}

// A rebuild in place keeps the permissions and the group of the file it replaces: one the users
// of a group share (group-writable, in their group) stays writable for them, one kept private
// stays private. The new file took the creator's defaults and own group, so after a password
// change, a compact or the repair an open asks for, the other workstations could only read the
// database, or could not open it at all, or every user of the machine could read it.
TEST_F(DatabaseRebuildTest, ARebuildInPlaceKeepsThePermissionsAndGroupOfTheFile) {
  namespace fsys = std::filesystem;
  using P = fsys::perms;
  MakeFile("velha", 12);
  const TSnapshot before = Snapshot("velha");
  const gid_t group = testsupport::OtherGroup();
  ASSERT_EQ(::chown(file.c_str(), static_cast<uid_t>(-1), group), 0);
  auto groupOf = [&] {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 ? st.st_gid : static_cast<gid_t>(-1);
  };
  for (const P mode : {P::owner_read | P::owner_write,
                       P::owner_read | P::owner_write | P::group_read | P::group_write}) {
    SCOPED_TRACE(int(mode));
    fsys::permissions(file, mode, fsys::perm_options::replace);
    auto d = MakeDb("P", "velha");
    EXPECT_EQ(d->ChangePassword("nova"), "");
    EXPECT_EQ(fsys::status(file).permissions(), mode) << "password changed";
    EXPECT_EQ(groupOf(), group) << "password changed";
    EXPECT_TRUE(d->CompactDatabase());
    EXPECT_EQ(fsys::status(file).permissions(), mode) << "compacted";
    EXPECT_EQ(groupOf(), group) << "compacted";
    EXPECT_EQ(d->RepairDatabase(), "");
    EXPECT_EQ(fsys::status(file).permissions(), mode) << "repaired";
    EXPECT_EQ(groupOf(), group) << "repaired";
    EXPECT_EQ(d->ChangePassword("velha"), "");
    EXPECT_EQ(fsys::status(file).permissions(), mode) << "password changed back";
    EXPECT_EQ(groupOf(), group) << "password changed back";
    EXPECT_EQ(Snapshot("velha"), before);
  }
}

// A database reached through a symbolic link (the workstations' link to the file on a shared
// folder) is rebuilt where the link points: the rename put the new file in the link's place, so
// this workstation went on with the rebuilt copy while the file every other one opens stayed the
// old database, and the two drifted apart. The link stays a link, the file it names is replaced,
// and nothing is left beside either. So for an executable copy written through a link.
TEST_F(DatabaseRebuildTest, ARebuildThroughASymbolicLinkReplacesTheFileItPointsTo) {
  namespace fsys = std::filesystem;
  const std::string real = (dir.Path() / "shared" / "base.qdb").string();
  const std::string link = dir / "base-link.qdb";
  fsys::create_directories(dir.Path() / "shared");
  file = real;
  const auto cases = RebuildsInPlace();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    MakeFile("", 12);
    const TSnapshot before = Snapshot();
    fsys::remove(link);
    fsys::create_symlink(real, link);
    const auto inodeBefore = InodeOf(real);
    auto d = MakeDb("M", "", link);
    EXPECT_EQ(ErrorText([&] { c.second(*d); }), "");
    EXPECT_TRUE(fsys::is_symlink(link)) << "the link stays";
    EXPECT_EQ(fsys::read_symlink(link), fsys::path(real));
    EXPECT_NE(InodeOf(real), inodeBefore) << "the file it points to was replaced";
    EXPECT_EQ(SnapshotEither("", "nova"), before);
    EXPECT_FALSE(fsys::exists(real + ".tmp"));
    EXPECT_FALSE(fsys::exists(fsys::symlink_status(link + ".tmp")));
  }
  // An executable copy whose name is a link to an earlier copy.
  const std::string stub = dir / "stub.bin";
  testsupport::WriteFile(stub, "stub bytes");
  const std::string exe = (dir.Path() / "shared" / "app.exe").string();
  const std::string exeLink = dir / "app-link.exe";
  testsupport::WriteFile(exe, "earlier copy");
  fsys::create_symlink(exe, exeLink);
  auto d = MakeDb("M");
  d->MakeExecutableDatabase(stub, exeLink);
  EXPECT_TRUE(fsys::is_symlink(exeLink));
  EXPECT_TRUE(testsupport::ReadFile(exe) == "stub bytes" + testsupport::ReadFile(real));
  EXPECT_FALSE(fsys::exists(fsys::symlink_status(exeLink + ".tmp")));
  EXPECT_FALSE(fsys::exists(exe + ".tmp"));
}

TEST_F(DatabaseRebuildTest, YesToTheRepairQuestionRepairsAndShowsTheLog) {
  constexpr size_t kWriteChangesStateOffset = 42;
  const std::string question =
      "question: Database file was not correctly closed last time. Do you want to repair it?";
  struct Case {
    const char* what;
    bool failNotes;  // the copy of NOTES fails: the repair logs it and goes on
  };
  for (const Case& c : {Case{"clean repair", false}, Case{"one table lost", true}}) {
    SCOPED_TRACE(c.what);
    MakeFile();
    TSnapshot expected = Snapshot();
    std::string bytes = testsupport::ReadFile(file);
    bytes[kWriteChangesStateOffset] = 1;  // an unfinished commit
    testsupport::WriteFile(file, bytes);
    if (c.failNotes)
      SetRebuildCopier([](TQorRebuildTableCopy& copy) {
        if (copy.TableName == "NOTES") throw EQorException(12345, "page 7 unreadable");
        RebuildCopyByCursors(copy);
      });
    std::vector<std::string> shown;
    TScopedPrompter prompter(&shown, true);
    auto d = MakeDb("Q");
    d->SilentMode = false;
    d->Open();
    ASSERT_TRUE(d->Connected());
    d->Close();
    SetRebuildCopier(nullptr);
    if (c.failNotes) expected.erase("NOTES");
    EXPECT_EQ(Snapshot(), expected);
    std::vector<std::string> wanted = {question};
    if (c.failNotes)
      wanted.push_back(
          "notice: Problem occured while copying table 'NOTES': 'page 7 unreadable - Native "
          "error: 12345'");
    EXPECT_EQ(shown, wanted);
    // Repaired: the next open asks nothing.
    shown.clear();
    auto again = MakeDb("Q2");
    again->SilentMode = false;
    again->Open();
    again->Close();
    EXPECT_EQ(shown, std::vector<std::string>{});
    EXPECT_FALSE(std::filesystem::exists(file + ".tmp"));
  }
  // A repair that cannot run leaves the file as it was and says so with 20238.
  MakeFile();
  std::string bytes = testsupport::ReadFile(file);
  bytes[kWriteChangesStateOffset] = 1;
  testsupport::WriteFile(file, bytes);
  SetFreeSpaceProbe([](const std::string&, uint64_t& free) {
    free = 0;
    return true;
  });
  std::vector<std::string> shown;
  TScopedPrompter prompter(&shown, true);
  auto d = MakeDb("F");
  d->SilentMode = false;
  EXPECT_EQ(NativeError([&] { d->Open(); }), 20238);
  EXPECT_FALSE(d->Connected());
  EXPECT_EQ(shown, std::vector<std::string>{question});
  EXPECT_TRUE(testsupport::ReadFile(file) == bytes);
}

// The three rebuilds a crash is tried on: the worker's word for each, and the call.
struct TRebuildOp {
  const char* what;
  std::function<void(TQorDatabase&)> run;
};
const std::vector<TRebuildOp>& RebuildOps() {
  static const std::vector<TRebuildOp> ops = {
      {"compact", [](TQorDatabase& d) { d.CompactDatabase(); }},
      {"repair", [](TQorDatabase& d) { d.RepairDatabase(); }},
      {"password", [](TQorDatabase& d) { d.ChangePassword("nova"); }},
  };
  return ops;
}

class DatabaseRebuildCrashTest : public DatabaseRebuildTest,
                                 public ::testing::WithParamInterface<int> {
 protected:
  const TRebuildOp& Op() const { return RebuildOps()[size_t(GetParam())]; }
};

INSTANTIATE_TEST_SUITE_P(Rebuilds, DatabaseRebuildCrashTest, ::testing::Values(0, 1, 2),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(RebuildOps()[size_t(info.param)].what);
                         });

TEST_P(DatabaseRebuildCrashTest, FileCallsCutShortAndAPowerLossLoseNoCommittedRow) {
  MakeFile("velha", 24);
  const TSnapshot committed = Snapshot("velha");
  const std::string clean = testsupport::ReadFile(file);
  const TRebuildOp& op = Op();
  // The calls of a whole run, to spread the cuts over.
  int64_t total = 0;
  {
    files::TFaultFileSystem fault(files::SystemFileSystem());
    TScopedFiles scoped(fault);
    auto d = MakeDb("M", "velha");
    op.run(*d);
    total = fault.Calls;
  }
  ASSERT_GT(total, 20);
  // Spread over the run, and each of the last calls (the sync, rename and folder sync). Under the
  // sanitizers (CI time) the spread is a third as dense unless TRELM_FULL_MODEL asks for all of it;
  // the last calls are always cut one by one.
  int spread = 30;
#if defined(__SANITIZE_ADDRESS__) || defined(TRELM_ASAN)
  if (std::getenv("TRELM_FULL_MODEL") == nullptr) spread = 10;
#endif
  std::vector<int64_t> cuts;
  for (int64_t k = 1; k < total; k += std::max<int64_t>(1, total / spread)) cuts.push_back(k);
  for (int64_t k = std::max<int64_t>(1, total - 15); k <= total; ++k) cuts.push_back(k);
  int rebuilt = 0;
  for (size_t i = 0; i < cuts.size(); ++i) {
    const int64_t k = cuts[i];
    SCOPED_TRACE("stopped after call " + std::to_string(k) + " of " + std::to_string(total));
    testsupport::WriteFile(file, clean);
    std::filesystem::remove(file + ".tmp");
    {
      files::TFaultFileSystem fault(files::SystemFileSystem());
      TScopedFiles scoped(fault);
      auto d = MakeDb("M", "velha");
      fault.StopAfter = k;  // counted from the start of the operation
      try {
        op.run(*d);
      } catch (const std::exception&) {
      }
      fault.Crash(i % 2 == 0 ? files::TCrashMode::DropUnsynced : files::TCrashMode::TearLast);
      try {
        d->Close();
      } catch (const std::exception&) {
      }
    }
    EXPECT_EQ(DatabaseObjects().Count(), 2) << "every object of the cut run was freed";
    rebuilt += testsupport::ReadFile(file) != clean ? 1 : 0;
    EXPECT_EQ(SnapshotEither("velha", "nova"), committed);
  }
  EXPECT_GT(rebuilt, 0) << "some cut came after the new file took the name";
}

TEST_P(DatabaseRebuildCrashTest, AProgramKilledAnywhereInARebuildLosesNoCommittedRow) {
  MakeFile("velha", 200);
  const TSnapshot committed = Snapshot("velha");
  const std::string clean = testsupport::ReadFile(file);
  std::mt19937 random(57 + unsigned(GetParam()));
  const std::string line =
      std::string("maintain ") + Op().what + " " + file + " password=velha new=nova";
  // How long one whole run takes, to spread the kills over.
  const auto start = std::chrono::steady_clock::now();
  {
    testsupport::WorkerProcess w({TRELM_ENGINE_WORKER});
    w.Ok(line);
  }
  const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::steady_clock::now() - start)
                         .count();
  EXPECT_EQ(SnapshotEither("velha", "nova"), committed);
  // Under the sanitizers (CI time) a seeded third of the rounds, unless TRELM_FULL_MODEL asks.
  int rounds = 6;
#if defined(__SANITIZE_ADDRESS__) || defined(TRELM_ASAN)
  if (std::getenv("TRELM_FULL_MODEL") == nullptr) rounds = 2;
#endif
  for (int round = 0; round < rounds; ++round) {
    testsupport::WriteFile(file, clean);
    testsupport::WorkerProcess w({TRELM_ENGINE_WORKER});
    w.Ok("ping");
    const auto delay = std::uniform_int_distribution<int64_t>(0, whole)(random);
    SCOPED_TRACE("killed after " + std::to_string(delay) + " us of " + std::to_string(whole));
    w.Send(line);
    std::this_thread::sleep_for(std::chrono::microseconds(delay));
    w.Kill();
    EXPECT_EQ(SnapshotEither("velha", "nova"), committed);
  }
  // A later rebuild runs over whatever the last kill left beside the file.
  auto d = MakeDb("M", "velha");
  if (NativeError([&] { d->Open(); }) == 30445) d->Password = "nova";
  d->Close();
  EXPECT_TRUE(d->CompactDatabase());
  EXPECT_FALSE(std::filesystem::exists(file + ".tmp"));
}

// A new file that cannot be written whole (the disk fills: a program whose writes past a size
// fail) fails the rebuild and leaves the database as it was. A repair goes past what it cannot
// read of the old file, but a table it could not write is no table to leave out: it used to
// answer as done and put the new file, short of the tables after the fault, in the database's
// place.
TEST_F(DatabaseRebuildTest, ANewFileThatCannotBeWrittenLeavesTheDatabaseAsItWas) {
  MakeFile("", 200);
  const TSnapshot before = Snapshot();
  const std::string bytes = testsupport::ReadFile(file);
  for (const char* op : {"repair", "compact", "password"}) {
    for (const size_t limit : {bytes.size() / 4, bytes.size() / 2, bytes.size() * 3 / 4}) {
      SCOPED_TRACE(std::string(op) + " with writes past " + std::to_string(limit) + " of " +
                   std::to_string(bytes.size()) + " bytes failing");
      testsupport::WorkerProcess w({TRELM_ENGINE_WORKER});
      w.Ok("filesizelimit " + std::to_string(limit));
      const std::string answer = w.Call(std::string("maintain ") + op + " " + file + " new=nova");
      EXPECT_EQ(answer.rfind("err ", 0), 0u) << answer;
      w.Ok("quit");
      EXPECT_TRUE(testsupport::ReadFile(file) == bytes);
      EXPECT_FALSE(std::filesystem::exists(file + ".tmp"));
    }
  }
  EXPECT_EQ(Snapshot(), before);
  auto d = MakeDb("M");
  EXPECT_EQ(d->RepairDatabase(), "");
  EXPECT_EQ(Snapshot(), before);
}

// The executable copy is a program: made new, it runs for whoever may run its stub and read the
// copy; made again, it keeps the permissions and group an earlier copy was given. It was made
// with a data file's defaults, so it could not be started at all, and each copy made again lost
// what had been set on the earlier one.
TEST_F(DatabaseRebuildTest, AnExecutableCopyRunsAsItsStubDoes) {
  MakeFile("", 12);
  const std::string stub = dir / "stub.bin";
  testsupport::WriteFile(stub, "#!/bin/true\n");
  auto d = MakeDb("M");
  auto modeOf = [](const std::string& name) {
    struct stat st {};
    return ::stat(name.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  };
  const std::string probe = dir / "probe";
  testsupport::WriteFile(probe, "");
  const mode_t defaults = modeOf(probe);  // a new file's, the umask taken off
  const struct {
    mode_t stub, expected;
  } cases[] = {
      {0755, defaults | ((defaults & 0444) >> 2)},
      {0700, defaults | 0100},
      {0644, defaults},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stub);
    ASSERT_EQ(::chmod(stub.c_str(), c.stub), 0);
    const std::string exe = dir / ("app" + std::to_string(n++));
    d->MakeExecutableDatabase(stub, exe);
    EXPECT_EQ(modeOf(exe), c.expected);
  }
  const std::string exe = dir / "app0";
  const gid_t group = testsupport::OtherGroup();
  ASSERT_EQ(::chown(exe.c_str(), static_cast<uid_t>(-1), group), 0);
  ASSERT_EQ(::chmod(exe.c_str(), 0750), 0);
  ASSERT_EQ(::chmod(stub.c_str(), 0755), 0);
  d->MakeExecutableDatabase(stub, exe);
  struct stat st {};
  ASSERT_EQ(::stat(exe.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  EXPECT_EQ(st.st_gid, group);
}

TEST_F(DatabaseRebuildTest, AnExecutableCopyIsTheStubThenTheFlushedDatabase) {
  MakeFile("", 12);
  const std::string stub = dir / "stub.bin";
  std::string stubBytes;
  for (int i = 0; i < 7000; ++i) stubBytes += char(i * 31 % 251);
  testsupport::WriteFile(stub, stubBytes);
  const std::string exe = dir / "app.exe";
  auto d = MakeDb("M");
  d->Open();
  {
    TOpenCursor c(*d->Handle(), "PEOPLE");
    ASSERT_EQ(c.Insert(1000, "written while open"), 0);
  }
  d->MakeExecutableDatabase(stub, exe);
  const std::string out = testsupport::ReadFile(exe);
  EXPECT_TRUE(out.substr(0, stubBytes.size()) == stubBytes);
  EXPECT_TRUE(out.substr(stubBytes.size()) == testsupport::ReadFile(file));
  d->Close();
  EXPECT_EQ(Snapshot({}, exe), Snapshot()) << "the engine finds the database behind the stub";
  // Any file may be the stub, an empty one too; the database or the stub is never the target.
  testsupport::WriteFile(stub, "");
  d->MakeExecutableDatabase(stub, exe);
  EXPECT_TRUE(testsupport::ReadFile(exe) == testsupport::ReadFile(file));
  const std::string bytes = testsupport::ReadFile(file);
  EXPECT_EQ(NativeError([&] { d->MakeExecutableDatabase(stub, file); }), 41211);
  EXPECT_EQ(NativeError([&] { d->MakeExecutableDatabase(stub, stub); }), 41211);
  EXPECT_EQ(NativeError(
                [&] { d->MakeExecutableDatabase(stub, (dir.Path() / "." / "base.qdb").string()); }),
            41211);
  EXPECT_TRUE(testsupport::ReadFile(file) == bytes);
  EXPECT_FALSE(std::filesystem::exists(file + ".tmp"));
}

// A target whose working copy (its name followed by ".tmp") is the database file or the stub is
// refused before anything is written: making that copy would delete or empty the very file it
// is made from.
TEST_F(DatabaseRebuildTest, AWorkingCopyThatIsTheDatabaseOrTheStubIsRefused) {
  file = dir / "base.tmp";
  MakeFile("", 12);
  const TSnapshot before = Snapshot();
  const std::string bytes = testsupport::ReadFile(file);
  const std::string stub = dir / "stub.tmp";
  testsupport::WriteFile(stub, "stub bytes");
  auto d = MakeDb("M");
  EXPECT_EQ(NativeError([&] { d->CompactDatabase(dir / "base"); }), 41218);
  std::string log;
  EXPECT_EQ(NativeError([&] { d->RepairDatabase(dir / "base", log); }), 41218);
  EXPECT_EQ(NativeError([&] { d->MakeExecutableDatabase(stub, dir / "base"); }), 41218);
  EXPECT_EQ(NativeError([&] { d->MakeExecutableDatabase(stub, dir / "stub"); }), 41218);
  EXPECT_TRUE(testsupport::ReadFile(file) == bytes);
  EXPECT_EQ(testsupport::ReadFile(stub), "stub bytes");
  EXPECT_FALSE(std::filesystem::exists(dir / "base"));
  EXPECT_FALSE(std::filesystem::exists(dir / "stub"));
  EXPECT_EQ(Snapshot(), before);
  // Another name is compacted into as before.
  EXPECT_TRUE(d->CompactDatabase(dir / "copy.qdb"));
  EXPECT_EQ(Snapshot({}, dir / "copy.qdb"), before);
}

}  // namespace
}  // namespace qor
