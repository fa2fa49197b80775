// The sample report checked through tools nobody here wrote: pdfinfo, pdffonts, pdftotext.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "SampleReport.h"
#include "platform/report/Render.h"
#include "tests/support/OpenPause.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace report;
using testsupport::Quote;
using testsupport::RunCommand;

struct Word {
  std::string text;
  double xMin, yMin, xMax, yMax;
};

// Words of each page as `pdftotext -bbox` places them (points, origin at the top left).
std::vector<std::vector<Word>> BboxWords(const std::string& pdf) {
  const auto run =
      RunCommand("pdftotext -enc UTF-8 -bbox " + Quote(pdf) + " -", testsupport::Stderr::Discard);
  EXPECT_EQ(run.status, 0);
  const std::string& html = run.output;
  std::vector<std::vector<Word>> pages;
  auto attribute = [&html](size_t from, const char* name) {
    const size_t at = html.find(std::string(name) + "=\"", from) + std::strlen(name) + 2;
    return std::stod(html.substr(at, html.find('"', at) - at));
  };
  for (size_t at = 0; (at = html.find('<', at)) != std::string::npos; ++at) {
    if (html.compare(at, 6, "<page ") == 0) pages.emplace_back();
    if (html.compare(at, 6, "<word ") != 0) continue;
    const size_t open = html.find('>', at) + 1;
    const size_t close = html.find("</word>", open);
    pages.back().push_back({html.substr(open, close - open), attribute(at, "xMin"),
                            attribute(at, "yMin"), attribute(at, "xMax"), attribute(at, "yMax")});
  }
  return pages;
}

std::vector<std::string> Split(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// pdftotext writes the five XML specials as entities.
std::string Escaped(const std::string& word) {
  std::string out;
  for (char c : word) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else if (c == '"')
      out += "&quot;";
    else
      out += c;
  }
  return out;
}

std::vector<const TTextItem*> Texts(const TPage& page) {
  std::vector<const TTextItem*> out;
  for (const TDrawItem& item : page.Items)
    if (const auto* t = std::get_if<TTextItem>(&item)) out.push_back(t);
  return out;
}

class SampleReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sample_ = sample::MakeSampleReport();
    filter_.FileName = dir_ / "amostra.pdf";
    filter_.DocumentInfo.Title = "Relação de mercadorias nº 000.000.123";
    filter_.DocumentInfo.Author = "Transportadora Exemplo";
    filter_.DocumentInfo.KeyWords = "Número:000.000.123; Destinatário: José Ávila";
    filter_.DocumentInfo.Creator = "Trelm Relatórios";
    filter_.FilterPages(sample_->Report);
  }
  testsupport::ScratchDir dir_;
  std::unique_ptr<sample::TSampleReport> sample_;
  TPDFFilter filter_;
};

TEST_F(SampleReportTest, PdfInfoGivesTwoA4PagesWithTheDocumentInformation) {
  const auto run = RunCommand("pdfinfo -enc UTF-8 " + Quote(filter_.FileName));
  ASSERT_EQ(run.status, 0);
  const std::string& info = run.output;
  std::map<std::string, std::string> fields;
  std::istringstream in(info);
  for (std::string line; std::getline(in, line);) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const size_t value = line.find_first_not_of(' ', colon + 1);
    fields[line.substr(0, colon)] = value == std::string::npos ? "" : line.substr(value);
  }
  EXPECT_EQ(fields["Pages"], "2");
  EXPECT_EQ(fields["Page size"].substr(0, 21), "595.276 x 841.89 pts ") << fields["Page size"];
  EXPECT_EQ(fields["Title"], filter_.DocumentInfo.Title);
  EXPECT_EQ(fields["Author"], filter_.DocumentInfo.Author);
  EXPECT_EQ(fields["Keywords"], filter_.DocumentInfo.KeyWords);
  EXPECT_EQ(fields["Creator"], filter_.DocumentInfo.Creator);
}

TEST_F(SampleReportTest, PdfFontsAreAllEmbeddedAndTheMappedFamilies) {
  const auto run = RunCommand("pdffonts " + Quote(filter_.FileName));
  ASSERT_EQ(run.status, 0);
  const std::string& fonts = run.output;
  std::istringstream in(fonts);
  std::string header, dashes, line;
  std::getline(in, header);
  std::getline(in, dashes);
  const size_t emb = header.find("emb");
  ASSERT_NE(emb, std::string::npos) << fonts;
  std::set<std::string> families;
  int count = 0;
  while (std::getline(in, line)) {
    ++count;
    EXPECT_EQ(line.substr(emb, 3), "yes") << line;
    const std::string name = line.substr(0, line.find(' '));
    families.insert(name.substr(name.find('+') + 1));
  }
  EXPECT_GT(count, 0);
  // Arial, Times New Roman and Courier New of the design, as mapped in code.
  for (const char* family :
       {"LiberationSans", "LiberationSans-Bold", "LiberationSerif", "LiberationMono"})
    EXPECT_TRUE(families.count(family)) << family << " missing from\n" << fonts;
}

TEST_F(SampleReportTest, LayoutTextHoldsEveryLabelOnItsPage) {
  const auto& pages = sample_->Report.Pages();
  ASSERT_EQ(pages.size(), 2u);
  for (size_t p = 0; p < pages.size(); ++p) {
    const std::string n = std::to_string(p + 1);
    const auto run = RunCommand(
        "pdftotext -enc UTF-8 -layout -f " + n + " -l " + n + " " + Quote(filter_.FileName) + " -",
        testsupport::Stderr::Discard);
    ASSERT_EQ(run.status, 0);
    const std::string& text = run.output;
    for (const TTextItem* item : Texts(pages[p])) {
      if (item->WordWrap) {
        for (const std::string& w : Split(item->Text))
          EXPECT_NE(text.find(w), std::string::npos) << "page " << n << ": " << w;
      } else {
        EXPECT_NE(text.find(item->Text), std::string::npos) << "page " << n << ": " << item->Text;
      }
    }
  }
}

TEST_F(SampleReportTest, BboxPutsEachLabelInsideItsDesignedBox) {
  const auto& pages = sample_->Report.Pages();
  const auto words = BboxWords(filter_.FileName);
  ASSERT_EQ(words.size(), pages.size());
  const double k = kPointsPerPixel;
  const double slack = 0.5;  // points: rounding of the tool's coordinates
  for (size_t p = 0; p < pages.size(); ++p) {
    for (const TTextItem* item : Texts(pages[p])) {
      // A grown memo's box is its printed height; a label's line may be taller than its box
      // only by the font's descent, which the bottom check allows for.
      const TRectF& b = item->Box;
      for (const std::string& w : Split(item->Text)) {
        bool inside = false;
        for (const Word& word : words[p])
          if (word.text == Escaped(w) && word.xMin >= b.left * k - slack &&
              word.xMax <= b.Right() * k + slack && word.yMin >= b.top * k - slack &&
              word.yMax <= (b.Bottom() + item->Font.Size * 0.25) * k + slack)
            inside = true;
        EXPECT_TRUE(inside) << "page " << p + 1 << " word '" << w << "' of '" << item->Text
                            << "' not inside " << b.left << "," << b.top << " " << b.width << "x"
                            << b.height << " px";
      }
    }
  }
}

// The designed positions worked out by hand: 10 mm margins are 37.8 px; the header band's
// company name sits 6 px into it; the footer's page figures end at the right margin and lie on
// the last 22 px above the bottom margin.
TEST_F(SampleReportTest, HandPlacedLabelsAreWhereTheDesignPutsThem) {
  const auto words = BboxWords(filter_.FileName);
  ASSERT_EQ(words.size(), 2u);
  auto find = [&](size_t page, const std::string& text) -> const Word* {
    for (const Word& w : words[page])
      if (w.text == text) return &w;
    return nullptr;
  };
  const double margin = 10 / 25.4 * 72;  // points
  const Word* company = find(0, "TRANSPORTADORA");
  ASSERT_TRUE(company);
  EXPECT_NEAR(company->yMin, margin + 6 * 0.75, 3);
  for (const auto& [page, figure] : {std::pair{0, "1/2"}, {1, "2/2"}}) {
    const Word* w = find(page, figure);
    ASSERT_TRUE(w) << figure;
    EXPECT_NEAR(w->xMax, 595.276 - margin, 1.5) << figure;
    EXPECT_GT(w->yMin, 841.89 - margin - 22 * 0.75);
    EXPECT_LT(w->yMax, 841.89 - margin + 1);
  }
  EXPECT_FALSE(find(1, "TRANSPORTADORA")) << "the header is left out of page 2";
}

TEST_F(SampleReportTest, PagesFollowTheBandRules) {
  const auto& pages = sample_->Report.Pages();
  ASSERT_EQ(pages.size(), 2u);
  auto has = [&](size_t page, const std::string& text) {
    for (const TTextItem* t : Texts(pages[page]))
      if (t->Text == text) return true;
    return false;
  };
  for (int i = 1; i <= sample::kRows; ++i) {
    const size_t page = i <= sample::kRowsOnPage1 ? 0 : 1;
    EXPECT_TRUE(has(page, sample::RowCode(i))) << i;
    EXPECT_FALSE(has(1 - page, sample::RowCode(i))) << i;
  }
  EXPECT_TRUE(has(0, "CÓDIGO"));
  EXPECT_TRUE(has(1, "CÓDIGO")) << "column headers repeat";
  EXPECT_FALSE(has(1, "RELAÇÃO DE MERCADORIAS")) << "titles print once";
  // The memo grew past its designed 16 px, and the title band with it.
  const double grown = sample_->Memo->PrintHeight();
  EXPECT_GT(grown, 2 * 11.0);
  EXPECT_GT(sample_->Title->PrintHeight(), sample_->Title->Height);
  // The summary sits on the last page just above the page footer.
  const TRectF* summary = nullptr;
  for (const TTextItem* t : Texts(pages[1]))
    if (t->Text == "Total de volumes: 10") summary = &t->Box;
  ASSERT_TRUE(summary);
  const double bottom = pages[1].Height - MmToPx(10) - 22;  // footer band
  EXPECT_NEAR(summary->top - 8, bottom - 30, 1e-6);
}

TEST_F(SampleReportTest, PreparingAgainGivesTheSamePages) {
  const size_t items = sample_->Report.Pages()[0].Items.size();
  sample_->Report.Prepare();
  ASSERT_EQ(sample_->Report.Pages().size(), 2u);
  EXPECT_EQ(sample_->Report.Pages()[0].Items.size(), items);
}

TEST_F(SampleReportTest, PngOfAPageHasThePageSizeAtTheResolution) {
  const std::string png = dir_ / "p1.png";
  sample_->Report.SavePageToPNG(1, png, 150);
  // The PNG header's width and height, read by python's standard library.
  const auto run = RunCommand(
      "python3 -c \"import struct,sys; d=open(sys.argv[1],'rb').read(24); "
      "print(*struct.unpack('>II', d[16:24]))\" " +
      Quote(png));
  ASSERT_EQ(run.status, 0);
  const std::string& out = run.output;
  EXPECT_EQ(out, "1241 1754\n");  // 210 x 297 mm at 150 dpi, rounded up
  EXPECT_THROW(sample_->Report.SavePageToPNG(3, png, 150), rtl::EArgumentException);
}

// A page that at the resolution asked for is wider or taller than an image may be is refused as
// a resolution it cannot have, before anything is written; at a lower one it is made.
TEST(PngExport, APageTooBigForAnImageIsRefusedAsAResolution) {
  testsupport::ScratchDir dir;
  const std::string png = dir / "grande.png";
  for (const TPage& page : {TPage{40000, 100, {}}, TPage{100, 40000, {}}}) {
    EXPECT_THROW(SavePageToPNG(page, png, 96), rtl::EArgumentException) << page.Width;
    EXPECT_FALSE(std::filesystem::exists(png));
    SavePageToPNG(page, png, 48);
    EXPECT_TRUE(std::filesystem::exists(png));
    std::filesystem::remove(png);
  }
}

TEST_F(SampleReportTest, WritingWhereTheFileCannotGoRaises) {
  testsupport::WriteFile(dir_ / "a-file", "x");
  const struct {
    const char* nome;
    std::string pdf, png;
  } casos[] = {
      {"a missing folder", dir_ / "no-such-folder/x.pdf", dir_ / "no-such-folder/x.png"},
      {"a file taken for a folder", dir_ / "a-file/x.pdf", dir_ / "a-file/x.png"},
      {"a folder taken for a file", dir_.Path().string(), dir_.Path().string()},
      // A full disk refuses the last bytes only when they are flushed at the close.
      {"a full disk", "/dev/full", "/dev/full"},
  };
  for (const auto& c : casos) {
    if (c.pdf == "/dev/full" && !std::filesystem::exists(c.pdf)) continue;
    TPDFFilter filter;
    filter.FileName = c.pdf;
    EXPECT_THROW(filter.FilterPages(sample_->Report), rtl::EInOutError) << c.nome;
    EXPECT_THROW(sample_->Report.SavePageToPNG(1, c.png, 96), rtl::EInOutError) << c.nome;
  }
}

// An export that fails part-way (a full disk) leaves the file that held an earlier export of the
// name as it was, and leaves nothing where there was no file; no half-written file stays behind.
TEST_F(SampleReportTest, AnExportThatFailsKeepsTheEarlierFile) {
  const std::string png = dir_ / "p1.png";
  sample_->Report.SavePageToPNG(1, png, 96);
  const struct {
    const char* nome;
    std::string file;
    std::function<void(const std::string&)> write;
  } casos[] = {
      {"PDF", filter_.FileName,
       [&](const std::string& file) {
         TPDFFilter filter;
         filter.FileName = file;
         filter.FilterPages(sample_->Report);
       }},
      {"PNG", png, [&](const std::string& file) { sample_->Report.SavePageToPNG(1, file, 96); }},
  };
  for (const auto& c : casos) {
    const std::string antes = testsupport::ReadFile(c.file);
    ASSERT_GT(antes.size(), 2000u) << c.nome;
    const std::string novo = dir_ / (std::string("novo.") + c.nome);
    {
      testsupport::ScopedFileSizeLimit disk(1000);
      EXPECT_THROW(c.write(c.file), rtl::EInOutError) << c.nome;
      EXPECT_THROW(c.write(novo), rtl::EInOutError) << c.nome;
    }
    const std::string depois = testsupport::ReadFile(c.file);
    EXPECT_TRUE(depois == antes) << c.nome << ": " << depois.size() << " bytes instead of "
                                 << antes.size();
    EXPECT_FALSE(std::filesystem::exists(novo)) << c.nome;
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_.Path()))
      names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"amostra.pdf", "p1.png"})) << c.nome;
  }
}

// The export is made in a new file beside its name, in a folder others may write to: a link put
// under that new file's name once it is made (here while its first open waits) is not written
// through. The export fails instead of leaving the link in its place, and the file the link
// names keeps its bytes.
TEST_F(SampleReportTest, AnExportIsNotWrittenThroughALinkPutUnderItsNewFile) {
  testsupport::ScratchDir pasta, fora;
  const std::string alvo = fora / "alvo.txt";
  const struct {
    const char* nome;
    std::string file;
    std::function<void(const std::string&)> write;
  } casos[] = {
      {"PDF", pasta / "export.pdf",
       [&](const std::string& file) {
         TPDFFilter filter;
         filter.FileName = file;
         filter.FilterPages(sample_->Report);
       }},
      {"PNG", pasta / "export.png",
       [&](const std::string& file) { sample_->Report.SavePageToPNG(1, file, 96); }},
  };
  for (const auto& c : casos) {
    testsupport::WriteFile(alvo, "segredo");
    int trocados = 0;
    testsupport::OpenPause pausa(pasta.Path().string(), [&](const std::string& path) {
      const std::string nome = std::filesystem::path(path).filename().string();
      if (trocados > 0 || nome.rfind(".export.", 0) != 0) return;
      ++trocados;
      std::filesystem::remove(path);
      std::filesystem::create_symlink(alvo, path);
    });
    if (!pausa.Available()) GTEST_SKIP() << "watching opens needs root (fanotify)";
    EXPECT_THROW(c.write(c.file), rtl::EInOutError) << c.nome;
    EXPECT_EQ(trocados, 1) << c.nome;
    EXPECT_TRUE(testsupport::ReadFile(alvo) == "segredo") << c.nome;
    EXPECT_TRUE(std::filesystem::is_empty(pasta.Path())) << c.nome;
  }
}

}  // namespace
