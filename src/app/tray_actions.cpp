#include "app/tray_actions.h"

#include "app/commands.h"
#include "app/shutdown.h"
#include "app/window.h"
#include "bootpage/app_config.h"
#include "core/messages.h"
#include "paths/paths.h"

namespace zeld::app {
namespace {

void reveal_logs_from_tray() {
    const auto revealed =
        reveal_log_directory(paths::data_home_dir(bootpage::app_config().identity.data_home));
    if (!revealed) {
        messages::print_diagnostic(
            messages::with_prefix(messages::kOpenLogDirectoryFailedPrefix, revealed.error().text()));
    }
}

}  // namespace

void handle_tray_menu(App& app, std::string_view id) {
    if (id == "show") {
        show_main_window(app);
    } else if (id == "hide") {
        hide_main_window(app);
    } else if (id == "logs") {
        reveal_logs_from_tray();
    } else if (id == "quit") {
        request_shutdown(app);
    }
}

}  // namespace zeld::app
