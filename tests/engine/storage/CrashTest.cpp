// Commits that a crash, a failed write or a failed sync cuts short. A scripted history (growth,
// changes, a shrink, many pages taken at once) is stopped after every file call in turn, the file
// system then loses what was not synced or tears the last write, and the file opened again must
// hold the state before or after the commit that was cut, report no repair, and keep allocating.
#include <gtest/gtest.h>

#include <cstdio>

#include "engine/core/Compression.h"
#include "tests/engine/core/NativeCode.h"
#include "tests/engine/storage/DiskTestSupport.h"

namespace disktest {
namespace {

using enginetest::CodeOf;
using enginetest::RaisedBy;
using TState = std::map<int32_t, uint64_t>;

const std::string kName = "/data/crash.qdb";
constexpr TQorSessionID kWriter{1}, kReader{2};

// The history: each step changes pages and commits. `states` gets the state after each commit
// that returned (states[0] is the empty file).
void RunScript(TQorDiskPageManager& pm, std::vector<TState>& states) {
  TState s = states.back();
  uint64_t v = 1000 * states.size();
  auto add = [&] {
    const uint64_t value = ++v;
    s[AddValue(pm, kWriter, value)] = value;
  };
  auto commit = [&] {
    pm.ApplyChanges(kWriter);
    states.push_back(s);
  };
  // 1: growth, several steps of it.
  for (int i = 0; i < 30; ++i) add();
  commit();
  // 2: changes and a few more pages.
  int k = 0;
  for (auto& [n, val] : s)
    if (k++ % 3 == 0) SetValue(pm, kWriter, n, val = ++v);
  for (int i = 0; i < 5; ++i) add();
  commit();
  // 3: most pages released, so that the file shrinks.
  std::vector<int32_t> gone;
  for (auto& [n, val] : s)
    if (gone.size() < s.size() - 4) gone.push_back(n);
  for (int32_t n : gone) {
    pm.RemovePage(kWriter, No(n));
    s.erase(n);
  }
  commit();
  // 4: a change and two new pages.
  SetValue(pm, kWriter, s.begin()->first, s.begin()->second = ++v);
  for (int i = 0; i < 2; ++i) add();
  commit();
  // 5: many pages taken in one call (as a large value takes them), growth included.
  for (qor::TQorPagePin& p : pm.AddPages(kWriter, kRecord, 45)) {
    Put(p.get(), ++v);
    s[qor::ToInt(p->PageNo())] = v;
  }
  commit();
}

// What a failure message shows of the file.
std::string Describe(const std::string& f) {
  if (f.size() < 380) return "short file";
  int32_t total, last, state;
  std::memcpy(&total, f.data() + 30, 4);
  std::memcpy(&last, f.data() + 34, 4);
  std::memcpy(&state, f.data() + 38, 4);
  std::string out = "size " + std::to_string(f.size()) + " total " + std::to_string(total) +
                    " last " + std::to_string(last) + " state " + std::to_string(state) + " wcs " +
                    std::to_string(int(f[42])) + " types";
  for (size_t at = 380; at + 1024 <= f.size(); at += 1024)
    out += " " + std::to_string(int(f[at + 8]));
  return out;
}

bool Holds(TQorDiskPageManager& pm, const TState& s) {
  for (const auto& entry : s) {
    const int32_t n = entry.first;
    uint64_t got = 0;
    if (CodeOf([&] { got = ValueOf(pm, kReader, n); }) != 0 || got != entry.second) return false;
  }
  return true;
}

// How the writer holds the file: shared with other programs, as the sole writer of a shared file
// (a single-user connection) or opened exclusively. The last two keep their journal file between
// commits, so a cut also lands on a journal written again in place.
enum class TWriter { Shared, Sole, Exclusive };

struct TCrashCase {
  const char* name;
  files::TCrashMode mode;
  TWriter writer;
};
void PrintTo(const TCrashCase& c, std::ostream* os) {
  *os << c.name;
}

class CrashTest : public ::testing::TestWithParam<TCrashCase> {
  TNoSleep noSleep_;
};

std::unique_ptr<TQorDiskPageManager> OpenWriter(files::IFileSystem& fs, TWriter writer) {
  const bool exclusive = writer == TWriter::Exclusive;
  auto pm = OpenDb(fs, kName, {}, exclusive, writer == TWriter::Shared).pm;
  if (writer == TWriter::Sole) pm->SetSoleWriter(true);
  return pm;
}

TEST_P(CrashTest, EveryCutOfTheHistoryReopensBeforeOrAfterTheCutCommit) {
  // The states the history makes when nothing fails.
  std::vector<TState> all{{}};
  {
    files::TMemoryFileSystem clean;
    CreateDb(clean, kName, {}, 1024, 4);
    auto pm = OpenWriter(clean, GetParam().writer);
    RunScript(*pm, all);
    pm->Close();
  }
  int64_t k = 1;
  int cuts = 0;
  for (;; ++k) {
    SCOPED_TRACE("stopped after call " + std::to_string(k));
    files::TMemoryFileSystem mem;
    CreateDb(mem, kName, {}, 1024, 4);
    files::TFaultFileSystem fs(mem);
    std::vector<TState> states{{}};
    bool cut = false;
    {
      fs.StopAfter = k;
      std::unique_ptr<TQorDiskPageManager> pm;
      try {
        pm = OpenWriter(fs, GetParam().writer);
        RunScript(*pm, states);
      } catch (const qor::EQorException&) {
        cut = true;
      }
      // The process is gone: its manager is dropped as it stands.
      fs.Crash(GetParam().mode);
    }
    if (!cut) break;
    ++cuts;
    const std::string crashed = mem.Contents(kName);
    TOpen r;
    ASSERT_EQ(CodeOf([&] { r = OpenDb(fs, kName); }), 0);
    EXPECT_FALSE(r.repairNeeded);
    EXPECT_FALSE(fs.Exists(TQorDiskPageManager::JournalName(kName)));
    const size_t done = states.size() - 1;
    ASSERT_GT(all.size(), done + 1);
    // The cut commit may have been stored whole before a later call failed. A state is the one
    // found when its pages hold their values, are in use, and the head counts its commits.
    auto found = [&](size_t commits) {
      if (r.pm->HeadState() != int32_t(commits) || !Holds(*r.pm, all[commits])) return false;
      for (const auto& [n, v] : all[commits])
        if (!InUse(*r.pm, n)) return false;
      return true;
    };
    const bool isBefore = found(done);
    ASSERT_TRUE(isBefore || found(done + 1))
        << "after " << done << " commits; " << Describe(crashed);
    const TState& now = all[isBefore ? done : done + 1];
    // Allocation goes on: nothing in use is handed out, no map refuses.
    std::set<int32_t> held;
    for (const auto& [n, v] : now) held.insert(n);
    try {
      for (int i = 0; i < 40; ++i) {
        const int32_t n = AddValue(*r.pm, kWriter, 7);
        ASSERT_EQ(held.count(n), 0u) << n;
      }
      r.pm->ApplyChanges(kWriter);
    } catch (const qor::EQorException& e) {
      FAIL() << "allocating after the reopen: " << e.what() << "; " << Describe(crashed);
    }
    r.pm->Close();
  }
  EXPECT_GT(cuts, 100);
  std::printf("%s: %d cuts, each reopened before or after the cut commit\n", GetParam().name, cuts);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, CrashTest,
    ::testing::Values(
        TCrashCase{"DropUnsynced", files::TCrashMode::DropUnsynced, TWriter::Shared},
        TCrashCase{"TearLast", files::TCrashMode::TearLast, TWriter::Shared},
        TCrashCase{"SoleDropUnsynced", files::TCrashMode::DropUnsynced, TWriter::Sole},
        TCrashCase{"SoleTearLast", files::TCrashMode::TearLast, TWriter::Sole},
        TCrashCase{"ExclusiveDropUnsynced", files::TCrashMode::DropUnsynced, TWriter::Exclusive},
        TCrashCase{"ExclusiveTearLast", files::TCrashMode::TearLast, TWriter::Exclusive}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CommitFailureTest, AFailedSyncOrWriteFailsTheCommitStopsWritesAndIsRolledBack) {
  for (const bool failSync : {true, false}) {
    SCOPED_TRACE(failSync ? "sync" : "write");
    files::TMemoryFileSystem mem;
    CreateDb(mem, kName);
    files::TFaultFileSystem fs(mem);
    auto o = OpenDb(fs, kName);
    const int32_t n = AddValue(*o.pm, kWriter, 1);
    o.pm->ApplyChanges(kWriter);
    SetValue(*o.pm, kWriter, n, 2);
    // The fault hits the first write or sync of the commit, whichever file it is.
    if (failSync) {
      fs.FailSync = true;
    } else {
      fs.FailWrite = true;
    }
    const int32_t code = CodeOf([&] { o.pm->ApplyChanges(kWriter); });
    EXPECT_NE(code, 0);
    fs.FailSync = fs.FailWrite = false;
    // Nothing more goes through this manager, even with the disk well again.
    EXPECT_EQ(CodeOf([&] { o.pm->ApplyChanges(kWriter); }), 40112);
    EXPECT_EQ(CodeOf([&] { AddValue(*o.pm, Session(3), 9); }), 40112);
    o.pm->CancelChanges(kWriter);
    o.pm.reset();
    // Another opener (the same process after closing) finds the commit undone.
    auto r = OpenDb(fs, kName);
    EXPECT_FALSE(r.repairNeeded);
    EXPECT_EQ(ValueOf(*r.pm, kReader, n), 1u);
    EXPECT_FALSE(fs.Exists(TQorDiskPageManager::JournalName(kName)));
    r.pm->Close();
  }
}

// A writer that stops in a commit after its journal is synced and its in-place writes have
// reached page `n`, as a killed process leaves it: `n` held 1, the cut commit was writing 2. The
// writer's handles are closed, so its locks are gone. `before` gets the file as it was before that
// commit.
void CutAfterTheFirstInPlaceWrite(files::TMemoryFileSystem& mem, int32_t& n, std::string& before) {
  const std::string journal = TQorDiskPageManager::JournalName(kName);
  CreateDb(mem, kName);
  {
    auto o = OpenDb(mem, kName);
    n = AddValue(*o.pm, kWriter, 1);
    for (int i = 0; i < 3; ++i) AddValue(*o.pm, kWriter, 10 + i);
    o.pm->ApplyChanges(kWriter);
    o.pm->Close();
  }
  before = mem.Contents(kName);
  for (int64_t k = 1;; ++k) {
    ASSERT_LT(k, 1000) << "no cut left a hot journal";
    files::TMemoryFileSystem copy;
    copy.Put(kName, before);
    files::TFaultFileSystem fs(copy);
    auto o = OpenDb(fs, kName);
    SetValue(*o.pm, kWriter, n, 2);
    fs.StopAfter = fs.Calls + k;
    if (CodeOf([&] { o.pm->ApplyChanges(kWriter); }) == 0) continue;
    o.pm->CancelChanges(kWriter);
    o.pm.reset();
    // Page n itself already written: a reader would see the new value of an unfinished commit.
    const size_t at = 380 + size_t(n) * 4096;
    if (copy.Exists(journal) && copy.Contents(kName).substr(at, 4096) != before.substr(at, 4096)) {
      mem.Put(kName, copy.Contents(kName));
      mem.Put(journal, copy.Contents(journal));
      return;
    }
  }
}

TEST(CommitFailureTest, AReadOnlyOpenerRefusesAHotJournalAndLeavesBothFilesAlone) {
  TNoSleep noSleep;
  files::TMemoryFileSystem mem;
  int32_t n = -1;
  std::string before;
  ASSERT_NO_FATAL_FAILURE(CutAfterTheFirstInPlaceWrite(mem, n, before));
  const std::string journal = TQorDiskPageManager::JournalName(kName);
  const std::string file = mem.Contents(kName), kept = mem.Contents(journal);
  TQorDiskPageManager ro(mem);
  bool readOnly = true, repair = false, multiUser = true;
  const auto [code, message] =
      RaisedBy([&] { ro.OpenDatabase(kName, {}, readOnly, repair, false, multiUser); });
  EXPECT_EQ(code, 41003);
  EXPECT_NE(message.find("'" + kName + "' has an unfinished commit"), std::string::npos) << message;
  EXPECT_NE(message.find("'" + journal + "'"), std::string::npos) << message;
  EXPECT_NE(message.find("open it once with write access"), std::string::npos) << message;
  EXPECT_FALSE(ro.IsOpened());
  EXPECT_EQ(mem.Contents(kName), file);
  EXPECT_EQ(mem.Contents(journal), kept);
  // A writer rolls the commit back; the read-only opener then reads the value before it.
  auto w = OpenDb(mem, kName);
  w.pm->Close();
  EXPECT_FALSE(mem.Exists(journal));
  EXPECT_EQ(mem.Contents(kName), before);
  ro.OpenDatabase(kName, {}, readOnly, repair, false, multiUser);
  EXPECT_FALSE(repair);
  EXPECT_EQ(ValueOf(ro, kReader, n), 1u);
  ro.Close();
}

// A file of a format version this engine cannot read, with a journal beside it (left by the
// program that wrote the file): every opener is told the version, and neither file is touched.
TEST(CommitFailureTest, AVersionItCannotReadIsRefusedBeforeAJournalBesideTheFileIsUsed) {
  TNoSleep noSleep;
  files::TMemoryFileSystem mem;
  int32_t n = -1;
  std::string before;
  ASSERT_NO_FATAL_FAILURE(CutAfterTheFirstInPlaceWrite(mem, n, before));
  const std::string journal = TQorDiskPageManager::JournalName(kName);
  std::string file = mem.Contents(kName);
  const double newer = 9.25;
  std::memcpy(file.data() + 18, &newer, sizeof newer);
  mem.Put(kName, file);
  const std::string kept = mem.Contents(journal);
  for (const bool readOnlyOpener : {true, false}) {
    SCOPED_TRACE(readOnlyOpener ? "read-only" : "read-write");
    TQorDiskPageManager pm(mem);
    bool readOnly = readOnlyOpener, repair = false, multiUser = true;
    const auto [code, message] =
        RaisedBy([&] { pm.OpenDatabase(kName, {}, readOnly, repair, false, multiUser); });
    EXPECT_EQ(code, 20237);
    EXPECT_NE(message.find("has format version 9.25"), std::string::npos) << message;
    EXPECT_FALSE(pm.IsOpened());
    EXPECT_EQ(mem.Contents(kName), file);
    ASSERT_TRUE(mem.Exists(journal));
    EXPECT_EQ(mem.Contents(journal), kept);
  }
}

TEST(CommitFailureTest, AReadOnlyReaderStopsReadingWhenAWriterDiesInItsCommit) {
  TNoSleep noSleep;
  files::TMemoryFileSystem mem;
  int32_t n = -1;
  std::string before;
  ASSERT_NO_FATAL_FAILURE(CutAfterTheFirstInPlaceWrite(mem, n, before));
  const std::string journal = TQorDiskPageManager::JournalName(kName);
  const std::string cut = mem.Contents(kName), kept = mem.Contents(journal);
  // The reader opens while the file is whole; then the writer dies half way through a commit.
  mem.Put(kName, before);
  mem.Delete(journal);
  TQorDiskPageManager ro(mem);
  bool readOnly = true, repair = false, multiUser = true;
  ro.OpenDatabase(kName, {}, readOnly, repair, false, multiUser);
  ASSERT_TRUE(readOnly);
  mem.Put(kName, cut);
  mem.Put(journal, kept);
  EXPECT_EQ(CodeOf([&] { ValueOf(ro, kReader, n); }), 41003);
  EXPECT_EQ(mem.Contents(kName), cut);
  EXPECT_EQ(mem.Contents(journal), kept);
  // Once a writer has rolled it back, the same reader goes on and sees the value before it.
  auto w = OpenDb(mem, kName);
  w.pm->Close();
  EXPECT_EQ(ValueOf(ro, kReader, n), 1u);
  ro.Close();
}

TEST(CommitFailureTest, AMarkOfACutCommitWithoutJournalStaysUntilARebuild) {
  files::TMemoryFileSystem mem;
  CreateDb(mem, kName);
  {
    auto o = OpenDb(mem, kName);
    AddValue(*o.pm, kWriter, 1);
    o.pm->ApplyChanges(kWriter);
    o.pm->Close();
  }
  std::string f = mem.Contents(kName);
  f[42] = 1;  // as an older program leaves a commit it did not finish
  mem.Put(kName, f);
  for (int round = 0; round < 2; ++round) {
    auto o = OpenDb(mem, kName);
    EXPECT_TRUE(o.repairNeeded) << round;
    AddValue(*o.pm, kWriter, 2);
    o.pm->ApplyChanges(kWriter);
    o.pm->Close();
  }
}

TEST(CommitFailureTest, MapBitsLeftPastTheEndByACutGrowthDoNotStopGrowth) {
  files::TMemoryFileSystem mem;
  CreateDb(mem, kName, {}, 1024, 4);
  int32_t total;
  {
    auto o = OpenDb(mem, kName);
    for (int i = 0; i < 4; ++i) AddValue(*o.pm, kWriter, i);
    o.pm->ApplyChanges(kWriter);
    total = o.pm->TotalPageCount();
    o.pm->Close();
  }
  // Every bit of the first PFS page set past the end, and the file longer than the head says.
  std::string f = mem.Contents(kName);
  for (int32_t n = total; n < total + 64; ++n) f[380 + 40 + n / 8] |= char(1 << (n % 8));
  f.append(1024 * 5, '\0');
  mem.Put(kName, f);
  auto o = OpenDb(mem, kName);
  std::set<int32_t> got;
  for (int i = 0; i < 40; ++i) got.insert(AddValue(*o.pm, kWriter, 100 + i));
  EXPECT_EQ(got.size(), 40u);
  o.pm->ApplyChanges(kWriter);
  EXPECT_EQ(mem.Contents(kName).size(), 380u + uint64_t(o.pm->TotalPageCount()) * 1024);
  o.pm->Close();
}

TEST(CommitFailureTest, DeletingOrRecreatingADatabaseTakesItsJournalAlong) {
  files::TMemoryFileSystem mem;
  CreateDb(mem, kName);
  const std::string journal = TQorDiskPageManager::JournalName(kName);
  mem.Put(journal, "left over");
  CreateDb(mem, kName);
  EXPECT_FALSE(mem.Exists(journal));
  mem.Put(journal, "left over");
  TQorDiskPageManager::DeleteDatabase(mem, kName);
  EXPECT_FALSE(mem.Exists(kName));
  EXPECT_FALSE(mem.Exists(journal));
  // In use: refused, and the journal stays with it.
  CreateDb(mem, kName);
  auto o = OpenDb(mem, kName);
  EXPECT_EQ(CodeOf([&] { TQorDiskPageManager::DeleteDatabase(mem, kName); }), 30362);
  EXPECT_TRUE(mem.Exists(kName));
  o.pm->Close();
}

// A journal left beside a file that another database has since replaced: its images are not
// this file's bytes and are never written over it, whatever State the other head carries. The
// page size, where the head lies and the key block of the head never change in a commit.
TEST(CommitFailureTest, AJournalOfAnotherDatabaseIsNeverPlayedBackOverIt) {
  TNoSleep noSleep;
  files::TMemoryFileSystem cut;
  int32_t n = -1;
  std::string before;
  ASSERT_NO_FATAL_FAILURE(CutAfterTheFirstInPlaceWrite(cut, n, before));
  const std::string journal = TQorDiskPageManager::JournalName(kName);
  const std::string hot = cut.Contents(journal);
  int32_t state;
  std::memcpy(&state, hot.data() + 28, 4);
  struct TCase {
    const char* name;
    qor::TQorPassword password;
    uint16_t pageSize;
    size_t junk;  // bytes before the head
  };
  const TCase cases[] = {
      {"another page size", {}, 1024, 0},
      {"its head further in", {}, 4096, 100},
      {"another key", {"segredo", qor::TQorCryptoAlgorithm::craRijndael_128}, 4096, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    files::TMemoryFileSystem mem;
    CreateDb(mem, kName, c.password, c.pageSize);
    int32_t m = -1;
    {
      auto o = OpenDb(mem, kName, c.password);
      m = AddValue(*o.pm, kWriter, 5);
      o.pm->ApplyChanges(kWriter);
      o.pm->Close();
    }
    std::string other = mem.Contents(kName);
    std::memcpy(other.data() + 38, &state, 4);  // the State the journal names
    other.insert(0, std::string(c.junk, 'x'));
    mem.Put(kName, other);
    mem.Put(journal, hot);
    // A reader, which could not play a journal of this file back, is not refused for it.
    {
      TQorDiskPageManager ro(mem);
      bool readOnly = true, repair = false, multiUser = true;
      EXPECT_EQ(
          CodeOf([&] { ro.OpenDatabase(kName, c.password, readOnly, repair, false, multiUser); }),
          0);
      if (ro.IsOpened()) {
        EXPECT_EQ(ValueOf(ro, kReader, m), 5u);
        ro.Close();
      }
      EXPECT_TRUE(mem.Exists(journal));
    }
    TOpen o;
    const int32_t code = CodeOf([&] { o = OpenDb(mem, kName, c.password); });
    EXPECT_EQ(code, 0);
    if (code != 0) continue;
    EXPECT_EQ(ValueOf(*o.pm, kReader, m), 5u);
    o.pm->Close();
    EXPECT_TRUE(mem.Contents(kName) == other) << "the file was written";
  }
}

// A journal beside the file is input like any other: a hand-made one whose checksums hold but
// whose records lie outside the file it describes is never played back out there.
TEST(CommitFailureTest, AJournalWhoseRecordsLieOutsideItsFileIsNotPlayedThere) {
  TNoSleep noSleep;
  files::TMemoryFileSystem cut;
  int32_t n = -1;
  std::string before;
  ASSERT_NO_FATAL_FAILURE(CutAfterTheFirstInPlaceWrite(cut, n, before));
  const std::string journal = TQorDiskPageManager::JournalName(kName);
  const std::string hot = cut.Contents(journal), file = cut.Contents(kName);
  uint32_t salt;
  uint64_t length;
  std::memcpy(&salt, hot.data() + 32, 4);
  std::memcpy(&length, hot.data() + 16, 8);
  ASSERT_EQ(length, before.size());
  // A record as the journal writes one, its checksum under the journal's salt.
  auto record = [&](uint64_t offset, const std::string& bytes) {
    std::string r(16, '\0');
    const uint32_t size = uint32_t(bytes.size());
    std::memcpy(r.data(), &offset, 8);
    std::memcpy(r.data() + 8, &size, 4);
    uint32_t crc = qor::CalculateCRC32(0, &salt, 4);
    crc = qor::CalculateCRC32(crc, r.data(), 12);
    crc = qor::CalculateCRC32(crc, bytes.data(), int32_t(size));
    std::memcpy(r.data() + 12, &crc, 4);
    return r + bytes;
  };
  // The journal's header naming another file length, its checksum made again.
  auto withLength = [&](std::string j, uint64_t newLength) {
    std::memcpy(j.data() + 16, &newLength, 8);
    const uint32_t crc = qor::CalculateCRC32(0, j.data(), 36);
    std::memcpy(j.data() + 36, &crc, 4);
    return j;
  };
  const std::string page(4096, 'Z');
  const uint64_t far = uint64_t{64} << 20;
  // A journal whose head lies far past the file, beside a file whose own head cannot be read.
  std::string farHead = hot.substr(0, 40);
  std::memcpy(farHead.data() + 8, &far, 8);
  farHead = withLength(farHead, far + 380) + record(far, before.substr(0, 380));
  std::string headless = file;
  headless.replace(0, 16, 16, '\0');
  struct TCase {
    const char* name;
    std::string journal;
    bool refused;  // else rolled back within the file
    bool ownHeadLost = false;
  };
  const TCase cases[] = {
      {"a record past the length it names", hot + record(length + far, page), true},
      {"a record whose end passes the length it names", hot + record(length - 100, page), true},
      {"a record whose end wraps around", hot + record(~uint64_t{0} - 100, page), true},
      {"no head image first", hot.substr(0, 40) + record(380 + 4096, page), true},
      {"a length far past the file, with a record there",
       withLength(hot, length + far) + record(length + far - 4096, page), false},
      {"its head far past a file whose own head is lost", farHead, true, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string& own = c.ownHeadLost ? headless : file;
    files::TMemoryFileSystem mem;
    mem.Put(kName, own);
    mem.Put(journal, c.journal);
    TOpen o;
    const auto [code, message] = RaisedBy([&] { o = OpenDb(mem, kName); });
    if (c.refused) {
      EXPECT_EQ(code, 41002);
      EXPECT_NE(message.find("'" + journal + "'"), std::string::npos) << message;
      EXPECT_TRUE(mem.Contents(kName) == own) << "the file was written";
      EXPECT_TRUE(mem.Exists(journal) && mem.Contents(journal) == c.journal) << "journal changed";
      continue;
    }
    ASSERT_EQ(code, 0) << message;
    EXPECT_EQ(ValueOf(*o.pm, kReader, n), 1u);
    o.pm->Close();
    EXPECT_FALSE(mem.Exists(journal));
    EXPECT_EQ(mem.Contents(kName).size(), before.size());
    EXPECT_TRUE(mem.Contents(kName) == before) << "not rolled back to the file before the commit";
  }
}

TEST(KeptJournalTest, ASoleWriterKeepsItsJournalBetweenCommitsAndRemovesItWhenItLetsTheFileGo) {
  const std::string journal = TQorDiskPageManager::JournalName(kName);
  auto clearedHeader = [&](files::TMemoryFileSystem& mem) {
    const std::string j = mem.Contents(journal);
    return j.size() >= 40 && j.substr(0, 40) == std::string(40, '\0');
  };
  struct TCase {
    const char* name;
    TWriter writer;
    bool soleOff;  // the file shared again (the single-user connection goes) before the close
  };
  for (const TCase& c : {TCase{"sole, closed", TWriter::Sole, false},
                         TCase{"sole, shared again", TWriter::Sole, true},
                         TCase{"exclusive", TWriter::Exclusive, false}}) {
    SCOPED_TRACE(c.name);
    files::TMemoryFileSystem mem;
    CreateDb(mem, kName);
    auto pm = OpenWriter(mem, c.writer);
    const int32_t n = AddValue(*pm, kWriter, 1);
    pm->ApplyChanges(kWriter);
    EXPECT_TRUE(mem.Exists(journal));
    EXPECT_TRUE(clearedHeader(mem));
    SetValue(*pm, kWriter, n, 2);
    pm->ApplyChanges(kWriter);
    EXPECT_TRUE(clearedHeader(mem));
    if (c.writer == TWriter::Sole) {
      // Another program opening for writing finds the journal dead and open: it leaves it.
      auto other = OpenDb(mem, kName);
      EXPECT_EQ(ValueOf(*other.pm, kReader, n), 2u);
      other.pm->Close();
      EXPECT_TRUE(mem.Exists(journal));
    }
    // A commit whose journal passes the bound removes it; the next small one keeps one again.
    std::vector<int32_t> many;
    for (int i = 0; i < 300; ++i) many.push_back(AddValue(*pm, kWriter, 5));
    pm->ApplyChanges(kWriter);
    for (int32_t m : many) SetValue(*pm, kWriter, m, 6);
    pm->ApplyChanges(kWriter);
    EXPECT_FALSE(mem.Exists(journal));
    SetValue(*pm, kWriter, n, 3);
    pm->ApplyChanges(kWriter);
    EXPECT_TRUE(clearedHeader(mem));
    if (c.soleOff) {
      pm->SetSoleWriter(false);
      EXPECT_FALSE(mem.Exists(journal));
      SetValue(*pm, kWriter, n, 4);
      pm->ApplyChanges(kWriter);
      EXPECT_FALSE(mem.Exists(journal));
    }
    pm->CloseDatabase();
    EXPECT_FALSE(mem.Exists(journal));
    auto r = OpenDb(mem, kName);
    EXPECT_EQ(ValueOf(*r.pm, kReader, n), c.soleOff ? 4u : 3u);
    EXPECT_EQ(ValueOf(*r.pm, kReader, many.back()), 6u);
    r.pm->Close();
  }
}

// A sole writer cut in a commit that writes its kept journal again: the commit before wrote a
// longer journal, whose later records stay past the new ones; the next opener rolls back only
// the cut commit's own.
TEST(KeptJournalTest, ACutCommitOverALongerKeptJournalRollsBackOnlyItsOwnImages) {
  TNoSleep noSleep;
  const std::string journal = TQorDiskPageManager::JournalName(kName);
  files::TMemoryFileSystem base;
  CreateDb(base, kName);
  std::vector<int32_t> pages;
  {
    auto o = OpenDb(base, kName);
    for (int i = 0; i < 20; ++i) pages.push_back(AddValue(*o.pm, kWriter, 1));
    o.pm->ApplyChanges(kWriter);
    o.pm->Close();
  }
  int hot = 0;
  for (int64_t k = 1;; ++k) {
    SCOPED_TRACE(k);
    ASSERT_LT(k, 1000);
    files::TMemoryFileSystem mem;
    mem.Put(kName, base.Contents(kName));
    files::TFaultFileSystem fs(mem);
    bool cut = false;
    {
      auto pm = OpenWriter(fs, TWriter::Sole);
      // Every other page to 2 (a long journal of 1s, a record per page), then the first page to
      // 3 (a short one of a 2, whose end meets a record of the long one).
      for (size_t i = 0; i < pages.size(); i += 2) SetValue(*pm, kWriter, pages[i], 2);
      pm->ApplyChanges(kWriter);
      SetValue(*pm, kWriter, pages[0], 3);
      fs.StopAfter = fs.Calls + k;
      cut = CodeOf([&] { pm->ApplyChanges(kWriter); }) != 0;
      if (cut && mem.Exists(journal) && mem.Contents(journal).substr(0, 8) == "QORJRNL1") ++hot;
    }
    fs.Crash(files::TCrashMode::DropUnsynced);
    auto r = OpenDb(fs, kName);
    EXPECT_FALSE(fs.Exists(journal));
    const uint64_t first = ValueOf(*r.pm, kReader, pages[0]);
    EXPECT_TRUE(first == 2 || first == 3) << first;
    for (size_t i = 1; i < pages.size(); ++i)
      ASSERT_EQ(ValueOf(*r.pm, kReader, pages[i]), i % 2 == 0 ? 2u : 1u) << i;
    r.pm->Close();
    if (!cut) break;
  }
  EXPECT_GT(hot, 0);
}

}  // namespace
}  // namespace disktest
