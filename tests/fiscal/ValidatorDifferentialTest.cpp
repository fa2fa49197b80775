// The checks as they were before they were made fast, kept here only to judge the fast ones:
// every generated input must get the same answers, messages and digits from both.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "fiscal/StateCodes.h"
#include "fiscal/StateRegistration.h"
#include "fiscal/TextUtil.h"
#include "fiscal/Validator.h"
#include "platform/rtl/Text.h"

namespace fiscal {
namespace antigo {

// ---- state registrations: the string-built rules ----

constexpr int kPosicoes = 14;

// Weight of the character c-th from the right (column 1 is the last character); 0 leaves the
// position out of the sum.
constexpr int kPesos[14][kPosicoes] = {{0, 2, 3, 4, 5, 6, 7, 8, 9, 2, 3, 4, 5, 6},    // 1
                                       {0, 0, 2, 3, 4, 5, 6, 7, 8, 9, 2, 3, 4, 5},    // 2
                                       {2, 0, 3, 4, 5, 6, 7, 8, 9, 2, 3, 4, 5, 6},    // 3
                                       {0, 2, 3, 4, 5, 6, 0, 0, 0, 0, 0, 0, 0, 0},    // 4
                                       {0, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0, 0, 0, 0},    // 5
                                       {0, 2, 3, 4, 5, 6, 7, 0, 0, 8, 9, 0, 0, 0},    // 6
                                       {0, 2, 3, 4, 5, 6, 7, 8, 9, 1, 2, 3, 4, 5},    // 7
                                       {0, 2, 3, 4, 5, 6, 7, 2, 3, 4, 5, 6, 7, 8},    // 8
                                       {0, 0, 2, 3, 4, 5, 6, 7, 2, 3, 4, 5, 6, 7},    // 9
                                       {0, 0, 2, 1, 2, 1, 2, 1, 2, 1, 1, 2, 1, 0},    // 10
                                       {0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 2, 3, 0},  // 11
                                       {0, 0, 0, 0, 10, 8, 7, 6, 5, 4, 3, 1, 0, 0},   // 12
                                       {0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 2, 3, 0, 0},   // 13
                                       {0, 0, 2, 3, 4, 5, 6, 7, 8, 3, 4, 5, 6, 7}};   // 14

// Flags of a check digit: A adds the tens of every product, B multiplies the sum by 10, C adds
// 5 + 4 × (value for 11), E takes modulus − remainder (without E the remainder itself).
struct TDigitoIE {
  // CalcularDigito looks for A, B and C in that order and applies the first one found; E is tested
  // separately and can go with any of them.
  std::string Flags;
  int Modulo = 0;
  int Linha = 0;  // row of kPesos, 1-based; 0: no digit
};

// A default-constructed rule has Tamanho 0. RegraDaUF returns that to say "no rule", and the
// caller turns it into the size message instead of indexing an empty pattern.
struct TRegraIE {
  int Tamanho = 0;
  // Items counted from the right: Padrao[0] is the last character's.
  std::array<std::string, kPosicoes> Padrao;
  // The steps run in order, Primeiro against the character marked X and Segundo against the one
  // marked Y. Linha 0 switches a step off.
  TDigitoIE Primeiro{"E", 11, 1};
  TDigitoIE Segundo{"", 0, 0};
  // What a result of 11 becomes. It also feeds the C flag, where a value of 1 adds 9 to the sum
  // instead of 5.
  int Valor11 = 0;
  int Valor10 = 0;
};

// Fills the pattern from a left-to-right description: d any digit, X first check digit, Y
// second check digit, [..] a range or list, anything else that exact character.
void DefinirPadrao(TRegraIE& regra, std::string_view descricao) {
  std::vector<std::string> itens;
  std::istringstream in{std::string(descricao)};
  std::string token;
  while (in >> token) {
    if (token == "d") {
      itens.push_back("0-9");
    } else if (token == "X") {
      itens.push_back("DVX");
    } else if (token == "Y") {
      itens.push_back("DVY");
    } else if (token.size() > 2 && token.front() == '[' && token.back() == ']') {
      // Only the inside of the brackets is kept, so "[1-9]" is stored as "1-9" and "[0,1,5]" as
      // "0,1,5". Atende tells the two forms apart by the dash and the comma.
      itens.push_back(token.substr(1, token.size() - 2));
    } else {
      itens.push_back(token);
    }
  }
  // Positions beyond the description must be left empty, since an empty item is what matches the
  // blanks put before a short registration.
  regra.Padrao = {};
  const size_t n = std::min<size_t>(itens.size(), kPosicoes);
  // Turns the description around. For "0 1 d d d d d d X", Padrao[0] is "DVX", Padrao[8] is "0",
  // and Padrao[9] to Padrao[13] stay empty.
  for (size_t i = 0; i < n; ++i) regra.Padrao[i] = itens[itens.size() - 1 - i];
}

// Leaving out segundo gives row 0, so a state with one check digit has its second step skipped.
TRegraIE Regra(int tamanho, std::string_view padrao, TDigitoIE primeiro,
               TDigitoIE segundo = {"", 0, 0}) {
  TRegraIE regra;
  regra.Tamanho = tamanho;
  DefinirPadrao(regra, padrao);
  regra.Primeiro = std::move(primeiro);
  regra.Segundo = std::move(segundo);
  return regra;
}

// Picks the state's rule; BA and MT pad the registration here, whatever the caller asked.
// The registration is ASCII at this point (a digit or 'P' followed by digits).
TRegraIE RegraDaUF(std::string_view uf, std::string& ie) {
  // Taken before any padding, so the choices by length below see the registration as it came in.
  // The caller has already made sure that it has at least two characters.
  const size_t len = ie.size();
  const TDigitoIE e11{"E", 11, 1};
  if (uf == "AC") {
    if (len == 9) return Regra(9, "0 1 d d d d d d X", e11);
    // The first digit uses row 2, which ignores the last two columns. The second uses row 1, which
    // ignores only its own column and so takes in the first check digit with weight 2.
    if (len == 13) return Regra(13, "0 1 d d d d d d d d d X Y", {"E", 11, 2}, {"E", 11, 1});
    return {};
  }
  if (uf == "AL") return Regra(9, "2 4 d d d d d d X", {"BD", 11, 1});
  if (uf == "AP") {
    if (len != 9) return {};
    TRegraIE regra = Regra(9, "0 3 d d d d d d X", {"CE", 11, 1});
    // Comparing text works like comparing numbers here because both sides have nine characters.
    // Below the range the sum gets 5, inside it 5 + 4 = 9, and above it the flag C is dropped and
    // nothing is added.
    if (ie >= "030170010" && ie <= "030190229") {
      regra.Valor11 = 1;
    } else if (ie >= "030190230") {
      regra.Primeiro.Flags = "E";
    }
    return regra;
  }
  if (uf == "AM" || uf == "ES" || uf == "SC" || uf == "SE") {
    return Regra(9, "d d d d d d d d X", e11);
  }
  if (uf == "BA") {
    // Must come before ie[1] is read: padding moves the digits, so an eight-digit number has its
    // original first digit as the second character that picks the modulus.
    if (len < 9) ie = CompletarAEsquerda(ie, 9, U'0');
    const char segundo = ie[1];
    const int m = std::string_view("0123458").find(segundo) != std::string_view::npos ? 10 : 11;
    // X, checked first, is the last character and Y the one before it. Row 2 leaves both out; row
    // 3 then weighs X by 2 and skips Y, so the digit nearer the body depends on the last one.
    return Regra(9, "d d d d d d d Y X", {"E", m, 2}, {"E", m, 3});
  }
  if (uf == "CE") return Regra(9, "0 d d d d d d d X", e11);
  if (uf == "DF") return Regra(13, "0 7 d d d d d d d d d X Y", {"E", 11, 2}, {"E", 11, 1});
  if (uf == "GO") {
    if (len != 9) return {};
    TRegraIE regra = Regra(9, "1 [0,1,5] d d d d d d X", e11);
    // Inside this range a calculated 10 becomes 1; elsewhere in the state it becomes 0.
    if (ie >= "101031050" && ie <= "101199979") regra.Valor10 = 1;
    return regra;
  }
  if (uf == "MA") return Regra(9, "1 2 d d d d d d X", e11);
  if (uf == "MT") {
    // Only a length of exactly nine is padded here. Other short registrations keep their length
    // and fail the size check unless the caller asked for adjustment.
    if (len == 9) ie = CompletarAEsquerda(ie, 11, U'0');
    return Regra(11, "d d d d d d d d d d X", e11);
  }
  if (uf == "MS") return Regra(9, "2 8 d d d d d d X", e11);
  if (uf == "MG") {
    // With A and modulus 10, adding the tens of a product has the effect of adding its two digits:
    // 18 contributes 18 + 1 = 19, which leaves 9, the same as 1 + 8.
    return Regra(13, "d d d d d d d d d d d X Y", {"AE", 10, 10}, {"E", 11, 11});
  }
  if (uf == "PA") return Regra(9, "1 5 d d d d d d X", e11);
  if (uf == "PB") return Regra(9, "1 6 d d d d d d X", e11);
  if (uf == "PR") return Regra(10, "d d d d d d d d X Y", {"E", 11, 9}, {"E", 11, 8});
  if (uf == "PE") {
    if (len == 14) {
      TRegraIE regra = Regra(14, "1 8 [1-9] d d d d d d d d d d X", {"E", 11, 7});
      regra.Valor11 = 1;
      return regra;
    }
    if (len == 9) return Regra(9, "d d d d d d d X Y", {"E", 11, 14}, {"E", 11, 7});
    return {};
  }
  if (uf == "PI") return Regra(9, "1 9 d d d d d d X", e11);
  if (uf == "RJ") return Regra(8, "[1,7,8,9] d d d d d d X", {"E", 11, 8});
  if (uf == "RN") {
    // B without E: multiplying by 10 before taking modulo 11 gives the complement directly. A sum
    // of 2 becomes 20, remainder 9, which is 11 - 2; a sum of 1 leaves 10, which turns into
    // Valor10, here 0.
    if (len == 9) return Regra(9, "2 0 d d d d d d X", {"BD", 11, 1});
    if (len == 10) return Regra(10, "2 0 d d d d d d d X", {"BD", 11, 11});
    return {};
  }
  if (uf == "RS") return Regra(10, "[0-4] d d d d d d d d X", e11);
  if (uf == "RO") {
    TRegraIE regra;
    if (len == 9) {
      regra = Regra(9, "[1-9] d d d d d d d X", {"E", 11, 4});
    } else if (len == 14) {
      regra = Regra(14, "d d d d d d d d d d d d d X", e11);
    } else {
      return {};
    }
    // Shared by both lengths, so a calculated 11 becomes 1 and not the default 0.
    regra.Valor11 = 1;
    return regra;
  }
  if (uf == "RR") return Regra(9, "2 4 d d d d d d X", {"D", 9, 5});
  if (uf == "SP") {
    // In this form and in the 12-digit one, X stands fourth from the right, so row 12 serves both.
    // There is no E, so the remainder itself is the digit. The letter P has no numeric value and
    // drops out of the sum.
    if (!ie.empty() && ie[0] == 'P') return Regra(13, "P d d d d d d d d X d d d", {"D", 11, 12});
    return Regra(12, "d d d d d d d d X d d Y", {"D", 11, 12}, {"D", 11, 13});
  }
  if (uf == "TO") {
    // Row 6 has zeros in columns 8 and 9, which leaves the third and fourth characters out of the
    // sum although the pattern still restricts them.
    if (len == 11) return Regra(11, "2 9 [0,9] [1,2,3,9] d d d d d d X", {"E", 11, 6});
    return Regra(9, "d d d d d d d d X", e11);
  }
  return {};  // EX and any other code: no rule
}

// Tells whether one character fits one pattern item. The check digit marks are tested before the
// range and list forms and accept any digit, because their value is compared later.
bool Atende(char c, const std::string& item) {
  if (item.empty()) return c == ' ';
  if (item == "DVX" || item == "DVY") return c >= '0' && c <= '9';
  // A three-character item with a dash in the middle is a range, such as "0-4". A list such as
  // "1,7" has a comma there and goes on to the next test.
  if (item.size() == 3 && item[1] == '-') return c >= item[0] && c <= item[2];
  if (item.find(',') != std::string::npos) {
    std::istringstream in(item);
    std::string opcao;
    while (std::getline(in, opcao, ',')) {
      if (opcao.size() == 1 && opcao[0] == c) return true;
    }
    return false;
  }
  return item.size() == 1 && item[0] == c;
}

// Calculates one check digit from the registration padded to 14 characters. The caller must have
// checked that Linha is 1 to 14 and Modulo at least 1, as both are used here without a test. For a
// body of 12345678 with row 1, E and modulus 11, the sum is 156, the remainder 2 and the digit 9.
int CalcularDigito(const std::string& padded, const TDigitoIE& dv, const TRegraIE& regra) {
  long long soma = 0;
  long long dezenas = 0;
  const int* pesos = kPesos[dv.Linha - 1];
  for (int coluna = 1; coluna <= kPosicoes; ++coluna) {
    const char c = padded[kPosicoes - coluna];
    // Skips the blanks of the padding and a leading P, neither of which has a value to weigh.
    if (c < '0' || c > '9') continue;
    const int produto = pesos[coluna - 1] * (c - '0');
    soma += produto;
    dezenas += produto / 10;
  }
  const auto tem = [&](char flag) { return dv.Flags.find(flag) != std::string::npos; };
  if (tem('A')) {
    soma += dezenas;
  } else if (tem('B')) {
    soma *= 10;
  } else if (tem('C')) {
    soma += 5 + 4 * regra.Valor11;
  }
  const int resto = static_cast<int>(soma % dv.Modulo);
  // With E the result runs from 1 to the modulus, so remainder 0 gives 11 for modulus 11 and 10
  // for modulus 10. Those two-digit results are replaced below by the values the rule sets.
  int digito = tem('E') ? dv.Modulo - resto : resto;
  if (digito == 10) {
    digito = regra.Valor10;
  } else if (digito == 11) {
    digito = regra.Valor11;
  }
  return digito;
}

// Applies the rule of one state and reports the first problem found. An empty MsgErro means
// accepted. DoctoValidado carries the registration back, with any padding, on failure as well.
TResultadoIE ValidarInscricaoEstadualAntiga(std::string_view docto, std::string_view uf,
                                            bool ajustarTamanho, bool exibeDigitoCorreto) {
  TResultadoIE res;
  res.DoctoValidado = std::string(docto);
  // Comes before the state is looked at, so an exempt registration is accepted even with an empty
  // or unknown state.
  if (rtl::UpperCase(rtl::Trim(docto)) == "ISENTO") return res;
  if (uf.empty()) {
    res.MsgErro = "Informe a UF no campo Complemento";
    return res;
  }
  if (!UFValida(uf)) {
    res.MsgErro = "UF inválido: " + std::string(uf);
    return res;
  }

  // A reference into the result: the padding done by RegraDaUF and below shows up in DoctoValidado
  // without a copy back.
  std::string& ie = res.DoctoValidado;
  // Two characters are the minimum because RegraDaUF reads ie[1]. Past this loop the text is plain
  // ASCII, so its size in bytes is also its number of characters.
  bool caracteresOk = ie.size() >= 2 && ((ie[0] >= '0' && ie[0] <= '9') || ie[0] == 'P');
  for (size_t i = 1; caracteresOk && i < ie.size(); ++i) {
    caracteresOk = ie[i] >= '0' && ie[i] <= '9';
  }
  if (!caracteresOk) {
    res.MsgErro = "Caracteres inválidos na Inscrição Estadual";
    return res;
  }

  const TRegraIE regra = RegraDaUF(uf, ie);
  const size_t tamanho = static_cast<size_t>(regra.Tamanho);
  // Padding follows the choice of rule and cannot change it. Eight digits for AC match neither 9
  // nor 13, get the empty rule, and are refused for their size even when adjustment is asked for.
  if (ajustarTamanho) ie = CompletarAEsquerda(ie, regra.Tamanho, U'0');

  std::string msg;
  if (tamanho < 1 || ie.size() != tamanho || tamanho > kPosicoes) {
    msg = "Tamanho Inválido";
  } else {
    // Right-aligning in 14 columns lets kPesos and the patterns count from the last character
    // whatever the length.
    const std::string padded = CompletarAEsquerda(ie, kPosicoes, U' ');
    const size_t inicio = kPosicoes - ie.size();
    int dvx = 0;
    int dvy = 0;
    for (size_t i = 0; i < kPosicoes && msg.empty(); ++i) {
      const std::string& item = regra.Padrao[kPosicoes - 1 - i];
      const char c = padded[i];
      if (!Atende(c, item)) {
        // Subtracting the blanks gives the position in the registration itself, counted from 1.
        // With nine characters inicio is 5, so a mismatch at i = 5 is reported as digit 1. The
        // item goes into the message as stored, for instance "0-9".
        msg = "Dígito " + std::to_string(i - inicio + 1) + " deveria ser " + item + " ";
      } else if (item == "DVX") {
        dvx = c - '0';
      } else if (item == "DVY") {
        dvy = c - '0';
      }
    }
    // Each step is compared with the digit typed in its place. The loop ends at the first
    // mismatch, so the second step is calculated only once the first has matched.
    const TDigitoIE* passos[] = {&regra.Primeiro, &regra.Segundo};
    const int notados[] = {dvx, dvy};
    for (int passo = 0; passo < 2 && msg.empty(); ++passo) {
      const TDigitoIE& dv = *passos[passo];
      if (dv.Linha < 1 || dv.Linha > 14 || dv.Modulo < 1) continue;
      const int digito = CalcularDigito(padded, dv, regra);
      // With two check digits the second overwrites the first, so the result holds the last digit
      // calculated, and after a mismatch the one that did not match.
      res.DigitoCalculado = std::to_string(digito);
      if (digito != notados[passo]) {
        msg = "Dígito verificador inválido.";
        if (exibeDigitoCorreto) msg += ".. Calculado: " + res.DigitoCalculado;
      }
    }
  }
  if (!msg.empty()) res.MsgErro = "Insc.Estadual inválida para " + std::string(uf) + " " + msg;
  return res;
}

// ---- the validator's cleaning and calculator, decoding every text ----

std::string Limpar(const std::string& documento, const std::string& ignorarChar) {
  // Working on decoded characters makes an ignored "ç" match as a whole and not byte by byte.
  const std::u32string ignorar = rtl::Utf8Decode(ignorarChar);
  std::u32string limpo;
  for (char32_t c : rtl::Utf8Decode(documento)) {
    if (ignorar.find(c) == std::u32string::npos) limpo += c;
  }
  // Trimming comes last because removing a separator can expose a blank: "123 -" without the dash
  // is "123 ".
  return rtl::Trim(rtl::UpperCase(rtl::Utf8Encode(limpo)));
}

struct TCalculo {
  long long Soma = 0;
  int Modulo = 0;
  int Digito = 0;
};

// Weighted sum from the last character to the first, with weights that cycle between multInicial
// and multFinal. For the CPF body 000000001 with weights from 2 to 11, the sum is 2 and the digit
// 11 - 2 = 9. With that 9 appended the sum is 9 × 2 + 1 × 3 = 21, remainder 10, digit 1.
TCalculo Calcular(const std::string& documento, int multInicial, int multFinal, int multAtual,
                  TZefoCalcDigFormula formula) {
  TCalculo r;
  // Widened so that stepping the weight one past a limit cannot overflow when the limit is at the
  // edge of int.
  const long long inicial = multInicial;
  const long long final = multFinal;
  // A current weight outside the limits falls back to the initial one, which is how callers that
  // pass 0 start at 2. With descending limits the test cannot hold, so those start at multInicial.
  long long peso = (inicial <= multAtual && multAtual <= final) ? multAtual : inicial;
  const bool decrescente = final < inicial;
  const std::u32string texto = rtl::Utf8Decode(documento);
  for (auto it = texto.rbegin(); it != texto.rend(); ++it) {
    // A character that is no digit adds nothing but still uses up a weight, so separators shift
    // the weights of the digits to their left.
    const long long valor = EhDigito(*it) ? *it - U'0' : 0;
    long long produto = peso * valor;
    if (formula == frModulo10 && produto > 9) produto = produto / 10 + produto % 10;
    r.Soma += produto;
    if (decrescente) {
      if (--peso < final) peso = inicial;
    } else {
      if (++peso > final) peso = inicial;
    }
  }
  const int modulo = formula == frModulo10 ? 10 : 11;
  // Weights may be negative, and in C++ the remainder of a negative sum is not positive. The
  // second step brings it into range: a sum of -3 with modulus 11 gives 8.
  const int resto = static_cast<int>(((r.Soma % modulo) + modulo) % modulo);
  r.Modulo = resto;
  if (modulo == 11) {
    // Remainders 0 and 1 would give 11 and 10, which do not fit in one digit, so both become 0.
    r.Digito = resto <= 1 ? 0 : 11 - resto;
  } else {
    r.Digito = resto == 0 ? 0 : 10 - resto;
  }
  return r;
}

// The defaults stand for the plain checks without options, which the tests compare with the free
// functions.
struct TOpcoes {
  std::string Ignorar = "./-";
  bool Ajustar = false;
  bool Exibe = false;
};

struct TResultado {
  std::string Msg, Digito, Docto;
};

bool RepeteUmDigito(const std::string& texto) {
  // The test for empty is needed: without it, a search that finds no other character would make an
  // empty text count as repeated.
  return !texto.empty() && texto.find_first_not_of(texto[0]) == std::string::npos;
}

// Validar for docCPF and docCNPJ.
TResultado ValidarCPFouCNPJ(bool cnpj, const std::string& documento, const TOpcoes& o) {
  TResultado r;
  r.Docto = Limpar(documento, o.Ignorar);
  if (r.Docto.empty()) {
    r.Msg = std::string(cnpj ? "CNPJ" : "CPF") + " não pode ser vazio.";
    return r;
  }
  const size_t n = cnpj ? 14 : 11;
  // Padding precedes the size check, so a number that lost its leading zeros can still pass. The
  // padded text is what Docto returns.
  if (o.Ajustar) r.Docto = CompletarAEsquerda(r.Docto, static_cast<int>(n), U'0');
  const std::string& d = r.Docto;
  if (d.size() != n || !TextoEhNumerico(d)) {
    r.Msg = cnpj ? "CNPJ deve ter 14 dígitos. (Apenas números)"
                 : "CPF deve ter 11 dígitos. (Apenas números)";
    return r;
  }
  // Repeated CPF digits need their own test because they satisfy the arithmetic: nine 1s sum to
  // 54, remainder 10, digit 1, and the next sum of 65 gives 1 again. For CNPJ only zeros do so;
  // twelve 1s sum to 58, remainder 3, digit 8.
  if (cnpj ? d == std::string(14, '0') : RepeteUmDigito(d)) {
    r.Msg = cnpj ? "CNPJ inválido." : "CPF inválido !";
    return r;
  }
  const size_t corpo = n - 2;
  // Weights restart after 9 for CNPJ. For CPF they run up to 11, enough for the ten digits of the
  // second pass without a restart.
  const int fim = cnpj ? 9 : 11;
  const std::string dv1 =
      std::to_string(Calcular(d.substr(0, corpo), 2, fim, 0, frModulo11).Digito);
  // The second digit builds on the calculated first one, not the typed one, so Digito holds the
  // full correct pair even when both typed digits are wrong.
  r.Digito = dv1 + std::to_string(Calcular(d.substr(0, corpo) + dv1, 2, fim, 0, frModulo11).Digito);
  if (d.substr(corpo, 2) != r.Digito) {
    r.Msg = cnpj ? "CNPJ inválido." : "CPF inválido.";
    // The two messages differ in the accent of "Digito". The tests compare texts exactly, so the
    // difference has to stay.
    if (o.Exibe) r.Msg += std::string(cnpj ? ".. Digito" : ".. Dígito") + " calculado: " + r.Digito;
  }
  return r;
}

std::string MensagemIE(const std::string& documento, const std::string& uf) {
  const std::string d = Limpar(documento, "./-");
  if (d.empty()) return "Inscrição Estadual não pode ser vazio.";
  return ValidarInscricaoEstadualAntiga(d, uf, false, false).MsgErro;
}

// ---- state codes, keys and municipalities, searching the framed lists ----

constexpr std::string_view kCodigosValidos =
    ".12.27.16.13.29.23.53.32.52.21.51.50.31.15.25.41.26.22.33.24.43.11.14.42.35.28.17.90.91.";
// Runs parallel to kCodigosValidos: both have entries of two characters plus a dot, so one offset
// serves both. Code 12 is found at 0, and the two letters after that dot are AC. Any change must
// keep the lists aligned.
constexpr std::string_view kSiglasDosCodigos =
    ".AC.AL.AP.AM.BA.CE.DF.ES.GO.MA.MT.MS.MG.PA.PB.PR.PE.PI.RJ.RN.RS.RO.RR.SC.SP.SE.TO.DF.DF.";
constexpr std::string_view kPesosChave = "4329876543298765432987654329876543298765432";
// Codes accepted as listed, without the check digit calculation. The bars on both sides let a
// search match the start of an entry or a whole entry.
constexpr std::string_view kMunicipiosExcecao =
    "|2201919|2202251|2201988|2611533|3117836|3152131|4305871|5203939|5203962|";
constexpr std::string_view kPesosMunicipio = "1212120";

// Returns 0 for text that is empty, too long or not all digits. The limit of nine digits keeps the
// value within int.
int LerInteiro(std::string_view digitos) {
  if (digitos.empty() || digitos.size() > 9) return 0;
  int valor = 0;
  for (const char c : digitos) {
    if (c < '0' || c > '9') return 0;
    valor = valor * 10 + (c - '0');
  }
  return valor;
}

bool CodigoUFEhValido(int codigo) {
  return PosicaoNaListaEmoldurada(kCodigosValidos, rtl::IntToStr(codigo), '.') !=
         std::string_view::npos;
}

std::string SiglaDoCodigoUF(int codigo) {
  if (!CodigoUFEhValido(codigo)) return {};
  const size_t pos = PosicaoNaListaEmoldurada(kCodigosValidos, rtl::IntToStr(codigo), '.');
  return std::string(kSiglasDosCodigos.substr(pos + 1, 2));
}

// Takes the check digit from the first 43 digits found. The return value is true only for exactly
// 43, but with more digits digito is still filled in; with fewer it stays 0.
bool CalcularDigitoChave(std::string_view chave, int& digito) {
  digito = 0;
  const std::string digitos = ExtrairDigitos(chave);
  if (digitos.size() < kPesosChave.size()) return false;
  int soma = 0;
  for (size_t i = 0; i < kPesosChave.size(); ++i)
    soma += (digitos[i] - '0') * (kPesosChave[i] - '0');
  const int resto = soma % 11;
  digito = resto <= 1 ? 0 : 11 - resto;
  return digitos.size() == kPesosChave.size();
}

// Counts digits after extraction, so prefixes and punctuation do not matter. Of the 44 digits, the
// first two are the state, the next four year and month, the fourteen after them a CNPJ, and the
// last one the check digit.
bool ChaveAcessoEhValida(std::string_view chave) {
  const std::string digitos = ExtrairDigitos(chave);
  if (digitos.size() != 44) return false;
  int digito = 0;
  if (!CalcularDigitoChave(std::string_view(digitos).substr(0, 43), digito)) return false;
  if (digito != digitos[43] - '0') return false;
  if (!CodigoUFEhValido(LerInteiro(std::string_view(digitos).substr(0, 2)))) return false;
  if (!AnoMesEhValido(std::string_view(digitos).substr(2, 4))) return false;
  return ValidarCPFouCNPJ(true, digitos.substr(6, 14), {}).Msg.empty();
}

// Checks the exceptions before the general rule. In the general case 3550308 gives products 3, 10,
// 5, 0, 3, 0, whose digits add up to 12; remainder 2 asks for a last digit of 8, which it has.
bool CodigoMunicipioEhValido(long long codigo) {
  if (codigo == 9999999) return true;
  if (codigo < 0) return false;
  const std::string texto = rtl::IntToStr(codigo);
  // Six shared digits are enough to decide by the list alone. 2201919 is listed and accepted;
  // 2201910 starts the same way and is refused without its check digit being calculated.
  if (kMunicipiosExcecao.find("|" + texto.substr(0, 6)) != std::string_view::npos)
    return kMunicipiosExcecao.find("|" + texto + "|") != std::string_view::npos;
  // Has to precede the reads below, which take texto[6] and walk kPesosMunicipio by the same
  // index.
  if (texto.size() != kPesosMunicipio.size()) return false;
  if (!CodigoUFEhValido(LerInteiro(std::string_view(texto).substr(0, 2)))) return false;
  if (texto.substr(2, 4) == "0000") return false;
  int soma = 0;
  for (size_t i = 0; i < texto.size(); ++i) {
    const int produto = (texto[i] - '0') * (kPesosMunicipio[i] - '0');
    soma += produto / 10 + produto % 10;
  }
  const int resto = soma % 10;
  const int esperado = resto == 0 ? 0 : 10 - resto;
  return texto[6] - '0' == esperado;
}

}  // namespace antigo

namespace {

// Document-like texts: mostly digits, with separators, blanks, control bytes, letters, a
// multi-byte character and a byte that is no UTF-8 at all.
std::string TextoAleatorio(std::mt19937& rng, size_t maximo) {
  // Digits fill 20 of the 35 places, so they come up more often than the rest. The zero byte is
  // built with a length because a plain literal would end at it and add nothing.
  static const std::vector<std::string> pedacos = {
      "0",  "1", "2",   "3", "4", "5", "6",    "7",
      "8",  "9", "0",   "1", "2", "3", "4",    "5",
      "6",  "7", "8",   "9", ".", "/", "-",    " ",
      "\t", "a", "x",   "P", "p", "ç", "\xff", std::string(1, '\0'),
      ",",  "E", "\x80"};
  std::string texto;
  const size_t n = rng() % (maximo + 1);
  for (size_t i = 0; i < n; ++i) texto += pedacos[rng() % pedacos.size()];
  return texto;
}

std::string DigitosAleatorios(std::mt19937& rng, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>('0' + rng() % 10);
  return s;
}

// Appends two check digits, the second calculated over a body that already includes the first.
// pesoFinal is 9 for CNPJ and 11 for CPF.
std::string ComDigitos(std::string corpo, int pesoFinal) {
  for (int i = 0; i < 2; ++i)
    corpo += std::to_string(antigo::Calcular(corpo, 2, pesoFinal, 0, frModulo11).Digito);
  return corpo;
}

// Valid numbers, then spoiled, punctuated or padded ones, then noise.
std::vector<std::string> Documentos(std::mt19937& rng, bool cnpj, size_t quantos) {
  std::vector<std::string> out;
  const size_t corpo = cnpj ? 12 : 9;
  for (size_t i = 0; i < quantos; ++i) {
    std::string d = ComDigitos(DigitosAleatorios(rng, corpo), cnpj ? 9 : 11);
    switch (i % 6) {
      case 0:
        break;
      case 1:
        // The new digit can equal the old one, so some of these remain valid.
        d[rng() % d.size()] = static_cast<char>('0' + rng() % 10);
        break;
      case 2:
        d.insert(rng() % (d.size() + 1), std::string(1, "./- \t"[rng() % 5]));
        d.insert(rng() % (d.size() + 1), std::string(1, "./-"[rng() % 3]));
        break;
      case 3:
        // Drops up to two leading digits. If they were zeros, the options that adjust the size
        // restore a valid number.
        d = d.substr(rng() % 3);
        break;
      case 4:
        d = std::string(rng() % 2 + 1, ' ') + d + std::string(rng() % 2, '\n');
        break;
      default:
        d = TextoAleatorio(rng, 18);
        break;
    }
    out.push_back(d);
  }
  // Random digits would hardly ever produce a repeated number, so the ten of them are added by
  // hand.
  for (char c = '0'; c <= '9'; ++c) out.push_back(std::string(cnpj ? 14 : 11, c));
  return out;
}

// Every document goes through the plain functions and then through a validator under each set of
// options. The validator is created anew for each set, so no result carries over from the previous
// one.
TEST(FastChecks, CpfAndCnpjAgreeWithTheDecodingValidator) {
  std::mt19937 rng(2026);
  const std::vector<antigo::TOpcoes> opcoes = {{},
                                               {"./-", true, true},
                                               {"", false, true},
                                               {"ç.", true, false},
                                               {"\xff-", false, true},
                                               {" ", true, true},
                                               {"0", false, false}};
  size_t validos = 0;
  for (const bool cnpj : {false, true}) {
    for (const std::string& doc : Documentos(rng, cnpj, 2500)) {
      const antigo::TResultado padrao = antigo::ValidarCPFouCNPJ(cnpj, doc, {});
      EXPECT_EQ(cnpj ? MensagemValidacaoCNPJ(doc) : MensagemValidacaoCPF(doc), padrao.Msg)
          << rtl::IntToStr(cnpj) << " [" << doc << "]";
      EXPECT_EQ(cnpj ? CNPJEhValido(doc) : CPFEhValido(doc), padrao.Msg.empty()) << doc;
      validos += padrao.Msg.empty() ? 1 : 0;
      for (const antigo::TOpcoes& o : opcoes) {
        const antigo::TResultado esperado = antigo::ValidarCPFouCNPJ(cnpj, doc, o);
        TZefoValidador v;
        v.TipoDocto = cnpj ? docCNPJ : docCPF;
        v.IgnorarChar = o.Ignorar;
        v.AjustarTamanho = o.Ajustar;
        v.ExibeDigitoCorreto = o.Exibe;
        v.SetDocumento(doc);
        EXPECT_EQ(v.Validar(), esperado.Msg.empty()) << doc;
        EXPECT_EQ(v.MsgErro(), esperado.Msg) << "[" << doc << "] ignoring [" << o.Ignorar << "]";
        EXPECT_EQ(v.DigitoCalculado(), esperado.Digito) << doc;
        EXPECT_EQ(v.DoctoValidado(), esperado.Docto) << doc;
      }
    }
  }
  // Guards against a run that compares little but refusals. The untouched numbers, one in six,
  // already give about 834 valid ones over both types.
  EXPECT_GT(validos, 800u);
}

TEST(FastChecks, CleaningAndCalculatorAgreeWithTheDecodingOnes) {
  std::mt19937 rng(7);
  const std::vector<std::string> ignorar = {"./-", "", "ç", "a.", "\xff", " \t", "P-", "\x80/"};
  for (int i = 0; i < 20000; ++i) {
    const std::string doc = TextoAleatorio(rng, 24);
    const std::string& ign = ignorar[rng() % ignorar.size()];
    TZefoValidador v;
    v.TipoDocto = docGTIN;
    v.IgnorarChar = ign;
    v.SetDocumento(doc);
    ASSERT_EQ(v.LimparDocumento(), antigo::Limpar(doc, ign)) << "[" << doc << "] [" << ign << "]";

    TZefoCalcDigito calc;
    // Draws from -1 to 10 independently, which covers ascending, descending, equal, zero and
    // negative limits as well as a current weight outside them. The cast comes before the
    // subtraction because the generator's type is unsigned.
    calc.MultiplicadorInicial = static_cast<int>(rng() % 12) - 1;
    calc.MultiplicadorFinal = static_cast<int>(rng() % 12) - 1;
    calc.MultiplicadorAtual = static_cast<int>(rng() % 12) - 1;
    calc.FormulaDigito = static_cast<TZefoCalcDigFormula>(rng() % 3);
    calc.Documento = doc;
    calc.Calcular();
    const antigo::TCalculo r =
        antigo::Calcular(doc, calc.MultiplicadorInicial, calc.MultiplicadorFinal,
                         calc.MultiplicadorAtual, calc.FormulaDigito);
    ASSERT_EQ(calc.SomaDigitos, r.Soma) << doc;
    ASSERT_EQ(calc.ModuloFinal, r.Modulo) << doc;
    ASSERT_EQ(calc.DigitoFinal, r.Digito) << doc;
  }
}

TEST(FastChecks, StateRegistrationsAgreeWithTheStringBuiltRules) {
  std::mt19937 rng(11);
  const std::vector<std::string> ufs = {"AC", "AL", "AP", "AM", "BA", "CE", "DF", "ES",
                                        "GO", "MA", "MT", "MS", "MG", "PA", "PB", "PR",
                                        "PE", "PI", "RJ", "RN", "RS", "RO", "RR", "SC",
                                        "SP", "SE", "TO", "EX", "sp", "",   "XX", "SP,RJ"};
  // Prefixes that steer into the ranges and fixed leading digits of the rules.
  const std::vector<std::string> inicios = {"",   "",   "",    "01", "03", "0301", "0302", "07",
                                            "1",  "10", "101", "11", "12", "15",   "16",   "18",
                                            "19", "2",  "20",  "24", "28", "29",   "P",    "P0"};
  size_t validas = 0;
  size_t comparadas = 0;
  for (const std::string& uf : ufs) {
    for (int i = 0; i < 1200; ++i) {
      std::string reg;
      // One registration in ten is noise, to reach the character check; the rest are a prefix and
      // up to 14 digits, which reach the size and pattern checks.
      if (i % 10 == 9) {
        reg = TextoAleatorio(rng, 16);
      } else {
        reg = inicios[rng() % inicios.size()];
        reg += DigitosAleatorios(rng, rng() % 15);
        if (i % 17 == 0) reg = " " + reg;
        if (i % 23 == 0) reg = "isento";
      }
      // The two low bits run through the four combinations of adjusting the size and showing the
      // correct digit.
      for (int flags = 0; flags < 4; ++flags) {
        const bool ajustar = flags & 1;
        const bool exibe = flags & 2;
        const TResultadoIE novo = ValidarInscricaoEstadual(reg, uf, ajustar, exibe);
        const TResultadoIE velho = antigo::ValidarInscricaoEstadualAntiga(reg, uf, ajustar, exibe);
        ASSERT_EQ(novo.MsgErro, velho.MsgErro) << uf << " [" << reg << "] " << flags;
        ASSERT_EQ(novo.DigitoCalculado, velho.DigitoCalculado) << uf << " [" << reg << "]";
        ASSERT_EQ(novo.DoctoValidado, velho.DoctoValidado) << uf << " [" << reg << "]";
        validas += novo.MsgErro.empty() ? 1 : 0;
        ++comparadas;
      }
      // The short form cleans the text first, so it can accept a registration with separators that
      // the calls above refuse.
      ASSERT_EQ(MensagemValidacaoIE(reg, uf), antigo::MensagemIE(reg, uf)) << uf << " " << reg;
    }
  }
  // Enough of them reach the end of the rule, valid or with a wrong check digit.
  EXPECT_GT(validas, comparadas / 50);
}

TEST(FastChecks, StateCodesAndMunicipalitiesAgreeWithTheListSearches) {
  for (int codigo = -300; codigo <= 1200; ++codigo) {
    ASSERT_EQ(CodigoUFEhValido(codigo), antigo::CodigoUFEhValido(codigo)) << codigo;
    ASSERT_EQ(SiglaDoCodigoUF(codigo), antigo::SiglaDoCodigoUF(codigo)) << codigo;
  }
  // The ends of int are taken one by one, being far outside the loop above; they test the
  // conversion and any indexing by code.
  for (const int codigo : {INT_MIN, INT_MAX, INT_MIN + 1}) {
    EXPECT_EQ(CodigoUFEhValido(codigo), antigo::CodigoUFEhValido(codigo));
    EXPECT_EQ(SiglaDoCodigoUF(codigo), antigo::SiglaDoCodigoUF(codigo));
  }

  std::vector<long long> codigos;
  // A step of 41 shares no factor with 10, so successive codes go through all ten final digits.
  for (long long c = 1000000; c <= 9999999; c += 41) codigos.push_back(c);
  // Every code sharing its first five digits with a listed one, and the ends of the range.
  for (const long long listado : {2201919LL, 2202251LL, 2201988LL, 2611533LL, 3117836LL, 3152131LL,
                                  4305871LL, 5203939LL, 5203962LL}) {
    // Covers the block of one hundred around a listed code, for instance 2201900 to 2201999. The
    // two extra forms have six and eight digits, so that near matches of the wrong length are
    // compared too.
    for (long long c = listado / 100 * 100; c < listado / 100 * 100 + 100; ++c) {
      codigos.push_back(c);
      codigos.push_back(c / 10);
      codigos.push_back(c * 10 + 1);
    }
  }
  for (long long c = -20; c <= 2000; ++c) codigos.push_back(c);
  for (long long c = 9999900; c <= 10000100; ++c) codigos.push_back(c);
  for (const long long c : {LLONG_MIN, LLONG_MAX, 999999LL, 1000000LL, 99999999LL}) {
    codigos.push_back(c);
  }
  std::mt19937_64 rng(5);
  for (int i = 0; i < 20000; ++i) codigos.push_back(static_cast<long long>(rng()));
  size_t validos = 0;
  for (const long long c : codigos) {
    ASSERT_EQ(CodigoMunicipioEhValido(c), antigo::CodigoMunicipioEhValido(c)) << c;
    validos += antigo::CodigoMunicipioEhValido(c) ? 1 : 0;
  }
  EXPECT_GT(validos, 5000u);
}

TEST(FastChecks, AccessKeysAgreeWithTheStringBuiltChecks) {
  std::mt19937 rng(44);
  const std::vector<std::string> ufs = {"35", "33", "90", "91", "00", "99", "53"};
  size_t validas = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string corpo = ufs[rng() % ufs.size()] + DigitosAleatorios(rng, 2);
    // Goes from 0 to 13, so months just outside the calendar appear on both sides.
    const int mes = static_cast<int>(rng() % 14);
    corpo += static_cast<char>('0' + mes / 10);
    corpo += static_cast<char>('0' + mes % 10);
    corpo += i % 3 == 0 ? DigitosAleatorios(rng, 14) : ComDigitos(DigitosAleatorios(rng, 12), 9);
    // Completes the body to 43 digits: 2 for the state, 4 for the date, 14 for the CNPJ, 2 here
    // and 21 random ones.
    corpo += (i % 4 == 0 ? "59" : "57") + DigitosAleatorios(rng, 21);
    int digito = 0;
    antigo::CalcularDigitoChave(corpo, digito);
    // One key in seven gets a random last digit, which can still happen to be the right one.
    std::string chave = corpo + static_cast<char>('0' + (i % 7 == 0 ? rng() % 10 : digito));
    switch (i % 5) {
      case 1:
        chave = "CTe" + chave;
        break;
      case 2:
        chave.insert(rng() % chave.size(), ". ");
        break;
      case 3:
        // Leaves 40 to 43 digits, too few for a key, though the cut to 43 is enough to calculate
        // the check digit.
        chave = chave.substr(0, 40 + rng() % 4);
        break;
      case 4:
        chave += DigitosAleatorios(rng, 1 + rng() % 3);
        break;
      default:
        break;
    }
    ASSERT_EQ(ChaveAcessoEhValida(chave), antigo::ChaveAcessoEhValida(chave)) << chave;
    // Starts at a value that is no digit, so a function that failed to write its output would show
    // up in the comparison.
    int novo = -1;
    int velho = -1;
    ASSERT_EQ(CalcularDigitoChave(chave, novo), antigo::CalcularDigitoChave(chave, velho));
    ASSERT_EQ(novo, velho) << chave;
    // Without its last digit a whole key has the 43 digits for which the calculation returns true;
    // the full key above gives false but still fills in the digit. Both outcomes are compared.
    const std::string sem = chave.substr(0, chave.size() - 1);
    ASSERT_EQ(CalcularDigitoChave(sem, novo), antigo::CalcularDigitoChave(sem, velho));
    ASSERT_EQ(novo, velho) << sem;
    validas += antigo::ChaveAcessoEhValida(chave) ? 1 : 0;
  }
  EXPECT_GT(validas, 1000u);
}

}  // namespace
}  // namespace fiscal
