// libFuzzer target of stored table metadata and stored B-tree index pages. The first byte picks
// the road:
// - even: the rest is a metadata stream read as a field list, an index list and a constraint
//   list; it may only be refused with EQorException, and what loads must save and load again
//   to the same bytes;
// - 1 modulo 8: the rest is the data of a stored index page of an integer index; a page the
//   check accepts is searched, walked and checked for integrity, which may only raise
//   EQorException (its children do not exist), never read past the page;
// - 5 modulo 8: the rest is cut into up to 32 stored index pages of 64 bytes, numbered from 0,
//   whose child numbers may name one another in any shape (cycles, children shared by several
//   nodes); page 0 is searched, walked and checked as the root, which may only raise
//   EQorException and must end in time linear in the pages, never trying every path;
// - 3 modulo 4: the rest is the stored root page of a record page directory; every directory
//   operation on it may only raise EQorException, never loop or read past the page.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/core/BTreePageIndexes.h"
#include "engine/core/BTreePages.h"
#include "engine/core/Metadata.h"
#include "engine/core/QorException.h"
#include "tests/support/engine/OneColumnTable.h"
#include "tests/support/engine/PageStorageDouble.h"

namespace {

using namespace qor;

void Require(bool ok) {
  if (!ok) std::abort();
}

std::string SaveAll(TQorFieldDefs& f, TQorIndexDefs& i, TQorConstraintDefs& c) {
  TQorMemoryStream s;
  f.SaveToStream(s);
  i.SaveToStream(s);
  c.SaveToStream(s);
  return std::string(reinterpret_cast<const char*>(s.Buffer()), static_cast<size_t>(s.GetSize()));
}

bool LoadAll(const std::string& bytes, TQorFieldDefs& f, TQorIndexDefs& i, TQorConstraintDefs& c) {
  TQorMemoryStream s;
  s.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
  s.SetPosition(0);
  try {
    f.LoadFromStream(s);
    i.LoadFromStream(s);
    c.LoadFromStream(s);
    return true;
  } catch (const EQorException&) {
    return false;
  }
}

void MetadataRoad(const uint8_t* data, size_t size) {
  TQorFieldDefs f;
  TQorIndexDefs i;
  TQorConstraintDefs c;
  if (!LoadAll(std::string(reinterpret_cast<const char*>(data), size), f, i, c)) return;
  const std::string saved = SaveAll(f, i, c);
  TQorFieldDefs f2;
  TQorIndexDefs i2;
  TQorConstraintDefs c2;
  Require(LoadAll(saved, f2, i2, c2));
  Require(SaveAll(f2, i2, c2) == saved);
}

// The key layout of an index on the table's one integer column.
TQorRecordKeyRef IntegerKeyRef(pagetest::TOneColumnTable& table) {
  TQorIndexDef def;
  def.SetColumnCount(1);
  def.GetIndexColumn(0).FieldName = "n";
  TQorRecordKeyRef ref;
  ref.Assign(def, &table);
  ref.SetReferenceSize(RecordIDReferenceSize);
  return ref;
}

// Every search, edge walk and the integrity check from the page; each may raise.
void Walk(TQorBTreePage& page) {
  constexpr TQorSessionID s0{0};
  const uint8_t key[5] = {0, 7, 0, 0, 0}, reference[6] = {1, 0, 0, 0, 0, 0};
  for (auto op : {TQorSearchCondition::scEqual, TQorSearchCondition::scLower,
                  TQorSearchCondition::scGreaterEqual}) {
    TQorKeyPath path;
    page.FindByCondition(s0, op == TQorSearchCondition::scLower, key, op, path);
  }
  TQorKeyPath path;
  page.Controller().FindEntry(s0, key, reference, path);
  path.Clear();
  page.Controller().GetLastPosition(s0, path);
  path.Clear();
  page.Controller().CheckIntegrity(s0, path);
}

void PageRoad(const uint8_t* data, size_t size) {
  constexpr TQorSessionID s0{0};
  pagetest::TMemoryStorage storage(false);
  pagetest::TOneColumnTable table("n", bftSignedInt32, 0);
  TQorRecordKeyRef ref = IntegerKeyRef(table);
  auto page = TQorBTreePage::AddIndexPage(storage, ref, s0);
  std::memcpy(page->PageData(), data, std::min<size_t>(size, page->PageDataSize()));
  try {
    page->CheckStoredPage();
    Walk(*page);
  } catch (const EQorException&) {
  }
  TQorBTreePage::PutIndexPage(std::move(page));
  storage.CancelChanges(s0);
  storage.Close();
}

void TreeRoad(const uint8_t* data, size_t size) {
  constexpr TQorSessionID s0{0};
  constexpr size_t pageSize = 64, maxPages = 32;
  pagetest::TSizedStorage storage(pageSize);
  pagetest::TOneColumnTable table("n", bftSignedInt32, 0);
  TQorRecordKeyRef ref = IntegerKeyRef(table);
  for (size_t n = 0; n < std::min(maxPages, (size + pageSize - 1) / pageSize); ++n) {
    auto page = TQorBTreePage::AddIndexPage(storage, ref, s0);
    std::memcpy(page->PageData(), data + n * pageSize, std::min(pageSize, size - n * pageSize));
    TQorBTreePage::PutIndexPage(std::move(page));
  }
  try {
    TQorBTreePageHold root(TQorBTreePage::GetIndexPage(storage, ref, s0, TQorPageNo(0)));
    Walk(*root);
  } catch (const EQorException&) {
  }
  storage.CancelChanges(s0);
  storage.Close();
}

void DirectoryRoad(const uint8_t* data, size_t size) {
  constexpr TQorSessionID s0{0};
  pagetest::TMemoryStorage storage(false);
  {
    TQorBTreeRecordPageIndex dir(storage);
    dir.SetMaxRecordsOnPage(data[0]);
    dir.CreateIndex(s0);
    {
      auto root = TQorBTreePage::GetIndexPage(storage, dir.KeyRef(), s0,
                                              static_cast<TQorPageNo>(dir.RootPageNo()));
      std::memcpy(root->PageData(), data, std::min<size_t>(size, root->PageDataSize()));
      root->MarkDirty();  // a changed content: the next get checks it again
      TQorBTreePage::PutIndexPage(std::move(root));
    }
    auto attempt = [](auto f) {
      try {
        f();
      } catch (const EQorException&) {
      }
    };
    TQorPageNo page{};
    int32_t onPage = 0;
    int64_t recNo = 0;
    attempt([&] { dir.Validate(s0, 0); });
    attempt([&] { dir.GetRecordByRecNo(s0, 5, page, onPage); });
    attempt([&] { dir.FindPageForNewRecord(s0, page); });
    attempt([&] {
      for (bool more = dir.GetFirstRecordPage(s0, page); more;
           more = dir.GetNextRecordPage(s0, page, page)) {
      }
    });
    attempt([&] {
      if (dir.GetLastRecordPage(s0, page)) dir.GetRecNoByRecord(s0, page, 0, recNo);
    });
    attempt([&] { dir.AddRecord(s0, static_cast<TQorPageNo>(7), 1); });
    attempt([&] { dir.DeleteRecord(s0, static_cast<TQorPageNo>(7), -1); });
    attempt([&] { dir.DropIndex(s0); });
  }
  storage.CancelChanges(s0);
  storage.Close();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (data[0] % 2 == 0)
    MetadataRoad(data + 1, size - 1);
  else if (data[0] % 8 == 1)
    PageRoad(data + 1, size - 1);
  else if (data[0] % 8 == 5)
    TreeRoad(data + 1, size - 1);
  else if (size > 1)
    DirectoryRoad(data + 1, size - 1);
  return 0;
}
