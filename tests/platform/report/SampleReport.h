// A two-page sample report: a page header left out of page 2, a title with a memo that grows,
// column headers, ten detail rows from the in-memory dataset with a forced new page after the
// sixth, a summary aligned to the page bottom and a "N/M" page footer.
#pragma once

#include <memory>
#include <string>

#include "platform/report/Report.h"

namespace sample {

// Builds a small fixed report whose texts and pixel positions are known, so that tests can compare
// the exported pages with them. MakeSampleReport fills the dataset, links it to the report through
// the data source and then adds the bands. It lays nothing out itself: rows are read and band
// callbacks run once a caller prepares or exports the report. RowCode also gives tests the codes
// to look for.
constexpr int kRows = 10;
constexpr int kRowsOnPage1 = 6;

inline std::string RowCode(int i) {
  return "COD-" + std::to_string(100 + i);
}
inline std::string RowText(int i) {
  return "Mercadoria número " + std::to_string(i) + " — caixa";
}

// Keep it where it was allocated: the source, the report and the detail band's callback are given
// addresses of its members. The band and memo pointers let tests read printed heights after
// layout.
struct TSampleReport {
  report::TReport Report;
  report::TClientDataSet Data;
  report::TDataSource Source;
  report::TBand* Header = nullptr;
  report::TBand* Title = nullptr;
  report::TBand* Summary = nullptr;
  report::TMemo* Memo = nullptr;
};

inline std::unique_ptr<TSampleReport> MakeSampleReport() {
  using namespace report;
  auto s = std::make_unique<TSampleReport>();
  TReport& r = s->Report;
  r.Title = "Relatório de exemplo";
  r.Margins = {10, 10, 10, 10};
  const double w = r.BandWidthPx();  // 718 px on A4 with 10 mm margins

  // Row 10 gives the longest values, "COD-110" (7 characters) and a description of 28, so both fit
  // their fields.
  s->Data.AddFieldDef("CODIGO", 10);
  s->Data.AddFieldDef("DESCRICAO", 40);
  s->Data.CreateDataSet();
  s->Data.LogChanges = false;
  for (int i = 1; i <= kRows; ++i) {
    s->Data.Append();
    s->Data.FieldByName("CODIGO").SetAsString(RowCode(i));
    s->Data.FieldByName("DESCRICAO").SetAsString(RowText(i));
    s->Data.Post();
  }
  s->Source.SetDataSet(&s->Data);
  r.SetDataSource(&s->Source);

  auto label = [](TControlContainer& c, double l, double t, double wd, double h,
                  const std::string& text, double size, const char* font = "Arial") -> TLabel& {
    TLabel& lb = c.Add<TLabel>(l, t, wd, h);
    lb.Caption = text;
    lb.Font.Name = font;
    lb.Font.Size = size;
    return lb;
  };

  TBand& header = r.AddBand(TBandType::btHeader, "rlbCabecalho", 48);
  header.Borders.SetAll(true);
  TLabel& company = label(header, 8, 6, w - 16, 20, "TRANSPORTADORA EXEMPLO LTDA", 16);
  company.Font.Bold = true;
  company.Alignment = TAlignment::taCenter;
  label(header, 8, 28, 300, 14, "Rua das Flores, 100 - Centro", 10, "Times New Roman");
  // The frame runs from w - 130 to w - 8 and its text from w - 126 to w - 12, which leaves 4 px at
  // each side.
  TDraw& box = header.Add<TDraw>(w - 130, 26, 122, 18);
  box.PenWidth = 1;
  // The only Courier New text here; the font test needs it to find LiberationMono.
  label(header, w - 126, 28, 114, 14, "FOLHA ÚNICA", 10, "Courier New").Alignment =
      TAlignment::taRightJustify;
  header.BeforePrint = [](TBand& b, bool& printIt) { printIt = b.Report().PageNumber() == 1; };
  s->Header = &header;

  TBand& title = r.AddBand(TBandType::btTitle, "rlbTitulo", 60);
  // Lets the band grow with the memo, whose text needs more than its designed 16 px.
  title.AutoExpand = true;
  TLabel& tl = label(title, 0, 6, w, 20, "RELAÇÃO DE MERCADORIAS", 14);
  tl.Font.Bold = true;
  TMemo& memo = title.Add<TMemo>(0, 30, w, 16);
  memo.Font.Name = "Times New Roman";
  memo.Font.Size = 11;
  memo.Lines = {
      "Observações: esta relação lista as mercadorias embarcadas no veículo indicado, com o "
      "código interno de cada volume e a sua descrição resumida, conforme o romaneio entregue "
      "pelo remetente no momento da coleta.",
      "Conferir; volumes avariados devem ser anotados no verso."};
  s->Title = &title;
  s->Memo = &memo;

  TBand& columns = r.AddBand(TBandType::btColumnHeader, "rlbColunas", 20);
  columns.Borders.DrawBottom = true;
  label(columns, 4, 3, 100, 14, "CÓDIGO", 10).Font.Bold = true;
  label(columns, 120, 3, 400, 14, "DESCRIÇÃO", 10).Font.Bold = true;

  TBand& detail = r.AddBand(TBandType::btDetail, "rlbItens", 22);
  TDBText& code = detail.Add<TDBText>(4, 4, 100, 14);
  code.SetDataSource(&s->Source);
  code.DataField = "CODIGO";
  code.Font.Size = 10;
  TDBText& text = detail.Add<TDBText>(120, 4, 400, 14);
  text.SetDataSource(&s->Source);
  text.DataField = "DESCRICAO";
  text.Font.Size = 10;
  TDraw& rule = detail.Add<TDraw>(0, 20, w, 2);
  rule.Kind = TDrawKind::dkHorizontalLine;
  rule.PenWidth = 0.5;
  // Runs while the dataset is still on the row just printed, so RecNo() is 6 after the sixth row
  // and rows 7 to 10 go to page 2.
  detail.AfterPrint = [data = &s->Data](TBand& b) {
    if (data->RecNo() == kRowsOnPage1) b.Report().NewPage();
  };

  TBand& summary = r.AddBand(TBandType::btSummary, "rlbResumo", 30);
  summary.AlignToBottom = true;
  summary.Borders.SetAll(true);
  // The total is literal text and must be changed together with kRows.
  label(summary, 8, 8, 300, 14, "Total de volumes: 10", 11).Font.Bold = true;
  s->Summary = &summary;

  TBand& footer = r.AddBand(TBandType::btFooter, "rlbRodape", 22);
  footer.Borders.DrawTop = true;
  label(footer, 0, 5, 300, 14, "Sistema Exemplo - operador", 9);
  // Starts at w - 100 and is 100 px wide, so the right-aligned figures end exactly at the right
  // margin.
  TSystemInfo& pages = footer.Add<TSystemInfo>(w - 100, 5, 100, 14);
  pages.Info = TInfoType::itPageOfPages;
  pages.Alignment = TAlignment::taRightJustify;
  pages.Font.Size = 9;
  return s;
}

}  // namespace sample
