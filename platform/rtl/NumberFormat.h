// Floating-point text as the class library writes and reads it, with explicit or process-wide
// separators. Nothing here depends on the C locale.
#pragma once

#include <string>
#include <string_view>

#include "platform/rtl/Currency.h"
#include "platform/rtl/FormatSettings.h"

namespace rtl {

// General format: up to 15 significant digits, trailing zeros dropped. Fixed notation while the
// value has at most 15 integer digits and is at least 1E-4 in magnitude (0,0001 is fixed,
// 0,00001 is written 1E-5, as the class library writes it); otherwise scientific with an "E",
// a '-' only for negative exponents and no padding: "1,5E20", "1E-6". NaN and infinities give
// "NAN", "INF" and "-INF".
std::string FloatToStr(double value);
std::string FloatToStr(double value, const TFormatSettings& fs);
// The same with another precision (1..18) and a minimum of `digits` exponent digits (0..4).
std::string FloatToStrGeneral(double value, int precision, int digits, const TFormatSettings& fs);
// Scientific form "-d,ddddE+ddd": `precision` significant digits (trailing zeros kept), the
// exponent always signed and padded to `digits` (0..4).
std::string FloatToStrExponent(double value, int precision, int digits, const TFormatSettings& fs);

// Mask formatting ("#,##0.00", "0.000", "#00%", "0.00E+00", quoted literals, sections
// "positive;negative;zero"). An empty mask, or an empty positive section where it is the one
// used, gives the general format.
//
// Rounding: the value is taken as its decimal expansion at 18 significant digits (for a double
// that is its binary value: 1.005 is 1.00499999999999999 and gives "1,00" with "0.00") and cut
// at the mask's decimals, a first dropped digit of 5 or more rounding away from zero. A value
// that rounds to zero is written by the zero section, without a sign.
std::string FormatFloat(std::string_view mask, double value);
std::string FormatFloat(std::string_view mask, double value, const TFormatSettings& fs);
// The same for an amount of money, rounded from its exact digits: 1,005 with "0.00" gives
// "1,01" (the double nearest it is 1,00499999999999989).
std::string FormatCurr(std::string_view mask, Currency value, const TFormatSettings& fs);

// Fixed notation with `decimals` places, rounded as FormatFloat rounds; no grouping.
std::string FloatToStrFixed(double value, int decimals, const TFormatSettings& fs);
// Fixed notation with `decimals` places and the settings' thousands separator.
std::string FloatToStrNumber(double value, int decimals, const TFormatSettings& fs);

// Reads a number written with the settings' decimal separator: blanks around are ignored, then
// an optional sign, digits with at most one decimal separator, and an optional exponent
// ("1,5E3", "-,5", "2e-3"). Thousands separators, '.' under a ',' setting and values beyond
// the range of a double are refused with EConvertError
// "'<text>' is not a valid floating point value".
double StrToFloat(std::string_view text);
double StrToFloat(std::string_view text, const TFormatSettings& fs);
[[nodiscard]] bool TryStrToFloat(std::string_view text, double& value, const TFormatSettings& fs);
double StrToFloatDef(std::string_view text, double def);

}  // namespace rtl
