// CT-e writer: the normal CT-e group with its cargo, documents carried, previous documents,
// insurance and CT-e OS service; billing, substitution and linked services; dangerous goods,
// new vehicles, complement, annulment and the parties authorised to download the XML.
#include "fiscal/CTeW.h"
#include "fiscal/CTeWUtil.h"

#include "fiscal/StateCodes.h"
#include "fiscal/TextUtil.h"
#include "platform/rtl/Text.h"

namespace fiscal {
namespace {

using ctew::Data;
using ctew::Id;
using ctew::Vazio;

}  // namespace

// The units of the three kinds of document carried differ only by their ids, which run in the
// same order from the transport unit's group id on.
struct TCTeW::TIdsUnidades {
  // Base of a run of consecutive ids, so inserting an element in the middle shifts every id after
  // it. With 279, the type is 280, the identification 281, the seal group 282, the seal number
  // 283, nested cargo units 284 to 289 and the apportioned quantity 290.
  int infUnidTransp;  // then tpUnidTransp, idUnidTransp, lacUnidTransp, nLacre, infUnidCarga...
  // Starts right after the transport unit's run, at infUnidTransp + 12: 279 pairs with 291, 301
  // with 313, 326 with 338. A cargo unit takes six ids, so 291 covers 291 to 296 and the next
  // group, infNFe, begins at 297.
  int infUnidCarga;   // the document's own cargo units
};

// Normal CT-e frame --------------------------------------------------------------------------

void TCTeW::GerarInfCTeNorm() {
  const TIde& ide = CTe_.ide();
  const TInfCTeNorm& norm = CTe_.infCTeNorm();
  const bool m57 = Modelo57();
  const bool m67 = Modelo67();
  Grupo("infCTeNorm", "#252");
  // The service description and referenced documents replace cargo and documents carried just for
  // model 67 under version 3. Model 67 in another version takes the cargo branch, as does model 57
  // in any version.
  if (Versao3() && m67) {
    GerarInfServico();
    GerarInfDocRef();
    GerarSeg();
  } else {
    GerarInfCarga();
    // These two service types go without infDoc even when the model holds documents; other service
    // types still depend on GerarInfDoc finding at least one.
    if (ide.tpServ != tsIntermediario && ide.tpServ != tsMultimodal) GerarInfDoc();
    // GerarDocAnt opens its group without looking at the list, so the count has to be tested here
    // to avoid an empty docAnt.
    if (norm.docAnt().emiDocAnt().Count() > 0) GerarDocAnt();
    if (Versao200()) GerarSeg();
  }
  // Model 57 gets the modal group whatever the modal. Model 67 gets it for road transport alone,
  // and not when the service is tsTranspValores, which writes refCTeCanc further down instead.
  if (m57 || (m67 && ide.modal == mdRodoviario && ide.tpServ != tsTranspValores)) GerarInfModal();
  const TCobr& cobr = norm.cobr();
  // Billing counts as present when any one part is filled: an invoice number, a positive amount or
  // a single instalment. A discount of 10.00 with everything else blank is enough; zero amounts
  // are not.
  const bool temCobr = !Vazio(cobr.fat().nFat) || cobr.fat().vOrig > 0 || cobr.fat().vDesc > 0 ||
                       cobr.fat().vLiq > 0 || cobr.dup().Count() > 0;
  if (m57) {
    if (Versao200()) GerarPeri();
    // Needs no guard, because GerarVeicNovos opens a group per vehicle and so writes nothing for
    // an empty list. GerarPeri works the same way and is tested for the version alone.
    GerarVeicNovos();
    if (temCobr) GerarCobr();
    if (ide.tpCTe == tcSubstituto) GerarInfCTeSub();
    // The observation is the group's sole content, so its being filled decides whether the group
    // exists at all.
    if (Versao3() && !Vazio(norm.infGlobalizado().xObs)) GerarInfGlobalizado();
    if (Versao3() && norm.infServVinc().infCTeMultimodal().Count() > 0) GerarInfServVinc();
  }
  if (m67) {
    // Model 67 orders these differently from model 57: substitution comes first and billing last,
    // whereas above billing precedes substitution. That is why the two blocks repeat calls instead
    // of sharing them.
    if (ide.tpCTe == tcSubstituto) GerarInfCTeSub();
    if (ide.tpServ == tsTranspValores) GerarRefCTeCanc();
    if (temCobr) GerarCobr();
  }
  Grupo("/infCTeNorm");
}

// Cargo --------------------------------------------------------------------------------------

void TCTeW::GerarInfCarga() {
  // A reference into the document model, so nothing is copied; the same pattern is used by the
  // other writers here.
  const TInfCarga& carga = CTe_.infCTeNorm().infCarga();
  Grupo("infCarga", "#253");
  Campo(tcDe2, "#254", "vCarga", 1, 15, 1, carga.vCarga, "Valor total da mercadoria");
  Campo(tcStr, "#255", "proPred", 1, 60, 1, carga.proPred, "Produto predominante");
  Campo(tcStr, "#256", "xOutCat", 1, 30, 0, carga.xOutCat, "Outras características da carga");
  GerarInfQ();
  // Stands after the infQ groups because it is written in call order; other versions end the group
  // with the quantities.
  if (Versao3())
    Campo(tcDe2, "#250", "vCargaAverb", 1, 15, 0, carga.vCargaAverb, "Valor total da mercadoria");
  Grupo("/infCarga");
}

// Writes one infQ group per measure, all reusing the same ids, since an id names a kind of element
// and not one occurrence of it.
void TCTeW::GerarInfQ() {
  const TInfQCollection& infQ = CTe_.infCTeNorm().infCarga().infQ();
  for (int i = 0; i < infQ.Count(); ++i) {
    Grupo("infQ", "#257");
    Campo(tcStr, "#258", "cUnid", 2, 2, 1, UnidMedParaCodigo(infQ[i].cUnid),
          "Código da unidade de medida");
    Campo(tcStr, "#259", "tpMed", 1, 20, 1, infQ[i].tpMed, "Tipo da Medida");
    Campo(tcDe4, "#260", "qCarga", 1, 15, 1, infQ[i].qCarga, "Quantidade");
    Grupo("/infQ");
  }
  // Runs once, after the loop, so the entries are already written when the count is checked. An
  // empty list reaches the check too, with a count of 0.
  ChecarOcorrencias(infQ.Count(), "990", "#257", "infQ", "Informações de quantidades da Carga");
}

// Documents carried --------------------------------------------------------------------------

void TCTeW::GerarInfDoc() {
  // The group must hold at least one document: an empty one breaks the document, while leaving
  // it out is what the layout allows.
  const TInfDoc& doc = CTe_.infCTeNorm().infDoc();
  if (doc.infNF().Count() == 0 && doc.infNFe().Count() == 0 && doc.infOutros().Count() == 0) return;
  Grupo("infDoc", "#261");
  // The three lists may be filled together. Each writer emits nothing for an empty list, so the
  // test above, that at least one has an entry, is what keeps infDoc from being empty.
  GerarInfNF();
  GerarInfNFe();
  GerarInfOutros();
  Grupo("/infDoc");
}

void TCTeW::GerarInfNF() {
  // Ids continue from dPrev at #278: transport units start at 279 and the note's own cargo units
  // at 291, ending at 296, just before infNFe at #297.
  static const TIdsUnidades ids{279, 291};
  const TInfNFCollection& notas = CTe_.infCTeNorm().infDoc().infNF();
  for (int i = 0; i < notas.Count(); ++i) {
    const TInfNFCollectionItem& nf = notas[i];
    Grupo("infNF", "#262");
    Campo(tcStr, "#263", "nRoma", 1, 20, 0, nf.nRoma, "Numero do Romaneio");
    Campo(tcStr, "#264", "nPed", 1, 20, 0, nf.nPed, "Numero do Pedido");
    Campo(tcStr, "#265", "mod", 2, 2, 1, ModeloNFParaCodigo(nf.modelo), "Modelo");
    Campo(tcStr, "#266", "serie", 1, 3, 1, nf.serie, "Série do Documento Fiscal");
    // Punctuation and letters are dropped before writing, so "1.234" goes out as "1234".
    Campo(tcEsp, "#267", "nDoc", 1, 20, 1, ExtrairDigitos(nf.nDoc), "Número da Nota Fiscal");
    Campo(tcDat, "#268", "dEmi", 10, 10, 1, Data(nf.dEmi), "Data de emissão");
    Campo(tcDe2, "#269", "vBC", 1, 15, 1, nf.vBC, "BC do ICMS");
    Campo(tcDe2, "#270", "vICMS", 1, 15, 1, nf.vICMS, "Valor do ICMS");
    Campo(tcDe2, "#271", "vBCST", 1, 15, 1, nf.vBCST, "Valor da BC do ICMS ST");
    Campo(tcDe2, "#272", "vST", 1, 15, 1, nf.vST, "Valor TOTAL Icms substituição Tributária");
    Campo(tcDe2, "#273", "vProd", 1, 15, 1, nf.vProd, "Valor Total Bruto dos Produtos ou Serviços");
    Campo(tcDe2, "#274", "vNF", 1, 15, 1, nf.vNF, "Valor Total do DF-e");
    Campo(tcInt, "#275", "nCFOP", 4, 4, 1, nf.nCFOP, "CFOP");
    Campo(tcDe3, "#276", "nPeso", 1, 15, 0, nf.nPeso, "Peso");
    Campo(tcStr, "#277", "PIN", 2, 9, 0, nf.PIN, "Inscrição na SUFRAMA");
    // The registration is checked only when the option is on and the field is filled; an absent
    // PIN is not an error. The field has already been handed to Campo by then, so the check
    // reports on it and does not decide whether it is written.
    if (Opcoes().ValidarInscricoes && !Vazio(nf.PIN) && !InscricaoSuframaEhValida(nf.PIN))
      ConteudoInvalido("#277", "PIN", "Inscrição na SUFRAMA");
    Campo(tcDat, "#278", "dPrev", 10, 10, 0, Data(nf.dPrev), "Data prevista de entrega");
    GerarUnidades(ids, nf.infUnidTransp(), nf.infUnidCarga());
    Grupo("/infNF");
  }
  ChecarOcorrencias(notas.Count(), "990", "#262", "infNF", "Informações da Nota Fiscal");
}

void TCTeW::GerarInfNFe() {
  // Same arrangement as in GerarInfNF, moved to follow dPrev at #300: 301 to 312 for transport
  // units, 313 to 318 for the cargo units directly in the document.
  static const TIdsUnidades ids{301, 313};
  const TInfNFeCollection& notas = CTe_.infCTeNorm().infDoc().infNFe();
  const std::string desc = "Chave de acesso das NF-e referenciadas";
  for (int i = 0; i < notas.Count(); ++i) {
    const TInfNFeCollectionItem& nfe = notas[i];
    Grupo("infNFe", "#297");
    Campo(tcEsp, "#298", "chave", 44, 44, 1, ExtrairDigitos(nfe.chave), desc);
    // The check receives the key as stored, while the element above receives its digits alone. An
    // access key has 44 digits, so one stored with spaces between its blocks still fills the 44
    // positions once they are stripped.
    ChecarChave(nfe.chave, "#298", "chave", desc);
    Campo(tcStr, "#299", "PIN", 2, 9, 0, nfe.PIN, "Inscrição na SUFRAMA");
    if (Opcoes().ValidarInscricoes && !Vazio(nfe.PIN) && !InscricaoSuframaEhValida(nfe.PIN))
      ConteudoInvalido("#299", "PIN", "Inscrição na SUFRAMA");
    Campo(tcDat, "#300", "dPrev", 10, 10, 0, Data(nfe.dPrev), "Data prevista de entrega");
    GerarUnidades(ids, nfe.infUnidTransp(), nfe.infUnidCarga());
    Grupo("/infNFe");
  }
  ChecarOcorrencias(notas.Count(), "990", "#297", "infNFe",
                    "Informações da Nota Fiscal Eletrônica");
}

void TCTeW::GerarInfOutros() {
  // Follows dPrev at #325. The second run ends at 343, right before docAnt at #344.
  static const TIdsUnidades ids{326, 338};
  const TInfOutrosCollection& outros = CTe_.infCTeNorm().infDoc().infOutros();
  for (int i = 0; i < outros.Count(); ++i) {
    const TInfOutrosCollectionItem& doc = outros[i];
    Grupo("infOutros", "#319");
    Campo(tcStr, "#320", "tpDoc", 2, 2, 1, TipoDocumentoParaCodigo(doc.tpDoc),
          "Tipo de documento originário");
    Campo(tcStr, "#321", "descOutros", 1, 100, 0, doc.descOutros, "Descrição");
    Campo(tcStr, "#322", "nDoc", 1, 20, 0, doc.nDoc, "Número");
    Campo(tcDat, "#323", "dEmi", 10, 10, 0, Data(doc.dEmi), "Data de emissão");
    Campo(tcDe2, "#324", "vDocFisc", 1, 15, 0, doc.vDocFisc, "Valor do documento");
    Campo(tcDat, "#325", "dPrev", 10, 10, 0, Data(doc.dPrev), "Data prevista de entrega");
    GerarUnidades(ids, doc.infUnidTransp(), doc.infUnidCarga());
    Grupo("/infOutros");
  }
  ChecarOcorrencias(outros.Count(), "990", "#319", "infOutros",
                    "informações dos demais documentos");
}

// Shared by the three document writers, which differ here only in the ids they pass. Transport
// units go first, with their cargo units nested inside, then the cargo units that belong to the
// document without a transport unit. With both lists empty nothing is written.
void TCTeW::GerarUnidades(const TIdsUnidades& ids,
                          const TCTeCollection<TinfUnidTranspCollectionItem>& transporte,
                          const TCTeCollection<TinfUnidCargaCollectionItem>& carga) {
  const int t = ids.infUnidTransp;
  for (int i = 0; i < transporte.Count(); ++i) {
    const TinfUnidTranspCollectionItem& unidade = transporte[i];
    Grupo("infUnidTransp", Id(t));
    Campo(tcStr, Id(t + 1), "tpUnidTransp", 1, 1, 1, UnidTranspParaCodigo(unidade.tpUnidTransp),
          "Tipo de Unidade de Transporte");
    Campo(tcStr, Id(t + 2), "idUnidTransp", 1, 20, 1, unidade.idUnidTransp,
          "Identificação da Unidade de Transporte");
    // Each seal gets a lacUnidTransp group of its own, so three seals give three groups with one
    // nLacre in each.
    for (int j = 0; j < unidade.lacUnidTransp().Count(); ++j) {
      Grupo("lacUnidTransp", Id(t + 3));
      Campo(tcStr, Id(t + 4), "nLacre", 1, 20, 1, unidade.lacUnidTransp()[j].nLacre,
            "Número dos Lacres");
      Grupo("/lacUnidTransp");
    }
    // The group's id and the first id of its contents are passed separately: with t = 279, the
    // group is 284 and its elements start at 285.
    for (int j = 0; j < unidade.infUnidCarga().Count(); ++j)
      GerarUnidCarga(Id(t + 5), t + 6, unidade.infUnidCarga()[j]);
    // The offset jumps from 5 to 11 because a nested cargo unit uses t + 5 to t + 10. With t = 279
    // those are 284 to 289, leaving 290 for this field.
    Campo(tcDe2, Id(t + 11), "qtdRat", 1, 5, 0, unidade.qtdRat, "Quantidade Rateada");
    Grupo("/infUnidTransp");
  }
  // These units are a separate list from the nested ones above; a unit present in both would be
  // written twice.
  for (int i = 0; i < carga.Count(); ++i)
    GerarUnidCarga(Id(ids.infUnidCarga), ids.infUnidCarga + 1, carga[i]);
}

// A cargo unit, inside a transport unit or directly in the document; its elements take the ids
// that follow the group's.
void TCTeW::GerarUnidCarga(const std::string& idGrupo, int primeiroId,
                           const TinfUnidCargaCollectionItem& unidade) {
  // Offsets count from the first element and not from the group. For a document's own unit in
  // infNF, c is 292: type 292, identification 293, seal group 294, seal number 295, apportioned
  // quantity 296.
  const int c = primeiroId;
  Grupo("infUnidCarga", idGrupo);
  Campo(tcStr, Id(c), "tpUnidCarga", 1, 1, 1, UnidCargaParaCodigo(unidade.tpUnidCarga),
        "Tipo de Unidade de Carga");
  Campo(tcStr, Id(c + 1), "idUnidCarga", 1, 20, 1, unidade.idUnidCarga,
        "Identificação da Unidade de Carga");
  for (int k = 0; k < unidade.lacUnidCarga().Count(); ++k) {
    Grupo("lacUnidCarga", Id(c + 2));
    Campo(tcStr, Id(c + 3), "nLacre", 1, 20, 1, unidade.lacUnidCarga()[k].nLacre,
          "Número dos Lacres");
    Grupo("/lacUnidCarga");
  }
  Campo(tcDe2, Id(c + 4), "qtdRat", 1, 5, 0, unidade.qtdRat, "Quantidade Rateada");
  Grupo("/infUnidCarga");
}

// Previous documents -------------------------------------------------------------------------

void TCTeW::GerarDocAnt() {
  // The model has three levels: issuers, each with idDocAnt blocks, each holding a list of paper
  // documents and a list of electronic ones. The nested loops follow it, closing the inner groups
  // before the outer. The caller must have checked that there is an issuer.
  const TEmiDocAntCollection& emissores = CTe_.infCTeNorm().docAnt().emiDocAnt();
  Grupo("docAnt", "#344");
  for (int i = 0; i < emissores.Count(); ++i) {
    const TEmiDocAntCollectionItem& emi = emissores[i];
    Grupo("emiDocAnt", "#345");
    // Two ids are passed because the single model field holds either a CNPJ or a CPF, and each
    // kind has its own id.
    Gerador().wCampoCNPJCPF("#346", "#347", emi.CNPJCPF, true, true);
    // The issuer's IE and UF stand together in the layout, or not at all, and that IE holds
    // digits only: an issuer without a registration (a person, or one exempt) writes neither.
    if (!Vazio(emi.IE) && rtl::Trim(emi.IE) != "ISENTO") {
      Campo(tcStr, "#348", "IE", 2, 14, 1, ExtrairDigitos(emi.IE), "Inscrição Estadual");
      // The state goes along with the registration because every Brazilian state has its own
      // format and check digit rule for it.
      ChecarIE(emi.IE, emi.UF, "#348");
      Campo(tcStr, "#349", "UF", 2, 2, 1, emi.UF, "Sigla da UF");
      ChecarUF(emi.UF, "#349", "UF", "Sigla da UF");
    }
    Campo(tcStr, "#350", "xNome", 2, 60, 1, emi.xNome, "Razão Social ou Nome");
    for (int j = 0; j < emi.idDocAnt().Count(); ++j) {
      const TIdDocAntCollectionItem& id = emi.idDocAnt()[j];
      Grupo("idDocAnt", "#351");
      for (int k = 0; k < id.idDocAntPap().Count(); ++k) {
        const TIdDocAntPapCollectionItem& pap = id.idDocAntPap()[k];
        Grupo("idDocAntPap", "#352");
        Campo(tcStr, "#353", "tpDoc", 2, 2, 1, TipoDocumentoAnteriorParaCodigo(pap.tpDoc),
              "Tipo do Documento Fiscal");
        Campo(tcStr, "#354", "serie", 1, 3, 1, pap.serie, "Série do Documento Fiscal");
        Campo(tcStr, "#355", "subser", 1, 2, 0, pap.subser, "Série do Documento Fiscal");
        Campo(tcInt, "#356", "nDoc", 1, 20, 1, pap.nDoc, "Número do Documento Fiscal");
        Campo(tcDat, "#357", "dEmi", 10, 10, 1, Data(pap.dEmi), "Data de emissão");
        Grupo("/idDocAntPap");
      }
      // Counted per idDocAnt block, not over the whole document: two blocks of 600 paper documents
      // are checked as 600 twice, not as 1200.
      ChecarOcorrencias(id.idDocAntPap().Count(), "990", "#352", "idDocAntPap",
                        "Documentos de transporte anterior de Papel");
      for (int k = 0; k < id.idDocAntEle().Count(); ++k) {
        const TIdDocAntEleCollectionItem& ele = id.idDocAntEle()[k];
        // Version 3 changes both the tag and the model field the key is read from. Whoever fills
        // the model must set the field that belongs to the version being written, as the other one
        // is ignored.
        const std::string tag = Versao3() ? "chCTe" : "chave";
        const std::string& chave = Versao3() ? ele.chCTe : ele.chave;
        Grupo("idDocAntEle", "#358");
        Campo(tcStr, "#359", tag, 44, 44, 1, ExtrairDigitos(chave), "Chave do CTe");
        ChecarChave(chave, "#359", tag, "Chave de acesso do CT-e referenciado");
        Grupo("/idDocAntEle");
      }
      ChecarOcorrencias(id.idDocAntEle().Count(), "990", "#358", "idDocAntEle",
                        "Documentos de transporte anterior eletrônicos");
      Grupo("/idDocAnt");
    }
    // Inside the issuer loop, so the count starts afresh for each issuer.
    ChecarOcorrencias(emi.idDocAnt().Count(), "02", "#351", "idDocAnt",
                      "Documentos de transporte anterior");
    Grupo("/emiDocAnt");
  }
  ChecarOcorrencias(emissores.Count(), "990", "#345", "emiDocAnt", "Emissor do documento anterior");
  Grupo("/docAnt");
}

// Insurance and the CT-e OS service ----------------------------------------------------------

void TCTeW::GerarSeg() {
  const TSegCollection& seg = CTe_.infCTeNorm().seg();
  for (int i = 0; i < seg.Count(); ++i) {
    Grupo("seg", "#360");
    Campo(tcStr, "#361", "respSeg", 1, 1, 1, RspSegParaCodigo(seg[i].respSeg),
          "Responsável pelo Seguro");
    Campo(tcStr, "#362", "xSeg", 1, 30, 0, seg[i].xSeg, "Nome da Seguradora");
    Campo(tcStr, "#363", "nApol", 1, 20, 0, seg[i].nApol, "Número da Apólice");
    // Endorsement number and cargo value belong to model 57; for model 67 the group ends at the
    // policy number, even if the model holds these two.
    if (Modelo57()) {
      Campo(tcStr, "#364", "nAver", 1, 20, 0, seg[i].nAver, "Número da Averbação");
      Campo(tcDe2, "#365", "vCarga", 1, 15, 0, seg[i].vCarga,
            "Valor da mercadoria para efeito de averbação");
    }
    Grupo("/seg");
  }
  ChecarOcorrencias(seg.Count(), "990", "#360", "seg", "Informações de seguro da carga");
}

void TCTeW::GerarInfServico() {
  const TinfServico& servico = CTe_.infCTeNorm().infServico();
  Grupo("infServico", "#132");
  Campo(tcStr, "#133", "xDescServ", 1, 30, 1, servico.xDescServ, "Descrição do Serviço");
  // The quantity is optional, and its infQ group goes with it: at zero or below neither is
  // written, which avoids an infQ with nothing to say.
  if (servico.qCarga > 0) {
    Grupo("infQ", "#134");
    Campo(tcDe4, "#135", "qCarga", 1, 15, 1, servico.qCarga, "Quantidade de Carga");
    Grupo("/infQ");
  }
  Grupo("/infServico");
}

// Model 67's counterpart to infDoc: one infDocRef per document, written straight under infCTeNorm
// with no enclosing group, so an empty list leaves no trace.
void TCTeW::GerarInfDocRef() {
  const TinfDocRefCollection& docs = CTe_.infCTeNorm().infDocRef();
  for (int i = 0; i < docs.Count(); ++i) {
    Grupo("infDocRef", "#136");
    Campo(tcEsp, "#137", "nDoc", 1, 20, 1, ExtrairDigitos(docs[i].nDoc), "Número da Nota Fiscal");
    Campo(tcStr, "#138", "serie", 1, 3, 0, docs[i].serie, "Série do Documento Fiscal");
    Campo(tcStr, "#139", "subserie", 1, 3, 0, docs[i].subserie, "Série do Documento Fiscal");
    Campo(tcDat, "#140", "dEmi", 10, 10, 1, Data(docs[i].dEmi), "Data de emissão");
    Campo(tcDe2, "#141", "vDoc", 1, 15, 0, docs[i].vDoc, "Valor Total do DF-e");
    Grupo("/infDocRef");
  }
  ChecarOcorrencias(docs.Count(), "990", "#136", "infDocRef",
                    "Informações de quantidades da Carga");
}

// Billing, substitution, globalised CT-e and linked services ---------------------------------

void TCTeW::GerarCobr() {
  const TFat& fat = CTe_.infCTeNorm().cobr().fat();
  Grupo("cobr", "#384");
  // Repeats the invoice half of the caller's temCobr test, since the caller also gets here on
  // instalments alone. With two instalments and no invoice data, cobr holds two dup groups and no
  // fat. The two tests must change together.
  if (!Vazio(fat.nFat) || fat.vOrig > 0 || fat.vDesc > 0 || fat.vLiq > 0) GerarCobrFat();
  GerarCobrDup();
  Grupo("/cobr");
}

// The caller guarantees that at least one of the four fields is filled; they are all optional, so
// without that the group could come out empty.
void TCTeW::GerarCobrFat() {
  const TFat& fat = CTe_.infCTeNorm().cobr().fat();
  Grupo("fat", "#385");
  Campo(tcStr, "#386", "nFat", 1, 60, 0, fat.nFat, "Número da fatura");
  Campo(tcDe2, "#387", "vOrig", 1, 15, 0, fat.vOrig, "Valor Original da Fatura");
  Campo(tcDe2, "#388", "vDesc", 1, 15, 0, fat.vDesc, "Valor do desconto");
  Campo(tcDe2, "#389", "vLiq", 1, 15, 0, fat.vLiq, "Valor Líquido da Fatura");
  Grupo("/fat");
}

void TCTeW::GerarCobrDup() {
  const TDupCollection& dup = CTe_.infCTeNorm().cobr().dup();
  for (int i = 0; i < dup.Count(); ++i) {
    Grupo("dup", "#390");
    Campo(tcStr, "#391", "nDup", 1, 60, 0, dup[i].nDup, "Número da duplicata");
    Campo(tcDat, "#392", "dVenc", 10, 10, 0, Data(dup[i].dVenc), "Data de vencimento");
    Campo(tcDe2, "#393", "vDup", 1, 15, 0, dup[i].vDup, "Valor da duplicata");
    Grupo("/dup");
  }
}

// A substitute CT-e names the one it replaces, then the document that supports the replacement.
// That second part takes one of three shapes: a tomaICMS group, a bare refCteAnu, or refCteAnu
// inside tomaNaoICMS.
void TCTeW::GerarInfCTeSub() {
  const TInfCteSub& sub = CTe_.infCTeNorm().infCteSub();
  const std::string descChave = "Chave de acesso das NF-e referenciadas";
  Grupo("infCteSub", "#394");
  Campo(tcEsp, "#395", "chCte", 44, 44, 1, ExtrairDigitos(sub.chCte), "Chave do CTe");
  ChecarChave(sub.chCte, "#395", "chCte", descChave);
  // An empty annulment key selects the tomaICMS form. The key lives in a different place per
  // version: inside tomaNaoICMS for 2.00, directly in infCteSub for version 3. Filling the one
  // that belongs to the other version has no effect.
  const bool tomaICMS =
      (Versao200() && Vazio(sub.tomaNaoICMS().refCteAnu)) || (Versao3() && Vazio(sub.refCteAnu));
  if (tomaICMS) {
    const TTomaICMS& toma = sub.tomaICMS();
    Grupo("tomaICMS", "#396");
    // Just one reference is written, by priority: the NF-e key, then the paper note if its issuer
    // is filled, then the CT-e key. If both refNFe and refNF are filled, refNF is dropped. The
    // last case has no test of its own, so it also runs, and is checked, when nothing was filled.
    if (!Vazio(toma.refNFe)) {
      Campo(tcEsp, "#397", "refNFe", 44, 44, 1, ExtrairDigitos(toma.refNFe), "Chave do DFe");
      ChecarChave(toma.refNFe, "#397", "refNFe", descChave);
    } else if (!Vazio(toma.refNF().CNPJCPF)) {
      const TRefNF& nf = toma.refNF();
      Grupo("refNF", "#398");
      Gerador().wCampoCNPJCPF("#399", "#400", nf.CNPJCPF, true, true);
      Campo(tcStr, "#401", "mod", 2, 2, 1, nf.modelo, "Modelo");
      Campo(tcInt, "#402", "serie", 1, 3, 1, nf.serie, "Série do Documento Fiscal");
      Campo(tcInt, "#403", "subserie", 1, 3, 0, nf.subserie, "Série do Documento Fiscal");
      Campo(tcInt, "#404", "nro", 1, 6, 1, nf.nro, "Número do Documento Fiscal");
      Campo(tcDe2, "#405", "valor", 1, 15, 1, nf.valor, "Valor do documento");
      Campo(tcDat, "#406", "dEmi", 10, 10, 1, Data(nf.dEmi), "Data de emissão");
      Grupo("/refNF");
    } else {
      Campo(tcEsp, "#407", "refCte", 44, 44, 1, ExtrairDigitos(toma.refCte), "Chave do CTe");
      ChecarChave(toma.refCte, "#407", "refCte", descChave);
    }
    // Version 2.00 wraps the annulment key in a tomaNaoICMS group, handled by the last branch;
    // here it stands directly under infCteSub.
    Grupo("/tomaICMS");
  } else if (!Versao200()) {
    Campo(tcEsp, "#372", "refCteAnu", 44, 44, 1, ExtrairDigitos(sub.refCteAnu), "Chave do CTe");
    ChecarChave(sub.refCteAnu, "#372", "refCteAnu", descChave);
  } else {
    Grupo("tomaNaoICMS", "#408");
    Campo(tcEsp, "#409", "refCteAnu", 44, 44, 1, ExtrairDigitos(sub.tomaNaoICMS().refCteAnu),
          "Chave do CTe");
    ChecarChave(sub.tomaNaoICMS().refCteAnu, "#409", "refCteAnu", descChave);
    Grupo("/tomaNaoICMS");
  }
  // The CT-e OS layout has no taker-change flag: written there, it breaks the document.
  if (Versao3() && !Modelo67() && sub.indAlteraToma == tiSim)
    Campo(tcStr, "#385", "indAlteraToma", 1, 1, 0, IndicadorParaCodigo(sub.indAlteraToma),
          "Indicador de alteração de Tomador");
  Grupo("/infCteSub");
}

// Opens the group unconditionally and relies on the caller having tested that the observation is
// filled.
void TCTeW::GerarInfGlobalizado() {
  Grupo("infGlobalizado", "#386");
  Campo(tcStr, "#387", "xObs", 15, 256, 1, CTe_.infCTeNorm().infGlobalizado().xObs,
        "Observações Gerais");
  Grupo("/infGlobalizado");
}

void TCTeW::GerarInfServVinc() {
  // The caller tests that the list has entries, which keeps infServVinc from being opened with
  // nothing inside.
  const TinfCTeMultimodalCollection& itens = CTe_.infCTeNorm().infServVinc().infCTeMultimodal();
  Grupo("infServVinc", "#388");
  for (int i = 0; i < itens.Count(); ++i) {
    Grupo("infCTeMultimodal", "#389");
    Campo(tcStr, "#390", "chCTeMultimodal", 44, 44, 1, itens[i].chCTeMultimodal,
          "Chave do CT-e Multimodal");
    Grupo("/infCTeMultimodal");
  }
  ChecarOcorrencias(itens.Count(), "999", "#389", "infCTeMultimodal",
                    "Informações do CT-e Multimodal");
  Grupo("/infServVinc");
}

void TCTeW::GerarRefCTeCanc() {
  // The key is optional: an empty one is not written and is no error.
  const std::string digitos = ExtrairDigitos(CTe_.infCTeNorm().refCTeCanc);
  // The test is on the extracted digits, not on the stored text, so a key made up of just spaces
  // or punctuation also counts as empty.
  if (digitos.empty()) return;
  Campo(tcEsp, "#", "refCTeCanc", 44, 44, 0, digitos, "Chave do CTe");
  ChecarChave(digitos, "#", "refCTeCanc", "Chave de acesso das NF-e referenciadas");
}

// Dangerous goods, new vehicles --------------------------------------------------------------

void TCTeW::GerarPeri() {
  // One peri group per product, in one of two layouts; both branches leave the group open for the
  // shared closing call after them.
  const TPeriCollection& peri = CTe_.infCTeNorm().peri();
  for (int i = 0; i < peri.Count(); ++i) {
    const TPeriCollectionItem& p = peri[i];
    // Version 3 keeps the UN number and the packaging total and moves the product quantity into a
    // nested infTotAP with its unit. The other layout is flat and describes the product itself:
    // shipping name, risk class, packing group and flash point.
    if (Versao3()) {
      Grupo("peri", "#12");
      Campo(tcStr, "#13", "nONU", 1, 4, 1, p.nONU, "Número ONU/UN");
      Campo(tcStr, "#14", "qTotEmb", 1, 20, 1, p.qTotEmb, "Quantidade Total de Embalagens");
      Grupo("infTotAP", "#15");
      Campo(tcStr, "#16", "qTotProd", 1, 20, 1, p.qTotProd, "Quantidade total por produto");
      Campo(tcStr, "#17", "uniAP", 1, 1, 1, UniMedParaCodigo(p.uniAP), "Unidade de Medida");
      Grupo("/infTotAP");
    } else {
      Grupo("peri", "#369");
      Campo(tcStr, "#370", "nONU", 1, 4, 1, p.nONU, "Número ONU/UN");
      Campo(tcStr, "#371", "xNomeAE", 1, 150, 1, p.xNomeAE,
            "Nome apropriado para embarque do produto");
      Campo(tcStr, "#372", "xClaRisco", 1, 40, 1, p.xClaRisco, "Classe e Risco secundário");
      Campo(tcStr, "#373", "grEmb", 1, 6, 0, p.grEmb, "Grupo de Embalagem");
      Campo(tcStr, "#374", "qTotProd", 1, 20, 1, p.qTotProd, "Quantidade total por produto");
      Campo(tcStr, "#375", "qVolTipo", 1, 60, 0, p.qVolTipo, "Quantidade e tipo de volumes");
      Campo(tcStr, "#375", "pontoFulgor", 1, 6, 0, p.pontoFulgor, "Ponto de Fulgor");
    }
    Grupo("/peri");
  }
  ChecarOcorrencias(peri.Count(), "990", "#369", "peri", "Produtos Perigosos");
}

// Called for model 57 in any version. Each vehicle is a group of its own with its unit value and
// freight, so the values are per vehicle and are not summed here.
void TCTeW::GerarVeicNovos() {
  const TVeicNovosCollection& veic = CTe_.infCTeNorm().veicNovos();
  for (int i = 0; i < veic.Count(); ++i) {
    Grupo("veicNovos", "#377");
    Campo(tcStr, "#378", "chassi", 17, 17, 1, veic[i].chassi, "Número do chassi");
    Campo(tcStr, "#379", "cCor", 1, 4, 1, veic[i].cCor, "Cor do Veículo");
    Campo(tcStr, "#380", "xCor", 1, 40, 1, veic[i].xCor, "Descrição da Cor");
    Campo(tcStr, "#381", "cMod", 1, 6, 1, veic[i].cMod, "Modelo do Veículo");
    Campo(tcDe2, "#382", "vUnit", 1, 15, 1, veic[i].vUnit, "Valor Unitário do Veículo");
    Campo(tcDe2, "#383", "vFrete", 1, 15, 1, veic[i].vFrete, "Frete Unitário");
    Grupo("/veicNovos");
  }
  ChecarOcorrencias(veic.Count(), "990", "#377", "veicNovos", "Veículos Novos");
}

// Complement, annulment, authorised downloaders ----------------------------------------------

void TCTeW::GerarInfCTeComp() {
  const std::string& chave = CTe_.infCteComp().chave;
  Grupo("infCteComp", "#410");
  // The tag name depends on the version, while the id and the model field stay the same.
  Campo(tcEsp, "#411", Versao200() ? "chave" : "chCTe", 44, 44, 1, ExtrairDigitos(chave),
        "Chave do CTe");
  ChecarChave(chave, "#411", "chave", "Chave de acesso das NF-e referenciadas");
  Grupo("/infCteComp");
}

// The annulment group carries the key of the CT-e concerned and a date. Both are written with no
// test for being filled, so the caller decides whether the group applies.
void TCTeW::GerarInfCTeAnu() {
  const TInfCteAnu& anu = CTe_.infCteAnu();
  Grupo("infCteAnu", "#412");
  Campo(tcEsp, "#413", "chCte", 44, 44, 1, ExtrairDigitos(anu.chCTe), "Chave do CTe");
  ChecarChave(anu.chCTe, "#413", "chCte", "Chave de acesso das NF-e referenciadas");
  Campo(tcDat, "#414", "dEmi", 10, 10, 1, Data(anu.dEmi), "Data de emissão");
  Grupo("/infCteAnu");
}

void TCTeW::GerarAutXML() {
  // Not const, unlike the references in the other writers, because entries are deleted from it
  // below. Writing the document therefore changes the model.
  TautXMLCollection& aut = CTe_.autXML();
  // Trimmed copies are taken once, before the loop. An entry matches on equal text after trimming,
  // so a party left blank also matches a blank entry, which is then removed.
  const std::string partes[] = {
      rtl::Trim(CTe_.rem().CNPJCPF),   rtl::Trim(CTe_.dest().CNPJCPF),
      rtl::Trim(CTe_.exped().CNPJCPF), rtl::Trim(CTe_.receb().CNPJCPF),
      rtl::Trim(CTe_.toma().CNPJCPF),
  };
  // A party already receives the document: its entry is removed from the model for good.
  int i = 0;
  // The index moves on only after an entry is written, because deleting brings the next one into
  // the same position. With A, B, C and B a party: A is written at 0, B is deleted at 1, C is now
  // at 1 and is written, and the loop ends with a count of 2.
  while (i < aut.Count()) {
    const std::string documento = rtl::Trim(aut[i].CNPJCPF);
    bool deParte = false;
    for (const std::string& parte : partes) deParte = deParte || documento == parte;
    if (deParte) {
      aut.Delete(i);
      continue;
    }
    Grupo("autXML", "#415");
    Gerador().wCampoCNPJCPF("#416", "#417", aut[i].CNPJCPF, true, true);
    Grupo("/autXML");
    ++i;
  }
  // Counts what is left after the deletions: eleven entries of which one is a party are checked as
  // ten.
  ChecarOcorrencias(aut.Count(), "10", "#415", "autXML",
                    "Autorizados para download do XML do DF-e");
}

}  // namespace fiscal
