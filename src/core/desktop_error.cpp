/*
 * Builds the error values that carry a payload and turns an error of any kind into its text. Each
 * factory here sets the kind through the private constructor, then fills just the fields that kind
 * uses and leaves the others at their defaults. message() switches on that kind and reads the same
 * fields back, so a factory and its case must agree on them.
 */
#include "core/desktop_error.h"

#include "core/messages.h"

namespace zeld::core {

DesktopError DesktopError::io(platform::SystemError error) {
    DesktopError result(Kind::Io);
    result.system_error_ = std::move(error);
    return result;
}

DesktopError DesktopError::response_too_large(std::size_t limit_bytes) {
    DesktopError result(Kind::ResponseTooLarge);
    result.limit_bytes_ = limit_bytes;
    return result;
}

// Copies the marker into the error, so the caller's view may end before message() is called.
DesktopError DesktopError::missing_boot_marker(std::string_view marker) {
    DesktopError result(Kind::MissingBootMarker);
    result.marker_ = std::string(marker);
    return result;
}

DesktopError DesktopError::index_status(std::uint16_t status) {
    DesktopError result(Kind::IndexStatus);
    result.status_ = status;
    return result;
}

DesktopError DesktopError::foreign_listener(std::uint16_t port) {
    DesktopError result(Kind::ForeignListener);
    result.port_ = port;
    return result;
}

DesktopError DesktopError::no_listener(std::uint16_t port) {
    DesktopError result(Kind::NoListener);
    result.port_ = port;
    return result;
}

DesktopError DesktopError::listener_unchecked(std::uint16_t port, platform::SystemError error) {
    DesktopError result(Kind::ListenerUnchecked);
    result.port_ = port;
    result.system_error_ = std::move(error);
    return result;
}

std::string DesktopError::message() const {
    // There is no default label, so a compiler's switch warning can point out a new kind without a
    // case.
    switch (kind_) {
        case Kind::NonLoopbackTarget:
            return std::string(messages::kNonLoopbackTarget);
        case Kind::InvalidResponse:
            return std::string(messages::kInvalidResponse);
        case Kind::InvalidChunkedBody:
            return std::string(messages::kInvalidChunkedBody);
        case Kind::Io:
            return system_error_.text();
        case Kind::ResponseTooLarge:
            // The text counts whole MiB, rounding down: a limit of 4194304 bytes reads "HTTP
            // response exceeded 4MB".
            return messages::response_too_large(limit_bytes_);
        case Kind::IndexStatus:
            return messages::index_status(status_);
        case Kind::MissingBootMarker:
            return messages::missing_boot_marker(marker_);
        case Kind::HostDescribeNotOk:
            return std::string(messages::kHostDescribeNotOk);
        case Kind::ClientNotReady:
            return std::string(messages::kClientNotReady);
        case Kind::ForeignListener:
            return messages::port_served_by_another_process(port_);
        case Kind::NoListener:
            return messages::port_without_listener(port_);
        case Kind::ListenerUnchecked:
            return messages::port_owner_unchecked(port_, system_error_.text());
    }
    // Reached only when kind_ holds none of the listed values; the function still returns a text
    // then.
    return std::string(messages::kInvalidResponse);
}

}  // namespace zeld::core
