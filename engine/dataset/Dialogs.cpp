#include "engine/dataset/Dialogs.h"

#include <algorithm>
#include <utility>

#include "engine/dataset/Database.h"

namespace qor {

TfrmWait::TfrmWait(IWaitView& view, IWaitTimer& timer) : FView(view), FTimer(timer) {}

TfrmWait::~TfrmWait() {
  FTimer.Stop();
  if (FHookedRestore) FView.SetRestoreHandler(FSavedRestore);
  if (FVisible) FView.SetFormVisible(false);
}

void TfrmWait::Show(const std::string& text) {
  FMessage = text;
  FView.SetMessage(text);
  Terminated = false;
  if (!FHookedRestore) FSavedRestore = FView.RestoreHandler();
  FClosed = false;
  FTimer.Start(ShowDelayMs, [this] { Tick(); });
}

void TfrmWait::Tick() {
  FTimer.Stop();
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

void TfrmWait::BackgroundMode() {
  FHookedRestore = true;
  FView.SetRestoreHandler([this] { ApplicationRestored(); });
  Hide();
  FView.MinimizeApplication();
  FView.ProcessMessages();
}

void TfrmWait::ApplicationRestored() {
  FView.SetRestoreHandler(FSavedRestore);
  FHookedRestore = false;
  Show(FMessage);
  FView.ProcessMessages();
}

bool QorPasswordDialog(TQorDatabase& database, const std::string& caption, IPasswordView& view) {
  std::string typed;
  if (!view.RunModal(caption, typed)) return false;
  database.Password = typed;
  return true;
}

namespace {
TQorWaitFormMaker& WaitFormMaker() {
  static TQorWaitFormMaker maker;
  return maker;
}
}  // namespace

void SetWaitFormMaker(TQorWaitFormMaker maker) {
  WaitFormMaker() = std::move(maker);
}

std::unique_ptr<TQorWaitFormHost> MakeWaitForm() {
  return WaitFormMaker() ? WaitFormMaker()() : nullptr;
}

}  // namespace qor
