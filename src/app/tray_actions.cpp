/*
 * Turns a tray menu id into a shell action by comparing it with the known ids in turn.
 */
#include "app/tray_actions.h"

#include "app/commands.h"
#include "app/shutdown.h"
#include "app/window.h"
#include "core/messages.h"
#include "core/tray_menu.h"

namespace zeld::app {
namespace {

// A menu click has no caller to take an error, so a failure ends as a printed diagnostic and the
// shell runs on.
void reveal_logs_from_tray() {
    if (const auto revealed = open_log_directory(); !revealed) {
        messages::print_diagnostic(
            messages::with_prefix(messages::kOpenLogDirectoryFailedPrefix, revealed.error()));
    }
}

}  // namespace

void handle_tray_menu(App& app, std::string_view id) {
    if (id == core::kTrayShowId) {
        show_main_window(app);
    } else if (id == core::kTrayHideId) {
        hide_main_window(app);
    } else if (id == core::kTrayLogsId) {
        reveal_logs_from_tray();
    } else if (id == core::kTrayQuitId) {
        request_shutdown(app);
    }
}

}  // namespace zeld::app
