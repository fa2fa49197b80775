// Documents written by the CT-e writer checked by xmllint against the official layout schemas:
// the complete road CT-e with a signature element, each modal group on its own, the CT-e OS and
// the processed documents. Skipped where the schema folder is not installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>

#include "fiscal/CTeR.h"
#include "platform/rtl/Text.h"
#include "tests/fiscal/CTeWTestSupport.h"
#include "tests/support/TestSupport.h"

namespace fiscal {
namespace {

using namespace fiscal::test;
namespace fs = std::filesystem;

const fs::path kPastaSchemas = fs::path(TRELM_SHARED_DIR) / "schemas" / "PL_CTe_300a";
const fs::path kPastaSchemas200 = fs::path(TRELM_SHARED_DIR) / "schemas" / "PL_CTe_200";

// The schema file whose name equals `nome` in any letter case; empty when there is none.
std::string Schema(const fs::path& pasta, const std::string& nome) {
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(pasta, ec))
    if (rtl::SameText(e.path().filename().string(), nome)) return e.path().string();
  return {};
}

#define EXIGIR_SCHEMAS(pasta) TRELM_REQUIRE_SHARED(pasta, "official schema folder")

struct TEscrita {
  bool ok;
  std::string xml;
  std::string alertas;
};

TEscrita Escrever(TCTe& cte) {
  FusoFixo fuso;
  TCTeW escritor(cte);
  TEscrita r{escritor.GerarXml(), escritor.Gerador().ArquivoFormatoXML, ""};
  for (int i = 0; i < escritor.Gerador().ListaDeAlertas.Count(); ++i)
    r.alertas += escritor.Gerador().ListaDeAlertas[i] + "\n";
  return r;
}

void Assinar(TCTe& cte) {
  cte.signature().DigestValue = "ZHVtbXlkaWdlc3R2YWx1ZTEyMzQ1Njc=";
  cte.signature().SignatureValue = "ZHVtbXlzaWduYXR1cmV2YWx1ZQ==";
  cte.signature().X509Certificate = "ZHVtbXljZXJ0aWZpY2F0ZQ==";
}

void ExpectValido(const fs::path& pasta, const std::string& schema, const std::string& xml) {
  const std::string arquivo = Schema(pasta, schema);
  ASSERT_FALSE(arquivo.empty()) << schema << " not found in " << pasta;
  std::string saida;
  EXPECT_EQ(Xmllint("--schema " + Quote(arquivo), xml, &saida), 0) << saida << "\n" << xml;
}

// The modal group cut out of the document and given the CT-e namespace, as a modal schema
// expects it on its own.
std::string GrupoModal(const std::string& xml, const std::string& tag) {
  std::string grupo = Elemento(xml, tag);
  EXPECT_FALSE(grupo.empty()) << tag;
  grupo.insert(1 + tag.size(), " xmlns=\"http://www.portalfiscal.inf.br/cte\"");
  return grupo;
}

TEST(CTeWSchema, CompleteRoadCTeWithSignatureAndItsRoadGroup) {
  EXIGIR_SCHEMAS(kPastaSchemas);
  TCTe cte;
  PreencherCTeRodo(cte);
  Assinar(cte);
  const TEscrita r = Escrever(cte);
  EXPECT_TRUE(r.ok) << r.alertas;
  // Every optional group of the normal CT-e that the layout allows together is there.
  for (const char* grupo :
       {"<compl>",        "<fluxo>",         "<pass>",           "<Entrega>",
        "<comData>",      "<comHora>",       "<ObsCont ",        "<ObsFisco ",
        "<rem>",          "<exped>",         "<receb>",          "<dest>",
        "<Comp>",         "<infCarga>",      "<infQ>",           "<infDoc>",
        "<infNFe>",       "<infUnidTransp>", "<lacUnidTransp>",  "<infUnidCarga>",
        "<lacUnidCarga>", "<docAnt>",        "<idDocAntPap>",    "<idDocAntEle>",
        "<infModal ",     "<occ>",           "<veicNovos>",      "<cobr>",
        "<fat>",          "<dup>",           "<infGlobalizado>", "<infServVinc>",
        "<autXML>",       "<Signature "})
    EXPECT_NE(r.xml.find(grupo), std::string::npos) << grupo;
  ExpectValido(kPastaSchemas, "CTe_v3.00.xsd", r.xml);
  ExpectValido(kPastaSchemas, "CTeModalRodoviario_v3.00.xsd", GrupoModal(r.xml, "rodo"));
}

TEST(CTeWSchema, RoadCTeWithTheOtherTakerAndSubstitution) {
  EXIGIR_SCHEMAS(kPastaSchemas);
  TCTe cte;
  PreencherCTeRodo(cte);
  Assinar(cte);
  TToma4& t = cte.ide().toma4();
  t.toma = tmOutros;
  t.CNPJCPF = kCnpjOutro;
  t.IE = "ISENTO";
  t.xNome = "TOMADOR TERCEIRO";
  PreencherEndereco(t.enderToma(), "RUA DO TOMADOR", 4106902, "CURITIBA", "PR");
  cte.ide().tpCTe = tcSubstituto;
  cte.infCTeNorm().infCteSub().chCte = kChaveCTe1;
  cte.infCTeNorm().infCteSub().tomaICMS().refNFe = kChaveNFe1;
  cte.infCTeNorm().infCteSub().indAlteraToma = tiSim;
  cte.imp().ICMS().SituTrib = cst90;
  cte.imp().ICMS().ICMS90().CST = cst90;
  cte.imp().ICMS().ICMS90().pRedBC = 10;
  cte.imp().ICMS().ICMS90().vCred = 5;
  const TEscrita r = Escrever(cte);
  EXPECT_TRUE(r.ok) << r.alertas;
  ExpectValido(kPastaSchemas, "CTe_v3.00.xsd", r.xml);
}

struct TCasoModal {
  const char* nome;
  TpcteModal modal;
  const char* schema;
  void (*preencher)(TInfCTeNorm&);
};

const TCasoModal kModais[] = {
    {"aereo", mdAereo, "CTeModalAereo_v3.00.xsd",
     [](TInfCTeNorm& n) {
       TAereo& a = n.aereo();
       a.nMinu = 123456789;
       a.nOCA = "12345678901";
       a.dPrevAereo = Dia(2018, 5, 5);
       a.tarifa().CL = "G";
       a.tarifa().cTar = "01";
       a.tarifa().vTar = 850.5;
       a.natCarga().xDime = "0100X0100X0100";
       a.natCarga().cinfManu().Add().nInfManu = imCEEAV;
       TPeriCollectionItem& p = n.peri().Add();
       p.nONU = "1203";
       p.qTotEmb = "10";
       p.qTotProd = "200.0000";
       p.uniAP = umLitros;
     }},
    {"aquav", mdAquaviario, "CTeModalAquaviario_v3.00.xsd",
     [](TInfCTeNorm& n) {
       TAquav& a = n.aquav();
       a.vPrest = 1500;
       a.vAFRMM = 37.5;
       a.xNavio = "NAVIO BRASIL";
       a.balsa().Add().xBalsa = "BALSA 1";
       a.nViag = "123";
       a.direc = drSul;
       a.tpNav = tnCabotagem;
       a.irin = "PP1234";
       TdetContCollectionItem& cont = a.detCont().Add();
       cont.nCont = "ABCU1234567";
       cont.Lacre().Add().nLacre = "LACRE1";
       cont.Lacre().Add().nLacre = "LACRE2";
       TInfNFAquavCollectionItem& nf = cont.infDoc().infNF().Add();
       nf.serie = "1";
       nf.nDoc = "12345";
       nf.unidRat = 1.5;
       TdetContCollectionItem& outro = a.detCont().Add();
       outro.nCont = "ABCU7654321";
       outro.infDoc().infNFe().Add().chave = kChaveNFe1;
     }},
    {"ferrov", mdFerroviario, "CTeModalFerroviario_v3.00.xsd",
     [](TInfCTeNorm& n) {
       TFerrov& f = n.ferrov();
       f.tpTraf = ttMutuo;
       f.trafMut().respFat = tmOrigem;
       f.trafMut().ferrEmi = tmDestino;
       f.fluxo = "FLX01";
       f.vFrete = 3200;
       // Train and wagons have no place in this layout: filled, they must not break it.
       f.idTrem = "T1";
       f.detVag().Add().nVag = 12345678;
       for (const char* nome : {"FERROVIA PARCEIRA", "FERROVIA DESTINO"}) {
         TFerroEnvCollectionItem& env = f.ferroEnv().Add();
         env.CNPJ = kCnpjOutro;
         env.cInt = "F1";
         env.IE = "123456789";
         env.xNome = nome;
         env.enderFerro().xLgr = "RUA DOS TRILHOS";
         env.enderFerro().nro = "7";
         env.enderFerro().cMun = 3509502;
         env.enderFerro().xMun = "CAMPINAS";
         env.enderFerro().CEP = 13000000;
         env.enderFerro().UF = "SP";
       }
     }},
    {"duto", mdDutoviario, "CTeModalDutoviario_v3.00.xsd",
     [](TInfCTeNorm& n) {
       n.duto().vTar = 1.123456;
       n.duto().dIni = Dia(2018, 5, 1);
       n.duto().dFim = Dia(2018, 5, 31);
     }},
    {"multimodal", mdMultimodal, "CTeMultiModal_v3.00.xsd",
     [](TInfCTeNorm& n) {
       n.multimodal().COTM = "COTM123";
       n.multimodal().indNegociavel = inNegociavel;
     }},
};

TEST(CTeWSchema, EachOtherModalAgainstItsSchema) {
  EXIGIR_SCHEMAS(kPastaSchemas);
  for (const TCasoModal& caso : kModais) {
    SCOPED_TRACE(caso.nome);
    TCTe cte;
    PreencherCTeRodo(cte);
    Assinar(cte);
    cte.ide().modal = caso.modal;
    caso.preencher(cte.infCTeNorm());
    const TEscrita r = Escrever(cte);
    EXPECT_TRUE(r.ok) << r.alertas;
    ExpectValido(kPastaSchemas, "CTe_v3.00.xsd", r.xml);
    ExpectValido(kPastaSchemas, caso.schema, GrupoModal(r.xml, caso.nome));
  }
}

// A 2.00 document keeps the rail group of its own layout (vFrete and the railways after the flow,
// wagons listed). That layout writes the wagon weights of a ton or more with three decimals and
// the lighter ones with two; two decimals throughout used to break the heavier wagons.
TEST(CTeWSchema, RailGroupOfLayout200AgainstItsModalSchema) {
  EXIGIR_SCHEMAS(kPastaSchemas200);
  TCTe cte;
  PreencherCTeRodo200(cte);
  cte.ide().modal = mdFerroviario;
  TFerrov& f = cte.infCTeNorm().ferrov();
  f.tpTraf = ttMutuo;
  f.trafMut().respFat = tmOrigem;
  f.trafMut().ferrEmi = tmDestino;
  f.fluxo = "FLX01";
  f.idTrem = "T1";
  f.vFrete = 3200;
  TFerroEnvCollectionItem& env = f.ferroEnv().Add();
  env.CNPJ = kCnpjOutro;
  env.IE = "123456789";
  env.xNome = "FERROVIA PARCEIRA";
  env.enderFerro().xLgr = "RUA DOS TRILHOS";
  env.enderFerro().nro = "7";
  env.enderFerro().cMun = 3509502;
  env.enderFerro().xMun = "CAMPINAS";
  env.enderFerro().CEP = 13000000;
  env.enderFerro().UF = "SP";
  const struct {
    double cap, pesoR, pesoBC;
    const char* escrito;
  } vagoes[] = {
      {0, 0.75, 0.76, "<pesoR>0.75</pesoR><pesoBC>0.76</pesoBC>"},
      {80, 75.5, 76,
       "<cap>80.000</cap><tpVag>HFE</tpVag><pesoR>75.500</pesoR>"
       "<pesoBC>76.000</pesoBC>"},
      {999.999, 1, 0.999,
       "<cap>999.999</cap><tpVag>HFE</tpVag><pesoR>1.000</pesoR>"
       "<pesoBC>1.000</pesoBC>"},
      {0.5, 0.01, 0.994,
       "<cap>0.50</cap><tpVag>HFE</tpVag><pesoR>0.01</pesoR>"
       "<pesoBC>0.99</pesoBC>"},
  };
  for (const auto& v : vagoes) {
    TDetVagCollectionItem& vag = f.detVag().Add();
    vag.nVag = 12345678;
    vag.tpVag = "HFE";
    vag.cap = v.cap;
    vag.pesoR = v.pesoR;
    vag.pesoBC = v.pesoBC;
  }
  const TEscrita r = Escrever(cte);
  EXPECT_TRUE(r.ok) << r.alertas;
  for (const auto& v : vagoes) EXPECT_NE(r.xml.find(v.escrito), std::string::npos) << v.escrito;
  ExpectValido(kPastaSchemas200, "CTeModalFerroviario_v2.00.xsd", GrupoModal(r.xml, "ferrov"));
}

// The layout 3.00 air group requires its nature of cargo even with nothing in it; it used to be
// left out then.
TEST(CTeWSchema, AirGroupWithoutDimensionOrHandlingCodes) {
  EXIGIR_SCHEMAS(kPastaSchemas);
  TCTe cte;
  PreencherCTeRodo(cte);
  Assinar(cte);
  cte.ide().modal = mdAereo;
  TAereo& a = cte.infCTeNorm().aereo();
  a.dPrevAereo = Dia(2018, 5, 5);
  a.tarifa().CL = "M";
  a.tarifa().vTar = 10;
  const TEscrita r = Escrever(cte);
  EXPECT_TRUE(r.ok) << r.alertas;
  ExpectValido(kPastaSchemas, "CTe_v3.00.xsd", r.xml);
  ExpectValido(kPastaSchemas, "CTeModalAereo_v3.00.xsd", GrupoModal(r.xml, "aereo"));
}

// Layout 2.00 requires the state registration element of the sender, the shipper and the
// receiver, empty for a party without one; it used to be left out, which that layout refuses.
// The recipient's stays optional there, and every party's in layout 3.00.
TEST(CTeWSchema, PartiesWithoutStateRegistrationInLayout200) {
  for (const double versao : {3.00, 2.00}) {
    TCTe cte;
    PreencherCTeRodo200(cte);
    cte.infCTe().versao = versao;
    Assinar(cte);
    cte.rem().IE.clear();
    cte.exped().IE = " ";
    cte.receb().IE.clear();
    cte.dest().IE.clear();
    const TEscrita r = Escrever(cte);
    EXPECT_TRUE(r.ok) << r.alertas;
    for (const char* parte : {"rem", "exped", "receb", "dest"}) {
      const bool exigido = versao == 2.00 && std::string(parte) != "dest";
      EXPECT_EQ(Elemento(Elemento(r.xml, parte), "IE"), exigido ? "<IE/>" : "")
          << parte << " " << versao;
    }
    if (versao != 2.00) continue;
    EXIGIR_SCHEMAS(kPastaSchemas200);
    ExpectValido(kPastaSchemas200, "cte_v2.00.xsd", r.xml);
  }
}

// Layout 2.00 has no containers in the water group; they used to be written there.
TEST(CTeWSchema, WaterGroupOfLayout200WithContainersInTheModel) {
  EXIGIR_SCHEMAS(kPastaSchemas200);
  TCTe cte;
  PreencherCTeRodo200(cte);
  cte.ide().modal = mdAquaviario;
  TAquav& a = cte.infCTeNorm().aquav();
  a.vPrest = 1500;
  a.vAFRMM = 37.5;
  a.xNavio = "NAVIO BRASIL";
  a.direc = drSul;
  a.tpNav = tnCabotagem;
  a.irin = "PP1234";
  TdetContCollectionItem& cont = a.detCont().Add();
  cont.nCont = "ABCU1234567";
  cont.infDoc().infNFe().Add().chave = kChaveNFe1;
  const TEscrita r = Escrever(cte);
  EXPECT_TRUE(r.ok) << r.alertas;
  ExpectValido(kPastaSchemas200, "CTeModalAquaviario_v2.00.xsd", GrupoModal(r.xml, "aquav"));
}

// A redispatch without documents carried has no infDoc: the layouts want one document at least
// in the group, which used to be written empty.
TEST(CTeWSchema, RedispatchWithoutDocumentsCarried) {
  const struct {
    void (*preencher)(TCTe&);
    const fs::path& pasta;
    const char* schema;
  } casos[] = {{PreencherCTeRodo, kPastaSchemas, "CTe_v3.00.xsd"},
               {PreencherCTeRodo200, kPastaSchemas200, "cte_v2.00.xsd"}};
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.schema);
    EXIGIR_SCHEMAS(caso.pasta);
    TCTe cte;
    caso.preencher(cte);
    Assinar(cte);
    cte.ide().tpServ = tsRedespacho;
    cte.infCTeNorm().infDoc().infNFe().Clear();
    const TEscrita r = Escrever(cte);
    EXPECT_TRUE(r.ok) << r.alertas;
    EXPECT_EQ(r.xml.find("<infDoc"), std::string::npos);
    ExpectValido(caso.pasta, caso.schema, r.xml);

    // One document of any of the three kinds brings the group back.
    cte.infCTeNorm().infDoc().infOutros().Add().tpDoc = tdOutros;
    cte.infCTeNorm().infDoc().infOutros()[0].descOutros = "DECLARACAO";
    const TEscrita comDocumento = Escrever(cte);
    EXPECT_NE(comDocumento.xml.find("<infDoc><infOutros>"), std::string::npos);
    ExpectValido(caso.pasta, caso.schema, comDocumento.xml);
  }
}

// The issuer of a previous document has its IE and UF as one optional pair, and that IE holds
// digits only. An issuer without a registration, or an exempt one, used to write an empty or
// "ISENTO" IE, which both layouts refuse.
TEST(CTeWSchema, PreviousDocumentIssuerWithoutStateRegistration) {
  const struct {
    void (*preencher)(TCTe&);
    const fs::path& pasta;
    const char* schema;
  } layouts[] = {{PreencherCTeRodo, kPastaSchemas, "CTe_v3.00.xsd"},
                 {PreencherCTeRodo200, kPastaSchemas200, "cte_v2.00.xsd"}};
  for (const auto& layout : layouts) {
    for (const char* ie : {"", "  ", "ISENTO", " ISENTO ", "123.456.789"}) {
      SCOPED_TRACE(std::string(layout.schema) + " [" + ie + "]");
      EXIGIR_SCHEMAS(layout.pasta);
      TCTe cte;
      layout.preencher(cte);
      Assinar(cte);
      TEmiDocAntCollectionItem& emi = cte.infCTeNorm().docAnt().emiDocAnt()[0];
      emi.CNPJCPF = kCpfDest;
      emi.IE = ie;
      const TEscrita r = Escrever(cte);
      EXPECT_TRUE(r.ok) << r.alertas;
      const std::string emissor = Elemento(r.xml, "emiDocAnt");
      const bool comIE = std::string(ie) == "123.456.789";
      EXPECT_EQ(emissor.find("<IE>123456789</IE><UF>SP</UF><xNome>") != std::string::npos, comIE)
          << emissor;
      EXPECT_EQ(emissor.find("<IE") != std::string::npos, comIE) << emissor;
      EXPECT_EQ(emissor.find("<UF>") != std::string::npos, comIE) << emissor;
      ExpectValido(layout.pasta, layout.schema, r.xml);
    }
  }
}

TEST(CTeWSchema, CTeOSAndItsRoadGroup) {
  EXIGIR_SCHEMAS(kPastaSchemas);
  TCTe cte;
  PreencherCTeOS(cte);
  Assinar(cte);
  const TEscrita r = Escrever(cte);
  EXPECT_TRUE(r.ok) << r.alertas;
  ExpectValido(kPastaSchemas, "CTeOS_v3.00.xsd", r.xml);
  ExpectValido(kPastaSchemas, "CTeModalRodoviarioOS_v3.00.xsd", GrupoModal(r.xml, "rodoOS"));
}

// A vehicle owner's IE and UF form one optional pair in the road layouts; an owner without a
// registration (an independent driver, say) used to get its UF alone, which they refuse.
TEST(CTeWSchema, VehicleOwnerWithoutStateRegistration) {
  for (const char* ie : {"", "123456789", "ISENTO"}) {
    SCOPED_TRACE(ie);
    const std::string par = std::string(ie).empty() ? "" : "<UF>SP</UF>";

    TCTe os;
    PreencherCTeOS(os);
    Assinar(os);
    os.infCTeNorm().rodoOS().veic().prop().IE = ie;
    const TEscrita r = Escrever(os);
    EXPECT_TRUE(r.ok) << r.alertas;
    const std::string prop = Elemento(r.xml, "prop");
    EXPECT_EQ(prop.find("<UF>") != std::string::npos, !par.empty()) << prop;
    EXPECT_EQ(prop.find("<IE>") != std::string::npos, !par.empty()) << prop;

    TCTe rodo;
    PreencherCTeRodo200(rodo);
    Assinar(rodo);
    rodo.infCTeNorm().rodo().lota = ltSim;
    TVeicCollectionItem& v = rodo.infCTeNorm().rodo().veic().Add();
    v.RENAVAM = "123456789";
    v.placa = "ABC1234";
    v.tara = 8000;
    v.capKG = 20000;
    v.capM3 = 60;
    v.UF = "RJ";
    v.Prop().CNPJCPF = "52998224725";
    v.Prop().RNTRC = "12345678";
    v.Prop().xNome = "MOTORISTA AUTONOMO";
    v.Prop().IE = ie;
    v.Prop().UF = "SP";
    const TEscrita r200 = Escrever(rodo);
    EXPECT_TRUE(r200.ok) << r200.alertas;
    const std::string prop200 = Elemento(r200.xml, "prop");
    EXPECT_EQ(prop200.find("<UF>SP</UF>") != std::string::npos, !par.empty()) << prop200;

    EXIGIR_SCHEMAS(kPastaSchemas);
    ExpectValido(kPastaSchemas, "CTeModalRodoviarioOS_v3.00.xsd", GrupoModal(r.xml, "rodoOS"));
    EXIGIR_SCHEMAS(kPastaSchemas200);
    ExpectValido(kPastaSchemas200, "cteModalRodoviario_v2.00.xsd", GrupoModal(r200.xml, "rodo"));
  }
}

// The CT-e OS layout has no taker-change flag; a substitute CT-e OS used to carry it.
TEST(CTeWSchema, SubstituteCTeOSWithTheTakerChangeFlagInTheModel) {
  EXIGIR_SCHEMAS(kPastaSchemas);
  for (const bool anulado : {false, true}) {
    SCOPED_TRACE(anulado);
    TCTe cte;
    PreencherCTeOS(cte);
    Assinar(cte);
    cte.ide().tpCTe = tcSubstituto;
    TInfCteSub& sub = cte.infCTeNorm().infCteSub();
    sub.chCte = kChaveCTe1;
    if (anulado)
      sub.refCteAnu = kChaveCTe2;
    else
      sub.tomaICMS().refCte = kChaveCTe2;
    sub.indAlteraToma = tiSim;
    const TEscrita r = Escrever(cte);
    EXPECT_TRUE(r.ok) << r.alertas;
    ExpectValido(kPastaSchemas, "CTeOS_v3.00.xsd", r.xml);
  }
}

// Both layouts of version 3 give the issuer a substitute-taxpayer registration; a CT-e OS used
// to lose it, also when read from another system's document and written again.
TEST(CTeWSchema, IssuerSubstituteRegistrationInBothModels) {
  EXIGIR_SCHEMAS(kPastaSchemas);
  const struct {
    void (*preencher)(TCTe&);
    const char* schema;
  } casos[] = {{PreencherCTeRodo, "CTe_v3.00.xsd"}, {PreencherCTeOS, "CTeOS_v3.00.xsd"}};
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.schema);
    TCTe cte;
    caso.preencher(cte);
    Assinar(cte);
    cte.emit().IEST = "123.456.789.012";
    const TEscrita r = Escrever(cte);
    EXPECT_TRUE(r.ok) << r.alertas;
    const std::string emit = Elemento(r.xml, "emit");
    EXPECT_NE(emit.find("</IE><IEST>123456789012</IEST><xNome>"), std::string::npos) << emit;
    ExpectValido(kPastaSchemas, caso.schema, r.xml);

    TCTe lido;
    TCTeR leitor(lido);
    leitor.Leitor().Arquivo = r.xml;
    leitor.LerXml();
    EXPECT_EQ(lido.emit().IEST, "123456789012");
    EXPECT_EQ(Escrever(lido).xml, r.xml);
  }
}

// The CT-e OS layout has no cargo flow; a CT-e OS whose model held one used to write it, and
// one with nothing else to complement wrote a complement group for it.
TEST(CTeWSchema, CTeOSWithACargoFlowInTheModel) {
  EXIGIR_SCHEMAS(kPastaSchemas);
  for (const bool soFluxo : {false, true}) {
    SCOPED_TRACE(soFluxo);
    TCTe cte;
    PreencherCTeOS(cte);
    Assinar(cte);
    if (soFluxo) {
      TCompl& k = cte.Compl();
      k.xCaracAd = k.xCaracSer = k.xEmi = k.xObs = "";
      k.ObsCont().Clear();
      k.ObsFisco().Clear();
    }
    TFluxo& fluxo = cte.Compl().fluxo();
    fluxo.xOrig = "SAO";
    fluxo.pass().Add().xPass = "CPQ";
    fluxo.xDest = "RIO";
    fluxo.xRota = "R1";
    const TEscrita r = Escrever(cte);
    EXPECT_TRUE(r.ok) << r.alertas;
    EXPECT_EQ(r.xml.find("<fluxo>"), std::string::npos);
    EXPECT_EQ(r.xml.find("<compl>") == std::string::npos, soFluxo) << r.xml;
    ExpectValido(kPastaSchemas, "CTeOS_v3.00.xsd", r.xml);
  }
}

TEST(CTeWSchema, ProcessedDocumentsWithTheirProtocol) {
  EXIGIR_SCHEMAS(kPastaSchemas);
  for (const int modelo : {57, 67}) {
    SCOPED_TRACE(modelo);
    TCTe cte;
    if (modelo == 57)
      PreencherCTeRodo(cte);
    else
      PreencherCTeOS(cte);
    Assinar(cte);
    TProcCTe& proc = cte.procCTe();
    proc.tpAmb = taProducao;
    proc.verAplic = "SP-CTe-2018";
    proc.chCTe = kChaveCTe1;
    proc.dhRecbto = Dia(2018, 5, 2) + Hora(10, 15);
    proc.nProt = "135180000000001";
    proc.digVal = "ZHVtbXlkaWdlc3R2YWx1ZTEyMzQ1Njc=";
    proc.cStat = 100;
    proc.xMotivo = "Autorizado o uso do CT-e";
    proc.Id = "CTe135180000000001";
    const TEscrita r = Escrever(cte);
    EXPECT_TRUE(r.ok) << r.alertas;
    ExpectValido(kPastaSchemas, modelo == 57 ? "procCTe_v3.00.xsd" : "procCTeOS_v3.00.xsd", r.xml);
  }
}

// A failed calculation leaves an amount that is no number: the document must not pass its
// check with an amount of zero in its place.
TEST(CTeWSchema, AnAmountThatIsNoNumberDoesNotPassAsZero) {
  EXIGIR_SCHEMAS(kPastaSchemas);
  for (const double valor : {std::nan(""), HUGE_VAL}) {
    SCOPED_TRACE(valor);
    TCTe cte;
    PreencherCTeRodo(cte);
    Assinar(cte);
    cte.vPrest().vRec = valor;
    const TEscrita r = Escrever(cte);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.alertas.find("vRec"), std::string::npos) << r.alertas;
    EXPECT_EQ(r.xml.find("<vRec>0.00</vRec>"), std::string::npos);
    std::string saida;
    EXPECT_NE(Xmllint("--schema " + Quote(Schema(kPastaSchemas, "CTe_v3.00.xsd")), r.xml, &saida),
              0);
  }
}

// An insured cargo value left by a calculation at a remainder of zero (a total less its parts)
// is no value: the document goes without it and passes its check.
TEST(CTeWSchema, AnOptionalAmountThatRoundsToZeroIsLeftOut) {
  EXIGIR_SCHEMAS(kPastaSchemas);
  for (const double valor : {0.1 + 0.2 - 0.3, 0.004, -0.001}) {
    SCOPED_TRACE(valor);
    TCTe cte;
    PreencherCTeRodo(cte);
    Assinar(cte);
    cte.infCTeNorm().infCarga().vCargaAverb = valor;
    const TEscrita r = Escrever(cte);
    EXPECT_TRUE(r.ok) << r.alertas;
    EXPECT_EQ(r.xml.find("<vCargaAverb>"), std::string::npos);
    ExpectValido(kPastaSchemas, "CTe_v3.00.xsd", r.xml);
  }
}

// An address complement typed as a lone dash (a word processor's "–") or an ordinal sign
// becomes a blank without accents: no complement, so the document goes without one.
TEST(CTeWSchema, AnOptionalTextTheCleanupEmptiesIsLeftOut) {
  EXIGIR_SCHEMAS(kPastaSchemas);
  for (const char* texto : {"\xE2\x80\x93", "\xC2\xBA", "\xE2\x82\xAC \x7F"}) {
    SCOPED_TRACE(texto);
    TCTe cte;
    PreencherCTeRodo(cte);
    Assinar(cte);
    cte.emit().enderEmit().xCpl = texto;
    cte.Compl().xObs = texto;
    const TEscrita r = Escrever(cte);
    EXPECT_TRUE(r.ok) << r.alertas;
    EXPECT_EQ(Elemento(r.xml, "enderEmit").find("<xCpl"), std::string::npos);
    EXPECT_EQ(Elemento(r.xml, "compl").find("<xObs"), std::string::npos);
    ExpectValido(kPastaSchemas, "CTe_v3.00.xsd", r.xml);
  }
}

}  // namespace
}  // namespace fiscal
