#pragma once

#include <span>
#include <string_view>

namespace zeld::bootpage {

// The application's fixed configuration, generated at build time from its
// application file (config/zeld.conf.json unless the build names another
// application folder). Nothing of it is read at run time. The program links the
// definition of its own application (zeld_add_application_identity).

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
    bool create_at_start;  // false: the application creates the window in its setup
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
    bool transparent;
    bool always_on_top;
    bool always_on_bottom;
    bool skip_taskbar;
    bool drag_drop_enabled;
};

struct Permission {
    std::string_view identifier;
    std::span<const std::string_view> commands;
};

struct AppConfig {
    Identity identity;
    std::span<const WindowEntry> windows;
    std::string_view content_security_policy;
    std::span<const std::string_view> bundle_icons;
    bool global_page_api;
    std::span<const std::string_view> commands;
    std::span<const Permission> permissions;
};

const AppConfig& app_config();

}  // namespace zeld::bootpage
