// Prepared pages: display lists in pixels at 96 per inch (1 px = 0.75 pt), drawn later by cairo
// and pango into PDF or PNG. A page owns its items; images are shared, immutable bitmaps.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace report {

class TBitmap;

constexpr double kPixelsPerInch = 96.0;
constexpr double kPointsPerPixel = 72.0 / kPixelsPerInch;
inline double MmToPx(double mm) {
  return mm * kPixelsPerInch / 25.4;
}
inline double PxToMm(double px) {
  return px * 25.4 / kPixelsPerInch;
}

struct TRectF {
  double left = 0, top = 0, width = 0, height = 0;
  double Right() const { return left + width; }
  double Bottom() const { return top + height; }
};

// 0xRRGGBB.
using TColor = uint32_t;
constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;

enum class TAlignment { taLeftJustify, taCenter, taRightJustify, taJustify };
enum class TVertLayout { tlTop, tlCenter, tlBottom };

struct TFont {
  std::string Name = "Arial";
  double Size = 11;  // pixels (character height at 96 per inch)
  bool Bold = false;
  bool Italic = false;
  TColor Color = clBlack;
};

// The families the layouts name, mapped in code to metric-compatible free fonts, so that no
// machine setting changes a page: Times New Roman -> Liberation Serif, Courier New ->
// Liberation Mono, Arial (and every other name) -> Liberation Sans.
const char* MapFontFamily(const std::string& name);

// Text placed in a box; breaks at '\n', and at the box width when WordWrap is set.
struct TTextItem {
  TRectF Box;
  std::string Text;  // UTF-8
  TFont Font;
  TAlignment Alignment = TAlignment::taLeftJustify;
  TVertLayout Layout = TVertLayout::tlTop;
  bool WordWrap = false;
  // Page numbers filled in once every page is known: the text is then Prefix + the figure.
  enum class Deferred { None, PageNumber, PageCount, PageOfPages } Fill = Deferred::None;
  std::string Prefix;
  int Digits = 0;  // minimum digits of each page figure, zero-padded
  // With Fill: the box is fitted to the text once it is filled in, at the side (or centre) that
  // Alignment names, as an auto-sized label's box is fitted to its caption.
  bool FitBoxToText = false;
};

struct TRectItem {
  TRectF Box;
  double PenWidth = 1;  // 0 draws no outline
  bool Filled = false;
  TColor PenColor = clBlack;
  TColor FillColor = clBlack;
};

struct TLineItem {
  double X1 = 0, Y1 = 0, X2 = 0, Y2 = 0;
  double PenWidth = 1;
  TColor Color = clBlack;
};

// An image drawn into Dest, clipped to Clip.
struct TImageItem {
  TRectF Dest;
  TRectF Clip;
  std::shared_ptr<const TBitmap> Bitmap;
};

using TDrawItem = std::variant<TTextItem, TRectItem, TLineItem, TImageItem>;

struct TPage {
  double Width = 0;   // px
  double Height = 0;  // px
  std::vector<TDrawItem> Items;

  template <class T>
  void Add(T item) {
    Items.emplace_back(std::in_place_type<T>, std::move(item));
  }
};

}  // namespace report
