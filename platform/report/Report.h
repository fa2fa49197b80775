// Banded reports: a page setup, bands of seven kinds holding controls, an optional data source
// with one detail pass per row, and Prepare, which runs every handler once and keeps the pages
// as display lists for PDF, PNG, preview and printing.
//
// Page building, in order: page header bands at the top of every page; title bands once, on
// page 1; column header bands under them on every page; detail bands once per data row (or once
// when there is no data source); summary bands once after the last detail. Column footer bands
// close the list on every page (on the page of the last detail, before the summary bands), page
// footer bands sit at the page bottom. A band is skipped when it is disabled, hidden, or its
// BeforePrint handler clears PrintIt; a new page starts before a band that does not fit under
// what the page already holds (a band taller than a whole page's body, which no page can hold,
// prints right under the opening of the page it comes to and runs past its foot), and before
// the next band after NewPage() was asked for (by a page, title or column header band: after
// that page's opening; after the last band: still).
// A page started because a band of a page opening did not fit begins with the page header bands
// marked RepeatOnBreak (their handlers run again, with Repeating() true), then that band.
// More than 10000 pages raise rtl::Exception.
// Not safe from several threads; a report runs on the GUI thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/report/Controls.h"
#include "platform/report/Render.h"

namespace report {

enum class TBandType {
  btHeader,
  btTitle,
  btColumnHeader,
  btDetail,
  btColumnFooter,
  btSummary,
  btFooter
};

class TReport;

class TBand : public TControlContainer {
 public:
  TBand(TReport& report, TBandType type, std::string name, double height)
      : Name(std::move(name)), Height(height), report_(report), type_(type) {}
  TBand(const TBand&) = delete;
  TBand& operator=(const TBand&) = delete;

  std::string Name;
  double Height;        // px; may be changed by handlers at run time; below 0 counts as 0
  bool Enabled = true;  // a disabled band is skipped on every page
  bool Visible = true;
  bool AutoExpand = false;     // grows to hold its controls (growing memos, auto-sized labels)
  bool AlignToBottom = false;  // printed at the foot of the room left on the page
  bool RepeatOnBreak = false;  // a page header that also heads a page its opening overflowed to
  TBorders Borders;
  std::function<void(TBand& band, bool& PrintIt)> BeforePrint;
  std::function<void(TBand& band)> AfterPrint;

  TBandType BandType() const { return type_; }
  TReport& Report() const { return report_; }
  // Height the band takes when printed now.
  double PrintHeight() const;

 private:
  friend class TReport;
  void Emit(TPage& page, int pageNumber, double left, double top, double width,
            double height) const;
  TReport& report_;
  TBandType type_;
};

enum class TPaperSize { fpA4, fpA5, fpCustom };
enum class TOrientation { poPortrait, poLandscape };

struct TPageSetup {
  TPaperSize PaperSize = TPaperSize::fpA4;
  TOrientation Orientation = TOrientation::poPortrait;
  double PaperWidth = 210, PaperHeight = 297;  // mm, for fpCustom (portrait sense)
  double WidthMm() const;
  double HeightMm() const;
};

struct TMargins {
  double LeftMargin = 10, TopMargin = 10, RightMargin = 10, BottomMargin = 10;  // mm
};

class TReport {
 public:
  TReport() = default;
  TReport(const TReport&) = delete;
  TReport& operator=(const TReport&) = delete;

  std::string Title;  // the preview window's and the print job's name
  TPageSetup PageSetup;
  TMargins Margins;
  bool ShowProgress = false;
  bool PrintDialog = true;
  std::function<void(TReport& report, bool& PrintIt)> BeforePrint;

  void SetDataSource(TDataSource* source) { source_.Set(source); }
  TDataSource* DataSource() const { return source_.Get(); }

  // A new band at the end of its kind's order, owned by the report.
  TBand& AddBand(TBandType type, std::string name, double height);
  const std::vector<std::unique_ptr<TBand>>& Bands() const { return bands_; }

  double PageWidthPx() const { return MmToPx(PageSetup.WidthMm()); }
  double PageHeightPx() const { return MmToPx(PageSetup.HeightMm()); }
  // Width of every band: the page less the side margins.
  double BandWidthPx() const;

  // The page being built during Prepare (1 for the first); 0 before any page.
  int PageNumber() const { return pageNumber_; }
  // Asks for a new page before the next band.
  void NewPage() { newPageAsked_ = true; }
  // True while the RepeatOnBreak headers print on a page the opening overflowed to.
  bool Repeating() const { return repeating_; }

  // Builds every page anew (handlers run once each time). Exceptions of handlers propagate;
  // the report then holds no pages.
  void Prepare();
  bool Prepared() const { return prepared_; }
  const std::vector<TPage>& Pages() const { return pages_; }

  // Through the process's print sink; both prepare the report first when needed.
  void Preview();
  // With PrintDialog set, the dialog may change the printer choice or cancel the print.
  void Print();
  // Writes one prepared page as a PNG (page counted from 1). Raises rtl::EArgumentException
  // for a page that does not exist, rtl::EInOutError when the file cannot be written.
  void SavePageToPNG(int pageNumber, const std::string& fileName, double dpi);

 private:
  void StartPage(bool continuation);
  // The lowest point bands may reach on the current page: above the page footers and, while
  // the list is open, above its column footers.
  double BodyLimit(bool columnFooters) const;
  void FinishPage();
  void PlaceBand(TBand& band);
  void HonourNewPage();
  // Runs the band's handler and emits it at the current position; false when skipped.
  bool PrintBandHere(TBand& band, bool mayBreak);
  void PlaceAll(TBandType type);
  // Prints the column footers under the list on the current page.
  void FecharLista();
  void FillPageFigures();

  std::vector<std::unique_ptr<TBand>> bands_;
  rtl::TLink<TDataSource> source_;
  std::vector<TPage> pages_;
  TPage page_;
  double y_ = 0, bodyTop_ = 0, limit_ = 0;
  // Where the page's body starts, under its headers, titles and column headers.
  double bodyStart_ = 0;
  int pageNumber_ = 0;
  bool newPageAsked_ = false;
  bool opening_ = false;
  bool prepared_ = false;
  bool listaFechada_ = false;  // the column footers of the current page are printed
  bool repeating_ = false;
};

// The PDF export of a prepared report.
class TPDFFilter {
 public:
  std::string DisplayName = "Documento PDF";
  std::string FileName;
  TPDFInfo DocumentInfo = DefaultInfo();
  bool ShowProgress = false;
  // Prepares the report when needed and writes its pages to FileName. A report whose
  // BeforePrint handler cancelled it writes nothing: no file is made or replaced.
  // Raises rtl::EInOutError when the file cannot be written.
  void FilterPages(TReport& report);

 private:
  static TPDFInfo DefaultInfo() {
    TPDFInfo info;
    info.Creator = "Trelm";
    return info;
  }
};

}  // namespace report
