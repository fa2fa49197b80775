#include "fiscal/FieldText.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/rtl/Exception.h"

namespace fiscal {
namespace {

TEST(DataHoraParaISO, DropsMillisecondsAndOffset) {
  EXPECT_EQ(DataHoraParaISO(rtl::EncodeDateTime(2018, 3, 5, 7, 8, 9, 999)), "2018-03-05T07:08:09");
  EXPECT_EQ(DataHoraParaISO(rtl::EncodeDateTime(2018, 12, 31, 23, 59, 59, 0)),
            "2018-12-31T23:59:59");
  EXPECT_EQ(DataHoraParaISO(rtl::EncodeDateTime(987, 1, 2, 0, 0, 0, 0)), "0987-01-02T00:00:00");
}

TEST(InteiroComLargura, KeepsTheLastDigits) {
  struct Caso {
    long long valor;
    int largura;
    const char* esperado;
  };
  const Caso casos[] = {
      {5, 2, "05"}, {2018, 2, "18"}, {123, 2, "23"},     {0, 3, "000"},
      {42, 0, ""},  {42, -1, ""},    {7, 8, "00000007"},
  };
  for (const Caso& c : casos)
    EXPECT_EQ(InteiroComLargura(c.valor, c.largura), c.esperado) << c.valor << "/" << c.largura;
}

TEST(AjustarNumeroEndereco, PadsShortNumbersOnly) {
  struct Caso {
    const char* numero;
    const char* ajustado;
    const char* aparado;
  };
  const Caso casos[] = {
      {" 7 ", "007", "7"},   {"12", "012", "12"}, {"123", "123", "123"}, {"1234", "1234", "1234"},
      {"S/N", "S/N", "S/N"}, {"1A", "1A", "1A"},  {"", "", ""},          {" ", "", ""},
      {"0", "000", "0"},     {"-1", "-1", "-1"},  {"1 2", "1 2", "1 2"},
  };
  for (const Caso& c : casos) {
    EXPECT_EQ(AjustarNumeroEndereco(true, c.numero), c.ajustado) << "'" << c.numero << "'";
    EXPECT_EQ(AjustarNumeroEndereco(false, c.numero), c.aparado) << "'" << c.numero << "'";
  }
}

TEST(LimparTextoParaXML, StepsInOrder) {
  struct Caso {
    const char* texto;
    bool acentos, espacos, quebras;
    const char* esperado;
  };
  const Caso casos[] = {
      {"a     b", false, true, false, "a b"},
      {"a     b", false, false, false, "a     b"},
      {"a\nb", false, false, true, "a;b"},
      {"a\r\nb\rc", false, false, true, "a;b;c"},
      {"a\nb", false, false, false, "a\nb"},
      {"Tom & Jerry <\"x\"> 'y'", false, false, false,
       "Tom &amp; Jerry &lt;&quot;x&quot;&gt; &#39;y&#39;"},
      {"&amp;", false, false, false, "&amp;amp;"},
      {"Ação São Paulo", true, false, false, "Acao Sao Paulo"},
      {"Ação € Ω 中", false, false, false, "Ação € ? ?"},
      {"Ação Ω", true, false, false, "Acao ?"},
      {"a\t\tb", true, true, false, "a b"},  // tabs become spaces before the collapse
      {"  \n x \n ", false, false, false, "x"},
      {"Linha 1  \r\n  Linha 2", true, true, true, "Linha 1 ; Linha 2"},
      // Control characters XML forbids become blanks; a tab stays without the accent removal.
      {"a\vb\001c", false, false, false, "a b c"},
      {"a \x0C\x1F b", false, true, false, "a b"},
      {"\x02x\x7F\t", false, false, false, "x\x7F"},
      {"a\tb", false, false, false, "a\tb"},
  };
  for (const Caso& c : casos)
    EXPECT_EQ(LimparTextoParaXML(c.texto, c.acentos, c.espacos, c.quebras, ";"), c.esperado)
        << c.texto;
  EXPECT_EQ(LimparTextoParaXML("a\nb", false, false, true, " / "), "a / b");

  // Without the code page a UTF-8 text keeps every character, the other steps unchanged; the
  // accent removal, and a text that is no UTF-8, still go through the code page.
  EXPECT_EQ(LimparTextoParaXML(" Ação € Ω  中\r\n😀 <&> ", false, true, true, ";", false),
            "Ação € Ω 中;😀 &lt;&amp;&gt;");
  EXPECT_EQ(LimparTextoParaXML("Ação Ω 😀", true, false, false, ";", false), "Acao ? ?");
  for (const char* texto : {"A\xE7\xE3o \xCE", "\xF0\x9F\x98 x", "a\vb\001c"})
    EXPECT_EQ(LimparTextoParaXML(texto, false, false, false, ";", false),
              LimparTextoParaXML(texto, false, false, false, ";"))
        << texto;
}

// U+FFFE and U+FFFF are no characters of an XML document: kept as they came, they made the whole
// document unreadable. Both roads write them as '?'; their neighbours, U+FFFD and the last
// character of Unicode, are characters a document may hold.
TEST(LimparTextoParaXML, NoncharactersXmlForbidsBecomeQuestionMarks) {
  const std::string texto =
      "a\xEF\xBF\xBE"
      "b\xEF\xBF\xBF"
      "c\xEF\xBF\xBD\xF4\x8F\xBF\xBF";
  EXPECT_EQ(LimparTextoParaXML(texto, false, false, false, ";", false),
            "a?b?c\xEF\xBF\xBD\xF4\x8F\xBF\xBF");
  EXPECT_EQ(LimparTextoParaXML(texto, false, false, false, ";"), "a?b?c??");
  EXPECT_EQ(LimparTextoParaXML("\xEF\xBF\xBF", false, false, false, ";", false), "?");
}

TEST(HexParaInteiro, DigitsOnly) {
  EXPECT_EQ(HexParaInteiro("E9"), 0xE9);
  EXPECT_EQ(HexParaInteiro("20aC"), 0x20AC);
  EXPECT_EQ(HexParaInteiro("0000000000000000000041"), 0x41);
  EXPECT_EQ(HexParaInteiro("7FFFFFFFFFFFFFFF"), 0x7FFFFFFFFFFFFFFF);
  // Signs, blanks and prefixes that a general integer reader would take are refused too.
  for (const char* ruim : {"", "G1", " E9", "E9 ", "-1", "+1", "$E9", "0xE9", "8000000000000000"})
    EXPECT_THROW(HexParaInteiro(ruim), rtl::EConvertError) << "'" << ruim << "'";
}

TEST(DecodificarEntidadesXML, SinglePass) {
  struct Caso {
    const char* entrada;
    const char* esperado;
  };
  const Caso casos[] = {
      {"A&amp;B", "A&B"},
      {"&#xE9;", "é"},
      {"&#x20AC;", "€"},
      {"&#x1F600;", "\xF0\x9F\x98\x80"},
      {"&#233;", "é"},  // decimal ones too
      {"&#128512;&#65;",
       "\xF0\x9F\x98\x80"
       "A"},
      {"&#65", "&#65"},  // no ";": left as it stands
      {"&#;", "&#;"},
      {"&#X41;", "&#X41;"},
      // The five entities XML names are decoded; other names stay as they stand.
      {"&apos;&nbsp;", "'&nbsp;"},
      {"D&apos;Avila &amp;apos;", "D'Avila &apos;"},
      {"&lt;a href=&quot;x&quot;&gt;&#39;", "<a href=\"x\">'"},
      {"&amp;lt;", "&lt;"},
      {"&amp;#xE9;", "&#xE9;"},
      {"  x  ", "x"},
      {" &#x20; a &#x20;", "a"},
      {"a & b &", "a & b &"},
      {"&#x41", "A"},  // no ";": the rest of the text is the number
      {"", ""},
      // A CDATA section is its characters, references and markup included, undecoded.
      {"<![CDATA[a < b & c]]>", "a < b & c"},
      {"x <![CDATA[&amp; <y/>]]> &amp; <![CDATA[]]>z", "x &amp; <y/> & z"},
      {"<![CDATA[ ]]]]><![CDATA[>]]>", "]]>"},
      {"<![CDATA[\xF0\x9F\x98\x80]]>&#128512;", "\xF0\x9F\x98\x80\xF0\x9F\x98\x80"},
      {"<![CDATA[not closed &amp;", "<![CDATA[not closed &"},
  };
  for (const Caso& c : casos)
    EXPECT_EQ(DecodificarEntidadesXML(c.entrada), c.esperado) << c.entrada;
}

TEST(DecodificarEntidadesXML, BadReferencesRaise) {
  for (const char* ruim : {"&#xZZ;", "&#x;", "x&#x", "&#x41 ;", "&#x41 b", "&#xD800;", "&#xDFFF;",
                           "&#x110000;", "&#xFFFFFFFFFFFFFFFFFFFF;", "&#0;", "&#55296;",
                           "&#1114112;", "&#x0;", "a&#x0000;b", "&#x0"})
    EXPECT_THROW(DecodificarEntidadesXML(ruim), rtl::EConvertError) << ruim;
  EXPECT_EQ(DecodificarEntidadesXML("&#x10FFFF;"), "\xF4\x8F\xBF\xBF");
}

// Numbers, dates and raw fields: the references only, named entities as they stand.
TEST(DecodificarReferenciasXML, ReferencesOnly) {
  EXPECT_EQ(DecodificarReferenciasXML(" 2018&#45;05&#x2D;10 "), "2018-05-10");
  EXPECT_EQ(DecodificarReferenciasXML("&amp;&#233;"), "&amp;é");
  EXPECT_EQ(DecodificarReferenciasXML(" 15.00 "), "15.00");
  EXPECT_THROW(DecodificarReferenciasXML("&#xZZ;"), rtl::EConvertError);
  // A reference to character 0 names no character in either form: no NUL gets into a field.
  EXPECT_THROW(DecodificarReferenciasXML("1&#x0;2"), rtl::EConvertError);
  EXPECT_THROW(DecodificarReferenciasXML("1&#0;2"), rtl::EConvertError);
}

TEST(TagNaLista, PrefixOfAClosedEntry) {
  const std::string lista = "|?xml version|CTe xmlns|infCTe versao|obsCont|obsFisco|";
  struct Caso {
    const char* tag;
    const char* lista;
    bool esperado;
  };
  const Caso casos[] = {
      {"CTe xmlns=\"http://x\"", lista.c_str(), true},
      {"obsContribuinte", lista.c_str(), true},
      {"infCte", lista.c_str(), false},
      {"infCTe", lista.c_str(), false},
      {"cte xmlns", lista.c_str(), false},
      {"x|CTe xmlns", lista.c_str(), false},
      {"b", "|a|b", false},
      {"a", "|a|b", true},
      {"b", "|a||b|", true},
      {"", "|a|", false},
      {"a", "", false},
      {"a", "|", false},
      {"a", "a|", false},  // the first character is always dropped
  };
  for (const Caso& c : casos)
    EXPECT_EQ(TagNaLista(c.tag, c.lista), c.esperado) << c.tag << " in " << c.lista;
}

TEST(PosicaoAPartirDe, SearchesFromTheStart) {
  struct Caso {
    const char* padrao;
    const char* texto;
    long long inicio;
    size_t esperado;
  };
  const Caso casos[] = {
      {"ab", "abab", 1, 1},  {"ab", "abab", 2, 3}, {"ab", "abab", 3, 3},  {"ab", "abab", 4, 0},
      {"ab", "abab", 99, 0}, {"ab", "abab", 0, 1}, {"ab", "abab", -5, 1}, {"", "abab", 1, 0},
      {"abc", "ab", 1, 0},   {"b", "abab", 3, 4},
  };
  for (const Caso& c : casos)
    EXPECT_EQ(PosicaoAPartirDe(c.padrao, c.texto, c.inicio), c.esperado)
        << c.padrao << " in " << c.texto << " from " << c.inicio;
}

TEST(EscolherValor, AnyType) {
  EXPECT_EQ(EscolherValor(true, 1, 2), 1);
  EXPECT_EQ(EscolherValor(false, std::string("a"), std::string("b")), "b");
  EXPECT_DOUBLE_EQ(EscolherValor(false, 1.5, 2.5), 2.5);
}

}  // namespace
}  // namespace fiscal
