#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>

#include "bootpage/app_config.h"

namespace zeld::ui::gtk {

// What the permission handling asks of the desktop, replaceable by tests.
struct PermissionDesktop {
    // Asks the user `question`; answers later, on the user-interface thread,
    // exactly once (true: allowed).
    std::function<void(GtkWindow* parent, const std::string& question, std::function<void(bool)> answer)> ask;
    // Shows a notification the page made (it had the permission).
    std::function<void(std::string_view title, std::string_view body)> notify;
};

// A modal question with Allow and Deny, and the application's desktop notifications.
PermissionDesktop platform_permission_desktop();

// Every permission request of `web_view` (notifications, clipboard, geolocation,
// camera and microphone, and the rest) is answered by `policy`, kind by kind:
// allowed, denied, or asked of the user. The page's permission queries
// (navigator.permissions.query) read the same answers ("prompt" for asked), and
// the notifications of a page that has the permission show on the desktop.
void handle_permission_requests(WebKitWebView* web_view, GtkWindow* parent,
                                const bootpage::WebViewPolicy& policy,
                                PermissionDesktop desktop = platform_permission_desktop());

}  // namespace zeld::ui::gtk
