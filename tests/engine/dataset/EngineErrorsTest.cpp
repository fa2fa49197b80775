/*
 * Checks that CheckCursorError turns each listed engine code into an EQorEngineError that can be
 * caught as db::EDatabaseError, with the numbered prefix in its text and the code kept in
 * ErrorCode(). Code 0 must pass without a throw.
 */
#include "engine/dataset/EngineErrors.h"

#include <gtest/gtest.h>

#include <string>

namespace qor {
namespace {

TEST(EngineErrors, EveryCodeReadsWithItsTextAfterThePrefix) {
  const struct {
    int32_t code;
    // The last entry, -99, ends after the prefix and its space, so a code without a text of its
    // own still reports its number.
    const char* message;
  } cases[] = {
      {-1, "Qor Engine Error # -1 Error adding record"},
      {-4, "Qor Engine Error # -4 Error updating record - record was modified by other process"},
      {-5, "Qor Engine Error # -5 Error deleting record - record was modified by other process"},
      {-6, "Qor Engine Error # -6 Error updating record - record was deleted by other process"},
      {-7, "Qor Engine Error # -7 Error deleting record - record was deleted by other process"},
      {-8, "Qor Engine Error # -8 Field 'X' cannot be null"},
      {-9, "Qor Engine Error # -9 Cannot update record in temporary mode"},
      {-10, "Qor Engine Error # -10 Cannot delete record in temporary mode"},
      {-12, "Qor Engine Error # -12 Record is locked"},
      {-13, "Qor Engine Error # -13 Table is locked"},
      {-99, "Qor Engine Error # -99 "},
  };
  for (const auto& c : cases) {
    try {
      // The passed text counts for -8 only.
      CheckCursorError(c.code, "Field 'X' cannot be null");
      // Reached only if nothing was thrown; it ends the whole test, so later codes are not tried.
      FAIL() << c.code;
    } catch (const db::EDatabaseError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
      const auto* engine = dynamic_cast<const EQorEngineError*>(&e);
      // Must be fatal, because the next check dereferences the pointer.
      ASSERT_NE(engine, nullptr);
      EXPECT_EQ(engine->ErrorCode(), c.code);
    }
  }
  EXPECT_NO_THROW(CheckCursorError(0, "ignored"));
}

}  // namespace
}  // namespace qor
