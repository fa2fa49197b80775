/*
 * Checks Brazilian document numbers and lays them out with their punctuation. TZefoValidador
 * cleans the text, picks a check by TipoDocto and reads the outcome from FMsgErro, where an empty
 * message means valid. Several checks share the calculator in FModulo, which keeps its weights
 * between uses, so they set weights and formula before calling Calcular. The plain message
 * functions repeat the CPF and CNPJ rules without an object when the input is ASCII, and fall back
 * to the validator otherwise. The masking functions do no validation and fill missing places with
 * zeros.
 */
#include "fiscal/Validator.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "fiscal/StateRegistration.h"
#include "fiscal/TextUtil.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/Text.h"

namespace fiscal {

namespace {

// Needed because such numbers can carry correct check digits: for a CPF of eleven 1s the weighted
// sums are 54 and 65, both leave 10 modulo 11, and both digits come out as 1.
bool RepeteUmDigito(const std::string& texto) {
  return !texto.empty() && texto.find_first_not_of(texto[0]) == std::string::npos;
}

// Validar indexes this by the ordinal of TipoDocto, so the order must follow the enumeration.
constexpr const char* kNomes[] = {"CPF",
                                  "CNPJ",
                                  "UF",
                                  "Inscrição Estadual",
                                  "Número de Cheque",
                                  "PIS",
                                  "CEP",
                                  "Número de Cartão",
                                  "SUFRAMA",
                                  "GTIN",
                                  "Renavam",
                                  "E-Mail",
                                  "Carteira Nacional de Habilitação"};

// Both bounds are inclusive and hold eight digits, the form ValidarCEP compares against.
struct TFaixaCEP {
  const char* De;
  const char* Ate;
  const char* UF;
};

// The ranges do not overlap, but a state may own more than one: AM, DF and GO have two each. Codes
// below 01000000 and from 78900000 to 78999999 belong to no range and are refused.
constexpr TFaixaCEP kFaixasCEP[] = {
    {"01000000", "19999999", "SP"}, {"20000000", "28999999", "RJ"}, {"29000000", "29999999", "ES"},
    {"30000000", "39999999", "MG"}, {"40000000", "48999999", "BA"}, {"49000000", "49999999", "SE"},
    {"50000000", "56999999", "PE"}, {"57000000", "57999999", "AL"}, {"58000000", "58999999", "PB"},
    {"59000000", "59999999", "RN"}, {"60000000", "63999999", "CE"}, {"64000000", "64999999", "PI"},
    {"65000000", "65999999", "MA"}, {"66000000", "68899999", "PA"}, {"68900000", "68999999", "AP"},
    {"69000000", "69299999", "AM"}, {"69300000", "69399999", "RR"}, {"69400000", "69899999", "AM"},
    {"69900000", "69999999", "AC"}, {"70000000", "72799999", "DF"}, {"72800000", "72999999", "GO"},
    {"73000000", "73699999", "DF"}, {"73700000", "76799999", "GO"}, {"76800000", "76999999", "RO"},
    {"77000000", "77999999", "TO"}, {"78000000", "78899999", "MT"}, {"79000000", "79999999", "MS"},
    {"80000000", "87999999", "PR"}, {"88000000", "89999999", "SC"}, {"90000000", "99999999", "RS"}};

// Bytes of an ASCII text as a set; false when the text holds any other byte.
struct TConjuntoAscii {
  // One bit per ASCII code: the high part of the byte picks the word, the low six bits the
  // position. 'A' (65) is bit 1 of the second word.
  uint64_t Bits[2] = {0, 0};

  bool Definir(std::string_view texto) {
    for (const char c : texto) {
      const auto b = static_cast<unsigned char>(c);
      if (b >= 0x80) return false;
      Bits[b >> 6] |= uint64_t{1} << (b & 63);
    }
    return true;
  }
  // Requires b below 0x80, as a larger byte would index past the two words. LimparAscii makes sure
  // of this by testing the document with EhAscii first.
  bool Contem(unsigned char b) const { return (Bits[b >> 6] >> (b & 63)) & 1; }
};

bool EhAscii(std::string_view texto) {
  for (const char c : texto)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// The cleaning of LimparDocumento for an ASCII document and ASCII ignored characters, where
// decoding changes nothing: drops the ignored bytes, upper-cases, trims. False (and `limpo`
// untouched) for any other text, which takes the decoding path.
bool LimparAscii(std::string_view documento, std::string_view ignorar, std::string& limpo) {
  TConjuntoAscii ignorados;
  if (!ignorados.Definir(ignorar) || !EhAscii(documento)) return false;
  // Documents of up to 64 bytes are built on the stack. The output cannot outgrow the input, since
  // a byte read writes at most one.
  char curto[64];
  std::string longo;
  char* saida = curto;
  if (documento.size() > sizeof curto) {
    longo.resize(documento.size());
    saida = longo.data();
  }
  size_t n = 0;
  for (const char c : documento) {
    const auto b = static_cast<unsigned char>(c);
    if (ignorados.Contem(b)) continue;
    saida[n++] = (b >= 'a' && b <= 'z') ? static_cast<char>(b - 32) : c;
  }
  // Trimming comes after the ignored characters are gone, so blanks they were hiding go too: "-
  // 123" becomes "123". Blanks between other characters stay.
  size_t inicio = 0;
  while (inicio < n && static_cast<unsigned char>(saida[inicio]) <= ' ') ++inicio;
  while (n > inicio && static_cast<unsigned char>(saida[n - 1]) <= ' ') --n;
  limpo.assign(saida + inicio, n - inicio);
  return true;
}

// Characters an e-mail address may not hold.
const std::u32string& CaracteresProibidosEmail() {
  // Decoded once, on first use. The leading blank belongs to the set, so an address containing a
  // space is refused.
  static const std::u32string proibidos =
      rtl::Utf8Decode(" àâêôûãõáéíóúçüñýÀÂÊÔÛÃÕÁÉÍÓÚÇÜÑÝ*;:\\|#$%&*§!()][{}<>˜ˆ´ªº+¹²³");
  return proibidos;
}

}  // namespace

// ---- TZefoCalcDigito ----

void TZefoCalcDigito::CalculoPadrao() {
  // Restores the settings an earlier check may have changed, such as the CPF's final weight of 11.
  // A current weight of 0 lies outside 2 to 9, which makes Calcular start at the initial one.
  // Documento and the last results are left alone.
  MultiplicadorInicial = 2;
  MultiplicadorFinal = 9;
  MultiplicadorAtual = 0;
  FormulaDigito = frModulo11;
}

// Leaves the weight settings untouched, so a caller can append the first check digit to Documento
// and call again for the second, starting from the same weight.
void TZefoCalcDigito::Calcular() {
  SomaDigitos = 0;
  DigitoFinal = 0;
  ModuloFinal = 0;
  const long long inicial = MultiplicadorInicial;
  const long long final = MultiplicadorFinal;
  // A current weight inside the limits overrides the initial one. With descending limits the test
  // cannot hold, so those start at the initial weight.
  long long peso =
      (inicial <= MultiplicadorAtual && MultiplicadorAtual <= final) ? MultiplicadorAtual : inicial;
  // Limits given high to low make the weights count down: 9 to 2 yields 9, 8, ... 2 and then 9
  // again.
  const bool decrescente = final < inicial;
  // Weighs the characters from the last one; an ASCII text is its own list of characters, any
  // other is decoded first so that a multi-byte character takes one weight.
  const auto pesar = [&](auto inicio, auto fim) {
    for (auto it = fim; it != inicio;) {
      const auto c = *--it;
      // A character that is not a digit adds nothing but still uses up a weight, so the digits to
      // its left keep their place.
      const long long valor = EhDigito(static_cast<char32_t>(c)) ? c - '0' : 0;
      long long produto = peso * valor;
      // Adds the two digits of the product: 2 times 7 is 14, which counts as 5.
      if (FormulaDigito == frModulo10 && produto > 9) produto = produto / 10 + produto % 10;
      SomaDigitos += produto;
      if (decrescente) {
        if (--peso < final) peso = inicial;
      } else {
        if (++peso > final) peso = inicial;
      }
    }
  };
  if (EhAscii(Documento)) {
    pesar(Documento.begin(), Documento.end());
  } else {
    const std::u32string texto = rtl::Utf8Decode(Documento);
    pesar(texto.begin(), texto.end());
  }
  // Any formula other than frModulo10 divides by 11, frModulo10PIS included.
  const int modulo = FormulaDigito == frModulo10 ? 10 : 11;
  // In C++ the remainder of a negative sum is negative; adding the modulus brings it back into
  // range, so -5 becomes 6 for modulus 11.
  const int resto = static_cast<int>(((SomaDigitos % modulo) + modulo) % modulo);
  ModuloFinal = resto;
  if (modulo == 11) {
    // Remainders 0 and 1 would give 11 and 10, which do not fit in one digit, so they become 0. A
    // remainder of 3 gives 8.
    DigitoFinal = resto <= 1 ? 0 : 11 - resto;
  } else {
    DigitoFinal = resto == 0 ? 0 : 10 - resto;
  }
}

// ---- TZefoValidador ----

TZefoValidador::TZefoValidador() : FModulo(std::make_unique<TZefoCalcDigito>()) {}

TZefoValidador::~TZefoValidador() = default;

void TZefoValidador::SetDocumento(const std::string& value) {
  // Setting the same text again keeps the message and digit of the last validation.
  if (value == FDocumento) return;
  FDocumento = value;
  FMsgErro = "Função Validar não foi chamada";
  FDigitoCalculado.clear();
  // Cleans with the TipoDocto and IgnorarChar in force now. Validar cleans again, so changing them
  // afterwards still takes effect there.
  FDoctoValidado = LimparDocumento();
}

std::string TZefoValidador::LimparDocumento() const {
  // An e-mail address keeps its case and its dots and hyphens; only the ends are trimmed.
  if (TipoDocto == docEmail) return rtl::Trim(FDocumento);
  std::string limpo;
  if (LimparAscii(FDocumento, IgnorarChar, limpo)) return limpo;
  // Works on code points, so an ignored character outside ASCII is removed whole and not byte by
  // byte.
  const std::u32string ignorar = rtl::Utf8Decode(IgnorarChar);
  std::u32string mantidos;
  for (char32_t c : rtl::Utf8Decode(FDocumento)) {
    if (ignorar.find(c) == std::u32string::npos) mantidos += c;
  }
  return rtl::Trim(rtl::UpperCase(rtl::Utf8Encode(mantidos)));
}

bool TZefoValidador::Validar() {
  FMsgErro.clear();
  FDoctoValidado = LimparDocumento();
  FDigitoCalculado.clear();
  if (FDoctoValidado.empty()) {
    // Returns before OnMsgErro and before the type's own check, so a permitted empty document gets
    // no further test.
    if (PermiteVazio) return true;
    const size_t tipo = static_cast<size_t>(TipoDocto);
    FMsgErro =
        std::string(tipo < std::size(kNomes) ? kNomes[tipo] : "Documento") + " não pode ser vazio.";
  }
  if (FMsgErro.empty()) {
    switch (TipoDocto) {
      case docCPF:
        ValidarCPF();
        break;
      case docCNPJ:
        ValidarCNPJ();
        break;
      case docUF:
        ValidarUF();
        break;
      case docInscEst:
        ValidarInscEst();
        break;
      case docNumCheque:
        ValidarNumCheque();
        break;
      case docPIS:
        ValidarPIS();
        break;
      case docCEP:
        ValidarCEP();
        break;
      case docCartaoCredito:
        ValidarCartaoCredito();
        break;
      case docSuframa:
        ValidarSuframa();
        break;
      case docGTIN:
        ValidarGTIN();
        break;
      case docRenavam:
        ValidarRenavam();
        break;
      case docEmail:
        ValidarEmail();
        break;
      case docCNH:
        ValidarCNH();
        break;
    }
  }
  if (FMsgErro.empty()) return true;
  const std::string mensagem = FMsgErro;  // the handler may change the validator
  // The handler runs before the exception is raised, so it receives the message in both modes.
  if (OnMsgErro) OnMsgErro(mensagem);
  if (RaiseExcept) throw rtl::Exception(mensagem);
  return false;
}

// CompletarAEsquerda also cuts: with AjustarTamanho set, a longer text is reduced to its first
// `tamanho` characters, and the length tests that follow see the adjusted text.
void TZefoValidador::Preencher(size_t tamanho) {
  if (AjustarTamanho)
    FDoctoValidado = CompletarAEsquerda(FDoctoValidado, static_cast<int>(tamanho), U'0');
}

void TZefoValidador::ValidarCPF() {
  Preencher(11);
  const std::string& d = FDoctoValidado;
  if (d.size() != 11 || !TextoEhNumerico(d)) {
    FMsgErro = "CPF deve ter 11 dígitos. (Apenas números)";
    return;
  }
  if (RepeteUmDigito(d)) {
    FMsgErro = "CPF inválido !";
    return;
  }
  TZefoCalcDigito& calc = *FModulo;
  calc.MultiplicadorInicial = 2;
  // The second digit covers ten digits, so weights 2 to 11 are used once each without wrapping
  // round.
  calc.MultiplicadorFinal = 11;
  calc.MultiplicadorAtual = 0;
  calc.FormulaDigito = frModulo11;
  calc.Documento.assign(d, 0, 9);
  calc.Calcular();
  const char dv1 = static_cast<char>('0' + calc.DigitoFinal);
  // The second digit is computed over the nine digits plus the first calculated one, not the one
  // typed. For 123456789 the sums are 210 and 255, with remainders 1 and 2, giving "09".
  calc.Documento.push_back(dv1);
  calc.Calcular();
  FDigitoCalculado = {dv1, static_cast<char>('0' + calc.DigitoFinal)};
  if (d.compare(9, 2, FDigitoCalculado) != 0) {
    FMsgErro = "CPF inválido.";
    if (ExibeDigitoCorreto) FMsgErro += ".. Dígito calculado: " + FDigitoCalculado;
  }
}

void TZefoValidador::ValidarCNPJ() {
  Preencher(14);
  const std::string& d = FDoctoValidado;
  if (d.size() != 14 || !TextoEhNumerico(d)) {
    FMsgErro = "CNPJ deve ter 14 dígitos. (Apenas números)";
    return;
  }
  // Zeros give a sum of 0 and so check digits 00, which would pass. Other repeated digits need no
  // test here, because they fail on the first check digit.
  if (d.find_first_not_of('0') == std::string::npos) {
    FMsgErro = "CNPJ inválido.";
    return;
  }
  TZefoCalcDigito& calc = *FModulo;
  // Twelve digits need more weights than 2 to 9 offers, so the four leftmost take 2 to 5 again.
  // For 112223330001 the first sum is 102, remainder 3, digit 8; the second is 120, remainder 10,
  // digit 1.
  calc.CalculoPadrao();
  calc.Documento.assign(d, 0, 12);
  calc.Calcular();
  const char dv1 = static_cast<char>('0' + calc.DigitoFinal);
  calc.Documento.push_back(dv1);
  calc.Calcular();
  FDigitoCalculado = {dv1, static_cast<char>('0' + calc.DigitoFinal)};
  if (d.compare(12, 2, FDigitoCalculado) != 0) {
    FMsgErro = "CNPJ inválido.";
    if (ExibeDigitoCorreto) FMsgErro += ".. Digito calculado: " + FDigitoCalculado;
  }
}

void TZefoValidador::ValidarUF() {
  if (!UFValida(FDoctoValidado)) FMsgErro = "UF inválido: " + FDoctoValidado;
}

void TZefoValidador::ValidarInscEst() {
  // The state comes from Complemento. Message, digit and document are all replaced by the result,
  // so an empty message in it is what marks the number as valid.
  TResultadoIE res =
      ValidarInscricaoEstadual(FDoctoValidado, Complemento, AjustarTamanho, ExibeDigitoCorreto);
  FMsgErro = std::move(res.MsgErro);
  FDigitoCalculado = std::move(res.DigitoCalculado);
  FDoctoValidado = std::move(res.DoctoValidado);
}

void TZefoValidador::ValidarNumCheque() {
  const std::string& d = FDoctoValidado;
  if (!TextoEhNumerico(d)) {
    FMsgErro = "Digite apenas os números do Cheque";
    return;
  }
  TZefoCalcDigito& calc = *FModulo;
  calc.CalculoPadrao();
  // There is no fixed length: the last digit is checked against whatever precedes it. For 123456
  // the sum is 77, remainder 0, so the digit is 0.
  calc.Documento = d.substr(0, d.size() - 1);
  calc.Calcular();
  FDigitoCalculado = std::to_string(calc.DigitoFinal);
  if (d.substr(d.size() - 1) != FDigitoCalculado) {
    FMsgErro = "Número de Cheque inválido.";
    if (ExibeDigitoCorreto) FMsgErro += ".. Dígito correto: " + FDigitoCalculado;
  }
}

void TZefoValidador::ValidarPIS() {
  Preencher(11);
  const std::string& d = FDoctoValidado;
  if (d.size() != 11 || !TextoEhNumerico(d)) {
    FMsgErro = "PIS deve ter 11 dígitos. (Apenas números)";
    return;
  }
  TZefoCalcDigito& calc = *FModulo;
  calc.CalculoPadrao();
  // Calcular sums product digits only for frModulo10, so this formula gives the plain modulus-11
  // digit. The ten digits take weights 2 to 9 and then 2 and 3; 1234567890 sums to 231, which
  // leaves 0 and gives digit 0.
  calc.FormulaDigito = frModulo10PIS;
  calc.Documento = d.substr(0, 10);
  calc.Calcular();
  FDigitoCalculado = std::to_string(calc.DigitoFinal);
  if (d.substr(10, 1) != FDigitoCalculado) {
    // Shows the calculated digit whatever ExibeDigitoCorreto says, unlike the CPF, CNPJ and cheque
    // messages.
    FMsgErro = "PIS inválido... Dígito calculado: " + FDigitoCalculado;
  }
}

void TZefoValidador::ValidarCEP() {
  Preencher(8);
  const std::string& d = FDoctoValidado;
  if (d.size() != 8 || !TextoEhNumerico(d)) {
    FMsgErro = "CEP deve ter 8 dígitos. (Apenas números)";
    return;
  }
  const std::string uf = rtl::Trim(Complemento);
  if (!uf.empty() && !UFValida(uf)) {
    FMsgErro = "UF inválido: " + uf;
    return;
  }
  for (const TFaixaCEP& faixa : kFaixasCEP) {
    // Comparing as text gives the numeric order because both sides have exactly eight digits. When
    // a state is given, a code from another state's range finds no match and is refused.
    if (d >= faixa.De && d <= faixa.Ate && (uf.empty() || uf == faixa.UF)) return;
  }
  FMsgErro = uf.empty() ? "CEP inválido !" : "CEP inválido para " + uf + " !";
}

void TZefoValidador::ValidarCartaoCredito() {
  const std::string& d = FDoctoValidado;
  if (!TextoEhNumerico(d)) {
    FMsgErro = "Cartão deve ter apenas Números";
    return;
  }
  int soma = 0;
  // Luhn rule: doubling begins with the digit next to the check digit. Starting from the right
  // keeps this correct for numbers of different lengths.
  bool dobra = true;
  for (size_t i = d.size() - 1; i-- > 0;) {
    int valor = d[i] - '0';
    if (dobra) {
      valor *= 2;
      // Subtracting 9 equals adding the two digits: 16 becomes 7, just as 1 + 6.
      if (valor > 9) valor -= 9;
    }
    soma += valor;
    dobra = !dobra;
  }
  // The outer remainder turns 10 into 0. The body 7992739871 sums to 67, so its digit is 3.
  FDigitoCalculado = std::to_string((10 - soma % 10) % 10);
  if (d.substr(d.size() - 1) != FDigitoCalculado) {
    FMsgErro = "Numero do Cartão Inválido... Dígito calculado: " + FDigitoCalculado;
  }
}

void TZefoValidador::ValidarSuframa() {
  const std::string& d = FDoctoValidado;
  if (d.size() <= 8 || !TextoEhNumerico(d)) {
    FMsgErro = "Código SUFRAMA deve ter no mínimo 9 dígitos. (Apenas números)";
    return;
  }
  TZefoCalcDigito& calc = *FModulo;
  calc.CalculoPadrao();
  // Eight digits use the weights 2 to 9 exactly once, and the ninth digit is the one compared.
  calc.Documento = d.substr(0, 8);
  calc.Calcular();
  FDigitoCalculado = std::to_string(calc.DigitoFinal);
  if (d.substr(8, 1) != FDigitoCalculado) {
    FMsgErro = "Número SUFRAMA inválido. Dígito calculado: " + FDigitoCalculado;
  }
}

void TZefoValidador::ValidarGTIN() {
  const std::string& d = FDoctoValidado;
  if (!TextoEhNumerico(d)) {
    FMsgErro = "Código GTIN inválido, o código GTIN deve conter somente números.";
    return;
  }
  if (d.size() != 8 && d.size() != 12 && d.size() != 13 && d.size() != 14) {
    FMsgErro = "Código GTIN inválido, o código GTIN deve ter 8, 12, 13 ou 14 caracteres.";
    return;
  }
  // DigitoGTIN aligns the body to the right, so one routine serves the four lengths accepted
  // above.
  FDigitoCalculado = std::to_string(DigitoGTIN(std::string_view(d).substr(0, d.size() - 1)));
  if (d.substr(d.size() - 1) != FDigitoCalculado) {
    FMsgErro = "Código GTIN inválido. Dígito calculado: " + FDigitoCalculado;
  }
}

void TZefoValidador::ValidarRenavam() {
  Preencher(11);
  const std::string& d = FDoctoValidado;
  if (d.size() != 11 || !TextoEhNumerico(d)) {
    FMsgErro = "RENAVAM deve ter 11 dígitos. (Apenas números)";
    return;
  }
  // Weights are listed from left to right and match 2 to 9 counted from the right, starting over
  // at 2 for the two leftmost digits.
  static constexpr std::string_view kPesos = "3298765432";
  int soma = 0;
  for (size_t i = 0; i < kPesos.size(); ++i) soma += (d[i] - '0') * (kPesos[i] - '0');
  // Multiplying by 10 modulo 11 gives the same as subtracting the remainder from 11: remainder 5
  // gives 50 % 11 = 6. Remainder 1 gives 10, which is written as 0.
  const int digito = soma * 10 % 11;
  FDigitoCalculado = std::to_string(digito == 10 ? 0 : digito);
  if (d.substr(10, 1) != FDigitoCalculado) {
    FMsgErro = "RENAVAM inválido... Dígito calculado: " + FDigitoCalculado;
  }
}

void TZefoValidador::ValidarEmail() {
  // Reads the document as given: blanks around it count.
  const std::u32string e = rtl::Utf8Decode(FDocumento);
  if (e.size() < 8) {
    FMsgErro = "e-mail não pode conter menos do que 8 caracteres!";
    return;
  }
  const size_t arroba = e.find(U'@');
  const auto ehPontoOuArroba = [](char32_t c) { return c == U'.' || c == U'@'; };
  const std::u32string& proibidos = CaracteresProibidosEmail();
  // The order of these tests matters. `arroba` is npos when there is no '@', and e[arroba + 1] and
  // e[arroba - 1] are read only after the count has found exactly one and the tests on both ends
  // have ruled out the first and last positions. A dot before the '@' is not enough: one must
  // follow it.
  const bool valido =
      std::count(e.begin(), e.end(), U'@') == 1 && e.find(U'.') != std::u32string::npos &&
      e.find(U"..") == std::u32string::npos && !ehPontoOuArroba(e.front()) &&
      !ehPontoOuArroba(e.back()) && e[arroba + 1] != U'.' && e[arroba - 1] != U'.' &&
      e.find(U'.', arroba) != std::u32string::npos &&
      std::none_of(e.begin(), e.end(),
                   [&](char32_t c) { return proibidos.find(c) != std::u32string::npos; });
  if (!valido) FMsgErro = "e-mail inválido!";
}

void TZefoValidador::ValidarCNH() {
  const std::string& d = FDoctoValidado;
  // No zeros are filled in here, even with AjustarTamanho set, so a shorter number fails.
  if (d.size() != 11 || !TextoEhNumerico(d)) {
    FMsgErro = "C.N.H. deve ter 11 dígitos. (Apenas números)";
    return;
  }
  if (RepeteUmDigito(d)) {
    FMsgErro = "C.N.H. não deve conter números repetidos !";
    return;
  }
  int s1 = 0;
  int s2 = 0;
  for (int i = 1; i <= 9; ++i) {
    const int digito = d[i - 1] - '0';
    // The first sum weighs the nine digits 9 down to 1, the second 1 up to 9. For 123456789 they
    // are 165 and 285, with remainders 0 and 10, so the check digits are 00.
    s1 += digito * (10 - i);
    s2 += digito * i;
  }
  int dv1 = s1 % 11;
  int correcao = 0;
  if (dv1 == 10) {
    dv1 = 0;
    // When the first remainder is 10, its digit becomes 0 and 2 is taken off the second.
    correcao = -2;
  }
  int dv2 = s2 % 11 + correcao;
  // The correction can leave -2 or -1, which wrap to 9 or 10; the next line then writes 10 as 0. A
  // second remainder of 1 goes 1, -1, 10, 0.
  if (dv2 < 0) dv2 += 11;
  if (dv2 == 10) dv2 = 0;
  if (d[9] - '0' != dv1 || d[10] - '0' != dv2) FMsgErro = "C.N.H. Inválida !!";
}

std::string TZefoValidador::Formatar() const {
  // Cleans the current document afresh and does not validate, so it works before Validar and
  // ignores any zeros Validar filled in. Types without a mask return the cleaned text.
  const std::string d = LimparDocumento();
  switch (TipoDocto) {
    case docCPF:
      return MascararCPF(d);
    case docCNPJ:
      return MascararCNPJ(d);
    case docInscEst:
      return MascararIE(d, Complemento);
    case docNumCheque:
      return MascararCheque(d);
    case docPIS:
      return MascararPIS(d);
    case docCEP:
      return MascararCEP(d);
    default:
      return d;
  }
}

// ---- plain functions ----

namespace {

std::string Mensagem(TZefoValTipoDocto tipo, const std::string& documento,
                     const std::string& complemento) {
  TZefoValidador validador;
  // The type is set before the document because the cleaning in SetDocumento depends on it.
  validador.TipoDocto = tipo;
  validador.Complemento = complemento;
  validador.SetDocumento(documento);
  return validador.Validar() ? std::string() : validador.MsgErro();
}

// The writers check every party's numbers, so the three plain checks skip the validator object
// for an ASCII document: the same cleaning (the default ignored characters), the same checks in
// the same order and the same messages, with the validator's default settings.
constexpr std::string_view kIgnorarPadrao = "./-";

// Modulus-11 digit of the first `n` digits of `d`, weights 2 up to `pesoFinal` from the right.
int DigitoMod11(const std::string& d, size_t n, int pesoFinal) {
  // Expects digits only, with `n` no larger than the text; the callers run TextoEhNumerico and the
  // length test first.
  int soma = 0;
  int peso = 2;
  for (size_t i = n; i-- > 0;) {
    soma += (d[i] - '0') * peso;
    if (++peso > pesoFinal) peso = 2;
  }
  const int resto = soma % 11;
  return resto <= 1 ? 0 : 11 - resto;
}

// Both check digits of a CPF (weights up to 11) or CNPJ (weights 2..9): the first over the
// `corpo` digits, the second over those and the first; true when the text carries them.
bool DigitosConferem(const std::string& d, size_t corpo, int pesoFinal) {
  const char dv1 = static_cast<char>('0' + DigitoMod11(d, corpo, pesoFinal));
  // Once the first digit matches, the text itself already holds the right input for the second, so
  // nothing has to be appended.
  if (d[corpo] != dv1) return false;
  return d[corpo + 1] == static_cast<char>('0' + DigitoMod11(d, corpo + 1, pesoFinal));
}

}  // namespace

std::string MensagemValidacaoCPF(const std::string& documento) {
  std::string d;
  if (!LimparAscii(documento, kIgnorarPadrao, d)) return Mensagem(docCPF, documento, "");
  if (d.empty()) return "CPF não pode ser vazio.";
  if (d.size() != 11 || !TextoEhNumerico(d)) return "CPF deve ter 11 dígitos. (Apenas números)";
  if (RepeteUmDigito(d)) return "CPF inválido !";
  return DigitosConferem(d, 9, 11) ? std::string() : "CPF inválido.";
}

std::string MensagemValidacaoCNPJ(const std::string& documento) {
  std::string d;
  if (!LimparAscii(documento, kIgnorarPadrao, d)) return Mensagem(docCNPJ, documento, "");
  if (d.empty()) return "CNPJ não pode ser vazio.";
  if (d.size() != 14 || !TextoEhNumerico(d)) return "CNPJ deve ter 14 dígitos. (Apenas números)";
  if (d.find_first_not_of('0') == std::string::npos) return "CNPJ inválido.";
  return DigitosConferem(d, 12, 9) ? std::string() : "CNPJ inválido.";
}

std::string MensagemValidacaoIE(const std::string& documento, const std::string& uf) {
  std::string d;
  if (!LimparAscii(documento, kIgnorarPadrao, d)) return Mensagem(docInscEst, documento, uf);
  if (d.empty()) return "Inscrição Estadual não pode ser vazio.";
  // The two flags turn off the length adjustment and the display of the correct digit.
  return ValidarInscricaoEstadual(d, uf, false, false).MsgErro;
}

// The initial weight may be above the final one. From 9 down to 2, "12" gives 2 * 9 + 1 * 8 = 26,
// remainder 4, digit 7.
std::string DigitoModulo11(const std::string& documento, int pesoInicial, int pesoFinal) {
  TZefoCalcDigito calc;
  calc.MultiplicadorInicial = pesoInicial;
  calc.MultiplicadorFinal = pesoFinal;
  calc.MultiplicadorAtual = 0;
  calc.FormulaDigito = frModulo11;
  calc.Documento = documento;
  calc.Calcular();
  return std::to_string(calc.DigitoFinal);
}

int DigitoGTIN(std::string_view corpo) {
  // Filling to 13 places puts the last digit of the body at index 12, where the weight is 3,
  // whatever its length. The body 1234567 sums to 60, so its digit is 0.
  const std::string texto = CompletarAEsquerda(corpo, 13, U'0');
  int soma = 0;
  for (size_t i = 0; i < texto.size(); ++i) {
    const int valor = EhDigito(static_cast<unsigned char>(texto[i])) ? texto[i] - '0' : 0;
    soma += valor * (i % 2 == 0 ? 3 : 1);  // positions 1, 3, 5... weigh 3
  }
  return (10 - soma % 10) % 10;
}

std::string AplicarMascara(std::string_view texto, std::string_view mascara) {
  const std::u32string t = rtl::Utf8Decode(rtl::Trim(texto));
  const std::u32string m = rtl::Utf8Decode(mascara);
  std::u32string out(m.size(), U' ');
  size_t restantes = t.size();
  // Works from right to left, so missing characters become zeros at the front and surplus ones are
  // lost there: with "**-**", "123" gives "01-23" and "12345" gives "23-45".
  for (size_t i = m.size(); i-- > 0;) {
    if (m[i] == U'*') {
      out[i] = restantes > 0 ? t[--restantes] : U'0';
    } else {
      out[i] = m[i];
    }
  }
  return rtl::Utf8Encode(out);
}

std::string MascararCPF(std::string_view texto) {
  return AplicarMascara(CompletarAEsquerda(ExtrairDigitos(texto), 11, U'0'), "***.***.***-**");
}

std::string MascararCNPJ(std::string_view texto) {
  return AplicarMascara(CompletarAEsquerda(ExtrairDigitos(texto), 14, U'0'), "**.***.***/****-**");
}

std::string MascararCNPJOuCPF(std::string_view texto) {
  const std::string d = ExtrairDigitos(texto);
  if (d.empty()) return "";
  // Only exactly 14 digits take the CNPJ mask; another count is filled or cut to 11 digits for the
  // CPF one.
  return d.size() == 14 ? MascararCNPJ(d) : MascararCPF(d);
}

std::string MascaraIEDaUF(std::string_view ie, std::string_view uf) {
  const std::string u = rtl::UpperCase(uf);
  // States with two layouts choose by this length. AplicarMascara fits the text to the number of
  // stars, so a mask with too few would lose leading characters.
  const size_t len = rtl::Utf8Length(ie);
  if (u == "AC") return "**.***.***/***-**";
  if (u == "AL" || u == "AP" || u == "ES" || u == "MA" || u == "PI") return "*********";
  if (u == "AM" || u == "GO" || u == "MS" || u == "SE") return "**.***.***-*";
  if (u == "BA") return "*******-**";
  if (u == "CE" || u == "RR" || u == "PB") return "********-*";
  if (u == "DF") return "***********-**";
  if (u == "MT") return "**********-*";
  if (u == "MG") return "***.***.***/****";
  if (u == "PA") return "**-******-*";
  if (u == "TO") return len == 11 ? "**.**.******-*" : "**.***.***-*";
  if (u == "PR") return "***.*****-**";
  if (u == "PE") return len < 10 ? "*******-**" : "**.*.***.*******-*";
  if (u == "RJ") return "**.***.**-*";
  if (u == "RN") return len < 10 ? "**.***.***-*" : "**.*.***.***-*";
  if (u == "RS") return "***/*******";
  if (u == "RO") return len < 14 ? "***.*****-*" : "*************-*";
  if (u == "SC") return "***.***.***";
  if (u == "SP") return len > 1 && ie.front() == 'P' ? "*-********.*/***" : "***.***.***.***";
  // An unlisted state gets one star per character, so the text gains no punctuation.
  return std::string(len, '*');
}

std::string MascararIE(std::string_view ie, std::string_view uf) {
  // The mask would treat the word as a number: for SC it would come out as "000.ISE.NTO".
  if (rtl::UpperCase(rtl::Trim(ie)) == "ISENTO") return std::string(ie);
  return AplicarMascara(ie, MascaraIEDaUF(ie, uf));
}

std::string MascararCheque(std::string_view texto) {
  return AplicarMascara(CompletarAEsquerda(rtl::Trim(texto), 7, U'0'), "******-*");
}

std::string MascararPIS(std::string_view texto) {
  // Takes bare digits: punctuation is not removed here and would use up places. Formatar passes
  // the cleaned document.
  return AplicarMascara(CompletarAEsquerda(rtl::Trim(texto), 11, U'0'), "**.*****.***.*");
}

std::string MascararCEP(std::string_view texto) {
  std::string d = ExtrairDigitos(texto);
  if (d.size() < 5) d = CompletarAEsquerda(d, 5, U'0');
  // Five digits or fewer are taken as the first part of the code: "1310" becomes "01310" and then
  // "01310-000". Six or seven digits are filled on the left instead, so "1310100" gives
  // "01310-100".
  if (d.size() == 5) d += "000";
  return AplicarMascara(CompletarAEsquerda(d, 8, U'0'), "*****-***");
}

std::string MascararCEPNumero(long long cep) {
  return MascararCEP(std::to_string(cep));
}

std::string MascararTelefone(std::string_view telefone, std::string_view dddPadrao) {
  std::string d = ExtrairDigitos(telefone);
  // Has to be read before the zeros are removed, since the toll-free layout below depends on it.
  const bool comecaComZero = !d.empty() && d[0] == '0';
  d = RemoverZerosAEsquerda(d);
  if (d.empty() || d == "0") return "";
  const std::string ddd = rtl::Trim(dddPadrao);
  // Up to nine digits means the area code is missing: "33334444" with default "11" becomes
  // "(11)3333-4444".
  if (d.size() <= 9 && !ddd.empty()) d = rtl::Utf8Substr(ddd, 0, 2) + d;
  // Beyond 12 digits the first two are kept as a prefix and zeros right after them are dropped:
  // "5501133334444" becomes 12 digits and prints as "+55(11)3333-4444".
  if (d.size() > 12) d = d.substr(0, 2) + RemoverZerosAEsquerda(d.substr(2));
  const char* mascara;
  switch (d.size()) {
    case 9:
      mascara = "*****-****";
      break;
    // The toll-free mask has 11 places for 10 digits, so AplicarMascara puts back the zero removed
    // above: "08001234567" gives "0800-123-4567".
    case 10:
      // Toll-free numbers such as 0800 keep their own layout.
      mascara = comecaComZero && d.substr(1, 2) == "00" ? "****-***-****" : "(**)****-****";
      break;
    case 11:
      mascara = "(**)*****-****";
      break;
    case 12:
      mascara = "+**(**)****-****";
      break;
    default:
      // Eight digits or fewer are filled with zeros to eight; more than 12 use a mask of 13
      // places.
      mascara = d.size() > 12 ? "+**(**)*****-****" : "****-****";
      break;
  }
  return AplicarMascara(d, mascara);
}

}  // namespace fiscal
