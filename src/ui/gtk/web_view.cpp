#include "ui/gtk/web_view.h"

#include <string>

#include "ui/gtk/boot_page_scheme.h"

namespace zeld::ui::gtk {

namespace {

std::string user_folder(const char* base, std::string_view name) {
    gchar* folder = g_build_filename(base, std::string(name).c_str(), nullptr);
    std::string text(folder);
    g_free(folder);
    return text;
}

// The pages' cookies, in the web view's data folder.
constexpr std::string_view kCookieFile = "cookies.sqlite";

// Named explicitly: WebKit's default follows the program's name, which is the
// product name on X11 and the identifier on Wayland, so one user's page data
// would be split by the session they log in to.
// Cookies are kept on disk (WebKit keeps them in memory only unless told):
// a cookie with an expiry outlives Quit, a session cookie ends with it.
WebKitWebContext* new_web_context(std::string_view data_folder_name) {
    const std::string data = user_folder(g_get_user_data_dir(), data_folder_name);
    const std::string cache = user_folder(g_get_user_cache_dir(), data_folder_name);
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager),
                                                 user_folder(data.c_str(), kCookieFile).c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    return context;
}

}  // namespace

WebKitWebView* create_web_view(PageCommandRunner runner, std::string_view data_folder_name) {
    WebKitWebContext* context = new_web_context(data_folder_name);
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
