// The form and its tables become a CT-e that the official schema, xmlsec1 and the CT-e reader
// accept, and a CT-e fills the form and the tables back; xmllint, xmlsec1 and python3's own
// XML parser are the judges.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/Configuracao.h"
#include "platform/rtl/Exception.h"
#include "tests/app/FormularioCTeSupport.h"
#include "tests/fiscal/CTeWExemplos.h"
#include "tests/support/PythonOracle.h"

namespace formulario {
namespace {

namespace fs = std::filesystem;
using testsupport::Quote;
using testsupport::RunCommand;

// The trailing slash lets Xmllint append a schema's file name directly.
const std::string kEsquemas = cte::teste::Compartilhado("schemas/PL_CTe_300") + "/";

// The modal element alone, in the CT-e namespace, as python3's parser finds it.
constexpr char kExtrairModal[] = R"PY(
import sys, xml.etree.ElementTree as ET
NS = "http://www.portalfiscal.inf.br/cte"
ET.register_namespace("", NS)
raiz = ET.parse(sys.stdin.read().strip()).getroot()
achado = raiz.find(".//{%s}infModal/{%s}rodo" % (NS, NS))
sys.stdout.write(ET.tostring(achado, encoding="unicode") if achado is not None else "")
)PY";

// The tests work on janela_, the window of the base fixture, and put a second one in outra_ when a
// document has to come back into a window that did not produce it. Files for the outside tools go
// to scratch_.
class GerarCTe : public Janela {
 protected:
  void SetUp() override {
    EXIGIR_COMPARTILHADO(cte::teste::Compartilhado("schemas/PL_CTe_300"));
    Janela::SetUp();
    // A fatal failure in SetUp keeps googletest from running the test body, so a PKI folder
    // without its "pronto" marker is reported here and not as a puzzling signing error later.
    ASSERT_TRUE(fs::exists(cte::teste::PastaPki() + "/pronto")) << "test PKI not made";
  }

  // Generates from the window, signs and writes the signed text; "" when generation raised.
  std::string GerarAssinado(app::TFrm_TrelmCTe& j, const std::string& numero = "123") {
    // Tests call this several times on one window and item 0 is read each time, so it relies on
    // GerarCTe leaving the newest document in first place.
    j.GerarCTe(numero);
    cte::Conhecimento& c = j.ZefoCTe1().Conhecimentos().Items(0);
    // Signing has to come before XMLAssinado is read, as that is the text handed back.
    c.Assinar();
    return c.XMLAssinado();
  }

  // What xmllint says of the document and of its road modal, each against its schema.
  std::string Xmllint(const std::string& xml) {
    // Gives "" when both checks pass and the tool's own messages otherwise, so a caller compares
    // with "" and a failure prints the reason.
    const fs::path doc = scratch_.File("doc.xml");
    testsupport::WriteFile(doc, xml);
    // --noout keeps the document itself out of the output, which leaves the messages alone;
    // --nonet stops xmllint from fetching anything over the network.
    auto r = RunCommand("xmllint --noout --nonet --schema " + Quote(kEsquemas + "cte_v3.00.xsd") +
                        " " + Quote(doc.string()));
    if (r.status != 0) return r.output;
    // The modal has a schema of its own, so it is cut out into a separate document. When the
    // script finds no rodo element it writes nothing, and xmllint then rejects the empty file: a
    // missing road modal is therefore an error here, not a pass.
    testsupport::WriteFile(scratch_.File("modal.xml"),
                           testsupport::RunPython(kExtrairModal, doc.string()));
    r = RunCommand("xmllint --noout --nonet --schema " +
                   Quote(kEsquemas + "cteModalRodoviario_v3.00.xsd") + " " +
                   Quote(scratch_.File("modal.xml")));
    return r.status == 0 ? "" : r.output;
  }
};

// The whole path in one go: fill the form, generate, sign, check schema and signature with outside
// tools, then load the signed text into a separate component and compare its model with the typed
// values.
TEST_F(GerarCTe, EveryTabAndGridGivesASignedSchemaValidDocumentThatReadsBackAsTyped) {
  app::TFrm_TrelmCTe& j = *janela_;
  PreencherTudo(j);
  PreencherSo200(j);
  const std::string xml = GerarAssinado(j);
  ASSERT_FALSE(xml.empty());
  EXPECT_EQ(Xmllint(xml), "");

  testsupport::WriteFile(scratch_.File("assinado.xml"), xml);
  // Without a DTD xmlsec1 cannot know which attribute is an ID, so it is told that Id on infCte is
  // one; otherwise the signature's reference would find no target. The signer's certificate has to
  // chain up to the test CA given here.
  const auto xmlsec = RunCommand("xmlsec1 --verify --id-attr:Id infCte --trusted-pem " +
                                 Quote(cte::teste::PastaPki() + "/ca.crt") + " " +
                                 Quote(scratch_.File("assinado.xml")));
  EXPECT_EQ(xmlsec.status, 0) << xmlsec.output;

  // The reader's model of the signed file, against what was typed.
  auto leitor = dfe::CriarComponente<cte::TZefoCTe>();
  // Fatal on failure, because all that follows reads item 0 of the loaded list.
  ASSERT_TRUE(leitor->Conhecimentos().LoadFromString(xml));
  const fiscal::TCTe& c = leitor->Conhecimentos().Items(0).CTe();
  const fiscal::TIde& ide = c.ide();
  EXPECT_EQ(ide.cUF, 35);
  EXPECT_EQ(ide.UFEnv, "SP");
  EXPECT_EQ(ide.cMunEnv, 3550308);
  // cCT is the running numeric code, 1 in this run, so the setting ProximoNumero has to stand at 2
  // at the end. nCT below is a different number: the "123" that GerarAssinado passes by default.
  EXPECT_EQ(ide.cCT, 1);
  EXPECT_EQ(ide.nCT, 123);
  EXPECT_EQ(ide.serie, 1);
  EXPECT_EQ(ide.CFOP, 5353);
  EXPECT_EQ(ide.tpAmb, fiscal::taProducao);
  EXPECT_EQ(ide.UFIni, "SP");
  EXPECT_EQ(ide.UFFim, "RJ");
  EXPECT_EQ(ide.cMunFim, 3304557);
  EXPECT_EQ(ide.retira, fiscal::rtNao);
  EXPECT_EQ(ide.toma03().Toma, fiscal::tmRemetente);
  EXPECT_EQ(c.Compl().xEmi, "JOAO");
  EXPECT_EQ(c.Compl().Entrega().TipoData, fiscal::tdNoPeriodo);
  EXPECT_EQ(c.Compl().Entrega().TipoHora, fiscal::thNoHorario);
  EXPECT_EQ(c.Compl().ObsCont().Count(), 10);
  EXPECT_EQ(c.Compl().ObsFisco().Count(), 10);
  // Index 9 is the tenth and last row; its text shows that the order was kept as well as the
  // count.
  EXPECT_EQ(c.Compl().ObsCont()[9].xTexto, "Conteudo do contribuinte 10");
  EXPECT_EQ(c.emit().CNPJ, "11222333000181");
  EXPECT_EQ(c.emit().IE, "123456789110");
  EXPECT_EQ(c.rem().CNPJCPF, kCnpjRem);
  EXPECT_EQ(c.rem().IE, "111222333444");
  EXPECT_EQ(c.rem().xNome, "REMETENTE INDUSTRIA LTDA");
  EXPECT_EQ(c.rem().enderReme().CEP, 13010100);
  EXPECT_EQ(c.dest().CNPJCPF, kCpfDest);
  EXPECT_EQ(c.dest().IE, "ISENTO");
  EXPECT_EQ(c.exped().IE, "222333444555");
  EXPECT_EQ(c.receb().CNPJCPF, kCnpjReceb);
  EXPECT_EQ(c.receb().IE, "333444555666");
  EXPECT_DOUBLE_EQ(c.vPrest().vTPrest, 150);
  // Counts are asserted before an element is indexed, so a missing item ends the test instead of
  // reading past the list.
  ASSERT_EQ(c.vPrest().Comp().Count(), 3);
  EXPECT_DOUBLE_EQ(c.vPrest().Comp()[2].vComp, 30);
  EXPECT_EQ(c.imp().ICMS().SituTrib, fiscal::cst00);
  EXPECT_DOUBLE_EQ(c.imp().ICMS().ICMS00().vICMS, 18);
  const fiscal::TInfCTeNorm& n = c.infCTeNorm();
  // Every cargo quantity, every issuer with every document.
  ASSERT_EQ(n.infCarga().infQ().Count(), 3);
  EXPECT_EQ(n.infCarga().infQ()[0].cUnid, fiscal::uKG);
  EXPECT_DOUBLE_EQ(n.infCarga().infQ()[0].qCarga, 1500.5);
  EXPECT_EQ(n.infCarga().infQ()[1].cUnid, fiscal::uM3);
  EXPECT_DOUBLE_EQ(n.infCarga().infQ()[2].qCarga, 40);
  ASSERT_EQ(n.docAnt().emiDocAnt().Count(), 2);
  // Each issuer has two groups, first the paper documents and then the electronic one. The first
  // paper number is 2 * i + 1, so 1 for the first issuer and 3 for the second; documents filed
  // under the wrong issuer would show.
  for (int i = 0; i < 2; ++i) {
    const auto& emi = n.docAnt().emiDocAnt()[i];
    EXPECT_EQ(emi.CNPJCPF, i == 0 ? kCnpjDocAnt1 : kCnpjDocAnt2);
    ASSERT_EQ(emi.idDocAnt().Count(), 2);
    ASSERT_EQ(emi.idDocAnt()[0].idDocAntPap().Count(), 2);
    EXPECT_EQ(emi.idDocAnt()[0].idDocAntPap()[1].tpDoc, fiscal::daATRE);
    EXPECT_EQ(emi.idDocAnt()[0].idDocAntPap()[0].nDoc, 2 * i + 1);
    ASSERT_EQ(emi.idDocAnt()[1].idDocAntEle().Count(), 1);
    EXPECT_EQ(emi.idDocAnt()[1].idDocAntEle()[0].chCTe, kChaveCTe1);
  }
  EXPECT_EQ(n.infDoc().infNFe().Count(), 2);
  EXPECT_EQ(n.cobr().dup().Count(), 2);
  EXPECT_EQ(n.veicNovos().Count(), 1);
  EXPECT_EQ(n.rodo().RNTRC, "12345678");
  // The running numeric code went one up.
  EXPECT_EQ(app::LerIni(app::kArquivoIni, "Config", "ProximoNumero", ""), "2");
}

// Every ICMS situation of the form and every kind of delivery date and time gives a document
// that the official schema accepts.
TEST_F(GerarCTe, EveryIcmsSituationAndForecastKindIsSchemaValid) {
  // One window serves all the cases and is not reset between them, so a field that a case does not
  // name keeps what an earlier case typed.
  app::TFrm_TrelmCTe& j = *janela_;
  PreencherTudo(j);
  std::vector<std::vector<std::pair<std::string, std::string>>> casos;
  for (const char* cst :
       {"00 - Tributação normal do ICMS", "20 - Tributação com redução de BC do ICMS",
        "40 - ICMS isenção", "41 - ICMS não tributado", "51 - ICMS diferido",
        "60 - ICMS cobrado anteriormente por substituição tributária", "90 - ICMS outros",
        "90 - ICMS devido à UF de origem da prestação", "SIMPLES NACIONAL"})
    casos.push_back({{"CmbBxIcmsCST", cst},
                     {"EdtIcmsPercRedBc", "10,00"},
                     {"EdtIcmsVlrBC", "135,00"},
                     {"EdtIcmsAliq", "12,00"},
                     {"EdtValorIcms", "16,20"},
                     {"EdtVlrCredPres", "1,00"}});
  // Not every combination is tried: the five kinds of date and the five kinds of hour each appear
  // at least once, and the pairs with an empty side cover a date alone, an hour alone and neither.
  const std::pair<const char*, const char*> previsoes[] = {
      {"", ""},
      {"Sem data definida", "Sem hora definida"},
      {"Na data", "Até o horário"},
      {"Até a data", "A partir do horário"},
      {"A partir da data", "No intervalo de tempo"},
      {"No período", "No horário"},
      {"Na data", ""},
      {"", "No intervalo de tempo"},
  };
  // All the dates and hours are typed whatever the kind, so the document must be valid even with
  // values on the form that the chosen kind does not use.
  for (const auto& [data, hora] : previsoes)
    casos.push_back({{"CmbBxIcmsCST", "00 - Tributação normal do ICMS"},
                     {"CmbBxPrevDt", data},
                     {"EdtPrevDtData", "15/01/2027"},
                     {"EdtPrevDtInicio", "10/01/2027"},
                     {"EdtPrevDtFim", "20/01/2027"},
                     {"CmbBxPrevHr", hora},
                     {"EdtPrevHrHora", "09:00:00"},
                     {"EdtPrevHrInicio", "08:00:00"},
                     {"EdtPrevHrFim", "18:00:00"}});
  for (const auto& caso : casos) {
    // The second field tells the forecast cases apart, since they share one ICMS situation; for
    // the ICMS cases it is merely the reduction percentage.
    SCOPED_TRACE(caso[0].second + " " + (caso.size() > 1 ? caso[1].second : ""));
    for (const auto& [nome, texto] : caso) Por(j, nome, texto);
    EXPECT_EQ(Xmllint(GerarAssinado(j)), "");
  }
}

// A substitute CT-e of each kind of taker goes out schema-valid with its reference and comes
// back into a fresh window (the next start's, where no taker choice is made) with the choice
// and the reference, so that generated again it is the same document.
TEST_F(GerarCTe, ASubstituteOfEveryTakerKindGoesOutAndComesBackIntoAFreshWindow) {
  const std::vector<std::pair<std::string, std::string>> comum = {
      {"CmbBxFinalEmis", "CT-e de Substituição"}, {"EdtChvAcessCteSubst", kChaveCTe1}};
  const struct {
    // This text also becomes part of the picture's file name further down, so it must not contain
    // a slash.
    const char* caso;
    std::vector<std::pair<std::string, std::string>> campos;
    const char* noXml;
  } casos[] = {
      {"CT-e of the taker",
       {{"RdBttnTomadContribICMS", "1"},
        {"RdBttnChvAcessCTeTomad", "1"},
        {"EdtChvAcessCTeTomad", "35180460746948000112570020000009991506070808"}},
       "<refCte>35180460746948000112570020000009991506070808</refCte>"},
      {"NF-e of the taker",
       {{"RdBttnTomadContribICMS", "1"},
        {"RdBttnChvAcessNFeTomad", "1"},
        {"EdtChvAcessNFeTomad", kChaveNFe2}},
       "<refNFe>35180460746948000112550020000009991506070800</refNFe>"},
      {"paper invoice of the taker",
       {{"RdBttnTomadContribICMS", "1"},
        {"RdBttnInfNFeCTeTomad", "1"},
        {"EdtInfNFeCTeTomadCpfCnpj", kCnpjReceb},
        {"CmbBxInfNFeCTeTomadMod", "01"},
        {"EdtInfNFeCTeTomadSerie", "3"},
        {"EdtInfNFeCTeTomadNum", "4567"},
        {"EdtInfNFeCTeTomadVlr", "1234,50"},
        {"EdtInfNFeCTeTomadDtEmis", "01/12/2026"}},
       "<nro>4567</nro>"},
      {"taker not paying ICMS",
       {{"RdBttnTomadNaoContribICMS", "1"},
        {"EdtChvAcessCTeAnula", "35180411222333000181570010000000881112233447"}},
       "<refCteAnu>35180411222333000181570010000000881112233447</refCteAnu>"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.caso);
    // Each case starts in a window of its own, so radio buttons chosen by the previous case cannot
    // linger.
    janela_ = NovaJanela();
    app::TFrm_TrelmCTe& j = *janela_;
    // The tables are emptied before the form is filled, so the case starts from no rows whatever
    // an earlier one left.
    j.DM().EsvaziarTodasAsTabelas();
    PreencherTudo(j);
    for (const auto& [n, v] : comum) Por(j, n, v);
    for (const auto& [n, v] : c.campos) Por(j, n, v);
    const std::string xml = GerarAssinado(j);
    ASSERT_FALSE(xml.empty());
    EXPECT_EQ(j.ZefoCTe1().Conhecimentos().Items(0).Alertas(), "");
    EXPECT_EQ(Xmllint(xml), "");
    EXPECT_NE(xml.find(c.noXml), std::string::npos) << xml.substr(xml.find("<infCteSub"), 400);

    outra_ = NovaJanela();
    app::TFrm_TrelmCTe& k = *outra_;
    // Cleared first, so that the loaded document is the only one the form can be filled from.
    k.ZefoCTe1().Conhecimentos().Clear();
    ASSERT_TRUE(k.ZefoCTe1().Conhecimentos().LoadFromString(xml));
    k.PreencherCamposComValoresDeZefoCTe1();
    for (const auto& [n, v] : comum) EXPECT_EQ(De(k, n), v) << n;
    for (const auto& [n, v] : c.campos) EXPECT_EQ(De(k, n), v) << n;
    Fotografar(k, "EdtChvAcessCteSubst", std::string("substituto-") + c.caso + ".png");
    // The issuer is typed again before generating, so the result does not hang on what the fill
    // puts in those fields.
    PreencherEmitente(k);
    const std::string denovo = GerarAssinado(k);
    // Compares just this element, since the running numeric code moves on with each generation and
    // the documents differ elsewhere. The cut ends before the closing tag; without an opening tag
    // the result is "".
    const auto sub = [](const std::string& t) {
      const size_t i = t.find("<infCteSub>");
      return i == std::string::npos ? std::string() : t.substr(i, t.find("</infCteSub>") - i);
    };
    // Needed because two documents without the element would both give "" and pass the comparison
    // below.
    EXPECT_FALSE(sub(xml).empty());
    EXPECT_EQ(sub(denovo), sub(xml));
    outra_.reset();
  }
}

// A fresh window filled from the generated file shows what was typed, and a document without
// the parties, observations and components of the first leaves nothing of them.
TEST_F(GerarCTe, FillingAFreshWindowReproducesTheFormAndTablesAndLeavesNothingOfTheLast) {
  app::TFrm_TrelmCTe& j = *janela_;
  PreencherTudo(j);
  j.GerarCTe("123");
  // The unsigned text is enough here, as only the reading back is under test.
  const std::string xml = j.ZefoCTe1().Conhecimentos().Items(0).GerarXML();
  // Taken before the second window opens and fills the tables, to be compared with them
  // afterwards.
  const auto tabelas = Tabelas(j.DM());

  outra_ = NovaJanela();
  app::TFrm_TrelmCTe& k = *outra_;
  k.ZefoCTe1().Conhecimentos().Clear();
  ASSERT_TRUE(k.ZefoCTe1().Conhecimentos().LoadFromString(xml));
  k.PreencherCamposComValoresDeZefoCTe1();
  for (const auto& [nome, texto] : CamposDoFormulario()) EXPECT_EQ(De(k, nome), texto) << nome;
  EXPECT_EQ(De(k, "EdtCod"), "3550308");
  EXPECT_EQ(Tabelas(k.DM()), tabelas);
  EXPECT_TRUE(k.VG_Importar_XML_ApagarUltmInformacoes);

  // The same form without consignee, dispatcher, observations, components and quantities.
  Por(j, "CmbBxDestinatario", "Sem Destinatário: Redespacho Intermediário");
  Por(j, "CmbBxExpedidor", "Sem Expedidor");
  Por(j, "MemoObservGerais", "");
  for (int i = 1; i <= 15; ++i) {
    // Only the names are emptied and the amounts stay typed, yet EdtVlrComponente3 has to come
    // back empty below: a component without a name must not travel.
    Por(j, "EdtNomeComponente" + std::to_string(i), "");
    // There are fifteen component rows but ten observation rows, so names above 10 do not exist
    // for the observations.
    if (i <= 10)
      for (const char* p :
           {"EdtObservIdent", "EdtObservConteudo", "EdtObservIdentFisc", "EdtObservConteudoFisc"})
        Por(j, p + std::to_string(i), "");
  }
  j.DM().EsvaziarTabela(j.DM().TbInfCargaCTe());
  j.DM().EsvaziarTabela(j.DM().TbDocAnt());
  j.GerarCTe("124");
  // The window k is reused on purpose: it still shows the first document, so what the second one
  // lacks has to be wiped by the fill.
  k.ZefoCTe1().Conhecimentos().Clear();
  ASSERT_TRUE(k.ZefoCTe1().Conhecimentos().LoadFromString(
      j.ZefoCTe1().Conhecimentos().Items(0).GerarXML()));
  k.PreencherCamposComValoresDeZefoCTe1();
  EXPECT_EQ(De(k, "CmbBxDestinatario"), "Sem Destinatário: Redespacho Intermediário");
  EXPECT_EQ(De(k, "CmbBxExpedidor"), "Sem Expedidor");
  for (const char* nome :
       {"EdtDestRazSoc", "EdtDestCpfCnpj", "EdtDestInscEstd", "EdtDestLogr", "EdtExpedRazSoc",
        "EdtExpedCpfCnpj", "EdtExpedInscEstd", "EdtNomeComponente1", "EdtVlrComponente3",
        "EdtObservIdent1", "EdtObservConteudoFisc10", "MemoObservGerais"})
    EXPECT_EQ(De(k, nome), "") << nome;
  EXPECT_EQ(De(k, "ChkBxDestIsento"), "0");
  EXPECT_EQ(k.DM().TbInfCargaCTe().RecordCount(), 0);
  EXPECT_EQ(k.DM().TbDocAnt().RecordCount(), 0);
  // The receiver is still there.
  EXPECT_EQ(De(k, "EdtRecebRazSoc"), "RECEBEDOR S.A.");
}

}  // namespace
}  // namespace formulario
