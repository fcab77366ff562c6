#include "app/run.h"

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "app/app.h"
#include "app/crash_hook.h"
#include "app/fatal.h"
#include "app/run_boot.h"
#include "app/setup.h"
#include "app/shell_handlers.h"
#include "app/shutdown.h"
#include "app/window.h"
#include "app/window_requests.h"
#include "bootpage/app_config.h"
#include "core/messages.h"
#include "platform/single_instance.h"

namespace zeld::app {
namespace {

// The longest the user interface waits for the boot's launch: the launch comes
// within milliseconds, unless an import of older data runs first.
constexpr std::chrono::milliseconds kLaunchHeadStartLimit{500};

// Where the user interface does not guard the single instance itself, the
// platform's guard does: another launch hands over to this one and shows its
// window, once there is one.
ui::InstanceClaim claim_platform_guard(App& app, const std::string& identifier) {
    const auto role = platform::claim_single_instance(identifier, [&app] {
        app.window_gate().when_open([&app] { (void)app.ui().post([&app] { show_main_window(app); }); });
    });
    if (!role) {
        messages::print_diagnostic(
            messages::with_prefix(messages::kSingleInstanceUnavailablePrefix, role.error().text()));
        return ui::InstanceClaim::Unguarded;
    }
    return *role == platform::InstanceRole::HandedOver ? ui::InstanceClaim::HandedOver
                                                       : ui::InstanceClaim::Primary;
}

ui::InstanceClaim claim_single_instance(App& app, const bootpage::Identity& identity) {
    const auto claim = app.ui().claim_single_instance(identity);
    if (claim != ui::InstanceClaim::Unguarded) return claim;
    return claim_platform_guard(app, std::string(identity.identifier));
}

// The address the first window opens on: the embedded boot page, served where the
// user interface serves it. Without a window entry setup fails anyway.
std::string first_window_address(const App& app) {
    const auto windows = bootpage::app_config().windows;
    if (windows.empty()) return {};
    return ui::boot_page_address(app.ui().boot_page_origin(), windows.front());
}

// A user interface that cannot start here at all ends the shell before anything
// else starts.
void require_user_interface(App& app) {
    if (const auto can_start = app.ui().check_can_start(); !can_start) build_failed(can_start.error());
}

// The shared state. A fatal end shown in a box begins the shutdown first: the
// sidecar stops and none starts behind the box.
void register_state(App& app) {
    app.register_state(std::make_shared<AppState>());
    set_fatal_end_cleanup([&app] { begin_shutdown(app); });
}

// The console shutdown handler, before the sidecar exists: a termination request
// while the user interface is still starting stops the sidecar. Without it only
// the console's shutdown is lost.
void install_console_shutdown(App& app) {
    if (const auto handler = install_shutdown_handler(app); !handler) {
        messages::print_diagnostic(
            messages::with_prefix(messages::kShutdownHandlerFailedPrefix, handler.error()));
    }
}

// The boot, on a thread of its own: Node.js and the sidecar start up while the
// user interface makes the window and the tray icon. Whatever the boot asks of the
// window waits until setup has made it.
void start_boot(App& app) {
    try {
        std::thread boot(run_boot, std::make_shared<UiWindowRequests>(app), first_window_address(app),
                         std::ref(app));
        app.find_state()->boot_thread.with(
            [&boot](std::optional<std::thread>& slot) { slot = std::move(boot); });
    } catch (const std::system_error& error) {
        fatal(messages::with_prefix(messages::kStartBootThreadFailedPrefix, error.what()));
    }
}

// Where the user interface asks for it, it loads only once the sidecar is
// launched (or the boot asks for the window, or ends): on few processors the
// launch then does not wait behind the toolkit's loading.
void wait_for_launch_where_asked(App& app) {
    if (app.ui().launch_before_loading()) app.launch_head_start().wait(kLaunchHeadStartLimit);
}

// The one-time setup once the loop runs; a setup that fails ends the shell.
void set_up(App& app) {
    if (const auto done = setup(app); !done) fatal(done.error());
}

// The user interface and its event loop, until an exit request: setup once the
// loop runs, the shutdown once it has ended (requests still waiting for the loop
// have been answered: stopping the sidecar may take seconds). Returns the exit
// status.
int run_user_interface(App& app, const bootpage::Identity& identity) {
    LoopEnds ends{.started = [&app] { set_up(app); }, .ended = [&app] { begin_shutdown(app); }};
    const auto status = app.ui().run(identity, make_shell_handlers(app, std::move(ends)));
    app.window_gate().close();
    if (!status) build_failed(status.error());
    return *status;
}

}  // namespace

int run() { return run(ui::make_user_interface()); }

int run(std::unique_ptr<ui::UserInterface> user_interface) {
    const auto& config = bootpage::app_config();
    auto& app = *new App(std::move(user_interface));  // lives until the process ends

    require_user_interface(app);
    // The single instance before anything else starts: a second launch starts
    // nothing, also while the first is still loading its user interface.
    if (claim_single_instance(app, config.identity) == ui::InstanceClaim::HandedOver) return EXIT_SUCCESS;
    register_state(app);
    install_console_shutdown(app);
    // The boot before the user interface initialises its toolkit.
    start_boot(app);
    wait_for_launch_where_asked(app);
    return run_user_interface(app, config.identity);
}

}  // namespace zeld::app
