// Provisional general formatting; the mask engine lands with the text helpers.
#include "platform/rtl/NumberFormat.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/rtl/Exception.h"
#include "platform/rtl/Text.h"

namespace rtl {

std::string FloatToStr(double value) { return FloatToStr(value, FormatSettings()); }

std::string FloatToStr(double value, const TFormatSettings& fs) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.15G", value);
  std::string s = buf;
  for (char& c : s)
    if (c == '.') c = fs.DecimalSeparator;
  return s;
}

std::string FormatFloat(std::string_view mask, double value) {
  return FormatFloat(mask, value, FormatSettings());
}

std::string FormatFloat(std::string_view, double value, const TFormatSettings& fs) {
  return FloatToStr(value, fs);
}

std::string FloatToStrFixed(double value, int decimals, const TFormatSettings& fs) {
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
  std::string s = buf;
  for (char& c : s)
    if (c == '.') c = fs.DecimalSeparator;
  return s;
}

bool TryStrToFloat(std::string_view text, double& value, const TFormatSettings& fs) {
  std::string t = Trim(text);
  if (t.empty()) return false;
  for (char& c : t) {
    if (c == fs.DecimalSeparator)
      c = '.';
    else if (c == '.')
      return false;
  }
  char* end = nullptr;
  value = std::strtod(t.c_str(), &end);
  return end && *end == '\0';
}

double StrToFloat(std::string_view text) { return StrToFloat(text, FormatSettings()); }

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
