// Fixed-width unsigned integers in little- and big-endian byte order. Reads and writes at a
// pointer leave bounds to the caller; the string_view reads check them (std::out_of_range), for
// lengths and offsets taken from untrusted input.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace rtl {

template <std::unsigned_integral T>
constexpr T ReadLE(const unsigned char* p) {
  T v = 0;
  for (size_t i = 0; i < sizeof(T); ++i) v = static_cast<T>(v | (static_cast<T>(p[i]) << (8 * i)));
  return v;
}

template <std::unsigned_integral T>
constexpr T ReadBE(const unsigned char* p) {
  T v = 0;
  for (size_t i = 0; i < sizeof(T); ++i) v = static_cast<T>((static_cast<uint64_t>(v) << 8) | p[i]);
  return v;
}

template <std::unsigned_integral T>
constexpr void WriteLE(unsigned char* p, T v) {
  for (size_t i = 0; i < sizeof(T); ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

template <std::unsigned_integral T>
constexpr void WriteBE(unsigned char* p, T v) {
  for (size_t i = 0; i < sizeof(T); ++i)
    p[i] = static_cast<unsigned char>(v >> (8 * (sizeof(T) - 1 - i)));
}

namespace detail {
inline const unsigned char* BytesAt(std::string_view data, size_t offset, size_t width) {
  if (offset > data.size() || data.size() - offset < width)
    throw std::out_of_range("byte read past the end");
  return reinterpret_cast<const unsigned char*>(data.data()) + offset;
}
}  // namespace detail

// The integer at `offset` of a byte string; std::out_of_range when it does not fit.
template <std::unsigned_integral T>
T ReadLE(std::string_view data, size_t offset) {
  return ReadLE<T>(detail::BytesAt(data, offset, sizeof(T)));
}

template <std::unsigned_integral T>
T ReadBE(std::string_view data, size_t offset) {
  return ReadBE<T>(detail::BytesAt(data, offset, sizeof(T)));
}

// Appends the integer's bytes to a byte string.
template <std::unsigned_integral T>
void AppendLE(std::string& out, T v) {
  unsigned char b[sizeof(T)];
  WriteLE(b, v);
  out.append(reinterpret_cast<const char*>(b), sizeof b);
}

template <std::unsigned_integral T>
void AppendBE(std::string& out, T v) {
  unsigned char b[sizeof(T)];
  WriteBE(b, v);
  out.append(reinterpret_cast<const char*>(b), sizeof b);
}

}  // namespace rtl
