/*
 * Runs a wait form that can appear after a delay, and a modal password prompt that writes to a
 * database object. Show starts a timer, and its tick makes the form visible unless it was closed
 * or progress has passed 50. Background mode hides the form, minimizes the application and hooks
 * the restore event, which leads back to Show. Create takes the view and timer from a shared
 * factory, with silent ones filling any gap.
 */
#include "engine/dataset/Dialogs.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "engine/dataset/Database.h"

namespace qor {

namespace {

// Shows nothing: the form of a program without windows.
class TSilentWaitView : public IWaitView {
 public:
  void SetMessage(const std::string&) override {}
  void SetPosition(int) override {}
  void SetFormVisible(bool) override {}
  void MinimizeApplication() override {}
  void RestoreApplication() override {}
  void ProcessMessages() override {}
  std::function<void()> RestoreHandler() const override { return FRestore; }
  void SetRestoreHandler(std::function<void()> handler) override { FRestore = std::move(handler); }

 private:
  std::function<void()> FRestore;
};

class TSilentWaitTimer : public IWaitTimer {
 public:
  // Drops the callback, so Tick never fires here and only a direct ShowNow marks the form visible.
  void Start(int, std::function<void()>) override {}
  void Stop() override {}
};

std::mutex gWaitFactoryLock;
TWaitViewFactory gWaitFactory;

}  // namespace

void SetWaitViewFactory(TWaitViewFactory factory) {
  std::lock_guard<std::mutex> lock(gWaitFactoryLock);
  gWaitFactory = std::move(factory);
}

TfrmWait::TfrmWait(IWaitView& view, IWaitTimer& timer) : FView(view), FTimer(timer) {}

// Members initialize in declaration order, so the owned pointers must be declared before the
// references bound to them.
TfrmWait::TfrmWait(TWaitFormViews views)
    : FOwnedView(std::move(views.View)),
      FOwnedTimer(std::move(views.Timer)),
      FView(*FOwnedView),
      FTimer(*FOwnedTimer) {
  FView.SetForm(this);
}

std::unique_ptr<TfrmWait> TfrmWait::Create() {
  TWaitViewFactory factory;
  {
    std::lock_guard<std::mutex> lock(gWaitFactoryLock);
    // Copied under the lock but called after its release, so a factory may itself call
    // SetWaitViewFactory without deadlock.
    factory = gWaitFactory;
  }
  TWaitFormViews views;
  if (factory) views = factory();
  if (!views.View) views.View = std::make_unique<TSilentWaitView>();
  if (!views.Timer) views.Timer = std::make_unique<TSilentWaitTimer>();
  return std::make_unique<TfrmWait>(std::move(views));
}

TfrmWait::~TfrmWait() {
  FView.SetForm(nullptr);
  FTimer.Stop();
  // The hooked handler captures this and must not outlive the form.
  if (FHookedRestore) FView.SetRestoreHandler(FSavedRestore);
  if (FVisible) FView.SetFormVisible(false);
}

void TfrmWait::Show(const std::string& text) {
  FMessage = text;
  FView.SetMessage(text);
  Terminated = false;
  // While hooked, the view holds this form's own handler; saving that would lose the original.
  if (!FHookedRestore) FSavedRestore = FView.RestoreHandler();
  FClosed = false;
  FTimer.Start(ShowDelayMs, [this] { Tick(); });
}

void TfrmWait::Tick() {
  FTimer.Stop();
  // At 50 the form still appears; at 51 it stays hidden.
  if (FClosed || FPosition > 50) return;
  ShowNow();
  FView.ProcessMessages();
}

void TfrmWait::ShowNow() {
  FTimer.Stop();
  if (FVisible) return;
  FVisible = true;
  FView.SetFormVisible(true);
}

void TfrmWait::Hide() {
  if (!FVisible) return;
  FVisible = false;
  FView.SetFormVisible(false);
}

void TfrmWait::SetPosition(int percent) {
  // Clamped before storing, so 130 becomes 100 and -5 becomes 0.
  FPosition = std::clamp(percent, 0, 100);
  FView.SetPosition(FPosition);
}

void TfrmWait::Close() {
  FTimer.Stop();
  FView.SetRestoreHandler(FSavedRestore);
  FHookedRestore = false;
  Hide();
  FView.RestoreApplication();
  FClosed = true;
}

void TfrmWait::ProcessMessages() {
  FView.ProcessMessages();
}

void TfrmWait::BackgroundMode() {
  FHookedRestore = true;
  FView.SetRestoreHandler([this] { ApplicationRestored(); });
  Hide();
  FView.MinimizeApplication();
  FView.ProcessMessages();
}

void TfrmWait::ApplicationRestored() {
  FView.SetRestoreHandler(FSavedRestore);
  // Cleared before Show, which then saves the handler just put back.
  FHookedRestore = false;
  Show(FMessage);
  FView.ProcessMessages();
}

bool QorPasswordDialog(TQorDatabase& database, const std::string& caption, IPasswordView& view) {
  std::string typed;
  // Cancelling leaves the database's current password untouched.
  if (!view.RunModal(caption, typed)) return false;
  database.Password = typed;
  return true;
}

}  // namespace qor
