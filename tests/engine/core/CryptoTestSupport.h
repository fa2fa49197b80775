// Hex helpers and an openssl command runner for the cipher and hash tests.
#pragma once

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/core/Protection.h"
#include "tests/support/TestSupport.h"

namespace cryptotest {

// Takes two digits per byte, so "0aff" gives 10 and 255; a single digit left at the end is
// ignored.
inline std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Writes two lower-case digits per byte, high half first, so 0xAF becomes "af" and FromHex can
// read the result back.
inline std::string ToHex(const uint8_t* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}
inline std::string ToHex(const std::vector<uint8_t>& v) {
  return ToHex(v.data(), v.size());
}

// Values wrap at 256: Sequence(250, 8) ends in 255, 0, 1.
inline std::vector<uint8_t> Sequence(int from, int count) {
  std::vector<uint8_t> v;
  for (int i = 0; i < count; ++i) v.push_back(static_cast<uint8_t>(from + i));
  return v;
}

// Keeps the low 8 bits of each draw; the same seed repeats the same bytes.
inline std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 g(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(g());
  return v;
}

// Encoding a text through the protection changes it; decoding gives it back.
template <class P>
void ExpectCodingRoundTrip(P& protection, std::string text) {
  // CodeBuffer works in place, so a copy is needed for comparison. The text must not be empty, or
  // the first check could not see a change.
  const std::string original = text;
  protection.CodeBuffer(text.data(), static_cast<int>(text.size()), qor::TPAction::paEncode);
  EXPECT_NE(text, original);
  protection.CodeBuffer(text.data(), static_cast<int>(text.size()), qor::TPAction::paDecode);
  EXPECT_EQ(text, original);
}

// Runs `openssl enc <args> -K <key> -nopad` over the bytes and returns what it wrote.
inline std::vector<uint8_t> OpensslEnc(const std::string& args, const std::vector<uint8_t>& key,
                                       const std::vector<uint8_t>& data) {
  // `args` must name the cipher and whatever else it needs, such as an IV. Padding is off, so a
  // block mode like CBC needs data in whole blocks. The files live in a scratch directory of this
  // call.
  testsupport::ScratchDir dir;
  testsupport::WriteFile(dir / "in", std::string(data.begin(), data.end()));
  const std::string cmd = "openssl enc " + args + " -nopad -K " + ToHex(key) + " -in " +
                          testsupport::Quote(dir / "in") + " -out " +
                          testsupport::Quote(dir / "out");
  const testsupport::CommandResult r = testsupport::RunCommand(cmd);
  EXPECT_EQ(r.status, 0) << cmd << "\n" << r.output;
  const std::string out = testsupport::ReadFile(dir / "out");
  return std::vector<uint8_t>(out.begin(), out.end());
}

}  // namespace cryptotest
