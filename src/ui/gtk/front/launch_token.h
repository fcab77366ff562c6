#pragma once

#include <string>

namespace zeld::ui::gtk {

// The launch's startup notification id: DESKTOP_STARTUP_ID, else the activation
// token a launcher that follows the desktop's startup notification hands a
// Wayland launch in XDG_ACTIVATION_TOKEN (GTK 3 reads only the first). Both are
// taken out of the environment: no program the shell starts inherits them, and
// GTK, which initialises while the boot thread already runs, finds nothing there
// to take out. Sets the environment, so it runs before any thread starts.
void adopt_launch_activation_token();
// The id adopt_launch_activation_token took; empty when there was none.
const std::string& launch_startup_id();

}  // namespace zeld::ui::gtk
