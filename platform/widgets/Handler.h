// The default exception handler: every event handler of the windows runs inside RunHandler, so
// no exception crosses Qt's event loop. Kept free of Qt so that non-GUI code may use it.
#pragma once

#include <functional>

namespace widgets {

// Runs `handler`. rtl::EAbort (a check that has already told the user) ends it silently; any
// other exception shows its message once, as an error box of GetDialogs(). Returns true when
// the handler ran to its end. Never throws.
bool RunHandler(const std::function<void()>& handler) noexcept;

}  // namespace widgets
