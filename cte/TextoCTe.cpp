#include "cte/TextoCTe.h"

#include <algorithm>

namespace cte {

namespace {

// A byte of an element name with its prefix: the name characters of markup, UTF-8 bytes of
// accented letters included.
bool CaractereDeNome(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' ||
         u == '-' || u == '.' || u == ':' || u >= 0x80;
}

bool Branco(char c) {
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
    while (a > 0 && CaractereDeNome(t[a - 1]) && t[a - 1] != ':') --a;
    if (a == p - 1) return std::string_view::npos;
    prefixo = t.substr(a, p - 1 - a);
  }
  const size_t abertura = fim ? 2 : 1;
  if (a < abertura || t[a - abertura] != '<' || (fim && t[a - 1] != '/'))
    return std::string_view::npos;
  return a;
}

}  // namespace

bool DeclaraPrefixo(std::string_view tag, std::string_view prefixo) {
  const std::string atributo = prefixo.empty() ? "xmlns" : "xmlns:" + std::string(prefixo);
  for (size_t p = tag.find(atributo); p != std::string_view::npos; p = tag.find(atributo, p + 1)) {
    if (p == 0 || !Branco(tag[p - 1])) continue;
    size_t q = p + atributo.size();
    while (q < tag.size() && Branco(tag[q])) ++q;
    if (q < tag.size() && tag[q] == '=') return true;
  }
  return false;
}

bool DeclaraNamespaceDoDocumento(std::string_view tag) {
  return DeclaraPrefixo(tag, {});
}

TagDeElemento InicioDeElemento(std::string_view texto, std::string_view nome, size_t de) {
  if (nome.empty()) return {};
  for (size_t p = texto.find(nome, de); p != std::string_view::npos; p = texto.find(nome, p + 1)) {
    const size_t depois = p + nome.size();
    if (depois >= texto.size() ||
        (!Branco(texto[depois]) && texto[depois] != '/' && texto[depois] != '>'))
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
    while (k < texto.size() && Branco(texto[k])) ++k;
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
    while (k < texto.size() && Branco(texto[k])) ++k;
    if (k < texto.size() && texto[k] == '>') {
      const size_t dois = qualificado.find(':');
      return {p, k + 1 - p,
              dois == std::string_view::npos ? std::string_view() : texto.substr(p + 2, dois)};
    }
  }
  return {};
}

std::string SemGrupos(std::string_view grupo, std::initializer_list<std::string_view> nomes) {
  std::string saida;
  size_t copiado = 0;          // what comes before it is in saida or left out
  std::string_view removendo;  // the name of the element being left out, while nivel > 0
  int nivel = 0;
  for (size_t p = grupo.find('<'); p != std::string_view::npos; p = grupo.find('<', p + 1)) {
    const bool fim = p + 1 < grupo.size() && grupo[p + 1] == '/';
    const size_t inicio = p + (fim ? 2 : 1);
    size_t depois = inicio;
    while (depois < grupo.size() && CaractereDeNome(grupo[depois])) ++depois;
    // Comments, declarations and a '<' cut short name no element.
    if (depois == inicio || depois == grupo.size()) continue;
    if (std::string_view(" \t\r\n/>").find(grupo[depois]) == std::string_view::npos) continue;
    std::string_view nome = grupo.substr(inicio, depois - inicio);
    if (const size_t dois = nome.rfind(':'); dois != std::string_view::npos)
      nome = nome.substr(dois + 1);
    if (nivel == 0 && (fim || std::find(nomes.begin(), nomes.end(), nome) == nomes.end())) continue;
    if (nivel > 0 && nome != removendo) continue;
    const size_t fimTag = grupo.find('>', depois);
    if (nivel == 0) {
      saida.append(grupo, copiado, p - copiado);
      copiado = grupo.size();
      if (fimTag == std::string_view::npos) break;
      if (grupo[fimTag - 1] == '/') {
        copiado = fimTag + 1;
      } else {
        removendo = nome;
        nivel = 1;
      }
    } else if (fim) {
      if (--nivel == 0) copiado = fimTag == std::string_view::npos ? grupo.size() : fimTag + 1;
    } else if (fimTag != std::string_view::npos && grupo[fimTag - 1] != '/') {
      ++nivel;
    }
    if (fimTag == std::string_view::npos) break;
    p = fimTag;
  }
  if (nivel == 0 && copiado < grupo.size()) saida.append(grupo, copiado);
  return saida;
}

}  // namespace cte
