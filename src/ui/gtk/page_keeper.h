#pragma once

#include <webkit2/webkit2.h>

#include <chrono>
#include <string>

#include "ui/page_recovery.h"

namespace zeld::ui::gtk {

// Keeps the page of `web_view` from going blank for good when its web process
// ends on its own (a crash, the memory limit, a kill): the address it showed is
// loaded again, and after repeated endings in a short while the boot page at
// `boot_page_url` is loaded with a plain message instead (WebProcessEndings).
// A web process that does not respond (WebKit notices it when the page does not
// answer input within a few seconds) is reported again every `report_interval`
// while it does not; once it counts as hung (UnresponsiveReports) it is ended
// and its page handled as above. Lives as long as the web view.
void keep_page_alive(
    WebKitWebView* web_view, std::string boot_page_url,
    std::chrono::milliseconds report_interval =
        std::chrono::duration_cast<std::chrono::milliseconds>(UnresponsiveReports::kReportInterval));

}  // namespace zeld::ui::gtk
