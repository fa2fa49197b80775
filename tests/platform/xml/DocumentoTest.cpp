#include "platform/xml/Documento.h"

#include <gtest/gtest.h>
#include <libxml/xmlsave.h>

#include <string>

namespace xml {
namespace {

int Acrescentar(void* saida, const char* bytes, int n) {
  static_cast<std::string*>(saida)->append(bytes, static_cast<size_t>(n));
  return n;
}

int Fechar(void*) {
  return 0;
}

// libxml2's own writer, as the signers have always called it.
std::string PelaLibXml2(xmlDoc* doc) {
  std::string saida;
  xmlSaveCtxtPtr save = xmlSaveToIO(Acrescentar, Fechar, &saida, nullptr, XML_SAVE_NO_EMPTY);
  EXPECT_NE(save, nullptr);
  if (save == nullptr) return "";
  xmlSaveDoc(save, doc);
  xmlSaveClose(save);
  return saida;
}

// Plain documents are written straight from the tree: the text must be libxml2's, byte for byte,
// and every other kind of document is still written by libxml2.
TEST(Documento, WrittenFromTheTreeEqualsLibXml2) {
  const struct {
    const char* nome;
    const char* xml;
  } casos[] = {
      {"signed document shape",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><CTe xmlns=\"http://a/cte\"><infCte "
       "versao=\"3.00\" Id=\"CTe1\"><x>S\xC3\xA3o</x><y/></infCte><Signature "
       "xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo><R URI=\"#CTe1\"></R>"
       "</SignedInfo></Signature></CTe>"},
      {"escapes in text and values",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a k='&quot;&lt;&gt;&amp;&#9;&#10;&#13;\xE2\x82"
       "\xAC' j=\"'\">&amp;&lt;&gt;&#13;&#9;&#10;\"'\xC3\xA9</a>"},
      {"prefixes, namespaced attributes and a redeclared xml-free namespace",
       "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?><p:a xmlns:p=\"urn:p\" "
       "xmlns:q='x&amp;&lt;y' q:k=\"1\" xml:lang=\"pt\"><p:b xmlns=\"\"/><c xmlns='it\"s'/></p:a>"},
      {"standalone no, version 1.1",
       "<?xml version=\"1.1\" encoding=\"UTF8\" standalone=\"no\"?><a>\n  <b> </b>\n</a>"},
      {"no declaration", "<a>\xC3\xA9</a>"},
      {"declaration without encoding", "<?xml version=\"1.0\"?><a>\xC3\xA9</a>"},
      {"another encoding", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xE9</a>"},
      {"comment, instruction and CDATA",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><!--c--><a><?p d?><![CDATA[<]]></a>"},
      {"internal DTD",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><!DOCTYPE a [<!ENTITY e \"v\">]><a k=\"&e;\">"
       "&e;</a>"},
  };
  for (const auto& c : casos) {
    DocXmlPtr doc = LerDocumentoXml(c.xml);
    ASSERT_TRUE(doc) << c.nome;
    EXPECT_EQ(GravarDocumentoXml(doc.get()), PelaLibXml2(doc.get())) << c.nome;
  }
}

}  // namespace
}  // namespace xml
