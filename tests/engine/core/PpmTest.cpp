/*
 * Runs the PPM coder through CompressBuffer and DecompressBuffer, and in one test through
 * PPMDecompressBuf directly. Pack and Unpack turn the buffer interface into strings, so a test can
 * compress an input, look at the header with HeaderOf and compare the unpacked bytes with what
 * went in. Pack reports a refusal as an empty string and Unpack as false. The inputs are seeded
 * noise, literals and the XML fixtures of the source tree, so repeated runs see the same bytes.
 * The last stage of safety is a set of stored outputs that fresh output has to match byte for
 * byte.
 */
#include "engine/core/Ppm.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/Compression.h"
#include "platform/rtl/Exception.h"

namespace {

using namespace qor;
namespace fs = std::filesystem;

// Binary mode keeps line ends untranslated, so sizes and comparisons are of the exact bytes. A
// file that cannot be opened gives an empty string, not an error.
std::string ReadFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// The XML fixtures of the fiscal tests, concatenated in name order.
std::string FiscalXml() {
  std::vector<fs::path> files;
  for (const auto& e :
       fs::recursive_directory_iterator(fs::path(TRELM_SOURCE_DIR) / "tests/fiscal/fixtures"))
    if (e.path().extension() == ".xml") files.push_back(e.path());
  // Directory iteration has no defined order. Without the sort the joined text, and with it the
  // stored output for "fiscal", could differ between machines.
  std::sort(files.begin(), files.end());
  std::string all;
  for (const auto& f : files) all += ReadFile(f);
  return all;
}

// The sequence of mt19937 is fixed by the C++ standard, so the same n and seed give the same bytes
// on every platform; each byte is the low eight bits of one draw.
std::string RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

std::string Pack(TQorCompressionAlgorithm alg, int mode, const std::string& in) {
  THeapBuffer out;
  std::int32_t size = 0;
  if (!CompressBuffer(alg, static_cast<std::uint8_t>(mode), in.data(),
                      static_cast<std::int32_t>(in.size()), out, size))
    return {};
  return std::string(reinterpret_cast<const char*>(out.get()), static_cast<std::size_t>(size));
}

// The size goes in as the expected length and comes back as the length really produced, which is
// what is copied. On failure the result keeps its former content.
bool Unpack(const std::string& in, std::int32_t expected, std::string& result) {
  THeapBuffer out;
  std::int32_t size = expected;
  if (!DecompressBuffer(acaPPM, in.data(), static_cast<std::int32_t>(in.size()), size, out))
    return false;
  result.assign(reinterpret_cast<const char*>(out.get()), static_cast<std::size_t>(size));
  return true;
}

// Reads the first four bytes with the lowest first: 56 61 00 00 gives 0x6156. The cast through
// unsigned char stops a byte of 0x80 or more from spreading its sign into the higher bits. The
// input must hold at least four bytes.
std::uint32_t HeaderOf(const std::string& packed) {
  std::uint32_t h = 0;
  for (int i = 0; i < 4; ++i)
    h |= static_cast<std::uint32_t>(static_cast<unsigned char>(packed[i])) << (8 * i);
  return h;
}

TEST(PPM, EveryLevelRoundTripsTypicalInputsWithinTheOutputBound) {
  const std::string xml = FiscalXml();
  ASSERT_GT(xml.size(), 30000u);
  const std::pair<const char*, std::string> inputs[] = {
      {"random", RandomBytes(20000, 7)},
      {"fiscal xml", xml},
      {"zeros", std::string(100000, '\0')},
      {"one byte", "A"},
      {"two symbols", std::string(5000, 'a') + std::string(5000, 'b')},
  };
  // The range goes past level 9 and includes 0 on purpose: such levels must still give a working
  // coder.
  for (int level = 0; level <= 12; ++level) {
    const TPPMLevelParams p = PPMLevelParams(level);
    for (const auto& [name, data] : inputs) {
      const std::string packed = Pack(acaPPM, level, data);
      ASSERT_FALSE(packed.empty()) << name << " level " << level;
      // The bound is the input plus 5 % plus 50 bytes: 21050 for the 20000 random bytes, 51 for
      // the single byte.
      EXPECT_LE(packed.size(), data.size() + data.size() / 20 + 50) << name;
      EXPECT_EQ(HeaderOf(packed), PPMHeader(p.Order, p.MemoryMB)) << name << " level " << level;
      std::string back;
      ASSERT_TRUE(Unpack(packed, static_cast<std::int32_t>(data.size()), back))
          << name << " level " << level;
      EXPECT_TRUE(back == data) << name << " level " << level;
    }
  }
}

// Levels outside the table take its nearest end: -3 and 0 act like 1, and 12 acts like 9.
TEST(PPM, LevelsChooseOrderAndMemoryFromTheTable) {
  struct Case {
    int level, order, memory;
  } cases[] = {{-3, 2, 2}, {0, 2, 2},  {1, 2, 2},   {2, 3, 3},    {3, 4, 7},    {4, 5, 16},
               {5, 7, 22}, {6, 8, 25}, {7, 10, 40}, {8, 13, 100}, {9, 16, 100}, {12, 16, 100}};
  for (const Case& c : cases) {
    const TPPMLevelParams p = PPMLevelParams(c.level);
    EXPECT_EQ(p.Order, c.order) << c.level;
    EXPECT_EQ(p.MemoryMB, c.memory) << c.level;
  }
  // Both headers fit order - 1 in the low four bits, memory - 1 in the next eight and 6 above
  // them: order 7 with 22 MB gives 6 + 21 * 16 + 0x6000 = 0x6156.
  EXPECT_EQ(HeaderOf(Pack(acaPPM, 5, "header")), 0x6156u);
  EXPECT_EQ(HeaderOf(Pack(acaPPM, 12, "header")), 0x663Fu);
}

TEST(PPM, AFullModelRestartsAndStillRoundTrips) {
  // Several MB of printable noise at level 1 (2 MB of model memory) fill the model many times.
  std::mt19937 rng(11);
  std::string data(3u << 20, ' ');
  for (char& c : data) c = static_cast<char>(' ' + rng() % 95);
  // The counter is only ever compared by differences, because earlier work in the same process may
  // already have raised it.
  const std::int64_t before = PPMModelRestarts();
  const std::string packed = Pack(acaPPM, 1, data);
  ASSERT_FALSE(packed.empty());
  const std::int64_t afterCompress = PPMModelRestarts();
  EXPECT_GT(afterCompress, before);
  std::string back;
  ASSERT_TRUE(Unpack(packed, static_cast<std::int32_t>(data.size()), back));
  EXPECT_TRUE(back == data);
  // The decoder restarts exactly as often as the encoder did.
  EXPECT_EQ(PPMModelRestarts() - afterCompress, afterCompress - before);
}

TEST(PPM, RefusesForeignOrDamagedInput) {
  const std::string data = "the quick brown fox jumps over the lazy dog, again and again";
  const std::string packed = Pack(acaPPM, 5, data);
  ASSERT_FALSE(packed.empty());
  std::string back;
  const auto n = static_cast<std::int32_t>(data.size());

  std::string otherVariant = packed;
  // Only the top four bits of the second byte change, 0x61 to 0x71, so order and memory still read
  // as before and the refusal comes from the variant alone.
  otherVariant[1] = static_cast<char>((otherVariant[1] & 0x0F) | 0x70);  // letter H
  EXPECT_FALSE(Unpack(otherVariant, n, back));
  std::string highBits = packed;
  highBits[2] = 1;
  EXPECT_FALSE(Unpack(highBits, n, back));
  EXPECT_FALSE(Unpack(packed, 0, back));
  EXPECT_FALSE(Unpack(packed, n - 1, back)) << "more bytes than expected";
  EXPECT_FALSE(Unpack(packed.substr(0, 3), n, back));
  // The expected size is an upper limit: ten bytes too many are accepted, and the size that comes
  // back is the true one.
  EXPECT_TRUE(Unpack(packed, n + 10, back));
  EXPECT_EQ(back, data);

  THeapBuffer out;
  std::int32_t size = 0;
  // The direct call raises where DecompressBuffer returns false. ADD_FAILURE is reached only if
  // the call returns normally.
  try {
    PPMDecompressBuf(reinterpret_cast<const std::uint8_t*>(packed.data()),
                     static_cast<std::int32_t>(packed.size()), out, size);
    ADD_FAILURE() << "no exception";
  } catch (const rtl::Exception& e) {
    EXPECT_STREQ(e.what(), "PPM DecpmpressBuf: OutSize must be set");
  }
  // The size is set again so that this call gets past the check for a missing size and fails on
  // the header instead.
  size = n;
  try {
    PPMDecompressBuf(reinterpret_cast<const std::uint8_t*>(otherVariant.data()),
                     static_cast<std::int32_t>(otherVariant.size()), out, size);
    ADD_FAILURE() << "no exception";
  } catch (const rtl::Exception& e) {
    EXPECT_STREQ(e.what(), "PPM Decompression error");
  }
}

TEST(PPM, IncompressibleInputThatOverrunsTheBoundFails) {
  // Random bytes at the highest order cost more than 5 % + 50 bytes: the coder must stop at the
  // bound instead of writing past it.
  const std::string data = RandomBytes(60, 3);
  THeapBuffer out;
  std::int32_t size = 0;
  const bool ok = CompressBuffer(acaPPM, 9, data.data(), 60, out, size);
  // Either outcome is accepted, but a success must stay within 60 + 3 + 50 = 113 bytes and a
  // failure must leave no partial output behind.
  if (ok) {
    EXPECT_LE(size, 60 + 3 + 50);
  } else {
    EXPECT_EQ(size, 0);
    EXPECT_EQ(out, nullptr);
  }
  for (int level : {1, 9}) {
    const std::string big = RandomBytes(200000, 5);
    if (!CompressBuffer(acaPPM, static_cast<std::uint8_t>(level), big.data(), 200000, out, size))
      EXPECT_EQ(size, 0);
    else
      EXPECT_LE(size, 200000 + 10000 + 50);
  }
}

TEST(PPM, OutputsStayAsCommitted) {
  // Stored data must stay readable: these coded forms were written by this coder and are kept
  // beside the test; a change of the model shows up here first.
  const fs::path dir = fs::path(TRELM_TEST_DIR) / "golden";
  std::string text;
  // 37 and 1000 share no factor, so the 300 numbers (0, 37, 74, ...) are all different inside an
  // unchanging frame of tags.
  for (int i = 0; i < 300; ++i)
    text += "<vPrest><vTPrest>" + std::to_string(i * 37 % 1000) + ".00</vTPrest></vPrest>\n";
  const std::pair<std::string, std::string> inputs[] = {
      {"one_byte", "A"}, {"text", text}, {"fiscal", FiscalXml().substr(0, 30000)}};
  // With the variable set, to whatever value, the files are rewritten first and the comparison
  // below then only meets fresh output. Set it only for an intended change of the coded form.
  const bool update = std::getenv("TRELM_UPDATE_GOLDEN") != nullptr;
  for (const auto& [name, data] : inputs)
    for (int level : {1, 5, 9}) {
      const fs::path file = dir / ("ppm_" + name + "_" + std::to_string(level) + ".bin");
      const std::string packed = Pack(acaPPM, level, data);
      if (update) {
        fs::create_directories(dir);
        // The temporary stream closes at the end of this statement, so the file is complete before
        // it is read back.
        std::ofstream(file, std::ios::binary) << packed;
      }
      ASSERT_TRUE(fs::exists(file)) << file;
      const std::string golden = ReadFile(file);
      EXPECT_TRUE(packed == golden) << file;
      std::string back;
      // Decodes the stored bytes rather than the fresh ones, so the decoder is checked against old
      // data even when the encoder's output has changed.
      ASSERT_TRUE(Unpack(golden, static_cast<std::int32_t>(data.size()), back)) << file;
      EXPECT_TRUE(back == data) << file;
    }
}

TEST(PPM, OneByteIsHeaderSymbolEndAndFlush) {
  const std::string packed = Pack(acaPPM, 1, "Z");
  // Header (4), then at most a few bytes for the symbol and the end, then the 4 flush bytes.
  EXPECT_GE(packed.size(), 8u);
  EXPECT_LE(packed.size(), 12u);
}

TEST(PPM, Level5BeatsZlibLevel9OnTheFiscalXml) {
  const std::string xml = FiscalXml();
  const std::size_t ppm = Pack(acaPPM, 5, xml).size();
  const std::size_t zlib = Pack(acaZLIB, 9, xml).size();
  // A failed Pack has size 0, which would win the comparison below without this check.
  ASSERT_GT(ppm, 0u);
  EXPECT_LT(ppm, zlib);
  RecordProperty("ppm5", std::to_string(ppm));
  RecordProperty("zlib9", std::to_string(zlib));
  std::cout << "fiscal XML " << xml.size() << " bytes: PPM 5 " << ppm << ", ZLIB 9 " << zlib
            << "\n";
}

}  // namespace
