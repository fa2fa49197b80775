#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>

#include "app/Caminhos.h"
#include "app/Frm_CTe.h"
#include "platform/rtl/DataRoot.h"
#include "platform/widgets/Controls.h"
#include "platform/widgets/Dialogs.h"
#include "platform/widgets/Keyboard.h"
#include "tests/support/TestSupport.h"

namespace {

// The offscreen window, with its folders in a scratch folder and scripted dialogs.
class RegrasTest : public testing::Test {
 protected:
  void SetUp() override {
    app::DefinirPastaDoPrograma(scratch_.Path().string());
    rtl::DefinirPastaDeDados((scratch_.Path() / "dados/").string());
    auto d = std::make_unique<widgets::ScriptedDialogs>();
    dialogos_ = d.get();
    dialogosAnteriores_ = widgets::SetDialogs(std::move(d));
    tecladoAnterior_ = widgets::SetKeyboard(std::make_unique<widgets::FixedKeyboard>(false));
    j_ = std::make_unique<app::TFrm_TrelmCTe>();
  }
  void TearDown() override {
    j_.reset();
    widgets::SetKeyboard(std::move(tecladoAnterior_));
    widgets::SetDialogs(std::move(dialogosAnteriores_));
    rtl::DefinirPastaDeDados("");
    app::DefinirPastaDoPrograma("");
  }

  template <class T = QWidget>
  T* C(const std::string& nome) {
    T* c = j_->Controle<T>(nome.c_str());
    EXPECT_NE(c, nullptr) << nome;
    return c;
  }
  QLineEdit* E(const std::string& nome) { return C<QLineEdit>(nome); }
  QLabel* L(const std::string& nome) { return C<QLabel>(nome); }
  void Combo(const char* nome, const char* texto) {
    widgets::SetComboText(C<QComboBox>(nome), texto);
  }
  // Enabled as the operator sees it: its own flag and every parent's.
  bool Ativo(const std::string& nome) { return C(nome)->isEnabledTo(j_.get()); }
  bool Visivel(const std::string& nome) { return C(nome)->isVisibleTo(j_.get()); }
  QGroupBox* Grupo(const char* titulo) {
    for (QGroupBox* g : j_->findChildren<QGroupBox*>())
      if (g->title() == QString::fromUtf8(titulo)) return g;
    ADD_FAILURE() << titulo;
    return nullptr;
  }
  // Whether the tab holding the sheet is shown in its page control.
  bool AbaVisivel(const char* folha) {
    QWidget* f = C(folha);
    for (QObject* p = f->parent(); p != nullptr; p = p->parent())
      if (auto* abas = qobject_cast<QTabWidget*>(p)) return abas->isTabVisible(abas->indexOf(f));
    ADD_FAILURE() << folha;
    return false;
  }
  std::string Texto(const std::string& nome) { return E(nome)->text().toStdString(); }
  std::string Legenda(const std::string& nome) { return L(nome)->text().toStdString(); }

  testsupport::ScratchDir scratch_;
  widgets::ScriptedDialogs* dialogos_ = nullptr;
  std::unique_ptr<widgets::IDialogs> dialogosAnteriores_;
  std::unique_ptr<widgets::IKeyboard> tecladoAnterior_;
  std::unique_ptr<app::TFrm_TrelmCTe> j_;
};

TEST_F(RegrasTest, TypingDigitsOfADateAddsTheSlashes) {
  struct Caso {
    const char* edit;
    const char* inicial;
    const char* digitado;
    const char* esperado;
  } casos[] = {
      {"EdtDtPrevEntrg", "", "2512", "25/12/"},
      {"EdtPrevDtData", "", "25122018", "25/12/2018"},
      {"EdtInfNFeCTeTomadDtEmis", "", "2/", "2/"},
      {"EdtDtPrevEntrg", "25/1", "/", "25/1/"},
      {"EdtPrevDtData", "", "1", "1"},
      {"EdtDtPrevEntrg", "", "EdtVlr", "Ed/tV/lr"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(std::string(c.edit) + " " + c.digitado);
    QLineEdit* e = E(c.edit);
    e->setText(c.inicial);
    QTest::keyClicks(e, c.digitado);
    EXPECT_EQ(e->text().toStdString(), c.esperado);
    EXPECT_EQ(e->cursorPosition(), e->text().size());
  }
  // Deleting the digits back to the two slashes empties the edit; other edits get no help.
  QLineEdit* e = E("EdtInfNFeCTeTomadDtEmis");
  e->setText("");
  QTest::keyClicks(e, "2512");
  e->setCursorPosition(0);
  for (int i = 0; i < 2; ++i) QTest::keyClick(e, Qt::Key_Delete);
  EXPECT_EQ(e->text(), "/12/");
  e->setCursorPosition(1);
  for (int i = 0; i < 2; ++i) QTest::keyClick(e, Qt::Key_Delete);
  EXPECT_EQ(e->text(), "");
  QLineEdit* outro = E("EdtRNTRC");
  QTest::keyClicks(outro, "2512");
  EXPECT_EQ(outro->text(), "2512");
}

}  // namespace
