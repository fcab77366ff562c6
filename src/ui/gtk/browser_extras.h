#pragma once

#include <webkit2/webkit2.h>

#include "bootpage/app_config.h"

namespace zeld::ui::gtk {

// The browser's own extras on `web_view`, as `policy` and the app author's
// switch (ui/web_view_policy.h) want them: the web inspector (its context menu
// item and keys) only with DevTools on, and the context menu without its
// navigation items (Back, Forward, Stop, Reload) unless the policy keeps the
// browser's extras.
void apply_browser_extras(WebKitWebView* web_view, const bootpage::WebViewPolicy& policy, bool dev_tools);

// Takes the navigation items out of `menu`.
void remove_navigation_items(WebKitContextMenu* menu);

}  // namespace zeld::ui::gtk
