#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace zeld::ui::gtk {

// Builds the tray menu from the tray menu table; `on_select` gets the id of the
// chosen item.
std::expected<GtkWidget*, std::string> build_tray_menu(std::function<void(std::string_view id)> on_select);

// The XEmbed tray icon: `icon` as its image, no tooltip and no title; a left
// click (on release) runs `on_left_click`, a right click (on release) opens
// `menu`.
std::expected<GtkStatusIcon*, std::string> build_tray_icon(GdkPixbuf* icon, GtkWidget* menu,
                                                           std::function<void()> on_left_click);

}  // namespace zeld::ui::gtk
