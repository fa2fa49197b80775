/*
 * Checks how typed value buffers are converted, compared and parsed: the common type of two types,
 * casts into new blocks, in-place numeric casts, comparisons with nulls and locales, and SQL date
 * and time literals. Small builders make each operand as raw bytes with a type tag, and Cast runs
 * one conversion and returns the result's bytes, so expected and actual values are compared byte
 * for byte. Many expected texts depend on the process's format settings, which use a decimal comma
 * unless a test swaps them. Memory totals taken before and after a table of casts show that
 * neither success nor failure leaves a block behind.
 */
#include "engine/core/ValueConversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <vector>

#include "engine/core/MemoryManager.h"
#include "engine/core/QorException.h"
#include "engine/core/TextEntries.h"
#include "platform/locale/WideText.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/FormatSettings.h"
#include "platform/rtl/Text.h"

namespace qor {
namespace {

// A typed value buffer built for a test.
struct Buf {
  TQorBaseFieldType type;
  // The value's whole image; for a text this includes the terminator, so a cast that drops it does
  // not compare equal.
  std::string bytes;
};

// Narrow texts are held in code page 1252, so an accented letter written here as two UTF-8 bytes
// becomes one byte in the buffer.
Buf A(const char* utf8, TQorBaseFieldType t = bftVarchar) {
  return {t, rtl::Utf8ToCp1252(utf8) + '\0'};
}
// Copies size() + 1 units so that the two-byte terminator is part of the image.
Buf W(const char* utf8, TQorBaseFieldType t = bftWideVarchar) {
  const std::u16string w = locale::Utf8ToUtf16(utf8);
  return {t, std::string(reinterpret_cast<const char*>(w.c_str()), (w.size() + 1) * 2)};
}
// The width comes from T alone and nothing checks it against the type tag, so the caller must pass
// a value of the width the tag calls for, as in int16_t(7) for bftSignedInt16.
template <class T>
Buf N(TQorBaseFieldType t, T v) {
  return {t, std::string(reinterpret_cast<const char*>(&v), sizeof v)};
}
// Only the 10 bytes that carry the 80-bit value are taken. A long double is usually stored with
// padding after them, whose content is not fixed and would spoil a byte comparison.
Buf Ext(long double v) {
  return {bftExtended, std::string(reinterpret_cast<const char*>(&v), 10)};
}
// The day number comes first, then the milliseconds since midnight: half a day is 43200000.
Buf DTm(int32_t d, int32_t t) {
  return N(bftDateTime, TQorDateTime{d, t});
}
// True is written as -1 in 16 bits. Comparisons also take other nonzero values as true, which the
// Comparisons test covers with a 1.
Buf Bool(bool v) {
  return N(bftLogical, int16_t(v ? -1 : 0));
}
int32_t Day(int y, int m, int d) {
  return TDateTimeToQorDate(rtl::EncodeDate(y, m, d));
}

// Runs one cast and returns a copy of its result, while the block itself is released on return. It
// also checks that the reported size is the size of the block, so a cast that allocates more than
// it reports fails even when its bytes are right. A sourceSize of -1 gives no explicit length; the
// CLOB cases pass one.
std::string Cast(const Buf& b, TQorBaseFieldType dest, int32_t sourceSize = -1) {
  int32_t size = -1;
  QorMemPtr<char> out(
      static_cast<char*>(CastValueBuffer(b.bytes.data(), sourceSize, b.type, size, dest)));
  EXPECT_EQ(EngineMemoryManager().GetMemoryBufferSize(out.get()), size);
  return std::string(out.get(), size_t(size));
}

// Maps the short names used in the fixture tables to base types. The dash stands for a pair
// without a common type. Lookups go through at(), so a name that is not listed here throws instead
// of passing as some type.
std::map<std::string, TQorBaseFieldType> Abbreviations() {
  return {{"C", bftChar},
          {"WC", bftWideChar},
          {"V", bftVarchar},
          {"WV", bftWideVarchar},
          {"I8", bftSignedInt8},
          {"I16", bftSignedInt16},
          {"I32", bftSignedInt32},
          {"I64", bftSignedInt64},
          {"U8", bftUnsignedInt8},
          {"U16", bftUnsignedInt16},
          {"U32", bftUnsignedInt32},
          {"S", bftSingle},
          {"D", bftDouble},
          {"E", bftExtended},
          {"Da", bftDate},
          {"Ti", bftTime},
          {"DT", bftDateTime},
          {"Cl", bftClob},
          {"WCl", bftWideClob},
          {"L", bftLogical},
          {"Cu", bftCurrency},
          {"-", bftUnknown}};
}

// The two 21x21 tables of common types, kept as fixtures.
TEST(ValueConversion, CommonTypeTables) {
  // The same check runs over both files; they differ in the forComparison flag, because a pair may
  // have one common type for a result and another for a comparison.
  const auto abbr = Abbreviations();
  for (const auto& [file, forComparison] :
       {std::pair{"result_types.txt", false}, std::pair{"result_types_comparison.txt", true}}) {
    std::ifstream in(std::string(TRELM_TEST_DIR) + "/fixtures/" + file);
    ASSERT_TRUE(in) << file;
    std::vector<std::vector<std::string>> rows;
    for (std::string line; std::getline(in, line);) {
      // Blank lines and lines starting with # do not count as rows, so the row count below covers
      // the table alone.
      if (line.empty() || line[0] == '#') continue;
      std::istringstream words(line);
      rows.emplace_back();
      for (std::string w; words >> w;) rows.back().push_back(w);
    }
    // One heading row and 21 rows of types. These are assertions that stop the test, since the
    // loops below index by these sizes.
    ASSERT_EQ(rows.size(), 22u);
    const std::vector<std::string>& columns = rows[0];
    ASSERT_EQ(columns.size(), 21u);
    int cells = 0;
    for (size_t r = 1; r < rows.size(); ++r) {
      ASSERT_EQ(rows[r].size(), 22u);
      for (size_t c = 0; c < 21; ++c) {
        // The first word of a row is its own type, which moves the cell for column c to position c
        // + 1. The row gives the left operand and the column the right one.
        EXPECT_EQ(GetResultBaseFieldType(abbr.at(rows[r][0]), abbr.at(columns[c]), forComparison),
                  abbr.at(rows[r][c + 1]))
            << file << ": " << rows[r][0] << " with " << columns[c];
        ++cells;
      }
    }
    // 21 * 21 cells, so a loop that skipped part of the table could not pass unnoticed.
    EXPECT_EQ(cells, 441);
  }
  // These types have no common type with the others or with themselves, on either side and with
  // either flag value shown here.
  for (TQorBaseFieldType none : {bftUnknown, bftBlob, bftBytes, bftVarBytes, bftBFile}) {
    for (int t = 0; t <= bftBFile; ++t) {
      EXPECT_EQ(GetResultBaseFieldType(none, TQorBaseFieldType(t), true), bftUnknown);
      EXPECT_EQ(GetResultBaseFieldType(TQorBaseFieldType(t), none, false), bftUnknown);
    }
  }
  // The order of operands counts: Smallint with Word gives Word, but Word with Smallint gives
  // Integer. The flag counts as well, as the two Guid and TimeStamp lines show, and a memo has no
  // common type with an integer.
  EXPECT_EQ(GetResultAdvancedFieldType(aftAutoInc, aftInteger, false), aftAutoInc);
  EXPECT_EQ(GetResultAdvancedFieldType(aftSmallint, aftWord, false), aftWord);
  EXPECT_EQ(GetResultAdvancedFieldType(aftWord, aftSmallint, false), aftInteger);
  EXPECT_EQ(GetResultAdvancedFieldType(aftGuid, aftTimeStamp, true), aftTimeStamp);
  EXPECT_EQ(GetResultAdvancedFieldType(aftGuid, aftTimeStamp, false), aftGuid);
  EXPECT_EQ(GetResultAdvancedFieldType(aftMemo, aftInteger, false), aftUnknown);
}

// Conversions that succeed, under the process's Brazilian settings ("," decimals).
TEST(ValueConversion, CastsUnderCommaDecimals) {
  // The expected texts below are written for a decimal comma, so the test stops here under other
  // settings.
  ASSERT_EQ(rtl::FormatSettings().DecimalSeparator, ',');
  const int32_t jan31 = Day(2024, 1, 31);
  // Narrowing between integers keeps the low bits: 300 becomes 44 (300 - 256), and the text
  // "70000" becomes 4464 (70000 - 65536). Reals are cut towards zero when they become integers, so
  // 2.9 gives 2 and -2.9 gives -2. Texts read as floating point use a point whatever the settings
  // say, while money uses the process's separator; hence "1.5" for a double but "1,5" for
  // currency.
  const struct {
    // Dates count days and times count milliseconds, so the same number means different things by
    // type. A date of 100000000 made a time is taken as milliseconds and wraps to 13600000
    // (100000000 - 86400000), while a time stamp of 700000 days and 43200000 ms made a real is
    // 700000.5.
    Buf from;
    TQorBaseFieldType to;
    // Only the bytes of the expected buffer are compared; its type tag is there because the
    // builders need one. An empty date, or a time of zero, is expected as an empty text, which is
    // still one terminator byte.
    Buf expected;
  } cases[] = {
      {N(bftSignedInt32, int32_t(300)), bftUnsignedInt8, N(bftUnsignedInt8, uint8_t(44))},
      {N(bftSignedInt32, int32_t(-1)), bftUnsignedInt16, N(bftUnsignedInt16, uint16_t(65535))},
      {N(bftSignedInt8, int8_t(-2)), bftUnsignedInt32, N(bftUnsignedInt32, uint32_t(0xFFFFFFFE))},
      {N(bftUnsignedInt32, uint32_t(0xFFFFFFFF)), bftSignedInt64,
       N(bftSignedInt64, int64_t(4294967295))},
      {N(bftSignedInt64, int64_t(-5000000000)), bftVarchar, A("-5000000000")},
      {N(bftSignedInt16, int16_t(7)), bftDateTime, DTm(7, 0)},
      {N(bftSignedInt16, int16_t(7)), bftTime, N(bftTime, int32_t(7))},
      {N(bftSignedInt32, int32_t(0)), bftLogical, Bool(false)},
      {N(bftDouble, 2.9), bftSignedInt32, N(bftSignedInt32, int32_t(2))},
      {N(bftDouble, -2.9), bftSignedInt32, N(bftSignedInt32, int32_t(-2))},
      {N(bftDouble, 1.5), bftVarchar, A("1,5")},
      {N(bftDouble, 1.5), bftWideChar, W("1,5")},
      {N(bftDouble, 1e20), bftVarchar, A("1E20")},
      {N(bftDouble, 86400001.7), bftTime, N(bftTime, int32_t(1))},
      {N(bftDouble, 700000.25), bftDateTime, DTm(700000, 21600000)},
      // A negative number of days is as many days back: the whole days before it, then the time.
      {N(bftDouble, -0.25), bftDateTime, DTm(-1, 64800000)},
      {N(bftDouble, -1.5), bftDateTime, DTm(-2, 43200000)},
      {N(bftDouble, -3.0), bftDateTime, DTm(-3, 0)},
      {N(bftSingle, 0.5f), bftExtended, Ext(0.5L)},
      {Ext(2.5L), bftCurrency, N(bftCurrency, 2.5)},
      // A real becomes money as a text's amount does: four decimals, half to even.
      {N(bftDouble, 1.23456), bftCurrency, N(bftCurrency, 1.2346)},
      {N(bftDouble, -0.30000000000000004), bftCurrency, N(bftCurrency, -0.3)},
      {Ext(2.00005L), bftCurrency, N(bftCurrency, 2.0)},
      // The whole amounts at both ends of money's range.
      {N(bftSignedInt64, int64_t(922337203685477)), bftCurrency, N(bftCurrency, 922337203685477.0)},
      {N(bftSignedInt64, int64_t(-922337203685477)), bftCurrency,
       N(bftCurrency, -922337203685477.0)},
      {A("1.5"), bftDouble, N(bftDouble, 1.5)},
      {A("-1.5e3"), bftSingle, N(bftSingle, -1500.0f)},
      {W("1.5"), bftExtended, Ext(1.5L)},
      {A(" 42 "), bftSignedInt16, N(bftSignedInt16, int16_t(42))},
      {A("70000"), bftSignedInt16, N(bftSignedInt16, int16_t(4464))},
      {A("9223372036854775807"), bftSignedInt64, N(bftSignedInt64, INT64_MAX)},
      {A("1,5"), bftCurrency, N(bftCurrency, 1.5)},
      {A("true"), bftLogical, Bool(true)},
      {A("1"), bftLogical, Bool(true)},
      {A("FALSE"), bftLogical, Bool(false)},
      {A("0"), bftLogical, Bool(false)},
      {W("True"), bftLogical, Bool(true)},
      {A("ação"), bftWideVarchar, W("ação")},
      {W("ação €"), bftChar, A("ação €", bftChar)},
      {W("α"), bftVarchar, A("?")},
      {A("ab"), bftBlob, {bftBlob, std::string("ab\0", 3)}},
      {W("ab"), bftBlob, {bftBlob, std::string("a\0b\0\0\0", 6)}},
      {A("2024-01-31 10:20:30"), bftDate, N(bftDate, jan31)},
      {A("2024-01-31"), bftDateTime, DTm(jan31, 0)},
      {A("31/01/2024"), bftDate, N(bftDate, jan31)},
      {A("10:20:30"), bftTime, N(bftTime, int32_t(37230000))},
      {W("31/01/2024 10:20:30"), bftDateTime, DTm(jan31, 37230000)},
      {N(bftDate, jan31), bftVarchar, A("31/01/2024")},
      {N(bftDate, EmptyQorDate), bftVarchar, A("")},
      {N(bftDate, EmptyQorDate), bftLogical, Bool(false)},
      {N(bftDate, int32_t(700000)), bftTime, N(bftTime, int32_t(700000))},
      {N(bftDate, int32_t(100000000)), bftTime, N(bftTime, int32_t(13600000))},
      {N(bftDate, jan31), bftDouble, N(bftDouble, double(jan31))},
      {N(bftDate, jan31), bftDateTime, DTm(jan31, 0)},
      {N(bftTime, int32_t(0)), bftVarchar, A("")},
      {N(bftTime, int32_t(37230000)), bftWideVarchar, W("10:20:30")},
      {N(bftTime, int32_t(5)), bftDateTime, DTm(EmptyQorDate, 5)},
      {N(bftTime, int32_t(5)), bftDate, N(bftDate, int32_t(5))},
      {DTm(700000, 43200000), bftDouble, N(bftDouble, 700000.5)},
      {DTm(700000, 43200000), bftSingle, N(bftSingle, 700000.5f)},
      {DTm(700000, 43200000), bftExtended, Ext(700000.5L)},
      {DTm(700000, 43200000), bftCurrency, N(bftCurrency, 700000.5)},
      {DTm(EmptyQorDate, 43200000), bftDouble, N(bftDouble, 0.5)},
      {DTm(jan31, 37230000), bftVarchar, A("31/01/2024 10:20:30")},
      {DTm(EmptyQorDate, 0), bftVarchar, A("")},
      {DTm(EmptyQorDate, 0), bftLogical, Bool(false)},
      {DTm(jan31, 7), bftSignedInt32, N(bftSignedInt32, jan31)},
      {N(bftCurrency, 1234.5), bftVarchar, A("1234,5")},
      {N(bftCurrency, -0.0001), bftVarchar, A("-0,0001")},
      {N(bftCurrency, 3.0), bftWideChar, W("3")},
      {N(bftCurrency, -2.7), bftSignedInt8, N(bftSignedInt8, int8_t(-2))},
      {Bool(true), bftVarchar, A("True")},
      {Bool(false), bftWideChar, W("False")},
      {Bool(true), bftDouble, N(bftDouble, 1.0)},
      {Bool(true), bftSignedInt64, N(bftSignedInt64, int64_t(1))},
      {A("abcdef", bftClob), bftVarchar, A("abcdef")},
      {A("12", bftClob), bftSignedInt64, N(bftSignedInt64, int64_t(12))},
      {W("ação", bftWideClob), bftVarchar, A("ação")},
  };
  // Taken after the table is built. Cast releases each result, so the total must be back at this
  // figure after the loop.
  const int64_t before = EngineMemoryManager().TotalMemAllocated();
  for (const auto& c : cases) {
    SCOPED_TRACE(BaseFieldTypeToSQLName(c.from.type) + " to " + BaseFieldTypeToSQLName(c.to) +
                 " of expected " + c.expected.bytes);
    EXPECT_EQ(Cast(c.from, c.to), c.expected.bytes);
  }
  // A CLOB's text is its first SourceSize bytes.
  EXPECT_EQ(Cast(A("abcdef", bftClob), bftVarchar, 3), std::string("abc\0", 4));
  // The source size is in bytes, not characters: 4 bytes are two wide characters, and the result
  // adds its own terminator to make 6.
  EXPECT_EQ(Cast(W("abcdef", bftWideClob), bftWideChar, 4), std::string("a\0b\0\0\0", 6));
  EXPECT_EQ(EngineMemoryManager().TotalMemAllocated(), before);
}

// A number made a time is a count of milliseconds brought into one day, as time arithmetic
// brings it: a count past a day wraps and a negative one is that far before midnight (a time
// outside the day showed and compared as another time).
TEST(ValueConversion, NumbersMadeTimesStayWithinTheDay) {
  // One day is 86400000 ms. An hour before midnight is -3600000 + 86400000 = 82800000, and
  // 4000000000 leaves 25600000 after 46 whole days. Reals are cut towards zero before they wrap:
  // -1.5 becomes -1 and then 86399999, and 86400000.0 is a whole day, which leaves 0.
  const struct {
    Buf from;
    int32_t time;
  } cases[] = {
      {N(bftSignedInt32, int32_t(-3600000)), 82800000},
      {N(bftSignedInt32, int32_t(-1)), 86399999},
      {N(bftSignedInt32, int32_t(90000000)), 3600000},
      {N(bftSignedInt64, int64_t(-86400000) * 3 - 1000), 86399000},
      {N(bftUnsignedInt32, uint32_t(4000000000u)), 25600000},
      {N(bftSignedInt16, int16_t(-5)), 86399995},
      {N(bftDouble, -3600000.9), 82800000},
      {N(bftDouble, -1.5), 86399999},
      {N(bftDouble, 86400000.0), 0},
      {N(bftDate, EmptyQorDate), 12516352},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(BaseFieldTypeToSQLName(c.from.type) + " to time " + std::to_string(c.time));
    EXPECT_EQ(Cast(c.from, bftTime), N(bftTime, c.time).bytes);
  }
}

// A time stamp made a real and back is the same time stamp, to the millisecond: the real's
// time is rounded, not cut (16:48 is 0.7 of a day, stored a hair below it, and came back as
// 16:47:59.999), before 1899-12-30 and at the ends of the calendar too.
TEST(ValueConversion, TimeStampsComeBackWholeFromAReal) {
  // 0.7 * 86400000 is 60480000, which is 16:48. In the next line -0.3 is day -1 plus the same 0.7,
  // since the time part of a stamp is not negative.
  EXPECT_EQ(Cast(N(bftDouble, 737425.7), bftDateTime), DTm(737425, 60480000).bytes);
  EXPECT_EQ(Cast(N(bftDouble, -0.3), bftDateTime), DTm(-1, 60480000).bytes);
  // The fraction is less than a hundredth of a millisecond short of a full day, so it rounds to
  // 86400000, which has to carry into the next day; a time of 86400000 would lie outside the day.
  EXPECT_EQ(Cast(N(bftDouble, 5.9999999999999), bftDateTime), DTm(6, 0).bytes);
  // The last millisecond and the last second of a day are where rounding could spill over into the
  // next one, and 1 is the smallest time above midnight.
  std::vector<int32_t> times = {86399999, 86399000, 1};
  // The step is 21599 by integer division, one short of 21.6 seconds, so the samples fall on
  // changing milliseconds rather than on whole seconds. It adds 4001 times to the three above.
  for (int32_t ms = 0; ms < 86400000; ms += 86399999 / 4000) times.push_back(ms);
  // An ordinary day, the day before the zero day of rtl::TDateTime, where its numbers turn
  // negative, and the first and last days of the calendar. The real's precision is weakest where
  // the day number is largest, so the ends matter.
  for (const int32_t day : {Day(2020, 1, 1), Day(1899, 12, 29), Day(1, 1, 1), Day(9999, 12, 31)}) {
    for (const int32_t ms : times) {
      const Buf stamp = DTm(day, ms);
      for (const TQorBaseFieldType real : {bftDouble, bftExtended}) {
        // The bytes of the first cast are used unchanged as the source of the second, so nothing
        // is rounded in between.
        const Buf asReal{real, Cast(stamp, real)};
        // An assertion that stops at the first miss, since this runs 4 * 4004 * 2 = 32032 times
        // and a general error would fill the log.
        ASSERT_EQ(Cast(asReal, bftDateTime), stamp.bytes) << day << " " << ms;
      }
    }
  }
}

// A text's amount becomes money rounded from its own digits, half to even, as the dataset
// fields read it: through the double nearest it, "0,00015" lay a hair below the half and
// "0,00025" a hair above it.
TEST(ValueConversion, TextAmountsBecomeMoneyFromTheirOwnDigits) {
  ASSERT_EQ(rtl::FormatSettings().DecimalSeparator, ',');
  // Counted in ten-thousandths, "0,00015" is 1.5 and goes to 2, "0,00025" is 2.5 and also goes to
  // 2, and "-0,00035" is -3.5 and goes to -4. "2,000050001" lies just above a half, so it rounds
  // up to 2.0001 although the digit before it is even. The exponent form of 0,00015 gives 0.0001
  // instead, because it passes through a double just below the half.
  const struct {
    Buf from;
    double amount;
  } cases[] = {
      {A("0,00015"), 0.0002},     {A("1,00015"), 1.0002},
      {A("0,00025"), 0.0002},     {A("-0,00035"), -0.0004},
      {A("2,000050001"), 2.0001}, {W(" 1,00005 "), 1.0},
      {A("-,5"), -0.5},           {A("+12345678,12345"), 12345678.1234},
      {A("1,5E-4"), 0.0001},  // with an exponent the number is read first
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from.bytes);
    EXPECT_EQ(Cast(c.from, bftCurrency), N(bftCurrency, c.amount).bytes);
  }
}

// Money shows every digit it holds and its text reads back as the same value: the ends of its
// range (kept as the doubles nearest them, a hair outside it) could not be written at all, and
// whole amounts beyond 2^53 ten-thousandths came back a few ten-thousandths off.
TEST(ValueConversion, MoneyTextKeepsItsDigitsUpToTheEndsOfItsRange) {
  ASSERT_EQ(rtl::FormatSettings().DecimalSeparator, ',');
  // The raw value counts ten-thousandths, so -12345 is "-1,2345". Zeros at the end of the fraction
  // are dropped, and with them the separator, which is why 9223372036854770000 reads
  // "922337203685477".
  const struct {
    int64_t raw;
    const char* text;
  } cases[] = {
      {INT64_MAX, "922337203685477,5807"},
      {INT64_MIN, "-922337203685477,5808"},
      {9223372036854770000, "922337203685477"},
      {-9223372036854770000, "-922337203685477"},
      {123456789012345000, "12345678901234,5"},
      {1234567890123456, "123456789012,3456"},
      {-1, "-0,0001"},
      {-12345, "-1,2345"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The buffer holds money as a double. Near the ends of the range doubles lie 0.125 apart, so
    // 922337203685477.5807 is kept as 922337203685477.625, and the text must still show the end of
    // the range and not that neighbour.
    const Buf money = N(bftCurrency, rtl::Currency::FromRaw(c.raw).ToDouble());
    EXPECT_EQ(Cast(money, bftVarchar), A(c.text).bytes);
    EXPECT_EQ(Cast(money, bftWideVarchar), W(c.text).bytes);
    // The way back must give the very same double, so the text has to hold enough digits to find
    // it again.
    EXPECT_EQ(Cast(A(c.text), bftCurrency), money.bytes);
  }
}

TEST(ValueConversion, FailedCastsRaiseAndLeaveNothing) {
  const int64_t before = EngineMemoryManager().TotalMemAllocated();
  // Two error codes are told apart. 30052 means that there is no conversion between the two types,
  // whatever the value; 30051 means that there is one but this value does not go through it.
  const struct {
    // The rows for 30051 sit close to values that succeed elsewhere. The whole amount
    // 922337203685478 is one more than the largest that fits, "2147483648" is one past the 32-bit
    // range, and "2024-01-31" is refused as wide text although a narrow text in that form is
    // accepted as a date.
    Buf from;
    TQorBaseFieldType to;
    const char* message;
  } cases[] = {
      {Bool(true), bftCurrency, "Cannot cast from 'LOGICAL' to 'CURRENCY' - Native error: 30052"},
      {Bool(true), bftDate, "Cannot cast from 'LOGICAL' to 'DATE' - Native error: 30052"},
      {{bftBlob, std::string(10, 'x')},
       bftVarchar,
       "Cannot cast from 'BLOB' to 'STRING' - Native error: 30052"},
      {A("x"), bftClob, "Cannot cast from 'STRING' to 'MEMO' - Native error: 30052"},
      {A("x"), bftVarBytes, "Cannot cast from 'STRING' to 'VARBYTES' - Native error: 30052"},
      {N(bftSignedInt32, 1), bftBlob, "Cannot cast from 'INTEGER' to 'BLOB' - Native error: 30052"},
      {N(bftCurrency, 1.0), bftTime, "Cannot cast from 'CURRENCY' to 'TIME' - Native error: 30052"},
      {A("abc"), bftSignedInt32, "Cannot cast from 'STRING' to 'INTEGER' - Native error: 30051"},
      // A text is a logical value only as the words the conversions to text write.
      {A("yes"), bftLogical, "Cannot cast from 'STRING' to 'LOGICAL' - Native error: 30051"},
      {A(" 1"), bftLogical, "Cannot cast from 'STRING' to 'LOGICAL' - Native error: 30051"},
      {A("truex"), bftLogical, "Cannot cast from 'STRING' to 'LOGICAL' - Native error: 30051"},
      {W("maybe"), bftLogical, "Cannot cast from 'WIDESTRING' to 'LOGICAL' - Native error: 30051"},
      {A("2147483648"), bftSignedInt32,
       "Cannot cast from 'STRING' to 'INTEGER' - Native error: 30051"},
      {A("1,5"), bftDouble, "Cannot cast from 'STRING' to 'FLOAT' - Native error: 30051"},
      {A("1.5"), bftCurrency, "Cannot cast from 'STRING' to 'CURRENCY' - Native error: 30051"},
      {A("2024-02-30"), bftDate, "Cannot cast from 'STRING' to 'DATE' - Native error: 30051"},
      {W("2024-01-31"), bftDate, "Cannot cast from 'WIDESTRING' to 'DATE' - Native error: 30051"},
      {N(bftDouble, std::nan("")), bftSignedInt32,
       "Cannot cast from 'FLOAT' to 'INTEGER' - Native error: 30051"},
      {N(bftDouble, 1e19), bftSignedInt64,
       "Cannot cast from 'FLOAT' to 'LARGEINT' - Native error: 30051"},
      {N(bftDouble, 1e300), bftSingle,
       "Cannot cast from 'FLOAT' to 'SINGLE' - Native error: 30051"},
      {N(bftDouble, 3e9), bftDate, "Cannot cast from 'FLOAT' to 'DATE' - Native error: 30051"},
      {N(bftDouble, -std::numeric_limits<double>::infinity()), bftTime,
       "Cannot cast from 'FLOAT' to 'TIME' - Native error: 30051"},
      {A("1e20"), bftCurrency, "Cannot cast from 'STRING' to 'CURRENCY' - Native error: 30051"},
      {N(bftDouble, 1e18), bftCurrency,
       "Cannot cast from 'FLOAT' to 'CURRENCY' - Native error: 30051"},
      {N(bftSignedInt64, int64_t(922337203685478)), bftCurrency,
       "Cannot cast from 'LARGEINT' to 'CURRENCY' - Native error: 30051"},
      {N(bftSignedInt64, INT64_MIN), bftCurrency,
       "Cannot cast from 'LARGEINT' to 'CURRENCY' - Native error: 30051"},
      {N(bftSingle, std::numeric_limits<float>::infinity()), bftCurrency,
       "Cannot cast from 'SINGLE' to 'CURRENCY' - Native error: 30051"},
      {N(bftCurrency, 1e300), bftVarchar,
       "Cannot cast from 'CURRENCY' to 'STRING' - Native error: 30051"},
  };
  for (const auto& c : cases) {
    // A size no cast reports, so the check after the call proves that a failed cast does not write
    // its size argument.
    int32_t size = -7;
    try {
      // The result is not kept, because the call has to throw; a block allocated before the
      // failure must be released by the cast itself.
      CastValueBuffer(c.from.bytes.data(), -1, c.from.type, size, c.to);
      ADD_FAILURE() << c.message;
    } catch (const EQorException& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
    EXPECT_EQ(size, -7);
  }
  EXPECT_EQ(EngineMemoryManager().TotalMemAllocated(), before);
}

TEST(ValueConversion, Comparisons) {
  const int32_t feb29 = Day(2024, 2, 29);
  // Mixed operands are compared in their common type. "10" with the integer 9 is compared as text,
  // where "1" sorts before "9", so the answer is lower. A signed -1 stays below an unsigned 1,
  // which a plain 32-bit unsigned comparison would turn round.
  const struct {
    // 1e4000 and 1e3999 both exceed what a double can hold, so they differ only if the comparison
    // stays in extended precision. A NaN is neither below nor above 1.0 and comes out as equal.
    // Logical values are not ordered by their stored numbers: true is -1 yet sorts after false.
    Buf l, r;
    // Limits a text comparison to that many characters, and -1 compares the whole texts: "ABc" and
    // "abD" are equal over 2 characters without case, but not over their full length.
    int32_t length;
    bool ignoreCase;
    TQorCompareResult expected;
  } cases[] = {
      {A("10"), N(bftSignedInt32, 9), -1, false, cmprLower},  // compared as texts
      {N(bftSignedInt32, 9), N(bftSignedInt32, 10), -1, false, cmprLower},
      {A("2024-02-29"), N(bftDate, feb29), -1, false, cmprEqual},
      {N(bftDate, feb29 + 1), A("29/02/2024"), -1, false, cmprGreater},
      {W("ABc"), W("abD"), 2, true, cmprEqual},
      {W("ABc"), W("abD"), -1, true, cmprLower},
      {W("abc"), W("ABC"), -1, false, cmprLower},
      {A("ação"), A("AÇÃO"), -1, true, cmprEqual},
      {A("ação", bftClob), A("acao", bftClob), -1, false, cmprGreater},
      {A("b"), W("á"), -1, false, cmprGreater},
      {N(bftUnsignedInt32, 0xFFFFFFFFu), N(bftUnsignedInt32, 1u), -1, false, cmprGreater},
      {N(bftSignedInt32, -1), N(bftUnsignedInt32, 1u), -1, false, cmprLower},
      {N(bftSignedInt64, INT64_MIN), N(bftSignedInt64, int64_t(0)), -1, false, cmprLower},
      {N(bftDouble, std::nan("")), N(bftDouble, 1.0), -1, false, cmprEqual},
      {N(bftSingle, 1.5f), N(bftDouble, 1.25), -1, false, cmprGreater},
      {Ext(1e4000L), Ext(1e3999L), -1, false, cmprGreater},
      {N(bftCurrency, 2.0), N(bftSignedInt8, int8_t(2)), -1, false, cmprEqual},
      {DTm(5, 10), DTm(5, 9), -1, false, cmprGreater},
      {DTm(4, 10), DTm(5, 9), -1, false, cmprLower},
      {Bool(false), Bool(true), -1, false, cmprLower},
      {N(bftLogical, int16_t(1)), Bool(true), -1, false, cmprEqual},
      {N(bftTime, int32_t(5)), N(bftDate, int32_t(5)), -1, false, cmprLower},  // no date first
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(BaseFieldTypeToSQLName(c.l.type) + " with " + BaseFieldTypeToSQLName(c.r.type));
    EXPECT_EQ(CompareValueBuffers(c.l.bytes.data(), c.r.bytes.data(), c.l.type, c.r.type, false,
                                  false, c.length, c.ignoreCase),
              c.expected);
  }
  // From here on the null flags decide the answer before the values are read.
  const Buf one = N(bftSignedInt32, 1);
  // BLOB and DATE have no common type, yet no error is raised, so nulls are settled before the
  // types are matched.
  EXPECT_EQ(CompareValueBuffers(nullptr, nullptr, bftBlob, bftDate, true, true, -1, false),
            cmprBothNull);
  EXPECT_EQ(CompareValueBuffers(nullptr, one.bytes.data(), bftSignedInt32, bftSignedInt32, true,
                                false, -1, false),
            cmprLeftNull);
  EXPECT_EQ(CompareValueBuffers(one.bytes.data(), nullptr, bftSignedInt32, bftSignedInt32, false,
                                true, -1, false),
            cmprRightNull);
  // The order form turns the answers into -1, 0 and 1 and sorts a null before a value; two nulls
  // tie at 0.
  EXPECT_EQ(CompareValueBuffersOrder(nullptr, one.bytes.data(), bftSignedInt32, bftSignedInt32,
                                     true, false, -1, false),
            -1);
  EXPECT_EQ(CompareValueBuffersOrder(one.bytes.data(), nullptr, bftSignedInt32, bftSignedInt32,
                                     false, true, -1, false),
            1);
  EXPECT_EQ(CompareValueBuffersOrder(nullptr, nullptr, bftSignedInt32, bftSignedInt32, true, true,
                                     -1, false),
            0);
  EXPECT_EQ(CompareValueBuffersOrder(one.bytes.data(), one.bytes.data(), bftSignedInt32,
                                     bftSignedInt32, false, false, -1, false),
            0);

  // Each way to fail has its own code: 30044 for a pair without a common type, 30047 for a type
  // that cannot be compared even with itself, and 30045 for a narrow text comparison that answers
  // 0. In the last row the text has to be made a date first, so the error of that cast comes
  // through unchanged.
  const struct {
    Buf l, r;
    // Part of the row because one case needs a locale other than the user's default to make the
    // narrow comparison fail.
    uint32_t locale;
    const char* message;
  } bad[] = {
      {N(bftSignedInt32, 1),
       {bftBlob, std::string(10, 0)},
       locale::UserDefaultLocale,
       "Cannot compare Incompatible DataTypes: 'INTEGER' and 'BLOB' - Native error: 30044"},
      {Bool(true), N(bftDate, 1), locale::UserDefaultLocale,
       "Cannot compare Incompatible DataTypes: 'LOGICAL' and 'DATE' - Native error: 30044"},
      {{bftVarBytes, "ab"},
       {bftVarBytes, "ab"},
       locale::UserDefaultLocale,
       "Unknown DataType: 'VARBYTES' - Native error: 30047"},
      {A("a"), A("b"), 0x0409, "Unknown return code: 0 - Native error: 30045"},
      {A("x"), N(bftDate, 1), locale::UserDefaultLocale,
       "Cannot cast from 'STRING' to 'DATE' - Native error: 30051"},
  };
  for (const auto& c : bad) {
    try {
      CompareValueBuffers(c.l.bytes.data(), c.r.bytes.data(), c.l.type, c.r.type, false, false, -1,
                          false, c.locale);
      ADD_FAILURE() << c.message;
    } catch (const EQorException& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
  // A null pointer whose flag says that it is not null is an error of its own, not a null value.
  try {
    CompareValueBuffers(nullptr, one.bytes.data(), bftSignedInt32, bftSignedInt32, false, false, -1,
                        false);
    ADD_FAILURE();
  } catch (const EQorException& e) {
    EXPECT_EQ(e.Message(), "Value is Null - Native error: 30140");
  }
}

// Replaces the wide comparison and answers 0, which has to be reported as a failure and must not
// be read as "equal".
int RefusingWide(uint32_t, uint32_t, const char16_t*, int, const char16_t*, int) {
  return 0;
}

TEST(ValueConversion, FailingWideComparisonRaises) {
  // Starts from a copy of the entries in force and changes one of them, so the other text
  // functions keep working while the replacement is installed.
  TQorTextEntries refusing = TextEntries();
  refusing.WideCompareEntry = RefusingWide;
  ScopedTextEntries swap(refusing);
  const Buf a = W("a"), b = W("b");
  try {
    // Both operands are wide text, so the comparison goes to the replaced entry. Its code, 30046,
    // differs from the 30045 of the narrow comparison.
    CompareValueBuffers(a.bytes.data(), b.bytes.data(), a.type, b.type, false, false, -1, false);
    ADD_FAILURE();
  } catch (const EQorException& e) {
    EXPECT_EQ(e.Message(), "Wide text comparison failed with answer 0 - Native error: 30046");
  }
}

TEST(ValueConversion, OnlyMixedTypesAllocate) {
  TQorMemoryManager& mm = EngineMemoryManager();
  const Buf a = A("abc"), b = A("abd"), n = N(bftSignedInt32, 5);
  // Counts allocations rather than bytes held, because a temporary buffer that was already
  // released again would not show in the total.
  uint64_t count = mm.AllocationCount();
  EXPECT_EQ(
      CompareValueBuffers(a.bytes.data(), b.bytes.data(), a.type, b.type, false, false, -1, false),
      cmprLower);
  EXPECT_EQ(mm.AllocationCount(), count);
  // Only the integer needs converting: it becomes the text "5" in one temporary block, while "abc"
  // is used where it lies. The letter sorts after the digit, hence greater.
  EXPECT_EQ(
      CompareValueBuffers(a.bytes.data(), n.bytes.data(), a.type, n.type, false, false, -1, false),
      cmprGreater);
  EXPECT_EQ(mm.AllocationCount(), count + 1);
}

// The in-place numeric conversions write what the general cast makes, byte for byte, and
// decline every other pair.
TEST(ValueConversion, FixedCastsAgreeWithTheGeneralCast) {
  // Mostly the ends of the integer ranges, where a wrong width or sign would show.
  // 9007199254740993 is 2^53 + 1, which a double cannot hold, so both casts must round it the same
  // way. The last sources are there to be declined, as are the double and the text.
  const std::vector<Buf> sources = {N(bftSignedInt8, int8_t(-128)),
                                    N(bftSignedInt8, int8_t(7)),
                                    N(bftSignedInt16, int16_t(-32768)),
                                    N(bftSignedInt16, int16_t(300)),
                                    N(bftSignedInt32, INT32_MIN),
                                    N(bftSignedInt32, int32_t(-1)),
                                    N(bftSignedInt32, INT32_MAX),
                                    N(bftSignedInt64, INT64_MIN),
                                    N(bftSignedInt64, INT64_MAX),
                                    N(bftSignedInt64, int64_t(9007199254740993)),
                                    N(bftUnsignedInt8, uint8_t(255)),
                                    N(bftUnsignedInt16, uint16_t(65535)),
                                    N(bftUnsignedInt32, uint32_t(4294967295u)),
                                    N(bftSingle, 1.1f),
                                    N(bftSingle, -std::numeric_limits<float>::infinity()),
                                    N(bftDouble, 2.5),
                                    A("12"),
                                    Bool(true),
                                    N(bftDate, int32_t(45000)),
                                    N(bftCurrency, 3.25)};
  // The first ten targets are the ones integers can reach in place. Extended, text, logical and
  // date are declined for the sources here, even where the general cast can make them.
  const TQorBaseFieldType targets[] = {
      bftSignedInt8,    bftSignedInt16,   bftSignedInt32, bftSignedInt64, bftUnsignedInt8,
      bftUnsignedInt16, bftUnsignedInt32, bftSingle,      bftDouble,      bftCurrency,
      bftExtended,      bftVarchar,       bftLogical,     bftDate};
  int taken = 0;
  for (const Buf& b : sources) {
    for (TQorBaseFieldType dest : targets) {
      char out[16];
      // A known fill, so that a declined cast can be seen to have left the first byte alone.
      std::memset(out, 0x5A, sizeof out);
      const uint64_t count = EngineMemoryManager().AllocationCount();
      const bool fixed = CastFixedValue(b.bytes.data(), b.type, out, sizeof out, dest);
      // The in-place cast must not allocate, whether it takes the pair or declines it.
      EXPECT_EQ(EngineMemoryManager().AllocationCount(), count);
      if (!fixed) {
        EXPECT_EQ(out[0], 0x5A) << int(b.type) << " to " << int(dest);
        continue;
      }
      ++taken;
      // Made only after the in-place cast has accepted the pair, since some declined pairs have no
      // general conversion either: logical to currency would throw here. The general result also
      // tells how many bytes of out are meaningful.
      const std::string general = Cast(b, dest);
      EXPECT_EQ(std::string(out, general.size()), general) << int(b.type) << " to " << int(dest);
      // Too small an output is declined.
      EXPECT_FALSE(CastFixedValue(b.bytes.data(), b.type, out, int32_t(general.size()) - 1, dest));
    }
  }
  // 13 integers to 7 integers, single, double and currency, but for the three 64-bit ones
  // beyond money's range; one single to double (the other is infinite, still a double).
  EXPECT_EQ(taken, 13 * 10 - 3 + 2);
}

TEST(ValueConversion, SqlLiterals) {
  using P = bool (*)(std::string_view, rtl::TDateTime&);
  // A text of the wrong shape is refused with false, while one of the right shape with impossible
  // values raises: "2024-1-31" is refused but "2024-13-01" throws. Shape means length and digit
  // positions more than separators, so "2024/01/31" and a T between date and time both pass. One
  // extra character at the end is tolerated, but two are not.
  const struct {
    // The three parsers share one signature, so a single table can drive them.
    P parse;
    const char* text;
    int outcome;  // 1 parsed, 0 refused, -1 raises
    rtl::TDateTime value;
  } cases[] = {
      {ParseSQLDateLiteral, "2024-01-31", 1, rtl::EncodeDate(2024, 1, 31)},
      {ParseSQLDateLiteral, "2024-01-31x", 1, rtl::EncodeDate(2024, 1, 31)},
      {ParseSQLDateLiteral, "2024/01/31", 1, rtl::EncodeDate(2024, 1, 31)},
      {ParseSQLDateLiteral, "0001-01-01", 1, rtl::EncodeDate(1, 1, 1)},
      {ParseSQLDateLiteral, "2024-01-31xy", 0, 0},
      {ParseSQLDateLiteral, "2024-1-31", 0, 0},
      {ParseSQLDateLiteral, "2024-01-3", 0, 0},
      {ParseSQLDateLiteral, "20240131", 0, 0},
      {ParseSQLDateLiteral, "5522222222222222222222-01-01", 0, 0},
      {ParseSQLDateLiteral, "2024-01", 0, 0},
      {ParseSQLDateLiteral, "", 0, 0},
      {ParseSQLDateLiteral, "2024-02-30", -1, 0},
      {ParseSQLDateLiteral, "2024-13-01", -1, 0},
      {ParseSQLTimeLiteral, "10:20:30", 1, rtl::EncodeTime(10, 20, 30, 0)},
      {ParseSQLTimeLiteral, "23:59:59.", 1, rtl::EncodeTime(23, 59, 59, 0)},
      {ParseSQLTimeLiteral, "10:20", 0, 0},
      {ParseSQLTimeLiteral, "10:20:30.5", 0, 0},
      {ParseSQLTimeLiteral, "24:00:00", -1, 0},
      {ParseSQLDateTimeLiteral, "2024-01-31 10:20:30", 1,
       rtl::EncodeDateTime(2024, 1, 31, 10, 20, 30, 0)},
      {ParseSQLDateTimeLiteral, "2024-01-31T10:20:30Z", 1,
       rtl::EncodeDateTime(2024, 1, 31, 10, 20, 30, 0)},
      {ParseSQLDateTimeLiteral, "2024-01-31", 0, 0},
      {ParseSQLDateTimeLiteral, "2024-01-31 10:20:61", -1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // A start value far from the expected ones, so a parser that reports success without writing
    // its result fails the comparison below.
    rtl::TDateTime v = -99;
    // The raising rows are done at this point, as they have neither an answer nor a value to
    // check.
    if (c.outcome < 0) {
      EXPECT_THROW(c.parse(c.text, v), rtl::EConvertError);
      continue;
    }
    EXPECT_EQ(c.parse(c.text, v), c.outcome == 1);
    if (c.outcome == 1) {
      EXPECT_DOUBLE_EQ(v, c.value);
    }
  }
}

TEST(ValueConversion, ProcessSeparatorGovernsCurrencyAndOutputOnly) {
  // Both separators are set together, so that the point and the comma have different roles
  // whatever the process used before.
  rtl::TFormatSettings dot = rtl::FormatSettings();
  dot.DecimalSeparator = '.';
  dot.ThousandSeparator = ',';
  rtl::ScopedFormatSettings swap(dot);
  // The same text gives the same double under a decimal comma, so reading floating point does not
  // follow the setting.
  EXPECT_EQ(Cast(A("1.5"), bftDouble), N(bftDouble, 1.5).bytes);
  // Under a decimal comma this very cast fails with 30051, so money does follow it.
  EXPECT_EQ(Cast(A("1.5"), bftCurrency), N(bftCurrency, 1.5).bytes);
  EXPECT_EQ(Cast(N(bftDouble, 1.5), bftVarchar), A("1.5").bytes);
  EXPECT_EQ(Cast(N(bftCurrency, 1.25), bftVarchar), A("1.25").bytes);
  // The casts above must leave the process's settings as they found them, even if one changes the
  // separator for its own use.
  EXPECT_EQ(rtl::FormatSettings().DecimalSeparator, '.');
}

}  // namespace
}  // namespace qor
