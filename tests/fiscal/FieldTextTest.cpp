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
      {"&#233;", "&#233;"},
      {"&#X41;", "&#X41;"},
      {"&apos;&nbsp;", "&apos;&nbsp;"},
      {"&lt;a href=&quot;x&quot;&gt;&#39;", "<a href=\"x\">'"},
      {"&amp;lt;", "&lt;"},
      {"&amp;#xE9;", "&#xE9;"},
      {"  x  ", "x"},
      {" &#x20; a &#x20;", "a"},
      {"a & b &", "a & b &"},
      {"&#x41", "A"},  // no ";": the rest of the text is the number
      {"", ""},
  };
  for (const Caso& c : casos)
    EXPECT_EQ(DecodificarEntidadesXML(c.entrada), c.esperado) << c.entrada;
}

TEST(DecodificarEntidadesXML, BadReferencesRaise) {
  for (const char* ruim : {"&#xZZ;", "&#x;", "x&#x", "&#x41 ;", "&#x41 b", "&#xD800;", "&#xDFFF;",
                           "&#x110000;", "&#xFFFFFFFFFFFFFFFFFFFF;"})
    EXPECT_THROW(DecodificarEntidadesXML(ruim), rtl::EConvertError) << ruim;
  EXPECT_EQ(DecodificarEntidadesXML("&#x10FFFF;"), "\xF4\x8F\xBF\xBF");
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
