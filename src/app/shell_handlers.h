#pragma once

#include "app/app.h"
#include "ui/user_interface.h"

namespace zeld::app {

// What the shell answers the user interface of `app`: its setup when the loop
// starts, the window for a launch, the sidecar's stop when the loop ends, the
// navigation and new-window policies, the page command and the tray menu.
ui::ShellHandlers make_shell_handlers(App& app);

}  // namespace zeld::app
