// The event request of the CT-e (eventoCTe): a list of events that the writer turns, one at a
// time, into the XML that the event service signs and sends, and that the readers fill back from
// a signed event, a processed event (procEventoCTe) or INI text.
// Not thread-safe.
#pragma once

#include <cstdint>
#include <string>

#include "cte/InfEvento.h"
#include "fiscal/CTeCollection.h"
#include "fiscal/CTeEnums.h"
#include "fiscal/FiscalEnums.h"
#include "fiscal/Gerador.h"
#include "fiscal/Signature.h"
#include "platform/rtl/Exception.h"

namespace cte {

class EventoCTeException : public rtl::Exception {
 public:
  using rtl::Exception::Exception;
};

// Writer options of the event message; of these only ValidarInscricoes changes what is written.
struct TGeradorOpcoesEvento {
  bool AjustarTagNro = true;
  bool NormatizarMunicipios = false;
  fiscal::TpcnTagAssinatura GerarTagAssinatura = fiscal::taSomenteSeAssinada;
  std::string PathArquivoMunicipios;
  bool ValidarInscricoes = false;
  bool ValidarListaServicos = false;
};

// One event of the message with the authority's answer to it and its signature.
class TInfEventoCollectionItem : public fiscal::TCTePersistent {
 public:
  static constexpr const char* ClassName = "TInfEventoCollectionItem";
  TInfEvento InfEvento;
  TRetInfEvento RetInfEvento;
  fiscal::TSignature signature;
};
using TInfEventoCollection = fiscal::TCTeCollection<TInfEventoCollectionItem>;

// Copies an event's identification and the details of every type (corrections, GTVs with
// their species, sender and receiver included) into another event; cOrgao as stored.
void CopiarInfEvento(const TInfEvento& de, TInfEvento& para);

// The name, without its folder, of the PDF of an event: the digits of its Id and
// "-procEventoCTe.pdf". An event without an Id, or whose Id holds no digit (read from another
// system's file), takes the digits the writer would give its Id, then a mark of what the event
// and its answer hold, so that two different events never share a PDF (the same event always
// takes the same name). Never raises.
std::string NomeArquivoPDFEvento(const TInfEventoCollectionItem& evento);

class TEventoCTe {
 public:
  // The writer keeps every character of the texts (a correction may hold any): an event read
  // from XML is written again as it was read.
  TEventoCTe() { Gerador.Opcoes().LimitarAPaginaDeCodigo = false; }

  // Writes the event at Indice (the first by default) into Gerador.ArquivoFormatoXML and sets
  // its Id; true when the writer's alert list is empty (alerts of earlier calls stay). Raises
  // the list index error for an index outside Evento, and EventoException for an event whose
  // type or receiving authority cannot be read.
  bool GerarXML(int Indice = 0);
  // Raises rtl::EInOutError when the file cannot be read.
  bool LerXML(const std::string& CaminhoArquivo);
  // Appends the event read from the text (a signed or processed event); true only when the
  // text also holds the authority's answer, which then fills the event's RetInfEvento. A text
  // holding no event appends nothing and gives false.
  bool LerXMLFromString(const std::string& AXML);
  // Replaces the events with those of INI text (or of the file it names); always true.
  bool LerFromIni(const std::string& AIniString, bool CCe = false);
  // "<idLote>-cce.xml", "<key>-can-eve.xml" or "<key>-ped-epec.xml" (the key's digits of the
  // first event); other types raise EventoCTeException.
  std::string ObterNomeArquivo(fiscal::TpcnTpEvento tpEvento) const;

  fiscal::TGerador Gerador;
  TGeradorOpcoesEvento Opcoes;
  int32_t idLote = 0;
  TInfEventoCollection Evento;
  // "3.00" or "2.00"; decides VersaoDF at each write.
  std::string Versao;
  // The last text given to LerXMLFromString, decoded (fiscal::TextoDoXML).
  std::string XML;
  fiscal::TVersaoCTe VersaoDF = fiscal::ve200;
};

}  // namespace cte
