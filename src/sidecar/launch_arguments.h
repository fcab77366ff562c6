#pragma once

// The sidecar's command line after its entry script: the words this program
// gives it, the port it is offered, and the policy that binds it to the
// loopback address only.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zeld::sidecar {

// The port the sidecar is asked to pick itself.
inline constexpr std::uint16_t kAnyPort = 0;

// The words after the entry path on the sidecar's command line:
// web --port {port} --host 127.0.0.1, the port in decimal (0: any port).
std::vector<std::string> sidecar_arguments(std::uint16_t port);

enum class OverlayRefusal { NonLoopbackBind, TrustedHostExpansion, HostRequired };
std::string_view overlay_refusal_message(OverlayRefusal refusal);

// Nothing when the sidecar's arguments bind it to 127.0.0.1 only.
std::optional<OverlayRefusal> check_overlay_args(const std::vector<std::string>& arguments);

// The port to offer the sidecar at this start: the one remembered in the data
// home while a server can still listen on it on 127.0.0.1 (checked now, right
// before the launch); kAnyPort when none is remembered or it is taken.
std::uint16_t port_to_offer(const std::filesystem::path& data_home);

}  // namespace zeld::sidecar
