#pragma once

// The Win32 user interface: the loop of the thread that runs it (ui_thread.h),
// the main window with its web view (WebView2), and the tray icon.

#include <windows.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "ui/user_interface.h"
#include "ui/win32/main_window.h"
#include "ui/win32/tray_icon.h"
#include "ui/win32/ui_thread.h"
#include "ui/win32/web_view.h"

namespace zeld::ui::win32 {

// The boot page's origin: an internal host name on https, answered from the
// embedded assets and never looked up on the network.
inline constexpr BootPageOrigin kBootPageOrigin{.scheme = "https", .host = "zeld.localhost"};

// The web view's profile folder, %LOCALAPPDATA%\<identifier>, made when missing.
std::expected<std::filesystem::path, std::string> web_view_profile_folder(std::string_view identifier);

class Win32UserInterface final : public UserInterface {
public:
    // Windows and icons come from `instance`'s resources (the executable's).
    explicit Win32UserInterface(HINSTANCE instance) : instance_(instance) {}
    ~Win32UserInterface() override;

    BootPageOrigin boot_page_origin() const override { return kBootPageOrigin; }
    std::expected<void, std::string> check_can_start() override { return {}; }
    InstanceClaim claim_single_instance(const bootpage::Identity&) override {
        return InstanceClaim::Unguarded;
    }
    std::expected<int, std::string> run(const bootpage::Identity& identity, ShellHandlers handlers) override;

    bool is_ui_thread() const override;
    bool post(std::move_only_function<void()> work) override;

    void quit() override;
    std::expected<void, std::string> create_tray() override;
    std::expected<void, std::string> create_main_window(const bootpage::WindowEntry& entry) override;
    bool has_main_window() const override { return window_ != nullptr; }
    void show_window() override;
    void hide_window() override;
    void restore_window() override;
    void focus_window() override;
    std::string current_url() override;
    void navigate(const std::string& url) override;
    void evaluate_script(const std::string& script) override;

    // The windows behind the interface, null while they do not exist.
    HWND main_window_handle() const { return window_ ? window_->handle() : nullptr; }
    HWND tray_window_handle() const { return tray_ ? tray_->window() : nullptr; }

private:
    void close_main_window();
    void fit_web_view();
    WebViewHandlers web_view_handlers();

    HINSTANCE instance_;
    ShellHandlers handlers_;
    std::string identifier_;  // the application's, keys the web view's profile folder

    UiThread loop_{instance_};

    // On the user-interface thread only.
    std::unique_ptr<TrayIcon> tray_;
    std::unique_ptr<MainWindow> window_;
    std::unique_ptr<WebView> web_view_;
};

}  // namespace zeld::ui::win32
