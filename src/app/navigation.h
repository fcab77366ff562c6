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

// True when `url`'s scheme is exactly http or https.
bool is_web_url(std::string_view url);

}  // namespace zeld::app
