// Code 128, subset C: pairs of digits, each one symbol.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/Exception.h"

namespace report {

// Text a barcode cannot carry (an odd number of digits, a non-digit, nothing at all).
class EBarcodeError : public rtl::Exception {
 public:
  using rtl::Exception::Exception;
};

// The symbol values of a subset C barcode: start C (105), one value per pair of digits, the
// modulo-103 check and stop (106). Raises EBarcodeError.
std::vector<int> Code128CSymbols(std::string_view digits);

// Element widths in modules, bar first, alternating bar and space; ends with the stop's final
// bar. Quiet zones are not included. Raises EBarcodeError.
std::vector<int> Code128CModules(std::string_view digits);

}  // namespace report
