// XML handled as text, the way the fiscal services read their answers without a document tree:
// tag contents, text between markers, entities and the UTF-8 declaration.
// Texts are UTF-8. "UTF-8 carried in text" is, here, simply the UTF-8 bytes of the document.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace fiscal {

// Content of the first element named `tag`, compared case-insensitively, also when written with
// the prefix "ns2:". The opening search also takes a longer name that begins with `tag` and an
// opening tag with attributes. Empty when the element is missing, not closed, or closed before
// it opens.
std::string LerConteudoTag(std::string_view xml, std::string_view tag);

// The first non-empty trimmed LerConteudoTag result, trying the names in order.
std::string LerPrimeiraTagPreenchida(const std::vector<std::string>& tags, std::string_view xml);

// Text between the first "<tag>" (exact, no attributes) and the next "</tag>"; everything after
// the opening tag when it is never closed; empty without the opening tag.
std::string ExtrairConteudoTag(std::string_view xml, std::string_view tag, bool ignoreCase = false);

// Without markers: the text after the first `start` up to the first `end` that follows it.
// With markers: from the first `start` through the first `end` found from that point on.
// Empty when either marker is missing.
std::string TextoEntre(std::string_view text, std::string_view start, std::string_view end,
                       bool includeMarkers = false);

// Decode: the byte string read as UTF-8 (`isUtf8`) or in the code page, with the named entities
// of the fiscal texts expanded once ("&amp;" last). Encode: the byte string read in the code
// page, with & < > " ' escaped. Other entities and references are left as they are.
std::string TratarEntidadesXML(std::string_view bytes, bool decode = true, bool isUtf8 = true);

// Every occurrence of `pattern` replaced; the text unchanged without one.
std::string TrocarSeExistir(std::string_view text, std::string_view pattern,
                            std::string_view replacement);

// True when the first 50 characters, lower-cased, hold encoding="utf-8" written exactly so.
bool DeclaraUTF8(std::string_view xml);

// The text unchanged when DeclaraUTF8; otherwise the text behind the declaration
// <?xml version="1.0" encoding="UTF-8"?>, which replaces a declaration already at its start.
std::string GarantirXMLUTF8(std::string_view xml);

// When DeclaraUTF8: the bytes decoded as UTF-8 (the code page for invalid ones) and the
// declaration removed; otherwise unchanged.
std::string XMLUTF8ParaTexto(std::string_view xml);

// The bytes of an XML document as text, decoded once: in the encoding its declaration names
// (UTF-8, else the code page) or, without one, as UTF-8 when they are valid UTF-8 and in the code
// page otherwise, as old systems wrote their files. A byte-order mark goes, and a declaration of
// another encoding becomes <?xml version="1.0" encoding="UTF-8"?>. Text that already is UTF-8 with
// a UTF-8 declaration or none comes back unchanged, so decoding it again changes nothing.
std::string TextoDoXML(std::string_view bytes);

// From the first "<?" through the first "?>" after it; empty when either is missing.
std::string ExtrairDeclaracaoXML(std::string_view xml);

// The text without the first occurrence of its declaration.
std::string XMLSemDeclaracao(std::string_view xml);

// The text with the blanks (spaces, tabs, line ends) in front of the '>' of every start and end
// tag removed: "<xNome >", "</CTe\n>" and "<infCte Id=\"x\" >" become "<xNome>", "</CTe>" and
// "<infCte Id=\"x\">", the forms the tag reader searches for. Comments, CDATA sections,
// processing instructions, quoted attribute values and text are left as they stand, so the
// text's meaning (and canonical form) is unchanged. A tag never closed is kept as it is.
std::string SemBrancosNoFimDasTags(std::string_view xml);

// The text without its comments ("<!-- ... -->", to the end of the text when one is never
// closed): a comment is no content, while the tag reader would find the elements written inside
// one (an element another system commented out) as the document's. Each CDATA section (to the
// end of the text when never closed) is written as the text it holds, with "&", "<" and ">"
// escaped: the same value to an XML reader (and the same canonical form), while markup inside it
// ("<cStat>100</cStat>" in a reason's text) is no element to the tag reader. With
// `cdataComoTexto` false, CDATA sections stay as they stand. Processing instructions are kept as
// they stand, so the same characters inside them stay.
std::string SemComentariosXML(std::string_view xml, bool cdataComoTexto = true);

// The value of the attribute `nome` of a start tag, as written (its references kept), from the
// text of the tag after its name (its '>' and what follows may come along): in either kind of
// quotes, blanks allowed around the "=", in any place among the others. Empty when the tag has
// none before its end.
std::string AtributoDaTag(std::string_view tag, std::string_view nome);

// The text with the characters inside every CDATA section (to the end of the text when one is
// never closed) made blanks, its markers kept: as long as the text, so that a position found in
// it cuts the text as it stands, while markup a section holds as text ("</retConsSitCTe>" in a
// reason) is no tag to a search. Comments are taken as they stand: leave them out first.
std::string SemMarcacaoEmCDATA(std::string_view xml);

// Whether a start tag (its text from "<" up to, not including, its ">") declares the namespace
// prefix `prefixo` ("xmlns:ns2", blanks allowed around "="); with an empty prefix, whether it
// declares the default namespace.
bool DeclaraPrefixo(std::string_view tag, std::string_view prefixo);

// A tag of an element found by its local name, written under a namespace prefix ("<ns2:CTe",
// "</cte:CTe>", as other systems write them) or not.
struct TagDeElemento {
  size_t pos = std::string_view::npos;  // of its '<'; npos when there is none
  size_t tamanho = 0;  // an end tag's whole length ("</ns2:CTe >"); a start tag's up to its name
  std::string_view prefixo;  // without its ':'; empty when unprefixed

  bool Achada() const { return pos != std::string_view::npos; }
  // The name as written ("ns2:CTe").
  std::string NomeQualificado(std::string_view nome) const {
    return prefixo.empty() ? std::string(nome) : std::string(prefixo) + ":" + std::string(nome);
  }
};

// The first start tag of the element `nome` from `de`: "<nome" or "<p:nome" followed by a blank,
// "/" or ">" (so "<CTe" is no tag of "CTeOS", nor "<ns2:xCTe" of "CTe").
TagDeElemento InicioDeElemento(std::string_view texto, std::string_view nome, size_t de = 0);

// The first end tag of the element `nome` from `de`, under any prefix or none, blanks allowed in
// front of its '>' ("</CTe >", "</ns2:CTe\r\n>").
TagDeElemento FimDeElemento(std::string_view texto, std::string_view nome, size_t de = 0);

// The first end tag of the element written `qualificado` ("CTe", "ns2:CTe") from `de`, blanks
// allowed in front of its '>'.
TagDeElemento FimDeElementoQualificado(std::string_view texto, std::string_view qualificado,
                                       size_t de = 0);

// An element cut out of a text written under a namespace prefix ("<ns2:protCTe ...>") whose
// declaration stayed on an ancestor, with the prefix declared on the element itself, bound to
// `ns`. Returned as it is when unprefixed or when it declares its prefix already.
std::string ElementoComPrefixoDeclarado(const std::string& elemento, std::string_view ns);

// The declarations (" xmlns:p=\"uri\"", as `antes` writes them) of the namespace prefixes that
// the element's tags and attributes use but the element declares nowhere, taken from the last
// declaration of each in `antes` (the text in front of the element: its envelope's start tag,
// where some serialisers declare every namespace of the document). Empty when none is missing.
// An element cut out of its envelope keeps with them the namespaces it had in scope, and so its
// meaning and its canonical form.
std::string DeclaracoesHerdadas(std::string_view elemento, std::string_view antes);

}  // namespace fiscal
