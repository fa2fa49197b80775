// Tables of real files one of whose index pages names a page it must not: a page given back to
// the free space, a page of another table's index, a page past the end of the file, its own node.
// Work through the damaged index raises an engine error or gives the table's own rows; dropping
// or emptying the table succeeds, gives back its own pages and leaves every page of the other
// table in use: the other table reads back as written while new tables take the pages given back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/QorException.h"
#include "engine/dataset/LocalCursor.h"
#include "engine/dataset/LocalSession.h"
#include "engine/storage/DiskPageManager.h"
#include "engine/storage/DiskTables.h"
#include "engine/storage/FreeSpaceManager.h"
#include "tests/engine/core/NativeCode.h"
#include "tests/engine/dataset/OpenCursor.h"
#include "tests/engine/dataset/RawFile.h"
#include "tests/support/TestSupport.h"

namespace qor {
namespace {

using enginetest::CodeOf;
using testing_cursor::MakeIndexedTable;
using testing_cursor::SingleUserSession;
using testing_cursor::TNoSleep;
using testing_cursor::TOpenCursor;
using testing_raw::kIndexPage;
using testing_raw::kRecordPage;
using testing_raw::TRawFile;

std::string NameOf(int table, int id) {
  return "name " + std::to_string(table) + " " + std::to_string(100000 + id * 37 % 1000) + " " +
         std::to_string(id);
}

// Page data fields of a B-tree page.
bool IsLeaf(const uint8_t* d) {
  return d[1] != 0;
}
uint16_t Count(const uint8_t* d) {
  uint16_t n;
  std::memcpy(&n, d + 14, 2);
  return n;
}
int32_t Child(const uint8_t* d, int32_t i) {
  uint16_t keySize;
  std::memcpy(&keySize, d + 12, 2);
  int32_t n;
  std::memcpy(&n, d + 18 + i * (keySize + 4) + keySize, 4);
  return n;
}
void SetChild(uint8_t* d, int32_t i, int32_t v) {
  uint16_t keySize;
  std::memcpy(&keySize, d + 12, 2);
  std::memcpy(d + 18 + i * (keySize + 4) + keySize, &v, 4);
}

struct TLayout {
  int32_t Docs = -1;
  int32_t DocsNameRoot = -1;            // DOCS.BYNAME, a node over leaves
  int32_t FreedLeaf = -1;               // a leaf of the dropped table's index, given back
  int32_t KeepNameLeaf = -1;            // a leaf of KEEP.BYNAME, of the same layout as DOCS.BYNAME
  std::vector<int32_t> KeepIndexPages;  // KEEP's index pages
  std::vector<int32_t> WithoutDocs;     // the index pages in use but DOCS's
};

void Fill(TQorLocalSession& s, const std::string& table, int tableNo, int rows) {
  TOpenCursor c(s, table);
  for (int i = 1; i <= rows; ++i) ASSERT_EQ(c.Insert(i, NameOf(tableNo, i)), 0);
}

int32_t RootOf(TQorLocalSession& s, const std::string& table, const std::string& index) {
  TOpenCursor c(s, table);
  for (int32_t k = 0; k < c.Cursor->IndexDefs.Count(); ++k)
    if (c.Cursor->IndexDefs.GetIndexDef(k).Name == index)
      return c.Cursor->IndexDefs.GetIndexDef(k).RootPageNo;
  return -1;
}

// DOCS, OLD and KEEP, each of 400 rows; OLD is dropped last: its index pages are given back
// with their entries on them.
TLayout MakeFile(const std::string& file) {
  TLayout l;
  auto s = SingleUserSession(file, "MAKER");
  s->CreateDatabase();
  // The index pages in use, seen with the session away.
  auto used = [&] {
    s->SetConnected(false);
    std::vector<int32_t> pages = TRawFile(file).Pages(kIndexPage, true);
    s->SetConnected(true);
    return pages;
  };
  auto minus = [](const std::vector<int32_t>& a, const std::vector<int32_t>& b) {
    std::vector<int32_t> r;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(r));
    return r;
  };
  const std::vector<int32_t> none = used();
  MakeIndexedTable(*s, "DOCS");
  Fill(*s, "DOCS", 1, 400);
  {
    TOpenCursor c(*s, "DOCS");
    l.Docs = dynamic_cast<TQorDiskTableData*>(c.Cursor->TableData())->TableID();
  }
  l.DocsNameRoot = RootOf(*s, "DOCS", "BYNAME");
  const std::vector<int32_t> withDocs = used();
  MakeIndexedTable(*s, "OLD");
  Fill(*s, "OLD", 3, 400);
  const int32_t oldRoot = RootOf(*s, "OLD", "BYNAME");
  const std::vector<int32_t> withOld = used();
  MakeIndexedTable(*s, "KEEP");
  Fill(*s, "KEEP", 2, 400);
  const int32_t keepRoot = RootOf(*s, "KEEP", "BYNAME");
  l.KeepIndexPages = minus(used(), withOld);
  {
    TQorLocalCursor d(s.get());
    d.TableName = "OLD";
    d.DeleteTable();
  }
  l.WithoutDocs = minus(used(), minus(withDocs, none));
  s->SetConnected(false);
  TRawFile raw(file);
  TQorPagePin k = raw.Page(keepRoot);
  EXPECT_FALSE(IsLeaf(k->PageData()));
  l.KeepNameLeaf = Child(k->PageData(), 1);
  TQorPagePin o = raw.Page(oldRoot);
  EXPECT_FALSE(IsLeaf(o->PageData()));
  l.FreedLeaf = Child(o->PageData(), 1);
  EXPECT_FALSE(raw.pm.FreeSpaceManager()->GetPageUsageFromPFS(l.FreedLeaf));
  TQorPagePin d = raw.Page(l.DocsNameRoot);
  EXPECT_FALSE(IsLeaf(d->PageData()));
  EXPECT_GE(Count(d->PageData()), 3);
  return l;
}

// KEEP's rows as written, by its physical order and by both indexes.
void ExpectKeepAsWritten(TQorLocalSession& s) {
  TOpenCursor k(s, "KEEP");
  const auto rows = k.Rows();
  ASSERT_EQ(rows.size(), 400u);
  for (const auto& [id, row] : rows) EXPECT_EQ(row.first, NameOf(2, static_cast<int>(id)));
  EXPECT_EQ(k.IdsBy("PK").size(), 400u);
  EXPECT_EQ(k.IdsBy("BYNAME").size(), 400u);
}

enum class TDamage { FreedPage, OtherTablesLeaf, PastTheEnd, OwnNode, RootGivenBack };

void Damage(const std::string& file, const TLayout& l, TDamage damage) {
  TRawFile raw(file);
  if (damage == TDamage::RootGivenBack) {
    raw.pm.RemovePage(TQorSessionID::System, static_cast<TQorPageNo>(l.DocsNameRoot));
  } else {
    TQorPagePin p = raw.Page(l.DocsNameRoot);
    const int32_t child = damage == TDamage::FreedPage         ? l.FreedLeaf
                          : damage == TDamage::OtherTablesLeaf ? l.KeepNameLeaf
                          : damage == TDamage::PastTheEnd      ? raw.pm.PageCount() + 40
                                                               : l.DocsNameRoot;
    SetChild(p->PageData(), 1, child);
    p.MarkDirty();
  }
  raw.Commit();
}

// An error the call raises or leaves on the cursor; 0 for none.
int32_t ErrorOf(TQorLocalCursor& c, const std::function<void()>& f) {
  c.ErrorCode = 0;
  const int32_t raised = CodeOf(f);
  return raised != 0 ? raised : c.ErrorCode;
}

// A child or the root that is a page given back: adding rows where the index leads to it is
// refused, reading gives the table's rows or an error, and the database goes on taking changes
// (nothing is given back twice, no page given back is written).
TEST(DamagedIndexPagesTest, AnIndexPageGivenBackIsNotReadAsPartOfTheTree) {
  TNoSleep noSleep;
  testsupport::ScratchDir dir;
  const std::string base = dir / "base.qdb";
  const TLayout l = MakeFile(base);
  const std::string bytes = testsupport::ReadFile(base);
  for (TDamage damage : {TDamage::FreedPage, TDamage::RootGivenBack}) {
    SCOPED_TRACE(damage == TDamage::FreedPage ? "child given back" : "root given back");
    const std::string file = dir / "case.qdb";
    testsupport::WriteFile(file, bytes);
    Damage(file, l, damage);
    auto s = SingleUserSession(file, "S");
    s->SetConnected(true);
    {
      TOpenCursor d(*s, "DOCS");
      // A walk in order goes along the leaves' links and may pass the damaged entry by: the
      // rows it gives are then the table's.
      std::vector<int64_t> ids;
      if (ErrorOf(*d.Cursor, [&] { ids = d.IdsBy("BYNAME"); }) == 0) {
        std::sort(ids.begin(), ids.end());
        ASSERT_EQ(ids.size(), 400u);
        EXPECT_EQ(ids.front(), 1);
        EXPECT_EQ(ids.back(), 400);
      }
      EXPECT_EQ(d.IdsBy("PK").size(), 400u);
      int32_t refused = 0;
      for (int i = 401; i <= 440 && refused == 0; ++i)
        refused = ErrorOf(*d.Cursor, [&] { d.Insert(i, NameOf(1, i)); });
      EXPECT_NE(refused, 0);
    }
    MakeIndexedTable(*s, "NEW");
    Fill(*s, "NEW", 4, 400);
    ExpectKeepAsWritten(*s);
    {
      TOpenCursor n(*s, "NEW");
      EXPECT_EQ(n.IdsBy("BYNAME").size(), 400u);
    }
    s->SetConnected(false);
  }
}

// Each damage, and none: the table is dropped (or emptied, and takes rows again). No page of
// KEEP is given back; a sound table gives back every index page it had.
TEST(DamagedIndexPagesTest, DroppingOrEmptyingATableWithADamagedIndexSucceeds) {
  TNoSleep noSleep;
  testsupport::ScratchDir dir;
  const std::string base = dir / "base.qdb";
  const TLayout l = MakeFile(base);
  const std::string bytes = testsupport::ReadFile(base);
  struct Case {
    const char* what;
    std::optional<TDamage> damage;
  };
  const Case cases[] = {{"sound", std::nullopt},
                        {"child given back", TDamage::FreedPage},
                        {"child of another table", TDamage::OtherTablesLeaf},
                        {"child past the end", TDamage::PastTheEnd},
                        {"child its own node", TDamage::OwnNode},
                        {"root given back", TDamage::RootGivenBack}};
  for (const Case& c : cases) {
    for (bool drop : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (drop ? ", dropped" : ", emptied"));
      const std::string file = dir / "case.qdb";
      testsupport::WriteFile(file, bytes);
      if (c.damage) Damage(file, l, *c.damage);
      auto s = SingleUserSession(file, "S");
      s->SetConnected(true);
      {
        TQorLocalCursor d(s.get());
        d.TableName = "DOCS";
        const int32_t code = CodeOf([&] { drop ? d.DeleteTable() : d.EmptyTable(); });
        // An emptied index keeps its root: one that cannot be read is refused.
        if (!drop && c.damage == TDamage::RootGivenBack) {
          EXPECT_NE(code, 0);
          s->SetConnected(false);
          continue;
        }
        EXPECT_EQ(code, 0);
      }
      std::vector<std::string> tables;
      s->GetTablesList(tables);
      EXPECT_EQ(tables.size(), drop ? 1u : 2u);
      if (!drop) {
        TOpenCursor d(*s, "DOCS");
        EXPECT_TRUE(d.Rows().empty());
        for (int i = 1; i <= 150; ++i) EXPECT_EQ(d.Insert(i, NameOf(5, i)), 0);
        EXPECT_EQ(d.IdsBy("BYNAME").size(), 150u);
        EXPECT_EQ(d.IdsBy("PK").size(), 150u);
      }
      s->SetConnected(false);
      {
        TRawFile raw(file);
        const std::vector<int32_t> used = raw.Pages(kIndexPage, true);
        for (int32_t page : l.KeepIndexPages)
          EXPECT_TRUE(std::binary_search(used.begin(), used.end(), page)) << "page " << page;
        if (drop && !c.damage) EXPECT_EQ(used, l.WithoutDocs);
        if (drop) EXPECT_TRUE(raw.Pages(kRecordPage, true, l.Docs).empty());
      }
      s->SetConnected(true);
      MakeIndexedTable(*s, "NEW");
      Fill(*s, "NEW", 4, 400);
      ExpectKeepAsWritten(*s);
      s->SetConnected(false);
    }
  }
}

// A leaf whose link to its right neighbour names itself, or passes a leaf by: a walk in index
// order raises rather than giving some rows twice or leaving some out.
TEST(DamagedIndexPagesTest, AWalkAlongADamagedLeafLinkRaises) {
  TNoSleep noSleep;
  testsupport::ScratchDir dir;
  const std::string base = dir / "base.qdb";
  const TLayout l = MakeFile(base);
  const std::string bytes = testsupport::ReadFile(base);
  for (bool itself : {true, false}) {
    SCOPED_TRACE(itself ? "names itself" : "passes a leaf by");
    const std::string file = dir / "case.qdb";
    testsupport::WriteFile(file, bytes);
    {
      TRawFile raw(file);
      TQorPagePin root = raw.Page(l.DocsNameRoot);
      ASSERT_GE(Count(root->PageData()), 4);
      const int32_t leaf = Child(root->PageData(), 1);
      const int32_t right = itself ? leaf : Child(root->PageData(), 3);
      TQorPagePin p = raw.Page(leaf);
      std::memcpy(p->PageData() + 6, &right, 4);
      p.MarkDirty();
      p.Reset();
      root.Reset();
      raw.Commit();
    }
    auto s = SingleUserSession(file, "S");
    s->SetConnected(true);
    {
      TOpenCursor d(*s, "DOCS");
      std::vector<int64_t> ids;
      EXPECT_NE(ErrorOf(*d.Cursor, [&] { ids = d.IdsBy("BYNAME"); }), 0) << ids.size() << " rows";
      EXPECT_EQ(d.IdsBy("PK").size(), 400u);
    }
    s->SetConnected(false);
  }
}

}  // namespace
}  // namespace qor
