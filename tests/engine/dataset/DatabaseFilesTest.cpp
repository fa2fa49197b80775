// The database component on real files: the questions an open asks (repair, old format,
// password), the file operations, adopting a handle, and two components of one program on one
// file, whose locks conflict as two programs' do. Lock waits never sleep here: the sleeper seam
// counts them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/core/QorErrors.h"
#include "engine/dataset/Database.h"
#include "engine/dataset/EngineErrors.h"
#include "engine/dataset/LocalCursor.h"
#include "engine/dataset/LocalSession.h"
#include "engine/dataset/Sessions.h"
#include "engine/dataset/Table.h"
#include "engine/storage/DiskTables.h"
#include "platform/files/FileSeam.h"
#include "platform/rtl/Clock.h"
#include "platform/rtl/Prompter.h"
#include "platform/rtl/Text.h"
#include "tests/engine/dataset/RecordingPrompter.h"
#include "tests/support/TestSupport.h"

namespace qor {
namespace {

using testing_prompter::NativeError;
using testing_prompter::TScopedPrompter;

constexpr const char* kRepairQuestion =
    "Database file was not correctly closed last time. Do you want to repair it?";
constexpr const char* kConversionNotice =
    "Database file you are opening is of old format. It will be converted to the current Qor "
    "Database format now. It is recommended to make a backup of the database before continuing.";

std::string DatabaseErrorText(const std::function<void()>& f) {
  try {
    f();
  } catch (const db::EDatabaseError& e) {
    return e.what();
  }
  return "";
}

// Overwrites bytes of a file in place.
void Poke(const std::string& file, size_t offset, const void* bytes, size_t size) {
  std::string all = testsupport::ReadFile(file);
  ASSERT_LE(offset + size, all.size());
  std::memcpy(all.data() + offset, bytes, size);
  testsupport::WriteFile(file, all);
}

// Offsets in the file's header (at the start of an ordinary file).
constexpr size_t kVersionOffset = 18;
constexpr size_t kWriteChangesStateOffset = 42;

// A cursor on a table of an open component, with its own buffers.
struct TCursor {
  std::unique_ptr<TQorLocalCursor> Cursor;
  uint8_t* Current = nullptr;
  uint8_t* Edit = nullptr;
  TCursor(TQorDatabase& database, const std::string& table) {
    Cursor = std::make_unique<TQorLocalCursor>(database.Handle());
    Cursor->TableName = table;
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
  ~TCursor() {
    Cursor->CurrentRecordBuffer = nullptr;
    Cursor->EditRecordBuffer = nullptr;
    Cursor->FreeRecordBuffer(Current);
    Cursor->FreeRecordBuffer(Edit);
    Cursor->CloseTable();
  }
  void SetText(const std::string& v) {
    TQorVariant value;
    value.SetAsAnsiString(rtl::Utf8ToCp1252(v));
    Cursor->SetFieldValue(value, 1, false);
  }
  int64_t Id() {
    TQorVariant value;
    Cursor->GetFieldValue(value, 0, false);
    return value.IsNull() ? -1 : value.AsInt64();
  }
  std::string Text() {
    TQorVariant value;
    Cursor->GetFieldValue(value, 1, false);
    return value.IsNull() ? "<null>" : rtl::Cp1252ToUtf8(value.AsAnsiString());
  }
  int Insert(int32_t id, const std::string& text) {
    Cursor->InternalInitRecord(Current, true);
    TQorVariant value;
    value.SetAsInteger(id);
    Cursor->SetFieldValue(value, 0, false);
    SetText(text);
    Cursor->InternalPost(true);
    return Cursor->ErrorCode;
  }
  bool Find(int32_t id) {
    Cursor->InternalFirst();
    while (Cursor->GetRecordBuffer(grmNext) == grrOK)
      if (Id() == id) return true;
    return false;
  }
  void StartEdit() {
    std::memcpy(Edit, Current, static_cast<size_t>(Cursor->RecordBufferSize));
    Cursor->InternalEdit();
  }
  int Post(const std::string& text) {
    SetText(text);
    Cursor->InternalPost(false);
    return Cursor->ErrorCode;
  }
  int Delete() {
    Cursor->InternalDelete();
    return Cursor->ErrorCode;
  }
};

// ID integer (unique: an index added to the table brings its constraint), NAME string(30).
void CreateRows(TQorDatabase& database, const std::string& table) {
  {
    TQorLocalCursor c(database.Handle());
    c.TableName = table;
    TQorFieldDefs defs;
    TQorFieldDef& id = defs.AddCreated();
    id.Name = "ID";
    id.SetFieldDefDataType(aftInteger, 0);
    TQorFieldDef& name = defs.AddCreated();
    name.Name = "NAME";
    name.SetFieldDefDataType(aftString, 30);
    TQorIndexDefs indexes;
    TQorConstraintDefs constraints;
    c.CreateTable(defs, indexes, constraints);
  }
  TCursor c(database, table);
  TQorIndexDef pk;
  pk.Name = "PK";
  pk.AssignByNames({"ID"}, {"ASC"}, {"CASE"});
  pk.Unique = true;
  c.Cursor->AddIndex(pk);
}

class DatabaseFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sleeperSaved = rtl::SetSleeper(std::make_unique<rtl::CountingSleeper>());
    file = dir / "base.qdb";
  }
  void TearDown() override { rtl::SetSleeper(std::move(sleeperSaved)); }
  int SleepCalls() { return static_cast<rtl::CountingSleeper&>(rtl::GetSleeper()).calls; }

  // Opens the file as `name` through a file system that stops answering after `k` more calls,
  // commits 30 rows inserted in one transaction, crashes the file system (the last write torn)
  // and closes. Answers whether the commit was cut short.
  bool CommitCutShortAfter(int64_t k, const char* name, TQorSession& session);
  std::unique_ptr<TQorDatabase> MakeDb(const std::string& name, TQorSession* session = nullptr,
                                       bool multiUser = true) {
    auto d = std::make_unique<TQorDatabase>(session);
    d->SetDatabaseName(name);
    d->SetDatabaseFileName(file);
    d->MultiUser = multiUser;
    d->MaxConnections = 16;
    return d;
  }
  // A file holding table ROWS with rows 1..3.
  void MakeFileWithRows(const std::string& password = "") {
    auto d = MakeDb("MAKER");
    d->Password = password;
    d->CreateDatabase();
    d->Open();
    CreateRows(*d, "ROWS");
    TCursor c(*d, "ROWS");
    for (int i = 1; i <= 3; ++i) ASSERT_EQ(c.Insert(i, "row " + std::to_string(i)), 0);
  }
  int64_t RowCount(TQorDatabase& d) {
    TCursor c(d, "ROWS");
    return c.Cursor->GetRecordCount();
  }

  testsupport::ScratchDir dir;
  std::string file;
  std::unique_ptr<rtl::ISleeper> sleeperSaved;
};

TEST_F(DatabaseFilesTest, TheHeaderDecidesWhichQuestionAnOpenAsks) {
  MakeFileWithRows();
  struct Case {
    const char* what;
    double version;
    uint8_t writeChangesState;
    bool silent;
    bool answer;
    std::vector<std::string> shown;
    int error;  // 0: opens
  };
  const std::string repair = std::string("question: ") + kRepairQuestion;
  const std::string conversion = std::string("notice: ") + kConversionNotice;
  const std::vector<Case> cases = {
      {"clean", 7.8, 2, false, true, {}, 0},
      {"format 2.99 is current", 2.99, 2, false, true, {}, 0},
      {"unfinished commit, No", 7.8, 1, false, false, {repair}, 0},
      {"unfinished commit, silent", 7.8, 1, true, true, {}, 0},
      // A Yes rebuilds the file, which then opens as a clean one.
      {"unfinished commit, Yes", 7.8, 1, false, true, {repair}, 0},
      {"format 2.5", 2.5, 2, false, false, {conversion}, 0},
      {"format 2.5, silent", 2.5, 2, true, false, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Poke(file, kVersionOffset, &c.version, sizeof c.version);
    Poke(file, kWriteChangesStateOffset, &c.writeChangesState, 1);
    std::vector<std::string> shown;
    TScopedPrompter prompter(&shown, c.answer);
    auto d = MakeDb("Q");
    d->SilentMode = c.silent;
    EXPECT_EQ(NativeError([&] { d->Open(); }), c.error);
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(d->Connected(), c.error == 0);
    if (d->Connected()) {
      EXPECT_EQ(RowCount(*d), 3);
    }
    d->Close();
    EXPECT_EQ(DatabaseObjects().Count(), 2) << "only MEMORY and TEMP stay";
  }
}

TEST_F(DatabaseFilesTest, AFileOpenedUnrepairedAsksAgainNextTimeAndKeepsItsCommits) {
  MakeFileWithRows();
  const uint8_t unfinished = 1;
  Poke(file, kWriteChangesStateOffset, &unfinished, 1);
  std::vector<std::string> shown;
  TScopedPrompter prompter(&shown, false);
  int handlerCalls = 0;
  for (int round = 1; round <= 3; ++round) {
    auto d = MakeDb("U");
    if (round == 3)
      d->OnNeedRepair = [&](TQorDatabase&, bool& doRepair) {
        ++handlerCalls;
        EXPECT_FALSE(doRepair);
      };
    d->Open();
    TCursor c(*d, "ROWS");
    ASSERT_EQ(c.Insert(10 + round, "after"), 0);  // a commit on an unrepaired file
    EXPECT_EQ(c.Cursor->GetRecordCount(), 3 + round);
  }
  // The prompter asked twice, the handler once in its place; nothing was left beside the file.
  EXPECT_EQ(shown.size(), 2u);
  EXPECT_EQ(handlerCalls, 1);
  EXPECT_FALSE(std::filesystem::exists(JournalFileName(file)));
}

TEST_F(DatabaseFilesTest, AnEncipheredFileRetriesItsPasswordThroughOnPassword) {
  const std::string password = "Senha ção";  // Windows-1252 holds every character
  MakeFileWithRows(password);
  std::string bytes = testsupport::ReadFile(file);
  EXPECT_EQ(bytes.find("row 2"), std::string::npos) << "rows are enciphered";

  auto d = MakeDb("P");
  d->Password = "wrong";
  d->SilentMode = true;
  EXPECT_EQ(NativeError([&] { d->Open(); }), 30445);  // no handler, no dialog
  EXPECT_FALSE(d->Connected());
  EXPECT_EQ(DatabaseObjects().Count(), 2);

  std::vector<std::string> tried;
  d->OnPassword = [&](TQorDatabase& db, bool& doContinue) {
    EXPECT_FALSE(doContinue);
    tried.push_back(db.Password);
    db.Password = tried.size() == 1 ? "senha ção" : password;  // case matters
    doContinue = true;
  };
  d->Open();
  EXPECT_EQ(tried, (std::vector<std::string>{"wrong", "senha ção"}));
  EXPECT_EQ(RowCount(*d), 3);
  d->Close();

  d->Password = "wrong";
  d->OnPassword = [](TQorDatabase&, bool&) {};  // gives up
  EXPECT_EQ(NativeError([&] { d->Open(); }), 30445);
  EXPECT_EQ(DatabaseObjects().Count(), 2);
}

// A password typed with its accents decomposed (a letter, then a combining accent), as some
// keyboards and pasted texts give them, opens the file made with the letters typed whole, and
// a file made with it opens with them: it was refused as not fitting the code page.
TEST_F(DatabaseFilesTest, AnEncipheredFileTakesItsPasswordWithAccentsTypedEitherWay) {
  const std::string whole = "Senha \xC3\xA7\xC3\xA3o";                           // "Senha ção"
  const std::string decomposed = "Senha c\xCC\xA7" + std::string("a\xCC\x83o");  // the same
  for (const auto& [made, typed] : {std::pair{whole, decomposed}, std::pair{decomposed, whole}}) {
    std::filesystem::remove(file);
    MakeFileWithRows(made);
    auto d = MakeDb("P");
    d->SilentMode = true;
    d->Password = typed;
    d->Open();
    EXPECT_EQ(RowCount(*d), 3);
    d->Close();
    d->Password = "Senha cao";
    EXPECT_EQ(NativeError([&] { d->Open(); }), 30445);
  }
}

// Renaming onto a file that exists (another database, say) replaces nothing: both files stay as
// they were and the component stays on its own, as the platform the files come from has it.
TEST_F(DatabaseFilesTest, RenamingOntoAnExistingFileReplacesNothing) {
  MakeFileWithRows();
  const std::string other = dir / "other.qdb";
  testsupport::WriteFile(other, "another database");
  auto d = MakeDb("F");
  d->RenameDatabase(other);
  EXPECT_EQ(d->DatabaseFileName(), file);
  EXPECT_EQ(testsupport::ReadFile(other), "another database");
  d->Open();
  EXPECT_EQ(RowCount(*d), 3);
  d->Close();
}

// A file that another component or program has open is neither deleted nor renamed under it,
// as on the platform the files come from: the delete says so, the rename leaves the name, and
// what the user goes on writing stays in the file. Once the file is free, both go through.
TEST_F(DatabaseFilesTest, AFileInUseIsNeitherDeletedNorRenamedUnderItsUser) {
  MakeFileWithRows();
  const std::string moved = dir / "moved.qdb";
  for (bool multiUser : {false, true}) {
    SCOPED_TRACE(multiUser ? "multi-user" : "single-user");
    auto user = MakeDb("USER", nullptr, multiUser);
    user->Open();
    auto other = MakeDb("OTHER");
    EXPECT_EQ(DatabaseErrorText([&] { other->DeleteDatabase(); }),
              "Cannot delete database file '" + file + "'");
    other->RenameDatabase(moved);
    EXPECT_EQ(other->DatabaseFileName(), file);
    EXPECT_FALSE(std::filesystem::exists(moved));
    {
      TCursor c(*user, "ROWS");
      ASSERT_EQ(c.Insert(10 + int(multiUser), "written after"), 0);
    }
    user->Close();
    ASSERT_TRUE(std::filesystem::exists(file));
    user->Open();
    EXPECT_EQ(RowCount(*user), 4 + int(multiUser));
    user->Close();
  }
  auto other = MakeDb("OTHER");
  other->RenameDatabase(moved);
  EXPECT_EQ(other->DatabaseFileName(), moved);
  other->DeleteDatabase();
  EXPECT_FALSE(std::filesystem::exists(moved));
}

TEST_F(DatabaseFilesTest, FileOperationsWorkOnClosedComponentsOnly) {
  MakeFileWithRows();
  auto d = MakeDb("F");
  const std::string moved = dir / "moved.qdb";

  d->Open();
  const std::string open = "Cannot perform this operation on an open database";
  EXPECT_EQ(DatabaseErrorText([&] { d->DeleteDatabase(); }), open);
  EXPECT_EQ(DatabaseErrorText([&] { d->RenameDatabase(moved); }), open);
  EXPECT_EQ(DatabaseErrorText([&] { d->TruncateDatabase(); }), open);
  EXPECT_EQ(DatabaseErrorText([&] { d->CreateDatabase(); }), open);
  // Nor may another component make the file anew while this program has it open.
  auto maker = MakeDb("F2");
  EXPECT_EQ(NativeError([&] { maker->CreateDatabase(); }), 20092);
  EXPECT_EQ(RowCount(*d), 3);
  d->Close();

  // Truncating opens and closes again.
  d->Open();
  {
    TCursor c(*d, "ROWS");
    d->StartTransaction();
    for (int i = 100; i < 2100; ++i) ASSERT_EQ(c.Insert(i, std::string(30, 'x')), 0);
    d->Commit();
  }
  {
    TQorLocalCursor c(d->Handle());
    c.TableName = "ROWS";
    c.EmptyTable();
  }
  d->Close();
  const auto before = std::filesystem::file_size(file);
  d->TruncateDatabase();
  EXPECT_FALSE(d->Connected());
  EXPECT_LT(std::filesystem::file_size(file), before);

  // Renaming moves the file and the component follows it; a missing file changes nothing.
  d->RenameDatabase(moved);
  EXPECT_EQ(d->DatabaseFileName(), moved);
  EXPECT_FALSE(std::filesystem::exists(file));
  d->Open();
  EXPECT_TRUE(d->TableExists("ROWS"));
  d->Close();
  d->SetDatabaseFileName(file);
  d->RenameDatabase(dir / "other.qdb");
  EXPECT_EQ(d->DatabaseFileName(), file);
  EXPECT_EQ(DatabaseErrorText([&] { d->Open(); }), "Database file '" + file + "' does not exist");

  // Deleting takes a journal left beside the file with it.
  d->SetDatabaseFileName(moved);
  testsupport::WriteFile(JournalFileName(moved), "left by a crash");
  d->DeleteDatabase();
  EXPECT_FALSE(std::filesystem::exists(moved));
  EXPECT_FALSE(std::filesystem::exists(JournalFileName(moved)));
  EXPECT_FALSE(d->Exists());
  EXPECT_EQ(DatabaseObjects().Count(), 2);
}

TEST_F(DatabaseFilesTest, AnAdoptedHandleIsLeftToTheComponentThatOpenedIt) {
  MakeFileWithRows();
  auto owner = MakeDb("OWNER");
  owner->Open();
  auto adopter = MakeDb("ADOPTER");
  adopter->SetHandle(owner->Handle());
  ASSERT_TRUE(adopter->Connected());
  EXPECT_EQ(RowCount(*adopter), 3);
  adopter->Close();
  EXPECT_FALSE(adopter->Connected());
  ASSERT_TRUE(owner->Connected());
  EXPECT_EQ(RowCount(*owner), 3);

  // Writing a handle closes what the component had open first; null only closes.
  auto second = MakeDb("SECOND");
  second->Open();
  TQorLocalSession* ownHandle = second->Handle();
  second->SetHandle(owner->Handle());
  EXPECT_NE(second->Handle(), ownHandle);
  EXPECT_EQ(owner->Handle()->DatabaseData()->SessionList.size(), 1u);
  second->SetHandle(nullptr);
  EXPECT_FALSE(second->Connected());

  TQorSession other;
  other.SetSessionName("Other");
  auto stranger = MakeDb("STRANGER", &other);
  EXPECT_EQ(DatabaseErrorText([&] { stranger->SetHandle(owner->Handle()); }),
            "Database handle owned by a different session");
  EXPECT_FALSE(stranger->Connected());
  owner->Close();
}

// Two components of one program: with one session name they share the file's database object,
// with two they each have one and lock each other out as two programs would. Either way the
// record locks and change checks hold between them.
TEST_F(DatabaseFilesTest, TwoComponentsOnOneFileConflictAsProgramsDo) {
  MakeFileWithRows();
  TQorSession one, two;
  one.SetSessionName("One");
  two.SetSessionName("Two");
  for (bool sameSessionName : {true, false}) {
    SCOPED_TRACE(sameSessionName ? "same session name" : "different session names");
    auto a = MakeDb("A", &one);
    auto b = MakeDb("B", sameSessionName ? &one : &two);
    a->Open();
    b->Open();
    EXPECT_EQ(a->Handle()->DatabaseData() == b->Handle()->DatabaseData(), sameSessionName);
    EXPECT_EQ(a->GetDBFileConnectionsCount(), 2);
    {
      TCursor ca(*a, "ROWS"), cb(*b, "ROWS");
      // A record one edits is locked for the other (-12) after the waits the sleeper counted.
      ASSERT_TRUE(ca.Find(1));
      ca.StartEdit();
      ASSERT_EQ(ca.Cursor->ErrorCode, 0);
      ASSERT_TRUE(cb.Find(1));
      const int sleptBefore = SleepCalls();
      cb.StartEdit();
      EXPECT_EQ(cb.Cursor->ErrorCode, -12);
      EXPECT_GT(SleepCalls(), sleptBefore);
      try {
        CheckCursorError(cb.Cursor->ErrorCode, cb.Cursor->ErrorMessage);
        ADD_FAILURE() << "no error raised";
      } catch (const EQorEngineError& e) {
        EXPECT_NE(std::string(e.what()).find("Qor Engine Error # -12"), std::string::npos);
      }
      ASSERT_EQ(ca.Post("by a"), 0);

      // Each way round.
      ASSERT_TRUE(cb.Find(2));
      cb.StartEdit();
      ASSERT_EQ(cb.Cursor->ErrorCode, 0);
      ASSERT_TRUE(ca.Find(2));
      ca.StartEdit();
      EXPECT_EQ(ca.Cursor->ErrorCode, -12);
      ASSERT_EQ(cb.Post("by b"), 0);
      ASSERT_TRUE(ca.Find(2));
      EXPECT_EQ(ca.Text(), "by b");

      ASSERT_TRUE(cb.Find(3));
      ASSERT_TRUE(ca.Find(3));
      cb.StartEdit();
      ASSERT_EQ(cb.Post("b first"), 0);
      ca.StartEdit();  // from a's copy, read before b's change
      EXPECT_EQ(ca.Post("a late"), -4);
      EXPECT_EQ(ca.Text(), "a late") << "what the user typed stays";
      ca.Cursor->InternalCancel(false);
      ASSERT_TRUE(ca.Find(3));
      EXPECT_EQ(ca.Text(), "b first");
      ASSERT_TRUE(cb.Find(3));
      cb.StartEdit();
      ASSERT_EQ(cb.Post("b again"), 0);
      EXPECT_EQ(ca.Delete(), -5);  // a's copy is stale

      // A record the other deleted can be neither changed (-6) nor deleted (-7).
      ASSERT_TRUE(ca.Find(1));
      ASSERT_TRUE(cb.Find(1));
      ca.StartEdit();
      ASSERT_EQ(cb.Delete(), -12) << "a holds the record";
      ca.Cursor->InternalCancel(false);
      ASSERT_TRUE(cb.Find(1));
      ASSERT_EQ(cb.Delete(), 0);
      EXPECT_EQ(ca.Delete(), -7);
      ASSERT_TRUE(ca.Find(2));
      ASSERT_TRUE(cb.Find(2));
      ca.StartEdit();
      ASSERT_EQ(ca.Cursor->ErrorCode, 0);
      ca.Cursor->InternalCancel(false);  // a only looked; b deletes, a then posts its change
      ASSERT_EQ(cb.Delete(), 0);
      ca.StartEdit();
      const int editCode = ca.Cursor->ErrorCode;
      EXPECT_EQ(editCode != 0 ? editCode : ca.Post("late"), -6);
      ca.Cursor->InternalCancel(false);
      ASSERT_EQ(cb.Insert(2, "row 2"), 0);
      // A unique key taken by the other is refused with -8, and posts once corrected.
      EXPECT_EQ(cb.Insert(2, "duplicate"), -8);
      EXPECT_EQ(cb.Insert(4, "corrected"), 0);
      EXPECT_EQ(ca.Cursor->GetRecordCount(), 3);
      // While a reads under a table lock that does not end, b's insert waits and gives up (-13),
      // and goes through once the lock is gone.
      ASSERT_TRUE(ca.Cursor->LockTable(ltS, 1, 0, false));
      const int sleptBeforeTable = SleepCalls();
      EXPECT_EQ(cb.Insert(5, "waits"), -13);
      EXPECT_GT(SleepCalls(), sleptBeforeTable);
      ASSERT_TRUE(ca.Cursor->UnlockTable(ltS, false));
      EXPECT_EQ(cb.Insert(5, "waits"), 0);
      ASSERT_TRUE(cb.Find(5));
      ASSERT_EQ(cb.Delete(), 0);
      // Put the table back as it was for the next round.
      ASSERT_TRUE(ca.Find(4));
      ASSERT_EQ(ca.Delete(), 0);
      ASSERT_EQ(ca.Insert(1, "row 1"), 0);
    }
    b->Close();
    a->Close();
    EXPECT_EQ(DatabaseObjects().Count(), 2);
  }
}

TEST_F(DatabaseFilesTest, SingleUserComponentsShareOneObjectWhateverTheirSessionNames) {
  MakeFileWithRows();
  TQorSession one, two;
  one.SetSessionName("One");
  two.SetSessionName("Two");
  auto a = MakeDb("A", &one, false);
  auto b = MakeDb("B", &two, false);
  a->Open();
  b->Open();
  // Only multi-user components are told apart by their session names.
  EXPECT_EQ(a->Handle()->DatabaseData(), b->Handle()->DatabaseData());
  EXPECT_FALSE(a->ReadOnly);
  EXPECT_FALSE(b->ReadOnly);
  // A multi-user component is a second opener of the file, which the single-user one holds.
  auto c = MakeDb("C", &two, true);
  const int refused = NativeError([&] { c->Open(); });
  EXPECT_NE(refused, 0);
  EXPECT_FALSE(c->Connected());
  b->Close();
  a->Close();
  // The other way round, a single-user opener next to a multi-user one is read-only.
  c->Open();
  a->Open();
  EXPECT_TRUE(a->ReadOnly);
  EXPECT_EQ(RowCount(*a), 3);
  a->Close();
  c->Close();
  EXPECT_EQ(DatabaseObjects().Count(), 2);
}

// The file system the disk objects of a test work through (null: the system's own).
files::IFileSystem* gObjectFiles = nullptr;
std::unique_ptr<TQorDiskDatabaseAccess> MakeOnTestFiles() {
  return std::make_unique<TQorDiskDatabaseData>(
      gObjectFiles != nullptr ? *gObjectFiles : files::SystemFileSystem());
}

bool DatabaseFilesTest::CommitCutShortAfter(int64_t k, const char* name, TQorSession& session) {
  files::TFaultFileSystem fault(files::SystemFileSystem());
  gObjectFiles = &fault;
  SetDiskDatabaseMaker(&MakeOnTestFiles);
  bool cut = false;
  {
    auto w = MakeDb(name, &session);
    w->Open();
    {
      TCursor c(*w, "ROWS");
      w->StartTransaction();
      for (int i = 10; i < 40; ++i) EXPECT_EQ(c.Insert(i, std::string(30, 'n')), 0);
      fault.StopAfter = fault.Calls + k;
      try {
        w->Commit();
      } catch (const EQorException&) {
        cut = true;
      }
    }
    fault.Crash(files::TCrashMode::TearLast);
    try {
      w->Close();
    } catch (const EQorException&) {  // the file stopped answering
    }
    EXPECT_FALSE(w->Connected());
  }
  SetDiskDatabaseMaker(&MakeDiskDatabaseData);
  gObjectFiles = nullptr;
  return cut;
}

// A commit whose program stops part way (every file call after a given one fails, and what was
// written stays, as after a kill) leaves the file as before or after it, and the next open
// plays any journal back without a question. A disconnect that fails still frees the object.
TEST_F(DatabaseFilesTest, ACommitCutShortIsRolledBackOnTheNextOpenWithoutAQuestion) {
  MakeFileWithRows();
  const std::string clean = testsupport::ReadFile(file);
  std::vector<std::string> shown;
  TScopedPrompter prompter(&shown, true);
  TQorSession writerSession;
  writerSession.SetSessionName("Writer");
  int cuts = 0, journals = 0;
  for (int64_t k = 1;; ++k) {
    SCOPED_TRACE("stopped after call " + std::to_string(k));
    testsupport::WriteFile(file, clean);
    const bool cut = CommitCutShortAfter(k, "W", writerSession);
    journals += std::filesystem::exists(JournalFileName(file)) ? 1 : 0;
    EXPECT_EQ(DatabaseObjects().Count(), 2) << "the writer's object was freed";
    auto r = MakeDb("R");
    r->Open();
    const int64_t rows = RowCount(*r);
    EXPECT_TRUE(rows == 3 || rows == 33) << rows;
    if (!cut) {
      EXPECT_EQ(rows, 33);
    }
    r->Close();
    EXPECT_FALSE(std::filesystem::exists(JournalFileName(file)));
    if (!cut) break;
    ++cuts;
  }
  EXPECT_EQ(shown, std::vector<std::string>{});
  EXPECT_GT(cuts, 3);
  EXPECT_GT(journals, 0) << "some cut left a journal to play back";
}

// A file renamed while a commit cut short left its journal beside it takes the journal along:
// opened by its new name, the half-written commit is rolled back, and nothing of it is left
// under the old name. A stale journal under the new name is not taken for the file's.
TEST_F(DatabaseFilesTest, ARenamedFileTakesTheJournalOfACommitCutShort) {
  MakeFileWithRows();
  const std::string clean = testsupport::ReadFile(file);
  const std::string moved = dir / "moved.qdb";
  std::vector<std::string> shown;
  TScopedPrompter prompter(&shown, false);
  TQorSession writerSession;
  writerSession.SetSessionName("RenameWriter");
  int renamedWithJournal = 0;
  for (int64_t k = 1;; ++k) {
    SCOPED_TRACE("stopped after call " + std::to_string(k));
    std::filesystem::remove(moved);
    testsupport::WriteFile(JournalFileName(moved), "a stale journal of another file");
    testsupport::WriteFile(file, clean);
    const bool cut = CommitCutShortAfter(k, "RW", writerSession);
    if (std::filesystem::exists(JournalFileName(file))) ++renamedWithJournal;
    auto r = MakeDb("RR");
    r->RenameDatabase(moved);
    ASSERT_EQ(r->DatabaseFileName(), moved);
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_FALSE(std::filesystem::exists(JournalFileName(file)));
    r->Open();
    const int64_t rows = RowCount(*r);
    EXPECT_TRUE(rows == 3 || rows == 33) << rows;
    if (!cut) {
      EXPECT_EQ(rows, 33);
    }
    r->Close();
    EXPECT_FALSE(std::filesystem::exists(JournalFileName(moved)));
    std::filesystem::rename(moved, file);
    if (!cut) break;
  }
  EXPECT_EQ(shown, std::vector<std::string>{}) << "an open asked to repair";
  EXPECT_GT(renamedWithJournal, 0) << "some cut left a journal to take along";
}

// Components of one program share a database object by the file they name, not by the spelling
// of its name: two files whose names differ only in case are two databases, each with its own
// rows, and one file named two ways is one database.
TEST_F(DatabaseFilesTest, FilesAreToldApartByWhatTheyAreNotByTheirNamesCase) {
  MakeFileWithRows();
  const std::string upper = dir / "BASE.qdb";
  {
    auto maker = std::make_unique<TQorDatabase>();
    maker->SetDatabaseName("UPPERMAKER");
    maker->SetDatabaseFileName(upper);
    maker->CreateDatabase();
    maker->Open();
    CreateRows(*maker, "ROWS");
    TCursor c(*maker, "ROWS");
    ASSERT_EQ(c.Insert(7, "upper"), 0);
  }
  for (bool multiUser : {false, true}) {
    SCOPED_TRACE(multiUser ? "multi-user" : "single-user");
    auto lower = MakeDb("LOWER", nullptr, multiUser);
    auto other = MakeDb("UPPER", nullptr, multiUser);
    other->SetDatabaseFileName(upper);
    auto spelt = MakeDb("SPELT", nullptr, multiUser);
    spelt->SetDatabaseFileName((dir.Path() / "." / "base.qdb").string());
    lower->Open();
    other->Open();
    EXPECT_NE(lower->Handle()->DatabaseData(), other->Handle()->DatabaseData());
    EXPECT_EQ(RowCount(*lower), 3);
    EXPECT_EQ(RowCount(*other), 1 + int(multiUser));
    {
      TCursor c(*other, "ROWS");
      ASSERT_EQ(c.Insert(8 + int(multiUser), "upper again"), 0);
    }
    spelt->Open();
    EXPECT_EQ(spelt->Handle()->DatabaseData(), lower->Handle()->DatabaseData());
    EXPECT_EQ(RowCount(*spelt), 3);
    spelt->Close();
    other->Close();
    lower->Close();
  }
  auto check = MakeDb("CHECK", nullptr, false);
  check->SetDatabaseFileName(upper);
  check->Open();
  EXPECT_EQ(RowCount(*check), 3);
  check->Close();
  auto checkLower = MakeDb("CHECKLOWER", nullptr, false);
  checkLower->Open();
  EXPECT_EQ(RowCount(*checkLower), 3);
  checkLower->Close();
}

// On a shared file a key search and the read of the row it found are one read: the table is
// locked once for both (another program's commit cannot come between them). The file calls of
// a search made by itself, less those of the same search under a shared lock the caller holds,
// are at most one lock and release of the table and a look at its state; a second lock of the
// table would double them.
TEST_F(DatabaseFilesTest, AKeySearchOnASharedFileLocksTheTableOnce) {
  MakeFileWithRows();
  files::TFaultFileSystem counted(files::SystemFileSystem());
  gObjectFiles = &counted;
  SetDiskDatabaseMaker(&MakeOnTestFiles);
  struct TRestore {
    ~TRestore() {
      SetDiskDatabaseMaker(&MakeDiskDatabaseData);
      gObjectFiles = nullptr;
    }
  } restore;
  auto d = MakeDb("SEARCH");
  d->Open();
  {
    TQorTable table;
    table.SetDatabaseName("SEARCH");
    table.SetTableName("ROWS");
    table.SetIndexName("PK");
    table.Open();
    auto callsOf = [&](const std::function<void()>& work) {
      const int64_t before = counted.Calls;
      work();
      return counted.Calls - before;
    };
    const struct {
      const char* what;
      std::function<void()> search;
      int id;
    } cases[] = {
        {"FindKey", [&] { ASSERT_TRUE(table.FindKey({2})); }, 2},
        {"FindNearest", [&] { table.FindNearest({3}); }, 3},
        {"FindNearest past the last", [&] { table.FindNearest({9}); }, 3},
    };
    TQorCursor& cursor = *table.Handle();
    const int64_t lockCycle = callsOf([&] {
      ASSERT_TRUE(cursor.LockTable(ltS, 1, 0, true));
      ASSERT_TRUE(cursor.UnlockTable(ltS, true));
    });
    ASSERT_GT(lockCycle, 0) << "the shared lock goes through the file";
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      table.First();
      const int64_t alone = callsOf(c.search);
      EXPECT_EQ(table.FieldByName("ID").AsInteger(), c.id);
      table.First();
      ASSERT_TRUE(cursor.LockTable(ltS, 1, 0, true));
      const int64_t underLock = callsOf(c.search);
      ASSERT_TRUE(cursor.UnlockTable(ltS, true));
      EXPECT_EQ(table.FieldByName("ID").AsInteger(), c.id);
      EXPECT_LE(alone - underLock, lockCycle + 2)
          << "alone " << alone << ", under a lock " << underLock << ", one lock " << lockCycle;
    }
    table.Close();
  }
  d->Close();
}

// A file system over another that does a piece of work once, just before the n-th call made
// through its handles: another program's commit arriving in the middle of this one's work.
class THookedFiles : public files::IFileSystem {
 public:
  explicit THookedFiles(files::IFileSystem& inner) : inner_(inner) {}
  int64_t Calls = 0;
  int64_t WorkAt = -1;  // the call before which the work runs
  std::function<void()> Work;
  bool WorkDone = false;

  // Runs before every call, while set.
  std::function<void()> EveryCall;

  void Tick() {
    if (EveryCall) EveryCall();
    if (++Calls != WorkAt || !Work) return;
    std::function<void()> work = std::move(Work);
    Work = nullptr;
    WorkDone = true;
    work();
  }
  std::unique_ptr<files::IFileHandle> Open(const std::string& path, files::TAccessMode access,
                                           files::TShareMode share,
                                           files::TCreateMode create) override {
    std::unique_ptr<files::IFileHandle> h = inner_.Open(path, access, share, create);
    if (!h) return nullptr;
    return std::make_unique<THandle>(std::move(h), *this);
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
  bool SyncFolderOf(const std::string& path) override { return inner_.SyncFolderOf(path); }
  int LastError() const override { return inner_.LastError(); }

 private:
  class THandle : public files::IFileHandle {
   public:
    THandle(std::unique_ptr<files::IFileHandle> inner, THookedFiles& files)
        : inner_(std::move(inner)), files_(files) {}
    bool ReadAt(void* buffer, size_t count, uint64_t position, size_t& done) override {
      files_.Tick();
      return inner_->ReadAt(buffer, count, position, done);
    }
    bool ReadPiecesAt(const TPiece* pieces, size_t count, uint64_t position,
                      size_t& done) override {
      files_.Tick();
      return inner_->ReadPiecesAt(pieces, count, position, done);
    }
    bool WriteAt(const void* buffer, size_t count, uint64_t position) override {
      files_.Tick();
      return inner_->WriteAt(buffer, count, position);
    }
    bool Sync() override {
      files_.Tick();
      return inner_->Sync();
    }
    bool GetSize(uint64_t& size) override {
      files_.Tick();
      return inner_->GetSize(size);
    }
    bool SetSize(uint64_t size) override {
      files_.Tick();
      return inner_->SetSize(size);
    }
    bool Lock(uint64_t offset, uint64_t count) override {
      files_.Tick();
      return inner_->Lock(offset, count);
    }
    bool Unlock(uint64_t offset, uint64_t count) override {
      files_.Tick();
      return inner_->Unlock(offset, count);
    }
    bool IsLocked(uint64_t offset, uint64_t count) override {
      files_.Tick();
      return inner_->IsLocked(offset, count);
    }
    bool HoldsLocks() const override { return inner_->HoldsLocks(); }
    int LastError() const override { return inner_->LastError(); }

   private:
    std::unique_ptr<files::IFileHandle> inner_;
    THookedFiles& files_;
  };
  files::IFileSystem& inner_;
};

// An order by a column no index has is made by a temporary index, loaded by reads of the table
// that each take its lock on their own. Another program's commit between two of those reads made
// the next read rebuild the very index being loaded, whose load then went on into pages the
// rebuild had let go: the order failed ('Page allocation not released') or, where the rebuild
// took the same pages, lost the other program's row and stood as current. At every moment of the
// load, the rows read in that order are the table's rows, each once, in order of the column.
TEST_F(DatabaseFilesTest, AnotherProgramsCommitWhileATemporaryIndexLoadsLeavesItWholeAndCurrent) {
  MakeFileWithRows();
  // Enough rows for a tree of several pages; names in another order than the ids.
  auto nameOf = [](int i) {
    std::string digits = std::to_string(i);
    std::reverse(digits.begin(), digits.end());
    return "name " + digits + std::string(20, 'x');
  };
  {
    auto m = MakeDb("FILL");
    m->Open();
    TCursor c(*m, "ROWS");
    m->StartTransaction();
    for (int i = 4; i <= 600; ++i) ASSERT_EQ(c.Insert(i, nameOf(i)), 0);
    m->Commit();
  }
  TQorSession one, two;
  one.SetSessionName("One");
  two.SetSessionName("Two");
  struct TRestore {
    ~TRestore() {
      SetDiskDatabaseMaker(&MakeDiskDatabaseData);
      gObjectFiles = nullptr;
    }
  } restore;
  using TRow = std::pair<std::string, int64_t>;
  // One round: the work before the given call of the load (-1: none); the calls the load made.
  int inserted = 0, nextId = 1000;
  auto round = [&](int64_t at) -> int64_t {
    THookedFiles hooked(files::SystemFileSystem());
    gObjectFiles = &hooked;
    SetDiskDatabaseMaker(&MakeOnTestFiles);
    auto a = MakeDb("A", &one);
    a->Open();
    SetDiskDatabaseMaker(&MakeDiskDatabaseData);
    gObjectFiles = nullptr;
    auto b = MakeDb("B", &two);
    b->Open();
    int64_t calls = 0;
    {
      TCursor ca(*a, "ROWS"), cb(*b, "ROWS");
      const int id = nextId++;
      hooked.WorkAt = at < 0 ? -1 : hooked.Calls + at;
      hooked.Work = [&] {
        if (cb.Insert(id, nameOf(id)) == 0) ++inserted;
      };
      const int64_t before = hooked.Calls;
      bool created = false;
      ca.Cursor->SetIndexName(ca.Cursor->FindOrCreateIndex({"NAME"}, {"ASC"}, {"CASE"}, created));
      calls = hooked.Calls - before;
      EXPECT_TRUE(created);
      std::vector<TRow> ordered, table;
      ca.Cursor->InternalFirst();
      while (ca.Cursor->GetRecordBuffer(grmNext) == grrOK) ordered.emplace_back(ca.Text(), ca.Id());
      cb.Cursor->InternalFirst();
      while (cb.Cursor->GetRecordBuffer(grmNext) == grrOK) table.emplace_back(cb.Text(), cb.Id());
      std::sort(table.begin(), table.end());
      EXPECT_EQ(ordered, table);
    }
    b->Close();
    a->Close();
    return calls;
  };
  const int64_t loadCalls = round(-1);
  ASSERT_GT(loadCalls, 20);
  for (int64_t at = 1; at <= loadCalls; at += std::max<int64_t>(1, loadCalls / 40)) {
    SCOPED_TRACE("another program's commit before call " + std::to_string(at) + " of " +
                 std::to_string(loadCalls));
    round(at);
    if (HasFailure()) break;
  }
  EXPECT_GE(inserted, 2) << "the other program's commits came between the load's reads";
}

// A batch of record changes outside a transaction (the rows of an INSERT of several rows, of an
// UPDATE, of an INSERT ... SELECT) is applied by the cursor at its end. That wrote the session's
// pages to the file without the table's lock, which all other work on the file takes: threads
// sharing the file's database object could write and read its pages at once. Every call the end
// of the batch makes to the file finds the database object held against other threads.
TEST_F(DatabaseFilesTest, TheEndOfABatchOfChangesHoldsTheDatabaseAgainstOtherThreads) {
  MakeFileWithRows();
  struct TRestore {
    ~TRestore() {
      SetDiskDatabaseMaker(&MakeDiskDatabaseData);
      gObjectFiles = nullptr;
    }
  } restore;
  THookedFiles hooked(files::SystemFileSystem());
  gObjectFiles = &hooked;
  SetDiskDatabaseMaker(&MakeOnTestFiles);
  auto d = MakeDb("BATCH", nullptr, false);
  d->Open();
  TQorDatabaseData& object = *d->Handle()->DatabaseData();
  int calls = 0, free = 0;
  {
    TCursor c(*d, "ROWS");
    c.Cursor->BeginBatchUpdate();
    for (int i = 10; i < 20; ++i) ASSERT_EQ(c.Insert(i, "batch " + std::to_string(i)), 0);
    hooked.EveryCall = [&] {
      ++calls;
      std::thread([&] {
        if (!object.TryLock()) return;
        object.Unlock();
        ++free;
      }).join();
    };
    c.Cursor->EndBatchUpdate();
    hooked.EveryCall = nullptr;
  }
  EXPECT_GT(calls, 0);
  EXPECT_EQ(free, 0) << "calls to the file with the database free: " << free << " of " << calls;
  EXPECT_EQ(RowCount(*d), 13);
  d->Close();
}

// A dataset comparing two bookmarks by its index reads both rows and the index. It did so
// without the table's lock, which every other read takes: another thread sharing the file's
// database object could change those pages while they were read. Every call the comparison
// makes to the file finds the database object held against other threads.
TEST_F(DatabaseFilesTest, OrderingTwoRowsByAnIndexHoldsTheDatabaseAgainstOtherThreads) {
  MakeFileWithRows();
  struct TRestore {
    ~TRestore() {
      SetDiskDatabaseMaker(&MakeDiskDatabaseData);
      gObjectFiles = nullptr;
    }
  } restore;
  THookedFiles hooked(files::SystemFileSystem());
  gObjectFiles = &hooked;
  SetDiskDatabaseMaker(&MakeOnTestFiles);
  TQorPageItemID first{}, last{};
  {
    auto d = MakeDb("IDS");
    d->Open();
    TCursor c(*d, "ROWS");
    ASSERT_TRUE(c.Find(1));
    first = c.Cursor->CurrentRecordID;
    ASSERT_TRUE(c.Find(3));
    last = c.Cursor->CurrentRecordID;
  }
  // A database object of its own: nothing of the rows is cached yet.
  auto d = MakeDb("ORDER");
  d->Open();
  TQorDatabaseData& object = *d->Handle()->DatabaseData();
  int calls = 0, free = 0;
  {
    TCursor c(*d, "ROWS");
    c.Cursor->SetIndexName("PK");
    hooked.EveryCall = [&] {
      ++calls;
      std::thread([&] {
        if (!object.TryLock()) return;
        object.Unlock();
        ++free;
      }).join();
    };
    EXPECT_EQ(c.Cursor->CompareRecordsOrder(last, first), 1);
    EXPECT_EQ(c.Cursor->CompareRecordsOrder(first, last), -1);
    hooked.EveryCall = nullptr;
  }
  EXPECT_GT(calls, 0);
  EXPECT_EQ(free, 0) << "calls to the file with the database free: " << free << " of " << calls;
  d->Close();
}

}  // namespace
}  // namespace qor
