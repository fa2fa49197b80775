/*
 * Checks what the report controls draw by reading back the text and line items they leave on a
 * page. The simpler tests call Emit themselves on a blank page with offsets of zero, so boxes
 * compare directly with the controls' own coordinates. Growth and page totals depend on the layout
 * of a whole report, so those tests fill bands, call Prepare and then read Pages. Tests that print
 * a date or time hold a ScopedClock while they run, which makes the expected texts constant.
 */
#include <gtest/gtest.h>

#include "platform/report/Controls.h"
#include "platform/report/Report.h"
#include "platform/rtl/DateTime.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace report;

// Keeps the order of page.Items. The pointers lead into the page itself, so it must outlive them
// and its Items must not change meanwhile.
std::vector<const TTextItem*> Texts(const TPage& page) {
  std::vector<const TTextItem*> out;
  for (const TDrawItem& item : page.Items)
    if (const auto* t = std::get_if<TTextItem>(&item)) out.push_back(t);
  return out;
}

// An auto-sized label shrinks to its text from the side its alignment names.
TEST(Controls, AutoSizedLabelKeepsTheEdgeOfItsAlignment) {
  // The label runs from 100 to 400, which puts its centre at 250.
  const struct {
    TAlignment alignment;
    double anchor;  // the edge or centre that stays put
  } cases[] = {{TAlignment::taLeftJustify, 100},
               {TAlignment::taRightJustify, 400},
               {TAlignment::taCenter, 250}};
  for (const auto& c : cases) {
    TPage page;
    TEmitContext ctx{page, 1};
    TLabel label;
    label.Left = 100;
    label.Width = 300;
    label.Height = 40;
    label.Caption = "N° PROTOCOLO";
    label.Font.Size = 11;
    label.AutoSize = true;
    label.Alignment = c.alignment;
    label.Emit(ctx, 0, 0);
    const TRectF box = Texts(page).at(0)->Box;
    // Text size depends on the font, so these are loose bounds: enough to show that the box shrank
    // from 300 by 40 without collapsing.
    EXPECT_GT(box.width, 40);
    EXPECT_LT(box.width, 120);
    EXPECT_GT(box.height, 11);  // one line of an 11 px font, with its leading
    EXPECT_LT(box.height, 20);
    const double anchor = c.alignment == TAlignment::taLeftJustify    ? box.left
                          : c.alignment == TAlignment::taRightJustify ? box.Right()
                                                                      : box.left + box.width / 2;
    EXPECT_NEAR(anchor, c.anchor, 1e-9);
  }
}

// The label's own Visible is never touched. It disappears only because the panel that would emit
// it is skipped.
TEST(Controls, HiddenPanelHidesItsControlsAndPanelsOffsetThem) {
  for (bool visible : {true, false}) {
    TPage page;
    TEmitContext ctx{page, 1};
    TControlContainer band;
    TPanel& panel = band.Add<TPanel>(50, 10, 300, 40);
    panel.Visible = visible;
    panel.Add<TLabel>(5, 5, 100, 14).Caption = "VALOR PIS";
    // Does by hand what a band does for its controls, as this container belongs to no report. Only
    // the panel is asked whether it is visible.
    for (const auto& c : band.Controls()) {
      if (c->Visible) c->Emit(ctx, 0, 0);
    }
    ASSERT_EQ(Texts(page).size(), visible ? 1u : 0u);
    if (visible) {
      // The panel's left of 50 plus the label's 5 inside it.
      EXPECT_DOUBLE_EQ(Texts(page)[0]->Box.left, 55);
    }
  }
}

// A memo that grows inside a panel grows the panel, and so the band that expands to hold its
// controls: the band under it starts below the memo's last line, not over it.
TEST(Controls, AMemoGrowingInAPanelGrowsThePanelAndItsBand) {
  TReport report;
  TBand& band = report.AddBand(TBandType::btDetail, "d", 30);
  band.AutoExpand = true;
  TPanel& panel = band.Add<TPanel>(0, 5, 300, 20);
  // The borders make the panel draw lines, and the lowest of these tells below where its frame
  // ends.
  panel.Borders.SetAll(true);
  TMemo& memo = panel.Add<TMemo>(0, 2, 300, 16);
  // Five lines in a memo 16 high, inside a panel of 20 and a band of 30, so all three have to
  // grow.
  memo.Lines = {"linha 1", "linha 2", "linha 3", "linha 4", "linha 5"};
  report.AddBand(TBandType::btDetail, "next", 20).Add<TLabel>(0, 0, 100, 20).Caption = "NEXT";
  report.Prepare();
  const TPage& page = report.Pages().at(0);
  const TTextItem* grown = nullptr;
  const TTextItem* next = nullptr;
  // The page holds two texts: "NEXT" and the memo, whose five lines form a single item.
  for (const TTextItem* t : Texts(page)) (t->Text == "NEXT" ? next : grown) = t;
  ASSERT_TRUE(grown && next);
  EXPECT_GT(grown->Box.height, 50);  // five lines
  EXPECT_GE(next->Box.top, grown->Box.Bottom() - 1e-6);
  // The panel's bottom rule runs under the memo.
  double frameBottom = 0;
  // Looks at both ends of each line, so the lowest point is found whichever way a line was drawn.
  for (const TDrawItem& item : page.Items)
    if (const auto* line = std::get_if<TLineItem>(&item))
      frameBottom = std::max({frameBottom, line->Y1, line->Y2});
  EXPECT_GE(frameBottom, grown->Box.Bottom() - 1e-6);
  // Together with the check above, this places the frame's bottom between the end of the memo and
  // the start of the next band.
  EXPECT_LE(frameBottom, next->Box.top + 1e-6);
}

TEST(Controls, SystemFieldsTakeTheClockAndDeferPageFigures) {
  testsupport::ScopedClock clock(rtl::EncodeDate(2024, 6, 12) + rtl::EncodeTime(14, 5, 9, 0));
  // Date and time are known when the field is emitted, so the text is final. Page figures are not:
  // the item stays empty, without even its prefix, and Fill records which figure belongs there.
  const struct {
    TInfoType info;
    const char* text;
    TTextItem::Deferred fill;
  } cases[] = {
      {TInfoType::itDate, "Impresso: 12/06/2024", TTextItem::Deferred::None},
      {TInfoType::itTime, "Impresso: 14:05:09", TTextItem::Deferred::None},
      {TInfoType::itNow, "Impresso: 12/06/2024 14:05:09", TTextItem::Deferred::None},
      {TInfoType::itPageNumber, "", TTextItem::Deferred::PageNumber},
      {TInfoType::itLastPageNumber, "", TTextItem::Deferred::PageCount},
      {TInfoType::itPageOfPages, "", TTextItem::Deferred::PageOfPages},
  };
  for (const auto& c : cases) {
    TPage page;
    TEmitContext ctx{page, 1};
    TSystemInfo field;
    field.Width = 200;
    field.Height = 14;
    field.Info = c.info;
    field.Prefix = "Impresso: ";
    field.Emit(ctx, 0, 0);
    ASSERT_EQ(Texts(page).size(), 1u);
    EXPECT_EQ(Texts(page)[0]->Text, c.text);
    EXPECT_EQ(Texts(page)[0]->Fill, c.fill);
  }
}

// An auto-sized system field takes the size of what it prints, its page figures included once
// they are known, kept at the side its alignment names.
TEST(Controls, AutoSizedSystemFieldsHoldWhatTheyPrint) {
  testsupport::ScopedClock clock(rtl::EncodeDate(2024, 6, 12) + rtl::EncodeTime(14, 5, 9, 0));
  // The expected texts are those of page 1 in a report of 12 pages.
  const struct {
    TInfoType info;
    TAlignment alignment;
    const char* page1;
  } cases[] = {
      {TInfoType::itPageOfPages, TAlignment::taLeftJustify, "Folha 01/12"},
      {TInfoType::itPageNumber, TAlignment::taRightJustify, "Folha 01"},
      {TInfoType::itLastPageNumber, TAlignment::taCenter, "Folha 12"},
      {TInfoType::itNow, TAlignment::taRightJustify, "Folha 12/06/2024 14:05:09"},
      {TInfoType::itDate, TAlignment::taLeftJustify, "Folha 12/06/2024"},
  };
  for (const auto& c : cases) {
    TReport report;
    TBand& band = report.AddBand(TBandType::btHeader, "h", 20);
    // Each header asks for another page until the twelfth: the calls on pages 1 to 11 give exactly
    // 12 pages.
    band.AfterPrint = [](TBand& b) {
      if (b.Report().PageNumber() < 12) b.Report().NewPage();
    };
    TSystemInfo& field = band.Add<TSystemInfo>(100, 0, 300, 14);
    field.Info = c.info;
    field.Prefix = "Folha ";
    // Pads page figures with zeros, so page 1 prints as "01".
    field.Digits = 2;
    field.Font.Size = 11;
    field.AutoSize = true;
    field.Alignment = c.alignment;
    report.Prepare();
    ASSERT_EQ(report.Pages().size(), 12u);
    // Page 1 is read only after Prepare, because the total of 12 is unknown while that page is
    // being laid out.
    const auto texts = Texts(report.Pages()[0]);
    ASSERT_EQ(texts.size(), 1u);
    const TTextItem& item = *texts[0];
    EXPECT_EQ(item.Text, c.page1);
    // The box has to fit the text finally printed. A box measured before the page figures were
    // filled in would be too narrow.
    EXPECT_NEAR(item.Box.width, MeasureText(item).Width, 1e-6) << c.page1;
    EXPECT_GT(item.Box.height, 11) << c.page1;
    // The field's left edge on the page: the margin plus its own 100. Measured from there, the
    // fixed points of a field 300 wide are 0, 300 and 150.
    const double left = MmToPx(report.Margins.LeftMargin) + 100;
    const double anchor = c.alignment == TAlignment::taLeftJustify ? item.Box.left - left
                          : c.alignment == TAlignment::taRightJustify
                              ? item.Box.Right() - left
                              : item.Box.left + item.Box.width / 2 - left;
    EXPECT_NEAR(anchor,
                c.alignment == TAlignment::taLeftJustify    ? 0
                : c.alignment == TAlignment::taRightJustify ? 300
                                                            : 150,
                1e-6)
        << c.page1;
  }
}

}  // namespace
