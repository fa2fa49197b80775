// The database engine's forms as the workstation's windows: the progress form appearing after
// its delay and holding the other windows, its Abort and Background Mode buttons; the password
// dialog asked by a database file that refuses the password; the repair question as a Yes/No
// box of the dialog seam.
#include "app/JanelasMotor.h"
#include "tests/support/QtTestApp.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstring>

#include "engine/core/QorException.h"
#include "engine/dataset/Database.h"
#include "engine/dataset/Sessions.h"
#include "engine/dataset/Table.h"
#include "tests/app/FormularioCTeSupport.h"

namespace formulario {
namespace {

using widgets::ScriptedDialogs;

int CodigoDe(const std::function<void()>& f) {
  try {
    f();
  } catch (const qor::EQorException& e) {
    return e.NativeError();
  }
  return 0;
}

QWidget* JanelaDeEspera() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == QLatin1String("frmWait")) return w;
  return nullptr;
}

class JanelasMotor : public Janela {
 protected:
  void SetUp() override {
    Janela::SetUp();
    app::InstalarJanelasDoMotor();
    janela_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(janela_.get()));
  }
  void TearDown() override {
    app::RemoverJanelasDoMotor();
    Janela::TearDown();
  }

  std::vector<ScriptedDialogs::Entry> Mostrados() {
    auto out = dialogos_->Shown;
    dialogos_->Shown.clear();
    return out;
  }

  // A database file of one table, enciphered with `senha`.
  std::string CriarBanco(const std::string& senha) {
    const std::string arquivo = (scratch_.Path() / "banco.qor").string();
    qor::TQorDatabase d;
    d.SetDatabaseName("CRIADOR");
    d.SetDatabaseFileName(arquivo);
    d.Password = senha;
    d.CreateDatabase();
    d.Open();
    {
      qor::TQorTable t;
      t.SetDatabaseName("CRIADOR");
      t.SetTableName("LINHAS");
      t.AdvFieldDefs().Add("Texto", qor::aftString, 20);
      t.CreateTable();
    }
    d.Close();
    return arquivo;
  }
};

TEST_F(JanelasMotor, FormaDeProgressoApareceDepoisDoAtrasoETravaAsOutrasJanelas) {
  // Past half-way before the first tick: never shown.
  {
    auto f = qor::TfrmWait::Create();
    f->SetPosition(0);
    f->Show("Export Table...");
    f->SetPosition(60);
    QTest::qWait(700);
    ASSERT_NE(JanelaDeEspera(), nullptr);
    EXPECT_FALSE(JanelaDeEspera()->isVisible());
    f->Close();
  }
  EXPECT_EQ(JanelaDeEspera(), nullptr);

  auto f = qor::TfrmWait::Create();
  QWidget* espera = JanelaDeEspera();
  ASSERT_NE(espera, nullptr);
  EXPECT_EQ(espera->windowTitle(), "Please Wait...");
  EXPECT_EQ(espera->size(), QSize(312, 118));
  f->SetPosition(0);
  f->Show("Copy Table...");
  // Not before the delay; then shown. Waiting for the state rather than for fixed times keeps
  // a loaded machine from stretching a short wait past the delay.
  QCoreApplication::processEvents();
  EXPECT_FALSE(espera->isVisible());
  EXPECT_TRUE(janela_->isEnabled());
  ASSERT_TRUE(QTest::qWaitFor([&] { return espera->isVisible(); }, 10000));
  EXPECT_EQ(espera->findChild<QLabel*>("lMessage")->text(), "Copy Table...");
  EXPECT_FALSE(janela_->isEnabled());
  f->SetPosition(30);
  EXPECT_EQ(espera->findChild<QProgressBar*>("pb")->value(), 30);

  // Abort: the caller sees it at its next report.
  EXPECT_FALSE(f->Terminated);
  QTest::mouseClick(espera->findChild<QPushButton*>("btnCancel"), Qt::LeftButton);
  EXPECT_TRUE(f->Terminated);

  // Background Mode: hidden and the program minimized; restoring it brings the form back
  // with its message after the delay.
  QTest::mouseClick(espera->findChild<QPushButton*>("btnBgMode"), Qt::LeftButton);
  EXPECT_FALSE(espera->isVisible());
  EXPECT_TRUE(janela_->isEnabled());
  EXPECT_TRUE(janela_->windowState() & Qt::WindowMinimized);
  janela_->setWindowState(Qt::WindowNoState);
  EXPECT_TRUE(QTest::qWaitFor([&] { return espera->isVisible(); }, 10000));
  EXPECT_EQ(espera->findChild<QLabel*>("lMessage")->text(), "Copy Table...");
  EXPECT_FALSE(janela_->isEnabled());

  // Close: hidden, the windows usable again, and a later restore runs no form of it.
  f->Close();
  EXPECT_FALSE(espera->isVisible());
  EXPECT_TRUE(janela_->isEnabled());
  f.reset();
  EXPECT_EQ(JanelaDeEspera(), nullptr);
  janela_->setWindowState(Qt::WindowMinimized);
  janela_->setWindowState(Qt::WindowNoState);
  QTest::qWait(50);
  EXPECT_TRUE(Mostrados().empty());
}

TEST_F(JanelasMotor, SenhaRecusadaPedeADoUsuario) {
  const std::string arquivo = CriarBanco("wobnerq");
  qor::TQorDatabase d;
  d.SetDatabaseName("SENHA");
  d.SetDatabaseFileName(arquivo);
  d.MultiUser = true;

  // Cancel: the engine's error passes, the password stays as it was.
  d.Password = "errada";
  std::string legenda;
  testsupport::OnModal([&](QWidget& w) {
    EXPECT_EQ(w.objectName(), "QorPassDialog");
    legenda = w.windowTitle().toStdString();
    w.findChild<QLineEdit*>("Pass")->setText(QStringLiteral("wobnerq"));
    QTest::mouseClick(w.findChild<QPushButton*>("cbCancel"), Qt::LeftButton);
  });
  EXPECT_EQ(CodigoDe([&] { d.Open(); }), 30445);
  EXPECT_EQ(legenda, "Database authentication");
  EXPECT_EQ(d.Password, "errada");
  EXPECT_FALSE(d.Connected());

  // A wrong one typed is asked again; the right one opens the file.
  int vezes = 0;
  std::function<void(QWidget&)> digitar = [&](QWidget& w) {
    auto* pass = w.findChild<QLineEdit*>("Pass");
    EXPECT_EQ(pass->text(), "");  // never shows what was typed before
    EXPECT_EQ(pass->echoMode(), QLineEdit::Password);
    QTest::keyClicks(pass, ++vezes == 1 ? QStringLiteral("WOBNERQ") : QStringLiteral("wobnerq"));
    if (vezes == 1) testsupport::OnModal(digitar);
    QTest::mouseClick(w.findChild<QPushButton*>("cbOk"), Qt::LeftButton);
  };
  testsupport::OnModal(digitar);
  d.Open();
  EXPECT_EQ(vezes, 2);
  EXPECT_TRUE(d.Connected());
  EXPECT_EQ(d.Password, "wobnerq");
  d.Close();

  // Silent: no dialog.
  d.Password = "errada";
  d.SilentMode = true;
  EXPECT_EQ(CodigoDe([&] { d.Open(); }), 30445);
  EXPECT_TRUE(Mostrados().empty());
}

TEST_F(JanelasMotor, PerguntaDeReparoEUmaCaixaSimNao) {
  const std::string arquivo = CriarBanco("");
  // A commit that never finished, as the header records it.
  {
    std::string bytes = testsupport::ReadFile(arquivo);
    bytes[42] = 1;
    testsupport::WriteFile(arquivo, bytes);
  }
  auto anterior = rtl::SetPrompter(std::make_unique<widgets::DialogPrompter>());
  dialogos_->YesNoAnswers = {false};
  {
    qor::TQorDatabase d;
    d.SetDatabaseName("REPARO");
    d.SetDatabaseFileName(arquivo);
    d.Open();  // No: opened as it is
    EXPECT_TRUE(d.Connected());
    d.Close();
  }
  rtl::SetPrompter(std::move(anterior));
  EXPECT_EQ(Mostrados(),
            (std::vector<ScriptedDialogs::Entry>{
                {"yesno",
                 "Database file was not correctly closed last time. Do you want to repair it?"}}));
}

}  // namespace
}  // namespace formulario
