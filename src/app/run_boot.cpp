#include "app/run_boot.h"

#include "app/fatal.h"
#include "boot/handoff.h"
#include "boot/messages.h"
#include "paths/paths.h"

namespace zeld::app {

void run_boot(std::shared_ptr<boot::WindowRequests> window, App& app) {
    paths::AppPaths boot_paths;
    boot_paths.executable = paths::current_executable_path();
    boot_paths.current_dir = paths::current_folder();

    const std::optional<std::string> boot_page_url = boot::capture_boot_page_url(*window);
    (void)boot_page_url;

    AppState* state = app.find_state();
    if (!state) fatal(messages::kAppStateNotRegistered);
}

}  // namespace zeld::app
