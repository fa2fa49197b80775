/*
 * Walks the format string once, copying plain text and replacing each directive with its formatted
 * argument. A directive is read in a fixed order: index, minus sign, width, precision, type. The
 * string position and the next argument number are shared with the lambdas, so an asterisk draws
 * from the same argument sequence as the values. Each piece is built first and padded last; a bad
 * directive or argument throws, and no partial text is returned.
 */
#include "platform/rtl/Format.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/rtl/Exception.h"
#include "platform/rtl/NumberFormat.h"
#include "platform/rtl/Text.h"

namespace rtl {
namespace {

[[noreturn]] void Invalid(std::string_view fmt) {
  throw EConvertError("Format '" + std::string(fmt) + "' invalid or incompatible with argument");
}

}  // namespace

std::string Format(std::string_view fmt, std::initializer_list<FormatArg> args) {
  return Format(fmt, args, FormatSettings());
}

std::string Format(std::string_view fmt, std::initializer_list<FormatArg> list,
                   const TFormatSettings& fs) {
  const std::vector<FormatArg> args(list);
  std::string out;
  size_t next = 0;
  size_t i = 0;
  auto takeArg = [&](size_t idx) -> const FormatArg& {
    if (idx >= args.size())
      throw EConvertError("No argument for format '" + std::string(fmt) + "'");
    return args[idx];
  };
  auto readNumber = [&](int& value) -> bool {
    if (i < fmt.size() && fmt[i] == '*') {
      ++i;
      // The asterisk uses up an argument, so %*.*f takes width, precision and value in that order.
      const auto& a = takeArg(next++);
      if (!std::holds_alternative<int64_t>(a.Value())) Invalid(fmt);
      // The same bound as a written width, so that negating or casting it stays defined.
      const int64_t given = std::get<int64_t>(a.Value());
      if (given < -100000 || given > 100000) Invalid(fmt);
      value = static_cast<int>(given);
      return true;
    }
    bool any = false;
    value = 0;
    while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
      value = value * 10 + (fmt[i] - '0');
      // Checked after each digit, so value is at most 100000 before the next multiplication by ten
      // and cannot overflow an int.
      if (value > 100000) Invalid(fmt);
      ++i;
      any = true;
    }
    return any;
  };

  while (i < fmt.size()) {
    const char c = fmt[i];
    if (c != '%') {
      out.push_back(c);
      ++i;
      continue;
    }
    ++i;
    if (i >= fmt.size()) Invalid(fmt);
    if (fmt[i] == '%') {
      out.push_back('%');
      ++i;
      continue;
    }
    // Optional explicit index "n:".
    {
      // Looks ahead with j, because digits are an index only when a colon follows. In %5d they
      // stay unread here and are taken as the width below.
      size_t j = i;
      int idx = 0;
      bool digits = false;
      while (j < fmt.size() && fmt[j] >= '0' && fmt[j] <= '9') {
        idx = idx * 10 + (fmt[j] - '0');
        ++j;
        digits = true;
        if (idx > 100000) Invalid(fmt);
      }
      if (digits && j < fmt.size() && fmt[j] == ':') {
        // Later directives go on from this index: "%1:s %s" uses arguments 1 and 2, counted from
        // zero.
        next = static_cast<size_t>(idx);
        i = j + 1;
      }
    }
    bool left = false;
    if (i < fmt.size() && fmt[i] == '-') {
      left = true;
      ++i;
    }
    int width = 0;
    readNumber(width);
    // Only an asterisk can bring a negative width, since a written minus sign is already consumed;
    // -8 then acts like %-8.
    if (width < 0) {
      left = true;
      width = -width;
    }
    // -1 means that no precision was given, and the types below fall back on their own defaults. A
    // negative number from an asterisk counts the same, while a dot without digits means 0.
    int prec = -1;
    if (i < fmt.size() && fmt[i] == '.') {
      ++i;
      if (!readNumber(prec)) prec = 0;
    }
    if (i >= fmt.size()) Invalid(fmt);
    // Setting this bit turns a capital letter into its small form, so %D works as %d.
    const char type = static_cast<char>(fmt[i] | 0x20);
    ++i;
    const FormatArg& arg = takeArg(next++);
    const auto& v = arg.Value();
    std::string piece;
    switch (type) {
      case 'd':
      case 'u': {
        if (!std::holds_alternative<int64_t>(v)) Invalid(fmt);
        const int64_t n = std::get<int64_t>(v);
        // %u reads a negative integer as unsigned of its own width: a 32-bit one as its low 32
        // bits, a 64-bit one as all 64.
        const bool neg = type == 'd' && n < 0;
        // Negated as an unsigned number, because the lowest int64_t has no positive counterpart
        // and -n would overflow.
        unsigned long long magnitude = static_cast<unsigned long long>(n);
        if (neg)
          magnitude = 0 - magnitude;
        else if (type == 'u' && n < 0 && !arg.Wide())
          magnitude = static_cast<uint32_t>(n);
        std::string digits = std::to_string(magnitude);
        // The zeros go in before the sign is added, so %.5d writes -42 as -00042.
        if (prec > 0 && static_cast<int>(digits.size()) < prec)
          digits.insert(0, static_cast<size_t>(prec) - digits.size(), '0');
        piece = (neg ? "-" : "") + digits;
        break;
      }
      case 'x': {
        if (!std::holds_alternative<int64_t>(v)) Invalid(fmt);
        const int64_t n = std::get<int64_t>(v);
        const unsigned long long bits =
            arg.Wide() ? static_cast<unsigned long long>(n) : static_cast<uint32_t>(n);
        piece = IntToHex(bits, prec < 0 ? 0 : prec);
        break;
      }
      case 'e':
      case 'f':
      case 'g':
      case 'n':
      case 'm': {
        double d = 0;
        // Integers are not converted to floating point: %f with an int argument throws.
        const bool money = std::holds_alternative<Currency>(v);
        if (std::holds_alternative<double>(v)) {
          d = std::get<double>(v);
        } else if (money) {
          d = std::get<Currency>(v).ToDouble();
        } else {
          Invalid(fmt);
        }
        // An amount of money is rounded from its exact digits, not from the double nearest it.
        const auto fixed = [&](int decimals, bool grouped) {
          decimals = std::clamp(decimals, 0, 18);
          if (!money)
            return grouped ? FloatToStrNumber(d, decimals, fs) : FloatToStrFixed(d, decimals, fs);
          std::string mask = grouped ? "#,##0" : "0";
          // Two decimals with grouping give the mask "#,##0.00".
          if (decimals > 0) mask += "." + std::string(static_cast<size_t>(decimals), '0');
          return FormatCurr(mask, std::get<Currency>(v), fs);
        };
        if (type == 'e') {
          piece = FloatToStrExponent(d, prec < 0 ? 15 : prec, 3, fs);
        } else if (type == 'f') {
          piece = fixed(prec < 0 ? 2 : prec, false);
        } else if (type == 'n') {
          piece = fixed(prec < 0 ? 2 : prec, true);
        } else if (type == 'm') {
          std::string amount = fixed(prec < 0 ? fs.CurrencyDecimals : prec, true);
          // The sign comes off here so that it can stand before the currency symbol: under the
          // default settings -1234.5 becomes "-R$ 1.234,50".
          if (!amount.empty() && amount[0] == '-') amount.erase(0, 1);
          // A negative amount keeps its sign unless it rounds to zero; an infinite one has no
          // digits to round and keeps it too.
          const bool negative =
              d < 0 && (std::isinf(d) || amount.find_first_of("123456789") != std::string::npos);
          piece = (negative ? "-" : "") + fs.CurrencyString + " " + amount;
        } else {
          // A double holds 15 reliable decimal digits, so a higher precision is lowered to that.
          piece = FloatToStrGeneral(d, prec < 0 || prec > 15 ? 15 : prec, 0, fs);
        }
        break;
      }
      case 's': {
        if (!std::holds_alternative<std::string>(v)) Invalid(fmt);
        piece = std::get<std::string>(v);
        if (prec >= 0 && Utf8Length(piece) > static_cast<size_t>(prec))
          piece = Utf8Substr(piece, 0, static_cast<size_t>(prec));
        break;
      }
      default:
        Invalid(fmt);
    }
    // Padding counts characters, not bytes, so that accented UTF-8 letters do not upset the
    // alignment. A width of 6 puts four spaces before "42"; a width shorter than the piece cuts
    // nothing.
    const size_t len = Utf8Length(piece);
    if (static_cast<size_t>(width) > len) {
      const std::string pad(static_cast<size_t>(width) - len, ' ');
      piece = left ? piece + pad : pad + piece;
    }
    out += piece;
  }
  return out;
}

}  // namespace rtl
