/*
 * Pins down how the memory, file and temporary streams behave at their edges: positions past the
 * data, sizes past a limit, failing system calls, and the error codes and texts these give. The
 * tests write known bytes, push a stream over one boundary, then read the content back to show
 * that nothing was lost or shifted. For faults in a file, a replacement for the system calls is
 * installed through SetFileCalls, which takes no stream, so streams already open use it too. It
 * therefore goes in after the setup and comes out before the closing checks.
 */
#include "engine/core/Streams.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "engine/core/QorErrors.h"
#include "engine/core/QorException.h"
#include "tests/engine/core/NativeCode.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace qor;
namespace fs = std::filesystem;

// The i / 251 term breaks the 256-byte period that i * 131 alone would have. Bytes 256 apart then
// differ, so a block copied to the wrong place or copied twice shows up in a comparison.
std::string Pattern(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i)
    s[i] = static_cast<char>((i * 131 + seed * 7 + i / 251) & 0xFF);
  return s;
}

// Moves the position to the end of the data, so check Position() before calling this or set it
// again afterwards. The size must fit in 32 bits because Read takes its count as an int32.
std::string ReadAll(TQorStream& s) {
  std::string out(static_cast<std::size_t>(s.GetSize()), '\0');
  s.SetPosition(0);
  EXPECT_EQ(s.Read(out.data(), static_cast<std::int32_t>(out.size())),
            static_cast<std::int32_t>(out.size()));
  return out;
}

// Open descriptors of this process that point at the given path (deleted or not).
int DescriptorsOn(const std::string& path) {
  int n = 0;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::string target = fs::read_symlink(e.path(), ec).string();
    // A prefix match is needed because Linux appends " (deleted)" to the link target of an
    // unlinked file. Entries that can't be resolved are skipped through ec instead of throwing.
    if (!ec && target.rfind(path, 0) == 0) ++n;
  }
  return n;
}

TEST(TemporaryStream, SpillsToAnUnnamedFileOnTheWriteThatPassesTheLimit) {
  const std::string chunk = Pattern(10000, 1);
  std::string all;
  std::string name;
  {
    TQorTemporaryStream t;
    for (int i = 1; i <= 105; ++i) {
      ASSERT_EQ(t.Write(chunk.data(), 10000), 10000);
      all += chunk;
      // 104 writes make 1040000 bytes and stay in memory; the next makes 1050000 and spills. The
      // default limit must lie between the two, so a change to it can require a new loop count
      // here.
      EXPECT_EQ(t.InMemory(), i <= 104) << "after write " << i;
    }
    name = t.FileName();
    ASSERT_EQ(fs::path(name).filename().string().rfind("QOR", 0), 0u) << name;
    EXPECT_EQ(fs::path(name).parent_path(), fs::temp_directory_path());
    EXPECT_FALSE(fs::exists(name)) << "the file has no name while it is in use";
    EXPECT_EQ(DescriptorsOn(name), 1);
    EXPECT_EQ(t.Position(), 1050000);
    // The data read back spans the move from memory to file, so this fails if the spill drops or
    // reorders the bytes written before it.
    EXPECT_TRUE(ReadAll(t) == all);
    t.SetSize(5);
    EXPECT_EQ(ReadAll(t), all.substr(0, 5));
  }
  // The stream went out of scope above, and its descriptor was the last thing keeping the unnamed
  // file alive.
  EXPECT_EQ(DescriptorsOn(name), 0);
  EXPECT_FALSE(fs::exists(name));
}

// A child process spills to a file, sends the file's name through a pipe and waits to be killed.
// SIGKILL can't be caught, so no destructor runs there and the file can only be gone if its name
// was removed beforehand.
TEST(TemporaryStream, LeavesNoFileWhenTheProcessIsKilled) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(fds[0]);
    TQorTemporaryStream t;
    const std::string big(1100000, 'x');
    t.Write(big.data(), static_cast<std::int32_t>(big.size()));
    // The newline tells the parent where the name ends, since the child stays alive and the pipe
    // gives no end of file.
    const std::string name = t.FileName() + "\n";
    (void)!write(fds[1], name.data(), name.size());
    close(fds[1]);
    // Keeps the stream open until the signal comes; returning from here would let the child run on
    // into the test framework.
    pause();
    _exit(0);
  }
  // The parent must drop its own write end, or the read loop below would block forever if the
  // child died before sending a name.
  close(fds[1]);
  std::string name;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') name += c;
  close(fds[0]);
  kill(child, SIGKILL);
  int status = 0;
  // Waits until the child is really gone, so that the check for the file doesn't run while the
  // child still holds it.
  waitpid(child, &status, 0);
  // With an empty name the exists check below would pass without having tested anything.
  ASSERT_FALSE(name.empty());
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_FALSE(fs::exists(name)) << name;
}

TEST(TemporaryStream, AWriteOrSizePastTheLimitAfterASeekSpillsToTheFile) {
  // The data's end after the call decides, not the size so far: a seek far past the end stays
  // within neither the memory limit nor the 32 bits of a memory stream.
  struct Case {
    const char* what;
    std::int64_t at;
    bool setSize;
  } cases[] = {
      {"write after a seek past the limit", 5000, false},
      {"size past the limit", 5000, true},
      {"write after a seek past 32 bits", std::int64_t{3} << 30, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TQorTemporaryStream t;
    t.MemoryLimit = 1000;
    ASSERT_EQ(t.Write("head", 4), 4);
    if (c.setSize) {
      t.SetSize(c.at);
      EXPECT_FALSE(t.InMemory());
      EXPECT_EQ(t.GetSize(), c.at);
      // SetSize grows the stream without moving the position, even though the data changes from
      // memory to file on the way.
      EXPECT_EQ(t.Position(), 4);
      continue;
    }
    t.SetPosition(c.at);
    ASSERT_EQ(t.Write("tail", 4), 4);
    EXPECT_FALSE(t.InMemory());
    EXPECT_EQ(t.GetSize(), c.at + 4);
    char back[8] = {};
    t.SetPosition(0);
    ASSERT_EQ(t.Read(back, 8), 8);
    // The length is given explicitly because the text contains zero bytes. The gap left by the
    // seek has to read as zeros, here bytes 4 to 7.
    EXPECT_EQ(std::string(back, 8), std::string("head\0\0\0\0", 8));
    t.SetPosition(c.at);
    ASSERT_EQ(t.Read(back, 4), 4);
    EXPECT_EQ(std::string(back, 4), "tail");
  }
  // Rewriting what is there never spills.
  TQorTemporaryStream t;
  t.MemoryLimit = 1000;
  const std::string data = Pattern(1000, 3);
  ASSERT_EQ(t.Write(data.data(), 1000), 1000);
  t.SetPosition(500);
  // Starts at 500 and ends at 1000, exactly the limit. Adding the count to the current size would
  // give 1500 and spill for no reason.
  ASSERT_EQ(t.Write(data.data(), 500), 500);
  EXPECT_TRUE(t.InMemory());
}

TEST(TemporaryStream, AWriteWhoseEndPassesTheTopOf64BitsIsRefused) {
  // A seek may put the position anywhere; the end of a write from there cannot be counted.
  struct Case {
    bool disableTempFiles;
    std::int64_t at;
    std::int32_t count;
  } cases[] = {
      {false, std::numeric_limits<std::int64_t>::max(), 1},
      {false, std::numeric_limits<std::int64_t>::max() - 2, 4},
      {true, std::numeric_limits<std::int64_t>::max() - 2, 4},
      {true, std::numeric_limits<std::int64_t>::max() - 100,
       std::numeric_limits<std::int32_t>::max()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at);
    TQorTemporaryStream t(c.disableTempFiles);
    ASSERT_EQ(t.Write("head", 4), 4);
    t.SetPosition(c.at);
    try {
      // In the last case the count is far larger than the five bytes behind "tail", so the refusal
      // has to come before any of the buffer is read.
      t.Write("tail", c.count);
      ADD_FAILURE() << "the write was not refused";
    } catch (const EQorException& e) {
      EXPECT_EQ(e.NativeError(), 40212);
    }
    // A refused write leaves the stream as it was: still in memory, with only the first four
    // bytes.
    EXPECT_TRUE(t.InMemory());
    EXPECT_EQ(t.GetSize(), 4);
  }
}

TEST(TemporaryStream, WithoutTempFilesGrowsInMemory) {
  // The flag turns spilling off. The 3145728 bytes written here are about three times what makes a
  // default stream go to a file.
  TQorTemporaryStream t(true);
  const std::string data = Pattern(3 << 20, 2);
  EXPECT_EQ(t.Write(data.data(), static_cast<std::int32_t>(data.size())),
            static_cast<std::int32_t>(data.size()));
  EXPECT_TRUE(t.InMemory());
  EXPECT_TRUE(ReadAll(t) == data);
}

TEST(MemoryStream, SizesPositionsAndTheThirtyTwoBitLimit) {
  TQorMemoryStream m;
  EXPECT_EQ(m.Write("abcdef", 6), 6);
  EXPECT_EQ(m.AllocatedSize(), 6) << "a first size allocates exactly";
  EXPECT_EQ(m.Write("g", 1), 1);
  // The size needed is 7, so 14 bytes are allocated, leaving room for later small writes.
  EXPECT_EQ(m.AllocatedSize(), 14) << "growth doubles the new size";
  m.SetSize(3);
  EXPECT_EQ(m.AllocatedSize(), 14) << "shrinking keeps the memory";
  // The position was 7 and is pulled back to the new end.
  EXPECT_EQ(m.Position(), 3);
  m.Seek(5, TSeekOrigin::soEnd);
  EXPECT_EQ(m.Position(), 8) << "a position may lie past the data";
  char buf[16] = {};
  EXPECT_EQ(m.Read(buf, 4), 0);
  EXPECT_EQ(m.Write("Z", 1), 1);
  // Bytes 3 to 6 held "defg" before the shrink and the memory was kept, so the write at 8 must
  // clear the gap or the old content would come back.
  EXPECT_EQ(ReadAll(m), std::string("abc\0\0\0\0\0Z", 9));
  // A negative position is accepted as such; reads and writes from it just transfer nothing.
  m.SetPosition(-1);
  EXPECT_EQ(m.Read(buf, 1), 0);
  EXPECT_EQ(m.Write("x", 1), 0);

  // Past what a 32-bit size holds the write fails instead of doubling past the limit.
  m.SetPosition(INT32_MAX - 5);
  EXPECT_EQ(m.Write("0123456789", 10), 0);
  EXPECT_EQ(m.GetSize(), 9);
  // So does a write at a position whose end no 64-bit number holds.
  m.SetPosition(INT64_MAX - 4);
  EXPECT_EQ(m.Write("0123456789", 10), 0);
  EXPECT_EQ(m.GetSize(), 9);
  try {
    // Write reports a size it can't hold by returning 0, but SetSize has no result to return and
    // raises instead.
    m.SetSize(std::int64_t{INT32_MAX} + 1);
    ADD_FAILURE() << "no exception";
  } catch (const EQorException& e) {
    EXPECT_EQ(e.NativeError(), 40201);
  }
  // Size 0 is the exception to keeping the memory on a shrink: the buffer is released.
  m.SetSize(0);
  EXPECT_EQ(m.Buffer(), nullptr);
  EXPECT_EQ(m.AllocatedSize(), 0);
}

TEST(MemoryStream, ASeekPastTheTopOf64BitsStopsThereInsteadOfWrappingRound) {
  // Wrapped round, the sum would be a position inside the data, and a write would land there.
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  // The rows with from 3 sit on either side of the boundary: 3 + (kMax - 3) is exactly kMax, while
  // 3 + (kMax - 2) is one too many and is held at kMax. The last row is ordinary arithmetic, 6 -
  // 10 = -4, and shows that negative results are not clamped to 0.
  struct Case {
    std::int64_t from;
    std::int64_t offset;
    TSeekOrigin origin;
    std::int64_t expected;
  } cases[] = {
      {5, kMax, TSeekOrigin::soCurrent, kMax},
      {0, kMax, TSeekOrigin::soEnd, kMax},
      {kMax, 1, TSeekOrigin::soCurrent, kMax},
      {-5, kMin, TSeekOrigin::soCurrent, kMin},
      {3, kMax - 2, TSeekOrigin::soCurrent, kMax},
      {3, kMax - 3, TSeekOrigin::soCurrent, kMax},
      {3, -10, TSeekOrigin::soEnd, -4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " + " << c.offset);
    TQorMemoryStream m;
    ASSERT_EQ(m.Write("abcdef", 6), 6);
    m.SetPosition(c.from);
    EXPECT_EQ(m.Seek(c.offset, c.origin), c.expected);
    EXPECT_EQ(m.Position(), c.expected);
    // Each expected position is either negative or so high that two more bytes would overflow, so
    // no row may write anything.
    EXPECT_EQ(m.Write("XY", 2), 0);
    EXPECT_EQ(ReadAll(m), "abcdef");
  }
}

TEST(FileStream, CreatesOpensAndRefusesWithItsCodes) {
  testsupport::ScratchDir dir;
  const std::string path = (dir.Path() / "data.bin").string();
  {
    TQorFileStream f(path, fmCreate);
    EXPECT_EQ(f.Write("hello world", 11), 11);
    f.SetSize(5);
    EXPECT_EQ(f.Position(), 5) << "a position past the new end moves to it";
    // Open again while the creator holds it without sharing.
    try {
      // The conflict has to show up between two streams of the same process, not just between
      // processes.
      TQorFileStream other(path, fmOpenRead | fmShareDenyWrite);
      ADD_FAILURE() << "opened a file held without sharing";
    } catch (const EQorException& e) {
      EXPECT_EQ(e.NativeError(), 10105);
    }
  }
  {
    // The creator was closed at the end of the block above, which is what lets these two readers
    // in. They can share the file because neither denies reading.
    TQorFileStream r1(path, fmOpenRead | fmShareDenyWrite);
    TQorFileStream r2(path, fmOpenRead | fmShareDenyNone);
    EXPECT_EQ(ReadAll(r1), "hello");
    EXPECT_EQ(ReadAll(r2), "hello");
  }
  // The opening is wrapped in a function so that it runs inside the try block of the loop and not
  // while the table is built.
  struct Case {
    std::function<void()> open;
    std::int32_t code;
    std::string message;
  } cases[] = {
      {[&] { TQorFileStream f((dir.Path() / "missing").string(), fmOpenRead); }, 10105,
       "Cannot open file. FileName = " + (dir.Path() / "missing").string() +
           ", Mode = 0 - Native error: 10105"},
      {[&] { TQorFileStream f((dir.Path() / "no/such/dir").string(), fmCreate); }, 10104,
       "Cannot create file. FileName = " + (dir.Path() / "no/such/dir").string() +
           " - Native error: 10104"},
  };
  for (const Case& c : cases) {
    try {
      c.open();
      ADD_FAILURE() << "no exception for " << c.code;
    } catch (const EQorException& e) {
      EXPECT_EQ(e.NativeError(), c.code);
      EXPECT_EQ(e.Message(), c.message);
    }
  }
}

TEST(FileStream, TemporaryFileIsGoneOnceCreated) {
  testsupport::ScratchDir dir;
  const std::string path = (dir.Path() / "tmp.bin").string();
  // The third argument makes the file temporary: its name is gone right after creation, and
  // reading and writing go on through the open descriptor.
  TQorFileStream f(path, fmCreate, true);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(f.Write("abc", 3), 3);
  EXPECT_EQ(ReadAll(f), "abc");
}

TEST(StreamCopy, SaveAndLoadCopyInBlocksWithProgressAndRestorePositions) {
  const std::string data = Pattern(250000, 3);
  TQorMemoryStream source;
  source.Write(data.data(), static_cast<std::int32_t>(data.size()));
  source.SetPosition(77);
  source.BlockSize = 100000;
  std::vector<double> progress;
  source.OnProgress = [&](TQorStream*, double p) { progress.push_back(p); };
  TQorMemoryStream target;
  target.Write("head", 4);
  // Saves the whole source whatever its position, and writes from the target's position 4, so the
  // data lands behind "head".
  source.SaveToStream(target);
  EXPECT_EQ(source.Position(), 77);
  EXPECT_EQ(target.Position(), 4);
  EXPECT_TRUE(ReadAll(target) == "head" + data);
  // Blocks of 100000 out of 250000 give 40 and 80, and the remaining 50000 gives 100. The leading
  // 0 and the second 100 are the calls at the start and the end of the copy.
  EXPECT_EQ(progress, (std::vector<double>{0, 40, 80, 100, 100}));

  TQorMemoryStream loaded;
  loaded.Write("old content", 11);
  loaded.SetPosition(2);
  target.SetPosition(9);
  // Takes 1000 bytes from behind "head" and replaces the old content. Both streams get their own
  // positions back, 2 and 9.
  loaded.LoadFromStreamWithPosition(target, TStreamPosition(4), TStreamSize(1000));
  EXPECT_EQ(loaded.Position(), 2);
  EXPECT_EQ(target.Position(), 9);
  EXPECT_EQ(ReadAll(loaded), data.substr(0, 1000));

  for (bool saving : {true, false}) {
    TQorMemoryStream s;
    // The block size that counts is that of the stream whose method is called, for loading as well
    // as for saving.
    s.BlockSize = 0;
    try {
      if (saving)
        s.SaveToStream(target);
      else
        s.LoadFromStream(target);
      ADD_FAILURE() << "no exception";
    } catch (const EQorException& e) {
      EXPECT_EQ(e.NativeError(), saving ? 10418 : 10419);
      EXPECT_EQ(e.Message(), std::string("Stream block size = 0 is not allowed - Native error: ") +
                                 (saving ? "10418" : "10419"));
    }
  }
  // Asking for more than the source holds is a short read.
  try {
    // The target holds 250004 bytes, so only 4 of the 10 asked for are left at 250000.
    loaded.LoadFromStreamWithPosition(target, TStreamPosition(250000), TStreamSize(10));
    ADD_FAILURE() << "no exception";
  } catch (const EQorException& e) {
    EXPECT_EQ(e.NativeError(), 10148);
  }
}

// The messages are compared whole, spacing included. The position they report is the one before
// the transfer: 3 for the read, although two bytes were read from there.
TEST(CheckedTransfers, ShortTransfersRaiseTheCallersCode) {
  TQorMemoryStream m;
  m.Write("12345", 5);
  char buf[8];
  struct Case {
    std::function<void()> call;
    std::string message;
  } cases[] = {
      {[&] {
         m.SetPosition(3);
         ReadBufferFromStream(buf, 4, m, TQorError{4711, TQorErrorKind::Corruption});
       },
       "Cannot read from stream. Position = 3, Stream size = 5, Block size = 4, Bytes Read = 2 - "
       "Native error:  4711"},
      {[&] {
         m.SetPosition(-2);
         WriteBufferToStream("ab", 2, m, err::VariantSaveDataWrite);
       },
       "Cannot write to stream. Position = -2, Stream size = 5, Block size = 2, Bytes Write = 0 - "
       "Native error: 10182"},
  };
  for (const Case& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << "no exception: " << c.message;
    } catch (const EQorException& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
  m.SetPosition(1);
  EXPECT_NO_THROW(SetStreamPosition(m, TQorError{1, TQorErrorKind::IO}, TStreamPosition(4)));
  EXPECT_EQ(m.Position(), 4);
  testsupport::ScratchDir dir;
  // A file is needed for the failing case, since a memory stream accepts negative positions. The
  // file stays at 0, and that mismatch is raised with the caller's code.
  TQorFileStream f((dir.Path() / "f").string(), fmCreate);
  try {
    SetStreamPosition(f, err::BlobOpenPosition, TStreamPosition(-5));
    ADD_FAILURE() << "no exception";
  } catch (const EQorException& e) {
    EXPECT_EQ(e.Message(),
              "Cannot set stream position to -5. Position = 0, Size = 0 - Native error: 10103");
  }
}

TEST(GetTemporaryFileName, MakesAUniqueQorFile) {
  std::string a, b;
  GetTemporaryFileName(a);
  GetTemporaryFileName(b);
  EXPECT_NE(a, b);
  EXPECT_TRUE(fs::exists(a));
  EXPECT_EQ(fs::path(a).filename().string().rfind("QOR", 0), 0u);
  // The function creates the files and leaves removing them to its caller.
  fs::remove(a);
  fs::remove(b);
}

// System calls that fail on request, installed for one test and removed after it.
class TFaultyFileCalls : public IFileCalls {
 public:
  enum class TFault {
    None,
    ReadError,
    WriteError,
    ShortWrite,
    NothingWritten,
    SeekError,
    SyncError
  };
  explicit TFaultyFileCalls(TFault fault) : fault_(fault) {}
  std::int64_t Read(int fd, void* buffer, std::size_t count) override {
    if (fault_ == TFault::ReadError) return Fail(EIO);
    return ::read(fd, buffer, count);
  }
  // NothingWritten returns 0 without setting errno, so the stream has to supply a reason itself.
  // With ShortWrite, a write of 4 puts 2 bytes in the file and the call for the other 2 fails,
  // which shows whether the stream goes on after a partial write.
  std::int64_t Write(int fd, const void* buffer, std::size_t count) override {
    if (fault_ == TFault::WriteError) return Fail(ENOSPC);
    if (fault_ == TFault::NothingWritten) return 0;
    // Half of the first call reaches the file; the disk is full for the rest.
    if (fault_ == TFault::ShortWrite)
      return writes_++ == 0 ? ::write(fd, buffer, count / 2) : Fail(ENOSPC);
    return ::write(fd, buffer, count);
  }
  std::int64_t Seek(int fd, std::int64_t offset, int whence) override {
    // A seek by 0 from the current position only asks where the file stands, so it is let through
    // and only real moves fail.
    if (fault_ == TFault::SeekError && !(offset == 0 && whence == SEEK_CUR)) return Fail(EOVERFLOW);
    return ::lseek(fd, offset, whence);
  }
  int Sync(int fd) override {
    return fault_ == TFault::SyncError ? static_cast<int>(Fail(EIO)) : ::fsync(fd);
  }

 private:
  // Follows the convention of the system calls, -1 with the reason in errno, because the stream
  // builds its message from that.
  static std::int64_t Fail(int e) {
    errno = e;
    return -1;
  }
  TFault fault_;
  // Counts calls under ShortWrite only. A new object is installed for each case, so it starts at 0
  // each time.
  int writes_ = 0;
};

// Each fault gives the end of the file or a raised error naming the file and the system's
// reason, never a silent 0; the file keeps working once the fault is gone.
TEST(FileStream, FaultsRaiseWithTheFileNameOrReadAsEndOfFile) {
  using TFault = TFaultyFileCalls::TFault;
  struct Case {
    const char* name;
    TFault fault;
    std::function<void(TQorFileStream&)> call;
    std::int32_t code;  // 0: no exception
    int reason;         // errno in the message
  } cases[] = {
      {"read past end", TFault::None,
       [](TQorFileStream& f) {
         char b[16];
         f.SetPosition(3);
         // The file holds the 8 bytes "01234567", so 5 are left from position 3. The next read
         // returns 0 as the plain end of the file.
         EXPECT_EQ(f.Read(b, 16), 5);
         EXPECT_EQ(f.Read(b, 16), 0);
         EXPECT_EQ(std::string(b, 5), "34567");
       },
       0, 0},
      {"read error", TFault::ReadError,
       [](TQorFileStream& f) {
         char b[4];
         f.Read(b, 4);
       },
       40208, EIO},
      {"write error", TFault::WriteError, [](TQorFileStream& f) { f.Write("abcd", 4); }, 40209,
       ENOSPC},
      {"short write", TFault::ShortWrite, [](TQorFileStream& f) { f.Write("abcd", 4); }, 40209,
       ENOSPC},
      {"nothing written", TFault::NothingWritten, [](TQorFileStream& f) { f.Write("abcd", 4); },
       40209, ENOSPC},
      {"failed seek", TFault::SeekError,
       [](TQorFileStream& f) { f.Seek(4, TSeekOrigin::soBeginning); }, 40210, EOVERFLOW},
      {"failed sync", TFault::SyncError, [](TQorFileStream& f) { f.Sync(); }, 40211, EIO},
      {"seek before the start", TFault::None,
       [](TQorFileStream& f) {
         f.SetPosition(2);
         // A target before the start is no error for Seek: it stays where it was and returns that
         // position, 2.
         EXPECT_EQ(f.Seek(-5, TSeekOrigin::soBeginning), 2);
       },
       0, 0},
  };
  testsupport::ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (dir.Path() / "data").string();
    TQorFileStream f(path, fmCreate);
    // Writes 8 of the 9 characters given; the read past the end above depends on that count.
    ASSERT_EQ(f.Write("012345678", 8), 8);
    f.SetPosition(0);
    // Installed only now, so that creating the file, filling it and going back to the start use
    // the real calls.
    SetFileCalls(std::make_unique<TFaultyFileCalls>(c.fault));
    std::string message;
    std::int32_t code = 0;
    // Starts with a kind other than the expected one, so the check below can't pass unless the
    // exception has set it.
    TQorErrorKind kind = TQorErrorKind::Internal;
    try {
      c.call(f);
    } catch (const EQorException& e) {
      message = e.Message();
      code = e.NativeError();
      kind = e.Kind();
    }
    SetFileCalls(nullptr);
    EXPECT_EQ(code, c.code) << message;
    if (c.code != 0) {
      EXPECT_EQ(kind, TQorErrorKind::IO);
      EXPECT_NE(message.find(path), std::string::npos) << message;
      EXPECT_NE(message.find(std::strerror(c.reason)), std::string::npos) << message;
    }
    // Back to the real calls the same stream works.
    f.SetPosition(0);
    char b[4];
    EXPECT_EQ(f.Read(b, 4), 4);
    EXPECT_NO_THROW(f.Sync());
  }
}

// Whatever wraps a file passes a sync down to it.
TEST(TemporaryStream, SyncReachesTheFile) {
  TQorTemporaryStream t;
  // Six bytes pass a limit of 4, which forces a file with very little data. In memory there would
  // be no file to sync and the fault could not be reached.
  t.MemoryLimit = 4;
  t.Write("123456", 6);
  ASSERT_FALSE(t.InMemory());
  SetFileCalls(std::make_unique<TFaultyFileCalls>(TFaultyFileCalls::TFault::SyncError));
  const std::int32_t code = enginetest::CodeOf([&] { t.Sync(); });
  SetFileCalls(nullptr);
  // The same code as for a sync on the file stream itself, so the wrapper passes the error on
  // unchanged.
  EXPECT_EQ(code, 40211);
}

}  // namespace
