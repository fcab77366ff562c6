#include "ui/gtk/web_view.h"

#include "ui/gtk/boot_page_scheme.h"

namespace zeld::ui::gtk {

WebKitWebView* create_web_view(PageCommandRunner runner) {
    WebKitWebContext* context = webkit_web_context_new();
    register_boot_page_scheme(context);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    auto* web_view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    install_command_bridge(content, web_view, std::move(runner));
    g_object_unref(content);
    g_object_unref(context);
    return web_view;
}

}  // namespace zeld::ui::gtk
