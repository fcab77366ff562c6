#include "app/shutdown.h"

#include "platform/console_events.h"
#include "state/sidecar_slot.h"

namespace zeld::app {

void begin_shutdown(App& app) {
    if (AppState* state = app.find_state()) state::begin_shutdown(*state);
}

void request_shutdown(App& app) {
    begin_shutdown(app);
    // When the loop has ended already, the main thread is on its way out of the
    // process with status 0: ending it from this thread too would run the exit
    // handlers twice at once.
    // A request while the user interface is still starting ends the loop as soon
    // as it runs (setup opens the gate from within it).
    ui::UserInterface& ui = app.ui();
    app.window_gate().when_open([&ui] { (void)ui.post([&ui] { ui.quit(); }); });
}

std::expected<void, std::string> install_shutdown_handler(App& app) {
    const auto started = platform::start_console_event_waiter([&app] { request_shutdown(app); });
    if (!started) return std::unexpected(started.error().text());
    return {};
}

}  // namespace zeld::app
