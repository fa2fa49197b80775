// The page manager against a storage that fails: every write and sync call of seeded commit
// histories is made to fail in turn (plain failure, torn write, disk gone), and the manager must
// refuse further work, keep the failed commit's pages unwritten as far as it reports, give back
// what the session added, and leave a storage that, opened again, holds the last finished commit.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <set>

#include "engine/core/Pages.h"
#include "engine/core/QorErrors.h"
#include "engine/core/QorException.h"
#include "tests/engine/core/NativeCode.h"
#include "tests/support/engine/PageStorageDouble.h"

namespace qor {
namespace {

using enginetest::CodeOf;
using pagetest::TMemoryStorage;

constexpr TQorSessionID kWriter{1}, kReader{2};
constexpr auto kRecord = TQorPageType::ptTableRecord;

// A value at both ends of a page's data, so that a torn page reads as neither old nor new.
void Put(TQorPage* p, uint64_t v) {
  std::memcpy(p->PageData(), &v, 8);
  std::memcpy(p->PageData() + p->PageDataSize() - 8, &v, 8);
}
void Put(const TQorPagePin& p, uint64_t v) {
  Put(p.get(), v);
}
uint64_t Get(const TQorPage* p) {
  uint64_t a, b;
  std::memcpy(&a, p->PageData(), 8);
  std::memcpy(&b, p->PageData() + p->PageDataSize() - 8, 8);
  return a == b ? a : ~uint64_t{0};
}
uint64_t Get(const TQorPagePin& p) {
  return Get(p.get());
}

struct TOutcome {
  int64_t calls = 0;    // storage calls made by the whole history
  bool failed = false;  // whether an injected fault stopped it
};

// Runs `commits` seeded commits of one writer, with a reader filling the cache between them.
// With a fault set, checks everything the failure promises and stops at it.
TOutcome RunHistory(uint32_t seed, int commits, const pagetest::TStorageFaults& faults) {
  TOutcome out;
  auto m = std::make_unique<TMemoryStorage>(true, 4);
  m->Faults = faults;
  std::mt19937 g(seed);
  std::map<int32_t, uint64_t> committed;
  uint64_t next = 1;
  auto any = [&](const std::map<int32_t, uint64_t>& from) {
    return std::next(from.begin(), static_cast<long>(g() % from.size()))->first;
  };
  for (int c = 0; c < commits; ++c) {
    if (!committed.empty()) {
      const int32_t n = any(committed);
      TQorPagePin p = m->GetPage(kReader, static_cast<TQorPageNo>(n), kRecord, TQorSynchronize::No);
      EXPECT_EQ(Get(p), committed.at(n));
      p.Reset();
    }
    std::map<int32_t, uint64_t> pending;
    std::set<int32_t> added, removed;
    const int ops = 1 + static_cast<int>(g() % 5);
    for (int o = 0; o < ops; ++o) {
      const uint32_t kind = g() % 10;
      if (kind < 4 || committed.empty()) {
        TQorPagePin p = m->AddPage(kWriter, kRecord);
        const uint64_t v = next++;
        Put(p, v);
        pending[ToInt(p->PageNo())] = v;
        added.insert(ToInt(p->PageNo()));
        p.Reset();
      } else {
        const int32_t n = any(committed);
        if (removed.count(n)) continue;
        if (kind < 8) {
          TQorPagePin p =
              m->GetPage(kWriter, static_cast<TQorPageNo>(n), kRecord, TQorSynchronize::No);
          const uint64_t v = next++;
          Put(p, v);
          p.MarkDirty();
          pending[n] = v;
          p.Reset();
        } else {
          m->RemovePage(kWriter, static_cast<TQorPageNo>(n));
          removed.insert(n);
        }
      }
    }
    try {
      m->ApplyChanges(kWriter);
    } catch (const EQorException& e) {
      out.failed = true;
      EXPECT_EQ(e.Kind(), TQorErrorKind::IO) << e.what();
      EXPECT_TRUE(m->Failed());
      // Every later change raises, for either session, and so does a retry.
      const TQorPageNo some = static_cast<TQorPageNo>(committed.empty() ? 0 : any(committed));
      const int32_t refused = err::PageManagerFailed;
      EXPECT_EQ(CodeOf([&] { m->ApplyChanges(kWriter); }), refused);
      EXPECT_EQ(CodeOf([&] { m->AddPage(kReader, kRecord); }), refused);
      EXPECT_EQ(CodeOf([&] { m->RemovePage(kReader, some); }), refused);
      EXPECT_EQ(CodeOf([&] { m->GetPage(kReader, some, kRecord, TQorSynchronize::No); }), refused);
      // No page of the failed commit is reported written: each is still the session's, dirty,
      // and none is in the shared cache as a clean copy.
      const TQorSessionPageInfo* info = m->FindSession(kWriter);
      EXPECT_EQ(info->DirtyPages.Count(), static_cast<int32_t>(pending.size()));
      for (const auto& [n, v] : pending) {
        const TQorPage* p = info->DirtyPages.Find(static_cast<TQorPageNo>(n));
        EXPECT_TRUE(p != nullptr && p->IsDirty()) << "page " << n;
        EXPECT_EQ(m->SharedPages().Find(static_cast<TQorPageNo>(n)), nullptr) << "page " << n;
      }
      EXPECT_EQ(info->AddedPageNumbers.ItemCount(), static_cast<int32_t>(added.size()));
      // Rollback gives the added numbers back and keeps the removed ones.
      m->CancelChanges(kWriter);
      for (int32_t n : added) EXPECT_FALSE(m->IsAllocated(n)) << "page " << n;
      EXPECT_EQ(m->AllocatedCount(), committed.size());
      m->Close();
      // Opened again: exactly the last finished commit.
      auto reopened = m->Reopen();
      m.reset();
      EXPECT_FALSE(reopened->Failed());
      for (const auto& [n, v] : committed) {
        TQorPagePin p =
            reopened->GetPage(kReader, static_cast<TQorPageNo>(n), kRecord, TQorSynchronize::No);
        EXPECT_EQ(Get(p), v) << "page " << n;
        p.Reset();
      }
      // And it takes work again.
      TQorPagePin p = reopened->AddPage(kWriter, kRecord);
      Put(p, 7);
      p.Reset();
      EXPECT_NO_THROW(reopened->ApplyChanges(kWriter));
      reopened->Close();
      return out;
    }
    for (const auto& [n, v] : pending) committed[n] = v;
    for (int32_t n : removed) committed.erase(n);
  }
  out.calls = m->Faults.Calls;
  m->Close();
  // Without a fault the storage opened again holds everything.
  auto reopened = m->Reopen();
  for (const auto& [n, v] : committed) {
    TQorPagePin p =
        reopened->GetPage(kReader, static_cast<TQorPageNo>(n), kRecord, TQorSynchronize::No);
    EXPECT_EQ(Get(p), v) << "page " << n;
    p.Reset();
  }
  reopened->Close();
  return out;
}

TEST(PageFaultsTest, EveryStorageCallOfSeededCommitsFailsSafely) {
  constexpr int kCommits = 8;
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    const TOutcome clean = RunHistory(seed, kCommits, {});
    ASSERT_FALSE(clean.failed);
    ASSERT_GT(clean.calls, kCommits);
    for (int64_t at = 1; at <= clean.calls; ++at)
      for (int mode = 0; mode < 3; ++mode) {
        SCOPED_TRACE("seed " + std::to_string(seed) + ", call " + std::to_string(at) + ", mode " +
                     std::to_string(mode));
        pagetest::TStorageFaults f;
        f.FailAtCall = at;
        f.TearWrites = mode == 1;
        f.StopAfter = mode == 2;
        const TOutcome faulted = RunHistory(seed, kCommits, f);
        ASSERT_TRUE(faulted.failed);
        if (::testing::Test::HasFailure()) return;
      }
  }
}

// A commit the manager refuses before it writes (a page still held) leaves it working.
TEST(PageFaultsTest, RefusedCommitWritesNothingAndDoesNotFail) {
  TMemoryStorage m(true);
  TQorPagePin held = m.AddPage(kWriter, kRecord);
  TQorPagePin other = m.AddPage(kWriter, kRecord);
  other.Reset();
  EXPECT_EQ(CodeOf([&] { m.ApplyChanges(kWriter); }), 20086);
  EXPECT_EQ(m.Writes, 0);
  EXPECT_FALSE(m.Failed());
  held.Reset();
  m.ApplyChanges(kWriter);
  EXPECT_EQ(m.Writes, 2);
  EXPECT_EQ(m.Syncs, 1);
  m.Close();
}

}  // namespace
}  // namespace qor
