#include "fiscal/XmlText.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string_view>
#include <utility>
#include <vector>

#include "fiscal/CodePageUtil.h"
#include "platform/rtl/Text.h"
#include "platform/rtl/TextView.h"

namespace fiscal {
namespace {

constexpr std::string_view kDeclaracaoUTF8 = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Upper-cased copy whose byte offsets match the original, so that positions found in it cut the
// text as received. The accented letters the locale maps keep their UTF-8 length; should a
// mapping ever change a length, only ASCII letters are mapped.
std::string UpperSameOffsets(std::string_view text) {
  std::string up = rtl::AnsiUpperCase(text);
  if (up.size() != text.size()) up = rtl::UpperCase(text);
  return up;
}

// Content bounds of the element: the opening "<name" (with any attributes, letter case
// ignored) up to the '<' of the first "</name". False when either tag is missing. Searched in
// place: an answer of many megabytes is neither copied nor upper-cased for each name.
bool FindElement(std::string_view xml, std::string_view open, std::string_view close, size_t& start,
                 size_t& end) {
  const size_t lt = rtl::FindIgnoreCase(xml, open);
  if (lt == std::string_view::npos) return false;
  const size_t gt = xml.find('>', lt);
  const size_t closing = rtl::FindIgnoreCase(xml, close);
  if (gt == std::string_view::npos || closing == std::string_view::npos) return false;
  start = gt + 1;
  end = closing;
  return true;
}

// The content of the first element named `tag`, as LerConteudoTag describes it, as a view.
std::string_view ConteudoDaTag(std::string_view xml, std::string_view tag) {
  if (tag.empty()) return {};
  // ASCII names (every name the services read) are found in place; an accented name compares
  // through the locale's upper case, which needs an upper-cased copy of the text.
  const bool ascii = std::all_of(tag.begin(), tag.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  std::string upper;
  std::string_view hay = xml;
  std::string name(tag);
  if (!ascii) {
    upper = UpperSameOffsets(xml);
    hay = upper;
    name = UpperSameOffsets(tag);
  }
  size_t start = 0;
  size_t end = 0;
  if (!FindElement(hay, "<" + name, "</" + name, start, end) &&
      !FindElement(hay, "<ns2:" + name, "</ns2:" + name, start, end))
    return {};
  // A closing tag met before the opening one belongs to something else.
  if (end < start) return {};
  return xml.substr(start, end - start);
}

bool IsXmlBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// A byte of a namespace prefix: the name characters of markup (UTF-8 bytes of accented letters
// included), but not the ':' that ends it.
bool CaractereDePrefixo(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' ||
         u == '-' || u == '.' || u >= 0x80;
}

bool BrancoDeTag(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Where the name at `p` of the text, found by its local part, begins: right after its '<' ("<",
// or "</" for an end tag), or at its prefix ("<ns2:nome"). npos when the text at `p` is no tag
// of that name.
size_t InicioDoNome(std::string_view t, size_t p, bool fim, std::string_view& prefixo) {
  prefixo = {};
  size_t a = p;
  if (a > 0 && t[a - 1] == ':') {
    a = p - 1;
    while (a > 0 && CaractereDePrefixo(t[a - 1])) --a;
    if (a == p - 1) return std::string_view::npos;
    prefixo = t.substr(a, p - 1 - a);
  }
  const size_t abertura = fim ? 2 : 1;
  if (a < abertura || t[a - abertura] != '<' || (fim && t[a - 1] != '/'))
    return std::string_view::npos;
  return a;
}

// Markup that is no tag at the start of `resto` (a comment, a CDATA section, a processing
// instruction and, with `declaracoes`, a declaration such as <!DOCTYPE ...>): its end mark and
// how far it runs with it (to the end of the text when it is left open). No mark for a tag.
struct MarcacaoSemTag {
  std::string_view fimMarca;
  size_t fim = std::string_view::npos;  // where the end mark starts
  size_t tamanho = 0;
};

MarcacaoSemTag LerMarcacaoSemTag(std::string_view resto, bool declaracoes) {
  MarcacaoSemTag m;
  if (resto.starts_with("<!--"))
    m.fimMarca = "-->";
  else if (resto.starts_with("<![CDATA["))
    m.fimMarca = "]]>";
  else if (resto.starts_with("<?"))
    m.fimMarca = "?>";
  else if (declaracoes && resto.starts_with("<!"))
    m.fimMarca = ">";
  if (m.fimMarca.empty()) return m;
  m.fim = resto.find(m.fimMarca, 2);
  m.tamanho = m.fim == std::string_view::npos ? resto.size() : m.fim + m.fimMarca.size();
  return m;
}

}  // namespace

std::string LerConteudoTag(std::string_view xml, std::string_view tag) {
  return std::string(ConteudoDaTag(xml, tag));
}

std::string LerPrimeiraTagPreenchida(const std::vector<std::string>& tags, std::string_view xml) {
  // Trimmed before it is copied: the content may be the whole answer.
  for (const auto& tag : tags)
    if (const std::string_view value = rtl::TrimView(ConteudoDaTag(xml, tag)); !value.empty())
      return std::string(value);
  return {};
}

std::string ExtrairConteudoTag(std::string_view xml, std::string_view tag, bool ignoreCase) {
  const std::string hay = ignoreCase ? UpperSameOffsets(xml) : std::string(xml);
  const std::string name = ignoreCase ? UpperSameOffsets(tag) : std::string(tag);
  const std::string open = "<" + name + ">";
  const size_t p = hay.find(open);
  if (p == std::string::npos) return {};
  const size_t start = p + open.size();
  const size_t close = hay.find("</" + name + ">", start);
  if (close == std::string::npos) return std::string(xml.substr(start));
  return std::string(xml.substr(start, close - start));
}

std::string TextoEntre(std::string_view text, std::string_view start, std::string_view end,
                       bool includeMarkers) {
  const size_t s = text.find(start);
  if (s == std::string_view::npos) return {};
  if (!includeMarkers) {
    const size_t from = s + start.size();
    const size_t e = text.find(end, from);
    if (e == std::string_view::npos) return {};
    return std::string(text.substr(from, e - from));
  }
  const size_t e = text.find(end, s);
  if (e == std::string_view::npos) return {};
  return std::string(text.substr(s, e + end.size() - s));
}

std::string TratarEntidadesXML(std::string_view bytes, bool decode, bool isUtf8) {
  if (!decode) {
    std::string t = AnsiParaTexto(bytes);
    t = TrocarSeExistir(t, "&", "&amp;");
    t = TrocarSeExistir(t, "<", "&lt;");
    t = TrocarSeExistir(t, ">", "&gt;");
    t = TrocarSeExistir(t, "\"", "&quot;");
    return TrocarSeExistir(t, "'", "&#39;");
  }
  // "&amp;" goes last so that every reference is expanded once.
  static const std::pair<std::string_view, std::string_view> kEntities[] = {
      {"&lt;", "<"},     {"&gt;", ">"},     {"&quot;", "\""},  {"&#39;", "'"},    {"&aacute;", "á"},
      {"&Aacute;", "Á"}, {"&acirc;", "â"},  {"&Acirc;", "Â"},  {"&atilde;", "ã"}, {"&Atilde;", "Ã"},
      {"&agrave;", "à"}, {"&Agrave;", "À"}, {"&eacute;", "é"}, {"&Eacute;", "É"}, {"&ecirc;", "ê"},
      {"&Ecirc;", "Ê"},  {"&iacute;", "í"}, {"&Iacute;", "Í"}, {"&oacute;", "ó"}, {"&Oacute;", "Ó"},
      {"&otilde;", "õ"}, {"&Otilde;", "Õ"}, {"&ocirc;", "ô"},  {"&Ocirc;", "Ô"},  {"&uacute;", "ú"},
      {"&Uacute;", "Ú"}, {"&uuml;", "ü"},   {"&Uuml;", "Ü"},   {"&ccedil;", "ç"}, {"&Ccedil;", "Ç"},
      {"&apos;", "'"},   {"&amp;", "&"},
  };
  // One pass from '&' to '&': the same as replacing each entity in turn (no replacement makes
  // a new reference, and "&amp;" met first leaves what follows it alone), without a copy of the
  // whole text per entity.
  const std::string t = BytesParaTexto(bytes, isUtf8);
  size_t p = t.find('&');
  if (p == std::string::npos) return t;
  std::string out;
  out.reserve(t.size());
  size_t i = 0;
  for (; p != std::string::npos; p = t.find('&', i)) {
    out.append(t, i, p - i);
    i = p + 1;
    const std::string_view resto = std::string_view(t).substr(p);
    const auto* e = std::find_if(std::begin(kEntities), std::end(kEntities),
                                 [&](const auto& par) { return resto.starts_with(par.first); });
    if (e == std::end(kEntities)) {
      out += '&';
      continue;
    }
    out += e->second;
    i = p + e->first.size();
  }
  out.append(t, i);
  return out;
}

std::string TrocarSeExistir(std::string_view text, std::string_view pattern,
                            std::string_view replacement) {
  if (pattern.empty() || text.find(pattern) == std::string_view::npos) return std::string(text);
  return rtl::StringReplace(text, pattern, replacement);
}

bool DeclaraUTF8(std::string_view xml) {
  return rtl::AnsiLowerCase(rtl::Utf8Substr(xml, 0, 50)).find("encoding=\"utf-8\"") !=
         std::string::npos;
}

std::string GarantirXMLUTF8(std::string_view xml) {
  if (DeclaraUTF8(xml)) return std::string(xml);
  // A byte-order mark would sit between the new declaration and the document; it goes.
  std::string_view body = xml;
  if (body.substr(0, kBom.size()) == kBom) body.remove_prefix(kBom.size());
  // A declaration this routine does not recognise (single quotes, blanks, another encoding) is
  // replaced: a second one in front of it would make the document malformed.
  size_t p = 0;
  while (p < body.size() && IsXmlBlank(body[p])) ++p;
  if (body.substr(p, 5) == "<?xml" && p + 5 < body.size() &&
      (IsXmlBlank(body[p + 5]) || body[p + 5] == '?')) {
    const size_t close = body.find("?>", p + 5);
    if (close != std::string_view::npos) body.remove_prefix(close + 2);
  }
  std::string out(kDeclaracaoUTF8);
  out += TextoParaUTF8(body);
  return out;
}

std::string XMLUTF8ParaTexto(std::string_view xml) {
  if (!DeclaraUTF8(xml)) return std::string(xml);
  return XMLSemDeclaracao(UTF8ParaTexto(xml));
}

std::string TextoDoXML(std::string_view bytes) {
  std::string_view corpo = bytes;
  if (corpo.substr(0, kBom.size()) == kBom) corpo.remove_prefix(kBom.size());
  size_t p = 0;
  while (p < corpo.size() && IsXmlBlank(corpo[p])) ++p;
  size_t fimDeclaracao = 0;
  std::string_view codificacao;
  if (corpo.substr(p, 5) == "<?xml" && p + 5 < corpo.size() &&
      (IsXmlBlank(corpo[p + 5]) || corpo[p + 5] == '?')) {
    const size_t fim = corpo.find("?>", p + 5);
    if (fim != std::string_view::npos) {
      fimDeclaracao = fim + 2;
      // encoding = "name" or 'name', blanks allowed around "=".
      const std::string_view declaracao = corpo.substr(p, fimDeclaracao - p);
      const size_t e = rtl::FindIgnoreCase(declaracao, "encoding");
      if (e != std::string_view::npos) {
        size_t k = e + 8;
        while (k < declaracao.size() && IsXmlBlank(declaracao[k])) ++k;
        if (k < declaracao.size() && declaracao[k] == '=') ++k;
        while (k < declaracao.size() && IsXmlBlank(declaracao[k])) ++k;
        if (k < declaracao.size() && (declaracao[k] == '"' || declaracao[k] == '\'')) {
          const size_t fecha = declaracao.find(declaracao[k], k + 1);
          if (fecha != std::string_view::npos)
            codificacao = declaracao.substr(k + 1, fecha - k - 1);
        }
      }
    }
  }
  const bool declaraUtf8 =
      rtl::SameText(codificacao, "UTF-8") || rtl::SameText(codificacao, "UTF8");
  if (codificacao.empty() || declaraUtf8) return UTF8ParaTexto(corpo);
  std::string texto(kDeclaracaoUTF8);
  texto += AnsiParaTexto(corpo.substr(fimDeclaracao));
  return texto;
}

std::string ExtrairDeclaracaoXML(std::string_view xml) {
  const size_t s = xml.find("<?");
  if (s == std::string_view::npos) return {};
  const size_t e = xml.find("?>", s + 2);
  if (e == std::string_view::npos) return {};
  return std::string(xml.substr(s, e + 2 - s));
}

std::string XMLSemDeclaracao(std::string_view xml) {
  const std::string declaracao = ExtrairDeclaracaoXML(xml);
  std::string out(xml);
  if (!declaracao.empty()) out.erase(out.find(declaracao), declaracao.size());
  return out;
}

std::string SemBrancosNoFimDasTags(std::string_view xml) {
  auto branco = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  std::string saida;
  saida.reserve(xml.size());
  size_t i = 0;
  while (i < xml.size()) {
    const size_t abre = xml.find('<', i);
    if (abre == std::string_view::npos) {
      saida.append(xml.substr(i));
      break;
    }
    saida.append(xml.substr(i, abre - i));
    const std::string_view resto = xml.substr(abre);
    // Markup that is no tag is copied through its own end (to the end of the text when open).
    if (const MarcacaoSemTag m = LerMarcacaoSemTag(resto, true); !m.fimMarca.empty()) {
      saida.append(resto.substr(0, m.tamanho));
      i = abre + m.tamanho;
      continue;
    }
    // A tag ends at the first '>' outside a quoted value (a value may hold one as it stands).
    size_t fim = 1;
    for (char aspas = 0; fim < resto.size() && (aspas != 0 || resto[fim] != '>'); ++fim) {
      if (aspas == 0 && (resto[fim] == '"' || resto[fim] == '\''))
        aspas = resto[fim];
      else if (resto[fim] == aspas)
        aspas = 0;
      else if (aspas == 0 && resto[fim] == '<')
        break;  // malformed: left for the reader as it is
    }
    if (fim >= resto.size() || resto[fim] != '>') {
      saida.append(resto.substr(0, fim));
      i = abre + fim;
      continue;
    }
    size_t corte = fim;
    while (corte > 1 && branco(resto[corte - 1])) --corte;
    saida.append(resto.substr(0, corte));
    saida.push_back('>');
    i = abre + fim + 1;
  }
  return saida;
}

std::string SemComentariosXML(std::string_view xml, bool cdataComoTexto) {
  const bool temCDATA = cdataComoTexto && xml.find("<![CDATA[") != std::string_view::npos;
  if (!temCDATA && xml.find("<!--") == std::string_view::npos) return std::string(xml);
  std::string saida;
  saida.reserve(xml.size());
  size_t i = 0;
  while (i < xml.size()) {
    const size_t abre = xml.find('<', i);
    if (abre == std::string_view::npos) {
      saida.append(xml.substr(i));
      break;
    }
    saida.append(xml.substr(i, abre - i));
    const std::string_view resto = xml.substr(abre);
    const MarcacaoSemTag m = LerMarcacaoSemTag(resto, false);
    if (m.fimMarca.empty()) {
      saida.push_back('<');
      i = abre + 1;
      continue;
    }
    if (m.fimMarca == "]]>" && cdataComoTexto) {
      // The section's characters written as text, the same value to an XML reader.
      const size_t inicio = 9;
      const size_t tamanho = (m.fim == std::string_view::npos ? resto.size() : m.fim) - inicio;
      for (const char c : resto.substr(inicio, tamanho)) {
        if (c == '&')
          saida += "&amp;";
        else if (c == '<')
          saida += "&lt;";
        else if (c == '>')
          saida += "&gt;";
        else
          saida.push_back(c);
      }
    } else if (m.fimMarca != "-->") {
      saida.append(resto.substr(0, m.tamanho));
    }
    i = abre + m.tamanho;
  }
  return saida;
}

std::string SemMarcacaoEmCDATA(std::string_view xml) {
  constexpr std::string_view kAbre = "<![CDATA[";
  constexpr std::string_view kFecha = "]]>";
  std::string saida(xml);
  for (size_t p = xml.find(kAbre); p != std::string_view::npos;) {
    const size_t inicio = p + kAbre.size();
    const size_t fim = std::min(xml.find(kFecha, inicio), xml.size());
    std::fill(saida.begin() + static_cast<std::ptrdiff_t>(inicio),
              saida.begin() + static_cast<std::ptrdiff_t>(fim), ' ');
    if (fim == xml.size()) break;
    p = xml.find(kAbre, fim + kFecha.size());
  }
  return saida;
}

std::string AtributoDaTag(std::string_view tag, std::string_view nome) {
  size_t p = 0;
  for (;;) {
    while (p < tag.size() && BrancoDeTag(tag[p])) ++p;
    if (p >= tag.size() || tag[p] == '>' || tag[p] == '/') return {};
    const size_t inicioNome = p;
    while (p < tag.size() && !BrancoDeTag(tag[p]) && tag[p] != '=' && tag[p] != '>') ++p;
    const std::string_view atributo = tag.substr(inicioNome, p - inicioNome);
    while (p < tag.size() && BrancoDeTag(tag[p])) ++p;
    if (p >= tag.size() || tag[p] != '=') return {};
    ++p;
    while (p < tag.size() && BrancoDeTag(tag[p])) ++p;
    if (p >= tag.size() || (tag[p] != '"' && tag[p] != '\'')) return {};
    const size_t fim = tag.find(tag[p], p + 1);
    if (fim == std::string_view::npos) return {};
    if (atributo == nome) return std::string(tag.substr(p + 1, fim - p - 1));
    p = fim + 1;
  }
}

bool DeclaraPrefixo(std::string_view tag, std::string_view prefixo) {
  const std::string atributo = prefixo.empty() ? "xmlns" : "xmlns:" + std::string(prefixo);
  for (size_t p = tag.find(atributo); p != std::string_view::npos; p = tag.find(atributo, p + 1)) {
    if (p == 0 || !BrancoDeTag(tag[p - 1])) continue;
    size_t q = p + atributo.size();
    while (q < tag.size() && BrancoDeTag(tag[q])) ++q;
    if (q < tag.size() && tag[q] == '=') return true;
  }
  return false;
}

TagDeElemento InicioDeElemento(std::string_view texto, std::string_view nome, size_t de) {
  if (nome.empty()) return {};
  for (size_t p = texto.find(nome, de); p != std::string_view::npos; p = texto.find(nome, p + 1)) {
    const size_t depois = p + nome.size();
    if (depois >= texto.size() ||
        (!BrancoDeTag(texto[depois]) && texto[depois] != '/' && texto[depois] != '>'))
      continue;
    std::string_view prefixo;
    const size_t a = InicioDoNome(texto, p, false, prefixo);
    if (a == std::string_view::npos || a - 1 < de) continue;
    return {a - 1, depois - (a - 1), prefixo};
  }
  return {};
}

TagDeElemento FimDeElemento(std::string_view texto, std::string_view nome, size_t de) {
  if (nome.empty()) return {};
  for (size_t p = texto.find(nome, de); p != std::string_view::npos; p = texto.find(nome, p + 1)) {
    size_t k = p + nome.size();
    while (k < texto.size() && BrancoDeTag(texto[k])) ++k;
    if (k >= texto.size() || texto[k] != '>') continue;
    std::string_view prefixo;
    const size_t a = InicioDoNome(texto, p, true, prefixo);
    if (a == std::string_view::npos || a - 2 < de) continue;
    return {a - 2, k + 1 - (a - 2), prefixo};
  }
  return {};
}

TagDeElemento FimDeElementoQualificado(std::string_view texto, std::string_view qualificado,
                                       size_t de) {
  const std::string abre = "</" + std::string(qualificado);
  for (size_t p = texto.find(abre, de); p != std::string_view::npos; p = texto.find(abre, p + 1)) {
    size_t k = p + abre.size();
    while (k < texto.size() && BrancoDeTag(texto[k])) ++k;
    if (k < texto.size() && texto[k] == '>') {
      const size_t dois = qualificado.find(':');
      return {p, k + 1 - p,
              dois == std::string_view::npos ? std::string_view() : texto.substr(p + 2, dois)};
    }
  }
  return {};
}

std::string ElementoComPrefixoDeclarado(const std::string& elemento, std::string_view ns) {
  const size_t abre = elemento.find('<');
  if (abre == std::string::npos) return elemento;
  size_t fimNome = abre + 1;
  while (fimNome < elemento.size() &&
         std::string_view(" \t\r\n/>").find(elemento[fimNome]) == std::string_view::npos)
    ++fimNome;
  const size_t fimTag = elemento.find('>', fimNome);
  const size_t dp = elemento.find(':', abre + 1);
  if (fimTag == std::string::npos || dp == std::string::npos || dp >= fimNome || dp == abre + 1)
    return elemento;
  const std::string prefixo = elemento.substr(abre + 1, dp - abre - 1);
  if (DeclaraPrefixo(std::string_view(elemento).substr(fimNome, fimTag - fimNome), prefixo))
    return elemento;
  std::string declarado = elemento;
  declarado.insert(fimNome, " xmlns:" + prefixo + "=\"" + std::string(ns) + "\"");
  return declarado;
}

std::string DeclaracoesHerdadas(std::string_view elemento, std::string_view antes) {
  std::vector<std::string_view> usados;
  std::vector<std::string_view> declarados;
  const auto acrescentar = [](std::vector<std::string_view>& lista, std::string_view prefixo) {
    if (std::find(lista.begin(), lista.end(), prefixo) == lista.end()) lista.push_back(prefixo);
  };
  const auto fimDoNome = [&](size_t p) {
    while (p < elemento.size() && !BrancoDeTag(elemento[p]) && elemento[p] != '/' &&
           elemento[p] != '>' && elemento[p] != '=')
      ++p;
    return p;
  };
  for (size_t p = elemento.find('<'); p != std::string_view::npos; p = elemento.find('<', p + 1)) {
    // Comments, CDATA sections and instructions hold no markup.
    for (const auto& [abre, fecha] : {std::pair<std::string_view, std::string_view>{"<!--", "-->"},
                                      {"<![CDATA[", "]]>"},
                                      {"<?", "?>"}}) {
      if (elemento.substr(p).starts_with(abre)) {
        p = elemento.find(fecha, p + abre.size());
        break;
      }
    }
    if (p == std::string_view::npos) break;
    if (elemento[p] != '<' || p + 1 >= elemento.size() || elemento[p + 1] == '!') continue;
    const bool fim = elemento[p + 1] == '/';
    size_t k = p + (fim ? 2 : 1);
    size_t fimNome = fimDoNome(k);
    if (const size_t dp = elemento.substr(k, fimNome - k).find(':'); dp != std::string_view::npos)
      acrescentar(usados, elemento.substr(k, dp));
    if (fim) continue;
    // The attributes: a prefixed name is a use of its prefix, "xmlns:p" a declaration of it.
    for (k = fimNome; k < elemento.size() && elemento[k] != '>';) {
      if (BrancoDeTag(elemento[k]) || elemento[k] == '/') {
        ++k;
        continue;
      }
      fimNome = fimDoNome(k);
      const std::string_view nome = elemento.substr(k, fimNome - k);
      if (nome.starts_with("xmlns:"))
        acrescentar(declarados, nome.substr(6));
      else if (const size_t dp = nome.find(':'); dp != std::string_view::npos)
        acrescentar(usados, nome.substr(0, dp));
      k = fimNome;
      while (k < elemento.size() && (BrancoDeTag(elemento[k]) || elemento[k] == '=')) ++k;
      if (k < elemento.size() && (elemento[k] == '"' || elemento[k] == '\'')) {
        const size_t fecha = elemento.find(elemento[k], k + 1);
        if (fecha == std::string_view::npos) break;
        k = fecha + 1;
      } else if (fimNome == k) {
        ++k;
      }
    }
    p = k == 0 ? p : k - 1;
  }

  std::string saida;
  for (const std::string_view prefixo : usados) {
    if (prefixo.empty() || prefixo == "xml" || prefixo == "xmlns" ||
        std::find(declarados.begin(), declarados.end(), prefixo) != declarados.end())
      continue;
    // The last declaration of it in front of the element, its value in either quotes.
    const std::string atributo = "xmlns:" + std::string(prefixo);
    std::string_view achada;
    for (size_t p = antes.find(atributo); p != std::string_view::npos;
         p = antes.find(atributo, p + 1)) {
      if (p == 0 || !BrancoDeTag(antes[p - 1])) continue;
      size_t q = p + atributo.size();
      while (q < antes.size() && BrancoDeTag(antes[q])) ++q;
      if (q >= antes.size() || antes[q] != '=') continue;
      ++q;
      while (q < antes.size() && BrancoDeTag(antes[q])) ++q;
      if (q >= antes.size() || (antes[q] != '"' && antes[q] != '\'')) continue;
      const size_t fecha = antes.find(antes[q], q + 1);
      if (fecha == std::string_view::npos) continue;
      achada = antes.substr(q, fecha + 1 - q);
    }
    if (!achada.empty()) saida += " " + atributo + "=" + std::string(achada);
  }
  return saida;
}

}  // namespace fiscal
