#include "platform/report/Render.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <fcntl.h>
#include <pango/pangocairo.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>

#include "platform/files/FileUtil.h"
#include "platform/report/Image.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/Handle.h"

namespace report {
namespace {

using CairoPtr = rtl::CHandle<cairo_t, cairo_destroy>;
using SurfacePtr = rtl::CHandle<cairo_surface_t, cairo_surface_destroy>;
using FontOptionsPtr = rtl::CHandle<cairo_font_options_t, cairo_font_options_destroy>;
using FontDescPtr = rtl::CHandle<PangoFontDescription, pango_font_description_free>;
using LayoutPtr = rtl::CHandle<PangoLayout, [](PangoLayout* p) { g_object_unref(p); }>;

// The widest and tallest image cairo makes, in pixels.
constexpr double kMaxSurfaceSide = 32767;

void SetSourceColor(cairo_t* cr, TColor c) {
  cairo_set_source_rgb(cr, (c >> 16 & 0xFF) / 255.0, (c >> 8 & 0xFF) / 255.0, (c & 0xFF) / 255.0);
}

// The text with a blank on each empty line. Pango gives an empty line the height of the font's
// own metrics, which on the scaled PDF target is taller than a line of text, so a text with
// blank lines came out taller than it measured and ran over what lies under its box; a blank
// has the height of any other line on every target.
std::string FillEmptyLines(const std::string& text) {
  std::string filled;
  filled.reserve(text.size() + 8);
  bool empty = true;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\n' && c != '\r') {
      filled += c;
      empty = false;
      continue;
    }
    if (empty) filled += ' ';
    filled += c;
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') filled += text[++i];
    empty = true;
  }
  // A text that ends with a line break ends with an empty line.
  if (empty && !filled.empty()) filled += ' ';
  return filled;
}

// The text with every byte sequence that is not UTF-8 replaced by U+FFFD. Cairo refuses such a
// text on a PDF page or in its document information, and its refusal left the whole PDF
// unwritten; a field carried over in an 8-bit code page now prints with a mark where its
// accented letters were, and the rest of the document prints.
std::string ValidUtf8(const std::string& text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
  rtl::CHandle<gchar, g_free> valid(
      g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
  return valid.get();
}

// A layout of the item's text with hinting off, so its size does not depend on the target.
LayoutPtr MakeLayout(cairo_t* cr, const TTextItem& item) {
  LayoutPtr layout(pango_cairo_create_layout(cr));
  PangoContext* context = pango_layout_get_context(layout.get());
  FontOptionsPtr options(cairo_font_options_create());
  cairo_font_options_set_hint_style(options.get(), CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(options.get(), CAIRO_HINT_METRICS_OFF);
  pango_cairo_context_set_font_options(context, options.get());
  pango_context_set_round_glyph_positions(context, FALSE);
  // Laid out as on an unscaled target whatever the target's scale: the boxes drawn for
  // characters that no font holds are sized by the target's scale otherwise, and came out wider
  // in the PDF than they measured.
  pango_context_set_matrix(context, nullptr);
  pango_layout_context_changed(layout.get());

  FontDescPtr desc(pango_font_description_new());
  pango_font_description_set_family(desc.get(), MapFontFamily(item.Font.Name));
  pango_font_description_set_absolute_size(desc.get(), item.Font.Size * PANGO_SCALE);
  pango_font_description_set_weight(desc.get(),
                                    item.Font.Bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_style(desc.get(),
                                   item.Font.Italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  pango_layout_set_font_description(layout.get(), desc.get());
  const std::string text = FillEmptyLines(ValidUtf8(item.Text));
  pango_layout_set_text(layout.get(), text.data(), static_cast<int>(text.size()));

  PangoAlignment align = PANGO_ALIGN_LEFT;
  if (item.Alignment == TAlignment::taCenter) align = PANGO_ALIGN_CENTER;
  if (item.Alignment == TAlignment::taRightJustify) align = PANGO_ALIGN_RIGHT;
  pango_layout_set_alignment(layout.get(), align);
  if (item.WordWrap && item.Box.width > 0) {
    pango_layout_set_width(layout.get(), static_cast<int>(item.Box.width * PANGO_SCALE));
    pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
    pango_layout_set_justify(layout.get(), item.Alignment == TAlignment::taJustify);
  }
  return layout;
}

// One measuring context per thread; its target never receives drawing.
cairo_t* MeasuringContext() {
  thread_local SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1));
  thread_local CairoPtr cr(cairo_create(surface.get()));
  return cr.get();
}

// The lines of a text are set one line of its own font apart (Pango units): a character the
// font lacks comes from another font whose lines are taller, and a line holding one grew by the
// difference, so that texts set side by side line for line (the columns of a table, one text
// each) drifted apart, each row of one column further from its cells in the others.
struct LinePitch {
  int Height = 0;    // from one line's top to the next one's
  int Baseline = 0;  // from a line's top to its baseline
};

LinePitch PitchOf(const TTextItem& item) {
  using Key = std::tuple<std::string, double, bool, bool>;
  thread_local std::map<Key, LinePitch> known;
  const Key key{MapFontFamily(item.Font.Name), item.Font.Size, item.Font.Bold, item.Font.Italic};
  if (auto found = known.find(key); found != known.end()) return found->second;
  TTextItem plain;
  plain.Font = item.Font;
  plain.Text = "Ág";
  LayoutPtr layout = MakeLayout(MeasuringContext(), plain);
  PangoRectangle logical;
  pango_layout_get_extents(layout.get(), nullptr, &logical);
  const LinePitch pitch{logical.height, pango_layout_get_baseline(layout.get())};
  // Bounded: reports use a handful of fonts, but a size may come from anywhere.
  if (known.size() >= 256) known.clear();
  known.emplace(key, pitch);
  return pitch;
}

TTextExtent Extent(PangoLayout* layout, const LinePitch& pitch) {
  PangoRectangle logical;
  pango_layout_get_extents(layout, nullptr, &logical);
  return {static_cast<double>(logical.width) / PANGO_SCALE,
          static_cast<double>(pango_layout_get_line_count(layout)) * pitch.Height / PANGO_SCALE};
}

void DrawText(cairo_t* cr, const TTextItem& item) {
  if (item.Text.empty()) return;
  LayoutPtr layout = MakeLayout(cr, item);
  const LinePitch pitch = PitchOf(item);
  PangoRectangle logical;
  pango_layout_get_extents(layout.get(), nullptr, &logical);
  const TTextExtent extent = Extent(layout.get(), pitch);
  const double w = extent.Width;
  const double h = extent.Height;
  // A wrapped layout aligns its lines within the box itself; otherwise the block is placed.
  double x = item.Box.left;
  if (!(item.WordWrap && item.Box.width > 0)) {
    x -= static_cast<double>(logical.x) / PANGO_SCALE;
    if (item.Alignment == TAlignment::taCenter) x += (item.Box.width - w) / 2;
    if (item.Alignment == TAlignment::taRightJustify) x += item.Box.width - w;
  }
  double y = item.Box.top;
  if (item.Layout == TVertLayout::tlCenter) y += (item.Box.height - h) / 2;
  if (item.Layout == TVertLayout::tlBottom) y += item.Box.height - h;
  cairo_save(cr);
  // Text wider than its box is cut at the box's sides, as a label's caption is.
  cairo_rectangle(cr, item.Box.left, 0, item.Box.width, 1e6);
  cairo_clip(cr);
  SetSourceColor(cr, item.Font.Color);
  // Line by line, each where the pitch puts it, as Pango would place it in the layout otherwise.
  using IterPtr = rtl::CHandle<PangoLayoutIter, pango_layout_iter_free>;
  IterPtr iter(pango_layout_get_iter(layout.get()));
  int line = 0;
  do {
    PangoRectangle lineLogical;
    pango_layout_iter_get_line_extents(iter.get(), nullptr, &lineLogical);
    const double baseline = static_cast<double>(line) * pitch.Height + pitch.Baseline;
    cairo_move_to(cr, x + static_cast<double>(lineLogical.x) / PANGO_SCALE,
                  y + baseline / PANGO_SCALE);
    pango_cairo_show_layout_line(cr, pango_layout_iter_get_line_readonly(iter.get()));
    ++line;
  } while (pango_layout_iter_next_line(iter.get()));
  cairo_restore(cr);
}

void DrawRect(cairo_t* cr, const TRectItem& item) {
  if (item.Filled) {
    SetSourceColor(cr, item.FillColor);
    cairo_rectangle(cr, item.Box.left, item.Box.top, item.Box.width, item.Box.height);
    cairo_fill(cr);
  }
  if (item.PenWidth > 0) {
    SetSourceColor(cr, item.PenColor);
    cairo_set_line_width(cr, item.PenWidth);
    // The pen runs inside the box, so a framed box never spills onto its neighbours.
    const double inset = item.PenWidth / 2;
    cairo_rectangle(cr, item.Box.left + inset, item.Box.top + inset,
                    std::max(0.0, item.Box.width - item.PenWidth),
                    std::max(0.0, item.Box.height - item.PenWidth));
    cairo_stroke(cr);
  }
}

void DrawLine(cairo_t* cr, const TLineItem& item) {
  SetSourceColor(cr, item.Color);
  cairo_set_line_width(cr, item.PenWidth);
  cairo_move_to(cr, item.X1, item.Y1);
  cairo_line_to(cr, item.X2, item.Y2);
  cairo_stroke(cr);
}

void DrawImage(cairo_t* cr, const TImageItem& item) {
  if (!item.Bitmap || item.Dest.width <= 0 || item.Dest.height <= 0) return;
  cairo_save(cr);
  cairo_rectangle(cr, item.Clip.left, item.Clip.top, item.Clip.width, item.Clip.height);
  cairo_clip(cr);
  cairo_translate(cr, item.Dest.left, item.Dest.top);
  cairo_scale(cr, item.Dest.width / item.Bitmap->Width(), item.Dest.height / item.Bitmap->Height());
  cairo_set_source_surface(cr, item.Bitmap->Surface(), 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
}

void CheckWritten(cairo_surface_t* surface, const std::string& fileName) {
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS)
    throw rtl::EInOutError("Não foi possível gravar o arquivo " + fileName + ": " +
                           cairo_status_to_string(cairo_surface_status(surface)));
}

// The file a PDF or a PNG goes into. Cairo's own file output ignores the error of its last flush
// and close, so a full disk cut off the end of a PDF (its cross-reference table) and the export
// still looked done; here every write, the flush and the close are checked. The bytes go to a
// new file beside the named one, which takes its name only once it is whole: a failed export
// leaves an earlier file of that name as it was, not a torn one. The new file is written through
// the descriptor it was made with, never reopened by its name: the folder may be shared, and a
// link put under that name would have the export written where it points.
class OutputFile {
 public:
  explicit OutputFile(const std::string& fileName) : name_(fileName), replacement_(fileName) {
    if (!replacement_.Create()) Fail(replacement_.LastError());
    const int fd = replacement_.Descriptor();
    if (fd < 0) Fail(replacement_.LastError());
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) Fail(errno);
    file_ = ::fdopen(own, "wb");
    if (!file_) {
      const int error = errno;
      ::close(own);
      Fail(error);
    }
  }
  ~OutputFile() {
    if (file_) std::fclose(file_);
  }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  static cairo_status_t Write(void* closure, const unsigned char* data, unsigned int length) {
    auto* self = static_cast<OutputFile*>(closure);
    if (!self->file_ || std::fwrite(data, 1, length, self->file_) != length) {
      if (!self->error_) self->error_ = errno ? errno : EIO;
      return CAIRO_STATUS_WRITE_ERROR;
    }
    return CAIRO_STATUS_SUCCESS;
  }
  // Raises rtl::EInOutError when a write, the flush, the close or the replacing failed.
  void Close() {
    FILE* file = std::exchange(file_, nullptr);
    if (std::fflush(file) != 0 && !error_) error_ = errno ? errno : EIO;
    if (std::fclose(file) != 0 && !error_) error_ = errno ? errno : EIO;
    if (error_) Fail(error_);
    if (!replacement_.Commit()) Fail(replacement_.LastError());
  }

 private:
  [[noreturn]] void Fail(int error) const {
    throw rtl::EInOutError("Não foi possível gravar o arquivo " + name_ + ": " +
                           std::strerror(error));
  }

  std::string name_;
  files::TReplacementFile replacement_;
  FILE* file_ = nullptr;
  int error_ = 0;
};

}  // namespace

const char* MapFontFamily(const std::string& name) {
  auto is = [&name](const char* other) { return strcasecmp(name.c_str(), other) == 0; };
  if (is("Times New Roman") || is("Times") || is("Liberation Serif")) return "Liberation Serif";
  if (is("Courier New") || is("Courier") || is("Liberation Mono")) return "Liberation Mono";
  return "Liberation Sans";
}

TTextExtent MeasureText(const TTextItem& item) {
  if (item.Text.empty()) return {};
  LayoutPtr layout = MakeLayout(MeasuringContext(), item);
  return Extent(layout.get(), PitchOf(item));
}

void DrawPage(cairo_t* cr, const TPage& page) {
  for (const TDrawItem& drawItem : page.Items) {
    std::visit(
        [cr](const auto& item) {
          using T = std::decay_t<decltype(item)>;
          if constexpr (std::is_same_v<T, TTextItem>) DrawText(cr, item);
          if constexpr (std::is_same_v<T, TRectItem>) DrawRect(cr, item);
          if constexpr (std::is_same_v<T, TLineItem>) DrawLine(cr, item);
          if constexpr (std::is_same_v<T, TImageItem>) DrawImage(cr, item);
        },
        drawItem);
  }
}

void SavePagesToPDF(const std::vector<TPage>& pages, const std::string& fileName,
                    const TPDFInfo& info) {
  const double w0 = pages.empty() ? MmToPx(210) : pages[0].Width;
  const double h0 = pages.empty() ? MmToPx(297) : pages[0].Height;
  OutputFile file(fileName);
  SurfacePtr surface(cairo_pdf_surface_create_for_stream(
      &OutputFile::Write, &file, w0 * kPointsPerPixel, h0 * kPointsPerPixel));
  CheckWritten(surface.get(), fileName);
  auto meta = [&](cairo_pdf_metadata_t key, const std::string& value) {
    if (!value.empty())
      cairo_pdf_surface_set_metadata(surface.get(), key, ValidUtf8(value).c_str());
  };
  meta(CAIRO_PDF_METADATA_TITLE, info.Title);
  meta(CAIRO_PDF_METADATA_AUTHOR, info.Author);
  meta(CAIRO_PDF_METADATA_SUBJECT, info.Subject);
  meta(CAIRO_PDF_METADATA_KEYWORDS, info.KeyWords);
  meta(CAIRO_PDF_METADATA_CREATOR, info.Creator);
  {
    CairoPtr cr(cairo_create(surface.get()));
    for (const TPage& page : pages) {
      cairo_pdf_surface_set_size(surface.get(), page.Width * kPointsPerPixel,
                                 page.Height * kPointsPerPixel);
      cairo_save(cr.get());
      cairo_scale(cr.get(), kPointsPerPixel, kPointsPerPixel);
      DrawPage(cr.get(), page);
      cairo_restore(cr.get());
      cairo_show_page(cr.get());
    }
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS)
      throw rtl::EInOutError("Não foi possível gravar o arquivo " + fileName);
  }
  cairo_surface_finish(surface.get());
  CheckWritten(surface.get(), fileName);
  file.Close();
}

void SavePageToPNG(const TPage& page, const std::string& fileName, double dpi) {
  const double scale = dpi / kPixelsPerInch;
  const double w = std::ceil(page.Width * scale), h = std::ceil(page.Height * scale);
  // Cairo makes no image wider or taller than kMaxSurfaceSide; such a page at this resolution is
  // refused as too many pixels are, not as a file that could not be written.
  if (!(dpi > 0) || w * h > 400e6 || w > kMaxSurfaceSide || h > kMaxSurfaceSide)
    throw rtl::EArgumentException("Resolução inválida");
  SurfacePtr surface(
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(w), static_cast<int>(h)));
  CheckWritten(surface.get(), fileName);
  {
    CairoPtr cr(cairo_create(surface.get()));
    cairo_set_source_rgb(cr.get(), 1, 1, 1);
    cairo_paint(cr.get());
    cairo_scale(cr.get(), scale, scale);
    DrawPage(cr.get(), page);
  }
  cairo_surface_flush(surface.get());
  OutputFile file(fileName);
  if (cairo_surface_write_to_png_stream(surface.get(), &OutputFile::Write, &file) !=
      CAIRO_STATUS_SUCCESS)
    throw rtl::EInOutError("Não foi possível gravar o arquivo " + fileName);
  file.Close();
}

}  // namespace report
