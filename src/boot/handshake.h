#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string_view>

#include "core/desktop_error.h"
#include "platform/listener_owner.h"

namespace zeld::boot {

inline constexpr std::string_view kBootMarker = "__ZEL_BOOT__";
inline constexpr std::string_view kIndexPath = "/";
inline constexpr std::string_view kHostDescribePath = "/api/host.describe";
inline constexpr std::string_view kHostDescribeRequestBody =
    R"({"type":"client-request","rpcId":"desktop-boot","method":"host.describe","payload":{}})";
inline constexpr std::string_view kTokenHeader = "X-ZEL-Token";
inline constexpr std::string_view kStatusPath = "/__zeld_status";
inline constexpr std::string_view kNonceHeader = "X-ZEL-Bootstrap";
inline constexpr std::string_view kBootFaultVariable = "ZEL_DESKTOP_BOOT_FAIL";
inline constexpr std::string_view kClientReadyFaultValue = "client-ready";

inline constexpr std::uint32_t kIndexTimeoutSeconds = 5;
inline constexpr std::uint32_t kHostDescribeTimeoutSeconds = 5;
inline constexpr std::uint32_t kClientReadyPollTimeoutSeconds = 2;
inline constexpr std::chrono::milliseconds kClientReadyPollInterval{50};
inline constexpr std::chrono::milliseconds kClientReadyLimit{15'000};
// Deepest nesting of arrays and objects read in an answer; a deeper answer counts
// as not ok (host description) or not ready (client-ready poll).
inline constexpr std::size_t kMaxAnswerDepth = 128;

// How long a listener that is not there yet is waited for after the ready line,
// and how often it is looked for meanwhile.
inline constexpr std::chrono::milliseconds kListenerGrace{2'000};
inline constexpr std::chrono::milliseconds kListenerPollInterval{20};

// Who holds the socket on the announced port, measured against the sidecar's own
// processes (SidecarHandle::loopback_listener_owner).
using ListenerLookup = std::function<std::expected<platform::ListenerOwner, platform::SystemError>()>;

// Before anything is sent to the announced port: the socket listening there must
// be the sidecar's (or have no owner the system names). A port served by another
// process fails at once (ForeignListener); one where nothing listens is looked at
// again until `grace` has passed (NoListener); a lookup that fails fails the
// check (ListenerUnchecked).
std::expected<void, core::DesktopError> check_port_owner(std::uint16_t port, const ListenerLookup& lookup,
                                                         std::chrono::milliseconds grace = kListenerGrace);

// GET / must answer 200 with a body that contains the boot marker.
std::expected<void, core::DesktopError> check_index(std::uint16_t port);

// POST /api/host.describe with the desktop token must answer 200 with a JSON body
// whose result.ok is the literal true.
std::expected<void, core::DesktopError> describe_host(std::uint16_t port, std::string_view token);

// True only when ZEL_DESKTOP_BOOT_FAIL is exactly "client-ready".
bool client_ready_fault_requested();

// Polls GET /__zeld_status with the bootstrap nonce until it answers 200 with
// {"ready": true}. Transport failures, 401 and any other 200 mean "not yet"; any
// other status fails at once. After `limit` (counted from just before the first
// attempt, tested after each attempt) it fails with ClientNotReady.
std::expected<void, core::DesktopError> wait_for_client_ready(
    std::uint16_t port, std::string_view nonce, std::chrono::milliseconds limit = kClientReadyLimit);

}  // namespace zeld::boot
