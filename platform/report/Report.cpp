#include "platform/report/Report.h"

#include <algorithm>
#include <cstdio>

#include "platform/report/Printer.h"
#include "platform/rtl/Exception.h"

namespace report {
namespace {

constexpr double kEpsilon = 1e-6;
constexpr int kMaxPages = 10000;

// The room a band's designed height keeps; a height below zero (a handler's sum gone wrong)
// keeps none, rather than give room back to the bands around it.
double Room(double height) {
  return std::max(0.0, height);
}

std::string Figure(int value, int digits) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%0*d", std::clamp(digits, 0, 9), value);
  return buf;
}

}  // namespace

double TBand::PrintHeight() const {
  if (!AutoExpand) return Room(Height);
  return Room(std::max(Height, ContentBottom()));
}

void TBand::Emit(TPage& page, int pageNumber, double left, double top, double width,
                 double height) const {
  TEmitContext ctx{page, pageNumber};
  EmitControls(ctx, left, top);
  Borders.Emit(page, {left, top, width, height});
}

double TPageSetup::WidthMm() const {
  double w = 210, h = 297;
  if (PaperSize == TPaperSize::fpA5) w = 148, h = 210;
  if (PaperSize == TPaperSize::fpCustom) w = PaperWidth, h = PaperHeight;
  return Orientation == TOrientation::poPortrait ? w : h;
}

double TPageSetup::HeightMm() const {
  TPageSetup turned = *this;
  turned.Orientation = Orientation == TOrientation::poPortrait ? TOrientation::poLandscape
                                                               : TOrientation::poPortrait;
  return turned.WidthMm();
}

double TReport::BandWidthPx() const {
  return PageWidthPx() - MmToPx(Margins.LeftMargin) - MmToPx(Margins.RightMargin);
}

TBand& TReport::AddBand(TBandType type, std::string name, double height) {
  bands_.push_back(std::make_unique<TBand>(*this, type, std::move(name), height));
  return *bands_.back();
}

double TReport::BodyLimit(bool columnFooters) const {
  // Room is kept for the footers as designed; their handlers run when the page closes.
  double reserve = 0;
  for (auto& band : bands_)
    if ((band->BandType() == TBandType::btFooter ||
         (columnFooters && band->BandType() == TBandType::btColumnFooter)) &&
        band->Enabled && band->Visible)
      reserve += Room(band->Height);
  return page_.Height - MmToPx(Margins.BottomMargin) - reserve;
}

void TReport::PlaceAll(TBandType type) {
  for (auto& band : bands_)
    if (band->BandType() == type) PlaceBand(*band);
}

void TReport::StartPage(bool continuation) {
  // Handlers that keep asking for pages would otherwise never end the report.
  if (pageNumber_ >= kMaxPages)
    throw rtl::Exception("Relatório excede " + std::to_string(kMaxPages) + " páginas");
  ++pageNumber_;
  page_ = TPage{PageWidthPx(), PageHeightPx(), {}};
  y_ = bodyTop_ = bodyStart_ = MmToPx(Margins.TopMargin);
  limit_ = BodyLimit(true);
  if (continuation) {
    // The page still belongs to the opening that overflowed, but a reader must know whose
    // page it is.
    repeating_ = true;
    struct Reset {
      bool& flag;
      ~Reset() { flag = false; }
    } reset{repeating_};
    for (auto& band : bands_)
      if (band->BandType() == TBandType::btHeader && band->RepeatOnBreak)
        PrintBandHere(*band, false);
    return;
  }
  // The page opening never starts pages of its own accord (requests wait for the body), so
  // pages are started one after the other, never from inside each other.
  opening_ = true;
  PlaceAll(TBandType::btHeader);
  // Title bands come between the page headers and the column headers of page 1.
  if (pageNumber_ == 1) PlaceAll(TBandType::btTitle);
  PlaceAll(TBandType::btColumnHeader);
  opening_ = false;
  bodyStart_ = y_;
}

void TReport::FinishPage() {
  if (!listaFechada_) FecharLista();
  listaFechada_ = false;
  double footers = 0;
  std::vector<TBand*> shown;
  for (auto& band : bands_) {
    if (band->BandType() != TBandType::btFooter || !band->Enabled) continue;
    bool print = true;
    if (band->BeforePrint) band->BeforePrint(*band, print);
    if (print && band->Visible) {
      shown.push_back(band.get());
      footers += band->PrintHeight();
    }
  }
  y_ = std::max(y_, page_.Height - MmToPx(Margins.BottomMargin) - footers);
  for (TBand* band : shown) {
    const double h = band->PrintHeight();
    band->Emit(page_, pageNumber_, MmToPx(Margins.LeftMargin), y_, BandWidthPx(), h);
    y_ += h;
    if (band->AfterPrint) band->AfterPrint(*band);
  }
  if (ShowProgress) GetPrintSink().Progress(Title, pageNumber_);
  pages_.push_back(std::move(page_));
}

void TReport::FecharLista() {
  // Each column footer may reach down to the room kept for the column footers after it, so that
  // those aligned to the bottom stand on the page footers, in their order.
  const double floor = BodyLimit(false);
  for (size_t i = 0; i < bands_.size(); ++i) {
    if (bands_[i]->BandType() != TBandType::btColumnFooter) continue;
    double after = 0;
    for (size_t j = i + 1; j < bands_.size(); ++j)
      if (bands_[j]->BandType() == TBandType::btColumnFooter && bands_[j]->Enabled &&
          bands_[j]->Visible)
        after += Room(bands_[j]->Height);
    limit_ = floor - after;
    PrintBandHere(*bands_[i], false);
  }
  listaFechada_ = true;
  // The column footers now stand where they were printed; the room kept for them at the foot
  // of the page is free for the summary.
  limit_ = BodyLimit(false);
}

bool TReport::PrintBandHere(TBand& band, bool mayBreak) {
  if (!band.Enabled) return false;
  bool print = true;
  if (band.BeforePrint) band.BeforePrint(band, print);
  if (!print || !band.Visible) return false;
  const double h = band.PrintHeight();
  // A band that does not fit goes to the next page, unless it is the first thing on this one.
  // One taller than a whole page's body fits no page: it stays when it is the first under this
  // page's opening, rather than leave behind a page that holds nothing but headers.
  const bool fitsNoPage = h > limit_ - bodyTop_ + kEpsilon;
  const double first = opening_ || !fitsNoPage ? bodyTop_ : bodyStart_;
  if (mayBreak && h > 0 && y_ + h > limit_ + kEpsilon && y_ > first + kEpsilon) {
    FinishPage();
    StartPage(opening_);
  }
  const double top = band.AlignToBottom ? std::max(y_, limit_ - h) : y_;
  band.Emit(page_, pageNumber_, MmToPx(Margins.LeftMargin), top, BandWidthPx(), h);
  y_ = top + h;
  if (band.AfterPrint) band.AfterPrint(band);
  return true;
}

void TReport::HonourNewPage() {
  if (!newPageAsked_ || opening_) return;
  newPageAsked_ = false;
  FinishPage();
  StartPage(false);
}

void TReport::PlaceBand(TBand& band) {
  if (!band.Enabled) return;
  HonourNewPage();
  PrintBandHere(band, true);
}

void TReport::FillPageFigures() {
  const int count = static_cast<int>(pages_.size());
  for (size_t p = 0; p < pages_.size(); ++p) {
    const int number = static_cast<int>(p) + 1;
    for (TDrawItem& drawItem : pages_[p].Items) {
      auto* item = std::get_if<TTextItem>(&drawItem);
      if (!item || item->Fill == TTextItem::Deferred::None) continue;
      std::string value;
      switch (item->Fill) {
        case TTextItem::Deferred::PageNumber:
          value = Figure(number, item->Digits);
          break;
        case TTextItem::Deferred::PageCount:
          value = Figure(count, item->Digits);
          break;
        default:
          value = Figure(number, item->Digits) + "/" + Figure(count, item->Digits);
      }
      item->Text = item->Prefix + value;
      item->Fill = TTextItem::Deferred::None;
      if (item->FitBoxToText) {
        const double width = MeasureText(*item).Width;
        if (item->Alignment == TAlignment::taCenter)
          item->Box.left += (item->Box.width - width) / 2;
        if (item->Alignment == TAlignment::taRightJustify)
          item->Box.left += item->Box.width - width;
        item->Box.width = width;
        item->FitBoxToText = false;
      }
    }
  }
}

void TReport::Prepare() {
  pages_.clear();
  pageNumber_ = 0;
  newPageAsked_ = opening_ = prepared_ = listaFechada_ = repeating_ = false;
  try {
    bool print = true;
    if (BeforePrint) BeforePrint(*this, print);
    if (print) {
      StartPage(false);
      TDataSource* source = source_.Get();
      TClientDataSet* data = source ? source->DataSet() : nullptr;
      if (!source) {
        PlaceAll(TBandType::btDetail);
      } else if (data && data->Active()) {
        for (data->First(); !data->Eof(); data->Next()) PlaceAll(TBandType::btDetail);
      }
      // The list is closed before the summary: its column footers come first.
      FecharLista();
      PlaceAll(TBandType::btSummary);
      // A page asked for after the last band still comes, so a list continued by a handler
      // gets its page; each new page may ask again.
      while (newPageAsked_) HonourNewPage();
      FinishPage();
      FillPageFigures();
    }
  } catch (...) {
    pages_.clear();
    throw;
  }
  prepared_ = true;
}

void TReport::Preview() {
  if (!prepared_) Prepare();
  GetPrintSink().Preview(*this);
}

void TReport::Print() {
  if (!prepared_) Prepare();
  TPrinterChoice& choice = Printer();
  if (PrintDialog) {
    std::string printer = choice.PrinterName;
    int copies = choice.Copies;
    if (!GetPrintSink().PrintDialog(printer, copies)) return;
    choice.PrinterName = printer;
    choice.Copies = copies;
  }
  GetPrintSink().Print(*this, choice.PrinterName, std::max(1, choice.Copies));
}

void TReport::SavePageToPNG(int pageNumber, const std::string& fileName, double dpi) {
  if (!prepared_) Prepare();
  if (pageNumber < 1 || pageNumber > static_cast<int>(pages_.size()))
    throw rtl::EArgumentException("Página inexistente: " + std::to_string(pageNumber));
  report::SavePageToPNG(pages_[pageNumber - 1], fileName, dpi);
}

void TPDFFilter::FilterPages(TReport& report) {
  const bool progress = report.ShowProgress;
  report.ShowProgress = progress || ShowProgress;
  try {
    if (!report.Prepared()) report.Prepare();
  } catch (...) {
    report.ShowProgress = progress;
    throw;
  }
  report.ShowProgress = progress;
  // A report its handler cancelled has no page: as a cancelled print prints nothing, no file is
  // made, and an earlier file of the name stays as it was.
  if (report.Pages().empty()) return;
  SavePagesToPDF(report.Pages(), FileName, DocumentInfo);
}

}  // namespace report
