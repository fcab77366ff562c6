#include "ui/win32/win32_user_interface.h"

#include <objbase.h>
#include <shlobj.h>

#include <cstdio>
#include <system_error>
#include <utility>

#include "core/messages.h"
#include "platform/windows_support_win.h"

namespace zeld::ui::win32 {
namespace {

// The web view runs in a single-threaded COM apartment on the loop's thread.
class ComApartment {
public:
    ComApartment() : initialised_(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
    ~ComApartment() {
        if (initialised_) ::CoUninitialize();
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

private:
    bool initialised_;
};

// The task bar groups the window with the shortcuts that carry the same
// AppUserModelID (the installer gives the Start-menu shortcut the identifier
// too), not under an id made up from the executable's path.
void take_taskbar_identity(std::string_view identifier) {
    if (!identifier.empty())
        ::SetCurrentProcessExplicitAppUserModelID(platform::win::to_wide(identifier).c_str());
}

}  // namespace

Win32UserInterface::~Win32UserInterface() = default;

std::expected<int, std::string> Win32UserInterface::run(const bootpage::Identity& identity,
                                                        ShellHandlers handlers) {
    if (loop_.in_use()) return std::unexpected(std::string(messages::kUiLoopAlreadyRunning));
    ComApartment apartment;
    take_taskbar_identity(identity.identifier);
    if (auto opened = loop_.open([this] {
            if (handlers_.started) handlers_.started();
        });
        !opened) {
        return std::unexpected(opened.error());
    }
    handlers_ = std::move(handlers);
    identifier_ = std::string(identity.identifier);
    const int status = loop_.run();
    // What is still queued is dropped unrun: its waiters learn the loop is gone.
    loop_.stop_taking_work();
    if (handlers_.ended) handlers_.ended();
    web_view_.reset();
    window_.reset();
    tray_.reset();
    loop_.close();
    handlers_ = {};
    return status;
}

bool Win32UserInterface::is_ui_thread() const { return loop_.is_ui_thread(); }

bool Win32UserInterface::post(std::move_only_function<void()> work) { return loop_.post(std::move(work)); }

void Win32UserInterface::quit() { loop_.quit(); }

std::expected<void, std::string> Win32UserInterface::create_tray() {
    if (tray_) return {};
    auto tray = TrayIcon::create(instance_, {.on_left_click =
                                                 [this] {
                                                     if (window_) window_->show();
                                                 },
                                             .on_menu_choice =
                                                 [this](std::string_view id) {
                                                     if (handlers_.tray_menu) handlers_.tray_menu(id);
                                                 }});
    if (!tray) return std::unexpected(tray.error());
    tray_ = std::move(*tray);
    return {};
}

std::expected<void, std::string> Win32UserInterface::create_main_window(const bootpage::WindowEntry& entry) {
    if (window_) return std::unexpected(messages::with_prefix(messages::kWindowExistsPrefix, entry.label));
    WindowSettings settings = window_settings(entry);
    settings.visible = false;  // shown once its web view is on the way
    auto profile = web_view_profile_folder(identifier_);
    if (!profile) return std::unexpected(profile.error());
    auto window = MainWindow::create(instance_, std::move(settings));
    if (!window) return std::unexpected(window.error());
    auto web_view = create_web_view((*window)->handle(),
                                    {.start_url = boot_page_address(kBootPageOrigin, entry),
                                     .boot_page = kBootPageOrigin,
                                     .user_data_folder = *std::move(profile)},
                                    web_view_handlers());
    if (!web_view) return std::unexpected(web_view.error());
    window_ = std::move(*window);
    web_view_ = std::move(*web_view);
    window_->set_handlers({.on_close = [this] { close_main_window(); },
                           .on_resized = [this] { fit_web_view(); },
                           .on_moved =
                               [this] {
                                   if (web_view_) web_view_->window_moved();
                               },
                           .on_seen_changed =
                               [this](bool seen) {
                                   if (web_view_) web_view_->set_visible(seen);
                               },
                           .on_activated =
                               [this] {
                                   if (web_view_) web_view_->focus();
                               },
                           .on_session_end =
                               [this] {
                                   if (handlers_.session_ending) handlers_.session_ending();
                               }});
    fit_web_view();
    if (entry.visible) window_->show();
    return {};
}

WebViewHandlers Win32UserInterface::web_view_handlers() {
    return {
        .navigation =
            [this](std::string_view url, NavigationCause cause) {
                return handlers_.navigation ? handlers_.navigation(url, cause) : NavigationDecision::Allow;
            },
        // From the loop, never inside the web view's event: the browser's start
        // can take its time and run a modal loop of its own.
        .open_in_browser =
            [this](std::string_view url) {
                post([this, url = std::string(url)] {
                    if (handlers_.open_in_browser) handlers_.open_in_browser(url);
                });
            },
        .page_command = [this](std::string_view command) -> std::expected<void, std::string> {
            if (!handlers_.page_command)
                return std::unexpected(messages::with_prefix(messages::kUnknownCommandPrefix, command));
            return handlers_.page_command(command);
        },
        // Reported from the loop, never from inside the call that made the web view.
        .failed =
            [this](std::string message) {
                post([this, message = std::move(message)] {
                    if (handlers_.failed) handlers_.failed(message);
                });
            },
    };
}

// The web view's profile: the application's own folder under the per-user local
// application-data folder (%LOCALAPPDATA%\<identifier>), where the web view
// keeps its files open while it runs. Never in the data home, which the boot
// locks, backs up and migrates.
std::expected<std::filesystem::path, std::string> web_view_profile_folder(std::string_view identifier) {
    if (identifier.empty()) return std::unexpected(std::string(messages::kWebViewProfileWithoutIdentifier));
    PWSTR local_app_data = nullptr;
    const HRESULT found =
        ::SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &local_app_data);
    std::filesystem::path folder;
    if (SUCCEEDED(found)) folder = std::filesystem::path(local_app_data) / platform::win::to_wide(identifier);
    ::CoTaskMemFree(local_app_data);
    if (FAILED(found)) {
        char code[32];
        std::snprintf(code, sizeof code, "HRESULT 0x%08lX", static_cast<unsigned long>(found));
        return std::unexpected(messages::with_prefix(messages::kWebViewProfileFolderFailedPrefix, code));
    }
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        return std::unexpected(
            messages::with_prefix(messages::kWebViewProfileFolderFailedPrefix,
                                  platform::win::to_utf8(folder.wstring()) + ": " + error.message()));
    }
    return folder;
}

// Closing hides the window while the tray icon can bring it back; without a
// tray icon it is minimised instead, so that the task bar still can.
void Win32UserInterface::close_main_window() {
    if (tray_ && tray_->shown()) {
        window_->hide();
    } else {
        ::ShowWindow(window_->handle(), SW_MINIMIZE);
    }
}

void Win32UserInterface::fit_web_view() {
    if (web_view_) web_view_->fit_to_window();
}

void Win32UserInterface::show_window() {
    if (window_ && !withdrawn_at_fatal_end()) ::ShowWindow(window_->handle(), SW_SHOW);
}

void Win32UserInterface::hide_window() {
    if (window_) window_->hide();
}

void Win32UserInterface::restore_window() {
    if (window_ && !withdrawn_at_fatal_end() && ::IsIconic(window_->handle()))
        ::ShowWindow(window_->handle(), SW_RESTORE);
}

void Win32UserInterface::focus_window() {
    if (!window_ || withdrawn_at_fatal_end()) return;
    ::SetForegroundWindow(window_->handle());
    ::SetFocus(window_->handle());
    if (web_view_) web_view_->focus();
}

std::string Win32UserInterface::current_url() { return web_view_ ? web_view_->current_url() : std::string(); }

void Win32UserInterface::navigate(const std::string& url) {
    if (web_view_) web_view_->navigate(url);
}

void Win32UserInterface::evaluate_script(const std::string& script) {
    if (web_view_) web_view_->evaluate_script(script);
}

}  // namespace zeld::ui::win32

namespace zeld::ui {

void withdraw_from_desktop_at_fatal_end() noexcept {
    win32::withdraw_tray_icon_at_fatal_end();
    win32::withdraw_main_window_at_fatal_end();
}

std::unique_ptr<UserInterface> make_user_interface() {
    return std::make_unique<win32::Win32UserInterface>(::GetModuleHandleW(nullptr));
}

}  // namespace zeld::ui
