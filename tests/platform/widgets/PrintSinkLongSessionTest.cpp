// A workstation prints all day through the same sink: the preview window opened and closed, a
// print to a PDF file with its progress window, over and over, must leave nothing behind that
// grows with each round, neither heap nor open files. A few rounds fill what may be cached, then
// four times as many must stay within a margin far below what one page's picture or one
// window kept a round would cost.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QToolButton>
#include <filesystem>
#include <memory>

#include "platform/report/Report.h"
#include "platform/widgets/Dialogs.h"
#include "platform/widgets/PrintSink.h"
#include "tests/support/Growth.h"
#include "tests/support/QtTestApp.h"
#include "tests/support/TestSupport.h"

namespace {

constexpr int kWarmUp = 3;
constexpr int kRounds = 4 * kWarmUp;
// An A4 page drawn for the preview at 96 dpi weighs 3 MB; a window with its buttons some tens of
// kilobytes.
constexpr long long kMargin = 256 * 1024;

// Closes the next modal window by its button once it is open.
void CloseWhenOpen(const char* button) {
  testsupport::OnModal([button](QWidget& modal) {
    auto* b = modal.findChild<QToolButton*>(button);
    if (!b) {
      ADD_FAILURE() << "no button " << button;
      modal.close();
      return;
    }
    b->click();
  });
}

// Whatever Qt deletes later, deleted now.
void Settle() {
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

class PrintSinkLongSession : public testing::Test {
 protected:
  void SetUp() override {
    savedDialogs_ = widgets::SetDialogs(std::make_unique<widgets::ScriptedDialogs>());
    auto s = std::make_unique<widgets::QtPrintSink>();
    sink_ = s.get();
    savedSink_ = report::SetPrintSink(std::move(s));
    savedChoice_ = report::Printer();
    report_.Title = "CT-e: 000.000.042";
    auto& band = report_.AddBand(report::TBandType::btHeader, "cabecalho", 300);
    auto& label = band.Add<report::TSystemInfo>(0, 0, 500, 40);
    label.Info = report::TInfoType::itPageOfPages;
    label.Prefix = "Página ";
    auto& box = band.Add<report::TDraw>(100, 60, 300, 200);
    box.Filled = true;
    box.FillColor = report::clBlack;
    report_.PrintDialog = false;
    report_.Prepare();
  }
  void TearDown() override {
    report::SetPrintSink(std::move(savedSink_));
    widgets::SetDialogs(std::move(savedDialogs_));
    report::Printer() = savedChoice_;
  }
  void Expect(const testsupport::TGrowth& g) {
    EXPECT_LT(g.Bytes, kMargin) << "heap growth over " << kRounds << " rounds";
    // Qt opens a few descriptors of its own when it will (a thread's wake-up descriptor, a font
    // cache): fewer than the rounds, where a descriptor left open by each round gives as many.
    EXPECT_LT(g.FileDescriptors, kRounds) << "descriptors left open over " << kRounds << " rounds";
  }

  testsupport::ScratchDir scratch_;
  std::unique_ptr<widgets::IDialogs> savedDialogs_;
  widgets::QtPrintSink* sink_ = nullptr;
  std::unique_ptr<report::IPrintSink> savedSink_;
  report::TPrinterChoice savedChoice_;
  report::TReport report_;
};

TEST_F(PrintSinkLongSession, PreviewOpenedAndClosedLeavesNothingBehind) {
  const auto g = testsupport::GrowthOver(kWarmUp, kRounds, [&] {
    CloseWhenOpen("BtnFechar");
    sink_->Preview(report_);
    Settle();
  });
  Expect(g);
}

TEST_F(PrintSinkLongSession, PrintsToAFileLeaveNothingBehind) {
  const std::string pdf = scratch_.File("impresso.pdf");
  sink_->OutputFileName = pdf;
  sink_->Resolution = 72;
  const auto g = testsupport::GrowthOver(kWarmUp, kRounds, [&] {
    std::filesystem::remove(pdf);
    sink_->Print(report_, "", 1);
    Settle();
    ASSERT_TRUE(std::filesystem::exists(pdf));
  });
  Expect(g);
}

}  // namespace
