// The CT-e web services: the base every CT-e service derives from (the CT-e SOAP header, the
// service address through the CT-e component, the component's status while a call runs), the
// one table of the ten services' fixed settings, and the set of service objects that a CT-e
// component owns.
//
// Service objects are built in two phases (construct, then Inicializar); CriarServico does both.
// Not thread-safe: a service object serves one call at a time on its component's thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "dfe/DFeWebService.h"
#include "fiscal/CTeEnums.h"
#include "platform/rtl/DateTime.h"

namespace cte {

class TConfiguracoesCTe;
class TZefoCTe;
class TCTeStatusServico;
class TCTeConsulta;
class TCTeRecepcao;
class TCTeRetRecepcao;
class TCTeRecibo;
class TCTeInutilizacao;
class TCTeConsultaCadastro;
class TDistribuicaoDFe;
class TCTeEnvioWebService;
class TCTeEnvEvento;

// The services of the CT-e, one row each in ServicoCTe's table. The CT-e OS reception is a row
// of its own: it differs in layout, answer suffix and action.
enum class TServicoCTe {
  StatusServico,
  Recepcao,
  RecepcaoOS,
  RetRecepcao,
  Recibo,
  Consulta,
  Inutilizacao,
  ConsultaCadastro,
  EnvEvento,
  DistribuicaoDFe,
  EnvioWebService
};

// What names the file prefix of a service's saved request and answer.
enum class TPrefixoServico { DataHora, Lote, LoteOuRecibo, Recibo, Chave, IdInutilizacao, IdLote };

// Fixed settings of one service. Texts are literals (never null; empty means none). Servico is
// the CT-e namespace's "/wsdl/" address followed by NomeServico, SoapAction Servico followed by
// Acao, unless the service names its own (the registry, the generic sender).
struct TServicoCTeInfo {
  fiscal::TStatusZefoCTe Status;
  fiscal::TLayOutCTe Layout;
  const char* ArqEnv;
  const char* ArqResp;
  const char* NomeServico;
  const char* Acao;
  // The SOAP answer's elements whose content is the answer message: the first one present and
  // not empty, in this order; unused places are null.
  using TElementos = std::array<const char*, 4>;
  TElementos ElementosResposta;
  TPrefixoServico Prefixo;
  // The success rule on the answer's status code; the services add what is not a code (the
  // receipt poll's confirmed document, the generic sender's "always").
  bool (*Sucesso)(int cStat);
};

const TServicoCTeInfo& ServicoCTe(TServicoCTe servico);

// Helpers of the CT-e messages and services.
// The trimmed content of the first element of the local name of `nome` ("soap:Body" names Body)
// that holds text, under any prefix or none, closed by the end tag of the same prefix; empty when
// there is none. The answer is the server's: nothing of it is trusted.
std::string ConteudoSobQualquerPrefixo(std::string_view xml, std::string_view nome);
// "DD/MM/YYYY hh:nn:ss"; empty for no date (0). Used by the log summaries.
std::string DataHoraOuVazio(rtl::TDateTime valor);
// The whole file as bytes; raises rtl::EInOutError when it cannot be read or holds more than
// xml::kTamanhoMaximoXml bytes, naming it.
std::string LerArquivoMensagem(const std::string& CaminhoArquivo);

class TCTeWebService : public dfe::TDFeWebService {
 public:
  explicit TCTeWebService(TZefoCTe& AOwner);
  ~TCTeWebService() override;

  // Second phase: the service's own Clear runs before the configuration is linked, then the
  // link, the default layout and the CT-e header and body element names are set.
  virtual void Inicializar();

  std::string ClassName() const override { return "TCTeWebService"; }
  // Empties the call's texts, sets Status to idle and switches on the client certificate of
  // the owner's facade; each service then sets its own settings and outputs.
  void Clear() override;

  // The status that a running call reports to the component.
  fiscal::TStatusZefoCTe Status = fiscal::stCTeIdle;
  // Which service of the service-address table the call addresses.
  fiscal::TLayOutCTe Layout = fiscal::LayCTeStatusServico;

  // For the answer's reader: raises as SepararResultado, saying the answer lacks `raiz`, unless
  // the reader found and read it (`lida`).
  void ExigirMensagem(bool lida, const std::string& raiz);

 protected:
  // The common preparation, then the component's status set to Status. A preparation failure
  // raises before the status changes.
  void PrepararServico() override;
  // The address and version of Layout through the component; VersaoServico as "0.00".
  void DefinirURL() override;
  std::string GerarVersaoDadosSoap() override;
  // Back to idle; runs at the end of every call that passed its preparation.
  void EncerrarServico() override;

  // Status, Layout, ArqEnv and ArqResp of the service's row.
  void AplicarServico(TServicoCTe servico);
  // Servico and SoapAction of the service's row.
  void DefinirServicoEActionDe(TServicoCTe servico);
  // The answer message: the trimmed content of the row's first filled answer element in
  // RetornoWS; empty when none is there.
  std::string SepararResposta(TServicoCTe servico) const;
  // SepararResposta, raising fiscal::EZefoDFeException with what is wrong with the answer
  // (empty, not XML, a SOAP fault, the element missing or empty, and the HTTP status) when it
  // gives no message. Executar's failure handling names the service before that text, in what
  // it raises and in Msg.
  std::string SepararResultado(TServicoCTe servico);
  // Raises fiscal::EZefoDFeException with the answer's defect, named as SepararResultado's.
  [[noreturn]] static void FalharResposta(const std::string& defeito);
  // "WebService <service name>:" of the row last applied (AplicarServico), so that a failed
  // call names its service; empty before the first.
  std::string MontarTextoErro(const std::exception&) override;

  // The section of the service-address table for a document of state cUF: the contingency
  // section of the configured emission form (SVC-RS, SVC-SP), else the state's own.
  std::string SecaoPorEmissao(int cUF) const;

  // The CT-e configuration once the service is linked; null while the base constructor and the
  // first Clear run. Always the owner's current configuration.
  TConfiguracoesCTe* ConfiguracoesCTe() const;
  TZefoCTe& FPZefoCTe;

 private:
  // The compound operations report a failed step through the step's own service.
  friend class TWebServices;

  bool configuracaoLigada_ = false;
  // The row of the last AplicarServico.
  std::optional<TServicoCTe> servicoAplicado_;
};

// Constructs a service of class S and runs its second phase.
template <class S, class... A>
std::unique_ptr<S> CriarServico(TZefoCTe& owner, A&&... args) {
  auto s = std::make_unique<S>(owner, std::forward<A>(args)...);
  s->Inicializar();
  return s;
}

// The service objects of one CT-e component; it owns them and frees them with itself.
class TWebServices {
 public:
  explicit TWebServices(TZefoCTe& AOwner);
  ~TWebServices();
  TWebServices(const TWebServices&) = delete;
  TWebServices& operator=(const TWebServices&) = delete;

  TZefoCTe& ZefoCTe() const { return zefoCTe_; }
  TCTeStatusServico& StatusServico() const { return *statusServico_; }
  TCTeRecepcao& Enviar() const { return *enviar_; }
  TCTeRetRecepcao& Retorno() const { return *retorno_; }
  TCTeRecibo& Recibo() const { return *recibo_; }
  TCTeConsulta& Consulta() const { return *consulta_; }
  TCTeInutilizacao& Inutilizacao() const { return *inutilizacao_; }
  TCTeConsultaCadastro& ConsultaCadastro() const { return *consultaCadastro_; }
  TDistribuicaoDFe& DistribuicaoDFe() const { return *distribuicaoDFe_; }
  TCTeEnvioWebService& EnvioWebService() const { return *envioWebService_; }
  TCTeEnvEvento& EnvEvento() const { return *envEvento_; }

  // Voids the numbers NumeroInicial to NumeroFinal of a model and series. Raises
  // EZefoCTeException "CNPJ: <digits>, inválido." before any call when the CNPJ's digits are
  // not a valid CNPJ; a refused justification or a false answer goes to LancarExcecao.
  void Inutiliza(const std::string& CNPJ, const std::string& AJustificativa, int32_t Ano,
                 int32_t Modelo, int32_t Serie, int32_t NumeroInicial, int32_t NumeroFinal);

  // Sends the loaded documents as batch ALote and polls their receipt; a failed step is
  // reported through its service's LancarExcecao (raises unless the log handler takes it).
  // True otherwise.
  bool Envia(const std::string& ALote);
  bool Envia(int32_t ALote) { return Envia(std::to_string(ALote)); }
  // Sends the one loaded CT-e OS, answered at once with its protocol.
  bool EnviaOS(const std::string& ALote);
  bool EnviaOS(int32_t ALote) { return EnviaOS(std::to_string(ALote)); }

 private:
  TZefoCTe& zefoCTe_;
  std::unique_ptr<TCTeStatusServico> statusServico_;
  std::unique_ptr<TCTeRecepcao> enviar_;
  std::unique_ptr<TCTeRetRecepcao> retorno_;
  std::unique_ptr<TCTeRecibo> recibo_;
  std::unique_ptr<TCTeConsulta> consulta_;
  std::unique_ptr<TCTeInutilizacao> inutilizacao_;
  std::unique_ptr<TCTeConsultaCadastro> consultaCadastro_;
  std::unique_ptr<TDistribuicaoDFe> distribuicaoDFe_;
  std::unique_ptr<TCTeEnvioWebService> envioWebService_;
  std::unique_ptr<TCTeEnvEvento> envEvento_;
};

}  // namespace cte
