// The CT-e component: the document collection, the CT-e configuration, the links to a document
// printer and a mail component, the service-address and schema look-ups of the CT-e, the
// contingency key of the DACTE and the component's status.
//
// Built in two phases like its base: dfe::CriarComponente<TZefoCTe>(). Not thread-safe: the
// component and what it owns live on the thread that created them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "cte/ConfiguracoesCTe.h"
#include "dfe/ZefoDFe.h"
#include "fiscal/CTe.h"
#include "fiscal/CTeEnums.h"
#include "fiscal/DFeException.h"
#include "platform/rtl/ComponentLink.h"

namespace cte {

class TConhecimentos;
class TWebServices;
class TinutCTe;
class TEventoCTe;
class TRetDistDFeInt;
class TZefoCTe;

class EZefoCTeException : public fiscal::EZefoDFeException {
 public:
  using fiscal::EZefoDFeException::EZefoDFeException;
};

// The printer contract: a concrete printer overrides the six operations. A null document means
// every document (or the event, or the inutilização) of the linked component. It owns nothing:
// the linked component is a plain link, cleared when that component is destroyed.
class TZefoCTeDACTEClass : public fiscal::TZefoComponent {
 public:
  TZefoCTeDACTEClass() = default;
  ~TZefoCTeDACTEClass() override = default;

  // Each raises rtl::Exception "Imprimir" or "ImprimirPDF" here.
  virtual void ImprimirDACTE(fiscal::TCTe* CTE);
  virtual void ImprimirDACTEPDF(fiscal::TCTe* CTE);
  virtual void ImprimirEVENTO(fiscal::TCTe* CTE);
  virtual void ImprimirEVENTOPDF(fiscal::TCTe* CTE);
  virtual void ImprimirINUTILIZACAO(fiscal::TCTe* CTE);
  virtual void ImprimirINUTILIZACAOPDF(fiscal::TCTe* CTE);

  // The other end of TZefoCTe::DACTE; setting either end sets both and releases old partners.
  // A component that is not a TZefoCTe is refused with rtl::Exception "DACTE deve ser do tipo
  // TZefoCTE" and the link stays as it was.
  TZefoCTe* ZefoCTE() const { return zefoCTE_.Get(); }
  void SetZefoCTE(fiscal::TZefoComponent* value);

  // Folder of the exported PDF files, always ending with a separator: the stored folder
  // trimmed, or the executable's folder plus "pdf" when blank; with UsarSeparadorPathPDF and a
  // loaded document of the linked component, the sub-folders of its file configuration for the
  // first document are added and created (rtl::EInOutError when that fails).
  std::string PathPDF() const;
  // Stored trimmed, with a separator appended unless empty.
  void SetPathPDF(const std::string& value);

  std::string Logo;  // a file name or the image bytes themselves
  std::string Sistema;
  std::string Usuario;
  bool UsarSeparadorPathPDF = false;
  std::string Impressora;  // empty keeps the printer chosen before
  bool ImprimirHoraSaida = false;
  std::string ImprimirHoraSaida_Hora;
  bool MostrarPreview = true;
  bool MostrarStatus = true;
  fiscal::TpcnTipoImpressao TipoDACTE = fiscal::tiSemGeracao;
  fiscal::TpcnTamanhoPapel TamanhoPapel = fiscal::tpA4;
  int NumCopias = 1;
  bool ExpandirLogoMarca = false;
  std::string Fax;
  std::string Site;
  std::string Email;
  std::string ProtocoloCTE;
  // Centimetres.
  double MargemInferior = 0.8;
  double MargemSuperior = 0.8;
  double MargemEsquerda = 0.6;
  double MargemDireita = 0.51;
  bool CTeCancelada = false;
  bool ExibirResumoCanhoto = false;
  bool EPECEnviado = false;
  fiscal::TPosRecibo PosCanhoto = fiscal::prCabecalho;
  bool ImprimirDescPorc = false;

 private:
  std::string pathPDF_;
  rtl::TLink<TZefoCTe> zefoCTE_;
};

class TZefoCTe : public dfe::TZefoDFe {
 public:
  TZefoCTe();
  ~TZefoCTe() override;
  void Inicializar() override;

  TConfiguracoesCTe& Configuracoes() const {
    return static_cast<TConfiguracoesCTe&>(dfe::TZefoDFe::Configuracoes());
  }
  TConhecimentos& Conhecimentos() const { return *conhecimentos_; }
  // The service objects, made after the documents.
  TWebServices& WebServices() const { return *webServices_; }

  // The event batch that EnviarEvento completes and sends; the event printer reads it.
  TEventoCTe& EventoCTe() const { return *eventoCTe_; }
  // Completes the events (sequence, environment, key, author and protocol from the loaded
  // documents) and sends them, each as a request of its own. Reports through GerarException an
  // empty batch, more than 20 events, a justification of a length the authority refuses
  // (before anything is consulted, signed or sent), a key without a loaded document and a
  // refused event;
  // returns the service's flag (false after a report the log handler took). An event refused
  // as a duplicate whose registration the consultation shows is adopted as registered.
  bool EnviarEvento(int32_t idLote);
  // Cancels every loaded document: each is consulted for its protocol, then one cancellation
  // event is sent for it. A justification of a length the authority refuses is reported through
  // GerarException before anything is consulted or sent (false when the log handler takes it).
  // Raises rtl::Exception with the consultation's or the event answer's text on a failure (the
  // failure's own text when the answer gave none); false after a report the log handler took; true
  // otherwise.
  bool Cancelamento(const std::string& AJustificativa, int32_t ALote);

  // The inutilização message: filled by callers, read by the inutilização report.
  TinutCTe& InutCTe() const { return *inutCTe_; }
  // The answer of the last distribution query made through this component.
  TRetDistDFeInt& RetDistDFeInt() const { return *retDistDFeInt_; }

  // Voids the numbers of the configured model through WebServices().Inutiliza; raises on any
  // failure. True when the authority voided the range; false after a failure the log handler
  // took.
  bool Inutilizar(const std::string& CNPJ, const std::string& AJustificativa, int32_t Ano,
                  int32_t Serie, int32_t NumeroInicial, int32_t NumeroFinal);
  // The distribution service asked for everything after AultNSU, or for one NSU. A false
  // answer is reported through GerarException; the service's flag is returned.
  bool DistribuicaoDFePorUltNSU(int32_t AcUFAutor, const std::string& ACNPJCPF,
                                const std::string& AultNSU);
  bool DistribuicaoDFePorNSU(int32_t AcUFAutor, const std::string& ACNPJCPF,
                             const std::string& ANSU);

  // The linked printer; cleared when that printer is destroyed.
  TZefoCTeDACTEClass* DACTE() const { return dacte_.Get(); }
  void SetDACTE(TZefoCTeDACTEClass* value);

  fiscal::TStatusZefoCTe Status() const { return status_; }
  // Fires OnStatusChange only when the value changes.
  void SetStatus(fiscal::TStatusZefoCTe stNewStatus);

  std::string ClassName() const override { return "TZefoCTe"; }
  std::string About() const override { return "ZefoCTe Ver: 2.0.0a"; }
  // "CTe" or "CTeOS", by the configured model.
  std::string GetNomeModeloDFe() const override;
  std::string GetNameSpaceURI() const override;
  std::string NomeServicoToNomeSchema(const std::string& NomeServico) const override;
  // Status stCTeEmail for the length of the mail, stCTeIdle afterwards also when it raises.
  void EnviarEmail(const std::string& sPara, const std::string& sAssunto,
                   const rtl::TStringList* sMensagem = nullptr,
                   const rtl::TStringList* sCC = nullptr, const rtl::TStringList* Anexos = nullptr,
                   std::istream* StreamCTe = nullptr, const std::string& NomeArq = "",
                   const rtl::TStringList* sReplyTo = nullptr) override;
  // EnviarEmail with the PDF the printer has just exported attached after the given
  // attachments. The PDF is opened once and not through a link: the folder of the PDFs may be
  // shared, and a link put under its name is refused (rtl::EInOutError, nothing is sent)
  // instead of mailing the file it names.
  void EnviarEmailComPDF(const std::string& sPara, const std::string& sAssunto,
                         const rtl::TStringList* sMensagem, const rtl::TStringList* sCC,
                         const rtl::TStringList* Anexos, std::istream* StreamCTe,
                         const std::string& NomeArq, const rtl::TStringList* sReplyTo,
                         const std::string& ArquivoPDF);
  // EnviarEmailComPDF with the PDF that `imprimir` writes under ArquivoPDF for this send. When
  // it writes none (a report cancelled by its handler leaves an earlier file of the name as it
  // was), EZefoCTeException is raised and nothing is sent: an earlier print, maybe of an older
  // state of the document, never goes in its place.
  void EnviarEmailComPDFImpresso(const std::string& sPara, const std::string& sAssunto,
                                 const rtl::TStringList* sMensagem, const rtl::TStringList* sCC,
                                 const rtl::TStringList* Anexos, std::istream* StreamCTe,
                                 const std::string& NomeArq, const rtl::TStringList* sReplyTo,
                                 const std::string& ArquivoPDF,
                                 const std::function<void()>& imprimir);
  // Exports the event PDFs through the linked printer and mails the first event's PDF (named
  // by its Id's digits in the printer's PDF folder) after the given attachments. Raises
  // EZefoCTeException without a printer and the list index error without an event.
  void EnviarEmailEvento(const std::string& sPara, const std::string& sAssunto,
                         const rtl::TStringList* sMensagem = nullptr,
                         const rtl::TStringList* sCC = nullptr,
                         const rtl::TStringList* Anexos = nullptr,
                         const rtl::TStringList* sReplyTo = nullptr);

  // Sends every loaded document in one batch: refuses an empty batch or one of more than 50
  // documents (through GerarException) and a batch number that is not 1 to 15 digits
  // (EZefoCTeException), then signs and validates them all before anything is sent; a CT-e OS
  // goes alone and is answered at once, a batch is polled until processed. With Imprimir and a
  // linked printer, the confirmed documents are printed. True; failures raise, and a report the
  // log handler takes returns false before anything is signed or sent. A document the
  // authority refuses as a duplicate of itself (its earlier answer lost) takes the authority's
  // protocol through the consultation when the digests agree.
  bool Enviar(const std::string& ALote, bool Imprimir = true);
  bool Enviar(int32_t ALote, bool Imprimir = true) {
    return Enviar(std::to_string(ALote), Imprimir);
  }

  // The situation of one key (the document collection emptied first) or of every loaded
  // document, through WebServices().Consulta(); the answers stay there. True whatever the
  // authority answers; a call without a readable answer raises, or returns false when the log
  // handler takes it. Without documents and key, reports "ERRO: Nenhum CT-e ou Chave
  // Informada!" through GerarException (false when taken); an invalid key raises.
  bool Consultar(const std::string& AChave = "");

  static bool cStatConfirmado(int AValue);
  static bool cStatProcessado(int AValue);
  static bool cStatCancelado(int AValue);

  // Address and version of a service: the section's state part follows the emission form
  // (contingency sections), Versao starts at the configured layout version and may be lowered
  // to the newest one the table has. Raises what the base look-up raises.
  using dfe::TZefoDFe::LerServicoDeParams;
  using dfe::TZefoDFe::LerVersaoDeParams;
  void LerServicoDeParams(fiscal::TLayOutCTe LayOutServico, double& Versao, std::string& URL);
  // Always the configured state's section; "3.00" style.
  std::string LerVersaoDeParams(fiscal::TLayOutCTe LayOutServico);

  fiscal::TSchemaCTe IdentificaSchema(const std::string& AXML) const;
  fiscal::TSchemaCTe IdentificaSchemaModal(const std::string& AXML) const;
  fiscal::TSchemaCTe IdentificaSchemaEvento(const std::string& AXML) const;
  // The file AchaArquivoSchema finds for the layout's request schema; empty without a schema.
  std::string GerarNomeArqSchema(fiscal::TLayOutCTe ALayOut, double VersaoServico);
  // Formed without looking at the folder; empty for version 0.
  std::string GerarNomeArqSchemaModal(const std::string& AXML, double VersaoServico) const;
  std::string GerarNomeArqSchemaEvento(fiscal::TSchemaCTe ASchemaEventoCTe,
                                       double VersaoServico) const;

  // The 36-digit key printed on the DACTE in contingency.
  // Reads the document only, so the printed forms call it without a component.
  static std::string GerarChaveContingencia(const fiscal::TCTe& FCTe);

  // Raise EZefoCTeException "Componente DACTE não associado." without a printer.
  void ImprimirEvento();
  void ImprimirEventoPDF();
  void ImprimirInutilizacao();
  void ImprimirInutilizacaoPDF();
  // The linked printer, or EZefoCTeException "Componente DACTE não associado.".
  TZefoCTeDACTEClass& ExigirDACTE() const;

 protected:
  std::unique_ptr<dfe::TConfiguracoes> InstanciarConfiguracoes() override;

 private:
  std::unique_ptr<TConhecimentos> conhecimentos_;
  std::unique_ptr<TWebServices> webServices_;
  std::unique_ptr<TEventoCTe> eventoCTe_;
  std::unique_ptr<TinutCTe> inutCTe_;
  std::unique_ptr<TRetDistDFeInt> retDistDFeInt_;
  rtl::TLink<TZefoCTeDACTEClass> dacte_;
  fiscal::TStatusZefoCTe status_ = fiscal::stCTeIdle;
};

}  // namespace cte
