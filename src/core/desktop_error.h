#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/system_error.h"

namespace zeld::core {

// The error value of the loopback client and the boot handshake: a closed set of
// kinds, each with one fixed message computed from kind and payload only.
class DesktopError {
public:
    enum class Kind {
        NonLoopbackTarget,
        InvalidResponse,
        InvalidChunkedBody,
        Io,
        ResponseTooLarge,
        IndexStatus,
        MissingBootMarker,
        HostDescribeNotOk,
        ClientNotReady,
        // The announced port's listener, checked before anything is sent to it.
        ForeignListener,
        NoListener,
        ListenerUnchecked,
    };

    static DesktopError non_loopback_target() { return DesktopError(Kind::NonLoopbackTarget); }
    static DesktopError invalid_response() { return DesktopError(Kind::InvalidResponse); }
    static DesktopError invalid_chunked_body() { return DesktopError(Kind::InvalidChunkedBody); }
    static DesktopError io(platform::SystemError error);
    // `limit_bytes`: the limit the response went past.
    static DesktopError response_too_large(std::size_t limit_bytes);
    static DesktopError index_status(std::uint16_t status);
    // `marker`: the text the index page lacks.
    static DesktopError missing_boot_marker(std::string_view marker);
    static DesktopError host_describe_not_ok() { return DesktopError(Kind::HostDescribeNotOk); }
    static DesktopError client_not_ready() { return DesktopError(Kind::ClientNotReady); }
    static DesktopError foreign_listener(std::uint16_t port);
    static DesktopError no_listener(std::uint16_t port);
    static DesktopError listener_unchecked(std::uint16_t port, platform::SystemError error);

    Kind kind() const { return kind_; }
    std::uint16_t status() const { return status_; }  // IndexStatus only
    std::uint16_t port() const { return port_; }      // the listener kinds only
    // Io and ListenerUnchecked only
    const platform::SystemError& system_error() const { return system_error_; }

    // Never fails, never empty. This is also the failure reason of a boot.
    std::string message() const;

private:
    explicit DesktopError(Kind kind) : kind_(kind) {}

    Kind kind_;
    std::uint16_t status_ = 0;
    std::uint16_t port_ = 0;
    std::size_t limit_bytes_ = 0;
    std::string marker_;
    platform::SystemError system_error_ = platform::SystemError::fixed("");
};

}  // namespace zeld::core
