// Reading what the writer wrote and writing it again. A document whose values the layout carries
// whole comes back byte for byte; any document, the reader's fixtures and the writer's golden
// fragments included, reaches a fixed point after one read-and-rewrite.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fiscal/CTeR.h"
#include "fiscal/CTeW.h"
#include "tests/fiscal/CTeWExemplos.h"
#include "tests/fiscal/CTeWTestSupport.h"
#include "tests/fiscal/TestFiles.h"

namespace fiscal {
namespace {

using test::Dia;

// Turns a model into text by way of a writer made for this one call. GerarXml leaves its result in
// the generator, so the text is fetched from there afterwards, and IdentarXML has to be set before
// the call to have any effect on it.
std::string Escrever(TCTe& cte, bool identar) {
  TCTeW escritor(cte);
  escritor.Gerador().Opcoes().IdentarXML = identar;
  escritor.GerarXml();
  return escritor.Gerador().ArquivoFormatoXML;
}

// One full pass: text to model to text. The model starts empty, so whatever the second text holds
// came through the reader, and a value the reader drops shows as a difference when the caller
// compares.
std::string Reescrever(const std::string& xml, bool identar) {
  TCTe cte;
  TCTeR leitor(cte);
  leitor.Leitor().Arquivo = xml;
  leitor.LerXml();
  return Escrever(cte, identar);
}

// Where two documents part, with some text around, rather than both whole.
void ExpectIgual(const std::string& obtido, const std::string& esperado, const std::string& nome) {
  if (obtido == esperado) return;
  // Stops at the first differing byte or at the end of the shorter text. When one document is only
  // the beginning of the other, p ends up as the shorter one's length.
  size_t p = 0;
  while (p < obtido.size() && p < esperado.size() && obtido[p] == esperado[p]) ++p;
  // Starts up to 150 bytes before the difference; at p = 400 the excerpt covers bytes 250 to 549.
  // The test on p keeps the unsigned subtraction from wrapping when the difference lies near the
  // start. As de is at most p, both substr calls below stay within their strings.
  const size_t de = p > 150 ? p - 150 : 0;
  // A non-fatal failure, so the loops that call this go on to the remaining cases and report each
  // one that differs.
  ADD_FAILURE() << nome << ": documents differ at byte " << p << "\n  expected: ..."
                << esperado.substr(de, 300) << "\n  obtained: ..." << obtido.substr(de, 300);
}

// Changes on the writer's complete bases: every modal, the other kinds of CT-e, a signed and
// processed document. Values are those the layout carries whole (two decimals for money, plain
// texts), so each document must come back unchanged.
void Aereo3(TCTe& cte) {
  // The base is a road document, so the modal has to change together with the group filled below.
  // The aereo3 case then looks for infTotAP in the output to show that the change took.
  cte.ide().modal = mdAereo;
  TAereo& a = cte.infCTeNorm().aereo();
  a.nMinu = 123456789;
  a.nOCA = "12345678901";
  a.dPrevAereo = Dia(2018, 5, 6);
  a.tarifa().CL = "G";
  a.tarifa().cTar = "77";
  a.tarifa().vTar = 950.4;
  a.natCarga().xDime = "100X50X40";
  a.natCarga().cinfManu().Add().nInfManu = imCEEAV;
  a.natCarga().cinfManu().Add().nInfManu = imPI967;
  TPeriCollectionItem& peri = cte.infCTeNorm().peri().Add();
  peri.nONU = "1203";
  peri.qTotEmb = "2 BOMBONAS";
  peri.qTotProd = "20 L";
  peri.uniAP = umLitros;
}

// Used on the 2.00 base only. Its peri entry fills xNomeAE, xClaRisco, grEmb, qVolTipo and
// pontoFulgor, which Aereo3 leaves unset, so the two cases exercise different fields of the same
// item.
void Aereo200(TCTe& cte) {
  cte.ide().modal = mdAereo;
  TAereo& a = cte.infCTeNorm().aereo();
  a.nMinu = 987654321;
  a.dPrevAereo = Dia(2012, 6, 21);
  a.xLAgEmi = "AGENTE SP";
  a.IdT = "TOMA-1";
  a.tarifa().CL = "M";
  a.tarifa().vTar = 80;
  a.natCarga().xDime = "10X10X10";
  a.natCarga().cinfManu().Add().nInfManu = imAAGA;
  a.natCarga().cinfManu().Add().nInfManu = imOUTRO;
  a.natCarga().cIMP = "PER";
  TPeriCollectionItem& peri = cte.infCTeNorm().peri().Add();
  peri.nONU = "1203";
  peri.xNomeAE = "GASOLINA";
  peri.xClaRisco = "3";
  peri.grEmb = "II";
  peri.qTotProd = "20 L";
  peri.qVolTipo = "1 BOMBONA";
  peri.pontoFulgor = "-43";
}

void Aquav(TCTe& cte) {
  cte.ide().modal = mdAquaviario;
  TAquav& a = cte.infCTeNorm().aquav();
  a.vPrest = 9000;
  a.vAFRMM = 2250;
  a.xNavio = "NAVIO EXEMPLO";
  a.balsa().Add().xBalsa = "BALSA 1";
  a.balsa().Add().xBalsa = "BALSA 2";
  a.nViag = "V2018";
  a.direc = drSul;
  a.irin = "IRIN77";
  a.tpNav = tnCabotagem;
  // Runs on bases of both layouts. The booking, control and port fields are filled only below
  // version 3.00, and prtTrans is what the aquav200 case looks for. The version comes from the
  // base, which must therefore be filled first.
  if (cte.infCTe().versao < 3) {
    a.nBooking = "BK1";
    a.nCtrl = "CT1";
    a.prtEmb = "SANTOS";
    a.prtTrans = "RIO GRANDE";
    a.prtDest = "MANAUS";
  }
  TdetContCollectionItem& cont = a.detCont().Add();
  cont.nCont = "MSCU1234567";
  cont.Lacre().Add().nLacre = "S-1";
  cont.Lacre().Add().nLacre = "S-2";
  TInfNFAquavCollectionItem& nf = cont.infDoc().infNF().Add();
  nf.serie = "1";
  nf.nDoc = "555";
  nf.unidRat = 0.5;
  TInfNFeAquavCollectionItem& nfe = cont.infDoc().infNFe().Add();
  nfe.chave = test::kChaveNFe2;
  nfe.unidRat = 1.25;
  // A second container with a number and nothing else, so that empty seal and document lists next
  // to filled ones have to come back as well.
  a.detCont().Add().nCont = "MSCU7654321";
}

void Ferrov(TCTe& cte) {
  cte.ide().modal = mdFerroviario;
  TFerrov& f = cte.infCTeNorm().ferrov();
  f.tpTraf = ttMutuo;
  f.trafMut().respFat = tmDestino;
  f.trafMut().ferrEmi = tmOrigem;
  f.fluxo = "FLX-09";
  f.idTrem = "T77";
  f.vFrete = 30000;
  TFerroEnvCollectionItem& env = f.ferroEnv().Add();
  env.CNPJ = test::kCnpjOutro;
  env.cInt = "F2";
  env.IE = "333444555666";
  env.xNome = "FERROVIA PARCEIRA SA";
  env.enderFerro().xLgr = "RUA DOS TRILHOS";
  // Held as text, so the leading zero has to survive; the CEP and the municipality code below are
  // numbers.
  env.enderFerro().nro = "050";
  env.enderFerro().xBairro = "CARLOS PRATES";
  env.enderFerro().cMun = 3106200;
  env.enderFerro().xMun = "BELO HORIZONTE";
  env.enderFerro().CEP = 30710000;
  env.enderFerro().UF = "MG";
  TDetVagCollectionItem& vag = f.detVag().Add();
  vag.nVag = 12345678;
  vag.cap = 80;
  vag.tpVag = "GDT";
  vag.pesoR = 75.5;
  vag.pesoBC = 76;
}

void Duto(TCTe& cte) {
  cte.ide().modal = mdDutoviario;
  // Four decimals are as many as survive: the value is written with six, as 12.123400, and held to
  // four when read back. A fifth significant decimal here would break the byte comparison.
  cte.infCTeNorm().duto().vTar = 12.1234;
  cte.infCTeNorm().duto().dIni = Dia(2018, 5, 1);
  cte.infCTeNorm().duto().dFim = Dia(2018, 5, 31);
}

void Multimodal(TCTe& cte) {
  cte.ide().modal = mdMultimodal;
  // The service type changes along with the modal; the other modal changes leave tpServ as the
  // base set it.
  cte.ide().tpServ = tsMultimodal;
  cte.infCTeNorm().multimodal().COTM = "COTM-1";
  cte.infCTeNorm().multimodal().indNegociavel = inNegociavel;
}

void Rodo200ComLotacao(TCTe& cte) {
  TRodo& rodo = cte.infCTeNorm().rodo();
  rodo.lota = ltSim;
  rodo.CIOT = "123456789012";
  TValePedCollectionItem& vale = rodo.valePed().Add();
  vale.CNPJForn = test::kCnpjOutro;
  vale.nCompra = "VP-77";
  vale.CNPJPg = test::kCnpjEmit;
  vale.vValePed = 35.4;
  TVeicCollectionItem& veic = rodo.veic().Add();
  veic.cInt = "V1";
  veic.RENAVAM = "123456789";
  veic.placa = "CAR1010";
  veic.tara = 8000;
  veic.capKG = 15000;
  veic.capM3 = 60;
  veic.tpProp = tpTerceiro;
  veic.tpVeic = tvReboque;
  veic.tpRod = trCavaloMecanico;
  veic.tpCar = tcFechada;
  veic.UF = "SP";
  // The field takes either kind of number. This one is a CPF, while Substituto puts a CNPJ in the
  // field of the same name in refNF, so between them both forms are read back.
  veic.Prop().CNPJCPF = test::kCpfExped;
  veic.Prop().RNTRC = "00998877";
  veic.Prop().xNome = "CAMINHONEIRO AUTONOMO";
  veic.Prop().IE = "ISENTO";
  veic.Prop().UF = "MG";
  veic.Prop().tpProp = tpTACIndependente;
  rodo.lacRodo().Add().nLacre = "LR-1";
  TMotoCollectionItem& moto = rodo.moto().Add();
  moto.xNome = "JOSE MOTORISTA";
  moto.CPF = "11122233396";
  TSegCollectionItem& seg = cte.infCTeNorm().seg().Add();
  seg.respSeg = rsRemetente;
  seg.xSeg = "SEGURADORA";
  seg.nApol = "AP-9";
  seg.nAver = "AV-1";
  seg.vCarga = 12000;
}

// Shared by the 3.00, 2.00 and OS bases, each with its own marker in kCasos: indAlteraToma for
// 3.00, refNF for 2.00 and infCteSub for OS.
void Substituto(TCTe& cte) {
  cte.ide().tpCTe = tcSubstituto;
  TInfCteSub& sub = cte.infCTeNorm().infCteSub();
  sub.chCte = test::kChaveCTe3;
  TRefNF& ref = sub.tomaICMS().refNF();
  ref.CNPJCPF = test::kCnpjOutro;
  // The model is text and keeps its leading zero, unlike serie, subserie and nro, which are
  // numbers.
  ref.modelo = "01";
  ref.serie = 3;
  ref.subserie = 1;
  ref.nro = 4455;
  ref.valor = 4800;
  ref.dEmi = Dia(2018, 4, 30);
  sub.indAlteraToma = tiSim;
}

void SubstitutoAnulado(TCTe& cte) {
  cte.ide().tpCTe = tcSubstituto;
  cte.infCTeNorm().infCteSub().chCte = test::kChaveCTe3;
  // The place of the annulment key depends on the layout: inside tomaNaoICMS below 3.00, directly
  // under infCteSub from 3.00 on. Filling the wrong one would leave the marker of the case out of
  // the output.
  if (cte.infCTe().versao < 3)
    cte.infCTeNorm().infCteSub().tomaNaoICMS().refCteAnu = test::kChaveCTe2;
  else
    cte.infCTeNorm().infCteSub().refCteAnu = test::kChaveCTe2;
}

void Complemento(TCTe& cte) {
  cte.ide().tpCTe = tcComplemento;
  cte.infCteComp().chave = test::kChaveCTe3;
}

void Anulacao(TCTe& cte) {
  cte.ide().tpCTe = tcAnulacao;
  cte.infCteAnu().chCTe = test::kChaveCTe3;
  cte.infCteAnu().dEmi = Dia(2018, 5, 1);
}

void OutroTomadorEContingencia(TCTe& cte) {
  TToma4& t = cte.ide().toma4();
  t.toma = tmOutros;
  t.CNPJCPF = test::kCnpjOutro;
  t.IE = "123456789";
  t.xNome = "OUTRO TOMADOR";
  t.xFant = "OUTRO";
  t.fone = "1144445555";
  test::PreencherEndereco(t.enderToma(), "RUA DO TOMADOR", 3550308, "SAO PAULO", "SP");
  t.email = "outro@example.com";
  // The contingency type goes with its date and reason; Documento pairs teFSDA with dhCont in the
  // same way.
  cte.ide().tpEmis = teFSDA;
  cte.ide().dhCont = Dia(2018, 5, 2) + test::Hora(8, 0);
  cte.ide().xJust = "FALHA NA COMUNICACAO COM A SEFAZ";
  // SituTrib and the CST inside ICMS90 are two separate fields and are kept on the same code. The
  // amounts agree with one another: 1500 reduced by 5 percent is 1425, and 12 percent of that is
  // 171.
  cte.imp().ICMS().SituTrib = cst90;
  cte.imp().ICMS().ICMS90().CST = cst90;
  cte.imp().ICMS().ICMS90().pRedBC = 5;
  cte.imp().ICMS().ICMS90().vBC = 1425;
  cte.imp().ICMS().ICMS90().pICMS = 12;
  cte.imp().ICMS().ICMS90().vICMS = 171;
  cte.imp().ICMS().ICMS90().vCred = 10;
  // Consistent figures again: 2 percent of 1500 is 30. The rates 18 and 12 differ by 6 points,
  // which on 1500 is 90, shared 80 to 20 as 72 and 18.
  cte.imp().ICMSUFFim().vBCUFFim = 1500;
  cte.imp().ICMSUFFim().pFCPUFFim = 2;
  cte.imp().ICMSUFFim().pICMSUFFim = 18;
  cte.imp().ICMSUFFim().pICMSInter = 12;
  cte.imp().ICMSUFFim().pICMSInterPart = 80;
  cte.imp().ICMSUFFim().vFCPUFFim = 30;
  cte.imp().ICMSUFFim().vICMSUFFim = 72;
  cte.imp().ICMSUFFim().vICMSUFIni = 18;
}

// Fills both the document's own signature and the protocol, with the same digest in each. The
// cases look for protCTe on the 3.00 base and for cteOSProc on the OS one.
void AssinadoEProcessado(TCTe& cte) {
  cte.signature().DigestValue = "q1w2e3r4t5y6u7i8o9p0AAAAAAA=";
  cte.signature().SignatureValue = "c2lnbmF0dXJlIHZhbHVl";
  cte.signature().X509Certificate = "Y2VydGlmaWNhdGU=";
  TProcCTe& p = cte.procCTe();
  p.tpAmb = taProducao;
  p.verAplic = "SP-CTe-2018";
  p.chCTe = "35180511222333000181570010000001231123456780";
  p.dhRecbto = Dia(2018, 5, 2) + test::Hora(10, 16);
  p.nProt = "135180000012345";
  p.digVal = "q1w2e3r4t5y6u7i8o9p0AAAAAAA=";
  p.cStat = 100;
  p.xMotivo = "Autorizado o uso do CT-e";
}

void ObservacoesComReservados(TCTe& cte) {
  // Index 0 must already exist, so the base has to bring at least one entry in each list. The
  // marker proves the reserved characters were escaped on writing; the byte comparison then proves
  // they were decoded exactly once, since text left undecoded would be escaped a second time.
  cte.Compl().ObsCont()[0].xCampo = "Peso \"bruto\" & <liquido>";
  cte.Compl().ObsFisco()[0].xCampo = "a'b";
  cte.Compl().xObs = "A & B < C > D \"E\" 'F'";
}

struct TCasoIda {
  const char* nome;
  test::TBase base;
  // Applied after the base is filled, never before: Aquav and SubstitutoAnulado branch on the
  // layout version the base has set.
  std::function<void(TCTe&)> ajuste;
  const char* marca;  // text the written document must hold, so the change is known to show
};

// The first three cases change nothing and test the bases themselves. Where one change serves
// several bases, the marker is often a group that tells the layouts apart, such as prtTrans for
// aquav200. A new case needs a marker its change brings in, or a change without effect would still
// pass.
const TCasoIda kCasos[] = {
    {"rodo3", test::TBase::Rodo3, [](TCTe&) {}, "<rodo>"},
    {"rodo200", test::TBase::Rodo200, [](TCTe&) {}, "<lota>"},
    {"os3", test::TBase::OS3, [](TCTe&) {}, "<rodoOS>"},
    {"aereo3", test::TBase::Rodo3, Aereo3, "<infTotAP>"},
    {"aereo200", test::TBase::Rodo200, Aereo200, "<cIMP>"},
    {"aquav3", test::TBase::Rodo3, Aquav, "<detCont>"},
    {"aquav200", test::TBase::Rodo200, Aquav, "<prtTrans>"},
    {"ferrov3", test::TBase::Rodo3, Ferrov, "<ferroEnv>"},
    {"ferrov200", test::TBase::Rodo200, Ferrov, "<detVag>"},
    {"duto3", test::TBase::Rodo3, Duto, "<vTar>12.123400</vTar>"},
    {"multimodal3", test::TBase::Rodo3, Multimodal, "<COTM>"},
    {"rodo200_lotacao", test::TBase::Rodo200, Rodo200ComLotacao, "<moto>"},
    {"substituto3", test::TBase::Rodo3, Substituto, "<indAlteraToma>1"},
    {"substituto200", test::TBase::Rodo200, Substituto, "<refNF>"},
    {"substituto3_anulado", test::TBase::Rodo3, SubstitutoAnulado, "<refCteAnu>"},
    {"substituto200_anulado", test::TBase::Rodo200, SubstitutoAnulado, "<tomaNaoICMS>"},
    {"substituto_os", test::TBase::OS3, Substituto, "<infCteSub>"},
    {"complemento3", test::TBase::Rodo3, Complemento, "<chCTe>"},
    {"complemento200", test::TBase::Rodo200, Complemento, "<infCteComp>"},
    {"anulacao3", test::TBase::Rodo3, Anulacao, "<infCteAnu>"},
    {"outro_tomador3", test::TBase::Rodo3, OutroTomadorEContingencia, "<toma4>"},
    {"outro_tomador200", test::TBase::Rodo200, OutroTomadorEContingencia, "<dhCont>"},
    {"processado3", test::TBase::Rodo3, AssinadoEProcessado, "<protCTe"},
    {"processado_os", test::TBase::OS3, AssinadoEProcessado, "<cteOSProc"},
    {"reservados3", test::TBase::Rodo3, ObservacoesComReservados, "&amp; &lt;liquido&gt;"},
};

TEST(CTeRRoundTrip, WrittenDocumentsComeBackByteForByte) {
  test::FusoFixo fuso;
  for (const TCasoIda& caso : kCasos) {
    // Each case runs compact and indented, the second form adding white space between elements
    // that the reader has to pass over without taking it for content.
    for (const bool identar : {false, true}) {
      // A new model for each form. The changes append items with Add, so applying one twice to the
      // same model would double its lists.
      TCTe cte;
      test::PreencherBase(cte, caso.base);
      caso.ajuste(cte);
      const std::string escrito = Escrever(cte, identar);
      EXPECT_NE(escrito.find(caso.marca), std::string::npos) << caso.nome;
      // The rewriting must use the same indentation as the first writing, or the two texts would
      // differ by layout alone.
      ExpectIgual(Reescrever(escrito, identar), escrito,
                  caso.nome + std::string(identar ? " indented" : ""));
    }
  }
}

// What the writer makes of a model the reader filled from any document is what it makes of its
// own output read back.
void ExpectPontoFixo(const std::string& documento, const std::string& nome) {
  // Only the first and second rewritings are compared, never the incoming document. Whatever the
  // first pass drops or reformats goes unnoticed here; what counts is that the second pass changes
  // nothing more.
  const std::string uma = Reescrever(documento, true);
  ExpectIgual(Reescrever(uma, true), uma, nome);
}

TEST(CTeRRoundTrip, ReaderFixturesReachAFixedPointAfterOnePass) {
  test::FusoFixo fuso;
  int lidos = 0;
  // Takes each entry directly in the folder, whatever its extension and in no fixed order, so a
  // file placed there must be a document the reader can read.
  for (const auto& entrada :
       std::filesystem::directory_iterator(std::string(TRELM_TEST_DIR) + "/fixtures/cter")) {
    ExpectPontoFixo(test::ReadBytes(entrada.path()), entrada.path().filename().string());
    ++lidos;
  }
  // A floor rather than an exact count: new fixtures need no change here, but an emptied folder
  // cannot pass by testing nothing.
  EXPECT_GE(lidos, 6);
}

// The writer's golden fixtures: the groups of a document the writer wrote (indented, each cut
// out with its indentation taken off, "absent" notes for groups it left out), then its alerts.
struct TFragmentos {
  std::vector<std::string> tags;  // in the fixture's order; a repeated name stands once, with '*'
  std::string texto;              // everything before the alerts
};

// Lists the top-level groups of a golden fixture by jumping from the start of each to just past
// its end, so elements nested inside are not listed. Documento and TextoDosFragmentos both work
// from this list.
TFragmentos LerFragmentos(const std::string& arquivo) {
  TFragmentos f;
  const std::string tudo = test::ReadBytes(arquivo);
  // Without an alerts section find gives npos, and substr then keeps the whole text.
  f.texto = tudo.substr(0, tudo.find("<!-- alerts -->"));
  for (size_t p = f.texto.find('<'); p != std::string::npos;) {
    std::string tag;
    size_t fim;
    // Any comment before the alerts is taken for an absent note. One that reads "peri: absent"
    // yields the tag peri, the name starting 5 characters in, and the scan resumes after the
    // comment's closing marks.
    if (f.texto.compare(p, 5, "<!-- ") == 0) {
      fim = f.texto.find(": absent -->", p);
      tag = f.texto.substr(p + 5, fim - p - 5);
      fim = f.texto.find("-->", p) + 3;
    } else {
      // A name ends at a space when attributes follow, at a slash when the element is
      // self-closing, and otherwise at the closing bracket.
      const size_t fimNome = f.texto.find_first_of(" >/", p + 1);
      tag = f.texto.substr(p + 1, fimNome - p - 1);
      const std::string elemento = test::Elemento(f.texto.substr(p), tag);
      // With no whole element there is no length to skip by, so the list ends here.
      if (elemento.empty()) break;
      fim = p + elemento.size();
    }
    // Neighbours of one name fold into a single entry: three veic in a row give veic, then veic*,
    // and the third leaves it as it is. Testing both spellings is what lets the third one match.
    // The same name met again after a different group gets an entry of its own.
    if (!f.tags.empty() && (f.tags.back() == tag || f.tags.back() == tag + "*"))
      f.tags.back() = tag + "*";
    else
      f.tags.push_back(tag);
    p = f.texto.find('<', fim);
  }
  return f;
}

// The fixture's text made from another document, as the writer's golden tests make it.
std::string TextoDosFragmentos(const std::vector<std::string>& tags, const std::string& xml) {
  std::string texto;
  for (const std::string& grupo : tags) {
    if (grupo.back() != '*') {
      // When the group is missing from xml, the absent note has to come from ElementoRecuado, as
      // nothing else in this function writes one.
      texto += test::ElementoRecuado(xml, grupo);
      continue;
    }
    const std::string tag = grupo.substr(0, grupo.size() - 1);
    std::string resto = xml;
    // Takes the first element of the name, then cuts the text just after it, so repeated elements
    // come out in document order. A starred name with no element left in xml adds nothing, not
    // even a note.
    for (std::string e = test::Elemento(resto, tag); !e.empty(); e = test::Elemento(resto, tag)) {
      texto += test::ElementoRecuado(resto, tag);
      resto = resto.substr(resto.find(e) + e.size());
    }
  }
  return texto;
}

// Applied to the writer's text only, before it meets fixture text. The fixtures themselves are
// compared as stored, so they have to be kept with bare line feeds.
std::string SemCR(const std::string& xml) {
  std::string saida;
  for (char c : xml)
    if (c != '\r') saida += c;
  return saida;
}

// The document a golden fixture was cut from, rebuilt: the writer's base the fixture's name
// points at, with the kind, modal, service and environment its groups were written for, and the
// fixture's groups put in place of the base's (or into their parent when the base has none, or
// taken out where the fixture notes them absent).
std::string Documento(const std::string& nome, const TFragmentos& f) {
  // Two sources of evidence: tem searches the fixture's contents, chamado its file name. Renaming
  // a fixture can therefore change the document rebuilt for it.
  const auto tem = [&](const char* texto) { return f.texto.find(texto) != std::string::npos; };
  const auto chamado = [&](const char* parte) { return nome.find(parte) != std::string::npos; };
  // An OS fixture is known by the prefix os_, by _os_ within the name, by _os at its end, or by
  // its rodoOS group. The size test comes before the subtraction so that a short name cannot wrap
  // it.
  const bool os =
      nome.rfind("os_", 0) == 0 || chamado("_os_") || tem("<rodoOS>") ||
      (chamado("_os") && nome.size() >= 3 && nome.compare(nome.size() - 3, 3, "_os") == 0);
  const bool v200 = chamado("v200") || tem("<lota>");
  // OS is tested first, so it wins over signs of the 2.00 layout.
  const test::TBase base = os ? test::TBase::OS3 : v200 ? test::TBase::Rodo200 : test::TBase::Rodo3;
  TCTe cte;
  test::PreencherBase(cte, base);
  TIde& ide = cte.ide();
  // These tests are independent and run in order, so when several match the same field the last
  // one stands. The ones by file name serve fixtures whose groups do not show the setting
  // themselves.
  if (tem("<aereo>") || chamado("aereo")) ide.modal = mdAereo;
  if (tem("<aquav>")) ide.modal = mdAquaviario;
  if (tem("<ferrov>") || tem("<ferroEnv>")) ide.modal = mdFerroviario;
  if (tem("<duto>")) ide.modal = mdDutoviario;
  if (tem("<multimodal>")) ide.modal = mdMultimodal;
  if (tem("<infCteSub>")) ide.tpCTe = tcSubstituto;
  if (tem("<infCteComp>")) ide.tpCTe = tcComplemento;
  if (tem("<infCteAnu>")) ide.tpCTe = tcAnulacao;
  if (tem("<refCTeCanc>") || chamado("os_valores")) ide.tpServ = tsTranspValores;
  if (chamado("intermediario")) ide.tpServ = tsIntermediario;
  if (chamado("multimodal_sem_infdoc")) ide.tpServ = tsMultimodal;
  if (chamado("redespacho")) ide.tpServ = tsRedespacho;
  if (chamado("homologacao")) ide.tpAmb = taHomologacao;
  if (tem("<dhCont>")) ide.tpEmis = teFSDA;
  // Only a starting text. The groups put in below keep the fixture's indentation, which leaves the
  // result unevenly laid out; the test reads and rewrites it before comparing anything.
  std::string xml = SemCR(Escrever(cte, true));

  // Where a group the base lacks goes.
  const auto pai = [](const std::string& tag) -> std::string {
    // A group goes in just before its parent's end tag, so last among the children whatever order
    // the layout asks for. The first rewriting puts it where the writer places it.
    for (const char* t : {"dhCont", "xJust", "refCTE", "toma4", "toma3", "infPercurso"})
      if (tag == t) return "ide";
    for (const char* t : {"peri", "seg", "infCteSub", "refCTeCanc", "infGlobalizado", "infServVinc",
                          "veicNovos", "cobr", "infDoc"})
      if (tag == t) return "infCTeNorm";
    for (const char* t : {"infTribFed", "ICMSUFFim"})
      if (tag == t) return "imp";
    for (const char* t : {"trafMut", "ferroEnv", "detVag"})
      if (tag == t) return "ferrov";
    for (const char* t : {"RNTRC", "occ", "valePed", "veic", "lacRodo", "moto"})
      if (tag == t) return "rodo";
    // This answer also has a second use: the loop below takes infModal as the sign that a tag is
    // itself a modal group.
    for (const char* t : {"aereo", "aquav", "ferrov", "duto", "multimodal", "rodo", "rodoOS"})
      if (tag == t) return "infModal";
    return "infCte";
  };
  // Each group is applied to the text the previous ones left, so a group listed later can go into
  // a parent that an earlier one has just brought in.
  for (const std::string& grupo : f.tags) {
    const bool varios = grupo.back() == '*';
    const std::string tag = varios ? grupo.substr(0, grupo.size() - 1) : grupo;
    // The fixture's elements of that name, one after the other.
    std::string novos;
    const std::string nota = "<!-- " + tag + ": absent -->";
    // With an absent note novos stays empty. The replacement below then deletes the base's group,
    // and if the base has none, inserting an empty text changes nothing.
    if (f.texto.find(nota) == std::string::npos) {
      std::string resto = f.texto;
      for (std::string e = test::Elemento(resto, tag); !e.empty(); e = test::Elemento(resto, tag)) {
        novos += e;
        resto = resto.substr(resto.find(e) + e.size());
        if (!varios) break;
      }
    }
    // A modal group replaces the base's own modal group.
    std::string alvo = tag;
    // Applies when the base wrote another modal than the fixture's. The loop does not stop at a
    // match, so the last modal group found becomes the target; if there is none, alvo stays as tag
    // and the group is inserted into infModal.
    if (pai(tag) == "infModal" && test::Elemento(xml, tag).empty())
      for (const char* m : {"rodo", "rodoOS", "aereo", "aquav", "ferrov", "duto", "multimodal"})
        if (!test::Elemento(xml, m).empty()) alvo = m;
    const std::string antigo = test::Elemento(xml, alvo);
    if (!antigo.empty()) {
      size_t p = xml.find(antigo);
      // All the fixture's elements land where the base's first one stood. The loop after this
      // searches only beyond them, or it would erase what was just put in. With three base
      // elements and two from the fixture, the first gives way to both and the second and third
      // are erased.
      xml.replace(p, antigo.size(), novos);
      // The base's other elements of a repeated name go too.
      for (std::string e = test::Elemento(xml.substr(p + novos.size()), alvo); varios && !e.empty();
           e = test::Elemento(xml.substr(p + novos.size()), alvo))
        xml.erase(xml.find(e, p + novos.size()), e.size());
    } else {
      const std::string fim = "</" + pai(tag) + ">";
      const size_t p = xml.find(fim);
      // Without the parent in the text the group is left out silently, and the loss shows later as
      // a difference from the fixture.
      if (p != std::string::npos) xml.insert(p, novos);
    }
  }
  return xml;
}

TEST(CTeRRoundTrip, WriterGoldenFixturesComeBackWholeOrReachAFixedPoint) {
  test::FusoFixo fuso;
  // Fixtures whose values the reading cannot carry back whole, each for a reason of its own.
  const std::map<std::string, std::string> comPerda = {
      {"duto", "vTar written with six decimals, held to four"},
      {"imp_icms10_vazio", "an ICMS group without a variant reads as the model's first one"},
      {"imp_icms45_vazio", "an ICMS group without a variant reads as the model's first one"},
      {"ide_toma4_so_ie", "both taker groups, where the layout allows one: toma4's code wins"},
      {"norm_documentos_e_unidades",
       "transport units and cargo units of its own in one document, where the layout allows "
       "one kind: the transport units are read"},
      // The fixture lacks what decided its groups: the taker's document, the layout version.
      {"imp_os_pessoa_fisica_negativos", "taker not in the fixture"},
      {"norm_globalizado_branco_e_v200", "layout version not in the fixture"},
  };
  int lidos = 0, inteiros = 0;
  for (const auto& entrada :
       std::filesystem::directory_iterator(std::string(TRELM_TEST_DIR) + "/fixtures/ctew")) {
    // The name without its extension is both the key into comPerda and the evidence Documento
    // reads, so a renamed fixture may need changes in both places.
    const std::string nome = entrada.path().stem().string();
    const TFragmentos f = LerFragmentos(entrada.path().string());
    const std::string documento = Documento(nome, f);
    const std::string uma = Reescrever(documento, true);
    // Required of the fixtures in comPerda too: a value may be lost on the first pass, but not a
    // further one on the second.
    ExpectIgual(Reescrever(uma, true), uma, nome + " (fixed point)");
    // The groups are cut from the first rewriting, not from the rebuilt document, so what is
    // compared has been through both reader and writer. The fixture's alerts take no part.
    const std::string devolvido = TextoDosFragmentos(f.tags, SemCR(uma));
    if (comPerda.count(nome) == 0) {
      ExpectIgual(devolvido, f.texto, nome);
      ++inteiros;
    } else {
      EXPECT_NE(devolvido, f.texto) << nome << " now comes back whole: take it off the list";
    }
    ++lidos;
  }
  EXPECT_GE(lidos, 90);
  // Catches a name in comPerda that matches no fixture. With 97 files and 7 names, 90 are compared
  // whole and the sum is 97; if a listed file is renamed, 91 are compared and the sum is 98.
  EXPECT_EQ(inteiros + static_cast<int>(comPerda.size()), lidos);
}

// A processed document of another system written again from its model: the authority's
// protCTe (its Id, the UTC offset of its time, its own signature, another attribute order) stands
// as it was read; a protocol changed in the model is written from the model.
TEST(CTeRRoundTrip, TheAuthoritysProtocolIsWrittenAgainAsItWasRead) {
  test::FusoFixo fuso;
  const std::string original =
      test::ReadBytes(std::string(TRELM_TEST_DIR) + "/fixtures/cter/cte300_rodo_proc.xml");
  // Its contents only have to come back unchanged; this test does not verify them as a signature.
  const std::string assinatura =
      "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo><Reference "
      "URI=\"#CTe135180000012345\"><DigestValue>ZGln</DigestValue></Reference></SignedInfo>"
      "<SignatureValue>c2ln</SignatureValue></Signature>";
  const std::string protocolos[] = {
      // At another offset, signed by the authority.
      "<protCTe versao=\"3.00\"><infProt Id=\"CTe135180000012345\"><tpAmb>2</tpAmb><verAplic>"
      "AM-CTe</verAplic><chCTe>35180512345678000199570010000001231123456780</chCTe><dhRecbto>"
      "2018-05-10T14:31:15-04:00</dhRecbto><nProt>135180000012345</nProt><digVal>"
      "q1w2e3r4t5y6u7i8o9p0AAAAAAA=</digVal><cStat>100</cStat><xMotivo>Autorizado o uso do "
      "CT-e</xMotivo></infProt>" +
          assinatura + "</protCTe>",
      // Attributes in another order and in single quotes, the time at +00:00, no Id.
      "<protCTe\n  versao='3.00'>\n  <infProt>\n    <tpAmb>2</tpAmb><verAplic>X</verAplic><chCTe>"
      "35180512345678000199570010000001231123456780</chCTe><dhRecbto>2018-05-10T17:31:15+00:00"
      "</dhRecbto><nProt>135180000012345</nProt><digVal>q1w2e3r4t5y6u7i8o9p0AAAAAAA=</digVal>"
      "<cStat>100</cStat><xMotivo>Autorizado o uso do CT-e</xMotivo>\n  </infProt>\n</protCTe>",
  };
  for (const std::string& protocolo : protocolos) {
    std::string xml = original;
    const size_t inicio = xml.find("<protCTe");
    // The 10 is the length of the closing tag, so the replaced span includes it. The fixture must
    // already hold a protocol, since replace throws when inicio is npos.
    xml.replace(inicio, xml.find("</protCTe>") + 10 - inicio, protocolo);
    for (const bool identar : {false, true}) {
      const std::string escrito = Reescrever(xml, identar);
      // Searching for the protocol together with the closing cteProc tag shows that it is neither
      // indented anew nor followed by anything, in the compact and the indented form alike.
      EXPECT_NE(escrito.find(protocolo + "</cteProc>"), std::string::npos) << escrito;
      ExpectIgual(Reescrever(escrito, identar), escrito, "protocol written again");
    }

    // The model's protocol changed (a consultation's answer, say): its own fields are written.
    TCTe cte;
    // Reads without Reescrever because the model has to be changed between the reading and the
    // writing.
    TCTeR leitor(cte);
    leitor.Leitor().Arquivo = xml;
    leitor.LerXml();
    // The protocols read in have 100 here, so 101 makes the model differ from the text that was
    // kept.
    cte.procCTe().cStat = 101;
    const std::string mudado = Escrever(cte, false);
    EXPECT_NE(mudado.find("<cStat>101</cStat>"), std::string::npos);
    // The text as read must be dropped entirely, not patched, so the authority's signature goes
    // with it. Only the first protocol has that signature; for the second, the check on cStat
    // above is the one that tells.
    EXPECT_EQ(mudado.find("<SignatureValue>c2ln</SignatureValue>"), std::string::npos);
  }
}

}  // namespace
}  // namespace fiscal
