#include "fiscal/StateCodes.h"

#include <array>

#include "fiscal/StateRegistration.h"
#include "fiscal/TextUtil.h"
#include "fiscal/Validator.h"
#include "platform/rtl/Text.h"

namespace fiscal {
namespace {

// Every entry takes three characters, so a position found in one list points at the matching
// entry of the list beside it.
constexpr std::string_view kSiglas =
    ".AC.AL.AP.AM.BA.CE.DF.ES.GO.MA.MT.MS.MG.PA.PB.PR.PE.PI.RJ.RN.RS.RO.RR.SC.SP.SE.TO.";
constexpr std::string_view kCodigos =
    ".12.27.16.13.29.23.53.32.52.21.51.50.31.15.25.41.26.22.33.24.43.11.14.42.35.28.17.";
constexpr std::string_view kCodigosValidos =
    ".12.27.16.13.29.23.53.32.52.21.51.50.31.15.25.41.26.22.33.24.43.11.14.42.35.28.17.90.91.";
constexpr std::string_view kSiglasDosCodigos =
    ".AC.AL.AP.AM.BA.CE.DF.ES.GO.MA.MT.MS.MG.PA.PB.PR.PE.PI.RJ.RN.RS.RO.RR.SC.SP.SE.TO.DF.DF.";

constexpr std::string_view kPesosChave = "4329876543298765432987654329876543298765432";

constexpr long long kMunicipioSempreValido = 9999999;
// Codes whose check digit breaks the rule and that are accepted as they stand.
constexpr std::string_view kMunicipiosExcecao =
    "|2201919|2202251|2201988|2611533|3117836|3152131|4305871|5203939|5203962|";
constexpr std::string_view kPesosMunicipio = "1212120";

size_t PosicaoNaLista(std::string_view lista, std::string_view entrada) {
  return PosicaoNaListaEmoldurada(lista, entrada, '.');
}

// The lists above read once into tables indexed by the code, so that a check is one lookup:
// for each code 0-99 its abbreviation ("DF" for 90 and 91), empty when the code is not valid.
struct TTabelaUF {
  std::array<std::array<char, 2>, 100> Sigla{};
  std::array<bool, 100> Valido{};
};

constexpr TTabelaUF MontarTabelaUF() {
  TTabelaUF t;
  for (size_t p = 0; p + 3 < kCodigosValidos.size(); p += 3) {
    const int codigo = (kCodigosValidos[p + 1] - '0') * 10 + (kCodigosValidos[p + 2] - '0');
    t.Valido[codigo] = true;
    t.Sigla[codigo] = {kSiglasDosCodigos[p + 1], kSiglasDosCodigos[p + 2]};
  }
  return t;
}

constexpr TTabelaUF kTabelaUF = MontarTabelaUF();

// Digits of a text gathered on the stack: at most N kept, all of them counted.
template <size_t N>
struct TDigitos {
  char D[N];
  size_t Total = 0;

  explicit TDigitos(std::string_view texto) {
    for (const char c : texto) {
      if (c >= '0' && c <= '9') {
        if (Total < N) D[Total] = c;
        ++Total;
      }
    }
  }
  std::string_view Texto() const { return {D, Total < N ? Total : N}; }
};

constexpr size_t kTamanhoChave = 44;

int DigitoDaChaveSemVerificar(const char* digitos) {
  int soma = 0;
  for (size_t i = 0; i < kPesosChave.size(); ++i)
    soma += (digitos[i] - '0') * (kPesosChave[i] - '0');
  const int resto = soma % 11;
  return resto <= 1 ? 0 : 11 - resto;
}

// Reads a run of digits (at most 9, so it fits); 0 when there is none.
int LerInteiro(std::string_view digitos) {
  if (digitos.empty() || digitos.size() > 9) return 0;
  int valor = 0;
  for (const char c : digitos) {
    if (c < '0' || c > '9') return 0;
    valor = valor * 10 + (c - '0');
  }
  return valor;
}

}  // namespace

std::string SiglaDoCodigoUF(int codigo) {
  if (!CodigoUFEhValido(codigo)) return {};
  const auto& sigla = kTabelaUF.Sigla[static_cast<size_t>(codigo)];
  return std::string(sigla.data(), sigla.size());
}

int CodigoDaSiglaUF(std::string_view sigla) {
  if (!SiglaUFEhValida(sigla) || sigla == "EX") return 0;
  const size_t pos = PosicaoNaLista(kSiglas, sigla);
  if (pos == std::string_view::npos) return 0;
  return LerInteiro(kCodigos.substr(pos + 1, 2));
}

bool CodigoUFEhValido(int codigo) {
  return codigo >= 0 && codigo < 100 && kTabelaUF.Valido[static_cast<size_t>(codigo)];
}

// The validator's UF check: the 27 abbreviations and "EX".
bool SiglaUFEhValida(std::string_view sigla) {
  return UFValida(sigla);
}

bool CalcularDigitoChave(std::string_view chave, int& digito) {
  digito = 0;
  const TDigitos<kTamanhoChave> digitos(chave);
  if (digitos.Total < kPesosChave.size()) return false;
  digito = DigitoDaChaveSemVerificar(digitos.D);
  return digitos.Total == kPesosChave.size();
}

bool AnoMesEhValido(std::string_view anoMes) {
  if (anoMes.size() != 4) return false;
  for (const char c : anoMes)
    if (c < '0' || c > '9') return false;
  const int mes = LerInteiro(anoMes.substr(2));
  return mes >= 1 && mes <= 12;
}

bool ChaveAcessoEhValida(std::string_view chave) {
  const TDigitos<kTamanhoChave> lidos(chave);
  if (lidos.Total != kTamanhoChave) return false;
  const std::string_view digitos = lidos.Texto();
  if (DigitoDaChaveSemVerificar(lidos.D) != digitos[43] - '0') return false;
  if (!CodigoUFEhValido(LerInteiro(digitos.substr(0, 2)))) return false;
  if (!AnoMesEhValido(digitos.substr(2, 4))) return false;
  return CNPJEhValido(digitos.substr(6, 14));
}

std::string ModeloDaChave(std::string_view chave) {
  const std::string digitos = ExtrairDigitos(chave);
  if (!ChaveAcessoEhValida(digitos)) return {};
  return digitos.substr(20, 2);
}

int CodigoUFDaChave(std::string_view chave) {
  return LerInteiro(rtl::Copy(ExtrairDigitos(chave), 1, 2));
}

int CodigoNumericoDaChave(std::string_view chave) {
  const std::string digitos = ExtrairDigitos(chave);
  if (ModeloDaChave(digitos) == "59") return LerInteiro(rtl::Copy(digitos, 38, 6));
  return LerInteiro(rtl::Copy(digitos, 36, 8));
}

int DigitoDaChave(std::string_view chave) {
  const std::string digitos = ExtrairDigitos(chave);
  return digitos.empty() ? 0 : digitos.back() - '0';
}

// Every listed code has seven digits, so a code of any other length is never valid: a listed
// prefix then asks for a listed whole code, and otherwise the length rule refuses it.
bool CodigoMunicipioEhValido(long long codigo) {
  if (codigo == kMunicipioSempreValido) return true;
  if (codigo < 1000000 || codigo > 9999999) return false;
  char texto[7];
  for (long long resto = codigo, i = 6; i >= 0; --i, resto /= 10)
    texto[i] = static_cast<char>('0' + resto % 10);
  const std::string_view codigoTexto(texto, sizeof texto);
  for (size_t p = 0; p + 8 < kMunicipiosExcecao.size(); p += 8) {
    const std::string_view listado = kMunicipiosExcecao.substr(p + 1, 7);
    if (listado.substr(0, 6) != codigoTexto.substr(0, 6)) continue;
    for (; p + 8 < kMunicipiosExcecao.size(); p += 8)
      if (kMunicipiosExcecao.substr(p + 1, 7) == codigoTexto) return true;
    return false;
  }
  if (!CodigoUFEhValido((texto[0] - '0') * 10 + (texto[1] - '0'))) return false;
  if (codigoTexto.substr(2, 4) == "0000") return false;
  int soma = 0;
  for (size_t i = 0; i < sizeof texto; ++i) {
    const int produto = (texto[i] - '0') * (kPesosMunicipio[i] - '0');
    soma += produto / 10 + produto % 10;
  }
  const int resto = soma % 10;
  const int esperado = resto == 0 ? 0 : 10 - resto;
  return texto[6] - '0' == esperado;
}

bool InscricaoSuframaEhValida(std::string_view inscricao) {
  const std::string digitos = ExtrairDigitos(inscricao);
  if (digitos.size() < 9) return false;
  int soma = 0;
  for (size_t i = 0; i < 8; ++i) soma += (digitos[i] - '0') * static_cast<int>(9 - i);
  const int resto = soma % 11;
  const int esperado = resto <= 1 ? 0 : 11 - resto;
  return digitos[8] - '0' == esperado;
}

bool CNPJEhValido(std::string_view cnpj) {
  return MensagemValidacaoCNPJ(std::string(cnpj)).empty();
}

bool CPFEhValido(std::string_view cpf) {
  return MensagemValidacaoCPF(std::string(cpf)).empty();
}

bool InscricaoEstadualEhValida(std::string_view inscricao, std::string_view uf) {
  return MensagemValidacaoIE(std::string(inscricao), std::string(uf)).empty();
}

bool ValorEhNumerico(std::string_view valor) {
  return TextoEhNumerico(valor);
}

}  // namespace fiscal
