// Texts fitted to their boxes (smaller, then cut with an ellipsis), texts with blank lines drawn
// as high as they measure, texts with bytes that are not UTF-8, and the page header that also
// heads a page its opening overflowed to.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "platform/report/Render.h"
#include "platform/report/Report.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace report;

// The one text item a single fitted label prints.
TTextItem Fitted(const std::string& text, double width, double height, bool wrap) {
  TReport r;
  TBand& band = r.AddBand(TBandType::btHeader, "b", 60);
  TLabel& l = band.Add<TLabel>(0, 0, width, height);
  l.Caption = text;
  l.Font.Size = 10;
  l.WordWrap = wrap;
  l.FitToBox = true;
  l.MinFontSize = 6;
  r.Prepare();
  for (const TDrawItem& item : r.Pages().at(0).Items)
    if (const auto* t = std::get_if<TTextItem>(&item)) return *t;
  return {};
}

bool ValidUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

TEST(TextFit, ShrinksDownToTheMinimumThenCutsWithAnEllipsisAndAlwaysFits) {
  const std::string longo(60, 'W');
  const std::string acentos = "AÇÃO ÉÍÓ ÇÃÕ ÀÊÔ ÜÑ 𝄞 " + std::string(40, 'M');
  const struct {
    const char* nome;
    std::string texto;
    double largura, altura;
    bool quebra;
    bool menor, cortado;
  } casos[] = {
      {"fits as it is", "CURTO", 200, 14, false, false, false},
      {"a little too wide: smaller, whole", "ICMS COBRADO ANTERIORMENTE", 140, 14, false, true,
       false},
      {"far too wide: minimum size, cut", longo, 120, 14, false, true, true},
      {"wrapped, too many lines: cut within the height", longo + " " + longo, 120, 20, true, true,
       true},
      {"cut between code points, never inside one", acentos, 90, 14, false, true, true},
      // Line breaks in a field read from a file: the lines must stay within the box too.
      {"not wrapped, two lines: smaller, whole", "STATUS\nREJEITADO", 120, 16, false, true, false},
      {"not wrapped, four lines: cut within the height",
       "LINHA UM\nLINHA DOIS\r\nLINHA TRÊS\u2028LINHA QUATRO", 120, 14, false, true, true},
  };
  for (const auto& c : casos) {
    const TTextItem item = Fitted(c.texto, c.largura, c.altura, c.quebra);
    ASSERT_FALSE(item.Text.empty()) << c.nome;
    EXPECT_EQ(item.Font.Size < 10, c.menor) << c.nome;
    EXPECT_GE(item.Font.Size, 6) << c.nome;
    const bool cortado = item.Text.size() >= 3 && item.Text.ends_with("…");
    EXPECT_EQ(cortado, c.cortado) << c.nome << ": " << item.Text;
    if (!cortado) {
      EXPECT_EQ(item.Text, c.texto) << c.nome;
    } else {
      EXPECT_EQ(item.Font.Size, 6) << c.nome;
      EXPECT_TRUE(ValidUtf8(item.Text)) << c.nome;
    }
    const TTextExtent e = MeasureText(item);
    EXPECT_LE(e.Width, c.largura + 0.01) << c.nome;
    if (c.quebra || c.texto.find('\n') != std::string::npos) {
      EXPECT_LE(e.Height, c.altura + 0.01) << c.nome;
    }
  }
}

// A text written by other systems may carry its accents as marks after the letter (NFD), and
// names may hold emoji sequences or flags: a cut text keeps each character whole, never a
// letter without its accent, half a flag or a sequence cut at its joiner.
TEST(TextFit, CutsBetweenWholeCharactersNeverInsideOne) {
  const std::string agudo = "\xCC\x81";       // U+0301, the acute accent as a mark
  const std::string juntor = "\xE2\x80\x8D";  // U+200D, the joiner of emoji sequences
  const std::string bandeira = "🇧🇷";          // two regional indicators
  const std::string familia = "👨" + juntor + "👩" + juntor + "👧";
  std::string acentos, familias, bandeiras;
  for (int i = 0; i < 20; ++i) {
    acentos += "JOSE" + agudo + "E" + agudo + " ";
    familias += familia + familia + " ";
    bandeiras += bandeira;
  }
  for (const std::string& texto : {acentos, familias, bandeiras}) {
    for (double largura = 20; largura <= 160; largura += 4) {
      const TTextItem item = Fitted(texto, largura, 14, false);
      if (item.Text.empty()) continue;
      ASSERT_TRUE(item.Text.ends_with("…")) << largura;
      const std::string parte = item.Text.substr(0, item.Text.size() - std::strlen("…"));
      ASSERT_EQ(texto.compare(0, parte.size(), parte), 0) << largura << ": " << item.Text;
      const std::string resto = texto.substr(parte.size());
      EXPECT_FALSE(resto.starts_with(agudo)) << largura << ": " << item.Text;
      EXPECT_FALSE(resto.starts_with(juntor) || parte.ends_with(juntor))
          << largura << ": " << item.Text;
      size_t indicadores = 0;
      for (size_t p = parte.find("\xF0\x9F\x87"); p != std::string::npos;
           p = parte.find("\xF0\x9F\x87", p + 4))
        ++indicadores;
      EXPECT_EQ(indicadores % 2, 0u) << largura << ": " << item.Text;
    }
  }
}

// Fields typed with blanks after them, or padded to a width by other systems, carry room that
// shows nothing: such a text fits as long as what it shows fits, and one that shows nothing
// prints nothing, not an ellipsis.
TEST(TextFit, BlanksAndLineBreaksAtTheEndShowNothingAndTakeNoRoom) {
  const std::string brancos(60, ' ');
  const struct {
    const char* nome;
    std::string texto;
    double largura, altura;
    bool quebra;
    std::string impresso;  // empty: nothing printed
  } casos[] = {
      {"padded with blanks", "CURTO" + brancos, 100, 14, false, "CURTO"},
      {"padded with tabs", "CURTO" + std::string(12, '\t'), 100, 14, false, "CURTO"},
      {"a line break at the end", "STATUS\n", 100, 14, false, "STATUS"},
      {"CR LF pairs at the end", "STATUS\r\n\r\n", 100, 14, false, "STATUS"},
      {"each line padded", "LINHA UM" + brancos + "\r\nLINHA DOIS" + brancos, 120, 28, false,
       "LINHA UM\nLINHA DOIS"},
      {"wrapped and padded", "ABC DEF" + brancos + brancos, 100, 14, true, "ABC DEF"},
      {"only blanks", brancos, 100, 14, false, ""},
      {"only blanks, wrapped", brancos + brancos, 100, 14, true, ""},
      {"only line breaks", "\r\n\n\n\n", 100, 14, false, ""},
  };
  for (const auto& c : casos) {
    const TTextItem item = Fitted(c.texto, c.largura, c.altura, c.quebra);
    EXPECT_EQ(item.Text, c.impresso) << c.nome;
    if (c.impresso.empty()) continue;
    EXPECT_EQ(item.Font.Size, 10) << c.nome;
    const TTextExtent e = MeasureText(item);
    EXPECT_LE(e.Width, c.largura + 0.01) << c.nome;
    EXPECT_LE(e.Height, c.altura + 0.01) << c.nome;
  }
}

// The top of each line of a PDF as poppler reads it (pt), in reading order.
std::vector<double> LineTops(const std::string& pdf) {
  auto r = testsupport::RunCommand("pdftotext -bbox " + testsupport::Quote(pdf) + " -",
                                   testsupport::Stderr::Discard);
  std::vector<double> tops;
  std::istringstream lines(r.output);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t p = line.find("yMin=\"");
    if (line.find("<word ") != std::string::npos && p != std::string::npos)
      tops.push_back(std::stod(line.substr(p + 6)));
  }
  return tops;
}

TEST(TextMeasure, BlankLinesTakeOnThePageTheHeightTheyMeasure) {
  // Observations that other systems write with doubled separators come with blank lines.
  const struct {
    const char* nome;
    std::vector<std::string> linhas;  // a memo's lines; the words are on the first and last
    int antes;                        // lines above the last word
  } casos[] = {
      {"one blank line", {"PRIMEIRA", "", "ULTIMA"}, 2},
      {"three blank lines", {"PRIMEIRA", "", "", "", "ULTIMA"}, 4},
      {"CR LF pairs", {"PRIMEIRA\r\n\r\nULTIMA"}, 2},
      {"a blank first line", {"", "PRIMEIRA", "ULTIMA"}, 2},
  };
  for (const auto& c : casos) {
    TReport r;
    TBand& band = r.AddBand(TBandType::btHeader, "b", 300);
    TMemo& memo = band.Add<TMemo>(0, 0, 300, 10);
    memo.Font.Name = "Times New Roman";
    memo.Font.Size = 11;
    memo.Lines = c.linhas;
    r.Prepare();
    testsupport::ScratchDir pasta;
    const std::string pdf = pasta / "linhas.pdf";
    SavePagesToPDF(r.Pages(), pdf, {});
    const std::vector<double> topos = LineTops(pdf);
    ASSERT_EQ(topos.size(), 2u) << c.nome;
    TTextItem uma;
    uma.Font = memo.Font;
    uma.Text = "PRIMEIRA";
    const double linha = MeasureText(uma).Height * kPointsPerPixel;
    const double primeira = c.linhas[0].empty() ? topos[0] - linha : topos[0];
    EXPECT_NEAR(topos[1] - primeira, c.antes * linha, 0.5) << c.nome;
    // The memo grew by what it measured, and its text ends there.
    EXPECT_NEAR(memo.PrintHeight() * kPointsPerPixel, (c.antes + 1) * linha, 0.5) << c.nome;
  }
}

// Characters that no font holds are drawn as boxes with their code inside; on the scaled PDF
// target such a box came out wider than it measured, so the text after it ran past its box.
TEST(TextMeasure, CharactersWithoutAGlyphTakeOnThePageTheRoomTheyMeasure) {
  const std::string semFonte = "\xF3\xB0\x80\x81";  // U+F0001, private use: in no font
  const struct {
    const char* nome;
    std::string texto;
  } casos[] = {
      {"one", "A" + semFonte + " FIM"},
      {"several", "NOTA " + semFonte + semFonte + semFonte + semFonte + " FIM"},
  };
  for (const auto& c : casos) {
    TReport r;
    TBand& band = r.AddBand(TBandType::btHeader, "b", 40);
    TLabel& rotulo = band.Add<TLabel>(0, 0, 400, 20);
    rotulo.Caption = c.texto;
    rotulo.Font.Size = 11;
    rotulo.AutoSize = true;
    r.Prepare();
    const TTextItem& item = std::get<TTextItem>(r.Pages()[0].Items.at(0));
    testsupport::ScratchDir pasta;
    const std::string pdf = pasta / "sem-fonte.pdf";
    SavePagesToPDF(r.Pages(), pdf, {});
    const auto run = testsupport::RunCommand("pdftotext -bbox " + testsupport::Quote(pdf) + " -",
                                             testsupport::Stderr::Discard);
    const size_t at = run.output.find(">FIM</word>");
    ASSERT_NE(at, std::string::npos) << c.nome << ": " << run.output;
    const size_t x = run.output.rfind("xMax=\"", at) + 6;
    const double fim = std::stod(run.output.substr(x));
    EXPECT_LE(fim, item.Box.Right() * kPointsPerPixel + 0.5) << c.nome;
  }
}

TEST(ForeignBytes, TextsNotInUtf8StillGiveThePdfWithEverythingElseOnIt) {
  // Windows-1252 bytes of "AÇÃO" and "José", as a field of an old file that nobody converted.
  const std::string ansi = "A\xC7\xC3O";
  TReport r;
  TBand& band = r.AddBand(TBandType::btTitle, "b", 200);
  band.Add<TLabel>(0, 0, 300, 20).Caption = "ANTES " + ansi;
  TLabel& cortado = band.Add<TLabel>(0, 40, 60, 14);  // cut with an ellipsis
  cortado.Caption = ansi + ansi + ansi + ansi + ansi + ansi;
  cortado.FitToBox = true;
  TMemo& memo = band.Add<TMemo>(0, 80, 300, 20);
  memo.Lines = {"MEMO " + ansi, std::string("NUL\0BYTE", 8)};
  band.Add<TLabel>(0, 150, 300, 20).Caption = "DEPOIS";
  testsupport::ScratchDir pasta;
  TPDFFilter pdf;
  pdf.FileName = pasta / "ansi.pdf";
  pdf.DocumentInfo.Title = "Jos\xE9";
  pdf.DocumentInfo.Author = ansi;
  ASSERT_NO_THROW(pdf.FilterPages(r));
  const auto text =
      testsupport::RunCommand("pdftotext -enc UTF-8 " + testsupport::Quote(pdf.FileName) + " -",
                              testsupport::Stderr::Discard);
  ASSERT_EQ(text.status, 0);
  for (const char* word : {"ANTES A\uFFFD\uFFFDO", "MEMO A\uFFFD\uFFFDO", "DEPOIS"})
    EXPECT_NE(text.output.find(word), std::string::npos) << word << " in " << text.output;
  const auto info = testsupport::RunCommand(
      "pdfinfo -enc UTF-8 " + testsupport::Quote(pdf.FileName), testsupport::Stderr::Discard);
  EXPECT_NE(info.output.find("Jos\uFFFD"), std::string::npos) << info.output;
}

TEST(RepeatOnBreak, APageTheOpeningOverflowsToStartsWithTheMarkedHeaders) {
  TReport r;
  TBand& cabecalho = r.AddBand(TBandType::btHeader, "cabecalho", 40);
  cabecalho.RepeatOnBreak = true;
  TLabel& titulo = cabecalho.Add<TLabel>(0, 0, 200, 40);
  std::vector<bool> repetido;
  cabecalho.BeforePrint = [&](TBand&, bool&) {
    repetido.push_back(r.Repeating());
    titulo.Caption = r.Repeating() ? "TITULO REPETIDO" : "TITULO";
  };
  TBand& outro = r.AddBand(TBandType::btHeader, "outro", 30);
  outro.Add<TLabel>(0, 0, 200, 30).Caption = "SEM REPETIR";
  // Taller than what is left under the first two: it goes to a second page.
  TBand& alto = r.AddBand(TBandType::btHeader, "alto", 1000);
  alto.Add<TLabel>(0, 0, 200, 30).Caption = "ALTO";
  r.Prepare();
  ASSERT_EQ(r.Pages().size(), 2u);
  std::vector<std::string> pagina2;
  for (const TDrawItem& item : r.Pages()[1].Items)
    if (const auto* t = std::get_if<TTextItem>(&item)) pagina2.push_back(t->Text);
  EXPECT_EQ(pagina2, (std::vector<std::string>{"TITULO REPETIDO", "ALTO"}));
  EXPECT_EQ(repetido, (std::vector<bool>{false, true}));
  EXPECT_FALSE(r.Repeating());
}

}  // namespace
