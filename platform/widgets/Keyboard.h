// The seam through which the program reads the state of lock keys, so tests can script it (an X
// server without a keyboard cannot toggle Caps Lock for them).
#pragma once

#include <memory>

namespace widgets {

class IKeyboard {
 public:
  virtual ~IKeyboard() = default;
  // Whether Caps Lock is locked on or held down.
  virtual bool CapsLockOn() = 0;
};

// The process's keyboard. SetKeyboard installs a replacement (nullptr restores the default) and
// returns the previous replacement. The default asks the X server through XKB when the
// application runs on the xcb platform and answers "off" on any other (offscreen, none).
// GUI thread only.
IKeyboard& GetKeyboard();
std::unique_ptr<IKeyboard> SetKeyboard(std::unique_ptr<IKeyboard> keyboard);

// A keyboard whose Caps Lock state is set by the caller; for tests.
class FixedKeyboard : public IKeyboard {
 public:
  explicit FixedKeyboard(bool on = false) : on_(on) {}
  bool CapsLockOn() override { return on_; }
  void SetCapsLock(bool on) { on_ = on; }

 private:
  bool on_;
};

}  // namespace widgets
