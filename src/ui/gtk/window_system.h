#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "ui/gtk/front/launch_token.h"

namespace zeld::ui::gtk {

// What the display GTK opened (gtk_init) is served by. Call after gtk_init.
enum class WindowSystem { X11, Wayland, Other };
WindowSystem current_window_system();

// A tray icon is an XEmbed window that a tray host on an X11 display takes in;
// no other window system can show one.
bool can_show_tray_icon();

// True while a tray host on the X11 display takes in XEmbed icons (it owns the
// screen's system tray selection); false on any other display.
bool has_xembed_tray_host();

// Names the program for the desktop, once, which matches a window to the desktop
// entry (named after `identifier`) by what the window carries: on X11 its window
// class, whose name is the program name `product_name` (the entry's
// StartupWMClass); on Wayland its toplevel's application id, which GTK takes
// from the program name, so there the program is named `identifier`. Call after
// gtk_init (which must not have named it), before the first window is shown.
void name_program_for_the_desktop(std::string_view product_name, std::string_view identifier);

// Gives that id to the display GTK opened, as GTK does with DESKTOP_STARTUP_ID
// itself. Call after gtk_init.
void give_startup_id_to_display();

// Brings `window` to the front with the keyboard focus for a user's action
// elsewhere (a click on a panel): on X11 with the action's time, or the server's
// present time when the panel gave none; on Wayland with the panel's activation
// token when it gave one.
void present_for_user_action(GtkWindow* window, std::uint32_t time, const std::string& token);

// Shows a hidden window in the minimised state.
void show_minimised(GtkWindow* window);

}  // namespace zeld::ui::gtk
