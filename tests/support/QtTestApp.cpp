// One QApplication for a whole test program, on the offscreen platform, with its runtime folder
// in a scratch folder (Qt would otherwise leave one behind in the system's temporary folder).
// Linked into the test programs that make widgets; the application object is the program's own
// (exceptions shown, never crossing the loop).
#include <gtest/gtest.h>

#include "tests/support/QtTestApp.h"

#include <QApplication>
#include <QTimer>
#include <cstdlib>
#include <memory>

#include "platform/widgets/Controls.h"
#include "tests/support/TestSupport.h"

namespace {

class QtEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    scratch_ = std::make_unique<testsupport::ScratchDir>();
    // Offscreen unless the caller chose a platform (xcb under Xvfb, to see the windows as a
    // screen shows them).
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("XDG_RUNTIME_DIR", scratch_->Path().c_str(), 1);
    app_ = std::make_unique<widgets::Application>(argc_, argv_);
  }
  void TearDown() override {
    app_.reset();
    scratch_.reset();
  }

 private:
  int argc_ = 1;
  char name_[16] = "tests";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<testsupport::ScratchDir> scratch_;
  std::unique_ptr<widgets::Application> app_;
};

[[maybe_unused]] testing::Environment* const kQt =
    testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace

namespace testsupport {

void OnModal(std::function<void(QWidget&)> script) {
  auto* timer = new QTimer(qApp);
  timer->setInterval(10);
  auto tries = std::make_shared<int>(0);
  QObject::connect(timer, &QTimer::timeout, timer, [timer, script, tries] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal && ++*tries < 1000) return;
    timer->stop();
    timer->deleteLater();
    if (!modal) {
      ADD_FAILURE() << "no modal window opened";
      return;
    }
    script(*modal);
  });
  timer->start();
}

}  // namespace testsupport
