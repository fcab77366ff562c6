#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>

#include "platform/listener_owner.h"
#include "platform/system_error.h"

namespace zeld::sidecar {

// The running sidecar: its process (inside its containment job when that could be
// set up), its two output readers and its stop. Move-only. Destroying a handle that
// has not been stopped stops it first.
class SidecarHandle {
public:
    struct Impl;
    explicit SidecarHandle(std::unique_ptr<Impl> impl);
    SidecarHandle(SidecarHandle&&) noexcept;
    SidecarHandle& operator=(SidecarHandle&&) noexcept;
    ~SidecarHandle();

    // True while the sidecar process has not exited; never blocks; a failed query
    // counts as not running.
    bool is_running() const;
    // Terminates the sidecar and everything it started, waits for it, and stops
    // the output readers. Idempotent.
    void stop();

    // Who holds the socket that a connection to 127.0.0.1:port reaches, measured
    // against the sidecar's processes: the sidecar, every process below it, and
    // every process of its containment job (also one that left its parent).
    std::expected<platform::ListenerOwner, platform::SystemError> loopback_listener_owner(
        std::uint16_t port) const;

    std::uint32_t pid() const;
    // Process creation time as a 64-bit file time (100 ns units since 1601-01-01 UTC).
    std::optional<std::uint64_t> creation_time() const;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace zeld::sidecar
