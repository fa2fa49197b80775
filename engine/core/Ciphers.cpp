/*
 * Turns raw key bytes into key schedules and transforms single blocks in place for the Rijndael,
 * Blowfish, DES-family, Twofish and Square cipher classes. Each BuildKey writes its schedule into
 * the buffer behind User(), and the block methods read it back through a cast, so keying must come
 * first and both sides must agree on the layout. Blowfish and DES hand the work to libcrypto, and
 * Rijndael does so for keys up to 24 bytes; the rest runs on lookup tables computed once on first
 * use and shared by the cipher objects. Some schedules differ from the standard because stored
 * files depend on them.
 */
#define OPENSSL_SUPPRESS_DEPRECATED  // the low-level DES and Blowfish block routines
#include "engine/core/Ciphers.h"

#include <openssl/blowfish.h>
#include <openssl/des.h>
#include <openssl/evp.h>

#include <array>
#include <bit>
#include <cstring>
#include <memory>

namespace qor {

namespace {

// Multiplication in GF(2^8) modulo the given polynomial (with its x^8 bit).
constexpr uint8_t GfMul(uint8_t a, uint8_t b, unsigned poly) {
  // Shift-and-add: x runs through a, 2a, 4a and so on, reduced whenever bit 8 appears, and r
  // collects those where b has a bit set. For a = 0x80, b = 2, poly = 0x11B, x becomes 0x100, is
  // reduced to 0x1B, and that is the result.
  unsigned r = 0, x = a;
  while (b) {
    if (b & 1) r ^= x;
    x <<= 1;
    if (x & 0x100) x ^= poly;
    b >>= 1;
  }
  return static_cast<uint8_t>(r);
}

// Finds the inverse by trying each nonzero value, which is affordable because it runs only while
// tables are built. Zero has no inverse and maps to 0, as both S-box constructions below expect.
constexpr uint8_t GfInv(uint8_t a, unsigned poly) {
  if (a == 0) return 0;
  for (unsigned x = 1; x < 256; ++x)
    if (GfMul(a, static_cast<uint8_t>(x), poly) == 1) return static_cast<uint8_t>(x);
  return 0;
}

// Assembles the word byte by byte, so the result depends neither on the machine's byte order nor
// on the alignment of p.
inline uint32_t LoadLE(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void StoreLE(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// ---- Rijndael tables -------------------------------------------------------------------------

struct AesTables {
  uint8_t s[256], inv[256];
  uint8_t m9[256], m11[256], m13[256], m14[256];  // products of the inverse column mixing
  constexpr AesTables() : s(), inv(), m9(), m11(), m13(), m14() {
    for (unsigned x = 0; x < 256; ++x) {
      // S-box entry: the field inverse, then an XOR of its rotations and the constant 0x63. x = 0
      // gives 0x63; x = 1 gives 0x1F ^ 0x63 = 0x7C. The rotations stay within 8 bits only because
      // b is a uint8_t.
      const uint8_t b = GfInv(static_cast<uint8_t>(x), 0x11B);
      uint8_t v = static_cast<uint8_t>(b ^ std::rotl(b, 1) ^ std::rotl(b, 2) ^ std::rotl(b, 3) ^
                                       std::rotl(b, 4) ^ 0x63);
      s[x] = v;
      // The S-box is a permutation, so filling inv by its output reaches all 256 entries.
      inv[v] = static_cast<uint8_t>(x);
      m9[x] = GfMul(static_cast<uint8_t>(x), 9, 0x11B);
      m11[x] = GfMul(static_cast<uint8_t>(x), 11, 0x11B);
      m13[x] = GfMul(static_cast<uint8_t>(x), 13, 0x11B);
      m14[x] = GfMul(static_cast<uint8_t>(x), 14, 0x11B);
    }
  }
};
const AesTables& Aes() {
  // Built on the first call; C++ guarantees that a local static is initialised once even when
  // threads arrive together.
  static const AesTables t;
  return t;
}

// A round of either way as four look-ups per column: te[r][x] is what the byte x of row r adds
// to its column after substitution and column mixing, td[r][x] the same after the inverse
// substitution and the inverse mixing. Words hold a column with row 0 in their low byte.
struct AesRoundTables {
  uint32_t te[4][256], td[4][256];
  AesRoundTables() {
    const AesTables& a = Aes();
    for (unsigned x = 0; x < 256; ++x) {
      const uint8_t s = a.s[x], i = a.inv[x];
      // One byte's share of the mixed column, with factors 2, 1, 1, 3 from row 0 to row 3. For x =
      // 0, s is 0x63 and e is 0xA56363C6.
      const uint32_t e = uint32_t(GfMul(s, 2, 0x11B)) | uint32_t(s) << 8 | uint32_t(s) << 16 |
                         uint32_t(GfMul(s, 3, 0x11B)) << 24;
      const uint32_t d = uint32_t(a.m14[i]) | uint32_t(a.m9[i]) << 8 | uint32_t(a.m13[i]) << 16 |
                         uint32_t(a.m11[i]) << 24;
      for (int r = 0; r < 4; ++r) {
        // A byte in row r contributes the same factors moved down r rows, which is a rotation by 8
        // * r bits: te[1][0] is 0x6363C6A5.
        te[r][x] = std::rotl(e, 8 * r);
        td[r][x] = std::rotl(d, 8 * r);
      }
    }
  }
};
const AesRoundTables& AesRounds() {
  static const AesRoundTables t;
  return t;
}

// The inverse column mixing of one column word.
uint32_t InvMixColumn(uint32_t w) {
  // Needed for round keys only: in the data path the td tables already contain this mixing.
  const AesTables& a = Aes();
  uint8_t b[4], o[4];
  for (int r = 0; r < 4; ++r) b[r] = static_cast<uint8_t>(w >> (8 * r));
  for (int r = 0; r < 4; ++r)
    o[r] = a.m14[b[r]] ^ a.m11[b[(r + 1) % 4]] ^ a.m13[b[(r + 2) % 4]] ^ a.m9[b[(r + 3) % 4]];
  return uint32_t(o[0]) | uint32_t(o[1]) << 8 | uint32_t(o[2]) << 16 | uint32_t(o[3]) << 24;
}

// Doubling modulo 0x11B, used to step the round constant: 1, 2, 4 up to 0x80, then 0x1B and 0x36.
inline uint8_t XTime(uint8_t a) {
  return static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1B : 0));
}

// ---- Square tables ---------------------------------------------------------------------------

struct SquareTables {
  uint8_t s[256], inv[256];
  uint8_t thetaInv[4];  // coefficients of the inverse of theta (a circulant matrix)
  // Products by the coefficients of theta (2, 1, 1, 3) and of its inverse.
  uint8_t thetaMul[4][256], thetaInvMul[4][256];
  SquareTables() {
    // S-box: inversion in GF(2^8) mod 0x1F5 followed by an affine map (columns of its matrix
    // and its constant).
    static constexpr uint8_t kColumns[8] = {0x7F, 0xDA, 0xBC, 0x78, 0xF0, 0x60, 0xC0, 0x80};
    for (unsigned x = 0; x < 256; ++x) {
      const uint8_t b = GfInv(static_cast<uint8_t>(x), 0x1F5);
      // Starting from the constant, each set bit of the inverse adds its matrix column. x = 0 has
      // inverse 0 and gives 0xB1; x = 1 gives 0xB1 ^ 0x7F = 0xCE.
      uint8_t v = 0xB1;
      for (int i = 0; i < 8; ++i)
        if ((b >> i) & 1) v ^= kColumns[i];
      s[x] = v;
      inv[v] = static_cast<uint8_t>(x);
    }
    // Solve the circulant system of theta's coefficients (2, 1, 1, 3) for the first unit
    // vector by Gauss-Jordan elimination over GF(2^8).
    const uint8_t c[4] = {2, 1, 1, 3};
    // Each row holds four coefficients and the right-hand side in column 4. After elimination the
    // left part is the identity and column 4 is the solution.
    uint8_t m[4][5];
    for (int k = 0; k < 4; ++k) {
      for (int j = 0; j < 4; ++j) m[k][j] = c[(k - j + 4) % 4];
      m[k][4] = k == 0 ? 1 : 0;
    }
    for (int col = 0; col < 4; ++col) {
      // Looks for a row with a nonzero pivot. The search has no bound of its own and relies on
      // theta being invertible, so other coefficients must keep that property.
      int p = col;
      while (m[p][col] == 0) ++p;
      for (int j = 0; j < 5; ++j) std::swap(m[p][j], m[col][j]);
      const uint8_t iv = GfInv(m[col][col], 0x1F5);
      for (int j = 0; j < 5; ++j) m[col][j] = GfMul(m[col][j], iv, 0x1F5);
      for (int r = 0; r < 4; ++r)
        if (r != col && m[r][col]) {
          // Copied first because the loop below clears m[r][col] in its very first useful step,
          // while the later columns still need the factor.
          const uint8_t f = m[r][col];
          for (int j = 0; j < 5; ++j) m[r][j] ^= GfMul(f, m[col][j], 0x1F5);
        }
    }
    for (int k = 0; k < 4; ++k) thetaInv[k] = m[k][4];
    for (int k = 0; k < 4; ++k)
      for (unsigned x = 0; x < 256; ++x) {
        thetaMul[k][x] = GfMul(c[k], static_cast<uint8_t>(x), 0x1F5);
        thetaInvMul[k][x] = GfMul(thetaInv[k], static_cast<uint8_t>(x), 0x1F5);
      }
  }
};
const SquareTables& Square() {
  static const SquareTables t;
  return t;
}

// Byte k of the result is the sum over j of coeff[(k - j) mod 4] * byte j, with the products
// looked up per coefficient.
uint32_t Circulant(uint32_t w, const uint8_t (&mul)[4][256]) {
  // Byte 0 of the result takes byte 0 times mul[0], byte 1 times mul[3], byte 2 times mul[2] and
  // byte 3 times mul[1]. With theta's coefficients, w = 1 gives 0x03010102.
  uint32_t r = 0;
  for (int k = 0; k < 4; ++k) {
    uint8_t v = 0;
    for (int j = 0; j < 4; ++j) v ^= mul[(k - j + 4) % 4][static_cast<uint8_t>(w >> (8 * j))];
    r |= uint32_t(v) << (8 * k);
  }
  return r;
}
uint32_t Theta(uint32_t w) {
  return Circulant(w, Square().thetaMul);
}
uint32_t ThetaInv(uint32_t w) {
  return Circulant(w, Square().thetaInvMul);
}

// Word j, byte i of the result is box[byte j of word i] (the S-box and the transposition).
void SquareGammaPi(uint32_t (&x)[4], const uint8_t* box) {
  // Every output word draws on all four input words, so the result is gathered in y before x is
  // overwritten. Transposing twice restores the order, so the same function with the inverse box
  // undoes itself.
  uint32_t y[4] = {0, 0, 0, 0};
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 4; ++i) y[j] |= uint32_t(box[(x[i] >> (8 * j)) & 0xFF]) << (8 * i);
  std::memcpy(x, y, sizeof y);
}

// ---- Twofish tables --------------------------------------------------------------------------

struct TwofishTables {
  uint8_t q[2][256];
  TwofishTables() {
    static constexpr uint8_t kT[2][4][16] = {
        {{0x8, 0x1, 0x7, 0xD, 0x6, 0xF, 0x3, 0x2, 0x0, 0xB, 0x5, 0x9, 0xE, 0xC, 0xA, 0x4},
         {0xE, 0xC, 0xB, 0x8, 0x1, 0x2, 0x3, 0x5, 0xF, 0x4, 0xA, 0x6, 0x7, 0x0, 0x9, 0xD},
         {0xB, 0xA, 0x5, 0xE, 0x6, 0xD, 0x9, 0x0, 0xC, 0x8, 0xF, 0x3, 0x2, 0x4, 0x7, 0x1},
         {0xD, 0x7, 0xF, 0x4, 0x1, 0x2, 0x6, 0xE, 0x9, 0xB, 0x3, 0x0, 0x8, 0x5, 0xC, 0xA}},
        {{0x2, 0x8, 0xB, 0xD, 0xF, 0x7, 0x6, 0xE, 0x3, 0x1, 0x9, 0x4, 0x0, 0xA, 0xC, 0x5},
         {0x1, 0xE, 0x2, 0xB, 0x4, 0xC, 0x3, 0x7, 0x6, 0xD, 0xA, 0x5, 0xF, 0x9, 0x0, 0x8},
         {0x4, 0xC, 0x7, 0x5, 0x1, 0x6, 0x9, 0xA, 0x0, 0xE, 0xD, 0x8, 0x2, 0xB, 0x3, 0xF},
         {0xB, 0x9, 0x5, 0x1, 0xC, 0x3, 0xD, 0xE, 0x6, 0x4, 0x7, 0xF, 0x2, 0x0, 0x8, 0xA}}};
    // Rotates a 4-bit value right; the mask drops what the left shift pushes beyond four bits.
    auto ror4 = [](unsigned x, int n) { return ((x >> n) | (x << (4 - n))) & 15u; };
    for (int t = 0; t < 2; ++t)
      for (unsigned x = 0; x < 256; ++x) {
        // Two rounds of nibble mixing and substitution. For t = 0, x = 0 the pairs (a, b) run (0,
        // 0), (8, 0xE), (6, 0xF), (9, 0xA), and since b4 becomes the high nibble the entry is
        // 0xA9.
        unsigned a = x >> 4, b = x & 15;
        unsigned a1 = a ^ b, b1 = (a ^ ror4(b, 1) ^ (8 * a)) & 15;
        unsigned a2 = kT[t][0][a1], b2 = kT[t][1][b1];
        unsigned a3 = a2 ^ b2, b3 = (a2 ^ ror4(b2, 1) ^ (8 * a2)) & 15;
        unsigned a4 = kT[t][2][a3], b4 = kT[t][3][b3];
        q[t][x] = static_cast<uint8_t>(16 * b4 + a4);
      }
  }
};
const TwofishTables& Twofish() {
  static const TwofishTables t;
  return t;
}

// Matrix that spreads one substituted byte over a whole word; its products are taken modulo 0x169.
constexpr uint8_t kMds[4][4] = {{0x01, 0xEF, 0x5B, 0x5B},
                                {0x5B, 0xEF, 0xEF, 0x01},
                                {0xEF, 0x5B, 0x01, 0xEF},
                                {0xEF, 0x01, 0xEF, 0x5B}};
// Matrix that condenses eight key bytes into one S word; its products use a different modulus,
// 0x14D, so the two must not be mixed up.
constexpr uint8_t kRs[4][8] = {{0x01, 0xA4, 0x55, 0x87, 0x5A, 0x58, 0xDB, 0x9E},
                               {0xA4, 0x56, 0x82, 0xF3, 0x1E, 0xC6, 0x68, 0xE5},
                               {0x02, 0xA1, 0xFC, 0xC1, 0x47, 0xAE, 0x3D, 0x19},
                               {0xA4, 0x55, 0x87, 0x5A, 0x58, 0xDB, 0x9E, 0x03}};

// The byte chain of the h function for byte position j with the key words L[0..k).
uint8_t TwofishChain(int j, uint8_t y, const uint32_t* l, int k) {
  // k is the number of 64-bit key parts, 2 to 4. Longer keys only add stages at the front, and the
  // words are consumed from L[k-1] down to L[0], so the order of l matters to callers.
  const auto& q = Twofish().q;
  auto lb = [&](int w) { return static_cast<uint8_t>(l[w] >> (8 * j)); };
  // Which permutation each stage uses for each byte position.
  static constexpr uint8_t k4[4] = {1, 0, 0, 1}, k3[4] = {1, 1, 0, 0};
  static constexpr uint8_t k2a[4] = {0, 1, 0, 1}, k2b[4] = {0, 0, 1, 1}, k2c[4] = {1, 0, 1, 0};
  if (k == 4) y = q[k4[j]][y] ^ lb(3);
  if (k >= 3) y = q[k3[j]][y] ^ lb(2);
  y = q[k2a[j]][y] ^ lb(1);
  y = q[k2b[j]][y] ^ lb(0);
  return q[k2c[j]][y];
}

// Multiplies column j of the matrix by v, with row i in byte i. XORing the four columns gives the
// full matrix product, which lets TwofishH and the g tables treat each byte separately.
uint32_t TwofishMdsColumn(int j, uint8_t v) {
  uint32_t r = 0;
  for (int i = 0; i < 4; ++i) r |= uint32_t(GfMul(kMds[i][j], v, 0x169)) << (8 * i);
  return r;
}

// Used only for the subkeys, with the even or the odd key words as l. Data blocks go through the
// tables in TwofishKey::s instead.
uint32_t TwofishH(uint32_t x, const uint32_t* l, int k) {
  uint32_t r = 0;
  for (int j = 0; j < 4; ++j)
    r ^= TwofishMdsColumn(j, TwofishChain(j, static_cast<uint8_t>(x >> (8 * j)), l, k));
  return r;
}

// Key schedule layout in FUser: 40 subkeys, then four tables of 256 words (g per byte).
struct TwofishKey {
  // Words 0-3 are XORed into the input, 4-7 into the output, and 8-39 serve the 16 rounds, two for
  // each.
  uint32_t k[40];
  uint32_t s[4][256];
};
// 40 words and 4 * 256 words of four bytes make 160 + 4096 = 4256. The struct is laid over the
// byte buffer of User(), so padding or a new field would break the size it counts on.
static_assert(sizeof(TwofishKey) == 4256);

// The tables hold substitution and matrix column together, so g costs four look-ups. The second g
// of a round is the same call on a word rotated left by 8.
inline uint32_t TwofishG(const TwofishKey& key, uint32_t x) {
  return key.s[0][x & 0xFF] ^ key.s[1][(x >> 8) & 0xFF] ^ key.s[2][(x >> 16) & 0xFF] ^
         key.s[3][x >> 24];
}

}  // namespace

// ---- Rijndael --------------------------------------------------------------------------------

// libcrypto's AES contexts of a standard key, one for each way.
struct TCipher_Rijndael::Standard {
  Standard() : encipher(EVP_CIPHER_CTX_new()), decipher(EVP_CIPHER_CTX_new()) {}
  // The object owns both raw contexts; a copy would free them twice.
  Standard(const Standard&) = delete;
  Standard& operator=(const Standard&) = delete;
  ~Standard() {  // the key schedules are wiped with them
    EVP_CIPHER_CTX_free(encipher);
    EVP_CIPHER_CTX_free(decipher);
  }
  // Expects exactly 16 or 24 key bytes. Padding is switched off because libcrypto would otherwise
  // hold back the last block when deciphering, and the callers' check of the written length would
  // fail. False means that the object must not be used, including when a context could not be
  // allocated.
  bool Init(const uint8_t* key, int size) {
    const EVP_CIPHER* aes = size == 16 ? EVP_aes_128_ecb() : EVP_aes_192_ecb();
    return encipher != nullptr && decipher != nullptr &&
           EVP_EncryptInit_ex(encipher, aes, nullptr, key, nullptr) == 1 &&
           EVP_CIPHER_CTX_set_padding(encipher, 0) == 1 &&
           EVP_DecryptInit_ex(decipher, aes, nullptr, key, nullptr) == 1 &&
           EVP_CIPHER_CTX_set_padding(decipher, 0) == 1;
  }
  EVP_CIPHER_CTX *encipher, *decipher;
};

TCipher_Rijndael::TCipher_Rijndael() : TCipher(Context()) {}
TCipher_Rijndael::~TCipher_Rijndael() = default;

// The libcrypto contexts carry their own copies of the key schedule, outside the buffers of the
// base class, so they have to be dropped here as well.
void TCipher_Rijndael::Protect() {
  fStandard_.reset();
  TCipher::Protect();
}

// Hands the whole run to libcrypto in one call, in place. ECB without padding keeps nothing
// between calls as long as whole blocks are passed, so the context can be reused for the next run.
// Without contexts the base class does the work.
void TCipher_Rijndael::DecipherBlocks(uint8_t* blocks, int count) {
  if (!fStandard_) return TCipher::DecipherBlocks(blocks, count);
  int written = 0;
  if (EVP_DecryptUpdate(fStandard_->decipher, blocks, &written, blocks, count * 16) != 1 ||
      written != count * 16)
    throw EProtection("TCipher_Rijndael: the blocks could not be deciphered");
}

void TCipher_Rijndael::BuildKey(const uint8_t* key, int size) {
  // Shorter keys are zero-filled to the next of 16, 24 or 32 bytes: a 20-byte key is padded to 24
  // and gets 12 rounds. size must not exceed 32, the length of tk.
  const int padded = size <= 16 ? 16 : size <= 24 ? 24 : 32;
  fRounds_ = padded == 16 ? 10 : padded == 24 ? 12 : 14;
  uint8_t tk[32] = {};
  std::memcpy(tk, key, size);
  // Drops the contexts of an earlier key first, so a 32-byte key or a failed Init cannot leave the
  // old key in use.
  fStandard_.reset();
  // A 32-byte key gets no libcrypto contexts, since its expansion below is not the standard one
  // and libcrypto would produce other bytes.
  if (padded < 32) {
    auto standard = std::make_unique<Standard>();
    // Else the blocks go through the table rounds.
    if (standard->Init(tk, padded)) fStandard_ = std::move(standard);
  }
  // The schedule in User() is filled even when contexts exist, because DecipherBlock reads it for
  // every key size.
  const int nk = padded / 4;
  const int total = 4 * (fRounds_ + 1);
  uint8_t(*w)[4] = reinterpret_cast<uint8_t(*)[4]>(User());
  const uint8_t* s = Aes().s;
  auto subRot = [&](const uint8_t* in, uint8_t* out, bool rotate) {
    // in and out must be different arrays: with rotation the last byte is read from in[0], which
    // an in-place call would already have replaced.
    for (int i = 0; i < 4; ++i) out[i] = s[in[rotate ? (i + 1) % 4 : i]];
  };
  uint8_t rcon = 1;
  if (nk < 8) {
    std::memcpy(w, tk, padded);
    // Standard expansion, one word from its predecessor and the word nk back. A 16-byte key yields
    // 44 words, with rotation, substitution and a new round constant at words 4, 8 up to 40.
    for (int i = nk; i < total; ++i) {
      uint8_t t[4];
      std::memcpy(t, w[i - 1], 4);
      if (i % nk == 0) {
        subRot(w[i - 1], t, true);
        t[0] ^= rcon;
        rcon = XTime(rcon);
      }
      for (int b = 0; b < 4; ++b) w[i][b] = static_cast<uint8_t>(w[i - nk][b] ^ t[b]);
    }
    std::memset(tk, 0, sizeof tk);
    InverseRoundKeys();
    return;
  }
  // 32-byte keys: each update chains all eight words and then the upper four once more, where
  // the standard chains words 1-3 and 5-7 only. Stored files depend on this form.
  uint8_t(*k)[4] = reinterpret_cast<uint8_t(*)[4]>(tk);
  int taken = 0;
  for (;;) {
    // Copies the eight words out before each update. The 60 words needed are seven full batches
    // and half of the eighth, where the loop stops early and no further update is made.
    for (int i = 0; i < 8 && taken < total; ++i) std::memcpy(w[taken++], k[i], 4);
    if (taken >= total) break;
    uint8_t t[4];
    subRot(k[7], t, true);
    t[0] ^= rcon;
    rcon = XTime(rcon);
    for (int b = 0; b < 4; ++b) k[0][b] ^= t[b];
    // This first pass runs through k[4] to k[7] too, so k[4] receives k[3] here and the
    // substituted k[3] below, and the upper words are then chained a second time. Limiting it to
    // words 1-3 would yield the standard schedule and other round keys.
    for (int i = 1; i < 8; ++i)
      for (int b = 0; b < 4; ++b) k[i][b] ^= k[i - 1][b];
    subRot(k[3], t, false);
    for (int b = 0; b < 4; ++b) k[4][b] ^= t[b];
    for (int i = 5; i < 8; ++i)
      for (int b = 0; b < 4; ++b) k[i][b] ^= k[i - 1][b];
  }
  std::memset(tk, 0, sizeof tk);
  InverseRoundKeys();
}

// Prepares the keys of rounds 1 to fRounds_ - 1 for DecipherBlock, which adds them after the
// inverse mixing. The first and last round keys meet no mixing and are read from the plain
// schedule, so their places here stay unwritten. It must run after User() and fRounds_ are set.
void TCipher_Rijndael::InverseRoundKeys() {
  const uint8_t* rk = User();
  uint8_t* dk = User() + kInverseKeys;
  for (int i = 4; i < 4 * fRounds_; ++i) StoreLE(dk + 4 * i, InvMixColumn(LoadLE(rk + 4 * i)));
}

void TCipher_Rijndael::EncipherBlock(uint8_t* st) {
  // With padding off, 16 bytes in give 16 bytes out at once; any other count is treated as a
  // failure.
  if (fStandard_) {
    int written = 0;
    if (EVP_EncryptUpdate(fStandard_->encipher, st, &written, st, 16) != 1 || written != 16)
      throw EProtection("TCipher_Rijndael: the block could not be enciphered");
    return;
  }
  const uint8_t* rk = User();
  const AesRoundTables& t = AesRounds();
  const uint8_t* s = Aes().s;
  uint32_t x[4], y[4];
  for (int c = 0; c < 4; ++c) x[c] = LoadLE(st + 4 * c) ^ LoadLE(rk + 4 * c);
  // Row r of column c comes from column c + r (the row shift), then the column is mixed.
  for (int round = 1; round < fRounds_; ++round) {
    for (int c = 0; c < 4; ++c)
      y[c] = t.te[0][x[c] & 0xFF] ^ t.te[1][(x[(c + 1) % 4] >> 8) & 0xFF] ^
             t.te[2][(x[(c + 2) % 4] >> 16) & 0xFF] ^ t.te[3][x[(c + 3) % 4] >> 24] ^
             LoadLE(rk + 16 * round + 4 * c);
    std::memcpy(x, y, sizeof x);
  }
  // The last round has no column mixing, so it uses the plain S-box in place of the te tables.
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r)
      st[4 * c + r] = static_cast<uint8_t>(s[(x[(c + r) % 4] >> (8 * r)) & 0xFF] ^
                                           rk[16 * fRounds_ + 4 * c + r]);
}

// Works from the tables even when libcrypto contexts exist; for those keys the schedule is the
// standard one, so the result agrees with DecipherBlocks. Round keys are taken from last to first.
void TCipher_Rijndael::DecipherBlock(uint8_t* st) {
  const uint8_t* rk = User();
  const uint8_t* dk = User() + kInverseKeys;
  const AesRoundTables& t = AesRounds();
  const uint8_t* inv = Aes().inv;
  uint32_t x[4], y[4];
  for (int c = 0; c < 4; ++c) x[c] = LoadLE(st + 4 * c) ^ LoadLE(rk + 16 * fRounds_ + 4 * c);
  // Row r of column c comes from column c - r; the round key was mixed inversely beforehand, so
  // it is added after the mixing.
  for (int round = fRounds_ - 1; round > 0; --round) {
    for (int c = 0; c < 4; ++c)
      y[c] = t.td[0][x[c] & 0xFF] ^ t.td[1][(x[(c + 3) % 4] >> 8) & 0xFF] ^
             t.td[2][(x[(c + 2) % 4] >> 16) & 0xFF] ^ t.td[3][x[(c + 1) % 4] >> 24] ^
             LoadLE(dk + 16 * round + 4 * c);
    std::memcpy(x, y, sizeof x);
  }
  // Undoes the first encipher round, which leaves only the inverse substitution, the row shift
  // back and the initial round key.
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r)
      st[4 * c + r] =
          static_cast<uint8_t>(inv[(x[(c + 4 - r) % 4] >> (8 * r)) & 0xFF] ^ rk[4 * c + r]);
}

// ---- Blowfish --------------------------------------------------------------------------------

void TCipher_Blowfish::BuildKey(const uint8_t* key, int size) {
  // BF_KEY is laid directly over the buffer of User(): 18 + 4 * 256 words of four bytes are 4168.
  // The check stops the build if libcrypto's struct has another size.
  static_assert(sizeof(BF_KEY) == 4168);
  const uint8_t zero = 0;
  // An empty key is one zero byte: the schedule needs at least one byte to cycle over.
  BF_set_key(reinterpret_cast<BF_KEY*>(User()), size > 0 ? size : 1, size > 0 ? key : &zero);
}

void TCipher_Blowfish::EncipherBlock(uint8_t* block) {
  BF_ecb_encrypt(block, block, reinterpret_cast<const BF_KEY*>(User()), BF_ENCRYPT);
}

void TCipher_Blowfish::DecipherBlock(uint8_t* block) {
  BF_ecb_encrypt(block, block, reinterpret_cast<const BF_KEY*>(User()), BF_DECRYPT);
}

// ---- DES family ------------------------------------------------------------------------------

static_assert(sizeof(DES_key_schedule) <= 256);

void TCipher_1DES::BuildKey(const uint8_t* key, int size) {
  // A short key is filled up with zero bytes; size must not exceed 8. The unchecked call tests
  // neither parity bits nor weak keys, so every 8-byte value is accepted as a key.
  DES_cblock k{};
  std::memcpy(k, key, size);
  DES_set_key_unchecked(&k, reinterpret_cast<DES_key_schedule*>(User()));
  std::memset(k, 0, sizeof k);
}

// n selects one of the schedules, which lie 256 bytes apart in User(); the static_assert above
// keeps one from running into the next. Single DES uses slot 0, the triple forms slots 0 to 2.
void TCipher_1DES::DesEncrypt(uint8_t* block, int n) {
  DES_ecb_encrypt(reinterpret_cast<const_DES_cblock*>(block), reinterpret_cast<DES_cblock*>(block),
                  reinterpret_cast<DES_key_schedule*>(User() + 256 * n), DES_ENCRYPT);
}

void TCipher_1DES::DesDecrypt(uint8_t* block, int n) {
  DES_ecb_encrypt(reinterpret_cast<const_DES_cblock*>(block), reinterpret_cast<DES_cblock*>(block),
                  reinterpret_cast<DES_key_schedule*>(User() + 256 * n), DES_DECRYPT);
}

void TCipher_1DES::EncipherBlock(uint8_t* block) {
  DesEncrypt(block, 0);
}
void TCipher_1DES::DecipherBlock(uint8_t* block) {
  DesDecrypt(block, 0);
}

void TCipher_3DES::BuildKey(const uint8_t* key, int size) {
  // Three DES keys of eight bytes each, in slots 0 to 2. Key bytes that are not supplied stay
  // zero.
  uint8_t k[24] = {};
  std::memcpy(k, key, size);
  for (int n = 0; n < 3; ++n)
    DES_set_key_unchecked(reinterpret_cast<DES_cblock*>(k + 8 * n),
                          reinterpret_cast<DES_key_schedule*>(User() + 256 * n));
  std::memset(k, 0, sizeof k);
}

void TCipher_3DES::EncipherBlock(uint8_t* block) {
  // Encrypt, decrypt, encrypt with three schedules. If all three keys are equal, the first two
  // steps cancel and the result is single DES.
  DesEncrypt(block, 0);
  DesDecrypt(block, 1);
  DesEncrypt(block, 2);
}

void TCipher_3DES::DecipherBlock(uint8_t* block) {
  // Each step is the opposite of the one in EncipherBlock, in reverse order of the slots.
  DesDecrypt(block, 2);
  DesEncrypt(block, 1);
  DesDecrypt(block, 0);
}

namespace {
// Words w1 and w2 of a 24-byte block trade places (w3 and w4 stay).
void TradeW1W2(uint8_t* block) {
  uint8_t t[4];
  std::memcpy(t, block + 4, 4);
  std::memcpy(block + 4, block + 8, 4);
  std::memcpy(block + 8, t, 4);
}
}  // namespace

void TCipher_3TDES::EncipherBlock(uint8_t* block) {
  // Codes a 24-byte block as three 8-byte lanes. Trading words between the layers makes the middle
  // layer work on w0 with w2 and w1 with w3, so the first two lanes influence each other; the
  // second trade puts the words back.
  for (int lane = 0; lane < 24; lane += 8) DesEncrypt(block + lane, 0);
  TradeW1W2(block);
  for (int lane = 0; lane < 24; lane += 8) DesDecrypt(block + lane, 1);
  TradeW1W2(block);
  for (int lane = 0; lane < 24; lane += 8) DesEncrypt(block + lane, 2);
}

void TCipher_3TDES::DecipherBlock(uint8_t* block) {
  // A trade undoes itself, so the same call stands between the layers, which run backwards with
  // each DES direction reversed.
  for (int lane = 0; lane < 24; lane += 8) DesDecrypt(block + lane, 2);
  TradeW1W2(block);
  for (int lane = 0; lane < 24; lane += 8) DesEncrypt(block + lane, 1);
  TradeW1W2(block);
  for (int lane = 0; lane < 24; lane += 8) DesDecrypt(block + lane, 0);
}

// ---- Twofish ---------------------------------------------------------------------------------

void TCipher_Twofish::BuildKey(const uint8_t* key, int size) {
  // Zero-fills the key to 16, 24 or 32 bytes, which makes k 2, 3 or 4. size must not exceed 32.
  const int n = size <= 16 ? 16 : size <= 24 ? 24 : 32;
  const int k = n / 8;
  uint8_t m[32] = {};
  std::memcpy(m, key, size);
  uint32_t me[4], mo[4], sw[4];
  for (int i = 0; i < k; ++i) {
    // Each eight key bytes give one word for the even subkeys, one for the odd ones, and one S
    // word, condensed through kRs, for the g tables.
    me[i] = LoadLE(m + 8 * i);
    mo[i] = LoadLE(m + 8 * i + 4);
    uint32_t v = 0;
    for (int r = 0; r < 4; ++r) {
      uint8_t b = 0;
      for (int c = 0; c < 8; ++c) b ^= GfMul(kRs[r][c], m[8 * i + c], 0x14D);
      v |= uint32_t(b) << (8 * r);
    }
    sw[k - 1 - i] = v;  // the S words are taken in reverse order
  }
  auto* key_ = reinterpret_cast<TwofishKey*>(User());
  // Repeats a small number in all four bytes: for i = 3, 2 * i * rho is 0x06060606. The largest
  // factor is 39, so no byte carries into the next.
  constexpr uint32_t rho = 0x01010101;
  for (uint32_t i = 0; i < 20; ++i) {
    const uint32_t a = TwofishH(2 * i * rho, me, k);
    const uint32_t b = std::rotl(TwofishH((2 * i + 1) * rho, mo, k), 8);
    key_->k[2 * i] = a + b;
    // Stored files depend on this step: B shifted right by one, where the standard adds 2 B.
    key_->k[2 * i + 1] = std::rotl(a + (b >> 1), 9);
  }
  // Evaluates the key-dependent chain for every byte value once. The S words are thus built into
  // the tables, and the block methods need only look-ups.
  for (int j = 0; j < 4; ++j)
    for (unsigned x = 0; x < 256; ++x)
      key_->s[j][x] = TwofishMdsColumn(j, TwofishChain(j, static_cast<uint8_t>(x), sw, k));
  std::memset(m, 0, sizeof m);
}

void TCipher_Twofish::EncipherBlock(uint8_t* block) {
  const auto& key = *reinterpret_cast<const TwofishKey*>(User());
  uint32_t r[4];
  // Input whitening with subkeys 0-3, mirrored at the end with 4-7.
  for (int i = 0; i < 4; ++i) r[i] = LoadLE(block + 4 * i) ^ key.k[i];
  for (int round = 0; round < 16; ++round) {
    // Both g values come from the unchanged half r[0], r[1], which is what allows DecipherBlock to
    // compute them again. Sums wrap modulo 2^32 on purpose.
    const uint32_t t0 = TwofishG(key, r[0]), t1 = TwofishG(key, std::rotl(r[1], 8));
    const uint32_t f0 = t0 + t1 + key.k[2 * round + 8];
    const uint32_t f1 = t0 + 2 * t1 + key.k[2 * round + 9];
    const uint32_t n2 = std::rotr(r[2] ^ f0, 1), n3 = std::rotl(r[3], 1) ^ f1;
    r[2] = r[0];
    r[3] = r[1];
    r[0] = n2;
    r[1] = n3;
  }
  // The loop trades the halves after the last round too; the index shift by two undoes that trade
  // in the output.
  for (int i = 0; i < 4; ++i) StoreLE(block + 4 * i, r[(i + 2) % 4] ^ key.k[i + 4]);
}

void TCipher_Twofish::DecipherBlock(uint8_t* block) {
  const auto& key = *reinterpret_cast<const TwofishKey*>(User());
  uint32_t r[4];
  // Places the words as they stood after the last encipher round, halves still traded.
  for (int i = 0; i < 4; ++i) r[(i + 2) % 4] = LoadLE(block + 4 * i) ^ key.k[i + 4];
  for (int round = 15; round >= 0; --round) {
    // r[2] and r[3] are the former r[0] and r[1], so the same f0 and f1 result. The two rotations
    // are then undone in the opposite order to enciphering: rotate before the XOR for one word,
    // after it for the other.
    const uint32_t a0 = r[2], a1 = r[3];
    const uint32_t t0 = TwofishG(key, a0), t1 = TwofishG(key, std::rotl(a1, 8));
    const uint32_t f0 = t0 + t1 + key.k[2 * round + 8];
    const uint32_t f1 = t0 + 2 * t1 + key.k[2 * round + 9];
    const uint32_t p2 = std::rotl(r[0], 1) ^ f0, p3 = std::rotr(r[1] ^ f1, 1);
    r[0] = a0;
    r[1] = a1;
    r[2] = p2;
    r[3] = p3;
  }
  for (int i = 0; i < 4; ++i) StoreLE(block + 4 * i, r[i] ^ key.k[i]);
}

// ---- Square ----------------------------------------------------------------------------------

// Schedule layout in FUser: nine round keys of four words (K0..K8 as generated), then the same
// nine after theta, as the rounds use them.
void TCipher_Square::BuildKey(const uint8_t* key, int size) {
  // A short key is filled up with zero bytes; size must not exceed 16.
  uint8_t kb[16] = {};
  std::memcpy(kb, key, size);
  auto* rk = reinterpret_cast<uint32_t(*)[4]>(User());
  for (int j = 0; j < 4; ++j) rk[0][j] = LoadLE(kb + 4 * j);
  for (int t = 1; t <= 8; ++t) {
    // The round constant is a single bit in the low byte, 1 for the first round up to 0x80 for the
    // eighth. Each following word chains on the one just made, so the order of j matters.
    rk[t][0] = rk[t - 1][0] ^ std::rotr(rk[t - 1][3], 8) ^ (1u << (t - 1));
    for (int j = 1; j < 4; ++j) rk[t][j] = rk[t - 1][j] ^ rk[t][j - 1];
  }
  // K8 is copied without theta, as the last round has none. The block methods read only this
  // second set, at rk[9] to rk[17].
  for (int t = 0; t <= 8; ++t)
    for (int j = 0; j < 4; ++j) rk[9 + t][j] = t < 8 ? Theta(rk[t][j]) : rk[t][j];
  std::memset(kb, 0, sizeof kb);
}

void TCipher_Square::EncipherBlock(uint8_t* block) {
  const auto* rk = reinterpret_cast<const uint32_t(*)[4]>(User());
  const SquareTables& tb = Square();
  uint32_t x[4];
  // Starts with theta of K0, the first key of the second set, not with K0 itself.
  for (int j = 0; j < 4; ++j) x[j] = LoadLE(block + 4 * j) ^ rk[9][j];
  for (int round = 1; round <= 8; ++round) {
    SquareGammaPi(x, tb.s);
    // Rounds 1 to 7 apply theta and then add a key that went through theta; round 8 leaves it out,
    // matching the unmixed K8.
    for (int j = 0; j < 4; ++j) x[j] = (round < 8 ? Theta(x[j]) : x[j]) ^ rk[9 + round][j];
  }
  for (int j = 0; j < 4; ++j) StoreLE(block + 4 * j, x[j]);
}

void TCipher_Square::DecipherBlock(uint8_t* block) {
  const auto* rk = reinterpret_cast<const uint32_t(*)[4]>(User());
  const SquareTables& tb = Square();
  uint32_t x[4];
  for (int j = 0; j < 4; ++j) x[j] = LoadLE(block + 4 * j);
  for (int round = 8; round >= 1; --round) {
    // The key is removed before the inverse of theta because enciphering added it after theta. The
    // inverse substitution follows once all four words are done, since it mixes bytes across them.
    for (int j = 0; j < 4; ++j) {
      x[j] ^= rk[9 + round][j];
      if (round < 8) x[j] = ThetaInv(x[j]);
    }
    SquareGammaPi(x, tb.inv);
  }
  for (int j = 0; j < 4; ++j) StoreLE(block + 4 * j, x[j] ^ rk[9][j]);
}

}  // namespace qor
