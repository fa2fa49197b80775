/*
 * Builds against the formatting header and checks one integer formatted as text.
 */
#include <gtest/gtest.h>
#include "platform/rtl/Format.h"
TEST(RtlSmoke, Builds) { EXPECT_EQ(rtl::Format("%d", {1}), "1"); }
