// State registrations: valid numbers are generated here from each state's weights over the
// registration's own positions and its published digit rule, written independently of the
// validator's shared weight table and flag engine.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "fiscal/StateRegistration.h"
#include "fiscal/Validator.h"

namespace fiscal {
namespace {

using Weights = std::vector<int>;
using DigitRule = std::function<int(const std::string& reg, const Weights& w)>;

// Weights line up with the registration's own positions from the left. A weight of 0 keeps a check
// digit out of its own sum, and a letter such as the leading 'P' adds nothing.
int WeightedSum(const std::string& reg, const Weights& w) {
  int sum = 0;
  for (size_t i = 0; i < reg.size() && i < w.size(); ++i) {
    if (reg[i] >= '0' && reg[i] <= '9') sum += (reg[i] - '0') * w[i];
  }
  return sum;
}

// 11 - remainder; 10 and 11 become 0.
int Mod11(const std::string& reg, const Weights& w) {
  // For Ceará's 060000015 the sum is 6×8 + 1×2 = 50; 50 mod 11 is 6, so the digit is 5. Remainders
  // 0 and 1 would give 11 and 10, which do not fit in one digit.
  const int r = WeightedSum(reg, w) % 11;
  return r < 2 ? 0 : 11 - r;
}
// 11 - remainder, minus 10 when that is 10 or more.
int Mod11Minus10(const std::string& reg, const Weights& w) {
  // Differs from Mod11 only for remainder 0, where 11 becomes 1 instead of 0. Remainder 1 gives 10
  // and so 0 in both rules.
  const int d = 11 - WeightedSum(reg, w) % 11;
  return d >= 10 ? d - 10 : d;
}
// (sum × 10) mod 11, 10 becoming 0.
int Times10Mod11(const std::string& reg, const Weights& w) {
  // Alagoas' 240000048 has the sum 58; 580 mod 11 is 8. As 10 equals -1 modulo 11, this gives the
  // same digits as Mod11 by another route.
  const int r = WeightedSum(reg, w) * 10 % 11;
  return r == 10 ? 0 : r;
}
// The remainder itself, its last decimal digit when it is 10.
int RemainderMod11(const std::string& reg, const Weights& w) {
  // São Paulo's 110042490114 shows both cases: its first sum is 164, remainder 10, so the ninth
  // digit is 0; its second sum is 125, remainder 4, the last digit.
  return WeightedSum(reg, w) % 11 % 10;
}
int RemainderMod9(const std::string& reg, const Weights& w) {
  // Roraima's 240066281 adds up to 154, and 154 mod 9 is 1. The result never exceeds 8, which the
  // test of digits seen allows for.
  return WeightedSum(reg, w) % 9;
}
// Digits of the products added, then up to the next multiple of ten.
int ProductDigitsMod10(const std::string& reg, const Weights& w) {
  // Unlike WeightedSum, this loop neither skips letters nor stops at the end of the weights, so it
  // needs an all-digit registration and one weight per position.
  int sum = 0;
  for (size_t i = 0; i < reg.size(); ++i) {
    const int p = (reg[i] - '0') * w[i];
    // A product has at most two digits here. In Minas Gerais' 0623079040081, 6×2 = 12 counts as 3
    // and 9×2 = 18 as 9; the total is 32, so the digit is 8.
    sum += p / 10 + p % 10;
  }
  // The outer modulus turns 10 into 0 when the sum is already a multiple of ten.
  return (10 - sum % 10) % 10;
}
// Bahia: modulus 10 when the second character is 0-5 or 8, else modulus 11.
int Bahia(const std::string& reg, const Weights& w) {
  // The test looks at the second of nine characters, which is the first digit typed when an
  // eight-digit registration has been padded with a zero. The same modulus then serves both check
  // digits.
  if (std::string("0123458").find(reg[1]) != std::string::npos) {
    return (10 - WeightedSum(reg, w) % 10) % 10;
  }
  return Mod11(reg, w);
}
// Amapá: p and d by the range of the first eight digits.
int Amapa(const std::string& reg, const Weights& w) {
  // Comparing as text is the same as comparing as numbers only because both sides have exactly
  // eight digits, leading zero included.
  const std::string body = reg.substr(0, 8);
  int p = 0;
  int d = 0;
  if (body <= "03017000") {
    p = 5;
  } else if (body <= "03019022") {
    p = 9;
    d = 1;
  }
  // For 030123459 the sum is 74 and p is 5; 79 mod 11 is 2, so the digit is 9. d matters only when
  // the remainder is 0, which gives 11.
  const int dv = 11 - (WeightedSum(reg, w) + p) % 11;
  return dv == 10 ? 0 : dv == 11 ? d : dv;
}
// Goiás: a remainder of 1 gives 1 inside 10103105-10119997, else 0.
int Goias(const std::string& reg, const Weights& w) {
  // For 109876547 the sum is 202, remainder 4, so the digit is 7. Only remainder 1 depends on the
  // range, whose bounds are both included.
  const int r = WeightedSum(reg, w) % 11;
  if (r == 0) return 0;
  if (r == 1) {
    const std::string body = reg.substr(0, 8);
    return body >= "10103105" && body <= "10119997" ? 1 : 0;
  }
  return 11 - r;
}

// Describes one registration form of a state. Tokens in the pattern are separated by single spaces
// and each stands for one character, so a token's index is also the character's position and the
// index of its weight.
struct Variant {
  std::string uf;
  std::string pattern;  // left to right: d any digit, X / Y check digits, [..] range or list
  // Needs an entry for every position, check digits included, as ProductDigitsMod10 reads it
  // without a bounds check.
  Weights w1;
  DigitRule dv1;
  Weights w2;  // empty: one check digit
  // Left empty when the pattern has no Y. Complete calls it only for a Y token; calling an empty
  // std::function would throw.
  DigitRule dv2;
  // Windows [from, to] of the leading digits enumerated whole (ranges that change the rule).
  std::vector<std::pair<std::string, std::string>> windows;
};

// Nine positions weighted 9 down to 2, with 0 for the check digit in last place.
const Weights kStd9 = {9, 8, 7, 6, 5, 4, 3, 2, 0};
const Weights kAcDf1 = {4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2, 0, 0};
// Position 11 holds the first check digit and has weight 2 here but 0 in kAcDf1, so the second
// digit can be computed only after the first is in place.
const Weights kAcDf2 = {5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2, 0};

// Built once on the first call and kept, so references into it stay valid for the whole run. A
// state with several forms has one entry per length, and Find relies on that pair being unique.
// The windows for AP and GO straddle the bounds where Amapa and Goias change their result, which
// random numbers would seldom hit.
const std::vector<Variant>& Variants() {
  static const std::vector<Variant> variants = {
      {"AC", "0 1 d d d d d d X", kStd9, Mod11, {}, {}, {}},
      {"AC", "0 1 d d d d d d d d d X Y", kAcDf1, Mod11, kAcDf2, Mod11, {}},
      {"AL", "2 4 d d d d d d X", kStd9, Times10Mod11, {}, {}, {}},
      {"AP",
       "0 3 d d d d d d X",
       kStd9,
       Amapa,
       {},
       {},
       {{"03016900", "03017100"}, {"03018950", "03019150"}}},
      {"AM", "d d d d d d d d X", kStd9, Mod11, {}, {}, {}},
      {"BA",
       "d d d d d d d Y X",
       {8, 7, 6, 5, 4, 3, 2, 0, 0},
       Bahia,
       {9, 8, 7, 6, 5, 4, 3, 0, 2},
       Bahia,
       {}},
      {"CE", "0 d d d d d d d X", kStd9, Mod11, {}, {}, {}},
      {"DF", "0 7 d d d d d d d d d X Y", kAcDf1, Mod11, kAcDf2, Mod11, {}},
      {"ES", "d d d d d d d d X", kStd9, Mod11, {}, {}, {}},
      {"GO",
       "1 [0,1,5] d d d d d d X",
       kStd9,
       Goias,
       {},
       {},
       {{"10103000", "10103200"}, {"10119900", "10120100"}}},
      {"MA", "1 2 d d d d d d X", kStd9, Mod11, {}, {}, {}},
      {"MT", "d d d d d d d d d d X", {3, 2, 9, 8, 7, 6, 5, 4, 3, 2, 0}, Mod11, {}, {}, {}},
      {"MS", "2 8 d d d d d d X", kStd9, Mod11, {}, {}, {}},
      {"MG",
       "d d d d d d d d d d d X Y",
       {1, 2, 1, 1, 2, 1, 2, 1, 2, 1, 2, 0, 0},
       ProductDigitsMod10,
       {3, 2, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 0},
       Mod11,
       {}},
      {"PA", "1 5 d d d d d d X", kStd9, Mod11, {}, {}, {}},
      {"PB", "1 6 d d d d d d X", kStd9, Mod11, {}, {}, {}},
      {"PR",
       "d d d d d d d d X Y",
       {3, 2, 7, 6, 5, 4, 3, 2, 0, 0},
       Mod11,
       {4, 3, 2, 7, 6, 5, 4, 3, 2, 0},
       Mod11,
       {}},
      {"PE",
       "1 8 [1-9] d d d d d d d d d d X",
       {5, 4, 3, 2, 1, 9, 8, 7, 6, 5, 4, 3, 2, 0},
       Mod11Minus10,
       {},
       {},
       {}},
      {"PE",
       "d d d d d d d X Y",
       {8, 7, 6, 5, 4, 3, 2, 0, 0},
       Mod11,
       {9, 8, 7, 6, 5, 4, 3, 2, 0},
       Mod11,
       {}},
      {"PI", "1 9 d d d d d d X", kStd9, Mod11, {}, {}, {}},
      {"RJ", "[1,7,8,9] d d d d d d X", {2, 7, 6, 5, 4, 3, 2, 0}, Mod11, {}, {}, {}},
      {"RN", "2 0 d d d d d d X", kStd9, Times10Mod11, {}, {}, {}},
      {"RN", "2 0 d d d d d d d X", {10, 9, 8, 7, 6, 5, 4, 3, 2, 0}, Times10Mod11, {}, {}, {}},
      {"RS", "[0-4] d d d d d d d d X", {2, 9, 8, 7, 6, 5, 4, 3, 2, 0}, Mod11, {}, {}, {}},
      {"RO", "[1-9] d d d d d d d X", {0, 0, 0, 6, 5, 4, 3, 2, 0}, Mod11Minus10, {}, {}, {}},
      {"RO",
       "d d d d d d d d d d d d d X",
       {6, 5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2, 0},
       Mod11Minus10,
       {},
       {},
       {}},
      {"RR", "2 4 d d d d d d X", {1, 2, 3, 4, 5, 6, 7, 8, 0}, RemainderMod9, {}, {}, {}},
      {"SC", "d d d d d d d d X", kStd9, Mod11, {}, {}, {}},
      {"SE", "d d d d d d d d X", kStd9, Mod11, {}, {}, {}},
      {"SP",
       "P d d d d d d d d X d d d",
       {0, 1, 3, 4, 5, 6, 7, 8, 10, 0, 0, 0, 0},
       RemainderMod11,
       {},
       {},
       {}},
      {"SP",
       "d d d d d d d d X d d Y",
       {1, 3, 4, 5, 6, 7, 8, 10, 0, 0, 0, 0},
       RemainderMod11,
       {3, 2, 10, 9, 8, 7, 6, 5, 4, 3, 2, 0},
       RemainderMod11,
       {}},
      {"TO",
       "2 9 [0,9] [1,2,3,9] d d d d d d X",
       {9, 8, 0, 0, 7, 6, 5, 4, 3, 2, 0},
       Mod11,
       {},
       {},
       {}},
      {"TO", "d d d d d d d d X", kStd9, Mod11, {}, {}, {}},
  };
  return variants;
}

std::vector<std::string> Tokens(const std::string& pattern) {
  std::vector<std::string> tokens;
  size_t i = 0;
  while (i < pattern.size()) {
    const size_t end = pattern.find(' ', i);
    tokens.push_back(pattern.substr(i, end == std::string::npos ? std::string::npos : end - i));
    if (end == std::string::npos) break;
    i = end + 1;
  }
  return tokens;
}

// Characters a pattern token allows.
std::string Allowed(const std::string& token) {
  // Check digit positions accept any digit here: a wrong one breaks the digit rule, not the
  // pattern, and Random needs a placeholder that Complete overwrites.
  if (token == "d" || token == "X" || token == "Y") return "0123456789";
  if (token.front() == '[') {
    const std::string inner = token.substr(1, token.size() - 2);
    // The dash is tested as well as the size, because a two-item list such as "[0,9]" also has
    // three inner characters. "[0-4]" gives "01234", while "[0,9]" gives "09".
    if (inner.size() == 3 && inner[1] == '-') {
      std::string out;
      for (char c = inner[0]; c <= inner[2]; ++c) out += c;
      return out;
    }
    std::string out;
    for (char c : inner) {
      if (c != ',') out += c;
    }
    return out;
  }
  return token;
}

// The text the validator names for a token in its messages.
std::string ItemText(const std::string& token) {
  if (token == "d") return "0-9";
  if (token == "X") return "DVX";
  if (token == "Y") return "DVY";
  // Brackets are dropped but the commas or the dash stay, so "[0,1,5]" is named as "0,1,5" in the
  // message.
  if (token.front() == '[') return token.substr(1, token.size() - 2);
  return token;
}

// Writes the check digits into a registration whose other characters are set.
std::string Complete(const Variant& v, std::string reg) {
  const auto tokens = Tokens(v.pattern);
  // Clears old check digits first, so a registration that already had them gives the same result
  // as a fresh one.
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i] == "X" || tokens[i] == "Y") reg[i] = '0';
  }
  // X is finished in its own pass before any Y, because Y's weights include X. In Bahia Y stands
  // to the left of X: for 100000306, X is 6 and Y's sum is 9 + 9 + 12 = 30, giving 0. A single
  // left-to-right pass would still see X as 0, add up to 18 and give 2.
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i] == "X") reg[i] = static_cast<char>('0' + v.dv1(reg, v.w1));
  }
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i] == "Y") reg[i] = static_cast<char>('0' + v.dv2(reg, v.w2));
  }
  return reg;
}

std::string Random(const Variant& v, std::mt19937& rng) {
  std::string reg;
  for (const auto& token : Tokens(v.pattern)) {
    const std::string allowed = Allowed(token);
    // Uses the generator's raw output, whose sequence the C++ standard fixes for a given seed, so
    // the same numbers appear on each platform.
    reg += allowed[rng() % allowed.size()];
  }
  return Complete(v, reg);
}

std::vector<std::string> Generate(const Variant& v) {
  // The generator is local and has a fixed seed, so each call returns the same list for a variant
  // and a failing number can be reproduced.
  std::mt19937 rng(12345);
  std::vector<std::string> regs;
  for (int i = 0; i < 200; ++i) regs.push_back(Random(v, rng));
  for (const auto& [from, to] : v.windows) {
    // Both ends of the window are included, so 03016900 to 03017100 adds 201 registrations.
    for (long long n = std::stoll(from); n <= std::stoll(to); ++n) {
      std::string lead = std::to_string(n);
      // The conversion to a number drops leading zeros: 3016900 has to become "03016900" again, or
      // the replacement below would cover the wrong positions.
      lead.insert(0, from.size() - lead.size(), '0');
      std::string reg = Random(v, rng);
      reg.replace(0, lead.size(), lead);
      // The leading digits have just changed, so the check digits that Random wrote no longer fit
      // and are computed again.
      regs.push_back(Complete(v, reg));
    }
  }
  return regs;
}

std::vector<size_t> CheckPositions(const Variant& v) {
  std::vector<size_t> positions;  // X first, then Y
  const auto tokens = Tokens(v.pattern);
  // The order is that of calculation, not of position: Bahia gives 8 and then 7. back() is
  // therefore the digit checked last, which is the one the validator is expected to report.
  for (const char* dv : {"X", "Y"}) {
    for (size_t i = 0; i < tokens.size(); ++i) {
      if (tokens[i] == dv) positions.push_back(i);
    }
  }
  return positions;
}

// With ajustar the text is padded or cut to the state's length before checking; exibe decides
// whether the error message reveals the calculated digit.
TResultadoIE Check(const std::string& reg, const std::string& uf, bool ajustar = false,
                   bool exibe = true) {
  return ValidarInscricaoEstadual(reg, uf, ajustar, exibe);
}

std::string Name(const Variant& v) {
  return v.uf + " " + std::to_string(Tokens(v.pattern).size());
}

TEST(StateRegistration, GeneratedRegistrationsOfEveryStateAndLengthAreValid) {
  for (const Variant& v : Variants()) {
    // Kept per variant, so a rule stuck on a few values cannot hide behind the other states.
    std::set<char> digitsSeen;
    for (const std::string& reg : Generate(v)) {
      const TResultadoIE res = Check(reg, v.uf);
      ASSERT_EQ(res.MsgErro, "") << Name(v) << " " << reg;
      EXPECT_EQ(res.DoctoValidado, reg);
      // The last digit checked is the one reported.
      const size_t last = CheckPositions(v).back();
      EXPECT_EQ(res.DigitoCalculado, std::string(1, reg[last])) << Name(v) << " " << reg;
      digitsSeen.insert(reg[last]);
    }
    // The sample reaches every digit the rule can give (modulus 9 stops at 8).
    EXPECT_GE(digitsSeen.size(), v.uf == "RR" ? 9u : 10u) << Name(v);
  }
}

TEST(StateRegistration, EveryWrongCheckDigitIsRejectedNamingTheRightOne) {
  for (const Variant& v : Variants()) {
    for (const std::string& reg : Generate(v)) {
      for (size_t pos : CheckPositions(v)) {
        for (char c = '0'; c <= '9'; ++c) {
          if (c == reg[pos]) continue;
          std::string bad = reg;
          bad[pos] = c;
          const std::string prefix = "Insc.Estadual inválida para " + v.uf + " ";
          // When X is the changed digit in a form with two, the message must still name the right
          // X, so the validator has to check X before the Y that depends on it.
          ASSERT_EQ(Check(bad, v.uf).MsgErro,
                    prefix + "Dígito verificador inválido... Calculado: " + reg[pos])
              << Name(v) << " " << bad;
          // Without exibe the message ends in a full stop and does not give the right digit away.
          ASSERT_EQ(Check(bad, v.uf, false, false).MsgErro,
                    prefix + "Dígito verificador inválido.");
        }
      }
    }
  }
}

TEST(StateRegistration, CharacterOutsideThePatternNamesItsPositionAndRule) {
  std::mt19937 rng(7);
  for (const Variant& v : Variants()) {
    const std::string reg = Random(v, rng);
    const auto tokens = Tokens(v.pattern);
    for (size_t i = 0; i < tokens.size(); ++i) {
      const std::string allowed = Allowed(tokens[i]);
      for (char c = '0'; c <= '9'; ++c) {
        // Positions that take every digit, such as d, X and Y, have nothing to try and are skipped
        // entirely.
        if (allowed.find(c) != std::string::npos) continue;
        std::string bad = reg;
        bad[i] = c;
        if (tokens[i] == "P") {  // a digit there makes it an ordinary, shorter, registration
          EXPECT_EQ(Check(bad, v.uf).MsgErro, "Insc.Estadual inválida para SP Tamanho Inválido");
          continue;
        }
        // Positions in the message count from 1, and the text ends with a space. The change
        // usually upsets the check digit as well, so this also shows that the pattern is checked
        // first.
        EXPECT_EQ(Check(bad, v.uf).MsgErro, "Insc.Estadual inválida para " + v.uf + " Dígito " +
                                                std::to_string(i + 1) + " deveria ser " +
                                                ItemText(tokens[i]) + " ")
            << Name(v) << " " << bad;
      }
    }
    // 'P' opens only São Paulo's rural form.
    std::string withP = reg;
    withP[0] = 'P';
    // A 12-character São Paulo number with 'P' in front is judged as the 13-character rural form
    // and fails on length. The rural variant already starts with 'P', so there is nothing to
    // change.
    if (v.uf == "SP") {
      if (reg[0] != 'P') {
        EXPECT_EQ(Check(withP, v.uf).MsgErro, "Insc.Estadual inválida para SP Tamanho Inválido");
      }
      continue;
    }
    EXPECT_EQ(Check(withP, v.uf).MsgErro, "Insc.Estadual inválida para " + v.uf +
                                              " Dígito 1 deveria ser " + ItemText(tokens[0]) + " ")
        << Name(v);
  }
}

// The example numbers the states publish beside their rules (one per state and length where we
// hold one): their check digits were computed by the states, not by our tables.
TEST(StateRegistration, PublishedExamples) {
  for (const auto& [reg, uf] : std::vector<std::pair<std::string, std::string>>{
           {"110042490114", "SP"},   {"P011004243002", "SP"}, {"0623079040081", "MG"},
           {"0100482300112", "AC"},  {"240000048", "AL"},     {"030123459", "AP"},
           {"100000306", "BA"},      {"12345663", "BA"},      {"060000015", "CE"},
           {"0730000100109", "DF"},  {"999999990", "ES"},     {"109876547", "GO"},
           {"120000385", "MA"},      {"00130000019", "MT"},   {"159999995", "PA"},
           {"1234567850", "PR"},     {"032141840", "PE"},     {"18100100000049", "PE"},
           {"193016567", "PI"},      {"99999993", "RJ"},      {"200400401", "RN"},
           {"2000400400", "RN"},     {"2243658792", "RS"},    {"101625213", "RO"},
           {"00000000625213", "RO"}, {"240066281", "RR"},     {"251040852", "SC"},
           {"271234563", "SE"},      {"29010227836", "TO"}}) {
    EXPECT_EQ(Check(reg, uf).MsgErro, "") << uf << " " << reg;
  }
  // Rural form: the tenth character is the check digit, the last three are free.
  EXPECT_EQ(Check("P011004244002", "SP").MsgErro,
            "Insc.Estadual inválida para SP Dígito verificador inválido... Calculado: 3");
  // The products for P01100424 add up to 3 + 4 + 28 + 16 + 40 = 91, and 91 mod 11 is 3, the tenth
  // character. The last three positions have weight 0, so 999 is as good as 002.
  EXPECT_EQ(Check("P011004243999", "SP").MsgErro, "");
  EXPECT_EQ(Check("P01100424300", "SP").MsgErro, "Insc.Estadual inválida para SP Tamanho Inválido");
}

TEST(StateRegistration, OutcomesBeforeTheRule) {
  struct Case {
    std::string reg, uf, msg;
  };
  // The order of the checks shows here: "ISENTO" passes in any case and with spaces around it
  // before the state is looked at, even for "XX". "EX" is a known state code but has no length of
  // its own. A single character gets the message about characters, not the one about length, even
  // when it is a digit.
  const std::vector<Case> cases = {
      {"ISENTO", "", ""},
      {" isento ", "XX", ""},
      {"110042490114", "", "Informe a UF no campo Complemento"},
      {"110042490114", "sp", "UF inválido: sp"},
      {"110042490114", "SP,RJ", "UF inválido: SP,RJ"},
      {"110042490114", "EX", "Insc.Estadual inválida para EX Tamanho Inválido"},
      {"11004249011A", "SP", "Caracteres inválidos na Inscrição Estadual"},
      {"1 0042490114", "SP", "Caracteres inválidos na Inscrição Estadual"},
      {"X10042490114", "SP", "Caracteres inválidos na Inscrição Estadual"},
      {"7", "SP", "Caracteres inválidos na Inscrição Estadual"},
      {"P", "SP", "Caracteres inválidos na Inscrição Estadual"},
      {"", "SP", "Caracteres inválidos na Inscrição Estadual"},
  };
  for (const Case& c : cases) EXPECT_EQ(Check(c.reg, c.uf).MsgErro, c.msg) << c.reg;
}

const Variant& Find(const std::string& uf, size_t length) {
  for (const Variant& v : Variants()) {
    if (v.uf == uf && Tokens(v.pattern).size() == length) return v;
  }
  throw std::runtime_error("no variant");
}

TEST(StateRegistration, BahiaAndMatoGrossoPadShortRegistrationsThemselves) {
  std::mt19937 rng(99);
  const Variant& ba = Find("BA", 9);
  const Variant& mt = Find("MT", 11);
  for (int i = 0; i < 50; ++i) {
    std::string reg = Random(ba, rng);
    // The first digit is forced to 0 so that removing it loses nothing the padding cannot restore;
    // the check digits must then be computed again.
    reg[0] = '0';
    reg = Complete(ba, reg);
    const TResultadoIE res = Check(reg.substr(1), "BA");
    EXPECT_EQ(res.MsgErro, "") << reg;
    // The validated text is the padded nine-digit form, not the eight digits passed in, although
    // adjusting was not asked for.
    EXPECT_EQ(res.DoctoValidado, reg);

    reg = Random(mt, rng);
    reg[0] = reg[1] = '0';
    reg = Complete(mt, reg);
    // Nine digits receive two zeros to make eleven.
    const TResultadoIE mtRes = Check(reg.substr(2), "MT");
    EXPECT_EQ(mtRes.MsgErro, "") << reg;
    EXPECT_EQ(mtRes.DoctoValidado, reg);
    // Ten digits are not padded.
    EXPECT_EQ(Check(reg.substr(1), "MT").MsgErro,
              "Insc.Estadual inválida para MT Tamanho Inválido");
  }
}

TEST(StateRegistration, LengthsWithoutARule) {
  struct Case {
    std::string uf;
    std::string reg;
  };
  // Lengths that no rule of these states lists.
  const std::vector<Case> cases = {{"AC", "0100000001"},  {"AP", "0300000001"},
                                   {"GO", "10000000"},    {"PE", "1800000000"},
                                   {"RN", "20000000001"}, {"RO", "1234567890"}};
  // Each length lies outside the forms its state has: AC, for instance, takes 9 or 13 characters
  // and gets 10 here.
  for (const Case& c : cases) {
    const std::string msg = "Insc.Estadual inválida para " + c.uf + " Tamanho Inválido";
    EXPECT_EQ(Check(c.reg, c.uf).MsgErro, msg) << c.uf;
    // Adjusting to a length of 0 leaves nothing.
    const TResultadoIE adjusted = Check(c.reg, c.uf, true);
    EXPECT_EQ(adjusted.MsgErro, msg);
    EXPECT_EQ(adjusted.DoctoValidado, "");
  }
}

TEST(StateRegistration, AdjustingPadsOrCutsToTheStateLength) {
  std::mt19937 rng(3);
  const Variant& am = Find("AM", 9);
  std::string reg = Random(am, rng);
  // Two leading zeros are set so that the shortened number can be rebuilt exactly. Amazonas
  // refuses the seven digits unless adjusting is requested, unlike Bahia and Mato Grosso above.
  reg[0] = reg[1] = '0';
  reg = Complete(am, reg);
  EXPECT_EQ(Check(reg.substr(2), "AM").MsgErro, "Insc.Estadual inválida para AM Tamanho Inválido");
  TResultadoIE res = Check(reg.substr(2), "AM", true);
  EXPECT_EQ(res.MsgErro, "");
  EXPECT_EQ(res.DoctoValidado, reg);
  // Too long a number is cut at the right: the 13 digits lose their final 5, and the 12 left are a
  // valid São Paulo registration.
  res = Check("1100424901145", "SP", true);
  EXPECT_EQ(res.MsgErro, "");
  EXPECT_EQ(res.DoctoValidado, "110042490114");
}

}  // namespace
}  // namespace fiscal
