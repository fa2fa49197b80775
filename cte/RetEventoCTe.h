// Reader of the authority's answer to an event (retEventoCTe, or the batch forms retEnvEvento
// and retEvento) and, in the same pass, of the event itself when the text holds it: a processed
// event (procEventoCTe) is read whole. Works on text with the tag reader; builds no tree.
//
// Not thread-safe. LerXml never raises.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "cte/InfEvento.h"
#include "fiscal/CTeCollection.h"
#include "fiscal/Leitor.h"
#include "fiscal/Signature.h"

namespace cte {

class TRetInfEventoCollectionItem : public fiscal::TCTePersistent {
 public:
  static constexpr const char* ClassName = "TRetInfEventoCollectionItem";
  TRetInfEvento& RetInfEvento() { return *ret_; }
  const TRetInfEvento& RetInfEvento() const { return *ret_; }

 private:
  std::unique_ptr<TRetInfEvento> ret_ = std::make_unique<TRetInfEvento>();
};
using TRetInfEventoCollection = fiscal::TCTeCollection<TRetInfEventoCollectionItem>;

class TRetEventoCTe : public fiscal::TCTePersistent {
 public:
  // Reads the text in Leitor.Arquivo. True when an answer group was found and read; false when
  // there is none (the event part, when present, stays filled) or a field did not read (what
  // was read until then stays).
  bool LerXml();

  fiscal::TLeitor Leitor;
  // Not filled by the reader.
  int32_t idLote = 0;
  std::string versao;
  // Of the last answer item read.
  fiscal::TpcnTipoAmbiente tpAmb = fiscal::taProducao;
  int32_t cStat = 0;
  std::string xMotivo;
  // Not filled by the reader.
  std::string verAplic;
  int32_t cOrgao = 0;
  TInfEvento InfEvento;
  // Whether the text held an event (eventoCTe or evento with its infEvento) that filled
  // InfEvento.
  bool EventoLido = false;
  // One item per answered event; at least one after a successful read.
  TRetInfEventoCollection retEvento;
  // Not filled by the reader: callers may keep the answer text here (bytes).
  std::string XML;
  fiscal::TSignature signature;
};

}  // namespace cte
