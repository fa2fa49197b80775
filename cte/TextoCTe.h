// Texts the CT-e service requests and answer readers share: the CT-e namespace, the XML
// declaration that heads a saved document, and one field of an answer read as text.
#pragma once

#include <string>

#include "fiscal/Leitor.h"

namespace cte {

inline constexpr char kNamespaceCTe[] = "http://www.portalfiscal.inf.br/cte";
inline constexpr char kDeclaracao[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// The field `tag` of the reader's current group, as text (empty when missing).
inline std::string Texto(fiscal::TLeitor& l, const char* tag) {
  return l.rCampo(fiscal::tcStr, tag).AsString();
}

}  // namespace cte
