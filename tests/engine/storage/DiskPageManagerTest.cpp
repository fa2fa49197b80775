// The database file through its page manager: the head as created, opening damaged, foreign and
// shifted files, passwords, pages enciphered and plain, page states, the free-space maps and
// their growth and shrinking, a file past 2^31 bytes, and seeded sessions against a model.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <limits>
#include <random>
#include <set>

#include "engine/core/Compression.h"
#include "tests/engine/core/NativeCode.h"
#include "tests/engine/storage/DiskTestSupport.h"
#include "tests/support/TestSupport.h"

namespace disktest {
namespace {

using enginetest::CodeOf;
using qor::TQorCryptoAlgorithm;
using qor::TQorPassword;

// Writes a value into the bytes of a file image.
template <class T>
void Poke(std::string& f, size_t at, T v) {
  std::memcpy(f.data() + at, &v, sizeof v);
}

class DiskPageManagerTest : public ::testing::Test {
 protected:
  files::TMemoryFileSystem fs_;
  const std::string name_ = "/data/db.qdb";
};

TEST_F(DiskPageManagerTest, ANewFileIsItsHeadAlone) {
  CreateDb(fs_, name_);
  const std::string f = fs_.Contents(name_);
  ASSERT_EQ(f.size(), 380u);
  EXPECT_EQ(f.substr(0, 16), "QOR0VELTDATABASE");
  int16_t size;
  double version;
  std::memcpy(&size, f.data() + 16, 2);
  std::memcpy(&version, f.data() + 18, 8);
  EXPECT_EQ(size, 76);
  EXPECT_EQ(version, 7.8);
  EXPECT_EQ(f[42], 2);
  EXPECT_EQ(uint8_t(f[43]), 0);
}

// A create whose head cannot be written or synced fails and leaves the manager closed: it holds
// no handle (nor the share lock of one), so the file can be made again, by it or by another.
TEST_F(DiskPageManagerTest, ACreateThatFailsLetsTheFileGo) {
  for (const bool failSync : {false, true}) {
    SCOPED_TRACE(failSync ? "sync" : "write");
    files::TFaultFileSystem fs(fs_);
    TQorDiskPageManager pm(fs);
    (failSync ? fs.FailSync : fs.FailWrite) = true;
    EXPECT_NE(CodeOf([&] { pm.CreateAndOpenDatabase(name_, {}, 4096, 8); }), 0);
    fs.FailSync = fs.FailWrite = false;
    EXPECT_FALSE(pm.IsOpened());
    EXPECT_EQ(CodeOf([&] { CreateDb(fs, name_); }), 0);
    EXPECT_EQ(CodeOf([&] { pm.CreateAndOpenDatabase(name_, {}, 4096, 8); }), 0);
    EXPECT_TRUE(pm.IsOpened());
    pm.CloseDatabase();
  }
}

TEST_F(DiskPageManagerTest, PagesComeBackAfterReopenAndEachCommitCountsInTheHead) {
  CreateDb(fs_, name_);
  auto o = OpenDb(fs_, name_);
  EXPECT_FALSE(o.repairNeeded);
  const int32_t a = AddValue(*o.pm, Session(1), 11);
  EXPECT_EQ(a, 2);  // 0 and 1 are the maps
  EXPECT_EQ(o.pm->TotalPageCount(), 6);
  const int32_t b = AddValue(*o.pm, Session(1), 12);
  o.pm->ApplyChanges(Session(1));
  EXPECT_EQ(o.pm->HeadState(), 1);
  EXPECT_FALSE(fs_.Exists(TQorDiskPageManager::JournalName(name_)));
  SetValue(*o.pm, Session(1), a, 21);
  o.pm->ApplyChanges(Session(1));
  o.pm->Close();
  o.pm.reset();
  auto r = OpenDb(fs_, name_);
  EXPECT_EQ(r.pm->HeadState(), 2);
  EXPECT_EQ(ValueOf(*r.pm, Session(2), a), 21u);
  EXPECT_EQ(ValueOf(*r.pm, Session(2), b), 12u);
  EXPECT_EQ(fs_.Contents(name_).size(), 380u + 6 * 4096);
  r.pm->Close();
}

TEST_F(DiskPageManagerTest, PageStatesWrapBeforeTheReservedValues) {
  CreateDb(fs_, name_);
  auto o = OpenDb(fs_, name_);
  const int32_t n = AddValue(*o.pm, Session(1), 1);
  {
    qor::TQorPagePin p = o.pm->GetPage(Session(1), No(n), kRecord, qor::TQorSynchronize::No);
    p->PageHeader()->State = 0x7FFFFFFB - 1;  // the commit adds one
    p.MarkDirty();
  }
  std::vector<int32_t> seen;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) SetValue(*o.pm, Session(1), n, 1);
    o.pm->ApplyChanges(Session(1));
    seen.push_back(o.pm->InternalReadPageStateNo(n));
  }
  EXPECT_EQ(seen, (std::vector<int32_t>{0x7FFFFFFB, 0x7FFFFFFC, 0, 1}));
  o.pm->Close();
}

TEST_F(DiskPageManagerTest, ReleasingAPageStampsItAndShrinksTheFileInSteps) {
  CreateDb(fs_, name_);
  auto o = OpenDb(fs_, name_);
  std::vector<int32_t> pages;
  for (int i = 0; i < 100; ++i) pages.push_back(AddValue(*o.pm, Session(1), i));
  o.pm->ApplyChanges(Session(1));
  const int32_t total = o.pm->TotalPageCount();
  for (int32_t n : pages) o.pm->RemovePage(Session(1), No(n));
  o.pm->ApplyChanges(Session(1));
  EXPECT_EQ(o.pm->LastUsedPageNo(), -1);
  EXPECT_EQ(o.pm->InternalReadPageStateNo(pages[0]), 0x7FFFFFFF);
  const int32_t left = o.pm->TotalPageCount();
  // Each release cuts whole steps off the free tail: what stays is below one step.
  EXPECT_LT(left, std::max(left / 10, 8));
  EXPECT_LT(left, total);
  EXPECT_EQ(fs_.Contents(name_).size(), 380u + uint64_t(left) * 4096);
  // The freed pages carry the released stamp on disk.
  int32_t stamp;
  std::memcpy(&stamp, fs_.Contents(name_).data() + 380 + 2 * 4096 + 4, 4);
  EXPECT_EQ(stamp, 0x7FFFFFFF);
  // Map pages are never handed to sessions.
  EXPECT_EQ(CodeOf([&] { o.pm->GetPage(Session(1), No(0), kAny, qor::TQorSynchronize::No); }),
            30434);
  EXPECT_EQ(CodeOf([&] { o.pm->RemovePage(Session(1), No(1)); }), 30434);
  o.pm->Close();
}

// Cutting the free tail off a shared file goes by the head as the file has it then, under its
// lock: pages another opener took and committed since this one read the head are kept, and so
// is the head's count of commits.
TEST_F(DiskPageManagerTest, TruncatingASharedFileKeepsWhatAnotherOpenerAddedSince) {
  CreateDb(fs_, name_);
  auto a = OpenDb(fs_, name_);
  std::map<int32_t, uint64_t> values;
  values[AddValue(*a.pm, Session(1), 1)] = 1;
  a.pm->ApplyChanges(Session(1));
  auto b = OpenDb(fs_, name_);  // reads a head with a free tail
  ASSERT_GT(b.pm->TotalPageCount() - 1 - b.pm->LastUsedPageNo(), 0);
  for (uint64_t v = 2; v < 30; ++v) values[AddValue(*a.pm, Session(1), v)] = v;
  a.pm->ApplyChanges(Session(1));
  b.pm->TruncateDatabase();
  b.pm->Close();
  a.pm->Close();
  auto c = OpenDb(fs_, name_);
  EXPECT_EQ(c.pm->HeadState(), 2);
  EXPECT_EQ(c.pm->TotalPageCount(), c.pm->LastUsedPageNo() + 1);
  for (const auto& entry : values) {
    const int32_t n = entry.first;
    uint64_t got = 0;
    EXPECT_EQ(CodeOf([&] { got = ValueOf(*c.pm, Session(1), n); }), 0) << n;
    EXPECT_EQ(got, entry.second) << n;
    EXPECT_TRUE(InUse(*c.pm, n)) << n;
  }
  c.pm->Close();
}

// The free tail is found in the maps: a head whose last page in use lags behind them (here
// damaged to name a page low in the file, or none) does not make the cut take pages in use.
TEST_F(DiskPageManagerTest, TruncatingCutsOnlyThePagesTheMapsCallFree) {
  for (const int32_t lastUsed : {-1, 3}) {
    CreateDb(fs_, name_);
    std::map<int32_t, uint64_t> values;
    {
      auto o = OpenDb(fs_, name_);
      for (uint64_t v = 1; v < 40; ++v) values[AddValue(*o.pm, Session(1), v)] = v;
      o.pm->ApplyChanges(Session(1));
      o.pm->Close();
    }
    std::string f = fs_.Contents(name_);
    Poke<int32_t>(f, 34, lastUsed);
    fs_.Put(name_, f);
    {
      auto o = OpenDb(fs_, name_);
      o.pm->TruncateDatabase();
      o.pm->Close();
    }
    auto c = OpenDb(fs_, name_);
    EXPECT_EQ(c.pm->LastUsedPageNo(), values.rbegin()->first) << lastUsed;
    EXPECT_EQ(c.pm->TotalPageCount(), c.pm->LastUsedPageNo() + 1) << lastUsed;
    for (const auto& entry : values) {
      const int32_t n = entry.first;
      const uint64_t v = entry.second;
      uint64_t got = 0;
      EXPECT_EQ(CodeOf([&] { got = ValueOf(*c.pm, Session(1), n); }), 0) << lastUsed << " " << n;
      EXPECT_EQ(got, v) << lastUsed << " " << n;
      EXPECT_TRUE(InUse(*c.pm, n)) << lastUsed << " " << n;
    }
    c.pm->Close();
  }
}

TEST_F(DiskPageManagerTest, PagesTakenInRunsLeaveNoneInUseThatNoPageHolds) {
  CreateDb(fs_, name_);
  auto o = OpenDb(fs_, name_);
  qor::TQorDatabaseFreeSpaceManager& fsm = *o.pm->FreeSpaceManager();
  // Pages handed out one by one; runs of 1, 2, 4, ... numbered behind them.
  auto take = [&](TQorSessionID s, int count) {
    std::vector<int32_t> got;
    for (int i = 0; i < count; ++i) {
      qor::TQorPagePin p = o.pm->AddPageFromRun(s, kRecord);
      p->PageData()[0] = uint8_t(i + 1);
      p.MarkDirty();
      got.push_back(qor::ToInt(p->PageNo()));
    }
    return got;
  };
  auto used = [&] {
    std::set<int32_t> in;
    for (int32_t n = 0; n < o.pm->TotalPageCount(); ++n)
      if (!fsm.IsSystemPage(n) && fsm.GetPageUsageFromPFS(n)) in.insert(n);
    return in;
  };
  struct Case {
    int count;
    bool commit;
  } cases[] = {{1, true}, {8, true}, {20, false}, {100, true}, {3, false}, {64 + 5, true}};
  std::set<int32_t> kept;
  for (const Case& c : cases) {
    const std::vector<int32_t> got = take(Session(1), c.count);
    EXPECT_EQ(std::set<int32_t>(got.begin(), got.end()).size(), got.size());
    // Until the end of the change the run's spare pages count in use as well.
    EXPECT_GE(used().size(), kept.size() + got.size());
    if (c.commit) {
      o.pm->ApplyChanges(Session(1));
      kept.insert(got.begin(), got.end());
    } else {
      o.pm->CancelChanges(Session(1));
    }
    EXPECT_EQ(used(), kept) << c.count << (c.commit ? " committed" : " cancelled");
  }
  // A run belongs to its session: another one's pages never come from it.
  const std::vector<int32_t> a = take(Session(1), 7), b = take(Session(2), 7);
  for (int32_t n : b) EXPECT_EQ(std::count(a.begin(), a.end(), n), 0);
  o.pm->ApplyChanges(Session(2));
  o.pm->CancelChanges(Session(1));
  kept.insert(b.begin(), b.end());
  EXPECT_EQ(used(), kept);
  o.pm->Close();
  o.pm.reset();
  // The file opens without repair and holds what was committed.
  auto r = OpenDb(fs_, name_);
  EXPECT_FALSE(r.repairNeeded);
  for (int32_t n : b)
    EXPECT_EQ(
        r.pm->GetPage(Session(3), No(n), kRecord, qor::TQorSynchronize::Allowed)->PageData()[0],
        uint8_t(std::find(b.begin(), b.end(), n) - b.begin() + 1));
  r.pm->Close();
}

// Many pages asked for in one call over maps with free pages scattered across several PFS
// pages: each is the lowest free page left, as one call per page finds it, then the file grows;
// every page handed out is marked, and pages freed between calls are found again.
TEST_F(DiskPageManagerTest, ManyPagesInOneCallAreTheLowestFreeOnesInOrder) {
  CreateDb(fs_, name_, {}, 512);
  auto o = OpenDb(fs_, name_, {}, true);
  qor::TQorDatabaseFreeSpaceManager& fsm = *o.pm->FreeSpaceManager();
  std::vector<int32_t> pages;
  fsm.GetPages(9000, pages);  // past two PFS pages of 3776 pages each, within one EAM page
  ASSERT_GT(o.pm->TotalPageCount(), 2 * fsm.PFSPagesAddressed());
  ASSERT_LT(o.pm->TotalPageCount(), fsm.EAMPagesAddressed());
  std::mt19937 g(12);
  auto freeSome = [&](int every, int32_t from, int32_t to) {
    for (int32_t n = from; n < to; ++n)
      if (!fsm.IsSystemPage(n) && fsm.GetPageUsageFromPFS(n) && g() % every == 0) fsm.FreePage(n);
  };
  auto lowestFree = [&](size_t count) {
    std::vector<int32_t> free;
    for (int32_t n = 0; n < o.pm->TotalPageCount() && free.size() < count; ++n)
      if (!fsm.IsSystemPage(n) && !fsm.GetPageUsageFromPFS(n)) free.push_back(n);
    return free;
  };
  struct Case {
    const char* what;
    int every;
    int32_t from, to;
    int32_t count;
  };
  const Case cases[] = {
      {"scattered over every map page", 3, 1, 8000, 500},
      {"a few free in the first map page only", 50, 1, 3000, 40},
      {"fewer free pages than asked: the file grows", 7, 3700, 7600, 2000},
      {"whole extents free", 1, 4000, 4100, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    freeSome(c.every, c.from, c.to);
    const int32_t total = o.pm->TotalPageCount();
    const std::vector<int32_t> expected = lowestFree(size_t(c.count));
    fsm.GetPages(c.count, pages);
    ASSERT_EQ(pages.size(), size_t(c.count));
    EXPECT_EQ(std::vector<int32_t>(pages.begin(), pages.begin() + expected.size()), expected);
    for (size_t i = expected.size(); i < pages.size(); ++i) EXPECT_GE(pages[i], total);
    EXPECT_EQ(std::set<int32_t>(pages.begin(), pages.end()).size(), pages.size());
    for (int32_t n : pages) EXPECT_TRUE(fsm.GetPageUsageFromPFS(n)) << n;
  }
  o.pm->Close();
}

TEST_F(DiskPageManagerTest, GrowthFollowsTheStepAndNeverEndsOnAMapPage) {
  CreateDb(fs_, name_, {}, 512, 8);  // D = 472: P = 3776, E = 15104
  auto o = OpenDb(fs_, name_);
  auto* fsm = o.pm->FreeSpaceManager();
  int32_t total = 0;
  int growths = 0;
  for (int i = 0; i < 5000; ++i) {
    AddValue(*o.pm, Session(1), i);
    const int32_t now = o.pm->TotalPageCount();
    if (now != total) {
      int32_t step = total == 0 ? 6 : std::max(total / 10, 8);
      while (fsm->IsSystemPage(total + step - 1)) ++step;
      EXPECT_EQ(now - total, step) << "from " << total;
      EXPECT_FALSE(fsm->IsSystemPage(now - 1));
      total = now;
      ++growths;
    }
    if (i % 500 == 499) o.pm->ApplyChanges(Session(1));
  }
  o.pm->ApplyChanges(Session(1));
  EXPECT_GT(growths, 20);
  // The second PFS page (3776) exists and is marked in use by itself.
  EXPECT_TRUE(InUse(*o.pm, 3776));
  EXPECT_TRUE(InUse(*o.pm, 3775));
  o.pm->Close();
}

// A file cut back to just past a map page that starts a block of both maps (its free-space map
// kept, the extent map after it cut off) grows again, the extent map made anew. With 512-byte
// pages and extents of 2 pages every free-space map page starts such a block; the pages are
// taken and freed straight through the free-space manager, in an order that makes each free
// cut the file to a chosen length, the last one to just past such a map page.
TEST_F(DiskPageManagerTest, AFileCutBetweenTwoMapPagesGrowsAgain) {
  CreateDb(fs_, name_, {}, 512, 2);  // D = 472: P = E = 3776
  auto o = OpenDb(fs_, name_);
  auto* fsm = o.pm->FreeSpaceManager();
  const int32_t p = int32_t(fsm->PFSPagesAddressed());
  ASSERT_EQ(fsm->EAMPagesAddressed(), p);
  auto step = [&](int32_t total) { return std::max(total / 10, 8); };
  // The cuts, each whole steps off the total before it and ending on a page in use, that lead
  // to a total of just past a map page (the last in `path`).
  std::vector<int32_t> path;
  std::function<bool(int32_t)> search = [&](int32_t total) {
    for (int32_t k = 1;; ++k) {
      const int32_t next = total - k * step(total);
      if (next <= p + 1) return false;
      if (next % p == 1) {
        path.push_back(next);
        return true;
      }
      if (fsm->IsSystemPage(next - 1)) continue;
      path.push_back(next);
      if (search(next)) return true;
      path.pop_back();
    }
  };
  while (!search(o.pm->TotalPageCount())) {
    ASSERT_LT(o.pm->TotalPageCount(), 40000);
    const int32_t total = o.pm->TotalPageCount();
    while (o.pm->TotalPageCount() == total) fsm->GetPage(0);
  }
  int32_t top = o.pm->LastUsedPageNo();
  // Frees the pages from `from` up, the highest last, so that only that free cuts the file.
  auto freeFrom = [&](int32_t from) {
    for (int32_t n = from; n < top; ++n)
      if (!fsm->IsSystemPage(n) && InUse(*o.pm, n)) fsm->FreePage(n);
    fsm->FreePage(top);
  };
  for (size_t i = 0; i + 1 < path.size(); ++i) {
    freeFrom(path[i]);
    ASSERT_EQ(o.pm->TotalPageCount(), path[i]);
    top = path[i] - 1;
  }
  const int32_t map = path.back() - 1;  // the free-space map page the file now ends on
  freeFrom(map + 2);
  ASSERT_EQ(o.pm->TotalPageCount(), map + 1);
  // Every page below is in use: the next page grows the file.
  int32_t page = -1;
  ASSERT_NO_THROW(page = fsm->GetPage(0));
  EXPECT_EQ(page, map + 2);
  EXPECT_TRUE(InUse(*o.pm, map + 1));
  EXPECT_NO_THROW(fsm->GetPage(0));
  o.pm->Close();
  // Reopened, the maps read as written and the file goes on growing.
  auto again = OpenDb(fs_, name_);
  EXPECT_TRUE(InUse(*again.pm, map + 1));
  EXPECT_TRUE(InUse(*again.pm, page));
  for (int i = 0; i < 200; ++i) ASSERT_NO_THROW(again.pm->FreeSpaceManager()->GetPage(0));
  again.pm->Close();
}

TEST_F(DiskPageManagerTest, MarkingTwiceIsRefusedAndChangesNothing) {
  CreateDb(fs_, name_);
  auto o = OpenDb(fs_, name_);
  const int32_t n = AddValue(*o.pm, Session(1), 5);
  o.pm->ApplyChanges(Session(1));
  auto* fsm = o.pm->FreeSpaceManager();
  EXPECT_EQ(CodeOf([&] { fsm->FreePage(n + 1); }), 30427);
  fsm->FreePage(n);
  EXPECT_EQ(CodeOf([&] { fsm->FreePage(n); }), 30427);
  EXPECT_FALSE(InUse(*o.pm, n));
  o.pm->Close();
}

TEST_F(DiskPageManagerTest, TwoOpenersSeeEachOthersCommitsThroughPageStates) {
  CreateDb(fs_, name_);
  auto a = OpenDb(fs_, name_);
  auto b = OpenDb(fs_, name_);
  const int32_t n = AddValue(*a.pm, Session(1), 1);
  a.pm->ApplyChanges(Session(1));
  EXPECT_EQ(ValueOf(*b.pm, Session(1), n), 1u);  // now cached in b
  SetValue(*a.pm, Session(1), n, 2);
  a.pm->ApplyChanges(Session(1));
  // b's synchronised fetch finds another stamp on disk and reads the page again.
  EXPECT_EQ(ValueOf(*b.pm, Session(1), n), 2u);
  // A page b holds while a table state is trusted is not looked at until the state moves on.
  auto& cache = b.pm->TablePagesCacheManager();
  cache.TableIsSLocked(Session(1), 7);
  cache.SetIsMostUpdatedLoaded(Session(1), 7, 100);
  cache.BeginWorkWithTable(Session(1), 7);
  EXPECT_EQ(ValueOf(*b.pm, Session(1), n), 2u);  // stamped at 100
  SetValue(*a.pm, Session(1), n, 3);
  a.pm->ApplyChanges(Session(1));
  EXPECT_EQ(ValueOf(*b.pm, Session(1), n), 2u);
  cache.EndWorkWithTable(Session(1), 7);
  cache.TableIsSUnlocked(Session(1), 7);
  EXPECT_EQ(ValueOf(*b.pm, Session(1), n), 3u);
  a.pm->Close();
  b.pm->Close();
}

// A page's stamp trusts it for the table and state it was read at, not for another table that
// happens to be at the same state: a page that another program freed and gave to another table
// is read again (table states are per-table counters, so equal ones are common).
TEST_F(DiskPageManagerTest, APageTrustedAtOneTablesStateIsNotTrustedForAnotherTable) {
  CreateDb(fs_, name_);
  auto a = OpenDb(fs_, name_);
  auto b = OpenDb(fs_, name_);
  const int32_t n = AddValue(*a.pm, Session(1), 1);
  a.pm->ApplyChanges(Session(1));
  auto& cache = b.pm->TablePagesCacheManager();
  auto readUnder = [&](int32_t table, int32_t state) {
    cache.TableIsSLocked(Session(1), table);
    cache.SetIsMostUpdatedLoaded(Session(1), table, state);
    cache.BeginWorkWithTable(Session(1), table);
    const uint64_t v = ValueOf(*b.pm, Session(1), n);
    cache.EndWorkWithTable(Session(1), table);
    cache.TableIsSUnlocked(Session(1), table);
    return v;
  };
  EXPECT_EQ(readUnder(7, 5), 1u);  // b holds it, stamped for table 7 at state 5
  // The other program gives the page to table 8 with other contents.
  SetValue(*a.pm, Session(1), n, 2);
  a.pm->ApplyChanges(Session(1));
  EXPECT_EQ(readUnder(8, 5), 2u);
  // The same table at the same state still trusts what it read: no read of the file.
  const int64_t reads = b.pm->PageReads();
  EXPECT_EQ(readUnder(8, 5), 2u);
  EXPECT_EQ(b.pm->PageReads(), reads);
  a.pm->Close();
  b.pm->Close();
}

// ---- opening ----

// A file made by a create and one commit, for the cases to damage.
std::string OnePageFile(files::TMemoryFileSystem& fs, const std::string& name,
                        const TQorPassword& pw = {}) {
  CreateDb(fs, name, pw);
  auto o = OpenDb(fs, name, pw);
  AddValue(*o.pm, Session(1), 42);
  o.pm->ApplyChanges(Session(1));
  o.pm->Close();
  o.pm.reset();
  return fs.Contents(name);
}

TEST_F(DiskPageManagerTest, DamagedAndForeignHeadsAreRefusedWithTheirCodes) {
  const std::string good = OnePageFile(fs_, name_);
  struct {
    const char* what;
    std::function<void(std::string&)> damage;
    int32_t code;
    bool repair;
  } const cases[] = {
      {"intact", [](std::string&) {}, 0, false},
      {"no signature", [](std::string& f) { f[3] = 'X'; }, 10470, false},
      {"empty", [](std::string& f) { f.clear(); }, 10470, false},
      {"head cut short", [](std::string& f) { f.resize(200); }, 20237, false},
      {"page size 40", [](std::string& f) { Poke<uint16_t>(f, 26, 40); }, 20237, false},
      {"page size 0", [](std::string& f) { Poke<uint16_t>(f, 26, 0); }, 20237, false},
      // Page data shorter than the header of the internal files that start in it.
      {"page size 49", [](std::string& f) { Poke<uint16_t>(f, 26, 49); }, 20237, false},
      {"extent 0", [](std::string& f) { Poke<uint16_t>(f, 28, 0); }, 20237, false},
      {"pages past the file", [](std::string& f) { Poke<int32_t>(f, 30, 7); }, 20237, false},
      {"negative total", [](std::string& f) { Poke<int32_t>(f, 30, -1); }, 20237, false},
      {"last used past total", [](std::string& f) { Poke<int32_t>(f, 34, 6); }, 20237, false},
      {"crypto size", [](std::string& f) { Poke<int16_t>(f, 76, 279); }, 20237, false},
      {"locked-bytes size", [](std::string& f) { Poke<int16_t>(f, 356, 2); }, 20237, false},
      {"commit cut", [](std::string& f) { f[42] = 1; }, 0, true},
      {"version 2.5", [](std::string& f) { Poke<double>(f, 18, 2.5); }, 0, true},
      {"version 2.99", [](std::string& f) { Poke<double>(f, 18, 2.99); }, 0, false},
      {"version 7.8", [](std::string& f) { Poke<double>(f, 18, 7.8); }, 0, false},
      {"version 1", [](std::string& f) { Poke<double>(f, 18, 1.0); }, 0, true},
      {"version just above 7.8", [](std::string& f) { Poke<double>(f, 18, 7.800001); }, 20237,
       false},
      {"version 8", [](std::string& f) { Poke<double>(f, 18, 8.0); }, 20237, false},
      {"version 0", [](std::string& f) { Poke<double>(f, 18, 0.0); }, 20237, false},
      {"version -2", [](std::string& f) { Poke<double>(f, 18, -2.0); }, 20237, false},
      {"version NaN",
       [](std::string& f) { Poke<double>(f, 18, std::numeric_limits<double>::quiet_NaN()); }, 20237,
       false},
      {"version infinite",
       [](std::string& f) { Poke<double>(f, 18, std::numeric_limits<double>::infinity()); }, 20237,
       false},
      {"version huge", [](std::string& f) { Poke<double>(f, 18, 1e300); }, 20237, false},
      {"file longer than the head says", [](std::string& f) { f.append(4096 * 3, '\x55'); }, 0,
       false},
  };
  for (const auto& c : cases) {
    std::string f = good;
    c.damage(f);
    fs_.Put(name_, f);
    TOpen o;
    const int32_t code = CodeOf([&] { o = OpenDb(fs_, name_); });
    EXPECT_EQ(code, c.code) << c.what;
    if (code == 0) {
      EXPECT_EQ(o.repairNeeded, c.repair) << c.what;
      EXPECT_EQ(ValueOf(*o.pm, Session(1), 2), 42u) << c.what;
      o.pm->Close();
    }
  }
}

// A head whose last page in use reads -1 (every page freed, or damage) over a file whose maps
// still mark pages in use: the maps decide, and no page they hold is handed out again.
TEST_F(DiskPageManagerTest, AHeadCountingNoPageInUseKeepsTheMapsOfTheFile) {
  CreateDb(fs_, name_);
  std::vector<int32_t> held;
  {
    auto o = OpenDb(fs_, name_);
    for (int i = 0; i < 20; ++i) held.push_back(AddValue(*o.pm, Session(1), 100 + i));
    o.pm->ApplyChanges(Session(1));
    o.pm->Close();
  }
  std::string f = fs_.Contents(name_);
  Poke<int32_t>(f, 34, -1);
  fs_.Put(name_, f);
  auto o = OpenDb(fs_, name_);
  std::set<int32_t> added;
  for (int i = 0; i < 30; ++i) added.insert(AddValue(*o.pm, Session(2), 500 + i));
  o.pm->ApplyChanges(Session(2));
  for (size_t i = 0; i < held.size(); ++i) {
    EXPECT_EQ(added.count(held[i]), 0u) << held[i];
    EXPECT_TRUE(InUse(*o.pm, held[i])) << held[i];
    EXPECT_EQ(ValueOf(*o.pm, Session(3), held[i]), 100 + i) << held[i];
  }
  EXPECT_GE(o.pm->LastUsedPageNo(), *added.rbegin());
  o.pm->Close();
}

// Maps damaged so that they call a map page free (a PFS page's bits wiped, the first EAM
// page's bit cleared): the search refuses to hand the map page out, and the maps stay maps.
TEST_F(DiskPageManagerTest, MapsThatCallAMapPageFreeAreRefusedNotWrittenOver) {
  CreateDb(fs_, name_);
  std::vector<int32_t> held;
  {
    auto o = OpenDb(fs_, name_);
    for (int i = 0; i < 20; ++i) held.push_back(AddValue(*o.pm, Session(1), 100 + i));
    o.pm->ApplyChanges(Session(1));
    // A page freed in the middle, so that the search has a free page to look for.
    o.pm->RemovePage(Session(1), No(held[10]));
    o.pm->ApplyChanges(Session(1));
    held.erase(held.begin() + 10);
    o.pm->Close();
  }
  const std::string good = fs_.Contents(name_);
  const size_t pfsData = 380 + 40;
  const struct {
    const char* what;
    std::function<void(std::string&)> damage;
  } cases[] = {
      {"PFS bits wiped", [&](std::string& f) { std::memset(f.data() + pfsData, 0, 4056); }},
      {"EAM page's bit cleared", [&](std::string& f) { f[pfsData] = char(f[pfsData] & ~2); }},
  };
  for (const auto& c : cases) {
    std::string f = good;
    c.damage(f);
    fs_.Put(name_, f);
    auto o = OpenDb(fs_, name_);
    EXPECT_EQ(CodeOf([&] { AddValue(*o.pm, Session(2), 500); }), 30425) << c.what;
    o.pm->Close();
    const std::string after = fs_.Contents(name_);
    EXPECT_EQ(after.substr(380, 2 * 4096), f.substr(380, 2 * 4096)) << c.what;
    for (size_t i = 0; i < held.size(); ++i)
      EXPECT_EQ(after.substr(380 + size_t(held[i]) * 4096, 4096),
                good.substr(380 + size_t(held[i]) * 4096, 4096))
          << c.what << " page " << held[i];
  }
}

TEST_F(DiskPageManagerTest, AVersionItCannotReadIsNamedInTheErrorAndTheFileIsLeftAlone) {
  std::string f = OnePageFile(fs_, name_);
  Poke<double>(f, 18, 9.25);
  fs_.Put(name_, f);
  std::string message;
  try {
    OpenDb(fs_, name_);
  } catch (const qor::EQorException& e) {
    message = e.what();
  }
  EXPECT_NE(message.find("'" + name_ + "' has format version 9.25"), std::string::npos) << message;
  EXPECT_NE(message.find("up to 7.8"), std::string::npos) << message;
  EXPECT_EQ(fs_.Contents(name_), f);
  // Nothing stays open: the file can be replaced at once.
  CreateDb(fs_, name_);
}

TEST_F(DiskPageManagerTest, AHeadBehindOtherDataIsFoundAtAnyOffset) {
  const std::string good = OnePageFile(fs_, name_);
  for (size_t shift : {size_t(1), size_t(9984), size_t(2 * 9984 + 5), size_t(9990)}) {
    fs_.Put(name_, std::string(shift, 'z') + good);
    auto o = OpenDb(fs_, name_);
    EXPECT_EQ(o.pm->OffsetToDBHeader(), shift);
    EXPECT_EQ(o.pm->OffsetToFirstPage(), shift + 380);
    EXPECT_EQ(ValueOf(*o.pm, Session(1), 2), 42u);
    SetValue(*o.pm, Session(1), 2, 43);
    o.pm->ApplyChanges(Session(1));
    o.pm->Close();
    EXPECT_EQ(fs_.Contents(name_).substr(0, shift), std::string(shift, 'z'));
  }
}

TEST_F(DiskPageManagerTest, PasswordsUnderEveryCipher) {
  for (uint8_t alg = 0; alg <= 7; ++alg) {
    SCOPED_TRACE(int(alg));
    const TQorPassword pw{"segredo", static_cast<TQorCryptoAlgorithm>(alg)};
    const std::string f = OnePageFile(fs_, name_, pw);
    // The data on disk is not the plain pattern; the page header stays readable.
    EXPECT_EQ(f.substr(380, 4), "QORP");
    EXPECT_EQ(uint8_t(f[380 + 2 * 4096 + 20]), alg);
    EXPECT_EQ(CodeOf([&] { OpenDb(fs_, name_, {"errado", pw.CryptoAlgorithm}); }), 30445);
    // The stored algorithm wins over the caller's choice.
    auto o = OpenDb(fs_, name_, {"segredo", TQorCryptoAlgorithm(alg ^ 1)});
    EXPECT_EQ(ValueOf(*o.pm, Session(1), 2), 42u);
    o.pm->Close();
  }
  // A cipher number beyond the table enciphers nothing and says so.
  uint8_t buf[16] = {1, 2, 3};
  EXPECT_FALSE(qor::EncipherBufferByAlgorithm(8, buf, 16, "x"));
  EXPECT_EQ(buf[0], 1);
}

// An encrypted file whose "encrypted" mark in the head was zeroed opened as a plain one and
// then failed at its first enciphered page with a decompression error that named nothing of the
// cause. Its password check block shows what it is: the open is refused as damaged, with or
// without the password, and the file is left as it is. A plain file is untouched by the check.
TEST_F(DiskPageManagerTest, AnEncryptedFileThatLostItsMarkIsRefusedAsDamaged) {
  for (uint8_t alg : {uint8_t(0), uint8_t(5)}) {
    SCOPED_TRACE(int(alg));
    const TQorPassword pw{"segredo", static_cast<TQorCryptoAlgorithm>(alg)};
    std::string f = OnePageFile(fs_, name_, pw);
    f[43] = 0;
    fs_.Put(name_, f);
    for (const TQorPassword& given : {TQorPassword{}, pw}) {
      std::string message;
      EXPECT_EQ(CodeOf([&] {
                  try {
                    OpenDb(fs_, name_, given);
                  } catch (const qor::EQorException& e) {
                    message = e.what();
                    throw;
                  }
                }),
                20237);
      EXPECT_NE(message.find("'" + name_ + "' is damaged"), std::string::npos) << message;
      EXPECT_NE(message.find("not encrypted"), std::string::npos) << message;
    }
    EXPECT_EQ(fs_.Contents(name_), f);
    // The mark put back, it opens with its password again.
    f[43] = char(0xFF);
    fs_.Put(name_, f);
    auto o = OpenDb(fs_, name_, pw);
    EXPECT_EQ(ValueOf(*o.pm, Session(1), 2), 42u);
    o.pm->Close();
  }
  // A plain file: zeros there, nothing refused.
  OnePageFile(fs_, name_);
  auto o = OpenDb(fs_, name_);
  EXPECT_EQ(ValueOf(*o.pm, Session(1), 2), 42u);
  o.pm->Close();
}

// The data of page n of a 4096-byte-page file as the file holds it, and its header.
std::string StoredData(const std::string& f, int32_t n) {
  return f.substr(380 + size_t(n) * 4096 + 40, 4096 - 40);
}
qor::TQorDiskPageHeader StoredHeader(const std::string& f, int32_t n) {
  qor::TQorDiskPageHeader h;
  std::memcpy(&h, f.data() + 380 + size_t(n) * 4096, sizeof h);
  return h;
}
// Page data holding `value` as Put makes it.
std::string PlainData(uint64_t value) {
  std::string d(4096 - 40, '\0');
  for (size_t i = 0; i < d.size(); ++i) d[i] = static_cast<char>(value * 7 + i);
  std::memcpy(d.data(), &value, 8);
  std::memcpy(d.data() + d.size() - 8, &value, 8);
  return d;
}
std::string Coded(std::string d, uint8_t alg, const std::string& password, bool encode) {
  auto* p = reinterpret_cast<uint8_t*>(d.data());
  const bool ok = encode ? qor::EncipherBufferByAlgorithm(alg, p, int32_t(d.size()), password)
                         : qor::DecipherBufferByAlgorithm(alg, p, int32_t(d.size()), password);
  EXPECT_TRUE(ok);
  return d;
}

// The manager keys each algorithm once per open file, yet every page holds the bytes a cipher
// made afresh for that page makes (stored files depend on them), and a file whose pages were
// each enciphered by a fresh cipher reads back. Pages written over two commits in a mixed
// order and read back in another, under every algorithm.
TEST_F(DiskPageManagerTest, EncipheredPagesAreTheBytesOfAFreshCipherPerPage) {
  for (uint8_t alg = 0; alg <= 7; ++alg) {
    SCOPED_TRACE(int(alg));
    const TQorPassword pw{"segredo", static_cast<TQorCryptoAlgorithm>(alg)};
    CreateDb(fs_, name_, pw);
    std::vector<int32_t> pages;
    std::map<int32_t, uint64_t> values;
    {
      auto o = OpenDb(fs_, name_, pw);
      for (uint64_t v = 1; v <= 6; ++v) {
        pages.push_back(AddValue(*o.pm, Session(1), v));
        values[pages.back()] = v;
      }
      o.pm->ApplyChanges(Session(1));
      for (size_t i : {4, 0, 2, 5}) {
        SetValue(*o.pm, Session(1), pages[i], 10 + i);
        values[pages[i]] = 10 + i;
      }
      o.pm->ApplyChanges(Session(1));
      o.pm->Close();
    }
    {
      auto o = OpenDb(fs_, name_, pw);
      for (size_t i : {3, 5, 1, 0, 4, 2})
        EXPECT_EQ(ValueOf(*o.pm, Session(2), pages[i]), values[pages[i]]);
      o.pm->Close();
    }
    std::string f = fs_.Contents(name_);
    for (int32_t n : pages) {
      const std::string stored = StoredData(f, n);
      const std::string plain = PlainData(values[n]);
      EXPECT_EQ(StoredHeader(f, n).Cipherype, alg);
      EXPECT_EQ(Coded(plain, alg, "segredo", true), stored) << "page " << n;
      EXPECT_EQ(Coded(stored, alg, "segredo", false), plain) << "page " << n;
    }
    // Every page rewritten as the per-page cipher writes it: the manager reads them all.
    for (int32_t n : pages) {
      values[n] += 100;
      const std::string plain = PlainData(values[n]);
      qor::TQorDiskPageHeader h = StoredHeader(f, n);
      h.CRC32 = qor::CalculateCRC32(0, plain.data(), int32_t(plain.size()));
      std::memcpy(f.data() + 380 + size_t(n) * 4096, &h, sizeof h);
      const std::string coded = Coded(plain, alg, "segredo", true);
      std::memcpy(f.data() + 380 + size_t(n) * 4096 + 40, coded.data(), coded.size());
    }
    fs_.Put(name_, f);
    EXPECT_EQ(CodeOf([&] { OpenDb(fs_, name_, {"segredO", pw.CryptoAlgorithm}); }), 30445);
    auto o = OpenDb(fs_, name_, pw);
    for (size_t i : {2, 0, 5, 3, 1, 4})
      EXPECT_EQ(ValueOf(*o.pm, Session(1), pages[i]), values[pages[i]]);
    o.pm->Close();
  }
}

// One manager through files of other passwords and algorithms, one after another: each file's
// pages are enciphered under its own password and algorithm, and a wrong password is refused
// right after the right one opened the file.
TEST_F(DiskPageManagerTest, AManagerReopenedWithAnotherPasswordEnciphersWithIt) {
  const std::string other = "/data/other.qdb";
  const TQorPassword first{"primeira", TQorCryptoAlgorithm::craRijndael_128};
  const TQorPassword second{"segunda", TQorCryptoAlgorithm::craBlowfish};
  TQorDiskPageManager pm(fs_);
  pm.CreateAndOpenDatabase(name_, first, 4096, 8);
  const int32_t a = AddValue(pm, Session(1), 7);
  pm.ApplyChanges(Session(1));
  pm.CloseDatabase();
  CreateDb(fs_, other, second);
  bool readOnly = false, repair = false, multiUser = true;
  pm.OpenDatabase(other, second, readOnly, repair, false, multiUser);
  const int32_t b = AddValue(pm, Session(1), 8);
  pm.ApplyChanges(Session(1));
  pm.CloseDatabase();
  EXPECT_EQ(Coded(StoredData(fs_.Contents(name_), a), 0, "primeira", false), PlainData(7));
  EXPECT_EQ(Coded(StoredData(fs_.Contents(other), b), 4, "segunda", false), PlainData(8));
  // The first file again, with its password, then with the second's.
  pm.OpenDatabase(name_, first, readOnly, repair, false, multiUser);
  EXPECT_EQ(ValueOf(pm, Session(2), a), 7u);
  pm.CloseDatabase();
  EXPECT_EQ(CodeOf([&] {
              pm.OpenDatabase(name_, {"segunda", first.CryptoAlgorithm}, readOnly, repair, false,
                              multiUser);
            }),
            30445);
  pm.OpenDatabase(other, second, readOnly, repair, false, multiUser);
  EXPECT_EQ(ValueOf(pm, Session(3), b), 8u);
  pm.CloseDatabase();
}

// The password goes with the file: once it is closed, or an open or create failed, the manager
// holds it no longer (its ciphers' key material is wiped at the same moments).
TEST_F(DiskPageManagerTest, ThePasswordIsNotKeptOnceTheFileIsClosed) {
  const TQorPassword pw{"segredo com acentuação longa o bastante",
                        TQorCryptoAlgorithm::craBlowfish};
  TQorDiskPageManager pm(fs_);
  pm.CreateAndOpenDatabase(name_, pw, 4096, 8);
  EXPECT_EQ(pm.Password().Password, pw.Password);
  pm.CloseDatabase();
  EXPECT_EQ(pm.Password().Password, "");
  bool readOnly = false, repair = false, multiUser = true;
  pm.OpenDatabase(name_, pw, readOnly, repair, false, multiUser);
  EXPECT_EQ(pm.Password().Password, pw.Password);
  pm.CloseDatabase();
  EXPECT_EQ(pm.Password().Password, "");
  const TQorPassword wrong{"errado mas comprido o bastante", pw.CryptoAlgorithm};
  EXPECT_EQ(CodeOf([&] { pm.OpenDatabase(name_, wrong, readOnly, repair, false, multiUser); }),
            30445);
  EXPECT_EQ(pm.Password().Password, "");
  // A create refused by a cipher number beyond the table.
  const TQorPassword bad{"segredo", static_cast<TQorCryptoAlgorithm>(9)};
  EXPECT_NE(CodeOf([&] { pm.CreateAndOpenDatabase("/data/bad.qdb", bad, 4096, 8); }), 0);
  EXPECT_EQ(pm.Password().Password, "");
}

TEST_F(DiskPageManagerTest, AnEncipheredPageWithABadChecksumIsRefused) {
  const TQorPassword pw{"segredo", TQorCryptoAlgorithm::craTwofish_128};
  std::string f = OnePageFile(fs_, name_, pw);
  f[380 + 2 * 4096 + 100] ^= 1;
  fs_.Put(name_, f);
  auto o = OpenDb(fs_, name_, pw);
  EXPECT_EQ(CodeOf([&] { ValueOf(*o.pm, Session(1), 2); }), 30446);
  // A failed read is not cached: the next fetch fails the same way.
  EXPECT_EQ(CodeOf([&] { ValueOf(*o.pm, Session(1), 2); }), 30446);
  o.pm->Close();
}

// A page one opener holds in its cache and another opener changes is read again; when the new
// image fails its checksum (damage, or bytes caught while being written), that fetch and every
// later one is refused until the page is sound again. The failed bytes used to stay in the cache
// under the new stamp, so the second fetch handed them out as the page.
TEST_F(DiskPageManagerTest, APageReadAgainThatFailsItsChecksumIsRefusedAtEveryFetch) {
  const TQorPassword pw{"segredo", TQorCryptoAlgorithm::craBlowfish};
  CreateDb(fs_, name_, pw);
  auto a = OpenDb(fs_, name_, pw);
  auto b = OpenDb(fs_, name_, pw);
  const int32_t n = AddValue(*a.pm, Session(1), 1);
  a.pm->ApplyChanges(Session(1));
  EXPECT_EQ(ValueOf(*b.pm, Session(1), n), 1u);  // now cached in b
  SetValue(*a.pm, Session(1), n, 2);
  a.pm->ApplyChanges(Session(1));
  // One byte of the new image's enciphered data damaged on the disk.
  {
    auto h = fs_.Open(name_, files::TAccessMode::amReadWrite, files::TShareMode::smShareDenyNone,
                      files::TCreateMode::OpenExisting);
    ASSERT_NE(h, nullptr);
    const uint64_t at = a.pm->GetPagePosition(n) + 100;
    uint8_t byte = 0;
    size_t done = 0;
    ASSERT_TRUE(h->ReadAt(&byte, 1, at, done));
    byte ^= 0x10;
    ASSERT_TRUE(h->WriteAt(&byte, 1, at));
  }
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(CodeOf([&] { ValueOf(*b.pm, Session(1), n); }), 30446) << "fetch " << i;
  // Written whole again by the other opener: read as it now is.
  SetValue(*a.pm, Session(1), n, 3);
  a.pm->ApplyChanges(Session(1));
  EXPECT_EQ(ValueOf(*b.pm, Session(1), n), 3u);
  a.pm->Close();
  b.pm->Close();
}

TEST_F(DiskPageManagerTest, APageReadPastTheEndFails) {
  OnePageFile(fs_, name_);
  auto o = OpenDb(fs_, name_);
  EXPECT_EQ(CodeOf([&] { ValueOf(*o.pm, Session(1), 6); }), 20299);
  EXPECT_EQ(CodeOf([&] { ValueOf(*o.pm, Session(1), 600); }), 20299);
  o.pm->Close();
}

TEST_F(DiskPageManagerTest, PageRegionsAndObjectIDs) {
  OnePageFile(fs_, name_);
  auto o = OpenDb(fs_, name_);
  char buf[8];
  o.pm->ReadPageRegion(buf, 2, 4096 - 8, 8);
  EXPECT_EQ(CodeOf([&] { o.pm->ReadPageRegion(buf, 2, 4096 - 7, 8); }), 10476);
  EXPECT_EQ(CodeOf([&] { o.pm->WritePageRegion(buf, 2, 4096, 1); }), 10477);
  EXPECT_EQ(o.pm->GetNextObjectID(0, 0), 1);
  EXPECT_EQ(o.pm->GetNextObjectID(0, 0), 2);
  EXPECT_EQ(CodeOf([&] { o.pm->GetPagePosition(-1); }), 10471);
  o.pm->WriteEmptyPage(3);
  const std::string f = fs_.Contents(name_);
  EXPECT_EQ(f.substr(380 + 3 * 4096, 4), "QOR1");
  EXPECT_EQ(f[380 + 3 * 4096 + 8], 1);
  o.pm->Close();
}

TEST(DiskPageManagerFileTest, ASparseFilePast2GiBReadsAndWritesItsLastPage) {
  testsupport::ScratchDir dir;
  files::TPosixFileSystem fs;
  const std::string name = dir / "big.qdb";
  CreateDb(fs, name);
  // A head that names 600,000 pages, over a sparse file of that length.
  constexpr int32_t kTotal = 600000;
  {
    auto f = fs.Open(name, files::TAccessMode::amReadWrite, files::TShareMode::smShareDenyNone,
                     files::TCreateMode::OpenExisting);
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->WriteAt(&kTotal, 4, 30));
    const int32_t last = kTotal - 1;
    ASSERT_TRUE(f->WriteAt(&last, 4, 34));
    ASSERT_TRUE(f->SetSize(380 + uint64_t(kTotal) * 4096));
  }
  auto o = OpenDb(fs, name);
  const int32_t n = kTotal - 1;
  {
    qor::TQorPagePin p = o.pm->GetPage(Session(1), No(n), kAny, qor::TQorSynchronize::No);
    p->PageHeader()->PageType = uint16_t(kRecord);
    Put(p.get(), 77);
    p.MarkDirty();
  }
  o.pm->ApplyChanges(Session(1));
  o.pm->Close();
  o.pm.reset();
  auto r = OpenDb(fs, name);
  EXPECT_EQ(ValueOf(*r.pm, Session(1), n), 77u);
  EXPECT_GT(r.pm->GetPagePosition(n), uint64_t{1} << 31);
  r.pm->Close();
}

TEST(DiskPageManagerFileTest, AReadOnlyFileOpensReadsAndRefusesToWrite) {
  testsupport::ScratchDir dir;
  files::TPosixFileSystem fs;
  const std::string name = dir / "ro.qdb";
  CreateDb(fs, name);
  int32_t n;
  {
    auto o = OpenDb(fs, name);
    n = AddValue(*o.pm, Session(1), 5);
    o.pm->ApplyChanges(Session(1));
    o.pm->Close();
  }
  ASSERT_TRUE(fs.SetReadOnly(name, true));
  auto o = OpenDb(fs, name);
  EXPECT_TRUE(o.readOnly);
  EXPECT_FALSE(o.multiUser);
  EXPECT_EQ(ValueOf(*o.pm, Session(1), n), 5u);
  const int32_t id = o.pm->GetNextObjectID(0, 0);
  EXPECT_GE(id, 1);
  EXPECT_LT(id, 10001);
  SetValue(*o.pm, Session(1), n, 6);
  EXPECT_EQ(CodeOf([&] { o.pm->ApplyChanges(Session(1)); }), 41005);
  EXPECT_FALSE(fs.Exists(TQorDiskPageManager::JournalName(name)));
  o.pm->CancelChanges(Session(1));
  o.pm.reset();
  fs.SetReadOnly(name, false);
  auto r = OpenDb(fs, name);
  EXPECT_EQ(ValueOf(*r.pm, Session(1), n), 5u);
  r.pm->Close();
}

// The journal holds images of the file's pages, plain ones for a file without a password: it is
// made no more readable than the file (and as writable for a group that shares it), so a file
// kept private keeps its rows private. It was made readable by every user of the machine, and an
// exclusive opener keeps it, records and all, between its commits.
TEST(DiskPageManagerFileTest, TheJournalTakesThePermissionsOfTheFile) {
  namespace fsys = std::filesystem;
  using P = fsys::perms;
  testsupport::ScratchDir dir;
  files::TPosixFileSystem fs;
  const std::string name = dir / "private.qdb";
  const std::string journal = TQorDiskPageManager::JournalName(name);
  CreateDb(fs, name);
  for (const P mode : {P::owner_read | P::owner_write,
                       P::owner_read | P::owner_write | P::group_read | P::group_write}) {
    SCOPED_TRACE(int(mode));
    fsys::permissions(name, mode, fsys::perm_options::replace);
    auto o = OpenDb(fs, name, {}, true, false);
    const int32_t n = AddValue(*o.pm, Session(1), 9);
    o.pm->ApplyChanges(Session(1));
    ASSERT_TRUE(fsys::exists(journal)) << "kept by the exclusive opener";
    EXPECT_EQ(fsys::status(journal).permissions(), mode);
    SetValue(*o.pm, Session(1), n, 10);
    o.pm->ApplyChanges(Session(1));
    EXPECT_EQ(fsys::status(journal).permissions(), mode);
    o.pm->Close();
    o.pm->CloseDatabase();
    EXPECT_FALSE(fsys::exists(journal));
  }
}

// ---- several sessions against a model ----

TEST_F(DiskPageManagerTest, SeededSessionsAgreeWithAReferenceMap) {
  CreateDb(fs_, name_, {}, 1024, 4);
  auto o = OpenDb(fs_, name_);
  TQorDiskPageManager& pm = *o.pm;
  std::mt19937 g(4848);
  std::map<int32_t, uint64_t> committed;  // page -> value
  struct TPending {
    std::map<int32_t, uint64_t> values;
    std::set<int32_t> added, removed;
  };
  std::map<int32_t, TPending> pending;  // by session
  std::map<int32_t, int32_t> owner;     // page -> session that changed it (one at a time)
  uint64_t next = 1;
  for (int step = 0; step < 4000; ++step) {
    const int32_t s = 1 + int32_t(g() % 3);
    TPending& mine = pending[s];
    const uint32_t op = g() % 20;
    if (op < 7) {
      const uint64_t v = next++;
      const int32_t n = AddValue(pm, Session(s), v);
      ASSERT_EQ(committed.count(n), 0u) << "a page in use handed out again: " << n;
      ASSERT_EQ(owner.count(n), 0u);
      mine.values[n] = v;
      mine.added.insert(n);
      owner[n] = s;
    } else if (op < 12 && !committed.empty()) {
      auto it = std::next(committed.begin(), long(g() % committed.size()));
      if (owner.count(it->first) && owner[it->first] != s) continue;
      if (mine.removed.count(it->first)) continue;
      const uint64_t v = next++;
      SetValue(pm, Session(s), it->first, v);
      mine.values[it->first] = v;
      owner[it->first] = s;
    } else if (op < 14 && !committed.empty()) {
      auto it = std::next(committed.begin(), long(g() % committed.size()));
      if (owner.count(it->first) && owner[it->first] != s) continue;
      pm.RemovePage(Session(s), No(it->first));
      mine.removed.insert(it->first);
      owner[it->first] = s;
    } else if (op < 18) {
      pm.ApplyChanges(Session(s));
      for (auto& [n, v] : mine.values) committed[n] = v;
      for (int32_t n : mine.removed) committed.erase(n);
      for (auto it = owner.begin(); it != owner.end();)
        it = it->second == s ? owner.erase(it) : std::next(it);
      pending.erase(s);
    } else {
      pm.CancelChanges(Session(s));
      for (auto it = owner.begin(); it != owner.end();)
        it = it->second == s ? owner.erase(it) : std::next(it);
      pending.erase(s);
    }
    if (step % 400 == 399) {
      for (const auto& [n, v] : committed) {
        if (owner.count(n)) continue;
        ASSERT_EQ(ValueOf(pm, Session(9), n), v) << n;
        ASSERT_TRUE(InUse(pm, n)) << n;
      }
    }
  }
  for (int32_t s = 1; s <= 3; ++s) pm.CancelChanges(Session(s));
  pm.Close();
  o.pm.reset();
  auto r = OpenDb(fs_, name_);
  std::set<int32_t> used;
  for (const auto& [n, v] : committed) {
    EXPECT_EQ(ValueOf(*r.pm, Session(1), n), v) << n;
    used.insert(n);
  }
  // The maps hold exactly the committed pages and the maps themselves.
  auto* fsm = r.pm->FreeSpaceManager();
  for (int32_t n = 0; n < r.pm->TotalPageCount(); ++n)
    EXPECT_EQ(InUse(*r.pm, n), used.count(n) > 0 || fsm->IsSystemPage(n)) << n;
  EXPECT_EQ(r.pm->LastUsedPageNo(), used.empty() ? -1 : *used.rbegin());
  r.pm->Close();
}

}  // namespace
}  // namespace disktest
