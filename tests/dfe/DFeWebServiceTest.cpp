/*
 * Runs web-service calls through their whole sequence with a test transport in place of the
 * network. The fixture registers that transport under httpWinHttp, freezes the clock and builds a
 * service whose steps return fixed texts. Executar then drives the steps, the transport records
 * each post in a structure reached through a global pointer, and the log handler collects the
 * lines. The tests compare envelope, log, saved files and error texts, and use the handlers' flags
 * to choose between an exception and a handled error. The global pointer and the registered
 * factory have to be set before a call and put back afterwards.
 */
#include "dfe/DFeWebService.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <vector>

#include "ComponenteTeste.h"
#include "TestSupport.h"
#include "dfe/ZefoDFe.h"
#include "fiscal/DFeException.h"
#include "fiscal/TimeZone.h"
#include "platform/rtl/Clock.h"
#include "platform/rtl/Prompter.h"
#include "tests/support/TestSupport.h"

namespace dfe {
namespace {

namespace fs = std::filesystem;
using teste::DFeTeste;

const std::string kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
const std::string kNamespace = "http://www.portalfiscal.inf.br/cte/wsdl/CteStatusServico";
const std::string kMensagem =
    "<consStatServCte xmlns=\"http://www.portalfiscal.inf.br/cte\" versao=\"3.00\">"
    "<tpAmb>2</tpAmb><xServ>STATUS</xServ></consStatServCte>";

// What the test transport saw and how it answers.
struct Post {
  // The order matters: the transport fills the fields by position with content, address, action
  // and MIME type.
  std::string conteudo, url, acao, mime;
};
struct Transporte {
  std::vector<Post> posts;
  int falhas = 0;  // posts that fail before one succeeds
  std::string resposta = "<retConsStatServCte><cStat>107</cStat></retConsStatServCte>";
};
// The factory passes a transport nothing but the facade and the library, so test state reaches it
// through this pointer. It is valid from SetUp to TearDown, and a post outside that span would
// dereference null.
Transporte* transporte = nullptr;

class HttpTeste : public TDFeSSLHttpClass {
 public:
  using TDFeSSLHttpClass::TDFeSSLHttpClass;
  std::string ClassName() const override { return "HttpTeste"; }
  // This code and the internal one below are fixed, so the tests can check that OnTransmitError
  // receives both as the transport reports them.
  int HTTPResultCode() override { return 503; }
  int InternalErrorCode() override { return 12029; }
  std::string Enviar(const std::string& xml, const std::string& url, const std::string& acao,
                     const std::string& mime) override {
    // Recorded before a possible failure, so failed attempts count too: two retries leave three
    // posts.
    transporte->posts.push_back({xml, url, acao, mime});
    // Counts down to zero: with 1, the first post throws and the next one gets the answer.
    if (transporte->falhas > 0) {
      --transporte->falhas;
      throw rtl::Exception("Erro Interno: 12029\r\nErro HTTP: 503");
    }
    return transporte->resposta;
  }
};

// A service with every step written. Its public fields let a test change the action and the file
// suffixes between calls.
class ServicoTeste : public TDFeWebService {
 public:
  using TDFeWebService::TDFeWebService;
  std::string ClassName() const override { return "ServicoTeste"; }
  // Executar passes through here, which is why a suffix changed by a test takes effect in the next
  // call. The suffixes are set after the base's own clearing so that it cannot undo them.
  void Clear() override {
    TDFeWebService::Clear();
    ArqEnv = sufixoEnv;
    ArqResp = sufixoResp;
  }
  using TDFeWebService::AssinarDocumento;

  std::string acao = kNamespace + "/cteStatusServicoCT";
  std::string sufixoEnv = "ped-sta", sufixoResp = "sta";

 protected:
  void DefinirURL() override {
    URL = "https://127.0.0.1:9/ws/CteStatusServico";
    VersaoServico = "3.00";
  }
  void DefinirServicoEAction() override {
    Servico = kNamespace;
    SoapAction = acao;
  }
  void DefinirDadosMsg() override { DadosMsg = kMensagem; }
  std::string GerarVersaoDadosSoap() override {
    // Uses the version set by DefinirURL, so that step has to run before the header is built.
    return "<versaoDados>" + VersaoServico + "</versaoDados>";
  }
  bool TratarResposta() override {
    // Copies the raw answer and sets the message that MontarTextoLog puts into the summary line,
    // so the log text depends on this step having run.
    RetWS = RetornoWS;
    Msg = "Servico em operacao";
    return true;
  }
  std::string MontarTextoLog() override { return "Status: " + Msg; }
  // Becomes the first line of the error; the text of the exception follows after a line break.
  std::string MontarTextoErro(const std::exception&) override { return "Falha no status"; }
};

// Collects the shown texts in a vector owned by the test. It keeps a reference, so it has to be
// uninstalled before that vector goes out of scope.
struct Prompts : rtl::IPrompter {
  explicit Prompts(std::vector<std::string>& v) : vistas(v) {}
  void MostrarMensagem(const std::string& texto) override { vistas.push_back(texto); }
  std::vector<std::string>& vistas;
};

struct WebService : ::testing::Test {
  testsupport::ScratchDir dir;
  Transporte t;
  // The factory registered before the test, put back in TearDown so that later tests in the same
  // process do not get the test transport.
  TFabricaHttp anterior;
  std::unique_ptr<testsupport::ScopedClock> relogio;
  std::unique_ptr<DFeTeste> dfe;
  std::unique_ptr<ServicoTeste> servico;
  std::vector<std::string> log;
  // What the log handler answers: true marks a line as handled, which suppresses the exception or
  // the message box that would follow.
  bool tratar = false;

  void SetUp() override {
    transporte = &t;
    // Registered before the component selects httpWinHttp, so whenever the facade creates its HTTP
    // object it gets the test class.
    anterior = RegistrarSSLHttpLib(
        httpWinHttp, [](TDFeSSL& ssl, TSSLHttpLib) { return std::make_unique<HttpTeste>(ssl); });
    // The frozen moment also gives the saved files their prefix, 20180307101112.
    relogio =
        std::make_unique<testsupport::ScopedClock>(rtl::EncodeDateTime(2018, 3, 7, 10, 11, 12, 0));
    dfe = CriarComponente<DFeTeste>();
    TConfiguracoes& c = dfe->Configuracoes();
    c.Geral().SetSSLHttpLib(httpWinHttp);
    c.Geral().Salvar = false;
    c.Arquivos().SetPathSalvar(dir / "docs");
    c.WebServices().SetUF("MG");
    dfe->OnGerarLog = [this](const std::string& linha, bool& tratado) {
      log.push_back(linha);
      tratado = tratar;
    };
    servico = std::make_unique<ServicoTeste>(*dfe);
  }
  void TearDown() override {
    // The service refers to the component and goes first. The factory and the pointer are put back
    // last, when nothing is left that could post.
    servico.reset();
    dfe.reset();
    relogio.reset();
    RegistrarSSLHttpLib(httpWinHttp, anterior);
    transporte = nullptr;
  }
  // Sets up the test certificate and moves the clock to the given moment, with the choice of
  // whether validity is checked and by which cryptography library.
  void UsarCertificado(rtl::TDateTime agora, bool verificar, TSSLCryptLib lib = cryOpenSSL) {
    TConfiguracoes& c = dfe->Configuracoes();
    c.Geral().SetSSLCryptLib(lib);
    c.Certificados().SetArquivoPFX(teste::ArquivoPki("ee_cn_aes.pfx"));
    c.Certificados().SetSenha("senha123");
    c.Certificados().VerificarValidade = verificar;
    // The old clock has to end before the new one starts. A plain assignment would construct the
    // new one first and destroy the old one after it, so the two would overlap in the wrong order.
    relogio.reset();
    relogio = std::make_unique<testsupport::ScopedClock>(agora);
  }
  // Lists folders as well as files, relative to the scratch folder, so the expected sets contain
  // "docs" itself and an empty set means that not even the folder was created.
  std::set<std::string> Arquivos() const {
    std::set<std::string> nomes;
    for (const auto& e : fs::recursive_directory_iterator(dir.Path()))
      nomes.insert(fs::relative(e.path(), dir.Path()).string());
    return nomes;
  }
  // Returns the text of the error, or "no exception" when the call returns normally. An exception
  // of another type is not caught and fails the test.
  std::string Erro(const std::function<void()>& f) {
    try {
      f();
    } catch (const fiscal::EZefoDFeException& e) {
      return e.what();
    }
    return "no exception";
  }
};

TEST_F(WebService, PostsTheExpectedEnvelope) {
  // This first run keeps the default element names; its post is dropped below, but its two log
  // lines remain in the final comparison.
  EXPECT_TRUE(servico->Executar());
  const std::string esperado =
      "<soap12:Envelope xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
      "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
      "xmlns:soap12=\"http://www.w3.org/2003/05/soap-envelope\">"
      "<soap12:Header><cteCabecMsg xmlns=\"" +
      kNamespace +
      "\"><cUF>31</cUF><versaoDados>3.00</versaoDados></cteCabecMsg></soap12:Header>"
      "<soap12:Body><cteDadosMsg xmlns=\"" +
      kNamespace + "\">" + kMensagem + "</cteDadosMsg></soap12:Body></soap12:Envelope>";
  // The family names its elements; the base's defaults are those of the other family.
  EXPECT_EQ(servico->HeaderElement, "nfeCabecMsg");
  // Element names survive the clearing at the start of a call, so setting them once is enough.
  servico->HeaderElement = "cteCabecMsg";
  servico->BodyElement = "cteDadosMsg";
  t.posts.clear();
  EXPECT_TRUE(servico->Executar());
  ASSERT_EQ(t.posts.size(), 1u);
  EXPECT_EQ(t.posts[0].conteudo, kDecl + esperado);
  EXPECT_EQ(t.posts[0].url, "https://127.0.0.1:9/ws/CteStatusServico");
  EXPECT_EQ(t.posts[0].acao, kNamespace + "/cteStatusServicoCT");
  EXPECT_EQ(t.posts[0].mime, "application/soap+xml; charset=utf-8");
  EXPECT_EQ(servico->RetWS, t.resposta);
  // Comparing strings does not prove the envelope is well formed, so xmllint parses it too,
  // without network access.
  teste::GravarArquivo(dir / "envelope.xml", t.posts[0].conteudo);
  EXPECT_EQ(teste::Executar("xmllint --noout --nonet " + teste::Aspas(dir / "envelope.xml")).status,
            0);
  EXPECT_EQ(log, (std::vector<std::string>{"Inicio ServicoTeste", "Status: Servico em operacao",
                                           "Inicio ServicoTeste", "Status: Servico em operacao"}));
}

TEST_F(WebService, NoActionAndNoHeader) {
  // An action of "*" is sent as an empty one, and an empty header element drops the whole SOAP
  // header instead of leaving an empty tag.
  servico->acao = "*";
  servico->HeaderElement = "";
  EXPECT_TRUE(servico->Executar());
  ASSERT_EQ(t.posts.size(), 1u);
  EXPECT_EQ(t.posts[0].acao, "");
  EXPECT_EQ(t.posts[0].conteudo.find("Header"), std::string::npos);
  EXPECT_NE(t.posts[0].conteudo.find("<soap12:Body><nfeDadosMsg"), std::string::npos);
}

TEST_F(WebService, ASignedEnvelopeIsPostedUnchanged) {
  servico->MimeType = "application/soap+xml";
  struct Assinado : ServicoTeste {
    using ServicoTeste::ServicoTeste;
    void DefinirDadosMsg() override { DadosMsg = "<a><Signature>x</Signature></a>"; }
  } assinado(*dfe);
  EXPECT_TRUE(assinado.Executar());
  ASSERT_EQ(t.posts.size(), 1u);
  // No XML declaration in front, unlike the unsigned envelope, which starts with kDecl: a message
  // that contains a signature is not altered.
  EXPECT_EQ(t.posts[0].conteudo.rfind("<soap12:Envelope", 0), 0u);
}

TEST_F(WebService, AServiceThatOverridesNothingSaysWhatIsMissing) {
  TDFeWebService base(*dfe);
  // With the error not handled, the first missing step ends the call before anything is posted;
  // the start line is logged even so.
  EXPECT_EQ(Erro([&] { base.Executar(); }), "DefinirURL não implementado para: TDFeWebService");
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], "Inicio TDFeWebService");
  EXPECT_TRUE(t.posts.empty());
}

TEST_F(WebService, RetriesAsTheHandlerAsksThenLetsTheErrorThrough) {
  // More failures than attempts, so it is the handler and not a success that ends the retries.
  t.falhas = 10;
  int chamadas = 0;
  dfe->OnTransmitError = [&](int http, int interno, const std::string& url,
                             const std::string& dados, const std::string& acao, bool& retentar,
                             bool&) {
    EXPECT_EQ(http, 503);
    EXPECT_EQ(interno, 12029);
    EXPECT_EQ(url, servico->URL);
    EXPECT_EQ(dados, t.posts.back().conteudo);
    EXPECT_EQ(acao, servico->acao);
    // Calls 1 and 2 ask for a retry and call 3 does not, which gives three posts and three calls
    // of the handler.
    retentar = ++chamadas <= 2;
  };
  EXPECT_EQ(Erro([&] { servico->Executar(); }),
            "Falha no status\r\nErro Interno: 12029\r\nErro HTTP: 503");
  EXPECT_EQ(t.posts.size(), 3u);
  EXPECT_EQ(chamadas, 3);

  // Handled by the transmit handler: the call goes on with an empty answer.
  t.posts.clear();
  // Seven of the ten failures are left, so this post fails as well. Without a request to retry
  // there is one post, and the handled error leaves RetornoWS empty for TratarResposta.
  dfe->OnTransmitError = [](int, int, const std::string&, const std::string&, const std::string&,
                            bool&, bool& tratado) { tratado = true; };
  EXPECT_TRUE(servico->Executar());
  EXPECT_EQ(t.posts.size(), 1u);
  EXPECT_EQ(servico->RetornoWS, "");
}

TEST_F(WebService, ErrorsTheLogHandlerTakesGiveFalse) {
  tratar = true;
  t.falhas = 1;
  // The same failure that throws when nobody handles it becomes a plain false once the log handler
  // takes it.
  EXPECT_FALSE(servico->Executar());
  EXPECT_EQ(log.back(), "ERRO: Falha no status\r\nErro Interno: 12029\r\nErro HTTP: 503");
  // A step the family did not write goes on with what it has.
  TDFeWebService base(*dfe);
  // Each missing step is logged and, being handled, passed over, so the last error is that of the
  // final step and not that of DefinirURL as in the unhandled case.
  EXPECT_FALSE(base.Executar());
  EXPECT_EQ(log[log.size() - 1], "ERRO: TratarResposta não implementado para: TDFeWebService");
}

TEST_F(WebService, AnExpiredCertificateIsRefusedOnlyWhenChecked) {
  // The certificate ends on 31/12/2030, so this moment lies after its end and the next one well
  // before it.
  const rtl::TDateTime depois = rtl::EncodeDateTime(2031, 1, 2, 12, 0, 0, 0);
  const rtl::TDateTime antes = rtl::EncodeDateTime(2029, 6, 1, 12, 0, 0, 0);
  struct Caso {
    const char* nome;
    rtl::TDateTime agora;
    bool verificar;
    std::string erro;
  } casos[] = {
      {"expired, checked", depois, true,
       "Falha no status\r\nData de Validade do Certificado já expirou: 31/12/2030"},
      {"expired, not checked", depois, false, ""},
      {"valid, checked", antes, true, ""},
      // The certificate ends at 23:59:59 UTC, 20:59:59 at UTC-3: on its last local evening it
      // has already expired.
      {"expired an hour ago, same local day", rtl::EncodeDateTime(2030, 12, 31, 22, 0, 0, 0), true,
       "Falha no status\r\nData de Validade do Certificado já expirou: 31/12/2030"},
      {"its last local minute, checked", rtl::EncodeDateTime(2030, 12, 31, 20, 59, 0, 0), true, ""},
  };
  // One back end keeps the end of validity in UTC, the other in local time; both must agree.
  for (const TSSLCryptLib lib : {cryOpenSSL, cryWinCrypt}) {
    // Each case is run against both libraries with the same expected text, so a shift between UTC
    // and local time in one of them shows up as a difference.
    for (const Caso& c : casos) {
      SCOPED_TRACE(std::string(c.nome) + (lib == cryOpenSSL ? " (OpenSSL)" : " (CryptoAPI)"));
      t.posts.clear();
      UsarCertificado(c.agora, c.verificar, lib);
      if (c.erro.empty()) {
        EXPECT_TRUE(servico->Executar());
        EXPECT_EQ(t.posts.size(), 1u);
      } else {
        EXPECT_EQ(Erro([&] { servico->Executar(); }), c.erro);
        // The check comes before the transmission: a refused certificate leaves no post.
        EXPECT_TRUE(t.posts.empty());
      }
    }
  }
}

TEST_F(WebService, SavesRequestAndAnswerByTheSwitches) {
  const std::string p = "docs/20180307101112";
  struct Caso {
    bool geral, ws;
    // The general switch saves the bare message and answer, the web-service switch the SOAP texts
    // with "-soap" in the name. With both off, the folder is not created either.
    std::set<std::string> arquivos;
  } casos[] = {
      {false, false, {}},
      {true, false, {"docs", p + "-ped-sta.xml", p + "-sta.xml"}},
      {false, true, {"docs", p + "-ped-sta-soap.xml", p + "-sta-soap.xml"}},
      {true,
       true,
       {"docs", p + "-ped-sta.xml", p + "-ped-sta-soap.xml", p + "-sta.xml", p + "-sta-soap.xml"}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(std::to_string(c.geral) + std::to_string(c.ws));
    // The names depend on the frozen clock and repeat in every case, so files of the previous case
    // would otherwise be counted again.
    fs::remove_all(dir / "docs");
    dfe->Configuracoes().Geral().Salvar = c.geral;
    dfe->Configuracoes().WebServices().Salvar = c.ws;
    EXPECT_TRUE(servico->Executar());
    EXPECT_EQ(Arquivos(), c.arquivos);
  }
  // Reads the files left by the last case, the one with both switches on; reordering the cases
  // would break these checks.
  EXPECT_EQ(teste::LerArquivo(dir / (p + "-ped-sta.xml")), kDecl + kMensagem);
  EXPECT_EQ(teste::LerArquivo(dir / (p + "-sta.xml")), kDecl + t.resposta);
  EXPECT_EQ(teste::LerArquivo(dir / (p + "-ped-sta-soap.xml")).rfind(kDecl + "<soap12:Envelope", 0),
            0u);
}

TEST_F(WebService, ASuffixWithAFolderPartWritesNothing) {
  dfe->Configuracoes().Geral().Salvar = true;
  dfe->Configuracoes().WebServices().Salvar = true;
  // Both kinds of separator are tried, since either could lead out of the folder. The request is
  // saved before it is posted, so the refusal also stops the transmission.
  for (const char* sufixo : {"../x", "../../../x", "a\\..\\x"}) {
    SCOPED_TRACE(sufixo);
    servico->sufixoEnv = sufixo;
    EXPECT_EQ(Erro([&] { servico->Executar(); }),
              std::string("Erro ao salvar.\r\nNome de arquivo inválido: 20180307101112-") + sufixo);
    EXPECT_TRUE(t.posts.empty());
    EXPECT_TRUE(Arquivos().empty());
  }
  // An answer's suffix is refused the same way; handled, the call still succeeds.
  servico->sufixoEnv = "";
  servico->sufixoResp = "../x";
  // By the time the answer is saved the call has already succeeded, so a handled saving error does
  // not turn the result into false as a handled transmission error does.
  tratar = true;
  EXPECT_TRUE(servico->Executar());
  EXPECT_TRUE(Arquivos().empty());
}

TEST_F(WebService, ShowsTheSummaryOnlyWhenAskedAndNotHandled) {
  std::vector<std::string> vistas;
  // The previous prompter is kept and put back before the comparison, because the new one refers
  // to the local vector.
  auto antigo = rtl::SetPrompter(std::make_unique<Prompts>(vistas));
  servico->Executar();
  dfe->Configuracoes().WebServices().Visualizar = true;
  servico->Executar();
  tratar = true;
  servico->Executar();
  rtl::SetPrompter(std::move(antigo));
  // Of the three runs just the second shows its text: the first was not asked to, and in the third
  // the log handler took the line.
  EXPECT_EQ(vistas, std::vector<std::string>{"Status: Servico em operacao"});
}

TEST_F(WebService, SigningFailuresCarryThePrefix) {
  tratar = true;
  // No certificate is configured in this fixture, so signing fails. The handler takes the error,
  // which is why the call returns and the text is read from the log.
  servico->AssinarDocumento("<a/>", "a", "a", "Falha ao assinar");
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().rfind("ERRO: Falha ao assinar\r\n", 0), 0u) << log.back();
  // Something has to follow the prefix: the cause must not be swallowed.
  EXPECT_GT(log.back().size(), std::string("ERRO: Falha ao assinar\r\n").size());
}

TEST_F(WebService, WriterOptionsComeFromTheConfiguration) {
  TConfiguracoes& c = dfe->Configuracoes();
  // A format without the expected markers is not accepted, so the default comes out below.
  c.Geral().SetFormatoAlerta("sem marcas");
  c.Geral().RetirarAcentos = false;
  c.Geral().IdentarXML = true;
  c.WebServices().QuebradeLinha = ";";
  c.WebServices().TimeZoneConf().SetModoDeteccao(fiscal::tzManual);
  c.WebServices().TimeZoneConf().SetTimeZoneStr("-05:00");
  fiscal::TGeradorOpcoes o;
  servico->AplicarOpcoesGerador(o);
  EXPECT_EQ(o.FormatoAlerta, kFormatoAlertaPadrao);
  EXPECT_FALSE(o.RetirarAcentos);
  EXPECT_TRUE(o.RetirarEspacos);
  EXPECT_TRUE(o.IdentarXML);
  EXPECT_EQ(o.QuebraLinha, ";");
  // Applying the options also changes the process-wide time zone settings, not just the object
  // passed in.
  EXPECT_EQ(fiscal::ConfFusoHorario().TimeZoneStr(), "-05:00");
  // Put back to the system setting, or later tests in the same process would run with a zone of
  // -05:00.
  fiscal::ConfFusoHorario().SetModoDeteccao(fiscal::tzSistema);
}

}  // namespace
}  // namespace dfe
