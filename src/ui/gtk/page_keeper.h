#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace zeld::ui::gtk {

// Keeps the page of `web_view` from going blank for good when its web process
// ends on its own (a crash, the memory limit, a kill): the address it showed is
// loaded again, and after repeated endings in a short while the boot page at
// `boot_page_url` is loaded with a plain message instead (WebProcessEndings).
// Lives as long as the web view.
void keep_page_alive(WebKitWebView* web_view, std::string boot_page_url);

}  // namespace zeld::ui::gtk
