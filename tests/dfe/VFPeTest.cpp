// Command builders, the payment validator's requests and answers, and the component operations
// that exchange them (the program played through the sleeper seam).
#include "dfe/VFPe.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ComponenteTeste.h"
#include "IntegradorTeste.h"
#include "TempoSimulado.h"
#include "dfe/VFPeR.h"
#include "dfe/VFPeW.h"
#include "dfe/ZefoIntegrador.h"
#include "platform/rtl/Exception.h"
#include "tests/support/TestSupport.h"

namespace dfe {
namespace {

namespace fs = std::filesystem;
using Linhas = std::vector<std::string>;
using teste::ComandoLidoPeloPython;

// Checks the three builders together: GerarMetodo opens the frame, the constructor and the
// parameter are written into the same generator, and FinalizarMetodo closes what is open. The text
// is compared whole, so order and escaping count as much as content.
TEST(Construtores, WriteTheCommandFrame) {
  struct Caso {
    bool adicionarParametros;
    bool parse;
    std::string esperado;
  };
  const std::string inicio =
      "<Integrador><Identificador><Valor>5</Valor></Identificador>"
      "<Componente Nome=\"C &quot;1&quot;\"><Metodo Nome=\"M\">";
  const std::string construtor =
      "<Construtor><Parametros><Parametro><Nome>k</Nome><Valor>v</Valor></Parametro>"
      "</Parametros></Construtor>";
  const std::string fim = "</Metodo></Componente></Integrador>";
  // AdicionarParametros decides whether a Parametros element surrounds the constructor and the
  // parameter; the constructor has an inner Parametros of its own in either case. The parse flag
  // decides whether the parameter's value is escaped: a<b&c becomes a&lt;b&amp;c with it and stays
  // raw without it. The quotes in the component name are escaped in all three cases.
  const Caso casos[] = {
      {true, true,
       inicio + "<Parametros>" + construtor +
           "<Parametro><Nome>n</Nome><Valor>a&lt;b&amp;c</Valor></Parametro></Parametros>" + fim},
      {true, false,
       inicio + "<Parametros>" + construtor +
           "<Parametro><Nome>n</Nome><Valor>a<b&c</Valor></Parametro></Parametros>" + fim},
      {false, true,
       inicio + construtor + "<Parametro><Nome>n</Nome><Valor>a&lt;b&amp;c</Valor></Parametro>" +
           fim},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.esperado);
    fiscal::TGerador g;
    TMetodo m(g);
    m.AdicionarParametros = c.adicionarParametros;
    m.GerarMetodo(5, "C \"1\"", "M");
    TConstrutor(g).GerarConstructor("k", "v");
    TParametro(g).GerarParametro("n", "a<b&c", fiscal::tcStr, c.parse);
    m.FinalizarMetodo();
    EXPECT_EQ(g.ArquivoFormatoXML, c.esperado);
    EXPECT_EQ(g.ListaDeAlertas.Count(), 0);
  }
  // Indentation is the writer's own choice.
  fiscal::TGerador g;
  g.Opcoes().IdentarXML = true;
  TMetodo m(g);
  m.GerarMetodo(5, "C", "M");
  m.FinalizarMetodo();
  // An indented child starts on a new line, CR LF, with three spaces before it.
  EXPECT_NE(g.ArquivoFormatoXML.find("\r\n   <Identificador>"), std::string::npos);
  // The line breaks and spaces must not change what a reader gets: the same three entries as from
  // an unindented command.
  EXPECT_EQ(ComandoLidoPeloPython(g.ArquivoFormatoXML),
            (Linhas{"sessao=5", "componente=C", "metodo=M"}));
}

// The payment several tests start from. HabilitarControleAntiFraude is left alone so that its
// default, false, shows up in the request, and IcmsBase has three decimals so that rounding shows:
// 3.456 is written as 3.46. LinhasPagamento holds the expected lines and has to change along with
// these values.
TEnviarPagamento Pagamento(const std::string& chave) {
  TEnviarPagamento p;
  p.Identificador = 31;
  p.ChaveAcessoValidador = chave;
  p.ChaveRequisicao = "req-1";
  p.Estabelecimento = "Loja 7";
  p.SerialPOS = "POS9";
  p.CNPJ = "11222333000181";
  p.IcmsBase = 3.456;
  p.ValorTotalVenda = 12.5;
  p.HabilitarMultiplosPagamentos = true;
  p.CodigoMoeda = "BRL";
  p.EmitirCupomNFCE = true;
  p.OrigemPagamento = "Mesa 3";
  return p;
}

// Expected reading of the request made from Pagamento, in the order of writing. Only the key and
// the text of the total vary between callers; the session, 31, is the payment's Identificador.
Linhas LinhasPagamento(const std::string& chave, const std::string& total) {
  return {"sessao=31",
          "componente=VFP-e",
          "metodo=EnviarPagamento",
          "construtor chaveAcessoValidador=" + chave,
          "parametro ChaveRequisicao=req-1",
          "parametro Estabelecimento=Loja 7",
          "parametro SerialPos=POS9",
          "parametro Cnpj=11222333000181",
          "parametro IcmsBase=3.46",
          "parametro ValorTotalVenda=" + total,
          "parametro HabilitarMultiplosPagamentos=true",
          "parametro HabilitarControleAntiFraude=false",
          "parametro CodigoMoeda=BRL",
          "parametro EmitirCupomNFCE=true",
          "parametro OrigemPagamento=Mesa 3"};
}

// The same total, 12.5, is written in two ways: with the fixed validator key as 12,5, a comma and
// no padding, and with another key as 12.50. IcmsBase keeps the point and two decimals in both, so
// the key affects the total alone.
TEST(Requisicoes, ThePaymentTotalFollowsTheValidatorKey) {
  for (const auto& [chave, total] :
       {std::pair<std::string, std::string>{kChaveAcessoValidadorFixa, "12,5"},
        {"outra-chave", "12.50"}}) {
    SCOPED_TRACE(chave);
    const TEnviarPagamento p = Pagamento(chave);
    TEnviarPagamentoW w(p);
    EXPECT_TRUE(w.GerarXml()) << w.Gerador.ListaDeAlertas.Text();
    EXPECT_EQ(ComandoLidoPeloPython(w.Gerador.ArquivoFormatoXML), LinhasPagamento(chave, total));
  }
}

// Nearly every field gets a value of its own, so that two parameters swapped by a writer would
// show in the comparison. The expected names also pin the letter case, which differs between
// requests: cnpj when asking for the validator's status, CNPJ in the fiscal reply, Cnpj in the
// payment.
TEST(Requisicoes, EveryRequestWritesItsParametersInOrder) {
  TStatusPagamento s;
  s.Identificador = 8;
  s.ChaveAcessoValidador = "k";
  s.CodigoAutorizacao = "A1";
  s.Bin = "123456";
  s.DonoCartao = "FULANO";
  s.DataExpiracao = "12/30";
  s.InstituicaoFinanceira = "Banco";
  s.Parcelas = 3;
  s.CodigoPagamento = "P9";
  s.ValorPagamento = 10;
  s.IDFila = 44;
  s.Tipo = "1";
  s.UltimosQuatroDigitos = 4321;
  TVerificarStatusValidador v;
  v.Identificador = 9;
  v.ChaveAcessoValidador = "k";
  v.IDFila = 45;
  v.CNPJ = "11222333000181";
  TRespostaFiscal f;
  f.Identificador = 10;
  f.ChaveAcessoValidador = "k";
  f.IDFila = 46;
  f.ChaveAcesso = "3518";
  f.Nsu = "n1";
  f.NumerodeAprovacao = "ap";
  f.Bandeira = "VISA";
  f.Adquirente = "aq";
  f.CNPJ = "11222333000181";
  f.ImpressaoFiscal = "imp";
  f.NumeroDocumento = "77";

  // The amount 10 gains two decimals, 10.00, while the whole numbers Parcelas, idFila and
  // UltimosQuatroDigitos are written as they are.
  const Linhas status{"sessao=8",
                      "componente=VFP-e",
                      "metodo=EnviarStatusPagamento",
                      "construtor chaveAcessoValidador=k",
                      "parametro CodigoAutorizacao=A1",
                      "parametro Bin=123456",
                      "parametro DonoCartao=FULANO",
                      "parametro DataExpiracao=12/30",
                      "parametro InstituicaoFinanceira=Banco",
                      "parametro Parcelas=3",
                      "parametro CodigoPagamento=P9",
                      "parametro ValorPagamento=10.00",
                      "parametro idFila=44",
                      "parametro Tipo=1",
                      "parametro UltimosQuatroDigitos=4321"};
  const Linhas verificar{"sessao=9",
                         "componente=VFP-e",
                         "metodo=VerificarStatusValidador",
                         "construtor chaveAcessoValidador=k",
                         "parametro idFila=45",
                         "parametro cnpj=11222333000181"};
  const Linhas fiscal{"sessao=10",
                      "componente=VFP-e",
                      "metodo=RespostaFiscal",
                      "construtor chaveAcessoValidador=k",
                      "parametro idFila=46",
                      "parametro ChaveAcesso=3518",
                      "parametro Nsu=n1",
                      "parametro NumerodeAprovacao=ap",
                      "parametro Bandeira=VISA",
                      "parametro Adquirente=aq",
                      "parametro CNPJ=11222333000181",
                      "parametro ImpressaoFiscal=imp",
                      "parametro NumeroDocumento=77"};
  EXPECT_EQ(ComandoLidoPeloPython(s.AsXMLString()), status);
  EXPECT_EQ(ComandoLidoPeloPython(v.AsXMLString()), verificar);
  EXPECT_EQ(ComandoLidoPeloPython(f.AsXMLString()), fiscal);
}

TEST(Requisicoes, AnEmptyValueIsWrittenEmptyWithAnAlert) {
  TEnviarPagamento p = Pagamento("k");
  p.CodigoMoeda.clear();
  TEnviarPagamentoW w(p);
  // False reports the alert, not missing output: the document is complete, with an empty Valor
  // where the currency would be.
  EXPECT_FALSE(w.GerarXml());
  EXPECT_EQ(w.Gerador.ListaDeAlertas.Count(), 1);
  EXPECT_NE(w.Gerador.ListaDeAlertas[0].find("Valor do Parâmetro"), std::string::npos);
  EXPECT_NE(
      w.Gerador.ArquivoFormatoXML.find("<Parametro><Nome>CodigoMoeda</Nome><Valor/></Parametro>"),
      std::string::npos);
  // AsXMLString gives the text all the same, never indented, through the 8-bit code page.
  p.Estabelecimento = "Loja \xE2\x98\x83";  // a character the code page lacks
  // The same payment goes through an indenting writer and through AsXMLString; line breaks in the
  // first text and none in the second show that the option belongs to one writer and does not stay
  // with the payment.
  TEnviarPagamentoW indentado(p);
  indentado.Opcoes().IdentarXML = true;
  indentado.GerarXml();
  const std::string texto = p.AsXMLString();
  EXPECT_EQ(texto.find('\n'), std::string::npos);
  EXPECT_NE(indentado.Gerador.ArquivoFormatoXML.find('\n'), std::string::npos);
  // The character takes three bytes in UTF-8 yet leaves a single question mark, so the conversion
  // works on characters and not on bytes.
  EXPECT_NE(texto.find("<Valor>Loja ?</Valor>"), std::string::npos);
}

TEST(Requisicoes, ClearingAPaymentKeepsTheFlagsCurrencyAndOrigin) {
  TEnviarPagamento p = Pagamento("k");
  // Pagamento leaves this flag false, which a reset would also give; set to true, it can show that
  // Clear keeps it.
  p.HabilitarControleAntiFraude = true;
  p.Clear();
  EXPECT_EQ(p.Identificador, 0);
  // Joined, the five texts are empty only if each of them is.
  EXPECT_EQ(p.ChaveAcessoValidador + p.ChaveRequisicao + p.Estabelecimento + p.SerialPOS + p.CNPJ,
            "");
  EXPECT_EQ(p.IcmsBase, 0);
  EXPECT_EQ(p.ValorTotalVenda, 0);
  EXPECT_TRUE(p.HabilitarMultiplosPagamentos);
  EXPECT_TRUE(p.HabilitarControleAntiFraude);
  EXPECT_TRUE(p.EmitirCupomNFCE);
  EXPECT_EQ(p.CodigoMoeda, "BRL");
  EXPECT_EQ(p.OrigemPagamento, "Mesa 3");
}

TEST(Requisicoes, TheFlatReaderReadsOneElementPerField) {
  TEnviarPagamento p = Pagamento("k");
  // The input mixes forms on purpose: spaces around the number 42, an escaped ampersand, and
  // decimals with a point (1.25) as well as a comma (99,9). USD is there to be ignored, so the BRL
  // set by Pagamento must survive.
  p.SetAsXMLString(
      "<Pagamento><identificador> 42 </identificador>"
      "<chaveAcessoValidador>cav</chaveAcessoValidador><chaveRequisicao>cr</chaveRequisicao>"
      "<Estabelecimento>E &amp; F</Estabelecimento><CNPJ>1</CNPJ><SerialPOS>S</SerialPOS>"
      "<IcmsBase>1.25</IcmsBase><ValorTotalVenda>99,9</ValorTotalVenda>"
      "<CodigoMoeda>USD</CodigoMoeda></Pagamento>");
  EXPECT_EQ(p.Identificador, 42);
  EXPECT_EQ(p.ChaveAcessoValidador, "cav");
  EXPECT_EQ(p.ChaveRequisicao, "cr");
  EXPECT_EQ(p.Estabelecimento, "E & F");
  EXPECT_EQ(p.CNPJ, "1");
  EXPECT_EQ(p.SerialPOS, "S");
  EXPECT_DOUBLE_EQ(p.IcmsBase, 1.25);
  EXPECT_DOUBLE_EQ(p.ValorTotalVenda, 99.9);
  // Not read: kept.
  EXPECT_EQ(p.CodigoMoeda, "BRL");

  // A command document is no flat one: its Identificador holds an element.
  for (const std::string& sem :
       {std::string("<Pagamento><CNPJ>1</CNPJ></Pagamento>"),
        std::string("<identificador>abc</identificador>"), Pagamento("k").AsXMLString()}) {
    SCOPED_TRACE(sem);
    // The identifier is required and must be a number: a missing one and abc raise the same error
    // as the command document.
    EXPECT_THROW(p.SetAsXMLString(sem), rtl::EConvertError);
  }
}

// Leaves the Integrador element open: whoever appends a Resposta must also append the closing tag.
const std::string kCabecalho =
    "<Integrador><Identificador><Valor>321</Valor></Identificador><IntegradorResposta>"
    "<Codigo>AP</Codigo><Valor>Processado</Valor></IntegradorResposta>";

TEST(Respostas, AnswersReadTheirFieldsAndTheHeader) {
  TRespostaPagamento pagamento;
  pagamento.SetXML(kCabecalho +
                   "<Resposta><IDPagamento>55</IDPagamento><Mensagem>Pago &amp; ok</Mensagem>"
                   "<StatusPagamento>1</StatusPagamento></Resposta></Integrador>");
  EXPECT_EQ(pagamento.IDPagamento, 55);
  EXPECT_EQ(pagamento.Mensagem, "Pago & ok");
  EXPECT_EQ(pagamento.StatusPagamento, "1");
  EXPECT_EQ(pagamento.IntegradorResposta.Identificador, 321);
  EXPECT_EQ(pagamento.IntegradorResposta.Codigo, "AP");
  EXPECT_EQ(pagamento.IntegradorResposta.Valor, "Processado");
  // What is commented out ('>' and tags inside) is no answer.
  TRespostaPagamento comentado;
  // The decoy comes first and carries other values, EP and 1, so a reader that took the first
  // match in the raw text would return them. The lone '>' in the comment catches one that ends a
  // comment at the first '>' instead of at its closing mark.
  comentado.SetXML(
      "<!-- a > b <Integrador><IntegradorResposta><Codigo>EP</Codigo>"
      "</IntegradorResposta></Integrador> -->" +
      kCabecalho +
      "<Resposta><!-- <IDPagamento>1</IDPagamento> -->"
      "<IDPagamento>55</IDPagamento></Resposta></Integrador>");
  EXPECT_EQ(comentado.IDPagamento, 55);
  EXPECT_EQ(comentado.IntegradorResposta.Codigo, "AP");
  // A new text replaces every field; Clear leaves the text.
  pagamento.SetAsXMLString("<Mensagem>so isto</Mensagem>");
  // The new text has no IDPagamento, so 0 instead of the earlier 55 shows that fields are reset
  // before reading.
  EXPECT_EQ(pagamento.IDPagamento, 0);
  EXPECT_EQ(pagamento.Mensagem, "so isto");
  EXPECT_EQ(pagamento.IntegradorResposta.Codigo, "");
  pagamento.Clear();
  EXPECT_EQ(pagamento.Mensagem, "");
  EXPECT_EQ(pagamento.XML(), "<Mensagem>so isto</Mensagem>");

  TRespostaVerificarStatusValidador v;
  v.SetXML(kCabecalho +
           "<Resposta><CodigoAutorizacao>A</CodigoAutorizacao><Bin>B</Bin>"
           "<DonoCartao>D</DonoCartao><DataExpiracao>12/30</DataExpiracao>"
           "<InstituicaoFinanceira>I</InstituicaoFinanceira><Parcelas>3</Parcelas>"
           "<UltimosQuatroDigitos>4321</UltimosQuatroDigitos><CodigoPagamento>C</CodigoPagamento>"
           "<ValorPagamento>10.50</ValorPagamento><idFila>9</idFila><Tipo>T</Tipo></Resposta>"
           "</Integrador>");
  // One comparison for seven texts: each has its own value, so the joined string shows which field
  // was missed or mixed up.
  EXPECT_EQ(v.CodigoAutorizacao + v.Bin + v.DonoCartao + v.DataExpiracao + v.InstituicaoFinanceira +
                v.CodigoPagamento + v.Tipo,
            "ABD12/30ICT");
  EXPECT_EQ(v.Parcelas, 3);
  EXPECT_EQ(v.UltimosQuatroDigitos, 4321);
  EXPECT_DOUBLE_EQ(v.ValorPagamento, 10.5);
  EXPECT_EQ(v.IDFila, 9);
  EXPECT_EQ(v.IntegradorResposta.Identificador, 321);

  TRespostaStatusPagamento s;
  s.SetXML(kCabecalho + "<Resposta><retorno>Status ok</retorno></Resposta></Integrador>");
  EXPECT_EQ(s.Retorno, "Status ok");
  EXPECT_EQ(s.IntegradorResposta.Valor, "Processado");
}

TEST(Respostas, AFiscalReplyMayBeABareIdentifier) {
  struct Caso {
    std::string xml;
    std::string id;
    int identificador;  // read from the header
  };
  // Plain text is the identifier as a whole, outer spaces included. The element name is matched
  // without regard to case, as RETORNO and retorno show. The third text contains the word
  // integrador but no retorno, so the identifier stays empty instead of taking the whole text.
  // Only the last case has a header, hence its 321.
  const Caso casos[] = {
      {" 8f1c-22 ", " 8f1c-22 ", 0},
      {"<RETORNO>77</RETORNO>", "77", 0},
      {"<x>integrador</x>", "", 0},
      {kCabecalho + "<Resposta><retorno>88</retorno></Resposta></Integrador>", "88", 321},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.xml);
    TRetornoRespostaFiscal r;
    r.SetXML(c.xml);
    EXPECT_EQ(r.IdRespostaFiscal, c.id);
    EXPECT_EQ(r.IntegradorResposta.Identificador, c.identificador);
    // The text given is kept as it came, whatever was read from it.
    EXPECT_EQ(r.XML(), c.xml);
  }
}

// The component's operations, the program played from the sleeper.
struct Operacoes : ::testing::Test {
  testsupport::ScratchDir dir;
  // Declared before integrador, so the simulated clock and sleeper are in place when the component
  // is built and are put back only after it is destroyed.
  teste::TempoSimulado tempo{rtl::EncodeDateTime(2018, 3, 7, 10, 11, 12, 0)};
  TZefoIntegrador integrador;
  // The last request the played program picked up, kept because the file itself is deleted.
  std::string comando;
  std::vector<std::string> log;

  void SetUp() override {
    integrador.SetPastaInput(dir / "in");
    integrador.SetPastaOutput(dir / "out");
    fs::create_directories(dir / "in");
    fs::create_directories(dir / "out");
    // A fixed session number makes the request's file name predictable, which Responder relies on
    // to find it.
    integrador.OnGetNumeroSessao = [](int& n) { n = 4242; };
    integrador.OnGravarLog = [this](const std::string& l, bool&) { log.push_back(l); };
  }
  // Prepares the program's side of one exchange and returns at once; the work happens in the
  // sleeps of the operation called next. A later call replaces the hook, so it has to come before
  // the operation it serves.
  void Responder(const std::string& arquivo, const std::string& corpo) {
    // The strings are captured by value because the hook runs after Responder has returned.
    tempo.AoDormir = [this, arquivo, corpo] {
      // A sleep before the request is there does nothing and the next one looks again. Since the
      // request is removed once read, further sleeps do not answer it a second time.
      if (!fs::exists(dir.Path() / "in" / arquivo)) return;
      comando = testsupport::ReadFile(dir.Path() / "in" / arquivo);
      fs::remove(dir.Path() / "in" / arquivo);
      testsupport::WriteFile(dir.Path() / "out" / "r.xml",
                             teste::RespostaDoIntegrador(4242, corpo));
    };
  }
};

// Three exchanges in a row on one component, each with its own hook. The file names show the rule
// for requests: the method's name in lower case, a hyphen and the session number.
TEST_F(Operacoes, EachOperationSendsItsRequestUnderTheSessionAndReadsTheAnswer) {
  TVerificarStatusValidador v;
  v.Identificador = 1;
  v.ChaveAcessoValidador = "k";
  v.IDFila = 5;
  // Without retorno or Resposta the program's whole answer reaches the reader, header included.
  Responder("verificarstatusvalidador-4242.xml",
            "<IntegradorResposta><Codigo>AP</Codigo><Valor>v</Valor></IntegradorResposta>"
            "<CodigoAutorizacao>A9</CodigoAutorizacao><idFila>5</idFila>");
  std::unique_ptr<TRespostaVerificarStatusValidador> r = integrador.VerificarStatusValidador(v);
  // The identifier 1 set by the caller is overwritten with the session number, in the caller's own
  // object.
  EXPECT_EQ(v.Identificador, 4242);
  EXPECT_EQ(r->CodigoAutorizacao, "A9");
  EXPECT_EQ(r->IDFila, 5);
  EXPECT_EQ(r->IntegradorResposta.Identificador, 4242);
  EXPECT_EQ(r->IntegradorResposta.Codigo, "AP");
  // Entry 2 is the method, after session and component.
  EXPECT_EQ(ComandoLidoPeloPython(comando)[2], "metodo=VerificarStatusValidador");
  // By now v carries 4242, so the equality also shows that the request was logged after the
  // session number had been put in.
  EXPECT_EQ(log.front(), "VerificarStatusValidador( " + v.AsXMLString() + " )");

  TStatusPagamento s;
  // Otherwise only the retorno's text does, as the program escaped it.
  Responder("enviarstatuspagamento-4242.xml",
            "<Resposta><retorno>&lt;retorno&gt;ok&lt;/retorno&gt;</retorno></Resposta>");
  // Unescaped once, the content is itself a retorno element, and the reader takes ok from that.
  EXPECT_EQ(integrador.EnviarStatusPagamento(s)->Retorno, "ok");

  TRespostaFiscal f;
  Responder("respostafiscal-4242.xml", "<Resposta><retorno>id-9</retorno></Resposta>");
  const auto fiscal = integrador.RespostaFiscal(f);
  // The inner text is a bare identifier here, so the reader takes all of it; XML() being id-9
  // shows that the envelope never reached the reader.
  EXPECT_EQ(fiscal->IdRespostaFiscal, "id-9");
  EXPECT_EQ(fiscal->XML(), "id-9");
}

TEST_F(Operacoes, AFailedExchangeReturnsNoAnswer) {
  // No Responder call is made, so nothing picks up the request or answers it. The waiting passes
  // in simulated time only.
  integrador.SetTimeout(1);
  TEnviarPagamento p;
  // The sanitizer's leak check stands for the answer object that must not outlive the failure.
  EXPECT_THROW(integrador.EnviarPagamento(p), EComandoIntegradorException);
  // The session number is assigned before the exchange and stays in the request although the
  // exchange fails.
  EXPECT_EQ(p.Identificador, 4242);
  // Tells a timeout apart from other causes of the same exception type.
  EXPECT_TRUE(integrador.ErroTimeout());
}

}  // namespace
}  // namespace dfe
