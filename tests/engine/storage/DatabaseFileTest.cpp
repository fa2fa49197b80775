// The file wrapper: reads that must be whole, a failed write or flush that stops every later
// write instead of being retried, a reopen that never drops the handle's locks, byte tests that
// keep the handle's own locks, and the signature search.
#include <gtest/gtest.h>

#include "tests/engine/core/NativeCode.h"
#include "tests/engine/storage/DiskTestSupport.h"

namespace disktest {
namespace {

using enginetest::CodeOf;
using qor::TQorDatabaseFile;

const std::string kFile = "/f/file.bin";

TEST(DatabaseFileTest, AFailedFlushOrWriteStopsEveryLaterWrite) {
  for (const bool failSync : {true, false}) {
    files::TMemoryFileSystem mem;
    mem.Put(kFile, std::string(100, 'a'));
    files::TFaultFileSystem fs(mem);
    TQorDatabaseFile f(fs);
    f.OpenFile(kFile, qor::TQorAccessMode::amReadWrite, qor::TQorShareMode::smShareDenyNone);
    (failSync ? fs.FailSync : fs.FailWrite) = true;
    EXPECT_EQ(CodeOf([&] {
                if (failSync)
                  f.FlushFileBuffers();
                else
                  f.WriteBuffer("b", 1, 0, qor::err::WritePageFailed);
              }),
              failSync ? 30379 : 10469);
    fs.FailSync = fs.FailWrite = false;
    // The disk answers again, but what it dropped is not to be trusted: nothing more is written.
    EXPECT_TRUE(f.WritesStopped());
    EXPECT_EQ(CodeOf([&] { f.FlushFileBuffers(); }), 41001);
    EXPECT_EQ(CodeOf([&] { f.WriteBuffer("c", 1, 0, qor::err::WritePageFailed); }), 41001);
    EXPECT_EQ(CodeOf([&] { f.SetSize(10); }), 41001);
    EXPECT_EQ(mem.Contents(kFile), std::string(100, 'a'));
    // Reads go on; a reopen starts afresh.
    char c;
    EXPECT_TRUE(f.ReadBuffer(&c, 1, 0));
    f.CloseFile();
    f.OpenFile(kFile, qor::TQorAccessMode::amReadWrite, qor::TQorShareMode::smShareDenyNone);
    f.WriteBuffer("d", 1, 0, qor::err::WritePageFailed);
    f.CloseFile();
  }
}

TEST(DatabaseFileTest, AReadMustBeWholeAndAReopenKeepsTheHandlesLocks) {
  TNoSleep noSleep;
  files::TMemoryFileSystem mem;
  mem.Put(kFile, std::string(100, 'a'));
  files::TFaultFileSystem fs(mem);
  TQorDatabaseFile f(fs);
  f.OpenFile(kFile, qor::TQorAccessMode::amReadWrite, qor::TQorShareMode::smShareDenyNone);
  char buf[10];
  EXPECT_FALSE(f.ReadBuffer(buf, 10, 95));  // past the end: refused, not half filled
  EXPECT_EQ(CodeOf([&] { f.ReadBuffer(buf, 10, 95, qor::err::ReadPageRegionFailed); }), 10474);
  ASSERT_TRUE(f.LockByte(10, 1));
  EXPECT_TRUE(f.IsByteLocked(10));
  EXPECT_TRUE(f.IsByteLocked(10));  // the test left it held
  auto other = mem.Open(kFile, files::TAccessMode::amReadWrite, files::TShareMode::smShareDenyNone,
                        files::TCreateMode::OpenExisting);
  EXPECT_FALSE(other->Lock(10, 1));
  // The handle stops answering: the wrapper does not reopen (which would drop the lock).
  fs.StopAfter = fs.Calls;
  EXPECT_FALSE(f.ReopenDatabaseFile());
  EXPECT_TRUE(f.IsOpened());
  fs.StopAfter = -1;
  EXPECT_FALSE(other->Lock(10, 1));
  EXPECT_TRUE(f.ReopenDatabaseFile());
  // Without locks it reopens when the handle fails, and gives up after three attempts.
  ASSERT_TRUE(f.UnlockByte(10, 1));
  fs.StopAfter = fs.Calls;
  EXPECT_FALSE(f.ReopenDatabaseFile());
  EXPECT_FALSE(f.IsOpened());
}

TEST(DatabaseFileTest, TheSignatureIsFoundInOverlappingWindows) {
  const std::string sig = std::string("QOR0VELTDATABASE") + std::string("\x4c\x00", 2);
  struct {
    size_t at;
    bool found;
  } const cases[] = {{0, true},    {1, true},     {9983, true}, {9984, true},
                     {9990, true}, {19968, true}, {25000, true}};
  for (const auto& c : cases) {
    files::TMemoryFileSystem mem;
    mem.Put(kFile, std::string(c.at, 'x') + sig + std::string(50, 'y'));
    TQorDatabaseFile f(mem);
    f.OpenFile(kFile, qor::TQorAccessMode::amReadOnly, qor::TQorShareMode::smShareDenyNone);
    uint64_t at = 99;
    EXPECT_EQ(f.FindSignature(at), c.found) << c.at;
    EXPECT_EQ(at, c.at);
  }
  // A signature without the size after it, or cut by the end of the file, is no signature.
  for (const std::string& body : {std::string(20000, 'x') + "QOR0VELTDATABASE\x4d",
                                  std::string(20000, 'x') + "QOR0VELTDATABASE"}) {
    files::TMemoryFileSystem mem;
    mem.Put(kFile, body);
    TQorDatabaseFile f(mem);
    f.OpenFile(kFile, qor::TQorAccessMode::amReadOnly, qor::TQorShareMode::smShareDenyNone);
    uint64_t at = 99;
    EXPECT_FALSE(f.FindSignature(at));
    EXPECT_EQ(at, 0u);
  }
}

TEST(DatabaseFileTest, OperationsOnAClosedFileAreRefusedByName) {
  files::TMemoryFileSystem mem;
  TQorDatabaseFile f(mem);
  char c;
  EXPECT_EQ(CodeOf([&] { f.ReadBuffer(&c, 1, 0, qor::err::ReadPageRegionFailed); }), 30376);
  EXPECT_EQ(CodeOf([&] { f.CloseFile(); }), 30376);
  EXPECT_EQ(CodeOf([&] { f.CreateAndOpenFile(""); }), 30374);
  EXPECT_EQ(CodeOf([&] {
              f.OpenFile("/none", qor::TQorAccessMode::amReadOnly,
                         qor::TQorShareMode::smShareDenyNone);
            }),
            30364);
  f.CreateAndOpenFile(kFile);
  EXPECT_EQ(CodeOf([&] { f.CreateAndOpenFile(kFile); }), 30377);
  TQorDatabaseFile g(mem);
  // In use by an exclusive handle: neither re-created nor opened.
  EXPECT_EQ(CodeOf([&] { g.CreateAndOpenFile(kFile); }), 30361);
  EXPECT_EQ(CodeOf([&] { g.DeleteFile(kFile); }), 30362);
}

// A file that cannot be made anew because another handle has it open is left as it was: its
// contents and its read-only mark.
TEST(DatabaseFileTest, ACreateRefusedForAFileInUseLeavesItsReadOnlyMark) {
  files::TMemoryFileSystem mem;
  mem.Put(kFile, "kept");
  ASSERT_TRUE(mem.SetReadOnly(kFile, true));
  auto holder = mem.Open(kFile, files::TAccessMode::amReadOnly, files::TShareMode::smShareDenyNone,
                         files::TCreateMode::OpenExisting);
  ASSERT_NE(holder, nullptr);
  TQorDatabaseFile f(mem);
  EXPECT_EQ(CodeOf([&] { f.CreateAndOpenFile(kFile); }), 30361);
  EXPECT_TRUE(mem.IsReadOnly(kFile));
  EXPECT_EQ(mem.Contents(kFile), "kept");
  // Once let go, the file is made anew.
  holder.reset();
  f.CreateAndOpenFile(kFile);
  EXPECT_EQ(mem.Contents(kFile), "");
  f.CloseFile();
}

}  // namespace
}  // namespace disktest
