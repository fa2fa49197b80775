// libFuzzer target of the access key and the fiscal-document utilities on arbitrary text: key
// checks and the fields read out of a key, the key in blocks, the signature test, the reference
// identifier, the INI loader, the municipality lookups on a hostile municipality file, and the
// composition of keys from arbitrary field values, checked against a modulo-11 digit computed
// here.
#include <fuzzer/FuzzedDataProvider.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "fiscal/DFeException.h"
#include "fiscal/DFeUtil.h"
#include "fiscal/StateCodes.h"
#include "fiscal/TextUtil.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/IniFile.h"
#include "platform/rtl/Text.h"

namespace {

// Ends the run with an abort, which libFuzzer reports as a crash and keeps the input for; an
// exception could instead be swallowed by a handler in the code under test.
[[noreturn]] void Falha(const char* o_que) {
  std::fprintf(stderr, "ChaveFuzz: %s\n", o_que);
  std::abort();
}

// Keeps ASCII digits only, so separators, letters and the bytes of accented characters all drop
// out.
std::string Digitos(const std::string& texto) {
  std::string d;
  for (char c : texto)
    if (c >= '0' && c <= '9') d += c;
  return d;
}

// Weights 2 to 9 from the rightmost digit; 0 for a remainder of 0 or 1.
char DigitoMod11(const std::string& corpo) {
  int soma = 0;
  int peso = 2;
  // The test decrements before the body runs, so the unsigned index stops at 0 without wrapping;
  // an empty text leaves the sum 0 and gives '0'.
  for (size_t i = corpo.size(); i-- > 0;) {
    soma += (corpo[i] - '0') * peso;
    peso = peso == 9 ? 2 : peso + 1;
  }
  const int r = soma % 11;
  // For "19": 9*2 + 1*3 = 21, remainder 10, digit 1. Remainders 0 and 1 would give 11 and 10,
  // which don't fit in one character.
  return static_cast<char>('0' + (r < 2 ? 0 : 11 - r));
}

// The folder is made on the first call and reused by every later input in the process.
const std::string& Pasta() {
  static const std::string pasta = [] {
    char modelo[] = "/tmp/chave-fuzz-XXXXXX";
    if (mkdtemp(modelo) == nullptr) Falha("no temporary folder");
    // Static because a handler passed to atexit can't capture locals. It is constructed before the
    // handler is registered, so it is still alive when the handler runs.
    static std::string removida;
    removida = modelo;
    std::atexit([] {
      ::unlink((removida + "/MunIBGE-UF35.txt").c_str());
      ::rmdir(removida.c_str());
    });
    return removida;
  }();
  return pasta;
}

void Chaves(const std::string& texto) {
  const std::string digitos = Digitos(texto);
  const bool valida = fiscal::ChaveAcessoEhValida(texto);
  // Checked one way only: an accepted key must be right, but a refused one raises nothing. The
  // size test comes first so that digit 43 exists when it is read.
  if (valida && (digitos.size() != 44 || DigitoMod11(digitos.substr(0, 43)) != digitos[43]))
    Falha("a key with a wrong check digit was accepted");
  const std::string modelo = fiscal::ModeloDaChave(texto);
  // The model is the 21st and 22nd digits. A valid key has passed the 44-digit check above, so
  // substr stays in range.
  if (!modelo.empty() && (!valida || modelo != digitos.substr(20, 2)))
    Falha("model of an invalid key");
  fiscal::CodigoUFDaChave(texto);
  fiscal::CodigoNumericoDaChave(texto);
  // Asked of invalid texts too: whatever the input, the result must be a single digit.
  const int dv = fiscal::DigitoDaChave(texto);
  if (dv < 0 || dv > 9) Falha("check digit out of range");

  const std::string blocos = fiscal::AgruparChaveAcesso(texto);
  std::string esperado;
  // "12345" gives "1234 5": the last block may be short, and no blank trails it.
  for (size_t i = 0; i < digitos.size(); i += 4) {
    if (i > 0) esperado += ' ';
    esperado += digitos.substr(i, 4);
  }
  if (blocos != esperado) Falha("blocks of four differ");

  if (fiscal::ContemAssinatura(texto) !=
      (rtl::LowerCase(texto).find("<signature") != std::string::npos))
    Falha("ContemAssinatura differs");
}

void Referencia(const std::string& texto, const std::string& atributo) {
  try {
    const std::string uri = fiscal::ObterURIReferencia(texto, atributo);
    if (uri.find('"') != std::string::npos) Falha("a quote inside the identifier");
    // A non-empty result must stand between double quotes somewhere in the text, so it can't be
    // invented or altered.
    if (!uri.empty() && texto.find("\"" + uri + "\"") == std::string::npos)
      Falha("the identifier is not a quoted text of the document");
  } catch (const fiscal::EZefoDFeException& e) {
    const std::string m = e.what();
    if (m != "Não encontrei inicio do URI: aspas inicial" &&
        m != "Não encontrei inicio do URI: aspas final")
      Falha("unexpected message");
  }
}

void Compor(FuzzedDataProvider& fdp, const std::string& documento) {
  // Chooses between plausible fields, whose key is checked in full, and unrestricted ones, where
  // only the kind of refusal matters.
  const bool nosLimites = fdp.ConsumeBool();
  const int uf = nosLimites ? fdp.ConsumeIntegralInRange(0, 99) : fdp.ConsumeIntegral<int>();
  const int serie = nosLimites ? fdp.ConsumeIntegralInRange(0, 999) : fdp.ConsumeIntegral<int>();
  const int numero =
      nosLimites ? fdp.ConsumeIntegralInRange(0, 999999999) : fdp.ConsumeIntegral<int>();
  const int tpEmis = nosLimites ? fdp.ConsumeIntegralInRange(0, 9) : fdp.ConsumeIntegral<int>();
  const int modelo = nosLimites ? fdp.ConsumeIntegralInRange(0, 99) : fdp.ConsumeIntegral<int>();
  const int codigo =
      nosLimites ? fdp.ConsumeIntegralInRange(-3, 99999999) : fdp.ConsumeIntegral<int>();
  // Days from year 1 to 9999.
  const double data = nosLimites ? fdp.ConsumeFloatingPointInRange(-693593.0, 2958465.0)
                                 : fdp.ConsumeFloatingPointInRange(-1e7, 1e7);
  std::string chave;
  try {
    chave = fiscal::ComporChaveAcesso(uf, documento, serie, data, numero, tpEmis, codigo, modelo);
  } catch (const fiscal::EZefoDFeException& e) {
    // The one refusal allowed here is a numeric code below -2, with this exact message; the
    // bounded range starts at -3 to reach it.
    if (codigo >= -2 || std::string(e.what()) != "Código Numérico inválido, Chave não Gerada")
      Falha("a key was refused");
    return;
  } catch (const rtl::EConvertError&) {
    // A date outside the calendar.
    if (nosLimites) Falha("a date of the calendar was refused");
    return;
  }
  if (codigo < -2) Falha("a numeric code below -2 was accepted");
  if (!nosLimites) return;
  if (chave.size() != 44 || Digitos(chave) != chave) Falha("a key is not 44 digits");
  if (DigitoMod11(chave.substr(0, 43)) != chave[43]) Falha("wrong check digit");
  // Short documents are filled with zeros on the right and long ones cut: "123" becomes
  // "12300000000000".
  const std::string doc = (Digitos(documento) + "00000000000000").substr(0, 14);
  if (chave.substr(6, 14) != doc) Falha("issuer's document misplaced");
  // Eight characters already known to be digits, so stoi can't throw and the value fits an int.
  const int cn = std::stoi(chave.substr(35, 8));
  if (codigo > 0 && cn != codigo) Falha("numeric code changed");
  if (codigo == -2 && cn != 0) Falha("code -2 is not eight zeros");
  if ((codigo == 0 || codigo == -1) && cn == 0) Falha("a drawn code is 0");
}

void Municipios(const std::string& conteudo, const std::string& nome, int codigo) {
  // The temporary stream closes at the end of this statement, so the content is on disk before the
  // lookups; truncation removes what the previous input left.
  std::ofstream(Pasta() + "/MunIBGE-UF35.txt", std::ios::binary | std::ios::trunc) << conteudo;
  fiscal::LerNomeMunicipioIBGE("SP", codigo, Pasta());
  try {
    fiscal::LerCodigoMunicipioIBGE(nome, "SP", Pasta());
  } catch (const rtl::EConvertError&) {
    // Columns 1-7 of the matching line are not a number.
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider fdp(data, size);
  const int caso = fdp.ConsumeIntegralInRange(0, 4);
  // Drawn before the switch, even for cases that ignore it, so the input is split the same way for
  // each case. Reordering the draws changes what saved inputs mean.
  const std::string curto = fdp.ConsumeRandomLengthString(40);
  const int inteiro = fdp.ConsumeIntegral<int>();
  switch (caso) {
    case 0:
    case 1: {
      const std::string texto = fdp.ConsumeRemainingBytesAsString();
      Chaves(texto);
      Referencia(texto, caso == 0 ? "" : curto);
      break;
    }
    case 2:
      Compor(fdp, curto);
      break;
    case 3: {
      // Always text: a line feed keeps the loader away from the file system.
      rtl::TMemIniFile ini;
      try {
        fiscal::CarregarIniDeArquivoOuTexto(fdp.ConsumeRemainingBytesAsString() + "\n", ini);
      } catch (const rtl::EConvertError&) {
      }
      break;
    }
    default:
      Municipios(fdp.ConsumeRemainingBytesAsString(), curto, inteiro);
      break;
  }
  return 0;
}
