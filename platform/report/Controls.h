// The controls that bands hold: labels, memos, data-bound texts, system fields, images,
// drawings, panels and Code 128 C barcodes. Positions and sizes are pixels at 96 per inch,
// relative to the band or panel that holds the control. A control emits display items onto the
// page being prepared; it keeps no page state of its own.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/report/DataSet.h"
#include "platform/report/Image.h"
#include "platform/report/Page.h"
#include "platform/rtl/ComponentLink.h"

namespace report {

// Which sides of a box get a rule.
struct TBorders {
  bool DrawLeft = false, DrawTop = false, DrawRight = false, DrawBottom = false;
  double Width = 1;
  TColor Color = clBlack;
  void SetAll(bool on) { DrawLeft = DrawTop = DrawRight = DrawBottom = on; }
  // Emits the rules of the box's chosen sides.
  void Emit(TPage& page, const TRectF& box) const;
};

// What a control needs while it is emitted.
struct TEmitContext {
  TPage& Page;
  int PageNumber;
};

class TControl {
 public:
  virtual ~TControl() = default;
  double Left = 0, Top = 0, Width = 0, Height = 0;
  bool Visible = true;
  TBorders Borders;

  // The height the control takes when printed now; growing controls measure their content.
  virtual double PrintHeight() const { return Height; }
  // Emits the control with its parent's origin at (x, y).
  virtual void Emit(TEmitContext& ctx, double x, double y) const;

 protected:
  TRectF Box(double x, double y) const { return {x + Left, y + Top, Width, PrintHeight()}; }
};

// Owner of controls: bands and panels. Add returns the new control, owned by the container.
class TControlContainer {
 public:
  template <class T>
  T& Add(double left = 0, double top = 0, double width = 0, double height = 0) {
    auto control = std::make_unique<T>();
    control->Left = left;
    control->Top = top;
    control->Width = width;
    control->Height = height;
    T& result = *control;
    controls_.push_back(std::move(control));
    return result;
  }
  const std::vector<std::unique_ptr<TControl>>& Controls() const { return controls_; }

 protected:
  void EmitControls(TEmitContext& ctx, double x, double y) const;
  // Bottom edge of the lowest visible control when printed now.
  double ContentBottom() const;

 private:
  std::vector<std::unique_ptr<TControl>> controls_;
};

// A single text. AutoSize fits the box to the text (anchored at the side its alignment names);
// WordWrap breaks lines at the box width. With FitToBox a text that does not fit the box (its
// width; wrapped or holding line breaks, also its height) is printed smaller, down to
// MinFontSize, and then cut with "…", so it never runs over a neighbouring box.
class TLabel : public TControl {
 public:
  std::string Caption;
  TFont Font;
  TAlignment Alignment = TAlignment::taLeftJustify;
  TVertLayout Layout = TVertLayout::tlTop;
  bool AutoSize = false;
  bool WordWrap = false;
  bool FitToBox = false;
  double MinFontSize = 5.5;  // px

  double PrintHeight() const override;
  void Emit(TEmitContext& ctx, double x, double y) const override;

 protected:
  virtual std::string Text() const { return Caption; }
  TTextItem Item(const TRectF& box) const;
  TRectF TextBox(double x, double y) const;
};

// Lines of text, wrapped at the box width; its height grows to hold them (never shrinks below
// the designed height).
class TMemo : public TLabel {
 public:
  TMemo() { WordWrap = true; }
  std::vector<std::string> Lines;
  bool Grows = true;
  double PrintHeight() const override;

 protected:
  std::string Text() const override;
};

// The value of a field of the data source's current row; empty when nothing is bound.
class TDBText : public TLabel {
 public:
  void SetDataSource(TDataSource* source) { source_.Set(source); }
  std::string DataField;

 protected:
  std::string Text() const override;

 private:
  rtl::TLink<TDataSource> source_;
};

enum class TInfoType { itPageNumber, itLastPageNumber, itPageOfPages, itDate, itTime, itNow };

// Page figures and the clock's date and time; Prefix is printed before the value. Page counts
// are filled in once the whole report is prepared.
class TSystemInfo : public TLabel {
 public:
  TInfoType Info = TInfoType::itPageNumber;
  std::string Prefix;  // printed before the value
  int Digits = 0;      // minimum digits of page figures
  void Emit(TEmitContext& ctx, double x, double y) const override;

 protected:
  // What the field prints, which an auto-sized field is measured by; page figures, known only
  // once the report is prepared, stand in as zeros of their minimum digits.
  std::string Text() const override;
};

// A picture from a file or bytes. Stretch fills the box; Scaled fits it keeping the
// proportions; Center centres it (otherwise it sits at the top left). Always clipped to the box.
class TImage : public TControl {
 public:
  bool Center = false, Scaled = false, Stretch = false;
  // Raise EImageError and leave the current picture in place.
  void LoadFromFile(const std::string& fileName) { picture_ = TBitmap::LoadFromFile(fileName); }
  void LoadFromBytes(std::string_view bytes) { picture_ = TBitmap::Decode(bytes); }
  void SetPicture(std::shared_ptr<const TBitmap> picture) { picture_ = std::move(picture); }
  void Clear() { picture_.reset(); }
  const std::shared_ptr<const TBitmap>& Picture() const { return picture_; }
  void Emit(TEmitContext& ctx, double x, double y) const override;

 private:
  std::shared_ptr<const TBitmap> picture_;
};

enum class TDrawKind { dkRectangle, dkHorizontalLine, dkVerticalLine };

// A rectangle (optionally filled) or a rule through the middle of the box.
class TDraw : public TControl {
 public:
  TDrawKind Kind = TDrawKind::dkRectangle;
  double PenWidth = 1;
  TColor PenColor = clBlack;
  bool Filled = false;
  TColor FillColor = clWhite;
  void Emit(TEmitContext& ctx, double x, double y) const override;
};

// A box of controls; hiding it hides them all. It grows with what grows inside it (a growing
// memo), so that a band that expands to hold its controls holds those too.
class TPanel : public TControl, public TControlContainer {
 public:
  double PrintHeight() const override;
  void Emit(TEmitContext& ctx, double x, double y) const override;
};

// Code 128 subset C bars centred in the box, with quiet zones of at least Margin px and at
// least QuietModules modules on both sides: readers ask for ten, and one more keeps ten clear
// of a frame's rule and of pixel rounding.
class TBarcode128C : public TControl {
 public:
  double Margin = MmToPx(1);
  int QuietModules = 11;
  TColor Color = clBlack;
  // Raises EBarcodeError for an odd number of digits or a non-digit; an empty text prints
  // nothing.
  void SetCaption(std::string digits);
  const std::string& Caption() const { return caption_; }
  void Emit(TEmitContext& ctx, double x, double y) const override;
  // Where the bars go in a box of this width: the left quiet zone and the module width, in px
  // (module 0 when nothing prints).
  struct TBarLayout {
    double Quiet = 0, Module = 0;
  };
  TBarLayout Layout(double width) const;

 private:
  std::string caption_;
  std::vector<int> modules_;
};

}  // namespace report
