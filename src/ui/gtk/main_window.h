#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <expected>
#include <string>

#include "app/app.h"
#include "bootpage/app_config.h"

namespace zeld::app {

// Creates the main window from its configuration entry on the embedded start
// page, with the navigation and new-window policies attached before it loads
// anything, and a close that only hides it. Shows and focuses it when the entry
// says so.
std::expected<void, std::string> create_main_window(App& app, const bootpage::WindowEntry& entry);

// The main window's web view policies: its own documents limited by
// allow_navigation (web addresses a user's navigation is refused go to the
// browser), frames inside the page left to the page's content security, and no
// new windows (their web addresses go to the browser too).
void attach_window_policies(WebKitWebView* web_view);

// Restores the main window if minimised, shows it and brings it to the front with
// the keyboard focus. Does nothing without a main window.
void show_main_window(App& app);

// Hides the main window; the page and the sidecar keep running.
void hide_main_window(App& app);

}  // namespace zeld::app
