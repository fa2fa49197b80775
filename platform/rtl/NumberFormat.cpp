#include "platform/rtl/NumberFormat.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "platform/rtl/Exception.h"

namespace rtl {
namespace {

// |value| = 0.digits x 10^exponent; no digits means zero. Trailing zeros are dropped.
struct Decimal {
  bool negative = false;
  std::string digits;
  int exponent = 0;
};

void StripTrailingZeros(Decimal& d) {
  while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
  if (d.digits.empty()) d.exponent = 0;
}

// Correctly rounded expansion at `significant` digits (1..18), independent of the C locale.
Decimal Expand(double value, int significant) {
  Decimal d;
  d.negative = std::signbit(value);
  if (value == 0 || !std::isfinite(value)) return d;
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value),
                                 std::chars_format::scientific, significant - 1);
  const std::string_view text(buf, static_cast<size_t>(res.ptr - buf));
  const size_t e = text.find('e');
  for (char c : text.substr(0, e))
    if (c >= '0' && c <= '9') d.digits.push_back(c);
  int exp10 = 0;
  std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(), exp10);
  d.exponent = exp10 + 1;
  StripTrailingZeros(d);
  return d;
}

// Keeps the first `keep` digits, a first dropped digit of 5 or more rounding away from zero.
void RoundTo(Decimal& d, int keep) {
  if (d.digits.empty()) return;
  if (keep < 0) {
    d.digits.clear();
    d.exponent = 0;
    return;
  }
  if (keep >= static_cast<int>(d.digits.size())) return;
  const bool up = d.digits[static_cast<size_t>(keep)] >= '5';
  d.digits.resize(static_cast<size_t>(keep));
  if (up) {
    int i = keep - 1;
    while (i >= 0 && d.digits[static_cast<size_t>(i)] == '9')
      d.digits[static_cast<size_t>(i--)] = '0';
    if (i < 0) {
      d.digits.insert(d.digits.begin(), '1');
      ++d.exponent;
    } else {
      ++d.digits[static_cast<size_t>(i)];
    }
  }
  StripTrailingZeros(d);
}

constexpr uint64_t kPow10[] = {1ULL,
                               10ULL,
                               100ULL,
                               1000ULL,
                               10000ULL,
                               100000ULL,
                               1000000ULL,
                               10000000ULL,
                               100000000ULL,
                               1000000000ULL,
                               10000000000ULL,
                               100000000000ULL,
                               1000000000000ULL,
                               10000000000000ULL,
                               100000000000000ULL,
                               1000000000000000ULL,
                               10000000000000000ULL,
                               100000000000000000ULL,
                               1000000000000000000ULL};

// What Expand(value, 18) and RoundTo at `decimals` places give, worked out from the binary value
// itself when that is sure to round the same way: the value times 10^decimals stays below 10^17
// and its fraction is clear of one half by far more than the 18-digit expansion can move it
// (5E-17 of the value). False otherwise, for the general path.
bool ExpandFixed(double value, int decimals, Decimal& d) {
  if (!std::isfinite(value) || decimals < 0 || decimals > 18) return false;
  const double x = std::fabs(value);
  if (x >= 1e17) return false;
  d = Decimal{};
  d.negative = std::signbit(value);
  if (x == 0) return true;
  using U128 = unsigned __int128;
  // x = m * 2^e, read from the bits of the double.
  uint64_t bits = 0;
  std::memcpy(&bits, &x, sizeof bits);
  const int exponentBits = static_cast<int>(bits >> 52);
  const uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
  const uint64_t m = exponentBits == 0 ? fraction : fraction | (uint64_t{1} << 52);
  const int e = (exponentBits == 0 ? 1 : exponentBits) - 1075;
  const U128 limite = kPow10[17];
  U128 n = static_cast<U128>(m) * kPow10[decimals];  // below 2^113
  uint64_t q = 0;
  if (e >= 0) {
    // A whole number below 10^17, so below 2^57: the shift cannot overflow.
    n <<= e;
    if (n >= limite) return false;
    q = static_cast<uint64_t>(n);
  } else if (-e > 120) {
    // The value times 10^decimals is below 2^-7: it rounds to zero.
    return true;
  } else {
    const int s = -e;
    const U128 um = 1;
    const U128 inteiro = n >> s;
    const U128 resto = n & ((um << s) - 1);
    const U128 meio = um << (s - 1);
    const U128 distancia = resto >= meio ? resto - meio : meio - resto;
    if (inteiro >= limite) return false;
    // The distance to the tie, against n / 2^49 (more than 35 times the largest move).
    if (distancia <= (n >> 49)) return false;
    q = static_cast<uint64_t>(inteiro) + (resto >= meio ? 1 : 0);
  }
  if (q == 0) return true;
  while (q % 10 == 0) {
    q /= 10;
    --decimals;
  }
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, q);
  const int len = static_cast<int>(res.ptr - buf);
  d.digits.assign(buf, static_cast<size_t>(len));
  d.exponent = len - decimals;
  return true;
}

// Digit at decimal position `index` of 0.digits (0 = first after the point); '0' outside.
char DigitAt(const Decimal& d, int index) {
  return index >= 0 && index < static_cast<int>(d.digits.size())
             ? d.digits[static_cast<size_t>(index)]
             : '0';
}

std::string Padded(int value, int width) {
  std::string s = std::to_string(value);
  if (static_cast<int>(s.size()) < width) s.insert(0, static_cast<size_t>(width) - s.size(), '0');
  return s;
}

std::string NonFinite(double value) {
  if (std::isnan(value)) return "NAN";
  return value < 0 ? "-INF" : "INF";
}

// Integer and fraction digits of a value rounded to `decimals` places.
std::string FixedText(double value, int decimals, bool grouped, const TFormatSettings& fs) {
  if (!std::isfinite(value)) return NonFinite(value);
  decimals = std::clamp(decimals, 0, 18);
  Decimal d;
  if (!ExpandFixed(value, decimals, d)) {
    d = Expand(value, 18);
    RoundTo(d, d.exponent + decimals);
  }
  std::string intPart;
  for (int i = 0; i < d.exponent; ++i) intPart.push_back(DigitAt(d, i));
  if (intPart.empty()) intPart = "0";
  std::string out = d.negative && !d.digits.empty() ? "-" : "";
  const size_t n = intPart.size();
  for (size_t i = 0; i < n; ++i) {
    if (grouped && fs.ThousandSeparator && i > 0 && (n - i) % 3 == 0)
      out.push_back(fs.ThousandSeparator);
    out.push_back(intPart[i]);
  }
  if (decimals > 0) {
    out.push_back(fs.DecimalSeparator);
    for (int q = 0; q < decimals; ++q) out.push_back(DigitAt(d, d.exponent + q));
  }
  return out;
}

// One section of a mask, as the class library scans it.
struct MaskSection {
  std::string_view text;
  int digitCount = 0;     // '0' and '#' placeholders
  int decimalIndex = -1;  // placeholders before the first '.'
  int firstZero = INT_MAX;
  int lastZero = 0;  // placeholder index just after the last '0'
  bool thousands = false;
  bool scientific = false;

  int Decimals() const { return digitCount - decimalIndex; }
  int MinInt() const { return std::max(0, decimalIndex - firstZero); }
  int MinDec() const { return std::max(0, lastZero - decimalIndex); }
};

bool IsExponentAt(std::string_view text, size_t i) {
  return (text[i] == 'E' || text[i] == 'e') && i + 1 < text.size() &&
         (text[i + 1] == '+' || text[i + 1] == '-');
}

// Index of the closing quote matching text[i], or the end of the text.
size_t SkipQuoted(std::string_view text, size_t i) {
  const size_t close = text.find(text[i], i + 1);
  return close == std::string_view::npos ? text.size() : close;
}

// The positive, negative and zero sections; any further section is never used.
struct Sections {
  std::array<std::string_view, 3> text;
  size_t count = 0;
  void Add(std::string_view section) {
    if (count < text.size()) text[count++] = section;
  }
};

Sections SplitSections(std::string_view mask) {
  Sections out;
  size_t start = 0;
  for (size_t i = 0; i < mask.size() && out.count < out.text.size(); ++i) {
    if (mask[i] == '"' || mask[i] == '\'') {
      i = SkipQuoted(mask, i);
    } else if (mask[i] == ';') {
      out.Add(mask.substr(start, i - start));
      start = i + 1;
    }
  }
  if (start <= mask.size()) out.Add(mask.substr(start));
  return out;
}

MaskSection Scan(std::string_view text, const TFormatSettings& fs) {
  MaskSection s;
  s.text = text;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '#') {
      ++s.digitCount;
    } else if (c == '0') {
      s.firstZero = std::min(s.firstZero, s.digitCount);
      s.lastZero = ++s.digitCount;
    } else if (c == '.') {
      if (s.decimalIndex < 0) s.decimalIndex = s.digitCount;
    } else if (c == ',') {
      if (fs.ThousandSeparator) s.thousands = true;
    } else if (IsExponentAt(text, i)) {
      s.scientific = true;
      i += 2;
      while (i < text.size() && text[i] == '0') ++i;
      --i;
    } else if (c == '"' || c == '\'') {
      i = SkipQuoted(text, i);
    }
  }
  if (s.decimalIndex < 0) s.decimalIndex = s.digitCount;
  return s;
}

// Writes the unsigned, already rounded value `d` through the section.
std::string Apply(const MaskSection& s, const Decimal& d, const TFormatSettings& fs) {
  const int places = s.decimalIndex;
  std::string intDigits;
  std::string frac;
  int exponentOut = 0;
  if (s.scientific) {
    // The integer placeholders take the leading digits; the exponent makes up the rest.
    if (!d.digits.empty()) exponentOut = d.exponent - places;
    for (int i = 0; i < places; ++i) intDigits.push_back(DigitAt(d, i));
    size_t lead = 0;
    while (lead < intDigits.size() && intDigits[lead] == '0') ++lead;
    intDigits.erase(0, lead);
    for (int q = 0; q < s.Decimals(); ++q) frac.push_back(DigitAt(d, places + q));
  } else {
    for (int i = 0; i < d.exponent; ++i) intDigits.push_back(DigitAt(d, i));
    for (int q = 0; q < s.Decimals(); ++q) frac.push_back(DigitAt(d, d.exponent + q));
  }
  if (static_cast<int>(intDigits.size()) < s.MinInt())
    intDigits.insert(0, static_cast<size_t>(s.MinInt()) - intDigits.size(), '0');
  while (static_cast<int>(frac.size()) > s.MinDec() && frac.back() == '0') frac.pop_back();

  const int n = static_cast<int>(intDigits.size());
  std::string out;
  auto emitInt = [&](int place) {
    out.push_back(intDigits[static_cast<size_t>(n - place)]);
    if (s.thousands && place > 1 && (place - 1) % 3 == 0) out.push_back(fs.ThousandSeparator);
  };
  bool extraDone = false;
  bool decimalDone = false;
  int placeholder = 0;
  const std::string_view text = s.text;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '#' || c == '0') {
      if (!extraDone) {  // digits beyond the integer placeholders go at the first one
        extraDone = true;
        for (int place = n; place > places; --place) emitInt(place);
      }
      if (placeholder < places) {
        const int place = places - placeholder;
        if (place <= n) emitInt(place);
      } else {
        const size_t q = static_cast<size_t>(placeholder - places);
        if (q < frac.size()) {
          if (!decimalDone) out.push_back(fs.DecimalSeparator);
          decimalDone = true;
          out.push_back(frac[q]);
        }
      }
      ++placeholder;
    } else if (c == '.' || c == ',') {
      // Placed by the digits.
    } else if (IsExponentAt(text, i)) {
      out.push_back(c);
      if (exponentOut < 0)
        out.push_back('-');
      else if (text[i + 1] == '+')
        out.push_back('+');
      i += 2;
      int width = 0;
      while (i < text.size() && text[i] == '0') ++i, ++width;
      --i;
      out += Padded(std::abs(exponentOut), width);
    } else if (c == '"' || c == '\'') {
      const size_t close = SkipQuoted(text, i);
      out.append(text.substr(i + 1, close - i - 1));
      i = close;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// A section that is "0" or "0." and zeros: the integer digits (at least one) and every decimal.
bool PlainFixedSection(std::string_view text) {
  if (text.empty() || text[0] != '0') return false;
  if (text.size() == 1) return true;
  if (text[1] != '.' || text.size() == 2) return false;
  return text.find_first_not_of('0', 2) == std::string_view::npos;
}

// What Apply writes through such a section, without its general walk over the mask.
std::string ApplyPlainFixed(std::string_view text, const Decimal& d, const TFormatSettings& fs) {
  const int decimals = text.size() > 1 ? static_cast<int>(text.size()) - 2 : 0;
  std::string out;
  out.reserve(static_cast<size_t>(std::max(d.exponent, 1) + decimals + 1));
  for (int i = 0; i < d.exponent; ++i) out.push_back(DigitAt(d, i));
  if (out.empty()) out.push_back('0');
  if (decimals > 0) {
    out.push_back(fs.DecimalSeparator);
    for (int q = 0; q < decimals; ++q) out.push_back(DigitAt(d, d.exponent + q));
  }
  return out;
}

}  // namespace

std::string FloatToStr(double value) {
  return FloatToStr(value, FormatSettings());
}

std::string FloatToStr(double value, const TFormatSettings& fs) {
  return FloatToStrGeneral(value, 15, 0, fs);
}

std::string FloatToStrGeneral(double value, int precision, int digits, const TFormatSettings& fs) {
  if (!std::isfinite(value)) return NonFinite(value);
  precision = std::clamp(precision, 1, 18);
  digits = std::clamp(digits, 0, 4);
  const Decimal d = Expand(value, precision);
  if (d.digits.empty()) return "0";
  std::string out = d.negative ? "-" : "";
  const int n = static_cast<int>(d.digits.size());
  if (d.exponent > precision || d.exponent < -3) {
    out.push_back(d.digits[0]);
    if (n > 1) {
      out.push_back(fs.DecimalSeparator);
      out.append(d.digits, 1);
    }
    out.push_back('E');
    const int e = d.exponent - 1;
    if (e < 0) out.push_back('-');
    out += Padded(std::abs(e), digits);
  } else if (d.exponent <= 0) {
    out.push_back('0');
    out.push_back(fs.DecimalSeparator);
    out.append(static_cast<size_t>(-d.exponent), '0');
    out += d.digits;
  } else if (n <= d.exponent) {
    out += d.digits;
    out.append(static_cast<size_t>(d.exponent - n), '0');
  } else {
    out.append(d.digits, 0, static_cast<size_t>(d.exponent));
    out.push_back(fs.DecimalSeparator);
    out.append(d.digits, static_cast<size_t>(d.exponent));
  }
  return out;
}

std::string FloatToStrExponent(double value, int precision, int digits, const TFormatSettings& fs) {
  if (!std::isfinite(value)) return NonFinite(value);
  precision = std::clamp(precision, 1, 18);
  digits = std::clamp(digits, 0, 4);
  const Decimal d = Expand(value, precision);
  std::string out = d.negative && !d.digits.empty() ? "-" : "";
  out.push_back(DigitAt(d, 0));
  if (precision > 1) {
    out.push_back(fs.DecimalSeparator);
    for (int i = 1; i < precision; ++i) out.push_back(DigitAt(d, i));
  }
  const int e = d.digits.empty() ? 0 : d.exponent - 1;
  out.push_back('E');
  out.push_back(e < 0 ? '-' : '+');
  out += Padded(std::abs(e), digits);
  return out;
}

std::string FormatFloat(std::string_view mask, double value) {
  return FormatFloat(mask, value, FormatSettings());
}

namespace {

// The digits of an amount of money as they are, every one exact: 0.digits x 10^exponent.
Decimal ExactAmount(Currency value) {
  Decimal d;
  const int64_t raw = value.Raw();
  d.negative = raw < 0;
  if (raw == 0) return d;
  const uint64_t magnitude = raw < 0 ? 0 - static_cast<uint64_t>(raw) : static_cast<uint64_t>(raw);
  d.digits = std::to_string(magnitude);
  d.exponent = static_cast<int>(d.digits.size()) - 4;
  StripTrailingZeros(d);
  return d;
}

// The mask applied to a value; `rounded` gives the value's magnitude rounded for a section, or
// nothing where only the general format can write it.
template <typename Rounded>
std::string FormatBySections(std::string_view mask, double value, const TFormatSettings& fs,
                             Rounded rounded) {
  const Sections sections = SplitSections(mask);
  auto usable = [&](size_t i) { return i < sections.count && !sections.text[i].empty(); };
  // An empty or missing negative or zero section falls back to the first one.
  size_t index = value > 0 ? 0 : value < 0 ? 1 : 2;
  if (!usable(index)) index = 0;
  // An empty positive section, where it is the one that writes, gives the general format as an
  // empty mask does ("" would lose the value).
  if (!usable(index)) return FloatToStrGeneral(value, 15, 0, fs);
  MaskSection s = Scan(sections.text[index], fs);
  Decimal d;
  if (!rounded(s, d)) return FloatToStrGeneral(value, 15, 0, fs);
  if (d.digits.empty() && index != 2) {
    index = usable(2) ? 2 : 0;
    if (!usable(index)) return FloatToStrGeneral(value, 15, 0, fs);
    s = Scan(sections.text[index], fs);
  }
  std::string texto =
      PlainFixedSection(s.text) && !s.scientific ? ApplyPlainFixed(s.text, d, fs) : Apply(s, d, fs);
  // Only the first section needs a sign written; an explicit negative section carries its own.
  if (value < 0 && index == 0 && !d.digits.empty()) texto.insert(texto.begin(), '-');
  return texto;
}

// Rounds exact digits at a section's places, a first dropped digit of 5 or more away from zero.
void RoundForSection(Decimal& d, const MaskSection& s) {
  RoundTo(d, s.scientific ? std::max(s.digitCount, 1) : d.exponent + s.Decimals());
}

}  // namespace

std::string FormatFloat(std::string_view mask, double value, const TFormatSettings& fs) {
  if (!std::isfinite(value) || mask.empty()) return FloatToStrGeneral(value, 15, 0, fs);
  return FormatBySections(mask, value, fs, [value](const MaskSection& s, Decimal& d) {
    if (!s.scientific && ExpandFixed(std::fabs(value), s.Decimals(), d)) return true;
    d = Expand(std::fabs(value), 18);
    // Beyond 18 integer digits a fixed mask cannot hold the value: the general form is written.
    if (!s.scientific && d.exponent > 18) return false;
    RoundForSection(d, s);
    return true;
  });
}

std::string FormatCurr(std::string_view mask, Currency value, const TFormatSettings& fs) {
  if (mask.empty()) return FloatToStrGeneral(value.ToDouble(), 15, 0, fs);
  return FormatBySections(mask, value.ToDouble(), fs, [value](const MaskSection& s, Decimal& d) {
    d = ExactAmount(value);
    d.negative = false;
    RoundForSection(d, s);
    return true;
  });
}

std::string FloatToStrFixed(double value, int decimals, const TFormatSettings& fs) {
  return FixedText(value, decimals, false, fs);
}

std::string FloatToStrNumber(double value, int decimals, const TFormatSettings& fs) {
  return FixedText(value, decimals, true, fs);
}

bool TryStrToFloat(std::string_view text, double& value, const TFormatSettings& fs) {
  size_t b = 0;
  size_t e = text.size();
  while (b < e && text[b] == ' ') ++b;
  while (e > b && text[e - 1] == ' ') --e;
  const std::string_view t = text.substr(b, e - b);
  std::string normal;  // the same number spelled for from_chars
  size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
    if (t[i] == '-') normal.push_back('-');
    ++i;
  }
  int mantissaDigits = 0;
  long long magnitude = 0;  // decimal position of the first significant digit
  bool significant = false;
  bool point = false;
  for (; i < t.size(); ++i) {
    const char c = t[i];
    if (c >= '0' && c <= '9') {
      normal.push_back(c);
      ++mantissaDigits;
      significant = significant || c != '0';
      if (significant && !point) ++magnitude;
      if (!significant && point) --magnitude;
    } else if (c == fs.DecimalSeparator && !point) {
      normal.push_back('.');
      point = true;
    } else {
      break;
    }
  }
  if (mantissaDigits == 0) return false;
  long long exp10 = 0;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    normal.push_back('e');
    ++i;
    bool negExp = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) negExp = t[i++] == '-';
    if (negExp) normal.push_back('-');
    const size_t start = i;
    for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) {
      normal.push_back(t[i]);
      // Saturated far beyond any count of mantissa digits, so that the sign of magnitude +
      // exp10 below still tells an overflow from an underflow.
      if (exp10 < 100000000000000000LL) exp10 = exp10 * 10 + (t[i] - '0');
    }
    if (i == start) return false;
    if (negExp) exp10 = -exp10;
  }
  if (i != t.size()) return false;
  double v = 0;
  const auto res = std::from_chars(normal.data(), normal.data() + normal.size(), v);
  if (res.ptr != normal.data() + normal.size()) return false;
  if (res.ec == std::errc::result_out_of_range) {
    // Too small gives zero; too large is refused.
    if (magnitude + exp10 > 0) return false;
    v = normal[0] == '-' ? -0.0 : 0.0;
  } else if (res.ec != std::errc() || !std::isfinite(v)) {
    return false;
  }
  value = v;
  return true;
}

double StrToFloat(std::string_view text) {
  return StrToFloat(text, FormatSettings());
}

double StrToFloat(std::string_view text, const TFormatSettings& fs) {
  double v = 0;
  if (!TryStrToFloat(text, v, fs))
    throw EConvertError("'" + std::string(text) + "' is not a valid floating point value");
  return v;
}

double StrToFloatDef(std::string_view text, double def) {
  double v = 0;
  return TryStrToFloat(text, v, FormatSettings()) ? v : def;
}

}  // namespace rtl
