#include "platform/report/Controls.h"

#include <algorithm>

#include "platform/report/Barcode.h"
#include "platform/report/Render.h"
#include "platform/rtl/Clock.h"
#include "platform/rtl/DateFormat.h"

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

void TLabel::Emit(TEmitContext& ctx, double x, double y) const {
  const TRectF box = TextBox(x, y);
  Borders.Emit(ctx.Page, box);
  TTextItem item = Item(box);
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

void TSystemInfo::Emit(TEmitContext& ctx, double x, double y) const {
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
    case TInfoType::itDate:
      item.Text = Prefix + rtl::DateToStr(rtl::GetClock().Now());
      break;
    case TInfoType::itTime:
      item.Text = Prefix + rtl::TimeToStr(rtl::GetClock().Now());
      break;
    case TInfoType::itNow: {
      const rtl::TDateTime now = rtl::GetClock().Now();
      item.Text = Prefix + rtl::DateToStr(now) + " " + rtl::TimeToStr(now);
      break;
    }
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

void TPanel::Emit(TEmitContext& ctx, double x, double y) const {
  EmitControls(ctx, x + Left, y + Top);
  Borders.Emit(ctx.Page, Box(x, y));
}

void TBarcode128C::SetCaption(std::string digits) {
  modules_ = digits.empty() ? std::vector<int>{} : Code128CModules(digits);
  caption_ = std::move(digits);
}

void TBarcode128C::Emit(TEmitContext& ctx, double x, double y) const {
  const TRectF box = Box(x, y);
  Borders.Emit(ctx.Page, box);
  int total = 0;
  for (int m : modules_) total += m;
  const double usable = box.width - 2 * Margin;
  if (total == 0 || usable <= 0) return;
  const double module = usable / total;
  double at = box.left + Margin;
  for (size_t i = 0; i < modules_.size(); ++i) {
    const double w = modules_[i] * module;
    if (i % 2 == 0)  // bars at even positions, spaces between them
      ctx.Page.Add(TRectItem{{at, box.top, w, box.height}, 0, true, Color, Color});
    at += w;
  }
}

}  // namespace report
