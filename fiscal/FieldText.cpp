#include "fiscal/FieldText.h"

#include <array>
#include <cstdio>

#include "fiscal/TextUtil.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/Text.h"
#include "platform/rtl/TextView.h"

namespace fiscal {
namespace {

struct Entidade {
  std::string_view nome;
  std::string_view valor;
};

constexpr Entidade kEntidades[] = {
    {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&apos;", "'"},
};

// Control characters that XML 1.0 does not allow in a document at all, even as references.
constexpr bool ControleProibido(unsigned char b) {
  return b < 0x20 && b != '\t' && b != '\r' && b != '\n';
}

// Code-page bytes that the cleanup copies as they are, without and with the accent removal: not a
// reserved character, a blank, a line break, a control character XML forbids, a byte that the
// accent removal changes or (kept as a character of the code page) one above 127.
constexpr bool Mantido(unsigned char b) {
  return b < 0x80 && b != '&' && b != '<' && b != '>' && b != '"' && b != '\'' && b != ' ' &&
         b != '\r' && b != '\n' && !ControleProibido(b);
}

constexpr auto kMantidos = [] {
  std::array<bool, 256> t{};
  for (int b = 0; b < 256; ++b) t[b] = Mantido(static_cast<unsigned char>(b));
  return t;
}();

constexpr auto kMantidosSemAcento = [] {
  std::array<bool, 256> t{};
  for (int b = 0; b < 256; ++b) {
    const auto c = static_cast<unsigned char>(b);
    t[b] = Mantido(c) && LetraSemAcento(c) == static_cast<char>(c);
  }
  return t;
}();

}  // namespace

std::string DataHoraParaISO(rtl::TDateTime dataHora) {
  rtl::DateParts d;
  rtl::TimeParts t;
  rtl::DecodeDateTime(dataHora, d, t);
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d", d.year, d.month, d.day,
                t.hour, t.min, t.sec);
  return buffer;
}

std::string InteiroComLargura(long long valor, int largura) {
  if (largura <= 0) return {};
  const std::string texto = std::string(static_cast<size_t>(largura), '0') + rtl::IntToStr(valor);
  return texto.substr(texto.size() - static_cast<size_t>(largura));
}

std::string AjustarNumeroEndereco(bool ajustar, std::string_view numero) {
  std::string texto = rtl::Trim(numero);
  if (ajustar && TextoEhNumerico(texto) && texto.size() < 3) texto.insert(0, 3 - texto.size(), '0');
  return texto;
}

std::string LimparTextoParaXML(std::string_view texto, bool removerAcentos, bool removerEspacos,
                               bool trocarQuebras, std::string_view quebraDeLinha,
                               bool paginaDeCodigo) {
  std::string resultado;
  AcrescentarTextoParaXML(resultado, texto, removerAcentos, removerEspacos, trocarQuebras,
                          quebraDeLinha, paginaDeCodigo);
  return resultado;
}

size_t TamanhoDoTextoParaXML(std::string_view texto, bool removerEspacos) {
  // The cleaned text holds no reference but the entities of its own reserved characters.
  return rtl::Utf8Length(
      DecodificarEntidadesXML(LimparTextoParaXML(texto, false, removerEspacos, true, ";", false)));
}

void AcrescentarTextoParaXML(std::string& destino, std::string_view texto, bool removerAcentos,
                             bool removerEspacos, bool trocarQuebras,
                             std::string_view quebraDeLinha, bool paginaDeCodigo) {
  // Every field of a document passes here, so the steps run in one pass over the code-page
  // bytes: accents, entities and the collapse of blanks, in that order; the line breaks and the
  // trim follow on the appended text. Runs of bytes that no step changes are copied whole.
  const auto& mantidos = removerAcentos ? kMantidosSemAcento : kMantidos;
  std::string bytes;
  std::string_view origem = texto;
  bool convertido = false;
  // Bytes above 127 copied as they stand: a UTF-8 text kept whole.
  bool utf8 = false;
  const size_t inicio = destino.size();
  bool quebras = false;
  size_t i = 0;
  while (i < origem.size()) {
    size_t fim = i;
    while (fim < origem.size() && mantidos[static_cast<unsigned char>(origem[fim])]) ++fim;
    if (fim > i) destino.append(origem.data() + i, fim - i);
    if (fim == origem.size()) break;
    auto b = static_cast<unsigned char>(origem[fim]);
    if (b >= 0x80 && !convertido && !utf8 && !paginaDeCodigo && !removerAcentos &&
        rtl::IsValidUtf8(texto))
      utf8 = true;
    if (b >= 0x80 && !convertido && !utf8) {
      // A text beyond ASCII starts again on its code-page bytes: only what the 8-bit code page
      // holds survives; the rest becomes '?'.
      bytes = rtl::Utf8ToCp1252(texto);
      origem = bytes;
      convertido = true;
      destino.resize(inicio);
      quebras = false;
      i = 0;
      continue;
    }
    i = fim + 1;
    if (removerAcentos) b = static_cast<unsigned char>(LetraSemAcento(b));
    // A stray control character (a vertical tab pasted from a word processor, say) would make
    // the whole document unreadable: it counts as a blank.
    if (ControleProibido(b)) b = ' ';
    switch (b) {
      case '&':
        destino += "&amp;";
        break;
      case '<':
        destino += "&lt;";
        break;
      case '>':
        destino += "&gt;";
        break;
      case '"':
        destino += "&quot;";
        break;
      case '\'':
        destino += "&#39;";
        break;
      case ' ':
        if (!removerEspacos || destino.size() == inicio || destino.back() != ' ') destino += ' ';
        break;
      default:
        if (b == '\r' || b == '\n') quebras = true;
        // U+FFFE and U+FFFF are no characters of an XML document either: kept, they would make
        // it unreadable. They become '?', as a character the code page lacks does.
        if (utf8 && b == 0xEF && i + 1 < origem.size() && origem[i] == '\xBF' &&
            (origem[i + 1] == '\xBE' || origem[i + 1] == '\xBF')) {
          destino += '?';
          i += 2;
        } else if (b < 0x80 || utf8)
          destino += static_cast<char>(b);
        else
          rtl::Utf8Append(destino, rtl::Cp1252ToUnicode(b));
    }
  }
  if (trocarQuebras && quebras) {
    const std::string trocado =
        TrocarQuebrasDeLinha(std::string_view(destino).substr(inicio), quebraDeLinha);
    destino.resize(inicio);
    destino += trocado;
  }

  size_t fim = destino.size();
  while (fim > inicio && static_cast<unsigned char>(destino[fim - 1]) <= ' ') --fim;
  size_t primeiro = inicio;
  while (primeiro < fim && static_cast<unsigned char>(destino[primeiro]) <= ' ') ++primeiro;
  if (fim < destino.size()) destino.resize(fim);
  if (primeiro > inicio) destino.erase(inicio, primeiro - inicio);
}

long long HexParaInteiro(std::string_view texto) {
  if (texto.empty() || !TextoEhHexadecimal(texto))
    throw rtl::EConvertError("'" + std::string(texto) + "' is not a valid integer value");
  return rtl::StrToInt64("$" + std::string(texto));
}

namespace {

// The named entities (when `nomeadas`) and the character references of a text, decoded in one
// pass, trimmed.
std::string Decodificar(std::string_view texto, bool nomeadas) {
  std::string saida;
  saida.reserve(texto.size());
  size_t i = 0;
  while (i < texto.size()) {
    // A CDATA section of a text is its characters as they stand, markup and "&" included.
    if (nomeadas && texto[i] == '<' && texto.substr(i).starts_with("<![CDATA[")) {
      const size_t fim = texto.find("]]>", i + 9);
      if (fim != std::string_view::npos) {
        saida += texto.substr(i + 9, fim - i - 9);
        i = fim + 3;
        continue;
      }
    }
    if (texto[i] != '&') {
      saida += texto[i++];
      continue;
    }
    const std::string_view resto = texto.substr(i);
    bool trocado = false;
    for (const Entidade& e : kEntidades) {
      if (!nomeadas) break;
      if (resto.starts_with(e.nome)) {
        saida += e.valor;
        i += e.nome.size();
        trocado = true;
        break;
      }
    }
    if (trocado) continue;
    if (resto.starts_with("&#x")) {
      const size_t fim = resto.find(';', 3);
      const std::string_view digitos =
          resto.substr(3, fim == std::string_view::npos ? std::string_view::npos : fim - 3);
      const long long codigo = HexParaInteiro(digitos);
      if (codigo == 0 || codigo > 0x10FFFF || (codigo >= 0xD800 && codigo <= 0xDFFF))
        throw rtl::EConvertError("'&#x" + std::string(digitos) +
                                 ";' is not a valid character reference");
      rtl::Utf8Append(saida, static_cast<char32_t>(codigo));
      i += fim == std::string_view::npos ? resto.size() : fim + 1;
      continue;
    }
    // Decimal ones too ("&#233;"): issuers write either form, and both mean the character.
    if (resto.starts_with("&#")) {
      size_t fim = 2;
      long long codigo = 0;
      while (fim < resto.size() && fim < 10 && resto[fim] >= '0' && resto[fim] <= '9')
        codigo = codigo * 10 + (resto[fim++] - '0');
      if (fim > 2 && fim < resto.size() && resto[fim] == ';') {
        if (codigo == 0 || codigo > 0x10FFFF || (codigo >= 0xD800 && codigo <= 0xDFFF))
          throw rtl::EConvertError("'" + std::string(resto.substr(0, fim + 1)) +
                                   "' is not a valid character reference");
        rtl::Utf8Append(saida, static_cast<char32_t>(codigo));
        i += fim + 1;
        continue;
      }
    }
    saida += texto[i++];
  }
  return rtl::Trim(saida);
}

}  // namespace

std::string DecodificarEntidadesXML(std::string_view texto) {
  return Decodificar(texto, true);
}

std::string DecodificarReferenciasXML(std::string_view texto) {
  return texto.find("&#") == std::string_view::npos ? std::string(rtl::TrimView(texto))
                                                    : Decodificar(texto, false);
}

bool TagNaLista(std::string_view tag, std::string_view lista) {
  // One pass over the list: each entry is compared with the start of the tag as it is read.
  // The first character of the list is the opening bar.
  size_t i = 1;
  while (i < lista.size()) {
    size_t n = 0;
    while (i + n < lista.size() && lista[i + n] != '|' && n < tag.size() && tag[n] == lista[i + n])
      ++n;
    if (i + n >= lista.size()) return false;  // an entry that no bar closes
    if (lista[i + n] == '|') {
      if (n > 0) return true;
      i += 1;  // an empty entry
      continue;
    }
    const size_t barra = lista.find('|', i + n);
    if (barra == std::string_view::npos) return false;
    i = barra + 1;
  }
  return false;
}

size_t PosicaoAPartirDe(std::string_view padrao, std::string_view texto, long long inicio) {
  if (padrao.empty() || padrao.size() > texto.size()) return 0;
  const size_t de = inicio < 1 ? 0 : static_cast<size_t>(inicio - 1);
  if (de > texto.size() - padrao.size()) return 0;
  const size_t achado = texto.find(padrao, de);
  return achado == std::string_view::npos ? 0 : achado + 1;
}

}  // namespace fiscal
