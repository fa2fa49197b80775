/*
 * Posts a caller-built message through the base service's steps, taking address, action and text
 * from the caller's fields and the version from the message itself.
 */
#include "cte/EnvioWebService.h"

#include "cte/ZefoCTe.h"
#include "fiscal/Leitor.h"
#include "fiscal/XmlText.h"

namespace cte {

void TCTeEnvioWebService::Inicializar() {
  TCTeWebService::Inicializar();
  Status = fiscal::stCTeEnvioWebService;
}

void TCTeEnvioWebService::Clear() {
  // The common part leaves the status idle, and this service does not set it again.
  TCTeWebService::Clear();
  Versao.clear();
}

void TCTeEnvioWebService::DefinirURL() {
  URL = URLEnvio;
}

void TCTeEnvioWebService::DefinirServicoEAction() {
  SoapAction = SoapActionEnvio;
  Servico = SoapActionEnvio;
}

void TCTeEnvioWebService::DefinirDadosMsg() {
  fiscal::TLeitor l;
  l.Grupo = XMLEnvio;
  // Replaces any Versao the caller set; GerarVersaoDadosSoap then writes it, so versao 4.00 gives
  // versaoDados 4.00.
  Versao = l.rAtributo("versao").AsString();
  DadosMsg = XMLEnvio;
}

std::string TCTeEnvioWebService::GerarVersaoDadosSoap() {
  return "<versaoDados>" + Versao + "</versaoDados>";
}

bool TCTeEnvioWebService::TratarResposta() {
  // No status is examined here, so a refusal also returns true and callers must read RetWS.
  RetWS = SepararResultado(TServicoCTe::EnvioWebService);
  return true;
}

// The exception's own text is dropped; Servico holds the caller's action.
std::string TCTeEnvioWebService::MontarTextoErro(const std::exception&) {
  return "WebService: " + Servico + "\r\n- Inativo ou Inoperante tente novamente.";
}

}  // namespace cte
