#include "app/run.h"

#include <cstdlib>
#include <memory>
#include <string>

#include "app/app.h"
#include "app/crash_hook.h"
#include "app/fatal.h"
#include "app/shell_handlers.h"
#include "app/window.h"
#include "bootpage/app_config.h"
#include "core/messages.h"
#include "platform/single_instance.h"
#include "state/sidecar_slot.h"

namespace zeld::app {
namespace {

enum class Guard { OwnGuard, HandedOver };

// Where the user interface does not guard the single instance itself, the
// platform's guard does: another launch hands over to this one and shows its
// window.
Guard claim_platform_guard(App& app, const std::string& identifier) {
    const auto role = platform::claim_single_instance(
        identifier, [&app] { (void)app.ui().post([&app] { show_main_window(app); }); });
    if (!role) {
        messages::print_diagnostic(
            messages::with_prefix(messages::kSingleInstanceUnavailablePrefix, role.error().text()));
        return Guard::OwnGuard;
    }
    return *role == platform::InstanceRole::HandedOver ? Guard::HandedOver : Guard::OwnGuard;
}

}  // namespace

int run() {
    const auto& config = bootpage::app_config();
    auto* app = new App(ui::make_user_interface());  // lives until the process ends

    // 1. The single-instance guard.
    if (!app->ui().guards_single_instance()) {
        if (claim_platform_guard(*app, std::string(config.identity.identifier)) == Guard::HandedOver)
            return EXIT_SUCCESS;
    }
    // 2. The shared state; a fatal end shown in a box stops the sidecar first.
    app->register_state(std::make_shared<AppState>());
    set_fatal_end_cleanup([app] {
        if (AppState* state = app->find_state()) state::stop_sidecar(*state);
    });

    // 3-7. The user interface and its event loop; setup runs once the loop does.
    const auto status = app->ui().run(config.identity, make_shell_handlers(*app));
    if (!status) build_failed(status.error());
    return *status;
}

}  // namespace zeld::app
