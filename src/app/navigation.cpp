#include "app/navigation.h"

#include <string>

#include "boot/handoff.h"
#include "bootpage/origin.h"

namespace zeld::app {
namespace {

constexpr std::string_view kLoopbackHost = "127.0.0.1";

bool is_web_scheme(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

// Schemes whose documents come with a response the window can still refuse.
bool has_response(std::string_view scheme) {
    return is_web_scheme(scheme) || scheme == "data" || scheme == "blob";
}

NavigationStep as_step(NavigationDecision decision) {
    switch (decision) {
        case NavigationDecision::Allow:
            return NavigationStep::Allow;
        case NavigationDecision::DenyAndOpenInBrowser:
            return NavigationStep::DenyAndOpenInBrowser;
        case NavigationDecision::Deny:
            break;
    }
    return NavigationStep::Deny;
}

}  // namespace

bool is_web_url(std::string_view url) {
    const auto parsed = boot::parse_url(std::string(url));
    return parsed && is_web_scheme(parsed->scheme);
}

NavigationDecision allow_navigation(std::string_view url) {
    const auto parsed = boot::parse_url(std::string(url));
    if (!parsed) return NavigationDecision::Deny;
    if (parsed->scheme == bootpage::kScheme && parsed->host == bootpage::kHost)
        return NavigationDecision::Allow;
    if (!is_web_scheme(parsed->scheme)) return NavigationDecision::Deny;
    if (parsed->host == kLoopbackHost) return NavigationDecision::Allow;
    return NavigationDecision::DenyAndOpenInBrowser;
}

NavigationStep navigation_step(std::string_view url, bool user_navigation) {
    const NavigationDecision decision = allow_navigation(url);
    if (decision == NavigationDecision::Allow || user_navigation) return as_step(decision);
    const auto parsed = boot::parse_url(std::string(url));
    if (!parsed) return NavigationStep::Deny;
    if (has_response(parsed->scheme)) return NavigationStep::DecideOnResponse;
    if (parsed->scheme == "about") return NavigationStep::Allow;
    return NavigationStep::Deny;
}

bool allow_main_document(std::string_view url) { return allow_navigation(url) == NavigationDecision::Allow; }

}  // namespace zeld::app
