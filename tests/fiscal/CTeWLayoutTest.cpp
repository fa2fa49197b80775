// Golden fixtures of the identification, complement, parties, values and taxes as the CT-e
// writer lays them out: each case changes one thing in a complete document and records the
// groups it touches and every alert (fixtures/ctew/<case>.txt; TRELM_UPDATE_GOLDEN=1 rewrites).
#include <gtest/gtest.h>

#include "tests/fiscal/CTeWTestSupport.h"

namespace fiscal {
namespace {

using namespace fiscal::test;
using Opcoes = pcteCTeW::TGeradorOpcoes;

// Empties both ends of the service but keeps the municipality of emission (cMunEnv and its
// companions). The CT-e OS and the road CT-e cases share it, so their two fixtures differ by
// document model and not by input.
void SemMunicipiosDoServico(TCTe& cte) {
  TIde& ide = cte.ide();
  ide.cMunIni = 0;
  ide.xMunIni = "";
  ide.UFIni = "";
  ide.cMunFim = 0;
  ide.xMunFim = "";
  ide.UFFim = "";
}

// Leaves the delivery as the only content of the complement. It sets just the two selectors: the
// subgroups keep what the base put there, so a caller choosing another kind must set the matching
// tpPer or tpHor itself. Anything else wanted in the complement has to be filled after this call.
void SoEntrega(TCTe& cte, TpcteTipoDataPeriodo data, TpcteTipoHorarioIntervalo hora) {
  TCompl& c = cte.Compl();
  c.Entrega().TipoData = data;
  c.Entrega().TipoHora = hora;
  c.xCaracAd = c.xCaracSer = c.xEmi = c.origCalc = c.destCalc = c.xObs = "";
  c.fluxo().xOrig = c.fluxo().xDest = c.fluxo().xRota = "";
  c.fluxo().pass().Clear();
  c.ObsCont().Clear();
  c.ObsFisco().Clear();
}

// Switches the selector alone. The ICMS00 figures of the base stay in the model and the newly
// selected group stays as it was, so the caller fills that group and its CST. The two "vazio"
// cases stop here and leave it empty.
void Icms(TCTe& cte, TpcnCSTIcms situacao) {
  cte.imp().ICMS().SituTrib = situacao;
}

// Each entry holds the case name, the base document, the change applied to it and the groups to
// record. The name is also the fixture's file name and the test's suffix, so it must be unique and
// use only letters, digits and underscores, and renaming a case means renaming its fixture.
const TCasoGolden kCasos[] = {
    // Identification.
    {"ide_v3_globalizado",
     TBase::Rodo3,
     [](TCTe& c, Opcoes&) { c.ide().indGlobalizado = tiSim; },
     {"ide"}},
    {"ide_v200",
     TBase::Rodo200,
     [](TCTe& c, Opcoes&) {
       // The payment form departs from the fpPago of the base, and indGlobalizado repeats the 3.00
       // case above, which lets the two layouts be compared on the same flag.
       c.ide().forPag = fpAPagar;
       c.ide().refCTe = kChaveCTe1;
       c.ide().indGlobalizado = tiSim;
     },
     {"ide"}},
    {"ide_v200_refcte_invalida",
     TBase::Rodo200,
     [](TCTe& c, Opcoes&) { c.ide().refCTe = kChaveInvalida; },
     {"refCTE"}},
    {"ide_os_sem_municipios",
     TBase::OS3,
     [](TCTe& c, Opcoes&) { SemMunicipiosDoServico(c); },
     {"ide"}},
    {"ide_cte_sem_municipios",
     TBase::Rodo3,
     [](TCTe& c, Opcoes&) { SemMunicipiosDoServico(c); },
     {"ide"}},
    {"ide_codigos_invalidos",
     TBase::Rodo3,
     [](TCTe& c, Opcoes&) {
       // Three separate faults. The municipality differs from the valid 3550308 only in its check
       // digit: doubling every second digit of 355030 and adding up digits gives 3+1+5+0+3+0 = 12,
       // and 20 - 12 is 8, not 0.
       c.ide().cUF = 99;
       c.ide().cMunEnv = 3550300;
       c.ide().UFEnv = "XX";
     },
     {"cUF", "cMunEnv", "UFEnv"}},
    {"ide_fsda_v3",
     TBase::Rodo3,
     [](TCTe& c, Opcoes&) {
       // Contingency needs its start time and a reason. The start, 9:30, comes before the emission
       // at 10:15 of the same day, and the reason has 16 characters, against only 5 in the 2.00
       // case that follows.
       c.ide().tpEmis = teFSDA;
       c.ide().dhCont = Dia(2018, 5, 2) + Hora(9, 30);
       c.ide().xJust = "SEFAZ FORA DO AR";
     },
     {"tpEmis", "dhCont", "xJust"}},
    {"ide_fsda_v200",
     TBase::Rodo200,
     [](TCTe& c, Opcoes&) {
       c.ide().tpEmis = teFSDA;
       c.ide().dhCont = Dia(2018, 5, 2) + Hora(9, 30);
       c.ide().xJust = "CURTA";
     },
     {"dhEmi", "dhCont", "xJust"}},
    {"ide_infpercurso_26",
     TBase::OS3,
     [](TCTe& c, Opcoes&) {
       // The base already lists MG, so 25 more states make 26, one above the 25 the layout allows.
       for (int i = 0; i < 25; ++i) c.ide().infPercurso().Add().UFPer = "PR";
     },
     {"ide"}},
    {"ide_toma4_so_ie",
     TBase::Rodo3,
     [](TCTe& c, Opcoes&) {
       // Both taker forms are filled at once: toma03 by role, and toma4 with nothing but its kind
       // and a registration. Recording both groups shows which of them is written.
       c.ide().toma03().Toma = tmDestinatario;
       c.ide().toma4().toma = tmOutros;
       c.ide().toma4().IE = "ISENTO";
     },
     {"toma3", "toma4"}},
    {"ide_toma4_v200",
     TBase::Rodo200,
     [](TCTe& c, Opcoes&) {
       // A complete taker in toma4, while toma03 still names the sender as in the base. The phone
       // is punctuated on purpose of contrast with the plain digits of the other parties.
       TToma4& t = c.ide().toma4();
       t.toma = tmOutros;
       t.CNPJCPF = kCnpjOutro;
       t.IE = "123456789";
       t.xNome = "TOMADOR TERCEIRO";
       t.xFant = "TERCEIRO";
       t.fone = "11 4004-0000";
       PreencherEndereco(t.enderToma(), "RUA DO TOMADOR", 4106902, "CURITIBA", "PR");
       t.email = "toma4@example.com";
     },
     {"ide"}},

    // Complement.
    {"compl_so_data",
     TBase::Rodo3,
     [](TCTe& c, Opcoes&) { SoEntrega(c, tdNaData, thNaoInformado); },
     {"compl"}},
    {"compl_so_entrega",
     TBase::Rodo3,
     [](TCTe& c, Opcoes&) {
       // Unlike the case above, the subgroups for "no date" and "no hour" aren't filled by the
       // base, so their own tpPer and tpHor are set here to agree with the selectors.
       SoEntrega(c, tdSemData, thSemHorario);
       c.Compl().Entrega().semData().tpPer = tdSemData;
       c.Compl().Entrega().semHora().tpHor = thSemHorario;
     },
     {"compl"}},
    {"compl_entrega_ate_data_no_intervalo",
     TBase::Rodo3,
     [](TCTe& c, Opcoes&) {
       TEntrega& e = c.Compl().Entrega();
       e.TipoData = tdAteData;
       e.comData().tpPer = tdApartirData;  // written as it is, whatever TipoData says
       e.comData().dProg = Dia(2018, 5, 10);
       e.TipoHora = thNoIntervalo;
       // An interval reads its hours from noInter, so the comHora values left by the base play no
       // part in what this case describes.
       e.noInter().tpHor = thNoIntervalo;
       e.noInter().hIni = Hora(8, 0);
       e.noInter().hFim = Hora(17, 45);
     },
     {"Entrega"}},
    {"compl_entrega_no_periodo",
     TBase::Rodo3,
     [](TCTe& c, Opcoes&) {
       TEntrega& e = c.Compl().Entrega();
       e.TipoData = tdNoPeriodo;
       e.noPeriodo().tpPer = tdNoPeriodo;
       e.noPeriodo().dIni = Dia(2018, 5, 10);
       e.noPeriodo().dFim = Dia(2018, 5, 12);
       e.TipoHora = thApartirHorario;
       e.comHora().tpHor = thApartirHorario;
       e.comHora().hProg = Hora(13, 5);
     },
     {"Entrega"}},
    {"compl_os",
     TBase::OS3,
     [](TCTe& c, Opcoes&) {
       // The CT-e OS base leaves flow, delivery and calculation places empty. Filling them here
       // shows how the writer treats them in that model.
       TCompl& k = c.Compl();
       k.fluxo().xOrig = "SAO";
       k.Entrega().TipoData = tdNaData;
       k.Entrega().TipoHora = thNoHorario;
       k.origCalc = "SAO PAULO";
       k.destCalc = "RIO DE JANEIRO";
     },
     {"compl"}},
    {"compl_os_so_entrega",
     TBase::OS3,
     [](TCTe& c, Opcoes&) {
       // The order matters: SoEntrega blanks origCalc, so the place has to be set after it.
       SoEntrega(c, tdNaData, thNoHorario);
       c.Compl().origCalc = "SAO PAULO";
     },
     {"compl"}},
    {"compl_limites",
     TBase::Rodo3,
     [](TCTe& c, Opcoes&) {
       // The base has one ObsCont entry, so ten more make 11, one past the limit of ten. The two
       // lines after the loop add an empty text in the existing ObsFisco entry and an 18-character
       // origin.
       TCompl& k = c.Compl();
       for (int i = 0; i < 10; ++i) {
         TObsContCollectionItem& o = k.ObsCont().Add();
         o.xCampo = "CAMPO" + std::to_string(i);
         o.xTexto = "TEXTO";
       }
       k.ObsFisco()[0].xTexto = "";
       k.fluxo().xOrig = "ORIGEM MUITO LONGA";
     },
     {"fluxo", "ObsFisco"}},

    // Parties.
    {"partes_homologacao",
     TBase::Rodo3,
     [](TCTe& c, Opcoes&) {
       // Only the name, document and address of toma4 are given; its toma field isn't touched. The
       // test environment then applies to each party in the list.
       c.ide().tpAmb = taHomologacao;
       c.ide().toma4().xNome = "TOMADOR TERCEIRO";
       c.ide().toma4().CNPJCPF = kCnpjOutro;
       PreencherEndereco(c.ide().toma4().enderToma(), "RUA X", 3550308, "SAO PAULO", "SP");
     },
     {"toma4", "emit", "rem", "exped", "receb", "dest"}},
    {"partes_os_homologacao",
     TBase::OS3,
     [](TCTe& c, Opcoes&) { c.ide().tpAmb = taHomologacao; },
     {"toma"}},
    {"partes_rem_sem_documento",
     TBase::Rodo3,
     [](TCTe& c, Opcoes&) { c.rem().CNPJCPF = ""; },
     {"rem"}},
    {"partes_dest_exterior",
     TBase::Rodo3,
     [](TCTe& c, Opcoes&) {
       // The address moves abroad by changing the country and emptying municipality and state,
       // while the recipient keeps its CPF.
       TEndereco& e = c.dest().enderDest();
       e.cPais = 9999;
       e.xPais = "EXTERIOR";
       e.cMun = 0;
       e.xMun = "";
       e.UF = "";
     },
     {"dest"}},
    {"partes_ie_isento",
     TBase::Rodo3,
     [](TCTe& c, Opcoes&) {
       // Three spellings of a registration: the exemption word in lower case, the same word padded
       // with spaces, and a punctuated number. The shipper has no registration in the base.
       c.rem().IE = "isento";
       c.exped().IE = "  ISENTO  ";
       c.receb().IE = "12.345.678-9";
     },
     {"rem", "exped", "receb"}},
    {"partes_sem_documento_nem_nome",
     TBase::Rodo3,
     [](TCTe& c, Opcoes&) {
       // Blanks and empty strings are crossed between document and name, so each field is tried
       // both ways. The receiver is left intact and recorded for comparison.
       c.rem().CNPJCPF = "  ";
       c.rem().xNome = "";
       c.exped().CNPJCPF = "";
       c.exped().xNome = " ";
     },
     {"rem", "exped", "receb"}},
    {"partes_emit_invalido",
     TBase::Rodo3,
     [](TCTe& c, Opcoes&) {
       // The CNPJ is the base one with punctuation and its final 1 turned into 0, which breaks the
       // check digit. The municipality 1234567 fails too: its first six digits call for a 6.
       c.emit().CNPJ = "11.222.333/0001-80";
       c.emit().IE = "";
       c.emit().enderEmit().cMun = 1234567;
       c.emit().enderEmit().UF = "sp";
     },
     {"emit"}},
    {"partes_emit_v200", TBase::Rodo200, [](TCTe&, Opcoes&) {}, {"emit"}},
    {"partes_os_tomador_exterior",
     TBase::OS3,
     [](TCTe& c, Opcoes&) {
       // Only the document and the country change; municipality and state remain those of the SP
       // address.
       c.toma().CNPJCPF = "";
       c.toma().enderToma().cPais = 32;
       c.toma().enderToma().xPais = "ARGENTINA";
     },
     {"toma"}},

    // Service value and taxes.
    {"vprest_componentes_ignorados",
     TBase::Rodo3,
     [](TCTe& c, Opcoes&) {
       // Three components join the two valid ones: one with a name and no value, one with a value
       // under a blank name, and one negative. The totals stay at 1500, so any of them that is
       // written stands out.
       TCompCollection& comp = c.vPrest().Comp();
       TCompCollectionItem& semValor = comp.Add();
       semValor.xNome = "SEGURO";
       TCompCollectionItem& semNome = comp.Add();
       semNome.xNome = "  ";
       semNome.vComp = 10;
       TCompCollectionItem& negativo = comp.Add();
       negativo.xNome = "DESCONTO";
       negativo.vComp = -5;
     },
     {"vPrest"}},
    {"imp_icms20",
     TBase::Rodo3,
     [](TCTe& c, Opcoes&) {
       // The reduction works through the figures: 1500 less 10% is 1350, and 12% of that is 162.
       Icms(c, cst20);
       TCST20& v = c.imp().ICMS().ICMS20();
       v.CST = cst20;
       v.pRedBC = 10;
       v.vBC = 1350;
       v.pICMS = 12;
       v.vICMS = 162;
       c.imp().vTotTrib = 0;
     },
     {"imp"}},
    {"imp_icms41_grupo45",
     TBase::Rodo3,
     [](TCTe& c, Opcoes&) {
       Icms(c, cst41);
       c.imp().ICMS().ICMS45().CST = cst41;
     },
     {"ICMS"}},
    {"imp_icms40_e_51_grupo45",
     TBase::Rodo3,
     [](TCTe& c, Opcoes&) {
       // Selector and CST disagree here, 51 against 40, whereas the case above has 41 in both. The
       // fixture therefore shows which of the two fields ends up in the group.
       Icms(c, cst51);
       c.imp().ICMS().ICMS45().CST = cst40;
     },
     {"ICMS"}},
    {"imp_icms60",
     TBase::Rodo3,
     [](TCTe& c, Opcoes&) {
       Icms(c, cst60);
       TCST60& v = c.imp().ICMS().ICMS60();
       v.CST = cst60;
       v.vBCSTRet = 1500;
       v.vICMSSTRet = 180;
       v.pICMSSTRet = 12;
       v.vCred = 18.5;
     },
     {"ICMS"}},
    {"imp_icms90_sem_reducao",
     TBase::Rodo3,
     [](TCTe& c, Opcoes&) {
       // pRedBC is left unset and the credit is negative, so both optional values of this group
       // are tried without a usable amount.
       Icms(c, cst90);
       TCST90& v = c.imp().ICMS().ICMS90();
       v.CST = cst90;
       v.vBC = 1500;
       v.pICMS = 12;
       v.vICMS = 180;
       v.vCred = -3;
     },
     {"ICMS"}},
    {"imp_icms90_completo",
     TBase::Rodo3,
     [](TCTe& c, Opcoes&) {
       Icms(c, cst90);
       TCST90& v = c.imp().ICMS().ICMS90();
       v.CST = cst90;
       // 7% of 1000 is 70, and the credit of 7.001 carries a third decimal, which tests the
       // rounding to cents.
       v.pRedBC = 33.33;
       v.vBC = 1000;
       v.pICMS = 7;
       v.vICMS = 70;
       v.vCred = 7.001;
     },
     {"ICMS"}},
    {"imp_icms_outra_uf",
     TBase::Rodo3,
     [](TCTe& c, Opcoes&) {
       // The base is 1500 less 5%, or 1425, and the tax of 171 is 12% of it. The rate doesn't
       // follow from them: 123.45 is there for its three digits before the decimal point.
       Icms(c, cstICMSOutraUF);
       TICMSOutraUF& v = c.imp().ICMS().ICMSOutraUF();
       v.CST = cst90;
       v.pRedBCOutraUF = 5;
       v.vBCOutraUF = 1425;
       v.pICMSOutraUF = 123.45;
       v.vICMSOutraUF = 171;
     },
     {"ICMS"}},
    {"imp_icmssn_v3",
     TBase::Rodo3,
     [](TCTe& c, Opcoes&) {
       Icms(c, cstICMSSN);
       c.imp().ICMS().ICMSSN().indSN = 1;
     },
     {"ICMS"}},
    {"imp_icmssn_v200",
     TBase::Rodo200,
     [](TCTe& c, Opcoes&) {
       Icms(c, cstICMSSN);
       c.imp().ICMS().ICMSSN().indSN = 1;
     },
     {"ICMS"}},
    {"imp_icms45_vazio", TBase::Rodo3, [](TCTe& c, Opcoes&) { Icms(c, cst45); }, {"imp"}},
    {"imp_icms10_vazio", TBase::Rodo3, [](TCTe& c, Opcoes&) { Icms(c, cst10); }, {"ICMS"}},
    {"imp_icmsuffim",
     TBase::Rodo3,
     [](TCTe& c, Opcoes&) {
       // The destination state is owed the difference between its rate and the interstate one: 18%
       // - 12% is 6%, or 90 on 1500. The poverty fund's 2% adds 30, and with a 100% share nothing
       // is left for the origin state.
       TICMSUFFim& u = c.imp().ICMSUFFim();
       u.vBCUFFim = 1500;
       u.pFCPUFFim = 2;
       u.pICMSUFFim = 18;
       u.pICMSInter = 12;
       u.pICMSInterPart = 100;
       u.vFCPUFFim = 30;
       u.vICMSUFFim = 90;
       u.vICMSUFIni = 0;
     },
     {"imp"}},
    {"imp_icmsuffim_sem_partilha",
     TBase::Rodo3,
     [](TCTe& c, Opcoes&) {
       // The interstate rate, the share and the fund are left unset, so the group holds just base,
       // destination rate and amount.
       TICMSUFFim& u = c.imp().ICMSUFFim();
       u.vBCUFFim = 1500;
       u.pICMSUFFim = 18;
       u.vICMSUFFim = 90;
     },
     {"imp"}},
    {"imp_os_inss_obrigatorio",
     TBase::OS3,
     [](TCTe& c, Opcoes&) {
       // The base taker has a CNPJ and a Brazilian address, and the service is passenger
       // transport. The next cases vary those conditions one way or another with the same three
       // taxes at zero.
       TinfTribFed& t = c.imp().infTribFed();
       t.vPIS = t.vCOFINS = t.vINSS = 0;
     },
     {"infTribFed"}},
    {"imp_os_inss_tomador_exterior",
     TBase::OS3,
     [](TCTe& c, Opcoes&) {
       // The taker becomes a natural person abroad and the service changes to excess baggage.
       // vCSLL is the one positive tax, which keeps the group from being empty.
       c.ide().tpServ = tsExcessoBagagem;
       c.toma().CNPJCPF = kCpfDest;
       c.toma().enderToma().cPais = 9999;
       TinfTribFed& t = c.imp().infTribFed();
       t.vPIS = t.vCOFINS = t.vINSS = 0;
       t.vCSLL = 1.5;
     },
     {"infTribFed"}},
    {"imp_os_valores_sem_tributos",
     TBase::OS3,
     [](TCTe& c, Opcoes&) {
       c.ide().tpServ = tsTranspValores;
       TinfTribFed& t = c.imp().infTribFed();
       t.vPIS = t.vCOFINS = t.vINSS = 0;
     },
     {"imp"}},
    {"imp_os_pessoa_fisica_negativos",
     TBase::OS3,
     [](TCTe& c, Opcoes&) {
       c.toma().CNPJCPF = kCpfDest;
       TinfTribFed& t = c.imp().infTribFed();
       // A negative PIS and a positive vIR sit beside zeros, with a taker identified by CPF.
       t.vPIS = -1;
       t.vCOFINS = 0;
       t.vIR = 2.5;
       t.vINSS = 0;
     },
     {"infTribFed"}},
};

// The fixture class adds no state; the parameter carries all that a case needs.
class CTeWLayout : public ::testing::TestWithParam<TCasoGolden> {};

TEST_P(CTeWLayout, MatchesFixture) {
  ConferirGolden(GetParam());
}

// The generator replaces the numeric suffix with the case name, which gives tests such as
// Ide/CTeWLayout.MatchesFixture/ide_v200 that can be picked out with a filter.
INSTANTIATE_TEST_SUITE_P(Ide, CTeWLayout, ::testing::ValuesIn(kCasos),
                         [](const ::testing::TestParamInfo<TCasoGolden>& info) {
                           return std::string(info.param.nome);
                         });

}  // namespace
}  // namespace fiscal
