/*
 * Feeds small ini forms to LoadFromIni and checks the document model, the configuration and, in
 * some tests, the XML that come out. The work goes through ComIni, a component whose Ler loads one
 * form and hands back the document added last. The table tests build a new ComIni for each case,
 * because a load both appends a document and can change the configured model and version. One test
 * changes the process's numeric locale through a scope object that puts it back, and the last one
 * loads a very large form.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "CTeTeste.h"
#include "cte/Conhecimentos.h"
#include "fiscal/CTeEnums.h"
#include "fiscal/FiscalEnums.h"
#include "fiscal/TextUtil.h"
#include "platform/rtl/Exception.h"
#include "tests/support/TestSupport.h"

namespace cte {
namespace {

using teste::Componente;

// A form read into a new document of the component.
struct ComIni : Componente {
  // The loaded document is taken to be the last item, which supposes that LoadFromIni accepted the
  // form and appended to the collection. Forms that must be refused are therefore passed to
  // LoadFromIni directly. The reference points into the collection, so the ComIni must outlive it.
  Conhecimento& Ler(const std::string& ini) {
    EXPECT_TRUE(cte->Conhecimentos().LoadFromIni(ini));
    return cte->Conhecimentos().Items(cte->Conhecimentos().Count() - 1);
  }
};

// A group index as the form writes it, in three digits.
std::string Indice(int i) {
  // "%03d" sets a minimum width: 7 gives "007", while 1000 would give four digits and name no
  // three-digit section. 999 is thus the largest usable index.
  char b[8];
  std::snprintf(b, sizeof b, "%03d", i);
  return b;
}

// verificar returns void because the ASSERT macros need it. A failed ASSERT leaves that function
// alone, so the loop goes on to the next case.
struct Caso {
  const char* nome;
  const char* ini;
  std::function<void(const fiscal::TCTe&)> verificar;
};

// Numbered groups are read by counting up from 001 until something ends the list. What ends it
// differs by group: an empty key, a missing section or the text FIM.
TEST(ConhecimentoIni, RegrasDeLeituraDoFormulario) {
  const Caso casos[] = {
      {"um indice vazio encerra o percurso mesmo com indices maiores",
       "[infPercurso001]\nUFPer=MG\n[infPercurso002]\nUFPer=RJ\n[infPercurso003]\nUFPer=\n"
       "[infPercurso004]\nUFPer=PR\n",
       [](const fiscal::TCTe& c) {
         // Section 003 exists but its UFPer is empty, which ends the list before PR at 004 is
         // reached.
         ASSERT_EQ(c.ide().infPercurso().Count(), 2);
         EXPECT_EQ(c.ide().infPercurso()[1].UFPer, "RJ");
       }},
      {"uma passagem ausente encerra a lista", "[PASS001]\nxPass=A\n[PASS003]\nxPass=C\n",
       [](const fiscal::TCTe& c) {
         // PASS002 is missing, so the count stops after the first even though PASS003 is there.
         ASSERT_EQ(c.Compl().fluxo().pass().Count(), 1);
         EXPECT_EQ(c.Compl().fluxo().pass()[0].xPass, "A");
       }},
      {"FIM encerra um grupo que nao termina em vazio",
       "[Comp001]\nxNome=FRETE\nvComp=10,123456\n[Comp002]\nxNome=\nvComp=1\n"
       "[Comp003]\nxNome=FIM\n[Comp004]\nxNome=PEDAGIO\n",
       [](const fiscal::TCTe& c) {
         // An empty xNome does not end this group: 002 is kept, 003 says FIM and stops the
         // reading, and 004 stays out. The amount 10,123456 is read with its comma and rounded to
         // four decimals, 10.1235.
         ASSERT_EQ(c.vPrest().Comp().Count(), 2);
         EXPECT_DOUBLE_EQ(c.vPrest().Comp()[0].vComp, 10.1235);
         EXPECT_EQ(c.vPrest().Comp()[1].xNome, "");
       }},
      {"observacoes com as chaves x ou sem elas",
       "[ObsCont001]\nxCampo=Placa\nxTexto=ABC\n[ObsCont002]\nCampo=Lote\nxCampo=ignorado\n"
       "Texto=7\n[ObsFisco001]\nCampo=F\nTexto=T\n",
       [](const fiscal::TCTe& c) {
         // Campo wins over xCampo when both are present, as in the second section, which gives
         // "Lote" and not "ignorado". The first section has just the x keys, and they are used.
         ASSERT_EQ(c.Compl().ObsCont().Count(), 2);
         EXPECT_EQ(c.Compl().ObsCont()[0].xCampo, "Placa");
         EXPECT_EQ(c.Compl().ObsCont()[0].xTexto, "ABC");
         EXPECT_EQ(c.Compl().ObsCont()[1].xCampo, "Lote");
         EXPECT_EQ(c.Compl().ObsCont()[1].xTexto, "7");
         ASSERT_EQ(c.Compl().ObsFisco().Count(), 1);
         EXPECT_EQ(c.Compl().ObsFisco()[0].xTexto, "T");
       }},
      {"o ultimo grupo de ICMS lido decide a situacao",
       "[ICMS00]\nCST=00\nvBC=100\npICMS=12\nvICMS=12\n[ICMS90]\nCST=90\nvBC=50\n",
       [](const fiscal::TCTe& c) {
         // Both groups keep their values, 100 and 50; SituTrib is a single field, so the group
         // read later overwrites it.
         EXPECT_EQ(c.imp().ICMS().SituTrib, fiscal::cst90);
         EXPECT_DOUBLE_EQ(c.imp().ICMS().ICMS00().vBC, 100);
         EXPECT_DOUBLE_EQ(c.imp().ICMS().ICMS90().vBC, 50);
       }},
      {"Simples Nacional depois dos grupos de ICMS", "[ICMS45]\nCST=40\n[ICMSSN]\nindSN=1\n",
       [](const fiscal::TCTe& c) {
         EXPECT_EQ(c.imp().ICMS().SituTrib, fiscal::cstICMSSN);
         EXPECT_EQ(c.imp().ICMS().ICMSSN().indSN, 1);
       }},
      {"Imp recorre a ICMS chave por chave",
       "[Imp]\ninfAdFisco=proprio\n[ICMS]\nvTotTrib=3,5\ninfAdFisco=outro\n",
       [](const fiscal::TCTe& c) {
         // The fallback works key by key, not section by section: vTotTrib is missing from Imp and
         // comes from ICMS, while infAdFisco is in both and Imp's is kept.
         EXPECT_DOUBLE_EQ(c.imp().vTotTrib, 3.5);
         EXPECT_EQ(c.imp().infAdFisco, "proprio");
       }},
      {"toma4 sem nome e toma sem documento ficam intocados",
       "[toma4]\nxNome=\nCNPJCPF=123\n[toma]\nCNPJCPF=\nxNome=X\n",
       [](const fiscal::TCTe& c) {
         // Each section has a key that guards it, xNome for toma4 and CNPJCPF for toma. With that
         // key empty the rest is ignored, so neither 123 nor X gets in.
         EXPECT_EQ(c.ide().toma4().CNPJCPF, "");
         EXPECT_EQ(c.toma().xNome, "");
       }},
      {"toma4 com nome e o tomador do CT-e OS",
       "[toma4]\ntoma=4\nxNome=Outro\nCNPJCPF=123\nxLgr=Rua\ncMun=3550308\n[toma]\n"
       "CNPJCPF=456\n",
       [](const fiscal::TCTe& c) {
         EXPECT_EQ(c.ide().toma4().toma, fiscal::tmOutros);
         EXPECT_EQ(c.ide().toma4().CNPJCPF, "123");
         EXPECT_EQ(c.ide().toma4().enderToma().cMun, 3550308);
         EXPECT_EQ(c.toma().CNPJCPF, "456");
         // The country code has a default here but the country name does not, unlike the receb
         // address in the next case, where the name becomes BRASIL.
         EXPECT_EQ(c.toma().enderToma().cPais, 1058);
         EXPECT_EQ(c.toma().enderToma().xPais, "");
       }},
      {"cUF da UF do emitente e padroes dos enderecos",
       "[emit]\nUF=SP\nfone=1133334444\n[Dest]\nxCpl=\n[rem]\ncPais=0x10\n",
       [](const fiscal::TCTe& c) {
         // The form has no cUF, so it is derived from the emitter's state, SP giving 35. A 0x
         // prefix marks a hexadecimal integer, so 0x10 is 16. exped and receb have no section at
         // all and still receive the address defaults.
         EXPECT_EQ(c.ide().cUF, 35);
         EXPECT_EQ(c.emit().enderEmit().fone, "1133334444");
         EXPECT_EQ(c.rem().enderReme().cPais, 16);
         EXPECT_EQ(c.exped().enderExped().cPais, 1058);
         EXPECT_EQ(c.receb().enderReceb().xPais, "BRASIL");
       }},
      {"cUF lido vence a UF; inteiros ilegiveis tomam o padrao",
       "[ide]\ncUF=31\nserie=x1\nnCT=0x1F\nverProc=\n[emit]\nUF=SP\n",
       [](const fiscal::TCTe& c) {
         // A cUF in the form is kept even when the emitter's state would give another. "x1" is no
         // number, so serie takes its default 1, and 0x1F is 31. A verProc that is present but
         // empty stays empty: its default is for a missing key.
         EXPECT_EQ(c.ide().cUF, 31);
         EXPECT_EQ(c.ide().serie, 1);
         EXPECT_EQ(c.ide().nCT, 31);
         EXPECT_EQ(c.ide().verProc, "");
       }},
      {"formulario vazio toma os padroes", "[x]\n",
       [](const fiscal::TCTe& c) {
         // An unrelated section is enough for the form to be accepted. cUF stays 0 because there
         // is neither a code nor an emitter's state to derive it from.
         EXPECT_EQ(c.ide().serie, 1);
         EXPECT_EQ(c.ide().verProc, "ZefoCTe");
         EXPECT_EQ(c.ide().modal, fiscal::CodigoParaModal("01"));
         EXPECT_EQ(c.ide().indIEToma, fiscal::CodigoParaIndIEDest("1"));
         EXPECT_EQ(c.ide().cUF, 0);
         EXPECT_EQ(c.ide().dhEmi, 0);
       }},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nome);
    ComIni t;
    caso.verificar(t.Ler(caso.ini).CTe());
  }
}

// A nested section's name joins the indices of its parents to its own: lacUnidCarga001001001001 is
// seal 1 of cargo unit 1 of transport unit 1 of note 1.
TEST(ConhecimentoIni, DocumentosSegurosEGruposFinais) {
  const Caso casos[] = {
      {"nota e nota eletronica de mesmo indice leem a mesma unidade",
       "[infNF001]\nmod=01\nnDoc=10\n[infNFe001]\nchave="
       "35180300000000000000550010000000011000000010\n"
       "[infUnidTransp001001]\ntpUnidTransp=1\nidUnidTransp=CAV1\nqtdRat=1,5\n"
       "[lacUnidTransp001001001]\nnLacre=L1\n[lacUnidTransp001001002]\nnLacre=L2\n"
       "[infUnidCarga001001001]\nidUnidCarga=CNT1\n[lacUnidCarga001001001001]\nnLacre=LC\n"
       "[infUnidCarga001001]\nidUnidCarga=SOLTA\n",
       [](const fiscal::TCTe& c) {
         const fiscal::TInfDoc& d = c.infCTeNorm().infDoc();
         ASSERT_EQ(d.infNF().Count(), 1);
         ASSERT_EQ(d.infNFe().Count(), 1);
         using Unidades = fiscal::TCTeCollection<fiscal::TinfUnidTranspCollectionItem>;
         // infNF001 and infNFe001 share the index 001, so both take their units from the same
         // infUnidTransp001001 section. The casts give the two collections one type, so a single
         // loop can check them.
         for (const Unidades* u : {static_cast<const Unidades*>(&d.infNF()[0].infUnidTransp()),
                                   static_cast<const Unidades*>(&d.infNFe()[0].infUnidTransp())}) {
           ASSERT_EQ(u->Count(), 1);
           EXPECT_EQ((*u)[0].idUnidTransp, "CAV1");
           EXPECT_DOUBLE_EQ((*u)[0].qtdRat, 1.5);
           EXPECT_EQ((*u)[0].lacUnidTransp().Count(), 2);
           ASSERT_EQ((*u)[0].infUnidCarga().Count(), 1);
           ASSERT_EQ((*u)[0].infUnidCarga()[0].lacUnidCarga().Count(), 1);
           EXPECT_EQ((*u)[0].infUnidCarga()[0].lacUnidCarga()[0].nLacre, "LC");
         }
         // With two indices, infUnidCarga001001 hangs directly from note 1. The one with three,
         // infUnidCarga001001001, belongs to the transport unit CAV1 and must not be mixed with
         // it.
         ASSERT_EQ(d.infNF()[0].infUnidCarga().Count(), 1);
         EXPECT_EQ(d.infNF()[0].infUnidCarga()[0].idUnidCarga, "SOLTA");
       }},
      {"um indice ausente encerra as notas",
       "[infNF001]\nmod=01\nnDoc=1\n[infNF002]\nmod=01\nnDoc=2\n[infNF004]\nmod=01\nnDoc=4\n",
       [](const fiscal::TCTe& c) {
         ASSERT_EQ(c.infCTeNorm().infDoc().infNF().Count(), 2);
         EXPECT_EQ(c.infCTeNorm().infDoc().infNF()[1].nDoc, "2");
       }},
      {"seg vem antes de infSeg na mesma lista",
       "[infSeg001]\nrespSeg=4\nxSeg=Segunda\nnAver=9\nvCarga=10\n[seg001]\nrespSeg=0\n"
       "xSeg=Primeira\nnAver=ignorada\n",
       [](const fiscal::TCTe& c) {
         // The seg sections fill the list first, even though infSeg001 stands earlier in the form.
         // nAver is taken from infSeg alone; the same key in seg001 is ignored.
         ASSERT_EQ(c.infCTeNorm().seg().Count(), 2);
         EXPECT_EQ(c.infCTeNorm().seg()[0].xSeg, "Primeira");
         EXPECT_EQ(c.infCTeNorm().seg()[0].nAver, "");
         EXPECT_EQ(c.infCTeNorm().seg()[1].nAver, "9");
       }},
      {"documento anterior eletronico e de papel",
       "[docAnt001]\nxNome=Anterior\nUF=SP\n[idDocAnt001001]\n"
       "chCTe=35180300000000000000570010000000011000000010\n[idDocAnt001002]\nnDoc=77\nserie=1\n",
       [](const fiscal::TCTe& c) {
         ASSERT_EQ(c.infCTeNorm().docAnt().emiDocAnt().Count(), 1);
         const auto& ids = c.infCTeNorm().docAnt().emiDocAnt()[0].idDocAnt();
         // The presence of chCTe decides the kind: with it the section becomes an electronic
         // document, without it a paper one that uses nDoc. The other list of that item stays
         // empty.
         ASSERT_EQ(ids.Count(), 2);
         ASSERT_EQ(ids[0].idDocAntEle().Count(), 1);
         EXPECT_EQ(ids[0].idDocAntPap().Count(), 0);
         ASSERT_EQ(ids[1].idDocAntPap().Count(), 1);
         EXPECT_EQ(ids[1].idDocAntPap()[0].nDoc, 77);
       }},
      {"leitores autorizados com dois digitos; duplicatas terminam em vazio",
       "[autXML01]\nCNPJCPF=111\n[autXML02]\nCNPJCPF=222\n[autXML001]\nCNPJCPF=333\n"
       "[dup001]\nnDup=1\nvDup=5\n[dup002]\nnDup=\n[dup003]\nnDup=3\n",
       [](const fiscal::TCTe& c) {
         // These sections are numbered with two digits, so autXML001 is a different name and 333
         // is not read. For the duplicates, the empty nDup at 002 ends the list before 003.
         ASSERT_EQ(c.autXML().Count(), 2);
         EXPECT_EQ(c.autXML()[1].CNPJCPF, "222");
         ASSERT_EQ(c.infCTeNorm().cobr().dup().Count(), 1);
         EXPECT_DOUBLE_EQ(c.infCTeNorm().cobr().dup()[0].vDup, 5);
       }},
      {"grupos condicionais de substituto, complemento e anulacao",
       "[infCteSub]\nchCte=\nrefNFe=X\n[infCteComp]\nchave=ABC\n[infCteAnu]\nchCte=DEF\n"
       "dEmi=05/03/2018\n",
       [](const fiscal::TCTe& c) {
         // An empty chCte leaves the whole substitute group unread, so refNFe=X is dropped with
         // it. The form spells the annulment's key chCte, while the model's field is chCTe.
         EXPECT_EQ(c.infCTeNorm().infCteSub().tomaICMS().refNFe, "");
         EXPECT_EQ(c.infCteComp().chave, "ABC");
         EXPECT_EQ(c.infCteAnu().chCTe, "DEF");
         EXPECT_NE(c.infCteAnu().dEmi, 0);
       }},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nome);
    ComIni t;
    caso.verificar(t.Ler(caso.ini).CTe());
  }
}

// The veic sections serve two models: RodoOS holds one vehicle, Rodo a list. Which of them is
// filled depends on whether [RodoOS] or [Rodo] is in the form.
TEST(ConhecimentoIni, Modais) {
  const Caso casos[] = {
      {"RodoOS fica com o ultimo veiculo",
       "[RodoOS]\nNroRegEstadual=REG\n[veic001]\nplaca=AAA1111\nUF=SP\n[veic002]\nplaca=BBB2222\n"
       "propUF=MG\ntpProp=0\n",
       [](const fiscal::TCTe& c) {
         EXPECT_EQ(c.infCTeNorm().rodoOS().NroRegEstadual, "REG");
         // Each veic section overwrites the single vehicle whole: BBB2222 has no UF of its own,
         // and the SP of veic001 must not remain behind.
         EXPECT_EQ(c.infCTeNorm().rodoOS().veic().placa, "BBB2222");
         EXPECT_EQ(c.infCTeNorm().rodoOS().veic().UF, "");
         EXPECT_EQ(c.infCTeNorm().rodoOS().veic().prop().UF, "MG");
         EXPECT_EQ(c.infCTeNorm().rodo().veic().Count(), 0);
       }},
      {"Rodo le os mesmos veiculos pelo RENAVAM",
       "[Rodo]\nRNTRC=12345678\n[veic001]\nRENAVAM=R1\nplaca=AAA1111\nUF=SP\ntara=0x10\n"
       "[veic002]\nplaca=SEMRENAVAM\n[moto001]\nxNome=Jose\nCPF=1\n[lacre001]\nnLacre=9\n",
       [](const fiscal::TCTe& c) {
         const fiscal::TRodo& r = c.infCTeNorm().rodo();
         // RENAVAM is what makes a vehicle count here, so veic002, which has just a plate, ends
         // the list.
         ASSERT_EQ(r.veic().Count(), 1);
         EXPECT_EQ(r.veic()[0].tara, 16);
         // The form gives no propUF, and the owner's state comes out as the vehicle's own, SP.
         EXPECT_EQ(r.veic()[0].Prop().UF, "SP");
         EXPECT_EQ(r.moto().Count(), 1);
         EXPECT_EQ(r.lacRodo().Count(), 1);
         EXPECT_EQ(c.infCTeNorm().rodoOS().veic().placa, "");
       }},
      {"aereo sem CL nao e lido; duto so com dIni",
       "[aereo]\nnMinu=5\n[duto]\npesoRat=3\ndFim=05/03/2018\n",
       [](const fiscal::TCTe& c) {
         // CL guards the air section and dIni the pipeline one. dFim alone does not open the
         // latter, so the 3 in pesoRat is not read either.
         EXPECT_EQ(c.infCTeNorm().aereo().nMinu, 0);
         EXPECT_DOUBLE_EQ(c.infCTeNorm().duto().vTar, 0);
       }},
      {"aereo com CL e dois codigos de manuseio; duto com dIni",
       "[aereo]\nCL=G\nnMinu=5\nvTar=1,25\ncInfManu001=01\ncInfManu002=02\ncInfManu004=04\n"
       "[duto]\npesoRat=3\ndIni=05/03/2018\n",
       [](const fiscal::TCTe& c) {
         // cInfManu003 is missing, so the numbered keys stop at two and 004 is not reached. In the
         // pipeline section the form's pesoRat is what fills vTar.
         EXPECT_EQ(c.infCTeNorm().aereo().nMinu, 5);
         EXPECT_DOUBLE_EQ(c.infCTeNorm().aereo().tarifa().vTar, 1.25);
         EXPECT_EQ(c.infCTeNorm().aereo().natCarga().cinfManu().Count(), 2);
         EXPECT_DOUBLE_EQ(c.infCTeNorm().duto().vTar, 3);
         EXPECT_NE(c.infCTeNorm().duto().dIni, 0);
       }},
      {"aquaviario com balsas e ferroviario com vagoes",
       "[aquav]\nxNavio=Navio\n[balsa001]\nxBalsa=B1\n[ferrov]\ntpTraf=0\n[ferroEnv001]\nCNPJ=1\n"
       "cMun=3550308\n[detVag001]\nnVag=12\ncap=1,5\n",
       [](const fiscal::TCTe& c) {
         // nBooking and fluxo are not in the form and come out as the text "0", not as empty
         // strings.
         EXPECT_EQ(c.infCTeNorm().aquav().nBooking, "0");
         EXPECT_EQ(c.infCTeNorm().aquav().balsa().Count(), 1);
         EXPECT_EQ(c.infCTeNorm().ferrov().fluxo, "0");
         ASSERT_EQ(c.infCTeNorm().ferrov().ferroEnv().Count(), 1);
         EXPECT_EQ(c.infCTeNorm().ferrov().ferroEnv()[0].enderFerro().cMun, 3550308);
         ASSERT_EQ(c.infCTeNorm().ferrov().detVag().Count(), 1);
         EXPECT_EQ(c.infCTeNorm().ferrov().detVag()[0].nVag, 12);
       }},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nome);
    ComIni t;
    caso.verificar(t.Ler(caso.ini).CTe());
  }
}

// TipoData and TipoHora pick which date and hour group is filled. dProg and hIni are in the form
// but belong to kinds not chosen, so both stay 0. An hour is a fraction of a day: 14:30 is 14.5 /
// 24.
TEST(ConhecimentoIni, EntregaSegueOsTiposDeDataEHora) {
  ComIni t;
  const std::string ini =
      "[compl]\nTipoData=" + fiscal::TipoDataPeriodoParaCodigo(fiscal::tdNoPeriodo) +
      "\ndIni=05/03/2018\ndFim=06/03/2018\ndProg=01/01/2018\nTipoHora=" +
      fiscal::TipoHorarioIntervaloParaCodigo(fiscal::thNoHorario) + "\nhProg=14:30\nhIni=10:00\n";
  const fiscal::TEntrega& e = t.Ler(ini).CTe().Compl().Entrega();
  EXPECT_EQ(e.TipoData, fiscal::tdNoPeriodo);
  EXPECT_NE(e.noPeriodo().dIni, 0);
  EXPECT_LT(e.noPeriodo().dIni, e.noPeriodo().dFim);
  EXPECT_EQ(e.comData().dProg, 0);
  EXPECT_DOUBLE_EQ(e.comHora().hProg, 14.5 / 24);
  EXPECT_EQ(e.noInter().hIni, 0);
}

// The configuration and the form influence each other. Without mod the document takes the
// configured model, moCTeOS giving 67; with mod=67 the form prevails and changes the configuration
// from moCTe to moCTeOS.
TEST(ConhecimentoIni, ModeloEVersaoSeguemOFormulario) {
  struct {
    const char* ini;
    fiscal::TModeloCTe configurado;
    int modelo;
    fiscal::TModeloCTe modeloDF;
  } casos[] = {
      {"[ide]\nnCT=1\n", fiscal::moCTeOS, 67, fiscal::moCTeOS},
      {"[ide]\nnCT=1\n", fiscal::moCTe, 57, fiscal::moCTe},
      {"[ide]\nmod=67\n", fiscal::moCTe, 67, fiscal::moCTeOS},
  };
  for (const auto& caso : casos) {
    ComIni t;
    t.Conf().Geral().SetModeloDF(caso.configurado);
    EXPECT_EQ(t.Ler(caso.ini).CTe().ide().modelo, caso.modelo) << caso.ini;
    EXPECT_EQ(t.Conf().Geral().ModeloDF(), caso.modeloDF) << caso.ini;
  }

  // The version works the same way, with one more outcome: "abc" reads as 0, which names no
  // version, and the configuration goes to ve200. A form without versao takes the configured 3.00.
  struct {
    const char* ini;
    fiscal::TVersaoCTe configurada;
    double versao;
    fiscal::TVersaoCTe versaoDF;
  } versoes[] = {
      {"[infCTe]\nversao=3.00\n", fiscal::ve200, 3.0, fiscal::ve300},
      {"[infCTe]\nversao=abc\n", fiscal::ve300, 0, fiscal::ve200},
      {"[x]\n", fiscal::ve300, 3.0, fiscal::ve300},
  };
  for (const auto& caso : versoes) {
    ComIni t;
    t.Conf().Geral().SetVersaoDF(caso.configurada);
    EXPECT_DOUBLE_EQ(t.Ler(caso.ini).CTe().infCTe().versao, caso.versao) << caso.ini;
    EXPECT_EQ(t.Conf().Geral().VersaoDF(), caso.versaoDF) << caso.ini;
  }
}

// The C library's numbers written with a decimal comma for a scope, as under a Brazilian
// desktop, whose toolkit sets the process's locale from the environment at start-up: the
// locale is compiled into a private folder from the system's definitions. Empty when they are
// not installed.
class ScopedCommaLocale {
 public:
  // Records both LOCPATH and the numeric locale before anything can fail, because the destructor
  // restores them on each path, including the early return. The name is copied into a string since
  // a later setlocale may overwrite the one it returned.
  ScopedCommaLocale() {
    if (const char* old = std::getenv("LOCPATH")) oldPath_ = old;
    oldNumeric_ = std::setlocale(LC_NUMERIC, nullptr);
    const std::string command =
        "localedef -i pt_BR -f UTF-8 '" + dir_.File("pt_BR.UTF-8") + "' >/dev/null 2>&1";
    // A failed localedef leaves the environment and locale untouched and active_ false, which the
    // test turns into a skip.
    if (std::system(command.c_str()) != 0) return;
    // The C library looks for compiled locales under LOCPATH, so it must point at the private
    // folder before setlocale asks for pt_BR.UTF-8.
    setenv("LOCPATH", dir_.Path().c_str(), 1);
    active_ = std::setlocale(LC_NUMERIC, "pt_BR.UTF-8") != nullptr;
  }
  // Runs on a skip or a failed assertion too, so the comma does not reach later tests of the same
  // process. The scratch folder is a member and is removed after this body, when LOCPATH has
  // already been put back.
  ~ScopedCommaLocale() {
    std::setlocale(LC_NUMERIC, oldNumeric_.c_str());
    if (oldPath_)
      setenv("LOCPATH", oldPath_->c_str(), 1);
    else
      unsetenv("LOCPATH");
  }
  // The locale and the environment belong to the whole process; a copy would restore them a second
  // time, at the wrong moment.
  ScopedCommaLocale(const ScopedCommaLocale&) = delete;
  ScopedCommaLocale& operator=(const ScopedCommaLocale&) = delete;
  bool Active() const { return active_; }

 private:
  testsupport::ScratchDir dir_;
  // Empty means LOCPATH was not set, which is not the same as set to an empty text: the first is
  // undone with unsetenv, the second with setenv.
  std::optional<std::string> oldPath_;
  std::string oldNumeric_;
  bool active_ = false;
};

// The layout version read from a form does not depend on the locale the program runs under: a
// decimal comma made "3.00" the unknown version "3,00", and the configuration fell back to 2.00.
TEST(ConhecimentoIni, VersaoIndependeDoLocaleDoProcesso) {
  ScopedCommaLocale comma;
  if (!comma.Active()) GTEST_SKIP() << "the pt_BR locale definition is not installed";
  char escrito[16];
  std::snprintf(escrito, sizeof escrito, "%.2f", 3.0);
  ASSERT_STREQ(escrito, "3,00");  // the locale is in force
  for (const char* ini : {"[infCTe]\nversao=3.00\n", "[infCTe]\nversao=3,00\n"}) {
    ComIni t;
    // Starts from the other version, so that ve300 at the end can have come from the form alone.
    t.Conf().Geral().SetVersaoDF(fiscal::ve200);
    EXPECT_DOUBLE_EQ(t.Ler(ini).CTe().infCTe().versao, 3.0) << ini;
    EXPECT_EQ(t.Conf().Geral().VersaoDF(), fiscal::ve300) << ini;
  }
}

// Amounts as other systems write them: either mark alone is the decimal one; with both, the
// last is and the others group the whole part by three; one mark written more than once groups
// a number without decimals ("1.234.567" read as 0). A text that is still no number reads as 0,
// as before.
TEST(ConhecimentoIni, ValoresComSeparadorDeMilhares) {
  // The zero rows break the grouping in different ways: "1.23,4" has a group of two digits,
  // "1234.567,8" a first group of four, ".123,4" no first group, and "1,234,56" ends in a group of
  // two. "1.234" has a single mark, which is the decimal one, so it is not one thousand.
  const struct {
    const char* texto;
    double valor;
  } casos[] = {
      {"1234.56", 1234.56},
      {"1234,56", 1234.56},
      {"1.234,56", 1234.56},
      {"1,234.56", 1234.56},
      {"1.234.567,8912", 1234567.8912},
      {" 12.345,6 ", 12345.6},
      {"-1.234,5", -1234.5},
      {"1.234", 1.234},
      {"1.234.567", 1234567},
      {"1,234,567", 1234567},
      {"-12.345.678", -12345678},
      {"1.234.56", 0},
      {"1.23.456", 0},
      {"1234.567.890", 0},
      {"1.23,4", 0},
      {"1.2345,6", 0},
      {"1234.567,8", 0},
      {".123,4", 0},
      {"1,234,56", 0},
      {"abc", 0},
  };
  for (const auto& c : casos) {
    ComIni t;
    // The same text goes into a total and a tax base, two fields of different groups, so both must
    // use the same conversion.
    const fiscal::TCTe& cte = t.Ler(std::string("[vPrest]\nvTPrest=") + c.texto +
                                    "\n[ICMS00]\nCST=00\nvBC=" + c.texto + "\npICMS=12\nvICMS=1\n")
                                  .CTe();
    EXPECT_DOUBLE_EQ(cte.vPrest().vTPrest, c.valor) << c.texto;
    EXPECT_DOUBLE_EQ(cte.imp().ICMS().ICMS00().vBC, c.valor) << c.texto;
  }
}

// A CEP as other systems write it, with its dash, dots or a blank, is the CEP's number: read as a
// bare integer it was no number, and every address of the form went without its CEP. A text
// that is no CEP even so reads as none, as before.
TEST(ConhecimentoIni, CEPComPontuacao) {
  // The field is an integer, so a leading zero is not kept: " 01310 100 " and "01310100" are both
  // 1310100. In "CEP 13010" the letters make the text no CEP, and it gives 0.
  const struct {
    const char* texto;
    int cep;
  } casos[] = {
      {"13010-100", 13010100}, {"13.010-100", 13010100}, {" 01310 100 ", 1310100},
      {"01310100", 1310100},   {"CEP 13010", 0},         {"", 0},
  };
  for (const auto& caso : casos) {
    // These keys open the guarded groups: toma needs its CNPJCPF and the sender's address its
    // ferrov and ferroEnv sections. The loop below adds sections with the same names again, so the
    // test also relies on the reader joining the keys of repeated sections.
    std::string ini =
        "[infCTe]\nversao=3.00\n[ide]\ntpAmb=1\n[toma4]\nxNome=Outro\n"
        "[toma]\nCNPJCPF=11222333000181\n[ferrov]\ntpTraf=0\n"
        "[ferroEnv001]\nCNPJ=11222333000181\n";
    for (const char* secao :
         {"emit", "rem", "Exped", "Receb", "Dest", "toma4", "toma", "ferroEnv001"})
      ini += std::string("[") + secao + "]\nxNome=Parte\nCEP=" + caso.texto + "\n";
    ComIni t;
    const Conhecimento& c = t.Ler(ini);
    const fiscal::TCTe& cte = c.CTe();
    ASSERT_EQ(cte.infCTeNorm().ferrov().ferroEnv().Count(), 1);
    const struct {
      const char* parte;
      int cep;
    } lidos[] = {
        {"emit", cte.emit().enderEmit().CEP},
        {"rem", cte.rem().enderReme().CEP},
        {"Exped", cte.exped().enderExped().CEP},
        {"Receb", cte.receb().enderReceb().CEP},
        {"Dest", cte.dest().enderDest().CEP},
        {"toma4", cte.ide().toma4().enderToma().CEP},
        {"toma", cte.toma().enderToma().CEP},
        {"ferroEnv001", cte.infCTeNorm().ferrov().ferroEnv()[0].enderFerro().CEP},
    };
    for (const auto& l : lidos) EXPECT_EQ(l.cep, caso.cep) << l.parte << ": " << caso.texto;
    // A CEP of 0 has no digits to look for and is passed over. For the others the XML must restore
    // eight digits, 1310100 becoming 01310100. The empty xMun precedes it because the form gives
    // no city.
    if (caso.cep != 0)
      EXPECT_NE(
          c.XMLOriginal().find("<xMun/><CEP>" + fiscal::InteiroComZeros(caso.cep, 8) + "</CEP>"),
          std::string::npos)
          << caso.texto;
  }
}

// A substitute CT-e whose taker does not pay ICMS carries the annulment CT-e's key in the group
// its layout keeps it in: in layout 3.00 the key read went only where layout 2.00 keeps it, so
// the document was written with an empty tomaICMS/refCte in its place and the key was lost.
TEST(ConhecimentoIni, SubstitutoDeTomadorNaoContribuinteLevaAChaveDaAnulacao) {
  const std::string substituido = "35180411222333000181570010000000771112233443";
  const std::string anulacao = "41180311222333000181570010000000781223344554";
  const struct {
    const char* versao;
    std::string grupo;
  } casos[] = {
      {"3.00", "<refCteAnu>" + anulacao + "</refCteAnu></infCteSub>"},
      {"2.00", "<tomaNaoICMS><refCteAnu>" + anulacao + "</refCteAnu></tomaNaoICMS>"},
  };
  for (const auto& caso : casos) {
    ComIni t;
    const std::string xml = t.Ler(std::string("[infCTe]\nversao=") + caso.versao +
                                  "\n[ide]\ntpCTe=3\n[infCteSub]\nchCte=" + substituido +
                                  "\nrefCteAnu=" + anulacao + "\n")
                                .XMLOriginal();
    // The searched text is unbroken from the opening of infCteSub through the key, so an empty
    // element written in between would make the search fail.
    EXPECT_NE(xml.find("<infCteSub><chCte>" + substituido + "</chCte>" + caso.grupo),
              std::string::npos)
        << caso.versao << ": " << xml;
    EXPECT_EQ(xml.find("<tomaICMS>"), std::string::npos) << caso.versao;
  }
}

// A previous electronic document carries its key in the element of the form's layout: in layout
// 2.00 the key read went only where later layouts keep it, and the document was written with an
// empty key in its place.
TEST(ConhecimentoIni, DocumentoAnteriorEletronicoLevaAChaveNoLeiauteDoFormulario) {
  const std::string chave = "35180411222333000181570010000000771112233443";
  const struct {
    const char* versao;
    const char* elemento;
  } casos[] = {{"3.00", "chCTe"}, {"2.00", "chave"}};
  for (const auto& caso : casos) {
    ComIni t;
    const std::string xml = t.Ler(std::string("[infCTe]\nversao=") + caso.versao +
                                  "\n[docAnt001]\nCNPJCPF=11222333000181\nxNome=Emitente"
                                  "\n[idDocAnt001001]\nchCTe=" +
                                  chave + "\n")
                                .XMLOriginal();
    const std::string elemento = caso.elemento;
    // The search joins the opening tag, the key and the closing tag of idDocAntEle, so a second
    // element with the other layout's name beside it would also fail.
    EXPECT_NE(
        xml.find("<idDocAntEle><" + elemento + ">" + chave + "</" + elemento + "></idDocAntEle>"),
        std::string::npos)
        << caso.versao << ": " << xml;
  }
}

// A code of two digits written as a number without its leading zero, as forms that write integers
// give it, is that code: it took the first value of its table without a word, so kilograms went
// out as cubic metres, a waterway CT-e as a road one, a producer's invoice as model 01.
TEST(ConhecimentoIni, CodigosDeDoisDigitosSemOZeroAEsquerda) {
  // Builds one form in two spellings: c("3") is "03" when zero is true and "3" when it is false.
  // The rest of the text is identical, so both passes must meet the same expectations.
  const auto formulario = [](bool zero) {
    const auto c = [zero](const char* digito) { return std::string(zero ? "0" : "") + digito; };
    return "[ide]\nmodal=" + c("3") + "\n[infNF001]\nmod=" + c("4") +
           "\n[infQ001]\ncUnid=" + c("1") +
           "\ntpMed=PESO\nqCarga=10\n"
           "[docAnt001]\nxNome=Emitente\n[idDocAnt001001]\nnDoc=5\ntpDoc=" +
           c("7") + "\n[Rodo]\nRNTRC=12345678\n[veic001]\nRENAVAM=123456789\ntpRod=" + c("3") +
           "\ntpCar=" + c("2") + "\n[aereo]\nCL=M\ncInfManu001=" + c("5") + "\n";
  };
  for (const bool zero : {true, false}) {
    SCOPED_TRACE(zero ? "com zero" : "sem zero");
    ComIni t;
    const fiscal::TCTe& c = t.Ler(formulario(zero)).CTe();
    const fiscal::TInfCTeNorm& n = c.infCTeNorm();
    EXPECT_EQ(c.ide().modal, fiscal::mdAquaviario);
    // The count is asserted before each [0], so a group that was not read fails here instead of
    // being indexed while empty.
    ASSERT_EQ(n.infDoc().infNF().Count(), 1);
    EXPECT_EQ(n.infDoc().infNF()[0].modelo, fiscal::moNFProdutor);
    ASSERT_EQ(n.infCarga().infQ().Count(), 1);
    EXPECT_EQ(n.infCarga().infQ()[0].cUnid, fiscal::uKG);
    ASSERT_EQ(n.docAnt().emiDocAnt().Count(), 1);
    ASSERT_EQ(n.docAnt().emiDocAnt()[0].idDocAnt().Count(), 1);
    ASSERT_EQ(n.docAnt().emiDocAnt()[0].idDocAnt()[0].idDocAntPap().Count(), 1);
    EXPECT_EQ(n.docAnt().emiDocAnt()[0].idDocAnt()[0].idDocAntPap()[0].tpDoc, fiscal::daATRE);
    ASSERT_EQ(n.rodo().veic().Count(), 1);
    EXPECT_EQ(n.rodo().veic()[0].tpRod, fiscal::trCavaloMecanico);
    EXPECT_EQ(n.rodo().veic()[0].tpCar, fiscal::tcFechada);
    ASSERT_EQ(n.aereo().natCarga().cinfManu().Count(), 1);
    EXPECT_EQ(n.aereo().natCarga().cinfManu()[0].nInfManu, fiscal::imAPQI);
  }
}

// An amount too large to scale by the four decimals kept its place as infinity, which the
// document was written with as 0.00: a form of absurd values went out as one of zero values.
// It is kept as read, and the document shows it (where the layout's check refuses it).
TEST(ConhecimentoIni, ValoresGrandesDemaisParaArredondarFicamComoLidos) {
  // Rounding to four decimals multiplies by 10000: 1e305 would become 1e309, above the largest
  // double, about 1.798e308. Each of the three values passes that limit. The second also shows a
  // decimal comma and a capital E being accepted.
  const struct {
    const char* texto;
    double valor;
  } casos[] = {{"1e305", 1e305},
               {"-1,5E+306", -1.5e306},
               {"1.7976931348623157e308", 1.7976931348623157e308}};
  for (const auto& caso : casos) {
    ComIni t;
    const Conhecimento& c = t.Ler(std::string("[vPrest]\nvTPrest=") + caso.texto +
                                  "\n[Comp001]\nxNome=FRETE\nvComp=" + caso.texto + "\n");
    EXPECT_DOUBLE_EQ(c.CTe().vPrest().vTPrest, caso.valor) << caso.texto;
    ASSERT_EQ(c.CTe().vPrest().Comp().Count(), 1) << caso.texto;
    EXPECT_DOUBLE_EQ(c.CTe().vPrest().Comp()[0].vComp, caso.valor) << caso.texto;
    // This rules out the zero text and leaves open which digits are written for so large a value.
    EXPECT_EQ(c.XMLOriginal().find("<vTPrest>0.00<"), std::string::npos) << caso.texto;
    EXPECT_EQ(c.XMLOriginal().find("<vComp>0.00<"), std::string::npos) << caso.texto;
  }
}

// The value nCT=9 comes before the bad one in each form, so a half-filled document would show up
// as a second item or as a 9 in the first. The bad values are an impossible time, 25:61, a text
// that is no time, and a wagon number A1, which is refused, whereas an unreadable serie takes its
// default.
TEST(ConhecimentoIni, LeituraQueFalhaDeixaAColecaoComoEstava) {
  const std::string hora = fiscal::TipoHorarioIntervaloParaCodigo(fiscal::thNoHorario);
  const std::string falhas[] = {
      "[ide]\nnCT=9\n[compl]\nTipoHora=" + hora + "\nhProg=25:61\n",
      "[ide]\nnCT=9\n[compl]\nTipoHora=" +
          fiscal::TipoHorarioIntervaloParaCodigo(fiscal::thNoIntervalo) + "\nhIni=x\n",
      "[ide]\nnCT=9\n[ferrov]\ntpTraf=0\n[detVag001]\nnVag=A1\n",
  };
  for (const std::string& ini : falhas) {
    ComIni t;
    t.Ler("[ide]\nnCT=1\n");
    // Called directly because Ler expects the load to succeed.
    EXPECT_THROW(t.cte->Conhecimentos().LoadFromIni(ini), rtl::EConvertError) << ini;
    ASSERT_EQ(t.cte->Conhecimentos().Count(), 1);
    EXPECT_EQ(t.cte->Conhecimentos().Items(0).CTe().ide().nCT, 1);
  }
}

// The argument can be a file's path or the form's text, and each load adds a document, hence the
// count of 2 at the end.
TEST(ConhecimentoIni, LeDeArquivoOuDeTextoComEscapes) {
  ComIni t;
  const std::string arquivo = t.pasta.File("cte.ini");
  std::ofstream(arquivo) << "[ide]\nnCT=42\n[emit]\nxNome=Transportes\n";
  const fiscal::TCTe& c = t.Ler(arquivo).CTe();
  EXPECT_EQ(c.ide().nCT, 42);
  EXPECT_EQ(c.emit().xNome, "Transportes");

  // The doubled backslashes put the characters \x0A themselves into the text, and the reader must
  // turn them into line breaks. \xC3\xA3 gives two bytes, one character in UTF-8, which must
  // arrive unchanged.
  const fiscal::TCTe& d = t.Ler("[ide]\\x0AnCT=7\\x0A[emit]\\x0AxNome=S\\xC3\\xA3o").CTe();
  EXPECT_EQ(d.ide().nCT, 7);
  EXPECT_EQ(d.emit().xNome, "S\xC3\xA3o");
  EXPECT_EQ(t.cte->Conhecimentos().Count(), 2);
}

// A large form as a consolidated load makes it: 999 electronic notes, each with twelve vehicles
// of twelve seals, some 150,000 numbered sections. Every section was found by comparing its name
// with the names of all the sections before it, so reading such a form held the program for
// most of an hour, past this test's time limit.
TEST(ConhecimentoIniGrande, MilNotasComUnidadesELacres) {
  // 999 is the last index that fits three digits. The form has 999 notes, 11,988 vehicles and
  // 143,856 seals, 156,843 numbered sections in all.
  constexpr int kNotas = 999;
  constexpr int kUnidades = 12;
  constexpr int kLacres = 12;
  std::string ini = "[ide]\nnCT=1\n";
  for (int i = 1; i <= kNotas; ++i) {
    const std::string pi = Indice(i);
    // Adding i to 100000000 keeps nine digits from the first note to the last, so the keys differ
    // but have equal length.
    ini += "[infNFe" + pi + "]\nchave=3518030000000000000055001" + std::string(10, '0') +
           std::to_string(100000000 + i) + "\n";
    for (int j = 1; j <= kUnidades; ++j) {
      const std::string pj = pi + Indice(j);
      ini += "[infUnidTransp" + pj + "]\ntpUnidTransp=1\nidUnidTransp=V" + std::to_string(j) + "\n";
      for (int k = 1; k <= kLacres; ++k)
        ini += "[lacUnidTransp" + pj + Indice(k) + "]\nnLacre=L" + std::to_string(k) + "\n";
    }
  }
  ComIni t;
  const fiscal::TInfDoc& d = t.Ler(ini).CTe().infCTeNorm().infDoc();
  // Checking the count and the last item at each level is enough to show that the chain was read
  // through, because a section not found ends its list early.
  ASSERT_EQ(d.infNFe().Count(), kNotas);
  const auto& ultima = d.infNFe()[kNotas - 1];
  ASSERT_EQ(ultima.infUnidTransp().Count(), kUnidades);
  EXPECT_EQ(ultima.infUnidTransp()[kUnidades - 1].idUnidTransp, "V12");
  ASSERT_EQ(ultima.infUnidTransp()[kUnidades - 1].lacUnidTransp().Count(), kLacres);
  EXPECT_EQ(ultima.infUnidTransp()[kUnidades - 1].lacUnidTransp()[kLacres - 1].nLacre, "L12");
}

}  // namespace
}  // namespace cte
