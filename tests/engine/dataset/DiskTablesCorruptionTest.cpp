// Files of real tables cut short or with flipped bytes: opening, scanning, reading BLOBs, walking
// the indexes and adding a row either work or raise EQorException; nothing else escapes and
// nothing crashes (the sanitizer builds run this too).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/core/QorException.h"
#include "engine/dataset/LocalCursor.h"
#include "engine/dataset/LocalSession.h"
#include "platform/rtl/Clock.h"
#include "platform/rtl/Text.h"
#include "tests/engine/dataset/OpenCursor.h"
#include "tests/support/TestSupport.h"

namespace qor {
namespace {

using testing_cursor::SingleUserSession;
using testing_cursor::TNoSleep;

// Builds one sound database file, reads its bytes into memory and writes damaged copies, putting
// each through the same reads and one insert. MakeSource fills the table, the test derives the
// copies from the bytes it left, and Exercise opens each copy in a new session. The damage is
// either a cut at a chosen length or, in 48 copies, random flipped bits. An EQorException is
// counted, while another standard exception fails the test without stopping the remaining cases.
void SetInt(TQorLocalCursor& c, int32_t f, int32_t v) {
  TQorVariant value;
  value.SetAsInteger(v);
  c.SetFieldValue(value, f, false);
}
void SetText(TQorLocalCursor& c, int32_t f, const std::string& v) {
  TQorVariant value;
  value.SetAsAnsiString(v);
  c.SetFieldValue(value, f, false);
}

// A table of 80 rows with small and large BLOBs and two indexes.
void MakeSource(const std::string& file) {
  auto s = SingleUserSession(file, "SRC");
  s->CreateDatabase();
  s->SetConnected(true);
  {
    TQorLocalCursor c(s.get());
    c.TableName = "DOCS";
    TQorFieldDefs defs;
    TQorFieldDef& id = defs.AddCreated();
    id.Name = "ID";
    id.SetFieldDefDataType(aftInteger, 0);
    TQorFieldDef& name = defs.AddCreated();
    name.Name = "NAME";
    name.SetFieldDefDataType(aftString, 30);
    TQorFieldDef& blob = defs.AddCreated();
    blob.Name = "BODY";
    blob.SetFieldDefDataType(aftBlob, 0);
    TQorIndexDefs indexes;
    TQorIndexDef& pk = static_cast<TQorIndexDef&>(indexes.AddCreated());
    pk.Name = "BYID";
    pk.AssignByNames({"ID"}, {"ASC"}, {"CASE"});
    pk.Unique = pk.Primary = true;
    TQorIndexDef& byName = static_cast<TQorIndexDef&>(indexes.AddCreated());
    byName.Name = "BYNAME";
    byName.AssignByNames({"NAME"}, {"DESC"}, {"NOCASE"});
    TQorConstraintDefs constraints;
    c.CreateTable(defs, indexes, constraints);
  }
  TQorLocalCursor c(s.get());
  c.TableName = "DOCS";
  TQorFieldDefs f;
  TQorIndexDefs i;
  TQorConstraintDefs k;
  c.OpenTableByFieldDefs(f, i, k);
  c.InternalInitFieldDefs();
  uint8_t* buffer = c.AllocateRecordBuffer();
  c.CurrentRecordBuffer = buffer;
  for (int32_t n = 1; n <= 80; ++n) {
    c.InternalInitRecord(buffer, true);
    SetInt(c, 0, n);
    // 7919 and 1000 share no factor, so the 80 names are distinct and out of ID order: rows 1, 2
    // and 3 get 919, 838 and 757.
    SetText(c, 1, "doc " + std::to_string(n * 7919 % 1000));
    if (n % 3 != 0) {
      TQorStream* w = c.InternalCreateBlobStream(true, false, 2, bomWrite, false);
      // Row 5 gets 20005 bytes and row 4 gets 160, so values both below and well above 4096 bytes
      // occur; rows divisible by 3 get none.
      std::string body(static_cast<size_t>(n % 5 == 0 ? 20000 + n : 40 * n), '\0');
      for (size_t b = 0; b < body.size(); ++b) body[b] = static_cast<char>(b * n + b / 97);
      w->Write(body.data(), static_cast<int32_t>(body.size()));
    }
    c.InternalPost(true);
    ASSERT_EQ(c.ErrorCode, 0);
  }
  c.CurrentRecordBuffer = nullptr;
  c.FreeRecordBuffer(buffer);
  c.CloseTable();
}

// Everything a reader and a writer do with the table; EQorException ends it.
void Exercise(const std::string& file, const std::string& name) {
  auto s = SingleUserSession(file, name);
  s->SetConnected(true);
  std::vector<std::string> tables;
  s->GetTablesList(tables);
  TQorLocalCursor c(s.get());
  c.TableName = "DOCS";
  TQorFieldDefs f;
  TQorIndexDefs i;
  TQorConstraintDefs k;
  c.OpenTableByFieldDefs(f, i, k);
  c.InternalInitFieldDefs();
  uint8_t* buffer = c.AllocateRecordBuffer();
  c.CurrentRecordBuffer = buffer;
  // Declared after the cursor, so it is destroyed first: the buffer is detached and freed while
  // the cursor still exists, also when an exception unwinds.
  struct TFree {
    TQorLocalCursor& c;
    uint8_t* b;
    ~TFree() {
      c.CurrentRecordBuffer = nullptr;
      c.FreeRecordBuffer(b);
    }
  } release{c, buffer};
  for (const char* index : {"", "BYID", "BYNAME"}) {
    c.SetIndexName(index);
    c.InternalFirst();
    // The source has 80 rows; the limit of 500 ends a scan that damaged links would otherwise keep
    // going round.
    for (int n = 0; n < 500 && c.GetRecordBuffer(grmNext) == grrOK; ++n) {
      TQorStream* r = c.InternalCreateBlobStream(false, false, 2, bomRead, true);
      if (r != nullptr) {
        // A damaged length could claim a huge value, so at most 1 MiB is allocated; the largest
        // real BLOB has 20080 bytes.
        std::string back(static_cast<size_t>(std::min<int64_t>(r->GetSize(), 1 << 20)), '\0');
        if (!back.empty()) r->Read(back.data(), static_cast<int32_t>(back.size()));
        c.InternalCloseBLOB(2);
      }
    }
    c.GetRecordCount();
  }
  c.SetIndexName("");
  c.InternalInitRecord(buffer, true);
  // Outside the IDs 1 to 80, so the unique index BYID has no duplicate to refuse.
  SetInt(c, 0, 5000);
  SetText(c, 1, "new");
  c.InternalPost(true);
}

TEST(DiskTablesCorruptionTest, CutOrFlippedFilesGiveEngineErrorsOnly) {
  TNoSleep noSleep;
  testsupport::ScratchDir dir;
  const std::string source = dir / "source.qdb";
  MakeSource(source);
  // Must come before the first Exercise, which adds row 5000 to the source; copies taken later
  // would already hold that ID.
  const std::string bytes = testsupport::ReadFile(source);
  // Guarantees at least 10 whole pages, which keeps the divisor pages - 2 below above zero.
  ASSERT_GT(bytes.size(), 380u + 10 * 4096u);
  // Untouched, the exercise runs through.
  EXPECT_NO_THROW(Exercise(source, "CLEAN"));

  std::vector<std::string> cases;
  const size_t pages = (bytes.size() - 380) / 4096;
  // The cuts range from an empty file to one missing its last byte; 8589 falls 17 bytes into a
  // page, 12668 exactly between two.
  for (size_t cut :
       {size_t(0), size_t(100), size_t(380), size_t(380 + 4096 * 2 + 17), size_t(380 + 4096 * 3),
        bytes.size() / 2, bytes.size() - 4096, bytes.size() - 1})
    cases.push_back(bytes.substr(0, cut));
  // The fixed seed repeats the same number sequence on every run.
  std::mt19937 g(20261213);
  for (int n = 0; n < 48; ++n) {
    std::string m = bytes;
    // Mostly page contents past the head, sometimes the head itself.
    const int flips = 1 + static_cast<int>(g() % 6);
    for (int f = 0; f < flips; ++f) {
      // Six of the 48 copies, n = 0, 8 and so on to 40, take their flips in the first 380 bytes.
      size_t at = n % 8 == 0 ? g() % 380 : 380 + (g() % pages) * 4096 + g() % 4096;
      if (at >= m.size()) at = m.size() - 1;
      m[at] = static_cast<char>(m[at] ^ static_cast<char>(1u << (g() % 8)));
    }
    // Now and then a whole page header turned to noise.
    if (n % 5 == 0) {
      // Skips the first two pages: with 10 pages the pick is 2 to 9.
      const size_t page = 380 + (2 + g() % (pages - 2)) * 4096;
      for (size_t b = 0; b < 40; ++b) m[page + b] = static_cast<char>(g());
    }
    cases.push_back(std::move(m));
  }
  int engineErrors = 0;
  for (size_t n = 0; n < cases.size(); ++n) {
    SCOPED_TRACE(n);
    const std::string file = dir / ("case" + std::to_string(n) + ".qdb");
    testsupport::WriteFile(file, cases[n]);
    try {
      Exercise(file, "CASE" + std::to_string(n));
    } catch (const EQorException&) {
      // A copy that raises nothing is accepted too, since a flipped bit may lie where nothing
      // reads it.
      ++engineErrors;
    } catch (const std::exception& e) {
      ADD_FAILURE() << "not an engine error: " << e.what();
    }
    std::filesystem::remove(file);
    // Removing a journal that does not exist returns false and does not throw.
    std::filesystem::remove(file + "-journal");
  }
  // The cuts at least are noticed.
  EXPECT_GE(engineErrors, 5);
}

}  // namespace
}  // namespace qor
