// The certificate button of the configuration page over a folder store holding the test PKI's
// certificate, and the Qt chooser that lists it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QHeaderView>
#include <QInputDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTimer>
#include <filesystem>
#include <functional>

#include "app/Caminhos.h"
#include "app/Frm_CTe.h"
#include "app/SeletorCertificado.h"
#include "dfe/DFeWinCrypt.h"
#include "platform/crypto/CertStore.h"
#include "platform/rtl/DataRoot.h"
#include "platform/widgets/Dialogs.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

// Answers from the test and keeps what it was offered.
class SeletorRoteirizado : public crypto::ISeletorCertificado {
 public:
  explicit SeletorRoteirizado(bool escolher) : escolher_(escolher) {}
  // Records the offer before answering, so a cancelled choice can be checked too; a null result
  // stands for the cancel.
  crypto::TCertContextPtr Selecionar(const std::vector<crypto::TCertContextPtr>& certificados,
                                     const std::string&, const std::string&) override {
    oferecidos = certificados;
    return escolher_ && !certificados.empty() ? certificados.front() : nullptr;
  }
  std::vector<crypto::TCertContextPtr> oferecidos;

 private:
  bool escolher_;
};

// Points the process-wide folders and dialogs at test objects before each test and puts them back
// afterwards. The window and the choosers are created inside the tests, so they already find these
// settings and the stored certificate.
class CertificadoTest : public testing::Test {
 protected:
  void SetUp() override {
    app::DefinirPastaDoPrograma(scratch_.Path().string() + "/");
    rtl::DefinirPastaDeDados((scratch_.Path() / "dados/").string());
    auto d = std::make_unique<widgets::ScriptedDialogs>();
    // Ownership moves to SetDialogs on the next line, so this plain pointer is for looking only
    // and must not be used once TearDown has put the former dialogs back.
    dialogos_ = d.get();
    anteriores_ = widgets::SetDialogs(std::move(d));
    // The test PKI, and its company certificate (serial 12 00 AB) in the user's "My" store.
    const fs::path pki = scratch_.Path() / "pki";
    fs::create_directories(pki);
    const auto r = testsupport::RunCommand(
        "bash " + testsupport::Quote(std::string(TRELM_SOURCE_DIR) + "/tests/dfe/make_pki.sh") +
        " " + testsupport::Quote(pki.string()));
    // A failed assertion here ends SetUp and the test body is not run; the script's output is
    // shown as the reason.
    ASSERT_EQ(r.status, 0) << r.output;
    // This store is local to SetUp, while contexto_ goes on being used by the tests after it is
    // gone.
    std::unique_ptr<crypto::TCertStore> memoria;
    contexto_ = dfe::PFXDataToCertContextWinApi(
        testsupport::ReadFile((pki / "ee_cn_aes.pfx").string()), "senha123", memoria);
    auto store = crypto::TCertStore::AbrirSistema(crypto::TLocalStore::UsuarioAtual, "My", false);
    ASSERT_TRUE(store && store->Adicionar(contexto_));
  }
  void TearDown() override {
    crypto::DefinirSeletorCertificado(nullptr);
    widgets::SetDialogs(std::move(anteriores_));
    rtl::DefinirPastaDeDados("");
    app::DefinirPastaDoPrograma("");
  }

  testsupport::ScratchDir scratch_;
  widgets::ScriptedDialogs* dialogos_ = nullptr;
  std::unique_ptr<widgets::IDialogs> anteriores_;
  crypto::TCertContextPtr contexto_;
};

TEST_F(CertificadoTest, OBotaoEscolheNoStoreEPoeASerie) {
  app::TFrm_TrelmCTe janela;
  auto* serie = janela.Controle<QLineEdit>("EdtNumSerie");
  auto* botao = janela.Controle<QPushButton>("SBttnGetCert");

  // The chooser is handed over through a unique_ptr, so its records are read before another
  // chooser is installed in its place.
  auto* escolhe = new SeletorRoteirizado(true);
  crypto::DefinirSeletorCertificado(std::unique_ptr<crypto::ISeletorCertificado>(escolhe));
  botao->click();
  // Asserted rather than expected, because front() on an empty list below would be undefined.
  ASSERT_EQ(escolhe->oferecidos.size(), 1u);
  // The serial bytes 12 00 AB become "1200AB": hexadecimal without separators, with the zero byte
  // in the middle kept.
  EXPECT_EQ(dfe::GetSerialNumber(*escolhe->oferecidos.front()), "1200AB");
  EXPECT_EQ(serie->text(), "1200AB");

  auto* cancela = new SeletorRoteirizado(false);
  crypto::DefinirSeletorCertificado(std::unique_ptr<crypto::ISeletorCertificado>(cancela));
  botao->click();
  EXPECT_EQ(cancela->oferecidos.size(), 1u);
  // Cancelling empties the field; the "1200AB" from the first click does not survive.
  EXPECT_EQ(serie->text(), "");
  EXPECT_TRUE(dialogos_->Shown.empty());
}

TEST_F(CertificadoTest, ODialogoListaTitularSerieEValidade) {
  // The same certificate is passed twice, which must give two rows and lets the selection move
  // from index 0 to 1.
  app::TDlgCertificados dialogo({contexto_, contexto_}, "Selecione um Certificado",
                                "Selecione o Certificado que deseja utilizar:");
  QTableWidget* t = dialogo.Tabela();
  ASSERT_EQ(t->rowCount(), 2);
  EXPECT_EQ(t->horizontalHeaderItem(0)->text(), "Titular");
  EXPECT_EQ(t->item(0, 0)->text(), "TRANSPORTES TESTE LTDA:11222333000181");
  EXPECT_EQ(t->item(0, 1)->text(), "1200AB");
  // Two neighbouring days are accepted because the calendar day of a single instant depends on the
  // time zone in which it is shown.
  EXPECT_TRUE(
      QRegularExpression("^(31/12/2030|01/01/2031)$").match(t->item(0, 2)->text()).hasMatch())
      << t->item(0, 2)->text().toStdString();
  // The first row counts as chosen before anyone touches the table, so accepting straight away
  // yields a certificate.
  EXPECT_EQ(dialogo.Escolhido(), 0);
  t->selectRow(1);
  EXPECT_EQ(dialogo.Escolhido(), 1);

  // Kept in the build tree for a look.
  dialogo.show();
  const fs::path png = fs::path(TRELM_BINARY_DIR) / "test-data" / "DlgCertificados.png";
  fs::create_directories(png.parent_path());
  EXPECT_TRUE(dialogo.grab().save(QString::fromStdString(png.string())));
}

// Answers the next modal dialog of class T once it is up.
template <class T>
void Responder(std::function<void(T*)> acao) {
  // Must be called before the dialog opens: the opening call blocks in its own event loop, and the
  // zero timer fires inside that loop. The action is captured by value because this function has
  // returned by then.
  QTimer::singleShot(0, [acao] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<T*>(w); d != nullptr && d->isVisible()) return acao(d);
    ADD_FAILURE() << "no dialog";
  });
}

TEST_F(CertificadoTest, OsDialogosQtRespondemAsPerguntasDaCamadaDeCertificados) {
  app::QtSeletorCertificado seletor;
  // Accepts without selecting a row, so the answer is the preselected first one; the rejection
  // further down must give null instead.
  Responder<QDialog>([](QDialog* d) { d->accept(); });
  EXPECT_EQ(seletor.Selecionar({contexto_}, "Selecione", "texto"), contexto_);
  Responder<QDialog>([](QDialog* d) { d->reject(); });
  EXPECT_EQ(seletor.Selecionar({contexto_}, "Selecione", "texto"), nullptr);

  app::QtPedidoPIN pedido;
  // A starting value different from the typed one shows that accepting really overwrites it.
  std::string pin = "antes";
  Responder<QInputDialog>([](QInputDialog* d) {
    EXPECT_EQ(d->textEchoMode(), QLineEdit::Password);
    EXPECT_TRUE(d->labelText().contains("Token 1"));
    d->setTextValue("1234");
    d->accept();
  });
  EXPECT_TRUE(pedido.PedirPIN("Token 1", pin));
  EXPECT_EQ(pin, "1234");
  // Rejecting returns false and must leave the caller's string alone, so "1234" from the accepted
  // dialog is still there.
  Responder<QInputDialog>([](QInputDialog* d) { d->reject(); });
  EXPECT_FALSE(pedido.PedirPIN("Token 1", pin));
  EXPECT_EQ(pin, "1234");
}

}  // namespace
