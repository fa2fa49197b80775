// Currency and Variant: the value kinds the fiscal writer and reader pass around.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/rtl/Clock.h"
#include "platform/rtl/Currency.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/Variant.h"
#include "tests/support/PythonOracle.h"

namespace {

using rtl::Currency;
using rtl::Variant;

TEST(Currency, RoundsHalfToEvenLikePython) {
  // Ties at the fourth decimal among others; python's round() on the same product is half-even.
  rtl::LcgRandom rnd(4);
  std::vector<double> values = {0.00025, 0.00035, -0.00025, -0.00015,         1.00005,
                                2.5e-5,  0.5,     12.34565, 922337203685477.0};
  for (int k = -200; k <= 200; ++k) values.push_back((2 * k + 1) / 20000.0);
  for (int i = 0; i < 300; ++i)
    values.push_back((rnd.RandomFloat() - 0.5) * std::pow(10.0, rnd.Random(12)));
  std::string input;
  for (double v : values) {
    char buf[64];
    input += std::string(buf, std::to_chars(buf, buf + sizeof buf, v).ptr) + "\n";
  }
  const auto lines = testsupport::Lines(testsupport::RunPython(R"(
import sys
for line in sys.stdin:
    print(round(float(line) * 10000.0))
)",
                                                               input));
  ASSERT_EQ(lines.size(), values.size());
  for (size_t i = 0; i < values.size(); ++i)
    EXPECT_EQ(Currency::FromDouble(values[i]).Raw(), std::stoll(lines[i])) << values[i];

  EXPECT_EQ(Currency::FromDouble(0.00025).Raw(), 2);
  EXPECT_EQ(Currency::FromDouble(0.00035).Raw(), 4);
  EXPECT_EQ(Currency::FromDouble(-0.00025).Raw(), -2);
  EXPECT_THROW(Currency::FromDouble(NAN), rtl::EConvertError);
  EXPECT_THROW(Currency::FromDouble(-1e15), rtl::EConvertError);
  EXPECT_EQ((Currency::FromInt(3) - Currency::FromRaw(1)).Raw(), 29999);
  EXPECT_DOUBLE_EQ(Currency::FromRaw(-12345).ToDouble(), -1.2345);
}

TEST(Variant, ConversionsBetweenKinds) {
  EXPECT_TRUE(Variant().IsEmpty());
  EXPECT_EQ(Variant().AsString(), "");
  EXPECT_EQ(Variant().AsInteger(), 0);
  EXPECT_FALSE(Variant().AsBoolean());

  EXPECT_EQ(Variant(1.5).AsString(), "1,5");
  EXPECT_EQ(Variant(Currency::FromRaw(12345)).AsString(), "1,2345");
  EXPECT_EQ(Variant(true).AsString(), "True");
  EXPECT_EQ(Variant(42).AsString(), "42");
  EXPECT_EQ(Variant(static_cast<long long>(1) << 40).AsString(), "1099511627776");
  const rtl::TDateTime when = rtl::EncodeDateTime(2018, 3, 5, 14, 7, 9, 0);
  EXPECT_EQ(Variant::FromDateTime(when).AsString(), "05/03/2018 14:07:09");
  EXPECT_EQ(Variant::FromDateTime(rtl::EncodeDate(2018, 3, 5)).AsString(), "05/03/2018");
  EXPECT_DOUBLE_EQ(Variant("05/03/2018 14:07:09").AsDateTime(), when);
  EXPECT_THROW(Variant("43164").AsDateTime(), rtl::EConvertError);
  EXPECT_DOUBLE_EQ(Variant(43164.5).AsDateTime(), 43164.5);

  EXPECT_DOUBLE_EQ(Variant("1,5").AsDouble(), 1.5);
  EXPECT_EQ(Variant("12").AsInteger(), 12);
  EXPECT_EQ(Variant("2,5").AsInteger(), 2);  // banker's rounding
  EXPECT_EQ(Variant(3.5).AsInteger(), 4);
  EXPECT_EQ(Variant(true).AsInteger(), -1);
  EXPECT_THROW(Variant(3e9).AsInteger(), rtl::EConvertError);
  EXPECT_THROW(Variant(1e30).AsInt64(), rtl::EConvertError);
  // A text that only reads as a float must meet the same range check as a float.
  for (const char* texto : {"1e30", "-1e30", "9223372036854775808", "1E19"}) {
    EXPECT_THROW(Variant(texto).AsInt64(), rtl::EConvertError) << texto;
    EXPECT_THROW(Variant(texto).AsInteger(), rtl::EConvertError) << texto;
  }
  EXPECT_EQ(Variant("9223372036854775807").AsInt64(), INT64_MAX);
  EXPECT_EQ(Variant(1.23456).AsCurrency().Raw(), 12346);
  EXPECT_EQ(Variant(7).AsCurrency().Raw(), 70000);
  // Whole numbers beyond the range of ten-thousandths raise, like any value out of range.
  EXPECT_EQ(Variant(922337203685477LL).AsCurrency().Raw(), 9223372036854770000LL);
  EXPECT_THROW(Variant(922337203685478LL).AsCurrency(), rtl::EConvertError);
  EXPECT_THROW(Variant(-(1LL << 60)).AsCurrency(), rtl::EConvertError);

  EXPECT_TRUE(Variant("TRUE").AsBoolean());
  EXPECT_FALSE(Variant("false").AsBoolean());
  EXPECT_TRUE(Variant("2").AsBoolean());
  EXPECT_THROW(Variant("yes").AsBoolean(), rtl::EConvertError);

  EXPECT_EQ(Variant(1), Variant(1));
  EXPECT_NE(Variant(1), Variant(1.0));
  EXPECT_EQ(Variant("x").Type(), rtl::VarType::String);
}

// An amount of money keeps every digit written as text and read back: through a double, which
// holds 15 of its 19 digits, 12345678901234,5678 became 12345678901234,6.
TEST(Variant, AmountsOfMoneyKeepEveryDigitAsText) {
  const struct {
    int64_t raw;
    const char* text;
  } cases[] = {
      {123456789012345678, "12345678901234,5678"},
      {INT64_MAX, "922337203685477,5807"},
      {INT64_MIN, "-922337203685477,5808"},
      {-5000, "-0,5"},
      {1, "0,0001"},
      {0, "0"},
      {90000000000000, "9000000000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Variant(Currency::FromRaw(c.raw)).AsString(), c.text) << c.raw;
    EXPECT_EQ(Variant(c.text).AsCurrency().Raw(), c.raw) << c.text;
    const std::u16string wide(c.text, c.text + std::strlen(c.text));
    EXPECT_EQ(Variant::FromWideString(wide).AsCurrency().Raw(), c.raw) << c.text;
  }
  // Further decimals round half to even, as a double's conversion does.
  EXPECT_EQ(Variant("1,00015").AsCurrency().Raw(), 10002);
  EXPECT_EQ(Variant(" 1,00025 ").AsCurrency().Raw(), 10002);
  EXPECT_EQ(Variant("1,5E2").AsCurrency().Raw(), 1500000);
  EXPECT_THROW(Variant("922337203685477,5808").AsCurrency(), rtl::EConvertError);
  EXPECT_THROW(Variant("1.5").AsCurrency(), rtl::EConvertError);
}

// Wide text is read from UTF-8 as every other reader here reads it: each byte that does not
// start a valid sequence becomes one U+FFFD and the characters after it stay; overlong forms,
// surrogates and values past U+10FFFF are no characters.
TEST(Variant, WideTextFromUtf8KeepsWhatFollowsABadByte) {
  struct Case {
    std::string utf8;
    std::u16string wide;
  };
  const Case cases[] = {
      {"Í ã ç º \xF0\x9F\x98\x80", u"\u00CD \u00E3 \u00E7 \u00BA \U0001F600"},
      {"\xC3"
       "A\xE9t\xE9",
       u"\uFFFDA\uFFFDt\uFFFD"},                          // Windows-1252 bytes among ASCII
      {"a\xC0\xAF", u"a\uFFFD\uFFFD"},                    // an overlong '/'
      {"\xED\xA0\x80z", u"\uFFFD\uFFFD\uFFFDz"},          // a surrogate spelt in UTF-8
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
      {"\xF0\x9F\x98", u"\uFFFD\uFFFD\uFFFD"},            // cut short at the end
  };
  for (const Case& c : cases) EXPECT_EQ(Variant(c.utf8).AsWideString(), c.wide) << c.utf8;
  // Valid text goes there and back unchanged.
  const std::string text = "Índice ção º \xF0\x9F\x98\x80";
  EXPECT_EQ(Variant::FromWideString(Variant(text).AsWideString()).AsString(), text);
}

TEST(Seams, ClockSleeperAndRandom) {
  auto saved = rtl::SetClock(std::make_unique<rtl::FixedClock>(rtl::EncodeDate(2018, 3, 5) + 0.5));
  EXPECT_DOUBLE_EQ(rtl::Now(), rtl::EncodeDate(2018, 3, 5) + 0.5);
  EXPECT_DOUBLE_EQ(rtl::Date(), rtl::EncodeDate(2018, 3, 5));
  EXPECT_EQ(rtl::GetClock().UtcOffsetMinutes(rtl::Now()), -180);
  rtl::SetClock(std::move(saved));
  EXPECT_GT(rtl::Now(), rtl::EncodeDate(2020, 1, 1));

  auto sleeper = std::make_unique<rtl::CountingSleeper>();
  rtl::CountingSleeper* counting = sleeper.get();
  auto savedSleeper = rtl::SetSleeper(std::move(sleeper));
  rtl::GetSleeper().Sleep(250);
  rtl::GetSleeper().Sleep(50);
  EXPECT_EQ(counting->calls, 2);
  EXPECT_EQ(counting->total, 300u);
  rtl::SetSleeper(std::move(savedSleeper));

  // Same seed, same sequence; Random(n) stays in [0, n) and reaches both ends.
  rtl::LcgRandom a(12345), b(12345);
  bool sawZero = false, sawTop = false;
  for (int i = 0; i < 2000; ++i) {
    const uint32_t r = a.Random(10);
    ASSERT_EQ(r, b.Random(10));
    ASSERT_LT(r, 10u);
    sawZero = sawZero || r == 0;
    sawTop = sawTop || r == 9;
    const double f = a.RandomFloat();
    ASSERT_EQ(f, b.RandomFloat());
    ASSERT_GE(f, 0.0);
    ASSERT_LT(f, 1.0);
  }
  EXPECT_TRUE(sawZero && sawTop);
  rtl::LcgRandom c(0);
  c.Random(1);
  EXPECT_EQ(c.Seed(), 1u);  // seed * 134775813 + 1
  c.Random(1);
  EXPECT_EQ(c.Seed(), 134775814u);

  auto fixed = std::make_unique<rtl::LcgRandom>(7);
  auto savedRandom = rtl::SetRandom(std::move(fixed));
  const uint32_t first = rtl::Random(1000);
  rtl::LcgRandom same(7);
  EXPECT_EQ(first, same.Random(1000));
  rtl::SetRandom(std::move(savedRandom));
}

// The process's generator serves the engine's sessions in every thread (lock waits, salts,
// RANDOM()). Draws made in several threads at once each take a step of the sequence of their
// own: together they are the values one thread draws in a row. Threads stepping the seed at once
// drew the same value twice and lost steps.
TEST(Seams, DrawsOfSeveralThreadsAtOnceAreTheSequenceOfOne) {
  constexpr int kThreads = 4, kDraws = 50000;
  rtl::LcgRandom shared(2018);
  std::vector<std::vector<double>> drawn(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kDraws; ++i) drawn[t].push_back(shared.RandomFloat());
    });
  for (std::thread& t : threads) t.join();
  std::vector<double> all, alone;
  for (const auto& d : drawn) all.insert(all.end(), d.begin(), d.end());
  rtl::LcgRandom single(2018);
  for (int i = 0; i < kThreads * kDraws; ++i) alone.push_back(single.RandomFloat());
  std::sort(all.begin(), all.end());
  std::sort(alone.begin(), alone.end());
  EXPECT_TRUE(all == alone);
  EXPECT_EQ(shared.Seed(), single.Seed());
}

}  // namespace
