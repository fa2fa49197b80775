/*
 * Checks TGerador, the fiscal XML writer, by comparing its output with exact literals. Groups and
 * fields append to one text, ArquivoFormatoXML, in the order they are called, while failed checks
 * add lines to ListaDeAlertas; the writer goes on after an alert, so most tables compare both
 * results. The open groups also form the path quoted in an alert, which makes the order of wGrupo
 * calls part of what is tested. Several results, and the saved file, are also parsed by xmllint,
 * so the tests need that program and a POSIX shell.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "fiscal/Gerador.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/FormatSettings.h"

namespace fiscal {
namespace {

namespace fs = std::filesystem;

// The process id keeps test processes running at the same time apart. Within one process the same
// name gives the same path, so callers use different names and remove the file themselves.
fs::path ArquivoTemporario(const std::string& nome) {
  return fs::temp_directory_path() / (nome + "-" + std::to_string(::getpid()) + ".xml");
}

// Only exit status zero counts as well formed. A missing xmllint also gives false, and since its
// messages are discarded, a failure here does not tell the two apart.
bool XmlBemFormado(const std::string& xml) {
  const fs::path arquivo = ArquivoTemporario("gerador-lint");
  {
    // The enclosing block destroys the stream, which flushes the text to disk before xmllint opens
    // the file.
    std::ofstream out(arquivo, std::ios::binary);
    out << xml;
  }
  const int rc = std::system(("xmllint --noout '" + arquivo.string() + "' 2>/dev/null").c_str());
  fs::remove(arquivo);
  return rc == 0;
}

// Joins the alerts in the order they were raised, so one string comparison checks their number,
// order and wording. No alerts give an empty string.
std::string Alertas(const TGerador& g) {
  std::string s;
  for (const std::string& linha : g.ListaDeAlertas.Items()) s += linha + "\n";
  return s;
}

// The alert line of a field written outside any group.
std::string Linha(const std::string& msg) {
  // Identifier, tag and description are fixed to the "#1", "x" and "D" that the table tests pass
  // to wCampo. The group path would stand between "TAG:" and " ID:".
  return "TAG: ID:#1/x(D) - " + msg + ".\n";
}

// These must match the writer's messages byte for byte. In the expected alerts the two length
// messages are followed by the offending value in brackets, as in "[ab]"; the other two carry no
// value.
const char kMenor[] = "Tamanho menor que o mínimo permitido";
const char kMaior[] = "Tamanho maior que o máximo permitido";
const char kNenhum[] = "Nenhum valor informado";
const char kInvalido[] = "Conteúdo inválido";

TEST(GeradorCampo, FormatsChecksAndWritesByType) {
  const rtl::TDateTime data = rtl::EncodeDate(2018, 3, 5);
  // The 999 milliseconds show that seconds are cut, not rounded: 07:08:09 is expected, never
  // 07:08:10.
  const rtl::TDateTime hora = rtl::EncodeTime(7, 8, 9, 999);
  // An ocorrencias of 0 makes the field optional, so an empty value writes nothing; with 1 the
  // element is written even when empty. valor is a Variant so that a row can hand text to a
  // numeric type.
  struct Caso {
    TpcnTipoCampo tipo;
    int min, max, ocorrencias;
    rtl::Variant valor;
    std::string xml;
    std::string alertas;
  };
  // Some rows pin rules that are easy to break. With a minimum of 3, "ab" raises an alert but the
  // single character "a" does not. For decimals, 1234.50 has six digits, so it fits a maximum of 6
  // and exceeds 5, and the alert quotes the value as 1234,5 rather than the written text. With a
  // minimum of 5, 1.50 has three digits and gets two leading zeros: 001.50. An empty required
  // tcEsp raises two alerts, invalid content first.
  const Caso casos[] = {
      // Texts.
      {tcStr, 1, 10, 1, " abc ", "<x>abc</x>", ""},
      {tcStr, 1, 10, 0, "", "", ""},
      {tcStr, 1, 10, 1, "", "<x/>", Linha(kNenhum)},
      {tcStr, 0, 10, 1, "", "<x/>", ""},
      {tcStr, 3, 10, 1, "ab", "<x>ab</x>", Linha(std::string(kMenor) + " [ab]")},
      {tcStr, 3, 10, 1, "a", "<x>a</x>", ""},
      {tcStr, 1, 3, 1, "abcd", "<x>abcd</x>", Linha(std::string(kMaior) + " [abcd]")},
      {tcStr, 1, 3, 1, "pão", "<x>pao</x>", ""},  // characters, not bytes
      {tcStr, 1, 60, 1, "A & B <c>  d\r\ne\nf", "<x>A &amp; B &lt;c&gt; d;e;f</x>", ""},
      {tcStrOrig, 1, 10, 1, " a ", "<x>a</x>", ""},
      // A text the cleanup leaves with nothing is no value: an optional one is left out.
      {tcStr, 1, 10, 0, "\xE2\x80\x93", "", ""},  // a dash, a blank without accents
      {tcStr, 1, 10, 0, "\xC2\xBA \xC2\xAA", "", ""},
      {tcStr, 1, 10, 0, "\x7F", "", ""},
      {tcStrOrig, 1, 10, 0, "\xE2\x82\xAC", "", ""},
      {tcStr, 1, 10, 1, "\xE2\x80\x93", "<x/>", Linha(kNenhum)},
      {tcStr, 1, 10, 0, "N\xC2\xBA", "<x>N</x>", ""},
      {tcNumStr, 4, 4, 1, " 12 ", "<x>0012</x>", ""},
      {tcNumStr, 4, 4, 0, " ", "", ""},
      // Integers.
      {tcInt, 2, 3, 1, 5, "<x>05</x>", ""},
      {tcInt, 1, 3, 1, 0, "<x>0</x>", ""},
      {tcInt, 1, 3, 0, 0, "", ""},
      {tcInt, 1, 3, 1, "abc", "<x>0</x>", ""},
      {tcInt, 1, 3, 0, "abc", "", ""},
      {tcInt, 1, 3, 1, "1e30", "<x>0</x>", ""},  // beyond 64 bits: cannot be converted
      {tcInt, 1, 3, 1, 12345, "<x>12345</x>", Linha(std::string(kMaior) + " [12345]")},
      // Dates and times.
      {tcDat, 10, 10, 1, rtl::Variant::FromDateTime(data + hora), "<x>2018-03-05</x>", ""},
      {tcDat, 10, 10, 0, rtl::Variant::FromDateTime(0), "", ""},
      {tcDat, 10, 10, 1, rtl::Variant::FromDateTime(0.5), "<x/>", Linha(kNenhum)},
      {tcDatCFe, 8, 8, 1, rtl::Variant::FromDateTime(data), "<x>20180305</x>", ""},
      {tcDatHor, 19, 19, 1, rtl::Variant::FromDateTime(data + hora), "<x>2018-03-05T07:08:09</x>",
       ""},
      {tcDatHorCFe, 14, 14, 1, rtl::Variant::FromDateTime(data + hora), "<x>20180305070809</x>",
       ""},
      {tcDatVcto, 10, 10, 1, rtl::Variant::FromDateTime(data), "<x>05/03/2018</x>", ""},
      {tcHor, 8, 8, 1, rtl::Variant::FromDateTime(hora), "<x>07:08:09</x>", ""},
      {tcHor, 8, 8, 0, rtl::Variant::FromDateTime(data), "", ""},  // midnight is empty
      {tcHorCFe, 6, 6, 1, rtl::Variant::FromDateTime(hora), "<x>070809</x>", ""},
      // Digits only.
      {tcEsp, 1, 5, 1, "123", "<x>123</x>", ""},
      {tcEsp, 1, 5, 1, "12a", "<x>12a</x>", Linha(kInvalido)},
      {tcEsp, 1, 5, 0, "", "", ""},
      {tcEsp, 1, 5, 0, "  ", "", ""},
      {tcEsp, 1, 5, 1, "", "<x/>", Linha(kInvalido) + Linha(kNenhum)},
      // Decimals: min and max count the digits without the separator.
      {tcDe2, 1, 6, 1, 1234.5, "<x>1234.50</x>", ""},
      {tcDe2, 1, 5, 1, 1234.5, "<x>1234.50</x>", Linha(std::string(kMaior) + " [1234,5]")},
      {tcDe2, 1, 15, 0, 0, "", ""},
      {tcDe2, 1, 15, 1, 0, "<x>0.00</x>", ""},
      {tcDe2, 1, 15, 1, 5, "<x>5.00</x>", ""},
      {tcDe2, 1, 15, 1, -2.5, "<x>-2.50</x>", ""},
      {tcDe2, 1, 15, 1, "abc", "<x>0.00</x>", ""},
      {tcDe2, 1, 15, 0, "abc", "", ""},
      // An optional value that rounds to zero is no value; a required one is written as zero.
      {tcDe2, 1, 15, 0, 0.004, "", ""},
      {tcDe2, 1, 15, 0, -0.004, "", ""},
      {tcDe2, 1, 15, 0, 0.1 + 0.2 - 0.3, "", ""},
      {tcDe4, 1, 15, 0, 0.00004, "", ""},
      {tcDe2, 1, 15, 0, 0.005, "<x>0.01</x>", ""},
      {tcDe2, 1, 15, 1, 0.004, "<x>0.00</x>", ""},
      {tcDe2, 1, 15, 1, -0.004, "<x>0.00</x>", ""},
      {tcDe2, 5, 15, 1, 1.5, "<x>001.50</x>", ""},
      {tcDe3, 1, 15, 1, 1.5, "<x>1.500</x>", ""},
      {tcDe4, 1, 15, 1, 1.23456, "<x>1.2346</x>", ""},
      {tcDe6, 1, 15, 1, 0.1, "<x>0.100000</x>", ""},
      {tcDe10, 1, 15, 1, 1.0 / 3, "<x>0.3333333333</x>", ""},
      // No number at all is no amount of zero, required or not.
      {tcDe2, 1, 15, 1, std::nan(""), "<x>NAN</x>", Linha(kInvalido)},
      {tcDe2, 1, 15, 0, std::nan(""), "<x>NAN</x>", Linha(kInvalido)},
      {tcDe4, 1, 15, 1, HUGE_VAL, "<x>INF</x>", Linha(kInvalido)},
      {tcDe2, 1, 15, 1, -HUGE_VAL, "<x>-INF</x>", Linha(kInvalido)},
      // Booleans are never empty.
      {tcBoolStr, 1, 5, 0, true, "<x>true</x>", ""},
      {tcBoolStr, 1, 5, 0, false, "<x>false</x>", ""},
  };
  // Rows share many values, so a failure is identified by its position, counted from zero.
  int n = 0;
  for (const Caso& c : casos) {
    // Text and alerts accumulate in a writer; reusing one would mix the rows.
    TGerador g;
    g.wCampo(c.tipo, "#1", "x", c.min, c.max, c.ocorrencias, c.valor, "D");
    EXPECT_EQ(g.ArquivoFormatoXML, c.xml) << "case " << n;
    EXPECT_EQ(Alertas(g), c.alertas) << "case " << n;
    ++n;
  }
}

// The final false turns the cleanup off for that call: outer blanks, accents and a bare "&" go out
// untouched, so the caller must supply text already fit for XML.
TEST(GeradorCampo, WithoutCleanupTheTextIsWrittenAsGiven) {
  TGerador g;
  g.wCampo(tcStrOrig, "#1", "x", 1, 10, 1, " a&b ", "D", false);
  g.wCampo(tcStr, "#2", "y", 1, 10, 1, "Ação  x", "D", false);
  EXPECT_EQ(g.ArquivoFormatoXML, "<x> a&b </x><y>Ação  x</y>");
  // Here the cleanup argument keeps its default, and the two options alone preserve the accents,
  // the double blank and the euro sign.
  TGerador h;
  h.Opcoes().RetirarAcentos = false;
  h.Opcoes().RetirarEspacos = false;
  h.wCampo(tcStr, "#2", "y", 1, 10, 1, "Ação  x€", "D");
  EXPECT_EQ(h.ArquivoFormatoXML, "<y>Ação  x€</y>");
}

TEST(GeradorCampo, SuprimirDecimais) {
  struct Caso {
    TpcnTipoCampo tipo;
    double valor;
    int max;
    const char* xml;
    bool alerta;
  };
  // Decimals are dropped only from whole values: 5 becomes "5", but 12.5 stays "12.50" and is not
  // shortened to "12.5". That text has five characters with its separator, one above the maximum
  // of 4, while "1000" has four and passes.
  const Caso casos[] = {
      {tcDe2, 5, 15, "<x>5</x>", false},
      {tcDe2, 5.25, 15, "<x>5.25</x>", false},
      {tcDe3, 1000, 4, "<x>1000</x>", false},
      // The limits are no longer raised by one for the separator.
      {tcDe2, 12.5, 4, "<x>12.50</x>", true},
  };
  for (const Caso& c : casos) {
    TGerador g;
    g.Opcoes().SuprimirDecimais = true;
    g.wCampo(c.tipo, "#1", "x", 1, c.max, 1, c.valor, "D");
    EXPECT_EQ(g.ArquivoFormatoXML, c.xml);
    EXPECT_EQ(g.ListaDeAlertas.Count(), c.alerta ? 1 : 0) << c.xml;
  }
}

TEST(GeradorCampo, DecimalCharOption) {
  TGerador g;
  g.Opcoes().DecimalChar = ',';
  g.wCampo(tcDe2, "#1", "x", 1, 15, 1, 1234.5, "D");
  EXPECT_EQ(g.ArquivoFormatoXML, "<x>1234,50</x>");
  // Regional settings of the process do not leak into the text.
  rtl::TFormatSettings us = rtl::FormatSettings();
  us.DecimalSeparator = '.';
  us.ThousandSeparator = ',';
  // The named object lives until the end of the test, so the changed settings are in place while h
  // writes. The value is large enough to show a leaked thousand separator, which would give
  // 1,234,567.50.
  rtl::ScopedFormatSettings escopo(us);
  TGerador h;
  h.wCampo(tcDe2, "#1", "x", 1, 15, 1, 1234567.5, "D");
  EXPECT_EQ(h.ArquivoFormatoXML, "<x>1234567.50</x>");
}

TEST(GeradorCampo, EmptyRequiredElementForms) {
  struct Caso {
    bool identar, resumido;
    const char* xml;
  };
  const Caso casos[] = {
      {false, true, "<g><x a=\"1\"/></g>"},
      {false, false, "<g><x a=\"1\"></x></g>"},
      {true, true, "<g>\r\n   <x a=\"1\"/>\r\n</g>\r\n"},
      {true, false, "<g>\r\n   <x a=\"1\"></x>\r\n</g>\r\n"},
  };
  for (const Caso& c : casos) {
    TGerador g;
    g.Opcoes().IdentarXML = c.identar;
    g.Opcoes().TagVaziaNoFormatoResumido = c.resumido;
    g.wGrupo("g");
    // A minimum of 0 keeps the empty value free of alerts. The attribute text comes with blanks on
    // both sides, yet exactly one blank must stand before it and none after.
    g.wCampo(tcStr, "#1", "x", 0, 10, 1, "", "D", true, " a=\"1\" ");
    g.wGrupo("/g");
    EXPECT_EQ(g.ArquivoFormatoXML, c.xml);
    EXPECT_TRUE(XmlBemFormado(g.ArquivoFormatoXML));
  }
}

// The second field is valid and is still not written, so the option suppresses output for good and
// bad values alike.
TEST(GeradorCampo, SomenteValidarRecordsButWritesNoField) {
  TGerador g;
  g.Opcoes().SomenteValidar = true;
  g.wCampo(tcStr, "#1", "x", 1, 10, 1, "", "D");
  g.wCampo(tcStr, "#2", "y", 1, 10, 1, "ok", "D");
  EXPECT_EQ(g.ArquivoFormatoXML, "");
  EXPECT_EQ(Alertas(g), Linha(kNenhum));
}

TEST(GeradorAlerta, NatOpLineWithThePathOfOpenGroups) {
  TGerador g;
  // Entries between bars are beginnings of start tags to keep off the alert path. The declaration,
  // CTe and infCTe groups opened below match, which leaves only <ide>.
  g.TagsForaDoCaminho = "|?xml version|CTe xmlns|infCTe versao|obsCont|obsFisco|";
  g.wGrupo("?xml version=\"1.0\" encoding=\"UTF-8\"?", "", false);
  g.wGrupo("CTe xmlns=\"http://www.portalfiscal.inf.br/cte\"");
  g.wGrupo("infCTe versao=\"3.00\" Id=\"CTe1\"");
  g.wGrupo("ide", "#004");
  g.wCampo(tcStr, "#008", "natOp", 1, 60, 1, "", "Descrição da Natureza da Operação");
  ASSERT_EQ(g.ListaDeAlertas.Count(), 1);
  EXPECT_EQ(g.ListaDeAlertas[0],
            "TAG:<ide> ID:#008/natOp(Descrição da Natureza da Operação) - Nenhum valor "
            "informado.");

  // Closing a group takes it off the path; wAlerta keeps callers' own checks.
  g.wGrupo("/ide");
  g.wGrupo("emit");
  // The description is trimmed before it enters the line. The next call has a blank message and
  // adds nothing, so the count stays at 2.
  g.wAlerta("#020", "IE", " Inscrição ", "Conteúdo inválido");
  g.wAlerta("#021", "IE", "x", " ");
  ASSERT_EQ(g.ListaDeAlertas.Count(), 2);
  EXPECT_EQ(g.ListaDeAlertas[1], "TAG:<emit> ID:#020/IE(Inscrição) - Conteúdo inválido.");

  // Placeholders are replaced wherever they occur, %TAG% twice here. %TAGNIVEL% is the group path,
  // %TAG% the field. The line ends without a full stop, since that belongs to the default format
  // and not to the message.
  g.Opcoes().FormatoAlerta = "%MSG%|%TAG%|%ID%|%DESCRICAO%|%TAGNIVEL%|%TAG%";
  g.wAlerta("#1", "t", "d", "m");
  EXPECT_EQ(g.ListaDeAlertas[2], "m|t|#1|d|<emit>|t");
}

TEST(GeradorAlerta, TagPathRules) {
  struct Caso {
    std::vector<std::string> grupos;
    const char* caminho;
  };
  // In the "/detExport" row the path is <a><det nItem="1"><prod> before the closing tag, and
  // everything from "<det" on is cut. In the "/det" row there is no "<det" to find, and the whole
  // path is lost.
  const Caso casos[] = {
      {{"a", "b x=\"1\"", "c"}, "<a><b x=\"1\"><c>"},
      {{"a", "b", "/b", "c"}, "<a><c>"},
      // A closing tag with attributes in its start tag does not match: the path keeps it.
      {{"a", "b x=\"1\"", "/b"}, "<a><b x=\"1\">"},
      // Any closing "det..." cuts the path before the first "<det".
      {{"a", "det nItem=\"1\"", "prod", "/detExport"}, "<a>"},
      {{"a", "/det"}, ""},
      // Listed tags stay out, matched by their beginning and case-sensitively.
      {{"infNFe", "infNF", "ObsCont xCampo=\"a\"", "obsCont"}, "<ObsCont xCampo=\"a\">"},
  };
  for (const Caso& c : casos) {
    TGerador g;
    g.TagsForaDoCaminho = "|infNF|obsCont|";
    for (const std::string& t : c.grupos) g.wGrupo(t);
    // The path is observed through an alert raised while the groups are still open.
    g.wAlerta("#1", "x", "D", "m");
    EXPECT_EQ(g.ListaDeAlertas[0], std::string("TAG:") + c.caminho + " ID:#1/x(D) - m.");
  }
}

TEST(GeradorGrupo, IndentationAndNestedGroupsAreWellFormed) {
  TGerador g;
  g.Opcoes().IdentarXML = true;
  // The false keeps the tag from raising the indentation level, so <a> starts in the first column.
  // The self-closed "vazio/" below needs it for the same reason.
  g.wGrupo("?xml version=\"1.0\" encoding=\"UTF-8\"?", "", false);
  g.wGrupo("a");
  g.wGrupo("b versao=\"1\"");
  g.wGrupo("c");
  g.wCampo(tcInt, "#1", "n", 1, 3, 1, 7);
  g.wGrupo("vazio/", "", false);
  g.wGrupo("/c");
  g.wGrupo("/b");
  g.wCampo(tcStr, "#2", "s", 1, 3, 0, "x");
  g.wGrupo("/a");
  EXPECT_EQ(g.ArquivoFormatoXML,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
            "<a>\r\n"
            "   <b versao=\"1\">\r\n"
            "      <c>\r\n"
            "         <n>7</n>\r\n"
            "         <vazio/>\r\n"
            "      </c>\r\n"
            "   </b>\r\n"
            "   <s>x</s>\r\n"
            "</a>\r\n");
  EXPECT_TRUE(XmlBemFormado(g.ArquivoFormatoXML));

  TGerador h;
  // A width of zero removes the indentation but keeps the line breaks.
  h.Opcoes().TamanhoIdentacao = 0;
  h.Opcoes().IdentarXML = true;
  h.wGrupo("a");
  h.wGrupo("b");
  EXPECT_EQ(h.ArquivoFormatoXML, "<a>\r\n<b>\r\n");

  TGerador sem;
  sem.wGrupo("a");
  sem.wGrupo("b");
  sem.wCampo(tcStr, "#1", "c", 1, 3, 1, "x");
  // wTexto appends markup as given: the tags are not escaped and the accent stays.
  sem.wTexto("<d>já</d>");
  sem.wGrupo("/b");
  sem.wGrupo("/a");
  EXPECT_EQ(sem.ArquivoFormatoXML, "<a><b><c>x</c><d>já</d></b></a>");
  EXPECT_TRUE(XmlBemFormado(sem.ArquivoFormatoXML));
}

TEST(GeradorGrupo, TagsQueRecuamUndoTheLevelOfASelfClosedElement) {
  TGerador g;
  g.Opcoes().IdentarXML = true;
  // Levels in this test: SignedInfo raises the level to 1, and the self-closed element, written at
  // 1, raises it to 2. Reference steps back to 1, is written there and raises it to 2;
  // DigestMethod raises it to 3. "/Reference" steps back to 2, then closes at 1.
  g.TagsQueRecuam = "|Reference URI|/Reference|";
  g.wGrupo("SignedInfo");
  g.wGrupo("CanonicalizationMethod Algorithm=\"c\"/");  // raises the level like a start tag
  g.wGrupo("Reference URI=\"#x\"");                     // listed: back one level first
  g.wGrupo("DigestMethod Algorithm=\"d\"/");
  g.wGrupo("/Reference");  // listed: undoes the level the self-closed element added
  g.wGrupo("/SignedInfo");
  EXPECT_EQ(g.ArquivoFormatoXML,
            "<SignedInfo>\r\n"
            "   <CanonicalizationMethod Algorithm=\"c\"/>\r\n"
            "   <Reference URI=\"#x\">\r\n"
            "      <DigestMethod Algorithm=\"d\"/>\r\n"
            "   </Reference>\r\n"
            "</SignedInfo>\r\n");
  EXPECT_TRUE(XmlBemFormado(g.ArquivoFormatoXML));
}

TEST(GeradorDocumento, CNPJOrCPF) {
  struct Caso {
    std::string documento;
    bool obrigatorio, preencheZeros;
    std::string xml;
    std::vector<std::string> alertas;  // tags of the alerts
  };
  // Punctuation is removed first, then the digit count picks the element: 11 digits or fewer give
  // CPF, 12 or more CNPJ, and an empty required value CNPJ. Zero filling pads to 11 or 14 digits,
  // so "123" loses the length alert CNPJ-CPF and keeps only the CPF one. An empty optional value
  // is left out even with filling on.
  const Caso casos[] = {
      {"529.982.247-25", true, true, "<CPF>52998224725</CPF>", {}},
      {"11.222.333/0001-81", true, true, "<CNPJ>11222333000181</CNPJ>", {}},
      {"123", true, false, "<CPF>123</CPF>", {"CPF", "CNPJ-CPF"}},
      {"123", true, true, "<CPF>00000000123</CPF>", {"CPF"}},
      {"123456789012", true, false, "<CNPJ>123456789012</CNPJ>", {"CNPJ", "CNPJ-CPF"}},
      {"123456789012", true, true, "<CNPJ>00123456789012</CNPJ>", {"CNPJ"}},
      {"", false, false, "", {}},
      {"", true, false, "<CNPJ/>", {}},
      {"", true, true, "<CNPJ>00000000000000</CNPJ>", {"CNPJ"}},
      {"", false, true, "", {}},
  };
  for (const Caso& c : casos) {
    TGerador g;
    g.wCampoCNPJCPF("#1", "#2", c.documento, c.obrigatorio, c.preencheZeros);
    EXPECT_EQ(g.ArquivoFormatoXML, c.xml) << c.documento;
    // Stops the test on a different count, because the loop below indexes the list by the expected
    // size.
    ASSERT_EQ(g.ListaDeAlertas.Count(), static_cast<int>(c.alertas.size())) << c.documento;
    // The "/" and "(" around the tag keep "CPF" from matching inside "CNPJ-CPF".
    for (size_t i = 0; i < c.alertas.size(); ++i)
      EXPECT_NE(g.ListaDeAlertas[static_cast<int>(i)].find("/" + c.alertas[i] + "("),
                std::string::npos)
          << g.ListaDeAlertas[static_cast<int>(i)];
  }
  TGerador g;
  g.wCampoCNPJCPF("#1", "#2", "123456789012", true, false);
  EXPECT_EQ(g.ListaDeAlertas[1], "TAG: ID:#1-#2/CNPJ-CPF(CNPJ/CPF) - Conteúdo inválido.");
}

// The numeric argument decides whether the document is written: with 249 the valid number of the
// fourth call is dropped and an empty <CNPJ/> goes out without an alert. "123" is written unpadded
// with two alerts, and the empty optional CPF leaves nothing, so five calls give four elements.
TEST(GeradorDocumento, CNPJAndCPFOfAParty) {
  TGerador g;
  g.wCampoCNPJ("#1", "11.222.333/0001-81", 1058, true);
  g.wCampoCPF("#2", "529.982.247-25", 1058, true);
  g.wCampoCNPJ("#3", "123", 1058, true);
  g.wCampoCNPJ("#4", "11222333000181", 249, true);
  g.wCampoCPF("#5", "", 1058, false);
  EXPECT_EQ(g.ArquivoFormatoXML,
            "<CNPJ>11222333000181</CNPJ><CPF>52998224725</CPF><CNPJ>123</CNPJ><CNPJ/>");
  EXPECT_EQ(Alertas(g),
            "TAG: ID:#3/CNPJ(CNPJ(MF)) - Tamanho menor que o mínimo permitido [123].\n"
            "TAG: ID:#3/CNPJ(CNPJ(MF)) - Conteúdo inválido.\n");
}

TEST(GeradorArquivo, SavesUtf8AsTheDeclarationSays) {
  TGerador g;
  g.wGrupo("?xml version=\"1.0\" encoding=\"UTF-8\"?", "", false);
  g.wGrupo("a");
  // Cleanup is off so that a multi-byte character reaches the file and its encoding is really
  // tested.
  g.wCampo(tcStr, "#1", "x", 1, 20, 1, "São Paulo", "D", false);
  g.wGrupo("/a");
  const fs::path arquivo = ArquivoTemporario("gerador-salvar");
  EXPECT_TRUE(g.SalvarArquivo(arquivo.string()));
  std::ifstream in(arquivo, std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes, g.ArquivoFormatoXML + "\r\n");
  const std::string cmd = "xmllint --noout '" + arquivo.string() + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  fs::remove(arquivo);
  // The file was just removed, so the folders in this path do not exist and it cannot be created.
  EXPECT_THROW(g.SalvarArquivo((arquivo / "nao" / "existe.xml").string()), rtl::EInOutError);
}

TEST(GeradorTXT, InactiveWithoutLayoutAndFilledWithOne) {
  TGerador g;
  g.wGrupo("ide", "b01");
  g.wCampo(tcStr, "#1", "natOp", 1, 10, 1, "Venda");
  EXPECT_EQ(g.ArquivoFormatoTXT, "");
  // The record identifier is tracked, in upper case, even when no layout is loaded.
  EXPECT_EQ(g.IDNivel, "B01");

  TGerador t;
  // A field fills the slot with its name in upper case before "¨": natOp goes into NATOP, and MOD,
  // never written, ends up empty. "^ID^" is replaced by the argument of gtAjustarRegistros, which
  // is therefore called last.
  t.LayoutArquivoTXT.Add("<B01>B|NATOP¨|MOD¨|^ID^");
  t.LayoutArquivoTXT.Add("<C01>C|XNOME¨");
  t.wGrupo("ide", "B01");
  t.wCampo(tcStr, "#1", "natOp", 1, 10, 1, "Venda");
  t.wGrupo("/ide", "");
  // Record C01 is entered but none of its fields is written, and the final text has no C line.
  t.gtNivel("C01");
  t.gtAjustarRegistros("NFe1");
  EXPECT_EQ(t.ArquivoFormatoTXT, "B|Venda||NFe1\r\n");
}

TEST(GeradorPrefixo, PrefixedTagsAndFields) {
  TGerador g;
  // The prefix carries its own colon. In a closing tag it goes after the slash, so "/Lote" becomes
  // </ns2:Lote>, and attributes are left as they are.
  g.Prefixo = "ns2:";
  g.wGrupoNFSe("Lote xmlns:ns2=\"urn:x\"");
  g.wCampoNFSe(tcStr, "#1", "Num", 1, 5, 1, "7");
  g.wGrupoNFSe("/Lote");
  EXPECT_EQ(g.ArquivoFormatoXML, "<ns2:Lote xmlns:ns2=\"urn:x\"><ns2:Num>7</ns2:Num></ns2:Lote>");
  EXPECT_TRUE(XmlBemFormado(g.ArquivoFormatoXML));
}

}  // namespace
}  // namespace fiscal
