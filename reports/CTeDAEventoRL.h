// The event report (correction letter, cancellation, EPEC, service in disagreement) and the
// inutilização report: one A4 portrait page each that states it has no fiscal value; a
// correction letter whose corrections the page cannot hold readably goes on on the pages after
// it, each headed by the report's title band, with the system line on the last. The
// class-level Imprimir and SavePDF build a fresh form of the layout, run it once and free it on
// every path. The document is optional for the event report; the inutilização report reads the
// component's InutCTe. Errors of the report layer and of the event model (an event type without
// description, an event without cOrgao) reach the caller after the form is freed.
// GUI thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cte/EventoCTe.h"
#include "fiscal/CTe.h"
#include "platform/report/DataSet.h"
#include "platform/report/Report.h"

namespace cte {
class TZefoCTe;
}

namespace reports {

class TfrmCTeDAEventoRL {
 public:
  TfrmCTeDAEventoRL();
  virtual ~TfrmCTeDAEventoRL();
  TfrmCTeDAEventoRL(const TfrmCTeDAEventoRL&) = delete;
  TfrmCTeDAEventoRL& operator=(const TfrmCTeDAEventoRL&) = delete;

  using TClasse = std::unique_ptr<TfrmCTeDAEventoRL> (*)();

  // Previews (AMostrarPreview) or prints; copies below 1 print one; an empty AImpressora keeps
  // the printer chosen before.
  static void Imprimir(TClasse Classe, const cte::TInfEventoCollectionItem& AEventoCTe,
                       const std::string& ALogo, int ANumCopias, const std::string& ASistema,
                       const std::string& AUsuario, bool AMostrarPreview, double AMargemSuperior,
                       double AMargemInferior, double AMargemEsquerda, double AMargemDireita,
                       const std::string& AImpressora, const fiscal::TCTe* ACTe);
  // Raises rtl::EInOutError when the file cannot be written.
  static void SavePDF(TClasse Classe, const cte::TInfEventoCollectionItem& AEventoCTe,
                      const std::string& ALogo, const std::string& AFile,
                      const std::string& ASistema, const std::string& AUsuario,
                      double AMargemSuperior, double AMargemInferior, double AMargemEsquerda,
                      double AMargemDireita, const fiscal::TCTe* ACTe);

  report::TReport& RLCTeEvento() { return *RLCTeEvento_; }
  report::TPDFFilter& RLPDFFilter1() { return *RLPDFFilter1_; }

  const fiscal::TCTe* FCTe = nullptr;
  const cte::TInfEventoCollectionItem* FEventoCTe = nullptr;
  std::string FLogo;
  int FNumCopias = 1;
  std::string FSistema, FUsuario;
  bool FMostrarPreview = false;
  double FMargemSuperior = 0, FMargemInferior = 0, FMargemEsquerda = 0, FMargemDireita = 0;
  std::string FImpressora;

 protected:
  virtual void CriarLayout() = 0;

 private:
  std::unique_ptr<report::TClientDataSet> cdsDocumentos_;
  std::unique_ptr<report::TDataSource> Datasource1_;
  std::unique_ptr<report::TPDFFilter> RLPDFFilter1_;
  std::unique_ptr<report::TReport> RLCTeEvento_;
  static std::unique_ptr<TfrmCTeDAEventoRL> Preparar(
      TClasse Classe, const cte::TInfEventoCollectionItem& AEventoCTe, const std::string& ALogo,
      const std::string& ASistema, const std::string& AUsuario, double AMargemSuperior,
      double AMargemInferior, double AMargemEsquerda, double AMargemDireita,
      const fiscal::TCTe* ACTe);
};

class TfrmCTeDAEventoRLRetrato : public TfrmCTeDAEventoRL {
 public:
  static std::unique_ptr<TfrmCTeDAEventoRL> Criar();
  ~TfrmCTeDAEventoRLRetrato() override;

 protected:
  void CriarLayout() override;

 private:
  struct TControles;
  std::unique_ptr<TControles> c_;
  // The corrections the correction box cannot hold readably, one row each (the index of the
  // correction), printed under the box and on the pages after it.
  std::unique_ptr<report::TClientDataSet> cdsCorrecoes_;
  std::unique_ptr<report::TDataSource> dsCorrecoes_;
  // Set once those rows have begun: a page they break to shows the header band and the rows'
  // own captions, not the blocks of page 1 again.
  bool continuacao_ = false;
  int linhasImpressas_ = 0;
  // Where each control of the bands was designed, across their width: the layout is narrowed
  // to the room the run's margins leave (never widened), so that it keeps to the page.
  struct TDesenho {
    report::TControl* controle;
    double esquerda, largura;
  };
  std::vector<TDesenho> desenho_;
  // The event's own name, upper case: the authority's description, else the type's (for a type
  // not known here, the one the event carries), else "EVENTO".
  std::string TituloEvento() const;
  // The type's description; for a type without one, the description the event carries.
  std::string DescricaoDoEvento() const;
  // The code of an event whose type has none here: the one read, else the one its identifier
  // names ("ID" + code + key + sequence), else "?"; also a correction letter whose identifier
  // names another code. Empty for a known type.
  std::string CodigoDesconhecido() const;
};

class TfrmCTeDAInutRL {
 public:
  TfrmCTeDAInutRL();
  virtual ~TfrmCTeDAInutRL();
  TfrmCTeDAInutRL(const TfrmCTeDAInutRL&) = delete;
  TfrmCTeDAInutRL& operator=(const TfrmCTeDAInutRL&) = delete;

  using TClasse = std::unique_ptr<TfrmCTeDAInutRL> (*)();

  // The preview is modal: the call returns when it is closed.
  static void Imprimir(TClasse Classe, cte::TZefoCTe& AZefoCTe, const std::string& ALogo,
                       int ANumCopias, const std::string& ASistema, const std::string& AUsuario,
                       bool AMostrarPreview, double AMargemSuperior, double AMargemInferior,
                       double AMargemEsquerda, double AMargemDireita,
                       const std::string& AImpressora, const fiscal::TCTe* ACTe);
  static void SavePDF(TClasse Classe, cte::TZefoCTe& AZefoCTe, const std::string& ALogo,
                      const std::string& AFile, const std::string& ASistema,
                      const std::string& AUsuario, double AMargemSuperior, double AMargemInferior,
                      double AMargemEsquerda, double AMargemDireita, const fiscal::TCTe* ACTe);

  report::TReport& RLCTeInut() { return *RLCTeInut_; }
  report::TPDFFilter& RLPDFFilter1() { return *RLPDFFilter1_; }

  cte::TZefoCTe* FZefoCTe = nullptr;
  const fiscal::TCTe* FCTe = nullptr;
  std::string FLogo;
  int FNumCopias = 1;
  std::string FSistema, FUsuario;
  bool FMostrarPreview = false;
  double FMargemSuperior = 0, FMargemInferior = 0, FMargemEsquerda = 0, FMargemDireita = 0;
  std::string FImpressora;

 protected:
  virtual void CriarLayout() = 0;

 private:
  std::unique_ptr<report::TClientDataSet> cdsItens_;
  std::unique_ptr<report::TDataSource> DataSource1_;
  std::unique_ptr<report::TPDFFilter> RLPDFFilter1_;
  std::unique_ptr<report::TReport> RLCTeInut_;
  static std::unique_ptr<TfrmCTeDAInutRL> Preparar(TClasse Classe, cte::TZefoCTe& AZefoCTe,
                                                   const std::string& ALogo,
                                                   const std::string& ASistema,
                                                   const std::string& AUsuario,
                                                   const fiscal::TCTe* ACTe);
};

class TfrmCTeDAInutRLRetrato : public TfrmCTeDAInutRL {
 public:
  static std::unique_ptr<TfrmCTeDAInutRL> Criar();
  ~TfrmCTeDAInutRLRetrato() override;

 protected:
  void CriarLayout() override;

 private:
  struct TControles;
  std::unique_ptr<TControles> c_;
};

}  // namespace reports
