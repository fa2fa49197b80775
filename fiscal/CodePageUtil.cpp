/*
 * Turns bytes into the UTF-8 strings that serve as text here, and reads or writes bytes spelled in
 * hexadecimal. BytesParaTexto picks between the two decoders, which share the Windows-1252
 * conversion. Both hexadecimal readers rely on HexValue and its -1 for a bad digit. No function
 * keeps state between calls.
 */
#include "fiscal/CodePageUtil.h"

#include "platform/rtl/Text.h"

namespace fiscal {
namespace {

int HexValue(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  return -1;
}

}  // namespace

std::string TextoParaUTF8(std::string_view text) {
  return std::string(text);
}

std::string UTF8ParaTexto(std::string_view bytes) {
  // Validity is tested first, so bytes that fit both readings count as UTF-8: C3 A9 gives one é,
  // not two characters.
  if (rtl::IsValidUtf8(bytes)) return std::string(bytes);
  return rtl::Cp1252ToUtf8(bytes);
}

std::string AnsiParaTexto(std::string_view bytes) {
  return rtl::Cp1252ToUtf8(bytes);
}

std::string BytesParaTexto(std::string_view bytes, bool isUtf8) {
  return isUtf8 ? UTF8ParaTexto(bytes) : AnsiParaTexto(bytes);
}

std::string NormalizarParaAnsi(std::string_view text) {
  return rtl::Cp1252ToUtf8(rtl::Utf8ToCp1252(text));
}

std::string HexParaBinario(std::string_view text) {
  // Pairs are counted in characters, so a non-ASCII character is one (bad) digit.
  const std::u32string digits = rtl::Utf8Decode(rtl::Trim(text));
  std::string out;
  out.reserve(digits.size() / 2);
  for (size_t i = 0; i + 1 < digits.size(); i += 2) {
    const int hi = HexValue(digits[i]);
    const int lo = HexValue(digits[i + 1]);
    // The pair 4A gives 4 * 16 + 10 = 74, the letter J; the pair 4G gives a blank, so later pairs
    // keep their place in the output.
    out.push_back(hi < 0 || lo < 0 ? ' ' : static_cast<char>(hi * 16 + lo));
  }
  return out;
}

std::string BinarioParaHex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
  return out;
}

std::string DecodificarEscapesHex(std::string_view bytes) {
  std::string s(bytes);
  size_t p = s.find("\\x");
  while (p != std::string::npos) {
    const int hi = p + 2 < s.size() ? HexValue(static_cast<unsigned char>(s[p + 2])) : -1;
    const int lo = p + 3 < s.size() ? HexValue(static_cast<unsigned char>(s[p + 3])) : -1;
    if (hi >= 0 && lo >= 0) {
      // Every copy of this escape goes at once; the string shrinks, so the loop ends.
      s = rtl::StringReplace(s, s.substr(p, 4), std::string(1, static_cast<char>(hi * 16 + lo)));
      // Starts past the byte just written, so a decoded backslash at p cannot open a new escape
      // with the characters after it.
      p = s.find("\\x", p + 1);
    } else {
      // Look again right after this "\x": its two characters may start a real escape.
      p = s.find("\\x", p + 2);
    }
  }
  return s;
}

std::string EmbaralharComChave(std::string_view data, std::string_view key) {
  if (data.empty() || key.empty()) return std::string(data);
  std::string out(data);
  for (size_t i = 0; i < out.size(); ++i) {
    const char x = static_cast<char>(out[i] ^ key[i % key.size()]);
    // Under key byte 41 hex, data 0 becomes 41, and a second pass keeps 41 because the XOR gives
    // 0; the 0 does not come back.
    if (x != 0) out[i] = x;
  }
  return out;
}

}  // namespace fiscal
