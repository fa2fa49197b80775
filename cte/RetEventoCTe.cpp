#include "cte/RetEventoCTe.h"
#include "cte/TextoCTe.h"

#include <exception>

#include "fiscal/CTeEnums.h"
#include "fiscal/CTeRCampos.h"
#include "fiscal/FiscalEnums.h"
#include "fiscal/XmlText.h"
#include "platform/rtl/Text.h"

namespace cte {

namespace {

using fiscal::tcDat;
using fiscal::tcDatHor;
using fiscal::tcDe2;
using fiscal::tcDe4;
using fiscal::tcInt;
using fiscal::tcStr;

// More groups of one kind than any message of the layout holds: a longer list is refused
// rather than read on (each group is searched from the start of its parent).
constexpr int kMaxGrupos = 1000;

// True while the item-th group (from 1) exists; refuses lists longer than kMaxGrupos.
bool Grupo(fiscal::TLeitor& l, int nivel, const char* tag, int item) {
  if (item > kMaxGrupos) throw rtl::Exception(std::string("Grupos <") + tag + "> demais");
  return !l.rExtrai(nivel, tag, "", item).empty();
}

int32_t Inteiro(fiscal::TLeitor& l, const char* tag) {
  return l.rCampo(tcInt, tag).AsInteger();
}

rtl::Currency Decimal(fiscal::TLeitor& l, fiscal::TpcnTipoCampo tipo, const char* tag) {
  return l.rCampo(tipo, tag).AsCurrency();
}

void LerRemDest(fiscal::TLeitor& l, const char* tag, TInfRemDest& parte) {
  if (l.rExtrai(5, tag).empty()) return;
  parte.CNPJCPF = l.rCampoCNPJCPF();
  parte.IE = Texto(l, "IE");
  parte.UF = Texto(l, "UF");
  parte.xNome = Texto(l, "xNome");
}

void LerDetalhe(fiscal::TLeitor& l, TInfEvento& ev) {
  TDetEvento& det = ev.detEvento();
  ev.versaoEvento = l.rAtributo("versaoEvento").AsString();
  det.descEvento = Texto(l, "descEvento");
  det.nProt = Texto(l, "nProt");
  det.xJust = Texto(l, "xJust");
  det.xJustLido = det.xJust;
  det.vICMS = Decimal(l, tcDe2, "vICMS");
  det.vTPrest = Decimal(l, tcDe2, "vTPrest");
  det.vCarga = Decimal(l, tcDe2, "vCarga");
  det.toma = fiscal::CodigoParaTomador(Texto(l, "toma"));
  det.UF = Texto(l, "UF");
  det.CNPJCPF = l.rCampoCNPJCPF();
  det.IE = Texto(l, "IE");
  det.modal = fiscal::CodigoParaModal(Texto(l, "modal"));
  det.UFIni = Texto(l, "UFIni");
  det.UFFim = Texto(l, "UFFim");
  det.xOBS = Texto(l, "xOBS");
  // Fields of one type only: a GTV's documents carry an nDoc of their own.
  if (ev.tpEvento == fiscal::teEPEC) {
    det.dhEmi = DataInformativa(l, "dhEmi", tcDatHor);
    det.fusoDhEmi = fiscal::LerCampo::FusoDaDataHora(Texto(l, "dhEmi"));
  }
  if (ev.tpEvento == fiscal::teMultiModal) {
    det.xRegistro = Texto(l, "xRegistro");
    det.nDoc = Texto(l, "nDoc");
  }

  for (int i = 1; Grupo(l, 4, "infCorrecao", i); ++i) {
    TInfCorrecaoCollectionItem& c = det.infCorrecao().Add();
    c.grupoAlterado = Texto(l, "grupoAlterado");
    c.campoAlterado = Texto(l, "campoAlterado");
    c.valorAlterado = Texto(l, "valorAlterado");
    c.nroItemAlterado = Inteiro(l, "nroItemAlterado");
  }
  // Any correction letter carries the fixed conditions of use.
  if (det.infCorrecao().Count() > 0 || ev.tpEvento == fiscal::teCCe) det.SetxCondUso("");

  for (int i = 1; Grupo(l, 4, "infGTV", i); ++i) {
    TInfGTVCollectionItem& g = det.infGTV().Add();
    g.nDoc = Texto(l, "nDoc");
    g.id = Texto(l, "id");
    g.serie = Texto(l, "serie");
    g.subserie = Texto(l, "subserie");
    g.dEmi = DataInformativa(l, "dEmi", tcDat);
    g.nDV = Inteiro(l, "nDV");
    g.qCarga = Decimal(l, tcDe4, "qCarga");
    g.placa = Texto(l, "placa");
    g.UF = Texto(l, "UF");
    g.RNTRC = Texto(l, "RNTRC");
    for (int j = 1; Grupo(l, 5, "infEspecie", j); ++j) {
      TInfEspecieCollectionItem& e = g.infEspecie.Add();
      e.tpEspecie = fiscal::CodigoParaEspecie(Texto(l, "tpEspecie"));
      e.vEspecie = Decimal(l, tcDe2, "vEspecie");
    }
    LerRemDest(l, "rem", g.rem);
    LerRemDest(l, "dest", g.dest);
  }
}

// True when the event's infEvento was there to read.
bool LerEvento(fiscal::TLeitor& l, TInfEvento& ev, fiscal::TSignature& sig) {
  const bool lido = !l.rExtrai(2, "infEvento").empty();
  if (lido) {
    ev.Id = l.rAtributo("Id=").AsString();
    ev.SetcOrgao(Inteiro(l, "cOrgao"));
    ev.tpAmb = fiscal::CodigoParaTipoAmbiente(Texto(l, "tpAmb"));
    // An author with a CPF leaves the CNPJ empty; the parties inside the detail (a GTV's
    // sender, an EPEC's payer) have CNPJs of their own.
    const std::string inteiro = l.Grupo;
    l.Grupo = SemGrupos(inteiro, {"detEvento"});
    ev.CNPJ = Texto(l, "CNPJ");
    l.Grupo = inteiro;
    ev.chCTe = Texto(l, "chCTe");
    // Dates written in another form are read as well as they can be: one odd field must not
    // lose the whole event.
    ev.dhEvento = DataInformativa(l, "dhEvento", tcDatHor);
    ev.fusoDhEvento = fiscal::LerCampo::FusoDaDataHora(Texto(l, "dhEvento"));
    std::string codigo;
    ev.tpEvento = TipoEventoLido(l, codigo);
    // As long as a code is, however long the field.
    ev.codigoTpEvento =
        ev.tpEvento == fiscal::teNaoConhecido ? rtl::Utf8Substr(codigo, 0, 6) : std::string();
    ev.nSeqEvento = Inteiro(l, "nSeqEvento");
    if (!l.rExtrai(3, "detEvento").empty()) LerDetalhe(l, ev);
  }
  if (!l.rExtrai(2, "Signature").empty()) {
    sig.URI = l.rAtributo("Reference URI=").AsString();
    sig.DigestValue = Texto(l, "DigestValue");
    sig.SignatureValue = Texto(l, "SignatureValue");
    sig.X509Certificate = Texto(l, "X509Certificate");
  }
  return lido;
}

}  // namespace

bool TRetEventoCTe::LerXml() {
  try {
    fiscal::TLeitor& l = Leitor;
    // A comment is no content, though an element commented out inside one is a tag to the tag
    // reader; blanks in front of a tag's '>' ("</cStat >", another writer's form) change
    // neither its meaning nor its canonical form, while the tag reader finds plain tags only.
    l.Arquivo = fiscal::SemBrancosNoFimDasTags(fiscal::SemComentariosXML(l.Arquivo));
    l.Grupo = l.Arquivo;
    if (!l.rExtrai(1, "eventoCTe").empty() || !l.rExtrai(1, "evento").empty())
      EventoLido = LerEvento(l, InfEvento, signature);

    const char* achou = nullptr;
    for (const char* raiz : {"retEnvEvento", "retEventoCTe", "retEvento"})
      if (!l.rExtrai(1, raiz).empty()) {
        achou = raiz;
        break;
      }
    if (!achou) return false;

    versao = l.rAtributo("versao").AsString();
    int lidos = 0;
    for (int i = 1; Grupo(l, 2, "infEvento", i); ++i) {
      TRetInfEvento& r = retEvento.Add().RetInfEvento();
      r.XML = l.Grupo;
      r.Id = l.rAtributo("Id").AsString();
      r.tpAmb = fiscal::CodigoParaTipoAmbiente(Texto(l, "tpAmb"));
      r.verAplic = Texto(l, "verAplic");
      r.cOrgao = Inteiro(l, "cOrgao");
      r.cStat = Inteiro(l, "cStat");
      r.xMotivo = Texto(l, "xMotivo");
      r.chCTe = Texto(l, "chCTe");
      std::string codigo;
      r.tpEvento = TipoEventoLido(l, codigo);
      r.xEvento = Texto(l, "xEvento");
      r.nSeqEvento = Inteiro(l, "nSeqEvento");
      r.dhRegEvento = DataInformativa(l, "dhRegEvento", tcDatHor);
      r.nProt = Texto(l, "nProt");
      tpAmb = r.tpAmb;
      cStat = r.cStat;
      xMotivo = r.xMotivo;
      ++lidos;
    }
    if (lidos == 0) {
      // A batch refused as a whole answers with its own status and no item.
      retEvento.Add();
      l.rExtrai(1, achou);
      cStat = Inteiro(l, "cStat");
      xMotivo = Texto(l, "xMotivo");
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace cte
