// The event request: every supported type written, signed and judged by the event schema and
// its detail schema; identifiers; INI loading; a processed event read and written again.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "SimuladorTeste.h"
#include "cte/EventoCTe.h"
#include "cte/ZefoCTe.h"
#include "fiscal/DFeUtil.h"
#include "fiscal/TimeZone.h"
#include "fiscal/XmlText.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Text.h"

namespace cte {
namespace {

// Besides the hand-built roots, it goes on a detail element cut out of its event: the element
// inherits the namespace from eventoCTe inside the document, and standing alone it must declare it
// to be judged by its own schema.
constexpr char kNS[] = "http://www.portalfiscal.inf.br/cte";
// Both the issuer inside the access key and the author of the event. Identificacao, the EPEC
// template and several expected fragments repeat these digits literally, so a change here has to
// be made there too.
constexpr char kCNPJ[] = "11222333000181";

// With its arguments left at their defaults it gives the same 44-digit key on each call, so a test
// can build the expected text by calling it again. Chave(11) and Chave(12) stand for other
// documents of the same issuer. The last argument, 57, is the model; the CT-e OS test builds its
// own key with 67.
std::string Chave(int numero = 10, int uf = 35) {
  return fiscal::ComporChaveAcesso(uf, kCNPJ, 1, rtl::EncodeDate(2026, 12, 1), numero, 1, 12345678,
                                   57);
}

// A component that signs with the test PFX, without any server.
struct Assinante : teste::Componente {
  // Runs before a test signs anything, because both Assinar and VerificarAssinatura are reached
  // through a.cte->SSL() and depend on this choice of libraries and certificate. The password has
  // to match the PFX file named beside it.
  Assinante() {
    Conf().Geral().SetSSLCryptLib(dfe::cryOpenSSL);
    Conf().Geral().SetSSLXmlSignLib(dfe::xsLibXml2);
    Conf().Certificados().SetArquivoPFX(teste::PastaPki() + "/ee_cn_aes.pfx");
    Conf().Certificados().SetSenha("senha123");
  }
};

// Adds an event to `m` and returns a reference to the item inside it, so `m` has to outlive the
// reference. The type is set here and the details are filled in afterwards by the caller through
// detEvento(). Neither cOrgao nor Id is set.
TInfEvento& Novo(TEventoCTe& m, fiscal::TpcnTpEvento tipo) {
  TInfEvento& e = m.Evento.Add().InfEvento;
  e.tpAmb = fiscal::taHomologacao;
  e.CNPJ = kCNPJ;
  e.chCTe = Chave();
  // A wall-clock value that carries no offset; what is written after the seconds depends on the
  // layout and on the configured time zone.
  e.dhEvento = rtl::EncodeDateTime(2026, 12, 12, 10, 20, 30, 0);
  e.tpEvento = tipo;
  e.nSeqEvento = 1;
  return e;
}

// One row per event type: what to fill in and how to judge the result. Keeping these together lets
// the schema test run the same steps for each type, so a new type needs a row and no new test.
struct Tipo {
  const char* nome;
  fiscal::TpcnTpEvento tipo;
  // The name alone, without angle brackets: the tests add "<" themselves and count its length to
  // cut the start tag open.
  const char* elemento;
  const char* schema;
  // A plain function pointer, so the lambdas in the table cannot capture anything; what they need
  // has to come from constants or from the argument.
  void (*preencher)(TDetEvento&);
};

// Rows are also picked by position: kTipos[0] is the correction letter, kTipos[1] the cancellation
// and kTipos[2] the EPEC. Add new rows at the end, or those tests will fill an event with the
// details of another type.
const Tipo kTipos[] = {
    {"correction letter", fiscal::teCCe, "evCCeCTe", "evCCeCTe_v3.00.xsd",
     [](TDetEvento& d) {
       auto& a = d.infCorrecao().Add();
       a.grupoAlterado = "ide";
       a.campoAlterado = "natOp";
       // Holds a bare &, which the writer has to escape; written as it stands, the document would
       // not be well-formed and the schema check would fail.
       a.valorAlterado = "Prestação de serviço & frete";
       auto& b = d.infCorrecao().Add();
       b.grupoAlterado = "infQ";
       b.campoAlterado = "qCarga";
       b.valorAlterado = "12.5000";
       // The first correction leaves this number unset and the second gives 3, so one event shows
       // both outcomes: no nroItemAlterado element for the first, and 03 for the second.
       b.nroItemAlterado = 3;
     }},
    {"cancellation", fiscal::teCancelamento, "evCancCTe", "evCancCTe_v3.00.xsd",
     [](TDetEvento& d) {
       d.nProt = "135260000000001";
       d.xJust = "Erro na digitação do valor";
     }},
    {"EPEC", fiscal::teEPEC, "evEPECCTe", "evEPECCTe_v3.00.xsd",
     [](TDetEvento& d) {
       d.xJust = "Sistema da SEFAZ fora do ar";
       d.vICMS = rtl::Currency::FromDouble(12.34);
       d.vTPrest = rtl::Currency::FromDouble(1234.5);
       d.vCarga = rtl::Currency::FromDouble(50000);
       // Expected in the XML as <toma>3</toma>, inside a toma04 group when the layout is 2.00.
       d.toma = fiscal::tmDestinatario;
       d.UF = "SP";
       d.CNPJCPF = kCNPJ;
       // The blanks are deliberate: the EPEC test expects <IE>ISENTO</IE>, so the value has to be
       // trimmed on writing.
       d.IE = " ISENTO ";
       d.modal = fiscal::mdRodoviario;
       d.UFIni = "SP";
       d.UFFim = "RJ";
       d.dhEmi = rtl::EncodeDateTime(2026, 12, 12, 9, 0, 0, 0);
     }},
    {"multimodal", fiscal::teMultiModal, "evRegMultimodal", "evRegMultimodal_v3.00.xsd",
     [](TDetEvento& d) {
       d.xRegistro = "Registro do trecho aéreo";
       d.nDoc = "123";
     }},
    {"service in disagreement", fiscal::tePrestDesacordo, "evPrestDesacordo",
     "evPrestDesacordo_v3.00.xsd", [](TDetEvento& d) { d.xOBS = "Serviço não foi prestado"; }},
    {"GTV", fiscal::teGTV, "evGTV", "evGTV_v3.00.xsd",
     [](TDetEvento& d) {
       // Two documents, GTV0 with ID0 and GTV1 with ID1, so that the group is seen repeated and
       // not just present once.
       for (int i = 0; i < 2; ++i) {
         auto& g = d.infGTV().Add();
         g.nDoc = "GTV" + std::to_string(i);
         g.id = "ID" + std::to_string(i);
         g.serie = "1";
         g.dEmi = rtl::EncodeDate(2026, 12, 10);
         g.nDV = 7;
         g.qCarga = rtl::Currency::FromDouble(3.5);
         auto& e = g.infEspecie.Add();
         e.tpEspecie = fiscal::teCheque;
         e.vEspecie = rtl::Currency::FromDouble(100);
         g.rem.CNPJCPF = kCNPJ;
         g.rem.UF = "SP";
         g.rem.xNome = "Banco Remetente";
         // Eleven digits here against the fourteen of the sender, so the same field is written
         // once as a CPF and once as a CNPJ.
         g.dest.CNPJCPF = "12345678909";
         g.dest.IE = "ISENTO";
         g.dest.UF = "RJ";
         g.dest.xNome = "Agência Destino";
         g.placa = "ABC1D23";
         g.UF = "SP";
         g.RNTRC = "12345678";
       }
     }},
};

// A cancellation event signed by `a`, written as the event service writes it (accents kept),
// without its XML declaration; `id` takes the event's Id.
std::string CancelamentoAssinado(Assinante& a, std::string* id = nullptr) {
  TEventoCTe m;
  m.Versao = "3.00";
  // Set before GerarXML, since it changes the text being written. The reading test expects "Erro
  // na digitação do valor" back with its accents.
  m.Gerador.Opcoes().RetirarAcentos = false;
  TInfEvento& e = Novo(m, fiscal::teCancelamento);
  // No authority is given. The test that reads this event back expects 35, the state the key
  // begins with, so the writer has to supply it.
  e.SetcOrgao(0);
  kTipos[1].preencher(e.detEvento());
  m.GerarXML();
  // Read after GerarXML because Novo leaves Id empty and writing the event is what fills it in.
  if (id != nullptr) *id = e.Id;
  // Signing comes after writing, as the signature covers the finished infEvento text. The
  // declaration is dropped because callers place the event inside procEventoCTe, and XML allows a
  // declaration only at the very start of a document.
  return fiscal::XMLSemDeclaracao(
      a.cte->SSL().Assinar(m.Gerador.ArquivoFormatoXML, "eventoCTe", "infEvento"));
}

// The configured offset held at -03:00 for a test, as a workstation in Brasília has it.
class FusoDeBrasilia {
 public:
  // The configuration is shared by the whole process, so its previous state is copied before
  // anything is changed. Taking the copy later would make the destructor restore the test's own
  // settings.
  FusoDeBrasilia() {
    anterior_.Assign(fiscal::ConfFusoHorario());
    fiscal::ConfFusoHorario().SetModoDeteccao(fiscal::tzManual);
    fiscal::ConfFusoHorario().SetTimeZoneStr("-03:00");
  }
  // Restoring in the destructor also covers a failed ASSERT, which returns from the test body at
  // once; otherwise the -03:00 setting would leak into the tests that run next.
  ~FusoDeBrasilia() { fiscal::ConfFusoHorario().Assign(anterior_); }

 private:
  fiscal::TTimeZoneConf anterior_;
};

// An event of another system, written by hand, signed with the test certificate.
std::string EventoAssinado(Assinante& a, const std::string& infEvento) {
  // `infEvento` must be the complete element with its Id, normally Identificacao + details +
  // kFimEvento. The namespace is declared on the wrapper before signing, because it is part of the
  // canonical form that gets digested.
  return fiscal::XMLSemDeclaracao(a.cte->SSL().Assinar(
      std::string("<eventoCTe xmlns=\"") + kNS + "\" versao=\"3.00\">" + infEvento + "</eventoCTe>",
      "eventoCTe", "infEvento"));
}

// Read and written again with its signature: the same event, whose signature still verifies.
void ExpectEscritoComoLido(Assinante& a, const std::string& evento, const std::string& nome) {
  // Expects a configured offset to be in force already: the callers create a FusoDeBrasilia first.
  // Nothing is signed here a second time; the signature checked at the end is the one that came
  // with the text.
  TEventoCTe lido;
  // The result is not tested, as it is false for an event that has no answer with it; the count
  // below is what shows that the event was read.
  lido.LerXMLFromString(evento);
  // A failure returns from this helper only, so a caller that loops over several texts still goes
  // on to the next one.
  ASSERT_EQ(lido.Evento.Count(), 1) << nome;
  lido.Versao = "3.00";
  // Without this, accented text could be written differently from what was signed, and both checks
  // below would fail.
  lido.Gerador.Opcoes().RetirarAcentos = false;
  lido.GerarXML();
  const std::string& escrito = lido.Gerador.ArquivoFormatoXML;
  // The search text has no closing bracket, so the comparison starts at the attributes and takes
  // in the Id too. It fails with both texts visible, which says more than the broken digest
  // reported by the next check.
  EXPECT_EQ(fiscal::TextoEntre(escrito, "<infEvento", "</infEvento>"),
            fiscal::TextoEntre(evento, "<infEvento", "</infEvento>"))
      << nome;
  std::string erro;
  EXPECT_TRUE(a.cte->SSL().VerificarAssinatura(escrito, erro, "infEvento")) << nome << ": " << erro;
}

// The identification of a hand-written event of the given type.
std::string Identificacao(const std::string& tipo, int cOrgao, const std::string& dhEvento) {
  // Leaves infEvento and detEvento open for the caller to add the details and then kFimEvento. For
  // type 110111 the Id is "ID", 110111, the 44 digits of the key and 01, which makes 54
  // characters. The sequence number appears twice, in the Id and in nSeqEvento, and both must be
  // changed together.
  return "<infEvento Id=\"ID" + tipo + Chave() + "01\"><cOrgao>" + std::to_string(cOrgao) +
         "</cOrgao><tpAmb>2</tpAmb><CNPJ>11222333000181</CNPJ><chCTe>" + Chave() +
         "</chCTe><dhEvento>" + dhEvento + "</dhEvento><tpEvento>" + tipo +
         "</tpEvento><nSeqEvento>1</nSeqEvento><detEvento versaoEvento=\"3.00\">";
}

// Closes the two elements Identificacao opened, in reverse order. The eventoCTe around them is
// added by EventoAssinado or by the test itself.
const char kFimEvento[] = "</detEvento></infEvento>";

// Two schemas are applied to each type: the event's to the whole signed document, and the detail's
// to the content of detEvento taken out as a document of its own.
TEST(EventoCTe, EveryTypeIsValidAgainstTheEventAndDetailSchemas) {
  EXIGIR_COMPARTILHADO(teste::Schemas());
  Assinante a;
  for (const Tipo& t : kTipos) {
    SCOPED_TRACE(t.nome);
    TEventoCTe m;
    m.Versao = "3.00";
    t.preencher(Novo(m, t.tipo).detEvento());
    EXPECT_TRUE(m.GerarXML()) << m.Gerador.ListaDeAlertas.Text();
    const std::string assinado =
        a.cte->SSL().Assinar(m.Gerador.ArquivoFormatoXML, "eventoCTe", "infEvento");
    std::string saida;
    EXPECT_TRUE(teste::ValidaNoSchema(assinado, "eventoCTe_v3.00.xsd", saida)) << saida;
    // Takes what lies between the detEvento tags. The start tag is matched literally, so this
    // depends on Versao being 3.00 and on versaoEvento being the element's one attribute.
    const std::string det =
        fiscal::TextoEntre(assinado, "<detEvento versaoEvento=\"3.00\">", "</detEvento>");
    // rfind with position 0 is a "starts with" test. It has to be an ASSERT, because the next step
    // cuts characters off by the length of this name and would build nonsense from another
    // element.
    ASSERT_EQ(det.rfind(std::string("<") + t.elemento + ">", 0), 0u) << assinado;
    // Rebuilds the start tag with a namespace. For evGTV, 5 + 1 = 6 characters ("<evGTV") are
    // dropped and "<evGTV xmlns=..." is put before the remaining ">...".
    const std::string detalhe = std::string("<") + t.elemento + " xmlns=\"" + kNS + "\"" +
                                det.substr(std::string(t.elemento).size() + 1);
    EXPECT_TRUE(teste::ValidaNoSchema(detalhe, t.schema, saida)) << saida << detalhe;
    EXPECT_TRUE(teste::AssinaturaConfere(assinado, "infEvento", saida)) << saida;
  }
}

TEST(EventoCTe, IdentifiersAuthorsAndOptionalFields) {
  struct Caso {
    int nSeq;
    std::string autor;
    // The Id is 2 letters, 6 digits of type, 44 of key and the sequence number in at least two
    // digits: 54 for sequence 1, and 55 for sequence 100, which needs three.
    size_t tamanhoId;
    // When false, the result of GerarXML is not judged at all; what still must hold is that no
    // alert complains about the Id.
    bool semAlerta;
    const char* presente;
    // A text that must not appear in the XML. For an author of 13 digits it is not used, as both
    // CNPJ and CPF are checked there.
    const char* ausente;
  } casos[] = {
      {1, kCNPJ, 54, true, "<CNPJ>11222333000181</CNPJ>", "<CPF>"},
      {100, kCNPJ, 55, false, "<nSeqEvento>100</nSeqEvento>", "ID de Evento"},
      {1, "12345678909", 54, true, "<CPF>12345678909</CPF>", "<CNPJ>"},
      {1, "1122233300018", 54, true, "<chCTe>", "<CPF>"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.autor + " " + std::to_string(c.nSeq));
    TEventoCTe m;
    m.Versao = "3.00";
    TInfEvento& e = Novo(m, fiscal::teCancelamento);
    e.nSeqEvento = c.nSeq;
    e.CNPJ = c.autor;
    kTipos[1].preencher(e.detEvento());
    const bool ok = m.GerarXML();
    const std::string& x = m.Gerador.ArquivoFormatoXML;
    EXPECT_EQ(e.Id.size(), c.tamanhoId);
    // Checks the part shared by the cases, type and key, and leaves the sequence number out, since
    // that is where their Ids differ.
    EXPECT_EQ(e.Id.rfind("ID110111" + Chave(), 0), 0u);
    EXPECT_NE(x.find(c.presente), std::string::npos) << x;
    // Thirteen digits fit neither a CNPJ (14) nor a CPF (11). The event is then written with no
    // author element, and the row still expects no alert, so a caller cannot rely on the alerts to
    // notice it.
    if (c.autor.size() == 13) {
      EXPECT_EQ(x.find("<CNPJ>"), std::string::npos);
      EXPECT_EQ(x.find("<CPF>"), std::string::npos);
    } else {
      EXPECT_EQ(x.find(c.ausente), std::string::npos);
    }
    // nSeqEvento 100 is beyond its two digits: an alert of length, not of the Id.
    if (c.semAlerta) {
      EXPECT_TRUE(ok) << m.Gerador.ListaDeAlertas.Text();
    }
    EXPECT_EQ(m.Gerador.ListaDeAlertas.Text().find("ID de Evento inválido"), std::string::npos);
  }

  // The correction item number: left out at 0, two digits otherwise.
  TEventoCTe cce;
  cce.Versao = "3.00";
  kTipos[0].preencher(Novo(cce, fiscal::teCCe).detEvento());
  cce.GerarXML();
  const std::string& x = cce.Gerador.ArquivoFormatoXML;
  // Also shows that the altered value goes out as the text given, 12.5000 with its trailing zeros,
  // and not as a number formatted again.
  EXPECT_NE(x.find("<valorAlterado>12.5000</valorAlterado><nroItemAlterado>03</nroItemAlterado>"),
            std::string::npos)
      << x;
  // The first correction never had an item number, so a 00 here would mean that the unset value
  // had been written.
  EXPECT_EQ(x.find("<nroItemAlterado>00"), std::string::npos);
  EXPECT_NE(x.find("<xCondUso>" + XCondUsoCCe() + "</xCondUso>"), std::string::npos);

  // EPEC in the 2.00 layout: toma04, no tpCTe nor dhEmi, dhEvento without offset.
  TEventoCTe epec;
  epec.Versao = "2.00";
  // The same details as in the 3.00 test, dhEmi included, so the elements absent below are left
  // out because of the layout and not for want of a value.
  kTipos[2].preencher(Novo(epec, fiscal::teEPEC).detEvento());
  epec.GerarXML();
  const std::string& y = epec.Gerador.ArquivoFormatoXML;
  EXPECT_EQ(epec.VersaoDF, fiscal::ve200);
  EXPECT_NE(y.find("<toma04><toma>3</toma>"), std::string::npos) << y;
  EXPECT_EQ(y.find("<tpCTe>"), std::string::npos);
  EXPECT_EQ(y.find("<dhEmi>"), std::string::npos);
  // The closing tag right after the seconds is what proves that no offset was added.
  EXPECT_NE(y.find("<dhEvento>2026-12-12T10:20:30</dhEvento>"), std::string::npos);
  EXPECT_NE(y.find("<IE>ISENTO</IE>"), std::string::npos);
  // The EPEC's authority comes from the key's state, whatever was stored.
  EXPECT_NE(y.find("<cOrgao>43</cOrgao>"), std::string::npos);
}

TEST(EventoCTe, IniTextLoadsEventsAndTheirCorrections) {
  TEventoCTe m;
  // An event that is already in the list before loading: the count of 1 below shows that
  // LerFromIni replaces the list instead of adding to it.
  Novo(m, fiscal::teCCe);
  // Sections are read by consecutive number. EVENTO001 is loaded, EVENTO002 does not exist, and so
  // EVENTO003 is never reached even though it is complete.
  EXPECT_TRUE(m.LerFromIni("[EVENTO]\nidLote=7\n[EVENTO001]\nchCTe=" + Chave() +
                           "\ncOrgao=35\nCNPJ=" + kCNPJ +
                           "\ndhEvento=12/12/2026 10:20:30\ntpEvento=110110\n"
                           "[EVENTO003]\nchCTe=" +
                           Chave(11) +
                           "\ntpEvento=110111\n"
                           "[DETEVENTO001]\ngrupoAlterado=ide\ncampoAlterado=natOp\n"
                           "valorAlterado=Frete\nnroItemAlterado=2\n"));
  EXPECT_EQ(m.idLote, 7);
  ASSERT_EQ(m.Evento.Count(), 1);
  const TInfEvento& e = m.Evento.Items(0).InfEvento;
  EXPECT_EQ(e.chCTe, Chave());
  EXPECT_EQ(e.tpEvento, fiscal::teCCe);
  // The INI text gives no nSeqEvento, so 1 is the default on loading.
  EXPECT_EQ(e.nSeqEvento, 1);
  EXPECT_EQ(e.dhEvento, rtl::EncodeDateTime(2026, 12, 12, 10, 20, 30, 0));
  ASSERT_EQ(e.detEvento().infCorrecao().Count(), 1);
  EXPECT_EQ(e.detEvento().infCorrecao().Items(0).nroItemAlterado, 2);
  // The conditions of use are not in the INI text either; they come with the type of the event.
  EXPECT_EQ(e.detEvento().xCondUso(), XCondUsoCCe());

  // Numbering that starts at 002 gives no event, yet the load still returns true, so callers must
  // look at the count. It also empties the list, which means `e` above refers to an item that is
  // gone and must not be used from here on.
  EXPECT_TRUE(m.LerFromIni("[EVENTO]\nidLote=1\n[EVENTO002]\nchCTe=" + Chave() + "\n"));
  EXPECT_EQ(m.Evento.Count(), 0);

  struct Nome {
    fiscal::TpcnTpEvento tipo;
    std::string nome;
  } nomes[] = {{fiscal::teCCe, "1-cce.xml"}};
  // With the list empty there is no key to use. The leading 1 is the idLote of the second load,
  // which replaced the earlier 7.
  for (const Nome& n : nomes) EXPECT_EQ(m.ObterNomeArquivo(n.tipo), n.nome);
  EXPECT_THROW(m.ObterNomeArquivo(fiscal::teGTV), EventoCTeException);

  // A key read from a file names a file of the folder, whatever the key holds.
  TEventoCTe lido;
  // The key is wrapped in "../../" and "/x". The names expected below hold just its 44 digits, so
  // no part of the path survives into the file name.
  lido.LerXMLFromString("<eventoCTe versao=\"3.00\"><infEvento Id=\"ID1\"><chCTe>../../" + Chave() +
                        "/x</chCTe><tpEvento>110111</tpEvento></infEvento></eventoCTe>");
  ASSERT_EQ(lido.Evento.Count(), 1);
  EXPECT_EQ(lido.ObterNomeArquivo(fiscal::teCancelamento), Chave() + "-can-eve.xml");
  // The event read is a cancellation, yet the suffix follows the type passed in: the argument
  // decides the ending and the event supplies the key.
  EXPECT_EQ(lido.ObterNomeArquivo(fiscal::teEPEC), Chave() + "-ped-epec.xml");
}

TEST(EventoCTe, AProcessedEventReadAndWrittenAgainKeepsItsFields) {
  EXIGIR_COMPARTILHADO(teste::Schemas());
  Assinante a;
  std::string id;
  const std::string evento = CancelamentoAssinado(a, &id);
  // Two protocols ending differently: 001, inside the event, is that of the CT-e being cancelled,
  // and 009, in the answer, is that of the event's own registration. The checks below would show
  // them being mixed up.
  const std::string proc =
      std::string("<procEventoCTe xmlns=\"") + kNS + "\" versao=\"3.00\">" + evento +
      "<retEventoCTe versao=\"3.00\"><infEvento><tpAmb>2</tpAmb><verAplic>V</verAplic>"
      "<cOrgao>35</cOrgao><cStat>135</cStat><xMotivo>Evento registrado</xMotivo><chCTe>" +
      Chave() +
      "</chCTe><tpEvento>110111</tpEvento><nSeqEvento>1</nSeqEvento><dhRegEvento>"
      "2026-12-12T10:21:00-03:00</dhRegEvento><nProt>135260000000009</nProt></infEvento>"
      "</retEventoCTe></procEventoCTe>";
  std::string saida;
  // Confirms first that the text put together by hand is a valid processed event, so that a
  // failure further down points at the reader.
  ASSERT_TRUE(teste::ValidaNoSchema(proc, "procEventoCTe_v3.00.xsd", saida)) << saida;

  TEventoCTe lido;
  ASSERT_TRUE(lido.LerXMLFromString(proc));
  ASSERT_EQ(lido.Evento.Count(), 1);
  // One item holds both halves of the file: InfEvento and signature come from eventoCTe, and
  // RetInfEvento from retEventoCTe.
  const TInfEventoCollectionItem& item = lido.Evento.Items(0);
  EXPECT_EQ(item.InfEvento.Id, id);
  EXPECT_EQ(item.InfEvento.cOrgao(), 35);
  EXPECT_EQ(item.InfEvento.detEvento().nProt, "135260000000001");
  EXPECT_EQ(item.InfEvento.detEvento().xJust, "Erro na digitação do valor");
  EXPECT_EQ(item.RetInfEvento.nProt, "135260000000009");
  EXPECT_EQ(item.RetInfEvento.cStat, 135);
  // The signature refers to the signed element by "#" plus its Id, so the URI and the Id must stay
  // in step when the event is written again.
  EXPECT_EQ(item.signature.URI, "#" + id);

  // Written again: the same identification and details as signed, the signature element
  // appended.
  lido.Versao = "3.00";
  lido.Gerador.Opcoes().RetirarAcentos = false;
  lido.GerarXML();
  const std::string& de_novo = lido.Gerador.ArquivoFormatoXML;
  EXPECT_EQ(fiscal::TextoEntre(de_novo, "<infEvento", "</infEvento>"),
            fiscal::TextoEntre(evento, "<infEvento", "</infEvento>"));
  EXPECT_NE(de_novo.find("<SignatureValue>"), std::string::npos);

  // A bare signed event: read, no answer.
  TEventoCTe so;
  // False means that no answer was found, not that reading failed: the event is in the list all
  // the same. Code that treats false as an error would throw away a good event.
  EXPECT_FALSE(so.LerXMLFromString(evento));
  EXPECT_EQ(so.Evento.Count(), 1);
  EXPECT_EQ(so.Evento.Items(0).InfEvento.chCTe, Chave());
}

TEST(EventoCTe, ASignedEventReadIsWrittenAgainUnderAReferenceToItself) {
  Assinante a;
  FusoDeBrasilia fuso;
  ExpectEscritoComoLido(
      a,
      EventoAssinado(a, Identificacao("110111", 35, "2026-12-12T10:20:30-03:00") +
                            "<evCancCTe><descEvento>Cancelamento</descEvento><nProt>"
                            "135260000000001</nProt><xJust>Erro na digitação do valor</xJust>"
                            "</evCancCTe>" +
                            kFimEvento),
      "cancellation");
}

// The %s marks where the offset goes and is replaced by EPEC(), not by a printf call. The layout
// is 3.00, hence toma4, tpCTe and dhEmi, which the 2.00 layout names differently or leaves out.
const char kEPEC[] =
    "<evEPECCTe><descEvento>EPEC</descEvento><xJust>Sistema da SEFAZ fora do ar</xJust><vICMS>"
    "12.34</vICMS><vTPrest>1234.50</vTPrest><vCarga>50000.00</vCarga><toma4><toma>3</toma><UF>SP"
    "</UF><CNPJ>11222333000181</CNPJ><IE>ISENTO</IE></toma4><modal>01</modal><UFIni>SP</UFIni>"
    "<UFFim>RJ</UFFim><tpCTe>0</tpCTe><dhEmi>2026-12-12T09:00:00%s</dhEmi></evEPECCTe>";

// An EPEC's details with its CT-e's emission at the given offset.
std::string EPEC(const std::string& fuso) {
  // Works on a copy, as the template is shared. The 2 is the length of "%s"; EPEC("-05:00") gives
  // 2026-12-12T09:00:00-05:00. If the mark were removed from the template, find would return npos
  // and replace would throw out_of_range.
  std::string t = kEPEC;
  return t.replace(t.find("%s"), 2, fuso);
}

TEST(EventoCTe, TextsOfAnotherSystemAreWrittenAgainWithEveryCharacter) {
  Assinante a;
  FusoDeBrasilia fuso;
  // Accents, Greek, a four-byte character and entities, in a correction letter with many
  // groups at the last sequence number it may take and in a cancellation.
  const std::string textos[] = {"Observação nº 1: São João &amp; Cia", "Ω αβγ δ — 10 ℃",
                                "Entrega 😀 no 2º andar", "ÀÉÎÕÜ àéîõü çÇ ñ €"};
  std::string cce = "<evCCeCTe><descEvento>Carta de Correcao</descEvento>";
  // The four texts take turns through i % 4 and the appended number makes each of the 24 groups
  // distinct, so a lost or swapped group is noticed. Item numbers run from 10 to 33, already two
  // digits wide, as the writer puts them out.
  for (int i = 0; i < 24; ++i)
    cce +=
        "<infCorrecao><grupoAlterado>compl</grupoAlterado><campoAlterado>xObs</campoAlterado>"
        "<valorAlterado>" +
        textos[i % 4] + " " + std::to_string(i) + "</valorAlterado><nroItemAlterado>" +
        std::to_string(10 + i) + "</nroItemAlterado></infCorrecao>";
  cce += "<xCondUso>" + XCondUsoCCe() + "</xCondUso></evCCeCTe>";
  // Identificacao fixes the sequence at 1, so it is changed to 20 in both places before signing:
  // the Id ending 01" becomes 20" and <nSeqEvento>1< becomes <nSeqEvento>20<. The first character
  // of the searched text tells the two replacements apart.
  std::string identificacao = Identificacao("110110", 35, "2026-12-12T10:20:30-03:00");
  for (const char* de : {"01\"", "<nSeqEvento>1<"})
    identificacao.replace(identificacao.find(de), std::strlen(de),
                          de[0] == '0' ? "20\"" : "<nSeqEvento>20<");
  ExpectEscritoComoLido(a, EventoAssinado(a, identificacao + cce + kFimEvento), "correction");
  for (const std::string& texto : textos)
    ExpectEscritoComoLido(
        a,
        EventoAssinado(a, Identificacao("110111", 35, "2026-12-12T10:20:30-03:00") +
                              "<evCancCTe><descEvento>Cancelamento</descEvento><nProt>"
                              "135260000000001</nProt><xJust>" +
                              texto + "</xJust></evCancCTe>" + kFimEvento),
        texto);
}

// A justification given here (by a program, a form or an INI text) holding characters beyond the
// 8-bit code page went out as given, which the justification's schema refuses. It goes through
// the code page, as a voiding's does; one read from XML is written as signed until it is changed.
TEST(EventoCTe, AGivenJustificationGoesThroughTheCodePage) {
  EXIGIR_COMPARTILHADO(teste::Schemas());
  FusoDeBrasilia fuso;
  const std::string dado = "Falha: Ω αβγ δ 10 ℃ 😀 São João & Cia nº 2";
  // One question mark per character and not per byte: αβγ gives three, and the emoji gives one
  // although it takes four bytes. The ã and º exist in the code page and stay. The & is kept as
  // text and escaped afterwards by the writer.
  const std::string enviado = "Falha: ? ??? ? 10 ? ? São João &amp; Cia nº 2";
  for (const Tipo& t : kTipos) {
    // These are the two rows that fill xJust; the other types have no such field to check.
    if (t.tipo != fiscal::teCancelamento && t.tipo != fiscal::teEPEC) continue;
    SCOPED_TRACE(t.nome);
    TEventoCTe m;
    m.Versao = "3.00";
    // As the event service writes: accents kept.
    m.Gerador.Opcoes().RetirarAcentos = false;
    TDetEvento& det = Novo(m, t.tipo).detEvento();
    t.preencher(det);
    // Comes after preencher, which puts in a justification of its own and would overwrite this
    // one.
    det.xJust = dado;
    m.GerarXML();
    EXPECT_NE(m.Gerador.ArquivoFormatoXML.find("<xJust>" + enviado + "</xJust>"), std::string::npos)
        << m.Gerador.ArquivoFormatoXML;
    // Here the text taken starts right after "<evCancCTe" or "<evEPECCTe", so the name is put back
    // with the namespace added to the start tag, and the fragment can be validated alone.
    const std::string detalhe = "<" + std::string(t.elemento) + " xmlns=\"" + kNS + "\"" +
                                fiscal::TextoEntre(m.Gerador.ArquivoFormatoXML,
                                                   std::string("<") + t.elemento, "</detEvento>");
    std::string saida;
    EXPECT_TRUE(teste::ValidaNoSchema(detalhe, t.schema, saida)) << saida << detalhe;

    // Read back, the justification is written as it was read; changed, it is cleaned again.
    TEventoCTe lido;
    lido.LerXMLFromString(m.Gerador.ArquivoFormatoXML);
    ASSERT_EQ(lido.Evento.Count(), 1);
    lido.Versao = "3.00";
    lido.Gerador.Opcoes().RetirarAcentos = false;
    TDetEvento& detLido = lido.Evento.Items(0).InfEvento.detEvento();
    // The question marks are what the file really holds by now; the original characters cannot be
    // recovered on reading. Only the entity is undone, back to a plain &.
    EXPECT_EQ(detLido.xJust, "Falha: ? ??? ? 10 ? ? São João & Cia nº 2");
    // Assigning ends the "as read" state. If that state were kept, the characters outside the code
    // page would go out unchanged this time.
    detLido.xJust = dado;
    lido.GerarXML();
    EXPECT_NE(lido.Gerador.ArquivoFormatoXML.find("<xJust>" + enviado + "</xJust>"),
              std::string::npos)
        << lido.Gerador.ArquivoFormatoXML;
  }
  // An INI text is a justification given here too.
  TEventoCTe ini;
  // The text gives just what this check needs, and the result of GerarXML is not tested, because
  // other fields are missing and the justification is the sole concern.
  ini.LerFromIni("[EVENTO001]\nchCTe=" + Chave() + "\ntpEvento=110111\nxJust=" + dado + "\n");
  ini.Versao = "3.00";
  ini.Gerador.Opcoes().RetirarAcentos = false;
  ini.GerarXML();
  EXPECT_NE(ini.Gerador.ArquivoFormatoXML.find("<xJust>" + enviado + "</xJust>"), std::string::npos)
      << ini.Gerador.ArquivoFormatoXML;
}

// A cancellation of a CT-e OS written by another system with elements commented out (an old
// justification, a protocol number, a whole event before the real one): a comment is no content,
// so the event reads with its own values.
TEST(EventoCTe, CommentsInAnEventOfAnotherSystemAreNoContent) {
  // The same data as Chave() but with model 67, which also changes the check digit, so the helper
  // cannot be used here.
  const std::string chave =
      fiscal::ComporChaveAcesso(35, kCNPJ, 1, rtl::EncodeDate(2026, 12, 1), 10, 1, 12345678, 67);
  // Each comment holds a value the reader would meet before the real one: an event with Id IDVELHO
  // and sequence 9, a protocol ending in 999 and an old justification. The last comment sits
  // inside the text of xJust and must vanish without cutting or lengthening the value.
  const std::string evento =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!-- <eventoCTe><infEvento Id=\"IDVELHO\"><nSeqEvento>9</nSeqEvento></infEvento>"
      "</eventoCTe> -->\n<eventoCTe xmlns=\"" +
      std::string(kNS) + "\" versao=\"3.00\"><infEvento Id=\"ID110111" + chave +
      "01\"><cOrgao>35</cOrgao><tpAmb>2</tpAmb><CNPJ>11222333000181</CNPJ><chCTe>" + chave +
      "</chCTe><dhEvento>2026-12-12T10:20:30-03:00</dhEvento><tpEvento>110111</tpEvento>"
      "<nSeqEvento>1</nSeqEvento><detEvento versaoEvento=\"3.00\"><evCancCTe><descEvento>"
      "Cancelamento</descEvento><!--<nProt>135260000000999</nProt>--><nProt>135260000000001"
      "</nProt><!-- <xJust>JUSTIFICATIVA ANTIGA</xJust> --><xJust>Servico nao prestado<!-- x -->"
      "</xJust></evCancCTe></detEvento></infEvento></eventoCTe>";
  TEventoCTe lido;
  lido.LerXMLFromString(evento);
  ASSERT_EQ(lido.Evento.Count(), 1);
  const TInfEvento& ev = lido.Evento.Items(0).InfEvento;
  EXPECT_EQ(ev.Id, "ID110111" + chave + "01");
  EXPECT_EQ(ev.nSeqEvento, 1);
  EXPECT_EQ(ev.detEvento().nProt, "135260000000001");
  EXPECT_EQ(ev.detEvento().xJust, "Servico nao prestado");
}

TEST(EventoCTe, TheDetailsOfAnEPECAndAMultimodalRegistrationReadAreWrittenAgain) {
  Assinante a;
  FusoDeBrasilia fuso;
  // An SP key's EPEC goes to the contingency authority of RS.
  const std::string epec = EventoAssinado(
      a, Identificacao("110113", 43, "2026-12-12T10:20:30-03:00") + EPEC("-03:00") + kFimEvento);
  ExpectEscritoComoLido(a, epec, "EPEC");
  ExpectEscritoComoLido(
      a,
      EventoAssinado(a, Identificacao("110160", 35, "2026-12-12T10:20:30-03:00") +
                            "<evRegMultimodal><descEvento>Registro Multimodal</descEvento>"
                            "<xRegistro>Registro do trecho aéreo de Guarulhos</xRegistro>"
                            "<nDoc>123</nDoc></evRegMultimodal>" +
                            kFimEvento),
      "multimodal");

  TEventoCTe lido;
  lido.LerXMLFromString(epec);
  // The date read is the wall-clock time as written, 09:00, with no conversion; the offset is kept
  // apart from it.
  EXPECT_DOUBLE_EQ(lido.Evento.Items(0).InfEvento.detEvento().dhEmi,
                   rtl::EncodeDateTime(2026, 12, 12, 9, 0, 0, 0));
}

TEST(EventoCTe, AnEventSignedAtAnotherOffsetIsWrittenAgainWithItsOwn) {
  Assinante a;
  FusoDeBrasilia fuso;
  const std::string cancelamento =
      "<evCancCTe><descEvento>Cancelamento</descEvento><nProt>135260000000001</nProt><xJust>"
      "Erro na digitação do valor</xJust></evCancCTe>";
  // None of these equals the configured -03:00. If the writer used the configuration, or converted
  // the time to it, the signed text would change and the signature would stop verifying.
  for (const char* dh :
       {"2026-12-12T10:20:30-05:00", "2026-12-12T10:20:30-02:00", "2026-12-12T13:20:30+00:00"})
    ExpectEscritoComoLido(
        a, EventoAssinado(a, Identificacao("110111", 35, dh) + cancelamento + kFimEvento), dh);
  // The event's time is at -02:00 and the CT-e's emission at -05:00, so each date must remember
  // its own offset; one offset per event would not be enough.
  ExpectEscritoComoLido(a,
                        EventoAssinado(a, Identificacao("110113", 43, "2026-12-12T10:20:30-02:00") +
                                              EPEC("-05:00") + kFimEvento),
                        "EPEC");

  // Sent again (after its answer was lost, say): the request keeps the offset too.
  TEventoCTe lido;
  lido.LerXMLFromString(EventoAssinado(
      a, Identificacao("110111", 35, "2026-12-12T10:20:30-05:00") + cancelamento + kFimEvento));
  TEventoCTe envio;
  // The offset has to travel with the copy. A copy of the date value alone would be written at
  // -03:00, a different instant from the one first sent.
  CopiarInfEvento(lido.Evento.Items(0).InfEvento, envio.Evento.Add().InfEvento);
  envio.Versao = "3.00";
  envio.GerarXML();
  EXPECT_NE(envio.Gerador.ArquivoFormatoXML.find("<dhEvento>2026-12-12T10:20:30-05:00<"),
            std::string::npos);

  // An event made here takes the configured offset.
  TEventoCTe novo;
  novo.Versao = "3.00";
  // Same clock time as the event above, but given by the program and not read, so there is no
  // remembered offset and the configured one applies.
  Novo(novo, fiscal::teCancelamento).SetcOrgao(35);
  kTipos[1].preencher(novo.Evento.Items(0).InfEvento.detEvento());
  novo.GerarXML();
  EXPECT_NE(novo.Gerador.ArquivoFormatoXML.find("<dhEvento>2026-12-12T10:20:30-03:00<"),
            std::string::npos);
}

TEST(EventoCTe, ATextHoldingNoEventAddsNone) {
  // An answer also has an infEvento with a key and a type. It must not be taken for an event, so
  // the reader has to look at the element that encloses it.
  const std::string resposta =
      "<retEventoCTe versao=\"3.00\"><infEvento><tpAmb>2</tpAmb><cStat>135</cStat><chCTe>" +
      Chave() + "</chCTe><tpEvento>110111</tpEvento></infEvento></retEventoCTe>";
  const std::string textos[] = {
      "",
      "<CTe xmlns=\"http://www.portalfiscal.inf.br/cte\"><infCte Id=\"CTe" + Chave() +
          "\" versao=\"3.00\"/></CTe>",
      resposta,
  };
  for (const std::string& texto : textos) {
    TEventoCTe m;
    EXPECT_FALSE(m.LerXMLFromString(texto)) << texto;
    EXPECT_EQ(m.Evento.Count(), 0) << texto;
  }
  // Names under a prefix are read as written without one.
  TEventoCTe prefixado;
  prefixado.LerXMLFromString(
      "<e:eventoCTe xmlns:e=\"http://www.portalfiscal.inf.br/cte\" versao=\"3.00\"><e:infEvento "
      "Id=\"ID110111" +
      Chave() + "01\"><e:chCTe>" + Chave() + "</e:chCTe></e:infEvento></e:eventoCTe>");
  ASSERT_EQ(prefixado.Evento.Count(), 1);
  EXPECT_EQ(prefixado.Evento.Items(0).InfEvento.chCTe, Chave());
  // An event written in another attribute order, single quotes and empty elements is read.
  TEventoCTe m;
  // Several departures at once: versao before the namespace, single quotes, spaces around the
  // equals sign, an empty item number and an answer following the event without a common root. The
  // correction still counts as one, although its number has no value.
  m.LerXMLFromString(
      "<eventoCTe versao='3.00' xmlns='http://www.portalfiscal.inf.br/cte'>"
      "<infEvento Id = 'ID110110" +
      Chave() + "01'><cOrgao>35</cOrgao><tpAmb>2</tpAmb><chCTe>" + Chave() +
      "</chCTe><tpEvento>110110</tpEvento><nSeqEvento>1</nSeqEvento><detEvento "
      "versaoEvento='3.00'><evCCeCTe><infCorrecao><grupoAlterado>ide"
      "</grupoAlterado><campoAlterado>natOp</campoAlterado><valorAlterado>X"
      "</valorAlterado><nroItemAlterado/></infCorrecao><xCondUso/></evCCeCTe>"
      "</detEvento></infEvento></eventoCTe>" +
      resposta);
  ASSERT_EQ(m.Evento.Count(), 1);
  EXPECT_EQ(m.Evento.Items(0).InfEvento.Id, "ID110110" + Chave() + "01");
  EXPECT_EQ(m.Evento.Items(0).InfEvento.detEvento().infCorrecao().Count(), 1);
}

// The event's own element is not covered by its signature. A processed event whose signed
// eventoCTe was renamed, with an unsigned event put in the answer or after it, reads as that
// other event: the verifier must not report such a file as signed.
TEST(EventoCTe, AProcessedEventReadFromAnUnsignedGroupDoesNotVerify) {
  Assinante a;
  const std::string evento = CancelamentoAssinado(a);
  // The lengths 10 and 12 are those of "<eventoCTe" and "</eventoCTe>". Only the wrapper's name
  // changes and infEvento stays as signed, so its digest still matches while the reader no longer
  // recognises the group as an event.
  std::string renomeado = evento;
  renomeado.replace(renomeado.find("<eventoCTe"), 10, "<eventoCTeAssinado");
  renomeado.replace(renomeado.find("</eventoCTe>"), 12, "</eventoCTeAssinado>");
  // Leaves retEventoCTe open on purpose: the closing tag is added when `proc` is built, so that
  // another event can be placed inside the answer.
  const std::string inicioRet =
      "<retEventoCTe versao=\"3.00\"><infEvento><tpAmb>2</tpAmb><verAplic>V</verAplic>"
      "<cOrgao>35</cOrgao><cStat>135</cStat><xMotivo>Evento registrado</xMotivo><chCTe>" +
      Chave() +
      "</chCTe><tpEvento>110111</tpEvento><nSeqEvento>1</nSeqEvento><dhRegEvento>"
      "2026-12-12T10:21:00-03:00</dhRegEvento><nProt>135260000000009</nProt></infEvento>";
  // The reader accepts an event group under either name, so both are tried.
  for (const char* nome : {"eventoCTe", "evento"}) {
    // Carries the same key, type and sequence as the signed event, hence the same Id. Comparing
    // Ids is therefore not enough to tell which of the two the signature covers.
    const std::string forjado = std::string("<") + nome + " versao=\"3.00\">" +
                                Identificacao("110111", 35, "2026-12-12T10:20:30-03:00") +
                                "<evCancCTe><descEvento>Cancelamento</descEvento><nProt>"
                                "135260000000001</nProt><xJust>Texto forjado</xJust>"
                                "</evCancCTe>" +
                                kFimEvento + "</" + nome + ">";
    // `assinado` stands for two expectations that must agree: that the signed event is the one
    // read, and that the file verifies.
    const struct {
      const char* caso;
      std::string xml;
      bool assinado;
    } casos[] = {
        {"as signed, another event in the answer", evento + inicioRet + forjado, true},
        {"renamed, another event in the answer", renomeado + inicioRet + forjado, false},
        {"renamed, another event after it", renomeado + forjado + inicioRet, false},
    };
    for (const auto& c : casos) {
      SCOPED_TRACE(std::string(nome) + ": " + c.caso);
      const std::string proc = std::string("<procEventoCTe xmlns=\"") + kNS +
                               "\" versao=\"3.00\">" + c.xml + "</retEventoCTe></procEventoCTe>";
      TEventoCTe lido;
      lido.LerXMLFromString(proc);
      ASSERT_EQ(lido.Evento.Count(), 1);
      // Compares two booleans: the unsigned justification must be read exactly when the case is
      // not expected to verify.
      EXPECT_EQ(lido.Evento.Items(0).InfEvento.detEvento().xJust == "Texto forjado", !c.assinado);
      std::string erro;
      // The whole file is given to the verifier, which must answer for the event that the reader
      // above picks, and not for any group in it that happens to have a valid signature.
      EXPECT_EQ(a.cte->SSL().VerificarAssinatura(proc, erro, "infEvento"), c.assinado) << erro;
    }
  }
}

// A processed event of another system whose answer holds the items of a whole batch (other
// keys, another sequence, a refusal before the registration): the event takes the answer that
// names it, not the batch's first item, whose status and protocol are another event's.
TEST(EventoCTe, AProcessedEventTakesItsOwnAnswerAmongSeveral) {
  const auto item = [](const std::string& chave, const char* tipo, const char* seq, int cStat,
                       const std::string& nProt) {
    return "<infEvento><tpAmb>2</tpAmb><cOrgao>35</cOrgao><cStat>" + std::to_string(cStat) +
           "</cStat><xMotivo>Motivo " + std::to_string(cStat) + "</xMotivo><chCTe>" + chave +
           "</chCTe><tpEvento>" + tipo + "</tpEvento><nSeqEvento>" + seq + "</nSeqEvento><nProt>" +
           nProt + "</nProt></infEvento>";
  };
  const std::string evento =
      std::string("<eventoCTe xmlns=\"") + kNS + "\" versao=\"3.00\">" +
      Identificacao("110111", 35, "2026-12-12T10:20:30-03:00") +
      "<evCancCTe><descEvento>Cancelamento</descEvento><nProt>135260000000001</nProt><xJust>"
      "Erro na digitação do valor</xJust></evCancCTe>" +
      kFimEvento + "</eventoCTe>";
  // The one answer that belongs to the event: same key, type 110111, sequence 1 and registered.
  // Its protocol ends in 9 and the others end in 5 to 8 or are empty, so the protocol read tells
  // which item was chosen.
  const std::string proprio = item(Chave(), "110111", "1", 135, "135260000000009");
  const auto Ret = [](const std::string& itens) {
    return "<retEventoCTe versao=\"3.00\">" + itens + "</retEventoCTe>";
  };
  // Each case puts a near match first, differing in key, sequence or type. The refusal (631, no
  // protocol) agrees on all three, so matching those fields is not sufficient: a registered answer
  // has to win over a refused one. The last case spreads the items over several retEventoCTe.
  const struct {
    const char* nome;
    std::string resposta;
  } casos[] = {
      {"another key first", Ret(item(Chave(11), "110111", "1", 135, "135260000000007") + proprio)},
      {"a refusal of it first, then another sequence",
       Ret(item(Chave(), "110111", "1", 631, "") +
           item(Chave(), "110111", "2", 135, "135260000000008") + proprio)},
      {"another type first", Ret(item(Chave(), "110110", "1", 135, "135260000000006") + proprio)},
      {"in a batch answer", "<retEnvEvento versao=\"3.00\">" +
                                Ret(item(Chave(12), "110111", "1", 135, "135260000000005")) +
                                Ret(proprio) + "</retEnvEvento>"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    TEventoCTe lido;
    ASSERT_TRUE(lido.LerXMLFromString(std::string("<procEventoCTe xmlns=\"") + kNS +
                                      "\" versao=\"3.00\">" + evento + c.resposta +
                                      "</procEventoCTe>"));
    ASSERT_EQ(lido.Evento.Count(), 1);
    const TRetInfEvento& r = lido.Evento.Items(0).RetInfEvento;
    EXPECT_EQ(r.nProt, "135260000000009");
    EXPECT_EQ(r.cStat, 135);
    EXPECT_EQ(r.chCTe, Chave());
    EXPECT_EQ(r.nSeqEvento, 1);
  }
}

// An event of a type not known here (read from XML, with or without its Id, or from an INI) is
// no correction letter: it keeps the code it carried, takes its own answer rather than a
// correction letter's, and cannot be written again as another type. A known code still reads
// as that type.
TEST(EventoCTe, AnEventOfATypeNotKnownHereIsNoCorrectionLetter) {
  const auto resposta = [](const char* tipo, const char* nProt) {
    return std::string(
               "<infEvento><tpAmb>2</tpAmb><cOrgao>35</cOrgao><cStat>135</cStat>"
               "<xMotivo>Evento registrado</xMotivo><chCTe>") +
           Chave() + "</chCTe><tpEvento>" + tipo + "</tpEvento><nSeqEvento>1</nSeqEvento><nProt>" +
           nProt + "</nProt></infEvento>";
  };
  const struct {
    const char* nome;
    const char* codigo;
    bool comId;
    fiscal::TpcnTpEvento tipo;
    // The code is kept only when the type is not known; for a known one it is empty, as the type
    // already says it.
    const char* codigoLido;
  } casos[] = {
      {"unknown code with its Id", "999999", true, fiscal::teNaoConhecido, "999999"},
      {"unknown code without an Id", "999999", false, fiscal::teNaoConhecido, "999999"},
      {"unknown code written with spaces", " 999999 ", false, fiscal::teNaoConhecido, "999999"},
      {"known code without an Id", "110111", false, fiscal::teCancelamento, ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    // The Id uses the trimmed code, while the element further down gets the code as given, blanks
    // included.
    std::string id = Identificacao(rtl::Trim(c.codigo), 35, "2026-12-12T10:20:30-03:00");
    // Cuts from " Id=" up to the first ">", which ends the infEvento start tag. What remains is a
    // plain <infEvento>, so the type can come from tpEvento alone.
    if (!c.comId) id.erase(id.find(" Id="), id.find('>') - id.find(" Id="));
    // The range replaced includes the opening tag but stops before the closing one, which is why
    // the opening tag is put back with the new code.
    id.replace(id.find("<tpEvento>"), id.find("</tpEvento>") - id.find("<tpEvento>"),
               std::string("<tpEvento>") + c.codigo);
    // The correction letter's answer (protocol ending in 6) comes before the event's own (ending
    // in 9). An unknown code that fell back to a correction letter would pick the first, and the
    // protocol check below would fail.
    const std::string proc = std::string("<procEventoCTe xmlns=\"") + kNS +
                             "\" versao=\"3.00\"><eventoCTe versao=\"3.00\">" + id +
                             "<evOutro><descEvento>Evento de outro sistema</descEvento></evOutro>" +
                             kFimEvento + "</eventoCTe><retEventoCTe versao=\"3.00\">" +
                             resposta("110110", "135260000000006") +
                             resposta(rtl::Trim(c.codigo).c_str(), "135260000000009") +
                             "</retEventoCTe></procEventoCTe>";
    TEventoCTe lido;
    ASSERT_TRUE(lido.LerXMLFromString(proc));
    ASSERT_EQ(lido.Evento.Count(), 1);
    const TInfEvento& ev = lido.Evento.Items(0).InfEvento;
    EXPECT_EQ(ev.tpEvento, c.tipo);
    EXPECT_EQ(ev.codigoTpEvento, c.codigoLido);
    EXPECT_EQ(lido.Evento.Items(0).RetInfEvento.nProt, "135260000000009");
    EXPECT_EQ(lido.Evento.Items(0).RetInfEvento.tpEvento, c.tipo);
    if (c.tipo != fiscal::teNaoConhecido) {
      EXPECT_EQ(ev.TipoEvento(), c.codigo);
      continue;
    }
    EXPECT_EQ(DescricaoTipoEvento(ev.tpEvento), "Não Definido");
    // The file name still carries the original code, so PDFs of different unknown types do not end
    // up under one type's name.
    EXPECT_EQ(NomeArquivoPDFEvento(lido.Evento.Items(0)).substr(0, 6), "999999");
    lido.Versao = "3.00";
    try {
      lido.GerarXML();
      // Reached only if GerarXML did not throw, and then shows what was written.
      ADD_FAILURE() << "written again as " << lido.Gerador.ArquivoFormatoXML;
    } catch (const EventoException& e) {
      EXPECT_STREQ(e.what(), "Tipo do Evento não Implementado!");
    }
    // Checked after the exception as well, since the generator may hold text written before it was
    // thrown.
    EXPECT_EQ(lido.Gerador.ArquivoFormatoXML.find("110110"), std::string::npos);
  }

  // The same rule on the INI path. The unknown type is loaded with its code and does not stop the
  // next section from loading; it fails only when its type code is asked for.
  TEventoCTe ini;
  EXPECT_TRUE(ini.LerFromIni("[EVENTO001]\nchCTe=" + Chave() +
                             "\ntpEvento=999999\n"
                             "[EVENTO002]\nchCTe=" +
                             Chave(11) + "\ntpEvento=110111\n"));
  ASSERT_EQ(ini.Evento.Count(), 2);
  EXPECT_EQ(ini.Evento.Items(0).InfEvento.tpEvento, fiscal::teNaoConhecido);
  EXPECT_EQ(ini.Evento.Items(0).InfEvento.codigoTpEvento, "999999");
  EXPECT_THROW(ini.Evento.Items(0).InfEvento.TipoEvento(), EventoException);
  EXPECT_EQ(ini.Evento.Items(1).InfEvento.tpEvento, fiscal::teCancelamento);
}

// An event that names no type (the field missing, empty or blank) is no correction letter: it is
// of a type not known here, takes the answer that names none rather than a correction letter's,
// and cannot be written again as one.
TEST(EventoCTe, AnEventWithoutATypeIsNoCorrectionLetter) {
  for (const char* tipo : {"", "<tpEvento></tpEvento>", "<tpEvento/>", "<tpEvento> </tpEvento>"}) {
    SCOPED_TRACE(tipo);
    // The Id made here names 110110, a correction letter. It is removed on the next line, or it
    // would still tell a type that this event is meant to lack.
    std::string id = Identificacao("110110", 35, "2026-12-12T10:20:30-03:00");
    id.erase(id.find(" Id="), id.find('>') - id.find(" Id="));
    // Replaces the element whole, up to <nSeqEvento>, so that the empty string stands for a field
    // that is not there at all.
    id.replace(id.find("<tpEvento>"), id.find("<nSeqEvento>") - id.find("<tpEvento>"), tipo);
    const auto resposta = [](const std::string& tipoDaResposta, const char* nProt) {
      return "<infEvento><tpAmb>2</tpAmb><cOrgao>35</cOrgao><cStat>135</cStat><xMotivo>Evento "
             "registrado</xMotivo><chCTe>" +
             Chave() + "</chCTe>" + tipoDaResposta + "<nSeqEvento>1</nSeqEvento><nProt>" + nProt +
             "</nProt></infEvento>";
    };
    TEventoCTe lido;
    // The first answer names a correction letter; the second lacks the type in the same way as the
    // event does. Matching missing with missing has to give protocol 009.
    ASSERT_TRUE(lido.LerXMLFromString(
        std::string("<procEventoCTe xmlns=\"") + kNS +
        "\" versao=\"3.00\"><eventoCTe versao=\"3.00\">" + id +
        "<evOutro><descEvento>Evento de outro sistema</descEvento></evOutro>" + kFimEvento +
        "</eventoCTe><retEventoCTe versao=\"3.00\">" +
        resposta("<tpEvento>110110</tpEvento>", "135260000000006") +
        resposta(tipo, "135260000000009") + "</retEventoCTe></procEventoCTe>"));
    ASSERT_EQ(lido.Evento.Count(), 1);
    const TInfEventoCollectionItem& item = lido.Evento.Items(0);
    EXPECT_EQ(item.InfEvento.tpEvento, fiscal::teNaoConhecido);
    EXPECT_EQ(item.InfEvento.codigoTpEvento, "");
    EXPECT_EQ(item.RetInfEvento.nProt, "135260000000009");
    EXPECT_EQ(item.RetInfEvento.tpEvento, fiscal::teNaoConhecido);
    EXPECT_THROW(item.InfEvento.TipoEvento(), EventoException);
  }
}

// Another system may write the event's date and time in another form: the event is still read,
// that date as well as it can be, and nothing else is lost for it.
TEST(EventoCTe, AProcessedEventWithDatesInOtherFormsIsStillRead) {
  const rtl::TDateTime esperada = rtl::EncodeDateTime(2026, 12, 12, 10, 20, 30, 0);
  // The offset, Z or none makes no difference: the clock time is taken as written. A date without
  // a time means midnight, while an impossible one (31/02) or a word gives 0 instead of an error.
  const struct {
    const char* data;
    rtl::TDateTime valor;
  } casos[] = {
      {"2026-12-12T10:20:30-03:00", esperada},
      {"12/12/2026 10:20:30", esperada},
      {"12/12/2026", rtl::EncodeDate(2026, 12, 12)},
      {"2026-12-12 10:20:30", esperada},
      {"2026-12-12T10:20:30Z", esperada},
      {"2026-12-12T10:20:30.123-03:00", esperada},
      {"2026-12-12T10:20:30-0300", esperada},
      {"31/02/2026 10:20:30", 0},
      {"ontem", 0},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.data);
    const std::string evento =
        std::string("<eventoCTe versao=\"3.00\">") + Identificacao("110111", 35, c.data) +
        "<evCancCTe><descEvento>Cancelamento</descEvento><nProt>135260000000001</nProt><xJust>"
        "Erro na digitação do valor</xJust></evCancCTe>" +
        kFimEvento + "</eventoCTe>";
    const std::string resposta =
        "<retEventoCTe versao=\"3.00\"><infEvento><tpAmb>2</tpAmb><verAplic>V</verAplic>"
        "<cOrgao>35</cOrgao><cStat>135</cStat><xMotivo>Evento registrado</xMotivo><chCTe>" +
        Chave() +
        "</chCTe><tpEvento>110111</tpEvento><nSeqEvento>1</nSeqEvento><dhRegEvento>"
        "2026-12-12T10:21:00-03:00</dhRegEvento><nProt>135260000000009</nProt></infEvento></"
        "retEventoCTe>";
    TEventoCTe lido;
    EXPECT_TRUE(lido.LerXMLFromString(std::string("<procEventoCTe xmlns=\"") + kNS +
                                      "\" versao=\"3.00\">" + evento + resposta +
                                      "</procEventoCTe>"));
    ASSERT_EQ(lido.Evento.Count(), 1);
    const auto& item = lido.Evento.Items(0);
    EXPECT_EQ(item.InfEvento.tpEvento, fiscal::teCancelamento);
    EXPECT_EQ(item.InfEvento.detEvento().xJust, "Erro na digitação do valor");
    EXPECT_EQ(item.RetInfEvento.nProt, "135260000000009");
    // The tolerance is in days: 1e-6 is about 0.09 s. The .123 s of one case would be 1.4e-6, so
    // the test also requires fractions of a second to be dropped.
    EXPECT_NEAR(item.InfEvento.dhEvento, c.valor, 1e-6);
  }
}

// The registration date of the answer written in another form, or a value with blanks around
// it: the answer is read all the same, with the event's protocol, and that date as well as it
// can be. Read strictly, the event lost its protocol and the reading said no answer was found.
TEST(EventoCTe, AnAnswerWithItsRegistrationDateInAnotherFormKeepsItsProtocol) {
  const rtl::TDateTime esperada = rtl::EncodeDateTime(2026, 12, 12, 10, 21, 5, 0);
  // Differs from the event's own date in one respect worth knowing: a time without seconds is not
  // accepted as a time, so 2026-12-12T10:21-03:00 keeps the date and loses the 10:21.
  const struct {
    const char* data;
    rtl::TDateTime valor;
  } casos[] = {
      {"2026-12-12T10:21:05-03:00", esperada},
      {"2026-12-12T10:21:05Z", esperada},
      {"2026-12-12T10:21:05.250-02:00", esperada},
      {" 2026-12-12T10:21:05-03:00 ", esperada},
      {"12/12/2026 10:21:05", esperada},
      {"2026-12-12", rtl::EncodeDate(2026, 12, 12)},
      {"2026-12-12T10:21-03:00", rtl::EncodeDate(2026, 12, 12)},
      {"31/02/2026 10:21:05", 0},
      {"hoje", 0},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.data);
    const std::string proc =
        std::string("<procEventoCTe xmlns=\"") + kNS +
        "\" versao=\"3.00\"><eventoCTe versao=\"3.00\">" +
        Identificacao("110111", 35, "2026-12-12T10:20:30-03:00") +
        "<evCancCTe><descEvento>Cancelamento</descEvento><nProt>135260000000001</nProt><xJust>"
        "Erro na digitação do valor</xJust></evCancCTe>" +
        kFimEvento +
        "</eventoCTe><retEventoCTe versao=\"3.00\"><infEvento><tpAmb>2</tpAmb><verAplic>V"
        "</verAplic><cOrgao> 35 </cOrgao><cStat>135</cStat><xMotivo>Evento registrado</xMotivo>"
        "<chCTe>" +
        Chave() + "</chCTe><tpEvento>110111</tpEvento><nSeqEvento> 01 </nSeqEvento><dhRegEvento>" +
        c.data +
        "</dhRegEvento><nProt>135260000000009</nProt></infEvento></retEventoCTe>"
        "</procEventoCTe>";
    TEventoCTe lido;
    EXPECT_TRUE(lido.LerXMLFromString(proc));
    ASSERT_EQ(lido.Evento.Count(), 1);
    const TRetInfEvento& r = lido.Evento.Items(0).RetInfEvento;
    EXPECT_EQ(r.cStat, 135);
    EXPECT_EQ(r.cOrgao, 35);
    // Written as " 01 " in the answer, and " 35 " for the authority. The sequence number helps to
    // pair an answer with its event, so a strict reading of the blanks could cost the event its
    // protocol.
    EXPECT_EQ(r.nSeqEvento, 1);
    EXPECT_EQ(r.nProt, "135260000000009");
    EXPECT_NEAR(r.dhRegEvento, c.valor, 1e-6);
  }
}

// Only a correction letter carries the conditions of use: a cancellation, an EPEC or an event
// of a type not known here read from a file has none, and a correction letter has the fixed
// text.
TEST(EventoCTe, OnlyACorrectionLetterReadCarriesTheConditionsOfUse) {
  const struct {
    const char* codigo;
    const char* detalhe;
    bool comCondicoes;
  } casos[] = {
      {"110110",
       "<evCCeCTe><descEvento>Carta de Correcao</descEvento><infCorrecao><grupoAlterado>ide"
       "</grupoAlterado><campoAlterado>natOp</campoAlterado><valorAlterado>Frete"
       "</valorAlterado></infCorrecao><xCondUso>A Carta de Correcao...</xCondUso></evCCeCTe>",
       true},
      {"110111",
       "<evCancCTe><descEvento>Cancelamento</descEvento><nProt>135260000000001</nProt><xJust>"
       "Erro na digitação do valor</xJust></evCancCTe>",
       false},
      {"110113",
       "<evEPECCTe><descEvento>EPEC</descEvento><xJust>Sistema da SEFAZ fora do ar</xJust>"
       "</evEPECCTe>",
       false},
      {"999999", "<evOutro><descEvento>Evento de outro sistema</descEvento></evOutro>", false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.codigo);
    TEventoCTe lido;
    lido.LerXMLFromString(std::string("<eventoCTe xmlns=\"") + kNS + "\" versao=\"3.00\">" +
                          Identificacao(c.codigo, 35, "2026-12-12T10:20:30-03:00") + c.detalhe +
                          kFimEvento + "</eventoCTe>");
    ASSERT_EQ(lido.Evento.Count(), 1);
    // The correction letter in the table has a shortened text in xCondUso, and the fixed text is
    // expected nevertheless: the value comes from the type of the event and not from the file. For
    // the others the result is an empty string.
    EXPECT_EQ(lido.Evento.Items(0).InfEvento.detEvento().xCondUso(),
              c.comCondicoes ? XCondUsoCCe() : std::string());
  }
}

}  // namespace
}  // namespace cte
