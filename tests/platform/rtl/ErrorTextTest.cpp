// The runtime layer's error texts, which messages shown to users and logs are built from.
#include <gtest/gtest.h>

#include <functional>

#include "platform/rtl/Currency.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/StringList.h"
#include "platform/rtl/Text.h"
#include "platform/rtl/Variant.h"

namespace {

// Runs f and demands an exception of type E, or derived from it, with exactly this text. Message()
// and what() are both compared, so the two views of an error cannot drift apart.
template <typename E>
void ExpectError(const std::function<void()>& f, const std::string& message) {
  try {
    f();
    // ADD_FAILURE records the failure without throwing, so neither catch clause below sees it.
    ADD_FAILURE() << "nothing raised; expected: " << message;
  } catch (const E& e) {
    EXPECT_EQ(e.Message(), message);
    EXPECT_STREQ(e.what(), message.c_str());
  } catch (const std::exception& e) {
    // The clause for E comes first, so what arrives here is a standard exception of another type;
    // reporting its text shows what was raised instead.
    ADD_FAILURE() << "other error: " << e.what() << "; expected: " << message;
  }
}

TEST(ErrorTexts, ListIndexOutOfBounds) {
  // With two entries the valid indexes are 0 and 1, so 2 is the first one refused for reading,
  // writing or deleting.
  rtl::TStringList list;
  list.Add("a");
  list.Add("b");
  ExpectError<rtl::EListError>([&] { (void)list[2]; }, "List index out of bounds (2)");
  ExpectError<rtl::EListError>([&] { (void)list[-1]; }, "List index out of bounds (-1)");
  ExpectError<rtl::EListError>([&] { list.Delete(5); }, "List index out of bounds (5)");
  ExpectError<rtl::EListError>([&] { list.SetStrings(2, "x"); }, "List index out of bounds (2)");
  // Insert accepts an index equal to the count, which makes 3 the first refused here. The final
  // count of 3 also shows that the refused calls before it changed nothing.
  ExpectError<rtl::EListError>([&] { list.Insert(3, "x"); }, "List index out of bounds (3)");
  ExpectError<rtl::EListError>([&] { (void)list.Names(9); }, "List index out of bounds (9)");
  list.Insert(2, "c");  // inserting at the end is allowed
  EXPECT_EQ(list.Count(), 3);
  ExpectError<rtl::EListError>([] { rtl::ThrowListIndexError(-7); },
                               "List index out of bounds (-7)");
}

TEST(ErrorTexts, AssignError) {
  ExpectError<rtl::EConvertError>([] { rtl::ThrowAssignError("TCTe", "TNFe"); },
                                  "Cannot assign a TCTe to a TNFe");
  // An empty source name stands for a missing object and is written as "nil".
  ExpectError<rtl::EConvertError>([] { rtl::ThrowAssignError("", "TNFe"); },
                                  "Cannot assign a nil to a TNFe");
}

TEST(ErrorTexts, DateAndTimeEncoding) {
  const char* date = "Invalid argument to date encode";
  const char* time = "Invalid argument to time encode";
  // 2018 is not a leap year, so 29 February is refused. The date cases step just outside the
  // limits of year, month and day.
  ExpectError<rtl::EConvertError>([] { rtl::EncodeDate(2018, 2, 29); }, date);
  ExpectError<rtl::EConvertError>([] { rtl::EncodeDate(0, 1, 1); }, date);
  ExpectError<rtl::EConvertError>([] { rtl::EncodeDate(10000, 1, 1); }, date);
  ExpectError<rtl::EConvertError>([] { rtl::EncodeDate(2018, 13, 1); }, date);
  ExpectError<rtl::EConvertError>([] { rtl::EncodeDate(2018, 4, 31); }, date);
  ExpectError<rtl::EConvertError>([] { rtl::EncodeTime(24, 0, 0, 0); }, time);
  ExpectError<rtl::EConvertError>([] { rtl::EncodeTime(0, 60, 0, 0); }, time);
  ExpectError<rtl::EConvertError>([] { rtl::EncodeTime(0, 0, 60, 0); }, time);
  ExpectError<rtl::EConvertError>([] { rtl::EncodeTime(0, 0, 0, 1000); }, time);
  ExpectError<rtl::EConvertError>([] { rtl::EncodeTime(-1, 0, 0, 0); }, time);
  // The message names the half that failed: hour 24 is refused as a time and not carried into the
  // next day, while 30 February fails as a date although its time is valid.
  ExpectError<rtl::EConvertError>([] { rtl::EncodeDateTime(2018, 2, 28, 24, 0, 0, 0); }, time);
  ExpectError<rtl::EConvertError>([] { rtl::EncodeDateTime(2018, 2, 30, 0, 0, 0, 0); }, date);
}

TEST(ErrorTexts, FormatMismatchAndMissingArguments) {
  struct Case {
    const char* fmt;
    // The call is stored and not run, because Format throws; run while the table is being built,
    // it would end the test before ExpectError could catch anything.
    std::function<std::string()> call;
    std::string message;
  };
  const auto invalid = [](const std::string& f) {
    return "Format '" + f + "' invalid or incompatible with argument";
  };
  // The mismatch text quotes the whole format, not just the directive at fault. "%*d" takes its
  // width from the arguments, so a string there is a mismatch, as is a precision of 2^40. "%2:s"
  // asks for index 2, the third argument, when one is given.
  const Case cases[] = {
      {"%d", [] { return rtl::Format("%d", {1.5}); }, invalid("%d")},
      {"%s", [] { return rtl::Format("%s", {5}); }, invalid("%s")},
      {"%f", [] { return rtl::Format("%f", {"x"}); }, invalid("%f")},
      {"%x", [] { return rtl::Format("%x", {"x"}); }, invalid("%x")},
      {"%q", [] { return rtl::Format("%q", {1}); }, invalid("%q")},
      {"a%", [] { return rtl::Format("a%", {1}); }, invalid("a%")},
      {"%*d",
       [] {
         return rtl::Format("%*d", {"w", 1});
       },
       invalid("%*d")},
      // A width argument beyond the bound of a written width: negating INT_MIN was undefined.
      {"%*d INT_MIN",
       [] {
         return rtl::Format("%*d", {-2147483647 - 1, 1});
       },
       invalid("%*d")},
      {"%.*d huge",
       [] {
         return rtl::Format("%.*d", {1LL << 40, 1});
       },
       invalid("%.*d")},
      {"%d %d", [] { return rtl::Format("%d %d", {1}); }, "No argument for format '%d %d'"},
      {"%2:s", [] { return rtl::Format("%2:s", {"a"}); }, "No argument for format '%2:s'"},
  };
  for (const Case& c : cases) ExpectError<rtl::EConvertError>([&] { c.call(); }, c.message);
}

TEST(ErrorTexts, ConversionsOfText) {
  ExpectError<rtl::EConvertError>([] { rtl::StrToInt("12a"); },
                                  "'12a' is not a valid integer value");
  // The value fits 64 bits but is above 2147483647, the largest StrToInt result; the next case is
  // one above the 64-bit limit.
  ExpectError<rtl::EConvertError>([] { rtl::StrToInt("3000000000"); },
                                  "'3000000000' is not a valid integer value");
  ExpectError<rtl::EConvertError>([] { rtl::StrToInt64("9223372036854775808"); },
                                  "'9223372036854775808' is not a valid integer value");
  ExpectError<rtl::EConvertError>([] { rtl::StrToInt(""); }, "'' is not a valid integer value");
  // The text "abc" is no number, and the message names the two types instead of quoting the value.
  ExpectError<rtl::EConvertError>([] { rtl::Variant("abc").AsDouble(); },
                                  "Could not convert variant of type (String) into type (Double)");
  // Currency stores a scaled 64-bit integer, so 1e300 is far beyond what it can hold and must
  // raise, not wrap.
  ExpectError<rtl::EConvertError>([] { rtl::Currency::FromDouble(1e300); },
                                  "Floating point value out of range for Currency");
}

}  // namespace
