// The CT-e writer's frame: roots, processed-document wrapper and protocol, access key, signature
// element, dispatch by document type, the changes it makes to the model, and its options.
#include "fiscal/CTeW.h"

#include <gtest/gtest.h>

#include <string>

#include "fiscal/DFeException.h"
#include "fiscal/StateCodes.h"
#include "fiscal/TextUtil.h"
#include "tests/fiscal/CTeWTestSupport.h"
#include "tests/support/PythonOracle.h"

namespace fiscal {
namespace {

using namespace fiscal::test;

// Drives TCTeW over prefilled TCTe models and checks the XML text, the alerts and the fields that
// GerarXml writes back into the model. Most cases fill a model with a Preencher function, change
// the few fields under test and call Escrever, which returns the success flag, the XML and the
// alerts joined one per line. The writer works on the caller's model, so the key, cCT and
// signature URI are read from the same TCTe afterwards, and a model written twice starts the
// second time with what the first call left in it. Cases that need one writer across several
// calls, or that expect it to throw, build a TCTeW directly.
struct TResultado {
  // A false result still comes with the text written so far as the model allowed it, so xml can be
  // checked next to the alerts.
  bool ok = false;
  std::string xml;
  std::string alertas;
};

// The time-zone guard lives until the return, so the process-wide offset is -03:00 during the
// whole call and is put back even if GerarXml throws. Each call builds a new TCTeW: options set
// through ajuste end with the call, while changes made to cte stay.
TResultado Escrever(TCTe& cte, const std::function<void(TCTeW&)>& ajuste = {}) {
  FusoFixo fuso;
  TCTeW escritor(cte);
  // The default argument is an empty std::function, and calling one would throw
  // std::bad_function_call.
  if (ajuste) ajuste(escritor);
  TResultado r;
  r.ok = escritor.GerarXml();
  r.xml = escritor.Gerador().ArquivoFormatoXML;
  for (int i = 0; i < escritor.Gerador().ListaDeAlertas.Count(); ++i)
    r.alertas += escritor.Gerador().ListaDeAlertas[i] + "\n";
  return r;
}

bool Contem(const std::string& texto, const std::string& trecho) {
  return texto.find(trecho) != std::string::npos;
}

// Without extra arguments xmllint checks well-formedness only and no schema, so a document with
// wrong values still passes here.
void ExpectBemFormado(const std::string& xml) {
  std::string saida;
  EXPECT_EQ(Xmllint("", xml, &saida), 0) << saida << "\n" << xml;
}

// Roots and the processed-document wrapper -------------------------------------------------

struct TCasoRaiz {
  int modelo;
  const char* nProt;
  // Compared at exactly its own length, so a case can stop where the text starts to vary, such as
  // after Id="CTe, where the key begins.
  const char* inicio;
  const char* fim;
};

// The model chooses the root and the name of its wrapper, and a protocol number that is not blank
// decides whether the wrapper is there. With it, the namespace appears on the outer element as
// well as on the root, and the document ends with the protocol instead of the root.
TEST(CTeWFrame, RootAndWrapperByModelAndProtocol) {
  const std::string ns = "xmlns=\"http://www.portalfiscal.inf.br/cte\"";
  const TCasoRaiz casos[] = {
      {57, "", "<CTe xmlns=\"http://www.portalfiscal.inf.br/cte\"><infCte versao=\"3.00\" Id=\"CTe",
       "</infCte></CTe>"},
      {67, "",
       "<CTeOS xmlns=\"http://www.portalfiscal.inf.br/cte\" versao=\"3.00\"><infCte "
       "versao=\"3.00\" Id=\"CTe",
       "</infCte></CTeOS>"},
      // A protocol number of blanks only is no protocol.
      {57, "   ", "<CTe xmlns=", "</infCte></CTe>"},
      {57, "135180000000001",
       "<cteProc versao=\"3.00\" xmlns=\"http://www.portalfiscal.inf.br/cte\"><CTe xmlns=",
       "</xMotivo></infProt></protCTe></cteProc>"},
      {67, "135180000000001",
       "<cteOSProc versao=\"3.00\" xmlns=\"http://www.portalfiscal.inf.br/cte\"><CTeOS xmlns=",
       "</xMotivo></infProt></protCTe></cteOSProc>"},
  };
  for (const TCasoRaiz& caso : casos) {
    SCOPED_TRACE(std::to_string(caso.modelo) + " nProt '" + caso.nProt + "'");
    TCTe cte;
    if (caso.modelo == 67)
      PreencherCTeOS(cte);
    else
      PreencherCTeRodo(cte);
    cte.procCTe().nProt = caso.nProt;
    // Set in every case, also in those without a number, which shows that a message alone does not
    // bring in the wrapper.
    cte.procCTe().xMotivo = "Autorizado o uso do CT-e";
    const TResultado r = Escrever(cte);
    EXPECT_TRUE(r.ok) << r.alertas;
    EXPECT_EQ(r.xml.substr(0, std::string(caso.inicio).size()), caso.inicio);
    // If the text were shorter, the unsigned subtraction below would wrap round and substr would
    // throw, so the length is asserted first.
    ASSERT_GE(r.xml.size(), std::string(caso.fim).size());
    EXPECT_EQ(r.xml.substr(r.xml.size() - std::string(caso.fim).size()), caso.fim);
    ExpectBemFormado(r.xml);
  }
}

// The protocol is matched as one string from the end of the root to the end of the wrapper. That
// fixes the order of its fields, and shows that infProt has no Id attribute while the model's Id
// is empty.
TEST(CTeWFrame, ProtocolFollowsTheRootWithOffsetAndOptionalId) {
  TCTe cte;
  PreencherCTeRodo(cte);
  TProcCTe& proc = cte.procCTe();
  proc.tpAmb = taHomologacao;
  proc.verAplic = "SP-CTe-1.0";
  proc.chCTe = kChaveCTe1;
  // Day and time add up to one value; with the offset pinned by Escrever it is written as
  // 2018-05-02T10:15:00-03:00.
  proc.dhRecbto = Dia(2018, 5, 2) + Hora(10, 15);
  proc.nProt = "135180000000001";
  proc.digVal = "abc=";
  proc.cStat = 100;
  proc.xMotivo = "Autorizado o uso do CT-e";
  TResultado r = Escrever(cte);
  EXPECT_TRUE(Contem(
      r.xml,
      "</CTe><protCTe versao=\"3.00\"><infProt><tpAmb>2</tpAmb><verAplic>SP-CTe-1.0</verAplic>"
      "<chCTe>35180411222333000181570010000000771112233443</chCTe>"
      "<dhRecbto>2018-05-02T10:15:00-03:00</dhRecbto><nProt>135180000000001</nProt>"
      "<digVal>abc=</digVal><cStat>100</cStat><xMotivo>Autorizado o uso do CT-e</xMotivo>"
      "</infProt></protCTe></cteProc>"))
      << r.xml;

  // proc refers to the protocol inside cte, so the next call writes this Id without further setup.
  proc.Id = "ID135180000000001";
  r = Escrever(cte);
  EXPECT_TRUE(Contem(r.xml, "<protCTe versao=\"3.00\"><infProt Id=\"ID135180000000001\"><tpAmb>"));
  // Indentation does not reach the protocol, which is one line.
  r = Escrever(cte, [](TCTeW& w) { w.Gerador().Opcoes().IdentarXML = true; });
  EXPECT_TRUE(Contem(r.xml, "<protCTe versao=\"3.00\"><infProt Id=\"ID135180000000001\"><tpAmb>"));
  ExpectBemFormado(r.xml);
}

// Values that reach tag text unparsed used to break the document.
TEST(CTeWFrame, ReservedCharactersInProtocolAndObservationNamesAreEscaped) {
  TCTe cte;
  PreencherCTeRodo(cte);
  cte.procCTe().nProt = "135180000000001";
  // The values land in two kinds of places. In element text, as here, & and < would break parsing;
  // in the attributes Id and xCampo a bare double quote would also end the value early.
  cte.procCTe().xMotivo = "Rejeição: A & B <teste>";
  cte.procCTe().Id = "ID\"1";
  cte.Compl().ObsCont()[0].xCampo = "Peso \"bruto\" & <líquido>";
  cte.Compl().ObsFisco()[0].xCampo = "a'b";
  const TResultado r = Escrever(cte);
  ExpectBemFormado(r.xml);
  // An independent parser reads the original texts back.
  const std::string lido = testsupport::RunPython(
      "import sys, xml.etree.ElementTree as ET\n"
      "ns = {'c': 'http://www.portalfiscal.inf.br/cte'}\n"
      "r = ET.fromstring(sys.stdin.buffer.read())\n"
      "print(r.find('.//c:ObsCont', ns).get('xCampo'))\n"
      "print(r.find('.//c:ObsFisco', ns).get('xCampo'))\n"
      "print(r.find('.//c:infProt', ns).get('Id'))\n"
      "print(r.find('.//c:xMotivo', ns).text)\n",
      r.xml);
  // find returns the first match of each path, which is why item 0 of both lists was changed
  // above.
  EXPECT_EQ(lido, "Peso \"bruto\" & <líquido>\na'b\nID\"1\nRejeição: A & B <teste>\n");
}

TEST(CTeWFrame, VersionAttributeIsTwoWhenTheModelHasNone) {
  TCTe cte;
  PreencherCTeRodo200(cte);
  // Version 0 stands for none set, and the attribute then falls back to 2.00.
  cte.infCTe().versao = 0;
  const TResultado r = Escrever(cte);
  EXPECT_TRUE(Contem(r.xml, "<infCte versao=\"2.00\" Id=\"CTe")) << r.xml.substr(0, 200);
}

// Access key -------------------------------------------------------------------------------

TEST(CTeWFrame, KeyIsComposedAndStoredBackIntoTheModel) {
  // A numeric code of 0 draws a random non-zero one; -2 asks for zeros; a given one is kept.
  for (const int codigo : {0, -1, -2, 12345678}) {
    SCOPED_TRACE(codigo);
    TCTe cte;
    PreencherCTeRodo(cte);
    cte.ide().cCT = codigo;
    const TResultado r = Escrever(cte);
    const std::string id = cte.infCTe().Id;
    // Three letters plus a key of 44 digits; the cuts below rely on this length.
    ASSERT_EQ(id.size(), 47u);
    EXPECT_EQ(id.substr(0, 3), "CTe");
    const std::string chave = id.substr(3);
    EXPECT_TRUE(ChaveAcessoEhValida(chave));
    // Read in pieces: state 35, year and month 1805, the issuer's CNPJ 11222333000181, model 57,
    // series 001, number 000000123 and emission form 1. The numeric code takes positions 35 to 42
    // and the check digit position 43.
    EXPECT_EQ(chave.substr(0, 35), "35180511222333000181570010000001231");
    // For 0 and -1 the drawn code cannot be known beforehand, so it is taken from the model; there
    // the range check carries the weight, and the later lines show that key and XML use the same
    // code. For -2 the expected code is 0, written as 00000000, and 12345678 stays as given.
    const int esperado = codigo == -2 ? 0 : codigo > 0 ? codigo : cte.ide().cCT;
    if (codigo == 0 || codigo == -1) {
      EXPECT_GE(cte.ide().cCT, 1);
      EXPECT_LE(cte.ide().cCT, 99999998);
    }
    EXPECT_EQ(cte.ide().cCT, esperado);
    EXPECT_EQ(chave.substr(35, 8), InteiroComZeros(esperado, 8));
    EXPECT_EQ(cte.ide().cDV, chave[43] - '0');
    EXPECT_TRUE(Contem(r.xml, "<cCT>" + chave.substr(35, 8) + "</cCT>"));
    EXPECT_TRUE(Contem(r.xml, "<cDV>" + chave.substr(43) + "</cDV>"));
    // The check digit by an outside computation of the modulo-11 rule.
    const std::string digito = testsupport::RunPython(
        "import sys\n"
        "k = sys.stdin.read().strip()\n"
        "s = sum(int(d) * (2 + i % 8) for i, d in enumerate(reversed(k[:43])))\n"
        "r = s % 11\n"
        "print(0 if r < 2 else 11 - r, end='')\n",
        chave);
    // The script weighs the 43 digits from the right with 2 to 9, starting over after 9. A
    // remainder of 0 or 1 gives digit 0, otherwise 11 minus the remainder, so 4 gives 7.
    EXPECT_EQ(digito, chave.substr(43));
  }
}

TEST(CTeWFrame, NumericCodeBelowMinusTwoRaisesBeforeWriting) {
  TCTe cte;
  PreencherCTeRodo(cte);
  cte.ide().cCT = -3;
  TCTeW escritor(cte);
  // Planted text tells clearing apart from never writing: the output must already be emptied when
  // the exception leaves, so a caller that catches it does not find an earlier document. The empty
  // Id below shows that no key was stored either.
  escritor.Gerador().ArquivoFormatoXML = "old";
  EXPECT_THROW(escritor.GerarXml(), EZefoDFeException);
  EXPECT_EQ(escritor.Gerador().ArquivoFormatoXML, "");
  EXPECT_EQ(cte.infCTe().Id, "");
}

// Groups opened with attributes used to stay in the alert path after they were closed, so each
// call of the same writer reported (and searched) a longer path.
TEST(CTeWFrame, EveryCallStartsAfreshFromTheModel) {
  TCTe cte;
  PreencherCTeRodo(cte);
  cte.ide().natOp = "";
  cte.procCTe().nProt = "135180000000001";
  // Needed here because the writer is used without Escrever, which otherwise pins the offset.
  FusoFixo fuso;
  TCTeW escritor(cte);
  // The alert list is emptied at each start, so its count stays 1 over the three rounds instead of
  // growing to 3.
  for (int vez = 0; vez < 3; ++vez) {
    EXPECT_FALSE(escritor.GerarXml());
    ASSERT_EQ(escritor.Gerador().ListaDeAlertas.Count(), 1);
    EXPECT_EQ(escritor.Gerador().ListaDeAlertas[0],
              "TAG:<ide> ID:#008/natOp(Descrição da Natureza da Operação) - Nenhum valor "
              "informado.");
  }
  // Five characters are below the minimum for this field. Writing goes on after an alert, so natOp
  // keeps index 0 and this alert follows at index 1.
  cte.infCTeNorm().infGlobalizado().xObs = "CURTA";
  escritor.GerarXml();
  ASSERT_EQ(escritor.Gerador().ListaDeAlertas.Count(), 2);
  EXPECT_EQ(escritor.Gerador().ListaDeAlertas[1],
            "TAG:<infCTeNorm><infGlobalizado> ID:#387/xObs(Observações Gerais) - Tamanho menor "
            "que o mínimo permitido [CURTA].");
  cte.infCTeNorm().infGlobalizado().xObs = "CTE GLOBALIZADO CONFORME LEGISLACAO";
  // A copy of the document from the CURTA round, taken before the next call replaces the writer's
  // text.
  const std::string primeiro = escritor.Gerador().ArquivoFormatoXML;
  cte.ide().natOp = "FRETE";
  EXPECT_TRUE(escritor.GerarXml());
  EXPECT_EQ(escritor.Gerador().ListaDeAlertas.Count(), 0);
  EXPECT_EQ(escritor.Gerador().ArquivoFormatoXML.find("<cteProc"), 0u);
  // The last occurrence is also at position 0, so there is one wrapper only: the text was
  // replaced, not appended to the previous document.
  EXPECT_EQ(escritor.Gerador().ArquivoFormatoXML.rfind("<cteProc "), 0u);
  EXPECT_NE(escritor.Gerador().ArquivoFormatoXML, primeiro);
}

// Signature element ------------------------------------------------------------------------

struct TCasoAssinatura {
  TpcnTagAssinatura opcao;
  // Whether digest, signature value and certificate are all put into the model before writing.
  bool assinada;
  bool escrita;
};

// taSempre and taNunca ignore the state of the model, while the other two options write the
// element for opposite states of it.
TEST(CTeWFrame, SignatureElementFollowsTheOption) {
  const TCasoAssinatura casos[] = {
      {taSempre, false, true},
      {taSempre, true, true},
      {taNunca, true, false},
      {taSomenteSeAssinada, false, false},
      {taSomenteSeAssinada, true, true},
      {taSomenteParaNaoAssinada, false, true},
      {taSomenteParaNaoAssinada, true, false},
  };
  for (const TCasoAssinatura& caso : casos) {
    SCOPED_TRACE(std::to_string(caso.opcao) + (caso.assinada ? " signed" : " unsigned"));
    TCTe cte;
    PreencherCTeRodo(cte);
    if (caso.assinada) {
      cte.signature().DigestValue = "ZGln";
      cte.signature().SignatureValue = "c2ln";
      cte.signature().X509Certificate = "Y2VydA==";
    }
    const TResultado r =
        Escrever(cte, [&](TCTeW& w) { w.Opcoes().GerarTagAssinatura = caso.opcao; });
    EXPECT_TRUE(r.ok) << r.alertas;
    // The two searches fix the place as well as the presence: the element opens right after infCte
    // and closes right before the end of the root.
    EXPECT_EQ(Contem(r.xml, "</infCte><Signature xmlns="), caso.escrita);
    EXPECT_EQ(Contem(r.xml, "</Signature></CTe>"), caso.escrita);
    if (caso.escrita) {
      // The model receives the bare 44 digits, while the text refers to the whole identifier, as
      // in URI="#CTe3518...".
      EXPECT_EQ(cte.signature().URI, ExtrairDigitos(cte.infCTe().Id));
      EXPECT_TRUE(Contem(r.xml, "URI=\"#" + cte.infCTe().Id + "\""));
      ExpectBemFormado(r.xml);
    }
  }
  // Only a complete set of three values counts as signed.
  TCTe parcial;
  PreencherCTeRodo(parcial);
  parcial.signature().DigestValue = "ZGln";
  // Uses the writer's default option, which does write the element for a full set of values, as
  // the next test shows; its absence here comes from the two values left empty.
  EXPECT_FALSE(Contem(Escrever(parcial).xml, "<Signature"));
}

TEST(CTeWFrame, AlertsOfTheSignatureElementDoNotCount) {
  TCTe cte;
  PreencherCTeRodo(cte);
  cte.signature().DigestValue = "ZGln";
  cte.signature().SignatureValue = "c2ln";
  cte.signature().X509Certificate = std::string(1500, 'A');
  const TResultado r = Escrever(cte);
  // The call must succeed and the long certificate must be written whole, neither cut nor left
  // out.
  EXPECT_TRUE(r.ok) << r.alertas;
  EXPECT_TRUE(Contem(r.xml, std::string(1500, 'A')));
}

// Dispatch by document type ----------------------------------------------------------------

TEST(CTeWFrame, DocumentTypeChoosesTheLastGroups) {
  struct {
    TpcteTipoCTe tipo;
    bool norm, comp, anu;
  } const casos[] = {
      {tcNormal, true, false, false},
      {tcSubstituto, true, false, false},
      {tcComplemento, false, true, false},
      {tcAnulacao, false, false, true},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.tipo);
    TCTe cte;
    PreencherCTeRodo(cte);
    cte.ide().tpCTe = caso.tipo;
    // The data of the complement and annulment groups is set for every type, so what appears
    // depends on tpCTe alone and not on which groups the model has filled.
    cte.infCteComp().chave = kChaveCTe1;
    cte.infCteAnu().chCTe = kChaveCTe1;
    cte.infCteAnu().dEmi = Dia(2018, 5, 1);
    const TResultado r = Escrever(cte);
    EXPECT_EQ(Contem(r.xml, "<infCTeNorm>"), caso.norm);
    EXPECT_EQ(Contem(r.xml, "<infCteComp>"), caso.comp);
    EXPECT_EQ(Contem(r.xml, "<infCteAnu>"), caso.anu);
    // autXML always comes last.
    EXPECT_TRUE(Contem(r.xml, "</autXML></infCte>"));
  }
}

// Changes the writer makes to the model ----------------------------------------------------

TEST(CTeWFrame, CountryZeroBecomesBrazilInTheModel) {
  TCTe cte;
  PreencherCTeRodo(cte);
  cte.exped().enderExped().cPais = 0;
  cte.rem().enderReme().cPais = 0;
  const TResultado r = Escrever(cte);
  EXPECT_TRUE(r.ok) << r.alertas;
  // The code is replaced in the model itself, not just in the text, so code that reads the model
  // after writing finds 1058 instead of 0.
  EXPECT_EQ(cte.exped().enderExped().cPais, 1058);
  EXPECT_EQ(cte.rem().enderReme().cPais, 1058);
  EXPECT_TRUE(Contem(Elemento(r.xml, "exped"), "<cPais>1058</cPais>"));
}

TEST(CTeWFrame, DownloadersThatArePartiesAreRemovedFromTheModel) {
  TCTe cte;
  PreencherCTeRodo(cte);
  // Drops the entries of the sample so that the count after writing depends on the five added
  // here.
  cte.autXML().Clear();
  cte.autXML().Add().CNPJCPF = kCnpjRem;
  cte.autXML().Add().CNPJCPF = kCpfExped;
  cte.autXML().Add().CNPJCPF = "123.456.789-09";
  // Blanks around a number must not hide a match with a party.
  cte.autXML().Add().CNPJCPF = std::string("  ") + kCpfDest + " ";
  cte.autXML().Add().CNPJCPF = kCnpjReceb;
  const TResultado r = Escrever(cte);
  EXPECT_TRUE(r.ok) << r.alertas;
  ASSERT_EQ(cte.autXML().Count(), 1);
  // The item that matches no party stays, with its punctuation untouched in the model; the text
  // gets its 11 digits, and therefore a CPF element.
  EXPECT_EQ(cte.autXML()[0].CNPJCPF, "123.456.789-09");
  EXPECT_TRUE(Contem(r.xml, "<autXML><CPF>12345678909</CPF></autXML></infCte>"));
  // The removal lasts: a second call sees one item only.
  Escrever(cte);
  EXPECT_EQ(cte.autXML().Count(), 1);
}

// Options ----------------------------------------------------------------------------------

TEST(CTeWFrame, AddressNumberIsPaddedOnlyWithTheOption) {
  struct {
    // Numbers are trimmed and filled up to three digits: 7 gives 007 and 12 gives 012. S/N is not
    // a number and 1234 is already longer, so both stay as they are.
    bool ajustar;
    const char* nro;
    const char* escrito;
  } const casos[] = {{true, "7", "007"},
                     {false, "7", "7"},
                     {true, " 12 ", "012"},
                     {true, "S/N", "S/N"},
                     {true, "1234", "1234"}};
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nro);
    TCTe cte;
    PreencherCTeRodo(cte);
    cte.emit().enderEmit().nro = caso.nro;
    cte.dest().enderDest().nro = caso.nro;
    const TResultado r = Escrever(cte, [&](TCTeW& w) { w.Opcoes().AjustarTagNro = caso.ajustar; });
    // The tag before the value and the bracket after it make the match exact, so 007 cannot pass
    // for 7.
    EXPECT_TRUE(Contem(Elemento(r.xml, "enderEmit"), std::string("<nro>") + caso.escrito + "<"));
    EXPECT_TRUE(Contem(Elemento(r.xml, "enderDest"), std::string("<nro>") + caso.escrito + "<"));
  }
}

TEST(CTeWFrame, MunicipalitiesAreLookedUpOnlyWithTheOption) {
  ScratchDir pasta;
  // The lookup file has the state code 35 in its name and holds one code and name per line. The
  // accent of SÃO PAULO is gone in the XML expected below.
  WriteBytes(pasta / "MunIBGE-UF35.txt", "3509502 CAMPINAS\r\n3550308 SÃO PAULO\r\n");
  TCTe cte;
  PreencherCTeRodo(cte);
  cte.rem().enderReme().cMun = 0;       // name given: the code is looked up
  cte.exped().enderExped().xMun = "";   // code given: the name is looked up
  cte.dest().enderDest().cPais = 9999;  // abroad: nothing to look up
  cte.dest().enderDest().cMun = 0;
  TResultado r = Escrever(cte, [&](TCTeW& w) {
    w.Opcoes().NormatizarMunicipios = true;
    w.Opcoes().PathArquivoMunicipios = pasta.Path().string();
  });
  EXPECT_TRUE(r.ok) << r.alertas;
  EXPECT_TRUE(Contem(Elemento(r.xml, "enderReme"), "<cMun>3550308</cMun><xMun>SAO PAULO</xMun>"));
  EXPECT_TRUE(Contem(Elemento(r.xml, "enderExped"), "<cMun>3509502</cMun><xMun>CAMPINAS</xMun>"));
  // A foreign address gets this fixed pair without the file, although its code in the model is 0.
  EXPECT_TRUE(Contem(Elemento(r.xml, "enderDest"), "<cMun>9999999</cMun><xMun>EXTERIOR</xMun>"));
  // The model keeps its own values.
  EXPECT_EQ(cte.rem().enderReme().cMun, 0);

  // The same model without the option shows what the lookup had supplied: code 0 goes out as seven
  // zeros with an alert, and the empty name raises its own. This works only because the first call
  // left the model's values alone.
  r = Escrever(cte);
  EXPECT_TRUE(Contem(Elemento(r.xml, "enderReme"), "<cMun>0000000</cMun>"));
  EXPECT_TRUE(Contem(r.alertas, "ID:#124/cMun(Código do Município) - Conteúdo inválido."));
  EXPECT_TRUE(Contem(r.alertas, "ID:#154/xMun(Nome do Município) - Nenhum valor informado."));
}

TEST(CTeWFrame, RegistrationChecksOnlyWithTheOption) {
  TCTe cte;
  PreencherCTeRodo(cte);
  cte.rem().IE = "123";           // not a valid registration of SP
  cte.dest().ISUF = "200000124";  // wrong check digit
  EXPECT_TRUE(Escrever(cte).ok);
  // Same model as in the call above, so the option alone causes the failure. Both alerts are
  // expected, as the first invalid registration does not stop the writing.
  const TResultado r = Escrever(cte, [](TCTeW& w) { w.Opcoes().ValidarInscricoes = true; });
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(Contem(r.alertas, "ID:#115/IE(Inscrição Estadual) - Conteúdo inválido."))
      << r.alertas;
  EXPECT_TRUE(Contem(r.alertas, "ID:#184/ISUF(Inscrição na SUFRAMA) - Conteúdo inválido."))
      << r.alertas;
}

// The foreign address used to be checked by the model's code while 9999999 was written.
TEST(CTeWFrame, ForeignAddressIsCheckedByTheCodeWritten) {
  TCTe cte;
  PreencherCTeRodo(cte);
  TEndereco& e = cte.dest().enderDest();
  e.cPais = 9999;
  e.xPais = "ARGENTINA";
  e.cMun = 0;
  e.xMun = "BUENOS AIRES";
  e.UF = "";
  // With country 9999 the city code, city name and state are written as 9999999, EXTERIOR and EX,
  // while the country name comes from the model. The empty UF and the city code 0 raise no alert,
  // since they are not what is written.
  const TResultado r = Escrever(cte);
  EXPECT_TRUE(r.ok) << r.alertas;
  EXPECT_TRUE(Contem(Elemento(r.xml, "enderDest"),
                     "<cMun>9999999</cMun><xMun>EXTERIOR</xMun><CEP>01001000</CEP><UF>EX</UF>"
                     "<cPais>9999</cPais><xPais>ARGENTINA</xPais>"));
  // A recipient abroad is written with a CNPJ of 14 zeros.
  EXPECT_TRUE(Contem(Elemento(r.xml, "dest"), "<CNPJ>00000000000000</CNPJ>"));
  EXPECT_EQ(e.cMun, 0);
}

TEST(CTeWFrame, EmissionFormsOtherThanFsdaWriteNoContingency) {
  // Walks the enumerators by number, so a form added after teOffLine would need the upper bound
  // moved to be covered.
  for (int forma = teNormal; forma <= teOffLine; ++forma) {
    SCOPED_TRACE(forma);
    TCTe cte;
    PreencherCTeRodo(cte);
    cte.ide().tpEmis = static_cast<TpcnTipoEmissao>(forma);
    // Time and reason are filled for every form, so tpEmis alone decides whether they are written.
    cte.ide().dhCont = Dia(2018, 5, 2) + Hora(9, 0);
    cte.ide().xJust = "SISTEMA DA SEFAZ FORA DO AR";
    const TResultado r = Escrever(cte);
    EXPECT_EQ(Contem(r.xml, "<dhCont>2018-05-02T09:00:00-03:00</dhCont><xJust>"), forma == teFSDA);
    EXPECT_EQ(Contem(r.xml, "<xJust>"), forma == teFSDA);
  }
}

TEST(CTeWFrame, FederalTaxesOnlyInVersionThreeCTeOS) {
  TCTe os;
  PreencherCTeOS(os);
  EXPECT_TRUE(Contem(Escrever(os).xml, "<infTribFed>"));
  // The tax values stay in the model; lowering the version is enough to drop the group.
  os.infCTe().versao = 2.00;
  EXPECT_FALSE(Contem(Escrever(os).xml, "<infTribFed>"));
  TCTe cte;
  PreencherCTeRodo(cte);
  // Values are present and the version is unchanged, so here it is the document model that keeps
  // the group out.
  cte.imp().infTribFed().vPIS = 10;
  cte.imp().infTribFed().vINSS = 10;
  EXPECT_FALSE(Contem(Escrever(cte).xml, "<infTribFed>"));
}

}  // namespace
}  // namespace fiscal
