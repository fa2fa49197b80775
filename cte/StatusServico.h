// The service-status query of the CT-e: its request (consStatServCte), its answer
// (retConsStatServCte) and the service object that asks whether the authority's CT-e services
// are in operation. Not thread-safe.
#pragma once

#include <cstdint>
#include <string>

#include "cte/CTeWebServices.h"
#include "cte/RetornoCTe.h"
#include "fiscal/FiscalEnums.h"
#include "fiscal/Gerador.h"
#include "fiscal/Leitor.h"
#include "platform/rtl/DateTime.h"

namespace cte {

// Writer of the request.
class TConsStatServ {
 public:
  // True when the writer recorded no alert (alerts are kept between writes).
  bool GerarXML();

  fiscal::TGerador Gerador;
  fiscal::TpcnTipoAmbiente tpAmb = fiscal::taProducao;
  // Held for the caller; the message has no place for it.
  int32_t cUF = 0;
  std::string Versao;
};

// Reader of the answer: Leitor.Arquivo is the text to read.
class TRetConsStatServ : public TRetornoCTe {
 public:
  // False when the text holds no retConsStatServCte or a field does not read; the fields read
  // before the failure keep their values.
  bool LerXml();

  rtl::TDateTime dhRecbto = 0;
  // Seconds as the authority sent them, sign included; a text that is no number gives 0.
  int32_t tMed = 0;
  rtl::TDateTime dhRetorno = 0;
  std::string xObs;
};

// The longest first wait of a receipt poll that a status answer may set: the answer's average
// covers the last five minutes, and the wait blocks the caller's thread.
constexpr uint32_t kMaxAguardarConsultaRet = 5 * 60 * 1000;

// Milliseconds to wait before the first receipt query for an average processing time in
// seconds: none for zero or a negative time, never above kMaxAguardarConsultaRet.
uint32_t AguardarConsultaRetDeTMed(int64_t TMed);

class TCTeStatusServico : public TCTeWebService {
 public:
  using TCTeWebService::TCTeWebService;

  std::string ClassName() const override { return "TCTeStatusServico"; }
  void Clear() override;

  // Outputs of the last call; tpAmb and cUF start as the configured ones.
  std::string versao;
  fiscal::TpcnTipoAmbiente tpAmb = fiscal::taProducao;
  std::string verAplic;
  int32_t cStat = 0;
  std::string xMotivo;
  int32_t cUF = 0;
  rtl::TDateTime dhRecbto = 0;
  int32_t TMed = 0;
  rtl::TDateTime dhRetorno = 0;
  std::string xObs;

 protected:
  void DefinirServicoEAction() override;
  void DefinirDadosMsg() override;
  // Reads the answer into the outputs; true for cStat 107. With AjustaAguardaConsultaRet on,
  // sets the configuration's AguardarConsultaRet from TMed.
  bool TratarResposta() override;
  std::string MontarTextoLog() override;
  std::string MontarTextoErro(const std::exception& E) override;
};

}  // namespace cte
