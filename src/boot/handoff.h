#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "boot/window_requests.h"

namespace zeld::boot {

inline constexpr std::string_view kShowErrorFunction = "window.__ZEL_SHOW_ERROR__";
inline constexpr std::string_view kShowMigrationFunction = "window.__ZEL_SHOW_MIGRATION__";

// The webview's first real address (not empty, not "null", not about:...), asked
// for every 50 ms for up to 10 s; absent when none was seen in time.
std::optional<std::string> capture_boot_page_url(WindowRequests& window);

// Points the webview at http://127.0.0.1:{port}/ and waits up to 15 s for it to
// report that address (any path). Returns a failure text otherwise.
std::expected<void, std::string> navigate_to_sidecar(WindowRequests& window, std::uint16_t port);

// Brings the window back to the boot page (when its address is known), shows and
// focuses it, then calls the page function with the message for 5 s, every 250 ms.
// Never fails.
void show_boot_message(WindowRequests& window, const std::optional<std::string>& boot_page_url,
                       std::string_view function_name, std::string_view message);

}  // namespace zeld::boot
