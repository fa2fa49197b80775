// The safe libxml2 parse every layer uses: internal entities are replaced and ID attributes
// declared in the internal subset are kept; external entities and DTDs are never loaded (a
// reference to one makes the text unreadable), nothing is fetched from the network, and texts
// beyond the limits below are refused before parsing. Parsing is thread-safe once the library
// is started; a document is used by one thread at a time.
#pragma once

#include <libxml/tree.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/rtl/Handle.h"

namespace xml {

using DocXmlPtr = rtl::CHandle<xmlDoc, xmlFreeDoc>;

// A libxml2 string as a view of its bytes; empty for a null one.
inline std::string_view Nome(const xmlChar* s) {
  return s == nullptr ? std::string_view() : reinterpret_cast<const char*>(s);
}

// Limits on any XML text parsed here. A fiscal document is tens of kilobytes (a batch of fifty,
// a few megabytes); its elements carry at most three attributes and namespace declarations.
// libxml2 compares each attribute of an element with those before it, so tens of thousands on
// one element would take minutes.
constexpr size_t kTamanhoMaximoXml = 32u << 20;
constexpr size_t kAtributosPorElemento = 256;
// References to entities of an internal DTD are bounded while parsing (the text is refused
// beyond, with `limites` set): each one's replacement is appended to the text before it by a
// copy of the whole, so the bytes all references copy stay within this, or a megabyte of them
// would take minutes.
constexpr size_t kCopiaPorEntidades = size_t{1} << 28;
// Attribute declarations of an internal DTD, counted while parsing (the text is refused beyond,
// with `limites` set): libxml2 files each one's default value at a cost that grows with those
// before it, so some tens of thousands would take minutes.
constexpr size_t kDeclaracoesDeAtributos = 4096;
// Namespace declarations in scope at once (those of an element and its ancestors), counted while
// parsing (the text is refused beyond, with `limites` set): libxml2 looks each prefix up through
// all of them, so tens of thousands, nested, would make a few megabytes take minutes. An element
// at the limit of attributes may still sit below one at it.
constexpr size_t kNamespacesEmEscopo = 2 * kAtributosPorElemento;

// Empty when the text is within the limits above, else the message. One pass over the text.
std::string ConferirLimitesXml(std::string_view texto);

// Null when the text is not well-formed or passes a limit.
DocXmlPtr LerDocumentoXml(std::string_view texto);
// The same, with the limits' message in `erroLimites` (empty when the text is within them), for
// callers that report it: the text is scanned for the limits once.
DocXmlPtr LerDocumentoXml(std::string_view texto, std::string& erroLimites);

// How a text is read (the safe parse above in every case).
struct TOpcoesLeitura {
  bool manterBrancos = true;  // false: text nodes of blanks only between elements are dropped
  bool validarDTD = false;    // validate against the document's internal DTD, when it has one
};

// Why a text was not read: libxml2's error code, the line and column it stopped at (from 1) and
// its reason; `limites` when one of the limits above refused it (the reason is then their text).
struct TErroParse {
  int codigo = 0;
  int linha = 0;
  int coluna = 0;
  std::string motivo;
  bool limites = false;
};

DocXmlPtr LerDocumentoXml(std::string_view texto, const TOpcoesLeitura& opcoes, TErroParse& erro);

// Serialises a document as UTF-8 with its declaration; empty elements come out as a start and an
// end tag. A plain document (UTF-8 declaration, elements, attributes and text only) is written
// straight from the tree, byte for byte what libxml2's writer gives; others by that writer.
std::string GravarDocumentoXml(xmlDoc* doc);
// The same with libxml2's save options (XML_SAVE_*), always in UTF-8 (characters, never
// character references, whatever the document's declaration said).
std::string SerializarDocumento(xmlDoc* doc, int opcoes);

// An output buffer appending to `saida` (which must outlive it); null when none can be made.
xmlOutputBufferPtr SaidaEmString(std::string& saida);

// Process-wide library state: started on first use (no network for any entity loader, schema
// includes read from local files only), released by EncerrarLibXml2.
void IniciarLibXml2();
void EncerrarLibXml2();

}  // namespace xml
