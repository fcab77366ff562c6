/*
 * Applies one policy to a web view through three separate handlers; whether the inspector is on is
 * worked out here first, since the environment can turn it on too.
 */
#include "ui/gtk/web_view_policy.h"

#include "ui/gtk/browser_extras.h"
#include "ui/gtk/downloads.h"
#include "ui/gtk/permissions.h"
#include "ui/web_view_policy.h"

namespace zeld::ui::gtk {

void attach_web_view_policy(WebKitWebView* web_view, GtkWindow* window,
                            const bootpage::WebViewPolicy& policy) {
    handle_downloads(web_view, window, policy.downloads);
    handle_permission_requests(web_view, window, policy);
    apply_browser_extras(web_view, policy, dev_tools_enabled(policy));
}

}  // namespace zeld::ui::gtk
