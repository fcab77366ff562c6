#include "state/sidecar_slot.h"

#include "sidecar/supervisor.h"

namespace zeld::state {

void store_sidecar(AppState& state, sidecar::SidecarHandle handle) {
    std::optional<sidecar::SidecarHandle> refused =
        state.sidecar.with([&](std::optional<sidecar::SidecarHandle>& slot) {
            std::optional<sidecar::SidecarHandle> out;
            if (state.shutting_down.load()) {
                out.emplace(std::move(handle));
            } else {
                slot.reset();  // stops the sidecar that was there, if any
                slot.emplace(std::move(handle));
            }
            return out;
        });
    if (refused) refused->stop();
}

namespace {

using Slot = std::optional<sidecar::SidecarHandle>;

// Stops a sidecar taken out of its slot, if any, then deletes the pid file.
void stop_taken(AppState& state, Slot taken) {
    if (taken) taken->stop();
    taken.reset();
    state.home.with([](std::optional<std::filesystem::path>& home) {
        if (home) sidecar::delete_pid_file(*home);
    });
}

}  // namespace

void begin_shutdown(AppState& state) {
    // The flags and the take under one lock: a store_sidecar either sees the flags
    // or has stored its handle before, and no other stop comes in between.
    Slot taken = state.sidecar.with([&](Slot& slot) {
        Slot out;
        state.shutting_down.store(true);
        state.boot_cancelled.store(true);
        out.swap(slot);
        return out;
    });
    stop_taken(state, std::move(taken));
}

void stop_sidecar(AppState& state) {
    Slot taken = state.sidecar.with([](Slot& slot) {
        Slot out;
        out.swap(slot);
        return out;
    });
    stop_taken(state, std::move(taken));
}

}  // namespace zeld::state
