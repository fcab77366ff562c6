#pragma once

#include <memory>
#include <string>

#include "app/app.h"
#include "boot/window_requests.h"

namespace zeld::app {

// The boot, on its own thread: brings the sidecar up and hands the window over
// to it, or shows why that failed on the boot page, whose address the window was
// created with (`boot_page_url`). Returns when the boot (and any watching that
// follows it) ends; every outcome is handled inside. Nothing before the sidecar's
// launch waits for the user-interface thread.
void run_boot(std::shared_ptr<boot::WindowRequests> window, std::string boot_page_url, App& app);

}  // namespace zeld::app
