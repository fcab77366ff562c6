#include "ui/gtk/gtk_user_interface.h"

#include <memory>

#include "bootpage/app_config.h"
#include "bootpage/embedded_assets.h"
#include "core/messages.h"
#include "ui/gtk/boot_page_scheme.h"
#include "ui/gtk/status_notifier.h"
#include "ui/gtk/tray.h"
#include "ui/gtk/ui_thread.h"
#include "ui/gtk/web_renderer.h"
#include "ui/gtk/window_icon.h"
#include "ui/gtk/window_system.h"

// GtkStatusIcon is deprecated in GTK 3 but is the only tray API with separate
// left and right click handling.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace zeld::ui::gtk {
namespace {

// The desktop's message bus carries the single-instance guard; without one, the
// shell's own guard takes over (see README).
bool session_bus_available() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return false;
    }
    g_object_unref(bus);
    return true;
}

}  // namespace

BootPageOrigin GtkUserInterface::boot_page_origin() const { return kBootPageOrigin; }

bool GtkUserInterface::guards_single_instance() {
    bus_guard_ = session_bus_available();
    return bus_guard_;
}

std::expected<int, std::string> GtkUserInterface::run(const bootpage::Identity& identity,
                                                      ShellHandlers handlers) {
    handlers_ = std::move(handlers);
    const std::string identifier(identity.identifier);
    const std::string product_name(identity.product_name);
    g_set_prgname(product_name.c_str());
    g_set_application_name(product_name.c_str());
    if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(std::string(messages::kCannotOpenDisplay));
    name_program_for_the_desktop(identity.product_name, identity.identifier);
    if (!g_application_id_is_valid(identifier.c_str()))
        return std::unexpected(messages::with_prefix(messages::kInvalidIdentifierPrefix, identifier));
    const auto flags = bus_guard_ ? G_APPLICATION_DEFAULT_FLAGS : G_APPLICATION_NON_UNIQUE;
    application_ = gtk_application_new(identifier.c_str(), flags);
    if (!application_) return std::unexpected(std::string(messages::kCannotCreateApplication));
    g_signal_connect(application_, "startup", G_CALLBACK(on_startup), this);
    g_signal_connect(application_, "activate", G_CALLBACK(on_activate), this);
    g_signal_connect(application_, "shutdown", G_CALLBACK(on_shutdown), this);
    const int status = g_application_run(G_APPLICATION(application_), 0, nullptr);
    close_ui_thread();
    return status;
}

void GtkUserInterface::on_startup(GApplication* application, gpointer data) {
    auto& ui = *static_cast<GtkUserInterface*>(data);
    open_ui_thread();
    g_application_hold(application);  // the tray keeps the application alive, not its window
    ui.handlers_.started();
}

// A later launch while this one runs (through the bus guard), or this launch.
void GtkUserInterface::on_activate(GApplication*, gpointer data) {
    static_cast<GtkUserInterface*>(data)->handlers_.activated();
}

// The loop's final exit. Requests still waiting for the loop are answered first.
void GtkUserInterface::on_shutdown(GApplication*, gpointer data) {
    close_ui_thread();
    static_cast<GtkUserInterface*>(data)->handlers_.ended();
}

bool GtkUserInterface::is_ui_thread() const { return gtk::is_ui_thread(); }

bool GtkUserInterface::post(std::move_only_function<void()> work) {
    return post_to_ui_thread(std::move(work));
}

void GtkUserInterface::quit() {
    if (application_) g_application_quit(G_APPLICATION(application_));
}

std::expected<GdkPixbuf*, std::string> GtkUserInterface::window_icon() {
    if (icon_) return icon_;
    const auto icon = load_window_icon(bootpage::embedded_window_icon());
    if (!icon) return std::unexpected(icon.error());
    icon_ = *icon;
    gtk_window_set_default_icon(icon_);
    return icon_;
}

// The XEmbed icon exists on X11 only; the StatusNotifierItem shows wherever a
// panel watches for one, Wayland included. With neither on the screen, closing
// the window minimises it instead of hiding it.
std::expected<void, std::string> GtkUserInterface::create_tray() {
    const auto menu = build_tray_menu([this](std::string_view id) { handlers_.tray_menu(id); });
    if (!menu) return std::unexpected(menu.error());
    const auto icon = window_icon();
    if (!icon) return std::unexpected(icon.error());
    if (can_show_tray_icon()) {
        const auto tray = build_tray_icon(*icon, *menu, [this] { show_and_focus(); });
        if (!tray) return std::unexpected(tray.error());
        tray_icon_ = *tray;
    }
    GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(application_));
    start_status_notifier(bus, *icon, bootpage::app_config().identity.identifier,
                          {
                              .activate = [this] { show_and_focus(); },
                              .menu = [this](std::string_view id) { handlers_.tray_menu(id); },
                              .registration = [this](bool registered) { use_tray_item(registered); },
                          });
    return {};
}

// One tray icon on the screen at a time: the XEmbed icon steps aside while a
// StatusNotifierWatcher shows the item, and comes back when it goes away.
void GtkUserInterface::use_tray_item(bool registered) {
    tray_item_registered_ = registered;
    if (tray_icon_) gtk_status_icon_set_visible(tray_icon_, !registered);
}

bool GtkUserInterface::is_tray_icon_on_screen() const {
    return tray_item_registered_ || (tray_icon_ && gtk_status_icon_is_embedded(tray_icon_));
}

std::expected<void, std::string> GtkUserInterface::create_main_window(const bootpage::WindowEntry& entry) {
    if (main_.window)
        return std::unexpected(messages::with_prefix(messages::kWindowExistsPrefix, entry.label));
    const auto icon = window_icon();
    if (!icon) return std::unexpected(icon.error());
    auto window =
        gtk::create_main_window(application_, entry, handlers_, [this] { return is_tray_icon_on_screen(); });
    if (!window) return std::unexpected(window.error());
    main_ = *window;
    return {};
}

void GtkUserInterface::show_and_focus() {
    restore_window();
    show_window();
    focus_window();
}

void GtkUserInterface::show_window() {
    if (main_.window) gtk_widget_show(GTK_WIDGET(main_.window));
}

void GtkUserInterface::hide_window() {
    if (main_.window) gtk_widget_hide(GTK_WIDGET(main_.window));
}

void GtkUserInterface::restore_window() {
    if (main_.window) gtk::restore_window(main_.window);
}

void GtkUserInterface::focus_window() {
    if (main_.window) gtk_window_present(main_.window);
}

std::string GtkUserInterface::current_url() {
    const char* uri = main_.web_view ? webkit_web_view_get_uri(main_.web_view) : nullptr;
    return uri ? uri : "";
}

void GtkUserInterface::navigate(const std::string& url) {
    if (main_.web_view) webkit_web_view_load_uri(main_.web_view, url.c_str());
}

void GtkUserInterface::evaluate_script(const std::string& script) {
    if (!main_.web_view) return;
    webkit_web_view_evaluate_javascript(main_.web_view, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace zeld::ui::gtk

namespace zeld::ui {

// The tray item and icon belong to the process's bus name and X client: the
// desktop drops them when the process is gone.
void withdraw_from_desktop_at_fatal_end() noexcept {}

std::unique_ptr<UserInterface> make_user_interface() {
    gtk::choose_web_renderer();  // sets the environment: the shell makes its user interface before any thread
    return std::make_unique<gtk::GtkUserInterface>();
}

}  // namespace zeld::ui
