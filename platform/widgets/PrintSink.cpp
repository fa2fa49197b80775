#include "platform/widgets/PrintSink.h"

#include <cairo.h>

#include <QApplication>
#include <QColor>
#include <QDialog>
#include <QFont>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPrintDialog>
#include <QPrinter>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <utility>
#include <variant>

#include "platform/files/FileUtil.h"
#include "platform/report/Page.h"
#include "platform/report/Render.h"
#include "platform/report/Report.h"
#include "platform/rtl/Exception.h"
#include "platform/widgets/Handler.h"

namespace widgets {
namespace {

QString QImpressao(const std::string& s) {
  return QString::fromStdString(s);
}

// Rows [top, top + rows) of a page drawn at `scale` device pixels per page pixel, on white.
QImage RenderStrip(const report::TPage& page, double scale, int width, int top, int rows) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, rows);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    throw rtl::Exception("Memória insuficiente para desenhar a página.");
  }
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_translate(cr, 0, -top);
  cairo_scale(cr, scale, scale);
  report::DrawPage(cr, page);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  const QImage view(cairo_image_surface_get_data(surface), width, rows,
                    cairo_image_surface_get_stride(surface), QImage::Format_RGB32);
  QImage copy = view.copy();
  cairo_surface_destroy(surface);
  return copy;
}

int DevicePixels(double pagePixels, double scale) {
  return std::max(1, static_cast<int>(std::ceil(pagePixels * scale)));
}

// A page bigger than this many device pixels on either side is refused rather than drawn.
constexpr int kMaxSide = 60000;
// The widest image cairo draws into, and the most rows of one strip (cairo's size limit).
constexpr int kMaxSurfaceSide = 32767;
// Dots per inch of a print to a file when none is asked for (Qt's PDF printer would take 1200,
// some 140 million pixels an A4 page).
constexpr int kFileResolution = 300;
// The most copies of one print, as many as the print dialog offers: a count from a setting
// beyond it would keep the printer busy for hours, or wrap the count of pages.
constexpr int kMaxCopies = 999;
// Pages are drawn for the printer in strips of about this many bytes.
constexpr int kStripBytes = 16 << 20;

// The page's texts in see-through ink over the drawn page, where the page shows them, so that
// a PDF file of the print can be searched and copied from.
void PaintTextLayer(QPainter& painter, const report::TPage& page, double scale) {
  painter.save();
  painter.setPen(QColor(0, 0, 0, 0));
  for (const report::TDrawItem& drawn : page.Items) {
    const auto* item = std::get_if<report::TTextItem>(&drawn);
    if (!item || item->Text.empty() || item->Box.width <= 0 || item->Box.height <= 0) continue;
    QFont font(QString::fromUtf8(report::MapFontFamily(item->Font.Name)));
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(item->Font.Size * scale))));
    font.setBold(item->Font.Bold);
    font.setItalic(item->Font.Italic);
    painter.setFont(font);
    int flags = item->WordWrap ? Qt::TextWordWrap : 0;
    switch (item->Alignment) {
      case report::TAlignment::taCenter:
        flags |= Qt::AlignHCenter;
        break;
      case report::TAlignment::taRightJustify:
        flags |= Qt::AlignRight;
        break;
      default:
        flags |= Qt::AlignLeft;
    }
    switch (item->Layout) {
      case report::TVertLayout::tlCenter:
        flags |= Qt::AlignVCenter;
        break;
      case report::TVertLayout::tlBottom:
        flags |= Qt::AlignBottom;
        break;
      default:
        flags |= Qt::AlignTop;
    }
    const QRectF box(item->Box.left * scale, item->Box.top * scale, item->Box.width * scale,
                     item->Box.height * scale);
    painter.drawText(box, flags, QString::fromStdString(item->Text));
  }
  painter.restore();
}

// Draws a page onto a painter whose unit is one device pixel at `dpi`; with textLayer, its
// texts also go over it unseen (PaintTextLayer).
void PaintPage(QPainter& painter, const report::TPage& page, double dpi, bool textLayer) {
  const double scale = dpi / report::kPixelsPerInch;
  const int width = DevicePixels(page.Width, scale);
  const int height = DevicePixels(page.Height, scale);
  // A page is drawn in strips of its whole width, so its width is bounded by cairo's images;
  // a narrow page's strips are held to the same bound in rows.
  if (width > kMaxSide || height > kMaxSide || width > kMaxSurfaceSide)
    throw rtl::Exception("Página grande demais para imprimir.");
  const int stripRows = std::clamp(kStripBytes / (width * 4), 1, kMaxSurfaceSide);
  for (int top = 0; top < height; top += stripRows) {
    const int rows = std::min(stripRows, height - top);
    painter.drawImage(QPoint(0, top), RenderStrip(page, scale, width, top, rows));
  }
  if (textLayer) PaintTextLayer(painter, page, scale);
}

// The paper of a page: its own size, landscape when wider than tall, no margins.
QPageLayout PageLayoutOf(const report::TPage& page) {
  const bool landscape = page.Width > page.Height;
  const double w = report::PxToMm(landscape ? page.Height : page.Width);
  const double h = report::PxToMm(landscape ? page.Width : page.Height);
  return QPageLayout(QPageSize(QSizeF(w, h), QPageSize::Millimeter),
                     landscape ? QPageLayout::Landscape : QPageLayout::Portrait,
                     QMarginsF(0, 0, 0, 0));
}

// Whether the file ends as a whole PDF does, with its end-of-file marker. Qt's printer does
// not tell when the last bytes of a file could not be written (a full disk), so the file is
// read back once it is closed.
bool EndsAsPdf(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size <= 0) return false;
  const std::streamoff tail = std::min<std::streamoff>(size, 1024);
  std::string bytes(static_cast<size_t>(tail), '\0');
  in.seekg(size - tail);
  if (!in.read(bytes.data(), tail)) return false;
  return bytes.find("%%EOF") != std::string::npos;
}

bool SameSize(const report::TPage& a, const report::TPage& b) {
  return a.Width == b.Width && a.Height == b.Height;
}

// ---------------------------------------------------------------- the preview window

class PreviewWindow : public QDialog {
 public:
  PreviewWindow(const report::TReport& report, QtPrintSink& sink, QWidget* parent)
      : QDialog(parent), report_(report), sink_(sink) {
    setObjectName("JanelaVisualizacao");
    setWindowTitle(report.Title.empty() ? QStringLiteral("Visualização de impressão")
                                        : QImpressao(report.Title));
    setModal(true);
    auto* tools = new QHBoxLayout;
    first_ = Tool(tools, "BtnPrimeira", "|\u25C0", "Primeira página", [this] { Go(0); });
    prior_ = Tool(tools, "BtnAnterior", "\u25C0", "Página anterior", [this] { Go(page_ - 1); });
    next_ = Tool(tools, "BtnProxima", "\u25B6", "Próxima página", [this] { Go(page_ + 1); });
    last_ = Tool(tools, "BtnUltima", "\u25B6|", "Última página", [this] { Go(Count() - 1); });
    pageLabel_ = new QLabel(this);
    pageLabel_->setObjectName("LblPagina");
    pageLabel_->setMinimumWidth(120);
    pageLabel_->setAlignment(Qt::AlignCenter);
    tools->addWidget(pageLabel_);
    Tool(tools, "BtnZoomMenos", "\u2212", "Reduzir", [this] { Zoom(zoom_ / 1.25); });
    Tool(tools, "BtnZoomMais", "+", "Ampliar", [this] { Zoom(zoom_ * 1.25); });
    Tool(tools, "BtnImprimir", "Imprimir", "Imprimir o documento", [this] { PrintIt(); });
    tools->addStretch(1);
    Tool(tools, "BtnFechar", "Fechar", "Fechar a visualização", [this] { accept(); });

    image_ = new QLabel;
    image_->setObjectName("ImgPagina");
    image_->setAlignment(Qt::AlignCenter);
    auto* scroll = new QScrollArea(this);
    scroll->setWidget(image_);
    scroll->setWidgetResizable(true);
    scroll->setAlignment(Qt::AlignCenter);
    scroll->setBackgroundRole(QPalette::Dark);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(tools);
    layout->addWidget(scroll, 1);
    resize(900, 1000);
    Go(0);
  }

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    switch (event->key()) {
      case Qt::Key_PageDown:
        Go(page_ + 1);
        return;
      case Qt::Key_PageUp:
        Go(page_ - 1);
        return;
      case Qt::Key_Home:
        Go(0);
        return;
      case Qt::Key_End:
        Go(Count() - 1);
        return;
      default:
        QDialog::keyPressEvent(event);
    }
  }

 private:
  template <class F>
  QToolButton* Tool(QHBoxLayout* tools, const char* name, const char* text, const char* hint,
                    F action) {
    auto* b = new QToolButton(this);
    b->setObjectName(name);
    b->setText(QString::fromUtf8(text));
    b->setToolTip(QString::fromUtf8(hint));
    b->setAccessibleName(QString::fromUtf8(hint));
    QObject::connect(b, &QToolButton::clicked, this, [action] { RunHandler(action); });
    tools->addWidget(b);
    return b;
  }

  int Count() const { return static_cast<int>(report_.Pages().size()); }

  void Go(int page) {
    page_ = std::clamp(page, 0, std::max(0, Count() - 1));
    first_->setEnabled(page_ > 0);
    prior_->setEnabled(page_ > 0);
    next_->setEnabled(page_ < Count() - 1);
    last_->setEnabled(page_ < Count() - 1);
    pageLabel_->setText(
        QStringLiteral("Página %1 de %2").arg(Count() ? page_ + 1 : 0).arg(Count()));
    Draw();
  }

  void Zoom(double zoom) {
    zoom_ = std::clamp(zoom, 0.25, 4.0);
    Draw();
  }

  void Draw() {
    if (!Count()) {
      image_->setPixmap({});
      image_->setText(QStringLiteral("Nenhuma página."));
      return;
    }
    const report::TPage& page = report_.Pages()[static_cast<size_t>(page_)];
    const double ratio = devicePixelRatioF();
    const double scale = zoom_ * ratio;
    const int width = DevicePixels(page.Width, scale);
    const int height = DevicePixels(page.Height, scale);
    if (width > kMaxSide || height > kMaxSide) return;
    QPixmap pixmap = QPixmap::fromImage(RenderStrip(page, scale, width, 0, height));
    pixmap.setDevicePixelRatio(ratio);
    image_->setPixmap(pixmap);
  }

  void PrintIt() {
    report::TPrinterChoice& choice = report::Printer();
    std::string printer = choice.PrinterName;
    int copies = choice.Copies;
    if (report_.PrintDialog) {
      if (!sink_.PrintDialog(printer, copies)) return;
      choice.PrinterName = printer;
      choice.Copies = copies;
    }
    sink_.Print(report_, choice.PrinterName, std::max(1, choice.Copies));
  }

  const report::TReport& report_;
  QtPrintSink& sink_;
  QToolButton* first_ = nullptr;
  QToolButton* prior_ = nullptr;
  QToolButton* next_ = nullptr;
  QToolButton* last_ = nullptr;
  QLabel* pageLabel_ = nullptr;
  QLabel* image_ = nullptr;
  int page_ = 0;
  double zoom_ = 1.0;
};

}  // namespace

// ---------------------------------------------------------------- the progress window

class QtPrintSink::ProgressWindow : public QWidget {
 public:
  ProgressWindow() : QWidget(nullptr, Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint) {
    setObjectName("JanelaProgresso");
    label_ = new QLabel(this);
    label_->setObjectName("LblProgresso");
    label_->setMinimumWidth(260);
    label_->setAlignment(Qt::AlignCenter);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label_);
    hide_.setSingleShot(true);
    hide_.setInterval(0);
    QObject::connect(&hide_, &QTimer::timeout, this, [this] { hide(); });
  }
  void Show(const QString& title, const QString& text) {
    hide_.stop();
    setWindowTitle(title);
    label_->setText(text);
    if (!isVisible()) show();
    label_->repaint();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    hide_.start();  // once the caller's work gives the event loop back
  }

 private:
  QLabel* label_ = nullptr;
  QTimer hide_;
};

// ---------------------------------------------------------------- the sink

QtPrintSink::QtPrintSink() = default;
QtPrintSink::~QtPrintSink() = default;

void QtPrintSink::ShowProgress(const std::string& title, const std::string& text) {
  if (!progress_) progress_ = std::make_unique<ProgressWindow>();
  progress_->Show(title.empty() ? QStringLiteral("Impressão") : QImpressao(title),
                  QImpressao(text));
}

void QtPrintSink::HideProgress() {
  if (progress_) progress_->hide();
}

void QtPrintSink::Progress(const std::string& title, int page) {
  ShowProgress(title, "Gerando página " + std::to_string(page));
}

void QtPrintSink::Preview(const report::TReport& report) {
  HideProgress();
  PreviewWindow window(report, *this, QApplication::activeWindow());
  window.exec();
}

bool QtPrintSink::PrintDialog(std::string& printerName, int& copies) {
  HideProgress();
  auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
  if (!printerName.empty()) printer->setPrinterName(QImpressao(printerName));
  printer->setCopyCount(std::clamp(copies, 1, kMaxCopies));
  QPrintDialog dialog(printer.get(), QApplication::activeWindow());
  dialog.setWindowTitle(QStringLiteral("Imprimir"));
  if (dialog.exec() != QDialog::Accepted) return false;
  if (printer->outputFormat() == QPrinter::PdfFormat && !printer->outputFileName().isEmpty()) {
    dialogFile_ = printer->outputFileName().toStdString();
    printerName.clear();
  } else {
    dialogFile_.clear();
    printerName = printer->printerName().toStdString();
  }
  copies = std::max(1, printer->copyCount());
  dialogPrinter_ = std::move(printer);
  return true;
}

void QtPrintSink::Print(const report::TReport& report, const std::string& printerName, int copies) {
  const std::vector<report::TPage>& pages = report.Pages();
  const std::string file =
      !OutputFileName.empty() ? OutputFileName : std::exchange(dialogFile_, {});
  // The printer as the print dialog left it, when this print follows it.
  std::unique_ptr<QPrinter> chosen = std::move(dialogPrinter_);
  if (pages.empty()) return;
  copies = std::max(1, copies);
  if (copies > kMaxCopies)
    throw rtl::Exception("Número de cópias acima do limite de " + std::to_string(kMaxCopies) + ".");
  if (!chosen) {
    chosen = std::make_unique<QPrinter>(QPrinter::HighResolution);
    chosen->setCollateCopies(true);
  }
  QPrinter& printer = *chosen;
  // The pages asked for, counted from 1: all of them, or the dialog's range cut to the document.
  int first = 1;
  int last = static_cast<int>(pages.size());
  if (printer.printRange() == QPrinter::PageRange && printer.fromPage() > 0) {
    first = printer.fromPage();
    if (printer.toPage() > 0) last = std::min(last, printer.toPage());
    if (first > last) throw rtl::Exception("Nenhuma página do documento no intervalo escolhido.");
  }
  // A print to a file goes into a new file that takes the file's name only once it is whole, so
  // that a print that fails part-way (a full disk) leaves an earlier file of that name as it was.
  // The printer is given the file it made, not its name: a link put under that name (the folder
  // may be shared) would have the print written where it points.
  files::TReplacementFile output(file);
  std::string written;
  if (!file.empty()) {
    if (!output.Create() || output.Descriptor() < 0)
      throw rtl::Exception("Não foi possível gravar o arquivo " + file + ".");
    written = "/proc/self/fd/" + std::to_string(output.Descriptor());
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QImpressao(written));
  } else {
    if (!printerName.empty()) printer.setPrinterName(QImpressao(printerName));
    if (printer.outputFormat() != QPrinter::NativeFormat || !printer.isValid())
      throw rtl::Exception(printerName.empty()
                               ? std::string("Nenhuma impressora instalada.")
                               : "Impressora \"" + printerName + "\" não encontrada.");
  }
  printer.setDocName(QImpressao(report.Title));
  printer.setCreator(QStringLiteral("Trelm"));
  printer.setFullPage(true);
  if (Resolution > 0)
    printer.setResolution(Resolution);
  else if (!file.empty())
    printer.setResolution(kFileResolution);
  // A printer that makes copies itself gets the count; otherwise the pages go that many times.
  int passes = copies;
  if (printer.supportsMultipleCopies()) {
    printer.setCopyCount(copies);
    passes = 1;
  }
  // The order pages go out in: copies the sink makes itself come collated, each a whole run
  // of the pages, or each page its copies in a row, as the dialog chose.
  std::vector<size_t> order;
  for (int pass = 0; pass < (printer.collateCopies() ? passes : 1); ++pass)
    for (int n = first; n <= last; ++n)
      for (int copy = 0; copy < (printer.collateCopies() ? 1 : passes); ++copy) {
        const int page = printer.pageOrder() == QPrinter::LastPageFirst ? first + last - n : n;
        order.push_back(static_cast<size_t>(page - 1));
      }
  printer.setPageLayout(PageLayoutOf(pages[order.front()]));

  struct Cleanup {
    QtPrintSink& sink;
    QPainter painter;
    ~Cleanup() {
      if (painter.isActive()) painter.end();
      sink.HideProgress();
    }
  } job{*this, {}};
  if (!job.painter.begin(&printer))
    throw rtl::Exception(file.empty() ? "Não foi possível iniciar a impressão."
                                      : "Não foi possível gravar o arquivo " + file + ".");
  const double dpi = printer.resolution();
  const size_t total = order.size();
  for (size_t done = 0; done < total; ++done) {
    const report::TPage& page = pages[order[done]];
    if (done > 0) {
      if (!SameSize(pages[order[done - 1]], page)) printer.setPageLayout(PageLayoutOf(page));
      if (!printer.newPage()) throw rtl::Exception("A impressora recusou uma nova página.");
    }
    ShowProgress(report.Title,
                 "Imprimindo página " + std::to_string(done + 1) + " de " + std::to_string(total));
    PaintPage(job.painter, page, dpi, !file.empty());
  }
  if (!job.painter.end()) throw rtl::Exception("A impressão não terminou.");
  if (!file.empty() && (!EndsAsPdf(written) || !output.Commit()))
    throw rtl::Exception("Não foi possível gravar o arquivo " + file + ".");
}

}  // namespace widgets
