#pragma once

#include <expected>
#include <string>

#include "app/app.h"

namespace zeld::app {

// Begins the shell's shutdown (state::begin_shutdown): no sidecar is kept from now
// on, a boot still running gives up at its next cancellation point, and the
// sidecar stops. Safe from any thread, any number of times.
void begin_shutdown(App& app);

// The shared shutdown action of the tray's Quit and of console events:
// begin_shutdown, then the end of the event loop, after which the process ends
// with status 0. Before the main window is made (the loop starting), the loop
// ends as soon as it is. When the loop has ended already, the process is ending
// with status 0 anyway and nothing more is done. Safe from any thread.
void request_shutdown(App& app);

// Starts the console event waiter, which runs request_shutdown once per console
// event (interrupt, termination request, hang-up). Fails when it cannot start.
std::expected<void, std::string> install_shutdown_handler(App& app);

}  // namespace zeld::app
