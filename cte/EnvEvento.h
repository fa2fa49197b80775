// The event service: sends the events of the component's event message to the authority, each
// signed and as a request of its own, in order; applies each answer to its own event, saves the
// processed event (procEventoCTe) and stops at the first event the authority does not register.
// Not thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "cte/CTeWebServices.h"
#include "cte/RetEventoCTe.h"
#include "fiscal/FiscalEnums.h"

namespace cte {

class TEventoCTe;

// The processed event (procEventoCTe) of a document consultation's answer whose registration
// carries the protocol number nProt: the innermost procEventoCTe around the number, cut out of
// the answer's text (`resposta`, its entities not decoded) as the authority wrote it, elements
// under a namespace prefix included; an answer sent escaped, as text, is cut from the message
// it carried. When the answer declared its namespace on an ancestor, the
// event declares it itself (under the same prefix, or as the default namespace), so that it
// parses on its own and its signature still verifies. Empty when the answer holds no such event.
std::string ProcEventoDaConsulta(const std::string& resposta, const std::string& nProt);

// The text refusing the justification of an event that carries one (a cancellation, an EPEC)
// when it is outside the 15 to 255 characters the authority accepts; empty when it fits or the
// event carries none. Counted as the event's writer sends it: trimmed, its line breaks made one
// ";" each and, with `retirarEspacos` (the writer's option of that name), its runs of blanks
// collapsed.
std::string ErroNaJustificativa(fiscal::TpcnTpEvento tipo, const std::string& xJust,
                                bool retirarEspacos);

class TCTeEnvEvento : public TCTeWebService {
 public:
  // AEvento: the component's event message, not owned; it outlives the service.
  TCTeEnvEvento(TZefoCTe& AOwner, TEventoCTe& AEvento);

  std::string ClassName() const override { return "TCTeEnvEvento"; }
  void Clear() override;
  // One request per event, in order; true when every event was registered (134, 135, 136).
  // An event refused as a duplicate (631, 573: its earlier answer was lost) counts as registered
  // when the consultation of its key shows it registered: that processed event is adopted and
  // saved as a registration is. The outputs are those of the last request. An empty message raises
  // the list index error before anything is sent; an event whose justification the authority
  // would refuse for its length (ErroNaJustificativa) is reported through LancarExcecao, with
  // Msg set to the text, before any event is signed or sent (false when the log handler takes
  // it).
  bool Executar() override;

  // Batch number: written into the message and the prefix of the saved files (followed by "-n"
  // for the n-th event after the first, so that no request overwrites another).
  int32_t idLote = 0;
  int32_t cStat = 0;
  std::string xMotivo;
  fiscal::TpcnTipoAmbiente TpAmb = fiscal::taProducao;
  TRetEventoCTe& EventoRetorno() const { return *eventoRetorno_; }

  // Folder of the event files for an event type and author.
  std::string PastaEvento(fiscal::TpcnTpEvento tpEvento, const std::string& CNPJ);

 protected:
  void DefinirURL() override;
  void DefinirServicoEAction() override;
  void DefinirDadosMsg() override;
  // "soap" as the envelope's prefix for the configured state code 51, "soap12" otherwise.
  void MontarEnvelopeSoap() override;
  void GravarEnvio() override;
  void GravarResposta() override;
  std::string MontarPrefixoArquivo() override;
  bool TratarResposta() override;
  std::string MontarTextoLog() override;

 private:
  // After a refusal as a duplicate: adopts the registered event from the consultation; true
  // when it was found registered.
  bool AdotarEventoRegistrado();
  // Saves a processed event under the digits of its Id in its folder when the file
  // configuration asks for it; the path written, or empty.
  std::string GravarEventoProcessado(const TInfEvento& ev, const std::string& proc);

  TEventoCTe& evento_;
  std::unique_ptr<TRetEventoCTe> eventoRetorno_ = std::make_unique<TRetEventoCTe>();
  // The event of the request being made.
  int indice_ = 0;
  std::string cnpjEvento_;
  fiscal::TpcnTpEvento tpEvento_ = fiscal::teCCe;
};

}  // namespace cte
