/*
 * Runs one call to a SOAP web service as a fixed sequence of steps, leaving the service-specific
 * ones (address, service name, message, reading the answer) to subclasses. Executar drives it: the
 * message in DadosMsg is wrapped into EnvelopeSoap, sent by TransmitirDados, and the raw answer
 * lands in RetornoWS for TratarResposta. The steps share these strings as members, so their order
 * matters. The owner supplies the configuration, the SSL facade, logging, file saving and the
 * optional Integrador, which replaces the direct HTTP post when present.
 */
#include "dfe/DFeWebService.h"

#include "dfe/Configuracoes.h"
#include "dfe/ZefoDFe.h"
#include "dfe/ZefoIntegrador.h"
#include "fiscal/DFeException.h"
#include "fiscal/DFeUtil.h"
#include "fiscal/TextUtil.h"
#include "fiscal/TimeZone.h"
#include "fiscal/XmlText.h"
#include "platform/rtl/Base64.h"
#include "platform/rtl/Clock.h"
#include "platform/rtl/DateFormat.h"
#include "platform/rtl/Prompter.h"
#include "platform/rtl/Text.h"

namespace dfe {

// SoapVersion is the namespace prefix of the envelope tags, so it must match the prefix declared
// in SoapEnvelopeAtributtes; change both together. The owner is held by reference and must outlive
// this object. Clear already asks it for its Integrador during construction.
TDFeWebService::TDFeWebService(TZefoDFe& AOwner)
    : SoapVersion("soap12"),
      SoapEnvelopeAtributtes(
          "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
          "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
          "xmlns:soap12=\"http://www.w3.org/2003/05/soap-envelope\""),
      HeaderElement("nfeCabecMsg"),
      BodyElement("nfeDadosMsg"),
      FPDFeOwner(AOwner) {
  // The family's Clear runs at the start of every call (PrepararServico).
  TDFeWebService::Clear();
}

TDFeWebService::~TDFeWebService() = default;

TConfiguracoes& TDFeWebService::FPConfiguracoes() const {
  return FPDFeOwner.Configuracoes();
}

// Resets only the data of one call; the envelope settings made in the constructor stay.
void TDFeWebService::Clear() {
  DadosMsg.clear();
  RetornoWS.clear();
  RetWS.clear();
  Msg.clear();
  if (TZefoIntegrador* integrador = FPDFeOwner.Integrador()) integrador->Clear();
}

void TDFeWebService::NaoImplementado(const std::string& operacao) {
  LancarExcecao(operacao + " não implementado para: " + ClassName());
}

// Offers the message to the owner's log first. It is shown on screen only if that left tratado
// false, the caller passed Exibir and the configuration has Visualizar on.
void TDFeWebService::RegistrarLog(const std::string& AMsg, bool Exibir) {
  if (AMsg.empty()) return;
  bool tratado = false;
  FPDFeOwner.FazerLog(AMsg, tratado);
  if (!tratado && Exibir && FPConfiguracoes().WebServices().Visualizar)
    rtl::GetPrompter().MostrarMensagem(AMsg);
}

// May return instead of throwing, depending on the owner's GerarException, so code after a call to
// it must still leave a sensible result, as GravarPar does with its return.
void TDFeWebService::LancarExcecao(const std::string& AMsg, const std::exception* E) {
  FPDFeOwner.GerarException(AMsg, E);
}

void TDFeWebService::PrepararServico() {
  Clear();
  DefinirURL();
  if (URL.empty()) LancarExcecao("URL não definida para: " + ClassName());
  DefinirServicoEAction();
  if (Servico.empty()) LancarExcecao("Servico não definido para: " + ClassName());
  if (SoapAction.empty()) LancarExcecao("SoapAction não definido para: " + ClassName());
  // An asterisk is how a service declares that it has no SOAP action: it passes the emptiness
  // check above and is then sent as an empty string.
  if (SoapAction == "*") SoapAction.clear();
}

void TDFeWebService::DefinirServicoEAction() {
  Servico.clear();
  SoapAction.clear();
  NaoImplementado("DefinirServicoEAction");
}

void TDFeWebService::DefinirURL() {
  NaoImplementado("DefinirURL");
}

void TDFeWebService::DefinirDadosMsg() {
  DadosMsg.clear();
  NaoImplementado("DefinirDadosMsg");
}

// Must run before TransmitirPeloIntegrador, which adds the envelope to the parameters set here;
// clearing them in between would lose the version and the state code.
void TDFeWebService::PrepararIntegrador() {
  TZefoIntegrador* integrador = FPDFeOwner.Integrador();
  if (!integrador) return;
  integrador->Clear();
  integrador->Parametros().SetValues("versaoDados", VersaoServico);
  integrador->Parametros().SetValues("cUF",
                                     std::to_string(FPConfiguracoes().WebServices().UFCodigo()));
}

// With the default settings the nesting is soap12:Envelope, then soap12:Header with nfeCabecMsg,
// then soap12:Body with nfeDadosMsg. An empty HeaderElement drops the whole header. DadosMsg is
// inserted unescaped, so it must already be well-formed XML content.
void TDFeWebService::MontarEnvelopeSoap() {
  const std::string& p = SoapVersion;
  std::string e = "<" + p + ":Envelope " + SoapEnvelopeAtributtes + ">";
  if (!HeaderElement.empty()) {
    e += "<" + p + ":Header>";
    e += "<" + HeaderElement + " xmlns=\"" + Servico + "\">";
    e += MontarCabecalhoSoap();
    e += "</" + HeaderElement + ">";
    e += "</" + p + ":Header>";
  }
  e += "<" + p + ":Body>";
  e += "<" + BodyElement + " xmlns=\"" + Servico + "\">";
  e += DadosMsg;
  e += "</" + BodyElement + ">";
  e += "</" + p + ":Body>";
  e += "</" + p + ":Envelope>";
  EnvelopeSoap = std::move(e);
}

void TDFeWebService::GravarPar(const std::string& sufixo, const std::string& mensagem,
                               bool mensagemEhUTF8, const std::string& soap, bool soapEhUTF8) {
  if (sufixo.empty()) return;
  const std::string prefixo = MontarPrefixoArquivo();
  const std::string nome = prefixo + "-" + sufixo;
  // The suffix may come from an answer of the server: it must not lead out of the folder.
  if (nome.find_first_of("/\\") != std::string::npos || nome.find('\0') != std::string::npos) {
    LancarExcecao("Erro ao salvar.\r\nNome de arquivo inválido: " + nome);
    return;
  }
  if (FPConfiguracoes().Geral().Salvar)
    FPDFeOwner.Gravar(nome + ".xml", mensagem, "", mensagemEhUTF8);
  if (FPConfiguracoes().WebServices().Salvar)
    FPDFeOwner.Gravar(nome + "-soap.xml", soap, "", soapEhUTF8);
}

// Runs before TransmitirDados, so the saved envelope is the one from before its UTF-8 conversion.
void TDFeWebService::GravarEnvio() {
  GravarPar(ArqEnv, DadosMsg, fiscal::ContemAssinatura(DadosMsg), EnvelopeSoap,
            fiscal::ContemAssinatura(EnvelopeSoap));
}

void TDFeWebService::GravarResposta() {
  GravarPar(ArqResp, RetWS, true, RetornoWS, true);
}

void TDFeWebService::TransmitirDados() {
  RetWS.clear();
  RetornoWS.clear();
  TDFeSSL& ssl = FPDFeOwner.SSL();
  const TCertificadosConf& cert = FPConfiguracoes().Certificados();
  const bool temCertificado =
      !cert.NumeroSerie().empty() || !cert.DadosPFX().empty() || !cert.ArquivoPFX().empty();
  if (temCertificado && cert.VerificarValidade) {
    const rtl::TDateTime vencimento = ssl.CertDataVenc();
    // Some back ends keep the end of validity in UTC, others in local time: the clock is read
    // in the same one.
    rtl::TDateTime agora = rtl::Now();
    // The offset is in minutes and dates count in days: at UTC-3, -180 / 1440 is -0.125, and
    // subtracting it moves the clock three hours forward to UTC.
    if (ssl.CertDataVencEmUTC()) agora -= rtl::GetClock().CurrentUtcOffsetMinutes() / 1440.0;
    if (agora > vencimento)
      throw fiscal::EZefoDFeException("Data de Validade do Certificado já expirou: " +
                                      fiscal::DataParaTexto(vencimento));
  }
  // An envelope holding a signature goes out untouched, because altering signed content could
  // invalidate the signature.
  if ((MimeType.empty() || rtl::LowerCase(MimeType).find("xml") != std::string::npos) &&
      !fiscal::ContemAssinatura(EnvelopeSoap))
    EnvelopeSoap = fiscal::GarantirXMLUTF8(EnvelopeSoap);

  // On failure the OnTransmitError handler decides: retentar sends again, with no limit on
  // attempts here; tratado alone ends the loop with an empty RetornoWS, which TratarResposta must
  // then cope with; neither rethrows the original exception.
  bool retentar = false;
  do {
    retentar = false;
    bool tratado = false;
    try {
      if (TZefoIntegrador* integrador = FPDFeOwner.Integrador())
        RetornoWS = TransmitirPeloIntegrador(*integrador);
      else
        RetornoWS = ssl.Enviar(EnvelopeSoap, URL, SoapAction, MimeType);
    } catch (const std::exception&) {
      if (!FPDFeOwner.OnTransmitError) throw;
      FPDFeOwner.OnTransmitError(ssl.HTTPResultCode(), ssl.InternalErrorCode(), URL, EnvelopeSoap,
                                 SoapAction, retentar, tratado);
      if (!retentar && !tratado) throw;
      if (!retentar) RetornoWS.clear();
    }
  } while (retentar);
}

std::string TDFeWebService::TransmitirPeloIntegrador(TZefoIntegrador& integrador) {
  integrador.Parametros().SetValues("dados", rtl::CodificarBase64(EnvelopeSoap));
  integrador.Enviar(true);
  // The program's answer carries the service's own answer, in Base64, as its seventh field.
  if (integrador.Respostas().Count() < 7)
    throw fiscal::EZefoDFeException("Resposta do Integrador inválida");
  return rtl::DecodificarBase64(integrador.Respostas()[6]);
}

bool TDFeWebService::TratarResposta() {
  NaoImplementado("TratarResposta");
  return false;
}

std::string TDFeWebService::MontarUrlWsdl() {
  return FPDFeOwner.GetNameSpaceURI() + "/wsdl/";
}

// The signed text replaces DadosMsg; if signing throws, DadosMsg keeps its earlier value. The
// signer's message follows MsgErro on a new line, or stands alone when MsgErro is empty.
void TDFeWebService::AssinarDocumento(const std::string& ConteudoXML, const std::string& docElement,
                                      const std::string& infElement, const std::string& MsgErro,
                                      const std::string& SignatureNode,
                                      const std::string& SelectionNamespaces,
                                      const std::string& IdSignature) {
  try {
    DadosMsg = FPDFeOwner.SSL().Assinar(ConteudoXML, docElement, infElement, SignatureNode,
                                        SelectionNamespaces, IdSignature, "");
  } catch (const std::exception& e) {
    LancarExcecao(MsgErro + (MsgErro.empty() ? "" : "\r\n") + e.what());
  }
}

// A service that keeps a HeaderElement needs its own GerarVersaoDadosSoap, since the base one
// reports an error.
std::string TDFeWebService::MontarCabecalhoSoap() {
  return MontarUFSoap() + GerarVersaoDadosSoap();
}

std::string TDFeWebService::GerarVersaoDadosSoap() {
  NaoImplementado("GerarVersaoDadosSoap");
  return {};
}

std::string TDFeWebService::MontarUFSoap() {
  return "<cUF>" + std::to_string(FPConfiguracoes().WebServices().UFCodigo()) + "</cUF>";
}

// In this format nn stands for minutes, as mm is the month. The clock is read on each call, so the
// request and response files of one execution can carry different prefixes.
std::string TDFeWebService::MontarPrefixoArquivo() {
  return rtl::FormatDateTime("yyyymmddhhnnss", rtl::Now());
}

bool TDFeWebService::Executar() {
  RegistrarLog("Inicio " + ClassName(), false);
  PrepararServico();
  bool resultado = false;
  // The outer try makes EncerrarServico run whether the steps below succeed or throw.
  // PrepararServico stays outside it, so a failure there leaves without that call.
  try {
    DefinirDadosMsg();
    if (FPDFeOwner.Integrador()) PrepararIntegrador();
    MontarEnvelopeSoap();
    GravarEnvio();
    // Only failures from sending onwards get the service's own error text; those from building or
    // saving the request pass through unchanged.
    try {
      TransmitirDados();
      resultado = TratarResposta();
      RegistrarLog(MontarTextoLog(), true);
      GravarResposta();
    } catch (const std::exception& e) {
      // Logging or saving the response can fail after TratarResposta returned true, so the result
      // is reset. It is what the caller receives if LancarExcecao returns.
      resultado = false;
      const std::string texto = MontarTextoErro(e);
      // When the log handler takes the failure, callers that report Msg report this text.
      Msg = (texto.empty() ? std::string() : texto + "\r\n") + e.what();
      LancarExcecao(texto, &e);
    }
  } catch (...) {
    EncerrarServico();
    throw;
  }
  EncerrarServico();
  return resultado;
}

// Besides filling Opcoes, this copies the configured time zone into fiscal::ConfFusoHorario(),
// which lies outside both this object and Opcoes.
void TDFeWebService::AplicarOpcoesGerador(fiscal::TGeradorOpcoes& Opcoes) const {
  const TGeralConf& geral = FPConfiguracoes().Geral();
  Opcoes.FormatoAlerta = geral.FormatoAlerta();
  Opcoes.RetirarAcentos = geral.RetirarAcentos;
  Opcoes.RetirarEspacos = geral.RetirarEspacos;
  Opcoes.IdentarXML = geral.IdentarXML;
  Opcoes.QuebraLinha = FPConfiguracoes().WebServices().QuebradeLinha;
  fiscal::ConfFusoHorario().Assign(FPConfiguracoes().WebServices().TimeZoneConf());
}

}  // namespace dfe
