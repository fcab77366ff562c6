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

void stop_sidecar(AppState& state) {
    std::optional<sidecar::SidecarHandle> taken =
        state.sidecar.with([&](std::optional<sidecar::SidecarHandle>& slot) {
            std::optional<sidecar::SidecarHandle> out;
            if (state.shutting_down.exchange(true)) return out;
            state.boot_cancelled.store(true);
            out.swap(slot);
            return out;
        });
    if (taken) taken->stop();
    taken.reset();
    state.home.with([](std::optional<std::filesystem::path>& home) {
        if (home) sidecar::delete_pid_file(*home);
    });
}

}  // namespace zeld::state
