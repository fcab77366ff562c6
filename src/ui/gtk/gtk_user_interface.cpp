#include "ui/gtk/gtk_user_interface.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include "bootpage/app_config.h"
#include "bootpage/embedded_assets.h"
#include "core/messages.h"
#include "paths/paths.h"
#include "platform/environment.h"
#include "ui/gtk/boot_page_scheme.h"
#include "ui/gtk/status_notifier.h"
#include "ui/gtk/tray.h"
#include "ui/gtk/tray_icon_theme.h"
#include "ui/gtk/ui_thread.h"
#include "ui/gtk/window_icon.h"
#include "ui/gtk/window_system.h"

// GtkStatusIcon is deprecated in GTK 3 but is the only tray API with separate
// left and right click handling.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace zeld::ui::gtk {
namespace {

// A tray icon larger than the window's, where one is to be had: hosts scale the
// pixmap that comes closest to the size they draw.
constexpr int kLargeTrayIconSize = 128;

// A PNG file, decoded as one: guessing its type would load the whole MIME
// database into the shell for the sake of a few icons.
GdkPixbuf* load_png_image(const std::filesystem::path& file) {
    std::ifstream stream(file, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(stream), {}};
    if (!stream.good() && !stream.eof()) return nullptr;
    return load_window_icon(bytes).value_or(nullptr);
}

}  // namespace

GtkUserInterface::GtkUserInterface(BusHold claimed) : bus_(claimed) {}

BootPageOrigin GtkUserInterface::boot_page_origin() const { return kBootPageOrigin; }

std::expected<void, std::string> GtkUserInterface::check_can_start() { return check_display_named(); }

// The connection the claim was made on is the one the application registers on
// later: it stays open meanwhile (docs/desktop-integration.md).
InstanceClaim GtkUserInterface::claim_single_instance(const bootpage::Identity& identity) {
    return claim_instance_on_bus(identity, bus_);
}

std::expected<int, std::string> GtkUserInterface::run(const bootpage::Identity& identity,
                                                      ShellHandlers handlers) {
    handlers_ = std::move(handlers);
    const std::string identifier(identity.identifier);
    product_name_ = identity.product_name;
    g_set_application_name(product_name_.c_str());
    if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(std::string(messages::kCannotOpenDisplay));
    give_startup_id_to_display();
    name_program_for_the_desktop(identity.product_name, identity.identifier);
    if (!g_application_id_is_valid(identifier.c_str()))
        return std::unexpected(messages::with_prefix(messages::kInvalidIdentifierPrefix, identifier));
    const auto flags = bus_.guards_instance ? G_APPLICATION_DEFAULT_FLAGS : G_APPLICATION_NON_UNIQUE;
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

void GtkUserInterface::when_idle(std::move_only_function<void()> work) { run_when_idle(std::move(work)); }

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

// The item names its icon only where a panel can find the name: in the icon
// theme folder beside the program (install and build trees), or in the desktop's
// theme (the installed package). Elsewhere it goes by its pixmaps alone, the
// window icon and a larger one from the same place as the name.
StatusNotifierLook GtkUserInterface::status_notifier_look() {
    StatusNotifierLook look{.id = std::string(bootpage::app_config().identity.identifier),
                            .accessible_name = product_name_,
                            .icon_name = {},
                            .icon_theme_path = {},
                            .pixmaps = {icon_}};
    const auto beside = icon_folder_beside(paths::current_executable_path().parent_path());
    if (holds_icon(beside, look.id)) {
        look.icon_name = look.id;
        look.icon_theme_path = beside.string();
        for (const auto& image : larger_icon_images(beside, look.id, gdk_pixbuf_get_width(icon_))) {
            if (GdkPixbuf* pixmap = load_png_image(image)) look.pixmaps.push_back(pixmap);
        }
        return look;
    }
    GtkIconTheme* theme = gtk_icon_theme_get_default();
    if (theme && gtk_icon_theme_has_icon(theme, look.id.c_str())) {
        look.icon_name = look.id;
        if (GdkPixbuf* pixmap = gtk_icon_theme_load_icon(theme, look.id.c_str(), kLargeTrayIconSize,
                                                         GTK_ICON_LOOKUP_FORCE_SIZE, nullptr)) {
            look.pixmaps.push_back(pixmap);
        }
    }
    return look;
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
        g_signal_connect(tray_icon_, "notify::embedded", G_CALLBACK(on_tray_icon_embedded), this);
    }
    GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(application_));
    start_status_notifier(bus, status_notifier_look(),
                          {
                              .activate =
                                  [this](const TrayActivation& activation) {
                                      from_tray(activation, [this] { show_and_focus(); });
                                  },
                              .menu =
                                  [this](std::string_view id, const TrayActivation& activation) {
                                      from_tray(activation, [this, id] { handlers_.tray_menu(id); });
                                  },
                              .shown = [this](bool shown) { use_tray_item(shown); },
                          });
    return {};
}

// What the window does for a click or a menu choice on a panel carries the
// user's action with it, so that the window may come to the front.
void GtkUserInterface::from_tray(const TrayActivation& activation, const std::function<void()>& action) {
    tray_activation_ = activation;
    action();
    tray_activation_.reset();
}

// One tray icon on the screen at a time: the XEmbed icon steps aside while a
// panel shows the item, and comes back when it goes away.
void GtkUserInterface::use_tray_item(bool shown) {
    tray_item_shown_ = shown;
    if (tray_icon_) gtk_status_icon_set_visible(tray_icon_, !shown);
    keep_window_reachable();
}

void GtkUserInterface::on_tray_icon_embedded(GObject*, GParamSpec*, gpointer data) {
    static_cast<GtkUserInterface*>(data)->keep_window_reachable();
}

bool GtkUserInterface::is_tray_icon_on_screen() const {
    return tray_item_shown_ || (tray_icon_ && gtk_status_icon_is_embedded(tray_icon_));
}

// When the last tray goes (the panel ends or restarts, the watcher leaves), a
// hidden window would have nothing left to bring it back: it is shown minimised.
// An XEmbed icon on its way into a tray host that is there counts as on the
// screen.
void GtkUserInterface::keep_window_reachable() {
    if (!main_.window || gtk_widget_get_visible(GTK_WIDGET(main_.window))) return;
    if (is_tray_icon_on_screen()) return;
    if (tray_icon_ && gtk_status_icon_get_visible(tray_icon_) && has_xembed_tray_host()) return;
    show_minimised(main_.window);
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
    if (!main_.window) return;
    if (tray_activation_) {
        present_for_user_action(main_.window, tray_activation_->time, tray_activation_->token);
    } else {
        gtk_window_present(main_.window);
    }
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
    gtk::prepare_environment();
    return std::make_unique<gtk::GtkUserInterface>();
}

}  // namespace zeld::ui
