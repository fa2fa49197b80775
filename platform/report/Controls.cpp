#include "platform/report/Controls.h"

#include <pango/pango.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "platform/report/Barcode.h"
#include "platform/report/Render.h"
#include "platform/rtl/Clock.h"
#include "platform/rtl/DateFormat.h"
#include "platform/rtl/Text.h"

namespace report {

void TBorders::Emit(TPage& page, const TRectF& box) const {
  if (Width <= 0) return;
  // Rules run inside the box, so neighbouring boxes share no ink outside their own.
  const double h = Width / 2;
  auto rule = [&](double x1, double y1, double x2, double y2) {
    page.Add(TLineItem{x1, y1, x2, y2, Width, Color});
  };
  if (DrawTop) rule(box.left, box.top + h, box.Right(), box.top + h);
  if (DrawBottom) rule(box.left, box.Bottom() - h, box.Right(), box.Bottom() - h);
  if (DrawLeft) rule(box.left + h, box.top, box.left + h, box.Bottom());
  if (DrawRight) rule(box.Right() - h, box.top, box.Right() - h, box.Bottom());
}

void TControl::Emit(TEmitContext& ctx, double x, double y) const {
  Borders.Emit(ctx.Page, Box(x, y));
}

void TControlContainer::EmitControls(TEmitContext& ctx, double x, double y) const {
  for (const auto& control : controls_)
    if (control->Visible) control->Emit(ctx, x, y);
}

double TControlContainer::ContentBottom() const {
  double bottom = 0;
  for (const auto& control : controls_)
    if (control->Visible) bottom = std::max(bottom, control->Top + control->PrintHeight());
  return bottom;
}

TTextItem TLabel::Item(const TRectF& box) const {
  TTextItem item;
  item.Box = box;
  item.Text = Text();
  item.Font = Font;
  item.Alignment = Alignment;
  item.Layout = Layout;
  item.WordWrap = WordWrap;
  return item;
}

TRectF TLabel::TextBox(double x, double y) const {
  TRectF box{x + Left, y + Top, Width, PrintHeight()};
  if (AutoSize && !WordWrap) {
    const double width = MeasureText(Item(box)).Width;
    if (Alignment == TAlignment::taCenter) box.left += (box.width - width) / 2;
    if (Alignment == TAlignment::taRightJustify) box.left += box.width - width;
    box.width = width;
  }
  return box;
}

double TLabel::PrintHeight() const {
  return AutoSize ? MeasureText(Item({0, 0, Width, Height})).Height : Height;
}

namespace {

constexpr double kFitSlack = 0.01;
constexpr const char* kEllipsis = "…";

// Whether the text holds a break that starts a new line (LF, CR, U+2028, U+2029).
bool BreaksLines(const std::string& text) {
  return text.find_first_of("\n\r") != std::string::npos ||
         text.find("\u2028") != std::string::npos || text.find("\u2029") != std::string::npos;
}

bool Fits(const TTextItem& item, double oneLine) {
  const TTextExtent e = MeasureText(item);
  if (e.Width > item.Box.width + kFitSlack) return false;
  // A text that is not wrapped still takes several lines when it carries line breaks (a field
  // read from a file may), and those lines would run down over the boxes under it.
  if (!item.WordWrap && !BreaksLines(item.Text)) return true;
  return e.Height <= std::max(item.Box.height, oneLine) + kFitSlack;
}

// Code points of a UTF-8 text: the byte offset where each starts.
std::vector<size_t> CodePointStarts(const std::string& text) {
  std::vector<size_t> starts;
  for (size_t i = 0; i < text.size(); ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
  return starts;
}

// The characters a reader sees (the byte offset where each starts): a letter with the accent
// marks after it, an emoji sequence with its joiners, a flag's two halves are one each. A text
// cut between code points lost the accent of its last letter, or printed half a flag. A text
// that is not UTF-8 is taken by code points.
std::vector<size_t> CharacterStarts(const std::string& text) {
  std::vector<size_t> starts = CodePointStarts(text);
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return starts;
  std::vector<PangoLogAttr> attrs(starts.size() + 1);
  pango_get_log_attrs(text.data(), static_cast<int>(text.size()), -1,
                      pango_language_from_string("pt-br"), attrs.data(),
                      static_cast<int>(attrs.size()));
  std::vector<size_t> whole;
  for (size_t i = 0; i < starts.size(); ++i)
    if (attrs[i].is_cursor_position) whole.push_back(starts[i]);
  return whole;
}

// The text without the blanks that end each of its lines and without the empty lines at its
// end. They show nothing, but they take room in the text's measure: a name typed with blanks
// after it was set smaller and cut with an ellipsis though all of it fitted, and a field of
// blanks printed as an ellipsis.
std::string WithoutTrailingBlanks(const std::string& text) {
  std::string trimmed;
  trimmed.reserve(text.size());
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = std::min(text.find('\n', start), text.size());
    trimmed += rtl::TrimRight(std::string_view(text).substr(start, end - start));
    if (end < text.size()) trimmed += '\n';
    start = end + 1;
  }
  return rtl::TrimRight(trimmed);
}

// Shrinks, then cuts, the item's text until it fits its box.
void FitText(TTextItem& item, double minSize) {
  auto lineHeight = [&item] {
    TTextItem probe = item;
    probe.Text = "Ág";
    probe.WordWrap = false;
    return MeasureText(probe).Height;
  };
  if (Fits(item, lineHeight())) return;
  item.Text = WithoutTrailingBlanks(item.Text);
  if (item.Text.empty() || Fits(item, lineHeight())) return;
  const double start = item.Font.Size;
  for (double size = start - 0.5; size >= minSize - kFitSlack; size -= 0.5) {
    item.Font.Size = size;
    if (Fits(item, lineHeight())) return;
  }
  item.Font.Size = std::min(start, minSize);
  const double oneLine = lineHeight();
  const std::string whole = item.Text;
  const std::vector<size_t> starts = CharacterStarts(whole);
  // The first n characters, then the ellipsis.
  auto cut = [&](size_t n) {
    return rtl::TrimRight(n < starts.size() ? whole.substr(0, starts[n]) : whole) + kEllipsis;
  };
  // The longest prefix that fits with the ellipsis; fitting only gets harder as it grows.
  size_t low = 0, high = starts.size();
  while (low < high) {
    const size_t mid = (low + high + 1) / 2;
    item.Text = cut(mid);
    if (Fits(item, oneLine))
      low = mid;
    else
      high = mid - 1;
  }
  item.Text = low == 0 ? std::string() : cut(low);
}

}  // namespace

void TLabel::Emit(TEmitContext& ctx, double x, double y) const {
  const TRectF box = TextBox(x, y);
  Borders.Emit(ctx.Page, box);
  TTextItem item = Item(box);
  if (item.Text.empty()) return;
  if (FitToBox && !AutoSize && box.width > 0) FitText(item, MinFontSize);
  if (!item.Text.empty()) ctx.Page.Add(std::move(item));
}

std::string TMemo::Text() const {
  std::string text;
  for (size_t i = 0; i < Lines.size(); ++i) {
    if (i) text += '\n';
    text += Lines[i];
  }
  return text;
}

double TMemo::PrintHeight() const {
  if (!Grows) return Height;
  return std::max(Height, MeasureText(Item({0, 0, Width, Height})).Height);
}

std::string TDBText::Text() const {
  TDataSource* source = source_.Get();
  TClientDataSet* data = source ? source->DataSet() : nullptr;
  if (!data || !data->Active() || DataField.empty()) return {};
  return data->FieldByName(DataField).AsString();
}

std::string TSystemInfo::Text() const {
  switch (Info) {
    case TInfoType::itDate:
      return Prefix + rtl::DateToStr(rtl::GetClock().Now());
    case TInfoType::itTime:
      return Prefix + rtl::TimeToStr(rtl::GetClock().Now());
    case TInfoType::itNow: {
      const rtl::TDateTime now = rtl::GetClock().Now();
      return Prefix + rtl::DateToStr(now) + " " + rtl::TimeToStr(now);
    }
    default: {
      const std::string figure(std::max(1, Digits), '0');
      return Prefix + (Info == TInfoType::itPageOfPages ? figure + "/" + figure : figure);
    }
  }
}

void TSystemInfo::Emit(TEmitContext& ctx, double x, double y) const {
  // An auto-sized field is measured by what it prints; its caption plays no part.
  const TRectF box = TextBox(x, y);
  Borders.Emit(ctx.Page, box);
  TTextItem item = Item(box);
  item.Prefix = Prefix;
  item.Digits = Digits;
  switch (Info) {
    case TInfoType::itPageNumber:
      item.Fill = TTextItem::Deferred::PageNumber;
      break;
    case TInfoType::itLastPageNumber:
      item.Fill = TTextItem::Deferred::PageCount;
      break;
    case TInfoType::itPageOfPages:
      item.Fill = TTextItem::Deferred::PageOfPages;
      break;
    default:
      break;
  }
  if (item.Fill != TTextItem::Deferred::None) {
    item.Text.clear();
    item.FitBoxToText = AutoSize && !WordWrap;
  }
  ctx.Page.Add(std::move(item));
}

void TImage::Emit(TEmitContext& ctx, double x, double y) const {
  const TRectF box = Box(x, y);
  if (picture_) {
    TImageItem item;
    item.Bitmap = picture_;
    item.Clip = box;
    double w = picture_->Width(), h = picture_->Height();
    if (Stretch) {
      w = box.width;
      h = box.height;
    } else if (Scaled) {
      const double k = std::min(box.width / w, box.height / h);
      w *= k;
      h *= k;
    }
    item.Dest = {box.left, box.top, w, h};
    if (Center) {
      item.Dest.left += (box.width - w) / 2;
      item.Dest.top += (box.height - h) / 2;
    }
    ctx.Page.Add(std::move(item));
  }
  Borders.Emit(ctx.Page, box);
}

void TDraw::Emit(TEmitContext& ctx, double x, double y) const {
  const TRectF box = Box(x, y);
  switch (Kind) {
    case TDrawKind::dkRectangle:
      ctx.Page.Add(TRectItem{box, PenWidth, Filled, PenColor, FillColor});
      break;
    case TDrawKind::dkHorizontalLine: {
      const double my = box.top + box.height / 2;
      ctx.Page.Add(TLineItem{box.left, my, box.Right(), my, PenWidth, PenColor});
      break;
    }
    case TDrawKind::dkVerticalLine: {
      const double mx = box.left + box.width / 2;
      ctx.Page.Add(TLineItem{mx, box.top, mx, box.Bottom(), PenWidth, PenColor});
      break;
    }
  }
  Borders.Emit(ctx.Page, box);
}

double TPanel::PrintHeight() const {
  return std::max(Height, ContentBottom());
}

void TPanel::Emit(TEmitContext& ctx, double x, double y) const {
  EmitControls(ctx, x + Left, y + Top);
  Borders.Emit(ctx.Page, Box(x, y));
}

void TBarcode128C::SetCaption(std::string digits) {
  modules_ = digits.empty() ? std::vector<int>{} : Code128CModules(digits);
  caption_ = std::move(digits);
}

TBarcode128C::TBarLayout TBarcode128C::Layout(double width) const {
  int total = 0;
  for (int m : modules_) total += m;
  const double usable = width - 2 * Margin;
  if (total == 0 || usable <= 0) return {};
  const double module = std::min(usable / total, width / (total + 2.0 * std::max(0, QuietModules)));
  return {(width - module * total) / 2, module};
}

void TBarcode128C::Emit(TEmitContext& ctx, double x, double y) const {
  const TRectF box = Box(x, y);
  Borders.Emit(ctx.Page, box);
  const TBarLayout layout = Layout(box.width);
  if (layout.Module <= 0) return;
  const double module = layout.Module;
  double at = box.left + layout.Quiet;
  for (size_t i = 0; i < modules_.size(); ++i) {
    const double w = modules_[i] * module;
    if (i % 2 == 0)  // bars at even positions, spaces between them
      ctx.Page.Add(TRectItem{{at, box.top, w, box.height}, 0, true, Color, Color});
    at += w;
  }
}

}  // namespace report
