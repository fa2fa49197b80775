// Complete CT-e and CT-e OS models that the writer's tests and benchmark start from: every value
// is valid, so a document written from them records no alert.
#pragma once

#include <string>

#include "fiscal/CTe.h"
#include "platform/rtl/DateTime.h"

namespace fiscal::test {

// Valid numbers (check digits verified outside) used throughout.
inline constexpr char kCnpjEmit[] = "11222333000181";
// These strings hold bare digits, 14 for a CNPJ and 11 for a CPF. The party models take either one
// through a single CNPJCPF field, so swapping one constant for another can also turn a company
// into a natural person.
inline constexpr char kCnpjRem[] = "33000167000101";
inline constexpr char kCnpjReceb[] = "60746948000112";
inline constexpr char kCnpjOutro[] = "12345678000195";
inline constexpr char kCpfExped[] = "11144477735";
inline constexpr char kCpfDest[] = "52998224725";
// An access key has 44 digits: state (2), year and month (4), issuer CNPJ (14), model (2), series
// (3), number (9), emission type (1), random code (8) and check digit (1). This one reads 35,
// 1804, kCnpjRem, 55, 001, 000004567, 1, 10203040 and 1.
inline constexpr char kChaveNFe1[] = "35180433000167000101550010000045671102030401";
inline constexpr char kChaveNFe2[] = "35180460746948000112550020000009991506070800";
// The last digit is a modulo 11 check over the other 43, weighted 2 to 9 from the right. Here the
// weighted sum is 492, 492 mod 11 is 8, and 11 - 8 gives 3. kChaveInvalida repeats this key with a
// final 0, so the check digit is its only fault.
inline constexpr char kChaveCTe1[] = "35180411222333000181570010000000771112233443";
inline constexpr char kChaveCTe2[] = "41180311222333000181570010000000781223344554";
inline constexpr char kChaveCTe3[] = "35180411222333000181570010000000791334455668";
// A key whose check digit is wrong.
inline constexpr char kChaveInvalida[] = "35180411222333000181570010000000771112233440";

inline rtl::TDateTime Dia(int ano, int mes, int dia) {
  return rtl::EncodeDate(ano, mes, dia);
}

// Gives a time of day with zero seconds and milliseconds. A full timestamp is the sum of both
// helpers, as in Dia(2018, 5, 2) + Hora(10, 15).
inline rtl::TDateTime Hora(int hora, int minuto) {
  return rtl::EncodeTime(hora, minuto, 0, 0);
}

// Only the street and the municipality vary; number, complement, district, postcode and country
// are the same for each address. The caller must pass a cMun whose first two digits match uf, such
// as 35 for SP or 33 for RJ, or the address contradicts itself.
inline void PreencherEndereco(TEndereco& e, const std::string& xLgr, int cMun,
                              const std::string& xMun, const std::string& uf) {
  e.xLgr = xLgr;
  e.nro = "100";
  e.xCpl = "FUNDOS";
  e.xBairro = "CENTRO";
  e.cMun = cMun;
  e.xMun = xMun;
  // The postcode is an integer, so the leading zero of 01001000 isn't stored.
  e.CEP = 1001000;
  e.UF = uf;
  e.cPais = 1058;
  e.xPais = "BRASIL";
}

// Identification, complement, issuer, parties, values and taxes shared by the CT-e and the
// CT-e OS bases.
inline void PreencherComum(TCTe& cte, int modelo) {
  // Callers run this first and then override what differs. The version starts at 3.00 for both
  // models, 57 and 67, and PreencherCTeRodo200 replaces it afterwards.
  cte.infCTe().versao = 3.00;
  TIde& ide = cte.ide();
  ide.cUF = 35;
  ide.cCT = 12345678;
  ide.CFOP = 5353;
  ide.natOp = "PRESTACAO DE SERVICO DE TRANSPORTE";
  ide.forPag = fpPago;
  ide.modelo = modelo;
  ide.serie = 1;
  ide.nCT = 123;
  ide.dhEmi = Dia(2018, 5, 2) + Hora(10, 15);
  ide.tpImp = tiRetrato;
  ide.tpEmis = teNormal;
  ide.tpAmb = taProducao;
  ide.tpCTe = tcNormal;
  ide.procEmi = peAplicativoContribuinte;
  ide.verProc = "Trelm 1.0";
  ide.cMunEnv = 3550308;
  ide.xMunEnv = "SAO PAULO";
  ide.UFEnv = "SP";
  ide.modal = mdRodoviario;
  ide.tpServ = tsNormal;
  // The service runs from SP to RJ, which is why the CT-e OS base can name MG as a state crossed
  // on the way.
  ide.cMunIni = 3550308;
  ide.xMunIni = "SAO PAULO";
  ide.UFIni = "SP";
  ide.cMunFim = 3304557;
  ide.xMunFim = "RIO DE JANEIRO";
  ide.UFFim = "RJ";
  ide.retira = rtNao;
  ide.xDetRetira = "RETIRAR NA PORTARIA";
  ide.indIEToma = inContribuinte;
  // The taker is given by role here, pointing at the sender. toma4, which describes a taker in
  // full, stays unset, and the cases that need it fill it themselves.
  ide.toma03().Toma = tmRemetente;

  TCompl& c = cte.Compl();
  c.xCaracAd = "ENTREGA RAPIDA";
  c.xCaracSer = "SERVICO EXPRESSO";
  c.xEmi = "JOAO DA SILVA";
  c.xObs = "OBSERVACAO GERAL";
  TObsContCollectionItem& obsCont = c.ObsCont().Add();
  obsCont.xCampo = "PEDIDO";
  obsCont.xTexto = "12345";
  TObsFiscoCollectionItem& obsFisco = c.ObsFisco().Add();
  obsFisco.xCampo = "REGIME";
  obsFisco.xTexto = "NORMAL";

  TEmit& emit = cte.emit();
  emit.CNPJ = kCnpjEmit;
  // The issuer's registration and phone carry punctuation while the other parties use plain
  // digits, so both spellings pass through the writer from the base documents.
  emit.IE = "111.222.333.444";
  emit.IEST = "123456789012";
  emit.xNome = "TRANSPORTADORA TRELM LTDA";
  emit.xFant = "TRELM";
  TEnderEmit& ee = emit.enderEmit();
  ee.xLgr = "RUA DAS FLORES";
  ee.nro = "100";
  ee.xCpl = "SALA 2";
  ee.xBairro = "CENTRO";
  ee.cMun = 3550308;
  ee.xMun = "SAO PAULO";
  ee.CEP = 1001000;
  ee.UF = "SP";
  ee.fone = "(11) 3333-4444";

  TVPrest& v = cte.vPrest();
  // The amounts agree with each other: the components 1200 + 300 make the total of 1500, which is
  // also the amount receivable and the ICMS base below, where 12% gives 180.
  v.vTPrest = 1500;
  v.vRec = 1500;
  TCompCollectionItem& frete = v.Comp().Add();
  frete.xNome = "FRETE PESO";
  frete.vComp = 1200;
  TCompCollectionItem& pedagio = v.Comp().Add();
  pedagio.xNome = "PEDAGIO";
  pedagio.vComp = 300;

  TImp& imp = cte.imp();
  // The tax situation is held twice: SituTrib on the ICMS group and CST inside the group for that
  // situation. Set both when changing the base, along with the figures of the matching group.
  imp.ICMS().SituTrib = cst00;
  imp.ICMS().ICMS00().CST = cst00;
  imp.ICMS().ICMS00().vBC = 1500;
  imp.ICMS().ICMS00().pICMS = 12;
  imp.ICMS().ICMS00().vICMS = 180;
  imp.vTotTrib = 250.5;
  imp.infAdFisco = "SEM OBSERVACOES";
}

// A complete road CT-e of layout 3.00: every optional group of the normal CT-e the layout allows
// together is filled, and nothing in it records an alert.
inline void PreencherCTeRodo(TCTe& cte) {
  PreencherComum(cte, 57);
  TCompl& c = cte.Compl();
  c.fluxo().xOrig = "SAO";
  c.fluxo().pass().Add().xPass = "CPQ";
  c.fluxo().xDest = "RIO";
  c.fluxo().xRota = "R1";
  // The kind of delivery date is stored in TipoData and again as tpPer in the matching subgroup;
  // the hour follows the same pattern with TipoHora and tpHor. The two copies must agree in a base
  // document.
  c.Entrega().TipoData = tdNaData;
  c.Entrega().comData().tpPer = tdNaData;
  c.Entrega().comData().dProg = Dia(2018, 5, 4);
  c.Entrega().TipoHora = thNoHorario;
  c.Entrega().comHora().tpHor = thNoHorario;
  c.Entrega().comHora().hProg = Hora(14, 30);
  c.origCalc = "SAO PAULO";
  c.destCalc = "RIO DE JANEIRO";

  TRem& rem = cte.rem();
  rem.CNPJCPF = kCnpjRem;
  rem.IE = "123456789012";
  rem.xNome = "REMETENTE SA";
  rem.xFant = "REMETENTE";
  rem.fone = "1140041234";
  PreencherEndereco(rem.enderReme(), "AVENIDA PAULISTA", 3550308, "SAO PAULO", "SP");
  rem.email = "rem@example.com";

  TExped& exped = cte.exped();
  exped.CNPJCPF = kCpfExped;
  exped.xNome = "EXPEDIDOR DA SILVA";
  exped.fone = "1140045678";
  PreencherEndereco(exped.enderExped(), "RUA DOS EXPEDIDORES", 3509502, "CAMPINAS", "SP");
  exped.email = "exped@example.com";

  TReceb& receb = cte.receb();
  receb.CNPJCPF = kCnpjReceb;
  receb.IE = "ISENTO";
  receb.xNome = "RECEBEDOR LTDA";
  receb.fone = "2140041234";
  PreencherEndereco(receb.enderReceb(), "RUA DO PORTO", 3304557, "RIO DE JANEIRO", "RJ");
  receb.email = "receb@example.com";

  TDest& dest = cte.dest();
  dest.CNPJCPF = kCpfDest;
  dest.xNome = "DESTINATARIO DE SOUZA";
  dest.fone = "2133334444";
  dest.ISUF = "200000123";
  PreencherEndereco(dest.enderDest(), "RUA DA PRAIA", 3304557, "RIO DE JANEIRO", "RJ");
  dest.email = "dest@example.com";

  TInfCTeNorm& norm = cte.infCTeNorm();
  TInfCarga& carga = norm.infCarga();
  carga.vCarga = 50000;
  carga.proPred = "ELETRONICOS";
  carga.xOutCat = "FRAGIL";
  TInfQCollectionItem& q = carga.infQ().Add();
  q.cUnid = uKG;
  q.tpMed = "PESO BRUTO";
  q.qCarga = 1234.5678;
  carga.vCargaAverb = 50000;

  // Both NF-e get the same tree: one transport unit with a seal, holding one cargo unit with its
  // own seal. Cases address the notes by position, index 0 for kChaveNFe1 and index 1 for
  // kChaveNFe2, so the order matters.
  for (const char* chave : {kChaveNFe1, kChaveNFe2}) {
    TInfNFeCollectionItem& nfe = norm.infDoc().infNFe().Add();
    nfe.chave = chave;
    nfe.PIN = "123456789";
    nfe.dPrev = Dia(2018, 5, 4);
    TinfUnidTranspCollectionItem& ut = nfe.infUnidTransp().Add();
    ut.tpUnidTransp = utRodoTracao;
    ut.idUnidTransp = "ABC1234";
    ut.lacUnidTransp().Add().nLacre = "LT1";
    TinfUnidCargaCollectionItem& uc = ut.infUnidCarga().Add();
    uc.tpUnidCarga = ucContainer;
    uc.idUnidCarga = "CONT1";
    uc.lacUnidCarga().Add().nLacre = "LC1";
    uc.qtdRat = 1.5;
    ut.qtdRat = 2;
  }

  TEmiDocAntCollectionItem& emi = norm.docAnt().emiDocAnt().Add();
  emi.CNPJCPF = kCnpjOutro;
  emi.IE = "123456789";
  emi.UF = "SP";
  emi.xNome = "TRANSPORTADORA ANTERIOR";
  // The paper document goes into the first idDocAnt and the electronic one into the second.
  // PreencherCTeRodo200 and the prior-document cases reach the electronic key through
  // idDocAnt()[1], so swapping these additions would break them.
  TIdDocAntPapCollectionItem& pap = emi.idDocAnt().Add().idDocAntPap().Add();
  pap.tpDoc = daATRE;
  pap.serie = "1";
  pap.subser = "2";
  pap.nDoc = 4321;
  pap.dEmi = Dia(2018, 4, 30);
  emi.idDocAnt().Add().idDocAntEle().Add().chCTe = kChaveCTe1;

  TRodo& rodo = norm.rodo();
  rodo.RNTRC = "12345678";
  TOccCollectionItem& occ = rodo.occ().Add();
  occ.serie = "1";
  occ.nOcc = 55;
  occ.dEmi = Dia(2018, 5, 1);
  occ.emiOcc().CNPJ = kCnpjEmit;
  occ.emiOcc().cInt = "X1";
  occ.emiOcc().IE = "111222333444";
  occ.emiOcc().UF = "SP";
  occ.emiOcc().fone = "1133334444";

  TVeicNovosCollectionItem& novo = norm.veicNovos().Add();
  novo.chassi = "9BWZZZ377VT004251";
  novo.cCor = "1";
  novo.xCor = "BRANCO";
  novo.cMod = "123456";
  novo.vUnit = 50000;
  novo.vFrete = 500;

  norm.cobr().fat().nFat = "F1";
  norm.cobr().fat().vOrig = 1500;
  norm.cobr().fat().vLiq = 1500;
  TDupCollectionItem& dup = norm.cobr().dup().Add();
  dup.nDup = "D1";
  dup.dVenc = Dia(2018, 6, 1);
  dup.vDup = 1500;

  norm.infGlobalizado().xObs = "CTE GLOBALIZADO CONFORME LEGISLACAO";
  norm.infServVinc().infCTeMultimodal().Add().chCTeMultimodal = kChaveCTe2;

  cte.autXML().Add().CNPJCPF = kCnpjOutro;
}

// A CT-e OS of layout 3.00 for passenger transport by road, with its service, referenced
// documents, insurance, road group, federal taxes and billing.
inline void PreencherCTeOS(TCTe& cte) {
  // The common part comes first because the next line overwrites its tpServ, which was set to
  // tsNormal.
  PreencherComum(cte, 67);
  cte.ide().tpServ = tsTranspPessoas;
  cte.ide().infPercurso().Add().UFPer = "MG";

  TToma& toma = cte.toma();
  toma.CNPJCPF = kCnpjRem;
  toma.IE = "123456789012";
  toma.xNome = "TOMADOR DO SERVICO SA";
  toma.xFant = "TOMADOR";
  toma.fone = "1140041234";
  PreencherEndereco(toma.enderToma(), "AVENIDA PAULISTA", 3550308, "SAO PAULO", "SP");
  toma.email = "toma@example.com";

  // The federal taxes follow from the service value of 1500: 0.65% is 9.75, 3% is 45 and 11% is
  // 165.
  cte.imp().infTribFed().vPIS = 9.75;
  cte.imp().infTribFed().vCOFINS = 45;
  cte.imp().infTribFed().vINSS = 165;

  TInfCTeNorm& norm = cte.infCTeNorm();
  norm.infServico().xDescServ = "FRETAMENTO EVENTUAL";
  norm.infServico().qCarga = 42;
  TinfDocRefCollectionItem& ref = norm.infDocRef().Add();
  ref.nDoc = "12.345";
  ref.serie = "1";
  ref.subserie = "2";
  ref.dEmi = Dia(2018, 4, 30);
  ref.vDoc = 350;
  TSegCollectionItem& seg = norm.seg().Add();
  seg.respSeg = rsEmitenteCTe;
  seg.xSeg = "SEGURADORA BRASIL";
  seg.nApol = "AP123";
  seg.nAver = "AV1";
  seg.vCarga = 999;

  TRodoOS& rodo = norm.rodoOS();
  rodo.TAF = "123456789012";
  rodo.veic().placa = "ABC1D23";
  rodo.veic().RENAVAM = "123456789";
  rodo.veic().UF = "SP";
  TPropOS& prop = rodo.veic().prop();
  prop.CNPJCPF = kCnpjOutro;
  prop.TAF = "210987654321";
  prop.xNome = "PROPRIETARIO DO ONIBUS";
  prop.IE = "123456789";
  prop.UF = "SP";
  prop.tpProp = tpTACAgregado;

  norm.cobr().fat().nFat = "F9";
  norm.cobr().fat().vOrig = 1500;
  norm.cobr().fat().vLiq = 1500;
}

// The complete road CT-e in layout 2.00, with the values that layout requires in addition.
inline void PreencherCTeRodo200(TCTe& cte) {
  PreencherCTeRodo(cte);
  // This must follow PreencherCTeRodo, whose common part sets the version to 3.00 and would undo
  // it.
  cte.infCTe().versao = 2.00;
  TInfCTeNorm& norm = cte.infCTeNorm();
  // The same prior CT-e is already in chCTe from the 3.00 base. Layout 2.00 gets it in chave as
  // well, and the indexes rely on the order in which the base adds its prior documents.
  norm.docAnt().emiDocAnt()[0].idDocAnt()[1].idDocAntEle()[0].chave = kChaveCTe1;
  norm.rodo().dPrev = Dia(2018, 5, 4);
  norm.rodo().lota = ltNao;
}

}  // namespace fiscal::test
