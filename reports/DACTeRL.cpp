/*
 * Builds and runs the DACTE report, and gives the layouts the texts and document rows they print.
 * A run enters at Imprimir or SavePDF; both go through Preparar, which makes a form from the given
 * class and copies the caller's options onto it, and the form is freed when the call ends.
 * Inicializar has to create the layout and the dataset before CarregarDocumentosPadrao can load
 * rows into it. The form holds a plain pointer to the CT-e, so the document must outlive the run.
 * Printer name and copy count are set on the shared printer object, not on the form.
 */
#include "reports/DACTeRL.h"

#include <algorithm>

#include "fiscal/DFeUtil.h"
#include "fiscal/TextUtil.h"
#include "fiscal/Validator.h"
#include "platform/report/Printer.h"
#include "platform/rtl/NumberFormat.h"
#include "reports/Desenho.h"

namespace reports {

using desenho::Trecho;

// Leaves the form without layout or dataset: both come from Inicializar, so the accessors for rows
// must not be used before it has run.
TfrmDACTeRL::TfrmDACTeRL(fiscal::TZefoComponent* AOwner)
    : Owner(AOwner),
      Datasource1_(std::make_unique<report::TDataSource>()),
      RLPDFFilter1_(std::make_unique<report::TPDFFilter>()),
      RLCTe_(std::make_unique<report::TReport>()) {
  RLCTe_->Margins = {7, 7, 7, 7};
  RLCTe_->ShowProgress = false;
  // The report is tied to the datasource, not to a dataset; CriarDataSetDocumentos attaches the
  // rows later without touching the report.
  RLCTe_->SetDataSource(Datasource1_.get());
  RLPDFFilter1_->DisplayName = "Documento PDF";
}

TfrmDACTeRL::~TfrmDACTeRL() {
  // The report goes before the dataset it reads.
  RLCTe_.reset();
  // Freed by hand as well, so that the order does not rest on how the members are declared in the
  // class.
  cdsDocumentos_.reset();
}

void TfrmDACTeRL::Inicializar() {
  CriarLayout();
  CriarDataSetDocumentos();
}

// Can be called again on the same form: an open dataset is emptied and closed first, then reopened
// with no rows, and the datasource is pointed at it once more. Field definitions are built only
// while the dataset has no fields.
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
    // One row holds two documents side by side, the left in the _1 fields and the right in the _2
    // fields. CarregarDocumentosPadrao composes these names from a stem and a suffix, so a renamed
    // field must be changed there too; both halves share the same widths because a document can
    // fall in either.
    cds.AddFieldDef("TIPO_1", kLarguraTipo);
    cds.AddFieldDef("CNPJCPF_1", kLarguraCNPJCPF);
    cds.AddFieldDef("DOCUMENTO_1", kLarguraDocumento);
    cds.AddFieldDef("TIPO_2", kLarguraTipo);
    cds.AddFieldDef("CNPJCPF_2", kLarguraCNPJCPF);
    cds.AddFieldDef("DOCUMENTO_2", kLarguraDocumento);
    cds.CreateDataSet();
  }
  if (!cds.Active()) cds.Open();
  // The rows are only printed and never applied back to a source, so no change log is kept for
  // them.
  cds.LogChanges = false;
  Datasource1_->SetDataSet(&cds);
}

// Common first half of Imprimir and SavePDF. The margins are merely stored in the form here; the
// report keeps those it already has.
std::unique_ptr<TfrmDACTeRL> TfrmDACTeRL::Preparar(
    TfrmDACTeRLClass Classe, fiscal::TZefoComponent* AOwner, const fiscal::TCTe* ACTe,
    const std::string& ALogo, const std::string& AEmail, bool AImprimeHoraSaida,
    bool AExpandirLogoMarca, const std::string& AHoraSaida, bool AResumoCanhoto,
    const std::string& AFax, int ANumCopias, const std::string& ASistema, const std::string& AUrl,
    const std::string& AUsuario, bool AMostrarStatus, double AMargemSuperior,
    double AMargemInferior, double AMargemEsquerda, double AMargemDireita,
    fiscal::TPosRecibo APosRecibo, bool ACTeCancelada, bool AEPECEnviado) {
  // Checked before the form is built, so a missing document costs nothing to undo; SavePDF relies
  // on this when it dereferences ACTe afterwards.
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
  // Set here and not in Preparar because a PDF run has no printer.
  form->FImpressora = AImpressora;
  // The printer choice is the process's: a printer named here stays chosen for later prints.
  if (!form->FImpressora.empty()) report::Printer().PrinterName = form->FImpressora;
  // Assigned on every print, since the printer object outlives the form and would otherwise keep
  // the count of an earlier run. A count of 0 or -2 prints one copy.
  report::Printer().Copies = std::max(1, form->FNumCopias);
  form->RLCTe().PrintDialog = APrintDialog;
  if (APreview)
    form->RLCTe().Preview();
  else
    form->RLCTe().Print();
}

// Writes the PDF without touching the shared printer; ANumCopias is stored in the form but does
// not multiply the pages here.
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
  // Pads to nine digits in groups of three: number 1234 gives the groups 000, 001 and 234.
  const std::string numero = rtl::FormatFloat("000,000,000", cte.ide().nCT);
  report::TPDFFilter& filtro = form->RLPDFFilter1();
  filtro.DocumentInfo.Title = "DACTE - Conhecimento nº " + numero;
  filtro.DocumentInfo.KeyWords =
      "Número:" + numero +
      "; Data de emissão: " + fiscal::DataParaTexto(cte.ide().dhEmi, "DD/MM/YYYY") +
      "; Destinatário: " + cte.dest().xNome + "; CNPJ: " + cte.dest().CNPJCPF;
  filtro.ShowProgress = AMostrarStatus;
  filtro.FileName = AFile;
  // The pages must be prepared first, because the filter writes out what the report already holds.
  // Title, keywords and file name are set before that, so they are in place when the file is
  // written.
  form->RLCTe().Prepare();
  filtro.FilterPages(form->RLCTe());
}

// Returns five to seven lines: complement and district are left out when blank, while the others
// are present even if their value is empty. A layout must therefore not address a line by a fixed
// index.
std::vector<std::string> TfrmDACTeRL::DadosEmitente() const {
  const fiscal::TCTe& cte = Documento();
  const fiscal::TEnderEmit& e = cte.emit().enderEmit();
  std::vector<std::string> l;
  l.push_back(desenho::Logradouro(e));
  if (!rtl::Trim(e.xCpl).empty()) l.push_back(e.xCpl);
  if (!rtl::Trim(e.xBairro).empty()) l.push_back(e.xBairro);
  // A CEP of 0 counts as not given and passes an empty piece to the join.
  l.push_back(
      desenho::Juntar({e.CEP > 0 ? "CEP: " + desenho::Cep(e.CEP) : "", e.xMun, e.UF}, " - "));
  l.push_back("CNPJ: " + fiscal::MascararCNPJ(cte.emit().CNPJ));
  l.push_back("INSCRIÇÃO ESTADUAL: " + cte.emit().IE);
  l.push_back("TELEFONE: " + fiscal::MascararTelefone(e.fone, ""));
  return l;
}

// Any status other than 100, 101 or 110 gives back the caller's own text, semProtocolo.
std::string TfrmDACTeRL::LegendaProtocolo(int status, const std::string& semProtocolo) {
  switch (status) {
    case 100:
      return "PROTOCOLO DE AUTORIZAÇÃO DE USO";
    case 101:
      return "PROTOCOLO DE HOMOLOGAÇÃO DE CANCELAMENTO";
    case 110:
      return "PROTOCOLO DE DENEGAÇÃO DE USO";
    default:
      return semProtocolo;
  }
}

// The mark printed across the document, by priority: the test environment wins over any status,
// then a status below 1 means not sent. An empty result means no mark. FCTeCancelada, the caller's
// word that the CT-e is cancelled, counts only when comCancelada asks for it.
std::string TfrmDACTeRL::MarcaDeStatus(bool comCancelada) const {
  const fiscal::TCTe& cte = Documento();
  const int status = cte.procCTe().cStat;
  if (cte.ide().tpAmb == fiscal::taHomologacao) return "AMBIENTE DE HOMOLOGAÇÃO - SEM VALOR FISCAL";
  if (status < 1) return "CT-E NÃO ENVIADO PARA SEFAZ";
  std::string marca;
  if (status == 101 || (comCancelada && FCTeCancelada)) marca = "CT-e CANCELADO";
  if (status == 110) marca = "CT-e DENEGADO";
  // Comes last on purpose: for a status that Confirmado refuses, the authority's reason replaces a
  // mark set by the lines above.
  if (!desenho::Confirmado(status)) marca = cte.procCTe().xMotivo;
  return marca;
}

// One-line summary for the receipt stub: issuer, issue date, taker and amount to receive.
std::string TfrmDACTeRL::TextoResumoCanhoto() const {
  const fiscal::TCTe& cte = Documento();
  std::string texto = "EMIT: " + cte.emit().xNome + " - " +
                      "EMISSÃO: " + fiscal::DataParaTexto(cte.ide().dhEmi, "DD/MM/YYYY") +
                      "  -  TOMADOR: ";
  // A CT-e OS names its taker in a group of its own; it has no other parties.
  if (cte.ide().modelo == 67) {
    texto += cte.toma().xNome;
  } else if (!cte.ide().toma4().xNome.empty()) {
    // A taker named in toma4 is taken before the role in toma03 is looked at; with no name there,
    // the role picks one of the four parties. A role outside those four leaves the name blank and
    // the text goes on.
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

// Loads the documents in a fixed order: NF, NF-e, other documents, then the previous transport
// documents issuer by issuer. Paper documents show a masked CNPJ or CPF in the middle column,
// electronic ones their grouped access key with the document column empty.
void TfrmDACTeRL::CarregarDocumentosPadrao(bool SemDadosCFeNFCe) {
  // Once per form: a second preparation finds the rows already there.
  if (RLCTe().PageNumber() >= 1 || cdsDocumentos().RecordCount() > 0) return;
  report::TClientDataSet& cds = cdsDocumentos();
  const fiscal::TCTe& cte = Documento();
  const std::string remetente = fiscal::MascararCNPJOuCPF(cte.rem().CNPJCPF);
  int k = 0;
  // Writes one half row. An even k appends a row and fills its left half, an odd k fills the right
  // half and posts it. Three documents thus give two rows: k = 0 and 1 complete the first, k = 2
  // opens the second, whose _2 fields stay unset. Two captions are taken because that of the NFC-e
  // differs by side.
  auto entrada = [&](const std::string& tipoEsquerda, const std::string& tipoDireita,
                     const std::string& cnpjcpf, const std::string& documento) {
    const bool esquerda = k % 2 == 0;
    if (esquerda) cds.Append();
    const char* sufixo = esquerda ? "_1" : "_2";
    cds.FieldByName(std::string("TIPO") + sufixo)
        .SetAsString(esquerda ? tipoEsquerda : tipoDireita);
    cds.FieldByName(std::string("CNPJCPF") + sufixo).SetAsString(cnpjcpf);
    cds.FieldByName(std::string("DOCUMENTO") + sufixo).SetAsString(documento);
    if (!esquerda) cds.Post();
    ++k;
  };
  auto mesma = [&](const std::string& tipo, const std::string& cnpjcpf,
                   const std::string& documento) { entrada(tipo, tipo, cnpjcpf, documento); };

  const fiscal::TInfDoc& docs = cte.infCTeNorm().infDoc();
  for (int i = 0; i < docs.infNF().Count(); ++i) {
    const auto& nf = docs.infNF().Items(i);
    mesma("NF", remetente, nf.serie + "-" + nf.nDoc);
  }
  for (int i = 0; i < docs.infNFe().Count(); ++i) {
    const auto& nfe = docs.infNFe().Items(i);
    // In the 44-digit access key the nine digits from the 26th on are the document number, so a
    // key with 000000123 there is captioned NF-E 000000123.
    mesma("NF-E " + Trecho(nfe.chave, 26, 9), fiscal::AgruparChaveAcesso(nfe.chave), "");
  }
  for (int i = 0; i < docs.infOutros().Count(); ++i) {
    const auto& o = docs.infOutros().Items(i);
    switch (o.tpDoc) {
      case fiscal::tdDeclaracao:
        mesma("DECLAR", remetente, "Declaração Doc.: " + o.nDoc);
        break;
      case fiscal::tdDutoviario:
        mesma("DUTO", remetente, "Dutoviário Doc.: " + o.nDoc);
        break;
      case fiscal::tdCFeSAT:
        if (SemDadosCFeNFCe) {
          // The empty entry still uses up a half row, so the documents after it keep the column
          // they would have had.
          mesma("", "", "");
          break;
        }
        mesma("CF-e SAT ", remetente, "CF-e SAT.: " + o.nDoc);
        break;
      case fiscal::tdNFCe: {
        if (SemDadosCFeNFCe) {
          mesma("", "", "");
          break;
        }
        // For an NFC-e the access key is read from descOutros, and the number is cut from it as
        // for an NF-e.
        const std::string desc = rtl::Trim(o.descOutros);
        const std::string numero = Trecho(desc, 26, 9);
        entrada("NFC-e " + numero, "NFC-E " + numero, fiscal::AgruparChaveAcesso(desc), "");
        break;
      }
      case fiscal::tdOutros:
        mesma("Outros", remetente, Trecho(rtl::Trim(o.descOutros), 1, 20) + " Doc.: " + o.nDoc);
        break;
    }
  }
  // Indexed by the numeric value of tpDoc, so the order must follow that enumeration. Index 13 has
  // an empty caption on purpose of position: removing it would shift Outros from 14. A value
  // outside 0 to 14 also prints without a caption.
  static constexpr const char* kTipoAnterior[] = {"CTRC", "CTAC", "ACT",  "NF M7", "NF M27",
                                                  "CAN",  "CTMC", "ATRE", "DTA",   "CAI",
                                                  "CCPI", "CA",   "TIF",  "",      "Outros"};
  // From layout version 3 on the key of an electronic previous document is read from chCTe, before
  // that from chave.
  const bool v3 = cte.infCTe().versao >= 3;
  const auto& emitentes = cte.infCTeNorm().docAnt().emiDocAnt();
  for (int e = 0; e < emitentes.Count(); ++e) {
    const auto& emi = emitentes.Items(e);
    const std::string cnpj = fiscal::MascararCNPJOuCPF(emi.CNPJCPF);
    for (int g = 0; g < emi.idDocAnt().Count(); ++g) {
      const auto& pap = emi.idDocAnt().Items(g).idDocAntPap();
      for (int p = 0; p < pap.Count(); ++p) {
        const auto& d = pap.Items(p);
        const int tipo = static_cast<int>(d.tpDoc);
        const bool conhecido = tipo >= 0 && tipo < static_cast<int>(std::size(kTipoAnterior));
        mesma(conhecido ? kTipoAnterior[tipo] : "", cnpj, d.serie + "-" + std::to_string(d.nDoc));
      }
    }
    // A second pass over the same groups, so that an issuer's paper documents all come before its
    // electronic ones.
    for (int g = 0; g < emi.idDocAnt().Count(); ++g) {
      const auto& ele = emi.idDocAnt().Items(g).idDocAntEle();
      for (int p = 0; p < ele.Count(); ++p) {
        const auto& d = ele.Items(p);
        mesma("CT-E", fiscal::AgruparChaveAcesso(v3 ? d.chCTe : d.chave), "");
      }
    }
  }
  // Moving to the first row posts a row left open.
  cds.First();
}

}  // namespace reports
