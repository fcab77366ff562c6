/*
 * Shows and hides the main window through the user interface; only showing checks first that one
 * exists.
 */
#include "app/window.h"

namespace zeld::app {

void show_main_window(App& app) {
    ui::UserInterface& ui = app.ui();
    if (!ui.has_main_window()) return;
    ui.restore_window();
    ui.show_window();
    ui.focus_window();
}

void hide_main_window(App& app) { app.ui().hide_window(); }

}  // namespace zeld::app
