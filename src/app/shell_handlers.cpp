/*
 * Builds the callbacks through which the user interface reaches the shell, each forwarding to a
 * function or to the `ends` given by the caller. Those that need the App hold it by reference, so
 * it must outlive the returned handlers.
 */
#include "app/shell_handlers.h"

#include <string>
#include <utility>

#include "app/commands.h"
#include "app/fatal.h"
#include "app/navigation.h"
#include "app/shutdown.h"
#include "app/tray_actions.h"
#include "app/window.h"

namespace zeld::app {

ui::ShellHandlers make_shell_handlers(App& app, LoopEnds ends) {
    // Read once and captured by value, so each navigation is judged against the same origin,
    // whatever page the window shows by then.
    const ui::BootPageOrigin boot_page = app.ui().boot_page_origin();
    return {
        .started = std::move(ends.started),
        .activated = [&app] { show_main_window(app); },
        .ended = std::move(ends.ended),
        .failed = [](std::string_view cause) { build_failed(cause); },
        .navigation = [boot_page](std::string_view url,
                                  NavigationCause cause) { return allow_navigation(url, boot_page, cause); },
        .open_in_browser = [](std::string_view url) { (void)open_external_url(std::string(url)); },
        .page_command = run_page_command,
        .tray_menu = [&app](std::string_view id) { handle_tray_menu(app, id); },
        // Stops the sidecar before returning: the system ends the process after.
        .session_ending = [&app] { request_shutdown(app); },
    };
}

}  // namespace zeld::app
