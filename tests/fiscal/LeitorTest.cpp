#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fiscal/FieldText.h"
#include "fiscal/Leitor.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Exception.h"
#include "platform/xml/Documento.h"

namespace fiscal {
namespace {

const char kRetorno[] =
    "<retConsReciCTe versao=\"3.00\"><tpAmb>2</tpAmb><cStat>104</cStat>"
    "<protCTe versao=\"3.00\"><infProt><chCTe>111</chCTe><cStat>100</cStat></infProt></protCTe>"
    "<protCTe versao=\"3.00\"><infProt><chCTe>222</chCTe><cStat>100</cStat></infProt></protCTe>\r\n"
    "<protCTe><infProt><chCTe>333</chCTe><cStat>110</cStat></infProt></protCTe>"
    "</retConsReciCTe>";

TEST(LeitorExtrai, ItemsOfARepeatedGroup) {
  TLeitor leitor;
  leitor.Arquivo = kRetorno;
  struct Caso {
    int item;
    const char* chave;
  };
  const Caso casos[] = {{1, "111"}, {2, "222"}, {3, "333"}, {4, ""}};
  for (const Caso& c : casos) {
    const std::string grupo = leitor.rExtrai(1, "protCTe", "", c.item);
    EXPECT_EQ(leitor.Grupo, grupo);
    EXPECT_EQ(leitor.rCampo(tcStr, "chCTe").AsString(), c.chave) << c.item;
    if (c.item == 2) {
      EXPECT_EQ(grupo,
                "<protCTe versao=\"3.00\"><infProt><chCTe>222</chCTe><cStat>100</cStat>"
                "</infProt></protCTe>");
    }
  }
  // The group not found leaves the level as it was, but empties Grupo.
  EXPECT_EQ(leitor.Grupo, "");
  EXPECT_NE(leitor.Nivel(1).find("333"), std::string::npos);
}

TEST(LeitorExtrai, NestedLevelsAndTagForms) {
  TLeitor leitor;
  leitor.Arquivo =
      "<CTe><infCte Id=\"CTe1\"><infNFe><chave>9</chave></infNFe><infNF><nDoc>7</nDoc></infNF>"
      "</infCte></CTe>";
  ASSERT_NE(leitor.rExtrai(1, "infCte"), "");
  // A tag that only begins with the searched name is not its start tag.
  EXPECT_EQ(leitor.rExtrai(2, "infNF"), "<infNF><nDoc>7</nDoc></infNF>");
  EXPECT_EQ(leitor.rCampo(tcInt, "nDoc").AsInteger(), 7);
  EXPECT_EQ(leitor.rExtrai(2, "infNFe"), "<infNFe><chave>9</chave></infNFe>");
  EXPECT_EQ(leitor.Nivel(0), leitor.Arquivo);

  // Prefixed end tags and trailing line breaks.
  leitor.Arquivo = "<a><ret><x>1</x></ret:b>\r\n</a>";
  EXPECT_EQ(leitor.rExtrai(1, "ret"), "<ret><x>1</x></ret:");
}

// Forms other issuers write: blanks and line ends after a name and around "=", an empty group
// written as one tag, character references in a number and a date.
TEST(LeitorExtrai, FormsOfOtherIssuers) {
  TLeitor leitor;
  leitor.Arquivo =
      "<CTe><infCte\r\n Id = \"CTe1\"\tversao='3.00'><natCarga/><outro xmlns=\"urn:x\" />"
      "<ide\n><cUF>&#51;5</cUF><dhEmi>2018&#45;05&#x2D;10T10:00:00</dhEmi></ide></infCte></CTe>";
  ASSERT_NE(leitor.rExtrai(1, "infCte"), "");
  EXPECT_EQ(leitor.rAtributo("Id=", "infCte").AsString(), "CTe1");
  EXPECT_EQ(leitor.rAtributo("versao=", "infCte").AsString(), "3.00");
  EXPECT_EQ(leitor.rExtrai(2, "natCarga"), "<natCarga/>");
  EXPECT_EQ(leitor.rExtrai(2, "outro"), "<outro xmlns=\"urn:x\" />");
  EXPECT_EQ(leitor.rExtrai(2, "nada"), "");
  EXPECT_EQ(leitor.rExtrai(2, "natCarga", "", 2), "");  // only the first is found so
  ASSERT_EQ(leitor.rExtrai(2, "ide").rfind("<ide\n><cUF>", 0), 0u);
  EXPECT_EQ(leitor.rCampo(tcInt, "cUF").AsInteger(), 35);
  EXPECT_EQ(leitor.rCampo(tcEsp, "dhEmi").AsString(), "2018-05-10T10:00:00");
  EXPECT_NEAR(leitor.rCampo(tcDatHor, "dhEmi").AsDateTime(),
              rtl::EncodeDate(2018, 5, 10) + rtl::EncodeTime(10, 0, 0, 0), 1e-9);
  // A blank inside an end tag still ends nothing.
  leitor.Arquivo = "<a><b>1</b ></a>";
  EXPECT_EQ(leitor.rExtrai(1, "b").find("</b >"), std::string::npos);
}

// Answers of servers that write every element under a namespace prefix: groups, items, empty
// groups, fields and stop tags are found under it, and a longer name that only ends or begins
// with the one searched is not taken for it.
TEST(LeitorExtrai, ElementsUnderANamespacePrefix) {
  TLeitor leitor;
  leitor.Arquivo =
      "<ns2:retConsReciCTe xmlns:ns2=\"http://www.portalfiscal.inf.br/cte\" versao=\"3.00\">"
      "<ns2:xcStat>1</ns2:xcStat><ns2:cStatX>2</ns2:cStatX><cStatY>3</cStatY>"
      "<ns2:cStat>104</ns2:cStat><ns2:xMotivo>Lote processado</ns2:xMotivo><ns2:semProt/>"
      "<ns2:protCTe versao=\"3.00\"><ns2:infProt Id=\"ID1\"><ns2:chCTe>111</ns2:chCTe>"
      "</ns2:infProt></ns2:protCTe>\r\n"
      "<ns2:protCTe\tversao=\"3.00\"><ns2:infProt><ns2:chCTe>222</ns2:chCTe></ns2:infProt>"
      "</ns2:protCTe></ns2:retConsReciCTe>";
  ASSERT_EQ(leitor.rExtrai(1, "retConsReciCTe").rfind("<ns2:retConsReciCTe xmlns", 0), 0u);
  EXPECT_EQ(leitor.Grupo.substr(leitor.Grupo.size() - 21), "</ns2:retConsReciCTe>");
  EXPECT_EQ(leitor.rAtributo("versao").AsString(), "3.00");
  EXPECT_EQ(leitor.rCampo(tcInt, "cStat").AsInteger(), 104);
  EXPECT_EQ(leitor.rCampo(tcStr, "xMotivo").AsString(), "Lote processado");
  EXPECT_EQ(leitor.rCampo(tcStr, "stat").AsString(), "");
  EXPECT_EQ(leitor.rCampo(tcStr, "chCTe", "xMotivo").AsString(), "");
  EXPECT_EQ(leitor.rCampo(tcInt, "cStat", "xMotivo").AsInteger(), 104);
  EXPECT_EQ(leitor.rCampo(tcStr, "chCTe", "ausente").AsString(), "111");

  const char* chaves[] = {"111", "222", ""};
  for (int item = 1; item <= 3; ++item) {
    SCOPED_TRACE(item);
    const std::string grupo = leitor.rExtrai(2, "protCTe", "", item);
    if (item == 3) {
      EXPECT_EQ(grupo, "");
      continue;
    }
    ASSERT_NE(leitor.rExtrai(3, "infProt"), "");
    EXPECT_EQ(leitor.rCampo(tcStr, "chCTe").AsString(), chaves[item - 1]);
  }
  leitor.rExtrai(2, "protCTe");
  EXPECT_EQ(leitor.Grupo.rfind("<ns2:protCTe versao", 0), 0u);
  EXPECT_EQ(leitor.Grupo.substr(leitor.Grupo.size() - 14), "</ns2:protCTe>");
  EXPECT_EQ(leitor.rExtrai(2, "semProt"), "<ns2:semProt/>");
  EXPECT_EQ(leitor.rExtrai(2, "Prot"), "");

  // A group or field written without a prefix is the one taken when both forms are there, as
  // before; a prefix must have a name and stand right after the "<".
  leitor.Grupo = "<a:cStat>1</a:cStat><cStat>2</cStat>";
  EXPECT_EQ(leitor.rCampo(tcInt, "cStat").AsInteger(), 2);
  leitor.Grupo = "<:cStat>1</:cStat><a b:cStat>2</a><a:b:cStat>3</a:b:cStat>";
  EXPECT_EQ(leitor.rCampo(tcInt, "cStat").AsInteger(), 0);
  leitor.Grupo = "<p:cStat>5</cStat></p:cStat>";  // the end tag of the same prefix
  EXPECT_EQ(leitor.rCampo(tcStr, "cStat").AsString(), "5</cStat>");
  leitor.Arquivo = "<r><a:g>1</a:g><g x=\"1\">2</g></r>";
  EXPECT_EQ(leitor.rExtrai(1, "g"), "<g x=\"1\">2</g>");
  leitor.Arquivo = "<r><a:g/><g/></r>";
  EXPECT_EQ(leitor.rExtrai(1, "g"), "<g/>");
  // An empty group with a blank or attributes before "/>" is that tag alone, with the text cut
  // to it or with a full group with attributes behind it.
  for (const std::string vazio : {"<g />", "<g x=\"1\"/>", "<g\tx=\"1\" />"}) {
    for (const std::string& texto : {vazio, "<r>" + vazio + "<g x=\"2\">2</g></r>"}) {
      leitor.Arquivo = texto;
      EXPECT_EQ(leitor.rExtrai(1, "g"), vazio) << texto;
      EXPECT_EQ(leitor.Grupo, vazio) << texto;
    }
  }
}

// The first group is the first start tag of its name, whatever its form: an empty group written
// with attributes or as one tag stands before a plain "<g>" further on. The plain one was taken
// first, and the empty group before it was never read.
TEST(LeitorExtrai, TheFirstGroupIsTheFirstStartTagWhateverItsForm) {
  const struct {
    const char* texto;
    const char* grupo;
  } casos[] = {
      {"<r><g x=\"1\"/><g>2</g></r>", "<g x=\"1\"/>"},
      {"<r><g/><g>2</g></r>", "<g/>"},
      {"<r><g\r\n/><g>2</g></r>", "<g\r\n/>"},
      {"<r><g x=\"1\">1</g><g>2</g></r>", "<g x=\"1\">1</g>"},
      {"<r><gx/><g>2</g></r>", "<g>2</g>"},  // a longer name is no tag of it
      {"<ns2:r><ns2:g x=\"1\"/><ns2:g>2</ns2:g></ns2:r>", "<ns2:g x=\"1\"/>"},
      // A group without a prefix is still taken before one under a prefix.
      {"<r><a:g x=\"1\"/><g>2</g></r>", "<g>2</g>"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    TLeitor leitor;
    leitor.Arquivo = c.texto;
    EXPECT_EQ(leitor.rExtrai(1, "g"), c.grupo);
    EXPECT_EQ(leitor.Grupo, c.grupo);
  }
}

// Items written as empty elements, in any form, are counted each as one item wherever they
// stand: skipping to the next end tag passed over the full group behind them, so every later
// item came one number too late, or was never found.
TEST(LeitorExtrai, EmptyItemsAreCountedEachAsOneItem) {
  const std::string itens =
      "<g>1</g><g/><g x=\"3\"/><g>4</g><g x=\"5\">5</g><g />\r\n<g\tx='7'\n/><g>8</g>";
  const std::vector<std::string> esperados = {
      "<g>1</g>", "<g/>",          "<g x=\"3\"/>", "<g>4</g>", "<g x=\"5\">5</g>",
      "<g />",    "<g\tx='7'\n/>", "<g>8</g>",     ""};
  for (const std::string& prefixo : {std::string(), std::string("ns2:")}) {
    SCOPED_TRACE(prefixo);
    std::string texto = itens;
    if (!prefixo.empty()) {
      for (size_t p = texto.find("<g"); p != std::string::npos; p = texto.find("<g", p + 1))
        texto.insert(p + 1, prefixo);
      for (size_t p = texto.find("</g"); p != std::string::npos; p = texto.find("</g", p + 1))
        texto.insert(p + 2, prefixo);
    }
    TLeitor leitor;
    leitor.Arquivo = "<r>" + texto + "</r>";
    ASSERT_NE(leitor.rExtrai(1, "r"), "");
    for (size_t item = 1; item <= esperados.size(); ++item) {
      SCOPED_TRACE(item);
      std::string esperado = esperados[item - 1];
      if (!prefixo.empty() && !esperado.empty()) {
        esperado.insert(1, prefixo);
        if (const size_t fim = esperado.find("</g"); fim != std::string::npos)
          esperado.insert(fim + 2, prefixo);
      }
      EXPECT_EQ(leitor.rExtrai(2, "g", "", static_cast<int>(item)), esperado);
    }
  }
  // A field of the item after an empty one is that item's.
  TLeitor leitor;
  leitor.Arquivo =
      "<retDistDFeInt><docZip NSU=\"1\" schema=\"a\"/><docZip NSU=\"2\" schema=\"b\">"
      "H4sI</docZip><docZip NSU=\"3\" schema=\"c\">H4sJ</docZip></retDistDFeInt>";
  const char* nsus[] = {"1", "2", "3", ""};
  for (int item = 1; item <= 4; ++item) {
    SCOPED_TRACE(item);
    leitor.rExtrai(1, "docZip", "", item);
    EXPECT_EQ(leitor.rAtributo("NSU=", "docZip").AsString(), nsus[item - 1]);
  }
}

TEST(LeitorExtrai, LevelsOutsideTheRangeAreRefusedUntouched) {
  TLeitor leitor;
  leitor.Arquivo = kRetorno;
  leitor.rExtrai(1, "protCTe");
  const std::string antes = leitor.Grupo;
  for (int nivel : {0, 10, -1, 1000}) {
    EXPECT_THROW(leitor.rExtrai(nivel, "protCTe"), rtl::EListError) << nivel;
    EXPECT_EQ(leitor.Grupo, antes);
  }
  EXPECT_EQ(leitor.Nivel(1), antes);
}

TEST(LeitorCampo, TypesAndEdges) {
  TLeitor leitor;
  leitor.Grupo =
      "<ide><XNOME> Empresa &amp; Cia </XNOME><dhEmi>2018-05-10T14:30:00-03:00</dhEmi>"
      "<dEmi>2018-05-10</dEmi><dVazia></dVazia><nCT>00123</nCT><neg>-5</neg><dec>1.5</dec>"
      "<vTPrest>1,50</vTPrest><vRec>12.3456</vRec><hSaida>08:09:10</hSaida>"
      "<dCFe>20180510</dCFe><hCFe>080910</hCFe><dVenc>10/05/2018</dVenc>"
      "<dhCFe>20180510080910</dhCFe><esp>a&amp;b</esp><xAttr a=\"1\">z</xAttr>"
      "<xObs>D&apos;Avila &amp; O&#39;Neil</xObs></ide>";
  EXPECT_EQ(leitor.rCampo(tcStr, "xNome").AsString(), "Empresa & Cia");
  // Another writer's apostrophe as the entity XML names for it: it stayed "&apos;" in the text.
  EXPECT_EQ(leitor.rCampo(tcStr, "xObs").AsString(), "D'Avila & O'Neil");
  EXPECT_EQ(leitor.rCampo(tcEsp, "esp").AsString(), "a&amp;b");
  EXPECT_EQ(leitor.rCampo(tcStr, "xAttr").AsString(), "");  // start tag with an attribute
  EXPECT_EQ(leitor.rCampo(tcStr, "ausente").AsString(), "");
  EXPECT_EQ(leitor.rCampo(tcInt, "nCT").AsInteger(), 123);
  EXPECT_EQ(leitor.rCampo(tcInt, "neg").AsInteger(), 5);  // digits only, kept lenient
  EXPECT_EQ(leitor.rCampo(tcInt, "dec").AsInteger(), 15);
  EXPECT_EQ(leitor.rCampo(tcInt, "ausente").AsInteger(), 0);
  EXPECT_DOUBLE_EQ(leitor.rCampo(tcDe2, "vTPrest").AsDouble(), 1.5);
  EXPECT_DOUBLE_EQ(leitor.rCampo(tcDe4, "vRec").AsDouble(), 12.3456);
  EXPECT_DOUBLE_EQ(leitor.rCampo(tcDe2, "dhEmi").AsDouble(), 0);  // unreadable
  EXPECT_DOUBLE_EQ(leitor.rCampo(tcDat, "dVazia").AsDateTime(), 0);

  const rtl::TDateTime dataHora = rtl::EncodeDateTime(2018, 5, 10, 14, 30, 0, 0);
  EXPECT_NEAR(leitor.rCampo(tcDatHor, "dhEmi").AsDateTime(), dataHora, 1e-9);
  EXPECT_DOUBLE_EQ(leitor.rCampo(tcDat, "dEmi").AsDateTime(), rtl::EncodeDate(2018, 5, 10));
  EXPECT_DOUBLE_EQ(leitor.rCampo(tcDatCFe, "dCFe").AsDateTime(), rtl::EncodeDate(2018, 5, 10));
  EXPECT_DOUBLE_EQ(leitor.rCampo(tcDatVcto, "dVenc").AsDateTime(), rtl::EncodeDate(2018, 5, 10));
  const rtl::TDateTime hora = rtl::EncodeTime(8, 9, 10, 0);
  EXPECT_NEAR(leitor.rCampo(tcHor, "hSaida").AsDateTime(), hora, 1e-9);
  EXPECT_NEAR(leitor.rCampo(tcHorCFe, "hCFe").AsDateTime(), hora, 1e-9);
  EXPECT_NEAR(leitor.rCampo(tcDatHorCFe, "dhCFe").AsDateTime(), rtl::EncodeDate(2018, 5, 10) + hora,
              1e-9);

  // Malformed dates raise the conversion error.
  EXPECT_THROW(leitor.rCampo(tcDat, "nCT"), rtl::EConvertError);
  EXPECT_THROW(leitor.rCampo(tcHor, "dec"), rtl::EConvertError);
}

// The clock time as written, on every day of the calendar: before 1899-12-30 too, where a date
// of other systems' "no date" (0001-01-01) or an old one carries a time of day.
TEST(LeitorCampo, DateTimesReadAsWrittenOnAnyDay) {
  const struct {
    TpcnTipoCampo tipo;
    const char* texto;
    const char* lido;
  } casos[] = {
      {tcDatHor, "0001-01-01T23:59:59", "0001-01-01T23:59:59"},
      {tcDatHor, "1800-06-01T18:00:00-03:00", "1800-06-01T18:00:00"},
      {tcDatHor, "1899-12-29T12:00:00.500Z", "1899-12-29T12:00:00"},
      {tcDatHor, "1899-12-30T06:00:00-00:00", "1899-12-30T06:00:00"},
      {tcDatHor, "2018-05-10T14:30:00.123-03:30", "2018-05-10T14:30:00"},
      {tcDatHor, "9999-12-31T23:59:59+14:00", "9999-12-31T23:59:59"},
      {tcDatHorCFe, "18000601180000", "1800-06-01T18:00:00"},
      {tcDatHorCFe, "20180510080910", "2018-05-10T08:09:10"},
  };
  for (const auto& c : casos) {
    TLeitor leitor;
    leitor.Grupo = std::string("<ide><dh>") + c.texto + "</dh></ide>";
    EXPECT_EQ(DataHoraParaISO(leitor.rCampo(c.tipo, "dh").AsDateTime()), c.lido) << c.texto;
  }
}

// Texts that name no clock time raise the conversion error instead of giving another one: a
// day or an hour that does not exist, a leap second, and a time whose seconds are missing,
// with or without an offset after it.
TEST(LeitorCampo, DateTimesThatAreNoneRaise) {
  for (const char* texto :
       {"2025-02-29T10:00:00-03:00", "2025-04-31T10:00:00", "0000-01-01T10:00:00",
        "2025-01-01T24:00:00-03:00", "2016-12-31T23:59:60Z", "2025-01-01T10:00",
        "2025-01-01T10:00-03:00", "2025-01-01T10:00+14:00", "2025-01-01T10:00Z", "2025-01-01"}) {
    TLeitor leitor;
    leitor.Grupo = std::string("<ide><dh>") + texto + "</dh></ide>";
    EXPECT_THROW(leitor.rCampo(tcDatHor, "dh"), rtl::EConvertError) << texto;
  }
}

TEST(LeitorCampo, UnsupportedTypesRaiseEvenWhenMissing) {
  TLeitor leitor;
  leitor.Grupo = "<a><flag>true</flag></a>";
  struct Caso {
    TpcnTipoCampo tipo;
    const char* tag;
    const char* mensagem;
  };
  const Caso casos[] = {
      {tcBoolStr, "flag", "Tag <FLAG> com conteúdo inválido. true"},
      {tcStrOrig, "flag", "Tag <FLAG> com conteúdo inválido. true"},
      {tcNumStr, "nada", "Tag <NADA> com conteúdo inválido. "},
  };
  for (const Caso& c : casos) {
    try {
      leitor.rCampo(c.tipo, c.tag);
      ADD_FAILURE() << c.tag;
    } catch (const rtl::Exception& e) {
      EXPECT_EQ(e.Message(), c.mensagem);
    }
  }
}

TEST(LeitorCampo, StopTag) {
  TLeitor leitor;
  leitor.Grupo = "<emit><xNome>Emitente</xNome><enderEmit><xLgr>Rua</xLgr></enderEmit></emit>";
  EXPECT_EQ(leitor.rCampo(tcStr, "xNome", "enderEmit").AsString(), "Emitente");
  EXPECT_EQ(leitor.rCampo(tcStr, "xLgr", "enderEmit").AsString(), "");
  EXPECT_EQ(leitor.rCampo(tcStr, "xLgr", "ausente").AsString(), "Rua");
  leitor.Grupo = "<dest><enderDest><xNome>X</xNome></enderDest></dest>";
  EXPECT_EQ(leitor.rCampo(tcStr, "xNome", "enderDest").AsString(), "");
  // An end tag before the start tag gives no content, never a negative cut.
  leitor.Grupo = "</x><x>abc";
  EXPECT_EQ(leitor.rCampo(tcStr, "x").AsString(), "");
}

TEST(LeitorCampo, CNPJOrCPF) {
  TLeitor leitor;
  leitor.Grupo = "<rem><CNPJ>12345678000195</CNPJ><CPF>1</CPF></rem>";
  EXPECT_EQ(leitor.rCampoCNPJCPF(), "12345678000195");
  leitor.Grupo = "<rem><CNPJ> </CNPJ><CPF>52998224725</CPF></rem>";
  EXPECT_EQ(leitor.rCampoCNPJCPF(), "52998224725");
  leitor.Grupo = "<rem><xNome>a</xNome></rem>";
  EXPECT_EQ(leitor.rCampoCNPJCPF(), "");
}

TEST(LeitorAtributo, Cases) {
  TLeitor leitor;
  leitor.Grupo =
      "<cteProc versao=\"3.00\"><CTe><infCte versao='3.00' Id=\"CTe35&amp;1\">"
      "<ObsCont xCampo='Lote &apos;B&apos;'/><Reference URI=\"\"/><x a=>";
  struct Caso {
    const char* atributo;
    const char* tag;
    const char* esperado;
  };
  const Caso casos[] = {
      {"versao", "infCte", "3.00"},       // apostrophes, searched after the tag
      {"versao=", "", "3.00"},            // first occurrence, in double quotes
      {"Id=", "infCte", "CTe35&1"},       // entities decoded
      {"URI=", "Reference", ""},          // empty value
      {"xCampo", "ObsCont", "Lote 'B'"},  // the apostrophe's named entity too
      {"a=", "", ""},                     // no quote at all
      {"ausente", "", ""},
      {"", "", ""},
  };
  for (const Caso& c : casos)
    EXPECT_EQ(leitor.rAtributo(c.atributo, c.tag).AsString(), c.esperado) << c.atributo;
}

TEST(LeitorPosLast, Cases) {
  EXPECT_EQ(TLeitor::PosLast("a", "banana"), 6u);
  EXPECT_EQ(TLeitor::PosLast("an", "banana"), 4u);
  EXPECT_EQ(TLeitor::PosLast("aa", "aaa"), 2u);
  EXPECT_EQ(TLeitor::PosLast("x", "banana"), 0u);
  EXPECT_EQ(TLeitor::PosLast("", "banana"), 0u);
}

TEST(LeitorCarregar, FileJoinsLinesWithCrLfAndStreamIsVerbatim) {
  const std::filesystem::path arquivo =
      std::filesystem::temp_directory_path() / ("leitor-" + std::to_string(::getpid()) + ".xml");
  {
    std::ofstream out(arquivo, std::ios::binary);
    out << "\xEF\xBB\xBF<a>\n<b>ação</b>\n</a>";
  }
  TLeitor leitor;
  EXPECT_TRUE(leitor.CarregarArquivo(arquivo.string()));
  EXPECT_EQ(leitor.Arquivo, "<a>\r\n<b>ação</b>\r\n</a>\r\n");
  leitor.Grupo = leitor.Arquivo;
  EXPECT_EQ(leitor.rCampo(tcStr, "b").AsString(), "ação");
  std::filesystem::remove(arquivo);
  EXPECT_THROW(leitor.CarregarArquivo(arquivo.string()), rtl::EInOutError);

  std::istringstream stream("<a>\n1</a>");
  EXPECT_TRUE(leitor.CarregarArquivo(stream));
  EXPECT_EQ(leitor.Arquivo, "<a>\n1</a>");

  // A stream that fails when read (a folder opened as a file) raises our error, not the stream
  // library's.
  std::ifstream pasta(std::filesystem::temp_directory_path(), std::ios::binary);
  ASSERT_TRUE(pasta.is_open());
  EXPECT_THROW(leitor.CarregarArquivo(pasta), rtl::EInOutError);
}

TEST(LeitorCarregar, FilePastTheXmlBoundIsRefusedNamingIt) {
  const std::filesystem::path arquivo = std::filesystem::temp_directory_path() /
                                        ("leitor-grande-" + std::to_string(::getpid()) + ".xml");
  {
    std::ofstream out(arquivo, std::ios::binary);
    out << "<a>1</a>";
  }
  // Sparse: no disk is taken for the bytes past the text.
  std::filesystem::resize_file(arquivo, xml::kTamanhoMaximoXml + 1);
  TLeitor leitor;
  leitor.Arquivo = "<antes/>";
  try {
    leitor.CarregarArquivo(arquivo.string());
    ADD_FAILURE() << "no exception";
  } catch (const rtl::EInOutError& e) {
    EXPECT_NE(std::string(e.what()).find(arquivo.string()), std::string::npos) << e.what();
  }
  EXPECT_EQ(leitor.Arquivo, "<antes/>");
  EXPECT_THROW(LerArquivoXml(arquivo.string()), rtl::EInOutError);
  EXPECT_THROW(LerBytesArquivoXml(arquivo.string()), rtl::EInOutError);
  // At the bound it is still read.
  std::filesystem::resize_file(arquivo, xml::kTamanhoMaximoXml);
  EXPECT_TRUE(leitor.CarregarArquivo(arquivo.string()));
  EXPECT_EQ(leitor.Arquivo.substr(0, 8), "<a>1</a>");
  std::filesystem::remove(arquivo);
}

}  // namespace
}  // namespace fiscal
