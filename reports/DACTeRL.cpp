#include "reports/DACTeRL.h"

#include <algorithm>

#include "fiscal/TextUtil.h"
#include "platform/report/Printer.h"
#include "platform/rtl/NumberFormat.h"

namespace reports {

TfrmDACTeRL::TfrmDACTeRL(fiscal::TZefoComponent* AOwner)
    : Owner(AOwner),
      Datasource1_(std::make_unique<report::TDataSource>()),
      RLPDFFilter1_(std::make_unique<report::TPDFFilter>()),
      RLCTe_(std::make_unique<report::TReport>()) {
  RLCTe_->Margins = {7, 7, 7, 7};
  RLCTe_->ShowProgress = false;
  RLCTe_->SetDataSource(Datasource1_.get());
  RLPDFFilter1_->DisplayName = "Documento PDF";
}

TfrmDACTeRL::~TfrmDACTeRL() {
  // The report goes before the dataset it reads.
  RLCTe_.reset();
  cdsDocumentos_.reset();
}

void TfrmDACTeRL::Inicializar() {
  CriarLayout();
  CriarDataSetDocumentos();
}

void TfrmDACTeRL::CriarDataSetDocumentos() {
  if (!cdsDocumentos_) cdsDocumentos_ = std::make_unique<report::TClientDataSet>();
  report::TClientDataSet& cds = *cdsDocumentos_;
  if (cds.Active()) {
    cds.EmptyDataSet();
    cds.Close();
  }
  if (cds.FieldCount() == 0) {
    cds.ClearFieldDefs();
    cds.ClearFields();
    cds.AddFieldDef("TIPO_1", kLarguraTipo);
    cds.AddFieldDef("CNPJCPF_1", kLarguraCNPJCPF);
    cds.AddFieldDef("DOCUMENTO_1", kLarguraDocumento);
    cds.AddFieldDef("TIPO_2", kLarguraTipo);
    cds.AddFieldDef("CNPJCPF_2", kLarguraCNPJCPF);
    cds.AddFieldDef("DOCUMENTO_2", kLarguraDocumento);
    cds.CreateDataSet();
  }
  if (!cds.Active()) cds.Open();
  cds.LogChanges = false;
  Datasource1_->SetDataSet(&cds);
}

std::unique_ptr<TfrmDACTeRL> TfrmDACTeRL::Preparar(
    TfrmDACTeRLClass Classe, fiscal::TZefoComponent* AOwner, const fiscal::TCTe* ACTe,
    const std::string& ALogo, const std::string& AEmail, bool AImprimeHoraSaida,
    bool AExpandirLogoMarca, const std::string& AHoraSaida, bool AResumoCanhoto,
    const std::string& AFax, int ANumCopias, const std::string& ASistema, const std::string& AUrl,
    const std::string& AUsuario, bool AMostrarStatus, double AMargemSuperior,
    double AMargemInferior, double AMargemEsquerda, double AMargemDireita,
    fiscal::TPosRecibo APosRecibo, bool ACTeCancelada, bool AEPECEnviado) {
  if (!ACTe) throw rtl::EArgumentException("DACTE sem documento");
  std::unique_ptr<TfrmDACTeRL> form = Classe(AOwner);
  form->FCTe = ACTe;
  form->FLogo = ALogo;
  form->FEmail = AEmail;
  form->FImprimeHoraSaida = AImprimeHoraSaida;
  form->FExpandirLogoMarca = AExpandirLogoMarca;
  form->FHoraSaida = AHoraSaida;
  form->FResumoCanhoto = AResumoCanhoto;
  form->FFax = AFax;
  form->FNumCopias = ANumCopias;
  form->FSistema = ASistema;
  form->FUrl = AUrl;
  form->FUsuario = AUsuario;
  form->FMostrarStatus = AMostrarStatus;
  form->FMargemSuperior = AMargemSuperior;
  form->FMargemInferior = AMargemInferior;
  form->FMargemEsquerda = AMargemEsquerda;
  form->FMargemDireita = AMargemDireita;
  form->FPosRecibo = APosRecibo;
  form->FCTeCancelada = ACTeCancelada;
  form->FEPECEnviado = AEPECEnviado;
  form->RLCTe().ShowProgress = AMostrarStatus;
  return form;
}

void TfrmDACTeRL::Imprimir(TfrmDACTeRLClass Classe, fiscal::TZefoComponent* AOwner,
                           const fiscal::TCTe* ACTe, const std::string& ALogo,
                           const std::string& AEmail, bool AImprimeHoraSaida,
                           bool AExpandirLogoMarca, const std::string& AHoraSaida,
                           bool AResumoCanhoto, const std::string& AFax, int ANumCopias,
                           const std::string& ASistema, const std::string& AUrl,
                           const std::string& AUsuario, bool APreview, bool AMostrarStatus,
                           double AMargemSuperior, double AMargemInferior, double AMargemEsquerda,
                           double AMargemDireita, const std::string& AImpressora,
                           fiscal::TPosRecibo APosRecibo, bool ACTeCancelada, bool AEPECEnviado,
                           bool APrintDialog) {
  // The form is freed by its owner pointer on every path.
  std::unique_ptr<TfrmDACTeRL> form = Preparar(
      Classe, AOwner, ACTe, ALogo, AEmail, AImprimeHoraSaida, AExpandirLogoMarca, AHoraSaida,
      AResumoCanhoto, AFax, ANumCopias, ASistema, AUrl, AUsuario, AMostrarStatus, AMargemSuperior,
      AMargemInferior, AMargemEsquerda, AMargemDireita, APosRecibo, ACTeCancelada, AEPECEnviado);
  form->FImpressora = AImpressora;
  // The printer choice is the process's: a printer named here stays chosen for later prints.
  if (!form->FImpressora.empty()) report::Printer().PrinterName = form->FImpressora;
  report::Printer().Copies = std::max(1, form->FNumCopias);
  form->RLCTe().PrintDialog = APrintDialog;
  if (APreview)
    form->RLCTe().Preview();
  else
    form->RLCTe().Print();
}

void TfrmDACTeRL::SavePDF(TfrmDACTeRLClass Classe, fiscal::TZefoComponent* AOwner,
                          const std::string& AFile, const fiscal::TCTe* ACTe,
                          const std::string& ALogo, const std::string& AEmail,
                          bool AImprimeHoraSaida, bool AExpandirLogoMarca,
                          const std::string& AHoraSaida, bool AResumoCanhoto,
                          const std::string& AFax, bool AMostrarStatus, int ANumCopias,
                          const std::string& ASistema, const std::string& AUrl,
                          const std::string& AUsuario, double AMargemSuperior,
                          double AMargemInferior, double AMargemEsquerda, double AMargemDireita,
                          fiscal::TPosRecibo APosRecibo, bool ACTeCancelada, bool AEPECEnviado) {
  std::unique_ptr<TfrmDACTeRL> form = Preparar(
      Classe, AOwner, ACTe, ALogo, AEmail, AImprimeHoraSaida, AExpandirLogoMarca, AHoraSaida,
      AResumoCanhoto, AFax, ANumCopias, ASistema, AUrl, AUsuario, AMostrarStatus, AMargemSuperior,
      AMargemInferior, AMargemEsquerda, AMargemDireita, APosRecibo, ACTeCancelada, AEPECEnviado);
  const fiscal::TCTe& cte = *ACTe;
  const std::string numero = rtl::FormatFloat("000,000,000", cte.ide().nCT);
  report::TPDFFilter& filtro = form->RLPDFFilter1();
  filtro.DocumentInfo.Title = "DACTE - Conhecimento nº " + numero;
  filtro.DocumentInfo.KeyWords =
      "Número:" + numero +
      "; Data de emissão: " + fiscal::DataParaTexto(cte.ide().dhEmi, "DD/MM/YYYY") +
      "; Destinatário: " + cte.dest().xNome + "; CNPJ: " + cte.dest().CNPJCPF;
  filtro.ShowProgress = AMostrarStatus;
  filtro.FileName = AFile;
  form->RLCTe().Prepare();
  filtro.FilterPages(form->RLCTe());
}

std::string TfrmDACTeRL::TextoResumoCanhoto() const {
  const fiscal::TCTe& cte = Documento();
  std::string texto = "EMIT: " + cte.emit().xNome + " - " +
                      "EMISSÃO: " + fiscal::DataParaTexto(cte.ide().dhEmi, "DD/MM/YYYY") +
                      "  -  TOMADOR: ";
  if (!cte.ide().toma4().xNome.empty()) {
    texto += cte.ide().toma4().xNome;
  } else {
    switch (cte.ide().toma03().Toma) {
      case fiscal::tmRemetente:
        texto += cte.rem().xNome;
        break;
      case fiscal::tmExpedidor:
        texto += cte.exped().xNome;
        break;
      case fiscal::tmRecebedor:
        texto += cte.receb().xNome;
        break;
      case fiscal::tmDestinatario:
        texto += cte.dest().xNome;
        break;
      default:
        break;
    }
  }
  return texto + " - VALOR A RECEBER: R$ " +
         fiscal::FormatarNumeroNacional(cte.vPrest().vRec, "###,###,###,##0.00");
}

}  // namespace reports
