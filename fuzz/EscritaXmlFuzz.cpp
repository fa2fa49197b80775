// libFuzzer target of the XML written straight from the tree, against libxml2 writing the same
// tree: for every element of a hostile document (up to a bound), the canonical form or its
// failure must be exactly libxml2's own walk of the whole tree, and the shortcut for subtrees must
// agree with it when that walk succeeds; the serialised document must be libxml2's, byte for byte.
#include <libxml/c14n.h>
#include <libxml/tree.h>
#include <libxml/xmlsave.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/xml/Canonico.h"
#include "platform/xml/Documento.h"

namespace {

constexpr int kElementosMaximos = 64;

void Silencio(void*, const char*, ...) {}

// Any callback other than NaSubarvore itself takes libxml2's path.
int PelaLibXml2(void* raiz, xmlNode* no, xmlNode* pai) {
  return xml::NaSubarvore(raiz, no, pai);
}

void Conferir(xmlDoc* doc, xmlNode* alvo) {
  std::string esperado, obtido, subarvore;
  const bool feito = xml::Canonicalizar(doc, PelaLibXml2, alvo, esperado);
  if (xml::Canonicalizar(doc, xml::NaSubarvore, alvo, obtido) != feito) std::abort();
  if (feito && obtido != esperado) std::abort();
  if (feito && (!xml::CanonicalizarSubarvore(doc, alvo, subarvore) || subarvore != esperado))
    std::abort();
}

int Acrescentar(void* saida, const char* bytes, int n) {
  static_cast<std::string*>(saida)->append(bytes, static_cast<size_t>(n));
  return n;
}

int Fechar(void*) {
  return 0;
}

void ConferirGravacao(xmlDoc* doc) {
  std::string esperado;
  xmlSaveCtxtPtr save = xmlSaveToIO(Acrescentar, Fechar, &esperado, nullptr, XML_SAVE_NO_EMPTY);
  if (save == nullptr) return;
  xmlSaveDoc(save, doc);
  xmlSaveClose(save);
  if (xml::GravarDocumentoXml(doc) != esperado) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool iniciado = [] {
    xml::IniciarLibXml2();
    xmlSetGenericErrorFunc(nullptr, Silencio);
    return true;
  }();
  (void)iniciado;
  xml::DocXmlPtr doc =
      xml::LerDocumentoXml(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!doc) return 0;
  ConferirGravacao(doc.get());
  xmlNode* raiz = xmlDocGetRootElement(doc.get());
  int vistos = 0;
  for (xmlNode* no = raiz; no != nullptr && vistos < kElementosMaximos;) {
    if (no->type == XML_ELEMENT_NODE) {
      Conferir(doc.get(), no);
      ++vistos;
      if (no->children != nullptr) {
        no = no->children;
        continue;
      }
    }
    while (no != nullptr && no != raiz && no->next == nullptr) no = no->parent;
    no = (no == nullptr || no == raiz) ? nullptr : no->next;
  }
  return 0;
}
