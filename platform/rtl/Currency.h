// Money: a signed 64-bit count of ten-thousandths.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace rtl {

class Currency {
 public:
  constexpr Currency() = default;
  // Rounds half to even at the fourth decimal; raises EConvertError outside the range.
  static Currency FromDouble(double value);
  // The amount a double that holds money stands for (as ToDouble gave it): as FromDouble, but
  // beyond 2^53 ten-thousandths the double's exact value is rounded, since its product by 10000
  // rounds first (922337203685477 became 922337203685476,9664), and the doubles nearest the ends
  // of the range, which lie just outside it, are those ends. Raises EConvertError past them.
  static Currency FromHeldDouble(double value);
  static constexpr Currency FromRaw(int64_t raw) {
    Currency c;
    c.raw_ = raw;
    return c;
  }
  static constexpr Currency FromInt(int64_t units) { return FromRaw(units * 10000); }

  constexpr int64_t Raw() const { return raw_; }
  double ToDouble() const { return static_cast<double>(raw_) / 10000.0; }

  friend constexpr bool operator==(Currency a, Currency b) = default;
  friend constexpr auto operator<=>(Currency a, Currency b) = default;
  friend constexpr Currency operator+(Currency a, Currency b) { return FromRaw(a.raw_ + b.raw_); }
  friend constexpr Currency operator-(Currency a, Currency b) { return FromRaw(a.raw_ - b.raw_); }
  friend constexpr Currency operator-(Currency a) { return FromRaw(-a.raw_); }

 private:
  int64_t raw_ = 0;
};

// An amount written without an exponent ("-12345678901234,5678": blanks around, a sign, digits
// with at most one decimal separator), read exactly into ten-thousandths, further decimals
// rounding half to even as a double's conversion does; false for another form. Raises
// EConvertError for an amount money cannot hold.
[[nodiscard]] bool ReadExactAmount(std::string_view text, char decimalSeparator, Currency& amount);

}  // namespace rtl
