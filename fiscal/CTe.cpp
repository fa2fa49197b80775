#include "fiscal/CTe.h"

#include "platform/rtl/NumberFormat.h"

namespace fiscal {

std::string TInfCTe::VersaoStr() const {
  if (versao <= 0) return "versao=\"2.00\"";
  rtl::TFormatSettings fs = rtl::FormatSettings();
  fs.DecimalSeparator = '.';
  // The picture "#0.00" of a positive number: two decimals, at least one integer digit.
  return "versao=\"" + rtl::FloatToStrFixed(versao, 2, fs) + "\"";
}

TCTe::TCTe() = default;
TCTe::~TCTe() = default;

}  // namespace fiscal
