#pragma once

// The GTK 3 + WebKitGTK backend of the user interface: a GtkApplication (whose
// name on the session bus guards the single instance), one window with its web
// view, and the tray icon as an XEmbed icon (X11) and a StatusNotifierItem.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>

#include "ui/gtk/front/early_start.h"
#include "ui/gtk/main_window.h"
#include "ui/gtk/status_notifier.h"
#include "ui/user_interface.h"

namespace zeld::ui::gtk {

class GtkUserInterface final : public UserInterface {
public:
    GtkUserInterface() = default;
    // With the single instance claimed already (by the program, before it opened
    // this backend's module).
    explicit GtkUserInterface(BusHold claimed);

    BootPageOrigin boot_page_origin() const override;
    std::expected<void, std::string> check_can_start() override;
    InstanceClaim claim_single_instance(const bootpage::Identity& identity) override;
    std::expected<int, std::string> run(const bootpage::Identity& identity, ShellHandlers handlers) override;
    bool is_ui_thread() const override;
    bool post(std::move_only_function<void()> work) override;
    void quit() override;
    void when_idle(std::move_only_function<void()> work) override;
    std::expected<void, std::string> create_tray() override;
    std::expected<void, std::string> create_main_window(const bootpage::WindowEntry& entry) override;
    bool has_main_window() const override { return main_.window != nullptr; }
    void show_window() override;
    void hide_window() override;
    void restore_window() override;
    void focus_window() override;
    std::string current_url() override;
    void navigate(const std::string& url) override;
    void evaluate_script(const std::string& script) override;

    // True while the tray icon is on the screen, where a click can bring the
    // window back: shown by a panel as a StatusNotifierItem, or the XEmbed icon
    // sitting in a tray host.
    bool is_tray_icon_on_screen() const;

private:
    static void on_startup(GApplication* application, gpointer data);
    static void on_activate(GApplication* application, gpointer data);
    static void on_shutdown(GApplication* application, gpointer data);
    static void on_tray_icon_embedded(GObject* icon, GParamSpec* property, gpointer data);
    std::expected<GdkPixbuf*, std::string> window_icon();
    StatusNotifierLook status_notifier_look();
    void show_and_focus();
    void use_tray_item(bool shown);
    void keep_window_reachable();
    void from_tray(const TrayActivation& activation, const std::function<void()>& action);

    ShellHandlers handlers_;
    BusHold bus_;  // held from the claim on
    std::string product_name_;
    GtkApplication* application_ = nullptr;
    GdkPixbuf* icon_ = nullptr;
    MainWindow main_;
    GtkStatusIcon* tray_icon_ = nullptr;
    bool tray_item_shown_ = false;
    // The tray click or menu choice being handled, while it is.
    std::optional<TrayActivation> tray_activation_;
};

}  // namespace zeld::ui::gtk
