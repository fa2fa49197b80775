// The workstation's main window: the data-entry tabs of one CT-e, the configuration tabs, the
// row of action buttons and the pages that show the web services' answers. It owns the CT-e
// component, its document printer and the mail component, linked and set as the window's
// design has them. Every control carries its name as object name, so the rest of the program
// (and the tests) reach it with Controle<T>("EdtNCT").
//
// Every event handler runs inside widgets::RunHandler. GUI thread only; needs a QApplication.
#pragma once

#include <QWidget>
#include <exception>
#include <initializer_list>
#include <memory>
#include <string>

#include "cte/ZefoCTe.h"
#include "dfe/ZefoMail.h"
#include "reports/ZefoCTeDACTeRL.h"

class QLabel;
class QPlainTextEdit;
class QTabWidget;
class QTextBrowser;

namespace widgets {
class TApplicationEvents;
struct FileDialogOptions;
}  // namespace widgets

namespace app {

class TDM1;

class TFrm_TrelmCTe : public QWidget {
 public:
  // Builds the window and its components with their design settings, then runs FormCreate.
  explicit TFrm_TrelmCTe(QWidget* parent = nullptr);
  ~TFrm_TrelmCTe() override;

  // The control of that name; nullptr when there is none or it is not a T.
  template <class T>
  T* Controle(const char* nome) const {
    return findChild<T*>(QString::fromLatin1(nome));
  }

  cte::TZefoCTe& ZefoCTe1() const { return *zefoCTe1_; }
  reports::TZefoCTeDACTeRL& ZefoCTeDACTeRL1() const { return *zefoCTeDACTeRL1_; }
  dfe::TZefoMail& ZefoMail1() const { return *zefoMail1_; }
  // The data module whose tables the grids show: app::DM1, which the main program creates after
  // the window; rtl::Exception while there is none.
  TDM1& DM() const;
  // Binds the grids and navigators to the data module's sources (to none while there is no
  // module). The window does it when it is made; the main program again once it has made the
  // data module.
  void LigarGrades();
  // The settings of the window's open and save dialogs.
  const widgets::FileDialogOptions& OpenDialog1() const { return *openDialog1_; }
  const widgets::FileDialogOptions& SaveDialog1() const { return *saveDialog1_; }

  // The "Configurações" page: "Aplicar e Salvar Configurações" writes every setting to the
  // file and applies the mail settings at once; the others wait for the next start.
  void BttnSalvarConfiguracoesClick();
  // Copies the "Email" page into ZefoMail1.
  void CarregarConfigEmail();
  // The buttons beside the certificate, logo and folder fields: they fill the edit only.
  void SBttnCaminhoCertClick();
  void SBttnGetCertClick();
  void SBttnLogoMarcaClick();
  void SBttnPathSalvarClick();

  void FormCreate();
  // The first time the window is shown: loads the last saved document ("UltmCTe.xml" of the
  // data root) into the form. A document that cannot be loaded shows its message and is
  // tried again at the next showing.
  void FormShow();

  // Fills document 0 of ZefoCTe1 (emptying the list first) from the data-entry tabs, the
  // issuer page and every row of the data module's tables; NumCTe is the document number.
  // Advances "ProximoNumero" of the settings file unless the operator typed the numeric
  // code. Raises the conversion errors of the form's texts and rtl::EAbort after a message
  // of its own (a missing issuer registration, a CPF/CNPJ of a wrong length); the document
  // stays as far as it was filled.
  void GerarCTe(const std::string& NumCTe);
  // Copies document 0 of ZefoCTe1 into the data-entry tabs and rewrites the tables from it;
  // what the document does not have is emptied (an absent party takes its "Sem ..." choice).
  // Raises the tables' errors, leaving what was written so far. A CT-e OS (model 67) is refused
  // with rtl::Exception before anything changes: the form has no place for its taker or service.
  void PreencherCamposComValoresDeZefoCTe1();
  void LerConfiguracoesIniciais();
  void AtualizarFormulario();
  // The Caps Lock labels from the key state; the lower label is recoloured and repainted only
  // when the state changed.
  void StatusCapsLock();
  // "Limpar campos": after two confirmations, empties the document collection, every table
  // of the data module and the data-entry page's and answer pages' edits, combos and memos.
  void BttnLimparCamposClick();

  // The field-state rules of the data-entry tabs (Regras.cpp). Each sets its fields from its own
  // control alone, so running one again changes nothing; the party rules also run each time
  // their tab is shown.
  void CmbBxTomadorChange();
  void CmbBxRemetenteChange();
  void CmbBxExpedidorChange();
  void CmbBxRecebedorChange();
  void CmbBxDestinatarioChange();
  void ChkBxTomIsentoClick();
  void ChkBxRemetIsentoClick();
  void ChkBxExpedIsentoClick();
  void ChkBxRecebIsentoClick();
  void ChkBxDestIsentoClick();
  void CmbBxIcmsCSTChange();
  void ChkBxInterestdPreencIcmsClick();
  void CmbBxPercentPartUfIniChange();
  void RdBttnTomadContribICMSClick();
  void RdBttnTomadNaoContribICMSClick();
  void RdBttnChvAcessCTeTomadClick();
  void RdBttnChvAcessNFeTomadClick();
  void RdBttnInfNFeCTeTomadClick();
  void CmbBxFinalEmisChange();
  void CmbBxModalChange();
  void CmbBxFormEmisChange();
  void CmbBxPrevDtChange();
  void CmbBxPrevHrChange();
  void ChkBxCodNumClick();
  void TbShtEmisTomadShow();
  void TbShtEmisRemetShow();
  void TbShtEmisExpedShow();
  void TbShtEmisRecebShow();
  void TbShtEmisDestShow();

  // The action buttons (Acoes.cpp). Each runs one operation of ZefoCTe1 and shows its outcome
  // through the dialogs of widgets::GetDialogs(); a Cancel in any box ends the action.
  // "Transmitir Atual": generates the document from the form and sends it.
  void BttnTransmitirAtualClick();
  // "Salvar XML": the generated, unsigned document to a chosen file and to "UltmCTe.xml".
  void BttnSalvarXMLClick();
  // "Importar XML": a CT-e file into the form.
  void BttnImportarXMLClick();
  void btnStatusServClick();
  void btnConsultarClick();
  void btnConsultarChaveClick();
  void btnConsultarReciboClick();
  void btnConsCadClick();
  void btnCancCTeClick();
  void btnInutilizarClick();
  void btnImprimirClick();
  // "Imprimir DACTe PDF".
  void Button1Click();
  void btnImprimirEventoClick();
  void btnImprimirInutClick();
  void btnEnviarEmailClick();
  void btnEnviarEventoEmailClick();
  void btnEnvEPECClick();

  // The search buttons (Pesquisas.cpp). "Pesquisar" of a party tab shows PesqCadPJPF for that
  // party; a "..." button shows PesqMunicipios and, only when it was closed by OK, writes the
  // chosen municipality's state code, name and code into the address it serves.
  void BttnTomPesqClick();
  void BttnRemetPesqClick();
  void BttnExpedPesqClick();
  void BttnRecebPesqClick();
  void BttnDestPesqClick();
  void BttnPesqEmisCTeClick();
  void BttnPesquisaCodMunClick();
  void BttnPesqTermPrestClick();
  void BttnPesqMuncTomClick();
  void BttnPesqMuncRemetClick();
  void BttnPesqMuncExpedClick();
  void BttnPesqMuncRecebClick();
  void BttnPesqMuncDestClick();
  void BttnPesqMuncEmitClick();

  // The mail events: the wait form FrmAguarde shows while a message is sent.
  void ZefoMail1BeforeMailProcess();
  void ZefoMail1MailProcess(dfe::TMailStatus aStatus);
  void ZefoMail1AfterMailProcess();
  void ZefoMail1MailException(const std::exception& E, bool& ThrowIt);

  // Writes the memo's lines to "temp.xml" of the program's folder (UTF-8), replacing it, and
  // shows that file in the browser page. Raises rtl::EInOutError when it cannot be written.
  void LoadXML(QPlainTextEdit* MyMemo, QTextBrowser* MyWebBrowser);
  // Appends one line to the log P_Arquivo of the program's folder: the date, " - ", the time,
  // ": " and the text (its line breaks as blanks). A missing log, or Resetar, starts it anew.
  // False on any failure, which shows nothing.
  bool SalvarLog(const std::string& P_Arquivo, const std::string& P_Texto, bool Resetar);

  // Whether the tables of the carried documents (invoices, electronic invoices, others) hold
  // a row.
  bool DocumentosInformados();

  // Shows the answer file "temp.xml" of the program's folder in the "XML Resposta" page
  // (a read-only text view stands in for a browser). A file past 16 MiB or unreadable shows
  // a line saying so instead.
  void MostrarRespostaXML();

  std::string VG_Mun_Codigo;
  std::string VG_Mun_Descricao;
  std::string VG_UF_Codigo;
  bool VG_Importar_XML_ApagarUltmInformacoes = false;
  bool VG_JaCarregouUltmCte = false;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // Reads "TrelmCte.ini" into the configuration page and applies it to the components.
  void LerArquivoDeConfiguracao();
  // An open dialog of the program's folder; on OK the edit `edit` takes the file chosen.
  bool EscolherArquivoDoPrograma(const char* titulo, const char* extensao, const char* filtro,
                                 const char* edit);
  void CriarComponentes();
  void CriarControles();
  QWidget* CriarEmissao();
  QWidget* CriarConfiguracoes();
  QWidget* CriarPainelInferior();
  // Binds the field-state rules and the date typing help to their controls' events.
  void LigarRegras();
  // Binds the action buttons and the mail events (Acoes.cpp).
  void LigarAcoes();
  // Runs the action of a button of the lower row unless another one is still running: the mail
  // events let the window repaint while a message goes out, and with it deliver the clicks made
  // meanwhile. An action started inside another would share its documents, its message and its
  // SMTP session; such a click is let go.
  void ExecutarAcao(void (TFrm_TrelmCTe::*acao)());
  // Binds the search buttons (Pesquisas.cpp).
  void LigarPesquisas();
  void PesquisarPessoa(const char* tipo);
  void PesquisarMunicipio(const char* uf, const char* municipio, const char* codigo);
  // The answer of a service into "Respostas" and "Retorno Completo WS", then LoadXML.
  void MostrarResposta(const std::string& RetWS, const std::string& RetornoWS);
  // LoadXML of "MemoResp" into the "XML" page. A service's work is done by then: an answer file
  // that cannot be written must not hide the rest of its outcome (the summary under "Dados",
  // the protocol boxes), so the page shows why, then the answer from memory.
  void MostrarNaPaginaXML();
  // Lines appended to "Dados".
  void AcrescentarDados(std::initializer_list<std::string> linhas);
  // The window's open dialog for a CT-e file: title, start folder; false on Cancel.
  bool EscolherCTe(const std::string& titulo, const std::string& pasta, std::string& arquivo);
  // The documents of ZefoCTe1 emptied and the file loaded, its XML kept as read.
  void CarregarCTe(const std::string& arquivo);
  // The window's open dialog for an event file; false on Cancel.
  bool EscolherEvento(std::string& arquivo);
  // The DACTE actions: the steps logged in `log`; with `pdf`, exported instead of printed.
  void ImprimirDACTeComLog(const std::string& log, bool pdf);

  std::unique_ptr<cte::TZefoCTe> zefoCTe1_;
  std::unique_ptr<reports::TZefoCTeDACTeRL> zefoCTeDACTeRL1_;
  std::unique_ptr<dfe::TZefoMail> zefoMail1_;
  std::unique_ptr<widgets::FileDialogOptions> openDialog1_;
  std::unique_ptr<widgets::FileDialogOptions> saveDialog1_;
  widgets::TApplicationEvents* appEvents1_ = nullptr;  // a child of the window
  bool acaoEmCurso_ = false;

  QLabel* lbelCapsLock1_ = nullptr;
  QLabel* lbelCapsLockTransmissao_ = nullptr;
  QWidget* tbShtEmisCTe_ = nullptr;
  QTabWidget* pageControl2_ = nullptr;
  QTextBrowser* wbResposta_ = nullptr;
};

// The window of the running program (set by the main program), as the other forms reach it.
inline TFrm_TrelmCTe* Frm_TrelmCTe = nullptr;

}  // namespace app
