#pragma once

// How a web view that cannot tell a navigation of the page itself from one of a
// frame inside it applies the window's navigation policy.

#include <string_view>

#include "ui/user_interface.h"

namespace zeld::ui {

// What the web view does when it is asked about a navigation. What the policy
// refuses is settled in two steps:
enum class NavigationStep {
    Allow,
    Deny,
    DenyAndOpenInBrowser,
    // Let it start: a frame inside the page loads as the page's own content
    // security decides, and a document for the page itself is refused once its
    // response arrives (when the policy does not allow it).
    DecideOnResponse,
};

// The step for `url`, which the policy answered with `decision`. A user's
// navigation (a click, a key, a script the user's action started) is taken as
// one of the page itself: what the policy refuses is refused there, and web
// addresses go to the browser. Any other navigation never sends an address to the
// browser: refused web, data and blob addresses wait for their response, about:
// documents (about:blank, a frame's srcdoc) load, every other scheme is refused.
NavigationStep navigation_step(NavigationDecision decision, std::string_view url, bool user_navigation);

}  // namespace zeld::ui
