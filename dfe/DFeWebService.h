// Template of a tax-authority web-service call: Executar runs a fixed sequence of virtual steps
// (address, message, SOAP 1.2 envelope, saving, posting through the owner's facade, reading the
// answer); a document family derives one class per service and overrides the steps it needs.
// A service object serves one call at a time on its owner's thread.
#pragma once

#include <exception>
#include <string>

#include "fiscal/Gerador.h"

namespace dfe {

class TConfiguracoes;
class TZefoDFe;
class TZefoIntegrador;

class TDFeWebService {
 public:
  explicit TDFeWebService(TZefoDFe& AOwner);
  virtual ~TDFeWebService();
  TDFeWebService(const TDFeWebService&) = delete;
  TDFeWebService& operator=(const TDFeWebService&) = delete;

  virtual std::string ClassName() const { return "TDFeWebService"; }

  // Empties the message and the answer and clears the owner's linked file-exchange component;
  // the family also sets ArqEnv and ArqResp here.
  virtual void Clear();
  // One call; the result of TratarResposta, false after a failure the log handler took.
  // Failures raise fiscal::EZefoDFeException unless the log handler takes them.
  virtual bool Executar();

  // Copies the configuration's writer options into Opcoes and its time-zone setting into the
  // process-wide one.
  void AplicarOpcoesGerador(fiscal::TGeradorOpcoes& Opcoes) const;

  std::string SoapVersion;
  std::string SoapEnvelopeAtributtes;
  // Empty: no SOAP header.
  std::string HeaderElement;
  std::string BodyElement;
  std::string URL;
  std::string VersaoServico;
  // Namespace of the header and body elements.
  std::string Servico;
  // "*" means none.
  std::string SoapAction;
  // Empty: the facade's default content type.
  std::string MimeType;
  std::string DadosMsg;
  std::string EnvelopeSoap;
  std::string RetornoWS;
  std::string RetWS;
  std::string Msg;
  // Suffixes of the saved request and answer files; empty: not saved. They must be plain file
  // names: one with a folder part is refused.
  std::string ArqEnv;
  std::string ArqResp;

 protected:
  virtual void RegistrarLog(const std::string& AMsg, bool Exibir = false);
  virtual void LancarExcecao(const std::string& AMsg, const std::exception* E = nullptr);
  virtual void PrepararServico();
  virtual void DefinirServicoEAction();
  virtual void DefinirURL();
  virtual void DefinirDadosMsg();
  // With a linked file-exchange component: clears it and sets the parameters versaoDados and
  // cUF. A family that sends through it names the component and method after this step.
  virtual void PrepararIntegrador();
  virtual void MontarEnvelopeSoap();
  virtual void GravarEnvio();
  virtual void TransmitirDados();
  virtual bool TratarResposta();
  virtual void GravarResposta();
  virtual void EncerrarServico() {}
  virtual std::string MontarUrlWsdl();
  // Signs ConteudoXML into DadosMsg; a failure goes to LancarExcecao with MsgErro before the
  // cause.
  virtual void AssinarDocumento(const std::string& ConteudoXML, const std::string& docElement,
                                const std::string& infElement, const std::string& MsgErro = "",
                                const std::string& SignatureNode = "",
                                const std::string& SelectionNamespaces = "",
                                const std::string& IdSignature = "");
  virtual std::string MontarTextoLog() { return {}; }
  virtual std::string MontarTextoErro(const std::exception&) { return {}; }
  virtual std::string MontarCabecalhoSoap();
  virtual std::string GerarVersaoDadosSoap();
  virtual std::string MontarUFSoap();
  virtual std::string MontarPrefixoArquivo();

  // The owner's current configuration (the owner may replace it between calls).
  TConfiguracoes& FPConfiguracoes() const;

  TZefoDFe& FPDFeOwner;

 private:
  void NaoImplementado(const std::string& operacao);
  // One post through the linked file-exchange component; the answer decoded.
  std::string TransmitirPeloIntegrador(TZefoIntegrador& integrador);
  // Saves the message and the envelope (or answer) under prefix-suffix names.
  void GravarPar(const std::string& sufixo, const std::string& mensagem, bool mensagemEhUTF8,
                 const std::string& soap, bool soapEhUTF8);
};

}  // namespace dfe
