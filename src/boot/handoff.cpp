/*
 * Moves the window between the boot page and the sidecar's page, and delivers messages to the boot
 * page. Everything goes through WindowRequests and is confirmed by polling the window's current
 * URL until a steady-clock deadline, so these calls block their thread.
 */
#include "boot/handoff.h"

#include <thread>

#include "core/loopback.h"
#include "core/messages.h"

namespace zeld::boot {
namespace {

using Clock = std::chrono::steady_clock;

bool is_sidecar_address(const std::string& url, std::uint16_t port) {
    const auto parsed = parse_url(url);
    return parsed && parsed->scheme == "http" && parsed->host == core::kLoopbackHost && parsed->port == port;
}

bool shows_address(WindowRequests& window, const std::string& url) {
    // Compares the whole text, and a failed query counts as not showing the address.
    const auto current = window.current_url();
    return current && *current == url;
}

// True once the window shows the boot page.
bool return_to_boot_page(WindowRequests& window, const std::string& boot_page_url,
                         const HandoffTiming& timing) {
    if (shows_address(window, boot_page_url)) return true;
    if (!window.navigate(boot_page_url)) return false;
    const auto deadline = Clock::now() + timing.boot_page_return_limit;
    while (Clock::now() < deadline) {
        if (shows_address(window, boot_page_url)) return true;
        std::this_thread::sleep_for(timing.poll_interval);
    }
    return false;
}

// A load that was still under way when the window went back (the error page of
// the stopped sidecar's last request, say) can take the boot page's place
// afterwards; the boot page is brought back so the message reaches it.
void keep_boot_page(WindowRequests& window, const std::optional<std::string>& boot_page_url,
                    bool& on_boot_page, const HandoffTiming& timing) {
    // `on_boot_page` is true only when the address is known, which makes the dereference valid.
    // Once a return fails the flag stays false, and no further return is tried.
    if (!on_boot_page || shows_address(window, *boot_page_url)) return;
    on_boot_page = return_to_boot_page(window, *boot_page_url, timing);
}

}  // namespace

std::string sidecar_url(std::uint16_t port) {
    return std::string(core::kLoopbackHttpPrefix) + std::to_string(port) + "/";
}

std::expected<void, std::string> navigate_to_sidecar(WindowRequests& window, std::uint16_t port,
                                                     const HandoffTiming& timing) {
    const std::string url = sidecar_url(port);
    if (const auto parsed = parse_url(url); !parsed) return std::unexpected(parsed.error());
    // Acceptance only means the request was taken; arrival is seen by the polling below, about 300
    // looks at most with the default 15 s and 50 ms.
    if (auto accepted = window.navigate(url); !accepted) return std::unexpected(accepted.error());
    const auto deadline = Clock::now() + timing.sidecar_navigation_limit;
    while (Clock::now() < deadline) {
        if (const auto current = window.current_url(); current && is_sidecar_address(*current, port))
            return {};
        std::this_thread::sleep_for(timing.poll_interval);
    }
    return std::unexpected(std::string(messages::kNavigationDidNotFinish));
}

void show_boot_message(WindowRequests& window, const std::optional<std::string>& boot_page_url,
                       std::string_view function_name, std::string_view message,
                       const HandoffTiming& timing) {
    // Without an address, or when the return fails, the message is still sent to whatever page the
    // window shows.
    bool on_boot_page = boot_page_url && return_to_boot_page(window, *boot_page_url, timing);
    (void)window.show();
    (void)window.focus();
    const std::string script = page_function_call(function_name, message);
    // Results are ignored, so repetition is what reaches a page that loads late: about 20 calls
    // with the default 5 s and 250 ms. The page function must therefore bear being called again
    // with the same message.
    const auto deadline = Clock::now() + timing.delivery_period;
    while (Clock::now() < deadline) {
        keep_boot_page(window, boot_page_url, on_boot_page, timing);
        (void)window.evaluate_script(script);
        std::this_thread::sleep_for(timing.delivery_interval);
    }
}

}  // namespace zeld::boot
