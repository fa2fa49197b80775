/*
 * Turns byte strings into Base64 text and back; the decoder's reverse table is built from the
 * encoder's alphabet at compile time, so the two cannot disagree.
 */
#include "platform/rtl/Base64.h"

#include <array>
#include <cstdint>

namespace rtl {

namespace {

constexpr char kAlfabeto[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> MontarValores() {
  std::array<int8_t, 256> valores{};
  // -1 marks bytes outside the alphabet, since 0 is the value of 'A'.
  for (auto& v : valores) v = -1;
  for (int i = 0; i < 64; ++i)
    valores[static_cast<unsigned char>(kAlfabeto[i])] = static_cast<int8_t>(i);
  return valores;
}

constexpr std::array<int8_t, 256> kValores = MontarValores();

}  // namespace

std::string CodificarBase64(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    // Without the uint8_t casts, a signed char above 0x7F would spread its sign over the other
    // bytes.
    uint32_t n = (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8) |
                 uint8_t(bytes[i + 2]);
    out += kAlfabeto[(n >> 18) & 63];
    out += kAlfabeto[(n >> 12) & 63];
    out += kAlfabeto[(n >> 6) & 63];
    out += kAlfabeto[n & 63];
  }
  size_t resto = bytes.size() - i;
  if (resto > 0) {
    // One byte left, "M" (0x4D), gives indices 19 and 16, hence "TQ==".
    uint32_t n = uint32_t(uint8_t(bytes[i])) << 16;
    if (resto == 2) n |= uint32_t(uint8_t(bytes[i + 1])) << 8;
    out += kAlfabeto[(n >> 18) & 63];
    out += kAlfabeto[(n >> 12) & 63];
    out += resto == 2 ? kAlfabeto[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string DecodificarBase64(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  uint32_t acumulado = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=') break;
    int v = kValores[static_cast<unsigned char>(c)];
    if (v < 0) continue;
    // Never cleared: bits already written shift out of the top, and the mask below drops them.
    acumulado = (acumulado << 6) | uint32_t(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acumulado >> bits) & 0xFF);
    }
  }
  return out;
}

}  // namespace rtl
