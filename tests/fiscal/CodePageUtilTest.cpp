#include "fiscal/CodePageUtil.h"

#include <gtest/gtest.h>

#include <random>

namespace fiscal {
namespace {

TEST(CodePageUtil, BytesBecomeTextByTheirEncoding) {
  const struct {
    std::string bytes;
    bool isUtf8;
    std::string text;
  } cases[] = {
      {"a\xC3\xA7\xC3\xA3o", true, "ação"},
      {"a\xE7\xE3o", false, "ação"},
      // Not UTF-8: the whole byte string is read through the code page, nothing is dropped.
      {"a\xE7\xE3o", true, "ação"},
      {"\xC3\x83\xE9", true, "Ãƒé"},
      {"\x80 \x9C", false, "€ œ"},
      {"", true, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(BytesParaTexto(c.bytes, c.isUtf8), c.text) << c.bytes;
  EXPECT_EQ(TextoParaUTF8("ação"), "a\xC3\xA7\xC3\xA3o");
  EXPECT_EQ(AnsiParaTexto("\xC3\xA9"), "Ã©");
  EXPECT_EQ(NormalizarParaAnsi("ação € ✓ 中 Œ"), "ação € ? ? Œ");
}

TEST(CodePageUtil, HexadecimalForms) {
  const struct {
    std::string text;
    std::string bytes;
  } cases[] = {
      {"  414243 \r\n", "ABC"},
      {"4G", " "},   // a pair that is not hexadecimal gives a space
      {"414", "A"},  // a lone last character is dropped
      {"ff00aB", std::string("\xFF\x00\xAB", 3)},
      {"4é41", " A"},  // pairs count characters, not bytes
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(HexParaBinario(c.text), c.bytes) << c.text;

  EXPECT_EQ(BinarioParaHex(std::string("\x00\xAB\xFF\x09", 4)), "00ABFF09");
  std::mt19937 rng(5);
  std::string all;
  for (int i = 0; i < 512; ++i) all.push_back(static_cast<char>(rng()));
  EXPECT_EQ(HexParaBinario(BinarioParaHex(all)), all);
}

TEST(CodePageUtil, HexEscapesAreDecoded) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"CN=Jo\\xC3\\xA3o", "CN=João"},
      {"\\xc3\\xa9 e \\xC3\\xA9", "é e é"},  // either case, every copy
      {"\\xZZ\\x42", "\\xZZB"},
      {"\\x\\xC3\\xA9", "\\xé"},  // a stray "\x" does not hide the escape behind it
      {"\\x5Cx41", "\\x41"},      // a decoded backslash does not start another escape
      {"fim \\x4", "fim \\x4"},
      {"fim \\x", "fim \\x"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodificarEscapesHex(c.in), c.out) << c.in;
}

TEST(CodePageUtil, ScramblingKeepsItsByteRule) {
  // Stored passwords were written with this exact rule: XOR with the key cycled from its first
  // byte, a byte equal to its key byte kept as it is.
  const std::string data("\x01\x02\x03\x04\x05", 5);
  const std::string key("\x03\x01", 2);
  const std::string scrambled = EmbaralharComChave(data, key);
  EXPECT_EQ(scrambled, std::string("\x02\x03\x03\x05\x06", 5));
  EXPECT_EQ(EmbaralharComChave(scrambled, key), data);

  EXPECT_EQ(EmbaralharComChave("senha", ""), "senha");
  EXPECT_EQ(EmbaralharComChave("", "chave"), "");
  EXPECT_EQ(EmbaralharComChave("abc", "abc"), "abc");
  // A 0 byte comes back as the key byte of its position.
  EXPECT_EQ(EmbaralharComChave(EmbaralharComChave(std::string("a\0b", 3), "xyz"), "xyz"), "ayb");

  std::mt19937 rng(9);
  for (int round = 0; round < 200; ++round) {
    std::string password, k;
    for (size_t i = 1 + rng() % 40; i > 0; --i)
      password.push_back(static_cast<char>(1 + rng() % 255));
    for (size_t i = 1 + rng() % 12; i > 0; --i) k.push_back(static_cast<char>(1 + rng() % 255));
    const std::string s = EmbaralharComChave(password, k);
    ASSERT_EQ(s.size(), password.size());
    EXPECT_EQ(s.find('\0'), std::string::npos);
    EXPECT_EQ(EmbaralharComChave(s, k), password);
  }
}

}  // namespace
}  // namespace fiscal
