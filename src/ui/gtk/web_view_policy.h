#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "bootpage/app_config.h"

namespace zeld::ui::gtk {

// The application file's web-view policy on the main window's web view:
// downloads, permission requests and notifications, and the browser's extras.
void attach_web_view_policy(WebKitWebView* web_view, GtkWindow* window,
                            const bootpage::WebViewPolicy& policy);

}  // namespace zeld::ui::gtk
