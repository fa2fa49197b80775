// Sessions, the local session and the database component over the built-in databases and a
// fake disk engine that keeps its "file" in memory (the real disk engine is not linked here).
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/core/QorErrors.h"
#include "engine/dataset/Database.h"
#include "engine/dataset/LocalSession.h"
#include "engine/dataset/Sessions.h"
#include "engine/storage/DiskTables.h"
#include "engine/storage/MemoryTables.h"
#include "engine/storage/TemporaryTables.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/FormatSettings.h"
#include "platform/rtl/Prompter.h"
#include "tests/engine/dataset/RecordingPrompter.h"

namespace qor {
namespace {

// A disk database object without a file: it counts the opens of "the file" and checks the
// password the way the file would (30445) on the first connection.
struct TFakeDisk : TQorDiskDatabaseAccess {
  static inline int Made = 0;
  static inline int Alive = 0;
  static inline int FileOpens = 0;
  static inline std::string FilePassword;  // the password the "file" was made with
  static inline bool NextRepairNeeded = false;
  static inline bool FailCreate = false;
  TFakeDisk() {
    ++Made;
    ++Alive;
  }
  ~TFakeDisk() override { --Alive; }
  bool Encrypted() const override { return !FilePassword.empty(); }
  bool GetSuppressDBHeaderErrors() const override { return Suppress; }
  void SetSuppressDBHeaderErrors(bool value) override { Suppress = value; }
  void TruncateDatabase() override { ++Truncations; }
  int32_t GetDBFileConnectionsCount() override { return static_cast<int32_t>(SessionList.size()); }
  TQorTableData* CreateTableData(TQorCursor&) override { return nullptr; }
  int32_t GetNewObjectId() override { return ++LastId; }
  void CreateDatabase() override {
    if (FailCreate) throw EQorException(30001, "disk full");
  }
  void ConnectSession(TQorBaseSession* session) override {
    if (SessionList.empty()) {
      ++FileOpens;
      if (!FilePassword.empty() && Password.Password != FilePassword)
        throw EQorException(30445, "Cannot open database - incorrect password");
      Password.Password = FilePassword;
      PageSize = 8192;
      session->RepairNeeded = NextRepairNeeded;
    }
    SessionList.push_back(session);
    session->SessionID = TQorSessionID{static_cast<int32_t>(SessionList.size())};
  }
  bool Suppress = false;
  int Truncations = 0;
  int32_t LastId = 0;
};

std::unique_ptr<TQorDiskDatabaseAccess> MakeFake() {
  return std::make_unique<TFakeDisk>();
}

struct TRecordingPrompter : rtl::IPrompter {
  std::vector<std::string>* asked;
  bool answer;
  TRecordingPrompter(std::vector<std::string>* a, bool yes) : asked(a), answer(yes) {}
  void MostrarMensagem(const std::string& texto) override { asked->push_back(texto); }
  bool PerguntarSimNao(const std::string& texto) override {
    asked->push_back(texto);
    return answer;
  }
};

using testing_prompter::NativeError;

class SessionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetDiskDatabaseMaker(&MakeFake);
    TFakeDisk::Made = TFakeDisk::FileOpens = 0;
    TFakeDisk::FilePassword.clear();
    TFakeDisk::NextRepairNeeded = TFakeDisk::FailCreate = false;
    dir = std::filesystem::temp_directory_path() /
          ("trelm-sessions-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
    file = (dir / "base.qdb").string();
    std::ofstream(file) << "x";
  }
  void TearDown() override {
    EXPECT_EQ(TFakeDisk::Alive, 0) << "a disk object was left behind";
    SetDiskDatabaseMaker(&MakeDiskDatabaseData);
    std::filesystem::remove_all(dir);
  }
  std::unique_ptr<TQorDatabase> MakeDb(TQorSession* session, const std::string& name,
                                       bool multiUser) {
    auto d = std::make_unique<TQorDatabase>(session);
    d->SetDatabaseName(name);
    d->SetDatabaseFileName(file);
    d->MultiUser = multiUser;
    return d;
  }
  std::filesystem::path dir;
  std::string file;
};

TEST_F(SessionsTest, StartUpPutsTheBuiltInDatabasesFirstAndNamesTheDefaultSession) {
  TQorSessionList& list = SessionList();
  ASSERT_GE(DatabaseObjects().Count(), 2);
  EXPECT_EQ(DatabaseObjects().At(0)->DatabaseName, "MEMORY");
  EXPECT_EQ(DatabaseObjects().At(1)->DatabaseName, "TEMP");
  EXPECT_EQ(list.GetSession(0), &DefaultSession());
  EXPECT_EQ(DefaultSession().SessionName(), "Default");
  EXPECT_TRUE(DefaultSession().IsDefault());
  EXPECT_EQ(list.FindSession(""), &DefaultSession());
  EXPECT_EQ(list.GetSessionByName(""), &DefaultSession());
  EXPECT_EQ(list.FindSession("dEfAuLt"), &DefaultSession());
  EXPECT_EQ(NativeError([&] { list.GetSessionByName("Nobody"); }), 20002);
}

TEST_F(SessionsTest, ActivatingASessionActivatesTheDefaultFirstAndDeactivatingGivesTheTokenBack) {
  DefaultSession().Close();
  TQorSession s;
  EXPECT_THROW(s.Open(), db::EDatabaseError);  // no name
  s.SetSessionName("Work");
  EXPECT_FALSE(DefaultSession().Active());
  s.Open();
  EXPECT_TRUE(DefaultSession().Active());
  EXPECT_EQ(SessionList().CurrentSession(), &DefaultSession());
  s.LockSession();
  EXPECT_EQ(SessionList().CurrentSession(), &s);
  s.LockSession();  // re-entrant
  s.UnlockSession();
  s.UnlockSession();
  EXPECT_THROW(s.SetSessionName("Other"), db::EDatabaseError);  // active
  s.Close();
  EXPECT_EQ(SessionList().CurrentSession(), &DefaultSession());
  TQorSession dup;
  EXPECT_THROW(dup.SetSessionName("work"), db::EDatabaseError);
  std::vector<std::string> names;
  SessionList().GetSessionNames(names);
  EXPECT_EQ(names.size(), static_cast<size_t>(SessionList().Count()));
}

TEST_F(SessionsTest, DeactivatingFreesTemporaryDatabasesAndClosesTheOthers) {
  TQorSession s;
  s.SetSessionName("Deact");
  auto declared = std::make_unique<TQorDatabase>(&s);
  declared->SetDatabaseName("Mem");
  declared->SetDatabaseFileName("");
  declared->Temporary = false;
  // A database component on "MEMORY" needs no file.
  TQorDatabase* temp = s.OpenDatabase("MEMORY");
  EXPECT_TRUE(temp->Temporary);
  EXPECT_EQ(temp->RefCount, 1);
  EXPECT_EQ(s.OpenDatabase("memory"), temp);
  EXPECT_EQ(temp->RefCount, 2);
  EXPECT_EQ(s.DatabaseCount(), 2);
  s.Close();
  EXPECT_EQ(s.DatabaseCount(), 1);  // the temporary one is gone
  EXPECT_EQ(s.GetDatabase(0), declared.get());
}

TEST_F(SessionsTest, SharedTemporaryDatabaseCountsItsUsersAndDropConnectionsFreesIt) {
  for (bool keep : {false, true}) {
    TQorSession s;
    s.SetSessionName(keep ? "Keep" : "NoKeep");
    s.KeepConnections = keep;
    TQorDatabase* a = s.OpenDatabase("TEMP");
    EXPECT_EQ(s.OpenDatabase("TEMP"), a);
    EXPECT_EQ(a->RefCount, 2);
    s.CloseDatabase(a);
    s.CloseDatabase(a);
    if (!keep) {
      EXPECT_EQ(s.DatabaseCount(), 0);
      continue;
    }
    ASSERT_EQ(s.DatabaseCount(), 1);
    EXPECT_TRUE(a->Connected());
    EXPECT_EQ(a->RefCount, 0);
    s.DropConnections();
    EXPECT_EQ(s.DatabaseCount(), 0);
  }
}

TEST_F(SessionsTest, AFailedOpenLeavesNoTemporaryDatabase) {
  TQorSession s;
  s.SetSessionName("Fail");
  // The real disk engine on a file that is no database (it holds "x").
  SetDiskDatabaseMaker(&MakeDiskDatabaseData);
  const int before = s.DatabaseCount();
  const int objects = DatabaseObjects().Count();
  auto db = MakeDb(&s, "Broken", false);
  EXPECT_NE(NativeError([&] { db->Open(); }), 0);
  EXPECT_FALSE(db->Connected());
  EXPECT_EQ(s.DatabaseCount(), before + 1);  // the component itself, not connected
  EXPECT_EQ(DatabaseObjects().Count(), objects);
  db.reset();
  // Without a disk engine a file name cannot open.
  SetDiskDatabaseMaker(nullptr);
  EXPECT_EQ(NativeError([&] { s.OpenDatabase("SomeFile"); }), 41201);
  EXPECT_EQ(s.DatabaseCount(), before);
}

TEST_F(SessionsTest, AutoSessionNamesFollowTheComponentNameAndReachItsDatabases) {
  db::TComponent form;
  TQorSession* s = db::TComponent::Create<TQorSession>(form, &form);
  s->SetName("Sess");
  s->SetAutoSessionName(true);
  EXPECT_EQ(s->SessionName().substr(0, 5), "Sess_");
  const std::string number = s->SessionName().substr(5);
  EXPECT_THROW(s->SetSessionName("X"), db::EDatabaseError);
  EXPECT_THROW(db::TComponent::Create<TQorSession>(form, &form), db::EDatabaseError);
  TQorDatabase* d = db::TComponent::Create<TQorDatabase>(form, &form);
  EXPECT_EQ(d->Session(), s);
  s->SetName("Renamed");
  EXPECT_EQ(s->SessionName(), "Renamed_" + number);
  EXPECT_EQ(d->SessionName(), "Renamed_" + number);
}

TEST_F(SessionsTest, TwoComponentsOnOneFileShareAnObjectBySessionNameInMultiUserOnly) {
  TQorSession s1, s2;
  s1.SetSessionName("One");
  s2.SetSessionName("Two");
  struct Case {
    bool multiUser;
    bool sameSession;
    int objects;
    int fileOpens;
  };
  for (const Case c : {Case{true, true, 1, 1}, Case{true, false, 2, 2}, Case{false, false, 1, 1},
                       Case{false, true, 1, 1}}) {
    TFakeDisk::Made = TFakeDisk::FileOpens = 0;
    auto a = MakeDb(&s1, "A", c.multiUser);
    auto b = MakeDb(c.sameSession ? &s1 : &s2, "B", c.multiUser);
    a->Open();
    b->Open();
    EXPECT_EQ(TFakeDisk::Made, c.objects) << c.multiUser << c.sameSession;
    EXPECT_EQ(TFakeDisk::FileOpens, c.fileOpens);
    if (c.objects == 1) {
      EXPECT_EQ(a->Handle()->DatabaseData(), b->Handle()->DatabaseData());
      EXPECT_NE(a->Handle()->SessionID, b->Handle()->SessionID);
    } else {
      EXPECT_NE(a->Handle()->DatabaseData(), b->Handle()->DatabaseData());
    }
    a->Close();
    EXPECT_FALSE(a->Connected());
    EXPECT_TRUE(b->Connected());
    b->Close();
    EXPECT_EQ(TFakeDisk::Alive, 0);
  }
}

// The session list tells names apart by any letter but an ASCII one in another case: two
// sessions whose names differ in the case of an accented letter are two sessions, and so two
// users of the file in multi-user mode, each with its own object, as "One" and "Two" are.
TEST_F(SessionsTest, SessionsNamedApartByAnAccentedLettersCaseAreTwoUsersOfTheFile) {
  TQorSession s1, s2;
  s1.SetSessionName("Sessão");
  s2.SetSessionName("SESSÃO");
  ASSERT_EQ(SessionList().FindSession("Sessão"), &s1);
  ASSERT_EQ(SessionList().FindSession("SESSÃO"), &s2);
  auto a = MakeDb(&s1, "A", true);
  auto b = MakeDb(&s2, "B", true);
  a->Open();
  b->Open();
  EXPECT_EQ(TFakeDisk::Made, 2);
  EXPECT_NE(a->Handle()->DatabaseData(), b->Handle()->DatabaseData());
  b->Close();
  a->Close();
}

TEST_F(SessionsTest, PasswordsOfLaterConnectionsAreCheckedAgainstTheOneThatOpened) {
  TFakeDisk::FilePassword = "Segredo";
  auto a = MakeDb(&DefaultSession(), "PA", true);
  a->Password = "Segredo";
  a->Open();
  auto b = MakeDb(&DefaultSession(), "PB", true);
  b->Password = "segredo";  // case matters
  b->SilentMode = true;
  EXPECT_EQ(NativeError([&] { b->Open(); }), 20298);
  EXPECT_FALSE(b->Connected());
  b->Password = "Segredo";
  b->Open();
  EXPECT_EQ(TFakeDisk::FileOpens, 1);
  b->Close();
  a->Close();
}

TEST_F(SessionsTest, AWrongPasswordRetriesThroughOnPasswordElse30445Passes) {
  TFakeDisk::FilePassword = "ção";  // Windows-1252 holds these
  auto d = MakeDb(&DefaultSession(), "Pw", false);
  d->Password = "wrong";
  d->SilentMode = true;
  EXPECT_EQ(NativeError([&] { d->Open(); }), 30445);
  EXPECT_EQ(TFakeDisk::Alive, 0);
  int asked = 0;
  d->OnPassword = [&](TQorDatabase& db, bool& cont) {
    ++asked;
    if (asked == 1) {
      db.Password = "still wrong";
      cont = true;
    } else if (asked == 2) {
      db.Password = "\xC3\xA7\xC3\xA3o";
      cont = true;
    }
  };
  TFakeDisk::FilePassword = "\xE7\xE3o";  // the same text as the engine keys it
  d->Open();
  EXPECT_EQ(asked, 2);
  EXPECT_TRUE(d->Connected());
  d->Close();
  d->OnPassword = [&](TQorDatabase&, bool& cont) { cont = false; };
  d->Password = "x";
  EXPECT_EQ(NativeError([&] { d->Open(); }), 30445);
}

TEST_F(SessionsTest, APasswordCharacterOutsideTheCodePageIsRefused) {
  EXPECT_EQ(PasswordToAnsi("abc\xC3\xA9"), "abc\xE9");
  EXPECT_EQ(PasswordToAnsi("\xE2\x82\xAC"), "\x80");  // the euro sign has a byte
  // Two passwords that differ only in characters the code page lacks would key alike as "?".
  for (const char* bad : {"\xE2\x98\x83", "a\xCE\xB1", "\xF0\x9F\x94\x91", "\xFF"})
    EXPECT_EQ(NativeError([&] { PasswordToAnsi(bad); }), 41202) << bad;
  auto d = MakeDb(&DefaultSession(), "Snow", false);
  d->Password = "\xE2\x98\x83";
  EXPECT_EQ(NativeError([&] { d->Open(); }), 41202);
  EXPECT_EQ(NativeError([&] { d->CreateDatabase(); }), 41202);
  EXPECT_FALSE(d->Connected());
}

// A letter typed or pasted decomposed (the letter, then a combining accent) keys as the code
// page's one letter, as the letter typed whole does. It was refused as a character the code page
// cannot hold.
TEST_F(SessionsTest, APasswordWithDecomposedAccentsKeysAsItsLetters) {
  // Combining accents in UTF-8.
  const std::string cedilla = "\xCC\xA7", tilde = "\xCC\x83", acute = "\xCC\x81";
  const std::string grave = "\xCC\x80", diaeresis = "\xCC\x88", caron = "\xCC\x8C";
  const std::string decomposed = "c" + cedilla + "a" + tilde + "o";  // "ção"
  const std::pair<std::string, std::string> cases[] = {
      {decomposed, "\xE7\xE3o"},
      {"E" + acute + "e" + grave + "u" + diaeresis, "\xC9\xE8\xFC"},  // "Éèü"
      {std::string("\xC3\xA7") + "a" + tilde, "\xE7\xE3"},            // one of each spelling
      {"S" + caron, "\x8A"},                                          // "Š", of the 0x80 row
  };
  for (const auto& [typed, keyed] : cases) EXPECT_EQ(PasswordToAnsi(typed), keyed) << typed;
  // An accent the code page has no letter for, or none at all before it, is still refused.
  for (const std::string& bad : {"n" + caron, tilde, "a" + tilde + tilde})
    EXPECT_EQ(NativeError([&] { PasswordToAnsi(bad); }), 41202) << bad;
}

TEST_F(SessionsTest, CreateRefusesAnOpenFileAndFreesItsObjectEitherWay) {
  auto a = MakeDb(&DefaultSession(), "Cr", true);
  a->Open();
  void* open = a->Handle()->DatabaseData();
  auto b = MakeDb(&DefaultSession(), "Cr2", true);
  EXPECT_EQ(NativeError([&] { b->CreateDatabase(); }), 20092);
  EXPECT_EQ(a->Handle()->DatabaseData(), open);
  a->Close();
  b->CreateDatabase();
  EXPECT_EQ(TFakeDisk::Alive, 0);
  TFakeDisk::FailCreate = true;
  EXPECT_EQ(NativeError([&] { b->CreateDatabase(); }), 30001);
  EXPECT_EQ(TFakeDisk::Alive, 0);
}

TEST_F(SessionsTest, TransactionsNeedAStartAndUnconnectedSessionsRefuseTableQuestions) {
  TQorLocalSession s;
  s.DatabaseName = "MEMORY";
  EXPECT_EQ(NativeError([&] { s.Commit(true); }), 20229);
  EXPECT_EQ(NativeError([&] { s.Rollback(); }), 20229);
  std::vector<std::string> list;
  EXPECT_EQ(NativeError([&] { s.GetTablesList(list); }), 41203);
  EXPECT_EQ(NativeError([&] { s.TableExists("x"); }), 41203);
  EXPECT_FALSE(s.GetConnected());  // not attached by the questions
  s.SetConnected(true);
  EXPECT_EQ(s.DatabaseData(), &MemoryDatabase());
  s.StartTransaction();
  s.Commit(true);
  EXPECT_EQ(NativeError([&] { s.Commit(true); }), 20229);
  EXPECT_EQ(s.GetDBFileConnectionsCount(), 0);
  s.TruncateDatabase();
  s.SetConnected(false);
  s.SetConnected(false);
  EXPECT_FALSE(s.GetConnected());
  // "memory" in lower case is a file name, not the built-in database.
  TQorLocalSession lower;
  lower.DatabaseName = "memory";
  lower.DatabaseFileName = "memory";
  lower.SetConnected(true);
  EXPECT_NE(lower.DatabaseData(), &MemoryDatabase());
  lower.SetConnected(false);
}

TEST_F(SessionsTest, RepairQuestionIsAskedUnlessSilentAndNoOpensUnrepaired) {
  std::vector<std::string> asked;
  auto saved = rtl::SetPrompter(std::make_unique<TRecordingPrompter>(&asked, false));
  TFakeDisk::NextRepairNeeded = true;
  auto d = MakeDb(&DefaultSession(), "Rep", false);
  d->Open();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0],
            "Database file was not correctly closed last time. Do you want to repair it?");
  d->Close();
  d->Open();  // asked again next time
  EXPECT_EQ(asked.size(), 2u);
  d->Close();
  d->SilentMode = true;
  d->Open();
  EXPECT_EQ(asked.size(), 2u);
  d->Close();
  bool handler = false;
  d->SilentMode = false;
  d->OnNeedRepair = [&](TQorDatabase&, bool& doRepair) {
    handler = true;
    doRepair = false;
  };
  d->Open();
  EXPECT_TRUE(handler);
  EXPECT_EQ(asked.size(), 2u);
  d->Close();
  rtl::SetPrompter(std::move(saved));
}

TEST_F(SessionsTest, OpenChecksTheFileAndDeleteChecksTheDeletion) {
  auto d = MakeDb(&DefaultSession(), "Del", false);
  std::ofstream(JournalFileName(file)) << "j";
  d->DeleteDatabase();
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_FALSE(std::filesystem::exists(JournalFileName(file)));
  try {
    d->Open();
    FAIL();
  } catch (const db::EDatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("does not exist"), std::string::npos);
    EXPECT_NE(std::string(e.what()).find(file), std::string::npos);
  }
  // A file that cannot go (a folder in its place holding a file) is reported.
  std::filesystem::create_directories(file);
  std::ofstream(std::filesystem::path(file) / "inside") << "x";
  EXPECT_THROW(d->DeleteDatabase(), db::EDatabaseError);
  std::filesystem::remove_all(file);
}

TEST_F(SessionsTest, TableListOnAClosedComponentLeavesItClosed) {
  TQorDatabase d;
  d.SetDatabaseName("MEMORY");
  d.Temporary = true;
  std::vector<std::string> list;
  d.GetTablesList(list);
  EXPECT_FALSE(d.Connected());
  EXPECT_FALSE(d.TableExists("NoSuchTable"));
  EXPECT_TRUE(d.Connected());
  d.StartTransaction();
  EXPECT_TRUE(d.InTransaction());
  EXPECT_THROW(d.StartTransaction(), db::EDatabaseError);
  d.Rollback();
  d.Close();
  EXPECT_THROW(d.Commit(), db::EDatabaseError);
}

TEST_F(SessionsTest, SharedHandlesAreAdoptedAndDuplicateNamesRefused) {
  TQorSession s;
  s.SetSessionName("Shared");
  auto a = MakeDb(&s, "Same", true);
  a->HandleShared = true;
  auto b = std::make_unique<TQorDatabase>(&s);
  b->HandleShared = true;
  b->SetDatabaseName("same");  // both shared: allowed
  b->SetDatabaseFileName(file);
  a->Open();
  b->Open();
  EXPECT_EQ(a->Handle(), b->Handle());
  EXPECT_EQ(TFakeDisk::FileOpens, 1);
  b->Close();  // an adopted handle stays with the component that opened it
  EXPECT_TRUE(a->Connected());
  EXPECT_EQ(s.FindDatabaseHandle("SAME"), a->Handle());
  a->Close();
  auto c = std::make_unique<TQorDatabase>(&s);
  EXPECT_THROW(c->SetDatabaseName("SAME"), db::EDatabaseError);  // c does not share
  a->Open();
  EXPECT_THROW(a->SetDatabaseName("x"), db::EDatabaseError);  // only a closed one is renamed
  a->Close();
}

// A component that opened a handle others adopted takes them along when it closes or goes:
// none is left connected through an engine session that is gone.
TEST_F(SessionsTest, ClosingTheOwnerOfASharedHandleClosesItsAdopters) {
  TQorSession s;
  s.SetSessionName("SharedOwner");
  for (bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "owner destroyed" : "owner closed");
    auto shared = [&](const char* name) {
      auto d = std::make_unique<TQorDatabase>(&s);
      d->HandleShared = true;
      d->SetDatabaseName(name);
      d->SetDatabaseFileName(file);
      return d;
    };
    auto a = shared("Same");
    auto b = shared("SAME");
    auto c = MakeDb(&s, "Other", false);
    a->Open();
    b->Open();
    c->SetHandle(a->Handle());
    ASSERT_EQ(b->Handle(), a->Handle());
    if (destroy)
      a.reset();
    else
      a->Close();
    for (TQorDatabase* adopter : {b.get(), c.get()}) {
      EXPECT_FALSE(adopter->Connected());
      EXPECT_EQ(adopter->Handle(), nullptr);
      EXPECT_THROW(adopter->GetDBFileConnectionsCount(), db::EDatabaseError);
    }
    // Each opens again on its own.
    b->Open();
    EXPECT_EQ(b->GetDBFileConnectionsCount(), 1);
    b->Close();
  }
}

TEST_F(SessionsTest, CurrentVersionIgnoresTheProcessDecimalSeparator) {
  rtl::TFormatSettings comma;
  comma.DecimalSeparator = ',';
  rtl::ScopedFormatSettings scope(comma);
  std::atomic<bool> stop{false};
  std::thread other([&] {
    while (!stop) (void)rtl::Format("%.2f", {1.5});
  });
  for (int i = 0; i < 200; ++i) ASSERT_EQ(TQorDatabase::CurrentVersion(), "7.80 ");
  stop = true;
  other.join();
  EXPECT_EQ(rtl::FormatSettings().DecimalSeparator, ',');
}

// Runs body(t) in n threads at once.
void InThreads(int n, const std::function<void(int)>& body) {
  std::vector<std::thread> threads;
  for (int t = 0; t < n; ++t) threads.emplace_back(body, t);
  for (std::thread& t : threads) t.join();
}

// A database component made without an owner enters the default session's list, whichever
// thread makes it: the statements of every session make one for each table they write, then
// move it to their own session. The list was changed without the session lock, so threads doing
// so at once lost entries, kept freed ones and read freed memory while searching it.
TEST_F(SessionsTest, ComponentsMadeInThreadsKeepTheDefaultSessionsListWhole) {
  const int before = DefaultSession().DatabaseCount();
  InThreads(4, [](int t) {
    TQorSession own;
    own.SetSessionName("SESSIONS_THREAD_" + std::to_string(t));
    for (int i = 0; i < 10000; ++i) {
      auto d = std::make_unique<TQorDatabase>();
      EXPECT_EQ(DefaultSession().FindDatabase("NOT_THERE"), nullptr);
      d->SetSessionName(own.SessionName());
      d->SetDatabaseName("D" + std::to_string(i));
      EXPECT_EQ(own.FindDatabase("D" + std::to_string(i)), d.get());
    }
    EXPECT_EQ(own.DatabaseCount(), 0);
  });
  EXPECT_EQ(DefaultSession().DatabaseCount(), before);
}

// Sessions named in several threads at once: a name is checked against the other sessions' and
// taken under the list's lock, which the other threads' searches read the names under. Checked
// and taken apart, two sessions could both take one name (and a search read a name while it
// was being written).
TEST_F(SessionsTest, SessionsNamedAtOnceInThreadsNeverShareAName) {
  constexpr int kThreads = 4, kRounds = 1000;
  std::barrier sync(kThreads);
  std::atomic<int> taken[kRounds] = {};
  InThreads(kThreads, [&](int) {
    for (int round = 0; round < kRounds; ++round) {
      TQorSession own;
      sync.arrive_and_wait();
      try {
        own.SetSessionName("SESSIONS_SAME_" + std::to_string(round));
        ++taken[round];
      } catch (const db::EDatabaseError&) {  // "Duplicate session name"
      }
      EXPECT_NE(SessionList().FindSession("SESSIONS_SAME_" + std::to_string(round)), nullptr);
      sync.arrive_and_wait();
    }
  });
  for (int round = 0; round < kRounds; ++round) EXPECT_EQ(taken[round], 1) << round;
}

// Each session makes itself the current one whenever it is used (its handle is asked for), in
// whichever thread runs it, while other threads ask which one is current.
TEST_F(SessionsTest, SessionsMadeCurrentInThreadsAtOnce) {
  InThreads(4, [](int t) {
    TQorSession own;
    own.SetSessionName("SESSIONS_CURRENT_" + std::to_string(t));
    for (int i = 0; i < 500; ++i) {
      EXPECT_NE(own.Handle(), nullptr);
      EXPECT_NE(CurrentSessionToken(), nullptr);
      (void)SessionList().CurrentSession();
    }
  });
}

// A session of one thread opened and closed over and over while another thread asks which
// session is current: the question reads every session's handle, which the opening and closing
// make and drop under the session lock. Read under the list's lock alone, the handle was read
// while it was being written.
TEST_F(SessionsTest, TheCurrentSessionIsAskedWhileAnotherThreadsSessionOpensAndCloses) {
  TQorSession own;
  own.SetSessionName("SESSIONS_TOGGLED");
  std::atomic<bool> done{false};
  std::thread toggler([&] {
    for (int i = 0; i < 2000; ++i) {
      own.Open();
      own.Close();
    }
    done = true;
  });
  int asked = 0;
  while (!done || asked == 0) {
    TQorSession* current = SessionList().CurrentSession();
    EXPECT_TRUE(current == nullptr || current == &own || current == &DefaultSession());
    ++asked;
  }
  toggler.join();
  EXPECT_FALSE(own.Active());
}

}  // namespace
}  // namespace qor

namespace qor {
namespace {

// Ends the process with 0 when sessions made in several threads at once, as the program's very
// first use of the sessions, found the start-up done: the default session alone is the default,
// first in the list and named; 1 to 3 otherwise.
[[noreturn]] void MakeTheFirstSessionsInThreadsAndExit() {
  constexpr int kThreads = 8;
  std::barrier sync(kThreads);
  std::vector<std::unique_ptr<TQorSession>> made(kThreads);
  InThreads(kThreads, [&](int t) {
    sync.arrive_and_wait();
    made[static_cast<size_t>(t)] = std::make_unique<TQorSession>();
  });
  int code = 0;
  if (SessionList().GetSession(0) != &DefaultSession()) code = 1;
  for (const auto& s : made)
    if (s->IsDefault()) code = 2;
  if (DefaultSession().SessionName() != "Default") code = 3;
  made.clear();
  std::fflush(stderr);
  // exit, not _exit: a thread sanitizer build reports what it saw in its own exit status.
  std::exit(code);
}

// The session list is made on its first use. A thread that came to it while another was making
// it was handed the half-made list (read without synchronisation), where its session could be
// taken for the default one and come before it. The start-up runs in a freshly started copy of
// this program (gtest's threadsafe death test style), where nothing has used the sessions yet.
TEST(SessionsStartUp, SessionsMadeFirstInThreadsWaitForTheStartUp) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(MakeTheFirstSessionsInThreadsAndExit(), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace qor
