// TEMP tables driven through the cursor double: more records than the cache in insertion order,
// index pages past the memory share in the page file, BLOB values appended and read back after
// the table was emptied and refilled, and nothing left in the temporary folder.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/FieldTypes.h"
#include "engine/core/MemoryManager.h"
#include "engine/core/QorErrors.h"
#include "engine/storage/Managers.h"
#include "engine/storage/TemporaryTables.h"
#include "tests/support/TestSupport.h"
#include "tests/support/engine/TestEngine.h"

namespace {

using namespace qor;
using enginetest::TTestCursor;
using enginetest::TTestCursorFactory;
using enginetest::TTestSession;
namespace fs = std::filesystem;

int32_t CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EQorException& e) {
    return e.NativeError();
  }
  return 0;
}

class ScopedFreeMemory {
 public:
  explicit ScopedFreeMemory(int64_t bytes)
      : previous_(SetFreeMemorySource([bytes] { return bytes; })) {}
  ~ScopedFreeMemory() { SetFreeMemorySource(previous_); }

 private:
  TQorFreeMemorySource previous_;
};

class ScopedTempFolder {
 public:
  ScopedTempFolder() {
    const char* old = std::getenv("TMPDIR");
    hadOld_ = old != nullptr;
    if (old) old_ = old;
    setenv("TMPDIR", dir_.Path().c_str(), 1);
  }
  ~ScopedTempFolder() {
    if (hadOld_)
      setenv("TMPDIR", old_.c_str(), 1);
    else
      unsetenv("TMPDIR");
  }
  size_t Entries() const {
    return size_t(std::distance(fs::directory_iterator(dir_.Path()), fs::directory_iterator()));
  }

 private:
  testsupport::ScratchDir dir_;
  std::string old_;
  bool hadOld_ = false;
};

// A TEMP table ID (integer), NAME (text 40) and, when asked, DATA (BLOB).
struct TTempTable {
  TTestSession Session;
  TTestCursorFactory Factory;
  std::unique_ptr<TQorTemporaryDatabaseData> Database =
      std::make_unique<TQorTemporaryDatabaseData>();
  TQorTemporaryTableData* Table = nullptr;
  std::unique_ptr<TTestCursor> Cursor;

  explicit TTempTable(bool withBlob, int32_t nameSize = 40) {
    Database->LocalCursorFactory = &Factory;
    Database->ConnectSession(&Session);
    TQorFieldDefs defs;
    std::vector<std::tuple<const char*, TQorAdvancedFieldType, int32_t>> fields = {
        {"ID", aftInteger, 0}, {"NAME", aftString, nameSize}};
    if (withBlob) fields.emplace_back("DATA", aftBlob, 0);
    for (const auto& [name, type, size] : fields) {
      TQorFieldDef& f = defs.AddCreated();
      f.Name = name;
      f.SetFieldDefDataType(type, size);
      f.BLOBCompressionAlgorithm = acaZLIB;
      f.BLOBCompressionMode = 1;
      f.BLOBBlockSize = 4096;
    }
    TQorIndexDefs indexes;
    TQorConstraintDefs constraints;
    Table = static_cast<TQorTemporaryTableData*>(
        Database->AddTableData(std::make_unique<TQorTemporaryTableData>(Database.get(), 10, 1000)));
    Table->TableName = "T";
    Table->CreateTable(nullptr, defs, indexes, constraints);
    Cursor = std::make_unique<TTestCursor>(*Table, &Session);
    Cursor->Open();
  }
  ~TTempTable() {
    Cursor.reset();
    Database->DisconnectSession(&Session);
  }
  void Insert(int64_t id, const std::string& name) {
    Cursor->StartInsert();
    Cursor->SetInt(0, id);
    Cursor->SetText(1, name);
    ASSERT_TRUE(Cursor->Post());
  }
  void WriteBlob(const std::string& value) {
    std::unique_ptr<TQorStream> s(Table->InternalCreateBlobStream(*Cursor, true, 2, bomWrite));
    if (!value.empty()) {
      ASSERT_EQ(s->Write(value.data(), int32_t(value.size())), int32_t(value.size()));
    }
    Table->WriteBLOBFieldToRecordBuffer(*Cursor, 2, *s);
  }
  std::string ReadBlob() {
    if (Cursor->IsNull(2)) return "";
    std::unique_ptr<TQorStream> s(Table->InternalCreateBlobStream(*Cursor, false, 2, bomRead));
    std::string out(size_t(s->GetSize()), '\0');
    if (!out.empty()) {
      EXPECT_EQ(s->Read(out.data(), int32_t(out.size())), int32_t(out.size()));
    }
    return out;
  }
};

TEST(TemporaryTable, LargerThanItsCacheReadsBackInOrderWithIndexPagesInThePageFile) {
  ScopedTempFolder folder;
  {
    // A memory share of 64 KB: under 1500 records in the cache, 16 index pages in memory.
    ScopedFreeMemory memory(640 * 1024);
    TTempTable t(false);
    TTestCursor& c = *t.Cursor;
    const int64_t total = 5003;
    for (int64_t i = 0; i < total; ++i) t.Insert((i * 7919) % total, "name " + std::to_string(i));
    EXPECT_EQ(c.GetRecordCount(), total);
    EXPECT_LT(t.Table->Records().CachedRecordCount(), total / 2);
    EXPECT_TRUE(t.Table->Records().HasFile());
    c.InternalFirst();
    int64_t seen = 0;
    while (c.GetRecordBuffer(grmNext) == grrOK) {
      ASSERT_EQ(c.GetInt(0), (seen * 7919) % total) << seen;
      ASSERT_EQ(c.GetText(1), "name " + std::to_string(seen));
      ++seen;
    }
    EXPECT_EQ(seen, total) << "the last record included";
    // An index built over them: its pages past the memory share live in the page file.
    TQorIndexDef def;
    def.Name = "BYID";
    def.AssignByNames({"ID"}, {"ASC"}, {"CASE"});
    t.Table->AddIndex(def, &c);
    c.RefreshIndexDefs();
    TQorTemporaryPageManager& pages = *t.Table->Pages();
    EXPECT_GT(pages.PageCount(), pages.MaxMemoryPageCount());
    EXPECT_TRUE(pages.HasFile());
    c.SetIndexName("BYID");
    c.InternalFirst();
    int64_t expect = 0;
    while (c.GetRecordBuffer(grmNext) == grrOK) ASSERT_EQ(c.GetInt(0), expect++);
    EXPECT_EQ(expect, total);
    EXPECT_EQ(folder.Entries(), 0u) << "files have no name while in use";
  }
  EXPECT_EQ(folder.Entries(), 0u);
}

TEST(TemporaryTable, BlobsReadBackAfterTheTableWasEmptiedAndRefilled) {
  ScopedTempFolder folder;
  const int64_t memoryBefore = EngineMemoryManager().TotalMemAllocated();
  {
    TTempTable t(true);
    TTestCursor& c = *t.Cursor;
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      for (int i = 0; i < 30; ++i) {
        c.StartInsert();
        c.SetInt(0, i);
        t.WriteBlob(std::string(size_t(i * 700), char('a' + (i + round) % 26)));
        ASSERT_TRUE(c.Post());
      }
      c.InternalFirst();
      int i = 0;
      while (c.GetRecordBuffer(grmNext) == grrOK) {
        ASSERT_EQ(t.ReadBlob(), std::string(size_t(i * 700), char('a' + (i + round) % 26))) << i;
        EXPECT_EQ(c.IsNull(2), i == 0) << "a value of size 0 leaves the field null";
        ++i;
      }
      EXPECT_EQ(i, 30);
      t.Table->EmptyTable(&c);
      EXPECT_EQ(c.GetRecordCount(), 0);
      ASSERT_NE(t.Table->BLOBFile(), nullptr) << "an emptied table takes BLOB values again";
      EXPECT_EQ(t.Table->BLOBFile()->GetSize(), 0);
    }
  }
  EXPECT_EQ(EngineMemoryManager().TotalMemAllocated(), memoryBefore);
  EXPECT_EQ(folder.Entries(), 0u);
}

TEST(TemporaryTable, EdgeCases) {
  struct TCase {
    const char* name;
    std::function<void()> run;
  };
  const TCase cases[] = {
      {"record numbers 0 and 1 both go to the first record",
       [] {
         TTempTable t(false);
         for (int i = 0; i < 5; ++i) t.Insert(10 + i, "x");
         TTestCursor& c = *t.Cursor;
         for (int64_t n : {int64_t(0), int64_t(1), int64_t(-5)}) {
           t.Table->InternalSetRecNo(c, n);
           c.FirstPosition = c.LastPosition = false;
           ASSERT_EQ(c.GetRecordBuffer(grmCurrent), grrOK);
           EXPECT_EQ(c.GetInt(0), 10) << n;
           EXPECT_EQ(t.Table->InternalGetRecNo(c), 1);
         }
         t.Table->InternalSetRecNo(c, 4);
         ASSERT_EQ(c.GetRecordBuffer(grmCurrent), grrOK);
         EXPECT_EQ(c.GetInt(0), 13);
       }},
      {"updates and deletes change nothing and report false",
       [] {
         TTempTable t(false);
         t.Insert(1, "one");
         TTestCursor& c = *t.Cursor;
         c.StartEdit();
         c.SetInt(0, 2);
         EXPECT_FALSE(c.PostEdit());
         EXPECT_FALSE(t.Table->DeleteRecord(c));
         c.InternalFirst();
         ASSERT_EQ(c.GetRecordBuffer(grmNext), grrOK);
         EXPECT_EQ(c.GetInt(0), 1);
         EXPECT_EQ(c.GetRecordCount(), 1);
       }},
      {"a BLOB written twice leaves the first value unreachable in the stream",
       [] {
         TTempTable t(true);
         TTestCursor& c = *t.Cursor;
         c.StartInsert();
         c.SetInt(0, 1);
         t.WriteBlob("first value");
         const int64_t once = t.Table->BLOBFile()->GetSize();
         t.WriteBlob("second");
         EXPECT_GT(t.Table->BLOBFile()->GetSize(), once);
         ASSERT_TRUE(c.Post());
         c.InternalFirst();
         ASSERT_EQ(c.GetRecordBuffer(grmNext), grrOK);
         EXPECT_EQ(t.ReadBlob(), "second");
       }},
      {"a table without BLOB fields has no BLOB stream",
       [] {
         TTempTable t(false);
         EXPECT_EQ(t.Table->BLOBFile(), nullptr);
         TQorMemoryStream s;
         EXPECT_EQ(CodeOf([&] { t.Table->WriteBLOBFieldToRecordBuffer(*t.Cursor, 1, s); }), 10144);
         EXPECT_EQ(CodeOf([&] { t.Table->InternalCreateBlobStream(*t.Cursor, false, 1, bomRead); }),
                   10140);
       }},
      {"a table without fields is refused",
       [] {
         TQorTemporaryDatabaseData db;
         auto* table = static_cast<TQorTemporaryTableData*>(
             db.AddTableData(std::make_unique<TQorTemporaryTableData>(&db, 10, 1000)));
         TQorFieldDefs none;
         TQorIndexDefs noIndexes;
         TQorConstraintDefs noConstraints;
         EXPECT_EQ(CodeOf([&] { table->CreateTable(nullptr, none, noIndexes, noConstraints); }),
                   10132);
       }},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.name);
    k.run();
  }
}

// Resident memory of this process in bytes.
int64_t ResidentBytes() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return int64_t(resident) * sysconf(_SC_PAGESIZE);
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif
#ifdef NDEBUG
constexpr bool kOptimised = !kSanitized;
#else
constexpr bool kOptimised = false;
#endif

// A million rows of 100 bytes with a free-memory share of 16 MB: read back in order while the
// resident memory grows by less than 48 MB. Debug and sanitizer builds run a twentieth of it.
TEST(TemporaryTable, AMillionRowsInBoundedMemory) {
  ScopedTempFolder folder;
  ScopedFreeMemory memory(16 << 20);
  const int64_t rows = kOptimised ? 1000000 : 50000;
  const int64_t before = ResidentBytes();
  {
    TTempTable t(false, 94);
    ASSERT_EQ(t.Table->Records().RecordBufferSize, 100);
    TTestCursor& c = *t.Cursor;
    const std::string text(80, 'r');
    for (int64_t i = 0; i < rows; ++i) {
      c.StartInsert();
      c.SetInt(0, i);
      c.SetText(1, text);
      ASSERT_TRUE(c.Post());
    }
    c.InternalFirst();
    int64_t seen = 0;
    while (c.GetRecordBuffer(grmNext) == grrOK) ASSERT_EQ(c.GetInt(0), seen++);
    EXPECT_EQ(seen, rows);
    const int64_t grown = ResidentBytes() - before;
    if (!kSanitized) {
      EXPECT_LT(grown, int64_t(48) << 20) << grown;
    }
    std::printf("%lld rows: resident memory grew by %.1f MB\n", (long long)rows,
                double(grown) / 1048576.0);
  }
  EXPECT_EQ(folder.Entries(), 0u);
}

// The process's data size (VmData), in bytes; 0 when it cannot be read.
int64_t DataBytes() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmData:") {
      int64_t kilobytes = 0;
      status >> kilobytes;
      return kilobytes * 1024;
    }
    std::getline(status, key);
  }
  return 0;
}

// Fills a TEMP table of 40 MB of records in this process after capping its data size 24 MB
// above what it holds now; 0 when the cache stopped at the refused memory and every record
// came back in insertion order, else the number of the check that failed.
int FillUnderADataSizeCap() {
  constexpr int64_t kRows = 400000;  // 40 MB of records
  TTempTable t(false, 94);
  TQorTemporaryRecordManager& records = t.Table->Records();
  if (records.RecordBufferSize != 100) return 10;
  if (records.MaxCachedRecordCount() < kRows) return 11;
  const int64_t start = DataBytes();
  if (start <= 0) return 12;
  const rlimit cap{rlim_t(start + (int64_t(24) << 20)), rlim_t(start + (int64_t(24) << 20))};
  if (setrlimit(RLIMIT_DATA, &cap) != 0) return 13;
  TTestCursor& c = *t.Cursor;
  const std::string text(80, 'r');
  for (int64_t i = 0; i < kRows; ++i) {
    c.StartInsert();
    c.SetInt(0, i);
    c.SetText(1, text + std::to_string(i % 1000));
    if (!c.Post()) return 20;
  }
  std::fprintf(stderr, "%lld of %lld records cached\n", (long long)records.CachedRecordCount(),
               (long long)kRows);
  if (!records.HasFile()) return 21;
  // The cache took records until the memory was refused, and the 24 MB cap holds it well under
  // the 40 MB of records.
  if (records.CachedRecordCount() == 0) return 26;
  if (records.CachedRecordCount() >= kRows * 3 / 4) return 22;
  if (records.MaxCachedRecordCount() != records.CachedRecordCount()) return 23;
  c.InternalFirst();
  int64_t seen = 0;
  while (c.GetRecordBuffer(grmNext) == grrOK) {
    if (c.GetInt(0) != seen || c.GetText(1) != text + std::to_string(seen % 1000)) return 24;
    ++seen;
  }
  if (seen != kRows) return 25;
  return 0;
}

// Ends the process with FillUnderADataSizeCap's answer, or 27 when the table left something in
// the temporary folder, 3 on an exception.
[[noreturn]] void FillUnderADataSizeCapAndExit() {
  int code = 3;
  try {
    ScopedTempFolder folder;
    ScopedFreeMemory memory(int64_t(8) << 30);
    code = FillUnderADataSizeCap();
    if (code == 0 && folder.Entries() != 0) code = 27;
  } catch (...) {
    code = 3;
  }
  std::fflush(stderr);
  _exit(code);
}

// A share of free memory far above what the process may take: the cache grows until the memory
// is refused, then the records go to the file, and all of them read back in insertion order.
// The cap is set in a freshly started copy of this program (gtest's threadsafe death test
// style): a forked test process would bring along the heap that earlier tests freed (tens of
// MB after large BLOB values) and hand it to the cache without growing, so no cap on growth
// could refuse it. The cap would also bind the address sanitizer's own mappings, so sanitizer
// builds leave it out.
TEST(TemporaryTable, RefusedMemoryStopsTheCacheAndTheRestGoesToTheFile) {
  if (kSanitized) GTEST_SKIP() << "a data size cap stops the address sanitizer itself";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(FillUnderADataSizeCapAndExit(), testing::ExitedWithCode(0), "records cached");
}

}  // namespace
