// Stored BLOB values: the small/large boundary, ItemIDs, seeded rounds against a map (the maps
// back to their start once all is deleted), and damaged headers refused without hanging or
// allocating past the file.
#include "engine/storage/BlobPages.h"
#include "engine/storage/RecordPages.h"

#include "engine/core/CompressedBlobStream.h"
#include "engine/storage/LocalBLOBStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <random>

#include "tests/engine/core/NativeCode.h"
#include "tests/engine/storage/DiskTestSupport.h"
#include "tests/support/TestSupport.h"

namespace disktest {
namespace {

using enginetest::CodeOf;
using qor::TQorDiskBlobManager;
using qor::TQorPageItemID;
using qor::TQorStoredBlob;

constexpr TQorSessionID kS = TQorSessionID{1};

struct TBlobs {
  explicit TBlobs(uint16_t pageSize) {
    CreateDb(fs, name, {}, pageSize);
    db = OpenDb(fs, name);
    bm = std::make_unique<TQorDiskBlobManager>(*db.pm, 5);
    bm->CreateBlobPageIndex();
    db.pm->ApplyChanges(TQorSessionID::System);
  }
  ~TBlobs() {
    bm.reset();
    // A test that stopped half way leaves its changes: they go first.
    db.pm->CancelChanges(kS);
    db.pm->CancelChanges(TQorSessionID::System);
    db.pm->Close();
  }
  std::vector<bool> MapBits() {
    std::vector<bool> bits;
    for (int32_t n = 0; n < db.pm->TotalPageCount(); ++n) bits.push_back(InUse(*db.pm, n));
    return bits;
  }
  files::TMemoryFileSystem fs;
  std::string name = "/data/b.qdb";
  TOpen db;
  std::unique_ptr<TQorDiskBlobManager> bm;
};

std::vector<uint8_t> Bytes(std::mt19937& g, size_t n) {
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(g());
  return v;
}

TEST(BlobPages, SmallUpToDMinus25AndItemIDs) {
  TBlobs t(4096);
  const int32_t d = t.db.pm->PageDataSize();
  std::mt19937 g(1);
  struct Case {
    int32_t size;
    bool large;
  };
  for (const Case& c :
       {Case{d - 25, false}, Case{d - 24, true}, Case{0, false}, Case{2 * d, true}}) {
    auto v = Bytes(g, static_cast<size_t>(c.size));
    TQorPageItemID id = t.bm->StoreBlob(kS, v.data(), c.size, 1, c.size);
    EXPECT_EQ(id.PageItemNo == TQorDiskBlobManager::LargeItemNo, c.large) << c.size;
    TQorStoredBlob back;
    t.bm->ReadBlob(kS, id, back);
    EXPECT_EQ(back.Data, v);
    t.bm->DeleteBlob(kS, id);
  }
  t.db.pm->ApplyChanges(kS);
  // ItemIDs on one page: 0 and 1, then 2; with 0 deleted the next is 2 again.
  auto v = Bytes(g, 10);
  TQorPageItemID a = t.bm->StoreBlob(kS, v.data(), 10, 1, 10);
  TQorPageItemID b = t.bm->StoreBlob(kS, v.data(), 10, 1, 10);
  TQorPageItemID c = t.bm->StoreBlob(kS, v.data(), 10, 1, 10);
  EXPECT_EQ(a.PageItemNo, 0);
  EXPECT_EQ(b.PageItemNo, 1);
  EXPECT_EQ(c.PageItemNo, 2);
  t.bm->DeleteBlob(kS, a);
  t.bm->DeleteBlob(kS, c);
  TQorPageItemID e = t.bm->StoreBlob(kS, v.data(), 10, 1, 10);
  EXPECT_EQ(e.PageItemNo, 2);
  // A missing entry reads as an error, not as nothing.
  EXPECT_EQ(CodeOf([&] {
              TQorStoredBlob x;
              t.bm->ReadBlob(kS, a, x);
            }),
            20162);
  EXPECT_EQ(CodeOf([&] { t.bm->DeleteBlob(kS, a); }), 20171);
  t.db.pm->ApplyChanges(kS);
}

// Large values whose page list fits behind the value exactly, just does not fit, or needs list
// pages of its own (one and several): each takes the pages its layout needs, reads back, and
// gives every page back when deleted.
TEST(BlobPages, LargeValueLayouts) {
  TBlobs t(4096);
  const int64_t d = t.db.pm->PageDataSize();
  const auto start = t.MapBits();
  std::mt19937 g(40);
  struct Case {
    const char* what;
    int64_t size;
    int64_t pages;  // data pages and list pages
  };
  const Case cases[] = {
      {"smallest large value", d - 24, 2 + 0},
      {"last page full: list on a page of its own", 2 * d - 32, 2 + 1},
      {"room for one number behind the value", 2 * d - 36, 2 + 1},
      {"room for both numbers", 2 * d - 40, 2},
      {"three bytes left: no room", 2 * d - 35, 2 + 1},
      {"a list of two pages", (d - 32) + 1013 * d + d / 2, 1015 + 1},
      {"a list of three pages", (d - 32) + 2100 * d, 2101 + 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto v = Bytes(g, static_cast<size_t>(c.size));
    const auto before = t.MapBits();
    const TQorPageItemID id = t.bm->StoreBlob(kS, v.data(), c.size, 1, c.size);
    t.db.pm->ApplyChanges(kS);
    const auto after = t.MapBits();
    EXPECT_EQ(std::count(after.begin(), after.end(), true) -
                  std::count(before.begin(), before.end(), true),
              c.pages);
    TQorStoredBlob back;
    t.bm->ReadBlob(kS, id, back);
    EXPECT_TRUE(back.Data == v);
    t.bm->DeleteBlob(kS, id);
    t.db.pm->ApplyChanges(kS);
    auto end = t.MapBits();
    end.resize(start.size(), false);
    EXPECT_EQ(end, start);
  }
}

// Large values whose pages lie in runs of neighbours, split by pages still in use between freed
// ones, or are held changed by the session read back byte for byte: before their commit, after
// it, and through a manager opened afresh (nothing cached), on the system's files and in memory,
// plain and enciphered. Sizes end on, just before and just past a page and a 64-page run.
TEST(BlobPages, LargeValuesReadWholeOverSplitRuns) {
  testsupport::ScratchDir dir;
  files::TPosixFileSystem posix;
  files::TMemoryFileSystem memory;
  struct Fs {
    const char* what;
    files::IFileSystem* fs;
    std::string name;
  };
  for (const Fs& f :
       {Fs{"system files", &posix, dir.File("r.qdb")}, Fs{"memory", &memory, "/data/r.qdb"}}) {
    for (const qor::TQorPassword& password :
         {qor::TQorPassword{}, qor::TQorPassword{"k", qor::TQorCryptoAlgorithm::craSquare}}) {
      SCOPED_TRACE(std::string(f.what) + (password.Password.empty() ? "" : ", enciphered"));
      CreateDb(*f.fs, f.name, password, 4096);
      std::mt19937 g(77);
      std::vector<std::pair<TQorPageItemID, std::vector<uint8_t>>> values;
      {
        TOpen db = OpenDb(*f.fs, f.name, password);
        const int64_t d = db.pm->PageDataSize();
        TQorDiskBlobManager bm(*db.pm, 5);
        bm.CreateBlobPageIndex();
        db.pm->ApplyChanges(TQorSessionID::System);
        // Values of three pages each, every other one deleted: the next values take the freed
        // pages first, in runs of three split by pages in use.
        std::vector<TQorPageItemID> fillers;
        for (int i = 0; i < 60; ++i) {
          auto v = Bytes(g, static_cast<size_t>(3 * d - 200));
          fillers.push_back(bm.StoreBlob(kS, v.data(), static_cast<int64_t>(v.size()), 1, 1));
        }
        db.pm->ApplyChanges(kS);
        for (size_t i = 0; i < fillers.size(); i += 2) bm.DeleteBlob(kS, fillers[i]);
        db.pm->ApplyChanges(kS);
        for (int64_t size : {int64_t{4} << 20, (d - 32) + 64 * d, (d - 32) + 64 * d - 1,
                             (d - 32) + 64 * d + 1, (d - 32) + 130 * d + 17, 3 * d + 5, d - 24}) {
          auto v = Bytes(g, static_cast<size_t>(size));
          const TQorPageItemID id = bm.StoreBlob(kS, v.data(), size, 1, size);
          TQorStoredBlob back;
          bm.ReadBlob(kS, id, back);  // the session's own changed pages
          EXPECT_TRUE(back.Data == v) << "before the commit, " << size;
          values.emplace_back(id, std::move(v));
        }
        db.pm->ApplyChanges(kS);
        for (const auto& [id, v] : values) {
          TQorStoredBlob back;
          bm.ReadBlob(kS, id, back);
          EXPECT_TRUE(back.Data == v) << "after the commit, " << v.size();
        }
        db.pm->Close();
      }
      TOpen db = OpenDb(*f.fs, f.name, password);
      TQorDiskBlobManager bm(*db.pm, 5);
      for (const auto& [id, v] : values) {
        TQorStoredBlob back;
        bm.ReadBlob(kS, id, back);
        EXPECT_TRUE(back.Data == v) << "reopened, " << v.size();
        EXPECT_EQ(back.UncompressedSize, static_cast<int64_t>(v.size()));
      }
      db.pm->Close();
    }
  }
}

// 255 is never given: a page of many tiny values skips it.
TEST(BlobPages, ItemID255IsNeverGiven) {
  TBlobs t(32768);
  uint8_t one = 7;
  for (int i = 0; i < 400; ++i) {
    TQorPageItemID id = t.bm->StoreBlob(kS, &one, 1, 1, 1);
    EXPECT_NE(id.PageItemNo, 255);
    EXPECT_NE(id.PageItemNo, 0xFFFF);
  }
  t.db.pm->ApplyChanges(kS);
}

// Files of older versions name large values by ItemID 255 too, and small ones as well (a page
// of many tiny values reaches it). Whichever it names, the value reads back and goes as the
// read took it: its record can be deleted or given a new value, and every page comes back.
TEST(BlobPages, OlderFilesValuesUnder255ReadAndGo) {
  TBlobs t(4096);
  const int64_t d = t.db.pm->PageDataSize();
  const auto start = t.MapBits();
  std::mt19937 g(255);
  for (int64_t size : {d - 24, 3 * d + 100, int64_t{100}}) {
    SCOPED_TRACE(size);
    auto v = Bytes(g, static_cast<size_t>(size));
    const TQorPageItemID id = t.bm->StoreBlob(kS, v.data(), size, 1, size);
    if (id.PageItemNo != TQorDiskBlobManager::LargeItemNo) {
      qor::TQorPagePin p = t.db.pm->GetPage(kS, id.PageNo, qor::TQorPageType::ptTableBlob,
                                            qor::TQorSynchronize::Allowed);
      const int16_t older = 255;
      std::memcpy(p->PageData() + 2, &older, sizeof older);  // the page's only entry
      p.MarkDirty();
    }
    t.db.pm->ApplyChanges(kS);
    const TQorPageItemID older{id.PageNo, 255};
    TQorStoredBlob back;
    t.bm->ReadBlob(kS, older, back);
    EXPECT_TRUE(back.Data == v);
    EXPECT_EQ(CodeOf([&] { t.bm->DeleteBlob(kS, older); }), 0);
    t.db.pm->ApplyChanges(kS);
    auto end = t.MapBits();
    end.resize(start.size(), false);
    EXPECT_EQ(end, start);
  }
}

TEST(BlobPages, SeededRoundsAgreeWithAMap) {
  for (uint16_t pageSize : {uint16_t{4096}, uint16_t{32768}}) {
    SCOPED_TRACE(pageSize);
    TBlobs t(pageSize);
    const auto start = t.MapBits();
    std::mt19937 g(pageSize);
    std::map<std::pair<int32_t, uint16_t>, std::vector<uint8_t>> model;
    for (int batch = 0; batch < 6; ++batch) {
      for (int op = 0; op < 60; ++op) {
        if (model.empty() || g() % 3 != 0) {
          const uint32_t kind = g() % 10;
          const size_t n = kind < 6   ? g() % 200
                           : kind < 9 ? g() % (3u * pageSize)
                                      : g() % (3u << 20);
          auto v = Bytes(g, n);
          TQorPageItemID id =
              t.bm->StoreBlob(kS, v.data(), static_cast<int64_t>(n), 1, static_cast<int64_t>(n));
          ASSERT_TRUE(
              model.emplace(std::make_pair(qor::ToInt(id.PageNo), id.PageItemNo), v).second);
        } else {
          auto it = model.begin();
          std::advance(it, static_cast<long>(g() % model.size()));
          t.bm->DeleteBlob(kS, TQorPageItemID{qor::TQorPageNo{it->first.first}, it->first.second});
          model.erase(it);
        }
      }
      t.db.pm->ApplyChanges(kS);
      for (const auto& [k, v] : model) {
        TQorStoredBlob back;
        t.bm->ReadBlob(kS, TQorPageItemID{qor::TQorPageNo{k.first}, k.second}, back);
        ASSERT_EQ(back.Data, v);
      }
    }
    for (const auto& [k, v] : model)
      t.bm->DeleteBlob(kS, TQorPageItemID{qor::TQorPageNo{k.first}, k.second});
    t.db.pm->ApplyChanges(kS);
    auto end = t.MapBits();
    end.resize(start.size(), false);
    EXPECT_EQ(end, start);
  }
}

// Damaged headers: huge sizes, a list outside the table's pages, entries past their page.
TEST(BlobPages, DamagedHeadersAreRefused) {
  TBlobs t(4096);
  const int32_t d = t.db.pm->PageDataSize();
  std::mt19937 g(4);
  auto big = Bytes(g, static_cast<size_t>(5 * d));
  auto small = Bytes(g, 100);
  TQorPageItemID large = t.bm->StoreBlob(kS, big.data(), 5 * d, 1, 5 * d);
  TQorPageItemID tiny = t.bm->StoreBlob(kS, small.data(), 100, 1, 100);
  t.db.pm->ApplyChanges(kS);
  auto poke = [&](TQorPageItemID id, int32_t offset, const auto& value) {
    qor::TQorPagePin p = t.db.pm->GetPage(kS, id.PageNo, qor::TQorPageType::ptTableBlob,
                                          qor::TQorSynchronize::Allowed);
    std::memcpy(p->PageData() + offset, &value, sizeof value);
    p.MarkDirty();
  };
  auto read = [&](TQorPageItemID id) {
    return CodeOf([&] {
      TQorStoredBlob x;
      t.bm->ReadBlob(kS, id, x);
    });
  };
  poke(large, 6, int64_t{1} << 50);  // DataSize beyond its pages
  EXPECT_EQ(read(large), 20162);
  poke(large, 6, int64_t{5} * d);
  poke(large, 28, int32_t{1} << 30);  // PageCount beyond the file
  EXPECT_EQ(read(large), 20162);
  poke(large, 28, int32_t{6});
  poke(large, 22, int32_t{0});  // a list on the file's first map page
  EXPECT_EQ(read(large), 20162);
  poke(tiny, 2 + 6, int64_t{1} << 40);  // an entry past its page
  EXPECT_EQ(read(tiny), 20162);
  // Identifiers naming pages past the file, a map page, a page of the value's own table that
  // holds no BLOB.
  EXPECT_EQ(read(TQorPageItemID{qor::TQorPageNo{1 << 30}, 3}), 20162);
  EXPECT_EQ(read(TQorPageItemID{qor::TQorPageNo{1 << 30}, 0xFFFF}), 20162);
  EXPECT_EQ(read(TQorPageItemID{qor::TQorPageNo{1}, 3}), 20162);
  EXPECT_EQ(read(TQorPageItemID{qor::TQorPageNo{t.bm->BlobPageIndex().RootPageNo()}, 3}), 20162);
  t.db.pm->CancelChanges(kS);
}

// A large value whose page list is damaged: the list chain loops back on itself, a data page is
// listed twice, or the list names a page of another kind. Reading and deleting raise 20162 and
// delete nothing, however the stored numbers are chosen.
TEST(BlobPages, DamagedPageListsAreRefused) {
  TBlobs t(4096);
  const int32_t d = t.db.pm->PageDataSize();
  // A page that is no BLOB page of this table.
  int32_t foreign;
  {
    qor::TQorPagePin p = t.db.pm->AddPage(kS, qor::TQorPageType::ptTableRecord);
    p->PageHeader()->ObjectID = 5;
    foreign = qor::ToInt(p->PageNo());
  }
  t.db.pm->ApplyChanges(kS);
  // First page d - 32 bytes, second page d - 4: one list number fits behind the value, the
  // other goes to a list page chained from the second page.
  std::mt19937 g(8);
  auto v = Bytes(g, static_cast<size_t>(2 * d - 36));
  const TQorPageItemID id =
      t.bm->StoreBlob(kS, v.data(), static_cast<int64_t>(v.size()), 1, int64_t(v.size()));
  t.db.pm->ApplyChanges(kS);
  auto page = [&](int32_t n) {
    return t.db.pm->GetPage(kS, No(n), qor::TQorPageType::ptAny, qor::TQorSynchronize::Allowed);
  };
  const int32_t first = qor::ToInt(id.PageNo);
  int32_t listPageNo, second, chained;
  {
    qor::TQorPagePin f = page(first);
    std::memcpy(&listPageNo, f->PageData() + 22, 4);
    second = listPageNo;
    chained = page(second)->PageHeader()->NextPageNo;
  }
  ASSERT_NE(second, first);
  ASSERT_GT(chained, 0);
  auto setInt = [&](int32_t n, int32_t offset, int32_t value) {
    qor::TQorPagePin p = page(n);
    std::memcpy(p->PageData() + offset, &value, 4);
    p.MarkDirty();
  };
  auto setInt64 = [&](int32_t n, int32_t offset, int64_t value) {
    qor::TQorPagePin p = page(n);
    std::memcpy(p->PageData() + offset, &value, 8);
    p.MarkDirty();
  };
  auto setNext = [&](int32_t n, int32_t next) {
    qor::TQorPagePin p = page(n);
    p->PageHeader()->NextPageNo = next;
    p.MarkDirty();
  };
  struct Case {
    const char* what;
    std::function<void()> damage;
  };
  const Case cases[] = {
      // The second page chained to itself, its first bytes a valid page number.
      {"list chain looping on one page",
       [&] {
         setNext(second, second);
         setInt(second, 0, first);
       }},
      // The list page chained back to the value's last page, with more pages claimed (and the
      // size that many pages hold).
      {"list chain looping over two pages",
       [&] {
         setNext(chained, second);
         setInt(first, 28, 1200);
         setInt64(first, 6, int64_t{d - 32} + int64_t{1199} * d);
         for (int32_t off = 4; off + 4 <= d; off += 4) setInt(chained, off, 100000 + off);
       }},
      {"a data page listed twice", [&] { setInt(chained, 0, first); }},
      {"a page of another kind listed", [&] { setInt(chained, 0, foreign); }},
  };
  // A list of 1200 numbers needs pages the file holds.
  std::vector<uint8_t> filler(static_cast<size_t>(1300) * size_t(d), 1);
  t.bm->StoreBlob(kS, filler.data(), int64_t(filler.size()), 1, int64_t(filler.size()));
  t.db.pm->ApplyChanges(kS);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.damage();
    EXPECT_EQ(CodeOf([&] {
                TQorStoredBlob x;
                t.bm->ReadBlob(kS, id, x);
              }),
              20162);
    EXPECT_EQ(CodeOf([&] { t.bm->DeleteBlob(kS, id); }), 20162);
    const qor::TQorSessionPageInfo* info = t.db.pm->FindSession(kS);
    EXPECT_TRUE(info == nullptr || info->RemovedPageNumbers.ItemCount() == 0);
    t.db.pm->CancelChanges(kS);
  }
  // Undamaged, the value reads back and goes with all its pages.
  TQorStoredBlob back;
  t.bm->ReadBlob(kS, id, back);
  EXPECT_EQ(back.Data, v);
  t.bm->DeleteBlob(kS, id);
  t.db.pm->ApplyChanges(kS);
  EXPECT_TRUE(InUse(*t.db.pm, foreign));
  for (int32_t n : {first, second, chained}) EXPECT_FALSE(InUse(*t.db.pm, n)) << n;
}

// The pages of a large value as its locator and list name them.
std::vector<int32_t> ListedPages(TBlobs& t, TQorPageItemID id) {
  auto page = [&](int32_t n) {
    return t.db.pm->GetPage(kS, No(n), qor::TQorPageType::ptAny, qor::TQorSynchronize::Allowed);
  };
  int32_t listPage = 0, count = 0;
  uint16_t offset = 0;
  {
    qor::TQorPagePin f = page(qor::ToInt(id.PageNo));
    std::memcpy(&listPage, f->PageData() + 22, 4);
    std::memcpy(&offset, f->PageData() + 26, 2);
    std::memcpy(&count, f->PageData() + 28, 4);
  }
  std::vector<int32_t> pages(static_cast<size_t>(count));
  qor::TQorPagePin l = page(listPage);
  EXPECT_LE(offset + 4 * count, t.db.pm->PageDataSize()) << "the list fits behind the value";
  std::memcpy(pages.data(), l->PageData() + offset, 4 * size_t(count));
  return pages;
}

// Pages a deleted value gave back keep their type and owner. A page list or the directory of
// small-value pages naming one (damage) is refused: a read does not hand the old bytes out as
// the value, a delete does not give the page back once more, and a store does not put a value
// on a page the file counts free (the next page taken would overwrite it).
TEST(BlobPages, ReleasedPagesAreNoLongerTheTables) {
  TBlobs t(4096);
  const int32_t d = t.db.pm->PageDataSize();
  std::mt19937 g(12);
  // Four pages each, the list behind the value.
  const auto gone = Bytes(g, static_cast<size_t>(3 * d));
  const auto kept = Bytes(g, static_cast<size_t>(3 * d));
  const TQorPageItemID goneID = t.bm->StoreBlob(kS, gone.data(), 3 * d, 1, 3 * d);
  const TQorPageItemID keptID = t.bm->StoreBlob(kS, kept.data(), 3 * d, 1, 3 * d);
  t.db.pm->ApplyChanges(kS);
  const std::vector<int32_t> gonePages = ListedPages(t, goneID);
  const std::vector<int32_t> keptPages = ListedPages(t, keptID);
  ASSERT_EQ(gonePages.size(), 4u);
  ASSERT_EQ(keptPages.size(), 4u);
  t.bm->DeleteBlob(kS, goneID);
  t.db.pm->ApplyChanges(kS);
  ASSERT_FALSE(InUse(*t.db.pm, gonePages[1]));
  {
    // The kept value's list names a released page in place of its second.
    qor::TQorPagePin p = t.db.pm->GetPage(kS, No(keptPages[3]), qor::TQorPageType::ptAny,
                                          qor::TQorSynchronize::Allowed);
    uint16_t offset = 0;
    qor::TQorPagePin f = t.db.pm->GetPage(kS, keptID.PageNo, qor::TQorPageType::ptAny,
                                          qor::TQorSynchronize::Allowed);
    std::memcpy(&offset, f->PageData() + 26, 2);
    std::memcpy(p->PageData() + offset + 4, &gonePages[1], 4);
    p.MarkDirty();
  }
  auto read = [&] {
    return CodeOf([&] {
      TQorStoredBlob x;
      t.bm->ReadBlob(kS, keptID, x);
    });
  };
  EXPECT_EQ(read(), 20162) << "read from the file";
  EXPECT_EQ(CodeOf([&] { t.bm->DeleteBlob(kS, keptID); }), 20162);
  const qor::TQorSessionPageInfo* info = t.db.pm->FindSession(kS);
  EXPECT_TRUE(info == nullptr || info->RemovedPageNumbers.ItemCount() == 0);
  EXPECT_EQ(read(), 20162) << "read through the cache";
  t.db.pm->CancelChanges(kS);
  TQorStoredBlob back;
  t.bm->ReadBlob(kS, keptID, back);
  EXPECT_TRUE(back.Data == kept);

  // A small value's page goes with its last value; the directory then names it again.
  const auto small = Bytes(g, 100);
  const TQorPageItemID first = t.bm->StoreBlob(kS, small.data(), 100, 1, 100);
  t.db.pm->ApplyChanges(kS);
  t.bm->DeleteBlob(kS, first);
  t.db.pm->ApplyChanges(kS);
  ASSERT_FALSE(InUse(*t.db.pm, qor::ToInt(first.PageNo)));
  ASSERT_EQ(t.bm->BlobPageIndex().GetBlobPageAllocatedSpace(kS, first.PageNo), -1);
  t.bm->BlobPageIndex().AddBlob(kS, 122, first.PageNo);
  t.db.pm->ApplyChanges(kS);
  std::vector<std::pair<TQorPageItemID, std::vector<uint8_t>>> stored;
  for (int i = 0; i < 3; ++i) {
    auto v = Bytes(g, 100);
    stored.emplace_back(t.bm->StoreBlob(kS, v.data(), 100, 1, 100), v);
    t.db.pm->ApplyChanges(kS);
  }
  for (const auto& [id, v] : stored) {
    EXPECT_TRUE(InUse(*t.db.pm, qor::ToInt(id.PageNo))) << qor::ToInt(id.PageNo);
    EXPECT_EQ(t.bm->BlobPageIndex().GetBlobPageAllocatedSpace(kS, id.PageNo), 3 * 122);
    TQorStoredBlob x;
    t.bm->ReadBlob(kS, id, x);
    EXPECT_EQ(x.Data, v);
  }
}

// A large value whose locator claims more pages than its size takes, the list naming another
// value's page among them: reading and deleting are refused and the other value keeps its page.
TEST(BlobPages, APageCountBeyondTheSizeIsRefused) {
  TBlobs t(4096);
  const int32_t d = t.db.pm->PageDataSize();
  std::mt19937 g(13);
  // Two pages, 100 bytes on the second, the list behind them with room for more numbers.
  const auto v = Bytes(g, static_cast<size_t>(d - 32 + 100));
  const auto other = Bytes(g, static_cast<size_t>(3 * d));
  const TQorPageItemID id = t.bm->StoreBlob(kS, v.data(), int64_t(v.size()), 1, int64_t(v.size()));
  const TQorPageItemID otherID = t.bm->StoreBlob(kS, other.data(), 3 * d, 1, 3 * d);
  t.db.pm->ApplyChanges(kS);
  const std::vector<int32_t> pages = ListedPages(t, id);
  const std::vector<int32_t> otherPages = ListedPages(t, otherID);
  ASSERT_EQ(pages.size(), 2u);
  {
    qor::TQorPagePin f =
        t.db.pm->GetPage(kS, id.PageNo, qor::TQorPageType::ptAny, qor::TQorSynchronize::Allowed);
    uint16_t offset = 0;
    std::memcpy(&offset, f->PageData() + 26, 2);
    const int32_t three = 3;
    std::memcpy(f->PageData() + 28, &three, 4);
    f.MarkDirty();
    qor::TQorPagePin l =
        t.db.pm->GetPage(kS, No(pages[1]), qor::TQorPageType::ptAny, qor::TQorSynchronize::Allowed);
    std::memcpy(l->PageData() + offset + 8, &otherPages[2], 4);
    l.MarkDirty();
  }
  EXPECT_EQ(CodeOf([&] {
              TQorStoredBlob x;
              t.bm->ReadBlob(kS, id, x);
            }),
            20162);
  EXPECT_EQ(CodeOf([&] { t.bm->DeleteBlob(kS, id); }), 20162);
  t.db.pm->ApplyChanges(kS);
  EXPECT_TRUE(InUse(*t.db.pm, otherPages[2]));
  TQorStoredBlob back;
  t.bm->ReadBlob(kS, otherID, back);
  EXPECT_TRUE(back.Data == other);
}

}  // namespace
}  // namespace disktest

namespace disktest {
namespace {

// Records with a BLOB field, values from 0 bytes to several MB written, read, replaced and
// deleted through the record buffer's cache, against a map; everything deleted, the maps are
// as they started and no cached value is left.
TEST(BlobPages, RecordsWithBlobsAgreeWithAMap) {
  TBlobs t(4096);
  qor::TQorBaseFieldManager fields(nullptr);
  for (auto [n, type] : {std::pair{"A", qor::aftInteger}, std::pair{"BL", qor::aftBlob}}) {
    qor::TQorFieldDef& f = fields.FieldDefs()->AddCreated();
    f.Name = n;
    f.SetFieldDefDataType(type, 0);
  }
  fields.RecalcFieldOffsets();
  ASSERT_EQ(fields.Defs().GetDef(1).MemoryDataSize, 10);
  qor::TQorDiskRecordManager rm(*t.db.pm, fields, 5);
  rm.Init(fields.Defs().GetMemoryRecordBufferSize(), fields.Defs().GetDiskRecordBufferSize(), 2);
  rm.CreateRecordPageIndex();
  qor::TQorDiskBlobManager bm(*t.db.pm, 5, &fields);
  bm.CreateBlobPageIndex();
  t.db.pm->ApplyChanges(TQorSessionID::System);
  const auto start = t.MapBits();
  std::mt19937 g(11);
  std::map<std::pair<int32_t, uint16_t>, std::vector<uint8_t>> model;
  const size_t R = static_cast<size_t>(rm.RecordBufferSize);
  auto read = [&](TQorPageItemID id, std::vector<uint8_t>& rec) {
    rec.assign(R, 0);
    qor::TQorNavigationInfo info;
    info.RecordBuffer = rec.data();
    info.RecordID = id;
    rm.GetRecordBuffer(kS, info);
    ASSERT_EQ(info.GetRecordResult, qor::grrOK);
  };
  auto value = [&]() {
    const uint32_t k = g() % 10;
    const size_t n = k < 2 ? 0 : k < 6 ? g() % 3000 : k < 9 ? g() % 40000 : g() % (5u << 20);
    return Bytes(g, n);
  };
  auto assign = [&](std::vector<uint8_t>& rec, const std::vector<uint8_t>& v) {
    bm.SetDirectBlobInfoFromRecordBuffer(rec.data(), 1, v.data(), static_cast<int64_t>(v.size()), 1,
                                         static_cast<int64_t>(v.size()));
    bm.WriteBlobs(kS, rec.data());
  };
  for (int batch = 0; batch < 5; ++batch) {
    for (int op = 0; op < 40; ++op) {
      const uint32_t r = g() % 4;
      if (model.empty() || r == 0) {
        std::vector<uint8_t> rec(R, 0);
        auto v = value();
        assign(rec, v);
        TQorPageItemID id{};
        ASSERT_TRUE(rm.AddRecord(kS, rec.data(), id));
        model[{qor::ToInt(id.PageNo), id.PageItemNo}] = v;
        continue;
      }
      auto it = model.begin();
      std::advance(it, static_cast<long>(g() % model.size()));
      TQorPageItemID id{qor::TQorPageNo{it->first.first}, it->first.second};
      std::vector<uint8_t> rec;
      read(id, rec);
      if (r == 1) {  // read
        const qor::TQorDiskBLOBCache* c = bm.GetDirectBlobInfoFromRecordBuffer(kS, rec.data(), 1);
        if (it->second.empty()) {
          EXPECT_EQ(c, nullptr);
        } else {
          ASSERT_NE(c, nullptr);
          ASSERT_EQ(c->BlobData, it->second);
        }
        bm.ClearBlobInRecordBuffer(rec.data(), 1, false);
      } else if (r == 2) {  // replace
        auto v = value();
        assign(rec, v);
        ASSERT_TRUE(rm.UpdateRecord(kS, rec.data(), id));
        it->second = v;
      } else {
        bm.DeleteBlobs(kS, rec.data());
        ASSERT_TRUE(rm.DeleteRecord(kS, id));
        model.erase(it);
      }
    }
    t.db.pm->ApplyChanges(kS);
    rm.ValidateRecordPageIndex(kS);
    EXPECT_EQ(bm.CachedValueCount(), 0);
  }
  for (const auto& [k, v] : model) {
    TQorPageItemID id{qor::TQorPageNo{k.first}, k.second};
    std::vector<uint8_t> rec;
    read(id, rec);
    bm.DeleteBlobs(kS, rec.data());
    ASSERT_TRUE(rm.DeleteRecord(kS, id));
  }
  t.db.pm->ApplyChanges(kS);
  EXPECT_NO_THROW(bm.CheckBlobCacheReleased());
  auto end = t.MapBits();
  end.resize(start.size(), false);
  EXPECT_EQ(end, start);
  // A value still cached when the manager should be released is reported.
  std::vector<uint8_t> rec(R, 0);
  uint8_t one = 1;
  bm.SetDirectBlobInfoFromRecordBuffer(rec.data(), 1, &one, 1, 1, 1);
  EXPECT_EQ(CodeOf([&] { bm.CheckBlobCacheReleased(); }), 20150);
  bm.ClearBlobInRecordBuffer(rec.data(), 1, true);
}

}  // namespace
}  // namespace disktest

namespace disktest {
namespace {

// A table of an integer and a BLOB field with its record and BLOB managers.
struct TBlobTable {
  TBlobTable() : t(4096), fields(nullptr) {
    for (auto [n, type] : {std::pair{"A", qor::aftInteger}, std::pair{"BL", qor::aftBlob}}) {
      qor::TQorFieldDef& f = fields.FieldDefs()->AddCreated();
      f.Name = n;
      f.SetFieldDefDataType(type, 0);
    }
    fields.RecalcFieldOffsets();
    start = t.MapBits();
    rm = std::make_unique<qor::TQorDiskRecordManager>(*t.db.pm, fields, 5);
    rm->Init(fields.Defs().GetMemoryRecordBufferSize(), fields.Defs().GetDiskRecordBufferSize(), 2);
    rm->CreateRecordPageIndex();
    bm = std::make_unique<TQorDiskBlobManager>(*t.db.pm, 5, &fields, rm.get());
    bm->CreateBlobPageIndex();
    t.db.pm->ApplyChanges(TQorSessionID::System);
  }
  ~TBlobTable() {
    bm.reset();
    rm.reset();
  }
  std::vector<uint8_t> NewRecord() const {
    return std::vector<uint8_t>(static_cast<size_t>(rm->RecordBufferSize), 0);
  }
  std::vector<uint8_t> Read(TQorPageItemID id) {
    std::vector<uint8_t> rec = NewRecord();
    qor::TQorNavigationInfo info;
    info.RecordBuffer = rec.data();
    info.RecordID = id;
    rm->GetRecordBuffer(kS, info);
    EXPECT_EQ(info.GetRecordResult, qor::grrOK);
    return rec;
  }
  TBlobs t;
  qor::TQorBaseFieldManager fields;
  std::vector<bool> start;  // the maps before the table had any page
  std::unique_ptr<qor::TQorDiskRecordManager> rm;
  std::unique_ptr<TQorDiskBlobManager> bm;
};

// A BLOB field's value as the compressed stream holds it: written through one, stored, read
// back into a plain stream and opened again as a compressed BLOB.
struct TValueStream {
  TValueStream(qor::TQorCompressionAlgorithm algorithm, const std::vector<uint8_t>& value) {
    qor::TQorBLOBDescriptor d;
    d.BlockSize = 65536;
    d.CompressionAlgorithm = algorithm;
    d.CompressionMode = 1;
    blob = std::make_unique<qor::TQorCompressedBLOBStream>(stored, d, qor::TQorBLOBOpenFlags{true});
    for (size_t done = 0; done < value.size();) {
      const auto n = static_cast<int32_t>(std::min<size_t>(value.size() - done, 70000));
      EXPECT_EQ(blob->Write(value.data() + done, n), n);
      done += static_cast<size_t>(n);
    }
  }
  qor::TQorMemoryStream stored;
  std::unique_ptr<qor::TQorCompressedBLOBStream> blob;
};

std::vector<uint8_t> Uncompressed(qor::TQorStream& stored,
                                  const qor::TQorPartialTemporaryBLOBDescriptor& got,
                                  qor::TQorCompressionAlgorithm algorithm) {
  qor::TQorBLOBDescriptor d;
  d.BlockSize = 65536;
  d.NumBlocks = got.NumBlocks;
  d.UncompressedSize = got.UncompressedSize;
  d.CompressionAlgorithm = algorithm;
  d.CompressionMode = 1;
  stored.SetPosition(0);
  qor::TQorCompressedBLOBStream blob(stored, d, qor::TQorBLOBOpenFlags{});
  std::vector<uint8_t> back(static_cast<size_t>(blob.GetSize()));
  if (!back.empty()) {
    EXPECT_EQ(blob.Read(back.data(), int32_t(back.size())), int32_t(back.size()));
  }
  return back;
}

// Values go into record buffers from their BLOB streams and come back out into streams, each
// replacing the one before; an empty stream sets the null bit and its predecessor goes on
// write; at the end every page is given back and nothing stays cached.
TEST(BlobPages, StreamsCarryTheStoredFormBothWays) {
  TBlobTable b;
  std::mt19937 g(21);
  auto value = [&](size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i % 7 == 0 ? g() : i / 100);
    return v;
  };
  TQorPageItemID id{};
  {
    auto rec = b.NewRecord();
    ASSERT_TRUE(b.rm->AddRecord(kS, rec.data(), id));
  }
  struct Case {
    qor::TQorCompressionAlgorithm algorithm;
    size_t size;
  };
  for (const Case& c :
       {Case{qor::acaZLIB, 300000}, Case{qor::acaNone, 3000}, Case{qor::acaZLIB, 0},
        Case{qor::acaZLIB, 5000}, Case{qor::acaNone, 200000}, Case{qor::acaNone, 0}}) {
    SCOPED_TRACE(testing::Message() << int(c.algorithm) << " " << c.size);
    const auto v = value(c.size);
    auto rec = b.Read(id);
    {
      TValueStream in(c.algorithm, v);
      b.bm->CopyBlobFromStreamToRecordBuffer(rec.data(), 1, *in.blob);
    }
    EXPECT_EQ((rec[0] & 2) != 0, c.size == 0);  // the null bit of field 1
    b.bm->WriteBlobs(kS, rec.data());
    ASSERT_TRUE(b.rm->UpdateRecord(kS, rec.data(), id));
    b.t.db.pm->ApplyChanges(kS);
    rec = b.Read(id);
    qor::TQorMemoryStream out;
    qor::TQorPartialTemporaryBLOBDescriptor got;
    b.bm->CopyBlobFromRecordBufferToStream(kS, rec.data(), 1, got, out);
    // Copies: the descriptor is packed, its fields are not aligned for references.
    const int64_t compressedSize = got.CompressedSize, uncompressedSize = got.UncompressedSize;
    const int32_t numBlocks = got.NumBlocks;
    EXPECT_EQ(compressedSize, out.GetSize());
    EXPECT_EQ(uncompressedSize, int64_t(c.size));
    if (c.size == 0) {
      EXPECT_EQ(numBlocks, 0);
      EXPECT_EQ(out.GetSize(), 0);
    }
    if (c.algorithm == qor::acaZLIB && c.size > 0) {
      EXPECT_LT(out.GetSize(), int64_t(c.size));
    }
    EXPECT_EQ(Uncompressed(out, got, c.algorithm), v);
    EXPECT_EQ(b.bm->CachedValueCount(), 0);
  }
  // A value cached in the buffer (not yet written) is what the stream gets.
  auto rec = b.Read(id);
  const auto v = value(4000);
  {
    TValueStream in(qor::acaZLIB, v);
    b.bm->CopyBlobFromStreamToRecordBuffer(rec.data(), 1, *in.blob);
  }
  qor::TQorMemoryStream out;
  qor::TQorPartialTemporaryBLOBDescriptor got;
  b.bm->CopyBlobFromRecordBufferToStream(kS, rec.data(), 1, got, out);
  EXPECT_EQ(Uncompressed(out, got, qor::acaZLIB), v);
  // A local stream opened to read and left alone changes nothing; opened to write it replaces.
  {
    auto holder = std::make_unique<TValueStream>(qor::acaZLIB, value(10));
    qor::TQorLocalBLOBStream reading(std::move(holder->blob), nullptr, qor::bomRead, 1);
    b.bm->CopyBlobFromStreamToRecordBuffer(rec.data(), 1, reading);
    qor::TQorMemoryStream again;
    b.bm->CopyBlobFromRecordBufferToStream(kS, rec.data(), 1, got, again);
    EXPECT_EQ(Uncompressed(again, got, qor::acaZLIB), v);
  }
  {
    auto holder = std::make_unique<TValueStream>(qor::acaZLIB, value(10));
    const auto ten = Uncompressed(holder->stored, {1, 10, holder->stored.GetSize()}, qor::acaZLIB);
    qor::TQorLocalBLOBStream writing(std::move(holder->blob), nullptr, qor::bomWrite, 1);
    b.bm->CopyBlobFromStreamToRecordBuffer(rec.data(), 1, writing);
    qor::TQorMemoryStream again;
    b.bm->CopyBlobFromRecordBufferToStream(kS, rec.data(), 1, got, again);
    EXPECT_EQ(Uncompressed(again, got, qor::acaZLIB), ten);
  }
  // A stream that holds no compressed BLOB is refused and changes nothing.
  qor::TQorMemoryStream plain;
  EXPECT_EQ(CodeOf([&] { b.bm->CopyBlobFromStreamToRecordBuffer(rec.data(), 1, plain); }), 41321);
  b.bm->ClearBlobInRecordBuffer(rec.data(), 1, true);
  EXPECT_EQ(b.bm->CachedValueCount(), 0);
  rec = b.Read(id);
  b.bm->DeleteBlobs(kS, rec.data());
  ASSERT_TRUE(b.rm->DeleteRecord(kS, id));
  b.bm->Delete(kS);
  b.rm->Delete(kS);
  b.t.db.pm->ApplyChanges(kS);
  auto end = b.t.MapBits();
  end.resize(b.start.size(), false);
  EXPECT_EQ(end, b.start);
}

// A stored value that cannot be read: 20162 through the stream, 20291 through the direct call;
// nothing is left cached either way.
TEST(BlobPages, AnUnreadableValueIsReportedByEachCall) {
  TBlobTable b;
  const auto v = std::vector<uint8_t>(100, 9);
  auto rec = b.NewRecord();
  b.bm->SetDirectBlobInfoFromRecordBuffer(rec.data(), 1, v.data(), 100, 1, 100);
  b.bm->WriteBlobs(kS, rec.data());
  TQorPageItemID id{};
  ASSERT_TRUE(b.rm->AddRecord(kS, rec.data(), id));
  b.t.db.pm->ApplyChanges(kS);
  rec = b.Read(id);
  qor::TQorPartialTemporaryBLOBDescriptor d;
  const uint8_t* data = nullptr;
  b.bm->GetDirectBlobInfoFromRecordBuffer(kS, rec.data(), 1, d, data);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(data, data + d.CompressedSize), v);
  const int64_t uncompressedSize = d.UncompressedSize;
  EXPECT_EQ(uncompressedSize, 100);
  b.bm->ClearBlobInRecordBuffer(rec.data(), 1, false);
  // The entry's DataSize runs past its page.
  const TQorPageItemID blob = TQorDiskBlobManager::GetBlobID(rec.data(), b.fields.Defs().GetDef(1));
  {
    qor::TQorPagePin p = b.t.db.pm->GetPage(kS, blob.PageNo, qor::TQorPageType::ptTableBlob,
                                            qor::TQorSynchronize::Allowed);
    const int64_t huge = int64_t{1} << 40;
    std::memcpy(p->PageData() + 2 + 6, &huge, 8);
    p.MarkDirty();
  }
  qor::TQorMemoryStream out;
  EXPECT_EQ(CodeOf([&] { b.bm->CopyBlobFromRecordBufferToStream(kS, rec.data(), 1, d, out); }),
            20162);
  EXPECT_EQ(CodeOf([&] { b.bm->GetDirectBlobInfoFromRecordBuffer(kS, rec.data(), 1, d, data); }),
            20291);
  EXPECT_EQ(out.GetSize(), 0);
  EXPECT_EQ(b.bm->CachedValueCount(), 0);
  b.t.db.pm->CancelChanges(kS);
}

// Empty deletes every record's values, small and large, and Delete drops the index too: with
// the record manager doing the same, the maps are as before the table. Without a record
// manager Empty is refused.
TEST(BlobPages, EmptyAndDeleteGiveEveryPageBack) {
  TBlobTable b;
  std::mt19937 g(30);
  const auto afterCreate = b.t.MapBits();
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 60; ++i) {
      auto rec = b.NewRecord();
      const size_t n = i % 10 == 0 ? 50000 : i % 3 == 0 ? 0 : g() % 2000;
      auto v = Bytes(g, n);
      b.bm->SetDirectBlobInfoFromRecordBuffer(rec.data(), 1, v.data(), int64_t(n), 1, int64_t(n));
      b.bm->WriteBlobs(kS, rec.data());
      TQorPageItemID id{};
      ASSERT_TRUE(b.rm->AddRecord(kS, rec.data(), id));
    }
    b.t.db.pm->ApplyChanges(kS);
    if (round == 0) {
      b.bm->Empty(kS);
      b.rm->Empty(kS);
      b.t.db.pm->ApplyChanges(kS);
      auto now = b.t.MapBits();
      now.resize(afterCreate.size(), false);
      EXPECT_EQ(now, afterCreate);
    } else {
      b.bm->Delete(kS);
      b.rm->Delete(kS);
      b.t.db.pm->ApplyChanges(kS);
      auto now = b.t.MapBits();
      now.resize(b.start.size(), false);
      EXPECT_EQ(now, b.start);
    }
  }
  TQorDiskBlobManager alone(*b.t.db.pm, 5, &b.fields);
  EXPECT_EQ(CodeOf([&] { alone.Empty(kS); }), 41324);
}

// Values that cannot be followed to their pages (a small value's page whose entries run past it,
// a large value's locator) do not stop Empty: it succeeds and every BLOB page of the table comes
// back, while another table's values in the same file stay whole.
TEST(BlobPages, EmptyPassesOverDamagedValuesAndGivesEveryPageBack) {
  TBlobTable b;
  std::mt19937 g(31);
  TQorDiskBlobManager other(*b.t.db.pm, 6);
  other.CreateBlobPageIndex();
  b.t.db.pm->ApplyChanges(TQorSessionID::System);
  std::vector<std::pair<TQorPageItemID, std::vector<uint8_t>>> others;
  for (size_t n : {size_t{300}, size_t{20000}, size_t{500}}) {
    auto v = Bytes(g, n);
    others.emplace_back(other.StoreBlob(kS, v.data(), int64_t(n), 1, int64_t(n)), v);
  }
  b.t.db.pm->ApplyChanges(kS);
  const auto afterOther = b.t.MapBits();
  std::vector<TQorPageItemID> small, large;
  for (int i = 0; i < 40; ++i) {
    auto rec = b.NewRecord();
    const size_t n = i % 8 == 0 ? 30000 : 200 + g() % 300;
    auto v = Bytes(g, n);
    b.bm->SetDirectBlobInfoFromRecordBuffer(rec.data(), 1, v.data(), int64_t(n), 1, int64_t(n));
    b.bm->WriteBlobs(kS, rec.data());
    const TQorPageItemID blob =
        TQorDiskBlobManager::GetBlobID(rec.data(), b.fields.Defs().GetDef(1));
    (blob.PageItemNo == TQorDiskBlobManager::LargeItemNo ? large : small).push_back(blob);
    TQorPageItemID id{};
    ASSERT_TRUE(b.rm->AddRecord(kS, rec.data(), id));
  }
  b.t.db.pm->ApplyChanges(kS);
  ASSERT_FALSE(small.empty());
  ASSERT_FALSE(large.empty());
  auto poke = [&](TQorPageItemID id, int32_t offset, auto value) {
    qor::TQorPagePin p = b.t.db.pm->GetPage(kS, id.PageNo, qor::TQorPageType::ptTableBlob,
                                            qor::TQorSynchronize::Allowed);
    std::memcpy(p->PageData() + offset, &value, sizeof value);
    p.MarkDirty();
  };
  poke(small.front(), 2 + 6, int64_t{1} << 40);  // the first entry runs past its page
  poke(large.back(), 28, int32_t{7});            // the locator counts pages the value has not
  b.t.db.pm->ApplyChanges(kS);
  EXPECT_EQ(CodeOf([&] { b.bm->Empty(kS); }), 0);
  b.rm->Empty(kS);
  b.t.db.pm->ApplyChanges(kS);
  auto now = b.t.MapBits();
  now.resize(afterOther.size(), false);
  EXPECT_EQ(now, afterOther);
  for (const auto& [id, v] : others) {
    TQorStoredBlob x;
    other.ReadBlob(kS, id, x);
    EXPECT_TRUE(x.Data == v);
  }
}

}  // namespace
}  // namespace disktest
