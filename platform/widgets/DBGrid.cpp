#include "platform/widgets/DBGrid.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>
#include <cstdlib>

#include "platform/dataset/DataSource.h"
#include "platform/dataset/Fields.h"
#include "platform/rtl/Accents.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/Text.h"
#include "platform/widgets/Dialogs.h"
#include "platform/widgets/Handler.h"

namespace widgets {
namespace {

QString Q(const std::string& s) {
  return QString::fromStdString(s);
}

// The pick-list entry that a stored value came from: the value itself, or the first entry whose
// beginning is the value ("01" from "01-KG"). -1 when none.
int PickIndex(const std::vector<std::string>& pickList, const std::string& value) {
  for (size_t i = 0; i < pickList.size(); ++i)
    if (pickList[i] == value) return static_cast<int>(i);
  if (value.empty()) return -1;
  for (size_t i = 0; i < pickList.size(); ++i)
    if (pickList[i].compare(0, value.size(), value) == 0) return static_cast<int>(i);
  return -1;
}

// How many characters a text field holds; 0 for a field of another kind or of no size.
size_t TextSize(const db::TField& field) {
  const auto* textField = dynamic_cast<const db::TStringField*>(&field);
  return textField == nullptr || textField->Size() <= 0 ? 0
                                                        : static_cast<size_t>(textField->Size());
}

bool Fits(const db::TField& field, const std::string& text) {
  const size_t size = TextSize(field);
  return size == 0 || rtl::Utf8Length(rtl::ComposeAccents(text)) <= size;
}

// Raises, naming the column, when `text` is longer than the text field holds.
void CheckFits(const db::TField& field, const std::string& title, const std::string& text) {
  if (Fits(field, text)) return;
  const size_t length = rtl::Utf8Length(rtl::ComposeAccents(text));
  const size_t size = TextSize(field);
  throw rtl::Exception("O texto de \"" + (title.empty() ? field.DisplayName() : title) + "\" tem " +
                       std::to_string(length) + " caracteres; a coluna guarda no máximo " +
                       std::to_string(size) + ".");
}

}  // namespace

class TDBGrid::Impl {
 public:
  class Link;
  class Model;
  class Delegate;
  class View;

  explicit Impl(TDBGrid& grid);
  ~Impl();

  TDBGrid& grid;
  std::unique_ptr<Link> link;
  Model* model = nullptr;
  View* view = nullptr;
  QScrollBar* scroll = nullptr;
  std::vector<TColumn> columns;     // as set
  std::vector<TColumn> shown;       // as shown: the set ones, or one per visible field
  std::vector<db::TField*> fields;  // per shown column, found while the link is active
  bool readOnly = false;
  bool syncing = false;     // the view's current index is being set from the dataset
  bool committing = false;  // an editor's text is being written into its field
  bool commitFailed = false;
  bool fitPending = false;
  bool widthsPending = false;
  int wheelDelta = 0;  // a turn smaller than a notch, kept for the next

  db::TDataSet* DataSet() const;
  int VisibleRows() const;
  // The link sees as many rows as the view shows.
  void FitRows();
  int Rows() const;
  bool CanEdit(int column) const;
  void BindColumns();
  // Everything the view shows, after a dataset event.
  void Refresh();
  void SyncCurrent();
  void UpdateScrollBar();
  // Writes an open editor's text into its field; false when the field refused it.
  bool CommitEditor();
  void CloseEditor();
  void MoveTo(int row);
  // Makes the record shown in `row` current (see the definition).
  void GoToRow(db::TDataSet& ds, int row);
  void Scroll(int action);
  bool Key(QKeyEvent* event);
  // Moves the dataset for a vertical turn of the wheel; false for a sideways one.
  bool Wheel(QWheelEvent* event);
  bool SetCellText(int row, int column, const std::string& text);
  // The user changed an editor's text: the row goes into edit (or insert) at once.
  void BeginEdit(int row);
};

// ---------------------------------------------------------------- the link

class TDBGrid::Impl::Link : public db::TDataLink {
 public:
  explicit Link(Impl& impl) : impl_(impl) {}

 protected:
  void ActiveChanged() override {
    impl_.BindColumns();
    impl_.Refresh();
  }
  void LayoutChanged() override { ActiveChanged(); }
  void DataSetChanged() override {
    impl_.CloseEditor();
    impl_.Refresh();
  }
  void DataSetScrolled(int) override { DataSetChanged(); }
  void RecordChanged(db::TField*) override {
    if (!impl_.committing) impl_.CloseEditor();
    impl_.Refresh();
  }
  void EditingChanged() override { impl_.Refresh(); }
  // The dataset is about to post: the text being typed goes into its field first.
  void UpdateData() override {
    if (!impl_.CommitEditor()) throw rtl::EAbort("");
  }

 private:
  Impl& impl_;
};

// ---------------------------------------------------------------- the model

// Rows are the link's rows (at least one while the dataset is open, so that an empty table can
// be typed into); each cell is read from its record buffer by pointing the link's active
// record at the row, as the data-aware controls read the window.
class TDBGrid::Impl::Model : public QAbstractTableModel {
 public:
  explicit Model(Impl& impl) : impl_(impl) {}

  int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : rows_; }
  int columnCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : columns_;
  }

  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || index.row() >= rows_ || index.column() >= columns_) return {};
    db::TField* field = impl_.fields[static_cast<size_t>(index.column())];
    if (!field) return {};
    if (role == Qt::TextAlignmentRole) {
      const bool numeric = dynamic_cast<db::TNumericField*>(field) != nullptr;
      return QVariant::fromValue(Qt::AlignVCenter | (numeric ? Qt::AlignRight : Qt::AlignLeft));
    }
    if (role != Qt::DisplayRole && role != Qt::EditRole) return {};
    db::TDataLink& link = *impl_.link;
    const int saved = link.ActiveRecord();
    std::string text;
    try {
      if (index.row() < link.RecordCount()) {
        link.SetActiveRecord(index.row());
        text = role == Qt::EditRole ? field->Text() : field->DisplayText();
      }
    } catch (const std::exception&) {
      text.clear();  // a value the field cannot show is drawn empty
    }
    link.SetActiveRecord(saved);
    return Q(text);
  }

  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (role != Qt::DisplayRole) return {};
    if (orientation == Qt::Horizontal) {
      if (section < 0 || section >= columns_) return {};
      const TColumn& c = impl_.shown[static_cast<size_t>(section)];
      if (!c.Title.empty()) return Q(c.Title);
      db::TField* f = impl_.fields[static_cast<size_t>(section)];
      return Q(f ? f->DisplayLabel() : c.FieldName);
    }
    // The row indicator: the current row, and whether it is being edited or inserted.
    if (section != impl_.link->ActiveRecord()) return {};
    switch (impl_.link->DataSource()->State()) {
      case db::TDataSetState::dsEdit:
        return QStringLiteral("I");
      case db::TDataSetState::dsInsert:
        return QStringLiteral("*");
      default:
        return QStringLiteral("\u25B6");
    }
  }

  Qt::ItemFlags flags(const QModelIndex& index) const override {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (impl_.CanEdit(index.column())) f |= Qt::ItemIsEditable;
    return f;
  }

  bool setData(const QModelIndex& index, const QVariant& value, int role) override {
    if (role != Qt::EditRole || !index.isValid()) return false;
    return impl_.SetCellText(index.row(), index.column(), value.toString().toStdString());
  }

  // Takes the rows and columns the dataset has now.
  void Update(int rows, int columns) {
    if (rows != rows_ || columns != columns_) {
      beginResetModel();
      rows_ = rows;
      columns_ = columns;
      endResetModel();
      return;
    }
    // An editor in use is left alone: the view would put the field's text back into it.
    if (rows_ > 0 && columns_ > 0 && !impl_.committing)
      Q_EMIT dataChanged(index(0, 0), index(rows_ - 1, columns_ - 1));
    if (rows_ > 0) Q_EMIT headerDataChanged(Qt::Vertical, 0, rows_ - 1);
  }

 private:
  Impl& impl_;
  int rows_ = 0;
  int columns_ = 0;
};

// ---------------------------------------------------------------- the delegate

// Pick-list columns edit with a drop-down list that also takes typed text.
class TDBGrid::Impl::Delegate : public QStyledItemDelegate {
 public:
  Delegate(Impl& impl, QObject* parent) : QStyledItemDelegate(parent), impl_(impl) {}

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const override {
    Impl& impl = impl_;
    const int row = index.row();
    const std::vector<std::string>* pick = PickList(index);
    if (!pick) {
      QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
      if (auto* edit = qobject_cast<QLineEdit*>(editor))
        QObject::connect(edit, &QLineEdit::textEdited, edit, [&impl, row] { impl.BeginEdit(row); });
      return editor;
    }
    auto* combo = new QComboBox(parent);
    combo->setEditable(true);
    combo->setInsertPolicy(QComboBox::NoInsert);
    combo->setMaxVisibleItems(15);
    for (const std::string& entry : *pick) combo->addItem(Q(entry));
    QObject::connect(combo->lineEdit(), &QLineEdit::textEdited, combo,
                     [&impl, row] { impl.BeginEdit(row); });
    QObject::connect(combo, &QComboBox::activated, combo, [&impl, row] { impl.BeginEdit(row); });
    return combo;
  }

  void setEditorData(QWidget* editor, const QModelIndex& index) const override {
    auto* combo = qobject_cast<QComboBox*>(editor);
    if (!combo || !PickList(index)) return QStyledItemDelegate::setEditorData(editor, index);
    const std::string text = index.data(Qt::EditRole).toString().toStdString();
    const int i = PickIndex(*PickList(index), text);
    combo->setCurrentIndex(i);
    if (i < 0) combo->setEditText(Q(text));
  }

  void setModelData(QWidget* editor, QAbstractItemModel* model,
                    const QModelIndex& index) const override {
    auto* combo = qobject_cast<QComboBox*>(editor);
    if (!combo || !PickList(index)) return QStyledItemDelegate::setModelData(editor, model, index);
    model->setData(index, combo->currentText(), Qt::EditRole);
  }

 private:
  const std::vector<std::string>* PickList(const QModelIndex& index) const {
    const auto column = static_cast<size_t>(index.column());
    if (column >= impl_.shown.size() || impl_.shown[column].PickList.empty()) return nullptr;
    return &impl_.shown[column].PickList;
  }
  Impl& impl_;
};

// ---------------------------------------------------------------- the view

class TDBGrid::Impl::View : public QTableView {
 public:
  View(Impl& impl, QWidget* parent) : QTableView(parent), impl_(impl) {}

  QWidget* OpenEditor() const {
    if (state() != EditingState) return nullptr;
    return indexWidget(currentIndex());
  }
  void Commit(QWidget* editor) { commitData(editor); }
  void Close(QWidget* editor) { QTableView::closeEditor(editor, QAbstractItemDelegate::NoHint); }

 protected:
  // Keys that reach the view while a cell is being edited (sent to the grid, or left unused by
  // the editor) go on to the editor, except the grid's own and Tab.
  void keyPressEvent(QKeyEvent* event) override {
    if (impl_.Key(event)) return;
    QWidget* editor = OpenEditor();
    if (editor && !forwarding_ && event->key() != Qt::Key_Tab && event->key() != Qt::Key_Backtab) {
      forwarding_ = true;
      QCoreApplication::sendEvent(editor, event);
      forwarding_ = false;
      return;
    }
    QTableView::keyPressEvent(event);
  }
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override {
    QTableView::currentChanged(current, previous);
    if (impl_.syncing || !current.isValid() || current.row() == previous.row()) return;
    impl_.MoveTo(current.row());
  }
  // Escape in an editor: the row's change is cancelled, not only the cell's.
  void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override {
    QTableView::closeEditor(editor, hint);
    if (hint != QAbstractItemDelegate::RevertModelCache) return;
    db::TDataSet* ds = impl_.DataSet();
    if (ds && ds->Active()) RunHandler([ds] { ds->Cancel(); });
  }

 private:
  Impl& impl_;
  bool forwarding_ = false;
};

// ---------------------------------------------------------------- the grid's work

TDBGrid::Impl::Impl(TDBGrid& g) : grid(g), link(std::make_unique<Link>(*this)) {
  view = new View(*this, &grid);
  model = new Model(*this);
  model->setParent(view);
  view->setModel(model);
  view->setItemDelegate(new Delegate(*this, view));
  view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  view->setSelectionBehavior(QAbstractItemView::SelectItems);
  view->setSelectionMode(QAbstractItemView::SingleSelection);
  view->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                        QAbstractItemView::AnyKeyPressed | QAbstractItemView::SelectedClicked);
  view->setTabKeyNavigation(true);
  QHeaderView* rowsHeader = view->verticalHeader();
  rowsHeader->setSectionResizeMode(QHeaderView::Fixed);
  rowsHeader->setDefaultSectionSize(view->fontMetrics().height() + 6);
  rowsHeader->setMinimumWidth(view->fontMetrics().horizontalAdvance(QStringLiteral("MM")));
  rowsHeader->setDefaultAlignment(Qt::AlignCenter);
  scroll = new QScrollBar(Qt::Vertical, &grid);
  scroll->setRange(0, 0);
  QObject::connect(scroll, &QScrollBar::actionTriggered, &grid,
                   [this](int action) { Scroll(action); });
  auto* layout = new QHBoxLayout(&grid);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(view);
  layout->addWidget(scroll);
}

TDBGrid::Impl::~Impl() = default;

db::TDataSet* TDBGrid::Impl::DataSet() const {
  return link->DataSet();
}

int TDBGrid::Impl::VisibleRows() const {
  const int rowHeight = std::max(1, view->verticalHeader()->defaultSectionSize());
  return std::max(1, view->viewport()->height() / rowHeight);
}

void TDBGrid::Impl::FitRows() {
  fitPending = false;
  if (link->BufferCount() == VisibleRows()) return;
  RunHandler([this] { link->SetBufferCount(VisibleRows()); });
  Refresh();
}

int TDBGrid::Impl::Rows() const {
  if (!link->Active()) return 0;
  return std::max(1, link->RecordCount());
}

bool TDBGrid::Impl::CanEdit(int column) const {
  if (readOnly || link->ReadOnly || !link->Active() || column < 0 ||
      column >= static_cast<int>(fields.size()))
    return false;
  db::TField* f = fields[static_cast<size_t>(column)];
  db::TDataSet* ds = DataSet();
  return f && !f->ReadOnly && !shown[static_cast<size_t>(column)].ReadOnly && ds && ds->CanModify();
}

void TDBGrid::Impl::BindColumns() {
  shown = columns;
  fields.clear();
  db::TDataSet* ds = link->Active() ? DataSet() : nullptr;
  if (shown.empty() && ds) {
    for (int i = 0; i < ds->FieldCount(); ++i)
      if (ds->Fields(i).Visible) shown.push_back({ds->Fields(i).FieldName(), "", 0, {}, false});
  }
  for (const TColumn& c : shown) fields.push_back(ds ? ds->FindField(c.FieldName) : nullptr);
  widthsPending = true;
}

void TDBGrid::Impl::Refresh() {
  model->Update(Rows(), static_cast<int>(shown.size()));
  // The columns' widths once per binding: what the user drags afterwards stays.
  if (widthsPending && model->columnCount({}) == static_cast<int>(shown.size())) {
    widthsPending = false;
    for (size_t i = 0; i < shown.size(); ++i)
      if (shown[i].Width > 0) view->setColumnWidth(static_cast<int>(i), shown[i].Width);
  }
  SyncCurrent();
  UpdateScrollBar();
}

void TDBGrid::Impl::SyncCurrent() {
  if (!link->Active() || model->rowCount({}) == 0 || model->columnCount({}) == 0) return;
  const int column = std::clamp(view->currentIndex().column(), 0, model->columnCount({}) - 1);
  const QModelIndex target = model->index(std::max(0, link->ActiveRecord()), column);
  if (view->currentIndex() == target) return;
  syncing = true;
  view->setCurrentIndex(target);
  syncing = false;
}

void TDBGrid::Impl::UpdateScrollBar() {
  db::TDataSet* ds = DataSet();
  const QSignalBlocker block(scroll);
  if (!link->Active() || !ds) {
    scroll->setRange(0, 0);
    return;
  }
  // A row being inserted has no number yet: the bar stays where it was until it is posted or
  // cancelled, rather than jumping to the ends.
  if (ds->State() == db::TDataSetState::dsInsert) return;
  const int count = ds->RecordCount();
  if (count == 0) {
    // Nothing found, or every row deleted: nothing to scroll either.
    scroll->setRange(0, 0);
    scroll->setPageStep(VisibleRows());
    return;
  }
  const int recNo = ds->RecNo();
  if (count >= 0 && recNo >= 1) {
    // As any scrolled view: the bar's value is the first row on the screen and its page the
    // rows the screen holds, so a dataset that fits on the screen has nothing to scroll and a
    // longer one reaches the bottom with its last screen.
    const int page = VisibleRows();
    const int top = std::max(0, recNo - 1 - std::max(0, link->ActiveRecord()));
    const int last = std::max(0, count - page);
    scroll->setRange(0, last);
    scroll->setPageStep(page);
    scroll->setSliderPosition(std::min(top, last));
  } else {
    // Without record numbers the bar only tells the start, the end and somewhere between.
    scroll->setRange(0, 4);
    scroll->setPageStep(1);
    scroll->setSliderPosition(ds->Bof() ? 0 : ds->Eof() ? 4 : 2);
  }
}

bool TDBGrid::Impl::CommitEditor() {
  if (committing) return true;
  QWidget* editor = view->OpenEditor();
  if (!editor) return true;
  commitFailed = false;
  view->Commit(editor);
  return !commitFailed;
}

void TDBGrid::Impl::CloseEditor() {
  if (committing) return;
  if (QWidget* editor = view->OpenEditor()) view->Close(editor);
}

bool TDBGrid::Impl::SetCellText(int row, int column, const std::string& text) {
  db::TDataSet* ds = DataSet();
  if (!ds || !CanEdit(column)) return false;
  db::TField* field = fields[static_cast<size_t>(column)];
  committing = true;
  const bool ok = RunHandler([&] {
    GoToRow(*ds, row);
    const bool editing =
        ds->State() == db::TDataSetState::dsEdit || ds->State() == db::TDataSetState::dsInsert;
    // An editor opened and left as it was starts no edit (a pick list shows the entry that the
    // stored code came from).
    const std::string current = field->Text();
    const std::vector<std::string>& pick = shown[static_cast<size_t>(column)].PickList;
    const int entry = PickIndex(pick, current);
    if (!editing && (text == current || (entry >= 0 && pick[static_cast<size_t>(entry)] == text)))
      return;
    // A text longer than its column is refused, not cut: the field keeps the first characters
    // of a text only for a pick-list entry, whose code starts it. A field's own text handler
    // may store less than was typed (the digits of an access key pasted in groups, a state
    // between blanks), so it is handed the whole text, and what it stores is refused only when
    // that is the typed text cut at the column.
    const std::string& title = shown[static_cast<size_t>(column)].Title;
    const bool fits = std::find(pick.begin(), pick.end(), text) != pick.end() || Fits(*field, text);
    if (!fits && !field->OnSetText) CheckFits(*field, title, text);
    const bool wasNull = field->IsNull();
    const std::string before = wasNull ? std::string() : field->AsString();
    if (!link->Edit()) return;
    field->SetText(text);
    if (!fits &&
        field->AsString() == rtl::Utf8Substr(rtl::ComposeAccents(text), 0, TextSize(*field))) {
      if (!editing)
        ds->Cancel();
      else if (wasNull)
        field->Clear();
      else
        field->SetAsString(before);
      CheckFits(*field, title, text);
    }
  });
  committing = false;
  if (!ok) commitFailed = true;
  Refresh();
  return ok;
}

void TDBGrid::Impl::BeginEdit(int row) {
  db::TDataSet* ds = DataSet();
  if (committing || !ds || !ds->Active()) return;
  if (ds->State() == db::TDataSetState::dsEdit || ds->State() == db::TDataSetState::dsInsert)
    return;
  committing = true;  // the editor stays open through the dataset's events
  RunHandler([&] {
    GoToRow(*ds, row);
    link->Edit();
  });
  committing = false;
}

void TDBGrid::Impl::MoveTo(int row) {
  db::TDataSet* ds = DataSet();
  if (ds && ds->Active() && row != link->ActiveRecord())
    RunHandler([this, ds, row] { GoToRow(*ds, row); });
  SyncCurrent();
}

// A row being typed is stored first, as leaving it stores it, and storing it may put the rows on
// the screen in another order (a sorted registry puts a new or renamed row in its place; a row
// inserted and left untouched goes away). The record the user pointed at is then found again by
// its bookmark: moving by its old distance landed on another record, which took the text typed
// next.
void TDBGrid::Impl::GoToRow(db::TDataSet& ds, int row) {
  if (row == link->ActiveRecord()) return;
  const db::TBookmark target = link->RowBookmark(row);
  ds.CheckBrowseMode();
  if (!target.empty() && link->RowBookmark(row) != target) {
    for (int r = 0; r < link->RecordCount(); ++r)
      if (link->RowBookmark(r) == target) {
        ds.MoveBy(r - link->ActiveRecord());
        return;
      }
    ds.GotoBookmark(target);
    return;
  }
  ds.MoveBy(row - link->ActiveRecord());
}

void TDBGrid::Impl::Scroll(int action) {
  db::TDataSet* ds = DataSet();
  if (!ds || !link->Active()) return;
  const int target = scroll->sliderPosition();
  RunHandler([&] {
    if (!CommitEditor()) return;
    switch (action) {
      case QAbstractSlider::SliderSingleStepAdd:
        ds->Next();
        break;
      case QAbstractSlider::SliderSingleStepSub:
        ds->Prior();
        break;
      case QAbstractSlider::SliderPageStepAdd:
        ds->MoveBy(VisibleRows());
        break;
      case QAbstractSlider::SliderPageStepSub:
        ds->MoveBy(-VisibleRows());
        break;
      case QAbstractSlider::SliderToMinimum:
        ds->First();
        break;
      case QAbstractSlider::SliderToMaximum:
        ds->Last();
        break;
      case QAbstractSlider::SliderMove:
        // A row being inserted is posted (or dropped, when untouched) first: the bar kept the
        // positions of the rows around it, which the row's number is then known among.
        ds->CheckBrowseMode();
        if (ds->RecordCount() >= 0 && ds->RecNo() >= 1) {
          // The target is the first row on the screen: the current row keeps its place on it.
          const int top = ds->RecNo() - 1 - std::max(0, link->ActiveRecord());
          ds->MoveBy(target - top);
        } else if (target == 0) {
          ds->First();
        } else if (target == 4) {
          ds->Last();
        }
        break;
      default:
        break;
    }
  });
  UpdateScrollBar();
}

bool TDBGrid::Impl::Wheel(QWheelEvent* event) {
  const QPoint delta = event->angleDelta();
  if (delta.y() == 0 || std::abs(delta.y()) < std::abs(delta.x())) return false;
  event->accept();
  db::TDataSet* ds = DataSet();
  if (!ds || !link->Active()) return true;
  // A notch (120) moves as many rows as the desktop scrolls lines; smaller turns add up.
  wheelDelta += delta.y();
  const int notches = wheelDelta / 120;
  wheelDelta %= 120;
  if (notches == 0) return true;
  const int rows = -notches * std::max(1, QApplication::wheelScrollLines());
  RunHandler([&] {
    if (!CommitEditor()) return;
    CloseEditor();
    ds->MoveBy(rows);
  });
  SyncCurrent();
  UpdateScrollBar();
  return true;
}

bool TDBGrid::Impl::Key(QKeyEvent* event) {
  db::TDataSet* ds = DataSet();
  if (!ds || !link->Active()) return false;
  const bool ctrl = event->modifiers() & Qt::ControlModifier;
  std::function<void()> action;
  switch (event->key()) {
    case Qt::Key_Up:
      action = [ds] { ds->Prior(); };
      break;
    case Qt::Key_Down:
      action = [this, ds] {
        if (ds->State() == db::TDataSetState::dsInsert && !ds->Modified() && ds->Eof()) return;
        ds->Next();
        if (ds->Eof() && !readOnly && !link->ReadOnly && ds->CanModify()) ds->Append();
      };
      break;
    case Qt::Key_PageUp:
      action = [this, ds] { ds->MoveBy(-VisibleRows()); };
      break;
    case Qt::Key_PageDown:
      action = [this, ds] { ds->MoveBy(VisibleRows()); };
      break;
    case Qt::Key_Home:
      if (!ctrl) return false;
      action = [ds] { ds->First(); };
      break;
    case Qt::Key_End:
      if (!ctrl) return false;
      action = [ds] { ds->Last(); };
      break;
    case Qt::Key_Insert:
      if (readOnly || link->ReadOnly || !ds->CanModify()) return false;
      action = [ds] { ds->Insert(); };
      break;
    case Qt::Key_Delete:
      if (!ctrl || readOnly || link->ReadOnly || !ds->CanModify()) return false;
      action = [ds] {
        if (ds->IsEmpty() && ds->State() != db::TDataSetState::dsInsert) return;
        if (GetDialogs().AskYesNo("Excluir registro?")) ds->Delete();
      };
      break;
    case Qt::Key_Escape:
      action = [ds] { ds->Cancel(); };
      break;
    default:
      return false;
  }
  event->accept();
  RunHandler([&] {
    if (event->key() != Qt::Key_Escape && !CommitEditor()) return;
    CloseEditor();
    action();
  });
  SyncCurrent();
  UpdateScrollBar();
  return true;
}

// ---------------------------------------------------------------- TDBGrid

TDBGrid::TDBGrid(QWidget* parent) : QWidget(parent), impl_(std::make_unique<Impl>(*this)) {
  setFocusProxy(impl_->view);
  impl_->view->viewport()->installEventFilter(this);
  impl_->scroll->installEventFilter(this);
}

TDBGrid::~TDBGrid() {
  impl_->link->SetDataSource(nullptr);
  // The view and its model read the columns and the link: they go first.
  impl_->view->viewport()->removeEventFilter(this);
  impl_->scroll->removeEventFilter(this);
  delete impl_->view;
  impl_->view = nullptr;
  impl_->model = nullptr;
}

void TDBGrid::SetDataSource(db::TDataSource* source) {
  impl_->CloseEditor();
  impl_->link->SetDataSource(source);
  impl_->link->SetBufferCount(impl_->VisibleRows());
  impl_->BindColumns();
  impl_->Refresh();
}

db::TDataSource* TDBGrid::DataSource() const {
  return impl_->link->DataSource();
}

void TDBGrid::SetColumns(std::vector<TColumn> columns) {
  impl_->CloseEditor();
  impl_->columns = std::move(columns);
  impl_->BindColumns();
  impl_->Refresh();
}

const std::vector<TColumn>& TDBGrid::Columns() const {
  return impl_->columns;
}

void TDBGrid::SetReadOnly(bool value) {
  impl_->readOnly = value;
}

bool TDBGrid::ReadOnly() const {
  return impl_->readOnly;
}

db::TField* TDBGrid::ColumnField(int column) const {
  if (column < 0 || column >= static_cast<int>(impl_->fields.size())) return nullptr;
  return impl_->fields[static_cast<size_t>(column)];
}

int TDBGrid::SelectedIndex() const {
  return std::max(0, impl_->view->currentIndex().column());
}

void TDBGrid::SetSelectedIndex(int column) {
  const QModelIndex current = impl_->view->currentIndex();
  if (column < 0 || column >= impl_->model->columnCount({}) || !current.isValid()) return;
  impl_->syncing = true;
  impl_->view->setCurrentIndex(impl_->model->index(current.row(), column));
  impl_->syncing = false;
}

QTableView* TDBGrid::View() const {
  return impl_->view;
}

QAbstractItemModel* TDBGrid::Model() const {
  return impl_->model;
}

QScrollBar* TDBGrid::ScrollBar() const {
  return impl_->scroll;
}

bool TDBGrid::eventFilter(QObject* watched, QEvent* event) {
  // The view's own vertical bar is hidden and holds no range: the wheel over the rows, as over
  // the grid's bar, moves the current row. Sideways turns stay the view's, for its columns.
  if ((watched == impl_->view->viewport() || watched == impl_->scroll) &&
      event->type() == QEvent::Wheel && impl_->Wheel(static_cast<QWheelEvent*>(event)))
    return true;
  // Resizing happens inside the view's own layout work (a scroll bar coming or going): the rows
  // are fitted once that is over.
  if (watched == impl_->view->viewport() && event->type() == QEvent::Resize && !impl_->fitPending) {
    impl_->fitPending = true;
    QTimer::singleShot(0, this, [this] { impl_->FitRows(); });
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace widgets
