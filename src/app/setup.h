#pragma once

#include <expected>
#include <string>

#include "app/app.h"

namespace zeld::app {

// The one-time setup when the event loop starts, on the user-interface thread:
// main window, tray icon with its menu; then the boot (started before the loop)
// may use the window, and a shutdown requested meanwhile ends the loop. An error
// is fatal for the caller.
std::expected<void, std::string> setup(App& app);

}  // namespace zeld::app
