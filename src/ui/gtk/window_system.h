#pragma once

#include <string_view>

namespace zeld::ui::gtk {

// What the display GTK opened (gtk_init) is served by. Call after gtk_init.
enum class WindowSystem { X11, Wayland, Other };
WindowSystem current_window_system();

// A tray icon is an XEmbed window that a tray host on an X11 display takes in;
// no other window system can show one.
bool can_show_tray_icon();

// Names the program for the desktop, which matches a window to the desktop entry
// (named after `identifier`) by what the window carries: on X11 its window class,
// whose name is the program name `product_name` (the entry's StartupWMClass); on
// Wayland its toplevel's application id, which GTK takes from the program name,
// so there the program is named `identifier`. Call after gtk_init, before the
// first window is shown.
void name_program_for_the_desktop(std::string_view product_name, std::string_view identifier);

}  // namespace zeld::ui::gtk
