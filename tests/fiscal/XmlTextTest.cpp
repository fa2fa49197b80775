/*
 * Checks the text-level XML helpers: reading tag content, expanding and escaping entities,
 * handling the declaration and encoding, and locating elements and namespace declarations. The
 * cases are tables of literal strings, many of them malformed on purpose, because the helpers
 * search text and must give a defined result without a parser. Bytes written as \x escapes stand
 * for code page input, and the expected strings are UTF-8. The declaration tests build on each
 * other: DeclaraUTF8 decides whether GarantirXMLUTF8 may return its input as it is, and xmllint
 * then confirms the outcome independently.
 */
#include "fiscal/XmlText.h"

#include <gtest/gtest.h>

#include "tests/fiscal/TestFiles.h"

namespace fiscal {
namespace {

// Matching ignores case, accented letters included, and skips a namespace prefix and attributes. A
// missing, unclosed or empty tag gives an empty string, so a caller cannot tell these apart. The
// last row is empty despite a complete element because the first closing tag in the text is the
// one used.
TEST(XmlText, ReadsTagContent) {
  const struct {
    std::string xml;
    std::string tag;
    std::string content;
  } cases[] = {
      {"<retConsStatServ><tpAmb>2</tpAmb><cStat>107</cStat></retConsStatServ>", "cStat", "107"},
      {"<ret><cstat>107</cstat></ret>", "cStat", "107"},
      {"<ns2:retorno><ns2:cStat>100</ns2:cStat></ns2:retorno>", "cStat", "100"},
      {"<NS2:CSTAT>100</NS2:CSTAT>", "cstat", "100"},
      {"<xMotivo lang=\"pt\">Rejeição: Ação</xMotivo>", "XMOTIVO", "Rejeição: Ação"},
      {"<situação>Ativa</situação>", "SITUAÇÃO", "Ativa"},
      {"<a><cStat></cStat></a>", "cStat", ""},
      {"<a><tpAmb>2</tpAmb></a>", "cStat", ""},
      {"<a><cStat>107</a>", "cStat", ""},  // never closed
      {"<a>ok</a>", "", ""},
      // A closing tag before the opening one gives nothing rather than a cut of negative length.
      {"<x></cStat><cStat>1", "cStat", ""},
      {"</cStat><cStat>1</cStat>", "cStat", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(LerConteudoTag(c.xml, c.tag), c.content) << c.xml << " / " << c.tag;
}

// Content made only of blanks or line breaks counts as unfilled, so docZip and retorno are passed
// over, and the value found is trimmed: " 138 " becomes "138".
TEST(XmlText, FirstFilledTag) {
  const std::string xml = "<r><docZip>  </docZip><retorno>\n</retorno><cStat> 138 </cStat></r>";
  EXPECT_EQ(LerPrimeiraTagPreenchida({"docZip", "retorno", "cStat", "xMotivo"}, xml), "138");
  EXPECT_EQ(LerPrimeiraTagPreenchida({"docZip", "xMotivo"}, xml), "");
  EXPECT_EQ(LerPrimeiraTagPreenchida({}, xml), "");
}

// ExtrairConteudoTag is stricter than LerConteudoTag about the opening tag, which must have no
// attributes and matches in any case only when ignoreCase is set. It is looser about the end:
// without a closing tag it returns everything up to the end of the text.
TEST(XmlText, ExtractsExactTagAndTextBetweenMarkers) {
  const struct {
    std::string xml;
    std::string tag;
    bool ignoreCase;
    std::string content;
  } tags[] = {
      {"<a><b>1</b><b>2</b></a>", "b", false, "1"},
      {"<a><b>resto até o fim", "b", false, "resto até o fim"},
      {"<a><b x=\"1\">1</b></a>", "b", false, ""},  // attributes are not taken
      {"<A><CSTAT>1</cstat></A>", "cStat", true, "1"},
      {"<A><CSTAT>1</cstat></A>", "cStat", false, ""},
  };
  for (const auto& c : tags)
    EXPECT_EQ(ExtrairConteudoTag(c.xml, c.tag, c.ignoreCase), c.content) << c.xml;

  // With include set the markers are part of the result. If either marker is missing the result is
  // empty, unlike the unclosed tag above.
  const struct {
    std::string text, start, end;
    bool include;
    std::string result;
  } between[] = {
      {"x[um]y[dois]", "[", "]", false, "um"},
      {"x[um]y[dois]", "[", "]", true, "[um]"},
      {"]antes[depois]", "[", "]", false, "depois"},  // the end must follow the start
      {"x[sem fim", "[", "]", false, ""},
      {"sem início]", "[", "]", false, ""},
      {"<Id>CTe123</Id>", "<Id>", "</Id>", false, "CTe123"},
  };
  for (const auto& c : between)
    EXPECT_EQ(TextoEntre(c.text, c.start, c.end, c.include), c.result) << c.text;
}

TEST(XmlText, EntitiesAreExpandedAndEscapedOnce) {
  // Decoding is a single pass: &amp;lt; becomes &lt; and is not expanded again to <. With isUtf8
  // false the bytes are first read through the code page, so \xE7\xE3 comes out as çã.
  const struct {
    std::string in;
    bool isUtf8;
    std::string out;
  } decode[] = {
      {"&amp;lt;", true, "&lt;"},
      {"&lt;a&gt; &quot;x&quot; &#39;y&apos;", true, "<a> \"x\" 'y'"},
      {"&ccedil;&atilde;o &Eacute; &uuml; &Ocirc;", true, "ção É ü Ô"},
      {"&nbsp; &#231; &amp;amp;", true, "&nbsp; &#231; &amp;"},  // others stay as they are
      {"a\xE7\xE3o &amp; b", false, "ação & b"},
  };
  for (const auto& c : decode) EXPECT_EQ(TratarEntidadesXML(c.in, true, c.isUtf8), c.out) << c.in;

  EXPECT_EQ(TratarEntidadesXML("a & b < c > \"d\" 'e'", false),
            "a &amp; b &lt; c &gt; &quot;d&quot; &#39;e&#39;");
  // Encoding does not recognise entities already present, so escaping a text twice changes it
  // twice.
  EXPECT_EQ(TratarEntidadesXML("&lt;", false), "&amp;lt;");
  EXPECT_EQ(TratarEntidadesXML("Jo\xE3o", false), "João");  // encoding reads the code page
  // Encoding followed by decoding must return the same text, now in UTF-8, with the literal &amp;
  // intact. That works only because each direction handles an ampersand once.
  const std::string ansi = "<p a='1'>\"A\xE7\xE3o\" & &amp;</p>";
  EXPECT_EQ(TratarEntidadesXML(TratarEntidadesXML(ansi, false), true, true),
            "<p a='1'>\"Ação\" & &amp;</p>");

  EXPECT_EQ(TrocarSeExistir("a-b-c", "-", "+"), "a+b+c");
  EXPECT_EQ(TrocarSeExistir("abc", "-", "+"), "abc");
}

TEST(XmlText, RecognisesTheUtf8Declaration) {
  // Only encoding="utf-8" in double quotes, without blanks around the equals sign and in any case,
  // is recognised, and it must end within the first 50 characters. The attribute has 16
  // characters, so 30 letters before it make 46 and pass, while 35 blanks make 51 and fail.
  const struct {
    std::string xml;
    bool declares;
  } cases[] = {
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><a/>", true},
      {"<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"no\"?><a/>", true},
      {"<?xml version=\"1.0\" encoding='utf-8'?><a/>", false},
      {"<?xml version=\"1.0\" encoding = \"utf-8\"?><a/>", false},
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a/>", false},
      {"<a/>", false},
      // Counted in characters: 30 two-byte letters and the attribute fit in 50.
      {"ééééééééééééééééééééééééééééééencoding=\"utf-8\"", true},
      {std::string(35, ' ') + "encoding=\"utf-8\"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(DeclaraUTF8(c.xml), c.declares) << c.xml;
}

// Input that DeclaraUTF8 accepts comes back untouched. Otherwise a byte order mark, leading blanks
// and any old declaration are dropped and one standard declaration is put in front; a line break
// after the old declaration stays. The xml-stylesheet row must keep its instruction, which begins
// with the same letters but is no declaration.
TEST(XmlText, EnsuredUtf8DeclarationIsAlwaysWellFormed) {
  const std::string decl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
  const struct {
    std::string xml;
    std::string body;  // what must follow the single UTF-8 declaration
  } cases[] = {
      {decl + "<a>ção</a>", "<a>ção</a>"},
      {"<?xml version=\"1.0\" encoding=\"Utf-8\"?><a>ção</a>", "<a>ção</a>"},
      {"<?xml version=\"1.0\" encoding='utf-8'?><a>ção</a>", "<a>ção</a>"},
      {"<?xml version=\"1.0\" encoding = \"UTF-8\" ?>\n<a>ção</a>", "\n<a>ção</a>"},
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>ção</a>", "<a>ção</a>"},
      {"<?xml version='1.0' standalone='yes'?><a>ção</a>", "<a>ção</a>"},
      {"<?xml version=\"1.0\"?><a>ção</a>", "<a>ção</a>"},
      {"  \r\n<?xml version=\"1.0\" encoding='UTF-8'?><a>ção</a>", "<a>ção</a>"},
      {"\xEF\xBB\xBF<?xml version='1.0' encoding='utf-8'?><a>ção</a>", "<a>ção</a>"},
      {"\xEF\xBB\xBF<a>ção</a>", "<a>ção</a>"},
      {"<a>ção</a>", "<a>ção</a>"},
      {"<?xml-stylesheet type=\"text/xsl\" href=\"d.xsl\"?><a>ção</a>",
       "<?xml-stylesheet type=\"text/xsl\" href=\"d.xsl\"?><a>ção</a>"},
  };
  test::ScratchDir dir;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xml);
    const std::string out = GarantirXMLUTF8(c.xml);
    // Rows accepted here never use body; the branch follows the function's own rule, so the table
    // need not say which rows are unchanged.
    if (DeclaraUTF8(c.xml)) {
      EXPECT_EQ(out, c.xml);
    } else {
      EXPECT_EQ(out, decl + c.body);
    }
    // The counter gives each case its own file name.
    const std::string file = dir / ("doc" + std::to_string(n++) + ".xml");
    test::WriteBytes(file, out);
    std::string report;
    EXPECT_EQ(test::RunCommand("xmllint --noout " + test::Quote(file), &report), 0) << report;
    // Reading the element back shows that the declared encoding matches the bytes, which being
    // well formed alone would not prove. The line break is added by xmllint.
    EXPECT_EQ(test::RunCommand("xmllint --xpath 'string(/a)' " + test::Quote(file), &report), 0);
    EXPECT_EQ(report, "ção\n");
  }
}

// The first <?...?> counts as the declaration wherever it stands, even after an element, and only
// that one is removed. Without a closing ?> nothing is taken, and in <?> one question mark cannot
// serve both ends.
TEST(XmlText, DeclarationIsFoundAndRemoved) {
  const struct {
    std::string xml;
    std::string declaration;
    std::string without;
  } cases[] = {
      {"<?xml version=\"1.0\"?><a/>", "<?xml version=\"1.0\"?>", "<a/>"},
      {"<a/><?pi x?><?pi y?>", "<?pi x?>", "<a/><?pi y?>"},
      {"<a/>", "", "<a/>"},
      {"<?xml version=\"1.0\"<a/>", "", "<?xml version=\"1.0\"<a/>"},
      {"<?>", "", "<?>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExtrairDeclaracaoXML(c.xml), c.declaration) << c.xml;
    EXPECT_EQ(XMLSemDeclaracao(c.xml), c.without) << c.xml;
  }

  // The declaration is removed only when it names UTF-8; the last call shows one without an
  // encoding staying in place.
  EXPECT_EQ(XMLUTF8ParaTexto("<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>ção</a>"), "<a>ção</a>");
  // Bytes that are not UTF-8 despite the declaration are read through the code page.
  EXPECT_EQ(XMLUTF8ParaTexto("<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>\xE7\xE3o</a>"),
            "<a>ção</a>");
  EXPECT_EQ(XMLUTF8ParaTexto("<?xml version=\"1.0\"?><a>ção</a>"),
            "<?xml version=\"1.0\"?><a>ção</a>");
}

// Decoded once, by the declaration or, without one, by whether the bytes are valid UTF-8; text
// that already is UTF-8 comes back as it was.
TEST(XmlText, DocumentBytesAreDecodedOnce) {
  const std::string utf8 = "<a>BRASÍLIA Nº € \xF0\x9D\x84\x9E</a>";
  // The byte \x80 is the euro sign in windows-1252 but a control character in ISO-8859-1, so the
  // row declared ISO-8859-1 shows that windows-1252 is used for both names.
  const std::string cp1252 = "<a>BRAS\xCDLIA N\xBA \x80</a>";
  const std::string lido1252 = "<a>BRASÍLIA Nº €</a>";
  const std::string utf8Decl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
  const struct {
    std::string bytes, texto;
  } casos[] = {
      {utf8Decl + utf8, utf8Decl + utf8},
      {"<?xml version=\"1.0\" encoding=\"utf-8\"?>" + utf8,
       "<?xml version=\"1.0\" encoding=\"utf-8\"?>" + utf8},
      {"<?xml version='1.0' encoding = 'UTF8' ?>" + utf8,
       "<?xml version='1.0' encoding = 'UTF8' ?>" + utf8},
      {utf8, utf8},
      {"\xEF\xBB\xBF" + utf8, utf8},
      {"<?xml version=\"1.0\"?>" + utf8, "<?xml version=\"1.0\"?>" + utf8},
      {cp1252, lido1252},
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + cp1252, utf8Decl + lido1252},
      {"\r\n<?xml version=\"1.0\" encoding=\"windows-1252\" ?>" + cp1252, utf8Decl + lido1252},
      {utf8Decl + cp1252, utf8Decl + lido1252},  // declared UTF-8, but it is not
      {"", ""},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(TextoDoXML(c.bytes), c.texto) << c.bytes;
    // Decoding the result again must change nothing. That is why converted text gets a UTF-8
    // declaration: with the old ISO-8859-1 one left in, a second pass would decode the UTF-8 bytes
    // as single characters.
    EXPECT_EQ(TextoDoXML(TextoDoXML(c.bytes)), c.texto) << c.bytes;
  }
}

// Elements found by their local names, under a namespace prefix or not: a longer name that
// begins or ends with the one sought is no tag of it, nor is text that merely holds it.
TEST(XmlText, ElementsAreFoundUnderAnyPrefix) {
  // Start and end are searched independently, so the end may come first, as in the last row. There
  // </CTe, a line break of two characters and > make a size of 8, and the start tag follows at 8.
  // An element closed by /> has a start but no end tag.
  const struct {
    const char* texto;
    const char* nome;
    long inicio;  // -1 when there is no start tag
    const char* prefixoInicio;
    long fim;  // -1 when there is no end tag
    size_t tamanhoFim;
  } casos[] = {
      {"<CTe xmlns=\"a\"></CTe>", "CTe", 0, "", 15, 6},
      {"<cte:CTe xmlns:cte=\"a\"></cte:CTe >", "CTe", 0, "cte", 23, 11},
      {"<ns2:CTeOS><x/></ns2:CTeOS>", "CTe", -1, "", -1, 0},
      {"<ns2:CTeOS><x/></ns2:CTeOS>", "CTeOS", 0, "ns2", 15, 12},
      {"<a:xCTe>CTe</a:xCTe>", "CTe", -1, "", -1, 0},
      {"<a>x:CTe></a><:CTe/>", "CTe", -1, "", -1, 0},
      {"<p><b:rodo/></p>", "rodo", 3, "b", -1, 0},
      {"</CTe\r\n><CTe>", "CTe", 8, "", 0, 8},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.texto) + " / " + c.nome);
    const TagDeElemento inicio = InicioDeElemento(c.texto, c.nome);
    EXPECT_EQ(inicio.Achada(), c.inicio >= 0);
    if (inicio.Achada()) {
      EXPECT_EQ(static_cast<long>(inicio.pos), c.inicio);
      EXPECT_EQ(inicio.prefixo, c.prefixoInicio);
    }
    const TagDeElemento fim = FimDeElemento(c.texto, c.nome);
    EXPECT_EQ(fim.Achada(), c.fim >= 0);
    if (fim.Achada()) {
      EXPECT_EQ(static_cast<long>(fim.pos), c.fim);
      EXPECT_EQ(fim.tamanho, c.tamanhoFim);
      // Searching again by the full name, prefix included, must lead to the same end tag.
      const TagDeElemento qualificado =
          FimDeElementoQualificado(c.texto, fim.NomeQualificado(c.nome));
      EXPECT_EQ(qualificado.pos, fim.pos);
      EXPECT_EQ(qualificado.tamanho, fim.tamanho);
    }
  }
  // The argument is the start tag without its closing >. Blanks around the equals sign are
  // allowed, cte2 does not count as cte, and an empty prefix asks for the default xmlns.
  EXPECT_TRUE(DeclaraPrefixo("<cte:CTe versao=\"3.00\" xmlns:cte = \"a\"", "cte"));
  EXPECT_FALSE(DeclaraPrefixo("<cte:CTe xmlns=\"a\"", "cte"));
  EXPECT_FALSE(DeclaraPrefixo("<cte:CTe xmlns:cte2=\"a\"", "cte"));
  EXPECT_TRUE(DeclaraPrefixo("<CTe\txmlns=\"a\"", ""));
  EXPECT_FALSE(DeclaraPrefixo("<CTe xmlns:cte=\"a\"", ""));
}

// The prefixes an element uses without declaring them are declared as the text before it does;
// markup that is no tag (comments, CDATA sections, instructions, attribute values) uses none.
TEST(XmlText, InheritedDeclarationsAreThoseTheElementUsesAndLacks) {
  // The prefix ds is declared twice so that the nearer declaration, urn:ds2, has to win, as XML
  // scoping requires. The name q is only an element here, not a prefix, so a q:a inside CTe finds
  // nothing to inherit.
  const std::string envelope =
      "<p:proc xmlns:p=\"urn:p\" xmlns:ds='urn:ds'><q xmlns:x=\"urn:x\" xmlns:ds=\"urn:ds2\">";
  // Prefixes count on attributes too, as in x:id, and one used several times is declared once. The
  // prefix xml is built into XML and needs no declaration. A prefix declared inside the element,
  // on its root or on the child using it, is not repeated.
  const struct {
    const char* elemento;
    const char* esperado;
  } casos[] = {
      {"<CTe xmlns=\"a\"><ds:Signature/></CTe>", " xmlns:ds=\"urn:ds2\""},
      {"<CTe><a x:id=\"1\"/></CTe>", " xmlns:x=\"urn:x\""},
      {"<p:CTe xmlns:p=\"urn:p\"><p:a/></p:CTe>", ""},
      {"<CTe><ds:S xmlns:ds=\"urn:d\"/></CTe>", ""},
      {"<CTe><!-- <x:a/> --><![CDATA[<x:b/>]]><?pi x:c?><a t=\"x:d\" xml:lang=\"pt\"/></CTe>", ""},
      {"<CTe><q:a/></CTe>", ""},
      {"<CTe><x:a></x:a><ds:b/></CTe>", " xmlns:x=\"urn:x\" xmlns:ds=\"urn:ds2\""},
  };
  for (const auto& c : casos)
    EXPECT_EQ(DeclaracoesHerdadas(c.elemento, envelope), c.esperado) << c.elemento;
  EXPECT_EQ(DeclaracoesHerdadas("<CTe><ds:a/></CTe>", ""), "");
}

}  // namespace
}  // namespace fiscal
