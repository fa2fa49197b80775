// The document-number checks the CT-e writer makes for every party, key and address, beside a
// plain modulus-11 loop over the same CNPJs, in the same run: validations per second of each
// and their ratio to the plain loop.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "bench/BenchRates.h"
#include "fiscal/StateCodes.h"
#include "fiscal/Validator.h"

namespace {

constexpr size_t kAmostras = 256;  // a power of two: the loops pick inputs with a mask

// One step of a linear congruential generator: the unsigned product and sum wrap modulo 2^32, and
// the new state goes back into the caller's `semente`. The low 8 bits are dropped because in such
// a generator they repeat after short cycles.
uint32_t Proximo(uint32_t& semente) {
  semente = semente * 1664525u + 1013904223u;
  return semente >> 8;
}

// Modulus-11 digit of `digitos` with weights 2..`pesoFinal` from the right.
int DigitoMod11(const std::string& digitos, int pesoFinal) {
  int soma = 0;
  int peso = 2;
  for (size_t i = digitos.size(); i-- > 0;) {
    soma += (digitos[i] - '0') * peso;
    if (++peso > pesoFinal) peso = 2;
  }
  // Remainders 0 and 1 give 0, since 11 minus them would not fit one digit. For 112223330001 with
  // weights 2..9 the sum is 102, the remainder 3 and the digit 8.
  const int resto = soma % 11;
  return resto < 2 ? 0 : 11 - resto;
}

std::string Digitos(uint32_t& semente, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>('0' + Proximo(semente) % 10);
  return s;
}

std::string ComDigitos(std::string corpo, int pesoFinal, int quantos) {
  // Each digit is appended before the next is computed, so the second check digit also covers the
  // first.
  for (int i = 0; i < quantos; ++i) corpo += static_cast<char>('0' + DigitoMod11(corpo, pesoFinal));
  return corpo;
}

// Valid numbers, every eighth one spoiled, and every other one written with its punctuation.
struct TAmostras {
  std::vector<std::string> cnpjs, cpfs, chaves, ies, ufs;
  std::vector<int> codigosUF;
  std::vector<long long> municipios;

  TAmostras() {
    // The fixed seed and the fixed order of the draws below give the same samples in every run;
    // adding or moving a draw changes all that follow it.
    uint32_t s = 12345;
    for (size_t i = 0; i < kAmostras; ++i) {
      std::string cnpj = ComDigitos(Digitos(s, 8) + "0001", 9, 2);
      // Adding one modulo 10 (9 becomes 0) makes the second check digit wrong. This comes before
      // the punctuation, while index 13 is still the last digit.
      if (i % 8 == 7) cnpj[13] = static_cast<char>('0' + (cnpj[13] - '0' + 1) % 10);
      if (i % 2 == 1)
        cnpj = cnpj.substr(0, 2) + "." + cnpj.substr(2, 3) + "." + cnpj.substr(5, 3) + "/" +
               cnpj.substr(8, 4) + "-" + cnpj.substr(12);
      cnpjs.push_back(cnpj);

      std::string cpf = ComDigitos(Digitos(s, 9), 11, 2);
      if (i % 8 == 7) cpf[10] = static_cast<char>('0' + (cpf[10] - '0' + 1) % 10);
      cpfs.push_back(cpf);

      const std::string emitente = ComDigitos(Digitos(s, 8) + "0001", 9, 2);
      // 43 digits before the check digit: 2 + 2 + 2 + 14 + 2 + 3 + 9 + 1 + 8. Adding 100 and
      // cutting the first character pads the month: i = 4 gives 105, then "05".
      const std::string chave =
          ComDigitos("35" + std::string("18") + std::to_string(1 + i % 12 + 100).substr(1) +
                         emitente + "57" + "001" + Digitos(s, 9) + "1" + Digitos(s, 8),
                     9, 1);
      chaves.push_back(i % 2 == 1 ? "CTe" + chave : chave);

      static const char* const kIEs[][2] = {{"110042490114", "SP"},  {"P011004243002", "SP"},
                                            {"0623079040081", "MG"}, {"ISENTO", "RJ"},
                                            {"123456789012", "SP"},  {"111.222.333.444", "SP"}};
      const auto& ie = kIEs[i % std::size(kIEs)];
      // Number and state are pushed together, so the same index in `ies` and `ufs` belongs to one
      // pair.
      ies.push_back(ie[0]);
      ufs.push_back(ie[1]);

      static const int kCodigos[] = {35, 33, 31, 53, 91, 0, 43, 99};
      codigosUF.push_back(kCodigos[i % std::size(kCodigos)]);
      static const long long kMunicipios[] = {3550308, 3304557, 3106200, 5300108,
                                              2201919, 9999999, 3550300, 4314902};
      municipios.push_back(kMunicipios[i % std::size(kMunicipios)]);
    }
  }
};

const TAmostras& Amostras() {
  // Built once, on the first call. The benchmarks call this before their timed loop, so building
  // the samples is not measured.
  static const TAmostras amostras;
  return amostras;
}

template <typename F>
void Medir(benchmark::State& state, F&& validar) {
  size_t i = 0;
  size_t validos = 0;
  for (auto _ : state) {
    // The mask wraps the index without a division: 255 is followed by 256 & 255 = 0. Summing the
    // results, with DoNotOptimize below, keeps the compiler from dropping the calls.
    validos += validar(i & (kAmostras - 1)) ? 1 : 0;
    ++i;
  }
  benchmark::DoNotOptimize(validos);
  state.SetItemsProcessed(state.iterations());
}

// The reference: both CNPJ check digits by a bare loop over the digits, punctuation skipped.
void BM_Referencia_Modulo11CNPJ(benchmark::State& state) {
  const auto& a = Amostras();
  Medir(state, [&](size_t i) {
    const std::string& texto = a.cnpjs[i];
    char d[14];
    size_t n = 0;
    for (const char c : texto) {
      if (c >= '0' && c <= '9') {
        // A fifteenth digit is refused before it could be written past the end of `d`.
        if (n == 14) return false;
        d[n++] = c;
      }
    }
    if (n != 14) return false;
    // Pass 0 sums d[0..11] and compares d[12]; pass 1 sums d[0..12] and compares d[13]. A spoiled
    // sample fails only in pass 1, so it costs as much as a valid one.
    for (int dv = 0; dv < 2; ++dv) {
      int soma = 0;
      int peso = 2;
      for (int k = 11 + dv; k >= 0; --k) {
        soma += (d[k] - '0') * peso;
        if (++peso > 9) peso = 2;
      }
      const int resto = soma % 11;
      if (d[12 + dv] - '0' != (resto < 2 ? 0 : 11 - resto)) return false;
    }
    return true;
  });
}
BENCHMARK(BM_Referencia_Modulo11CNPJ);

void BM_CNPJEhValido(benchmark::State& state) {
  const auto& a = Amostras();
  Medir(state, [&](size_t i) { return fiscal::CNPJEhValido(a.cnpjs[i]); });
}
BENCHMARK(BM_CNPJEhValido);

void BM_CPFEhValido(benchmark::State& state) {
  const auto& a = Amostras();
  Medir(state, [&](size_t i) { return fiscal::CPFEhValido(a.cpfs[i]); });
}
BENCHMARK(BM_CPFEhValido);

void BM_ChaveAcessoEhValida(benchmark::State& state) {
  const auto& a = Amostras();
  Medir(state, [&](size_t i) { return fiscal::ChaveAcessoEhValida(a.chaves[i]); });
}
BENCHMARK(BM_ChaveAcessoEhValida);

void BM_InscricaoEstadualEhValida(benchmark::State& state) {
  const auto& a = Amostras();
  Medir(state, [&](size_t i) { return fiscal::InscricaoEstadualEhValida(a.ies[i], a.ufs[i]); });
}
BENCHMARK(BM_InscricaoEstadualEhValida);

void BM_CodigoMunicipioEhValido(benchmark::State& state) {
  const auto& a = Amostras();
  Medir(state, [&](size_t i) { return fiscal::CodigoMunicipioEhValido(a.municipios[i]); });
}
BENCHMARK(BM_CodigoMunicipioEhValido);

void BM_SiglaUFEhValida(benchmark::State& state) {
  const auto& a = Amostras();
  Medir(state, [&](size_t i) { return fiscal::SiglaUFEhValida(a.ufs[i]); });
}
BENCHMARK(BM_SiglaUFEhValida);

void BM_SiglaDoCodigoUF(benchmark::State& state) {
  const auto& a = Amostras();
  Medir(state, [&](size_t i) { return !fiscal::SiglaDoCodigoUF(a.codigosUF[i]).empty(); });
}
BENCHMARK(BM_SiglaDoCodigoUF);

}  // namespace

int main(int argc, char** argv) {
  bench::TRelatorio relatorio;
  if (!bench::Executar(argc, argv, relatorio)) return 1;
  // The lookup is by text, so this must stay equal to the name of the benchmark function
  // registered above.
  const double referencia = relatorio.Taxa("BM_Referencia_Modulo11CNPJ");
  for (const auto& [nome, taxa] : relatorio.porSegundo) {
    // Without a positive reference rate there is nothing to divide by, and no line is printed.
    if (referencia > 0)
      std::printf("%-32s %14.0f validations/s; ratio to the plain modulus-11 CNPJ loop = %.3f\n",
                  nome.c_str(), taxa, taxa / referencia);
  }
  benchmark::Shutdown();
  return 0;
}
