/*
 * Checks the buffer compression calls by packing and unpacking generated text with ZLIB, BZIP and
 * PPM. Two helpers, Packed and Unpacked, wrap the calls in strings and check the output buffer and
 * size as they go. ZLIB and BZIP streams are exchanged with Python and the bzip2 command in both
 * directions, so the format is tested and not just a round trip; PPM is tested only for damage and
 * bounds. An observer installed through SetDecompressGrowthObserver reports buffer capacities to
 * the growth and bound tests, which install it before the call and clear it afterwards. The
 * remaining tests cover the checksum, algorithm names and the per-thread error text.
 */
#include "engine/core/Compression.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/PythonOracle.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace qor;

// The generator is seeded by the caller, so the same n and seed give the same text on each run and
// a failure can be repeated.
std::string RandomText(std::size_t n, unsigned seed) {
  // Words from a small alphabet: compressible, but not trivially.
  std::mt19937 rng(seed);
  std::string s;
  // The last word can overshoot n by up to 8 characters (8 letters and a separator added at n -
  // 1), so the resize below cuts the text to exactly n.
  while (s.size() < n) {
    const int len = 1 + static_cast<int>(rng() % 8);
    for (int i = 0; i < len; ++i) s += static_cast<char>('a' + rng() % 12);
    s += (rng() % 9 == 0) ? '\n' : ' ';
  }
  s.resize(n);
  return s;
}

// A failed compression is recorded as a test failure but does not stop the caller, which then gets
// whatever the null check on the buffer allows, an empty string if there is none.
std::string Packed(TQorCompressionAlgorithm alg, std::uint8_t mode, const std::string& in) {
  THeapBuffer out;
  std::int32_t size = 0;
  EXPECT_TRUE(
      CompressBuffer(alg, mode, in.data(), static_cast<std::int32_t>(in.size()), out, size));
  return out ? std::string(reinterpret_cast<const char*>(out.get()), static_cast<std::size_t>(size))
             : std::string();
}

// The size argument works both ways: `expected` goes in as a hint and the real length comes out. A
// refusal must leave a null buffer and a size of 0, which is checked here for each caller, so the
// callers only judge the returned flag and the text.
bool Unpacked(TQorCompressionAlgorithm alg, const std::string& in, std::int32_t expected,
              std::string& result) {
  THeapBuffer out;
  std::int32_t size = expected;
  const bool ok = DecompressBuffer(alg, in.data(), static_cast<std::int32_t>(in.size()), size, out);
  EXPECT_EQ(ok, out != nullptr);
  result =
      ok ? std::string(reinterpret_cast<const char*>(out.get()), static_cast<std::size_t>(size))
         : std::string();
  if (!ok) {
    EXPECT_EQ(size, 0);
  }
  return ok;
}

// Captures standard output only. Bytes are appended by count, so zero bytes in compressed output
// survive, and a nonzero exit status is reported together with the command.
std::string RunCommand(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    EXPECT_EQ(pclose(p), 0) << cmd;
  }
  return out;
}

void WriteFile(const std::filesystem::path& p, const std::string& data) {
  // The stream is a temporary that closes at the end of this statement, so the file is complete
  // before a command opens it. Binary mode keeps compressed bytes unchanged.
  std::ofstream(p, std::ios::binary) << data;
}

TEST(CompressBuffer, RefusesWhatItCannotDoAndLeavesNothing) {
  const std::string data = "some data";
  // The cases are algorithms that cannot compress (acaNone, 4, 255), an empty input, and modes
  // just outside the accepted range: 0 for BZIP and 10 for ZLIB.
  struct Case {
    int algorithm;
    std::uint8_t mode;
    std::int32_t size;
  } cases[] = {
      {acaNone, 6, 9}, {acaZLIB, 6, 0}, {4, 6, 9}, {255, 1, 9}, {acaBZIP, 0, 9}, {acaZLIB, 10, 9},
  };
  for (const Case& c : cases) {
    // Both outputs start with something in them, a live buffer and 77, so the null and the 0
    // checked below can only come from the call.
    THeapBuffer out(static_cast<std::uint8_t*>(std::malloc(4)));
    std::int32_t outSize = 77;
    EXPECT_FALSE(CompressBuffer(static_cast<TQorCompressionAlgorithm>(c.algorithm), c.mode,
                                data.data(), c.size, out, outSize))
        << c.algorithm << "/" << int(c.mode);
    EXPECT_EQ(outSize, 0);
    EXPECT_EQ(out, nullptr);
  }
}

TEST(DecompressBuffer, RefusesWithoutTouchingTheInput) {
  const std::string packed = Packed(acaZLIB, 6, "hello hello hello");
  // PPM is refused here because it comes without an expected size; ZLIB and BZIP accept 0 as
  // "unknown" in the tests below.
  struct Case {
    int algorithm;
    std::int32_t size;
    std::int32_t expected;
  } cases[] = {{acaNone, 5, 0}, {acaZLIB, 0, 0}, {7, 5, 0}, {acaPPM, 5, 0}};
  for (const Case& c : cases) {
    THeapBuffer out;
    std::int32_t size = c.expected;
    EXPECT_FALSE(DecompressBuffer(static_cast<TQorCompressionAlgorithm>(c.algorithm), packed.data(),
                                  c.size, size, out));
    EXPECT_EQ(size, 0);
    EXPECT_EQ(out, nullptr);
  }
}

TEST(Zlib, StreamsAreReadByPythonAndPythonStreamsAreReadHere) {
  const std::string data = RandomText(300000, 1);
  // Visits levels 0, 3, 6 and 9, which takes in both ends of the range, including zlib's level 0
  // that stores without compressing.
  for (int level = 0; level <= 9; level += 3) {
    const std::string packed = Packed(acaZLIB, static_cast<std::uint8_t>(level), data);
    const std::string back = testsupport::RunPython(
        "import sys, zlib\nsys.stdout.buffer.write(zlib.decompress(sys.stdin.buffer.read()))\n",
        packed);
    // Comparing inside EXPECT_TRUE keeps a failure from printing 300000 characters twice.
    EXPECT_TRUE(back == data) << "level " << level;
  }
  const std::string fromPython = testsupport::RunPython(
      "import sys, zlib\nsys.stdout.buffer.write(zlib.compress(sys.stdin.buffer.read(), 9))\n",
      data);
  // The expected size is only a hint when no bound is passed: unknown (0), exact and far too small
  // (1000) must all give the whole text.
  for (std::int32_t expected : {0, static_cast<std::int32_t>(data.size()), 1000}) {
    std::string out;
    ASSERT_TRUE(Unpacked(acaZLIB, fromPython, expected, out)) << expected;
    EXPECT_TRUE(out == data) << expected;
  }
}

TEST(Bzip, StreamsAreReadByTheCommandAndItsStreamsAreReadHere) {
  testsupport::ScratchDir dir;
  const std::string data = RandomText(250000, 2);
  // 1 and 9 are the smallest and largest bzip2 block sizes.
  for (int mode : {1, 9}) {
    WriteFile(dir.Path() / "ours.bz2", Packed(acaBZIP, static_cast<std::uint8_t>(mode), data));
    EXPECT_TRUE(RunCommand("bzip2 -dc '" + (dir.Path() / "ours.bz2").string() + "'") == data)
        << mode;
  }
  WriteFile(dir.Path() / "plain", data);
  const std::string theirs = RunCommand("bzip2 -9c '" + (dir.Path() / "plain").string() + "'");
  for (std::int32_t expected : {0, static_cast<std::int32_t>(data.size()), 100}) {
    std::string out;
    ASSERT_TRUE(Unpacked(acaBZIP, theirs, expected, out)) << expected;
    EXPECT_TRUE(out == data) << expected;
  }
}

TEST(DecompressBuffer, CutOrDamagedStreamsAnswerFalse) {
  const std::string data = RandomText(200000, 3);
  for (auto alg : {acaZLIB, acaBZIP, acaPPM}) {
    const std::string packed = Packed(alg, 5, data);
    // PPM must be told its output length, while the other two run with the size unknown.
    const auto expected = static_cast<std::int32_t>(alg == acaPPM ? data.size() : 0);
    std::string out;
    // A coded PPM stream can lose its last flush bytes unnoticed; ZLIB and BZIP cannot.
    for (std::size_t keep :
         {alg == acaPPM ? packed.size() / 2 : packed.size() - 1, packed.size() / 2, std::size_t{3}})
      EXPECT_FALSE(Unpacked(alg, packed.substr(0, keep), expected, out))
          << int(alg) << " cut to " << keep;
    std::string garbage = packed;
    // Damage starts at offset 4, leaving the first four bytes intact, and hits every 97th byte
    // from there. Inverting all bits guarantees that each touched byte really changes.
    for (std::size_t i = 4; i < garbage.size(); i += 97)
      garbage[i] = static_cast<char>(~garbage[i]);
    // A decoder may still accept the damaged bytes; in that case the result must at least differ
    // from the original text.
    if (Unpacked(alg, garbage, expected, out)) {
      EXPECT_NE(out, data) << int(alg);
    }
  }
}

TEST(DecompressBuffer, WithoutAnExpectedSizeTheOutputDoublesUpTo256MBOfZeros) {
  // 256 MB of zeros packed in pieces (never held whole), then inflated with no expected size:
  // every growth must double the buffer.
  constexpr std::int64_t kTotal = 256ll << 20;
  // The BZIP form was written by python3's bz2 module (256 blocks of 1 MB of zeros, level 9);
  // the ZLIB form is deflated here piece by piece, so 256 MB are never held as input.
  static const char kBzipZeros[] =
      "\x42\x5a\x68\x39\x31\x41\x59\x26\x53\x59\x0e\x09\xe2\xdf\x01\x5f\x8e\x40\x00\xc0"
      "\x00\x00\x08\x20\x00\x30\x80\x4d\x46\x42\xa0\x25\xa9\x0a\x80\x97\x31\x41\x59\x26"
      "\x53\x59\x0e\x09\xe2\xdf\x01\x5f\x8e\x40\x00\xc0\x00\x00\x08\x20\x00\x30\x80\x4d"
      "\x46\x42\xa0\x25\xa9\x0a\x80\x97\x31\x41\x59\x26\x53\x59\x0e\x09\xe2\xdf\x01\x5f"
      "\x8e\x40\x00\xc0\x00\x00\x08\x20\x00\x30\x80\x4d\x46\x42\xa0\x25\xa9\x0a\x80\x97"
      "\x31\x41\x59\x26\x53\x59\x0e\x09\xe2\xdf\x01\x5f\x8e\x40\x00\xc0\x00\x00\x08\x20"
      "\x00\x30\x80\x4d\x46\x42\xa0\x25\xa9\x0a\x80\x97\x31\x41\x59\x26\x53\x59\x0e\x09"
      "\xe2\xdf\x01\x5f\x8e\x40\x00\xc0\x00\x00\x08\x20\x00\x30\x80\x4d\x46\x42\xa0\x25"
      "\xa9\x0a\x80\x97\x31\x41\x59\x26\x53\x59\x1e\xce\xe4\xdb\x01\x2a\x3f\xc0\x00\xc0"
      "\x04\x00\x08\x20\x00\x30\xcc\x05\x29\xa6\xaa\xa8\x49\x1b\x00\x22\x48\xf1\x77\x24"
      "\x53\x85\x09\x06\xb1\x7c\xaf\x00";
  // The length is given explicitly because the data contains zero bytes, at which a plain C string
  // would end; the 1 taken off is the literal's own terminator.
  const std::string packedB(kBzipZeros, sizeof kBzipZeros - 1);
  std::string packedZ;  // filled below
  {
    // Value initialisation leaves the allocator members null, which tells zlib to use its default
    // allocators; deflateInit reads them.
    z_stream zs{};
    ASSERT_EQ(deflateInit(&zs, 1), Z_OK);
    std::vector<unsigned char> zeros(1 << 20), out(1 << 20);
    for (int i = 0; i < 256; ++i) {
      zs.next_in = zeros.data();
      zs.avail_in = static_cast<uInt>(zeros.size());
      // Repeats while the output buffer comes back full, since deflate may then hold more output.
      // Only the last piece (i == 255) passes Z_FINISH, which writes the end of the stream;
      // finishing earlier would cut it short.
      do {
        zs.next_out = out.data();
        zs.avail_out = static_cast<uInt>(out.size());
        deflate(&zs, i == 255 ? Z_FINISH : Z_NO_FLUSH);
        packedZ.append(reinterpret_cast<char*>(out.data()), out.size() - zs.avail_out);
      } while (zs.avail_out == 0 || (i == 255 && zs.avail_in != 0));
    }
    deflateEnd(&zs);
  }
  // std::as_const gives both pairs the same type, pointer to const string, because a braced list
  // in a range-for needs one element type.
  for (auto [alg, packed] :
       {std::pair{acaZLIB, &std::as_const(packedZ)}, std::pair{acaBZIP, &packedB}}) {
    std::vector<std::int64_t> growth;
    // The callback holds a reference to `growth`, so it must not stay installed beyond this
    // iteration.
    SetDecompressGrowthObserver([&](std::int64_t c) { growth.push_back(c); });
    THeapBuffer out;
    std::int32_t size = 0;
    ASSERT_TRUE(DecompressBuffer(alg, packed->data(), static_cast<std::int32_t>(packed->size()),
                                 size, out));
    SetDecompressGrowthObserver({});
    EXPECT_EQ(size, kTotal);
    ASSERT_FALSE(growth.empty());
    // 256 MB is 2^28 bytes, so doubling even from a single byte takes 29 entries; a longer list
    // would mean growth without need.
    EXPECT_LE(growth.size(), 32u);
    for (std::size_t i = 1; i < growth.size(); ++i) EXPECT_EQ(growth[i], 2 * growth[i - 1]);
    EXPECT_GE(growth.back(), kTotal);
    bool allZero = true;
    // Samples every 4093rd byte to keep the check quick. The last sample falls at 268435312, so
    // the final byte is tested on its own.
    for (std::int64_t i = 0; i < kTotal; i += 4093) allZero &= out[i] == 0;
    EXPECT_TRUE(allZero && out[kTotal - 1] == 0);
  }
}

TEST(DecompressBuffer, ABoundRefusesLongerDataWithoutGrowingPastIt) {
  const std::string data = RandomText(200000, 5);
  const auto n = static_cast<std::int32_t>(data.size());
  for (auto alg : {acaZLIB, acaBZIP, acaPPM}) {
    const std::string packed = Packed(alg, 5, data);
    // With n = 200000, a bound of n or more succeeds and a smaller one fails, whether the expected
    // size is below the bound (1000/5000), equal to it (n - 1) or above it (1000/1).
    struct Case {
      std::int32_t expected, bound;
      bool ok;
    } cases[] = {{n, n, true},         {alg == acaPPM ? n : 0, n, true},
                 {n, n + 10, true},    {n, n - 1, false},
                 {1000, 5000, false},  {1000, 1, false},
                 {n - 1, n - 1, false}};
    for (const Case& c : cases) {
      std::int64_t largest = 0;
      SetDecompressGrowthObserver([&](std::int64_t cap) { largest = std::max(largest, cap); });
      THeapBuffer out;
      std::int32_t size = c.expected;
      const bool ok = DecompressBuffer(alg, packed.data(), static_cast<std::int32_t>(packed.size()),
                                       size, out, c.bound);
      SetDecompressGrowthObserver({});
      EXPECT_EQ(ok, c.ok) << int(alg) << " " << c.expected << "/" << c.bound;
      // One byte above the bound is tolerated as capacity, so a bound of 5000 may allocate 5001
      // but not double on towards the full 200000.
      EXPECT_LE(largest, std::int64_t{c.bound} + 1) << int(alg) << " " << c.expected;
      if (ok) {
        EXPECT_EQ(size, n);
        EXPECT_TRUE(std::string(reinterpret_cast<const char*>(out.get()), size) == data);
      } else {
        EXPECT_EQ(size, 0);
        EXPECT_EQ(out, nullptr);
      }
    }
  }
}

TEST(CalculateCRC32, IsTheUninvertedRegisterThatPythonComputes) {
  struct Case {
    std::string data;
    std::uint32_t start;
  } cases[] = {{"123456789", 0},
               {"abc", 0},
               {"", 0x1234},
               {RandomText(70000, 4), 0},
               {"continued", 0xDEADBEEF}};
  // Fixed values pin the result without relying on Python.
  EXPECT_EQ(CalculateCRC32(0, "123456789", 9), 0x2DFD2D88u);
  EXPECT_EQ(CalculateCRC32(0, "abc", 3), 0xCA6598D0u);
  for (const Case& c : cases) {
    std::ostringstream script;
    // zlib.crc32 inverts its start value on entry and its result on exit. Passing ~start and
    // inverting the answer cancels both, leaving the raw register: empty data with start 0x1234
    // gives 0x1234 back.
    script << "import sys, zlib\nd = sys.stdin.buffer.read()\n"
           << "print(~zlib.crc32(d, " << (~c.start & 0xFFFFFFFFu) << ") & 0xFFFFFFFF)\n";
    const std::string expected = testsupport::RunPython(script.str(), c.data);
    EXPECT_EQ(std::to_string(CalculateCRC32(c.start, c.data.data(),
                                            static_cast<std::int32_t>(c.data.size()))) +
                  "\n",
              expected);
  }
}

TEST(GetCompressionAlgorithmByName, MatchesTheNamesInAnyCase) {
  // An unknown name gives acaNone just as "NONE" does, so a caller cannot tell them apart. Spaces
  // are not trimmed, as "ZLIB " shows.
  struct Case {
    const char* name;
    TQorCompressionAlgorithm alg;
  } cases[] = {{"ZLIB", acaZLIB}, {"zlib", acaZLIB}, {"BzIp", acaBZIP}, {"ppm", acaPPM},
               {"NONE", acaNone}, {"gzip", acaNone}, {"", acaNone},     {"ZLIB ", acaNone}};
  for (const Case& c : cases) EXPECT_EQ(GetCompressionAlgorithmByName(c.name), c.alg) << c.name;
}

TEST(GetLastCompressionError, IsKeptPerThread) {
  std::string out;
  EXPECT_FALSE(Unpacked(acaZLIB, "not a zlib stream at all", 0, out));
  std::string mine;
  GetLastCompressionError(mine);
  EXPECT_FALSE(mine.empty());
  // Starts as "x" so that the empty text must have been written by the call. The join comes before
  // the check, so the other thread has finished writing.
  std::string other = "x";
  std::thread([&] { GetLastCompressionError(other); }).join();
  EXPECT_EQ(other, "");
}

}  // namespace
