#pragma once

#include "sidecar/sidecar_handle.h"
#include "state/app_state.h"

namespace zeld::state {

// Keeps `handle` in the application state, or stops it at once when shutdown has
// already begun.
void store_sidecar(AppState& state, sidecar::SidecarHandle handle);

// Begins the shell's shutdown: sets shutting_down and boot_cancelled and takes the
// sidecar out of its slot in one step, then stops it and deletes the pid file.
// From then on no sidecar is kept (store_sidecar stops it), a boot still running
// gives up at its next cancellation point and the sidecar's watch ends quietly.
// Only the first call stops anything; later ones delete the pid file. Safe from
// any thread.
void begin_shutdown(AppState& state);

// Stops the stored sidecar without beginning the shutdown (a failed boot) and
// deletes the pid file under the recorded data home. Only the caller that takes
// the sidecar out of its slot stops it. Safe from any thread, any number of times.
void stop_sidecar(AppState& state);

}  // namespace zeld::state
