// The A4 portrait DACTE: a column of boxed page-header bands, each decided by its own handler
// (enabled at all, printed on this page), with the list of transported documents continued on
// further pages that repeat the header. The layout is in pixels at 96 per inch; the report's
// margins are 7 mm.
//
// Page 1 is the first page the report opens; a page that the report engine starts because a
// band did not fit still belongs to it, so the bands of page 1 follow on it.
#pragma once

#include <memory>
#include <string>

#include "platform/report/Controls.h"
#include "reports/DACTeRL.h"

namespace reports {

class TfrmDACTeRLRetrato : public TfrmDACTeRL {
 public:
  using TfrmDACTeRL::TfrmDACTeRL;
  ~TfrmDACTeRLRetrato() override;

  // The layout class, for TfrmDACTeRL::Imprimir and SavePDF.
  static std::unique_ptr<TfrmDACTeRL> Criar(fiscal::TZefoComponent* AOwner);

  // A protocol text the header shows instead of the document's own, for every A4 form that
  // follows, until it is emptied again.
  static void ProtocoloCTe(const std::string& sProtocolo);

  void CarregarDocumentos() override;

  // The bands, by name (nullptr for an unknown name); for the layout's own checks and tests.
  report::TBand* Banda(const std::string& nome) const;

 protected:
  void CriarLayout() override;

 private:
  struct TControles;
  std::unique_ptr<TControles> c_;
  TAberturasDePagina aberturas_;
  int linhas_ = 0;           // rows listed on the current continuation page
  int proximaLinha_ = 0;     // next row of the documents dataset to list (0-based)
  int linhasPagina1_ = 0;    // rows listed on page 1
  int paginaCabecalho_ = 0;  // the last page the header was printed on
  int paginaMarca_ = 0;      // the page the observations, with the status mark, went on

  bool PrimeiraPagina() const { return aberturas_.Primeira(); }
  bool Versao3() const;
  int Modelo() const;

  void RLCTeBeforePrint(bool& PrintIt);
  void rlb_01_ReciboBeforePrint(report::TBand& band, bool& PrintIt);
  void rlb_01_Recibo_AereoBeforePrint(report::TBand& band, bool& PrintIt);
  void rlb_02_CabecalhoBeforePrint(report::TBand& band, bool& PrintIt);
  void cabecalhoVersao30();
  void ProtocoloEContingencia();
  void rlb_03_DadosDACTeBeforePrint(report::TBand& band, bool& PrintIt);
  void rlb_03_DadosDACTe_OSBeforePrint(report::TBand& band, bool& PrintIt);
  void rlb_04_DadosNotaFiscalBeforePrint(report::TBand& band, bool& PrintIt);
  void rlb_05_ComplementoBeforePrint(report::TBand& band, bool& PrintIt);
  void rlb_06_ProdutosPerigososBeforePrint(report::TBand& band, bool& PrintIt);
  void rlb_CTeOS_PrestacaoServicoBeforePrint(report::TBand& band, bool& PrintIt);
  void rlb_06_ValorPrestacaoBeforePrint(report::TBand& band, bool& PrintIt);
  void rlb_07_HeaderItensBeforePrint(report::TBand& band, bool& PrintIt);
  void rlb_07_HeaderItensAfterPrint(report::TBand& band);
  void rlb_Fluxo_CargaBeforePrint(report::TBand& band, bool& PrintIt);
  void rlb_06_VeiculosNovosBeforePrint(report::TBand& band, bool& PrintIt);
  void rlb_09_ObsBeforePrint(report::TBand& band, bool& PrintIt);
  // What the status mark says ("CT-e CANCELADO", ...); empty for an authorised document.
  std::string Marca() const;
  void rlb_MarcaBeforePrint(report::TBand& band, bool& PrintIt);
  void rlb_Dados_SeguradoraBeforePrint(report::TBand& band, bool& PrintIt);
  void rlb_10_ModRodFracionadoBeforePrint(report::TBand& band, bool& PrintIt);
  void modalRodoviarioMod67();
  void rlb_11_ModRodLot104BeforePrint(report::TBand& band, bool& PrintIt);
  void rlb_11_ModRodLot104AfterPrint(report::TBand& band);
  void rlb_12_ModAereoBeforePrint(report::TBand& band, bool& PrintIt);
  void rlb_13_ModAquaviarioBeforePrint(report::TBand& band, bool& PrintIt);
  void rlb_14_ModFerroviarioBeforePrint(report::TBand& band, bool& PrintIt);
  void rlb_15_ModDutoviarioBeforePrint(report::TBand& band, bool& PrintIt);
  void rlb_16_DadosExcEmitenteBeforePrint(report::TBand& band, bool& PrintIt);
  void rlb_17_SistemaBeforePrint(report::TBand& band, bool& PrintIt);
  void rlb_18_ReciboBeforePrint(report::TBand& band, bool& PrintIt);
};

}  // namespace reports
