#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "app/app_state.h"
#include "sidecar/sidecar_handle.h"

namespace zeld::sidecar {

// Keeps `handle` in the application state, or stops it at once when shutdown has
// already begun.
void store_sidecar(app::AppState& state, SidecarHandle handle);

// Stops the stored sidecar (only the first call of the process stops anything; it
// also sets shutting_down and boot_cancelled) and deletes the pid file under the
// recorded data home. Safe from any thread, any number of times.
void stop_sidecar(app::AppState& state);

void write_pid_file(const std::filesystem::path& data_home, std::uint32_t pid,
                    const std::filesystem::path& entry, std::optional<std::uint64_t> creation_time);

void reap_stale_sidecar(const std::filesystem::path& data_home);

}  // namespace zeld::sidecar
