/*
 * Turns a policy decision about an address into the web view's step, putting off refusals that it
 * cannot yet pin on the page or a frame.
 */
#include "ui/navigation_steps.h"

#include <string>

#include "platform/url.h"

namespace zeld::ui {
namespace {

// Schemes whose documents come with a response the window can still refuse.
bool has_response(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "data" || scheme == "blob";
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

NavigationStep navigation_step(NavigationDecision decision, std::string_view url, bool user_navigation) {
    // A refused https link that the user clicked keeps its decision; the same address without a
    // user's action goes on to the scheme tests below.
    if (decision == NavigationDecision::Allow || user_navigation) return as_step(decision);
    const auto parsed = platform::parse_url(std::string(url));
    // An address that does not parse has no scheme to judge by.
    if (!parsed) return NavigationStep::Deny;
    if (has_response(parsed->scheme)) return NavigationStep::DecideOnResponse;
    if (parsed->scheme == "about") return NavigationStep::Allow;
    return NavigationStep::Deny;
}

}  // namespace zeld::ui
