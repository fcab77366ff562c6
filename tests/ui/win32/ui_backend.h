#pragma once

// Running the Win32 user interface in a test: the loop on the test's thread,
// with a body that runs once the loop has started and quits it when done.

#include <windows.h>
// After windows.h.
#include <shellapi.h>

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "bootpage/app_config.h"
#include "ui/user_interface.h"
#include "ui/win32/tray_icon.h"
#include "ui/win32/win32_user_interface.h"

namespace zeld::ui::win32::backend_support {

inline Win32UserInterface& backend(UserInterface& ui) { return static_cast<Win32UserInterface&>(ui); }

inline const bootpage::WindowEntry& main_entry() { return bootpage::app_config().windows.front(); }

// Runs the loop with `handlers`, whose `started` is `body`; returns run's result.
inline std::expected<int, std::string> run_loop(UserInterface& ui, ShellHandlers handlers,
                                                std::function<void()> body) {
    handlers.started = std::move(body);
    return ui.run(bootpage::app_config().identity, std::move(handlers));
}

// Whether the tray window's icon is in the notification area.
inline bool tray_icon_present(HWND tray_window) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = tray_window;
    data.uID = kTrayIconId;
    data.uFlags = NIF_ICON;
    data.hIcon = ::LoadIconW(nullptr, IDI_APPLICATION);
    return ::Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

// A pointer event on the tray icon as the notification area sends it (version 4).
inline void send_tray_event(HWND tray_window, UINT event) {
    ::SendMessageW(tray_window, kTrayCallbackMessage, MAKEWPARAM(10, 10), MAKELPARAM(event, kTrayIconId));
}

}  // namespace zeld::ui::win32::backend_support
