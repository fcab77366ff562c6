#include "app/setup.h"

#include <memory>
#include <system_error>
#include <thread>

#include "app/fatal.h"
#include "app/gtk_window_requests.h"
#include "app/main_window.h"
#include "app/run_boot.h"
#include "app/shutdown.h"
#include "app/tray.h"
#include "app/window_icon.h"
#include "app/window_system.h"
#include "bootpage/app_config.h"
#include "bootpage/embedded_assets.h"
#include "core/messages.h"

namespace zeld::app {
namespace {

std::expected<void, std::string> create_first_window(App& app) {
    const auto windows = bootpage::app_config().windows;
    if (windows.empty()) return std::unexpected(std::string(messages::kNoWindowEntry));
    return create_main_window(app, windows.front());
}

std::thread start_boot_thread(App& app) {
    try {
        return std::thread(run_boot, std::make_shared<GtkWindowRequests>(app), std::ref(app));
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
    const auto menu = build_tray_menu([&app](std::string_view id) { handle_tray_menu(app, id); });
    if (!menu) return std::unexpected(menu.error());

    const auto icon = load_window_icon(bootpage::embedded_window_icon());
    if (!icon) return std::unexpected(icon.error());
    gtk_window_set_default_icon(*icon);

    // The XEmbed icon exists on X11 only; the StatusNotifierItem shows wherever a
    // panel watches for one, Wayland included. With neither on the screen,
    // closing the window minimises it instead of hiding it.
    if (can_show_tray_icon()) {
        const auto tray = build_tray_icon(app, *icon, *menu);
        if (!tray) return std::unexpected(tray.error());
        app.set_tray_icon(*tray);
    }
    start_tray_item(app, *icon);

    if (const auto handler = install_shutdown_handler(app); !handler) {
        messages::print_diagnostic(
            messages::with_prefix(messages::kShutdownHandlerFailedPrefix, handler.error()));
    }

    if (const auto window = create_first_window(app); !window) return std::unexpected(window.error());

    keep_boot_thread(app, start_boot_thread(app));
    return {};
}

}  // namespace zeld::app
