#include "platform/xml/Canonico.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/rtl/Handle.h"
#include "platform/xml/Documento.h"

namespace xml {

namespace {

using DocPtr = rtl::CHandle<xmlDoc, xmlFreeDoc>;
using NsListPtr = rtl::CHandle<xmlNs*, [](xmlNs** p) { xmlFree(p); }>;

bool XmlNs(const xmlNs* ns) {
  return ns != nullptr && ns->href != nullptr &&
         std::strcmp(reinterpret_cast<const char*>(ns->href),
                     reinterpret_cast<const char*>(XML_XML_NAMESPACE)) == 0;
}

bool AncestralComAtributoXml(const xmlNode* no) {
  for (const xmlNode* a = no->parent; a != nullptr && a->type == XML_ELEMENT_NODE; a = a->parent)
    for (const xmlAttr* at = a->properties; at != nullptr; at = at->next)
      if (XmlNs(at->ns)) return true;
  return false;
}

bool MesmoPrefixo(const xmlChar* a, const xmlChar* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return std::strcmp(reinterpret_cast<const char*>(a), reinterpret_cast<const char*>(b)) == 0;
}

// ---- the canonical form written straight from the tree -----------------------------------------
// libxml2 builds lists, buffers and copies for every node it canonicalises, which for a document
// of a few kilobytes costs several times the walk itself. Trees of the plain kind (elements,
// attributes with text values, text, CDATA and comments; no DTD; namespaces of simple absolute
// URIs) are written here by the same rules; anything else goes to libxml2.

// Namespace URIs libxml2's check takes as absolute and writes as they stand: "http(s)://host",
// an optional port and path and one fragment, or "urn:" and a name. Anything else is left to it.
bool UriSimples(std::string_view u) {
  auto letra = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  };
  auto caminho = [&](char c) { return letra(c) || c == '.' || c == '_' || c == '~' || c == '-'; };
  size_t i = 0;
  if (u.starts_with("urn:")) {
    i = 4;
    const size_t inicio = i;
    while (i < u.size() && (caminho(u[i]) || u[i] == ':')) ++i;
    return i > inicio && i == u.size();
  }
  if (u.starts_with("http://"))
    i = 7;
  else if (u.starts_with("https://"))
    i = 8;
  else
    return false;
  const size_t host = i;
  while (i < u.size() && (letra(u[i]) || u[i] == '.' || u[i] == '-')) ++i;
  if (i == host) return false;
  if (i < u.size() && u[i] == ':') {
    const size_t porta = ++i;
    while (i < u.size() && u[i] >= '0' && u[i] <= '9') ++i;
    if (i == porta) return false;
  }
  if (i < u.size() && u[i] == '/')
    while (i < u.size() && (caminho(u[i]) || u[i] == '/')) ++i;
  if (i < u.size() && u[i] == '#') {
    ++i;
    while (i < u.size() && (caminho(u[i]) || u[i] == '/')) ++i;
  }
  return i == u.size();
}

bool NsSimples(const xmlNs* ns) {
  if (ns->prefix != nullptr && (ns->prefix[0] == '\0' || Nome(ns->prefix) == "xml")) return false;
  if (ns->href == nullptr) return false;
  // Only the default namespace may be undeclared (xmlns="").
  if (ns->href[0] == '\0') return ns->prefix == nullptr;
  return !XmlNs(ns) && UriSimples(Nome(ns->href));
}

bool NoSimples(const xmlNode* no) {
  switch (no->type) {
    case XML_ELEMENT_NODE:
      for (const xmlNs* ns = no->nsDef; ns != nullptr; ns = ns->next)
        if (!NsSimples(ns)) return false;
      for (const xmlAttr* a = no->properties; a != nullptr; a = a->next) {
        if (a->type != XML_ATTRIBUTE_NODE) return false;
        for (const xmlNode* t = a->children; t != nullptr; t = t->next)
          if (t->type != XML_TEXT_NODE) return false;
      }
      return true;
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
      return true;
    default:
      return false;
  }
}

// Whether every node below `topo` (the document, or an element and its subtree) is plain.
bool SubarvoreSimples(xmlNode* topo) {
  for (xmlNode* no = topo->type == XML_ELEMENT_NODE ? topo : topo->children; no != nullptr;) {
    if (!NoSimples(no)) return false;
    if (no->type == XML_ELEMENT_NODE && no->children != nullptr) {
      no = no->children;
      continue;
    }
    while (no != topo && no->next == nullptr) no = no->parent;
    no = no == topo ? nullptr : no->next;
  }
  return true;
}

// Whether the tree is of the plain kind and no ancestor of `apex` holds an xml:* attribute. The
// walk of the whole tree checks the whole document (libxml2 refuses relative namespace URIs
// anywhere in it); the subtree's copy checks only the subtree and the namespaces in scope.
bool ArvoreSimples(xmlDoc* doc, xmlNode* apex, bool documentoInteiro) {
  if (doc->intSubset != nullptr || doc->extSubset != nullptr ||
      doc->charset != XML_CHAR_ENCODING_UTF8 || apex->type != XML_ELEMENT_NODE ||
      apex->doc != doc || AncestralComAtributoXml(apex))
    return false;
  xmlNode* raiz = reinterpret_cast<xmlNode*>(doc);
  xmlNode* topo = apex;
  while (topo->parent != nullptr && topo->parent->type == XML_ELEMENT_NODE) topo = topo->parent;
  if (topo->parent != raiz) return false;
  if (documentoInteiro) return SubarvoreSimples(raiz);
  // An undeclared default namespace in scope is left to the walk of the whole tree, as before.
  for (xmlNode* a = apex->parent; a != raiz; a = a->parent)
    for (const xmlNs* ns = a->nsDef; ns != nullptr; ns = ns->next)
      if (!NsSimples(ns) || ns->href[0] == '\0') return false;
  return SubarvoreSimples(apex);
}

// References canonical text writes: 1 in text, 2 in attribute values, 3 in both.
constexpr std::array<unsigned char, 256> kEscapar = [] {
  std::array<unsigned char, 256> t{};
  t['&'] = 3;
  t['<'] = 3;
  t['\r'] = 3;
  t['>'] = 1;
  t['"'] = 2;
  t['\t'] = 2;
  t['\n'] = 2;
  return t;
}();

void EscaparCanonico(std::string& saida, std::string_view texto, unsigned char modo) {
  size_t inicio = 0;
  for (size_t i = 0; i < texto.size(); ++i) {
    const char c = texto[i];
    if ((kEscapar[static_cast<unsigned char>(c)] & modo) == 0) continue;
    saida.append(texto.data() + inicio, i - inicio);
    inicio = i + 1;
    switch (c) {
      case '&':
        saida += "&amp;";
        break;
      case '<':
        saida += "&lt;";
        break;
      case '>':
        saida += "&gt;";
        break;
      case '"':
        saida += "&quot;";
        break;
      case '\t':
        saida += "&#x9;";
        break;
      case '\n':
        saida += "&#xA;";
        break;
      default:
        saida += "&#xD;";
        break;
    }
  }
  saida.append(texto.data() + inicio, texto.size() - inicio);
}

void EscreverNome(std::string& saida, const xmlNs* ns, const xmlChar* nome) {
  if (ns != nullptr && ns->prefix != nullptr && ns->prefix[0] != '\0') {
    saida += Nome(ns->prefix);
    saida += ':';
  }
  saida += Nome(nome);
}

// Namespace declarations in order of prefix, the default one first.
bool AntesNs(const xmlNs* a, const xmlNs* b) {
  if (a->prefix == nullptr || b->prefix == nullptr) return a->prefix == nullptr && b->prefix;
  return Nome(a->prefix) < Nome(b->prefix);
}

// Attributes without a namespace first, by name; then by namespace URI and name.
bool AntesAtributo(const xmlAttr* a, const xmlAttr* b) {
  if (a->ns == b->ns) return Nome(a->name) < Nome(b->name);
  if (a->ns == nullptr || b->ns == nullptr) return a->ns == nullptr;
  if (a->ns->prefix == nullptr || b->ns->prefix == nullptr) return a->ns->prefix == nullptr;
  const int r = Nome(a->ns->href).compare(Nome(b->ns->href));
  return r != 0 ? r < 0 : Nome(a->name) < Nome(b->name);
}

struct TEscritor {
  xmlDoc* doc;
  std::string& saida;
  std::vector<const xmlNs*> ns;
  std::vector<const xmlAttr*> atributos;
  std::string valor;

  void Abrir(xmlNode* no, bool apex) {
    saida += '<';
    EscreverNome(saida, no->ns, no->name);
    ns.clear();
    if (apex) {
      // Every namespace in scope, but an undeclared default one.
      for (xmlNode* n = no; n != nullptr && n->type == XML_ELEMENT_NODE; n = n->parent)
        for (const xmlNs* d = n->nsDef; d != nullptr; d = d->next)
          if (xmlSearchNs(doc, no, d->prefix) == d && d->href[0] != '\0') ns.push_back(d);
    } else {
      // Only declarations that change what the parent has in scope.
      for (const xmlNs* d = no->nsDef; d != nullptr; d = d->next) {
        if (xmlSearchNs(doc, no, d->prefix) != d) continue;  // a second one of that prefix
        const xmlNs* herdado = xmlSearchNs(doc, no->parent, d->prefix);
        const bool mudou = herdado == nullptr ? d->href[0] != '\0' || d->prefix != nullptr
                                              : Nome(herdado->href) != Nome(d->href);
        // An undeclared default namespace is written only over a declared one.
        if (mudou && (d->prefix != nullptr || d->href[0] != '\0' || herdado != nullptr))
          ns.push_back(d);
      }
    }
    std::sort(ns.begin(), ns.end(), AntesNs);
    for (const xmlNs* d : ns) {
      saida += d->prefix == nullptr ? " xmlns=\"" : " xmlns:";
      if (d->prefix != nullptr) {
        saida += Nome(d->prefix);
        saida += "=\"";
      }
      saida += Nome(d->href);
      saida += '"';
    }
    atributos.clear();
    for (const xmlAttr* a = no->properties; a != nullptr; a = a->next) atributos.push_back(a);
    // libxml2 puts each attribute before the equal ones already placed: ties end up reversed.
    std::reverse(atributos.begin(), atributos.end());
    std::stable_sort(atributos.begin(), atributos.end(), AntesAtributo);
    for (const xmlAttr* a : atributos) {
      saida += ' ';
      EscreverNome(saida, a->ns, a->name);
      saida += "=\"";
      if (a->children != nullptr && a->children->next == nullptr) {
        EscaparCanonico(saida, Nome(a->children->content), 2);
      } else {
        valor.clear();
        for (const xmlNode* t = a->children; t != nullptr; t = t->next) valor += Nome(t->content);
        EscaparCanonico(saida, valor, 2);
      }
      saida += '"';
    }
    saida += '>';
  }

  void Fechar(xmlNode* no) {
    saida += "</";
    EscreverNome(saida, no->ns, no->name);
    saida += '>';
  }

  void Escrever(xmlNode* apex) {
    Abrir(apex, true);
    for (xmlNode* no = apex->children; no != nullptr;) {
      if (no->type == XML_ELEMENT_NODE) {
        Abrir(no, false);
        if (no->children != nullptr) {
          no = no->children;
          continue;
        }
        Fechar(no);
      } else if (no->type != XML_COMMENT_NODE && no->content != nullptr) {
        EscaparCanonico(saida, Nome(no->content), 1);
      }
      while (no->next == nullptr && no->parent != apex) {
        no = no->parent;
        Fechar(no);
      }
      no = no->next;
    }
    Fechar(apex);
  }
};

// Empty `saida` and false when the tree is not of the plain kind.
bool CanonicalizarDireto(xmlDoc* doc, xmlNode* apex, bool documentoInteiro, std::string& saida) {
  saida.clear();
  if (doc == nullptr || apex == nullptr || !ArvoreSimples(doc, apex, documentoInteiro))
    return false;
  saida.reserve(4096);
  TEscritor{doc, saida, {}, {}, {}}.Escrever(apex);
  return true;
}

}  // namespace

int NaSubarvore(void* raiz, xmlNode* no, xmlNode* pai) {
  // Namespace nodes come with the element they are in scope of.
  for (xmlNode* n = (no != nullptr && no->type == XML_NAMESPACE_DECL) ? pai : no; n != nullptr;
       n = n->parent)
    if (n == raiz) return 1;
  return 0;
}

bool Canonicalizar(xmlDoc* doc, xmlC14NIsVisibleCallback visivel, void* dados, std::string& saida) {
  return Canonicalizar(doc, visivel, dados, XML_C14N_1_0, false, saida);
}

bool Canonicalizar(xmlDoc* doc, xmlC14NIsVisibleCallback visivel, void* dados, int modo,
                   bool comentarios, std::string& saida) {
  if (visivel == NaSubarvore && modo == XML_C14N_1_0 && !comentarios &&
      CanonicalizarDireto(doc, static_cast<xmlNode*>(dados), true, saida))
    return true;
  saida.clear();
  xmlOutputBufferPtr buffer = SaidaEmString(saida);
  if (buffer == nullptr) return false;
  const int resultado =
      xmlC14NExecute(doc, visivel, dados, modo, nullptr, comentarios ? 1 : 0, buffer);
  const int fechamento = xmlOutputBufferClose(buffer);
  return resultado >= 0 && fechamento >= 0 && !saida.empty();
}

bool CanonicalizarSubarvore(xmlDoc* doc, xmlNode* no, std::string& saida) {
  if (CanonicalizarDireto(doc, no, false, saida)) return true;
  // A DTD could leave entity references that a copy outside the document would lose.
  if (no == nullptr || no->type != XML_ELEMENT_NODE || xmlGetIntSubset(doc) != nullptr ||
      AncestralComAtributoXml(no))
    return Canonicalizar(doc, NaSubarvore, no, saida);
  DocPtr copia(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0")));
  xmlNode* raiz = copia ? xmlDocCopyNode(no, copia.get(), 1) : nullptr;
  if (raiz == nullptr) return Canonicalizar(doc, NaSubarvore, no, saida);
  xmlDocSetRootElement(copia.get(), raiz);
  // Every namespace in scope of the element is rendered on it in the subset: the copy declares
  // the ones it lacks (the copy itself declares those its names use).
  NsListPtr emEscopo(xmlGetNsList(doc, no));
  for (xmlNs** ns = emEscopo.get(); ns != nullptr && *ns != nullptr; ++ns) {
    if (XmlNs(*ns)) continue;
    // An undeclared default namespace (xmlns="") is left to the walk of the whole tree.
    if ((*ns)->href == nullptr || (*ns)->href[0] == '\0')
      return Canonicalizar(doc, NaSubarvore, no, saida);
    bool declarado = false;
    for (xmlNs* d = raiz->nsDef; d != nullptr && !declarado; d = d->next)
      declarado = MesmoPrefixo(d->prefix, (*ns)->prefix);
    if (!declarado && xmlNewNs(raiz, (*ns)->href, (*ns)->prefix) == nullptr)
      return Canonicalizar(doc, NaSubarvore, no, saida);
  }
  return Canonicalizar(copia.get(), nullptr, nullptr, saida);
}

}  // namespace xml
