#pragma once

#include <expected>
#include <string>

#include "app/app.h"

namespace zeld::app {

// The one-time setup when the event loop starts, on the user-interface thread:
// console shutdown handler, main window, tray icon with its menu; then the boot
// (started before the loop) may use the window. An error is fatal
// for the caller; only a failed shutdown handler is reported and passed over.
std::expected<void, std::string> setup(App& app);

}  // namespace zeld::app
