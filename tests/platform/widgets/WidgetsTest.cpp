/*
 * Checks the widget layer through real Qt widgets and events: handler wrapping, radio groups,
 * combo and edit helpers, file filters, file dialogs, the keyboard state and the application event
 * filter. Tests that could raise a message install scripted dialogs, which replay prepared answers
 * and record what was shown, and compare that record with a table of expected entries. The file
 * dialog tests instead run the real dialog, with a timer playing the user while the call blocks.
 * Dialogs, prompter and keyboard are process-wide, so a test that swaps one keeps the previous
 * object and puts it back.
 */
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <fstream>
#include <set>
#include <stdexcept>

#include "platform/rtl/Exception.h"
#include "platform/rtl/Prompter.h"
#include "platform/widgets/Controls.h"
#include "platform/widgets/Dialogs.h"
#include "platform/widgets/Handler.h"
#include "platform/widgets/Keyboard.h"
#include "tests/support/TestSupport.h"

namespace {

using widgets::ScriptedDialogs;

// Installs scripted dialogs for a test and puts the previous ones back.
class DialogsFixture : public testing::Test {
 protected:
  // The raw pointer is taken before the move, because ownership passes to the installed slot and
  // the tests still need to script answers and read Shown.
  void SetUp() override {
    auto d = std::make_unique<ScriptedDialogs>();
    dialogs_ = d.get();
    saved_ = widgets::SetDialogs(std::move(d));
  }
  // The scripted object comes back as the discarded result and is destroyed here, so dialogs_ must
  // not be used after this point.
  void TearDown() override { widgets::SetDialogs(std::move(saved_)); }

  ScriptedDialogs* dialogs_ = nullptr;
  std::unique_ptr<widgets::IDialogs> saved_;
};

using HandlerTest = DialogsFixture;

// Each row gives a handler, whether RunHandler reports that it ran to its end, and the messages
// left behind. An EAbort returns false like the other exceptions but leaves no entry; the thrown
// 42 carries no text, so a fixed message stands in.
TEST_F(HandlerTest, AbortIsSilentOtherExceptionsShowTheirMessageOnce) {
  struct Case {
    const char* what;
    std::function<void()> handler;
    bool ranToEnd;
    std::vector<ScriptedDialogs::Entry> shown;
  };
  const std::vector<Case> cases = {
      {"normal end", [] {}, true, {}},
      {"silent abort", [] { throw rtl::EAbort("já informado"); }, false, {}},
      {"system exception",
       [] { throw rtl::EConvertError("'x' is not a valid integer value"); },
       false,
       {{"error", "'x' is not a valid integer value"}}},
      {"standard exception",
       [] { throw std::runtime_error("Falha ao gravar"); },
       false,
       {{"error", "Falha ao gravar"}}},
      {"anything else", [] { throw 42; }, false, {{"error", "Erro desconhecido."}}},
  };
  for (const auto& c : cases) {
    // Shown accumulates over calls, so without this a row would also see the messages of the rows
    // before it.
    dialogs_->Shown.clear();
    EXPECT_EQ(widgets::RunHandler(c.handler), c.ranToEnd) << c.what;
    EXPECT_EQ(dialogs_->Shown, c.shown) << c.what;
  }
}

TEST_F(HandlerTest, AnExceptionLeavingAReceiverIsShownAndTheLoopGoesOn) {
  // A receiver that raises from its event handler, outside any wired handler.
  struct Raiser : QObject {
    int seen = 0;
    bool event(QEvent* e) override {
      if (e->type() != QEvent::User) return QObject::event(e);
      ++seen;
      throw rtl::Exception("Falha no evento");
    }
  } raiser;
  // Both events are queued before the single processEvents call. A count of 2 therefore shows that
  // the first exception did not stop delivery of the second event, and the two entries show that
  // each was reported.
  QCoreApplication::postEvent(&raiser, new QEvent(QEvent::User));
  QCoreApplication::postEvent(&raiser, new QEvent(QEvent::User));
  QCoreApplication::processEvents();
  EXPECT_EQ(raiser.seen, 2);
  EXPECT_EQ(dialogs_->Shown, (std::vector<ScriptedDialogs::Entry>{{"error", "Falha no evento"},
                                                                  {"error", "Falha no evento"}}));
}

TEST(RadioGroupTest, ItemIndexFollowsTheOriginalRules) {
  widgets::TRadioGroup group("Ambiente", {"Produção", "Homologação", "Outro"});
  int clicks = 0;
  group.OnClick = [&] { ++clicks; };
  EXPECT_EQ(group.ItemIndex(), -1);
  // The rows run in order on one group. An index past the end lands on the last item (7 becomes 2
  // with three items), and one below -1 becomes -1, no selection.
  const struct {
    int set;
    int expected;
  } cases[] = {{1, 1}, {7, 2}, {0, 0}, {-1, -1}, {-5, -1}, {2, 2}};
  for (const auto& c : cases) {
    group.SetItemIndex(c.set);
    EXPECT_EQ(group.ItemIndex(), c.expected) << c.set;
    // Counts the buttons themselves, so that ItemIndex cannot agree with the table while the
    // screen shows two items checked, or one after clearing.
    int checked = 0;
    for (auto* b : group.findChildren<QRadioButton*>()) checked += b->isChecked() ? 1 : 0;
    EXPECT_EQ(checked, c.expected < 0 ? 0 : 1) << c.set;
  }
  // Code changes fire the handler like the user's: 1, 2, 0, 2 selected something.
  EXPECT_EQ(clicks, 4);

  // The user clicking the checked item keeps it; another item moves the selection.
  group.show();
  auto buttons = group.findChildren<QRadioButton*>();
  // The last row of the table left item 2 selected, so this click falls on the item already
  // checked.
  QTest::mouseClick(buttons[2], Qt::LeftButton);
  EXPECT_EQ(group.ItemIndex(), 2);
  QTest::mouseClick(buttons[0], Qt::LeftButton);
  EXPECT_EQ(group.ItemIndex(), 0);
  EXPECT_EQ(group.Items(), (QStringList{"Produção", "Homologação", "Outro"}));
}

TEST(RadioGroupTest, TheUserMovesTheSelectionAndReselectingFiresNothing) {
  widgets::TRadioGroup group("Tipo do CT-e", {"Normal", "Complemento", "Anulação", "Substituto"});
  std::vector<int> fired;  // the item selected each time OnClick ran
  // Reading ItemIndex inside the handler also requires that the new selection is in place before
  // OnClick runs.
  group.OnClick = [&] { fired.push_back(group.ItemIndex()); };
  group.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&group));
  // The arrow keys go from the focused item, which an inactive window has none of.
  group.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&group));
  const auto buttons = group.findChildren<QRadioButton*>();
  ASSERT_EQ(buttons.size(), 4);
  // Looked up at each key press, not once: an arrow key moves the focus along with the selection,
  // so the next arrow must go to the newly focused button.
  auto focused = [] { return QApplication::focusWidget(); };
  // The steps build on one another, and the fired column holds the whole history so far. A step
  // that must fire nothing repeats the list of the step before, as the second click on item 1 does
  // with {1}.
  const struct {
    const char* what;
    std::function<void()> act;
    int index;
    std::vector<int> fired;
  } steps[] = {
      {"click an item", [&] { QTest::mouseClick(buttons[1], Qt::LeftButton); }, 1, {1}},
      {"click it again", [&] { QTest::mouseClick(buttons[1], Qt::LeftButton); }, 1, {1}},
      {"space on it", [&] { QTest::keyClick(buttons[1], Qt::Key_Space); }, 1, {1}},
      {"down arrow", [&] { QTest::keyClick(focused(), Qt::Key_Down); }, 2, {1, 2}},
      {"down again", [&] { QTest::keyClick(focused(), Qt::Key_Down); }, 3, {1, 2, 3}},
      {"up arrow", [&] { QTest::keyClick(focused(), Qt::Key_Up); }, 2, {1, 2, 3, 2}},
      {"cleared by code", [&] { group.SetItemIndex(-1); }, -1, {1, 2, 3, 2}},
      {"click after clearing",
       [&] { QTest::mouseClick(buttons[0], Qt::LeftButton); },
       0,
       {1, 2, 3, 2, 0}},
      {"and again", [&] { QTest::mouseClick(buttons[0], Qt::LeftButton); }, 0, {1, 2, 3, 2, 0}},
      {"another item",
       [&] { QTest::mouseClick(buttons[3], Qt::LeftButton); },
       3,
       {1, 2, 3, 2, 0, 3}},
  };
  for (const auto& s : steps) {
    s.act();
    EXPECT_EQ(group.ItemIndex(), s.index) << s.what;
    EXPECT_EQ(fired, s.fired) << s.what;
    int checked = 0;
    for (auto* b : buttons) checked += b->isChecked() ? 1 : 0;
    EXPECT_EQ(checked, s.index < 0 ? 0 : 1) << s.what;
  }
}

TEST_F(DialogsFixture, ControlsReadByVisibleTextAndHandlersFireOnCodeChanges) {
  QComboBox combo;
  combo.setEditable(true);
  combo.addItems({"Rodoviário", "Aquaviário"});
  std::vector<std::string> seen;
  // The handler stores the text it reads at that moment, which shows that the combo already holds
  // the new value when the change is reported.
  widgets::OnChange(&combo, [&] { seen.push_back(widgets::ComboText(&combo)); });
  widgets::SetComboText(&combo, "Aquaviário");
  EXPECT_EQ(combo.currentIndex(), 1);
  widgets::SetComboText(&combo, "texto livre");
  // Text that matches no item deselects the list but stays in the edit field, so code that needs
  // the value has to read the text and not the index.
  EXPECT_EQ(combo.currentIndex(), -1);
  EXPECT_EQ(widgets::ComboText(&combo), "texto livre");
  widgets::SetComboText(&combo, "");
  EXPECT_EQ(widgets::ComboText(&combo), "");
  // Just the first and last reports are fixed; how many changes are reported in between is left
  // open.
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), "Aquaviário");
  EXPECT_EQ(seen.back(), "");

  QCheckBox check("Isento");
  int toggles = 0;
  // The counter goes up before the throw, so 2 means the handler ran for checking and for
  // unchecking, and the first abort did not disconnect it.
  widgets::OnClick(&check, [&] {
    ++toggles;
    throw rtl::EAbort("");
  });
  check.setChecked(true);
  check.setChecked(false);
  EXPECT_EQ(toggles, 2);
  EXPECT_TRUE(dialogs_->Shown.empty());  // the abort stayed silent and inside the handler

  QLineEdit edit;
  int changes = 0;
  widgets::OnChange(&edit, [&] { ++changes; });
  edit.setText("abc");
  EXPECT_EQ(changes, 1);
}

TEST_F(DialogsFixture, ScriptedAnswersAndThePrompter) {
  dialogs_->YesNoAnswers = {true};
  // Answers are used up in order; the empty optional stands for Cancel.
  dialogs_->InputAnswers = {std::string("123"), std::nullopt};
  dialogs_->FileAnswers = {std::string("/tmp/a.xml")};
  widgets::IDialogs& d = widgets::GetDialogs();
  EXPECT_TRUE(d.AskYesNo("Continuar?"));
  EXPECT_FALSE(d.AskYesNo("De novo?"));  // no answer left: No
  std::string value = "padrão";
  EXPECT_TRUE(d.InputBox("Título", "Número", value));
  EXPECT_EQ(value, "123");
  EXPECT_FALSE(d.InputBox("Título", "Número", value));
  EXPECT_EQ(value, "123");  // Cancel leaves it
  std::string file;
  EXPECT_TRUE(d.OpenFile({"Selecione o XML", "*.XML", "", "/tmp", ""}, file));
  EXPECT_EQ(file, "/tmp/a.xml");
  // The one file answer was used by OpenFile and no other is set, so the folder choice counts as
  // cancelled.
  EXPECT_FALSE(d.SelectFolder("Pasta", "/tmp", file));

  // The prompter is given no dialogs of its own; its message has to arrive in the scripted ones
  // the fixture installed.
  auto savedPrompter = rtl::SetPrompter(std::make_unique<widgets::DialogPrompter>());
  rtl::GetPrompter().MostrarMensagem("Status do serviço: 107");
  rtl::SetPrompter(std::move(savedPrompter));
  EXPECT_EQ(dialogs_->Shown.back(),
            (ScriptedDialogs::Entry{"information", "Status do serviço: 107"}));
}

TEST(QtFilterTest, PipeListsBecomeQtFilters) {
  // Input is a list of label and pattern pairs split by pipes. A pattern list with capitals is
  // followed by a lower-case copy of the whole list, so "*.pfx; *.P12;" gives "*.pfx *.P12 *.pfx
  // *.p12" with *.pfx twice; one already in lower case gets no copy. "*.*" becomes "*", which also
  // matches names without a dot.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"Arquivos XML (*.XML)|*.XML|Todos os Arquivos (*.*)|*.*",
       "Arquivos XML (*.XML *.xml);;Todos os Arquivos (*)"},
      {"Certificados|*.pfx; *.P12;|Tudo|*.*;*",
       "Certificados (*.pfx *.P12 *.pfx *.p12);;Tudo (* *)"},
      {"Arquivos PFX (*.pfx)|*.pfx", "Arquivos PFX (*.pfx)"},
      {"Imagens|*.BMP;*.JPG", "Imagens (*.BMP *.JPG *.bmp *.jpg)"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(widgets::QtFilter(c.in), c.out) << c.in;
}

TEST(QtFilterTest, TheDefaultExtensionIsTheSuffixOfAPattern) {
  // What follows the last dot counts, in lower case, or the whole text when there is no dot. A
  // wildcard left in that part, as in "*.*" or "*.xm?", gives no suffix.
  const struct {
    const char* ext;
    const char* suffix;
  } cases[] = {
      {"XML", "xml"},
      {"*.XML", "xml"},
      {"*-cte.xml", "xml"},
      {"*-ProcInutCTe.xml", "xml"},
      {"*", ""},
      {"*.*", ""},
      {"", ""},
      {"*.xm?", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(widgets::QtDefaultSuffix(c.ext), c.suffix) << c.ext;
}

// Runs a real open or save dialog and hands it, on each tick of a timer once it is up, to `use`
// (with the tick's number), which acts as the user would; a message box the dialog raises (a
// file not found) is recorded and closed, and a dialog still open after some ticks is cancelled.
std::string RunFileDialog(bool save, const widgets::FileDialogOptions& options,
                          const std::function<void(QFileDialog&, int)>& use,
                          std::vector<std::string>& boxes) {
  int ticks = 0;
  QTimer timer;
  // Connected and started before the dialog opens, because the open or save call returns only when
  // the dialog closes; the ticks arrive from the dialog's own event loop.
  QObject::connect(&timer, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    // A message box raised by the file dialog is the active modal window while it is up, so it is
    // handled first, and ticks does not advance meanwhile.
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      boxes.push_back(box->text().toStdString());
      box->reject();
    } else if (auto* d = qobject_cast<QFileDialog*>(modal)) {
      // At 20 ms a tick this gives up after about two seconds, so a dialog that never closes fails
      // the test instead of hanging it.
      if (ticks > 100)
        d->reject();
      else
        use(*d, ticks++);
    }
  });
  timer.start(20);
  std::string chosen;
  widgets::QtDialogs dialogs;
  const bool ok = save ? dialogs.SaveFile(options, chosen) : dialogs.OpenFile(options, chosen);
  return ok ? chosen : std::string("(cancelado)");
}

TEST(QtDialogsTest, ANameTypedWithoutExtensionTakesTheDefaultOne) {
  testsupport::ScratchDir dir;
  std::ofstream(dir / "35191212345678000190570010000000011000000010-cte.xml") << "<CTe/>";
  const std::string filter =
      "Arquivos CTe (*-cte.xml)|*-cte.xml|Arquivos XML (*.xml)|*.xml|Todos os Arquivos (*.*)|*.*";
  // The open row needs its file on disk, which is why it was written above; the save rows name new
  // files. With "*.*" there is no default suffix, so "sem-extensao" stays as typed.
  const struct {
    bool save;
    const char* ext;
    const char* typed;
    std::string chosen;
  } cases[] = {
      {false, "*-cte.xml", "35191212345678000190570010000000011000000010-cte",
       dir / "35191212345678000190570010000000011000000010-cte.xml"},
      {true, "*-cte.xml", "novo", dir / "novo.xml"},
      {true, "*.XML", "Nota Fiscal", dir / "Nota Fiscal.xml"},
      {true, "*.*", "sem-extensao", dir / "sem-extensao"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> boxes;
    const auto typeAndAccept = [&](QFileDialog& d, int tick) {
      if (tick != 0) return;  // a dialog still up afterwards refused the name
      d.findChild<QLineEdit*>("fileNameEdit")->setText(QString::fromUtf8(c.typed));
      // Queued so that the timer's callback has returned before accept runs. If accept raises a
      // message box, the timer must be free to fire again and close it. Calling by name also
      // reaches accept, which is protected in QFileDialog.
      QMetaObject::invokeMethod(&d, "accept", Qt::QueuedConnection);
    };
    EXPECT_EQ(RunFileDialog(c.save, {"Arquivo", c.ext, filter, dir.Path().string(), ""},
                            typeAndAccept, boxes),
              c.chosen)
        << c.ext << " " << c.typed;
    // The streamed front() is evaluated only when the expectation fails, that is, when there is a
    // box to show.
    EXPECT_TRUE(boxes.empty()) << boxes.front();
  }
}

TEST(QtDialogsTest, AllFilesListsNamesWithoutADotToo) {
  testsupport::ScratchDir dir;
  for (const char* name : {"CERTIFICADO", "empresa.pfx", "FILIAL.PFX", "logo.bmp"})
    std::ofstream(dir / name) << "x";
  const struct {
    int filter;
    std::set<std::string> listed;
  } cases[] = {
      {0, {"FILIAL.PFX", "empresa.pfx"}},
      {1, {"CERTIFICADO", "FILIAL.PFX", "empresa.pfx", "logo.bmp"}},
  };
  for (const auto& c : cases) {
    std::set<std::string> listed;
    std::vector<std::string> boxes;
    // The folder is read in the background: the list is taken once it holds what is expected,
    // or when the dialog gives up.
    const auto look = [&](QFileDialog& d, int tick) {
      // Chosen once, on the first tick; the index follows the order of the pairs in the filter
      // string, 0 for the PFX files and 1 for all files.
      if (tick == 0) d.selectNameFilter(d.nameFilters().at(c.filter));
      auto* view = d.findChild<QAbstractItemView*>("listView");
      // An earlier tick may have seen a half-read folder or the list before filtering, so each
      // look starts afresh.
      listed.clear();
      for (int r = 0; r < view->model()->rowCount(view->rootIndex()); ++r)
        listed.insert(
            view->model()->index(r, 0, view->rootIndex()).data().toString().toStdString());
      // Cancelling ends the wait early. If the names never match, the last list seen remains for
      // the comparison after the call.
      if (listed == c.listed) d.reject();
    };
    RunFileDialog(
        false,
        {"Selecione o certificado", "pfx", "Arquivos PFX (*.pfx)|*.pfx|Todos os Arquivos (*.*)|*.*",
         dir.Path().string(), ""},
        look, boxes);
    EXPECT_EQ(listed, c.listed) << c.filter;
  }
}

TEST(KeyboardTest, OffscreenHasNoCapsLockAndTheSeamReplacesIt) {
  EXPECT_FALSE(widgets::GetKeyboard().CapsLockOn());
  auto saved = widgets::SetKeyboard(std::make_unique<widgets::FixedKeyboard>(true));
  EXPECT_TRUE(widgets::GetKeyboard().CapsLockOn());
  // Puts the real keyboard back, and the check after it confirms that the fixed state is gone.
  widgets::SetKeyboard(std::move(saved));
  EXPECT_FALSE(widgets::GetKeyboard().CapsLockOn());
}

TEST(ApplicationEventsTest, SeesEveryEventOnceAndNeverConsumesIt) {
  widgets::TApplicationEvents events;
  int messages = 0;
  QLineEdit edit;
  events.OnMessage = [&] {
    ++messages;
    // What the handler does sends events of its own; they are not seen again inside it.
    edit.setText(QString::number(messages));
  };
  // A filter on the application object sees events bound for other objects too, so receiver needs
  // no link to events.
  QCoreApplication::instance()->installEventFilter(&events);
  struct Receiver : QObject {
    int got = 0;
    bool event(QEvent* e) override {
      if (e->type() == QEvent::User) ++got;
      return QObject::event(e);
    }
  } receiver;
  const int before = messages;
  QEvent e(QEvent::User);
  QCoreApplication::sendEvent(&receiver, &e);
  // The receiver still gets its event, so the filter passed it on.
  EXPECT_EQ(receiver.got, 1);
  // A lower bound, since other events may be delivered during the same call.
  EXPECT_GE(messages, before + 1);
  // Removed while edit still exists: edit is destroyed before events, and a filter left in place
  // could run the handler on it during that destruction.
  QCoreApplication::instance()->removeEventFilter(&events);
}

}  // namespace
