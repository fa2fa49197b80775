// The temporary engine's stores: records through the cache, the pending page and the file in
// insertion order; index pages past the memory share in the page file; the free-memory seam;
// no file left in the temporary folder, also when a process that spilled is killed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/core/MemoryManager.h"
#include "engine/core/QorErrors.h"
#include "engine/storage/TemporaryStores.h"
#include "tests/engine/storage/RecordManagerContract.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace qor;
namespace fs = std::filesystem;

constexpr TQorSessionID S0{0};

// Returns the native error code of an engine exception, or 0 when nothing was thrown, so a check
// against a nonzero code also fails if the call unexpectedly succeeds. Exceptions of other types
// pass through to the test.
int32_t CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EQorException& e) {
    return e.NativeError();
  }
  return 0;
}

// Sets the free memory the engines see for a scope.
class ScopedFreeMemory {
 public:
  // SetFreeMemorySource hands back the source it replaces, and the destructor installs that one
  // again. Nested scopes must therefore end in reverse order, as locals do. The figure has to be
  // set before a store is built, because the tests expect the store's memory share to follow from
  // it.
  explicit ScopedFreeMemory(int64_t bytes)
      : previous_(SetFreeMemorySource([bytes] { return bytes; })) {}
  ~ScopedFreeMemory() { SetFreeMemorySource(previous_); }

 private:
  TQorFreeMemorySource previous_;
};

// A temporary folder of the test's own, so that files left behind can be counted.
class ScopedTempFolder {
 public:
  ScopedTempFolder() {
    const char* old = std::getenv("TMPDIR");
    // Copied before setenv runs, since changing the variable may invalidate the pointer getenv
    // returned.
    if (old) old_ = old;
    // Keeps an unset variable apart from one set to an empty string, so the destructor can restore
    // either state exactly.
    hadOld_ = old != nullptr;
    setenv("TMPDIR", dir_.Path().c_str(), 1);
  }
  // The body runs before dir_ is destroyed, so TMPDIR no longer points at the scratch folder when
  // that goes away.
  ~ScopedTempFolder() {
    if (hadOld_)
      setenv("TMPDIR", old_.c_str(), 1);
    else
      unsetenv("TMPDIR");
  }
  // Counts direct entries without descending into subfolders.
  size_t Entries() const {
    return size_t(std::distance(fs::directory_iterator(dir_.Path()), fs::directory_iterator()));
  }

 private:
  testsupport::ScratchDir dir_;
  std::string old_;
  bool hadOld_ = false;
};

constexpr int32_t kRecSize = 100;

// The first 8 bytes hold the number itself and the rest a fill byte derived from it, so a reader
// can check both ends of a record. For 517 the fill is 517 * 7 = 3619, which is 35 modulo 256. The
// fill repeats after 256 records, so the number is what identifies a record. kRecSize must be at
// least 8.
std::vector<uint8_t> Rec(int64_t v) {
  std::vector<uint8_t> r(kRecSize, uint8_t(v * 7));
  std::memcpy(r.data(), &v, 8);
  return r;
}

int64_t ValueOf(const uint8_t* buffer) {
  int64_t v;
  std::memcpy(&v, buffer, 8);
  return v;
}

// RecordID goes in as the starting point and comes out as the record found, which is how n gets
// its value. Callers step through the store by passing n back as from after each grrOK.
TQorGetRecordResult Fetch(TQorTemporaryRecordManager& m, TQorGetRecordMode mode, int64_t from,
                          std::vector<uint8_t>& buffer, int64_t& n, bool first = false,
                          bool last = false) {
  // Zeroed on each call, so bytes left from an earlier fetch cannot pass for a record that was not
  // delivered.
  buffer.assign(kRecSize, 0);
  TQorNavigationInfo info;
  info.GetRecordMode = mode;
  info.RecordID = TQorTemporaryRecordManager::IdOf(from);
  info.RecordBuffer = buffer.data();
  info.FirstPosition = first;
  info.LastPosition = last;
  m.GetRecordBuffer(S0, info);
  n = TQorTemporaryRecordManager::NumberOf(info.RecordID);
  return info.GetRecordResult;
}

TEST(TemporaryRecordManager, LargerThanItsCacheReadsBackInInsertionOrderBothWays) {
  ScopedTempFolder folder;
  // A cache of 10 records; the rest goes through the pending page to the file.
  ScopedFreeMemory memory(10 * 10 * kRecSize);
  // Taken before the store exists and compared after the inner block has destroyed it, so engine
  // memory the store failed to return would show up as a difference.
  const int64_t memoryBefore = EngineMemoryManager().TotalMemAllocated();
  {
    TQorTemporaryRecordManager m(kRecSize, 4, 3, false);
    // The expected share is a tenth of the free memory: 10000 / 10 = 1000 bytes, or 10 records of
    // 100 bytes.
    EXPECT_EQ(m.MaxCachedRecordCount(), 10);
    const int64_t total = 1003;  // the last page holds three records, not yet in the file
    for (int64_t i = 0; i < total; ++i) {
      TQorPageItemID id{};
      ASSERT_TRUE(m.AddRecord(S0, Rec(i).data(), id));
      ASSERT_EQ(TQorTemporaryRecordManager::NumberOf(id), i);
    }
    EXPECT_EQ(m.CachedRecordCount(), 10);
    EXPECT_TRUE(m.HasFile());
    EXPECT_EQ(folder.Entries(), 0u) << "the file has no name while in use";
    std::vector<uint8_t> buffer;
    int64_t n = 0, from = 0, seen = 0;
    // The first call asks for the first position and later ones continue from the last number
    // found. Any result other than grrOK ends the loop, an error included, so the count check
    // after it is what proves that the walk was complete.
    for (auto r = Fetch(m, grmNext, 0, buffer, n, true); r == grrOK;
         r = Fetch(m, grmNext, from, buffer, n)) {
      ASSERT_EQ(n, seen);
      ASSERT_EQ(ValueOf(buffer.data()), seen);
      ASSERT_EQ(buffer[kRecSize - 1], uint8_t(seen * 7));
      from = n;
      ++seen;
    }
    EXPECT_EQ(seen, total) << "the last record included";
    for (auto r = Fetch(m, grmPrior, 0, buffer, n, false, true); r == grrOK;
         r = Fetch(m, grmPrior, from, buffer, n)) {
      // seen starts at 1003 and is lowered before the comparison, so the first record expected is
      // 1002 and the last is 0.
      ASSERT_EQ(ValueOf(buffer.data()), --seen);
      from = n;
    }
    EXPECT_EQ(seen, 0);
    // Appending after reading goes on where it stopped.
    TQorPageItemID id{};
    ASSERT_TRUE(m.AddRecord(S0, Rec(total).data(), id));
    EXPECT_EQ(Fetch(m, grmCurrent, total, buffer, n), grrOK);
    EXPECT_EQ(ValueOf(buffer.data()), total);
    // Jumps back from the newest record to one past the 10 cached ones, so random access does not
    // depend on the walk order.
    EXPECT_EQ(Fetch(m, grmCurrent, 517, buffer, n), grrOK);
    EXPECT_EQ(ValueOf(buffer.data()), 517);
    m.Empty(S0);
    EXPECT_FALSE(m.HasFile());
    EXPECT_EQ(Fetch(m, grmNext, 0, buffer, n, true), grrEOF);
  }
  EXPECT_EQ(EngineMemoryManager().TotalMemAllocated(), memoryBefore);
  EXPECT_EQ(folder.Entries(), 0u);
}

TEST(TemporaryRecordManager, EdgeCases) {
  struct TCase {
    const char* name;
    std::function<void()> run;
  };
  const TCase cases[] = {
      {"without temporary files the cache grows past the memory share",
       [] {
         ScopedFreeMemory memory(10 * 10 * kRecSize);
         TQorTemporaryRecordManager m(kRecSize, 10, 4, true);
         for (int i = 0; i < 500; ++i) {
           TQorPageItemID id{};
           ASSERT_TRUE(m.AddRecord(S0, Rec(i).data(), id));
         }
         EXPECT_EQ(m.CachedRecordCount(), 500);
         EXPECT_FALSE(m.HasFile());
       }},
      {"no memory share: every record goes to the file",
       [] {
         // A share of zero must still leave a working store: records are kept, with none of them
         // in the cache.
         ScopedFreeMemory memory(0);
         TQorTemporaryRecordManager m(kRecSize, 10, 4, false);
         TQorPageItemID id{};
         ASSERT_TRUE(m.AddRecord(S0, Rec(5).data(), id));
         ASSERT_TRUE(m.AddRecord(S0, Rec(6).data(), id));
         EXPECT_EQ(m.CachedRecordCount(), 0);
         std::vector<uint8_t> b;
         int64_t n;
         EXPECT_EQ(Fetch(m, grmCurrent, 0, b, n), grrOK);
         EXPECT_EQ(ValueOf(b.data()), 5);
       }},
      {"a memory share beyond one block is capped to one block",
       [] {
         // A tenth of 2^45 bytes is about 3.5 TB, far beyond one block. The two checks bracket the
         // cap: it fits in MaxBlockSize, yet holds more than 20000000 records of 100 bytes, that
         // is over 2000000000 bytes. No record is added.
         ScopedFreeMemory memory(int64_t(1) << 45);
         TQorTemporaryRecordManager m(kRecSize, 10, 4, false);
         EXPECT_LE(m.MaxCachedRecordCount() * kRecSize, TQorMemoryManager::MaxBlockSize);
         EXPECT_GT(m.MaxCachedRecordCount(), 20000000);
       }},
      {"records are never updated nor deleted",
       [] {
         TQorTemporaryRecordManager m(kRecSize, 10, 4, true);
         TQorPageItemID id{};
         ASSERT_TRUE(m.AddRecord(S0, Rec(1).data(), id));
         // Refusal is reported by the return value, not by an exception, and the fetch below shows
         // that the record still holds 1.
         EXPECT_FALSE(m.UpdateRecord(S0, Rec(2).data(), id));
         EXPECT_FALSE(m.DeleteRecord(S0, id));
         std::vector<uint8_t> b;
         int64_t n;
         EXPECT_EQ(Fetch(m, grmCurrent, 0, b, n), grrOK);
         EXPECT_EQ(ValueOf(b.data()), 1);
         // With record 0 alone in the store, number 1 does not exist, and asking for the current
         // record at the first position is an error as well. Stepping off either end gives grrBOF
         // or grrEOF instead.
         EXPECT_EQ(Fetch(m, grmCurrent, 1, b, n), grrError);
         EXPECT_EQ(Fetch(m, grmCurrent, 0, b, n, true), grrError);
         EXPECT_EQ(Fetch(m, grmPrior, 0, b, n), grrBOF);
         EXPECT_EQ(Fetch(m, grmNext, 0, b, n), grrEOF);
         // The record position counts from 1 while record numbers count from 0; an unknown record
         // gives -1.
         EXPECT_EQ(m.GetApproximateRecNo(S0, id), 1);
         EXPECT_EQ(m.GetApproximateRecNo(S0, TQorTemporaryRecordManager::IdOf(1)), -1);
       }},
      {"record size 0 is refused",
       [] { EXPECT_EQ(CodeOf([] { TQorTemporaryRecordManager m(0, 10, 4, true); }), 10124); }},
  };
  for (const TCase& c : cases) {
    // Names the failing case in the output. A failed ASSERT leaves just that case's lambda, so the
    // remaining cases still run.
    SCOPED_TRACE(c.name);
    c.run();
  }
}

TEST(TemporaryRecordManager, IdsHoldFortyEightBitNumbers) {
  TQorTemporaryRecordManager m(kRecSize, 10, 4, true);
  // The values sit on both sides of the 31-bit and 32-bit limits, where a signed or split
  // comparison would go wrong: 0xFFFFFFFF must sort before 0x100000000. The last one is 2^48 - 2
  // so that n + 1 still fits in 48 bits.
  for (int64_t n : {int64_t(0), int64_t(1), int64_t(0x7FFFFFFF), int64_t(0x80000000),
                    int64_t(0xFFFFFFFF), int64_t(0x100000000), (int64_t(1) << 48) - 2}) {
    const TQorPageItemID id = TQorTemporaryRecordManager::IdOf(n);
    EXPECT_EQ(TQorTemporaryRecordManager::NumberOf(id), n);
    EXPECT_EQ(m.CompareRecordID(id, TQorTemporaryRecordManager::IdOf(n + 1)), -1) << n;
    EXPECT_EQ(m.CompareRecordID(TQorTemporaryRecordManager::IdOf(n + 1), id), 1) << n;
  }
}

TEST(TemporaryRecordManager, NoFileIsLeftWhenAProcessThatSpilledIsKilled) {
  ScopedTempFolder folder;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(fds[0]);
    // A tenth of 1000 bytes is one record of 100 bytes and less than one page of 4096, so both
    // stores have to spill.
    ScopedFreeMemory memory(1000);
    TQorTemporaryRecordManager records(kRecSize, 10, 4, false);
    TQorPageItemID id{};
    for (int i = 0; i < 100; ++i) records.AddRecord(S0, Rec(i).data(), id);
    TQorTemporaryPageManager pages(false);
    for (int i = 0; i < 3; ++i) {
      TQorPagePin pin = pages.AddPage(S0, TQorPageType::ptTableIndex);
    }
    pages.ApplyChanges(S0);
    const char ok = (records.HasFile() && pages.HasFile()) ? 'y' : 'n';
    (void)!write(fds[1], &ok, 1);
    close(fds[1]);
    // Keeps both stores alive with their files open until the parent's signal arrives.
    pause();
    // Leaves without running destructors, so the child's copy of the folder object never cleans up
    // the parent's folder.
    _exit(0);
  }
  // With the parent's write end closed, a child that dies early makes the read below return at
  // once with answer still 0, so the test fails instead of hanging. Otherwise the read blocks
  // until the child has spilled, and the kill cannot come too soon.
  close(fds[1]);
  char answer = 0;
  (void)!read(fds[0], &answer, 1);
  close(fds[0]);
  kill(child, SIGKILL);
  int status = 0;
  // The folder is counted after the child has ended, when the system has closed its files.
  waitpid(child, &status, 0);
  EXPECT_EQ(answer, 'y') << "both stores spilled to files";
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(folder.Entries(), 0u);
}

// ---- pages -----------------------------------------------------------------------------------

class TTempPages : public TQorTemporaryPageManager {
 public:
  using TQorPageManager::SetCacheCapacity;
  explicit TTempPages(bool disable) : TQorTemporaryPageManager(disable) {}
  // Runs Close before any base destructor starts.
  ~TTempPages() override { Close(); }
  // Fills the page with 1024 copies of the tag, so Tag can test any aligned offset. The page
  // number is read while the pin is still held, and the pin is released before the changes are
  // applied.
  int32_t Add(uint32_t tag) {
    TQorPagePin pin = AddPage(S0, TQorPageType::ptTableIndex);
    for (int i = 0; i < 4096; i += 4) std::memcpy(pin->PageBuffer() + i, &tag, 4);
    const int32_t n = ToInt(pin->PageNo());
    pin.Reset();
    ApplyChanges(S0);
    return n;
  }
  // The default offset 4092 is the last four bytes of the page, so a page stored or read short
  // would be noticed. It is also the largest offset allowed.
  uint32_t Tag(int32_t n, int at = 4092) {
    TQorPagePin pin = GetPage(S0, TQorPageNo{n}, TQorPageType::ptAny, TQorSynchronize::No);
    uint32_t t;
    std::memcpy(&t, pin->PageBuffer() + at, 4);
    return t;
  }
  void Remove(int32_t n) {
    RemovePage(S0, TQorPageNo{n});
    ApplyChanges(S0);
  }
};

TEST(TemporaryPageManager, PagesPastTheMemoryShareLiveInThePageFile) {
  ScopedTempFolder folder;
  ScopedFreeMemory memory(4 * 4096 * 10);  // four memory pages
  {
    TTempPages pages(false);
    pages.SetCacheCapacity(0);
    // A tenth of the 163840 bytes is 16384, which is four pages of 4096.
    ASSERT_EQ(pages.MaxMemoryPageCount(), 4);
    std::vector<int32_t> numbers;
    for (uint32_t i = 0; i < 40; ++i) numbers.push_back(pages.Add(0xC0DE0000 + i));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(numbers[size_t(i)], i);
    // Memory pages are numbered 0 to 3; for the others the test relies on IsFilePage and not on
    // particular numbers.
    for (size_t i = 4; i < numbers.size(); ++i) EXPECT_TRUE(pages.IsFilePage(numbers[i]));
    EXPECT_EQ(pages.MemoryPages().PageCount(), 4);
    EXPECT_EQ(pages.PageCount(), 40);
    EXPECT_TRUE(pages.HasFile());
    // 40 pages less the 4 in memory leaves 36 in the file. The upper limit allows some extra
    // space, but not a file sized by large page numbers.
    EXPECT_GE(pages.FileSize(), 36 * 4096);
    EXPECT_LT(pages.FileSize(), 60 * 4096) << "the file holds file pages only";
    for (size_t i = 0; i < numbers.size(); ++i)
      EXPECT_EQ(pages.Tag(numbers[i]), 0xC0DE0000 + i) << i;
    // Released numbers come back, in memory and in the file.
    pages.Remove(numbers[1]);
    pages.Remove(numbers[20]);
    pages.Remove(numbers[9]);
    // The memory number is reused first. The file numbers then return as entry 9 before entry 20,
    // although 20 was released earlier.
    EXPECT_EQ(pages.Add(0xAAAA), numbers[1]);
    EXPECT_EQ(pages.Add(0xBBBB), numbers[9]);
    EXPECT_EQ(pages.Add(0xCCCC), numbers[20]);
    // Tests the front of the reused page, where the old tag 0xC0DE0009 must be gone.
    EXPECT_EQ(pages.Tag(numbers[9], 0), 0xBBBBu);
    // Page 1000 is not in use; reading and removing it report different codes.
    EXPECT_EQ(CodeOf([&] { pages.Tag(1000); }), 10396);
    EXPECT_EQ(CodeOf([&] { pages.Remove(1000); }), 41102);
    EXPECT_EQ(folder.Entries(), 0u);
  }
  EXPECT_EQ(folder.Entries(), 0u);
}

TEST(TemporaryPageManager, WithoutTemporaryFilesEveryPageStaysInMemory) {
  ScopedFreeMemory memory(2 * 4096 * 10);
  TTempPages pages(true);
  pages.SetCacheCapacity(0);
  // Numbers run on from 0 to 29 without a break, far past the share of two pages.
  for (uint32_t i = 0; i < 30; ++i) EXPECT_EQ(pages.Add(i), int32_t(i));
  EXPECT_FALSE(pages.HasFile());
  for (uint32_t i = 0; i < 30; ++i) EXPECT_EQ(pages.Tag(int32_t(i)), i);
}

// A seeded mix of adds, changes and releases against a map of page contents.
TEST(TemporaryPageManager, SeededModel) {
  ScopedFreeMemory memory(8 * 4096 * 10);
  TTempPages pages(false);
  pages.SetCacheCapacity(5);
  std::map<int32_t, uint32_t> model;
  // The fixed seed gives the same sequence on each run, so a failing step can be repeated.
  std::mt19937 rng(47);
  for (int step = 0; step < 3000; ++step) {
    // Half the steps add, a quarter release and a quarter check, so the store grows by about 750
    // pages over the run and soon passes its share of eight.
    const unsigned op = rng() % 4;
    // An empty model forces an add, which also keeps the modulo by model.size() below from
    // dividing by zero.
    if (op < 2 || model.empty()) {
      const uint32_t tag = rng();
      const int32_t n = pages.Add(tag);
      ASSERT_EQ(model.count(n), 0u) << "a number in use handed out again";
      model[n] = tag;
    } else {
      auto it = model.begin();
      std::advance(it, rng() % model.size());
      if (op == 2) {
        pages.Remove(it->first);
        model.erase(it);
      } else {
        ASSERT_EQ(pages.Tag(it->first), it->second);
      }
    }
    ASSERT_EQ(pages.PageCount(), int32_t(model.size()));
  }
  // Reads back the pages the random checks may have missed.
  for (const auto& [n, tag] : model) ASSERT_EQ(pages.Tag(n), tag);
}

TEST(TemporaryRecordManager, KeepsTheRecordStoreContractThroughCacheAndFile) {
  ScopedTempFolder folder;
  // A tenth of 120 bytes is 12, or two records of 6 bytes, so five of the seven records go past
  // the cache.
  ScopedFreeMemory memory(2 * 10 * 6);  // two records in the cache
  TQorTemporaryRecordManager store(6, 2, 1, false);
  std::vector<std::vector<uint8_t>> records;
  for (uint8_t i = 1; i <= 7; ++i) records.push_back({i, 0, i, 0, 0, i});
  storagetest::CheckRecordManagerContract(store, records, true);
  // Confirms that the contract really ran against a store with a file.
  EXPECT_TRUE(store.HasFile());
}

}  // namespace
