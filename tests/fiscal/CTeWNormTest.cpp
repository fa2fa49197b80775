// Golden fixtures of the normal CT-e group, billing and substitution, the modals and the last
// groups of the document, in layouts 3.00 and 2.00 where they differ (fixtures/ctew/<case>.txt;
// TRELM_UPDATE_GOLDEN=1 rewrites them).
#include <gtest/gtest.h>

#include "tests/fiscal/CTeWTestSupport.h"

namespace fiscal {
namespace {

using namespace fiscal::test;
using Opcoes = pcteCTeW::TGeradorOpcoes;

// Marks the document as a substitute and names the CT-e it replaces, but gives no reason for the
// substitution. The caller adds that through tomaICMS, tomaNaoICMS or refCteAnu;
// sub_toma_icms_vazio leaves it out.
void Substituto(TCTe& c) {
  c.ide().tpCTe = tcSubstituto;
  c.infCTeNorm().infCteSub().chCte = kChaveCTe1;
}

// Changes the identification only. The road group of the base stays filled, so these cases also
// show whether the modal alone decides which group is written.
void Modal(TCTe& c, TpcteModal modal) {
  c.ide().modal = modal;
}

// Fills the air group and also one dangerous goods entry, which belongs to the normal CT-e and not
// to the air group. Cases that want the modal without dangerous goods call Modal directly instead.
void PreencherAereo(TCTe& c) {
  Modal(c, mdAereo);
  TAereo& a = c.infCTeNorm().aereo();
  a.nMinu = 123456789;
  a.nOCA = "12345678901";
  a.dPrevAereo = Dia(2018, 5, 5);
  a.xLAgEmi = "AGENCIA GRU";
  a.IdT = "TOMADOR01";
  a.tarifa().CL = "G";
  a.tarifa().cTar = "01";
  a.tarifa().vTar = 850.5;
  a.natCarga().xDime = "0100X0100X0100";
  // Two handling codes are added, so the group is written as a repeated one.
  a.natCarga().cinfManu().Add().nInfManu = imCEEAV;
  a.natCarga().cinfManu().Add().nInfManu = imNR;
  a.natCarga().cIMP = "RCM";
  // Quantity and unit are separate here, "200" with uniAP in litres. The peri_v200 case gives them
  // as one text, "200 L".
  TPeriCollectionItem& p = c.infCTeNorm().peri().Add();
  p.nONU = "1203";
  p.qTotEmb = "10";
  p.qTotProd = "200";
  p.uniAP = umLitros;
  p.xNomeAE = "GASOLINA";
  p.xClaRisco = "3";
  p.grEmb = "II";
  p.qVolTipo = "10 TAMBORES";
  p.pontoFulgor = "-43";
}

// One container with one seal carries a paper note and two NF-e, and a single barge is listed. The
// aquav_v3 case builds on these counts, so changing them here changes what that case tests.
void PreencherAquav(TCTe& c) {
  Modal(c, mdAquaviario);
  TAquav& a = c.infCTeNorm().aquav();
  a.vPrest = 1500;
  a.vAFRMM = 37.5;
  a.nBooking = "BK1";
  a.nCtrl = "CT1";
  a.xNavio = "NAVIO BRASIL";
  a.balsa().Add().xBalsa = "BALSA 1";
  a.nViag = "V123";
  a.direc = drSul;
  a.prtEmb = "SANTOS";
  a.prtTrans = "PARANAGUA";
  a.prtDest = "RIO GRANDE";
  a.tpNav = tnCabotagem;
  a.irin = "PP1234";
  TdetContCollectionItem& cont = a.detCont().Add();
  cont.nCont = "ABCU1234567";
  cont.Lacre().Add().nLacre = "L1";
  // The paper note has an apportioned quantity of 1.5, while the NF-e below have none, so the
  // field appears both set and unset.
  TInfNFAquavCollectionItem& nf = cont.infDoc().infNF().Add();
  nf.serie = "1";
  nf.nDoc = "12.345";
  nf.unidRat = 1.5;
  TInfNFeAquavCollectionItem& nfe = cont.infDoc().infNFe().Add();
  nfe.chave = kChaveNFe1;
  cont.infDoc().infNFe().Add().chave = kChaveNFe2;
}

// Adds two involved railways. The first has a document, a name and an address without number or
// district; the second has an internal code alone. Later cases address them by index, so keep this
// order.
void PreencherFerrov(TCTe& c) {
  Modal(c, mdFerroviario);
  TFerrov& f = c.infCTeNorm().ferrov();
  f.tpTraf = ttProprio;
  // The mutual traffic data is filled although tpTraf says the traffic is the railway's own, so
  // the fixture tells whether the group depends on that field.
  f.trafMut().respFat = tmOrigem;
  f.trafMut().ferrEmi = tmDestino;
  f.fluxo = "FLX01";
  f.idTrem = "T1";
  f.vFrete = 3200;
  TFerroEnvCollectionItem& env = f.ferroEnv().Add();
  env.CNPJ = kCnpjOutro;
  env.cInt = "F1";
  env.IE = "";
  env.xNome = "FERROVIA PARCEIRA";
  env.enderFerro().xLgr = "RUA DOS TRILHOS";
  env.enderFerro().cMun = 3509502;
  env.enderFerro().xMun = "CAMPINAS";
  env.enderFerro().CEP = 13000000;
  env.enderFerro().UF = "SP";
  f.ferroEnv().Add().cInt = "SEM DOCUMENTO NEM NOME";
  TDetVagCollectionItem& vag = f.detVag().Add();
  vag.nVag = 1234567;
  vag.cap = 80;
  vag.tpVag = "HFE";
  vag.pesoR = 75.5;
  vag.pesoBC = 76;
}

// Tops up the first issuer's list until it holds the wanted count, each new entry having one
// electronic document. The base has two, so asking for 3 adds one, and asking for 2 or fewer
// changes nothing. The issuer must already exist, since it is taken by index.
void PreencherDocumentosAnteriores(TCTe& c, int quantos) {
  TEmiDocAntCollectionItem& emi = c.infCTeNorm().docAnt().emiDocAnt()[0];
  while (emi.idDocAnt().Count() < quantos)
    emi.idDocAnt().Add().idDocAntEle().Add().chCTe = kChaveCTe3;
}

// As in the layout cases, the name ties an entry to its fixture file and to its test, and the last
// field lists the groups to record. Alerts are recorded whichever groups are listed, so a fault
// may show there and not in the groups.
const TCasoGolden kCasos[] = {
    // Frame of the normal CT-e and its cargo and documents.
    {"norm_complemento_v3",
     TBase::Rodo3,
     [](TCTe& c, Opcoes&) {
       // The normal group stays filled from the base, and recording it beside infCteComp shows
       // what a complement does with it. The key also fails its check digit.
       c.ide().tpCTe = tcComplemento;
       c.infCteComp().chave = kChaveInvalida;
     },
     {"infCTeNorm", "infCteComp"}},
    {"norm_complemento_v200",
     TBase::Rodo200,
     [](TCTe& c, Opcoes&) {
       c.ide().tpCTe = tcComplemento;
       c.infCteComp().chave = kChaveInvalida;
     },
     {"infCteComp"}},
    {"norm_anulacao",
     TBase::Rodo3,
     [](TCTe& c, Opcoes&) {
       c.ide().tpCTe = tcAnulacao;
       // These are the digits of kChaveCTe1 split into fours by hyphens, so the key is valid once
       // the punctuation is removed.
       c.infCteAnu().chCTe = "3518-0411-2223-3300-0181-5700-1000-0000-7711-1223-3443";
       c.infCteAnu().dEmi = Dia(2018, 4, 30);
     },
     {"infCTeNorm", "infCteAnu"}},
    {"norm_redespacho_sem_documentos",
     TBase::Rodo3,
     [](TCTe& c, Opcoes&) {
       c.ide().tpServ = tsRedespacho;
       // The NF-e are the only documents in the base, so clearing them leaves infDoc empty. The
       // service type changes with it, because the two together form the case.
       c.infCTeNorm().infDoc().infNFe().Clear();
     },
     {"infDoc"}},
    {"norm_intermediario",
     TBase::Rodo3,
     [](TCTe& c, Opcoes&) { c.ide().tpServ = tsIntermediario; },
     {"infDoc"}},
    {"norm_multimodal_sem_infdoc",
     TBase::Rodo3,
     [](TCTe& c, Opcoes&) { c.ide().tpServ = tsMultimodal; },
     {"infDoc"}},
    {"norm_v3_sem_seg",
     TBase::Rodo3,
     [](TCTe& c, Opcoes&) {
       // The road base has no insurance. This entry gives only who is responsible and the
       // insurer's name, without policy, endorsement or value.
       TSegCollectionItem& s = c.infCTeNorm().seg().Add();
       s.respSeg = rsRemetente;
       s.xSeg = "SEGURADORA";
     },
     {"seg"}},
    {"norm_v200",
     TBase::Rodo200,
     [](TCTe& c, Opcoes&) {
       // The same group with every field given, in layout 2.00, to set against the 3.00 case
       // above.
       TSegCollectionItem& s = c.infCTeNorm().seg().Add();
       s.respSeg = rsTomadorServico;
       s.xSeg = "SEGURADORA";
       s.nApol = "AP1";
       s.nAver = "AV1";
       s.vCarga = 50000;
     },
     {"infCTeNorm"}},
    {"norm_os_v3", TBase::OS3, [](TCTe&, Opcoes&) {}, {"infCTeNorm"}},
    {"norm_os_sem_qcarga",
     TBase::OS3,
     [](TCTe& c, Opcoes&) {
       // A zero quantity and a document number with a letter, "A.1", replace the valid 42 and
       // "12.345" of the base.
       c.infCTeNorm().infServico().qCarga = 0;
       c.infCTeNorm().infDocRef()[0].nDoc = "A.1";
     },
     {"infServico", "infDocRef"}},
    {"norm_docant_tres_iddocant",
     TBase::Rodo3,
     [](TCTe& c, Opcoes&) {
       // The helper runs first and adds a third entry. Index 1 is then the electronic document of
       // the base, so the bad key lands in the middle while its neighbours stay valid; index 0 is
       // the paper one and has no electronic list to index.
       PreencherDocumentosAnteriores(c, 3);
       TEmiDocAntCollectionItem& emi = c.infCTeNorm().docAnt().emiDocAnt()[0];
       emi.IE = " ISENTO ";
       emi.idDocAnt()[1].idDocAntEle()[0].chCTe = kChaveInvalida;
     },
     {"docAnt"}},
    {"norm_docant_v200", TBase::Rodo200, [](TCTe&, Opcoes&) {}, {"docAnt"}},
    {"norm_documentos_e_unidades",
     TBase::Rodo3,
     [](TCTe& c, Opcoes&) {
       // With the second NF-e removed, all the changes fall on the one that remains. Zeroing both
       // qtdRat values and blanking the PIN removes optional data that the base fills.
       TInfDoc& doc = c.infCTeNorm().infDoc();
       doc.infNFe().Delete(1);
       TinfUnidTranspCollectionItem& ut = doc.infNFe()[0].infUnidTransp()[0];
       ut.lacUnidTransp().Add().nLacre = "LT2";
       ut.qtdRat = 0;
       ut.infUnidCarga()[0].qtdRat = 0;
       // This cargo unit hangs directly from the note, unlike the one in the base, which sits
       // inside a transport unit. Both forms appear in the same NF-e.
       TinfUnidCargaCollectionItem& propria = doc.infNFe()[0].infUnidCarga().Add();
       propria.tpUnidCarga = ucPallet;
       propria.idUnidCarga = "PAL9";
       propria.qtdRat = 3.25;
       doc.infNFe()[0].PIN = "";
       // The paper note adds up: products of 100 and tax of 12 make 112. Its weight has four
       // decimals, and its cargo unit has an identifier but no seal or quantity.
       TInfNFCollectionItem& nf = doc.infNF().Add();
       nf.nRoma = "ROM1";
       nf.nPed = "PED1";
       nf.modelo = moNF011AAvulsa;
       nf.serie = "1";
       nf.nDoc = "12.345";
       nf.dEmi = Dia(2018, 4, 30);
       nf.vBC = 100;
       nf.vICMS = 12;
       nf.vProd = 100;
       nf.vNF = 112;
       nf.nCFOP = 5102;
       nf.nPeso = 12.3456;
       nf.infUnidCarga().Add().idUnidCarga = "C1";
       // A third kind of document joins the other two, with tdOutros explained by its description
       // and a transport unit that carries no cargo unit.
       TInfOutrosCollectionItem& outro = doc.infOutros().Add();
       outro.tpDoc = tdOutros;
       outro.descOutros = "DECLARACAO";
       outro.nDoc = "12.345";
       outro.vDocFisc = 10;
       TinfUnidTranspCollectionItem& ut2 = outro.infUnidTransp().Add();
       ut2.tpUnidTransp = utOutros;
       ut2.idUnidTransp = "X";
       ut2.qtdRat = 1;
     },
     {"infDoc"}},
    {"norm_infq_e_nfe_invalida",
     TBase::Rodo3,
     [](TCTe& c, Opcoes&) {
       // The base quantity uses four decimals, and 0.00005 is half of the smallest step, 0.0001.
       // It is positive in the model but sits at the edge of rounding to zero.
       c.infCTeNorm().infCarga().infQ()[0].qCarga = 0.00005;
       c.infCTeNorm().infCarga().vCargaAverb = 0;
       c.infCTeNorm().infDoc().infNFe()[1].chave = kChaveInvalida;
     },
     {"infCarga", "chave"}},

    // Billing, substitution, globalised CT-e, linked services.
    {"cobr_so_duplicata",
     TBase::Rodo3,
     [](TCTe& c, Opcoes&) {
       // The invoice is emptied with a blank number and zero amounts while the instalment of the
       // base remains, so the billing group depends on the instalment.
       TFat& f = c.infCTeNorm().cobr().fat();
       f.nFat = " ";
       f.vOrig = f.vLiq = 0;
     },
     {"cobr"}},
    {"cobr_so_desconto",
     TBase::Rodo3,
     [](TCTe& c, Opcoes&) {
       // A discount of 5 is the only amount left in the group once the instalments are cleared.
       TFat& f = c.infCTeNorm().cobr().fat();
       f.nFat = "";
       f.vOrig = f.vLiq = 0;
       f.vDesc = 5;
       c.infCTeNorm().cobr().dup().Clear();
     },
     {"cobr"}},
    {"cobr_vazia",
     TBase::Rodo3,
     [](TCTe& c, Opcoes&) {
       TFat& f = c.infCTeNorm().cobr().fat();
       f.nFat = "";
       // Negative amounts instead of zeros, with no instalments, leave nothing positive in the
       // billing.
       f.vOrig = f.vLiq = -1;
       c.infCTeNorm().cobr().dup().Clear();
     },
     {"cobr"}},
    {"sub_v3_toma_icms_refnfe",
     TBase::Rodo3,
     [](TCTe& c, Opcoes&) {
       // Several reasons are filled together: an NF-e and a CT-e under tomaICMS and another key
       // under tomaNaoICMS. Each key is different, so the fixture identifies the ones that are
       // written.
       Substituto(c);
       c.infCTeNorm().infCteSub().tomaICMS().refNFe = kChaveNFe1;
       c.infCTeNorm().infCteSub().tomaICMS().refCte = kChaveCTe2;
       c.infCTeNorm().infCteSub().tomaNaoICMS().refCteAnu = kChaveCTe3;
       c.infCTeNorm().infCteSub().indAlteraToma = tiSim;
     },
     {"infCteSub"}},
    {"sub_v3_anulacao",
     TBase::Rodo3,
     [](TCTe& c, Opcoes&) {
       Substituto(c);
       // Here the annulment key sits directly on infCteSub, with no taker group filled, and the
       // flag is an explicit "no".
       c.infCTeNorm().infCteSub().refCteAnu = kChaveCTe3;
       c.infCTeNorm().infCteSub().indAlteraToma = tiNao;
     },
     {"infCteSub"}},
    {"sub_v200_toma_nao_icms",
     TBase::Rodo200,
     [](TCTe& c, Opcoes&) {
       Substituto(c);
       // The two annulment keys differ, kChaveCTe3 inside tomaNaoICMS and kChaveCTe2 outside it,
       // so the output can't be mistaken for the wrong field.
       c.infCTeNorm().infCteSub().tomaNaoICMS().refCteAnu = kChaveCTe3;
       c.infCTeNorm().infCteSub().refCteAnu = kChaveCTe2;
       c.infCTeNorm().infCteSub().indAlteraToma = tiSim;
     },
     {"infCteSub"}},
    {"sub_v200_refnf",
     TBase::Rodo200,
     [](TCTe& c, Opcoes&) {
       Substituto(c);
       // The replaced document is a paper note, identified by issuer, model, series, number, value
       // and date because it has no access key. The issuer here has a CPF.
       TRefNF& nf = c.infCTeNorm().infCteSub().tomaICMS().refNF();
       nf.CNPJCPF = kCpfDest;
       nf.modelo = "01";
       nf.serie = 1;
       nf.nro = 4567;
       nf.valor = 1500;
       nf.dEmi = Dia(2018, 4, 1);
     },
     {"infCteSub"}},
    {"sub_toma_icms_vazio", TBase::Rodo3, [](TCTe& c, Opcoes&) { Substituto(c); }, {"infCteSub"}},
    {"sub_os",
     TBase::OS3,
     [](TCTe& c, Opcoes&) {
       Substituto(c);
       c.infCTeNorm().infCteSub().refCteAnu = kChaveCTe3;
     },
     {"infCteSub", "cobr"}},
    // The CT-e OS layout has no taker-change flag.
    {"sub_os_altera_toma",
     TBase::OS3,
     [](TCTe& c, Opcoes&) {
       Substituto(c);
       c.infCTeNorm().infCteSub().refCteAnu = kChaveCTe3;
       c.infCTeNorm().infCteSub().indAlteraToma = tiSim;
     },
     {"infCteSub"}},
    {"norm_globalizado_curto",
     TBase::Rodo3,
     [](TCTe& c, Opcoes&) { c.infCTeNorm().infGlobalizado().xObs = "0123456789"; },
     {"infGlobalizado"}},
    {"norm_globalizado_branco_e_v200",
     TBase::Rodo3,
     [](TCTe& c, Opcoes&) { c.infCTeNorm().infGlobalizado().xObs = "   "; },
     {"infGlobalizado", "infServVinc"}},
    {"norm_serv_vinc_v200",
     TBase::Rodo200,
     [](TCTe&, Opcoes&) {},
     {"infGlobalizado", "infServVinc"}},
    {"os_valores_sem_refctecanc",
     TBase::OS3,
     [](TCTe& c, Opcoes&) { c.ide().tpServ = tsTranspValores; },
     {"infCTeNorm"}},
    {"os_valores_refctecanc",
     TBase::OS3,
     [](TCTe& c, Opcoes&) {
       // The case above has the same service type and no cancelled CT-e. This one adds the
       // reference with a wrong check digit, so the key is present but invalid.
       c.ide().tpServ = tsTranspValores;
       c.infCTeNorm().refCTeCanc = kChaveInvalida;
     },
     {"refCTeCanc"}},

    // Modal frame and road modals.
    {"modal_os_aereo", TBase::OS3, [](TCTe& c, Opcoes&) { Modal(c, mdAereo); }, {"infModal"}},
    {"rodo_v3_so_rntrc_e_occ",
     TBase::Rodo3,
     [](TCTe& c, Opcoes&) {
       // Lot, forecast, CIOT, vehicle, seal, driver and toll voucher are added to the RNTRC and
       // collection order of the base, which are the two things the case name expects in layout
       // 3.00.
       TRodo& r = c.infCTeNorm().rodo();
       r.lota = ltSim;
       r.dPrev = Dia(2018, 5, 4);
       r.CIOT = "123456789012";
       r.veic().Add().placa = "ABC1234";
       r.lacRodo().Add().nLacre = "L1";
       r.moto().Add().xNome = "MOTORISTA";
       r.valePed().Add().nCompra = "1";
     },
     {"infModal"}},
    {"rodo_v200_lotacao",
     TBase::Rodo200,
     [](TCTe& c, Opcoes&) {
       // Full-load transport in layout 2.00 with two vehicles: a tractor with every field and a
       // complete owner, then a trailer with the minimum.
       TRodo& r = c.infCTeNorm().rodo();
       r.lota = ltSim;
       r.CIOT = "123456789012";
       TValePedCollectionItem& vale = r.valePed().Add();
       vale.CNPJForn = kCnpjOutro;
       vale.nCompra = "C1";
       vale.CNPJPg = kCnpjRem;
       vale.vValePed = 45.9;
       TVeicCollectionItem& v = r.veic().Add();
       v.cInt = "V1";
       v.RENAVAM = "123456789";
       v.placa = "ABC1234";
       v.tara = 8000;
       v.capKG = 20000;
       v.capM3 = 60;
       v.tpProp = tpTerceiro;
       v.tpVeic = tvTracao;
       v.tpRod = trTruck;
       v.tpCar = tcFechada;
       v.UF = "SP";
       v.Prop().CNPJCPF = kCpfExped;
       v.Prop().RNTRC = "ISENTO";
       v.Prop().xNome = "PROPRIETARIO";
       v.Prop().IE = "ISENTO";
       v.Prop().UF = "SP";
       v.Prop().tpProp = tpTACIndependente;
       TVeicCollectionItem& reboque = r.veic().Add();
       reboque.RENAVAM = "987654321";
       reboque.placa = "XYZ9876";
       reboque.tpVeic = tvReboque;
       reboque.UF = "PR";
       // The trailer's owner has no document or name, and its registrations arrive with a hyphen,
       // a dot and surrounding spaces.
       reboque.Prop().RNTRC = "1234-5678";
       reboque.Prop().IE = " 12.345 ";
       r.lacRodo().Add().nLacre = "LR1";
       TMotoCollectionItem& m = r.moto().Add();
       m.xNome = "MOTORISTA UM";
       m.CPF = kCpfDest;
     },
     {"infModal"}},
    {"rodo_v200_sem_lotacao",
     TBase::Rodo200,
     [](TCTe& c, Opcoes&) {
       // The 2.00 base sets lota to ltNao and this case keeps it, adding a vehicle, a seal and a
       // driver that the full-load case also has.
       TRodo& r = c.infCTeNorm().rodo();
       r.veic().Add().placa = "ABC1234";
       r.lacRodo().Add().nLacre = "LR1";
       r.moto().Add().xNome = "MOTORISTA";
     },
     {"rodo"}},
    {"rodo_rntrc_isento",
     TBase::Rodo3,
     [](TCTe& c, Opcoes&) { c.infCTeNorm().rodo().RNTRC = "ISENTO"; },
     {"RNTRC"}},
    {"rodo_rntrc_isento_minusculo",
     TBase::Rodo3,
     [](TCTe& c, Opcoes&) { c.infCTeNorm().rodo().RNTRC = "isento"; },
     {"RNTRC"}},
    {"rodo_cinco_veiculos_e_onze_occ",
     TBase::Rodo200,
     [](TCTe& c, Opcoes&) {
       TRodo& r = c.infCTeNorm().rodo();
       r.lota = ltSim;
       // Five vehicles are one more than the four a road load may have. Each gets its own plate,
       // PLACA0 to PLACA4, so a missing one can be told by name.
       for (int i = 0; i < 5; ++i) {
         TVeicCollectionItem& v = r.veic().Add();
         v.RENAVAM = "123456789";
         v.placa = "PLACA" + std::to_string(i);
         v.UF = "SP";
       }
       // With the order already in the base, ten more make 11. Numbering starts at 1, so none of
       // the added orders has a zero number.
       for (int i = 0; i < 10; ++i) {
         TOccCollectionItem& o = r.occ().Add();
         o.nOcc = i + 1;
         o.dEmi = Dia(2018, 5, 1);
         o.emiOcc().CNPJ = kCnpjEmit;
         o.emiOcc().IE = "111222333444";
         o.emiOcc().UF = "SP";
       }
     },
     {"rodo"}},
    {"rodo_os_sem_taf",
     TBase::OS3,
     [](TCTe& c, Opcoes&) {
       // The state registration number takes the place of the emptied TAF for both the carrier and
       // the vehicle's owner. The owner's has 25 digits, against the carrier's 5.
       TRodoOS& r = c.infCTeNorm().rodoOS();
       r.TAF = "";
       r.NroRegEstadual = "12345";
       r.veic().prop().TAF = "";
       r.veic().prop().NroRegEstadual = "1234567890123456789012345";
       r.veic().prop().IE = "ISENTO";
     },
     {"rodoOS"}},
    {"rodo_os_veiculo_sem_placa",
     TBase::OS3,
     [](TCTe& c, Opcoes&) { c.infCTeNorm().rodoOS().veic().placa = " "; },
     {"rodoOS"}},
    {"rodo_os_proprietario_sem_nome",
     TBase::OS3,
     [](TCTe& c, Opcoes&) {
       // Document and name are emptied, but TAF, registration and state stay from the base, so the
       // owner isn't wholly blank.
       TPropOS& p = c.infCTeNorm().rodoOS().veic().prop();
       p.CNPJCPF = "";
       p.xNome = "";
     },
     {"rodoOS"}},

    // Other modals.
    {"aereo_v3", TBase::Rodo3, [](TCTe& c, Opcoes&) { PreencherAereo(c); }, {"infCTeNorm"}},
    {"aereo_v200",
     TBase::Rodo200,
     [](TCTe& c, Opcoes&) { PreencherAereo(c); },
     {"infModal", "peri"}},
    {"aereo_v3_minimo",
     TBase::Rodo3,
     [](TCTe& c, Opcoes&) {
       // Only the tariff class and one dangerous goods field are set. The modal is switched
       // directly because PreencherAereo would fill the rest.
       Modal(c, mdAereo);
       c.infCTeNorm().aereo().tarifa().CL = "M";
       c.infCTeNorm().aereo().natCarga().cIMP = "RCM";
     },
     {"aereo"}},
    {"aereo_v200_so_cimp",
     TBase::Rodo200,
     [](TCTe& c, Opcoes&) {
       Modal(c, mdAereo);
       c.infCTeNorm().aereo().natCarga().cIMP = "RCM";
     },
     {"aereo"}},
    {"aquav_v3",
     TBase::Rodo3,
     [](TCTe& c, Opcoes&) {
       // PreencherAquav must run first, as the next line indexes its container. The loops then
       // bring the seals from one to four, L1 to L4, and the barges from one to four, and a second
       // container is added with no documents.
       PreencherAquav(c);
       TdetContCollectionItem& cont = c.infCTeNorm().aquav().detCont()[0];
       for (int i = 2; i <= 4; ++i) cont.Lacre().Add().nLacre = "L" + std::to_string(i);
       c.infCTeNorm().aquav().detCont().Add().nCont = "SEMDOC";
       for (int i = 0; i < 3; ++i) c.infCTeNorm().aquav().balsa().Add().xBalsa = "B";
     },
     {"aquav"}},
    {"aquav_v200", TBase::Rodo200, [](TCTe& c, Opcoes&) { PreencherAquav(c); }, {"aquav"}},
    {"ferrov", TBase::Rodo3, [](TCTe& c, Opcoes&) { PreencherFerrov(c); }, {"ferrov"}},
    {"ferrov_v200", TBase::Rodo200, [](TCTe& c, Opcoes&) { PreencherFerrov(c); }, {"ferrov"}},
    {"ferrov_endereco_incompleto",
     TBase::Rodo3,
     [](TCTe& c, Opcoes&) {
       PreencherFerrov(c);
       // Deleting index 1 drops the railway that has only an internal code, so the alerts come
       // from one entry. The address gains a number and loses municipality code, state and
       // postcode, while its municipality name stays.
       c.infCTeNorm().ferrov().ferroEnv().Delete(1);
       TFerroEnvCollectionItem& env = c.infCTeNorm().ferrov().ferroEnv()[0];
       env.IE = "123.456.789";
       env.enderFerro().nro = "7";
       env.enderFerro().cMun = 0;
       env.enderFerro().UF = "";
       env.enderFerro().CEP = 0;
     },
     {"ferroEnv"}},
    {"ferrov_v200_sem_cep",
     TBase::Rodo200,
     [](TCTe& c, Opcoes&) {
       PreencherFerrov(c);
       // Only the postcode goes, which isolates its effect from the other missing address data of
       // the case above.
       c.infCTeNorm().ferrov().ferroEnv()[0].enderFerro().CEP = 0;
     },
     {"ferroEnv"}},
    {"duto",
     TBase::Rodo3,
     [](TCTe& c, Opcoes&) {
       Modal(c, mdDutoviario);
       // The tariff has six decimals, and only the start date is given; the end date stays unset.
       c.infCTeNorm().duto().vTar = 1.123456;
       c.infCTeNorm().duto().dIni = Dia(2018, 5, 1);
     },
     {"infModal"}},
    {"multimodal",
     TBase::Rodo3,
     [](TCTe& c, Opcoes&) {
       Modal(c, mdMultimodal);
       c.infCTeNorm().multimodal().COTM = "COTM123";
       c.infCTeNorm().multimodal().indNegociavel = inNegociavel;
     },
     {"infModal"}},

    // Dangerous goods, new vehicles and authorised downloaders.
    {"peri_v3_rodo",
     TBase::Rodo3,
     [](TCTe& c, Opcoes&) { c.infCTeNorm().peri().Add().nONU = "1203"; },
     {"peri"}},
    {"peri_v200",
     TBase::Rodo200,
     [](TCTe& c, Opcoes&) {
       // Packing group and total packages are left out, and the product quantity carries its unit
       // in the text. The base's new vehicle is recorded as well, showing where both groups fall
       // in layout 2.00.
       TPeriCollectionItem& p = c.infCTeNorm().peri().Add();
       p.nONU = "1203";
       p.xNomeAE = "GASOLINA";
       p.xClaRisco = "3";
       p.qTotProd = "200 L";
       p.qVolTipo = "10 TAMBORES";
       p.pontoFulgor = "-43";
     },
     {"infModal", "peri", "veicNovos"}},
    {"veicnovos_chassi_curto",
     TBase::Rodo3,
     [](TCTe& c, Opcoes&) { c.infCTeNorm().veicNovos()[0].chassi = "9BWZZZ"; },
     {"veicNovos"}},
    {"autxml_doze",
     TBase::Rodo3,
     [](TCTe& c, Opcoes&) {
       // The base entry is cleared first so that the list holds exactly twelve; otherwise there
       // would be 13. The layout allows ten. Each CPF is different and valid, so the count is the
       // only fault and the order can be followed in the output.
       c.autXML().Clear();
       for (const char* cpf : {"10000000019", "10111111102", "10222222280", "10333333365",
                               "10444444440", "10555555526", "10666666601", "10777777797",
                               "10888888872", "10999999958", "11111111030", "11222222116"})
         c.autXML().Add().CNPJCPF = cpf;
     },
     {"autXML*"}},
};

// The class is separate from CTeWLayout because a parameterised suite takes its cases per class.
class CTeWNorm : public ::testing::TestWithParam<TCasoGolden> {};

TEST_P(CTeWNorm, MatchesFixture) {
  ConferirGolden(GetParam());
}

// The case name becomes the test's suffix, for example Grupos/CTeWNorm.MatchesFixture/duto, so a
// duplicate name in the table would clash when the tests are registered.
INSTANTIATE_TEST_SUITE_P(Grupos, CTeWNorm, ::testing::ValuesIn(kCasos),
                         [](const ::testing::TestParamInfo<TCasoGolden>& info) {
                           return std::string(info.param.nome);
                         });

}  // namespace
}  // namespace fiscal
