/*
 * Turns the text of XML elements into typed values and finds the borders of groups in raw text.
 * The value functions go through rCampo with the type code of the wanted conversion;
 * InteiroEstrito and Hora take the plain text instead and convert it themselves, which is why a
 * missing value raises there. InicioDaMarca is the base of both group searches: they find the bare
 * name, then ask it whether a tag really stands around it. Positions count from the start of the
 * text, even when a search begins at inicio.
 */
#include "fiscal/CTeRCampos.h"

#include "fiscal/TextUtil.h"
#include "platform/rtl/Currency.h"
#include "platform/rtl/DateFormat.h"
#include "platform/rtl/Variant.h"

namespace fiscal::LerCampo {

std::string Texto(TLeitor& leitor, const std::string& tag, const std::string& parada) {
  return leitor.rCampo(tcStr, tag, parada).AsString();
}

std::string TextoBruto(TLeitor& leitor, const std::string& tag) {
  return leitor.rCampo(tcEsp, tag).AsString();
}

int Inteiro(TLeitor& leitor, const std::string& tag) {
  return leitor.rCampo(tcInt, tag).AsInteger();
}

int InteiroEstrito(TLeitor& leitor, const std::string& tag) {
  return rtl::Variant(Texto(leitor, tag)).AsInteger();
}

rtl::TDateTime Data(TLeitor& leitor, const std::string& tag) {
  return leitor.rCampo(tcDat, tag).AsDateTime();
}

rtl::TDateTime DataHora(TLeitor& leitor, const std::string& tag) {
  return leitor.rCampo(tcDatHor, tag).AsDateTime();
}

std::string FusoDaDataHora(const std::string& texto) {
  // A date and time take 19 characters and an offset 6, so a text shorter than 25 cannot hold both
  // and "2026-12-10T10:00:00" gives an empty result.
  if (texto.size() < 25) return {};
  const std::string fuso = texto.substr(texto.size() - 6);
  const auto digito = [](char c) { return c >= '0' && c <= '9'; };
  const bool forma = (fuso[0] == '-' || fuso[0] == '+') && digito(fuso[1]) && digito(fuso[2]) &&
                     fuso[3] == ':' && digito(fuso[4]) && digito(fuso[5]);
  // Hours pass up to 14 and minutes up to 59: "+14:00" is returned, "+15:00" and "-03:60" give an
  // empty text.
  if (!forma || (fuso[1] - '0') * 10 + (fuso[2] - '0') > 14 || fuso[4] > '5') return {};
  return fuso;
}

rtl::TDateTime Hora(TLeitor& leitor, const std::string& tag) {
  return rtl::StrToTime(Texto(leitor, tag));
}

double Valor(TLeitor& leitor, const std::string& tag) {
  return rtl::Currency::FromDouble(Real(leitor, tag)).ToDouble();
}

double ValorDeTexto(const std::string& texto) {
  return rtl::Currency::FromDouble(TextoParaNumeroOuPadrao(texto, 0)).ToDouble();
}

size_t InicioDaMarca(std::string_view texto, size_t p, bool fim) {
  const auto prefixo = [](char c) {
    const auto u = static_cast<unsigned char>(c);
    // Bytes from 0x80 up belong to multi-byte UTF-8 letters, which a prefix may contain.
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' ||
           u == '-' || u == '.' || u >= 0x80;
  };
  // Walks back from the name over an optional prefix. In "</ns:tag>" the name is at 5, the colon
  // at 4, the prefix starts at 2, and the two characters before it give 0.
  size_t a = p;
  if (a > 0 && a <= texto.size() && texto[a - 1] == ':') {
    --a;
    while (a > 0 && prefixo(texto[a - 1])) --a;
    if (a == p - 1) return std::string_view::npos;  // a colon with no prefix before it
  }
  if (fim) {
    if (a < 2 || texto[a - 1] != '/' || texto[a - 2] != '<') return std::string_view::npos;
    return a - 2;
  }
  if (a < 1 || texto[a - 1] != '<') return std::string_view::npos;
  return a - 1;
}

size_t FimDoGrupo(std::string_view texto, std::string_view tag, size_t inicio, size_t& tamanho) {
  tamanho = 0;
  if (tag.empty()) return std::string_view::npos;
  for (size_t p = texto.find(tag, inicio); p != std::string_view::npos;
       p = texto.find(tag, p + 1)) {
    const size_t depois = p + tag.size();
    // The name must end right here, so the end tag of infNFe is not taken for that of infNF.
    if (depois >= texto.size() || texto[depois] != '>') continue;
    const size_t marca = InicioDaMarca(texto, p, true);
    // A prefixed tag may start before inicio although its name lies behind it; such a tag is not
    // part of the searched stretch.
    if (marca == std::string_view::npos || marca < inicio) continue;
    tamanho = depois + 1 - marca;
    return marca;
  }
  return std::string_view::npos;
}

size_t GrupoVazio(std::string_view texto, std::string_view tag, size_t inicio, size_t& tamanho) {
  tamanho = 0;
  if (tag.empty()) return std::string_view::npos;
  for (size_t p = texto.find(tag, inicio); p != std::string_view::npos;
       p = texto.find(tag, p + 1)) {
    const size_t depois = p + tag.size();
    if (depois >= texto.size()) break;
    const char c = texto[depois];
    const bool branco = c == ' ' || c == '\t' || c == '\r' || c == '\n';
    if (c != '/' && c != '>' && c != ':' && !branco) continue;
    const size_t marca = InicioDaMarca(texto, p, false);
    if (marca == std::string_view::npos || marca < inicio) continue;
    // "<tag>" and "<tag:" open a full group.
    if (c == '>' || c == ':') return std::string_view::npos;
    const size_t fim = texto.find('>', depois);
    if (fim == std::string_view::npos || texto[fim - 1] != '/') return std::string_view::npos;
    tamanho = fim + 1 - marca;
    return marca;
  }
  return std::string_view::npos;
}

double Real(TLeitor& leitor, const std::string& tag) {
  return leitor.rCampo(tcDe2, tag).AsDouble();
}

}  // namespace fiscal::LerCampo
