#include "ui/gtk/window_system.h"

#include <gdk/gdk.h>
#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>

#include <string>

namespace zeld::ui::gtk {

WindowSystem current_window_system() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return WindowSystem::Other;
    if (GDK_IS_X11_DISPLAY(display)) return WindowSystem::X11;
    if (GDK_IS_WAYLAND_DISPLAY(display)) return WindowSystem::Wayland;
    return WindowSystem::Other;
}

bool can_show_tray_icon() { return current_window_system() == WindowSystem::X11; }

void name_program_for_the_desktop(std::string_view product_name, std::string_view identifier) {
    const std::string_view name =
        current_window_system() == WindowSystem::Wayland ? identifier : product_name;
    g_set_prgname(std::string(name).c_str());
}

}  // namespace zeld::ui::gtk
