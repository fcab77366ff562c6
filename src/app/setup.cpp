#include "app/setup.h"

#include <memory>
#include <system_error>
#include <thread>

#include "app/fatal.h"
#include "app/run_boot.h"
#include "app/shutdown.h"
#include "app/window_requests.h"
#include "bootpage/app_config.h"
#include "core/messages.h"

namespace zeld::app {
namespace {

std::expected<void, std::string> create_first_window(App& app) {
    const auto windows = bootpage::app_config().windows;
    if (windows.empty()) return std::unexpected(std::string(messages::kNoWindowEntry));
    return app.ui().create_main_window(windows.front());
}

// The address the first window opens on: the embedded boot page, served where the
// user interface serves it. Without a window entry setup fails anyway.
std::string first_window_address(const App& app) {
    const auto windows = bootpage::app_config().windows;
    if (windows.empty()) return {};
    return ui::boot_page_url(app.ui().boot_page_origin(), windows.front().url);
}

std::thread start_boot_thread(App& app) {
    try {
        return std::thread(run_boot, std::make_shared<UiWindowRequests>(app), first_window_address(app),
                           std::ref(app));
    } catch (const std::system_error& error) {
        fatal(messages::with_prefix(messages::kStartBootThreadFailedPrefix, error.what()));
    }
}

void keep_boot_thread(App& app, std::thread boot_thread) {
    AppState* state = app.find_state();
    if (!state) fatal(messages::kAppStateNotRegistered);
    state->boot_thread.with([&boot_thread](std::optional<std::thread>& slot) {
        if (slot && slot->joinable()) slot->detach();
        slot = std::move(boot_thread);
    });
}

}  // namespace

std::expected<void, std::string> setup(App& app) {
    if (const auto handler = install_shutdown_handler(app); !handler) {
        messages::print_diagnostic(
            messages::with_prefix(messages::kShutdownHandlerFailedPrefix, handler.error()));
    }

    // The boot starts first: Node.js and the sidecar start up while the window and
    // the tray icon are made. The boot knows the boot page's address without asking
    // the window; whatever it does ask of the window waits on this thread until
    // setup has returned, so it always finds the window made.
    keep_boot_thread(app, start_boot_thread(app));

    // The window before the tray icon: a window that cannot be made ends the shell
    // before an icon exists that could outlive it.
    if (const auto window = create_first_window(app); !window) return std::unexpected(window.error());
    if (const auto tray = app.ui().create_tray(); !tray) return std::unexpected(tray.error());
    return {};
}

}  // namespace zeld::app
