// Internal files: transacted files across page boundaries, compressed and plain, seen by another
// opener only after the commit; damaged headers and chains refused; the system directory, the
// table list, and session slots in one process and across real processes (the slots of all
// processes counted together, single-user and multi-user connections meeting).
#include "engine/storage/InternalFiles.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <random>

#include "tests/engine/core/NativeCode.h"
#include "tests/engine/storage/DiskTestSupport.h"
#include "tests/support/TestSupport.h"

namespace disktest {
namespace {

using enginetest::CodeOf;
using qor::TQorInternalDBTransactedAccessFile;
constexpr auto kSys = TQorSessionID::System;
constexpr auto kMeta = qor::TQorPageType::ptTableMetaData;

std::vector<uint8_t> Bytes(std::mt19937& g, size_t n, bool compressible) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = compressible ? static_cast<uint8_t>(i % 7) : g();
  return v;
}

class InternalFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CreateDb(fs_, name_);
    db_ = OpenDb(fs_, name_);
  }
  void TearDown() override {
    if (db_.pm) db_.pm->Close();
  }
  files::TMemoryFileSystem fs_;
  const std::string name_ = "/data/i.qdb";
  TOpen db_;
};

TEST_F(InternalFilesTest, SizesPagesAndRoundTrips) {
  TQorInternalDBTransactedAccessFile f(*db_.pm, kMeta);
  f.CreateFile(kSys);
  std::mt19937 g(1);
  struct Case {
    int32_t size;
    size_t pages;
    qor::TQorCompressionAlgorithm algorithm;
  };
  for (const Case& c :
       {Case{4046, 1, qor::acaNone}, Case{4047, 2, qor::acaNone}, Case{50000, 13, qor::acaNone},
        Case{0, 1, qor::acaNone}, Case{100000, 1, qor::acaZLIB}, Case{9000, 3, qor::acaNone}}) {
    SCOPED_TRACE(c.size);
    auto v = Bytes(g, static_cast<size_t>(c.size), c.algorithm != qor::acaNone);
    f.WriteFile(kSys, v.data(), c.size, c.algorithm, 1);
    EXPECT_EQ(f.Chain(kSys, f.StartPageNo(), true).size(), c.pages);
    db_.pm->ApplyChanges(kSys);
    EXPECT_EQ(f.GetSize(kSys), c.size);
    std::vector<uint8_t> back(static_cast<size_t>(c.size));
    f.ReadFile(kSys, back.data(), c.size, true);
    EXPECT_EQ(back, v);
    // Reading more than the file holds is refused before any page is read.
    EXPECT_EQ(CodeOf([&] { f.ReadFile(kSys, back.data(), c.size + 1, true); }), 30387);
  }
  // Shrinking gave the cut pages back.
  const int32_t start = f.StartPageNo();
  f.DeleteFile(kSys, start);
  db_.pm->ApplyChanges(kSys);
  EXPECT_FALSE(InUse(*db_.pm, start));
  EXPECT_EQ(CodeOf([&] { f.GetSize(kSys); }), 30389);
  EXPECT_EQ(CodeOf([&] { f.InitFileHeader(kSys); }), 20301);
}

TEST_F(InternalFilesTest, AnotherOpenerSeesAChangeOnlyAfterItsCommit) {
  TQorInternalDBTransactedAccessFile f(*db_.pm, kMeta);
  f.CreateFile(kSys);
  std::vector<uint8_t> one(6000, 1), two(9000, 2);
  f.WriteFile(kSys, one.data(), 6000, qor::acaNone, 0);
  db_.pm->ApplyChanges(kSys);
  TOpen other = OpenDb(fs_, name_);
  TQorInternalDBTransactedAccessFile g(*other.pm, kMeta);
  g.OpenFile(f.StartPageNo());
  f.WriteFile(TQorSessionID{1}, two.data(), 9000, qor::acaNone, 0);
  std::vector<uint8_t> back(6000);
  EXPECT_EQ(g.GetSize(TQorSessionID{1}), 6000);
  g.ReadFile(TQorSessionID{1}, back.data(), 6000, true);
  EXPECT_EQ(back, one);
  db_.pm->ApplyChanges(TQorSessionID{1});
  EXPECT_EQ(g.GetSize(TQorSessionID{1}), 9000);
  back.resize(9000);
  g.ReadFile(TQorSessionID{1}, back.data(), 9000, true);
  EXPECT_EQ(back, two);
  other.pm->Close();
}

// Damaged headers and chains: loops, sizes past the chain, huge or lying decompressed sizes.
TEST_F(InternalFilesTest, DamagedFilesAreRefused) {
  TQorInternalDBTransactedAccessFile f(*db_.pm, kMeta);
  f.CreateFile(kSys);
  std::mt19937 g(2);
  auto v = Bytes(g, 12000, false);
  f.WriteFile(kSys, v.data(), 12000, qor::acaNone, 0);
  db_.pm->ApplyChanges(kSys);
  const auto chain = f.Chain(kSys, f.StartPageNo(), true);
  ASSERT_EQ(chain.size(), 3u);
  auto poke = [&](int32_t page, auto fn) {
    qor::TQorPagePin p = db_.pm->GetPage(kSys, No(page), kMeta, qor::TQorSynchronize::Allowed);
    fn(*p);
    p.MarkDirty();
  };
  std::vector<uint8_t> back(12000);
  // The last page points back at the first: a loop.
  poke(chain[2], [&](qor::TQorPage& p) { p.PageHeader()->NextPageNo = chain[0]; });
  EXPECT_EQ(CodeOf([&] { f.ReadFile(kSys, back.data(), 12000, true); }), 20300);
  EXPECT_EQ(CodeOf([&] { f.DeleteFile(kSys, f.StartPageNo()); }), 20300);
  poke(chain[2], [&](qor::TQorPage& p) { p.PageHeader()->NextPageNo = 1 << 30; });
  EXPECT_EQ(CodeOf([&] { f.ReadFile(kSys, back.data(), 12000, true); }), 20300);
  poke(chain[2], [&](qor::TQorPage& p) { p.PageHeader()->NextPageNo = -1; });
  // Sizes: stored bytes past the chain, a decompressed size past any sane bound.
  auto setSizes = [&](int32_t size, int32_t decompressed, uint8_t algorithm) {
    poke(chain[0], [&](qor::TQorPage& p) {
      std::memcpy(p.PageData() + 1, &size, 4);
      std::memcpy(p.PageData() + 5, &decompressed, 4);
      p.PageData()[9] = algorithm;
    });
  };
  setSizes(20000, 20000, 0);
  EXPECT_EQ(CodeOf([&] { f.ReadFile(kSys, back.data(), 12000, true); }), 20300);
  setSizes(12000, 2000000000, 1);
  EXPECT_EQ(CodeOf([&] { f.ReadFile(kSys, back.data(), 12000, true); }), 20189);
  // Reading the whole file checks before it allocates.
  std::vector<uint8_t> all;
  for (int32_t size : {2000000000, 20000}) {
    setSizes(size, size, 0);
    EXPECT_NE(CodeOf([&] { f.ReadAll(kSys, all); }), 0);
    EXPECT_TRUE(all.empty());
  }
  setSizes(12000, 12000, 1);  // plain bytes taken for ZLIB
  EXPECT_EQ(CodeOf([&] { f.ReadFile(kSys, back.data(), 12000, true); }), 20189);
  db_.pm->CancelChanges(kSys);
}

// Chains are bounded by the file as it stands: pages another opener of the file added since this
// one last read its header are followed, a page just past the file is refused.
TEST_F(InternalFilesTest, ChainsFollowTheFileAsAnotherOpenerGrowsIt) {
  TQorInternalDBTransactedAccessFile f(*db_.pm, kMeta);
  f.CreateFile(kSys);
  std::vector<uint8_t> one(100, 1);
  f.WriteFile(kSys, one.data(), 100, qor::acaNone, 0);
  db_.pm->ApplyChanges(kSys);
  TOpen other = OpenDb(fs_, name_);
  TQorInternalDBTransactedAccessFile g(*other.pm, kMeta);
  g.OpenFile(f.StartPageNo());
  ASSERT_EQ(g.Chain(kSys, g.StartPageNo(), true).size(), 1u);
  const int32_t known = other.pm->TotalPageCount();

  // The first opener grows the file until its chain runs past the count the other one knows.
  std::mt19937 gen(3);
  std::vector<uint8_t> big;
  std::vector<int32_t> chain;
  for (size_t size = 40000; size < (size_t{1} << 24); size *= 2) {
    big = Bytes(gen, size, false);
    f.WriteFile(kSys, big.data(), static_cast<int32_t>(size), qor::acaNone, 0);
    db_.pm->ApplyChanges(kSys);
    chain = f.Chain(kSys, f.StartPageNo(), true);
    if (*std::max_element(chain.begin(), chain.end()) >= known) break;
  }
  ASSERT_GE(*std::max_element(chain.begin(), chain.end()), known);
  ASSERT_EQ(other.pm->TotalPageCount(), known);
  EXPECT_EQ(g.Chain(kSys, g.StartPageNo(), true), chain);
  EXPECT_GT(other.pm->TotalPageCount(), known);
  std::vector<uint8_t> back(big.size());
  g.ReadFile(kSys, back.data(), static_cast<int32_t>(back.size()), true);
  EXPECT_EQ(back, big);

  // The last page names the first page past the file: both openers refuse the chain, whatever
  // count each knew.
  const int32_t past = db_.pm->PageCount();
  {
    qor::TQorPagePin p =
        db_.pm->GetPage(kSys, No(chain.back()), kMeta, qor::TQorSynchronize::Allowed);
    p->PageHeader()->NextPageNo = past;
    p.MarkDirty();
  }
  db_.pm->ApplyChanges(kSys);
  EXPECT_EQ(CodeOf([&] { f.Chain(kSys, f.StartPageNo(), true); }), 20300);
  EXPECT_EQ(CodeOf([&] { g.Chain(kSys, g.StartPageNo(), true); }), 20300);
  EXPECT_EQ(CodeOf([&] { g.ReadFile(kSys, back.data(), 100, true); }), 20300);
  other.pm->Close();
}

// A chain that leads into a page of another file, read before and so held by the cache, is
// refused: it was read as this file's, and a write that shrinks the file gave that page away.
TEST_F(InternalFilesTest, AChainIntoAnotherFilesCachedPageIsRefused) {
  constexpr auto kMost = qor::TQorPageType::ptTableMostUpdated;
  TQorInternalDBTransactedAccessFile other(*db_.pm, kMeta);
  other.CreateFile(kSys);
  const std::vector<uint8_t> kept(100, 7);
  other.WriteFile(kSys, kept.data(), 100, qor::acaNone, 0);
  TQorInternalDBTransactedAccessFile f(*db_.pm, kMost);
  f.CreateFile(kSys);
  std::vector<uint8_t> two(6000, 2);
  f.WriteFile(kSys, two.data(), 6000, qor::acaNone, 0);
  db_.pm->ApplyChanges(kSys);
  std::vector<uint8_t> back(100);
  other.ReadFile(kSys, back.data(), 100, true);  // now in the cache
  const auto chain = f.Chain(kSys, f.StartPageNo(), true);
  ASSERT_EQ(chain.size(), 2u);
  {
    qor::TQorPagePin p = db_.pm->GetPage(kSys, No(chain[1]), kMost, qor::TQorSynchronize::Allowed);
    p->PageHeader()->NextPageNo = other.StartPageNo();
    p.MarkDirty();
  }
  db_.pm->ApplyChanges(kSys);
  std::vector<uint8_t> all;
  EXPECT_EQ(CodeOf([&] { f.ReadAll(kSys, all); }), 20153);
  EXPECT_EQ(CodeOf([&] { f.WriteFile(kSys, two.data(), 100, qor::acaNone, 0); }), 20153);
  EXPECT_EQ(CodeOf([&] { f.DeleteFile(kSys, f.StartPageNo()); }), 20153);
  // A file whose start is the other file's page.
  TQorInternalDBTransactedAccessFile g(*db_.pm, kMost);
  g.OpenFile(other.StartPageNo());
  EXPECT_EQ(CodeOf([&] { g.ReadAll(kSys, all); }), 20153);
  EXPECT_EQ(CodeOf([&] { g.WriteFile(kSys, two.data(), 6000, qor::acaNone, 0); }), 20153);
  db_.pm->CancelChanges(kSys);
  db_.pm->ApplyChanges(kSys);
  EXPECT_TRUE(InUse(*db_.pm, other.StartPageNo()));
  other.ReadFile(kSys, back.data(), 100, true);
  EXPECT_EQ(back, kept);
}

// A chain that leads into a page a deleted file of the same kind gave back (damage) is refused:
// a write put this file's bytes on a page the file counts free, for the next page taken to
// overwrite, and a delete gave it back once more.
TEST_F(InternalFilesTest, AChainIntoAReleasedPageIsRefused) {
  TQorInternalDBTransactedAccessFile gone(*db_.pm, kMeta);
  gone.CreateFile(kSys);
  const std::vector<uint8_t> two(6000, 2);
  gone.WriteFile(kSys, two.data(), 6000, qor::acaNone, 0);
  // Made after the other, so that the pages given back are not cut off the file's end.
  TQorInternalDBTransactedAccessFile f(*db_.pm, kMeta);
  f.CreateFile(kSys);
  const std::vector<uint8_t> one(100, 1);
  f.WriteFile(kSys, one.data(), 100, qor::acaNone, 0);
  db_.pm->ApplyChanges(kSys);
  const auto goneChain = gone.Chain(kSys, gone.StartPageNo(), true);
  ASSERT_EQ(goneChain.size(), 2u);
  gone.DeleteFile(kSys, gone.StartPageNo());
  db_.pm->ApplyChanges(kSys);
  ASSERT_FALSE(InUse(*db_.pm, goneChain[1]));
  ASSERT_LT(goneChain[1], db_.pm->PageCount());
  {
    qor::TQorPagePin p =
        db_.pm->GetPage(kSys, No(f.StartPageNo()), kMeta, qor::TQorSynchronize::Allowed);
    p->PageHeader()->NextPageNo = goneChain[1];
    p.MarkDirty();
  }
  db_.pm->ApplyChanges(kSys);
  EXPECT_EQ(CodeOf([&] { f.WriteFile(kSys, two.data(), 6000, qor::acaNone, 0); }), 20300);
  EXPECT_EQ(CodeOf([&] { f.DeleteFile(kSys, f.StartPageNo()); }), 20300);
  const qor::TQorSessionPageInfo* info = db_.pm->FindSession(kSys);
  EXPECT_TRUE(info == nullptr || info->RemovedPageNumbers.ItemCount() == 0);
  db_.pm->CancelChanges(kSys);
  EXPECT_FALSE(InUse(*db_.pm, goneChain[1]));
}

TEST_F(InternalFilesTest, DirectFilesAcrossPagesAndTheirLimits) {
  qor::TQorInternalDBDirectAccessFile f(*db_.pm, qor::TQorPageType::ptTableLocks);
  const int32_t start = f.CreateFile(9000);
  db_.pm->ApplyChanges(kSys);
  f.OpenFile(start);
  EXPECT_EQ(f.GetSize(), 9000);
  EXPECT_EQ(f.PagesFound(), 3);
  std::vector<uint8_t> v(3000), back(3000);
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>(i * 13);
  f.WriteBuffer(v.data(), 3000, 3000);  // crosses into the second page
  f.ReadBuffer(back.data(), 3000, 3000);
  EXPECT_EQ(back, v);
  EXPECT_EQ(CodeOf([&] { f.ReadBuffer(back.data(), 1, 9001); }), 20159);
  EXPECT_EQ(CodeOf([&] { f.WriteBuffer(v.data(), 10, 8995); }), 20158);
  EXPECT_FALSE(f.IsRegionLocked(0, 0));
  ASSERT_TRUE(f.LockByte(4040));
  EXPECT_TRUE(f.IsRegionLocked(4000, 100));  // a range over two pages
  EXPECT_TRUE(f.UnlockByte(4040));
  // Pages of another file are refused before their bytes are locked or their pages freed: at
  // the start, and further down the chain.
  qor::TQorInternalDBDirectAccessFile other(*db_.pm, qor::TQorPageType::ptActiveSessionList);
  EXPECT_EQ(CodeOf([&] { other.OpenFile(start); }), 20155);
  EXPECT_EQ(CodeOf([&] { other.DeleteFile(start); }), 20155);
  EXPECT_EQ(CodeOf([&] { other.LockByte(0); }), 20156);
  qor::TQorInternalDBDirectAccessFile sessions(*db_.pm, qor::TQorPageType::ptActiveSessionList);
  const int32_t sessionsStart = sessions.CreateFile(9000);
  db_.pm->ApplyChanges(kSys);
  int32_t into = start + 1;
  db_.pm->WritePageRegion(&into, sessionsStart, 10, 4);
  EXPECT_EQ(CodeOf([&] { sessions.OpenFile(sessionsStart); }), 20155);
  EXPECT_EQ(CodeOf([&] { sessions.DeleteFile(sessionsStart); }), 20155);
  EXPECT_TRUE(InUse(*db_.pm, start + 1));
  // A stored size far past the file, and a chain that loops: bounded, refused.
  int32_t huge = 1 << 30;
  db_.pm->WritePageRegion(&huge, start, 41, 4);
  qor::TQorInternalDBDirectAccessFile big(*db_.pm, qor::TQorPageType::ptTableLocks);
  big.OpenFile(start);
  EXPECT_LE(big.PagesFound(), db_.pm->PageCount());
  int32_t loop = start;
  db_.pm->WritePageRegion(&loop, start + 2, 10, 4);
  qor::TQorInternalDBDirectAccessFile looped(*db_.pm, qor::TQorPageType::ptTableLocks);
  EXPECT_EQ(CodeOf([&] { looped.OpenFile(start); }), 20300);
  EXPECT_EQ(CodeOf([&] { looped.DeleteFile(start); }), 20300);
  qor::TQorInternalDBDirectAccessFile closed(*db_.pm, qor::TQorPageType::ptTableLocks);
  EXPECT_EQ(CodeOf([&] { closed.LockByte(0); }), 20156);
}

// A locks or sessions file whose chain leads into a page a deleted file of the same kind gave
// back (damage) is refused: its locks went on a page the file counts free, and a delete gave
// the page back once more. A new file made on pages given back opens after its commit.
TEST_F(InternalFilesTest, ADirectChainIntoAReleasedPageIsRefused) {
  constexpr auto kLocks = qor::TQorPageType::ptTableLocks;
  for (auto type : {kLocks, qor::TQorPageType::ptActiveSessionList}) {
    SCOPED_TRACE(static_cast<int>(type));
    qor::TQorInternalDBDirectAccessFile gone(*db_.pm, type);
    const int32_t goneStart = gone.CreateFile(9000);
    // Made after the other, so that the pages given back are not cut off the file's end.
    qor::TQorInternalDBDirectAccessFile f(*db_.pm, type);
    const int32_t start = f.CreateFile(5000);
    db_.pm->ApplyChanges(kSys);
    gone.OpenFile(goneStart);
    ASSERT_EQ(gone.PagesFound(), 3);
    const int32_t released = goneStart + 1;  // its second page
    ASSERT_TRUE(InUse(*db_.pm, released));
    gone.DeleteFile(goneStart);
    db_.pm->ApplyChanges(kSys);
    ASSERT_FALSE(InUse(*db_.pm, released));
    ASSERT_LT(released, db_.pm->PageCount());
    db_.pm->WritePageRegion(&released, start, 10, 4);
    qor::TQorInternalDBDirectAccessFile damaged(*db_.pm, type);
    EXPECT_EQ(CodeOf([&] { damaged.OpenFile(start); }), 20300);
    EXPECT_EQ(CodeOf([&] { damaged.DeleteFile(start); }), 20300);
    const qor::TQorSessionPageInfo* info = db_.pm->FindSession(kSys);
    EXPECT_TRUE(info == nullptr || info->RemovedPageNumbers.ItemCount() == 0);
    db_.pm->CancelChanges(kSys);
    EXPECT_FALSE(InUse(*db_.pm, released));
    // New files take the pages given back: once committed they open, and go, as any other.
    std::vector<int32_t> made;
    for (int i = 0; i < 3; ++i) {
      qor::TQorInternalDBDirectAccessFile fresh(*db_.pm, type);
      made.push_back(fresh.CreateFile(100));
    }
    EXPECT_NE(std::find(made.begin(), made.end(), released), made.end());
    db_.pm->ApplyChanges(kSys);
    for (int32_t m : made) {
      qor::TQorInternalDBDirectAccessFile after(*db_.pm, type);
      EXPECT_NO_THROW(after.OpenFile(m));
      EXPECT_NO_THROW(after.DeleteFile(m));
    }
    db_.pm->ApplyChanges(kSys);
  }
}

TEST_F(InternalFilesTest, SystemDirectoryAndTableList) {
  qor::TQorSystemDirectory dir(*db_.pm);
  dir.CreateDirectory();
  qor::TQorActiveSessionsFile sessions(*db_.pm);
  const int32_t sessionsPage = sessions.CreateFile(500);
  qor::TQorTableListFile tables(*db_.pm);
  const int32_t tablesPage = tables.CreateFile();
  dir.CreateFile(qor::dbftActiveSessionsList, sessionsPage);
  dir.CreateFile(qor::dbftTablesList, tablesPage);
  dir.SaveDirectory();
  tables.AddTable(10, "Clientes", 100, 101, 102);
  tables.AddTable(11, "CTe", 110, 111, 112);
  EXPECT_EQ(CodeOf([&] { tables.AddTable(12, "CLIENTES", 0, 0, 0); }), 30395);
  tables.Save();
  db_.pm->ApplyChanges(kSys);

  qor::TQorSystemDirectory again(*db_.pm);
  again.LoadDirectory();
  ASSERT_EQ(again.Items().size(), 2u);
  EXPECT_EQ(again.Items()[0].FileID, qor::dbftActiveSessionsList);
  EXPECT_EQ(again.Items()[1].FileID, qor::dbftTablesList);
  EXPECT_EQ(again.GetFileFirstPageNo(qor::dbftTablesList), tablesPage);
  EXPECT_EQ(again.GetFileFirstPageNo(qor::dbftUnknown), -1);

  qor::TQorTableListFile list(*db_.pm);
  list.OpenFile(again.GetFileFirstPageNo(qor::dbftTablesList));
  EXPECT_EQ(CodeOf([&] { list.OpenFile(tablesPage); }), 30393);
  std::vector<std::string> names;
  list.GetTablesList(names);
  EXPECT_EQ(names, (std::vector<std::string>{"Clientes", "CTe"}));
  int32_t id = 0, meta = 0, most = 0, locks = 0;
  list.OpenTable("cte", id, meta, most, locks);
  EXPECT_EQ(std::vector<int32_t>({id, meta, most, locks}),
            std::vector<int32_t>({11, 110, 111, 112}));
  EXPECT_EQ(CodeOf([&] { list.OpenTable("x", id, meta, most, locks); }), 30396);
  EXPECT_EQ(CodeOf([&] { list.RenameTable("x", "y"); }), 30397);
  EXPECT_EQ(CodeOf([&] { list.RemoveTable("x"); }), 30405);
  // A new name another table has is refused (the list would name two tables alike); a table
  // may take its own name in other letters.
  EXPECT_EQ(CodeOf([&] { list.RenameTable("clientes", "cte"); }), 30395);
  list.RenameTable("clientes", "CLIENTES");
  list.RenameTable("clientes", "Remetentes");
  list.RemoveTable("CTE");
  list.AddTable(13, std::string(300, 'n'), 0, 0, 0);
  list.Save();
  db_.pm->ApplyChanges(kSys);
  list.GetTablesList(names);
  EXPECT_EQ(names, (std::vector<std::string>{"Remetentes", std::string(255, 'n')}));
}

// Table names match in ASCII letters only, whatever the process's locale: under an 8-bit desktop
// one the bytes of names written in an 8-bit code page were folded too, so "a\xE7\xE3o" and
// "A\xC7\xC3O", two tables under the usual locale, were taken for one, and a program there found
// one table where another program found the other.
TEST_F(InternalFilesTest, TableNamesMatchAlikeInEveryLocale) {
  testsupport::ScopedLatin1Ctype latin1;
  TRELM_REQUIRE_LATIN1_CTYPE(latin1);
  ASSERT_EQ(std::toupper(0xE7), 0xC7);  // the locale is in force
  qor::TQorTableListFile tables(*db_.pm);
  tables.CreateFile();
  const std::string lower = "a\xE7\xE3o", upper = "A\xC7\xC3O";
  tables.AddTable(10, lower, 100, 101, 102);
  EXPECT_NO_THROW(tables.AddTable(11, upper, 110, 111, 112));
  tables.AddTable(12, "Pre\xC3\xA7o\xE2\x82\xAC", 120, 121, 122);
  EXPECT_EQ(CodeOf([&] { tables.AddTable(13, "PRE\xC3\xA7O\xE2\x82\xAC", 0, 0, 0); }), 30395);
  int32_t id = 0, meta = 0, most = 0, locks = 0;
  for (const auto& [name, wanted] :
       std::vector<std::pair<std::string, int32_t>>{{lower, 10},
                                                    {"A\xE7\xE3O", 10},
                                                    {upper, 11},
                                                    {"a\xC7\xC3o", 11},
                                                    {"pre\xC3\xA7o\xE2\x82\xAC", 12}}) {
    tables.OpenTable(name, id, meta, most, locks);
    EXPECT_EQ(id, wanted) << name;
  }
  EXPECT_EQ(CodeOf([&] { tables.OpenTable("A\xC7\xE3O", id, meta, most, locks); }), 30396);
  EXPECT_EQ(CodeOf([&] { tables.OpenTable("PRE\xC3\xA7O\xC2\x82\xAC", id, meta, most, locks); }),
            30396);
  EXPECT_NO_THROW(tables.RemoveTable(upper));
  tables.OpenTable(lower, id, meta, most, locks);
  EXPECT_EQ(id, 10);
  tables.Save();
  db_.pm->ApplyChanges(kSys);
}

// Page data shorter than an internal file's header cannot hold the database-wide files (their
// header was written and read past the page): such a page size is refused, the smallest one that
// holds the header works.
TEST(InternalFilesPageSize, PagesTooSmallForTheFileHeaderAreRefused) {
  files::TMemoryFileSystem fs;
  for (uint16_t pageSize : {41, 45, 49}) {
    TQorDiskPageManager pm(fs);
    EXPECT_EQ(CodeOf([&] { pm.CreateAndOpenDatabase("/small.qdb", {}, pageSize, 8); }), 20237)
        << pageSize;
  }
  CreateDb(fs, "/small.qdb", {}, 50, 8);
  {
    TOpen db = OpenDb(fs, "/small.qdb");
    qor::TQorSystemDirectory dir(*db.pm);
    dir.CreateDirectory();
    qor::TQorActiveSessionsFile sessions(*db.pm);
    const int32_t sessionsPage = sessions.CreateFile(16);
    qor::TQorTableListFile tables(*db.pm);
    const int32_t tablesPage = tables.CreateFile();
    tables.AddTable(7, "Remetentes", 100, 101, 102);
    tables.Save();
    dir.CreateFile(qor::dbftActiveSessionsList, sessionsPage);
    dir.CreateFile(qor::dbftTablesList, tablesPage);
    dir.SaveDirectory();
    db.pm->ApplyChanges(kSys);
    db.pm->Close();
  }
  TOpen db = OpenDb(fs, "/small.qdb");
  qor::TQorSystemDirectory dir(*db.pm);
  dir.LoadDirectory();
  qor::TQorActiveSessionsFile sessions(*db.pm);
  sessions.OpenFile(dir.GetFileFirstPageNo(qor::dbftActiveSessionsList));
  EXPECT_EQ(sessions.MaxSessionCount(), 16);
  qor::TQorTableListFile tables(*db.pm);
  tables.OpenFile(dir.GetFileFirstPageNo(qor::dbftTablesList));
  std::vector<std::string> names;
  tables.GetTablesList(names);
  EXPECT_EQ(names, std::vector<std::string>{"Remetentes"});
  db.pm->Close();
}

TEST_F(InternalFilesTest, TheDirectoryMustGetPage2) {
  AddValue(*db_.pm, kSys, 1);
  qor::TQorSystemDirectory dir(*db_.pm);
  EXPECT_EQ(CodeOf([&] { dir.CreateDirectory(); }), 30392);
  db_.pm->CancelChanges(kSys);
}

// Slots in one process: the handle's own bytes count as taken.
TEST_F(InternalFilesTest, SessionSlots) {
  TNoSleep noSleep;
  qor::TQorActiveSessionsFile creator(*db_.pm);
  const int32_t page = creator.CreateFile(5);
  db_.pm->ApplyChanges(kSys);
  qor::TQorActiveSessionsFile s(*db_.pm);
  s.OpenFile(page);
  ASSERT_EQ(s.MaxSessionCount(), 5);
  ASSERT_TRUE(db_.pm->MultiUser());
  for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(s.MultiUserConnect(), i);
  EXPECT_EQ(CodeOf([&] { s.MultiUserConnect(); }), 20094);
  EXPECT_EQ(s.GetDBFileConnectionsCount(), 5);
  s.MultiUserDisconnect(3);
  s.MultiUserDisconnect(1);
  EXPECT_EQ(s.MultiUserConnect(), 1);  // lowest free first
  EXPECT_FALSE(s.SingleUserConnect());
  for (int32_t i : {0, 1, 2, 4}) s.MultiUserDisconnect(i);
  EXPECT_EQ(s.GetDBFileConnectionsCount(), 0);
  EXPECT_TRUE(s.SingleUserConnect());
  EXPECT_EQ(CodeOf([&] { s.MultiUserConnect(); }), 20094);
  s.SingleUserDisconnect();
  EXPECT_EQ(s.MultiUserConnect(), 0);
  s.MultiUserDisconnect(0);
}

// Real processes: a killed holder's slot is free at once; a connection refused while another
// process holds the file lock leaves no byte locked.
TEST(InternalFilesProcess, KilledSlotsComeFreeAndRefusedConnectsHoldNothing) {
  TNoSleep noSleep;
  testsupport::ScratchDir dir;
  files::TPosixFileSystem fs;
  const std::string name = dir / "s.qdb";
  CreateDb(fs, name);
  int32_t page = 0;
  {
    auto o = OpenDb(fs, name);
    qor::TQorActiveSessionsFile c(*o.pm);
    page = c.CreateFile(3);
    o.pm->ApplyChanges(kSys);
    o.pm->Close();
  }
  auto spawn = [&](bool holdFileLock) {
    int fds[2];
    if (pipe(fds) != 0) return pid_t{-1};
    const pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      files::TPosixFileSystem childFs;
      auto o = OpenDb(childFs, name);
      qor::TQorActiveSessionsFile s(*o.pm);
      s.OpenFile(page);
      char c = 0;
      if (holdFileLock) {
        c = o.pm->LockPageByte(page, 0) ? 'L' : 'x';
      } else {
        c = static_cast<char>('0' + s.MultiUserConnect());
      }
      if (write(fds[1], &c, 1) != 1) _exit(4);
      for (;;) pause();
    }
    close(fds[1]);
    char c = 0;
    if (read(fds[0], &c, 1) != 1) c = '?';
    close(fds[0]);
    EXPECT_TRUE(c == 'L' || c == '0') << c;
    return pid;
  };
  auto kill9 = [](pid_t pid) {
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
  };
  auto o = OpenDb(fs, name);
  qor::TQorActiveSessionsFile s(*o.pm);
  s.OpenFile(page);
  const pid_t holder = spawn(false);  // takes slot 0
  EXPECT_EQ(s.MultiUserConnect(), 1);
  EXPECT_EQ(s.GetDBFileConnectionsCount(), 2);
  kill9(holder);
  EXPECT_EQ(s.GetDBFileConnectionsCount(), 1);
  EXPECT_EQ(s.MultiUserConnect(), 0);
  s.MultiUserDisconnect(0);
  const pid_t locker = spawn(true);
  EXPECT_EQ(CodeOf([&] { s.MultiUserConnect(); }), 41301);
  kill9(locker);
  EXPECT_EQ(s.GetDBFileConnectionsCount(), 1);  // slot 1 only: the refused one took none
  s.MultiUserDisconnect(1);
  o.pm->Close();
}

// Processes that each hold what they took until they are killed; all are killed with the
// test, whatever it asserts on the way.
class TSessionHolders {
 public:
  TSessionHolders(std::string name, int32_t page) : name_(std::move(name)), page_(page) {}
  ~TSessionHolders() {
    for (pid_t pid : pids_) Kill(pid);
  }
  // 'M': a multi-user connection (the child answers its slot, or 'F' for 20094); 'S': a
  // single-user connection ('T' or 'F').
  char Start(char what, pid_t& pid) {
    int fds[2];
    if (pipe(fds) != 0) return '?';
    pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      close(fds[0]);
      char c = 'E';
      // The database stays open while the child lives: closing it would drop its locks.
      files::TPosixFileSystem childFs;
      TOpen o;
      std::unique_ptr<qor::TQorActiveSessionsFile> s;
      try {
        o = OpenDb(childFs, name_);
        s = std::make_unique<qor::TQorActiveSessionsFile>(*o.pm);
        s->OpenFile(page_);
        if (what == 'M') {
          int32_t slot = -1;
          const int32_t code = CodeOf([&] { slot = s->MultiUserConnect(); });
          c = code == 20094 ? 'F' : code == 0 ? static_cast<char>('0' + slot) : 'E';
        } else {
          c = s->SingleUserConnect() ? 'T' : 'F';
        }
      } catch (...) {
        c = 'E';
      }
      if (write(fds[1], &c, 1) != 1) _exit(4);
      for (;;) pause();
    }
    close(fds[1]);
    char c = '?';
    if (read(fds[0], &c, 1) != 1) c = '?';
    close(fds[0]);
    pids_.push_back(pid);
    return c;
  }
  void Kill(pid_t pid) {
    if (std::find(pids_.begin(), pids_.end(), pid) == pids_.end()) return;
    pids_.erase(std::find(pids_.begin(), pids_.end(), pid));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }

 private:
  std::string name_;
  int32_t page_;
  std::vector<pid_t> pids_;
};

// Real processes on one database: MaxSessionCount connections succeed and one more is refused
// (20094) in whichever process it comes; a killed process's slot is taken again, lowest first;
// a single-user connection is refused while a multi-user one lives, and while it lives every
// multi-user connection is refused.
TEST(InternalFilesProcess, SlotsAreSharedBetweenProcessesAndSingleUserMeetsMultiUser) {
  TNoSleep noSleep;
  testsupport::ScratchDir dir;
  files::TPosixFileSystem fs;
  const std::string name = dir / "m.qdb";
  CreateDb(fs, name);
  int32_t page = 0;
  {
    auto o = OpenDb(fs, name);
    qor::TQorActiveSessionsFile c(*o.pm);
    page = c.CreateFile(4);
    o.pm->ApplyChanges(kSys);
    o.pm->Close();
  }
  TSessionHolders holders(name, page);
  std::vector<pid_t> slot(4, -1);
  for (int32_t i = 0; i < 4; ++i) ASSERT_EQ(holders.Start('M', slot[size_t(i)]), '0' + i);
  pid_t extra = -1;
  EXPECT_EQ(holders.Start('M', extra), 'F');  // a fifth process
  holders.Kill(extra);
  auto o = OpenDb(fs, name);
  qor::TQorActiveSessionsFile s(*o.pm);
  s.OpenFile(page);
  EXPECT_EQ(CodeOf([&] { s.MultiUserConnect(); }), 20094);
  EXPECT_EQ(s.GetDBFileConnectionsCount(), 4);
  EXPECT_FALSE(s.SingleUserConnect());
  pid_t single = -1;
  EXPECT_EQ(holders.Start('S', single), 'F');
  holders.Kill(single);
  // Slots 2 and 1 freed: the next connections, here and in another process, take 1 then 2.
  holders.Kill(slot[2]);
  holders.Kill(slot[1]);
  EXPECT_EQ(s.MultiUserConnect(), 1);
  pid_t next = -1;
  EXPECT_EQ(holders.Start('M', next), '2');
  s.MultiUserDisconnect(1);
  holders.Kill(next);
  holders.Kill(slot[0]);
  holders.Kill(slot[3]);
  EXPECT_EQ(s.GetDBFileConnectionsCount(), 0);
  // A single-user process: every multi-user connection is refused, so is a second single-user
  // one; its end frees all.
  ASSERT_EQ(holders.Start('S', single), 'T');
  EXPECT_EQ(CodeOf([&] { s.MultiUserConnect(); }), 20094);
  EXPECT_EQ(holders.Start('M', extra), 'F');
  holders.Kill(extra);
  EXPECT_FALSE(s.SingleUserConnect());
  EXPECT_EQ(s.GetDBFileConnectionsCount(), 4);
  holders.Kill(single);
  EXPECT_EQ(s.MultiUserConnect(), 0);
  s.MultiUserDisconnect(0);
  o.pm->Close();
}

}  // namespace
}  // namespace disktest
