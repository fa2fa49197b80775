/*
 * Shows the database engine's wait form and password dialog as Qt windows and hooks both into the
 * engine. Installation registers two callbacks: one runs the password dialog for a database, the
 * other builds a new progress view and timer for each request. The progress view disables the
 * program's other windows while it is shown and enables them again when hidden; its buttons call
 * back into the form set through SetForm. Notice of a return from minimized goes through one event
 * filter on the application, whose single handler all progress views share.
 */
#include "app/JanelasMotor.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWindowStateChangeEvent>

#include "engine/dataset/Database.h"
#include "platform/widgets/Handler.h"

namespace app {

namespace {

QString QMotor(const std::string& texto) {
  return QString::fromStdString(texto);
}

// The application's restore event: runs when one of the program's windows comes back from
// being minimized. Qt has no such event of the application, so a filter on the application
// watches the windows' state changes.
class FiltroRestauracao : public QObject {
 public:
  std::function<void()> AoRestaurar;

  // Creates the filter on first use, so the application object must already exist. The application
  // owns the filter; once it is destroyed the QPointer reads null, and a later application gets a
  // new filter with no handler set.
  static FiltroRestauracao& Instancia() {
    // Lives as long as the application object, which it filters.
    static QPointer<FiltroRestauracao> filtro;
    if (filtro.isNull()) {
      filtro = new FiltroRestauracao(QCoreApplication::instance());
      QCoreApplication::instance()->installEventFilter(filtro);
    }
    return *filtro;
  }

 protected:
  bool eventFilter(QObject* alvo, QEvent* evento) override {
    // The widget check must come before the cast below, since the filter sees the events of every
    // object in the application's thread.
    if (evento->type() != QEvent::WindowStateChange || !alvo->isWidgetType()) return false;
    auto* janela = static_cast<QWidget*>(alvo);
    const auto* mudanca = static_cast<QWindowStateChangeEvent*>(evento);
    // Only a top-level window that leaves the minimized state counts: minimized to maximized runs
    // the handler, normal to maximized does not.
    if (janela->isWindow() && (mudanca->oldState() & Qt::WindowMinimized) &&
        !(janela->windowState() & Qt::WindowMinimized) && AoRestaurar) {
      // The handler may put another one in its place.
      const std::function<void()> acao = AoRestaurar;
      widgets::RunHandler(acao);
    }
    // Never consumes the event, so the window still handles its own state change.
    return false;
  }

 private:
  using QObject::QObject;
};

}  // namespace

// ---- The progress form --------------------------------------------------------------------

TQtVisaoEspera::TQtVisaoEspera() : janela_(std::make_unique<QWidget>()) {
  QWidget& w = *janela_;
  w.setObjectName(QStringLiteral("frmWait"));
  // A dialog border without border icons, above the other windows.
  w.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowStaysOnTopHint);
  w.setWindowTitle(QStringLiteral("Please Wait..."));
  w.setFixedSize(312, 118);
  w.setCursor(Qt::WaitCursor);

  lMessage_ = new QLabel(QStringLiteral("Wait..."), &w);
  lMessage_->setObjectName(QStringLiteral("lMessage"));
  lMessage_->setGeometry(0, 0, 312, 49);
  lMessage_->setAlignment(Qt::AlignCenter);
  lMessage_->setWordWrap(true);

  pb_ = new QProgressBar(&w);
  pb_->setObjectName(QStringLiteral("pb"));
  pb_->setGeometry(16, 64, 281, 16);
  pb_->setRange(0, 100);
  pb_->setTextVisible(false);

  btnCancel_ = new QPushButton(QStringLiteral("Abort"), &w);
  btnCancel_->setObjectName(QStringLiteral("btnCancel"));
  btnCancel_->setGeometry(104, 89, 75, 25);
  btnCancel_->setDefault(true);
  // The button is also the connection's context, so the connection ends with it. The form is
  // looked up at click time, and without one the click does nothing.
  QObject::connect(btnCancel_, &QPushButton::clicked, btnCancel_, [this] {
    widgets::RunHandler([this] {
      if (form_ != nullptr) form_->Abort();
    });
  });

  btnBgMode_ = new QPushButton(QStringLiteral("Background Mode"), &w);
  btnBgMode_->setObjectName(QStringLiteral("btnBgMode"));
  btnBgMode_->setGeometry(192, 88, 105, 25);
  QObject::connect(btnBgMode_, &QPushButton::clicked, btnBgMode_, [this] {
    widgets::RunHandler([this] {
      if (form_ != nullptr) form_->BackgroundMode();
    });
  });
}

// Destroying a view that is still shown must go through the hiding path, or the other windows
// would stay disabled.
TQtVisaoEspera::~TQtVisaoEspera() {
  if (janela_->isVisible()) SetFormVisible(false);
}

void TQtVisaoEspera::SetMessage(const std::string& text) {
  lMessage_->setText(QMotor(text));
}

// The bar's range is 0 to 100; QProgressBar ignores a value outside it and keeps the previous one.
void TQtVisaoEspera::SetPosition(int percent) {
  pb_->setValue(percent);
}

void TQtVisaoEspera::SetFormVisible(bool visible) {
  if (visible) {
    // A second show must not reach the code below: it would clear the list of disabled windows,
    // and hiding could no longer enable them.
    if (janela_->isVisible()) return;
    ativa_ = QApplication::activeWindow();
    desabilitadas_.clear();
    for (QWidget* w : QApplication::topLevelWidgets()) {
      // Windows that are already disabled stay off the list, so hiding the form does not enable
      // something another part of the program had disabled.
      if (w == janela_.get() || !w->isEnabled()) continue;
      w->setEnabled(false);
      desabilitadas_.emplace_back(w);
    }
    // Centres the form on the usable screen area. With 1920 x 1040 at the origin the centre is
    // (959, 519); less the form's own centre (155, 58), the window goes to (804, 461).
    if (QScreen* tela = janela_->screen(); tela != nullptr)
      janela_->move(tela->availableGeometry().center() - janela_->rect().center());
    janela_->show();
    janela_->raise();
    btnCancel_->setFocus();
    return;
  }
  janela_->hide();
  for (const QPointer<QWidget>& w : desabilitadas_)
    if (!w.isNull()) w->setEnabled(true);
  desabilitadas_.clear();
  // Comes after the windows are enabled again, so that the one activated can take input. The
  // QPointer is null if that window was destroyed meanwhile or none was active.
  if (!ativa_.isNull()) ativa_->activateWindow();
  ativa_.clear();
}

// Hidden windows are skipped because showMinimized would make them visible. The progress form
// itself is left as it is.
void TQtVisaoEspera::MinimizeApplication() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && w != janela_.get()) w->showMinimized();
}

void TQtVisaoEspera::RestoreApplication() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isMinimized()) w->showNormal();
}

// Delivers pending events, such as button clicks, timer ticks and repaints, while an operation
// keeps the GUI thread busy. Their handlers run inside this call, so state may have changed when
// it returns.
void TQtVisaoEspera::ProcessMessages() {
  QCoreApplication::processEvents();
}

// Returns a copy, so a caller can keep the current handler and put it back later with
// SetRestoreHandler.
std::function<void()> TQtVisaoEspera::RestoreHandler() const {
  return FiltroRestauracao::Instancia().AoRestaurar;
}

void TQtVisaoEspera::SetRestoreHandler(std::function<void()> handler) {
  FiltroRestauracao::Instancia().AoRestaurar = std::move(handler);
}

TQtTemporizadorEspera::TQtTemporizadorEspera() : timer_(std::make_unique<QTimer>()) {
  // Each Start gives at most one tick; a repeating tick has to call Start again.
  timer_->setSingleShot(true);
  QObject::connect(timer_.get(), &QTimer::timeout, timer_.get(), [this] {
    // The tick may stop or re-arm the timer.
    const std::function<void()> acao = aoDisparar_;
    if (acao) widgets::RunHandler(acao);
  });
}

TQtTemporizadorEspera::~TQtTemporizadorEspera() = default;

void TQtTemporizadorEspera::Start(int milliseconds, std::function<void()> onTick) {
  // Replaces the stored callback even when called from within a tick; the running one is
  // unaffected because the timeout handler works on a copy. Starting a running timer restarts its
  // interval.
  aoDisparar_ = std::move(onTick);
  timer_->start(milliseconds);
}

void TQtTemporizadorEspera::Stop() {
  timer_->stop();
}

// ---- The password dialog -------------------------------------------------------------------

bool TQtVisaoSenha::RunModal(const std::string& caption, std::string& typed) {
  // The dialog lives on the stack and owns the child widgets created below, so they are freed on
  // either return.
  QDialog d(QApplication::activeWindow());
  d.setObjectName(QStringLiteral("QorPassDialog"));
  d.setWindowTitle(QStringLiteral("Database authentication"));
  d.setFixedSize(216, 118);

  auto* lbName = new QLabel(QMotor(caption), &d);
  lbName->setObjectName(QStringLiteral("lbName"));
  lbName->setGeometry(8, 8, 193, 16);
  lbName->setAlignment(Qt::AlignCenter);
  auto* label1 = new QLabel(QStringLiteral("Password:"), &d);
  label1->setObjectName(QStringLiteral("Label1"));
  label1->setGeometry(8, 36, 60, 16);
  auto* pass = new QLineEdit(&d);
  pass->setObjectName(QStringLiteral("Pass"));
  pass->setGeometry(72, 32, 130, 21);
  pass->setEchoMode(QLineEdit::Password);
  auto* ok = new QPushButton(QStringLiteral("OK"), &d);
  ok->setObjectName(QStringLiteral("cbOk"));
  ok->setGeometry(8, 72, 75, 25);
  ok->setDefault(true);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), &d);
  cancel->setObjectName(QStringLiteral("cbCancel"));
  cancel->setGeometry(128, 72, 75, 25);
  QObject::connect(ok, &QPushButton::clicked, &d, &QDialog::accept);
  QObject::connect(cancel, &QPushButton::clicked, &d, &QDialog::reject);
  pass->setFocus();

  // On Cancel or when the dialog is closed, typed keeps its previous content. An empty password
  // confirmed with OK still returns true.
  if (d.exec() != QDialog::Accepted) return false;
  typed = pass->text().toStdString();
  return true;
}

// ---- Installation ----------------------------------------------------------------------------

void InstalarJanelasDoMotor() {
  qor::SetPasswordDialog([](qor::TQorDatabase& database) {
    TQtVisaoSenha visao;
    // The database component passes no caption.
    return qor::QorPasswordDialog(database, std::string(), visao);
  });
  // Each call hands over a new view and timer, which the caller then owns.
  qor::SetWaitViewFactory([] {
    qor::TWaitFormViews views;
    views.View = std::make_unique<TQtVisaoEspera>();
    views.Timer = std::make_unique<TQtTemporizadorEspera>();
    return views;
  });
}

void RemoverJanelasDoMotor() {
  qor::SetPasswordDialog(nullptr);
  qor::SetWaitViewFactory(nullptr);
}

}  // namespace app
