// Tells whether a CPF (11 digits) or CNPJ (14 digits) is authentic by recomputing its two check
// digits. Each instance keeps its own working values, so two checks never disturb each other.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace app {

class TVerificaCnpjCpf {
 public:
  // Keeps the characters "0" to "9" of MeuNumero, in order; everything else is dropped.
  explicit TVerificaCnpjCpf(std::string_view MeuNumero);

  // True when the digits are a CPF or CNPJ whose last two digits are its check digits.
  // Eleven or fourteen equal digits pass: the rule has no case for repeated digits.
  // Never throws.
  bool EAutentico() noexcept;

  // "Cpf" or "Cnpj" once EAutentico has classified the number; empty before and for any
  // other length.
  const std::string& TipoDoc() const { return FTipoDoc; }

 private:
  void CalcularDigitosCPF();
  void CalcularDigitosCNPJ();
  void Calcular(const int* pesos1, int n1, const int* pesos2, int n2);

  std::string FTipoDoc;
  std::string digitos_;
  std::array<int, 15> produtos1_{};  // by digit position 1 to 14
  std::array<int, 15> produtos2_{};
  int soma1_ = 0;
  int soma2_ = 0;
  int digito1_ = 0;
  int digito2_ = 0;
  std::string resultado_;  // the two computed digits side by side
};

}  // namespace app
