/*
 * Decides by an address's parsed scheme and host, not its raw text, whether it loads in the
 * window, goes to the browser or is refused. An address that does not parse is refused.
 */
#include "app/navigation.h"

#include <string>

#include "boot/handoff.h"
#include "core/loopback.h"

namespace zeld::app {
namespace {

bool is_web_scheme(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

}  // namespace

bool is_web_url(std::string_view url) {
    const auto parsed = boot::parse_url(std::string(url));
    return parsed && is_web_scheme(parsed->scheme);
}

NavigationDecision allow_navigation(std::string_view url, const ui::BootPageOrigin& boot_page,
                                    NavigationCause cause) {
    const auto parsed = boot::parse_url(std::string(url));
    if (!parsed) return NavigationDecision::Deny;
    // Tested before the web schemes, so a boot page served under another scheme is not refused
    // below.
    if (parsed->scheme == boot_page.scheme && parsed->host == boot_page.host)
        return cause == NavigationCause::History ? NavigationDecision::Deny : NavigationDecision::Allow;
    if (!is_web_scheme(parsed->scheme)) return NavigationDecision::Deny;
    if (parsed->host == core::kLoopbackHost) return NavigationDecision::Allow;
    return NavigationDecision::DenyAndOpenInBrowser;
}

}  // namespace zeld::app
