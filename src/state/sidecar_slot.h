#pragma once

#include "sidecar/sidecar_handle.h"
#include "state/app_state.h"

namespace zeld::state {

// Keeps `handle` in the application state, or stops it at once when shutdown has
// already begun.
void store_sidecar(AppState& state, sidecar::SidecarHandle handle);

// Stops the stored sidecar (only the first call of the process stops anything; it
// also sets shutting_down and boot_cancelled) and deletes the pid file under the
// recorded data home. Safe from any thread, any number of times.
void stop_sidecar(AppState& state);

}  // namespace zeld::state
