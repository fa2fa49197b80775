// The Qt print sink: printing to a PDF through Qt's printer at a chosen resolution, copies,
// a printer that does not exist, the modal preview with its own print button, the print
// dialog, and the progress window while pages are made. Pages are checked with poppler's
// pdfinfo, pdfimages and pdftoppm.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPrintDialog>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>

#include "platform/report/Report.h"
#include "platform/rtl/Exception.h"
#include "platform/widgets/Dialogs.h"
#include "platform/widgets/PrintSink.h"
#include "tests/support/OpenPause.h"
#include "tests/support/QtTestApp.h"
#include "tests/support/TestSupport.h"

namespace {

using testsupport::RunCommand;

// Writes a picture for a person to look at when TRELM_SHOTS names a folder.
void Keep(QWidget& window, const char* name) {
  if (const char* dir = std::getenv("TRELM_SHOTS"))
    window.grab().save(QString::fromUtf8(dir) + "/" + name);
}

class PrintSinkTest : public testing::Test {
 protected:
  void SetUp() override {
    auto d = std::make_unique<widgets::ScriptedDialogs>();
    dialogs_ = d.get();
    savedDialogs_ = widgets::SetDialogs(std::move(d));
    auto s = std::make_unique<widgets::QtPrintSink>();
    sink_ = s.get();
    savedSink_ = report::SetPrintSink(std::move(s));
    savedChoice_ = report::Printer();

    // Three A4 pages, each with a big black box and its number.
    report_.Title = "CT-e: 000.000.042";
    auto& band = report_.AddBand(report::TBandType::btHeader, "cabecalho", 300);
    auto& label = band.Add<report::TSystemInfo>(0, 0, 500, 40);
    label.Info = report::TInfoType::itPageOfPages;
    label.Prefix = "Página ";
    label.Font.Size = 24;
    auto& box = band.Add<report::TDraw>(100, 60, 300, 200);
    box.Filled = true;
    box.FillColor = report::clBlack;
    band.AfterPrint = [](report::TBand& b) {
      if (b.Report().PageNumber() < 3) b.Report().NewPage();
    };
  }
  void TearDown() override {
    report::SetPrintSink(std::move(savedSink_));
    widgets::SetDialogs(std::move(savedDialogs_));
    report::Printer() = savedChoice_;
  }

  std::string Info(const std::string& pdf) {
    auto r = RunCommand("pdfinfo " + testsupport::Quote(pdf));
    EXPECT_EQ(r.status, 0) << r.output;
    return r.output;
  }
  // The page as pdftoppm draws it at `dpi`.
  QImage PageImage(const std::string& pdf, int page, int dpi) {
    const std::string stem = scratch_.File("pagina");
    auto r = RunCommand("pdftoppm -singlefile -png -r " + std::to_string(dpi) + " -f " +
                        std::to_string(page) + " -l " + std::to_string(page) + " " +
                        testsupport::Quote(pdf) + " " + testsupport::Quote(stem));
    EXPECT_EQ(r.status, 0) << r.output;
    return QImage(QString::fromStdString(stem + ".png"));
  }
  // Whether the box is black and the paper around it white, where the layout put them: the
  // band starts at the 10 mm margins.
  void ExpectBox(const QImage& image, int dpi) {
    ASSERT_FALSE(image.isNull());
    const double s = dpi / 96.0;
    const double margin = report::MmToPx(10);
    auto at = [&](double x, double y) {
      return qGray(
          image.pixel(static_cast<int>((margin + x) * s), static_cast<int>((margin + y) * s)));
    };
    EXPECT_LT(at(250, 160), 40);   // inside the box
    EXPECT_GT(at(600, 160), 215);  // beside it
    EXPECT_GT(at(250, 700), 215);  // below it
  }

  testsupport::ScratchDir scratch_;
  widgets::ScriptedDialogs* dialogs_ = nullptr;
  std::unique_ptr<widgets::IDialogs> savedDialogs_;
  widgets::QtPrintSink* sink_ = nullptr;
  std::unique_ptr<report::IPrintSink> savedSink_;
  report::TPrinterChoice savedChoice_;
  report::TReport report_;
};

TEST_F(PrintSinkTest, PrintsEveryPageAndCopyAtThePrintersResolution) {
  const struct {
    int resolution;
    int copies;
    const char* pages;
    int stripWidth;  // an A4 page's 794 px at the resolution
  } cases[] = {{100, 1, "Pages:           3", 827},
               {150, 2, "Pages:           6", 1241},
               {0, 1, "Pages:           3", 2481}};  // a file's own: 300 per inch
  report_.Prepare();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.resolution);
    const std::string pdf = scratch_.File("impressao" + std::to_string(c.resolution) + ".pdf");
    sink_->OutputFileName = pdf;
    sink_->Resolution = c.resolution;
    sink_->Print(report_, "", c.copies);
    const std::string info = Info(pdf);
    EXPECT_NE(info.find(c.pages), std::string::npos) << info;
    EXPECT_NE(info.find("595 x 842 pts (A4)"), std::string::npos) << info;
    EXPECT_NE(info.find("CT-e: 000.000.042"), std::string::npos) << info;
    auto images = RunCommand("pdfimages -list " + testsupport::Quote(pdf));
    EXPECT_NE(images.output.find(" " + std::to_string(c.stripWidth) + " "), std::string::npos)
        << images.output;
    const QImage first = PageImage(pdf, 1, 72);
    ExpectBox(first, 72);
    ExpectBox(PageImage(pdf, c.copies * 3, 72), 72);
    if (const char* dir = std::getenv("TRELM_SHOTS"))
      first.save(QString::fromUtf8(dir) + "/impressao-" + QString::number(c.resolution) + ".png");
    // The file's text can be found: each page's own figures.
    auto text = RunCommand("pdftotext -layout " + testsupport::Quote(pdf) + " -");
    EXPECT_NE(text.output.find("Página 1/3"), std::string::npos) << text.output;
    EXPECT_NE(text.output.find("Página 3/3"), std::string::npos) << text.output;
  }
}

TEST_F(PrintSinkTest, APrinterThatIsNotThereIsAnErrorAndNothingPrints) {
  report_.Prepare();
  try {
    sink_->Print(report_, "Impressora Inexistente 42", 1);
    FAIL() << "printed";
  } catch (const rtl::Exception& e) {
    EXPECT_EQ(std::string(e.what()), "Impressora \"Impressora Inexistente 42\" não encontrada.");
  }
  // A file that cannot be written.
  sink_->OutputFileName = scratch_.File("nao/existe/saida.pdf");
  EXPECT_THROW(sink_->Print(report_, "", 1), rtl::Exception);
  // A full disk: the one page of a short print is refused only when the file is closed.
  if (!std::filesystem::exists("/dev/full")) return;
  report::TReport uma;
  uma.AddBand(report::TBandType::btHeader, "h", 20).Add<report::TLabel>(0, 0, 200, 20).Caption =
      "Página única";
  uma.Prepare();
  sink_->OutputFileName = "/dev/full";
  EXPECT_THROW(sink_->Print(uma, "", 1), rtl::Exception);
}

// A copy count past what the print dialog offers (from a setting, not the dialog) is refused
// before anything prints; the dialog shows it cut to its own most.
TEST_F(PrintSinkTest, CopiesPastTheMostTheDialogOffersAreRefused) {
  report::TReport uma;
  uma.AddBand(report::TBandType::btHeader, "h", 20).Add<report::TLabel>(0, 0, 200, 20).Caption =
      "Página única";
  uma.Prepare();
  const std::string pdf = scratch_.File("copias.pdf");
  sink_->OutputFileName = pdf;
  sink_->Resolution = 10;
  for (int copies : {1000, 1 << 24, std::numeric_limits<int>::max()}) {
    try {
      sink_->Print(uma, "", copies);
      ADD_FAILURE() << copies << " copies printed";
    } catch (const rtl::Exception& e) {
      EXPECT_STREQ(e.what(), "Número de cópias acima do limite de 999.") << copies;
    }
    EXPECT_FALSE(std::filesystem::exists(pdf)) << copies;
  }
  sink_->Print(uma, "", 4);
  EXPECT_NE(Info(pdf).find("Pages:           4"), std::string::npos);

  int shown = 0;
  testsupport::OnModal([&](QWidget& w) {
    shown = w.findChild<QSpinBox*>("copies")->value();
    static_cast<QDialog&>(w).reject();
  });
  std::string printer;
  int copies = 5000;
  EXPECT_FALSE(sink_->PrintDialog(printer, copies));
  EXPECT_EQ(shown, 999);
}

// A print to a file that fails part-way (a full disk) leaves the file of an earlier print of that
// name as it was, and nothing where there was no file; no half-written file stays behind.
TEST_F(PrintSinkTest, APrintToAFileThatFailsKeepsTheEarlierFile) {
  report_.Prepare();
  const std::string pdf = scratch_.File("saida.pdf");
  sink_->OutputFileName = pdf;
  sink_->Resolution = 72;
  sink_->Print(report_, "", 1);
  const std::string antes = testsupport::ReadFile(pdf);
  ASSERT_GT(antes.size(), 4000u);
  for (const std::string& file : {pdf, scratch_.File("nova.pdf")}) {
    sink_->OutputFileName = file;
    testsupport::ScopedFileSizeLimit disk(2000);
    EXPECT_THROW(sink_->Print(report_, "", 1), rtl::Exception) << file;
  }
  const std::string depois = testsupport::ReadFile(pdf);
  EXPECT_TRUE(depois == antes) << depois.size() << " bytes instead of " << antes.size();
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(scratch_.Path()))
    names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"saida.pdf"});
}

// A print to a file goes into a new file beside the name: a link put under that new file's name
// once it is made (here while its first open waits) is not written through, and the print fails
// instead of leaving the link in the file's place.
TEST_F(PrintSinkTest, APrintToAFileIsNotWrittenThroughALinkPutUnderItsNewFile) {
  report_.Prepare();
  testsupport::ScratchDir fora;
  const std::string alvo = fora / "alvo.txt";
  testsupport::WriteFile(alvo, "segredo");
  int trocados = 0;
  testsupport::OpenPause pausa(scratch_.Path().string(), [&](const std::string& path) {
    const std::string nome = std::filesystem::path(path).filename().string();
    if (trocados > 0 || nome.rfind(".saida.pdf.", 0) != 0) return;
    ++trocados;
    std::filesystem::remove(path);
    std::filesystem::create_symlink(alvo, path);
  });
  if (!pausa.Available()) GTEST_SKIP() << "watching opens needs root (fanotify)";
  sink_->OutputFileName = scratch_.File("saida.pdf");
  sink_->Resolution = 72;
  EXPECT_THROW(sink_->Print(report_, "", 1), rtl::Exception);
  EXPECT_EQ(trocados, 1);
  EXPECT_TRUE(testsupport::ReadFile(alvo) == "segredo");
  EXPECT_TRUE(std::filesystem::is_empty(scratch_.Path()));
}

// Pages past the size of the images pages are drawn through: one too wide is refused as too big
// to print, not as a lack of memory; a narrow, tall one prints.
TEST_F(PrintSinkTest, PagesOfUnusualSizesPrintOrAreRefusedAsTooBig) {
  const struct {
    const char* nome;
    double widthMm, heightMm;  // 300 per inch: 11.8 px per mm
    const char* error;         // nullptr: it prints
  } cases[] = {
      {"wider than an image may be", 3000, 50, "Página grande demais para imprimir."},
      {"narrow and taller than an image may be", 10, 3000, nullptr},
  };
  for (const auto& c : cases) {
    report::TReport rel;
    rel.PageSetup.PaperSize = report::TPaperSize::fpCustom;
    rel.PageSetup.PaperWidth = c.widthMm;
    rel.PageSetup.PaperHeight = c.heightMm;
    rel.Margins = {1, 1, 1, 1};
    rel.AddBand(report::TBandType::btHeader, "h", 20).Add<report::TLabel>(0, 0, 20, 20).Caption =
        "X";
    rel.Prepare();
    const std::string pdf = scratch_.File(std::string(c.nome) + ".pdf");
    sink_->OutputFileName = pdf;
    sink_->Resolution = 300;
    try {
      sink_->Print(rel, "", 1);
      EXPECT_EQ(c.error, nullptr) << c.nome << ": printed";
      EXPECT_NE(Info(pdf).find("Pages:           1"), std::string::npos) << c.nome;
    } catch (const rtl::Exception& e) {
      EXPECT_STREQ(e.what(), c.error ? c.error : "(printed)") << c.nome;
    }
  }
}

TEST_F(PrintSinkTest, PreviewShowsThePagesAndPrintsFromItsButton) {
  const std::string pdf = scratch_.File("da-visualizacao.pdf");
  sink_->OutputFileName = pdf;
  sink_->Resolution = 72;
  report_.PrintDialog = false;
  std::vector<std::string> seen;
  testsupport::OnModal([&](QWidget& w) {
    auto* page = w.findChild<QLabel*>("LblPagina");
    auto* image = w.findChild<QLabel*>("ImgPagina");
    ASSERT_TRUE(page && image);
    seen.push_back(w.windowTitle().toStdString());
    seen.push_back(page->text().toStdString());
    EXPECT_EQ(image->pixmap().size(), QSize(794, 1123));
    EXPECT_FALSE(w.findChild<QToolButton*>("BtnAnterior")->isEnabled());
    QTest::mouseClick(w.findChild<QToolButton*>("BtnProxima"), Qt::LeftButton);
    QTest::keyClick(&w, Qt::Key_PageDown);
    seen.push_back(page->text().toStdString());
    EXPECT_FALSE(w.findChild<QToolButton*>("BtnProxima")->isEnabled());
    QTest::mouseClick(w.findChild<QToolButton*>("BtnPrimeira"), Qt::LeftButton);
    Keep(w, "visualizacao.png");
    QImage shown = image->pixmap().toImage();
    const double margin = report::MmToPx(10);
    EXPECT_LT(qGray(shown.pixel(static_cast<int>(margin + 250), static_cast<int>(margin + 160))),
              40);
    QTest::mouseClick(w.findChild<QToolButton*>("BtnImprimir"), Qt::LeftButton);
    QTest::mouseClick(w.findChild<QToolButton*>("BtnFechar"), Qt::LeftButton);
  });
  report_.Preview();
  EXPECT_EQ(seen,
            (std::vector<std::string>{"CT-e: 000.000.042", "Página 1 de 3", "Página 3 de 3"}));
  EXPECT_NE(Info(pdf).find("Pages:           3"), std::string::npos);
  EXPECT_TRUE(dialogs_->Shown.empty());
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(PrintSinkTest, ThePrintDialogSetsTheCopiesOrCancels) {
  report::Printer().Copies = 1;
  testsupport::OnModal([](QWidget& w) {
    ASSERT_NE(qobject_cast<QPrintDialog*>(&w), nullptr);
    EXPECT_EQ(w.windowTitle().toStdString(), "Imprimir");
    auto* copies = w.findChild<QSpinBox*>("copies");
    ASSERT_NE(copies, nullptr);
    copies->setValue(3);
    static_cast<QDialog&>(w).accept();
  });
  std::string printer;
  int copies = 1;
  EXPECT_TRUE(sink_->PrintDialog(printer, copies));
  EXPECT_EQ(copies, 3);

  testsupport::OnModal([](QWidget& w) { static_cast<QDialog&>(w).reject(); });
  copies = 2;
  EXPECT_FALSE(sink_->PrintDialog(printer, copies));
  EXPECT_EQ(copies, 2);
}

// What the print dialog chose besides the printer and the copies: the pages from one to another,
// copies collated or not, the last page first. The pages come to a file ("print to file"),
// where each shows its own number.
TEST_F(PrintSinkTest, ThePrintDialogsPagesCollationAndOrderAreKept) {
  const struct {
    int from, to;  // 0: every page
    int copies;
    bool collate, reverse;
    std::vector<int> printed;  // empty: refused, no file
  } cases[] = {
      {0, 0, 1, true, false, {1, 2, 3}},
      {2, 3, 1, true, false, {2, 3}},
      {2, 3, 2, true, false, {2, 3, 2, 3}},
      {2, 3, 2, false, false, {2, 2, 3, 3}},
      {1, 3, 2, true, true, {3, 2, 1, 3, 2, 1}},
      {3, 3, 1, true, false, {3}},
      {2, 9, 1, true, false, {2, 3}},  // the range goes past the last page
      {4, 9, 1, true, false, {}},      // no page of the document in the range
  };
  report_.Prepare();
  sink_->Resolution = 72;
  int n = 0;
  for (const auto& c : cases) {
    const std::string pdf = scratch_.File("dialogo" + std::to_string(++n) + ".pdf");
    SCOPED_TRACE(pdf);
    testsupport::OnModal([&](QWidget& w) {
      auto* printers = w.findChild<QComboBox*>("printers");
      ASSERT_NE(printers, nullptr);
      const int toFile = printers->findText("PDF", Qt::MatchContains);
      ASSERT_GE(toFile, 0);
      printers->setCurrentIndex(toFile);
      w.findChild<QLineEdit*>("filename")->setText(QString::fromStdString(pdf));
      if (c.from > 0) {
        w.findChild<QRadioButton*>("printRange")->setChecked(true);
        w.findChild<QSpinBox*>("from")->setValue(c.from);
        w.findChild<QSpinBox*>("to")->setValue(c.to);
      }
      w.findChild<QSpinBox*>("copies")->setValue(c.copies);
      w.findChild<QCheckBox*>("collate")->setChecked(c.collate);
      w.findChild<QCheckBox*>("reverse")->setChecked(c.reverse);
      static_cast<QDialog&>(w).accept();
    });
    if (c.printed.empty()) {
      EXPECT_THROW(report_.Print(), rtl::Exception);
      EXPECT_FALSE(std::filesystem::exists(pdf));
      continue;
    }
    report_.Print();
    std::vector<int> printed;
    const std::string text = RunCommand("pdftotext " + testsupport::Quote(pdf) + " -").output;
    size_t at = 0;
    while ((at = text.find("Página ", at)) != std::string::npos) {
      at += 8;  // "Página " is eight bytes
      printed.push_back(text[at] - '0');
    }
    EXPECT_EQ(printed, c.printed);
  }
  // Nothing of the dialog stays for a print that has none.
  const std::string pdf = scratch_.File("sem-dialogo.pdf");
  sink_->OutputFileName = pdf;
  report_.PrintDialog = false;
  report::Printer().Copies = 1;
  report_.Print();
  EXPECT_NE(Info(pdf).find("Pages:           3"), std::string::npos);
}

TEST_F(PrintSinkTest, ProgressShowsWhilePagesAreMadeAndGoesAfterwards) {
  report_.ShowProgress = true;
  report_.Prepare();
  QWidget* progress = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == "JanelaProgresso") progress = w;
  ASSERT_NE(progress, nullptr);
  EXPECT_TRUE(progress->isVisible());
  EXPECT_EQ(progress->windowTitle().toStdString(), "CT-e: 000.000.042");
  EXPECT_EQ(progress->findChild<QLabel*>("LblProgresso")->text().toStdString(), "Gerando página 3");
  QCoreApplication::processEvents();
  EXPECT_FALSE(progress->isVisible());
}

}  // namespace
