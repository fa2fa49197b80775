/*
 * Compares the canonicaliser's output with libxml2's own for small documents held as literals. The
 * reference result comes from Canonicalizar with a wrapper callback, which keeps libxml2 doing the
 * walk; the results under test come from CanonicalizarSubarvore and from Canonicalizar with
 * NaSubarvore itself. Two helpers pick the nodes: one finds a single named element, the other
 * lists all elements below a root. The nodes belong to the parsed document, so it has to stay
 * alive until the comparisons on it are done.
 */
#include "platform/xml/Canonico.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/xml/Documento.h"

namespace xml {
namespace {

// Searches depth first through the node, its descendants and its following siblings, and returns
// null when nothing matches. The comparison uses the local name alone, because libxml2 keeps the
// prefix in the node's namespace: "SignedInfo" also finds ds:SignedInfo.
xmlNode* Primeiro(xmlNode* no, const std::string& nome) {
  for (; no != nullptr; no = no->next) {
    if (no->type == XML_ELEMENT_NODE && nome == reinterpret_cast<const char*>(no->name)) return no;
    // Going down before moving to the next sibling makes the result the first match in document
    // order.
    if (xmlNode* achado = Primeiro(no->children, nome)) return achado;
  }
  return nullptr;
}

// libxml2's own canonicalisation of a subtree: a callback other than NaSubarvore is never
// written straight from the tree.
int NaSubarvorePelaLibXml2(void* raiz, xmlNode* no, xmlNode* pai) {
  // The answer for each node is the same as NaSubarvore's, so a difference in the output can come
  // only from the way it was written, not from which nodes were chosen.
  return NaSubarvore(raiz, no, pai);
}

// Lists elements in document order, each parent before its children; a null start gives an empty
// list. Following siblings of the start are visited too, so a comment after the root is met here
// and skipped.
std::vector<xmlNode*> Elementos(xmlNode* no) {
  std::vector<xmlNode*> todos;
  for (; no != nullptr; no = no->next) {
    if (no->type != XML_ELEMENT_NODE) continue;
    todos.push_back(no);
    for (xmlNode* f : Elementos(no->children)) todos.push_back(f);
  }
  return todos;
}

// The shortcut for small subtrees must give exactly what libxml2 gives when it walks the whole
// tree, whatever the namespaces in scope, and fall back where a copy would differ.
TEST(Canonico, SubtreeEqualsTheWalkOfTheWholeTree) {
  // The target named in alvo usually lies below the declarations that matter to it. In the
  // shadowed case the target is p:c, for which p means urn:2 from its parent and no longer urn:1
  // from the root.
  const struct {
    const char* nome;
    const char* xml;
    const char* alvo;
  } casos[] = {
      {"default namespaces",
       R"(<CTe xmlns="urn:cte"><inf Id="a">x</inf><Signature xmlns="urn:ds"><SignedInfo>)"
       R"(<Reference URI="#a"><DigestValue>q</DigestValue></Reference></SignedInfo></Signature>)"
       R"(</CTe>)",
       "SignedInfo"},
      {"prefixes in scope, unused ones too",
       R"(<c:CTe xmlns:c="urn:cte" xmlns:xsi="urn:xsi" xmlns="urn:d"><ds:Signature )"
       R"(xmlns:ds="urn:ds"><ds:SignedInfo a="1" xsi:b="2"><ds:R/><x:y xmlns:x="urn:x"/>)"
       R"(</ds:SignedInfo></ds:Signature></c:CTe>)",
       "SignedInfo"},
      {"a prefix shadowed below",
       R"(<a xmlns:p="urn:1"><b xmlns:p="urn:2"><p:c><p:d/></p:c></b></a>)", "c"},
      {"xml:lang on an ancestor", R"(<a xml:lang="pt"><b><c>t</c></b></a>)", "b"},
      {"default namespace undeclared", R"(<a xmlns="urn:1"><b xmlns=""><c/></b></a>)", "b"},
      {"no namespace at all", R"(<a><b k="v &amp; w">&#x20AC; &lt;</b></a>)", "b"},
      {"entities of an internal DTD", R"(<!DOCTYPE a [<!ENTITY e "texto">]><a><b>&e;</b></a>)",
       "b"},
      {"the root itself", R"(<a xmlns:z="urn:z"><b/></a>)", "a"},
  };
  for (const auto& c : casos) {
    DocXmlPtr doc = LerDocumentoXml(c.xml);
    ASSERT_TRUE(doc) << c.nome;
    xmlNode* alvo = Primeiro(xmlDocGetRootElement(doc.get()), c.alvo);
    ASSERT_NE(alvo, nullptr) << c.nome;
    std::string esperado, obtido;
    // Both calls must succeed here, unlike in the next test, where a failure is acceptable if both
    // sides fail.
    ASSERT_TRUE(Canonicalizar(doc.get(), NaSubarvorePelaLibXml2, alvo, esperado)) << c.nome;
    ASSERT_TRUE(CanonicalizarSubarvore(doc.get(), alvo, obtido)) << c.nome;
    EXPECT_EQ(obtido, esperado) << c.nome;
  }
}

// Plain trees are written straight from the tree: for every element of each document, the result
// (or the failure) must be libxml2's, byte for byte, both through the callback and for subtrees.
TEST(Canonico, WrittenFromTheTreeEqualsLibXml2) {
  // No target is named in these rows, since the loop below tries each element of the document in
  // turn.
  const struct {
    const char* nome;
    const char* xml;
  } casos[] = {
      {"escapes in text and values",
       "<a k='&quot;&lt;&gt;&amp;&#9;&#10;&#13;' j=\"'\">&amp;&lt;&gt;&#13;\"'\u00e9\u20ac"
       "<![CDATA[<&>\r]]><!-- c --><b/></a>"},
      {"attribute order", R"(<a xmlns:z="urn:a" xmlns:b="urn:b" b:x="1" z:y="2" z:a="3" c="4" )"
                          R"(B="5" xml:lang="pt"><c b:x="" x=""/></a>)"},
      {"two prefixes of one namespace URI",
       R"(<a xmlns:p="urn:u" xmlns:q="urn:u" q:x="1" p:x="2"><b p:y="1" q:y="2"/></a>)"},
      {"declarations repeated, changed and undone",
       R"(<a xmlns="http://h.example/a" xmlns:p="urn:p"><b xmlns="http://h.example/a" )"
       R"(xmlns:p="urn:p2"><c xmlns=""><d xmlns=""/><e xmlns="urn:e"/></c></b></a>)"},
      {"undeclared default with none in scope", R"(<a><b xmlns=""><c/></b></a>)"},
      {"namespace URIs of every accepted form",
       R"(<a xmlns:h="https://x-y.example:8080/p/q_r~s.t#f" xmlns:u="urn:oasis:names:x.y">)"
       R"(<h:b u:c="1"/></a>)"},
      {"relative namespace URI elsewhere in the document",
       R"(<r><a xmlns:p="urn:p"><b/></a><z xmlns:q="rel/ative"/></r>)"},
      {"namespace URIs written by libxml2 as they stand",
       R"(<a xmlns:p="http://h/a?b=1&amp;c" xmlns:q="file:///x" xmlns:s="urn:x%20y"><b/></a>)"},
      {"instruction inside", R"(<a><?pi data?><b>t</b></a>)"},
      {"entity of an internal DTD",
       R"(<!DOCTYPE a [<!ENTITY e "x&#38;#60;y">]><a k="&e;">&e;</a>)"},
      {"comments around the root", R"(<!--x--><a><b/></a><!--y-->)"},
      {"empty and nested", R"(<a><b/><c><d/></c>  <e>  </e></a>)"},
  };
  for (const auto& c : casos) {
    DocXmlPtr doc = LerDocumentoXml(c.xml);
    ASSERT_TRUE(doc) << c.nome;
    for (xmlNode* alvo : Elementos(xmlDocGetRootElement(doc.get()))) {
      // The label joins the case and the element name, as in "empty and nested / d", to tell apart
      // the many comparisons made under one row.
      const std::string onde =
          std::string(c.nome) + " / " + reinterpret_cast<const char*>(alvo->name);
      // Fresh strings for each element keep the output of one target from reaching the comparison
      // of the next.
      std::string esperado, obtido, subarvore;
      const bool feito = Canonicalizar(doc.get(), NaSubarvorePelaLibXml2, alvo, esperado);
      // Agreement covers the verdict as well as the bytes: where libxml2 refuses to canonicalise,
      // the direct writer must refuse too.
      EXPECT_EQ(Canonicalizar(doc.get(), NaSubarvore, alvo, obtido), feito) << onde;
      // After a refusal there is no reference text, so neither the bytes nor the subtree function
      // are checked for this element.
      if (!feito) continue;
      EXPECT_EQ(obtido, esperado) << onde;
      ASSERT_TRUE(CanonicalizarSubarvore(doc.get(), alvo, subarvore)) << onde;
      EXPECT_EQ(subarvore, esperado) << onde;
    }
  }
}

}  // namespace
}  // namespace xml
