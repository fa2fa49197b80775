#include "engine/core/Cipher.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <random>

#include "engine/core/Ciphers.h"
#include "engine/core/Compression.h"
#include "tests/engine/core/CryptoTestSupport.h"

namespace qor {
namespace {

using cryptotest::FromHex;
using cryptotest::RandomBytes;
using cryptotest::Sequence;
using cryptotest::ToHex;

std::shared_ptr<TCipher_Rijndael> FipsKeyed() {
  auto c = TCipher::New<TCipher_Rijndael>();
  const auto key = Sequence(0, 16);
  c->Init(key.data(), 16, c->Vector());
  return c;
}

// The chaining of the default mode over one whole block and a tail, and what it leaves as
// feedback for the next call.
TEST(CipherTest, CtsVectorAndFeedback) {
  auto c = FipsKeyed();
  EXPECT_EQ(ToHex(c->Vector(), 16), std::string(32, 'f'));
  std::vector<uint8_t> data(20);
  for (int i = 0; i < 20; ++i) data[i] = static_cast<uint8_t>(1 + 13 * i);
  const auto plain = data;
  c->EncodeBuffer(data.data(), data.data(), 20);
  EXPECT_EQ(ToHex(data), "86f5c0ea659b5909e75010af6392413186093770");
  EXPECT_EQ(ToHex(c->Feedback(), 16), "2edde39deadb70817625db33431740cb");
  c->Done();
  c->DecodeBuffer(data.data(), data.data(), 20);
  EXPECT_EQ(data, plain);
}

// Every chaining mode inverts itself over lengths with and without a tail; the feedback carries
// from one call to the next, so a message coded in two calls equals one coded at once. ECB's
// tail is enciphered both ways and does not come back.
TEST(CipherTest, ModesRoundTripAndContinue) {
  const auto data = RandomBytes(100, 1);
  for (TCipherMode mode : {TCipherMode::cmCTS, TCipherMode::cmCBC, TCipherMode::cmCFB,
                           TCipherMode::cmOFB, TCipherMode::cmECB}) {
    for (int len : {0, 1, 15, 16, 17, 48, 100}) {
      auto c = FipsKeyed();
      c->SetMode(mode);
      std::vector<uint8_t> enc(len), dec(len);
      c->EncodeBuffer(data.data(), enc.data(), len);
      c->Done();
      c->DecodeBuffer(enc.data(), dec.data(), len);
      const int restored = mode == TCipherMode::cmECB ? len / 16 * 16 : len;
      EXPECT_TRUE(std::equal(dec.begin(), dec.begin() + restored, data.begin()))
          << int(mode) << " " << len;
      if (len > 0 && len % 16 == 0) {
        EXPECT_NE(enc, std::vector<uint8_t>(data.begin(), data.begin() + len));
      }
      // Two calls in one message (split at a block boundary) equal one call.
      if (len == 48) {
        c->Done();
        std::vector<uint8_t> two(len);
        c->EncodeBuffer(data.data(), two.data(), 32);
        c->EncodeBuffer(data.data() + 32, two.data() + 32, 16);
        EXPECT_EQ(two, enc) << int(mode);
      }
    }
  }
}

// The MAC modes leave Dest alone and move only the feedback, the same way when decoding.
TEST(CipherTest, MacModesChangeOnlyFeedback) {
  const auto data = RandomBytes(37, 2);
  for (TCipherMode mode : {TCipherMode::cmCTSMAC, TCipherMode::cmCBCMAC, TCipherMode::cmCFBMAC}) {
    auto enc = FipsKeyed();
    auto dec = FipsKeyed();
    enc->SetMode(mode);
    dec->SetMode(mode);
    std::vector<uint8_t> dest(37, 0xEE);
    enc->EncodeBuffer(data.data(), dest.data(), 37);
    EXPECT_EQ(dest, std::vector<uint8_t>(37, 0xEE)) << int(mode);
    EXPECT_NE(ToHex(enc->Feedback(), 16), std::string(32, 'f')) << int(mode);
    dec->DecodeBuffer(data.data(), dest.data(), 37);
    EXPECT_EQ(ToHex(enc->Feedback(), 16), ToHex(dec->Feedback(), 16)) << int(mode);
  }
}

TEST(CipherTest, KeyingAndRefusals) {
  auto c = TCipher::New<TCipher_Rijndael>();
  uint8_t b[16] = {};
  try {
    c->EncodeBuffer(b, b, 16);
    FAIL() << "an unkeyed cipher coded";
  } catch (const ECipherException& e) {
    EXPECT_EQ(e.ErrorCode(), 3);
    EXPECT_STREQ(e.what(), "TCipher_Rijndael is not initialized call Init() or InitKey() before.");
  }
  EXPECT_THROW(c->DecodeBuffer(b, b, 16), ECipherException);
  EXPECT_THROW(c->BeginCode(TPAction::paEncode), ECipherException);
  EXPECT_THROW(c->TestVector(), rtl::Exception);
  EXPECT_THROW(c->SelfTest(), rtl::Exception);

  // InitKey with the cipher's own vector: vector and feedback end as 0xFF bytes; with none the
  // vector is that block enciphered under the key.
  c->SetHashClass(&THash_RipeMD128::Class());
  c->InitKey("secret", c->Vector());
  EXPECT_TRUE(c->Initialized());
  EXPECT_TRUE(c->HasHashKey());
  EXPECT_EQ(ToHex(c->Vector(), 16), std::string(32, 'f'));
  EXPECT_EQ(ToHex(c->Feedback(), 16), std::string(32, 'f'));
  c->InitKey("secret", nullptr);
  std::vector<uint8_t> ff(16, 0xFF);
  c->EncipherBlock(ff.data());
  EXPECT_EQ(ToHex(c->Vector(), 16), ToHex(ff));
  // Coding nothing changes nothing.
  c->EncodeBuffer(b, b, 0);
  EXPECT_EQ(ToHex(b, 16), std::string(32, '0'));
  EXPECT_EQ(ToHex(c->Feedback(), 16), ToHex(ff));
  // A longer key is cut to the key size.
  auto k = Sequence(0, 40);
  auto cut = TCipher::New<TCipher_Rijndael>();
  cut->Init(k.data(), 40, nullptr);
  auto exact = TCipher::New<TCipher_Rijndael>();
  exact->Init(k.data(), 32, nullptr);
  EXPECT_EQ(ToHex(cut->Vector(), 16), ToHex(exact->Vector(), 16));
  // Null restores the default key hash.
  c->SetHashClass(nullptr);
  EXPECT_EQ(c->HashClass(), THash_RipeMD256::Class());
  // Protect wipes the key material.
  c->Protect();
  EXPECT_FALSE(c->Initialized());
  EXPECT_FALSE(c->HasHashKey());
}

// An empty raw key, or none, keys a class as a key of one zero byte does (every schedule pads
// a short key with zeros to its smallest size).
template <class C>
void ExpectEmptyKeyIsZeros() {
  auto zeros = TCipher::New<C>();
  const uint8_t zero = 0;
  zeros->Init(&zero, 1, nullptr);
  const std::string expected = ToHex(zeros->Vector(), zeros->BufSize());
  auto empty = TCipher::New<C>();
  empty->Init("unused", 0, nullptr);
  EXPECT_EQ(ToHex(empty->Vector(), empty->BufSize()), expected) << empty->ClassName();
  auto absent = TCipher::New<C>();
  absent->Init(nullptr, 5, nullptr);
  EXPECT_EQ(ToHex(absent->Vector(), absent->BufSize()), expected) << absent->ClassName();
}

TEST(CipherTest, AnEmptyKeyKeysAsZeroBytes) {
  ExpectEmptyKeyIsZeros<TCipher_Rijndael>();
  ExpectEmptyKeyIsZeros<TCipher_Twofish>();
  ExpectEmptyKeyIsZeros<TCipher_Square>();
  ExpectEmptyKeyIsZeros<TCipher_1DES>();
  ExpectEmptyKeyIsZeros<TCipher_3DES>();
  ExpectEmptyKeyIsZeros<TCipher_3TDES>();
  ExpectEmptyKeyIsZeros<TCipher_Blowfish>();
}

TEST(CipherTest, CircularChainRefused) {
  auto a = TCipher::New<TCipher_Rijndael>("a");
  auto b = TCipher::New<TCipher_Rijndael>("b");
  b->SetProtection(a);
  EXPECT_THROW(a->SetProtection(b), EProtection);
  EXPECT_EQ(a->Protection(), nullptr);
  EXPECT_THROW(a->SetProtection(a), EProtection);
  // A chain codes through both: encoding runs b's chain (a) first, then b.
  cryptotest::ExpectCodingRoundTrip(*b, "chained protection objects");
}

// Every algorithm value through the page sequence: made with the password, key hash of the
// table, InitKey with its own vector, one buffer in place; a fresh cipher deciphers it.
TEST(CipherTest, EveryAlgorithmRoundTripsAPage) {
  const auto page = RandomBytes(4056, 3);
  const int blockOf[8] = {16, 16, 8, 24, 8, 16, 16, 16};
  for (uint8_t a = 0; a < 8; ++a) {
    auto data = page;
    MakeAlgorithmCipher(a, "pass word")->EncodeBuffer(data.data(), data.data(), 4056);
    EXPECT_NE(data, page) << int(a);
    // Equal content under one password enciphers to equal bytes.
    auto again = page;
    MakeAlgorithmCipher(a, "pass word")->EncodeBuffer(again.data(), again.data(), 4056);
    EXPECT_EQ(again, data) << int(a);
    MakeAlgorithmCipher(a, "pass word")->DecodeBuffer(data.data(), data.data(), 4056);
    EXPECT_EQ(data, page) << int(a);
    // Another password does not restore it.
    auto other = page;
    MakeAlgorithmCipher(a, "pass word")->EncodeBuffer(other.data(), other.data(), 4056);
    MakeAlgorithmCipher(a, "pass wore")->DecodeBuffer(other.data(), other.data(), 4056);
    EXPECT_NE(other, page) << int(a);
    // A block of zeros enciphers to E(0xFF..FF): the vector every page starts from.
    auto c = MakeAlgorithmCipher(a, "pass word");
    EXPECT_EQ(c->BufSize(), blockOf[a]);
    std::vector<uint8_t> zeros(c->BufSize(), 0), ff(c->BufSize(), 0xFF);
    c->EncodeBuffer(zeros.data(), zeros.data(), c->BufSize());
    MakeAlgorithmCipher(a, "pass word")->EncipherBlock(ff.data());
    EXPECT_EQ(zeros, ff) << int(a);
  }
  EXPECT_THROW(MakeAlgorithmCipher(8, "x"), EProtection);
  // 256 bytes under triple DES: ten 24-byte blocks and a tail of 16.
  const auto block = RandomBytes(256, 4);
  auto data = block;
  MakeAlgorithmCipher(3, "")->EncodeBuffer(data.data(), data.data(), 256);
  MakeAlgorithmCipher(3, "")->DecodeBuffer(data.data(), data.data(), 256);
  EXPECT_EQ(data, block);
}

// The key of each algorithm is the digest of its key hash, cut to the key size.
TEST(CipherTest, AlgorithmKeysComeFromTheTable) {
  std::vector<uint8_t> zeros(16, 0);
  auto viaTable = MakeAlgorithmCipher(0, "pw");
  viaTable->EncipherBlock(zeros.data());
  auto h = THash_RipeMD128::Class().Create();
  h->Init();
  h->Calc("pw", 2);
  h->Done();
  auto direct = TCipher::New<TCipher_Rijndael>();
  direct->Init(h->DigestKey(), 16, nullptr);
  std::vector<uint8_t> z2(16, 0);
  direct->EncipherBlock(z2.data());
  EXPECT_EQ(zeros, z2);
}

// A page of data coded both ways under every algorithm, summed up by the CRC-32 of what each
// way gives: the sums were taken from the coding that files were enciphered with, so any form
// of the ciphers and their chaining must keep them.
TEST(CipherTest, PagesKeepTheirStoredForm) {
  const uint32_t encoded[8] = {4108877324u, 1440568948u, 2782583667u, 3862149625u,
                               2607304217u, 45909942u,   3257229427u, 3898265382u};
  const uint32_t decoded[8] = {751765679u,  2161740779u, 3318676041u, 2562635085u,
                               1287453903u, 2122488304u, 378690458u,  288671258u};
  const auto page = RandomBytes(4056, 21);
  for (uint8_t a = 0; a < 8; ++a) {
    auto e = page, d = page;
    MakeAlgorithmCipher(a, "pass word")->EncodeBuffer(e.data(), e.data(), 4056);
    MakeAlgorithmCipher(a, "pass word")->DecodeBuffer(d.data(), d.data(), 4056);
    EXPECT_EQ(CalculateCRC32(0, e.data(), 4056), encoded[a]) << int(a);
    EXPECT_EQ(CalculateCRC32(0, d.data(), 4056), decoded[a]) << int(a);
  }
}

// The kept ciphers code every buffer as a fresh cipher of the page sequence does, whatever came
// before it: buffers of several sizes (page data of 4096- and 8192-byte pages, the control
// block, short and odd ones), both ways, algorithms and passwords taken in a mixed order, the
// same algorithm again after another password.
TEST(CipherTest, KeptAlgorithmCiphersCodeAsAFreshCipherPerBuffer) {
  TAlgorithmCiphers kept;
  const int sizes[] = {4056, 8152, 256, 1, 23, 4056, 4056};
  const char* passwords[] = {"pass word", "pass word", "other", "pass word", ""};
  std::mt19937 order(11);
  for (int step = 0; step < 200; ++step) {
    const uint8_t a = uint8_t(order() % 8);
    const int size = sizes[order() % std::size(sizes)];
    const std::string password = passwords[order() % std::size(passwords)];
    const bool encode = order() % 2 == 0;
    SCOPED_TRACE(testing::Message()
                 << "step " << step << " algorithm " << int(a) << " size " << size << " password '"
                 << password << "' " << (encode ? "encode" : "decode"));
    const auto data = RandomBytes(size_t(size), uint32_t(step));
    auto fresh = data, viaKept = data;
    auto c = MakeAlgorithmCipher(a, password);
    if (encode) {
      c->EncodeBuffer(fresh.data(), fresh.data(), size);
      kept.Encode(a, password, viaKept.data(), size);
    } else {
      c->DecodeBuffer(fresh.data(), fresh.data(), size);
      kept.Decode(a, password, viaKept.data(), size);
    }
    ASSERT_EQ(viaKept, fresh);
  }
  // An algorithm beyond the table raises as MakeAlgorithmCipher does and codes nothing; the
  // kept ciphers serve on.
  auto data = RandomBytes(64, 9);
  const auto before = data;
  EXPECT_THROW(kept.Encode(8, "pass word", data.data(), 64), EProtection);
  EXPECT_EQ(data, before);
  kept.Clear();
  auto fresh = before;
  MakeAlgorithmCipher(6, "x")->EncodeBuffer(fresh.data(), fresh.data(), 64);
  kept.Encode(6, "x", data.data(), 64);
  EXPECT_EQ(data, fresh);
}

using testsupport::ReadFile;

// A file coded into another and back; coding "into" another name of the same file codes it in
// place instead of creating the destination over the source.
TEST(CipherTest, CodeFileAndCodeString) {
  testsupport::ScratchDir dir;
  std::string content(10000, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 13);
  testsupport::WriteFile(dir / "plain", content);
  auto c = MakeAlgorithmCipher(0, "file");
  c->CodeFile(dir / "plain", dir / "coded", TPAction::paEncode);
  const std::string coded = ReadFile(dir / "coded");
  ASSERT_EQ(coded.size(), content.size());
  EXPECT_NE(coded, content);
  c->CodeFile(dir / "coded", dir / "back", TPAction::paDecode);
  EXPECT_EQ(ReadFile(dir / "back"), content);

  ASSERT_EQ(::link((dir / "plain").c_str(), (dir / "alias").c_str()), 0);
  c->CodeFile(dir / "plain", dir / "alias", TPAction::paEncode);
  EXPECT_EQ(ReadFile(dir / "plain"), coded);
  c->CodeFile(dir / "plain", "", TPAction::paDecode);
  EXPECT_EQ(ReadFile(dir / "plain"), content);
  EXPECT_THROW(c->CodeFile(dir / "missing", dir / "x", TPAction::paEncode), EQorException);

  const std::string text = c->CodeString("abc", TPAction::paEncode, -1);
  EXPECT_EQ(c->CodeString(text, TPAction::paDecode, -1), "abc");
  EXPECT_EQ(c->CodeString("", TPAction::paEncode, -1), "");
}

}  // namespace
}  // namespace qor
