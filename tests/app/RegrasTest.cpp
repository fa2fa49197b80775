/*
 * Checks how the controls of the TFrm_TrelmCTe window react to one another: which are enabled,
 * emptied, starred, shown or moved after a choice, a click or typing. The fixture builds a new
 * window for each test, and its short helpers find controls by object name, so the tables of cases
 * can hold plain name strings. Most cases set a starting state, change one control and read the
 * others back. Where a rule must run from a prepared state, the control's signals are blocked
 * while it is set, and the rule is then started by a direct call or by selecting its tab.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <iterator>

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
  // The window is built last, so that its constructor already finds the scratch folders, the
  // scripted dialogs and the fixed keyboard in place. The objects replaced here are kept for
  // TearDown to put back.
  void SetUp() override {
    app::DefinirPastaDoPrograma(scratch_.Path().string());
    rtl::DefinirPastaDeDados((scratch_.Path() / "dados/").string());
    auto d = std::make_unique<widgets::ScriptedDialogs>();
    dialogos_ = d.get();
    dialogosAnteriores_ = widgets::SetDialogs(std::move(d));
    tecladoAnterior_ = widgets::SetKeyboard(std::make_unique<widgets::FixedKeyboard>(false));
    j_ = std::make_unique<app::TFrm_TrelmCTe>();
  }
  // Undoes SetUp in reverse: the window goes first, while the dialogs and keyboard it ran with are
  // still installed.
  void TearDown() override {
    j_.reset();
    widgets::SetKeyboard(std::move(tecladoAnterior_));
    widgets::SetDialogs(std::move(dialogosAnteriores_));
    rtl::DefinirPastaDeDados("");
    app::DefinirPastaDoPrograma("");
  }

  // Looks a control up by its object name and type. A name that finds nothing is reported with the
  // name, but the test runs on with a null pointer, since an ASSERT cannot be used in a function
  // that returns a value; names in the tables must therefore match the form exactly.
  template <class T = QWidget>
  T* C(const std::string& nome) {
    T* c = j_->Controle<T>(nome.c_str());
    EXPECT_NE(c, nullptr) << nome;
    return c;
  }
  QLineEdit* E(const std::string& nome) { return C<QLineEdit>(nome); }
  QLabel* L(const std::string& nome) { return C<QLabel>(nome); }
  // Sets the text with the combo's signals live, so the rule tied to the change runs at once
  // unless the caller has blocked them.
  void Combo(const char* nome, const char* texto) {
    widgets::SetComboText(C<QComboBox>(nome), texto);
  }
  // Enabled as the operator sees it: its own flag and every parent's.
  bool Ativo(const std::string& nome) { return C(nome)->isEnabledTo(j_.get()); }
  // Shown by its own flag (a tab page not on top hides its contents).
  bool Visivel(const std::string& nome) { return !C(nome)->isHidden(); }
  // Finds a group box by its title instead of its object name; the first match wins, and a title
  // not found is a failure and null.
  QGroupBox* Grupo(const char* titulo) {
    for (QGroupBox* g : j_->findChildren<QGroupBox*>())
      if (g->title() == QString::fromUtf8(titulo)) return g;
    ADD_FAILURE() << titulo;
    return nullptr;
  }
  // Whether the tab holding the sheet is shown in its page control.
  bool AbaVisivel(const char* folha) {
    // Climbs from the sheet because Qt puts a page inside an inner stacked widget, so the
    // QTabWidget is not its direct parent. The nearest one up is the one that holds the sheet,
    // also when page controls are nested.
    QWidget* f = C(folha);
    for (QObject* p = f->parent(); p != nullptr; p = p->parent())
      if (auto* abas = qobject_cast<QTabWidget*>(p)) return abas->isTabVisible(abas->indexOf(f));
    ADD_FAILURE() << folha;
    return false;
  }
  std::string Texto(const std::string& nome) { return E(nome)->text().toStdString(); }
  std::string Legenda(const std::string& nome) { return L(nome)->text().toStdString(); }

  testsupport::ScratchDir scratch_;
  // Not owned: SetDialogs took the object, so this pointer is good only until TearDown puts the
  // previous dialogs back.
  widgets::ScriptedDialogs* dialogos_ = nullptr;
  std::unique_ptr<widgets::IDialogs> dialogosAnteriores_;
  std::unique_ptr<widgets::IKeyboard> tecladoAnterior_;
  std::unique_ptr<app::TFrm_TrelmCTe> j_;
};

// The rule works on the length of the text as each key arrives, not on digits: "2512" passes
// through "25/" and "25/1" to "25/12/", and the letters "EdtVlr" become "Ed/tV/lr". A slash typed
// by hand is not doubled, so "2/" and "25/1/" stay as they are although they have reached the same
// lengths.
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
    // setText leaves the cursor at the end, so the keys that follow are appended to the initial
    // text.
    e->setText(c.inicial);
    QTest::keyClicks(e, c.digitado);
    EXPECT_EQ(e->text().toStdString(), c.esperado);
    // The cursor must land after an added slash, or the next digit would go in front of it.
    EXPECT_EQ(e->cursorPosition(), e->text().size());
  }
  // Deleting the digits back to the two slashes empties the edit; other edits get no help.
  QLineEdit* e = E("EdtInfNFeCTeTomadDtEmis");
  e->setText("");
  QTest::keyClicks(e, "2512");
  e->setCursorPosition(0);
  // Takes the "2" and the "5" from the front of "25/12/"; the shorter text must not be given new
  // slashes on the way.
  for (int i = 0; i < 2; ++i) QTest::keyClick(e, Qt::Key_Delete);
  EXPECT_EQ(e->text(), "/12/");
  // From behind the first slash, the two deletions go "/12/", "/2/", "//", and that last text is
  // what the rule turns into an empty edit.
  e->setCursorPosition(1);
  for (int i = 0; i < 2; ++i) QTest::keyClick(e, Qt::Key_Delete);
  EXPECT_EQ(e->text(), "");
  QLineEdit* outro = E("EdtRNTRC");
  QTest::keyClicks(outro, "2512");
  EXPECT_EQ(outro->text(), "2512");
}

// The pieces from which the tests build a party's control names, as in "Edt" + prefixo + "RazSoc".
// The CEP edit, the extra edit and the group boxes are spelled out in full because their names do
// not follow one pattern ("EdtTomCEP" but "EdtRemetCep"). habilita is the choice that opens the
// party's fields, outro one that closes them; extra is empty where the party has no such edit.
struct Parte {
  std::string prefixo, combo, habilita, outro, cep, extra, grupoIdent, grupoEndereco;
};
// The order matters: the test of the exempt registration pairs these entries by index with its own
// list of tab sheets.
const Parte kPartes[] = {
    {"Tom", "CmbBxTomador", "Outros", "Remetente", "EdtTomCEP", "EdtTomNomeFant", "GrpBxIdent",
     "GrpBxEdrcTom"},
    {"Remet", "CmbBxRemetente", "Com Remetente", "Sem Remetente: Redespacho Intermediário",
     "EdtRemetCep", "EdtRemetNomeFant", "GrpBxRemetIdent", "GrpBxEdrcRemet"},
    {"Exped", "CmbBxExpedidor", "Com Expedidor", "Sem Expedidor", "EdtExpedCep", "",
     "GrpBxExpedIdent", "GrpBxEdrcExped"},
    {"Receb", "CmbBxRecebedor", "Com Recebedor", "Sem Recebedor", "EdtRecebCep", "",
     "GrpBxRecebIdent", "GrpBxRecebEdrc"},
    {"Dest", "CmbBxDestinatario", "Com Destinatário",
     "Sem Destinatário: Serviço vinculado a multimodal", "EdtDestCep", "EdtDestInscSuframa",
     "GrpBxDestIdent", "GrpBxDestEdrc"},
};
// The nine captions that gain "* " and the ones that never do.
const std::pair<const char*, const char*> kObrigatorios[] = {
    {"CpfCnpj", "CPF/CNPJ"}, {"RazSoc", "Razão Social/Nome"},
    {"Logr", "Logradouro"},  {"Num", "Número"},
    {"Bairro", "Bairro"},    {"Munc", "Município"},
    {"Cod", "Código"},       {"UF", "UF"},
    {"Pais", "País"}};
const std::pair<const char*, const char*> kOpcionais[] = {
    {"InscEstd", "Inscrição Estadual"}, {"Cmpl", "Complemento"}, {"Tel", "Telefone"}};

// For each party, an enabling choice must keep what was typed and star the mandatory captions,
// while a different text must disable the fields, empty them and take the stars away. The last
// case repeats the first to see that a closed party opens again.
TEST_F(RegrasTest, EachPartyChoiceEnablesOrEmptiesItsFields) {
  for (const Parte& p : kPartes) {
    SCOPED_TRACE(p.prefixo);
    std::vector<std::string> edits;
    for (const char* c : {"CpfCnpj", "InscEstd", "RazSoc", "Logr", "Num", "Cmpl", "Bairro", "Munc",
                          "Cod", "UF", "Tel"})
      edits.push_back("Edt" + p.prefixo + c);
    edits.push_back(p.cep);
    if (!p.extra.empty()) edits.push_back(p.extra);
    const std::string pais = "CmbBx" + p.prefixo + "Pais";
    const std::string isento = "ChkBx" + p.prefixo + "Isento";
    const std::string botoes[] = {"Bttn" + p.prefixo + "Pesq", "BttnPesqMunc" + p.prefixo};

    struct Caso {
      std::string escolha;
      bool habilita;
    } casos[] = {{p.habilita, true},
                 {p.outro, false},
                 {"", false},
                 {"texto qualquer", false},
                 {p.habilita, true}};
    for (const Caso& c : casos) {
      SCOPED_TRACE(c.escolha);
      // What the operator typed before the choice.
      for (const auto& e : edits) E(e)->setText("x");
      // A country other than the default, so that the two outcomes differ: it stays "Argentina"
      // when the party is enabled and goes back to "Brasil" when it is not.
      widgets::SetComboText(C<QComboBox>(pais), "Argentina");
      Combo(p.combo.c_str(), c.escolha.c_str());
      for (const auto& e : edits) {
        EXPECT_EQ(Ativo(e), c.habilita) << e;
        EXPECT_EQ(Texto(e), c.habilita ? "x" : "") << e;
      }
      for (const auto& g : {p.grupoIdent, p.grupoEndereco}) EXPECT_EQ(Ativo(g), c.habilita) << g;
      for (const auto& b : botoes) EXPECT_EQ(Ativo(b), c.habilita) << b;
      EXPECT_EQ(Ativo(isento), c.habilita);
      EXPECT_EQ(Ativo(pais), c.habilita);
      EXPECT_EQ(widgets::ComboText(C<QComboBox>(pais)), c.habilita ? "Argentina" : "Brasil");
      for (const auto& [campo, legenda] : kObrigatorios)
        EXPECT_EQ(Legenda("Lbl" + p.prefixo + campo),
                  (c.habilita ? "* " : "") + std::string(legenda));
      for (const auto& [campo, legenda] : kOpcionais)
        EXPECT_EQ(Legenda("Lbl" + p.prefixo + campo), legenda);
      // Running the rule again changes nothing.
      const std::string antes = Legenda("Lbl" + p.prefixo + "CpfCnpj");
      // A rule that put the star on without looking would turn "* CPF/CNPJ" into "* * CPF/CNPJ"
      // here.
      Combo(p.combo.c_str(), c.escolha.c_str());
      EXPECT_EQ(Legenda("Lbl" + p.prefixo + "CpfCnpj"), antes);
    }
  }
}

// The box works in two ways. For the tomador it overwrites the registration with "ISENTO" and
// empties it when unchecked, so the "123456" typed before does not come back; for the other
// parties it only greys the edit and its label and leaves the number alone.
TEST_F(RegrasTest, IsentoMarksTheTomadorsRegistrationAndGreysTheOthers) {
  for (const Parte& p : kPartes) {
    SCOPED_TRACE(p.prefixo);
    // The party has to be enabled first, since its box is disabled under the other choices and
    // could not be clicked.
    Combo(p.combo.c_str(), p.habilita.c_str());
    const std::string ie = "Edt" + p.prefixo + "InscEstd";
    const bool tomador = p.prefixo == "Tom";
    E(ie)->setText("123456");
    auto* chk = C<QCheckBox>("ChkBx" + p.prefixo + "Isento");
    QTest::mouseClick(chk, Qt::LeftButton);
    ASSERT_TRUE(chk->isChecked());
    EXPECT_EQ(Texto(ie), tomador ? "ISENTO" : "123456");
    EXPECT_FALSE(Ativo(ie));
    EXPECT_FALSE(Ativo("Lbl" + p.prefixo + "InscEstd"));
    QTest::mouseClick(chk, Qt::LeftButton);
    EXPECT_EQ(Texto(ie), tomador ? "" : "123456");
    EXPECT_TRUE(Ativo(ie));
    EXPECT_TRUE(Ativo("Lbl" + p.prefixo + "InscEstd"));
    // Another party choice unchecks it.
    chk->setChecked(true);
    Combo(p.combo.c_str(), p.outro.c_str());
    EXPECT_FALSE(chk->isChecked());
    EXPECT_EQ(Texto(ie), "");
  }
}

// The party's rule runs again each time its tab is shown: an exempt party's registration stays
// greyed with what it holds, so that "ISENTO" is not typed over while the box says exempt.
TEST_F(RegrasTest, AnExemptRegistrationStaysGreyWhenItsTabIsShownAgain) {
  // One sheet per entry of kPartes, in the same order.
  const char* folhas[] = {"TbShtEmisTomad", "TbShtEmisRemet", "TbShtEmisExped", "TbShtEmisReceb",
                          "TbShtEmisDest"};
  // Sheets of a hidden window get no show event, so the window must be shown for a change of page
  // to really show one.
  j_->show();
  auto* abas = C<QTabWidget>("PgCtrlEmisCTe");
  for (size_t i = 0; i < std::size(kPartes); ++i) {
    const Parte& p = kPartes[i];
    SCOPED_TRACE(p.prefixo);
    abas->setCurrentIndex(abas->indexOf(C(folhas[i])));
    Combo(p.combo.c_str(), p.habilita.c_str());
    const std::string ie = "Edt" + p.prefixo + "InscEstd";
    const std::string esperado = p.prefixo == "Tom" ? "ISENTO" : "123456";
    E(ie)->setText("123456");
    auto* chk = C<QCheckBox>("ChkBx" + p.prefixo + "Isento");
    chk->click();
    ASSERT_TRUE(chk->isChecked());
    // Another tab and back to this one.
    abas->setCurrentIndex(abas->indexOf(C(folhas[(i + 1) % std::size(folhas)])));
    abas->setCurrentIndex(abas->indexOf(C(folhas[i])));
    EXPECT_TRUE(chk->isChecked());
    EXPECT_FALSE(Ativo(ie));
    EXPECT_FALSE(Ativo("Lbl" + p.prefixo + "InscEstd"));
    EXPECT_EQ(Texto(ie), esperado);
    // The other fields of the party are the operator's to fill.
    EXPECT_TRUE(Ativo("Edt" + p.prefixo + "RazSoc"));
    EXPECT_TRUE(Ativo(chk->objectName().toStdString()));
    // Emptied under the checked box, as "Limpar campos" empties it: shown again, the tomador's
    // reads "ISENTO" as its box says, the others' stay as they are.
    E(ie)->clear();
    // Selecting the page that is already current does nothing, so the test leaves for the next
    // sheet and returns. The remainder wraps the last party around: from index 4 it goes to (4 +
    // 1) % 5 = 0.
    abas->setCurrentIndex(abas->indexOf(C(folhas[(i + 1) % std::size(folhas)])));
    abas->setCurrentIndex(abas->indexOf(C(folhas[i])));
    EXPECT_FALSE(Ativo(ie));
    EXPECT_EQ(Texto(ie), p.prefixo == "Tom" ? "ISENTO" : "");
    // Unchecked, the registration is the operator's again, and stays so on the next showing.
    chk->click();
    abas->setCurrentIndex(abas->indexOf(C(folhas[(i + 1) % std::size(folhas)])));
    abas->setCurrentIndex(abas->indexOf(C(folhas[i])));
    // Showing the tab runs the party's rule again, which must read the box and not leave the edit
    // grey from before.
    EXPECT_TRUE(Ativo(ie));
    EXPECT_TRUE(Ativo("Lbl" + p.prefixo + "InscEstd"));
  }
  j_->hide();
}

TEST_F(RegrasTest, IcmsSituationTable) {
  // Position i means the same field here, in the captions and in the state strings: in "-***+" the
  // reduction percentage is off, the next three are on and starred, and the credit is on without a
  // star.
  const char* campos[] = {"IcmsPercRedBc", "IcmsVlrBC", "IcmsAliq", "ValorIcms", "VlrCredPres"};
  const char* legendas[] = {"Percentual de Redução da BC", "Valor da BC do ICMS",
                            "Alíquota do ICMS", "Valor do ICMS",
                            "Valor do Crédito Outorgado/Presumido"};
  // '-' off, '+' on, '*' on and mandatory.
  const std::pair<const char*, const char*> casos[] = {
      {"00 - Tributação normal do ICMS", "-***-"},
      {"20 - Tributação com redução de BC do ICMS", "****-"},
      {"40 - ICMS isenção", "-----"},
      {"41 - ICMS não tributado", "-----"},
      {"51 - ICMS diferido", "-----"},
      {"60 - ICMS cobrado anteriormente por substituição tributária", "-***+"},
      {"90 - ICMS outros", "+***+"},
      {"90 - ICMS devido à UF de origem da prestação", "+***-"},
      {"SIMPLES NACIONAL", "-----"},
  };
  for (const auto& [texto, estados] : casos) {
    SCOPED_TRACE(texto);
    // A value in each field shows that the rule only enables and disables; unlike the party rule
    // it empties nothing, so "7" must still be there even in the disabled ones.
    for (const char* c : campos) E(std::string("Edt") + c)->setText("7");
    Combo("CmbBxIcmsCST", texto);
    for (int i = 0; i < 5; ++i) {
      const std::string c = campos[i];
      EXPECT_EQ(Ativo("Edt" + c), estados[i] != '-') << c;
      EXPECT_EQ(Ativo("Lbl" + c), estados[i] != '-') << c;
      // Compared whole, so a star left over from the previous situation fails too, as when "40"
      // follows "20".
      EXPECT_EQ(Legenda("Lbl" + c), (estados[i] == '*' ? "* " : "") + std::string(legendas[i]));
      EXPECT_EQ(Texto("Edt" + c), "7");
    }
  }
  // An unknown text leaves the last situation's states.
  Combo("CmbBxIcmsCST", "90 - ICMS outros");
  Combo("CmbBxIcmsCST", "99 - outra");
  EXPECT_TRUE(Ativo("EdtVlrCredPres"));
  EXPECT_EQ(Legenda("LblIcmsVlrBC"), "* Valor da BC do ICMS");
}

// Two rules are nested here: the check box opens the whole set, and within it the percentage edit
// opens only for the choice "Outro Valor". Unchecking must close and empty both levels.
TEST_F(RegrasTest, InterstateIcmsAndTheSharingPercentage) {
  const char* campos[] = {
      "EdtInterestdVlrBaseCalc",     "EdtInterestdAliqUfTerm",   "EdtInterestdAliq",
      "EdtInterestdVlrIcmsUfIni",    "EdtInterestdVlrIcmsUfFin", "EdtInterestdPercIcmsFCPUfTerm",
      "EdtInterestdVlrIcmsFCPUfTerm"};
  auto* chk = C<QCheckBox>("ChkBxInterestdPreencIcms");
  for (const char* c : campos) EXPECT_FALSE(Ativo(c)) << c;
  chk->setChecked(true);
  for (const char* c : campos) {
    EXPECT_TRUE(Ativo(c)) << c;
    E(c)->setText("5");
  }
  EXPECT_TRUE(Ativo("CmbBxPercentPartUfIni"));
  EXPECT_FALSE(Ativo("EdtPercentPartUfIni"));
  Combo("CmbBxPercentPartUfIni", "Outro Valor");
  EXPECT_TRUE(Ativo("EdtPercentPartUfIni"));
  E("EdtPercentPartUfIni")->setText("70");
  Combo("CmbBxPercentPartUfIni", "80% em 2018");
  EXPECT_FALSE(Ativo("EdtPercentPartUfIni"));
  // Back to the choice that opens the percentage edit, so that finding it disabled after the box
  // is unchecked is the work of the check box and not of the "80% em 2018" choice.
  Combo("CmbBxPercentPartUfIni", "Outro Valor");
  chk->setChecked(false);
  for (const char* c : campos) {
    EXPECT_FALSE(Ativo(c)) << c;
    EXPECT_EQ(Texto(c), "") << c;
  }
  EXPECT_EQ(widgets::ComboText(C<QComboBox>("CmbBxPercentPartUfIni")), "");
  EXPECT_EQ(Texto("EdtPercentPartUfIni"), "");
  EXPECT_FALSE(Ativo("EdtPercentPartUfIni"));
}

TEST_F(RegrasTest, PurposeByModalShowsAndHidesTheTabs) {
  // The order of the letters in each case's string. "ssh==sh" reads: normal and substitution
  // shown, others hidden, complement and annulment as they were, road shown, waterway hidden.
  const char* abas[] = {"TbShtEmisCTeNormal", "TbShtCTeSubst",    "TbShtEmisCTeOutros",
                        "TbShtCTeComp",       "TbShtCTeAnulaVlr", "TbShtEmisRodov",
                        "TbShtEmisAquav"};
  // Per tab: 's' shown, 'h' hidden, '=' as it was; then whether the emission form is enabled.
  struct Caso {
    const char* finalidade;
    const char* modal;
    const char* abas;
    bool formaDeEmissao;
  } casos[] = {
      {"CT-e Normal", "Rodoviário", "shh==sh", true},
      {"CT-e Normal", "Aquaviário", "shh==hs", true},
      {"CT-e de Complemento de Valores", "Rodoviário", "h=sshhh", true},
      {"CT-e de Anulação de Valores", "Aquaviário", "h=shshh", false},
      {"CT-e de Substituição", "Rodoviário", "ssh==sh", true},
      {"CT-e de Substituição", "Aquaviário", "ssh==hs", true},
      {"outra finalidade", "Rodoviário", "=======", true},
  };
  for (const Caso& c : casos) {
    // Each case runs from all tabs shown and from all hidden. One start alone could not tell a tab
    // the rule sets from one it leaves alone: '=' has to follow the start, 's' and 'h' must not.
    for (bool antes : {true, false}) {
      SCOPED_TRACE(std::string(c.finalidade) + " / " + c.modal +
                   (antes ? " from shown" : " from hidden"));
      Combo("CmbBxModal", c.modal);
      Combo("CmbBxFinalEmis", "CT-e Normal");
      // A known start for the emission form: it must end disabled for the annulment purpose, and
      // stay enabled for a purpose the rule does not know.
      C("CmbBxFormEmis")->setEnabled(true);
      // Blocked so that the rule does not run yet; the tabs are first put into the starting state
      // below, and the direct call then runs it once from there.
      C("CmbBxFinalEmis")->blockSignals(true);
      Combo("CmbBxFinalEmis", c.finalidade);
      C("CmbBxFinalEmis")->blockSignals(false);
      for (const char* a : abas) {
        QWidget* f = C(a);
        for (QObject* p = f->parent(); p != nullptr; p = p->parent())
          if (auto* t = qobject_cast<QTabWidget*>(p)) {
            t->setTabVisible(t->indexOf(f), antes);
            break;
          }
      }
      j_->CmbBxFinalEmisChange();
      for (int i = 0; i < 7; ++i) {
        const bool esperado = c.abas[i] == '=' ? antes : c.abas[i] == 's';
        EXPECT_EQ(AbaVisivel(abas[i]), esperado) << abas[i];
      }
      EXPECT_EQ(Ativo("CmbBxFormEmis"), c.formaDeEmissao);
      EXPECT_EQ(Ativo("LblFormEmis"), c.formaDeEmissao);
    }
  }
  // The modal rule shows its tab whatever the purpose, also after the whole pass.
  Combo("CmbBxFinalEmis", "CT-e de Anulação de Valores");
  // The annulment purpose hides both modal tabs by itself, so whichever is shown from here on was
  // shown by the modal rule.
  EXPECT_FALSE(AbaVisivel("TbShtEmisRodov"));
  EXPECT_FALSE(AbaVisivel("TbShtEmisAquav"));
  Combo("CmbBxModal", "Aquaviário");
  EXPECT_TRUE(AbaVisivel("TbShtEmisAquav"));
  EXPECT_FALSE(AbaVisivel("TbShtEmisRodov"));
  for (const char* modal : {"Rodoviário", "Aquaviário"}) {
    // Changed silently, so that only the whole pass of AtualizarFormulario can bring the tabs into
    // line with the new modal.
    C("CmbBxModal")->blockSignals(true);
    Combo("CmbBxModal", modal);
    C("CmbBxModal")->blockSignals(false);
    j_->AtualizarFormulario();
    EXPECT_EQ(AbaVisivel("TbShtEmisRodov"), std::string(modal) == "Rodoviário");
    EXPECT_EQ(AbaVisivel("TbShtEmisAquav"), std::string(modal) == "Aquaviário");
  }
}

TEST_F(RegrasTest, ForecastKindsShowAndPlaceTheirFields) {
  // Per field (single, start, end): visible, and x when visible or moved ('-' where kept).
  struct Caso {
    const char* combo;
    const char* texto;
    bool visivel[3];
    // -1 means the position is not checked. With "Na data" the single field goes to 13 while the
    // hidden start and end go to 145 and 278; "No período" comes again after it, so the start must
    // move back from 145 to 13 and the end from 278 to 145.
    int x[3];
  } casos[] = {
      {"CmbBxPrevDt", "", {false, false, false}, {-1, -1, -1}},
      {"CmbBxPrevDt", "Sem data definida", {false, false, false}, {-1, -1, -1}},
      {"CmbBxPrevDt", "No período", {false, true, true}, {-1, 13, 145}},
      {"CmbBxPrevDt", "Na data", {true, false, false}, {13, 145, 278}},
      {"CmbBxPrevDt", "No período", {false, true, true}, {-1, 13, 145}},
      {"CmbBxPrevDt", "Até a data", {true, false, false}, {13, 145, 278}},
      {"CmbBxPrevDt", "A partir da data", {true, false, false}, {13, 145, 278}},
      {"CmbBxPrevHr", "No intervalo de tempo", {false, true, true}, {-1, 13, 145}},
      {"CmbBxPrevHr", "No horário", {true, false, false}, {13, 145, 278}},
      {"CmbBxPrevHr", "Até o horário", {true, false, false}, {13, 145, 278}},
      {"CmbBxPrevHr", "A partir do horário", {true, false, false}, {13, 145, 278}},
      {"CmbBxPrevHr", "Sem hora definida", {false, false, false}, {-1, -1, -1}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(std::string(c.combo) + " " + c.texto);
    const bool data = std::string(c.combo) == "CmbBxPrevDt";
    // Same slots as visivel and x: single, start, end. The label of each field must be shown and
    // placed with its edit.
    const std::string campos[] = {data ? "PrevDtData" : "PrevHrHora",
                                  data ? "PrevDtInicio" : "PrevHrInicio",
                                  data ? "PrevDtFim" : "PrevHrFim"};
    Combo(c.combo, c.texto);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(Visivel("Edt" + campos[i]), c.visivel[i]) << campos[i];
      EXPECT_EQ(Visivel("Lbl" + campos[i]), c.visivel[i]) << campos[i];
      if (c.x[i] >= 0) {
        EXPECT_EQ(C("Edt" + campos[i])->x(), c.x[i]) << campos[i];
        EXPECT_EQ(C("Lbl" + campos[i])->x(), c.x[i]) << campos[i];
      }
    }
  }
  // An unknown text changes nothing (set without its change event: an editable combo passes
  // through the empty text on the way).
  Combo("CmbBxPrevDt", "No período");
  C("CmbBxPrevDt")->blockSignals(true);
  Combo("CmbBxPrevDt", "Amanhã");
  C("CmbBxPrevDt")->blockSignals(false);
  // Called by hand because the change was silent. The period's fields must survive: treating
  // "Amanhã" as no date would hide the start.
  j_->CmbBxPrevDtChange();
  EXPECT_TRUE(Visivel("EdtPrevDtInicio"));
  EXPECT_EQ(C("EdtPrevDtFim")->x(), 145);
}

TEST_F(RegrasTest, SubstituteRadioButtons) {
  const char* papel[] = {"EdtInfNFeCTeTomadCpfCnpj",  "EdtInfNFeCTeTomadSerie",
                         "EdtInfNFeCTeTomadSubSerie", "EdtInfNFeCTeTomadNum",
                         "EdtInfNFeCTeTomadVlr",      "EdtInfNFeCTeTomadDtEmis"};
  // Refills the fields before each click, also those the previous click disabled. Only so can a
  // field that was emptied be told from one left alone: an 'x' field is disabled and still holds
  // the "35" put in here.
  auto preencher = [&] {
    for (const char* c : papel) E(c)->setText("1");
    widgets::SetComboText(C<QComboBox>("CmbBxInfNFeCTeTomadMod"), "01");
    for (const char* c : {"EdtChvAcessCTeTomad", "EdtChvAcessNFeTomad", "EdtChvAcessCTeAnula"})
      E(c)->setText("35");
  };
  // Per click: contributor group, CT-e key, NF-e key, paper document, annulment key;
  // 'a' enabled and kept, 'v' enabled and emptied, 'd' disabled and emptied, 'x' disabled and kept.
  struct Caso {
    const char* radio;
    const char* estados;
  } casos[] = {
      {"RdBttnTomadContribICMS", "aaaad"}, {"RdBttnChvAcessCTeTomad", "aaddx"},
      {"RdBttnChvAcessNFeTomad", "adadx"}, {"RdBttnInfNFeCTeTomad", "addvx"},
      {"RdBttnInfNFeCTeTomad", "addvx"},   {"RdBttnTomadNaoContribICMS", "dddda"},
  };
  // The cases build on one another, since the buttons keep their state between clicks; only the
  // texts are renewed.
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.radio);
    preencher();
    // The paper document button comes twice in a row. Its second click changes no state, yet the
    // refilled fields must be emptied again, so the rule has to follow the click and not the
    // change of the button.
    C<QRadioButton>(c.radio)->click();
    ASSERT_TRUE(C<QRadioButton>(c.radio)->isChecked());
    // Turns a letter into the two expectations: 'a' and 'v' mean enabled, 'a' and 'x' mean the
    // text is kept, which is "1" for the paper document and "35" for the keys.
    auto ver = [&](char e, bool ativo, const std::string& texto, const std::string& o) {
      EXPECT_EQ(ativo, e == 'a' || e == 'v') << o;
      EXPECT_EQ(texto, e == 'a' || e == 'x' ? (o == "papel" ? "1" : "35") : "") << o;
    };
    EXPECT_EQ(Grupo("Tomador é contribuinte do ICMS")->isEnabled(), c.estados[0] == 'a');
    ver(c.estados[1], Ativo("EdtChvAcessCTeTomad"), Texto("EdtChvAcessCTeTomad"), "cte");
    ver(c.estados[2], Ativo("EdtChvAcessNFeTomad"), Texto("EdtChvAcessNFeTomad"), "nfe");
    for (const char* p : papel) ver(c.estados[3], Ativo(p), Texto(p), "papel");
    EXPECT_EQ(Ativo("LblInfNFeCTeTomadNum"), c.estados[3] != 'd');
    ver(c.estados[4], Ativo("EdtChvAcessCTeAnula"), Texto("EdtChvAcessCTeAnula"), "anula");
  }
  // Not a contributor unchecks the three document buttons.
  for (const char* r : {"RdBttnChvAcessCTeTomad", "RdBttnChvAcessNFeTomad", "RdBttnInfNFeCTeTomad"})
    EXPECT_FALSE(C<QRadioButton>(r)->isChecked()) << r;
}

TEST_F(RegrasTest, EmissionFormAndNumericCodeShowTheirFields) {
  // Only the FSDA form shows the date and the justification. EPEC is in the list because it also
  // starts with "Contingência" and must not show them, so the rule cannot go by that word.
  const std::pair<const char*, bool> formas[] = {{"Normal", false},
                                                 {"Contingência FSDA", true},
                                                 {"Contingência EPEC", false},
                                                 {"Autorização pela SVC-SP", false},
                                                 {"", false}};
  for (const auto& [forma, mostra] : formas) {
    SCOPED_TRACE(forma);
    Combo("CmbBxFormEmis", forma);
    for (const char* c :
         {"EdtDtHrConting", "LblDtHrConting", "MemoJustificConting", "LblJustificConting"})
      EXPECT_EQ(Visivel(c), mostra) << c;
  }
  auto* chk = C<QCheckBox>("ChkBxCodNum");
  // Ends on false to see the fields hidden again after they were shown.
  for (bool marcado : {false, true, false}) {
    chk->setChecked(marcado);
    for (const char* c : {"EdtCodNum", "LblCodNum", "EdtDV", "LblDV"})
      EXPECT_EQ(Visivel(c), marcado) << c;
  }
}

TEST_F(RegrasTest, APartyTabReappliesItsRuleWhenSelected) {
  auto* combo = C<QComboBox>("CmbBxRecebedor");
  // Leaves the tab out of step on purpose: the combo already says "Com Recebedor" but its rule has
  // not run, so the fields are still disabled until the tab is selected.
  combo->blockSignals(true);
  widgets::SetComboText(combo, "Com Recebedor");
  combo->blockSignals(false);
  EXPECT_FALSE(Ativo("EdtRecebCpfCnpj"));
  j_->show();
  auto* abas = C<QTabWidget>("PgCtrlEmisCTe");
  abas->setCurrentIndex(abas->indexOf(C("TbShtEmisReceb")));
  EXPECT_TRUE(Ativo("EdtRecebCpfCnpj"));
  EXPECT_EQ(Legenda("LblRecebCpfCnpj"), "* CPF/CNPJ");
  j_->hide();
}

}  // namespace
