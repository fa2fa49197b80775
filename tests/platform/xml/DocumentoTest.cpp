#include "platform/xml/Documento.h"

#include <gtest/gtest.h>
#include <libxml/xmlsave.h>

#include <string>

#include "platform/xml/Canonico.h"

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

// A reference to an entity the document does not declare makes the text unreadable, also when
// the DOCTYPE names an external DTD or the internal one refers to a parameter entity (where
// libxml2 only warns and drops the reference, so that "x&e;y" would read "xy").
TEST(Documento, EntitiesNotDeclaredRefuseTheText) {
  const struct {
    const char* nome;
    const char* xml;
    int linha;
  } casos[] = {
      {"in text, external DTD", "<!DOCTYPE a SYSTEM \"a.dtd\">\n<a>x&e;y</a>", 2},
      {"in a value, external DTD", "<!DOCTYPE a SYSTEM \"a.dtd\">\n\n<a k=\"x&e;y\"/>", 3},
      {"public identifier", "<!DOCTYPE a PUBLIC \"-//X//DTD A//PT\" \"a.dtd\"><a>&e;</a>", 1},
      {"internal parameter entity", "<!DOCTYPE a [<!ENTITY % p \"\"> %p;]><a k=\"&e;\"/>", 1},
      {"no DTD to load", "<!DOCTYPE a [<!ELEMENT a ANY>]>\n<a>&e;</a>", 2},
  };
  for (const auto& c : casos) {
    TErroParse erro;
    EXPECT_FALSE(LerDocumentoXml(c.xml, TOpcoesLeitura{}, erro)) << c.nome;
    EXPECT_EQ(erro.codigo, XML_ERR_UNDECLARED_ENTITY) << c.nome;
    EXPECT_EQ(erro.linha, c.linha) << c.nome;
    EXPECT_NE(erro.motivo.find("'e'"), std::string::npos) << c.nome << ": " << erro.motivo;
  }
  // Declared ones are still replaced, with an external DTD named or not.
  TErroParse erro;
  DocXmlPtr doc = LerDocumentoXml(
      "<!DOCTYPE a SYSTEM \"a.dtd\" [<!ENTITY e \"E\">]><a k=\"x&e;y\">x&e;y&lt;</a>",
      TOpcoesLeitura{}, erro);
  ASSERT_TRUE(doc) << erro.motivo;
  xmlNode* raiz = xmlDocGetRootElement(doc.get());
  xmlChar* valor = xmlGetProp(raiz, reinterpret_cast<const xmlChar*>("k"));
  xmlChar* texto = xmlNodeGetContent(raiz);
  EXPECT_STREQ(reinterpret_cast<const char*>(valor), "xEy");
  EXPECT_STREQ(reinterpret_cast<const char*>(texto), "xEy<");
  xmlFree(valor);
  xmlFree(texto);
}

// References to entities are bounded while parsing by the bytes they copy: each replacement is
// appended to the text before it by a copy of the whole, so a megabyte of references, or a few
// after a long text, would take minutes. In values the replacement is not appended that way.
TEST(Limites, ReferencesToEntitiesBoundedByWhatTheyCopy) {
  auto texto = [](const std::string& entidade, const std::string& antes, size_t n,
                  const std::string& valor = "") {
    std::string xml =
        "<!DOCTYPE a [<!ENTITY e \"" + entidade + "\">]><a k=\"" + valor + "\">" + antes;
    for (size_t i = 0; i < n; ++i) xml += "&e;&lt;";
    return xml + "</a>";
  };
  std::string noValor;
  for (size_t i = 0; i < 10000; ++i) noValor += "&e;";
  const struct {
    const char* nome;
    std::string xml;
    bool aceito;
  } casos[] = {
      {"ten thousand short ones", texto("xy", "", 10000), true},
      {"as many more in a value", texto("xy", "", 10000, noValor), true},
      {"a megabyte of them", texto("xy", "", 150000), false},
      {"a few after a long text", texto("xy", std::string(4u << 20, 'z'), 100), false},
      {"long replacements", texto(std::string(999, 'x'), "", 2000), false},
  };
  for (const auto& c : casos) {
    std::string limites;
    DocXmlPtr doc = LerDocumentoXml(c.xml, limites);
    EXPECT_EQ(doc != nullptr, c.aceito) << c.nome;
    EXPECT_EQ(limites, c.aceito ? "" : "Erro: XML com referências a entidades demais") << c.nome;
  }
}

// Attribute declarations of an internal DTD are counted while parsing, whether one list holds
// them or each element has its own: tens of thousands took minutes.
TEST(Limites, AttributeDeclarationsCountedWhileParsing) {
  auto umaLista = [](size_t n) {
    std::string xml = "<!DOCTYPE a [<!ATTLIST a";
    for (size_t i = 0; i < n; ++i) xml += " k" + std::to_string(i) + " CDATA \"v\"";
    return xml + ">]><a/>";
  };
  auto umaPorElemento = [](size_t n, const char* padrao) {
    std::string xml = "<!DOCTYPE a [";
    for (size_t i = 0; i < n; ++i)
      xml += "<!ATTLIST e" + std::to_string(i) + " k CDATA " + padrao + ">";
    return xml + "]><a/>";
  };
  const std::string excesso = "Erro: DTD com mais de 4096 declarações de atributos";
  const struct {
    const char* nome;
    std::string xml;
    bool aceito;
  } casos[] = {
      {"at the limit in one list", umaLista(kDeclaracoesDeAtributos), true},
      {"one beyond in one list", umaLista(kDeclaracoesDeAtributos + 1), false},
      {"at the limit, one per element", umaPorElemento(kDeclaracoesDeAtributos, "#IMPLIED"), true},
      {"one beyond, one per element", umaPorElemento(kDeclaracoesDeAtributos + 1, "#IMPLIED"),
       false},
      {"a megabyte of them with defaults", umaPorElemento(40000, "\"v\""), false},
  };
  for (const auto& c : casos) {
    std::string limites;
    DocXmlPtr doc = LerDocumentoXml(c.xml, limites);
    EXPECT_EQ(doc != nullptr, c.aceito) << c.nome;
    EXPECT_EQ(limites, c.aceito ? "" : excesso) << c.nome;
  }
}

// Line ends read as one line feed wherever they are, CDATA sections included (long ones too,
// read in pieces); a carriage return written as a reference stays. What is digested of the text
// is then what any other reader canonicalises.
TEST(Documento, LineEndsReadAsLineFeedsInCdataToo) {
  std::string longo, longoLido;
  for (int i = 0; i < 5000; ++i) {
    longo += "ab\r\n";
    longoLido += "ab\n";
  }
  const struct {
    const char* nome;
    std::string xml;
    std::string canonico;
  } casos[] = {
      {"CDATA", "<a><![CDATA[x\ry\r\nz\n]]></a>", "<a>x\ny\nz\n</a>"},
      {"text and value", "<a k=\"1\r\n2\">x\r\ny\rz</a>", "<a k=\"1 2\">x\ny\nz</a>"},
      {"references stay", "<a>x&#13;&#10;<![CDATA[\r\n]]></a>", "<a>x&#xD;\n\n</a>"},
      {"a long CDATA with a declaration",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<a><![CDATA[" + longo + "]]></a>",
       "<a>" + longoLido + "</a>"},
  };
  for (const auto& c : casos) {
    DocXmlPtr doc = LerDocumentoXml(c.xml);
    ASSERT_TRUE(doc) << c.nome;
    std::string canonico;
    ASSERT_TRUE(Canonicalizar(doc.get(), NaSubarvore, xmlDocGetRootElement(doc.get()), canonico))
        << c.nome;
    EXPECT_EQ(canonico, c.canonico) << c.nome;
  }
}

// Namespace declarations are counted by how many are in scope at once, an element's and its
// ancestors': nested by the thousand, a few megabytes took minutes; side by side they do not add
// up.
TEST(Limites, NamespacesInScopeCountedWhileParsing) {
  // `niveis` nested elements of `porNivel` declarations each, then `folhas` elements that look a
  // prefix of the root up through all of them.
  auto texto = [](size_t niveis, size_t porNivel, size_t folhas) {
    std::string xml = "<r xmlns:q=\"urn:q\">";
    for (size_t n = 0; n < niveis; ++n) {
      xml += "<e";
      for (size_t i = 0; i < porNivel; ++i)
        xml += " xmlns:p" + std::to_string(i) + "=\"urn:" + std::to_string(n) + "\"";
      xml += ">";
    }
    for (size_t f = 0; f < folhas; ++f) xml += "<q:x q:a=\"1\" q:b=\"2\"/>";
    for (size_t n = 0; n < niveis; ++n) xml += "</e>";
    return xml + "</r>";
  };
  std::string irmaos = "<r>";
  for (int n = 0; n < 20; ++n) irmaos += texto(1, 200, 1);
  irmaos += "</r>";
  const struct {
    const char* nome;
    std::string xml;
    bool aceito;
  } casos[] = {
      {"at the limit, nested", texto(7, 73, 10), true},
      {"one beyond, nested", texto(7, 73, 10).replace(2, 0, " xmlns:z=\"urn:z\""), false},
      {"side by side", irmaos, true},
      {"thousands nested", texto(200, 200, 20000), false},
  };
  for (const auto& c : casos) {
    std::string limites;
    DocXmlPtr doc = LerDocumentoXml(c.xml, limites);
    EXPECT_EQ(doc != nullptr, c.aceito) << c.nome;
    EXPECT_EQ(limites,
              c.aceito ? "" : "Erro: XML com mais de 512 declarações de namespace em escopo")
        << c.nome;
  }
}

// A text that is not well-formed is refused with its first fatal error and where it lies; a
// prefix not declared, which alone leaves the text readable, is not taken for the reason.
TEST(Documento, RefusedWithTheFirstFatalError) {
  const struct {
    const char* nome;
    const char* xml;
    int linha;
    const char* motivo;
  } casos[] = {
      {"mismatched end tag", "<a>\n<b>\n</c></a>", 3, "Opening and ending tag mismatch"},
      {"undeclared prefix before it", "<p:a>\n<b>\n</c></p:a>", 3,
       "Opening and ending tag mismatch"},
      {"unclosed, undeclared prefix", "<p:a>\n<b>", 2, "Premature end of data"},
      {"undefined entity after a prefix", "<a><p:b/>\n&x;</a>", 2, "Entity 'x' not defined"},
      {"empty", "", 1, "Document is empty"},
  };
  for (const auto& c : casos) {
    TErroParse erro;
    EXPECT_FALSE(LerDocumentoXml(c.xml, TOpcoesLeitura{}, erro)) << c.nome;
    EXPECT_EQ(erro.linha, c.linha) << c.nome << ": " << erro.motivo;
    EXPECT_EQ(erro.motivo.rfind(c.motivo, 0), 0u) << c.nome << ": " << erro.motivo;
  }
  TErroParse erro;
  EXPECT_TRUE(LerDocumentoXml("<p:a/>", TOpcoesLeitura{}, erro));
}

}  // namespace
}  // namespace xml
