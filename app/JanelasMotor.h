// The database engine's small forms as windows of the workstation: the progress form of long
// table and database operations ("Please Wait...", its bar, "Abort" and "Background Mode"),
// the password dialog ("Database authentication") and the engine's questions (the repair
// question, the old-format notice), which reach the user through the dialog seam.
//
// InstalarJanelasDoMotor installs them for the whole process; RemoverJanelasDoMotor takes them
// away again (the engine then shows nothing and asks nothing). GUI thread only; needs a
// QApplication.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/dataset/Dialogs.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace app {

// The progress form's window. It becomes visible only when the form says so; while visible,
// the program's other windows take no input.
class TQtVisaoEspera : public qor::IWaitView {
 public:
  TQtVisaoEspera();
  ~TQtVisaoEspera() override;

  void SetForm(qor::TfrmWait* form) override { form_ = form; }
  void SetMessage(const std::string& text) override;
  void SetPosition(int percent) override;
  void SetFormVisible(bool visible) override;
  void MinimizeApplication() override;
  void RestoreApplication() override;
  void ProcessMessages() override;
  std::function<void()> RestoreHandler() const override;
  void SetRestoreHandler(std::function<void()> handler) override;

  // The window ("frmWait"), for layouts and tests.
  QWidget* Janela() const { return janela_.get(); }

 private:
  std::unique_ptr<QWidget> janela_;
  QLabel* lMessage_ = nullptr;
  QProgressBar* pb_ = nullptr;
  QPushButton* btnCancel_ = nullptr;
  QPushButton* btnBgMode_ = nullptr;
  qor::TfrmWait* form_ = nullptr;
  // The windows it disabled and the one that was active when it appeared.
  std::vector<QPointer<QWidget>> desabilitadas_;
  QPointer<QWidget> ativa_;
};

// The form's 500 ms timer on Qt's event loop.
class TQtTemporizadorEspera : public qor::IWaitTimer {
 public:
  TQtTemporizadorEspera();
  ~TQtTemporizadorEspera() override;
  void Start(int milliseconds, std::function<void()> onTick) override;
  void Stop() override;

 private:
  std::unique_ptr<QTimer> timer_;
  std::function<void()> aoDisparar_;
};

// The password dialog ("QorPassDialog"), run modally.
class TQtVisaoSenha : public qor::IPasswordView {
 public:
  bool RunModal(const std::string& caption, std::string& typed) override;
};

void InstalarJanelasDoMotor();
void RemoverJanelasDoMotor();

}  // namespace app
