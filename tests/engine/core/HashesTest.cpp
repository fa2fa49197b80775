/*
 * Checks the MD4, RipeMD-128 and RipeMD-256 classes against fixed digests, and MD4 also against
 * the openssl command. A digest object is made by its class and then taken through Init, one or
 * more Calc calls and Done before the digest is read. The remaining tests cover the string and
 * file shortcuts with their output formats, and the filter interface, which digests, scrambles or
 * codes a buffer in place.
 */
#include "engine/core/Hashes.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/core/StringFormats.h"
#include "tests/engine/core/CryptoTestSupport.h"

namespace qor {
namespace {

using cryptotest::ToHex;

std::string HexDigest(const THashClass& cls, const std::string& message) {
  std::shared_ptr<THash> h = cls.Create();
  h->Init();
  h->Calc(message.data(), static_cast<int>(message.size()));
  h->Done();
  return ToHex(h->DigestKey(), h->DigestKeySize());
}

TEST(HashesTest, PublishedDigests) {
  // Eighty digits exceed one 64-byte block, so this message exercises the carry from one block to
  // the next.
  const std::string digits8 =
      "1234567890123456789012345678901234567890123456789012345678901234567890123456789"
      "0";
  struct Case {
    const THashClass& cls;
    std::string message, digest;
  } cases[] = {
      {THash_MD4::Class(), "", "31d6cfe0d16ae931b73c59d7e0c089c0"},
      {THash_MD4::Class(), "abc", "a448017aaf21d8525fc10ae87aa6729d"},
      {THash_MD4::Class(), "message digest", "d9130a8164549fe818874806e1c7014b"},
      {THash_MD4::Class(), digits8, "e33b4ddc9c38f2199c3e7b164fcc0536"},
      {THash_RipeMD128::Class(), "", "cdf26213a150dc3ecb610f18f6b38b46"},
      {THash_RipeMD128::Class(), "abc", "c14a12199c66e4ba84636b0f69144c77"},
      {THash_RipeMD128::Class(), "message digest", "9e327b3d6e523062afc1132d7df9d1b8"},
      {THash_RipeMD128::Class(), digits8, "3f45ef194732c2dbb2c4a2c769795fa3"},
      {THash_RipeMD256::Class(), "",
       "02ba4c4e5f8ecd1877fc52d64d30e37a2d9774fb1e5d026380ae0168e3c5522d"},
      {THash_RipeMD256::Class(), "abc",
       "afbd6e228b9d8cbbcef5ca2d03e6dba10ac0bc7dcbe4680e1e42d2e975459b65"},
      {THash_RipeMD256::Class(), "message digest",
       "87e971759a1ce47a514d5c914c392c9018c7c46bc14465554afcdf54a5070c0e"},
      {THash_RipeMD256::Class(), digits8,
       "06fdcc7a409548aaf91368c06a6275b553e3f099bf0ea4edfd6778df89a890dd"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(HexDigest(c.cls, c.message), c.digest) << c.cls.Name << " of \"" << c.message << '"';
}

// Feeding a message in pieces of any size gives the digest of the whole, across block ends.
TEST(HashesTest, PiecewiseEqualsWhole) {
  std::string msg;
  // The multiplier 7 is odd, so the first 256 bytes run through all byte values, including zero
  // and those that are negative as a signed char.
  for (int i = 0; i < 300; ++i) msg += static_cast<char>(i * 7 + 3);
  for (const THashClass* cls :
       {&THash_MD4::Class(), &THash_RipeMD128::Class(), &THash_RipeMD256::Class()}) {
    const std::string whole = HexDigest(*cls, msg);
    // The sizes 63, 64 and 65 sit around the block length, 1 and 5 fill a block slowly, and 200
    // spans several blocks at once and leaves a last piece of 100.
    for (int piece : {1, 5, 63, 64, 65, 200}) {
      std::shared_ptr<THash> h = cls->Create();
      h->Init();
      for (size_t at = 0; at < msg.size(); at += piece)
        h->Calc(msg.data() + at, static_cast<int>(std::min<size_t>(piece, msg.size() - at)));
      h->Done();
      EXPECT_EQ(ToHex(h->DigestKey(), h->DigestKeySize()), whole) << cls->Name << " " << piece;
    }
  }
}

// MD4 agrees with openssl's legacy provider over lengths around the padding boundary.
TEST(HashesTest, Md4AgreesWithOpenssl) {
  testsupport::ScratchDir dir;
  // Padding adds one marker byte and an 8-byte length, so 55 bytes are the most that fit into one
  // block and 56 need a second. 119 and 120 are the same edge one block later.
  for (int len : {55, 56, 57, 64, 119, 120, 1000}) {
    std::string msg(len, '\0');
    for (int i = 0; i < len; ++i) msg[i] = static_cast<char>(i * 31 + len);
    testsupport::WriteFile(dir / "m", msg);
    // OpenSSL 3 keeps MD4 in its legacy provider, which has to be loaded by name. The -r form
    // prints the digest first, so the first 32 characters of the output are the hexadecimal
    // digest.
    const testsupport::CommandResult r = testsupport::RunCommand(
        "openssl dgst -provider legacy -provider default -md4 -r " + testsupport::Quote(dir / "m"),
        testsupport::Stderr::Keep);
    ASSERT_EQ(r.status, 0);
    const std::string& out = r.output;
    EXPECT_EQ(out.substr(0, 32), HexDigest(THash_MD4::Class(), msg)) << len;
  }
}

TEST(HashesTest, ClassOperationsAndFormats) {
  // MIME base64 by default, the copy format on request.
  EXPECT_EQ(THash::CalcString(THash_MD4::Class(), "abc"), "pEgBeq8h2FJfwQroeqZynQ==");
  // Format 1 returns the raw digest bytes instead of text, 16 of them for RipeMD-128, hence the
  // conversion to hexadecimal before comparing.
  EXPECT_EQ(ToHex(reinterpret_cast<const uint8_t*>(
                      THash::CalcString(THash_RipeMD128::Class(), "abc", nullptr, 1).data()),
                  16),
            "c14a12199c66e4ba84636b0f69144c77");
  testsupport::ScratchDir dir;
  testsupport::WriteFile(dir / "f", "abc");
  EXPECT_EQ(THash::CalcFile(THash_MD4::Class(), dir / "f"), "pEgBeq8h2FJfwQroeqZynQ==");
  // A file that cannot be opened must raise, not yield the digest of empty input.
  EXPECT_THROW(THash::CalcFile(THash_MD4::Class(), dir / "missing"), EQorException);
  std::shared_ptr<THash> h = THash_MD4::Class().Create();
  EXPECT_THROW(h->TestVector(), rtl::Exception);
}

// paCalc through the filter interface equals a direct digest; paScramble replaces each piece by
// the leading bytes of its digest.
TEST(HashesTest, FilterActions) {
  std::shared_ptr<THash> h = THash_RipeMD128::Class().Create();
  std::string data = "abc";
  h->CodeBuffer(data.data(), 3, TPAction::paCalc);
  EXPECT_EQ(ToHex(h->DigestKey(), 16), "c14a12199c66e4ba84636b0f69144c77");
  EXPECT_EQ(data, "abc");
  // The same object is used again without a call to Init here. The result is once more the start
  // of the digest of "abc" alone, so nothing of the paCalc call may carry over.
  h->CodeBuffer(data.data(), 3, TPAction::paScramble);
  EXPECT_EQ(ToHex(reinterpret_cast<const uint8_t*>(data.data()), 3), "c14a12");
  // Encoding and decoding mix the same digest stream, so they invert each other.
  cryptotest::ExpectCodingRoundTrip(*h, "the quick brown fox jumps over the lazy dog");
  // A hash has no wipe action and must refuse it instead of leaving the buffer silently unchanged.
  EXPECT_THROW(h->CodeBuffer(data.data(), 1, TPAction::paWipe), rtl::Exception);
}

}  // namespace
}  // namespace qor
