// The compact DACTE: header bands (stub, header, parties, cargo, values, observations) on page
// 1, the header repeated on every page, the transported documents as detail lines four rows (eight
// documents) to a page under a repeated column header, the modal data at the foot of page 1, and
// the foot stub and the footer once after the last line. It is laid out on an A4 portrait page
// with 7 mm margins: its design is 742 px wide, which fits no A5 page.
//
// A logo file that cannot be read raises report::EImageError, which stops the print.
#pragma once

#include <memory>
#include <string>

#include "reports/DACTeRL.h"

namespace reports {

class TfrmDACTeRLRetratoA5 : public TfrmDACTeRL {
 public:
  using TfrmDACTeRL::TfrmDACTeRL;
  ~TfrmDACTeRLRetratoA5() override;

  // The layout class, for TfrmDACTeRL::Imprimir and SavePDF.
  static std::unique_ptr<TfrmDACTeRL> Criar(fiscal::TZefoComponent* AOwner);

  // The registration number a DPEC document shows, for every A5 form that follows, until it is
  // emptied again.
  static void ProtocoloCTe(const std::string& sProtocolo);

  void CarregarDocumentos() override;

  // The bands, by name (nullptr for an unknown name).
  report::TBand* Banda(const std::string& nome) const;

 protected:
  void CriarLayout() override;

 private:
  struct TControles;
  std::unique_ptr<TControles> c_;
  int Linhas_ = 0;  // rows listed on the current page (the row counter)
  TAberturasDePagina aberturas_;
  int paginaMarca_ = 0;  // the page the observations, with the status mark, went on

  bool PrimeiraPagina() const;
  void RLCTeBeforePrint();
  void PreencherCabecalho();
  void PreencherProtocolo();
  void PreencherDados();
  void PreencherCarga();
  // Fills the value components and returns how far their box grew.
  double PreencherValores();
  void PreencherObs();
  // What the status mark says ("CT-e CANCELADO", ...); empty for an authorised document.
  std::string Marca() const;
  void PreencherModais();
  void rlb_08_ItensBeforePrint(report::TBand& band);
  void rlb_08_ItensAfterPrint(report::TBand& band);
};

}  // namespace reports
