// The whole issuing cycle from the main window against the tax-authority simulator, with the
// window's own back ends: the certificate in the folder store chosen by its serial on the
// "Certificado" page, the settings saved and read at the next start, the form typed in, and
// every action clicked with scripted boxes. Every saved document is judged by the official
// schemas and xmlsec1, every request by the simulator's own checks.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTest>
#include <QTextBrowser>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Aguarde.h"
#include "app/Caminhos.h"
#include "app/DM1.h"
#include "app/Frm_CTe.h"
#include "cte/Conhecimentos.h"
#include "cte/EventoCTe.h"
#include "cte/Inutilizacao.h"
#include "cte/Recepcao.h"
#include "cte/ZefoCTe.h"
#include "dfe/DFeWinCrypt.h"
#include "fiscal/TextUtil.h"
#include "platform/crypto/CertStore.h"
#include "platform/dataset/DataSet.h"
#include "platform/report/Printer.h"
#include "platform/rtl/Clock.h"
#include "platform/rtl/DataRoot.h"
#include "platform/widgets/Controls.h"
#include "platform/widgets/Dialogs.h"
#include "platform/widgets/Keyboard.h"
#include "tests/app/BancoDeTeste.h"
#include "tests/cte/CTeTeste.h"
#include "tests/support/PythonOracle.h"
#include "tests/support/SimuladorSefaz.h"
#include "tests/support/TestSupport.h"

namespace widgets {
void PrintTo(const ScriptedDialogs::Entry& e, std::ostream* os);
}  // namespace widgets

namespace {

namespace fs = std::filesystem;
using testsupport::Quote;
using testsupport::RunCommand;
using widgets::ScriptedDialogs;
using Entrada = ScriptedDialogs::Entry;

struct SemEspera : rtl::ISleeper {
  void Sleep(unsigned) override {}
};

bool Contem(const std::string& texto, const std::string& parte) {
  return texto.find(parte) != std::string::npos;
}

std::string Schemas() {
  return std::string(TRELM_SHARED_DIR) + "/schemas/PL_CTe_300a";
}

// xmllint's and xmlsec1's verdicts on a saved file.
void Valido(const std::string& arquivo, const std::string& schema, const std::string& assinado) {
  const auto v = RunCommand("xmllint --noout --nonet --schema " + Quote(Schemas() + "/" + schema) +
                            " " + Quote(arquivo));
  EXPECT_EQ(v.status, 0) << arquivo << "\n" << v.output;
  const auto a = RunCommand("xmlsec1 --verify --id-attr:Id " + assinado + " --trusted-pem " +
                            Quote(cte::teste::PastaPki() + "/ca.crt") + " " + Quote(arquivo));
  EXPECT_EQ(a.status, 0) << arquivo << "\n" << a.output;
}

// The road CT-e that the operator types, control by control.
const std::vector<std::pair<std::string, std::string>>& Formulario() {
  static const std::vector<std::pair<std::string, std::string>> campos = {
      {"EdtUFEmisCTe", "35"},
      {"EdtMuncEmisCTe", "SAO PAULO"},
      {"EdtCodEmisCTe", "3550308"},
      {"EdtCFOP", "5353"},
      {"EdtNatOp", "PRESTACAO DE SERVICO DE TRANSPORTE"},
      {"CmbBxFormPgto", "Pago"},
      {"EdtSerieCTe", "1"},
      {"EdtNCT", "123"},
      {"CmbBxImprDACTE", "Retrato"},
      {"CmbBxFormEmis", "Normal"},
      {"CmbBxFinalEmis", "CT-e Normal"},
      {"CmbBxModal", "Rodoviário"},
      {"CmbBxTpServ", "Normal"},
      {"EdtUFInicPrest", "35"},
      {"EdtMuncInicPrest", "CAMPINAS"},
      {"EdtCodInicPrest", "3509502"},
      {"EdtUFTermPrest", "33"},
      {"EdtMuncTermPrest", "RIO DE JANEIRO"},
      {"EdtCodTermPrest", "3304557"},
      {"CmbBxTomador", "Remetente"},
      {"CmbBxRemetente", "Com Remetente"},
      {"EdtRemetCpfCnpj", "33000167000101"},
      {"EdtRemetInscEstd", "111222333444"},
      {"EdtRemetRazSoc", "REMETENTE INDUSTRIA LTDA"},
      {"EdtRemetLogr", "AVENIDA PAULISTA"},
      {"EdtRemetNum", "1000"},
      {"EdtRemetBairro", "BELA VISTA"},
      {"EdtRemetMunc", "SAO PAULO"},
      {"EdtRemetCod", "3550308"},
      {"EdtRemetUF", "35"},
      {"EdtRemetCep", "13010100"},
      {"CmbBxDestinatario", "Com Destinatário"},
      {"EdtDestCpfCnpj", "52998224725"},
      {"ChkBxDestIsento", "1"},
      {"EdtDestRazSoc", "MARIA DA CONCEICAO"},
      {"EdtDestLogr", "RUA DA ASSEMBLEIA"},
      {"EdtDestNum", "100"},
      {"EdtDestBairro", "CENTRO"},
      {"EdtDestMunc", "RIO DE JANEIRO"},
      {"EdtDestCod", "3304557"},
      {"EdtDestUF", "33"},
      {"EdtDestCep", "20011000"},
      {"EdtVlrTotalPrestServ", "150,00"},
      {"EdtVlrRecb", "150,00"},
      {"EdtNomeComponente1", "FRETE PESO"},
      {"EdtVlrComponente1", "150,00"},
      {"CmbBxIcmsCST", "00 - Tributação normal do ICMS"},
      {"EdtIcmsVlrBC", "150,00"},
      {"EdtIcmsAliq", "12,00"},
      {"EdtValorIcms", "18,00"},
      {"EdtInfCrgVlrCrg", "5000,00"},
      {"EdtInfCrgProdPred", "ELETRONICOS"},
      {"EdtRNTRC", "12345678"},
      {"EdtDtPrevEntrg", "25/01/2027"},
      {"CmbBxIndicLotacao", "NÃO"},
  };
  return campos;
}

class CicloDaJanela : public testing::Test {
 protected:
  void SetUp() override {
    app::DefinirPastaDoPrograma(scratch_.Path().string() + "/");
    rtl::DefinirPastaDeDados((scratch_.Path() / "dados/").string());
    auto d = std::make_unique<ScriptedDialogs>();
    dialogos_ = d.get();
    dialogosAnteriores_ = widgets::SetDialogs(std::move(d));
    tecladoAnterior_ = widgets::SetKeyboard(std::make_unique<widgets::FixedKeyboard>(false));
    auto s = std::make_unique<report::TRecordingSink>();
    sink_ = s.get();
    sinkAnterior_ = report::SetPrintSink(std::move(s));
    sonoAnterior_ = rtl::SetSleeper(std::make_unique<SemEspera>());
    aguarde_ = std::make_unique<app::TFrmAguarde>();
    app::FrmAguarde = aguarde_.get();
    TRELM_REQUIRE_SHARED(Schemas(), "shared schemas");
    pki_ = cte::teste::PastaPki();
    sim_ = std::make_unique<testsupport::SimuladorSefaz>(
        testsupport::SimuladorSefazOpcoes{pki_ + "/ca.crt", pki_ + "/ca.key", Schemas()});
    // The company certificate in the current user's "My" folder store.
    std::unique_ptr<crypto::TCertStore> memoria;
    auto contexto = dfe::PFXDataToCertContextWinApi(testsupport::ReadFile(pki_ + "/ee_cn_aes.pfx"),
                                                    "senha123", memoria);
    auto store = crypto::TCertStore::AbrirSistema(crypto::TLocalStore::UsuarioAtual, "My", false);
    ASSERT_TRUE(store && store->Adicionar(contexto));
    serie_ = dfe::GetSerialNumber(*contexto);
  }
  void TearDown() override {
    janela_.reset();
    app::FrmAguarde = nullptr;
    aguarde_.reset();
    rtl::SetSleeper(std::move(sonoAnterior_));
    report::SetPrintSink(std::move(sinkAnterior_));
    widgets::SetKeyboard(std::move(tecladoAnterior_));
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
  // Types into an edit, picks a combo's item, ticks a box.
  void Por(const std::string& nome, const std::string& texto) {
    const char* n = nome.c_str();
    if (auto* c = janela_->Controle<QComboBox>(n)) {
      widgets::SetComboText(c, texto);
      EXPECT_EQ(widgets::ComboText(c), texto) << nome;
    } else if (auto* e = janela_->Controle<QLineEdit>(n)) {
      e->clear();
      // Dates are typed as digits: the edit puts the slashes in.
      std::string digitado = texto;
      if (texto.size() == 10 && texto[2] == '/' && texto[5] == '/')
        digitado = texto.substr(0, 2) + texto.substr(3, 2) + texto.substr(6);
      QTest::keyClicks(e, QString::fromStdString(digitado));
      EXPECT_EQ(e->text().toStdString(), texto) << nome;
    } else if (auto* m = janela_->Controle<QPlainTextEdit>(n)) {
      m->setPlainText(QString::fromStdString(texto));
    } else if (auto* b = janela_->Controle<QAbstractButton>(n)) {
      b->setChecked(texto == "1");
    } else if (auto* g = janela_->Controle<widgets::TRadioGroup>(n)) {
      g->SetItemIndex(std::stoi(texto));
    } else {
      ADD_FAILURE() << "no control " << nome;
    }
  }
  // The settings typed and saved, read by a new window at its start; on its component only
  // what the page has no key for: the simulator's addresses and the schema folder.
  void Configurar(int portaSmtp) {
    janela_ = std::make_unique<app::TFrm_TrelmCTe>();
    const std::vector<std::pair<std::string, std::string>> configuracao = {
        {"EdtNumSerie", serie_},
        {"RdGrpTipoAmb", "1"},
        {"CmbBxWebServiceUF", "SP"},
        {"ChkBxVisualizar", "0"},
        {"ChkBxSalvar", "1"},
        {"EdtPathLogs", (scratch_.Path() / "docs").string()},
        {"EdtCNPJ", "11.222.333/0001-81"},
        {"EdtInscEstd", "123.456.789.110"},
        {"EdtRazSoc", "TRANSPORTADORA TESTE LTDA"},
        {"EdtNomeFant", "TRANSTESTE"},
        {"EdtLogr", "RUA DAS TRANSPORTADORAS"},
        {"EdtNum", "77"},
        {"EdtBairro", "DISTRITO INDUSTRIAL"},
        {"EdtMunc", "SAO PAULO"},
        {"EdtCod", "3550308"},
        {"EdtUF", "35"},
        {"EdtCEP", "13050000"},
        {"EdtTel", "1130304040"},
        {"EdtSmtpHost", "127.0.0.1"},
        {"EdtSmtpPort", std::to_string(portaSmtp)},
        {"EdtEmailAssunto", "CT-e da Transportadora"},
        {"ChkBxEmailSSL", "0"},
        {"ChkBxSMTP_TLS", "0"},
        {"MemoEmailMsg", "Segue o documento."},
    };
    for (const auto& [nome, texto] : configuracao) Por(nome, texto);
    Clicar("BttnSalvarConfiguracoes");
    ASSERT_TRUE(Mostrados().empty());
    janela_ = std::make_unique<app::TFrm_TrelmCTe>();
    ASSERT_EQ(C<QLineEdit>("EdtNumSerie")->text().toStdString(), serie_);
    cte::TZefoCTe& cte = janela_->ZefoCTe1();
    cte.Configuracoes().Arquivos().SetIniServicos(sim_->GravarIniServicos());
    cte.Configuracoes().Arquivos().SetPathSchemas(Schemas());
    janela_->ZefoMail1().From = "cte@transportadora.example";
  }

  static void Linha(db::TDataSet& t, const std::vector<std::pair<const char*, std::string>>& v) {
    t.Append();
    for (const auto& [campo, texto] : v) t.FieldByName(campo).SetText(texto);
    t.Post();
  }

  void PreencherFormulario() {
    for (const auto& [nome, texto] : Formulario()) Por(nome, texto);
    app::TDM1& dm = janela_->DM();
    Linha(dm.TbInfCargaCTe(),
          {{"CodUnidMed", "01-KG"}, {"TipoMedida", "PESO BRUTO"}, {"Qtde", "1500,5"}});
    Linha(dm.TbInfNFe(), {{"Chave", "35180433000167000101550010000045671102030401"},
                          {"PIN", ""},
                          {"dPrev", "22/01/2027"}});
  }

  void Clicar(const char* botao) { QTest::mouseClick(C<QPushButton>(botao), Qt::LeftButton); }
  std::string Memo(const char* nome) {
    return C<QPlainTextEdit>(nome)->toPlainText().toStdString();
  }
  // The processed CT-e saved under the scratch folder ("" when there is none).
  std::string Processado() {
    std::string proc;
    for (const auto& e : fs::recursive_directory_iterator(scratch_.Path()))
      if (e.path().filename().string().ends_with("-cte.xml")) proc = e.path().string();
    return proc;
  }
  size_t LinhasDados() { return testsupport::Lines(Memo("MemoDados") + "\n").size(); }
  // The form filled and sent as CT-e 123 of series 1, authorised: its processed file and key.
  void TransmitirUm(std::string& proc, std::string& chave) {
    Configurar(25);
    PreencherFormulario();
    dialogos_->InputAnswers = {std::string("123"), std::string("1")};
    Clicar("BttnTransmitirAtual");
    ASSERT_EQ(Mostrados().size(), 2u);
    proc = Processado();
    ASSERT_FALSE(proc.empty());
    chave = fs::path(proc).filename().string().substr(0, 44);
  }
  std::vector<Entrada> Mostrados() {
    std::vector<Entrada> r = std::move(dialogos_->Shown);
    dialogos_->Shown.clear();
    return r;
  }

  testsupport::ScratchDir scratch_;
  ScriptedDialogs* dialogos_ = nullptr;
  report::TRecordingSink* sink_ = nullptr;
  std::unique_ptr<widgets::IDialogs> dialogosAnteriores_;
  std::unique_ptr<widgets::IKeyboard> tecladoAnterior_;
  std::unique_ptr<report::IPrintSink> sinkAnterior_;
  std::unique_ptr<rtl::ISleeper> sonoAnterior_;
  std::unique_ptr<app::TFrmAguarde> aguarde_;
  formulario::BancoDeTeste banco_;  // app::DM1, going after the windows
  std::unique_ptr<app::TFrm_TrelmCTe> janela_;
  std::unique_ptr<testsupport::SimuladorSefaz> sim_;
  std::string pki_;
  std::string serie_;
};

constexpr char kMensagem[] = R"PY(
import sys, email
from email import policy
msg = email.message_from_binary_file(open(sys.stdin.read().strip(), "rb"), policy=policy.default)
print(msg["Subject"])
for part in msg.iter_attachments():
    print(part.get_filename())
)PY";

TEST_F(CicloDaJanela, DoStatusAoEmail) {
  testsupport::ScratchDir caixa;
  testsupport::LocalServer smtp(testsupport::SmtpServerArgs(caixa.Path()));
  const fs::path docs = scratch_.Path() / "docs";

  Configurar(smtp.Port());
  cte::TZefoCTe& cte = janela_->ZefoCTe1();

  // "Status Serviço".
  Clicar("btnStatusServ");
  EXPECT_TRUE(Mostrados().empty());
  EXPECT_TRUE(Contem(Memo("MemoDados"), "cStat: 107")) << Memo("MemoDados");
  const size_t antes = LinhasDados();

  // The form typed in, its grids filled.
  PreencherFormulario();

  // "Transmitir Atual": received, still processing once, processed; printed with its preview.
  sim_->Controlar("/falhas", R"({"tipo": "processando", "n": 1})");
  dialogos_->InputAnswers = {std::string("123"), std::string("1")};
  Clicar("BttnTransmitirAtual");
  ASSERT_EQ(Mostrados(), (std::vector<Entrada>{{"input", "Numero do Conhecimento"},
                                               {"input", "Numero do Lote"}}));
  EXPECT_EQ(C<QTabWidget>("PageControl2")->currentIndex(), 5);
  EXPECT_EQ(LinhasDados(), antes + 10);
  EXPECT_TRUE(Contem(Memo("MemoDados"), "\nEnvio CTe\ntpAmb: 2\n")) << Memo("MemoDados");
  EXPECT_EQ(cte.Conhecimentos().Count(), 0);
  std::vector<int> estados;
  for (const auto& r : sim_->Registro()) estados.push_back(static_cast<int>(r["cStat"].number));
  EXPECT_EQ(estados, (std::vector<int>{107, 103, 105, 104}));
  // For a person to look at: the window on the "Dados" page, as the screen shows it.
  if (const char* pasta = std::getenv("TRELM_SHOTS")) {
    janela_->show();
    janela_->raise();
    QTest::qWait(500);
    QPixmap tela = janela_->screen()->grabWindow(0);
    if (tela.isNull() || QGuiApplication::platformName() == QLatin1String("offscreen"))
      tela = janela_->grab();
    tela.save(QString::fromUtf8(pasta) + "/janela-dados.png");
  }
  ASSERT_EQ(sink_->Jobs.size(), 1u);
  EXPECT_EQ(sink_->Jobs[0].JobKind, report::TPrintJob::Kind::Preview);
  const std::string proc = Processado();
  ASSERT_FALSE(proc.empty());
  Valido(proc, "procCTe_v3.00.xsd", "infCte");
  const std::string chave = fs::path(proc).filename().string().substr(0, 44);

  // "Consultar p/ Chave": authorised.
  dialogos_->InputAnswers = {chave};
  Clicar("btnConsultarChave");
  Mostrados();
  EXPECT_TRUE(Contem(Memo("MemoResp"), "<cStat>100</cStat>")) << Memo("MemoResp");

  // "Imprimir DACTe PDF": the protocol in its text, the key in its bar code.
  dialogos_->FileAnswers = {proc};
  Clicar("Button1");
  Mostrados();
  const std::string pdf = (docs / (chave + "-cte.pdf")).string();
  ASSERT_TRUE(fs::exists(pdf)) << pdf;
  const std::string texto =
      RunCommand("pdftotext -layout " + Quote(pdf) + " -", testsupport::Stderr::Discard).output;
  EXPECT_TRUE(Contem(texto, "PROTOCOLO DE AUTORIZAÇÃO DE USO")) << texto;
  const std::string png = (scratch_.Path() / "dacte").string();
  EXPECT_TRUE(Contem(
      RunCommand("pdftoppm -png -r 200 -f 1 -l 1 -singlefile " + Quote(pdf) + " " + Quote(png) +
                     " && zbarimg --raw -q -Sdisable -Scode128.enable " + Quote(png + ".png"),
                 testsupport::Stderr::Discard)
          .output,
      chave));

  // "Canc. por Evento": 135 and the protocol in two boxes.
  dialogos_->FileAnswers = {proc};
  dialogos_->InputAnswers = {std::string("Erro na digitacao do valor do frete")};
  Clicar("btnCancCTe");
  auto mostrados = Mostrados();
  ASSERT_EQ(mostrados.size(), 4u);
  EXPECT_EQ(mostrados[2], (Entrada{"information", "135"}));
  const std::string procEvento = cte.EventoCTe().Evento.Items(0).RetInfEvento.NomeArquivo;
  EXPECT_EQ(mostrados[3].text, cte.EventoCTe().Evento.Items(0).RetInfEvento.nProt);
  Valido(procEvento, "procEventoCTe_v3.00.xsd", "infEvento");

  // "Consultar XML": cancelled.
  dialogos_->FileAnswers = {proc};
  Clicar("btnConsultar");
  Mostrados();
  EXPECT_TRUE(Contem(Memo("MemoResp"), "<cStat>101</cStat>")) << Memo("MemoResp");

  // "Inutilizar Numeração".
  dialogos_->InputAnswers = {
      std::string("26"),  std::string("57"),  std::string("1"),
      std::string("200"), std::string("210"), std::string("Numeracao pulada por falha do sistema")};
  Clicar("btnInutilizar");
  EXPECT_EQ(Mostrados().size(), 6u);
  EXPECT_TRUE(Contem(Memo("MemoResp"), "<cStat>102</cStat>")) << Memo("MemoResp");
  const std::string procInut = cte.WebServices().Inutilizacao().NomeArquivo;
  Valido(procInut, "procInutCTe_v3.00.xsd", "infInut");

  // "Imprimir Evento" and "Imprimir Inutilização": one job each.
  sink_->Jobs.clear();
  dialogos_->FileAnswers = {proc, procEvento};
  Clicar("btnImprimirEvento");
  dialogos_->FileAnswers = {procInut};
  Clicar("btnImprimirInut");
  EXPECT_EQ(Mostrados().size(), 3u);
  EXPECT_EQ(sink_->Jobs.size(), 2u);

  // "Enviar CTe Email" and "Enviar Evento Email".
  for (const char* botao : {"btnEnviarEmail", "btnEnviarEventoEmail"}) {
    dialogos_->InputAnswers = {std::string("cliente@destino.example")};
    dialogos_->FileAnswers = {proc, procEvento};
    Clicar(botao);
    EXPECT_EQ(Mostrados().back(), (Entrada{"information", "Email enviado com sucesso."})) << botao;
    EXPECT_FALSE(aguarde_->isVisible());
  }
  smtp.Stop();
  EXPECT_EQ(testsupport::Lines(testsupport::RunPython(kMensagem, caixa.File("1.eml"))),
            (std::vector<std::string>{"CT-e da Transportadora", chave + "-cte.xml"}));
  const auto evento = testsupport::Lines(testsupport::RunPython(kMensagem, caixa.File("2.eml")));
  ASSERT_EQ(evento.size(), 2u);
  EXPECT_TRUE(evento[1].ends_with("-procEventoCTe.pdf")) << evento[1];

  // "Salvar XML" twice: the same document in both files and in "UltmCTe.xml".
  const std::string salvo1 = (scratch_.Path() / "um.xml").string();
  const std::string salvo2 = (scratch_.Path() / "dois.xml").string();
  for (const std::string& arquivo : {salvo1, salvo2}) {
    dialogos_->FileAnswers = {arquivo};
    Clicar("BttnSalvarXML");
    EXPECT_EQ(Mostrados(), (std::vector<Entrada>{{"save", "Salvar o XML"}}));
  }
  const std::string ultimo = testsupport::ReadFile(scratch_.Path() / "dados/UltmCTe.xml");
  EXPECT_TRUE(Contem(ultimo, "<infCte"));
  EXPECT_EQ(testsupport::ReadFile(salvo2), ultimo);

  // "Importar XML" of the processed file: the form shows its number and issuer again.
  Por("EdtNCT", "");
  dialogos_->FileAnswers = {proc};
  Clicar("BttnImportarXML");
  EXPECT_EQ(Mostrados(), (std::vector<Entrada>{{"open", "Selecione o CTe"}}));
  EXPECT_EQ(C<QLineEdit>("EdtNCT")->text().toStdString(), "123");
  EXPECT_TRUE(cte.Conhecimentos().Items(0).Confirmado());

  for (const auto& r : sim_->Registro())
    EXPECT_EQ(r["resultado"].text, "atendido") << r["servico"].text << " " << r["detalhe"].text;
}

// The transmission's failures: each ends the action with one message, sends nothing more and
// leaves the answer pages as they were.
TEST_F(CicloDaJanela, FalhasDaTransmissao) {
  Configurar(25);
  PreencherFormulario();
  cte::TZefoCTe& cte = janela_->ZefoCTe1();
  Clicar("btnStatusServ");
  const std::string resposta = Memo("MemoResp");
  const std::string dados = Memo("MemoDados");
  const size_t pedidos = sim_->Registro().size();

  using Passo = std::function<void()>;
  const struct {
    const char* caso;
    Passo preparar;
    std::vector<std::optional<std::string>> respostas;
    std::vector<Entrada> esperado;  // after the input boxes shown
    size_t pedidosNovos;
    Passo desfazer;
  } casos[] = {
      {"RNTRC empty",
       [&] { Por("EdtRNTRC", ""); },
       {},
       {{"information", "Aba Rodoviário não preenchida (Geral) completamente."}},
       0,
       [&] { Por("EdtRNTRC", "12345678"); }},
      {"delivery date empty",
       [&] { Por("EdtDtPrevEntrg", ""); },
       {},
       {{"information", "Aba Rodoviário não preenchida (Geral) completamente."}},
       0,
       [&] { Por("EdtDtPrevEntrg", "25/01/2027"); }},
      {"no document rows",
       [&] { janela_->DM().EsvaziarTabela(janela_->DM().TbInfNFe()); },
       {},
       {{"information", "Aba CT-Normal --> Aba --> Inf. Documentos não preenchida."}},
       0,
       [&] { Linha(janela_->DM().TbInfOutros(), {}); }},
      {"number cancelled", [] {}, {std::nullopt}, {{"input", "Numero do Conhecimento"}}, 0, [] {}},
      {"batch cancelled",
       [] {},
       {std::string("123"), std::nullopt},
       {{"input", "Numero do Conhecimento"}, {"input", "Numero do Lote"}},
       0,
       [] {}},
      {"model 5",
       [&] { Por("EdtModeloCTe", "5"); },
       {std::string("123"), std::string("1")},
       {{"input", "Numero do Conhecimento"},
        {"input", "Numero do Lote"},
        {"information", "Modelo do CT-e não informado corretamente."}},
       0,
       [&] { Por("EdtModeloCTe", "57"); }},
  };
  for (const auto& c : casos) {
    // A document left by an earlier action stays unless the boxes were answered.
    cte.Conhecimentos().Clear();
    cte.Conhecimentos().Add();
    c.preparar();
    dialogos_->InputAnswers.assign(c.respostas.begin(), c.respostas.end());
    Mostrados();
    Clicar("BttnTransmitirAtual");
    EXPECT_EQ(Mostrados(), c.esperado) << c.caso;
    EXPECT_EQ(sim_->Registro().size(), pedidos) << c.caso;
    EXPECT_EQ(Memo("MemoResp"), resposta) << c.caso;
    EXPECT_EQ(Memo("MemoDados"), dados) << c.caso;
    if (c.respostas.size() < 2 || !c.respostas.back()) {
      EXPECT_EQ(cte.Conhecimentos().Count(), 1) << c.caso;
    }
    c.desfazer();
  }

  // Answers of the authority that are no success: the reason once, in an error box.
  const struct {
    const char* caso;
    const char* falha;
    const char* motivo;
  } recusas[] = {
      {"rejection 108",
       R"({"tipo": "cStat", "cStat": 108, "xMotivo": "Servico Paralisado Momentaneamente", "servico": "CteRecepcao"})",
       "Servico Paralisado Momentaneamente"},
      {"HTTP 500", R"({"tipo": "http500", "servico": "CteRecepcao"})", "500"},
  };
  for (const auto& r : recusas) {
    sim_->Controlar("/falhas", r.falha);
    dialogos_->InputAnswers = {std::string("123"), std::string("1")};
    Clicar("BttnTransmitirAtual");
    const auto mostrados = Mostrados();
    ASSERT_EQ(mostrados.size(), 3u) << r.caso;
    EXPECT_EQ(mostrados[2].kind, "error") << r.caso;
    EXPECT_TRUE(Contem(mostrados[2].text, r.motivo)) << r.caso << ": " << mostrados[2].text;
    EXPECT_EQ(Memo("MemoResp"), resposta) << r.caso;
    EXPECT_EQ(Memo("MemoDados"), dados) << r.caso;
  }
}

// The batch number goes as typed, up to the 15 digits the layout holds: one beyond 32 bits was
// refused as a conversion error and the document not sent; a text that is no number is refused
// saying it is the batch number, before anything is sent.
TEST_F(CicloDaJanela, LoteAlemDe32BitsVaiComoDigitado) {
  Configurar(25);
  PreencherFormulario();
  const size_t pedidos = sim_->Registro().size();
  dialogos_->InputAnswers = {std::string("123"), std::string("abc")};
  Clicar("BttnTransmitirAtual");
  auto mostrados = Mostrados();
  ASSERT_EQ(mostrados.size(), 3u);
  EXPECT_EQ(mostrados[2].kind, "error");
  EXPECT_TRUE(Contem(mostrados[2].text, "Número do lote inválido: \"abc\"")) << mostrados[2].text;
  EXPECT_EQ(sim_->Registro().size(), pedidos);

  dialogos_->InputAnswers = {std::string("123"), std::string("999999999999999")};
  Clicar("BttnTransmitirAtual");
  mostrados = Mostrados();
  ASSERT_EQ(mostrados.size(), 2u) << mostrados.back().text;
  EXPECT_FALSE(Processado().empty());
  // The batch as saved carries the number typed.
  std::string lote;
  for (const auto& e : fs::recursive_directory_iterator(scratch_.Path()))
    if (e.path().filename().string().starts_with("999999999999999-") &&
        e.path().filename().string().ends_with("-env-lot.xml"))
      lote = testsupport::ReadFile(e.path().string());
  EXPECT_TRUE(Contem(lote, "<idLote>999999999999999</idLote>")) << lote;
}

}  // namespace

// A cancellation whose answer was lost, asked again from the window: the authority refuses the
// duplicate and the component takes the event it registered; the boxes show that event's
// status and protocol, as the first answer would have, not the refusal's 631 and no protocol.
TEST_F(CicloDaJanela, CancelamentoPedidoDeNovoDepoisDaRespostaPerdida) {
  std::string proc, chave;
  ASSERT_NO_FATAL_FAILURE(TransmitirUm(proc, chave));

  sim_->Controlar("/falhas", R"({"tipo": "resposta_perdida", "servico": "CteRecepcaoEvento"})");
  dialogos_->FileAnswers = {proc};
  dialogos_->InputAnswers = {std::string("Erro na digitacao do valor do frete")};
  Clicar("btnCancCTe");
  auto mostrados = Mostrados();
  ASSERT_EQ(mostrados.size(), 3u);
  EXPECT_EQ(mostrados[2].kind, "error");
  const auto eventos = sim_->Controlar("/estado")["eventos"][chave];
  ASSERT_EQ(eventos.items.size(), 1u) << "the authority registered it";
  const std::string protocolo = eventos.items[0]["nProt"].text;
  ASSERT_FALSE(protocolo.empty());

  dialogos_->FileAnswers = {proc};
  dialogos_->InputAnswers = {std::string("Erro na digitacao do valor do frete")};
  Clicar("btnCancCTe");
  mostrados = Mostrados();
  ASSERT_EQ(mostrados.size(), 4u);
  EXPECT_EQ(mostrados[2], (Entrada{"information", "135"}));
  EXPECT_EQ(mostrados[3], (Entrada{"information", protocolo}));
  const auto& item = janela_->ZefoCTe1().EventoCTe().Evento.Items(0).RetInfEvento;
  Valido(item.NomeArquivo, "procEventoCTe_v3.00.xsd", "infEvento");
  EXPECT_EQ(sim_->Controlar("/estado")["eventos"][chave].items.size(), 1u);
}

// "Imprimir Inutilização" prints only a file that holds an inutilização: a CT-e or any other
// file chosen by mistake is refused naming it, where it printed an empty inutilização, or the
// one read before.
TEST_F(CicloDaJanela, ImprimirInutilizacaoSoDeUmArquivoDeInutilizacao) {
  Configurar(25);
  dialogos_->InputAnswers = {
      std::string("26"),  std::string("57"),  std::string("1"),
      std::string("200"), std::string("210"), std::string("Numeracao pulada por falha do sistema")};
  Clicar("btnInutilizar");
  ASSERT_EQ(Mostrados().size(), 6u);
  const std::string procInut = janela_->ZefoCTe1().WebServices().Inutilizacao().NomeArquivo;
  ASSERT_FALSE(procInut.empty());
  const std::string outro = (scratch_.Path() / "outro.xml").string();
  testsupport::WriteFile(outro, "<?xml version=\"1.0\"?><nada/>");

  sink_->Jobs.clear();
  dialogos_->FileAnswers = {procInut};
  Clicar("btnImprimirInut");
  EXPECT_EQ(Mostrados().size(), 1u);
  EXPECT_EQ(sink_->Jobs.size(), 1u);
  for (const std::string& arquivo : {outro, procInut + ".naoexiste"}) {
    SCOPED_TRACE(arquivo);
    sink_->Jobs.clear();
    dialogos_->FileAnswers = {arquivo};
    Clicar("btnImprimirInut");
    const auto mostrados = Mostrados();
    ASSERT_EQ(mostrados.size(), 2u);
    EXPECT_EQ(mostrados[1].kind, "error");
    EXPECT_TRUE(Contem(mostrados[1].text, arquivo)) << mostrados[1].text;
    EXPECT_TRUE(sink_->Jobs.empty());
  }
}

// "Imprimir DACTe PDF" into a folder that does not exist yet (the folder of the settings
// changed, with nothing saved there before): the folder is made and the PDF lies in it, where
// the export failed with a bare write error.
TEST_F(CicloDaJanela, DACTeEmPDFNumaPastaQueAindaNaoExiste) {
  std::string proc, chave;
  ASSERT_NO_FATAL_FAILURE(TransmitirUm(proc, chave));

  const fs::path pasta = scratch_.Path() / "novos" / "PDFs";
  Por("EdtPathLogs", pasta.string());
  Por("ChkBxSalvar", "0");
  Clicar("BttnSalvarConfiguracoes");
  janela_ = std::make_unique<app::TFrm_TrelmCTe>();
  ASSERT_FALSE(fs::exists(pasta));
  dialogos_->FileAnswers = {proc};
  Clicar("Button1");
  EXPECT_EQ(Mostrados(), (std::vector<Entrada>{{"open", "Selecione o CTe"}}));
  const fs::path pdf = pasta / (chave + "-cte.pdf");
  ASSERT_TRUE(fs::exists(pdf)) << pdf;
  EXPECT_TRUE(Contem(
      RunCommand("pdftotext -layout " + Quote(pdf.string()) + " -", testsupport::Stderr::Discard)
          .output,
      "PROTOCOLO DE AUTORIZAÇÃO DE USO"));
  EXPECT_TRUE(Contem(testsupport::ReadFile(scratch_.Path() / "ImpressaoPDF.log"),
                     "Final da rotina de impressão"));
}

// Clicks made while a mail goes out (the window repaints through the mail's events, and so
// takes them) start no action inside it: another mail on the same SMTP session sent the second
// message in place of the first and then failed the first, a transmission would have emptied
// the documents being sent. The first mail reaches its receiver, once, and nothing else runs.
TEST_F(CicloDaJanela, UmaAcaoDeCadaVez) {
  testsupport::ScratchDir caixa;
  testsupport::LocalServer smtp(testsupport::SmtpServerArgs(caixa.Path()));
  Configurar(smtp.Port());
  PreencherFormulario();
  dialogos_->InputAnswers = {std::string("123"), std::string("1")};
  Clicar("BttnTransmitirAtual");
  ASSERT_EQ(Mostrados().size(), 2u);
  const std::string proc = Processado();
  ASSERT_FALSE(proc.empty());
  const size_t pedidos = sim_->Registro().size();

  for (const char* outro : {"btnEnviarEmail", "BttnTransmitirAtual", "BttnLimparCampos"}) {
    SCOPED_TRACE(outro);
    dialogos_->InputAnswers = {std::string("primeiro@destino.example"),
                               std::string("segundo@destino.example"), std::string("124"),
                               std::string("1")};
    dialogos_->FileAnswers = {proc, proc};
    dialogos_->YesNoAnswers = {true, true};
    QMetaObject::invokeMethod(C<QPushButton>(outro), "click", Qt::QueuedConnection);
    Clicar("btnEnviarEmail");
    EXPECT_EQ(Mostrados(), (std::vector<Entrada>{{"input", "Email de destino"},
                                                 {"open", "Selecione o CTe"},
                                                 {"information", "Email enviado com sucesso."}}));
    QCoreApplication::processEvents();
    EXPECT_TRUE(Mostrados().empty());
    EXPECT_FALSE(aguarde_->isVisible());
  }
  smtp.Stop();
  EXPECT_EQ(sim_->Registro().size(), pedidos);
  EXPECT_EQ(C<QLineEdit>("EdtRNTRC")->text().toStdString(), "12345678");
  std::vector<std::string> destinos;
  for (int n = 1; fs::exists(caixa.File(std::to_string(n) + ".json")); ++n) {
    const auto envelope =
        testsupport::ParseJson(testsupport::ReadFile(caixa.File(std::to_string(n) + ".json")));
    for (const auto& d : envelope["rcpt_tos"].items) destinos.push_back(d.text);
  }
  EXPECT_EQ(destinos, std::vector<std::string>(3, "primeiro@destino.example"));
}

namespace {

// A printer that fails every job.
struct ImpressoraDesligada : report::IPrintSink {
  void Preview(const report::TReport&) override { Falhar(); }
  void Print(const report::TReport&, const std::string&, int) override { Falhar(); }
  bool PrintDialog(std::string&, int&) override { return true; }
  void Progress(const std::string&, int) override {}
  [[noreturn]] static void Falhar() { throw rtl::EInOutError("Impressora desligada"); }
};

}  // namespace

// A transmission authorised whose DACTE then fails to print: the operator saw only the
// printer's error, with no answer, no protocol and nothing in "Dados", took the document for
// not sent and sent it again (under another key, as a second CT-e of the same number). The
// authorisation now shows as on success, and the error box names the key and the protocol
// beside the printer's failure.
TEST_F(CicloDaJanela, AutorizadoComFalhaNaImpressao) {
  Configurar(25);
  PreencherFormulario();
  auto sinkAnterior = report::SetPrintSink(std::make_unique<ImpressoraDesligada>());
  dialogos_->InputAnswers = {std::string("123"), std::string("1")};
  Clicar("BttnTransmitirAtual");
  report::SetPrintSink(std::move(sinkAnterior));
  const auto mostrados = Mostrados();

  const auto protocolos = sim_->Controlar("/estado")["protocolos"].fields;
  ASSERT_EQ(protocolos.size(), 1u);
  const std::string chave = protocolos.begin()->first;
  const std::string nProt = protocolos.begin()->second["nProt"].text;
  ASSERT_EQ(mostrados.size(), 3u);
  EXPECT_EQ(mostrados[2].kind, "error");
  for (const std::string& parte : {chave, nProt, std::string("Impressora desligada")})
    EXPECT_TRUE(Contem(mostrados[2].text, parte)) << mostrados[2].text;
  EXPECT_TRUE(Contem(Memo("MemoDados"), "Envio CTe\n")) << Memo("MemoDados");
  EXPECT_TRUE(Contem(Memo("MemoDados"), "Protocolo: " + nProt)) << Memo("MemoDados");
  EXPECT_TRUE(Contem(Memo("MemoResp"), "<nProt>" + nProt + "</nProt>")) << Memo("MemoResp");
  EXPECT_EQ(C<QTabWidget>("PageControl2")->currentIndex(), 5);
  const std::string proc = Processado();
  ASSERT_TRUE(proc.ends_with(chave + "-cte.xml")) << proc;
  Valido(proc, "procCTe_v3.00.xsd", "infCte");
}

// A batch received whose result the window never read: still processing when the queries ran
// out, or the query's connection dropped. The operator saw "Lote em processamento" or a
// connection error and nothing of the batch, neither its receipt nor the document's key, and
// sending it again put out a second CT-e of the same number. The error box names both and says
// to ask before sending again; "Dados" shows the receipt. A batch processed with the document
// denied is a plain failure, as before.
TEST_F(CicloDaJanela, LoteSemResultadoMostraReciboEChave) {
  Configurar(25);
  PreencherFormulario();
  const struct {
    const char* caso;
    const char* falha;
    bool pendente;
  } casos[] = {
      {"still processing", R"({"tipo": "processando", "n": 1000})", true},
      {"query dropped", R"({"tipo": "queda", "servico": "CteRetRecepcao"})", true},
      {"denied", R"({"tipo": "protocolos", "lista": [{"doc": 0, "cStat": 302}]})", false},
  };
  int numero = 200;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.caso);
    const auto antes = sim_->Controlar("/estado")["lotes"].fields;
    sim_->Controlar("/falhas", c.falha);
    dialogos_->InputAnswers = {std::to_string(++numero), std::string("1")};
    Clicar("BttnTransmitirAtual");
    const auto mostrados = Mostrados();
    std::string recibo, chave;
    const auto estado = sim_->Controlar("/estado");
    for (const auto& [nRec, lote] : estado["lotes"].fields)
      if (antes.count(nRec) == 0) {
        recibo = nRec;
        chave = lote["documentos"].items.at(0)["chave"].text;
      }
    ASSERT_FALSE(recibo.empty());
    ASSERT_EQ(mostrados.size(), 3u);
    EXPECT_EQ(mostrados[2].kind, "error");
    const std::string& texto = mostrados[2].text;
    EXPECT_EQ(Contem(texto, "Lote recebido, recibo " + recibo), c.pendente) << texto;
    EXPECT_EQ(Contem(texto, chave), c.pendente) << texto;
    EXPECT_EQ(Contem(Memo("MemoDados"), "Recibo: " + recibo), c.pendente) << Memo("MemoDados");
  }

  // A transmission that fails before any batch goes (its certificate not found) names no
  // receipt, also right after a batch without result.
  sim_->Controlar("/falhas", casos[0].falha);
  dialogos_->InputAnswers = {std::to_string(++numero), std::string("1")};
  Clicar("BttnTransmitirAtual");
  ASSERT_TRUE(Contem(Mostrados().back().text, "Lote recebido"));
  janela_->ZefoCTe1().Configuracoes().Certificados().SetNumeroSerie("DEADBEEF");
  dialogos_->InputAnswers = {std::to_string(++numero), std::string("1")};
  Clicar("BttnTransmitirAtual");
  const auto semLote = Mostrados();
  ASSERT_EQ(semLote.size(), 3u);
  EXPECT_FALSE(Contem(semLote[2].text, "Lote recebido")) << semLote[2].text;
  EXPECT_TRUE(Contem(semLote[2].text, "DEADBEEF")) << semLote[2].text;
}

// An answer file that cannot be written (the program's folder read-only or full; here a folder
// in its place) no longer hides the outcome of a service that has done its work: the
// transmission ended with that error in place of its summary and protocol, the cancellation
// without its status and protocol boxes, so the operator took a document authorised or
// cancelled for one that was not. The answer shows in the memos and the "XML" page, which
// names the file that was not written.
TEST_F(CicloDaJanela, RespostaSemArquivoTempNaoEscondeOResultado) {
  Configurar(25);
  PreencherFormulario();
  fs::create_directories(scratch_.Path() / "temp.xml");

  dialogos_->InputAnswers = {std::string("123"), std::string("1")};
  Clicar("BttnTransmitirAtual");
  EXPECT_EQ(Mostrados(), (std::vector<Entrada>{{"input", "Numero do Conhecimento"},
                                               {"input", "Numero do Lote"}}));
  const std::string proc = Processado();
  ASSERT_FALSE(proc.empty());
  const std::string chave = fs::path(proc).filename().string().substr(0, 44);
  const std::string nProt = sim_->Controlar("/estado")["protocolos"][chave]["nProt"].text;
  ASSERT_FALSE(nProt.empty());
  EXPECT_TRUE(Contem(Memo("MemoDados"), "Protocolo: " + nProt)) << Memo("MemoDados");
  EXPECT_TRUE(Contem(Memo("MemoResp"), "<nProt>" + nProt + "</nProt>"));
  const std::string pagina = C<QTextBrowser>("WBResposta")->toPlainText().toStdString();
  EXPECT_TRUE(Contem(pagina, "temp.xml")) << pagina;
  EXPECT_TRUE(Contem(pagina, "<nProt>" + nProt + "</nProt>")) << pagina;

  dialogos_->FileAnswers = {proc};
  dialogos_->InputAnswers = {std::string("Erro na digitacao do valor do frete")};
  Clicar("btnCancCTe");
  const auto mostrados = Mostrados();
  ASSERT_EQ(mostrados.size(), 4u);
  EXPECT_EQ(mostrados[2], (Entrada{"information", "135"}));
  const auto eventos = sim_->Controlar("/estado")["eventos"][chave];
  ASSERT_EQ(eventos.items.size(), 1u);
  EXPECT_EQ(mostrados[3], (Entrada{"information", eventos.items[0]["nProt"].text}));
}

namespace {

// The size of the file under `pasta` whose name ends so (0 when there is none).
uintmax_t Tamanho(const fs::path& pasta, const std::string& fim) {
  for (const auto& e : fs::recursive_directory_iterator(pasta))
    if (e.is_regular_file() && e.path().filename().string().ends_with(fim)) return e.file_size();
  return 0;
}

// At its first pause (between the receipt queries of a transmission: the batch has gone, its
// protocol is not saved yet) the disk fills up.
struct DiscoCheioNaPausa : rtl::ISleeper {
  explicit DiscoCheioNaPausa(std::optional<testsupport::ScopedFileSizeLimit>& l) : limite(l) {}
  void Sleep(unsigned) override {
    if (!limite) limite.emplace(1024);
  }
  std::optional<testsupport::ScopedFileSizeLimit>& limite;
};

}  // namespace

// A disk that fills up once the authority has registered a request, so that its processed file
// is not saved: a cancellation or an inutilização so registered showed only "Erro ao salvar",
// and the operator took a cancelled document for a valid one. The box names the registration
// and its protocol beside the failure, as for a transmission authorised. A full disk before the
// request goes is a plain failure.
TEST_F(CicloDaJanela, RegistradoComODiscoCheio) {
  std::string proc, chave;
  ASSERT_NO_FATAL_FAILURE(TransmitirUm(proc, chave));
  const fs::path pasta = scratch_.Path();
  const auto transmitir = [&](const char* numero) {
    dialogos_->InputAnswers = {std::string(numero), std::string("1")};
    Clicar("BttnTransmitirAtual");
    return Mostrados();
  };
  const auto cancelar = [&](const std::string& arquivo) {
    dialogos_->FileAnswers = {arquivo};
    dialogos_->InputAnswers = {std::string("Erro na digitacao do valor do frete")};
    Clicar("btnCancCTe");
    return Mostrados();
  };
  const auto inutilizar = [&](const char* inicial, const char* final_) {
    dialogos_->InputAnswers = {
        std::string("26"),   std::string("57"),
        std::string("1"),    std::string(inicial),
        std::string(final_), std::string("Numeracao pulada por falha do sistema")};
    Clicar("btnInutilizar");
    return Mostrados();
  };
  const auto protocolos = [&] { return sim_->Controlar("/estado")["protocolos"].fields; };

  // The sizes of the requests and of their processed files, from a second document cancelled
  // and a range voided: the disk is then made to hold the first and not the second.
  ASSERT_EQ(transmitir("124").size(), 2u);
  std::string outra;
  for (const auto& [k, p] : protocolos())
    if (k != chave) outra = k;
  ASSERT_EQ(cancelar((fs::path(proc).parent_path() / (outra + "-cte.xml")).string()).size(), 4u);
  ASSERT_EQ(inutilizar("200", "210").size(), 6u);
  const uintmax_t limiteEvento =
      (Tamanho(pasta, "-ped-eve.xml") + Tamanho(pasta, "-procEventoCTe.xml")) / 2;
  const uintmax_t limiteInut =
      (Tamanho(pasta, "-ped-inu.xml") + Tamanho(pasta, "-procInutCTe.xml")) / 2;
  ASSERT_GT(Tamanho(pasta, "-procEventoCTe.xml"), limiteEvento);
  ASSERT_GT(Tamanho(pasta, "-procInutCTe.xml"), limiteInut);

  // The cancellation of the first document and an inutilização, registered on a full disk.
  std::vector<Entrada> mostrados;
  {
    const testsupport::ScopedFileSizeLimit discoCheio(limiteEvento);
    mostrados = cancelar(proc);
  }
  auto estado = sim_->Controlar("/estado");
  ASSERT_EQ(estado["eventos"][chave].items.size(), 1u);
  const std::string protEvento = estado["eventos"][chave].items[0]["nProt"].text;
  ASSERT_EQ(mostrados.size(), 3u);
  EXPECT_EQ(mostrados[2].kind, "error");
  EXPECT_TRUE(Contem(mostrados[2].text, "Cancelamento registrado (135), protocolo " + protEvento))
      << mostrados[2].text;
  EXPECT_TRUE(Contem(Memo("MemoResp"), protEvento));
  {
    const testsupport::ScopedFileSizeLimit discoCheio(limiteInut);
    mostrados = inutilizar("300", "310");
  }
  ASSERT_EQ(sim_->Controlar("/estado")["inutilizadas"].items.size(), 2u);
  ASSERT_EQ(mostrados.size(), 7u);
  EXPECT_EQ(mostrados[6].kind, "error");
  EXPECT_TRUE(Contem(mostrados[6].text, "Inutilização registrada, protocolo "))
      << mostrados[6].text;
  EXPECT_TRUE(Contem(Memo("MemoResp"), "<cStat>102</cStat>"));

  // A transmission: the disk fills up while its batch is processed.
  std::optional<testsupport::ScopedFileSizeLimit> limite;
  auto sono = rtl::SetSleeper(std::make_unique<DiscoCheioNaPausa>(limite));
  sim_->Controlar("/falhas", R"({"tipo": "processando", "n": 1})");
  mostrados = transmitir("125");
  limite.reset();
  rtl::SetSleeper(std::move(sono));
  ASSERT_EQ(protocolos().size(), 3u);
  ASSERT_EQ(mostrados.size(), 3u);
  EXPECT_TRUE(Contem(mostrados[2].text, "CT-e autorizado, protocolo ")) << mostrados[2].text;

  // Full before anything goes: the failure alone.
  {
    const testsupport::ScopedFileSizeLimit discoCheio(1024);
    mostrados = inutilizar("400", "410");
  }
  ASSERT_EQ(sim_->Controlar("/estado")["inutilizadas"].items.size(), 2u);
  ASSERT_EQ(mostrados.size(), 7u);
  EXPECT_FALSE(Contem(mostrados[6].text, "registrada")) << mostrados[6].text;
}
