/*
 * Checks the component on generated contingency keys, service look-up by emission form, schema
 * identification, answer status codes, status events and the link to a printer. Most cases are
 * tables run through the component, and the key cases are also worked out by a Python script that
 * shares no code with it. Small tables and schema files written into the fixture's folder stand in
 * for real configuration, and a printer that only records calls stands in for a real one. The
 * printer tests depend on the order in which objects die, because either end going away must clear
 * the pointer held by the other.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>

#include "CTeTeste.h"
#include "cte/ZefoCTe.h"
#include "fiscal/FiscalEnums.h"
#include "platform/rtl/DateTime.h"
#include "tests/support/PythonOracle.h"

namespace cte {
namespace {

using teste::Componente;

// ---- contingency key ----

struct CasoChave {
  const char* nome;
  int modelo;
  // Names the paying party for model 57 only; for 67 it is still written into toma03, but the
  // taker block of the document is the one filled in.
  fiscal::TpcteTomador toma;
  std::string cnpjToma4;  // toma4's document; empty leaves it blank
  std::string cnpjParte;  // the document of the party the taker kind names (or toma for 67)
  int cMun;
  // "EX" marks a taker abroad: the key then starts with 99 and carries fourteen zeros in place of
  // the document, whatever document the party has.
  std::string uf;
  // Becomes a single digit in the key: 2 for teContingencia and teDPEC, 5 for teFSDA, 0 for the
  // other forms used here.
  fiscal::TpcnTipoEmissao tpEmis;
  double vTPrest;
  // Only zero or non-zero matters to the key, giving 2 or 1; the amount itself does not appear.
  // The same holds for vICMSOutraUF, which has its own digit.
  double vICMS;
  double vICMSOutraUF;
  // Day of March 2024, so 1 to 31 are valid; it fills two places of the key, 5 becoming 05.
  int dia;
};

// Fills all parties with distinct data, then points doc and ender at the one party that should pay
// and overwrites its place, plus its document when the case gives one. The choice made here must
// match the one the test makes when it builds the script's input, or the two sides describe
// different documents.
void Preencher(fiscal::TCTe& c, const CasoChave& k) {
  c.ide().modelo = k.modelo;
  c.ide().toma03().Toma = k.toma;
  c.ide().tpEmis = k.tpEmis;
  c.ide().dhEmi = rtl::EncodeDate(2024, 3, k.dia) + rtl::EncodeTime(10, 0, 0, 0);
  c.vPrest().vTPrest = k.vTPrest;
  c.imp().ICMS().ICMS00().vICMS = k.vICMS;
  c.imp().ICMS().ICMSOutraUF().vICMSOutraUF = k.vICMSOutraUF;
  // Every party carries a different document and place, so a wrong choice shows.
  c.rem().CNPJCPF = "11111111000111";
  c.rem().enderReme().cMun = 1100015;
  c.exped().CNPJCPF = "22222222000122";
  c.exped().enderExped().cMun = 1200013;
  c.receb().CNPJCPF = "33333333000133";
  c.receb().enderReceb().cMun = 1300029;
  c.dest().CNPJCPF = "44444444000144";
  c.dest().enderDest().cMun = 1400027;
  c.ide().toma4().CNPJCPF = k.cnpjToma4;
  // Set even when toma4 is not the taker, so a key that wrongly read this block would start with
  // 53.
  c.ide().toma4().enderToma().cMun = 5300108;
  fiscal::TEndereco* ender = nullptr;
  std::string* doc = nullptr;
  if (k.modelo == 67) {
    doc = &c.toma().CNPJCPF;
    ender = &c.toma().enderToma();
  } else if (!k.cnpjToma4.empty() || k.toma == fiscal::tmOutros) {
    // A document in toma4 is enough to make it the taker, even with toma03 naming the sender. With
    // tmOutros it is the taker even when its document is blank.
    doc = &c.ide().toma4().CNPJCPF;
    ender = &c.ide().toma4().enderToma();
  } else {
    switch (k.toma) {
      case fiscal::tmRemetente:
        doc = &c.rem().CNPJCPF, ender = &c.rem().enderReme();
        break;
      case fiscal::tmExpedidor:
        doc = &c.exped().CNPJCPF, ender = &c.exped().enderExped();
        break;
      case fiscal::tmRecebedor:
        doc = &c.receb().CNPJCPF, ender = &c.receb().enderReceb();
        break;
      default:
        doc = &c.dest().CNPJCPF, ender = &c.dest().enderDest();
        break;
    }
  }
  // An empty cnpjParte keeps the document preset above, so most rows need not repeat it. Model 67
  // has no preset, so its value is always copied. The toma4 rows leave cnpjParte empty, which
  // keeps cnpjToma4 in place.
  if (!k.cnpjParte.empty() || k.modelo == 67) *doc = k.cnpjParte;
  ender->cMun = k.cMun;
  ender->UF = k.uf;
}

// The rule written again from its description, with no code of ours.
constexpr char kOraculoChave[] = R"PY(
import sys
from decimal import Decimal, ROUND_HALF_EVEN
PESOS = "43298765432987654329876543298765432"
for linha in sys.stdin.read().splitlines():
    doc, cmun, uf, forma, valor, icms, icmsout, dia = linha.split("|")
    ex = uf == "EX"
    estado = "99" if ex else str(int(cmun))[:2].rjust(2, "0")
    tomador = "0" * 14 if ex else "".join(ch for ch in doc if ch.isdigit()).rjust(14, "0")[:14]
    centavos = Decimal(valor).quantize(Decimal("0.01"), rounding=ROUND_HALF_EVEN)
    v = "".join(ch for ch in format(centavos, "f") if ch.isdigit()).rjust(14, "0")
    k = estado + forma + tomador + v
    k += "1" if Decimal(icms) != 0 else "2"
    k += "1" if Decimal(icmsout) != 0 else "2"
    k += dia.rjust(2, "0")
    s = sum(int(a) * int(b) for a, b in zip(k[:35], PESOS))
    r = s % 11
    print(k + str(0 if r in (0, 1) else 11 - r))
)PY";

// Builds each key with the component while collecting one input line per case, then runs the
// script once over all of them and compares by position. The 36 digits are state 2, form 1,
// document 14, value 14, two tax flags, day 2 and a check digit.
TEST(ZefoCTe, ContingencyKeyAgreesWithAPythonRestatementAndHas36Digits) {
  using namespace fiscal;
  // By the script's rule the first row gives 35, 0, 11111111000111, 00000000123456, 2, 2 and 05.
  // The weighted sum of those 35 digits is 251, which leaves 9 on division by 11, so the check
  // digit is 11 - 9 = 2. A remainder of 0 or 1 would give 0. The punctuated CPF row shows that
  // only digits count and that short documents are padded on the left: 00052998224725.
  const CasoChave casos[] = {
      {"sender", 57, tmRemetente, "", "", 3550308, "SP", teNormal, 1234.56, 0, 0, 5},
      {"dispatcher", 57, tmExpedidor, "", "", 3304557, "RJ", teContingencia, 10, 1.5, 0, 12},
      {"receiver", 57, tmRecebedor, "", "", 4106902, "PR", teDPEC, 0.01, 0, 2, 28},
      {"consignee", 57, tmDestinatario, "", "", 5300108, "DF", teFSDA, 99999.99, 3, 4, 1},
      {"toma4 wins over toma03", 57, tmRemetente, "55555555000155", "", 2927408, "BA", teFSDA, 1, 0,
       0, 9},
      {"other taker with a document", 57, tmOutros, "66666666000166", "", 2611606, "PE", teSVCSP,
       500, 0, 0, 31},
      {"other taker without a document", 57, tmOutros, "", "", 0, "", teNormal, 1234.56, 0, 0, 15},
      {"taker abroad", 57, tmDestinatario, "", "", 9999999, "EX", teNormal, 7, 0, 0, 3},
      {"CT-e OS", 67, tmRemetente, "", "77777777000177", 4314902, "RS", teNormal, 250.5, 12, 0, 20},
      {"CT-e OS abroad", 67, tmRemetente, "", "77777777000177", 9999999, "EX", teFSDA, 3, 0, 0, 7},
      {"CPF taker, punctuated", 57, tmRemetente, "", "529.982.247-25", 3106200, "MG", teNormal, 42,
       0, 0, 2},
  };
  Componente comp;
  std::string entrada;
  std::vector<std::string> chaves;
  for (const CasoChave& k : casos) {
    fiscal::TCTe cte;
    Preencher(cte, k);
    chaves.push_back(comp.cte->GerarChaveContingencia(cte));
    // Repeats the order of choice in Preencher: model 67 first, then a filled toma4, then tmOutros
    // with a blank document, then the party's own or preset one. Testing tmOutros after toma4 is
    // what lets "66666666000166" through.
    const std::string doc = k.modelo == 67               ? k.cnpjParte
                            : !k.cnpjToma4.empty()       ? k.cnpjToma4
                            : k.toma == fiscal::tmOutros ? ""
                            : !k.cnpjParte.empty()       ? k.cnpjParte
                            : k.toma == tmRemetente      ? "11111111000111"
                            : k.toma == tmExpedidor      ? "22222222000122"
                            : k.toma == tmRecebedor      ? "33333333000133"
                                                         : "44444444000144";
    const char* forma = k.tpEmis == teContingencia || k.tpEmis == teDPEC ? "2"
                        : k.tpEmis == teFSDA                             ? "5"
                                                                         : "0";
    std::ostringstream linha;
    // The default six digits would turn 99999.99 into 100000 and spoil the expected key. Seventeen
    // digits carry the double across exactly, and the script rounds to cents, so
    // 1234.5599999999999 is read as 1234.56.
    linha.precision(17);
    linha << doc << '|' << k.cMun << '|' << k.uf << '|' << forma << '|' << k.vTPrest << '|'
          << k.vICMS << '|' << k.vICMSOutraUF << '|' << k.dia << '\n';
    entrada += linha.str();
  }
  const auto esperadas = testsupport::Lines(testsupport::RunPython(kOraculoChave, entrada));
  // Must stop the test here, since the loop indexes both lists with the same counter; a script
  // that failed would return fewer lines.
  ASSERT_EQ(esperadas.size(), chaves.size());
  for (size_t i = 0; i < chaves.size(); ++i) {
    SCOPED_TRACE(casos[i].nome);
    EXPECT_EQ(chaves[i], esperadas[i]);
    EXPECT_EQ(chaves[i].size(), 36u);
    EXPECT_EQ(chaves[i].find_first_not_of("0123456789"), std::string::npos);
  }
  // Figures the description names.
  EXPECT_EQ(chaves[0].substr(17, 14), "00000000123456");
  EXPECT_EQ(chaves[3].substr(2, 1), "5");
  EXPECT_EQ(chaves[7].substr(0, 2), "99");
  // The consignee of this row does have a preset document, so zeros here prove it was dropped
  // because of the country and not because it was empty.
  EXPECT_EQ(chaves[7].substr(3, 14), std::string(14, '0'));
}

// ---- service addresses ----

constexpr char kTabela[] =
    "[CTe_SP_H]\nCTeRecepcao_3.00=https://sp/rec\nCTeStatusServico_2.00=https://sp/sta\n"
    "[CTe_PE_H]\nCTeRecepcao_3.00=https://pe/rec\n"
    "[CTe_MS_H]\nCTeRecepcao_3.00=https://ms/rec\n"
    "[CTe_MT_H]\nCTeRecepcao_3.00=https://mt/rec\n"
    "[CTe_RJ_H]\nCTeRecepcao_3.00=https://rj/rec\n"
    "[CTe_SVC-RS_H]\nCTeRecepcao_3.00=https://svc-rs/rec\n"
    "[CTe_SVC-SP_H]\nCTeRecepcao_3.00=https://svc-sp/rec\nCTeStatusServico_3.00=https://x\n"
    "[CTe_SVC-AN_H]\nCTeRecepcao_3.00=https://svc-an/rec\n";

// The look-up also settles the version against the schema folder: give it one.
void TabelaPequena(Componente& c) {
  // The section names end in _H, the ones looked up when the environment is taHomologacao. Each
  // address is unique, so the URL returned tells which section was read.
  testsupport::WriteFile(c.pasta / "servicos.ini", kTabela);
  c.Conf().LerParams(c.pasta / "servicos.ini");
  std::filesystem::create_directories(c.pasta.Path() / "xsd");
  testsupport::WriteFile(c.pasta / "xsd/cte_v3.00.xsd", "<schema/>");
  testsupport::WriteFile(c.pasta / "xsd/consStatServCTe_v2.00.xsd", "<schema/>");
  c.Conf().Arquivos().SetPathSchemas(c.pasta.File("xsd"));
}

// Normal and teFSDA emission stay with the state's own section, and the SVC forms go to the
// section they name whatever the state. teDPEC depends on the state: SP, PE, MS and MT are sent to
// SVC-RS, RJ to SVC-SP.
TEST(ZefoCTe, ServiceSectionFollowsTheEmissionForm) {
  using namespace fiscal;
  const struct {
    TpcnTipoEmissao forma;
    const char* uf;
    const char* url;
  } casos[] = {
      {teDPEC, "SP", "https://svc-rs/rec"},  {teDPEC, "PE", "https://svc-rs/rec"},
      {teDPEC, "MS", "https://svc-rs/rec"},  {teDPEC, "MT", "https://svc-rs/rec"},
      {teDPEC, "RJ", "https://svc-sp/rec"},  {teFSDA, "RJ", "https://rj/rec"},
      {teNormal, "PE", "https://pe/rec"},    {teSVCRS, "RJ", "https://svc-rs/rec"},
      {teSVCSP, "SP", "https://svc-sp/rec"}, {teSVCAN, "SP", "https://svc-an/rec"},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(std::string(caso.uf) + " " + std::to_string(caso.forma));
    // A new component for each row, so no form or state set by an earlier row can carry over.
    Componente c;
    TabelaPequena(c);
    c.Conf().Geral().FormaEmissao = caso.forma;
    c.Conf().Geral().SetVersaoDF(ve300);
    c.Conf().WebServices().SetUF(caso.uf);
    c.Conf().WebServices().Ambiente = taHomologacao;
    double versao = 0;
    // A value no row expects, so a look-up that leaves the argument untouched fails the
    // comparison.
    std::string url = "antes";
    c.cte->LerServicoDeParams(LayCTeRecepcao, versao, url);
    EXPECT_EQ(url, caso.url);
    EXPECT_DOUBLE_EQ(versao, 3.0);
  }
}

TEST(ZefoCTe, ServiceVersionComesFromTheStateSectionWhateverTheForm) {
  Componente c;
  TabelaPequena(c);
  c.Conf().Geral().FormaEmissao = fiscal::teSVCSP;
  c.Conf().Geral().SetVersaoDF(fiscal::ve300);
  c.Conf().WebServices().SetUF("SP");
  // SP has only 2.00 of this service; the SVC-SP section would give 3.00.
  EXPECT_EQ(c.cte->LerVersaoDeParams(fiscal::LayCTeStatusServico), "2.00");
  double versao = 0;
  std::string url;
  c.cte->LerServicoDeParams(fiscal::LayCTeStatusServico, versao, url);
  EXPECT_EQ(url, "https://x");
}

// ---- schemas ----

TEST(ZefoCTe, SchemaIdentificationAndFileNames) {
  Componente c;
  c.Conf().Arquivos().SetPathSchemas(c.pasta.File("xsd"));
  EXPECT_EQ(c.cte->IdentificaSchema("<CTe><infCte Id=\"x\">"), fiscal::schCTe);
  EXPECT_EQ(c.cte->IdentificaSchema("<inutCTe><infInut>"), fiscal::schInutCTe);
  EXPECT_EQ(c.cte->IdentificaSchema("<infEvento><tpEvento>110111</tpEvento>"),
            fiscal::schEventoCTe);
  // A code outside the table reads as the first kind, whose schema is the event's.
  EXPECT_EQ(c.cte->IdentificaSchema("<infEvento><tpEvento>999999</tpEvento>"),
            fiscal::schEventoCTe);
  EXPECT_EQ(c.cte->IdentificaSchema("<outro/>"), fiscal::schErro);
  // An event without a tpEvento has no kind at all and is an error, unlike an unknown code, which
  // falls back to the first kind.
  EXPECT_EQ(c.cte->IdentificaSchemaEvento("<infEvento>"), fiscal::schErro);
  // The component stays in this model to the end of the test, so the plain CTe check has to come
  // before this line.
  c.Conf().Geral().SetModeloDF(fiscal::moCTeOS);
  EXPECT_EQ(c.cte->IdentificaSchema("<CTeOS><infCte Id=\"x\">"), fiscal::schCTeOS);
  EXPECT_EQ(c.cte->IdentificaSchema("<cte:CTeOS><cte:infCte Id=\"x\">"), fiscal::schCTeOS);
  EXPECT_EQ(c.cte->IdentificaSchema("<ns2:inutCTe><ns2:infInut Id=\"x\">"), fiscal::schInutCTe);
  EXPECT_EQ(c.cte->IdentificaSchema("<ns2:infEvento><ns2:tpEvento>110111</ns2:tpEvento>"),
            fiscal::schEventoCTe);
  // 210200 must end as an error and not fall back as 999999 does, so the two outcomes have to be
  // kept apart.
  EXPECT_EQ(c.cte->IdentificaSchema("<ns2:infEvento><ns2:tpEvento>210200</ns2:tpEvento>"),
            fiscal::schErro);

  // The element inside infModal decides the schema. Both rodo and rodoOS are listed because one
  // name begins with the other, and a loose match on "<rodo" would take the second for the first.
  const struct {
    const char* xml;
    fiscal::TSchemaCTe schema;
  } modais[] = {
      {"<infModal versaoModal=\"3.00\"><rodo><RNTRC>1</RNTRC></rodo></infModal>",
       fiscal::schcteModalRodoviario},
      {"<infModal versaoModal=\"3.00\"><rodoOS><TAF>1</TAF></rodoOS></infModal>",
       fiscal::schcteModalRodoviarioOS},
      {"<infModal><aereo></aereo></infModal>", fiscal::schcteModalAereo},
      {"<infModal><aquav></aquav></infModal>", fiscal::schcteModalAquaviario},
      {"<infModal><duto></duto></infModal>", fiscal::schcteModalDutoviario},
      {"<infModal><ferrov></ferrov></infModal>", fiscal::schcteModalFerroviario},
      {"<infModal><multimodal></multimodal></infModal>", fiscal::schcteMultiModal},
      {"<infModal><outro/></infModal>", fiscal::schErro},
      {"<rodo></rodo>", fiscal::schErro},  // outside infModal
      // Another system's forms, under a namespace prefix.
      {"<cte:infModal versaoModal=\"3.00\"><cte:rodo><cte:RNTRC>1</cte:RNTRC></cte:rodo>"
       "</cte:infModal>",
       fiscal::schcteModalRodoviario},
      {"<ns2:infModal versaoModal=\"3.00\"><ns2:rodoOS><ns2:TAF>1</ns2:TAF></ns2:rodoOS>"
       "</ns2:infModal>",
       fiscal::schcteModalRodoviarioOS},
      {"<ns2:infModal><ns2:aquav/></ns2:infModal>", fiscal::schcteModalAquaviario},
      {"<ns2:infModal><ns2:outro/></ns2:infModal>", fiscal::schErro},
  };
  for (const auto& m : modais) EXPECT_EQ(c.cte->IdentificaSchemaModal(m.xml), m.schema) << m.xml;

  const std::string pasta = c.Conf().Arquivos().PathSchemas();
  // The folder may come back with or without its final slash; the expected names must hold either
  // way.
  const std::string barra = pasta.back() == '/' ? "" : "/";
  EXPECT_EQ(c.cte->GerarNomeArqSchemaModal(modais[0].xml, 3.0),
            pasta + barra + "cteModalRodoviario_v3.00.xsd");
  // An unidentified modal still yields a file name, built from the error kind, so a non-empty
  // result does not mean that a schema was found. Only version 0 gives an empty name, as checked
  // next.
  EXPECT_EQ(c.cte->GerarNomeArqSchemaModal("<infModal><x/></infModal>", 2.0),
            pasta + barra + "Erro_v2.00.xsd");
  EXPECT_EQ(c.cte->GerarNomeArqSchemaModal(modais[0].xml, 0), "");
  EXPECT_EQ(c.cte->GerarNomeArqSchemaEvento(fiscal::schevCancCTe, 3.0),
            pasta + barra + "evCancCTe_v3.00.xsd");
  EXPECT_EQ(c.cte->NomeServicoToNomeSchema("CTeRecepcao"), "CTe");
  EXPECT_EQ(c.cte->NomeServicoToNomeSchema("nada"), "");
}

// Sweeps 0 to 999 so that a code added by mistake shows as well as one missing. Confirmed codes
// are also processed ones; 110, 301 and 302 are processed without being confirmed, and the
// cancelled codes belong to neither set.
TEST(ZefoCTe, AnswerStatusSets) {
  for (int s = 0; s < 1000; ++s) {
    EXPECT_EQ(TZefoCTe::cStatConfirmado(s), s == 100 || s == 150) << s;
    EXPECT_EQ(TZefoCTe::cStatProcessado(s),
              s == 100 || s == 110 || s == 150 || s == 301 || s == 302)
        << s;
    EXPECT_EQ(TZefoCTe::cStatCancelado(s), s == 101 || s == 151 || s == 155) << s;
  }
}

// ---- status, links, printing ----

TEST(ZefoCTe, StatusChangeFiresOncePerChangeAndMailWithoutComponentRestoresIdle) {
  Componente c;
  std::vector<fiscal::TStatusZefoCTe> vistos;
  // Reads the status from inside the callback, so the new value must be stored before the event
  // fires; firing first would record the old one.
  c.cte->OnStatusChange = [&] { vistos.push_back(c.cte->Status()); };
  EXPECT_EQ(c.cte->Status(), fiscal::stCTeIdle);
  // Of these four calls only two change anything: Idle on Idle and the second Consulta must stay
  // silent.
  c.cte->SetStatus(fiscal::stCTeIdle);
  c.cte->SetStatus(fiscal::stCTeConsulta);
  c.cte->SetStatus(fiscal::stCTeConsulta);
  c.cte->SetStatus(fiscal::stCTeIdle);
  EXPECT_EQ(vistos, (std::vector{fiscal::stCTeConsulta, fiscal::stCTeIdle}));

  vistos.clear();
  try {
    c.cte->EnviarEmail("a@b.example", "assunto");
    FAIL() << "no mail component";
  } catch (const fiscal::EZefoDFeException& e) {
    EXPECT_STREQ(e.what(), "Componente ZefoMail não associado");
  }
  // The status had already moved to stCTeEmail when the exception was thrown, so it has to be put
  // back on the failure path too, or the component would look busy forever.
  EXPECT_EQ(vistos, (std::vector{fiscal::stCTeEmail, fiscal::stCTeIdle}));
  EXPECT_EQ(c.cte->About(), "ZefoCTe Ver: 2.0.0a");
}

// Records the name and argument of each event and voiding call in order, and prints nothing. The
// DACTE methods are not overridden and keep the base behaviour.
class ImpressoraContando : public TZefoCTeDACTEClass {
 public:
  void ImprimirEVENTO(fiscal::TCTe* cte) override { chamadas.push_back({"EVENTO", cte}); }
  void ImprimirEVENTOPDF(fiscal::TCTe* cte) override { chamadas.push_back({"EVENTOPDF", cte}); }
  void ImprimirINUTILIZACAO(fiscal::TCTe* cte) override { chamadas.push_back({"INUT", cte}); }
  void ImprimirINUTILIZACAOPDF(fiscal::TCTe* cte) override { chamadas.push_back({"INUTPDF", cte}); }
  std::vector<std::pair<std::string, fiscal::TCTe*>> chamadas;
};

// The link can be made from either side, and each side must update the other. The printers are
// held by unique_ptr so that the test picks the moment each one is destroyed and can look at the
// component afterwards.
TEST(ZefoCTe, PrinterLinkIsTwoWayAndClearedOnlyWhenThatPrinterGoes) {
  Componente a, b;
  auto p1 = std::make_unique<ImpressoraContando>();
  auto p2 = std::make_unique<ImpressoraContando>();

  a.cte->SetDACTE(p1.get());
  EXPECT_EQ(p1->ZefoCTE(), a.cte.get());
  p2->SetZefoCTE(b.cte.get());
  EXPECT_EQ(b.cte->DACTE(), p2.get());

  // Another printer of the same class going away leaves the link alone.
  p2.reset();
  EXPECT_EQ(a.cte->DACTE(), p1.get());
  EXPECT_EQ(b.cte->DACTE(), nullptr);

  // Moving the printer to another component releases the first one.
  p1->SetZefoCTE(b.cte.get());
  EXPECT_EQ(a.cte->DACTE(), nullptr);
  EXPECT_EQ(b.cte->DACTE(), p1.get());
  // The same move made from the component's side: taking a printer that serves b must clear b's
  // pointer, or two components would hold one printer.
  a.cte->SetDACTE(p1.get());
  EXPECT_EQ(b.cte->DACTE(), nullptr);
  EXPECT_EQ(p1->ZefoCTE(), a.cte.get());

  p1.reset();
  EXPECT_EQ(a.cte->DACTE(), nullptr);
  // With the link cleared, printing is refused with an exception instead of calling into a
  // destroyed object.
  EXPECT_THROW(a.cte->ImprimirEvento(), EZefoCTeException);

  // A component going away clears the printer's end too.
  auto p3 = std::make_unique<ImpressoraContando>();
  {
    // Dies at the closing brace while p3 lives on, the reverse of the cases above.
    Componente curto;
    curto.cte->SetDACTE(p3.get());
  }
  EXPECT_EQ(p3->ZefoCTE(), nullptr);
}

TEST(ZefoCTe, PrintDelegationsAndTheContractsRefusals) {
  Componente c;
  // One table run twice, first without a printer and then with the recording one. Its order fixes
  // what chamadas[0] and chamadas[3] hold.
  const std::function<void(TZefoCTe&)> ops[] = {
      [](TZefoCTe& z) { z.ImprimirEvento(); },
      [](TZefoCTe& z) { z.ImprimirEventoPDF(); },
      [](TZefoCTe& z) { z.ImprimirInutilizacao(); },
      [](TZefoCTe& z) { z.ImprimirInutilizacaoPDF(); },
  };
  for (const auto& op : ops) {
    try {
      op(*c.cte);
      // ADD_FAILURE lets the loop go on, so each operation that fails to refuse is reported.
      ADD_FAILURE() << "no printer";
    } catch (const EZefoCTeException& e) {
      EXPECT_STREQ(e.what(), "Componente DACTE não associado.");
    }
  }
  // Declared after c and therefore destroyed before it, which relies on the printer releasing its
  // link on the way out.
  ImpressoraContando p;
  c.cte->SetDACTE(&p);
  for (const auto& op : ops) op(*c.cte);
  ASSERT_EQ(p.chamadas.size(), 4u);
  EXPECT_EQ(p.chamadas[0].first, "EVENTO");
  EXPECT_EQ(p.chamadas[3].first, "INUTPDF");
  // No document was given to these calls, and the printer must be told so with a null pointer.
  for (const auto& ch : p.chamadas) EXPECT_EQ(ch.second, nullptr);

  // The base class can be created, but its print methods refuse by throwing their own short name,
  // the PDF variants with a PDF suffix.
  TZefoCTeDACTEClass base;
  fiscal::TCTe doc;
  const struct {
    std::function<void()> op;
    const char* msg;
  } recusas[] = {
      {[&] { base.ImprimirDACTE(&doc); }, "Imprimir"},
      {[&] { base.ImprimirDACTEPDF(&doc); }, "ImprimirPDF"},
      {[&] { base.ImprimirEVENTO(nullptr); }, "Imprimir"},
      {[&] { base.ImprimirEVENTOPDF(nullptr); }, "ImprimirPDF"},
      {[&] { base.ImprimirINUTILIZACAO(nullptr); }, "Imprimir"},
      {[&] { base.ImprimirINUTILIZACAOPDF(nullptr); }, "ImprimirPDF"},
  };
  for (const auto& r : recusas) {
    try {
      r.op();
      ADD_FAILURE() << r.msg;
    } catch (const rtl::Exception& e) {
      EXPECT_STREQ(e.what(), r.msg);
      // A handler for rtl::Exception also accepts derived types, so the cast is needed to show
      // that these refusals are not of the component's own exception type.
      EXPECT_EQ(dynamic_cast<const EZefoCTeException*>(&e), nullptr);
    }
  }
}

}  // namespace
}  // namespace cte
