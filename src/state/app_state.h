#pragma once

#include <atomic>
#include <filesystem>
#include <optional>
#include <thread>

#include "core/guarded.h"
#include "platform/open_file.h"
#include "sidecar/sidecar_handle.h"

namespace zeld::state {

using core::Guarded;

// The one object shared by every thread of the shell. Created once before the
// application is built, with every slot empty and every flag false; it lives until
// the process ends.
struct AppState {
    Guarded<std::optional<sidecar::SidecarHandle>> sidecar;
    std::atomic<bool> shutting_down{false};                // set once, by begin_shutdown
    std::atomic<bool> boot_cancelled{false};               // set together with shutting_down
    Guarded<std::optional<std::thread>> boot_thread;       // never joined
    Guarded<std::optional<std::filesystem::path>> home;    // the locked data home
    Guarded<std::optional<platform::OpenFile>> data_lock;  // open, locked desktop.lock
};

}  // namespace zeld::state
