#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "boot/window_requests.h"
#include "bootpage/contract/page_functions.h"
#include "platform/url.h"

namespace zeld::boot {

// The boot page's functions the hand-off calls (bootpage/contract).
using bootpage::kShowErrorFunction;
using bootpage::kShowMigrationFunction;
using bootpage::kUnencodableMessageLiteral;
using bootpage::page_function_call;

// How long the hand-off waits and how often it looks. The defaults are the
// product's; tests may shorten them.
struct HandoffTiming {
    std::chrono::milliseconds poll_interval{50};
    std::chrono::milliseconds sidecar_navigation_limit{15'000};
    std::chrono::milliseconds boot_page_return_limit{5'000};
    std::chrono::milliseconds delivery_interval{250};
    std::chrono::milliseconds delivery_period{5'000};
};

// The system's URL parser (lower-case scheme and host; the port when written).
using platform::parse_url;
using platform::ParsedUrl;

std::string sidecar_url(std::uint16_t port);

// Points the webview at http://127.0.0.1:{port}/ and waits up to 15 s for it to
// report that address (any path). Returns a failure text otherwise.
std::expected<void, std::string> navigate_to_sidecar(WindowRequests& window, std::uint16_t port,
                                                     const HandoffTiming& timing = {});

// Brings the window back to the boot page (when its address is known), shows and
// focuses it, then calls the page function with the message every 250 ms for 5 s.
// Never fails.
void show_boot_message(WindowRequests& window, const std::optional<std::string>& boot_page_url,
                       std::string_view function_name, std::string_view message,
                       const HandoffTiming& timing = {});

}  // namespace zeld::boot
