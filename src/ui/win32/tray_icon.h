#pragma once

// The shell's Win32 tray icon (notification area, version 4 behaviour) and its
// menu. The icon belongs to a hidden window of its own, which receives the
// icon's pointer events, the menu's commands and the task bar's restart notice.

#include <windows.h>
// After windows.h.
#include <shellapi.h>

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ui/win32/window_class.h"

namespace zeld::ui::win32 {

// The message the icon's events arrive with at the tray window, and the icon's id.
inline constexpr UINT kTrayCallbackMessage = WM_APP + 1;
inline constexpr UINT kTrayIconId = 1;

// The menu command of the tray menu item at `index`, and back to the item's id.
UINT tray_menu_command(std::size_t index);
std::optional<std::string_view> tray_menu_id(UINT command);

// A popup menu with the tray menu's items, in order; the caller owns it.
std::expected<HMENU, std::string> build_tray_menu();

struct TrayHandlers {
    std::function<void()> on_left_click;                      // left button released over the icon
    std::function<void(std::string_view id)> on_menu_choice;  // the id of a kTrayMenu item
};

class TrayIcon {
public:
    // Adds the application icon of `instance`'s resources to the notification
    // area, without tooltip or title; without a task bar yet, once one starts.
    // Fails with "desktop: missing window icon" without that icon.
    static std::expected<std::unique_ptr<TrayIcon>, std::string> create(HINSTANCE instance,
                                                                        TrayHandlers handlers);
    ~TrayIcon();
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;

    HWND window() const { return window_; }
    HMENU menu() const { return menu_; }
    // On the task bar: false until a task bar has taken the icon.
    bool shown() const { return shown_; }
    HICON icon() const { return icon_.get(); }

private:
    explicit TrayIcon(TrayHandlers handlers) : handlers_(std::move(handlers)) {}
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT handle_message(UINT message, WPARAM wparam, LPARAM lparam);
    void handle_icon_event(UINT event, WPARAM anchor);
    void open_menu(POINT at);
    NOTIFYICONDATAW icon_data() const;
    bool add_icon();

    TrayHandlers handlers_;
    HWND window_ = nullptr;
    HMENU menu_ = nullptr;
    OwnedIcon icon_;
    UINT taskbar_created_ = 0;
    bool shown_ = false;
};

// Takes the icon off the task bar, from any thread, before the process ends on a
// fatal failure (the task bar would otherwise keep it until a pointer passes over).
void withdraw_tray_icon_at_fatal_end() noexcept;

}  // namespace zeld::ui::win32
