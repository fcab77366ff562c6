#include "core/desktop_error.h"

#include "core/messages.h"

namespace zeld::core {

DesktopError DesktopError::io(platform::SystemError error) {
    DesktopError result(Kind::Io);
    result.system_error_ = std::move(error);
    return result;
}

DesktopError DesktopError::index_status(std::uint16_t status) {
    DesktopError result(Kind::IndexStatus);
    result.status_ = status;
    return result;
}

std::string DesktopError::message() const {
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
            return std::string(messages::kResponseTooLarge);
        case Kind::IndexStatus:
            return messages::index_status(status_);
        case Kind::MissingBootMarker:
            return std::string(messages::kMissingBootMarker);
        case Kind::HostDescribeNotOk:
            return std::string(messages::kHostDescribeNotOk);
        case Kind::ClientNotReady:
            return std::string(messages::kClientNotReady);
    }
    return std::string(messages::kInvalidResponse);
}

}  // namespace zeld::core
