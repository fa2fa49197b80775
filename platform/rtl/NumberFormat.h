// Floating-point text as the class library writes and reads it, with explicit or process-wide
// separators.
#pragma once

#include <string>
#include <string_view>

#include "platform/rtl/FormatSettings.h"

namespace rtl {

// General format: up to 15 significant digits, trailing zeros dropped, fixed notation when the
// magnitude is at least 1E-5 and below 1E15, otherwise scientific ("1,5E20", "1E-6").
std::string FloatToStr(double value);
std::string FloatToStr(double value, const TFormatSettings& fs);

// Mask formatting ("#,##0.00", "0.000", "#00%", sections separated by ';').
std::string FormatFloat(std::string_view mask, double value);
std::string FormatFloat(std::string_view mask, double value, const TFormatSettings& fs);

// Fixed notation with `decimals` places (rounded half away from zero on the decimal expansion).
std::string FloatToStrFixed(double value, int decimals, const TFormatSettings& fs);

// Reads a number written with the settings' decimal separator (no thousands separators);
// raises EConvertError "'<text>' is not a valid floating point value".
double StrToFloat(std::string_view text);
double StrToFloat(std::string_view text, const TFormatSettings& fs);
bool TryStrToFloat(std::string_view text, double& value, const TFormatSettings& fs);
double StrToFloatDef(std::string_view text, double def);

}  // namespace rtl
