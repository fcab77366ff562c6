#pragma once

// The shell's one Win32 window: created from the configuration's window entry,
// centred on the work area of its monitor, never smaller than the entry's minimum
// inner size, and hidden (never destroyed) when the user closes it.

#include <windows.h>

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "bootpage/app_config.h"
#include "ui/win32/window_class.h"

namespace zeld::ui::win32 {

// Inner (client area) sizes are logical pixels, scaled by the window's DPI.
struct WindowSettings {
    std::wstring label;
    std::wstring title;
    int width;
    int height;
    int min_width;
    int min_height;
    bool resizable;
    bool maximizable;
    bool minimizable;
    bool visible;
};

WindowSettings window_settings(const bootpage::WindowEntry& entry);

// At a fatal end, from any thread: hides the main window and keeps it hidden
// (show, restore and focus do nothing from then on), so that no window sits
// empty behind the failure's message box.
void withdraw_main_window_at_fatal_end() noexcept;
bool withdrawn_at_fatal_end() noexcept;

// What the window's owner does on the window's own events.
struct MainWindowHandlers {
    std::function<void()> on_close;    // a close request; without it the window hides
    std::function<void()> on_resized;  // the client area changed size
    std::function<void()> on_moved;    // the window moved on the screen
    // The window became seen (shown, restored) or unseen (hidden, minimised).
    std::function<void(bool seen)> on_seen_changed;
    // The window became the active one (a click, Alt+Tab, the task bar), not minimised.
    std::function<void()> on_activated;
    // The user's session ends (log-off, shutdown): the process may be ended as
    // soon as this returns.
    std::function<void()> on_session_end;
};

class MainWindow {
public:
    // Creates the window, centred at its inner size, with the application icon
    // of `instance`'s resources; shows and focuses it when the settings say
    // visible. Closing it hides it unless the handlers say otherwise. Fails with "desktop: missing window
    // icon" without that icon.
    static std::expected<std::unique_ptr<MainWindow>, std::string> create(HINSTANCE instance,
                                                                          WindowSettings settings);
    ~MainWindow();
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    HWND handle() const { return window_; }

    // Restores the window if minimised (a maximised one stays maximised), shows
    // it and brings it to the front with the keyboard focus. Each step is tried
    // even when the one before failed.
    void show();
    void hide();

    void set_handlers(MainWindowHandlers handlers) { handlers_ = std::move(handlers); }

private:
    explicit MainWindow(WindowSettings settings) : settings_(std::move(settings)) {}
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT handle_message(UINT message, WPARAM wparam, LPARAM lparam);
    SIZE outer_size(int inner_width, int inner_height) const;
    void set_icons(HINSTANCE instance);
    void centre_on_work_area();

    WindowSettings settings_;
    MainWindowHandlers handlers_;
    HWND window_ = nullptr;
    bool seen_ = false;  // shown and not minimised
    OwnedIcon big_icon_;
    OwnedIcon small_icon_;
};

}  // namespace zeld::ui::win32
