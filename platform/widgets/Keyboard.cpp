#include "platform/widgets/Keyboard.h"

#include <QtGui/qguiapplication_platform.h>
#include <QGuiApplication>

// Xlib's macros (KeyPress, Bool, Status...) clash with Qt's names: included after Qt.
#include <X11/XKBlib.h>

namespace widgets {
namespace {

class SystemKeyboard : public IKeyboard {
 public:
  bool CapsLockOn() override {
    auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (gui == nullptr || QGuiApplication::platformName() != QLatin1String("xcb")) return false;
    auto* x11 = gui->nativeInterface<QNativeInterface::QX11Application>();
    Display* display = x11 != nullptr ? x11->display() : nullptr;
    if (display == nullptr) return false;
    XkbStateRec state{};
    if (XkbGetState(display, XkbUseCoreKbd, &state) != Success) return false;
    // Locked (toggled on) or held down, as the key state of the original platform reports it.
    return ((state.locked_mods | state.base_mods) & LockMask) != 0;
  }
};

SystemKeyboard& System() {
  static SystemKeyboard keyboard;
  return keyboard;
}

std::unique_ptr<IKeyboard>& Replacement() {
  static std::unique_ptr<IKeyboard> keyboard;
  return keyboard;
}

}  // namespace

IKeyboard& GetKeyboard() {
  if (Replacement()) return *Replacement();
  return System();
}

std::unique_ptr<IKeyboard> SetKeyboard(std::unique_ptr<IKeyboard> keyboard) {
  auto previous = std::move(Replacement());
  Replacement() = std::move(keyboard);
  return previous;
}

}  // namespace widgets
