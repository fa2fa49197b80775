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

}  // namespace rtl
