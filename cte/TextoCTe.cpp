#include "cte/TextoCTe.h"

#include <algorithm>
#include <utility>

#include "fiscal/CodePageUtil.h"

namespace cte {

namespace {

// A byte of an element name with its prefix: the name characters of markup, UTF-8 bytes of
// accented letters included.
bool CaractereDeNome(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' ||
         u == '-' || u == '.' || u == ':' || u >= 0x80;
}

}  // namespace

bool DeclaraNamespaceDoDocumento(std::string_view tag) {
  return DeclaraPrefixo(tag, {});
}

std::string ElementoComPrefixoDeclarado(const std::string& elemento) {
  return fiscal::ElementoComPrefixoDeclarado(elemento, kNamespaceCTe);
}

std::string TextoParaOLeitor(const std::string& texto) {
  static constexpr std::pair<std::string_view, std::string_view> kMantidos[] = {
      {"&lt;", "&lt;"},   {"&gt;", "&gt;"},    {"&quot;", "&quot;"},
      {"&#39;", "&#39;"}, {"&apos;", "&#39;"}, {"&amp;", "&amp;"},
  };
  std::string saida;
  saida.reserve(texto.size());
  size_t de = 0;
  for (size_t p = texto.find('&'); p != std::string::npos; p = texto.find('&', p + 1)) {
    const std::string_view resto = std::string_view(texto).substr(p);
    for (const auto& [escape, escrito] : kMantidos) {
      if (!resto.starts_with(escape)) continue;
      saida += fiscal::TratarEntidadesXML(std::string_view(texto).substr(de, p - de), true, true);
      saida += escrito;
      de = p + escape.size();
      break;
    }
  }
  saida += fiscal::TratarEntidadesXML(std::string_view(texto).substr(de), true, true);
  return saida;
}

namespace {

// Whether the text of an answer for its reader holds one of its root elements as markup.
bool TrazRaiz(const std::string& texto, std::initializer_list<std::string_view> raizes) {
  const std::string lido = fiscal::SemComentariosXML(texto);
  for (const std::string_view raiz : raizes)
    if (InicioDeElemento(lido, raiz).Achada()) return true;
  return false;
}

}  // namespace

std::string TextoDaResposta(const std::string& resposta,
                            std::initializer_list<std::string_view> raizes) {
  // Decoded as one text: its pieces between references could each pass for UTF-8 alone.
  std::string texto = TextoParaOLeitor(fiscal::UTF8ParaTexto(resposta));
  if (TrazRaiz(texto, raizes)) return texto;
  return fiscal::TratarEntidadesXML(resposta);
}

std::string XMLDaResposta(const std::string& resposta,
                          std::initializer_list<std::string_view> raizes) {
  if (TrazRaiz(TextoParaOLeitor(fiscal::UTF8ParaTexto(resposta)), raizes)) return resposta;
  return fiscal::TratarEntidadesXML(resposta);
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
