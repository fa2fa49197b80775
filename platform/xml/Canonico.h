// Canonical XML 1.0 (inclusive, without comments) of libxml2 trees, written into byte strings.
// The tree is only read; one tree is used by one thread at a time. A subtree (NaSubarvore) of a
// plain document is written straight from the tree, byte for byte what libxml2 writes; every
// other case is canonicalised by libxml2.
#pragma once

#include <libxml/c14n.h>
#include <libxml/tree.h>

#include <string>

namespace xml {

// The canonical form of the node set the callback admits (document order). False, with `saida`
// unspecified, when libxml2 fails or nothing is admitted.
[[nodiscard]] bool Canonicalizar(xmlDoc* doc, xmlC14NIsVisibleCallback visivel, void* dados,
                                 std::string& saida);
// The same in another mode (XML_C14N_1_0, XML_C14N_EXCLUSIVE_1_0) and with comments or not.
[[nodiscard]] bool Canonicalizar(xmlDoc* doc, xmlC14NIsVisibleCallback visivel, void* dados,
                                 int modo, bool comentarios, std::string& saida);

// Whether the node (a namespace node through its element) lies in the subtree of `raiz`.
int NaSubarvore(void* raiz, xmlNode* no, xmlNode* pai);

// The canonical form of the element's subtree as a document subset. A small subtree of a large
// document (a SignedInfo) is canonicalised as a copy in a document of its own that carries the
// namespaces in scope, so that the rest of the tree is not walked; when an ancestor holds an
// xml:* attribute (inherited by the subset in this version of the canonical form) the whole
// tree is walked instead.
[[nodiscard]] bool CanonicalizarSubarvore(xmlDoc* doc, xmlNode* no, std::string& saida);

}  // namespace xml
