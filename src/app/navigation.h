#pragma once

#include <string_view>

namespace zeld::app {

enum class NavigationDecision {
    Allow,
    Deny,
    DenyAndOpenInBrowser,  // denied in the window, handed to the default browser
};

// Which addresses the main window may load: the embedded boot page
// (zeld://localhost/...) and anything over http or https on the host exactly
// "127.0.0.1", any port. Every other http or https address goes to the browser;
// everything else is refused. Compares the address as a URL parser normalises it;
// host names are never resolved.
NavigationDecision allow_navigation(std::string_view url);

// What the main window's web view does when it is asked about a navigation.
// WebKit does not say whether a navigation is for the page itself or for a frame
// inside it, so what allow_navigation refuses is settled in two steps:
enum class NavigationStep {
    Allow,
    Deny,
    DenyAndOpenInBrowser,
    // Let it start: a frame inside the page loads as the page's own content
    // security decides, and a document for the page itself is refused once its
    // response arrives (allow_main_document).
    DecideOnResponse,
};

// The step for `url`. A user's navigation (a click, a key, a script the user's
// action started) is taken as one of the page itself: what allow_navigation
// refuses is refused there, and web addresses go to the browser. Any other
// navigation never sends an address to the browser: refused web, data and blob
// addresses wait for their response, about: documents (about:blank, a frame's
// srcdoc) load, every other scheme is refused.
NavigationStep navigation_step(std::string_view url, bool user_navigation);

// Whether the window may show `url` as its own document (not a frame's): only
// what allow_navigation allows.
bool allow_main_document(std::string_view url);

// True when `url`'s scheme is exactly http or https.
bool is_web_url(std::string_view url);

}  // namespace zeld::app
