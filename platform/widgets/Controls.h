// VCL-shaped pieces over Qt Widgets for the workstation's windows: a radio group with an item
// index, combo boxes read and written by their visible text, handlers wired to signals that
// also fire when code changes a control, label colours and the application-events component.
// Every handler wired here runs inside RunHandler. GUI thread only.
#pragma once

#include <QApplication>
#include <QButtonGroup>
#include <QGroupBox>
#include <QStringList>
#include <functional>
#include <string>

class QAbstractButton;
class QComboBox;
class QLabel;
class QLineEdit;
class QColor;

namespace widgets {

// A group box of radio buttons, one per item, in a column.
class TRadioGroup : public QGroupBox {
 public:
  TRadioGroup(const QString& caption, const QStringList& items, QWidget* parent = nullptr);

  int Count() const;
  // -1 when no item is selected.
  int ItemIndex() const;
  // -1 (or any negative number) selects none; a number past the last item selects the last.
  void SetItemIndex(int index);
  QStringList Items() const;

  // Runs (inside RunHandler) when the selected item changes, by the user or by code.
  std::function<void()> OnClick;

 private:
  QButtonGroup group_;
};

// The visible text of a combo box (its edit text when editable).
std::string ComboText(const QComboBox* combo);
// Sets the visible text: the matching item becomes current; an editable combo shows any text;
// an empty text selects nothing.
void SetComboText(QComboBox* combo, const std::string& text);

// `handler` runs, inside RunHandler, on every change of the visible text, also by code.
void OnChange(QComboBox* combo, std::function<void()> handler);
// Every change of the text, also by code.
void OnChange(QLineEdit* edit, std::function<void()> handler);
// Check boxes and radio buttons: every change of the checked state, also by code; other
// buttons: every click.
void OnClick(QAbstractButton* button, std::function<void()> handler);

// `handler` runs, inside RunHandler, each time the widget becomes visible (its own showing or
// its tab's or window's).
void OnShow(QWidget* widget, std::function<void()> handler);

// The font colour of a label (its palette's window text).
void SetFontColor(QLabel* label, const QColor& color);
QColor FontColor(const QLabel* label);

// Sees every event the application's loop takes, before its receiver: OnMessage runs (inside
// RunHandler) for each. Install it with QCoreApplication::installEventFilter; destroying it
// uninstalls it. It never consumes an event.
class TApplicationEvents : public QObject {
 public:
  using QObject::QObject;
  std::function<void()> OnMessage;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool running_ = false;  // what OnMessage does may send events of its own
};

// The application object: an exception that escapes a receiver despite RunHandler is shown by
// the default handler instead of crossing the event loop.
class Application : public QApplication {
 public:
  Application(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace widgets
