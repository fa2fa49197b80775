/*
 * Checks TQorVariant, a value made of a type, a null state and a block of bytes, through its
 * writers, readers, arithmetic, comparisons, casts and stream form. The block is either the
 * variant's own or a link to a caller's buffer, chosen by the last argument of SetData and Assign.
 * Arithmetic leaves its result in the left operand, so the tests set two operands, apply one
 * operation and read the left one back. Faults are expected as exceptions, with CodeOf and KindOf
 * used to get at the native code and the error kind. Allocation counts of EngineMemoryManager show
 * where a block has to be reused.
 */
#include "engine/core/QorVariant.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/MemoryManager.h"
#include "engine/core/QorException.h"
#include "tests/engine/core/NativeCode.h"

namespace {

using namespace qor;
using enginetest::CodeOf;
using enginetest::KindOf;

// Returns the whole stored form as a string, zero bytes included, so it can be compared with
// literal bytes.
std::string StreamBytes(const TQorVariant& v) {
  TQorMemoryStream m;
  v.SaveToStream(m);
  return std::string(reinterpret_cast<const char*>(m.Buffer()),
                     static_cast<std::size_t>(m.GetSize()));
}

// Writing leaves the position at the end, so it is set back to 0; otherwise the load would start
// behind the bytes.
void LoadBytes(TQorVariant& v, const std::string& bytes) {
  TQorMemoryStream m;
  m.Write(bytes.data(), static_cast<std::int32_t>(bytes.size()));
  m.SetPosition(0);
  v.LoadFromStream(m);
}

TEST(QorVariant, WritersKeepTheTypeAndEmptyTextMakesNull) {
  TQorVariant i(bftSignedInt32);
  i.SetAsAnsiString("12");
  EXPECT_EQ(i.DataType(), bftSignedInt32);
  EXPECT_EQ(i.AsInteger(), 12);
  i.SetAsAnsiString("");
  EXPECT_TRUE(i.IsNull());
  EXPECT_EQ(i.DataType(), bftSignedInt32);

  TQorVariant text(bftVarchar);
  // A variant that already has a type converts what is written to it: the integer 5 is stored as
  // the text "5".
  text.SetAsInteger(5);
  EXPECT_EQ(text.DataType(), bftVarchar);
  EXPECT_EQ(text.AsAnsiString(), "5");
  EXPECT_EQ(text.StrLen(), 1);

  TQorVariant untyped;
  // Without a type, the variant takes the one that belongs to the writer.
  untyped.SetAsInteger(5);
  EXPECT_EQ(untyped.DataType(), bftSignedInt32);
  EXPECT_EQ(untyped.DataSize(), 4);

  TQorVariant null(bftSignedInt32);
  EXPECT_EQ(null.AsAnsiString(), "");
  // A null reads as empty text but has no integer to give, so the number reader raises. StrLen
  // answers -1 for it, which sets it apart from a text of no characters.
  EXPECT_EQ(CodeOf([&] { (void)null.AsInteger(); }), 30016);
  EXPECT_EQ(null.StrLen(), -1);
}

// Each case fills a and b, applies one operation and looks only at a, where the result lands. A
// null text acts as an empty one in a sum, while a null number makes the whole result null.
TEST(QorVariant, ArithmeticFollowsNullsAndWrapsIntegers) {
  struct Case {
    const char* what;
    std::function<void(TQorVariant&, TQorVariant&)> setUp;
    std::function<void(TQorVariant&, const TQorVariant&)> op;
    std::function<void(const TQorVariant&)> check;
  } cases[] = {
      {"text + null",
       [](auto& a, auto& b) {
         a.SetAsAnsiString("ab");
         b.Clear(bftVarchar);
       },
       [](auto& a, auto& b) { a.Add(b); }, [](auto& a) { EXPECT_EQ(a.AsAnsiString(), "ab"); }},
      {"1 + null",
       [](auto& a, auto& b) {
         a.SetAsInteger(1);
         b.Clear(bftSignedInt32);
       },
       [](auto& a, auto& b) { a.Add(b); }, [](auto& a) { EXPECT_TRUE(a.IsNull()); }},
      {"null text + cd",
       [](auto& a, auto& b) {
         a.Clear(bftVarchar);
         b.SetAsAnsiString("cd");
       },
       [](auto& a, auto& b) { a.Add(b); }, [](auto& a) { EXPECT_EQ(a.AsAnsiString(), "cd"); }},
      {"int8 100 + 100",
       [](auto& a, auto& b) {
         // 100 + 100 = 200 does not fit in eight signed bits and wraps to 200 - 256 = -56; the
         // type is not widened.
         a.SetAsShortint(100);
         b.SetAsShortint(100);
       },
       [](auto& a, auto& b) { a.Add(b); },
       [](auto& a) {
         EXPECT_EQ(a.DataType(), bftSignedInt8);
         EXPECT_EQ(a.AsShortint(), -56);
       }},
      {"word 65535 * 65535",
       [](auto& a, auto& b) {
         // 65535 * 65535 = 65534 * 65536 + 1, so the low 16 bits are 1.
         a.SetAsWord(65535);
         b.SetAsWord(65535);
       },
       [](auto& a, auto& b) { a.Mul(b); }, [](auto& a) { EXPECT_EQ(a.AsWord(), 1); }},
      {"7 / 2",
       [](auto& a, auto& b) {
         a.SetAsInteger(7);
         b.SetAsInteger(2);
       },
       [](auto& a, auto& b) { a.Division(b); }, [](auto& a) { EXPECT_EQ(a.AsInteger(), 3); }},
      {"-7 / 2",
       [](auto& a, auto& b) {
         // Integer division cuts toward zero: -3.5 becomes -3, not -4.
         a.SetAsInteger(-7);
         b.SetAsInteger(2);
       },
       [](auto& a, auto& b) { a.Division(b); }, [](auto& a) { EXPECT_EQ(a.AsInteger(), -3); }},
      {"true - true",
       [](auto& a, auto& b) {
         // This is not 1 - 1 = 0: the difference of two true values still reads as true.
         a.SetAsBoolean(true);
         b.SetAsBoolean(true);
       },
       [](auto& a, auto& b) { a.Sub(b); }, [](auto& a) { EXPECT_TRUE(a.AsBoolean()); }},
      {"int + double",
       [](auto& a, auto& b) {
         // An integer that meets a double is computed as a double, and the left operand changes
         // its type to match. 0.5 and 2.5 are exact in binary, so an exact comparison works.
         a.SetAsInteger(2);
         b.SetAsDouble(0.5);
       },
       [](auto& a, auto& b) { a.Add(b); },
       [](auto& a) {
         EXPECT_EQ(a.DataType(), bftDouble);
         EXPECT_EQ(a.AsDouble(), 2.5);
       }},
      {"null - 1",
       [](auto& a, auto& b) {
         a.Clear(bftSignedInt32);
         b.SetAsInteger(1);
       },
       [](auto& a, auto& b) { a.Sub(b); }, [](auto& a) { EXPECT_TRUE(a.IsNull()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Fresh variants for every case, because a writer keeps the type its target already has and
    // one case would otherwise shape the next.
    TQorVariant a, b;
    c.setUp(a, b);
    c.op(a, b);
    c.check(a);
  }
}

TEST(QorVariant, DateTimesKeepTheirTimeWithinADay) {
  // Times are milliseconds since midnight, 3600000 to the hour.
  const std::int32_t h4 = 4 * 3600000, h8 = 8 * 3600000, h16 = 16 * 3600000, h20 = 20 * 3600000;
  TQorVariant a, b;
  a.SetAsQorDateTime({700000, h20});
  b.SetAsQorDateTime({1000, h20});
  // 20 h + 20 h = 40 h, which is one day and 16 h: the days become 700000 + 1000 + 1 = 701001.
  a.Add(b);
  EXPECT_EQ(a.AsQorDateTime().Date, 701001);
  EXPECT_EQ(a.AsQorDateTime().Time, h16);

  a.SetAsQorDateTime({700000, h4});
  b.SetAsQorDateTime({699990, h20});
  // 4 h - 20 h is negative, so one of the ten days is borrowed: 9 days and 24 - 16 = 8 h.
  a.Sub(b);
  EXPECT_EQ(a.AsQorDateTime().Date, 9);
  EXPECT_EQ(a.AsQorDateTime().Time, h8);

  // A difference of time stamps is a count of days, which may be none or negative.
  a.SetAsQorDateTime({700000, h20});
  b.SetAsQorDateTime({700000, h4});
  a.Sub(b);
  EXPECT_EQ(a.AsQorDateTime().Date, 0);
  EXPECT_EQ(a.AsQorDateTime().Time, h16);
  a.SetAsQorDateTime({700000, h4});
  b.SetAsQorDateTime({700002, h4});
  a.Sub(b);
  EXPECT_EQ(a.AsQorDateTime().Date, -2);
}

// A time of day times a number is brought into one day from its whole product: 10:00 times
// 1000 is 16:00, where the product cut to 32 bits first gave 23:37:41.632.
TEST(QorVariant, ATimeTimesANumberWrapsOnlyAtMidnight) {
  const struct {
    std::int32_t time, factor, product;
  } cases[] = {
      {36000000, 1000, 57600000},
      {36000000, 3, 21600000},
      {86399999, 86399999, 1},
      {3600000, 24, 0},
  };
  // A day has 86400000 ms, and the product is reduced by that. 10:00 times 3 is 108000000, less
  // one day 21600000, or 06:00. 86399999 is one short of a day, so its square leaves (-1) * (-1) =
  // 1. One hour times 24 is exactly midnight, 0.
  for (const auto& c : cases) {
    TQorVariant t, n;
    t.SetAsQorTime(c.time);
    n.SetAsInteger(c.factor);
    t.Mul(n);
    EXPECT_EQ(t.DataType(), bftTime);
    EXPECT_EQ(t.AsQorTime(), c.product) << c.time << " * " << c.factor;
  }
}

// The division faults share one native code and differ in their text, while an operand that is no
// number gets a code for its operator. An empty message in a case means that only the code is
// checked.
TEST(QorVariant, FaultsRaiseInsteadOfOverflowing) {
  struct Case {
    const char* what;
    std::function<void()> run;
    std::int32_t code;
    std::string message;
  } cases[] = {
      {"7 / 0",
       [] {
         TQorVariant a, b;
         a.SetAsInteger(7);
         b.SetAsInteger(0);
         a.Division(b);
       },
       30128, "Division error: Division by zero - Native error: 30128"},
      {"min / -1",
       [] {
         TQorVariant a, b;
         // The quotient would be 2147483648, one more than the largest 32-bit integer. Dividing
         // the minimum by -1 is the only division by a non-zero integer that leaves the range.
         a.SetAsInteger(INT32_MIN);
         b.SetAsInteger(-1);
         a.Division(b);
       },
       30128, "Division error: Integer overflow - Native error: 30128"},
      {"int64 min / -1",
       [] {
         TQorVariant a, b;
         a.SetAsInt64(INT64_MIN);
         b.SetAsInt64(-1);
         a.Division(b);
       },
       30128, "Division error: Integer overflow - Native error: 30128"},
      {"1.5 / 0.0",
       [] {
         TQorVariant a, b;
         a.SetAsDouble(1.5);
         b.SetAsDouble(0);
         a.Division(b);
       },
       30128, "Division error: Floating point division by zero - Native error: 30128"},
      {"text - text",
       [] {
         TQorVariant a, b;
         a.SetAsAnsiString("a");
         b.SetAsAnsiString("b");
         a.Sub(b);
       },
       30125, "Not numeric argument in numeric operator '-' - Native error: 30125"},
      {"text / text",
       [] {
         TQorVariant a, b;
         a.SetAsAnsiString("a");
         b.SetAsAnsiString("b");
         a.Division(b);
       },
       30127, "Not numeric argument in numeric operator '/' - Native error: 30127"},
      {"invert text",
       [] {
         TQorVariant a;
         a.SetAsAnsiString("a");
         a.InvertValue();
       },
       30123, ""},
  };
  for (const Case& c : cases) {
    try {
      c.run();
      // Reached only when the operation returns; without it a case that raises nothing would pass
      // unnoticed.
      ADD_FAILURE() << "no exception: " << c.what;
    } catch (const EQorException& e) {
      EXPECT_EQ(e.NativeError(), c.code) << c.what;
      if (!c.message.empty()) {
        EXPECT_EQ(e.Message(), c.message) << c.what;
      }
    }
  }
  TQorVariant big, ten;
  big.SetAsDouble(1e308);
  ten.SetAsDouble(10);
  // The product 1e309 lies above the largest double, about 1.8e308, and must not turn into
  // infinity unnoticed.
  EXPECT_THROW(big.Mul(ten), EOverflow);
  TQorVariant infinity, other;
  infinity.SetAsDouble(std::numeric_limits<double>::infinity());
  other.SetAsDouble(std::numeric_limits<double>::infinity());
  // Infinity minus infinity has no defined value, so this is an invalid operation and not an
  // overflow.
  EXPECT_THROW(infinity.Sub(other), EInvalidOp);
  TQorVariant min;
  min.SetAsInteger(INT32_MIN);
  // The minimum has no positive counterpart in the same width, so its negation raises.
  EXPECT_THROW(min.InvertValue(), EIntOverflow);
  TQorVariant min64;
  min64.SetAsInt64(INT64_MIN);
  EXPECT_THROW(min64.InvertValue(), EIntOverflow);
}

// The 32- and 64-bit signed integers raise, as their negation does, on a sum, difference or
// product that leaves their range; results at the very ends are kept.
TEST(QorVariant, WideSignedIntegersRaiseWhenTheirArithmeticLeavesTheRange) {
  enum class Width { I32, I64 };
  struct Case {
    Width width;
    // Both widths share 64-bit fields; the values of the I32 rows fit in 32 bits, so the casts
    // below lose nothing.
    std::int64_t a, b;
    char op;
    std::optional<std::int64_t> result;  // none: EIntOverflow
  } cases[] = {
      {Width::I32, INT32_MAX, 1, '+', std::nullopt},
      {Width::I32, INT32_MIN, -1, '+', std::nullopt},
      {Width::I32, INT32_MIN, 1, '-', std::nullopt},
      {Width::I32, 65536, 32768, '*', std::nullopt},
      {Width::I32, INT32_MIN, -1, '*', std::nullopt},
      {Width::I32, INT32_MAX - 1, 1, '+', INT32_MAX},
      {Width::I32, INT32_MIN + 1, 1, '-', INT32_MIN},
      {Width::I32, -65536, 32768, '*', INT32_MIN},
      {Width::I64, INT64_MAX, 1, '+', std::nullopt},
      {Width::I64, INT64_MIN, -1, '+', std::nullopt},
      {Width::I64, INT64_MIN, 1, '-', std::nullopt},
      {Width::I64, INT64_MAX, -1, '-', std::nullopt},
      {Width::I64, INT64_MIN, -1, '*', std::nullopt},
      {Width::I64, INT64_MAX, 3, '*', std::nullopt},
      {Width::I64, std::int64_t{1} << 32, std::int64_t{1} << 31, '*', std::nullopt},
      {Width::I64, INT64_MAX - 1, 1, '+', INT64_MAX},
      {Width::I64, INT64_MIN + 1, 1, '-', INT64_MIN},
      {Width::I64, -(std::int64_t{1} << 32), std::int64_t{1} << 31, '*', INT64_MIN},
  };
  // The products sit right at the edge: 65536 * 32768 is 2147483648, one too many, while -65536 *
  // 32768 is exactly INT32_MIN. In 64 bits 2^32 * 2^31 = 2^63 does the same.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.a) + " " + c.op + " " + std::to_string(c.b));
    TQorVariant a, b;
    if (c.width == Width::I32) {
      a.SetAsInteger(static_cast<std::int32_t>(c.a));
      b.SetAsInteger(static_cast<std::int32_t>(c.b));
    } else {
      a.SetAsInt64(c.a);
      b.SetAsInt64(c.b);
    }
    const auto run = [&] {
      if (c.op == '+') a.Add(b);
      if (c.op == '-') a.Sub(b);
      if (c.op == '*') a.Mul(b);
    };
    if (!c.result) {
      EXPECT_THROW(run(), EIntOverflow);
      // After a raise the content of the left operand is not looked at.
      continue;
    }
    run();
    EXPECT_EQ(a.DataType(), c.width == Width::I32 ? bftSignedInt32 : bftSignedInt64);
    // AsInt64 can hold the result of either width, so one check serves both.
    EXPECT_EQ(a.AsInt64(), *c.result);
  }
  // A 32-bit value meeting a 64-bit one is computed in 64 bits.
  TQorVariant a, b;
  a.SetAsInteger(INT32_MAX);
  b.SetAsInt64(1);
  // In 32 bits this sum would raise, as the first row above does; the wider operand makes room for
  // it.
  a.Add(b);
  EXPECT_EQ(a.AsInt64(), std::int64_t{INT32_MAX} + 1);
}

TEST(QorVariant, InvertValueByType) {
  TQorVariant v;
  v.SetAsShortint(-128);
  v.InvertValue();
  EXPECT_EQ(v.AsShortint(), -128) << "8 bits wrap";
  // Clearing to bftUnknown drops the type. Without it SetAsByte would convert to the 8-bit signed
  // type left from before, and the type check below would fail.
  v.Clear(bftUnknown);
  v.SetAsByte(1);
  v.InvertValue();
  EXPECT_EQ(v.DataType(), bftUnsignedInt8);
  // Unsigned values wrap around: 256 - 1 = 255 here, and 2^32 - 5 = 0xFFFFFFFB for the cardinal
  // below.
  EXPECT_EQ(v.AsByte(), 255);
  v.Clear(bftUnknown);
  v.SetAsCardinal(5);
  v.InvertValue();
  EXPECT_EQ(v.AsCardinal(), 0xFFFFFFFBu);
  v.Clear(bftUnknown);
  v.SetAsBoolean(false);
  // For a boolean the inversion is a logical not, and true is stored as two bytes with all bits
  // set.
  v.InvertValue();
  EXPECT_TRUE(v.AsBoolean());
  EXPECT_EQ(v.pData()[0], 0xFF);
  EXPECT_EQ(v.pData()[1], 0xFF);
  v.Clear(bftUnknown);
  v.SetAsDouble(2.5);
  v.InvertValue();
  EXPECT_EQ(v.AsDouble(), -2.5);
  TQorVariant null(bftSignedInt32);
  null.InvertValue();
  EXPECT_TRUE(null.IsNull());
}

TEST(QorVariant, StreamFormAndHostileStoredValues) {
  TQorVariant null(bftSignedInt32);
  // A null is stored as its type and the flag FF only; no size or data follows.
  EXPECT_EQ(StreamBytes(null), std::string("\x07\xFF", 2));
  TQorVariant one;
  one.SetAsInteger(1);
  // A value is stored as type, flag 00, a four-byte size with the lowest byte first, then the
  // data. The explicit length 10 is needed because the literal contains zero bytes.
  const std::string oneBytes("\x07\x00\x04\x00\x00\x00\x01\x00\x00\x00", 10);
  EXPECT_EQ(StreamBytes(one), oneBytes);

  TQorVariant back;
  LoadBytes(back, oneBytes);
  EXPECT_EQ(back.DataType(), bftSignedInt32);
  EXPECT_EQ(back.AsInteger(), 1);
  LoadBytes(back, std::string("\x03\x01", 2));
  EXPECT_TRUE(back.IsNull()) << "any non-zero flag reads as null";
  EXPECT_EQ(back.DataType(), bftVarchar);

  // Each row breaks one part of the stored form: a type byte that is refused, then the sizes -1,
  // 0x7F000000 and 5 for a four-byte integer, then input that ends before the flag, inside the
  // size, or before the type.
  struct Case {
    std::string bytes;
    std::int32_t code;
  } cases[] = {
      {std::string("\xC8\x00\x04\x00\x00\x00\x01\x00\x00\x00", 10), 40206},
      {std::string("\x07\x00\xFF\xFF\xFF\xFF\x01", 7), 40207},
      {std::string("\x07\x00\x00\x00\x00\x7F\x01\x00\x00\x00", 10), 40207},
      {std::string("\x07\x00\x05\x00\x00\x00\x01\x00\x00\x00", 10), 40207},
      {std::string("\x07", 1), 10184},
      {std::string("\x07\x00\x04\x00", 4), 10185},
      {std::string(), 10183},
  };
  for (const Case& c : cases) {
    TQorVariant v;
    // The target already holds a value, so the load has to report the damage over existing content
    // as well.
    v.SetAsInteger(9);
    EXPECT_EQ(CodeOf([&] { LoadBytes(v, c.bytes); }), c.code) << c.code;
    // Cut or impossible stored bytes are damage, also where a short read finds them.
    EXPECT_EQ(KindOf([&] { LoadBytes(v, c.bytes); }), TQorErrorKind::Corruption) << c.code;
  }
  // A stored value shorter than its type reads without going past its bytes.
  LoadBytes(back, std::string("\x07\x00\x01\x00\x00\x00\x05", 7));
  EXPECT_EQ(back.AsInteger(), 5);
}

TEST(QorVariant, AStoredNumberShorterThanItsTypeIsWidenedWithZeros) {
  // One stored byte 5 under each fixed-width type: every reader takes the type's whole width,
  // so the value holds that byte and zeros after it, never the bytes beyond its block.
  struct Case {
    // Bytes the value must occupy after loading, whatever size was stored.
    TQorBaseFieldType type;
    std::int32_t width;
  } cases[] = {{bftSignedInt16, 2},   {bftSignedInt32, 4},   {bftSignedInt64, 8},
               {bftUnsignedInt16, 2}, {bftUnsignedInt32, 4}, {bftDate, 4},
               {bftTime, 4},          {bftDateTime, 8},      {bftLogical, 2},
               {bftDouble, 8},        {bftCurrency, 8},      {bftExtended, 10},
               {bftSingle, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(BaseFieldTypeToSQLName(c.type));
    // Type, flag 0, size 1 and the single data byte 5; the type is filled in by the next
    // statement.
    std::string bytes("\x00\x00\x01\x00\x00\x00\x05", 7);
    bytes[0] = static_cast<char>(c.type);
    TQorVariant v;
    LoadBytes(v, bytes);
    ASSERT_EQ(v.DataSize(), c.width);
    // The stored byte comes first and zeros follow. With the lowest byte first, that makes the
    // number 5 for the integer types.
    std::string expected(static_cast<std::size_t>(c.width), '\0');
    expected[0] = 5;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(v.pData()), expected.size()), expected);
    TQorVariant same;
    // Storing the widened value and loading it again must give an equal value.
    LoadBytes(same, StreamBytes(v));
    EXPECT_EQ(v.Compare(same, false, false, false), cmprEqual);
  }
  // The integers read through another type: the conversions read eight bytes of an int64.
  TQorVariant wide;
  LoadBytes(wide, std::string("\x08\x00\x01\x00\x00\x00\x05", 7));
  EXPECT_EQ(wide.AsDouble(), 5.0);
  EXPECT_EQ(wide.AsInteger(), 5);
  EXPECT_EQ(wide.AsAnsiString(), "5");
  TQorVariant five;
  five.SetAsInteger(5);
  EXPECT_EQ(wide.Compare(five, false, false, false), cmprEqual);
  // Texts keep their own size.
  TQorVariant text;
  // The literal is split because a hex escape takes every hex digit after it: written in one
  // piece, the a would become part of the escape. The size 2 counts the closing zero of the text.
  LoadBytes(text, std::string("\x03\x00\x02\x00\x00\x00"
                              "a\0",
                              8));
  EXPECT_EQ(text.DataSize(), 2);
  EXPECT_EQ(text.AsAnsiString(), "a");
}

TEST(QorVariant, CompareMapsNullsUnlessAskedForNullLogic) {
  TQorVariant null(bftSignedInt32), five;
  five.SetAsInteger(5);
  // The flags after the other value are, in order, null logic, ignore case and partial key. With
  // null logic the result names the null side; without it a null ranks below every value tried
  // here and equals another null, even of a different type.
  EXPECT_EQ(null.Compare(five, true, false, false), cmprLeftNull);
  EXPECT_EQ(null.Compare(five, false, false, false), cmprLower);
  EXPECT_EQ(five.Compare(null, false, false, false), cmprGreater);
  TQorVariant otherNull(bftVarchar);
  EXPECT_EQ(null.Compare(otherNull, false, false, false), cmprEqual);
  TQorVariant abc, ab;
  abc.SetAsAnsiString("abc");
  ab.SetAsAnsiString("AB");
  EXPECT_EQ(abc.Compare(ab, true, true, true), cmprEqual) << "partial key, case ignored";
  // Without the partial flag the longer text is the greater one, although case is still ignored.
  EXPECT_EQ(abc.Compare(ab, true, true, false), cmprGreater);
}

// A value read whole from a record holds the column's bytes; a text that fills them has no zero
// after it. Comparisons and conversions stop at the value's size, not at the bytes that follow
// (the "9" here, or past the value's own block).
TEST(QorVariant, ATextFillingItsBytesEndsThere) {
  const std::string ansi = "1239";
  // Three octal digits end the escape, so the digit after each \000 is a character of its own: the
  // bytes are 1, 2, 3 and 9, each followed by a zero. The size 6 stops before the 9.
  const std::string wide = std::string("1\0002\0003\0009\0", 8);
  struct TCase {
    const char* what;
    // The linked variants point straight into these strings, which therefore have to outlive the
    // loop.
    const std::string& bytes;
    TQorBaseFieldType type;
    int32_t size;
  } cases[] = {{"ansi", ansi, bftVarchar, 3}, {"wide", wide, bftWideVarchar, 6}};
  TQorVariant same, other, partial;
  same.SetAsAnsiString("123");
  other.SetAsWideString(u"123");
  partial.SetAsAnsiString("12");
  for (const TCase& c : cases) {
    // The end must hold for a borrowed block, where the 9 really follows, and for a copy, where
    // the block itself ends.
    for (const bool copied : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (copied ? " copied" : " linked"));
      TQorVariant v;
      v.SetData(c.bytes.data(), c.size, c.type, copied);
      EXPECT_EQ(v.Compare(same, true, false, false), cmprEqual);
      EXPECT_EQ(same.Compare(v, true, false, false), cmprEqual);
      EXPECT_EQ(v.Compare(other, true, false, false), cmprEqual);
      EXPECT_EQ(other.Compare(v, true, false, false), cmprEqual);
      // With the partial flag, "12" equals "123" because only the length of the key is compared.
      EXPECT_EQ(v.Compare(partial, true, false, true), cmprEqual);
      EXPECT_EQ(v.AsInteger(), 123);
      EXPECT_EQ(v.AsInt64(), 123);
      EXPECT_EQ(v.AsAnsiString(), "123");
      EXPECT_EQ(v.AsWideString(), u"123");
    }
  }
}

TEST(QorVariant, VariantsInBothDirections) {
  struct Case {
    std::function<void(TQorVariant&)> set;
    rtl::VarType type;
    // The text expected from the variant, with a comma as decimal sign and in UTF-8: the single
    // bytes E7 and E3 come out as ç and ã.
    std::string text;
  } cases[] = {
      {[](auto& v) { v.SetAsShortint(-3); }, rtl::VarType::ShortInt, "-3"},
      {[](auto& v) { v.SetAsSmallint(-300); }, rtl::VarType::Smallint, "-300"},
      {[](auto& v) { v.SetAsInteger(70000); }, rtl::VarType::Integer, "70000"},
      {[](auto& v) { v.SetAsInt64(1ll << 40); }, rtl::VarType::Int64, "1099511627776"},
      {[](auto& v) { v.SetAsByte(200); }, rtl::VarType::Byte, "200"},
      {[](auto& v) { v.SetAsWord(60000); }, rtl::VarType::Word, "60000"},
      {[](auto& v) { v.SetAsCardinal(4000000000u); }, rtl::VarType::LongWord, "4000000000"},
      {[](auto& v) { v.SetAsDouble(1.5); }, rtl::VarType::Double, "1,5"},
      {[](auto& v) { v.SetAsAnsiString("a\xE7\xE3o"); }, rtl::VarType::String, "ação"},
      {[](auto& v) { v.SetAsWideString(u"日本"); }, rtl::VarType::WideString, "日本"},
      {[](auto& v) { v.SetAsBoolean(true); }, rtl::VarType::Boolean, "True"},
      {[](auto& v) { v.Clear(bftSignedInt32); }, rtl::VarType::Null, ""},
  };
  for (const Case& c : cases) {
    TQorVariant v;
    c.set(v);
    const rtl::Variant var = v.AsVariant();
    EXPECT_EQ(var.Type(), c.type) << c.text;
    // A null has no text to compare and, once it is a variant, no type to bring back, so only its
    // kind is checked.
    if (!var.IsNull()) {
      EXPECT_EQ(var.AsString(), c.text);
      TQorVariant back;
      back.SetAsVariant(var);
      EXPECT_EQ(back.DataType(), v.DataType()) << c.text;
      EXPECT_EQ(back.Compare(v, true, false, false), cmprEqual) << c.text;
    }
  }
  TQorVariant date;
  // Whole days before the point and the part of a day after it: .5 is noon.
  date.SetAsTDateTime(43000.5);
  EXPECT_EQ(date.AsVariant().Type(), rtl::VarType::DateTime);
  EXPECT_DOUBLE_EQ(date.AsVariant().AsDateTime(), 43000.5);
  // A time, and a date-time made of a time, read as a date-time are the time of day on day 0.
  TQorVariant time;
  time.SetAsQorTime(64800000);
  // 64800000 ms of 86400000 is 0.75 of a day, or 18:00, with no days in front.
  EXPECT_DOUBLE_EQ(time.AsTDateTime(), 0.75);
  time.Cast(bftDateTime);
  EXPECT_DOUBLE_EQ(time.AsTDateTime(), 0.75);
  TQorVariant v(bftSignedInt32);
  v.SetAsInteger(4);
  // A null variant empties the value instead of being converted to a number.
  v.SetAsVariant(rtl::Variant());
  EXPECT_TRUE(v.IsNull());
  TQorVariant blob;
  const char raw[] = "xy";
  blob.SetData(raw, 2, bftBlob, true);
  // A blob has no variant form, so the reader raises.
  EXPECT_EQ(CodeOf([&] { (void)blob.AsVariant(); }), 30052);
}

TEST(QorVariant, RawDataLinksCopiesAndCasts) {
  std::int32_t owner = 42;
  TQorVariant linked;
  linked.SetData(&owner, 4, bftSignedInt32, false);
  EXPECT_TRUE(linked.IsDataLinked());
  // The link reads the caller's memory at the time of each read, so the new number shows at once.
  owner = 43;
  EXPECT_EQ(linked.AsInteger(), 43);
  TQorVariant copy;
  // Assigning with copy takes the bytes of this moment, 43; the later change of the owner does not
  // reach the copy.
  copy.Assign(linked, true);
  EXPECT_FALSE(copy.IsDataLinked());
  owner = 44;
  EXPECT_EQ(copy.AsInteger(), 43);
  linked.SetAsInteger(7);  // a write ends the link without touching the borrowed buffer
  EXPECT_FALSE(linked.IsDataLinked());
  EXPECT_EQ(owner, 44);

  char out[8] = {};
  // The last argument is the room at the address: 2 bytes are too few for a 4-byte integer and
  // raise, while -1 sets no limit and leaves the caller to provide enough.
  EXPECT_EQ(CodeOf([&] { copy.CopyDataToAddress(out, 2); }), 20056);
  EXPECT_TRUE(copy.CopyDataToAddress(out, -1));
  TQorVariant empty;
  const char zero = 0;
  empty.SetData(&zero, 1, bftVarchar, true);
  // A text that holds nothing but its closing zero reports false here rather than raising.
  EXPECT_FALSE(empty.CopyDataToAddress(out, 8));

  TQorVariant clob;
  clob.SetData("text", 4, bftClob, true);
  // The clob holds four bytes without a closing zero; the cast to a text adds one, hence the size
  // 5.
  clob.Cast(bftVarchar);
  EXPECT_EQ(clob.DataSize(), 5);
  EXPECT_EQ(clob.AsAnsiString(), "text");
  TQorVariant bad;
  bad.SetAsAnsiString("x1");
  EXPECT_NE(CodeOf([&] { bad.Cast(bftSignedInt32); }), 0);
  EXPECT_EQ(bad.DataType(), bftVarchar) << "a failed cast leaves the value";
  // Unlike Cast, which raises and keeps the text, setting the type goes through and gives up a
  // value that cannot be converted.
  bad.SetDataType(bftSignedInt32);
  EXPECT_TRUE(bad.IsNull()) << "the type writer swallows the failure";
  EXPECT_EQ(bad.DataType(), bftSignedInt32);
}

TEST(QorVariant, WideTextReducesToAnsiOnlyWithoutLoss) {
  TQorVariant v;
  // These letters have single-byte forms, E7 and E3, so nothing is lost and the value changes
  // type. The characters further down have none, and that value stays wide.
  v.SetAsWideString(u"a\u00E7\u00E3o");
  v.TryToReduceWideStringToAnsiString();
  EXPECT_EQ(v.DataType(), bftVarchar);
  EXPECT_EQ(v.AsAnsiString(), "a\xE7\xE3o");
  TQorVariant w;
  w.SetAsWideString(u"\u65E5\u672C");
  w.TryToReduceWideStringToAnsiString();
  EXPECT_EQ(w.DataType(), bftWideVarchar);
  // The length counts characters, not the four bytes they take.
  EXPECT_EQ(w.StrLen(), 2);
}

}  // namespace

namespace {

// A copy takes every source whole, whatever the block the target held before (of the same size
// or not, a null, a link into the target's own bytes); one of the same size costs no allocation.
TEST(QorVariant, CopiesTakeEachSourceWhateverTheTargetHeld) {
  // The order matters: each copy meets the block left by the source before it, so there are
  // neighbours of the same size, of different sizes, and a null between values.
  std::vector<std::unique_ptr<TQorVariant>> sources;
  auto add = [&](const std::function<void(TQorVariant&)>& set) {
    sources.push_back(std::make_unique<TQorVariant>());
    set(*sources.back());
  };
  add([](TQorVariant& v) { v.SetAsInteger(5); });
  add([](TQorVariant& v) { v.SetAsInteger(-7); });
  add([](TQorVariant& v) { v.SetAsDouble(2.5); });
  add([](TQorVariant& v) { v.SetAsDouble(-0.125); });
  add([](TQorVariant& v) { v.Clear(bftDouble); });
  add([](TQorVariant& v) { v.SetAsInteger(11); });
  add([](TQorVariant& v) { v.SetAsAnsiString("ab"); });
  add([](TQorVariant& v) { v.SetAsAnsiString("cd"); });
  TQorVariant target;
  for (const auto& s : sources) {
    // The target is never cleared in between; that is the point of the loop.
    target.Assign(*s, true);
    EXPECT_EQ(target.IsNull(), s->IsNull());
    EXPECT_EQ(target.DataType(), s->DataType());
    EXPECT_FALSE(target.IsDataLinked());
    if (!s->IsNull()) {
      EXPECT_EQ(target.AsAnsiString(), s->AsAnsiString());
    }
  }
  TQorVariant a, b;
  a.SetAsDouble(1.5);
  b.SetAsDouble(3.75);
  target.Assign(a, true);  // a block of a double's size
  // Counted only after the first copy, which may still have to allocate a block of eight bytes.
  const uint64_t before = EngineMemoryManager().AllocationCount();
  for (int i = 0; i < 10; ++i) target.Assign(i % 2 ? a : b, true);
  // The loop ends on a (i = 9), so this copy changes the value once more and the check below
  // cannot pass on a stale one.
  target.Assign(b, true);
  EXPECT_EQ(EngineMemoryManager().AllocationCount(), before);
  EXPECT_EQ(target.AsDouble(), 3.75);
  // A link into the target's own bytes.
  TQorVariant own;
  own.SetAsInteger(9);
  TQorVariant link;
  link.SetData(own.pData(), 4, bftSignedInt32, false);
  // The source bytes are the very block the target would overwrite or release, so they must stay
  // readable until they have been taken.
  own.Assign(link, true);
  EXPECT_EQ(own.AsInteger(), 9);
}

// A value cleared for reuse reads as Clear leaves it, and takes the next value of its block's
// size in that block; a borrowed block is let go, not written through.
TEST(QorVariant, ClearedForReuseReadsAsClearedAndKeepsOnlyItsOwnBlock) {
  TQorVariant v;
  v.SetAsDouble(4.5);
  v.ClearKeepingBlock(bftUnknown);
  EXPECT_TRUE(v.IsNull());
  EXPECT_EQ(v.DataType(), bftUnknown);
  EXPECT_EQ(v.AsAnsiString(), "");
  const double next = -1.25;
  // The eight-byte block from 4.5 should still be there, so no warming up is needed before
  // counting.
  const uint64_t before = EngineMemoryManager().AllocationCount();
  for (int i = 0; i < 5; ++i) {
    v.ClearKeepingBlock(bftUnknown);
    v.SetData(&next, sizeof next, bftDouble, true);
  }
  EXPECT_EQ(EngineMemoryManager().AllocationCount(), before);
  EXPECT_EQ(v.AsDouble(), -1.25);
  int32_t other = 77;
  v.SetData(&other, 4, bftSignedInt32, false);
  // The block belongs to the caller here, so it must be dropped although the method keeps blocks.
  // If the pointer stayed, the next SetData could write 7 into other.
  v.ClearKeepingBlock(bftSignedInt32);
  EXPECT_TRUE(v.IsNull());
  EXPECT_FALSE(v.IsDataLinked());
  EXPECT_EQ(v.pData(), nullptr);
  const int32_t seven = 7;
  v.SetData(&seven, 4, bftSignedInt32, true);
  EXPECT_EQ(other, 77) << "the borrowed bytes stay as they were";
  EXPECT_EQ(v.AsInteger(), 7);
}

}  // namespace
