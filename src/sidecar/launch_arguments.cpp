/*
 * Makes the sidecar's command line words and checks such a list against the loopback rule.
 * sidecar_arguments builds its --host pair from the same constants that check_overlay_args
 * compares with, so its own output passes the check. port_to_offer supplies the port, with
 * kAnyPort standing for no usable remembered one.
 */
#include "sidecar/launch_arguments.h"

#include "core/loopback.h"
#include "core/messages.h"
#include "paths/sidecar_port.h"
#include "platform/socket.h"

namespace zeld::sidecar {

namespace {

constexpr std::string_view kTrustedHostFlag = "--trusted-host";
constexpr std::string_view kTrustedHostPrefix = "--trusted-host=";
constexpr std::string_view kHostFlag = "--host";
constexpr std::string_view kHostPrefix = "--host=";
constexpr std::string_view kAnyAddress = "0.0.0.0";

}  // namespace

std::string_view overlay_refusal_message(OverlayRefusal refusal) {
    switch (refusal) {
        case OverlayRefusal::NonLoopbackBind:
            return messages::kOverlayNonLoopbackBind;
        case OverlayRefusal::TrustedHostExpansion:
            return messages::kOverlayTrustedHostExpansion;
        case OverlayRefusal::HostRequired:
            return messages::kOverlayHostRequired;
    }
    return messages::kOverlayHostRequired;
}

// The first offending word decides the result, and a missing host is reported only after the whole
// list has been read.
std::optional<OverlayRefusal> check_overlay_args(const std::vector<std::string>& arguments) {
    bool host_present = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        if (argument == kTrustedHostFlag ||
            (argument.size() > kTrustedHostFlag.size() && argument.starts_with(kTrustedHostPrefix))) {
            return OverlayRefusal::TrustedHostExpansion;
        }
        std::optional<std::string_view> host;
        if (argument == kHostFlag) {
            // A --host at the very end has no value and does not count as a host: the list {web,
            // --host} gives HostRequired.
            if (i + 1 < arguments.size()) host = arguments[i + 1];
        } else if (argument.starts_with(kHostPrefix)) {
            host = argument.substr(kHostPrefix.size());
        }
        if (host) {
            // The text must match exactly, so localhost is refused too. A repeated --host is
            // checked each time; one good value does not excuse a later bad one.
            if (*host != core::kLoopbackHost) return OverlayRefusal::NonLoopbackBind;
            host_present = true;
        }
        // Catches the address as a word of its own, even where no --host stands before it.
        if (argument == kAnyAddress) return OverlayRefusal::NonLoopbackBind;
    }
    if (!host_present) return OverlayRefusal::HostRequired;
    return std::nullopt;
}

std::vector<std::string> sidecar_arguments(std::uint16_t port) {
    return {"web", "--port", std::to_string(port), std::string(kHostFlag), std::string(core::kLoopbackHost)};
}

std::uint16_t port_to_offer(const std::filesystem::path& data_home) {
    const auto remembered = paths::remembered_sidecar_port(data_home);
    // A remembered port that is taken is given up for this start only; nothing is written here.
    if (!remembered || !platform::loopback_port_is_free(*remembered)) return kAnyPort;
    return *remembered;
}

}  // namespace zeld::sidecar
