/*
 * Builds the tray menu from core::kTrayMenu and a status icon that answers button releases. A menu
 * choice reaches on_select with the entry's id, while the icon's handler gets the menu and the
 * left click callback through a heap-allocated TrayIcon. The menu has to exist before the icon,
 * which takes it as an argument.
 */
#include "ui/gtk/tray.h"

#include "core/messages.h"
#include "core/tray_menu.h"

// GtkStatusIcon is deprecated in GTK 3 but is the only tray API with separate
// left and right click handling.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace zeld::ui::gtk {
namespace {

constexpr guint kLeftButton = 1;
constexpr guint kRightButton = 3;

struct TrayIcon {
    GtkWidget* menu;
    std::function<void()> on_left_click;
};

gboolean on_button_release(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
    auto* tray = static_cast<TrayIcon*>(data);
    if (event->type != GDK_BUTTON_RELEASE) return FALSE;
    if (event->button == kLeftButton) {
        tray->on_left_click();
    } else if (event->button == kRightButton) {
        gtk_menu_popup_at_pointer(GTK_MENU(tray->menu), reinterpret_cast<GdkEvent*>(event));
    }
    // Ends the handling of the release here, also for buttons other than left and right, which do
    // nothing.
    return TRUE;
}

}  // namespace

std::expected<GtkWidget*, std::string> build_tray_menu(std::function<void(std::string_view id)> on_select) {
    GtkWidget* menu = gtk_menu_new();
    if (!menu) return std::unexpected(std::string(messages::kCreateTrayMenuFailed));
    g_object_ref_sink(menu);  // lives as long as the application
    for (const core::TrayMenuItem& entry : core::kTrayMenu) {
        // An empty id marks a separator, which gets no handler and so never reaches on_select.
        if (entry.id.empty()) {
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
            continue;
        }
        GtkWidget* item = gtk_menu_item_new_with_label(std::string(entry.label).c_str());
        // Each item owns a heap copy of on_select together with its id, since the callback must
        // outlive this function. The destroy notifier below frees it when the signal connection
        // goes away, for example with the item.
        auto* handler = new std::function<void()>([on_select, id = entry.id] { on_select(id); });
        g_signal_connect_data(
            item, "activate",
            G_CALLBACK(+[](GtkMenuItem*, gpointer data) { (*static_cast<std::function<void()>*>(data))(); }),
            handler, [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); },
            GConnectFlags{});
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    gtk_widget_show_all(menu);
    return menu;
}

std::expected<GtkStatusIcon*, std::string> build_tray_icon(GdkPixbuf* icon, GtkWidget* menu,
                                                           std::function<void()> on_left_click) {
    GtkStatusIcon* status_icon = gtk_status_icon_new_from_pixbuf(icon);
    if (!status_icon) return std::unexpected(std::string(messages::kCreateTrayIconFailed));
    // The struct keeps a plain pointer and takes no reference, so the menu must stay alive as long
    // as the icon can be clicked; the reference sunk in build_tray_menu sees to that.
    auto* tray = new TrayIcon{menu, std::move(on_left_click)};  // lives as long as the application
    g_signal_connect(status_icon, "button-release-event", G_CALLBACK(on_button_release), tray);
    gtk_status_icon_set_visible(status_icon, TRUE);
    return status_icon;
}

}  // namespace zeld::ui::gtk
