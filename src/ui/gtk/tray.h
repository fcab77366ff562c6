#pragma once

#include <gtk/gtk.h>

#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "app/app.h"
#include "core/tray_menu.h"

namespace zeld::app {

using core::kTrayMenu;
using core::TrayMenuItem;

// Builds the menu; `on_select` gets the id of the chosen item.
std::expected<GtkWidget*, std::string> build_tray_menu(std::function<void(std::string_view id)> on_select);

// What each menu id does; other ids are ignored.
void handle_tray_menu(App& app, std::string_view id);

// The tray icon: `icon` as its image, no tooltip and no title; a left click (on
// release) shows the main window, a right click (on release) opens `menu`.
std::expected<GtkStatusIcon*, std::string> build_tray_icon(App& app, GdkPixbuf* icon, GtkWidget* menu);

// Shows the tray icon on the session bus as well (a StatusNotifierItem with the
// same menu, clicks and image). While a StatusNotifierWatcher has it registered,
// the XEmbed icon is hidden; when the watcher goes away, it is shown again.
void start_tray_item(App& app, GdkPixbuf* icon);

// True while the tray icon is on the screen, where a click can bring the window
// back: registered with a StatusNotifierWatcher, or the XEmbed icon sitting in a
// tray host. False before there is a tray icon.
bool is_tray_icon_on_screen(const App& app);

}  // namespace zeld::app
