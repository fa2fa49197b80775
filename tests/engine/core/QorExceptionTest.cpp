/*
 * Compares, character for character, the messages that the exception classes build, and the codes
 * they hand back. EQorException is made either from a plain text or from a pattern with an
 * argument list, and the two forms pad the native code differently. Arguments that do not fit the
 * pattern never hide the original fault: the pattern stays, a note follows and the code is kept.
 */
#include "engine/core/QorException.h"

#include <gtest/gtest.h>

#include "engine/core/QorErrors.h"

namespace qor {
namespace {

// Five digits are a minimum width: 7 becomes 00007, while 1234567 is kept whole.
TEST(QorException, PlainFormPadsTheCodeWithZeros) {
  struct Case {
    int32_t code;
    const char* text;
    const char* message;
  } cases[] = {
      {30001, msg::InvalidPointer, "Invalid pointer - Native error: 30001"},
      {2011, "Syntax", "Syntax - Native error: 02011"},
      {7, "x", "x - Native error: 00007"},
      {1234567, "Big", "Big - Native error: 1234567"},
      {30286, msg::CannotAllocateZero, "Cannot allocate 0 bytes - Native error: 30286"},
  };
  for (const Case& c : cases) {
    const EQorException e(c.code, c.text);
    EXPECT_EQ(e.Message(), c.message);
    EXPECT_STREQ(e.what(), c.message);
    EXPECT_EQ(e.NativeError(), c.code);
  }
}

TEST(QorException, FormattedFormPadsTheCodeWithBlanks) {
  EXPECT_EQ(EQorException(30004, msg::MemoryLimitExceeded, {100}).Message(),
            "Memory limit exceeded (Limit = 100 bytes) - Native error: 30004");
  // The four digits of 2156 are padded to five with a blank, hence two blanks after the colon.
  EXPECT_EQ(EQorException(2156, "Near %s", {"FROM"}).Message(), "Near FROM - Native error:  2156");
  EXPECT_EQ(EQorException(1234567, "At %d", {3}).Message(), "At 3 - Native error: 1234567");
  EXPECT_EQ(EQorException(10000, msg::InvalidFieldNumber, {5, 4}).Message(),
            "Invalid field number - FieldNo = 5, FieldCount = 4 - Native error: 10000");
  // Argument text is never read as a pattern.
  EXPECT_EQ(EQorException(30345, msg::FieldNotFound, {"%d%s"}).Message(),
            "Field '%d%s' not found - Native error: 30345");
}

TEST(QorException, ArgumentsThatDoNotFitKeepThePattern) {
  // The empty braces still choose the formatted form, so the %s finds no argument.
  const EQorException missing(30345, msg::FieldNotFound, {});
  EXPECT_EQ(missing.Message(), "Field '%s' not found Arguments are invalid! - Native error: 30345");
  EXPECT_EQ(missing.NativeError(), 30345);
  EXPECT_EQ(
      EQorException(30004, msg::MemoryLimitExceeded, {"many"}).Message(),
      "Memory limit exceeded (Limit = %d bytes) Arguments are invalid! - Native error: 30004");
}

TEST(QorException, SmallerClassesCarryNoCode) {
  // The caller formats the text beforehand; the class adds no native error to it.
  const ECipherException e(3, rtl::Format(msg::CipherNotInitialized, {"TCipher_Rijndael"}));
  EXPECT_EQ(e.Message(), "TCipher_Rijndael is not initialized call Init() or InitKey() before.");
  EXPECT_EQ(e.ErrorCode(), 3);
  EXPECT_EQ(EProtection(msg::CircularProtection).Message(),
            "Circular Protection detected, Protection Object is invalid.");
  // The reference keeps the temporary alive to the end of the test.
  const rtl::Exception& base = EStringFormat(rtl::Format(msg::StringFormatNotExists, {9}));
  EXPECT_EQ(base.Message(), "String Format \"9\" not exists.");
}

}  // namespace
}  // namespace qor
