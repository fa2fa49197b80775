// libFuzzer target of the text, number and date helpers and the field text routines: every
// routine that reads text from outside (numbers, dates, compact dates, masks, entities, accents,
// UTF-8 and Windows-1252 bytes, offsets) gets arbitrary bytes. Only the documented conversion
// errors may leave a routine; the results are checked against plain restatements of their rules.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "fiscal/FieldText.h"
#include "fiscal/TextUtil.h"
#include "fiscal/TimeZone.h"
#include "fiscal/XmlText.h"
#include "fuzz/FuzzCheck.h"
#include "platform/locale/WideText.h"
#include "platform/rtl/Accents.h"
#include "platform/rtl/DateFormat.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/NumberFormat.h"
#include "platform/rtl/StringList.h"
#include "platform/rtl/Text.h"
#include "platform/rtl/Variant.h"

namespace {

using fuzzcheck::Check;

// Takes bytes off the front of the input.
struct Input {
  // What is still unread. It points into the fuzzer's buffer and only shrinks from the front, so
  // the order of the calls decides which bytes each value gets.
  std::string_view rest;

  // Gives 0 once the input is used up, so short inputs still run a whole routine.
  uint8_t Byte() {
    if (rest.empty()) return 0;
    const auto b = static_cast<uint8_t>(rest[0]);
    rest.remove_prefix(1);
    return b;
  }
  // Takes up to eight bytes as the raw bits of a double and fills missing ones with zero. The
  // result may be a NaN, an infinity or a negative zero, so callers must test it before using it
  // as a number.
  double Double() {
    double d = 0;
    char bytes[sizeof d] = {};
    const size_t n = std::min(rest.size(), sizeof d);
    std::memcpy(bytes, rest.data(), n);
    rest.remove_prefix(n);
    std::memcpy(&d, bytes, sizeof d);
    return d;
  }
  // A piece up to the next 0 byte (or the rest).
  std::string_view Piece() {
    // The 0 byte is dropped, belonging to neither side: "ab", 0, "cd" gives "ab" and leaves "cd".
    // Without a 0 byte the piece is the whole rest and nothing is left.
    const size_t z = rest.find('\0');
    const std::string_view piece = rest.substr(0, z);
    rest.remove_prefix(z == std::string_view::npos ? rest.size() : z + 1);
    return piece;
  }
};

// The field cleanup step by step, as its rule reads.
std::string LimparPassoAPasso(std::string_view texto, bool acentos, bool espacos, bool quebras,
                              std::string_view quebra) {
  std::string t(texto);
  // Accents go while the text is still UTF-8. After the conversion on the next line one byte is
  // one character, which the byte-wise loop below relies on.
  if (acentos) t = fiscal::RemoverAcentuacao(t);
  t = rtl::Utf8ToCp1252(t);
  // Control characters XML forbids count as blanks.
  for (char& c : t)
    if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\r' && c != '\n') c = ' ';
  t = fiscal::TratarEntidadesXML(t, false);
  // Runs after the control characters have become blanks, so those blanks are collapsed too. Each
  // replacement shortens the text, so the loop ends with no two blanks side by side.
  if (espacos)
    while (t.find("  ") != std::string::npos) t = rtl::StringReplace(t, "  ", " ");
  if (quebras) t = fiscal::TrocarQuebrasDeLinha(t, quebra);
  return rtl::Trim(t);
}

// Gives a position counted from 1, with 0 for no match and for an empty pattern. The loop compares
// before it decrements, so p also reaches 0: "ab" in "abab" starts from 3, tries 2 first, matches
// and returns 3.
size_t UltimaPosicaoIngenua(std::string_view padrao, std::string_view texto) {
  if (padrao.empty() || padrao.size() > texto.size()) return 0;
  for (size_t p = texto.size() - padrao.size() + 1; p-- > 0;)
    if (texto.substr(p, padrao.size()) == padrao) return p + 1;
  return 0;
}

// Walks a list framed by bars, such as "|inf|det|". The first character is dropped unseen, the
// entry is what stands before the next bar, and the bar stays as the first character of the next
// round. Text after the last bar is no entry, so "|inf" without a closing bar holds none.
bool TagNaListaIngenua(std::string_view tag, std::string_view lista) {
  std::string resto(lista);
  const std::string alvo = "|" + std::string(tag);
  while (!resto.empty()) {
    resto.erase(0, 1);
    const size_t barra = resto.find('|');
    const std::string entrada = barra == std::string::npos ? "" : resto.substr(0, barra);
    resto = barra == std::string::npos ? "" : resto.substr(barra);
    // The tag only has to begin with the entry: "infNFe" matches the entry "inf", but "in" does
    // not. Empty entries are skipped, since they would match every tag.
    if (!entrada.empty() && alvo.find("|" + entrada) == 0) return true;
  }
  return false;
}

// The reading rule of the runtime layer with ',' as decimal separator, by strtod: blanks
// around, a sign, digits with at most one ',', an optional exponent; too large is refused.
bool LerNumeroIngenuo(std::string_view texto, double& valor) {
  while (!texto.empty() && texto.front() == ' ') texto.remove_prefix(1);
  while (!texto.empty() && texto.back() == ' ') texto.remove_suffix(1);
  // A copy of the number with ',' turned into '.', the form strtod reads in the C locale.
  std::string c;
  size_t i = 0;
  if (i < texto.size() && (texto[i] == '+' || texto[i] == '-')) c += texto[i++];
  int digitos = 0;
  bool virgula = false;
  for (; i < texto.size(); ++i) {
    if (texto[i] >= '0' && texto[i] <= '9') {
      c += texto[i];
      ++digitos;
    } else if (texto[i] == ',' && !virgula) {
      c += '.';
      virgula = true;
    } else {
      break;
    }
  }
  // ",5" and "5," pass, while a lone sign or a lone comma has no digit and is refused.
  if (digitos == 0) return false;
  if (i < texto.size() && (texto[i] == 'e' || texto[i] == 'E')) {
    c += texto[i++];
    if (i < texto.size() && (texto[i] == '+' || texto[i] == '-')) c += texto[i++];
    const size_t inicio = i;
    while (i < texto.size() && texto[i] >= '0' && texto[i] <= '9') c += texto[i++];
    if (i == inicio) return false;
  }
  // Whatever stopped the scan early is refused here: a second comma, a blank inside the number,
  // any other character.
  if (i != texto.size()) return false;
  // strtod sets errno on a range error but does not clear it on success, so an old value would be
  // taken for a new error.
  errno = 0;
  valor = std::strtod(c.c_str(), nullptr);
  // ERANGE is also reported for values too small for a double. Only an infinite result is refused,
  // so "1e400" fails and "1e-400" is accepted.
  return !(errno == ERANGE && std::isinf(valor));
}

// Fixed notation as the runtime layer rounds it: the 18-digit expansion of the value, cut at
// `casas` decimals, a first dropped digit of 5 or more rounding away from zero.
std::string FixoIngenuo(double valor, int casas) {
  char buf[64];
  const auto r =
      std::to_chars(buf, buf + sizeof buf, std::fabs(valor), std::chars_format::scientific, 17);
  const std::string_view t(buf, static_cast<size_t>(r.ptr - buf));
  std::string d;  // 0.d x 10^e
  for (const char c : t.substr(0, t.find('e')))
    if (c != '.') d += c;
  // The point is moved in front of the first digit, hence the + 1: 12.5 is written 1.25...e+01 and
  // becomes the digits 125... with e = 2.
  int e = std::atoi(std::string(t.substr(t.find('e') + 1)).c_str()) + 1;
  if (valor == 0) d = "0", e = 1;
  // How many digits of d survive the cut: those before the point plus the decimals asked for.
  const int manter = e + casas;
  // The first dropped digit is then a zero ahead of d, so the result is zero whatever d holds:
  // 0.001 with one decimal has e = -2 and keeps -1 digits.
  if (manter < 0) {
    d = "0", e = 1;
  } else if (manter < static_cast<int>(d.size())) {
    // With no digit kept, the first one still decides: 0.05 with one decimal has e = -1, the 5
    // rounds up, and the carry below makes "0.1".
    const bool sobe = d[static_cast<size_t>(manter)] >= '5';
    d.resize(static_cast<size_t>(manter));
    int k = manter - 1;
    if (sobe) {
      while (k >= 0 && d[static_cast<size_t>(k)] == '9') d[static_cast<size_t>(k--)] = '0';
      // All the kept digits were nines, or there were none. 9.96 with one decimal keeps "99",
      // turns it into "00", then into "100" with e = 2, which reads 10.0.
      if (k < 0) {
        d.insert(d.begin(), '1');
        ++e;
      } else {
        ++d[static_cast<size_t>(k)];
      }
    }
  }
  // Positions outside d count as zero. Negative ones give the zeros after the point of a small
  // value, those past the end fill up the decimals.
  auto digito = [&](int i) {
    return i >= 0 && i < static_cast<int>(d.size()) ? d[static_cast<size_t>(i)] : '0';
  };
  std::string inteiro;
  for (int i = 0; i < e; ++i) inteiro += digito(i);
  if (inteiro.empty()) inteiro = "0";
  std::string fracao;
  for (int q = 0; q < casas; ++q) fracao += digito(e + q);
  std::string saida = inteiro + (casas > 0 ? "." + fracao : "");
  // The sign is written only if a digit other than zero is left, so -0.04 with one decimal gives
  // "0.0".
  if (std::signbit(valor) && saida.find_first_not_of("0.") != std::string::npos)
    saida.insert(saida.begin(), '-');
  return saida;
}

// The input is laid out as one byte, eight bytes of a double, a mask up to a 0 byte, then the
// text. The first byte serves as separator, number of decimals and format choice alike.
void Numeros(Input& in) {
  const char separador = static_cast<char>(in.Byte());
  const double valor = in.Double();
  const std::string_view mascara = in.Piece();
  const std::string_view texto = in.rest;

  try {
    const double lido = fiscal::TextoParaNumero(texto);
    Check(std::isfinite(lido), "TextoParaNumero gives a finite value");
    // Written in the general form with '.', it reads back to the same 15 digits.
    const std::string escrito = fiscal::NumeroParaTexto(lido, '.', "");
    const double relido = fiscal::TextoParaNumero(escrito);
    // Fifteen significant digits are off by at most 5e-15 of the value, which the 1e-14 margin
    // covers. The equality test comes first and settles zero.
    Check(relido == lido || std::fabs(relido - lido) <= std::fabs(lido) * 1e-14,
          "a number written reads back");
  } catch (const rtl::EConvertError&) {
  }
  (void)fiscal::TextoParaNumeroOuPadrao(texto, 7);

  (void)fiscal::NumeroParaTexto(valor, separador, mascara);
  (void)fiscal::FormatarNumeroNacional(valor, mascara);
  (void)fiscal::FormatarComMascaraPadrao(separador % 12 - 1, valor);
  (void)rtl::FormatFloat(mascara, valor);
  (void)rtl::FloatToStrGeneral(valor, separador % 20, separador % 5, rtl::FormatSettings());
  // An infinity or a NaN has no digits for FixoIngenuo to take apart.
  if (std::isfinite(valor)) {
    rtl::TFormatSettings ponto;
    ponto.DecimalSeparator = '.';
    // The cast to unsigned keeps the remainder between 0 and 18 where char is signed.
    const int casas = static_cast<unsigned char>(separador) % 19;
    Check(rtl::FloatToStrFixed(valor, casas, ponto) == FixoIngenuo(valor, casas),
          "FloatToStrFixed rounds the 18-digit expansion");
    // Two decimals give the mask "0.00". From 1e18 upwards the mask may give another text, and
    // only FloatToStrFixed must still match.
    const std::string mascara0 = casas == 0 ? "0" : "0." + std::string(casas, '0');
    Check(rtl::FormatFloat(mascara0, valor, ponto) == FixoIngenuo(valor, casas) ||
              std::fabs(valor) >= 1e18,
          "a fixed mask rounds the 18-digit expansion");
  }

  double esperado = 0;
  double obtido = 0;
  const bool aceito = rtl::TryStrToFloat(texto, obtido, rtl::TFormatSettings());
  // Checked both ways: a text refused by one reader and accepted by the other fails as well.
  Check(aceito == LerNumeroIngenuo(texto, esperado), "TryStrToFloat accepts its syntax");
  // The values mean something only when the text was accepted. The signs are compared apart
  // because -0 and 0 are equal to ==.
  if (aceito)
    Check(obtido == esperado && std::signbit(obtido) == std::signbit(esperado),
          "TryStrToFloat reads the nearest double");

  long long inteiro = 0;
  if (rtl::TryStrToInt64(texto, inteiro)) Check(rtl::StrToInt64(texto) == inteiro, "StrToInt64");
  try {
    const long long hex = fiscal::HexParaInteiro(texto);
    // A value that ran into the sign bit would show up here as negative.
    Check(hex >= 0, "hexadecimal digits give no negative value");
  } catch (const rtl::EConvertError&) {
  }
}

void Datas(Input& in) {
  const double valor = in.Double();
  const std::string_view padrao = in.Piece();
  const std::string_view texto = in.rest;

  try {
    const rtl::TDateTime lido = fiscal::TextoParaDataHora(texto, padrao.substr(0, 12));
    Check(std::isfinite(lido), "TextoParaDataHora gives a finite value");
    (void)fiscal::DataHoraParaTexto(lido);
  } catch (const rtl::EConvertError&) {
  }

  const rtl::TDateTime compacto = fiscal::TextoCompactoParaDataHora(texto);
  const std::string t = rtl::Trim(texto);
  // The last test also holds when the text is digits throughout, since npos is greater than 14.
  // Characters after the first 14 are not compared.
  if (compacto != 0 && t.size() >= 14 && t.find_first_not_of("0123456789") >= 14) {
    // Fields of digits write back as they were read.
    Check(rtl::FormatDateTime("yyyymmddhhnnss", compacto) == t.substr(0, 14),
          "a compact date writes back as read");
  }

  (void)fiscal::DataParaTexto(valor, padrao);
  (void)fiscal::DataHoraParaTexto(valor, padrao);
  (void)fiscal::DataHoraParaISO(valor);
  (void)rtl::FormatDateTime(padrao, valor);

  // The mode is set before each lookup because FusoHorarioDaUF takes no configuration of its own.
  // Any bytes may stand for the state, and one of the four offsets must still come back.
  fiscal::ConfFusoHorario().SetModoDeteccao(fiscal::tzPCN);
  const std::string fuso = fiscal::FusoHorarioDaUF(padrao, valor);
  Check(fuso == "-02:00" || fuso == "-03:00" || fuso == "-04:00" || fuso == "-05:00",
        "a state's offset comes from the table");
  fiscal::TTimeZoneConf conf;
  conf.SetModoDeteccao(fiscal::tzManual);
  try {
    conf.SetTimeZoneStr(std::string(texto));
  } catch (const rtl::Exception&) {
  }
  // Tested after the catch, so it holds for a refused text too: a failed set must leave a
  // well-formed offset behind.
  Check(conf.TimeZoneStr().size() == 6 && conf.TimeZoneStr()[3] == ':',
        "a kept offset has the form -03:00");
}

// One byte carries all the options: bits 0 to 2 switch the cleanup steps, bit 3 goes to the
// address routine, and the whole byte modulo 40 is the padding width.
void Textos(Input& in) {
  const uint8_t opcoes = in.Byte();
  const std::string_view quebra = in.Piece().substr(0, 4);
  const std::string_view texto = in.rest;
  const bool acentos = opcoes & 1;
  const bool espacos = opcoes & 2;
  const bool quebras = opcoes & 4;

  const std::string limpo = fiscal::LimparTextoParaXML(texto, acentos, espacos, quebras, quebra);
  Check(limpo == LimparPassoAPasso(texto, acentos, espacos, quebras, quebra),
        "LimparTextoParaXML follows its steps");

  const std::string semAcento = fiscal::RemoverAcentuacao(texto);
  for (const char c : semAcento) {
    const auto b = static_cast<unsigned char>(c);
    Check(b == 8 || b == 10 || b == 13 || (b >= 32 && b <= 126), "RemoverAcentuacao is printable");
  }
  // A letter followed by a combining accent is the one letter it makes.
  Check(semAcento.size() == rtl::Utf8Length(rtl::ComposeAccents(texto)),
        "RemoverAcentuacao keeps one byte per character");

  try {
    const std::string decodificado = fiscal::DecodificarEntidadesXML(texto);
    // Valid output is asked only for valid input; other bytes just have to be decoded or refused
    // with EConvertError.
    if (rtl::IsValidUtf8(texto)) Check(rtl::IsValidUtf8(decodificado), "decoded text is UTF-8");
  } catch (const rtl::EConvertError&) {
  }

  (void)fiscal::RemoverTags(texto);
  (void)fiscal::NomearCaracteresDeControle(texto);
  (void)fiscal::TrocarQuebrasDeLinha(texto, quebra);
  (void)fiscal::AjustarNumeroEndereco(opcoes & 8, texto);
  (void)fiscal::CompletarADireita(texto, opcoes % 40, U'é');
  (void)fiscal::CompletarAEsquerda(texto, opcoes % 40, U'0');
  (void)fiscal::PreencherComZeros(texto, opcoes % 40);
  (void)fiscal::RemoverZerosAEsquerda(texto);
  (void)fiscal::ExtrairDigitos(texto);
  // Starts empty, so its count afterwards is exactly what the split appended.
  rtl::TStringList lista;
  const int campos =
      fiscal::DividirTextoDelimitado(texto, fiscal::DetectarDelimitador(texto), lista);
  Check(campos == lista.Count(), "DividirTextoDelimitado counts what it appends");

  const rtl::Variant v(std::string{texto});
  // Each conversion is tried apart, so a text refused as one type is still offered to the next.
  try {
    (void)v.AsDouble();
  } catch (const rtl::EConvertError&) {
  }
  try {
    (void)v.AsInteger();
  } catch (const rtl::EConvertError&) {
  }
  try {
    (void)v.AsCurrency();
  } catch (const rtl::EConvertError&) {
  }
  try {
    (void)v.AsDateTime();
  } catch (const rtl::EConvertError&) {
  }
}

// One pattern and one text serve all the searches; for TagNaLista the text is the tag and the
// pattern is the list.
void Buscas(Input& in) {
  const uint8_t inicio = in.Byte();
  const std::string_view padrao = in.Piece();
  const std::string_view texto = in.rest;

  Check(static_cast<size_t>(fiscal::UltimaPosicao(padrao, texto)) ==
            UltimaPosicaoIngenua(padrao, texto),
        "UltimaPosicao finds the last occurrence");
  Check(fiscal::TagNaLista(texto, padrao) == TagNaListaIngenua(texto, padrao),
        "TagNaLista follows its steps");
  // Starts run from -2 to 17 and count from 1, so anything below 2 begins at the front. A first
  // byte of 25 gives start 3, and the loop below begins at index 2.
  const size_t achado = fiscal::PosicaoAPartirDe(padrao, texto, inicio % 20 - 2);
  size_t esperado = 0;
  if (!padrao.empty())
    for (size_t p = inicio % 20 < 3 ? 0 : inicio % 20 - 3; p + padrao.size() <= texto.size(); ++p)
      if (texto.substr(p, padrao.size()) == padrao) {
        esperado = p + 1;
        break;
      }
  Check(achado == esperado, "PosicaoAPartirDe finds the first occurrence from the start");
  (void)fiscal::RemoverOcorrencias(padrao, texto);
  (void)fiscal::PosicaoNaListaEmoldurada(texto, padrao, '.');
}

void Codigos(Input& in) {
  const std::string_view bytes = in.rest;
  const std::u32string pontos = rtl::Utf8Decode(bytes);
  Check(pontos.size() == rtl::Utf8Length(bytes), "Utf8Length counts what Utf8Decode gives");
  const std::string reescrito = rtl::Utf8Encode(pontos);
  // Holds for any input, since code points decoded from broken bytes must also be written as valid
  // UTF-8.
  Check(rtl::IsValidUtf8(reescrito), "Utf8Encode writes UTF-8");
  // Broken input is left out because its bytes need not come back as they were.
  if (rtl::IsValidUtf8(bytes)) Check(reescrito == std::string(bytes), "valid UTF-8 round-trips");
  const std::string cp = rtl::Cp1252ToUtf8(bytes);
  Check(rtl::IsValidUtf8(cp), "Cp1252ToUtf8 writes UTF-8");
  // The input is taken here as code-page bytes, so all 256 values must survive, including those
  // the code page leaves unassigned.
  Check(rtl::Utf8ToCp1252(cp) == std::string(bytes), "every code-page byte round-trips");
  // A letter followed by a combining accent is stored as the code page's one letter for both.
  const std::string composto = rtl::ComposeAccents(bytes);
  Check(rtl::Utf8ToCp1252(bytes) == rtl::Utf8ToCp1252(composto),
        "a decomposed letter is stored as its composed form");
  // This also covers characters the code page lacks: each must still take one byte and not vanish.
  Check(rtl::Utf8ToCp1252(bytes).size() == rtl::Utf8Length(composto),
        "one code-page byte per character once accents are composed");
  // The wide-text road into a code-page column stores what the UTF-8 road stores.
  if (rtl::IsValidUtf8(bytes))
    Check(locale::Utf16ToCp1252(locale::Utf8ToUtf16(bytes)) == rtl::Utf8ToCp1252(bytes),
          "UTF-16 and UTF-8 texts go into the code page alike");
  Check(locale::Utf16ToCp1252(locale::Cp1252ToUtf16(bytes)) == std::string(bytes),
        "every code-page byte round-trips through UTF-16");
  const size_t n = pontos.size();
  // The split is counted in characters, not bytes: "aéb" has three, so it is cut after "a" and the
  // two bytes of "é" stay together. Broken bytes must come back unchanged too.
  Check(rtl::Utf8Substr(bytes, 0, n / 2) + rtl::Utf8Substr(bytes, n / 2) == std::string(bytes),
        "Utf8Substr splits the text");
  (void)rtl::AnsiUpperCase(bytes);
  (void)rtl::AnsiLowerCase(bytes);
}

}  // namespace

// The first byte modulo 5 picks the group and is used up before the group reads. Empty input needs
// no test, as it runs Numeros on zeros. Nothing is caught here, so an exception that a group does
// not catch itself ends the process.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in{std::string_view(reinterpret_cast<const char*>(data), size)};
  switch (in.Byte() % 5) {
    case 0:
      Numeros(in);
      break;
    case 1:
      Datas(in);
      break;
    case 2:
      Textos(in);
      break;
    case 3:
      Buscas(in);
      break;
    default:
      Codigos(in);
      break;
  }
  return 0;
}
