// The document printer the CT-e component prints through: it picks the DACTE layout by the paper
// setting (tpA5 the compact layout, any other the A4 one), hands its settings to the layouts'
// class-level print operations, one job or one PDF per document, and names the PDF files by the
// documents' keys. It keeps no form between calls.
//
// The event and inutilização operations read the linked CT-e component and raise
// cte::EZefoCTeException "Componente CT-e não associado." without one. Errors of the report
// layer (a PDF file that cannot be written, an unreadable logo) reach the caller unchanged.
// GUI thread only.
#pragma once

#include "cte/ZefoCTe.h"

namespace reports {

class TZefoCTeDACTeRL : public cte::TZefoCTeDACTEClass {
 public:
  TZefoCTeDACTeRL() = default;

  // With ACTe null, every loaded document in collection order; without a linked component
  // there is then nothing to print.
  void ImprimirDACTE(fiscal::TCTe* ACTe) override;
  void ImprimirDACTEPDF(fiscal::TCTe* ACTe) override;
  // Every event of the linked component's EventoCTe, each with the loaded document of its key
  // (or none).
  void ImprimirEVENTO(fiscal::TCTe* ACTe) override;
  void ImprimirEVENTOPDF(fiscal::TCTe* ACTe) override;
  // The linked component's InutCTe.
  void ImprimirINUTILIZACAO(fiscal::TCTe* ACTe) override;
  void ImprimirINUTILIZACAOPDF(fiscal::TCTe* ACTe) override;

  // Shows the printer-selection dialog before a direct print of the DACTE.
  bool PrintDialog = true;

 private:
  cte::TZefoCTe& Componente() const;
};

}  // namespace reports
