// The engine's progress form and password dialog without a window: each talks to a small view
// that the workstation fills with real widgets and the tests with a recording one. The 500 ms
// appearance delay runs on a timer seam and pending messages are processed through the view,
// so nothing here waits or sleeps.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace qor {

class TQorDatabase;
class TfrmWait;

// What the progress form needs of its window and of the application.
class IWaitView {
 public:
  virtual ~IWaitView() = default;
  // The form the view's buttons act on (Abort, Background Mode); null when it goes. Views
  // without buttons ignore it.
  virtual void SetForm(TfrmWait* form) { (void)form; }
  virtual void SetMessage(const std::string& text) = 0;
  virtual void SetPosition(int percent) = 0;
  // Shows the form modeless (other windows of the application disabled until it hides) or
  // hides it (they are enabled again and the window active before is re-activated).
  virtual void SetFormVisible(bool visible) = 0;
  virtual void MinimizeApplication() = 0;
  virtual void RestoreApplication() = 0;
  virtual void ProcessMessages() = 0;
  // The application's restore event (called when the user restores it).
  virtual std::function<void()> RestoreHandler() const = 0;
  virtual void SetRestoreHandler(std::function<void()> handler) = 0;
};

// A one-shot timer: Start arms it (again), Stop disarms; when it fires, the owner's tick runs.
class IWaitTimer {
 public:
  virtual ~IWaitTimer() = default;
  virtual void Start(int milliseconds, std::function<void()> onTick) = 0;
  virtual void Stop() = 0;
};

// The view and timer of one progress form, as the installed factory makes them.
struct TWaitFormViews {
  std::unique_ptr<IWaitView> View;
  std::unique_ptr<IWaitTimer> Timer;
};
using TWaitViewFactory = std::function<TWaitFormViews()>;
// Installs the maker of the process's progress-form views (the workstation's windows); null
// restores the default: a view that shows nothing and a timer that never fires.
void SetWaitViewFactory(TWaitViewFactory factory);

class TfrmWait {
 public:
  static constexpr int ShowDelayMs = 500;
  TfrmWait(IWaitView& view, IWaitTimer& timer);
  // A form that owns its view and timer.
  explicit TfrmWait(TWaitFormViews views);
  // A form on views of the installed factory: what the long table and database operations make
  // when their events are not assigned. Without a factory (no windows installed) the form
  // shows nothing.
  static std::unique_ptr<TfrmWait> Create();
  ~TfrmWait();
  TfrmWait(const TfrmWait&) = delete;
  TfrmWait& operator=(const TfrmWait&) = delete;

  // Arms the form with the text; it shows on the first tick unless closed by then or past
  // half-way.
  void Show(const std::string& text);
  // Gives back the application's restore event, hides and restores.
  void Close();
  // The bar's position, 0 to 100 (clamped).
  void SetPosition(int percent);
  int Position() const { return FPosition; }
  const std::string& Message() const { return FMessage; }
  // Shows the form at once (the repair does not wait for the timer).
  void ShowNow();
  bool Visible() const { return FVisible; }
  bool Closed() const { return FClosed; }

  // The application's pending messages (the form's buttons among them).
  void ProcessMessages();

  // The buttons.
  void Abort() { Terminated = true; }
  void BackgroundMode();

  bool Terminated = false;

 private:
  void Tick();
  void Hide();
  void ApplicationRestored();

  // Set only by the owning constructor; declared before the references that may point into them.
  std::unique_ptr<IWaitView> FOwnedView;
  std::unique_ptr<IWaitTimer> FOwnedTimer;
  IWaitView& FView;
  IWaitTimer& FTimer;
  std::string FMessage;
  int FPosition = 0;
  bool FVisible = false;
  bool FClosed = false;
  bool FHookedRestore = false;
  std::function<void()> FSavedRestore;
};

// What the password dialog needs of its window: runs it modally with the caption; true on OK,
// with the typed text (possibly empty) in typed.
class IPasswordView {
 public:
  virtual ~IPasswordView() = default;
  virtual bool RunModal(const std::string& caption, std::string& typed) = 0;
};

// Asks for the database's password: on OK the typed text becomes its Password and the answer
// is true; on Cancel the Password stays.
bool QorPasswordDialog(TQorDatabase& database, const std::string& caption, IPasswordView& view);

}  // namespace qor
