#pragma once

#include <expected>
#include <string>

#include "app/app.h"

namespace zeld::app {

// The one-time setup when the event loop starts: tray menu, default window icon,
// tray icon, console shutdown handler, main window, boot thread. An error is fatal
// for the caller; only a failed shutdown handler is reported and passed over.
std::expected<void, std::string> setup(App& app);

}  // namespace zeld::app
