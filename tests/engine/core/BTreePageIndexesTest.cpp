#include "engine/core/BTreePageIndexes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/core/MemoryManager.h"
#include "engine/core/QorException.h"
#include "tests/engine/core/NativeCode.h"
#include "tests/support/engine/PageStorageDouble.h"

namespace {

using namespace qor;
using enginetest::CodeOf;

constexpr TQorSessionID S0{0};

TQorPageNo P(int32_t n) {
  return static_cast<TQorPageNo>(n);
}

// The stored value of a page, through the directory's own entry reads; -1 when absent.
template <class Base>
class TOpen : public Base {
 public:
  using Base::Base;
  int32_t Value(TQorPageNo pageNo) {
    TQorKeyPath position;
    if (!this->FindPageEntry(S0, pageNo, position)) return -1;
    return this->ReadEntryValue(S0, position);
  }
};
using TRecordDir = TOpen<TQorBTreeRecordPageIndex>;
using TBlobDir = TOpen<TQorBTreeBlobPageIndex>;

// A directory on its own storage (file pages with a header: 4056 data bytes, or small pages
// without one), its pages handed back when the test ends.
template <class Dir>
struct TFixture {
  explicit TFixture(uint16_t pageSize = 0)
      : storage(pageSize == 0 ? std::make_unique<pagetest::TMemoryStorage>(true)
                              : std::make_unique<pagetest::TSizedStorage>(pageSize)),
        dir(*storage) {
    dir.CreateIndex(S0);
  }
  ~TFixture() {
    storage->CancelChanges(S0);
    storage->Close();
  }
  std::unique_ptr<pagetest::TMemoryStorage> storage;
  Dir dir;
};

TEST(RecordPageDirectory, FindsPagesWithRoomAndCountsRecordsInPageOrder) {
  TFixture<TRecordDir> f;
  f.dir.SetMaxRecordsOnPage(10);
  f.dir.AddRecord(S0, P(5), 10);
  f.dir.AddRecord(S0, P(9), 3);
  TQorPageNo page{};
  ASSERT_TRUE(f.dir.FindPageForNewRecord(S0, page));
  EXPECT_EQ(page, P(9));
  f.dir.AddRecord(S0, P(9), 1);
  EXPECT_EQ(f.dir.Value(P(9)), 4);
  f.dir.Validate(S0, 14);

  // The space test looks at the stored count alone.
  f.dir.AddRecord(S0, P(9), 5);
  f.dir.AddRecord(S0, P(9), 2);
  EXPECT_EQ(f.dir.Value(P(9)), 11);
  EXPECT_EQ(CodeOf([&] { f.dir.AddRecord(S0, P(9), 1); }), 20106);
  EXPECT_FALSE(f.dir.FindPageForNewRecord(S0, page));

  // Counts 3 and 2: record numbers 0..4.
  f.dir.DeleteRecord(S0, P(5), 3);
  f.dir.DeleteRecord(S0, P(9), 2);
  struct Case {
    int64_t recNo;
    int32_t page, onPage;
  } cases[] = {{0, 5, 0}, {2, 5, 2}, {3, 9, 0}, {4, 9, 1}};
  for (const Case& c : cases) {
    int32_t onPage = -1;
    f.dir.GetRecordByRecNo(S0, c.recNo, page, onPage);
    EXPECT_EQ(page, P(c.page)) << c.recNo;
    EXPECT_EQ(onPage, c.onPage) << c.recNo;
    int64_t back = -1;
    f.dir.GetRecNoByRecord(S0, P(c.page), c.onPage, back);
    EXPECT_EQ(back, c.recNo);
  }
  int32_t onPage;
  EXPECT_EQ(CodeOf([&] { f.dir.GetRecordByRecNo(S0, 5, page, onPage); }), 20113);
  EXPECT_EQ(CodeOf([&] { f.dir.GetRecordByRecNo(S0, -1, page, onPage); }), err::PageDirectoryRecNo);

  // One record off page 9, then a count of 0 takes page 5 out.
  f.dir.DeleteRecord(S0, P(9), -1);
  EXPECT_EQ(f.dir.Value(P(9)), 1);
  f.dir.DeleteRecord(S0, P(5), 0);
  EXPECT_EQ(f.dir.Value(P(5)), -1);
  ASSERT_TRUE(f.dir.GetFirstRecordPage(S0, page));
  EXPECT_EQ(page, P(9));
  EXPECT_FALSE(f.dir.GetNextRecordPage(S0, P(9), page));
  f.dir.Validate(S0, 1);
  try {
    f.dir.Validate(S0, 7);
    ADD_FAILURE() << "no error";
  } catch (const EQorException& e) {
    EXPECT_EQ(e.NativeError(), 20292);
    EXPECT_NE(std::string(e.what()).find("RecordPageIndex.RecordCount=1, "
                                         "MostUpdated.RecordCount=7"),
              std::string::npos)
        << e.what();
  }
  f.dir.DeleteRecord(S0, P(9), -1);
  EXPECT_FALSE(f.dir.GetFirstRecordPage(S0, page));
  EXPECT_FALSE(f.dir.GetLastRecordPage(S0, page));
  EXPECT_EQ(CodeOf([&] { f.dir.GetRecordByRecNo(S0, 0, page, onPage); }), 20113);
}

// Room is looked for in the last leaf (from its end back) and the first leaf (from its start)
// only: a page with room elsewhere is not found, and the caller makes a new page.
// A remembered entry counts a record only when its leaf still names the page there with the
// value expected and room; every other place changes nothing.
TEST(RecordPageDirectory, ARememberedEntryCountsOnlyWhereTheLeafStillShowsIt) {
  TFixture<TRecordDir> f;
  f.dir.SetMaxRecordsOnPage(10);
  f.dir.AddRecord(S0, P(5), 10);
  f.dir.AddRecord(S0, P(9), 3);
  TQorPageNo page{};
  TQorKeyPathItem place{-1, 0, 0};
  ASSERT_TRUE(f.dir.FindPageForNewRecordAndCount(S0, page, &place));
  ASSERT_EQ(page, P(9));
  ASSERT_GE(place.PageNo, 0);
  ASSERT_EQ(f.dir.Value(P(9)), 4);
  const struct {
    const char* name;
    int32_t leaf, entry;
    TQorPageNo pageNo;
    int32_t expected;
  } refused[] = {
      {"another page's entry", place.PageNo, place.EntryNo - 1, P(9), 4},
      {"an entry past the leaf", place.PageNo, place.EntryNo + 1, P(9), 4},
      {"a negative entry", place.PageNo, -1, P(9), 4},
      {"another page number", place.PageNo, place.EntryNo, P(8), 4},
      {"a stale count", place.PageNo, place.EntryNo, P(9), 3},
      {"a full page", place.PageNo, place.EntryNo - 1, P(5), 10},
      {"no leaf", -1, place.EntryNo, P(9), 4},
  };
  for (const auto& c : refused) {
    EXPECT_FALSE(f.dir.CountRecordOnRememberedPage(S0, {c.leaf, c.entry, 0}, c.pageNo, c.expected))
        << c.name;
    EXPECT_EQ(f.dir.Value(P(9)), 4) << c.name;
    EXPECT_EQ(f.dir.Value(P(5)), 10) << c.name;
  }
  for (int32_t held = 4; held < 10; ++held)
    ASSERT_TRUE(f.dir.CountRecordOnRememberedPage(S0, place, P(9), held)) << held;
  EXPECT_FALSE(f.dir.CountRecordOnRememberedPage(S0, place, P(9), 10)) << "full";
  EXPECT_EQ(f.dir.Value(P(9)), 10);
  f.dir.Validate(S0, 20);
}

TEST(RecordPageDirectory, RoomIsLookedForInTheEdgeLeavesOnly) {
  TFixture<TRecordDir> f(128);  // 18 entries a leaf
  f.dir.SetMaxRecordsOnPage(5);
  for (int32_t p = 1; p <= 100; ++p) f.dir.AddRecord(S0, P(p), 5);
  TQorPageNo page{};
  EXPECT_FALSE(f.dir.FindPageForNewRecord(S0, page));
  struct Case {
    int32_t page;
    bool found;
  } cases[] = {{50, false}, {100, true}, {1, true}};
  for (const Case& c : cases) {
    f.dir.DeleteRecord(S0, P(c.page), -1);
    EXPECT_EQ(f.dir.FindPageForNewRecord(S0, page), c.found) << c.page;
    if (c.found) {
      EXPECT_EQ(page, P(c.page));
    }
    // Found and counted in one step: the same page, its record counted; none: nothing counted.
    TQorPageNo counted{};
    EXPECT_EQ(f.dir.FindPageForNewRecordAndCount(S0, counted), c.found) << c.page;
    if (c.found) {
      EXPECT_EQ(counted, P(c.page));
    } else {
      EXPECT_EQ(f.dir.Value(P(c.page)), 4);
      f.dir.AddRecord(S0, P(c.page), 1);
    }
    EXPECT_EQ(f.dir.Value(P(c.page)), 5);
  }
}

TEST(BlobPageDirectory, AllocatedSpaceAndRoomOnAFilePage) {
  TFixture<TBlobDir> f;
  ASSERT_EQ(f.storage->PageDataSize(), 4056);
  EXPECT_EQ(f.dir.GetBlobPageAllocatedSpace(S0, P(3)), -1);
  f.dir.AddBlob(S0, 100, P(3));
  f.dir.DeleteBlob(S0, 100, P(3));
  EXPECT_EQ(f.dir.GetBlobPageAllocatedSpace(S0, P(3)), -1);

  f.dir.AddBlob(S0, 4000, P(3));
  TQorPageNo page{};
  EXPECT_FALSE(f.dir.FindPageForNewBlob(S0, 54, page));  // 4054 is not below 4054
  ASSERT_TRUE(f.dir.FindPageForNewBlob(S0, 53, page));
  EXPECT_EQ(page, P(3));
  EXPECT_EQ(CodeOf([&] { f.dir.AddBlob(S0, 54, P(3)); }), 20106);
  f.dir.AddBlob(S0, 53, P(3));
  EXPECT_EQ(f.dir.GetBlobPageAllocatedSpace(S0, P(3)), 4053);
  f.dir.DeleteBlob(S0, 53, P(3));
  EXPECT_EQ(f.dir.GetBlobPageAllocatedSpace(S0, P(3)), 4000);
  // Found and counted in one step, or nothing counted.
  EXPECT_FALSE(f.dir.FindPageForNewBlobAndCount(S0, 54, page));
  EXPECT_EQ(f.dir.GetBlobPageAllocatedSpace(S0, P(3)), 4000);
  ASSERT_TRUE(f.dir.FindPageForNewBlobAndCount(S0, 53, page));
  EXPECT_EQ(page, P(3));
  EXPECT_EQ(f.dir.GetBlobPageAllocatedSpace(S0, P(3)), 4053);
}

// Values are 16 bits wide: what would wrap (a delta above the stored value, a sum past 65535,
// a negative delta) is refused and leaves the value as it was.
TEST(PageDirectories, ValuesThatWouldWrapAreRefused) {
  TFixture<TRecordDir> r;
  r.dir.SetMaxRecordsOnPage(1 << 20);
  r.dir.AddRecord(S0, P(4), 65535);
  r.dir.AddRecord(S0, P(6), 0);  // entered with nothing, as asked
  TFixture<TBlobDir> b;
  b.dir.AddBlob(S0, 10, P(8));
  struct Case {
    const char* what;
    std::function<void()> call;
    int32_t code;
  } cases[] = {
      {"sum past 65535", [&] { r.dir.AddRecord(S0, P(4), 1); }, err::PageValueOutOfRange},
      {"new page past 65535", [&] { r.dir.AddRecord(S0, P(5), 65536); }, err::PageValueOutOfRange},
      {"negative count", [&] { r.dir.AddRecord(S0, P(4), -1); }, err::PageValueOutOfRange},
      {"new count past 65535", [&] { r.dir.DeleteRecord(S0, P(4), 70000); },
       err::PageValueOutOfRange},
      {"one off an empty page", [&] { r.dir.DeleteRecord(S0, P(6), -1); }, 20112},
      {"more bytes off than held", [&] { b.dir.DeleteBlob(S0, 11, P(8)); }, 20112},
      {"negative bytes off", [&] { b.dir.DeleteBlob(S0, -65530, P(8)); }, err::PageValueOutOfRange},
      {"page not in the directory", [&] { b.dir.DeleteBlob(S0, 1, P(9)); }, 20111},
  };
  for (const Case& c : cases) EXPECT_EQ(CodeOf(c.call), c.code) << c.what;
  EXPECT_EQ(r.dir.Value(P(4)), 65535);
  EXPECT_EQ(r.dir.Value(P(5)), -1);
  EXPECT_EQ(r.dir.Value(P(6)), 0);
  EXPECT_EQ(b.dir.GetBlobPageAllocatedSpace(S0, P(8)), 10);
}

TEST(PageDirectories, EveryOperationWithoutATreeOrPageFails) {
  pagetest::TMemoryStorage storage(true);
  TQorBTreeRecordPageIndex dir(storage);
  TQorBTreeBlobPageIndex blobs(storage);
  TQorPageNo page{};
  int32_t onPage;
  int64_t recNo;
  struct Case {
    const char* what;
    std::function<void()> call;
    int32_t code;
  } noTree[] = {
      {"first", [&] { dir.GetFirstRecordPage(S0, page); }, 20115},
      {"last", [&] { dir.GetLastRecordPage(S0, page); }, 20116},
      {"lookup", [&] { dir.GetNextRecordPage(S0, P(1), page); }, 20117},
      {"space", [&] { blobs.GetBlobPageAllocatedSpace(S0, P(1)); }, 20117},
      {"add", [&] { dir.AddRecord(S0, P(1), 1); }, 20118},
      {"delete", [&] { dir.DeleteRecord(S0, P(1), -1); }, 20110},
      {"delete blob", [&] { blobs.DeleteBlob(S0, 1, P(1)); }, 20110},
  };
  for (const Case& c : noTree) EXPECT_EQ(CodeOf(c.call), c.code) << c.what;
  dir.DropIndex(S0);  // nothing to drop
  EXPECT_EQ(dir.RootPageNo(), -1);

  dir.CreateIndex(S0);
  dir.SetMaxRecordsOnPage(5);
  dir.AddRecord(S0, P(2), 1);
  Case absent[] = {
      {"next", [&] { dir.GetNextRecordPage(S0, P(3), page); }, 20104},
      {"prior", [&] { dir.GetPriorRecordPage(S0, P(3), page); }, 20105},
      {"delete", [&] { dir.DeleteRecord(S0, P(3), 0); }, 20111},
      {"record number", [&] { dir.GetRecNoByRecord(S0, P(3), 0, recNo); }, 20114},
      {"negative place", [&] { dir.GetRecNoByRecord(S0, P(2), -1, recNo); },
       err::PageDirectoryRecNo},
      {"by number", [&] { dir.GetRecordByRecNo(S0, 1, page, onPage); }, 20113},
  };
  for (const Case& c : absent) EXPECT_EQ(CodeOf(c.call), c.code) << c.what;
  dir.DropIndex(S0);
  EXPECT_EQ(dir.RootPageNo(), -1);
  storage.ApplyChanges(S0);
  EXPECT_EQ(storage.AllocatedCount(), 0u);
  storage.Close();
}

// Seeded adds and deletes on small pages (trees of several levels) against a std::map: walks
// both ways, record numbers both ways, the room search and the totals; emptied and dropped, the
// directory gives every page and all engine memory back.
TEST(RecordPageDirectory, FollowsAMapThroughSplitsAndMerges) {
  const int64_t memoryBefore = EngineMemoryManager().TotalMemAllocated();
  {
    TFixture<TRecordDir> f(128);
    f.dir.SetMaxRecordsOnPage(40);
    std::map<int32_t, int32_t> model;
    std::mt19937 random(120);
    auto check = [&] {
      int64_t total = 0;
      for (auto [p, n] : model) total += n;
      f.dir.Validate(S0, total);
      std::vector<int32_t> forward, backward;
      TQorPageNo page{};
      for (bool more = f.dir.GetFirstRecordPage(S0, page); more;
           more = f.dir.GetNextRecordPage(S0, page, page))
        forward.push_back(ToInt(page));
      for (bool more = f.dir.GetLastRecordPage(S0, page); more;
           more = f.dir.GetPriorRecordPage(S0, page, page))
        backward.insert(backward.begin(), ToInt(page));
      std::vector<int32_t> keys;
      for (auto [p, n] : model) keys.push_back(p);
      ASSERT_EQ(forward, keys);
      ASSERT_EQ(backward, keys);
      // Record numbers of the first and last record of some pages (each lookup walks).
      int64_t before = 0;
      for (auto [p, n] : model) {
        if (random() % 16 != 0) {
          before += n;
          continue;
        }
        for (int32_t onPage : {0, n - 1}) {
          TQorPageNo found{};
          int32_t foundOnPage = -1;
          f.dir.GetRecordByRecNo(S0, before + onPage, found, foundOnPage);
          ASSERT_EQ(found, P(p));
          ASSERT_EQ(foundOnPage, onPage);
          int64_t recNo = -1;
          f.dir.GetRecNoByRecord(S0, P(p), onPage, recNo);
          ASSERT_EQ(recNo, before + onPage);
        }
        before += n;
      }
      TQorPageNo room{};
      if (f.dir.FindPageForNewRecord(S0, room)) {
        ASSERT_TRUE(model.count(ToInt(room)));
        ASSERT_LT(model[ToInt(room)], 40);
      }
    };
    for (int op = 0; op < 4000; ++op) {
      const int32_t p = static_cast<int32_t>(random() % 400);
      const auto it = model.find(p);
      if (it == model.end() || random() % 3 != 0) {
        const int32_t n = 1 + static_cast<int32_t>(random() % 5);
        if (it != model.end() && it->second >= 40) {
          EXPECT_EQ(CodeOf([&] { f.dir.AddRecord(S0, P(p), n); }), 20106);
          continue;
        }
        f.dir.AddRecord(S0, P(p), n);
        model[p] += n;
      } else if (random() % 2 == 0) {
        f.dir.DeleteRecord(S0, P(p), -1);
        if (--it->second == 0) model.erase(it);
      } else {
        const int32_t n = static_cast<int32_t>(random() % 4);
        f.dir.DeleteRecord(S0, P(p), n);
        if (n == 0)
          model.erase(it);
        else
          it->second = n;
      }
      if (op % 250 == 249) check();
      if (HasFatalFailure()) return;
    }
    check();
    while (!model.empty()) {
      f.dir.DeleteRecord(S0, P(model.begin()->first), 0);
      model.erase(model.begin());
    }
    check();
    f.storage->ApplyChanges(S0);
    EXPECT_EQ(f.storage->AllocatedCount(), 1u) << "only the root stays";
    f.dir.AddRecord(S0, P(1), 1);
    f.dir.EmptyIndex(S0);
    TQorPageNo page{};
    EXPECT_FALSE(f.dir.GetFirstRecordPage(S0, page));
    f.dir.DropIndex(S0);
    f.storage->ApplyChanges(S0);
    EXPECT_EQ(f.storage->AllocatedCount(), 0u);
  }
  EXPECT_EQ(EngineMemoryManager().TotalMemAllocated(), memoryBefore);
}

// Enough full pages that the record count passes 32 bits: record numbers, their inverse and
// the total are counted in 64 bits.
TEST(RecordPageDirectory, TotalsPast32Bits) {
  TFixture<TRecordDir> f;
  f.dir.SetMaxRecordsOnPage(65535);
  constexpr int32_t pages = 33000;
  for (int32_t p = 0; p < pages; ++p) f.dir.AddRecord(S0, P(p), 65535);
  const int64_t total = int64_t{pages} * 65535;
  ASSERT_GT(total, INT32_MAX);
  f.dir.Validate(S0, total);
  const int64_t recNo = int64_t{32999} * 65535 + 17;
  TQorPageNo page{};
  int32_t onPage = -1;
  f.dir.GetRecordByRecNo(S0, recNo, page, onPage);
  EXPECT_EQ(page, P(32999));
  EXPECT_EQ(onPage, 17);
  int64_t back = 0;
  f.dir.GetRecNoByRecord(S0, P(32999), 17, back);
  EXPECT_EQ(back, recNo);
  EXPECT_EQ(CodeOf([&] { f.dir.GetRecordByRecNo(S0, total, page, onPage); }), 20113);
}

// A leaf chain that leads back (damaged or hostile pages) raises instead of walking forever.
TEST(RecordPageDirectory, ALeafChainThatLeadsBackRaises) {
  TFixture<TRecordDir> f(128);
  f.dir.SetMaxRecordsOnPage(10);
  for (int32_t p = 1; p <= 100; ++p) f.dir.AddRecord(S0, P(p), 1);
  TQorKeyPath path;
  // The first two leaves, through the tree's own first position.
  auto first = TQorBTreePage::GetIndexPage(*f.storage, f.dir.KeyRef(), S0, P(f.dir.RootPageNo()));
  ASSERT_TRUE(first->Controller().GetFirstPosition(S0, path));
  TQorBTreePage::PutIndexPage(std::move(first));
  auto leaf = TQorBTreePage::GetIndexPage(*f.storage, f.dir.KeyRef(), S0,
                                          P(path.Items[path.Count - 1].PageNo));
  const int32_t second = leaf->RightPageNo();
  const int32_t firstLeaf = ToInt(leaf->PageNo());
  TQorBTreePage::PutIndexPage(std::move(leaf));
  auto next = TQorBTreePage::GetIndexPage(*f.storage, f.dir.KeyRef(), S0, P(second));
  next->SetRightPageNo(firstLeaf);
  next->MarkDirty();
  TQorBTreePage::PutIndexPage(std::move(next));
  TQorPageNo page{};
  int32_t onPage;
  EXPECT_EQ(CodeOf([&] { f.dir.Validate(S0, 100); }), err::PageDirectoryInvalid);
  EXPECT_EQ(CodeOf([&] { f.dir.GetRecordByRecNo(S0, 99, page, onPage); }),
            err::PageDirectoryInvalid);
}

// A root whose entry names the root itself (damaged pages) is dropped without recursing
// forever: every page is freed once.
TEST(PageDirectories, DroppingATreeThatLeadsBackToItsRootEnds) {
  TFixture<TRecordDir> f(128);
  f.dir.SetMaxRecordsOnPage(10);
  for (int32_t p = 1; p <= 30; ++p) f.dir.AddRecord(S0, P(p), 1);
  {
    auto root = TQorBTreePage::GetIndexPage(*f.storage, f.dir.KeyRef(), S0, P(f.dir.RootPageNo()));
    ASSERT_FALSE(root->IsLeaf());
    const int32_t self = f.dir.RootPageNo();
    std::memcpy(root->GetPReference(1), &self, 4);
    root->MarkDirty();
    TQorBTreePage::PutIndexPage(std::move(root));
  }
  f.dir.DropIndex(S0);
  EXPECT_EQ(f.dir.RootPageNo(), -1);
}

// Damaged pages in which every node names its one child twice, 30 levels down to an empty leaf:
// the walks to the first and last page end at once instead of trying 2^30 paths.
TEST(PageDirectories, NodesNamingOneChildTwiceDoNotMakeAWalkTryEveryPath) {
  pagetest::TSizedStorage storage(128);
  TRecordDir dir(storage);
  int32_t below;
  {
    auto leaf = TQorBTreePage::AddIndexPage(storage, dir.KeyRef(), S0);
    leaf->InitAsRoot();
    leaf->SetIsRoot(false);
    below = ToInt(leaf->PageNo());
    TQorBTreePage::PutIndexPage(std::move(leaf));
  }
  for (int level = 0; level < 30; ++level) {
    auto node = TQorBTreePage::AddIndexPage(storage, dir.KeyRef(), S0);
    node->Init();
    node->SetKeyPrefixSize(4);
    node->SetEntryCount(2);
    std::memset(node->GetPKey(0), 0, 16);
    std::memcpy(node->GetPReference(0), &below, 4);
    std::memcpy(node->GetPReference(1), &below, 4);
    node->SetIsRoot(level == 29);
    below = ToInt(node->PageNo());
    TQorBTreePage::PutIndexPage(std::move(node));
  }
  dir.OpenIndex(P(below));
  TQorPageNo page{};
  EXPECT_FALSE(dir.GetFirstRecordPage(S0, page));
  EXPECT_FALSE(dir.GetLastRecordPage(S0, page));
  storage.CancelChanges(S0);
  storage.Close();
}

}  // namespace
