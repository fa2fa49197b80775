// Pieces the CT-e service requests and answer readers share: the CT-e namespace, the XML
// declaration that heads a saved document, one field of an answer read as text and the fields of a
// protocol (infProt).
#pragma once

#include <exception>
#include <initializer_list>
#include <string>
#include <string_view>

#include "fiscal/FiscalEnums.h"
#include "fiscal/Leitor.h"
#include "fiscal/XmlText.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Text.h"

namespace cte {

inline constexpr char kNamespaceCTe[] = "http://www.portalfiscal.inf.br/cte";
inline constexpr char kDeclaracao[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// Whether a start tag (its text from "<" up to, not including, its ">") declares the default
// namespace: "xmlns", blanks allowed around "=". Another namespace's declaration ("xmlns:ds")
// is not it, nor an attribute whose name merely ends in "xmlns".
bool DeclaraNamespaceDoDocumento(std::string_view tag);

using fiscal::DeclaraPrefixo;
using fiscal::FimDeElemento;
using fiscal::FimDeElementoQualificado;
using fiscal::InicioDeElemento;
using fiscal::TagDeElemento;

// An element cut out of an answer written under a namespace prefix ("<ns2:protCTe ...>",
// "<ns2:infEvento>") leaves the prefix's declaration behind, on the answer's root or on its
// envelope: put in a document of ours, it declares the prefix itself, bound to the CT-e namespace
// it belongs to. The authority's text is otherwise kept as it came; an unprefixed element, or one
// declaring its prefix already, is returned as it is.
std::string ElementoComPrefixoDeclarado(const std::string& elemento);

// The text of a group without the elements inside it of the names given (under a namespace prefix
// or not, written empty or with their content, and the same names nested in them), so that what
// is left holds only the group's own fields: an answer's protocols, entries and events repeat
// the names of its status and reason, and a field the answer lacks must not be read from them.
// An element left open takes the rest of the text with it. Names are matched as written.
std::string SemGrupos(std::string_view grupo, std::initializer_list<std::string_view> nomes);

// The text the tag reader cuts a document or an answer from: the named entities of accented
// letters decoded, but not the escapes of quotes, "<", ">" and "&". Decoded before the text is
// cut, a quote would end an attribute's value early and a ">" its start tag, losing the rest of
// the value, and markup a text quotes would become elements; and the reader decodes every field
// and attribute it reads itself, so an "&amp;" decoded here would be decoded twice (a text
// holding "&lt;" as it stands, written "&amp;lt;", would come back as "<"). "&apos;" is kept as
// "&#39;", the form the reader knows. The text is UTF-8, invalid bytes taken as the code page's.
std::string TextoParaOLeitor(const std::string& texto);

// The text of a service's answer for its reader: TextoParaOLeitor's when the answer holds one of
// its root elements `raizes` (outside comments and CDATA sections), so that markup a text of the
// server quotes ("&lt;cStat&gt;107&lt;/cStat&gt;" in a reason) stays that text; otherwise (a
// server that sends the whole message escaped, as text) with every entity expanded.
std::string TextoDaResposta(const std::string& resposta,
                            std::initializer_list<std::string_view> raizes);

// The answer as the XML its reader read, for cutting its elements out as markup: as the server
// wrote it when it holds one of its root elements `raizes` (as TextoDaResposta finds them);
// otherwise (the whole message sent escaped, as text) with every entity expanded once, the
// message it carried.
std::string XMLDaResposta(const std::string& resposta,
                          std::initializer_list<std::string_view> raizes);

// The field `tag` of the reader's current group, as text (empty when missing).
inline std::string Texto(fiscal::TLeitor& l, const char* tag) {
  return l.rCampo(fiscal::tcStr, tag).AsString();
}

// The tpEvento field of an event or of an answer item: a code not in the event table, or none
// (the field missing, empty or blank), is a type not known here (fiscal::teNaoConhecido), never
// a correction letter. The code read, trimmed, goes to codigo.
inline fiscal::TpcnTpEvento TipoEventoLido(fiscal::TLeitor& l, std::string& codigo) {
  codigo = rtl::Trim(Texto(l, "tpEvento"));
  if (codigo.empty()) return fiscal::teNaoConhecido;
  bool ok = false;
  const fiscal::TpcnTpEvento t = fiscal::CodigoParaTpEvento(codigo, ok);
  return ok ? t : fiscal::teNaoConhecido;
}

// A date (tcDat) or date and time (tcDatHor) field of an answer: in the reader's form, or as
// "dd/mm/yyyy" with an optional " hh:nn:ss" or "Thh:nn:ss", or as a bare date where a time was
// due. Anything else, an impossible date included, reads as no date (0): one field written
// otherwise must not make the whole answer, and what else it carries, unreadable.
inline rtl::TDateTime DataInformativa(fiscal::TLeitor& l, const char* tag,
                                      fiscal::TpcnTipoCampo tipo) {
  try {
    return l.rCampo(tipo, tag).AsDateTime();
  } catch (const std::exception&) {
  }
  const std::string t = rtl::Trim(Texto(l, tag));
  const auto numero = [&t](size_t de, size_t n, int& v) {
    if (de + n > t.size()) return false;
    v = 0;
    for (size_t i = de; i < de + n; ++i) {
      if (t[i] < '0' || t[i] > '9') return false;
      v = v * 10 + (t[i] - '0');
    }
    return true;
  };
  int dia = 0, mes = 0, ano = 0;
  const bool iso = t.size() >= 10 && t[4] == '-' && t[7] == '-' && numero(0, 4, ano) &&
                   numero(5, 2, mes) && numero(8, 2, dia);
  const bool br = !iso && t.size() >= 10 && t[2] == '/' && t[5] == '/' && numero(0, 2, dia) &&
                  numero(3, 2, mes) && numero(6, 4, ano);
  rtl::TDateTime data = 0;
  if ((!iso && !br) || !rtl::TryEncodeDate(ano, mes, dia, data)) return 0;
  int h = 0, m = 0, s = 0;
  rtl::TDateTime hora = 0;
  if (tipo == fiscal::tcDatHor && t.size() >= 19 && (t[10] == ' ' || t[10] == 'T') &&
      t[13] == ':' && t[16] == ':' && numero(11, 2, h) && numero(14, 2, m) && numero(17, 2, s) &&
      rtl::TryEncodeTime(h, m, s, 0, hora))
    return data + hora;
  return data;
}

// The fields of the infProt group the reader stands on into p (a receipt's protocol item or a
// document's protocol: both keep them under the same names).
template <class TProtocolo>
void LerInfProt(fiscal::TLeitor& l, TProtocolo& p) {
  p.Id = l.rAtributo("Id=").AsString();
  p.tpAmb = fiscal::CodigoParaTipoAmbiente(Texto(l, "tpAmb"));
  p.verAplic = Texto(l, "verAplic");
  p.chCTe = Texto(l, "chCTe");
  p.dhRecbto = DataInformativa(l, "dhRecbto", fiscal::tcDatHor);
  p.nProt = Texto(l, "nProt");
  p.digVal = Texto(l, "digVal");
  p.cStat = l.rCampo(fiscal::tcInt, "cStat").AsInteger();
  p.xMotivo = Texto(l, "xMotivo");
}

// Whether a protocol (its protCTe group as read) names an environment other than `tpAmb`: a
// protocol of the production environment is not a homologation document's, nor the reverse.
// One that writes no environment names no other.
inline bool ProtocoloDeOutroAmbiente(const std::string& xmlProt, fiscal::TpcnTipoAmbiente tpAmb) {
  fiscal::TLeitor l;
  l.Arquivo = xmlProt;
  l.Grupo = xmlProt;
  if (l.rExtrai(1, "infProt").empty()) return false;
  const std::string t = rtl::Trim(Texto(l, "tpAmb"));
  return !t.empty() && t != fiscal::TipoAmbienteParaCodigo(tpAmb);
}

}  // namespace cte
