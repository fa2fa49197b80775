#include "engine/core/Pages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <set>

#include "engine/core/MemoryManager.h"
#include "engine/core/QorException.h"
#include "tests/engine/core/CryptoTestSupport.h"
#include "tests/engine/core/NativeCode.h"
#include "tests/support/engine/PageStorageDouble.h"

namespace qor {
namespace {

using enginetest::CodeOf;

using pagetest::TMemoryStorage;

constexpr TQorSessionID S0{0}, S1{1}, S2{2};
constexpr auto kRecord = TQorPageType::ptTableRecord;
constexpr auto kNoSync = TQorSynchronize::No;

TQorPageNo Pn(int32_t n) {
  return static_cast<TQorPageNo>(n);
}

// Adds a committed page holding `value` in its first data bytes; returns its number.
TQorPageNo Committed(TMemoryStorage& m, TQorSessionID s, uint64_t value) {
  TQorPagePin p = m.AddPage(s, kRecord);
  std::memcpy(p->PageData(), &value, 8);
  const TQorPageNo n = p->PageNo();
  p.Reset();
  m.ApplyChanges(s);
  return n;
}

uint64_t Value(const TQorPage* p) {
  uint64_t v;
  std::memcpy(&v, p->PageData(), 8);
  return v;
}
uint64_t Value(const TQorPagePin& p) {
  return Value(p.get());
}

TEST(PagesTest, HeaderDefaultsAndNames) {
  TMemoryStorage m(true);
  TQorPagePin p = m.AddPage(S0, TQorPageType::ptTableIndex);
  const uint8_t* b = p->PageBuffer();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b), 4), "QORP");
  EXPECT_EQ(b[8] | b[9] << 8, 12);
  EXPECT_EQ(cryptotest::ToHex(b + 10, 4), "ffffffff");  // NextPageNo -1
  EXPECT_EQ(cryptotest::ToHex(b + 14, 8), "0000000000000000");
  EXPECT_EQ(cryptotest::ToHex(b + 22, 10), "ffffffffffffffff0000");  // ObjectID, RecordID
  EXPECT_EQ(cryptotest::ToHex(b + 32, 8), "0000000000000000");
  EXPECT_GE(p->PageHeader()->State, 0);
  EXPECT_LT(p->PageHeader()->State, PageStateRandomRange);
  EXPECT_EQ(p->PageData(), b + 40);
  EXPECT_EQ(p->PageDataSize(), 4056);
  p.Reset();
  m.CancelChanges(S0);
  EXPECT_STREQ(PageTypeName(TQorPageType::ptTableIndex), "TableIndex Page");
  EXPECT_STREQ(PageTypeName(TQorPageType::ptUnknown), "Unknown Page");
  EXPECT_STREQ(PageTypeName(TQorPageType::ptEAM), "EAM Page");
  TMemoryStorage plain(false);
  TQorPagePin q = plain.AddPage(S0, kRecord);
  EXPECT_EQ(q->PageData(), q->PageBuffer());
  EXPECT_EQ(q->PageDataSize(), 4096);
  EXPECT_EQ(q->PageBuffer()[0], 0);  // no header written into headerless pages
  q.Reset();
  plain.CancelChanges(S0);
}

TEST(SortedPageListTest, DeleteCompareAndLru) {
  TMemoryStorage m(false);
  TQorSortedPageList list;
  EXPECT_EQ(CodeOf([&] { list.Delete(Pn(3)); }), 20165);
  auto page = [&](int32_t n) {
    auto p = std::make_unique<TQorPage>(&m);
    p->SetPageNo(Pn(n));
    return p;
  };
  list.Insert(page(5));
  // One entry that is not the one asked for stays.
  EXPECT_EQ(CodeOf([&] { list.Delete(Pn(3)); }), 20166);
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(CodeOf([&] { list.Insert(page(5)); }), 40110);
  for (int n : {9, 1, 7}) list.Insert(page(n));
  EXPECT_EQ(list.At(0)->PageNo(), Pn(1));
  EXPECT_EQ(list.At(3)->PageNo(), Pn(9));
  list.UpdateLRU(list.Find(Pn(5)));
  std::vector<int32_t> order;
  for (TQorPage* p = list.FirstByLRU(); p; p = list.NextByLRU())
    order.push_back(ToInt(p->PageNo()));
  EXPECT_EQ(order, (std::vector<int32_t>{9, 1, 7, 5}));
  TQorPage other(&m);
  other.SetPageNo(Pn(2));
  EXPECT_EQ(CodeOf([&] { list.UpdateLRU(&other); }), 20167);
  EXPECT_EQ(list.Delete(Pn(7))->PageNo(), Pn(7));
  EXPECT_EQ(list.Find(Pn(7)), nullptr);

  TQorSortedPageList grow;
  const std::pair<int, int> steps[] = {
      {1, 2000}, {2001, 6000}, {6001, 14000}, {14001, 24000}, {24001, 34000}};
  for (auto [count, slots] : steps) {
    grow.SetSize(count);
    EXPECT_EQ(grow.AllocItemCount(), slots) << count;
  }
}

// The cache evicts the page returned longest ago, skips a page still held, and the buffer of an
// evicted page that it reuses is never one a holder still reads.
TEST(PagesTest, EvictsLeastRecentlyReturnedAndSparesHeldPages) {
  TMemoryStorage m(true, 10);
  std::vector<TQorPageNo> n;
  for (uint64_t v = 0; v < 6; ++v) n.push_back(Committed(m, S0, 100 + v));
  m.SetCapacity(0);
  m.GetPage(S0, n[5], kRecord, kNoSync).Reset();  // empties the cache
  ASSERT_EQ(m.SharedPages().Count(), 0);
  m.SetCapacity(3);
  auto read = [&](int i) { m.GetPage(S0, n[size_t(i)], kRecord, kNoSync).Reset(); };
  auto cached = [&] {
    std::vector<int32_t> order;
    for (TQorPage* p = m.SharedPages().Oldest(); p; p = TQorPageCache::Newer(p))
      order.push_back(ToInt(p->PageNo()));
    return order;
  };
  read(0);
  read(1);
  read(2);
  read(0);  // used again: now the most recent
  read(3);  // page 1 goes
  EXPECT_EQ(cached(), (std::vector<int32_t>{ToInt(n[2]), ToInt(n[0]), ToInt(n[3])}));
  TQorPagePin held = m.GetPage(S0, n[2], kRecord, kNoSync);
  const uint8_t* heldBuffer = held->PageBuffer();
  for (int i : {4, 5, 1, 4, 5, 1}) {
    TQorPagePin p = m.GetPage(S0, n[size_t(i)], kRecord, kNoSync);
    EXPECT_NE(p->PageBuffer(), heldBuffer) << i;
    EXPECT_EQ(Value(p), 100u + uint64_t(i));
  }
  EXPECT_EQ(Value(held), 102u);
  EXPECT_EQ(m.SharedPages().Find(n[2]), held.get());
  EXPECT_EQ(m.SharedPages().Count(), 3);
  held.Reset();
  m.Close();
}

TEST(PagesTest, GrantsSessionsAndCapacity) {
  TMemoryStorage m(true, 0);
  const TQorPageNo a = Committed(m, S0, 11);
  EXPECT_EQ(m.SharedPages().Count(), 0);  // capacity 0: nothing stays
  TQorPagePin p = m.GetPage(S0, a, kRecord, kNoSync);
  TQorPagePin again = m.GetPage(S0, a, TQorPageType::ptAny, kNoSync);
  EXPECT_EQ(p.get(), again.get());
  EXPECT_EQ(Value(p), 11u);
  EXPECT_EQ(CodeOf([&] { m.GetPage(S1, a, kRecord, kNoSync); }), 20090);
  p.Reset();
  EXPECT_EQ(m.SharedPages().Count(), 1);  // one grant still out
  EXPECT_EQ(CodeOf([&] { m.ApplyChanges(S0); }), 20152);
  again.Reset();
  EXPECT_EQ(m.SharedPages().Count(), 0);
  EXPECT_EQ(CodeOf([&] { m.GetPage(TQorSessionID::None, a, kRecord, kNoSync); }), 20186);
  // The stored type is checked when the page is read, unless asked for any type or repairing.
  EXPECT_EQ(CodeOf([&] { m.GetPage(S1, a, TQorPageType::ptTableBlob, kNoSync); }), 20153);
  EXPECT_EQ(m.SharedPages().Count(), 0);
  m.SetIgnoreCRCErrors(true);
  m.GetPage(S1, a, TQorPageType::ptTableBlob, kNoSync).Reset();
  m.SetIgnoreCRCErrors(false);
  EXPECT_EQ(CodeOf([&] { m.GetPage(S1, Pn(77), kRecord, kNoSync); }), 20299);
  m.Close();
}

// A pin returns its grant once, wherever it moved, and a change marked on it is committed; a
// change not marked is not.
TEST(PagesTest, PinsReturnTheirGrantOnceAndCarryTheChange) {
  TMemoryStorage m(true, 10);
  const TQorPageNo a = Committed(m, S0, 1);
  const TQorPageNo b = Committed(m, S0, 2);
  {
    TQorPagePin p = m.GetPage(S0, a, kRecord, kNoSync);
    EXPECT_EQ(p->UseCount(), 1);
    TQorPagePin moved = std::move(p);
    EXPECT_FALSE(p);
    std::vector<TQorPagePin> held;
    held.push_back(std::move(moved));
    held.push_back(m.GetPage(S0, a, kRecord, kNoSync));
    EXPECT_EQ(held[0]->UseCount(), 2);
    std::memset(held[0]->PageData(), 0, 8);
    held[0].MarkDirty();
    TQorPagePin q = m.GetPage(S0, b, kRecord, kNoSync);
    std::memset(q->PageData(), 0, 8);        // changed without MarkDirty: never written
    q = m.GetPage(S0, a, kRecord, kNoSync);  // assigning returns b's grant
    EXPECT_EQ(m.SharedPages().Find(b)->UseCount(), 0);
    EXPECT_EQ(q->UseCount(), 3);
  }
  m.ApplyChanges(S0);  // 20152 if a grant were still out
  auto reopened = m.Reopen();
  EXPECT_EQ(Value(reopened->GetPage(S0, a, kRecord, kNoSync)), 0u);
  EXPECT_EQ(Value(reopened->GetPage(S0, b, kRecord, kNoSync)), 2u);
  reopened->Close();
  m.Close();
}

TEST(PagesTest, FailedReadIsNotKept) {
  TMemoryStorage m(false, 10);
  const TQorPageNo a = Committed(m, S0, 42);
  m.CancelChanges(S0);
  // Evict the written copy so the next get reads the storage.
  m.SetCapacity(0);
  m.GetPage(S0, a, kRecord, kNoSync).Reset();
  m.SetCapacity(10);
  bool fail = true;
  m.FailRead = [&](TQorPageNo) { return fail; };
  EXPECT_EQ(CodeOf([&] { m.GetPage(S0, a, kRecord, kNoSync); }), 20299);
  EXPECT_EQ(m.SharedPages().Find(a), nullptr);
  fail = false;
  TQorPagePin p = m.GetPage(S0, a, kRecord, kNoSync);
  EXPECT_EQ(Value(p), 42u);
  p.Reset();
}

TEST(PagesTest, CommitRollbackAndRemoval) {
  TMemoryStorage m(true, 100);
  const TQorPageNo a = Committed(m, S0, 1);
  const TQorPageNo b = Committed(m, S0, 2);
  EXPECT_EQ(m.Writes, 2);

  // Changes stay in the session until commit; another session reads the stored content.
  TQorPagePin p = m.GetPage(S0, a, kRecord, kNoSync);
  uint64_t v = 100;
  std::memcpy(p->PageData(), &v, 8);
  p.MarkDirty();
  p.Reset();
  EXPECT_EQ(m.FindSession(S0)->DirtyPages.Count(), 1);
  TQorPagePin other = m.GetPage(S1, a, kRecord, kNoSync);
  EXPECT_EQ(Value(other), 1u);
  other.Reset();
  m.ApplyChanges(S0);
  // The committed page replaces the clean copy S1 read: the number is cached once, new content.
  EXPECT_EQ(Value(m.SharedPages().Find(a)), 100u);
  TQorPagePin fresh = m.GetPage(S1, a, kRecord, kNoSync);
  EXPECT_EQ(Value(fresh), 100u);
  fresh.Reset();

  // A page added and removed before commit is released and never written.
  const int writes = m.Writes;
  TQorPagePin added = m.AddPage(S0, kRecord);
  const TQorPageNo c = added->PageNo();
  added.Reset();
  m.RemovePage(S0, c);
  m.RemovePage(S0, c);  // listed once
  m.ApplyChanges(S0);
  EXPECT_EQ(m.Writes, writes);
  EXPECT_FALSE(m.IsAllocated(ToInt(c)));

  // Rollback frees the changes and releases the numbers allocated.
  TQorPagePin q = m.GetPage(S0, b, kRecord, kNoSync);
  q.MarkDirty();
  q.Reset();
  TQorPagePin n = m.AddPage(S0, kRecord);
  const TQorPageNo nn = n->PageNo();
  n.Reset();
  EXPECT_EQ(CodeOf([&] { m.Close(); }), 20097);
  m.CancelChanges(S0);
  EXPECT_FALSE(m.IsAllocated(ToInt(nn)));
  EXPECT_EQ(Value(m.GetPage(S0, b, kRecord, kNoSync).get()), 2u);

  // A dirty page still held at commit or rollback.
  TQorPagePin held = m.AddPage(S0, kRecord);
  EXPECT_EQ(CodeOf([&] { m.ApplyChanges(S0); }), 20086);
  EXPECT_EQ(CodeOf([&] { m.CancelChanges(S0); }), 20088);
  held.Reset();
  m.ApplyChanges(S0);
  m.Close();
}

// A rollback while the session still holds a page it changed is refused, and a refused rollback
// drops nothing: the changes stay whole for the rollback that follows, never half of them gone
// and the held change left to reach the next commit.
TEST(PagesTest, ARollbackWithAChangedPageHeldIsRefusedWhole) {
  TMemoryStorage m(false, 100);
  const TQorPageNo a = Committed(m, S0, 1);
  const TQorPageNo b = Committed(m, S0, 2);
  TQorPagePin pa = m.GetPage(S0, a, kRecord, kNoSync);
  const uint64_t ten = 10;
  std::memcpy(pa->PageData(), &ten, 8);
  pa.MarkDirty();
  pa.Reset();
  TQorPagePin added = m.AddPage(S0, kRecord);
  const TQorPageNo c = added->PageNo();
  added.Reset();
  ASSERT_LT(ToInt(a), ToInt(c));
  const TQorSessionPageInfo& info = *m.FindSession(S0);
  const uint64_t commits = m.CommitCount();

  // A page of the cache, changed while held: its change would survive the rollback.
  TQorPagePin held = m.GetPage(S0, b, kRecord, kNoSync);
  const uint64_t twenty = 20;
  std::memcpy(held->PageData(), &twenty, 8);
  held.MarkDirty();
  EXPECT_EQ(CodeOf([&] { m.CancelChanges(S0); }), 20088);
  EXPECT_EQ(info.DirtyPages.Count(), 2);
  held.Reset();
  EXPECT_EQ(info.DirtyPages.Count(), 3);

  // A page of the session's own changes, held: checked before any other change is dropped.
  held = m.GetPage(S0, c, kRecord, kNoSync);
  EXPECT_EQ(CodeOf([&] { m.CancelChanges(S0); }), 20088);
  EXPECT_EQ(info.DirtyPages.Count(), 3);
  EXPECT_EQ(info.AddedPageNumbers.ItemCount(), 1);
  EXPECT_EQ(Value(info.DirtyPages.Find(a)), 10u);
  EXPECT_EQ(m.CommitCount(), commits);
  held.Reset();

  // A page held but not changed is no obstacle.
  TQorPagePin reading = m.GetPage(S1, a, kRecord, kNoSync);
  m.CancelChanges(S0);
  EXPECT_FALSE(m.IsAllocated(ToInt(c)));
  reading.Reset();
  EXPECT_EQ(Value(m.GetPage(S0, a, kRecord, kNoSync)), 1u);
  EXPECT_EQ(Value(m.GetPage(S0, b, kRecord, kNoSync)), 2u);
  m.Close();
}

// A commit that releases a page another session still holds keeps that object alive until it
// is returned; a reused number never hands out the stale copy.
TEST(PagesTest, ReleasedPageHeldElsewhere) {
  TMemoryStorage m(false, 100);
  const TQorPageNo a = Committed(m, S0, 5);
  TQorPagePin holder = m.GetPage(S1, a, kRecord, kNoSync);
  m.RemovePage(S0, a);
  m.ApplyChanges(S0);
  EXPECT_EQ(m.SharedPages().Find(a), nullptr);
  EXPECT_EQ(Value(holder), 5u);  // still readable: not freed under the holder
  holder.MarkDirty();            // a change to a released page is dropped, never written
  const int writes = m.Writes;
  // The number is reused by a new page while the old copy is out.
  TQorPagePin reused = m.AddPage(S0, kRecord);
  EXPECT_EQ(reused->PageNo(), a);
  reused.Reset();
  holder.Reset();
  m.ApplyChanges(S1);
  m.ApplyChanges(S0);
  EXPECT_EQ(m.Writes, writes + 1);
  TQorPagePin p = m.GetPage(S1, a, kRecord, kNoSync);
  EXPECT_EQ(Value(p), 0u);
  p.Reset();
}

// A multi-user cache re-checks a shared page against the stored stamp: a changed stamp reads the
// page again, a released one keeps the content and takes the released stamp.
TEST(PagesTest, SynchronizeAgainstStoredStamp) {
  TMemoryStorage m(true, 10);
  m.SetMultiUser(true);
  const TQorPageNo a = Committed(m, S0, 7);
  TQorPagePin p = m.GetPage(S1, a, kRecord, TQorSynchronize::Allowed);
  const int32_t stamp = p->PageHeader()->State;
  p.Reset();
  // Another program writes the page: new content, next stamp.
  std::vector<uint8_t>& stored = m.StoredBytes(ToInt(a));
  const int32_t next = stamp + 1;
  std::memcpy(stored.data() + 4, &next, 4);
  const uint64_t v = 8;
  std::memcpy(stored.data() + 40, &v, 8);
  p = m.GetPage(S1, a, kRecord, kNoSync);
  EXPECT_EQ(Value(p), 7u);  // not re-checked unless allowed
  p.Reset();
  p = m.GetPage(S1, a, kRecord, TQorSynchronize::Allowed);
  EXPECT_EQ(Value(p), 8u);
  EXPECT_EQ(p->PageHeader()->State, next);
  p.Reset();
  m.StampReleased = true;
  p = m.GetPage(S1, a, kRecord, TQorSynchronize::Allowed);
  EXPECT_EQ(Value(p), 8u);
  EXPECT_EQ(p->PageHeader()->State, PageStateReleased);
  p.Reset();
}

// A page some session holds is never read again under it: its holder reads and changes that
// buffer. Another session is refused before anything is read, and the holder asking again keeps
// what it wrote.
TEST(PagesTest, SynchronizeLeavesAHeldPageAlone) {
  TMemoryStorage m(true, 10);
  m.SetMultiUser(true);
  const TQorPageNo a = Committed(m, S0, 7);
  TQorPagePin held = m.GetPage(S0, a, kRecord, TQorSynchronize::Allowed);
  const uint64_t mine = 9;
  std::memcpy(held->PageData(), &mine, 8);
  held.MarkDirty();
  // Another program writes the page meanwhile.
  std::vector<uint8_t>& stored = m.StoredBytes(ToInt(a));
  const int32_t next = held->PageHeader()->State + 1;
  std::memcpy(stored.data() + 4, &next, 4);
  const uint64_t theirs = 8;
  std::memcpy(stored.data() + 40, &theirs, 8);
  const int reads = m.Reads;
  EXPECT_EQ(CodeOf([&] { (void)m.GetPage(S1, a, kRecord, TQorSynchronize::Allowed); }), 20090);
  EXPECT_EQ(Value(held), 9u);
  TQorPagePin again = m.GetPage(S0, a, kRecord, TQorSynchronize::Allowed);
  EXPECT_EQ(again.get(), held.get());
  EXPECT_EQ(Value(held), 9u);
  EXPECT_EQ(m.Reads, reads);
  again.Reset();
  held.Reset();
  m.CancelChanges(S0);
}

TEST(PagesTest, EnlargeAndTableStates) {
  TMemoryStorage m(false, 10);
  TQorPage page(&m);
  EXPECT_EQ(CodeOf([&] { page.EnlargePageBuffer(5000); }), 20038);
  page.AllocPageBuffer();
  page.PageBuffer()[4095] = 9;
  EXPECT_EQ(CodeOf([&] { page.EnlargePageBuffer(4000); }), 20039);
  page.EnlargePageBuffer(6000);
  EXPECT_EQ(page.PageBuffer()[4095], 9);
  EXPECT_EQ(EngineMemoryManager().GetMemoryBufferSize(page.PageBuffer()), 6000);
  // A lent buffer becomes an owned copy.
  std::vector<uint8_t> lent(4096, 3);
  TQorPage borrowed(&m);
  borrowed.LendBuffer(lent.data());
  borrowed.EnlargePageBuffer(8192);
  EXPECT_TRUE(borrowed.OwnBuffer());
  EXPECT_EQ(borrowed.PageBuffer()[100], 3);
  EXPECT_EQ(lent[0], 3);

  int32_t state = 0;
  EXPECT_FALSE(page.GetTableState(TQorSessionID::System, state));
  page.SetTableState(S2, 77);
  EXPECT_TRUE(page.GetTableState(S2, state));
  EXPECT_EQ(state, 77);
  EXPECT_FALSE(page.GetTableState(S1, state));
  EXPECT_FALSE(page.GetTableState(TQorSessionID{9}, state));
}

// Random operations of three sessions against a plain model of committed and pending contents,
// with read failures injected; the cache never lists a number twice, stays within its
// capacity, and the engine's memory total ends where it began.
// The same storage with its page buffers from the pool.
class TPooledStorage : public TMemoryStorage {
 public:
  TPooledStorage(bool withHeader, int32_t cacheCapacity)
      : TMemoryStorage(withHeader, cacheCapacity) {
    UsePageBufferPool();
  }
};

// Pooled: after every commit and rollback (when nothing is held) the pool maps no more than its
// reserve, one slab being filled, and twice what its buffers in use need.
void RunModel(int32_t capacity, bool header, uint32_t seed, int operations, bool pooled = false) {
  const int64_t memBefore = EngineMemoryManager().TotalMemAllocated();
  {
    std::unique_ptr<TMemoryStorage> owner =
        pooled ? std::make_unique<TPooledStorage>(header, capacity)
               : std::make_unique<TMemoryStorage>(header, capacity);
    TMemoryStorage& m = *owner;
    size_t mostMapped = 0;
    auto checkPool = [&] {
      const TQorPageBufferPool* pool = m.BufferPool();
      if (!pooled) return;
      ASSERT_NE(pool, nullptr);
      mostMapped = std::max(mostMapped, pool->MappedBytes());
      const size_t slab = TQorPageBufferPool::SlabSize;
      EXPECT_LE(pool->MappedBytes(),
                (TQorPageBufferPool::ReserveSlabs + 1) * slab + 2 * pool->BuffersInUse() * 4096);
    };
    std::mt19937 g(seed);
    m.FailRead = [&](TQorPageNo) { return g() % 20 == 0; };
    struct Session {
      std::map<int32_t, uint64_t> pending;
      std::set<int32_t> added, removed;
    };
    std::map<int32_t, uint64_t> committed;
    Session ss[3];
    const TQorSessionID ids[3] = {S0, S1, S2};
    uint64_t next = 1;
    int failures = 0;
    // A session may change a page only when no other session has pending work on it.
    auto touchedByOther = [&](int s, int32_t n) {
      for (int o = 0; o < 3; ++o)
        if (o != s && (ss[o].pending.count(n) || ss[o].removed.count(n) || ss[o].added.count(n)))
          return true;
      return false;
    };
    // Committed numbers as a vector, rebuilt at commit, for picking pages at random.
    std::vector<int32_t> committedKeys;
    auto pick = [&](int s) {
      const size_t total = committedKeys.size() + ss[s].added.size();
      size_t r = g() % total;
      if (r < committedKeys.size()) return committedKeys[r];
      return *std::next(ss[s].added.begin(), static_cast<long>(r - committedKeys.size()));
    };
    auto expected = [&](int s, int32_t n) {
      auto it = ss[s].pending.find(n);
      return it != ss[s].pending.end() ? it->second : committed.at(n);
    };
    for (int op = 0; op < operations; ++op) {
      const int s = static_cast<int>(g() % 3);
      const TQorSessionID sid = ids[s];
      const uint32_t kind = g() % 100;
      const bool none = committedKeys.empty() && ss[s].added.empty();
      // Fewer allocations once the storage holds enough pages to keep the walks short.
      if (kind < (committed.size() > 600 ? 6u : 12u) || none) {  // allocate
        TQorPagePin p = m.AddPage(sid, kRecord);
        const int32_t n = ToInt(p->PageNo());
        ASSERT_FALSE(committed.count(n)) << "number handed out twice: " << n;
        for (const Session& o : ss) ASSERT_FALSE(o.added.count(n)) << n;
        const uint64_t v = next++;
        std::memcpy(p->PageData(), &v, 8);
        p.Reset();
        ss[s].added.insert(n);
        ss[s].pending[n] = v;
      } else if (kind < 75) {  // read, maybe change
        const int32_t n = pick(s);
        const bool change = kind >= 55 && !touchedByOther(s, n);
        const auto type = g() % 2 ? kRecord : TQorPageType::ptAny;
        TQorPagePin p;
        try {
          p = m.GetPage(sid, Pn(n), type, TQorSynchronize::Allowed);
        } catch (const EQorException& e) {
          ASSERT_EQ(e.NativeError(), 20299);
          ++failures;
          continue;
        }
        ASSERT_EQ(Value(p), expected(s, n)) << "page " << n << " op " << op;
        if (change) {
          const uint64_t v = next++;
          std::memcpy(p->PageData(), &v, 8);
          p->PageData()[p->PageDataSize() - 1] = static_cast<uint8_t>(v);
          p.MarkDirty();
          ss[s].pending[n] = v;
        }
        p.Reset();
      } else if (kind < 83) {  // release a page at commit
        const int32_t n = pick(s);
        if (touchedByOther(s, n)) continue;
        m.RemovePage(sid, Pn(n));
        ss[s].removed.insert(n);
      } else if (kind < 95) {  // commit
        m.ApplyChanges(sid);
        for (int32_t n : ss[s].removed) {
          committed.erase(n);
          ss[s].pending.erase(n);
        }
        for (const auto& [n, v] : ss[s].pending) committed[n] = v;
        ss[s] = Session{};
        committedKeys.clear();
        for (const auto& [n, v] : committed) committedKeys.push_back(n);
        checkPool();
      } else {  // roll back
        m.CancelChanges(sid);
        ss[s] = Session{};
        checkPool();
      }
      if (op % 500 == 0) {
        const TQorPageCache& cache = m.SharedPages();
        ASSERT_LE(cache.Count(), capacity);
        // The use order holds every cached page once, each found by its number.
        int32_t listed = 0;
        for (TQorPage* p = cache.Oldest(); p; p = TQorPageCache::Newer(p), ++listed) {
          ASSERT_EQ(cache.Find(p->PageNo()), p);
          ASSERT_EQ(p->UseCount(), 0);
        }
        ASSERT_EQ(listed, cache.Count());
        ASSERT_EQ(m.AllocatedCount(),
                  committed.size() + ss[0].added.size() + ss[1].added.size() + ss[2].added.size());
      }
    }
    EXPECT_GT(failures, 0);
    for (const TQorSessionID sid : ids) m.CancelChanges(sid);
    // Everything committed reads back through a cold path too.
    for (const auto& [n, v] : committed) {
      m.FailRead = nullptr;
      TQorPagePin p = m.GetPage(S0, Pn(n), kRecord, kNoSync);
      ASSERT_EQ(Value(p), v);
      p.Reset();
    }
    m.Close();
    // The pool served the pages, and goes with the last of them.
    if (pooled) {
      EXPECT_GT(mostMapped, 0u);
    }
    EXPECT_EQ(m.BufferPool(), nullptr);
  }
  EXPECT_EQ(EngineMemoryManager().TotalMemAllocated(), memBefore);
}

TEST(PagesModelTest, CapacityZero) {
  RunModel(0, true, 1, 100000);
}
TEST(PagesModelTest, CapacityThree) {
  RunModel(3, false, 2, 100000);
}
TEST(PagesModelTest, CapacityThousand) {
  RunModel(1000, true, 3, 100000);
}
TEST(PagesTest, PooledPagesOfABurstGoBackAndTheCachedOnesAreGathered) {
  constexpr int32_t kPages = 8000, kCapacity = 1000;
  TPooledStorage m(true, kCapacity);
  std::vector<TQorPageNo> pages;
  for (int32_t i = 0; i < kPages; ++i) {
    TQorPagePin p = m.AddPage(S1, kRecord);
    pages.push_back(p->PageNo());
  }
  m.ApplyChanges(S1);
  m.Close();  // the cache starts empty
  // Every page read and changed in a random order: the buffers of the pages the cache keeps
  // afterwards (the highest numbers) lie scattered over every slab of the burst.
  std::mt19937 g(11);
  std::vector<TQorPageNo> order = pages;
  std::shuffle(order.begin(), order.end(), g);
  for (const TQorPageNo n : order) {
    TQorPagePin p = m.GetPage(S1, n, kRecord, kNoSync);
    const uint64_t v = uint64_t(ToInt(n)) * 3 + 1;
    std::memcpy(p->PageData(), &v, 8);
    p.MarkDirty();
  }
  const TQorPageBufferPool& pool = *m.BufferPool();
  EXPECT_GE(pool.MappedBytes(), size_t(kPages) * 4096);
  m.ApplyChanges(S1);
  EXPECT_EQ(m.SharedPages().Count(), kCapacity);
  // The cached pages, and the spare page kept for the next read.
  EXPECT_GE(pool.BuffersInUse(), size_t(kCapacity));
  EXPECT_LE(pool.BuffersInUse(), size_t(kCapacity) + 1);
  EXPECT_LE(pool.MappedBytes(),
            (TQorPageBufferPool::ReserveSlabs + 1) * TQorPageBufferPool::SlabSize +
                2 * pool.BuffersInUse() * 4096);
  // The moved pages kept their contents and are still served from the cache.
  const int reads = m.Reads;
  for (int32_t i = kPages - kCapacity; i < kPages; ++i) {
    TQorPagePin p = m.GetPage(S1, pages[i], kRecord, kNoSync);
    ASSERT_EQ(Value(p), uint64_t(ToInt(pages[i])) * 3 + 1) << i;
  }
  EXPECT_EQ(m.Reads, reads);
  m.Close();
  EXPECT_EQ(m.BufferPool(), nullptr);
}

TEST(PagesModelTest, PooledBuffersCapacityThreeAndThousand) {
  RunModel(3, true, 4, 100000, true);
  RunModel(1000, false, 5, 100000, true);
}

// The cache's table against a plain map and use list, through inserts, deletes, touches and
// clears of numbers crowded together and spread apart (runs of neighbours, multiples of large
// powers of two, negatives), so that entries pile up on the same slots and deletions move the
// ones after them back: every number is found while cached and only then, in use order.
TEST(PagesTest, CacheTableMatchesAMapThroughInsertsAndDeletes) {
  TMemoryStorage m(true);
  std::mt19937 random(11);
  for (const int32_t spread : {1, 4096, 1 << 20, 7}) {
    TQorPageCache cache;
    std::map<int32_t, TQorPage*> model;
    std::vector<int32_t> order;  // oldest first
    auto number = [&] {
      const int32_t k = int32_t(random() % 600);
      return random() % 8 == 0 ? -1 - k : k * spread;
    };
    auto check = [&](int step) {
      ASSERT_EQ(cache.Count(), int32_t(model.size())) << step;
      for (const auto& [no, page] : model) ASSERT_EQ(cache.Find(Pn(no)), page) << no;
      std::vector<int32_t> seen;
      for (TQorPage* p = cache.Oldest(); p; p = TQorPageCache::Newer(p))
        seen.push_back(ToInt(p->PageNo()));
      ASSERT_EQ(seen, order) << step;
    };
    for (int step = 0; step < 6000; ++step) {
      const int32_t no = number();
      const auto it = model.find(no);
      const int op = int(random() % 10);
      if (it == model.end()) {
        if (op < 6) {
          auto page = std::make_unique<TQorPage>(&m);
          page->SetPageNo(Pn(no));
          model[no] = page.get();
          cache.Insert(std::move(page));
          order.push_back(no);
        } else {
          EXPECT_EQ(cache.Find(Pn(no)), nullptr) << no;
          EXPECT_EQ(CodeOf([&] { cache.Delete(Pn(no)); }), 20166);
        }
      } else if (op < 5) {
        std::unique_ptr<TQorPage> page = cache.Delete(Pn(no));
        EXPECT_EQ(page.get(), it->second);
        model.erase(it);
        std::erase(order, no);
      } else if (op < 8) {
        cache.Touch(it->second);
        std::erase(order, no);
        order.push_back(no);
      } else {
        auto twin = std::make_unique<TQorPage>(&m);
        twin->SetPageNo(Pn(no));
        EXPECT_EQ(CodeOf([&] { cache.Insert(std::move(twin)); }), 40110);
      }
      if (step % 97 == 0) check(step);
      if (step == 3000) {
        cache.Clear();
        model.clear();
        order.clear();
      }
    }
    check(-1);
  }
}

}  // namespace
}  // namespace qor
