#include "ui/gtk/window_system.h"

#include <X11/Xlib.h>
#include <gdk/gdk.h>
#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>

#include <optional>
#include <string>

namespace zeld::ui::gtk {
namespace {

// GDK's own rule for the class part of WM_CLASS: the program name with its first
// letter in upper case.
std::string program_class(std::string_view program_name) {
    std::string name(program_name);
    if (!name.empty()) name.front() = g_ascii_toupper(name.front());
    return name;
}

}  // namespace

WindowSystem current_window_system() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return WindowSystem::Other;
    if (GDK_IS_X11_DISPLAY(display)) return WindowSystem::X11;
    if (GDK_IS_WAYLAND_DISPLAY(display)) return WindowSystem::Wayland;
    return WindowSystem::Other;
}

bool can_show_tray_icon() { return current_window_system() == WindowSystem::X11; }

bool has_xembed_tray_host() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
    GdkScreen* screen = gdk_display_get_default_screen(display);
    const std::string selection =
        "_NET_SYSTEM_TRAY_S" + std::to_string(gdk_x11_screen_get_screen_number(screen));
    const Atom atom = gdk_x11_get_xatom_by_name_for_display(display, selection.c_str());
    return XGetSelectionOwner(GDK_DISPLAY_XDISPLAY(display), atom) != None;
}

void name_program_for_the_desktop(std::string_view product_name, std::string_view identifier) {
    const std::string_view name =
        current_window_system() == WindowSystem::Wayland ? identifier : product_name;
    g_set_prgname(std::string(name).c_str());
    // GDK derived the class from the program name when it opened the display,
    // before there was one.
    gdk_set_program_class(program_class(product_name).c_str());
}

void give_startup_id_to_display() {
    const std::string& id = launch_startup_id();
    if (id.empty() || !g_utf8_validate(id.c_str(), -1, nullptr)) return;
    GdkDisplay* display = gdk_display_get_default();
    if (GDK_IS_X11_DISPLAY(display)) gdk_x11_display_set_startup_notification_id(display, id.c_str());
    if (GDK_IS_WAYLAND_DISPLAY(display)) gdk_wayland_display_set_startup_notification_id(display, id.c_str());
}

void present_for_user_action(GtkWindow* window, std::uint32_t time, const std::string& token) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    if (GDK_IS_WAYLAND_DISPLAY(display)) {
        // GDK activates the window with the display's startup notification id,
        // or asks the compositor for a token of its own when there is none.
        if (!token.empty()) gdk_wayland_display_set_startup_notification_id(display, token.c_str());
        gtk_window_present(window);
        return;
    }
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
    if (time == 0 && surface && GDK_IS_X11_WINDOW(surface)) time = gdk_x11_get_server_time(surface);
    gtk_window_present_with_time(window, time != 0 ? time : GDK_CURRENT_TIME);
}

void show_minimised(GtkWindow* window) {
    // On X11 a window minimised before it is shown is mapped minimised. Other
    // window systems minimise only a toplevel that is on the screen.
    gtk_window_iconify(window);
    gtk_widget_show(GTK_WIDGET(window));
    if (current_window_system() != WindowSystem::X11) gtk_window_iconify(window);
}

}  // namespace zeld::ui::gtk
