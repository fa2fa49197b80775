/*
 * Exercises the block-compressed BLOB stream by writing into a memory stream, reopening it from
 * the descriptor the writer answers, and comparing what is read with a plain string. The
 * descriptor ties the steps together: size and block count are known only after writing, so it is
 * taken from the stream and not from the request. Stored bytes are also patched by hand, which
 * relies on a 20-byte little-endian block header: compressed size at 0, uncompressed size at 4,
 * checksum at 8, distance to the next header at 12. Expected failures are told apart by numeric
 * code.
 */
#include "engine/core/CompressedBlobStream.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/core/QorException.h"
#include "tests/engine/core/NativeCode.h"
#include "tests/support/PythonOracle.h"

namespace {

using namespace qor;
using enginetest::CodeOf;
using enginetest::KindOf;

// The text depends only on n and seed, because the C++ standard fixes the output of mt19937, so a
// failing case can be repeated exactly. Words are added until n is reached or passed and the
// excess is cut, so the last word may be partial. The few repeated words make the text compress
// well.
std::string Text(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  static const char* words[] = {"frete ", "carga ", "<vTPrest>", "123,45 ", "rodoviario ",
                                "CT-e ",  "\n",     "SP ",       "tomador "};
  std::string s;
  while (s.size() < n) s += words[rng() % 9];
  s.resize(n);
  return s;
}

// Copies the whole stream whatever its position and leaves the position alone; the cast is there
// only to call GetSize on a const stream.
std::string Bytes(const TQorMemoryStream& m) {
  return std::string(reinterpret_cast<const char*>(m.Buffer()),
                     static_cast<std::size_t>(const_cast<TQorMemoryStream&>(m).GetSize()));
}

// Moves the stream's position and answers only the bytes really read, so a range across the end
// comes back short: 100 bytes asked at 249995 of a 250010-byte BLOB give 15. Asking for more than
// the BLOB holds therefore checks its length too.
std::string ReadRange(TQorStream& s, std::int64_t from, std::int32_t count) {
  std::string out(static_cast<std::size_t>(count), '\0');
  s.SetPosition(from);
  out.resize(static_cast<std::size_t>(s.Read(out.data(), count)));
  return out;
}

// A block size of 0 lets a newly created BLOB take the size that goes with its mode; an existing
// BLOB opened with 0 is refused with 40202. Start position, size and block count keep their
// defaults, so callers that need others set them afterwards.
TQorBLOBDescriptor Descriptor(TQorCompressionAlgorithm alg, std::uint8_t mode,
                              std::int32_t blockSize = 0) {
  TQorBLOBDescriptor d;
  d.CompressionAlgorithm = alg;
  d.CompressionMode = mode;
  d.BlockSize = blockSize;
  return d;
}

// Writes data into a new BLOB stored in store; answers the descriptor to reopen it with.
TQorBLOBDescriptor WriteBlob(TQorStream& store, const TQorBLOBDescriptor& d,
                             const std::string& data) {
  // The descriptor passed in knows neither the size nor the number of blocks, so callers must
  // reopen with the one answered here. The check is an EXPECT because gtest's ASSERT macros cannot
  // be used in a function that returns a value.
  TQorCompressedBLOBStream b(store, d, {.ToCreate = true});
  EXPECT_EQ(b.Write(data.data(), static_cast<std::int32_t>(data.size())),
            static_cast<std::int32_t>(data.size()));
  return b.BLOBDescriptor();
}

// Reads the sizes from the open stream's own header list, so a change shows here without reopening
// the BLOB.
std::vector<std::int32_t> BlockSizes(TQorCompressedBLOBStream& b) {
  std::vector<std::int32_t> v;
  for (std::int64_t i = 0; i < b.Headers().ItemCount(); ++i)
    v.push_back(b.Headers().Item(i).UncompressedSize);
  return v;
}

// Mode 0 gives blocks of 102400 bytes, so 250000 bytes make 102400 + 102400 + 45200. The script
// inverts zlib's CRC on the way in and out: a start value of 0xFFFFFFFF becomes a register of 0,
// and the final ~ undoes zlib's closing inversion. The stored checksum is thus a CRC-32 register
// started at 0 and never inverted, which a plain zlib.crc32 call would not match.
TEST(CompressedBLOB, ThreeBlocksThatAnIndependentWalkerInflates) {
  const std::string data = Text(250000, 1);
  TQorMemoryStream store;
  const TQorBLOBDescriptor d = WriteBlob(store, Descriptor(acaZLIB, 0), data);
  EXPECT_EQ(d.NumBlocks, 3);
  EXPECT_EQ(d.BlockSize, 102400);
  EXPECT_EQ(d.UncompressedSize, 250000);

  // The stored form, read by python3 alone: walk the headers, inflate each block, check its
  // size and the engine's CRC register, and print the sizes; the bytes follow.
  const std::string out = testsupport::RunPython(R"(
import sys, struct, zlib
data = sys.stdin.buffer.read()
pos, sizes, plain = 0, [], b''
for _ in range(3):
    comp, uncomp, crc, nxt = struct.unpack_from('<iiIq', data, pos)
    assert nxt == 20 + comp, 'distance to the next header'
    block = zlib.decompress(data[pos + 20:pos + 20 + comp])
    assert len(block) == uncomp, 'uncompressed size'
    assert ~zlib.crc32(block, 0xFFFFFFFF) & 0xFFFFFFFF == crc, 'checksum'
    sizes.append(uncomp)
    plain += block
    pos += nxt
assert pos == len(data), 'nothing after the last block'
sys.stdout.buffer.write((' '.join(map(str, sizes)) + '\n').encode() + plain)
)",
                                                 Bytes(store));
  // Only the first newline separates the sizes from the data, since the text itself contains
  // newlines.
  const std::size_t nl = out.find('\n');
  ASSERT_NE(nl, std::string::npos) << out;
  EXPECT_EQ(out.substr(0, nl), "102400 102400 45200");
  // Compared as a bool so that a mismatch does not print 250000 bytes of text; the other large
  // comparisons do the same.
  EXPECT_TRUE(out.substr(nl + 1) == data);
}

// Blocks before the last are full and must keep their sizes; an append or a cut changes the block
// where the data ends and drops those after it.
TEST(CompressedBLOB, AppendAndResizeTouchOnlyTheLastBlock) {
  const std::string data = Text(250000, 2);
  TQorMemoryStream store;
  TQorBLOBDescriptor d = WriteBlob(store, Descriptor(acaZLIB, 0), data);
  {
    TQorCompressedBLOBStream b(store, d, {});
    EXPECT_EQ(BlockSizes(b), (std::vector<std::int32_t>{102400, 102400, 45200}));
    b.Seek(0, TSeekOrigin::soEnd);
    EXPECT_EQ(b.Write("0123456789", 10), 10);
    // The ten bytes fit into the part-filled third block, 45200 + 10 = 45210, so no fourth block
    // appears.
    EXPECT_EQ(BlockSizes(b), (std::vector<std::int32_t>{102400, 102400, 45210}));
    EXPECT_EQ(b.BLOBDescriptor().NumBlocks, 3);
    EXPECT_EQ(ReadRange(b, 249995, 100), data.substr(249995) + "0123456789");
    d = b.BLOBDescriptor();
  }
  // 204800 is exactly two blocks and must leave no empty third one; 150000 cuts inside the second,
  // 150000 - 102400 = 47600; size 0 leaves no block at all. Each size is below 250000, so the ten
  // appended digits never show in the expected text.
  struct Case {
    std::int64_t size;
    std::vector<std::int32_t> blocks;
  } cases[] = {{204800, {102400, 102400}}, {150000, {102400, 47600}}, {1, {1}}, {0, {}}};
  for (const Case& c : cases) {
    // SetSize rewrites the stored form, so each case works on its own copy and the 250010-byte
    // original stays whole for the next.
    TQorMemoryStream copy;
    copy.Write(store.Buffer(), static_cast<std::int32_t>(store.GetSize()));
    {
      TQorCompressedBLOBStream b(copy, d, {});
      b.SetSize(c.size);
      EXPECT_EQ(BlockSizes(b), c.blocks) << c.size;
      EXPECT_EQ(b.GetSize(), c.size);
      d.NumBlocks = b.BLOBDescriptor().NumBlocks;
      TQorBLOBDescriptor after = b.BLOBDescriptor();
      // A second stream on the same store proves that the cut reached the stored headers and not
      // just the first stream's list.
      TQorCompressedBLOBStream again(copy, after, {});
      EXPECT_TRUE(ReadRange(again, 0, 300000) == data.substr(0, static_cast<std::size_t>(c.size)))
          << c.size;
    }
    // The next case opens a three-block copy again, and a block count that does not fit the size
    // would be refused with 40205.
    d.NumBlocks = 3;
  }
}

// A position past the end is allowed and reads nothing. With compression a write is taken only at
// the end or beyond it; one inside the data answers 0 without raising, so callers must look at the
// count.
TEST(CompressedBLOB, ReadsPastTheEndAndWritesInsideAnswerZero) {
  const std::string data = Text(5000, 3);
  TQorMemoryStream store;
  const TQorBLOBDescriptor d = WriteBlob(store, Descriptor(acaBZIP, 1, 1024), data);
  TQorCompressedBLOBStream b(store, d, {});
  char buf[16];
  b.SetPosition(5000);
  EXPECT_EQ(b.Read(buf, 16), 0);
  b.SetPosition(9000);
  EXPECT_EQ(b.Read(buf, 16), 0);
  b.SetPosition(10);
  EXPECT_EQ(b.Write("x", 1), 0);
  EXPECT_EQ(ReadRange(b, 0, 6000), data);
  // A write past the end fills the gap with zeros.
  b.SetPosition(7000);
  // The gap runs from 5000 to 7000, hence 2000 zeros, and the BLOB ends at 7004, which the
  // 8000-byte read below confirms.
  EXPECT_EQ(b.Write("tail", 4), 4);
  EXPECT_EQ(ReadRange(b, 0, 8000), data + std::string(2000, '\0') + "tail");
  EXPECT_EQ(b.Seek(-5, TSeekOrigin::soBeginning), 0);
}

TEST(CompressedBLOB, EveryAlgorithmAgreesWithAPlainModel) {
  // Random appends, size changes and reads, checked against a std::string after each step,
  // and the stored form reopened at the end.
  for (auto alg : {acaNone, acaZLIB, acaBZIP, acaPPM}) {
    // Each algorithm gets its own fixed sequence of steps, so a failure comes back at the same
    // step number on every run.
    std::mt19937 rng(5 + alg);
    std::string model;
    TQorMemoryStream store;
    // These six bytes lie before the BLOB's start position and must survive every append and cut;
    // they are checked last.
    store.Write("prefix", 6);
    // Blocks of 3000 bytes are small against appends of up to 6999, so one write often fills a
    // part block and opens further ones.
    TQorBLOBDescriptor d = Descriptor(alg, alg == acaBZIP ? 1 : 3, 3000);
    d.StartPosition = 6;
    TQorCompressedBLOBStream b(store, d, {.ToCreate = true});
    for (int step = 0; step < 40; ++step) {
      // Half of the steps append, a quarter change the size and a quarter read; a read step on an
      // empty model does nothing, as there is no position to choose.
      const unsigned op = rng() % 4;
      if (op < 2) {
        // The length can be 0, in which case Write must answer 0 and change nothing.
        const std::string add = Text(rng() % 7000, static_cast<unsigned>(step));
        b.Seek(0, TSeekOrigin::soEnd);
        ASSERT_EQ(b.Write(add.data(), static_cast<std::int32_t>(add.size())),
                  static_cast<std::int32_t>(add.size()));
        model += add;
      } else if (op == 2) {
        // Ranges from 0 to 3999 past the present size, so it cuts as well as grows. The added 4000
        // also keeps the modulus above zero when the model is empty.
        const std::int64_t size = rng() % (model.size() + 4000);
        b.SetSize(size);
        model.resize(static_cast<std::size_t>(size), '\0');
      } else if (!model.empty()) {
        const std::int64_t at = rng() % model.size();
        const auto n = static_cast<std::int32_t>(rng() % 9000);
        // The range may run past the end; substr clips it at the end of the model just as the
        // stream must clip its read.
        ASSERT_EQ(ReadRange(b, at, n),
                  model.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(n)))
            << int(alg) << " step " << step;
      }
      ASSERT_EQ(b.GetSize(), static_cast<std::int64_t>(model.size()));
    }
    TQorCompressedBLOBStream reopened(store, b.BLOBDescriptor(), {});
    // One byte more than the model is asked for, so a BLOB that came back too long would fail as
    // well.
    EXPECT_TRUE(ReadRange(reopened, 0, static_cast<std::int32_t>(model.size()) + 1) == model)
        << int(alg);
    if (alg != acaNone && !model.empty()) {
      EXPECT_GT(reopened.CompressionRate(), 0) << int(alg);
    }
    char head[6];
    std::memcpy(head, store.Buffer(), 6);
    EXPECT_EQ(std::string(head, 6), "prefix");
  }
}

TEST(CompressedBLOB, DamagedStoredFormsFailWithTheirCodesOrAreRepaired) {
  const std::string data = Text(250000, 4);
  TQorMemoryStream original;
  const TQorBLOBDescriptor d = WriteBlob(original, Descriptor(acaZLIB, 0), data);
  const std::string stored = Bytes(original);
  // Where the third header starts in the stored bytes. The compressed sizes decide it, so it is
  // asked of the stream instead of being written as a number.
  std::int64_t third = 0;
  {
    TQorCompressedBLOBStream b(original, d, {});
    third = b.Headers().Position(2);
  }
  // Changes a copy, so every case starts from the same undamaged bytes.
  auto patched = [&](const std::function<void(std::string&)>& change) {
    std::string s = stored;
    change(s);
    return s;
  };
  // Writes the low byte first, as the headers are stored: 1000 (0x3E8) becomes E8 03 00 00. The
  // value 0xFFFFFFF0 reads back as -16 in the signed size field.
  auto put32 = [](std::string& s, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
  };
  auto withDescriptor = [&](const std::function<void(TQorBLOBDescriptor&)>& change) {
    TQorBLOBDescriptor c = d;
    change(c);
    return c;
  };
  // When openCode is not 0 the stream never exists and readCode is not looked at. The last two
  // cases change header and descriptor together, for example 204800 + 45199 = 249999, so that
  // opening finds the sums in agreement and only inflating the block, which gives 45200 bytes,
  // shows the difference.
  struct Case {
    const char* what;
    std::string stored;
    TQorBLOBDescriptor descriptor;
    std::int32_t openCode;  // 0: opens, then a full read raises readCode
    std::int32_t readCode;
  } cases[] = {
      {"bad checksum", patched([&](std::string& s) { s[8] = static_cast<char>(s[8] ^ 1); }), d, 0,
       10089},
      {"cut inside the third header", stored.substr(0, static_cast<std::size_t>(third) + 7), d,
       10082, 0},
      {"compressed size past the end",
       patched([&](std::string& s) { put32(s, static_cast<std::size_t>(third), 1u << 30); }), d,
       40203, 0},
      {"negative compressed size", patched([&](std::string& s) { put32(s, 0, 0xFFFFFFF0u); }), d,
       40203, 0},
      {"distance to the next header",
       patched([&](std::string& s) { s[12] = static_cast<char>(s[12] + 1); }), d, 40203, 0},
      {"short block before the last", patched([&](std::string& s) { put32(s, 4, 1000); }), d, 40204,
       0},
      {"last block larger than a block",
       patched([&](std::string& s) { put32(s, static_cast<std::size_t>(third) + 4, 102401); }), d,
       40204, 0},
      {"block count against the size", stored,
       withDescriptor([](TQorBLOBDescriptor& c) { c.NumBlocks = 2; }), 40205, 0},
      {"size at the top of the 64-bit range", stored, withDescriptor([](TQorBLOBDescriptor& c) {
         // Close enough to the top that rounding up to whole blocks by first adding a block size
         // would overflow; the answer must still be the mismatch of counts.
         c.UncompressedSize = std::numeric_limits<std::int64_t>::max() - 10;
       }),
       40205, 0},
      // Three blocks either way, but the blocks hold 250000 bytes, not the size stated.
      {"stated size shorter than the blocks", stored,
       withDescriptor([](TQorBLOBDescriptor& c) { c.UncompressedSize = 210000; }), 40204, 0},
      {"stated size longer than the blocks", stored,
       withDescriptor([](TQorBLOBDescriptor& c) { c.UncompressedSize = 307200; }), 40204, 0},
      {"block size 0 on an existing BLOB", stored,
       withDescriptor([](TQorBLOBDescriptor& c) { c.BlockSize = 0; }), 40202, 0},
      {"block size below 0", stored,
       withDescriptor([](TQorBLOBDescriptor& c) { c.BlockSize = -4; }), 40202, 0},
      {"data longer than its header states",
       patched([&](std::string& s) { put32(s, static_cast<std::size_t>(third) + 4, 45199); }),
       withDescriptor([](TQorBLOBDescriptor& c) { c.UncompressedSize = 249999; }), 0, 10087},
      {"data shorter than its header states",
       patched([&](std::string& s) { put32(s, static_cast<std::size_t>(third) + 4, 45201); }),
       withDescriptor([](TQorBLOBDescriptor& c) { c.UncompressedSize = 250001; }), 0, 10088},
  };
  for (const Case& c : cases) {
    TQorMemoryStream store;
    store.Write(c.stored.data(), static_cast<std::int32_t>(c.stored.size()));
    // Filled inside the lambda, so it stays null when the constructor raises and the read below is
    // skipped.
    std::unique_ptr<TQorCompressedBLOBStream> b;
    EXPECT_EQ(CodeOf([&] {
                b = std::make_unique<TQorCompressedBLOBStream>(store, c.descriptor,
                                                               TQorBLOBOpenFlags{});
              }),
              c.openCode)
        << c.what;
    if (b) {
      std::string buf(300000, '\0');
      EXPECT_EQ(CodeOf([&] { b->Read(buf.data(), 300000); }), c.readCode) << c.what;
    }
    // Whether opening or reading finds it, damage is reported as damage.
    EXPECT_EQ(KindOf([&] {
                TQorMemoryStream again;
                again.Write(c.stored.data(), static_cast<std::int32_t>(c.stored.size()));
                // Opening and reading share one lambda here, so the kind is found whichever of the
                // two steps raises.
                TQorCompressedBLOBStream fresh(again, c.descriptor, TQorBLOBOpenFlags{});
                std::string buf(300000, '\0');
                fresh.Read(buf.data(), 300000);
              }),
              TQorErrorKind::Corruption)
        << c.what;
  }

  // Repairing keeps the blocks before the damage.
  for (const std::string& damaged :
       {stored.substr(0, static_cast<std::size_t>(third) + 7),
        patched([&](std::string& s) { put32(s, static_cast<std::size_t>(third), 1u << 30); })}) {
    TQorMemoryStream store;
    store.Write(damaged.data(), static_cast<std::int32_t>(damaged.size()));
    // The descriptor still states 250000 bytes in three blocks; repairing must bring it down to
    // the two whole blocks, 2 x 102400 = 204800.
    TQorCompressedBLOBStream b(store, d, {.ToRepair = true});
    EXPECT_EQ(b.GetSize(), 204800);
    EXPECT_EQ(b.BLOBDescriptor().NumBlocks, 2);
    EXPECT_TRUE(ReadRange(b, 0, 300000) == data.substr(0, 204800));
  }
}

TEST(CompressedBLOB, ABlockHoldingMoreThanItsHeaderStatesIsRefusedWithoutTakingMore) {
  // A forged block: its header states 1000 bytes, its data inflates to 8 MB of zeros. Reading it
  // must not grow the output past what the header states before refusing it.
  constexpr std::int32_t kStated = 1000;
  const std::string zeros(8 << 20, '\0');
  for (auto alg : {acaZLIB, acaBZIP}) {
    SCOPED_TRACE(int(alg));
    TQorMemoryStream original;
    // Writes an honest 1000-byte block first, to obtain a descriptor and a header that agree with
    // each other.
    const TQorBLOBDescriptor d = WriteBlob(original, Descriptor(alg, 9), std::string(kStated, 'a'));
    ASSERT_EQ(d.NumBlocks, 1);
    THeapBuffer packed;
    std::int32_t packedSize = 0;
    ASSERT_TRUE(CompressBuffer(alg, 9, zeros.data(), static_cast<std::int32_t>(zeros.size()),
                               packed, packedSize));
    // Keeps just the 20-byte header, whose uncompressed size still says 1000, and puts the packed
    // zeros behind it.
    std::string forged = Bytes(original).substr(0, 20);
    forged.append(reinterpret_cast<const char*>(packed.get()),
                  static_cast<std::size_t>(packedSize));
    // The distance counts the header itself, so it is 20 plus the packed size. Compressed size and
    // distance must both fit the new data, or opening would refuse the block with 40203 before
    // anything is inflated.
    const std::uint64_t next = 20 + static_cast<std::uint64_t>(packedSize);
    for (int i = 0; i < 4; ++i) forged[i] = static_cast<char>(packedSize >> (8 * i));
    for (int i = 0; i < 8; ++i) forged[12 + i] = static_cast<char>(next >> (8 * i));
    TQorMemoryStream store;
    store.Write(forged.data(), static_cast<std::int32_t>(forged.size()));
    TQorCompressedBLOBStream b(store, d, {});
    std::int64_t largest = 0;
    // Notes the largest size the output buffer is reported to take while the block is inflated.
    SetDecompressGrowthObserver([&](std::int64_t c) { largest = std::max(largest, c); });
    std::string buf(kStated, '\0');
    const std::int32_t code = CodeOf([&] { b.Read(buf.data(), kStated); });
    // The observer refers to a local variable of this pass and must be removed before that goes
    // away. CodeOf turns the raised error into a code, so this line is reached after a refusal
    // too.
    SetDecompressGrowthObserver({});
    EXPECT_EQ(code, 10087);
    // One byte beyond the stated size is enough to tell that the data is longer, so 1001 is the
    // most the buffer may take.
    EXPECT_LE(largest, kStated + 1);
  }
}

TEST(CompressedBLOB, WithoutCompressionTheBytesStandAsTheyAre) {
  TQorMemoryStream store;
  store.Write("####", 4);
  TQorBLOBDescriptor d = Descriptor(acaNone, 0);
  d.StartPosition = 4;
  {
    TQorCompressedBLOBStream b(store, d, {.ToCreate = true});
    EXPECT_EQ(b.Write("plain bytes", 11), 11);
    // Positions count from the start of the BLOB: 11 here, although the underlying stream stands
    // at 15.
    EXPECT_EQ(b.Position(), 11);
    d = b.BLOBDescriptor();
  }
  EXPECT_EQ(Bytes(store), "####plain bytes");
  // With no headers to check, the stated size is held against what the store has: 15 - 4 = 11
  // bytes cannot supply 40. Opening fails, while repairing settles for the 11.
  d.UncompressedSize = 40;
  EXPECT_EQ(CodeOf([&] { TQorCompressedBLOBStream b(store, d, {}); }), 10081);
  TQorCompressedBLOBStream repaired(store, d, {.ToRepair = true});
  EXPECT_EQ(repaired.GetSize(), 11);
  // The BLOB ends at its size, whatever follows it in the underlying stream.
  store.SetPosition(15);
  store.Write("after", 5);
  d.UncompressedSize = 11;
  TQorCompressedBLOBStream b(store, d, {});
  EXPECT_EQ(ReadRange(b, 0, 100), "plain bytes");
  // The store goes on to byte 20, yet a read at the BLOB's end must give nothing.
  EXPECT_EQ(ReadRange(b, 11, 100), "");
}

TEST(CompressedBLOB, WithoutCompressionWhatFollowsTheBLOBNeverBecomesPartOfIt) {
  // The underlying stream holds bytes after the BLOB's 11: a write or a new size must give the
  // BLOB its own bytes and zeros, never those, as the compressed forms do.
  struct Case {
    // Expected values that contain zeros are built with an explicit length, because a string made
    // from a plain literal would stop at the first zero.
    const char* what;
    std::function<void(TQorCompressedBLOBStream&)> change;
    std::string expected;
  } cases[] = {
      {"append at the end",
       [](TQorCompressedBLOBStream& b) {
         b.Seek(0, TSeekOrigin::soEnd);
         b.Write("!", 1);
       },
       "plain bytes!"},
      {"grow", [](TQorCompressedBLOBStream& b) { b.SetSize(14); },
       std::string("plain bytes\0\0\0", 14)},
      {"write past the end",
       [](TQorCompressedBLOBStream& b) {
         // Leaves a gap of two bytes after the 11; they must be zeros, although the store holds
         // "af" there.
         b.SetPosition(13);
         b.Write("x", 1);
       },
       std::string("plain bytes\0\0x", 14)},
      {"write inside",
       [](TQorCompressedBLOBStream& b) {
         b.SetPosition(0);
         b.Write("P", 1);
       },
       "Plain bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TQorMemoryStream store;
    // Four bytes before the BLOB, 11 of its own and 5 after it make 20.
    store.Write("####plain bytesafter", 20);
    TQorBLOBDescriptor d = Descriptor(acaNone, 0);
    d.StartPosition = 4;
    d.UncompressedSize = 11;
    TQorCompressedBLOBStream b(store, d, {});
    c.change(b);
    EXPECT_EQ(b.GetSize(), static_cast<std::int64_t>(c.expected.size()));
    EXPECT_EQ(b.BLOBDescriptor().UncompressedSize, static_cast<std::int64_t>(c.expected.size()));
    EXPECT_EQ(ReadRange(b, 0, 100), c.expected);
    // The changed descriptor and the store must agree without help from the first stream.
    TQorCompressedBLOBStream reopened(store, b.BLOBDescriptor(), {});
    EXPECT_EQ(ReadRange(reopened, 0, 100), c.expected);
    EXPECT_EQ(Bytes(store).substr(0, 4), "####");
  }
}

TEST(CompressedBLOB, ASeekBeforeTheStartStopsAtTheStartOfTheBLOB) {
  // With and without compression alike: the position never leaves the BLOB for the bytes
  // before it in the underlying stream, and a write there never reaches them.
  for (auto alg : {acaNone, acaZLIB}) {
    SCOPED_TRACE(int(alg));
    TQorMemoryStream store;
    store.Write("####", 4);
    TQorBLOBDescriptor d = Descriptor(alg, 1, 1024);
    d.StartPosition = 4;
    d = WriteBlob(store, d, "plain bytes");
    TQorCompressedBLOBStream b(store, d, {});
    b.SetPosition(3);
    EXPECT_EQ(b.Seek(-20, TSeekOrigin::soCurrent), 0);
    EXPECT_EQ(b.Seek(-20, TSeekOrigin::soEnd), 0);
    EXPECT_EQ(b.Seek(-2, TSeekOrigin::soBeginning), 0);
    // Inside the data: written in place without compression, refused with it.
    EXPECT_EQ(b.Write("P", 1), alg == acaNone ? 1 : 0);
    EXPECT_EQ(Bytes(store).substr(0, 4), "####");
    EXPECT_EQ(b.GetSize(), 11);
    EXPECT_EQ(ReadRange(b, 0, 100), alg == acaNone ? "Plain bytes" : "plain bytes");
  }
}

TEST(CompressedBLOB, ASeekPastTheTopOf64BitsStopsThere) {
  // Wrapped round, the sum would be a position inside the BLOB (or before it), where a write
  // would overwrite what it holds.
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  for (auto alg : {acaNone, acaZLIB}) {
    SCOPED_TRACE(int(alg));
    TQorMemoryStream store;
    store.Write("####", 4);
    TQorBLOBDescriptor d = Descriptor(alg, 1, 1024);
    d.StartPosition = 4;
    d = WriteBlob(store, d, "plain bytes");
    const std::string stored = Bytes(store);
    TQorCompressedBLOBStream b(store, d, {});
    // Both origins add kMax to a position above 0, 3 or 11, so the plain 64-bit sum would
    // overflow.
    for (auto origin : {TSeekOrigin::soCurrent, TSeekOrigin::soEnd}) {
      b.SetPosition(3);
      const std::int64_t at = b.Seek(kMax, origin);
      // Without compression the position is the underlying stream's, counted from the BLOB.
      EXPECT_EQ(at, alg == acaNone ? kMax - 4 : kMax);
      EXPECT_EQ(b.Position(), at);
      char buf[4];
      EXPECT_EQ(b.Read(buf, 4), 0);
    }
    // Even from the beginning the start position of 4 is added when there is no compression, so
    // this sum has to stop at the top as well.
    EXPECT_EQ(b.Seek(kMax, TSeekOrigin::soBeginning), alg == acaNone ? kMax - 4 : kMax);
    EXPECT_EQ(Bytes(store), stored);
    EXPECT_EQ(b.GetSize(), 11);
    EXPECT_EQ(ReadRange(b, 0, 100), "plain bytes");
  }
}

// A memory stream that counts the reads made of it: each block a BLOB decompresses is one read
// of its stored bytes.
class CountingStream : public TQorMemoryStream {
 public:
  // Counts calls and not bytes, so a read that gives nothing counts too.
  std::int32_t Read(void* buffer, std::int32_t count) override {
    ++reads;
    return TQorMemoryStream::Read(buffer, count);
  }
  int reads = 0;
};

TEST(CompressedBLOB, ASequentialReadDecompressesEachBlockOnce) {
  // Readers take a value 4 KB at a time: a block of 100 KB or more must not be read and
  // decompressed again for each of those pieces.
  for (auto alg : {acaZLIB, acaBZIP, acaPPM}) {
    SCOPED_TRACE(int(alg));
    const std::string data = Text(250000, 11);
    CountingStream store;
    // The block size is stated because mode 1 alone would choose 524288 and put all 250000 bytes
    // into a single block.
    const TQorBLOBDescriptor d = WriteBlob(store, Descriptor(alg, 1, 102400), data);
    TQorCompressedBLOBStream b(store, d, {});
    // Opening reads the headers from the store; those reads are not what is measured here.
    store.reads = 0;
    std::string back;
    char buf[4096];
    for (std::int32_t n; (n = b.Read(buf, sizeof buf)) > 0;) back.append(buf, n);
    EXPECT_TRUE(back == data);
    EXPECT_EQ(store.reads, 3);
    // Back and forth inside one block reads it no more.
    store.reads = 0;
    EXPECT_EQ(ReadRange(b, 1000, 10), data.substr(1000, 10));
    EXPECT_EQ(ReadRange(b, 5, 10), data.substr(5, 10));
    EXPECT_EQ(ReadRange(b, 102000, 10), data.substr(102000, 10));
    // The sequential read left the third block in memory, so going back to the first costs one
    // read. All three ranges end before 102400 and share it.
    EXPECT_EQ(store.reads, 1);
  }
}

TEST(CompressedBLOB, WhatAReadKeepsNeverOutlivesAChange) {
  // Each change is made after the block it touches was read: the next read, through the same
  // stream and through a new one on the stored form, sees the BLOB as changed.
  struct Case {
    const char* what;
    std::function<void(TQorCompressedBLOBStream&, std::string&)> change;
  } cases[] = {
      {"append to the last block",
       [](TQorCompressedBLOBStream& b, std::string& model) {
         b.Seek(0, TSeekOrigin::soEnd);
         ASSERT_EQ(b.Write("NEW", 3), 3);
         model += "NEW";
       }},
      {"cut inside the last block and grow again",
       [](TQorCompressedBLOBStream& b, std::string& model) {
         // The bytes from 2100 to 2500 held text before the cut. Growing again must give zeros
         // there, which fails if the old block is still kept.
         b.SetSize(2100);
         b.SetSize(2500);
         model.resize(2100);
         model.resize(2500, '\0');
       }},
      {"cut inside the last block and write past the end",
       [](TQorCompressedBLOBStream& b, std::string& model) {
         b.SetSize(2100);
         b.SetPosition(2200);
         ASSERT_EQ(b.Write("END", 3), 3);
         model.resize(2100);
         model.resize(2200, '\0');
         model += "END";
       }},
      {"cut to a block boundary and refill",
       [](TQorCompressedBLOBStream& b, std::string& model) {
         // 2048 is two whole blocks, so the third is dropped and the new five bytes form another
         // block with the same index. A kept block known only by its index would answer with the
         // old text.
         b.SetSize(2048);
         b.Seek(0, TSeekOrigin::soEnd);
         ASSERT_EQ(b.Write("fresh", 5), 5);
         model.resize(2048);
         model += "fresh";
       }},
      {"truncate to nothing and write again",
       [](TQorCompressedBLOBStream& b, std::string& model) {
         // There is no seek before the write, so the cut must also bring the position back to 0;
         // left at 2150 by the last read, it would put zeros in front of "again".
         b.SetSize(0);
         ASSERT_EQ(b.Write("again", 5), 5);
         model = "again";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string model = Text(2600, 12);
    TQorMemoryStream store;
    // 2600 bytes in blocks of 1024 make 1024 + 1024 + 552, so the last block starts at 2048.
    const TQorBLOBDescriptor d = WriteBlob(store, Descriptor(acaZLIB, 1, 1024), model);
    TQorCompressedBLOBStream b(store, d, {});
    ASSERT_TRUE(ReadRange(b, 0, 4096) == model);
    // Leaves the last block as the one most recently read, which is the block the changes touch.
    ASSERT_EQ(ReadRange(b, 2050, 100), model.substr(2050, 100));
    c.change(b, model);
    EXPECT_TRUE(ReadRange(b, 0, 4096) == model);
    // substr throws when its start lies past the end, so the start is limited to the model's size;
    // for "again" both sides are empty.
    EXPECT_EQ(ReadRange(b, 2050, 500),
              model.substr(std::min<std::size_t>(2050, model.size()), 500));
    TQorCompressedBLOBStream second(store, b.BLOBDescriptor(), {});
    EXPECT_TRUE(ReadRange(second, 0, 4096) == model);
  }
}

TEST(CompressedBLOB, GrowingPastWhatAValueHoldsIsRefusedBeforeAnyZeroIsWritten) {
  // A mistaken seek far past the end used to fill the gap with zeros block by block, for hours;
  // no table could have stored the result, nor any reader taken it whole.
  constexpr std::int64_t kLargest = TQorCompressedBLOBStream::MaxSize;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    const char* what;
    std::int64_t size;  // the size the change asks for
    std::function<void(TQorCompressedBLOBStream&)> change;
  } cases[] = {
      {"a write ending one past the largest size", kLargest + 1,
       [](TQorCompressedBLOBStream& b) {
         // Three bytes from kLargest - 2 end at kLargest + 1, the smallest size that must be
         // refused.
         b.SetPosition(kLargest - 2);
         b.Write("abc", 3);
       }},
      {"a write far past the end", kMax / 2 + 3,
       [](TQorCompressedBLOBStream& b) {
         b.SetPosition(kMax / 2);
         b.Write("abc", 3);
       }},
      {"a write at the top of 64 bits", kMax,
       [](TQorCompressedBLOBStream& b) {
         // The position stops at kMax, so the end of the write cannot be expressed in 64 bits; the
         // size reported is kMax itself.
         b.Seek(kMax, TSeekOrigin::soEnd);
         b.Write("abc", 3);
       }},
      {"a larger size", kLargest + 1, [](TQorCompressedBLOBStream& b) { b.SetSize(kLargest + 1); }},
      {"the largest size there is", kMax, [](TQorCompressedBLOBStream& b) { b.SetSize(kMax); }},
  };
  for (auto alg : {acaZLIB, acaBZIP}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << int(alg) << ": " << c.what);
      const std::string data = Text(1500, 13);
      TQorMemoryStream store;
      const TQorBLOBDescriptor d = WriteBlob(store, Descriptor(alg, 1, 1024), data);
      const std::string stored = Bytes(store);
      TQorCompressedBLOBStream b(store, d, {});
      // Caught by hand because the message is checked too: it must name the size that was asked
      // for.
      try {
        c.change(b);
        ADD_FAILURE() << "the change was not refused";
      } catch (const EQorException& e) {
        EXPECT_EQ(e.NativeError(), 40213);
        EXPECT_NE(std::string(e.what()).find(std::to_string(c.size)), std::string::npos)
            << e.what();
      }
      EXPECT_EQ(b.GetSize(), 1500);
      EXPECT_EQ(b.BLOBDescriptor().NumBlocks, 2);
      // The stored bytes are the same as before, so the refusal came before any filling; 1500
      // bytes remain in two blocks.
      EXPECT_TRUE(Bytes(store) == stored);
      EXPECT_TRUE(ReadRange(b, 0, 4096) == data);
      // The BLOB still grows by what it can hold.
      b.Seek(0, TSeekOrigin::soEnd);
      EXPECT_EQ(b.Write("end", 3), 3);
      EXPECT_TRUE(ReadRange(b, 0, 4096) == data + "end");
    }
  }
}

// It is the step that doubles: 20, then 40, 80, 160 and 320 more, giving 20, 60, 140, 300 and 620.
// The 301st item is the one that forces the last step.
TEST(CompressedBLOB, HeaderListGrowsInDoublingSteps) {
  TQorCompressedStreamBlockHeadersArray a;
  std::vector<std::int64_t> allocations;
  for (int i = 0; i < 301; ++i) {
    a.AppendItem({}, i * 100);
    if (allocations.empty() || allocations.back() != a.AllocItemCount())
      allocations.push_back(a.AllocItemCount());
  }
  EXPECT_EQ(allocations, (std::vector<std::int64_t>{20, 60, 140, 300, 620}));
  struct Case {
    std::int64_t pos, index;
  } cases[] = {{-5, 0}, {0, 0}, {99, 0}, {100, 1}, {150, 1}, {30000, 300}, {99999, 300}};
  // Answers the last item that starts at or before the position, so 150 belongs to item 1, which
  // starts at 100. Positions before the first item or after the last give the nearest one.
  for (const Case& c : cases) EXPECT_EQ(a.FindPosition(c.pos), c.index) << c.pos;
  a.SetSize(0);
  EXPECT_EQ(a.AllocItemCount(), 0);
  // An empty list also answers 0, so callers cannot take the index as proof that an item exists.
  EXPECT_EQ(a.FindPosition(10), 0);
}

// The modes tried are the edges of each range: 0 alone, 1 to 3, 4 to 6 and 7 to 9.
TEST(CompressedBLOB, BlockSizeFollowsTheModeWhenNotGiven) {
  struct Case {
    std::uint8_t mode;
    std::int32_t size;
  } cases[] = {{0, 102400},  {1, 524288},  {3, 524288}, {4, 1048576},
               {6, 1048576}, {7, 1572864}, {9, 1572864}};
  for (const Case& c : cases) {
    TQorMemoryStream store;
    TQorCompressedBLOBStream b(store, Descriptor(acaZLIB, c.mode), {.ToCreate = true});
    EXPECT_EQ(b.BlockSize, c.size) << int(c.mode);
  }
}

TEST(CompressedBLOB, ABlockThatCannotBeCompressedLeavesTheBLOBAsItWas) {
  // Reopened with a level zlib refuses, the stored blocks still read but no block compresses.
  struct Case {
    const char* what;
    std::size_t stored;
    std::function<void(TQorCompressedBLOBStream&)> change;
  } cases[] = {
      {"append to a part block", 300,
       [](TQorCompressedBLOBStream& b) {
         b.SetPosition(300);
         b.Write("more", 4);
       }},
      {"append after a full block", 1024,
       [](TQorCompressedBLOBStream& b) {
         b.SetPosition(1024);
         b.Write("more", 4);
       }},
      {"grow past the end", 300, [](TQorCompressedBLOBStream& b) { b.SetSize(2000); }},
      {"cut inside a block", 1500, [](TQorCompressedBLOBStream& b) { b.SetSize(1100); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string data = Text(c.stored, 5);
    TQorMemoryStream store;
    TQorBLOBDescriptor d = WriteBlob(store, Descriptor(acaZLIB, 1, 1024), data);
    // zlib takes levels up to 9, so compressing with 12 fails, while inflating needs no level.
    d.CompressionMode = 12;
    store.SetPosition(0);
    TQorCompressedBLOBStream b(store, d, {});
    const std::int64_t blocks = b.Headers().ItemCount();
    EXPECT_EQ(CodeOf([&] { c.change(b); }), 10085);
    // Headers, block count, size and data must all be as before: the old block may be given up
    // only once its replacement has been compressed.
    EXPECT_EQ(b.Headers().ItemCount(), blocks);
    EXPECT_EQ(b.BLOBDescriptor().NumBlocks, blocks);
    EXPECT_EQ(b.GetSize(), static_cast<std::int64_t>(c.stored));
    EXPECT_TRUE(ReadRange(b, 0, 4096) == data);
  }
}

// Caps the address space of this (forked) process at what it maps now plus 256 MB.
void CapAddressSpace() {
  long pages = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  const auto cap =
      static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (rlim_t{256} << 20);
  const rlimit limit{cap, cap};
  if (pages <= 0 || setrlimit(RLIMIT_AS, &limit) != 0) std::exit(3);
}

// Grows, fills and copies a few bytes of a BLOB whose block size is the largest one a column
// can state; 0 when the memory it took stayed near the data and the bytes came back.
int GrowAndCopyWithTheLargestBlockSize() {
  CapAddressSpace();
  TQorMemoryStream store;
  TQorCompressedBLOBStream b(
      store, Descriptor(acaZLIB, 1, std::numeric_limits<std::int32_t>::max()), {.ToCreate = true});
  // The BLOB grows from one zero, through a gap up to position 5 and "abc", to 12 bytes: five
  // zeros, the three letters and four more zeros.
  b.SetSize(1);
  b.SetPosition(5);
  if (b.Write("abc", 3) != 3) return 10;
  b.SetSize(12);
  TQorMemoryStream copy;
  b.SaveToStream(copy);
  const std::string expected("\0\0\0\0\0abc\0\0\0\0", 12);
  if (Bytes(copy) != expected) return 11;
  if (ReadRange(b, 0, 64) != expected) return 12;
  return 0;
}

TEST(CompressedBLOB, GrowingByAFewBytesTakesMemoryForThoseBytesNotForTheBlockSize) {
  // EXPECT_EXIT runs the statement in a child process, which keeps the memory cap away from the
  // other tests.
  EXPECT_EXIT(std::exit(GrowAndCopyWithTheLargestBlockSize()), testing::ExitedWithCode(0), "");
}

}  // namespace
