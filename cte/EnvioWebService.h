// The generic sender: posts a message the caller built to an address and action the caller
// names, in the CT-e envelope, and hands back the answer's body. Nothing is saved.
// Not thread-safe.
#pragma once

#include <string>

#include "cte/CTeWebServices.h"

namespace cte {

class TCTeEnvioWebService : public TCTeWebService {
 public:
  using TCTeWebService::TCTeWebService;
  // The component's status during the call is stCTeEnvioWebService.
  void Inicializar() override;

  std::string ClassName() const override { return "TCTeEnvioWebService"; }
  void Clear() override;

  // The version of the message sent: its first "versao" attribute.
  std::string Versao;
  std::string XMLEnvio;
  std::string URLEnvio;
  std::string SoapActionEnvio;

 protected:
  void DefinirURL() override;
  void DefinirServicoEAction() override;
  void DefinirDadosMsg() override;
  std::string GerarVersaoDadosSoap() override;
  // RetWS is the content of the answer's soap:Body; always true.
  bool TratarResposta() override;
  std::string MontarTextoErro(const std::exception& E) override;
};

}  // namespace cte
