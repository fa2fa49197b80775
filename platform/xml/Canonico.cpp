#include "platform/xml/Canonico.h"

#include <cstring>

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
  saida.clear();
  xmlOutputBufferPtr buffer = SaidaEmString(saida);
  if (buffer == nullptr) return false;
  const int resultado =
      xmlC14NExecute(doc, visivel, dados, modo, nullptr, comentarios ? 1 : 0, buffer);
  const int fechamento = xmlOutputBufferClose(buffer);
  return resultado >= 0 && fechamento >= 0 && !saida.empty();
}

bool CanonicalizarSubarvore(xmlDoc* doc, xmlNode* no, std::string& saida) {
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
