/*
 * Gives Qt widgets a handler-based interface, in which signals and events end in a std::function
 * run through RunHandler. The wiring functions tie each handler to the widget it watches, by using
 * that widget as the connection's context or as the parent of an event filter. The two event hooks
 * work at different depths: TApplicationEvents runs its handler ahead of the delivery, while
 * Application::notify wraps the delivery itself.
 */
#include "platform/widgets/Controls.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QRadioButton>
#include <QVBoxLayout>

#include "platform/widgets/Handler.h"

namespace widgets {

TRadioGroup::TRadioGroup(const QString& caption, const QStringList& items, QWidget* parent)
    : QGroupBox(caption, parent), group_(this) {
  // Exclusive, as the user knows radio buttons: a click on the selected item leaves it as it
  // is, and the arrow keys move the selection. SetItemIndex lifts it to clear the selection.
  group_.setExclusive(true);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(6, 2, 6, 2);
  layout->setSpacing(0);
  for (int i = 0; i < items.size(); ++i) {
    auto* button = new QRadioButton(items[i], this);
    // The button's id is its position, which lets ItemIndex return checkedId directly, including
    // its -1 for no selection.
    group_.addButton(button, i);
    layout->addWidget(button);
  }
  QObject::connect(&group_, &QButtonGroup::idToggled, this, [this](int, bool checked) {
    // Moving the selection toggles two buttons, one off and one on; testing `checked` runs OnClick
    // once. Clearing only switches a button off, so it runs nothing.
    if (checked && OnClick) RunHandler(OnClick);
  });
}

int TRadioGroup::Count() const {
  return static_cast<int>(group_.buttons().size());
}

int TRadioGroup::ItemIndex() const {
  return group_.checkedId();
}

void TRadioGroup::SetItemIndex(int index) {
  if (Count() == 0) return;
  if (index >= Count()) index = Count() - 1;
  if (index < 0) {
    // An exclusive group keeps its checked button checked.
    group_.setExclusive(false);
    for (QAbstractButton* b : group_.buttons()) b->setChecked(false);
    group_.setExclusive(true);
    return;
  }
  // Checking the button that is already checked emits no signal, so OnClick does not run again.
  group_.button(index)->setChecked(true);
}

QStringList TRadioGroup::Items() const {
  QStringList out;
  for (QAbstractButton* b : group_.buttons()) out << b->text();
  return out;
}

std::string ComboText(const QComboBox* combo) {
  return combo->currentText().toStdString();
}

void SetComboText(QComboBox* combo, const std::string& text) {
  const QString t = QString::fromStdString(text);
  // An empty text skips the search, which could otherwise select an item whose text is empty.
  const int index = t.isEmpty() ? -1 : combo->findText(t, Qt::MatchExactly);
  combo->setCurrentIndex(index);
  // Comes after setCurrentIndex, which rewrites the edit text itself and would wipe out a text
  // that matches no item.
  if (combo->isEditable()) combo->setEditText(t);
}

void OnChange(QComboBox* combo, std::function<void()> handler) {
  QObject::connect(combo, &QComboBox::currentTextChanged, combo,
                   [h = std::move(handler)](const QString&) { RunHandler(h); });
}

void OnChange(QLineEdit* edit, std::function<void()> handler) {
  QObject::connect(edit, &QLineEdit::textChanged, edit,
                   [h = std::move(handler)](const QString&) { RunHandler(h); });
}

void OnClick(QAbstractButton* button, std::function<void()> handler) {
  // Decided once, when the handler is wired: a button must be made checkable before this call for
  // its state changes to be followed.
  if (button->isCheckable()) {
    QObject::connect(button, &QAbstractButton::toggled, button,
                     [h = std::move(handler)](bool) { RunHandler(h); });
  } else {
    QObject::connect(button, &QAbstractButton::clicked, button,
                     [h = std::move(handler)](bool) { RunHandler(h); });
  }
}

namespace {

class ShowWatcher : public QObject {
 public:
  ShowWatcher(QWidget* widget, std::function<void()> handler)
      : QObject(widget), handler_(std::move(handler)) {
    widget->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // An event filter runs before the widget handles the event, so the handler works ahead of the
    // widget's own show handling.
    if (event->type() == QEvent::Show) RunHandler(handler_);
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void()> handler_;
};

}  // namespace

void OnShow(QWidget* widget, std::function<void()> handler) {
  new ShowWatcher(widget, std::move(handler));  // owned by the widget
}

void SetFontColor(QLabel* label, const QColor& color) {
  // Changes a copy of the label's palette, so its other colours stay as they were.
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, color);
  label->setPalette(palette);
}

QColor FontColor(const QLabel* label) {
  return label->palette().color(QPalette::WindowText);
}

bool TApplicationEvents::eventFilter(QObject* watched, QEvent* event) {
  // Events delivered while OnMessage runs come back through this filter; without the flag they
  // would start it again, nested.
  if (OnMessage && !running_) {
    running_ = true;
    RunHandler(OnMessage);
    running_ = false;
  }
  return QObject::eventFilter(watched, event);
}

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {}

bool Application::notify(QObject* receiver, QEvent* event) {
  // Stays false when the receiver throws, because the assignment inside the lambda is then never
  // reached.
  bool result = false;
  RunHandler([&] { result = QApplication::notify(receiver, event); });
  return result;
}

}  // namespace widgets
