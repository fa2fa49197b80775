// The event model's vocabulary and rules, the event-answer reader over whole, truncated and
// mutated texts, and the processed document built from a document and its protocol.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>

#include "cte/CTeProcessado.h"
#include "cte/InfEvento.h"
#include "cte/RetEventoCTe.h"
#include "cte/TextoCTe.h"
#include "cte/ZefoCTe.h"
#include "platform/rtl/DateTime.h"

namespace cte {
namespace {

// The 44-digit key shared by the document, the signed event and the answer in these tests. Its
// first two digits, 35, are the state code that cOrgao falls back to, and digits 7 to 20 are the
// CNPJ 12345678000190 that the event text also carries.
constexpr char kChave[] = "35181212345678000190570010000001231000001230";

// One text holding both halves: the signed event, then the authority's answer. The halves reuse
// element names but differ in values, so a reader that mixed them would be caught: nProt ends in 1
// inside detEvento and in 2 in the answer, and the times are 10:11:12 and 10:12:00. Several tests
// cut this text at "<retEvento", so that must stay the point where the answer begins.
const std::string kProcCancelamento =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<procEventoCTe xmlns=\"http://www.portalfiscal.inf.br/cte\" versao=\"3.00\">"
    "<eventoCTe versao=\"3.00\"><infEvento Id=\"ID1101113518121234567800019057001000000123100000"
    "123001\"><cOrgao>35</cOrgao><tpAmb>2</tpAmb><CNPJ>12345678000190</CNPJ>"
    "<chCTe>35181212345678000190570010000001231000001230</chCTe>"
    "<dhEvento>2018-12-20T10:11:12-02:00</dhEvento><tpEvento>110111</tpEvento>"
    "<nSeqEvento>1</nSeqEvento><detEvento versaoEvento=\"3.00\"><evCancCTe>"
    "<descEvento>Cancelamento</descEvento><nProt>135180000000001</nProt>"
    "<xJust>Erro de digitacao no valor</xJust></evCancCTe></detEvento></infEvento>"
    "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo><Reference "
    "URI=\"#ID110111351812123456780001905700100000012310000012300 1\"><DigestValue>ZGlnZXN0"
    "</DigestValue></Reference></SignedInfo><SignatureValue>c2ln</SignatureValue><KeyInfo>"
    "<X509Data><X509Certificate>Y2VydA==</X509Certificate></X509Data></KeyInfo></Signature>"
    "</eventoCTe><retEventoCTe versao=\"3.00\"><infEvento Id=\"ID135180000000002\">"
    "<tpAmb>2</tpAmb><verAplic>SP-CTe-1</verAplic><cOrgao>35</cOrgao><cStat>135</cStat>"
    "<xMotivo>Evento registrado e vinculado a CT-e</xMotivo>"
    "<chCTe>35181212345678000190570010000001231000001230</chCTe><tpEvento>110111</tpEvento>"
    "<xEvento>Cancelamento</xEvento><nSeqEvento>1</nSeqEvento>"
    "<dhRegEvento>2018-12-20T10:12:00-02:00</dhRegEvento><nProt>135180000000002</nProt>"
    "</infEvento></retEventoCTe></procEventoCTe>";

// ---- vocabulary and rules ----

TEST(EventoModelo, cOrgaoFollowsTheTypeTheStoredValueAndTheKey) {
  // Each row sets a type, a stored value and a key, and gives the code that cOrgao() must work out
  // from them. For EPEC the stored value plays no part: 91 with a key of state 35 gives 43. An
  // empty or non-numeric key gives 35, while the numbers 99 and 44 give 0. For the other types a
  // stored value wins over the key, as 91 does over "52".
  struct Caso {
    fiscal::TpcnTpEvento tipo;
    int32_t armazenado;
    const char* chave;
    int32_t esperado;  // -1: raises
  } casos[] = {
      // EPEC: the contingency service of the key's state, whatever was stored.
      {fiscal::teEPEC, 91, "35181212345678000190570010000001231000001230", 43},
      {fiscal::teEPEC, 0, "26", 43},
      {fiscal::teEPEC, 0, "51", 43},
      {fiscal::teEPEC, 0, "31", 35},
      {fiscal::teEPEC, 0, "53", 35},
      {fiscal::teEPEC, 0, "", 35},
      {fiscal::teEPEC, 0, "ab", 35},
      {fiscal::teEPEC, 35, "99", 0},
      {fiscal::teEPEC, 0, "44", 0},
      // Others: the stored value, else the key's state, else an error.
      {fiscal::teCancelamento, 91, "52", 91},
      {fiscal::teCancelamento, 0, "52181212345678000190570010000001231000001230", 52},
      {fiscal::teCCe, 0, "", -1},
      {fiscal::teCCe, 0, "x1", -1},
      {fiscal::teCCe, 0, "00", -1},
      {fiscal::tePrestDesacordo, 90, "", 90},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(std::to_string(c.tipo) + " " + std::to_string(c.armazenado) + " " + c.chave);
    TInfEvento ev;
    ev.tpEvento = c.tipo;
    ev.SetcOrgao(c.armazenado);
    ev.chCTe = c.chave;
    // A negative expectation can mark the raising rows because the codes expected from the other
    // rows are 0 or more.
    if (c.esperado < 0) {
      try {
        // Called inside a try rather than EXPECT_THROW because the message is checked as well as
        // the type. If the call returns, ADD_FAILURE records the missing exception.
        ev.cOrgao();
        ADD_FAILURE() << "no exception";
      } catch (const EventoException& e) {
        EXPECT_STREQ(e.what(), "Campo cOrgao não informado.");
      }
    } else {
      EXPECT_EQ(ev.cOrgao(), c.esperado);
      // Checked after cOrgao() has run, so it also shows that working out the code leaves the
      // stored value alone: the first row answers 43 and still holds 91.
      EXPECT_EQ(ev.cOrgaoInformado(), c.armazenado);
    }
  }
}

// Two passes. The table pins the exact code, description and title of chosen types, and the sweep
// after it checks properties that must hold across the whole enumeration.
TEST(EventoModelo, VocabularyOfEveryEventType) {
  struct Caso {
    fiscal::TpcnTpEvento tipo;
    // Kept as text because leading zeros count: teCTeAutorizado is "000000".
    const char* codigo;
    const char* descricao;  // null: raises
    const char* titulo;
  } casos[] = {
      {fiscal::teCCe, "110110", "Carta de Correcao", "CARTA DE CORREÇÃO ELETRÔNICA"},
      {fiscal::teCancelamento, "110111", "Cancelamento", "CANCELAMENTO DO CT-e"},
      {fiscal::teEPEC, "110113", "EPEC", "EPEC"},
      {fiscal::teEPECNFe, "110140", "EPEC", "EPEC"},
      {fiscal::teRegistroCTe, "610600", "CT-e Autorizado para NF-e", "CT-e Autorizado para NF-e"},
      {fiscal::teVistoriaSuframa, "990900", "Vistoria SUFRAMA", "Vistoria SUFRAMA"},
      {fiscal::teCTeAutorizado, "000000", "CT-e Autorizado", "CT-e Autorizado"},
      {fiscal::tePrestDesacordo, "610110", "Prestacao do Servico em Desacordo",
       "Prestação do Serviço em Desacordo"},
      {fiscal::teGTV, "110170", "Informacoes da GTV", "Informações da GTV"},
      {fiscal::teNaoEmbarque, "110115", nullptr, "Não Definido"},
      {fiscal::tePedProrrog1, "111500", nullptr, "Não Definido"},
      {fiscal::teMDFeAutorizadoComCTe, "610614", nullptr, "Não Definido"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.codigo);
    TInfEvento ev;
    ev.tpEvento = c.tipo;
    EXPECT_EQ(ev.TipoEvento(), c.codigo);
    // The title comes from a free function and keeps its accents, while DescEvento() gives the
    // unaccented wording. A type without a description still has a title, "Não Definido".
    EXPECT_EQ(DescricaoTipoEvento(c.tipo), c.titulo);
    if (c.descricao) {
      EXPECT_EQ(ev.DescEvento(), c.descricao);
    } else {
      EXPECT_THROW(ev.DescEvento(), EventoException);
    }
  }
  // Exactly eleven types have no description; every type has a six-digit code and a title.
  int semDescricao = 0;
  // A set, so that two types sharing a code would leave it smaller than the number of types.
  std::set<std::string> codigos;
  // The sweep relies on the enumerators running without gaps from teCCe to teMDFeAutorizadoComCTe.
  // A type added after the last one is not visited until this bound, and the ones below, are
  // moved.
  for (int t = fiscal::teCCe; t <= fiscal::teMDFeAutorizadoComCTe; ++t) {
    TInfEvento ev;
    ev.tpEvento = static_cast<fiscal::TpcnTpEvento>(t);
    // Which types raise is not listed here, only counted, so either outcome is accepted for one
    // type and the total is checked after the loop.
    try {
      EXPECT_FALSE(ev.DescEvento().empty());
    } catch (const EventoException& e) {
      EXPECT_STREQ(e.what(), "Descrição do Evento não Implementado!");
      ++semDescricao;
    }
    EXPECT_EQ(ev.TipoEvento().size(), 6u);
    codigos.insert(ev.TipoEvento());
    EXPECT_FALSE(DescricaoTipoEvento(ev.tpEvento).empty());
  }
  // Giving a type its description, or adding one without, changes this count and must be matched
  // here.
  EXPECT_EQ(semDescricao, 11);
  // The last enumerator plus one equals the number of types only when the first is 0, so this line
  // checks distinct codes and gapless numbering together.
  EXPECT_EQ(codigos.size(), static_cast<size_t>(fiscal::teMDFeAutorizadoComCTe + 1));
  TInfEvento fora;
  // One past the last enumerator stands for an unknown type. The code and the description raise
  // for it, but the title falls back to the same text as for undescribed types.
  fora.tpEvento = static_cast<fiscal::TpcnTpEvento>(fiscal::teMDFeAutorizadoComCTe + 1);
  EXPECT_THROW(fora.TipoEvento(), EventoException);
  EXPECT_THROW(fora.DescEvento(), EventoException);
  EXPECT_EQ(DescricaoTipoEvento(fora.tpEvento), "Não Definido");
}

TEST(EventoModelo, CorrectionLetterConditionsAndFreshEvent) {
  TInfEvento ev;
  EXPECT_EQ(ev.nSeqEvento, 0);
  EXPECT_EQ(ev.detEvento().infCorrecao().Count(), 0);
  EXPECT_EQ(ev.detEvento().infGTV().Count(), 0);
  for (const char* valor : {"", "outro texto"}) {
    // The argument does not become the text: an empty string and "outro texto" both leave the same
    // fixed wording in place.
    ev.detEvento().SetxCondUso(valor);
    const std::string& t = ev.detEvento().xCondUso();
    // size() counts bytes, so any change to the wording, even one blank, shows up here.
    EXPECT_EQ(t.size(), 572u);
    // rfind with position 0 can match only at the start, which makes it a prefix test. The two
    // searches after it check the joins between clauses, where no blank follows the semicolon.
    EXPECT_EQ(t.rfind("A Carta de Correcao e disciplinada pelo Art. 58-B", 0), 0u);
    EXPECT_NE(t.find("prestacao;II - a correcao"), std::string::npos);
    EXPECT_NE(t.find("destinatario;III - a data de emissao ou de saida."), std::string::npos);
  }
  TInfCorrecaoCollection lista;
  auto& item = lista.Add();
  item.grupoAlterado = "ide";
  item.nroItemAlterado = 2;
  // A blank item is put in first so that replacing can be told from appending: after the
  // assignment the count must be 1, not 2.
  ev.detEvento().infCorrecao().Add();
  ev.detEvento().SetinfCorrecao(lista);
  ASSERT_EQ(ev.detEvento().infCorrecao().Count(), 1);
  EXPECT_EQ(ev.detEvento().infCorrecao()[0].grupoAlterado, "ide");
  EXPECT_EQ(ev.detEvento().infCorrecao()[0].nroItemAlterado, 2);
  // Different addresses show that the items were copied. The event does not share them with the
  // list it was given, so later changes to the list cannot reach it.
  EXPECT_NE(&ev.detEvento().infCorrecao()[0], &lista[0]);
}

// ---- answer reader ----

TEST(RetEventoCTeLeitura, AProcessedCancellationIsReadWhole) {
  TRetEventoCTe r;
  // Arquivo takes the XML text itself, not a path, and must be set before LerXml() is called.
  r.Leitor.Arquivo = kProcCancelamento;
  ASSERT_TRUE(r.LerXml());
  const TInfEvento& ev = r.InfEvento;
  EXPECT_EQ(ev.Id,
            "ID110111351812123456780001905700100000012310000012300"
            "1");
  // Read through cOrgaoInformado() because cOrgao() would fall back to the key, which also starts
  // with 35, and would hide an element that was never read.
  EXPECT_EQ(ev.cOrgaoInformado(), 35);
  EXPECT_EQ(ev.tpAmb, fiscal::taHomologacao);
  EXPECT_EQ(ev.CNPJ, "12345678000190");
  EXPECT_EQ(ev.chCTe, kChave);
  // The time is kept as written, 10:11:12. The -02:00 offset is not applied.
  EXPECT_EQ(ev.dhEvento, rtl::EncodeDateTime(2018, 12, 20, 10, 11, 12, 0));
  EXPECT_EQ(ev.tpEvento, fiscal::teCancelamento);
  EXPECT_EQ(ev.nSeqEvento, 1);
  EXPECT_EQ(ev.versaoEvento, "3.00");
  EXPECT_EQ(ev.detEvento().descEvento, "Cancelamento");
  EXPECT_EQ(ev.detEvento().nProt, "135180000000001");
  EXPECT_EQ(ev.detEvento().xJust, "Erro de digitacao no valor");
  EXPECT_EQ(r.signature.DigestValue, "ZGlnZXN0");
  EXPECT_EQ(r.signature.SignatureValue, "c2ln");
  EXPECT_EQ(r.signature.X509Certificate, "Y2VydA==");
  EXPECT_EQ(r.signature.URI.rfind("#ID110111", 0), 0u);

  EXPECT_EQ(r.versao, "3.00");
  // The reader's own status and reason come from the answer's infEvento, and the same status is
  // also kept on the item in retEvento.
  EXPECT_EQ(r.cStat, 135);
  EXPECT_EQ(r.xMotivo, "Evento registrado e vinculado a CT-e");
  // ASSERT rather than EXPECT, since the next line indexes the first item.
  ASSERT_EQ(r.retEvento.Count(), 1);
  const TRetInfEvento& a = r.retEvento[0].RetInfEvento();
  EXPECT_EQ(a.Id, "ID135180000000002");
  EXPECT_EQ(a.verAplic, "SP-CTe-1");
  EXPECT_EQ(a.cOrgao, 35);
  EXPECT_EQ(a.cStat, 135);
  EXPECT_EQ(a.chCTe, kChave);
  EXPECT_EQ(a.tpEvento, fiscal::teCancelamento);
  EXPECT_EQ(a.xEvento, "Cancelamento");
  EXPECT_EQ(a.nSeqEvento, 1);
  EXPECT_EQ(a.dhRegEvento, rtl::EncodeDateTime(2018, 12, 20, 10, 12, 0, 0));
  EXPECT_EQ(a.nProt, "135180000000002");
  // The item keeps the raw text of its infEvento, from start tag to end tag. The 12 below is the
  // length of "</infEvento>".
  EXPECT_EQ(a.XML.rfind("<infEvento Id=\"ID135180000000002\">", 0), 0u);
  EXPECT_EQ(a.XML.substr(a.XML.size() - 12), "</infEvento>");
  // Not read from the text.
  EXPECT_EQ(r.idLote, 0);
  // The answer does carry SP-CTe-1, but it goes to the item and the reader's own field stays
  // empty.
  EXPECT_EQ(r.verAplic, "");
  EXPECT_EQ(a.CNPJDest, "");
}

TEST(RetEventoCTeLeitura, AnswerFormsEdgeCases) {
  // The result says whether an answer group was found, not whether it held anything: a
  // retEventoCTe without infEvento still gives true, one item and status 0. With several answers
  // the reader's status is the last one's, so 135 followed by 136 leaves 136.
  struct Caso {
    const char* nome;
    std::string texto;
    bool resultado;
    int itens;
    int cStat;
  } casos[] = {
      {"bare retEventoCTe",
       "<retEventoCTe versao=\"3.00\"><infEvento><tpAmb>1</tpAmb><cStat>135</cStat>"
       "<xMotivo>ok</xMotivo></infEvento></retEventoCTe>",
       true, 1, 135},
      {"retEventoCTe without infEvento", "<retEventoCTe versao=\"3.00\"></retEventoCTe>", true, 1,
       0},
      {"batch form with two answers",
       "<retEnvEvento versao=\"3.00\"><retEvento><infEvento><cStat>135</cStat></infEvento>"
       "</retEvento><retEvento><infEvento><cStat>136</cStat></infEvento></retEvento>"
       "</retEnvEvento>",
       true, 2, 136},
      {"no known group", "<outro><cStat>135</cStat></outro>", false, 0, 0},
      {"only the signed event", kProcCancelamento.substr(0, kProcCancelamento.find("<retEvento")),
       false, 0, 0},
      // Read as no date: the answer, with its status, is kept.
      {"a date that does not read",
       "<retEventoCTe><infEvento><cStat>135</cStat><dhRegEvento>2018-99-99T00:00:00"
       "</dhRegEvento></infEvento></retEventoCTe>",
       true, 1, 135},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    // A new reader for each row, so no item or status carries over from the row before.
    TRetEventoCTe r;
    r.Leitor.Arquivo = c.texto;
    EXPECT_EQ(r.LerXml(), c.resultado);
    EXPECT_EQ(r.retEvento.Count(), c.itens);
    EXPECT_EQ(r.cStat, c.cStat);
  }
  // A text with only the signed event keeps the event and its signature.
  TRetEventoCTe so;
  so.Leitor.Arquivo = kProcCancelamento.substr(0, kProcCancelamento.find("<retEvento"));
  // False means that no answer was found. What was read of the signed event stays available, which
  // the next two lines check.
  EXPECT_FALSE(so.LerXml());
  EXPECT_EQ(so.InfEvento.chCTe, kChave);
  EXPECT_EQ(so.signature.DigestValue, "ZGlnZXN0");
}

TEST(RetEventoCTeLeitura, CorrectionLetterAndGtvEvents) {
  // A correction letter whose author is given by CPF. The first correction leaves out
  // nroItemAlterado, and the second has an escaped "&" and an item number.
  const std::string cce =
      "<procEventoCTe versao=\"3.00\"><eventoCTe versao=\"3.00\"><infEvento Id=\"IDx\">"
      "<cOrgao>35</cOrgao><tpAmb>2</tpAmb><CPF>12345678909</CPF><chCTe>" +
      std::string(kChave) +
      "</chCTe><tpEvento>110110</tpEvento><nSeqEvento>2</nSeqEvento><detEvento "
      "versaoEvento=\"3.00\"><evCCeCTe><descEvento>Carta de Correcao</descEvento><infCorrecao>"
      "<grupoAlterado>ide</grupoAlterado><campoAlterado>cfop</campoAlterado><valorAlterado>6353"
      "</valorAlterado></infCorrecao><infCorrecao><grupoAlterado>compl</grupoAlterado>"
      "<campoAlterado>xObs</campoAlterado><valorAlterado>a &amp; b</valorAlterado>"
      "<nroItemAlterado>3</nroItemAlterado></infCorrecao><xCondUso>texto qualquer</xCondUso>"
      "</evCCeCTe></detEvento></infEvento></eventoCTe><retEventoCTe versao=\"3.00\"><infEvento>"
      "<cStat>135</cStat></infEvento></retEventoCTe></procEventoCTe>";
  TRetEventoCTe r;
  r.Leitor.Arquivo = cce;
  ASSERT_TRUE(r.LerXml());
  // The CPF is not put in the CNPJ field.
  EXPECT_EQ(r.InfEvento.CNPJ, "");
  EXPECT_EQ(r.InfEvento.tpEvento, fiscal::teCCe);
  const TDetEvento& d = r.InfEvento.detEvento();
  ASSERT_EQ(d.infCorrecao().Count(), 2);
  EXPECT_EQ(d.infCorrecao()[0].campoAlterado, "cfop");
  // An absent item number reads as 0.
  EXPECT_EQ(d.infCorrecao()[0].nroItemAlterado, 0);
  EXPECT_EQ(d.infCorrecao()[1].valorAlterado, "a & b");
  EXPECT_EQ(d.infCorrecao()[1].nroItemAlterado, 3);
  // The text's "texto qualquer" is dropped in favour of the fixed wording, in line with the setter
  // ignoring its argument.
  EXPECT_EQ(d.xCondUso(), XCondUsoCCe());

  // Two groups that differ only in nDoc and the last digit of dEmi, so reading the second as 2 and
  // 2 January shows that each item gets its own values.
  std::string gtvs;
  for (const char* n : {"1", "2"})
    gtvs += std::string("<infGTV><nDoc>") + n +
            "</nDoc><id>A1</id><serie>1</serie><dEmi>2020-01-0" + n +
            "</dEmi><nDV>7</nDV><qCarga>1.2345</qCarga><infEspecie><tpEspecie>2</tpEspecie>"
            "<vEspecie>10.50</vEspecie></infEspecie><infEspecie><tpEspecie>1</tpEspecie>"
            "<vEspecie>1.00</vEspecie></infEspecie><rem><CNPJ>11222333000181</CNPJ><UF>SP</UF>"
            "<xNome>Rem</xNome></rem><dest><CPF>12345678909</CPF><UF>RJ</UF><xNome>Dest</xNome>"
            "</dest><placa>ABC1234</placa><UF>MG</UF></infGTV>";
  TRetEventoCTe g;
  g.Leitor.Arquivo =
      "<eventoCTe><infEvento Id=\"IDg\"><tpEvento>110170</tpEvento><chCTe>35</chCTe><detEvento "
      "versaoEvento=\"3.00\"><evGTV><descEvento>Informacoes da GTV</descEvento>" +
      gtvs +
      "</evGTV></detEvento></infEvento><Signature><DigestValue>ZGc=</DigestValue></Signature>"
      "</eventoCTe>";
  EXPECT_FALSE(g.LerXml());  // no answer group
  // The author's CNPJ is the event's own, never a party's inside its detail.
  EXPECT_EQ(g.InfEvento.CNPJ, "");
  const TDetEvento& dg = g.InfEvento.detEvento();
  ASSERT_EQ(dg.infGTV().Count(), 2);
  EXPECT_EQ(dg.infGTV()[1].nDoc, "2");
  EXPECT_EQ(dg.infGTV()[1].dEmi, rtl::EncodeDate(2020, 1, 2));
  // Currency holds four decimals as an integer: 1.2345 is raw 12345, and 10.50 is raw 105000.
  EXPECT_EQ(dg.infGTV()[0].qCarga, rtl::Currency::FromRaw(12345));
  ASSERT_EQ(dg.infGTV()[0].infEspecie.Count(), 2);
  EXPECT_EQ(dg.infGTV()[0].infEspecie[0].tpEspecie, fiscal::teCheque);
  EXPECT_EQ(dg.infGTV()[0].infEspecie[0].vEspecie, rtl::Currency::FromRaw(105000));
  // One field takes either document: the sender's comes from a CNPJ element and the recipient's
  // from a CPF.
  EXPECT_EQ(dg.infGTV()[0].rem.CNPJCPF, "11222333000181");
  EXPECT_EQ(dg.infGTV()[0].dest.CNPJCPF, "12345678909");
  EXPECT_EQ(dg.infGTV()[0].dest.xNome, "Dest");
  // The first UF of the group is the sender's, as the layout orders them.
  EXPECT_EQ(dg.infGTV()[0].UF, "SP");
  EXPECT_EQ(g.signature.DigestValue, "ZGc=");
}

TEST(RetEventoCTeLeitura, TruncatedAndMutatedTextsNeverRaise) {
  // Every prefix, then seeded byte mutations of the whole text.
  for (size_t n = 0; n <= kProcCancelamento.size(); n += 3) {
    TRetEventoCTe r;
    // Lengths go up in threes, 0, 3, 6 and so on, which puts cuts inside tag names, attribute
    // values and text.
    r.Leitor.Arquivo = kProcCancelamento.substr(0, n);
    EXPECT_NO_THROW(r.LerXml()) << n;
  }
  // The fixed seed makes a build repeat the same mutations on each run, and a text that raises is
  // printed with the failure.
  std::mt19937 gerador(20261212);
  // Mostly markup, digits and date characters, so that a replaced byte tends to disturb the
  // structure or a value being converted.
  const std::string alfabeto = "<>/\"= 0123456789-T:.abcxX&;\r\n";
  for (int i = 0; i < 1500; ++i) {
    std::string t = kProcCancelamento;
    // One to six changes, applied one on top of another.
    const int mudancas = 1 + static_cast<int>(gerador() % 6);
    for (int m = 0; m < mudancas; ++m) {
      const size_t pos = gerador() % t.size();
      switch (gerador() % 3) {
        case 0:
          t[pos] = alfabeto[gerador() % alfabeto.size()];
          break;
        case 1:
          t.erase(pos, 1 + gerador() % 20);
          // Removes 1 to 20 bytes. Near the end erase stops at the last byte, so the length needs
          // no check.
          break;
        default:
          // Copies up to 39 bytes from elsewhere in the text, which can repeat or nest pieces of
          // tags. substr makes its own string before the insertion moves anything.
          t.insert(pos, t.substr(gerador() % t.size(), gerador() % 40));
          break;
      }
      // The next round takes a remainder by t.size(), which must not be zero.
      if (t.empty()) t = "<";
    }
    TRetEventoCTe r;
    r.Leitor.Arquivo = t;
    // The return value is ignored: a mutated text may still hold a readable answer, and only
    // raising counts as failure.
    EXPECT_NO_THROW(r.LerXml()) << t;
  }
  // A list longer than any message holds is refused, not read on.
  std::string muitos = "<retEventoCTe>";
  // Each of the 1100 answers would be readable alone, so the refusal comes from their number.
  for (int i = 0; i < 1100; ++i) muitos += "<infEvento><cStat>135</cStat></infEvento>";
  TRetEventoCTe r;
  r.Leitor.Arquivo = muitos + "</retEventoCTe>";
  EXPECT_FALSE(r.LerXml());
}

// ---- processed document ----

TEST(CTeProcessado, BuiltFromTheDocumentElementWhateverWrapsIt) {
  const std::string ns = "http://www.portalfiscal.inf.br/cte";
  // The document declares the namespace itself, with xmlns as the first attribute. The inherited
  // form below must come out in exactly this shape.
  const std::string cte = "<CTe xmlns=\"" + ns + "\"><infCte Id=\"CTe" + kChave +
                          "\" versao=\"3.00\"><x/></infCte></CTe>";
  const std::string prot = "<protCTe versao=\"3.00\"><infProt><nProt>1</nProt></infProt></protCTe>";
  // The input's XML declaration has no encoding. It is dropped and a new one with UTF-8 is written
  // before cteProc, so the result never holds two.
  const std::string simples = GerarCTeProcessado("<?xml version=\"1.0\"?>" + cte, prot, "3.00");
  EXPECT_EQ(simples, "<?xml version=\"1.0\" encoding=\"UTF-8\"?><cteProc versao=\"3.00\" xmlns=\"" +
                         ns + "\">" + cte + prot + "</cteProc>");
  // Built again from its own processed form, and from one whose document inherits the
  // namespace from the wrapper: still one level deep, the same text.
  EXPECT_EQ(GerarCTeProcessado(simples, prot, "3.00"), simples);
  // Here CTe has no xmlns of its own, so taking it out of the wrapper would lose the namespace.
  // The declaration is added to its start tag, which makes the result equal to the first one byte
  // for byte.
  const std::string herdado = "<cteProc xmlns=\"" + ns +
                              "\" versao=\"3.00\"><CTe><infCte Id=\"CTe" + kChave +
                              "\" versao=\"3.00\"><x/></infCte></CTe>" + prot + "</cteProc>";
  EXPECT_EQ(GerarCTeProcessado(herdado, prot, "3.00"), simples);

  EXPECT_EQ(ExtrairElementoCTe("<CTeOS versao=\"3.00\" xmlns=\"" + ns + "\"><a/></CTeOS>"),
            "<CTeOS versao=\"3.00\" xmlns=\"" + ns + "\"><a/></CTeOS>");
  // A namespace declared with blanks around "=" is declared: a second one would make the element
  // malformed. Another namespace declared is not the document's own.
  for (const std::string& tag :
       {"<CTe xmlns = \"" + ns + "\">", "<CTe\r\n xmlns\t=\r\n'" + ns + "'>"}) {
    SCOPED_TRACE(tag);
    const std::string documento = tag + "<infCte Id=\"CTe" + kChave + "\" versao=\"3.00\"/></CTe>";
    // The element comes back unchanged, including the odd spacing and the single quotes.
    EXPECT_EQ(ExtrairElementoCTe(documento), documento);
    const std::string processado = GerarCTeProcessado(documento, prot, "3.00");
    // Searching for the two joined together shows that the protocol follows the document directly,
    // with nothing between them.
    EXPECT_NE(processado.find(documento + prot), std::string::npos) << processado;
  }
  // A prefixed declaration such as xmlns:ds does not count as the default namespace, so xmlns is
  // inserted straight after the tag name, ahead of the existing attributes.
  EXPECT_EQ(ExtrairElementoCTe("<CTe xmlns:ds=\"d\"><a/></CTe>"),
            "<CTe xmlns=\"" + ns + "\" xmlns:ds=\"d\"><a/></CTe>");
  // An end tag with blanks before its '>' (another system's form) ends the element: the element
  // comes without them, which the canonical form and so the signature do not see.
  for (const char* fim : {"</CTeOS >", "</CTeOS\r\n>"}) {
    SCOPED_TRACE(fim);
    // The blank inside the inner "<a >" goes as well, not only the one in the closing tag.
    EXPECT_EQ(ExtrairElementoCTe("<CTeOS xmlns=\"" + ns + "\"><a >x</a>" + fim),
              "<CTeOS xmlns=\"" + ns + "\"><a>x</a></CTeOS>");
  }
  // In order: no text, an unfinished start tag, a missing end tag, a name that merely begins with
  // CTe, and a wrapper with no document in it.
  for (const char* sem : {"", "<CTe", "<CTe xmlns=\"x\">sem fim", "<CTeX></CTeX>", "<cteProc/>"}) {
    SCOPED_TRACE(sem);
    EXPECT_EQ(ExtrairElementoCTe(sem), "");
    // Extraction reports a missing document with an empty string, while building raises, so no
    // cteProc is made without one.
    EXPECT_THROW(GerarCTeProcessado(sem, prot, "3.00"), EZefoCTeException);
  }
  // The document is good here. An empty protocol is enough to refuse.
  EXPECT_THROW(GerarCTeProcessado(cte, "", "3.00"), EZefoCTeException);
}

// Whether a start tag declares the default namespace, in the forms other systems write it.
TEST(TextoCTe, DeclaraNamespaceDoDocumento) {
  // The tags come without their closing '>'. A declaration counts when the whole attribute name is
  // xmlns and an "=" follows, with blanks, tabs or line breaks allowed around it and either kind
  // of quote. So axmlns, xmlns:ds and a bare xmlns at the end all give false.
  const struct {
    const char* tag;
    bool declara;
  } casos[] = {
      {"<procEventoCTe xmlns=\"n\" versao=\"3.00\"", true},
      {"<procEventoCTe versao=\"3.00\" xmlns = \"n\"", true},
      {"<procEventoCTe\r\n xmlns\t=\r\n'n'", true},
      {"<procEventoCTe xmlns:ds=\"d\" xmlns=\"n\"", true},
      {"<procEventoCTe versao=\"3.00\"", false},
      {"<procEventoCTe xmlns:ds=\"d\"", false},
      {"<procEventoCTe axmlns=\"n\"", false},
      {"<procEventoCTe xmlns", false},
      {"", false},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.tag);
    EXPECT_EQ(DeclaraNamespaceDoDocumento(caso.tag), caso.declara);
  }
}

}  // namespace
}  // namespace cte
