// The report layer rendering the sample report to PDF, beside cairo and pango drawing the same
// text runs, rectangles and rules directly into a PDF, in the same run. Rates are pages per
// second; the layer's rate includes preparing the pages (handlers, measuring, page breaks).
#include <cairo-pdf.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <cstdio>

#include "BenchRates.h"
#include "platform/report/Render.h"
#include "tests/platform/report/SampleReport.h"

namespace {

using namespace report;

// The PDF bytes are thrown away: the measure is the drawing, not the disk.
const char* kSink = "/dev/null";

void BM_Report_SampleToPdf(benchmark::State& state) {
  auto sample = sample::MakeSampleReport();
  size_t pages = 0;
  for (auto _ : state) {
    sample->Report.Prepare();
    SavePagesToPDF(sample->Report.Pages(), kSink, {"Exemplo", "Autor", "", "a; b", "Trelm"});
    pages += sample->Report.Pages().size();
  }
  state.SetItemsProcessed(static_cast<int64_t>(pages));
}
BENCHMARK(BM_Report_SampleToPdf)->Unit(benchmark::kMillisecond);

// The same runs as plain cairo and pango calls: one layout per text, one path per box or rule.
void BM_CairoPango_SameRuns(benchmark::State& state) {
  auto sample = sample::MakeSampleReport();
  sample->Report.Prepare();
  const std::vector<TPage> pages = sample->Report.Pages();
  size_t count = 0;
  for (auto _ : state) {
    cairo_surface_t* surface = cairo_pdf_surface_create(kSink, 595.276, 841.89);
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE, "Exemplo");
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, 0.75, 0.75);
    for (const TPage& page : pages) {
      for (const TDrawItem& drawItem : page.Items) {
        if (const auto* t = std::get_if<TTextItem>(&drawItem)) {
          PangoLayout* layout = pango_cairo_create_layout(cr);
          PangoFontDescription* desc = pango_font_description_new();
          pango_font_description_set_family(desc, MapFontFamily(t->Font.Name));
          pango_font_description_set_absolute_size(desc, t->Font.Size * PANGO_SCALE);
          if (t->Font.Bold) pango_font_description_set_weight(desc, PANGO_WEIGHT_BOLD);
          pango_layout_set_font_description(layout, desc);
          pango_layout_set_text(layout, t->Text.data(), static_cast<int>(t->Text.size()));
          if (t->WordWrap)
            pango_layout_set_width(layout, static_cast<int>(t->Box.width * PANGO_SCALE));
          cairo_move_to(cr, t->Box.left, t->Box.top);
          pango_cairo_show_layout(cr, layout);
          pango_font_description_free(desc);
          g_object_unref(layout);
        } else if (const auto* r = std::get_if<TRectItem>(&drawItem)) {
          cairo_rectangle(cr, r->Box.left, r->Box.top, r->Box.width, r->Box.height);
          if (r->Filled)
            cairo_fill(cr);
          else
            cairo_stroke(cr);
        } else if (const auto* l = std::get_if<TLineItem>(&drawItem)) {
          cairo_set_line_width(cr, l->PenWidth);
          cairo_move_to(cr, l->X1, l->Y1);
          cairo_line_to(cr, l->X2, l->Y2);
          cairo_stroke(cr);
        }
      }
      cairo_show_page(cr);
      ++count;
    }
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);
  }
  state.SetItemsProcessed(static_cast<int64_t>(count));
}
BENCHMARK(BM_CairoPango_SameRuns)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  bench::TRelatorio relatorio;
  if (!bench::Executar(argc, argv, relatorio)) return 1;
  const double layer = relatorio.Taxa("BM_Report_SampleToPdf");
  const double direct = relatorio.Taxa("BM_CairoPango_SameRuns");
  if (layer > 0 && direct > 0)
    std::printf(
        "Report layer: %.0f pages/s (prepare and PDF); cairo and pango drawing the same runs: "
        "%.0f pages/s; ratio layer/direct = %.3f (target at least 0.5)\n",
        layer, direct, layer / direct);
  benchmark::Shutdown();
  return 0;
}
