/*
 * Checks that a CT-e XML reader fills the document model with the right values. Most tests take a
 * fixture file or a short inline body, run it through one helper that hands the text to a fresh
 * reader, and then compare model fields; tests that expect an exception, or read twice, drive the
 * reader themselves. Where two spellings of one document must mean the same, both models are
 * written back with the CT-e writer and the texts compared, which covers far more fields than the
 * direct checks. The reader adds to the model it is given instead of clearing it, so tests preset
 * fields or items to see what a reading resets, keeps or appends. Some tests also swap the
 * process-wide number format, which must not change what is read.
 */
#include "fiscal/CTeR.h"

#include <gtest/gtest.h>

#include <string>

#include "TestFiles.h"
#include "fiscal/CTeW.h"
#include "fiscal/DFeException.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/FormatSettings.h"
#include "platform/rtl/Text.h"
#include "tests/fiscal/CTeWTestSupport.h"
#include "tests/support/TestSupport.h"

namespace fiscal {
namespace {

// The argument is a bare file name under fixtures/cter. The text comes back as one string, which
// lets tests cut elements out of it or insert others before reading, so a single fixture can serve
// several variants of a document.
std::string Fixture(const std::string& nome) {
  return test::ReadBytes(std::string(TRELM_TEST_DIR) + "/fixtures/cter/" + nome);
}

// The reader lives only for this call and the model outlives it, so callers can check nothing but
// the model. The model is not cleared first, and the tests that preset values rely on that. A
// false result is recorded without stopping the test, while an exception from LerXml leaves this
// helper and ends the test; tests that expect one must therefore build their own reader.
void Ler(const std::string& xml, TCTe& cte) {
  TCTeR leitor(cte);
  leitor.Leitor().Arquivo = xml;
  EXPECT_TRUE(leitor.LerXml());
}

// In the Delphi convention that TDateTime follows, the date is a whole number of days and the time
// a fraction of a day, so the two parts are simply added: 12:00 contributes 0.5 and 14:30 about
// 0.604. Milliseconds are fixed at zero, which makes this the expected value for texts with a
// fractional second too. Leaving out the time arguments gives midnight, the form used for
// date-only fields.
rtl::TDateTime DH(int ano, int mes, int dia, int hora = 0, int min = 0, int seg = 0) {
  return rtl::EncodeDate(ano, mes, dia) + rtl::EncodeTime(hora, min, seg, 0);
}

// A time of day with no date part, for fields such as hIni and hProg that hold only a clock time.
rtl::TDateTime H(int hora, int min, int seg) {
  return rtl::EncodeTime(hora, min, seg, 0);
}

// The digits agree with what the processed road fixture is expected to hold: state 35, emitter
// CNPJ 12345678000199, model 57, series 1, number 123, code 12345678 and check digit 0. Inline
// documents reuse the same Id whatever their body, because the reader raises when the Id is
// missing.
const char kId[] = "CTe35180512345678000199570010000001231123456780";

// A bare document with the given children of infCte.
std::string Doc(const std::string& corpo, const std::string& versao = "3.00") {
  // Both attributes are needed, since LerXml raises without a usable Id or version. The version
  // also selects the layout, and with it which elements are looked for, so tests of older layouts
  // pass "2.00" here. The body may leave out ide altogether, but an ide that is present must carry
  // a numeric CFOP or the reading raises a conversion error.
  return "<CTe xmlns=\"http://www.portalfiscal.inf.br/cte\"><infCte versao=\"" + versao +
         "\" Id=\"" + kId + "\">" + corpo + "</infCte></CTe>";
}

// --- A complete processed CT-e of the road modal -------------------------------------------------

TEST(CTeRTest, ReadsEveryGroupOfAProcessedRoadCTe) {
  // Many element names repeat from group to group here: CNPJ, xNome, UF, fone and email occur
  // under several parties. The values differ between those parties, so a search that ran past the
  // end of one group would show up as another party's value. Counts of lists are asserted before
  // an index is used, which stops the test instead of reaching for an item that is not there.
  TCTe cte;
  Ler(Fixture("cte300_rodo_proc.xml"), cte);

  // The Id keeps its "CTe" prefix in the model, while the protocol's chCTe further down is
  // expected as the bare digits of the same key.
  EXPECT_EQ(cte.infCTe().Id, kId);
  EXPECT_DOUBLE_EQ(cte.infCTe().versao, 3.0);

  const TIde& ide = cte.ide();
  EXPECT_EQ(ide.cUF, 35);
  EXPECT_EQ(ide.cCT, 12345678);
  EXPECT_EQ(ide.CFOP, 5353);
  EXPECT_EQ(ide.natOp, "PRESTACAO DE SERVICO DE TRANSPORTE");
  EXPECT_EQ(ide.modelo, 57);
  EXPECT_EQ(ide.serie, 1);
  EXPECT_EQ(ide.nCT, 123);
  EXPECT_DOUBLE_EQ(ide.dhEmi, DH(2018, 5, 10, 14, 30, 0));  // offset dropped
  EXPECT_EQ(ide.tpImp, tiRetrato);
  EXPECT_EQ(ide.tpEmis, teNormal);
  EXPECT_EQ(ide.cDV, 0);
  EXPECT_EQ(ide.tpAmb, taHomologacao);
  EXPECT_EQ(ide.tpCTe, tcNormal);
  EXPECT_EQ(ide.procEmi, peAplicativoContribuinte);
  EXPECT_EQ(ide.verProc, "Trelm 1.0");
  EXPECT_EQ(ide.indGlobalizado, tiSim);
  EXPECT_EQ(ide.cMunEnv, 3550308);
  EXPECT_EQ(ide.xMunEnv, "SAO PAULO");
  EXPECT_EQ(ide.UFEnv, "SP");
  EXPECT_EQ(ide.modal, mdRodoviario);
  EXPECT_EQ(ide.tpServ, tsNormal);
  EXPECT_EQ(ide.cMunIni, 3550308);
  EXPECT_EQ(ide.UFIni, "SP");
  EXPECT_EQ(ide.cMunFim, 3304557);
  EXPECT_EQ(ide.xMunFim, "RIO DE JANEIRO");
  EXPECT_EQ(ide.UFFim, "RJ");
  EXPECT_EQ(ide.retira, rtNao);
  EXPECT_EQ(ide.xDetRetira, "RETIRA NO DEPOSITO");
  EXPECT_EQ(ide.indIEToma, inContribuinte);
  // Zero is how the model shows that there is no date-time; the cases for dhEmi further down show
  // an empty element giving the same value.
  EXPECT_DOUBLE_EQ(ide.dhCont, 0);
  EXPECT_EQ(ide.toma03().Toma, tmOutros);  // copied from toma4
  const TToma4& toma4 = ide.toma4();
  EXPECT_EQ(toma4.toma, tmOutros);
  EXPECT_EQ(toma4.CNPJCPF, "11222333000181");
  EXPECT_EQ(toma4.IE, "110042490114");
  EXPECT_EQ(toma4.xNome, "TOMADOR & FILHOS LTDA");  // entity decoded
  EXPECT_EQ(toma4.xFant, "TOMADOR");
  EXPECT_EQ(toma4.fone, "1133334444");
  EXPECT_EQ(toma4.email, "tomador@example.com");
  EXPECT_EQ(toma4.enderToma().xLgr, "RUA DO TOMADOR");
  EXPECT_EQ(toma4.enderToma().xCpl, "SALA 2");
  // The postcode is held as a number, so a leading zero is lost: 01001000 becomes 1001000, and
  // code that prints it has to pad it back to eight digits. House numbers are text instead, and
  // the sender's "007" below keeps its zeros.
  EXPECT_EQ(toma4.enderToma().CEP, 1001000);
  EXPECT_EQ(toma4.enderToma().cPais, 1058);
  EXPECT_EQ(toma4.enderToma().xPais, "BRASIL");

  // The trailing underscore is needed because compl is a reserved word in C++, the alternative
  // spelling of the ~ operator. The accessor avoids the clash with its capital letter.
  const TCompl& compl_ = cte.Compl();
  EXPECT_EQ(compl_.xCaracAd, "ENTREGA RAPIDA");
  EXPECT_EQ(compl_.xCaracSer, "PORTA A PORTA");
  EXPECT_EQ(compl_.xEmi, "JOAO");
  EXPECT_EQ(compl_.origCalc, "SAO PAULO");
  EXPECT_EQ(compl_.destCalc, "RIO DE JANEIRO");
  EXPECT_EQ(compl_.xObs, "OBSERVACAO GERAL");
  EXPECT_EQ(compl_.fluxo().xOrig, "SPO");
  EXPECT_EQ(compl_.fluxo().xDest, "RIO");
  EXPECT_EQ(compl_.fluxo().xRota, "R12");
  ASSERT_EQ(compl_.fluxo().pass().Count(), 2);
  EXPECT_EQ(compl_.fluxo().pass()[1].xPass, "SJC");
  // The date group decides TipoData whatever its period code says; the code stays in tpPer.
  EXPECT_EQ(compl_.Entrega().TipoData, tdNaData);
  EXPECT_EQ(compl_.Entrega().comData().tpPer, tdAteData);
  EXPECT_DOUBLE_EQ(compl_.Entrega().comData().dProg, DH(2018, 5, 15));
  EXPECT_EQ(compl_.Entrega().TipoHora, thNoIntervalo);
  EXPECT_EQ(compl_.Entrega().noInter().tpHor, thNoIntervalo);
  // Clock times are compared with a tolerance, since a fraction of a day such as 17.5/24 has no
  // exact binary form and may be reached by different arithmetic. 1e-9 of a day is under a tenth
  // of a millisecond, so a difference of one second, about 1.2e-5 of a day, would still fail.
  EXPECT_NEAR(compl_.Entrega().noInter().hIni, H(8, 0, 0), 1e-9);
  EXPECT_NEAR(compl_.Entrega().noInter().hFim, H(17, 30, 0), 1e-9);
  ASSERT_EQ(compl_.ObsCont().Count(), 3);
  // xCampo comes from an attribute of the group's start tag and xTexto from a child element, so
  // the two are found in different ways. Checking the pairs item by item shows that each name
  // stays with its own text and that the document's order is kept.
  EXPECT_EQ(compl_.ObsCont()[0].xCampo, "Pedido");
  EXPECT_EQ(compl_.ObsCont()[0].xTexto, "4500012345");
  EXPECT_EQ(compl_.ObsCont()[1].xCampo, "Motorista");
  EXPECT_EQ(compl_.ObsCont()[2].xCampo, "Placa");
  EXPECT_EQ(compl_.ObsCont()[2].xTexto, "ABC1234");
  ASSERT_EQ(compl_.ObsFisco().Count(), 1);
  EXPECT_EQ(compl_.ObsFisco()[0].xCampo, "Regime");
  EXPECT_EQ(compl_.ObsFisco()[0].xTexto, "NORMAL");

  const TEmit& emit = cte.emit();
  EXPECT_EQ(emit.CNPJ, "12345678000199");
  EXPECT_EQ(emit.IE, "111222333444");
  EXPECT_EQ(emit.IEST, "999888777666");
  EXPECT_EQ(emit.xNome, "TRANSPORTADORA EXEMPLO LTDA");
  EXPECT_EQ(emit.xFant, "EXEMPLO");
  EXPECT_EQ(emit.enderEmit().xCpl, "GALPAO 3");
  EXPECT_EQ(emit.enderEmit().cMun, 3550308);
  EXPECT_EQ(emit.enderEmit().CEP, 4001000);
  EXPECT_EQ(emit.enderEmit().UF, "SP");
  EXPECT_EQ(emit.enderEmit().fone, "1140041234");

  // A model-57 document: the first toma element is the taker's code, so toma gets nothing.
  EXPECT_EQ(cte.toma().CNPJCPF, "");
  EXPECT_EQ(cte.toma().xNome, "");

  // One field serves both kinds of registration: the sender's value has the 14 digits of a CNPJ
  // and the dispatcher's below has the 11 digits of a CPF. Nothing in these checks marks which
  // kind was read other than the length.
  EXPECT_EQ(cte.rem().CNPJCPF, "22333444000155");
  EXPECT_EQ(cte.rem().xFant, "REMETENTE");
  EXPECT_EQ(cte.rem().email, "rem@example.com");
  EXPECT_EQ(cte.rem().enderReme().nro, "007");
  EXPECT_EQ(cte.exped().CNPJCPF, "12345678909");
  EXPECT_EQ(cte.exped().fone, "1177778888");
  EXPECT_EQ(cte.exped().enderExped().xBairro, "MOOCA");
  // A state registration may be the word ISENTO, which is why IE is text in the model and cannot
  // be treated as a number.
  EXPECT_EQ(cte.receb().IE, "ISENTO");
  EXPECT_EQ(cte.receb().enderReceb().cMun, 3304557);
  EXPECT_EQ(cte.receb().email, "receb@example.com");
  EXPECT_EQ(cte.dest().CNPJCPF, "00000000000000");
  EXPECT_EQ(cte.dest().ISUF, "123456789");
  EXPECT_EQ(cte.dest().enderDest().cMun, 9999999);
  EXPECT_EQ(cte.dest().enderDest().cPais, 2496);
  EXPECT_EQ(cte.dest().enderDest().xPais, "ESTADOS UNIDOS");

  EXPECT_DOUBLE_EQ(cte.vPrest().vTPrest, 1500.0);
  EXPECT_DOUBLE_EQ(cte.vPrest().vRec, 1450.5);
  ASSERT_EQ(cte.vPrest().Comp().Count(), 2);
  EXPECT_EQ(cte.vPrest().Comp()[1].xNome, "PEDAGIO");
  EXPECT_DOUBLE_EQ(cte.vPrest().Comp()[1].vComp, 300.0);

  const TImp& imp = cte.imp();
  // SituTrib records which tax group was taken, and the figures sit in the sub-object of that
  // group. Code that uses the model looks at SituTrib first to know which sub-object is filled.
  EXPECT_EQ(imp.ICMS().SituTrib, cst00);
  EXPECT_EQ(imp.ICMS().ICMS00().CST, cst00);
  EXPECT_DOUBLE_EQ(imp.ICMS().ICMS00().vBC, 1500.0);
  EXPECT_DOUBLE_EQ(imp.ICMS().ICMS00().pICMS, 12.0);
  EXPECT_DOUBLE_EQ(imp.ICMS().ICMS00().vICMS, 180.0);
  EXPECT_DOUBLE_EQ(imp.vTotTrib, 250.75);
  EXPECT_EQ(imp.infAdFisco, "ICMS RECOLHIDO NA ORIGEM");
  EXPECT_DOUBLE_EQ(imp.ICMSUFFim().vBCUFFim, 1500.0);
  EXPECT_DOUBLE_EQ(imp.ICMSUFFim().pFCPUFFim, 2.0);
  EXPECT_DOUBLE_EQ(imp.ICMSUFFim().pICMSInterPart, 80.0);
  EXPECT_DOUBLE_EQ(imp.ICMSUFFim().vICMSUFIni, 18.0);

  const TInfCTeNorm& norm = cte.infCTeNorm();
  EXPECT_DOUBLE_EQ(norm.infCarga().vCarga, 25000.0);
  EXPECT_EQ(norm.infCarga().proPred, "PECAS AUTOMOTIVAS");
  EXPECT_EQ(norm.infCarga().xOutCat, "FRAGIL");
  EXPECT_DOUBLE_EQ(norm.infCarga().vCargaAverb, 24000.0);
  ASSERT_EQ(norm.infCarga().infQ().Count(), 2);
  EXPECT_EQ(norm.infCarga().infQ()[0].cUnid, uKG);
  EXPECT_EQ(norm.infCarga().infQ()[0].tpMed, "PESO BRUTO");
  EXPECT_DOUBLE_EQ(norm.infCarga().infQ()[0].qCarga, 1250.5);
  EXPECT_EQ(norm.infCarga().infQ()[1].cUnid, uUNIDADE);

  const TInfDoc& doc = norm.infDoc();
  ASSERT_EQ(doc.infNF().Count(), 1);
  // Series and number of an invoice are text in this list, whereas the CFOP and the amounts are
  // numeric. The two empty unit lists at the end matter because the NF-e in the same infDoc does
  // have units, and those must not spill over into this item.
  const TInfNFCollectionItem& nf = doc.infNF()[0];
  EXPECT_EQ(nf.nRoma, "R1");
  EXPECT_EQ(nf.nPed, "P1");
  EXPECT_EQ(nf.modelo, moNF011AAvulsa);
  EXPECT_EQ(nf.serie, "1");
  EXPECT_EQ(nf.nDoc, "4521");
  EXPECT_DOUBLE_EQ(nf.dEmi, DH(2018, 5, 9));
  EXPECT_DOUBLE_EQ(nf.vICMS, 180.0);
  EXPECT_DOUBLE_EQ(nf.vNF, 1000.0);
  EXPECT_EQ(nf.nCFOP, 5102);
  EXPECT_DOUBLE_EQ(nf.nPeso, 350.25);
  EXPECT_DOUBLE_EQ(nf.dPrev, DH(2018, 5, 15));
  EXPECT_EQ(nf.infUnidTransp().Count(), 0);
  EXPECT_EQ(nf.infUnidCarga().Count(), 0);
  ASSERT_EQ(doc.infNFe().Count(), 1);
  const TInfNFeCollectionItem& nfe = doc.infNFe()[0];
  EXPECT_EQ(nfe.chave, "35180522333444000155550010000045211000045210");
  EXPECT_DOUBLE_EQ(nfe.dPrev, DH(2018, 5, 16));
  ASSERT_EQ(nfe.infUnidTransp().Count(), 1);
  // Units nest: the NF-e holds a transport unit, which holds its own seals and a cargo unit, which
  // again has seals and an apportioned quantity. The element qtdRat exists on both levels, so 2.5
  // must land in the cargo unit and 7.25 in the transport unit around it.
  const TinfUnidTranspCollectionItem& transp = nfe.infUnidTransp()[0];
  EXPECT_EQ(transp.tpUnidTransp, utRodoTracao);
  EXPECT_EQ(transp.idUnidTransp, "ABC1234");
  ASSERT_EQ(transp.lacUnidTransp().Count(), 2);
  EXPECT_EQ(transp.lacUnidTransp()[1].nLacre, "L-002");
  ASSERT_EQ(transp.infUnidCarga().Count(), 1);
  EXPECT_EQ(transp.infUnidCarga()[0].tpUnidCarga, ucContainer);
  EXPECT_EQ(transp.infUnidCarga()[0].idUnidCarga, "CONT-77");
  ASSERT_EQ(transp.infUnidCarga()[0].lacUnidCarga().Count(), 1);
  EXPECT_EQ(transp.infUnidCarga()[0].lacUnidCarga()[0].nLacre, "C-9");
  EXPECT_DOUBLE_EQ(transp.infUnidCarga()[0].qtdRat, 2.5);
  // Written with a point while the process's decimal separator is a comma.
  EXPECT_DOUBLE_EQ(transp.qtdRat, 7.25);
  EXPECT_EQ(nfe.infUnidCarga().Count(), 0);  // nested cargo units are not the document's
  ASSERT_EQ(doc.infOutros().Count(), 1);
  const TInfOutrosCollectionItem& outro = doc.infOutros()[0];
  EXPECT_EQ(outro.tpDoc, tdOutros);
  EXPECT_EQ(outro.descOutros, "DECLARACAO DE CONTEUDO");
  EXPECT_EQ(outro.nDoc, "DC.77");
  EXPECT_DOUBLE_EQ(outro.vDocFisc, 500.0);
  ASSERT_EQ(outro.infUnidCarga().Count(), 1);
  EXPECT_EQ(outro.infUnidCarga()[0].tpUnidCarga, ucPallet);
  EXPECT_DOUBLE_EQ(outro.infUnidCarga()[0].qtdRat, 1.0);

  ASSERT_EQ(norm.docAnt().emiDocAnt().Count(), 1);
  // Previous documents are three levels deep: the issuer, then a group of its documents, then
  // separate lists for paper and electronic ones. The paper item's nDoc is a number here, unlike
  // the text nDoc of the invoices and other documents.
  const TEmiDocAntCollectionItem& emi = norm.docAnt().emiDocAnt()[0];
  EXPECT_EQ(emi.CNPJCPF, "44555666000177");
  EXPECT_EQ(emi.IE, "222333444555");
  EXPECT_EQ(emi.UF, "SP");
  EXPECT_EQ(emi.xNome, "TRANSPORTADORA ANTERIOR SA");
  ASSERT_EQ(emi.idDocAnt().Count(), 1);
  ASSERT_EQ(emi.idDocAnt()[0].idDocAntPap().Count(), 1);
  const TIdDocAntPapCollectionItem& pap = emi.idDocAnt()[0].idDocAntPap()[0];
  EXPECT_EQ(pap.tpDoc, daCTRC);
  EXPECT_EQ(pap.serie, "A");
  EXPECT_EQ(pap.subser, "1");
  EXPECT_EQ(pap.nDoc, 778899);
  EXPECT_DOUBLE_EQ(pap.dEmi, DH(2018, 5, 1));
  ASSERT_EQ(emi.idDocAnt()[0].idDocAntEle().Count(), 1);
  // In layout 3.00 the key is stored in chCTe and chave stays empty. The air document of layout
  // 2.00 below has it the other way round, so code that needs the key has to look at both fields
  // or at the version.
  EXPECT_EQ(emi.idDocAnt()[0].idDocAntEle()[0].chCTe,
            "35180544555666000177570010000000011000000011");
  EXPECT_EQ(emi.idDocAnt()[0].idDocAntEle()[0].chave, "");

  EXPECT_EQ(norm.rodo().RNTRC, "12345678");
  ASSERT_EQ(norm.rodo().occ().Count(), 1);
  const TOccCollectionItem& occ = norm.rodo().occ()[0];
  EXPECT_EQ(occ.serie, "1");
  EXPECT_EQ(occ.nOcc, 555);
  EXPECT_DOUBLE_EQ(occ.dEmi, DH(2018, 5, 9));
  EXPECT_EQ(occ.emiOcc().CNPJ, "22333444000155");
  EXPECT_EQ(occ.emiOcc().cInt, "C01");
  EXPECT_EQ(occ.emiOcc().UF, "SP");
  EXPECT_EQ(occ.emiOcc().fone, "1155556666");

  ASSERT_EQ(norm.veicNovos().Count(), 1);
  EXPECT_EQ(norm.veicNovos()[0].chassi, "9BWZZZ377VT004251");
  EXPECT_EQ(norm.veicNovos()[0].cMod, "123456");
  EXPECT_DOUBLE_EQ(norm.veicNovos()[0].vUnit, 45000.0);
  EXPECT_DOUBLE_EQ(norm.veicNovos()[0].vFrete, 350.0);
  EXPECT_EQ(norm.cobr().fat().nFat, "FAT-1");
  EXPECT_DOUBLE_EQ(norm.cobr().fat().vDesc, 49.5);
  EXPECT_DOUBLE_EQ(norm.cobr().fat().vLiq, 1450.5);
  ASSERT_EQ(norm.cobr().dup().Count(), 2);
  EXPECT_EQ(norm.cobr().dup()[1].nDup, "002");
  EXPECT_DOUBLE_EQ(norm.cobr().dup()[1].dVenc, DH(2018, 7, 10));
  EXPECT_DOUBLE_EQ(norm.cobr().dup()[1].vDup, 725.25);
  EXPECT_EQ(norm.infGlobalizado().xObs, "PROCEDIMENTO EFETUADO CONFORME RESOLUCAO");
  ASSERT_EQ(norm.infServVinc().infCTeMultimodal().Count(), 1);
  EXPECT_EQ(norm.infServVinc().infCTeMultimodal()[0].chCTeMultimodal,
            "35180512345678000199570010000009991000009991");

  ASSERT_EQ(cte.autXML().Count(), 2);
  EXPECT_EQ(cte.autXML()[0].CNPJCPF, "55666777000188");
  EXPECT_EQ(cte.autXML()[1].CNPJCPF, "98765432100");

  // The URI is a "#" followed by the document's Id, which is how an XML signature refers to the
  // signed element. The digest checked next is the same text that the protocol's digVal is
  // expected to hold further down.
  EXPECT_EQ(cte.signature().URI, "#CTe35180512345678000199570010000001231123456780");
  EXPECT_EQ(cte.signature().DigestValue, "q1w2e3r4t5y6u7i8o9p0AAAAAAA=");
  EXPECT_EQ(cte.signature().SignatureValue, "c2lnbmF0dXJlIHZhbHVl");
  EXPECT_EQ(cte.signature().X509Certificate, "Y2VydGlmaWNhdGU=");

  const TProcCTe& proc = cte.procCTe();
  EXPECT_EQ(proc.tpAmb, taHomologacao);
  EXPECT_EQ(proc.verAplic, "SP-CTe-2018");
  EXPECT_EQ(proc.chCTe, "35180512345678000199570010000001231123456780");
  EXPECT_DOUBLE_EQ(proc.dhRecbto, DH(2018, 5, 10, 14, 31, 15));
  EXPECT_EQ(proc.nProt, "135180000012345");
  EXPECT_EQ(proc.digVal, "q1w2e3r4t5y6u7i8o9p0AAAAAAA=");
  EXPECT_EQ(proc.cStat, 100);
  EXPECT_EQ(proc.xMotivo, "Autorizado o uso do CT-e");
  EXPECT_EQ(proc.Id, "CTe135180000012345");
}

// --- CT-e OS
// ---------------------------------------------------------------------------------------

TEST(CTeRTest, ReadsACTeOSWithItsTakerServiceAndRoadGroup) {
  // In model 67 toma is a group with the taker's name, registration and address, whereas in model
  // 57 the first element of that name holds just the taker's code. The reader therefore fills
  // cte.toma() here and leaves it empty for the road document above.
  TCTe cte;
  Ler(Fixture("cteos300_rodoos.xml"), cte);

  EXPECT_EQ(cte.ide().modelo, 67);
  EXPECT_EQ(cte.ide().tpCTe, tcSubstituto);
  EXPECT_EQ(cte.ide().tpServ, tsTranspPessoas);
  EXPECT_EQ(cte.ide().indIEToma, inNaoContribuinte);
  EXPECT_DOUBLE_EQ(cte.ide().dhEmi, DH(2018, 5, 11, 8, 5, 9));
  ASSERT_EQ(cte.ide().infPercurso().Count(), 2);
  EXPECT_EQ(cte.ide().infPercurso()[0].UFPer, "SP");
  EXPECT_EQ(cte.ide().infPercurso()[1].UFPer, "PR");

  EXPECT_EQ(cte.toma().CNPJCPF, "66777888000199");
  EXPECT_EQ(cte.toma().xNome, "AGENCIA DE TURISMO SOL");
  EXPECT_EQ(cte.toma().xFant, "SOL");
  EXPECT_EQ(cte.toma().fone, "4133332222");
  EXPECT_EQ(cte.toma().email, "sol@example.com");
  EXPECT_EQ(cte.toma().enderToma().xMun, "CURITIBA");
  EXPECT_EQ(cte.toma().enderToma().CEP, 80020310);

  // Situation 40 is stored in the ICMS45 sub-object. That group serves several codes: the air
  // fixture puts 41 there and an inline case puts 51, so its CST must be consulted to tell them
  // apart.
  EXPECT_EQ(cte.imp().ICMS().SituTrib, cst40);
  EXPECT_EQ(cte.imp().ICMS().ICMS45().CST, cst40);
  EXPECT_DOUBLE_EQ(cte.imp().infTribFed().vPIS, 31.2);
  EXPECT_DOUBLE_EQ(cte.imp().infTribFed().vCOFINS, 144.0);
  EXPECT_DOUBLE_EQ(cte.imp().infTribFed().vIR, 0.0);
  EXPECT_DOUBLE_EQ(cte.imp().infTribFed().vINSS, 528.0);

  const TInfCTeNorm& norm = cte.infCTeNorm();
  EXPECT_EQ(norm.infServico().xDescServ, "FRETAMENTO SAO PAULO CURITIBA");
  EXPECT_DOUBLE_EQ(norm.infServico().qCarga, 42.0);
  ASSERT_EQ(norm.infDocRef().Count(), 1);
  EXPECT_EQ(norm.infDocRef()[0].nDoc, "981");
  EXPECT_EQ(norm.infDocRef()[0].subserie, "2");
  EXPECT_DOUBLE_EQ(norm.infDocRef()[0].dEmi, DH(2018, 5, 2));
  EXPECT_DOUBLE_EQ(norm.infDocRef()[0].vDoc, 4800.0);
  ASSERT_EQ(norm.seg().Count(), 1);
  EXPECT_EQ(norm.seg()[0].respSeg, rsEmitenteCTe);
  EXPECT_EQ(norm.seg()[0].xSeg, "SEGURADORA BOA VIAGEM");
  EXPECT_EQ(norm.seg()[0].nApol, "AP-2018-77");

  // The carrier has no TAF and its vehicle no UF of their own: the owner's must not stand in.
  const TRodoOS& rodoOS = norm.rodoOS();
  EXPECT_EQ(rodoOS.TAF, "");
  EXPECT_EQ(rodoOS.NroRegEstadual, "SP0000000000000000000777");
  EXPECT_EQ(rodoOS.veic().placa, "BUS2018");
  EXPECT_EQ(rodoOS.veic().RENAVAM, "987654321");
  EXPECT_EQ(rodoOS.veic().UF, "");
  const TPropOS& prop = rodoOS.veic().prop();
  EXPECT_EQ(prop.CNPJCPF, "12345678909");
  EXPECT_EQ(prop.TAF, "123456789012");
  EXPECT_EQ(prop.NroRegEstadual, "");
  EXPECT_EQ(prop.xNome, "PROPRIETARIO DO ONIBUS");
  EXPECT_EQ(prop.IE, "ISENTO");
  EXPECT_EQ(prop.UF, "MG");
  EXPECT_EQ(prop.tpProp, tpOutros);

  const TInfCteSub& sub = norm.infCteSub();
  EXPECT_EQ(sub.chCte, "35180412345678000199670010000000401123456701");
  EXPECT_EQ(sub.refCteAnu, "");
  // This invoice reference mixes types: modelo is text and keeps "01", while serie, subserie and
  // nro are numbers. A leading zero survives only in the first of them.
  const TRefNF& refNF = sub.tomaICMS().refNF();
  EXPECT_EQ(refNF.CNPJCPF, "66777888000199");
  EXPECT_EQ(refNF.modelo, "01");
  EXPECT_EQ(refNF.serie, 3);
  EXPECT_EQ(refNF.subserie, 1);
  EXPECT_EQ(refNF.nro, 4455);
  EXPECT_DOUBLE_EQ(refNF.valor, 4800.0);
  EXPECT_DOUBLE_EQ(refNF.dEmi, DH(2018, 4, 30));
  EXPECT_EQ(sub.indAlteraToma, tiSim);
  ASSERT_EQ(norm.cobr().dup().Count(), 1);
  EXPECT_EQ(norm.cobr().dup()[0].nDup, "1/1");
}

// The processed CT-e OS: the signed CTeOS and its protocol under cteOSProc.
TEST(CTeRTest, ReadsAProcessedCTeOSWithItsSignatureAndProtocol) {
  // The fixture's prolog has to go, because an XML declaration is legal only at the very start of
  // a document and this text is about to be placed inside a wrapper. Erasing up to "<CTeOS"
  // assumes that the tag is present; were it not, the whole string would be erased.
  std::string cteOS = Fixture("cteos300_rodoos.xml");
  cteOS.erase(0, cteOS.find("<CTeOS"));
  // The signature goes in front of the last closing tag, making it the final child of CTeOS and
  // still part of it. The protocol added below is instead a sibling of CTeOS under cteOSProc, so
  // the two groups are found at different levels.
  cteOS.insert(cteOS.rfind("</CTeOS>"),
               "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo><Reference "
               "URI=\"#CTe35180512345678000199670010000000451123456709\"><DigestValue>ZGln"
               "</DigestValue></Reference></SignedInfo><SignatureValue>c2ln</SignatureValue>"
               "<KeyInfo><X509Data><X509Certificate>Y2VydA==</X509Certificate></X509Data>"
               "</KeyInfo></Signature>");
  const std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><cteOSProc versao=\"3.00\" "
      "xmlns=\"http://www.portalfiscal.inf.br/cte\">" +
      cteOS +
      "<protCTe versao=\"3.00\"><infProt Id=\"CTe135180000000451\"><tpAmb>2</tpAmb>"
      "<verAplic>SP-CTe-OS</verAplic><chCTe>35180512345678000199670010000000451123456709"
      "</chCTe><dhRecbto>2018-05-11T08:06:10-03:00</dhRecbto><nProt>135180000000451</nProt>"
      "<digVal>ZGln</digVal><cStat>100</cStat><xMotivo>Autorizado o uso do CT-e</xMotivo>"
      "</infProt></protCTe></cteOSProc>";
  TCTe cte;
  Ler(xml, cte);
  // Id and version must come from the infCte inside the wrapper and not from the wrapper's own
  // start tag. The checks that follow repeat a few values from the bare document to show that the
  // two outer levels change nothing in it.
  EXPECT_EQ(cte.infCTe().Id, "CTe35180512345678000199670010000000451123456709");
  EXPECT_DOUBLE_EQ(cte.infCTe().versao, 3.0);
  EXPECT_EQ(cte.ide().modelo, 67);
  EXPECT_EQ(cte.toma().xNome, "AGENCIA DE TURISMO SOL");
  EXPECT_EQ(cte.infCTeNorm().rodoOS().veic().placa, "BUS2018");

  EXPECT_EQ(cte.signature().URI, "#CTe35180512345678000199670010000000451123456709");
  EXPECT_EQ(cte.signature().DigestValue, "ZGln");
  EXPECT_EQ(cte.signature().SignatureValue, "c2ln");
  EXPECT_EQ(cte.signature().X509Certificate, "Y2VydA==");

  const TProcCTe& prot = cte.procCTe();
  EXPECT_EQ(prot.tpAmb, taHomologacao);
  EXPECT_EQ(prot.verAplic, "SP-CTe-OS");
  EXPECT_EQ(prot.chCTe, "35180512345678000199670010000000451123456709");
  EXPECT_DOUBLE_EQ(prot.dhRecbto, DH(2018, 5, 11, 8, 6, 10));
  EXPECT_EQ(prot.nProt, "135180000000451");
  EXPECT_EQ(prot.digVal, "ZGln");
  EXPECT_EQ(prot.cStat, 100);
  EXPECT_EQ(prot.xMotivo, "Autorizado o uso do CT-e");
}

TEST(CTeRTest, RoadGroupOfACTeOSKeepsItsOwnValuesBesideTheOwners) {
  // The carrier has a TAF and its owner a NroRegEstadual, the reverse of the fixture above, and
  // the vehicle's UF comes after the owner's. A search for the first UF inside veic would return
  // the owner's PR instead of SC, so the nested prop group has to be left out when the vehicle's
  // own fields are read.
  const std::string rodoOS =
      "<infCTeNorm><infModal versaoModal=\"3.00\"><rodoOS><TAF>111111111111</TAF><veic>"
      "<placa>AAA0001</placa><prop><CNPJ>66777888000199</CNPJ>"
      "<NroRegEstadual>PR0000000000000000000001</NroRegEstadual><xNome>DONO</xNome>"
      "<UF>PR</UF><tpProp>0</tpProp></prop><UF>SC</UF></veic></rodoOS></infModal></infCTeNorm>";
  TCTe cte;
  Ler(Doc(rodoOS), cte);
  EXPECT_EQ(cte.infCTeNorm().rodoOS().TAF, "111111111111");
  EXPECT_EQ(cte.infCTeNorm().rodoOS().NroRegEstadual, "");
  EXPECT_EQ(cte.infCTeNorm().rodoOS().veic().UF, "SC");
  EXPECT_EQ(cte.infCTeNorm().rodoOS().veic().prop().UF, "PR");
  EXPECT_EQ(cte.infCTeNorm().rodoOS().veic().prop().TAF, "");
  EXPECT_EQ(cte.infCTeNorm().rodoOS().veic().prop().NroRegEstadual, "PR0000000000000000000001");
}

// --- Layouts 2.00 and before
// ----------------------------------------------------------------------

TEST(CTeRTest, ReadsAnAirCTeOfLayout200WrittenWithApostrophes) {
  TCTe cte;
  Ler(Fixture("cte200_aereo.xml"), cte);

  EXPECT_DOUBLE_EQ(cte.infCTe().versao, 2.0);
  // Layout 2.00 still has the form of payment, so the code is taken from the document. The same
  // element in a 3.00 document is ignored, as a later test shows.
  EXPECT_EQ(cte.ide().forPag, fpAPagar);
  EXPECT_DOUBLE_EQ(cte.ide().dhEmi, DH(2012, 6, 20, 9, 15, 30));
  EXPECT_EQ(cte.ide().tpImp, tiPaisagem);
  EXPECT_EQ(cte.ide().tpEmis, teFSDA);
  EXPECT_EQ(cte.ide().tpAmb, taProducao);
  EXPECT_EQ(cte.ide().tpServ, tsSubcontratacao);
  EXPECT_EQ(cte.ide().retira, rtSim);
  EXPECT_EQ(cte.ide().refCTe, "35120612345678000199570010000008801123456700");
  EXPECT_EQ(cte.ide().toma03().Toma, tmDestinatario);
  EXPECT_DOUBLE_EQ(cte.ide().dhCont, DH(2012, 6, 20, 8, 0, 0));
  EXPECT_EQ(cte.ide().xJust, "FALHA NA COMUNICACAO COM A SEFAZ");
  // Elements of later layouts are not looked for, even when present.
  EXPECT_EQ(cte.ide().indGlobalizado, tiNao);
  // An enum initialised with empty braces has the value zero, which is what the field holds when
  // nothing has been assigned to it.
  EXPECT_EQ(cte.ide().indIEToma, TpcnindIEDest{});
  EXPECT_EQ(cte.toma().CNPJCPF, "");
  EXPECT_EQ(cte.toma().xNome, "");
  // The document's own infDoc is read; the invoice under the sender is not (2.00 or later).
  ASSERT_EQ(cte.infCTeNorm().infDoc().infNFe().Count(), 1);
  EXPECT_EQ(cte.infCTeNorm().infDoc().infNFe()[0].infUnidCarga().Count(), 1);
  EXPECT_EQ(cte.infCTeNorm().infDoc().infNFe()[0].infUnidCarga()[0].tpUnidCarga, ucULD);

  // Attributes in apostrophes: the document's quote character is the apostrophe.
  ASSERT_EQ(cte.Compl().ObsCont().Count(), 2);
  EXPECT_EQ(cte.Compl().ObsCont()[0].xCampo, "Voo");
  EXPECT_EQ(cte.Compl().ObsCont()[1].xCampo, "Portao");
  EXPECT_EQ(cte.Compl().ObsCont()[1].xTexto, "B12");
  ASSERT_EQ(cte.Compl().ObsFisco().Count(), 1);
  EXPECT_EQ(cte.Compl().ObsFisco()[0].xCampo, "Nota");

  // The consignee's own document, not the delivery place's.
  EXPECT_EQ(cte.dest().CNPJCPF, "98765432100");
  EXPECT_EQ(cte.dest().xNome, "DESTINATARIO PESSOA FISICA");
  EXPECT_EQ(cte.dest().locEnt().CNPJCPF, "77888999000100");
  EXPECT_EQ(cte.dest().locEnt().xNome, "DEPOSITO DE ENTREGA");
  EXPECT_EQ(cte.dest().locEnt().cMun, 5300108);

  EXPECT_EQ(cte.imp().ICMS().SituTrib, cst41);
  EXPECT_EQ(cte.imp().ICMS().ICMS45().CST, cst41);

  const TInfCTeNorm& norm = cte.infCTeNorm();
  // These indexes are not preceded by count checks, so the fixture has to keep at least one
  // issuer, one group and one electronic document.
  const TIdDocAntEleCollectionItem& ele =
      norm.docAnt().emiDocAnt()[0].idDocAnt()[0].idDocAntEle()[0];
  EXPECT_EQ(ele.chave, "35120544555666000177570010000000011000000011");
  EXPECT_EQ(ele.chCTe, "");
  ASSERT_EQ(norm.seg().Count(), 1);
  EXPECT_EQ(norm.seg()[0].nAver, "AV-1");
  EXPECT_DOUBLE_EQ(norm.seg()[0].vCarga, 12000.0);

  const TAereo& aereo = norm.aereo();
  // The minute number is numeric and the operational number is text, although both look like
  // digits, so only the second would keep leading zeros.
  EXPECT_EQ(aereo.nMinu, 123456789);
  EXPECT_EQ(aereo.nOCA, "12345678901");
  EXPECT_DOUBLE_EQ(aereo.dPrevAereo, DH(2012, 6, 21));
  EXPECT_EQ(aereo.xLAgEmi, "AGENTE SP");
  EXPECT_EQ(aereo.IdT, "TOMA-1");
  EXPECT_EQ(aereo.tarifa().CL, "G");
  EXPECT_EQ(aereo.tarifa().cTar, "7");
  EXPECT_DOUBLE_EQ(aereo.tarifa().vTar, 950.4);
  EXPECT_EQ(aereo.natCarga().xDime, "100X50X40");
  EXPECT_EQ(aereo.natCarga().cIMP, "PER");
  ASSERT_EQ(aereo.natCarga().cinfManu().Count(), 2);
  EXPECT_EQ(aereo.natCarga().cinfManu()[0].nInfManu, imCEEAV);
  EXPECT_EQ(aereo.natCarga().cinfManu()[1].nInfManu, imOUTRO);

  ASSERT_EQ(norm.peri().Count(), 1);
  const TPeriCollectionItem& peri = norm.peri()[0];
  EXPECT_EQ(peri.nONU, "1203");
  EXPECT_EQ(peri.xNomeAE, "GASOLINA");
  EXPECT_EQ(peri.xClaRisco, "3");
  EXPECT_EQ(peri.grEmb, "II");
  EXPECT_EQ(peri.qTotProd, "20 L");
  EXPECT_EQ(peri.qVolTipo, "1 BOMBONA");
  EXPECT_EQ(peri.pontoFulgor, "-43");
}

TEST(CTeRTest, Layout104ReadsTheInvoicesUnderTheSenderWithTheRoadForecastDate) {
  TCTe cte;
  // In this layout the invoices stand under the sender, yet they end up in the same infDoc lists
  // that later layouts fill from their own group. Code that uses the model need not know where
  // they came from. The sender's name and document are checked beside the pickup place's because
  // both groups use the same element names.
  Ler(Fixture("cte104_rem.xml"), cte);

  EXPECT_DOUBLE_EQ(cte.infCTe().versao, 1.04);
  EXPECT_EQ(cte.ide().forPag, fpPago);
  EXPECT_EQ(cte.ide().toma03().Toma, tmRemetente);
  EXPECT_EQ(cte.rem().CNPJCPF, "22333444000155");
  EXPECT_EQ(cte.rem().xNome, "REMETENTE ANTIGO LTDA");
  EXPECT_EQ(cte.rem().locColeta().CNPJCPF, "22333444000236");
  EXPECT_EQ(cte.rem().locColeta().xNome, "FILIAL DE COLETA");
  EXPECT_EQ(cte.rem().locColeta().xBairro, "PARI");

  const TInfDoc& doc = cte.infCTeNorm().infDoc();
  ASSERT_EQ(doc.infNFe().Count(), 2);
  EXPECT_EQ(doc.infNFe()[0].chave, "35100222333444000155550010000000011000000018");
  EXPECT_EQ(doc.infNFe()[0].PIN, "123456");
  EXPECT_EQ(doc.infNFe()[1].chave, "35100222333444000155550010000000021000000026");
  ASSERT_EQ(doc.infNF().Count(), 1);
  EXPECT_EQ(doc.infNF()[0].modelo, moNFProdutor);
  // The number is kept exactly as written, with its zeros and its point, because nDoc is text. The
  // amounts below are converted, and there a comma is accepted as the decimal mark.
  EXPECT_EQ(doc.infNF()[0].nDoc, "00.321");
  EXPECT_DOUBLE_EQ(doc.infNF()[0].vProd, 320.5);  // a comma as decimal mark
  EXPECT_DOUBLE_EQ(doc.infNF()[0].nPeso, 12.345);
  EXPECT_EQ(doc.infNF()[0].nCFOP, 5101);
  ASSERT_EQ(doc.infOutros().Count(), 1);
  EXPECT_EQ(doc.infOutros()[0].tpDoc, tdDeclaracao);
  EXPECT_DOUBLE_EQ(doc.infOutros()[0].vDocFisc, 45.0);
  // The date expected for these documents is the one rodo.dPrev holds further down, 1 March 2010.
  // The reader copies the road group's forecast to the NF-e, the NF and the other document alike,
  // so the road group has to be known before, or applied after, the documents are filled.
  for (const rtl::TDateTime d : {doc.infNFe()[0].dPrev, doc.infNFe()[1].dPrev, doc.infNF()[0].dPrev,
                                 doc.infOutros()[0].dPrev})
    EXPECT_DOUBLE_EQ(d, DH(2010, 3, 1));

  EXPECT_EQ(cte.imp().ICMS().SituTrib, cst20);
  EXPECT_DOUBLE_EQ(cte.imp().ICMS().ICMS20().pRedBC, 10.0);
  EXPECT_DOUBLE_EQ(cte.imp().ICMS().ICMS20().vICMS, 22.68);

  const TRodo& rodo = cte.infCTeNorm().rodo();
  EXPECT_EQ(rodo.RNTRC, "00112233");
  EXPECT_DOUBLE_EQ(rodo.dPrev, DH(2010, 3, 1));
  EXPECT_EQ(rodo.lota, ltSim);
  EXPECT_EQ(rodo.CIOT, "123456789012");
  ASSERT_EQ(rodo.valePed().Count(), 1);
  EXPECT_EQ(rodo.valePed()[0].CNPJForn, "88999000000155");
  EXPECT_EQ(rodo.valePed()[0].nCompra, "VP-77");
  EXPECT_EQ(rodo.valePed()[0].CNPJPg, "12345678000199");
  EXPECT_DOUBLE_EQ(rodo.valePed()[0].vValePed, 35.4);
  ASSERT_EQ(rodo.veic().Count(), 1);
  // Vehicle and owner share the names RENAVAM's neighbours use, UF and tpProp among them. The
  // vehicle is expected in SP and owned by a third party while its owner is in MG, so mixing the
  // two levels would be visible in either direction.
  const TVeicCollectionItem& veic = rodo.veic()[0];
  EXPECT_EQ(veic.cInt, "V1");
  EXPECT_EQ(veic.RENAVAM, "123456789");
  EXPECT_EQ(veic.placa, "CAR1010");
  EXPECT_EQ(veic.tara, 8000);
  EXPECT_EQ(veic.capKG, 15000);
  EXPECT_EQ(veic.capM3, 60);
  EXPECT_EQ(veic.tpProp, tpTerceiro);
  EXPECT_EQ(veic.tpVeic, tvTracao);
  EXPECT_EQ(veic.tpRod, trCavaloMecanico);
  EXPECT_EQ(veic.tpCar, tcFechada);
  EXPECT_EQ(veic.UF, "SP");
  EXPECT_EQ(veic.Prop().CNPJCPF, "12345678909");
  EXPECT_EQ(veic.Prop().RNTRC, "00998877");
  EXPECT_EQ(veic.Prop().xNome, "CAMINHONEIRO AUTONOMO");
  EXPECT_EQ(veic.Prop().IE, "ISENTO");
  EXPECT_EQ(veic.Prop().UF, "MG");
  EXPECT_EQ(veic.Prop().tpProp, tpTACIndependente);
  ASSERT_EQ(rodo.lacRodo().Count(), 1);
  EXPECT_EQ(rodo.lacRodo()[0].nLacre, "LR-1");
  ASSERT_EQ(rodo.moto().Count(), 1);
  EXPECT_EQ(rodo.moto()[0].xNome, "JOSE MOTORISTA");
  EXPECT_EQ(rodo.moto()[0].CPF, "11122233396");
}

// --- Other modals
// ---------------------------------------------------------------------------------

TEST(CTeRTest, ReadsTheRailModal) {
  TCTe cte;
  Ler(Fixture("cte200_ferrov.xml"), cte);
  EXPECT_EQ(cte.ide().forPag, fpOutros);
  EXPECT_EQ(cte.ide().procEmi, peContribuinteAplicativoFisco);
  EXPECT_EQ(cte.ide().toma03().Toma, tmExpedidor);
  // SituTrib names the group here and not the code inside it: the group for another state carries
  // CST 90, yet SituTrib is cstICMSOutraUF rather than cst90. Plain cst90 is what the waterway
  // fixture gives for the ordinary ICMS90 group.
  EXPECT_EQ(cte.imp().ICMS().SituTrib, cstICMSOutraUF);
  EXPECT_EQ(cte.imp().ICMS().ICMSOutraUF().CST, cst90);
  EXPECT_DOUBLE_EQ(cte.imp().ICMS().ICMSOutraUF().pRedBCOutraUF, 3.0);
  EXPECT_DOUBLE_EQ(cte.imp().ICMS().ICMSOutraUF().vICMSOutraUF, 3492.0);

  const TFerrov& ferrov = cte.infCTeNorm().ferrov();
  EXPECT_EQ(ferrov.tpTraf, ttMutuo);
  EXPECT_EQ(ferrov.trafMut().respFat, tmDestino);
  EXPECT_EQ(ferrov.trafMut().ferrEmi, tmOrigem);
  EXPECT_EQ(ferrov.fluxo, "FLX-09");
  EXPECT_EQ(ferrov.idTrem, "T77");
  EXPECT_DOUBLE_EQ(ferrov.vFrete, 30000.0);
  ASSERT_EQ(ferrov.ferroEnv().Count(), 1);
  const TFerroEnvCollectionItem& env = ferrov.ferroEnv()[0];
  EXPECT_EQ(env.CNPJ, "10111222000133");
  EXPECT_EQ(env.cInt, "F2");
  EXPECT_EQ(env.IE, "333444555666");
  EXPECT_EQ(env.xNome, "FERROVIA PARCEIRA SA");
  EXPECT_EQ(env.enderFerro().xCpl, "PATIO");
  EXPECT_EQ(env.enderFerro().cMun, 3106200);
  EXPECT_EQ(env.enderFerro().CEP, 30710000);
  EXPECT_EQ(env.enderFerro().UF, "MG");
  ASSERT_EQ(ferrov.detVag().Count(), 2);
  EXPECT_EQ(ferrov.detVag()[0].nVag, 12345678);
  EXPECT_DOUBLE_EQ(ferrov.detVag()[0].cap, 80.0);
  EXPECT_EQ(ferrov.detVag()[0].tpVag, "GDT");
  EXPECT_DOUBLE_EQ(ferrov.detVag()[0].pesoR, 75.5);
  EXPECT_DOUBLE_EQ(ferrov.detVag()[0].pesoBC, 76.0);
  // The second wagon's capacity is 0 and not the 80 of the first one. A value missing from a
  // repeated item must not be filled from its neighbour.
  EXPECT_DOUBLE_EQ(ferrov.detVag()[1].cap, 0.0);

  const TInfOutrosCollectionItem& outro = cte.infCTeNorm().infDoc().infOutros()[0];
  EXPECT_EQ(outro.tpDoc, tdDutoviario);
  ASSERT_EQ(outro.infUnidTransp().Count(), 1);
  EXPECT_EQ(outro.infUnidTransp()[0].tpUnidTransp, utVagao);
  EXPECT_DOUBLE_EQ(outro.infUnidTransp()[0].qtdRat, 1.5);
  // The invoice group may be filled in part: its number is empty while the discount is 5.0, so an
  // empty nFat does not mean that there is nothing to use in the group.
  EXPECT_EQ(cte.infCTeNorm().cobr().fat().nFat, "");
  EXPECT_DOUBLE_EQ(cte.infCTeNorm().cobr().fat().vDesc, 5.0);
}

// Layout 3.00 moved the freight value and the railways into the mutual-traffic group and dropped
// the train and the wagons.
TEST(CTeRTest, ReadsTheRailModalOfLayout300) {
  TCTe cte;
  Ler(Fixture("cte300_ferrov.xml"), cte);
  EXPECT_EQ(cte.ide().modal, mdFerroviario);
  EXPECT_EQ(cte.ide().toma03().Toma, tmDestinatario);
  EXPECT_EQ(cte.imp().ICMS().SituTrib, cst41);
  EXPECT_EQ(cte.infCTeNorm().infCarga().infQ()[0].cUnid, uTON);

  const TFerrov& ferrov = cte.infCTeNorm().ferrov();
  EXPECT_EQ(ferrov.tpTraf, ttRodoferroviario);
  EXPECT_EQ(ferrov.trafMut().respFat, tmOrigem);
  EXPECT_EQ(ferrov.trafMut().ferrEmi, tmDestino);
  // The freight value and the railways land in the same model fields as for layout 2.00, even
  // though the XML has them at another level. Train and wagons, which this layout lacks, are
  // expected as an empty text and an empty list.
  EXPECT_DOUBLE_EQ(ferrov.vFrete, 41000.0);
  EXPECT_EQ(ferrov.fluxo, "FLX-300");
  EXPECT_EQ(ferrov.idTrem, "");
  EXPECT_EQ(ferrov.detVag().Count(), 0);
  ASSERT_EQ(ferrov.ferroEnv().Count(), 2);
  const TFerroEnvCollectionItem& primeira = ferrov.ferroEnv()[0];
  EXPECT_EQ(primeira.CNPJ, "10111222000133");
  EXPECT_EQ(primeira.cInt, "F2");
  EXPECT_EQ(primeira.IE, "333444555666");
  EXPECT_EQ(primeira.xNome, "FERROVIA PARCEIRA SA");
  EXPECT_EQ(primeira.enderFerro().nro, "050");
  EXPECT_EQ(primeira.enderFerro().xCpl, "PATIO");
  EXPECT_EQ(primeira.enderFerro().cMun, 3106200);
  EXPECT_EQ(primeira.enderFerro().CEP, 30710000);
  EXPECT_EQ(primeira.enderFerro().UF, "MG");
  // The second railway's missing fields stay its own, not the first's.
  const TFerroEnvCollectionItem& segunda = ferrov.ferroEnv()[1];
  EXPECT_EQ(segunda.CNPJ, "44555666000177");
  EXPECT_EQ(segunda.cInt, "");
  EXPECT_EQ(segunda.IE, "");
  EXPECT_EQ(segunda.xNome, "FERROVIA DO VALE SA");
  EXPECT_EQ(segunda.enderFerro().xLgr, "AVENIDA DA ESTACAO");
  EXPECT_EQ(segunda.enderFerro().nro, "");
  EXPECT_EQ(segunda.enderFerro().xBairro, "");
  EXPECT_EQ(segunda.enderFerro().cMun, 3509502);
  EXPECT_EQ(segunda.enderFerro().CEP, 13015000);
  EXPECT_EQ(segunda.enderFerro().UF, "SP");
}

// tpNav is optional in 3.00: a document without it must not come back as "interior navigation",
// neither when printed nor when written again.
TEST(CTeRTest, AWaterwayDocumentWithoutTpNavKeepsItAbsent) {
  const std::string com = Fixture("cte300_aquav_sem_infdoc.xml");
  // Both ends of the element are located and asserted before anything is erased, because
  // arithmetic on a failed search would cut the wrong range. The length fim + 8 - ini includes the
  // closing tag, whose text "</tpNav>" is 8 characters long.
  const size_t ini = com.find("<tpNav>");
  ASSERT_NE(ini, std::string::npos);
  const size_t fim = com.find("</tpNav>", ini);
  ASSERT_NE(fim, std::string::npos);
  std::string sem = com;
  sem.erase(ini, fim + 8 - ini);

  // Each pair is a document and whether tpNav should be missing from it. The untouched document is
  // run as well, so a reader that always set the flag would fail just as one that never did.
  for (const auto& [xml, ausente] : {std::pair{com, false}, std::pair{sem, true}}) {
    TCTe cte;
    Ler(xml, cte);
    // An enum field has no value to spare for "not given", so a separate flag carries the absence.
    // The writer check below shows the flag at work: with it set, no <tpNav> element is produced,
    // and without it the element comes back.
    EXPECT_EQ(cte.infCTeNorm().aquav().tpNavAusente, ausente);
    TCTeW escritor(cte);
    escritor.GerarXml();
    EXPECT_EQ(escritor.Gerador().ArquivoFormatoXML.find("<tpNav>") == std::string::npos, ausente);
  }
}

TEST(CTeRTest, ReadsTheWaterwayModalWithoutTakingAContainersDocumentsAsTheCTes) {
  TCTe cte;
  Ler(Fixture("cte300_aquav_sem_infdoc.xml"), cte);
  EXPECT_EQ(cte.imp().ICMS().SituTrib, cst90);
  EXPECT_DOUBLE_EQ(cte.imp().ICMS().ICMS90().pRedBC, 5.0);
  EXPECT_DOUBLE_EQ(cte.imp().ICMS().ICMS90().vCred, 10.0);
  EXPECT_EQ(cte.ide().toma03().Toma, tmRemetente);
  EXPECT_EQ(cte.infCTeNorm().infCarga().infQ()[0].cUnid, uTON);

  const TAquav& aquav = cte.infCTeNorm().aquav();
  EXPECT_DOUBLE_EQ(aquav.vPrest, 9000.0);
  EXPECT_DOUBLE_EQ(aquav.vAFRMM, 2250.0);
  EXPECT_EQ(aquav.xNavio, "NAVIO EXEMPLO");
  EXPECT_EQ(aquav.nViag, "V2018");
  EXPECT_EQ(aquav.direc, drNorte);
  EXPECT_EQ(aquav.irin, "IRIN77");
  EXPECT_EQ(aquav.tpNav, tnCabotagem);
  ASSERT_EQ(aquav.balsa().Count(), 2);
  EXPECT_EQ(aquav.balsa()[1].xBalsa, "BALSA 2");
  ASSERT_EQ(aquav.detCont().Count(), 2);
  // The documents of a container are kept in an infDoc of their own below detCont, each with its
  // apportioned share unidRat. They are separate from the infDoc of the CT-e, which this fixture
  // lacks, and the second container's empty lists show that the first one's content does not carry
  // over either.
  const TdetContCollectionItem& cont = aquav.detCont()[0];
  EXPECT_EQ(cont.nCont, "MSCU1234567");
  ASSERT_EQ(cont.Lacre().Count(), 2);
  EXPECT_EQ(cont.Lacre()[1].nLacre, "S-2");
  ASSERT_EQ(cont.infDoc().infNF().Count(), 1);
  EXPECT_EQ(cont.infDoc().infNF()[0].serie, "1");
  EXPECT_EQ(cont.infDoc().infNF()[0].nDoc, "555");
  EXPECT_DOUBLE_EQ(cont.infDoc().infNF()[0].unidRat, 0.5);
  ASSERT_EQ(cont.infDoc().infNFe().Count(), 1);
  EXPECT_DOUBLE_EQ(cont.infDoc().infNFe()[0].unidRat, 1.25);
  EXPECT_EQ(aquav.detCont()[1].nCont, "MSCU7654321");
  EXPECT_EQ(aquav.detCont()[1].Lacre().Count(), 0);
  EXPECT_EQ(aquav.detCont()[1].infDoc().infNF().Count(), 0);

  // The CT-e has no infDoc of its own.
  EXPECT_EQ(cte.infCTeNorm().infDoc().infNF().Count(), 0);
  EXPECT_EQ(cte.infCTeNorm().infDoc().infNFe().Count(), 0);
}

TEST(CTeRTest, ContainerSealsAreReadUnderEitherSpelling) {
  // Two seals are used per spelling, since finding the first item is not enough: the search for
  // the following items must go by the same spelling. The tag is attached to the messages so that
  // a failure says which of the two was running.
  for (const std::string tag : {"lacre", "Lacre"}) {
    TCTe cte;
    Ler(Doc("<infCTeNorm><infModal><aquav><detCont><nCont>C1</nCont><" + tag +
            "><nLacre>S-1</nLacre></" + tag + "><" + tag + "><nLacre>S-2</nLacre></" + tag +
            "></detCont></aquav></infModal></infCTeNorm>"),
        cte);
    const TLacreCollection& lacres = cte.infCTeNorm().aquav().detCont()[0].Lacre();
    ASSERT_EQ(lacres.Count(), 2) << tag;
    EXPECT_EQ(lacres[1].nLacre, "S-2") << tag;
  }
}

TEST(CTeRTest, AnInfDocOfTheCTeIsStillReadBesideTheContainers) {
  std::string xml = Fixture("cte300_aquav_sem_infdoc.xml");
  // The key is unlike any other in the test, so finding it in the CT-e's list proves that the
  // inserted group was read and not one of a container's.
  const std::string doc =
      "<infDoc><infNFe><chave>35180599999999000199550010000000011000000019</chave></infNFe>"
      "</infDoc>";
  // Once before the modal, as the layout places it, and once after it.
  for (const std::string ancora : {"<infModal", "</infCTeNorm>"}) {
    // The insertion point decides what a plain forward search meets first. In front of "<infModal"
    // the document's own infDoc comes before the containers' ones; in front of "</infCTeNorm>" it
    // comes after them. The result must be the same, one NF-e for the CT-e and still one for the
    // first container.
    std::string texto = xml;
    texto.insert(texto.find(ancora), doc);
    TCTe cte;
    Ler(texto, cte);
    ASSERT_EQ(cte.infCTeNorm().infDoc().infNFe().Count(), 1) << ancora;
    EXPECT_EQ(cte.infCTeNorm().infDoc().infNFe()[0].chave,
              "35180599999999000199550010000000011000000019");
    EXPECT_EQ(cte.infCTeNorm().infDoc().infNF().Count(), 0);
    EXPECT_EQ(cte.infCTeNorm().aquav().detCont()[0].infDoc().infNFe().Count(), 1);
  }
}

TEST(CTeRTest, ReadsPipelineMultimodalAndAnnulmentGroups) {
  TCTe cte;
  Ler(Doc("<infCTeNorm><infModal versaoModal=\"3.00\"><duto><vTar>12.123456</vTar>"
          "<dIni>2018-05-01</dIni><dFim>2018-05-31</dFim></duto><multimodal><COTM>COTM-1</COTM>"
          "<indNegociavel>1</indNegociavel></multimodal></infModal></infCTeNorm>"
          "<infCteComp><chCTe>35180512345678000199570010000000011000000010</chCTe></infCteComp>"
          "<infCteAnu><chCte>35180512345678000199570010000000021000000026</chCte>"
          "<dEmi>2018-05-03</dEmi></infCteAnu>"),
      cte);
  EXPECT_DOUBLE_EQ(cte.infCTeNorm().duto().vTar, 12.1235);  // held to four decimals
  EXPECT_DOUBLE_EQ(cte.infCTeNorm().duto().dIni, DH(2018, 5, 1));
  EXPECT_DOUBLE_EQ(cte.infCTeNorm().duto().dFim, DH(2018, 5, 31));
  EXPECT_EQ(cte.infCTeNorm().multimodal().COTM, "COTM-1");
  EXPECT_EQ(cte.infCTeNorm().multimodal().indNegociavel, inNegociavel);
  // The model's field is called chave although this layout's element is chCTe. The annulment group
  // next to it spells its element chCte, with a small "t" in "Cte" left as it is in the XML, and
  // fills chCTe. XML names are case-sensitive, so the two spellings cannot be exchanged.
  EXPECT_EQ(cte.infCteComp().chave, "35180512345678000199570010000000011000000010");
  EXPECT_EQ(cte.infCteAnu().chCTe, "35180512345678000199570010000000021000000026");
  EXPECT_DOUBLE_EQ(cte.infCteAnu().dEmi, DH(2018, 5, 3));
}

// The multimodal operator's insurance stands inside the modal group; it used to be read as an
// insurance item of the CT-e, with the sender as the party responsible.
TEST(CTeRTest, TheMultimodalInsuranceIsNoInsuranceItemOfTheCTe) {
  const std::string multimodal =
      "<infModal versaoModal=\"3.00\"><multimodal><COTM>COTM-1</COTM>"
      "<indNegociavel>0</indNegociavel><seg><infSeg><xSeg>SEGURADORA DO OPERADOR</xSeg>"
      "<CNPJ>12345678000195</CNPJ></infSeg><nApol>AP-OTM</nApol><nAver>AV-OTM</nAver></seg>"
      "</multimodal></infModal>";
  TCTe cte;
  Ler(Doc("<infCTeNorm>" + multimodal + "</infCTeNorm>"), cte);
  EXPECT_EQ(cte.infCTeNorm().multimodal().COTM, "COTM-1");
  EXPECT_EQ(cte.infCTeNorm().seg().Count(), 0);

  // A layout 2.00 document keeps its own insurance items beside such a modal group.
  TCTe v2;
  // Here a genuine insurance item stands before the modal group, so the expected count of 1 says
  // two things: the item is read, and the operator's insurance nested in multimodal does not
  // become a second one.
  Ler(Doc("<infCTeNorm><seg><respSeg>4</respSeg><xSeg>SEGURADORA</xSeg><nApol>AP1</nApol></seg>" +
              multimodal + "</infCTeNorm>",
          "2.00"),
      v2);
  ASSERT_EQ(v2.infCTeNorm().seg().Count(), 1);
  EXPECT_EQ(v2.infCTeNorm().seg()[0].respSeg, rsEmitenteCTe);
  EXPECT_EQ(v2.infCTeNorm().seg()[0].xSeg, "SEGURADORA");
  EXPECT_EQ(v2.infCTeNorm().seg()[0].nApol, "AP1");
}

TEST(CTeRTest, TheComplementedKeyIsReadUnderTheNameOfTheLayout) {
  // Both element names are present with different digits, so the result reveals which one was
  // read: chCTe, all ones, for 3.00 and chave, all twos, for 2.00. With only one of them present a
  // reader that accepted either name in either layout would pass.
  const std::string comp =
      "<infCteComp><chCTe>11111111111111111111111111111111111111111111</chCTe>"
      "<chave>22222222222222222222222222222222222222222222</chave></infCteComp>";
  TCTe v3, v2;
  Ler(Doc(comp, "3.00"), v3);
  Ler(Doc(comp, "2.00"), v2);
  EXPECT_EQ(v3.infCteComp().chave, "11111111111111111111111111111111111111111111");
  EXPECT_EQ(v2.infCteComp().chave, "22222222222222222222222222222222222222222222");
}

// --- Identification attributes
// --------------------------------------------------------------------

TEST(CTeRTest, IdAndVersionAttributes) {
  struct Caso {
    std::string infCte;
    double versao;
    std::string id;
  };
  // The cases vary the order of the attributes, the quote character and the decimal mark of the
  // version. The last Id is a lone "7": the prefix is not required for an Id to be accepted.
  const Caso casos[] = {
      {"<infCte versao=\"3.00\" Id=\"CTe123\">", 3.0, "CTe123"},
      {"<infCte Id=\"CTe123\" versao=\"3,00\">", 3.0, "CTe123"},
      {"<infCte versao='2.00' Id='CTe9'>", 2.0, "CTe9"},
      {"<infCte versao=\"1.04\" Id=\"7\">", 1.04, "7"},
  };
  for (const Caso& c : casos) {
    TCTe cte;
    Ler("<CTe>" + c.infCte + "<ide><mod>57</mod><cCT>1</cCT><CFOP>1</CFOP></ide></infCte></CTe>",
        cte);
    EXPECT_DOUBLE_EQ(cte.infCTe().versao, c.versao) << c.infCte;
    EXPECT_EQ(cte.infCTe().Id, c.id) << c.infCte;
  }
}

TEST(CTeRTest, TheVersionIsTheInfCteOneEvenWhenTheWrapperCarriesAnother) {
  TCTe cte;
  // The wrapper says 2.00 and infCte says 3.00, and two elements tell which one was used.
  // indGlobalizado is read only in the later layout, so tiSim needs 3.00. forPag belongs to the
  // older one, so its code 1 must be passed over and the field keep the fpPago of a fresh model.
  Ler("<cteProc versao=\"2.00\"><CTe><infCte versao=\"3.00\" Id=\"CTe1\"><ide><cCT>1</cCT>"
      "<CFOP>1</CFOP><forPag>1</forPag><mod>57</mod><indGlobalizado>1</indGlobalizado></ide>"
      "</infCte></CTe></cteProc>",
      cte);
  EXPECT_DOUBLE_EQ(cte.infCTe().versao, 3.0);
  EXPECT_EQ(cte.ide().indGlobalizado, tiSim);
  EXPECT_EQ(cte.ide().forPag, fpPago);  // not read in 3.00
}

TEST(CTeRTest, MissingIdOrVersionRaise) {
  struct Caso {
    std::string xml;
    std::string mensagem;
    std::string id;
    double versao;
  };
  // An Id without digits counts as missing, as "CTeABC" shows, but its text is stored in the model
  // before the exception. The version is tested after the Id: it is still 0 when the Id fails, and
  // -1 when its own text cannot be converted. An empty input takes the path of the missing Id.
  const Caso casos[] = {
      {"<CTe><infCte versao=\"3.00\" Id=\"CTeABC\"></infCte></CTe>", "Não encontrei o atributo: Id",
       "CTeABC", 0},
      {"<CTe><infCte versao=\"3.00\"></infCte></CTe>", "Não encontrei o atributo: Id", "", 0},
      {"<CTe><infCte versao=\"tres\" Id=\"CTe1\"></infCte></CTe>",
       "Não encontrei o atributo: versao", "CTe1", -1},
      {"<CTe><infCte versao=\"\" Id=\"CTe1\"></infCte></CTe>", "Não encontrei o atributo: versao",
       "CTe1", -1},
      {"", "Não encontrei o atributo: Id", "", 0},
  };
  for (const Caso& c : casos) {
    TCTe cte;
    TCTeR leitor(cte);
    leitor.Leitor().Arquivo = c.xml;
    // A try block is used because three things are checked: that the exception comes, its message,
    // and the state of the model afterwards. The failure line is reached only if LerXml returns
    // normally. An exception of another type is not caught here and fails the test.
    try {
      leitor.LerXml();
      ADD_FAILURE() << "no exception for " << c.xml;
    } catch (const EZefoDFeException& e) {
      EXPECT_EQ(e.Message(), c.mensagem) << c.xml;
    }
    EXPECT_EQ(cte.infCTe().Id, c.id) << c.xml;
    EXPECT_DOUBLE_EQ(cte.infCTe().versao, c.versao) << c.xml;
  }
}

// --- Conversions
// ------------------------------------------------------------------------------------

TEST(CTeRTest, DateTimesKeepTheClockTimeAsWritten) {
  // The offset is neither applied nor stored: -03:00, +05:30, Z and no offset all give 14:30:00. A
  // fraction of a second is cut and not rounded, so .999 does not become the next second. An empty
  // element gives 0 and raises nothing.
  const struct {
    std::string dhEmi;
    rtl::TDateTime esperado;
  } casos[] = {
      {"2018-05-10T14:30:00-03:00", DH(2018, 5, 10, 14, 30, 0)},
      {"2018-05-10T14:30:00+05:30", DH(2018, 5, 10, 14, 30, 0)},
      {"2018-05-10T14:30:00.999Z", DH(2018, 5, 10, 14, 30, 0)},
      {"2018-05-10T14:30:00", DH(2018, 5, 10, 14, 30, 0)},
      {"", 0},
  };
  for (const auto& c : casos) {
    TCTe cte;
    Ler(Doc("<ide><cCT>1</cCT><CFOP>1</CFOP><mod>57</mod><dhEmi>" + c.dhEmi + "</dhEmi></ide>"),
        cte);
    EXPECT_DOUBLE_EQ(cte.ide().dhEmi, c.esperado) << c.dhEmi;
  }
}

TEST(CTeRTest, MalformedValuesRaiseTheConversionErrorAndKeepWhatWasRead) {
  // The ide group is left open on purpose; the cases that use it append their own content and the
  // closing tag.
  const std::string ide = "<ide><cUF>35</cUF><cCT>1</cCT><CFOP>5353</CFOP><mod>57</mod>";
  // These are the inputs that raise, and they mark a border worth knowing. A missing, empty or
  // non-numeric CFOP raises, as does a number beyond an integer's range. A malformed or impossible
  // date raises too, such as month 13 or 30 February, and so does an empty hProg, although an
  // empty dhEmi gives 0. A money value raises when it is too large, as 1e300 is, while plain
  // non-numeric text there reads as 0.
  const std::string casos[] = {
      Doc("<ide><cUF>35</cUF><cCT>1</cCT><mod>57</mod></ide>"),               // no CFOP
      Doc("<ide><cUF>35</cUF><cCT>1</cCT><CFOP></CFOP><mod>57</mod></ide>"),  // empty
      Doc("<ide><cUF>35</cUF><cCT>1</cCT><CFOP>53a3</CFOP><mod>57</mod></ide>"),
      Doc("<ide><cUF>35</cUF><cCT>1</cCT><CFOP>1e30</CFOP><mod>57</mod></ide>"),
      Doc(ide + "<dhEmi>2018-13-10T14:30:00</dhEmi></ide>"),
      Doc(ide + "<dhEmi>10/05/2018</dhEmi></ide>"),
      Doc(ide + "</ide><compl><Entrega><comHora><tpHor>1</tpHor><hProg></hProg></comHora>"
                "</Entrega></compl>"),
      Doc(ide + "</ide><compl><Entrega><noInter><tpHor>4</tpHor><hIni>25:00:00</hIni>"
                "<hFim>10:00:00</hFim></noInter></Entrega></compl>"),
      Doc(ide + "</ide><infCteAnu><dEmi>2018-02-30</dEmi></infCteAnu>"),
      Doc(ide + "</ide><infCTeNorm><infCarga><infQ><cUnid></cUnid></infQ></infCarga></infCTeNorm>"),
      Doc(ide +
          "</ide><infCTeNorm><infCarga><infQ><cUnid>KG</cUnid></infQ></infCarga></infCTeNorm>"),
      Doc(ide + "</ide><vPrest><vTPrest>1e300</vTPrest></vPrest>"),
  };
  for (const std::string& xml : casos) {
    TCTe cte;
    TCTeR leitor(cte);
    leitor.Leitor().Arquivo = xml;
    EXPECT_THROW(leitor.LerXml(), rtl::EConvertError) << xml;
    // cUF stands before the faulty part and keeps its value, so a failed reading leaves the model
    // partly filled. A caller that catches the exception must discard the model instead of using
    // it.
    EXPECT_EQ(cte.ide().cUF, 35) << xml;
  }
}

TEST(CTeRTest, MoneyAcceptsPointOrCommaAndRoundsToFourDecimals) {
  // Either mark is accepted as the decimal one, but not both in one number: "1.500,50" is
  // unreadable and gives 0, as "abc" and an empty text do. The value is rounded to four decimals,
  // so 0.123456 becomes 0.1235.
  const struct {
    std::string texto;
    double vTPrest;
  } casos[] = {
      {"1500.50", 1500.5}, {"1500,50", 1500.5}, {"0.123456", 0.1235},
      {"1.500,50", 0},     {"abc", 0},          {"", 0},
      {"-12.5", -12.5},
  };
  // The first pass runs with the process's own settings and the second with point and comma set
  // the other way. The expected values do not depend on the pass, because the conversion must go
  // by the text alone.
  for (const bool ponto : {false, true}) {
    rtl::TFormatSettings fs = rtl::FormatSettings();
    if (ponto) {
      fs.DecimalSeparator = '.';
      fs.ThousandSeparator = ',';
    }
    // The changed settings are in force for the lifetime of this object, so it has to stand in the
    // body of the outer loop, ahead of the readings it should affect.
    rtl::ScopedFormatSettings escopo(fs);
    for (const auto& c : casos) {
      TCTe cte;
      Ler(Doc("<vPrest><vTPrest>" + c.texto + "</vTPrest></vPrest>"), cte);
      EXPECT_DOUBLE_EQ(cte.vPrest().vTPrest, c.vTPrest) << c.texto << " ponto=" << ponto;
    }
  }
}

TEST(CTeRTest, CodesOutsideTheListsGiveTheFirstValue) {
  TCTe cte;
  // tpAmb and modal are set to values other than the expected ones before reading. The first value
  // of each list in the result is therefore something the reader assigned and not what was there
  // already.
  cte.ide().tpAmb = taHomologacao;
  cte.ide().modal = mdAereo;
  Ler(Doc("<ide><cCT>1</cCT><CFOP>1</CFOP><mod>57</mod><tpAmb>9</tpAmb><modal></modal>"
          "<tpCTe>x</tpCTe></ide>"),
      cte);
  EXPECT_EQ(cte.ide().tpAmb, taProducao);
  EXPECT_EQ(cte.ide().modal, mdRodoviario);
  EXPECT_EQ(cte.ide().tpCTe, tcNormal);
}

TEST(CTeRTest, GlobalisedIndicator) {
  const struct {
    std::string elemento;
    TIndicador esperado;
  } casos[] = {
      {"<indGlobalizado>1</indGlobalizado>", tiSim},
      {"<indGlobalizado> 1 </indGlobalizado>", tiSim},
      {"<indGlobalizado>0</indGlobalizado>", tiNao},
      {"<indGlobalizado>S</indGlobalizado>", tiNao},
      {"", tiNao},
  };
  for (const auto& c : casos) {
    TCTe cte;
    // The flag starts as tiSim, so the cases expecting tiNao, the missing element among them, show
    // that the reader resets it. Only a 1 counts as yes, with blanks around it allowed; "S" does
    // not.
    cte.ide().indGlobalizado = tiSim;
    Ler(Doc("<ide><cCT>1</cCT><CFOP>1</CFOP><mod>57</mod>" + c.elemento + "</ide>"), cte);
    EXPECT_EQ(cte.ide().indGlobalizado, c.esperado) << c.elemento;
  }
}

TEST(CTeRTest, TheLastMatchingIcmsVariantWins) {
  // A group is taken only if the CST inside it is one that the group stands for. ICMS00 with CST
  // 20 is skipped, so SituTrib keeps its zero value, and in the second case the ICMS20 group that
  // follows supplies cst20. In the third, code 45 does not fit the ICMS45 group and cst00 from the
  // group before it remains. If several groups fit, the later one decides, as the pair ending in
  // ICMSSN shows.
  const struct {
    std::string icms;
    TpcnCSTIcms situacao;
  } casos[] = {
      {"<ICMS00><CST>20</CST></ICMS00>", TpcnCSTIcms{}},
      {"<ICMS00><CST>20</CST><vBC>1.00</vBC></ICMS00><ICMS20><CST>20</CST></ICMS20>", cst20},
      {"<ICMS00><CST>00</CST></ICMS00><ICMS45><CST>45</CST></ICMS45>", cst00},
      {"<ICMS45><CST>51</CST></ICMS45>", cst51},
      {"<ICMS60><CST>60</CST><vCred>1.00</vCred></ICMS60>", cst60},
      {"<ICMS90><CST>60</CST></ICMS90>", TpcnCSTIcms{}},
      {"<ICMSOutraUF><CST>90</CST></ICMSOutraUF><ICMSSN><indSN>1</indSN></ICMSSN>", cstICMSSN},
  };
  for (const auto& c : casos) {
    TCTe cte;
    Ler(Doc("<imp><ICMS>" + c.icms + "</ICMS></imp>"), cte);
    EXPECT_EQ(cte.imp().ICMS().SituTrib, c.situacao) << c.icms;
  }
  // Three groups in one document separate two effects. The skipped ICMS00 leaves no trace, its vBC
  // of 7.00 included, whereas ICMS60 keeps its amounts although ICMSSN comes later and decides
  // SituTrib. Filled sub-objects can thus exist beside the one that SituTrib names.
  TCTe cte;
  Ler(Doc("<imp><ICMS><ICMS00><CST>20</CST><vBC>7.00</vBC></ICMS00><ICMS60><CST>60</CST>"
          "<vBCSTRet>1.00</vBCSTRet><vICMSSTRet>2.00</vICMSSTRet><pICMSSTRet>3.00</pICMSSTRet>"
          "<vCred>4.00</vCred></ICMS60><ICMSSN><indSN>1</indSN></ICMSSN></ICMS></imp>"),
      cte);
  EXPECT_DOUBLE_EQ(cte.imp().ICMS().ICMS00().vBC, 0.0);  // ignored whole
  EXPECT_DOUBLE_EQ(cte.imp().ICMS().ICMS60().vBCSTRet, 1.0);
  EXPECT_DOUBLE_EQ(cte.imp().ICMS().ICMS60().vICMSSTRet, 2.0);
  EXPECT_DOUBLE_EQ(cte.imp().ICMS().ICMS60().pICMSSTRet, 3.0);
  EXPECT_DOUBLE_EQ(cte.imp().ICMS().ICMS60().vCred, 4.0);
  EXPECT_EQ(cte.imp().ICMS().ICMSSN().indSN, 1);
  EXPECT_EQ(cte.imp().ICMS().SituTrib, cstICMSSN);
}

// --- Parties
// --------------------------------------------------------------------------------------

TEST(CTeRTest, ThePickupPlaceNeverStandsInForTheSender) {
  // The sender has no data, some data, or a blank CNPJ, always in front of a complete pickup
  // place. Missing fields must stay empty and not be filled with COLETA or its CNPJ. A CNPJ
  // holding only a blank counts as absent, so the CPF is used in the last case.
  const struct {
    std::string proprio;
    std::string documento;
    std::string nome;
  } casos[] = {
      {"", "", ""},
      {"<CPF>12345678909</CPF>", "12345678909", ""},
      {"<CNPJ> </CNPJ><CPF>12345678909</CPF><xNome>REM</xNome>", "12345678909", "REM"},
  };
  for (const auto& c : casos) {
    TCTe cte;
    Ler(Doc("<rem>" + c.proprio +
            "<locColeta><CNPJ>22333444000236</CNPJ><xNome>COLETA</xNome></locColeta></rem>"),
        cte);
    EXPECT_EQ(cte.rem().CNPJCPF, c.documento) << c.proprio;
    EXPECT_EQ(cte.rem().xNome, c.nome) << c.proprio;
    EXPECT_EQ(cte.rem().locColeta().CNPJCPF, "22333444000236");
    EXPECT_EQ(cte.rem().locColeta().xNome, "COLETA");
  }
}

TEST(CTeRTest, TakerGroupIsReadUnderBothNamesInEveryLayout) {
  // All four combinations are tried because the element name does not depend on the version in the
  // reader, unlike the complemented key above. Code 2 was chosen so that the result differs from
  // the sender, which a document without the group could give.
  for (const std::string versao : {"2.00", "3.00"}) {
    for (const std::string nome : {"toma03", "toma3"}) {
      TCTe cte;
      Ler(Doc("<ide><cCT>1</cCT><CFOP>1</CFOP><mod>57</mod><" + nome + "><toma>2</toma></" + nome +
                  "></ide>",
              versao),
          cte);
      EXPECT_EQ(cte.ide().toma03().Toma, tmRecebedor) << versao << nome;
    }
  }
}

// --- Complement
// -----------------------------------------------------------------------------------

TEST(CTeRTest, DeliveryGroupsSetTheirFixedKinds) {
  // The group that is present decides the kind, not the code inside it: comData with tpPer 3 gives
  // tdNaData. Where two date groups are present, as semData and noPeriodo in the last case,
  // noPeriodo prevails. The first case has no Entrega at all and must give the two "not informed"
  // values.
  const struct {
    std::string entrega;
    TpcteTipoDataPeriodo data;
    TpcteTipoHorarioIntervalo hora;
  } casos[] = {
      {"", tdNaoInformado, thNaoInformado},
      {"<Entrega><semData><tpPer>0</tpPer></semData><semHora><tpHor>0</tpHor></semHora></Entrega>",
       tdSemData, thSemHorario},
      {"<Entrega><comData><tpPer>3</tpPer><dProg>2018-01-02</dProg></comData><comHora><tpHor>2"
       "</tpHor><hProg>10:20:30</hProg></comHora></Entrega>",
       tdNaData, thNoHorario},
      {"<Entrega><semData><tpPer>0</tpPer></semData><noPeriodo><tpPer>4</tpPer><dIni>2018-01-02"
       "</dIni><dFim>2018-01-05</dFim></noPeriodo></Entrega>",
       tdNoPeriodo, thNaoInformado},
  };
  for (const auto& c : casos) {
    TCTe cte;
    // Both kinds are preset to something else, so a reader that merely left them alone would fail
    // the cases expecting "not informed".
    cte.Compl().Entrega().TipoData = tdSemData;
    cte.Compl().Entrega().TipoHora = thSemHorario;
    Ler(Doc("<compl><xObs>X</xObs>" + c.entrega + "</compl>"), cte);
    EXPECT_EQ(cte.Compl().Entrega().TipoData, c.data) << c.entrega;
    EXPECT_EQ(cte.Compl().Entrega().TipoHora, c.hora) << c.entrega;
  }
  TCTe cte;
  Ler(Doc("<compl><Entrega><comData><tpPer>3</tpPer><dProg>2018-01-02</dProg></comData><comHora>"
          "<tpHor>2</tpHor><hProg>10:20:30</hProg></comHora></Entrega></compl>"),
      cte);
  // The code survives in the group's own field: tpPer 3 is tdApartirData and tpHor 2 is
  // thAteHorario, while the kinds for the same document are tdNaData and thNoHorario. A writer
  // that has to return the original code must take it from here.
  EXPECT_EQ(cte.Compl().Entrega().comData().tpPer, tdApartirData);
  EXPECT_DOUBLE_EQ(cte.Compl().Entrega().comData().dProg, DH(2018, 1, 2));
  EXPECT_EQ(cte.Compl().Entrega().comHora().tpHor, thAteHorario);
  EXPECT_NEAR(cte.Compl().Entrega().comHora().hProg, H(10, 20, 30), 1e-9);

  // A document without compl has no delivery plan either.
  TCTe semCompl;
  ASSERT_EQ(semCompl.Compl().Entrega().TipoData, tdSemData);  // a fresh model's first value
  Ler(Doc("<emit><CNPJ>1</CNPJ></emit>"), semCompl);
  EXPECT_EQ(semCompl.Compl().Entrega().TipoData, tdNaoInformado);
  EXPECT_EQ(semCompl.Compl().Entrega().TipoHora, thNaoInformado);
}

TEST(CTeRTest, ObservationFieldNamesAreEachGroupsOwn) {
  // The start tag is varied in ways that a simple text search gets wrong: a line end after the
  // name, blanks around the equals sign, another attribute in front, and a ">" inside a quoted
  // value, which does not end the tag. The fourth group has no attribute but a text that imitates
  // one, and must give an empty name.
  const std::string obs =
      "<compl><ObsCont xCampo=\"A\"><xTexto>1</xTexto></ObsCont>"
      "<ObsCont\r\n  xCampo = \"B\"><xTexto>2</xTexto></ObsCont>"  // blanks and a line end
      "<ObsCont a=\"1\" xCampo='C'><xTexto>3</xTexto></ObsCont>"   // single quotes, after another
      "<ObsCont><xTexto>ObsCont xCampo=\"X\"</xTexto></ObsCont>"
      "<ObsCont xCampo=\"D&amp;E &quot;F&quot;\"><xTexto>4</xTexto></ObsCont>"
      "<ObsCont xCampo=\"Faixa > 10\"><xTexto>6</xTexto></ObsCont>"  // a '>' left unescaped
      "<ObsCont b='x>y' xCampo='G'><xTexto>7</xTexto></ObsCont>"
      "<ObsFisco xCampo=\"F\"><xTexto>5</xTexto></ObsFisco></compl>";
  TCTe cte;
  Ler(Doc(obs), cte);
  // Each group's own start tag, in any form XML allows; a group without the attribute has none,
  // it never takes the attribute of a later group or a text that looks like one.
  const char* esperados[] = {"A", "B", "C", "", "D&E \"F\"", "Faixa > 10", "G"};
  ASSERT_EQ(cte.Compl().ObsCont().Count(), 7);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(cte.Compl().ObsCont()[i].xCampo, esperados[i]) << i;
  EXPECT_EQ(cte.Compl().ObsCont()[4].xTexto, "4");
  ASSERT_EQ(cte.Compl().ObsFisco().Count(), 1);
  EXPECT_EQ(cte.Compl().ObsFisco()[0].xCampo, "F");
}

TEST(CTeRTest, TextsInCDATASectionsReadAsTheirCharacters) {
  // The second field joins three kinds of content in one text: an escaped entity, a CDATA section
  // and plain characters. The entity is decoded while the section is taken literally, and the
  // pieces are put together with their blanks. The four escaped bytes are a single UTF-8 character
  // that must pass through whole.
  const std::string obs =
      "<compl><xCaracAd><![CDATA[Frágil & <leve>]]></xCaracAd><xObs>Entrega &amp; "
      "<![CDATA[retirada: a < b]]> \xF0\x9F\x9A\x9A</xObs><ObsCont xCampo=\"Pedido\"><xTexto>"
      "<![CDATA[45&00]]></xTexto></ObsCont></compl>";
  TCTe cte;
  Ler(Doc(obs), cte);
  EXPECT_EQ(cte.Compl().xCaracAd, "Frágil & <leve>");
  EXPECT_EQ(cte.Compl().xObs, "Entrega & retirada: a < b \xF0\x9F\x9A\x9A");
  ASSERT_EQ(cte.Compl().ObsCont().Count(), 1);
  EXPECT_EQ(cte.Compl().ObsCont()[0].xTexto, "45&00");
}

// Markup inside a CDATA section is the text's characters, not elements: a text holding a tag, a
// group's end or a whole protocol is read as that text, and the real elements around it as theirs.
TEST(CTeRTest, MarkupInCDATASectionsIsNoElement) {
  const std::string protocolo =
      "<protCTe versao=\"3.00\"><infProt><cStat>100</cStat><nProt>135200000000001</nProt>"
      "</infProt></protCTe>";
  // The text of the one observation contains the end of its own group and the start of another.
  // Were it taken as markup, two items would come out, named A and B. The first field likewise
  // holds an xObs element ahead of the real xObs, whose own text is a complete protocol.
  const std::string corpo =
      "<compl><xCaracAd><![CDATA[<xObs>falsa</xObs>]]></xCaracAd><ObsCont xCampo=\"A\"><xTexto>"
      "<![CDATA[1</xTexto></ObsCont><ObsCont xCampo=\"B\"><xTexto>2]]></xTexto></ObsCont>"
      "<xObs><![CDATA[" +
      protocolo + "]]></xObs></compl>";
  TCTe cte;
  Ler(Doc(corpo), cte);
  EXPECT_EQ(cte.Compl().xCaracAd, "<xObs>falsa</xObs>");
  EXPECT_EQ(cte.Compl().xObs, protocolo);
  ASSERT_EQ(cte.Compl().ObsCont().Count(), 1);
  EXPECT_EQ(cte.Compl().ObsCont()[0].xCampo, "A");
  EXPECT_EQ(cte.Compl().ObsCont()[0].xTexto, "1</xTexto></ObsCont><ObsCont xCampo=\"B\"><xTexto>2");
  // A document without the authority's protocol has none, whatever its texts hold.
  EXPECT_EQ(cte.procCTe().cStat, 0);
  EXPECT_EQ(cte.procCTe().nProt, "");
  EXPECT_EQ(cte.procCTe().XMLLido, "");
}

// A system that writes every value inside a CDATA section, numbers and dates included: the
// document reads as it does written plainly.
TEST(CTeRTest, ValuesInCDATASectionsReadAsWrittenPlainly) {
  const std::string simples = Fixture("cte300_rodo_proc.xml");
  // Inside a section an "&" stands for itself (the fixture escapes no other character).
  const auto TrocarEntidades = [](std::string t) {
    // Searching again from p + 1 steps over the "&" just written, so nothing is decoded twice:
    // "&amp;amp;" becomes "&amp;" and stays so. The 5 is the length of "&amp;".
    for (size_t p = t.find("&amp;"); p != std::string::npos; p = t.find("&amp;", p + 1))
      t.replace(p, 5, "&");
    return t;
  };
  std::string emCDATA;
  // Each turn handles the text up to the next "<" and then copies one tag unchanged through its
  // ">". The tag is taken to end at the first ">", so this works only for a document whose
  // attribute values contain none. After the last tag no further "<" is found, and the loop ends
  // once the remaining text is appended.
  for (size_t i = 0; i < simples.size();) {
    const size_t fim = simples.find('<', i);
    const std::string texto = simples.substr(i, fim == std::string::npos ? fim : fim - i);
    // Only text that directly follows a tag and holds something besides blanks is wrapped.
    // Indentation and line ends between elements are copied as they are, so no section appears
    // where the document has no value.
    if (i > 0 && simples[i - 1] == '>' && texto.find_first_not_of(" \r\n\t") != std::string::npos)
      emCDATA += "<![CDATA[" + TrocarEntidades(texto) + "]]>";
    else
      emCDATA += texto;
    if (fim == std::string::npos) break;
    const size_t fecha = simples.find('>', fim);
    emCDATA += simples.substr(fim, fecha + 1 - fim);
    i = fecha + 1;
  }
  // Confirms that the conversion did take place. Without it, a fault in the loop that left the
  // text unchanged would make the comparison below pass trivially.
  ASSERT_NE(emCDATA.find("<vTPrest><![CDATA[1500.00]]></vTPrest>"), std::string::npos);

  // Reading and writing again turns the model into one string, so a single comparison covers the
  // fields that the writer puts out.
  const auto escrito = [](const std::string& xml) {
    TCTe cte;
    Ler(xml, cte);
    TCTeW escritor(cte);
    escritor.GerarXml();
    return escritor.Gerador().ArquivoFormatoXML;
  };
  const std::string esperado = escrito(simples);
  const std::string obtido = escrito(emCDATA);
  // The authority's protocol is kept as it was written, in its CDATA sections.
  const size_t fimCTe = esperado.find("</CTe>");
  ASSERT_NE(fimCTe, std::string::npos);
  EXPECT_EQ(obtido.substr(0, fimCTe), esperado.substr(0, fimCTe));
}

// --- Normal-CT-e block
// ----------------------------------------------------------------------------

std::string UnidadeTransporte(const std::string& cargas, const std::string& qtdRat) {
  // The cargo units are placed in front of the transport unit's own quantity, so the first qtdRat
  // in the text belongs to a nested unit. The quantity is passed as a complete element, which lets
  // callers leave it out with an empty string.
  return "<infUnidTransp><tpUnidTransp>2</tpUnidTransp><idUnidTransp>T</idUnidTransp>" + cargas +
         qtdRat + "</infUnidTransp>";
}

std::string UnidadeCarga(const std::string& id, const std::string& qtdRat) {
  return "<infUnidCarga><tpUnidCarga>1</tpUnidCarga><idUnidCarga>" + id + "</idUnidCarga>" +
         qtdRat + "</infUnidCarga>";
}

// Wraps the units in a document with exactly one NF-e, so tests can take item 0 of the list
// without searching.
std::string NFe(const std::string& unidades) {
  return Doc("<infCTeNorm><infDoc><infNFe><chave>1</chave>" + unidades +
             "</infNFe></infDoc></infCTeNorm>");
}

TEST(CTeRTest, TransportUnitQuantityIsTheUnitsOwn) {
  TCTe cte;
  // The first transport unit must read 3.30, its own quantity, although 1.10 and 2.20 come earlier
  // in the text. The second has none: its result is 0, not the 4.40 of the cargo unit inside it.
  // The empty list checked at the end shows that nested cargo units are not counted for the NF-e
  // as well.
  Ler(NFe(UnidadeTransporte(UnidadeCarga("C1", "<qtdRat>1.10</qtdRat>") +
                                UnidadeCarga("C2", "<qtdRat>2.20</qtdRat>"),
                            "<qtdRat>3.30</qtdRat>") +
          UnidadeTransporte(UnidadeCarga("C3", "<qtdRat>4.40</qtdRat>"), "")),
      cte);
  const TInfNFeCollectionItem& nfe = cte.infCTeNorm().infDoc().infNFe()[0];
  ASSERT_EQ(nfe.infUnidTransp().Count(), 2);
  EXPECT_DOUBLE_EQ(nfe.infUnidTransp()[0].qtdRat, 3.3);
  ASSERT_EQ(nfe.infUnidTransp()[0].infUnidCarga().Count(), 2);
  EXPECT_DOUBLE_EQ(nfe.infUnidTransp()[0].infUnidCarga()[0].qtdRat, 1.1);
  EXPECT_DOUBLE_EQ(nfe.infUnidTransp()[0].infUnidCarga()[1].qtdRat, 2.2);
  EXPECT_DOUBLE_EQ(nfe.infUnidTransp()[1].qtdRat, 0.0);  // only its cargo unit has one
  EXPECT_EQ(nfe.infUnidTransp()[1].infUnidCarga()[0].idUnidCarga, "C3");
  EXPECT_EQ(nfe.infUnidCarga().Count(), 0);
}

TEST(CTeRTest, TransportUnitQuantityAcceptsPointOrCommaUnderAnySettings) {
  // Blanks around the number are ignored and six decimals are rounded to four, so 2.123456 gives
  // 2.1235. Character references count as the characters they stand for, in hexadecimal as in
  // decimal: x32 is the digit 2 and 55 is the digit 7. Text that is no number gives 0, as does an
  // empty or missing element.
  const struct {
    std::string qtdRat;
    double esperado;
  } casos[] = {
      {"<qtdRat>1.5</qtdRat>", 1.5},
      {"<qtdRat>1,5</qtdRat>", 1.5},
      {"<qtdRat> 2.123456 </qtdRat>", 2.1235},
      {"<qtdRat>x</qtdRat>", 0},
      {"<qtdRat>&#x32;.25</qtdRat>", 2.25},  // character references, as the cargo units' read
      {"<qtdRat>&#55;.5</qtdRat>", 7.5},
      {"<qtdRat></qtdRat>", 0},
      {"", 0},
  };
  for (const bool ponto : {false, true}) {
    rtl::TFormatSettings fs = rtl::FormatSettings();
    fs.DecimalSeparator = ponto ? '.' : ',';
    fs.ThousandSeparator = ponto ? ',' : '.';
    rtl::ScopedFormatSettings escopo(fs);
    for (const auto& c : casos) {
      TCTe cte;
      Ler(NFe(UnidadeTransporte("", c.qtdRat)), cte);
      EXPECT_DOUBLE_EQ(cte.infCTeNorm().infDoc().infNFe()[0].infUnidTransp()[0].qtdRat, c.esperado)
          << c.qtdRat << " ponto=" << ponto;
    }
  }
}

TEST(CTeRTest, CargoUnitsWithoutTransportUnitsAreTheDocumentsOwn) {
  TCTe cte;
  // With no transport unit around them, the same elements belong to the NF-e itself. Together with
  // the test above this fixes the rule that the parent decides the list, not the element name.
  Ler(NFe(UnidadeCarga("C1", "<qtdRat>1.00</qtdRat>") + UnidadeCarga("C2", "")), cte);
  const TInfNFeCollectionItem& nfe = cte.infCTeNorm().infDoc().infNFe()[0];
  EXPECT_EQ(nfe.infUnidTransp().Count(), 0);
  ASSERT_EQ(nfe.infUnidCarga().Count(), 2);
  EXPECT_EQ(nfe.infUnidCarga()[1].idUnidCarga, "C2");
}

TEST(CTeRTest, CargoUnitCodesOutsideTheSixTakeTheFirst) {
  // The code is compared as a number, so "5" needs no leading zero. Numbers outside 0 to 5, the
  // negative one included, fall back to the first unit. That leniency is for numbers only: an
  // empty or alphabetic code raises a conversion error, as an earlier test shows.
  const struct {
    std::string cUnid;
    TUnidMed esperado;
  } casos[] = {
      {"00", uM3}, {"01", uKG}, {"5", uMMBTU}, {"06", uM3}, {"99", uM3}, {"-1", uM3},
  };
  for (const auto& c : casos) {
    TCTe cte;
    Ler(Doc("<infCTeNorm><infCarga><infQ><cUnid>" + c.cUnid +
            "</cUnid></infQ></infCarga>"
            "</infCTeNorm>"),
        cte);
    ASSERT_EQ(cte.infCTeNorm().infCarga().infQ().Count(), 1);
    EXPECT_EQ(cte.infCTeNorm().infCarga().infQ()[0].cUnid, c.esperado) << c.cUnid;
  }
}

TEST(CTeRTest, HandlingCodesFollowTheLayoutTable) {
  // The two layouts write the codes differently, so the same text can mean something in one and
  // nothing in the other. "9" is known in 2.00 and unknown in 3.00, where it falls back to the
  // first value; "10" is the reverse. An unknown code still adds an item, which keeps the count
  // equal to the number of elements.
  const struct {
    std::string versao;
    std::string codigos;
    std::vector<TpInfManu> esperados;
  } casos[] = {
      {"3.00", "<cInfManu>01</cInfManu><cInfManu>10</cInfManu>", {imCEEAV, imPI965}},
      {"2.00", "<cInfManu>1</cInfManu><cInfManu>10</cInfManu>", {imCEEAV, imCEEAV}},
      {"2.00", "<cInfManu>9</cInfManu>", {imAAGA}},
      {"3.00", "<cInfManu>9</cInfManu>", {imCEEAV}},
  };
  for (const auto& c : casos) {
    TCTe cte;
    Ler(Doc("<infCTeNorm><infModal><aereo><natCarga>" + c.codigos +
                "</natCarga></aereo></infModal></infCTeNorm>",
            c.versao),
        cte);
    const TpInfManuCollection& lista = cte.infCTeNorm().aereo().natCarga().cinfManu();
    ASSERT_EQ(lista.Count(), static_cast<int>(c.esperados.size())) << c.codigos;
    for (int i = 0; i < lista.Count(); ++i)
      EXPECT_EQ(lista[i].nInfManu, c.esperados[static_cast<size_t>(i)]) << c.versao << c.codigos;
  }
}

TEST(CTeRTest, SubstitutionIndicatorIsReadFromTheSubstitutionGroup) {
  const struct {
    std::string sub;
    TIndicador esperado;
  } casos[] = {
      {"<tomaICMS><refNFe>1</refNFe></tomaICMS><indAlteraToma>1</indAlteraToma>", tiSim},
      {"<tomaICMS><refNFe>1</refNFe></tomaICMS><indAlteraToma>0</indAlteraToma>", tiNao},
      {"<tomaICMS><refNFe>1</refNFe></tomaICMS>", tiNao},
      {"<tomaICMS><refNFe>1</refNFe></tomaICMS><indAlteraToma></indAlteraToma>", tiNao},
      {"<tomaNaoICMS><refCteAnu>2</refCteAnu></tomaNaoICMS><indAlteraToma>1</indAlteraToma>",
       tiSim},
  };
  // Both starting values are tried, since this indicator is not reset: a missing or empty element
  // leaves the model as it was. That differs from indGlobalizado, which becomes tiNao when its
  // element is missing.
  for (const TIndicador inicial : {tiNao, tiSim}) {
    for (const auto& c : casos) {
      TCTe cte;
      cte.infCTeNorm().infCteSub().indAlteraToma = inicial;
      Ler(Doc("<infCTeNorm><infCteSub><chCte>9</chCte>" + c.sub + "</infCteSub></infCTeNorm>"),
          cte);
      // An element counts as present only if it has content; the second search recognises the
      // empty one by the closing tag that follows at once. For an absent or empty element the
      // expected value is the starting one, and the esperado of the case is not used.
      const bool presente = c.sub.find("<indAlteraToma>") != std::string::npos &&
                            c.sub.find("<indAlteraToma></") == std::string::npos;
      EXPECT_EQ(cte.infCTeNorm().infCteSub().indAlteraToma, presente ? c.esperado : inicial)
          << c.sub;
    }
  }
  TCTe v2;
  Ler(Doc("<infCTeNorm><infCteSub><chCte>9</chCte><tomaNaoICMS><refCteAnu>2</refCteAnu>"
          "</tomaNaoICMS></infCteSub></infCTeNorm>",
          "2.00"),
      v2);
  EXPECT_EQ(v2.infCTeNorm().infCteSub().refCteAnu, "");  // the 3.00 element only
  // The same element name fills two different fields depending on the layout. In 2.00 it is found
  // inside tomaNaoICMS and stored in that sub-object, while the field directly on the substitution
  // group stays empty.
  EXPECT_EQ(v2.infCTeNorm().infCteSub().tomaNaoICMS().refCteAnu, "2");
}

// --- Reading into a model that already holds items
// ---------------------------------------------------

TEST(CTeRTest, ItemsAlreadyInTheModelKeepTheirValues) {
  TCTe cte;
  // One item is placed in each of several lists before reading. Its presence shifts the position
  // of the new items, so a reader that filled from index 0 would overwrite it with the document's
  // first item.
  cte.Compl().ObsCont().Add().xTexto = "ANTIGO";
  cte.vPrest().Comp().Add().xNome = "ANTIGO";
  cte.infCTeNorm().infDoc().infNFe().Add().chave = "ANTIGA";
  cte.autXML().Add().CNPJCPF = "ANTIGO";
  cte.infCTeNorm().cobr().dup().Add().nDup = "ANTIGO";
  cte.infCTeNorm().aereo().natCarga().cinfManu().Add().nInfManu = imOUTRO;
  Ler(Fixture("cte300_rodo_proc.xml"), cte);

  // Four is the old item plus the three of the fixture, and the new ones start at index 1. The old
  // item keeps its text and gets no xCampo, so attributes are given out counting from the first
  // item of this reading. The components, keys and instalments below follow the same arithmetic.
  ASSERT_EQ(cte.Compl().ObsCont().Count(), 4);
  EXPECT_EQ(cte.Compl().ObsCont()[0].xTexto, "ANTIGO");
  EXPECT_EQ(cte.Compl().ObsCont()[0].xCampo, "");
  EXPECT_EQ(cte.Compl().ObsCont()[1].xCampo, "Pedido");
  EXPECT_EQ(cte.Compl().ObsCont()[3].xTexto, "ABC1234");
  ASSERT_EQ(cte.vPrest().Comp().Count(), 3);
  EXPECT_EQ(cte.vPrest().Comp()[0].xNome, "ANTIGO");
  EXPECT_EQ(cte.vPrest().Comp()[2].xNome, "PEDAGIO");
  ASSERT_EQ(cte.infCTeNorm().infDoc().infNFe().Count(), 2);
  EXPECT_EQ(cte.infCTeNorm().infDoc().infNFe()[0].chave, "ANTIGA");
  EXPECT_EQ(cte.infCTeNorm().infDoc().infNFe()[0].infUnidTransp().Count(), 0);
  EXPECT_EQ(cte.infCTeNorm().infDoc().infNFe()[1].infUnidTransp().Count(), 1);
  ASSERT_EQ(cte.autXML().Count(), 3);
  EXPECT_EQ(cte.autXML()[0].CNPJCPF, "ANTIGO");
  EXPECT_EQ(cte.autXML()[2].CNPJCPF, "98765432100");
  ASSERT_EQ(cte.infCTeNorm().cobr().dup().Count(), 3);
  EXPECT_EQ(cte.infCTeNorm().cobr().dup()[1].nDup, "001");
  // No natCarga in a road document: the handling list is left alone.
  EXPECT_EQ(cte.infCTeNorm().aereo().natCarga().cinfManu().Count(), 1);
}

TEST(CTeRTest, ReadingTwiceRefillsOnlyTheHandlingCodes) {
  TCTe cte;
  TCTeR leitor(cte);
  // The same reader and model are used for two readings of one text. The lists grow, one NF-e
  // becoming two and two observations becoming four, because reading appends. The handling codes
  // stay at two, since that list is emptied before it is filled. A caller that wants just one
  // document in the model has to start from a new one.
  leitor.Leitor().Arquivo = Fixture("cte200_aereo.xml");
  leitor.LerXml();
  leitor.LerXml();
  EXPECT_EQ(cte.infCTeNorm().aereo().natCarga().cinfManu().Count(), 2);
  EXPECT_EQ(cte.infCTeNorm().infDoc().infNFe().Count(), 2);
  EXPECT_EQ(cte.infCTeNorm().peri().Count(), 2);
  EXPECT_EQ(cte.Compl().ObsCont().Count(), 4);
  // Each reading's observation items take that reading's attributes.
  EXPECT_EQ(cte.Compl().ObsCont()[2].xCampo, "Voo");
}

// --- Blanks in front of a tag's '>'
// ---------------------------------------------------------------

// The text another system writes for the same document: a blank, a line end or several in
// front of the '>' of every start and end tag ("<xNome >", "</CTe\n>", "<infCte Id=\"...\" >").
std::string ComBrancosNoFimDasTags(const std::string& xml) {
  static const char* const kBrancos[] = {" ", "\n", " \t\r\n "};
  std::string saida;
  size_t n = 0;
  for (size_t i = 0; i < xml.size(); ++i) {
    // A ">" preceded by "/" or "?" is left alone, because a blank is not allowed inside "/>" or
    // "?>". Any other ">" is treated as the end of a tag, so the input must not have that
    // character in its texts or attribute values. The three kinds of blank take turns: the first
    // tag gets a space, the second a line end, the third a mixture.
    const bool fimDeTag = xml[i] == '>' && i > 0 && xml[i - 1] != '/' && xml[i - 1] != '?';
    if (fimDeTag) saida += kBrancos[n++ % std::size(kBrancos)];
    saida += xml[i];
  }
  return saida;
}

std::string EscreverDeNovo(TCTe& cte) {
  // This object must be created before the writer and live until the text has been produced, so
  // that the texts being compared are made under the same conditions.
  test::FusoFixo fuso;
  TCTeW escritor(cte);
  EXPECT_TRUE(escritor.GerarXml());
  return escritor.Gerador().ArquivoFormatoXML;
}

TEST(CTeRTest, TagsWithBlanksBeforeTheirEndReadAsTheSameDocument) {
  TCTe original;
  test::PreencherCTeRodo(original);
  // The signature fields are given values so that the written document has a signature to read
  // back; the comparison of DigestValue below relies on it.
  original.signature().DigestValue = "ZHVtbXlkaWdlc3R2YWx1ZTEyMzQ1Njc=";
  original.signature().SignatureValue = "ZHVtbXlzaWduYXR1cmV2YWx1ZQ==";
  original.signature().X509Certificate = "ZHVtbXljZXJ0aWZpY2F0ZQ==";
  const std::string xml = EscreverDeNovo(original);
  const std::string outro = ComBrancosNoFimDasTags(xml);
  // These two checks prove that the blanks were really inserted: an opening tag now has one and
  // the unspaced closing tag no longer occurs. Otherwise the test might compare a document with
  // itself.
  ASSERT_NE(outro.find("<xNome "), std::string::npos);
  ASSERT_EQ(outro.find("</CTe>"), std::string::npos);

  // Legal XML that the official schema takes as it takes our own form.
  const std::filesystem::path schemas =
      std::filesystem::path(TRELM_SHARED_DIR) / "schemas" / "PL_CTe_300a";
  TRELM_REQUIRE_SHARED(schemas, "official schema folder");
  std::string saida;
  EXPECT_EQ(
      test::Xmllint("--schema " + test::Quote((schemas / "cte_v3.00.xsd").string()), outro, &saida),
      0)
      << saida;

  // The plain text is read as well, and the respaced one is compared with that result instead of
  // with the original model. Anything that writing and reading change in general then affects both
  // sides, and only the effect of the blanks is left.
  TCTe esperado, lido;
  Ler(xml, esperado);
  Ler(outro, lido);
  EXPECT_EQ(lido.infCTe().Id, esperado.infCTe().Id);
  EXPECT_DOUBLE_EQ(lido.infCTe().versao, 3.0);
  EXPECT_EQ(lido.ide().nCT, original.ide().nCT);
  EXPECT_EQ(lido.emit().xNome, original.emit().xNome);
  // Equality alone would also hold if both names were empty, so the name is required to have
  // content.
  EXPECT_FALSE(lido.emit().xNome.empty());
  EXPECT_EQ(lido.Compl().ObsCont().Count(), original.Compl().ObsCont().Count());
  EXPECT_EQ(lido.signature().DigestValue, original.signature().DigestValue);
  // Every group and field, written again, as from our own form.
  EXPECT_EQ(EscreverDeNovo(lido), EscreverDeNovo(esperado));
}

// The document with every element of the CT-e namespace under the prefix "cte:", as some
// systems write it; the signature keeps its own default namespace.
std::string ComPrefixo(const std::string& xml) {
  std::string saida;
  bool naAssinatura = false;
  for (size_t i = 0; i < xml.size(); ++i) {
    saida += xml[i];
    // Declarations, comments and CDATA sections begin with "<?" or "<!" and hold no element name,
    // so they get no prefix.
    if (xml[i] != '<' || i + 1 >= xml.size() || xml[i + 1] == '?' || xml[i + 1] == '!') continue;
    const bool fim = xml[i + 1] == '/';
    if (xml.compare(i + (fim ? 2 : 1), 9, "Signature") == 0) naAssinatura = !fim;
    if (naAssinatura || (fim && xml.compare(i + 2, 9, "Signature") == 0)) continue;
    // For a closing tag the slash is copied first, so that the prefix lands behind it: "</ide>"
    // becomes "</cte:ide>" and not "<cte:/ide>". Advancing the index here keeps the slash from
    // being copied again on the next turn.
    if (fim) saida += xml[++i];
    saida += "cte:";
  }
  // The default namespace declaration is turned into one for the prefix. Without it "cte:" would
  // be bound to nothing and the document would not be valid in terms of XML namespaces.
  return rtl::StringReplace(saida, "xmlns=\"http://www.portalfiscal.inf.br/cte\"",
                            "xmlns:cte=\"http://www.portalfiscal.inf.br/cte\"");
}

// A namespace prefix is legal XML: the groups after the first of a repeated kind (a second
// component, invoice or insurance), the qtdRat of a transport unit and the xCampo of the
// observations used to be lost under one.
TEST(CTeRTest, ElementsUnderANamespacePrefixReadAsTheSameDocument) {
  for (const double versao : {2.00, 3.00}) {
    SCOPED_TRACE(versao);
    TCTe original;
    test::PreencherCTeRodo200(original);
    original.infCTe().versao = versao;
    original.signature().DigestValue = "ZHVtbXlkaWdlc3R2YWx1ZTEyMzQ1Njc=";
    original.signature().SignatureValue = "ZHVtbXlzaWduYXR1cmV2YWx1ZQ==";
    original.signature().X509Certificate = "ZHVtbXljZXJ0aWZpY2F0ZQ==";
    const std::string xml = EscreverDeNovo(original);
    const std::string outro = ComPrefixo(xml);
    // The component looked for is the fixture's second one, so this confirms that the prefix
    // reached a repeated group and not just the first of its kind.
    ASSERT_NE(outro.find("<cte:Comp><cte:xNome>PEDAGIO"), std::string::npos) << outro;
    ASSERT_NE(outro.find("<DigestValue>"), std::string::npos);
    std::string saida;
    // This run checks only that the text is well-formed; unlike the test before, no schema is
    // applied.
    EXPECT_EQ(test::Xmllint("--noout", outro, &saida), 0) << saida;

    TCTe esperado, lido;
    Ler(xml, esperado);
    Ler(outro, lido);
    // The values checked directly are those that depend on finding a later item of a repeated
    // group or on looking at raw tags: the counts, the attribute of an observation, and the
    // quantity of the second NF-e's transport unit.
    EXPECT_EQ(lido.vPrest().Comp().Count(), 2);
    EXPECT_EQ(lido.infCTeNorm().infDoc().infNFe().Count(), 2);
    EXPECT_EQ(lido.Compl().ObsCont()[0].xCampo, "PEDIDO");
    EXPECT_DOUBLE_EQ(lido.infCTeNorm().infDoc().infNFe()[1].infUnidTransp()[0].qtdRat, 2.0);
    // Every group and field, written again, as from the plain form.
    EXPECT_EQ(EscreverDeNovo(lido), EscreverDeNovo(esperado));
  }

  // The containers' documents of a waterway CT-e do not stand in for its own missing ones.
  TCTe aquav;
  Ler(ComPrefixo(Fixture("cte300_aquav_sem_infdoc.xml")), aquav);
  ASSERT_EQ(aquav.infCTeNorm().aquav().detCont().Count(), 2);
  EXPECT_EQ(aquav.infCTeNorm().aquav().detCont()[0].infDoc().infNF().Count(), 1);
  EXPECT_EQ(aquav.infCTeNorm().infDoc().infNF().Count(), 0);
  EXPECT_EQ(aquav.infCTeNorm().infDoc().infNFe().Count(), 0);
}

// Only the blanks closing a tag go: a longer name is not the field, and blanks with a '>' in a
// text, a CDATA section, a comment or an attribute's value stay as written.
TEST(CTeRTest, BlanksBeforeATagsEndAreTheTagsOnly) {
  // The second and third cases need a reader that compares complete names: xObsX begins with xObs
  // but is another element, and if it stands alone the field stays empty. The following ones keep
  // blanks in front of a ">" that closes no tag. In the comment case the value must be S, from the
  // real element, and not the N commented out before it.
  const struct {
    const char* corpo;
    const char* xObs;
    const char* xCampo;
  } casos[] = {
      {"<compl >\n<xObs\t>ABC</xObs\r\n></compl >", "ABC", ""},
      {"<compl><xObsX >X</xObsX ><xObs >Y</xObs ></compl>", "Y", ""},
      {"<compl><xObsX >X</xObsX ></compl>", "", ""},
      {"<compl><xObs>A  > B  ></xObs></compl>", "A  > B  >", ""},
      {"<compl><xObs><![CDATA[C  >]]></xObs ></compl>", "C  >", ""},
      {"<compl><!-- <xObs >N</xObs > --><xObs>S</xObs></compl>", "S", ""},
      {"<compl><ObsCont xCampo=\"Faixa  > 10\" ><xTexto >1</xTexto ></ObsCont ></compl>", "",
       "Faixa  > 10"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.corpo);
    TCTe cte;
    Ler(Doc(c.corpo), cte);
    EXPECT_EQ(cte.Compl().xObs, c.xObs);
    // An empty expected name marks the cases without an observation group, where there is no item
    // to look at.
    if (*c.xCampo != '\0') {
      ASSERT_EQ(cte.Compl().ObsCont().Count(), 1);
      EXPECT_EQ(cte.Compl().ObsCont()[0].xCampo, c.xCampo);
      EXPECT_EQ(cte.Compl().ObsCont()[0].xTexto, "1");
    }
  }
}

// --- Comments
// ----------------------------------------------------------------------------------------

// Another system's CT-e OS with comments, some of them an element commented out (an old name, a
// total, a component, a whole group), before the document and inside its groups: a comment is
// no content, so the document reads as the same one without them. Inside a CDATA section the
// same characters are text.
TEST(CTeRTest, CommentsAreNoContent) {
  const std::string xml = Fixture("cteos300_rodoos.xml");
  // Each entry is a place in the document and the comment to put in front of it. Most comments
  // hold a copy of the element that follows, with another value, so a reader that did not skip
  // comments would find the false one first; the first entry would even change the Id and the
  // layout. The last has loose "<" and "&" characters, which are legal in a comment.
  const struct {
    const char* antes;
    const char* comentario;
  } casos[] = {
      {"<CTeOS ", "<!-- <infCte versao=\"2.00\" Id=\"CTe000\"> -->\n"},
      {"<xNome>AGENCIA", "<!-- <xNome>NOME ANTIGO</xNome> -->"},
      {"<vTPrest>", "<!--<vTPrest>1.00</vTPrest>-->"},
      {"</vPrest>", "<!-- <Comp><xNome>REMOVIDO</xNome><vComp>1.00</vComp></Comp> -->"},
      {"<infServico>", "<!-- <infServico><xDescServ>VELHO</xDescServ></infServico> -->"},
      {"<NroRegEstadual>", "<!-- <TAF>999999999999</TAF> -->"},
      {"<dup>", "<!-- <dup><nDup>9</nDup></dup> -->"},
      {"</infPercurso>", "<!-- a < b & c > d -->"},
  };
  // Written again whatever its alerts (the fixture's registration number is short).
  const auto escrever = [](TCTe& cte) {
    test::FusoFixo fuso;
    TCTeW escritor(cte);
    escritor.GerarXml();
    return escritor.Gerador().ArquivoFormatoXML;
  };
  TCTe esperado;
  Ler(xml, esperado);
  const std::string semComentarios = escrever(esperado);
  std::string todos = xml;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.comentario);
    std::string outro = xml;
    ASSERT_NE(outro.find(c.antes), std::string::npos);
    outro.insert(outro.find(c.antes), c.comentario);
    todos.insert(todos.find(c.antes), c.comentario);
    TCTe lido;
    Ler(outro, lido);
    // The two texts are compared inside EXPECT_TRUE, so a failure reports the comment named by the
    // trace and not two complete documents.
    EXPECT_TRUE(escrever(lido) == semComentarios);
  }
  std::string saida;
  // Confirms that the text with all the comments is still well-formed, so a difference found below
  // cannot be blamed on illegal input.
  ASSERT_EQ(test::Xmllint("--noout", todos, &saida), 0) << saida;
  TCTe lido;
  Ler(todos, lido);
  EXPECT_EQ(lido.infCTe().Id, esperado.infCTe().Id);
  EXPECT_EQ(lido.toma().xNome, "AGENCIA DE TURISMO SOL");
  EXPECT_DOUBLE_EQ(lido.vPrest().vTPrest, 4800.0);
  EXPECT_EQ(lido.vPrest().Comp().Count(), 0);
  EXPECT_EQ(lido.infCTeNorm().infServico().xDescServ, "FRETAMENTO SAO PAULO CURITIBA");
  EXPECT_EQ(lido.infCTeNorm().rodoOS().TAF, "");
  EXPECT_EQ(lido.infCTeNorm().cobr().dup().Count(), 1);
  EXPECT_TRUE(escrever(lido) == semComentarios);

  // In a text, a comment goes and the characters around it join; in a CDATA section the same
  // characters are the text.
  const struct {
    const char* corpo;
    const char* xObs;
  } textos[] = {
      {"<compl><xObs>A<!-- x -->B</xObs></compl>", "AB"},
      {"<compl><xObs><![CDATA[a <!-- b --> c]]></xObs></compl>", "a <!-- b --> c"},
      {"<compl><!-- <xObs>N</xObs> --><xObs><![CDATA[<!--]]>S<![CDATA[-->]]></xObs></compl>",
       "<!--S-->"},
  };
  for (const auto& t : textos) {
    SCOPED_TRACE(t.corpo);
    TCTe cte;
    Ler(Doc(t.corpo), cte);
    EXPECT_EQ(cte.Compl().xObs, t.xObs);
  }
}

}  // namespace
}  // namespace fiscal
