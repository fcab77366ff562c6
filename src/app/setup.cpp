#include "app/setup.h"

#include "app/fatal.h"
#include "bootpage/app_config.h"
#include "core/messages.h"

namespace zeld::app {
namespace {

std::expected<void, std::string> create_first_window(App& app) {
    const auto windows = bootpage::app_config().windows;
    if (windows.empty()) return std::unexpected(std::string(messages::kNoWindowEntry));
    return app.ui().create_main_window(windows.front());
}

}  // namespace

std::expected<void, std::string> setup(App& app) {
    // The window before the tray icon: a window that cannot be made ends the shell
    // before an icon exists that could outlive it.
    if (const auto window = create_first_window(app); !window) return std::unexpected(window.error());
    // The boot's requests to the window, waiting since the boot started, go on,
    // and before the tray icon is made: the hand-off to the sidecar does not wait
    // for it. A tray icon that cannot be made ends the shell all the same.
    app.window_gate().open();
    app.ui().when_idle([&app] {
        if (const auto tray = app.ui().create_tray(); !tray) fatal(tray.error());
    });
    return {};
}

}  // namespace zeld::app
