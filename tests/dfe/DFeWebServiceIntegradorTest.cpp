// A web-service call through a linked file-exchange component instead of HTTP; the program is
// played from the sleeper seam.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "ComponenteTeste.h"
#include "IntegradorTeste.h"
#include "TempoSimulado.h"
#include "dfe/DFeWebService.h"
#include "dfe/ZefoIntegrador.h"
#include "fiscal/DFeException.h"
#include "platform/rtl/Base64.h"
#include "tests/support/TestSupport.h"

namespace dfe {
namespace {

namespace fs = std::filesystem;

const std::string kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
const std::string kMensagem = "<consStatServCte versao=\"3.00\"><tpAmb>2</tpAmb></consStatServCte>";
const std::string kRetorno = "<retConsStatServCte><cStat>107</cStat></retConsStatServCte>";

// Supplies the steps a service family has to write, with fixed texts, so the tests can predict the
// envelope and the parameters that reach the component.
class ServicoPeloIntegrador : public TDFeWebService {
 public:
  using TDFeWebService::TDFeWebService;
  std::string ClassName() const override { return "ServicoPeloIntegrador"; }
  // Read when the call prepares the component, so a test changes it before Executar; an empty name
  // provokes the missing-method error.
  std::string metodo = "CteStatusServico";

 protected:
  void DefinirURL() override {
    // The linked component carries the call, so nothing has to listen at this address.
    URL = "https://127.0.0.1:9/ws/CteStatusServico";
    VersaoServico = "3.00";
  }
  void DefinirServicoEAction() override {
    Servico = "http://www.portalfiscal.inf.br/cte/wsdl/CteStatusServico";
    SoapAction = Servico + "/cteStatusServicoCT";
  }
  void DefinirDadosMsg() override { DadosMsg = kMensagem; }
  std::string GerarVersaoDadosSoap() override { return "<versaoDados>3.00</versaoDados>"; }
  // The preparation empties the component: the family names its method after it.
  void PrepararIntegrador() override {
    // The base goes first because it wipes what an earlier command left; names set before it would
    // be lost with the rest.
    TDFeWebService::PrepararIntegrador();
    FPDFeOwner.Integrador()->NomeComponente = "WebService";
    FPDFeOwner.Integrador()->NomeMetodo = metodo;
  }
  bool TratarResposta() override {
    RetWS = RetornoWS;
    return true;
  }
};

// Members are destroyed in reverse order, so the service goes before the component objects it was
// built on, and the simulated time outlives them all.
struct PeloIntegrador : ::testing::Test {
  testsupport::ScratchDir dir;
  teste::TempoSimulado tempo{rtl::EncodeDateTime(2018, 3, 7, 10, 11, 12, 0)};
  std::unique_ptr<teste::DFeTeste> dfe = CriarComponente<teste::DFeTeste>();
  std::unique_ptr<TZefoIntegrador> integrador = std::make_unique<TZefoIntegrador>();
  std::unique_ptr<ServicoPeloIntegrador> servico;
  // What the program read: the command's lines, and its parameters by name.
  std::vector<std::string> comando;
  // Not emptied between commands: a repeated name is overwritten, but a name from an earlier
  // command stays.
  std::map<std::string, std::string> parametros;

  void SetUp() override {
    fs::create_directories(dir.Path() / "in");
    fs::create_directories(dir.Path() / "out");
    integrador->SetPastaInput(dir / "in");
    integrador->SetPastaOutput(dir / "out");
    // Fixes the session number, so the answer written by Responder can carry the same 777.
    integrador->OnGetNumeroSessao = [](int& n) { n = 777; };
    dfe->Configuracoes().WebServices().SetUF("MG");
    dfe->Configuracoes().Geral().Salvar = false;
    dfe->SetIntegrador(integrador.get());
    servico = std::make_unique<ServicoPeloIntegrador>(*dfe);
  }
  // The program answers every command with these fields.
  void Responder(const std::string& campos) {
    // The lambda runs after Responder has returned, hence the copy of the fields. It acts on the
    // command files found while the caller sleeps; with the input folder empty it does nothing. A
    // later Responder replaces it.
    tempo.AoDormir = [this, campos] {
      for (const std::string& nome : teste::NomesEm(dir.Path() / "in")) {
        comando = teste::ComandoLidoPeloPython(testsupport::ReadFile(dir.Path() / "in" / nome));
        // Taking the command away keeps the next sleep from answering it a second time.
        fs::remove(dir.Path() / "in" / nome);
        for (const std::string& linha : comando)
          if (linha.starts_with("parametro ")) {
            // The prefix is 10 characters long: in "parametro cUF=31" the "=" is at 13, so the
            // name is the 3 characters from 10 and the value is "31". Searching for the first "="
            // leaves the padding of a Base64 value intact.
            const size_t igual = linha.find('=');
            parametros[linha.substr(10, igual - 10)] = linha.substr(igual + 1);
          }
        testsupport::WriteFile(dir.Path() / "out" / "r.xml",
                               teste::RespostaDoIntegrador(
                                   777, "<Resposta><retorno>" + campos + "</retorno></Resposta>"));
      }
    };
  }
};

TEST_F(PeloIntegrador, TheEnvelopeTravelsInBase64AndTheSeventhFieldIsTheAnswer) {
  // Left from an earlier command: the call's own preparation clears it.
  integrador->NomeMetodo = "antigo";
  integrador->Parametros().Add("lixo=1");
  // The eighth field shows that the answer is taken by its position and not as the last field.
  Responder("1|2|3|4|5|6|" + rtl::CodificarBase64(kRetorno) + "|8");
  EXPECT_TRUE(servico->Executar());
  EXPECT_EQ(servico->RetornoWS, kRetorno);
  EXPECT_EQ(servico->RetWS, kRetorno);
  EXPECT_EQ(comando[1], "componente=WebService");
  EXPECT_EQ(comando[2], "metodo=CteStatusServico");
  // Session, data version, state code and envelope: four in all, so the leftover "lixo" did not
  // travel.
  EXPECT_EQ(parametros.size(), 4u);
  EXPECT_EQ(parametros["numeroSessao"], "777");
  EXPECT_EQ(parametros["versaoDados"], "3.00");
  EXPECT_EQ(parametros["cUF"], "31");
  // The envelope as it would have been posted: with the UTF-8 declaration.
  EXPECT_EQ(rtl::DecodificarBase64(parametros["dados"]), servico->EnvelopeSoap);
  EXPECT_NE(servico->EnvelopeSoap.find(kMensagem), std::string::npos);
  EXPECT_EQ(servico->EnvelopeSoap.rfind(kDecl, 0), 0u);
}

TEST_F(PeloIntegrador, AnAnswerThatIsNotUsableFailsTheCall) {
  struct Caso {
    std::string metodo;
    std::string campos;
    std::string erro;
  };
  // The first case has the Base64 text in sixth place and no seventh field. The second has seven
  // fields, so the count is not what fails there, but no method name.
  const Caso casos[] = {
      {"CteStatusServico", "1|2|3|4|5|" + rtl::CodificarBase64(kRetorno),
       "Resposta do Integrador inválida"},
      {"", "1|2|3|4|5|6|7", "NomeMetodo não definido"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.erro);
    servico->metodo = c.metodo;
    Responder(c.campos);
    try {
      servico->Executar();
      ADD_FAILURE() << "no exception";
    } catch (const fiscal::EZefoDFeException& e) {
      EXPECT_NE(std::string(e.what()).find(c.erro), std::string::npos) << e.what();
    }
    // A refused answer must not leave a partial text behind for the caller to read.
    EXPECT_EQ(servico->RetornoWS, "");
  }
}

TEST_F(PeloIntegrador, DestroyingTheComponentClearsTheLink) {
  ASSERT_EQ(dfe->Integrador(), integrador.get());
  // The link is a plain pointer and the fixture owns the component, so the component's end has to
  // reset it; otherwise the service would follow a dangling pointer.
  integrador.reset();
  EXPECT_EQ(dfe->Integrador(), nullptr);
  // The call then goes nowhere near the channel: clearing a service is safe again.
  servico->Clear();
}

}  // namespace
}  // namespace dfe
