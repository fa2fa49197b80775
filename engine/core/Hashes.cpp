/*
 * Computes MD4, RIPEMD-128 and RIPEMD-256 digests and lets a hash object act as a filter over data
 * chunks. Callers run Init, then Calc as often as needed, then Done, and read the digest; the
 * one-shot functions wrap that sequence. THash_MD4 holds the buffering and padding for all three,
 * and the RIPEMD classes replace the virtual HashBlock that Calc and Done call for each full
 * block. The chaining words are the digest's own memory, so they hold a finished digest only after
 * Done. CodeChunk relies on Done leaving the count and chaining words in place, so its successive
 * digests form a chain.
 */
#include "engine/core/Hashes.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "engine/core/Streams.h"
#include "engine/core/StringFormats.h"

namespace qor {

static_assert(std::endian::native == std::endian::little,
              "digests are the chaining words' memory, which must be little-endian");

namespace {

inline uint32_t Rol(uint32_t x, int n) {
  return std::rotl(x, n);
}

// Assembling the word from single bytes needs no alignment of the input.
inline uint32_t LoadLE(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Word order and rotations of the RIPEMD lines (left, right), four rounds of 16 steps.
constexpr uint8_t kRL[64] = {0, 1,  2,  3,  4,  5,  6,  7, 8,  9, 10, 11, 12, 13, 14, 15,
                             7, 4,  13, 1,  10, 6,  15, 3, 12, 0, 9,  5,  2,  14, 11, 8,
                             3, 10, 14, 4,  9,  15, 8,  1, 2,  7, 0,  6,  13, 11, 5,  12,
                             1, 9,  11, 10, 0,  8,  12, 4, 13, 3, 7,  15, 14, 5,  6,  2};
constexpr uint8_t kRR[64] = {5,  14, 7, 0, 9, 2,  11, 4,  13, 6,  15, 8,  1,  10, 3,  12,
                             6,  11, 3, 7, 0, 13, 5,  10, 14, 15, 8,  12, 4,  9,  1,  2,
                             15, 5,  1, 3, 7, 14, 6,  9,  11, 8,  12, 2,  10, 0,  4,  13,
                             8,  6,  4, 1, 3, 11, 15, 0,  5,  12, 2,  13, 9,  7,  10, 14};
constexpr uint8_t kSL[64] = {11, 14, 15, 12, 5,  8,  7,  9,  11, 13, 14, 15, 6,  7,  9,  8,
                             7,  6,  8,  13, 11, 9,  7,  15, 7,  12, 15, 9,  11, 7,  13, 12,
                             11, 13, 6,  7,  14, 9,  13, 15, 14, 8,  13, 6,  5,  12, 7,  5,
                             11, 12, 14, 15, 14, 15, 9,  8,  9,  14, 5,  6,  8,  6,  5,  12};
constexpr uint8_t kSR[64] = {8,  9,  9,  11, 13, 15, 15, 5,  7,  7,  8,  11, 14, 14, 12, 6,
                             9,  13, 15, 7,  12, 8,  9,  11, 7,  7,  12, 7,  6,  15, 13, 11,
                             9,  7,  15, 11, 8,  6,  6,  14, 12, 13, 5,  14, 13, 13, 7,  5,
                             15, 5,  8,  11, 14, 14, 6,  14, 6,  9,  12, 9,  12, 5,  15, 8};
constexpr uint32_t kKL[4] = {0x00000000, 0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC};
constexpr uint32_t kKR[4] = {0x50A28BE6, 0x5C4DD124, 0x6D703EF3, 0x00000000};

// The caller passes rounds 0 to 3; round 3 falls to the default case.
inline uint32_t RipeF(int round, uint32_t x, uint32_t y, uint32_t z) {
  switch (round) {
    case 0:
      return x ^ y ^ z;
    case 1:
      return (x & y) | (~x & z);
    case 2:
      return (x | ~y) ^ z;
    default:
      return (x & z) | (y & ~z);
  }
}

// One step of a RIPEMD line: a := rol(a + f(b, c, d) + x + k, s), then the registers turn.
inline void RipeStep(uint32_t (&r)[4], uint32_t f, uint32_t x, uint32_t k, int s) {
  // The sum must be taken before r[0] is overwritten, and the moves then run so that each register
  // is read before it is replaced. Registers (a, b, c, d) become (d, t, b, c).
  const uint32_t t = Rol(r[0] + f + x + k, s);
  r[0] = r[3];
  r[3] = r[2];
  r[2] = r[1];
  r[1] = t;
}

void LoadBlock(const uint8_t* block, uint32_t (&x)[16]) {
  for (int i = 0; i < 16; ++i) x[i] = LoadLE(block + 4 * i);
}

// The two lines of RIPEMD-128/256 over one block; `exchange` swaps register `round` of the
// lines after each round (RIPEMD-256 only).
void RipeLines(const uint32_t (&x)[16], uint32_t (&l)[4], uint32_t (&r)[4], bool exchange) {
  for (int round = 0; round < 4; ++round) {
    for (int j = 0; j < 16; ++j) {
      // Index into the 64-entry tables: step 3 of round 2 is entry 35.
      const int i = round * 16 + j;
      RipeStep(l, RipeF(round, l[1], l[2], l[3]), x[kRL[i]], kKL[round], kSL[i]);
      // The right line takes the round functions in reverse, so in round 0 the left line uses
      // function 0 and the right line function 3. The constants and rotations are still indexed by
      // the forward round.
      RipeStep(r, RipeF(3 - round, r[1], r[2], r[3]), x[kRR[i]], kKR[round], kSR[i]);
    }
    // The registers turned 16 times (a multiple of 4), so r[k] is register k again.
    if (exchange) std::swap(l[round], r[round]);
  }
}

}  // namespace

void THash::TestVector() {
  ThrowNotImplemented("THash.TestVector");
}

// Encodes whatever the digest memory holds at the moment, so it gives a message's digest only
// after Done.
std::string THash::DigestStr(int format) {
  return BytesToFormatText(DigestKey(), DigestKeySize(), format);
}

void THash::BeginCode(TPAction action) {
  Init();
  TProtection::BeginCode(action);
}

// After paCalc the digest is finished and stays readable. After the other actions Init puts the
// start values back, so no digest from the run remains.
void THash::EndCode(TPAction action) {
  TProtection::EndCode(action);
  if (action == TPAction::paCalc)
    Done();
  else
    Init();
}

// Decoding has to undo the steps of encoding in reverse: paEncode runs the base class step and
// then the XOR, so paDecode runs the XOR first and the base class step last. The hash's own step
// runs only for actions in Actions() and for a positive size.
void THash::CodeChunk(uint8_t* buffer, int size, TPAction action) {
  CheckAction(action);
  if (action != TPAction::paDecode) TProtection::CodeChunk(buffer, size, action);
  if (Actions().Contains(action) && size > 0) {
    const int piece = DigestKeySize();
    switch (action) {
      case TPAction::paCalc:
        Calc(buffer, size);
        break;
      case TPAction::paScramble:
        // Each piece is replaced by the digest of all pieces so far, since no Init separates them.
        // With a 16-byte digest, 40 bytes are handled as 16, 16 and 8, the last taking the first 8
        // digest bytes.
        for (int at = 0; at < size; at += piece) {
          const int n = std::min(piece, size - at);
          Calc(buffer + at, n);
          Done();
          std::memcpy(buffer + at, DigestKey(), n);
        }
        break;
      default:  // paEncode, paDecode
        // The digest sequence does not depend on the data, so the same XOR both encodes and
        // decodes. A short last piece drops the rest of its digest, and the next chunk starts on a
        // new one; both directions must therefore cut the data into the same chunks, unless the
        // cuts fall on multiples of the digest size.
        for (int at = 0; at < size; at += piece) {
          const int n = std::min(piece, size - at);
          // The source is the digest memory that HashBlock changes. After Init the count here
          // stays a multiple of the digest size, which divides 64, so the whole digest is copied
          // into the buffer before a block can run.
          Calc(DigestKey(), piece);
          Done();
          const uint8_t* d = DigestKey();
          for (int i = 0; i < n; ++i) buffer[at + i] ^= d[i];
        }
        break;
    }
  }
  if (action == TPAction::paDecode) TProtection::CodeChunk(buffer, size, action);
}

std::string THash::CalcBuffer(const THashClass& cls, const void* buffer, int size,
                              std::shared_ptr<TProtection> protection, int format) {
  std::shared_ptr<THash> h = cls.Create();
  h->SetProtection(std::move(protection));
  h->Init();
  h->Calc(buffer, size);
  h->Done();
  return h->DigestStr(format);
}

std::string THash::CalcString(const THashClass& cls, const std::string& value,
                              std::shared_ptr<TProtection> protection, int format) {
  // Passing size() means that embedded zero characters are hashed too.
  return CalcBuffer(cls, value.data(), static_cast<int>(value.size()), std::move(protection),
                    format);
}

std::string THash::CalcStream(const THashClass& cls, TQorStream& stream, int64_t size,
                              std::shared_ptr<TProtection> protection, int format) {
  std::shared_ptr<THash> h = cls.Create();
  h->SetProtection(std::move(protection));
  h->Init();
  if (size < 0) {
    stream.SetPosition(0);
    size = stream.GetSize();
  }
  uint8_t chunk[4096];
  while (size > 0) {
    const int32_t n = stream.Read(chunk, static_cast<int32_t>(std::min<int64_t>(4096, size)));
    // Only the bytes actually read are hashed and counted. If the stream ends early, the digest
    // covers what was read up to then. A size of 10,000 is asked for as 4096, 4096 and 1808 when
    // each read is full.
    if (n <= 0) break;
    h->Calc(chunk, n);
    size -= n;
  }
  h->Done();
  return h->DigestStr(format);
}

std::string THash::CalcFile(const THashClass& cls, const std::string& fileName,
                            std::shared_ptr<TProtection> protection, int format) {
  // The file is opened for reading without denying other users access, and the -1 below makes
  // CalcStream hash it from start to end.
  TQorFileStream in(fileName, fmOpenRead | fmShareDenyNone);
  return CalcStream(cls, in, -1, std::move(protection), format);
}

// ---- MD4 -------------------------------------------------------------------------------------

const THashClass& THash_MD4::Class() {
  // Built once, on the first call. THashClass compares the Create pointers, so the lambda serves
  // as the class's identity as well as its factory. The name and length here have to agree with
  // ClassName and DigestKeySize.
  static const THashClass c{"THash_MD4", 16, [] { return std::shared_ptr<THash>(New()); }};
  return c;
}

std::shared_ptr<THash_MD4> THash_MD4::New() {
  // The constructor is protected, which rules out std::make_shared.
  std::shared_ptr<THash_MD4> h(new THash_MD4());
  h->Init();
  return h;
}

THash_MD4::~THash_MD4() {
  // Writing through a volatile pointer keeps the compiler from dropping these stores as dead,
  // since the object is about to go. The loop covers all eight words, including the four that only
  // RIPEMD-256 uses.
  volatile uint32_t* d = fDigest_.data();
  for (size_t i = 0; i < fDigest_.size(); ++i) d[i] = 0;
}

void THash_MD4::Init() {
  fBuffer_.fill(0);
  fDigest_.fill(0);
  fDigest_[0] = 0x67452301;
  fDigest_[1] = 0xEFCDAB89;
  fDigest_[2] = 0x98BADCFE;
  fDigest_[3] = 0x10325476;
  fCount_ = 0;
}

void THash_MD4::Calc(const void* data, int size) {
  if (size <= 0) return;
  const auto* p = static_cast<const uint8_t*>(data);
  // The fill level of the buffer is derived from the byte count rather than stored. The count may
  // wrap at 32 bits without disturbing it, because 64 divides 2^32.
  uint32_t used = fCount_ % 64;
  fCount_ += static_cast<uint32_t>(size);
  while (size > 0) {
    // With 60 bytes buffered, a call with 10 copies 4, runs the block and buffers the other 6; the
    // count of 70 then gives 6 again on the next call.
    const int n = std::min<int>(size, 64 - static_cast<int>(used));
    std::memmove(fBuffer_.data() + used, p, n);
    used += n;
    p += n;
    size -= n;
    if (used == 64) {
      HashBlock();
      used = 0;
    }
  }
}

void THash_MD4::Done() {
  uint32_t used = fCount_ % 64;
  fBuffer_[used++] = 0x80;
  // The length field starts at byte 56. A message of 55 bytes plus the 0x80 marker just fits; one
  // of 56 bytes leaves no room, so the block is filled with zeros and the length goes into an
  // extra block.
  if (used > 56) {
    std::fill(fBuffer_.begin() + used, fBuffer_.end(), 0);
    HashBlock();
    used = 0;
  }
  std::fill(fBuffer_.begin() + used, fBuffer_.end(), 0);
  const uint32_t bits = fCount_ * 8;
  // The length is in bits, lowest byte first: 3 message bytes give 24, stored as 0x18 and three
  // zeros. Bytes 60 to 63 keep the zeros from the fill.
  for (int i = 0; i < 4; ++i) fBuffer_[56 + i] = static_cast<uint8_t>(bits >> (8 * i));
  HashBlock();
  // CodeChunk calls Calc again without Init, and writing then resumes at fCount_ % 64. The bytes
  // below that offset enter the next block, so they must be zero rather than left over from the
  // padding.
  fBuffer_.fill(0);
}

void THash_MD4::HashBlock() {
  uint32_t x[16];
  LoadBlock(fBuffer_.data(), x);
  uint32_t v[4] = {fDigest_[0], fDigest_[1], fDigest_[2], fDigest_[3]};
  static constexpr int kS[3][4] = {{3, 7, 11, 19}, {3, 5, 9, 13}, {3, 9, 11, 15}};
  static constexpr int kOrder3[4] = {0, 2, 1, 3};
  static constexpr uint32_t kK[3] = {0, 0x5A827999, 0x6ED9EBA1};
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 16; ++i) {
      // The steps write a, d, c, b in turn; the other three follow in circular order.
      const int w = (4 - i % 4) % 4;
      // Step 1, for example, writes v[3] from v[0], v[1] and v[2].
      const uint32_t b = v[(w + 1) % 4], c = v[(w + 2) % 4], d = v[(w + 3) % 4];
      uint32_t f = 0;
      int k = 0;
      if (round == 0) {
        f = (b & c) | (~b & d);
        k = i;
      } else if (round == 1) {
        f = (b & c) | (b & d) | (c & d);
        // Takes the message words by columns of a 4 by 4 grid: 0, 4, 8, 12, 1, 5 and so on.
        k = (i % 4) * 4 + i / 4;
      } else {
        f = b ^ c ^ d;
        // Gives the order 0, 8, 4, 12, 2, 10 and so on: for i = 5 it is 2 + 4 * 2 = 10.
        k = kOrder3[i / 4] + 4 * kOrder3[i % 4];
      }
      v[w] = Rol(v[w] + f + x[k] + kK[round], kS[round][i % 4]);
    }
  }
  for (int i = 0; i < 4; ++i) fDigest_[i] += v[i];
}

// ---- RIPEMD-128 ------------------------------------------------------------------------------

const THashClass& THash_RipeMD128::Class() {
  static const THashClass c{"THash_RipeMD128", 16, [] { return std::shared_ptr<THash>(New()); }};
  return c;
}

std::shared_ptr<THash_RipeMD128> THash_RipeMD128::New() {
  std::shared_ptr<THash_RipeMD128> h(new THash_RipeMD128());
  h->Init();
  return h;
}

void THash_RipeMD128::HashBlock() {
  uint32_t x[16];
  LoadBlock(fBuffer_.data(), x);
  uint32_t l[4] = {fDigest_[0], fDigest_[1], fDigest_[2], fDigest_[3]};
  uint32_t r[4] = {fDigest_[0], fDigest_[1], fDigest_[2], fDigest_[3]};
  RipeLines(x, l, r, false);
  // Both lines start from the same four words and are folded together crosswise here. The new word
  // 0 waits in t because the old word 0 is still needed for word 3, while the old word 1 is
  // overwritten on the next line.
  const uint32_t t = fDigest_[1] + l[2] + r[3];
  fDigest_[1] = fDigest_[2] + l[3] + r[0];
  fDigest_[2] = fDigest_[3] + l[0] + r[1];
  fDigest_[3] = fDigest_[0] + l[1] + r[2];
  fDigest_[0] = t;
}

// ---- RIPEMD-256 ------------------------------------------------------------------------------

const THashClass& THash_RipeMD256::Class() {
  static const THashClass c{"THash_RipeMD256", 32, [] { return std::shared_ptr<THash>(New()); }};
  return c;
}

std::shared_ptr<THash_RipeMD256> THash_RipeMD256::New() {
  std::shared_ptr<THash_RipeMD256> h(new THash_RipeMD256());
  // Called on the finished object so that this class's override runs; a call from the THash_MD4
  // constructor would reach only the base version and leave the upper four words at zero.
  h->Init();
  return h;
}

void THash_RipeMD256::Init() {
  // Has to come first, since it zeroes all eight words before the upper four get their start
  // values.
  THash_MD4::Init();
  fDigest_[4] = 0x76543210;
  fDigest_[5] = 0xFEDCBA98;
  fDigest_[6] = 0x89ABCDEF;
  fDigest_[7] = 0x01234567;
}

void THash_RipeMD256::HashBlock() {
  uint32_t x[16];
  LoadBlock(fBuffer_.data(), x);
  uint32_t l[4] = {fDigest_[0], fDigest_[1], fDigest_[2], fDigest_[3]};
  uint32_t r[4] = {fDigest_[4], fDigest_[5], fDigest_[6], fDigest_[7]};
  // Each line works on its own half of the digest, and the halves are never added together. The
  // exchange after each round is what mixes them; without it they would be two independent 16-byte
  // results.
  RipeLines(x, l, r, true);
  for (int i = 0; i < 4; ++i) {
    fDigest_[i] += l[i];
    fDigest_[4 + i] += r[i];
  }
}

}  // namespace qor
