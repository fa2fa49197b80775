/*
 * Turns a string of digits into Code 128 subset C, first as symbol values, then as bar and space
 * widths. Code128CModules gets its symbols from Code128CSymbols and looks each one up in the width
 * table, so unfit text raises before any width is made.
 */
#include "platform/report/Barcode.h"

namespace report {
namespace {

// Bar and space widths of the symbols 0 to 106 (stop has a seventh element).
constexpr const char* kPatterns[107] = {
    "212222", "222122", "222221", "121223", "121322", "131222", "122213", "122312", "132212",
    "221213", "221312", "231212", "112232", "122132", "122231", "113222", "123122", "123221",
    "223211", "221132", "221231", "213212", "223112", "312131", "311222", "321122", "321221",
    "312212", "322112", "322211", "212123", "212321", "232121", "111323", "131123", "131321",
    "112313", "132113", "132311", "211313", "231113", "231311", "112133", "112331", "132131",
    "113123", "113321", "133121", "313121", "211331", "231131", "213113", "213311", "213131",
    "311123", "311321", "331121", "312113", "312311", "332111", "314111", "221411", "431111",
    "111224", "111422", "121124", "121421", "141122", "141221", "112214", "112412", "122114",
    "122411", "142112", "142211", "241211", "221114", "413111", "241112", "134111", "111242",
    "121142", "121241", "114212", "124112", "124211", "411212", "421112", "421211", "212141",
    "214121", "412121", "111143", "111341", "131141", "114113", "114311", "411113", "411311",
    "113141", "114131", "311141", "411131", "211412", "211214", "211232", "2331112"};

constexpr int kStartC = 105;
constexpr int kStop = 106;

}  // namespace

std::vector<int> Code128CSymbols(std::string_view digits) {
  if (digits.empty()) throw EBarcodeError("Código de barras sem dígitos");
  // The pair loop below reads digits[i + 1], which stays in range only for an even length.
  if (digits.size() % 2 != 0)
    throw EBarcodeError("Código de barras 128C exige número par de dígitos");
  for (char c : digits)
    if (c < '0' || c > '9') throw EBarcodeError("Código de barras 128C aceita apenas dígitos");
  std::vector<int> symbols{kStartC};
  long check = kStartC;
  for (size_t i = 0; i < digits.size(); i += 2) {
    const int value = (digits[i] - '0') * 10 + (digits[i + 1] - '0');
    symbols.push_back(value);
    // The start symbol is already in the list, so size() - 1 numbers the pairs from 1. For "1234"
    // the sum is 105 + 1 * 12 + 2 * 34 = 185, and 185 % 103 gives the check 82.
    check += static_cast<long>(symbols.size() - 1) * value;
  }
  symbols.push_back(static_cast<int>(check % 103));
  symbols.push_back(kStop);
  return symbols;
}

std::vector<int> Code128CModules(std::string_view digits) {
  std::vector<int> widths;
  // Six widths per symbol, seven for the stop: "1234" gives 4 * 6 + 7 = 31. The even six make each
  // symbol begin with a bar.
  for (int symbol : Code128CSymbols(digits))
    for (const char* p = kPatterns[symbol]; *p; ++p) widths.push_back(*p - '0');
  return widths;
}

}  // namespace report
