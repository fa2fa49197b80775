// The file seam: byte locks that belong to a handle and are never dropped by a test, share
// modes that make a file in use undeletable, read-only from the mode bits, and the faults and
// power losses of the fault-injecting layer. The system and the memory file systems must answer
// alike; locks are also checked against another process.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/files/FileSeam.h"
#include "platform/files/RangeSet.h"
#include "tests/support/TestSupport.h"

namespace files {
namespace {

using testsupport::ScratchDir;

struct TFsCase {
  const char* name;
  std::function<std::unique_ptr<IFileSystem>()> make;
};
void PrintTo(const TFsCase& c, std::ostream* os) {
  *os << c.name;
}

class FileSeamTest : public ::testing::TestWithParam<TFsCase> {
 protected:
  void SetUp() override { fs_ = GetParam().make(); }
  std::string Path(const std::string& n) { return dir_ / n; }
  std::unique_ptr<IFileHandle> Open(const std::string& n, TAccessMode a = TAccessMode::amReadWrite,
                                    TShareMode s = TShareMode::smShareDenyNone,
                                    TCreateMode c = TCreateMode::OpenExisting) {
    return fs_->Open(Path(n), a, s, c);
  }
  std::unique_ptr<IFileHandle> Create(const std::string& n) {
    return fs_->Open(Path(n), TAccessMode::amReadWrite, TShareMode::smShareDenyNone,
                     TCreateMode::CreateAlways);
  }
  ScratchDir dir_;
  std::unique_ptr<IFileSystem> fs_;
};

TEST_P(FileSeamTest, ReadsWritesAndSizesAt64BitPositions) {
  auto f = Create("a");
  ASSERT_TRUE(f);
  ASSERT_TRUE(f->WriteAt("hello", 5, 3));
  uint64_t size = 0;
  ASSERT_TRUE(f->GetSize(size));
  EXPECT_EQ(size, 8u);
  char buf[16] = {};
  size_t done = 0;
  ASSERT_TRUE(f->ReadAt(buf, sizeof buf, 0, done));
  EXPECT_EQ(done, 8u);  // short at the end, not a failure
  EXPECT_EQ(std::string(buf, 8), std::string("\0\0\0hello", 8));
  ASSERT_TRUE(f->SetSize(4));
  ASSERT_TRUE(f->GetSize(size));
  EXPECT_EQ(size, 4u);
  EXPECT_TRUE(f->Sync());
}

// Bytes side by side read into several buffers: empty pieces, more pieces than one system call
// takes, and a read that meets the end of the file part way through a piece.
TEST_P(FileSeamTest, PiecesAreReadInOrderUpToTheEnd) {
  auto f = Create("p");
  ASSERT_TRUE(f);
  std::string bytes(5000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
  ASSERT_TRUE(f->WriteAt(bytes.data(), bytes.size(), 0));
  struct Case {
    const char* what;
    uint64_t position;
    std::vector<size_t> sizes;
  };
  std::vector<size_t> many(2100, 2);
  many[5] = 0;
  std::vector<size_t> past = {100, 0, 900, 1};
  const Case cases[] = {
      {"a few, one empty", 10, {3, 0, 40, 1, 4000}},
      {"more than one call takes", 7, many},
      {"the end within a piece", 4000, past},
      {"at the end", 5000, {4, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> buffers;
    for (size_t n : c.sizes) buffers.emplace_back(n, '\xAA');
    std::vector<IFileHandle::TPiece> pieces;
    for (auto& b : buffers) pieces.push_back({b.data(), b.size()});
    size_t done = 12345;
    ASSERT_TRUE(f->ReadPiecesAt(pieces.data(), pieces.size(), c.position, done));
    size_t total = 0;
    for (size_t n : c.sizes) total += n;
    const size_t expected = std::min<size_t>(total, bytes.size() - c.position);
    EXPECT_EQ(done, expected);
    std::string got;
    for (const auto& b : buffers) got += b;
    EXPECT_EQ(got.substr(0, expected), bytes.substr(c.position, expected));
    // What lies past the end is left as it was.
    EXPECT_EQ(got.substr(expected), std::string(total - expected, '\xAA'));
  }
}

TEST_P(FileSeamTest, ALockBelongsToItsHandleAndATestNeverDropsIt) {
  auto f = Create("locks");
  ASSERT_TRUE(f);
  auto a = Open("locks");
  auto b = Open("locks");
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(a->Lock(100, 4));
  // Its own range counts as locked through the holder, and stays held after the test.
  EXPECT_TRUE(a->IsLocked(100, 1));
  EXPECT_TRUE(a->IsLocked(103, 10));
  EXPECT_FALSE(a->IsLocked(104, 1));
  EXPECT_TRUE(b->IsLocked(101, 1));
  EXPECT_FALSE(b->Lock(102, 1));
  EXPECT_TRUE(a->IsLocked(100, 4));
  EXPECT_FALSE(b->Lock(100, 1));
  EXPECT_TRUE(a->HoldsLocks());
  EXPECT_FALSE(b->HoldsLocks());
  // Relocking its own range succeeds; a partial unlock keeps the rest.
  EXPECT_TRUE(a->Lock(100, 1));
  ASSERT_TRUE(a->Unlock(100, 2));
  EXPECT_TRUE(b->Lock(100, 2));
  EXPECT_FALSE(b->Lock(102, 1));
  a.reset();  // closing frees the rest
  EXPECT_TRUE(b->Lock(102, 2));
}

TEST_P(FileSeamTest, ShareModesRefuseConflictingOpensAndDeletes) {
  ASSERT_TRUE(Create("s"));
  {
    auto x = Open("s", TAccessMode::amReadWrite, TShareMode::smExclusive);
    ASSERT_TRUE(x);
    EXPECT_FALSE(Open("s", TAccessMode::amReadOnly));
    EXPECT_EQ(fs_->LastError(), EBUSY);
  }
  auto shared = Open("s");
  ASSERT_TRUE(shared);
  EXPECT_FALSE(Open("s", TAccessMode::amReadWrite, TShareMode::smExclusive));
  // In use: neither deleted nor created anew.
  EXPECT_FALSE(fs_->Delete(Path("s")));
  EXPECT_EQ(fs_->LastError(), EBUSY);
  EXPECT_FALSE(Create("s"));
  EXPECT_TRUE(fs_->Exists(Path("s")));
  // A deny-write opener and a writer exclude each other; readers pass.
  EXPECT_FALSE(Open("s", TAccessMode::amReadOnly, TShareMode::smShareDenyWrite));
  shared.reset();
  auto denyWrite = Open("s", TAccessMode::amReadOnly, TShareMode::smShareDenyWrite);
  ASSERT_TRUE(denyWrite);
  EXPECT_FALSE(Open("s", TAccessMode::amReadWrite));
  EXPECT_TRUE(Open("s", TAccessMode::amReadOnly));
  denyWrite.reset();
  EXPECT_TRUE(fs_->Delete(Path("s")));
  EXPECT_FALSE(fs_->Exists(Path("s")));
}

TEST_P(FileSeamTest, ReadOnlyComesFromTheModeBits) {
  ASSERT_TRUE(Create("r"));
  EXPECT_FALSE(fs_->IsReadOnly(Path("r")));
  ASSERT_TRUE(fs_->SetReadOnly(Path("r"), true));
  EXPECT_TRUE(fs_->IsReadOnly(Path("r")));
  ASSERT_TRUE(fs_->SetReadOnly(Path("r"), false));
  EXPECT_FALSE(fs_->IsReadOnly(Path("r")));
}

INSTANTIATE_TEST_SUITE_P(
    Seams, FileSeamTest,
    ::testing::Values(TFsCase{"Posix", [] { return std::make_unique<TPosixFileSystem>(); }},
                      TFsCase{"Memory", [] { return std::make_unique<TMemoryFileSystem>(); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RangeSetTest, MergesSplitsAndFindsOverlaps) {
  TRangeSet s;
  s.Add(10, 5);
  s.Add(15, 5);  // touching: one range
  EXPECT_EQ(s.Ranges().size(), 1u);
  s.Add(30, 2);
  s.Remove(12, 2);  // split
  EXPECT_EQ(s.Ranges().size(), 3u);
  struct {
    uint64_t off, count;
    bool overlaps;
  } const cases[] = {{9, 1, false},   {9, 2, true},    {12, 2, false}, {13, 2, true},
                     {20, 10, false}, {31, 100, true}, {0, 0, false}};
  for (const auto& c : cases) EXPECT_EQ(s.Overlaps(c.off, c.count), c.overlaps) << c.off;
}

// ---- faults and power losses ----

std::string ReadAll(IFileSystem& fs, const std::string& path) {
  auto f = fs.Open(path, TAccessMode::amReadOnly, TShareMode::smShareDenyNone,
                   TCreateMode::OpenExisting);
  if (!f) return "<absent>";
  uint64_t size = 0;
  f->GetSize(size);
  std::string s(size, '\0');
  size_t done = 0;
  f->ReadAt(s.data(), size, 0, done);
  return s;
}

TEST(FaultFileSystemTest, CrashDropsWhatWasNotSyncedAndTearsTheLastWrite) {
  TMemoryFileSystem mem;
  TFaultFileSystem fs(mem);
  const std::string p = "/db/file";
  const std::string synced(1024, 'a'), later(2048, 'b');
  {
    auto f = fs.Open(p, TAccessMode::amReadWrite, TShareMode::smShareDenyNone,
                     TCreateMode::CreateAlways);
    ASSERT_TRUE(f->WriteAt(synced.data(), synced.size(), 0));
    ASSERT_TRUE(f->Sync());
    ASSERT_TRUE(fs.SyncFolderOf(p));
    ASSERT_TRUE(f->WriteAt(later.data(), later.size(), 512));
    fs.Crash(TCrashMode::DropUnsynced);
    // The handle is dead: it answers nothing any more.
    size_t done;
    char c;
    EXPECT_FALSE(f->ReadAt(&c, 1, 0, done));
  }
  EXPECT_EQ(ReadAll(fs, p), synced);

  {
    auto f = fs.Open(p, TAccessMode::amReadWrite, TShareMode::smShareDenyNone,
                     TCreateMode::OpenExisting);
    ASSERT_TRUE(f->WriteAt(later.data(), later.size(), 512));
    fs.Crash(TCrashMode::TearLast);
  }
  // Half the write, in whole sectors: 1024 bytes of 'b' from 512, the rest as before.
  std::string torn = synced;
  torn.replace(512, 512, std::string(512, 'b'));
  torn += std::string(512, 'b');
  EXPECT_EQ(ReadAll(fs, p), torn);

  // A file whose folder entry was never synced is gone, even with its data synced; a deletion
  // not synced comes back.
  {
    auto f = fs.Open("/db/new", TAccessMode::amReadWrite, TShareMode::smShareDenyNone,
                     TCreateMode::CreateAlways);
    f->WriteAt("x", 1, 0);
    f->Sync();
  }
  ASSERT_TRUE(fs.Delete(p));
  fs.Crash(TCrashMode::DropUnsynced);
  EXPECT_EQ(ReadAll(fs, "/db/new"), "<absent>");
  EXPECT_EQ(ReadAll(fs, p), torn);
}

TEST(FaultFileSystemTest, FailuresOnRequestAndAfterTheNthCall) {
  TMemoryFileSystem mem;
  TFaultFileSystem fs(mem);
  auto f = fs.Open("f", TAccessMode::amReadWrite, TShareMode::smShareDenyNone,
                   TCreateMode::CreateAlways);
  fs.FailSync = true;
  EXPECT_FALSE(f->Sync());
  EXPECT_EQ(f->LastError(), EIO);
  fs.FailSync = false;
  fs.FailWrite = true;
  EXPECT_FALSE(f->WriteAt("x", 1, 0));
  EXPECT_EQ(mem.Contents("f"), "");
  fs.FailWrite = false;
  fs.StopAfter = fs.Calls + 1;
  EXPECT_TRUE(f->WriteAt("x", 1, 0));
  EXPECT_FALSE(f->WriteAt("y", 1, 1));
  EXPECT_FALSE(f->Sync());
  EXPECT_EQ(mem.Contents("f"), "x");
}

// ---- another process ----

// A child process that opens the file, locks one byte, reports through a pipe and waits to be
// killed.
pid_t LockInChild(const std::string& path, uint64_t offset) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    TPosixFileSystem fs;
    auto f = fs.Open(path, TAccessMode::amReadWrite, TShareMode::smShareDenyNone,
                     TCreateMode::OpenExisting);
    const char ok = (f && f->Lock(offset, 1)) ? 'y' : 'n';
    if (write(fds[1], &ok, 1) != 1) _exit(2);
    for (;;) pause();
  }
  close(fds[1]);
  char ok = 'n';
  if (read(fds[0], &ok, 1) != 1) ok = 'n';
  close(fds[0]);
  if (ok != 'y') {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
  }
  return pid;
}

// The process's one file system serves the database objects of every thread at once, and what
// they do next hangs on the error of their own failed call (a file in use is opened read-only or
// not, a journal that could not be deleted is let be or reported). One thread's failure used to
// change the error another thread read right after its own call had failed.
TEST(SystemFileSystemTest, EachThreadReadsTheErrorOfItsOwnFailedCall) {
  ScratchDir dir;
  IFileSystem& fs = SystemFileSystem();
  auto held = fs.Open(dir / "held", TAccessMode::amReadWrite, TShareMode::smExclusive,
                      TCreateMode::CreateAlways);
  ASSERT_TRUE(held);
  struct TCall {
    std::string path;
    int error;
  };
  const TCall calls[] = {{dir / "missing", ENOENT}, {dir / "held", EBUSY}};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      const TCall& call = calls[t % 2];
      for (int i = 0; i < 5000; ++i) {
        if (fs.Open(call.path, TAccessMode::amReadOnly, TShareMode::smShareDenyNone,
                    TCreateMode::OpenExisting) != nullptr ||
            fs.LastError() != call.error)
          ++wrong;
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong, 0);
}

TEST(FileSeamProcessTest, ALockByteHasOneHolderAndComesFreeWhenItsHolderIsKilled) {
  ScratchDir dir;
  TPosixFileSystem fs;
  const std::string p = dir / "shared";
  ASSERT_TRUE(
      fs.Open(p, TAccessMode::amReadWrite, TShareMode::smShareDenyNone, TCreateMode::CreateAlways));
  auto mine =
      fs.Open(p, TAccessMode::amReadWrite, TShareMode::smShareDenyNone, TCreateMode::OpenExisting);
  ASSERT_TRUE(mine && mine->Lock(7, 1));
  // Held here: the child cannot take it.
  EXPECT_EQ(LockInChild(p, 7), -1);
  ASSERT_TRUE(mine->Unlock(7, 1));
  const pid_t child = LockInChild(p, 7);
  ASSERT_GT(child, 0);
  EXPECT_TRUE(mine->IsLocked(7, 1));
  EXPECT_FALSE(mine->Lock(7, 1));
  EXPECT_FALSE(mine->HoldsLocks());
  // Delete refuses while the child has it open.
  EXPECT_FALSE(fs.Delete(p));
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_FALSE(mine->IsLocked(7, 1));
  EXPECT_TRUE(mine->Lock(7, 1));
}

}  // namespace
}  // namespace files
