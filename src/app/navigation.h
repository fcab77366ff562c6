#pragma once

#include <string_view>

#include "ui/user_interface.h"

namespace zeld::app {

using ui::NavigationCause;
using ui::NavigationDecision;

// Which addresses the main window may load: the embedded boot page (under the
// user interface's `boot_page` origin) and anything over http or https on the
// host exactly "127.0.0.1", any port. Every other http or https address goes to
// the browser; everything else is refused. Compares the address as a URL parser
// normalises it; host names are never resolved.
// The boot page is the shell's own to show (at the start, after a failure): a
// step back or forward through the window's history to it is refused, since
// the page would come back in its first state, starting a boot that is not
// running.
NavigationDecision allow_navigation(std::string_view url, const ui::BootPageOrigin& boot_page,
                                    NavigationCause cause = NavigationCause::Load);

// True when `url`'s scheme is exactly http or https.
bool is_web_url(std::string_view url);

}  // namespace zeld::app
