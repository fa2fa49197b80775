// Damaged database-wide files of real databases: a table list whose chain or entries lead into
// other files' pages, or that names a table twice. Each is refused with an engine error before
// anything of another file is read as its own, changed or given away. And the geometry a new
// file is made with.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/QorException.h"
#include "engine/dataset/LocalCursor.h"
#include "engine/dataset/LocalSession.h"
#include "engine/storage/DiskPageManager.h"
#include "engine/storage/InternalFiles.h"
#include "platform/rtl/Clock.h"
#include "tests/engine/core/NativeCode.h"
#include "tests/engine/dataset/OpenCursor.h"
#include "tests/engine/dataset/RawFile.h"
#include "tests/support/TestSupport.h"

namespace qor {
namespace {

using enginetest::CodeOf;
using testing_cursor::MakeTable;
using testing_cursor::SingleUserSession;
using testing_cursor::TNoSleep;
using testing_cursor::TOpenCursor;
using testing_raw::TRawFile;

void MakeFile(const std::string& file, const std::vector<std::string>& tables) {
  auto s = SingleUserSession(file, "MAKER");
  s->CreateDatabase();
  s->SetConnected(true);
  for (const auto& t : tables) {
    MakeTable(*s, t);
    TOpenCursor c(*s, t);
    for (int i = 1; i <= 20; ++i) ASSERT_EQ(c.Insert(i, t + std::to_string(i)), 0);
  }
  s->SetConnected(false);
}

// Through the file's pages alone: the table list's entries handed to fn and written back as fn
// left them; the list's first page.
int32_t EditList(const std::string& file,
                 const std::function<void(std::vector<TQorTableListItem>&)>& fn) {
  TRawFile raw(file);
  TQorSystemDirectory dir(raw.pm);
  dir.LoadDirectory();
  const int32_t listPage = dir.GetFileFirstPageNo(dbftTablesList);
  TQorInternalDBTransactedAccessFile list(raw.pm, TQorPageType::ptTableList);
  list.OpenFile(listPage);
  std::vector<uint8_t> bytes;
  list.ReadAll(TQorSessionID::System, bytes);
  std::vector<TQorTableListItem> items(bytes.size() / sizeof(TQorTableListItem));
  std::memcpy(items.data(), bytes.data(), items.size() * sizeof(TQorTableListItem));
  fn(items);
  list.WriteFile(TQorSessionID::System, items.data(),
                 static_cast<int32_t>(items.size() * sizeof(TQorTableListItem)), acaNone, 0);
  raw.pm.ApplyChanges(TQorSessionID::System);
  return listPage;
}

void EditPage(const std::string& file, int32_t pageNo, const std::function<void(TQorPage&)>& fn) {
  TRawFile raw(file);
  TQorPagePin p = raw.pm.GetPage(TQorSessionID::System, static_cast<TQorPageNo>(pageNo),
                                 TQorPageType::ptAny, TQorSynchronize::Allowed);
  fn(*p);
  p.MarkDirty();
  p.Reset();
  raw.pm.ApplyChanges(TQorSessionID::System);
}

// The table list's chain runs on into the directory of the database-wide files, which the open
// has read already: the list is refused instead of being read through the directory, whose page
// creating a table then gave away (the database could not be opened again).
TEST(TableListDamageTest, AListChainedIntoTheDirectoryIsRefusedAndLeavesTheFileAsItWas) {
  TNoSleep noSleep;
  testsupport::ScratchDir dir;
  const std::string file = dir / "chain.qdb";
  MakeFile(file, {"A"});
  const int32_t list = EditList(file, [](std::vector<TQorTableListItem>&) {});
  EditPage(file, list, [](TQorPage& p) {
    p.PageHeader()->NextPageNo = TQorSystemDirectory::SystemDirectoryPageNo;
  });
  const std::string before = testsupport::ReadFile(file);
  auto s = SingleUserSession(file, "S");
  const int32_t code = CodeOf([&] {
    s->SetConnected(true);
    for (int i = 0; i < 3; ++i) MakeTable(*s, "N" + std::to_string(i));
  });
  EXPECT_EQ(code, 20153);
  s.reset();
  EXPECT_TRUE(testsupport::ReadFile(file) == before) << "the file changed";
}

// A table whose lock file is named at another table's metadata: opening it would lock bytes of
// that metadata, and dropping it gave the other table's metadata pages away.
TEST(TableListDamageTest, ALockFileAtAnotherFilesPageIsRefused) {
  TNoSleep noSleep;
  testsupport::ScratchDir dir;
  const std::string file = dir / "locks.qdb";
  MakeFile(file, {"A", "B"});
  EditList(file, [](std::vector<TQorTableListItem>& items) {
    ASSERT_EQ(items.size(), 2u);
    items[1].LocksFilePageNo = items[0].MetaDataFilePageNo;
  });
  const std::string before = testsupport::ReadFile(file);
  {
    auto s = SingleUserSession(file, "S");
    s->SetConnected(true);
    EXPECT_EQ(CodeOf([&] { TOpenCursor c(*s, "B"); }), 20155);
    EXPECT_EQ(CodeOf([&] {
                TQorLocalCursor c(s.get());
                c.TableName = "B";
                c.DeleteTable();
              }),
              20155);
    TOpenCursor a(*s, "A");
    EXPECT_EQ(a.Rows().size(), 20u);
  }
  EXPECT_TRUE(testsupport::ReadFile(file) == before) << "the file changed";
}

// A table list that names a table twice, or names its files under a second name: dropping one
// entry would free pages the other still leads to, and the next table made would take them. The
// drop is refused, and the table keeps its rows while another is made.
TEST(TableListDamageTest, ADropOfATableListedTwiceIsRefused) {
  TNoSleep noSleep;
  testsupport::ScratchDir dir;
  struct TCase {
    const char* secondName;
    const char* dropped;
  };
  for (const TCase& c : {TCase{"A", "A"}, TCase{"a", "A"}, TCase{"Z", "Z"}, TCase{"Z", "A"}}) {
    SCOPED_TRACE(std::string(c.secondName) + " dropping " + c.dropped);
    const std::string file = dir / "twice.qdb";
    std::filesystem::remove(file);
    MakeFile(file, {"A", "B"});
    EditList(file, [&](std::vector<TQorTableListItem>& items) {
      TQorTableListItem second = items[0];
      std::memset(second.TableName, 0, sizeof second.TableName);
      second.TableNameLength = static_cast<uint8_t>(std::strlen(c.secondName));
      std::memcpy(second.TableName, c.secondName, second.TableNameLength);
      items.push_back(second);
    });
    {
      auto s = SingleUserSession(file, "S");
      s->SetConnected(true);
      EXPECT_EQ(CodeOf([&] {
                  TQorLocalCursor cursor(s.get());
                  cursor.TableName = c.dropped;
                  cursor.DeleteTable();
                }),
                41302);
      MakeTable(*s, "C");
      {
        TOpenCursor a(*s, "A");
        EXPECT_EQ(a.Rows().size(), 20u);
      }
      s->SetConnected(false);
    }
  }
}

// Page sizes and extents that the head's 16-bit fields cannot hold are refused before a file is
// made: a page size of 70000 made a file of 4464-byte pages.
TEST(DatabaseGeometryTest, SizesPastTheHeadsFieldsAreRefusedBeforeAFileIsMade) {
  TNoSleep noSleep;
  testsupport::ScratchDir dir;
  struct TCase {
    int32_t pageSize, extent;
    int32_t code;
  };
  for (const TCase& c : {TCase{70000, 8, 20237}, TCase{65536, 8, 20237}, TCase{4096, 65536, 20237},
                         TCase{8192, 16, 0}}) {
    SCOPED_TRACE(std::to_string(c.pageSize) + " x " + std::to_string(c.extent));
    const std::string file = dir / "geometry.qdb";
    std::filesystem::remove(file);
    auto s = SingleUserSession(file, "G");
    s->PageSize = c.pageSize;
    s->PageCountInExtent = c.extent;
    EXPECT_EQ(CodeOf([&] { s->CreateDatabase(); }), c.code);
    EXPECT_EQ(std::filesystem::exists(file), c.code == 0);
    if (c.code != 0) continue;
    s->SetConnected(true);
    EXPECT_EQ(s->PageSize, c.pageSize);
    EXPECT_EQ(s->PageCountInExtent, c.extent);
    s->SetConnected(false);
  }
}

}  // namespace
}  // namespace qor
