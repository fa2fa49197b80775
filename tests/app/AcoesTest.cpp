// The action buttons of the main window, clicked with scripted boxes: the transmission's checks,
// saving and importing, the services against the tax-authority simulator, the printing actions
// with their step logs, and mail to the SMTP test server with the wait form.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QToolButton>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/Aguarde.h"
#include "app/Caminhos.h"
#include "app/Configuracao.h"
#include "app/Frm_CTe.h"
#include "cte/Conhecimentos.h"
#include "cte/Consulta.h"
#include "cte/EventoCTe.h"
#include "cte/Inutilizacao.h"
#include "cte/Recepcao.h"
#include "cte/ZefoCTe.h"
#include "fiscal/TextUtil.h"
#include "platform/report/Printer.h"
#include "platform/rtl/Clock.h"
#include "platform/rtl/DataRoot.h"
#include "platform/rtl/Text.h"
#include "platform/widgets/Dialogs.h"
#include "platform/widgets/PrintSink.h"
#include "tests/app/BancoDeTeste.h"
#include "tests/cte/CTeTeste.h"
#include "tests/fiscal/CTeWExemplos.h"
#include "tests/support/PythonOracle.h"
#include "tests/support/QtTestApp.h"
#include "tests/support/SimuladorSefaz.h"
#include "tests/support/TestSupport.h"

namespace widgets {
void PrintTo(const ScriptedDialogs::Entry& e, std::ostream* os) {
  *os << "{" << e.kind << ", \"" << e.text << "\"}";
}
}  // namespace widgets

namespace {

namespace fs = std::filesystem;
using widgets::ScriptedDialogs;
using Entrada = ScriptedDialogs::Entry;

// Waits between receipt queries pass at once.
struct SemEspera : rtl::ISleeper {
  void Sleep(unsigned) override {}
};

bool Contem(const std::string& texto, const std::string& parte) {
  return texto.find(parte) != std::string::npos;
}

// A window whose program folder and data root lie in a scratch folder, with scripted boxes, a
// recording print sink and a wait form.
class Acoes : public testing::Test {
 protected:
  void SetUp() override {
    app::DefinirPastaDoPrograma(scratch_.Path().string() + "/");
    rtl::DefinirPastaDeDados((scratch_.Path() / "dados/").string());
    auto d = std::make_unique<ScriptedDialogs>();
    dialogos_ = d.get();
    dialogosAnteriores_ = widgets::SetDialogs(std::move(d));
    auto s = std::make_unique<report::TRecordingSink>();
    sink_ = s.get();
    sinkAnterior_ = report::SetPrintSink(std::move(s));
    sonoAnterior_ = rtl::SetSleeper(std::make_unique<SemEspera>());
    aguarde_ = std::make_unique<app::TFrmAguarde>();
    app::FrmAguarde = aguarde_.get();
    janela_ = std::make_unique<app::TFrm_TrelmCTe>();
  }
  void TearDown() override {
    janela_.reset();
    app::FrmAguarde = nullptr;
    aguarde_.reset();
    rtl::SetSleeper(std::move(sonoAnterior_));
    report::SetPrintSink(std::move(sinkAnterior_));
    widgets::SetDialogs(std::move(dialogosAnteriores_));
    rtl::DefinirPastaDeDados("");
    app::DefinirPastaDoPrograma("");
  }

  template <class T>
  T* C(const char* nome) {
    T* c = janela_->Controle<T>(nome);
    EXPECT_NE(c, nullptr) << nome;
    return c;
  }
  void Clicar(const char* botao) { QTest::mouseClick(C<QPushButton>(botao), Qt::LeftButton); }
  void Escrever(const char* edit, const std::string& texto) {
    C<QLineEdit>(edit)->setText(QString::fromStdString(texto));
  }
  std::string Memo(const char* nome) {
    return C<QPlainTextEdit>(nome)->toPlainText().toStdString();
  }
  std::vector<std::string> LinhasDoMemo(const char* nome) {
    return testsupport::Lines(Memo(nome) + "\n");
  }
  // The boxes shown since the last call.
  std::vector<Entrada> Mostrados() {
    std::vector<Entrada> r = std::move(dialogos_->Shown);
    dialogos_->Shown.clear();
    return r;
  }
  std::string ArquivoDoPrograma(const std::string& nome) {
    return (scratch_.Path() / nome).string();
  }

  testsupport::ScratchDir scratch_;
  ScriptedDialogs* dialogos_ = nullptr;
  report::TRecordingSink* sink_ = nullptr;
  std::unique_ptr<widgets::IDialogs> dialogosAnteriores_;
  std::unique_ptr<report::IPrintSink> sinkAnterior_;
  std::unique_ptr<rtl::ISleeper> sonoAnterior_;
  std::unique_ptr<app::TFrmAguarde> aguarde_;
  formulario::BancoDeTeste banco_;  // app::DM1, going after the windows
  std::unique_ptr<app::TFrm_TrelmCTe> janela_;
};

TEST_F(Acoes, ATransmissaoConfereAAbaRodoviarioEOsDocumentosAntesDePerguntar) {
  const struct {
    const char* rntrc;
    const char* entrega;
    const char* mensagem;
  } casos[] = {
      {"", "", "Aba Rodoviário não preenchida (Geral) completamente."},
      {"12345678", "", "Aba Rodoviário não preenchida (Geral) completamente."},
      {"", "10/10/2026", "Aba Rodoviário não preenchida (Geral) completamente."},
      {"12345678", "10/10/2026", "Aba CT-Normal --> Aba --> Inf. Documentos não preenchida."},
  };
  for (const auto& c : casos) {
    Escrever("EdtRNTRC", c.rntrc);
    Escrever("EdtDtPrevEntrg", c.entrega);
    dialogos_->InputAnswers = {std::string("1"), std::string("1")};
    Clicar("BttnTransmitirAtual");
    EXPECT_EQ(Mostrados(), (std::vector<Entrada>{{"information", c.mensagem}})) << c.mensagem;
    EXPECT_EQ(dialogos_->InputAnswers.size(), 2u);
  }
  EXPECT_TRUE(C<QWidget>("LbelCapsLockTransmissao")->isVisibleTo(janela_.get()));
}

TEST_F(Acoes, SalvarXMLNaoGravaNadaQuandoAGeracaoFalha) {
  // Model checked first; a failed generation shows "Cód. 1" once and writes nothing.
  Escrever("EdtModeloCTe", "5");
  Clicar("BttnSalvarXML");
  EXPECT_EQ(Mostrados(),
            (std::vector<Entrada>{{"information", "Modelo do CT-e não informado corretamente."}}));
  EXPECT_TRUE(fs::is_directory(scratch_.Path() / "dados/XMLs"));

  // The municipality code of the emission is no number: the generation raises.
  Escrever("EdtModeloCTe", "57");
  Escrever("EdtUFEmisCTe", "35");
  Escrever("EdtCodEmisCTe", "");
  dialogos_->FileAnswers = {(scratch_.Path() / "salvo.xml").string()};
  Clicar("BttnSalvarXML");
  const auto mostrados = Mostrados();
  ASSERT_EQ(mostrados.size(), 1u);
  EXPECT_EQ(mostrados[0].kind, "information");
  EXPECT_EQ(
      mostrados[0].text.rfind("Cód. 1: Erro na geração do XML do CTe.\rMensagem original: ", 0), 0u)
      << mostrados[0].text;
  EXPECT_EQ(dialogos_->FileAnswers.size(), 1u);  // no save dialog
  EXPECT_FALSE(fs::exists(scratch_.Path() / "salvo.xml"));
  EXPECT_FALSE(fs::exists(scratch_.Path() / "dados/UltmCTe.xml"));
}

TEST_F(Acoes, EPECSoMostraAMensagem) {
  Clicar("btnEnvEPEC");
  EXPECT_EQ(
      Mostrados(),
      (std::vector<Entrada>{{"information", "Aplicativo não configurado para emissão de EPEC."}}));
}

TEST_F(Acoes, SalvarLogAcrescentaUmaLinhaComDataEHora) {
  auto relogioAnterior =
      rtl::SetClock(std::make_unique<rtl::FixedClock>(rtl::EncodeDateTime(2026, 3, 4, 5, 6, 7, 0)));
  ASSERT_TRUE(janela_->SalvarLog("passos.log", "primeiro", true));
  ASSERT_TRUE(janela_->SalvarLog("passos.log", "segundo\ncom quebra", false));
  EXPECT_EQ(testsupport::ReadFile(ArquivoDoPrograma("passos.log")),
            "04/03/2026 - 05:06:07: primeiro\n04/03/2026 - 05:06:07: segundo com quebra\n");
  ASSERT_TRUE(janela_->SalvarLog("passos.log", "terceiro", true));
  EXPECT_EQ(testsupport::ReadFile(ArquivoDoPrograma("passos.log")),
            "04/03/2026 - 05:06:07: terceiro\n");
  // A log that cannot be written says so by its result alone.
  EXPECT_FALSE(janela_->SalvarLog("pasta/que/nao/existe.log", "x", true));
  EXPECT_TRUE(Mostrados().empty());
  rtl::SetClock(std::move(relogioAnterior));
}

TEST_F(Acoes, LoadXMLGravaTempXmlEMostraNaPaginaXML) {
  auto* memo = C<QPlainTextEdit>("MemoResp");
  memo->setPlainText(QString::fromUtf8("<a>\nção</a>"));
  janela_->LoadXML(memo, C<QTextBrowser>("WBResposta"));
  EXPECT_EQ(testsupport::ReadFile(ArquivoDoPrograma("temp.xml")), "<a>\nção</a>\n");
  EXPECT_EQ(C<QTextBrowser>("WBResposta")->toPlainText().toStdString(), "<a>\nção</a>\n");
}

TEST_F(Acoes, ImportarXMLGuardaAPastaEComecaNelaNaProxima) {
  const fs::path pasta = scratch_.Path() / "importados";
  fs::create_directories(pasta);
  testsupport::WriteFile(pasta / "nada-cte.xml", "<nada/>");
  dialogos_->FileAnswers = {(pasta / "nada-cte.xml").string()};
  Clicar("BttnImportarXML");
  EXPECT_EQ(dialogos_->LastFileOptions.Title, "Selecione o CTe");
  EXPECT_EQ(dialogos_->LastFileOptions.InitialDir, (scratch_.Path() / "dados/XMLs").string());
  // The file is no CT-e: one error box; the folder is kept all the same.
  const auto mostrados = Mostrados();
  ASSERT_EQ(mostrados.size(), 2u);
  EXPECT_EQ(mostrados[1].kind, "error");
  EXPECT_EQ(app::LerIni(app::kArquivoIni, app::kSecaoUltmEnvio, app::kChavePathXML, ""),
            pasta.string());
  Clicar("BttnImportarXML");  // cancelled
  EXPECT_EQ(dialogos_->LastFileOptions.InitialDir, pasta.string());
  EXPECT_EQ(Mostrados().size(), 1u);
}

// ---- Against the simulator -------------------------------------------------------------------

// The window's component signs with the test PKI and talks to a simulator of its own; the
// issuer's CNPJ is the example document's.
class AcoesComSimulador : public Acoes {
 protected:
  void SetUp() override {
    Acoes::SetUp();
    TRELM_REQUIRE_SHARED(Schemas(), "shared schemas");
    const std::string pki = cte::teste::PastaPki();
    sim_ = std::make_unique<testsupport::SimuladorSefaz>(
        testsupport::SimuladorSefazOpcoes{pki + "/ca.crt", pki + "/ca.key", Schemas()});
    cte::TConfiguracoesCTe& c = janela_->ZefoCTe1().Configuracoes();
    c.Geral().SetSSLLib(dfe::libOpenSSL);
    c.Geral().SetSSLCryptLib(dfe::cryOpenSSL);
    c.Geral().SetSSLHttpLib(dfe::httpOpenSSL);
    c.Geral().SetSSLXmlSignLib(dfe::xsLibXml2);
    c.Certificados().SetArquivoPFX(pki + "/ee_san_nopass.pfx");
    c.Certificados().SetSenha("");
    c.WebServices().SetUF("SP");
    c.WebServices().Ambiente = fiscal::taHomologacao;
    c.WebServices().Visualizar = false;
    c.Arquivos().SetPathSchemas(Schemas());
    c.Arquivos().SetIniServicos(sim_->GravarIniServicos());
    c.Arquivos().SetPathSalvar((scratch_.Path() / "salvos").string());
    janela_->ZefoCTeDACTeRL1().SetPathPDF((scratch_.Path() / "pdf").string());
    fs::create_directories(scratch_.Path() / "pdf");
  }

  static std::string Schemas() { return std::string(TRELM_SHARED_DIR) + "/schemas/PL_CTe_300a"; }

  // A road CT-e authorised through the window's component; its processed file's path.
  std::string Autorizado(int nCT) {
    cte::TZefoCTe& cte = janela_->ZefoCTe1();
    cte.Conhecimentos().Clear();
    cte::Conhecimento& c = cte.Conhecimentos().Add();
    fiscal::test::PreencherCTeRodo(c.CTe());
    c.CTe().ide().tpAmb = fiscal::taHomologacao;
    c.CTe().ide().nCT = nCT;
    c.CTe().ide().cUF = 35;
    EXPECT_TRUE(cte.Enviar("1", false));
    chave_ = c.NumID();
    cnpj_ = c.CTe().emit().CNPJ;
    const std::string proc = c.CalcularNomeArquivoCompleto();
    cte.Conhecimentos().Clear();
    sink_->Jobs.clear();
    return proc;
  }

  void TodosAtendidos() {
    for (const auto& r : sim_->Registro())
      EXPECT_EQ(r["resultado"].text, "atendido") << r["servico"].text << " " << r["detalhe"].text;
  }

  std::unique_ptr<testsupport::SimuladorSefaz> sim_;
  std::string chave_;
  std::string cnpj_;
};

TEST_F(AcoesComSimulador, StatusServicoMostraAResposta) {
  C<QPlainTextEdit>("MemoDados")->setPlainText(QStringLiteral("anterior"));
  Clicar("btnStatusServ");
  EXPECT_TRUE(Mostrados().empty());
  const auto linhas = LinhasDoMemo("MemoDados");
  ASSERT_EQ(linhas.size(), 12u) << Memo("MemoDados");
  EXPECT_EQ(linhas[1], "");
  EXPECT_EQ(linhas[2], "Status Serviço");
  EXPECT_EQ(linhas[3], "tpAmb: 2");
  EXPECT_EQ(linhas[5], "cStat: 107");
  EXPECT_EQ(linhas[7], "cUF: 35");
  EXPECT_EQ(C<QTabWidget>("PageControl2")->currentIndex(), 5);
  const std::string resposta = Memo("MemoResp");
  EXPECT_TRUE(Contem(resposta, "<cStat>107</cStat>")) << resposta;
  EXPECT_EQ(Memo("memoRespWS"), resposta);
  EXPECT_EQ(testsupport::ReadFile(ArquivoDoPrograma("temp.xml")), resposta + "\n");
  EXPECT_EQ(C<QTextBrowser>("WBResposta")->toPlainText().toStdString(), resposta + "\n");

  // A failure of the server: its reason once, the answer pages as they were.
  sim_->Controlar("/falhas", R"({"tipo": "http500"})");
  Clicar("btnStatusServ");
  const auto mostrados = Mostrados();
  ASSERT_EQ(mostrados.size(), 1u);
  EXPECT_EQ(mostrados[0].kind, "error");
  EXPECT_EQ(Memo("MemoResp"), resposta);
  EXPECT_EQ(LinhasDoMemo("MemoDados").size(), 12u);
}

TEST_F(AcoesComSimulador, ConsultasCancelamentoEInutilizacao) {
  const std::string proc = Autorizado(7);
  ASSERT_TRUE(fs::exists(proc));

  // "Consultar XML": the protocol in a box, the document's answer in "Dados".
  C<QPlainTextEdit>("MemoDados")->setPlainText(QStringLiteral("anterior"));
  dialogos_->FileAnswers = {proc};
  Clicar("btnConsultar");
  auto mostrados = Mostrados();
  ASSERT_EQ(mostrados.size(), 2u);  // the dialog and the protocol
  EXPECT_EQ(mostrados[1].kind, "information");
  EXPECT_EQ(mostrados[1].text.size(), 15u) << mostrados[1].text;
  EXPECT_TRUE(Contem(Memo("MemoResp"), "<cStat>100</cStat>"));
  // Without events there is no document-and-events text: "Dados" is emptied.
  EXPECT_EQ(Memo("MemoDados"), "");

  // "Consultar p/ Chave": the whole SOAP answer in "Retorno Completo WS".
  dialogos_->InputAnswers = {chave_};
  Clicar("btnConsultarChave");
  EXPECT_EQ(Mostrados(), (std::vector<Entrada>{{"input", "Chave do CT-e:"}}));
  EXPECT_TRUE(Contem(Memo("MemoResp"), "<cStat>100</cStat>"));
  EXPECT_TRUE(Contem(Memo("memoRespWS"), "Envelope"));
  // An invalid key: one error box.
  dialogos_->InputAnswers = {std::string("123")};
  Clicar("btnConsultarChave");
  mostrados = Mostrados();
  ASSERT_EQ(mostrados.size(), 2u);
  EXPECT_EQ(mostrados[1].kind, "error");

  // "Canc. por Evento": status and protocol in two boxes.
  Escrever("EdtCNPJ", cnpj_);
  dialogos_->FileAnswers = {proc};
  dialogos_->InputAnswers = {std::string("  Erro na digitação do valor do frete  ")};
  Clicar("btnCancCTe");
  mostrados = Mostrados();
  ASSERT_EQ(mostrados.size(), 4u);
  EXPECT_EQ(mostrados[0], (Entrada{"open", "Selecione o CTe a ser Cancelado"}));
  EXPECT_EQ(mostrados[2], (Entrada{"information", "135"}));
  EXPECT_EQ(mostrados[3].text.size(), 15u);
  EXPECT_TRUE(Contem(Memo("MemoResp"), "<cStat>135</cStat>"));
  const cte::TInfEventoCollectionItem& evento = janela_->ZefoCTe1().EventoCTe().Evento.Items(0);
  EXPECT_EQ(evento.InfEvento.detEvento().xJust, "Erro na digitação do valor do frete");
  const std::string procEvento = evento.RetInfEvento.NomeArquivo;
  ASSERT_TRUE(fs::exists(procEvento)) << procEvento;

  // "Consultar XML" again: cancelled.
  dialogos_->FileAnswers = {proc};
  Clicar("btnConsultar");
  Mostrados();
  EXPECT_TRUE(Contem(Memo("MemoResp"), "<cStat>101</cStat>"));
  EXPECT_EQ(Memo("MemoDados"), janela_->ZefoCTe1().WebServices().Consulta().RetCTeDFe);

  // "Inutilizar Numeração": six boxes, the answer shown.
  dialogos_->InputAnswers = {
      std::string("26"), std::string("57"), std::string("1"),
      std::string("10"), std::string("20"), std::string("Numeração pulada por falha do sistema")};
  Clicar("btnInutilizar");
  mostrados = Mostrados();
  ASSERT_EQ(mostrados.size(), 6u);
  EXPECT_EQ(mostrados[0], (Entrada{"input", "Ano"}));
  EXPECT_EQ(mostrados[5], (Entrada{"input", "Justificativa"}));
  EXPECT_TRUE(Contem(Memo("MemoResp"), "<cStat>102</cStat>")) << Memo("MemoResp");
  const std::string procInut = janela_->ZefoCTe1().WebServices().Inutilizacao().NomeArquivo;
  ASSERT_TRUE(fs::exists(procInut)) << procInut;

  // Printing the event and the inutilização: one job each.
  dialogos_->FileAnswers = {proc, procEvento};
  Clicar("btnImprimirEvento");
  EXPECT_EQ(Mostrados().size(), 2u);
  dialogos_->FileAnswers = {procInut};
  Clicar("btnImprimirInut");
  EXPECT_EQ(Mostrados(), (std::vector<Entrada>{{"open", "Selecione o ProcInutCTe"}}));
  ASSERT_EQ(sink_->Jobs.size(), 2u);
  // A file holding no voiding (a CT-e) prints nothing, the former voiding least of all.
  dialogos_->FileAnswers = {proc};
  Clicar("btnImprimirInut");
  mostrados = Mostrados();
  ASSERT_EQ(mostrados.size(), 2u);
  EXPECT_EQ(mostrados[1].kind, "error");
  EXPECT_TRUE(Contem(mostrados[1].text, "Nenhuma inutilização encontrada")) << mostrados[1].text;
  ASSERT_EQ(sink_->Jobs.size(), 2u);
  // The CT-e dialog cancelled: the event is still asked for and printed without a document.
  dialogos_->FileAnswers = {std::nullopt, procEvento};
  Clicar("btnImprimirEvento");
  EXPECT_EQ(Mostrados(),
            (std::vector<Entrada>{{"open", "Selecione o CTe"}, {"open", "Selecione o Evento"}}));
  EXPECT_EQ(janela_->ZefoCTe1().Conhecimentos().Count(), 0);
  ASSERT_EQ(sink_->Jobs.size(), 3u);

  // A refused inutilização: its message once.
  dialogos_->InputAnswers = {std::string("26"), std::string("57"), std::string("1"),
                             std::string("x"),  std::string("20"), std::string("Justificativa")};
  Clicar("btnInutilizar");
  mostrados = Mostrados();
  ASSERT_EQ(mostrados.size(), 7u);
  EXPECT_EQ(mostrados[6].kind, "error");
  TodosAtendidos();
}

// "Inutilizar Numeração" with a box answered by something that is no number: the error names
// the box, where it was a bare conversion error; a range the layout cannot hold is refused by
// the component. Nothing goes to the authority.
TEST_F(AcoesComSimulador, InutilizarNomeiaOCampoQueNaoEhNumero) {
  Escrever("EdtCNPJ", "11222333000181");
  const struct {
    std::vector<std::string> respostas;  // year, model, series, first, last
    std::string erro;
  } casos[] = {
      {{"abc", "57", "1", "10", "20"}, "O campo Ano deve ser um número inteiro: \"abc\""},
      {{"26", "", "1", "10", "20"}, "O campo Modelo deve ser um número inteiro: \"\""},
      {{"26", "57", "1a", "10", "20"}, "O campo Serie deve ser um número inteiro: \"1a\""},
      {{"26", "57", "1", "dez", "20"},
       "O campo Número Inicial deve ser um número inteiro: \"dez\""},
      {{"26", "57", "1", "10", "2,5"}, "O campo Número Final deve ser um número inteiro: \"2,5\""},
      // Hexadecimal forms are no number typed by an operator: "$A" voided number 10.
      {{"26", "57", "1", "$A", "20"}, "O campo Número Inicial deve ser um número inteiro: \"$A\""},
      {{"26", "57", "1", "10", "0x14"},
       "O campo Número Final deve ser um número inteiro: \"0x14\""},
      {{"26", "57", "$1", "10", "20"}, "O campo Serie deve ser um número inteiro: \"$1\""},
      {{"26", "57", "1", "10", "-"}, "O campo Número Final deve ser um número inteiro: \"-\""},
      {{"26", "57", "1", "10", "99999999999"},
       "O campo Número Final está fora do intervalo aceito: \"99999999999\""},
      {{"26", "57", "1", "20", "10"}, "O numero final não pode ser menor que o inicial"},
      {{"2026", "57", "1000", "10", "20"}, "Série Inválida: 1000"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.erro);
    dialogos_->InputAnswers.clear();
    for (const std::string& r : c.respostas) dialogos_->InputAnswers.push_back(r);
    dialogos_->InputAnswers.push_back(std::string("Numeração pulada por falha do sistema"));
    Clicar("btnInutilizar");
    const auto mostrados = Mostrados();
    ASSERT_EQ(mostrados.size(), 7u);
    EXPECT_EQ(mostrados[6].kind, "error");
    EXPECT_TRUE(Contem(mostrados[6].text, c.erro)) << mostrados[6].text;
  }
  EXPECT_TRUE(sim_->Registro().empty());
}

TEST_F(AcoesComSimulador, ImprimirDACTeRegistraOsPassos) {
  const std::string proc = Autorizado(8);
  for (int vez = 0; vez < 2; ++vez) {
    dialogos_->FileAnswers = {proc};
    Clicar("btnImprimir");
  }
  EXPECT_EQ(dialogos_->LastFileOptions.InitialDir, fs::path(proc).parent_path().string());
  const auto linhas =
      testsupport::Lines(testsupport::ReadFile(ArquivoDoPrograma("ImpressaoCTe.log")));
  ASSERT_EQ(linhas.size(), 6u);
  const char* passos[] = {"Limpando informações anteriores",
                          "Carregando XML",
                          "Validando Regras de Negócios",
                          "Regras: ",
                          "Imprimindo XML",
                          "Final da rotina de impressão"};
  for (size_t i = 0; i < 6; ++i) {
    ASSERT_GT(linhas[i].size(), 23u);
    EXPECT_EQ(linhas[i].substr(10, 3), " - ") << linhas[i];
    EXPECT_EQ(linhas[i].substr(21, 2), ": ") << linhas[i];
    EXPECT_EQ(linhas[i].substr(23), passos[i]);
  }
  ASSERT_EQ(sink_->Jobs.size(), 2u);

  // As PDF: the protocol in the text, the key in the bar code.
  dialogos_->FileAnswers = {proc};
  Clicar("Button1");
  EXPECT_EQ(testsupport::Lines(testsupport::ReadFile(ArquivoDoPrograma("ImpressaoPDF.log"))).size(),
            4u);
  const std::string pdf = (scratch_.Path() / ("pdf/" + chave_ + "-cte.pdf")).string();
  ASSERT_TRUE(fs::exists(pdf));
  const std::string texto =
      testsupport::RunCommand("pdftotext -layout " + testsupport::Quote(pdf) + " -",
                              testsupport::Stderr::Discard)
          .output;
  EXPECT_TRUE(Contem(texto, "PROTOCOLO DE AUTORIZAÇÃO DE USO")) << texto;

  // An unreadable file: the log ends after "Carregando XML".
  dialogos_->FileAnswers = {(scratch_.Path() / "nao-existe-cte.xml").string()};
  Clicar("btnImprimir");
  EXPECT_EQ(testsupport::Lines(testsupport::ReadFile(ArquivoDoPrograma("ImpressaoCTe.log"))).size(),
            2u);
}

TEST_F(AcoesComSimulador, ConsultaCadastroPorCPFOuCNPJ) {
  sim_->Controlar("/estado", R"({"cadastros": {"12345678909": {"IE": "111111111111",
      "CPF": "12345678909", "UF": "SP", "cSit": "1", "xNome": "FULANO DE TAL"}}})");
  const std::vector<Entrada> fulano = {{"information", "Consulta cadastro com uma ocorrência"},
                                       {"information", "FULANO DE TAL"}};
  const struct {
    const char* uf;
    const char* documento;
    std::vector<Entrada> caixas;
  } casos[] = {
      // Dots and dash go; 11 digits travel as CPF and find the entry.
      {"SP", "123.456.789-09", fulano},
      // 14 digits travel as CNPJ; no entry: the reason alone.
      {"SP",
       "11.222.333/0001-81",
       {{"information", "Rejeição: CNPJ da consulta não cadastrado como contribuinte na UF"}}},
      // The state typed in small letters or with blanks is the same state: it went with the
      // state code 0 in the header, or named no service at all.
      {"sp", "123.456.789-09", fulano},
      {" Sp ", "123.456.789-09", fulano},
  };
  for (const auto& c : casos) {
    dialogos_->InputAnswers = {std::string(c.uf), std::string(c.documento)};
    Clicar("btnConsCad");
    std::vector<Entrada> esperado = {{"input", "UF do Documento a ser Consultado:"},
                                     {"input", "Documento(CPF/CNPJ)"}};
    esperado.insert(esperado.end(), c.caixas.begin(), c.caixas.end());
    EXPECT_EQ(Mostrados(), esperado) << c.uf << " " << c.documento;
    EXPECT_TRUE(Contem(Memo("MemoResp"), "<retConsCad")) << Memo("MemoResp");
  }
  const auto registro = sim_->Registro(4);
  ASSERT_EQ(registro.size(), 4u);
  TodosAtendidos();
}

// A document that is no CPF nor CNPJ is refused before the consultation goes: without digits it
// set no identification, and the CNPJ consulted before went out again, its taxpayer shown as
// the one asked for; other numbers made a trip only to be refused.
TEST_F(AcoesComSimulador, ConsultaCadastroRecusaDocumentoQueNaoEhCPFNemCNPJ) {
  sim_->Controlar("/estado", R"({"cadastros": {"11222333000181": {"IE": "111111111111",
      "CNPJ": "11222333000181", "UF": "SP", "cSit": "1", "xNome": "TRANSPORTES DE TAL"}}})");
  dialogos_->InputAnswers = {std::string("SP"), std::string("11.222.333/0001-81")};
  Clicar("btnConsCad");
  ASSERT_EQ(Mostrados().back(), (Entrada{"information", "TRANSPORTES DE TAL"}));
  const std::string resposta = Memo("MemoResp");
  for (const char* documento : {"abc", "", "  ", "1234", "123.456.789-00", "11.222.333/0001-80",
                                "123456789012", "1234567890123456"}) {
    dialogos_->InputAnswers = {std::string("SP"), std::string(documento)};
    Clicar("btnConsCad");
    const auto mostrados = Mostrados();
    ASSERT_EQ(mostrados.size(), 3u) << documento;
    EXPECT_EQ(mostrados[2], (Entrada{"error", std::string("Documento(CPF/CNPJ) inválido: \"") +
                                                  documento + "\""}))
        << documento;
    EXPECT_EQ(Memo("MemoResp"), resposta) << documento;
  }
  EXPECT_EQ(sim_->Registro().size(), 1u);
  TodosAtendidos();
}

// "Consultar Rec.Lote" with a box answered by no receipt number (empty, blanks, letters, too short
// or too long): refused before anything goes to the authority, with the text typed. A receipt of
// the authority, typed between blanks, is asked for and its answer shown.
TEST_F(AcoesComSimulador, ConsultaReciboRecusaOQueNaoEhNumeroDeRecibo) {
  Autorizado(12);
  const std::string nRec = janela_->ZefoCTe1().WebServices().Retorno().Recibo;
  ASSERT_EQ(nRec.size(), 15u) << nRec;
  const size_t pedidos = sim_->Registro().size();
  for (const char* recibo :
       {"", "   ", "abc", "123", "3510000000000123", "35100000000001a", "351 000000000012"}) {
    dialogos_->InputAnswers = {std::string(recibo)};
    Clicar("btnConsultarRecibo");
    EXPECT_EQ(Mostrados(), (std::vector<Entrada>{{"input", "Número do Recibo"},
                                                 {"error", "Número do Recibo inválido: \"" +
                                                               std::string(recibo) + "\""}}))
        << recibo;
  }
  EXPECT_EQ(sim_->Registro().size(), pedidos);

  dialogos_->InputAnswers = {" " + nRec + " "};
  Clicar("btnConsultarRecibo");
  EXPECT_EQ(Mostrados(), (std::vector<Entrada>{{"input", "Número do Recibo"}}));
  EXPECT_TRUE(Contem(Memo("MemoResp"), "<nRec>" + nRec + "</nRec>")) << Memo("MemoResp");
  EXPECT_TRUE(Contem(Memo("MemoResp"), "<cStat>104</cStat>")) << Memo("MemoResp");
  EXPECT_EQ(sim_->Registro().size(), pedidos + 1);
  TodosAtendidos();
}

// "Consultar p/ Chave" with the box left empty or blank, before any key was asked for: the
// invalid key is named, as any other invalid key is, and nothing goes to the authority.
TEST_F(AcoesComSimulador, ConsultaPorChaveVaziaNomeiaAChave) {
  for (const char* chave : {"", "   ", ""}) {
    dialogos_->InputAnswers = {std::string(chave)};
    Clicar("btnConsultarChave");
    EXPECT_EQ(Mostrados(),
              (std::vector<Entrada>{{"input", "Chave do CT-e:"},
                                    {"error", "Chave \"" + std::string(chave) + "\" inválida."}}))
        << "[" << chave << "]";
  }
  EXPECT_EQ(sim_->Registro().size(), 0u);
}

// The CNPJ of the configuration is the event's author: one that is not the issuer's in the
// document's key is refused before the event is signed and sent; typed with its punctuation, the
// issuer's own goes on.
TEST_F(AcoesComSimulador, CancelamentoRecusaCNPJQueNaoEhODoEmitente) {
  const std::string proc = Autorizado(11);
  const std::string justificativa = "Erro na digitação do valor do frete";
  Escrever("EdtCNPJ", "11.444.777/0001-61");
  dialogos_->FileAnswers = {proc};
  dialogos_->InputAnswers = {justificativa};
  Clicar("btnCancCTe");
  auto mostrados = Mostrados();
  ASSERT_EQ(mostrados.size(), 3u);
  EXPECT_EQ(mostrados[2], (Entrada{"error", "O CNPJ 11444777000161 não é o do emitente do CT-e (" +
                                                cnpj_ + ").\rChave: " + chave_}));
  EXPECT_EQ(sim_->Registro().size(), 2u);  // the authorisation's reception and receipt only

  Escrever("EdtCNPJ", cnpj_.substr(0, 2) + "." + cnpj_.substr(2, 3) + "." + cnpj_.substr(5, 3) +
                          "/" + cnpj_.substr(8, 4) + "-" + cnpj_.substr(12, 2));
  dialogos_->FileAnswers = {proc};
  dialogos_->InputAnswers = {justificativa};
  Clicar("btnCancCTe");
  mostrados = Mostrados();
  ASSERT_EQ(mostrados.size(), 4u);
  EXPECT_EQ(mostrados[2], (Entrada{"information", "135"}));
  TodosAtendidos();
}

TEST_F(AcoesComSimulador, ImprimirDACTeMostraAVisualizacaoEImprime) {
  const std::string proc = Autorizado(10);
  const std::string impresso = (scratch_.Path() / "impresso.pdf").string();
  auto qt = std::make_unique<widgets::QtPrintSink>();
  qt->OutputFileName = impresso;
  report::SetPrintSink(std::move(qt));
  sink_ = nullptr;
  janela_->ZefoCTeDACTeRL1().PrintDialog = false;

  QImage figura;
  testsupport::OnModal([&](QWidget& w) {
    EXPECT_EQ(w.objectName().toStdString(), "JanelaVisualizacao");
    w.resize(900, 1000);
    figura = w.grab().toImage();
    if (const char* pasta = std::getenv("TRELM_SHOTS"))
      figura.save(QString::fromUtf8(pasta) + "/visualizacao-dacte.png");
    QTest::mouseClick(w.findChild<QToolButton*>("BtnImprimir"), Qt::LeftButton);
    QTest::mouseClick(w.findChild<QToolButton*>("BtnFechar"), Qt::LeftButton);
  });
  dialogos_->FileAnswers = {proc};
  Clicar("btnImprimir");
  EXPECT_EQ(Mostrados(), (std::vector<Entrada>{{"open", "Selecione o CTe"}}));
  ASSERT_FALSE(figura.isNull());
  // The page is drawn: far from a blank picture.
  int escuros = 0;
  for (int y = 0; y < figura.height(); y += 4)
    for (int x = 0; x < figura.width(); x += 4)
      if (qGray(figura.pixel(x, y)) < 128) ++escuros;
  EXPECT_GT(escuros, 500);
  ASSERT_TRUE(fs::exists(impresso));
  std::string texto = testsupport::RunCommand("pdftotext " + testsupport::Quote(impresso) + " -",
                                              testsupport::Stderr::Discard)
                          .output;
  std::erase_if(texto, [](char c) { return c == ' ' || c == '\n'; });
  EXPECT_TRUE(Contem(texto, chave_)) << texto;
}

// ---- Mail ------------------------------------------------------------------------------------

constexpr char kAnexos[] = R"PY(
import sys, email
from email import policy
msg = email.message_from_binary_file(open(sys.stdin.read().strip(), "rb"), policy=policy.default)
print(msg["Subject"])
for part in msg.iter_attachments():
    print(part.get_filename())
)PY";

TEST_F(AcoesComSimulador, EmailsComAJanelaDeEspera) {
  const std::string proc = Autorizado(9);
  testsupport::ScratchDir caixa;
  auto servidor =
      std::make_unique<testsupport::LocalServer>(testsupport::SmtpServerArgs(caixa.Path()));
  // The "Email" page, applied.
  Escrever("EdtSmtpHost", "127.0.0.1");
  Escrever("EdtSmtpPort", std::to_string(servidor->Port()));
  Escrever("EdtEmailAssunto", "Seu CT-e");
  C<QCheckBox>("ChkBxEmailSSL")->setChecked(false);
  C<QCheckBox>("ChkBxSMTP_TLS")->setChecked(false);
  C<QPlainTextEdit>("MemoEmailMsg")->setPlainText(QStringLiteral("Segue o CT-e."));
  Clicar("BttnSalvarConfiguracoes");
  janela_->ZefoMail1().From = "cte@transportes.example";

  dialogos_->InputAnswers = {std::string("cliente@destino.example")};
  dialogos_->FileAnswers = {proc};
  Clicar("btnEnviarEmail");
  EXPECT_EQ(Mostrados(), (std::vector<Entrada>{{"input", "Email de destino"},
                                               {"open", "Selecione o CTe"},
                                               {"information", "Email enviado com sucesso."}}));
  EXPECT_EQ(aguarde_->windowTitle().toStdString(), "Enviando email...");
  EXPECT_FALSE(aguarde_->isVisible());

  // The event: cancelled first, then mailed as its report's PDF.
  Escrever("EdtCNPJ", cnpj_);
  dialogos_->FileAnswers = {proc};
  dialogos_->InputAnswers = {std::string("Erro na digitação do valor do frete")};
  Clicar("btnCancCTe");
  Mostrados();
  const std::string procEvento =
      janela_->ZefoCTe1().EventoCTe().Evento.Items(0).RetInfEvento.NomeArquivo;
  dialogos_->InputAnswers = {std::string("cliente@destino.example")};
  dialogos_->FileAnswers = {proc, procEvento};
  Clicar("btnEnviarEventoEmail");
  EXPECT_EQ(Mostrados().back(), (Entrada{"information", "Email enviado com sucesso."}));
  servidor->Stop();

  const auto cte = testsupport::Lines(testsupport::RunPython(kAnexos, caixa.File("1.eml")));
  EXPECT_EQ(cte, (std::vector<std::string>{"Seu CT-e", chave_ + "-cte.xml"}));
  const auto evento = testsupport::Lines(testsupport::RunPython(kAnexos, caixa.File("2.eml")));
  ASSERT_EQ(evento.size(), 2u);
  EXPECT_TRUE(Contem(evento[1], "-procEventoCTe.pdf")) << evento[1];

  // A server that refuses: two boxes, the wait form closed.
  testsupport::ScratchDir caixa2;
  testsupport::LocalServer recusa(
      testsupport::SmtpServerArgs(caixa2.Path(), {"--refuse", "MAIL:9"}));
  Escrever("EdtSmtpPort", std::to_string(recusa.Port()));
  Clicar("BttnSalvarConfiguracoes");
  dialogos_->InputAnswers = {std::string("cliente@destino.example")};
  dialogos_->FileAnswers = {proc};
  Clicar("btnEnviarEmail");
  const auto mostrados = Mostrados();
  ASSERT_EQ(mostrados.size(), 4u);
  EXPECT_EQ(mostrados[2].kind, "information");
  EXPECT_EQ(mostrados[2].text.rfind("Erro ao enviar o email.\rMensagem:", 0), 0u)
      << mostrados[2].text;
  EXPECT_EQ(mostrados[3].kind, "error");
  EXPECT_FALSE(aguarde_->isVisible());
}

}  // namespace
