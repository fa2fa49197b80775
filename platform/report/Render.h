// Drawing of prepared pages with cairo and pango, and the text measures that page layout
// needs. Measuring and drawing use the same unhinted font setup, so a text measured while a
// report is prepared takes the same room in the PDF and in a PNG of any resolution.
#pragma once

#include <string>
#include <vector>

#include "platform/report/Page.h"

typedef struct _cairo cairo_t;

namespace report {

// Document information written into a PDF.
struct TPDFInfo {
  std::string Title;
  std::string Author;
  std::string Subject;
  std::string KeyWords;
  std::string Creator;
};

// Size of a text item's text in px: with WordWrap, broken at the item's box width. Its lines
// are set one line of the item's font apart, also those holding characters drawn from another
// font, so that texts set side by side line for line stay level.
struct TTextExtent {
  double Width = 0;
  double Height = 0;
};
TTextExtent MeasureText(const TTextItem& item);

// Draws one page onto a cairo context whose user unit is one page pixel.
void DrawPage(cairo_t* cr, const TPage& page);

// Writes the pages as one PDF (page size from each page, 1 px = 0.75 pt, fonts embedded).
// Raises rtl::EInOutError when the file cannot be written; an earlier file of that name then
// stays as it was.
void SavePagesToPDF(const std::vector<TPage>& pages, const std::string& fileName,
                    const TPDFInfo& info);

// Writes one page as a PNG at `dpi` dots per inch on a white ground. Raises
// rtl::EArgumentException "Resolução inválida" when `dpi` is not positive or makes the page too
// big for an image (more than 32767 pixels on a side, or 400 million in all), and
// rtl::EInOutError when the file cannot be written; an earlier file of that name then
// stays as it was.
void SavePageToPNG(const TPage& page, const std::string& fileName, double dpi);

}  // namespace report
