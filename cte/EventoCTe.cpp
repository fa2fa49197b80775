/*
 * Builds the XML of one CT-e event from the object model, fills that model back from XML or INI
 * text, and derives file names for events. GerarXML walks a single event through the shared
 * Gerador: identification first, then the detail group chosen by tpEvento, then the signature
 * block if one was read. Reading goes through a temporary TRetEventoCTe, whose event, signature
 * and best matching answer are copied into a new item of Evento. Alerts pile up in Gerador and
 * decide the result of a write, while an unusable type or authority raises. When an event has no
 * Id, its PDF name ends in a hash of its contents.
 */
#include "cte/EventoCTe.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "cte/CTeWebServices.h"
#include "cte/RetEventoCTe.h"
#include "cte/TextoCTe.h"
#include "fiscal/DFeUtil.h"
#include "fiscal/FieldText.h"
#include "fiscal/StateCodes.h"
#include "fiscal/TextUtil.h"
#include "fiscal/TimeZone.h"
#include "fiscal/XmlText.h"
#include "platform/rtl/IniFile.h"
#include "platform/rtl/Text.h"

namespace cte {

namespace {

using fiscal::tcDe2;
using fiscal::tcDe4;
using fiscal::tcInt;
using fiscal::tcStr;

// Codes 90 and 91 belong to no state, so they borrow code 53 to give GerarXML a state abbreviation
// from which the UTC offset of dhEvento can be worked out.
std::string SiglaDoOrgao(int cOrgao) {
  return fiscal::SiglaDoCodigoUF(cOrgao == 90 || cOrgao == 91 ? 53 : cOrgao);
}

// "ISENTO" as it stands, anything else as its digits.
std::string IsentoOuDigitos(const std::string& ie) {
  // The comparison is exact after trimming: " ISENTO " gives "ISENTO", while "Isento" holds no
  // digit and ends up empty.
  const std::string t = rtl::Trim(ie);
  return t == "ISENTO" ? t : fiscal::ExtrairDigitos(t);
}

// The justification to write: the one read from XML as it was signed; any other through the 8-bit
// code page, as a voiding's is, since the authority refuses a justification holding a character
// beyond it (an emoji, a Greek letter): those become '?'.
std::string JustificativaParaXML(const TDetEvento& det) {
  // Signed text must come out byte for byte, or the signature no longer matches it. Once a caller
  // changes xJust, it differs from xJustLido and takes the code page route below.
  if (!det.xJustLido.empty() && det.xJust == det.xJustLido) return det.xJust;
  return rtl::Cp1252ToUtf8(rtl::Utf8ToCp1252(det.xJust));
}

// The field is written even when the abbreviation is invalid; the extra alert is what makes
// GerarXML return false.
void CampoUF(fiscal::TGerador& g, const char* id, const char* tag, const std::string& uf,
             const char* descricao = "Sigla da UF") {
  g.wCampo(tcStr, id, tag, 2, 2, 1, uf, descricao);
  if (!fiscal::SiglaUFEhValida(uf)) g.wAlerta(id, tag, descricao, "Conteúdo inválido");
}

// An empty registration leaves the IE tag out altogether. Otherwise the normalised value is both
// written and checked, so "12.345-6" is validated as "123456", against the rules of the given
// state.
void CampoIE(fiscal::TGerador& g, const char* id, const std::string& ie, const std::string& uf,
             bool validar) {
  if (ie.empty()) return;
  const std::string valor = IsentoOuDigitos(ie);
  g.wCampo(tcStr, id, "IE", 0, 14, 1, valor, "Inscrição Estadual");
  if (validar && !fiscal::InscricaoEstadualEhValida(valor, uf))
    g.wAlerta(id, "IE", "Inscrição Estadual", "Conteúdo inválido");
}

// Writes one party of a GTV, sender or receiver, under the tag named by grupo. From index 0, ids
// holds the field codes for the CNPJ or CPF, the IE, the UF and the name, in the order they are
// written.
void GrupoRemDest(fiscal::TGerador& g, const char* grupo, const TInfRemDest& p,
                  const char* const ids[5], bool validarIE) {
  g.wGrupo(grupo);
  g.wCampoCNPJCPF(ids[0], ids[0], p.CNPJCPF);
  CampoIE(g, ids[1], p.IE, p.UF, validarIE);
  g.wCampo(tcStr, ids[2], "UF", 2, 2, 1, p.UF, "Sigla da UF");
  g.wCampo(tcStr, ids[3], "xNome", 2, 60, 1, p.xNome, "Razão Social ou Nome");
  g.wGrupo(std::string("/") + grupo);
}

// Copies field by field, so a field added to TDetEvento is lost on reading until it is added here
// or in CopiarInfEvento, which copies the remaining ones itself. The two objects must be
// different: the lists of the target are cleared before those of the source are read.
void CopiarDetalhes(const TDetEvento& de, TDetEvento& para) {
  para.descEvento = de.descEvento;
  para.nProt = de.nProt;
  para.xJust = de.xJust;
  para.xJustLido = de.xJustLido;
  para.vICMS = de.vICMS;
  para.vTPrest = de.vTPrest;
  para.vCarga = de.vCarga;
  para.toma = de.toma;
  para.UF = de.UF;
  para.CNPJCPF = de.CNPJCPF;
  para.IE = de.IE;
  para.modal = de.modal;
  para.UFIni = de.UFIni;
  para.UFFim = de.UFFim;
  para.xOBS = de.xOBS;
  // Only a correction letter carries the conditions of use.
  if (!de.xCondUso().empty()) para.SetxCondUso("");
  para.infCorrecao().Clear();
  for (int i = 0; i < de.infCorrecao().Count(); ++i) {
    const TInfCorrecaoCollectionItem& c = de.infCorrecao().Items(i);
    TInfCorrecaoCollectionItem& n = para.infCorrecao().Add();
    n.grupoAlterado = c.grupoAlterado;
    n.campoAlterado = c.campoAlterado;
    n.valorAlterado = c.valorAlterado;
    n.nroItemAlterado = c.nroItemAlterado;
  }
  para.infGTV().Clear();
  for (int i = 0; i < de.infGTV().Count(); ++i) {
    const TInfGTVCollectionItem& g = de.infGTV().Items(i);
    TInfGTVCollectionItem& n = para.infGTV().Add();
    n.nDoc = g.nDoc;
    n.id = g.id;
    n.serie = g.serie;
    n.subserie = g.subserie;
    n.dEmi = g.dEmi;
    n.nDV = g.nDV;
    n.qCarga = g.qCarga;
    // The GTV was added just above, so its species list starts empty and needs no clearing.
    for (int j = 0; j < g.infEspecie.Count(); ++j) {
      TInfEspecieCollectionItem& e = n.infEspecie.Add();
      e.tpEspecie = g.infEspecie.Items(j).tpEspecie;
      e.vEspecie = g.infEspecie.Items(j).vEspecie;
    }
    // The pairs hold pointers, so the same four assignments fill first the sender and then the
    // receiver of the new item.
    for (auto [a, b] : {std::pair{&g.rem, &n.rem}, std::pair{&g.dest, &n.dest}}) {
      b->CNPJCPF = a->CNPJCPF;
      b->IE = a->IE;
      b->UF = a->UF;
      b->xNome = a->xNome;
    }
    n.placa = g.placa;
    n.UF = g.UF;
    n.RNTRC = g.RNTRC;
  }
}

// The answer item that names the event read: its key, and its type and sequence where the item
// writes them (the fields it leaves out name none), a registration with its protocol before
// any other. The first item when none names it.
int RespostaDoEvento(const TRetEventoCTe& r, const TInfEvento& ev) {
  const std::string chave = fiscal::ExtrairDigitos(ev.chCTe);
  // Type and sequence are read from the item's own XML and not from its parsed fields, because
  // only the text tells a tag left out from one holding a default value.
  const auto desteEvento = [&](const TRetInfEvento& a) {
    fiscal::TLeitor l;
    l.Arquivo = a.XML;
    l.Grupo = a.XML;
    const std::string tipo = rtl::Trim(Texto(l, "tpEvento"));
    bool ok = false;
    const fiscal::TpcnTpEvento t = fiscal::CodigoParaTpEvento(tipo, ok);
    std::string seq = rtl::Trim(Texto(l, "nSeqEvento"));
    // Drops leading zeros but keeps the last character, so that the text can be compared with
    // std::to_string: "001" becomes "1", and "000" becomes "0" because the erase stops at size -
    // 1.
    if (!seq.empty()) seq.erase(0, std::min(seq.find_first_not_of('0'), seq.size() - 1));
    // The key must agree, whereas a blank type or sequence rules nothing out. A type found in the
    // table is compared as an enum. One outside it matches only an event of unknown type, and by
    // prefix, since codigoTpEvento may hold just the first six characters of the code.
    return fiscal::ExtrairDigitos(a.chCTe) == chave &&
           (tipo.empty() ||
            (ok ? t == ev.tpEvento
                : ev.tpEvento == fiscal::teNaoConhecido &&
                      (ev.codigoTpEvento.empty() || tipo.starts_with(ev.codigoTpEvento)))) &&
           (seq.empty() || seq == std::to_string(ev.nSeqEvento));
  };
  int achado = -1;
  for (int i = 0; i < r.retEvento.Count(); ++i) {
    const TRetInfEvento& a = r.retEvento.Items(i).RetInfEvento();
    if (!desteEvento(a)) continue;
    // A success status with a protocol ends the search at once. A matching item without both is
    // only remembered, and the first of those is used if no registration follows.
    if (ServicoCTe(TServicoCTe::EnvEvento).Sucesso(a.cStat) && !rtl::Trim(a.nProt).empty())
      return i;
    if (achado < 0) achado = i;
  }
  // Index 0 is returned even when nothing matched, so the caller has to make sure that the list is
  // not empty.
  return achado < 0 ? 0 : achado;
}

}  // namespace

void CopiarInfEvento(const TInfEvento& de, TInfEvento& para) {
  para.Id = de.Id;
  // Takes the stored value because cOrgao() could raise for an event with no authority, or put a
  // derived code in place of the one given.
  para.SetcOrgao(de.cOrgaoInformado());
  para.tpAmb = de.tpAmb;
  para.CNPJ = de.CNPJ;
  para.chCTe = de.chCTe;
  para.dhEvento = de.dhEvento;
  para.fusoDhEvento = de.fusoDhEvento;
  para.tpEvento = de.tpEvento;
  para.codigoTpEvento = de.codigoTpEvento;
  para.nSeqEvento = de.nSeqEvento;
  para.versaoEvento = de.versaoEvento;
  // CopiarDetalhes leaves out the type and emission date of the CT-e and the multimodal texts; the
  // assignments that follow complete the copy.
  CopiarDetalhes(de.detEvento(), para.detEvento());
  para.detEvento().tpCTe = de.detEvento().tpCTe;
  para.detEvento().dhEmi = de.detEvento().dhEmi;
  para.detEvento().fusoDhEmi = de.detEvento().fusoDhEmi;
  para.detEvento().xRegistro = de.detEvento().xRegistro;
  para.detEvento().nDoc = de.detEvento().nDoc;
}

// Fields are written in the order the layout expects, so moving a call changes the message.
// TipoEvento, cOrgao and DescEvento can raise halfway, which leaves unfinished text in Gerador
// until the next call clears it.
bool TEventoCTe::GerarXML(int Indice) {
  TInfEventoCollectionItem& item = Evento.Items(Indice);
  TInfEvento& ev = item.InfEvento;
  const TDetEvento& det = ev.detEvento();
  fiscal::TGerador& g = Gerador;
  // Any text other than "3.00", an empty one included, selects the 2.00 layout, though Versao
  // itself is still written as it stands in the version attributes.
  VersaoDF = Versao == "3.00" ? fiscal::ve300 : fiscal::ve200;
  const bool v3 = VersaoDF == fiscal::ve300;
  g.ArquivoFormatoXML.clear();

  g.wGrupo("eventoCTe xmlns=\"" + std::string(kNamespaceCTe) + "\" versao=\"" + Versao + "\"");
  // The Id is "ID", the six-digit type, the 44 digits of the key and the sequence padded to two
  // digits: 2 + 6 + 44 + 2 = 54 characters. A shorter result, as from an incomplete key, raises
  // the alert below. It is stored in the event because the signature refers to it.
  ev.Id = "ID" + ev.TipoEvento() + fiscal::ExtrairDigitos(ev.chCTe) +
          (ev.nSeqEvento >= 0 && ev.nSeqEvento < 10 ? "0" : "") + std::to_string(ev.nSeqEvento);
  g.wGrupo("infEvento Id=\"" + ev.Id + "\"");
  if (ev.Id.size() < 54) g.wAlerta("EP04", "ID", "", "ID de Evento inválido");

  const int cOrgao = ev.cOrgao();
  g.wCampo(tcInt, "EP05", "cOrgao", 1, 2, 1, cOrgao);
  g.wCampo(tcStr, "EP06", "tpAmb", 1, 1, 1, fiscal::TipoAmbienteParaCodigo(ev.tpAmb),
           "Identificação do Ambiente");
  // The number of digits decides the tag: 11 are written as CPF and 14 as CNPJ, each with its own
  // check of the verifying digits.
  const std::string autor = fiscal::ExtrairDigitos(ev.CNPJ);
  if (autor.size() == 11) {
    g.wCampo(tcStr, "EP07", "CPF", 11, 11, 1, autor);
    if (!fiscal::CPFEhValido(autor)) g.wAlerta("HP11", "CPF", "CPF", "Conteúdo inválido");
  } else if (autor.size() == 14) {
    g.wCampo(tcStr, "EP07", "CNPJ", 14, 14, 1, autor, "CNPJ(MF)");
    if (!fiscal::CNPJEhValido(autor)) g.wAlerta("HP10", "CNPJ", "CNPJ(MF)", "Conteúdo inválido");
  }
  g.wCampo(tcStr, "EP08", "chCTe", 44, 44, 1, ev.chCTe, "Chave do DFe");
  if (!fiscal::ChaveAcessoEhValida(ev.chCTe))
    g.wAlerta("EP08", "chCTe", "Chave do DFe", "Chave de CTe inválida");
  // Layout 3.00 adds the UTC offset to the time. The offset read with the event is preferred, so
  // that a signed time is repeated unchanged; otherwise it comes from the authority's state and
  // the date.
  if (v3)
    g.wCampo(tcStr, "EP09", "dhEvento", 1, 27, 1,
             fiscal::DataHoraParaISO(ev.dhEvento) +
                 fiscal::FusoLidoOuDaUF(ev.fusoDhEvento, SiglaDoOrgao(cOrgao), ev.dhEvento),
             "Data de emissão");
  else
    g.wCampo(tcStr, "EP09", "dhEvento", 1, 27, 1, fiscal::DataHoraParaISO(ev.dhEvento));
  g.wCampo(tcStr, "EP10", "tpEvento", 6, 6, 1, ev.TipoEvento());
  g.wCampo(tcInt, "EP11", "nSeqEvento", 1, 2, 1, ev.nSeqEvento);

  g.wGrupo("detEvento versaoEvento=\"" + Versao + "\"");
  switch (ev.tpEvento) {
    case fiscal::teCCe:
      g.wGrupo("evCCeCTe");
      // The fixed lengths in these cases are those of the descriptions in the table of
      // InfEvento.cpp: "Carta de Correcao" has 17 characters. Changing a description there means
      // changing its length here.
      g.wCampo(tcStr, "EP02", "descEvento", 17, 17, 1, ev.DescEvento());
      for (int i = 0; i < det.infCorrecao().Count(); ++i) {
        const TInfCorrecaoCollectionItem& c = det.infCorrecao().Items(i);
        g.wGrupo("infCorrecao");
        g.wCampo(tcStr, "EP04", "grupoAlterado", 1, 20, 1, c.grupoAlterado);
        g.wCampo(tcStr, "EP05", "campoAlterado", 1, 20, 1, c.campoAlterado);
        g.wCampo(tcStr, "EP06", "valorAlterado", 1, 500, 1, c.valorAlterado);
        g.wCampo(tcInt, "EP07", "nroItemAlterado", 2, 2, 0, c.nroItemAlterado);
        g.wGrupo("/infCorrecao");
      }
      // The legal text comes straight from the constant, so what a caller or a read file left in
      // the event's xCondUso has no effect on the message.
      g.wCampo(tcStr, "EP08", "xCondUso", 1, 5000, 1, XCondUsoCCe());
      g.wGrupo("/evCCeCTe");
      break;
    case fiscal::teCancelamento:
      g.wGrupo("evCancCTe");
      g.wCampo(tcStr, "EP02", "descEvento", 12, 12, 1, ev.DescEvento());
      g.wCampo(tcStr, "EP03", "nProt", 15, 15, 1, det.nProt);
      g.wCampo(tcStr, "EP04", "xJust", 15, 255, 1, JustificativaParaXML(det));
      g.wGrupo("/evCancCTe");
      break;
    case fiscal::teEPEC:
      g.wGrupo("evEPECCTe");
      g.wCampo(tcStr, "EP02", "descEvento", 4, 4, 1, "EPEC");
      g.wCampo(tcStr, "EP04", "xJust", 15, 255, 1, JustificativaParaXML(det));
      g.wCampo(tcDe2, "EP05", "vICMS", 1, 15, 1, det.vICMS.ToDouble(), "Valor do ICMS");
      g.wCampo(tcDe2, "EP06", "vTPrest", 1, 15, 1, det.vTPrest.ToDouble(),
               "Valor total da prestação do serviço");
      g.wCampo(tcDe2, "EP07", "vCarga", 1, 15, 1, det.vCarga.ToDouble(),
               "Valor total da mercadoria");
      // The group name depends on the layout version, and the closing tag further down must make
      // the same choice.
      g.wGrupo(v3 ? "toma4" : "toma04");
      g.wCampo(tcStr, "EP09", "toma", 1, 1, 1, fiscal::TomadorParaCodigo(det.toma),
               "Tomador do Serviço");
      CampoUF(g, "EP10", "UF", det.UF);
      g.wCampoCNPJCPF("EP11", "EP12", det.CNPJCPF);
      // The registration is always checked for an EPEC, whatever Opcoes.ValidarInscricoes says;
      // that option governs only the parties of a GTV.
      CampoIE(g, "EP13", det.IE, det.UF, true);
      g.wGrupo(v3 ? "/toma4" : "/toma04");
      g.wCampo(tcStr, "EP14", "modal", 2, 2, 1, fiscal::ModalParaCodigo(det.modal),
               "Tipo de Modal");
      CampoUF(g, "EP15", "UFIni", det.UFIni);
      CampoUF(g, "EP16", "UFFim", det.UFFim);
      if (v3) {
        // The type is fixed at "0" whatever det.tpCTe holds, which agrees with LerXMLFromString
        // setting tcNormal on the events it reads.
        g.wCampo(tcStr, "EP17", "tpCTe", 1, 1, 1, "0", "Tipo do Conhecimento");
        // Exactly 25 characters are expected: 19 for date and time, as in 2020-01-31T10:20:30, and
        // 6 for an offset such as -03:00.
        g.wCampo(tcStr, "EP18", "dhEmi", 25, 25, 1,
                 fiscal::DataHoraParaISO(det.dhEmi) +
                     fiscal::FusoLidoOuDaUF(det.fusoDhEmi, det.UF, det.dhEmi),
                 "Data de emissão");
      }
      g.wGrupo("/evEPECCTe");
      break;
    case fiscal::teMultiModal: {
      const std::string desc = ev.DescEvento();
      // The description supplies its own length as both limits. size() counts bytes, which equals
      // characters only because the descriptions in the table have no accents.
      const int n = static_cast<int>(desc.size());
      g.wGrupo("evRegMultimodal");
      g.wCampo(tcStr, "EP02", "descEvento", n, n, 1, desc);
      g.wCampo(tcStr, "EP03", "xRegistro", 15, 1000, 1, det.xRegistro);
      g.wCampo(tcStr, "EP04", "nDoc", 1, 43, 0, det.nDoc);
      g.wGrupo("/evRegMultimodal");
      break;
    }
    case fiscal::tePrestDesacordo:
      g.wGrupo("evPrestDesacordo");
      g.wCampo(tcStr, "EP02", "descEvento", 33, 33, 1, ev.DescEvento());
      g.wCampo(tcStr, "EP03", "indDesacordoOper", 1, 1, 1, "1");
      g.wCampo(tcStr, "EP04", "xObs", 15, 255, 1, det.xOBS);
      g.wGrupo("/evPrestDesacordo");
      break;
    case fiscal::teGTV: {
      const std::string desc = ev.DescEvento();
      const int n = static_cast<int>(desc.size());
      static const char* const kRem[] = {"EP15", "EP17", "EP18", "EP19", ""};
      static const char* const kDest[] = {"EP21", "EP23", "EP24", "EP25", ""};
      g.wGrupo("evGTV");
      g.wCampo(tcStr, "EP02", "descEvento", n, n, 1, desc);
      for (int i = 0; i < det.infGTV().Count(); ++i) {
        const TInfGTVCollectionItem& v = det.infGTV().Items(i);
        g.wGrupo("infGTV");
        g.wCampo(tcStr, "EP04", "nDoc", 1, 20, 1, v.nDoc);
        g.wCampo(tcStr, "EP05", "id", 1, 20, 1, v.id);
        g.wCampo(tcStr, "EP06", "serie", 1, 3, 0, v.serie);
        g.wCampo(tcStr, "EP07", "subserie", 1, 3, 0, v.subserie);
        g.wCampo(fiscal::tcDat, "EP08", "dEmi", 10, 10, 1, rtl::Variant::FromDateTime(v.dEmi));
        // The check digit goes under the tag the layout's schema names.
        g.wCampo(tcInt, "EP09", "nDV", 1, 1, 1, v.nDV);
        // Quantities carry four decimals, while the money values around them carry two.
        g.wCampo(tcDe4, "EP10", "qCarga", 1, 15, 1, v.qCarga.ToDouble());
        for (int j = 0; j < v.infEspecie.Count(); ++j) {
          const TInfEspecieCollectionItem& e = v.infEspecie.Items(j);
          g.wGrupo("infEspecie");
          g.wCampo(tcStr, "EP12", "tpEspecie", 1, 1, 1, fiscal::EspecieParaCodigo(e.tpEspecie));
          g.wCampo(tcDe2, "EP13", "vEspecie", 1, 15, 0, e.vEspecie.ToDouble());
          g.wGrupo("/infEspecie");
        }
        GrupoRemDest(g, "rem", v.rem, kRem, Opcoes.ValidarInscricoes);
        GrupoRemDest(g, "dest", v.dest, kDest, Opcoes.ValidarInscricoes);
        g.wCampo(tcStr, "EP26", "placa", 1, 7, 0, v.placa, "Placa do Veículo");
        g.wCampo(tcStr, "EP27", "UF", 2, 2, 0, v.UF);
        g.wCampo(tcStr, "EP28", "RNTRC", 6, 8, 0, v.RNTRC,
                 "Registro Nacional de Transportadores Rodoviários de Carga");
        g.wGrupo("/infGTV");
      }
      g.wGrupo("/evGTV");
      break;
    }
    default:
      break;
  }
  g.wGrupo("/detEvento");
  g.wGrupo("/infEvento");
  // A URI marks an event that came with a signature; a new event has none and is written without
  // the block. The signature has its own generator, so the indentation setting is passed on to
  // keep both parts alike, and the finished text is inserted as it is.
  if (!item.signature.URI.empty()) {
    item.signature.Gerador().Opcoes().IdentarXML = g.Opcoes().IdentarXML;
    item.signature.GerarXML(ev.Id);
    g.wTexto(item.signature.Gerador().ArquivoFormatoXML);
  }
  g.wGrupo("/eventoCTe");
  return g.ListaDeAlertas.Count() == 0;
}

bool TEventoCTe::LerXML(const std::string& CaminhoArquivo) {
  const std::string texto = LerArquivoMensagem(CaminhoArquivo);
  return LerXMLFromString(texto);
}

bool TEventoCTe::LerXMLFromString(const std::string& AXML) {
  // Decoded once, here, as a CT-e is: the text kept and the event read are the same.
  XML = fiscal::TextoDoXML(AXML);
  TRetEventoCTe r;
  r.Leitor.Arquivo = XML;
  // Two results come out of the reader: EventoLido decides whether an event is added, and ok is
  // only passed on to the caller. An event without an answer is therefore kept although the method
  // returns false.
  const bool ok = r.LerXml();
  // A text holding no event (another document, an answer alone) adds none, so a caller sees
  // that nothing was read.
  if (!r.EventoLido) return false;
  TInfEventoCollectionItem& item = Evento.Add();
  TInfEvento& ev = item.InfEvento;
  const TInfEvento& lido = r.InfEvento;
  CopiarInfEvento(lido, ev);
  // Through the reading rule: a cancellation without cOrgao takes the key's state.
  try {
    ev.SetcOrgao(lido.cOrgao());
  } catch (const EventoException&) {
    // Reached when the event names no authority and its key does not start with a state number.
    // Zero means not informed, so the event can still be loaded, and cOrgao() raises again if it
    // is written.
    ev.SetcOrgao(0);
  }
  // The layout has a single kind of CT-e for an EPEC.
  ev.detEvento().tpCTe = fiscal::tcNormal;
  // These four values are what GerarXML needs to write the signature again, the URI being the one
  // it tests.
  item.signature.URI = r.signature.URI;
  item.signature.DigestValue = r.signature.DigestValue;
  item.signature.SignatureValue = r.signature.SignatureValue;
  item.signature.X509Certificate = r.signature.X509Certificate;
  // The check is required because RespostaDoEvento gives index 0 when nothing matches, which would
  // be out of range in an empty list.
  if (r.retEvento.Count() > 0) {
    CopiarRetInfEvento(r.retEvento.Items(RespostaDoEvento(r, lido)).RetInfEvento(),
                       item.RetInfEvento);
  }
  return ok;
}

// Unlike the XML readers, which append, this one first discards the events already held. The
// second argument is ignored.
bool TEventoCTe::LerFromIni(const std::string& AIniString, bool) {
  Evento.Clear();
  rtl::TMemIniFile ini;
  fiscal::CarregarIniDeArquivoOuTexto(AIniString, ini);
  idLote = ini.ReadInteger("EVENTO", "idLote", 0);
  // Sections run from EVENTO001 upwards and reading stops at the first one without chCTe, so with
  // EVENTO001 and EVENTO003 present only the first is read.
  for (int i = 1; i <= 999; ++i) {
    const std::string sec = "EVENTO" + fiscal::InteiroComZeros(i, 3);
    const std::string chave = ini.ReadString(sec, "chCTe", "");
    if (chave.empty()) break;
    TInfEvento& ev = Evento.Add().InfEvento;
    ev.chCTe = chave;
    // A missing authority is stored as 0, which lets cOrgao() take it from the key later.
    ev.SetcOrgao(ini.ReadInteger(sec, "cOrgao", 0));
    ev.CNPJ = ini.ReadString(sec, "CNPJ", "");
    const std::string dh = ini.ReadString(sec, "dhEvento", "");
    ev.dhEvento = (dh.empty() || dh == "0") ? 0 : fiscal::TextoParaDataHora(dh);
    // A code not in the table is a type not known here, which cannot be sent as another; none
    // given stays a correction letter.
    if (const std::string tipo = rtl::Trim(ini.ReadString(sec, "tpEvento", "")); !tipo.empty()) {
      bool ok = false;
      ev.tpEvento = fiscal::CodigoParaTpEvento(tipo, ok);
      if (!ok) {
        ev.tpEvento = fiscal::teNaoConhecido;
        // Six characters are the length of an event code. They are kept because the enum no longer
        // tells which code it was, and the PDF name and the matching of answers still use it.
        ev.codigoTpEvento = rtl::Utf8Substr(tipo, 0, 6);
      }
    } else {
      ev.tpEvento = fiscal::teCCe;
    }
    ev.nSeqEvento = ini.ReadInteger(sec, "nSeqEvento", 1);
    TDetEvento& det = ev.detEvento();
    det.xJust = ini.ReadString(sec, "xJust", "");
    det.nProt = ini.ReadString(sec, "nProt", "");
    // The argument does not matter: the setter stores the standard conditions of use.
    det.SetxCondUso("");
    det.infCorrecao().Clear();
    for (int j = 1; j <= 999; ++j) {
      const std::string cor = "DETEVENTO" + fiscal::InteiroComZeros(j, 3);
      const std::string grupo = ini.ReadString(cor, "grupoAlterado", "");
      // The list ends at the first section without grupoAlterado, so a correction lacking it also
      // hides those numbered after it.
      if (grupo.empty()) break;
      TInfCorrecaoCollectionItem& c = det.infCorrecao().Add();
      c.grupoAlterado = grupo;
      c.campoAlterado = ini.ReadString(cor, "campoAlterado", "");
      c.valorAlterado = ini.ReadString(cor, "valorAlterado", "");
      c.nroItemAlterado = ini.ReadInteger(cor, "nroItemAlterado", 0);
    }
  }
  return true;
}

// A correction letter is named by its batch and works with an empty list. The other two names take
// the key of the first event, so Evento must hold at least one.
std::string TEventoCTe::ObterNomeArquivo(fiscal::TpcnTpEvento tpEvento) const {
  switch (tpEvento) {
    case fiscal::teCCe:
      return std::to_string(idLote) + "-cce.xml";
    // The key's digits alone: a key read from a file names nothing outside the folder.
    case fiscal::teCancelamento:
      return fiscal::ExtrairDigitos(Evento.Items(0).InfEvento.chCTe) + "-can-eve.xml";
    case fiscal::teEPEC:
      return fiscal::ExtrairDigitos(Evento.Items(0).InfEvento.chCTe) + "-ped-epec.xml";
    default:
      throw EventoCTeException("Obter nome do arquivo de Evento não Implementado!");
  }
}

namespace {

// FNV-1a (64 bits) over the texts of an event, each closed by a separator, so that no two
// different lists of texts run together into the same bytes.
class MarcaDoEvento {
 public:
  void operator()(std::string_view texto) {
    for (const char c : texto) Misturar(static_cast<unsigned char>(c));
    // Without the closing byte, "ab" followed by "c" would give the same mark as "a" followed by
    // "bc".
    Misturar(0x1f);
  }
  void operator()(int64_t numero) { (*this)(std::to_string(numero)); }
  void operator()(double numero) {
    uint64_t bits = 0;
    static_assert(sizeof bits == sizeof numero);
    // Hashes the exact bits of the number, so no rounding to text can make two close times look
    // equal.
    std::memcpy(&bits, &numero, sizeof bits);
    (*this)(static_cast<int64_t>(bits));
  }
  void operator()(const rtl::Currency& valor) { (*this)(valor.Raw()); }
  std::string Hex() const {
    static constexpr char kDigitos[] = "0123456789abcdef";
    std::string s(16, '0');
    // The lowest four bits go to the last position, giving 16 digits with the most significant
    // first and leading zeros kept.
    for (int i = 0; i < 16; ++i) s[15 - i] = kDigitos[(h_ >> (4 * i)) & 0xf];
    return s;
  }

 private:
  void Misturar(unsigned char c) {
    // FNV-1a combines the byte before multiplying; swapping the two lines gives another hash. The
    // product wraps modulo 2^64, which is well defined for unsigned integers.
    h_ ^= c;
    h_ *= 0x100000001b3ULL;
  }
  uint64_t h_ = 0xcbf29ce484222325ULL;
};

// The order and choice of fields are part of the result: adding, removing or moving one changes
// the mark, and so the PDF name of events without an Id. The stored authority is used since
// cOrgao() could raise.
std::string MarcaDe(const TInfEventoCollectionItem& item) {
  MarcaDoEvento m;
  const TInfEvento& ev = item.InfEvento;
  const TDetEvento& d = ev.detEvento();
  for (const std::string* t : {&ev.Id, &ev.CNPJ, &ev.chCTe, &ev.fusoDhEvento, &ev.versaoEvento,
                               &d.descEvento, &d.nProt, &d.xJust, &d.xOBS, &d.UF, &d.CNPJCPF, &d.IE,
                               &d.UFIni, &d.UFFim, &d.fusoDhEmi, &d.xRegistro, &d.nDoc})
    m(*t);
  for (const int64_t n :
       {int64_t{ev.tpAmb}, int64_t{ev.tpEvento}, int64_t{ev.nSeqEvento},
        int64_t{ev.cOrgaoInformado()}, int64_t{d.toma}, int64_t{d.modal}, int64_t{d.tpCTe}})
    m(n);
  m(ev.dhEvento);
  m(d.dhEmi);
  for (const rtl::Currency* v : {&d.vICMS, &d.vTPrest, &d.vCarga}) m(*v);
  // Each list is preceded by its count, so that the end of one cannot be taken for the beginning
  // of the next.
  m(int64_t{d.infCorrecao().Count()});
  for (int i = 0; i < d.infCorrecao().Count(); ++i) {
    const TInfCorrecaoCollectionItem& c = d.infCorrecao().Items(i);
    m(c.grupoAlterado);
    m(c.campoAlterado);
    m(c.valorAlterado);
    m(int64_t{c.nroItemAlterado});
  }
  m(int64_t{d.infGTV().Count()});
  for (int i = 0; i < d.infGTV().Count(); ++i) {
    const TInfGTVCollectionItem& g = d.infGTV().Items(i);
    for (const std::string* t : {&g.nDoc, &g.id, &g.serie, &g.subserie, &g.placa, &g.UF, &g.RNTRC,
                                 &g.rem.CNPJCPF, &g.rem.IE, &g.rem.UF, &g.rem.xNome,
                                 &g.dest.CNPJCPF, &g.dest.IE, &g.dest.UF, &g.dest.xNome})
      m(*t);
    m(g.dEmi);
    m(int64_t{g.nDV});
    m(g.qCarga);
    m(int64_t{g.infEspecie.Count()});
    for (int j = 0; j < g.infEspecie.Count(); ++j) {
      m(int64_t{g.infEspecie.Items(j).tpEspecie});
      m(g.infEspecie.Items(j).vEspecie);
    }
  }
  // The answer counts too, so the mark of an event changes once its reply is filled in.
  const TRetInfEvento& r = item.RetInfEvento;
  for (const std::string* t : {&r.xMotivo, &r.chCTe, &r.xEvento, &r.nProt}) m(*t);
  for (const int64_t n :
       {int64_t{r.tpAmb}, int64_t{r.cStat}, int64_t{r.tpEvento}, int64_t{r.nSeqEvento}})
    m(n);
  m(r.dhRegEvento);
  return m.Hex();
}

}  // namespace

std::string NomeArquivoPDFEvento(const TInfEventoCollectionItem& evento) {
  const TInfEvento& ev = evento.InfEvento;
  // Taking the digits drops the "ID" prefix and also any character that could act as a path
  // separator.
  const std::string digitos = fiscal::ExtrairDigitos(ev.Id);
  if (!digitos.empty()) return digitos + "-procEventoCTe.pdf";
  // Without an Id: the digits the writer would give it (a key read from a file cut to a key's
  // length), then the mark of what the event holds: two events may name the same key and
  // sequence. A type not known here gives the digits of the code read.
  std::string tipo;
  try {
    tipo = ev.TipoEvento();
  } catch (const EventoException&) {
    tipo = fiscal::ExtrairDigitos(ev.codigoTpEvento);
  }
  // Pads like the Id does, 5 giving "05" and 12 staying "12". Taking the digits removes the sign
  // of a negative number, so -1 gives "1".
  const std::string seq = (ev.nSeqEvento >= 0 && ev.nSeqEvento < 10 ? "0" : "") +
                          fiscal::ExtrairDigitos(std::to_string(ev.nSeqEvento));
  return tipo + fiscal::ExtrairDigitos(ev.chCTe).substr(0, 44) + seq + "-" + MarcaDe(evento) +
         "-procEventoCTe.pdf";
}

}  // namespace cte
