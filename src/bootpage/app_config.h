#pragma once

#include <span>
#include <string_view>

namespace zeld::bootpage {

// The application's fixed configuration, generated at build time from its
// application file (config/zeld.conf.json unless the build names another
// application folder). Nothing of it is read at run time. The program links the
// definition of its own application (zeld_add_application_identity). It holds
// what the shell reads, and only that: the members of the application file it
// leaves out are named in app_config.cmake.

struct Identity {
    std::string_view product_name;
    std::string_view version;
    std::string_view identifier;
    std::string_view description;
    std::string_view data_home;  // the data home's folder name in the user's home
    // The folder of an older product in the user's roaming application data whose
    // data the first start imports; empty: nothing is imported.
    std::string_view legacy_import;
};

struct WindowEntry {
    std::string_view label;
    std::string_view url;  // relative to the boot page origin
    std::string_view title;
    int width;
    int height;
    int min_width;
    int min_height;
    bool center;
    bool resizable;
    bool maximizable;
    bool minimizable;
    bool closable;
    bool visible;
    bool decorations;
    bool focus;
    bool fullscreen;
    bool maximized;
    bool always_on_top;
    bool always_on_bottom;
    bool skip_taskbar;
};

// What the window does with a page's request to keep a file (a download).
enum class DownloadPolicy {
    Ask,              // the platform's save dialog asks where
    DownloadsFolder,  // saved into the user's Downloads folder, under a free name, and said so
};

// What the window answers a page's request for a permission.
enum class PermissionPolicy {
    Allow,
    Deny,
    Ask,  // the user is asked, with the platform's dialog
};

// The web view's policy (app.webView of the application file; docs/shipping.md,
// "What the page may do"): downloads, one answer per kind of permission a page
// may ask for, and the browser's own extras a desktop page does not want.
struct WebViewPolicy {
    DownloadPolicy downloads;
    PermissionPolicy notifications;
    PermissionPolicy clipboard;  // reading the clipboard (writing needs no permission)
    PermissionPolicy geolocation;
    PermissionPolicy camera;
    PermissionPolicy microphone;
    PermissionPolicy other;  // every other kind (sensors, MIDI, pointer lock, fonts, ...)
    // The web inspector (GTK) or DevTools (WebView2). The environment can turn
    // it on too (ui/web_view_policy.h).
    bool dev_tools;
    // The browser's navigation extras: its keys for Back, Forward, Reload and
    // Print, swipe navigation, the context menu's navigation items, the status bar.
    bool browser_extras;
};

struct AppConfig {
    Identity identity;
    std::span<const WindowEntry> windows;
    std::string_view content_security_policy;
    WebViewPolicy web_view;
};

const AppConfig& app_config();

}  // namespace zeld::bootpage
