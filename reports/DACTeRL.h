// The base of the DACTE forms: the report, its PDF filter, the dataset of transported documents
// that the layouts list (two documents per row) and the settings of one run. The class-level
// Imprimir and SavePDF are the only entry points: each call builds a fresh form of the layout
// class it is given, fills and runs it once, and frees it on every path, errors included.
//
// Errors of the report layer (a PDF file that cannot be written, a report past its page limit)
// reach the caller unchanged. Not thread-safe: forms run on the GUI thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "fiscal/CTe.h"
#include "fiscal/Component.h"
#include "fiscal/FiscalEnums.h"
#include "platform/report/DataSet.h"
#include "platform/report/Report.h"

namespace cte {
class TZefoCTe;
}

namespace reports {

class TfrmDACTeRL;

// Counts the openings of a layout's pages from the handlers of its page header bands, so that a
// layout knows it is still laying out the first sheet's opening even when one of its boxes was
// pushed on to the next sheet (where the page number is already 2).
class TAberturasDePagina {
 public:
  // Before the report is laid out.
  void Reiniciar() {
    aberturas_ = 1;
    ultimaOrdem_ = 0;
  }
  // First thing in the handler of the page header band added `ordem`-th (from 1). The bands run
  // in their order within an opening: an earlier band means a new one. A band that heads again a
  // page its opening overflowed to is still part of that opening.
  void Contar(const report::TReport& r, int ordem) {
    if (r.Repeating()) return;
    if (ordem <= ultimaOrdem_) ++aberturas_;
    ultimaOrdem_ = ordem;
  }
  bool Primeira() const { return aberturas_ <= 1; }

 private:
  int aberturas_ = 1;    // page openings so far: 1 while page 1 is being laid out
  int ultimaOrdem_ = 0;  // order of the last band whose handler ran
};

// A layout class: makes a form of its class, ready to be filled (both phases done).
using TfrmDACTeRLClass = std::unique_ptr<TfrmDACTeRL> (*)(fiscal::TZefoComponent* AOwner);

class TfrmDACTeRL {
 public:
  explicit TfrmDACTeRL(fiscal::TZefoComponent* AOwner);
  virtual ~TfrmDACTeRL();
  TfrmDACTeRL(const TfrmDACTeRL&) = delete;
  TfrmDACTeRL& operator=(const TfrmDACTeRL&) = delete;

  // Second phase of construction: the layout's bands and handlers, then the dataset.
  void Inicializar();

  // Previews (APreview) or prints the document on a fresh form of the class. An empty
  // AImpressora keeps the printer chosen before; copies below 1 print one.
  static void Imprimir(TfrmDACTeRLClass Classe, fiscal::TZefoComponent* AOwner,
                       const fiscal::TCTe* ACTe, const std::string& ALogo,
                       const std::string& AEmail, bool AImprimeHoraSaida, bool AExpandirLogoMarca,
                       const std::string& AHoraSaida, bool AResumoCanhoto, const std::string& AFax,
                       int ANumCopias, const std::string& ASistema, const std::string& AUrl,
                       const std::string& AUsuario, bool APreview, bool AMostrarStatus,
                       double AMargemSuperior, double AMargemInferior, double AMargemEsquerda,
                       double AMargemDireita, const std::string& AImpressora,
                       fiscal::TPosRecibo APosRecibo, bool ACTeCancelada, bool AEPECEnviado,
                       bool APrintDialog);

  // Writes the document's DACTE to AFile. Raises rtl::EInOutError when it cannot be written.
  static void SavePDF(TfrmDACTeRLClass Classe, fiscal::TZefoComponent* AOwner,
                      const std::string& AFile, const fiscal::TCTe* ACTe, const std::string& ALogo,
                      const std::string& AEmail, bool AImprimeHoraSaida, bool AExpandirLogoMarca,
                      const std::string& AHoraSaida, bool AResumoCanhoto, const std::string& AFax,
                      bool AMostrarStatus, int ANumCopias, const std::string& ASistema,
                      const std::string& AUrl, const std::string& AUsuario, double AMargemSuperior,
                      double AMargemInferior, double AMargemEsquerda, double AMargemDireita,
                      fiscal::TPosRecibo APosRecibo, bool ACTeCancelada, bool AEPECEnviado);

  // The receipt stub's summary line of the document.
  std::string TextoResumoCanhoto() const;
  // The issuer's address, tax numbers and phone, one item a line, as both layouts print them
  // under the issuer's name.
  std::vector<std::string> DadosEmitente() const;
  // The caption over the protocol number for an answer status; `semProtocolo` for any other.
  static std::string LegendaProtocolo(int status, const std::string& semProtocolo);
  // The status mark of the document: homologation, not sent, cancelled, denied or the answer's
  // text; empty for an authorised document. With `comCancelada` the run's cancelled flag marks a
  // document as cancelled whatever its status (the A4 layout); without, only status 101 does.
  std::string MarcaDeStatus(bool comCancelada) const;

  // Creates or resets the documents dataset and binds the data source to it.
  void CriarDataSetDocumentos();
  // The layout's loader of the documents dataset; runs once per form.
  virtual void CarregarDocumentos() = 0;

  report::TReport& RLCTe() const { return *RLCTe_; }
  report::TPDFFilter& RLPDFFilter1() const { return *RLPDFFilter1_; }
  report::TClientDataSet& cdsDocumentos() const { return *cdsDocumentos_; }
  report::TDataSource& Datasource1() const { return *Datasource1_; }

  // Settings of one run; the document is not owned.
  fiscal::TZefoComponent* Owner = nullptr;
  cte::TZefoCTe* FZefoCTe = nullptr;
  const fiscal::TCTe* FCTe = nullptr;
  std::string FLogo;
  std::string FEmail;
  bool FImprimeHoraSaida = false;
  std::string FHoraSaida;
  bool FResumoCanhoto = false;
  std::string FFax;
  int FNumCopias = 1;
  std::string FSistema;
  std::string FUrl;
  std::string FUsuario;
  bool FMostrarStatus = false;
  bool FExpandirLogoMarca = false;
  double FMargemSuperior = 0, FMargemInferior = 0, FMargemEsquerda = 0, FMargemDireita = 0;
  std::string FImpressora;
  fiscal::TPosRecibo FPosRecibo = fiscal::prCabecalho;
  bool FCTeCancelada = false;
  int FTotalPages = 0;
  bool FEPECEnviado = false;

 protected:
  // The layout's bands and handlers, built once by Inicializar.
  virtual void CriarLayout() = 0;
  // The loader both DACTE layouts share: two documents per row in the order NF, NF-e, other
  // documents, previous documents on paper, previous CT-e. With SemDadosCFeNFCe a CF-e SAT or an
  // NFC-e keeps its half of a row but leaves it empty. Runs once per form.
  void CarregarDocumentosPadrao(bool SemDadosCFeNFCe);
  // The document printed; the layouts run only with one.
  const fiscal::TCTe& Documento() const { return *FCTe; }

 private:
  static std::unique_ptr<TfrmDACTeRL> Preparar(
      TfrmDACTeRLClass Classe, fiscal::TZefoComponent* AOwner, const fiscal::TCTe* ACTe,
      const std::string& ALogo, const std::string& AEmail, bool AImprimeHoraSaida,
      bool AExpandirLogoMarca, const std::string& AHoraSaida, bool AResumoCanhoto,
      const std::string& AFax, int ANumCopias, const std::string& ASistema, const std::string& AUrl,
      const std::string& AUsuario, bool AMostrarStatus, double AMargemSuperior,
      double AMargemInferior, double AMargemEsquerda, double AMargemDireita,
      fiscal::TPosRecibo APosRecibo, bool ACTeCancelada, bool AEPECEnviado);

  // Declared so that the report goes first: it links to the data source, which links to the
  // dataset.
  std::unique_ptr<report::TClientDataSet> cdsDocumentos_;
  std::unique_ptr<report::TDataSource> Datasource1_;
  std::unique_ptr<report::TPDFFilter> RLPDFFilter1_;
  std::unique_ptr<report::TReport> RLCTe_;
};

// Names of the fields of the documents dataset and their widths in characters.
inline constexpr int kLarguraTipo = 15;
inline constexpr int kLarguraCNPJCPF = 70;
inline constexpr int kLarguraDocumento = 33;

}  // namespace reports
