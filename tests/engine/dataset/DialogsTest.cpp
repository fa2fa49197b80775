// The progress form and the password dialog against a recording view and a hand-driven timer.
#include "engine/dataset/Dialogs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/dataset/Database.h"

namespace qor {
namespace {

// Drives TfrmWait and QorPasswordDialog through fakes, so no window opens and no real time passes.
// The recording view appends each call to a log in call order, and the manual timer keeps the
// form's callback until a test fires it. Tests therefore step through Show, tick, background mode
// and Close by hand, then compare the form's state with the log. The restore handler is held but
// not logged, so a test can invoke it as the application would.
struct TRecordingView : IWaitView {
  std::vector<std::string> log;
  std::function<void()> restore;
  void SetMessage(const std::string& text) override { log.push_back("message " + text); }
  void SetPosition(int percent) override { log.push_back("position " + std::to_string(percent)); }
  void SetFormVisible(bool visible) override { log.push_back(visible ? "show" : "hide"); }
  void MinimizeApplication() override { log.push_back("minimize"); }
  void RestoreApplication() override { log.push_back("restore"); }
  void ProcessMessages() override { log.push_back("messages"); }
  std::function<void()> RestoreHandler() const override { return restore; }
  void SetRestoreHandler(std::function<void()> handler) override { restore = std::move(handler); }
  int Count(const std::string& entry) const {
    return static_cast<int>(std::count(log.begin(), log.end(), entry));
  }
};

struct TManualTimer : IWaitTimer {
  std::function<void()> tick;
  int interval = 0;
  void Start(int ms, std::function<void()> onTick) override {
    // Stop leaves the interval in place, so it can still be checked after the timer is disarmed.
    interval = ms;
    tick = std::move(onTick);
  }
  void Stop() override { tick = nullptr; }
  // Fire does not clear the callback itself, so a false result after a tick means the form called
  // Stop.
  bool Armed() const { return static_cast<bool>(tick); }
  void Fire() {
    if (tick) tick();
  }
};

TEST(WaitForm, AppearsOnTheFirstTickOnlyWhenStillOpenAndBeforeHalfWay) {
  struct Case {
    int position;
    bool closeFirst;
    bool shows;
  };
  // 50 still shows and 60 does not, so the limit includes 50. The last case closes the form before
  // the tick.
  for (const Case c : {Case{0, false, true}, Case{50, false, true}, Case{60, false, false},
                       Case{0, true, false}}) {
    TRecordingView view;
    TManualTimer timer;
    TfrmWait form(view, timer);
    form.SetPosition(0);
    form.Show("Compacting Database...");
    EXPECT_EQ(timer.interval, 500);
    EXPECT_FALSE(form.Visible());
    // Set after Show, so the position that counts is the one current when the tick comes.
    form.SetPosition(c.position);
    if (c.closeFirst) form.Close();
    timer.Fire();
    EXPECT_EQ(form.Visible(), c.shows) << c.position << c.closeFirst;
    EXPECT_FALSE(timer.Armed());  // the timer is one-shot
    EXPECT_EQ(view.Count("show"), c.shows ? 1 : 0);
  }
}

TEST(WaitForm, AbortIsReadAtTheNextReportAndCloseGivesTheRestoreEventBack) {
  TRecordingView view;
  int ownRestores = 0;
  // Stands for the application's own handler; the count stays 0 as long as the form's handler is
  // installed instead.
  view.restore = [&] { ++ownRestores; };
  TManualTimer timer;
  TfrmWait form(view, timer);
  form.Show("Repairing Database...");
  timer.Fire();
  form.Abort();
  EXPECT_TRUE(form.Terminated);
  // Background mode: hidden, application minimised, its restore event is the form's.
  form.BackgroundMode();
  EXPECT_FALSE(form.Visible());
  EXPECT_EQ(view.Count("minimize"), 1);
  ASSERT_TRUE(view.restore);
  view.restore();  // the user restores the application
  EXPECT_EQ(ownRestores, 0);
  EXPECT_EQ(form.Message(), "Repairing Database...");
  EXPECT_FALSE(form.Terminated);  // armed again by Show
  timer.Fire();
  EXPECT_TRUE(form.Visible());
  // Once for the first showing and once for the one after the restore.
  EXPECT_EQ(view.Count("message Repairing Database..."), 2);
  form.Close();
  EXPECT_FALSE(form.Visible());
  ASSERT_TRUE(view.restore);
  view.restore();
  EXPECT_EQ(ownRestores, 1);  // the application's own event again
}

TEST(WaitForm, CloseInBackgroundModeStillGivesTheRestoreEventBack) {
  TRecordingView view;
  int ownRestores = 0;
  view.restore = [&] { ++ownRestores; };
  TManualTimer timer;
  {
    TfrmWait form(view, timer);
    form.Show("Copy Table...");
    form.BackgroundMode();
    form.Close();
  }
  // The form is already destroyed here, so a handler of its own left in the view would act on a
  // dead object.
  view.restore();
  EXPECT_EQ(ownRestores, 1);
}

TEST(WaitForm, CreateTakesTheInstalledViewsElseShowsNothing) {
  // Without a factory: a form that never shows, whose abort flag still works.
  {
    auto form = TfrmWait::Create();
    form->Show("Batch Moving...");
    form->SetPosition(10);
    EXPECT_FALSE(form->Visible());
    form->Abort();
    EXPECT_TRUE(form->Terminated);
    form->Close();
  }
  // The form owns this view and its log dies with it, so the destructor copies the log out to the
  // test.
  struct TOwnedView : TRecordingView {
    std::vector<std::string>* shared;
    TfrmWait** attached;
    TOwnedView(std::vector<std::string>* s, TfrmWait** a) : shared(s), attached(a) {}
    ~TOwnedView() override { *shared = log; }
    void SetForm(TfrmWait* form) override { *attached = form; }
  };
  std::vector<std::string> log;
  TfrmWait* attached = nullptr;
  TManualTimer* timer = nullptr;
  SetWaitViewFactory([&] {
    TWaitFormViews views;
    views.View = std::make_unique<TOwnedView>(&log, &attached);
    auto t = std::make_unique<TManualTimer>();
    // Ownership moves to the form with the next line; this raw pointer is valid only while the
    // form lives.
    timer = t.get();
    views.Timer = std::move(t);
    return views;
  });
  auto form = TfrmWait::Create();
  // The factory captures this test's locals by reference, so it must not stay installed after the
  // test. The form already made keeps its view and timer.
  SetWaitViewFactory(nullptr);
  EXPECT_EQ(attached, form.get());  // the view's buttons act on this form
  form->Show("Copy Table...");
  ASSERT_NE(timer, nullptr);
  EXPECT_EQ(timer->interval, 500);
  timer->Fire();
  EXPECT_TRUE(form->Visible());
  form->Close();
  // Must come before the log is compared, as the log is filled only when the view is destroyed.
  form.reset();
  // Null because the form detached itself through SetForm before its view went.
  EXPECT_EQ(attached, nullptr);
  // "restore" is logged even though the form never went into background mode.
  EXPECT_EQ(log, (std::vector<std::string>{"message Copy Table...", "show", "messages", "hide",
                                           "restore"}));
}

struct TPasswordView : IPasswordView {
  bool ok;
  std::string text;
  // Differs from any caption passed here, so a changed value shows that RunModal ran.
  std::string caption = "unset";
  TPasswordView(bool o, std::string t) : ok(o), text(std::move(t)) {}
  bool RunModal(const std::string& c, std::string& typed) override {
    caption = c;
    // Written even when the answer is cancel, so the dialog has to ignore the text by the result
    // alone.
    typed = text;
    return ok;
  }
};

TEST(PasswordDialog, OkStoresTheTypedTextEvenEmptyAndCancelKeepsThePassword) {
  TQorDatabase database;
  database.Password = "old";
  TPasswordView cancel(false, "typed");
  EXPECT_FALSE(QorPasswordDialog(database, "", cancel));
  EXPECT_EQ(database.Password, "old");
  TPasswordView empty(true, "");
  EXPECT_TRUE(QorPasswordDialog(database, "", empty));
  EXPECT_EQ(database.Password, "");
  EXPECT_EQ(empty.caption, "");
}

}  // namespace
}  // namespace qor
