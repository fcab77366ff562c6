#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <expected>
#include <functional>
#include <string>

#include "bootpage/app_config.h"
#include "ui/user_interface.h"

namespace zeld::ui::gtk {

struct MainWindow {
    GtkWindow* window = nullptr;
    WebKitWebView* web_view = nullptr;
};

// Creates the main window of `application` from its configuration entry on the
// embedded boot page, with the navigation and new-window policies and the page
// command of `handlers` attached before it loads anything. Closing it hides it
// while `tray_icon_on_screen` says a tray icon can bring it back, and minimises
// it otherwise. Shows and focuses it when the entry says so. `handlers` outlive
// the window.
std::expected<MainWindow, std::string> create_main_window(GtkApplication* application,
                                                          const bootpage::WindowEntry& entry,
                                                          const ShellHandlers& handlers,
                                                          std::function<bool()> tray_icon_on_screen);

// The web view's policies: its own documents limited by `handlers.navigation`
// (web addresses a user's navigation is refused go to the browser), frames
// inside the page left to the page's content security, and no new windows
// (their addresses go to the browser too). `handlers` outlive the web view.
void attach_window_policies(WebKitWebView* web_view, const ShellHandlers& handlers);

// Out of the minimised state; nothing else changes.
void restore_window(GtkWindow* window);

}  // namespace zeld::ui::gtk
