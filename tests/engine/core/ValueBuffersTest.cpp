/*
 * Checks how many bytes a value takes for its base type, how single values are copied into blocks
 * of the engine's memory manager, and how wide text changes case. The copies are held by
 * QorMemPtr, and the manager's running total is compared before and after, so a block that
 * outlives its owner or is left behind by a refused copy shows up. Where an exception is expected,
 * the statement after the call records a failure, so a call that simply returns is caught too.
 */
#include "engine/core/ValueBuffers.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/core/MemoryManager.h"
#include "engine/core/QorException.h"
#include "engine/core/TextEntries.h"

namespace qor {
namespace {

TEST(ValueBuffers, DataSizes) {
  // Narrow text and byte fields take fieldSize + 1 bytes and wide text (fieldSize + 1) * 2, so 10
  // gives 11 and 22. The other types ignore fieldSize, as 99 for an 8-bit integer shows. The last
  // two rows are the largest that fit in 32 bits: (1073741822 + 1) * 2 is 2147483646.
  const struct {
    TQorBaseFieldType type;
    int32_t fieldSize;
    int32_t size;
  } cases[] = {
      {bftChar, 10, 11},
      {bftVarchar, 0, 1},
      {bftWideChar, 10, 22},
      {bftWideVarchar, 10, 22},
      {bftBytes, 10, 11},
      {bftVarBytes, 10, 11},
      {bftSignedInt8, 99, 1},
      {bftUnsignedInt8, 0, 1},
      {bftSignedInt16, 0, 2},
      {bftUnsignedInt16, 0, 2},
      {bftLogical, 7, 2},
      {bftSignedInt32, 0, 4},
      {bftUnsignedInt32, 0, 4},
      {bftSingle, 0, 4},
      {bftDate, 0, 4},
      {bftTime, 0, 4},
      {bftSignedInt64, 0, 8},
      {bftDouble, 0, 8},
      {bftDateTime, 0, 8},
      {bftCurrency, 0, 8},
      {bftExtended, 0, 10},
      {bftBlob, 0, 10},
      {bftClob, 0, 10},
      {bftWideClob, 0, 10},
      {bftChar, 2147483646, 2147483647},
      {bftWideChar, 1073741822, 2147483646},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DataSizeOfBaseType(c.type, c.fieldSize), c.size) << int(c.type) << " " << c.fieldSize;
  // One step past those limits the size would overflow, as (1073741823 + 1) * 2 is 2147483648, so
  // the field size itself is refused.
  const struct {
    TQorBaseFieldType type;
    int32_t fieldSize;
    const char* message;
  } bad[] = {
      {bftUnknown, 0, "Unknown DataType: 'Unknown' - Native error: 30050"},
      {bftBFile, 0, "Unknown DataType: 'Unknown' - Native error: 30050"},
      {TQorBaseFieldType(99), 0, "Unknown DataType: 'Unknown' - Native error: 30050"},
      {bftChar, -1, "Field size out of range: -1 - Native error: 40001"},
      {bftChar, 2147483647, "Field size out of range: 2147483647 - Native error: 40001"},
      {bftWideVarchar, 1073741823, "Field size out of range: 1073741823 - Native error: 40001"},
  };
  for (const auto& c : bad) {
    try {
      DataSizeOfBaseType(c.type, c.fieldSize);
      ADD_FAILURE() << int(c.type);
    } catch (const EQorException& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
}

TEST(ValueBuffers, CopiesAreOwnedBlocks) {
  TQorMemoryManager& mm = EngineMemoryManager();
  const int64_t before = mm.TotalMemAllocated();
  int32_t size = -1;
  QorMemPtr<char> text(static_cast<char*>(CopyValueToNewBuffer(bftVarchar, "abc", size)));
  EXPECT_EQ(size, 4);
  EXPECT_EQ(mm.GetMemoryBufferSize(text.get()), 4);
  EXPECT_STREQ(text.get(), "abc");
  QorMemPtr<char16_t> wide(
      static_cast<char16_t*>(CopyValueToNewBuffer(bftWideChar, u"ação", size)));
  // Four characters and the terminator, two bytes each.
  EXPECT_EQ(size, 10);
  EXPECT_EQ(std::u16string(wide.get()), u"ação");
  // A wide text at an odd byte, as a record buffer may place it.
  alignas(2) uint8_t odd[12] = {0xFF, 'o', 0, 'k', 0, 0xE7, 0, 0, 0, 0xEE, 0xEE, 0xEE};
  QorMemPtr<uint8_t> shifted(
      static_cast<uint8_t*>(CopyValueToNewBuffer(bftWideVarchar, odd + 1, size)));
  // Three characters and the terminator; the 0xEE bytes after them must not be counted.
  EXPECT_EQ(size, 8);
  EXPECT_EQ(std::memcmp(shifted.get(), odd + 1, 8), 0);
  shifted.reset();
  const int64_t big = -5000000000;
  QorMemPtr<int64_t> number(
      static_cast<int64_t*>(CopyValueToNewBuffer(bftSignedInt64, &big, size)));
  EXPECT_EQ(size, 8);
  EXPECT_EQ(*number, big);
  const char bytes[] = "xyz";
  QorMemPtr<char> one(static_cast<char*>(CopyValueToNewBuffer(bftVarBytes, bytes, size)));
  // The call carries no length for byte values, and one byte is what it copies.
  EXPECT_EQ(size, 1);
  // The owners must let go before the total is read, since they would otherwise live to the end of
  // the test.
  text.reset();
  wide.reset();
  number.reset();
  one.reset();
  EXPECT_EQ(mm.TotalMemAllocated(), before);
  // Refusals allocate nothing.
  for (const auto& [type, value, code] : {std::tuple{bftBFile, (const void*)"x", 30050},
                                          std::tuple{bftUnknown, (const void*)nullptr, 30050},
                                          std::tuple{bftVarchar, (const void*)nullptr, 30054},
                                          std::tuple{bftDouble, (const void*)nullptr, 30054}}) {
    // A value no size can have, so the check after the call shows that a refusal leaves the output
    // argument alone.
    size = -1;
    try {
      CopyValueToNewBuffer(type, value, size);
      ADD_FAILURE() << int(type);
    } catch (const EQorException& e) {
      EXPECT_EQ(e.NativeError(), code);
    }
    EXPECT_EQ(size, -1);
  }
  EXPECT_EQ(mm.TotalMemAllocated(), before);
}

TEST(TextEntries, WideCaseKeepsLength) {
  EXPECT_EQ(WideStringUpperCase(u""), u"");
  EXPECT_EQ(WideStringUpperCase(u"abc"), u"ABC");
  // The sharp s has no single capital letter, so it stays as it is and the length does not change.
  EXPECT_EQ(WideStringUpperCase(u"ação ß"), u"AÇÃO ß");
  EXPECT_EQ(WideStringLowerCase(u"AÇÃO Ǆ"), u"ação ǆ");
}

}  // namespace
}  // namespace qor
