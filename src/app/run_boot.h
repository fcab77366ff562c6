#pragma once

#include <memory>

#include "app/app.h"
#include "boot/window_requests.h"

namespace zeld::app {

// The boot, on its own thread: brings the sidecar up and hands the window over
// to it, or shows why that failed on the boot page. Returns when the boot (and
// any watching that follows it) ends; every outcome is handled inside.
void run_boot(std::shared_ptr<boot::WindowRequests> window, App& app);

}  // namespace zeld::app
