// Fixed masks on values next to a decimal tie: the value is first expanded to 18 significant
// digits, then cut, so a double just below a tie may round up. Values near ties at 0 to 12
// decimals and their neighbours, checked against python's decimal module.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "platform/rtl/FormatSettings.h"
#include "platform/rtl/NumberFormat.h"
#include "tests/support/PythonOracle.h"

namespace {

std::string Shortest(double v) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

TEST(FormatFloatTies, NearTiesRoundAsTheEighteenDigitExpansion) {
  struct Caso {
    double valor;
    int casas;
  };
  std::vector<Caso> casos = {
      // Found by search: the exact binary value and its 18-digit expansion round apart.
      {1020731073.255, 2}, {1024497706763.745, 2}, {17961296536.0695, 3}, {1042007166.9655, 3},
      {251031.66605, 4},   {17963.085615, 5},      {10.6770505, 6},       {0.13259145, 7},
      {0.514755615, 8},    {0.0004721665, 9},      {7.480365e-05, 10},    {5.331795e-06, 11}};
  // Ties k + 0.5 at each count of decimals over many magnitudes, with the doubles around them.
  unsigned long long k = 12345;
  for (int casas = 0; casas <= 12; ++casas)
    for (int digitos = 1; digitos + casas <= 17; digitos += 2) {
      k = k * 6364136223846793005ULL + 1442695040888963407ULL;
      const double escala = std::pow(10.0, digitos - 1);
      const double inteiro =
          std::floor(static_cast<double>(k >> 11) / 9007199254740992.0 * 9 * escala) + escala;
      const double empate = (inteiro + 0.5) / std::pow(10.0, casas);
      double v = empate;
      for (int passo = 0; passo < 3; ++passo) v = std::nextafter(v, 0.0);
      for (int passo = 0; passo < 7; ++passo, v = std::nextafter(v, 1e300)) {
        casos.push_back({v, casas});
        casos.push_back({-v, casas});
      }
    }

  std::string entrada;
  for (const Caso& c : casos) entrada += Shortest(c.valor) + " " + std::to_string(c.casas) + "\n";
  const auto esperado = testsupport::Lines(testsupport::RunPython(R"(
import sys
from decimal import Decimal, ROUND_HALF_UP
for line in sys.stdin:
    v, dec = line.split()
    q = Decimal(format(float(v), '.17e')).quantize(Decimal(1).scaleb(-int(dec)), rounding=ROUND_HALF_UP)
    if q == 0:
        q = abs(q)
    print(format(q, '.' + dec + 'f'))
)",
                                                                  entrada));
  ASSERT_EQ(esperado.size(), casos.size());
  rtl::TFormatSettings ponto;
  ponto.DecimalSeparator = '.';
  ponto.ThousandSeparator = ',';
  for (size_t i = 0; i < casos.size(); ++i) {
    const int casas = casos[i].casas;
    const std::string mascara = casas == 0 ? "0" : "0." + std::string(casas, '0');
    EXPECT_EQ(rtl::FormatFloat(mascara, casos[i].valor, ponto), esperado[i])
        << mascara << " " << Shortest(casos[i].valor);
    EXPECT_EQ(rtl::FloatToStrFixed(casos[i].valor, casas, ponto), esperado[i])
        << casas << " " << Shortest(casos[i].valor);
  }
}

}  // namespace
