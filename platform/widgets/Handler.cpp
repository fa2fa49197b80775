#include "platform/widgets/Handler.h"

#include <exception>
#include <string>

#include "platform/rtl/Exception.h"
#include "platform/widgets/Dialogs.h"

namespace widgets {
namespace {

void Report(const std::string& message) noexcept {
  try {
    GetDialogs().ShowError(message);
  } catch (...) {
    // The box itself failed (no memory, no display): nothing is left to tell the user with.
  }
}

}  // namespace

bool RunHandler(const std::function<void()>& handler) noexcept {
  try {
    handler();
    return true;
  } catch (const rtl::EAbort&) {
  } catch (const std::exception& e) {
    Report(e.what());
  } catch (...) {
    Report("Erro desconhecido.");
  }
  return false;
}

}  // namespace widgets
