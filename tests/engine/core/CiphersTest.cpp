#include "engine/core/Ciphers.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <random>

#include "engine/core/Compression.h"
#include "tests/engine/core/CryptoTestSupport.h"

namespace qor {
namespace {

using cryptotest::FromHex;
using cryptotest::OpensslEnc;
using cryptotest::RandomBytes;
using cryptotest::Sequence;
using cryptotest::ToHex;

template <class C>
std::shared_ptr<C> Keyed(const std::vector<uint8_t>& key, TCipherMode mode = TCipherMode::cmECB) {
  auto c = TCipher::New<C>();
  c->Init(key.data(), static_cast<int>(key.size()), nullptr);
  c->SetMode(mode);
  return c;
}

template <class C>
std::string EncipherHex(const std::vector<uint8_t>& key, std::vector<uint8_t> block) {
  auto c = Keyed<C>(key);
  c->EncipherBlock(block.data());
  return ToHex(block);
}

template <class C>
std::string DecipherHex(const std::vector<uint8_t>& key, std::vector<uint8_t> block) {
  auto c = Keyed<C>(key);
  c->DecipherBlock(block.data());
  return ToHex(block);
}

TEST(CiphersTest, RijndaelVectors) {
  const auto pt = FromHex("00112233445566778899aabbccddeeff");
  struct Case {
    int keyBytes, rounds;
    std::string cipher;
  } cases[] = {
      {16, 10, "69c4e0d86a7b0430d8cdb78070b4c55a"},  // FIPS 197
      {24, 12, "dda97ca4864cdfe06eaf70a0ec0d7191"},  // FIPS 197
      {32, 14, "7db8ca4ebc1555cd9b4e8c321b572299"},  // own expansion of 32-byte keys
  };
  for (const Case& c : cases) {
    const auto key = Sequence(0, c.keyBytes);
    EXPECT_EQ(EncipherHex<TCipher_Rijndael>(key, pt), c.cipher) << c.keyBytes;
    EXPECT_EQ(DecipherHex<TCipher_Rijndael>(key, FromHex(c.cipher)), ToHex(pt)) << c.keyBytes;
    EXPECT_EQ(Keyed<TCipher_Rijndael>(key)->Rounds(), c.rounds);
  }
  // A 20-byte key is that key with four zero bytes, under 12 rounds.
  auto key20 = Sequence(0, 20), key24 = key20;
  key24.resize(24, 0);
  EXPECT_EQ(EncipherHex<TCipher_Rijndael>(key20, pt), EncipherHex<TCipher_Rijndael>(key24, pt));
  EXPECT_EQ(Keyed<TCipher_Rijndael>(key20)->Rounds(), 12);
  // The 32-byte schedule is not the standard one: the standard's answer is not ours.
  EXPECT_NE(EncipherHex<TCipher_Rijndael>(Sequence(0, 32), pt), "8ea2b7ca516745bfeafc49904b496089");
}

// 1,000 random blocks under random keys agree with openssl's AES-128 and AES-192 (the sizes
// whose schedule is the standard one).
TEST(CiphersTest, RijndaelAgreesWithOpensslOnRandomBlocks) {
  for (int keyBytes : {16, 24}) {
    const auto key = RandomBytes(keyBytes, 7 + keyBytes);
    const auto data = RandomBytes(16 * 1000, 11 + keyBytes);
    auto c = Keyed<TCipher_Rijndael>(key);
    std::vector<uint8_t> ours(data.size());
    c->EncodeBuffer(data.data(), ours.data(), static_cast<int>(data.size()));
    const std::string alg = keyBytes == 16 ? "-aes-128-ecb" : "-aes-192-ecb";
    EXPECT_EQ(ours, OpensslEnc(alg, key, data)) << alg;
    std::vector<uint8_t> back(data.size());
    c->Done();
    c->DecodeBuffer(ours.data(), back.data(), static_cast<int>(ours.size()));
    EXPECT_EQ(back, data);
  }
}

// Every key size's block routines both ways over 1,000 random blocks, summed up by the CRC-32 of
// what they give: the sums were taken from the byte-wise routines that files were enciphered
// with, so any form of the routines must keep them (the 32-byte keys' schedule is no standard
// one that a library could check).
TEST(CiphersTest, RijndaelBlocksKeepTheirStoredForm) {
  const struct {
    int keyBytes;
    uint32_t encipheredCrc, decipheredCrc;
  } cases[] = {
      {16, 2895470934u, 1053311585u}, {24, 169838288u, 4264033499u}, {32, 519562339u, 1375834495u}};
  for (const auto& c : cases) {
    auto cipher = Keyed<TCipher_Rijndael>(RandomBytes(size_t(c.keyBytes), 70 + c.keyBytes));
    auto enciphered = RandomBytes(16 * 1000, 80 + c.keyBytes), deciphered = enciphered;
    for (size_t i = 0; i < enciphered.size(); i += 16) {
      cipher->EncipherBlock(enciphered.data() + i);
      cipher->DecipherBlock(deciphered.data() + i);
    }
    EXPECT_EQ(CalculateCRC32(0, enciphered.data(), int32_t(enciphered.size())), c.encipheredCrc)
        << c.keyBytes;
    EXPECT_EQ(CalculateCRC32(0, deciphered.data(), int32_t(deciphered.size())), c.decipheredCrc)
        << c.keyBytes;
  }
}

TEST(CiphersTest, DesAndBlowfishAgreeWithOpenssl) {
  const std::string legacy = " -provider legacy -provider default";
  // Published vectors first.
  EXPECT_EQ(EncipherHex<TCipher_1DES>(FromHex("133457799bbcdff1"), FromHex("0123456789abcdef")),
            "85e813540f0ab405");
  EXPECT_EQ(EncipherHex<TCipher_Blowfish>(FromHex("0000000000000000"), FromHex("0000000000000000")),
            "4ef997456198dd78");
  EXPECT_EQ(EncipherHex<TCipher_Blowfish>(FromHex("ffffffffffffffff"), FromHex("ffffffffffffffff")),
            "51866fd5b85ecb8a");
  // Variable key lengths over one key stream.
  const auto longKey = FromHex("f0e1d2c3b4a5968778695a4b3c2d1e0f0011223344556677");
  const char* byLength[] = {"f9ad597c49db005e", "e91d21c1d961a6d6", "e9c2b70a1bc65cf3",
                            "be1e639408640f05", "b39e44481bdb1e6e", "9457aa83b1928c0d",
                            "8bb77032f960629d", "e87a244e2cc85e82"};
  for (int n = 1; n <= 8; ++n)
    EXPECT_EQ(
        EncipherHex<TCipher_Blowfish>(std::vector<uint8_t>(longKey.begin(), longKey.begin() + n),
                                      FromHex("fedcba9876543210")),
        byLength[n - 1])
        << n;

  const auto data = RandomBytes(8 * 1000, 5);
  auto run = [&](auto cipher) {
    std::vector<uint8_t> out(data.size());
    cipher->EncodeBuffer(data.data(), out.data(), static_cast<int>(data.size()));
    return out;
  };
  const auto desKey = RandomBytes(8, 1);
  EXPECT_EQ(run(Keyed<TCipher_1DES>(desKey)), OpensslEnc("-des-ecb" + legacy, desKey, data));
  const auto bfKey = RandomBytes(16, 2);
  EXPECT_EQ(run(Keyed<TCipher_Blowfish>(bfKey)), OpensslEnc("-bf-ecb" + legacy, bfKey, data));
  // Triple DES with three distinct keys is openssl's EDE3.
  const auto key3 = RandomBytes(24, 3);
  EXPECT_EQ(run(Keyed<TCipher_3DES>(key3)), OpensslEnc("-des-ede3-ecb", key3, data));

  // Blowfish keys of every length up to 56 bytes against libcrypto with the key length set.
  OSSL_PROVIDER* legacyProv = OSSL_PROVIDER_load(nullptr, "legacy");
  OSSL_PROVIDER* defaultProv = OSSL_PROVIDER_load(nullptr, "default");
  ASSERT_NE(legacyProv, nullptr);
  EVP_CIPHER* bf = EVP_CIPHER_fetch(nullptr, "BF-ECB", nullptr);
  ASSERT_NE(bf, nullptr);
  const auto block = RandomBytes(8 * 16, 9);
  for (int len = 1; len <= 56; ++len) {
    const auto key = RandomBytes(len, 100 + len);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ASSERT_EQ(EVP_EncryptInit_ex(ctx, bf, nullptr, nullptr, nullptr), 1);
    ASSERT_EQ(EVP_CIPHER_CTX_set_key_length(ctx, len), 1);
    ASSERT_EQ(EVP_EncryptInit_ex(ctx, nullptr, nullptr, key.data(), nullptr), 1);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    std::vector<uint8_t> theirs(block.size());
    int outLen = 0;
    ASSERT_EQ(EVP_EncryptUpdate(ctx, theirs.data(), &outLen, block.data(),
                                static_cast<int>(block.size())),
              1);
    EVP_CIPHER_CTX_free(ctx);
    std::vector<uint8_t> ours(block.size());
    Keyed<TCipher_Blowfish>(key)->EncodeBuffer(block.data(), ours.data(),
                                               static_cast<int>(block.size()));
    EXPECT_EQ(ours, theirs) << "key length " << len;
  }
  EVP_CIPHER_free(bf);
  OSSL_PROVIDER_unload(legacyProv);
  OSSL_PROVIDER_unload(defaultProv);
}

TEST(CiphersTest, TwofishAndSquareVectors) {
  const std::vector<uint8_t> zero16(16, 0);
  EXPECT_EQ(EncipherHex<TCipher_Twofish>(zero16, zero16), "9ccca731b3d900d85d912173155ba26d");
  EXPECT_EQ(EncipherHex<TCipher_Twofish>(std::vector<uint8_t>(32, 0), zero16),
            "80b70a7bc36430ff520def79bc67f700");
  EXPECT_EQ(EncipherHex<TCipher_Square>(zero16, zero16), "3c00428f8abbc0b84f057cc19c26f8cf");
  // Short keys are the key padded with zero bytes.
  const auto key5 = FromHex("0102030405");
  auto key5padded = key5;
  key5padded.resize(16, 0);
  const auto pt = Sequence(16, 16);
  EXPECT_EQ(EncipherHex<TCipher_Square>(key5, pt), EncipherHex<TCipher_Square>(key5padded, pt));
  EXPECT_EQ(EncipherHex<TCipher_Twofish>(key5, pt), EncipherHex<TCipher_Twofish>(key5padded, pt));
  // Deciphering inverts enciphering for every key size of Twofish.
  for (int n : {16, 24, 32}) {
    const auto key = RandomBytes(n, n);
    const std::string c = EncipherHex<TCipher_Twofish>(key, pt);
    EXPECT_EQ(DecipherHex<TCipher_Twofish>(key, FromHex(c)), ToHex(pt)) << n;
  }
  EXPECT_EQ(DecipherHex<TCipher_Square>(zero16, FromHex("3c00428f8abbc0b84f057cc19c26f8cf")),
            ToHex(zero16));
}

TEST(CiphersTest, TripleDesLanes) {
  const auto key16 = Sequence(0, 16);
  auto key24 = key16;
  key24.resize(24, 0);
  const auto block = Sequence(0, 24);
  const std::string expected = "a5b6b6d72ec199570eb72cbfc3cc98943795ff60f0a0484b";
  EXPECT_EQ(EncipherHex<TCipher_3TDES>(key16, block), expected);
  EXPECT_EQ(EncipherHex<TCipher_3TDES>(key24, block), expected);
  EXPECT_EQ(DecipherHex<TCipher_3TDES>(key16, FromHex(expected)), ToHex(block));
  // The third lane never mixes with the others.
  auto changed = block;
  changed[16] ^= 0x5A;
  EXPECT_EQ(EncipherHex<TCipher_3TDES>(key16, changed).substr(0, 32), expected.substr(0, 32));
  EXPECT_NE(EncipherHex<TCipher_3TDES>(key16, changed).substr(32), expected.substr(32));
  // A 16-byte triple-DES key leaves K3 zero, it does not repeat K1.
  const auto pt = Sequence(40, 8);
  EXPECT_EQ(EncipherHex<TCipher_3DES>(key16, pt), EncipherHex<TCipher_3DES>(key24, pt));
  auto keyK1 = key16;
  keyK1.insert(keyK1.end(), key16.begin(), key16.begin() + 8);
  EXPECT_NE(EncipherHex<TCipher_3DES>(key16, pt), EncipherHex<TCipher_3DES>(keyK1, pt));
}

}  // namespace
}  // namespace qor
