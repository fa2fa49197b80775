#include "platform/xml/Canonico.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/xml/Documento.h"

namespace xml {
namespace {

xmlNode* Primeiro(xmlNode* no, const std::string& nome) {
  for (; no != nullptr; no = no->next) {
    if (no->type == XML_ELEMENT_NODE && nome == reinterpret_cast<const char*>(no->name)) return no;
    if (xmlNode* achado = Primeiro(no->children, nome)) return achado;
  }
  return nullptr;
}

// The shortcut for small subtrees must give exactly what libxml2 gives when it walks the whole
// tree, whatever the namespaces in scope, and fall back where a copy would differ.
TEST(Canonico, SubtreeEqualsTheWalkOfTheWholeTree) {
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
    ASSERT_TRUE(Canonicalizar(doc.get(), NaSubarvore, alvo, esperado)) << c.nome;
    ASSERT_TRUE(CanonicalizarSubarvore(doc.get(), alvo, obtido)) << c.nome;
    EXPECT_EQ(obtido, esperado) << c.nome;
  }
}

}  // namespace
}  // namespace xml
