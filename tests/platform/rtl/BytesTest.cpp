/*
 * Pins the byte-order helpers with literal values: reads at an offset into a string, appends to a
 * string, and writes and reads through a raw pointer. Reads from a string that would run past its
 * end must throw.
 */
#include "platform/rtl/Bytes.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace rtl {
namespace {

TEST(Bytes, ReadsAndWritesBothOrders) {
  const std::string data("\x01\x02\x03\x04\x05\x06\x07\x08\xff", 9);
  EXPECT_EQ(ReadLE<uint8_t>(data, 8), 0xffu);
  EXPECT_EQ(ReadLE<uint16_t>(data, 0), 0x0201u);
  EXPECT_EQ(ReadBE<uint16_t>(data, 0), 0x0102u);
  EXPECT_EQ(ReadLE<uint32_t>(data, 1), 0x05040302u);
  EXPECT_EQ(ReadBE<uint32_t>(data, 5), 0x060708ffu);
  EXPECT_EQ(ReadLE<uint64_t>(data, 0), 0x0807060504030201u);
  EXPECT_EQ(ReadBE<uint64_t>(data, 1), 0x02030405060708ffu);

  std::string out;
  AppendLE<uint16_t>(out, 0xbeef);
  AppendBE<uint32_t>(out, 0xcafef00d);
  AppendLE<uint64_t>(out, 0x0102030405060708u);
  EXPECT_EQ(out, std::string("\xef\xbe\xca\xfe\xf0\x0d\x08\x07\x06\x05\x04\x03\x02\x01", 14));
  EXPECT_EQ(ReadBE<uint32_t>(out, 2), 0xcafef00du);

  unsigned char b[8];
  WriteBE<uint64_t>(b, 0x8877665544332211u);
  EXPECT_EQ(ReadBE<uint64_t>(b), 0x8877665544332211u);
  EXPECT_EQ(ReadLE<uint64_t>(b), 0x1122334455667788u);
  // Being a static_assert, this also requires the pointer read to work in a constant expression.
  static_assert(ReadBE<uint16_t>(std::array<unsigned char, 2>{0xab, 0xcd}.data()) == 0xabcd);
}

TEST(Bytes, ReadsPastTheEndAreRefused) {
  const std::string data("\x01\x02\x03", 3);
  // The two huge offsets wrap when the width is added: size_t(-1) + 4 is 3, which would pass a
  // plain "offset + width <= size" test.
  for (size_t offset : {size_t{0}, size_t{2}, size_t{3}, size_t(-1), size_t(-2)})
    EXPECT_THROW(ReadLE<uint32_t>(data, offset), std::out_of_range) << offset;
  EXPECT_EQ(ReadBE<uint16_t>(data, 1), 0x0203u);
  EXPECT_THROW(ReadBE<uint16_t>(data, 2), std::out_of_range);
}

}  // namespace
}  // namespace rtl
