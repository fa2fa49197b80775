#include "fiscal/StateRegistration.h"

#include <array>
#include <sstream>
#include <vector>

#include "fiscal/TextUtil.h"
#include "platform/rtl/Text.h"

namespace fiscal {

namespace {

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
  std::string Flags;
  int Modulo = 0;
  int Linha = 0;  // row of kPesos, 1-based; 0: no digit
};

struct TRegraIE {
  int Tamanho = 0;
  // Items counted from the right: Padrao[0] is the last character's.
  std::array<std::string, kPosicoes> Padrao;
  TDigitoIE Primeiro{"E", 11, 1};
  TDigitoIE Segundo{"", 0, 0};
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
      itens.push_back(token.substr(1, token.size() - 2));
    } else {
      itens.push_back(token);
    }
  }
  regra.Padrao = {};
  const size_t n = std::min<size_t>(itens.size(), kPosicoes);
  for (size_t i = 0; i < n; ++i) regra.Padrao[i] = itens[itens.size() - 1 - i];
}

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
  const size_t len = ie.size();
  const TDigitoIE e11{"E", 11, 1};
  if (uf == "AC") {
    if (len == 9) return Regra(9, "0 1 d d d d d d X", e11);
    if (len == 13) return Regra(13, "0 1 d d d d d d d d d X Y", {"E", 11, 2}, {"E", 11, 1});
    return {};
  }
  if (uf == "AL") return Regra(9, "2 4 d d d d d d X", {"BD", 11, 1});
  if (uf == "AP") {
    if (len != 9) return {};
    TRegraIE regra = Regra(9, "0 3 d d d d d d X", {"CE", 11, 1});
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
    if (len < 9) ie = CompletarAEsquerda(ie, 9, U'0');
    const char segundo = ie[1];
    const int m = std::string_view("0123458").find(segundo) != std::string_view::npos ? 10 : 11;
    return Regra(9, "d d d d d d d Y X", {"E", m, 2}, {"E", m, 3});
  }
  if (uf == "CE") return Regra(9, "0 d d d d d d d X", e11);
  if (uf == "DF") return Regra(13, "0 7 d d d d d d d d d X Y", {"E", 11, 2}, {"E", 11, 1});
  if (uf == "GO") {
    if (len != 9) return {};
    TRegraIE regra = Regra(9, "1 [0,1,5] d d d d d d X", e11);
    if (ie >= "101031050" && ie <= "101199979") regra.Valor10 = 1;
    return regra;
  }
  if (uf == "MA") return Regra(9, "1 2 d d d d d d X", e11);
  if (uf == "MT") {
    if (len == 9) ie = CompletarAEsquerda(ie, 11, U'0');
    return Regra(11, "d d d d d d d d d d X", e11);
  }
  if (uf == "MS") return Regra(9, "2 8 d d d d d d X", e11);
  if (uf == "MG") {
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
    regra.Valor11 = 1;
    return regra;
  }
  if (uf == "RR") return Regra(9, "2 4 d d d d d d X", {"D", 9, 5});
  if (uf == "SP") {
    if (!ie.empty() && ie[0] == 'P') return Regra(13, "P d d d d d d d d X d d d", {"D", 11, 12});
    return Regra(12, "d d d d d d d d X d d Y", {"D", 11, 12}, {"D", 11, 13});
  }
  if (uf == "TO") {
    if (len == 11) return Regra(11, "2 9 [0,9] [1,2,3,9] d d d d d d X", {"E", 11, 6});
    return Regra(9, "d d d d d d d d X", e11);
  }
  return {};  // EX and any other code: no rule
}

bool Atende(char c, const std::string& item) {
  if (item.empty()) return c == ' ';
  if (item == "DVX" || item == "DVY") return c >= '0' && c <= '9';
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

int CalcularDigito(const std::string& padded, const TDigitoIE& dv, const TRegraIE& regra) {
  long long soma = 0;
  long long dezenas = 0;
  const int* pesos = kPesos[dv.Linha - 1];
  for (int coluna = 1; coluna <= kPosicoes; ++coluna) {
    const char c = padded[kPosicoes - coluna];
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
  int digito = tem('E') ? dv.Modulo - resto : resto;
  if (digito == 10) {
    digito = regra.Valor10;
  } else if (digito == 11) {
    digito = regra.Valor11;
  }
  return digito;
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
  if (rtl::UpperCase(rtl::Trim(docto)) == "ISENTO") return res;
  if (uf.empty()) {
    res.MsgErro = "Informe a UF no campo Complemento";
    return res;
  }
  if (!UFValida(uf)) {
    res.MsgErro = "UF inválido: " + std::string(uf);
    return res;
  }

  std::string& ie = res.DoctoValidado;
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
  if (ajustarTamanho) ie = CompletarAEsquerda(ie, regra.Tamanho, U'0');

  std::string msg;
  if (tamanho < 1 || ie.size() != tamanho || tamanho > kPosicoes) {
    msg = "Tamanho Inválido";
  } else {
    const std::string padded = CompletarAEsquerda(ie, kPosicoes, U' ');
    const size_t inicio = kPosicoes - ie.size();
    int dvx = 0;
    int dvy = 0;
    for (size_t i = 0; i < kPosicoes && msg.empty(); ++i) {
      const std::string& item = regra.Padrao[kPosicoes - 1 - i];
      const char c = padded[i];
      if (!Atende(c, item)) {
        msg = "Dígito " + std::to_string(i - inicio + 1) + " deveria ser " + item + " ";
      } else if (item == "DVX") {
        dvx = c - '0';
      } else if (item == "DVY") {
        dvy = c - '0';
      }
    }
    const TDigitoIE* passos[] = {&regra.Primeiro, &regra.Segundo};
    const int notados[] = {dvx, dvy};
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
