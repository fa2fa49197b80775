/*
 * Checks a state registration against the rule of its state: a length, a character pattern and one
 * or two check digits. ValidarInscricaoEstadual lets "ISENTO" through, tests the state and the
 * characters, gets a TRegraIE from RegraDaUF, compares every position with the pattern and then
 * recomputes the check digits through CalcularDigito. Rules are constants built from short
 * descriptions, and the variable state of a check lives in its TResultadoIE and locals. Positions
 * are counted from the right in a 14-column frame, so patterns and weight rows line up on the last
 * character whatever the length.
 */
#include "fiscal/StateRegistration.h"

#include <algorithm>
#include <array>

#include "fiscal/TextUtil.h"
#include "platform/rtl/Text.h"

namespace fiscal {

namespace {

// Width of the frame shared by the weight rows, the patterns and the padded buffer. A longer
// registration would need all three widened together.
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
// 5 + 4 × (value for 11), E takes modulus − remainder (without E the remainder itself), D only
// marks a rule that takes the remainder.
enum : unsigned { kFlagA = 1, kFlagB = 2, kFlagC = 4, kFlagD = 8, kFlagE = 16 };

// Recipe for one check digit: which weight row to use, how to adjust the sum and which modulus to
// take. A default one has Linha 0, which ValidarInscricaoEstadual skips, so a rule with a single
// check digit leaves its second recipe at the default.
struct TDigitoIE {
  unsigned Flags = 0;
  int Modulo = 0;
  int Linha = 0;  // row of kPesos, 1-based; 0: no digit

  constexpr TDigitoIE() = default;
  constexpr TDigitoIE(std::string_view flags, int modulo, int linha)
      : Modulo(modulo), Linha(linha) {
    // Each letter becomes the bit of its place in the alphabet, so the kFlag values must keep the
    // order A to E: "BD" gives 2 | 8 = 10. Letters outside A to E are ignored.
    for (const char f : flags) {
      if (f >= 'A' && f <= 'E') Flags |= 1u << (f - 'A');
    }
  }
};

// One position of a pattern, with the text its message names.
enum class TTipoItem : unsigned char { Branco, DVX, DVY, Faixa, Lista, Caractere };

// The default item is Branco, which matches only the blank padding. Pattern positions left of the
// registration rely on this.
struct TItemIE {
  std::string_view Texto;
  TTipoItem Tipo = TTipoItem::Branco;
};

// Items counted from the right: [0] is the last character's.
using TPadraoIE = std::array<TItemIE, kPosicoes>;

// A default rule has Tamanho 0, which the caller reports as an invalid length; RegraDaUF returns
// it when no rule fits.
struct TRegraIE {
  int Tamanho = 0;
  TPadraoIE Padrao{};
  TDigitoIE Primeiro{"E", 11, 1};
  TDigitoIE Segundo{};
  // Digit to use when the calculation yields 11, that is when modulus 11 leaves remainder 0 under
  // flag E. Flag C also adds 4 × this value to the sum.
  int Valor11 = 0;
  // Digit to use when the calculation yields 10. This also covers modulus 10 with remainder 0
  // under flag E.
  int Valor10 = 0;
};

// The order of the tests matters: "[1-9]" loses its brackets and becomes a range because its
// middle character is '-', while "[0,9]" has the same length but becomes a list. The item keeps a
// view of the description, so the description must outlive the rule; the string literals used here
// do.
constexpr TItemIE ItemDoPadrao(std::string_view token) {
  if (token == "d") return {"0-9", TTipoItem::Faixa};
  if (token == "X") return {"DVX", TTipoItem::DVX};
  if (token == "Y") return {"DVY", TTipoItem::DVY};
  std::string_view item = token;
  if (token.size() > 2 && token.front() == '[' && token.back() == ']')
    item = token.substr(1, token.size() - 2);
  if (item.empty()) return {item, TTipoItem::Branco};
  if (item == "DVX") return {item, TTipoItem::DVX};
  if (item == "DVY") return {item, TTipoItem::DVY};
  if (item.size() == 3 && item[1] == '-') return {item, TTipoItem::Faixa};
  if (item.find(',') != std::string_view::npos) return {item, TTipoItem::Lista};
  return {item, TTipoItem::Caractere};
}

// Builds the pattern from a left-to-right description: d any digit, X first check digit, Y
// second check digit, [..] a range or list, anything else that exact character. The rules are
// built at compile time, so a check pays nothing for reading them.
constexpr TPadraoIE DefinirPadrao(std::string_view descricao) {
  std::array<std::string_view, 2 * kPosicoes> tokens{};
  size_t n = 0;
  size_t i = 0;
  while (i < descricao.size()) {
    while (i < descricao.size() && descricao[i] == ' ') ++i;
    const size_t inicio = i;
    while (i < descricao.size() && descricao[i] != ' ') ++i;
    if (i > inicio && n < tokens.size()) tokens[n++] = descricao.substr(inicio, i - inicio);
  }
  // Tokens are stored reversed. For "0 1 d d d d d d X" entry 0 is the check digit, entry 8 is the
  // leading '0', and entries 9 to 13 stay blank to match the padding.
  TPadraoIE padrao{};
  const size_t usados = n < kPosicoes ? n : kPosicoes;
  for (size_t k = 0; k < usados; ++k) padrao[k] = ItemDoPadrao(tokens[n - 1 - k]);
  return padrao;
}

// The length must equal the number of tokens in the pattern. With a mismatch, a registration of
// the right length would meet a blank item, or a blank would meet a real one, and be refused.
constexpr TRegraIE Regra(int tamanho, std::string_view padrao, TDigitoIE primeiro,
                         TDigitoIE segundo = {}) {
  TRegraIE regra;
  regra.Tamanho = tamanho;
  regra.Padrao = DefinirPadrao(padrao);
  regra.Primeiro = primeiro;
  regra.Segundo = segundo;
  return regra;
}

constexpr TDigitoIE kE11{"E", 11, 1};

// Picks the state's rule; BA and MT pad the registration here, whatever the caller asked.
// The registration is ASCII at this point (a digit or 'P' followed by digits).
TRegraIE RegraDaUF(std::string_view uf, std::string& ie) {
  // Read before any padding, so states with two lengths choose their rule by the length the caller
  // supplied.
  const size_t len = ie.size();
  if (uf == "AC") {
    static constexpr TRegraIE kAC9 = Regra(9, "0 1 d d d d d d X", kE11);
    static constexpr TRegraIE kAC13 =
        Regra(13, "0 1 d d d d d d d d d X Y", {"E", 11, 2}, {"E", 11, 1});
    if (len == 9) return kAC9;
    if (len == 13) return kAC13;
    return {};
  }
  if (uf == "AL") {
    static constexpr TRegraIE kAL = Regra(9, "2 4 d d d d d d X", {"BD", 11, 1});
    return kAL;
  }
  if (uf == "AP") {
    static constexpr TRegraIE kAP = Regra(9, "0 3 d d d d d d X", {"CE", 11, 1});
    if (len != 9) return {};
    TRegraIE regra = kAP;
    // With nine digits on both sides, text order is numeric order. The three AP ranges differ in
    // the sum: below 030170010 flag C adds 5, up to 030190229 Valor11 = 1 makes it add 9, and from
    // 030190230 nothing is added. For 030123459 the weighted sum is 74, plus 5 is 79, remainder 2,
    // and 11 - 2 = 9.
    if (ie >= "030170010" && ie <= "030190229") {
      regra.Valor11 = 1;
    } else if (ie >= "030190230") {
      regra.Primeiro.Flags = kFlagE;
    }
    return regra;
  }
  if (uf == "AM" || uf == "ES" || uf == "SC" || uf == "SE") {
    static constexpr TRegraIE k9 = Regra(9, "d d d d d d d d X", kE11);
    return k9;
  }
  if (uf == "BA") {
    // The last character is the first digit computed; row 2 skips both check digits. The one
    // before it comes second, and row 3 gives weight 2 to the last character. For 012345663 the
    // first sum is 77, giving 10 - 7 = 3, and the second is 104, giving 10 - 4 = 6.
    static constexpr TRegraIE kBA10 = Regra(9, "d d d d d d d Y X", {"E", 10, 2}, {"E", 10, 3});
    static constexpr TRegraIE kBA11 = Regra(9, "d d d d d d d Y X", {"E", 11, 2}, {"E", 11, 3});
    // Padding comes first because the modulus depends on the second character of the nine-digit
    // form: 12345663 becomes 012345663, whose '1' selects modulus 10. A '6', '7' or '9' there
    // selects modulus 11.
    if (len < 9) ie = CompletarAEsquerda(ie, 9, U'0');
    const char segundo = ie[1];
    return std::string_view("0123458").find(segundo) != std::string_view::npos ? kBA10 : kBA11;
  }
  if (uf == "CE") {
    static constexpr TRegraIE kCE = Regra(9, "0 d d d d d d d X", kE11);
    return kCE;
  }
  if (uf == "DF") {
    static constexpr TRegraIE kDF =
        Regra(13, "0 7 d d d d d d d d d X Y", {"E", 11, 2}, {"E", 11, 1});
    return kDF;
  }
  if (uf == "GO") {
    static constexpr TRegraIE kGO = Regra(9, "1 [0,1,5] d d d d d d X", kE11);
    if (len != 9) return {};
    // Worked on a copy, as the shared constant must stay unchanged. Inside the range below, a
    // result of 10 becomes 1 instead of 0.
    TRegraIE regra = kGO;
    if (ie >= "101031050" && ie <= "101199979") regra.Valor10 = 1;
    return regra;
  }
  if (uf == "MA") {
    static constexpr TRegraIE kMA = Regra(9, "1 2 d d d d d d X", kE11);
    return kMA;
  }
  if (uf == "MT") {
    static constexpr TRegraIE kMT = Regra(11, "d d d d d d d d d d X", kE11);
    if (len == 9) ie = CompletarAEsquerda(ie, 11, U'0');
    return kMT;
  }
  if (uf == "MS") {
    static constexpr TRegraIE kMS = Regra(9, "2 8 d d d d d d X", kE11);
    return kMS;
  }
  if (uf == "MG") {
    // Adding the tens of each product to the sum equals summing the products' digits modulo 10: 18
    // counts as 18 + 1 = 19, ending in 9 like 1 + 8. For 0623079040081 the products sum to 50 and
    // their tens to 2, so the first digit is 10 - 2 = 8.
    static constexpr TRegraIE kMG =
        Regra(13, "d d d d d d d d d d d X Y", {"AE", 10, 10}, {"E", 11, 11});
    return kMG;
  }
  if (uf == "PA") {
    static constexpr TRegraIE kPA = Regra(9, "1 5 d d d d d d X", kE11);
    return kPA;
  }
  if (uf == "PB") {
    static constexpr TRegraIE kPB = Regra(9, "1 6 d d d d d d X", kE11);
    return kPB;
  }
  if (uf == "PR") {
    static constexpr TRegraIE kPR = Regra(10, "d d d d d d d d X Y", {"E", 11, 9}, {"E", 11, 8});
    return kPR;
  }
  if (uf == "PE") {
    static constexpr TRegraIE kPE14 = [] {
      TRegraIE regra = Regra(14, "1 8 [1-9] d d d d d d d d d d X", {"E", 11, 7});
      regra.Valor11 = 1;
      return regra;
    }();
    static constexpr TRegraIE kPE9 = Regra(9, "d d d d d d d X Y", {"E", 11, 14}, {"E", 11, 7});
    if (len == 14) return kPE14;
    if (len == 9) return kPE9;
    return {};
  }
  if (uf == "PI") {
    static constexpr TRegraIE kPI = Regra(9, "1 9 d d d d d d X", kE11);
    return kPI;
  }
  if (uf == "RJ") {
    static constexpr TRegraIE kRJ = Regra(8, "[1,7,8,9] d d d d d d X", {"E", 11, 8});
    return kRJ;
  }
  if (uf == "RN") {
    // Multiplying the sum by 10 before modulus 11 gives the same digit as 11 minus the remainder:
    // for a sum of 37, 370 % 11 = 7 and 11 - 4 = 7. A sum divisible by 11 gives 0 directly.
    static constexpr TRegraIE kRN9 = Regra(9, "2 0 d d d d d d X", {"BD", 11, 1});
    static constexpr TRegraIE kRN10 = Regra(10, "2 0 d d d d d d d X", {"BD", 11, 11});
    if (len == 9) return kRN9;
    if (len == 10) return kRN10;
    return {};
  }
  if (uf == "RS") {
    static constexpr TRegraIE kRS = Regra(10, "[0-4] d d d d d d d d X", kE11);
    return kRS;
  }
  if (uf == "RO") {
    // Row 4 weighs only the five digits just before the check digit, so the first three characters
    // are tested by the pattern alone.
    static constexpr TRegraIE kRO9 = [] {
      TRegraIE regra = Regra(9, "[1-9] d d d d d d d X", {"E", 11, 4});
      regra.Valor11 = 1;
      return regra;
    }();
    static constexpr TRegraIE kRO14 = [] {
      TRegraIE regra = Regra(14, "d d d d d d d d d d d d d X", kE11);
      regra.Valor11 = 1;
      return regra;
    }();
    if (len == 9) return kRO9;
    if (len == 14) return kRO14;
    return {};
  }
  if (uf == "RR") {
    // The remainder of modulus 9 is the digit itself, so it lies between 0 and 8. For 240066281
    // the sum is 154 and 154 % 9 = 1.
    static constexpr TRegraIE kRR = Regra(9, "2 4 d d d d d d X", {"D", 9, 5});
    return kRR;
  }
  if (uf == "SP") {
    static constexpr TRegraIE kSPRural = Regra(13, "P d d d d d d d d X d d d", {"D", 11, 12});
    // The first check digit sits ninth, and row 12 weighs just the eight digits before it; the
    // last digit covers all the others. For 110042490114 the first sum is 164, remainder 10, which
    // becomes 0; the second is 125, remainder 4.
    static constexpr TRegraIE kSP =
        Regra(12, "d d d d d d d d X d d Y", {"D", 11, 12}, {"D", 11, 13});
    if (!ie.empty() && ie[0] == 'P') return kSPRural;
    return kSP;
  }
  if (uf == "TO") {
    // Row 6 has weight 0 in columns 8 and 9, so the third and fourth characters are restricted by
    // their lists but do not enter the sum.
    static constexpr TRegraIE kTO11 = Regra(11, "2 9 [0,9] [1,2,3,9] d d d d d d X", {"E", 11, 6});
    static constexpr TRegraIE kTO9 = Regra(9, "d d d d d d d d X", kE11);
    if (len == 11) return kTO11;
    return kTO9;
  }
  return {};  // EX and any other code: no rule
}

// A check digit position accepts any digit here; its value is compared later, once the whole
// pattern has matched.
bool Atende(char c, const TItemIE& item) {
  switch (item.Tipo) {
    case TTipoItem::Branco:
      return c == ' ';
    case TTipoItem::DVX:
    case TTipoItem::DVY:
      return c >= '0' && c <= '9';
    case TTipoItem::Faixa:
      return c >= item.Texto[0] && c <= item.Texto[2];
    case TTipoItem::Lista: {
      // Options between commas; only one-character options can match.
      size_t inicio = 0;
      while (true) {
        const size_t virgula = item.Texto.find(',', inicio);
        const std::string_view opcao = item.Texto.substr(
            inicio, virgula == std::string_view::npos ? std::string_view::npos : virgula - inicio);
        if (opcao.size() == 1 && opcao[0] == c) return true;
        if (virgula == std::string_view::npos) return false;
        inicio = virgula + 1;
      }
    }
    case TTipoItem::Caractere:
      return item.Texto.size() == 1 && item.Texto[0] == c;
  }
  return false;
}

// Sums weight × digit over the frame and turns the remainder into a digit. The caller must have
// checked that Linha is 1 to 14 and Modulo at least 1, since they serve as index and divisor.
int CalcularDigito(const char* padded, const TDigitoIE& dv, const TRegraIE& regra) {
  int soma = 0;
  int dezenas = 0;
  const int* pesos = kPesos[dv.Linha - 1];
  for (int coluna = 1; coluna <= kPosicoes; ++coluna) {
    const char c = padded[kPosicoes - coluna];
    // Blanks from the padding and the leading 'P' of a rural registration add nothing, but they
    // still occupy their column.
    if (c < '0' || c > '9') continue;
    const int produto = pesos[coluna - 1] * (c - '0');
    soma += produto;
    dezenas += produto / 10;
  }
  // The three adjustments exclude one another, with A taking precedence over B and B over C.
  if (dv.Flags & kFlagA) {
    soma += dezenas;
  } else if (dv.Flags & kFlagB) {
    soma *= 10;
  } else if (dv.Flags & kFlagC) {
    soma += 5 + 4 * regra.Valor11;
  }
  const int resto = soma % dv.Modulo;
  // With flag E the result runs from 1 to the modulus, so modulus 11 can give 10 or 11, which are
  // not single digits. The rule's substitutes then replace them.
  int digito = (dv.Flags & kFlagE) ? dv.Modulo - resto : resto;
  if (digito == 10) {
    digito = regra.Valor10;
  } else if (digito == 11) {
    digito = regra.Valor11;
  }
  return digito;
}

// "ISENTO" in any letter case, blanks and control characters around it allowed.
bool EhIsento(std::string_view texto) {
  size_t b = 0;
  size_t e = texto.size();
  while (b < e && static_cast<unsigned char>(texto[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(texto[e - 1]) <= ' ') --e;
  constexpr std::string_view kIsento = "ISENTO";
  if (e - b != kIsento.size()) return false;
  for (size_t i = 0; i < kIsento.size(); ++i) {
    char c = texto[b + i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (c != kIsento[i]) return false;
  }
  return true;
}

}  // namespace

bool UFValida(std::string_view uf) {
  // Matched whole: a text holding commas must not pass as a sequence of codes.
  static constexpr std::string_view kUFs[] = {
      "AC", "AL", "AP", "AM", "BA", "CE", "DF", "ES", "GO", "MA", "MT", "MS", "MG", "PA",
      "PB", "PR", "PE", "PI", "RJ", "RN", "RS", "RO", "RR", "SC", "SP", "SE", "TO", "EX"};
  for (std::string_view codigo : kUFs) {
    if (uf == codigo) return true;
  }
  return false;
}

TResultadoIE ValidarInscricaoEstadual(std::string_view docto, std::string_view uf,
                                      bool ajustarTamanho, bool exibeDigitoCorreto) {
  TResultadoIE res;
  res.DoctoValidado = std::string(docto);
  // Tested before the state, so an exempt registration passes even with an empty or unknown state.
  // DoctoValidado keeps the text as the caller wrote it.
  if (EhIsento(docto)) return res;
  if (uf.empty()) {
    res.MsgErro = "Informe a UF no campo Complemento";
    return res;
  }
  if (!UFValida(uf)) {
    res.MsgErro = "UF inválido: " + std::string(uf);
    return res;
  }

  // An alias: padding applied to `ie`, here or inside RegraDaUF, shows up in the result.
  std::string& ie = res.DoctoValidado;
  // At least two characters are required, which lets RegraDaUF read the second one. Admitting only
  // ASCII also makes byte counts equal character counts, as the padding and the frame need.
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
  // Must follow the choice of rule, which supplies the target length. A registration that is too
  // long keeps its first characters.
  if (ajustarTamanho) ie = CompletarAEsquerda(ie, regra.Tamanho, U'0');

  std::string msg;
  // This also protects the buffer below: past this test the registration has 1 to 14 characters,
  // so the start offset cannot wrap around.
  if (tamanho < 1 || ie.size() != tamanho || tamanho > kPosicoes) {
    msg = "Tamanho Inválido";
  } else {
    char padded[kPosicoes];
    const size_t inicio = kPosicoes - ie.size();
    std::fill(padded, padded + inicio, ' ');
    std::copy(ie.begin(), ie.end(), padded + inicio);
    int dvx = 0;
    int dvy = 0;
    for (size_t i = 0; i < kPosicoes && msg.empty(); ++i) {
      // The pattern counts from the right and the buffer from the left, hence the mirrored index.
      // Scanning stops at the first mismatch, and the message numbers positions from the
      // registration's own first character: with nine characters, buffer index 5 is position 1.
      const TItemIE& item = regra.Padrao[kPosicoes - 1 - i];
      const char c = padded[i];
      if (!Atende(c, item)) {
        msg = "Dígito " + std::to_string(i - inicio + 1) + " deveria ser " +
              std::string(item.Texto) + " ";
      } else if (item.Tipo == TTipoItem::DVX) {
        dvx = c - '0';
      } else if (item.Tipo == TTipoItem::DVY) {
        dvy = c - '0';
      }
    }
    const TDigitoIE* passos[] = {&regra.Primeiro, &regra.Segundo};
    const int notados[] = {dvx, dvy};
    // The second digit is computed only after the first one matched, so the first digit it may
    // weigh is already confirmed. DigitoCalculado therefore holds the digit that failed or, on
    // success, the last one computed.
    for (int passo = 0; passo < 2 && msg.empty(); ++passo) {
      const TDigitoIE& dv = *passos[passo];
      if (dv.Linha < 1 || dv.Linha > 14 || dv.Modulo < 1) continue;
      const int digito = CalcularDigito(padded, dv, regra);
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

}  // namespace fiscal
