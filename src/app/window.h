#pragma once

#include "app/app.h"

namespace zeld::app {

// On the user-interface thread. Restores the main window if minimised, shows it
// and brings it to the front with the keyboard focus. Does nothing without a
// main window.
void show_main_window(App& app);

// On the user-interface thread. Hides the main window; the page and the sidecar
// keep running.
void hide_main_window(App& app);

}  // namespace zeld::app
