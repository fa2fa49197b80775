// Base of the fiscal-document components: owns the configuration, the security facade, the list
// of schema files and the service-address table; links (without owning) a mail component and a
// file-exchange component; saves XML files, finds schema files, looks up service addresses and
// reports log lines and errors in one way.
//
// Built in two phases so the family's overrides are the ones used: construct, then
// Inicializar(); CriarComponente does both. Not thread-safe: a component and what it owns live
// on the thread that created it.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "dfe/Configuracoes.h"
#include "dfe/DFeSSL.h"
#include "fiscal/Component.h"
#include "fiscal/FiscalEnums.h"
#include "platform/rtl/ComponentLink.h"
#include "platform/rtl/IniFile.h"
#include "platform/rtl/StringList.h"

namespace dfe {

class TZefoMail;
class TZefoIntegrador;

// A log line; the handler sets Tratado to take care of it (an error then raises nothing).
using TZefoGravarLog = std::function<void(const std::string& ALogLine, bool& Tratado)>;
// A failed post; the handler sets Retentar to post again or Tratado to go on without an answer.
using TZefoDFeOnTransmitError = std::function<void(
    int HttpError, int InternalError, const std::string& URL, const std::string& DadosEnviados,
    const std::string& SoapAction, bool& Retentar, bool& Tratado)>;

class TZefoDFe : public fiscal::TZefoComponent {
 public:
  TZefoDFe();
  ~TZefoDFe() override;

  // Second phase: creates the configuration through InstanciarConfiguracoes and hands its
  // values to the facade.
  virtual void Inicializar();

  TConfiguracoes& Configuracoes() const { return *configuracoes_; }
  // Takes ownership; the former configuration is freed.
  void SetConfiguracoes(std::unique_ptr<TConfiguracoes> value);
  TDFeSSL& SSL() const { return *ssl_; }

  // Linked components, cleared when they are destroyed. The setters take the linked class
  // (complete where they are called).
  TZefoMail* MAIL() const { return mail_.Get(); }
  template <class M = TZefoMail>
  void SetMAIL(M* value) {
    mail_.Set(value);
  }
  TZefoIntegrador* Integrador() const { return integrador_.Get(); }
  template <class I = TZefoIntegrador>
  void SetIntegrador(I* value) {
    integrador_.Set(value);
  }

  TZefoGravarLog OnGerarLog;
  TZefoDFeOnTransmitError OnTransmitError;
  std::function<void()> OnStatusChange;
  // Kept in the facade.
  const TDFeSSLAntesDeAssinar& OnAntesDeAssinar() const { return ssl_->AntesDeAssinar; }
  void SetOnAntesDeAssinar(TDFeSSLAntesDeAssinar value) { ssl_->AntesDeAssinar = std::move(value); }

  virtual std::string ClassName() const { return "TZefoDFe"; }
  virtual std::string About() const { return "ZefoDFe Ver: 0.1.0a"; }
  // The family's model name ("CTe") and namespace; empty in the base.
  virtual std::string GetNomeModeloDFe() const { return {}; }
  virtual std::string GetNameSpaceURI() const { return {}; }
  // The schema of a service's request; empty in the base.
  virtual std::string NomeServicoToNomeSchema(const std::string& NomeServico) const;

  // Mails through the linked mail component; raises fiscal::EZefoDFeException without one.
  // Absent lists and stream are null. The mail component is cleared first; sPara may hold
  // several addresses; the message's lines become the HTML body and, without their tags, the
  // plain one; the stream is attached as NomeArq, then the files of Anexos. Sent with the mail
  // component's own threading setting; its failures pass through as it raises them.
  virtual void EnviarEmail(const std::string& sPara, const std::string& sAssunto,
                           const rtl::TStringList* sMensagem = nullptr,
                           const rtl::TStringList* sCC = nullptr,
                           const rtl::TStringList* Anexos = nullptr,
                           std::istream* StreamNFe = nullptr, const std::string& NomeArq = "",
                           const rtl::TStringList* sReplyTo = nullptr);

  // Saves an XML text as UTF-8 (declaration added when it lacks one) into the folder of
  // NomeArquivo, else aPath, else PathSalvar; the folder is created. A failure goes to
  // GerarException ("Erro ao salvar."): raises unless the log handler takes it, then false.
  bool Gravar(const std::string& NomeArquivo, const std::string& ConteudoXML,
              const std::string& aPath = "", bool ConteudoEhUTF8 = false);

  // Finds the schema file of a name and version in PathSchemas, letter case ignored: the exact
  // version, else the newest one not above it (Versao becomes that version, 0 when none).
  // ArqSchema is PathSchemas plus the name as spelled on disk, or empty. The folder is listed
  // once per component; raises when it holds no .xsd file.
  void AchaArquivoSchema(const std::string& NomeSchema, double& Versao, std::string& ArqSchema);

  // Hands a log line to OnGerarLog; Tratado says whether the handler took it.
  void FazerLog(const std::string& Msg, bool& Tratado);
  // Logs "ERRO: " and the text (Msg, then CR LF and E's message when given), then raises
  // fiscal::EZefoDFeException with the text unless the handler took it.
  void GerarException(const std::string& Msg, const std::exception* E = nullptr);

  // Service-address table. Loads it once (from Params, else the file IniServicos, else the
  // built-in resource); with false, copies Params into the table again.
  virtual void CarregarTabelaServicos(bool SomenteSeNaoCarregada = true);
  // One section: the URL of the service for the version asked in Versao, or of the newest
  // version not above it; Versao becomes the version used (0: the key without version).
  void LerServicoChaveDeParams(const std::string& NomeSessao, const std::string& NomeServico,
                               double& Versao, std::string& URL);
  void LerDeParams(const std::string& NomeSessao, const std::string& NomeServico, double& Versao,
                   std::string& URL);
  // Section ModeloDFe_UF_P|H, following "Usar" redirections; raises
  // fiscal::EZefoDFeException when no URL is found, a section is missing or the redirections
  // go round in a circle.
  void LerServicoDeParams(const std::string& ModeloDFe, const std::string& UF,
                          fiscal::TpcnTipoAmbiente TipoAmbiente, const std::string& NomeServico,
                          double& Versao, std::string& URL, std::string& Servico,
                          std::string& SoapAction);
  void LerServicoDeParams(const std::string& ModeloDFe, const std::string& UF,
                          fiscal::TpcnTipoAmbiente TipoAmbiente, const std::string& NomeServico,
                          double& Versao, std::string& URL);
  virtual double LerVersaoDeParams(const std::string& ModeloDFe, const std::string& UF,
                                   fiscal::TpcnTipoAmbiente TipoAmbiente,
                                   const std::string& NomeServico, double VersaoBase);
  virtual std::string LerURLDeParams(const std::string& ModeloDFe, const std::string& UF,
                                     fiscal::TpcnTipoAmbiente TipoAmbiente,
                                     const std::string& NomeServico, double VersaoBase);

 protected:
  // The family's configuration class.
  virtual std::unique_ptr<TConfiguracoes> InstanciarConfiguracoes();

  // A file already read, attached under its name.
  struct TAnexoLido {
    std::string Nome;
    std::string Bytes;
  };
  // EnviarEmail's mail, with the files already read attached after those of Anexos.
  void EnviarEmailComAnexosLidos(const std::string& sPara, const std::string& sAssunto,
                                 const rtl::TStringList* sMensagem, const rtl::TStringList* sCC,
                                 const rtl::TStringList* Anexos, std::istream* StreamNFe,
                                 const std::string& NomeArq, const rtl::TStringList* sReplyTo,
                                 const std::vector<TAnexoLido>& Lidos);

 private:
  std::unique_ptr<TDFeSSL> ssl_;
  std::unique_ptr<TConfiguracoes> configuracoes_;
  rtl::TLink<TZefoMail> mail_;
  rtl::TLink<TZefoIntegrador> integrador_;
  rtl::TStringList schemas_;
  rtl::TMemIniFile iniServicos_;
  bool tabelaCarregada_ = false;
};

// Constructs a component of the family's class T and runs its second phase.
template <class T, class... A>
std::unique_ptr<T> CriarComponente(A&&... args) {
  auto c = std::make_unique<T>(std::forward<A>(args)...);
  c->Inicializar();
  return c;
}

}  // namespace dfe
