#include "platform/rtl/Stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <limits>
#include <thread>

#include "platform/rtl/StringList.h"
#include "platform/rtl/Variant.h"
#include "tests/support/TestSupport.h"

namespace {

using rtl::TFileStream;
using rtl::TMemoryStream;
using rtl::TSeekOrigin;

TEST(Stream, MemoryStreamReadsWritesSeeksAndGrows) {
  TMemoryStream m;
  m.WriteText("abcdef");
  EXPECT_EQ(m.Position(), 6);
  m.Seek(-4, TSeekOrigin::soEnd);
  char two[2];
  m.ReadBuffer(two, 2);
  EXPECT_EQ(std::string(two, 2), "cd");
  m.SetPosition(8);  // past the end: a write fills the gap with zeros
  m.WriteText("X");
  EXPECT_EQ(m.Bytes(), std::string("abcdef\0\0X", 9));
  m.SetSize(3);
  EXPECT_EQ(m.Position(), 3);
  EXPECT_EQ(m.Bytes(), "abc");
  m.SetPosition(1);
  EXPECT_EQ(m.ReadAll(), "bc");
  char more[4];
  m.SetPosition(1);
  EXPECT_THROW(m.ReadBuffer(more, 4), rtl::EReadError);
}

// An offset near the 64-bit limit, from any origin, leaves the position far past the end: a
// write there is refused and the bytes held stay as they were (it used to wrap round to the
// start and overwrite them).
TEST(Stream, MemoryStreamSeekNearTheLimitNeitherWrapsNorOverwrites) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  for (const TSeekOrigin origin :
       {TSeekOrigin::soBeginning, TSeekOrigin::soCurrent, TSeekOrigin::soEnd}) {
    for (const std::int64_t offset : {kMax, kMax - 1, kMax - 3}) {
      TMemoryStream m("abcdef");
      m.SetPosition(4);
      const std::int64_t at = m.Seek(offset, origin);
      EXPECT_GE(at, kMax - 3) << static_cast<int>(origin) << " " << offset;
      EXPECT_EQ(m.Position(), at);
      EXPECT_THROW(m.WriteText("XYZW"), rtl::EWriteError);
      char one = 0;
      EXPECT_EQ(m.Read(&one, 1), 0);
      EXPECT_EQ(m.Bytes(), "abcdef");
    }
  }
  TMemoryStream m("abcdef");
  EXPECT_EQ(m.Seek(std::numeric_limits<std::int64_t>::min(), TSeekOrigin::soEnd), 0);
}

// A position or size far past what memory holds is refused by the stream's own errors (it used
// to ask for the memory and let the allocator's failure escape), leaving the content as it was.
TEST(Stream, MemoryStreamRefusesSizesNoMemoryHolds) {
  for (const std::int64_t huge : {TMemoryStream::kMaxSize, std::int64_t{1} << 50}) {
    TMemoryStream m("abcdef");
    m.SetPosition(huge);
    EXPECT_THROW(m.WriteText("X"), rtl::EWriteError) << huge;
    EXPECT_THROW(m.SetSize(huge + 1), rtl::EWriteError) << huge;
    EXPECT_EQ(m.Bytes(), "abcdef");
    m.SetPosition(2);
    m.WriteText("CD");
    EXPECT_EQ(m.Bytes(), "abCDef");
  }
}

TEST(Stream, FileStreamRoundTripsAndCopies) {
  testsupport::ScratchDir dir;
  {
    TFileStream f(dir / "a.bin", TFileStream::TMode::Create);
    TMemoryStream src(std::string(200000, 'z') + "end");
    EXPECT_EQ(f.CopyFrom(src, 0), 200003);
    EXPECT_EQ(f.GetSize(), 200003);
  }
  TMemoryStream back;
  back.LoadFromFile(dir / "a.bin");
  EXPECT_EQ(back.Bytes().size(), 200003u);
  EXPECT_EQ(back.Bytes().substr(200000), "end");
  EXPECT_THROW(TFileStream(dir / "missing", TFileStream::TMode::OpenRead), rtl::EFOpenError);
  // A folder is no file: opening it fails in every mode instead of reading as empty.
  for (const auto mode : {TFileStream::TMode::OpenRead, TFileStream::TMode::OpenWrite,
                          TFileStream::TMode::OpenReadWrite, TFileStream::TMode::Create})
    EXPECT_THROW(TFileStream(dir.Path().string(), mode), rtl::EFOpenError)
        << static_cast<int>(mode);
  TMemoryStream loaded("kept");
  EXPECT_THROW(loaded.LoadFromFile(dir.Path().string()), rtl::EFOpenError);
  EXPECT_EQ(loaded.Bytes(), "kept");
  // A file whose size no memory holds (sparse: it costs no disk) is refused by the stream's own
  // error before the memory is asked for, and the stream keeps what it held.
  TFileStream(dir / "huge.bin", TFileStream::TMode::Create).SetSize(std::int64_t{2} << 40);
  EXPECT_THROW(loaded.LoadFromFile(dir / "huge.bin"), rtl::EReadError);
  EXPECT_EQ(loaded.Bytes(), "kept");
  // A pipe is refused at once. Where the open would wait for a writer, this writer comes and
  // goes without a byte, so the test ends either way; it waits in its turn until some reader
  // opens the pipe, which the last open below makes sure of.
  const std::string pipe = dir / "p.bin";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  std::thread writer([&pipe] {
    const int fd = ::open(pipe.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  });
  EXPECT_THROW(loaded.LoadFromFile(pipe), rtl::EFOpenError);
  EXPECT_EQ(loaded.Bytes(), "kept");
  const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  writer.join();
  if (reader >= 0) ::close(reader);
  EXPECT_THROW(TFileStream("/dev/null", TFileStream::TMode::OpenRead), rtl::EFOpenError);
  // A device still takes what is written to it.
  TFileStream sink("/dev/null", TFileStream::TMode::OpenWrite);
  EXPECT_EQ(sink.Write("abc", 3), 3);
  TFileStream rw(dir / "a.bin", TFileStream::TMode::OpenReadWrite);
  rw.SetSize(10);
  EXPECT_EQ(rw.GetSize(), 10);
}

TEST(Stream, WholeFileReaderReadsOnlyRegularFilesAndNeverWaitsOnAPipe) {
  testsupport::ScratchDir dir;
  testsupport::WriteFile(dir / "a.txt", "abc");
  EXPECT_EQ(rtl::ReadFileBytes(dir / "a.txt"), "abc");
  // Read to its end whatever the bound: a longer file comes back longer than the bound.
  EXPECT_EQ(rtl::ReadFileBytes(dir / "a.txt", 1), "abc");
  EXPECT_THROW(rtl::ReadFileBytes(dir / "missing"), rtl::EInOutError);
  EXPECT_THROW(rtl::ReadFileBytes(dir.Path().string()), rtl::EInOutError);
  EXPECT_THROW(rtl::ReadFileBytes("/dev/null"), rtl::EInOutError);

  // A pipe is refused at once. Where the reader would wait for a writer, this writer comes and
  // goes without a byte, so the test ends either way; it waits in its turn until some reader
  // opens the pipe, which the last open below makes sure of.
  const std::string pipe = dir / "p.xml";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  std::thread writer([&pipe] {
    const int fd = ::open(pipe.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  });
  EXPECT_THROW(rtl::ReadFileBytes(pipe), rtl::EInOutError);
  const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  writer.join();
  if (reader >= 0) ::close(reader);
}

TEST(VariantArray, HoldsValuesComparesByContentAndRefusesScalarUse) {
  const rtl::Variant a = rtl::Variant::VarArrayOf({rtl::Variant(1), rtl::Variant("x")});
  const rtl::Variant b = rtl::Variant::VarArrayOf({rtl::Variant(1), rtl::Variant("x")});
  EXPECT_TRUE(a.IsArray());
  EXPECT_EQ(a.ArrayCount(), 2);
  EXPECT_EQ(a.ArrayItem(1).AsString(), "x");
  EXPECT_EQ(a, b);
  EXPECT_NE(a, rtl::Variant::VarArrayOf({rtl::Variant(1)}));
  EXPECT_THROW(a.ArrayItem(2), rtl::EConvertError);
  EXPECT_THROW(rtl::Variant(1).ArrayCount(), rtl::EConvertError);
  EXPECT_THROW(a.AsString(), rtl::EConvertError);
  EXPECT_THROW(a.AsInteger(), rtl::EConvertError);
}

TEST(StringListChange, EachChangeFiresOnceAndUpdatesBracketThem) {
  rtl::TStringList list;
  std::string log;
  list.OnChanging = [&] { log += "<"; };
  list.OnChange = [&] { log += ">"; };
  list.Add("a");
  list.SetText("b\nc");
  list.SetValues("k", "v");
  EXPECT_EQ(log, "<><><>");
  log.clear();
  list.BeginUpdate();
  list.Add("d");
  list.Delete(0);
  list.BeginUpdate();
  list.Clear();
  list.EndUpdate();
  EXPECT_EQ(log, "<");
  list.EndUpdate();
  EXPECT_EQ(log, "<>");
  log.clear();
  EXPECT_THROW(list.Delete(5), rtl::EListError);  // refused before anything changes
  EXPECT_EQ(log, "");
}

}  // namespace
