#include "app/tray.h"

#include "app/commands.h"
#include "app/main_window.h"
#include "app/shutdown.h"
#include "app/status_notifier.h"
#include "bootpage/app_config.h"
#include "core/messages.h"
#include "paths/paths.h"

// GtkStatusIcon is deprecated in GTK 3 but is the only tray API with separate
// left and right click handling.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace zeld::app {
namespace {

constexpr guint kLeftButton = 1;
constexpr guint kRightButton = 3;

struct TrayIcon {
    App* app;
    GtkWidget* menu;
};

gboolean on_button_release(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
    auto* tray = static_cast<TrayIcon*>(data);
    if (event->type != GDK_BUTTON_RELEASE) return FALSE;
    if (event->button == kLeftButton) {
        show_main_window(*tray->app);
    } else if (event->button == kRightButton) {
        gtk_menu_popup_at_pointer(GTK_MENU(tray->menu), reinterpret_cast<GdkEvent*>(event));
    }
    return TRUE;
}

void reveal_logs_from_tray() {
    const auto revealed = reveal_log_directory(paths::data_home_dir());
    if (!revealed) {
        messages::print_diagnostic(
            messages::with_prefix(messages::kOpenLogDirectoryFailedPrefix, revealed.error().text()));
    }
}

// One tray icon on the screen at a time: the XEmbed icon steps aside while a
// StatusNotifierWatcher shows the item, and comes back when it goes away.
void use_tray_item(App& app, bool registered) {
    app.set_tray_item_registered(registered);
    if (app.tray_icon()) gtk_status_icon_set_visible(app.tray_icon(), !registered);
}

}  // namespace

std::expected<GtkWidget*, std::string> build_tray_menu(std::function<void(std::string_view id)> on_select) {
    GtkWidget* menu = gtk_menu_new();
    if (!menu) return std::unexpected(std::string(messages::kCreateTrayMenuFailed));
    g_object_ref_sink(menu);  // lives as long as the application
    for (const TrayMenuItem& entry : kTrayMenu) {
        if (entry.id.empty()) {
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
            continue;
        }
        GtkWidget* item = gtk_menu_item_new_with_label(std::string(entry.label).c_str());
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

void handle_tray_menu(App& app, std::string_view id) {
    if (id == "show") {
        show_main_window(app);
    } else if (id == "hide") {
        hide_main_window(app);
    } else if (id == "logs") {
        reveal_logs_from_tray();
    } else if (id == "quit") {
        request_shutdown(app);
    }
}

std::expected<GtkStatusIcon*, std::string> build_tray_icon(App& app, GdkPixbuf* icon, GtkWidget* menu) {
    GtkStatusIcon* status_icon = gtk_status_icon_new_from_pixbuf(icon);
    if (!status_icon) return std::unexpected(std::string(messages::kCreateTrayIconFailed));
    auto* tray = new TrayIcon{&app, menu};  // lives as long as the application
    g_signal_connect(status_icon, "button-release-event", G_CALLBACK(on_button_release), tray);
    gtk_status_icon_set_visible(status_icon, TRUE);
    return status_icon;
}

void start_tray_item(App& app, GdkPixbuf* icon) {
    GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app.gtk()));
    start_status_notifier(bus, icon, bootpage::app_config().identity.identifier,
                          {
                              .activate = [&app] { show_main_window(app); },
                              .menu = [&app](std::string_view id) { handle_tray_menu(app, id); },
                              .registration = [&app](bool registered) { use_tray_item(app, registered); },
                          });
}

bool is_tray_icon_on_screen(const App& app) {
    GtkStatusIcon* icon = app.tray_icon();
    return app.tray_item_registered() || (icon && gtk_status_icon_is_embedded(icon));
}

}  // namespace zeld::app
