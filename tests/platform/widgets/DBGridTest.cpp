// The data-aware grid and navigator on the dataset tests' vector dataset: pick lists storing
// codes, typing rows with the keyboard, Escape, errors through the dialog seam, the navigator's
// buttons following the dataset's state, and a grid over 5,000 rows that paints from its window
// without reading records.
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QScreen>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <cstdlib>

#include "platform/widgets/DBGrid.h"
#include "platform/widgets/DBNavigator.h"
#include "platform/widgets/Dialogs.h"
#include "tests/platform/dataset/support/VectorDataSet.h"

namespace {

using dstest::TVectorDataSet;
using widgets::ScriptedDialogs;
using widgets::TNavigateBtn;

// Counts the records the dataset reads through its cursor.
class CountingDataSet : public TVectorDataSet {
 public:
  int Reads = 0;

 protected:
  db::TGetResult GetRecord(db::TRecordBuffer buffer, db::TGetMode mode, bool doCheck) override {
    ++Reads;
    return TVectorDataSet::GetRecord(buffer, mode, doCheck);
  }
};

class GridTest : public testing::Test {
 protected:
  void SetUp() override {
    auto d = std::make_unique<ScriptedDialogs>();
    dialogs_ = d.get();
    saved_ = widgets::SetDialogs(std::move(d));
  }
  void TearDown() override { widgets::SetDialogs(std::move(saved_)); }

  // The cargo table of the bill of lading: a code column, a kind and a quantity.
  void Cargo(std::vector<std::vector<rtl::Variant>> rows = {}) {
    ds_.FieldDefs().Add("CodUnidMed", db::ftString, 2);
    ds_.FieldDefs().Add("TipoMedida", db::ftString, 40);
    ds_.FieldDefs().Add("Qtde", db::ftFloat);
    for (auto& r : rows) ds_.LoadRow(r);
    source_.SetDataSet(&ds_);
    ds_.Open();
  }
  void Show(widgets::TDBGrid& grid, int height = 200) {
    grid.resize(420, height);
    grid.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));
  }
  // Keys go where the user's would: the cell's editor when one is open, else the grid. Queued
  // work (an editor committing after Return) is done before the next key.
  static QWidget* Target(widgets::TDBGrid& grid) {
    QWidget* editor = grid.View()->indexWidget(grid.View()->currentIndex());
    return editor ? editor : grid.View();
  }
  static void Type(widgets::TDBGrid& grid, const QString& text) {
    for (QChar c : text) {
      QTest::keyClick(Target(grid), c.toLatin1());
      QCoreApplication::processEvents();
    }
  }
  static void Key(widgets::TDBGrid& grid, Qt::Key key, Qt::KeyboardModifiers mods = {}) {
    QTest::keyClick(Target(grid), key, mods);
    QCoreApplication::processEvents();
  }
  std::string Cell(widgets::TDBGrid& grid, int row, int column) {
    return grid.Model()->index(row, column).data().toString().toStdString();
  }

  ScriptedDialogs* dialogs_ = nullptr;
  std::unique_ptr<widgets::IDialogs> saved_;
  CountingDataSet ds_;
  db::TDataSource source_;
};

const std::vector<std::string> kUnidades = {"00-M3",      "01-KG",     "02-TON",
                                            "03-UNIDADE", "04-LITROS", "05-MMBTU"};

TEST_F(GridTest, PickListEntriesAreStoredAsMuchAsTheFieldHolds) {
  const struct {
    int size;
    std::vector<std::string> pick;
    int chosen;
    const char* stored;
  } cases[] = {
      {2, kUnidades, 1, "01"},
      {1, {"0- Remetente", "1- Expedidor", "2- Recebedor"}, 1, "1"},
      {2, {"00- CTRC", "08- DTA (Despacho de Transito Aduaneiro)", "99- outros"}, 1, "08"},
      {40, {"PESO BRUTO", "PESO BASE DE CÁLCULO"}, 1, "PESO BASE DE CÁLCULO"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    TVectorDataSet ds;
    ds.FieldDefs().Add("Codigo", db::ftString, c.size);
    db::TDataSource source;
    source.SetDataSet(&ds);
    ds.Open();
    widgets::TDBGrid grid;
    grid.SetColumns({{"CODIGO", "Código", 0, c.pick, false}});  // the name in any case
    grid.SetDataSource(&source);
    Show(grid);
    ASSERT_EQ(grid.Model()->rowCount({}), 1);  // an empty table still shows a row to type into

    QTableView* view = grid.View();
    view->edit(grid.Model()->index(0, 0));
    auto* combo = qobject_cast<QComboBox*>(view->indexWidget(grid.Model()->index(0, 0)));
    ASSERT_NE(combo, nullptr);
    ASSERT_EQ(combo->count(), static_cast<int>(c.pick.size()));
    combo->setCurrentIndex(c.chosen);
    Key(grid, Qt::Key_Return);
    EXPECT_EQ(ds.State(), db::TDataSetState::dsInsert);
    ds.Post();
    ASSERT_EQ(ds.Rows().size(), 1u);
    EXPECT_EQ(ds.RowText(0, 0), c.stored);
    EXPECT_EQ(Cell(grid, 0, 0), c.stored);

    // Opening the cell again shows the entry the stored code came from.
    view->edit(grid.Model()->index(0, 0));
    combo = qobject_cast<QComboBox*>(view->indexWidget(grid.Model()->index(0, 0)));
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->currentText().toStdString(), c.pick[static_cast<size_t>(c.chosen)]);
    Key(grid, Qt::Key_Return);  // left as it was: no edit starts
    EXPECT_EQ(ds.State(), db::TDataSetState::dsBrowse);
  }
  EXPECT_TRUE(dialogs_->Shown.empty());
}

TEST_F(GridTest, RowsTypedWithTheKeyboardArePostedAndEscapeCancels) {
  Cargo();
  widgets::TDBGrid grid;
  grid.SetColumns({{"CodUnidMed", "Unid.", 60, kUnidades, false},
                   {"TipoMedida", "Tipo de Medida", 150, {}, false},
                   {"Qtde", "Quantidade", 90, {}, false}});
  grid.SetDataSource(&source_);
  Show(grid);
  grid.View()->setFocus();

  // First row: the code typed into the pick list's box, then the other columns. The row is
  // in insert from the first key on.
  Type(grid, "01");
  EXPECT_EQ(ds_.State(), db::TDataSetState::dsInsert);
  // Keys sent to the grid itself reach the cell's editor.
  Key(grid, Qt::Key_Tab);
  QTest::keyClicks(grid.View(), "PESO BRUTO");
  Key(grid, Qt::Key_Tab);
  Type(grid, "1500");
  Key(grid, Qt::Key_Return);
  EXPECT_EQ(ds_.State(), db::TDataSetState::dsInsert);
  EXPECT_TRUE(ds_.Rows().empty());

  // Down leaves the row, which posts it, and appends the next.
  Key(grid, Qt::Key_Down);
  ASSERT_EQ(ds_.Rows().size(), 1u);
  EXPECT_EQ(ds_.RowText(0, 0), "01");
  EXPECT_EQ(ds_.RowText(0, 1), "PESO BRUTO");
  EXPECT_EQ(ds_.State(), db::TDataSetState::dsInsert);
  EXPECT_EQ(grid.Model()->rowCount({}), 2);
  EXPECT_EQ(grid.View()->currentIndex().row(), 1);

  // Escape in the cell being typed drops the appended row.
  grid.SetSelectedIndex(1);
  Type(grid, "CAIXAS");
  Key(grid, Qt::Key_Escape);
  EXPECT_EQ(ds_.State(), db::TDataSetState::dsBrowse);
  EXPECT_EQ(ds_.Rows().size(), 1u);
  EXPECT_EQ(grid.Model()->rowCount({}), 1);

  // Escape also drops a change typed into a stored row, after its cell was left.
  grid.SetSelectedIndex(2);
  Type(grid, "7");
  Key(grid, Qt::Key_Return);
  EXPECT_EQ(ds_.State(), db::TDataSetState::dsEdit);
  EXPECT_EQ(Cell(grid, 0, 2), "7");
  Key(grid, Qt::Key_Escape);
  EXPECT_EQ(ds_.State(), db::TDataSetState::dsBrowse);
  ds_.First();
  EXPECT_EQ(ds_.FieldByName("Qtde").AsFloat(), 1500.0);
  EXPECT_EQ(Cell(grid, 0, 2), "1500");

  // Insert, Ctrl+Delete answered No and then Yes.
  Key(grid, Qt::Key_Insert);
  EXPECT_EQ(ds_.State(), db::TDataSetState::dsInsert);
  Key(grid, Qt::Key_Escape);
  dialogs_->YesNoAnswers = {false, true};
  Key(grid, Qt::Key_Delete, Qt::ControlModifier);
  EXPECT_EQ(ds_.Rows().size(), 1u);
  Key(grid, Qt::Key_Delete, Qt::ControlModifier);
  EXPECT_TRUE(ds_.Rows().empty());
  EXPECT_EQ(dialogs_->Shown, (std::vector<ScriptedDialogs::Entry>{{"yesno", "Excluir registro?"},
                                                                  {"yesno", "Excluir registro?"}}));
}

TEST_F(GridTest, RefusedTextsAndPostsAreShownOnceAndLoseNothing) {
  Cargo({{"01", "PESO BRUTO", 10.0}});
  widgets::TDBGrid grid;
  grid.SetDataSource(&source_);  // no columns: one per field
  widgets::TDBNavigator nav;
  nav.SetDataSource(&source_);
  Show(grid);
  ASSERT_EQ(grid.Model()->columnCount({}), 3);
  EXPECT_EQ(grid.Model()->headerData(2, Qt::Horizontal).toString().toStdString(), "Qtde");

  // A text the float field does not take: one error box, the value stays.
  EXPECT_FALSE(grid.Model()->setData(grid.Model()->index(0, 2), "dez"));
  ASSERT_EQ(dialogs_->Shown.size(), 1u);
  EXPECT_EQ(dialogs_->Shown[0].kind, "error");
  EXPECT_NE(dialogs_->Shown[0].text.find("dez"), std::string::npos) << dialogs_->Shown[0].text;
  EXPECT_EQ(ds_.FieldByName("Qtde").AsFloat(), 10.0);

  // A post the dataset refuses (a locked record): one error box, the row stays in edit with
  // what was typed, and a later post stores it.
  dialogs_->Shown.clear();
  ASSERT_TRUE(grid.Model()->setData(grid.Model()->index(0, 2), "12"));
  ds_.RefusePosts = 1;
  nav.BtnClick(TNavigateBtn::nbPost);
  ASSERT_EQ(dialogs_->Shown.size(), 1u);
  EXPECT_EQ(dialogs_->Shown[0].kind, "error");
  EXPECT_EQ(ds_.State(), db::TDataSetState::dsEdit);
  EXPECT_EQ(Cell(grid, 0, 2), "12");
  nav.BtnClick(TNavigateBtn::nbPost);
  EXPECT_EQ(ds_.State(), db::TDataSetState::dsBrowse);
  EXPECT_EQ(ds_.FieldByName("Qtde").AsFloat(), 12.0);
  EXPECT_EQ(dialogs_->Shown.size(), 1u);

  // Typing enables the navigator's post, which writes the text still in the grid's editor.
  EXPECT_FALSE(nav.Button(TNavigateBtn::nbPost)->isEnabled());
  grid.SetSelectedIndex(1);
  Type(grid, "CAIXAS");
  ASSERT_NE(qobject_cast<QLineEdit*>(Target(grid)), nullptr);
  EXPECT_TRUE(nav.Button(TNavigateBtn::nbPost)->isEnabled());
  nav.BtnClick(TNavigateBtn::nbPost);
  EXPECT_EQ(ds_.State(), db::TDataSetState::dsBrowse);
  EXPECT_EQ(ds_.RowText(0, 1), "CAIXAS");
}

// A field's own text handler may store less than was typed (the digits of a key pasted in
// groups): the cell hands it the whole text, which was refused for its length before the handler
// saw it. What the handler stores is refused only when it is the typed text cut at the column.
TEST_F(GridTest, AFieldsTextHandlerSeesTheWholeTextBeforeItsLengthIsChecked) {
  TVectorDataSet ds;
  ds.FieldDefs().Add("Chave", db::ftString, 4);
  ds.LoadRow({rtl::Variant(std::string("0000"))});
  db::TDataSource source;
  source.SetDataSet(&ds);
  ds.Open();
  ds.FieldByName("Chave").OnSetText = [](db::TField& f, const std::string& text) {
    std::string kept;
    for (char c : text)
      if (c != ' ' && c != '.') kept += c;
    f.SetAsString(kept);
  };
  widgets::TDBGrid grid;
  grid.SetColumns({{"Chave", "Chave de Acesso", 0, {}, false}});
  grid.SetDataSource(&source);
  Show(grid);
  const struct {
    const char* typed;
    bool editing;        // the row is already being edited when the text comes
    const char* stored;  // nullptr: refused, the cell keeps what it had
  } cases[] = {
      {"12 34", false, "1234"}, {" 4.3.2.1 ", true, "4321"}, {"123456", false, nullptr},
      {"98765", true, nullptr}, {"5 6", false, "56"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    dialogs_->Shown.clear();
    const std::string before = ds.FieldByName("Chave").AsString();
    if (c.editing) ds.Edit();
    EXPECT_EQ(grid.Model()->setData(grid.Model()->index(0, 0), QString::fromUtf8(c.typed)),
              c.stored != nullptr);
    EXPECT_EQ(ds.FieldByName("Chave").AsString(), c.stored ? c.stored : before);
    if (c.stored != nullptr) {
      EXPECT_TRUE(dialogs_->Shown.empty());
    } else {
      EXPECT_EQ(dialogs_->Shown, (std::vector<ScriptedDialogs::Entry>{
                                     {"error", "O texto de \"Chave de Acesso\" tem " +
                                                   std::to_string(std::string(c.typed).size()) +
                                                   " caracteres; a coluna guarda no máximo 4."}}));
      EXPECT_EQ(ds.State(), c.editing ? db::TDataSetState::dsEdit : db::TDataSetState::dsBrowse);
    }
    if (ds.State() != db::TDataSetState::dsBrowse) ds.Post();
    EXPECT_EQ(ds.RowText(0, 0), c.stored ? c.stored : before);
  }
}

TEST_F(GridTest, NavigatorButtonsFollowTheDataSetState) {
  using B = TNavigateBtn;
  widgets::TDBNavigator nav;
  auto enabled = [&] {
    std::string s;
    for (int i = 0; i < widgets::kNavigateButtons; ++i)
      s += nav.Button(static_cast<B>(i))->isEnabled() ? '1' : '0';
    return s;
  };
  // Buttons: first prior next last insert delete edit post cancel refresh.
  EXPECT_EQ(enabled(), "0000000000");  // no data source
  ds_.FieldDefs().Add("V", db::ftInteger);
  source_.SetDataSet(&ds_);
  nav.SetDataSource(&source_);
  EXPECT_EQ(enabled(), "0000000000");  // closed
  ds_.Open();
  EXPECT_EQ(enabled(), "0000100001");  // empty: only insert and refresh

  const struct {
    const char* what;
    std::function<void()> step;
    const char* expected;
  } steps[] = {
      {"three rows, on the first",
       [&] {
         for (int i = 1; i <= 3; ++i) ds_.AppendRecord({i});
         ds_.First();
       },
       "0011111001"},
      {"middle", [&] { nav.BtnClick(B::nbNext); }, "1111111001"},
      {"last", [&] { nav.BtnClick(B::nbLast); }, "1100111001"},
      {"editing", [&] { nav.BtnClick(B::nbEdit); }, "1100110111"},
      // Leaving the edit re-reads the window: the dataset no longer claims its end.
      {"cancelled", [&] { nav.BtnClick(B::nbCancel); }, "1111111001"},
      {"inserting", [&] { nav.BtnClick(B::nbInsert); }, "1111110111"},
      {"posted",
       [&] {
         ds_.FieldByName("V").SetAsInteger(9);
         nav.BtnClick(B::nbPost);
       },
       "1111111001"},
      {"read-only",
       [&] {
         ds_.ReadOnly = true;
         ds_.Refresh();
       },
       "1111000001"},
      {"closed", [&] { ds_.Close(); }, "0000000000"},
  };
  for (const auto& s : steps) {
    s.step();
    EXPECT_EQ(enabled(), s.expected) << s.what;
  }
  ds_.ReadOnly = false;
  ds_.Open();
  ASSERT_EQ(ds_.Rows().size(), 4u);

  // Delete asks; No keeps the row, Yes removes it. Disabled buttons do nothing.
  dialogs_->YesNoAnswers = {false, true};
  nav.BtnClick(B::nbDelete);
  EXPECT_EQ(ds_.Rows().size(), 4u);
  nav.BtnClick(B::nbDelete);
  EXPECT_EQ(ds_.Rows().size(), 3u);
  nav.BtnClick(B::nbPost);
  EXPECT_EQ(dialogs_->Shown.size(), 2u);

  // A real click on a button does what BtnClick does.
  nav.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&nav));
  ds_.First();
  QTest::mouseClick(nav.Button(B::nbLast), Qt::LeftButton);
  EXPECT_TRUE(ds_.Eof());
}

TEST_F(GridTest, FiveThousandRowsPaintFromTheWindowWithoutReadingRecords) {
  ds_.FieldDefs().Add("N", db::ftInteger);
  ds_.FieldDefs().Add("Nome", db::ftString, 20);
  for (int i = 1; i <= 5000; ++i) ds_.LoadRow({i, "linha " + std::to_string(i)});
  source_.SetDataSet(&ds_);
  ds_.Open();
  widgets::TDBGrid grid;
  grid.SetDataSource(&source_);
  Show(grid, 300);
  QCoreApplication::processEvents();

  QAbstractItemModel* model = grid.Model();
  const int rows = model->rowCount({});
  ASSERT_GT(rows, 3);
  ASSERT_LT(rows, 40);  // the rows on the screen, not the table
  EXPECT_EQ(grid.View()->verticalScrollBar()->maximum(), 0);

  // Repaints read the window's buffers only.
  ds_.Reads = 0;
  for (int i = 0; i < 5; ++i) {
    QImage shot = grid.grab().toImage();
    ASSERT_FALSE(shot.isNull());
    grid.View()->viewport()->repaint();
  }
  EXPECT_EQ(ds_.Reads, 0);

  // Moving reads what comes into view, about a screen, and the scroll bar follows.
  // The bar's value is the first row on the screen, its page the screen.
  Key(grid, Qt::Key_PageDown);
  EXPECT_LE(ds_.Reads, rows + 2);
  EXPECT_EQ(ds_.RecNo(), rows + 1);
  EXPECT_EQ(grid.ScrollBar()->value(), std::stoi(Cell(grid, 0, 0)) - 1);
  EXPECT_EQ(grid.ScrollBar()->maximum(), 5000 - rows);
  EXPECT_EQ(grid.ScrollBar()->pageStep(), rows);
  Key(grid, Qt::Key_End, Qt::ControlModifier);
  EXPECT_EQ(Cell(grid, rows - 1, 0), "5000");
  EXPECT_EQ(grid.View()->currentIndex().row(), rows - 1);
  EXPECT_EQ(grid.ScrollBar()->value(), 5000 - rows);
  grid.ScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
  EXPECT_EQ(Cell(grid, 0, 0), "1");
  EXPECT_EQ(ds_.RecNo(), 1);
  EXPECT_EQ(grid.ScrollBar()->value(), 0);
  grid.ScrollBar()->setSliderPosition(2499);
  grid.ScrollBar()->triggerAction(QAbstractSlider::SliderMove);
  EXPECT_EQ(ds_.RecNo(), 2500);
  EXPECT_EQ(ds_.FieldByName("Nome").AsString(), "linha 2500");

  // A click on a row moves the dataset to it.
  const QRect cell = grid.View()->visualRect(model->index(2, 1));
  QTest::mouseClick(grid.View()->viewport(), Qt::LeftButton, {}, cell.center());
  const int topRecord = std::stoi(Cell(grid, 0, 0));
  EXPECT_EQ(ds_.FieldByName("N").AsInteger(), topRecord + 2);

  ds_.Reads = 0;
  grid.View()->viewport()->repaint();
  EXPECT_EQ(ds_.Reads, 0);
}

// A search that finds a few rows: they all fit on the screen, so the bar has nothing to scroll
// (its handle fills the groove) wherever the current row is, while a row is appended and once
// every row is deleted.
TEST_F(GridTest, AFewRowsThatFitTheScreenLeaveNothingToScroll) {
  Cargo({{"00", "PESO BRUTO", 1.0}, {"01", "PESO BASE", 2.0}, {"03", "UNIDADE", 3.0}});
  widgets::TDBGrid grid;
  grid.SetDataSource(&source_);
  Show(grid, 300);
  QCoreApplication::processEvents();
  const int rows = grid.Model()->rowCount({});
  ASSERT_EQ(rows, 3);
  QScrollBar* bar = grid.ScrollBar();
  const int page = bar->pageStep();
  EXPECT_GT(page, 3);
  const auto atTop = [&](const char* when) {
    SCOPED_TRACE(when);
    EXPECT_EQ(bar->minimum(), 0);
    EXPECT_EQ(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), 0);
    EXPECT_EQ(bar->pageStep(), page);
  };
  atTop("first row");
  Key(grid, Qt::Key_Down);
  Key(grid, Qt::Key_Down);
  ASSERT_EQ(ds_.RecNo(), 3);
  atTop("last row");
  Key(grid, Qt::Key_Down);  // appends a row
  ASSERT_EQ(ds_.State(), db::TDataSetState::dsInsert);
  atTop("row appended");
  Key(grid, Qt::Key_Escape);
  ASSERT_EQ(ds_.State(), db::TDataSetState::dsBrowse);
  atTop("append cancelled");
  grid.ScrollBar()->triggerAction(QAbstractSlider::SliderToMaximum);
  EXPECT_EQ(ds_.RecNo(), 3);
  atTop("dragged to the end");
  for (int i = 0; i < 3; ++i) ds_.Delete();
  ASSERT_EQ(ds_.RecordCount(), 0);
  atTop("every row deleted");
  if (const char* folder = std::getenv("TRELM_SHOTS"))
    grid.grab().toImage().save(QString::fromUtf8(folder) + "/grid-few-rows.png");
}

// The wheel over the rows moves the dataset as the wheel over the bar does; neither the wheel nor
// the paging keys go past the ends or append a row there.
TEST_F(GridTest, WheelAndKeysPastTheEnds) {
  ds_.FieldDefs().Add("N", db::ftInteger);
  for (int i = 1; i <= 100; ++i) ds_.LoadRow({i});
  source_.SetDataSet(&ds_);
  ds_.Open();
  widgets::TDBGrid grid;
  grid.SetDataSource(&source_);
  Show(grid, 300);
  QCoreApplication::processEvents();
  QWidget* rows = grid.View()->viewport();
  const auto wheel = [&](QWidget* target, int notches) {
    const QPoint at = target->rect().center();
    for (int i = 0; i < std::abs(notches); ++i) {
      QWheelEvent event(at, target->mapToGlobal(at), QPoint(), QPoint(0, notches < 0 ? -120 : 120),
                        Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
      QCoreApplication::sendEvent(target, &event);
      QCoreApplication::processEvents();
    }
  };
  wheel(rows, -2);  // down
  const int moved = ds_.RecNo();
  EXPECT_GT(moved, 1);
  EXPECT_EQ(ds_.FieldByName("N").AsInteger(), moved);
  wheel(grid.ScrollBar(), -2);
  EXPECT_EQ(ds_.RecNo(), 2 * moved - 1);  // the same distance as over the rows
  wheel(rows, 4);                         // up
  EXPECT_EQ(ds_.RecNo(), 1);
  EXPECT_EQ(Cell(grid, 0, 0), "1");
  wheel(rows, 5);
  Key(grid, Qt::Key_Up);
  Key(grid, Qt::Key_PageUp);
  EXPECT_EQ(ds_.RecNo(), 1);
  EXPECT_EQ(grid.ScrollBar()->value(), 0);
  wheel(rows, -200);
  EXPECT_EQ(ds_.RecNo(), 100);
  Key(grid, Qt::Key_PageDown);
  EXPECT_EQ(ds_.RecNo(), 100);
  EXPECT_EQ(ds_.State(), db::TDataSetState::dsBrowse);
  EXPECT_EQ(ds_.RecordCount(), 100);
  EXPECT_EQ(grid.ScrollBar()->value(), grid.ScrollBar()->maximum());
  EXPECT_EQ(Cell(grid, grid.Model()->rowCount({}) - 1, 0), "100");

  // The bar dragged while a row is being inserted: the untouched row goes and the screen
  // follows the bar.
  Key(grid, Qt::Key_Home, Qt::ControlModifier);
  Key(grid, Qt::Key_Insert);
  ASSERT_EQ(ds_.State(), db::TDataSetState::dsInsert);
  grid.ScrollBar()->setSliderPosition(50);
  grid.ScrollBar()->triggerAction(QAbstractSlider::SliderMove);
  EXPECT_EQ(ds_.State(), db::TDataSetState::dsBrowse);
  EXPECT_EQ(ds_.RecordCount(), 100);
  EXPECT_EQ(ds_.RecNo(), 51);
  EXPECT_EQ(grid.ScrollBar()->value(), std::stoi(Cell(grid, 0, 0)) - 1);
}

TEST_F(GridTest, ADetailGridFollowsItsMasterRow) {
  // Issuers of previous documents and, below, the documents of the current issuer.
  TVectorDataSet issuers;
  issuers.FieldDefs().Add("CNPJCPF", db::ftString, 14);
  issuers.LoadRow({"11111111000111"});
  issuers.LoadRow({"22222222000122"});
  db::TDataSource issuersSource;
  issuersSource.SetDataSet(&issuers);
  TVectorDataSet docs;
  docs.FieldDefs().Add("CNPJCPF", db::ftString, 14);
  docs.FieldDefs().Add("NumrDoc", db::ftInteger);
  for (int i = 1; i <= 3; ++i) docs.LoadRow({"11111111000111", i});
  docs.LoadRow({"22222222000122", 9});
  docs.SetMasterSource(&issuersSource);
  docs.SetMasterFields("CNPJCPF");
  docs.DetailFields = "CNPJCPF";
  db::TDataSource docsSource;
  docsSource.SetDataSet(&docs);
  issuers.Open();
  docs.Open();

  widgets::TDBGrid master, detail;
  master.SetDataSource(&issuersSource);
  detail.SetColumns({{"NumrDoc", "Número", 80, {}, false}});
  detail.SetDataSource(&docsSource);
  Show(master);
  Show(detail);
  auto column = [&] {
    std::vector<std::string> out;
    for (int r = 0; r < detail.Model()->rowCount({}); ++r) out.push_back(Cell(detail, r, 0));
    return out;
  };
  EXPECT_EQ(column(), (std::vector<std::string>{"1", "2", "3"}));
  Key(master, Qt::Key_Down);
  EXPECT_EQ(column(), (std::vector<std::string>{"9"}));
  EXPECT_EQ(detail.View()->columnWidth(0), 80);
  detail.View()->setColumnWidth(0, 120);  // the user widens it: moving keeps it
  Key(master, Qt::Key_Up);
  EXPECT_EQ(column(), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(detail.View()->columnWidth(0), 120);
}

TEST_F(GridTest, AGridWithItsNavigatorAndAnOpenPickList) {
  Cargo({{"00", "PESO BRUTO", 1250.5}, {"01", "PESO DECLARADO", 1200.0}, {"03", "CAIXAS", 40.0}});
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* grid = new widgets::TDBGrid(&window);
  auto* nav = new widgets::TDBNavigator(&window);
  layout->addWidget(grid);
  layout->addWidget(nav);
  grid->SetColumns({{"CodUnidMed", "Unid. Medida", 110, kUnidades, false},
                    {"TipoMedida", "Tipo de Medida", 170, {}, false},
                    {"Qtde", "Quantidade", 100, {}, false}});
  grid->SetDataSource(&source_);
  nav->SetDataSource(&source_);
  window.resize(480, 260);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  QCoreApplication::processEvents();

  // The second row is current: its indicator, the navigator's buttons, numbers to the right.
  ds_.Next();
  QAbstractItemModel* model = grid->Model();
  EXPECT_EQ(model->headerData(1, Qt::Vertical).toString(), QString::fromUtf8("▶"));
  EXPECT_FALSE(model->headerData(0, Qt::Vertical).isValid());
  EXPECT_TRUE(nav->Button(TNavigateBtn::nbPrior)->isEnabled());
  EXPECT_EQ(model->index(0, 2).data(Qt::TextAlignmentRole).toInt() & Qt::AlignRight,
            Qt::AlignRight);

  grid->View()->edit(model->index(1, 0));
  auto* combo = qobject_cast<QComboBox*>(Target(*grid));
  ASSERT_NE(combo, nullptr);
  combo->showPopup();
  QCoreApplication::processEvents();
  EXPECT_TRUE(combo->view()->isVisible());
  EXPECT_EQ(combo->view()->model()->rowCount(), 6);
  EXPECT_EQ(combo->currentText().toStdString(), "01-KG");
  if (const char* dir = std::getenv("TRELM_SHOTS")) {
    QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromUtf8(dir) +
                                                         "/grade-lista.png");
    combo->hidePopup();
    window.grab().save(QString::fromUtf8(dir) + "/grade-navegador.png");
  }
}

}  // namespace
