/*
 * Turns doubles and written amounts into raw ten-thousandths, raising EConvertError when the
 * result does not fit. The double conversions scale and round in floating point, while the text
 * reader stays in integers throughout.
 */
#include "platform/rtl/Currency.h"

#include <cmath>

#include "platform/rtl/Exception.h"

namespace rtl {

Currency Currency::FromDouble(double value) {
  const double scaled = value * 10000.0;
  // 2^63 bounds the representable raw values.
  if (!std::isfinite(scaled) || std::fabs(scaled) >= 9.2233720368547758e18)
    throw EConvertError("Floating point value out of range for Currency");
  return FromRaw(static_cast<int64_t>(std::nearbyint(scaled)));  // default mode: half to even
}

Currency Currency::FromHeldDouble(double value) {
  if (value == FromRaw(INT64_MAX).ToDouble()) return FromRaw(INT64_MAX);
  if (value == FromRaw(INT64_MIN).ToDouble()) return FromRaw(INT64_MIN);
  // The negated test also sends NaN to FromDouble, which raises.
  if (!(std::fabs(value) * 10000.0 >= 9007199254740992.0)) return FromDouble(value);
  // A long double's 64-bit mantissa holds the product exactly.
  const long double scaled = std::nearbyint(static_cast<long double>(value) * 10000.0L);
  if (!(scaled >= -9223372036854775808.0L && scaled < 9223372036854775808.0L))
    throw EConvertError("Floating point value out of range for Currency");
  return FromRaw(static_cast<int64_t>(scaled));
}

bool ReadExactAmount(std::string_view text, char decimalSeparator, Currency& amount) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  constexpr uint64_t kLimit = uint64_t{1} << 63;  // the magnitude of the lowest raw value
  uint64_t raw = 0;
  bool overflow = false;
  bool anyDigit = false;
  auto push = [&](int digit) {
    // Tests raw * 10 + digit against the limit without computing it, so the product cannot wrap.
    if (raw > (kLimit - static_cast<uint64_t>(digit)) / 10)
      overflow = true;
    else
      raw = raw * 10 + static_cast<uint64_t>(digit);
  };
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    push(text[i] - '0');
    anyDigit = true;
  }
  int decimals = 0;
  int firstDropped = -1;  // the fifth decimal; -1 when there is none
  bool restNonZero = false;
  if (i < text.size() && text[i] == decimalSeparator) {
    for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      const int digit = text[i] - '0';
      anyDigit = true;
      if (decimals < 4) {
        push(digit);
        ++decimals;
      } else if (firstDropped < 0) {
        firstDropped = digit;
      } else if (digit != 0) {
        restNonZero = true;
      }
    }
  }
  while (i < text.size() && text[i] == ' ') ++i;
  // Form is judged before size, so malformed text returns false even when its digits overflowed.
  if (i != text.size() || !anyDigit) return false;
  for (; decimals < 4; ++decimals) push(0);
  // With ',' as separator, "1,23455" rounds from 12345 to 12346, while "1,23445" stays at 12344.
  if (firstDropped > 5 || (firstDropped == 5 && (restNonZero || raw % 2 == 1))) ++raw;
  if (overflow || raw > (negative ? kLimit : kLimit - 1))
    throw EConvertError("Floating point value out of range for Currency");
  // Negating while unsigned lets the magnitude 2^63 become the lowest raw value without signed
  // overflow.
  amount = Currency::FromRaw(negative ? static_cast<int64_t>(0 - raw) : static_cast<int64_t>(raw));
  return true;
}

}  // namespace rtl
