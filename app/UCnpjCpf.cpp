/*
 * Checks a CPF or CNPJ by computing its two final digits again and comparing them with those
 * given. The constructor keeps only the digits, EAutentico picks the kind by their count, and
 * Calcular forms two weighted sums from the matching tables. EAutentico resets the working values
 * first, because Calcular adds to the sums without clearing them.
 */
#include "app/UCnpjCpf.h"

namespace app {

namespace {

constexpr int kPesosCPF1[] = {10, 9, 8, 7, 6, 5, 4, 3, 2};
constexpr int kPesosCPF2[] = {11, 10, 9, 8, 7, 6, 5, 4, 3, 2};
constexpr int kPesosCNPJ1[] = {5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2};
constexpr int kPesosCNPJ2[] = {6, 5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2};

// Remainders 0 and 1 would give 11 and 10, so they become 0. A sum of 162 leaves 8 and gives 3.
int DigitoDaSoma(int soma) {
  const int d = 11 - soma % 11;
  return d > 9 ? 0 : d;
}

}  // namespace

TVerificaCnpjCpf::TVerificaCnpjCpf(std::string_view MeuNumero) {
  for (char c : MeuNumero) {
    if (c >= '0' && c <= '9') digitos_ += c;
  }
}

void TVerificaCnpjCpf::Calcular(const int* pesos1, int n1, const int* pesos2, int n2) {
  resultado_.clear();
  // Too few digits leave the result empty, which keeps the loops inside the string.
  if (static_cast<int>(digitos_.size()) < n2) return;
  for (int i = 0; i < n1; ++i) {
    produtos1_[i + 1] = (digitos_[i] - '0') * pesos1[i];
    soma1_ += produtos1_[i + 1];
  }
  // The second sum takes the number's own digit after the first n1, not the computed one.
  for (int i = 0; i < n2; ++i) {
    produtos2_[i + 1] = (digitos_[i] - '0') * pesos2[i];
    soma2_ += produtos2_[i + 1];
  }
  digito1_ = DigitoDaSoma(soma1_);
  digito2_ = DigitoDaSoma(soma2_);
  resultado_ = std::to_string(digito1_) + std::to_string(digito2_);
}

void TVerificaCnpjCpf::CalcularDigitosCPF() {
  Calcular(kPesosCPF1, 9, kPesosCPF2, 10);
}

void TVerificaCnpjCpf::CalcularDigitosCNPJ() {
  Calcular(kPesosCNPJ1, 12, kPesosCNPJ2, 13);
}

bool TVerificaCnpjCpf::EAutentico() noexcept {
  try {
    if (digitos_.size() == 11) FTipoDoc = "Cpf";
    if (digitos_.size() == 14) FTipoDoc = "Cnpj";
    // Lengths other than 11 and 14 stop here.
    if (FTipoDoc.empty()) return false;
    produtos1_.fill(0);
    produtos2_.fill(0);
    soma1_ = soma2_ = digito1_ = digito2_ = 0;
    resultado_.clear();
    for (char c : digitos_) {
      if (c < '0' || c > '9') return false;
    }
    if (digitos_.size() == 11) {
      CalcularDigitosCPF();
      return resultado_ == digitos_.substr(9, 2);
    }
    CalcularDigitosCNPJ();
    return resultado_ == digitos_.substr(12, 2);
  } catch (...) {
    return false;
  }
}

}  // namespace app
