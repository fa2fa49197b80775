/*
 * Checks state codes, access keys, municipality codes and taxpayer numbers against fixed tables,
 * worked numbers and, for access keys, a Python script that applies the rule separately. Keys are
 * tried both as bare digits and as rewritten by Pontuada, and both forms must give the same
 * answers. In the scripted test, Python prints each key followed by a row of verdicts, and the C++
 * loop consumes that row in the same order in which Python built it. The tests share no mutable
 * state and can run in any order.
 */
#include "fiscal/StateCodes.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/PythonOracle.h"

namespace fiscal {
namespace {

// The same digits with the "CTe" prefix of an Id and separators between them.
std::string Pontuada(const std::string& digitos) {
  // A separator goes before every fourth digit, alternating between a dash and a dot with a space:
  // "351805123456" becomes "CTe 3518-0512. 3456 ". The trailing space makes callers cope with text
  // after the last digit too.
  std::string texto = "CTe ";
  for (size_t i = 0; i < digitos.size(); ++i) {
    if (i > 0 && i % 4 == 0) texto += i % 8 == 0 ? ". " : "-";
    texto += digitos[i];
  }
  return texto + " ";
}

TEST(StateCodes, AllStates) {
  const std::pair<const char*, int> estados[] = {
      {"RO", 11}, {"AC", 12}, {"AM", 13}, {"RR", 14}, {"PA", 15}, {"AP", 16}, {"TO", 17},
      {"MA", 21}, {"PI", 22}, {"CE", 23}, {"RN", 24}, {"PB", 25}, {"PE", 26}, {"AL", 27},
      {"SE", 28}, {"BA", 29}, {"MG", 31}, {"ES", 32}, {"RJ", 33}, {"SP", 35}, {"PR", 41},
      {"SC", 42}, {"RS", 43}, {"MS", 50}, {"MT", 51}, {"GO", 52}, {"DF", 53},
  };
  // Each pair is looked up in both directions, so a code attached to the wrong state fails even if
  // the code itself is accepted.
  for (const auto& [sigla, codigo] : estados) {
    EXPECT_EQ(SiglaDoCodigoUF(codigo), sigla);
    EXPECT_EQ(CodigoDaSiglaUF(sigla), codigo);
    EXPECT_TRUE(CodigoUFEhValido(codigo));
    EXPECT_TRUE(SiglaUFEhValida(sigla));
  }
}

TEST(StateCodes, OutsideTheStates) {
  // 90 and 91 also name DF, whose own code is 53, so going from code to state and back does not
  // always return the same code.
  EXPECT_EQ(SiglaDoCodigoUF(90), "DF");
  EXPECT_EQ(SiglaDoCodigoUF(91), "DF");
  // 350, -35 and 121 would pass if the lookup kept only two digits or dropped the sign, since 35
  // and 12 are real codes.
  for (const int codigo : {0, 1, 2, 5, 10, 92, 99, 350, -35, 121})
    EXPECT_EQ(SiglaDoCodigoUF(codigo), "") << codigo;
  EXPECT_TRUE(CodigoUFEhValido(91));
  EXPECT_FALSE(CodigoUFEhValido(92));
  EXPECT_TRUE(SiglaUFEhValida("EX"));
  // Entries such as "SP." and "AC.AL" would be accepted by a plain substring search over a
  // dot-separated list; the match has to be a whole, upper-case abbreviation.
  for (const char* sigla : {"ex", "sp", "", "S", "SPX", ".SP", "SP.", "AC.AL", "XX"}) {
    EXPECT_FALSE(SiglaUFEhValida(sigla)) << sigla;
    EXPECT_EQ(CodigoDaSiglaUF(sigla), 0) << sigla;
  }
  // "EX" is accepted as an abbreviation but has no code, so a result of 0 does not by itself mean
  // that the abbreviation is invalid.
  EXPECT_EQ(CodigoDaSiglaUF("EX"), 0);
}

TEST(AccessKey, WorkedExample) {
  // These are 43 digits without the check digit. Weighted 2 to 9 from the right, starting again at
  // 2 after 9, they add up to 691; 691 mod 11 is 9, and 11 - 9 gives the 2 expected below.
  const std::string chave = "3518051234567800019557001000000123112345678";
  int digito = -1;
  EXPECT_TRUE(CalcularDigitoChave(chave, digito));
  EXPECT_EQ(digito, 2);
  const std::string completa = chave + "2";
  for (const std::string& texto : {completa, Pontuada(completa), "CTe" + completa}) {
    EXPECT_TRUE(ChaveAcessoEhValida(texto)) << texto;
    EXPECT_EQ(ModeloDaChave(texto), "57") << texto;
    EXPECT_EQ(CodigoUFDaChave(texto), 35) << texto;
    EXPECT_EQ(CodigoNumericoDaChave(texto), 12345678) << texto;
    EXPECT_EQ(DigitoDaChave(texto), 2) << texto;
  }
}

TEST(AccessKey, CheckDigitLengths) {
  int digito = -1;
  EXPECT_TRUE(CalcularDigitoChave(std::string(43, '0'), digito));
  EXPECT_EQ(digito, 0);
  // The output is set back to -1 to show that a failed call still writes it: 42 digits return
  // false and leave 0, not the old value.
  digito = -1;
  EXPECT_FALSE(CalcularDigitoChave(std::string(42, '7'), digito));
  EXPECT_EQ(digito, 0);
  EXPECT_FALSE(CalcularDigitoChave("", digito));
  EXPECT_EQ(digito, 0);
  // With 44 digits the call returns false yet still leaves a digit in the output, so callers must
  // test the return value and not the digit.
  EXPECT_FALSE(CalcularDigitoChave("35180512345678000195570010000001231123456789", digito));
  EXPECT_EQ(digito, 2);  // the first 43 digits
  EXPECT_TRUE(CalcularDigitoChave("CTe 3518 0512.3456-7800019557001000000123112345678", digito));
  EXPECT_EQ(digito, 2);
}

TEST(AccessKey, InvalidKeysAndTheirFields) {
  const std::string boa = "35180512345678000195570010000001231123456782";
  EXPECT_TRUE(ChaveAcessoEhValida(boa));
  // Month 13: check digit recomputed so that only the month is wrong.
  std::string mes13 = "3518131234567800019557001000000123112345678";
  int digito = 0;
  // An ASSERT is used because the digit is appended next; without a computed digit the key would
  // be wrong for a second reason and the month would no longer be what is tested.
  ASSERT_TRUE(CalcularDigitoChave(mes13, digito));
  mes13 += static_cast<char>('0' + digito);
  EXPECT_FALSE(ChaveAcessoEhValida(mes13));
  EXPECT_FALSE(ChaveAcessoEhValida(Pontuada(mes13)));
  // The model is given only for a valid key, while the state code and the numeric code below are
  // read by position even though the key is refused.
  EXPECT_EQ(ModeloDaChave(mes13), "");
  EXPECT_EQ(ModeloDaChave(Pontuada(mes13)), "");
  EXPECT_EQ(CodigoUFDaChave(mes13), 35);
  EXPECT_EQ(CodigoNumericoDaChave(mes13), 12345678);

  EXPECT_FALSE(ChaveAcessoEhValida(boa.substr(0, 43)));
  EXPECT_FALSE(ChaveAcessoEhValida(boa + "0"));
  EXPECT_FALSE(ChaveAcessoEhValida(""));
  EXPECT_EQ(DigitoDaChave(""), 0);
  EXPECT_EQ(DigitoDaChave("CTe"), 0);
  // The last digit left after dropping other characters is returned, whatever the length, so "12a"
  // gives 2.
  EXPECT_EQ(DigitoDaChave("12a"), 2);
  EXPECT_EQ(CodigoUFDaChave(""), 0);
  EXPECT_EQ(CodigoUFDaChave("x3"), 3);
  // Three digits do not reach position 36, where the numeric code starts, so the result is 0.
  EXPECT_EQ(CodigoNumericoDaChave("123"), 0);
  EXPECT_EQ(CodigoNumericoDaChave(std::string(37, '1')), 11);  // digits 36-37 only
}

TEST(AccessKey, YearMonth) {
  const std::pair<const char*, bool> casos[] = {
      {"1805", true},  {"0001", true},   {"9912", true},   {"1800", false},
      {"1813", false}, {"180", false},   {"18055", false}, {"18 5", false},
      {"18-5", false}, {"+1805", false}, {"18+5", false},  {"", false},
  };
  // The text must be exactly four digits with a month from 01 to 12. Unlike the key functions,
  // this one does not skip separators, so "18-5" is refused.
  for (const auto& [texto, esperado] : casos) EXPECT_EQ(AnoMesEhValido(texto), esperado) << texto;
}

// Keys composed outside this code base: each is valid, and every single-digit change is judged
// as the python rule judges it (all invalid whenever the check digit is not 0).
TEST(AccessKey, AgreesWithAnIndependentComposition) {
  // The fixed seed gives the same 60 keys on each run. For each key the script prints 44 × 9 = 396
  // verdicts: position by position, the replacement digits in rising order with the original digit
  // left out.
  const std::string saida = testsupport::RunPython(R"PY(
import random
from stdnum.br import cnpj

UFS = [11, 12, 13, 14, 15, 16, 17, 21, 22, 23, 24, 25, 26, 27, 28, 29, 31, 32, 33, 35,
       41, 42, 43, 50, 51, 52, 53, 90, 91]

def dv(body):
    total = sum(int(d) * (2 + i % 8) for i, d in enumerate(reversed(body)))
    r = total % 11
    return 0 if r < 2 else 11 - r

def valid(key):
    return (len(key) == 44 and dv(key[:43]) == int(key[43]) and int(key[:2]) in UFS
            and 1 <= int(key[4:6]) <= 12 and cnpj.is_valid(key[6:20]))

rng = random.Random(20180510)
for n in range(60):
    base = '%08d' % rng.randrange(10**8) + '%04d' % rng.randrange(1, 10**4)
    doc = base + cnpj.calc_check_digits(base)
    model = rng.choice(['57', '67', '59', '55'])
    body = ('%02d' % rng.choice(UFS) + '%02d%02d' % (rng.randrange(100), rng.randrange(1, 13))
            + doc + model + '%03d' % rng.randrange(1000) + '%09d' % rng.randrange(10**9)
            + str(rng.randrange(1, 10)) + '%08d' % rng.randrange(10**8))
    key = body + str(dv(body))
    assert valid(key)
    verdicts = ''.join('1' if valid(key[:p] + d + key[p + 1:]) else '0'
                       for p in range(44) for d in '0123456789' if d != key[p])
    print(key, verdicts)
)PY");
  std::istringstream in(saida);
  std::string chave, veredictos;
  int chaves = 0;
  while (in >> chave >> veredictos) {
    ++chaves;
    // Must stop the test on a mismatch, because the loops below index the verdicts up to 395
    // without a bounds check.
    ASSERT_EQ(veredictos.size(), 44u * 9u);
    EXPECT_TRUE(ChaveAcessoEhValida(chave)) << chave;
    EXPECT_TRUE(ChaveAcessoEhValida(Pontuada(chave))) << chave;
    // The model starts at offset 20, after 2 digits of state, 4 of year and month and 14 of CNPJ.
    const std::string modelo = chave.substr(20, 2);
    EXPECT_EQ(ModeloDaChave(chave), modelo);
    EXPECT_EQ(ModeloDaChave(Pontuada(chave)), modelo);
    EXPECT_EQ(CodigoUFDaChave(Pontuada(chave)), std::stoi(chave.substr(0, 2)));
    // Model 59 has a six-digit numeric code at offset 37; the other models have eight digits at
    // offset 35.
    EXPECT_EQ(CodigoNumericoDaChave(Pontuada(chave)),
              std::stoi(modelo == "59" ? chave.substr(37, 6) : chave.substr(35, 8)))
        << chave;
    EXPECT_EQ(DigitoDaChave(Pontuada(chave)), chave[43] - '0');
    // k advances only for digits that are really changed, matching the skip in the script;
    // advancing it before the `continue` would shift all later verdicts.
    size_t k = 0;
    for (size_t p = 0; p < 44; ++p) {
      for (char d = '0'; d <= '9'; ++d) {
        if (d == chave[p]) continue;
        std::string trocada = chave;
        trocada[p] = d;
        const bool esperado = veredictos[k++] == '1';
        EXPECT_EQ(ChaveAcessoEhValida(trocada), esperado) << trocada;
        // Remainders 0 and 1 both give check digit 0, so a change that moves between them can go
        // unnoticed. Each other remainder has its own digit, and no single change leaves the
        // remainder as it was.
        if (chave[43] != '0') {
          EXPECT_FALSE(ChaveAcessoEhValida(trocada)) << trocada;
        }
      }
    }
  }
  // If the script prints nothing, the loop body never runs and no check in it fails; the count
  // catches that.
  EXPECT_EQ(chaves, 60);
}

TEST(MunicipalityCode, Rules) {
  const std::pair<long long, bool> casos[] = {
      // Capitals: São Paulo (products 3, 10, 5, 0, 3, 0, 0 count 12, check digit 8), Rio de
      // Janeiro, Brasília, Curitiba, Salvador, Manaus.
      {3550308, true},
      {3304557, true},
      {5300108, true},
      {4106902, true},
      {2927408, true},
      {1302603, true},
      {3550307, false},
      {3550309, false},
      {3505308, false},
      // Always accepted, and the listed codes whose check digit breaks the rule.
      {9999999, true},
      {2201919, true},
      {2202251, true},
      {5203962, true},
      // A listed prefix decides alone: any other code sharing it is refused.
      {2201910, false},
      {22019190, false},
      {355030, false},
      {35503080, false},
      {0, false},
      {-3550308, false},
      {3500008, false},  // digits 3-6 "0000"
      {9950308, false},  // state code 99
  };
  // Rio de Janeiro, 3304557, follows the same rule: products 3, 6, 0, 8, 5, 10 have digits adding
  // up to 23, and 7 more reach 30, which is its last digit.
  for (const auto& [codigo, esperado] : casos)
    EXPECT_EQ(CodigoMunicipioEhValido(codigo), esperado) << codigo;
}

TEST(Suframa, CheckDigit) {
  // 2,1,0,1,2,3,4,5 weighted 9..2 add up to 76; 76 mod 11 = 10, so the digit is 1.
  const std::pair<const char*, bool> casos[] = {
      {"210123451", true},  {"21.0123.45-1", true}, {" 21 0123 451 ", true},
      {"210123452", false}, {"21012345", false},    {"000000000", true},
      {"", false},          {"2101234510", true},
  };
  // Separators are ignored. Eight digits are too few, but a tenth digit after a valid nine does
  // not cause a refusal.
  for (const auto& [texto, esperado] : casos)
    EXPECT_EQ(InscricaoSuframaEhValida(texto), esperado) << texto;
}

TEST(TaxpayerNumbers, Wrappers) {
  EXPECT_TRUE(CNPJEhValido("12345678000195"));
  EXPECT_FALSE(CNPJEhValido("12345678000194"));
  EXPECT_TRUE(CPFEhValido("12345678909"));
  EXPECT_FALSE(CPFEhValido("12345678900"));
  EXPECT_TRUE(InscricaoEstadualEhValida("110.042.490.114", "SP"));
  EXPECT_FALSE(InscricaoEstadualEhValida("110.042.490.115", "SP"));
  EXPECT_TRUE(ValorEhNumerico("0123"));
  // The last entry is a full-width digit, several bytes in UTF-8, so only ASCII digits count.
  // Empty text is not numeric either.
  for (const char* texto : {"", " 1", "1a", "-1", "１"})
    EXPECT_FALSE(ValorEhNumerico(texto)) << texto;
}

}  // namespace
}  // namespace fiscal
