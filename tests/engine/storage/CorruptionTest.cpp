// Cut and flipped files: every prefix of a database file, and seeded byte flips in its head, its
// maps and its pages, plain and enciphered, either open and work or are refused with
// EQorException; under the sanitizers nothing reads or writes past a buffer.
#include <gtest/gtest.h>

#include <random>

#include "tests/engine/storage/DiskTestSupport.h"

namespace disktest {
namespace {

// Opens the bytes and works on them as a session would; false when refused somewhere.
bool Survives(const std::string& bytes, const qor::TQorPassword& pw) {
  files::TMemoryFileSystem fs;
  const std::string name = "/c/db.qdb";
  fs.Put(name, bytes);
  TQorDiskPageManager pm(fs);
  bool readOnly = false, repair = false, multiUser = true;
  try {
    pm.OpenDatabase(name, pw, readOnly, repair, false, multiUser);
  } catch (const qor::EQorException&) {
    return false;
  }
  bool ok = true;
  // The pages in use of an intact file: the maps and the free tail are not a session's.
  const int32_t total = std::min<int32_t>(pm.LastUsedPageNo() + 1, 64);
  for (int32_t n = 0; n < total; ++n) {
    if (pm.IsSystemPageNo(n)) continue;
    try {
      qor::TQorPagePin p = pm.GetPage(Session(1), No(n), kAny, qor::TQorSynchronize::Allowed);
      if (n % 2 == 0) {
        p->PageData()[1] ^= 0x40;
        p.MarkDirty();
      }
    } catch (const qor::EQorException&) {
      ok = false;
    }
  }
  try {
    for (int i = 0; i < 5; ++i) pm.AddPage(Session(1), kRecord);
    pm.ApplyChanges(Session(1));
    for (int32_t n = 2; n < total; n += 3)
      if (!pm.IsSystemPageNo(n)) pm.RemovePage(Session(1), No(n));
    pm.ApplyChanges(Session(1));
  } catch (const qor::EQorException&) {
    pm.CancelChanges(Session(1));
    ok = false;
  }
  return ok;
}

std::string SampleFile(const qor::TQorPassword& pw) {
  files::TMemoryFileSystem fs;
  const std::string name = "/c/db.qdb";
  CreateDb(fs, name, pw, 256, 2);
  auto o = OpenDb(fs, name, pw);
  for (int i = 0; i < 40; ++i) AddValue(*o.pm, Session(1), i);
  o.pm->ApplyChanges(Session(1));
  o.pm->Close();
  return fs.Contents(name);
}

TEST(CorruptionTest, CutAndFlippedFilesOpenOrRaiseTheEngineException) {
  TNoSleep noSleep;
  for (const qor::TQorPassword& pw :
       {qor::TQorPassword{}, qor::TQorPassword{"k", qor::TQorCryptoAlgorithm::craSquare}}) {
    const std::string good = SampleFile(pw);
    ASSERT_TRUE(Survives(good, pw));
    int refused = 0;
    for (size_t cut = 0; cut < good.size(); cut += 13)
      refused += !Survives(good.substr(0, cut), pw);
    EXPECT_GT(refused, 0);
    std::mt19937 g(120);
    for (int i = 0; i < 600; ++i) {
      std::string bad = good;
      // Mostly the head and the two map pages, sometimes anywhere.
      const size_t span = (i % 4 == 3) ? bad.size() : std::min<size_t>(bad.size(), 380 + 2 * 256);
      const int flips = 1 + int(g() % 3);
      for (int f = 0; f < flips; ++f) bad[g() % span] ^= char(1 << (g() % 8));
      Survives(bad, pw);
    }
  }
}

}  // namespace
}  // namespace disktest
