/*
 * Holds the Base64 encoder and decoder against Python's base64 module on prefixes of one byte
 * pattern, then pins how the decoder treats foreign characters, padding and leftover characters.
 */
#include "platform/rtl/Base64.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/PythonOracle.h"

namespace rtl {
namespace {

TEST(Base64, MatchesPythonOnEveryLengthAndByte) {
  std::string bytes;
  // The step 37 is odd, so the first 256 bytes take each byte value once; the prefix lengths 0 to
  // 300 cover the three possible remainders modulo 3.
  for (int i = 0; i < 300; ++i) bytes += static_cast<char>((i * 37 + 11) & 0xff);
  std::string expected = testsupport::RunPython(
      "import base64, sys\n"
      "data = sys.stdin.buffer.read()\n"
      "for n in range(len(data) + 1):\n"
      "    print(base64.b64encode(data[:n]).decode())\n",
      bytes);
  const auto lines = testsupport::Lines(expected);
  ASSERT_EQ(lines.size(), bytes.size() + 1);
  for (size_t n = 0; n <= bytes.size(); ++n) {
    ASSERT_EQ(CodificarBase64(bytes.substr(0, n)), lines[n]) << n;
    ASSERT_EQ(DecodificarBase64(lines[n]), bytes.substr(0, n)) << n;
  }
}

TEST(Base64, DecodingSkipsForeignCharactersAndStopsAtPadding) {
  const struct {
    const char* text;
    std::string bytes;
  } cases[] = {
      {"TWFu", "Man"},  {"TW\r\nFu", "Man"}, {" T W F u ", "Man"},
      {"TWE=", "Ma"},   {"TQ==", "M"},       {"TQ==TWFu", "M"},  // nothing after the first "="
      {"TWFuT", "Man"},  // a lone trailing character carries no byte
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodificarBase64(c.text), c.bytes) << c.text;
}

}  // namespace
}  // namespace rtl
