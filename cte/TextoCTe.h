// Pieces the CT-e service requests and answer readers share: the CT-e namespace, the XML
// declaration that heads a saved document, one field of an answer read as text and the fields of a
// protocol (infProt).
#pragma once

#include <string>

#include "fiscal/FiscalEnums.h"
#include "fiscal/Leitor.h"

namespace cte {

inline constexpr char kNamespaceCTe[] = "http://www.portalfiscal.inf.br/cte";
inline constexpr char kDeclaracao[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// The field `tag` of the reader's current group, as text (empty when missing).
inline std::string Texto(fiscal::TLeitor& l, const char* tag) {
  return l.rCampo(fiscal::tcStr, tag).AsString();
}

// The fields of the infProt group the reader stands on into p (a receipt's protocol item or a
// document's protocol: both keep them under the same names).
template <class TProtocolo>
void LerInfProt(fiscal::TLeitor& l, TProtocolo& p) {
  p.Id = l.rAtributo("Id=").AsString();
  p.tpAmb = fiscal::CodigoParaTipoAmbiente(Texto(l, "tpAmb"));
  p.verAplic = Texto(l, "verAplic");
  p.chCTe = Texto(l, "chCTe");
  p.dhRecbto = l.rCampo(fiscal::tcDatHor, "dhRecbto").AsDateTime();
  p.nProt = Texto(l, "nProt");
  p.digVal = Texto(l, "digVal");
  p.cStat = l.rCampo(fiscal::tcInt, "cStat").AsInteger();
  p.xMotivo = Texto(l, "xMotivo");
}

}  // namespace cte
