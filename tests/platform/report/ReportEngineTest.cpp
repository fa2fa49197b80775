// Page building: breaks, band rules, new-page requests, page figures, and the print seams.
#include <gtest/gtest.h>

#include "platform/report/Printer.h"
#include "platform/report/Report.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace report;

// Texts of a page, in drawing order.
std::vector<std::string> Texts(const TPage& page) {
  std::vector<std::string> out;
  for (const TDrawItem& item : page.Items)
    if (const auto* t = std::get_if<TTextItem>(&item)) out.push_back(t->Text);
  return out;
}

const TTextItem* Find(const TPage& page, const std::string& text) {
  for (const TDrawItem& item : page.Items)
    if (const auto* t = std::get_if<TTextItem>(&item); t && t->Text == text) return t;
  return nullptr;
}

TLabel& Label(TBand& band, const std::string& text) {
  TLabel& l = band.Add<TLabel>(0, 0, 200, band.Height);
  l.Caption = text;
  return l;
}

// A list of rows on A4 (10 mm margins): a 40 px page header, a 20 px column header, 30 px
// details and a 20 px page footer. The body is 1122.5 - 2 * 37.8 - 20 = 1026.9 px, so after the
// headers 966.9 px remain: 32 rows of 30 px on each page.
class ListReport : public ::testing::Test {
 protected:
  void Build(int rows) {
    data_.AddFieldDef("N", 10);
    data_.CreateDataSet();
    for (int i = 1; i <= rows; ++i) {
      data_.Append();
      data_.FieldByName("N").SetAsString("row " + std::to_string(i));
      data_.Post();
    }
    source_.SetDataSet(&data_);
    report_.SetDataSource(&source_);
    Label(report_.AddBand(TBandType::btHeader, "h", 40), "HEADER");
    Label(report_.AddBand(TBandType::btColumnHeader, "c", 20), "COLUMNS");
    TBand& detail = report_.AddBand(TBandType::btDetail, "d", 30);
    TDBText& field = detail.Add<TDBText>(0, 0, 200, 30);
    field.SetDataSource(&source_);
    field.DataField = "N";
    footer_ = &report_.AddBand(TBandType::btFooter, "f", 20);
    TSystemInfo& pages = footer_->Add<TSystemInfo>(0, 0, 200, 20);
    pages.Info = TInfoType::itPageOfPages;
    pages.Prefix = "Folha ";
    pages.Digits = 2;
  }
  TClientDataSet data_;
  TDataSource source_;
  TReport report_;
  TBand* footer_ = nullptr;
};

TEST_F(ListReport, BreaksWhenTheNextRowDoesNotFit) {
  Build(70);
  report_.Prepare();
  const auto& pages = report_.Pages();
  ASSERT_EQ(pages.size(), 3u);
  const int perPage[] = {32, 32, 6};
  int row = 1;
  for (size_t p = 0; p < pages.size(); ++p) {
    const auto texts = Texts(pages[p]);
    ASSERT_GE(texts.size(), 3u);
    EXPECT_EQ(texts[0], "HEADER");
    EXPECT_EQ(texts[1], "COLUMNS");
    EXPECT_EQ(texts[2], "row " + std::to_string(row));
    row += perPage[p];
    const TTextItem* last = Find(pages[p], "row " + std::to_string(row - 1));
    ASSERT_TRUE(last) << p;
    const TTextItem* figure = Find(pages[p], "Folha 0" + std::to_string(p + 1) + "/03");
    ASSERT_TRUE(figure) << p;
    EXPECT_LE(last->Box.Bottom(), figure->Box.top + 1e-6) << "rows stay above the footer";
    EXPECT_NEAR(figure->Box.Bottom(), pages[p].Height - MmToPx(10), 1e-6);
  }
}

TEST_F(ListReport, ColumnFootersCloseEveryPageAndComeBeforeTheSummary) {
  Build(40);
  Label(report_.AddBand(TBandType::btColumnFooter, "cf", 20), "END OF LIST");
  Label(report_.AddBand(TBandType::btSummary, "s", 20), "SUMMARY");
  report_.Prepare();
  const auto& pages = report_.Pages();
  ASSERT_EQ(pages.size(), 2u);
  for (const auto& page : pages) EXPECT_TRUE(Find(page, "END OF LIST"));
  EXPECT_FALSE(Find(pages[0], "SUMMARY"));
  const TTextItem* fim = Find(pages[1], "END OF LIST");
  const TTextItem* resumo = Find(pages[1], "SUMMARY");
  ASSERT_TRUE(fim && resumo);
  EXPECT_LE(fim->Box.Bottom(), resumo->Box.top + 1e-6);
  EXPECT_LE(Find(pages[1], "row 40")->Box.Bottom(), fim->Box.top + 1e-6);
}

// Once the column footers have closed the list, the room kept for them at the foot of the page is
// the summary's: 31 rows leave 16.9 px above that room, enough for a 10 px summary, which must
// not be sent to a page of its own (with the column headers printed again over nothing).
TEST_F(ListReport, TheSummaryTakesTheRoomTheClosedListNoLongerNeeds) {
  Build(31);
  Label(report_.AddBand(TBandType::btColumnFooter, "cf", 20), "END OF LIST");
  TBand& summary = report_.AddBand(TBandType::btSummary, "s", 10);
  Label(summary, "SUMMARY");
  summary.AlignToBottom = true;
  report_.Prepare();
  ASSERT_EQ(report_.Pages().size(), 1u);
  const TPage& page = report_.Pages()[0];
  const TTextItem* fim = Find(page, "END OF LIST");
  const TTextItem* resumo = Find(page, "SUMMARY");
  const TTextItem* folha = Find(page, "Folha 01/01");
  ASSERT_TRUE(fim && resumo && folha);
  EXPECT_DOUBLE_EQ(fim->Box.top, Find(page, "row 31")->Box.Bottom());
  // Aligned to the bottom: right on the page footer.
  EXPECT_NEAR(resumo->Box.Bottom(), folha->Box.top, 1e-6);
}

// Column footers aligned to the bottom stand on the page footer, in their order, on a full page
// and on the last one, with no gap of the room that was kept for them.
TEST_F(ListReport, ColumnFootersAlignedToTheBottomStandOnThePageFooter) {
  Build(40);
  for (const char* name : {"FIRST FOOT", "SECOND FOOT"}) {
    TBand& band = report_.AddBand(TBandType::btColumnFooter, name, 15);
    Label(band, name);
    band.AlignToBottom = true;
  }
  report_.Prepare();
  const auto& pages = report_.Pages();
  ASSERT_EQ(pages.size(), 2u);
  for (size_t p = 0; p < pages.size(); ++p) {
    const TTextItem* first = Find(pages[p], "FIRST FOOT");
    const TTextItem* second = Find(pages[p], "SECOND FOOT");
    const TTextItem* folha = Find(pages[p], "Folha 0" + std::to_string(p + 1) + "/02");
    ASSERT_TRUE(first && second && folha) << p;
    EXPECT_NEAR(second->Box.Bottom(), folha->Box.top, 1e-6) << p;
    EXPECT_NEAR(first->Box.Bottom(), second->Box.top, 1e-6) << p;
  }
}

TEST_F(ListReport, SkippedBandsTakeNoRoom) {
  Build(3);
  TBand& disabled = report_.AddBand(TBandType::btSummary, "off", 50);
  Label(disabled, "DISABLED");
  disabled.Enabled = false;
  int disabledCalls = 0;
  disabled.BeforePrint = [&](TBand&, bool&) { ++disabledCalls; };
  TBand& refused = report_.AddBand(TBandType::btSummary, "no", 50);
  Label(refused, "REFUSED");
  refused.BeforePrint = [](TBand&, bool& printIt) { printIt = false; };
  TBand& zero = report_.AddBand(TBandType::btSummary, "zero", 80);
  zero.BeforePrint = [](TBand& band, bool&) { band.Height = 0; };  // set at run time
  TBand& after = report_.AddBand(TBandType::btSummary, "after", 20);
  Label(after, "AFTER");
  report_.Prepare();
  ASSERT_EQ(report_.Pages().size(), 1u);
  const TPage& page = report_.Pages()[0];
  EXPECT_FALSE(Find(page, "DISABLED"));
  EXPECT_FALSE(Find(page, "REFUSED"));
  EXPECT_EQ(disabledCalls, 0);
  ASSERT_TRUE(Find(page, "row 3") && Find(page, "AFTER"));
  EXPECT_DOUBLE_EQ(Find(page, "AFTER")->Box.top, Find(page, "row 3")->Box.Bottom());
}

// A height below zero, set by a handler's sum, takes no room: it neither pulls the next band up
// over the ones before it nor, on a page footer, lets the rows run into the bottom margin.
TEST_F(ListReport, NegativeHeightsTakeNoRoom) {
  Build(40);
  double gap = 0;
  report_.AddBand(TBandType::btDetail, "gap", 0).BeforePrint = [&gap](TBand& band, bool&) {
    band.Height = gap;
  };
  const struct {
    const char* what;
    double gap, footer;
  } cases[] = {{"a band under each row", -50, 20}, {"the page footer", 0, -200}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    gap = c.gap;
    footer_->Height = c.footer;
    report_.Prepare();
    EXPECT_EQ(report_.Pages().size(), 2u);
    for (const TPage& page : report_.Pages()) {
      double bottom = 0;
      for (const TDrawItem& item : page.Items) {
        const auto* text = std::get_if<TTextItem>(&item);
        if (!text || text->Text.rfind("row ", 0) != 0) continue;
        EXPECT_GE(text->Box.top, bottom - 1e-6) << text->Text << " over the row before it";
        bottom = text->Box.top + 30;
        EXPECT_LE(bottom, page.Height - MmToPx(10) + 1e-6) << text->Text << " in the margin";
      }
    }
  }
}

TEST_F(ListReport, NewPageAskedAfterTheLastBandStillComesAndRunawayRequestsStop) {
  Build(2);
  TBand& summary = report_.AddBand(TBandType::btSummary, "s", 20);
  summary.AfterPrint = [](TBand& band) { band.Report().NewPage(); };
  report_.Prepare();
  EXPECT_EQ(report_.Pages().size(), 2u);
  EXPECT_TRUE(Find(report_.Pages()[1], "Folha 02/02"));

  // A header that asks for a new page on every page would never end.
  report_.Bands()[0]->AfterPrint = [](TBand& band) { band.Report().NewPage(); };
  EXPECT_THROW(report_.Prepare(), rtl::Exception);
  EXPECT_FALSE(report_.Prepared());
  EXPECT_TRUE(report_.Pages().empty());
}

// A band taller than a whole page's body fits no page: it prints under the headers of the page
// it comes to, not after a page that holds nothing but headers.
TEST_F(ListReport, ABandThatFitsNoPageLeavesNoPageOfHeadersAlone) {
  Build(2);
  TBand& detail = *report_.Bands()[2];
  const double body = report_.PageHeightPx() - 2 * MmToPx(10) - 20;  // under the margins, footer
  for (double height : {body - 60, body + 1, 3000.0}) {
    SCOPED_TRACE(height);
    detail.Height = height;
    report_.Prepare();
    const auto& pages = report_.Pages();
    ASSERT_EQ(pages.size(), 2u);
    for (size_t p = 0; p < pages.size(); ++p) {
      const TTextItem* row = Find(pages[p], "row " + std::to_string(p + 1));
      ASSERT_TRUE(row) << "page " << p + 1 << " holds no row";
      EXPECT_DOUBLE_EQ(row->Box.top, Find(pages[p], "COLUMNS")->Box.Bottom());
    }
  }
  // A summary alone, after an empty list, on margins that leave a body of 82 px.
  TClientDataSet empty;
  empty.AddFieldDef("N", 10);
  empty.CreateDataSet();
  source_.SetDataSet(&empty);
  Label(report_.AddBand(TBandType::btSummary, "s", 100), "SUMMARY");
  report_.Margins.TopMargin = report_.Margins.BottomMargin = 135;
  report_.Prepare();
  ASSERT_EQ(report_.Pages().size(), 1u);
  EXPECT_TRUE(Find(report_.Pages()[0], "SUMMARY"));
}

TEST(ReportEngine, DetailsRunOncePerRowOrOnceWithoutADataSource) {
  for (int withSource = 0; withSource < 2; ++withSource) {
    TReport report;
    TClientDataSet data;
    TDataSource source;
    data.AddFieldDef("X", 1);
    data.CreateDataSet();
    data.Close();  // a closed dataset has no rows to print
    source.SetDataSet(&data);
    if (withSource) report.SetDataSource(&source);
    int details = 0;
    report.AddBand(TBandType::btDetail, "d", 10).BeforePrint = [&](TBand&, bool&) { ++details; };
    report.Prepare();
    EXPECT_EQ(details, withSource ? 0 : 1);
    EXPECT_EQ(report.Pages().size(), 1u);
  }
}

TEST(ReportEngine, HeadersTallerThanAPageContinueOnTheNextAndTheReportEnds) {
  TReport report;
  for (int i = 0; i < 3; ++i)
    Label(report.AddBand(TBandType::btHeader, "h", 600), "H" + std::to_string(i));
  report.Prepare();
  ASSERT_EQ(report.Pages().size(), 3u);
  for (int p = 0; p < 3; ++p)
    EXPECT_EQ(Texts(report.Pages()[p]), std::vector<std::string>{"H" + std::to_string(p)});
}

TEST(ReportEngine, PageSizesFollowPaperAndOrientation) {
  const struct {
    TPaperSize paper;
    TOrientation orientation;
    double widthMm, heightMm;
  } cases[] = {
      {TPaperSize::fpA4, TOrientation::poPortrait, 210, 297},
      {TPaperSize::fpA4, TOrientation::poLandscape, 297, 210},
      {TPaperSize::fpA5, TOrientation::poPortrait, 148, 210},
      {TPaperSize::fpA5, TOrientation::poLandscape, 210, 148},
  };
  for (const auto& c : cases) {
    TReport report;
    report.PageSetup.PaperSize = c.paper;
    report.PageSetup.Orientation = c.orientation;
    report.Prepare();
    EXPECT_NEAR(report.Pages()[0].Width, c.widthMm / 25.4 * 96, 1e-9);
    EXPECT_NEAR(report.Pages()[0].Height, c.heightMm / 25.4 * 96, 1e-9);
  }
  TReport a4;
  EXPECT_NEAR(a4.PageWidthPx(), 794, 0.5);  // the layouts' 794 x 1123 px
  EXPECT_NEAR(a4.PageHeightPx(), 1123, 0.5);
}

TEST(ReportEngine, ReportBeforePrintMayCancelAndHandlersSeeThePageNumber) {
  TReport report;
  std::vector<int> seen;
  TBand& detail = report.AddBand(TBandType::btDetail, "d", 10);
  detail.BeforePrint = [&](TBand& band, bool&) { seen.push_back(band.Report().PageNumber()); };
  detail.AfterPrint = [](TBand& band) { band.Report().NewPage(); };
  report.AddBand(TBandType::btSummary, "s", 10).BeforePrint = [&](TBand& band, bool&) {
    seen.push_back(band.Report().PageNumber());
  };
  report.Prepare();
  EXPECT_EQ(seen, (std::vector<int>{1, 2}));
  report.BeforePrint = [](TReport&, bool& printIt) { printIt = false; };
  report.Prepare();
  EXPECT_TRUE(report.Pages().empty());
}

// A report its handler cancels is exported as it is printed: not at all. It made a PDF of one
// blank page, and over an earlier PDF of that name.
TEST(ReportEngine, ACancelledReportExportsNoFile) {
  testsupport::ScratchDir dir;
  TReport report;
  Label(report.AddBand(TBandType::btDetail, "d", 20), "Linha");
  bool cancel = true;
  report.BeforePrint = [&cancel](TReport&, bool& printIt) { printIt = !cancel; };
  const std::string earlier = dir / "earlier.pdf";
  testsupport::WriteFile(earlier, "earlier");
  for (const std::string& file : {dir / "new.pdf", earlier}) {
    TPDFFilter filter;
    filter.FileName = file;
    report.Prepare();
    filter.FilterPages(report);
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "new.pdf"));
  EXPECT_EQ(testsupport::ReadFile(earlier), "earlier");
  // Once the handler lets it print, the same export writes the page.
  cancel = false;
  TPDFFilter filter;
  filter.FileName = earlier;
  report.Prepare();
  filter.FilterPages(report);
  EXPECT_EQ(testsupport::ReadFile(earlier).substr(0, 5), "%PDF-");
}

// The print seams, through a recording sink installed for the test.
class PrintSeams : public ::testing::Test {
 protected:
  void SetUp() override {
    auto sink = std::make_unique<TRecordingSink>();
    sink_ = sink.get();
    previous_ = SetPrintSink(std::move(sink));
    saved_ = Printer();
    report_.Title = "CT-e: 000.000.001";
    report_.AddBand(TBandType::btHeader, "h", 10).AfterPrint = [](TBand& b) {
      if (b.Report().PageNumber() < 3) b.Report().NewPage();
    };
  }
  void TearDown() override {
    SetPrintSink(std::move(previous_));
    Printer() = saved_;
  }
  TRecordingSink* sink_ = nullptr;
  std::unique_ptr<IPrintSink> previous_;
  TPrinterChoice saved_;
  TReport report_;
};

TEST_F(PrintSeams, PrintGoesThroughTheDialogToTheChosenPrinter) {
  Printer().PrinterName = "Expedição";
  Printer().Copies = 2;
  report_.ShowProgress = true;
  report_.Print();
  EXPECT_EQ(sink_->DialogCalls, 1);
  EXPECT_EQ(sink_->ProgressCalls, 3);
  ASSERT_EQ(sink_->Jobs.size(), 1u);
  const TPrintJob& job = sink_->Jobs[0];
  EXPECT_EQ(job.JobKind, TPrintJob::Kind::Print);
  EXPECT_EQ(job.Title, "CT-e: 000.000.001");
  EXPECT_EQ(job.Pages, 3);
  EXPECT_EQ(job.PrinterName, "Expedição");
  EXPECT_EQ(job.Copies, 2);

  sink_->DialogAccepts = false;  // the operator cancels
  report_.Print();
  EXPECT_EQ(sink_->Jobs.size(), 1u);
  report_.PrintDialog = false;
  report_.Print();
  EXPECT_EQ(sink_->DialogCalls, 2);
  EXPECT_EQ(sink_->Jobs.size(), 2u);
  EXPECT_EQ(Printer().PrinterName, "Expedição") << "the choice outlives the print";
}

TEST_F(PrintSeams, PreviewShowsThePreparedPages) {
  report_.Preview();
  ASSERT_EQ(sink_->Jobs.size(), 1u);
  EXPECT_EQ(sink_->Jobs[0].JobKind, TPrintJob::Kind::Preview);
  EXPECT_EQ(sink_->Jobs[0].Pages, 3);
  EXPECT_EQ(sink_->ProgressCalls, 0);
}

}  // namespace
