/*
 * Turns button clicks into dataset operations and keeps the buttons enabled or disabled to suit
 * the dataset. A private data link, bound through SetDataSource, calls UpdateButtons on its
 * notifications, and that works out all ten states afresh. A click goes through BtnClick, which
 * tests the same enabled state before it acts and updates the buttons afterwards. The look table,
 * the enabled array and the button array are all indexed by the values of TNavigateBtn, so their
 * orders must stay equal.
 */
#include "platform/widgets/DBNavigator.h"

#include <QHBoxLayout>
#include <QToolButton>

#include "platform/dataset/DataSource.h"
#include "platform/widgets/Dialogs.h"
#include "platform/widgets/Handler.h"

namespace widgets {

// Passes the link's notifications on to the navigator, which owns it and so outlives the reference
// held here.
class TDBNavigator::Link : public db::TDataLink {
 public:
  explicit Link(TDBNavigator& navigator) : navigator_(navigator) {}

 protected:
  void ActiveChanged() override { navigator_.UpdateButtons(); }
  void DataSetChanged() override { navigator_.UpdateButtons(); }
  void EditingChanged() override { navigator_.UpdateButtons(); }

 private:
  TDBNavigator& navigator_;
};

namespace {

struct ButtonLook {
  const char* glyph;
  const char* hint;
};
// In the order of TNavigateBtn.
constexpr ButtonLook kLooks[kNavigateButtons] = {
    {"|\u25C0", "Primeiro registro"}, {"\u25C0", "Registro anterior"},
    {"\u25B6", "Próximo registro"},   {"\u25B6|", "Último registro"},
    {"+", "Inserir registro"},        {"\u2212", "Excluir registro"},
    {"\u25B2", "Editar registro"},    {"\u2714", "Gravar registro"},
    {"\u2718", "Cancelar edição"},    {"\u21BB", "Atualizar dados"},
};

}  // namespace

TDBNavigator::TDBNavigator(QWidget* parent)
    : QWidget(parent), link_(std::make_unique<Link>(*this)) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  for (int i = 0; i < kNavigateButtons; ++i) {
    auto* b = new QToolButton(this);
    b->setText(QString::fromUtf8(kLooks[i].glyph));
    b->setToolTip(QString::fromUtf8(kLooks[i].hint));
    b->setAccessibleName(QString::fromUtf8(kLooks[i].hint));
    // A click leaves the keyboard focus where it was, for instance in a grid.
    b->setFocusPolicy(Qt::NoFocus);
    b->setMinimumWidth(28);
    const auto which = static_cast<TNavigateBtn>(i);
    QObject::connect(b, &QToolButton::clicked, this, [this, which] { BtnClick(which); });
    layout->addWidget(b);
    buttons_[static_cast<size_t>(i)] = b;
  }
  layout->addStretch(1);
  // Has to follow the loop, since UpdateButtons goes through every pointer in the array.
  UpdateButtons();
}

TDBNavigator::~TDBNavigator() {
  // Detaches while the object is still whole: the buttons are deleted later, by QWidget's
  // destructor, so a notification raised here still finds them.
  link_->SetDataSource(nullptr);
}

void TDBNavigator::SetDataSource(db::TDataSource* source) {
  link_->SetDataSource(source);
  UpdateButtons();
}

db::TDataSource* TDBNavigator::DataSource() const {
  return link_->DataSource();
}

QToolButton* TDBNavigator::Button(TNavigateBtn button) const {
  return buttons_[static_cast<size_t>(button)];
}

void TDBNavigator::UpdateButtons() {
  // An inactive link counts as no dataset; every use of ds below stands behind this test, so null
  // is never dereferenced.
  db::TDataSet* ds = link_->Active() ? link_->DataSet() : nullptr;
  const bool active = ds != nullptr;
  const bool up = active && !ds->Bof();
  const bool down = active && !ds->Eof();
  const bool canModify = active && ds->CanModify() && !link_->ReadOnly;
  const bool editing = active && (ds->State() == db::TDataSetState::dsEdit ||
                                  ds->State() == db::TDataSetState::dsInsert);
  // While a changeable dataset is in dsEdit, edit is off and post and cancel are on. When it is
  // empty and not being edited, insert stays on but delete and edit are off.
  const bool enabled[kNavigateButtons] = {up,
                                          up,
                                          down,
                                          down,
                                          canModify,
                                          canModify && !ds->IsEmpty(),
                                          canModify && !editing && !ds->IsEmpty(),
                                          canModify && editing,
                                          canModify && editing,
                                          active};
  for (int i = 0; i < kNavigateButtons; ++i)
    buttons_[static_cast<size_t>(i)]->setEnabled(enabled[i]);
}

void TDBNavigator::BtnClick(TNavigateBtn button) {
  // Covers calls from code as well as clicks; a button also counts as disabled when its parent
  // widget is.
  if (!Button(button)->isEnabled()) return;
  db::TDataSet* ds = link_->DataSet();
  if (!ds) return;
  RunHandler([&] {
    switch (button) {
      case TNavigateBtn::nbFirst:
        ds->First();
        break;
      case TNavigateBtn::nbPrior:
        ds->Prior();
        break;
      case TNavigateBtn::nbNext:
        ds->Next();
        break;
      case TNavigateBtn::nbLast:
        ds->Last();
        break;
      case TNavigateBtn::nbInsert:
        ds->Insert();
        break;
      case TNavigateBtn::nbDelete:
        // With ConfirmDelete false the test stops at its first half and no question appears.
        if (!ConfirmDelete || GetDialogs().AskYesNo("Excluir registro?")) ds->Delete();
        break;
      case TNavigateBtn::nbEdit:
        ds->Edit();
        break;
      case TNavigateBtn::nbPost:
        ds->Post();
        break;
      case TNavigateBtn::nbCancel:
        ds->Cancel();
        break;
      case TNavigateBtn::nbRefresh:
        ds->Refresh();
        break;
    }
  });
  UpdateButtons();
}

}  // namespace widgets
